// ZqGraphicsD3D9Texture.cpp
// The texture side of the Direct3D 9 back end: base images into texture
// levels (level 0 with its edge copies, or the whole mip chain), the check
// whether an image needs converting first, the re-creation of every
// handle's device objects after a new device, the default depth buffer,
// the colour look-up volume and the scene begin.

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Platform.h"
#include "ZqGraphicsD3D9Pool.h"
#include "ZqGraphicsD3D9Texture.h"
#include "ZqGraphicsWin.h"

#include "ZqBaseImage.h"
#include "ZqHandle.h"
#include "ZqImageConvert.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// These kinds double as the digit of the FourCC name, so the range 1 to 5 covers DXT1 to DXT5.
// Kind 0 is plain pixels for the chain code below.
const int BlockKindFirst = 1; // DXT1
const int BlockKindLast = 5;  // DXT5

D3DFORMAT BlockFourCC(int kind)
{
	// Adding the kind to the character '0' gives its digit, so kind 3 yields DXT3. This holds for
	// one-digit kinds only.
	return (D3DFORMAT)MAKEFOURCC('D', 'X', 'T', '0' + kind);
}

bool IsBlockFormat(D3DFORMAT format)
{
	for (int kind = BlockKindFirst; kind <= BlockKindLast; kind++)
		if (format == BlockFourCC(kind))
			return true;
	return false;
}

bool BlockKindMatches(const BaseImageRecord *image, D3DFORMAT format)
{
	// The range test comes first so that a plain image, or one of a kind past 5, is not turned
	// into a made-up FourCC and compared.
	int kind = image->Color.FormatKind;
	return kind >= BlockKindFirst && kind <= BlockKindLast && format == BlockFourCC(kind);
}

int LevelExtent(int size, int level)
{
	// A mip level has at least one pixel on each side: an 8 x 2 texture at level 2 is 2 x 1,
	// because 2 >> 2 would give 0.
	int value = size >> level;
	return value < 1 ? 1 : value;
}

// One locked level of a texture face, directly or through a pool surface.
struct LockedLevel
{
	// pBits points at the corner of the locked rectangle, not of the level, so everything that
	// writes here counts from that corner.
	D3DLOCKED_RECT Locked;
	// Kept from lock to unlock, because the pool path needs it again as both the source rectangle
	// and the destination corner of the upload.
	RECT Rect;
	int PoolIndex;               // -1 when locked directly
	// Borrowed from the pool together with PoolIndex. It carries no reference of its own and goes
	// back through the index.
	IDirect3DSurface9 *PoolSurface;
};

D3DCUBEMAP_FACES Face(int face)
{
	// Direct3D numbers the six cube faces 0 to 5, so the loop counters of the callers can be cast
	// directly.
	return (D3DCUBEMAP_FACES)face;
}

// Why a mip level of a converted chain could not be locked.
void LogMipLockFailure(const D3D9TextureTarget &t, bool waitFailed)
{
	Log_AddTextUtf16(waitFailed ? L"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n"
	                 : t.Cube   ? L"キューブマップミップマップテクスチャのロックに失敗しました\n"
	                            : L"ミップマップテクスチャのロックに失敗しました\n");
}

// Locks rect of a level: -1 (nothing held) when the pool gives no surface
// (waitFailed set) or the lock fails.
int LockLevel(const D3D9TextureTarget &t, int face, int level, const RECT &rect, LockedLevel *out, bool *waitFailed)
{
	// The pool fields are set before anything can fail, because UnlockLevel reads PoolIndex to
	// tell the two paths apart.
	out->Rect = rect;
	out->PoolIndex = -1;
	out->PoolSurface = NULL;
	*waitFailed = false;
	if (t.ThroughSysMem)
	{
		// The surface is requested in the size of the whole level, not of the rectangle, so that
		// the same rectangle is valid in both the pool surface and the texture level.
		int index = D3D9_WaitSysMemSurface(LevelExtent(t.Width, level), LevelExtent(t.Height, level), t.Format,
		                                   t.Async, ZQ_D3D9_POOL_WAIT_MS);
		if (index < 0)
		{
			*waitFailed = true;
			return -1;
		}
		IDirect3DSurface9 *surface = D3D9SysMemSurfacePool.Entries[index].Surface;
		if (D3D9_Surface_LockRect_Async(surface, &out->Locked, &rect, D3DLOCK_DISCARD, t.Async) != D3D_OK)
		{
			// Callers do not unlock after -1, so the surface has to go back here or it would stay
			// taken from the pool.
			D3D9_ReturnSysMemSurface(index, t.Async);
			return -1;
		}
		out->PoolIndex = index;
		out->PoolSurface = surface;
		return 0;
	}
	HRESULT result = t.Cube ? D3D9_CubeTexture_LockRect_Async((IDirect3DCubeTexture9 *)t.Texture, Face(face), level,
	                                                          &out->Locked, &rect, 0, t.Async)
	                        : D3D9_Texture_LockRect_Async((IDirect3DTexture9 *)t.Texture, level, &out->Locked, &rect,
	                                                      0, t.Async);
	return result == D3D_OK ? 0 : -1;
}

