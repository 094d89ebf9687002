// ZqSystemWin.h
// The library's clocks and system services.
//
// TEMPORARY: only the millisecond clock, the local date and time, and the
// last error kept from the log so far; the timer and system-service
// modules' full implementation replaces this file whole.

#ifndef ZQ_SYSTEM_WIN_H
#define ZQ_SYSTEM_WIN_H

#include <stdint.h>
#include <wchar.h>

// Year, month, day, hour, minute, second, local time.
struct DateTimeRecord
{
	int32_t Year;
	int32_t Month;
	int32_t Day;
	int32_t Hour;
	int32_t Minute;
	int32_t Second;
};

// Milliseconds, 31 bits, wrapping; -1 when the multimedia timer is missing.
int32_t System_GetTimeMs(void);
int32_t System_GetLocalDateTime(DateTimeRecord *dateTime);

// Keeps the code and text (in the WCHAR_T encoding, or none) of the last log
// entry that carried an error code.
int32_t System_SetLastError(int32_t code, const wchar_t *text);

#endif
