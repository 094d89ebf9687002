// ZqSystemWin.cpp
// TEMPORARY: the millisecond clock; the timer module replaces this file.

#include "ZqSystemWin.h"

#include "ZqWinAPI.h"

int32_t System_GetTimeMs(void)
{
	EnsureSystemApisBound();
	if (SystemApiTable.timeGetTime == NULL)
	{
		BindSystemApis();
		if (SystemApiTable.timeGetTime == NULL)
			return -1;
	}
	return (int32_t)(SystemApiTable.timeGetTime() & 0x7FFFFFFF);
}