void UnlockLevel(const D3D9TextureTarget &t, int face, int level, LockedLevel *l)
{
	// A direct lock writes into the texture itself, so the unlock finishes the transfer. A pool
	// surface still has to be uploaded.
	if (l->PoolIndex < 0)
	{
		if (t.Cube)
			D3D9_CubeTexture_UnlockRect_Async((IDirect3DCubeTexture9 *)t.Texture, Face(face), level, t.Async);
		else
			D3D9_Texture_UnlockRect_Async((IDirect3DTexture9 *)t.Texture, level, t.Async);
		return;
	}
	// The pool surface must be unlocked before the upload, since UpdateSurface does not accept a
	// locked surface.
	D3D9_Surface_UnlockRect_Async(l->PoolSurface, t.Async);
	IDirect3DSurface9 *levelSurface = NULL;
	HRESULT result = t.Cube ? D3D9_CubeTexture_GetCubeMapSurface_Async((IDirect3DCubeTexture9 *)t.Texture, Face(face),
	                                                                   level, &levelSurface, t.Async)
	                        : D3D9_Texture_GetSurfaceLevel_Async((IDirect3DTexture9 *)t.Texture, level, &levelSurface,
	                                                             t.Async);
	if (result == D3D_OK && levelSurface != NULL)
	{
		// The data lands at the place it was locked for: a rectangle starting at (32, 16) in the
		// pool surface goes to (32, 16) of the level.
		POINT at = {l->Rect.left, l->Rect.top};
		D3D9_Dev_UpdateSurface_Async(l->PoolSurface, &l->Rect, levelSurface, &at, t.Async);
		// Fetching a level's surface adds a reference. Without this release the texture could not
		// be freed, nor the device reset.
		D3D9_Com_Release_Async(levelSurface, t.Async);
	}
	// Reached whether or not the level surface was obtained, so that the pool gets its entry back
	// either way.
	D3D9_ReturnSysMemSurface(l->PoolIndex, t.Async);
}

// Copies rows of bytes at the locked pitch.
void CopyRows(uint8_t *dest, int destPitch, const uint8_t *source, int sourcePitch, int rowBytes, int rows)
{
	// The two pitches may differ, and only rowBytes of each row are touched, so padding at the end
	// of a destination row keeps its contents.
	for (int y = 0; y < rows; y++)
		memcpy(dest + (size_t)y * destPitch, source + (size_t)y * sourcePitch, rowBytes);
}

// The margin next to the picture gets copies of its edge pixels.
void DuplicateEdges(const LockedLevel &l, int bytesPerPixel, int sourceWidth, int sourceHeight, int usedWidth,
                    int usedHeight, bool extraColumn, bool extraRow)
{
	// With linear filtering, a sample at the picture's border also blends in the texel beyond it.
	// After these copies that texel has the border's own colour.
	uint8_t *bits = (uint8_t *)l.Locked.pBits;
	int pitch = l.Locked.Pitch;
	// The row is moved as plain bytes and works for any pixel size, so it is done before the
	// pixel-size test that limits the column and corner copies.
	if (extraRow)
		memcpy(bits + (size_t)sourceHeight * pitch, bits + (size_t)(sourceHeight - 1) * pitch,
		       (size_t)sourceWidth * bytesPerPixel);
	if (bytesPerPixel != 2 && bytesPerPixel != 4)
		return;
	// The first margin column counted from the locked corner: with usedWidth 100 and a rectangle
	// starting at 40 it is column 60, which is filled from column 59.
	int column = usedWidth - l.Rect.left;
	if (extraColumn)
		for (int y = 0; y < sourceHeight; y++)
		{
			uint8_t *row = bits + (size_t)y * pitch;
			memcpy(row + column * bytesPerPixel, row + (column - 1) * bytesPerPixel, bytesPerPixel);
		}
	// The row copy stops at the picture's width and the column copy at its height, so neither
	// reaches the pixel where the two margins meet.
	if (extraColumn && extraRow)
	{
		int row = usedHeight - l.Rect.top;
		memcpy(bits + (size_t)row * pitch + column * bytesPerPixel,
		       bits + (size_t)(row - 1) * pitch + (column - 1) * bytesPerPixel, bytesPerPixel);
	}
}

// Converts a rectangle of the face's image into memory at dest.
int ConvertInto(void *dest, int destPitch, const D3D9TextureTarget &t, const D3D9TransferSource &s, int face,
                const RECT &sourceRect)
{
	const BaseImageRecord *image = s.Image;
	// The faces of a cube image lie one below the other, each Pitch x Height bytes long. Face 0 is
	// also the whole of an ordinary image.
	const uint8_t *pixels = (const uint8_t *)image->Pixels + (size_t)face * image->Pitch * image->Height;
	const void *alphaPixels = NULL;
	int alphaPitch = 0;
	const ColorData *alphaColor = NULL;
	if (s.AlphaImage != NULL)
	{
		// The alpha image is stepped by its own pitch and height, since its layout may differ from
		// that of the colour image.
		alphaPixels = (const uint8_t *)s.AlphaImage->Pixels + (size_t)face * s.AlphaImage->Pitch * s.AlphaImage->Height;
		alphaPitch = s.AlphaImage->Pitch;
		alphaColor = &s.AlphaImage->Color;
	}
	// Colour keying writes its result into alpha, so it needs a destination with alpha bits. It
	// gives way to an alpha image, which supplies that channel itself.
	int transFlag = s.TransColorSwitch && t.DestColor->AWidth != 0 && s.AlphaImage == NULL;
	// The converter writes at (dstX, dstY) of the memory it is given: the
	// rectangle's origin here.
	return Image_ConvertBlit(dest, destPitch, t.DestColor, pixels, image->Pitch, &image->Color, alphaPixels,
	                         alphaPitch, alphaColor, 0, 0, &sourceRect, 0, transFlag, s.TransColor, 0, 0, s.BlendGraph,
	                         0, 0);
}

