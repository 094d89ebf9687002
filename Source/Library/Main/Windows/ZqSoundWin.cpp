// ZqSoundWin.cpp
// The sound output: its state, its choice and end, the sound thread, the
// mixing format of the software-mixing outputs, and the dispatch of the
// platform buffer operations. The outputs themselves: WASAPI
// (ZqSoundWinWasapi.cpp), DirectSound (ZqSoundWinDirectSound.cpp), waveOut
// (ZqSoundWinWaveOut.cpp), ASIO (ZqSoundWinAsio.cpp) and XAudio2
// (ZqSoundWinXAudio2.cpp); MIDI music through DirectMusic or MCI is
// ZqSoundWinMidi.cpp.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

namespace SoundWinPrivate
{

// Static storage starts this all zero: no output object, no buffer table and every setting 0,
// which with MidiMode 0 makes shared WASAPI the first output tried. OutputObject is the gate:
// SoundWin_InitializeOutput refuses to run while it is set, and SoundWin_TerminateOutput clears
// it.
SoundWinState SoundWin;

} // namespace SoundWinPrivate

using namespace SoundWinPrivate;

namespace
{

// Filled by position, so the order must match the members of SoundOutputBackEnds. Many entries
// share one signature, so a swapped pair would still compile.
const SoundOutputBackEnds LibraryBackEnds = {
	SoundWin_StartDirectMusic,
	SoundWin_OpenAsio,
	SoundWin_OpenWaveOut,
	SoundWin_OpenWasapi,
	SoundWin_OpenXAudio2,
	SoundWin_OpenDirectSound,
	SoundWin_FinishXAudio2,
	SoundWin_FinishDirectSound,
	SoundWin_SetListenerDefaults,
	SoundWin_CloseDirectMusic,
	SoundWin_CloseWaveOut,
	SoundWin_CloseAsio,
	SoundWin_CloseWasapi,
	SoundWin_CloseXAudio2,
	SoundWin_CloseDirectSound,
};

// Opens a software-mixing back end with the switch set; on failure the
// switch and the setting that chose it are cleared.
int OpenSoftwareMixing(int (*open)(void), const wchar_t *message, int32_t *setting)
{
	// SoftwareMixing goes up before open() runs, so the back end already sees it while opening,
	// and it stays 1 on success.
	SoundModuleState *sound = Sound_GetState();
	sound->SoftwareMixing = 1;
	Log_AddLineUtf16(message);
	Log_IncreaseIndent();
	int result = open();
	Log_DecreaseIndent();
	if (result != 0)
	{
		*setting = 0;
		// With both the switch and the caller's setting back at 0, the choice loop can retry
		// without meeting this back end again.
		sound->SoftwareMixing = 0;
		return -1;
	}
	return 0;
}

// The system functions the ASIO driver search needs.
int AsioApisBound(void)
{
	// Reads the table EnsureSystemApisBound fills, so that call must come first.
	const SystemApiTableRecord &t = SystemApiTable;
	return t.CharLowerBuffW != NULL && t.RegOpenKeyW != NULL && t.RegEnumKeyW != NULL && t.RegOpenKeyExW != NULL &&
	       t.RegQueryValueExW != NULL && t.FindFirstFileW != NULL && t.FindClose != NULL &&
	       t.CLSIDFromString != NULL;
}

} // namespace

namespace SoundWinPrivate
{

// Never NULL: SoundWin_SetOutputBackEnds swaps in the library's table when given NULL, so callers
// use it unchecked.
const SoundOutputBackEnds *BackEnds = &LibraryBackEnds;

// The output's IDirectSound or IXAudio2.
void ReleaseOutputObject(void)
{
	// Only for a real COM object. The software-mixing placeholder is also non-NULL but points at
	// nothing, so it must not be here when this is called.
	if (SoundWin.OutputObject != NULL)
		((IUnknown *)SoundWin.OutputObject)->Release();
	SoundWin.OutputObject = NULL;
}

} // namespace SoundWinPrivate

SoundWinState *SoundWin_GetState(void)
{
	return &SoundWin;
}

void SoundWin_SetOutputBackEnds(const SoundOutputBackEnds *backEnds)
{
	BackEnds = backEnds != NULL ? backEnds : &LibraryBackEnds;
}

void SoundWin_SetBufferPlatform(const SoundBufferPlatformFunctions *functions)
{
	// The pointer is kept, not a copy, so the table must outlive its use by the SoundWin_Buf
	// functions.
	SoundWin.Buffers = functions;
}

// ---- The output choice ----

