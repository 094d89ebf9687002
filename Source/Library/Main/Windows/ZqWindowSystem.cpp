// ZqWindowSystem.cpp
// The system found at start-up: the information log, the system version,
// the processor count, COM's start and end, and the monitor the window is
// placed on.

#include "ZqWindow_.h"

#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSystemWin.h"

using namespace WindowPrivate;

namespace
{

// The library's version, as the system information reports it.
const char ZQ_LIBRARY_VERSION[] = "1.00";

} // namespace

namespace WindowPrivate
{

// The graphics core's record of the monitor the window is placed on (its
// chosen monitor, else the primary one), collected when missing; NULL when
// the display information cannot be collected.
const DisplayInfo *MonitorRecord(void)
{
	// The count doubles as the mark for "not collected yet", so a collection that finds nothing is
	// tried again on the next call.
	if (GraphicsSystem.DisplayCount == 0)
		CollectDisplayInfo();
	if (GraphicsSystem.DisplayCount <= 0)
		return NULL;
	int index = GraphicsSystem.UseChosenDisplay ? GraphicsSystem.ChosenDisplay : GraphicsSystem.PrimaryDisplay;
	// A chosen or primary index outside the table falls back to the first display. The result
	// points into the graphics core's table and is not a copy.
	if (index < 0 || index >= GraphicsSystem.DisplayCount)
		index = 0;
	return &GraphicsSystem.Displays[index];
}

} // namespace WindowPrivate

// Fills in ProcessorCount, OsVersionCode and OsName while it writes the log, so the getters below
// have their values only after this has run. It also raises the timer resolution.
int Window_LogSystemInfo(void)
{
	EnsureSystemApisBound();
	Log_AddTextUtf16(L"システムの情報を出力します\n");
	Log_IncreaseIndent();

	wchar_t version[64];
	ConvertText(ZQ_LIBRARY_VERSION, -1, Text_GetCharEncoding(), version, (int)sizeof(version),
	            Text_GetWideEncoding());
	Log_FormatUtf16(L"ＺＱライブラリ Ver%s", version);

	SYSTEM_INFO info;
	SystemApiTable.GetSystemInfo(&info);
	WindowState.ProcessorCount = (int32_t)info.dwNumberOfProcessors;
	Log_FormatUtf16(L"論理プロセッサの数 : %d", WindowState.ProcessorCount);

	Log_AddTextUtf16(L"ＯＳ  ");
	OSVERSIONINFOEXW os;
	Mem_Fill(&os, 0, sizeof(os));
	os.dwOSVersionInfoSize = sizeof(os);
	// Windows tells the two structure versions apart by the size field. A system that refuses the
	// extended one is asked again with the size of the shorter structure, which is the beginning
	// of the same record.
	if (!Api_GetVersionExW((OSVERSIONINFOW *)&os))
	{
		os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
		Api_GetVersionExW((OSVERSIONINFOW *)&os);
	}
	int platform = (int)os.dwPlatformId;
	int major = (int)os.dwMajorVersion;
	int minor = (int)os.dwMinorVersion;
	// On the Windows 95 line the upper half of the build number repeats the version, so only the
	// lower 16 bits are the build.
	int build = platform == VER_PLATFORM_WIN32_NT ? (int)os.dwBuildNumber : (int)(os.dwBuildNumber & 0xFFFF);
	wchar_t versionName[64];
	int code;
	int tenOrLater = 0;
	// From Windows 8.1 on, GetVersionEx reports 6.2 to a program whose manifest does not name the
	// newer system. A result of 6.2 or higher is therefore checked against RtlGetVersion, which
	// has no such limit.
	if (platform == VER_PLATFORM_WIN32_NT && (major > 6 || (major == 6 && minor >= 2)))
	{
		if (SystemApiTable.RtlGetVersion != NULL)
		{
			RTL_OSVERSIONINFOW rtl;
			Mem_Fill(&rtl, 0, sizeof(rtl));
			rtl.dwOSVersionInfoSize = sizeof(rtl);
			// Zero is the success status. On failure the numbers from GetVersionEx stay in use.
			if (SystemApiTable.RtlGetVersion(&rtl) == 0)
			{
				major = (int)rtl.dwMajorVersion;
				minor = (int)rtl.dwMinorVersion;
				build = (int)rtl.dwBuildNumber;
			}
		}
		else
		{
			// Without RtlGetVersion the system can only be asked whether it is at least 10.0, not
			// which version it is. That is why this path has its own name and does not go through
			// the number table.
			OSVERSIONINFOEXW wanted;
			Mem_Fill(&wanted, 0, sizeof(wanted));
			wanted.dwOSVersionInfoSize = sizeof(wanted);
			wanted.dwMajorVersion = 10;
			wanted.dwMinorVersion = 0;
			DWORDLONG mask = SystemApiTable.VerSetConditionMask(
				SystemApiTable.VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), VER_MINORVERSION,
				VER_GREATER_EQUAL);
			tenOrLater = Api_VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask) ? 1 : 0;
		}
	}
	if (tenOrLater)
	{
		Str_CopyBounded(1200, versionName, sizeof(versionName), L"10 After");
		code = 0x10C;
	}
	else
		code = Window_OsVersionFromNumbers(platform, major, minor, build, os.szCSDVersion, versionName);
	WindowState.OsVersionCode = code;
	FormatText(1200, 1, Text_GetCharEncoding(), 1200, WindowState.OsName, 64, L"Windows %s", versionName);
	Log_FormatUtf16(L"%s ( Build %d %s )", WindowState.OsName, build, os.szCSDVersion);

	System_RaiseTimerResolution();
	Log_DecreaseIndent();
	return 0;
}

