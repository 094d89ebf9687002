// ZqGraphicsD3D9Present.cpp
// The Direct3D 9 frame present (the sub back buffer into the back buffer,
// the present into the window, the window's margins) and the DirectDraw 7
// object with the vertical-blank timing that every back end uses.

#include "ZqGraphicsD3D9Call.h"

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Texture.h"
#include "ZqGraphicsPace.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"
#include "ZqWindow.h"

#include <ddraw.h>

namespace
{

// The DirectDraw side of the call layer; main-thread state.
struct DirectDrawState
{
	IDirectDraw7 *Object;
	ScreenPaceTimes Times; // the display's timing, as the waits keep it
};

DirectDrawState DirectDraw = {NULL, {ZQ_PACE_PERIOD_NOT_MEASURED, 0, 0}};

// The primary display's refresh rate as the system reports it; 0 or 1
// stands for the hardware's default, a rate it does not tell.
int ReportedRefreshRate(void)
{
	HDC dc = SystemApiTable.GetDC(NULL);
	if (dc == NULL)
		return 0;
	int rate = SystemApiTable.GetDeviceCaps(dc, VREFRESH);
	SystemApiTable.ReleaseDC(NULL, dc);
	return rate;
}

// ---------------------------------------------------------------------------
// The present

bool IsWithinOne(LONG a, LONG b)
{
	return a - b <= 1 && b - a <= 1;
}

// The centred place of a scaled screen in a maximised window, its edges
// moved onto the client's where they fall within a pixel of them.
RECT CentreInClient(const RECT &client, int width, int height)
{
	LONG clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
	RECT dest;
	dest.left = (client.right - width - client.left) / 2;
	dest.right = dest.left + width;
	dest.top = (client.bottom - height - client.top) / 2;
	dest.bottom = dest.top + height;
	if (IsWithinOne(dest.left, 0))
		dest.left = 0;
	if (IsWithinOne(dest.right, clientWidth))
		dest.right = clientWidth;
	if (IsWithinOne(dest.top, 0))
		dest.top = 0;
	if (IsWithinOne(dest.bottom, clientHeight))
		dest.bottom = clientHeight;
	return dest;
}

bool CentresInMaximisedWindow(const WindowModuleState &window)
{
	return window.Maximized && !window.Resizable && !window.ClientSizeSet;
}

// The layered window takes the back buffer's pixels itself.
int PresentLayered(int width, int height)
{
	if (!GraphicsSystem.NoWaitForVSync)
		D3D9_DirectDraw_WaitVBlank();
	RECT rect = {0, 0, width, height};
	BaseImageRecord image;
	if (Screen_LockDrawTarget(&rect, &image, ZQ_DRAWSCREEN_BACK, 0, 0, 1, 0) < 0)
		return -1;
	WindowModuleState window;
	Window_GetModuleState(&window);
	Window_UpdateLayered(&image, NULL, NULL, window.LayeredAlpha, 0);
	Screen_UnlockDrawTarget();
	return 0;
}

// The sub back buffer into the back buffer over the whole screen.
int CopySubBackBuffer(int width, int height)
{
	RECT whole = {0, 0, width, height};
	IDirect3DSurface9 *sub = D3D9SubBackBuffer.Surface;
	if (Window_IsWindowedMode() || Screen_GetFullScreenKind() == 2)
	{
		HRESULT result = D3D9_Dev_StretchRect(sub, &whole, D3D9Device.BackBuffer, NULL, D3DTEXF_NONE);
		if (result != D3D_OK)
		{
			Log_FormatUtf16(Window_IsWindowedMode() ? L"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
			                                        : L"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
			                (unsigned)result);
			return -1;
		}
		return 0;
	}
	if (D3D9_CopySubBackBufferToBackBuffer(&whole) < 0)
	{
		Log_AddTextUtf16(L"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました\n");
		return -1;
	}
	return 0;
}

// The bands of the client area outside the picture, in the background
// colour, on the first three presents after the window asks for them.
void PaintMargins(const WindowModuleState &window, const RECT &dest)
{
	D3D9PlatformObjects &p = D3D9Platform;
	if (window.MarginsNeedPainting)
	{
		Window_ClearMarginsNeedPainting();
		p.MarginPaintCountdown = 3;
	}
	else if (p.MarginPaintCountdown <= 0)
		return;
	p.MarginPaintCountdown--;
	HWND target = Window_GetPresentTarget();
	RECT client;
	if (!SystemApiTable.GetClientRect(target, &client) || EqualRect(&client, &dest))
		return;
	HDC dc = SystemApiTable.GetDC(target);
	if (dc == NULL)
		return;
	GraphicsSystemState &g = GraphicsSystem;
	HBRUSH brush = NULL;
	if (g.BackgroundColorSet == 1)
		brush = SystemApiTable.CreateSolidBrush(RGB(g.BackgroundRed, g.BackgroundGreen, g.BackgroundBlue));
	HBRUSH fill = brush != NULL ? brush : (HBRUSH)SystemApiTable.GetStockObject(BLACK_BRUSH);
	RECT bands[4] = {{client.left, client.top, client.right, dest.top},
	                 {client.left, dest.bottom, client.right, client.bottom},
	                 {client.left, dest.top, dest.left, dest.bottom},
	                 {dest.right, dest.top, client.right, dest.bottom}};
	bool differs[4] = {client.top != dest.top, client.bottom != dest.bottom, client.left != dest.left,
	                   client.right != dest.right};
	for (int n = 0; n < 4; n++)
		if (differs[n])
			SystemApiTable.FillRect(dc, &bands[n], fill);
	if (brush != NULL)
		SystemApiTable.DeleteObject(brush);
	SystemApiTable.ReleaseDC(target, dc);
}

// A device lost to another program (a lock screen, a program that took
// the display over) can be made again only once it can be reset: until
// then the frames are not presented and each one asks again. A
// re-creation that failed left no device behind, and one whose device
// fails its presents as well (a driver in trouble asks for a new device
// each time) left a device that shows nothing; either is tried again about
// once a second, not from every frame (each try restarts input, loads the
// library and asks for a device several times over, in full screen
// switching the display mode, and fills the log). Nor is one tried while a
// re-creation runs: a present of its own (the front-screen target shown
// again, an after-restore callback's flip) would release the device it is
// setting up. A frame that makes no try keeps the display's pace.
// level: the cooperative level as D3D9_Dev_TestCooperativeLevel gives it,
// 1 without a device.
void RecreateWhenDueElseKeepPace(int level)
{
	if (level == 1 && D3D9_Hardware_RecreateDue() && !Graphics_IsRebuildingPlatform())
		Graphics_RestoreAfterDeviceLost();
	else
		Screen_PaceSkippedFlip();
}

// The start of a frame after a failed present: true while the frame is
// not to be presented.
bool FrameLost(void)
{
	D3D9PlatformObjects &p = D3D9Platform;
	int level = p.Device != NULL ? D3D9_Dev_TestCooperativeLevel() : 1;
	if (level == 0)
	{
		// The present failed for another reason, or the device is back.
		p.DeviceLost = 0;
		return false;
	}
	// What was drawn went to the lost device: the frame after the
	// re-creation is the first one shown.
	RecreateWhenDueElseKeepPace(level);
	return true;
}

// The eight render targets and the viewport, put aside while the back
// buffer is drawn into.
struct SavedTargets
{
	IDirect3DSurface9 *Targets[ZQ_D3D9_RENDER_TARGET_COUNT];
	D3DVIEWPORT9 Viewport;
	int32_t ZEnable;
};

SavedTargets TargetBackBuffer(void)
{
	SavedTargets saved;
	memcpy(saved.Targets, D3D9State.RenderTargets, sizeof(saved.Targets));
	saved.Viewport = D3D9State.Viewport;
	saved.ZEnable = D3D9State.ZEnable;
	D3D9_State_SetRenderTarget(D3D9Device.BackBuffer, 0);
	for (int n = 1; n < ZQ_D3D9_RENDER_TARGET_COUNT; n++)
		D3D9_State_SetRenderTarget(NULL, n);
	return saved;
}

void RestoreTargets(const SavedTargets &saved)
{
	for (int n = 0; n < ZQ_D3D9_RENDER_TARGET_COUNT; n++)
		D3D9_State_SetRenderTarget(saved.Targets[n], n);
	D3D9_State_SetZEnable(saved.ZEnable);
	D3D9State.Force = 1;
	D3D9_State_SetViewport(&saved.Viewport);
	D3D9State.Force = 0;
}

// The sub back buffer's texture drawn as a quad over the fit rectangle.
void DrawSubBackBufferQuad(const RECT &fit, const RECT &source, DWORD filter)
{
	D3D9_EnsureSceneBegun();
	D3D9_Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
	D3D9_Dev_SetSamplerState(0, D3DSAMP_MINFILTER, filter);
	D3D9_State_SetZEnable(0);
	D3D9_State_ResetVertexShader(0);
	D3D9_State_ResetPixelShader(0);
	D3D9_State_SetVertexBuffer(NULL, 0);
	D3D9_State_SetIndexBuffer(NULL);
	// What draws and models leave behind must not touch the quad: culling
	// (the strip winds clockwise), wireframe, fog, a stage-0 coordinate
	// transform, and a depth surface of the screen's size, not the back
	// buffer's.
	D3D9DeviceState &s = D3D9State;
	int32_t cull = s.CullMode, fill = s.FillMode, fog = s.FogEnable, transformUse = s.TextureTransformUse[0];
	FloatMatrix transform = s.TextureTransforms[0];
	IDirect3DSurface9 *depth = s.DepthSurfaceKnown ? s.DepthSurface : D3D9DefaultDepthBuffer;
	D3D9_State_SetCullMode(0);
	D3D9_State_SetFillMode(D3DFILL_SOLID);
	D3D9_State_SetFogEnable(0);
	D3D9_State_SetTextureTransform(0, &transform, 0);
	D3D9_Dev_SetDepthStencilSurface(NULL);

	D3D9StageBlendRecord record;
	memset(&record, 0, sizeof(record));
	record.AlphaFunc = D3DCMP_ALWAYS;
	record.TextureFactor = -1;
	record.SrcBlend = record.DestBlend = record.BlendOp = -1;
	record.SrcBlendAlpha = record.DestBlendAlpha = record.BlendOpAlpha = -1;
	record.StageCount = 2;
	record.Stages[0] = D3D9StageBlendEntry{D3D9SubBackBuffer.Texture, 0, 0, D3DTA_CURRENT, -1, D3DTOP_SELECTARG1,
	                                       D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
	record.Stages[1] = D3D9StageBlendEntry{NULL, -1, 0, -1, -1, D3DTOP_DISABLE, -1, -1, D3DTOP_DISABLE};
	D3D9_State_ApplyStageBlendInfo(&record, 0, 0, 0);
	D3D9_State_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);

	float width = (float)D3D9SubBackBuffer.Width, height = (float)D3D9SubBackBuffer.Height;
	float x[2] = {(float)fit.left - 0.5f, (float)fit.right - 0.5f};
	float y[2] = {(float)fit.top - 0.5f, (float)fit.bottom - 0.5f};
	float u[2] = {(float)source.left / width, (float)source.right / width};
	float v[2] = {(float)source.top / height, (float)source.bottom / height};
	Vertex2D vertices[4];
	for (int n = 0; n < 4; n++)
		vertices[n] = Vertex2D{x[n & 1], y[n >> 1], 0.0f, 1.0f, 255, 255, 255, 255, u[n & 1], v[n >> 1]};
	D3D9_Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(Vertex2D));
	GraphicsSystem.DrawCallsThisFrame++;
	D3D9_EnsureSceneEnded();

