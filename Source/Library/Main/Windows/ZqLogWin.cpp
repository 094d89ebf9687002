// ZqLogWin.cpp
// The log's file writes on Windows.

#include "ZqLogWin.h"
#include "ZqChar.h"
#include "ZqWinAPI.h"
#include "ZqMemory.h"

// Opens, writes and closes the file within each call, so no handle is shared between calls.
// Log_CreateFile starts a fresh file with its byte-order mark, and Log_WriteFileText then adds
// text at the end; both need the same utf8 value, or the text will not match the mark. Each binds
// the system APIs first, because the writes go through SystemApiTable.
void Log_CreateFile(const wchar_t *path, int utf8)
{
	EnsureSystemApisBound();
	Api_DeleteFileW(path);
	HANDLE file = Api_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE || file == nullptr)
		return;
	static const BYTE Utf8Mark[3] = {0xEF, 0xBB, 0xBF};
	static const BYTE Utf16Mark[2] = {0xFF, 0xFE};
	DWORD written;
	if (utf8 == 1)
		SystemApiTable.WriteFile(file, Utf8Mark, sizeof(Utf8Mark), &written, nullptr);
	else
		SystemApiTable.WriteFile(file, Utf16Mark, sizeof(Utf16Mark), &written, nullptr);
	SystemApiTable.CloseHandle(file);
}

int Log_WriteFileText(const wchar_t *path, const wchar_t *output, int utf8)
{
	EnsureSystemApisBound();
	if (SystemApiTable.WinmmDll == nullptr)
		return -1;

	HANDLE file = Api_CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	// A file that cannot be opened does not end the call: the text still reaches the debugger and
	// the result is 0.
	bool open = file != INVALID_HANDLE_VALUE && file != nullptr;
	if (open)
		SystemApiTable.SetFilePointer(file, 0, nullptr, FILE_END);

	TextEncodingId wide = Text_WideEncoding();
	uint32_t units = Str_Length(wide, output);
	DWORD written;
	if (utf8 == 1)
	{
		// Short texts (all the writer's pieces) convert on the stack.
		char fixed[4104];
		// Eight bytes are allowed per code unit, plus eight. 512 units need 4104 bytes and just
		// fit the stack buffer; 513 need 4112 and go to the heap.
		uint64_t size = (uint64_t)units * 8 + 8;
		char *converted = size <= sizeof(fixed) ? fixed
		                : size <= 0x7FFFFFFF ? static_cast<char *>(Mem_Allocate((uint32_t)size, __FILE__, __LINE__))
		                                     : nullptr;
		if (converted == nullptr)
		{
			if (open)
				SystemApiTable.CloseHandle(file);
			return -1;
		}
		int bytes = ConvertText(output, -1, wide, converted, (int)size, ZQ_TEXTENC_UTF8) - 1;
		if (open && bytes > 0)
			SystemApiTable.WriteFile(file, converted, (DWORD)bytes, &written, nullptr);
		if (converted != fixed)
			Mem_Free(converted);
	}
	else if (open && units > 0)
		SystemApiTable.WriteFile(file, output, units * CodeUnitSize(wide), &written, nullptr);

	Api_OutputDebugStringW(output);
	if (open)
		SystemApiTable.CloseHandle(file);
	return 0;
}
