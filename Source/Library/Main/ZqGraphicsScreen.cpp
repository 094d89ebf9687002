// ZqGraphicsScreen.cpp
// The screen: its mode, full screen and display information, presentation
// and the screen lock.

#include "ZqGraphics_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Screen mode and display information

namespace
{

// The four values of a mode, and whether the screen is in it now.
struct ScreenMode
{
	int Width;
	int Height;
	// Filled through Screen_GetColorBits in CurrentMode, so an unset depth compares as 16.
	int Bits;
	// Part of the comparison, so a request that changes only the rate is still a mode change.
	int Rate;
};

ScreenMode CurrentMode(void)
{
	const GraphicsSystemState &state = GraphicsSystem;
	return ScreenMode{state.ScreenWidth, state.ScreenHeight, Screen_GetColorBits(), state.RefreshRate};
}

bool SameMode(const ScreenMode &a, const ScreenMode &b)
{
	return a.Width == b.Width && a.Height == b.Height && a.Bits == b.Bits && a.Rate == b.Rate;
}

// Only records the mode, including the default aspect by way of the size. Starting the back end in
// that mode is the caller's job.
void ApplyMode(const ScreenMode &mode)
{
	Screen_SetMainSize(mode.Width, mode.Height);
	GraphicsSystem.RefreshRate = mode.Rate;
	SetScreenBits(mode.Bits);
}

// The display's size: the primary monitor's, or the system's screen
// metrics without display information.
void DisplaySize(int *width, int *height)
{
	GraphicsSystemState &state = GraphicsSystem;
	// Display information is collected on first need. The index check guards the array against a
	// primary display outside it.
	if ((state.Displays != NULL || CollectDisplayInfo() == 0) && state.PrimaryDisplay < state.DisplayCount)
	{
		*width = state.Displays[state.PrimaryDisplay].Width;
		*height = state.Displays[state.PrimaryDisplay].Height;
		return;
	}
	EnsureSystemApisBound();
	*width = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	*height = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
}

// The default font's state, kept over a mode change.
struct DefaultFontState
{
	wchar_t Name[256];
	int Size;
	int Thickness;
	int FontType;
	int CharSet;
	int EdgeSize;
	int Italic;
	// Read and restored by calls of its own, separate from the rest of the font state.
	int Space;
};

} // namespace

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
	// Zero stands for the default depth and must be replaced before the check below, which would
	// refuse it.
	if (colorBits == 0)
		colorBits = 16;
	if (width <= 0 || height <= 0 || (colorBits != 8 && colorBits != 16 && colorBits != 32))
		return -1;
	// Before the library starts there is no back end to restart, so the mode is just stored for
	// the start to use.
	if (!System_IsLibraryStarted())
	{
		ApplyMode(ScreenMode{width, height, colorBits, refreshRate});
		return 0;
	}
	// The outcome is judged by comparing modes before and after, because Screen_ApplyModeChange
	// also returns 0 when it had to settle for a fallback.
	ScreenMode before = CurrentMode();
	Screen_ApplyModeChange(width, height, colorBits, 0, refreshRate, 0);
	ScreenMode now = CurrentMode();
	if (SameMode(now, ScreenMode{width, height, colorBits, refreshRate}))
		return 0;
	// Must come before the last test: a screen already at 640 x 480, 16 bits, rate 0 that stays
	// there has failed with -1, not fallen back.
	if (SameMode(now, before))
		return -1;
	// From 800 x 600 at 32 bits, a failed request that ends at 640 x 480, 16 bits, rate 0 gives
	// -2; ending at 32 bits instead gives -1.
	return SameMode(now, ScreenMode{640, 480, 16, 0}) ? -2 : -1;
}

// Keeps two sizes: the one asked for, where 0 means not set, and the effective one with 640 or 480
// put in for a 0. The default aspect follows the effective size, so projections built afterwards
// with a negative aspect use it.
int Screen_SetMainSize(int width, int height)
{
	GraphicsSystemState &state = GraphicsSystem;
	state.ScreenWidth = width;
	state.ScreenHeight = height;
	state.MainWidth = width == 0 ? 640 : width;
	state.MainHeight = height == 0 ? 480 : height;
	Math_SetDefaultAspectSize(state.MainWidth, state.MainHeight);
	return 0;
}

