// ZqGraphicsD3D9Call.h
// The Direct3D 9 back end's call layer: the only code that touches a
// Direct3D 9 interface. It loads "d3d9.dll", owns the Direct3D object (the
// Ex one where the system has it), the device and its swap chain, and
// wraps every method the back end calls in a thin function that passes the
// method's HRESULT through. Also the frame present, the present timer and
// the DirectDraw 7 object of the vertical-blank waits that every back end
// uses (ZqGraphicsD3D9Present.cpp).
//
// A wrapper whose name ends in _Async takes one more argument, the
// loading-thread flag: with it clear it is the plain call; with it set the
// call is handed to the main thread (Async_CallOnMainThread) and the
// loading thread waits for its result.
//
// Every wrapper that hands out a reference (the create methods and the
// getters of surfaces and the swap chain) adds 1 to its kind's live count
// when the method succeeds; D3D9_Com_Release_Async subtracts 1 before it
// calls Release. Only the main thread changes the counts.

#ifndef ZQ_GRAPHICSD3D9CALL_H
#define ZQ_GRAPHICSD3D9CALL_H

#include "ZqGraphicsPace.h"
#include "ZqWinAPI.h"

#include <d3d9.h>

#include <stdint.h>

// ---------------------------------------------------------------------------
// The platform objects

struct D3D9PlatformObjects
{
	HMODULE Dll;                    // "d3d9.dll"
	IDirect3D9 *Direct3D;           // every adapter query goes here; the Ex object when there is one
	IDirect3D9Ex *Direct3DEx;       // non-NULL only when Direct3DCreate9Ex made the object
	IDirect3DDevice9 *Device;
	IDirect3DDevice9Ex *DeviceEx;   // the device when CreateDeviceEx made it
	IDirect3DSwapChain9 *SwapChain; // swap chain 0; presents go through it
	int32_t ExRefused;              // CreateDeviceEx failed for good: the plain object from now on
	int32_t SceneOpen;              // BeginScene without its EndScene yet
	int32_t MarginPaintCountdown;   // presents that still paint the window margins
	// A present failed on a lost device, or the device's re-creation
	// failed: frames are not presented until a device is made again.
	int32_t DeviceLost;
	// The tries at making the device again: about once a second while the
	// last one failed or its device has not shown a frame yet.
	ScreenRetryPace RecreatePace;
};

extern D3D9PlatformObjects D3D9Platform;

// The kinds of reference the wrappers hand out, in the order of the count
// report.
enum D3D9ObjectKind
{
	D3D9_OBJECT_SURFACE = 0,
	D3D9_OBJECT_TEXTURE,
	D3D9_OBJECT_CUBE_TEXTURE,
	D3D9_OBJECT_VOLUME_TEXTURE,
	D3D9_OBJECT_VERTEX_BUFFER,
	D3D9_OBJECT_INDEX_BUFFER,
	D3D9_OBJECT_VERTEX_SHADER,
	D3D9_OBJECT_PIXEL_SHADER,
	D3D9_OBJECT_VERTEX_DECLARATION,
	D3D9_OBJECT_SWAP_CHAIN,
	D3D9_OBJECT_KIND_COUNT
};

struct D3D9LiveObjectCounts
{
	int32_t Counts[D3D9_OBJECT_KIND_COUNT];
};

extern D3D9LiveObjectCounts D3D9LiveObjects;

// The draw calls handed to the device (DrawPrimitiveUP, DrawIndexedPrimitive
// and DrawIndexedPrimitiveUP) since the process started: the frame
// benchmark reads how many a frame costs.
extern uint64_t D3D9DrawCallCount;
// The presents handed to the device or its swap chain since the process
// started, likewise.
extern uint64_t D3D9PresentCallCount;

// The sum of all live counts.
int D3D9_GetLiveObjectTotal(void);
// Logs every kind whose count is not 0 ("IDirect3DSurface9 : %d"); nothing
// when all are 0.
int D3D9_DumpObjectCounts(void);

// ---------------------------------------------------------------------------
// Library and object life (0 or -1 unless said otherwise)

