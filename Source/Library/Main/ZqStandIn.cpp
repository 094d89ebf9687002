// ZqStandIn.cpp
// The record of stand-in calls.

#include "ZqStandIn.h"

#include <stddef.h>

namespace
{

const int32_t StandInRecordSize = 4096;

struct StandInRecordState
{
	const char *Names[StandInRecordSize];
	volatile long Count;
};

StandInRecordState StandIns;

} // namespace

void StandIn_Record(const char *name)
{
	long index = __atomic_fetch_add(&StandIns.Count, 1, __ATOMIC_SEQ_CST);
	if (index < StandInRecordSize)
		StandIns.Names[index] = name;
	else
		__atomic_fetch_sub(&StandIns.Count, 1, __ATOMIC_SEQ_CST);
}

int32_t StandIn_GetCount(void)
{
	long count = StandIns.Count;
	return count < StandInRecordSize ? (int32_t)count : StandInRecordSize;
}

const char *StandIn_GetName(int32_t index)
{
	if (index < 0 || index >= StandIn_GetCount())
		return NULL;
	return StandIns.Names[index];
}

void StandIn_Clear(void)
{
	StandIns.Count = 0;
}