int Screen_GetMainSize(int *width, int *height)
{
	if (width != NULL)
		*width = GraphicsSystem.MainWidth;
	if (height != NULL)
		*height = GraphicsSystem.MainHeight;
	return 0;
}

int Screen_GetColorBits(void)
{
	return GraphicsSystem.ScreenColorBits == 0 ? 16 : GraphicsSystem.ScreenColorBits;
}

// Reports the size as set, which may be 0, unlike Screen_GetMainSize; the depth has its default
// filled in. Null pointers are skipped.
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

// Needs both conditions: a full screen of kind 0 does not count as exclusive.
int Screen_IsExclusiveFullScreen(void)
{
	return !Window_IsWindowedMode() && GraphicsSystem.FullScreenKind != 0 ? 1 : 0;
}

int Screen_SetupFullScreenMode(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// One missing dimension resets both, so the pair stays 4:3.
	if (state.ScreenWidth == 0 || state.ScreenHeight == 0)
		Screen_SetMainSize(640, 480);
	if (state.Displays == NULL)
		CollectDisplayInfo();
	if (state.ScreenColorBits == 0)
		SetScreenBits(16);
	// Kind 0 makes Screen_IsExclusiveFullScreen report 0 from here on.
	state.FullScreenKind = 0;
	if (state.Displays != NULL && state.PrimaryDisplay < state.DisplayCount)
	{
		const DisplayInfo &display = state.Displays[state.PrimaryDisplay];
		state.FullScreenWidth = display.Width;
		state.FullScreenHeight = display.Height;
		state.FullScreenBits = display.ColorBits;
		state.FullScreenRate = display.RefreshRate;
		return 0;
	}
	EnsureSystemApisBound();
	state.FullScreenWidth = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	state.FullScreenHeight = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
	HDC dc = SystemApiTable.GetDC(NULL);
	// Without a device context, the depth and rate keep their earlier values while the size is
	// still updated.
	if (dc != NULL)
	{
		// Total depth is planes times bits per plane's pixel, for example 1 * 32 = 32.
		state.FullScreenBits = SystemApiTable.GetDeviceCaps(dc, PLANES) * SystemApiTable.GetDeviceCaps(dc, BITSPIXEL);
		state.FullScreenRate = SystemApiTable.GetDeviceCaps(dc, VREFRESH);
		SystemApiTable.ReleaseDC(NULL, dc);
	}
	return 0;
}

// Finds the largest centred rectangle on the display that keeps the screen's proportions, leaving
// bars on two sides where they differ.
int Screen_ComputeFullScreenFitRect(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	int displayWidth, displayHeight;
	DisplaySize(&displayWidth, &displayHeight);
	// Both dimensions are divisors below, so zeros are replaced first.
	if (state.ScreenWidth == 0)
		state.ScreenWidth = 640;
	if (state.ScreenHeight == 0)
		state.ScreenHeight = 480;
	// 64-bit operands keep the products of two sizes from overflowing.
	int64_t screenWidth = state.ScreenWidth, screenHeight = state.ScreenHeight;
	int64_t fitWidth = screenWidth * displayHeight / screenHeight, fitHeight;
	// Full height is tried first. A 640 x 480 screen on 1920 x 1080 gives width 1440, which fits,
	// with 240 pixels free on each side.
	if (fitWidth < displayWidth)
		fitHeight = displayHeight;
	else
	{
		// Too wide for the display, so the width is pinned instead. A 1920 x 800 screen on 1280 x
		// 1024 gets height 533 and top 245, both rounded down.
		fitWidth = displayWidth;
		fitHeight = screenHeight * displayWidth / screenWidth;
	}
	LONG left = (LONG)((displayWidth - fitWidth) / 2), top = (LONG)((displayHeight - fitHeight) / 2);
	state.FitRect = RECT{left, top, left + (LONG)fitWidth, top + (LONG)fitHeight};
	return 0;
}

int Screen_DisplayToScreenPos(int x, int y, int *screenX, int *screenY)
{
	GraphicsSystemState &state = GraphicsSystem;
	// The position is first made relative to the output monitor, because the fit rectangle starts
	// from that display's own corner.
	x -= state.OutputMonitorRect.left;
	y -= state.OutputMonitorRect.top;
	Screen_ComputeFullScreenFitRect();
	const RECT &fit = state.FitRect;
	int64_t fitWidth = fit.right - fit.left, fitHeight = fit.bottom - fit.top;
	// For 640 x 480 fitted to 1440 x 1080 at left 240, x = 960 gives 720 * 640 / 1440 = 320.
	// Positions in the bars are not clamped: x = 0 gives -106.
	if (screenX != NULL)
		*screenX = fitWidth != 0 ? (int)((int64_t)(x - fit.left) * state.ScreenWidth / fitWidth) : 0;
	if (screenY != NULL)
		*screenY = fitHeight != 0 ? (int)((int64_t)(y - fit.top) * state.ScreenHeight / fitHeight) : 0;
	return 0;
}