	D3D9_Dev_SetDepthStencilSurface(depth);
	if (transformUse == 1)
		D3D9_State_SetTextureTransform(1, &transform, 0);
	D3D9_State_SetFogEnable(fog);
	D3D9_State_SetFillMode(fill);
	D3D9_State_SetCullMode(cull);
}

} // namespace

// ---------------------------------------------------------------------------
// The present

void D3D9_ComputePresentRects(D3D9PresentRects *rects, int screenWidth, int screenHeight,
                              const WindowModuleState *window, double scaleX, double scaleY, int toolbarHeight)
{
	rects->Source = RECT{0, 0, screenWidth, screenHeight};
	if (Screen_IsExclusiveFullScreen())
	{
		rects->Dest = rects->Source;
		return;
	}
	int width = (int)(screenWidth * scaleX), height = (int)(screenHeight * scaleY);
	RECT &dest = rects->Dest;
	if (CentresInMaximisedWindow(*window))
		dest = CentreInClient(window->ClientRect, width, height);
	else
		dest = RECT{0, 0, width, height};
	if (window->ToolbarUsed)
	{
		if (window->Resizable || window->ClientSizeSet)
		{
			dest.top = toolbarHeight;
			dest.bottom = dest.top + height;
		}
		else
		{
			dest.bottom = window->ClientRect.bottom - window->ClientRect.top;
			dest.top = dest.bottom - height;
		}
	}
	if (GraphicsSystem.Emulation320x240)
	{
		dest = RECT{0, 0, (int)(640 * scaleX), (int)(480 * scaleY)};
		rects->Source = RECT{0, 0, 320, 240};
	}
}

