// Plays one second of a 440 Hz sine, peak 8000, through the library's sound
// output and waits until the device has played it. The argument names the
// output the settings select: "wasapi" (the default choice) and "waveout"
// mix in software, "xaudio2" plays a platform buffer through a source
// voice, "directmusic" plays a buffer of the DirectSound object that
// DirectMusic's start made. Exits 0, or 1 when a step fails.

#include "ZqLib.h"
#include "ZqSound.h"
#include "../common/ZqTestExit.h"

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

// A second of the tone, or a quarter of a second of silence: played after
// the tone on a platform buffer, its end shows that the tone has left the
// device's queue.
const int ToneFrames = Rate, SilenceFrames = Rate / 4;

void FillStereo(int16_t *samples, int frames)
{
	for (int i = 0; i < frames; i++)
		samples[i * 2] = samples[i * 2 + 1] =
			frames == ToneFrames ? (int16_t)(8000 * sin(2 * M_PI * 440 * i / Rate)) : 0;
}

// Plays frames of the tone or of silence through a buffer of DirectMusic's
// DirectSound object until the buffer stops.
int PlayDirectSoundBuffer(IDirectSound *directSound, const WAVEFORMATEX &format, int frames)
{
	DSBUFFERDESC description = {};
	description.dwSize = sizeof(description);
	description.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
	description.dwBufferBytes = frames * 4;
	description.lpwfxFormat = const_cast<WAVEFORMATEX *>(&format);
	IDirectSoundBuffer *buffer = NULL;
	if (FAILED(directSound->CreateSoundBuffer(&description, &buffer, NULL)))
		return Fail("creating a DirectSound buffer");
	void *first, *second;
	DWORD firstSize, secondSize;
	if (FAILED(buffer->Lock(0, frames * 4, &first, &firstSize, &second, &secondSize, 0)))
	{
		buffer->Release();
		return Fail("locking the DirectSound buffer");
	}
	FillStereo((int16_t *)first, frames);
	buffer->Unlock(first, firstSize, second, secondSize);
	if (FAILED(buffer->Play(0, 0, 0)))
	{
		buffer->Release();
		return Fail("playing the DirectSound buffer");
	}
	DWORD status = DSBSTATUS_PLAYING;
	bool stopped = WaitFor([&] { return FAILED(buffer->GetStatus(&status)) || !(status & DSBSTATUS_PLAYING); });
	buffer->Release();
	return stopped ? 0 : Fail("the DirectSound buffer's end");
}

// The same through the library's sound buffers.
int PlayLibraryBuffer(const WAVEFORMATEX &format, int frames)
{
	static SoundBufferRecord buffer;
	if (SoundBuf_Create(&buffer, (uint32_t)frames * 4, &format, NULL, 0) != 0)
		return Fail("creating the buffer");
	void *first, *second;
	uint32_t firstSize, secondSize;
	if (SoundBuf_Lock(&buffer, 0, (uint32_t)frames * 4, &first, &firstSize, &second, &secondSize) != 0)
	{
		SoundBuf_Release(&buffer);
		return Fail("locking the buffer");
	}
	FillStereo((int16_t *)first, frames);
	SoundBuf_Unlock(&buffer, first, firstSize, second, secondSize);
	int result = 0;
	if (SoundBuf_Play(&buffer, 0) != 0)
		result = Fail("playing");
	else if (!WaitFor([] { return SoundBuf_IsPlaying(&buffer) == 0; }))
		result = Fail("mixing the buffer");
	SoundBuf_Release(&buffer);
	return result;
}

} // namespace

static int Play(int argc, char **argv)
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
		IDirectSound *directSound = (IDirectSound *)SoundWin_GetState()->OutputObject;
		int result = PlayDirectSoundBuffer(directSound, format, ToneFrames);
		if (result == 0)
			result = PlayDirectSoundBuffer(directSound, format, SilenceFrames);
		SoundWin_TerminateOutput();
		return result;
	}
	if (sound->SoftwareMixing == platform)
		return Fail(platform ? "platform buffers" : "software mixing");
	sound->Mix.limiterRelease = (int32_t)sound->MixFormat.nSamplesPerSec / 2;

	int result = PlayLibraryBuffer(format, ToneFrames);
	// The end of the tone is still in the device's buffer: a quarter of a
	// second of silence pushes it out.
	if (result == 0 && platform)
		result = PlayLibraryBuffer(format, SilenceFrames);
	else if (result == 0)
	{
		const uint64_t mixed = sound->Mix.mixedFrameCount;
		WaitFor([&] { return sound->Mix.mixedFrameCount > mixed + sound->MixFormat.nSamplesPerSec / 4; });
	}

	SoundWin_TerminateOutput();
	Sound_ReleaseMixer();
	Sound_DeleteListLocks();
	CoUninitialize();
	return result;
}

int main(int argc, char **argv)
{
	return ZqTestExit(Play(argc, argv));
}
