// ZqGraphicsD3D9.h
// The Direct3D 9 back end.
//
// So far its DirectDraw 7 object with the vertical-blank timing that every
// back end and the software renderer use, and the bodies the graphics
// dispatch reaches (through the back end's table, ZqGraphicsBackEnd.h),
// which answer as a back end that cannot start: its start fails, so the
// graphics core goes on to the software renderer, and every other body
// finds no device. The call layer that the mask halves use notes its calls
// with their arguments in the stand-in record.

#ifndef ZQ_GRAPHICSD3D9_H
#define ZQ_GRAPHICSD3D9_H

#include "ZqGraphics.h"

#include <d3d9.h>

#include <stdint.h>

// ---------------------------------------------------------------------------
// DirectDraw 7 and the vertical blank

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
// Waits for the next vertical blank: sleeps in 1 ms steps until 3 ms before
// it is due (4 ms after the last one while no period is measured), then
// lets DirectDraw wait for it. Paced by the clock, a blank that comes back
// more than 1 ms before the period has passed since the last one is
// followed by sleep until then. Returns at once without a DirectDraw
// object.
void D3D9_DirectDraw_WaitVBlank(void);
// Releases the object; 0.
int D3D9_DirectDraw_Release(void);
// The object (an IDirectDraw7), or NULL.
void *D3D9_DirectDraw_GetObject(void);
// The measured refresh period in performance-counter ticks, all bits set
// while none is measured. The setter lets tests stand in for a display.
uint64_t D3D9_DirectDraw_GetRefreshPeriod(void);
void D3D9_DirectDraw_SetRefreshPeriod(uint64_t period);

// ---------------------------------------------------------------------------
// Start, end and the device

int D3D9_Hardware_Initialize(void);
int D3D9_Hardware_FinishInitialize(void);
int D3D9_Hardware_Terminate(void);
// Shows the finished frame; -1 without a device.
int D3D9_Hardware_PresentFrame(void);
int D3D9_Hardware_RecreateDevice(int change, int width, int height, int bits, int rate);
// Releases the mask's device objects, every handle's device objects and the
// back end.
int D3D9_Hardware_ReleaseAll(void);
// The default device state, once per graphics start.
int D3D9_Hardware_SetupBaseState(void);
int D3D9_Dev_IsCreated(void);
// 1 when the device is lost or not reset, else 0.
int D3D9_Dev_TestCooperativeLevel(void);
int D3D9_EnsureSceneEnded(void);
int D3D9_Hardware_ReleaseIdleSysMemTextures(void);
int D3D9_Hardware_ReleaseIdleSysMemSurfaces(void);
int D3D9_Hardware_SetDialogBoxMode(int on);

// ---------------------------------------------------------------------------
// The bodies of the graphics dispatch

int D3D9_Hardware_ClearDrawTarget(const RECT *rect);
int D3D9_Hardware_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int shrinkRight,
                             int shrinkBottom);
int D3D9_Hardware_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int D3D9_Hardware_DrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                  GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords);
int D3D9_Hardware_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int D3D9_Hardware_DrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
                              int transparent, int intCoords);
int D3D9_Hardware_DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color);
int D3D9_Hardware_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option);
int D3D9_Hardware_DrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
                                  int transparent, int p6, int p7, int p8, int p9);
int D3D9_Hardware_DrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph,
                                     GraphRecord *blendGraph);
int D3D9_Hardware_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int D3D9_Hardware_GetPixel(int x, int y);
int D3D9_Hardware_FlushVertices(int asyncFlag);

int D3D9_Hardware_CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                         int alphaKind, int *alphaNeedsConvert);
int D3D9_Hardware_BltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
                                  const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                  int useTransColor, int wholePicture, int asyncFlag);
int D3D9_Hardware_CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag);
int D3D9_Hardware_ReleaseGraphTexture(GraphOrigRecord *orig);
// 2 for a graph that is not a render target; -1 without a device.
int D3D9_Hardware_FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag);
int D3D9_Hardware_CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                        int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
                                        int destX, int destY);
int D3D9_Hardware_UpdateGraphFromMovie(MovieRecord *movie, GraphRecord *graph);

int D3D9_Hardware_ReleaseSysMemPools(void);
int D3D9_Hardware_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph,
                                 int surface, int mip, int readOnly, int tile);
int D3D9_Hardware_UnlockDrawTarget(void);
int D3D9_Hardware_CreateSubBackBufferIfNeeded(void);

int D3D9_Hardware_ApplyFogEnable(void);
int D3D9_Hardware_SetBlendGraph(GraphRecord *blendGraph, int type, const int *params);
int D3D9_Hardware_SetAddColor(int red, int green, int blue);
int D3D9_Hardware_RefreshDrawColor(void);
int D3D9_Hardware_SetClipRect(void);
int D3D9_Hardware_SetDrawMode(int mode);
int D3D9_Hardware_SetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
                                GraphRecord *previousGraph, ShadowMapRecord *shadowMap,
                                ShadowMapRecord *previousShadowMap);
