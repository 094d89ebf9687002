// The XAudio2 output under Wine: the reverb presets, the engine's opening,
// the source voices of the play buffers, their stereo copies, volumes and
// rates, and XAudio2 2.7 over COM. (Wine's reverb effect faults inside
// XAudio2 when a 3D buffer's submix voice is made, so 3D buffers are not
// made here.)

#include "SoundMixTestUtil.h"
#include "ZqLib.h"
#include "ZqSystemWin.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <xaudio2.h>

#include <string.h>

#include <string>

namespace
{

// Opens the real XAudio2 output and checks the voices behind the play buffers. SetUp prepares only
// the module's lists, tables and settings; a test then calls Open, after which Make can create
// buffers with voices. Tests may change what Open will find beforehand, as the 2.7 test does.
// TearDown releases the buffers before closing the output, since their voices belong to its
// engine, and resets the shared settings for the next test.
class XAudio2Output : public testing::Test
{
protected:
	void SetUp() override
	{
		State = Sound_GetState();
		Sound_InitializeLists();
		Sound_BuildTables();
		Sound_SetDefaultSettings();
		State->SoftwareMixing = 0;
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
	}
	void TearDown() override
	{
		for (SoundBufferRecord *b : Buffers)
		{
			SoundBuf_Release(b);
			delete b;
		}
		Buffers.clear();
		SoundWin_TerminateOutput();
		// Drops the DLL name that the 2.7 test sets, so that it does not carry over into later
		// tests.
		SoundWin_SetXAudio2DllName(NULL);
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
		Sound_DeleteListLocks();
		Sound_ReleaseMixer();
		CoUninitialize();
	}
	SoundOutputSettings &Settings()
	{
		return SoundWin_GetState()->Settings;
	}
	// Returns the result instead of asserting it, so a test can skip itself when the output does
	// not open.
	int Open()
	{
		Settings().UsePlatformBuffers = 1;
		Settings().UseXAudio2 = 1;
		return SoundWin_InitializeOutput();
	}
	SoundBufferRecord *Make(int channels, int bits, uint32_t rate, uint32_t frames, int is3D = 0)
	{
		SoundBufferRecord *b = new SoundBufferRecord();
		// Listed before it is created, so TearDown frees the record even if SoundBuf_Create fails.
		Buffers.push_back(b);
		WAVEFORMATEX format = SoundTest_PcmFormat(channels, bits, rate);
		EXPECT_EQ(SoundBuf_Create(b, frames * format.nBlockAlign, &format, NULL, is3D), 0);
		return b;
	}
	IXAudio2SourceVoice *Voice(SoundBufferRecord *b)
	{
		return (IXAudio2SourceVoice *)b->voice;
	}

	SoundModuleState *State;
	std::vector<SoundBufferRecord *> Buffers;
};

} // namespace

