// ZqWindow.h
// The window module. So far it holds the library-wide API lock, which lives
// in the module's WindowState record, and answers for the main window
// (none yet).

#ifndef ZQ_WINDOW_H
#define ZQ_WINDOW_H

#include "ZqWinAPI.h"

#include <stdint.h>

// The library-wide API lock: recursive per thread, handed to waiting
// threads in the order they arrived.
void ApiLock_Enter(void);
void ApiLock_Leave(void);
// Closes the queue's events and the guard; the next ApiLock_Enter creates
// them again.
void ApiLock_Close(void);

// The main window, or NULL while there is none.
HWND Window_GetMainHandle(void);

#endif
