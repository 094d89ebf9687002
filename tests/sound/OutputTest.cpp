// The output choice and end, against back ends that record their calls,
// and against Wine's own WASAPI output; the sound thread.

#include "SoundMixTestUtil.h"
#include "ZqLib.h"
#include "ZqStandIn.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <string>
#include <vector>

namespace
{

// ---- Back ends that record their calls and answer as told ----

std::vector<std::string> Calls;
// What the fakes return: 0 opens, other values are handed back as the failure code. Wasapi
// differs: it is the number of openings that fail before one succeeds, so 2 makes both the
// exclusive and the shared attempt fail.
struct
{
	int Wasapi, XAudio2, DirectSound, Asio, WaveOut, DirectMusic;
	int WasapiLeavesSettings; // a failing WASAPI opening changes no setting
} Answers;

void Note(const char *name)
{
	Calls.push_back(name);
}

int FakeDirectMusic(void)
{
	Note("DirectMusic");
	// Any address that is neither null nor the placeholder will do; the tests compare the pointer
	// and never use it as an object.
	if (Answers.DirectMusic == 0)
		SoundWin_GetState()->OutputObject = (void *)&Calls;
	return Answers.DirectMusic;
}

int FakeAsio(void)
{
	// The name carries the mixing flag as it stands at the call, so the expected "Asio, mixing"
	// proves that software mixing is switched on before the driver is opened, not after.
	Note(Sound_GetState()->SoftwareMixing ? "Asio, mixing" : "Asio");
	return Answers.Asio;
}

int FakeWaveOut(void)
{
	Note(Sound_GetState()->SoftwareMixing ? "WaveOut, mixing" : "WaveOut");
	return Answers.WaveOut;
}

// Plays the WASAPI opening including its side effects on the settings, by which the caller learns
// what to try next.
int FakeWasapi(void)
{
	SoundOutputSettings &s = SoundWin_GetState()->Settings;
	Note(s.WasapiExclusive ? "Wasapi exclusive" : "Wasapi");
	if (Answers.Wasapi == 0)
	{
		// Unlike ASIO and waveOut, where the flag is already set at the call, WASAPI turns mixing
		// on itself once it has opened.
		Sound_GetState()->SoftwareMixing = 1;
		return 0;
	}
	// A failure steps the settings down one level: exclusive to shared, then shared to platform
	// buffers. With Wasapi at 2 and exclusive asked for, the first call clears WasapiExclusive,
	// the second sets UsePlatformBuffers, and DirectSound follows.
	if (!Answers.WasapiLeavesSettings)
	{
		if (s.WasapiExclusive)
			s.WasapiExclusive = 0;
		else
			s.UsePlatformBuffers = 1;
	}
	// One failure is used up; at 0 the next call succeeds.
	Answers.Wasapi--;
	return -1;
}

int FakeXAudio2(void)
{
	Note("XAudio2");
	if (Answers.XAudio2 == 0)
		SoundWin_GetState()->OutputObject = (void *)&Answers;
	return Answers.XAudio2;
}

int FakeDirectSound(void)
{
	Note("DirectSound");
	if (Answers.DirectSound == 0)
		SoundWin_GetState()->OutputObject = (void *)&Answers;
	return Answers.DirectSound;
}

void FakeFinishXAudio2(void)
{
	Note("finish XAudio2");
}
void FakeFinishDirectSound(void)
{
	Note("finish DirectSound");
}
void FakeListener(void)
{
	Note("listener");
}
int FakeCloseDirectMusic(void)
{
	Note("close DirectMusic");
	return 0;
}
int FakeCloseWaveOut(void)
{
	Note("close WaveOut");
	return 0;
}
int FakeCloseAsio(void)
{
	Note("close Asio");
	return 0;
}
int FakeCloseWasapi(void)
{
	Note("close Wasapi");
	return 0;
}
int FakeCloseXAudio2(void)
{
	Note("close XAudio2");
	return 0;
}
int FakeCloseDirectSound(void)
{
	Note("close DirectSound");
	return 0;
}

// Filled by position, so the order must match the members of SoundOutputBackEnds. Many entries
// share a signature, and two swapped ones would still compile.
const SoundOutputBackEnds Fakes = {
	FakeDirectMusic,  FakeAsio,         FakeWaveOut,          FakeWasapi,           FakeXAudio2,
	FakeDirectSound,  FakeFinishXAudio2, FakeFinishDirectSound, FakeListener,        FakeCloseDirectMusic,
	FakeCloseWaveOut, FakeCloseAsio,    FakeCloseWasapi,      FakeCloseXAudio2,     FakeCloseDirectSound,
};

class OutputChoice : public testing::Test
{
protected:
	// Settings, MIDI mode and mixing flag are global state, so they are reset here as well as in
	// TearDown. OrderOfTheBackEnds also calls this by hand between its cases.
	void SetUp() override
	{
		Calls.clear();
		Answers = {};
		memset(&SoundWin_GetState()->Settings, 0, sizeof(SoundOutputSettings));
		Sound_GetState()->MidiMode = 0;
		Sound_GetState()->SoftwareMixing = 0;
		SoundWin_SetOutputBackEnds(&Fakes);
	}
	void TearDown() override
	{
		// The output ends while the fakes are still installed; the other way round, the platform's
		// own close functions would be run on an output they never opened.
		SoundWin_TerminateOutput();
		SoundWin_SetOutputBackEnds(NULL);
		memset(&SoundWin_GetState()->Settings, 0, sizeof(SoundOutputSettings));
		Sound_GetState()->MidiMode = 0;
		Sound_GetState()->SoftwareMixing = 0;
	}
	SoundOutputSettings &Settings()
	{
		return SoundWin_GetState()->Settings;
	}
};

typedef std::vector<std::string> Names;

} // namespace

