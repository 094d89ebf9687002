// Play buffers: the software-mixing layer, the software 3D calculation, and
// the hand-over to a platform back end (a recording fake here).

#include "SoundMixTestUtil.h"
#include "ZqMemory.h"

#include <math.h>

#include <string>
#include <vector>

namespace
{

// Adds a buffer of counting samples to the mixing fixture: frame n holds 2n on the left and 2n + 1
// on the right, so mixed output shows which frames were read. A frame is 4 bytes, hence the factor
// 4 in the byte positions below.
class PlayBuffers : public SoftwareMixing
{
protected:
	SoundBufferRecord *Stereo(int frames)
	{
		std::vector<int32_t> values((size_t)frames * 2);
		for (size_t i = 0; i < values.size(); i++)
			values[i] = (int32_t)i;
		return MakeBuffer(2, 16, 44100, values);
	}
};

// Turns hundredths of a decibel into a linear gain: -2000 is -20 dB and gives 0.1, 600 gives about
// 1.995.
inline float Level(float hundredthsOfDb)
{
	return powf(10.0f, hundredthsOfDb / 2000.0f);
}

} // namespace

TEST_F(PlayBuffers, SettingsAndTheirLimits)
{
	SoundBufferRecord *b = Stereo(100);
	int32_t value;
	// A pan out of range is clamped and accepted, not refused.
	EXPECT_EQ(SoundBuf_SetPan(b, 20000), 0);
	SoundBuf_GetPan(b, &value);
	EXPECT_EQ(value, 10000);
	EXPECT_EQ(SoundBuf_SetPan(b, -20000), 0);
	SoundBuf_GetPan(b, &value);
	EXPECT_EQ(value, -10000);

	// 0 means the format's own rate. It is stored as -1, and the getter turns that back into
	// 44100.
	EXPECT_EQ(SoundBuf_SetFrequency(b, 0), 0);
	EXPECT_EQ(b->frequency, -1);
	EXPECT_EQ(SoundBuf_GetFrequency(b, &value), 0);
	EXPECT_EQ(value, 44100);
	EXPECT_EQ(SoundBuf_SetFrequency(b, 30000), 0);
	EXPECT_EQ(b->resampling, 1);
	EXPECT_EQ(b->frequencyChanged, 1);
	SoundBuf_GetFrequency(b, &value);
	EXPECT_EQ(value, 30000);

	// Positions are in bytes: 400 is just past the last frame and refused, 396 is frame 99.
	EXPECT_EQ(SoundBuf_SetPosition(b, 100 * 4), -1) << "at the end";
	EXPECT_EQ(SoundBuf_SetPosition(b, 99 * 4), 0);
	EXPECT_EQ(b->nextFrame, 99);
	EXPECT_EQ(b->clockStarted, 0);

	// Channels 0 to 7 exist; the index is checked at both ends, in the setter and in the getter.
	EXPECT_EQ(SoundBuf_SetChannelVolume(b, 8, 0), -1);
	EXPECT_EQ(SoundBuf_GetChannelVolume(b, -1, &value), -1);
	EXPECT_EQ(SoundBuf_SetChannelVolume(b, 7, -500), 0);
	SoundBuf_GetChannelVolume(b, 7, &value);
	EXPECT_EQ(value, -500);

	FloatVector v = {1, 2, 3};
	EXPECT_EQ(SoundBuf_Set3DPosition(b, &v), -1) << "not a 3D buffer";
	EXPECT_EQ(SoundBuf_Update3D(b, 1), -1);
	EXPECT_EQ(SoundBuf_Create(b, 100, &b->format, NULL, 0), -1) << "already valid";

	// A zeroed record counts as not created, and each operation must refuse it instead of touching
	// its empty fields.
	SoundBufferRecord invalid = {};
	EXPECT_EQ(SoundBuf_Play(&invalid, 0), -1);
	EXPECT_EQ(SoundBuf_IsPlaying(&invalid), -1);
	EXPECT_EQ(SoundBuf_SetVolume(&invalid, 0), -1);
	EXPECT_EQ(SoundBuf_Release(&invalid), -1);
	WAVEFORMATEX noChannels = SoundTest_PcmFormat(0, 16, 44100);
	EXPECT_EQ(SoundBuf_Create(&invalid, 100, &noChannels, NULL, 0), -1);
	EXPECT_EQ(invalid.valid, 0);
}

