// ZqSoundWinWaveOut.cpp
// The waveOut output, mixed in software by the library.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"

using namespace SoundWinPrivate;

// ---- waveOut ----
//
// Two buffers of FramesPerBuffer frames are in flight. The platform does
// not allow waveOut calls from inside the callback, so the callback only
// notes which header came back and wakes the feeder thread, which mixes
// into that header and writes it again.

namespace
{

// Ends the log indent of SoundWin_OpenWaveOut but releases nothing, so callers close an opened
// device first.
int FailWaveOut(const wchar_t *message)
{
	Log_DecreaseIndent();
	Log_AddLineUtf16(message);
	return -1;
}

// Mixes a header's frames and hands it to the device again.
MMRESULT RefillWaveOutHeader(int index)
{
	// The header must be prepared and not queued at the device. The format is 16-bit stereo, hence
	// the right channel at byte 2 and a step of 4 bytes a frame.
	SoundWaveOutState &w = SoundWin.WaveOut;
	WAVEHDR &header = w.Headers[index];
	uint8_t *data = (uint8_t *)header.lpData;
	SoundMix_MixBlock(data, data + 2, 4, w.FramesPerBuffer);
	return SystemApiTable.waveOutWrite(w.Device, &header, sizeof(WAVEHDR));
}

DWORD WINAPI WaveOutFeederMain(void *)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	for (;;)
	{
		SystemApiTable.WaitForSingleObject(w.Event, INFINITE);
		if (w.Closing)
			break;
		// Takes and clears both bits in one step. Both headers may come back before the thread
		// wakes, and then a value of 3 refills 0 and 1. A bit set after the exchange brings its
		// own event signal, so it is not lost.
		LONG done = InterlockedExchange(&w.Done, 0);
		for (int i = 0; i < 2; i++)
			if (done & (1 << i))
				RefillWaveOutHeader(i);
	}
	return 0;
}

void StopWaveOutFeeder(void)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	// Set before the event, or the woken feeder would go back to waiting and the join below would
	// never end.
	w.Closing = 1;
	if (w.Feeder != NULL)
	{
		SystemApiTable.SetEvent(w.Event);
		SystemApiTable.WaitForSingleObject(w.Feeder, INFINITE);
		SystemApiTable.CloseHandle(w.Feeder);
		w.Feeder = NULL;
	}
	if (w.Event != NULL)
	{
		SystemApiTable.CloseHandle(w.Event);
		w.Event = NULL;
	}
}

// Resets and closes the device, unpreparing the headers that were prepared,
// and frees their data.
void CloseWaveOutDevice(int preparedHeaders)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	// The feeder ends before the reset, because the reset hands back the queued headers and they
	// must not be written again. Unpreparing needs headers that are no longer queued, and their
	// data is freed last.
	StopWaveOutFeeder();
	SystemApiTable.waveOutReset(w.Device);
	for (int i = 0; i < preparedHeaders; i++)
		SystemApiTable.waveOutUnprepareHeader(w.Device, &w.Headers[i], sizeof(WAVEHDR));
	SystemApiTable.waveOutClose(w.Device);
	w.Device = NULL;
	Mem_Free(w.Data);
	w.Data = NULL;
}

} // namespace

