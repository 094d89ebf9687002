// Stream sounds driven block by block: the refill's amounts, loops and
// loop points heard at the right sample, play-out and its tail, seeks,
// shared buffers, several sources, and normal sounds turned into streams.

#include "SoundPlayTestUtil.h"

#include "ZqTestLog.h"
#include "ZqTestWait.h"

namespace
{

// Plays streams one mixed block and service pass at a time and checks both the cursors in the
// record and the samples heard. LoadRamp builds a source in which frame i holds i % modulo + 1, so
// a mixed value tells which source frame it came from and a 0 means silence. Frames are 4 bytes,
// so 176400 bytes are one second, and positions and cursors are in bytes while loop points are in
// samples. Only the last case starts the sound thread; the others get their refills through Mix or
// direct service calls.
class SoundStream : public SoundModule
{
protected:
	// A stream of a ramp image, kind 2, not yet played.
	int32_t LoadRamp(int32_t frames, int32_t modulo = 30000)
	{
		Wave = PlayTest_Wave(PlayTest_Ramp(frames, modulo), 2, 44100);
		SoundLoadParams params;
		Sound_GetDefaultLoadParam(&params);
		params.createKind = ZQ_STREAMSOURCE_FILEIMAGE;
		return Sound_CreateFromMemImage(&params, 1, -1, Wave.data(), (int64_t)Wave.size(), 1, -1, 0, 0);
	}

	// The cast is not checked, so the handle must be that of a sound. The result is null once the
	// record is gone.
	SoundRecord *Record(int32_t handle)
	{
		return (SoundRecord *)Handle_Lookup(handle);
	}

