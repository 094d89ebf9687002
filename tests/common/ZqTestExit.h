// How a test program's process ends.
//
// main returns through ZqTestExit(status). The C runtime then runs the
// program's own exit handlers as usual (every static destructor, the
// library's included, so a fault there still fails the run), and last of
// all the handler below flushes the C streams and ends the process with
// TerminateProcess instead of going on to ExitProcess.
//
// ExitProcess ends the process in Wine by closing its connection to the
// Wine server and then calling the Unix exit(), which runs the destructors
// of every Unix library the process loaded (Mesa and LLVM, PulseAudio,
// GStreamer and theirs). The server sees the connection close, counts the
// process as ended and, if the Unix process is still there about half a
// second later, kills it (SIGKILL, status 137). On a loaded machine those
// destructors can take that long, and a run whose tests all passed, whose
// last line was written, ended with 137. TerminateProcess on the process
// itself ends it at once (the Unix _exit()), before the server is told:
// it skips only the platform DLLs' detach routines and those destructors,
// which have nothing left to do for a process that is going away.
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