// The bytes of one 4 x 4 block of a block kind: 8 for DXT1, 16 for the
// others.
int BlockBytes(const BaseImageRecord *image)
{
	// A block has 16 pixels, so its bytes are 16 x bits / 8, or twice the bits per pixel. At 4
	// bits this gives 8, at 8 bits 16.
	return image->Color.BitsPerPixel * 2;
}

// The bytes of one level of a chain: block rows for compressed kinds.
uint32_t LevelBytes(const BaseImageRecord *image, int width, int height, bool compressed)
{
	// Partly filled blocks count as whole ones: a 10 x 6 level has 3 x 2 blocks, 48 bytes in DXT1,
	// and a 1 x 1 level still takes a full block.
	if (compressed)
		return (uint32_t)BlockBytes(image) * ((height + 3) / 4) * ((width + 3) / 4);
	// Plain levels are taken as tightly packed, with no padding between rows. The image's Pitch
	// plays no part in a chain.
	return (uint32_t)height * image->Color.BytesPerPixel * width;
}

int Smallest(int a, int b, int c)
{
	int ab = a < b ? a : b;
	return ab < c ? ab : c;
}

// Copies the blocks of part (in pixels of a block level of width x height
// whose rows of blocks start at level) into a locked block level, from the
// locked rectangle's corner: as many rows and columns of blocks as the
// part, the level and the locked rectangle all hold. A tile of a wider
// picture thus gets its own blocks, never the picture's whole rows.
void CopyBlocks(const LockedLevel &l, const uint8_t *level, int width, int height, int blockBytes, const RECT &part)
{
	// A negative corner would make the source pointer start before the level's data.
	if (part.left < 0 || part.top < 0)
		return;
	int across = (width + 3) / 4, down = (height + 3) / 4;
	// The corner is rounded down to the block that holds it: a part starting at pixel 6 begins
	// with block 1, which is pixel 4.
	int x = part.left / 4, y = part.top / 4;
	// For a part and level 256 pixels wide and a locked rectangle 128 wide, the limits are 64, 32
	// and 64 blocks, so 32 are copied. Reading past the level or writing past the lock is thereby
	// excluded.
	int columns = Smallest((part.right - part.left + 3) / 4, (l.Rect.right - l.Rect.left + 3) / 4, across - x);
	int rows = Smallest((part.bottom - part.top + 3) / 4, (l.Rect.bottom - l.Rect.top + 3) / 4, down - y);
	// A corner beyond the level makes the last limit zero or negative, and nothing is copied.
	if (columns <= 0 || rows <= 0)
		return;
	// The source steps by a full row of the level's blocks even when fewer columns are copied,
	// which is how a tile skips its neighbours.
	size_t pitch = (size_t)across * blockBytes;
	CopyRows((uint8_t *)l.Locked.pBits, l.Locked.Pitch, level + (size_t)y * pitch + (size_t)x * blockBytes, (int)pitch,
	         columns * blockBytes, rows);
}

// A rectangle of level 0 at a smaller level: every edge shifted, an empty
// width or height made 1.
RECT AtLevel(const RECT &rect, int level)
{
	// Widening an empty side can push it past the level: pixels 4 to 5 of a 5-pixel image become 2
	// to 3 at level 1, which is only 2 wide. ConvertChain clips for this reason.
	RECT out = {rect.left >> level, rect.top >> level, rect.right >> level, rect.bottom >> level};
	if (out.right <= out.left)
		out.right = out.left + 1;
	if (out.bottom <= out.top)
		out.bottom = out.top + 1;
	return out;
}

// Whether two plain pixel layouts are the same, so that rows copy as they
// are.
bool SameLayout(const ColorData &a, const ColorData &b)
{
	// A palette on either side rules out a direct copy even when all the rest agrees, because
	// palette indexes mean nothing without their table.
	return a.FormatKind == b.FormatKind && a.ChannelCount == b.ChannelCount && a.BitsPerChannel == b.BitsPerChannel &&
	       a.FloatFlag == b.FloatFlag && a.BytesPerPixel == b.BytesPerPixel && a.BitsPerPixel == b.BitsPerPixel &&
	       a.RMask == b.RMask && a.GMask == b.GMask && a.BMask == b.BMask && a.AMask == b.AMask &&
	       a.MaxPaletteIndex <= 0 && b.MaxPaletteIndex <= 0;
}

// The start of one level of one face of a chain: every level of face 0,
// then every level of face 1, and so on.
const uint8_t *ChainLevel(const BaseImageRecord *image, int face, int level, bool compressed)
{
	// The offset is the sum of all levels before the wanted one. An 8 x 8 image with 4 bytes per
	// pixel and 4 levels takes 256 + 64 + 16 + 4 = 340 bytes per face, so face 1, level 1 starts
	// at 340 + 256 = 596.
	const uint8_t *data = (const uint8_t *)image->Pixels;
	// A level count of 0 is treated as a single level, so that later faces are still stepped over.
	int levels = image->LevelCount > 1 ? image->LevelCount : 1;
	for (int f = 0; f <= face; f++)
		for (int k = 0; k < levels && !(f == face && k == level); k++)
			data += LevelBytes(image, LevelExtent(image->Width, k), LevelExtent(image->Height, k), compressed);
	return data;
}

