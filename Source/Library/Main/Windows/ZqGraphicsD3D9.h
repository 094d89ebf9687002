// ZqGraphicsD3D9.h
// The Direct3D 9 back end.
//
// Written: its call layer with the frame present and the vertical-blank
// timing (ZqGraphicsD3D9Call.h), the device set-up (ZqGraphicsD3D9Device.h),
// the device-state cache (ZqGraphicsD3D9State.h), the stage-blend builder
// (ZqGraphicsD3D9StageBlend.cpp), the shader-constant store
// (ZqGraphicsD3D9Constant.cpp), the shader packages, base shaders and
// vertex declarations (ZqGraphicsD3D9Shader.h), texture uploads and the
// re-creation of device objects (ZqGraphicsD3D9Texture.h), the start-up,
// release and re-creation (ZqGraphicsD3D9Start.cpp), the system-memory
// pools (ZqGraphicsD3D9Pool.h), the draw path (ZqGraphicsD3D9Draw.h) and
// the platform functions the graphics dispatch reaches
// (ZqGraphicsD3D9Platform.h). The back-end choice starts it when Direct3D
// 11 does not start.

#ifndef ZQ_GRAPHICSD3D9_H
#define ZQ_GRAPHICSD3D9_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqGraphicsD3D9Device.h"
#include "ZqGraphicsD3D9State.h"

#include <d3d9.h>

#include <stdint.h>

// ---------------------------------------------------------------------------
// Start, end and the device

int D3D9_Hardware_Initialize(void);
int D3D9_Hardware_FinishInitialize(void);
int D3D9_Hardware_Terminate(void);
// Shows the finished frame; -1 without a device.
int D3D9_Hardware_PresentFrame(void);
int D3D9_Hardware_RecreateDevice(int change, int width, int height, int bits, int rate);
// 1 when a lost device may be made again now, 0 within about a second of a
// failed try (or of a re-creation whose device has shown no frame yet).
int D3D9_Hardware_RecreateDue(void);
// Releases the mask's device objects, every handle's device objects and the
// back end.
int D3D9_Hardware_ReleaseAll(void);
// The default device state, once per graphics start.
int D3D9_Hardware_SetupBaseState(void);
int D3D9_Hardware_ReleaseIdleSysMemTextures(void);
int D3D9_Hardware_ReleaseIdleSysMemSurfaces(void);
int D3D9_Hardware_SetDialogBoxMode(int on);

// The back end's own start and end: d3d9.dll, the DirectDraw object, the
// Direct3D object and device, the depth buffer, the shaders, declarations
// and look-up volume. 0, or -1 with everything released again.
int D3D9_InitializeBackEnd(void);
int D3D9_TerminateBackEnd(void);
// Sends the graphics core's draw state again after a re-creation. 0; -1
// without a device.
int D3D9_ReapplyDrawState(void);
// The render target that stands in for the back buffer. 0; -1 without a
// device or when it cannot be made.
int D3D9_CreateSubBackBuffer(void);

// The offsets a filled circle's spans start and end at, measured at
// start-up.
struct D3D9PixelCentreOffsets
{
	float A;
	float B;
};

extern D3D9PixelCentreOffsets D3D9PixelCentre;

// Measures offset A: -0.5 while the test circle leaves (5, 16) dark and
// lights (26, 16), else -0.1 on the same test, else 0. lit draws the
// circle and tells whether a pixel of it is lit. 0.
int D3D9_MeasurePixelCentre(int (*lit)(int x, int y));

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
int D3D9_Hardware_SelectDepthStencil(void);
int D3D9_Hardware_UpdateRenderTargetTextureFlag(void);
int D3D9_Hardware_ReleaseBufferHandle(VertexBufferRecord *record);
int D3D9_Hardware_SetIndexBufferData(IndexBufferRecord *record, int start, const void *data, int count);
int D3D9_Hardware_SetVertexBufferData(VertexBufferRecord *record, int start, const void *data, int count);

int D3D9_Hardware_SetLightEnable(int index, int on);
int D3D9_Hardware_SetLightState(int index, const LightParams *params);

int D3D9_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag);
int D3D9_Hardware_ReleaseShader(ShaderRecord *record);
// Always -1: this back end has no constant-buffer handles.
int D3D9_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record);
int D3D9_Hardware_EndShadowMapDraw(ShadowMapRecord *record);
void D3D9_Hardware_RefreshShadowMapParams(void);
void D3D9_Hardware_RefreshShadowMapMatrices(void);
int D3D9_Hardware_ReleaseShadowMap(ShadowMapRecord *record);
int D3D9_Hardware_CreateShadowMap(ShadowMapRecord *record);
int D3D9_Hardware_RefreshShadowMapUse(int slot, int use);


// ---------------------------------------------------------------------------
// Pieces of the back end that the written parts call into

// The sub back buffer: a render target that stands in for the back buffer
// when the screen is presented scaled or in an emulated pixel format
// (made by the start-up).
struct D3D9SubBackBufferRecord
{
	IDirect3DSurface9 *Surface;
	IDirect3DTexture9 *Texture;      // NULL when the surface is a plain render target
	int32_t Width;
	int32_t Height;
	D3DFORMAT Format;
};

extern D3D9SubBackBufferRecord D3D9SubBackBuffer;

// Every handle's device objects released (before the device goes).
int D3D9_ReleaseDeviceObjects(void);

// BeginScene unless a scene is open: its result, 1 with a scene open, 0
// without a Direct3D object. EndScene when one is open: 0 then; otherwise
// whether the Direct3D object exists.
int D3D9_EnsureSceneBegun(void);
int D3D9_EnsureSceneEnded(void);