TEST_F(OutputChoice, OrderOfTheBackEnds)
{
	// Each row gives the settings, then the answers of the fakes, then the expected result, mixing
	// flag, placeholder and call order. "listener" comes last wherever the opening succeeds and is
	// missing where it fails.
	struct
	{
		const char *Name;
		int UseAsio, UseWaveOut, UseXAudio2, WasapiExclusive, MidiMode;
		int Wasapi, XAudio2, DirectSound, Asio, WaveOut, DirectMusic, LeavesSettings;
		int Result, SoftwareMixing, Placeholder;
		Names Expected;
	} cases[] = {
		{"defaults: WASAPI", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, {"Wasapi", "listener"}},
		{"WASAPI fails: DirectSound", 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		 {"Wasapi", "DirectSound", "finish DirectSound", "listener"}},
		{"exclusive fails: shared next", 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1,
		 {"Wasapi exclusive", "Wasapi", "listener"}},
		{"exclusive and shared fail", 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		 {"Wasapi exclusive", "Wasapi", "DirectSound", "finish DirectSound", "listener"}},
		{"XAudio2 asked for", 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		 {"Wasapi", "XAudio2", "finish XAudio2", "listener"}},
		{"XAudio2 fails too", 0, 0, 1, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0,
		 {"Wasapi", "XAudio2", "DirectSound", "finish DirectSound", "listener"}},
		{"nothing opens", 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, {"Wasapi", "DirectSound"}},
		{"a failing WASAPI that says nothing still moves on", 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0,
		 {"Wasapi", "DirectSound", "finish DirectSound", "listener"}},
		{"ASIO", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, {"Asio, mixing", "listener"}},
		{"ASIO fails: WASAPI", 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 1, {"Asio, mixing", "Wasapi", "listener"}},
		{"waveOut", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, {"WaveOut, mixing", "listener"}},
		{"waveOut fails: WASAPI", 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 1, 1, {"WaveOut, mixing", "Wasapi", "listener"}},
		// DirectMusic brings its own DirectSound object: no silence buffer.
		{"DirectMusic", 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {"DirectMusic", "listener"}},
		{"DirectMusic without a loader", 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, SOUNDWIN_DIRECTMUSIC_NO_LOADER, 0, 0, 1, 1,
		 {"DirectMusic", "Wasapi", "listener"}},
		// The module is ended, which closes the output.
		{"DirectMusic fails later", 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, -1, 0, 0,
		 {"DirectMusic", "close DirectMusic", "close Wasapi"}},
		{"an unknown MIDI mode opens nothing", 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {"listener"}},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		// Every row starts from a fresh state. The framework runs SetUp and TearDown around the
		// whole test too, so ending an output that is already ended has to be harmless.
		SetUp();
		Settings().UseAsio = t.UseAsio;
		Settings().UseWaveOut = t.UseWaveOut;
		Settings().UseXAudio2 = t.UseXAudio2;
		Settings().WasapiExclusive = t.WasapiExclusive;
		Sound_GetState()->MidiMode = t.MidiMode;
		Answers.Wasapi = t.Wasapi;
		Answers.XAudio2 = t.XAudio2;
		Answers.DirectSound = t.DirectSound;
		Answers.Asio = t.Asio;
		Answers.WaveOut = t.WaveOut;
		Answers.DirectMusic = t.DirectMusic;
		Answers.WasapiLeavesSettings = t.LeavesSettings;
		EXPECT_EQ(SoundWin_InitializeOutput(), t.Result);
		// Compared before TearDown, whose closing calls would be added to the list.
		EXPECT_EQ(Calls, t.Expected);
		EXPECT_EQ(Sound_GetState()->SoftwareMixing, t.SoftwareMixing);
		// The placeholder marks an output without an object of its own: WASAPI, ASIO and waveOut.
		// DirectSound, XAudio2 and DirectMusic put their own pointer there.
		EXPECT_EQ(SoundWin_GetState()->OutputObject == SOUNDWIN_OUTPUT_PLACEHOLDER, t.Placeholder == 1);
		TearDown();
	}
}

