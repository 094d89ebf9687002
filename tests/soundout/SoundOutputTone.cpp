// Plays one second of a 440 Hz sine, peak 8000, through the library's sound
// output and waits until the device has played it. The argument names the
// output the settings select: "wasapi" (the default choice) and "waveout"
// mix in software, "xaudio2" plays a platform buffer through a source
// voice, "directmusic" plays a buffer of the DirectSound object that
// DirectMusic's start made. Exits 0, or 1 when a step fails.

#include "ZqLib.h"
#include "ZqSound.h"

#include <dsound.h>

#define _USE_MATH_DEFINES
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{

int Fail(const char *step)
{
	fprintf(stderr, "SoundOutputTone: %s failed\n", step);
	return 1;
}

// Waits up to five seconds for a condition, looking every 10 ms.
template <typename Condition> bool WaitFor(Condition condition)
{
	for (int i = 0; i < 500 && !condition(); i++)
		Sleep(10);
	return condition();
}

const int Rate = 44100;

void FillTone(int16_t *samples, int channels)
{
	for (int i = 0; i < Rate; i++)
		for (int c = 0; c < channels; c++)
			samples[i * channels + c] = (int16_t)(8000 * sin(2 * M_PI * 440 * i / Rate));
}

// DirectMusic's DirectSound object plays a buffer of its own.
int PlayThroughDirectSound(IDirectSound *directSound, const WAVEFORMATEX &format)
{
	DSBUFFERDESC description = {};
	description.dwSize = sizeof(description);
	description.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
	description.dwBufferBytes = Rate * 4;
	description.lpwfxFormat = const_cast<WAVEFORMATEX *>(&format);
	IDirectSoundBuffer *buffer = NULL;
	if (FAILED(directSound->CreateSoundBuffer(&description, &buffer, NULL)))
		return Fail("creating a DirectSound buffer");
	void *first, *second;
	DWORD firstSize, secondSize;
	if (FAILED(buffer->Lock(0, Rate * 4, &first, &firstSize, &second, &secondSize, 0)))
		return Fail("locking the DirectSound buffer");
	FillTone((int16_t *)first, 2);
	buffer->Unlock(first, firstSize, second, secondSize);
	if (FAILED(buffer->Play(0, 0, 0)))
		return Fail("playing the DirectSound buffer");
	DWORD status = DSBSTATUS_PLAYING;
	WaitFor([&] { return FAILED(buffer->GetStatus(&status)) || !(status & DSBSTATUS_PLAYING); });
	Sleep(250);
	buffer->Release();
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	const char *output = argc > 1 ? argv[1] : "wasapi";
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	SoundModuleState *sound = Sound_GetState();
	SoundOutputSettings &settings = SoundWin_GetState()->Settings;
	Sound_InitializeLists();
	Sound_BuildTables();
	Sound_SetDefaultSettings();
	const int platform = strcmp(output, "xaudio2") == 0;
	if (strcmp(output, "waveout") == 0)
		settings.UseWaveOut = 1;
	else if (platform)
		settings.UsePlatformBuffers = settings.UseXAudio2 = 1;
	else if (strcmp(output, "directmusic") == 0)
		sound->MidiMode = 1;
	if (SoundWin_InitializeOutput() != 0)
		return Fail("opening the output");

	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.nSamplesPerSec = Rate;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 4;
	format.nAvgBytesPerSec = Rate * 4;
	if (sound->MidiMode != 0)
	{
		if (SoundWin_GetState()->OutputObject == NULL)
			return Fail("DirectMusic's start");
		int result = PlayThroughDirectSound((IDirectSound *)SoundWin_GetState()->OutputObject, format);
		SoundWin_TerminateOutput();
		return result;
	}
	if (sound->SoftwareMixing == platform)
		return Fail(platform ? "platform buffers" : "software mixing");
	sound->Mix.limiterRelease = (int32_t)sound->MixFormat.nSamplesPerSec / 2;

	const int rate = Rate;
	static SoundBufferRecord buffer;
	if (SoundBuf_Create(&buffer, rate * 4, &format, NULL, 0) != 0)
		return Fail("creating the buffer");
	void *first, *second;
	uint32_t firstSize, secondSize;
	if (SoundBuf_Lock(&buffer, 0, rate * 4, &first, &firstSize, &second, &secondSize) != 0)
		return Fail("locking the buffer");
	FillTone((int16_t *)first, 2);
	SoundBuf_Unlock(&buffer, first, firstSize, second, secondSize);

	if (SoundBuf_Play(&buffer, 0) != 0)
		return Fail("playing");
	if (!WaitFor([] { return SoundBuf_IsPlaying(&buffer) == 0; }))
		return Fail("mixing the tone");
	// The end of the tone is still in the device's buffer: a quarter of a
	// second of silence pushes it out.
	if (platform)
		Sleep(250);
	else
	{
		const uint64_t mixed = sound->Mix.mixedFrameCount;
		WaitFor([&] { return sound->Mix.mixedFrameCount > mixed + sound->MixFormat.nSamplesPerSec / 4; });
	}

	SoundBuf_Release(&buffer);
	SoundWin_TerminateOutput();
	Sound_ReleaseMixer();
	Sound_DeleteListLocks();
	CoUninitialize();
	return 0;
}
