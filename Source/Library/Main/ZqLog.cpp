// ZqLog.cpp
// The log file and the on-screen log.

#include "ZqLog.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphics.h"
#include "ZqGraphicsD3D11.h"
#include "ZqHandle.h"
#include "ZqLogWin.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"
#include "ZqWinAPI.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <string.h>

namespace
{

const int FileNameUnits = 256;
const int DirectoryUnits = 1536;
const int PathUnits = DirectoryUnits + 1 + FileNameUnits;
// The writer assembles its output in pieces of this many units, so that it
// never allocates memory while it holds the log lock.
const int PieceUnits = 512;
const int EntryBufferBytes = 1024;

struct LogState
{
	int32_t LogOff;
	int32_t LibraryEntriesOff;
	int32_t TimePrefixOff;
	int32_t DatedName;
	wchar_t UserFileName[FileNameUnits];
	wchar_t FileName[FileNameUnits];
	wchar_t Directory[DirectoryUnits];
	int32_t Started;
	int32_t StartTime;
	int32_t Depth;
	int32_t LineOpen;
	int32_t Utf8;
	LockRecord Lock;
};

LogState Log;

const int ScreenLogLines = 80;
const int ScreenLogLineUnits = 255;

struct ScreenLogState
{
	int32_t Initialized;
	int32_t Shown;
	int32_t FontSize;
	int32_t OwnFont;     // -1 none, -2 creation failed
	int32_t FontNeeded;  // set again by the font module when the font is deleted
	int32_t UserFont;
	int32_t Area[4];     // left, top, right, bottom; empty: the main screen
	wchar_t Lines[ScreenLogLines][ScreenLogLineUnits];
	uint32_t Colors[ScreenLogLines][ScreenLogLineUnits][2]; // text colour, edge colour
};

ScreenLogState ScreenLog = {0, 0, 16, -1, 1, -1, {0, 0, 0, 0}, {}, {}};

// "<directory>\<file name>" into path (PathUnits units).
void Log_BuildFilePath(wchar_t *path)
{
	if (Log.Directory[0] == 0)
		File_GetCurrentDir(Log.Directory, sizeof(Log.Directory));
	Str_CopyBoundedW(path, PathUnits * sizeof(wchar_t), Log.Directory);
	uint32_t length = Str_Length(Text_WideEncoding(), path);
	if (length == 0 || (path[length - 1] != L'\\' && path[length - 1] != L'/'))
		Str_AppendBoundedW(path, PathUnits * sizeof(wchar_t), L"\\");
	Str_AppendBoundedW(path, PathUnits * sizeof(wchar_t), Log.FileName);
}

// The output of one write, handed to the file in pieces.
struct LogPiece
{
	const wchar_t *Path;
	wchar_t Units[PieceUnits];
	int Count;
	wchar_t Last;

	void Flush()
	{
		if (Count == 0)
			return;
		// A high surrogate stays for the next piece, with its low half.
		bool carry = Count > 1 && Units[Count - 1] >= 0xD800 && Units[Count - 1] <= 0xDBFF;
		wchar_t carried = Units[Count - 1];
		if (carry)
			Count--;
		Units[Count] = 0;
		Log_WriteFileText(Path, Units, Log.Utf8);
		Count = 0;
		if (carry)
			Units[Count++] = carried;
	}

