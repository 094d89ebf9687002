// ZqGraphicsD3D11Present.cpp
// The frame present of the Direct3D 11 back end: the sub back buffer
// placed in the main window's back buffer, scaled and letterboxed, then
// Present (or the layered window's update).

#include "ZqGraphicsD3D11Start.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsPace.h"
#include "ZqGraphicsWin.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <string.h>

namespace
{

// Cuts the part of the destination past the back buffer's edge, and the
// same share of the source, so the picture is cut, not squeezed.
void CutOverhang(LONG limit, LONG *destinationEnd, LONG *sourceEnd)
{
	if (*destinationEnd <= limit || *destinationEnd <= 0)
		return;
	LONG overhang = *destinationEnd - limit;
	*sourceEnd -= (LONG)((int64_t)overhang * *sourceEnd / *destinationEnd);
	*destinationEnd = limit;
}

// What the present reads of the graphics core and the window.
D3D11PresentInputs GatherInputs(const D3D11WindowTarget &main)
{
	const GraphicsSystemState &g = GraphicsSystem;
	WindowModuleState window;
	Window_GetModuleState(&window);
	D3D11PresentInputs in;
	memset(&in, 0, sizeof(in));
	in.ScreenWidth = g.MainWidth;
	in.ScreenHeight = g.MainHeight;
	in.BackBufferWidth = (int32_t)main.BackBufferDesc.Width;
	in.BackBufferHeight = (int32_t)main.BackBufferDesc.Height;
	in.Windowed = Window_IsWindowedMode();
	in.FullScreenKind = Screen_GetFullScreenKind();
	if (!in.Windowed && in.FullScreenKind != 2)
	{
		Screen_ComputeFullScreenFitRect();
		in.FitRect = GraphicsSystem.FitRect;
	}
	in.Emulation320x240 = g.Emulation320x240;
	Window_GetScaleRate(&in.ScaleX, &in.ScaleY);
	in.FrameUsed = !window.IgnoreFrame && window.FrameWidth > 0 && window.FrameHeight > 0;
	in.FrameLeft = window.FrameLeft;
	in.FrameTop = window.FrameTop;
	in.FrameWidth = window.FrameWidth;
	in.FrameHeight = window.FrameHeight;
	in.ToolbarUsed = window.ToolbarUsed;
	in.ToolbarBelow = window.Resizable || window.ClientSizeSet;
	in.ToolbarHeight = window.ToolbarUsed ? Window_GetToolbarHeight() : 0;
	in.ToolbarClientHeight = window.ToolbarClientHeight;
	return in;
}

// Whether the screen lands in the back buffer at its own size, wholly
// inside it: then a plain copy shows it as the scaling draw would.
bool IsUnscaled(const RECT &source, const RECT &destination)
{
	return source.right - source.left == destination.right - destination.left &&
	       source.bottom - source.top == destination.bottom - destination.top && source.left >= 0 &&
	       source.top >= 0 && destination.left >= 0 && destination.top >= 0 && source.right > source.left &&
	       source.bottom > source.top;
}

// The sub back buffer's rectangle copied into the back buffer as it is
// (both in the screen format): the device copies the rows, no draw.
void CopyUnscaled(ID3D11Texture2D *from, const RECT &source, ID3D11Texture2D *to, const RECT &destination)
{
	D3D11_BOX box = {(UINT)source.left, (UINT)source.top, 0, (UINT)source.right, (UINT)source.bottom, 1};
	D3D11_Ctx_CopySubresourceRegion(to, 0, (UINT)destination.left, (UINT)destination.top, 0, from, 0, &box);
}

// A frame that shows nothing still keeps the display's pace.
int SkipFrame(void)
{
	Screen_PaceSkippedFlip();
	return -1;
}

// The window's swap chain could not be made or presented through: the
// next try waits about a second.
int FailFrame(D3D11WindowTarget *main)
{
	Screen_RetryFailed(&main->SwapChainRetry, &ScreenPaceClockTable);
	return SkipFrame();
}

} // namespace

void D3D11_ComputePresentRects(const D3D11PresentInputs *in, RECT *source, RECT *destination)
{
	*source = RECT{0, 0, in->ScreenWidth, in->ScreenHeight};
	RECT &dst = *destination;
	if (!in->Windowed)
		dst = in->FullScreenKind == 2 ? RECT{0, 0, in->ScreenWidth, in->ScreenHeight} : in->FitRect;
	else if (in->Emulation320x240)
	{
		*source = RECT{0, 0, 320, 240};
		dst = RECT{0, 0, (LONG)(640 * in->ScaleX), (LONG)(480 * in->ScaleY)};
	}
	else
	{
		LONG width = (LONG)(in->ScreenWidth * in->ScaleX), height = (LONG)(in->ScreenHeight * in->ScaleY);
		dst = RECT{0, 0, width, height};
		if (in->FrameUsed)
		{
			// Centred in the frame, which starts at its own left and top.
			dst.left = in->FrameLeft + (in->FrameWidth - width) / 2;
			dst.top = in->FrameTop + (in->FrameHeight - height) / 2;
		}
		else if (in->ToolbarUsed)
		{
			if (in->ToolbarBelow)
				dst.top = in->ToolbarHeight;
			else
				dst.top = in->ToolbarClientHeight - height;
		}
		dst.right = dst.left + width;
		dst.bottom = dst.top + height;
	}
	CutOverhang(in->BackBufferWidth, &dst.right, &source->right);
	CutOverhang(in->BackBufferHeight, &dst.bottom, &source->bottom);
}

