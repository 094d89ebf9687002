// ZqSoundConvert.cpp
// Sound conversion: no platform decoder exists yet.

#include "ZqSoundConvert.h"

#include "ZqStandIn.h"

int SoundConv_InitializePlatform(void)
{
	StandIn_Record("SoundConv_InitializePlatform");
	return 0;
}

int SoundConv_TerminatePlatform(void)
{
	StandIn_Record("SoundConv_TerminatePlatform");
	return 0;
}