// Restarts the graphics system in another mode: save the font, stop the back end, store the mode,
// restyle the window, start again, then rebind the draw targets. An argument of -1 keeps the
// current value. The result is 0 when any mode started, even a fallback, and -1 when none did.
int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain)
{
	GraphicsSystemState &state = GraphicsSystem;
	state.ModeChangeRunning = 1;
	// Pending draws belong to the back end about to be stopped, so they are flushed first.
	Draw_FlushAllPending();

	ScreenMode current = CurrentMode();
	ScreenMode wanted = {width == -1 ? current.Width : width, height == -1 ? current.Height : height,
	                     colorBits == -1 ? current.Bits : colorBits, refreshRate == -1 ? current.Rate : refreshRate};
	// Either force flag restarts the back end even for an identical mode.
	if (SameMode(wanted, current) && !force && !forceAgain)
	{
		state.ModeChangeRunning = 0;
		return 0;
	}

	Log_AddTextUtf16(L"画面モード変更処理を開始します\n");
	Log_IncreaseIndent();
	DefaultFontState font;
	bool fontSaved = false;
	if (state.Started && Font_IsHandleValid(-2))
	{
		int handle = Font_GetDefaultHandle();
		// If this read fails, fontSaved stays false and the partly filled struct is not applied
		// later.
		fontSaved = Font_GetStateToHandle(font.Name, &font.Size, &font.Thickness, handle, &font.FontType,
		                                  &font.CharSet, &font.EdgeSize, &font.Italic) >= 0;
		font.Space = Font_GetSpaceToHandle(handle);
	}
	// Kept for the fallback list, since ApplyMode overwrites the state it was read from.
	ScreenMode remembered = current;
	state.PreviousScreenWidth = current.Width;
	state.PreviousScreenHeight = current.Height;

	int result = 0;
	// With the library neither starting nor started, the change ends here with result 0 and the
	// wanted mode is not applied.
	if (!System_IsStartingUp() && !System_IsLibraryStarted())
		goto done;
	if (state.Started)
		Graphics_TerminateSystem();
	ApplyMode(wanted);
	state.FullScreenKind = 0;
	// The font is put back before the back end starts.
	if (fontSaved)
	{
		Font_SetDefaultState(font.Name, font.Size, font.Thickness, font.FontType, font.CharSet, font.EdgeSize,
		                     font.Italic);
		Font_SetDefaultSpace(font.Space);
	}

	// The window takes the new size before the back end starts, so that the
	// back end sets up for the window as it will be shown.
	Window_ApplyStyle(1);
	if (Graphics_InitializeSystem() < 0)
	{
		// Step back to older and to standard modes until one starts.
		ScreenMode fallbacks[4];
		int count = 0;
		// Only a 320 x 240 request gets this extra candidate, tried first: double the size with
		// the wanted depth and rate. It is also why the array needs four entries.
		if (wanted.Width == 320 && wanted.Height == 240)
			fallbacks[count++] = ScreenMode{640, 480, wanted.Bits, wanted.Rate};
		fallbacks[count++] = remembered;
		fallbacks[count++] = ScreenMode{640, 480, 16, 0};
		fallbacks[count++] = ScreenMode{640, 480, 32, 0};
		int i = 0;
		for (; i < count; i++)
		{
			// The mode must be stored before each attempt, since Graphics_InitializeSystem takes
			// no arguments.
			ApplyMode(fallbacks[i]);
			if (Graphics_InitializeSystem() == 0)
				break;
		}
		// No mode started; the state is left describing the last one tried, 640 x 480 at 32 bits.
		if (i == count)
		{
			Log_AddTextUtf16(L"予期せぬ画面モード変更不能現象が起きました2\n");
			result = -1;
			goto done;
		}
		// The window was styled for the mode that failed, so it is styled again for the one now
		// running.
		Window_ApplyStyle(1);
	}

	Log_DecreaseIndent();
	Log_AddTextUtf16(L"画面モード変更処理は正常に終了しました\n");
	System_PollMessages();
	{
		DrawSettings &draw = state.Draw;
		// The draw settings still name the previous target, which the new back end has to be given
		// again. Slot 0 gets its surface and mip level back; the other slots, up to 7, are cleared
		// with -1.
		int32_t target = draw.RenderTargets[0];
		if (state.HardwareRendering)
		{
			SetShaderRenderTarget(0, target, draw.RenderTargetSurfaces[0], draw.RenderTargetMips[0]);
			for (int slot = 1; slot < state.RenderTargetCount && slot < 8; slot++)
				SetShaderRenderTarget(slot, -1, 0, 0);
		}
		else
			SetDrawTarget(target);
	}
	Window_ApplyDragAccept();
	state.ModeChangeRunning = 0;
	return 0;

done:
	// Every way out lowers the indentation and ends the change.
	Log_DecreaseIndent();
	state.ModeChangeRunning = 0;
	return result;
}

