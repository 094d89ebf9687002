// ZqWindow.h
// The main window: its one state record, creation and end, the window
// procedure with the activation handling, the message pump, the window
// settings and styles, and the window's geometry (size handling, scale
// rates, the sizing constraint and the mapping of screen points to the
// draw screen). Also the library-wide API lock, which lives in the
// window's state, the system-information log and the COM start and end.
//
// Settings made before start-up (window mode, caption, icon, resizing,
// scale rates, window size and position, cursor) are kept and take effect
// when the window is created.

#ifndef ZQ_WINDOW_H
#define ZQ_WINDOW_H

#include "ZqWinAPI.h"

#include <stdint.h>
#include <wchar.h>

struct BaseImageRecord;

// ---- The library-wide API lock ----
// Recursive per thread, handed to waiting threads in the order they
// arrived.
void ApiLock_Enter(void);
void ApiLock_Leave(void);
// Closes the queue's events and the guard; the next ApiLock_Enter creates
// them again.
void ApiLock_Close(void);

// The message pump (declared with the system services) is defined here,
// beside the state it serves.

// ---- Creation and end ----
int Window_Initialize(void);
int Window_Terminate(void);
int Window_LogSystemInfo(void);
int System_InitializeCom(void);
int System_TerminateCom(void);
// The monitor used for full screen and centring (ten optional outputs).
int Window_GetMonitorState(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                           int *desktopWidth, int *desktopHeight, int *dpiX, int *dpiY);
// The size the window is built around; returns the height.
int Window_GetBaseSize(int *width, int *height);
void Window_SetupClassName(void);

// The system found at start-up, as a code: 0x000 3.1, 0x001 95, 0x002 98,
// 0x003 Me, 0x104 NT 3.51, 0x105 NT 4.0, 0x106 2000, 0x107 XP, 0x108 Vista,
// 0x109 7, 0x10A 8, 0x10B 8.1, 0x10C 10, 0x10D 11.
int Window_GetOsVersionCode(void);
// The code and name (up to 64 units, without "Windows") of a system
// version; the service text decides the 95 and 98 editions.
int Window_OsVersionFromNumbers(int platform, int major, int minor, int build, const wchar_t *serviceText,
                                wchar_t *name);
int Window_GetProcessorCount(void);

// ---- State the start-up and end sequences use ----
int Window_GetQuitFlag(void);
void Window_SetQuitFlag(int flag);
int Window_IsDestroyed(void);
void Window_SetCloseState(int state);
const wchar_t *Window_GetClassName(void);
HINSTANCE Window_GetInstance(void);
int Window_IsUserWindow(void);
// Start-up's end: a window size that the size handling wanted to drop
// during start-up is dropped now.
void Window_FinishStartUpSizing(void);

// ---- The window procedure and activation ----
LRESULT CALLBACK Window_Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int Window_QueueActivation(WPARAM wParam, LPARAM lParam, int activateApp, int forced);
int Window_ProcessActivation(WPARAM wParam, LPARAM lParam, int activateApp, int forced);
int Window_OnMove(LPARAM lParam);
int Window_OnPaint(HDC dc, const RECT *rect, int force);
int Window_ShouldWaitInactive(void);
// Pumps while the window is inactive or minimised (drawing and input call
// it first).
void Window_WaitWhileInactive(void);
// 1 while the activation handling runs.
int Window_IsActivationRunning(void);
// The accumulated vertical (0) or horizontal (1) wheel movement.
int Window_GetWheelRotation(int horizontal);

// ---- Settings and styles ----
int ChangeWindowMode(int windowed);
int Window_SetWindowModeFlag(int windowed);
// Text in the CHAR encoding.
int Window_SetCaption(const char *text);
int Window_SetIconResource(int resourceId);
// -1 for a mode above 11.
int Window_SetStyleMode(uint32_t mode);
// 1 show, 0 hide, -1 apply the current wish again.
int Window_SetCursorVisible(int flag);
int Window_EnableComposition(int enable);
int Window_ApplyDragAccept(void);
void Window_ForceForeground(HWND window, int topmost);
int Window_ClearDropList(void);
// Places the window with the style of the current mode; centred with 1.
void Window_ApplyStyle(int centre);
// The style tables of the twelve modes (full screen: WS_POPUP, WS_EX_TOPMOST).
uint32_t Window_GetModeStyle(uint32_t mode, int windowed);
uint32_t Window_GetModeExStyle(uint32_t mode, int windowed);
int Window_GetModeShowCommand(uint32_t mode);

int Window_IsActive(void);
int Window_GetRunWhileInactive(void);
HWND Window_GetMainHandle(void);
HWND Window_GetPresentTarget(void);
int Window_IsWindowedMode(void);
int Window_IsClosePosted(void);
int Window_GetMonitorDpi(int *dpiX, int *dpiY, int monitor);
// The client area in screen coordinates, as kept on move and size.
void Window_GetClientScreenRect(RECT *rect);