int SoundWin_InitializeOutput(void)
{
	EnsureSystemApisBound();
	if (SoundWin.OutputObject != NULL)
		return -1;
	SoundModuleState *sound = Sound_GetState();
	SoundOutputSettings &settings = SoundWin.Settings;
	// Each failure that continues changes a setting or MidiMode first, so the next pass takes
	// another branch and the loop ends. With UseAsio and WasapiExclusive set and everything
	// failing, it tries ASIO, exclusive WASAPI, shared WASAPI, then DirectSound, and returns -1.
	for (;;)
	{
		if (sound->MidiMode == 1 || sound->MidiMode == 2)
		{
			// DirectMusic goes with DirectSound. Clearing this also makes the finishing step below
			// take the DirectSound side, and it stays cleared if DirectMusic fails and the
			// ordinary choice follows.
			settings.UseXAudio2 = 0;
			Log_AddTextUtf16(L"DirectSound8 の初期化を行います\n");
			Log_IncreaseIndent();
			int result = BackEnds->StartDirectMusic();
			Log_DecreaseIndent();
			// Only these two answers mean that DirectMusic could not begin; MidiMode then becomes
			// 0 and the next pass makes the ordinary choice. Any other nonzero answer ends the
			// sound system.
			if (result == SOUNDWIN_DIRECTMUSIC_NO_LOADER || result == SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE)
			{
				if (result == SOUNDWIN_DIRECTMUSIC_NO_LOADER)
				{
					Log_AddTextUtf16(L"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
					Log_AddTextUtf16(L"前バージョンでの初期化処理に移ります\n");
				}
				else
					Log_AddTextUtf16(L"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
				sound->MidiMode = 0;
				continue;
			}
			if (result != 0)
			{
				Sound_TerminateSystem();
				return -1;
			}
			break;
		}
		// Other MidiMode values open no output here and leave OutputObject as it was, but the
		// steps after the loop still run.
		if (sound->MidiMode != 0)
			break;
		if (settings.UseAsio)
		{
			// Checked before opening, so a missing function drops ASIO without turning
			// SoftwareMixing on.
			if (!AsioApisBound())
			{
				Log_AddTextUtf16(L"ASIO の使用に必要な API が使用できませんでした\n");
				settings.UseAsio = 0;
				continue;
			}
			if (OpenSoftwareMixing(BackEnds->OpenAsio, L"ASIO の初期化を行います\n", &settings.UseAsio) != 0)
				continue;
		}
		else if (settings.UseWaveOut)
		{
			if (OpenSoftwareMixing(BackEnds->OpenWaveOut, L"MME waveOut の初期化を行います\n", &settings.UseWaveOut) !=
			    0)
				continue;
		}
		else if (!settings.UsePlatformBuffers)
		{
			// A failed opening has cleared exclusive mode or set platform
			// buffers, so the next attempt goes on; one that did neither
			// still moves on to the platform buffers.
			int wasExclusive = settings.WasapiExclusive;
			// wasExclusive is read before this call because the opening itself may clear the
			// setting.
			if (BackEnds->OpenWasapi() != 0)
			{
				// If exclusive mode was 1 and is now 0, nothing is changed and the next pass tries
				// shared mode. If shared mode then fails, wasExclusive is 0, so platform buffers
				// are set and WASAPI is not tried a third time.
				if (!settings.UsePlatformBuffers && !(wasExclusive && !settings.WasapiExclusive))
					settings.UsePlatformBuffers = 1;
				continue;
			}
		}
		else if (settings.UseXAudio2)
		{
			if (BackEnds->OpenXAudio2() != 0)
			{
				settings.UseXAudio2 = 0;
				continue;
			}
			// Leaves past the placeholder step, which is only for the outputs mixed in software.
			break;
		}
		else
		{
			// The last resort: no setting is left to change, so its failure is the failure of the
			// whole choice.
			if (BackEnds->OpenDirectSound() != 0)
				return -1;
			break;
		}
		// Software-mixing outputs may have no object of their own; the placeholder makes
		// SoundWin_IsOutputReady answer 1 and blocks a second opening.
		if (SoundWin.OutputObject == NULL)
			SoundWin.OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
		break;
	}

	// Also reached from the DirectMusic branch, where UseXAudio2 is already 0.
	if (!settings.UseAsio && !settings.UseWaveOut && settings.UsePlatformBuffers)
	{
		if (settings.UseXAudio2)
			BackEnds->FinishXAudio2();
		else
			BackEnds->FinishDirectSound();
	}
	BackEnds->SetListenerDefaults();
	return 0;
}

int SoundWin_IsOutputReady(void)
{
	return SoundWin.OutputObject != NULL ? 1 : 0;
}

int SoundWin_TerminateOutput(void)
{
	SoundModuleState *sound = Sound_GetState();
	// The closer is picked from the settings as the choice left them, not as the caller first gave
	// them: after WASAPI failed and set UsePlatformBuffers, a platform-buffer closer runs. They
	// must therefore not be edited while an output is open.
	const SoundOutputSettings &settings = SoundWin.Settings;
	if (sound->MidiMode == 1 || sound->MidiMode == 2)
		BackEnds->CloseDirectMusic();
	if (settings.UseWaveOut)
		BackEnds->CloseWaveOut();
	else if (settings.UseAsio)
		BackEnds->CloseAsio();
	else if (!settings.UsePlatformBuffers)
		BackEnds->CloseWasapi();
	else if (settings.UseXAudio2)
		BackEnds->CloseXAudio2();
	else
		BackEnds->CloseDirectSound();
	// Only forgets the pointer, with no Release here, and lets SoundWin_InitializeOutput run
	// again.
	SoundWin.OutputObject = NULL;
	return 0;
}

// ---- The sound thread ----

int SoundWin_StartSoundThread(void)
{
	// A NULL handle is how SoundWin_StopSoundThread knows that no thread was made, as on a single
	// processor or when creation fails; neither case changes the answer of 0.
	SoundWin.SoundThread.Handle = NULL;
	// Set before the thread exists, since a STOP left from an earlier run would end its loop at
	// once.
	SoundWin.SoundThreadState = SOUNDWIN_THREAD_RUNNING;
	if (Window_GetProcessorCount() > 1 &&
	    Thread_CreateSuspended(&SoundWin.SoundThread, SoundWin_SoundThreadMain, NULL) == 0)
	{
		SystemApiTable.SetThreadPriority(SoundWin.SoundThread.Handle, THREAD_PRIORITY_TIME_CRITICAL);
		// The thread parks itself first; resuming it before then is retried.
		while (!Thread_Resume(&SoundWin.SoundThread))
			Thread_Sleep(0);
	}
	const SoundOutputSettings &settings = SoundWin.Settings;
	if (!settings.UseWaveOut && !settings.UseAsio && settings.UsePlatformBuffers)
	{
		if (settings.UseXAudio2)
		{
			Log_DecreaseIndent();
			Log_AddTextUtf16(L"XAudio2 の初期化は正常に終了しました\n");
		}
		else
			Log_AddTextUtf16(L"DirectSound の初期化は正常に終了しました\n");
	}
	return 0;
}

void SoundWin_SoundThreadMain(ThreadRecord *, void *)
{
	EnsureSystemApisBound();
	SoundModuleState *sound = Sound_GetState();
	// Ends on a stop request or once the sound system is no longer started.
	while (SoundWin.SoundThreadState != SOUNDWIN_THREAD_STOP && sound->Started)
	{
		HandleTypeRecord *sounds = Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND);
		// Checked before the lock is touched, as the lock belongs to the handle type's record. The
		// two types are locked one after the other, never together.
		if (sounds->Initialized)
		{
			Thread_LockCriticalSection(&sounds->Lock, __FILE__, __LINE__);
			Sound_ProcessStreams();
			Sound_ProcessBufferCycles();
			Sound_PruneFinishedFromPlayList();
			Thread_UnlockCriticalSection(&sounds->Lock);
		}
		HandleTypeRecord *softSounds = Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTSOUND);
		if (softSounds->Initialized)
		{
			Thread_LockCriticalSection(&softSounds->Lock, __FILE__, __LINE__);
			Sound_RefillSoftPlayers();
			Thread_UnlockCriticalSection(&softSounds->Lock);
		}

		// Sleeps with both locks released, so other threads can reach the handles between passes.
		Thread_Sleep(10);
	}
	SoundWin.SoundThreadState = SOUNDWIN_THREAD_ENDED;
}

