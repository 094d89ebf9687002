// ZqWindowStyle.cpp
// Window settings and styles: caption, icon, style modes, the cursor,
// composition, the windowed and full-screen styles with the window's
// placement, and the switch between window and full screen.

#include "ZqWindow_.h"

#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"

using namespace WindowPrivate;

namespace
{

// The window styles of the twelve style modes.
const uint32_t WindowedStyleTable[12] = {
	0x80CA0000, 0x80080000, 0x80080000, 0x80CA0000, 0x80080000, 0x80C80000,
	0x80CA0000, 0x80CB0000, 0x81CB0000, 0x80CA0000, 0x80CB0000, 0x80C00000};
// Read with the same index as the styles above, so an added mode needs an entry in both tables and
// in the show commands below.
const uint32_t WindowedExStyleTable[12] = {
	0x100, 0x100, 0x000, 0x080, 0x080, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100};
// Mode 8 is the one entry that differs, and its window style above is likewise the one that starts
// with 0x81.
const int32_t ShowCommandTable[12] = {5, 5, 5, 5, 5, 5, 5, 5, 3, 5, 5, 5};
const uint32_t FullScreenStyle = WS_POPUP;
const uint32_t FullScreenExStyle = WS_EX_TOPMOST;

} // namespace

namespace WindowPrivate
{

// WS_CAPTION is two bits together, so the masked value is compared with the whole constant: a
// style with the border bit alone does not count. Mode 1 (0x80080000) has neither bit and gives 0,
// mode 0 (0x80CA0000) has both and gives 1.
int StyleHasCaption(void)
{
	return (Window_GetModeStyle(WindowState.StyleMode, 1) & WS_CAPTION) == WS_CAPTION;
}

// The extra style bits of a window in a window.
uint32_t WindowedExtraStyle(void)
{
	uint32_t style = 0;
	if (WindowState.ModeToggleEnabled == 1)
		style |= WS_MAXIMIZEBOX;
	// The result replaces the whole style of a live window, so visibility has to be put back here
	// once the window has been shown. ChangeWindowMode sets ShownOnce before it applies a style
	// for this reason.
	if (WindowState.ShownOnce == 1)
		style |= WS_VISIBLE;
	if (WindowState.Resizable == 1)
		style |= WS_THICKFRAME;
	return style;
}

// Click-through is looked at only for a layered window: LayeredClickThrough alone, with neither
// the colour key nor the alpha on, adds no bits.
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

// Each call moves the display count by one and returns it: the first call
// tells where the count stood, and when it already stood on the wanted side
// that call is taken back, so that the rule applied on every mouse message
// leaves the count where it was.
void HideCursorCompletely(void)
{
	int count = SystemApiTable.ShowCursor(FALSE);
	// A result below -1 means the count was already negative before this call. From 0 the call
	// returns -1 and the cursor is just hidden, so neither branch does more; from 2 it returns 1
	// and the loop goes on through 0 to -1.
	if (count < -1)
	{
		SystemApiTable.ShowCursor(TRUE);
		return;
	}
	while (count >= 0)
		count = SystemApiTable.ShowCursor(FALSE);
}

// The mirror image of HideCursorCompletely, stopping at 0, the lowest count at which the cursor
// shows. From -3 the calls return -2, -1 and 0; from 0 the first call returns 1 and is taken back.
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

void LogWindowRect(int left, int top, int right, int bottom)
{
	Log_FormatUtf16(L"ウインドウ矩形 ( %d, %d )-( %d, %d )", left, top, right, bottom);
}

// The window rectangle around a client area of the given size, remembering
// the frame's margins on each side.
RECT AdjustForFrame(int clientWidth, int clientHeight, uint32_t style, uint32_t exStyle)
{
	RECT adjusted = {0, 0, clientWidth, clientHeight};
	// The third argument says that there is no menu, so a menu bar's height is not part of the
	// result.
	SystemApiTable.AdjustWindowRectEx(&adjusted, style, FALSE, exStyle);
	// The client corner lies at 0, 0, so the frame reaches into negative coordinates. A 640 x 480
	// client that grows to ( -8, -31 )-( 648, 488 ) gives the margins 8, 31, 8 and 8.
	WindowState.FrameLeft = -adjusted.left;
	WindowState.FrameTop = -adjusted.top;
	WindowState.FrameRight = adjusted.right - clientWidth;
	WindowState.FrameBottom = adjusted.bottom - clientHeight;
	return adjusted;
}

} // namespace WindowPrivate