// Copies every level of every face unchanged: the blocks of the source
// rectangle's part of each level, of the texture's own kind, or plain
// pixels of the texture's layout and size.
int CopyChain(const D3D9TextureTarget &t, const D3D9TransferSource &s, const RECT &sourceRect, bool compressed)
{
	const BaseImageRecord *image = s.Image;
	int faces = t.Cube ? 6 : 1;
	for (int face = 0; face < faces; face++)
		for (int level = 0; level < image->LevelCount && level < t.Levels; level++)
		{
			// The image's and the texture's extents are worked out separately, because a block
			// chain may come from a picture larger than the texture.
			int w = LevelExtent(image->Width, level), h = LevelExtent(image->Height, level);
			RECT rect = {0, 0, LevelExtent(t.Width, level), LevelExtent(t.Height, level)};
			LockedLevel l;
			bool waitFailed;
			if (LockLevel(t, face, level, rect, &l, &waitFailed) < 0)
			{
				Log_AddTextUtf16(t.Cube && compressed ? L"キューブマップミップマップテクスチャのロックに失敗しました\n"
				                                      : L"ミップマップテクスチャのロックに失敗しました\n");
				// Levels already unlocked keep their new contents, so after a failure the texture
				// can hold a mix of old and new levels.
				return -1;
			}
			const uint8_t *data = ChainLevel(image, face, level, compressed);
			// The source rectangle is given in level 0 pixels and has to be shrunk along with the
			// level to pick the matching blocks.
			if (compressed)
				CopyBlocks(l, data, w, h, BlockBytes(image), AtLevel(sourceRect, level));
			else
			{
				// Whole rows fit without clipping only because the caller has already checked
				// equal layout and equal size.
				int rowBytes = w * image->Color.BytesPerPixel;
				CopyRows((uint8_t *)l.Locked.pBits, l.Locked.Pitch, data, rowBytes, rowBytes, h);
			}
			UnlockLevel(t, face, level, &l);
		}
	return 0;
}

// A plain chain whose layout or size is not the texture's: each level's
// part of the source rectangle is converted into the same part of the
// destination rectangle at that level, clipped to both.
int ConvertChain(const D3D9TextureTarget &t, const D3D9TransferSource &s, const RECT &sourceRect, const RECT &destRect)
{
	const BaseImageRecord *image = s.Image;
	const BaseImageRecord *alpha = s.AlphaImage;
	// The alpha image takes part only when it has plain pixels and at least as many levels as the
	// colour image; otherwise the conversion runs without it. Its row length is figured from the
	// colour image's width, so both must be equally wide.
	bool alphaChain = alpha != NULL && alpha->LevelCount >= image->LevelCount && alpha->Color.FormatKind == 0;
	int transFlag = s.TransColorSwitch && t.DestColor->AWidth != 0 && alpha == NULL;
	int faces = t.Cube ? 6 : 1;
	for (int face = 0; face < faces; face++)
		for (int level = 0; level < t.Levels; level++)
		{
			int imageWidth = LevelExtent(image->Width, level), imageHeight = LevelExtent(image->Height, level);
			// AtLevel may return an edge outside a small level, so both the source and the
			// destination rectangle are clipped to their own level before their sizes are
			// compared.
			RECT from = AtLevel(sourceRect, level);
			from.right = from.right < imageWidth ? from.right : imageWidth;
			from.bottom = from.bottom < imageHeight ? from.bottom : imageHeight;
			RECT rect = AtLevel(destRect, level);
			int levelWidth = LevelExtent(t.Width, level), levelHeight = LevelExtent(t.Height, level);
			rect.right = rect.right < levelWidth ? rect.right : levelWidth;
			rect.bottom = rect.bottom < levelHeight ? rect.bottom : levelHeight;
			int width = from.right - from.left, height = from.bottom - from.top;
			// The part is cropped to the smaller of the two sizes, not scaled: a source 64 wide
			// going into a destination 32 wide gives its left 32 pixels.
			width = width < rect.right - rect.left ? width : rect.right - rect.left;
			height = height < rect.bottom - rect.top ? height : rect.bottom - rect.top;
			// Skipped before the lock, so an empty part neither takes a pool surface nor counts as
			// a failure.
			if (width <= 0 || height <= 0)
				continue;
			from.right = from.left + width;
			from.bottom = from.top + height;
			LockedLevel l;
			bool waitFailed;
			if (LockLevel(t, face, level, rect, &l, &waitFailed) < 0)
			{
				LogMipLockFailure(t, waitFailed);
				return -1;
			}
			const void *alphaPixels = alphaChain ? ChainLevel(alpha, face, level, false) : NULL;
			// The destination position is (0, 0) because the locked pointer already stands at the
			// rectangle's corner.
			Image_ConvertBlit(l.Locked.pBits, l.Locked.Pitch, t.DestColor, ChainLevel(image, face, level, false),
			                  imageWidth * image->Color.BytesPerPixel, &image->Color, alphaPixels,
			                  alphaChain ? imageWidth * alpha->Color.BytesPerPixel : 0,
			                  alphaChain ? &alpha->Color : NULL, 0, 0, &from, 0, transFlag, s.TransColor, 0, 0,
			                  s.BlendGraph, 0, 0);
			UnlockLevel(t, face, level, &l);
		}
	return 0;
}

const wchar_t BlockMismatch[] = L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

} // namespace

