// ZqMask.cpp
// Mask screens: no mask screen exists yet.

#include "ZqMask.h"

#include "ZqStandIn.h"

MaskStateRecord MaskState;

int Mask_InitializeSystem(void)
{
	StandIn_Record("Mask_InitializeSystem");
	return 0;
}

int Mask_TerminateSystem(void)
{
	StandIn_Record("Mask_TerminateSystem");
	return 0;
}

int Mask_IsScreenInUse(void)
{
	return MaskState.UseFlag;
}

int SetMaskScreenEnabled(int)
{
	StandIn_Record("SetMaskScreenEnabled");
	return -1;
}
