// ZqGraphicsWin.cpp
// The graphics core's platform half: the back-end choice, its start and
// end, the device entry points and the dispatch.

#include "ZqGraphicsWin.h"

#include "ZqASyncLoad.h"
#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsPace.h"
#include "ZqLog.h"
#include "ZqThread.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <shellscalingapi.h>
#include <string.h>
#include <wchar.h>

namespace
{

// The tables the dispatch reaches, by GraphicsApiKind; none for the
// software renderer.
const GraphicsBackEnd *BackEnds[3] = {NULL, &D3D9_BackEnd, &D3D11_BackEnd};

// 1 while Graphics_RebuildPlatform runs.
int32_t RebuildRunning = 0;

// Gives NULL for the software renderer and for a kind outside the two Direct3D values, so BackEnds
// is indexed only with 1 of its two filled places and callers need just a NULL test.
const GraphicsBackEnd *ActiveBackEnd(void)
{
	// The kind is read once into a local, so the value that was tested is also the value that
	// indexes the table.
	int32_t kind = GraphicsApiKind;
	return kind == ZQ_GRAPHICSAPI_D3D9 || kind == ZQ_GRAPHICSAPI_D3D11 ? BackEnds[kind] : NULL;
}

// The common shape of a dispatcher: the active back end's entry with the
// dispatcher's own arguments, or 0 without a back end or without that
// entry.
template <typename... Params, typename... Args>
int Dispatch(int (*GraphicsBackEnd::*entry)(Params...), Args... args)
{
	// The entry's parameters and the call's arguments are deduced as two separate packs, so an
	// argument may differ in type where an implicit conversion exists, such as a RECT pointer for
	// a const RECT pointer. A single pack would have to match exactly in both places. The table is
	// looked up anew on each call, so a change of GraphicsApiKind or BackEnds takes effect at
	// once.
	const GraphicsBackEnd *backEnd = ActiveBackEnd();
	if (backEnd == NULL || backEnd->*entry == NULL)
		return 0;
	// A 0 from here may be the entry's own result or the sign that nothing ran; a caller that must
	// tell them apart has to ask ActiveBackEnd itself, as Draw_HardwareReapplyDeviceState does.
	return (backEnd->*entry)(args...);
}

// The same for an operation without a result.
void DispatchVoid(void (*GraphicsBackEnd::*entry)(void))
{
	const GraphicsBackEnd *backEnd = ActiveBackEnd();
	if (backEnd != NULL && backEnd->*entry != NULL)
		(backEnd->*entry)();
}

// Frees the display list; it is collected again on its next use.
void FreeDisplayInfo(void)
{
	// With nothing collected this returns before it reaches the API table, which
	// CollectDisplayInfo binds before it makes a list.
	if (GraphicsSystem.Displays == NULL)
		return;
	HANDLE heap = SystemApiTable.GetProcessHeap();
	// The mode lists go first, for their only pointers lie in the array that is freed after them.
	// Entries whose device listed no usable mode hold NULL and are passed over.
	for (int32_t i = 0; i < GraphicsSystem.DisplayCount; i++)
		if (GraphicsSystem.Displays[i].Modes != NULL)
			SystemApiTable.HeapFree(heap, 0, GraphicsSystem.Displays[i].Modes);
	SystemApiTable.HeapFree(heap, 0, GraphicsSystem.Displays);
	// The NULL keeps a second call from freeing again and also puts EnumMonitorCallback back into
	// its counting role.
	GraphicsSystem.Displays = NULL;
	GraphicsSystem.DisplayCount = 0;
}

// The DirectDraw object the flips wait for the blank with, and the blank's
// period measured. Without the object the flips simply do not wait.
void StartBlankWaits(void)
{
	D3D9_DirectDraw_Create();
	D3D9_DirectDraw_MeasureVBlankPeriod();
}

} // namespace

// ---------------------------------------------------------------------------
// The back end

void Graphics_SetBackEnds(const GraphicsBackEnd *d3d11, const GraphicsBackEnd *d3d9)
{
	// NULL puts the library's own table back. The tables are read at each dispatch, so a swap
	// while a back end runs would send its later calls, Terminate included, to a table that did
	// not start it; the swap belongs before SelectGraphicsApi.
	BackEnds[ZQ_GRAPHICSAPI_D3D11] = d3d11 != NULL ? d3d11 : &D3D11_BackEnd;
	BackEnds[ZQ_GRAPHICSAPI_D3D9] = d3d9 != NULL ? d3d9 : &D3D9_BackEnd;
}

// Tries Direct3D 11, then Direct3D 9, and keeps the first whose Initialize returns 0; a table
// without Initialize counts as not available. The software renderer is the last resort and needs
// no start of its own, so the result is 0 on every path.
int SelectGraphicsApi(void)
{
	if (!GraphicsSystem.NotUseHardware)
	{
		const int32_t kinds[2] = {ZQ_GRAPHICSAPI_D3D11, ZQ_GRAPHICSAPI_D3D9};
		for (int32_t kind : kinds)
		{
			// Set before Initialize runs, so that a dispatcher called during the start reaches the
			// table being started. After a failure the next kind, or the software renderer at the
			// end, overwrites it.
			GraphicsApiKind = kind;
			const GraphicsBackEnd *backEnd = BackEnds[kind];
			if (backEnd->Initialize != NULL && backEnd->Initialize() == 0)
			{
				// Direct3D 9 makes its own. Direct3D 11's present waits for
				// the blank itself, but on a display that reports no refresh
				// rate nothing waits: its flips are paced through the
				// DirectDraw object by the clock, as the software flip is.
				if (kind == ZQ_GRAPHICSAPI_D3D11)
					StartBlankWaits();
				return 0;
			}
		}
	}
	// Reached when hardware is ruled out or both starts failed. Without this line the kind would
	// still name the last back end tried, and the dispatchers would call into one that did not
	// start.
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	StartBlankWaits();
	return 0;
}