// Needs no fixture: the conversion is plain arithmetic and runs without an engine.
TEST(XAudio2Reverb, PresetConversion)
{
	struct Case
	{
		const char *name;
		SoundI3DL2Reverb from;
		// The gains fit 8 plus 4 * log10(ratio), cut toward zero, for the high band, with the sign
		// turned for the low one, and never below 0. Ratio 0.5 gives -1.2, so 7; ratio 20 gives
		// -5.2, so a low gain of 3. Diffusion scales 0 to 100 percent onto 0 to 15, so 50 becomes
		// 7.
		uint8_t lowEQ, highEQ, reverbDelay, diffusion;
		// Delays go from seconds to milliseconds and are held in range: 0.020 becomes 20, 0
		// becomes 1 and 0.5 becomes 299. The reverb delay stops at 84, as 0.1 shows.
		uint32_t reflectionsDelay;
		float decayTime;
	} cases[] = {
		// DecayHFRatio below 1 lowers the high band.
		{"default", {100, -10000, 0, 0, 1.0f, 0.5f, -10000, 0.020f, -10000, 0.040f, 100, 100, 5000}, 8, 7, 40, 15, 20,
		 1.0f},
		{"ratio 0.001", {100, -1000, 0, 0, 2.0f, 0.001f, 0, 0.0f, 0, 0.1f, 50, 100, 5000}, 8, 0, 84, 7, 1, 2.0f},
		// Above 1 the low band, and the decay time grows by the ratio.
		{"cave", {100, -1000, 0, 0, 2.91f, 1.3f, -602, 0.015f, -302, 0.022f, 100, 100, 5000}, 8, 8, 22, 15, 15,
		 2.91f * 1.3f},
		{"ratio 2", {100, -1000, 0, 0, 1.0f, 2.0f, 0, 0.3f, 0, 0.085f, 100, 100, 5000}, 7, 8, 84, 15, 299, 2.0f},
		{"ratio 20", {100, -1000, 0, 0, 1.0f, 20.0f, 0, 0.5f, 0, 0.084f, 100, 100, 5000}, 3, 8, 84, 15, 299, 20.0f},
		{"ratio 1e9", {100, -1000, 0, 0, 1.0f, 1e9f, 0, 0.5f, 0, 0.0f, 100, 100, 5000}, 0, 8, 0, 15, 299, 1e9f},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		SoundReverbParameters n;
		SoundWin_ReverbToNative28(&c.from, &n);
		EXPECT_EQ(n.LowEQGain, c.lowEQ);
		EXPECT_EQ(n.HighEQGain, c.highEQ);
		EXPECT_EQ(n.ReverbDelay, c.reverbDelay);
		EXPECT_EQ(n.EarlyDiffusion, c.diffusion);
		EXPECT_EQ(n.LateDiffusion, c.diffusion);
		EXPECT_EQ(n.ReflectionsDelay, c.reflectionsDelay);
		EXPECT_FLOAT_EQ(n.DecayTime, c.decayTime);
		// Hundredths of a decibel become decibels: a Room of -1000 gives -10.
		EXPECT_FLOAT_EQ(n.RoomFilterMain, c.from.Room / 100.0f);
		EXPECT_FLOAT_EQ(n.ReflectionsGain, c.from.Reflections / 100.0f);
		EXPECT_FLOAT_EQ(n.RoomFilterFreq, 5000.0f);
		// From here to DisableLateField the expected values are the same for every case; they do
		// not depend on the preset.
		EXPECT_EQ(n.RearDelay, 5);
		EXPECT_EQ(n.PositionMatrixLeft, 27);
		EXPECT_EQ(n.LowEQCutoff, 4);
		EXPECT_EQ(n.HighEQCutoff, 6);
		EXPECT_EQ(n.RoomSize, 100.0f);
		EXPECT_EQ(n.DisableLateField, 0);
		// Larger than the 2.7 layout and filled with a pattern, so a write past byte 51 shows. The
		// 52 bytes themselves must equal the start of the 2.8 result.
		uint8_t old[56];
		memset(old, 0xAB, sizeof(old));
		SoundWin_ReverbToNative27(&c.from, old);
		EXPECT_EQ(memcmp(old, &n, 52), 0);
		EXPECT_EQ(old[52], 0xAB) << "the 2.7 layout is 52 bytes";
	}
	SoundReverbParameters p;
	EXPECT_EQ(SoundWin_GetPresetReverbParams(&p, 0), -1) << "not without XAudio2";
}