namespace
{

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
	// GetMonitorInfo needs the structure's size filled in beforehand. When it fails, info is not
	// read and the whole monitor rectangle stands.
	info.cbSize = sizeof(info);
	if (display != NULL && display->Monitor != NULL && Api_GetMonitorInfoW((HMONITOR)display->Monitor, &info))
		area = info.rcWork;
	return area;
}

// A window edge moved so that `size` from it lies within low .. high,
// when it fits there.
int KeepInside(int position, int size, int low, int high)
{
	// A window larger than the range cannot be kept inside by moving it, so its position is left
	// alone. One that fits is pulled back: 400 wide at 1800 within 0 .. 1920 goes to 1520.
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
	// Without a task bar the whole monitor is the space to centre in, so an 800 x 600 window on a
	// 1920 x 1080 monitor at the origin goes to 560, 240.
	if (!FindTaskBar(&bar))
	{
		*x = monitorLeft + (monitorWidth - windowWidth) / 2;
		*y = monitorTop + (monitorHeight - windowHeight) / 2;
		return 1;
	}
	int barWidth = RectWidth(bar);
	int barHeight = RectHeight(bar);
	// Each of the four tests asks for a bar that reaches three edges and stops short of the
	// fourth, which tells its side. A bar that passes none of them leaves x and y as the caller
	// set them.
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
	// With a bar 40 high at the bottom of a 1920 x 1080 monitor, an 800 x 600 window goes to x =
	// (1920 - 800) / 2 = 560 and y = (1080 - 40 - 600) / 2 = 220.
	if (bar.left <= 0 && bar.top > 0 && bar.right >= monitorWidth && bar.bottom >= monitorHeight)
	{
		// at the bottom
		*x = monitorLeft + (monitorWidth - windowWidth) / 2;
		*y = monitorTop + (monitorHeight - barHeight - windowHeight) / 2;
		return 1;
	}
	// The bar's width counts twice here: it shrinks the space to centre in and also moves its
	// start. A bar 60 wide puts an 800 wide window on a 1920 wide monitor at 60 + (1920 - 60 -
	// 800) / 2 = 590.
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
	// At 144 DPI the expected rate is 144 / 96.0 = 1.5. The rates are floating-point values that
	// may come from another calculation, so a small tolerance replaces an exact comparison.
	double dx = rateX - dpiX / 96.0;
	double dy = rateY - dpiY / 96.0;
	return dx > -1e-7 && dx < 1e-7 && dy > -1e-7 && dy < 1e-7;
}

// SetWindowPos sends the window its position and size messages before it returns. The depth is
// above 0 for that time, which marks these changes as the library's own; a counter, not a flag,
// keeps the mark when one placement runs inside another.
void SetPlacement(HWND insertAfter, int x, int y, int width, int height)
{
	UINT flags = WindowState.NoActivate ? SWP_NOACTIVATE : 0;
	WindowState.OwnPlacementDepth++;
	SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, insertAfter, x, y, width, height, flags);
	WindowState.OwnPlacementDepth--;
}

// Settings 1 to 3 name a fixed place in the z-order. With another value the first call takes the
// window out of the topmost group, where full screen puts it, and the second raises it above the
// ordinary windows.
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