int D3D9_TransferImageToTextureLevel0(const D3D9TextureTarget *target, const D3D9TransferSource *source,
                                      const RECT *sourceRect, const RECT *destRect, int usedWidth, int usedHeight)
{
	const D3D9TextureTarget &t = *target;
	const D3D9TransferSource &s = *source;
	RECT rect = *destRect;
	// A margin copy is made only where the rectangle reaches the picture's edge and the texture
	// goes on beyond it. With a picture 100 wide in a 128 texture, a rectangle ending at 100 is
	// widened to 101, while one ending at 60 is left alone.
	bool extraColumn = usedWidth < t.Width && usedWidth == rect.right;
	bool extraRow = usedHeight < t.Height && usedHeight == rect.bottom;
	rect.right += extraColumn;
	rect.bottom += extraRow;
	// Tested after the widening, so a picture of 127 pixels plus its margin column fills a 128
	// texture and counts as the whole.
	bool wholeTexture = rect.left == 0 && rect.top == 0 && rect.right == t.Width && rect.bottom == t.Height;
	bool blockCopy = wholeTexture && BlockKindMatches(s.Image, t.Format);
	if (!blockCopy && IsBlockFormat(t.Format))
	{
		// A block texture cannot take converted pixels: refused, unchanged.
		Log_AddTextUtf16(BlockMismatch);
		return -1;
	}
	int faces = t.Cube ? 6 : 1;
	int sourceWidth = sourceRect->right - sourceRect->left, sourceHeight = sourceRect->bottom - sourceRect->top;
	for (int face = 0; face < faces; face++)
	{
		LockedLevel l;
		bool waitFailed;
		if (LockLevel(t, face, 0, rect, &l, &waitFailed) < 0)
		{
			Log_AddTextUtf16(L"テクスチャのロックに失敗しました\n");
			return -1;
		}
		if (blockCopy)
		{
			const BaseImageRecord *image = s.Image;
			// A face's blocks start after the complete mip chains of the faces before it, which is
			// why the position comes from ChainLevel.
			CopyBlocks(l, ChainLevel(image, face, 0, true), image->Width, image->Height, BlockBytes(image),
			           *sourceRect);
		}
		else
		{
			ConvertInto(l.Locked.pBits, l.Locked.Pitch, t, s, face, *sourceRect);
			// Must run between the conversion and the unlock, since it reads the pixels just
			// written back from the locked memory.
			DuplicateEdges(l, t.DestColor->BytesPerPixel, sourceWidth, sourceHeight, usedWidth, usedHeight,
			               extraColumn, extraRow);
		}
		UnlockLevel(t, face, 0, &l);
	}
	return 0;
}

