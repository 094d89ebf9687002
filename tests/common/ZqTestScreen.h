// ZqTestScreen.h
// What the X display shows: a screenshot of the whole display taken with
// ImageMagick's import, and host commands (xdotool and the like) that act
// on the display from outside the program. Wine starts a Unix program
// given by its path as a process of the host.

#ifndef ZQ_TEST_SCREEN_H
#define ZQ_TEST_SCREEN_H

#include "ZqLib.h"
#include "ZqTestWait.h"

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

// Starts `/bin/sh -c "command"` on the host; whether it could be started.
// A host process cannot be waited for from inside Wine: a caller waits for
// what the command does.
inline bool TestScreen_RunHost(const char *command)
{
	char line[512];
	snprintf(line, sizeof(line), "/bin/sh -c \"%s\"", command);
	STARTUPINFOA startup = {};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION process;
	if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
		return false;
	CloseHandle(process.hThread);
	CloseHandle(process.hProcess);
	return true;
}

// A screenshot of the whole X display, loaded by the library's own PNG
// decoder; false when it cannot be had. It is written with 8-bit channels
// (PNG24), whatever the display shows: import writes a palette file for a
// display of few colours.
inline bool TestScreen_Take(BaseImageRecord *shot)
{
	unsigned id = (unsigned)GetCurrentProcessId();
	char command[256];
	snprintf(command, sizeof(command),
	         "import -window root PNG24:/tmp/zqshot-%u.tmp.png && mv /tmp/zqshot-%u.tmp.png /tmp/zqshot-%u.png", id, id,
	         id);
	wchar_t path[64];
	swprintf(path, 64, L"Z:\\tmp\\zqshot-%u.png", id);
	DeleteFileW(path);
	if (!TestScreen_RunHost(command))
		return false;
	// The file appears whole once import is done.
	if (!TestWaitFor([&] { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }, 60))
		return false;
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	int result = Image_LoadWithAlpha(&params, path, NULL, 0, 0, NULL, 0, 0, shot, NULL, 0, 1);
	DeleteFileW(path);
	return result >= 0;
}

#endif
