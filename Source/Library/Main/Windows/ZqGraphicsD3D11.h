// ZqGraphicsD3D11.h
// The Direct3D 11 back end: the bodies the graphics dispatch reaches
// (through the back end's table, ZqGraphicsBackEnd.h), and what the mask
// halves use.
//
// Written so far: the call layer (ZqGraphicsD3D11Call.h), device set-up
// (ZqGraphicsD3D11Device.h), buffers (ZqGraphicsD3D11Buffer.h), the
// standard constant buffers (ZqGraphicsD3D11Constant.h) and the part of the
// device-state cache they use (ZqGraphicsD3D11State.h). The other bodies
// answer as a back end that cannot start: its start fails, so the graphics
// core goes on to Direct3D 9, and every other body finds no device. The
// steps of later parts that the written ones call note their calls with
// their arguments in the stand-in record.

#ifndef ZQ_GRAPHICSD3D11_H
#define ZQ_GRAPHICSD3D11_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Call.h"

#include <d3d11.h>

#include <stdint.h>

// ---------------------------------------------------------------------------
// Start, end and the device

int D3D11_Hardware_Initialize(void);
int D3D11_Hardware_FinishInitialize(void);
int D3D11_Hardware_Terminate(void);
// Shows the finished frame; -1 without a device.
int D3D11_Hardware_PresentFrame(void);
// Sends every cached device state again after a present; -1 without a
// device.
int D3D11_Hardware_ReapplyDeviceState(void);
// 1 when the Direct3D 11 device exists, else 0: the call layer's test and
// the dispatch body.
int D3D11_Dev_IsCreated(void);
int D3D11_Hardware_DeviceExists(void);
// The default device state, once per graphics start.
int D3D11_Hardware_SetDefaultDeviceState(void);
// The Direct3D 11 side of a screen-mode change or a device re-creation;
// setMode 1 stores the new mode's values.
int D3D11_Hardware_ChangeScreenSetup(int setMode, int width, int height, int colorBits, int refreshRate);
// Releases the mask's device objects, every handle's device objects and
// the back end; 0.
int D3D11_Hardware_ReleaseDevice(void);
// Moves the swap chain into (1) or out of (0) exclusive full screen; 0.
int D3D11_SwitchFullscreen(int enter);
int D3D11_Hardware_LockDrawTarget(const RECT *rect, BaseImageRecord *image, GraphRecord *graph, int surface,
                                  int mip, int tile);
int D3D11_Hardware_UnlockDrawTarget(void);
int D3D11_Hardware_CreateSubBackBufferIfNeeded(void);

// ---------------------------------------------------------------------------
// Drawing

int D3D11_Hardware_ClearDrawTarget(const RECT *rect);
int D3D11_Hardware_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int shrinkRight,
                              int shrinkBottom);
int D3D11_Hardware_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int D3D11_Hardware_DrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                   GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords);
int D3D11_Hardware_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int D3D11_Hardware_DrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
                               int transparent, int intCoords);
int D3D11_Hardware_DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color);
int D3D11_Hardware_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option);
int D3D11_Hardware_DrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
                                   int transparent, int p6, int p7, int p8, int p9);
int D3D11_Hardware_DrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph,
                                      GraphRecord *blendGraph);
int D3D11_Hardware_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int D3D11_Hardware_GetPixel(int x, int y);
// kind -1 keeps the batch's vertex kind; with fromLoadingThread the flush
// runs on the main thread.
int D3D11_Hardware_FlushVertices(int kind, int fromLoadingThread);

// ---------------------------------------------------------------------------
// Graphs

int D3D11_Hardware_CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                          int alphaKind, int *alphaNeedsConvert);
int D3D11_Hardware_BltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
                                   const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                   int useTransColor, int wholePicture, int asyncFlag);
int D3D11_Hardware_CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag);
int D3D11_Hardware_ReleaseGraphTexture(GraphOrigRecord *orig);
// 2 for a graph that is not a render target; -1 without a device.
int D3D11_Hardware_FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha);
int D3D11_Hardware_CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                         int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
                                         int destX, int destY);

// ---------------------------------------------------------------------------
// Draw settings, transforms, buffers and lights

int D3D11_Hardware_ApplyFogEnable(void);
int D3D11_Hardware_SetBlendGraph(GraphRecord *blendGraph, int type, const int *params);
int D3D11_Hardware_SetAddColor(int red, int green, int blue);
int D3D11_Hardware_RefreshDrawColor(void);
int D3D11_Hardware_SetClipRect(void);
int D3D11_Hardware_SetDrawMode(int mode);
int D3D11_Hardware_SetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
                                 GraphRecord *previousGraph, ShadowMapRecord *shadowMap,
                                 ShadowMapRecord *previousShadowMap);
