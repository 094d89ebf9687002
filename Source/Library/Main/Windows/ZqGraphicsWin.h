// ZqGraphicsWin.h
// The graphics core's platform half: the choice and the start and end of
// the back end, the entry points around the device, and the dispatch.
//
// The dispatch is one free function per device operation. Each reads
// GraphicsApiKind and hands its arguments, unchanged and in order, to the
// entry of the active back end's table (ZqGraphicsBackEnd.h): Direct3D 11
// for kind 2, Direct3D 9 for kind 1; it returns the entry's result.
// Without a back end it does nothing and returns 0. Where a back end has no
// entry the dispatcher returns 0 for it too. The exceptions are noted at
// the functions.

#ifndef ZQ_GRAPHICSWIN_H
#define ZQ_GRAPHICSWIN_H

#include "ZqGraphics.h"

#include <stdint.h>

// ---------------------------------------------------------------------------
// The back end

// Direct3D 11, else Direct3D 9, else the software renderer (which also gets
// the DirectDraw object of the vertical-blank waits); 0.
int SelectGraphicsApi(void);
// The back end's second start step: -1 when it fails, else 0.
int Graphics_HardwareFinishInitialize(void);
// Ends the back end and the DirectDraw object and frees the display list.
int Graphics_TerminatePlatform(void);
// Rebuilds the device after a loss, keeping the screen mode: the rebuild's
// result.
int Graphics_RestoreAfterDeviceLost(void);
// Drains the loading threads, then re-creates the active back end's device;
// change 1 applies the new screen mode. The back end's result; 0 without a
// back end, which has no device to rebuild. One rebuild at a time: asked
// for while one runs (from its callbacks, a present or a message handled
// meanwhile), it is refused with -1 and the running one goes on.
int Graphics_RebuildPlatform(int change, int width, int height, int bits, int rate);
// 1 while a rebuild of the device runs, else 0.
int Graphics_IsRebuildingPlatform(void);
// Releases the active back end's device and everything on it.
int Screen_HardwareReleaseDevice(void);
// Rebuilds a device found lost (only Direct3D 9 tests for that) once it
// can be made again and the back end's pace lets it try, unless a rebuild
// is running: the rebuild's result, else 0. The window's activation calls
// it.
int Screen_HardwareRestoreIfLost(void);
// Direct3D 9: releases pooled work textures and surfaces that have been
// idle for 2 s. The message pump calls it once per pass.
void Screen_HardwareTrimWorkSurfaces(void);
// Direct3D 9 dialog-box mode, for GDI drawing over the device, whatever the
// back end.
int Screen_HardwareSetDialogBoxMode(int on);
// Direct3D 11: sends every cached device state again; -1 without a device.
int Draw_HardwareReapplyDeviceState(void);

// ---------------------------------------------------------------------------
// Presentation

// Shows the finished frame through the back end or, in software, the
// window.
int Screen_PresentPlatform(void);
// The procedure of the front-buffer timer: presents the front screen while
// it is the draw screen and the window is active.
void CALLBACK Screen_FrontBufferTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// The bitmap header the software present hands GDI with the screen's rows.
struct SoftwarePresentHeader
{
	BITMAPINFOHEADER Header;
	DWORD Masks[3];
};

int Screen_BuildSoftwarePresentHeader(SoftwarePresentHeader *header);

// The monitor enumeration of CollectDisplayInfo: counts, or fills the next
// entry while the array exists.
BOOL CALLBACK EnumMonitorCallback(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

// ---------------------------------------------------------------------------
// The dispatch: drawing

int Draw_HardwareClearDrawTarget(const RECT *rect);
int Draw_HardwareDrawCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7);
int Draw_HardwareDrawCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int Draw_HardwareDrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                 GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords);
int Draw_HardwareFillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int Draw_HardwareDrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
                             int transparent, int intCoords);
int Draw_HardwareDrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color);
// Corners top-left, top-right, bottom-left, bottom-right.
int Draw_HardwareDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option);
int Draw_HardwareDrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
                                 int transparent, int p6, int p7, int p8, int p9);
int Draw_HardwareDrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph,
                                    GraphRecord *blendGraph);
int Draw_HardwareDrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
// The pixel as 0xFFRRGGBB.
int Draw_HardwareGetPixel(int x, int y);
// Draws the batched vertices.
int Draw_HardwareRenderVertices(int asyncFlag);

// ---------------------------------------------------------------------------
// The dispatch: graphs

int Graph_HardwareCheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                         int alphaKind, int *alphaNeedsConvert);
int Graph_HardwareBltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
                                  const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                  int useTransColor, int wholePicture, int asyncFlag);