int D3D9_TransferImageToTextureMips(const D3D9TextureTarget *target, const D3D9TransferSource *source,
                                    const RECT *sourceRect, const RECT *destRect)
{
	const D3D9TextureTarget &t = *target;
	const D3D9TransferSource &s = *source;
	const BaseImageRecord *image = s.Image;
	bool wholeTexture = destRect->left == 0 && destRect->top == 0 && destRect->right == t.Width &&
	                    destRect->bottom == t.Height;
	// The image must bring every level the texture has. Blocks are not scaled here, so a shorter
	// block chain falls through to the refusal below.
	if (wholeTexture && image->LevelCount >= t.Levels && BlockKindMatches(image, t.Format))
		return CopyChain(t, s, *sourceRect, true);
	if (IsBlockFormat(t.Format))
	{
		Log_AddTextUtf16(BlockMismatch);
		return -1;
	}
	if (image->LevelCount >= t.Levels && image->Color.FormatKind == 0)
	{
		// Rows go in as they are only when they are the texture's own:
		// same layout, the whole image onto the whole texture, nothing to
		// key or merge. Anything else is converted level by level.
		bool whole = wholeTexture && sourceRect->left == 0 && sourceRect->top == 0 &&
		             sourceRect->right == image->Width && sourceRect->bottom == image->Height &&
		             image->Width == t.Width && image->Height == t.Height;
		// The colour key counts as work to do only when the destination has alpha bits to receive
		// it; without them the rows can still go in unchanged.
		bool plain = s.AlphaImage == NULL && !s.BlendGraph && !(s.TransColorSwitch && t.DestColor->AWidth != 0);
		if (whole && plain && SameLayout(image->Color, *t.DestColor))
			return CopyChain(t, s, *sourceRect, false);
		return ConvertChain(t, s, *sourceRect, *destRect);
	}

	// From here on the image has no usable chain, so level 0 is converted once per face and each
	// further level is halved from the one before.
	int rectWidth = destRect->right - destRect->left, rectHeight = destRect->bottom - destRect->top;
	// The work area is rounded up to powers of two so that halving leaves no odd pixel: a 100 x 60
	// rectangle is worked on as 128 x 64.
	int pw = 1, ph = 1;
	while (pw < rectWidth)
		pw <<= 1;
	while (ph < rectHeight)
		ph <<= 1;
	int bpp = t.DestColor->BytesPerPixel;
	int pitch = pw * bpp;
	// Room for two images of level 0 size, because each halving reads one half of the memory while
	// writing the other.
	uint8_t *work = (uint8_t *)Mem_Allocate((uint32_t)(2 * pitch * ph), __FILE__, __LINE__);
	if (work == NULL)
	{
		Log_AddTextUtf16(L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
		return -1;
	}
	// The area beyond the picture is zero rather than leftover memory, since the halving also
	// reads those pixels and mixes them into the smaller levels.
	memset(work, 0, (size_t)2 * pitch * ph);
	uint8_t *buffers[2] = {work, work + (size_t)pitch * ph};
	int faces = t.Cube ? 6 : 1;
	int result = 0;
	for (int face = 0; face < faces && result == 0; face++)
	{
		int w = pw, h = ph;
		for (int level = 0; level < t.Levels; level++)
		{
			// The halves swap roles with every level: level 3 is written into buffer 1 from level
			// 2 in buffer 0. Nothing older than the previous level is needed.
			uint8_t *current = buffers[level & 1];
			if (level == 0)
				ConvertInto(current, pitch, t, s, face, *sourceRect);
			else
			{
				// w and h are still the size of the previous level at this call and are halved
				// only afterwards. The pitch stays that of level 0 throughout.
				Image_DownscaleHalf(t.DestColor, current, pitch, buffers[(level - 1) & 1], pitch, 0, 0, 0, 0, w, h);
				w = w > 1 ? w / 2 : 1;
				h = h > 1 ? h / 2 : 1;
			}
			RECT rect = AtLevel(*destRect, level);
			LockedLevel l;
			bool waitFailed;
			if (LockLevel(t, face, level, rect, &l, &waitFailed) < 0)
			{
				LogMipLockFailure(t, waitFailed);
				// Setting the result ends the face loop as well, and leaving by break instead of
				// return lets the work memory be freed below.
				result = -1;
				break;
			}
			// The picture was converted to the corner of the work area, so each level is read from
			// (0, 0) wherever the destination rectangle lies.
			RECT part = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
			Image_ConvertBlit(l.Locked.pBits, l.Locked.Pitch, t.DestColor, current, pitch, t.DestColor, NULL, 0, NULL,
			                  0, 0, &part, 0, 0, 0, 0, 0, 0, 0, 0);
			UnlockLevel(t, face, level, &l);
		}
	}
	Mem_Free(work);
	return result;
}

int D3D9_ConvertImageFace(void *dest, int destPitch, const D3D9TextureTarget *target,
                          const D3D9TransferSource *source, int face, const RECT *sourceRect)
{
	// Writes to the caller's own memory and locks nothing, so the caller must supply room for the
	// whole source rectangle at destPitch.
	return ConvertInto(dest, destPitch, *target, *source, face, *sourceRect);
}

int D3D9_Hardware_CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert, int alphaKind,
                                         int *alphaNeedsConvert)
{
	D3DFORMAT format = D3D9_GetOrigTextureFormat(orig);
	auto needs = [&](int kind) {
		// A negative kind means there is no such image, and so nothing to convert.
		if (kind < 0)
			return 0;
		// A hardware texture takes blocks only of its own kind: DXT5 data needs no conversion for
		// a DXT5 texture but does for DXT3 or plain formats.
		if (orig->Format.Hardware)
			return kind >= BlockKindFirst && kind <= BlockKindLast && format != BlockFourCC(kind) ? 1 : 0;
		return kind >= 1 && kind <= 7 ? 1 : 0;
	};
	if (imageNeedsConvert != NULL)
		*imageNeedsConvert = needs(imageKind);
	if (alphaNeedsConvert != NULL)
		*alphaNeedsConvert = needs(alphaKind);
	return 0;
}

D3DFORMAT D3D9_GetOrigTextureFormat(const GraphOrigRecord *orig)
{
	// An explicit platform format wins over the table, so PixelFormat is not even looked at in
	// that case.
	if (orig->Format.PlatformFormat != 0)
		return D3D9_ExplicitFormat(orig->Format.PlatformFormat);
	// An index outside the table gives D3DFMT_UNKNOWN, which equals none of the block formats and
	// so makes every block image need conversion.
	if (orig->PixelFormat < 0 || orig->PixelFormat >= ZQ_D3D9_FORMAT_ENTRY_COUNT)
		return D3DFMT_UNKNOWN;
	return D3D9Formats.Formats[orig->PixelFormat];
}

// ---------------------------------------------------------------------------
// Re-creation of the handles' device objects

namespace
{

// A buffer handle's device buffer made again and filled from its copy.
template <typename Buffer, typename Create>
void RecreateBuffer(VertexBufferRecord *record, Create create, const wchar_t *message,
                    int (*write)(int, const void *, int, int32_t))
{
	Buffer *buffer = NULL;
	// The old pointer in Platform[0] is overwritten without a release, so the old buffer must have
	// been given up beforehand, as D3D9_ReleaseDeviceObjects arranges.
	UINT bytes = (UINT)record->ElementCount * (UINT)record->ElementSize;
	if (create(bytes, &buffer) != 0 || buffer == NULL)
	{
		Log_AddTextUtf16(message);
		record->Platform[0] = NULL;
		return;
	}
	// The slot is filled before the write, because the write function receives only the handle and
	// not the new buffer.
	record->Platform[0] = buffer;
	if (record->Memory != NULL)
		write(0, record->Memory, record->ElementCount, record->Header.Handle);
}

} // namespace


