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
	int32_t ValueCounts[StandInRecordSize];
	uint64_t Values[StandInRecordSize][ZQ_STANDIN_MAX_VALUES];
	volatile long Count;
};

StandInRecordState StandIns;

struct StandInObjectState
{
	int32_t On;
	int32_t FailAt;
	int32_t Calls;
	uint32_t Next;
	uint8_t Dummies[4096];
};

StandInObjectState StandInObjects;

} // namespace

void StandIn_Record(const char *name)
{
	StandIn_RecordValues(name, 0, NULL);
}

void StandIn_RecordValues(const char *name, int32_t count, const uint64_t *values)
{
	long index = __atomic_fetch_add(&StandIns.Count, 1, __ATOMIC_SEQ_CST);
	if (index >= StandInRecordSize)
	{
		// Giving the claim back keeps the count at 4096 once the log is full, so index 4096 is
		// dropped.
		__atomic_fetch_sub(&StandIns.Count, 1, __ATOMIC_SEQ_CST);
		return;
	}
	if (count > ZQ_STANDIN_MAX_VALUES)
		count = ZQ_STANDIN_MAX_VALUES;
	for (int32_t i = 0; i < count; i++)
		StandIns.Values[index][i] = values[i];
	StandIns.ValueCounts[index] = count;
	// Only the pointer is kept, so the name must outlive the log entry.
	StandIns.Names[index] = name;
}

int32_t StandIn_GetCount(void)
{
	// The count can briefly exceed the capacity while a surplus call is being taken back, hence
	// the clamp.
	long count = StandIns.Count;
	return count < StandInRecordSize ? (int32_t)count : StandInRecordSize;
}

const char *StandIn_GetName(int32_t index)
{
	if (index < 0 || index >= StandIn_GetCount())
		return NULL;
	return StandIns.Names[index];
}

const uint64_t *StandIn_GetValues(int32_t index, int32_t *count)
{
	if (index < 0 || index >= StandIn_GetCount())
		return NULL;
	*count = StandIns.ValueCounts[index];
	return StandIns.Values[index];
}

void StandIn_Clear(void)
{
	StandIns.Count = 0;
}

void StandIn_SetObjects(int on, int failAt)
{
	StandInObjects.On = on;
	StandInObjects.FailAt = failAt;
	StandInObjects.Calls = 0;
}

void *StandIn_NewObject(void)
{
	StandInObjectState &objects = StandInObjects;
	// Calls advances only while objects are on; with failAt 3 the third call gets NULL, and 0
	// never matches.
	if (!objects.On || ++objects.Calls == objects.FailAt)
		return NULL;
	return &objects.Dummies[objects.Next++ % sizeof(objects.Dummies)];
}