	void Put(wchar_t unit)
	{
		if (Count == PieceUnits - 1)
			Flush();
		Units[Count++] = unit;
		Last = unit;
	}
};

int WriteEntry(int kind, int errorCode, const wchar_t *text, bool endLine);

// Converts text of an entry point into the WCHAR_T encoding and writes it;
// with endLine set the entry ends its line.
int WriteConverted(int kind, int errorCode, const void *text, TextEncodingId encoding, bool endLine)
{
	TextEncodingId wide = Text_WideEncoding();
	if (text == nullptr || encoding == wide)
		return WriteEntry(kind, errorCode, static_cast<const wchar_t *>(text), endLine);
	uint64_t size = ((uint64_t)Str_Length(encoding, text) + 16) * CodeUnitSize(wide);
	uint8_t fixed[EntryBufferBytes];
	uint8_t *converted = size <= sizeof(fixed) ? fixed
	                   : size <= 0x7FFFFFFF ? static_cast<uint8_t *>(Mem_Allocate((uint32_t)size, __FILE__, __LINE__))
	                                        : nullptr;
	if (converted == nullptr)
		return -1;
	ConvertText(text, -1, encoding, converted, size <= sizeof(fixed) ? (int)sizeof(fixed) : (int)size, wide);
	int result = WriteEntry(kind, errorCode, reinterpret_cast<const wchar_t *>(converted), endLine);
	if (converted != fixed)
		Mem_Free(converted);
	return result;
}

// Formats a UTF-16LE entry into buffer (1024 units); the writer ends its
// line.
void FormatUtf16Entry(wchar_t *buffer, const wchar_t *format, va_list args)
{
	const int units = 1024;
	FormatTextCore(ZQ_TEXTENC_UTF16LE, 1, Text_CharEncoding(), ZQ_TEXTENC_UTF16LE, buffer, units, format, args);
}

bool Log_IsScreenReady(void)
{
	if (Window_GetMainHandle() == nullptr)
		return false;
	if (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11)
		return D3D11_Dev_IsCreated() != 0;
	return Screen_GetDirectDrawObject() != nullptr;
}

} // namespace

int Log_InitializeFile(void)
{
	if (Log.Started == 1 || Log.LogOff == 1)
		return 0;

	if (Log.UserFileName[0] != 0)
		Str_CopyBoundedW(Log.FileName, sizeof(Log.FileName), Log.UserFileName);
	else if (Log.DatedName == 1)
	{
		DateTimeRecord now;
		System_GetLocalDateTime(&now);
		FormatTextW(Log.FileName, FileNameUnits, L"Log%d_%d_%d_%d_%d_%d.txt", now.Year, now.Month, now.Day,
		            now.Hour, now.Minute, now.Second);
	}
	else
		Str_CopyBoundedW(Log.FileName, sizeof(Log.FileName), L"Log.txt");

	wchar_t path[PathUnits];
	Log_BuildFilePath(path);
	Thread_InitCriticalSection(&Log.Lock);
	Log.Utf8 = 1;
	Log_CreateFile(path, Log.Utf8);

	Log.Depth = 0;
	Log.LineOpen = 0;
	Log.StartTime = System_GetTimeMs();
	Log.Started = 1;
	return 0;
}

int Log_IncreaseIndent(void)
{
	Log.Depth++;
	return 0;
}

int Log_DecreaseIndent(void)
{
	if (Log.Depth > 0)
		Log.Depth--;
	return 0;
}

int Log_TerminateFile(void)
{
	if (Log.Started == 1)
		Thread_DeleteCriticalSection(&Log.Lock);
	Log.Started = 0;
	return 0;
}

int Log_Write(int kind, int errorCode, const wchar_t *text)
{
	return WriteEntry(kind, errorCode, text, false);
}