int D3D9_Hardware_RecreateDeviceObjects(void)
{
	// The system-memory objects come back first, the mirror image of the release, which drops them
	// last.
	D3D9_RecreateSysMemObjects();
	ForEachRecord<GraphRecord>(ZQ_HANDLETYPE_GRAPH, [](GraphRecord *graph) {
		if (graph->Orig != NULL)
			Graph_HardwareCreateOrigTextures(graph->Orig, 0);
	});
	ForEachRecord<ShadowMapRecord>(ZQ_HANDLETYPE_SHADOWMAP, [](ShadowMapRecord *map) {
		D3D9_Hardware_CreateShadowMap(map);
	});
	// Every live buffer handle gets its buffer back in the default pool;
	// a vertex buffer of a type the device cannot hold is refused by name.
	ForEachRecord<VertexBufferRecord>(ZQ_HANDLETYPE_VERTEXBUFFER, [](VertexBufferRecord *record) {
		if (record->Type != 0 && record->Type != 1)
		{
			Log_FormatUtf16(L"頂点バッファの種類 %d は再作成できません\n", (int)record->Type);
			record->Platform[0] = NULL;
			return;
		}
		// Type 1 passes 0, which Direct3D takes as a buffer without a fixed vertex format, to be
		// described by a declaration.
		DWORD fvf = record->Type == 0 ? 0x2D2 : 0;
		RecreateBuffer<IDirect3DVertexBuffer9>(
			record,
			[=](UINT bytes, IDirect3DVertexBuffer9 **buffer) {
				return D3D9_Dev_CreateVertexBuffer_Async(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, buffer, 0);
			},
			L"頂点バッファの作成に失敗しました\n", VertexBuffer_WriteData);
	});
	ForEachRecord<IndexBufferRecord>(ZQ_HANDLETYPE_INDEXBUFFER, [](IndexBufferRecord *record) {
		D3DFORMAT format = record->Type == 1 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
		RecreateBuffer<IDirect3DIndexBuffer9>(
			record,
			[=](UINT bytes, IDirect3DIndexBuffer9 **buffer) {
				return D3D9_Dev_CreateIndexBuffer_Async(bytes, D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT, buffer, 0);
			},
			L"インデックスバッファの作成に失敗しました\n", IndexBuffer_WriteData);
	});
	ForEachRecord<ShaderRecord>(ZQ_HANDLETYPE_SHADER, [](ShaderRecord *record) {
		// A shader can be made again only from its kept byte code. A record without it is left as
		// it is.
		if (record->Code == NULL)
			return;
		if (record->Kind == ZQ_SHADER_PIXEL)
			D3D9_Dev_CreatePixelShader((const DWORD *)record->Code, (IDirect3DPixelShader9 **)&record->Platform[0]);
		else
			D3D9_Dev_CreateVertexShader((const DWORD *)record->Code, (IDirect3DVertexShader9 **)&record->Platform[0]);
	});
	return 0;
}

int D3D9_ReleaseDeviceObjects(void)
{
	ForEachRecord<GraphRecord>(ZQ_HANDLETYPE_GRAPH, [](GraphRecord *graph) {
		// The load has to finish before Orig is read, since a loader still at work could be
		// creating or filling the very textures released here.
		Handle_WaitAsyncLoad(graph->Header.Handle);
		if (graph->Orig == NULL)
			return;
		Graph_HardwareReleaseOrigTextures(graph->Orig);
		// A negative Movie value means that no movie is attached to the graph.
		if (graph->Orig->Movie >= 0)
			Movie_ReleaseSurface(graph->Orig->Movie);
	});
	ForEachRecord<ShadowMapRecord>(ZQ_HANDLETYPE_SHADOWMAP, [](ShadowMapRecord *map) {
		D3D9_Hardware_ReleaseShadowMap(map);
	});
	ForEachRecord<VertexBufferRecord>(ZQ_HANDLETYPE_VERTEXBUFFER,
	                                  [](VertexBufferRecord *record) { D3D9_Hardware_ReleaseBufferHandle(record); });
	ForEachRecord<IndexBufferRecord>(ZQ_HANDLETYPE_INDEXBUFFER,
	                                 [](IndexBufferRecord *record) { D3D9_Hardware_ReleaseBufferHandle(record); });
	ForEachRecord<ShaderRecord>(ZQ_HANDLETYPE_SHADER, [](ShaderRecord *record) { D3D9_Hardware_ReleaseShader(record); });
	D3D9_ReleaseSysMemObjects();
	return 0;
}

// ---------------------------------------------------------------------------
// The default depth buffer, the colour look-up volume, the scene

IDirect3DSurface9 *D3D9DefaultDepthBuffer;
// Holds a reference of its own. NULL means that no volume exists, which the create function relies
// on when it is called again.
IDirect3DVolumeTexture9 *D3D9ColorLookupVolume;

int D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                          D3DFORMAT depthFormat)
{
	// Both questions are needed: the first asks whether the format works as a depth surface at
	// all, the second whether it works together with this render target format.
	if (D3D9_Direct3D9_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
	                                     depthFormat) != D3D_OK)
		return -1;
	return D3D9_Direct3D9_CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat) == D3D_OK
	           ? 0
	           : -1;
}

