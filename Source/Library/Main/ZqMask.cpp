// ZqMask.cpp
// Mask screens: no mask screen exists yet.

#include "ZqMask.h"

#include "ZqStandIn.h"

int Mask_IsScreenInUse(void)
{
	return 0;
}

int SetMaskScreenEnabled(int)
{
	StandIn_Record("SetMaskScreenEnabled");
	return -1;
}