// Works only on its arguments, so it can be called with the numbers of another system. name may be
// NULL when just the code is wanted; otherwise it must have room for 64 wchar_t.
int Window_OsVersionFromNumbers(int platform, int major, int minor, int build, const wchar_t *serviceText,
                                wchar_t *name)
{
	// The NT line from 6.0 on in version order: Vista, 7, 8, 8.1, then 10.
	static const wchar_t *const SixNames[4] = {L"Vista", L"7", L"8", L"8.1"};
	const wchar_t *text = L"3.1";
	const wchar_t *edition = NULL;
	int code = 0x000;
	wchar_t first = serviceText != NULL ? serviceText[0] : 0;
	if (platform == VER_PLATFORM_WIN32_NT)
	{
		if (major <= 3)
		{
			text = L"NT 3.51";
			code = 0x104;
		}
		else if (major == 4)
		{
			text = L"4.0";
			code = 0x105;
		}
		else if (major == 5)
		{
			// Every 5.x other than 5.0 is reported as XP, 5.2 included.
			text = minor == 0 ? L"2000" : L"XP";
			code = minor == 0 ? 0x106 : 0x107;
		}
		else if (major == 6 && minor <= 3)
		{
			// The minor number is both index and offset: 6.1 gives SixNames[1], "7", and the code
			// 0x108 + 1 = 0x109. The limit of 3 in the condition keeps the index within the table.
			text = SixNames[minor];
			code = 0x108 + minor;
		}
		else
		{
			// Windows 11 still reports major version 10, so the build number decides: 10.0 with
			// build 22621 gives "11" and 0x10D, with build 19045 "10" and 0x10C.
			text = major >= 10 && build >= 22000 ? L"11" : L"10";
			code = major >= 10 && build >= 22000 ? 0x10D : 0x10C;
		}
	}
	else if (platform == VER_PLATFORM_WIN32_WINDOWS)
	{
		if (minor < 10)
		{
			text = L"95";
			code = 0x001;
			edition = first == L'C' ? L" OSR2" : NULL;
		}
		else if (minor < 90)
		{
			text = L"98";
			code = 0x002;
			edition = first == L'A' ? L" SE" : NULL;
		}
		else
		{
			text = L"Me";
			code = 0x003;
		}
	}

	if (name != NULL)
	{
		Str_CopyBounded(1200, name, 64 * sizeof(wchar_t), text);
		if (edition != NULL)
			Str_AppendBounded(1200, name, 64 * sizeof(wchar_t), edition);
	}
	return code;
}