// Volume and pan are turned into two separate gains. The pan gain is signed and tells how far the
// opposite side is lowered: 2000 takes 20 dB off the left, so 1 - 0.1 = 0.9. At -10000 the volume
// gain is plain 0.
TEST_F(PlayBuffers, VolumeAndPanAsGains)
{
	SoundBufferRecord *b = Stereo(10);
	struct
	{
		int32_t Volume, Pan;
		float VolumeGain, PanGain;
	} cases[] = {
		{0, 0, 1.0f, 0.0f},
		{-2000, 0, 0.1f, 0.0f},
		{600, 0, Level(600), 0.0f}, // a positive volume amplifies
		{-9999, 0, Level(-9999), 0.0f},
		{-10000, 0, 0.0f, 0.0f},
		{0, -10000, 1.0f, -1.0f},
		{0, 10000, 1.0f, 1.0f},
		{0, 2000, 1.0f, 1.0f - Level(-2000)},
		{0, -2000, 1.0f, -(1.0f - Level(-2000))},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(testing::Message() << t.Volume << " " << t.Pan);
		SoundBuf_SetVolume(b, t.Volume);
		SoundBuf_SetPan(b, t.Pan);
		EXPECT_NEAR(b->volumeGain, t.VolumeGain, 1e-5f);
		EXPECT_NEAR(b->panGain, t.PanGain, 1e-5f);
	}
	EXPECT_GT(Level(600), 1.0f);
}

// The buffer is a ring of 1000 * 4 = 4000 bytes. A lock of 1000 bytes from 3800 wraps: 200 bytes
// up to the end, then 800 from the start. A region that does not wrap gets a NULL second part of
// size 0.
TEST_F(PlayBuffers, LockedRegions)
{
	SoundBufferRecord *b = Stereo(1000);
	void *first, *second;
	uint32_t firstSize, secondSize;
	ASSERT_EQ(SoundBuf_Lock(b, 4000 - 200, 1000, &first, &firstSize, &second, &secondSize), 0);
	EXPECT_EQ((uint8_t *)first, b->waveData->data + 3800);
	EXPECT_EQ(firstSize, 200u);
	EXPECT_EQ((uint8_t *)second, b->waveData->data);
	EXPECT_EQ(secondSize, 800u);
	ASSERT_EQ(SoundBuf_Lock(b, 40, 100, &first, &firstSize, &second, &secondSize), 0);
	EXPECT_EQ(firstSize, 100u);
	EXPECT_EQ(second, nullptr);
	EXPECT_EQ(secondSize, 0u);
	EXPECT_EQ(SoundBuf_Unlock(b, first, firstSize, second, secondSize), 0);
	EXPECT_EQ(SoundBuf_Lock(b, 4000, 4, &first, &firstSize, &second, &secondSize), -1) << "past the end";
	EXPECT_EQ(SoundBuf_Lock(b, 0, 4004, &first, &firstSize, &second, &secondSize), -1) << "more than the buffer";
}

// A duplicate copies the settings but shares the sample data through a reference count, and the
// data is freed with the last user. The block count taken before the first buffer is made shows
// that nothing stays behind.
TEST_F(PlayBuffers, DuplicatesShareTheWaveData)
{
	int32_t blocks = Mem_GetAllocCount();
	SoundBufferRecord *original = Stereo(50);
	// Set directly in the record, so that the copy has values other than the defaults to take
	// over.
	original->pan = 1234;
	original->channelVolume[3] = -77;
	SoundBufferRecord copy = {};
	ASSERT_EQ(SoundBuf_Duplicate(&copy, original, 0), 0);
	EXPECT_EQ(copy.waveData, original->waveData);
	EXPECT_EQ(copy.waveData->refCount, 2);
	EXPECT_EQ(copy.pan, 1234);
	EXPECT_EQ(copy.channelVolume[3], -77);
	EXPECT_EQ(copy.sampleCount, 50);

	// The original goes; the duplicate still plays its data.
	ASSERT_EQ(SoundBuf_Release(original), 0);
	EXPECT_EQ(copy.waveData->refCount, 1);
	ASSERT_EQ(SoundBuf_Play(&copy, 0), 0);
	std::vector<int16_t> out = As16(Mix(2));
	// Two frames from the start of the counting samples, so the shared data outlived the original.
	EXPECT_EQ(out, std::vector<int16_t>({0, 1, 2, 3}));
	ASSERT_EQ(SoundBuf_Release(&copy), 0);
	EXPECT_EQ(copy.valid, 0);
	EXPECT_EQ(Mem_GetAllocCount(), blocks + 0) << "the wave data went with the last of them";
}

