// ZqGraphicsD3D9.cpp
// The Direct3D 9 back end: the DirectDraw 7 object and the vertical-blank
// timing, and the bodies of the graphics dispatch, which find no device.

#include "ZqGraphicsD3D9.h"

#include "ZqLog.h"
#include "ZqStandIn.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"
#include "ZqWinAPI.h"

#include <ddraw.h>

namespace
{

// A refresh period that has not been measured.
const uint64_t PeriodNotMeasured = ~(uint64_t)0;

// The frame rate the waits keep when the display tells no refresh rate.
const int FallbackRefreshRate = 60;

// The DirectDraw side of the call layer; main-thread state.
struct DirectDrawState
{
	IDirectDraw7 *Object;
	uint64_t RefreshPeriod; // performance-counter ticks between two blanks
	uint64_t LastVBlank;    // when the last wait for a blank returned
	int32_t PacedByClock;   // the display reports no usable refresh rate
};

DirectDrawState DirectDraw = {NULL, PeriodNotMeasured, 0, 0};

// Lets DirectDraw wait for the start of the next blank and notes when it
// returned.
void WaitForBlank(void)
{
	DirectDraw.Object->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, NULL);
	DirectDraw.LastVBlank = System_GetPerfCount();
}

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

// Paced by the clock, a blank that came back well before the frame time
// since the previous one was none (Wine's DirectDraw returns from every
// wait at once): the rest of the frame time is slept too, less 1 ms so that
// a display that does give blanks is not made to miss one, and the frame's
// end stands for the blank.
void FinishFrameByClock(uint64_t previous)
{
	uint64_t period = DirectDraw.RefreshPeriod, slack = System_MsToPerfCount(1);
	if (period == PeriodNotMeasured || period <= slack)
		return;
	if (System_GetPerfCount() - previous >= period - slack)
		return;
	while (System_GetPerfCount() - previous < period - slack)
		Thread_Sleep(1);
	DirectDraw.LastVBlank = System_GetPerfCount();
}

} // namespace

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
	DirectDraw.RefreshPeriod = PeriodNotMeasured;
	if (DirectDraw.Object != NULL)
	{
		EnsureSystemApisBound();
		uint64_t tolerance = System_MsToPerfCount(1);
		WaitForBlank();
		uint64_t last = DirectDraw.LastVBlank;
		uint64_t previousInterval = 0, sum = 0, run = 0;
		for (int attempt = 0; attempt < 60 && run < 10; attempt++)
		{
			WaitForBlank();
			uint64_t now = DirectDraw.LastVBlank;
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
				DirectDraw.RefreshPeriod = sum / run;
			Thread_Sleep(5);
		}
		int rate = ReportedRefreshRate();
		DirectDraw.PacedByClock = rate <= 1 ? 1 : 0;
		DirectDraw.RefreshPeriod = D3D9_DirectDraw_PacingPeriod(rate, DirectDraw.RefreshPeriod);
	}
	D3D9_DirectDraw_WaitVBlank();
}

uint64_t D3D9_DirectDraw_PacingPeriod(int reportedRate, uint64_t measuredPeriod)
{
	if (reportedRate <= 1)
		return System_MsToPerfCount(1000) / FallbackRefreshRate;
	return measuredPeriod;
}

void D3D9_DirectDraw_WaitVBlank(void)
{
	if (DirectDraw.Object == NULL)
		return;
	EnsureSystemApisBound();
	// A period of 3 ms or less (a display above 330 Hz) leaves nothing to
	// sleep through.
	uint64_t margin = System_MsToPerfCount(3);
	uint64_t threshold = DirectDraw.RefreshPeriod == PeriodNotMeasured ? System_MsToPerfCount(4)
	                     : DirectDraw.RefreshPeriod > margin           ? DirectDraw.RefreshPeriod - margin
	                                                                   : 0;
	uint64_t previous = DirectDraw.LastVBlank;
	if (System_GetPerfCount() - previous >= threshold)
	{
		WaitForBlank();
		Thread_Sleep(0);
	}
	else
	{
		Thread_Sleep(0);
		while (System_GetPerfCount() - previous < threshold)
			Thread_Sleep(1);
		WaitForBlank();
	}
	if (DirectDraw.PacedByClock)
		FinishFrameByClock(previous);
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
	return DirectDraw.RefreshPeriod;
}

void D3D9_DirectDraw_SetRefreshPeriod(uint64_t period)
{
	DirectDraw.RefreshPeriod = period;
}

// ---------------------------------------------------------------------------
// Start, end, the device and the bodies of the graphics dispatch