int SoundWin_StopSoundThread(void)
{
	// Must not be called from the sound thread, which would wait for itself, nor while holding a
	// lock that thread takes, since it could then never reach its end.
	if (!Thread_HasHandle(&SoundWin.SoundThread))
		return 0;
	SoundWin.SoundThreadState = SOUNDWIN_THREAD_STOP;
	// Handles and locks go after this returns, so the wait is for the
	// thread's own end, whatever the message pump reports meanwhile.
	while (SystemApiTable.WaitForSingleObject(SoundWin.SoundThread.Handle, 2) == WAIT_TIMEOUT)
		System_PollMessages();
	// Only after the wait, which needs the handle.
	Thread_Close(&SoundWin.SoundThread);
	return 0;
}

// ---- The mixing format ----

namespace
{

// The extensible format's sub-formats.
const GUID FloatSubFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// Differs from the float GUID only in its first field, which holds the plain wave format tag: 1
// for PCM, 3 for IEEE float.
const GUID PcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

} // namespace

namespace SoundWinPrivate
{

WAVEFORMATEXTENSIBLE StereoMixingFormat(uint32_t rate, const MixSampleForm &form)
{
	WAVEFORMATEXTENSIBLE f;
	Mem_Fill(&f, 0, sizeof(f));
	f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
	f.Format.nChannels = 2;
	f.Format.nSamplesPerSec = rate;
	f.Format.wBitsPerSample = form.bits;
	// Bytes per stereo frame from the container size, not the valid bits. 24 valid bits in 32 at
	// 48000 Hz give 32 * 2 / 8 = 8 bytes a frame and 384000 bytes a second.
	f.Format.nBlockAlign = (WORD)(form.bits * 2 / 8);
	f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
	// The bytes that follow the WAVEFORMATEX part: 40 - 18 = 22, the same 22 PublishMixFormat
	// tests for.
	f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
	f.Samples.wValidBitsPerSample = form.validBits;
	f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
	f.SubFormat = form.isFloat ? FloatSubFormat : PcmSubFormat;
	return f;
}

// Stores the output's format twice, as Windows gave it and as the portable mixer's record. It
// answers -1 when the mixer cannot write that format, but both records are already overwritten by
// then.
int PublishMixFormat(const WAVEFORMATEX *format)
{
	WAVEFORMATEXTENSIBLE &f = SoundWin.MixingFormat;
	Mem_Fill(&f, 0, sizeof(f));
	// The extensible tail is copied only when the header declares all 22 bytes of it; otherwise
	// reading stops at the basic part, so a short format is not read past its end.
	uint32_t size = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22 ? sizeof(f)
	                                                                                     : sizeof(WAVEFORMATEX);
	Mem_Copy(&f, format, size);
	int isFloat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	int32_t validBits = format->wBitsPerSample;
	if (size == sizeof(f))
	{
		isFloat = f.SubFormat == FloatSubFormat;
		// A valid-bit count of 0 keeps the container size; 24 in a 32-bit container gives
		// validBits 24.
		if (f.Samples.wValidBitsPerSample != 0)
			validBits = f.Samples.wValidBitsPerSample;
	}
	SoundMixFormat &m = Sound_GetState()->MixFormat;
	// Stays WAVE_FORMAT_EXTENSIBLE for such a format, so isFloat, not the tag, tells float from
	// integer samples.
	m.formatTag = format->wFormatTag;
	m.nChannels = format->nChannels;
	m.nSamplesPerSec = format->nSamplesPerSec;
	m.avgBytesPerSec = format->nAvgBytesPerSec;
	m.nBlockAlign = format->nBlockAlign;
	m.wBitsPerSample = format->wBitsPerSample;
	m.extraSize = format->cbSize;
	m.validBits = validBits;
	m.isFloat = isFloat;
	return SoundMix_IsFormatWritable(&m) ? 0 : -1;
}

void LogMixFormat(void)
{
	// Reads what PublishMixFormat stored, so it belongs after that call.
	const SoundMixFormat &format = Sound_GetState()->MixFormat;
	Log_FormatUtf16(L"チャンネル数  　   : %d ch", format.nChannels);
	Log_FormatUtf16(L"量子化ビット深度   : %d bit", format.wBitsPerSample);
	Log_FormatUtf16(L"有効ビット深度　   : %d bit", format.validBits);
	Log_FormatUtf16(L"サンプリングレート : %d Hz", format.nSamplesPerSec);
	Log_AddLineUtf16(format.isFloat ? L"データ形式         : 浮動小数点型" : L"データ形式         : 整数型");
}

} // namespace SoundWinPrivate

