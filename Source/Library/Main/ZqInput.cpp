// ZqInput.cpp
// Input: no device is read yet.

#include "ZqInput.h"

#include "ZqStandIn.h"

int Input_InitializeSystem(void)
{
	StandIn_Record("Input_InitializeSystem");
	return 0;
}

int Input_TerminateSystem(void)
{
	StandIn_Record("Input_TerminateSystem");
	return 0;
}

int Input_RefreshKeyState(int)
{
	StandIn_Record("Input_RefreshKeyState");
	return 0;
}

int Input_ProcessPadTimers(void)
{
	StandIn_Record("Input_ProcessPadTimers");
	return 0;
}

int Input_SetupPads(void)
{
	StandIn_Record("Input_SetupPads");
	return 0;
}

int Input_RefreshVibration(void)
{
	StandIn_Record("Input_RefreshVibration");
	return 0;
}

int Input_ReacquireDevices(void)
{
	StandIn_Record("Input_ReacquireDevices");
	return 0;
}

int Input_LogMouseClick(int, int, int)
{
	StandIn_Record("Input_LogMouseClick");
	return 0;
}

int Input_LogMouseEvent(int, int, int, int, int)
{
	StandIn_Record("Input_LogMouseEvent");
	return 0;
}

int Input_AddTouchRecord(const TouchInputRecord *)
{
	StandIn_Record("Input_AddTouchRecord");
	return 0;
}

int Input_SetFlagA(void)
{
	StandIn_Record("Input_SetFlagA");
	return 0;
}

int Input_ClearFlagA(void)
{
	StandIn_Record("Input_ClearFlagA");
	return 0;
}

int Input_SetFlagB(void)
{
	StandIn_Record("Input_SetFlagB");
	return 0;
}

int Input_ClearFlagB(void)
{
	StandIn_Record("Input_ClearFlagB");
	return 0;
}
