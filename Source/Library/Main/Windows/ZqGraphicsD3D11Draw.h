// ZqGraphicsD3D11Draw.h
// The Direct3D 11 draw path: the vertex batch that every 2D draw appends
// to and its flush, the draw preparation that brings the device state in
// line with the draw settings, the 2D pixel-shader choice, and the draw
// colour. The graph draws are in ZqGraphicsD3D11DrawGraph.cpp, the shapes
// in ZqGraphicsD3D11Shape.cpp.

#ifndef ZQ_GRAPHICSD3D11DRAW_H
#define ZQ_GRAPHICSD3D11DRAW_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Call.h"

#include <stdint.h>

// Draw-preparation flags.
enum
{
	ZQ_D3D11_PREPARE_TRANSPARENT = 0x1,    // the caller asked for transparency
	ZQ_D3D11_PREPARE_PIXEL_EXACT = 0x2,    // integer position, unscaled or point-sampled
	ZQ_D3D11_PREPARE_SHAPE = 0x20,         // an untextured shape; no effect of its own
	ZQ_D3D11_PREPARE_FOG = 0x80,
	ZQ_D3D11_PREPARE_KEEP_BLEND = 0x100,   // blend, alpha test and shader choice left alone
	ZQ_D3D11_PREPARE_LIGHTING = 0x200,
	ZQ_D3D11_PREPARE_SPECULAR = 0x400,
	ZQ_D3D11_PREPARE_DEPTH_3D = 0x800,
	ZQ_D3D11_PREPARE_ADDRESS = 0x1000,     // texture addressing from the settings, else clamp
	ZQ_D3D11_PREPARE_CULL = 0x4000,        // culling from the settings, else none
	ZQ_D3D11_PREPARE_TEXTURE = 0x8000,
	ZQ_D3D11_PREPARE_ALPHA = 0x10000,      // the picture has an alpha channel
	ZQ_D3D11_PREPARE_ALPHA_TEST = 0x20000  // the picture is drawn with its transparent-colour test
};

// The screen-space vertices of the batch: layout 0 (untextured), 1 (the
// shared Vertex2D) and 2 (with blend-texture coordinates).
struct D3D11Vertex2DColor
{
	float X, Y, Z, Rhw;
	uint32_t Color;
};

struct D3D11Vertex2DBlend
{
	float X, Y, Z, Rhw;
	uint32_t Color;
	uint32_t Specular;
	float BlendU, BlendV;
	float U, V;
};

static_assert(sizeof(D3D11Vertex2DColor) == 20 && sizeof(Vertex2D) == 28 && sizeof(D3D11Vertex2DBlend) == 40,
              "batch vertices");

// The draw path's state: the batch's kind, mode and topology, and the
// caches the preparation and the shader choice compare against.
struct D3D11DrawState
{
	int32_t VertexKind;           // 0 screen-space, 1 3D
	int32_t VertexMode;           // 0 untextured, 1 textured, 2 with a blend texture
	int32_t Topology;             // D3D11_PRIMITIVE_TOPOLOGY of the batched vertices
	int32_t Skip;                 // the next flush drops the batch
	uint32_t Color;               // the packed draw colour

	int32_t PreparedFlags;        // -1 before the first preparation
	int32_t BlendMode;            // -1 before the first setting
	int32_t BlendParams[7];
	int32_t TextureAlphaTest;
	int32_t TextureAlphaBlend;
	int32_t AlphaTestMode;        // -1 the default
	int32_t AlphaTestRef;

	ID3D11Texture2D *Texture;
	ID3D11ShaderResourceView *TextureView;
	ID3D11Texture2D *BlendTexture;
	ID3D11ShaderResourceView *BlendTextureView;
	int32_t BlendWidth;
	int32_t BlendHeight;
	float BlendInvWidth;
	float BlendInvHeight;
	int32_t BlendTextureMode;     // 0 ratio, 1 border, 2 plain
	int32_t BlendRatio;
	int32_t BorderParam;
	int32_t BorderRange;

	int32_t IgnoreTextureAlpha;
	int32_t IgnoreTextureColor;   // never set on
	int32_t PixelFlag;            // never set on
	int32_t KeepTargetAlpha;      // never set on