TEST_F(OutputChoice, LogLinesOfTheChoice)
{
	// Both choices fail, and the result is still 0 because the WASAPI fake, left at 0, opens after
	// them.
	Settings().UseAsio = 1;
	Answers.Asio = -1;
	Settings().UseWaveOut = 1;
	Answers.WaveOut = -1;
	size_t mark = TestLog_Mark();
	ASSERT_EQ(SoundWin_InitializeOutput(), 0);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"ASIO の初期化を行います"), std::string::npos);
	EXPECT_NE(log.find(u8"MME waveOut の初期化を行います"), std::string::npos);
	// The failed choices must be switched off, because the end picks what to close by these same
	// settings, as TheEndClosesWhatRuns shows.
	EXPECT_EQ(Settings().UseAsio, 0);
	EXPECT_EQ(Settings().UseWaveOut, 0);
	// Needed before the second round: opening an output that is already open returns -1.
	SoundWin_TerminateOutput();

	Sound_GetState()->MidiMode = 1;
	Answers.DirectMusic = SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE;
	mark = TestLog_Mark();
	ASSERT_EQ(SoundWin_InitializeOutput(), 0);
	log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"DirectSound8 の初期化を行います"), std::string::npos);
	EXPECT_NE(log.find(u8"DirectMusicPerformance オブジェクトの作成に失敗しました"), std::string::npos);
	// Without a performance object the MIDI mode drops to 0, and the opening goes on with the
	// ordinary outputs instead of failing.
	EXPECT_EQ(Sound_GetState()->MidiMode, 0);
}

TEST_F(OutputChoice, OpenOnceAndAgainAfterTheEnd)
{
	ASSERT_EQ(SoundWin_InitializeOutput(), 0);
	EXPECT_EQ(SoundWin_IsOutputReady(), 1);
	// Emptied so that the check below sees only the second opening, which must be refused before
	// any back end is called.
	Calls.clear();
	EXPECT_EQ(SoundWin_InitializeOutput(), -1) << "already open";
	EXPECT_TRUE(Calls.empty());
	EXPECT_EQ(SoundWin_IsOutputReady(), 1);
	EXPECT_EQ(SoundWin_TerminateOutput(), 0);
	// Exactly one close: the refused second opening left nothing behind that would have to be
	// closed too.
	EXPECT_EQ(Calls, Names({"close Wasapi"}));
	EXPECT_EQ(SoundWin_IsOutputReady(), 0);
	EXPECT_EQ(SoundWin_InitializeOutput(), 0);
	EXPECT_EQ(SoundWin_IsOutputReady(), 1);
}

