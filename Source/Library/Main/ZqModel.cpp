// ZqModel.cpp
// Models: no model handle type is registered yet.

#include "ZqModel.h"

#include "ZqStandIn.h"

int ZM1_InitializeSystem(void)
{
	StandIn_Record("ZM1_InitializeSystem");
	return 0;
}

int ZM1_TerminateSystem(void)
{
	StandIn_Record("ZM1_TerminateSystem");
	return 0;
}

int ZM1_DeleteAllModels(void)
{
	StandIn_Record("ZM1_DeleteAllModels");
	return 0;
}

int ZM1_DeleteAllModelBases(void)
{
	StandIn_Record("ZM1_DeleteAllModelBases");
	return 0;
}

int ZM1_IsDeferredDrawPending(void)
{
	return 0;
}

int ZM1_FlushDeferredDraw(void)
{
	StandIn_Record("ZM1_FlushDeferredDraw");
	return 0;
}
