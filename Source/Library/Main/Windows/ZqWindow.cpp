// ZqWindow.cpp
// The main window: its state, creation and end, the message pump, the
// window procedure and activation handling, settings and styles, and the
// window's geometry.

#include "ZqWindow.h"

#include "ZqASyncLoad.h"
#include "ZqBaseImage.h"
#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqGraphics.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqImageConvert.h"
#include "ZqInput.h"
#include "ZqInputString.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqMovie.h"
#include "ZqNetwork.h"
#include "ZqSoftSound.h"
#include "ZqSound.h"
#include "ZqStandIn.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"

#include <dbt.h>
#include <math.h>
#include <stddef.h>

namespace
{

const int32_t ApiLockQueueLength = 4096;
const LONG ApiLockCreating = 2; // ApiLockReady while the first caller creates the events
const int32_t ActivationRingSize = 512;
const int32_t DropListMax = 1000;
const int32_t ToolbarButtonMax = 64;
const int32_t SelectedMenuIdMax = 64;
const int32_t MenuItemNameMax = 128;
const int32_t MenuAutoDisplayEdge = 60; // the mouse above this line shows the full-screen menu
const int32_t TouchPointMax = 16;
const int32_t CharRepeatWindowMs = 40;
const UINT WindowMessageInputFlagA = WM_USER + 111;
const UINT WindowMessageInputFlagB = WM_USER + 112;
const UINT WindowMessageSocket = WM_USER + 261;

// The library's version, as the system information reports it.
const char ZQ_LIBRARY_VERSION[] = "1.00";

struct ApiLockQueueEntry
{
	uint32_t ThreadId;
	HANDLE Event; // owned by the slot for the whole life of the lock
};

// One activation change waiting for the pump.
struct ActivationEntry
{
	WPARAM WParam;
	LPARAM LParam;
	int32_t ActivateApp;
	int32_t Forced;
};

struct ToolbarButton
{
	int32_t Id;
	int32_t ImageIndex;
	int32_t Kind; // 3 = separator
	int32_t Clicked;
	int32_t Disabled;
};

// One item of the menu item table.
struct MenuItemEntry
{
	HMENU Menu;
	int32_t Position;
	int32_t CommandId;
	wchar_t Name[MenuItemNameMax];
};

typedef LRESULT (*WindowMessageHook)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WindowStateRecord
{
	// ---- Kept across window creation ----

	// The API lock: window creation runs while its caller holds it.
	int32_t ApiLockDepth;
	int32_t ApiLockHeld;
	uint32_t ApiLockOwner;
	ApiLockQueueEntry ApiLockQueue[ApiLockQueueLength];
	int32_t ApiLockQueueCount;
	volatile LONG ApiLockReady;
	LockRecord ApiLockGuard;

	// The system found at start-up.
	wchar_t OsName[64];
	int32_t OsVersionCode;
	int32_t ProcessorCount;

	// The window and its settings.
	int32_t WindowedFlag;
	int32_t UserWindowFlag;
	HWND MainWindowHandle;
	HWND UserChildWindow;
	uint32_t StyleMode;
	int32_t RunWhileInactive;
	int32_t CaptionSet;
	wchar_t CaptionText[256];
	wchar_t ClassName[256];
	int32_t IconId;
	HICON IconHandle;

	// Geometry settings.
	int32_t Resizable;
	int32_t FreeClientSize;
	int32_t ScaleRateSet;
	double ScaleX;
	double ScaleY;
	int32_t WindowSizeSet;
	int32_t WindowWidth;
	int32_t WindowHeight;
	int32_t WindowSizeClearPending;
	int32_t PositionSet;
	int32_t PositionX;
	int32_t PositionY;
	int32_t MinClientSizeSet;
	int32_t MinClientWidth;
	int32_t MinClientHeight;
	int32_t MaxClientSizeSet;
	int32_t MaxClientWidth;
	int32_t MaxClientHeight;

	// Menu settings.
	int32_t UseMenu;
	HMENU MenuHandle;
	int32_t MenuHidden;
	int32_t MenuAlwaysShown;
	void (*MenuCommandCallback)(WPARAM command);
	void (*MenuNameCallback)(const char *name, int id);
	int32_t MenuAttached;   // the menu is set on the window
	int32_t MenuShownState; // the shown state last applied
	MenuItemEntry *MenuItems;
	int32_t MenuItemCount;
	int32_t MenuItemCapacity;
	HRGN WindowRegion;      // the library's copy; the window gets copies of it

	int32_t ComInitialized;

	// Settings that no library call changes: their defaults decide.
	int32_t AllowDoubleStart;
	int32_t StartHidden;
	int32_t StartMinimized;
	int32_t KeepWindowOnClose;
	int32_t NoQuitOnDestroy;
	void (*ShutdownCallback)(void *data);
	void *ShutdownCallbackData;
	wchar_t ShutdownReasonText[512];
	int32_t ModeToggleEnabled;
	void (*ModeChangeCallback)(void *data);
	void *ModeChangeCallbackData;
	HACCEL AcceleratorTable;
	int32_t ClipCursorSetting;
	WindowMessageHook MessageHook;
	int32_t NoPaint;
	int32_t NoFrame;
	int32_t CharRepeatAllowed;
	int32_t OwnRepeatTimeOn;
	int32_t OwnRepeatTime;
	int32_t CursorOverMenuOnly;
	int32_t AcceptDroppedFiles;
	int32_t ZOrderSetting;
	int32_t NoActivate;
	int32_t SwallowMaximize;
	HMODULE ToolbarResourceModule;
	int32_t LayeredColorKey;
	int32_t LayeredAlpha;
	int32_t LayeredClickThrough;
	// The layered window's cache: a top-down 32-bit DIB section.
	HBITMAP LayeredDib;
	uint32_t *LayeredBits;
	int32_t LayeredWidth;
	int32_t LayeredHeight;
	ColorData LayeredColor;
	// The background picture drawn while the window is inactive.
	BaseImageRecord BackgroundImage;
	int32_t BackgroundGraph;
	int32_t KeyHookEnabled;
	wchar_t KeyHookDllPath[260];

	// The user's screen-saver setting, kept while the window has it off.
	int32_t ScreenSaverOff;
	BOOL ScreenSaverWasActive;

	// ---- Cleared by window creation (from Instance on) ----

	HINSTANCE Instance;
	uint32_t MainThreadId;
	int32_t FrameLeft;
	int32_t FrameTop;
	int32_t FrameRight;
	int32_t FrameBottom;
	RECT ClientScreenRect;
	int32_t CursorVisible;
	int32_t CreatingWindow;

	int32_t QuitFlag;
	int32_t DestroyedFlag;
	int32_t ClosePosted;
	int32_t CloseState; // 0 normal, 1 library ending, 4 WM_CLOSE seen
	int32_t ActiveFlag;
	int32_t MinimizedFlag;
	int32_t MaximizedFlag;
	RECT MaximizedClientRect;
	RECT MaximizedWindowRect;
	RECT LastPlacedRect;
	int32_t PaintPending;
	int32_t LastInactiveFlipTime;
	int32_t PaintingFlag;
	int32_t MarginsNeedPainting;   // the client area changed; the present paints the margins
	int32_t InactivePictureShowing; // the picture shown while inactive is being presented
	int32_t PaintSeen;
	ActivationEntry ActivationRing[ActivationRingSize];
	int32_t ActivationRead;
	int32_t ActivationWrite;
	int32_t ActivationCount;
	int32_t ActivationRunning;
	int32_t InPumpFlag;
	int32_t ImeStepFlag;
	int32_t ModeToggleRequest;
	int32_t ModeChangeRunning;
	int32_t ApplyingScaleRate;
	int32_t OwnPlacementDepth; // above 0 while the library moves or sizes the window itself
	int32_t ShownOnce;
	int32_t CursorSetting;
	int32_t CursorClipped;
	int32_t CompositionDisabled;
	wchar_t *DropList[DropListMax];
	int32_t DropCount;
	int32_t MenuShowCount;
	RECT WindowRect;
	int32_t ModalLoopDeactivated;
	int32_t WheelRotation;
	int32_t HWheelRotation;
	int32_t MessageHookHandled;
	WNDPROC UserWindowProc;
	void (*ActivationCallback)(int active, void *data);
	void *ActivationCallbackData;
	HMODULE KeyHookModule;
	FARPROC KeyHookEntry;
	int32_t KeyHookState;
	uint32_t LastCharCode;
	int32_t LastCharTime;
	uint32_t LastKeyCode;
	int32_t LastKeyTime;
	HWND DialogWindow;
	HWND *ExtraWindows;
	int32_t ExtraWindowCount;
	int32_t ClassRegistered;

	// Tool bar and menu selections.
	int32_t ToolbarUsed;
	HWND ToolbarWindow;
	HBITMAP ToolbarBitmap;
	int32_t ToolbarButtonCount;
	ToolbarButton ToolbarButtons[ToolbarButtonMax];
	int32_t SelectedMenuIds[SelectedMenuIdMax];
	int32_t SelectedMenuCount;
	int32_t BackgroundPictureSet;
};

WindowStateRecord WindowState;

// The window styles of the twelve style modes.
const uint32_t WindowedStyleTable[12] = {
	0x80CA0000, 0x80080000, 0x80080000, 0x80CA0000, 0x80080000, 0x80C80000,
	0x80CA0000, 0x80CB0000, 0x81CB0000, 0x80CA0000, 0x80CB0000, 0x80C00000};
const uint32_t WindowedExStyleTable[12] = {
	0x100, 0x100, 0x000, 0x080, 0x080, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100};
const int32_t ShowCommandTable[12] = {5, 5, 5, 5, 5, 5, 5, 5, 3, 5, 5, 5};
const uint32_t FullScreenStyle = WS_POPUP;
const uint32_t FullScreenExStyle = WS_EX_TOPMOST;

// ---------------------------------------------------------------------------
// Small helpers

// The main window while it exists; a destroyed window's handle is never
// used again.
HWND LiveMainWindow(void)
{
	return WindowState.DestroyedFlag ? NULL : WindowState.MainWindowHandle;
}

// Windowed, or the desktop-sized window of full screen.
int IsInWindow(void)
{
	return WindowState.WindowedFlag == 1 || Screen_GetFullScreenKind() == 0;
}

int IsExclusiveFullScreen(void)
{
	return WindowState.WindowedFlag != 1 && Screen_GetFullScreenKind() != 0;
}

int RectWidth(const RECT &rect)
{
	return rect.right - rect.left;
}

int RectHeight(const RECT &rect)
{
	return rect.bottom - rect.top;
}

// The graphics core's record of the monitor the window is placed on (its
// chosen monitor, else the primary one), collected when missing; NULL when
// the display information cannot be collected.
const DisplayInfo *MonitorRecord(void)
{
	if (GraphicsSystem.DisplayCount == 0)
		CollectDisplayInfo();
	if (GraphicsSystem.DisplayCount <= 0)
		return NULL;
	int index = GraphicsSystem.UseChosenDisplay ? GraphicsSystem.ChosenDisplay : GraphicsSystem.PrimaryDisplay;
	if (index < 0 || index >= GraphicsSystem.DisplayCount)
		index = 0;
	return &GraphicsSystem.Displays[index];
}

int StyleHasCaption(void)
{
	return (Window_GetModeStyle(WindowState.StyleMode, 1) & WS_CAPTION) == WS_CAPTION;
}

// Gives the window a copy of the window region. The system owns a region
// once it is set on a window (and deletes it when another one is set), so
// the library keeps its own for deleting and setting again.
void ApplyWindowRegion(HWND window, BOOL redraw)
{
	if (window == NULL || WindowState.WindowRegion == NULL)
		return;
	HRGN copy = SystemApiTable.CreateRectRgn(0, 0, 0, 0);
	if (copy == NULL)
		return;
	if (SystemApiTable.CombineRgn(copy, WindowState.WindowRegion, NULL, RGN_COPY) == ERROR ||
	    !SystemApiTable.SetWindowRgn(window, copy, redraw))
		SystemApiTable.DeleteObject(copy);
}

// Deletes the layered window's cached DIB section.
void ReleaseLayeredCache(void)
{
	if (WindowState.LayeredDib != NULL)
		SystemApiTable.DeleteObject(WindowState.LayeredDib);
	WindowState.LayeredDib = NULL;
	WindowState.LayeredBits = NULL;
	WindowState.LayeredWidth = 0;
	WindowState.LayeredHeight = 0;
}

// The extra style bits of a window in a window.
uint32_t WindowedExtraStyle(void)
{
	uint32_t style = 0;
	if (WindowState.ModeToggleEnabled == 1)
		style |= WS_MAXIMIZEBOX;
	if (WindowState.ShownOnce == 1)
		style |= WS_VISIBLE;
	if (WindowState.Resizable == 1)
		style |= WS_THICKFRAME;
	return style;
}

uint32_t WindowedExtraExStyle(void)
{
	uint32_t exStyle = 0;
	if (WindowState.LayeredColorKey == 1 || WindowState.LayeredAlpha == 1)
	{
		exStyle |= WS_EX_LAYERED;
		if (WindowState.LayeredClickThrough == 1)
			exStyle |= WS_EX_TRANSPARENT;
	}
	return exStyle;
}

void SwitchScreenSaverOff(void)
{
	BOOL active = TRUE;
	if (!WindowState.ScreenSaverOff)
	{
		Api_SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
		WindowState.ScreenSaverWasActive = active;
		WindowState.ScreenSaverOff = 1;
	}
	Api_SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, NULL, SPIF_SENDCHANGE);
}

// Gives the user's setting back.
void RestoreScreenSaver(void)
{
	BOOL active = WindowState.ScreenSaverOff ? WindowState.ScreenSaverWasActive : TRUE;
	Api_SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active ? 1 : 0, NULL, SPIF_SENDCHANGE);
	WindowState.ScreenSaverOff = 0;
}

// Each call moves the display count by one and returns it: the first call
// tells where the count stood, and when it already stood on the wanted side
// that call is taken back, so that the rule applied on every mouse message
// leaves the count where it was.
void HideCursorCompletely(void)
{
	int count = SystemApiTable.ShowCursor(FALSE);
	if (count < -1)
	{
		SystemApiTable.ShowCursor(TRUE);
		return;
	}
	while (count >= 0)
		count = SystemApiTable.ShowCursor(FALSE);
}

void ShowCursorCompletely(void)
{
	int count = SystemApiTable.ShowCursor(TRUE);
	if (count > 0)
	{
		SystemApiTable.ShowCursor(FALSE);
		return;
	}
	while (count < 0)
		count = SystemApiTable.ShowCursor(TRUE);
}

// The cursor rule of the mouse messages.
void ApplyMouseCursorRule(void)
{
	if (WindowState.CursorSetting == 0 && (WindowState.WindowedFlag == 0 || Window_IsCursorInClient()))
	{
		SystemApiTable.SetCursor(NULL);
		HideCursorCompletely();
	}
	else
		ShowCursorCompletely();
}

// Removes the quit message a destroyed window of ours left in the queue.
void DropPendingQuit(void)
{
	MSG message;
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
	if (WindowState.OsVersionCode >= 0x106 && SystemApiTable.Kernel32Dll != NULL)
	{
		typedef BOOL(WINAPI * MemoryStatusExFunction)(LPMEMORYSTATUSEX);
		MemoryStatusExFunction statusEx =
			(MemoryStatusExFunction)(void *)GetProcAddress(SystemApiTable.Kernel32Dll, "GlobalMemoryStatusEx");
		if (statusEx != NULL)
		{
			MEMORYSTATUSEX status;
			status.dwLength = sizeof(status);
			if (statusEx(&status))
			{
				total = (double)status.ullTotalPhys / 1048576.0;
				available = (double)status.ullAvailPhys / 1048576.0;
				Log_FormatUtf16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, available);
			}
		}
	}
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

