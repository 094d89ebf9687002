// ZqWindowSize.cpp
// The window's geometry: the base size, size changes from the library and
// from outside, scale rates, position, the sizing constraint, and the
// mapping of screen points to the draw screen.

#include "ZqWindow_.h"

#include "ZqGraphics.h"
#include "ZqMath.h"
#include "ZqSystemWin.h"

#include <math.h>

using namespace WindowPrivate;

namespace
{

// A client size the window got from outside the library: from the display
// server, a window manager or a tiling layout, or a program's SetWindowPos,
// with no border drag whose constraint set the scale rates for it. When the
// screen is to be scaled with the window, the rates follow that size, as a
// drag sets them. Putting the window back to its old size instead would not
// reach the display server, which keeps the size it gave, so the window
// would show a part of the screen or black margins.
void FollowOutsideResize(HWND window)
{
	// Each of these flags means that the library is placing the window itself or that the size is
	// not tied to the scale rates. Window_OnSize raises OwnPlacementDepth around its own
	// MoveWindow, so the size message from that call is not taken for an outside change.
	if (WindowState.OwnPlacementDepth > 0 || WindowState.CreatingWindow || WindowState.WindowedFlag != 1 ||
	    WindowState.UserWindowFlag || WindowState.FreeClientSize || WindowState.WindowSizeSet ||
	    WindowState.ApplyingScaleRate || WindowState.ModeChangeRunning || GraphicsSystem.ModeChangeRunning)
		return;
	RECT client;
	if (!SystemApiTable.GetClientRect(window, &client))
		return;
	// The toolbar takes its strip from the client area, so its height is removed before the rest
	// is compared with the scaled screen.
	int width = RectWidth(client);
	int height = RectHeight(client) - Window_GetToolbarHeight();
	if (width <= 0 || height <= 0)
		return;
	int baseWidth, baseHeight;
	double rateX, rateY;
	Window_GetBaseSize(&baseWidth, &baseHeight);
	Window_GetScaleRate(&rateX, &rateY);
	// Rates that already give this size are kept as they are. With a base width of 640 and a rate
	// of 1.5, a client 960 wide changes nothing.
	if (Math_TruncToInt(baseWidth * rateX) == width && Math_TruncToInt(baseHeight * rateY) == height)
		return;
	WindowState.ScaleRateSet = 1;
	// Each side gets its own rate, so the aspect may change: a 1000x600 area over a 640x480 base
	// gives 1.5625 and 1.25.
	WindowState.ScaleX = Window_RateForSize(width, baseWidth);
	WindowState.ScaleY = Window_RateForSize(height, baseHeight);
}

} // namespace

namespace WindowPrivate
{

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
	// The old states are saved before the flags are overwritten, since the maximize branch must
	// tell a fresh maximize from a size message on a window already maximized or coming back from
	// minimized.
	int wasMaximized = WindowState.MaximizedFlag;
	int wasMinimized = WindowState.MinimizedFlag;
	WindowState.MinimizedFlag = wParam == SIZE_MINIMIZED ? 1 : 0;
	if (wParam != SIZE_MAXIMIZED)
		WindowState.MaximizedFlag = 0;

	// With mode toggling enabled, maximizing is turned into a request for a mode change.
	// System_PollMessages carries it out on the main thread, so nothing is resized here.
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
			// Moves the measured rectangle by the distance between the recorded maximized
			// rectangle and the one last placed. Window_OnSize makes those two equal when it
			// places a maximized window, and the shift is then zero.
			OffsetRect(&placed, WindowState.MaximizedWindowRect.left - WindowState.LastPlacedRect.left,
			           WindowState.MaximizedWindowRect.top - WindowState.LastPlacedRect.top);
			const RECT &previous = WindowState.MaximizedWindowRect;
			int sameEdges = (placed.left == previous.left) + (placed.top == previous.top) +
			                (placed.right == previous.right) + (placed.bottom == previous.bottom);
			// Three or four matching edges count as the same rectangle and keep the record. Two or
			// more changed edges replace it.
			if (sameEdges < 3)
			{
				WindowState.MaximizedClientRect = client;
				WindowState.MaximizedWindowRect = placed;
			}
		}
		// Must be set before Window_OnSize, which picks the recorded rectangle by this flag.
		WindowState.MaximizedFlag = 1;
		Window_OnSize();
	}
	else
	{
		// The rates must follow the new size first, because Window_OnSize computes the window from
		// them and would otherwise move it back to the old size. A minimized window is left out,
		// as its client size says nothing about scale.
		if (wParam == SIZE_RESTORED)
			FollowOutsideResize(window);
		Window_OnSize();
	}
}

} // namespace WindowPrivate