TEST_F(OutputChoice, TheEndClosesWhatRuns)
{
	// The settings at the time of the end decide which back end is closed. MIDI mode 2 adds
	// DirectMusic, which goes before the DirectSound output.
	struct
	{
		int UseAsio, UseWaveOut, UsePlatformBuffers, UseXAudio2, MidiMode;
		Names Expected;
	} cases[] = {
		{0, 1, 0, 0, 0, {"close WaveOut"}},       {1, 0, 0, 0, 0, {"close Asio"}},
		{0, 0, 0, 0, 0, {"close Wasapi"}},        {0, 0, 1, 1, 0, {"close XAudio2"}},
		{0, 0, 1, 0, 0, {"close DirectSound"}},   {0, 0, 1, 0, 2, {"close DirectMusic", "close DirectSound"}},
	};
	for (auto &t : cases)
	{
		Calls.clear();
		Settings().UseAsio = t.UseAsio;
		Settings().UseWaveOut = t.UseWaveOut;
		Settings().UsePlatformBuffers = t.UsePlatformBuffers;
		Settings().UseXAudio2 = t.UseXAudio2;
		Sound_GetState()->MidiMode = t.MidiMode;
		// Set by hand, so the output counts as open without running an opening that could change
		// the settings of the row.
		SoundWin_GetState()->OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
		EXPECT_EQ(SoundWin_TerminateOutput(), 0);
		EXPECT_EQ(Calls, t.Expected);
		EXPECT_EQ(SoundWin_IsOutputReady(), 0);
	}
}

// ---- Wine's WASAPI ----

class WasapiOutput : public SoftwareMixing
{
protected:
	void SetUp() override
	{
		SoftwareMixing::SetUp();
		// Cleared after the base class has set up, so that the 1 the tests expect later must come
		// from the opening itself.
		State->SoftwareMixing = 0;
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	}
	void TearDown() override
	{
		// Ends the output first: its play thread mixes the buffers of the base fixture, so it must
		// be gone before those are taken down.
		SoundWin_TerminateOutput();
		SoftwareMixing::TearDown();
	}
};

TEST_F(WasapiOutput, DefaultsOpenWasapiInSharedModeAndMix)
{
	size_t mark = TestLog_Mark();
	StandIn_Clear();
	ASSERT_EQ(SoundWin_InitializeOutput(), 0) << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"WASAPI の初期化を行います"), std::string::npos);
	EXPECT_NE(log.find(u8"WASAPI の初期化は正常に終了しました"), std::string::npos);
	EXPECT_NE(log.find(u8"動作モード         : 共有モード"), std::string::npos);
	// The report's lines are lines of their own.
	EXPECT_NE(log.find(u8"型\n"), std::string::npos) << "the data format line";
	EXPECT_NE(log.find(u8"共有モード\n"), std::string::npos);
	// No other back end may even have been tried, as each attempt leaves its name in the log.
	EXPECT_EQ(log.find("XAudio2"), std::string::npos);
	EXPECT_EQ(log.find("ASIO"), std::string::npos);
	EXPECT_EQ(log.find("waveOut"), std::string::npos);
	EXPECT_EQ(SoundWin_IsOutputReady(), 1);
	EXPECT_EQ(SoundWin_GetState()->OutputObject, SOUNDWIN_OUTPUT_PLACEHOLDER);
	EXPECT_EQ(State->SoftwareMixing, 1);
	EXPECT_EQ(SoundMix_IsFormatWritable(&State->MixFormat), 1);
	EXPECT_EQ(State->Mix.mixFloat, State->MixFormat.isFloat);
	EXPECT_EQ(StandIn_GetCount(), 0);

	// The play thread mixes: a one-shot buffer plays to its end.
	SoundBufferRecord *b = MakeBuffer(1, 16, 22050, std::vector<int32_t>(2205, 1000));
	// 2205 frames at 22050 Hz last a tenth of a second. The mixing runs on the play thread, so the
	// checks below wait for a condition instead of reading once.
	ASSERT_EQ(SoundBuf_Play(b, 0), 0);
	EXPECT_TRUE(TestWaitFor([&] { return State->Mix.mixedFrameCount > 0; }));
	EXPECT_TRUE(TestWaitFor([&] { return SoundBuf_IsPlaying(b) == 0; }));
	// A one-shot buffer stays at its end instead of going back to 0, hence the SetPosition before
	// it is played again.
	EXPECT_EQ(b->position, 2205);

	// A looping one: the device clock gives a play position behind or at
	// the write position.
	ASSERT_EQ(SoundBuf_SetPosition(b, 0), 0);
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	EXPECT_TRUE(TestWaitFor([&] { return b->position > 100; }));
	uint64_t position, frequency;
	EXPECT_EQ(SoundWin_GetDeviceClock(&position, &frequency), 0);
	uint32_t play, write;
	ASSERT_EQ(SoundBuf_GetPosition(b, &play, &write), 0);
	// The play position is in bytes while b->position is in frames: 2205 mono 16-bit frames are
	// 4410 bytes.
	EXPECT_LT(play, 2205u * 2);
	EXPECT_EQ(SoundBuf_Stop(b, 0), 0);

	EXPECT_EQ(SoundWin_TerminateOutput(), 0);
	EXPECT_EQ(SoundWin_IsOutputReady(), 0);
	EXPECT_EQ(SoundWin_GetDeviceClock(&position, &frequency), -1);
	EXPECT_EQ(SoundWin_GetState()->Wasapi.PlayThread, nullptr);
}

