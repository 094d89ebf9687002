// ZqLogWin.h
// The log's file writes on Windows.

#ifndef ZQ_LOGWIN_H
#define ZQ_LOGWIN_H

#include <wchar.h>

// Replaces the file at path with an empty one holding the byte-order mark
// (UTF-8 when utf8 is 1, else UTF-16LE). Failures are ignored.
void Log_CreateFile(const wchar_t *path, int utf8);

// Appends output (WCHAR_T text) to the file at path, in UTF-8 when utf8 is
// 1, and copies it to the debugger; -1 without the multimedia library bound.
int Log_WriteFileText(const wchar_t *path, const wchar_t *output, int utf8);

#endif
