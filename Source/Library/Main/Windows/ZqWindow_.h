// ZqWindow_.h
// What the window module's files share: the state record with its
// constants and entry types, and the helpers more than one of its files
// uses. The module's parts are listed in ZqWindow.cpp.

#ifndef ZQ_WINDOW__H
#define ZQ_WINDOW__H

#include "ZqWindow.h"

#include "ZqBaseImage.h"
#include "ZqThread.h"

#include <stdint.h>

struct DisplayInfo;

namespace WindowPrivate
{

const int32_t ApiLockQueueLength = 4096;
const int32_t ActivationRingSize = 512;
const int32_t DropListMax = 1000;
const int32_t ToolbarButtonMax = 64;
const int32_t SelectedMenuIdMax = 64;
const int32_t MenuItemNameMax = 128;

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

extern WindowStateRecord WindowState;

inline int RectWidth(const RECT &rect)
{
	return rect.right - rect.left;
}

inline int RectHeight(const RECT &rect)
{
	return rect.bottom - rect.top;
}

// ---- The window (ZqWindow.cpp) ----

// The main window while it exists; a destroyed window's handle is never
// used again.
HWND LiveMainWindow(void);
// Windowed, or the desktop-sized window of full screen.
int IsInWindow(void);
int IsExclusiveFullScreen(void);
// Posts WM_CLOSE to the main window the first time only.
void PostCloseOnce(void);
// A file name in the CHAR encoding as UTF-16 in the buffer; NULL stays
// NULL.
const wchar_t *WidenFileName(const char *name, wchar_t *buffer, int bufferBytes);

// ---- Styles and placement (ZqWindowStyle.cpp) ----

int StyleHasCaption(void);
// The extra style bits of a window in a window.
uint32_t WindowedExtraStyle(void);
uint32_t WindowedExtraExStyle(void);
// The window rectangle around a client area of the given size, remembering
// the frame's margins on each side.
RECT AdjustForFrame(int clientWidth, int clientHeight, uint32_t style, uint32_t exStyle);
void LogWindowRect(int left, int top, int right, int bottom);
// Hide or show the cursor whatever the display count stood at.
void HideCursorCompletely(void);
void ShowCursorCompletely(void);

// ---- The system (ZqWindowSystem.cpp) ----

// The graphics core's record of the monitor the window is placed on, or
// NULL.
const DisplayInfo *MonitorRecord(void);

// ---- Creation (ZqWindowCreate.cpp) ----

HICON LoadWindowIcon(void);

// ---- Activation (ZqWindowActivation.cpp) ----

// Switches the key hook on or off with the window's activation.
void RunKeyHook(int active);

// ---- Size (ZqWindowSize.cpp) ----

// The WM_SIZE handling.
void OnSize(HWND window, WPARAM wParam);
// The WM_GETMINMAXINFO handling.
void LiftMaxTrackSize(MINMAXINFO *info);

// ---- Region and layered window (ZqWindowLayered.cpp) ----

// Gives the window a copy of the window region.
void ApplyWindowRegion(HWND window, BOOL redraw);
// Deletes the layered window's cached DIB section.
void ReleaseLayeredCache(void);

} // namespace WindowPrivate

#endif