namespace
{

// At least the minimum and at most the maximum client size, where set.
void ClampToClientLimits(int *width, int *height)
{
	// The maximum is applied last and wins if the two conflict: a minimum of 800 with a maximum of
	// 640 gives 640.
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
		// The full screen size is read from GraphicsSystem right after this call, so the mode has
		// to be set up first.
		Screen_SetupFullScreenMode();
		*width = GraphicsSystem.FullScreenWidth;
		*height = GraphicsSystem.FullScreenHeight;
	}
	return *height;
}

int Window_SetResizable(int resizable, int scaleWithWindow)
{
	EnsureSystemApisBound();
	// Any value other than 1 lets the client size vary freely instead of scaling the screen.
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
	// A missing y takes x before x itself is corrected. So (2, 0) gives 2 and 2, (0, 3) gives 1
	// and 3, and (0, 0) gives 1 and 1.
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
	// An explicitly set window size would override the rate, so it is dropped here.
	WindowState.WindowSizeSet = 0;
	if (WindowState.WindowedFlag == 1 && LiveMainWindow() != NULL)
	{
		// Tells FollowOutsideResize to ignore size messages that arrive while the style is
		// applied, which would otherwise replace the rates just set.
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
	// Window_OnSize uses the stored position and then clears this mark, except during start-up or
	// a graphics mode change, when the position stays set for later calls.
	WindowState.PositionSet = 1;
	Window_OnSize();
	return 0;
}

// Works out the client size the window should have, adds the frame, chooses the position and moves
// the window there. It is called both for changes from the library and from OnSize, so it can be
// entered again from its own MoveWindow.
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
	// The left and top edges keep their stored values, and the far edges follow from the current
	// client size.
	WindowState.ClientScreenRect.right = WindowState.ClientScreenRect.left + clientWidth;
	WindowState.ClientScreenRect.bottom = WindowState.ClientScreenRect.top + clientHeight;
	WindowState.MarginsNeedPainting = 1;
	// The frame is measured as window minus client: 816x639 around 800x600 gives 16 and 39.
	int frameWidth = RectWidth(windowRect) - clientWidth;
	int frameHeight = RectHeight(windowRect) - clientHeight;

	if (WindowState.FreeClientSize || WindowState.WindowSizeSet)
	{
		int boundWidth = WindowState.WindowSizeSet ? WindowState.WindowWidth : clientWidth;
		int boundHeight = WindowState.WindowSizeSet ? WindowState.WindowHeight : clientHeight;
		// The bounds can make the target smaller but not larger: a 640x480 target in a free
		// 800x400 client becomes 640x400.
		if (targetWidth > boundWidth)
			targetWidth = boundWidth;
		if (targetHeight > boundHeight)
			targetHeight = boundHeight;
		ClampToClientLimits(&targetWidth, &targetHeight);
		// On a window whose size can vary, a set size is used once and then released so that it
		// does not hold later resizes. During start-up the release is just noted as pending.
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
	// A scaled screen keeps its full height below the toolbar, so the window grows by the
	// toolbar's height.
	if (!WindowState.FreeClientSize && !WindowState.WindowSizeSet)
		height += Window_GetToolbarHeight();

	// A requested position takes precedence over the maximized placement.
	if (WindowState.PositionSet)
	{
		x = WindowState.PositionX;
		y = WindowState.PositionY;
		if (!System_IsStartingUp() && !GraphicsSystem.ModeChangeRunning)
			WindowState.PositionSet = 0;
		// A layered window is sized to the draw screen itself, without scaling, plus the top frame
		// when it has a caption.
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
		// Remembered so that OnSize can tell how far a later maximized rectangle is displaced from
		// this one.
		WindowState.LastPlacedRect = WindowState.MaximizedWindowRect;
	}
	// MoveWindow sends its size message before it returns, so OnSize and this function may run
	// nested inside the call. A counter keeps the outer mark in place when the inner call ends,
	// which a plain flag would not.
	WindowState.OwnPlacementDepth++;
	SystemApiTable.MoveWindow(window, x, y, width, height, TRUE);
	WindowState.OwnPlacementDepth--;

	if (IsInWindow() && WindowState.ShownOnce == 0 && WindowState.StartHidden == 0)
	{
		// Set before the style is applied, so a nested call does not repeat this first showing.
		WindowState.ShownOnce = 1;
		Window_ApplyStyle(1);
	}
	if (WindowState.ToolbarUsed && WindowState.ToolbarWindow != NULL)
	{
		RECT client;
		// Read again because the move may have changed the client size measured earlier.
		SystemApiTable.GetClientRect(window, &client);
		Api_SendMessageW(WindowState.ToolbarWindow, WM_SIZE, SIZE_RESTORED,
		                 MAKELPARAM(RectWidth(client), RectHeight(client)));
	}
	return 0;
}

// Gives a rate whose truncated product with the base reaches the size. The plain quotient can fall
// just short: 1.0 / 49 * 49 is slightly below 1 and truncates to 0. Up to four steps to the next
// larger double make up for that. The base must be above zero.
double Window_RateForSize(int size, int base)
{
	double rate = (double)size / base;
	for (int step = 0; step < 4 && Math_TruncToInt(base * rate) < size; step++)
		rate = nextafter(rate, 2.0 * rate + 1.0);
	return rate;
}

double Window_GetScaleRate(double *x, double *y)
{
	// Stored rates that are zero or negative are replaced by 1 in the state itself, so callers can
	// divide by the result.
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
		// A maximized window uses one rate for both axes, the smaller one, so that the whole
		// screen fits. One pixel is held back on each side. For a 640x480 screen in a 1920x1017
		// client, 1919 / 640 is about 2.998 and 1016 / 480 about 2.117, and the latter is used.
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
	// The right and bottom edges lie outside, and the toolbar strip does not count as client area.
	return client.left <= cursor.x && cursor.x < client.right && client.top + Window_GetToolbarHeight() <= cursor.y &&
	       cursor.y < client.bottom;
}

// Both output pointers are written without a test and must be valid. The result is not clamped, so
// a point outside the picture gives negative values or values beyond the screen. With a rate of 2,
// a client origin of (100, 50) and no toolbar, the point (740, 530) becomes (320, 240).
int Window_ScreenToDrawPos(int x, int y, int *drawX, int *drawY)
{
	if (!IsInWindow())
	{
		// When the display mapping reports failure, the point is passed on unchanged.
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
		// Removes the margin that centres the picture in a maximized window. For the 640x480
		// screen in a 1920x1017 client, about 565 pixels are left over in width, so 282 are taken
		// off x and none off y.
		x -= Math_TruncToInt(RectWidth(WindowState.MaximizedClientRect) - screenWidth * rateX) / 2;
		y -= Math_TruncToInt(RectHeight(WindowState.MaximizedClientRect) - screenHeight * rateY) / 2;
	}
	*drawX = Math_TruncToInt(x / rateX);
	*drawY = Math_TruncToInt(y / rateY);
	return 0;
}

// Adjusts the window rectangle proposed during a border drag, in place. The edges opposite the
// dragged ones stay fixed. When the screen scales with the window, the scale rates are set here
// too, so they already match when the size message arrives.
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
	// The proposal includes the frame, so it is cut to the monitor first and then reduced to a
	// client size, which the limits below refer to.
	int width = (proposedWidth > monitorWidth ? monitorWidth : proposedWidth) - frameWidth;
	int height = (proposedHeight > monitorHeight ? monitorHeight : proposedHeight) - frameHeight;
	int movesLeft = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
	int movesTop = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;

	if (WindowState.FreeClientSize || WindowState.WindowSizeSet)
	{
		double rateX, rateY;
		Window_GetScaleRate(&rateX, &rateY);
		// A free client area may not grow beyond the scaled screen, and a set maximum can lower
		// that bound further. Without a set minimum the lower bound is 16 pixels.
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
		// The rectangle is touched only where a bound applied, so an allowed proposal passes
		// through unchanged.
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
	// A dragged side decides by its own length. At a corner the relatively larger side decides:
	// 1000x600 over a 640x480 screen compares 1.5625 with 1.25, so the width leads and the height
	// becomes 750.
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
		// A value of -1 means that no limit was hit. Suppose the width is dragged to 320 on a
		// 640x480 screen with a minimum height of 360. The height of 240 is raised to 360 and
		// takes over, the width becomes 480, and with no toolbar the rate is 0.75.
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
			// The toolbar's height is left out of the rate, since Window_OnSize adds it on top of
			// the scaled height.
			rate = Window_RateForSize(height - toolbarHeight, screenHeight);
			if (WindowState.MinClientSizeSet && WindowState.MinClientWidth > width)
				limit = WindowState.MinClientWidth;
			else if (WindowState.MaxClientSizeSet && WindowState.MaxClientWidth < width)
				limit = WindowState.MaxClientWidth;
			if (limit >= 0)
				width = limit;
		}
		// Stored on every round, so the rate of the last round stands, even when the hand-overs
		// run out.
		WindowState.ScaleX = WindowState.ScaleY = rate;
		if (limit < 0)
			break;
		widthDecides = !widthDecides;
	}
	// Keeps the shorter side at 16 pixels and derives the longer one from the aspect, so the
	// window cannot collapse. A 640x480 screen gives 21x16, and the rate is recomputed from the
	// width.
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

	// A drag of the top or bottom border alone also changes the width here, and that change goes
	// to the right edge. In the same way, a drag of a side border moves the bottom edge.
	if (movesLeft)
		rect->left = rect->right - width - frameWidth;
	else
		rect->right = rect->left + width + frameWidth;
	if (movesTop)
		rect->top = rect->bottom - height - frameHeight;
	else
		rect->bottom = rect->top + height + frameHeight;
}
