// ZqGraphicsD3D9Draw.h
// The Direct3D 9 draw path's records: the cache of the blend-related draw
// settings, from which the stage-blend builder (ZqGraphicsD3D9StageBlend.cpp)
// derives the texture stages, and the CPU-side vertex batch whose constant
// fields the base state fills once.

#ifndef ZQ_GRAPHICSD3D9DRAW_H
#define ZQ_GRAPHICSD3D9DRAW_H

#include "ZqGraphics.h"

#include <d3d9.h>

#include <stdint.h>

// Draw-preparation flags.
enum
{
	ZQ_D3D9_PREPARE_TRANSPARENT = 0x1,     // the caller asked for transparency
	ZQ_D3D9_PREPARE_PIXEL_EXACT = 0x2,     // integer position, unscaled or point-sampled
	ZQ_D3D9_PREPARE_GOURAUD = 0x8,         // Gouraud shading, else flat
	ZQ_D3D9_PREPARE_MODULATE = 0x20,       // colour modulation by the vertex colour
	ZQ_D3D9_PREPARE_BLEND = 0x40,          // alpha blending
	ZQ_D3D9_PREPARE_FOG = 0x80,
	ZQ_D3D9_PREPARE_KEEP_STAGES = 0x100,   // the texture stages are left as they are
	ZQ_D3D9_PREPARE_LIGHTING = 0x200,
	ZQ_D3D9_PREPARE_SPECULAR = 0x400,
	ZQ_D3D9_PREPARE_DEPTH_3D = 0x800,
	ZQ_D3D9_PREPARE_ADDRESS = 0x1000,      // texture addressing from the settings, else clamp
	ZQ_D3D9_PREPARE_KEEP_SHADERS = 0x2000, // the shaders are not reset
	ZQ_D3D9_PREPARE_CULL = 0x4000,         // culling from the settings, else none
	ZQ_D3D9_PREPARE_TEXTURE = 0x8000,
	ZQ_D3D9_PREPARE_ALPHA = 0x10000,       // the picture has an alpha channel
	ZQ_D3D9_PREPARE_ALPHA_TEST = 0x20000   // the picture is drawn with its transparent-colour test
};

// The blend-related settings of the next draw. Every setter marks the
// record changed and asks for a stage rebuild; the texture setters mark
// the textures changed instead.
struct D3D9DrawSettingCache
{
	int32_t PreparedFlags;           // the flag word last prepared (0 after BeginScene)
	int32_t Changed;
	int32_t TextureAlphaTest;        // switch A: alpha test by the texture's alpha
	int32_t TextureAlphaBlend;       // switch B: blending by the texture's alpha
	int32_t AlphaTestMode;           // -1: the blend mode's own test
	int32_t AlphaTestParam;
	int32_t BlendMode;               // 0-37
	int32_t UserBlend[7];            // mode 32: blend on, source, destination, operation and their alpha forms
	int32_t RebuildStages;
	int32_t TexturesChanged;
	int32_t StageSwitch1;            // keep the destination alpha
	int32_t StageSwitch2;            // the colour comes from the texture factor or the vertex
	int32_t ColorModulation;
	int32_t AlphaBlending;
	int32_t BlendGraphType;          // 0 cross-fade, 1 border wipe, 2 mask
	int32_t BlendGraphParams[2];     // type 0: value; type 1: position, range
	IDirect3DBaseTexture9 *BlendTexture;
	int32_t BlendWidth;
	int32_t BlendHeight;
	float BlendInvWidth;
	float BlendInvHeight;
	IDirect3DBaseTexture9 *Texture;  // the texture of the next draw
	int32_t Force;                   // setters store without comparing and without flushing
};

extern D3D9DrawSettingCache D3D9DrawCache;

// The vertex batch: kind 0 2D, 1 3D; sub-kind 0 untextured, 1 one texture,
// 2 draw texture and blend texture.
const int32_t ZQ_D3D9_BATCH_BUFFER_COUNT = 5;
const int32_t ZQ_D3D9_BATCH_BUFFER_BYTES = 65536;

struct D3D9VertexBatch
{
	int32_t Kind;
	int32_t SubKind;
	int32_t PrimitiveType;           // D3DPRIMITIVETYPE
	int32_t Count;
	uint8_t *Write;                  // where the next vertex goes
	int32_t Suppress;                // the blend settings make the draw invisible: a flush draws nothing
	uint8_t *Buffers[ZQ_D3D9_BATCH_BUFFER_COUNT]; // by kind x 3 + sub-kind; the two 3D ones share a block
};

extern D3D9VertexBatch D3D9Batch;

// The 2D vertex sizes and capacities of the three 2D buffers.
const int32_t ZQ_D3D9_VERTEX_STRIDES[3] = {20, 28, 40};
const int32_t ZQ_D3D9_VERTEX_CAPACITIES[3] = {3225, 2340, 1638};

// Fills the constant fields of the batch buffers (z 0, rhw 1, the
// two-set vertices' specular white), sets the buffer table and empties
// the batch.
void D3D9_Batch_Initialize(void);

// The vertex types of the batch and the draws (FVF or declaration).
const int32_t ZQ_D3D9_VERTEX_TYPE_COUNT = 10;
extern const DWORD ZQ_D3D9_VERTEX_FVFS[ZQ_D3D9_VERTEX_TYPE_COUNT];

