// Music handles and the current music, MIDI through MCI (the MCI calls go
// to a recording stand-in in the system API table) and through Wine's
// DirectMusic, and the end of a sound capture.

#include "SoundMixTestUtil.h"
#include "ZqLib.h"
#include "ZqFile.h"
#include "ZqMemory.h"
#include "ZqSound.h"
#include "ZqTestLog.h"
#include "ZqTestThreads.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <dmusici.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

std::vector<UINT> MciCommands;

MCIERROR WINAPI RecordMci(MCIDEVICEID, UINT command, DWORD_PTR, DWORD_PTR)
{
	MciCommands.push_back(command);
	return 0;
}

class MusicHandles : public testing::Test
{
protected:
	void SetUp() override
	{
		State = Sound_GetState();
		EnsureSystemApisBound();
		SavedMci = SystemApiTable.mciSendCommandW;
		SystemApiTable.mciSendCommandW = RecordMci;
		MciCommands.clear();
		ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_MUSIC, sizeof(MusicRecord), 64, Sound_InitMusicRecord,
		                              Sound_DeleteMusicRecord, NULL, L"Music"),
		          0);
		SoundWin_GetState()->OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
		State->MidiMode = 0;
		State->CurrentMusic = 0;
		State->CurrentMusicIsSound = 0;
		memset(&SoundWin_GetState()->Midi, 0, sizeof(SoundMidiState));
	}
	void TearDown() override
	{
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_MUSIC, NULL);
		Handle_UnregisterType(ZQ_HANDLETYPE_MUSIC);
		SoundWin_GetState()->OutputObject = NULL;
		SystemApiTable.mciSendCommandW = SavedMci;
		State->MidiMode = 0;
		State->CurrentMusic = 0;
	}
	int32_t NewMusic(MusicRecord **record)
	{
		int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_MUSIC, 0, -1);
		*record = (MusicRecord *)Handle_Lookup(handle);
		return handle;
	}

	SoundModuleState *State;
	decltype(SystemApiTable.mciSendCommandW) SavedMci;
};

} // namespace

namespace
{

// The current music as a sound: sound handles of one looping software
// buffer each.
class MusicAsASound : public MusicHandles
{
protected:
	void SetUp() override
	{
		MusicHandles::SetUp();
		Sound_InitializeLists();
		State->SoftwareMixing = 1;
		ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_SOUND, sizeof(SoundRecord), 8, Sound_InitRecord,
		                              Sound_DeleteRecord, NULL, L"Sound"),
		          0);
	}
	void TearDown() override
	{
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_SOUND, NULL);
		Handle_UnregisterType(ZQ_HANDLETYPE_SOUND);
		State->SoftwareMixing = 0;
		Sound_DeleteListLocks();
		Sound_ReleaseMixer();
		MusicHandles::TearDown();
	}
	int32_t NewPlayingSound()
	{
		int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SOUND, 0, -1);
		SoundRecord *sound = (SoundRecord *)Handle_Lookup(handle);
		EXPECT_NE(sound, nullptr);
		if (sound == NULL)
			return -1;
		WAVEFORMATEX format = SoundTest_PcmFormat(2, 16, 44100);
		EXPECT_EQ(SoundBuf_Create(&sound->buffers[0], 441 * format.nBlockAlign, &format, NULL, 0), 0);
		sound->bufferCount = 1;
		EXPECT_EQ(SoundBuf_Play(&sound->buffers[0], 1), 0);
		return handle;
	}
};

} // namespace

TEST_F(MusicAsASound, AnswersForAnyMusicAndIsDeletedByTheStop)
{
	EXPECT_EQ(Sound_StopCurrentMusic(), 0) << "nothing to stop or delete";

	MusicRecord *music;
	int32_t handle = NewMusic(&music);
	ASSERT_GT(handle, 0);
	EXPECT_EQ(music->musicVolume, 255);
	// A sound as the current music answers for any Music handle.
	int32_t sound = NewPlayingSound();
	ASSERT_GT(sound, 0);
	State->CurrentMusic = sound;
	State->CurrentMusicIsSound = 1;
	EXPECT_EQ(Sound_IsMusicPlaying(12345), 1);
	EXPECT_EQ(Sound_StopMusic(handle), 0);
	EXPECT_EQ(Handle_Lookup(sound), nullptr) << "the sound is stopped and deleted";
	EXPECT_EQ(State->CurrentMusic, 0);
	EXPECT_NE(Handle_Lookup(handle), nullptr) << "the Music handle stays";

	sound = NewPlayingSound();
	State->CurrentMusic = sound;
	State->CurrentMusicIsSound = 1;
	EXPECT_EQ(Sound_StopCurrentMusic(), 0);
	EXPECT_EQ(Handle_Lookup(sound), nullptr);
	EXPECT_EQ(State->CurrentMusic, 0);
	EXPECT_TRUE(MciCommands.empty());

	SoundWin_GetState()->OutputObject = NULL;
	EXPECT_EQ(Sound_IsMusicPlaying(handle), -1);
	EXPECT_EQ(Sound_ProcessAllMusic(), -1);
}