	int32_t SelectionNeeded;
	int32_t TextureChanged;
	int32_t AlphaTestVariant;     // of the last 2D pixel-shader choice; the 3D choice takes it
};

extern D3D11DrawState D3D11Draw;

// The layout of a vertex kind and mode, and the whole vertices of it that
// the batch holds.
int D3D11_Draw_LayoutOf(int kind, int mode);
int D3D11_Draw_BatchCapacity(int layout);

// Makes room for count vertices of the topology in the batch (drawing what
// it holds first when the kind or topology differ or the batch would
// fill) and returns where to write them; NULL when the batch buffer is not
// mapped, and nothing is reserved.
void *D3D11_Draw_Reserve(int count, D3D11_PRIMITIVE_TOPOLOGY topology);
// The draw preparation when a changed flag is up or the flags differ from
// the last ones.
void D3D11_Draw_PrepareIfNeeded(int flags);
// Draws the batch and the deferred model draw before a setting changes.
void D3D11_Draw_FlushForChange(void);

// The cached setters: each returns at once when the value is the cached
// one (and the device-state force flag is clear), else draws the batch,
// stores the value and marks the shader choice. -1 without a device.
int D3D11_Draw_SetTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view);
int D3D11_Draw_SetBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width, int height);
// Mode 0: params[0] the ratio 0-255; mode 1: params[0] the border position
// 0-255, params[1] its range; mode 2: none.
int D3D11_Draw_SetBlendGraphParam(int mode, const int *params);
int D3D11_Draw_SetBlendMode(int mode, const int params[7], int textureAlphaTest, int textureAlphaBlend);
int D3D11_Draw_SetAlphaTest(int comparison, int reference);
int D3D11_Draw_SetIgnoreTextureColor(int on);
int D3D11_Draw_SetIgnoreTextureAlpha(int on);
int D3D11_Draw_SetPixelFlag(int on);
int D3D11_Draw_SetKeepTargetAlpha(int on);

// The texture and view of a graph's piece (its texture set: multisample
// texture, texture, shader-resource view, ...); NULL when it has none.
ID3D11Texture2D *D3D11_Draw_PieceTexture(const GraphTileDrawInfo *piece);
ID3D11ShaderResourceView *D3D11_Draw_PieceView(const GraphTileDrawInfo *piece);
// The shadow maps in use into view slots 8-10 of views (clamped, linear
// samplers); returns count grown to cover them.
int D3D11_Draw_CollectShadowMapViews(ID3D11ShaderResourceView **views, int count);
// Sets a piece's texture as the draw texture (the shader choice runs when
// it changed and checkSelection is set).
void D3D11_Draw_UsePieceTexture(const GraphTileDrawInfo *piece, int checkSelection);
// Sets a blend piece's texture as the blend texture, or forgets the blend
// texture for NULL.
void D3D11_Draw_UseBlendPiece(const GraphTileDrawInfo *piece);
// The 2D shader choice when a setter asked for it.
void D3D11_Draw_SelectIfNeeded(void);
// The preparation flags of a graph's picture: texture, alpha channel and
// transparent-colour test.
int D3D11_Draw_GraphFlags(const GraphRecord *graph);

// One textured quad: per corner (top-left, top-right, bottom-left,
// bottom-right) the position, the texture coordinates and the blend-texture
// coordinates (read in vertex mode 2 only).
struct D3D11QuadCorner
{
	float X, Y, U, V, BlendU, BlendV;
};

// Appends the quad as two triangles (corners 0, 1, 2 and 3, 2, 1) in the
// batch's vertex mode; -1 when the batch cannot take it.
int D3D11_Draw_AppendQuad(const D3D11QuadCorner corners[4]);

// A graph on a free quadrilateral with integer corners (top-left,
// top-right, bottom-left, bottom-right).
int D3D11_Hardware_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord *graph,
                                 GraphRecord *blendGraph, int transparent, int flag);
// One piece on four float corners in that order; noGrid 0 lets a
// quadrilateral that is no parallelogram be drawn as a grid.
int D3D11_Draw_QuadTexturePiece(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                const GraphTileDrawInfo *piece, int noGrid);

#endif
