// How a test program's process ends.
//
// main returns through ZqTestExit(status). The C runtime then runs the
// program's own exit handlers as usual (every static destructor, the
// library's included, so a fault there still fails the run), and last of
// all the handler below flushes the C streams and ends the process with
// TerminateProcess instead of going on to ExitProcess.
//
// ExitProcess first tells every other thread to end and then, without
// waiting for them to be gone, runs the platform DLLs' detach routines and,
// in Wine, the Unix libraries' destructors. Under Wine 8 that order crashes
// a process that used sound now and then (SIGSEGV, status 139) after the
// program is done: the PulseAudio driver's detach, for one, disconnects its
// context without taking its lock, while its main-loop thread, told to end
// a moment before, may still be inside it. No program can end those threads
// itself; they belong to the platform's sound stack and live as long as the
// process. Ending with TerminateProcess skips only that platform teardown,
// which has nothing left to do for a process that is going away.
//
// Include it in the file that holds main only. A process that ends some
// other way (exit() from elsewhere, a death test's child) is left alone.

#pragma once

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

namespace ZqTestExitDetail
{
inline int status;
inline bool armed;

inline void End()
{
	if (!armed)
		return;
	fflush(nullptr);
	TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
}

// Registered before any static object is constructed, so that it runs
// after all of their destructors.
__attribute__((constructor(101))) static void Register()
{
	atexit(End);
}
} // namespace ZqTestExitDetail

// Returns status, for `return ZqTestExit(status);` at the end of main.
inline int ZqTestExit(int status)
{
	ZqTestExitDetail::status = status;
	ZqTestExitDetail::armed = true;
	return status;
}
