// ZqSoundWinMidi.cpp
// MIDI music through DirectMusic or MCI.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <dmusici.h>

using namespace SoundWinPrivate;

// ---- DirectMusic and MCI ----
//
// MIDI music plays through MCI (MIDI mode 0) or through DirectMusic (modes
// 1 and 2), whose start also makes the DirectSound object the play buffers
// use.

namespace
{

inline IDirectMusicLoader8 *MidiLoader(void)
{
	return (IDirectMusicLoader8 *)SoundWin.Midi.Loader;
}

inline IDirectMusicPerformance8 *MidiPerformance(void)
{
	return (IDirectMusicPerformance8 *)SoundWin.Midi.Performance;
}

void ReleaseDirectMusic(void)
{
	ReleaseCom(&SoundWin.Midi.Performance);
	ReleaseCom(&SoundWin.Midi.Loader);
}

// Closes the performance down. The default audio path and the port that
// plays it go first: the path holds the DirectSound buffers, the active
// port holds the DirectSound object, and a CloseDown that leaves them (as
// Wine's does) keeps the DirectSound device, its mixer thread and its
// stream to the sound server running until the process ends.
void CloseDownPerformance(void)
{
	IDirectMusicPerformance8 *performance = MidiPerformance();
	if (performance == NULL)
		return;
	performance->SetDefaultAudioPath(NULL);
	IDirectMusicPort *port = NULL;
	if (SUCCEEDED(performance->PChannelInfo(0, &port, NULL, NULL)) && port != NULL)
	{
		port->Activate(FALSE);
		port->Release();
	}
	performance->CloseDown();
}

int FailDirectMusic(const wchar_t *message)
{
	Log_AddLineUtf16(message);
	CloseDownPerformance();
	ReleaseDirectMusic();
	return -1;
}

inline int IsDirectMusicMode(void)
{
	int mode = Sound_GetState()->MidiMode;
	return mode == 1 || mode == 2;
}

} // namespace

int SoundWin_StartDirectMusic(void)
{
	SoundMidiState &m = SoundWin.Midi;
	const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectMusicLoader, NULL, context, IID_IDirectMusicLoader8,
	                                           (void **)&m.Loader)))
	{
		m.Loader = NULL;
		return SOUNDWIN_DIRECTMUSIC_NO_LOADER;
	}
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectMusicPerformance, NULL, context,
	                                           IID_IDirectMusicPerformance8, (void **)&m.Performance)))
	{
		m.Performance = NULL;
		ReleaseDirectMusic();
		return SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE;
	}
	IDirectMusic *music = NULL;
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectMusic, NULL, CLSCTX_INPROC_SERVER, IID_IDirectMusic2,
	                                           (void **)&music)))
		return FailDirectMusic(L"DirectMusic オブジェクトの取得に失敗しました\n");
	IDirectMusic8 *music8 = NULL;
	if (FAILED(music->QueryInterface(IID_IDirectMusic8, (void **)&music8)))
	{
		music->Release();
		return FailDirectMusic(L"DirectMusic8 オブジェクトの取得に失敗しました\n");
	}
	for (DWORD i = 0;; i++)
	{
		DMUS_PORTCAPS caps = {};
		caps.dwSize = sizeof(caps);
		if (music8->EnumPort(i, &caps) != S_OK)
			break;
		caps.wszDescription[DMUS_MAX_DESCRIPTION - 1] = L'\0';
		Log_FormatUtf16(L"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? L"Output port" : L"Input port",
		                (int)i, caps.wszDescription);
	}
	music8->Release();
	music->Release();

	DMUS_AUDIOPARAMS params = {};
	params.dwSize = sizeof(params);
	params.fInitNow = TRUE;
	params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
	params.dwFeatures = DMUS_AUDIOF_ALL;
	params.dwSampleRate = 44100;
	IDirectMusic *initMusic = NULL;
	IDirectSound *directSound = NULL;
	DWORD path = Sound_GetState()->MidiMode == 1 ? DMUS_APATH_SHARED_STEREOPLUSREVERB : DMUS_APATH_DYNAMIC_STEREO;
	if (FAILED(MidiPerformance()->InitAudio(&initMusic, &directSound, NULL, path, 64, DMUS_AUDIOF_ALL, &params)) ||
	    directSound == NULL)
		return FailDirectMusic(L"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
	// The performance keeps its own reference to the DirectMusic object.
	if (initMusic != NULL)
		initMusic->Release();
	SoundWin.OutputObject = directSound;
	return 0;
}