int D3D9_Hardware_Initialize(void)
{
	StandIn_RecordCall("D3D9_Hardware_Initialize");
	return -1;
}

int D3D9_Hardware_FinishInitialize(void)
{
	StandIn_RecordCall("D3D9_Hardware_FinishInitialize");
	return -1;
}

int D3D9_Hardware_Terminate(void)
{
	StandIn_RecordCall("D3D9_Hardware_Terminate");
	return 0;
}

int D3D9_Hardware_PresentFrame(void)
{
	StandIn_RecordCall("D3D9_Hardware_PresentFrame");
	return -1;
}

int D3D9_Hardware_RecreateDevice(int change, int width, int height, int bits, int rate)
{
	StandIn_RecordCall("D3D9_Hardware_RecreateDevice", change, width, height, bits, rate);
	return -1;
}

int D3D9_Hardware_ReleaseAll(void)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseAll");
	return 0;
}

int D3D9_Dev_IsCreated(void)
{
	StandIn_RecordCall("D3D9_Dev_IsCreated");
	return 0;
}

int D3D9_Dev_TestCooperativeLevel(void)
{
	StandIn_RecordCall("D3D9_Dev_TestCooperativeLevel");
	return 0;
}

int D3D9_EnsureSceneEnded(void)
{
	StandIn_RecordCall("D3D9_EnsureSceneEnded");
	return 0;
}

int D3D9_Hardware_ReleaseIdleSysMemTextures(void)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseIdleSysMemTextures");
	return 0;
}

int D3D9_Hardware_ReleaseIdleSysMemSurfaces(void)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseIdleSysMemSurfaces");
	return 0;
}

int D3D9_Hardware_SetDialogBoxMode(int on)
{
	StandIn_RecordCall("D3D9_Hardware_SetDialogBoxMode", on);
	return 0;
}

int D3D9_Hardware_ClearDrawTarget(const RECT *rect)
{
	StandIn_RecordCall("D3D9_Hardware_ClearDrawTarget", rect);
	return -1;
}

int D3D9_Hardware_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7)
{
	StandIn_RecordCall("D3D9_Hardware_DrawCircle", x, y, radius, color, fill, p6, p7);
	return -1;
}

int D3D9_Hardware_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness)
{
	StandIn_RecordCall("D3D9_Hardware_DrawCircleThick", x, y, radius, color, thickness);
	return -1;
}

int D3D9_Hardware_DrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                  GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords)
{
	StandIn_RecordCall("D3D9_Hardware_DrawGraphScaled", x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blendGraph, transparent, intCoords);
	return -1;
}

int D3D9_Hardware_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	StandIn_RecordCall("D3D9_Hardware_FillRectangle", x1, y1, x2, y2, color);
	return -1;
}

int D3D9_Hardware_DrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
                              int transparent, int intCoords)
{
	StandIn_RecordCall("D3D9_Hardware_DrawGraphAt", x, y, fx, fy, graph, blendGraph, transparent, intCoords);
	return -1;
}

int D3D9_Hardware_DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	StandIn_RecordCall("D3D9_Hardware_DrawRectangleOutline", x1, y1, x2, y2, color);
	return -1;
}

int D3D9_Hardware_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option)
{
	StandIn_RecordCall("D3D9_Hardware_DrawGraphQuadF", x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent, option);
	return -1;
}

int D3D9_Hardware_DrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
                                  int transparent, int p6, int p7, int p8, int p9)
{
	StandIn_RecordCall("D3D9_Hardware_DrawPrimitive2D", vertices, count, primitiveType, graph, transparent, p6, p7, p8, p9);
	return -1;
}

int D3D9_Hardware_DrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph,
                                     GraphRecord *blendGraph)
{
	StandIn_RecordCall("D3D9_Hardware_DrawGraphQuadListF", params, graph, blendGraph);
	return -1;
}

int D3D9_Hardware_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	StandIn_RecordCall("D3D9_Hardware_DrawTriangle", x1, y1, x2, y2, x3, y3, color, fill);
	return -1;
}

int D3D9_Hardware_GetPixel(int x, int y)
{
	StandIn_RecordCall("D3D9_Hardware_GetPixel", x, y);
	return -1;
}

int D3D9_Hardware_FlushVertices(int asyncFlag)
{
	StandIn_RecordCall("D3D9_Hardware_FlushVertices", asyncFlag);
	return -1;
}

int D3D9_Hardware_CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                         int alphaKind, int *alphaNeedsConvert)
{
	StandIn_RecordCall("D3D9_Hardware_CheckImageNeedsConvert", orig, imageKind, imageNeedsConvert, alphaKind, alphaNeedsConvert);
	return -1;
}