// The task bar's rectangle, when the system shows one. A tray window that
// is hidden or has no size (Wine's desktop keeps such a one) is no task
// bar: taking it for one would leave every window uncentred.
int FindTaskBar(RECT *rect)
{
	HWND bar = Api_FindWindowW(L"Shell_TrayWnd", NULL);
	if (bar == NULL || !SystemApiTable.GetWindowRect(bar, rect))
		return 0;
	if ((Api_GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE) == 0)
		return 0;
	return RectWidth(*rect) > 0 && RectHeight(*rect) > 0 ? 1 : 0;
}

// The work area of the monitor the window is placed on (the monitor less
// the task bar), or the monitor's whole rectangle when the system cannot
// tell it.
RECT MonitorWorkArea(int monitorLeft, int monitorTop, int monitorWidth, int monitorHeight)
{
	RECT area = {monitorLeft, monitorTop, monitorLeft + monitorWidth, monitorTop + monitorHeight};
	const DisplayInfo *display = MonitorRecord();
	MONITORINFO info;
	info.cbSize = sizeof(info);
	if (display != NULL && display->Monitor != NULL && Api_GetMonitorInfoW((HMONITOR)display->Monitor, &info))
		area = info.rcWork;
	return area;
}

// A window edge moved so that `size` from it lies within low .. high,
// when it fits there.
int KeepInside(int position, int size, int low, int high)
{
	if (size > high - low)
		return position;
	if (position + size > high)
		position = high - size;
	return position < low ? low : position;
}

// Where a window of the given size goes when it is centred on the monitor
// with the task bar taken into account; 0 when the task bar's position
// allows no centring.
int CentreWindowPosition(int monitorLeft, int monitorTop, int monitorWidth, int monitorHeight, int windowWidth,
                         int windowHeight, int *x, int *y)
{
	RECT bar;
	if (!FindTaskBar(&bar))
	{
		*x = monitorLeft + (monitorWidth - windowWidth) / 2;
		*y = monitorTop + (monitorHeight - windowHeight) / 2;
		return 1;
	}
	int barWidth = RectWidth(bar);
	int barHeight = RectHeight(bar);
	if (bar.left <= 0 && bar.top <= 0 && bar.right >= monitorWidth && bar.bottom < monitorHeight)
	{
		// along the top
		*x = monitorLeft + (monitorWidth - windowWidth) / 2;
		*y = monitorTop + barHeight + (monitorHeight - barHeight - windowHeight) / 2;
		return 1;
	}
	if (bar.left > 0 && bar.top <= 0 && bar.right >= monitorWidth && bar.bottom >= monitorHeight)
	{
		// at the right
		*x = monitorLeft + (monitorWidth - barWidth - windowWidth) / 2;
		*y = monitorTop + (monitorHeight - windowHeight) / 2;
		return 1;
	}
	if (bar.left <= 0 && bar.top > 0 && bar.right >= monitorWidth && bar.bottom >= monitorHeight)
	{
		// at the bottom
		*x = monitorLeft + (monitorWidth - windowWidth) / 2;
		*y = monitorTop + (monitorHeight - barHeight - windowHeight) / 2;
		return 1;
	}
	if (bar.left <= 0 && bar.top <= 0 && bar.right < monitorWidth && bar.bottom >= monitorHeight)
	{
		// at the left
		*x = monitorLeft + barWidth + (monitorWidth - barWidth - windowWidth) / 2;
		*y = monitorTop + (monitorHeight - windowHeight) / 2;
		return 1;
	}
	return 0;
}

// The scale rates count as default when both are 1 or both follow the
// monitor's DPI.
int AreScaleRatesDefault(double rateX, double rateY)
{
	if (rateX == 1.0 && rateY == 1.0)
		return 1;
	int dpiX = 96, dpiY = 96;
	Window_GetMonitorState(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &dpiX, &dpiY);
	double dx = rateX - dpiX / 96.0;
	double dy = rateY - dpiY / 96.0;
	return dx > -1e-7 && dx < 1e-7 && dy > -1e-7 && dy < 1e-7;
}

void SetPlacement(HWND insertAfter, int x, int y, int width, int height)
{
	UINT flags = WindowState.NoActivate ? SWP_NOACTIVATE : 0;
	WindowState.OwnPlacementDepth++;
	SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, insertAfter, x, y, width, height, flags);
	WindowState.OwnPlacementDepth--;
}

void PlaceWindow(int x, int y, int width, int height)
{
	static const HWND ZOrderTable[4] = {HWND_TOP, HWND_BOTTOM, HWND_TOP, HWND_TOPMOST};
	if (WindowState.ZOrderSetting > 0 && WindowState.ZOrderSetting < 4)
		SetPlacement(ZOrderTable[WindowState.ZOrderSetting], x, y, width, height);
	else
	{
		SetPlacement(HWND_NOTOPMOST, x, y, width, height);
		SetPlacement(HWND_TOP, x, y, width, height);
	}
}

void LogWindowRect(int left, int top, int right, int bottom)
{
	Log_FormatUtf16(L"ウインドウ矩形 ( %d, %d )-( %d, %d )", left, top, right, bottom);
}

// The window rectangle around a client area of the given size, remembering
// the frame's margins on each side.
RECT AdjustForFrame(int clientWidth, int clientHeight, uint32_t style, uint32_t exStyle)
{
	RECT adjusted = {0, 0, clientWidth, clientHeight};
	SystemApiTable.AdjustWindowRectEx(&adjusted, style, FALSE, exStyle);
	WindowState.FrameLeft = -adjusted.left;
	WindowState.FrameTop = -adjusted.top;
	WindowState.FrameRight = adjusted.right - clientWidth;
	WindowState.FrameBottom = adjusted.bottom - clientHeight;
	return adjusted;
}

void ApplyWindowedStyle(int centre)
{
	Log_AddTextUtf16(L"ウインドウスタイルをウインドウモード用に変更します... ");
	HWND window = WindowState.MainWindowHandle;
	RECT windowRect, clientRect;
	SystemApiTable.GetWindowRect(window, &windowRect);
	SystemApiTable.GetClientRect(window, &clientRect);
	int baseWidth, baseHeight;
	Window_GetBaseSize(&baseWidth, &baseHeight);

	uint32_t exStyle = Window_GetModeExStyle(WindowState.StyleMode, 1) | WindowedExtraExStyle();
	uint32_t style = Window_GetModeStyle(WindowState.StyleMode, 1) | WindowedExtraStyle();
	Api_SetWindowLongW(window, GWL_EXSTYLE, (LONG)exStyle);
	Api_SetWindowLongW(window, GWL_STYLE, (LONG)style);

	double rateX, rateY;
	Window_GetScaleRate(&rateX, &rateY);
	int ratesDefault = AreScaleRatesDefault(rateX, rateY);

	int clientWidth, clientHeight;
	if (WindowState.WindowSizeSet)
	{
		clientWidth = WindowState.WindowWidth;
		clientHeight = WindowState.WindowHeight;
	}
	else if (WindowState.FreeClientSize)
	{
		clientWidth = RectWidth(clientRect);
		clientHeight = RectHeight(clientRect);
	}
	else
	{
		clientWidth = Math_TruncToInt(baseWidth * rateX);
		clientHeight = Math_TruncToInt(baseHeight * rateY) + Window_GetToolbarHeight();
	}
	RECT adjusted = AdjustForFrame(clientWidth, clientHeight, style, exStyle);

	int width, height;
	if (WindowState.ApplyingScaleRate || WindowState.ModeChangeRunning || !ratesDefault)
	{
		width = RectWidth(adjusted);
		height = RectHeight(adjusted);
	}
	else
	{
		// The window keeps its frame; in a screen-mode change the client
		// area takes the new size. The change sizes the window before the
		// back end starts and again after it, so the growth is measured
		// from the client area the window has now.
		width = RectWidth(windowRect);
		height = RectHeight(windowRect);
		if (GraphicsSystem.ModeChangeRunning)
		{
			width += clientWidth - RectWidth(clientRect);
			height += clientHeight - RectHeight(clientRect);
		}
	}

	int monitorLeft = 0, monitorTop = 0, monitorWidth = 0, monitorHeight = 0;
	Window_GetMonitorState(&monitorWidth, &monitorHeight, NULL, NULL, &monitorLeft, &monitorTop, NULL, NULL, NULL,
	                       NULL);
	int x = windowRect.left;
	int y = windowRect.top;
	if (centre == 1 && !CentreWindowPosition(monitorLeft, monitorTop, monitorWidth, monitorHeight, width, height,
	                                         &x, &y))
	{
		if (!(ratesDefault && !WindowState.ApplyingScaleRate && !WindowState.ModeChangeRunning))
		{
			x = adjusted.left;
			y = adjusted.top;
		}
	}
	if (WindowState.PositionSet)
	{
		x = WindowState.PositionX;
		y = WindowState.PositionY;
	}
	else
	{
		RECT area = MonitorWorkArea(monitorLeft, monitorTop, monitorWidth, monitorHeight);
		x = KeepInside(x, width, area.left, area.right);
		y = KeepInside(y, height, area.top, area.bottom);
	}
	PlaceWindow(x, y, width, height);

	if (!WindowState.PositionSet)
	{
		int shiftX = 0, shiftY = 0;
		if (WindowState.ClientScreenRect.left < monitorLeft)
			shiftX = monitorLeft - WindowState.ClientScreenRect.left;
		if (WindowState.ClientScreenRect.top < monitorTop)
			shiftY = monitorTop - WindowState.ClientScreenRect.top;
		if (shiftX != 0 || shiftY != 0)
		{
			OffsetRect(&WindowState.ClientScreenRect, shiftX, shiftY);
			PlaceWindow(x + shiftX, y + shiftY, width, height);
		}
	}
	Window_SetCursorVisible(WindowState.CursorVisible);
}

void ApplyFullScreenStyle(void)
{
	Log_AddTextUtf16(L"ウインドウスタイルをフルスクリーンモード用に変更します... ");
	HWND window = WindowState.MainWindowHandle;
	int baseWidth, baseHeight;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	Api_SetWindowLongW(window, GWL_EXSTYLE, (LONG)FullScreenExStyle);
	Api_SetWindowLongW(window, GWL_STYLE, (LONG)FullScreenStyle);

	int left = 0, top = 0, width = 0, height = 0;
	Window_GetMonitorState(&width, &height, NULL, NULL, &left, &top, NULL, NULL, NULL, NULL);
	RECT rect = {left, top, left + width, top + height};
	int kind = Screen_GetFullScreenKind();
	if (kind == 2 || kind == 3)
	{
		rect.right = left + baseWidth;
		rect.bottom = top + baseHeight;
	}
	WindowState.ClientScreenRect = rect;
	SystemApiTable.ShowWindow(window, SW_SHOW);
	SystemApiTable.UpdateWindow(window);
	UINT flags = SWP_NOREDRAW | (WindowState.NoActivate ? SWP_NOACTIVATE : 0);
	SystemApiTable.SetWindowPos(window, HWND_TOPMOST, left, top, baseWidth, baseHeight, flags);
	Window_SetCursorVisible(0);
}

// The activation handling's resume and pause of movies and sounds.
void ResumeMedia(void)
{
	Movie_ResumeAll();
	Sound_SetAllSoundsPaused(0);
	Sound_SetSoftPlayersPaused(0);
}

void PauseMedia(void)
{
	Movie_PauseAll();
	Sound_SetAllSoundsPaused(1);
	Sound_SetSoftPlayersPaused(1);
}

void ForceDeactivation(void)
{
	WindowState.ModalLoopDeactivated = 1;
	Window_ProcessActivation(0, 0, 0, 1);
}

// The client position of a mouse message as a draw-screen position.
void MousePosition(LPARAM lParam, int *x, int *y)
{
	int clientX = (short)LOWORD(lParam);
	int clientY = (short)HIWORD(lParam);
	if (IsInWindow())
		Window_ScreenToDrawPos(clientX + WindowState.ClientScreenRect.left,
		                       clientY + Window_GetToolbarHeight() + WindowState.ClientScreenRect.top, x, y);
	else
		Window_ScreenToDrawPos(clientX, clientY, x, y);
}

void OnMouseButton(UINT message, LPARAM lParam)
{
	int button = 0, pressed = 0;
	switch (message)
	{
	case WM_LBUTTONDOWN: button = 1; pressed = 1; break;
	case WM_LBUTTONUP: button = 1; break;
	case WM_RBUTTONDOWN: button = 2; pressed = 1; break;
	case WM_RBUTTONUP: button = 2; break;
	case WM_MBUTTONDOWN: button = 4; pressed = 1; break;
	case WM_MBUTTONUP: button = 4; break;
	default: break;
	}
	if (button != 0)
	{
		int x, y;
		MousePosition(lParam, &x, &y);
		if (pressed)
			Input_LogMouseClick(button, x, y);
		Input_LogMouseEvent(button, x, y, pressed ? 0 : 1, 0);
	}
	ApplyMouseCursorRule();
}

void AccumulateWheel(int32_t *rotation, WPARAM wParam)
{
	int32_t delta = (short)HIWORD(wParam);
	if ((delta < 0 && *rotation > 0) || (delta > 0 && *rotation < 0))
		*rotation = delta;
	else
		*rotation += delta;
}

int IsSameKeyRepeat(uint32_t code, uint32_t lastCode, int32_t lastTime, int32_t window)
{
	return code == lastCode && System_GetTimeMs() - lastTime < window;
}

void OnKeyDown(WPARAM wParam)
{
	if (Ime_IsInputRingFull() || (WindowState.OsVersionCode >= 0x10C && Ime_IsBusy()))
		return;
	for (const uint8_t *pair = Ime_ControlCodeTable; pair[0] != 0; pair += 2)
	{
		if (pair[0] != wParam)
			continue;
		uint32_t code = pair[1];
		if (WindowState.OsVersionCode >= 0x10C &&
		    IsSameKeyRepeat(code, WindowState.LastKeyCode, WindowState.LastKeyTime, CharRepeatWindowMs))
			return;
		WindowState.LastKeyCode = code;
		WindowState.LastKeyTime = System_GetTimeMs();
		Ime_StockChar((wchar_t)code);
		return;
	}
}

// Which control characters reach the input ring unchanged.
int IsPassedControlChar(uint32_t code)
{
	switch (code)
	{
	case 8: case 9: case 13: case 0x10: case 0x1B: case 3: case 0x16: case 0x18: case 1:
		return 1;
	default:
		return 0;
	}
}

void OnChar(WPARAM wParam)
{
	uint32_t code = (uint32_t)wParam;
	if (WindowState.OsVersionCode >= 0x10C)
	{
		if (Ime_IsBusy() || (Ime_IsComposing() && code > 0x20))
			return;
		int32_t window = WindowState.OwnRepeatTimeOn ? WindowState.OwnRepeatTime : CharRepeatWindowMs;
		if (WindowState.CharRepeatAllowed != 1 &&
		    IsSameKeyRepeat(code, WindowState.LastCharCode, WindowState.LastCharTime, window))
			return;
	}
	WindowState.LastCharCode = code;
	WindowState.LastCharTime = System_GetTimeMs();
	if (code == 10)
		code = 13;
	else if (code < 0x20 && !IsPassedControlChar(code))
		return;
	Ime_StockChar((wchar_t)code);
}

// A client size the window got from outside the library: from the display
// server, a window manager or a tiling layout, or a program's SetWindowPos,
// with no border drag whose constraint set the scale rates for it. When the
// screen is to be scaled with the window, the rates follow that size, as a
// drag sets them. Putting the window back to its old size instead would not
// reach the display server, which keeps the size it gave, so the window
// would show a part of the screen or black margins.
void FollowOutsideResize(HWND window)
{
	if (WindowState.OwnPlacementDepth > 0 || WindowState.CreatingWindow || WindowState.WindowedFlag != 1 ||
	    WindowState.UserWindowFlag || WindowState.FreeClientSize || WindowState.WindowSizeSet ||
	    WindowState.ApplyingScaleRate || WindowState.ModeChangeRunning || GraphicsSystem.ModeChangeRunning)
		return;
	RECT client;
	if (!SystemApiTable.GetClientRect(window, &client))
		return;
	int width = RectWidth(client);
	int height = RectHeight(client) - Window_GetToolbarHeight();
	if (width <= 0 || height <= 0)
		return;
	int baseWidth, baseHeight;
	double rateX, rateY;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	Window_GetScaleRate(&rateX, &rateY);
	if (Math_TruncToInt(baseWidth * rateX) == width && Math_TruncToInt(baseHeight * rateY) == height)
		return;
	WindowState.ScaleRateSet = 1;
	WindowState.ScaleX = Window_RateForSize(width, baseWidth);
	WindowState.ScaleY = Window_RateForSize(height, baseHeight);
}