int D3D9_Hardware_FinishSetDrawTarget(int target);
int D3D9_Hardware_CheckZBufferGraph(int graph, GraphRecord *record);
int D3D9_Hardware_SetFogColor(uint32_t color);
int D3D9_Hardware_SetFogEnable(int flag);
int D3D9_Hardware_SetFogMode(int mode);
int D3D9_Hardware_SetFogRange(float start, float end);
int D3D9_Hardware_SetMaxAnisotropy(int value);
int D3D9_Hardware_SetShaderRenderTarget(int slot, int graph, int surface, int mip);
int D3D9_Hardware_SetTextureAddressUV(int modeU, int modeV, int sampler);
int D3D9_Hardware_SetTextureTransform(int use, const FloatMatrix *matrix, int stage);
int D3D9_Hardware_RefreshProjectionMatrix(const FloatMatrix *matrix);
int D3D9_Hardware_SetViewMatrix(const FloatMatrix *matrix);
int D3D9_State_SetViewMatrix(const FloatMatrix *matrix);
int D3D9_State_SetWorldMatrix(const FloatMatrix *matrix);
int D3D9_Hardware_SelectDepthStencil(void);
int D3D9_Hardware_UpdateRenderTargetTextureFlag(void);
int D3D9_Hardware_ReleaseBufferHandle(VertexBufferRecord *record);
int D3D9_Hardware_SetIndexBufferData(IndexBufferRecord *record, int start, const void *data, int count);
int D3D9_Hardware_SetVertexBufferData(VertexBufferRecord *record, int start, const void *data, int count);

int D3D9_Hardware_SetLightEnable(int index, int on);
int D3D9_Hardware_SetLightState(int index, const LightParams *params);
int D3D9_State_SetLighting(int flag);

int D3D9_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag);
int D3D9_Hardware_ReleaseShader(ShaderRecord *record);
// Always -1: this back end has no constant-buffer handles.
int D3D9_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record);
int D3D9_Hardware_GetUsableShaderVersion(void);
int D3D9_Hardware_EndShadowMapDraw(ShadowMapRecord *record);
void D3D9_Hardware_RefreshShadowMapParams(void);
void D3D9_Hardware_RefreshShadowMapMatrices(void);
int D3D9_Hardware_ReleaseShadowMap(ShadowMapRecord *record);
int D3D9_Hardware_RefreshShadowMapUse(int slot, int use);


// ---------------------------------------------------------------------------
// The call layer and state the mask halves use

struct D3D9MaskStateRecord
{
	D3DFORMAT MaskColorFormat;       // of the mask's colour buffer; 0 = none usable
	D3DFORMAT MaskAlphaFormat;       // A8R8G8B8, A1R5G5B5 or A4R4G4B4; 0 = none usable
	D3DFORMAT ScreenFormat;
	IDirect3DSurface9 *BackBuffer;
	IDirect3DSurface9 *SubBackBuffer; // NULL when there is none
	IDirect3DSurface9 *TargetSurfaces[8]; // the cached render target of each slot
	int32_t ZEnable;                 // the cached Z-test setting
	int32_t ForceState;              // send states even when the cache holds them
};

extern D3D9MaskStateRecord D3D9MaskState;

// One texture stage of a stage-blend record, 24 bytes in the 32-bit build.
// -1 in every field but the texture keeps the device's value.
struct D3D9StageBlendEntry
{
	void *Texture;                   // a device texture, or a graph or shadow-map handle when the caller says so
	int32_t TexCoordIndex;           // TEXCOORDINDEX
	int32_t ResultToTemp;            // RESULTARG: TEMP when non-zero, else CURRENT
	int16_t AlphaArg1;
	int16_t AlphaArg2;
	int16_t AlphaOp;
	int16_t ColorArg1;
	int16_t ColorArg2;
	int16_t ColorOp;
};

const int32_t ZQ_D3D9_STAGE_BLEND_STAGES = 16;

// The alpha test, the frame-buffer blend and the texture stages of a draw.
// -1 in the six blend factors and operations keeps the device's value; the
// alpha test, alpha blend, separate alpha and texture factor are sent as
// they stand (a texture factor of -1 is opaque white).
struct D3D9StageBlendRecord
{
	int32_t AlphaTestEnable;
	int32_t AlphaRef;
	int32_t AlphaFunc;               // D3DCMPFUNC
	int32_t AlphaBlendEnable;
	int32_t SeparateAlphaBlendEnable;
	int32_t TextureFactor;           // 0xAARRGGBB
	int32_t SrcBlend;                // D3DBLEND
	int32_t DestBlend;
	int32_t BlendOp;                 // D3DBLENDOP
	int32_t SrcBlendAlpha;
	int32_t DestBlendAlpha;
	int32_t BlendOpAlpha;
	int32_t StageCount;              // 0-16
	D3D9StageBlendEntry Stages[ZQ_D3D9_STAGE_BLEND_STAGES];
};

// A graph's surface for a surface index, its multisample surface, a shadow
// map's surface; NULL when there is none.
IDirect3DSurface9 *D3D9_GetGraphSurface(GraphRecord *graph, int surface);
IDirect3DSurface9 *D3D9_GetGraphMultiSampleSurface(GraphRecord *graph);
IDirect3DSurface9 *D3D9_GetShadowMapSurface(ShadowMapRecord *shadowMap);

HRESULT D3D9_Dev_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9 **texture, HANDLE *shared);
HRESULT D3D9_Dev_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                             const RECT *destRect, D3DTEXTUREFILTERTYPE filter);
HRESULT D3D9_Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride);
int D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int slot);
int D3D9_EnsureSceneBegun(void);
int D3D9_State_SetZEnable(int mode);
int D3D9_State_ResetVertexShader(int flag);
int D3D9_State_ResetPixelShader(int flag);
int D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int D3D9_State_SetFVF(DWORD code);
int D3D9_State_SetViewportRect(int x1, int y1, int x2, int y2);
// Flushes, then applies the record; texturesOnly sends only the stage
// textures, handles says the textures are graph or shadow-map handles,
// shaders that the pixel-shader form is in use.
int D3D9_State_ApplyStageBlendInfo(const D3D9StageBlendRecord *record, int texturesOnly, int handles,
                                   int shaders);
// The colour layout of a format, or NULL.
const ColorData *D3D9_GetFormatColorData(D3DFORMAT format);

#endif