int D3D9_LoadLibrary(void);
int D3D9_FreeLibrary(void);
// The Ex object unless Ex is refused, else the plain one; a previous object
// is released first.
int D3D9_Direct3D9_Create(void);
// Release's count, 0 without an object.
int D3D9_Direct3D9_Release(void);
int D3D9_Direct3D9_IsCreated(void);
int D3D9_Direct3D9Ex_IsCreated(void);
// Releases the swap chain, then the device.
int D3D9_Dev_Release(void);
int D3D9_Dev_IsCreated(void);
// What the device's cooperative level says: 0 usable (or no device), 1
// lost and ready to be made again (not reset, or a driver failure), 2 lost
// and not yet to be made again (another program has the display).
int D3D9_Dev_TestCooperativeLevel(void);
// When set, answers for the device's cooperative level (tests stand in
// for a lost device with it).
extern HRESULT (*D3D9CooperativeLevelSeam)(void);
// With enable set, the 32 ms present timer on the main window; 0.
int D3D9_Dev_SetupPresentTimer(int enable);

// ---------------------------------------------------------------------------
// The Direct3D object (adapter queries)

HRESULT D3D9_Direct3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              D3DFORMAT targetFormat, D3DFORMAT depthFormat);
HRESULT D3D9_Direct3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                         D3DRESOURCETYPE resourceType, D3DFORMAT format);
HRESULT D3D9_Direct3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier);
HMONITOR D3D9_Direct3D9_GetAdapterMonitor(UINT adapter);
HRESULT D3D9_Direct3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps);
UINT D3D9_Direct3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format);
HRESULT D3D9_Direct3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode);
// The device itself (the behaviour of creation is the device set-up's).
HRESULT D3D9_Direct3D9_CallCreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                        D3DPRESENT_PARAMETERS *params, D3DDISPLAYMODEEX *fullScreenMode, int ex);
// Lowers the sample count (in and out) until the format and a 16-bit depth
// buffer both support it, then clamps the quality (in and out) below the
// levels both have at that count; quality 0 when the count reaches 0. With
// stopAtFirstFailure set, the first refused count gives -1 and quality 0
// instead. 0 otherwise.
int D3D9_Direct3D9_CheckMultiSampleType(D3DFORMAT format, int *count, int *quality, int stopAtFirstFailure);
// Handed to the main thread only when info is 1.
int D3D9_Direct3D9_CheckMultiSampleType_Async(D3DFORMAT format, int *count, int *quality, int stopAtFirstFailure,
                                              int info);

// ---------------------------------------------------------------------------
// The device

HRESULT D3D9_Dev_BeginScene(void);
HRESULT D3D9_Dev_EndScene(void);
HRESULT D3D9_Dev_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
HRESULT D3D9_Dev_ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color);
HRESULT D3D9_Dev_ColorFill_Async(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color, int async);
HRESULT D3D9_Dev_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9 **texture, HANDLE *shared);
HRESULT D3D9_Dev_CreateCubeTexture_Async(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DCubeTexture9 **texture, HANDLE *shared, int async);
HRESULT D3D9_Dev_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                           DWORD quality, BOOL discard, IDirect3DSurface9 **surface,
                                           HANDLE *shared);
HRESULT D3D9_Dev_CreateDepthStencilSurface_Async(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
                                                 IDirect3DSurface9 **surface, HANDLE *shared, int async);
HRESULT D3D9_Dev_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9 **surface, HANDLE *shared);
HRESULT D3D9_Dev_CreateOffscreenPlainSurface_Async(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                   IDirect3DSurface9 **surface, HANDLE *shared, int async);
HRESULT D3D9_Dev_CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **shader);
HRESULT D3D9_Dev_CreatePixelShader_Async(const DWORD *code, IDirect3DPixelShader9 **shader, int async);
HRESULT D3D9_Dev_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                    DWORD quality, BOOL lockable, IDirect3DSurface9 **surface, HANDLE *shared);
HRESULT D3D9_Dev_CreateRenderTarget_Async(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                          DWORD quality, BOOL lockable, IDirect3DSurface9 **surface,
                                          HANDLE *shared, int async);