// Reads the present rectangles, sets the new styles, then works out the client size, the outer
// size and the position in that order, because each rests on the one before. The window is moved
// only once all of them are known.
void ApplyWindowedStyle(int centre)
{
	Log_AddTextUtf16(L"ウインドウスタイルをウインドウモード用に変更します... ");
	HWND window = WindowState.MainWindowHandle;
	RECT windowRect, clientRect;
	// Both rectangles must be read before the styles change: the frame-keeping sizes and the
	// starting position below are measured from them.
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
	// A size set explicitly wins, then the client area as it stands when free sizing is on, and
	// last the base size times the scale rate. For the last, a 640 x 480 base at rate 1.5 gives
	// 960 x 720, plus the tool bar's height, which is not scaled.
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
	// Called even when the adjusted rectangle is not used for the size, because it also records
	// the margins of the new frame in WindowState.
	RECT adjusted = AdjustForFrame(clientWidth, clientHeight, style, exStyle);

	int width, height;
	// WindowState.ModeChangeRunning is the switch between window and full screen that
	// ChangeWindowMode runs. It is a different flag from GraphicsSystem.ModeChangeRunning, which
	// is tested in the other branch.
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
			// With a window 656 wide around a client of 640, a new client width of 800 gives 656 +
			// 160 = 816. On the second pass the client already measures 800, the difference is 0
			// and the width stays 816.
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
		// No centring was possible and the frame was computed afresh. The adjusted corner lies
		// left of and above the origin by the frame's margins, which would put the client area's
		// corner at 0, 0, before the work area check below.
		if (!(ratesDefault && !WindowState.ApplyingScaleRate && !WindowState.ModeChangeRunning))
		{
			x = adjusted.left;
			y = adjusted.top;
		}
	}
	// A position set explicitly overrides centring and is used as given; only a position chosen
	// here is fitted into the work area.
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

	// This check comes after the placement because it reads the client rectangle in screen
	// coordinates. It only moves right or down: a client left of -8 on a monitor starting at 0
	// gives a shift of 8, applied to the stored rectangle and the window alike.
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
	// In these two kinds the client rectangle takes the base size from the monitor's corner; in
	// the others it covers the whole monitor.
	if (kind == 2 || kind == 3)
	{
		rect.right = left + baseWidth;
		rect.bottom = top + baseHeight;
	}
	// Stored before the window is shown, because ShowWindow and UpdateWindow call the window
	// procedure directly and its handlers may need the new rectangle.
	WindowState.ClientScreenRect = rect;
	SystemApiTable.ShowWindow(window, SW_SHOW);
	SystemApiTable.UpdateWindow(window);
	UINT flags = SWP_NOREDRAW | (WindowState.NoActivate ? SWP_NOACTIVATE : 0);
	SystemApiTable.SetWindowPos(window, HWND_TOPMOST, left, top, baseWidth, baseHeight, flags);
	// This also stores 0 as the cursor setting. A shown menu can still keep the cursor visible, as
	// Window_SetCursorVisible decides.
	Window_SetCursorVisible(0);
}

} // namespace

// Stores the new flag first, since Window_ApplyStyle picks the branch from it, then restyles the
// window and has the screen follow. When the mode is already the wanted one nothing is done and 0
// is returned.
int ChangeWindowMode(int windowed)
{
	EnsureSystemApisBound();
	Log_AddTextUtf16(L"ChangeWindowMode実行 \n");
	if (windowed == WindowState.WindowedFlag)
		return 0;
	WindowState.ShownOnce = 1;
	Window_SetWindowModeFlag(windowed);
	// Without a live window, or with one the user supplied, only the flag changes; no style or
	// screen change is made.
	if (LiveMainWindow() == NULL || WindowState.UserWindowFlag)
		return 0;
	// Stays set over both calls, so that ApplyWindowedStyle takes the outer size from the new
	// frame and not from the full-screen window's rectangle.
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
		// SetMenu with NULL only takes the menu off the window and does not destroy it, so
		// MenuHandle can be attached again on the way back.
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
	// Allows two bytes for each byte of the text, plus room for the end. A text of 496 bytes needs
	// 496 * 2 + 32 = 1024, just the size of the local buffer, and from 497 on the buffer is
	// allocated.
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
	// The copy is bounded by the size of CaptionText, so a longer caption is cut there. It is
	// stored with or without a window; a live window is then given the stored, possibly cut, text.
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
	// Must be set before LoadWindowIcon, which takes no argument. The icon is set on the window
	// class, not on the one window.
	WindowState.IconId = resourceId;
	if (LiveMainWindow() != NULL)
		SystemApiTable.SetClassLongPtrW(WindowState.MainWindowHandle, GCLP_HICON, (LONG_PTR)LoadWindowIcon());
	return 0;
}