TEST_F(XAudio2Output, OpensVersion28AndPlaysBuffersAsVoices)
{
	Log_AddTextUtf16(L"XAudio2 2.8\n"); // the log file exists before the mark
	size_t mark = TestLog_Mark();
	ASSERT_EQ(Open(), 0) << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"XAudio2_8.dll を使用します"), std::string::npos);
	EXPECT_NE(log.find(u8"成功 Ver2.8"), std::string::npos);
	EXPECT_EQ(SoundWin_GetState()->XAudio2.Version, 8);
	EXPECT_EQ(State->ReverbAvailable, 1);
	EXPECT_GT(State->OutputChannelCount, 0);
	// The listener has to point at the cone in the same state structure, not at a temporary that
	// is gone after opening.
	EXPECT_EQ(SoundWin_GetState()->XAudio2.Listener.pCone, &SoundWin_GetState()->XAudio2.ListenerCone);
	SoundReverbParameters p;
	memset(&p, 0xAB, sizeof(p));
	EXPECT_EQ(SoundWin_GetPresetReverbParams(&p, 0), 0);
	EXPECT_EQ(memcmp(&p, &SoundWin_GetState()->XAudio2.Presets28[0], 52), 0);
	// Presets run from 0 to 29. A null destination is accepted for a valid index, and 30 is the
	// first one refused.
	EXPECT_EQ(SoundWin_GetPresetReverbParams(NULL, 29), 0);
	EXPECT_EQ(SoundWin_GetPresetReverbParams(&p, 30), -1);

	// A one-shot buffer plays to its end; the voice that ran out is stopped
	// from here, not from its callback.
	SoundBufferRecord *b = Make(2, 16, 48000, 100);
	ASSERT_NE(b->voice, nullptr);
	EXPECT_EQ(b->voiceChannels, 2u);
	EXPECT_EQ(b->waveData->stereoData, nullptr);
	ASSERT_EQ(SoundBuf_Play(b, 0), 0);
	EXPECT_TRUE(TestWaitFor([&] { return SoundBuf_IsPlaying(b) == 0; }));
	EXPECT_EQ(b->voiceCallback->RanOut, 0);
	// The position is waited for separately, as it may arrive later than the stop. It counts
	// frames, while SoundBuf_GetPosition reports bytes: 100 frames of 4 bytes are 400.
	EXPECT_TRUE(TestWaitFor([&] { return b->position == 100; }));
	uint32_t play, write;
	EXPECT_EQ(SoundBuf_GetPosition(b, &play, &write), 0);
	EXPECT_EQ(play, 400u);

	// A looping one keeps going and can be moved while it plays.
	SoundBufferRecord *l = Make(2, 16, 44100, 4410);
	ASSERT_EQ(SoundBuf_Play(l, 1), 0);
	EXPECT_TRUE(TestWaitFor([&] { return l->position > 100; }));
	// The moves go from 0 to 7600 in steps of 400 bytes, all on whole frames and inside the
	// 17640-byte buffer.
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(SoundBuf_SetPosition(l, (uint32_t)(i * 400)), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(l), 1);
	EXPECT_EQ(SoundBuf_Stop(l, 0), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(l), 0);

	// Rates: 0 is the data's own; the ratio follows the rate.
	float ratio = 0.0f;
	// 22050 / 44100 = 0.5.
	EXPECT_EQ(SoundBuf_SetFrequency(l, 22050), 0);
	Voice(l)->GetFrequencyRatio(&ratio);
	EXPECT_FLOAT_EQ(ratio, 0.5f);
	EXPECT_EQ(SoundBuf_SetFrequency(l, 0), 0);
	Voice(l)->GetFrequencyRatio(&ratio);
	EXPECT_EQ(ratio, 1.0f);
	int32_t frequency = 0;
	// After a rate of 0 the buffer reports the actual 44100, not the 0 it was given.
	EXPECT_EQ(SoundBuf_GetFrequency(l, &frequency), 0);
	EXPECT_EQ(frequency, 44100);
}

