// ZqLog.h
// The log: "Log.txt" in the working directory, written in UTF-8 with a
// byte-order mark. Each line starts with the milliseconds since the log
// started and one tab per indentation level; line feeds are written as
// CR LF. Every write opens, appends to and closes the file and also goes to
// the debugger output.
//
// Lock order: the memory lock comes before the log lock. Log_Write takes
// the memory lock (Mem_Lock) before its own, so a thread that logs while
// allocating and one that allocates while logging cannot hold the two
// locks in opposite orders. The writer itself allocates nothing.

#ifndef ZQ_LOG_H
#define ZQ_LOG_H

#include <stdint.h>
#include <wchar.h>

// Entry kinds.
enum
{
	LOG_KIND_APPLICATION = 0, // suppressed only by the log-off switch
	LOG_KIND_LIBRARY = 1      // also suppressed by the library-entries-off switch
};

// Each returns 0, or -1 when an error code was given, the log could not
// start or a conversion buffer could not be allocated.
int Log_AddTextA(const char *text);             // CHAR encoding, application entry
int Log_AddTextCp932(const char *text);         // Shift-JIS
int Log_AddTextUtf16(const wchar_t *text);      // UTF-16LE
// A whole line: the text, then a line end unless it has one of its own.
// The formatting entries end their lines the same way; the plain entries
// leave a text without a line end open for the next write ("....  " then
// "成功\n").
int Log_AddLineUtf16(const wchar_t *text);
int Log_AddTextW(const wchar_t *text);          // WCHAR_T encoding
int Log_AddLineW(const wchar_t *text);          // WCHAR_T encoding, a whole line
int Log_AddErrorUtf16(int errorCode, const wchar_t *text);
int Log_FormatCp932(const char *format, ...);
int Log_FormatUtf16(const wchar_t *format, ...);
int Log_FormatW(const wchar_t *format, ...);
int Log_FormatErrorUtf16(int errorCode, const wchar_t *format, ...);

int Log_InitializeFile(void);
int Log_IncreaseIndent(void);
int Log_DecreaseIndent(void);
int Log_TerminateFile(void);
int Log_Write(int kind, int errorCode, const wchar_t *text);

// The on-screen log: 80 lines drawn with a font at screen flip while shown.
int Log_InitScreenLog(void);
int Log_IsScreenLogUsed(void);
void Log_DrawScreenLog(void);
int Log_CreateScreenLogFont(void);
int Log_TermScreenLog(void);

#endif