int D3D9_PresentScreen(void)
{
	EnsureSystemApisBound();
	int width = 0, height = 0;
	Screen_GetMainSize(&width, &height);
	WindowModuleState window;
	Window_GetModuleState(&window);
	double scaleX = 1.0, scaleY = 1.0;
	Window_GetScaleRate(&scaleX, &scaleY);
	D3D9PresentRects rects;
	D3D9_ComputePresentRects(&rects, width, height, &window, scaleX, scaleY, Window_GetToolbarHeight());
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	// A frame that shows nothing is the present's failure.
	if (D3D9Platform.DeviceLost && FrameLost())
		return -1;

	if (window.LayeredColorKey || window.LayeredAlpha)
		return PresentLayered(width, height);
	if (D3D9SubBackBuffer.Surface != NULL && CopySubBackBuffer(width, height) < 0)
		return -1;
	if (D3D9Platform.SwapChain == NULL)
		return 0;
	if (!window.Minimized)
	{
		HWND target = Window_GetPresentTarget();
		bool windowed = Window_IsWindowedMode() != 0;
		HRESULT result = windowed ? D3D9_SwapChain_Present(&rects.Source, &rects.Dest, target, NULL, 0)
		                          : D3D9_SwapChain_Present(NULL, NULL, target, NULL, 0);
		if (FAILED(result))
		{
			// A lost device is restored from here, not only when the
			// window is activated again: now when it can be reset, else
			// from a later frame. Within a second of a re-creation whose
			// device shows nothing yet (this present may be the
			// re-creation's own) it waits as after a failed one. A device
			// that fails its present while it reports itself ready is not
			// made again, but its frames keep the display's pace all the
			// same, as every frame that shows nothing.
			D3D9Platform.DeviceLost = 1;
			RecreateWhenDueElseKeepPace(D3D9_Dev_TestCooperativeLevel());
			return -1;
		}
		// The device shows frames: a later loss is met at once.
		Screen_RetrySucceeded(&D3D9Platform.RecreatePace);
		if (windowed && !window.ToolbarUsed && CentresInMaximisedWindow(window))
			PaintMargins(window, rects.Dest);
	}
	// A minimised window still runs at the display's pace.
	else if (Window_GetRunWhileInactive() && !GraphicsSystem.NoWaitForVSync)
		D3D9_DirectDraw_WaitVBlank();
	return 0;
}