TEST_F(MusicHandles, MidiThroughMci)
{
	SoundMidiState &m = SoundWin_GetState()->Midi;
	MusicRecord *music;
	int32_t handle = NewMusic(&music);
	EXPECT_EQ(Sound_IsMusicPlaying(handle), 0);
	EXPECT_EQ(Sound_IsMusicPlaying(handle + 1), -1);

	// Stopping while nothing plays sends nothing.
	EXPECT_EQ(Sound_StopMusic(handle), 0);
	EXPECT_TRUE(MciCommands.empty());

	// A notification with the loop flag plays again from the start.
	m.MciPlaying = 1;
	m.MciLoop = 1;
	EXPECT_EQ(Sound_OnMidiNotify(), 0);
	EXPECT_EQ(MciCommands, std::vector<UINT>({MCI_PLAY}));
	EXPECT_EQ(m.MciPlaying, 1);
	EXPECT_EQ(Sound_IsMusicPlaying(handle), 1);

	// The stop clears the loop flag, so the device is closed.
	music->musicPlaying = 1;
	music->musicPlayingState = 1;
	EXPECT_EQ(Sound_StopMusic(handle), 0);
	EXPECT_EQ(MciCommands, std::vector<UINT>({MCI_PLAY, MCI_CLOSE}));
	EXPECT_EQ(m.MciPlaying, 0);
	EXPECT_EQ(m.MciLoop, 0);
	EXPECT_EQ(music->musicPlaying, 0);
	EXPECT_EQ(music->musicPlayingState, 0);

	// The current MIDI music is stopped and deleted at the end; the delete
	// hook clears and frees its data.
	m.MciPlaying = 1;
	music->musicData = Mem_AllocZero(64, __FILE__, __LINE__);
	music->musicDataSize = 64;
	State->CurrentMusic = handle;
	EXPECT_EQ(Sound_StopCurrentMusic(), 0);
	EXPECT_EQ(MciCommands.back(), (UINT)MCI_CLOSE);
	EXPECT_EQ(Handle_Lookup(handle), nullptr);
	EXPECT_EQ(State->CurrentMusic, 0);

	// Other MIDI modes have no answer.
	NewMusic(&music);
	State->MidiMode = 5;
	EXPECT_EQ(SoundWin_IsMusicPlaying(music), -1);
}