// While the screen scales with the window, the window takes any size from
// outside: the system's default limit (the display plus the frame) would
// cut a window the display server made as large as the display, frame
// included, and the client area would end short of what the display shows.
// A drag is held to the monitor by the sizing constraint all the same.
void LiftMaxTrackSize(MINMAXINFO *info)
{
	if (info == NULL || WindowState.WindowedFlag != 1 || WindowState.UserWindowFlag ||
	    WindowState.FreeClientSize || WindowState.WindowSizeSet)
		return;
	info->ptMaxTrackSize.x = 32767;
	info->ptMaxTrackSize.y = 32767;
}

void OnSize(HWND window, WPARAM wParam)
{
	SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
	int wasMaximized = WindowState.MaximizedFlag;
	int wasMinimized = WindowState.MinimizedFlag;
	WindowState.MinimizedFlag = wParam == SIZE_MINIMIZED ? 1 : 0;
	if (wParam != SIZE_MAXIMIZED)
		WindowState.MaximizedFlag = 0;

	if (wParam == SIZE_MAXIMIZED && WindowState.ModeToggleEnabled == 1)
	{
		if (!WindowState.ModeChangeRunning && !WindowState.CreatingWindow && IsInWindow())
			WindowState.ModeToggleRequest = 1;
	}
	else if (wParam == SIZE_MAXIMIZED)
	{
		if (!wasMaximized && !wasMinimized)
		{
			RECT client, placed;
			SystemApiTable.GetClientRect(window, &client);
			SystemApiTable.GetWindowRect(window, &placed);
			OffsetRect(&placed, WindowState.MaximizedWindowRect.left - WindowState.LastPlacedRect.left,
			           WindowState.MaximizedWindowRect.top - WindowState.LastPlacedRect.top);
			const RECT &previous = WindowState.MaximizedWindowRect;
			int sameEdges = (placed.left == previous.left) + (placed.top == previous.top) +
			                (placed.right == previous.right) + (placed.bottom == previous.bottom);
			if (sameEdges < 3)
			{
				WindowState.MaximizedClientRect = client;
				WindowState.MaximizedWindowRect = placed;
			}
		}
		WindowState.MaximizedFlag = 1;
		Window_OnSize();
	}
	else
	{
		if (wParam == SIZE_RESTORED)
			FollowOutsideResize(window);
		Window_OnSize();
	}
}

void OnDropFiles(WPARAM wParam)
{
	HDROP drop = (HDROP)wParam;
	UINT count = Api_DragQueryFileW(drop, 0xFFFFFFFF, NULL, 0);
	for (UINT i = 0; i < count && WindowState.DropCount < DropListMax; i++)
	{
		UINT length = Api_DragQueryFileW(drop, i, NULL, 0);
		wchar_t *name = (wchar_t *)Mem_Allocate((length + 1) * sizeof(wchar_t), __FILE__, __LINE__);
		if (name == NULL)
			break;
		Api_DragQueryFileW(drop, i, name, length + 1);
		WindowState.DropList[WindowState.DropCount++] = name;
	}
	SystemApiTable.DragFinish(drop);
}