namespace
{

// The writer. A text that does not end with a line feed leaves its line
// open for the next write, unless endLine is set: then the line ends here,
// once, whether or not the text ended it already. This is the one place
// that decides where a line of the log ends.
int WriteEntry(int kind, int errorCode, const wchar_t *text, bool endLine)
{
	int result = errorCode != 0 ? -1 : 0;
	if (errorCode != 0)
		System_SetLastError(errorCode, text);
	if (Log.LogOff == 1 || (kind == LOG_KIND_LIBRARY && Log.LibraryEntriesOff == 1) || text == nullptr)
		return result;
	if (Log.Started == 0)
	{
		Log_InitializeFile();
		if (Log.Started == 0)
			return -1;
	}

	// The memory lock comes before the log lock: whatever allocates while
	// the log lock is held (the narrow system calls may) keeps that order.
	Mem_Lock(__FILE__, __LINE__);
	Thread_LockCriticalSection(&Log.Lock, __FILE__, __LINE__);
	wchar_t path[PathUnits];
	Log_BuildFilePath(path);
	LogPiece piece;
	piece.Path = path;
	piece.Count = 0;
	piece.Last = 0;
	bool any = false;

	if (Log.LineOpen == 0)
	{
		if (Log.TimePrefixOff != 1)
		{
			wchar_t prefix[16];
			FormatTextW(prefix, 16, L"%d:", System_GetTimeMs() - Log.StartTime);
			for (const wchar_t *p = prefix; *p != 0; p++)
				piece.Put(*p);
			any = prefix[0] != 0;
		}
		for (int i = 0; i < Log.Depth; i++)
			piece.Put(L'\t');
		any = any || Log.Depth > 0;
	}

	// Line feeds become CR LF up to the first one that already follows a
	// carriage return; the rest of the text is copied unchanged.
	bool converting = true;
	for (int i = 0; text[i] != 0; i++)
	{
		if (converting && text[i] == L'\n')
		{
			if (i > 0 && text[i - 1] == L'\r')
				converting = false;
			else
				piece.Put(L'\r');
		}
		piece.Put(text[i]);
		any = true;
	}
	if (endLine && piece.Last != L'\n')
	{
		piece.Put(L'\r');
		piece.Put(L'\n');
		any = true;
	}

	if (any)
		Log.LineOpen = piece.Last != L'\n' ? 1 : 0;
	piece.Flush();
	Thread_UnlockCriticalSection(&Log.Lock);
	Mem_Unlock();
	return result;
}

} // namespace

int Log_AddTextA(const char *text)
{
	return WriteConverted(LOG_KIND_APPLICATION, 0, text, Text_CharEncoding(), false);
}

int Log_AddTextCp932(const char *text)
{
	return WriteConverted(LOG_KIND_LIBRARY, 0, text, ZQ_TEXTENC_SHIFTJIS, false);
}

int Log_AddTextUtf16(const wchar_t *text)
{
	return WriteConverted(LOG_KIND_LIBRARY, 0, text, ZQ_TEXTENC_UTF16LE, false);
}

int Log_AddLineUtf16(const wchar_t *text)
{
	return WriteConverted(LOG_KIND_LIBRARY, 0, text, ZQ_TEXTENC_UTF16LE, true);
}

int Log_AddTextW(const wchar_t *text)
{
	return Log_Write(LOG_KIND_LIBRARY, 0, text);
}

int Log_AddLineW(const wchar_t *text)
{
	return WriteEntry(LOG_KIND_LIBRARY, 0, text, true);
}

int Log_AddErrorUtf16(int errorCode, const wchar_t *text)
{
	return WriteConverted(LOG_KIND_LIBRARY, errorCode, text, ZQ_TEXTENC_UTF16LE, false);
}

int Log_FormatCp932(const char *format, ...)
{
	char buffer[2048];
	va_list args;
	va_start(args, format);
	FormatTextCore(ZQ_TEXTENC_SHIFTJIS, 0, ZQ_TEXTENC_SHIFTJIS, Text_WideEncoding(), buffer, sizeof(buffer), format,
	               args);
	va_end(args);
	return WriteConverted(LOG_KIND_LIBRARY, 0, buffer, ZQ_TEXTENC_SHIFTJIS, true);
}

int Log_FormatUtf16(const wchar_t *format, ...)
{
	wchar_t buffer[1024];
	va_list args;
	va_start(args, format);
	FormatUtf16Entry(buffer, format, args);
	va_end(args);
	return Log_AddLineUtf16(buffer);
}

int Log_FormatW(const wchar_t *format, ...)
{
	wchar_t buffer[2048];
	va_list args;
	va_start(args, format);
	FormatTextListW(buffer, 2048, format, args);
	va_end(args);
	return WriteEntry(LOG_KIND_LIBRARY, 0, buffer, true);
}