int SoundWin_CloseDirectMusic(void)
{
	if (MidiPerformance() != NULL)
		MidiPerformance()->Stop(NULL, NULL, 0, 0);
	CloseDownPerformance();
	ReleaseDirectMusic();
	// The reference to the DirectSound object that the start was handed,
	// whichever output close follows: that close finds no output object.
	if (SoundWin.OutputObject != NULL && SoundWin.OutputObject != SOUNDWIN_OUTPUT_PLACEHOLDER)
		((IUnknown *)SoundWin.OutputObject)->Release();
	SoundWin.OutputObject = NULL;
	return 0;
}

int SoundWin_IsMusicPlaying(MusicRecord *music)
{
	switch (Sound_GetState()->MidiMode)
	{
	case 0:
		return SoundWin.Midi.MciPlaying;
	case 1:
	case 2:
		return music->musicPlaying;
	default:
		return -1;
	}
}

int SoundWin_ProcessMusic(MusicRecord *music)
{
	if (!IsDirectMusicMode() || MidiPerformance() == NULL || music->musicSegment == NULL)
		return 0;
	HRESULT answer = MidiPerformance()->IsPlaying((IDirectMusicSegment *)music->musicSegment, NULL);
	int playing = answer != S_FALSE;
	if (music->musicPlayingState)
		music->musicPlaying = playing;
	else if (playing)
		music->musicPlayingState = 1;
	return 0;
}

int SoundWin_StopMusic(MusicRecord *music)
{
	EnsureSystemApisBound();
	SoundMidiState &m = SoundWin.Midi;
	if (Sound_GetState()->MidiMode == 0)
	{
		Sound_OnMidiNotify();
		for (int i = 0; i < 5; i++)
			System_PollMessages();
	}
	else if (IsDirectMusicMode() && MidiPerformance() != NULL && music->musicSegment != NULL)
		MidiPerformance()->StopEx(music->musicSegment, 0, 0);
	if (m.TempFileExists)
	{
		Api_DeleteFileW(m.TempFilePath);
		m.TempFileExists = 0;
	}
	return 0;
}

int SoundWin_ReleaseMusic(MusicRecord *music)
{
	if (music->musicSegment == NULL)
		return 0;
	IDirectMusicSegment8 *segment = (IDirectMusicSegment8 *)music->musicSegment;
	if (MidiPerformance() != NULL)
		segment->Unload(MidiPerformance());
	if (MidiLoader() != NULL)
		MidiLoader()->ReleaseObjectByUnknown(segment);
	segment->Release();
	music->musicSegment = NULL;
	return 0;
}

int Sound_OnMidiNotify(void)
{
	EnsureSystemApisBound();
	SoundMidiState &m = SoundWin.Midi;
	if (m.MciLoop == 1)
	{
		MCI_PLAY_PARMS play = {};
		play.dwCallback = (DWORD_PTR)Window_GetMainHandle();
		play.dwFrom = 0;
		SystemApiTable.mciSendCommandW(m.MciDeviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM, (DWORD_PTR)&play);
		m.MciPlaying = 1;
	}
	else if (m.MciPlaying)
	{
		SystemApiTable.mciSendCommandW(m.MciDeviceId, MCI_CLOSE, 0, 0);
		m.MciPlaying = 0;
	}
	return 0;
}
