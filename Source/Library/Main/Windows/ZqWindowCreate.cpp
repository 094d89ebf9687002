// ZqWindowCreate.cpp
// The window's creation and end: the class, the windowed and full-screen
// windows, the start-up checks, and the undoing of a start that failed.

#include "ZqWindow_.h"

#include "ZqASyncLoad.h"
#include "ZqBaseImage.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqGraphics.h"
#include "ZqHandle.h"
#include "ZqInputString.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSystemWin.h"

#include <stddef.h>

using namespace WindowPrivate;

namespace WindowPrivate
{

// Brings the main window into being and takes it down again. Start-up clears the run state,
// prepares the timer, file and loading services, refuses a second instance, then registers the
// class, creates and shows the window and starts the loading threads. A failure on the way goes
// through one path that logs, requests the end and undoes the earlier steps. The end restores the
// screen saver, input method and cursor, then closes the window and pumps until it is destroyed.
// Handles and flags in WindowState tell the undo and the end what there is to release.
HICON LoadWindowIcon(void)
{
	// With NULL as the module, the id names one of the system's own icons; a nonzero IconId is a
	// resource of this program.
	if (WindowState.IconId == 0)
		return Api_LoadIconW(NULL, MAKEINTRESOURCEW(32512));
	return Api_LoadIconW(WindowState.Instance, MAKEINTRESOURCEW(WindowState.IconId));
}

} // namespace WindowPrivate

namespace
{

void SwitchScreenSaverOff(void)
{
	BOOL active = TRUE;
	// The user's setting is read only the first time; a later read would return the value written
	// below.
	if (!WindowState.ScreenSaverOff)
	{
		Api_SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
		WindowState.ScreenSaverWasActive = active;
		WindowState.ScreenSaverOff = 1;
	}
	// SPIF_SENDCHANGE alone tells other programs but does not write the change to the user's
	// profile.
	Api_SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, NULL, SPIF_SENDCHANGE);
}

// Gives the user's setting back.
void RestoreScreenSaver(void)
{
	BOOL active = WindowState.ScreenSaverOff ? WindowState.ScreenSaverWasActive : TRUE;
	Api_SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active ? 1 : 0, NULL, SPIF_SENDCHANGE);
	WindowState.ScreenSaverOff = 0;
}

// Removes the quit message a destroyed window of ours left in the queue.
void DropPendingQuit(void)
{
	MSG message;
	// The filter covers WM_QUIT alone, so other messages stay queued, and the call returns at once
	// if there is none.
	SystemApiTable.PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// Undoes what a window creation that failed had done, so that a later
// start finds everything as before.
void UndoFailedWindowStart(void)
{
	if (WindowState.MainWindowHandle != NULL && SystemApiTable.IsWindow(WindowState.MainWindowHandle))
	{
		SystemApiTable.DestroyWindow(WindowState.MainWindowHandle);
		DropPendingQuit();
	}
	// The class can be unregistered only after its window is gone, so this follows DestroyWindow.
	if (WindowState.ClassRegistered)
	{
		Api_UnregisterClassW(WindowState.ClassName, WindowState.Instance);
		WindowState.ClassRegistered = 0;
	}
	RestoreScreenSaver();
	Async_StopThreads();
	File_Terminate();
	Async_Terminate();
	System_LowerTimerResolution();
	WindowState.CreatingWindow = 0;
}

// A window creation failure with its logged reason and error code.
int FailWindowStart(int errorCode, const wchar_t *message)
{
	if (message != NULL)
		Log_AddErrorUtf16(errorCode, message);
	WindowState.QuitFlag = 1;
	System_RequestEnd();
	UndoFailedWindowStart();
	return -1;
}

void LogMemoryState(void)
{
	double total = 0.0;
	double available = 0.0;
	// The newer call is looked up at run time from 2000 (0x106) on, so that the program still
	// loads on systems whose kernel lacks it.
	if (WindowState.OsVersionCode >= 0x106 && SystemApiTable.Kernel32Dll != NULL)
	{
		typedef BOOL(WINAPI * MemoryStatusExFunction)(LPMEMORYSTATUSEX);
		MemoryStatusExFunction statusEx =
			(MemoryStatusExFunction)(void *)GetProcAddress(SystemApiTable.Kernel32Dll, "GlobalMemoryStatusEx");
		if (statusEx != NULL)
		{
			MEMORYSTATUSEX status;
			// The system checks this length and fails the call when it is not set.
			status.dwLength = sizeof(status);
			if (statusEx(&status))
			{
				// Bytes to megabytes: 2147483648 / 1048576 gives 2048.00.
				total = (double)status.ullTotalPhys / 1048576.0;
				available = (double)status.ullAvailPhys / 1048576.0;
				Log_FormatUtf16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, available);
			}
		}
	}
	// A total of 0 means the newer call was missing or failed, so the older one supplies the
	// numbers.
	if (total == 0.0)
	{
		MEMORYSTATUS status;
		status.dwLength = sizeof(status);
		SystemApiTable.GlobalMemoryStatus(&status);
		total = (double)status.dwTotalPhys / 1048576.0;
		available = (double)status.dwAvailPhys / 1048576.0;
		Log_FormatUtf16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, available);
		wchar_t text[64];
		FormatText(1200, 1, Text_GetCharEncoding(), 1200, text, 64, L"%.2fMB\n", available);
		Api_OutputDebugStringW(text);
	}
}

