// ZqWindow.cpp
// The main window's state record, what the rest of the library reads of it,
// and the few helpers the window's files share. Its other parts: the API
// lock (ZqWindowApiLock.cpp), the message pump (ZqWindowPump.cpp), the
// window procedure and its message handlers (ZqWindowMessages.cpp),
// activation (ZqWindowActivation.cpp), creation and end
// (ZqWindowCreate.cpp), the system information and the monitor
// (ZqWindowSystem.cpp), settings, styles and the window-mode switch
// (ZqWindowStyle.cpp), size, scale rates and the sizing constraint
// (ZqWindowSize.cpp), the menu and the tool bar (ZqWindowMenu.cpp), and the
// window region, the layered window and the inactive background picture
// (ZqWindowLayered.cpp).

#include "ZqWindow_.h"

#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqMath.h"

using namespace WindowPrivate;

namespace WindowPrivate
{

WindowStateRecord WindowState;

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

void PostCloseOnce(void)
{
	if (!WindowState.ClosePosted)
	{
		WindowState.ClosePosted = 1;
		Api_PostMessageW(WindowState.MainWindowHandle, WM_CLOSE, 0, 0);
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

} // namespace WindowPrivate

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