void OnTouch(WPARAM wParam, LPARAM lParam)
{
	if (SystemApiTable.GetTouchInputInfo == NULL)
		return;
	UINT count = LOWORD(wParam);
	TOUCHINPUT local[TouchPointMax];
	TOUCHINPUT *inputs = local;
	if (count > (UINT)TouchPointMax)
	{
		inputs = (TOUCHINPUT *)Mem_Allocate(count * sizeof(TOUCHINPUT), __FILE__, __LINE__);
		if (inputs == NULL)
			return;
	}
	HTOUCHINPUT handle = (HTOUCHINPUT)lParam;
	if (SystemApiTable.GetTouchInputInfo(handle, count, inputs, sizeof(TOUCHINPUT)))
	{
		TouchInputRecord record;
		Mem_Fill(&record, 0, sizeof(record));
		record.Time = count > 0 ? (uint64_t)inputs[0].dwTime * 1000 : 0;
		for (UINT i = 0; i < count && record.PointCount < TouchPointMax; i++)
		{
			if (inputs[i].dwFlags & TOUCHEVENTF_UP)
				continue;
			TouchPoint &point = record.Points[record.PointCount++];
			point.Id = (int32_t)inputs[i].dwID;
			Window_ScreenToDrawPos(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
		}
		Input_AddTouchRecord(&record);
		SystemApiTable.CloseTouchInputHandle(handle);
	}
	if (inputs != local)
		Mem_Free(inputs);
}

void OnCommand(WPARAM wParam)
{
	int id = LOWORD(wParam);
	if (WindowState.ToolbarUsed && id >= 0x500)
	{
		int index = Window_FindToolbarButton(id - 0x500);
		if (index >= 0)
		{
			if (!WindowState.ToolbarButtons[index].Disabled)
				WindowState.ToolbarButtons[index].Clicked = 1;
			return;
		}
	}
	if (WindowState.UseMenu != 1)
		return;
	if (WindowState.MenuCommandCallback != NULL)
		WindowState.MenuCommandCallback(wParam);
	if (WindowState.MenuNameCallback != NULL)
	{
		char name[512];
		if (Window_GetMenuItemName(id, name) == 0)
			WindowState.MenuNameCallback(name, id);
	}
	for (int i = 0; i < WindowState.SelectedMenuCount; i++)
		if (WindowState.SelectedMenuIds[i] == id)
			return;
	if (WindowState.SelectedMenuCount < SelectedMenuIdMax)
		WindowState.SelectedMenuIds[WindowState.SelectedMenuCount++] = id;
}

void OnSetCursor(LPARAM lParam)
{
	if (WindowState.ModalLoopDeactivated)
	{
		WindowState.ModalLoopDeactivated = 0;
		Window_QueueActivation(1, 0, 0, 1);
	}
	if (IsExclusiveFullScreen() && WindowState.UseMenu == 1 && GetUseGdiDrawing())
	{
		int hit = LOWORD(lParam);
		if ((hit == HTMENU || hit == HTCAPTION) && WindowState.MenuShowCount < 5)
		{
			Screen_HardwareSetDialogBoxMode(1);
			SystemApiTable.DrawMenuBar(WindowState.MainWindowHandle);
			WindowState.MenuShowCount++;
			Window_SetCursorVisible(-1);
		}
		else if (hit != 0 && WindowState.MenuShowCount > 0)
		{
			Screen_HardwareSetDialogBoxMode(0);
			WindowState.MenuShowCount = 0;
		}
	}
	ApplyMouseCursorRule();
}

void OnDestroy(void)
{
	if (WindowState.UserWindowFlag)
		return;
	Log_AddTextUtf16(L"ウインドウが破棄されようとしています\n");
	WindowState.DestroyedFlag = 1;
	if (!WindowState.NoQuitOnDestroy)
		SystemApiTable.PostQuitMessage(0);
	WindowState.QuitFlag = 1;
	System_RequestEnd();
	Log_AddTextUtf16(L"ソフトを終了する準備が整いました\n");
}

void PostCloseOnce(void)
{
	if (!WindowState.ClosePosted)
	{
		WindowState.ClosePosted = 1;
		Api_PostMessageW(WindowState.MainWindowHandle, WM_CLOSE, 0, 0);
	}
}

void OnDisplayChange(WPARAM wParam)
{
	if (!IsInWindow() || WindowState.ModeChangeRunning)
		return;
	int bits;
	Screen_GetModeSettings(NULL, NULL, &bits);
	if ((int)wParam == bits)
		return;
	if (!HasRestoreGraphCallback() || wParam == 24 || wParam == 8)
	{
		Log_AddTextUtf16(L"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了"
		                 L"します\n");
		PostCloseOnce();
	}
	else
		Movie_ResumeAll();
}

void OnEndSession(void)
{
	if (WindowState.ShutdownCallback == NULL || SystemApiTable.ShutdownBlockReasonCreate == NULL ||
	    SystemApiTable.ShutdownBlockReasonDestroy == NULL)
		return;
	SystemApiTable.ShutdownBlockReasonCreate(WindowState.MainWindowHandle, WindowState.ShutdownReasonText);
	WindowState.ShutdownCallback(WindowState.ShutdownCallbackData);
	SystemApiTable.ShutdownBlockReasonDestroy(WindowState.MainWindowHandle);
}

// The window procedure's own handling. Returns 1 with *result set when the
// message is answered without default processing.
int HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
	*result = 0;
	switch (message)
	{
	case WM_CREATE:
		ApplyWindowRegion(window, FALSE);
		break;
	case WM_DESTROY:
		OnDestroy();
		break;
	case WM_MOVE:
		SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
		if (IsInWindow() && !WindowState.ModeChangeRunning)
			Window_OnMove(lParam);
		break;
	case WM_SIZE:
		OnSize(window, wParam);
		if (WindowState.ToolbarUsed && WindowState.ToolbarWindow != NULL)
			Api_SendMessageW(WindowState.ToolbarWindow, WM_SIZE, wParam, lParam);
		break;
	case WM_ACTIVATE:
		Window_QueueActivation(wParam, lParam, 0, 0);
		break;
	case WM_PAINT:
	{
		PAINTSTRUCT paint;
		HDC dc = SystemApiTable.BeginPaint(window, &paint);
		if (dc != NULL)
		{
			if (IsInWindow())
			{
				WindowState.PaintingFlag = 1;
				Window_OnPaint(dc, &paint.rcPaint, 0);
				WindowState.PaintingFlag = 0;
			}
			SystemApiTable.EndPaint(window, &paint);
		}
		break;
	}
	case WM_CLOSE:
		if (WindowState.UserWindowFlag)
			break;
		Log_AddTextUtf16(L"ウインドウを閉じようとしています\n");
		if (!(WindowState.KeepWindowOnClose && WindowState.CloseState != 1))
			SystemApiTable.DestroyWindow(WindowState.MainWindowHandle);
		if (WindowState.CloseState == 0)
			WindowState.CloseState = 4;
		return 1;
	case WM_ENDSESSION:
		OnEndSession();
		break;
	case WM_ACTIVATEAPP:
		if (wParam == 0)
			Window_QueueActivation(0, lParam, 1, 0);
		break;
	case WM_SETCURSOR:
		OnSetCursor(lParam);
		break;
	case WM_DISPLAYCHANGE:
		OnDisplayChange(wParam);
		break;
	case WM_NCCALCSIZE:
		if (WindowState.NoFrame)
			return 1;
		break;
	case WM_NCHITTEST:
		if (IsExclusiveFullScreen() && GetUseGdiDrawing() && lParam < 0x80000)
		{
			*result = HTMENU;
			return 1;
		}
		break;
	case WM_NCRBUTTONDOWN:
		if (IsInWindow() && !WindowState.ModalLoopDeactivated)
			ForceDeactivation();
		break;
	case WM_KEYDOWN:
		Input_NoteKeyMessage((int)wParam, (int)((lParam >> 16) & 0x1FF), 1);
		OnKeyDown(wParam);
		break;
	case WM_SYSKEYDOWN:
	case WM_KEYUP:
	case WM_SYSKEYUP:
		Input_NoteKeyMessage((int)wParam, (int)((lParam >> 16) & 0x1FF), message == WM_SYSKEYDOWN);
		break;
	case WM_CHAR:
		OnChar(wParam);
		break;
	case WM_SYSCHAR:
		if (wParam == 13 && WindowState.ModeToggleEnabled == 1)
		{
			WindowState.ModeToggleRequest = 1;
			return 1;
		}
		if (WindowState.KeyHookEnabled == 1 || WindowState.UseMenu != 1)
			return 1;
		break;
	case WM_IME_STARTCOMPOSITION:
	case WM_IME_ENDCOMPOSITION:
	case WM_IME_COMPOSITION:
	case WM_IME_SETCONTEXT:
	case WM_IME_NOTIFY:
	case WM_IME_REQUEST:
		*result = Ime_HandleMessage(window, message, wParam, lParam);
		return 1;
	case WM_COMMAND:
		OnCommand(wParam);
		break;
	case WM_SYSCOMMAND:
		switch (wParam & 0xFFF0)
		{
		case SC_MOVE:
			if (!WindowState.ModalLoopDeactivated)
				ForceDeactivation();
			break;
		case SC_MAXIMIZE:
			if (WindowState.SwallowMaximize)
			{
				*result = 1;
				return 1;
			}
			break;
		case SC_KEYMENU:
			if (WindowState.KeyHookEnabled == 1)
				return 1;
			break;
		case SC_SCREENSAVE:
		case SC_MONITORPOWER:
			*result = 1;
			return 1;
		default:
			break;
		}
		break;
	case WM_MOUSEMOVE:
	case WM_LBUTTONDOWN:
	case WM_LBUTTONUP:
	case WM_RBUTTONDOWN:
	case WM_RBUTTONUP:
	case WM_MBUTTONDOWN:
	case WM_MBUTTONUP:
		OnMouseButton(message, lParam);
		break;
	case WM_MOUSEWHEEL:
		AccumulateWheel(&WindowState.WheelRotation, wParam);
		break;
	case WM_MOUSEHWHEEL:
		AccumulateWheel(&WindowState.HWheelRotation, wParam);
		break;
	case WM_ENTERMENULOOP:
	case WM_ENTERSIZEMOVE:
		if (IsInWindow() && !WindowState.ModalLoopDeactivated)
			ForceDeactivation();
		break;
	case WM_EXITMENULOOP:
	case WM_EXITSIZEMOVE:
		if (WindowState.ModalLoopDeactivated)
		{
			WindowState.ModalLoopDeactivated = 0;
			Window_QueueActivation(1, 0, 0, 1);
		}
		break;
	case WM_GETMINMAXINFO:
		LiftMaxTrackSize((MINMAXINFO *)lParam);
		break;
	case WM_SIZING:
		SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
		if (IsInWindow() && !WindowState.UserWindowFlag)
			Window_ConstrainSizing((int)wParam, (RECT *)lParam);
		break;
	case WM_MOVING:
		SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
		if (IsExclusiveFullScreen())
			SystemApiTable.GetWindowRect(WindowState.MainWindowHandle, (RECT *)lParam);
		break;
	case WM_DEVICECHANGE:
		if (wParam == DBT_DEVNODES_CHANGED)
			Input_SetupPads();
		break;
	case WM_DROPFILES:
		OnDropFiles(wParam);
		break;
	case WM_TOUCH:
		OnTouch(wParam, lParam);
		break;
	case MM_MCINOTIFY:
		Sound_OnMidiNotify();
		break;
	default:
		if (message == WindowMessageInputFlagA)
		{
			if (wParam == 1)
				Input_SetFlagA();
			else
				Input_ClearFlagA();
		}
		else if (message == WindowMessageInputFlagB)
		{
			if (wParam == 1)
				Input_SetFlagB();
			else
				Input_ClearFlagB();
		}
		else if (message == WindowMessageSocket)
		{
			*result = Net_HandleSocketMessage(window, message, wParam, lParam);
			return 1;
		}
		break;
	}
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The API lock

namespace
{

void EnsureApiLockReady(void)
{
	if (WindowState.ApiLockReady == 1)
		return;
	if (InterlockedCompareExchange(&WindowState.ApiLockReady, ApiLockCreating, 0) == 0)
	{
		for (int32_t i = 0; i < ApiLockQueueLength; i++)
			WindowState.ApiLockQueue[i].Event = SystemApiTable.CreateEventA(NULL, TRUE, FALSE, NULL);
		Thread_InitCriticalSection(&WindowState.ApiLockGuard);
		InterlockedExchange(&WindowState.ApiLockReady, 1);
		return;
	}
	while (WindowState.ApiLockReady != 1)
		Thread_Sleep(0);
}

// Takes the lock for `threadId`; the guard is held on entry and released.
void AcquireApiLock(uint32_t threadId)
{
	WindowState.ApiLockDepth++;
	WindowState.ApiLockHeld = 1;
	WindowState.ApiLockOwner = threadId;
	Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
}

} // namespace

void ApiLock_Enter(void)
{
	EnsureSystemApisBound();
	EnsureApiLockReady();
	uint32_t self = SystemApiTable.GetCurrentThreadId();

	for (;;)
	{
		Thread_LockCriticalSection(&WindowState.ApiLockGuard, __FILE__, __LINE__);
		ApiLockQueueEntry *queue = WindowState.ApiLockQueue;
		int32_t count = WindowState.ApiLockQueueCount;
		if (WindowState.ApiLockHeld == 1)
		{
			if (WindowState.ApiLockOwner == self)
			{
				AcquireApiLock(self);
				return;
			}
		}
		else if (count == 0)
		{
			AcquireApiLock(self);
			return;
		}
		else if (queue[0].ThreadId == self)
		{
			// Leave the queue; the slot's event goes to the place the move
			// frees at the end.
			if (count > 1)
			{
				HANDLE kept = queue[0].Event;
				Mem_Copy(&queue[0], &queue[1], (uint32_t)(count - 1) * sizeof(queue[0]));
				queue[count - 1].ThreadId = 0;
				queue[count - 1].Event = kept;
			}
			WindowState.ApiLockQueueCount--;
			AcquireApiLock(self);
			return;
		}

		// Join the queue, or poll while it is full.
		if (count >= ApiLockQueueLength)
		{
			Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
			SystemApiTable.Sleep(1);
			continue;
		}
		queue[count].ThreadId = self;
		HANDLE event = queue[count].Event;
		WindowState.ApiLockQueueCount++;
		Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
		SystemApiTable.WaitForSingleObject(event, INFINITE);
		SystemApiTable.ResetEvent(event);
	}
}

void ApiLock_Leave(void)
{
	EnsureSystemApisBound();
	Thread_LockCriticalSection(&WindowState.ApiLockGuard, __FILE__, __LINE__);
	HANDLE wake = NULL;
	if (WindowState.ApiLockDepth == 1)
	{
		WindowState.ApiLockHeld = 0;
		WindowState.ApiLockOwner = 0xFFFFFFFF;
		if (WindowState.ApiLockQueueCount > 0)
			wake = WindowState.ApiLockQueue[0].Event;
	}
	WindowState.ApiLockDepth--;
	Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
	if (wake != NULL)
	{
		SystemApiTable.SetEvent(wake);
		SystemApiTable.Sleep(0);
	}
}

void ApiLock_Close(void)
{
	EnsureSystemApisBound();
	if (WindowState.ApiLockReady != 1)
		return;
	WindowState.ApiLockReady = 0;
	for (int32_t i = 0; i < ApiLockQueueLength; i++)
	{
		if (WindowState.ApiLockQueue[i].Event != NULL)
			SystemApiTable.CloseHandle(WindowState.ApiLockQueue[i].Event);
		WindowState.ApiLockQueue[i].Event = NULL;
	}
	Thread_DeleteCriticalSection(&WindowState.ApiLockGuard);
}

// ---------------------------------------------------------------------------
// The message pump

namespace
{

// Sound streaming (when sound has no thread of its own), finished sounds
// and the work-surface trim.
void RunSoundAndSurfaceServices(void)
{
	if (WindowState.ProcessorCount <= 1)
	{
		Sound_ProcessStreams();
		Sound_RefillSoftPlayers();
		Sound_ProcessBufferCycles();
		Sound_PruneFinishedFromPlayList();
	}
	Sound_DeleteFinishedSounds();
	Screen_HardwareTrimWorkSurfaces();
}

// The services that run after every resting sweep.
void RunRestingServices(void)
{
	Mem_UpdateHeapClock();
	Net_ProcessMessages(1);
	RunSoundAndSurfaceServices();
	Handle_RunDeferredDeletes(0);
	Async_ServeMainThreadRequests();
	Thread_Sleep(1);
}

// The services of every pass.
void RunPassServices(void)
{
	RunSoundAndSurfaceServices();
	if (!WindowState.QuitFlag)
	{
		Handle_RunDeferredDeletes(0);
		Async_ServeMainThreadRequests();
	}
	Sound_ProcessAllMusic();
	Input_RefreshKeyState(0);
	Input_ProcessPadTimers();
	Net_ProcessMessages(1);
	Mem_UpdateHeapClock();
	Sound_ProcessDeviceChange();
	WindowState.ImeStepFlag = 1;
	Ime_Process();
	WindowState.ImeStepFlag = 0;
}

// Takes the next message of the thread: anything in the queue, else a
// thread message, else one of the main window.
int TakeMessage(MSG *message)
{
	if (Api_PeekMessageW(message, NULL, 0, 0, PM_NOREMOVE) && Api_PeekMessageW(message, NULL, 0, 0, PM_REMOVE))
		return 1;
	if (Api_PeekMessageW(message, (HWND)-1, 0, 0, PM_REMOVE))
		return 1;
	return Api_PeekMessageW(message, WindowState.MainWindowHandle, 0, 0, PM_REMOVE) ? 1 : 0;
}

void ServeSideWindows(void)
{
	MSG message;
	if (WindowState.DialogWindow != NULL &&
	    Api_PeekMessageW(&message, WindowState.DialogWindow, 0, 0, PM_REMOVE))
		Api_IsDialogMessageW(WindowState.DialogWindow, &message);
	for (int32_t i = 0; i < WindowState.ExtraWindowCount; i++)
	{
		if (Api_PeekMessageW(&message, WindowState.ExtraWindows[i], 0, 0, PM_REMOVE))
		{
			SystemApiTable.TranslateMessage(&message);
			Api_DispatchMessageW(&message);
		}
	}
}

// The message sweeps. Returns when the queue is drained, or, while the
// window is inactive, once it is active again or the program quits.
void SweepMessages(uint32_t self)
{
	int32_t sweeps = 0;
	int previousIdle = 0;
	for (;;)
	{
		int resting = (WindowState.ActiveFlag == 0 || WindowState.MinimizedFlag == 1) &&
		              WindowState.RunWhileInactive == 0;
		if (!(resting && !WindowState.ClosePosted && WindowState.ActivationCount == 0) &&
		    (previousIdle || WindowState.QuitFlag))
			return;
		if (resting)
		{
			Thread_Sleep(1);
			if (WindowState.PaintPending == 1 && System_GetTimeMs() - WindowState.LastInactiveFlipTime > 64)
			{
				Screen_PrepareAndFlip();
				WindowState.LastInactiveFlipTime = System_GetTimeMs();
				WindowState.PaintPending = 0;
			}
		}

		int idle = 1;
		for (;;)
		{
			MSG message;
			int got = TakeMessage(&message);
			if (got)
			{
				idle = 0;
				if (WindowState.DialogWindow == NULL || !Api_IsDialogMessageW(WindowState.DialogWindow, &message))
				{
					if (message.message == WM_ACTIVATEAPP && IsInWindow())
						WindowState.ActiveFlag = LOWORD(message.wParam);
					if (WindowState.QuitFlag)
						return;
					if (message.message == WM_QUIT)
					{
						WindowState.QuitFlag = 1;
						System_RequestEnd();
					}
					if (WindowState.AcceleratorTable == NULL ||
					    !Api_TranslateAcceleratorW(WindowState.MainWindowHandle, WindowState.AcceleratorTable,
					                               &message))
					{
						SystemApiTable.TranslateMessage(&message);
						Api_DispatchMessageW(&message);
					}
				}
			}
			ServeSideWindows();
			if (!got)
				break;
		}

		if (resting)
			RunRestingServices();
		if (WindowState.QuitFlag || self != WindowState.MainThreadId)
			return;
		sweeps++;
		if (WindowState.CloseState != 0 && sweeps >= 10)
			return;
		previousIdle = idle;
	}
}

void ReplayActivations(void)
{
	while (WindowState.ActivationCount > 0)
	{
		ActivationEntry entry = WindowState.ActivationRing[WindowState.ActivationRead];
		WindowState.ActivationRead = (WindowState.ActivationRead + 1) % ActivationRingSize;
		WindowState.ActivationCount--;
		Window_ProcessActivation(entry.WParam, entry.LParam, entry.ActivateApp, entry.Forced);
	}
}

} // namespace

int PumpMessages(void)
{
	ApiLock_Enter();
	int result = System_PollMessages();
	ApiLock_Leave();
	return result;
}

int System_PollMessages(void)
{
	if (WindowState.ImeStepFlag == 1)
		return 0;
	EnsureSystemApisBound();
	WindowState.InPumpFlag = 1;
	uint32_t self = SystemApiTable.GetCurrentThreadId();

	if (WindowState.ClipCursorSetting && WindowState.ActiveFlag == 1 && WindowState.MinimizedFlag == 0 &&
	    IsInWindow() && WindowState.CursorClipped == 0)
	{
		POINT cursor;
		const RECT &client = WindowState.ClientScreenRect;
		if (SystemApiTable.GetCursorPos(&cursor) && client.left < cursor.x && cursor.x <= client.right &&
		    client.top < cursor.y && cursor.y <= client.bottom)
		{
			WindowState.CursorClipped = 1;
			SystemApiTable.ClipCursor(&client);
		}
	}

	if (!System_IsNoWindowMode())
	{
		if (WindowState.MainWindowHandle == NULL)
		{
			WindowState.InPumpFlag = 0;
			return WindowState.QuitFlag == 1 ? -1 : 0;
		}
		if (!WindowState.UserWindowFlag)
		{
			if (WindowState.ModeToggleRequest == 1 && WindowState.ModeToggleEnabled == 1 &&
			    self == WindowState.MainThreadId)
			{
				WindowState.ModeToggleRequest = 0;
				ChangeWindowMode(IsExclusiveFullScreen() ? 1 : 0);
				if (WindowState.ModeChangeCallback != NULL)
					WindowState.ModeChangeCallback(WindowState.ModeChangeCallbackData);
			}
			SweepMessages(self);
			if (self == WindowState.MainThreadId && WindowState.MenuAlwaysShown == 0)
				Window_UpdateMenuAutoDisplay();
		}
		if (!WindowState.ClosePosted)
			ReplayActivations();
	}

	RunPassServices();
	WindowState.InPumpFlag = 0;
	return WindowState.QuitFlag == 1 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// The window procedure and activation

namespace
{

LRESULT CallUserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	typedef LRESULT(WINAPI * CallWindowProcFunction)(WNDPROC, HWND, UINT, WPARAM, LPARAM);
	CallWindowProcFunction callWindowProc = NULL;
	if (SystemApiTable.User32Dll != NULL)
		callWindowProc = (CallWindowProcFunction)(void *)GetProcAddress(SystemApiTable.User32Dll, "CallWindowProcW");
	if (callWindowProc == NULL)
		return 0;
	return callWindowProc(WindowState.UserWindowProc, window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK Window_Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	EnsureSystemApisBound();
	LRESULT userResult = 0;
	int userCalled = 0;
	if (WindowState.UserWindowFlag == 1 && WindowState.UserWindowProc != NULL)
	{
		userResult = CallUserWindowProc(window, message, wParam, lParam);
		userCalled = 1;
	}
	if (WindowState.MessageHook != NULL)
	{
		WindowState.MessageHookHandled = 0;
		LRESULT hookResult = WindowState.MessageHook(window, message, wParam, lParam);
		if (WindowState.MessageHookHandled)
			return hookResult;
	}

	LRESULT result;
	if (HandleMessage(window, message, wParam, lParam, &result))
		return result;
	if (userCalled)
		return userResult;
	return Api_DefWindowProcW(window, message, wParam, lParam);
}

int Window_QueueActivation(WPARAM wParam, LPARAM lParam, int activateApp, int forced)
{
	if (WindowState.InPumpFlag == 1 && WindowState.CreatingWindow == 0 &&
	    WindowState.ActivationCount < ActivationRingSize)
	{
		ActivationEntry &entry = WindowState.ActivationRing[WindowState.ActivationWrite];
		entry.WParam = wParam;
		entry.LParam = lParam;
		entry.ActivateApp = activateApp;
		entry.Forced = forced;
		WindowState.ActivationWrite = (WindowState.ActivationWrite + 1) % ActivationRingSize;
		WindowState.ActivationCount++;
		return 0;
	}
	Window_ProcessActivation(wParam, lParam, activateApp, forced);
	return 0;
}

namespace
{

void BecomeActive(void)
{
	Ime_OnWindowActivated();
	if (IsInWindow())
		Screen_HardwareRestoreIfLost();
	if (IsExclusiveFullScreen() && System_IsLibraryStarted())
	{
		if (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11)
			D3D11_SwitchFullscreen(1);
		else
			Graphics_RestoreAfterDeviceLost();
		ResumeMedia();
		Input_ReacquireDevices();
		return;
	}
	if (!WindowState.RunWhileInactive)
		ResumeMedia();
	if (WindowState.WindowedFlag != 1 && Screen_GetFullScreenKind() == 0)
		SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, HWND_TOPMOST, 0, 0, 0, 0,
		                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
	Input_ReacquireDevices();
}

// Returns -1 when the program ends because a lost exclusive screen cannot
// be restored.
int BecomeInactive(void)
{
	if (IsExclusiveFullScreen())
	{
		if (!System_IsGraphicsSideSkipped())
		{
			if (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11)
				D3D11_SwitchFullscreen(0);
			else
				Screen_HardwareReleaseDevice();
		}
		if (WindowState.OsVersionCode >= 0x108 || !GetUseGdiDrawing())
		{
			SystemApiTable.ChangeDisplaySettingsA(NULL, 0);
			SystemApiTable.ShowWindow(WindowState.MainWindowHandle, SW_MINIMIZE);
		}
	}
	if (IsExclusiveFullScreen() && Screen_IsExclusiveFullScreen() && Screen_GetDirectDrawObject() != NULL)
	{
		Window_EnableComposition(1);
		if (!HasRestoreGraphCallback() && !WindowState.UserWindowFlag)
		{
			Log_AddTextUtf16(L"復元関数が登録されていないため終了します\n");
			PostCloseOnce();
			return -1;
		}
		PauseMedia();
	}
	else
	{
		if (!WindowState.RunWhileInactive)
			PauseMedia();
		Input_ReacquireDevices();
	}
	if (WindowState.ClipCursorSetting)
	{
		SystemApiTable.ClipCursor(NULL);
		WindowState.CursorClipped = 0;
	}
	if (WindowState.WindowedFlag != 1 && Screen_GetFullScreenKind() == 0)
		SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, HWND_NOTOPMOST, 0, 0, 0, 0,
		                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
	return 0;
}

void RunKeyHook(int active)
{
	if (WindowState.KeyHookEnabled != 1)
		return;
	if (WindowState.OsVersionCode < 0x104)
	{
		Api_SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, active, NULL, 0);
		return;
	}
	typedef void(WINAPI * KeyHookFunction)(HWND window, int *state, int on);
	if (active)
	{
		if (WindowState.KeyHookModule == NULL)
			WindowState.KeyHookModule = LoadLibraryW(WindowState.KeyHookDllPath);
		if (WindowState.KeyHookModule == NULL)
			return;
		WindowState.KeyHookEntry = GetProcAddress(WindowState.KeyHookModule, "SetMSGHookDll");
		if (WindowState.KeyHookEntry != NULL)
			((KeyHookFunction)(void *)WindowState.KeyHookEntry)(WindowState.MainWindowHandle,
			                                                    &WindowState.KeyHookState, 1);
	}
	else if (WindowState.KeyHookModule != NULL)
	{
		if (WindowState.KeyHookEntry != NULL)
			((KeyHookFunction)(void *)WindowState.KeyHookEntry)(WindowState.MainWindowHandle,
			                                                    &WindowState.KeyHookState, 0);
		FreeLibrary(WindowState.KeyHookModule);
		WindowState.KeyHookModule = NULL;
		WindowState.KeyHookEntry = NULL;
		WindowState.KeyHookState = 0;
	}
}

int ProcessActivationBody(WPARAM wParam, int activateApp, int forced)
{
	int active = LOWORD(wParam) != 0;
	if (WindowState.CreatingWindow == 1)
	{
		WindowState.ActiveFlag = active;
		return 0;
	}
	int newState = active && HIWORD(wParam) == 0 ? 1 : 0;
	if (newState == WindowState.ActiveFlag)
		return 0;
	WindowState.ActiveFlag = newState;

	if (newState)
		BecomeActive();
	else if (BecomeInactive() < 0)
		return -1;

	if (!newState && forced == 0)
	{
		HWND target = Window_GetPresentTarget();
		HDC dc = SystemApiTable.GetDC(target);
		if (dc != NULL)
		{
			Window_DrawBackgroundPicture(dc);
			SystemApiTable.ReleaseDC(target, dc);
		}
	}
	Input_RefreshVibration();
	if (WindowState.ActivationCallback != NULL && !activateApp)
		WindowState.ActivationCallback(newState, WindowState.ActivationCallbackData);
	RunKeyHook(newState);
	return 0;
}

} // namespace

int Window_ProcessActivation(WPARAM wParam, LPARAM, int activateApp, int forced)
{
	WindowState.ActivationRunning = 1;
	int result = ProcessActivationBody(wParam, activateApp, forced);
	WindowState.ActivationRunning = 0;
	return result;
}

int Window_OnMove(LPARAM lParam)
{
	if (WindowState.UserWindowFlag)
		return 0;
	RECT client;
	if (SystemApiTable.GetClientRect(WindowState.MainWindowHandle, &client))
	{
		int x = (short)LOWORD(lParam);
		int y = (short)HIWORD(lParam);
		SetRect(&WindowState.ClientScreenRect, x, y, x + RectWidth(client), y + RectHeight(client));
	}
	if (GetDrawTarget() == ZQ_DRAWSCREEN_TARGET)
	{
		int inUse = Mask_IsScreenInUse();
		SetMaskScreenEnabled(0);
		SetMaskScreenEnabled(inUse);
	}
	return 0;
}

int Window_OnPaint(HDC dc, const RECT *rect, int force)
{
	WindowState.PaintSeen = 1;
	if (WindowState.NoPaint)
		return 0;
	if (Window_IsActive() == 0 && WindowState.RunWhileInactive == 0 && WindowState.BackgroundPictureSet)
	{
		if (!WindowState.MinimizedFlag)
			Window_DrawBackgroundPicture(dc);
		return 0;
	}
	int beforeStart = !System_IsLibraryStarted() && WindowState.WindowRegion == NULL;
	if (beforeStart || force)
	{
		if (GraphicsSystem.BackgroundColorSet)
		{
			HBRUSH brush = SystemApiTable.CreateSolidBrush(RGB(GraphicsSystem.BackgroundRed,
			                                                   GraphicsSystem.BackgroundGreen,
			                                                   GraphicsSystem.BackgroundBlue));
			SystemApiTable.FillRect(dc, rect, brush);
			SystemApiTable.DeleteObject(brush);
		}
		else
			SystemApiTable.FillRect(dc, rect, (HBRUSH)SystemApiTable.GetStockObject(BLACK_BRUSH));
	}
	if (beforeStart)
		return 0;

	if (GetDrawTarget() == ZQ_DRAWSCREEN_BACK)
	{
		int vsync = GetWaitForVSync();
		SetWaitForVSync(0);
		RECT client;
		SystemApiTable.GetClientRect(Window_GetPresentTarget(), &client);
		if (EqualRect(&client, rect))
			Screen_PrepareAndFlip();
		else if (!WindowState.PaintPending)
		{
			WindowState.PaintPending = 1;
			WindowState.LastInactiveFlipTime = System_GetTimeMs();
		}
		else if (System_GetTimeMs() - WindowState.LastInactiveFlipTime > 64)
		{
			Screen_PrepareAndFlip();
			WindowState.LastInactiveFlipTime = System_GetTimeMs();
		}
		SetWaitForVSync(vsync);
	}
	return 0;
}

int Window_ShouldWaitInactive(void)
{
	if (GraphicsSystem.SetupInProgress || WindowState.PaintingFlag)
		return 0;
	if (WindowState.ActiveFlag == 1 && WindowState.MinimizedFlag == 0)
		return 0;
	if (WindowState.UserWindowFlag || System_IsNoWindowMode() || WindowState.RunWhileInactive)
		return 0;
	return 1;
}

void Window_WaitWhileInactive(void)
{
	if (!Window_ShouldWaitInactive() || WindowState.QuitFlag || WindowState.MainWindowHandle == NULL)
		return;
	while (System_PollMessages() == 0)
	{
		if (WindowState.ActiveFlag == 1 && WindowState.MinimizedFlag == 0)
			break;
	}
}

int Window_IsActivationRunning(void)
{
	return WindowState.ActivationRunning;
}

int Window_GetWheelRotation(int horizontal)
{
	return horizontal ? WindowState.HWheelRotation : WindowState.WheelRotation;
}

// ---------------------------------------------------------------------------
// Creation and end

namespace
{

// The client size of a new window in a window: a set window size, or the
// base size times the scale rates, which follow the monitor's DPI unless
// set explicitly.
void ComputeCreateClientSize(int baseWidth, int baseHeight, int dpiX, int dpiY, int *width, int *height)
{
	double rateX, rateY;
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

	RECT adjusted = AdjustForFrame(clientWidth, clientHeight, style, exStyle);
	int width = RectWidth(adjusted);
	int height = RectHeight(adjusted);
	int left = monitorLeft + (monitorWidth - width) / 2 + adjusted.left;
	int top = monitorTop + (monitorHeight - height) / 2 + adjusted.top;
	LogWindowRect(left, top, left + width, top + height);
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
	if (GraphicsSystem.DisplayCount == 0)
		CollectDisplayInfo();
	int left = 0, top = 0, width = 0, height = 0, dpiX = 96, dpiY = 96;
	Window_GetMonitorState(&width, &height, NULL, NULL, &left, &top, NULL, NULL, &dpiX, &dpiY);
	double rateX, rateY;
	Window_GetScaleRate(&rateX, &rateY);
	if (WindowState.ScaleRateSet == 0 && (dpiX != 96 || dpiY != 96))
		Window_SetScaleRate(rateX * dpiX / 96.0, rateY * dpiY / 96.0);
	WindowState.CursorVisible = 0;

	int baseWidth, baseHeight;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	HWND window = Api_CreateWindowExW(Window_GetModeExStyle(WindowState.StyleMode, 0), WindowState.ClassName,
	                                  WindowState.CaptionText, Window_GetModeStyle(WindowState.StyleMode, 0), left,
	                                  top, baseWidth, baseHeight, NULL, WindowState.MenuHandle, WindowState.Instance,
	                                  NULL);
	SetRect(&WindowState.ClientScreenRect, left, top, left + width, top + height);
	int kind = Screen_GetFullScreenKind();
	if (kind == 2 || kind == 3)
	{
		WindowState.ClientScreenRect.right = left + baseWidth;
		WindowState.ClientScreenRect.bottom = top + baseHeight;
	}
	return window;
}

HICON LoadWindowIcon(void)
{
	if (WindowState.IconId == 0)
		return Api_LoadIconW(NULL, MAKEINTRESOURCEW(32512));
	return Api_LoadIconW(WindowState.Instance, MAKEINTRESOURCEW(WindowState.IconId));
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
	windowClass.hIcon = WindowState.IconHandle != NULL ? WindowState.IconHandle : LoadWindowIcon();
	windowClass.hCursor = Api_LoadCursorW(NULL, MAKEINTRESOURCEW(32512));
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
	Mem_Fill(reinterpret_cast<char *>(&WindowState) + resetOffset, 0,
	         (uint32_t)(sizeof(WindowStateRecord) - resetOffset));

	if (!WindowState.UserWindowFlag)
		WindowState.MainWindowHandle = NULL;
	EnsureSystemApisBound();
	WindowState.Instance = Api_GetModuleHandleW(NULL);
	WindowState.MainThreadId = SystemApiTable.GetCurrentThreadId();
	Async_Initialize(WindowState.MainThreadId);
	File_Initialize();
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
			WindowState.UserWindowProc =
				(WNDPROC)SystemApiTable.GetWindowLongPtrW(WindowState.MainWindowHandle, GWLP_WNDPROC);
#else
			WindowState.UserWindowProc = (WNDPROC)Api_GetWindowLongW(WindowState.MainWindowHandle, GWL_WNDPROC);
#endif
		}
		else
		{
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
			if (SystemApiTable.RegisterTouchWindow != NULL)
				SystemApiTable.RegisterTouchWindow(window, 0);

			WindowState.ClosePosted = 0;
			WindowState.DestroyedFlag = 0;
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
			WindowState.CreatingWindow = 0;
		}
		WindowState.PositionSet = 0;
		Window_ApplyDragAccept();
	}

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
		RunKeyHook(0);

		Window_SetRegionFromFile(NULL);
		Window_SetUseMenu(0);
		Window_SetupToolbar(NULL, 0, -1);
		ReleaseLayeredCache();

		if (WindowState.UserWindowFlag)
		{
#ifdef _WIN64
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
	if (!Api_GetVersionExW((OSVERSIONINFOW *)&os))
	{
		os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
		Api_GetVersionExW((OSVERSIONINFOW *)&os);
	}
	int platform = (int)os.dwPlatformId;
	int major = (int)os.dwMajorVersion;
	int minor = (int)os.dwMinorVersion;
	int build = platform == VER_PLATFORM_WIN32_NT ? (int)os.dwBuildNumber : (int)(os.dwBuildNumber & 0xFFFF);
	wchar_t versionName[64];
	int code;
	int tenOrLater = 0;
	if (platform == VER_PLATFORM_WIN32_NT && (major > 6 || (major == 6 && minor >= 2)))
	{
		if (SystemApiTable.RtlGetVersion != NULL)
		{
			RTL_OSVERSIONINFOW rtl;
			Mem_Fill(&rtl, 0, sizeof(rtl));
			rtl.dwOSVersionInfoSize = sizeof(rtl);
			if (SystemApiTable.RtlGetVersion(&rtl) == 0)
			{
				major = (int)rtl.dwMajorVersion;
				minor = (int)rtl.dwMinorVersion;
				build = (int)rtl.dwBuildNumber;
			}
		}
		else
		{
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
			text = minor == 0 ? L"2000" : L"XP";
			code = minor == 0 ? 0x106 : 0x107;
		}
		else if (major == 6 && minor <= 3)
		{
			text = SixNames[minor];
			code = 0x108 + minor;
		}
		else
		{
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
	if (SystemApiTable.CoInitializeEx == NULL || FAILED(SystemApiTable.CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
	{
		Log_AddTextUtf16(L"失敗\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	WindowState.ComInitialized = 1;
	return 0;
}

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
	HDC dc = SystemApiTable.GetDC(NULL);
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

int Window_GetBaseSize(int *width, int *height)
{
	if (WindowState.WindowedFlag == 1)
	{
		if (GraphicsSystem.Emulation320x240)
		{
			*width = 640;
			*height = 480;
		}
		else
			Screen_GetMainSize(width, height);
	}
	else
	{
		Screen_SetupFullScreenMode();
		*width = GraphicsSystem.FullScreenWidth;
		*height = GraphicsSystem.FullScreenHeight;
	}
	return *height;
}

void Window_SetupClassName(void)
{
	if (WindowState.ClassName[0] != 0)
		return;
	const wchar_t *name = WindowState.CaptionSet && WindowState.CaptionText[0] != 0 ? WindowState.CaptionText
	                                                                                 : L"D123987X";
	Str_CopyBounded(1200, WindowState.ClassName, sizeof(WindowState.ClassName), name);
}

int Window_GetQuitFlag(void)
{
	return WindowState.QuitFlag;
}

void Window_SetQuitFlag(int flag)
{
	WindowState.QuitFlag = flag;
}

int Window_IsDestroyed(void)
{
	return WindowState.DestroyedFlag;
}

void Window_SetCloseState(int state)
{
	WindowState.CloseState = state;
}

const wchar_t *Window_GetClassName(void)
{
	return WindowState.ClassName;
}

HINSTANCE Window_GetInstance(void)
{
	return WindowState.Instance;
}

int Window_IsUserWindow(void)
{
	return WindowState.UserWindowFlag;
}

void Window_FinishStartUpSizing(void)
{
	if (WindowState.WindowSizeClearPending == 1)
		WindowState.WindowSizeSet = 0;
	WindowState.WindowSizeClearPending = 0;
}

// ---------------------------------------------------------------------------
// Settings and styles

int ChangeWindowMode(int windowed)
{
	EnsureSystemApisBound();
	Log_AddTextUtf16(L"ChangeWindowMode実行 \n");
	if (windowed == WindowState.WindowedFlag)
		return 0;
	WindowState.ShownOnce = 1;
	Window_SetWindowModeFlag(windowed);
	if (LiveMainWindow() == NULL || WindowState.UserWindowFlag)
		return 0;
	WindowState.ModeChangeRunning = 1;
	Window_ApplyStyle(1);
	int result = Screen_ApplyModeChange(-1, -1, -1, 1, -1, 0);
	WindowState.ModeChangeRunning = 0;
	if (windowed == 0)
		WindowState.MenuShowCount = 0;
	return result;
}

int Window_SetWindowModeFlag(int windowed)
{
	EnsureSystemApisBound();
	WindowState.WindowedFlag = windowed;
	if (windowed == 1)
		Log_AddTextUtf16(L"ウインドウモードフラグが立てられました\n");
	else
		Log_AddTextUtf16(L"ウインドウモードフラグが倒されました\n");
	if (WindowState.UseMenu && LiveMainWindow() != NULL)
	{
		SystemApiTable.SetMenu(WindowState.MainWindowHandle, windowed == 1 ? WindowState.MenuHandle : NULL);
		WindowState.MenuAttached = WindowState.MenuShownState = windowed == 1;
	}
	return 0;
}

int Window_SetCaption(const char *text)
{
	EnsureSystemApisBound();
	EnsureDefaultEncodings();
	int32_t length = (int32_t)Str_LengthA(text);
	int32_t bytes = length * 2 + 32;
	char local[1024];
	char *buffer = local;
	if (length + 16 > 512)
	{
		buffer = (char *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
		if (buffer == NULL)
			return -1;
	}
	else
		bytes = (int32_t)sizeof(local);
	ConvertText(text, -1, Text_GetCharEncoding(), buffer, bytes, Text_GetWideEncoding());
	Str_CopyBounded(Text_GetWideEncoding(), WindowState.CaptionText, sizeof(WindowState.CaptionText), buffer);
	if (buffer != local)
		Mem_Free(buffer);
	WindowState.CaptionSet = 1;
	if (LiveMainWindow() != NULL)
		Api_SetWindowTextW(WindowState.MainWindowHandle, WindowState.CaptionText);
	return 0;
}

int Window_SetIconResource(int resourceId)
{
	EnsureSystemApisBound();
	WindowState.IconId = resourceId;
	if (LiveMainWindow() != NULL)
		SystemApiTable.SetClassLongPtrW(WindowState.MainWindowHandle, GCLP_HICON, (LONG_PTR)LoadWindowIcon());
	return 0;
}

int Window_SetStyleMode(uint32_t mode)
{
	EnsureSystemApisBound();
	if (mode > 11)
		return -1;
	WindowState.StyleMode = mode;
	if (LiveMainWindow() == NULL)
		return 0;
	if (WindowState.WindowedFlag == 1)
		Window_ApplyStyle(1);
	WindowState.OwnPlacementDepth++;
	SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, NULL, 0, 0, 0, 0,
	                            SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
	WindowState.OwnPlacementDepth--;
	SystemApiTable.UpdateWindow(WindowState.MainWindowHandle);
	return 0;
}

int Window_SetCursorVisible(int flag)
{
	EnsureSystemApisBound();
	int reapply = flag == -1;
	if (reapply)
		flag = WindowState.CursorVisible;
	WindowState.CursorVisible = flag;
	int shown = flag == 1 || (WindowState.CursorOverMenuOnly == 0 && Window_IsMenuShown()) ? 1 : 0;
	if (!reapply && shown == WindowState.CursorSetting)
		return 0;
	if (!shown && (IsExclusiveFullScreen() || Window_IsCursorInClient()))
		HideCursorCompletely();
	else
		ShowCursorCompletely();
	if (LiveMainWindow() != NULL)
		Api_PostMessageW(WindowState.MainWindowHandle, WM_SETCURSOR, (WPARAM)WindowState.MainWindowHandle, 0);
	WindowState.CursorSetting = shown;
	return 0;
}

int Window_EnableComposition(int enable)
{
	EnsureSystemApisBound();
	int disabled = enable ? 0 : 1;
	if (disabled == WindowState.CompositionDisabled)
		return 0;
	if (SystemApiTable.DwmEnableComposition != NULL)
		SystemApiTable.DwmEnableComposition(enable ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
	WindowState.CompositionDisabled = disabled;
	return 0;
}

int Window_ApplyDragAccept(void)
{
	EnsureSystemApisBound();
	if (LiveMainWindow() != NULL && SystemApiTable.DragAcceptFiles != NULL)
		SystemApiTable.DragAcceptFiles(WindowState.MainWindowHandle, WindowState.AcceptDroppedFiles ? TRUE : FALSE);
	return 0;
}

void Window_ForceForeground(HWND window, int topmost)
{
	EnsureSystemApisBound();
	DWORD foregroundThread = SystemApiTable.GetWindowThreadProcessId(SystemApiTable.GetForegroundWindow(), NULL);
	DWORD windowThread = SystemApiTable.GetWindowThreadProcessId(window, NULL);
	SystemApiTable.AttachThreadInput(windowThread, foregroundThread, TRUE);
	DWORD timeout = 0;
	Api_SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
	Api_SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, NULL, 0);
	SystemApiTable.SetForegroundWindow(window);
	Api_SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)(uintptr_t)timeout, 0);
	SystemApiTable.AttachThreadInput(windowThread, foregroundThread, FALSE);
	if (topmost == 1)
		SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, HWND_TOPMOST, 0, 0, 0, 0,
		                            SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
}

int Window_ClearDropList(void)
{
	for (int32_t i = 0; i < WindowState.DropCount; i++)
	{
		Mem_Free(WindowState.DropList[i]);
		WindowState.DropList[i] = NULL;
	}
	WindowState.DropCount = 0;
	return 0;
}

void Window_ApplyStyle(int centre)
{
	EnsureSystemApisBound();
	if (LiveMainWindow() == NULL || WindowState.UserWindowFlag)
		return;
	if (WindowState.WindowedFlag == 1)
		ApplyWindowedStyle(centre);
	else
		ApplyFullScreenStyle();
	Log_AddTextUtf16(L"完了\n");
	if (WindowState.WindowedFlag == 1)
	{
		// Where the window really is now, the system's adjustments included.
		RECT placed;
		SystemApiTable.GetWindowRect(WindowState.MainWindowHandle, &placed);
		LogWindowRect(placed.left, placed.top, placed.right, placed.bottom);
	}
	if (!WindowState.NoActivate)
		SystemApiTable.SetActiveWindow(WindowState.MainWindowHandle);
	Window_ApplyDragAccept();
	Api_PostMessageW(WindowState.MainWindowHandle, WM_SETCURSOR, (WPARAM)WindowState.MainWindowHandle, 0);
}

uint32_t Window_GetModeStyle(uint32_t mode, int windowed)
{
	if (!windowed)
		return FullScreenStyle;
	return mode < 12 ? WindowedStyleTable[mode] : WindowedStyleTable[0];
}

uint32_t Window_GetModeExStyle(uint32_t mode, int windowed)
{
	if (!windowed)
		return FullScreenExStyle;
	return mode < 12 ? WindowedExStyleTable[mode] : WindowedExStyleTable[0];
}

int Window_GetModeShowCommand(uint32_t mode)
{
	return mode < 12 ? ShowCommandTable[mode] : ShowCommandTable[0];
}

int Window_IsActive(void)
{
	return WindowState.ActiveFlag;
}

int Window_GetRunWhileInactive(void)
{
	return WindowState.RunWhileInactive;
}

HWND Window_GetMainHandle(void)
{
	return LiveMainWindow();
}

HWND Window_GetPresentTarget(void)
{
	if (WindowState.UserWindowFlag && WindowState.UserChildWindow != NULL)
		return WindowState.UserChildWindow;
	return LiveMainWindow();
}

int Window_IsWindowedMode(void)
{
	return WindowState.WindowedFlag;
}

int Window_IsClosePosted(void)
{
	return WindowState.ClosePosted;
}

int Window_GetMonitorDpi(int *dpiX, int *dpiY, int monitor)
{
	EnsureSystemApisBound();
	if (monitor < 0)
		return Window_GetMonitorState(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, dpiX, dpiY);
	if (GraphicsSystem.DisplayCount == 0)
		CollectDisplayInfo();
	if (monitor >= GraphicsSystem.DisplayCount)
		return -1;
	if (dpiX != NULL)
		*dpiX = GraphicsSystem.Displays[monitor].DpiX;
	if (dpiY != NULL)
		*dpiY = GraphicsSystem.Displays[monitor].DpiY;
	return 0;
}

void Window_GetClientScreenRect(RECT *rect)
{
	*rect = WindowState.ClientScreenRect;
}

void Window_GetModuleState(WindowModuleState *state)
{
	const WindowStateRecord &window = WindowState;
	state->Active = window.ActiveFlag;
	state->Minimized = window.MinimizedFlag;
	state->Maximized = window.MaximizedFlag;
	state->Resizable = window.Resizable;
	state->ClientSizeSet = window.FreeClientSize;
	state->ToolbarUsed = window.ToolbarUsed && window.ToolbarWindow != NULL;
	state->ClientRect = window.ClientScreenRect;
	state->ToolbarClientHeight = RectHeight(window.ClientScreenRect) - Window_GetToolbarHeight();
	state->LayeredColorKey = window.LayeredColorKey;
	state->LayeredAlpha = window.LayeredAlpha;
	state->MarginsNeedPainting = window.MarginsNeedPainting;
	state->InactivePictureSet = window.BackgroundPictureSet;
	state->InactivePictureShowing = window.InactivePictureShowing;
	// This window module centres in no parent frame.
	state->FrameLeft = 0;
	state->FrameTop = 0;
	state->FrameWidth = 0;
	state->FrameHeight = 0;
	state->IgnoreFrame = 1;
	state->VBlankWhileInactive = window.RunWhileInactive;
}

void Window_ClearMarginsNeedPainting(void)
{
	WindowState.MarginsNeedPainting = 0;
}

// ---------------------------------------------------------------------------
// Geometry and scaling

namespace
{

// At least the minimum and at most the maximum client size, where set.
void ClampToClientLimits(int *width, int *height)
{
	if (WindowState.MinClientSizeSet)
	{
		if (*width < WindowState.MinClientWidth)
			*width = WindowState.MinClientWidth;
		if (*height < WindowState.MinClientHeight)
			*height = WindowState.MinClientHeight;
	}
	if (WindowState.MaxClientSizeSet)
	{
		if (*width > WindowState.MaxClientWidth)
			*width = WindowState.MaxClientWidth;
		if (*height > WindowState.MaxClientHeight)
			*height = WindowState.MaxClientHeight;
	}
}

} // namespace

int Window_SetResizable(int resizable, int scaleWithWindow)
{
	EnsureSystemApisBound();
	int freeClientSize = scaleWithWindow != 1 ? 1 : 0;
	if (resizable == WindowState.Resizable && freeClientSize == WindowState.FreeClientSize)
		return 0;
	WindowState.Resizable = resizable;
	WindowState.FreeClientSize = freeClientSize;
	if (WindowState.WindowedFlag == 1)
		Window_ApplyStyle(1);
	return 0;
}

int Window_SetScaleRate(double x, double y)
{
	EnsureSystemApisBound();
	if (y <= 0)
		y = x;
	if (x <= 0)
		x = 1;
	if (y <= 0)
		y = 1;
	if (x == WindowState.ScaleX && y == WindowState.ScaleY)
		return 0;
	WindowState.ScaleRateSet = 1;
	WindowState.ScaleX = x;
	WindowState.ScaleY = y;
	WindowState.WindowSizeSet = 0;
	if (WindowState.WindowedFlag == 1 && LiveMainWindow() != NULL)
	{
		WindowState.ApplyingScaleRate = 1;
		Window_ApplyStyle(1);
		WindowState.ApplyingScaleRate = 0;
	}
	return 0;
}

int Window_SetPosition(int x, int y)
{
	WindowState.PositionX = x;
	WindowState.PositionY = y;
	WindowState.PositionSet = 1;
	Window_OnSize();
	return 0;
}

int Window_OnSize(void)
{
	EnsureSystemApisBound();
	if (WindowState.UserWindowFlag || IsExclusiveFullScreen())
		return 0;
	HWND window = LiveMainWindow();

	int targetWidth, targetHeight;
	if (WindowState.WindowedFlag != 1)
		Window_GetMonitorState(NULL, NULL, NULL, NULL, NULL, NULL, &targetWidth, &targetHeight, NULL, NULL);
	else
	{
		int baseWidth, baseHeight;
		double rateX, rateY;
		Window_GetBaseSize(&baseWidth, &baseHeight);
		Window_GetScaleRate(&rateX, &rateY);
		targetWidth = Math_TruncToInt(baseWidth * rateX);
		targetHeight = Math_TruncToInt(baseHeight * rateY);
	}

	RECT windowRect, clientRect;
	if (window == NULL || !SystemApiTable.GetClientRect(window, &clientRect))
		return 0;
	SystemApiTable.GetWindowRect(window, &windowRect);
	int clientWidth = RectWidth(clientRect);
	int clientHeight = RectHeight(clientRect);
	WindowState.ClientScreenRect.right = WindowState.ClientScreenRect.left + clientWidth;
	WindowState.ClientScreenRect.bottom = WindowState.ClientScreenRect.top + clientHeight;
	WindowState.MarginsNeedPainting = 1;
	int frameWidth = RectWidth(windowRect) - clientWidth;
	int frameHeight = RectHeight(windowRect) - clientHeight;

	if (WindowState.FreeClientSize || WindowState.WindowSizeSet)
	{
		int boundWidth = WindowState.WindowSizeSet ? WindowState.WindowWidth : clientWidth;
		int boundHeight = WindowState.WindowSizeSet ? WindowState.WindowHeight : clientHeight;
		if (targetWidth > boundWidth)
			targetWidth = boundWidth;
		if (targetHeight > boundHeight)
			targetHeight = boundHeight;
		ClampToClientLimits(&targetWidth, &targetHeight);
		if (WindowState.WindowSizeSet && (WindowState.Resizable || WindowState.FreeClientSize))
		{
			if (System_IsStartingUp())
				WindowState.WindowSizeClearPending = 1;
			else
				WindowState.WindowSizeSet = 0;
		}
	}

	int x = windowRect.left;
	int y = windowRect.top;
	int width = targetWidth + frameWidth;
	int height = targetHeight + frameHeight;
	if (!WindowState.FreeClientSize && !WindowState.WindowSizeSet)
		height += Window_GetToolbarHeight();

	if (WindowState.PositionSet)
	{
		x = WindowState.PositionX;
		y = WindowState.PositionY;
		if (!System_IsStartingUp() && !GraphicsSystem.ModeChangeRunning)
			WindowState.PositionSet = 0;
		if (WindowState.LayeredColorKey == 1 || WindowState.LayeredAlpha == 1)
		{
			Screen_GetMainSize(&width, &height);
			if (StyleHasCaption())
				height += WindowState.FrameTop;
		}
	}
	else if (WindowState.MaximizedFlag)
	{
		x = WindowState.MaximizedWindowRect.left;
		y = WindowState.MaximizedWindowRect.top;
		width = RectWidth(WindowState.MaximizedWindowRect);
		height = RectHeight(WindowState.MaximizedWindowRect);
		WindowState.LastPlacedRect = WindowState.MaximizedWindowRect;
	}
	WindowState.OwnPlacementDepth++;
	SystemApiTable.MoveWindow(window, x, y, width, height, TRUE);
	WindowState.OwnPlacementDepth--;

	if (IsInWindow() && WindowState.ShownOnce == 0 && WindowState.StartHidden == 0)
	{
		WindowState.ShownOnce = 1;
		Window_ApplyStyle(1);
	}
	if (WindowState.ToolbarUsed && WindowState.ToolbarWindow != NULL)
	{
		RECT client;
		SystemApiTable.GetClientRect(window, &client);
		Api_SendMessageW(WindowState.ToolbarWindow, WM_SIZE, SIZE_RESTORED,
		                 MAKELPARAM(RectWidth(client), RectHeight(client)));
	}
	return 0;
}

double Window_RateForSize(int size, int base)
{
	double rate = (double)size / base;
	for (int step = 0; step < 4 && Math_TruncToInt(base * rate) < size; step++)
		rate = nextafter(rate, 2.0 * rate + 1.0);
	return rate;
}

double Window_GetScaleRate(double *x, double *y)
{
	if (WindowState.ScaleX <= 0)
		WindowState.ScaleX = 1;
	if (WindowState.ScaleY <= 0)
		WindowState.ScaleY = 1;
	double rateX, rateY;
	if (IsExclusiveFullScreen())
		rateX = rateY = 1;
	else if (WindowState.MaximizedFlag && !WindowState.FreeClientSize && !WindowState.WindowSizeSet)
	{
		int screenWidth, screenHeight;
		Screen_GetMainSize(&screenWidth, &screenHeight);
		double byWidth = (double)(RectWidth(WindowState.MaximizedClientRect) - 1) / screenWidth;
		double byHeight = (double)(RectHeight(WindowState.MaximizedClientRect) - 1) / screenHeight;
		rateX = rateY = byWidth < byHeight ? byWidth : byHeight;
	}
	else
	{
		rateX = WindowState.ScaleX;
		rateY = WindowState.ScaleY;
	}
	if (x != NULL)
		*x = rateX;
	if (y != NULL)
		*y = rateY;
	return rateX;
}

int Window_IsCursorInClient(void)
{
	EnsureSystemApisBound();
	POINT cursor;
	if (!SystemApiTable.GetCursorPos(&cursor))
		return 0;
	const RECT &client = WindowState.ClientScreenRect;
	return client.left <= cursor.x && cursor.x < client.right && client.top + Window_GetToolbarHeight() <= cursor.y &&
	       cursor.y < client.bottom;
}

int Window_ScreenToDrawPos(int x, int y, int *drawX, int *drawY)
{
	if (!IsInWindow())
	{
		if (Screen_DisplayToScreenPos(x, y, drawX, drawY) < 0)
		{
			*drawX = x;
			*drawY = y;
		}
		return 0;
	}
	double rateX, rateY;
	Window_GetScaleRate(&rateX, &rateY);
	x -= WindowState.ClientScreenRect.left;
	y -= Window_GetToolbarHeight() + WindowState.ClientScreenRect.top;
	if (WindowState.MaximizedFlag && !WindowState.FreeClientSize && !WindowState.WindowSizeSet)
	{
		int screenWidth, screenHeight;
		Screen_GetMainSize(&screenWidth, &screenHeight);
		x -= Math_TruncToInt(RectWidth(WindowState.MaximizedClientRect) - screenWidth * rateX) / 2;
		y -= Math_TruncToInt(RectHeight(WindowState.MaximizedClientRect) - screenHeight * rateY) / 2;
	}
	*drawX = Math_TruncToInt(x / rateX);
	*drawY = Math_TruncToInt(y / rateY);
	return 0;
}

void Window_ConstrainSizing(int edge, RECT *rect)
{
	EnsureSystemApisBound();
	int monitorWidth = 0, monitorHeight = 0;
	Window_GetMonitorState(&monitorWidth, &monitorHeight, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
	int screenWidth, screenHeight;
	Screen_GetMainSize(&screenWidth, &screenHeight);
	RECT windowRect, clientRect;
	SystemApiTable.GetWindowRect(WindowState.MainWindowHandle, &windowRect);
	SystemApiTable.GetClientRect(WindowState.MainWindowHandle, &clientRect);
	int frameWidth = RectWidth(windowRect) - RectWidth(clientRect);
	int frameHeight = RectHeight(windowRect) - RectHeight(clientRect);
	int toolbarHeight = Window_GetToolbarHeight();

	int proposedWidth = RectWidth(*rect);
	int proposedHeight = RectHeight(*rect);
	int width = (proposedWidth > monitorWidth ? monitorWidth : proposedWidth) - frameWidth;
	int height = (proposedHeight > monitorHeight ? monitorHeight : proposedHeight) - frameHeight;
	int movesLeft = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
	int movesTop = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;

	if (WindowState.FreeClientSize || WindowState.WindowSizeSet)
	{
		double rateX, rateY;
		Window_GetScaleRate(&rateX, &rateY);
		int upperWidth = Math_TruncToInt(screenWidth * rateX);
		int upperHeight = Math_TruncToInt(screenHeight * rateY);
		if (WindowState.MaxClientSizeSet)
		{
			if (upperWidth > WindowState.MaxClientWidth)
				upperWidth = WindowState.MaxClientWidth;
			if (upperHeight > WindowState.MaxClientHeight)
				upperHeight = WindowState.MaxClientHeight;
		}
		int lowerWidth = WindowState.MinClientSizeSet ? WindowState.MinClientWidth : 16;
		int lowerHeight = WindowState.MinClientSizeSet ? WindowState.MinClientHeight : 16;
		int boundWidth = width > upperWidth ? upperWidth : width < lowerWidth ? lowerWidth : width;
		int boundHeight = height > upperHeight ? upperHeight : height < lowerHeight ? lowerHeight : height;
		if (boundWidth != width)
		{
			if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT)
				rect->right = rect->left + boundWidth + frameWidth;
			else
				rect->left = rect->right - boundWidth - frameWidth;
		}
		if (boundHeight != height)
		{
			if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT)
				rect->bottom = rect->top + boundHeight + frameHeight;
			else
				rect->top = rect->bottom - boundHeight - frameHeight;
		}
		return;
	}

	ClampToClientLimits(&width, &height);
	int widthDecides;
	if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT)
		widthDecides = 1;
	else if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM)
		widthDecides = 0;
	else
		widthDecides = (double)width / screenWidth > (double)height / screenHeight;

	// A limit on the other side hands the decision over; limits that cannot
	// both be met at the screen's aspect stop after a few hand-overs.
	for (int handovers = 0; handovers < 4; handovers++)
	{
		double rate;
		int limit = -1;
		if (widthDecides)
		{
			if (width + frameWidth > monitorWidth)
				width = monitorWidth - frameWidth;
			height = width * screenHeight / screenWidth;
			rate = Window_RateForSize(width, screenWidth);
			if (WindowState.MinClientSizeSet && WindowState.MinClientHeight > height)
				limit = WindowState.MinClientHeight;
			else if (WindowState.MaxClientSizeSet && WindowState.MaxClientHeight < height)
				limit = WindowState.MaxClientHeight;
			if (limit >= 0)
				height = limit;
		}
		else
		{
			if (height + frameHeight > monitorHeight)
				height = monitorHeight - frameHeight;
			width = height * screenWidth / screenHeight;
			rate = Window_RateForSize(height - toolbarHeight, screenHeight);
			if (WindowState.MinClientSizeSet && WindowState.MinClientWidth > width)
				limit = WindowState.MinClientWidth;
			else if (WindowState.MaxClientSizeSet && WindowState.MaxClientWidth < width)
				limit = WindowState.MaxClientWidth;
			if (limit >= 0)
				width = limit;
		}
		WindowState.ScaleX = WindowState.ScaleY = rate;
		if (limit < 0)
			break;
		widthDecides = !widthDecides;
	}
	if (width < 16 || height < 16)
	{
		if (screenWidth > screenHeight)
		{
			height = 16;
			width = 16 * screenWidth / screenHeight;
		}
		else
		{
			width = 16;
			height = 16 * screenHeight / screenWidth;
		}
		WindowState.ScaleX = WindowState.ScaleY = Window_RateForSize(width, screenWidth);
	}

	if (movesLeft)
		rect->left = rect->right - width - frameWidth;
	else
		rect->right = rect->left + width + frameWidth;
	if (movesTop)
		rect->top = rect->bottom - height - frameHeight;
	else
		rect->bottom = rect->top + height + frameHeight;
}

// ---------------------------------------------------------------------------
// Menu, tool bar, region, layered window and background picture. Nothing in
// this system switches them on: only the remove forms run (from the window
// end). They work in full once a program turns them on.

namespace
{

void ClearMenuItemTable(void)
{
	Mem_Free(WindowState.MenuItems);
	WindowState.MenuItems = NULL;
	WindowState.MenuItemCount = 0;
	WindowState.MenuItemCapacity = 0;
}

// The text of a menu item, cut to MenuItemNameMax units.
void ReadMenuItemText(HMENU menu, int position, wchar_t *text)
{
	MENUITEMINFOW info;
	Mem_Fill(&info, 0, sizeof(info));
	info.cbSize = sizeof(info);
	info.fMask = MIIM_STRING;
	info.dwTypeData = text;
	info.cch = MenuItemNameMax;
	if (!Api_GetMenuItemInfoW(menu, (UINT)position, TRUE, &info))
		text[0] = 0;
	text[MenuItemNameMax - 1] = 0;
}

// Adds the items of a menu to the table, each sub-menu after its item;
// separators are left out.
void AddMenuItems(HMENU menu)
{
	int count = SystemApiTable.GetMenuItemCount(menu);
	for (int position = 0; position < count; position++)
	{
		MENUITEMINFOW info;
		Mem_Fill(&info, 0, sizeof(info));
		info.cbSize = sizeof(info);
		info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU;
		if (!Api_GetMenuItemInfoW(menu, (UINT)position, TRUE, &info) || (info.fType & MFT_SEPARATOR))
			continue;
		if (WindowState.MenuItemCount == WindowState.MenuItemCapacity)
		{
			int32_t capacity = WindowState.MenuItemCapacity + 32;
			MenuItemEntry *grown = (MenuItemEntry *)Mem_Reallocate(
				WindowState.MenuItems, (uint32_t)(capacity * sizeof(MenuItemEntry)), __FILE__, __LINE__);
			if (grown == NULL)
				return;
			WindowState.MenuItems = grown;
			WindowState.MenuItemCapacity = capacity;
		}
		MenuItemEntry &entry = WindowState.MenuItems[WindowState.MenuItemCount++];
		entry.Menu = menu;
		entry.Position = position;
		entry.CommandId = (int32_t)info.wID;
		ReadMenuItemText(menu, position, entry.Name);
		if (info.hSubMenu != NULL)
			AddMenuItems(info.hSubMenu);
	}
}

// A file name in the CHAR encoding as UTF-16; NULL stays NULL.
const wchar_t *WidenFileName(const char *name, wchar_t *buffer, int bufferBytes)
{
	if (name == NULL)
		return NULL;
	EnsureDefaultEncodings();
	ConvertText(name, -1, Text_GetCharEncoding(), buffer, bufferBytes, ZQ_TEXTENC_UTF16LE);
	return buffer;
}

// The region of the non-transparent pixels of one of the library's DIB
// sections (top-down rows, each at the pitch rounded up to 4 bytes): each
// run of pixels with a byte that is not 0 becomes a one-row rectangle.
HRGN RegionFromDib(HBITMAP dib)
{
	BITMAP description;
	if (SystemApiTable.GetObjectA(dib, sizeof(description), &description) != (int)sizeof(description) ||
	    description.bmBits == NULL)
		return NULL;
	int bytes = description.bmBitsPixel / 8;
	if (bytes < 1 || bytes > 4 || description.bmBitsPixel % 8 != 0)
		return NULL;
	int width = description.bmWidth, height = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
	int pitch = (width * bytes + 3) / 4 * 4;
	int screenWidth = 0, screenHeight = 0;
	Screen_GetMainSize(&screenWidth, &screenHeight);
	// An empty region: two equal rectangles taken away from each other.
	HRGN region = SystemApiTable.CreateRectRgn(0, 0, screenWidth, screenHeight);
	HRGN same = SystemApiTable.CreateRectRgn(0, 0, screenWidth, screenHeight);
	if (region == NULL || same == NULL)
	{
		if (region != NULL)
			SystemApiTable.DeleteObject(region);
		if (same != NULL)
			SystemApiTable.DeleteObject(same);
		return NULL;
	}
	SystemApiTable.CombineRgn(region, region, same, RGN_XOR);
	SystemApiTable.DeleteObject(same);
	const uint8_t *bits = (const uint8_t *)description.bmBits;
	for (int y = 0; y < height; y++)
	{
		const uint8_t *row = bits + (intptr_t)y * pitch;
		int x = 0;
		while (x < width)
		{
			while (x < width && Image_LoadPixelValue(row + x * bytes, bytes) == 0)
				x++;
			int start = x;
			while (x < width && Image_LoadPixelValue(row + x * bytes, bytes) != 0)
				x++;
			if (x > start)
			{
				HRGN run = SystemApiTable.CreateRectRgn(start, y, x, y + 1);
				if (run != NULL)
				{
					SystemApiTable.CombineRgn(region, region, run, RGN_OR);
					SystemApiTable.DeleteObject(run);
				}
			}
		}
	}
	return region;
}

// The button bitmap of a bitmap resource. The pixels follow the header and
// its colour table (the used colours, or all of them when it says 0), or
// the three masks of a bit-field bitmap.
HBITMAP LoadToolbarResource(int resourceId)
{
	HMODULE module =
		WindowState.ToolbarResourceModule != NULL ? WindowState.ToolbarResourceModule : WindowState.Instance;
	HRSRC found = SystemApiTable.FindResourceW(module, MAKEINTRESOURCEW(resourceId), (LPCWSTR)RT_BITMAP);
	if (found == NULL)
		return NULL;
	HGLOBAL loaded = SystemApiTable.LoadResource(module, found);
	DWORD size = SystemApiTable.SizeofResource(module, found);
	const BITMAPINFO *info = loaded != NULL ? (const BITMAPINFO *)SystemApiTable.LockResource(loaded) : NULL;
	if (info == NULL || size < sizeof(BITMAPINFOHEADER) || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
	    info->bmiHeader.biSize >= size)
		return NULL;
	const BITMAPINFOHEADER &header = info->bmiHeader;
	// A colour table shorter than the bit count allows says so in its
	// used-colour count: the pixels follow the entries that are there.
	size_t table = 0;
	if (header.biBitCount <= 8)
	{
		DWORD colors = 1u << header.biBitCount;
		table = (header.biClrUsed != 0 && header.biClrUsed < colors ? header.biClrUsed : colors) * 4;
	}
	else if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER))
		table = 12;
	size_t offset = header.biSize + table;
	if (offset >= size || header.biWidth <= 0 || header.biHeight == 0)
		return NULL;
	// The rows must lie inside the resource.
	uint64_t rows = header.biHeight < 0 ? -(int64_t)header.biHeight : header.biHeight;
	uint64_t pixelBytes = header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS
	                          ? ((uint64_t)header.biWidth * header.biBitCount + 31) / 32 * 4 * rows
	                          : header.biSizeImage;
	if (pixelBytes == 0 || pixelBytes > size - offset)
		return NULL;
	return CreateDIBGraph(info, (const uint8_t *)info + offset, 0, NULL);
}

// Pixel layouts the layered window reads without the converting blitter.
bool IsMaskLayout(const ColorData &color, int bytes, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
	return color.FormatKind == ZQ_COLOR_FORMAT_PLAIN && color.ChannelCount == 0 && color.BytesPerPixel == bytes &&
	       color.RMask == red && color.GMask == green && color.BMask == blue && color.AMask == alpha;
}

// The cached DIB section of the layered window at this size, cleared to 0
// when it is made anew; 0, or -1.
int PrepareLayeredCache(int width, int height)
{
	if (width <= 0 || height <= 0)
		return -1;
	if (WindowState.LayeredDib != NULL && WindowState.LayeredWidth == width && WindowState.LayeredHeight == height)
		return 0;
	ReleaseLayeredCache();
	BITMAPINFO info;
	Mem_Fill(&info, 0, sizeof(info));
	info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info.bmiHeader.biWidth = width;
	info.bmiHeader.biHeight = -height;
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	info.bmiHeader.biCompression = BI_RGB;
	void *bits = NULL;
	HBITMAP dib = SystemApiTable.CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &bits, NULL, 0);
	if (dib == NULL || bits == NULL)
	{
		if (dib != NULL)
			SystemApiTable.DeleteObject(dib);
		return -1;
	}
	Mem_Fill(bits, 0, (uint32_t)width * 4 * (uint32_t)height);
	WindowState.LayeredDib = dib;
	WindowState.LayeredBits = (uint32_t *)bits;
	WindowState.LayeredWidth = width;
	WindowState.LayeredHeight = height;
	Color_DefineArgb8(&WindowState.LayeredColor);
	return 0;
}

// Converts the picture into the cache rows from firstRow on with the
// converting blitter.
void BlitIntoLayeredCache(const BaseImageRecord *picture, int firstRow, const ColorData *format, int transFlag,
                          uint32_t transColor)
{
	RECT whole = {0, 0, picture->Width, picture->Height};
	Image_ConvertBlit(WindowState.LayeredBits + (intptr_t)firstRow * WindowState.LayeredWidth,
	                  WindowState.LayeredWidth * 4, format, picture->Pixels, picture->Pitch, &picture->Color, NULL, 0,
	                  NULL, 0, 0, &whole, 0, transFlag, transColor, 0, 0, 0, 0, 0);
}

// Fills the cache from the picture, which goes below the caption rows.
void FillLayeredCache(const BaseImageRecord *picture, int captionRows, int alphaMode, int premultiplied,
                      uint32_t key)
{
	int width = picture->Width, height = picture->Height;
	uint32_t *rows = WindowState.LayeredBits + (intptr_t)captionRows * WindowState.LayeredWidth;
	const ColorData &color = picture->Color;
	int perPixelAlpha = WindowState.LayeredAlpha == 1;
	ColorData xrgb;
	Color_DefineXrgb8(&xrgb);

	if (!alphaMode && Window_GetOsVersionCode() < 0x108)
	{
		// Before Vista the colour key itself makes the holes.
		Mem_Fill32(WindowState.LayeredBits, 0xFF000000u | key, (uint32_t)captionRows * WindowState.LayeredWidth);
		BlitIntoLayeredCache(picture, captionRows, &xrgb, 0, 0);
		return;
	}
	int direct = alphaMode ? IsMaskLayout(color, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)
	                       : IsMaskLayout(color, 4, 0xFF0000, 0xFF00, 0xFF, 0) ||
	                             IsMaskLayout(color, 2, 0xF800, 0x7E0, 0x1F, 0);
	if (!direct)
	{
		// Other formats are converted first, then take the rules below.
		BlitIntoLayeredCache(picture, captionRows, alphaMode ? &WindowState.LayeredColor : &xrgb,
		                     alphaMode && !perPixelAlpha, key);
	}
	for (int y = 0; y < height; y++)
	{
		uint32_t *out = rows + (intptr_t)y * WindowState.LayeredWidth;
		const uint8_t *in = direct ? (const uint8_t *)picture->Pixels + (intptr_t)y * picture->Pitch : NULL;
		for (int x = 0; x < width; x++)
		{
			if (alphaMode)
				out[x] = direct ? Window_MakeLayeredAlphaPixel(Image_LoadPixelValue(in + x * 4, 4), premultiplied,
				                                               perPixelAlpha, key)
				       : premultiplied ? out[x]
				                       : Window_MakeLayeredAlphaPixel(out[x], 0, 1, key);
			else if (direct && color.BytesPerPixel == 2)
				out[x] = Window_MakeLayeredKeyPixel565((uint16_t)Image_LoadPixelValue(in + x * 2, 2), key);
			else
				out[x] = Window_MakeLayeredKeyPixel(direct ? Image_LoadPixelValue(in + x * 4, 4) : out[x], key);
		}
	}
}

} // namespace

int Window_SetUseMenu(int use)
{
	EnsureSystemApisBound();
	use = use != 0;
	if (use == WindowState.UseMenu)
		return 0;
	if (use)
	{
		if (WindowState.MenuHandle == NULL)
		{
			WindowState.MenuHandle = SystemApiTable.CreateMenu();
			if (WindowState.MenuHandle == NULL)
				return -1;
		}
		WindowState.UseMenu = 1;
		WindowState.MenuShownState = 0;
		Window_SetMenuDisplayed(1);
	}
	else
	{
		Window_SetMenuDisplayed(0);
		if (WindowState.MenuHandle != NULL)
			SystemApiTable.DestroyMenu(WindowState.MenuHandle);
		WindowState.MenuHandle = NULL;
		WindowState.MenuAttached = 0;
		WindowState.UseMenu = 0;
	}
	WindowState.SelectedMenuCount = 0;
	ClearMenuItemTable();
	return 0;
}

int Window_SetMenuDisplayed(int show)
{
	if (!WindowState.UseMenu)
		return 0;
	EnsureSystemApisBound();
	WindowState.MenuHidden = show ? 0 : 1;
	HWND window = LiveMainWindow();
	if (window == NULL)
		return 0;
	int shown = Window_IsMenuShown();
	if (shown != WindowState.MenuShownState)
	{
		SystemApiTable.SetMenu(window, shown ? WindowState.MenuHandle : NULL);
		WindowState.MenuAttached = shown;
		if (IsInWindow())
			Window_ApplyStyle(0);
		SystemApiTable.UpdateWindow(window);
		WindowState.MenuShownState = shown;
	}
	return 0;
}

int Window_LoadMenuItems(void)
{
	EnsureSystemApisBound();
	ClearMenuItemTable();
	if (WindowState.UseMenu && WindowState.MenuHandle != NULL)
		AddMenuItems(WindowState.MenuHandle);
	return 0;
}

int Window_IsMenuShown(void)
{
	if (LiveMainWindow() == NULL || !WindowState.UseMenu || WindowState.MenuHidden)
		return 0;
	if (WindowState.MenuAlwaysShown || IsInWindow())
		return 1;
	// Exclusive full screen: the auto display decides.
	return WindowState.MenuShowCount > 0 ? 1 : 0;
}

int Window_UpdateMenuAutoDisplay(void)
{
	if (!IsExclusiveFullScreen())
		return 0;
	EnsureSystemApisBound();
	int x = 0, y = 0;
	Input_GetMousePosition(&x, &y);
	if (GetUseGdiDrawing())
	{
		HWND window = LiveMainWindow();
		if (!WindowState.MenuAttached && WindowState.MenuHandle != NULL && window != NULL)
		{
			SystemApiTable.SetMenu(window, WindowState.MenuHandle);
			WindowState.MenuAttached = 1;
		}
		if (y > MenuAutoDisplayEdge)
			Window_SetCursorVisible(WindowState.CursorVisible);
		return 0;
	}
	WindowState.MenuShowCount = y < MenuAutoDisplayEdge ? 1 : 0;
	SetUseGdiDrawing(GetUseGdiDrawing());
	Window_SetCursorVisible(WindowState.CursorVisible);
	Window_SetMenuDisplayed(!WindowState.MenuHidden);
	return 0;
}

int Window_GetMenuItemName(int commandId, char *name)
{
	if (!WindowState.UseMenu)
		return -1;
	EnsureSystemApisBound();
	for (int32_t i = 0; i < WindowState.MenuItemCount; i++)
	{
		const MenuItemEntry &entry = WindowState.MenuItems[i];
		if (entry.CommandId != commandId)
			continue;
		wchar_t text[MenuItemNameMax];
		ReadMenuItemText(entry.Menu, entry.Position, text);
		EnsureDefaultEncodings();
		ConvertText(text, -1, ZQ_TEXTENC_UTF16LE, name, ZQ_MENU_ITEM_NAME_BYTES, Text_GetCharEncoding());
		return 0;
	}
	return -1;
}

int Window_SetRegionFromFile(const char *fileName)
{
	wchar_t wide[1024];
	return Window_SetRegionFromFileW(WidenFileName(fileName, wide, sizeof(wide)));
}

int Window_SetRegionFromFileW(const wchar_t *fileName)
{
	EnsureSystemApisBound();
	HRGN region = NULL;
	if (fileName != NULL)
	{
		HBITMAP dib = Image_LoadFileAsDib(fileName, 0, NULL);
		if (dib == NULL)
			return -1;
		region = RegionFromDib(dib);
		SystemApiTable.DeleteObject(dib);
		if (region == NULL)
			return -1;
	}
	if (WindowState.WindowRegion != NULL)
	{
		SystemApiTable.DeleteObject(WindowState.WindowRegion);
		// Removed: the window is whole again.
		if (region == NULL && LiveMainWindow() != NULL)
			SystemApiTable.SetWindowRgn(LiveMainWindow(), NULL, TRUE);
	}
	WindowState.WindowRegion = region;
	ApplyWindowRegion(LiveMainWindow(), TRUE);
	return 0;
}

int Window_SetupToolbar(const char *fileName, int imageCount, int resourceId)
{
	wchar_t wide[1024];
	return Window_SetupToolbarW(WidenFileName(fileName, wide, sizeof(wide)), imageCount, resourceId);
}

int Window_SetupToolbarW(const wchar_t *fileName, int imageCount, int resourceId)
{
	EnsureSystemApisBound();
	if (SystemApiTable.WinmmDll == NULL || SystemApiTable.InitCommonControls == NULL)
		return -1;
	if (IsExclusiveFullScreen())
		return 0;
	int remove = fileName == NULL && resourceId < 0;
	if (remove && !WindowState.ToolbarUsed)
		return 0;
	if (WindowState.ToolbarUsed)
		Window_DeleteAllToolbarButtons();
	if (remove)
	{
		// Destroyed, not only told that it is: a tool bar window left alive
		// would stay on the client area.
		SystemApiTable.DestroyWindow(WindowState.ToolbarWindow);
		if (WindowState.ToolbarBitmap != NULL)
			SystemApiTable.DeleteObject(WindowState.ToolbarBitmap);
		WindowState.ToolbarUsed = 0;
		WindowState.ToolbarWindow = NULL;
		WindowState.ToolbarBitmap = NULL;
		Window_OnSize();
		return 0;
	}
	// The button width is the bitmap's width divided by the image count.
	if (imageCount <= 0)
		return -1;

	HBITMAP bitmap = fileName != NULL ? Image_LoadFileAsDib(fileName, 0, NULL) : LoadToolbarResource(resourceId);
	if (bitmap == NULL)
	{
		Log_AddTextUtf16(L"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
		return -1;
	}
	// Each button's image is an equal part of the bitmap's width.
	BITMAP description;
	Mem_Fill(&description, 0, sizeof(description));
	SystemApiTable.GetObjectA(bitmap, sizeof(description), &description);
	LPARAM imageSize = MAKELPARAM(description.bmWidth / imageCount, description.bmHeight);
	if (!WindowState.ToolbarUsed)
	{
		SystemApiTable.InitCommonControls();
		HWND toolbar = Api_CreateWindowExW(0, TOOLBARCLASSNAMEW, NULL, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
		                                   LiveMainWindow(), NULL, WindowState.Instance, NULL);
		if (toolbar == NULL)
		{
			Log_AddTextUtf16(L"ツールバーウインドウの作成に失敗しました\n");
			SystemApiTable.DeleteObject(bitmap);
			return -1;
		}
		Api_SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
		// The image size is taken only before the first bitmap is added.
		Api_SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, imageSize);
		TBADDBITMAP add = {NULL, (UINT_PTR)bitmap};
		Api_SendMessageW(toolbar, TB_ADDBITMAP, (WPARAM)imageCount, (LPARAM)&add);
		WindowState.ToolbarUsed = 1;
		WindowState.ToolbarWindow = toolbar;
		WindowState.ToolbarButtonCount = 0;
	}
	else
	{
		TBREPLACEBITMAP replace = {NULL, (UINT_PTR)WindowState.ToolbarBitmap, NULL, (UINT_PTR)bitmap, imageCount};
		Api_SendMessageW(WindowState.ToolbarWindow, TB_REPLACEBITMAP, 0, (LPARAM)&replace);
		SystemApiTable.DeleteObject(WindowState.ToolbarBitmap);
		Api_SendMessageW(WindowState.ToolbarWindow, TB_SETBITMAPSIZE, 0, imageSize);
	}
	WindowState.ToolbarBitmap = bitmap;
	if (WindowState.StyleMode < 6 || WindowState.StyleMode > 10)
		Window_SetStyleMode(6);
	Window_OnSize();
	return 0;
}

int Window_DeleteAllToolbarButtons(void)
{
	if (!WindowState.ToolbarUsed)
		return -1;
	EnsureSystemApisBound();
	for (int32_t i = 0; i < WindowState.ToolbarButtonCount; i++)
		Api_SendMessageW(WindowState.ToolbarWindow, TB_DELETEBUTTON, 0, 0);
	WindowState.ToolbarButtonCount = 0;
	return 0;
}

int Window_GetToolbarHeight(void)
{
	if (!WindowState.ToolbarUsed || WindowState.ToolbarWindow == NULL)
		return 0;
	RECT rect;
	SystemApiTable.GetWindowRect(WindowState.ToolbarWindow, &rect);
	return RectHeight(rect);
}

int Window_FindToolbarButton(int id)
{
	if (!WindowState.ToolbarUsed)
		return -1;
	for (int32_t i = 0; i < WindowState.ToolbarButtonCount; i++)
		if (WindowState.ToolbarButtons[i].Id == id && WindowState.ToolbarButtons[i].Kind != 3)
			return i;
	return -1;
}

uint32_t Window_MakeLayeredAlphaPixel(uint32_t argb, int premultiplied, int perPixelAlpha, uint32_t transparentColor)
{
	uint32_t alpha = argb >> 24;
	if (!perPixelAlpha && ((argb & 0xFFFFFF) == (transparentColor & 0xFFFFFF) || (!premultiplied && alpha == 0)))
		return 0;
	if (premultiplied || alpha == 255)
		return argb;
	if (alpha == 0)
		return 0;
	return alpha << 24 | ((argb >> 16 & 0xFF) * alpha >> 8) << 16 | ((argb >> 8 & 0xFF) * alpha >> 8) << 8 |
	       (argb & 0xFF) * alpha >> 8;
}

uint32_t Window_MakeLayeredKeyPixel(uint32_t xrgb, uint32_t transparentColor)
{
	uint32_t rgb = xrgb & 0xFFFFFF;
	return rgb == (transparentColor & 0xFFFFFF) ? 0 : 0xFF000000u | rgb;
}

uint32_t Window_MakeLayeredKeyPixel565(uint16_t pixel, uint32_t transparentColor)
{
	uint32_t key = (transparentColor >> 19 & 0x1F) << 11 | (transparentColor >> 10 & 0x3F) << 5 |
	               (transparentColor >> 3 & 0x1F);
	if (pixel == key)
		return 0;
	uint32_t red = pixel >> 11, green = pixel >> 5 & 0x3F, blue = pixel & 0x1F;
	return 0xFF000000u | (red << 3 | red >> 2) << 16 | (green << 2 | green >> 4) << 8 | (blue << 3 | blue >> 2);
}

int Window_UpdateLayered(const BaseImageRecord *image, const RECT *rect, HDC dc, int alphaMode, int premultiplied)
{
	EnsureSystemApisBound();
	HWND window = Window_GetPresentTarget();
	if (window == NULL)
		return -1;
	uint32_t key = GraphicsSystem.TransparentColor & 0xFFFFFF;
	COLORREF keyColor = RGB(key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF);
	RECT windowRect;
	SystemApiTable.GetWindowRect(window, &windowRect);
	POINT position = {windowRect.left, windowRect.top}, origin = {0, 0};
	int result = 0;
	if (dc != NULL)
	{
		int width = 0, height = 0;
		Screen_GetMainSize(&width, &height);
		SIZE size = {width, height};
		if (!SystemApiTable.UpdateLayeredWindow(window, NULL, &position, &size, dc, &origin, keyColor, NULL,
		                                        ULW_COLORKEY))
			result = -1;
	}
	if (image == NULL)
		return result;

	BaseImageRecord picture = *image;
	if (rect != NULL && Image_MakeSubImage(image, rect->left, rect->top, rect->right, rect->bottom, &picture) != 0)
		return -1;
	int captionRows = StyleHasCaption() ? SystemApiTable.GetSystemMetrics(SM_CYCAPTION) : 0;
	if (picture.Pixels == NULL || PrepareLayeredCache(picture.Width, picture.Height + captionRows) != 0)
		return -1;
	FillLayeredCache(&picture, captionRows, alphaMode, premultiplied, key);

	HDC memory = SystemApiTable.CreateCompatibleDC(NULL);
	if (memory == NULL)
		return -1;
	HGDIOBJ previous = SystemApiTable.SelectObject(memory, WindowState.LayeredDib);
	SIZE size = {WindowState.LayeredWidth, WindowState.LayeredHeight};
	BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
	BOOL done = !alphaMode && Window_GetOsVersionCode() < 0x108
	                ? SystemApiTable.UpdateLayeredWindow(window, NULL, &position, &size, memory, &origin, keyColor,
	                                                     NULL, ULW_COLORKEY)
	                : SystemApiTable.UpdateLayeredWindow(window, NULL, &position, &size, memory, &origin, 0, &blend,
	                                                     ULW_ALPHA);
	SystemApiTable.SelectObject(memory, previous);
	SystemApiTable.DeleteDC(memory);
	return done ? result : -1;
}

int Window_DrawBackgroundPicture(HDC)
{
	if (WindowState.CloseState == 1)
		return 0;
	if (!WindowState.BackgroundPictureSet)
		return -1;
	WindowState.RunWhileInactive = 1;
	if (!IsGraphHandleValid(WindowState.BackgroundGraph))
		WindowState.BackgroundGraph = CreateGraphForBaseImage(&WindowState.BackgroundImage, NULL, 1, 0);
	if (WindowState.BackgroundGraph < 0)
		return -1;
	ScreenDrawSettings saved;
	Draw_SaveScreenSettings(&saved);
	SetDrawSamplingMode(1);
	int width = 0, height = 0;
	Screen_GetMainSize(&width, &height);
	// The screen is kept in a graph and drawn back after the picture was
	// presented.
	GraphSetupParams setup = {};
	Graph_InitSetupParams(&setup, 32, 0, 0);
	int32_t screenCopy = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
	if (screenCopy >= 0)
		CopyDrawTargetToGraph(0, 0, width, height, screenCopy);
	int pictureWidth = 0, pictureHeight = 0;
	GetGraphExtent(WindowState.BackgroundGraph, &pictureWidth, &pictureHeight);
	if (pictureWidth == width && pictureHeight == height)
		DrawGraphAt(0, 0, WindowState.BackgroundGraph, 0);
	else
		DrawGraphScaled(0, 0, width, height, WindowState.BackgroundGraph, 0);
	WindowState.InactivePictureShowing = 1;
	Screen_PrepareAndFlip();
	WindowState.InactivePictureShowing = 0;
	if (screenCopy >= 0)
	{
		DrawGraphAt(0, 0, screenCopy, 0);
		Handle_Delete(screenCopy, 0, 0);
	}
	Draw_RestoreScreenSettings(&saved);
	return 0;
}
