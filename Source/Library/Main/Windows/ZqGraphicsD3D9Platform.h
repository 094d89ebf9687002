// ZqGraphicsD3D9Platform.h
// The Direct3D 9 bodies of the graphics core's device operations that do
// not draw: graph textures and the transfer of images into them, fills and
// copies, draw targets and the depth surface that goes with them, clears,
// locks and pixel reads, the present entry, the draw settings kept in
// device state or shader constants, buffer and shader handles and shadow
// maps. The bodies are declared in ZqGraphicsD3D9.h; here are the objects
// of a texture tile and the decisions the bodies take, open to the tests.

#ifndef ZQ_GRAPHICSD3D9PLATFORM_H
#define ZQ_GRAPHICSD3D9PLATFORM_H

#include "ZqGraphicsD3D9.h"

#include <stdint.h>

// The objects of one texture tile, kept in the tile's platform block. All
// NULL until made.
struct D3D9TextureSet
{
	IDirect3DBaseTexture9 *Texture;          // IDirect3DTexture9, or IDirect3DCubeTexture9 for a cube picture
	IDirect3DSurface9 *Faces[6];             // level 0 of each face; one for a plain texture
	IDirect3DSurface9 *MultiSample;          // the multisampled render surface
	IDirect3DSurface9 *Depth;                // the picture's own depth surface
};

static_assert(sizeof(D3D9TextureSet) <= sizeof(GraphTexturePlatform), "the tile's platform block");

inline D3D9TextureSet *D3D9_TextureSetOf(const GraphTextureTile *tile)
{
	return (D3D9TextureSet *)tile->Platform;
}

// The first tile's set of a graph's picture, or NULL when the picture has
// no textures.
D3D9TextureSet *D3D9_GraphFirstSet(const GraphRecord *graph);

// The Direct3D format of an explicit format code 1-22 of a picture; a
// larger code is a Direct3D format (or FourCC) itself; 0 gives
// D3DFMT_UNKNOWN.
D3DFORMAT D3D9_ExplicitFormat(uint32_t code);

// Copies the multisampled surface of a tile into the tile's surface of a
// face (whole surfaces, no filter). 0; -1 when the copy fails.
int D3D9_ResolveGraphMultiSample(GraphOrigRecord *orig, int tile, int face);

// ---------------------------------------------------------------------------
// The decisions

// What the choice of the depth surface looks at.
struct D3D9DepthInputs
{
	int32_t ShadowMap;          // the draw screen is a valid shadow map
	int32_t MaskScreen;         // the mask screen is the render target
	int32_t HasTarget;          // the draw screen is a valid graph
	int32_t TargetWidth, TargetHeight;
	int32_t TargetHasDepth;     // the graph has a depth surface of its own
	int32_t HasDepthGraph;      // a depth-buffer graph is chosen and valid
	int32_t DepthWidth, DepthHeight;
	int32_t ScreenWidth, ScreenHeight; // the draw screen's when it is no graph
	int32_t DefaultWidth, DefaultHeight; // the default depth buffer's size
};

enum D3D9DepthSource
{
	ZQ_D3D9_DEPTH_NONE = 0,
	ZQ_D3D9_DEPTH_SHADOWMAP,
	ZQ_D3D9_DEPTH_DEPTH_GRAPH,
	ZQ_D3D9_DEPTH_TARGET_OWN,
	ZQ_D3D9_DEPTH_DEFAULT
};

D3D9DepthSource D3D9_ChooseDepthSource(const D3D9DepthInputs *in);

// The constant table of a compiled shader: the count and the first of its
// 20-byte descriptions, both 0 when the code carries none.
struct D3D9ShaderConstantTable
{
	uint32_t Count;
	const void *Descriptions;
};

// Reads the constant table of a code blob of size bytes. 0 (the table
// empty when the second token is no comment); -1 when the blob is too
// short for its comment, or its count, descriptions or their names lie
// past the comment or the blob.
int D3D9_ParseShaderConstantTable(const void *code, int size, D3D9ShaderConstantTable *out);

#endif
