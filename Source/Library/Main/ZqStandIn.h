// ZqStandIn.h
// The record of calls made to stand-in functions: services of modules that
// are not written yet answer with fixed results and note their name here, so
// that tests can check in which order the library calls them. A module
// drops its notes as it gets its real body.

#ifndef ZQ_STAND_IN_H
#define ZQ_STAND_IN_H

#include <stdint.h>

// Notes a call; the record keeps the first 4096 names since the last clear.
void StandIn_Record(const char *name);
int32_t StandIn_GetCount(void);
// The name of call `index`, or NULL outside the record.
const char *StandIn_GetName(int32_t index);
void StandIn_Clear(void);

#endif
