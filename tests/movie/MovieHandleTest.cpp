// Movie handles over the generated movies: the open that picks a decoder,
// the halted first frame, deletion, pause and resume, and the frame timing
// of a playing movie (without the sound module, so without a sound track).

#include "MovieTestUtil.h"

#include "ZqMovie.h"
#include "ZqMovieWin.h"
#include "ZqSystemWin.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <objbase.h>

namespace
{

class MovieHandles : public testing::Test
{
protected:
	void SetUp() override
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		ASSERT_EQ(Movie_InitializeSystem(), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(Movie_TerminateSystem(), 0);
		CoUninitialize();
	}
	int32_t Open(const wchar_t *path, int *width = NULL, int *height = NULL)
	{
		return Movie_OpenHandle(7, NULL, path, NULL, 0, width, height, 0, 0, 0);
	}
};

struct CallbackLog
{
	int Calls = 0;
	int32_t Value = 0;
};
CallbackLog Callbacks;

int CountCall(MovieRecord *, int32_t value)
{
	Callbacks.Calls++;
	Callbacks.Value = value;
	return 0;
}

int LiveMovies()
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE)->Count;
}

// Starts a movie the way a resume after a pause does for one that played.
void StartPlaying(int32_t movie, int playType)
{
	MovieRecord *record = Movie_GetHandleRecord(movie);
	record->IsPlaying = 1;
	record->PlayType = playType;
	ASSERT_EQ(Movie_ResumeAll(), 0);
	ASSERT_EQ(record->IsHalted, 0);
}

TEST_F(MovieHandles, TheoraFileOpensHaltedOnFrameZero)
{
	int width = 0, height = 0;
	int32_t movie = Open(L"pattern.ogv", &width, &height);
	ASSERT_GE(movie, 0);
	EXPECT_EQ(width, 320);
	EXPECT_EQ(height, 240);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->GraphHandle, 7);
	EXPECT_EQ(record->IsTheora, 1);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_EQ(record->IsPlaying, 0);
	EXPECT_EQ(record->PlayType, 1);
	EXPECT_EQ(record->LengthMs, 2000);
	EXPECT_DOUBLE_EQ(record->FrameRate, 30.0);
	EXPECT_EQ(record->SoundHandle, -1) << "no sound module: the movie plays without sound";
	EXPECT_EQ(record->StreamIsMemory, 0);
	ASSERT_NE(record->CurrentImage, nullptr);
	EXPECT_LE(PatternBarError(record->CurrentImage, 320, 240), 12);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 0);

	// A halted movie keeps its frame and clock; the callback still runs.
	Callbacks = CallbackLog();
	ASSERT_EQ(Movie_SetUpdateCallback(movie, CountCall, 42), 0);
	int64_t clock = record->ClockUs;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	EXPECT_EQ(Callbacks.Calls, 3);
	EXPECT_EQ(Callbacks.Value, 42);
	EXPECT_EQ(Movie_TheoraGetCurrentFrame(record->Theora), 0);
	EXPECT_EQ(record->ClockUs, clock);

	// Pause and resume leave a movie that never played halted.
	EXPECT_EQ(Movie_PauseAll(), 0);
	EXPECT_EQ(Movie_ResumeAll(), 0);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_EQ(record->IsPlaying, 0);

	EXPECT_EQ(Movie_ReleaseSurface(movie), 0);
	EXPECT_EQ(Movie_DeleteHandle(movie), 0);
	EXPECT_EQ(Movie_GetHandleRecord(movie), nullptr);
	EXPECT_EQ(Movie_DeleteHandle(movie), -1) << "a second deletion";
	EXPECT_EQ(Movie_UpdateFrame(movie, 0), -1);
	EXPECT_EQ(Movie_SetUpdateCallback(movie, CountCall, 0), -1);
	EXPECT_EQ(Movie_ReleaseSurface(movie), -1);

	// No size pointers; and the same movie from memory.
	movie = Open(L"pattern.ogv");
	EXPECT_GE(movie, 0);
	Bytes file = ReadMovieFile("pattern.ogv");
	int32_t memory = Movie_OpenHandle(3, NULL, NULL, file.data(), (int)file.size(), &width, &height, 0, 0, 0);
	ASSERT_GE(memory, 0);
	EXPECT_EQ(Movie_GetHandleRecord(memory)->StreamIsMemory, 1);
	EXPECT_EQ(PatternFrameNumber(Movie_GetHandleRecord(memory)->CurrentImage, 320, 240), 0);
	EXPECT_EQ(LiveMovies(), 2);
	// The module's end deletes what is left.
}

TEST_F(MovieHandles, WhatNoDecoderOpensLeavesNoHandle)
{
	Bytes junk(4096);
	for (size_t i = 0; i < junk.size(); i++)
		junk[i] = (uint8_t)(i * 7 + 3);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Movie_OpenHandle(1, NULL, NULL, junk.data(), (int)junk.size(), NULL, NULL, 0, 0, 0), -1);
	EXPECT_NE(TestLog_Since(mark).find("ムービーファイルオープン処理時に失敗しました"), std::string::npos);
	EXPECT_EQ(LiveMovies(), 0);

	FILE *out = fopen("junk.ogv", "wb");
	ASSERT_NE(out, nullptr);
	fwrite(junk.data(), 1, junk.size(), out);
	fclose(out);
	mark = TestLog_Mark();
	EXPECT_EQ(Open(L"junk.ogv"), -1);
	EXPECT_NE(TestLog_Since(mark).find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos);
	EXPECT_EQ(Open(L"no such movie.ogv"), -1);
	EXPECT_EQ(LiveMovies(), 0);

	EXPECT_EQ(Movie_InitializeSystem(), -1) << "already started";
	EXPECT_EQ(Movie_TerminateSystem(), 0);
	EXPECT_EQ(Movie_TerminateSystem(), -1) << "not started";
	EXPECT_EQ(Movie_PauseAll(), -1);
	EXPECT_EQ(Movie_ResumeAll(), -1);
	ASSERT_EQ(Movie_InitializeSystem(), 0);
}