int Screen_GetDisplayModeCount(int monitor)
{
	GraphicsSystemState &state = GraphicsSystem;
	// Display information is gathered on first use. Failure to gather it and an unknown monitor
	// both return -1.
	if (state.Displays == NULL && CollectDisplayInfo() < 0)
		return -1;
	if (monitor < 0 || monitor >= state.DisplayCount)
		return -1;
	return state.Displays[monitor].ModeCount;
}

DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor)
{
	// This call also loads the display list and validates the monitor, so the indexing below
	// relies on it having succeeded.
	int count = Screen_GetDisplayModeCount(monitor);
	if (count < 0 || index < 0 || index >= count)
		out->Width = out->Height = out->ColorBits = out->RefreshRate = -1;
	else
		*out = GraphicsSystem.Displays[monitor].Modes[index];
	return out;
}

// The table is filled on the first valid request and kept in static storage, so the returned
// pointer stays usable and must not be freed.
const ColorData *Screen_GetSurfaceColorData(int index)
{
	static ColorData formats[5];
	static bool built = false;
	if (index < 0 || index > 4)
		return NULL;
	if (!built)
	{
		// Entries 0 to 2 are 16-bit layouts. The first gives green six bits; the second has five
		// bits per colour with the lowest bit unused, and the third leaves the top bit unused.
		Color_DefineFormat(&formats[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
		Color_DefineFormat(&formats[1], 16, 0xF800, 0x07C0, 0x003E, 0, 0, 0, 0);
		Color_DefineFormat(&formats[2], 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
		// The two 32-bit layouts differ in order: red is in the lowest byte here and in the third
		// byte in the next entry.
		Color_DefineFormat(&formats[3], 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
		Color_DefineFormat(&formats[4], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
		built = true;
	}
	return &formats[index];
}

// ---------------------------------------------------------------------------
// Presentation and screen lock

int FlipScreen(void)
{
	return Screen_PresentBase();
}

int Screen_PrepareAndFlip(void)
{
	if (GraphicsSystem.HardwareRendering)
		Screen_HardwareCreateSubBackBufferIfNeeded();
	return Screen_PresentBase();
}

int Screen_PresentBase(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	state.PresentInProgress = 1;
	// A present before the start or after an end request is refused, with the frame counters
	// untouched.
	if (!System_IsLibraryStarted() || System_IsEndRequested())
	{
		state.PresentInProgress = 0;
		return -1;
	}
	// Mask drawing still open has to be finished before the picture is shown.
	Mask_ClosePendingDraw();
	int result = Screen_PresentPlatform();
	// The result is not tested here, so a present that fails still counts and still starts a new
	// frame's statistics.
	state.PresentCount++;
	// The last time is moved to the previous one before being overwritten; their difference is the
	// interval between two presents.
	state.PreviousPresentTime = state.LastPresentTime;
	state.LastPresentTime = System_GetPerfCount();
	state.DrawCallsLastFrame = state.DrawCallsThisFrame;
	state.DrawCallsThisFrame = 0;
	state.PresentInProgress = 0;
	return result;
}

int GetWaitForVSync(void)
{
	return GraphicsSystem.NoWaitForVSync ? 0 : 1;
}

int SetWaitForVSync(int flag)
{
	// The setting can only be changed before the library starts; later calls return -1 and leave
	// it alone.
	if (System_IsLibraryStarted())
		return -1;
	// Stored inverted, so GetWaitForVSync turns it round again and any non-zero flag reads back as
	// 1.
	GraphicsSystem.NoWaitForVSync = flag == 0 ? 1 : 0;
	return 0;
}

namespace
{

// The memory image behind a draw-screen value: a graph's (after its
// pending load) or the software screen.
MEMIMG *ScreenImageOf(int32_t target)
{
	if (GraphRecord *record = PictureGraph(target, 0))
		return &record->Draw.Image;
	return &GraphicsSystem.SoftScreen;
}

} // namespace

int Screen_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int graph, int surface, int mip, int readOnly,
                          int tile)
{
	GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	int32_t target = graph;
	// Graph -1 means the current draw screen, whose own surface and mip level then replace the
	// ones passed in.
	if (graph == -1)
	{
		target = draw.RenderTargets[0];
		surface = draw.RenderTargetSurfaces[0];
		mip = draw.RenderTargetMips[0];
	}
	else
	{
		surface = surface == -1 ? 0 : surface;
		mip = mip == -1 ? 0 : mip;
	}

	GraphRecord *record = PictureGraph(target, 0);
	int width = draw.DrawScreenWidth, height = draw.DrawScreenHeight;
	// Bounds follow the chosen mip level, not the full size of the graph.
	if (record != NULL)
		Graph_MipLevelSize(record->Width, record->Height, mip, &width, &height);
	// Right and bottom are exclusive. Empty or reversed rectangles are refused as well as ones
	// that reach outside.
	if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
	    rect->top >= rect->bottom || rect->bottom > height)
		return -1;

	if (state.HardwareRendering)
	{
		if (Screen_HardwareLockDrawTarget(rect, image, target, record, surface, mip, readOnly, tile) < 0)
			return -1;
	}
	else
	{
		// The draw screen's size is a graph's while one is the draw
		// screen: the rectangle must lie in the image locked.
		const MEMIMG *source = record != NULL ? &record->Draw.Image : &state.SoftScreen;
		if (!MemImg_IsValid(source) || rect->right > source->Width || rect->bottom > source->Height)
			return -1;
		const ColorData *color = source->Base->ColorData;
		memset(image, 0, sizeof(*image));
		image->Color = *color;
		image->Pitch = source->Base->Pitch;
		// Points into the live image, so writes through it change the picture directly. With left
		// 10, top 5, 4 bytes a pixel and pitch 2560, the offset is 40 + 12800 = 12840 bytes.
		image->Pixels = source->Pixels + (intptr_t)rect->left * color->BytesPerPixel + (intptr_t)rect->top * image->Pitch;
		image->Width = rect->right - rect->left;
		image->Height = rect->bottom - rect->top;
	}
	// Set only once a lock has succeeded, so a failed call needs no unlock.
	state.ScreenLocked = 1;
	return 0;
}

int Screen_UnlockDrawTarget(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// Unlocking without a lock does nothing, and a second unlock is harmless because the flag is
	// cleared.
	if (state.ScreenLocked)
	{
		if (state.HardwareRendering)
			Screen_HardwareUnlockDrawTarget();
		state.ScreenLocked = 0;
	}
	return 0;
}

int ReadDrawTargetPixel(int x, int y)
{
	GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	if (x < 0 || y < 0 || x >= draw.DrawScreenWidth || y >= draw.DrawScreenHeight)
		return -1;
	if (state.HardwareRendering)
		return Draw_HardwareGetPixel(x, y);
	const MEMIMG *image = ScreenImageOf(draw.RenderTargets[0]);
	// The draw screen's size may outlive its image (a failed mode change).
	if (!MemImg_IsValid(image) || x >= image->Width || y >= image->Height)
		return -1;
	const uint8_t *row = image->Pixels + (intptr_t)y * image->Base->Pitch;
	int bytes = image->Base->ColorData->BytesPerPixel;
	// The value is returned raw, in the screen's own pixel layout, and only when the image's pixel
	// size agrees with the screen depth.
	if (state.ScreenColorBits == 16 && bytes == 2)
		return ((const uint16_t *)row)[x];
	// The cast keeps the bit pattern, so a pixel with its top bit set comes back as a negative
	// number.
	if (state.ScreenColorBits == 32 && bytes == 4)
		return (int)((const uint32_t *)row)[x];
	return -1;
}
