// ZqLog.h
// The library's log: every module writes its progress and failure messages
// through these entry points.
//
// TEMPORARY: a minimal sink with the log's entry points. It appends each
// text to "Log.txt" in the working directory (UTF-16LE with a byte-order
// mark, line feeds written as CR LF, no time prefix or indentation) and
// copies it to the debugger. The full log replaces this file whole.
//
// Lock order: the memory lock comes before the log lock. Log_Write takes
// the memory lock (Mem_Lock) before its own, so a thread that logs while
// allocating and one that allocates while logging cannot hold the two
// locks in opposite orders.

#ifndef ZQ_LOG_H
#define ZQ_LOG_H

#include <stdint.h>
#include <wchar.h>

// Entry kinds.
enum
{
	LOG_KIND_APPLICATION = 0,
	LOG_KIND_LIBRARY = 1
};

// Entry points: 0, or -1 when a non-zero error code was given or the entry
// was lost.
int Log_AddTextA(const char *text);          // CHAR encoding, application entry
int Log_AddTextCp932(const char *text);      // Shift-JIS, library entry
int Log_AddTextUtf16(const wchar_t *text);   // UTF-16LE, library entry
int Log_AddTextW(const wchar_t *text);       // WCHAR_T encoding, library entry
int Log_AddErrorUtf16(int errorCode, const wchar_t *text);
int Log_FormatCp932(const char *format, ...);
int Log_FormatUtf16(const wchar_t *format, ...);
int Log_FormatW(const wchar_t *format, ...);
int Log_FormatErrorUtf16(int errorCode, const wchar_t *format, ...);

// Control.
int Log_InitializeFile(void);
int Log_IncreaseIndent(void);
int Log_DecreaseIndent(void);
int Log_TerminateFile(void);
int Log_Write(int kind, int errorCode, const wchar_t *text);

#endif