// The draw path's setting cache (ZqGraphicsD3D9Draw.h): marked changed,
// so that the next draw prepares every state again; its texture sent again
// while states are forced.
void D3D9_Draw_MarkChanged(void);
void D3D9_Draw_ReapplyTexture(void);

// The stage-blend builder: builds a record from the draw settings (record
// NULL) or takes the caller's, and applies it. -1 without a device or
// when there is nothing to do.
int D3D9_BuildAndApplyStageBlend(const D3D9StageBlendRecord *record, int texturesOnly, int handles, int shaders);
// One record of the built-in stage tables: kind 0-6, arrangement 0 (no
// blend graph) or 1-3 (blend-graph type 0-2), colour modulation, alpha
// blending, texture alpha t 0-2 (0 ignored, 1 blended, 2 tested).
void D3D9_StageBlend_BuildTableRecord(D3D9StageBlendRecord *record, int kind, int arrangement, int modulation,
                                      int blending, int t);

// The shader-constant register store: four sets of values layered over
// the device's constant registers. Types: 0 vertex float (256 registers of
// four floats), 1 vertex integer (16 of four ints), 2 vertex bool (16), 3
// pixel float (224), 4 pixel integer (16), 5 pixel bool (16). Sets: 0 the
// back end's own, always active; 1 the filters'; 2 the models'; 3 the
// caller's shaders. A register shows the value of the highest active set
// that uses it.
enum
{
	ZQ_D3D9_CONST_VS_FLOAT = 0,
	ZQ_D3D9_CONST_VS_INT,
	ZQ_D3D9_CONST_VS_BOOL,
	ZQ_D3D9_CONST_PS_FLOAT,
	ZQ_D3D9_CONST_PS_INT,
	ZQ_D3D9_CONST_PS_BOOL,
	ZQ_D3D9_CONST_TYPE_COUNT
};

const int ZQ_D3D9_CONST_SET_COUNT = 4;
const int ZQ_D3D9_CONST_MAX_REGISTERS = 256;
const int ZQ_D3D9_CONST_MAX_ELEMENT = 16;
// The used-range list of a set holds at most this many ranges.
const int ZQ_D3D9_CONST_MAX_RANGES = 256;
const uint8_t ZQ_D3D9_CONST_NO_OWNER = 255;

// A sorted list of disjoint register ranges [start, end).
struct D3D9ConstantRanges
{
	uint16_t Ranges[ZQ_D3D9_CONST_MAX_RANGES][2];
	int32_t Count;
};

struct D3D9ConstantSet
{
	D3D9ConstantRanges Used;
	int32_t RegisterCount;
	int32_t ElementSize;
	uint8_t Values[ZQ_D3D9_CONST_MAX_REGISTERS * ZQ_D3D9_CONST_MAX_ELEMENT];
	uint8_t Held[ZQ_D3D9_CONST_MAX_REGISTERS]; // the set holds a value for the register
};

struct D3D9ShaderConstantArea
{
	int32_t Active[ZQ_D3D9_CONST_SET_COUNT];
	int32_t SelectedMask;
	D3D9ConstantSet Sets[ZQ_D3D9_CONST_TYPE_COUNT][ZQ_D3D9_CONST_SET_COUNT];
	uint8_t Sent[ZQ_D3D9_CONST_TYPE_COUNT][ZQ_D3D9_CONST_MAX_REGISTERS * ZQ_D3D9_CONST_MAX_ELEMENT];
	uint8_t Owner[ZQ_D3D9_CONST_TYPE_COUNT][ZQ_D3D9_CONST_MAX_REGISTERS];
};

extern D3D9ShaderConstantArea D3D9ShaderConstants;

// The register count of each constant type.
int D3D9_ShaderConst_GetRegisterCount(int type);
// Empties the store, gives every register no owner and makes set 0 the
// only active one.
int D3D9_ShaderConst_Reset(D3D9ShaderConstantArea *area);
// Adds or cuts [first, first + count) in a range list; 0, or -1 when the
// list is full.
int D3D9_ShaderConst_UpdateUseRanges(D3D9ConstantRanges *ranges, int add, int first, int count);
// Writes count registers of a type into a set from the first one; an
// active set takes the registers no higher active set owns and sends
// them. 0; -1 (logged) for a bad type, set or range.
int D3D9_ShaderConst_Write(D3D9ShaderConstantArea *area, int type, int set, int first, const void *values, int count,
                           int markUsed);
// Drops a set's values from registers; the next lower set holding a value
// takes each register it owned, and the range is sent again when an owner
// changed. 0; -1 (logged) for a bad type, set or range.
int D3D9_ShaderConst_Clear(D3D9ShaderConstantArea *area, int type, int set, int first, int count);
// Makes the sets of bits 0-3 the active ones and sends the registers
// whose owner changed. 0; -1 without a device.
int D3D9_ShaderConst_SelectSets(D3D9ShaderConstantArea *area, int mask);
// Sends count registers from the first one: the values given, or with
// NULL the owners' values (zero where none). -1 without a device.
int D3D9_ShaderConst_Upload(D3D9ShaderConstantArea *area, int type, int first, const void *values, int count);
// Recomputes which model shaders the lights, fog and shadow maps select.
void D3D9_Shader_RefreshUseIndex(void);
// The model vertex declaration of an index (0-53), NULL while none is made.
IDirect3DVertexDeclaration9 *D3D9_VertexDecl_GetModel(int index);

// A graph's surface for a surface index, its multisample surface, a shadow
// map's surface; NULL when there is none.
IDirect3DSurface9 *D3D9_GetGraphSurface(GraphRecord *graph, int surface);
IDirect3DSurface9 *D3D9_GetGraphMultiSampleSurface(GraphRecord *graph);
IDirect3DSurface9 *D3D9_GetShadowMapSurface(ShadowMapRecord *shadowMap);

#endif