int Log_FormatErrorUtf16(int errorCode, const wchar_t *format, ...)
{
	wchar_t buffer[1024];
	va_list args;
	va_start(args, format);
	FormatUtf16Entry(buffer, format, args);
	va_end(args);
	return WriteConverted(LOG_KIND_LIBRARY, errorCode, buffer, ZQ_TEXTENC_UTF16LE, true);
}

// ---------------------------------------------------------------------------
// The on-screen log

int Log_InitScreenLog(void)
{
	if (!Log_IsScreenReady())
		return -1;
	if (ScreenLog.Initialized == 1)
		return 0;
	ScreenLog.Initialized = 1;
	ScreenLog.FontSize = 16;
	ScreenLog.OwnFont = -1;
	ScreenLog.FontNeeded = 1;
	ScreenLog.Shown = 0;
	memset(ScreenLog.Lines, 0, sizeof(ScreenLog.Lines));
	return 0;
}

int Log_IsScreenLogUsed(void)
{
	return ScreenLog.Shown;
}

int Log_CreateScreenLogFont(void)
{
	if (ScreenLog.Initialized == 0 && Log_InitScreenLog() != 0)
		return 0;
	if (ScreenLog.FontNeeded == 0)
		return 0;
	FontCreateSettings params;
	Font_GetDefaultCreateParam(&params);
	ScreenLog.OwnFont = CreateFontToHandle(&params, nullptr, 16, 4, 1, -1, -1, 0, -1, 0);
	if (ScreenLog.OwnFont < 0)
		ScreenLog.OwnFont = -2;
	else
		Font_SetLostNotifyFlag(ScreenLog.OwnFont, &ScreenLog.FontNeeded);
	ScreenLog.FontNeeded = 0;
	return 0;
}

void Log_DrawScreenLog(void)
{
	int left = ScreenLog.Area[0], top = ScreenLog.Area[1];
	int width = ScreenLog.Area[2] - left, height = ScreenLog.Area[3] - top;
	if (width <= 0 || height <= 0)
	{
		left = top = 0;
		Screen_GetMainSize(&width, &height);
	}
	Log_CreateScreenLogFont();

	int font = ScreenLog.OwnFont;
	int lineHeight = ScreenLog.FontSize;
	if (ScreenLog.UserFont > 0)
	{
		int size = Font_GetSizeToHandle(ScreenLog.UserFont);
		if (size > 0)
		{
			font = ScreenLog.UserFont;
			lineHeight = size;
		}
	}
	int lines = height / lineHeight;
	if (lines > ScreenLogLines)
		lines = ScreenLogLines;

	for (int line = 0; line < lines; line++)
	{
		const wchar_t *text = ScreenLog.Lines[line];
		const uint32_t(*colors)[2] = ScreenLog.Colors[line];
		int x = left;
		int y = top + line * lineHeight;
		for (int start = 0; start < ScreenLogLineUnits && text[start] != 0;)
		{
			// One run of characters with the same pair of colours.
			int end = start + 1;
			while (end < ScreenLogLineUnits && text[end] != 0 && colors[end][0] == colors[start][0] &&
			       colors[end][1] == colors[start][1])
				end++;
			Font_DrawWideStringToHandle(x, y, text + start, end - start, colors[start][0], font, colors[start][1]);
			x += Font_GetWideStringWidth(text + start, 0, end - start, font);
			start = end;
		}
	}
}

int Log_TermScreenLog(void)
{
	if (ScreenLog.Initialized == 0)
		return 0;
	if (ScreenLog.OwnFont >= 0 && ScreenLog.FontNeeded == 0)
		Handle_Delete(ScreenLog.OwnFont, 0, 0);
	ScreenLog.FontNeeded = 1;
	ScreenLog.OwnFont = -1;
	ScreenLog.Initialized = 0;
	return 0;
}