TEST_F(PlayBuffers, PlayStopAndTheSoftwareClock)
{
	SoundBufferRecord *b = Stereo(441);
	Mix(100);
	State->Mix.mixedFrameCount = 44100 * 3; // three seconds of output
	ASSERT_EQ(SoundBuf_SetPosition(b, 40 * 4), 0);
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(b), 1);
	EXPECT_EQ(b->clockStarted, 1);
	// The clock start is set back by the play position: 132300 - 40 = 132260. The output count
	// minus this start then gives the frame of the buffer itself, 40 at the moment of the start.
	EXPECT_EQ(b->clockStartFrame, 44100 * 3 - 40);
	EXPECT_EQ(State->MixingHead.Next, &b->mixingNode) << "the latest first";

	// Without a device clock the play position is the write position.
	Mix(10);
	uint32_t play, write;
	ASSERT_EQ(SoundBuf_GetPosition(b, &play, &write), 0);
	// Started at frame 40, ten frames mixed.
	EXPECT_EQ(write, 50u * 4);
	EXPECT_EQ(play, write);

	ASSERT_EQ(SoundBuf_Stop(b, 0), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(b), 0);
	EXPECT_EQ(b->onMixingList, 0);
	// An empty list has the head linked straight to the tail.
	EXPECT_EQ(State->MixingHead.Next, &State->MixingTail);

	// Releasing a playing buffer takes it off the list first.
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	ASSERT_EQ(SoundBuf_Release(b), 0);
	EXPECT_EQ(State->MixingHead.Next, &State->MixingTail);
	// Mixing after the release must yield silence; a node left on the list would make the mixer
	// read freed samples.
	EXPECT_EQ(As16(Mix(1)), std::vector<int16_t>({0, 0}));
}

