// Plays a tone through the sound module and a handle, as a program does,
// until the device has played it. Exits 0, or 1 when a step fails.
//
//   SoundPlayTone            a 1-s 440-Hz file loaded as a normal sound and
//                            played until it ends, through WASAPI
//   SoundPlayTone dsound     the same through DirectSound
//   SoundPlayTone stream     a 0.4-s 441-Hz file streamed in loop mode for
//                            1.2 s, across its loop point, then played out

#include "ZqLib.h"
#include "ZqSound.h"
#include "ZqSoundWin.h"
#include "../common/ZqTestExit.h"

#define _USE_MATH_DEFINES
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace
{

int Fail(const char *step)
{
	fprintf(stderr, "SoundPlayTone: %s failed\n", step);
	return 1;
}

// Waits up to ten seconds for a condition, looking every 10 ms.
template <typename Condition> bool WaitFor(Condition condition)
{
	for (int i = 0; i < 1000 && !condition(); i++)
		Sleep(10);
	return condition();
}

int WriteTone(const wchar_t *name, int frames, double hz)
{
	std::vector<int16_t> samples((size_t)frames * 2);
	for (int i = 0; i < frames; i++)
		samples[i * 2] = samples[i * 2 + 1] = (int16_t)(8000 * sin(2 * M_PI * hz * i / 44100));
	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.nSamplesPerSec = 44100;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 4;
	format.nAvgBytesPerSec = 44100 * 4;
	void *image = NULL;
	int64_t size = 0;
	if (Sound_BuildWaveImage(&image, &size, &format, 18, samples.data(), (int64_t)samples.size() * 2) != 0)
		return -1;
	HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	DWORD written = 0;
	BOOL ok = file != INVALID_HANDLE_VALUE && WriteFile(file, image, (DWORD)size, &written, NULL);
	if (file != INVALID_HANDLE_VALUE)
		CloseHandle(file);
	Mem_Free(image);
	return ok ? 0 : -1;
}

} // namespace

static int Play(int argc, char **argv)
{
	const char *mode = argc > 1 ? argv[1] : "";
	const bool stream = strcmp(mode, "stream") == 0;
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	Window_LogSystemInfo();
	if (strcmp(mode, "dsound") == 0)
		SoundWin_GetState()->Settings.UsePlatformBuffers = 1;
	if (Sound_InitializeSystem() != 0)
		return Fail("starting the sound module");
	if (WriteTone(L"playtone.wav", stream ? 17600 : 44100, stream ? 441.0 : 440.0) != 0)
		return Fail("writing the tone");
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	if (stream)
	{
		params.createKind = ZQ_STREAMSOURCE_FILEIMAGE;
		params.loopStartSample = 0;
		params.loopEndSample = 17600;
	}
	int32_t handle = Sound_CreateFromFile(&params, L"playtone.wav", 1, -1, 0, 0);
	if (handle < 0)
		return Fail("loading");
	SoundModuleState *sound = Sound_GetState();
	if (!stream)
	{
		if (Sound_Play(handle, ZQ_SOUNDPLAY_WAIT, 1) != 0)
			return Fail("playing");
	}
	else
	{
		if (Sound_Play(handle, ZQ_SOUNDPLAY_LOOP, 1) != 0)
			return Fail("playing");
		const uint64_t start = sound->Mix.mixedFrameCount;
		const uint64_t rate = sound->MixFormat.nSamplesPerSec;
		if (!WaitFor([&] { return sound->Mix.mixedFrameCount > start + rate * 12 / 10; }))
			return Fail("looping");
		Sound_Stop(handle, 1);
		if (!WaitFor([&] { return Sound_IsPlaying(handle) == 0; }))
			return Fail("playing out");
	}
	// The end of the tone is still in the device's buffer: a quarter of a
	// second of silence pushes it out.
	if (sound->SoftwareMixing)
	{
		const uint64_t mixed = sound->Mix.mixedFrameCount;
		WaitFor([&] { return sound->Mix.mixedFrameCount > mixed + sound->MixFormat.nSamplesPerSec / 4; });
	}
	else
	{
		DWORD start = GetTickCount();
		WaitFor([&] { return GetTickCount() - start > 250; });
	}
	Handle_Delete(handle, 0, 0);
	if (Sound_TerminateSystem() != 0)
		return Fail("ending the sound module");
	CoUninitialize();
	return 0;
}

int main(int argc, char **argv)
{
	return ZqTestExit(Play(argc, argv));
}