// The client size of a new window in a window: a set window size, or the
// base size times the scale rates, which follow the monitor's DPI unless
// set explicitly.
void ComputeCreateClientSize(int baseWidth, int baseHeight, int dpiX, int dpiY, int *width, int *height)
{
	double rateX, rateY;
	// A freely set client size is used as it is and leaves the scale rates untouched.
	if (WindowState.WindowSizeSet && WindowState.FreeClientSize)
	{
		*width = WindowState.WindowWidth;
		*height = WindowState.WindowHeight;
		return;
	}
	if (WindowState.WindowSizeSet)
	{
		Window_SetScaleRate((double)WindowState.WindowWidth / baseWidth,
		                    (double)WindowState.WindowHeight / baseHeight);
		Window_GetScaleRate(&rateX, &rateY);
	}
	else
	{
		Window_GetScaleRate(&rateX, &rateY);
		// 96 DPI is a scale of 1. With rates of 1.0 and a monitor of 144 DPI, 144 / 96.0 gives
		// 1.5, so a 640 x 480 base becomes a 960 x 720 client area. An explicitly set rate is not
		// multiplied.
		if (WindowState.ScaleRateSet == 0 && (dpiX != 96 || dpiY != 96))
		{
			rateX *= dpiX / 96.0;
			rateY *= dpiY / 96.0;
			Window_SetScaleRate(rateX, rateY);
		}
	}
	*width = Math_TruncToInt(baseWidth * rateX);
	*height = Math_TruncToInt(baseHeight * rateY);
}

HWND CreateWindowedMainWindow(void)
{
	Log_AddTextUtf16(L"ウインドウモード起動用のウインドウを作成します\n");
	uint32_t exStyle = Window_GetModeExStyle(WindowState.StyleMode, 1) | WindowedExtraExStyle();
	uint32_t style = Window_GetModeStyle(WindowState.StyleMode, 1) | WindowedExtraStyle();
	WindowState.CursorVisible = 1;

	int monitorWidth = 0, monitorHeight = 0, monitorLeft = 0, monitorTop = 0, dpiX = 96, dpiY = 96;
	Window_GetMonitorState(&monitorWidth, &monitorHeight, NULL, NULL, &monitorLeft, &monitorTop, NULL, NULL, &dpiX,
	                       &dpiY);
	int baseWidth, baseHeight;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	int clientWidth, clientHeight;
	ComputeCreateClientSize(baseWidth, baseHeight, dpiX, dpiY, &clientWidth, &clientHeight);

	// Window creation takes the outer size, so the client size is first widened by the frame of
	// these very styles.
	RECT adjusted = AdjustForFrame(clientWidth, clientHeight, style, exStyle);
	int width = RectWidth(adjusted);
	int height = RectHeight(adjusted);
	// Centres the outer size within the monitor, then shifts by the frame's offset. For a 1920 x
	// 1080 monitor at (0, 0) and an adjusted rectangle of (-8, -31, 648, 488), the size is 656 x
	// 519, left is 632 - 8 = 624 and top is 280 - 31 = 249.
	int left = monitorLeft + (monitorWidth - width) / 2 + adjusted.left;
	int top = monitorTop + (monitorHeight - height) / 2 + adjusted.top;
	LogWindowRect(left, top, left + width, top + height);
	// A set position replaces the centred one after the log line, so the log shows the centred
	// place.
	if (WindowState.PositionSet)
	{
		left = WindowState.PositionX;
		top = WindowState.PositionY;
	}
	return Api_CreateWindowExW(exStyle, WindowState.ClassName, WindowState.CaptionText, style, left, top, width,
	                           height, NULL, WindowState.MenuHandle, WindowState.Instance, NULL);
}