// Folds the back end's result: a negative one becomes -1, zero and positive ones become 0. The
// software renderer has nothing to finish and gives 0 too.
int Graphics_HardwareFinishInitialize(void)
{
	int result = Dispatch(&GraphicsBackEnd::FinishInitialize);
	return result < 0 ? -1 : 0;
}

// The back end ends first, while GraphicsApiKind still names it; the kind is left as it is
// afterwards. The DirectDraw object and the display list are released whichever renderer ran,
// since both exist apart from the back end's table.
int Graphics_TerminatePlatform(void)
{
	int result = Dispatch(&GraphicsBackEnd::Terminate);
	// Direct3D 9's end reports nothing.
	if (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9)
		result = 0;
	// The software renderer's DirectDraw object goes too, before COM ends.
	D3D9_DirectDraw_Release();
	FreeDisplayInfo();
	return result;
}

// Asks for a rebuild with change 0 and -1 for width, height, bits and rate, so no new mode is
// named. It goes through Graphics_RebuildPlatform and so shares its guard against nesting and its
// wait for the loaders.
int Graphics_RestoreAfterDeviceLost(void)
{
	return Graphics_RebuildPlatform(0, -1, -1, -1, -1);
}

// Returns 0 without a back end, -1 when a rebuild is already running, and otherwise what
// RecreateDevice returns. It has to run on the main thread, because it serves the requests that
// loaders address to that thread.
int Graphics_RebuildPlatform(int change, int width, int height, int bits, int rate)
{
	// The software renderer has no device to rebuild.
	if (ActiveBackEnd() == NULL)
		return 0;
	// A second rebuild from within the first (its callbacks, a present they
	// make, a message handled while it runs) would release the device the
	// first is still setting up.
	if (RebuildRunning)
	{
		Log_AddLineUtf16(L"デバイスの作り直しの途中のため、新たな作り直しは行いません");
		return -1;
	}
	// Set before the loop below and not just before RecreateDevice, because a request served there
	// can itself lead back to a rebuild.
	RebuildRunning = 1;
	// Loaders may be waiting for the device on the main thread.
	while (Async_GetItemCount() > 0)
	{
		// A loader that waits for the main thread can finish only if its request is served here;
		// sleeping alone would leave the count above zero and the loop without end.
		Async_ServeMainThreadRequests();
		// With several processors a sleep of 0 only gives up the time slice; with one, 2 ms really
		// hand the processor to the loader.
		Thread_Sleep(Window_GetProcessorCount() > 1 ? 0 : 2);
	}
	int result = Dispatch(&GraphicsBackEnd::RecreateDevice, change, width, height, bits, rate);
	// Cleared after a failure as well as a success, or each later try would be turned away as
	// nested.
	RebuildRunning = 0;
	return result;
}

// Nonzero from before the wait for the loaders until RecreateDevice has returned, so callbacks in
// that span can tell that the device is not to be relied on.
int Graphics_IsRebuildingPlatform(void)
{
	return RebuildRunning;
}

int Screen_HardwareReleaseDevice(void)
{
	return Dispatch(&GraphicsBackEnd::ReleaseDevice);
}

// The 0 covers three outcomes: nothing was lost, the device cannot be made yet, or it was made
// again with success. A failed rebuild passes its own result on.
int Screen_HardwareRestoreIfLost(void)
{
	// Only a back end that tests its cooperative level loses its device.
	const GraphicsBackEnd *backEnd = ActiveBackEnd();
	// A running rebuild is tested here too, so that a frame or an activation in its midst gets a
	// quiet 0 instead of the log line and the -1 of Graphics_RebuildPlatform.
	if (backEnd == NULL || backEnd->TestCooperativeLevel == NULL || RebuildRunning ||
	    !Dispatch(&GraphicsBackEnd::DeviceExists))
		return 0;
	// An open scene is closed before the device is tested and perhaps released; from here on the
	// drawing has to begin a scene again.
	Dispatch(&GraphicsBackEnd::EnsureSceneEnded);
	// A device still lost to another program cannot be made yet: the
	// back end asks again later.
	if (Dispatch(&GraphicsBackEnd::TestCooperativeLevel) != 1)
		return 0;
	// After a failed try the next waits for the back end's pace, whoever
	// asks: the activation as much as the frames.
	if (backEnd->RecreateDue != NULL && !Dispatch(&GraphicsBackEnd::RecreateDue))
		return 0;
	// Reached only when the test answered 1 and no pause after a failed try is still running,
	// which keeps the costly rebuild from being tried in every frame.
	return Graphics_RestoreAfterDeviceLost();
}

// Both results are dropped: giving idle memory back is a help and not a condition, and a back end
// without these entries simply answers 0.
void Screen_HardwareTrimWorkSurfaces(void)
{
	Dispatch(&GraphicsBackEnd::ReleaseIdleSysMemTextures);
	Dispatch(&GraphicsBackEnd::ReleaseIdleSysMemSurfaces);
}

// Reads the Direct3D 9 place of BackEnds directly and not through Dispatch, which would ask the
// active table. A table put in by Graphics_SetBackEnds is honoured here as well.
int Screen_HardwareSetDialogBoxMode(int on)
{
	// Whatever the back end: the Direct3D 9 body does nothing without its
	// device.
	const GraphicsBackEnd *d3d9 = BackEnds[ZQ_GRAPHICSAPI_D3D9];
	return d3d9->SetDialogBoxMode != NULL ? d3d9->SetDialogBoxMode(on) : 0;
}

// A missing back end or entry gives -1 here where Dispatch would give 0, so the caller learns that
// no state was applied.
int Draw_HardwareReapplyDeviceState(void)
{
	const GraphicsBackEnd *backEnd = ActiveBackEnd();
	return backEnd != NULL && backEnd->ReapplyDeviceState != NULL ? backEnd->ReapplyDeviceState() : -1;
}

// ---------------------------------------------------------------------------
// Presentation