int D3D9_Hardware_BltImageToGraph(const RECT *srcRect, int destX, int destY, GraphRecord *graph,
                                  const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                  int useTransColor, int wholePicture, int asyncFlag)
{
	StandIn_RecordCall("D3D9_Hardware_BltImageToGraph", srcRect, destX, destY, graph, image, alphaImage, blendGraph, useTransColor, wholePicture, asyncFlag);
	return -1;
}

int D3D9_Hardware_CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag)
{
	StandIn_RecordCall("D3D9_Hardware_CreateGraphTexture", orig, asyncFlag);
	return -1;
}

int D3D9_Hardware_ReleaseGraphTexture(GraphOrigRecord *orig)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseGraphTexture", orig);
	return -1;
}

int D3D9_Hardware_FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag)
{
	StandIn_RecordCall("D3D9_Hardware_FillGraph", graph, red, green, blue, alpha, asyncFlag);
	return -1;
}

int D3D9_Hardware_CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                        int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2,
                                        int y2, int destX, int destY)
{
	StandIn_RecordCall("D3D9_Hardware_CopyDrawTargetToGraph", dest, source, sourceHandle, surface, mip, sourceWidth, sourceHeight, x1, y1, x2, y2, destX, destY);
	return -1;
}

int D3D9_Hardware_UpdateGraphFromMovie(MovieRecord *movie, GraphRecord *graph)
{
	StandIn_RecordCall("D3D9_Hardware_UpdateGraphFromMovie", movie, graph);
	return -1;
}

int D3D9_Hardware_ResetDeviceState(void)
{
	StandIn_RecordCall("D3D9_Hardware_ResetDeviceState");
	return -1;
}

int D3D9_Hardware_ReleaseSysMemPools(void)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseSysMemPools");
	return -1;
}

int D3D9_Hardware_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph,
                                 int surface, int mip, int readOnly, int tile)
{
	StandIn_RecordCall("D3D9_Hardware_LockDrawTarget", rect, image, handle, graph, surface, mip, readOnly, tile);
	return -1;
}

int D3D9_Hardware_UnlockDrawTarget(void)
{
	StandIn_RecordCall("D3D9_Hardware_UnlockDrawTarget");
	return -1;
}

int D3D9_Hardware_CreateSubBackBufferIfNeeded(int flag)
{
	StandIn_RecordCall("D3D9_Hardware_CreateSubBackBufferIfNeeded", flag);
	return 0;
}

int D3D9_Hardware_ApplyFogEnable(void)
{
	StandIn_RecordCall("D3D9_Hardware_ApplyFogEnable");
	return 0;
}

int D3D9_Hardware_SetBlendGraph(GraphRecord *blendGraph, int type, const int *params)
{
	StandIn_RecordCall("D3D9_Hardware_SetBlendGraph", blendGraph, type, params);
	return -1;
}

int D3D9_Hardware_SetAddColor(int red, int green, int blue)
{
	StandIn_RecordCall("D3D9_Hardware_SetAddColor", red, green, blue);
	return -1;
}

int D3D9_Hardware_RefreshDrawColor(void)
{
	StandIn_RecordCall("D3D9_Hardware_RefreshDrawColor");
	return -1;
}

int D3D9_Hardware_SetClipRect(void)
{
	StandIn_RecordCall("D3D9_Hardware_SetClipRect");
	return -1;
}

int D3D9_Hardware_SetDrawMode(int mode)
{
	StandIn_RecordCall("D3D9_Hardware_SetDrawMode", mode);
	return -1;
}

int D3D9_Hardware_SetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
                                GraphRecord *previousGraph, ShadowMapRecord *shadowMap,
                                ShadowMapRecord *previousShadowMap)
{
	StandIn_RecordCall("D3D9_Hardware_SetDrawTarget", target, previousSurface, previousMip, graph, previousGraph, shadowMap, previousShadowMap);
	return -1;
}

int D3D9_Hardware_FinishSetDrawTarget(int target)
{
	StandIn_RecordCall("D3D9_Hardware_FinishSetDrawTarget", target);
	return 0;
}

int D3D9_Hardware_CheckZBufferGraph(int graph, GraphRecord *record)
{
	StandIn_RecordCall("D3D9_Hardware_CheckZBufferGraph", graph, record);
	return -1;
}

int D3D9_Hardware_SetFogColor(uint32_t color)
{
	StandIn_RecordCall("D3D9_Hardware_SetFogColor", color);
	return -1;
}

int D3D9_Hardware_SetFogEnable(int flag)
{
	StandIn_RecordCall("D3D9_Hardware_SetFogEnable", flag);
	return -1;
}