// DirectMusic makes the DirectSound object the play buffers use. Its end
// lets go of it whichever output the settings name, so that no DirectSound
// device (its mixer thread) and no stream to the sound server is left
// running after the output is closed.
TEST_F(MusicHandles, MidiThroughDirectMusic)
{
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	SoundOutputSettings saved = SoundWin_GetState()->Settings;
	for (int platformBuffers : {0, 1})
	{
		SCOPED_TRACE(platformBuffers ? "platform buffers" : "no platform buffers");
		SoundWin_GetState()->Settings.UsePlatformBuffers = platformBuffers;
		SoundWin_GetState()->OutputObject = NULL;
		State->MidiMode = 1;
		const int mixersBefore = TestThreads_Count("wine_dsound_mixer");
		const int streamsBefore = TestThreads_Count("winepulse_timer_loop");
		size_t mark = TestLog_Mark();
		ASSERT_EQ(SoundWin_InitializeOutput(), 0) << TestLog_Since(mark);
		std::string log = TestLog_Since(mark);
		EXPECT_NE(log.find(u8"DirectSound8 の初期化を行います"), std::string::npos);
		EXPECT_NE(log.find("Device0:"), std::string::npos) << log;
		ASSERT_NE(SoundWin_GetState()->OutputObject, nullptr);
		ASSERT_NE(SoundWin_GetState()->Midi.Performance, nullptr);
		EXPECT_EQ(State->SoftwareMixing, 0);
		// The mixer thread names itself once it runs, which on a busy
		// machine can be a while after the device was made.
		EXPECT_TRUE(TestWaitFor([] { return TestThreads_Count("wine_dsound_mixer") >= 1; }))
			<< "no DirectSound device runs";

		// An empty segment is never reported playing: the music keeps
		// counting as playing until DirectMusic has once said it plays.
		IDirectMusicSegment8 *segment = NULL;
		ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_DirectMusicSegment, NULL, CLSCTX_INPROC_SERVER,
		                                       IID_IDirectMusicSegment8, (void **)&segment)));
		MusicRecord *music;
		int32_t handle = NewMusic(&music);
		music->musicSegment = segment;
		music->musicPlaying = 1;
		EXPECT_EQ(Sound_ProcessAllMusic(), 0);
		EXPECT_EQ(music->musicPlaying, 1);
		EXPECT_EQ(music->musicPlayingState, 0);
		EXPECT_EQ(Sound_IsMusicPlaying(handle), 1);
		// Once seen playing, a stopped answer ends it.
		music->musicPlayingState = 1;
		EXPECT_EQ(Sound_ProcessAllMusic(), 0);
		EXPECT_EQ(music->musicPlaying, 0);

		EXPECT_EQ(Sound_StopMusic(handle), 0);
		EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
		EXPECT_TRUE(MciCommands.empty());
		EXPECT_EQ(SoundWin_TerminateOutput(), 0);
		EXPECT_EQ(SoundWin_GetState()->Midi.Performance, nullptr);
		EXPECT_EQ(SoundWin_GetState()->Midi.Loader, nullptr);
		EXPECT_EQ(SoundWin_GetState()->OutputObject, nullptr);
		EXPECT_EQ(TestThreads_Count("wine_dsound_mixer"), mixersBefore) << "the DirectSound device still runs";
		EXPECT_EQ(TestThreads_Count("winepulse_timer_loop"), streamsBefore)
			<< "a stream to the sound server is still open";
	}
	SoundWin_GetState()->Settings = saved;
	CoUninitialize();
}

TEST(SoundCapture, TheEndWritesTheHeaderOnce)
{
	SoundModuleState *state = Sound_GetState();
	EXPECT_EQ(Sound_EndCapture(), -1);
	wchar_t path[MAX_PATH];
	HANDLE file = File_CreateTempFile(path, sizeof(path), L"wav");
	ASSERT_NE(file, INVALID_HANDLE_VALUE);
	ASSERT_NE(file, nullptr);
	std::vector<uint8_t> body(46 + 16, 0x11);
	ASSERT_EQ(File_WriteOnlyWrite(file, body.data(), (uint32_t)body.size(), NULL), 0);
	state->CaptureFile = file;
	state->CaptureActive = 1;
	state->CapturedFrames = 44100;
	EXPECT_EQ(Sound_EndCapture(), 0);
	EXPECT_EQ(state->CaptureActive, 0);
	EXPECT_EQ(state->CaptureFile, nullptr);
	EXPECT_EQ(Sound_EndCapture(), -1);

	HANDLE in = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(in, INVALID_HANDLE_VALUE);
	uint8_t h[62] = {};
	DWORD read = 0;
	ReadFile(in, h, sizeof(h), &read, NULL);
	CloseHandle(in);
	DeleteFileW(path);
	ASSERT_EQ(read, 62u);
	const uint8_t expected[46] = {'R', 'I', 'F', 'F', 0x36, 0xB1, 0x02, 0x00, 'W',  'A',  'V',  'E', 'f', 'm', 't', ' ',
	                              18,  0,   0,   0,   1,    0,    2,    0,    0x44, 0xAC, 0,    0,   0x10, 0xB1, 2, 0,
	                              4,   0,   16,  0,   0,    0,    'd',  'a',  't',  'a',  0x10, 0xB1, 0x02, 0x00};
	EXPECT_EQ(memcmp(h, expected, 46), 0);
	EXPECT_EQ(h[46], 0x11) << "the captured data stays";
}
