// ZqGraphics.cpp
// The graphics core: its state and the services the system shell calls.
// Until the core and its back ends exist these answer as the core does
// without a device: no display information, nothing to present.

#include "ZqGraphics.h"

#include "ZqSoftImage.h"
#include "ZqStandIn.h"
#include "ZqSystemWin.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

// No back end has started and the screen is 16-bit until graphics say
// otherwise.
static GraphicsSystemState InitialGraphicsState(void)
{
	GraphicsSystemState state = {};
	state.ScreenColorBits = 16;
	return state;
}

GraphicsSystemState GraphicsSystem = InitialGraphicsState();

int Graphics_InitializeSystem(void)
{
	StandIn_Record("Graphics_InitializeSystem");
	return 0;
}

int Graphics_TerminateSystem(void)
{
	StandIn_Record("Graphics_TerminateSystem");
	return 0;
}

int SetRestoreGraphCallback(void (*callback)(void))
{
	StandIn_Record("SetRestoreGraphCallback");
	GraphicsSystem.RestoreCallback = callback;
	GraphicsSystem.RestoreCallbackSet = 1;
	return 0;
}

int HasRestoreGraphCallback(void)
{
	return GraphicsSystem.RestoreCallbackSet ? 1 : 0;
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
	if (colorBits == 0)
		colorBits = 16;
	if (width <= 0 || height <= 0 || (colorBits != 8 && colorBits != 16 && colorBits != 32))
		return -1;
	if (!System_IsLibraryStarted())
	{
		GraphicsSystem.ScreenWidth = width;
		GraphicsSystem.ScreenHeight = height;
		GraphicsSystem.ScreenColorBits = colorBits;
		GraphicsSystem.RefreshRate = refreshRate;
		return 0;
	}
	return Screen_ApplyModeChange(width, height, colorBits, 0, refreshRate, 0);
}

int Screen_GetMainSize(int *width, int *height)
{
	int w = GraphicsSystem.ScreenWidth;
	int h = GraphicsSystem.ScreenHeight;
	if (w <= 0 || h <= 0)
	{
		w = 640;
		h = 480;
	}
	if (width != NULL)
		*width = w;
	if (height != NULL)
		*height = h;
	return 0;
}

int Screen_GetColorBits(void)
{
	return GraphicsSystem.ScreenColorBits == 0 ? 16 : GraphicsSystem.ScreenColorBits;
}

int Screen_GetModeSettings(int *width, int *height, int *colorBits)
{
	if (width != NULL)
		*width = GraphicsSystem.ScreenWidth;
	if (height != NULL)
		*height = GraphicsSystem.ScreenHeight;
	if (colorBits != NULL)
		*colorBits = Screen_GetColorBits();
	return 0;
}

int Screen_GetFullScreenKind(void)
{
	return GraphicsSystem.FullScreenKind;
}

int Screen_IsExclusiveFullScreen(void)
{
	return !Window_IsWindowedMode() && GraphicsSystem.FullScreenKind != 0 ? 1 : 0;
}

int Screen_SetupFullScreenMode(void)
{
	// Without display information the whole screen is the display.
	EnsureSystemApisBound();
	GraphicsSystem.FullScreenKind = 0;
	GraphicsSystem.FullScreenWidth = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	GraphicsSystem.FullScreenHeight = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
	return 0;
}

int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain)
{
	StandIn_Record("Screen_ApplyModeChange");
	int currentWidth, currentHeight;
	Screen_GetMainSize(&currentWidth, &currentHeight);
	if (width < 0)
		width = currentWidth;
	if (height < 0)
		height = currentHeight;
	if (colorBits < 0)
		colorBits = Screen_GetColorBits();
	if (refreshRate < 0)
		refreshRate = GraphicsSystem.RefreshRate;
	if (width == currentWidth && height == currentHeight && colorBits == Screen_GetColorBits() &&
	    refreshRate == GraphicsSystem.RefreshRate && force == 0 && forceAgain == 0)
		return 0;

	GraphicsSystem.ModeChangeRunning = 1;
	GraphicsSystem.PreviousScreenWidth = currentWidth;
	GraphicsSystem.PreviousScreenHeight = currentHeight;
	SoftImage_DeleteAll();
	GraphicsSystem.ScreenWidth = width;
	GraphicsSystem.ScreenHeight = height;
	GraphicsSystem.ScreenColorBits = colorBits;
	GraphicsSystem.RefreshRate = refreshRate;
	GraphicsSystem.FullScreenKind = 0;
	if (System_IsLibraryStarted() || System_IsStartingUp())
	{
		Window_ApplyStyle(1);
		System_PollMessages();
	}
	GraphicsSystem.ModeChangeRunning = 0;
	return 0;
}

int Screen_DisplayToScreenPos(int, int, int *, int *)
{
	return -1;
}