// What the back ends' frame present reads of the window.
struct WindowModuleState
{
	int32_t Active;
	int32_t Minimized;
	int32_t Maximized;
	int32_t Resizable;
	int32_t ClientSizeSet;          // the client size was set directly
	int32_t ToolbarUsed;            // a tool-bar window exists
	int32_t ToolbarClientHeight;    // the client height below the tool bar
	RECT ClientRect;                // in screen coordinates
	int32_t LayeredColorKey;        // the two transparent-window switches
	int32_t LayeredAlpha;
	int32_t MarginsNeedPainting;    // cleared by the present that paints them
	int32_t InactivePictureSet;     // a picture is shown while inactive
	int32_t InactivePictureShowing; // ... and is being presented now
	int32_t FrameLeft;              // the frame the screen is centred in
	int32_t FrameTop;
	int32_t FrameWidth;
	int32_t FrameHeight;
	int32_t IgnoreFrame;            // the frame does not apply
	int32_t VBlankWhileInactive;    // running inactive, presents wait for a blank
};

void Window_GetModuleState(WindowModuleState *state);
void Window_ClearMarginsNeedPainting(void);

// ---- Geometry and scaling ----
// With (1, 1) the window can be resized and keeps the screen's aspect.
int Window_SetResizable(int resizable, int scaleWithWindow);
int Window_SetScaleRate(double x, double y);
int Window_SetPosition(int x, int y);
int Window_OnSize(void);
double Window_GetScaleRate(double *x, double *y);
// The scale rate that gives `size` back from `base` when the two are
// multiplied and truncated, as the size handler and the presents do: the
// plain quotient can come out a hair low (27 / 1150 * 1150 is 26.99...).
double Window_RateForSize(int size, int base);
int Window_IsCursorInClient(void);
int Window_ScreenToDrawPos(int x, int y, int *drawX, int *drawY);
// The WM_SIZING constraint: edge 1 left, 2 right, 3 top, 4 top-left,
// 5 top-right, 6 bottom, 7 bottom-left, 8 bottom-right.
void Window_ConstrainSizing(int edge, RECT *rect);

// ---- Menu, tool bar, region, layered window and background picture ----
// None of them is switched on in this system; the window end removes them.

// 1 creates an empty menu and shows it; 0 hides and destroys it. Both
// clear the selected items and the menu item table. 0, or -1.
int Window_SetUseMenu(int use);
// Shows (1) or hides (0) the menu, attaching it to the window or not.
int Window_SetMenuDisplayed(int show);
// Builds the table of the menu's items (separators left out).
int Window_LoadMenuItems(void);
int Window_IsMenuShown(void);
// The full-screen menu shown while the mouse is near the top; per pump pass.
int Window_UpdateMenuAutoDisplay(void);
// The item's text in the CHAR encoding into name, which holds
// ZQ_MENU_ITEM_NAME_BYTES bytes; -1 without a menu or for an unknown id.
const int ZQ_MENU_ITEM_NAME_BYTES = 512;
int Window_GetMenuItemName(int commandId, char *name);
// The window region of a picture's non-black pixels; NULL removes it.
int Window_SetRegionFromFile(const char *fileName);
int Window_SetRegionFromFileW(const wchar_t *fileName);
// A tool bar of bitmap buttons from a picture file or, without one, a
// bitmap resource; no file and a negative id remove it. Buttons are
// imageCount equal parts of the bitmap's width.
int Window_SetupToolbar(const char *fileName, int imageCount, int resourceId);
int Window_SetupToolbarW(const wchar_t *fileName, int imageCount, int resourceId);
int Window_DeleteAllToolbarButtons(void);
int Window_GetToolbarHeight(void);
int Window_FindToolbarButton(int id);

// The layered window: with a device context, its picture under the
// transparent colour; with a base image (or the rectangle of it), the
// cached 32-bit picture, in alpha mode with per-pixel alpha (or the
// transparent colour, when the per-pixel switch is off), else keyed by the
// transparent colour. 0, or -1.
int Window_UpdateLayered(const BaseImageRecord *image, const RECT *rect, HDC dc, int alphaMode, int premultiplied);
// The cached pixel of an A8R8G8B8 source pixel in alpha mode: premultiplied
// (straight sources are multiplied out, x * alpha >> 8), and with the
// per-pixel switch off 0 for transparent-colour pixels (and for straight
// pixels of alpha 0).
uint32_t Window_MakeLayeredAlphaPixel(uint32_t argb, int premultiplied, int perPixelAlpha,
                                      uint32_t transparentColor);
// The cached pixel of an X8R8G8B8 or R5G6B5 source pixel keyed by the
// transparent colour: 0 for that colour, else opaque.
uint32_t Window_MakeLayeredKeyPixel(uint32_t xrgb, uint32_t transparentColor);
uint32_t Window_MakeLayeredKeyPixel565(uint16_t pixel, uint32_t transparentColor);

// Draws the background picture while the window is inactive; -1 without
// one.
int Window_DrawBackgroundPicture(HDC dc);

#endif