// Expected gain is the distance factor times the cone factor. With radius 10 the distance factor
// is 1 - d / 10. The cone factor is 1 inside the inner cone, 0.75 outside the outer one and linear
// between them. The cone angles 2.618 and 5.760 are full angles, so a source 90 degrees to the
// side counts as 3.1416: 1 - 0.25 * 0.1667 = 0.9583, and at distance 5 the gain is 0.479.
TEST_F(PlayBuffers, Software3D)
{
	// Built by hand because the last argument of SoundBuf_Create has to ask for a 3D buffer; it is
	// then entered in the fixture's list.
	SoundBufferRecord *b = new SoundBufferRecord();
	Buffers.push_back(b);
	WAVEFORMATEX format = SoundTest_PcmFormat(1, 16, 44100);
	ASSERT_EQ(SoundBuf_Create(b, 200, &format, NULL, 1), 0);
	EXPECT_EQ(b->needs3DRefresh, 1);
	// The default orientation looks along +z with +y up, which is why the cases below count
	// positive z as ahead.
	EXPECT_EQ(b->front3D.z, 1.0f);
	EXPECT_EQ(b->top3D.y, 1.0f);
	ASSERT_EQ(SoundBuf_Set3DRadius(b, 10.0f), 0);
	EXPECT_EQ(b->emitter.CurveDistanceScaler, 10.0f) << "copied into the emitter";

	struct
	{
		FloatVector Position;
		// The pan to the side is 0.8 at distance 5 and -0.8 at distance 2: it follows the
		// direction, not the distance.
		float Gain, Pan;
	} cases[] = {
		{{0, 0, 0}, 1.0f, 0.0f},         // at the listener: inner cone, full distance factor
		{{0, 0, 5}, 0.5f, 0.0f},         // straight ahead, half the radius
		{{0, 0, 10}, 0.0f, 0.0f},        // at the radius
		{{0, 0, 20}, 0.0f, 0.0f},        // beyond it
		{{5, 0, 0}, 0.5f * (1.0f + (3.14159265f - 2.6179941f) / (5.7595868f - 2.6179941f) * -0.25f), 0.8f},
		{{-2, 0, 0}, 0.8f * (1.0f + (3.14159265f - 2.6179941f) / (5.7595868f - 2.6179941f) * -0.25f), -0.8f},
		{{0, 0, -5}, 0.5f * 0.75f, 0.0f}, // behind: outer cone
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(testing::Message() << t.Position.x << " " << t.Position.z);
		SoundBuf_Set3DPosition(b, &t.Position);
		ASSERT_EQ(SoundBuf_Update3D(b, 1), 0);
		EXPECT_NEAR(b->gain3D, t.Gain, 1e-4f);
		EXPECT_NEAR(b->pan3D, t.Pan, 1e-4f);
		EXPECT_EQ(b->needs3DRefresh, 0);
	}

	// The same position again changes nothing and needs no refresh.
	FloatVector same = {0.0005f, 0, -5.0005f};
	EXPECT_EQ(SoundBuf_Set3DPosition(b, &same), 0);
	EXPECT_EQ(b->needs3DRefresh, 0);
	EXPECT_EQ(b->position3D.x, 0.0f);
	EXPECT_EQ(b->position3D.z, -5.0f);
	FloatVector moved = {-2.1f, 0, 0};
	EXPECT_EQ(SoundBuf_Set3DPosition(b, &moved), 0);
	EXPECT_EQ(b->needs3DRefresh, 1) << "a stopped buffer waits for its next play";
	EXPECT_EQ(b->emitter.Position.x, -2.1f);

	// A playing buffer is refreshed at once.
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	moved.x = -1.0f;
	EXPECT_EQ(SoundBuf_Set3DPosition(b, &moved), 0);
	// No Update3D call here: setting the position did the refresh itself. At distance 1 the gain
	// is 0.9 * 0.9583 = 0.8625.
	EXPECT_EQ(b->needs3DRefresh, 0);
	EXPECT_NEAR(b->gain3D, 0.9f * (1.0f + (3.14159265f - 2.6179941f) / (5.7595868f - 2.6179941f) * -0.25f), 1e-4f);
}

// Both sides get a level from 3D gain, 3D pan, channel volumes and the buffer's own pan. In these
// cases the louder side becomes the combined volume and right minus left the combined pan. For a
// 3D pan of -0.5 the left falls to -602 and the right stays at 0, which gives volume 0 and pan
// 602.
TEST_F(PlayBuffers, Combined3DVolumeAndPan)
{
	SoundBufferRecord *b = new SoundBufferRecord();
	Buffers.push_back(b);
	WAVEFORMATEX format = SoundTest_PcmFormat(1, 16, 44100);
	ASSERT_EQ(SoundBuf_Create(b, 200, &format, NULL, 1), 0);
	struct
	{
		float Gain3D, Pan3D;
		int32_t Volume0, Volume1, Pan;
		int32_t CombinedVolume, CombinedPan;
	} cases[] = {
		{1.0f, 0.0f, 0, 0, 0, 0, 0},          // centre, full
		{1.0f, 0.0f, 600, 600, 0, 0, 0},      // a positive volume is clamped to 0 dB
		{0.1f, 0.0f, 0, 0, 0, -2000, 0},      // 20 dB down on both sides
		{1.0f, -0.5f, 0, 0, 0, 0, 602},       // a negative 3D pan lowers the left side by 6.02 dB
		{1.0f, 0.0f, 0, -10000, 0, 0, -10000}, // the right side silent
		{1.0f, 0.0f, 0, 0, 5000, 0, 5000},    // the buffer's own pan weights the left side
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(testing::Message() << t.Gain3D << " " << t.Pan3D << " " << t.Volume1 << " " << t.Pan);
		// The 3D results are written straight into the record so that SoundBuf_UpdateVolume is
		// tested without the position calculation.
		b->gain3D = t.Gain3D;
		b->pan3D = t.Pan3D;
		b->channelVolume[0] = t.Volume0;
		b->channelVolume[1] = t.Volume1;
		b->pan = t.Pan;
		ASSERT_EQ(SoundBuf_UpdateVolume(b), 0);
		float volume = t.CombinedVolume >= -9999 ? Level((float)t.CombinedVolume) : 0.0f;
		EXPECT_NEAR(b->volumeGain, volume, 1e-3f);
		// The same curve as in VolumeAndPanAsGains, with the ends fixed at -1 and 1: a pan of 602
		// gives 1 - Level(-602), about 0.5. The tolerance is wider here because the table holds
		// whole hundredths of a decibel.
		float pan = t.CombinedPan == 0 ? 0.0f : t.CombinedPan <= -10000 ? -1.0f : t.CombinedPan >= 10000 ? 1.0f
		            : t.CombinedPan < 0 ? -(1.0f - Level((float)t.CombinedPan)) : 1.0f - Level(-(float)t.CombinedPan);
		EXPECT_NEAR(b->panGain, pan, 2e-3f);
	}
}