	// Keeps the image bytes valid until the fixture ends; another LoadRamp call replaces them.
	std::vector<uint8_t> Wave;
};

TEST_F(SoundStream, BufferPrefillAndRefillAmounts)
{
	int32_t handle = LoadRamp(100000);
	ASSERT_GE(handle, 0);
	SoundRecord *s = Record(handle);
	EXPECT_EQ(s->isStream, 1);
	EXPECT_EQ(s->streamBufferSize, 176400u);
	EXPECT_EQ(s->streamPrepared, 1) << "loaded streams are pre-filled";
	// Three quarters of the one-second buffer: 176400 * 3 / 4 = 132300.
	EXPECT_EQ(s->writeCursor, 132300);
	EXPECT_EQ(s->refillCursor, 0);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	// The first pass finds a lead of 0.75 s: an eighth of a second more.
	Sound_ProcessStreams();
	// An eighth of a second is 22050 bytes, cut to whole frames: 5512 * 4 = 22048.
	EXPECT_EQ(s->writeCursor, 132300 + 22048);
	EXPECT_EQ(s->refillCursor, 132300 + 22048 - 132300);
	// With the play cursor 0.125 s short of the write cursor (lead 64),
	// a refill brings the lead to 0.375 s: 44100 bytes.
	uint32_t w = (uint32_t)s->writeCursor;
	// The write cursor is at 154348, so this puts the play cursor at 132296, 22052 bytes behind
	// it. Adding 44100 gives a lead of 66152 bytes, about 0.375 s.
	SoundBuf_SetPosition(&s->buffers[0], w - 22052);
	Sound_ProcessStreams();
	// The cursor wraps at the buffer's end: 154348 + 44100 = 198448, less 176400, is 22048. The
	// last term undoes the subtraction if no wrap was due.
	EXPECT_EQ((uint32_t)s->writeCursor, w + 44100 - 176400 + (w + 44100 < 176400 ? 176400 : 0));
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, OneShotStreamPlaysOnceThenItsTailAndStops)
{
	int32_t handle = LoadRamp(60000);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	// The ramp restarts at frame 30000 inside the source, which is not a loop. The extra second
	// mixed here covers the start of the silent tail.
	std::vector<int16_t> left = PlayTest_Left(MixFrames(60000 + 44100));
	for (int i = 0; i < 60000; i++)
		ASSERT_EQ(left[i], i % 30000 + 1) << i;
	for (int i = 60000; i < 60000 + 4000; i++)
		ASSERT_EQ(left[i], 0) << i;
	MixFrames(44100);
	EXPECT_EQ(Sound_IsPlaying(handle), 0) << "stopped by itself after its tail";
	// The flag is cleared when the stream ends, so the next play has to fill the buffer from the
	// source's start again.
	EXPECT_EQ(Record(handle)->streamPrepared, 0);
	// A second play starts from the top again.
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	left = PlayTest_Left(MixFrames(100));
	EXPECT_EQ(left[0], 1);
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, LoopPointsJumpAtTheRightSample)
{
	int32_t handle = LoadRamp(20000);
	// The end is exclusive: frames 0 to 4999 sound first, then 1000 to 4999 repeat with a period
	// of 4000.
	ASSERT_EQ(Sound_SetLoopSamples(1000, 5000, handle, 0), 0);
	SoundRecord *s = Record(handle);
	EXPECT_EQ((int8_t)s->sources[0].loopCount, -1);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 1), 0);
	std::vector<int16_t> left = PlayTest_Left(MixFrames(5000 + 4000 * 20));
	for (int i = 0; i < 5000; i++)
		ASSERT_EQ(left[i], i + 1) << i;
	for (int i = 5000; i < (int)left.size(); i++)
		ASSERT_EQ(left[i], 1001 + (i - 5000) % 4000) << i;
	// The played position follows the jumps.
	int64_t position = Sound_GetPlayPosition(handle) / 4;
	int64_t mixed = (int64_t)left.size();
	EXPECT_EQ(position, 1000 + (mixed - 5000) % 4000);
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, LoopModeWrapsAndPlayOutEndsWithItsTail)
{
	int32_t handle = LoadRamp(30000);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_LOOP, 0), 0);
	// Two and a half passes, so the stop comes in the middle of the third.
	std::vector<int16_t> left = PlayTest_Left(MixFrames(75000));
	for (int i = 0; i < 75000; i++)
		ASSERT_EQ(left[i], i % 30000 + 1) << i;
	EXPECT_EQ(Sound_Stop(Record(handle)->header.Handle, 1), 0) << "play out";
	std::vector<int16_t> rest = PlayTest_Left(MixFrames(60000));
	// What was written ahead still sounds; then the pass ends and silence
	// follows; the stream stops by itself.
	int firstSilent = -1;
	for (int i = 0; i < (int)rest.size(); i++)
		if (rest[i] == 0)
		{
			firstSilent = i;
			break;
		}
	ASSERT_GT(firstSilent, 0);
	EXPECT_EQ(rest[firstSilent - 1], 30000) << "the pass ends at the source's end";
	EXPECT_EQ(Sound_IsPlaying(handle), 0);
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, RepeatsOfASourceThenTheNextSource)
{
	int32_t handle = Sound_CreateHandle(0, 0, 0);
	std::vector<uint8_t> a = PlayTest_Wave(PlayTest_Ramp(3000, 30000), 2, 44100);
	std::vector<int16_t> rampB = PlayTest_Ramp(2000, 30000);
	// Shifting the second ramp by 10000 makes its values 10001 to 12000, so the output shows which
	// source is sounding.
	for (auto &v : rampB)
		v = (int16_t)(v + 10000);
	std::vector<uint8_t> b = PlayTest_Wave(rampB, 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	ASSERT_EQ(Sound_AddStreamMemImage(&params, a.data(), (int64_t)a.size(), 1, handle, 0, -1, 0), 0);
	ASSERT_EQ(Sound_AddStreamMemImage(&params, b.data(), (int64_t)b.size(), 0, handle, 2, -1, 0), 0);
	// The total counts each source once, 3000 + 2000, although the first is set to repeat once.
	EXPECT_EQ(Sound_GetTotalSamples(handle, 0), 5000);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	std::vector<int16_t> left = PlayTest_Left(MixFrames(9000));
	for (int i = 0; i < 8000; i++)
	{
		// The first source sounds twice, up to frame 6000, and the second follows without a gap up
		// to 8000.
		int expected = i < 6000 ? i % 3000 + 1 : 10001 + (i - 6000);
		ASSERT_EQ(left[i], expected) << i;
	}
	EXPECT_EQ(left[8500], 0);

	// A fourth source, or one of another format, is refused.
	std::vector<uint8_t> mono = PlayTest_Wave(PlayTest_Ramp(100, 100), 1, 44100);
	Sound_Stop(handle, 0);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Sound_AddStreamMemImage(&params, mono.data(), (int64_t)mono.size(), 0, handle, 2, -1, 0), -1);
	EXPECT_NE(TestLog_Since(mark).find("フォーマットの違う音声データは同時に使うことは出来ません"), std::string::npos);
	EXPECT_EQ(Record(handle)->sourceCount, 2);
	// A third source of the same format is still accepted, which fills the sources; the refusal
	// after it is therefore about their number and not the format.
	ASSERT_EQ(Sound_AddStreamMemImage(&params, a.data(), (int64_t)a.size(), 0, handle, 2, -1, 0), 0);
	mark = TestLog_Mark();
	EXPECT_EQ(Sound_AddStreamMemImage(&params, a.data(), (int64_t)a.size(), 0, handle, 2, -1, 0), -1);
	EXPECT_NE(TestLog_Since(mark).find("ストリーム風サウンドの制御データ領域がいっぱいです"), std::string::npos);
	EXPECT_EQ(Sound_SetStreamPosition(0, handle), -1) << "three sources cannot seek";
	EXPECT_EQ(Sound_SetLoopStartSample(10, handle, 0), -1) << "nor take loop points";
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, SeeksAndTheirLimits)
{
	int32_t handle = LoadRamp(50000);
	// The position is in bytes; 80002 is cut to 80000, so left and right stay in their places.
	ASSERT_EQ(Sound_SetPlayPosition(20000 * 4 + 2, handle), 0) << "inside a frame: its start";
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	std::vector<int16_t> out = MixFrames(1000);
	EXPECT_EQ(out[0], 20001);
	EXPECT_EQ(out[1], 20001);
	EXPECT_EQ(Sound_GetPlayPosition(handle), (20000 + 1000) * 4);
	// A seek of a playing stream plays on from there.
	ASSERT_EQ(Sound_SetPlayPositionMs(500, handle), 0);
	out = MixFrames(10);
	// 500 ms is 22050 frames, so the next value is 22051. What was already buffered from the old
	// position must not be heard.
	EXPECT_EQ(out[0], 22051);
	// The source has 50000 frames, so this position lies one frame beyond its end.
	EXPECT_EQ(Sound_SetPlayPosition(50001 * 4, handle), -1) << "past the end";
	EXPECT_EQ(Sound_IsPlaying(handle), 1) << "still plays after a refused seek";
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, LoopEndBehindTheReadPositionRestartsReading)
{
	int32_t handle = LoadRamp(100000);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	MixFrames(10000);
	// Reading is 0.75 s ahead: a loop end at 20000 lies behind it.
	SoundRecord *s = Record(handle);
	// Makes sure that frames past the new loop end have already been read; otherwise the case
	// would not reach the restart.
	ASSERT_GT(s->sourceReadBytes, 20000 * 4);
	ASSERT_EQ(Sound_SetLoopEndSample(20000, handle, 0), 0);
	std::vector<int16_t> left = PlayTest_Left(MixFrames(15000));
	EXPECT_EQ(left[0], 10001) << "reading restarts at what is heard";
	// From frame 10000 there are 10000 frames left before the loop end, so the value 20000 comes
	// at index 9999 and silence at 10000.
	EXPECT_EQ(left[9999], 20000);
	EXPECT_EQ(left[10000], 0) << "the pass now ends at the loop end";
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, StreamsSharingABuffer)
{
	int32_t first = LoadRamp(50000);
	std::vector<int16_t> ramp = PlayTest_Ramp(50000, 30000);
	// The negated ramp makes the second stream's output recognizable by its sign.
	for (auto &v : ramp)
		v = (int16_t)-v;
	std::vector<uint8_t> wave = PlayTest_Wave(ramp, 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	params.createKind = ZQ_STREAMSOURCE_FILEIMAGE;
	// Passing the first handle makes it the owner of the buffer. The sharer count on the owner
	// does not include the owner itself.
	int32_t second = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, first, 0, 0);
	ASSERT_GE(second, 0);
	EXPECT_EQ(Record(second)->bufferOwner, first);
	EXPECT_EQ(Record(first)->sharerCount, 1);
	ASSERT_EQ(Sound_Play(first, ZQ_SOUNDPLAY_BACK, 0), 0);
	EXPECT_EQ(PlayTest_Left(MixFrames(100))[0], 1);
	ASSERT_EQ(Sound_Play(second, ZQ_SOUNDPLAY_BACK, 1), 0);
	EXPECT_EQ(Sound_IsPlaying(first), 0) << "the second play took the buffer";
	EXPECT_EQ(Sound_IsPlaying(second), 1);
	EXPECT_EQ(PlayTest_Left(MixFrames(100))[0], -1);
	// Deleting the owner keeps its record until the sharer goes.
	EXPECT_EQ(Handle_Delete(first, 0, 0), 0);
	EXPECT_NE(Handle_Lookup(first), nullptr);
	EXPECT_EQ(Handle_Delete(second, 0, 0), 0);
	EXPECT_EQ(Handle_Lookup(first), nullptr) << "freed with its last sharer";
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Count, 0);
}