int D3D9_Hardware_SetFogMode(int mode)
{
	StandIn_RecordCall("D3D9_Hardware_SetFogMode", mode);
	return -1;
}

int D3D9_Hardware_SetFogRange(float start, float end)
{
	StandIn_RecordCall("D3D9_Hardware_SetFogRange", start, end);
	return -1;
}

int D3D9_Hardware_SetMaxAnisotropy(int value)
{
	StandIn_RecordCall("D3D9_Hardware_SetMaxAnisotropy", value);
	return -1;
}

int D3D9_Hardware_SetShaderRenderTarget(int slot, int graph, int surface, int mip)
{
	StandIn_RecordCall("D3D9_Hardware_SetShaderRenderTarget", slot, graph, surface, mip);
	return -1;
}

int D3D9_Hardware_SetTextureAddressUV(int sampler, int modeU, int modeV)
{
	StandIn_RecordCall("D3D9_Hardware_SetTextureAddressUV", sampler, modeU, modeV);
	return -1;
}

int D3D9_Hardware_SetTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	StandIn_RecordCall("D3D9_Hardware_SetTextureTransform", use, matrix, stage);
	return -1;
}

int D3D9_Hardware_RefreshProjectionMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D9_Hardware_RefreshProjectionMatrix", matrix);
	return 0;
}

int D3D9_Hardware_SetViewMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D9_Hardware_SetViewMatrix", matrix);
	return -1;
}

int D3D9_State_SetViewMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D9_State_SetViewMatrix", matrix);
	return -1;
}

int D3D9_State_SetWorldMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D9_State_SetWorldMatrix", matrix);
	return -1;
}

int D3D9_Hardware_SelectDepthStencil(void)
{
	StandIn_RecordCall("D3D9_Hardware_SelectDepthStencil");
	return -1;
}

int D3D9_Hardware_UpdateRenderTargetTextureFlag(void)
{
	StandIn_RecordCall("D3D9_Hardware_UpdateRenderTargetTextureFlag");
	return -1;
}

int D3D9_Hardware_ReleaseBufferHandle(VertexBufferRecord *record)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseBufferHandle", record);
	return -1;
}

int D3D9_Hardware_SetIndexBufferData(IndexBufferRecord *record, int start, const void *data, int count)
{
	StandIn_RecordCall("D3D9_Hardware_SetIndexBufferData", record, start, data, count);
	return -1;
}

int D3D9_Hardware_SetVertexBufferData(VertexBufferRecord *record, int start, const void *data, int count)
{
	StandIn_RecordCall("D3D9_Hardware_SetVertexBufferData", record, start, data, count);
	return -1;
}

int D3D9_Hardware_SetLightEnable(int index, int on)
{
	StandIn_RecordCall("D3D9_Hardware_SetLightEnable", index, on);
	return -1;
}

int D3D9_Hardware_SetLightState(int index, const LightParams *params)
{
	StandIn_RecordCall("D3D9_Hardware_SetLightState", index, params);
	return -1;
}

int D3D9_State_SetLighting(int flag)
{
	StandIn_RecordCall("D3D9_State_SetLighting", flag);
	return -1;
}

int D3D9_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag)
{
	StandIn_RecordCall("D3D9_Hardware_CreateShaderFromCode", handle, kind, code, size, freeCode, asyncFlag);
	return -1;
}

int D3D9_Hardware_ReleaseShader(ShaderRecord *record)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseShader", record);
	return -1;
}

int D3D9_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseShaderConstantBuffer", record);
	return -1;
}

int D3D9_Hardware_GetUsableShaderVersion(void)
{
	StandIn_RecordCall("D3D9_Hardware_GetUsableShaderVersion");
	return 0;
}

int D3D9_Hardware_EndShadowMapDraw(ShadowMapRecord *record)
{
	StandIn_RecordCall("D3D9_Hardware_EndShadowMapDraw", record);
	return -1;
}

void D3D9_Hardware_RefreshShadowMapParams(void)
{
	StandIn_RecordCall("D3D9_Hardware_RefreshShadowMapParams");
}

void D3D9_Hardware_RefreshShadowMapMatrices(void)
{
	StandIn_RecordCall("D3D9_Hardware_RefreshShadowMapMatrices");
}

int D3D9_Hardware_ReleaseShadowMap(ShadowMapRecord *record)
{
	StandIn_RecordCall("D3D9_Hardware_ReleaseShadowMap", record);
	return -1;
}

int D3D9_Hardware_RefreshShadowMapUse(int slot, int use)
{
	StandIn_RecordCall("D3D9_Hardware_RefreshShadowMapUse", slot, use);
	return 0;
}

