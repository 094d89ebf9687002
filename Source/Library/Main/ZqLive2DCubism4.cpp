// ZqLive2DCubism4.cpp
// Live2D Cubism models: nothing is loaded yet.

#include "ZqLive2DCubism4.h"

#include "ZqStandIn.h"

int Live2DCubism_InitializeSystem(void)
{
	StandIn_Record("Live2DCubism_InitializeSystem");
	return 0;
}

int Live2DCubism_TerminateSystem(void)
{
	StandIn_Record("Live2DCubism_TerminateSystem");
	return 0;
}

int Live2DCubism_DeleteAllModels(void)
{
	StandIn_Record("Live2DCubism_DeleteAllModels");
	return 0;
}
