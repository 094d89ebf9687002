// ZqLog.cpp
// TEMPORARY: a minimal log sink with the log's entry points. Each text is
// appended to "Log.txt" (UTF-16LE with a byte-order mark, created anew on
// the first write of a run) and copied to the debugger. The full log, with
// its time prefixes, indentation and UTF-8 file, replaces this file whole.

#include "ZqLog.h"

#include "ZqChar.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <stdarg.h>

namespace
{

const wchar_t LogFileName[] = L"Log.txt";

struct LogSinkState
{
	int32_t Started;
	int32_t Depth;
	LockRecord Lock;
};

LogSinkState LogSink;

void AppendToFile(const wchar_t *text, uint32_t units)
{
	if (units == 0)
		return;
	HANDLE file = SystemApiTable.CreateFileW(LogFileName, GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
	                                         FILE_ATTRIBUTE_NORMAL, NULL);
	if (file == INVALID_HANDLE_VALUE)
		return;
	SystemApiTable.SetFilePointer(file, 0, NULL, FILE_END);
	DWORD written;
	SystemApiTable.WriteFile(file, text, units * sizeof(wchar_t), &written, NULL);
	SystemApiTable.CloseHandle(file);
}

// Converts narrow text to UTF-16 through the system's code page and logs
// it as an entry of the given kind.
int WriteNarrow(int kind, const char *text, UINT codePage)
{
	if (text == NULL)
		return 0;
	EnsureSystemApisBound();
	wchar_t local[1024];
	int units = SystemApiTable.MultiByteToWideChar(codePage, 0, text, -1, NULL, 0);
	if (units <= 0)
		return -1;
	wchar_t *buffer = local;
	if (units > 1024)
	{
		buffer = (wchar_t *)Mem_Allocate((uint32_t)units * sizeof(wchar_t), __FILE__, __LINE__);
		if (buffer == NULL)
			return -1;
	}
	SystemApiTable.MultiByteToWideChar(codePage, 0, text, -1, buffer, units);
	int result = Log_Write(kind, 0, buffer);
	if (buffer != local)
		Mem_Free(buffer);
	return result;
}

int32_t CharEncoding(void)
{
	if (Text_GetCharEncoding() == 0)
		EnsureDefaultEncodings();
	return Text_GetCharEncoding();
}

UINT CharCodePage(void)
{
	int32_t encoding = CharEncoding();
	return encoding == 32764 || encoding == 32765 ? 1252 : (UINT)encoding;
}

// Formats a UTF-16 line: the text, then a line feed when it fits.
void FormatWideLine(wchar_t *buffer, uint32_t capacity, const wchar_t *format, va_list args)
{
	FormatTextCore(1200, 1, CharEncoding(), 1200, buffer, (int32_t)capacity, format, args);
	uint32_t length = Str_Length(1200, buffer);
	if (length + 1 < capacity)
	{
		buffer[length] = L'\n';
		buffer[length + 1] = 0;
	}
}

} // namespace

int Log_InitializeFile(void)
{
	if (LogSink.Started)
		return 0;
	EnsureSystemApisBound();
	Thread_InitCriticalSection(&LogSink.Lock);
	SystemApiTable.DeleteFileW(LogFileName);
	HANDLE file = SystemApiTable.CreateFileW(LogFileName, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
	                                         NULL);
	if (file != INVALID_HANDLE_VALUE)
	{
		const unsigned char mark[2] = {0xFF, 0xFE};
		DWORD written;
		SystemApiTable.WriteFile(file, mark, sizeof(mark), &written, NULL);
		SystemApiTable.CloseHandle(file);
	}
	LogSink.Depth = 0;
	LogSink.Started = 1;
	return 0;
}

int Log_IncreaseIndent(void)
{
	LogSink.Depth++;
	return 0;
}

int Log_DecreaseIndent(void)
{
	if (LogSink.Depth > 0)
		LogSink.Depth--;
	return 0;
}

int Log_TerminateFile(void)
{
	if (LogSink.Started)
	{
		Thread_DeleteCriticalSection(&LogSink.Lock);
		LogSink.Started = 0;
	}
	return 0;
}

int Log_Write(int, int errorCode, const wchar_t *text)
{
	int result = errorCode != 0 ? -1 : 0;
	if (text == NULL)
		return result;
	if (!LogSink.Started && Log_InitializeFile() != 0)
		return -1;

	Mem_Lock(__FILE__, __LINE__);
	Thread_LockCriticalSection(&LogSink.Lock, __FILE__, __LINE__);
	// Line feeds become CR LF; the text goes out in pieces of a local buffer.
	wchar_t buffer[1024];
	uint32_t used = 0;
	for (const wchar_t *p = text; *p != 0; p++)
	{
		if (used + 2 > sizeof(buffer) / sizeof(buffer[0]))
		{
			AppendToFile(buffer, used);
			used = 0;
		}
		if (*p == L'\n' && (p == text || p[-1] != L'\r'))
			buffer[used++] = L'\r';
		buffer[used++] = *p;
	}
	AppendToFile(buffer, used);
	SystemApiTable.OutputDebugStringW(text);
	Thread_UnlockCriticalSection(&LogSink.Lock);
	Mem_Unlock();
	return result;
}

int Log_AddTextA(const char *text)
{
	return WriteNarrow(LOG_KIND_APPLICATION, text, CharCodePage());
}

int Log_AddTextCp932(const char *text)
{
	return WriteNarrow(LOG_KIND_LIBRARY, text, 932);
}

int Log_AddTextUtf16(const wchar_t *text)
{
	return Log_Write(LOG_KIND_LIBRARY, 0, text);
}

int Log_AddTextW(const wchar_t *text)
{
	return Log_Write(LOG_KIND_LIBRARY, 0, text);
}

int Log_AddErrorUtf16(int errorCode, const wchar_t *text)
{
	return Log_Write(LOG_KIND_LIBRARY, errorCode, text);
}

int Log_FormatCp932(const char *format, ...)
{
	char buffer[2048];
	va_list args;
	va_start(args, format);
	FormatTextCore(932, 0, 932, 1200, buffer, sizeof(buffer), format, args);
	va_end(args);
	uint32_t length = Str_Length(932, buffer);
	if (length + 1 < sizeof(buffer))
	{
		buffer[length] = '\n';
		buffer[length + 1] = 0;
	}
	return Log_AddTextCp932(buffer);
}

int Log_FormatUtf16(const wchar_t *format, ...)
{
	wchar_t buffer[1024];
	va_list args;
	va_start(args, format);
	FormatWideLine(buffer, 1024, format, args);
	va_end(args);
	return Log_AddTextUtf16(buffer);
}

int Log_FormatW(const wchar_t *format, ...)
{
	wchar_t buffer[2048];
	va_list args;
	va_start(args, format);
	FormatWideLine(buffer, 2048, format, args);
	va_end(args);
	return Log_Write(LOG_KIND_LIBRARY, 0, buffer);
}

int Log_FormatErrorUtf16(int errorCode, const wchar_t *format, ...)
{
	wchar_t buffer[1024];
	va_list args;
	va_start(args, format);
	FormatWideLine(buffer, 1024, format, args);
	va_end(args);
	return Log_AddErrorUtf16(errorCode, buffer);
}