int D3D11_Hardware_FinishSetDrawTarget(int target);
int D3D11_Hardware_SetFogColor(uint32_t color);
int D3D11_Hardware_SetFogEnable(int flag);
int D3D11_Hardware_SetFogMode(int mode);
int D3D11_Hardware_SetFogRange(float start, float end);
int D3D11_Hardware_SetShaderRenderTarget(int slot, int graph, int surface, int mip);
int D3D11_Hardware_SetTextureAddressUV(int modeU, int modeV, int stage);
int D3D11_Hardware_SetTextureTransform(int use, const FloatMatrix *matrix);
int D3D11_Hardware_RefreshProjectionMatrix(const FloatMatrix *matrix);
int D3D11_Hardware_SetViewMatrix(const FloatMatrix *matrix);
int D3D11_Hardware_SetWorldMatrix(const FloatMatrix *matrix);
int D3D11_State_SetViewMatrix(const FloatMatrix *matrix);
int D3D11_State_SetWorldMatrix(const FloatMatrix *matrix);
int D3D11_Hardware_SelectDepthStencil(void);
int D3D11_Hardware_UpdateRenderTargetTextureFlag(void);
int D3D11_Hardware_ReleaseBufferHandle(VertexBufferRecord *record);
// Vertex and index buffers alike.
int D3D11_Hardware_SetBufferHandleData(VertexBufferRecord *record, int start, const void *data, int count);

int D3D11_Hardware_SetLightEnable(int index, int on);
int D3D11_Hardware_SetLightState(int index, const LightParams *params);
int D3D11_State_SetLighting(int flag);

// ---------------------------------------------------------------------------
// Shaders and shadow maps

// A standard constant buffer of the back end.
struct ConstantBufferRecord;

int D3D11_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag);
int D3D11_Hardware_ReleaseShader(ShaderRecord *record);
int D3D11_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record);
int D3D11_Hardware_GetUsableShaderVersion(void);
// Write the three shadow-map slots into their constant buffer and return
// it; NULL without a device.
ConstantBufferRecord *D3D11_Hardware_RefreshShadowMapParams(void);
ConstantBufferRecord *D3D11_Hardware_RefreshShadowMapMatrices(void);
int D3D11_Hardware_ReleaseShadowMap(ShadowMapRecord *record);
int D3D11_Hardware_RefreshShadowMapUse(int slot, int use);

// ---------------------------------------------------------------------------
// The state the mask halves use; the call layer is ZqGraphicsD3D11Call.h

// A texture with its shader-resource and render-target views.
struct D3D11TargetViews
{
	ID3D11Texture2D *Texture;
	ID3D11ShaderResourceView *View;
	ID3D11RenderTargetView *Target;
};

struct D3D11MaskStateRecord
{
	DXGI_FORMAT MaskColorFormat;    // of the mask's colour buffer; 0 = none usable
	DXGI_FORMAT MaskChannelFormat;  // of its one-channel buffer; 0 = none usable
	DXGI_FORMAT ScreenFormat;
	D3D11TargetViews BackBuffer;
	D3D11TargetViews SubBackBuffer; // no texture when there is none
	ID3D11PixelShader *MaskShaders[2];  // normal, reverse
};

extern D3D11MaskStateRecord D3D11MaskState;

// The texture and views of a graph's surface, or of a shadow map; -1 when it
// has none.
int D3D11_GetGraphTargetViews(GraphRecord *graph, int surface, D3D11TargetViews *out);
int D3D11_GetShadowMapTargetViews(ShadowMapRecord *shadowMap, D3D11TargetViews *out);
// The mask screen while masked drawing is in effect and it exists: 0, else
// -1.
int D3D11_Hardware_MaskRenderTarget(D3D11TargetViews *out);

// The vertex of the filters' resampling passes: a position in screen
// pixels, a colour the filter shaders do not read, eight coordinate pairs.
struct FilterPassVertex
{
	float X, Y, Z, Rhw;
	uint32_t Color;
	float Uv[8][2];
};

static_assert(sizeof(FilterPassVertex) == 84, "FilterPassVertex");

// Copies a rectangle of the source texture into a rectangle of the
// destination render target by drawing a quad (a NULL rectangle is the
// whole texture): sampled linearly or not, with the copy or the alpha
// blend, with the given shaders or the built-in blit shaders, with up to
// two more textures (the second with its rectangle), or along four given
// corners with eight coordinate pairs each. 0.
int D3D11_ShaderBlt(ID3D11Texture2D *srcTexture, ID3D11ShaderResourceView *srcView, const RECT *srcRect,
                    ID3D11Texture2D *dstTexture, ID3D11RenderTargetView *dstTarget, const RECT *dstRect, int linear,
                    int alphaBlend, ID3D11VertexShader *vertexShader, ID3D11PixelShader *pixelShader,
                    ID3D11Texture2D *secondTexture, ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                    const FilterPassVertex *quad, ID3D11Texture2D *thirdTexture,
                    ID3D11ShaderResourceView *thirdView, int thirdWrap);
int D3D11_State_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *target, int slot);
int D3D11_State_SetViewportRect(float x1, float y1, float x2, float y2);

// ---------------------------------------------------------------------------
// Steps of the draw path that the state cache and the present call

// The draw texture sent again from the draw path's cache.
int D3D11_Draw_ReapplyTexture(void);
// The 2D pixel-shader choice.
int D3D11_Draw_SelectNormalShader(void);
// The draw path's cached blend setting, sent again (with the force flag).
int D3D11_Draw_ReapplyBlendMode(void);
int D3D11_Draw_Prepare(int flags);
// The draw path's switches to their defaults; its settings sent again
// after a device re-creation.
int D3D11_Draw_ResetState(void);
int D3D11_Draw_RestoreSettings(void);

// 1 when the 3D shaders are chosen and bound, else 0.
int Graphics_D3D11_Shader_Normal3DDraw_Setup(void);
int D3D11_Hardware_CreateShadowMapTextures(ShadowMapRecord *record, int asyncData);

#endif