int Graph_HardwareCreateOrigTextures(GraphOrigRecord *orig, int asyncFlag);
int Graph_HardwareReleaseOrigTextures(GraphOrigRecord *orig);
int Graph_HardwareFillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag);
int Graph_HardwareCopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                        int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
                                        int destX, int destY);
// Direct3D 9 only.
int Graph_HardwareUpdateFromMovie(MovieRecord *movie, GraphRecord *graph);

// ---------------------------------------------------------------------------
// The dispatch: screen and device

int Draw_HardwareDeviceExists(void);
int Screen_HardwareResetDeviceState(void);
// Direct3D 9 only.
int Screen_HardwareReleaseSysMemPools(void);
int Screen_HardwareLockDrawTarget(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph,
                                  int surface, int mip, int readOnly, int tile);
int Screen_HardwareUnlockDrawTarget(void);
int Screen_HardwareCreateSubBackBufferIfNeeded(void);

// ---------------------------------------------------------------------------
// The dispatch: draw settings and transforms

int Draw_HardwareApplyFogEnable(void);
int Draw_HardwareSetBlendGraph(GraphRecord *blendGraph, int type, const int *params);
int Draw_HardwareSetAddColor(int red, int green, int blue);
// The back end's per-draw colour from the bright colour and the blend
// parameter.
int Draw_HardwareUpdateFactorColor(void);
int Draw_HardwareSetClipRect(void);
int Draw_HardwareSetDrawMode(int mode);
int Draw_HardwareSetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
                               GraphRecord *previousGraph, ShadowMapRecord *shadowMap,
                               ShadowMapRecord *previousShadowMap);
// Also without a back end: for the target -4 it starts the 32 ms window
// timer that presents the front-buffer target. 0 then.
int Draw_HardwareFinishSetDrawTarget(int target);
// Direct3D 9 only.
int Draw_HardwareCheckZBufferGraph(int graph, GraphRecord *record);
int Draw_HardwareSetFogColor(uint32_t color);
int Draw_HardwareSetFogEnable(int flag);
int Draw_HardwareSetFogMode(int mode);
int Draw_HardwareSetFogRange(float start, float end);
// Direct3D 9 only.
int Draw_HardwareSetMaxAnisotropy(int value);
int Draw_HardwareSetShaderRenderTarget(int slot, int graph, int surface, int mip);
// The bodies get the modes first, then the sampler.
int Draw_HardwareSetTextureAddressUV(int sampler, int modeU, int modeV);
int Draw_HardwareSetTextureTransform(int use, const FloatMatrix *matrix, int stage);
int Draw_HardwareRefreshProjectionMatrix(const FloatMatrix *matrix);
int Draw_HardwareSetViewMatrix(const FloatMatrix *matrix);
int Draw_HardwareSetWorldMatrix(const FloatMatrix *matrix);
int Draw_HardwareSetViewMatrixState(const FloatMatrix *matrix);
int Draw_HardwareSetWorldMatrixState(const FloatMatrix *matrix);
int Draw_HardwareSelectDepthStencil(void);
int Draw_HardwareUpdateRenderTargetTextureFlag(void);
int Draw_HardwareReleaseBufferHandle(VertexBufferRecord *record);
int IndexBuffer_HardwareWriteData(IndexBufferRecord *record, int start, const void *data, int count);
int VertexBuffer_HardwareWriteData(VertexBufferRecord *record, int start, const void *data, int count);

// ---------------------------------------------------------------------------
// The dispatch: lights

int Light_HardwareSetLightEnable(int index, int on);
int Light_HardwareSetLightState(int index, const LightParams *params);
int Light_HardwareSetLighting(int flag);

// ---------------------------------------------------------------------------
// The dispatch: shaders and shadow maps

int Shader_HardwareCreateFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag);
int Shader_HardwareRelease(ShaderRecord *record);
int Shader_HardwareReleaseConstantBuffer(ShaderConstantBufferRecord *record);
int Shader_HardwareGetUsableVersion(void);
// Direct3D 9 only.
int ShadowMap_HardwareEndDraw(ShadowMapRecord *record);
void ShadowMap_HardwareRefreshParams(void);
void ShadowMap_HardwareRefreshMatrices(void);
int ShadowMap_HardwareRelease(ShadowMapRecord *record);
int ShadowMap_HardwareRefreshUse(int slot, int use);

// ---------------------------------------------------------------------------
// The dispatch: mask screen

int Mask_HardwareReleaseForGrow(void);
int Mask_HardwareCreateSurfaces(int width, int height);
int Mask_HardwareCopyAfterGrow(int oldWidth, int oldHeight);
int Mask_HardwareEndMaskedDraw(const RECT *rect);
int Mask_HardwareBeginMaskedDraw(const RECT *rect);
int Mask_HardwareReleaseSurfaces(void);
int Mask_HardwareApplyUse(void);

#endif
