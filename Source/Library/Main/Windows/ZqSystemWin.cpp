// ZqSystemWin.cpp
// TEMPORARY: the millisecond clock, the local date and time and the last
// error; the timer and system-service modules replace this file.

#include "ZqSystemWin.h"

#include "ZqChar.h"
#include "ZqWinAPI.h"

namespace
{

int32_t LastErrorCode;
wchar_t LastErrorText[4096];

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
	dateTime->Year = time.wYear;
	dateTime->Month = time.wMonth;
	dateTime->Day = time.wDay;
	dateTime->Hour = time.wHour;
	dateTime->Minute = time.wMinute;
	dateTime->Second = time.wSecond;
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
