// Plays one second of a 440 Hz sine, peak 8000, through the library's sound
// output (the choice opens WASAPI here) and its software mixer, and waits
// until the device has played it. Exits 0, or 1 when a step fails.

#include "ZqLib.h"
#include "ZqSound.h"

#define _USE_MATH_DEFINES
#include <math.h>
#include <stdio.h>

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

} // namespace

int main()
{
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	SoundModuleState *sound = Sound_GetState();
	Sound_InitializeLists();
	Sound_BuildTables();
	Sound_SetDefaultSettings();
	if (SoundWin_InitializeOutput() != 0)
		return Fail("opening the output");
	if (!sound->SoftwareMixing)
		return Fail("software mixing");
	sound->Mix.limiterRelease = (int32_t)sound->MixFormat.nSamplesPerSec / 2;

	const int rate = 44100;
	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.nSamplesPerSec = rate;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 4;
	format.nAvgBytesPerSec = rate * 4;
	static SoundBufferRecord buffer;
	if (SoundBuf_Create(&buffer, rate * 4, &format, NULL, 0) != 0)
		return Fail("creating the buffer");
	void *first, *second;
	uint32_t firstSize, secondSize;
	if (SoundBuf_Lock(&buffer, 0, rate * 4, &first, &firstSize, &second, &secondSize) != 0)
		return Fail("locking the buffer");
	int16_t *samples = (int16_t *)first;
	for (int i = 0; i < rate; i++)
		samples[i * 2] = samples[i * 2 + 1] = (int16_t)(8000 * sin(2 * M_PI * 440 * i / rate));
	SoundBuf_Unlock(&buffer, first, firstSize, second, secondSize);

	if (SoundBuf_Play(&buffer, 0) != 0)
		return Fail("playing");
	if (!WaitFor([] { return SoundBuf_IsPlaying(&buffer) == 0; }))
		return Fail("mixing the tone");
	// The end of the tone is still in the device's buffer: a quarter of a
	// second of silence pushes it out.
	const uint64_t mixed = sound->Mix.mixedFrameCount;
	WaitFor([&] { return sound->Mix.mixedFrameCount > mixed + sound->MixFormat.nSamplesPerSec / 4; });

	SoundBuf_Release(&buffer);
	SoundWin_TerminateOutput();
	Sound_ReleaseMixer();
	Sound_DeleteListLocks();
	CoUninitialize();
	return 0;
}