int Screen_PresentPlatform(void)
{
	// With a back end the frame is its own affair, and only the pacing is done here. The wait
	// comes before PresentFrame, so that the present follows the blank closely. The rest of the
	// function is the software flip, which copies the memory screen to the window through GDI.
	if (ActiveBackEnd() != NULL)
	{
		Screen_PaceDeviceFlip();
		return Dispatch(&GraphicsBackEnd::PresentFrame);
	}

	GraphicsSystemState &state = GraphicsSystem;
	const MEMIMG &screen = state.SoftScreen;
	// Tested before the wait, so a call made while the software screens do not exist returns at
	// once and costs no frame time.
	if (!MemImg_IsValid(&screen) || !MemImg_IsValid(&state.SoftSubScreen))
		return 0;
	// The wait comes before the device context is taken, so the copy starts close to the blank and
	// the context is not held through the sleep.
	if (!state.NoWaitForVSync)
		D3D9_DirectDraw_WaitVBlank();

	// The screen's own rows go to GDI: the header's width is the row pitch.
	SoftwarePresentHeader header;
	Screen_BuildSoftwarePresentHeader(&header);
	int width = state.MainWidth, height = state.MainHeight;
	double scaleX = 1.0, scaleY = 1.0;
	Window_GetScaleRate(&scaleX, &scaleY);
	// The product is cut to whole pixels: 640x480 at 1.5 gives 960x720, and 853 at 1.25 gives
	// 1066. The whole numbers, not the rates, decide below between the plain copy and the stretch.
	int targetWidth = (int)(scaleX * width), targetHeight = (int)(scaleY * height);

	HWND window = Window_GetPresentTarget();
	// Without a window or a context the frame is dropped and 0 returned, so a program that draws
	// while its window is away does not see an error.
	HDC dc = window != NULL ? SystemApiTable.GetDC(window) : NULL;
	if (dc == NULL)
		return 0;
	// The cast works because the three masks follow the header where BITMAPINFO has its colour
	// table, which is where GDI looks for them under BI_BITFIELDS.
	const BITMAPINFO *info = (const BITMAPINFO *)&header;
	if (!Window_IsWindowedMode())
	{
		// Computed again for each full-screen frame and written to FitRect, which is read just
		// after, so a changed monitor or screen size takes effect with the next frame.
		Screen_ComputeFullScreenFitRect();
		const RECT &fit = state.FitRect;
		SystemApiTable.StretchDIBits(dc, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, 0, 0, width,
		                             height, screen.Pixels, info, DIB_RGB_COLORS, SRCCOPY);
	}
	else if (targetWidth == width && targetHeight == height)
		SystemApiTable.SetDIBitsToDevice(dc, 0, 0, (DWORD)width, (DWORD)height, 0, 0, 0, (UINT)height, screen.Pixels,
		                                 info, DIB_RGB_COLORS);
	else
	{
		RECT client;
		Window_GetClientScreenRect(&client);
		// Half of the space left over goes to each side: a client of 1000x800 and a target of
		// 960x720 give left 20 and top 40. A target wider than the client gives a negative left,
		// 900 against 960 giving -30, so both edges are cropped alike. Only differences of the
		// client rectangle are used, so its place on the screen does not matter.
		int left = ((client.right - client.left) - targetWidth) / 2;
		int top = ((client.bottom - client.top) - targetHeight) / 2;
		SystemApiTable.StretchDIBits(dc, left, top, targetWidth, targetHeight, 0, 0, width, height, screen.Pixels,
		                             info, DIB_RGB_COLORS, SRCCOPY);
	}
	// Each of the three copies ends here, so a context from GetDC is given back on every path that
	// got one.
	SystemApiTable.ReleaseDC(window, dc);
	return 0;
}

// Describes SoftScreen to GDI in its own pixel format, so the flip needs no conversion. The screen
// must exist: Base and ColorData are read without a test, and Screen_PresentPlatform checks
// validity before it calls.
int Screen_BuildSoftwarePresentHeader(SoftwarePresentHeader *header)
{
	const MEMIMG &screen = GraphicsSystem.SoftScreen;
	const ColorData *color = screen.Base->ColorData;
	// The fields not set below, such as the image size and the colour counts, have to be zero and
	// not leftovers of the stack.
	memset(header, 0, sizeof(*header));
	header->Header.biSize = sizeof(BITMAPINFOHEADER);
	// Rows may be padded: a 16-bit screen 645 pixels wide with a pitch of 1292 bytes gives 646.
	// Were the visible width given instead, a padded row would shift each following one. The
	// copies pass the visible width on their own, so the padding is not shown.
	header->Header.biWidth = screen.Base->Pitch / color->BytesPerPixel;
	// A negative height tells GDI that the first row in memory is the top one; a positive height
	// would show the picture upside down.
	header->Header.biHeight = -screen.Height;
	header->Header.biPlanes = 1;
	header->Header.biBitCount = color->BitsPerPixel;
	// The masks below are heeded only with this setting. They let 16-bit screens with 5 or 6 bits
	// of green use the same path as 32-bit ones.
	header->Header.biCompression = BI_BITFIELDS;
	header->Masks[0] = color->RMask;
	header->Masks[1] = color->GMask;
	header->Masks[2] = color->BMask;
	return 0;
}

void *Screen_GetDirectDrawObject(void)
{
	return D3D9_DirectDraw_GetObject();
}