int Window_SetStyleMode(uint32_t mode)
{
	EnsureSystemApisBound();
	// The parameter is unsigned, so a negative number passed in arrives as a very large one and is
	// refused here too.
	if (mode > 11)
		return -1;
	WindowState.StyleMode = mode;
	if (LiveMainWindow() == NULL)
		return 0;
	if (WindowState.WindowedFlag == 1)
		Window_ApplyStyle(1);
	WindowState.OwnPlacementDepth++;
	// Windows caches frame data, and styles set by SetWindowLong take full effect only after a
	// call with SWP_FRAMECHANGED. The other flags make it ignore the zero position and size.
	SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, NULL, 0, 0, 0, 0,
	                            SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
	WindowState.OwnPlacementDepth--;
	SystemApiTable.UpdateWindow(WindowState.MainWindowHandle);
	return 0;
}

int Window_SetCursorVisible(int flag)
{
	EnsureSystemApisBound();
	// A flag of -1 keeps the stored setting but passes the early return below, so the display
	// count is worked out again when only the cursor's place or the menu has changed.
	int reapply = flag == -1;
	if (reapply)
		flag = WindowState.CursorVisible;
	WindowState.CursorVisible = flag;
	int shown = flag == 1 || (WindowState.CursorOverMenuOnly == 0 && Window_IsMenuShown()) ? 1 : 0;
	if (!reapply && shown == WindowState.CursorSetting)
		return 0;
	// Hiding is limited to the client area unless the screen is exclusive full screen, so the
	// cursor stays visible over the frame and outside the window even when the setting is off.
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
	// Stored the other way round, so that a record cleared to zero means composition is on.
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

// Windows lets a process take the foreground only under certain conditions. Joining the input of
// the foreground window's thread and setting the lock timeout to 0 get round them for this one
// call, and both are undone afterwards in reverse order.
void Window_ForceForeground(HWND window, int topmost)
{
	EnsureSystemApisBound();
	DWORD foregroundThread = SystemApiTable.GetWindowThreadProcessId(SystemApiTable.GetForegroundWindow(), NULL);
	DWORD windowThread = SystemApiTable.GetWindowThreadProcessId(window, NULL);
	SystemApiTable.AttachThreadInput(windowThread, foregroundThread, TRUE);
	DWORD timeout = 0;
	Api_SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
	// For this setting the value travels in the pointer argument itself, so NULL means 0 and the
	// saved timeout is cast to a pointer below. The last argument of 0 keeps the change out of the
	// user's profile.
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
		// The list owns its strings. Each slot is cleared as it is freed and the count goes to 0,
		// so a second call does nothing.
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
	// Ends the log line that the chosen branch began without a line break.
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
	// Posted, not sent, so the cursor is looked at again once the message loop runs, after the
	// placement is finished.
	Api_PostMessageW(WindowState.MainWindowHandle, WM_SETCURSOR, (WPARAM)WindowState.MainWindowHandle, 0);
}

uint32_t Window_GetModeStyle(uint32_t mode, int windowed)
{
	if (!windowed)
		return FullScreenStyle;
	// A mode past the table falls back to mode 0. Window_SetStyleMode refuses such modes, but this
	// function takes its mode from the caller.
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
