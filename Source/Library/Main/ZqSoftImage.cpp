// ZqSoftImage.cpp
// Soft-image handles: no handle type is registered yet.

#include "ZqSoftImage.h"

#include "ZqStandIn.h"

int SoftImage_InitializeSystem(void)
{
	StandIn_Record("SoftImage_InitializeSystem");
	return 0;
}

int SoftImage_TerminateSystem(void)
{
	StandIn_Record("SoftImage_TerminateSystem");
	return 0;
}

int SoftImage_DeleteAll(void)
{
	StandIn_Record("SoftImage_DeleteAll");
	return 0;
}