int Window_GetOsVersionCode(void)
{
	return WindowState.OsVersionCode;
}

int Window_GetProcessorCount(void)
{
	return WindowState.ProcessorCount;
}

int System_InitializeCom(void)
{
	EnsureSystemApisBound();
	if (WindowState.ComInitialized)
		return -1;
	Log_AddTextUtf16(L"ＣＯＭの初期化... ");
	// S_FALSE, returned when the thread already had COM, is not a failure and must also be matched
	// by CoUninitialize, so it counts as started. After a real failure the flag stays 0 and
	// System_TerminateCom makes no call.
	if (SystemApiTable.CoInitializeEx == NULL || FAILED(SystemApiTable.CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
	{
		Log_AddTextUtf16(L"失敗\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	WindowState.ComInitialized = 1;
	return 0;
}

// COM is started for each thread separately, so this belongs on the thread that called
// System_InitializeCom.
int System_TerminateCom(void)
{
	EnsureSystemApisBound();
	if (!WindowState.ComInitialized)
		return -1;
	SystemApiTable.CoUninitialize();
	Log_AddTextUtf16(L"ＣＯＭを終了... 完了\n");
	WindowState.ComInitialized = 0;
	return 0;
}

// Every output pointer may be NULL, so callers ask just for what they need. The return value is 0
// whichever source was used.
int Window_GetMonitorState(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                           int *desktopWidth, int *desktopHeight, int *dpiX, int *dpiY)
{
	EnsureSystemApisBound();
	const DisplayInfo *record = MonitorRecord();
	if (record != NULL)
	{
		const DisplayInfo &display = *record;
		if (width != NULL) *width = display.Width;
		if (height != NULL) *height = display.Height;
		if (colorBits != NULL) *colorBits = display.ColorBits;
		if (refreshRate != NULL) *refreshRate = display.RefreshRate;
		if (left != NULL) *left = display.Left;
		if (top != NULL) *top = display.Top;
		if (desktopWidth != NULL) *desktopWidth = display.DesktopWidth;
		if (desktopHeight != NULL) *desktopHeight = display.DesktopHeight;
		if (dpiX != NULL) *dpiX = display.DpiX;
		if (dpiY != NULL) *dpiY = display.DpiY;
		return 0;
	}

	if (width != NULL)
		*width = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	if (height != NULL)
		*height = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
	// This path leaves left, top and the desktop size unwritten, so callers set those variables
	// beforehand, as ApplyWindowedStyle does with zeros.
	HDC dc = SystemApiTable.GetDC(NULL);
	// The colour depth is the product of both values: 32 bits on 1 plane give 32.
	if (colorBits != NULL)
		*colorBits = SystemApiTable.GetDeviceCaps(dc, BITSPIXEL) * SystemApiTable.GetDeviceCaps(dc, PLANES);
	if (refreshRate != NULL)
		*refreshRate = SystemApiTable.GetDeviceCaps(dc, VREFRESH);
	if (dpiX != NULL)
		*dpiX = SystemApiTable.GetDeviceCaps(dc, LOGPIXELSX);
	if (dpiY != NULL)
		*dpiY = SystemApiTable.GetDeviceCaps(dc, LOGPIXELSY);
	SystemApiTable.ReleaseDC(NULL, dc);
	return 0;
}

int Window_GetMonitorDpi(int *dpiX, int *dpiY, int monitor)
{
	EnsureSystemApisBound();
	// A negative number means the monitor the window is placed on; others index the display table
	// directly.
	if (monitor < 0)
		return Window_GetMonitorState(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, dpiX, dpiY);
	if (GraphicsSystem.DisplayCount == 0)
		CollectDisplayInfo();
	// Also catches an empty table, since even monitor 0 is not below a count of 0. The outputs are
	// left untouched then.
	if (monitor >= GraphicsSystem.DisplayCount)
		return -1;
	if (dpiX != NULL)
		*dpiX = GraphicsSystem.Displays[monitor].DpiX;
	if (dpiY != NULL)
		*dpiY = GraphicsSystem.Displays[monitor].DpiY;
	return 0;
}
