// Stream sounds on the platform buffers of Wine's XAudio2 and DirectSound:
// a stream whose buffer grows when a source read while playing joins it,
// and a normal sound turned into a stream, each played afterwards; and an
// XAudio2 voice that cannot be made, which must give its wave data back.

#include "SoundMixTestUtil.h"
#include "SoundTestUtil.h"
#include "ZqLib.h"
#include "ZqSoundWin.h"
#include "ZqTestWait.h"

#include <xaudio2.h>

#include <string.h>

#include <vector>

namespace
{

// The sound module on one of the two outputs with platform buffers.
class PlatformStreams : public testing::TestWithParam<int>
{
protected:
	// The settings go in before Sound_InitializeSystem, and the two checks after it prove which
	// output came up: software mixing is off, and XAudio2.Version is nonzero exactly when the
	// parameter is 1. A failed ASSERT here skips the test body, but TearDown still runs.
	void SetUp() override
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
		Settings().UsePlatformBuffers = 1;
		Settings().UseXAudio2 = GetParam();
		ASSERT_EQ(Sound_InitializeSystem(), 0);
		ASSERT_EQ(Sound_GetState()->SoftwareMixing, 0);
		ASSERT_EQ(SoundWin_GetState()->XAudio2.Version != 0, GetParam() == 1);
		Wave = SoundTest_ReadFile("pcm16.wav");
		// A file that cannot be read comes back as an empty vector, so this stops the test before
		// it builds sounds from nothing.
		ASSERT_GT(Wave.size(), 1000u) << "made at build time";
		Sound_GetDefaultLoadParam(&Params);
	}
	void TearDown() override
	{
		// The sound system is shut down while its settings and COM are still in place;
		// CoUninitialize has to stay last.
		EXPECT_EQ(Sound_TerminateSystem(), 0);
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
		CoUninitialize();
	}
	static SoundOutputSettings &Settings()
	{
		return SoundWin_GetState()->Settings;
	}
	// The result is cast without a check. The tests use it directly on handles they have just
	// made, while ExpectPlaysFromItsBuffer tests it for null first.
	static SoundRecord *Record(int32_t handle)
	{
		return (SoundRecord *)Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND), handle);
	}
	// The platform's pointers back to the stream's buffer lead to where the
	// buffer lives, and the stream plays from it.
	void ExpectPlaysFromItsBuffer(int32_t handle)
	{
		// The ASSERTs below leave only this helper, so the calling test still goes on to delete
		// its handle.
		SoundRecord *s = Record(handle);
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(s->isStream, 1);
		SoundBufferRecord *b = &s->buffers[0];
		ASSERT_EQ(b->valid, 1);
		ASSERT_NE(b->voice, nullptr);
		if (GetParam() == 1)
		{
			// If a buffer were built in one record and then moved to another, the callback would
			// still hold the old address. This comparison catches that before playback starts
			// using the pointer. DirectSound has no such callback to check.
			ASSERT_EQ(b->voiceCallback->Buffer, b) << "the voice callback's buffer";
		}
		ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_LOOP, 1), 0);
		uint32_t play = 0;
		// The position may still be 0 just after the start, so it is polled until it moves. A
		// failed SoundBuf_GetPosition also counts as not yet playing.
		EXPECT_TRUE(TestPollFor(10, [&] { return SoundBuf_GetPosition(b, &play, NULL) == 0 && play > 0; }))
		    << "the buffer plays";
		EXPECT_EQ(Sound_IsPlaying(handle), 1);
		EXPECT_EQ(Sound_Stop(handle, 0), 0);
		// There is no polling here: the sound must count as stopped as soon as Sound_Stop returns.
		EXPECT_EQ(Sound_IsPlaying(handle), 0);
	}

	// A member rather than a local of the tests, so the bytes passed as a memory image stay in
	// place until the handle is deleted.
	std::vector<uint8_t> Wave;
	SoundLoadParams Params;
};

TEST_P(PlatformStreams, BufferGrownForASourceReadWhilePlaying)
{
	int32_t handle = Sound_CreateHandle(0, 0, 0);
	ASSERT_GE(handle, 0);
	// The memory image goes in first and leaves largeLead at 0. Only the file source added next
	// raises it to 1, which shows that the second source caused the growth.
	ASSERT_EQ(Sound_AddStreamMemImage(&Params, Wave.data(), (int64_t)Wave.size(), 0, handle,
	                                  ZQ_STREAMSOURCE_FILEIMAGE, -1, 0),
	          0);
	EXPECT_EQ(Record(handle)->largeLead, 0);
	ASSERT_EQ(Sound_AddStreamFile(&Params, L"pcm16.wav", 0, handle, ZQ_STREAMSOURCE_STREAM, -1, 0), 0);
	EXPECT_EQ(Record(handle)->largeLead, 1);
	// 176400 * 13 = 2293200, the size after growing. The playback check that follows then runs on
	// the enlarged buffer.
	EXPECT_EQ(Record(handle)->streamBufferSize, 176400u * 13);
	ExpectPlaysFromItsBuffer(handle);
	EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

TEST_P(PlatformStreams, NormalSoundTurnedIntoAStream)
{
	// The 3 is the number of buffers, checked below. Starting with several shows that the
	// conversion copes with more than a single buffer.
	int32_t handle = Sound_CreateFromMemImage(&Params, 1, -1, Wave.data(), (int64_t)Wave.size(), 3, -1, 0, 0);
	ASSERT_GE(handle, 0);
	ASSERT_EQ(Record(handle)->isStream, 0);
	ASSERT_EQ(Record(handle)->bufferCount, 3);
	ASSERT_EQ(Sound_ConvertToStream(handle), 0);
	// After the conversion the record no longer points at the whole sound's samples, and playback
	// has to come from buffer 0 as a stream.
	EXPECT_EQ(Record(handle)->pcm, nullptr);
	ExpectPlaysFromItsBuffer(handle);
	EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

// The parameter is written straight into UseXAudio2. The lambda makes the test names end in the
// output's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Outputs, PlatformStreams, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int> &info) {
	                         return std::string(info.param ? "XAudio2" : "DirectSound");
                         });