HRESULT D3D9_Dev_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9 **texture, HANDLE *shared);
HRESULT D3D9_Dev_CreateTexture_Async(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, IDirect3DTexture9 **texture, HANDLE *shared, int async);
HRESULT D3D9_Dev_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                         IDirect3DVertexDeclaration9 **declaration);
HRESULT D3D9_Dev_CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **shader);
HRESULT D3D9_Dev_CreateVertexShader_Async(const DWORD *code, IDirect3DVertexShader9 **shader, int async);
HRESULT D3D9_Dev_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9 **texture,
                                     HANDLE *shared);
// The buffer creators pass no shared handle and answer 0, or -1 for any
// failure and without a device (also when the device went while the
// request waited for the main thread).
int D3D9_Dev_CreateVertexBuffer_Async(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9 **buffer, int async);
int D3D9_Dev_CreateIndexBuffer_Async(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     IDirect3DIndexBuffer9 **buffer, int async);
HRESULT D3D9_Dev_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                      UINT startIndex, UINT primitiveCount);
HRESULT D3D9_Dev_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                        UINT primitiveCount, const void *indices, D3DFORMAT indexFormat,
                                        const void *vertices, UINT stride);
HRESULT D3D9_Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride);
HRESULT D3D9_Dev_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **surface);
HRESULT D3D9_Dev_GetDepthStencilSurface(IDirect3DSurface9 **surface);
HRESULT D3D9_Dev_GetDeviceCaps(D3DCAPS9 *caps);
HRESULT D3D9_Dev_GetMaterial(D3DMATERIAL9 *material);
HRESULT D3D9_Dev_GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest);
HRESULT D3D9_Dev_GetSwapChain(UINT index, IDirect3DSwapChain9 **swapChain);
HRESULT D3D9_Dev_LightEnable(DWORD index, BOOL enable);
HRESULT D3D9_Dev_Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty);
HRESULT D3D9_Dev_SetDepthStencilSurface(IDirect3DSurface9 *surface);
HRESULT D3D9_Dev_SetDialogBoxMode(BOOL enable);
HRESULT D3D9_Dev_SetFVF(DWORD fvf);
HRESULT D3D9_Dev_SetIndices(IDirect3DIndexBuffer9 *buffer);
HRESULT D3D9_Dev_SetLight(DWORD index, const D3DLIGHT9 *light);
HRESULT D3D9_Dev_SetMaterial(const D3DMATERIAL9 *material);
// The Ex device's frame latency; D3DERR_INVALIDCALL without one.
HRESULT D3D9_Dev_SetMaximumFrameLatency(UINT latency);
HRESULT D3D9_Dev_SetPixelShader(IDirect3DPixelShader9 *shader);
HRESULT D3D9_Dev_SetPixelShaderConstantB(UINT start, const BOOL *values, UINT count);
HRESULT D3D9_Dev_SetPixelShaderConstantF(UINT start, const float *values, UINT count);
HRESULT D3D9_Dev_SetPixelShaderConstantI(UINT start, const int *values, UINT count);
HRESULT D3D9_Dev_SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
HRESULT D3D9_Dev_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface);
HRESULT D3D9_Dev_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
HRESULT D3D9_Dev_SetScissorRect(const RECT *rect);
HRESULT D3D9_Dev_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride);
HRESULT D3D9_Dev_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture);
HRESULT D3D9_Dev_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
HRESULT D3D9_Dev_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix);
HRESULT D3D9_Dev_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration);
HRESULT D3D9_Dev_SetVertexShader(IDirect3DVertexShader9 *shader);
HRESULT D3D9_Dev_SetVertexShaderConstantB(UINT start, const BOOL *values, UINT count);
HRESULT D3D9_Dev_SetVertexShaderConstantF(UINT start, const float *values, UINT count);
HRESULT D3D9_Dev_SetVertexShaderConstantI(UINT start, const int *values, UINT count);
HRESULT D3D9_Dev_SetViewport(const D3DVIEWPORT9 *viewport);
HRESULT D3D9_Dev_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                             const RECT *destRect, D3DTEXTUREFILTERTYPE filter);
HRESULT D3D9_Dev_UpdateSurface_Async(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                                     const POINT *destPoint, int async);
HRESULT D3D9_Dev_UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest);
HRESULT D3D9_Dev_UpdateTexture_Async(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest, int async);