int D3D9_CopySubBackBufferToBackBuffer(const RECT *source)
{
	GraphicsSystemState &g = GraphicsSystem;
	Screen_ComputeFullScreenFitRect();
	RECT fit = g.FitRect;
	bool nearest = g.FullScreenScalingMode == 1;
	IDirect3DSurface9 *back = D3D9Device.BackBuffer;
	D3DSURFACE_DESC desc = {};
	D3D9_Surface_GetDesc(back, &desc);
	bool margins = fit.left > 0 || fit.top > 0 || fit.right < (LONG)desc.Width || fit.bottom < (LONG)desc.Height;
	if (D3D9SubBackBuffer.Texture != NULL)
	{
		SavedTargets saved = TargetBackBuffer();
		if (margins)
			D3D9_Dev_Clear(0, NULL, D3DCLEAR_TARGET, D3D9_GetBackgroundColor(), 1.0f, 0);
		DrawSubBackBufferQuad(fit, *source, nearest ? D3DTEXF_POINT : D3DTEXF_LINEAR);
		const D3D9SamplerStates &sampler = D3D9State.Samplers[0];
		D3D9_Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, sampler.Values[ZQ_D3D9_SAMPLER_MAG]);
		D3D9_Dev_SetSamplerState(0, D3DSAMP_MINFILTER, sampler.Values[ZQ_D3D9_SAMPLER_MIN]);
		RestoreTargets(saved);
		return 0;
	}
	if (margins)
	{
		SavedTargets saved = TargetBackBuffer();
		D3D9_Dev_Clear(0, NULL, D3DCLEAR_TARGET, D3D9_GetBackgroundColor(), 1.0f, 0);
		RestoreTargets(saved);
	}
	bool linear = !nearest && (D3D9Device.Caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) != 0;
	HRESULT result = D3D9_Dev_StretchRect(D3D9SubBackBuffer.Surface, source, back, &fit,
	                                      linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
	if (result != D3D_OK)
	{
		Log_FormatUtf16(L"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", (unsigned)result);
		return -1;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// DirectDraw 7 and the vertical blank

int D3D9_DirectDraw_Create(void)
{
	EnsureSystemApisBound();
	D3D9_DirectDraw_Release();
	Log_AddTextUtf16(L"DirectDraw オブジェクトの取得を行います....  ");
	IDirectDraw7 *object = NULL;
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectDraw7, NULL, CLSCTX_ALL, IID_IDirectDraw7,
	                                           (void **)&object)) ||
	    object == NULL)
	{
		Log_AddErrorUtf16(0x1020001, L"オブジェクトの取得に失敗しました\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	Log_AddTextUtf16(L"引き続き初期化処理... ");
	if (FAILED(object->Initialize(NULL)))
	{
		Log_AddErrorUtf16(0x1020002, L"DirectDrawオブジェクトの初期化に失敗しました\n");
		object->Release();
		return -1;
	}
	Log_AddTextUtf16(L"初期化に成功しました\n");
	// The waits need no window. Given the main window, Wine's DirectDraw
	// gives it a swap chain of its own, which then hides what the window
	// shows as a layered window.
	DWORD level = DDSCL_NORMAL;
	if (GraphicsSystem.KeepFpuPrecision)
		level |= DDSCL_FPUPRESERVE;
	object->SetCooperativeLevel(NULL, level);
	DirectDraw.Object = object;
	return 0;
}

void D3D9_DirectDraw_MeasureVBlankPeriod(void)
{
	ScreenPaceTimes &times = DirectDraw.Times;
	times.Period = ZQ_PACE_PERIOD_NOT_MEASURED;
	if (DirectDraw.Object != NULL)
	{
		EnsureSystemApisBound();
		uint64_t tolerance = System_MsToPerfCount(1);
		D3D9_DirectDraw_WaitForBlank();
		uint64_t last = times.LastBlank = System_GetPerfCount();
		uint64_t previousInterval = 0, sum = 0, run = 0;
		for (int attempt = 0; attempt < 60 && run < 10; attempt++)
		{
			D3D9_DirectDraw_WaitForBlank();
			uint64_t now = times.LastBlank = System_GetPerfCount();
			uint64_t interval = now - last;
			uint64_t gap = interval > previousInterval ? interval - previousInterval : previousInterval - interval;
			if (gap < tolerance)
			{
				sum += interval;
				run++;
			}
			else
			{
				sum = 0;
				run = 0;
			}
			last = now;
			previousInterval = interval;
			if (run >= 10)
				times.Period = sum / run;
			Thread_Sleep(5);
		}
		int rate = ReportedRefreshRate();
		times.PacedByClock = rate <= 1 ? 1 : 0;
		times.Period = D3D9_DirectDraw_PacingPeriod(rate, times.Period);
	}
	D3D9_DirectDraw_WaitVBlank();
}

uint64_t D3D9_DirectDraw_PacingPeriod(int reportedRate, uint64_t measuredPeriod)
{
	return Screen_PacingPeriod(reportedRate, measuredPeriod, &ScreenPaceLibraryClock);
}

void D3D9_DirectDraw_WaitForBlank(void)
{
	if (DirectDraw.Object != NULL)
		DirectDraw.Object->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, NULL);
}

void D3D9_DirectDraw_WaitVBlank(void)
{
	if (DirectDraw.Object == NULL)
		return;
	EnsureSystemApisBound();
	Screen_PaceToBlank(&DirectDraw.Times, &ScreenPaceClockTable);
}

int D3D9_DirectDraw_IsPacedByClock(void)
{
	return DirectDraw.Object != NULL && DirectDraw.Times.PacedByClock;
}

int D3D9_DirectDraw_Release(void)
{
	if (DirectDraw.Object != NULL)
	{
		DirectDraw.Object->Release();
		DirectDraw.Object = NULL;
	}
	return 0;
}

void *D3D9_DirectDraw_GetObject(void)
{
	return DirectDraw.Object;
}

uint64_t D3D9_DirectDraw_GetRefreshPeriod(void)
{
	return DirectDraw.Times.Period;
}

void D3D9_DirectDraw_SetRefreshPeriod(uint64_t period)
{
	DirectDraw.Times.Period = period;
}

void D3D9_DirectDraw_SetPacedByClock(int paced)
{
	DirectDraw.Times.PacedByClock = paced != 0 ? 1 : 0;
}