HWND CreateFullScreenMainWindow(void)
{
	Log_AddTextUtf16(L"フルスクリーンモード用のウインドウを作成します\n");
	// The displays are collected only when no earlier step has done so.
	if (GraphicsSystem.DisplayCount == 0)
		CollectDisplayInfo();
	int left = 0, top = 0, width = 0, height = 0, dpiX = 96, dpiY = 96;
	Window_GetMonitorState(&width, &height, NULL, NULL, &left, &top, NULL, NULL, &dpiX, &dpiY);
	double rateX, rateY;
	Window_GetScaleRate(&rateX, &rateY);
	if (WindowState.ScaleRateSet == 0 && (dpiX != 96 || dpiY != 96))
		Window_SetScaleRate(rateX * dpiX / 96.0, rateY * dpiY / 96.0);
	// Only the wish is stored here; Window_Initialize applies it once the window exists.
	WindowState.CursorVisible = 0;

	int baseWidth, baseHeight;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	// The window starts at the monitor's corner with the base size, not the monitor's size.
	HWND window = Api_CreateWindowExW(Window_GetModeExStyle(WindowState.StyleMode, 0), WindowState.ClassName,
	                                  WindowState.CaptionText, Window_GetModeStyle(WindowState.StyleMode, 0), left,
	                                  top, baseWidth, baseHeight, NULL, WindowState.MenuHandle, WindowState.Instance,
	                                  NULL);
	// The client rectangle is recorded as the whole monitor, except for kinds 2 and 3, where it
	// has the base size. With a monitor at (1920, 0) of 1920 x 1080 and a 640 x 480 base, right
	// and bottom are 3840 and 1080, or 2560 and 480 for those kinds.
	SetRect(&WindowState.ClientScreenRect, left, top, left + width, top + height);
	int kind = Screen_GetFullScreenKind();
	if (kind == 2 || kind == 3)
	{
		WindowState.ClientScreenRect.right = left + baseWidth;
		WindowState.ClientScreenRect.bottom = top + baseHeight;
	}
	return window;
}

int RegisterWindowClass(void)
{
	Log_AddTextUtf16(L"ウインドウクラスを登録します... ");
	WNDCLASSEXW windowClass;
	Mem_Fill(&windowClass, 0, sizeof(windowClass));
	windowClass.cbSize = sizeof(windowClass);
	windowClass.style = CS_HREDRAW | CS_VREDRAW;
	windowClass.lpfnWndProc = Window_Procedure;
	windowClass.hInstance = WindowState.Instance;
	// An icon handle takes precedence over the icon resource.
	windowClass.hIcon = WindowState.IconHandle != NULL ? WindowState.IconHandle : LoadWindowIcon();
	windowClass.hCursor = Api_LoadCursorW(NULL, MAKEINTRESOURCEW(32512));
	// The null brush keeps the system from erasing the client area, which would flicker between
	// presents.
	windowClass.hbrBackground = (HBRUSH)SystemApiTable.GetStockObject(NULL_BRUSH);
	windowClass.lpszClassName = WindowState.ClassName;
	if (Api_RegisterClassExW(&windowClass) == 0)
		return -1;
	WindowState.ClassRegistered = 1;
	Log_AddTextUtf16(L"登録に成功しました\n");
	return 0;
}

} // namespace