D3D9MaskStateRecord D3D9MaskState;
D3D9StandInControl D3D9StandIn;

IDirect3DSurface9 *D3D9_GetGraphSurface(GraphRecord *graph, int surface)
{
	StandIn_RecordCall("D3D9_GetGraphSurface", graph, surface);
	return NULL;
}

IDirect3DSurface9 *D3D9_GetGraphMultiSampleSurface(GraphRecord *graph)
{
	StandIn_RecordCall("D3D9_GetGraphMultiSampleSurface", graph);
	return NULL;
}

IDirect3DSurface9 *D3D9_GetShadowMapSurface(ShadowMapRecord *shadowMap)
{
	StandIn_RecordCall("D3D9_GetShadowMapSurface", shadowMap);
	return NULL;
}

HRESULT D3D9_Dev_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9 **texture, HANDLE *shared)
{
	StandIn_RecordCall("D3D9_Dev_CreateTexture", width, height, levels, (uint32_t)usage, (uint32_t)format,
	                   (uint32_t)pool);
	*texture = NULL;
	if (D3D9StandIn.Device == NULL)
		return D3DERR_INVALIDCALL;
	return D3D9StandIn.Device->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
}

HRESULT D3D9_Dev_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                             const RECT *destRect, D3DTEXTUREFILTERTYPE filter)
{
	StandIn_RecordCall("D3D9_Dev_StretchRect", (const void *)source, (int)sourceRect->left, (int)sourceRect->top,
	                   (int)sourceRect->right, (int)sourceRect->bottom, (const void *)dest, (int)destRect->left,
	                   (int)destRect->top, (int)destRect->right, (int)destRect->bottom, (int)filter);
	return D3DERR_INVALIDCALL;
}

HRESULT D3D9_Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride)
{
	StandIn_RecordCall("D3D9_Dev_DrawPrimitiveUP", (int)type, count, vertices, stride);
	return D3DERR_INVALIDCALL;
}

int D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int slot)
{
	StandIn_RecordCall("D3D9_State_SetRenderTarget", (const void *)surface, slot);
	return -1;
}

int D3D9_EnsureSceneBegun(void)
{
	StandIn_RecordCall("D3D9_EnsureSceneBegun");
	return 0;
}

int D3D9_State_SetZEnable(int mode)
{
	StandIn_RecordCall("D3D9_State_SetZEnable", mode);
	return -1;
}

int D3D9_State_ResetVertexShader(int flag)
{
	StandIn_RecordCall("D3D9_State_ResetVertexShader", flag);
	return -1;
}

int D3D9_State_ResetPixelShader(int flag)
{
	StandIn_RecordCall("D3D9_State_ResetPixelShader", flag);
	return -1;
}

int D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride)
{
	StandIn_RecordCall("D3D9_State_SetVertexBuffer", (const void *)buffer, stride);
	return -1;
}

int D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer)
{
	StandIn_RecordCall("D3D9_State_SetIndexBuffer", (const void *)buffer);
	return -1;
}

int D3D9_State_SetFVF(DWORD code)
{
	StandIn_RecordCall("D3D9_State_SetFVF", (uint32_t)code);
	return -1;
}

int D3D9_State_SetViewportRect(int x1, int y1, int x2, int y2)
{
	StandIn_RecordCall("D3D9_State_SetViewportRect", x1, y1, x2, y2, D3D9MaskState.ForceState);
	return -1;
}

int D3D9_State_ApplyStageBlendInfo(const D3D9StageBlendInfo *info, int p2, int p3, int p4)
{
	StandIn_RecordCall("D3D9_State_ApplyStageBlendInfo", info->AlphaTestEnable, info->AlphaRef, info->AlphaFunc,
	                   info->AlphaBlendEnable, info->StageCount, (const void *)info->Stages[0].Texture,
	                   (const void *)info->Stages[1].Texture, p2, p3, p4);
	return -1;
}

const ColorData *D3D9_GetFormatColorData(D3DFORMAT format)
{
	static ColorData fourBytes, twoBytes;
	fourBytes.BytesPerPixel = 4;
	twoBytes.BytesPerPixel = 2;
	switch (format)
	{
	case D3DFMT_A8R8G8B8:
	case D3DFMT_X8R8G8B8:
		return &fourBytes;
	case D3DFMT_A1R5G5B5:
	case D3DFMT_A4R4G4B4:
	case D3DFMT_R5G6B5:
	case D3DFMT_X1R5G5B5:
		return &twoBytes;
	default:
		return NULL;
	}
}
