// Theora movies with their Vorbis sound tracks, the sound module running on
// an output without a device (so a track that plays stays playing until it
// is stopped): pause-all and resume-all with the track, and movies opened
// on a loading thread, under a deadline.

#include "MovieTestUtil.h"

#include "ZqMovie.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqTestLoading.h"
#include "ZqTestSound.h"

namespace
{

class MoviesWithSound : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(TestSound_Start(), 0);
		ASSERT_EQ(Movie_InitializeSystem(), 0);
		ASSERT_EQ(Async_Initialize(GetCurrentThreadId()), 0);
		ASSERT_EQ(Async_StartThreads(2), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(Async_StopThreads(), 0);
		EXPECT_EQ(Async_Terminate(), 0);
		EXPECT_EQ(Movie_TerminateSystem(), 0);
		EXPECT_EQ(TestSound_Stop(), 0);
	}
	// pattern.ogv playing with its track, at frame `frame` by the clock.
	MovieRecord *PlayingAt(int32_t movie, int playType, int frame)
	{
		MovieRecord *record = Movie_GetHandleRecord(movie);
		record->IsPlaying = 1;
		record->PlayType = playType;
		EXPECT_EQ(Movie_ResumeAll(), 0);
		record->PlayTimeUs = frame * 1000000LL / 30 + 1000;
		record->ClockUs = (int64_t)System_GetTimeUs();
		EXPECT_EQ(Movie_UpdateFrame(movie, 0), 0);
		return record;
	}

	Watchdog Guard{"movie with sound, case"};
};

TEST_F(MoviesWithSound, PauseAllStopsTheTrackAfterTheLastUpdate)
{
	int32_t movie = Movie_OpenHandle(1, NULL, L"pattern.ogv", NULL, 0, NULL, NULL, 0, 0, 0);
	ASSERT_GE(movie, 0);
	int32_t sound = Movie_GetHandleRecord(movie)->SoundHandle;
	ASSERT_GE(sound, 0);

	// On its last frame with the track playing out, a movie goes on: the
	// pause holds it there and the resume lets it run again.
	MovieRecord *record = PlayingAt(movie, ZQ_MOVIE_PLAY_BACK, 100);
	EXPECT_EQ(Movie_TheoraGetCurrentFrame(record->Theora), 59);
	EXPECT_EQ(Sound_IsPlaying(sound), 1);
	ASSERT_EQ(Movie_PauseAll(), 0);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_EQ(record->IsPlaying, 1) << "still playing when paused";
	EXPECT_EQ(Sound_IsPlaying(sound), 0);
	ASSERT_EQ(Movie_ResumeAll(), 0);
	EXPECT_EQ(record->IsHalted, 0);
	EXPECT_EQ(Sound_IsPlaying(sound), 1);

	// A looping movie whose track is restarted at each wrap: a wrap due at
	// the pause restarts it before the stop, not after.
	ASSERT_EQ(Movie_PauseAll(), 0);
	Movie_TheoraSeek(record->Theora, 50);
	record = PlayingAt(movie, ZQ_MOVIE_PLAY_LOOP, 55);
	record->SoundOutlastsMovie = 0;
	record->PlayTimeUs = 62 * 1000000LL / 30 + 1000;
	ASSERT_EQ(Movie_PauseAll(), 0);
	EXPECT_LT(Movie_TheoraGetCurrentFrame(record->Theora), 10) << "wrapped";
	EXPECT_EQ(Sound_IsPlaying(sound), 0);
	EXPECT_EQ(Movie_DeleteHandle(movie), 0);
}

TEST_F(MoviesWithSound, OpenedOnALoadingThread)
{
	Bytes file = ReadMovieFile("pattern.ogv");
	for (int fromMemory = 0; fromMemory < 2; fromMemory++)
	{
		SCOPED_TRACE(fromMemory ? "from memory" : "from a file");
		Guard.Enter(fromMemory * 2 + 1);
		int32_t movie = -1;
		ASSERT_TRUE(TestLoading_Run([&] {
			movie = fromMemory ? Movie_OpenHandle(1, NULL, NULL, file.data(), (int)file.size(), NULL, NULL, 0, 0, 1)
			                   : Movie_OpenHandle(1, NULL, L"pattern.ogv", NULL, 0, NULL, NULL, 0, 0, 1);
		}));
		ASSERT_GE(movie, 0);
		MovieRecord *record = Movie_GetHandleRecord(movie);
		ASSERT_NE(record, nullptr);
		int32_t sound = record->SoundHandle;
		ASSERT_GE(sound, 0);
		EXPECT_EQ(Handle_IsAsyncLoading(movie), 0);
		EXPECT_EQ(Handle_IsAsyncLoading(sound), 0) << "the track's load is over";

		Guard.Enter(fromMemory * 2 + 2);
		EXPECT_EQ(Sound_Play(sound, ZQ_SOUNDPLAY_BACK, 0), 0);
		EXPECT_EQ(Sound_Stop(sound, 0), 0);
		EXPECT_EQ(Movie_DeleteHandle(movie), 0);
		EXPECT_EQ(Handle_Lookup(sound), nullptr);
	}
}

} // namespace
