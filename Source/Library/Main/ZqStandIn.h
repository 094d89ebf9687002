// ZqStandIn.h
// The record of calls made to stand-in functions: services of modules that
// are not written yet answer with fixed results and note their name here, so
// that tests can check in which order the library calls them. A module
// drops its notes as it gets its real body.

#ifndef ZQ_STAND_IN_H
#define ZQ_STAND_IN_H

#include <stdint.h>
#include <string.h>

// The most argument values one call keeps.
const int32_t ZQ_STANDIN_MAX_VALUES = 32;

// Notes a call; the record keeps the first 4096 names since the last clear.
void StandIn_Record(const char *name);
// Notes a call with its arguments as 64-bit values (see StandIn_RecordCall);
// values past ZQ_STANDIN_MAX_VALUES are dropped.
void StandIn_RecordValues(const char *name, int32_t count, const uint64_t *values);
int32_t StandIn_GetCount(void);
// The name of call `index`, or NULL outside the record.
const char *StandIn_GetName(int32_t index);
// The argument values of call `index` and their count; NULL outside the
// record.
const uint64_t *StandIn_GetValues(int32_t index, int32_t *count);
void StandIn_Clear(void);

// Stand-ins that make objects (the call layers of the Direct3D back ends)
// ask here for them. While objects are on, each call gets a distinct dummy
// address (an address only, never to be called), except the call numbered
// failAt counting from the switch (0: none fails), which gets NULL; while
// they are off (the default) every call gets NULL, as without a device.
void StandIn_SetObjects(int on, int failAt);
void *StandIn_NewObject(void);

// How an argument is noted: integers sign- or zero-extended, floats by their
// bits, pointers by their address.
inline uint64_t StandIn_Value(int32_t value)
{
	return (uint64_t)(int64_t)value;
}

inline uint64_t StandIn_Value(uint32_t value)
{
	return value;
}

inline uint64_t StandIn_Value(float value)
{
	uint32_t bits;
	memcpy(&bits, &value, sizeof(bits));
	return bits;
}

inline uint64_t StandIn_Value(double value)
{
	uint64_t bits;
	memcpy(&bits, &value, sizeof(bits));
	return bits;
}

inline uint64_t StandIn_Value(const void *pointer)
{
	return (uint64_t)(uintptr_t)pointer;
}

// Notes a call with the values of all its arguments.
template <typename... Args> void StandIn_RecordCall(const char *name, Args... args)
{
	const uint64_t values[sizeof...(Args) + 1] = {StandIn_Value(args)..., 0};
	StandIn_RecordValues(name, (int32_t)sizeof...(Args), values);
}

#endif
