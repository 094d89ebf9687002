// ZqSystemWin.h
// The library's clocks, the message pump and system services.
//
// TEMPORARY: only the millisecond clock, the local date and time, the
// file-time conversion, the last error kept from the log, a pump that has
// no window to serve yet, and the asynchronous-loading switch so far; the
// timer, message-pump and system-service modules' full implementation
// replaces this file whole.

#ifndef ZQ_SYSTEM_WIN_H
#define ZQ_SYSTEM_WIN_H

#include "ZqWinAPI.h"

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
// A file time converted to local time.
void System_FileTimeToLocalDateTime(const FILETIME *fileTime, DateTimeRecord *dateTime);

// The message pump without the API lock: 0, or -1 once the program quits.
int32_t System_PollMessages(void);

// Keeps the code and text (in the WCHAR_T encoding, or none) of the last log
// entry that carried an error code.
int32_t System_SetLastError(int32_t code, const wchar_t *text);

// The asynchronous-loading switch: 0 at start. Loaders pass it on as their
// asynchronous flag and handle deletions as their defer flag.
int32_t Async_IsLoadEnabled(void);
int32_t Async_SetLoadEnabled(int32_t enabled);

#endif