// An XAudio2 engine whose source voices cannot be made; everything else
// goes to the real engine.
class NoSourceVoices final : public IXAudio2
{
public:
	// Engine is borrowed: no reference is taken here, so the real engine has to outlive this
	// object.
	explicit NoSourceVoices(IXAudio2 *engine) : Engine(engine)
	{
	}
	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
	{
		// The caller receives the real engine's own interface, so calls made through that pointer
		// do not pass through this class.
		return Engine->QueryInterface(id, object);
	}
	ULONG STDMETHODCALLTYPE AddRef(void) override
	{
		// The count is the real engine's. This object lives on the test's stack and never deletes
		// itself.
		return Engine->AddRef();
	}
	ULONG STDMETHODCALLTYPE Release(void) override
	{
		return Engine->Release();
	}
	HRESULT STDMETHODCALLTYPE RegisterForCallbacks(IXAudio2EngineCallback *callback) override
	{
		return Engine->RegisterForCallbacks(callback);
	}
	void STDMETHODCALLTYPE UnregisterForCallbacks(IXAudio2EngineCallback *callback) override
	{
		Engine->UnregisterForCallbacks(callback);
	}
	HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice **voice, const WAVEFORMATEX *, UINT32, float,
	                                            IXAudio2VoiceCallback *, const XAUDIO2_VOICE_SENDS *,
	                                            const XAUDIO2_EFFECT_CHAIN *) override
	{
		// The count lets the test tell one attempt from two. The voice pointer is cleared so that
		// the caller cannot take an old value for a voice.
		Refused++;
		*voice = NULL;
		return E_OUTOFMEMORY;
	}
	HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice **voice, UINT32 channels, UINT32 rate,
	                                            UINT32 flags, UINT32 stage, const XAUDIO2_VOICE_SENDS *sends,
	                                            const XAUDIO2_EFFECT_CHAIN *chain) override
	{
		return Engine->CreateSubmixVoice(voice, channels, rate, flags, stage, sends, chain);
	}
	HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice **voice, UINT32 channels, UINT32 rate,
	                                               UINT32 flags, LPCWSTR device, const XAUDIO2_EFFECT_CHAIN *chain,
	                                               AUDIO_STREAM_CATEGORY category) override
	{
		return Engine->CreateMasteringVoice(voice, channels, rate, flags, device, chain, category);
	}
	HRESULT STDMETHODCALLTYPE StartEngine(void) override
	{
		return Engine->StartEngine();
	}
	void STDMETHODCALLTYPE StopEngine(void) override
	{
		Engine->StopEngine();
	}
	HRESULT STDMETHODCALLTYPE CommitChanges(UINT32 operationSet) override
	{
		return Engine->CommitChanges(operationSet);
	}
	void STDMETHODCALLTYPE GetPerformanceData(XAUDIO2_PERFORMANCE_DATA *data) override
	{
		Engine->GetPerformanceData(data);
	}
	void STDMETHODCALLTYPE SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION *configuration,
	                                             void *reserved) override
	{
		Engine->SetDebugConfiguration(configuration, reserved);
	}

	IXAudio2 *Engine;
	int Refused = 0;
};

TEST(XAudio2Voices, AVoiceThatCannotBeMadeGivesItsWaveDataBack)
{
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	SoundOutputSettings &settings = SoundWin_GetState()->Settings;
	memset(&settings, 0, sizeof(settings));
	settings.UsePlatformBuffers = 1;
	settings.UseXAudio2 = 1;
	ASSERT_EQ(Sound_InitializeSystem(), 0);
	// The wrapper implements the interface declared in xaudio2.h. XAudio2 2.7 has a different
	// method table, so the swap below is valid only for the newer engine.
	ASSERT_EQ(SoundWin_GetState()->XAudio2.Version, 8);
	std::vector<uint8_t> wave = SoundTest_ReadFile("pcm16.wav");
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);

	// The swap comes after initialization, so opening the output used the real engine and only the
	// voices made from here on are refused.
	NoSourceVoices engine((IXAudio2 *)SoundWin_GetState()->OutputObject);
	SoundWin_GetState()->OutputObject = &engine;
	// Taken after the wave file is loaded and right before the call under test, so a difference
	// later can come only from the failed creation.
	int32_t blocks = Mem_GetAllocCount();
	// The normal sound's buffer fails, then the stream's it falls back to.
	EXPECT_EQ(Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0), -1);
	EXPECT_EQ(engine.Refused, 2);
	// The total must match exactly, so anything else left allocated by either attempt would fail
	// here too.
	EXPECT_EQ(Mem_GetAllocCount(), blocks) << "the failed voices' wave data is given back";
	// The real engine goes back before shutdown, so the module does not keep a pointer to a local
	// object while it closes the output.
	SoundWin_GetState()->OutputObject = engine.Engine;

	EXPECT_EQ(Sound_TerminateSystem(), 0);
	memset(&settings, 0, sizeof(settings));
	CoUninitialize();
}

} // namespace
