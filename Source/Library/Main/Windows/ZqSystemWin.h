// ZqSystemWin.h
// The library's life and its system services: the public start and end
// with the fixed start-up and end sequences and the fatal-error exit; the
// clocks and the frame wait; and the small shared services (the end
// request, the last error, the asynchronous-loading switch, clipboard text
// and random numbers).

#ifndef ZQ_SYSTEM_WIN_H
#define ZQ_SYSTEM_WIN_H

#include "ZqWinAPI.h"

#include <stdint.h>
#include <wchar.h>

// ---- Start and end ----

// 0 started (also when already started), -1 failed. A failed start takes
// down again whatever it had started, so a later call starts clean.
int InitializeLibrary(void);
// Ends the library; 0 (also when it was not started).
int TerminateLibrary(void);
// The two sequences without the API lock.
int System_Initialize(void);
int System_Terminate(void);
// Logs the text (WCHAR_T encoding), ends the library and the process with
// -1. Does not return.
int System_FatalError(const wchar_t *text);
int System_FatalErrorFromUtf16(const wchar_t *text);
int System_FatalErrorFmtUtf16(const wchar_t *format, ...);

// 1 from the end of a successful start to the end of the library.
int System_IsLibraryStarted(void);
// 1 while the start-up sequence runs.
int System_IsStartingUp(void);
// The start options; all 0 in this system.
int System_IsNoWindowMode(void);
int System_IsGraphicsSideSkipped(void);

// ---- The message pump ----
// One pass: the window messages, activation changes that arrived meanwhile
// and the per-pass services of the other modules. 0, or -1 once the program
// is quitting. While the window is inactive (and running while inactive is
// off) one call rests until it is active again. PumpMessages takes the API
// lock; System_PollMessages does not. Main thread (another thread makes one
// sweep and runs the services).
int PumpMessages(void);
int System_PollMessages(void);

// ---- Clocks and waits ----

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
// Microseconds; all ones when no clock is available.
uint64_t System_GetTimeUs(void);
// The system count: the performance counter, or the multimedia timer in
// milliseconds when the counter is missing or less precise.
uint64_t System_GetPerfCount(void);
// The tick rate of the system count.
uint64_t System_GetPerfCountRate(void);
uint64_t System_MsToPerfCount(uint64_t milliseconds);
uint64_t System_PerfCountToUs(uint64_t ticks);
uint64_t System_PerfCountToNs(uint64_t ticks);
int32_t System_GetLocalDateTime(DateTimeRecord *dateTime);
void System_FileTimeToLocalDateTime(const FILETIME *fileTime, DateTimeRecord *dateTime);
// The frame wait: pumps and sleeps until 4 ms are left, then spins. A
// negative duration waits nothing. Main thread only.
int WaitMilliseconds(int milliseconds);

// Reads the performance-counter frequency; the counter is used from then on
// when the system has one.
void System_ReadPerfFrequency(void);
// Raises the multimedia timer's resolution and compares the two clocks
// (window creation).
void System_TestTimerAccuracy(void);
// The multimedia timer's resolution: raised to its minimum period, lowered
// again (once per raise).
void System_RaiseTimerResolution(void);
void System_LowerTimerResolution(void);

// ---- Services ----

int System_RequestEnd(void);
int System_IsEndRequested(void);
int System_ClearEndRequest(void);
// Keeps the code and the text (WCHAR_T encoding, or none) of the last log
// entry that carried an error code.
int System_SetLastError(int32_t code, const wchar_t *text);
int32_t System_GetLastErrorCode(void);

// The asynchronous-loading switch: 0 at start.
int Async_IsLoadEnabled(void);
int Async_SetLoadEnabled(int flag);

// Clipboard text. Reading: with a buffer, the text copied bounded by the
// capacity in bytes (a negative capacity copies it whole) and 0; without a
// buffer, the text's size in bytes + 1; -1 when there is no text or the
// clipboard cannot be opened. Writing: 0, or -1 when the clipboard cannot
// be opened or the copy cannot be made.
int System_ReadClipboardText(wchar_t *buffer, int capacity);
int System_WriteClipboardText(const wchar_t *text);

// Random numbers: MT19937 with the 1998 seeding; window creation seeds it
// with the millisecond clock.
void Math_SeedMt19937(uint32_t seed);
uint32_t Math_NextMt19937(void);
// 0 to max inclusive.
int GetRandomUpTo(int max);

#endif