// ---- Platform half of the play buffers ----

namespace
{

// Looked up on each call, so a newly installed table takes effect at once.
inline const SoundBufferPlatformFunctions *Platform(void)
{
	return SoundWin.Buffers;
}

inline void CopyVector(SoundX3DVector *to, const FloatVector *from)
{
	to->x = from->x;
	to->y = from->y;
	to->z = from->z;
}

} // namespace

int SoundWin_BufCreate(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
                       SoundBufferRecord *source, int is3D)
{
	// As in most of these forwards, -1 means that no platform-buffer back end is installed.
	return Platform() != NULL ? Platform()->Create(buffer, byteSize, format, source, is3D) : -1;
}

int SoundWin_BufInit3D(SoundBufferRecord *buffer, SoundBufferRecord *source, int is3D)
{
	return Platform() != NULL ? Platform()->Init3D(buffer, source, is3D) : -1;
}

// Unlike its neighbours, it answers 0 when there is nothing to forward, so releasing a buffer
// without a voice counts as success.
int SoundWin_BufRelease(SoundBufferRecord *buffer)
{
	// Under software mixing there is no platform voice to release.
	return Platform() != NULL && buffer->voice != NULL ? Platform()->Release(buffer) : 0;
}

int SoundWin_BufPlay(SoundBufferRecord *buffer, int loop)
{
	return Platform() != NULL ? Platform()->Play(buffer, loop) : -1;
}