int CollectDisplayInfo(void)
{
	return -1;
}

int Screen_GetDisplayModeCount(int monitor)
{
	if (GraphicsSystem.DisplayCount == 0 && CollectDisplayInfo() < 0)
		return -1;
	if (monitor < 0 || monitor >= GraphicsSystem.DisplayCount)
		return -1;
	return GraphicsSystem.Displays[monitor].ModeCount;
}

DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor)
{
	int count = Screen_GetDisplayModeCount(monitor);
	if (index < 0 || index >= count)
	{
		out->Width = out->Height = out->ColorBits = out->RefreshRate = -1;
		return out;
	}
	*out = GraphicsSystem.Displays[monitor].Modes[index];
	return out;
}

int SetDrawTarget(int target)
{
	StandIn_Record("SetDrawTarget");
	GraphicsSystem.DrawTarget = target;
	return 0;
}

int GetDrawTarget(void)
{
	return GraphicsSystem.DrawTarget;
}

int Screen_PrepareAndFlip(void)
{
	StandIn_Record("Screen_PrepareAndFlip");
	return 0;
}

int GetWaitForVSync(void)
{
	return GraphicsSystem.NoWaitForVSync ? 0 : 1;
}

int SetWaitForVSync(int flag)
{
	GraphicsSystem.NoWaitForVSync = flag ? 0 : 1;
	return 0;
}

void *Screen_GetDirectDrawObject(void)
{
	return NULL;
}

void Screen_HardwareReleaseDevice(void)
{
	StandIn_Record("Screen_HardwareReleaseDevice");
}

void Screen_HardwareRestoreIfLost(void)
{
	StandIn_Record("Screen_HardwareRestoreIfLost");
}

void Graphics_RestoreAfterDeviceLost(void)
{
	StandIn_Record("Graphics_RestoreAfterDeviceLost");
}

void Screen_HardwareTrimWorkSurfaces(void)
{
	StandIn_Record("Screen_HardwareTrimWorkSurfaces");
}

void Screen_HardwareSetDialogBoxMode(int)
{
	StandIn_Record("Screen_HardwareSetDialogBoxMode");
}

int GetUseGdiDrawing(void)
{
	return GraphicsSystem.UseGdiDrawing;
}

int SetUseGdiDrawing(int flag)
{
	GraphicsSystem.UseGdiDrawing = flag;
	return 0;
}

int IsGraphHandleValid(int32_t)
{
	return 0;
}

int32_t CreateGraphForBaseImage(const BaseImageRecord *, const BaseImageRecord *, int, void *)
{
	StandIn_Record("CreateGraphForBaseImage");
	return -1;
}

int Draw_SaveScreenSettings(ScreenDrawSettings *settings)
{
	settings->Saved = 1;
	return 0;
}

int Draw_RestoreScreenSettings(const ScreenDrawSettings *)
{
	return 0;
}

int SetDrawSamplingMode(int)
{
	return 0;
}

int Graph_InitSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel, int alphaTest)
{
	*setup = GraphSetupParams{};
	setup->TransparentColor = 0xFF00FF;
	setup->ColorBits = colorBits;
	setup->AlphaChannel = alphaChannel;
	setup->AlphaTest = alphaTest;
	return 0;
}

int32_t CreateBlankGraph_WithParams(const GraphSetupParams *, int, int, int, int, int, int, void *)
{
	StandIn_Record("CreateBlankGraph_WithParams");
	return -1;
}

int CopyDrawTargetToGraph(int, int, int, int, int32_t)
{
	return -1;
}

int GetGraphExtent(int32_t, int *, int *)
{
	return -1;
}

int DrawGraphAt(int, int, int32_t, int)
{
	return -1;
}

int DrawGraphScaled(int, int, int, int, int32_t, int)
{
	return -1;
}

int Stub_ReturnZero(void)
{
	return 0;
}

int Str_LengthU16(const wchar_t *text)
{
	int length = 0;
	while (text[length] != 0)
		length++;
	return length;
}

namespace
{

LONG ClampInto(LONG value, LONG low, LONG high)
{
	if (value > high)
		return high;
	if (value < low)
		return low;
	return value;
}

} // namespace

int Draw_ClipRectToBounds(RECT *rect, const RECT *bounds)
{
	if (rect->right < rect->left)
		rect->right = rect->left;
	if (rect->bottom < rect->top)
		rect->bottom = rect->top;
	rect->bottom = ClampInto(rect->bottom, bounds->top, bounds->bottom);
	rect->top = ClampInto(rect->top, bounds->top, bounds->bottom);
	rect->right = ClampInto(rect->right, bounds->left, bounds->right);
	rect->left = ClampInto(rect->left, bounds->left, bounds->right);
	return 0;
}