TEST_F(WasapiOutput, ExclusiveModeOpensOrFallsBackToShared)
{
	SoundWin_GetState()->Settings.WasapiExclusive = 1;
	size_t mark = TestLog_Mark();
	ASSERT_EQ(SoundWin_InitializeOutput(), 0) << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	// Whether exclusive mode opens depends on the sound device of the machine, so either outcome
	// is accepted, provided that log and settings agree with it.
	if (SoundWin_GetState()->Wasapi.Exclusive)
	{
		EXPECT_NE(log.find(u8"動作モード         : 排他モード"), std::string::npos);
		EXPECT_EQ(SoundWin_GetState()->Settings.WasapiExclusive, 1);
	}
	else
	{
		EXPECT_NE(log.find(u8"排他モードでの初期化に失敗したので共有モードでの初期化を試行します"), std::string::npos);
		EXPECT_NE(log.find(u8"動作モード         : 共有モード"), std::string::npos);
		// The setting itself is cleared, so a later opening does not try exclusive mode again.
		EXPECT_EQ(SoundWin_GetState()->Settings.WasapiExclusive, 0) << "shared mode for good";
	}
	EXPECT_EQ(State->SoftwareMixing, 1);
	EXPECT_EQ(SoundMix_IsFormatWritable(&State->MixFormat), 1);
	// Packs valid and container bits into one number: 24 in 32 gives 2432, while 24 in 24 gives
	// 2424 and 16 in 16 gives 1616, which both pass.
	EXPECT_NE(State->MixFormat.validBits * 100 + State->MixFormat.wBitsPerSample, 2432)
		<< "24 bits in 32 are not the mixer's";
}

TEST_F(WasapiOutput, DeviceChangeOpensTheDeviceAgain)
{
	ASSERT_EQ(SoundWin_InitializeOutput(), 0);
	SoundBufferRecord *b = MakeBuffer(2, 16, 44100, std::vector<int32_t>(4410 * 2, 1000));
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	// With DefaultDeviceChanged at 0 the call does no work and still reports success.
	EXPECT_EQ(SoundWin_ProcessDeviceChange(), 0) << "nothing changed";
	SoundWin_GetState()->Wasapi.DefaultDeviceChanged = 1;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(SoundWin_ProcessDeviceChange(), 0);
	EXPECT_NE(TestLog_Since(mark).find(u8"WASAPI の初期化は正常に終了しました"), std::string::npos);
	EXPECT_EQ(SoundWin_GetState()->Wasapi.DefaultDeviceChanged, 0);
	EXPECT_NE(SoundWin_GetState()->Wasapi.PlayThread, nullptr);
	// Read after the device was opened again, so any growth from here comes from the new play
	// thread and not from the old one.
	uint64_t mixed = State->Mix.mixedFrameCount;
	EXPECT_TRUE(TestWaitFor([&] { return State->Mix.mixedFrameCount > mixed; })) << "mixing again";
	EXPECT_EQ(SoundBuf_Stop(b, 0), 0);
}

namespace
{

// Fails in the way that would normally lead on to DirectSound: platform buffers wanted and mixing
// off. The test below checks that a reopening undoes both.
int FailingWasapi(void)
{
	SoundWin_GetState()->Settings.UsePlatformBuffers = 1;
	Sound_GetState()->SoftwareMixing = 0;
	return -1;
}

} // namespace