// Works as a single shot that arms itself again at its end. Draw_HardwareFinishSetDrawTarget
// starts it for the software renderer when the front screen becomes the draw screen.
void CALLBACK Screen_FrontBufferTimerProc(HWND window, UINT, UINT_PTR id, DWORD)
{
	// Stopped first, so the timer cannot fire again while the flip below runs, and a return
	// without arming ends it for good.
	SystemApiTable.KillTimer(window, id);
	const DrawSettings &draw = GraphicsSystem.Draw;
	// The timer lives while the front screen is the draw screen.
	if (draw.RenderTargets[0] != ZQ_DRAWSCREEN_TARGET || draw.RenderTargetSurfaces[0] != 0)
		return;
	// A program that flips on its own has shown its frames: the timer shows
	// only a screen that no flip has shown for a whole period.
	uint64_t sinceFlip = System_GetPerfCount() - GraphicsSystem.LastPresentTime;
	// Both sides are in performance counter ticks, so the period is converted and not the elapsed
	// count. An inactive window is not flipped here, but the timer goes on and shows the screen
	// once the window is active again.
	if (Window_IsActive() && sinceFlip >= System_MsToPerfCount(ZQ_FRONTBUFFER_TIMER_MS))
		Screen_PrepareAndFlip();
	// Armed after the flip, so the next period counts from its end and a slow flip does not bring
	// the next one closer.
	SystemApiTable.SetTimer(window, ZQ_FRONTBUFFER_TIMER_ID, ZQ_FRONTBUFFER_TIMER_MS, Screen_FrontBufferTimerProc);
}

// ---------------------------------------------------------------------------
// Display information

namespace
{

// The entries the monitor array holds; the filling pass never writes past
// them, whatever the system enumerates the second time.
int32_t DisplayCapacity = 0;

// False for the Windows 9x line through the platform test, for NT 4 through the major version, and
// when the call itself fails. CollectDisplayInfo then describes a single display and enumerates
// neither monitors nor devices.
bool IsWindows2000OrLater(void)
{
	OSVERSIONINFOW version;
	memset(&version, 0, sizeof(version));
	// The call checks this size to know which form of the structure it was given, so it must be
	// set beforehand.
	version.dwOSVersionInfoSize = sizeof(version);
	return SystemApiTable.GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
	       version.dwMajorVersion >= 5;
}

// Copies at most 127 characters and then the terminator, so out must have room for 128. A longer
// name is cut and still ends properly.
void CopyDeviceName(wchar_t *out, const wchar_t *name)
{
	int i = 0;
	for (; i < 127 && name[i] != 0; i++)
		out[i] = name[i];
	out[i] = 0;
}

// Width, height, desktop size, bits and refresh of a device context.
void ReadDisplayCaps(HDC dc, DisplayInfo *info)
{
	// For a process that is not aware of the DPI these two may be scaled values, while the desktop
	// values below are the display's real pixels; that is why both pairs are kept.
	info->Width = SystemApiTable.GetDeviceCaps(dc, HORZRES);
	info->Height = SystemApiTable.GetDeviceCaps(dc, VERTRES);
	info->DesktopWidth = SystemApiTable.GetDeviceCaps(dc, DESKTOPHORZRES);
	info->DesktopHeight = SystemApiTable.GetDeviceCaps(dc, DESKTOPVERTRES);
	// A driver that does not know the desktop indices answers 0, and the plain resolution then
	// stands in.
	if (info->DesktopWidth <= 0 || info->DesktopHeight <= 0)
	{
		info->DesktopWidth = info->Width;
		info->DesktopHeight = info->Height;
	}
	// The depth is the product of planes and bits for each plane: one plane of 32 bits gives 32.
	info->ColorBits = SystemApiTable.GetDeviceCaps(dc, PLANES) * SystemApiTable.GetDeviceCaps(dc, BITSPIXEL);
	// May be 0 or 1, which stands for the hardware's default and not for a real rate;
	// Screen_PacingPeriod treats both as no usable rate.
	info->RefreshRate = SystemApiTable.GetDeviceCaps(dc, VREFRESH);
}

// The display modes of one device with 16 or more bits, each once, in the
// order the system lists them; -1 when memory runs out.
int CollectDisplayModes(const wchar_t *device, DisplayInfo *info)
{
	DEVMODEW mode;
	memset(&mode, 0, sizeof(mode));
	mode.dmSize = sizeof(mode);
	// The first pass only counts. Repeated modes are counted too, so capacity is an upper bound
	// and ModeCount may end below it.
	int capacity = 0;
	for (DWORD i = 0; SystemApiTable.EnumDisplaySettingsW(device, i, &mode); i++)
		if (mode.dmBitsPerPel >= 16)
			capacity++;
	// A device without a mode of 16 or more bits is no failure: Modes stays NULL and the caller
	// goes on with the next device.
	if (capacity == 0)
		return 0;
	HANDLE heap = SystemApiTable.GetProcessHeap();
	info->Modes =
	    (DisplayModeInfo *)SystemApiTable.HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(DisplayModeInfo) * (SIZE_T)capacity);
	if (info->Modes == NULL)
		return -1;
	info->ModeCount = 0;
	// The bound on ModeCount matters if the system lists more modes than in the first pass: a turn
	// adds at most one entry, so the write below stays inside the array.
	for (DWORD i = 0; info->ModeCount < capacity && SystemApiTable.EnumDisplaySettingsW(device, i, &mode); i++)
	{
		if (mode.dmBitsPerPel < 16)
			continue;
		DisplayModeInfo entry = {(int32_t)mode.dmPelsWidth, (int32_t)mode.dmPelsHeight, (int32_t)mode.dmBitsPerPel,
		                         (int32_t)mode.dmDisplayFrequency};
		bool known = false;
		// The system can list one mode several times with differences that are not kept here. Of
		// two listings of 1920x1080, 32 bits, 60 Hz, only the first is stored, while the same size
		// at 59 Hz gets an entry of its own.
		for (int j = 0; j < info->ModeCount && !known; j++)
		{
			const DisplayModeInfo &m = info->Modes[j];
			known = m.Width == entry.Width && m.Height == entry.Height && m.ColorBits == entry.ColorBits &&
			        m.RefreshRate == entry.RefreshRate;
		}
		if (!known)
			info->Modes[info->ModeCount++] = entry;
	}
	return 0;
}

} // namespace

