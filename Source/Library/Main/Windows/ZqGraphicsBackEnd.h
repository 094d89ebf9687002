// ZqGraphicsBackEnd.h
// The dispatch table of a hardware back end: one entry per device
// operation of the graphics core, in the arguments of the core's
// dispatcher (ZqGraphicsWin.h). Each back end fills one table with its
// bodies; where its body takes other arguments, the table holds a small
// adapter of the back end's own. An entry left NULL is an operation the
// back end does not have: its dispatcher returns 0 for it.
//
// The graphics core reaches the table of the active back end
// (GraphicsApiKind) and nothing else of the back ends' drawing. Tests put
// tables of their own in place of the library's (Graphics_SetBackEnds).

#ifndef ZQ_GRAPHICSBACKEND_H
#define ZQ_GRAPHICSBACKEND_H

#include "ZqGraphics.h"

#include <stdint.h>

struct GraphicsBackEnd
{
	// ---- Start, end and the device ----
	int (*Initialize)(void);
	int (*FinishInitialize)(void);
	int (*Terminate)(void);
	int (*PresentFrame)(void);
	// Re-sends every cached device state after a present (Direct3D 11).
	int (*ReapplyDeviceState)(void);
	int (*DeviceExists)(void);
	// The default device state, once per graphics start.
	int (*ResetDeviceState)(void);
	// Creates the device again; change 1 applies the new screen mode, 0
	// keeps it (the restore after a device loss, with -1 for the four
	// values).
	int (*RecreateDevice)(int change, int width, int height, int bits, int rate);
	// Releases the device and every device object.
	int (*ReleaseDevice)(void);
	// Ends an open scene.
	int (*EnsureSceneEnded)(void);
	// 0 when the device is usable, 1 when it is lost and can be made
	// again, 2 while it is lost and cannot be made yet.
	int (*TestCooperativeLevel)(void);
	// 1 when a device found lost may be made again now, 0 while the last
	// failed try is less than its pace ago (NULL: always).
	int (*RecreateDue)(void);
	int (*ReleaseIdleSysMemTextures)(void);
	int (*ReleaseIdleSysMemSurfaces)(void);
	int (*ReleaseSysMemPools)(void);
	int (*SetDialogBoxMode)(int on);
	int (*LockDrawTarget)(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph, int surface,
	                      int mip, int readOnly, int tile);
	int (*UnlockDrawTarget)(void);
	int (*CreateSubBackBufferIfNeeded)(void);