// The untextured batch vertex (type 1) and the blend-texture one (type 3);
// the textured one is Vertex2D.
struct D3D9Vertex2DColor
{
	float X, Y, Z, Rhw;
	uint32_t Color;
};

struct D3D9Vertex2DBlend
{
	float X, Y, Z, Rhw;
	uint32_t Color;
	uint32_t Specular;
	float BlendU, BlendV;
	float U, V;
};

static_assert(sizeof(D3D9Vertex2DColor) == 20 && sizeof(Vertex2D) == 28 && sizeof(D3D9Vertex2DBlend) == 40,
              "batch vertices");

// The draw colour (0xAARRGGBB): the blend parameter as alpha while a blend
// mode is set, the draw bright as colour.
extern uint32_t D3D9DrawColor;

// The vertex input of a vertex type: the base 2D vertex shader with the
// type's declaration when 2D drawing goes through it, else the type's FVF.
void D3D9_SelectVertexKind2D(int type);
// Draws a grid of Vertex2D (columns x rows, row by row) as triangle strips
// of at most 1000 indices. 0; -1 for fewer than 2 or more than 499 columns
// or fewer than 2 rows; 0 without a device.
int D3D9_DrawGraphGridStrip(const Vertex2D *vertices, int columns, int rows);

// Makes room for count 2D vertices of the primitive type in the batch,
// drawing what it holds first when it holds 3D vertices, another type, or
// would fill; returns where to write them.
void *D3D9_Draw_Reserve(int count, D3DPRIMITIVETYPE type);
// The primitives count vertices of a D3DPRIMITIVETYPE make (0 for too few).
UINT D3D9_Draw_PrimitiveCount(int type, int count);
// Draws the batch and a deferred model draw before a setting changes.
void D3D9_Draw_FlushForChange(void);
// The draw preparation, and the same only when a changed flag is up or
// the flags differ from the last prepared ones.
int D3D9_Draw_Prepare(int flags);
void D3D9_Draw_PrepareIfNeeded(int flags);
// The preparation flags of a graph's picture: texture, alpha channel and
// transparent-colour test.
int D3D9_Draw_GraphFlags(const GraphRecord *graph);
// The device texture of a graph's piece; NULL when it has none.
IDirect3DBaseTexture9 *D3D9_Draw_PieceTexture(const GraphTileDrawInfo *piece);
// The stages rebuilt when a texture or setting changed since the last
// build (fixed-function stages for shaders 0).
void D3D9_Draw_RebuildStagesIfNeeded(int shaders);

// The cached setters: -1 without a device; 0 at once when the value is
// the cached one (unless forcing); else the batch is drawn first.
int D3D9_Draw_SetTexture(IDirect3DBaseTexture9 *texture);
int D3D9_Draw_SetBlendTexture(IDirect3DBaseTexture9 *texture, int width, int height);
// Type 0: params[0] the ratio; type 1: params[0] the border, params[1]
// its range; type 2: none.
int D3D9_Draw_SetBlendGraphType(int type, const int *params);
int D3D9_Draw_SetAlphaTest(int mode, int param);
// The blend mode with its seven parameters (mode 32) and the two
// texture-alpha switches.
int D3D9_Draw_SetBlendMode(int mode, const int params[7], int switchA, int switchB);
int D3D9_Draw_SetColorModulation(int on);
int D3D9_Draw_SetAlphaBlending(int on);
int D3D9_Draw_SetStageSwitch1(int on);
int D3D9_Draw_SetStageSwitch2(int on);

// A graph on a quadrilateral of integer corners (top-left, top-right,
// bottom-left, bottom-right).
int D3D9_Hardware_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord *graph,
                                GraphRecord *blendGraph, int transparent, int filter);
// The filter passes' draw of their own vertices with a graph's piece or a
// shadow map (isShadowMap) as texture; mirror mode 1 rewrites each
// six-vertex quad's texture coordinates from the piece's bounds, swapped
// by mirrorU and mirrorV. -1 without a device or for bad arguments.
int D3D9_Draw_GraphPrimitive2D(Vertex2D *vertices, int count, int type, void *record, int transparent,
                               int mirrorMode, int with3D, int mirrorU, int mirrorV, int piece, int isShadowMap);
// The device prepared for a draw with the caller's shaders (the user
// shaders and shader textures of the draw settings): the flags with
// 0x7500, constant sets 0 and 1 (filterSets) or 0 and 3, the stage record
// of the user-shader textures with the draw settings' alpha test and
// blend, and the vertex input: with declaration >= 0 the caller's vertex
// layout (0 and 1 draw types 10 and 11, 2 on a model declaration) and
// vertex shader, otherwise no caller vertex shader and the 2D (is2D) or 3D
// vertex format. Last the caller's pixel shader. -1 without a device.
int D3D9_Draw_PrepareUserShader(int flags, int declaration, int is2D, int filterSets);
// The stage record of a draw with the caller's shaders: the alpha test of
// the draw settings (mode -1: greater than 0), the frame-buffer blend of
// their blend mode, and the 16 user-shader textures as handles, stage i
// reading coordinate set i up to the highest stage in use.
void D3D9_StageBlend_BuildUserShaderRecord(struct D3D9StageBlendRecord *record);
// One piece on four float corners in that order; noGrid 0 lets a
// quadrilateral whose opposite sides differ be drawn as a grid.
int D3D9_Draw_GraphPartQuadF(const float corners[4][2], const GraphTileDrawInfo *piece, int noGrid);

#endif