// Buffers made for software mixing have to survive a device that cannot be opened again; moving on
// to platform buffers would leave them without a voice to work on.
TEST_F(WasapiOutput, FailedReopenKeepsSoftwareBuffers)
{
	ASSERT_EQ(SoundWin_InitializeOutput(), 0);
	SoundBufferRecord *b = MakeBuffer(2, 16, 44100, std::vector<int32_t>(4410 * 2, 1000));
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	SoundOutputBackEnds failing = Fakes;
	failing.OpenWasapi = FailingWasapi;
	// The running output was opened by the real WASAPI code, so it needs the real close to end its
	// play thread; a fake would only note its name.
	failing.CloseWasapi = SoundWin_CloseWasapi;
	SoundWin_SetOutputBackEnds(&failing);
	SoundWin_GetState()->Wasapi.DefaultDeviceChanged = 1;
	// The failed reopening is not reported as an error: the output stays ready, with no device
	// behind it.
	EXPECT_EQ(SoundWin_ProcessDeviceChange(), 0);
	// Puts the built-in back ends back while the local table still exists, and lets the last step
	// below open a real device.
	SoundWin_SetOutputBackEnds(NULL);
	// Still a software buffer: its operations stay in the portable layer.
	EXPECT_EQ(State->SoftwareMixing, 1);
	EXPECT_EQ(SoundWin_GetState()->Settings.UsePlatformBuffers, 0);
	EXPECT_EQ(SoundWin_IsOutputReady(), 1);
	// The buffer still counts as playing, although no device moves it forward.
	EXPECT_EQ(SoundBuf_IsPlaying(b), 1);
	EXPECT_EQ(SoundBuf_SetPosition(b, 400), 0);
	EXPECT_EQ(SoundBuf_Stop(b, 0), 0);
	EXPECT_EQ(SoundBuf_Play(b, 0), 0);
	EXPECT_EQ(SoundBuf_Stop(b, 0), 0);
	// A later change opens a device again.
	SoundWin_GetState()->Wasapi.DefaultDeviceChanged = 1;
	// Works only because UsePlatformBuffers went back to 0 above; left at 1, it would choose
	// DirectSound and there would be no play thread.
	EXPECT_EQ(SoundWin_ProcessDeviceChange(), 0);
	EXPECT_NE(SoundWin_GetState()->Wasapi.PlayThread, nullptr);
}

TEST(WasapiPeriod, AlignedBufferGivesItsPeriod)
{
	// Periods are in units of 100 ns: 441 frames at 44100 Hz are 10 ms, 100000 units. A third of a
	// second gives 3333333, and a rate of zero gives 0 instead of a division by zero.
	EXPECT_EQ(SoundWin_AlignedPeriod(441, 44100), 100000);
	EXPECT_EQ(SoundWin_AlignedPeriod(480, 48000), 100000);
	EXPECT_EQ(SoundWin_AlignedPeriod(1, 3), 3333333);
	EXPECT_EQ(SoundWin_AlignedPeriod(441, 0), 0);
}

// ---- Wine's DirectSound ----