// ---------------------------------------------------------------------------
// Textures, surfaces, buffers and the swap chain

HRESULT D3D9_CubeTexture_GetCubeMapSurface_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                                 IDirect3DSurface9 **surface, int async);
HRESULT D3D9_CubeTexture_LockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                        D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags, int async);
HRESULT D3D9_CubeTexture_UnlockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                          int async);
HRESULT D3D9_Texture_GetSurfaceLevel(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **surface);
HRESULT D3D9_Texture_GetSurfaceLevel_Async(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **surface,
                                           int async);
HRESULT D3D9_Texture_LockRect_Async(IDirect3DTexture9 *texture, UINT level, D3DLOCKED_RECT *locked,
                                    const RECT *rect, DWORD flags, int async);
HRESULT D3D9_Texture_UnlockRect_Async(IDirect3DTexture9 *texture, UINT level, int async);
HRESULT D3D9_VolumeTexture_LockBox_Async(IDirect3DVolumeTexture9 *texture, UINT level, D3DLOCKED_BOX *locked,
                                         const D3DBOX *box, DWORD flags, int async);
HRESULT D3D9_VolumeTexture_UnlockBox_Async(IDirect3DVolumeTexture9 *texture, UINT level, int async);
HRESULT D3D9_Surface_GetDesc(IDirect3DSurface9 *surface, D3DSURFACE_DESC *desc);
HRESULT D3D9_Surface_LockRect(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
HRESULT D3D9_Surface_LockRect_Async(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect,
                                    DWORD flags, int async);
HRESULT D3D9_Surface_UnlockRect(IDirect3DSurface9 *surface);
HRESULT D3D9_Surface_UnlockRect_Async(IDirect3DSurface9 *surface, int async);
HRESULT D3D9_Buffer_Lock(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags);
HRESULT D3D9_Buffer_Lock(IDirect3DIndexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags);
HRESULT D3D9_Buffer_Lock_Async(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags,
                               int async);
HRESULT D3D9_Buffer_Lock_Async(IDirect3DIndexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags,
                               int async);
HRESULT D3D9_Buffer_Unlock(IDirect3DVertexBuffer9 *buffer);
HRESULT D3D9_Buffer_Unlock(IDirect3DIndexBuffer9 *buffer);
HRESULT D3D9_Buffer_Unlock_Async(IDirect3DVertexBuffer9 *buffer, int async);
HRESULT D3D9_Buffer_Unlock_Async(IDirect3DIndexBuffer9 *buffer, int async);
HRESULT D3D9_SwapChain_Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty, DWORD flags);

// The kind of a reference, by its interface.
inline int D3D9_ObjectKindOf(IDirect3DSurface9 *) { return D3D9_OBJECT_SURFACE; }
inline int D3D9_ObjectKindOf(IDirect3DTexture9 *) { return D3D9_OBJECT_TEXTURE; }
inline int D3D9_ObjectKindOf(IDirect3DCubeTexture9 *) { return D3D9_OBJECT_CUBE_TEXTURE; }
inline int D3D9_ObjectKindOf(IDirect3DVolumeTexture9 *) { return D3D9_OBJECT_VOLUME_TEXTURE; }
inline int D3D9_ObjectKindOf(IDirect3DVertexBuffer9 *) { return D3D9_OBJECT_VERTEX_BUFFER; }
inline int D3D9_ObjectKindOf(IDirect3DIndexBuffer9 *) { return D3D9_OBJECT_INDEX_BUFFER; }
inline int D3D9_ObjectKindOf(IDirect3DVertexShader9 *) { return D3D9_OBJECT_VERTEX_SHADER; }
inline int D3D9_ObjectKindOf(IDirect3DPixelShader9 *) { return D3D9_OBJECT_PIXEL_SHADER; }
inline int D3D9_ObjectKindOf(IDirect3DVertexDeclaration9 *) { return D3D9_OBJECT_VERTEX_DECLARATION; }
inline int D3D9_ObjectKindOf(IDirect3DSwapChain9 *) { return D3D9_OBJECT_SWAP_CHAIN; }