// Serves both passes of CollectDisplayInfo. While Displays is NULL it only counts; once the array
// exists it fills the entry at DisplayCount and then advances. It returns TRUE throughout, since
// FALSE would stop the enumeration.
BOOL CALLBACK EnumMonitorCallback(HMONITOR monitor, HDC, LPRECT, LPARAM)
{
	GraphicsSystemState &state = GraphicsSystem;
	if (state.Displays != NULL && state.DisplayCount < DisplayCapacity)
	{
		int32_t number = state.DisplayCount;
		DisplayInfo &info = state.Displays[number];
		MONITORINFOEXW monitorInfo;
		memset(&monitorInfo, 0, sizeof(monitorInfo));
		// The size of the extended structure is what asks for szDevice as well; with the plain
		// size the device name would not be filled in.
		monitorInfo.cbSize = sizeof(monitorInfo);
		SystemApiTable.GetMonitorInfoW(monitor, &monitorInfo);
		// PrimaryDisplay is an index into Displays. It was set to 0 before this pass, so the first
		// entry stands in if no monitor carries the flag.
		info.IsPrimary = (monitorInfo.dwFlags & MONITORINFOF_PRIMARY) != 0 ? 1 : 0;
		if (info.IsPrimary)
			state.PrimaryDisplay = number;
		info.Left = monitorInfo.rcMonitor.left;
		info.Top = monitorInfo.rcMonitor.top;
		info.Right = monitorInfo.rcMonitor.right;
		info.Bottom = monitorInfo.rcMonitor.bottom;
		CopyDeviceName(info.DeviceName, monitorInfo.szDevice);
		// A context made from the device name describes this one monitor, where the screen's
		// common context would not tell them apart. Being created and not borrowed, it is ended
		// with DeleteDC. If it cannot be made, the sizes and the depth keep the zeros of the
		// allocation.
		HDC dc = SystemApiTable.CreateDCW(monitorInfo.szDevice, NULL, NULL, NULL);
		if (dc != NULL)
		{
			ReadDisplayCaps(dc, &info);
			SystemApiTable.DeleteDC(dc);
		}
		info.Monitor = monitor;
		UINT dpiX = 0, dpiY = 0;
		// The entry is NULL where the system does not have this function. DpiX and DpiY then stay
		// 0, which means unknown, and the log line leaves them out.
		if (SystemApiTable.GetDpiForMonitor != NULL &&
		    SystemApiTable.GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY) == S_OK)
		{
			info.DpiX = (int32_t)dpiX;
			info.DpiY = (int32_t)dpiY;
			Log_FormatUtf16(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz  %dx%ddpi\n", number, info.DeviceName,
			                info.DesktopWidth, info.DesktopHeight, info.ColorBits, info.RefreshRate, info.DpiX,
			                info.DpiY);
		}
		else
			Log_FormatUtf16(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz\n", number, info.DeviceName, info.DesktopWidth,
			                info.DesktopHeight, info.ColorBits, info.RefreshRate);
	}
	else if (state.Displays != NULL)
		return TRUE; // a monitor that came after the count has no entry
	state.DisplayCount++;
	return TRUE;
}

// Builds the list in three steps: count the monitors and devices, allocate and fill one entry for
// each monitor, then attach to the entries the modes of the devices with the same name. Returns 0,
// or -1 when memory runs out; each exit takes back the log indent made at the start.
int CollectDisplayInfo(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	EnsureSystemApisBound();
	// Comes after the binding, since it frees through the API table, and before the count, since
	// the callback counts only while Displays is NULL.
	FreeDisplayInfo();
	Log_AddTextUtf16(L"ディスプレイ情報のセットアップ開始\n");
	Log_IncreaseIndent();

	bool modern = IsWindows2000OrLater();
	int monitors = 1, devices = 1;
	DISPLAY_DEVICEW device;
	if (modern)
	{
		// FreeDisplayInfo leaves the count alone when there was no list, so it is set to zero here
		// before the callback adds to it.
		state.DisplayCount = 0;
		SystemApiTable.EnumDisplayMonitors(NULL, NULL, EnumMonitorCallback, 0);
		monitors = state.DisplayCount;
		devices = 0;
		memset(&device, 0, sizeof(device));
		device.cb = sizeof(device);
		// The number of devices is known only by asking for one index after another until the call
		// fails. It can exceed the number of monitors, for adapters without a monitor are listed
		// too.
		while (SystemApiTable.EnumDisplayDevicesW(NULL, (DWORD)devices, &device, 0))
			devices++;
	}
	Log_FormatUtf16(L"モニターの数：%d  ディスプレイデバイスの数：%d\n", monitors, devices);

	HANDLE heap = SystemApiTable.GetProcessHeap();
	// The count becomes the write index for the filling pass, so it must start at 0 again.
	// PrimaryDisplay goes with it, as its old index belonged to the freed list.
	state.DisplayCount = 0;
	state.PrimaryDisplay = 0;
	// The memory is zeroed because later steps rely on it: a NULL Modes means not collected yet,
	// and values that could not be read stay 0. A count of no monitors gives NULL and ends in the
	// error path below.
	state.Displays = monitors > 0 ? (DisplayInfo *)SystemApiTable.HeapAlloc(heap, HEAP_ZERO_MEMORY,
	                                                                         sizeof(DisplayInfo) * (SIZE_T)monitors)
	                              : NULL;
	if (state.Displays == NULL)
	{
		Log_AddTextUtf16(L"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました\n");
		Log_DecreaseIndent();
		return -1;
	}
	// Set before the second enumeration, which may differ from the first. After a count of 2, a
	// third monitor is passed over; if only one is left, DisplayCount ends at 1 and the second
	// entry is unused.
	DisplayCapacity = monitors;

	if (modern)
		SystemApiTable.EnumDisplayMonitors(NULL, NULL, EnumMonitorCallback, 0);
	else
	{
		DisplayInfo &info = state.Displays[0];
		HDC dc = SystemApiTable.GetDC(NULL);
		if (dc != NULL)
		{
			ReadDisplayCaps(dc, &info);
			SystemApiTable.ReleaseDC(NULL, dc);
		}
		// The single display is the primary one with its corner at 0,0: Left and Top keep their
		// zeros, so Right and Bottom equal the width and height.
		info.IsPrimary = 1;
		info.DesktopWidth = info.Width;
		info.DesktopHeight = info.Height;
		info.Right = info.Width;
		info.Bottom = info.Height;
		CopyDeviceName(info.DeviceName, L"DISPLAY");
		state.DisplayCount = 1;
		Log_FormatUtf16(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz\n", 0, info.DeviceName, info.DesktopWidth,
		                info.DesktopHeight, info.ColorBits, info.RefreshRate);
	}

	for (int d = 0; d < devices; d++)
	{
		DisplayInfo *info = NULL;
		const wchar_t *name = NULL;
		if (modern)
		{
			memset(&device, 0, sizeof(device));
			device.cb = sizeof(device);
			// A device may have gone since the count; the devices are numbered without gaps, so
			// none follows.
			if (!SystemApiTable.EnumDisplayDevicesW(NULL, (DWORD)d, &device, 0))
				break;
			// The array's order is that of the monitors and not of the devices, so the entry is
			// looked up by name. A device that drives no monitor finds none and is skipped below.
			for (int m = 0; m < state.DisplayCount && info == NULL; m++)
				if (wcscmp(state.Displays[m].DeviceName, device.DeviceName) == 0)
					info = &state.Displays[m];
			name = device.DeviceName;
		}
		else
			info = &state.Displays[0];
		// An entry that already has modes is left alone: a second collection would overwrite the
		// pointer and lose the first list.
		if (info == NULL || info->Modes != NULL)
			continue;
		// On systems without the enumeration the name is NULL, which asks for the modes of the
		// current display. On a failure the entries made so far stay in place, and the next call
		// frees them before it starts.
		if (CollectDisplayModes(name, info) < 0)
		{
			Log_DecreaseIndent();
			return -1;
		}
	}

	Log_DecreaseIndent();
	Log_AddTextUtf16(L"ディスプレイ情報のセットアップ完了\n");
	return 0;
}