TEST_F(WasapiOutput, DirectSoundPlaysPlatformBuffers)
{
	// This setting skips WASAPI altogether, so its name must not appear in the log.
	SoundWin_GetState()->Settings.UsePlatformBuffers = 1;
	size_t mark = TestLog_Mark();
	ASSERT_EQ(SoundWin_InitializeOutput(), 0) << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"DirectSound の初期化を行います"), std::string::npos);
	EXPECT_NE(log.find(u8"DirectSound デバイスを列挙します"), std::string::npos);
	EXPECT_NE(log.find(u8"利用可能チャンネル"), std::string::npos);
	EXPECT_EQ(log.find("WASAPI"), std::string::npos);
	EXPECT_EQ(State->SoftwareMixing, 0);
	ASSERT_NE(SoundWin_GetState()->OutputObject, nullptr);
	EXPECT_NE(SoundWin_GetState()->DsSilence, nullptr) << "the silence buffer plays";

	WAVEFORMATEX format = SoundTest_PcmFormat(2, 16, 44100);
	static SoundBufferRecord b;
	// A static record keeps its values when the test is repeated in one process, so it is cleared
	// by hand each time.
	memset(&b, 0, sizeof(b));
	ASSERT_EQ(SoundBuf_Create(&b, 44100 * 4, &format, NULL, 0), 0);
	ASSERT_NE(b.voice, nullptr);
	void *first, *second;
	uint32_t firstSize, secondSize;
	// A lock from offset 0 over the whole buffer does not wrap, so all of it lies in the first
	// part and filling that part is enough.
	ASSERT_EQ(SoundBuf_Lock(&b, 0, 44100 * 4, &first, &firstSize, &second, &secondSize), 0);
	memset(first, 0, firstSize);
	EXPECT_EQ(SoundBuf_Unlock(&b, first, firstSize, second, secondSize), 0);
	// Volume and pan as DirectSound takes them.
	IDirectSoundBuffer *voice = (IDirectSoundBuffer *)b.voice;
	struct
	{
		// Levels are in hundredths of a decibel, -2000 being -20 dB. DirectSound cannot amplify,
		// so a volume of 300 has to arrive as 0.
		int32_t volume, pan, dsVolume, dsPan;
	} cases[] = {{-2000, 5000, -2000, 5000}, {300, 0, 0, 0}, {-1000, -10000, -1000, -10000}};
	for (auto &c : cases)
	{
		// The pan is written straight into the record; setting the volume must pass both on to the
		// voice.
		b.pan = c.pan;
		ASSERT_EQ(SoundBuf_SetVolume(&b, c.volume), 0);
		// 1 is a value no row expects, so a getter that wrote nothing would fail the comparison.
		LONG volume = 1, pan = 1;
		voice->GetVolume(&volume);
		voice->GetPan(&pan);
		EXPECT_EQ(volume, c.dsVolume) << c.volume;
		EXPECT_EQ(pan, c.dsPan) << c.pan;
	}
	ASSERT_EQ(SoundBuf_Play(&b, 1), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(&b), 1);
	uint32_t play = 0;
	// Also shows that a caller who needs just the play position may pass NULL for the write
	// position.
	EXPECT_TRUE(TestWaitFor([&] { return SoundBuf_GetPosition(&b, &play, NULL) == 0 && play > 0; }));
	ASSERT_EQ(SoundBuf_SetFrequency(&b, 22050), 0);
	int32_t frequency = 0;
	EXPECT_EQ(SoundBuf_GetFrequency(&b, &frequency), 0);
	EXPECT_EQ(frequency, 22050);
	EXPECT_EQ(SoundBuf_Stop(&b, 0), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(&b), 0);
	EXPECT_EQ(SoundBuf_Release(&b), 0);
	EXPECT_EQ(b.voice, nullptr);

	mark = TestLog_Mark();
	EXPECT_EQ(SoundWin_TerminateOutput(), 0);
	EXPECT_NE(TestLog_Since(mark).find(u8"DirectSound の終了処理は正常に終了しました"), std::string::npos);
	EXPECT_EQ(SoundWin_GetState()->DsPrimary, nullptr);
}

TEST(DirectSoundFormats, PrimaryFormatAndDecibels)
{
	WAVEFORMATEX f = SoundWin_PrimaryFormat(DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT, 22050);
	EXPECT_EQ(f.nSamplesPerSec, 22050u);
	EXPECT_EQ(f.nChannels, 2);
	EXPECT_EQ(f.nBlockAlign, 4);
	// Without the stereo and 16-bit capabilities the format falls to mono 8-bit, and a rate of
	// 96000 is brought down to 44100.
	f = SoundWin_PrimaryFormat(0, 96000);
	EXPECT_EQ(f.nSamplesPerSec, 44100u);
	// Two values in one check: 1 channel * 100 + 8 bits = 108.
	EXPECT_EQ(f.nChannels * 100 + f.wBitsPerSample, 108);
	EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
	// 20 * log10(0.1) is -20. A gain of zero has no logarithm, so the lowest float stands for
	// silence in place of minus infinity.
	EXPECT_FLOAT_EQ(SoundWin_GainToDecibels(0.1f), -20.0f);
	EXPECT_EQ(SoundWin_GainToDecibels(0.0f), -3.4028235e38f);
	int32_t pan, volume;
	SoundBuf_CombineLevels(-2000, -2000, 5000, &pan, &volume);
	// Joins pan and volume in one number: 5000 * 100000 - 2000 = 499998000, which still fits in 32
	// bits.
	EXPECT_EQ(pan * 100000 + volume, 5000 * 100000 - 2000);
}

// ---- The sound thread ----