TEST_F(XAudio2Output, MonoBuffersPlayThroughStereoCopies)
{
	ASSERT_EQ(Open(), 0);
	// Every whole-byte width gets its copy written.
	for (int bits : {8, 16, 24, 32})
	{
		SCOPED_TRACE(bits);
		const int bytes = bits / 8;
		SoundBufferRecord *b = Make(1, bits, 22050, 64);
		ASSERT_NE(b->waveData->stereoData, nullptr);
		EXPECT_EQ(b->voiceChannels, 2u);
		void *first, *second;
		uint32_t firstSize, secondSize;
		// A wrapping lock: the end and the start of the buffer.
		ASSERT_EQ(SoundBuf_Lock(b, 60 * bytes, 8 * bytes, &first, &firstSize, &second, &secondSize), 0);
		ASSERT_NE(second, nullptr);
		// The two parts get different byte ranges, so a copy that mixed them up would not match.
		for (uint32_t i = 0; i < firstSize; i++)
			((uint8_t *)first)[i] = (uint8_t)(0x40 + i);
		for (uint32_t i = 0; i < secondSize; i++)
			((uint8_t *)second)[i] = (uint8_t)(0x80 + i);
		ASSERT_EQ(SoundBuf_Unlock(b, first, firstSize, second, secondSize), 0);
		const uint8_t *mono = b->waveData->data, *stereo = b->waveData->stereoData;
		// These are the first and last frames of each locked part. At 16 bits, mono frame 60 at
		// byte 120 must appear at bytes 240 and 242 of the stereo copy.
		for (int frame : {0, 3, 60, 63})
			for (int side = 0; side < 2; side++)
				EXPECT_EQ(memcmp(stereo + (frame * 2 + side) * bytes, mono + frame * bytes, bytes), 0) << frame;
		// This is the left side of stereo frame 5, which lies between the two locked parts.
		EXPECT_EQ(stereo[10 * bytes], 0) << "frames outside the lock stay as they were";
	}

	// A mono buffer is panned on its two voice channels.
	SoundBufferRecord *b = Make(1, 16, 22050, 64);
	// A pan of 2000 lowers the left side by 20 dB, a gain of 0.1, and leaves the right at full
	// level.
	EXPECT_EQ(SoundBuf_SetPan(b, 2000), 0);
	float gains[2] = {};
	Voice(b)->GetChannelVolumes(2, gains);
	EXPECT_NEAR(gains[0], 0.1f, 1e-5f);
	EXPECT_NEAR(gains[1], 1.0f, 1e-5f);
	// The volume multiplies the pan instead of replacing it: another 20 dB turns 0.1 and 1 into
	// 0.01 and 0.1.
	EXPECT_EQ(SoundBuf_SetVolume(b, -2000), 0);
	Voice(b)->GetChannelVolumes(2, gains);
	EXPECT_NEAR(gains[0], 0.01f, 1e-5f);
	EXPECT_NEAR(gains[1], 0.1f, 1e-5f);

	// A duplicate shares the data and takes its source's settings.
	SoundBufferRecord *d = new SoundBufferRecord();
	Buffers.push_back(d);
	ASSERT_EQ(SoundBuf_Duplicate(d, b, 0), 0);
	EXPECT_EQ(d->waveData, b->waveData);
	// TearDown releases the source before its duplicate, so this count has to keep the shared data
	// alive until the second release.
	EXPECT_EQ(b->waveData->refCount, 2);
	Voice(d)->GetChannelVolumes(2, gains);
	EXPECT_NEAR(gains[0], 0.01f, 1e-5f);
}

TEST_F(XAudio2Output, Version27OverCom)
{
	// A DLL that does not exist keeps 2.8 from loading, which leaves 2.7 over COM as the way to
	// open.
	SoundWin_SetXAudio2DllName(L"ZqNoSuchXAudio2.dll");
	size_t mark = TestLog_Mark();
	// A system without 2.7 is no failure of the module. The skip leaves the test body, and
	// TearDown still cleans up whatever was opened.
	if (Open() != 0 || SoundWin_GetState()->XAudio2.Version != 7)
		GTEST_SKIP() << "XAudio2 2.7 is not registered here: " << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"成功 Ver2.7"), std::string::npos);
	EXPECT_NE(log.find(u8"X3DAudio.DLL の読み込み中"), std::string::npos);
	EXPECT_NE(log.find(u8"チャンネル数:"), std::string::npos);
	EXPECT_GT(State->OutputChannelCount, 0);
	SoundReverbParameters p;
	memset(&p, 0xAB, sizeof(p));
	EXPECT_EQ(SoundWin_GetPresetReverbParams(&p, 3), 0);
	EXPECT_EQ(memcmp(&p, SoundWin_GetState()->XAudio2.Presets27[3], 52), 0);
	// Under 2.7 only 52 bytes are copied, so the rest of the caller's larger structure keeps its
	// pattern.
	EXPECT_EQ(((uint8_t *)&p)[52], 0xAB);

	// A mono one-shot buffer has to get a voice and play to its end through the 2.7 engine as
	// well.
	SoundBufferRecord *b = Make(1, 16, 48000, 200);
	ASSERT_NE(b->voice, nullptr);
	ASSERT_EQ(SoundBuf_Play(b, 0), 0);
	EXPECT_TRUE(TestWaitFor([&] { return SoundBuf_IsPlaying(b) == 0; }));
}