int Window_Initialize(void)
{
	// Everything but the kept settings starts from zero.
	size_t resetOffset = offsetof(WindowStateRecord, Instance);
	// Clears from Instance to the end of the record. A setting that must survive until start-up
	// therefore has to be declared before Instance in WindowStateRecord.
	Mem_Fill(reinterpret_cast<char *>(&WindowState) + resetOffset, 0,
	         (uint32_t)(sizeof(WindowStateRecord) - resetOffset));

	// A window supplied by the user was set before start-up, so its handle must stay.
	if (!WindowState.UserWindowFlag)
		WindowState.MainWindowHandle = NULL;
	EnsureSystemApisBound();
	WindowState.Instance = Api_GetModuleHandleW(NULL);
	WindowState.MainThreadId = SystemApiTable.GetCurrentThreadId();
	Async_Initialize(WindowState.MainThreadId);
	File_Initialize();
	// The name must be ready before the double-start check and the class registration, which both
	// use it.
	Window_SetupClassName();

	LogMemoryState();
	int baseWidth, baseHeight;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	System_ReadPerfFrequency();
	System_TestTimerAccuracy();
	Math_SeedMt19937((uint32_t)System_GetTimeMs());
	SwitchScreenSaverOff();

	if (!System_IsNoWindowMode())
	{
		Log_AddTextUtf16(L"ソフトの二重起動検査... ");
		// Looks for a top-level window of the same class. It has to run before our own window is
		// created, or it would find that one.
		if (Api_FindWindowW(WindowState.ClassName, NULL) != NULL)
		{
			if (!WindowState.AllowDoubleStart)
				return FailWindowStart(0x1010002, L"二重起動されています、ソフトを終了します\n");
			Log_AddTextUtf16(L"二重起動されていますが続行します\n");
		}
		else
			Log_AddTextUtf16(L"二重起動はされていませんでした\n");

		if (WindowState.UseMenu)
			Window_LoadMenuItems();

		if (WindowState.UserWindowFlag)
		{
#ifdef _WIN64
			// The user's own procedure is kept so that Window_Terminate can put it back.
			WindowState.UserWindowProc =
				(WNDPROC)SystemApiTable.GetWindowLongPtrW(WindowState.MainWindowHandle, GWLP_WNDPROC);
#else
			WindowState.UserWindowProc = (WNDPROC)Api_GetWindowLongW(WindowState.MainWindowHandle, GWL_WNDPROC);
#endif
		}
		else
		{
			// While this is 1, activation messages sent during creation only record their state
			// and run no handlers.
			WindowState.CreatingWindow = 1;
			if (RegisterWindowClass() < 0)
			{
				WindowState.QuitFlag = 1;
				System_RequestEnd();
			}
			if (WindowState.CaptionSet == 0)
				Str_CopyBounded(1200, WindowState.CaptionText, sizeof(WindowState.CaptionText), L"ZqLib");

			HWND window = WindowState.WindowedFlag == 1 ? CreateWindowedMainWindow() : CreateFullScreenMainWindow();
			WindowState.MainWindowHandle = window;
			if (window == NULL)
				return FailWindowStart(0x1010003, L"ウインドウの作成に失敗しました\n");
			Log_AddTextUtf16(L"ウインドウの作成に成功しました\n");
			// A menu made before the window came with it.
			WindowState.MenuAttached = WindowState.MenuShownState = WindowState.MenuHandle != NULL;

			// Hidden wins over minimised when both are set.
			if (WindowState.StartHidden)
				SystemApiTable.ShowWindow(window, SW_HIDE);
			else if (WindowState.StartMinimized)
			{
				SystemApiTable.ShowWindow(window, SW_MINIMIZE);
				SystemApiTable.UpdateWindow(window);
			}
			else
			{
				Log_AddTextUtf16(L"ウインドウを表示します\n");
				SystemApiTable.ShowWindow(window, Window_GetModeShowCommand(WindowState.StyleMode));
				SystemApiTable.UpdateWindow(window);
			}
			// The table entry is NULL on systems without touch support.
			if (SystemApiTable.RegisterTouchWindow != NULL)
				SystemApiTable.RegisterTouchWindow(window, 0);

			WindowState.ClosePosted = 0;
			WindowState.DestroyedFlag = 0;
			// Set directly, whatever the messages during creation have recorded.
			WindowState.ActiveFlag = 1;
			if (IsExclusiveFullScreen())
			{
				Log_AddTextUtf16(L"カーソルを不可視にしました\n");
				SystemApiTable.SetCursor(NULL);
			}
		}

		Log_AddTextUtf16(L"ＩＭＥを無効にしました\n");
		if (SystemApiTable.WINNLSEnableIME != NULL)
		{
			if (Ime_GetWindowSetting())
				SystemApiTable.WINNLSEnableIME(WindowState.MainWindowHandle, TRUE);
			else if (!WindowState.StartMinimized)
				SystemApiTable.WINNLSEnableIME(WindowState.MainWindowHandle, FALSE);
		}
		if (IsInWindow())
		{
			HWND target = Window_GetPresentTarget();
			RECT client;
			SystemApiTable.GetClientRect(target, &client);
			POINT origin = {0, 0};
			SystemApiTable.ClientToScreen(target, &origin);
			// GetClientRect reports left and top as 0, so right and bottom are the size. A 640 x
			// 480 client whose origin is at (632, 280) gives (632, 280, 1272, 760).
			SetRect(&WindowState.ClientScreenRect, origin.x, origin.y, origin.x + client.right,
			        origin.y + client.bottom);
		}
		Window_SetCursorVisible(WindowState.CursorVisible);
		WindowState.CloseState = 0;
		if (!WindowState.UserWindowFlag)
		{
			if (!WindowState.StartHidden && !WindowState.StartMinimized)
			{
				SystemApiTable.BringWindowToTop(WindowState.MainWindowHandle);
				Window_OnSize();
			}
			// Cleared only after the first size handling; from here on activation changes run
			// their handlers.
			WindowState.CreatingWindow = 0;
		}
		// A set position serves one creation; a later start centres the window unless it is set
		// again.
		WindowState.PositionSet = 0;
		Window_ApplyDragAccept();
	}

	// Runs without a window too. A failure here also takes down the window just created.
	if (Async_StartThreads(WindowState.ProcessorCount) < 0)
		return FailWindowStart(0x1010004, L"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
	return 0;
}

int Window_Terminate(void)
{
	if (WindowState.MainWindowHandle == NULL)
		return 0;
	EnsureSystemApisBound();
	Log_AddTextUtf16(L"ウィンドウ関連の終了処理... ");
	RestoreScreenSaver();

	if (!System_IsNoWindowMode())
	{
		if (SystemApiTable.WINNLSEnableIME != NULL)
			SystemApiTable.WINNLSEnableIME(WindowState.MainWindowHandle, TRUE);
		Window_SetCursorVisible(1);
		// Switches the hook off and unloads its DLL, in case the window is still active.
		RunKeyHook(0);

		// These argument values mean removal: no region file, no menu, and neither a tool-bar file
		// nor a resource.
		Window_SetRegionFromFile(NULL);
		Window_SetUseMenu(0);
		Window_SetupToolbar(NULL, 0, -1);
		ReleaseLayeredCache();

		if (WindowState.UserWindowFlag)
		{
#ifdef _WIN64
			// The user's window outlives the library, so its messages must go to its own procedure
			// again.
			SystemApiTable.SetWindowLongPtrW(WindowState.MainWindowHandle, GWLP_WNDPROC,
			                                 (LONG_PTR)WindowState.UserWindowProc);
#else
			Api_SetWindowLongW(WindowState.MainWindowHandle, GWL_WNDPROC, (LONG)WindowState.UserWindowProc);
#endif
			WindowState.QuitFlag = 1;
			System_RequestEnd();
		}
		else
		{
			PostCloseOnce();
			// DestroyWindow happens while messages are pumped, so the loop runs until the
			// destroyed flag is set or the pump reports the end. The class cannot be unregistered
			// while its window exists.
			while (!WindowState.DestroyedFlag && System_PollMessages() == 0)
			{
			}
			if (Api_UnregisterClassW(WindowState.ClassName, WindowState.Instance))
				WindowState.ClassRegistered = 0;
		}
		Ime_DeleteAllKeyInputs();
		if (WindowState.BackgroundPictureSet)
		{
			Image_Release(&WindowState.BackgroundImage);
			// The handle may already have been deleted elsewhere, so it is checked first.
			if (IsGraphHandleValid(WindowState.BackgroundGraph))
				Handle_Delete(WindowState.BackgroundGraph, 0, 0);
			WindowState.BackgroundGraph = -1;
			WindowState.BackgroundPictureSet = 0;
		}
		Window_ClearDropList();
	}
	else
	{
		WindowState.QuitFlag = 1;
		System_RequestEnd();
	}

	File_Terminate();
	Async_StopThreads();
	Async_Terminate();
	System_LowerTimerResolution();
	Log_AddTextUtf16(L"完了\n");
	return 0;
}

void Window_SetupClassName(void)
{
	// A name once set stays, so that finding, registering, creating and unregistering agree even
	// if the caption changes later.
	if (WindowState.ClassName[0] != 0)
		return;
	// A caption set before start-up becomes the class name, so programs with different captions do
	// not count as a double start. Without one, or with an empty one, the fixed name is used.
	const wchar_t *name = WindowState.CaptionSet && WindowState.CaptionText[0] != 0 ? WindowState.CaptionText
	                                                                                 : L"D123987X";
	Str_CopyBounded(1200, WindowState.ClassName, sizeof(WindowState.ClassName), name);
}