// ---- Platform buffers ----

namespace
{

// The fakes below note their calls here in order, so the test can compare the whole sequence at
// once. The list is global and has to be cleared before each sequence.
std::vector<std::string> Calls;
// What the fakes return: 0 for handled, 2 to hand the work back to the common layer, -1 for
// failure.
int PositionAnswer, FrequencyAnswer, LockAnswer;

int FakeCreate(SoundBufferRecord *b, uint32_t, const WAVEFORMATEX *, SoundBufferRecord *, int)
{
	Calls.push_back("Create");
	b->voice = (void *)&Calls;
	return 0;
}
// The radius is a mark: finding 14 in the record afterwards proves that this step ran and that its
// value was kept.
int FakeInit3D(SoundBufferRecord *b, SoundBufferRecord *, int)
{
	Calls.push_back("Init3D");
	b->radius3D = 14.0f;
	return 0;
}
int FakeRelease(SoundBufferRecord *)
{
	Calls.push_back("Release");
	return 0;
}
int FakePlay(SoundBufferRecord *, int loop)
{
	Calls.push_back(loop ? "Play loop" : "Play");
	return 0;
}
int FakeStop(SoundBufferRecord *, int)
{
	Calls.push_back("Stop");
	return 0;
}
// Not noted in Calls, so asking whether a buffer plays leaves the expected sequence alone.
int FakeIsPlaying(SoundBufferRecord *)
{
	return 1;
}
// Writes the outputs only when it claims to have handled the call. With answer 2, whatever the
// caller receives must come from the common layer.
int FakeGetPosition(SoundBufferRecord *, uint32_t *play, uint32_t *write)
{
	if (PositionAnswer == 0)
		*play = 12, *write = 34;
	return PositionAnswer;
}
int FakeSetPosition(SoundBufferRecord *, uint32_t)
{
	Calls.push_back("SetPosition");
	return 0;
}
int FakeGetFrequency(SoundBufferRecord *, int32_t *frequency)
{
	if (FrequencyAnswer == 0)
		*frequency = 12345;
	return FrequencyAnswer;
}
int FakeSetFrequency(SoundBufferRecord *, int32_t)
{
	Calls.push_back("SetFrequency");
	return 0;
}
int FakeUpdateVolume(SoundBufferRecord *)
{
	Calls.push_back("UpdateVolume");
	return 0;
}
int FakeLock(SoundBufferRecord *, uint32_t, uint32_t, void **, uint32_t *, void **, uint32_t *)
{
	return LockAnswer;
}
// Hands the work back each time, so the 0 that the test expects from SoundBuf_Unlock is the common
// layer's own result.
int FakeUnlock(SoundBufferRecord *, void *, uint32_t, void *, uint32_t)
{
	return 2;
}

// Filled by position, so the order must match the members of the structure.
const SoundBufferPlatformFunctions Fake = {
	FakeCreate,      FakeInit3D,       FakeRelease,     FakePlay,      FakeStop,
	FakeIsPlaying,   FakeGetPosition,  FakeSetPosition, FakeGetFrequency, FakeSetFrequency,
	FakeUpdateVolume, NULL,            FakeLock,        FakeUnlock,    NULL,
};

} // namespace

