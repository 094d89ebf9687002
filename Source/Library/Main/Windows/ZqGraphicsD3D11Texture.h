// ZqGraphicsD3D11Texture.h
// Graph textures on Direct3D 11: the device objects of each texture tile of
// a picture, their creation and release, the transfer of images into them
// (converted, with mip levels built in memory, or block data as it is), and
// the read-back of a texture into memory for locks and pixel reads.

#ifndef ZQ_GRAPHICSD3D11TEXTURE_H
#define ZQ_GRAPHICSD3D11TEXTURE_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Call.h"

#include <stdint.h>

// The objects of one tile, kept in the tile's platform block. All NULL
// until made.
struct D3D11TextureSet
{
	ID3D11Texture2D *MultiSampleTexture;     // only for a multisampled picture
	ID3D11Texture2D *Texture;                // the tile's texture, or the shared texture
	ID3D11ShaderResourceView *View;
	ID3D11RenderTargetView **TargetViews;    // faces x mip levels, render-target pictures only
	ID3D11Texture2D *DepthTexture;           // a picture with its own depth buffer
	ID3D11DepthStencilView **DepthViews;     // one per mip level
	ID3D11ShaderResourceView *DepthView;     // when the depth format can be sampled
};

static_assert(sizeof(D3D11TextureSet) <= sizeof(GraphTexturePlatform), "the tile's platform block");

inline D3D11TextureSet *D3D11_TextureSetOf(const GraphTextureTile *tile)
{
	return (D3D11TextureSet *)tile->Platform;
}

// The first tile's set of a graph's picture, or NULL when the picture has
// no textures.
D3D11TextureSet *D3D11_GraphFirstSet(const GraphRecord *graph);
// The render-target view of a set for a face and a mip level, or NULL.
ID3D11RenderTargetView *D3D11_TargetViewOf(const GraphOrigRecord *orig, const D3D11TextureSet *set, int face,
                                           int mip);

// The shared transfer buffer of the main thread: at least size bytes; -1
// when memory runs out. Freed at the back end's end.
int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t size);
int D3D11_Texture_ReleaseCommonBuffer(void);

// One tile's transfer without mip levels and with them; 0 or -1.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
    GraphOrigRecord *orig, const RECT *srcRect, const RECT *destRect, ID3D11Texture2D *texture, int textureWidth,
    int textureHeight, int usedWidth, int usedHeight, const BaseImageRecord *image, const BaseImageRecord *alphaImage,
    const ColorData *formatColor, int option1, int option2, int asyncFlag);
int D3D11_Texture_TransferImageMipMapped(GraphOrigRecord *orig, const RECT *srcRect, const RECT *destRect,
                                         ID3D11Texture2D *texture, int textureWidth, int textureHeight,
                                         const BaseImageRecord *image, const BaseImageRecord *alphaImage,
                                         const ColorData *formatColor, int option1, int option2, int asyncFlag);

// Copies a subresource of a texture into a staging texture, maps it and
// describes the rectangle (NULL: the whole level; held to the level) as an
// image; the staging texture stays mapped until the caller releases it
// with D3D11_Texture_UnmapRead. 0 or -1.
int D3D11_Texture_MapForRead(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int face, int mipLevel,
                             const RECT *rect, BaseImageRecord *imageOut, ID3D11Texture2D **stagingOut);
int D3D11_Texture_UnmapRead(ID3D11Texture2D **staging);
// Resolves the multisample texture of a set into its texture.
int D3D11_Texture_ResolvePiece(D3D11TextureSet *set, int subresource, DXGI_FORMAT format);
// Clears every pixel-shader slot that holds the view, then releases it.
int D3D11_ReleaseViewUnbinding(ID3D11ShaderResourceView *view);

// ---------------------------------------------------------------------------
// The arithmetic of the transfers

// One mip level of block data: the upload box's right and bottom, the row
// pitch and the bytes of the level.
struct D3D11BlockLevel
{
	int32_t BoxRight;
	int32_t BoxBottom;
	int32_t RowPitch;
	int32_t Bytes;
};

// Level `level` of a width x height block picture of bitsPerPixel (4 or 8).
D3D11BlockLevel D3D11_BlockLevelOf(int width, int height, int level, int bitsPerPixel);
// The box of level `level` for a rectangle of level 0: every edge shifted
// down, a box that collapsed widened to one pixel.
D3D11_BOX D3D11_MipLevelBox(const RECT *rect, int level);
// Whether a transfer into a tile repeats its last column (row) past the
// picture: the tile's texture is wider (taller) than its used part and the
// destination ends right at it.
void D3D11_EdgeRepeats(const RECT *destRect, int textureWidth, int textureHeight, int usedWidth, int usedHeight,
                       int *column, int *row);
// Holds a read rectangle (NULL: all) to a width x height level; 0, or -1
// when nothing of it lies inside.
int D3D11_ClampReadRect(const RECT *rect, int width, int height, RECT *out);
// The bytes of one face of an image with its mip levels.
uint64_t D3D11_ImageFaceBytes(const BaseImageRecord *image);
// 1 for the block kinds the device takes as they are (DXT1, DXT3, DXT5,
// both BC7 kinds).
int D3D11_IsDeviceBlockKind(int kind);

#endif