int D3D11_Hardware_PresentFrame(void)
{
	if (!SystemApiTable.Bound)
		BindSystemApis();
	if (!D3D11_Dev_IsCreated())
		return -1;
	WindowModuleState window;
	Window_GetModuleState(&window);
	if (!window.Active && window.InactivePictureSet && !window.InactivePictureShowing)
		return 0;
	const GraphicsSystemState &g = GraphicsSystem;
	if (Window_IsWindowedMode() || Screen_GetFullScreenKind() != 2)
		D3D11_CreateSubBackBuffer();
	D3D11_State_Flush();

	D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	if (!main.InUse || !SystemApiTable.IsWindow(main.Window))
		return 0;
	// A swap chain that could not be made again, or whose present failed,
	// is tried again about once a second; the frames between show nothing.
	const ScreenPaceClock *clock = &ScreenPaceClockTable;
	if (!Screen_RetryDue(&main.SwapChainRetry, clock))
		return SkipFrame();
	if (main.SwapChain == NULL && D3D11_WindowTarget_Recreate(0) < 0)
		return FailFrame(&main);
	RECT client = {0, 0, 0, 0};
	SystemApiTable.GetClientRect(main.Window, &client);
	LONG clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
	// A resize that fails leaves the window a back buffer of the old size:
	// the frame is still shown in it and the present answers -1 until a
	// resize, tried again about once a second, works.
	int result = 0;
	if (clientWidth > 0 && clientHeight > 0 && main.BackBufferDesc.Width != 0 && main.BackBufferDesc.Height != 0 &&
	    ((UINT)clientWidth != main.BackBufferDesc.Width || (UINT)clientHeight != main.BackBufferDesc.Height))
	{
		if (Screen_RetryDue(&main.ResizeRetry, clock))
		{
			D3D11_CreateSubBackBuffer();
			if (D3D11_WindowTarget_ResizeBuffers(0, (int)clientWidth, (int)clientHeight) < 0)
				Screen_RetryFailed(&main.ResizeRetry, clock);
			else
				Screen_RetrySucceeded(&main.ResizeRetry);
		}
		if (main.ResizeRetry.Failed)
			result = -1;
		// Made anew and failed: nothing is left to show the frame.
		if (main.SwapChain == NULL)
			return FailFrame(&main);
	}

	const D3D11SubBackBufferRecord &sub = D3D11SubBackBuffer;
	if (sub.Texture != NULL && main.BackBuffer != NULL)
	{
		D3D11PresentInputs inputs = GatherInputs(main);
		RECT source, destination;
		D3D11_ComputePresentRects(&inputs, &source, &destination);
		if ((UINT)sub.Width != main.BackBufferDesc.Width || (UINT)sub.Height != main.BackBufferDesc.Height)
		{
			const FLOAT background[4] = {g.BackgroundRed / 255.0f, g.BackgroundGreen / 255.0f,
			                             g.BackgroundBlue / 255.0f, g.BackgroundAlpha / 255.0f};
			D3D11_Ctx_ClearRenderTargetView(main.BackBufferTarget, background);
		}
		if (sub.MultiSampleTexture != NULL)
			D3D11_Ctx_ResolveSubresource(sub.Texture, 0, sub.MultiSampleTexture, 0, ZQ_D3D11_SCREEN_FORMAT);
		if (IsUnscaled(source, destination))
			CopyUnscaled(sub.Texture, source, main.BackBuffer, destination);
		else
			D3D11_ShaderBlt(sub.Texture, sub.View, &source, main.BackBuffer, main.BackBufferTarget, &destination,
			                g.FullScreenScalingMode != 1, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0);
	}

	bool vsync = !g.NoWaitForVSync;
	if (window.LayeredColorKey || window.LayeredAlpha)
	{
		if (vsync && main.Output != NULL)
			D3D11_Output_WaitForVBlank(main.Output);
		RECT whole = {0, 0, (LONG)main.BackBufferDesc.Width, (LONG)main.BackBufferDesc.Height};
		BaseImageRecord image;
		memset(&image, 0, sizeof(image));
		if (Screen_LockDrawTarget(&whole, &image, -2, 0, 0, 1, 0) < 0)
			return -1;
		Window_UpdateLayered(&image, NULL, NULL, window.LayeredAlpha, 0);
		Screen_UnlockDrawTarget();
	}
	else
	{
		// A covered or minimised window gives a success code other than
		// S_OK: the frame is simply not shown.
		if (FAILED(D3D11_SwapChain_Present(main.SwapChain, vsync ? 1 : 0, 0)))
			return FailFrame(&main);
		if (!window.Active && vsync && window.VBlankWhileInactive && main.Output != NULL)
			D3D11_Output_WaitForVBlank(main.Output);
	}
	Screen_RetrySucceeded(&main.SwapChainRetry);
	// The device keeps its state over a present and the copy above put
	// back what it changed: the cache still matches the device, so nothing
	// is sent again.
	return result;
}

int D3D11_Hardware_ReapplyDeviceState(void)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_State_ReapplyAll();
	D3D11State.Force = 1;
	D3D11_Draw_ReapplyBlendMode();
	D3D11State.Force = 0;
	D3D11_Draw_Prepare(0);
	return 0;
}

int D3D11_Hardware_FinishSetDrawTarget(int target)
{
	if (target == ZQ_DRAWSCREEN_TARGET && D3D11WindowTargets.Entries[0].Window != NULL)
		SystemApiTable.SetTimer(D3D11WindowTargets.Entries[0].Window, ZQ_FRONTBUFFER_TIMER_ID,
		                        ZQ_FRONTBUFFER_TIMER_MS, Screen_FrontBufferTimerProc);
	return 0;
}