// Runs without the mixing fixture, so it switches software mixing off and installs the fake table
// itself. Both are global, and the table is taken out again before the last check.
TEST(PlatformBuffers, OperationsGoToThePlatformHalf)
{
	SoundModuleState *state = Sound_GetState();
	state->SoftwareMixing = 0;
	SoundWin_SetBufferPlatform(&Fake);
	Calls.clear();
	SoundBufferRecord b = {};
	WAVEFORMATEX format = SoundTest_PcmFormat(2, 16, 22050);
	ASSERT_EQ(SoundBuf_Create(&b, 400, &format, NULL, 1), 0);
	// The platform side keeps the samples, so the common layer allocates none. The sample count is
	// still worked out: 400 bytes / 4 per frame = 100.
	EXPECT_EQ(b.waveData, nullptr);
	EXPECT_EQ(b.sampleCount, 100);
	EXPECT_EQ(b.radius3D, 14.0f);
	ASSERT_EQ(SoundBuf_Play(&b, 1), 0);
	EXPECT_EQ(b.loop, 1);
	EXPECT_EQ(SoundBuf_IsPlaying(&b), 1);
	ASSERT_EQ(SoundBuf_SetPan(&b, 300), 0);
	ASSERT_EQ(SoundBuf_SetFrequency(&b, 11025), 0);
	ASSERT_EQ(SoundBuf_SetPosition(&b, 8), 0);
	ASSERT_EQ(SoundBuf_Stop(&b, 1), 0);
	// Setting the pan reaches the platform as UpdateVolume, since there is no separate pan
	// function in the sequence.
	EXPECT_EQ(Calls, std::vector<std::string>({"Create", "Init3D", "Play loop", "UpdateVolume", "SetFrequency",
	                                           "SetPosition", "Stop"}));

	// What the platform answers, unless it hands the work back with 2.
	uint32_t play = 0, write = 0;
	int32_t frequency = 0;
	PositionAnswer = 0;
	ASSERT_EQ(SoundBuf_GetPosition(&b, &play, &write), 0);
	EXPECT_EQ(play, 12u);
	EXPECT_EQ(write, 34u);
	PositionAnswer = 2;
	// The common layer falls back on the record's own frame position for both results: 7 * 4 = 28
	// bytes.
	b.position = 7;
	ASSERT_EQ(SoundBuf_GetPosition(&b, &play, &write), 0);
	EXPECT_EQ(play, 28u);
	EXPECT_EQ(write, 28u);
	FrequencyAnswer = 0;
	ASSERT_EQ(SoundBuf_GetFrequency(&b, &frequency), 0);
	EXPECT_EQ(frequency, 12345);
	FrequencyAnswer = 2;
	ASSERT_EQ(SoundBuf_GetFrequency(&b, &frequency), 0);
	EXPECT_EQ(frequency, 11025) << "the stored rate";
	void *first, *second;
	uint32_t firstSize, secondSize;
	LockAnswer = -1;
	EXPECT_EQ(SoundBuf_Lock(&b, 0, 8, &first, &firstSize, &second, &secondSize), -1);
	LockAnswer = 2;
	// Handed back, the lock falls to the common layer, which has no samples for this buffer and
	// must fail.
	EXPECT_EQ(SoundBuf_Lock(&b, 0, 8, &first, &firstSize, &second, &secondSize), -1) << "no wave data to lock";
	EXPECT_EQ(SoundBuf_Unlock(&b, NULL, 0, NULL, 0), 0);

	Calls.clear();
	ASSERT_EQ(SoundBuf_Release(&b), 0);
	EXPECT_EQ(Calls, std::vector<std::string>({"Release"}));
	SoundWin_SetBufferPlatform(NULL);

	// Without a platform back end nothing can be made.
	SoundBufferRecord none = {};
	EXPECT_EQ(SoundBuf_Create(&none, 400, &format, NULL, 0), -1);
	EXPECT_EQ(none.valid, 0);
}
