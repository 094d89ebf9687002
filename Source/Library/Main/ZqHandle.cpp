// ZqHandle.cpp
// The handle manager.

#include "ZqHandle.h"

int Handle_Delete(int handle, int deferFlag, int deferFlag2)
{
	// No handle type is registered yet, so no handle is valid.
	(void)handle;
	(void)deferFlag;
	(void)deferFlag2;
	return -1;
}
