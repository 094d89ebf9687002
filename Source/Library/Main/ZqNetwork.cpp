// ZqNetwork.cpp
// The network: never made ready.

#include "ZqNetwork.h"

#include "ZqStandIn.h"

int Net_ProcessMessages(int)
{
	StandIn_Record("Net_ProcessMessages");
	return 0;
}

int Net_TerminateSystem(void)
{
	StandIn_Record("Net_TerminateSystem");
	return 0;
}

int Net_HandleSocketMessage(HWND, UINT, WPARAM, LPARAM)
{
	StandIn_Record("Net_HandleSocketMessage");
	return 0;
}
