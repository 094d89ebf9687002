// ZqSystemWin.h
// The library's clocks.
//
// TEMPORARY: only the millisecond clock so far; the timer module's full
// implementation replaces this file whole.

#ifndef ZQ_SYSTEM_WIN_H
#define ZQ_SYSTEM_WIN_H

#include <stdint.h>

// Milliseconds, 31 bits, wrapping; -1 when the multimedia timer is missing.
int32_t System_GetTimeMs(void);

#endif
