// ZqGraphics.h
// The graphics core.
//
// So far its global state as far as other modules read it, the shared
// FloatColor type, and the services the system shell calls: screen-mode
// requests and display information, the module's start and end, presenting
// from the message pump and the paint handler, and the device-loss hooks
// around window activation. The services answer as the graphics core does
// before any back end exists (no display information, no device, the full-
// screen kind 0); the graphics core itself comes later.

#ifndef ZQ_GRAPHICS_H
#define ZQ_GRAPHICS_H

#include "ZqWinAPI.h"
#include <stdint.h>
#include <wchar.h>

// A colour of four floats.
struct FloatColor
{
	float r;
	float g;
	float b;
	float a;
};

// The active back end.
enum GraphicsApiKind
{
	ZQ_GRAPHICSAPI_SOFTWARE = 0,
	ZQ_GRAPHICSAPI_D3D9 = 1,
	ZQ_GRAPHICSAPI_D3D11 = 2
};

// Draw-screen values besides graph handles.
enum
{
	ZQ_DRAWSCREEN_BACK = -2,  // the back buffer
	ZQ_DRAWSCREEN_TARGET = -4 // the screen target presented when the draw screen changes
};

// One display mode.
struct DisplayModeInfo
{
	int32_t Width;
	int32_t Height;
	int32_t ColorBits;
	int32_t RefreshRate;
};

// One monitor.
struct DisplayInfo
{
	int32_t IsPrimary;
	void *Monitor;     // HMONITOR
	int32_t DpiX;
	int32_t DpiY;
	int32_t Left;      // the monitor's rectangle on the desktop
	int32_t Top;
	int32_t Right;
	int32_t Bottom;
	int32_t Width;
	int32_t Height;
	int32_t DesktopWidth;
	int32_t DesktopHeight;
	int32_t ColorBits;
	int32_t RefreshRate;
	wchar_t DeviceName[32];
	DisplayModeInfo *Modes;
	int32_t ModeCount;
};

// The graphics module's global state, read directly by other modules.
struct GraphicsSystemState
{
	int32_t HardwareRendering; // 1 once a Direct3D back end has started
	int32_t SoftwareColor;     // never set: colour codes follow HardwareRendering
	int32_t ScreenColorBits;   // 16 or 32; the requested depth
	int32_t ApiKind;           // GraphicsApiKind

	// The requested screen mode; a width or height of 0 is not set yet.
	int32_t ScreenWidth;
	int32_t ScreenHeight;
	int32_t RefreshRate;
	int32_t FullScreenKind;         // 0 desktop-sized window, 1 desktop resolution, 2 multiple, 3 best mode
	int32_t FullScreenWidth;        // the display size of a full-screen window
	int32_t FullScreenHeight;

	int32_t NotUseHardware;         // the software-rendering setting
	int32_t Emulation320x240;       // the window is then 640 x 480
	int32_t SetupInProgress;        // graphics start or change mode
	int32_t ModeChangeRunning;      // a screen-mode change runs
	int32_t PreviousScreenWidth;    // the size before that change
	int32_t PreviousScreenHeight;
	int32_t BackgroundColorSet;
	int32_t BackgroundRed;
	int32_t BackgroundGreen;
	int32_t BackgroundBlue;
	uint32_t TransparentColor;      // 0x00RRGGBB

	int32_t DrawTarget;
	int32_t NoWaitForVSync;
	int32_t UseGdiDrawing;
	int32_t RestoreCallbackSet;
	void (*RestoreCallback)(void);

	// The display information: empty until collected.
	DisplayInfo *Displays;
	int32_t DisplayCount;
	int32_t PrimaryDisplay;
	int32_t UseChosenDisplay;
	int32_t ChosenDisplay;
};

extern GraphicsSystemState GraphicsSystem;

// Start and end: 0, or -1 when graphics cannot start.
int Graphics_InitializeSystem(void);
int Graphics_TerminateSystem(void);

// NULL registers the default function that reloads every graph after a
// device loss.
int SetRestoreGraphCallback(void (*callback)(void));
int HasRestoreGraphCallback(void);

// Screen mode requests.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int Screen_GetMainSize(int *width, int *height);
int Screen_GetColorBits(void);
int Screen_GetModeSettings(int *width, int *height, int *colorBits);
int Screen_GetFullScreenKind(void);
int Screen_IsExclusiveFullScreen(void);
int Screen_SetupFullScreenMode(void);
// -1 keeps a value; runs when a value differs or a force flag is set.
int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain);
// Negative when the position cannot be converted.
int Screen_DisplayToScreenPos(int x, int y, int *screenX, int *screenY);

// Display information.
int CollectDisplayInfo(void);
int Screen_GetDisplayModeCount(int monitor);
DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor);

int SetDrawTarget(int target);
int GetDrawTarget(void);

// Presenting and the device.
int Screen_PrepareAndFlip(void);
int GetWaitForVSync(void);
int SetWaitForVSync(int flag);
void *Screen_GetDirectDrawObject(void);
void Screen_HardwareReleaseDevice(void);
void Screen_HardwareRestoreIfLost(void);
void Graphics_RestoreAfterDeviceLost(void);
void Screen_HardwareTrimWorkSurfaces(void);
void Screen_HardwareSetDialogBoxMode(int on);
int GetUseGdiDrawing(void);
int SetUseGdiDrawing(int flag);

// Graph handles as the window's background picture uses them. No graph
// exists until the graphics core does: creating one fails, and the calls
// on graphs fail as for a handle that is not valid.
struct BaseImageRecord;

// The parameters of a new graph, as far as its set-up defaults go.
struct GraphSetupParams
{
	uint32_t TransparentColor; // 0x00RRGGBB, 0xFF00FF by default
	int32_t ColorBits;
	int32_t AlphaChannel;
	int32_t AlphaTest;
};

// The screen's draw settings, saved and restored around drawing of the
// library's own.
struct ScreenDrawSettings
{
	int32_t Saved;
};

int IsGraphHandleValid(int32_t graph);
int32_t CreateGraphForBaseImage(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int flag,
                                void *loadParams);
int Draw_SaveScreenSettings(ScreenDrawSettings *settings);
int Draw_RestoreScreenSettings(const ScreenDrawSettings *settings);
int SetDrawSamplingMode(int mode);
int Graph_InitSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel, int alphaTest);
int32_t CreateBlankGraph_WithParams(const GraphSetupParams *setup, int width, int height, int flag1, int flag2,
                                    int flag3, int flag4, void *loadParams);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int32_t graph);
int GetGraphExtent(int32_t graph, int *width, int *height);
int DrawGraphAt(int x, int y, int32_t graph, int transparent);
int DrawGraphScaled(int x1, int y1, int x2, int y2, int32_t graph, int transparent);

// Small helpers.
// Clips rect in place to bounds: the second corner is first raised to the
// first where it is smaller, then bottom, top, right and left, in this
// order, are clamped into bounds. Returns 0.
int Draw_ClipRectToBounds(RECT *rect, const RECT *bounds);
int Stub_ReturnZero(void);
int Str_LengthU16(const wchar_t *text);

#endif