	// ---- Drawing ----
	int (*ClearDrawTarget)(const RECT *rect);
	int (*DrawCircle)(int x, int y, int radius, uint32_t color, int fill, int shrinkRight, int shrinkBottom);
	int (*DrawCircleThick)(int x, int y, int radius, uint32_t color, int thickness);
	int (*DrawGraphScaled)(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
	                       GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords);
	int (*FillRectangle)(int x1, int y1, int x2, int y2, uint32_t color);
	int (*DrawGraphAt)(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
	                   int transparent, int intCoords);
	int (*DrawRectangleOutline)(int x1, int y1, int x2, int y2, uint32_t color);
	int (*DrawGraphQuadF)(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
	                      GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option);
	int (*DrawPrimitive2D)(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph, int transparent,
	                       int p6, int p7, int p8, int p9);
	int (*DrawGraphQuadListF)(const GraphQuadListParams *params, GraphRecord *graph, GraphRecord *blendGraph);
	int (*DrawTriangle)(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
	int (*GetPixel)(int x, int y);
	int (*FlushVertices)(int asyncFlag);

	// ---- Graphs ----
	int (*CheckImageNeedsConvert)(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert, int alphaKind,
	                              int *alphaNeedsConvert);
	int (*BltImageToGraph)(const RECT *srcRect, int destX, int destY, int32_t graph, const BaseImageRecord *image,
	                       const BaseImageRecord *alphaImage, int blendGraph, int useTransColor, int wholePicture,
	                       int asyncFlag);
	int (*CreateGraphTexture)(GraphOrigRecord *orig, int asyncFlag);
	int (*ReleaseGraphTexture)(GraphOrigRecord *orig);
	// 2 for a graph that is not a render target: the core then fills it in
	// software.
	int (*FillGraph)(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag);
	int (*CopyDrawTargetToGraph)(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface, int mip,
	                             int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2, int destX,
	                             int destY);
	int (*UpdateGraphFromMovie)(MovieRecord *movie, GraphRecord *graph);

	// ---- Draw settings and transforms ----
	int (*ApplyFogEnable)(void);
	int (*SetBlendGraph)(GraphRecord *blendGraph, int type, const int *params);
	int (*SetAddColor)(int red, int green, int blue);
	int (*RefreshDrawColor)(void);
	int (*SetClipRect)(void);
	int (*SetDrawMode)(int mode);
	int (*SetDrawTarget)(int target, int previousSurface, int previousMip, GraphRecord *graph,
	                     GraphRecord *previousGraph, ShadowMapRecord *shadowMap, ShadowMapRecord *previousShadowMap);
	int (*FinishSetDrawTarget)(int target);
	int (*CheckZBufferGraph)(int graph, GraphRecord *record);
	int (*SetFogColor)(uint32_t color);
	int (*SetFogEnable)(int flag);
	int (*SetFogMode)(int mode);
	int (*SetFogRange)(float start, float end);
	int (*SetMaxAnisotropy)(int value);
	int (*SetShaderRenderTarget)(int slot, int graph, int surface, int mip);
	// The bodies' order: the modes first, then the sampler stage.
	int (*SetTextureAddressUV)(int modeU, int modeV, int stage);
	int (*SetTextureTransform)(int use, const FloatMatrix *matrix, int stage);
	int (*RefreshProjectionMatrix)(const FloatMatrix *matrix);
	int (*SetViewMatrix)(const FloatMatrix *matrix);
	int (*SetWorldMatrix)(const FloatMatrix *matrix);
	// The cached device-state setters themselves.
	int (*SetViewMatrixState)(const FloatMatrix *matrix);
	int (*SetWorldMatrixState)(const FloatMatrix *matrix);
	int (*SelectDepthStencil)(void);
	int (*UpdateRenderTargetTextureFlag)(void);
	int (*ReleaseBufferHandle)(VertexBufferRecord *record);
	int (*SetIndexBufferData)(IndexBufferRecord *record, int start, const void *data, int count);
	int (*SetVertexBufferData)(VertexBufferRecord *record, int start, const void *data, int count);

	// ---- Lights ----
	int (*SetLightEnable)(int index, int on);
	int (*SetLightState)(int index, const LightParams *params);
	int (*SetLighting)(int flag);

	// ---- Shaders and shadow maps ----
	int (*CreateShaderFromCode)(int handle, int kind, void *code, int size, int freeCode, int asyncFlag);
	int (*ReleaseShader)(ShaderRecord *record);
	int (*ReleaseShaderConstantBuffer)(ShaderConstantBufferRecord *record);
	int (*GetUsableShaderVersion)(void);
	int (*EndShadowMapDraw)(ShadowMapRecord *record);
	void (*RefreshShadowMapParams)(void);
	void (*RefreshShadowMapMatrices)(void);
	int (*ReleaseShadowMap)(ShadowMapRecord *record);
	int (*RefreshShadowMapUse)(int slot, int use);

	// ---- The mask screen's halves ----
	int (*MaskReleaseForGrow)(void);
	int (*MaskCreateSurfaces)(int width, int height);
	int (*MaskCopyAfterGrow)(int oldWidth, int oldHeight);
	int (*MaskEndMaskedDraw)(const RECT *rect);
	int (*MaskBeginMaskedDraw)(const RECT *rect);
	int (*MaskReleaseSurfaces)(void);
	int (*MaskApplyUse)(void);
};

// The library's tables, filled in the back ends' dispatch files.
extern const GraphicsBackEnd D3D11_BackEnd;
extern const GraphicsBackEnd D3D9_BackEnd;

// Puts the tables the dispatch reaches for Direct3D 11 and Direct3D 9; NULL
// puts the library's own back again. Not while graphics run.
void Graphics_SetBackEnds(const GraphicsBackEnd *d3d11, const GraphicsBackEnd *d3d9);

#endif
