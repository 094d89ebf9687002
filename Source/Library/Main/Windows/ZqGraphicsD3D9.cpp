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
	return -1;
}

int D3D9_Hardware_FinishInitialize(void)
{
	return -1;
}

int D3D9_Hardware_Terminate(void)
{
	return 0;
}

int D3D9_Hardware_PresentFrame(void)
{
	return -1;
}

int D3D9_Hardware_RecreateDevice(int, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_ReleaseAll(void)
{
	return 0;
}

int D3D9_Dev_IsCreated(void)
{
	return 0;
}

int D3D9_Dev_TestCooperativeLevel(void)
{
	return 0;
}

int D3D9_EnsureSceneEnded(void)
{
	StandIn_RecordCall("D3D9_EnsureSceneEnded");
	return 0;
}

int D3D9_Hardware_ReleaseIdleSysMemTextures(void)
{
	return 0;
}

int D3D9_Hardware_ReleaseIdleSysMemSurfaces(void)
{
	return 0;
}

int D3D9_Hardware_SetDialogBoxMode(int)
{
	return 0;
}

int D3D9_Hardware_ClearDrawTarget(const RECT *)
{
	return -1;
}

int D3D9_Hardware_DrawCircle(int, int, int, uint32_t, int, int, int)
{
	return -1;
}

int D3D9_Hardware_DrawCircleThick(int, int, int, uint32_t, int)
{
	return -1;
}

int D3D9_Hardware_DrawGraphScaled(int, int, int, int, float, float, float, float, GraphRecord *, GraphRecord *, int,
                                  int)
{
	return -1;
}

int D3D9_Hardware_FillRectangle(int, int, int, int, uint32_t)
{
	return -1;
}

int D3D9_Hardware_DrawGraphAt(int, int, float, float, GraphRecord *, GraphRecord *, int, int)
{
	return -1;
}

int D3D9_Hardware_DrawRectangleOutline(int, int, int, int, uint32_t)
{
	return -1;
}

int D3D9_Hardware_DrawGraphQuadF(float, float, float, float, float, float, float, float, GraphRecord *, GraphRecord *,
                                 int, int)
{
	return -1;
}

int D3D9_Hardware_DrawPrimitive2D(Vertex2D *, int, int, GraphRecord *, int, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_DrawGraphQuadListF(const GraphQuadListParams *, GraphRecord *, GraphRecord *)
{
	return -1;
}

int D3D9_Hardware_DrawTriangle(int, int, int, int, int, int, uint32_t, int)
{
	return -1;
}

int D3D9_Hardware_GetPixel(int, int)
{
	return -1;
}

int D3D9_Hardware_FlushVertices(int)
{
	return -1;
}

int D3D9_Hardware_CheckImageNeedsConvert(GraphOrigRecord *, int, int *, int, int *)
{
	return -1;
}

int D3D9_Hardware_BltImageToGraph(const RECT *, int, int, int32_t, const BaseImageRecord *, const BaseImageRecord *, int,
                                  int, int, int)
{
	return -1;
}

int D3D9_Hardware_CreateGraphTexture(GraphOrigRecord *, int)
{
	return -1;
}

int D3D9_Hardware_ReleaseGraphTexture(GraphOrigRecord *)
{
	return -1;
}

int D3D9_Hardware_FillGraph(GraphRecord *, int, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_CopyDrawTargetToGraph(GraphRecord *, GraphRecord *, int, int, int, int, int, int, int, int, int, int,
                                        int)
{
	return -1;
}

int D3D9_Hardware_UpdateGraphFromMovie(MovieRecord *, GraphRecord *)
{
	return -1;
}

int D3D9_Hardware_SetupBaseState(void)
{
	return -1;
}

int D3D9_Hardware_ReleaseSysMemPools(void)
{
	return -1;
}

int D3D9_Hardware_LockDrawTarget(const RECT *, BaseImageRecord *, int, GraphRecord *, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_UnlockDrawTarget(void)
{
	return -1;
}

int D3D9_Hardware_CreateSubBackBufferIfNeeded(void)
{
	return 0;
}

int D3D9_Hardware_ApplyFogEnable(void)
{
	return 0;
}

int D3D9_Hardware_SetBlendGraph(GraphRecord *, int, const int *)
{
	return -1;
}

int D3D9_Hardware_SetAddColor(int, int, int)
{
	return -1;
}

int D3D9_Hardware_RefreshDrawColor(void)
{
	return -1;
}

int D3D9_Hardware_SetClipRect(void)
{
	return -1;
}

int D3D9_Hardware_SetDrawMode(int)
{
	return -1;
}

int D3D9_Hardware_SetDrawTarget(int, int, int, GraphRecord *, GraphRecord *, ShadowMapRecord *, ShadowMapRecord *)
{
	return -1;
}

int D3D9_Hardware_FinishSetDrawTarget(int)
{
	return 0;
}

int D3D9_Hardware_CheckZBufferGraph(int, GraphRecord *)
{
	return -1;
}

int D3D9_Hardware_SetFogColor(uint32_t)
{
	return -1;
}

int D3D9_Hardware_SetFogEnable(int)
{
	return -1;
}

int D3D9_Hardware_SetFogMode(int)
{
	return -1;
}

int D3D9_Hardware_SetFogRange(float, float)
{
	return -1;
}

int D3D9_Hardware_SetMaxAnisotropy(int)
{
	return -1;
}

int D3D9_Hardware_SetShaderRenderTarget(int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_SetTextureAddressUV(int, int, int)
{
	return -1;
}

int D3D9_Hardware_SetTextureTransform(int, const FloatMatrix *, int)
{
	return -1;
}

int D3D9_Hardware_RefreshProjectionMatrix(const FloatMatrix *)
{
	return 0;
}

int D3D9_Hardware_SetViewMatrix(const FloatMatrix *)
{
	return -1;
}

int D3D9_State_SetViewMatrix(const FloatMatrix *)
{
	return -1;
}

int D3D9_State_SetWorldMatrix(const FloatMatrix *)
{
	return -1;
}

int D3D9_Hardware_SelectDepthStencil(void)
{
	return -1;
}

int D3D9_Hardware_UpdateRenderTargetTextureFlag(void)
{
	return -1;
}

int D3D9_Hardware_ReleaseBufferHandle(VertexBufferRecord *)
{
	return -1;
}

int D3D9_Hardware_SetIndexBufferData(IndexBufferRecord *, int, const void *, int)
{
	return -1;
}

int D3D9_Hardware_SetVertexBufferData(VertexBufferRecord *, int, const void *, int)
{
	return -1;
}

int D3D9_Hardware_SetLightEnable(int, int)
{
	return -1;
}

int D3D9_Hardware_SetLightState(int, const LightParams *)
{
	return -1;
}

int D3D9_State_SetLighting(int)
{
	return -1;
}

int D3D9_Hardware_CreateShaderFromCode(int, int, void *, int, int, int)
{
	return -1;
}

int D3D9_Hardware_ReleaseShader(ShaderRecord *)
{
	return -1;
}

int D3D9_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *)
{
	return -1;
}

int D3D9_Hardware_GetUsableShaderVersion(void)
{
	return 0;
}

int D3D9_Hardware_EndShadowMapDraw(ShadowMapRecord *)
{
	return -1;
}

void D3D9_Hardware_RefreshShadowMapParams(void)
{
}

void D3D9_Hardware_RefreshShadowMapMatrices(void)
{
}

int D3D9_Hardware_ReleaseShadowMap(ShadowMapRecord *)
{
	return -1;
}

int D3D9_Hardware_RefreshShadowMapUse(int, int)
{
	return 0;
}

D3D9MaskStateRecord D3D9MaskState;

// ---------------------------------------------------------------------------
// The call layer the mask halves use: stand-ins that note their calls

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
	(void)shared;
	*texture = NULL;
	return D3DERR_INVALIDCALL;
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

int D3D9_State_ApplyStageBlendInfo(const D3D9StageBlendRecord *record, int texturesOnly, int handles, int shaders)
{
	StandIn_RecordCall("D3D9_State_ApplyStageBlendInfo", record->AlphaTestEnable, record->AlphaRef,
	                   record->AlphaFunc, record->AlphaBlendEnable, record->StageCount,
	                   (const void *)record->Stages[0].Texture, (const void *)record->Stages[1].Texture,
	                   texturesOnly, handles, shaders);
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