// ---------------------------------------------------------------------------
// The dispatch: drawing

int Draw_HardwareClearDrawTarget(const RECT *rect)
{
	// With the software renderer this does nothing and returns 0, as do the drawing dispatchers
	// below; the memory screen is not touched here.
	return Dispatch(&GraphicsBackEnd::ClearDrawTarget, rect);
}

int Draw_HardwareDrawCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7)
{
	return Dispatch(&GraphicsBackEnd::DrawCircle, x, y, radius, color, fill, p6, p7);
}

int Draw_HardwareDrawCircleThick(int x, int y, int radius, uint32_t color, int thickness)
{
	return Dispatch(&GraphicsBackEnd::DrawCircleThick, x, y, radius, color, thickness);
}

int Draw_HardwareDrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                 GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords)
{
	return Dispatch(&GraphicsBackEnd::DrawGraphScaled,
	                x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blendGraph, transparent, intCoords);
}

int Draw_HardwareFillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	return Dispatch(&GraphicsBackEnd::FillRectangle, x1, y1, x2, y2, color);
}

int Draw_HardwareDrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
                             int transparent, int intCoords)
{
	return Dispatch(&GraphicsBackEnd::DrawGraphAt, x, y, fx, fy, graph, blendGraph, transparent, intCoords);
}

int Draw_HardwareDrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	return Dispatch(&GraphicsBackEnd::DrawRectangleOutline, x1, y1, x2, y2, color);
}

int Draw_HardwareDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option)
{
	return Dispatch(&GraphicsBackEnd::DrawGraphQuadF,
	                x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent, option);
}

int Draw_HardwareDrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
                                 int transparent, int p6, int p7, int p8, int p9)
{
	return Dispatch(&GraphicsBackEnd::DrawPrimitive2D,
	                vertices, count, primitiveType, graph, transparent, p6, p7, p8, p9);
}

int Draw_HardwareDrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph,
                                    GraphRecord *blendGraph)
{
	return Dispatch(&GraphicsBackEnd::DrawGraphQuadListF, params, graph, blendGraph);
}

int Draw_HardwareDrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	return Dispatch(&GraphicsBackEnd::DrawTriangle, x1, y1, x2, y2, x3, y3, color, fill);
}

// Without a back end the result is 0, which cannot be told from a black pixel.
int Draw_HardwareGetPixel(int x, int y)
{
	return Dispatch(&GraphicsBackEnd::GetPixel, x, y);
}

// Reaches the entry named FlushVertices: drawing that the back end has gathered is sent on by this
// call.
int Draw_HardwareRenderVertices(int asyncFlag)
{
	return Dispatch(&GraphicsBackEnd::FlushVertices, asyncFlag);
}

// ---------------------------------------------------------------------------
// The dispatch: graphs

int Graph_HardwareCheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                         int alphaKind, int *alphaNeedsConvert)
{
	// The two answers are written by the back end alone. Without one, both stay as the caller left
	// them, so they need a value beforehand.
	return Dispatch(&GraphicsBackEnd::CheckImageNeedsConvert,
	                orig, imageKind, imageNeedsConvert, alphaKind, alphaNeedsConvert);
}

int Graph_HardwareBltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
                                  const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                  int useTransColor, int wholePicture, int asyncFlag)
{
	return Dispatch(&GraphicsBackEnd::BltImageToGraph, srcRect, destX, destY, graph, image, alphaImage, blendGraph,
	                useTransColor, wholePicture, asyncFlag);
}

// A 0 with the software renderer does not mean that textures exist, only that none were needed.
int Graph_HardwareCreateOrigTextures(GraphOrigRecord *orig, int asyncFlag)
{
	return Dispatch(&GraphicsBackEnd::CreateGraphTexture, orig, asyncFlag);
}