TEST(MovieTiming, FixedPointArithmetic)
{
	EXPECT_EQ(Movie_ToFixed16(30.0), 1966080);
	EXPECT_EQ(Movie_FrameAtTime(1000000, 1966080), 30);
	EXPECT_EQ(Movie_FrameAtTime(999999, 1966080), 29);
	EXPECT_EQ(Movie_FrameAtTime(0, 1966080), 0);
	// 29.97 fps for an hour, and the largest rate the open allows.
	EXPECT_EQ(Movie_FrameAtTime(3600000000LL, (uint64_t)Movie_ToFixed16(30000.0 / 1001)), 107892);
	EXPECT_EQ(Movie_FrameAtTime(1000000, (uint64_t)(uint32_t)Movie_ToFixed16(65535.0)), 65535);

	struct
	{
		double Speed;
		int64_t Elapsed, Scaled;
	} speeds[] = {{1.0, 1000, 1000},         {1.0000000001, 1001, 1001}, {0.999999999, 1001, 1001},
	              {2.0, 1000, 2000},         {0.5, 1001, 500},           {1.5, 4000000000LL, 6000000000LL},
	              {0.99, 100000, 98999}};
	for (auto &s : speeds)
		EXPECT_EQ(Movie_ScaleBySpeed(s.Elapsed, s.Speed), s.Scaled) << s.Speed;
}

TEST_F(MovieHandles, PlayingMovieFollowsTheClock)
{
	int32_t movie = Open(L"pattern.ogv");
	ASSERT_GE(movie, 0);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	StartPlaying(movie, 1);
	EXPECT_EQ(record->PlayTimeUs, 0);

	// One second in: frame 30 (a little more on a slow machine).
	record->PlayTimeUs = 1000000;
	record->ClockUs = (int64_t)System_GetTimeUs();
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	int frame = Movie_TheoraGetCurrentFrame(record->Theora);
	EXPECT_GE(frame, 30);
	EXPECT_LE(frame, 36);
	EXPECT_EQ(record->NewFrame, 1);
	ASSERT_EQ(Movie_TheoraFetchFrame(record->Theora, 1, 0, 0, NULL) >= 0, true);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), frame);

	// Pause: the frame due stays, the play time stops; resume starts the
	// clock again from the current frame's start.
	ASSERT_EQ(Movie_PauseAll(), 0);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_EQ(record->IsPlaying, 1);
	int paused = Movie_TheoraGetCurrentFrame(record->Theora);
	ASSERT_EQ(Movie_ResumeAll(), 0);
	EXPECT_EQ(record->IsHalted, 0);
	EXPECT_EQ(record->PlayTimeUs, (int64_t)(1000000.0 / 30 * paused));

	// Past the end without the loop bit: the last frame, then the movie
	// halts (it has no sound track to wait for).
	record->PlayTimeUs = 5000000;
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	EXPECT_EQ(Movie_TheoraGetCurrentFrame(record->Theora), 59);
	EXPECT_EQ(record->IsPlaying, 1);
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	EXPECT_EQ(record->IsPlaying, 0);
	EXPECT_EQ(record->IsHalted, 1);
	ASSERT_EQ(Movie_TheoraFetchFrame(record->Theora, 1, 0, 0, NULL) >= 0, true);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 59);
}

TEST_F(MovieHandles, ResumeAfterALongPlayKeepsItsPlace)
{
	int32_t movie = Open(L"pattern.ogv");
	ASSERT_GE(movie, 0);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	// One frame every 64 s: frame 40 starts 2,560 s in, past 2^31 us.
	record->FrameRate = 1.0 / 64;
	Movie_TheoraSeek(record->Theora, 40);
	StartPlaying(movie, 1);
	EXPECT_EQ(record->PlayTimeUs, 2560000000LL);
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	EXPECT_EQ(Movie_TheoraGetCurrentFrame(record->Theora), 40);
}

TEST_F(MovieHandles, LoopingMovieWraps)
{
	int32_t movie = Open(L"pattern.ogv");
	ASSERT_GE(movie, 0);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	Movie_TheoraSeek(record->Theora, 50);
	StartPlaying(movie, 3);
	// Frame 250 of a 60-frame loop is frame 10.
	record->PlayTimeUs = 250 * 1000000LL / 30 + 1000;
	record->ClockUs = (int64_t)System_GetTimeUs();
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	int frame = Movie_TheoraGetCurrentFrame(record->Theora);
	EXPECT_GE(frame, 10);
	EXPECT_LE(frame, 15);
	EXPECT_EQ(record->IsPlaying, 1);
	ASSERT_EQ(Movie_TheoraFetchFrame(record->Theora, 1, 0, 0, NULL) >= 0, true);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), frame);

	// Played by the clock alone, the frames go round and never stop.
	int wraps = 0, last = frame;
	record->Speed = 8.0;
	ASSERT_TRUE(TestWaitFor([&] {
		Movie_UpdateFrame(movie, 0);
		int now = Movie_TheoraGetCurrentFrame(record->Theora);
		wraps += now < last;
		last = now;
		return wraps >= 1 && now > 5;
	}));
	EXPECT_EQ(record->IsPlaying, 1);
	EXPECT_EQ(record->IsHalted, 0);
}

} // namespace