TEST_F(SoundStream, NormalSoundTurnedIntoAStreamByALoopStart)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(44100, 30000), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	params.libraryOwned = 1;
	int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 2, -1, 0, 0);
	ASSERT_GE(handle, 0);
	SoundRecord *s = Record(handle);
	ASSERT_EQ(s->isStream, 0);
	// Values other than the defaults are set first, so that the checks after the conversion show
	// they were carried over.
	Sound_SetVolume(8000, handle);
	Sound_SetPan(-3000, handle);
	Sound_SetFrequency(22050, handle);
	ASSERT_EQ(Sound_SetLoopStartSample(1000, handle, 0), 0);
	// The record is looked up again, so the checks do not rest on a pointer taken before the
	// conversion.
	s = Record(handle);
	ASSERT_NE(s, nullptr) << "the same handle";
	EXPECT_EQ(s->isStream, 1);
	EXPECT_EQ(s->libraryOwned, 1) << "carried over";
	EXPECT_EQ(s->pcm, nullptr);
	EXPECT_EQ((int8_t)s->sources[0].loopCount, -1);
	EXPECT_EQ(s->sources[0].loopStartSample, 1000);
	EXPECT_EQ(Sound_GetChannelVolume(0, handle), 8000);
	EXPECT_EQ(Sound_GetPan(handle), -3000);
	EXPECT_EQ(s->frequency, 22050);
	EXPECT_EQ(Sound_GetTotalSamples(handle, 0), 44100);
	// Rate, volume and pan go back to neutral so that one output frame equals one source frame and
	// the values match the ramp.
	Sound_SetFrequency(0, handle);
	Sound_SetVolume(10000, handle);
	Sound_SetPan(0, handle);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 1), 0);
	std::vector<int16_t> left = PlayTest_Left(MixFrames(44100 + 500));
	EXPECT_EQ(left[44099], 44099 % 30000 + 1) << "the whole sound first";
	EXPECT_EQ(left[44100], (1000 % 30000) + 1) << "then from the loop start";
	// Loop points on a sound shorter than them are refused.
	EXPECT_EQ(Sound_SetLoopStartSample(44100, handle, 0), -1);
	EXPECT_EQ(Sound_SetLoopSamples(500, 400, handle, 0), -1);
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, LoopTimesEndEachPassWithoutRepeats)
{
	int32_t handle = LoadRamp(200000);
	// The start of -1 sets no loop start, and 2000 ms at 44100 Hz is the end at sample 88200.
	ASSERT_EQ(Sound_SetLoopTimes(-1, 2000, handle, 0), 0);
	SoundRecord *s = Record(handle);
	EXPECT_EQ((int8_t)s->sources[0].loopCount, 0) << "no repeats";
	EXPECT_EQ(s->sources[0].loopEndSample, 88200);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 1), 0);
	std::vector<int16_t> left = PlayTest_Left(MixFrames(88200 + 1000));
	// 88199 % 30000 + 1 is 28200, the last value before the end point.
	EXPECT_EQ(left[88199], 88199 % 30000 + 1);
	EXPECT_EQ(left[88200], 0) << "sounds for 2 s and stops";
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundStream, StreamFromAFileReadWhilePlaying)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(50000, 30000), 2, 44100);
	PlayTest_WriteFile(L"stream3.wav", wave);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	params.createKind = ZQ_STREAMSOURCE_STREAM;
	int32_t handle = Sound_CreateFromFile(&params, L"stream3.wav", 1, -1, 0, 0);
	ASSERT_GE(handle, 0);
	SoundRecord *s = Record(handle);
	EXPECT_EQ(s->largeLead, 1);
	// Thirteen seconds of output instead of one, going together with the large lead.
	EXPECT_EQ(s->streamBufferSize, 176400u * 13);
	EXPECT_EQ(s->sourceOwnsStream[0], 1);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	std::vector<int16_t> left = PlayTest_Left(MixFrames(50000));
	for (int i = 0; i < 50000; i++)
		ASSERT_EQ(left[i], i % 30000 + 1) << i;

	// A kind-3 source added after a kind-2 one grows the buffer to hold
	// its pre-fill.
	int32_t mixed = Sound_CreateHandle(0, 0, 0);
	// params still carries the stream kind from above, but the kind argument is 2, and the buffer
	// stays at one second.
	ASSERT_EQ(Sound_AddStreamMemImage(&params, wave.data(), (int64_t)wave.size(), 0, mixed, 2, -1, 0), 0);
	EXPECT_EQ(Record(mixed)->streamBufferSize, 176400u);
	ASSERT_EQ(Sound_AddStreamFile(&params, L"stream3.wav", 0, mixed, ZQ_STREAMSOURCE_STREAM, -1, 0), 0);
	EXPECT_EQ(Record(mixed)->largeLead, 1);
	EXPECT_EQ(Record(mixed)->streamBufferSize, 176400u * 13);
	ASSERT_EQ(Sound_Play(mixed, ZQ_SOUNDPLAY_BACK, 0), 0);
	left = PlayTest_Left(MixFrames(100000));
	EXPECT_EQ(left[49999], 49999 % 30000 + 1);
	// The second source starts right after the 50000 frames of the first, so the ramp begins again
	// at 1.
	EXPECT_EQ(left[50000], 1);
	EXPECT_EQ(left[99999], 49999 % 30000 + 1);
	Handle_Delete(mixed, 0, 0);
	Handle_Delete(handle, 0, 0);
}

