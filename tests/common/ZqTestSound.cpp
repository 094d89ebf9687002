// ZqTestSound.cpp

#include "ZqTestSound.h"

#include "ZqLib.h"
#include "ZqSound.h"
#include "ZqSoundWin.h"

#include <string.h>

namespace
{

// Fills in the mix format itself, as no device supplies one. A frame is 2 channels of 2 bytes,
// hence the block align of 4 and 44100 * 4 = 176400 bytes per second.
int OpenTestOutput(void)
{
	SoundModuleState *sound = Sound_GetState();
	sound->SoftwareMixing = 1;
	SoundMixFormat &f = sound->MixFormat;
	memset(&f, 0, sizeof(f));
	f.formatTag = WAVE_FORMAT_PCM;
	f.nChannels = 2;
	f.nSamplesPerSec = 44100;
	f.nBlockAlign = 4;
	f.avgBytesPerSec = 44100 * 4;
	f.wBitsPerSample = 16;
	f.validBits = 16;
	return Sound_AllocMixWork(0, 4410);
}

int Nothing(void)
{
	return 0;
}

void NothingVoid(void)
{
}

int Fails(void)
{
	return -1;
}

// The entries go by position, so their order must follow SoundOutputBackEnds. OpenTestOutput is
// the only one that does any work; the others report -1, report 0 or do nothing.
const SoundOutputBackEnds TestOutput = {Fails,         Fails,      Fails,   OpenTestOutput, Fails,   Fails,
                                        NothingVoid,   NothingVoid, NothingVoid, Nothing,      Nothing, Nothing,
                                        Nothing,       Nothing,    Nothing};

} // namespace

int TestSound_Start(void)
{
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	// The processor count, which decides whether there is a sound thread.
	Window_LogSystemInfo();
	// Settings and back ends are put in place before Sound_InitializeSystem, so that the module
	// starts with them.
	memset(&SoundWin_GetState()->Settings, 0, sizeof(SoundOutputSettings));
	SoundWin_SetOutputBackEnds(&TestOutput);
	if (Sound_InitializeSystem() != 0)
		return -1;
	// The tests run the services themselves.
	SoundWin_StopSoundThread();
	return 0;
}

int TestSound_Stop(void)
{
	// The module ends while TestOutput is still installed and COM still initialized; both are
	// undone only afterwards.
	int result = Sound_TerminateSystem();
	SoundWin_SetOutputBackEnds(NULL);
	memset(&SoundWin_GetState()->Settings, 0, sizeof(SoundOutputSettings));
	CoUninitialize();
	return result;
}