// Release of one reference of a kind: the kind's count down by 1, then
// Release; the reference count Release leaves, 0 for NULL.
int D3D9_Com_ReleaseCounted_Async(int kind, IUnknown *object, int async);

// The same for any reference the wrappers hand out, its kind by its type.
template <typename Object> int D3D9_Com_Release_Async(Object *object, int async)
{
	return D3D9_Com_ReleaseCounted_Async(D3D9_ObjectKindOf(object), object, async);
}

// Releases the reference the slot holds on the main thread and clears the
// slot.
template <typename Object> void D3D9_ReleaseAndClear(Object **slot)
{
	D3D9_Com_Release_Async(*slot, 0);
	*slot = NULL;
}

// ---------------------------------------------------------------------------
// The frame present and the vertical blank (ZqGraphicsD3D9Present.cpp)

// The rectangles of a present in the present window: the source part of
// the screen and where it lands.
struct D3D9PresentRects
{
	RECT Source;
	RECT Dest;
};

struct WindowModuleState;

// The rectangles for the screen size, the window's state (ZqWindow.h), its
// scale rates and its tool bar's height.
void D3D9_ComputePresentRects(D3D9PresentRects *rects, int screenWidth, int screenHeight,
                              const WindowModuleState *window, double scaleX, double scaleY, int toolbarHeight);
// Draws what is batched, copies the sub back buffer into the back buffer
// and presents into the window; 0, or -1 when a copy, the back-buffer lock
// or the present fails. While the device is lost nothing is presented
// (0): each call asks again and makes the device again once it can.
int D3D9_PresentScreen(void);
// The sub back buffer scaled into the back buffer's fit rectangle for the
// full-screen kinds that letterbox; 0 or -1.
int D3D9_CopySubBackBufferToBackBuffer(const RECT *source);

// Creates and initialises the DirectDraw object used for vertical-blank
// waits (a previous one is released first); 0, or -1 with a log line.
int D3D9_DirectDraw_Create(void);
// Measures the display's refresh period (at most 60 tries, 5 ms apart,
// until 10 intervals in a row agree within 1 ms), then waits for one
// vertical blank. A display that reports no usable refresh rate (0 or
// 1 Hz) gets the 60 Hz frame time instead, and its waits are paced by the
// clock.
void D3D9_DirectDraw_MeasureVBlankPeriod(void);
// The period the waits pace by for the refresh rate the display reports and
// the measured period: the 60 Hz frame time for a rate of 0 or 1 Hz, else
// the measured period.
uint64_t D3D9_DirectDraw_PacingPeriod(int reportedRate, uint64_t measuredPeriod);
// Waits for the next vertical blank by the pacing rule (ZqGraphicsPace.h:
// sleep until shortly before it is due, then DirectDraw's wait, and paced
// by the clock where the display tells no refresh rate). Returns at once
// without a DirectDraw object.
void D3D9_DirectDraw_WaitVBlank(void);
// DirectDraw's own wait for the start of the next blank, unpaced; returns
// at once without the object.
void D3D9_DirectDraw_WaitForBlank(void);
// 1 when the object exists and the display's waits are paced by the clock
// (it reports no usable refresh rate), else 0.
int D3D9_DirectDraw_IsPacedByClock(void);
// Releases the object; 0.
int D3D9_DirectDraw_Release(void);
// The object (an IDirectDraw7), or NULL.
void *D3D9_DirectDraw_GetObject(void);
// The measured refresh period in performance-counter ticks, all bits set
// while none is measured. The setters let tests stand in for a display.
uint64_t D3D9_DirectDraw_GetRefreshPeriod(void);
void D3D9_DirectDraw_SetRefreshPeriod(uint64_t period);
void D3D9_DirectDraw_SetPacedByClock(int paced);

#endif