int Graph_HardwareReleaseOrigTextures(GraphOrigRecord *orig)
{
	return Dispatch(&GraphicsBackEnd::ReleaseGraphTexture, orig);
}

int Graph_HardwareFillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag)
{
	return Dispatch(&GraphicsBackEnd::FillGraph, graph, red, green, blue, alpha, asyncFlag);
}

int Graph_HardwareCopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                        int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
                                        int destX, int destY)
{
	// Many neighbouring arguments are plain integers, so two of them swapped would still compile;
	// their order has to be kept in step with the entry's.
	return Dispatch(&GraphicsBackEnd::CopyDrawTargetToGraph,
	                dest, source, sourceHandle, surface, mip, sourceWidth, sourceHeight, x1, y1, x2, y2, destX, destY);
}

int Graph_HardwareUpdateFromMovie(MovieRecord *movie, GraphRecord *graph)
{
	return Dispatch(&GraphicsBackEnd::UpdateGraphFromMovie, movie, graph);
}

// ---------------------------------------------------------------------------
// The dispatch: screen and device

int Draw_HardwareDeviceExists(void)
{
	// Gives 0 with the software renderer, so the answer reads as no device;
	// Screen_HardwareRestoreIfLost relies on this before it touches the back end.
	return Dispatch(&GraphicsBackEnd::DeviceExists);
}

int Screen_HardwareResetDeviceState(void)
{
	return Dispatch(&GraphicsBackEnd::ResetDeviceState);
}

int Screen_HardwareReleaseSysMemPools(void)
{
	return Dispatch(&GraphicsBackEnd::ReleaseSysMemPools);
}

int Screen_HardwareLockDrawTarget(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph,
                                  int surface, int mip, int readOnly, int tile)
{
	// The image is filled by the back end only; after a 0 without a back end it holds nothing new,
	// so the caller has to know which renderer runs.
	return Dispatch(&GraphicsBackEnd::LockDrawTarget, rect, image, handle, graph, surface, mip, readOnly, tile);
}

int Screen_HardwareUnlockDrawTarget(void)
{
	return Dispatch(&GraphicsBackEnd::UnlockDrawTarget);
}

int Screen_HardwareCreateSubBackBufferIfNeeded(void)
{
	return Dispatch(&GraphicsBackEnd::CreateSubBackBufferIfNeeded);
}

// ---------------------------------------------------------------------------
// The dispatch: draw settings and transforms

int Draw_HardwareApplyFogEnable(void)
{
	return Dispatch(&GraphicsBackEnd::ApplyFogEnable);
}

int Draw_HardwareSetBlendGraph(GraphRecord *blendGraph, int type, const int *params)
{
	return Dispatch(&GraphicsBackEnd::SetBlendGraph, blendGraph, type, params);
}

int Draw_HardwareSetAddColor(int red, int green, int blue)
{
	return Dispatch(&GraphicsBackEnd::SetAddColor, red, green, blue);
}

int Draw_HardwareUpdateFactorColor(void)
{
	return Dispatch(&GraphicsBackEnd::RefreshDrawColor);
}

int Draw_HardwareSetClipRect(void)
{
	return Dispatch(&GraphicsBackEnd::SetClipRect);
}

int Draw_HardwareSetDrawMode(int mode)
{
	return Dispatch(&GraphicsBackEnd::SetDrawMode, mode);
}

int Draw_HardwareSetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
                               GraphRecord *previousGraph, ShadowMapRecord *shadowMap,
                               ShadowMapRecord *previousShadowMap)
{
	return Dispatch(&GraphicsBackEnd::SetDrawTarget,
	                target, previousSurface, previousMip, graph, previousGraph, shadowMap, previousShadowMap);
}

// The one dispatcher here that has work for the software renderer too. A back end gets the target
// and the timer is left alone.
int Draw_HardwareFinishSetDrawTarget(int target)
{
	if (ActiveBackEnd() != NULL)
		return Dispatch(&GraphicsBackEnd::FinishSetDrawTarget, target);
	// The software front screen keeps being presented by the timer.
	if (target == ZQ_DRAWSCREEN_TARGET)
		SystemApiTable.SetTimer(Window_GetMainHandle(), ZQ_FRONTBUFFER_TIMER_ID, ZQ_FRONTBUFFER_TIMER_MS,
		                        Screen_FrontBufferTimerProc);
	// A target other than the front screen does not stop a running timer:
	// Screen_FrontBufferTimerProc notices the change at its next call and does not arm itself
	// again.
	return 0;
}

int Draw_HardwareCheckZBufferGraph(int graph, GraphRecord *record)
{
	return Dispatch(&GraphicsBackEnd::CheckZBufferGraph, graph, record);
}

int Draw_HardwareSetFogColor(uint32_t color)
{
	return Dispatch(&GraphicsBackEnd::SetFogColor, color);
}

int Draw_HardwareSetFogEnable(int flag)
{
	return Dispatch(&GraphicsBackEnd::SetFogEnable, flag);
}

int Draw_HardwareSetFogMode(int mode)
{
	return Dispatch(&GraphicsBackEnd::SetFogMode, mode);
}

int Draw_HardwareSetFogRange(float start, float end)
{
	return Dispatch(&GraphicsBackEnd::SetFogRange, start, end);
}

int Draw_HardwareSetMaxAnisotropy(int value)
{
	return Dispatch(&GraphicsBackEnd::SetMaxAnisotropy, value);
}

int Draw_HardwareSetShaderRenderTarget(int slot, int graph, int surface, int mip)
{
	return Dispatch(&GraphicsBackEnd::SetShaderRenderTarget, slot, graph, surface, mip);
}

int Draw_HardwareSetTextureAddressUV(int sampler, int modeU, int modeV)
{
	// The order changes here: the sampler comes first in this function but last in the entry. All
	// three are integers, so the compiler would not notice a slip.
	return Dispatch(&GraphicsBackEnd::SetTextureAddressUV, modeU, modeV, sampler);
}

