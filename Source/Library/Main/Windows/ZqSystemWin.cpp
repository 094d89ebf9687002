// ZqSystemWin.cpp
// TEMPORARY: the millisecond clock, the local date and time, the file-time
// conversion, the last error, a pump with no window to serve yet and the
// asynchronous-loading switch; the timer, message-pump and system-service
// modules replace this file.

#include "ZqSystemWin.h"

#include "ZqChar.h"
#include "ZqWinAPI.h"

namespace
{

int32_t LastErrorCode;
wchar_t LastErrorText[4096];
int32_t UseAsyncLoad;

void CopySystemTime(const SYSTEMTIME &time, DateTimeRecord *dateTime)
{
	dateTime->Year = time.wYear;
	dateTime->Month = time.wMonth;
	dateTime->Day = time.wDay;
	dateTime->Hour = time.wHour;
	dateTime->Minute = time.wMinute;
	dateTime->Second = time.wSecond;
}

} // namespace

int32_t System_GetTimeMs(void)
{
	EnsureSystemApisBound();
	if (SystemApiTable.timeGetTime == NULL)
	{
		BindSystemApis();
		if (SystemApiTable.timeGetTime == NULL)
			return -1;
	}
	return (int32_t)(SystemApiTable.timeGetTime() & 0x7FFFFFFF);
}

int32_t System_GetLocalDateTime(DateTimeRecord *dateTime)
{
	EnsureSystemApisBound();
	SYSTEMTIME time;
	SystemApiTable.GetLocalTime(&time);
	CopySystemTime(time, dateTime);
	return 0;
}

void System_FileTimeToLocalDateTime(const FILETIME *fileTime, DateTimeRecord *dateTime)
{
	EnsureSystemApisBound();
	FILETIME local;
	SYSTEMTIME time;
	SystemApiTable.FileTimeToLocalFileTime(fileTime, &local);
	SystemApiTable.FileTimeToSystemTime(&local, &time);
	CopySystemTime(time, dateTime);
}

int32_t System_PollMessages(void)
{
	return 0;
}

int32_t System_SetLastError(int32_t code, const wchar_t *text)
{
	LastErrorCode = code;
	if (text == nullptr)
		LastErrorText[0] = 0;
	else
		Str_CopyBoundedW(LastErrorText, sizeof(LastErrorText), text);
	return 0;
}

int32_t Async_IsLoadEnabled(void)
{
	return UseAsyncLoad != 0 ? 1 : 0;
}

int32_t Async_SetLoadEnabled(int32_t enabled)
{
	UseAsyncLoad = enabled;
	return 0;
}
