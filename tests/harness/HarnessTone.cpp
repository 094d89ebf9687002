// Plays one second of a 440 Hz sine, peak 8000, on the default wave-out
// device and waits until it has been played.

#include <windows.h>
#include <mmsystem.h>

#define _USE_MATH_DEFINES
#include <math.h>
#include <stdio.h>
#include <vector>

#include "../common/ZqTestExit.h"

static int Play()
{
	const int rate = 44100;
	// One second of tone, then one of silence: the tone has left the buffer
	// long before the device reports the buffer done.
	std::vector<short> samples(rate * 2 * 2);
	for (int i = 0; i < rate; i++)
		samples[i * 2] = samples[i * 2 + 1] = static_cast<short>(8000 * sin(2 * M_PI * 440 * i / rate));

	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.nSamplesPerSec = rate;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 4;
	format.nAvgBytesPerSec = rate * 4;
	HWAVEOUT device;
	HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
	if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) !=
	    MMSYSERR_NOERROR)
	{
		printf("no wave-out device\n");
		return 1;
	}
	WAVEHDR header = {};
	header.lpData = reinterpret_cast<LPSTR>(samples.data());
	header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(short));
	waveOutPrepareHeader(device, &header, sizeof(header));
	waveOutWrite(device, &header, sizeof(header));
	while (!(header.dwFlags & WHDR_DONE))
		WaitForSingleObject(done, 100);
	Sleep(500);
	waveOutUnprepareHeader(device, &header, sizeof(header));
	waveOutClose(device);
	printf("played\n");
	return 0;
}

int main()
{
	return ZqTestExit(Play());
}