class SoundThread : public testing::Test
{
protected:
	void SetUp() override
	{
		Window_LogSystemInfo();
		ASSERT_GT(Window_GetProcessorCount(), 1) << "the sound thread needs two processors";
		// Both handle types must exist before the thread starts, since its pass takes the lock of
		// the sound type; the stop test below relies on that.
		ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_SOUND, sizeof(SoundRecord), 64, Sound_InitRecord, NULL, NULL,
		                              L"Sound"),
		          0);
		ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_SOFTSOUND, sizeof(SoftSoundRecord), 64, NULL, NULL, NULL,
		                              L"SoftSound"),
		          0);
		// The thread runs only while this is set and ends by itself when it is cleared, so it has
		// to be 1 before the start.
		Sound_GetState()->Started = 1;
		StandIn_Clear();
	}
	void TearDown() override
	{
		// The thread is stopped before the types are unregistered, as it may be inside a pass that
		// uses their records and locks. Stopping a thread that has already ended is allowed.
		SoundWin_StopSoundThread();
		Sound_GetState()->Started = 0;
		Window_SetQuitFlag(0);
		Handle_UnregisterType(ZQ_HANDLETYPE_SOFTSOUND);
		Handle_UnregisterType(ZQ_HANDLETYPE_SOUND);
	}
};

TEST_F(SoundThread, StartsAndStops)
{
	ASSERT_EQ(SoundWin_StartSoundThread(), 0);
	EXPECT_EQ(Thread_HasHandle(&SoundWin_GetState()->SoundThread), 1);
	EXPECT_EQ(SoundWin_StopSoundThread(), 0);
	EXPECT_EQ(SoundWin_GetState()->SoundThreadState, SOUNDWIN_THREAD_ENDED);
	EXPECT_EQ(Thread_HasHandle(&SoundWin_GetState()->SoundThread), 0);
	EXPECT_EQ(SoundWin_StopSoundThread(), 0) << "nothing to stop";
}

namespace
{

// Shared by two threads: the stopper writes Returned once the stop has come back, and the test
// polls it.
struct StopWatch
{
	volatile LONG Returned;
};

DWORD WINAPI StopFromAnotherThread(void *parameter)
{
	SoundWin_StopSoundThread();
	((StopWatch *)parameter)->Returned = 1;
	return 0;
}

} // namespace

// The stop waits for the thread's own end, also while the message pump
// reports that the library is ending and the thread is inside its pass.
TEST_F(SoundThread, StopWaitsForTheThreadWhateverThePumpSays)
{
	HandleTypeRecord *sounds = Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND);
	// Taken before the thread starts, so its first pass is sure to get stuck here and cannot end
	// until the test lets go.
	Thread_LockCriticalSection(&sounds->Lock, __FILE__, __LINE__);
	ASSERT_EQ(SoundWin_StartSoundThread(), 0);
	// The thread is inside its pass, waiting for the lock.
	ASSERT_TRUE(TestWaitFor([&] { return sounds->Lock.Section.LockCount > 0; }));
	Window_SetQuitFlag(1);
	ASSERT_EQ(System_PollMessages(), -1) << "the pump reports the end";

	StopWatch watch = {0};
	// The stop needs a thread of its own: called from here, it would wait for a sound thread that
	// is itself waiting for the lock this thread holds.
	HANDLE stopper = CreateThread(NULL, 0, StopFromAnotherThread, &watch, 0, NULL);
	// The stop has been requested at this point, so the check after it tests the waiting and not a
	// stopper that has yet to run.
	ASSERT_TRUE(TestWaitFor([] { return SoundWin_GetState()->SoundThreadState == SOUNDWIN_THREAD_STOP; }));
	// This wait is meant to run out: the lock is still held, so a stop that has returned did not
	// wait for the thread.
	EXPECT_FALSE(TestWaitFor([&] { return watch.Returned != 0; }, 2)) << "the stop returned before the thread ended";
	Thread_UnlockCriticalSection(&sounds->Lock);
	EXPECT_TRUE(TestWaitFor([&] { return watch.Returned != 0; }));
	// The stopper uses the local watch, so it must have ended before this function returns.
	WaitForSingleObject(stopper, INFINITE);
	CloseHandle(stopper);
	EXPECT_EQ(SoundWin_GetState()->SoundThreadState, SOUNDWIN_THREAD_ENDED);
}

TEST_F(SoundThread, EndsWithTheModule)
{
	ASSERT_EQ(SoundWin_StartSoundThread(), 0);
	// No stop is called: the thread has to notice the cleared flag and reach its ended state
	// alone.
	Sound_GetState()->Started = 0;
	EXPECT_TRUE(TestWaitFor([] { return SoundWin_GetState()->SoundThreadState == SOUNDWIN_THREAD_ENDED; }));
}