// No block is mixed in this case, so a change in the cursor or the list must come from the
// thread's own service passes.
TEST_F(SoundStream, TheSoundThreadServesStreamsAndFinishedSounds)
{
	int32_t stream = LoadRamp(100000);
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(100, 100), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t normal = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
	ASSERT_EQ(Sound_Play(normal, ZQ_SOUNDPLAY_BACK, 0), 0);
	// Stopping does not take the sound off the play list, which leaves work for the thread's prune
	// pass.
	ASSERT_EQ(Sound_Stop(normal, 0), 0);
	ASSERT_EQ(Sound_Play(stream, ZQ_SOUNDPLAY_BACK, 0), 0);
	SoundRecord *s = Record(stream), *n = Record(normal);
	ASSERT_EQ(SoundWin_StartSoundThread(), 0);
	ASSERT_EQ(Thread_HasHandle(&SoundWin_GetState()->SoundThread), 1);
	// 132300 is where the pre-fill ends, and the first service pass writes on from there even
	// though the play cursor has not moved.
	EXPECT_TRUE(TestWaitFor([&] { return s->writeCursor != 132300; })) << "refilled by the thread";
	EXPECT_TRUE(TestWaitFor([&] { return n->onPlayingList == 0; })) << "pruned by the thread";
	EXPECT_EQ(s->onPlayingList, 1);
	// The thread is stopped before the handles are deleted, so it is not serving their records at
	// that time.
	EXPECT_EQ(SoundWin_StopSoundThread(), 0);
	Handle_Delete(stream, 0, 0);
	Handle_Delete(normal, 0, 0);
}

} // namespace