int D3D9_CreateZBuffer(void)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	if (D3D9DefaultDepthBuffer != NULL)
		D3D9_ReleaseAndClear(&D3D9DefaultDepthBuffer);
	Log_AddTextUtf16(L"Ｚバッファを作成します.... ");
	GraphicsSystemState &g = GraphicsSystem;
	// Without a size set by the user, the buffer becomes the next power of two covering the
	// screen: 640 x 480 gives 1024 x 512. ZBufferSizeSet is not changed, so the next call works
	// the size out again for the screen of that time.
	if (!g.ZBufferSizeSet || g.ZBufferWidth == 0 || g.ZBufferHeight == 0)
	{
		int width = 1, height = 1;
		while (width < g.MainWidth)
			width <<= 1;
		while (height < g.MainHeight)
			height <<= 1;
		g.ZBufferWidth = width;
		g.ZBufferHeight = height;
	}
	int index = 0;
	// The index counts from the 16-bit entry of the format table: 24 selects the next one, 32 the
	// one after that, and any other depth falls back to 16 bits.
	if (g.ZBufferBitDepthSet && g.ZBufferBitDepth != 0)
		index = g.ZBufferBitDepth == 24 ? 1 : g.ZBufferBitDepth == 32 ? 2 : 0;
	else
		g.ZBufferBitDepth = 16;
	// Direct3D requires a depth surface to have the same multisample type and quality as the
	// render target it is used with.
	HRESULT result = D3D9_Dev_CreateDepthStencilSurface(
		g.ZBufferWidth, g.ZBufferHeight, D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH16 + index],
		(D3DMULTISAMPLE_TYPE)g.MultiSampleCount, g.MultiSampleQuality, FALSE, &D3D9DefaultDepthBuffer, NULL);
	if (result != D3D_OK || D3D9DefaultDepthBuffer == NULL)
	{
		D3D9DefaultDepthBuffer = NULL;
		Log_AddTextUtf16(L"Ｚバッファの作成に失敗しました\n");
		return -1;
	}
	// The device is called directly here, so the cache is updated by hand. Otherwise it would go
	// on naming the surface set before.
	D3D9_Dev_SetDepthStencilSurface(D3D9DefaultDepthBuffer);
	D3D9State.DepthSurface = D3D9DefaultDepthBuffer;
	D3D9State.DepthSurfaceKnown = 1;
	// A new depth surface has undefined contents, so it is cleared to 1.0, the far end of the
	// depth range.
	D3D9_Dev_Clear(0, NULL, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

int D3D9_CreateColorLookupVolume(void)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	// Each axis has 128 steps for 256 colour values, so one cell stands for two values. With 4
	// bytes per cell the volume takes 8 MB.
	const int Edge = 128;
	if (D3D9ColorLookupVolume != NULL)
		D3D9_ReleaseAndClear(&D3D9ColorLookupVolume);
	if (D3D9_Dev_CreateVolumeTexture(Edge, Edge, Edge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &D3D9ColorLookupVolume,
	                                 NULL) != D3D_OK)
	{
		D3D9ColorLookupVolume = NULL;
		Log_AddTextUtf16(L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
		return -1;
	}
	// A default-pool volume cannot be locked, so the cells are written to a system-memory twin of
	// the same size and format and then uploaded.
	IDirect3DVolumeTexture9 *source = NULL;
	if (D3D9_Dev_CreateVolumeTexture(Edge, Edge, Edge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source, NULL) !=
	    D3D_OK)
	{
		// The volume is given up along with the failed step, so that the global does not keep one
		// that was never filled.
		D3D9_ReleaseAndClear(&D3D9ColorLookupVolume);
		Log_AddTextUtf16(
			L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
		return -1;
	}
	D3DLOCKED_BOX box;
	if (D3D9_VolumeTexture_LockBox_Async(source, 0, &box, NULL, 0, 0) != D3D_OK)
	{
		D3D9_ReleaseAndClear(&source);
		D3D9_ReleaseAndClear(&D3D9ColorLookupVolume);
		Log_AddTextUtf16(
			L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
		return -1;
	}
	for (int z = 0; z < Edge; z++)
		for (int y = 0; y < Edge; y++)
		{
			uint8_t *row = (uint8_t *)box.pBits + (size_t)z * box.SlicePitch + (size_t)y * box.RowPitch;
			for (int x = 0; x < Edge; x++)
			{
				// Cells with all three channels at 14 or below stay white: near black there is
				// hardly any hue to bring to full brightness. One channel at 16 or more is enough
				// for a real conversion.
				int r = 255, g = 255, b = 255;
				if (x >= 8 || y >= 8 || z >= 8)
					Color_ToFullHsvValue(2 * x, 2 * y, 2 * z, &r, &g, &b);
				// X8R8G8B8 lies in memory as blue, green, red and an unused byte, the reverse of
				// the order in its name.
				row[x * 4 + 0] = (uint8_t)b;
				row[x * 4 + 1] = (uint8_t)g;
				row[x * 4 + 2] = (uint8_t)r;
				row[x * 4 + 3] = 255;
			}
		}
	// The box must be unlocked before UpdateTexture can read from it.
	D3D9_VolumeTexture_UnlockBox_Async(source, 0, 0);
	D3D9_Dev_UpdateTexture(source, D3D9ColorLookupVolume);
	D3D9_ReleaseAndClear(&source);
	return 0;
}

int D3D9_EnsureSceneBegun(void)
{
	// The result is not a plain yes or no: 0 without Direct3D, 1 for a scene already open,
	// otherwise the HRESULT of the begin, where success is 0 as well. Only a negative value tells
	// of a failure.
	if (D3D9Platform.Direct3D == NULL)
		return 0;
	// BeginScene fails inside an open scene, so the flag has to follow every begin and end
	// exactly.
	if (D3D9Platform.SceneOpen == 1)
		return 1;
	HRESULT result = D3D9_Dev_BeginScene();
	if (SUCCEEDED(result))
		D3D9Platform.SceneOpen = 1;
	// Done even when the begin failed, but not when the scene was already open.
	D3D9_Draw_MarkChanged();
	return (int)result;
}