int SoundWin_OpenWaveOut(void)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	const SoundOutputSettings &settings = SoundWin.Settings;
	Log_IncreaseIndent();
	// An earlier close leaves this at 1, which would silence the callback and end the new feeder.
	w.Closing = 0;
	w.Done = 0;

	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 4;
	format.nSamplesPerSec =
		settings.WaveOutSettingsGiven && settings.WaveOutSampleRate > 0 ? (DWORD)settings.WaveOutSampleRate : 44100;
	format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
	// By default a thirtieth of a second: 44100 / 30 = 1470 frames, about 33.3 ms a buffer.
	w.FramesPerBuffer = settings.WaveOutSettingsGiven && settings.WaveOutFrames > 0
	                        ? settings.WaveOutFrames
	                        : (int32_t)(format.nSamplesPerSec / 30);

	WAVEFORMATEXTENSIBLE mixing = StereoMixingFormat(format.nSamplesPerSec, {16, 16, 0});
	PublishMixFormat(&mixing.Format);
	LogMixFormat();
	Log_FormatUtf16(L"遅延時間           : %.3f ms", (double)w.FramesPerBuffer / format.nSamplesPerSec * 1000.0);

	// Done before the device is opened, so a failure here has nothing to close.
	if (Sound_AllocMixWork(0, w.FramesPerBuffer) != 0)
		return FailWaveOut(L"自前ミキシング作業用バッファの確保に失敗しました\n");
	if (SystemApiTable.waveOutOpen(&w.Device, WAVE_MAPPER, &format, (DWORD_PTR)SoundWin_WaveOutProc, 0,
	                               CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
	{
		w.Device = NULL;
		return FailWaveOut(L"waveOutOpen が失敗しました\n");
	}

	const uint32_t bytes = (uint32_t)w.FramesPerBuffer * format.nBlockAlign;
	Mem_Fill(w.Headers, 0, sizeof(w.Headers));
	// One block serves both headers: 1470 frames are 5880 bytes each, 11760 together, with the
	// second half for header 1.
	w.Data = (uint8_t *)Mem_AllocZero(bytes * 2, __FILE__, __LINE__);
	if (w.Data == NULL)
	{
		CloseWaveOutDevice(0);
		return FailWaveOut(L"waveOutWrite 用のバッファの確保に失敗しました\n");
	}
	for (int i = 0; i < 2; i++)
	{
		w.Headers[i].lpData = (LPSTR)(w.Data + bytes * i);
		w.Headers[i].dwBufferLength = bytes;
		w.Headers[i].dwLoops = 1;
	}
	for (int i = 0; i < 2; i++)
	{
		if (SystemApiTable.waveOutPrepareHeader(w.Device, &w.Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
		{
			// Header i itself failed, so just the i headers before it are unprepared.
			CloseWaveOutDevice(i);
			return FailWaveOut(L"waveOutPrepareHeader が失敗しました\n");
		}
	}
	w.Event = SystemApiTable.CreateEventA(NULL, FALSE, FALSE, NULL);
	// A failed event leaves the feeder NULL too, so a single check covers both failures.
	w.Feeder = w.Event != NULL ? SystemApiTable.CreateThread(NULL, 0, WaveOutFeederMain, NULL, 0, NULL) : NULL;
	if (w.Feeder == NULL)
	{
		CloseWaveOutDevice(2);
		return FailWaveOut(L"waveOut 用のスレッドの作成に失敗しました\n");
	}
	SystemApiTable.SetThreadPriority(w.Feeder, THREAD_PRIORITY_TIME_CRITICAL);
	// These first writes start the playback; afterwards the returned headers keep it going through
	// the callback and the feeder.
	for (int i = 0; i < 2; i++)
	{
		if (RefillWaveOutHeader(i) != MMSYSERR_NOERROR)
		{
			CloseWaveOutDevice(2);
			return FailWaveOut(L"waveOutWrite が失敗しました\n");
		}
	}
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"MME waveOut の初期化は正常に終了しました\n");
	// waveOut has no output object, so this marks the output as open; SoundWin_CloseDirectMusic
	// knows the value and does not call Release on it.
	SoundWin.OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
	return 0;
}

void CALLBACK SoundWin_WaveOutProc(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR parameter1, DWORD_PTR)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	// While closing, the reset also reports finished headers, at a time when the event is already
	// closed.
	if (w.Closing || message != WOM_DONE)
		return;
	int index = (WAVEHDR *)parameter1 == &w.Headers[0] ? 0 : 1;
	// Header 0 sets bit 1 and header 1 sets bit 2. The bit goes in before the signal, so the woken
	// feeder finds it.
	InterlockedOr(&w.Done, 1 << index);
	SystemApiTable.SetEvent(w.Event);
}

int SoundWin_CloseWaveOut(void)
{
	// A failed opening leaves Device NULL, so a device found here has both headers prepared, and a
	// second close does nothing.
	if (SoundWin.WaveOut.Device != NULL)
		CloseWaveOutDevice(2);
	return 0;
}
