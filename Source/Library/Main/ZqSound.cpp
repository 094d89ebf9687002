// ZqSound.cpp
// The sound system: nothing plays yet.

#include "ZqSound.h"

#include "ZqStandIn.h"

int Sound_InitializeSystem(void)
{
	StandIn_Record("Sound_InitializeSystem");
	return 0;
}

int Sound_TerminateSystem(void)
{
	StandIn_Record("Sound_TerminateSystem");
	return 0;
}

void Sound_StopCurrentMusic(void)
{
	StandIn_Record("Sound_StopCurrentMusic");
}

void Sound_ProcessStreams(void)
{
	StandIn_Record("Sound_ProcessStreams");
}

void Sound_RefillSoftPlayers(void)
{
	StandIn_Record("Sound_RefillSoftPlayers");
}

void Sound_ProcessBufferCycles(void)
{
	StandIn_Record("Sound_ProcessBufferCycles");
}

void Sound_PruneFinishedFromPlayList(void)
{
	StandIn_Record("Sound_PruneFinishedFromPlayList");
}

void Sound_DeleteFinishedSounds(void)
{
	StandIn_Record("Sound_DeleteFinishedSounds");
}

void Sound_ProcessAllMusic(void)
{
	StandIn_Record("Sound_ProcessAllMusic");
}

void Sound_ProcessDeviceChange(void)
{
	StandIn_Record("Sound_ProcessDeviceChange");
}

void Sound_SetAllSoundsPaused(int)
{
	StandIn_Record("Sound_SetAllSoundsPaused");
}

void Sound_SetSoftPlayersPaused(int)
{
	StandIn_Record("Sound_SetSoftPlayersPaused");
}

void Sound_OnMidiNotify(void)
{
	StandIn_Record("Sound_OnMidiNotify");
}