int Draw_HardwareSetTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	return Dispatch(&GraphicsBackEnd::SetTextureTransform, use, matrix, stage);
}

int Draw_HardwareRefreshProjectionMatrix(const FloatMatrix *matrix)
{
	return Dispatch(&GraphicsBackEnd::RefreshProjectionMatrix, matrix);
}

int Draw_HardwareSetViewMatrix(const FloatMatrix *matrix)
{
	return Dispatch(&GraphicsBackEnd::SetViewMatrix, matrix);
}

int Draw_HardwareSetWorldMatrix(const FloatMatrix *matrix)
{
	return Dispatch(&GraphicsBackEnd::SetWorldMatrix, matrix);
}

int Draw_HardwareSetViewMatrixState(const FloatMatrix *matrix)
{
	return Dispatch(&GraphicsBackEnd::SetViewMatrixState, matrix);
}

int Draw_HardwareSetWorldMatrixState(const FloatMatrix *matrix)
{
	return Dispatch(&GraphicsBackEnd::SetWorldMatrixState, matrix);
}

int Draw_HardwareSelectDepthStencil(void)
{
	return Dispatch(&GraphicsBackEnd::SelectDepthStencil);
}

int Draw_HardwareUpdateRenderTargetTextureFlag(void)
{
	return Dispatch(&GraphicsBackEnd::UpdateRenderTargetTextureFlag);
}

int Draw_HardwareReleaseBufferHandle(VertexBufferRecord *record)
{
	return Dispatch(&GraphicsBackEnd::ReleaseBufferHandle, record);
}

int IndexBuffer_HardwareWriteData(IndexBufferRecord *record, int start, const void *data, int count)
{
	return Dispatch(&GraphicsBackEnd::SetIndexBufferData, record, start, data, count);
}

int VertexBuffer_HardwareWriteData(VertexBufferRecord *record, int start, const void *data, int count)
{
	// The data stays the caller's; start and count are passed on without a check against the
	// record's size.
	return Dispatch(&GraphicsBackEnd::SetVertexBufferData, record, start, data, count);
}

// ---------------------------------------------------------------------------
// The dispatch: lights

int Light_HardwareSetLightEnable(int index, int on)
{
	return Dispatch(&GraphicsBackEnd::SetLightEnable, index, on);
}

int Light_HardwareSetLightState(int index, const LightParams *params)
{
	return Dispatch(&GraphicsBackEnd::SetLightState, index, params);
}

int Light_HardwareSetLighting(int flag)
{
	return Dispatch(&GraphicsBackEnd::SetLighting, flag);
}

// ---------------------------------------------------------------------------
// The dispatch: shaders and shadow maps

int Shader_HardwareCreateFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag)
{
	// The freeCode flag is only passed on. Without a back end nothing takes the code over, and it
	// is not released here, although the result is 0.
	return Dispatch(&GraphicsBackEnd::CreateShaderFromCode, handle, kind, code, size, freeCode, asyncFlag);
}

int Shader_HardwareRelease(ShaderRecord *record)
{
	return Dispatch(&GraphicsBackEnd::ReleaseShader, record);
}

int Shader_HardwareReleaseConstantBuffer(ShaderConstantBufferRecord *record)
{
	return Dispatch(&GraphicsBackEnd::ReleaseShaderConstantBuffer, record);
}

int Shader_HardwareGetUsableVersion(void)
{
	// The software renderer answers 0, which reads as no usable shader version.
	return Dispatch(&GraphicsBackEnd::GetUsableShaderVersion);
}

int ShadowMap_HardwareEndDraw(ShadowMapRecord *record)
{
	return Dispatch(&GraphicsBackEnd::EndShadowMapDraw, record);
}

void ShadowMap_HardwareRefreshParams(void)
{
	// Goes through DispatchVoid because the entry returns nothing; without a back end the call has
	// no effect.
	DispatchVoid(&GraphicsBackEnd::RefreshShadowMapParams);
}

void ShadowMap_HardwareRefreshMatrices(void)
{
	DispatchVoid(&GraphicsBackEnd::RefreshShadowMapMatrices);
}

int ShadowMap_HardwareRelease(ShadowMapRecord *record)
{
	return Dispatch(&GraphicsBackEnd::ReleaseShadowMap, record);
}

int ShadowMap_HardwareRefreshUse(int slot, int use)
{
	return Dispatch(&GraphicsBackEnd::RefreshShadowMapUse, slot, use);
}

// ---------------------------------------------------------------------------
// The dispatch: mask screen

int Mask_HardwareReleaseForGrow(void)
{
	// The mask functions from here on return 0 with the software renderer and make no surfaces, so
	// their 0 is no proof that a mask screen exists in the device.
	return Dispatch(&GraphicsBackEnd::MaskReleaseForGrow);
}

int Mask_HardwareCreateSurfaces(int width, int height)
{
	return Dispatch(&GraphicsBackEnd::MaskCreateSurfaces, width, height);
}

int Mask_HardwareCopyAfterGrow(int oldWidth, int oldHeight)
{
	return Dispatch(&GraphicsBackEnd::MaskCopyAfterGrow, oldWidth, oldHeight);
}

int Mask_HardwareEndMaskedDraw(const RECT *rect)
{
	return Dispatch(&GraphicsBackEnd::MaskEndMaskedDraw, rect);
}

int Mask_HardwareBeginMaskedDraw(const RECT *rect)
{
	return Dispatch(&GraphicsBackEnd::MaskBeginMaskedDraw, rect);
}

int Mask_HardwareReleaseSurfaces(void)
{
	return Dispatch(&GraphicsBackEnd::MaskReleaseSurfaces);
}

int Mask_HardwareApplyUse(void)
{
	return Dispatch(&GraphicsBackEnd::MaskApplyUse);
}