int SoundWin_BufStop(SoundBufferRecord *buffer, int stopReverb)
{
	return Platform() != NULL ? Platform()->Stop(buffer, stopReverb) : -1;
}

int SoundWin_BufIsPlaying(SoundBufferRecord *buffer)
{
	// The -1 is nonzero, so a plain truth test would take a missing back end for a playing buffer.
	return Platform() != NULL ? Platform()->IsPlaying(buffer) : -1;
}

int SoundWin_BufGetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write)
{
	// On the -1 for a missing back end, play and write are left unwritten.
	return Platform() != NULL ? Platform()->GetPosition(buffer, play, write) : -1;
}

int SoundWin_BufSetPosition(SoundBufferRecord *buffer, uint32_t offset)
{
	return Platform() != NULL ? Platform()->SetPosition(buffer, offset) : -1;
}

int SoundWin_BufGetFrequency(SoundBufferRecord *buffer, int32_t *frequency)
{
	return Platform() != NULL ? Platform()->GetFrequency(buffer, frequency) : -1;
}

int SoundWin_BufSetFrequency(SoundBufferRecord *buffer, int32_t frequency)
{
	return Platform() != NULL ? Platform()->SetFrequency(buffer, frequency) : -1;
}

int SoundWin_BufUpdateVolume(SoundBufferRecord *buffer)
{
	return Platform() != NULL ? Platform()->UpdateVolume(buffer) : -1;
}

int SoundWin_BufUpdate3D(SoundBufferRecord *buffer)
{
	// Both a missing table and a NULL Update3D entry lead to the software calculation, so this one
	// works under software mixing too.
	if (Platform() != NULL && Platform()->Update3D != NULL)
		return Platform()->Update3D(buffer);
	return SoundBuf_UpdateSoftware3D(buffer);
}

int SoundWin_BufLock(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
                     void **second, uint32_t *secondSize)
{
	// The range may come back in two parts; the same pointers and sizes go to SoundWin_BufUnlock.
	// Without a back end none of them is written.
	return Platform() != NULL ? Platform()->Lock(buffer, offset, size, first, firstSize, second, secondSize) : -1;
}

int SoundWin_BufUnlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second,
                       uint32_t secondSize)
{
	return Platform() != NULL ? Platform()->Unlock(buffer, first, firstSize, second, secondSize) : -1;
}

int SoundWin_BufSet3DPosition(SoundBufferRecord *buffer, const FloatVector *position)
{
	// Position, radius and velocity are only written into the emitter record, so these setters
	// need no back end and answer 0.
	CopyVector(&buffer->emitter.Position, position);
	return 0;
}

int SoundWin_BufSet3DRadius(SoundBufferRecord *buffer, float radius)
{
	// X3DAudio multiplies its normalized curve distances by this scaler: with a radius of 500, a
	// curve point at 0.5 lies 250 units away.
	buffer->emitter.CurveDistanceScaler = radius;
	return 0;
}

int SoundWin_BufSet3DVelocity(SoundBufferRecord *buffer, const FloatVector *velocity)
{
	CopyVector(&buffer->emitter.Velocity, velocity);
	return 0;
}

int SoundWin_BufHasVoice(const SoundBufferRecord *buffer)
{
	return buffer->voice != NULL ? 1 : 0;
}

int SoundWin_BufCycle(SoundBufferRecord *buffer)
{
	// Cycle is optional in the table; a NULL entry answers -1, like a missing table.
	return Platform() != NULL && Platform()->Cycle != NULL ? Platform()->Cycle(buffer) : -1;
}
