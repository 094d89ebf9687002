// ZqGraphicsD3D11TextureTransfer.cpp
// Moving images into graph textures on Direct3D 11: converted into a
// staging block and uploaded, with the last column and row repeated past
// the picture for filtering, mip levels built by halving in memory, and
// block data uploaded as it is where the texture takes it.

#include "ZqGraphicsD3D11Texture.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqImageConvert.h"
#include "ZqImageDds.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// The main thread's transfer buffer; it only grows.
struct TransferBuffer
{
	// NULL until the first request and after a failed one.
	void *Pointer;
	// Bytes available at Pointer, which can be more than the current transfer asked for; 0
	// whenever Pointer is NULL.
	uint32_t Size;
};

TransferBuffer CommonBuffer;

const wchar_t *const BlockMessage = L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// A range test over consecutive constants, so it includes DXT2 and DXT4, unlike
// D3D11_IsDeviceBlockKind.
bool IsBlockKind(int kind)
{
	return kind >= ZQ_COLOR_FORMAT_DXT1 && kind <= ZQ_COLOR_FORMAT_BC7_SRGB;
}

// The staging memory of one transfer: the shared buffer on the main thread,
// a block of its own on a loading thread.
void *TakeStaging(uint64_t size, int asyncFlag, const wchar_t *failure)
{
	// Sizes arrive in 64 bits so that a large product is caught here, before the cast to 32 bits
	// could cut it down.
	if (size > 0x7FFFFFFFu)
	{
		Log_AddTextUtf16(failure);
		return NULL;
	}
	// The shared block is only lent out: its contents last until the next transfer, and a larger
	// request may move it.
	if (!asyncFlag)
		return Graphics_D3D11_Texture_SetupCommonBuffer((uint32_t)size) < 0 ? NULL : CommonBuffer.Pointer;
	void *block = Mem_Allocate((uint32_t)size, __FILE__, __LINE__);
	if (block == NULL)
		Log_AddTextUtf16(failure);
	return block;
}

// Must get the same asyncFlag as TakeStaging, or the shared buffer would be freed or a thread's
// own block lost.
void GiveBackStaging(void *block, int asyncFlag)
{
	if (asyncFlag && block != NULL)
		Mem_Free(block);
}

bool WholeTexture(const RECT *rect, int width, int height)
{
	return rect->left == 0 && rect->top == 0 && rect->right == width && rect->bottom == height;
}

// Converts the source rectangle (and its alpha image) to (0, 0) of the
// staging block.
int ConvertInto(void *staging, int pitch, const ColorData *formatColor, const BaseImageRecord *image,
                const BaseImageRecord *alphaImage, size_t faceOffset, size_t alphaFaceOffset, const RECT *srcRect,
                uint32_t transColor, int option1, int option2)
{
	// The offsets select the cube face; image and alpha have separate ones because their formats
	// and sizes per face can differ.
	const uint8_t *source = (const uint8_t *)image->Pixels + faceOffset;
	const uint8_t *alpha = alphaImage != NULL ? (const uint8_t *)alphaImage->Pixels + alphaFaceOffset : NULL;
	// The two options are not passed in their own order: option2 goes just before the transparent
	// colour and option1 after it. D3D11_Hardware_BltImageToGraph supplies blendGraph as option1
	// and useTransColor as option2.
	return Image_ConvertBlit(staging, pitch, formatColor, source, image->Pitch, &image->Color, alpha,
	                         alphaImage != NULL ? alphaImage->Pitch : 0, alphaImage != NULL ? &alphaImage->Color : NULL,
	                         0, 0, srcRect, 0, option2, transColor, 0, 0, option1, 0, 0) < 0
	           ? -1
	           : 0;
}

// Repeats the last column and row of a width x height block of pixels
// into the column and row past it.
void RepeatEdges(uint8_t *pixels, int pitch, int bytes, int width, int height, int column, int row)
{
	// The row comes first and the column loop then runs over height + row lines, so the corner
	// pixel is filled too. The block must have room for the extra column and row.
	if (row)
		memcpy(pixels + (size_t)height * pitch, pixels + (size_t)(height - 1) * pitch, (size_t)width * bytes);
	// Columns are repeated only for pixels of 2 or 4 bytes; other sizes keep what the staging
	// block held there.
	if (column && (bytes == 2 || bytes == 4))
		for (int y = 0; y < height + row; y++)
		{
			uint8_t *line = pixels + (size_t)y * pitch;
			memcpy(line + (size_t)width * bytes, line + (size_t)(width - 1) * bytes, (size_t)bytes);
		}
}

// Same rule as the mip count used at creation, which keeps subresource numbers in step with the
// texture.
int LevelCount(const GraphOrigRecord *orig)
{
	return orig->Hard.MipLevels > 0 ? orig->Hard.MipLevels : 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Arithmetic

D3D11BlockLevel D3D11_BlockLevelOf(int width, int height, int level, int bitsPerPixel)
{
	// Sides are halved first and then rounded up to whole 4 x 4 blocks. 100 x 60 at level 2 is 25
	// x 15, so 7 x 4 blocks and a box of 28 x 16. At 4 bits per pixel a block has 8 bytes: row
	// pitch 56, level 224 bytes.
	int w = width, h = height;
	for (int i = 0; i < level; i++)
	{
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
	}
	int across = (w + 3) / 4, down = (h + 3) / 4;
	D3D11BlockLevel out;
	out.BoxRight = 4 * across;
	out.BoxBottom = 4 * down;
	out.RowPitch = across * bitsPerPixel * 2;
	out.Bytes = bitsPerPixel * across * down * 2;
	return out;
}

D3D11_BOX D3D11_MipLevelBox(const RECT *rect, int level)
{
	D3D11_BOX box;
	box.left = (UINT)(rect->left >> level);
	box.top = (UINT)(rect->top >> level);
	box.right = (UINT)(rect->right >> level);
	box.bottom = (UINT)(rect->bottom >> level);
	box.front = 0;
	box.back = 1;
	// Direct3D ignores an upload with an empty box, so small areas would vanish from the lower
	// levels. Columns 4 to 5 at level 1 become 2 to 2 and are widened to 2 to 3.
	if (box.right == box.left)
		box.right = box.left + 1;
	if (box.bottom == box.top)
		box.bottom = box.top + 1;
	return box;
}

// Both conditions must hold. With a texture 128 wide of which 100 are used, a destination ending
// at 100 repeats the column, while one ending at 60 does not, because its neighbour is still
// picture.
void D3D11_EdgeRepeats(const RECT *destRect, int textureWidth, int textureHeight, int usedWidth, int usedHeight,
                       int *column, int *row)
{
	*column = usedWidth < textureWidth && destRect->right == usedWidth ? 1 : 0;
	*row = usedHeight < textureHeight && destRect->bottom == usedHeight ? 1 : 0;
}

// Gives the distance from one cube face to the next in the image's memory.
uint64_t D3D11_ImageFaceBytes(const BaseImageRecord *image)
{
	int kind = image->Color.FormatKind;
	if (IsBlockKind(kind))
		return Image_BlockFaceSize(image->Width, image->Height, image->LevelCount, Image_BlockSize(kind));
	// A single level is measured by its pitch, padding included; a height below zero counts as no
	// rows.
	if (image->LevelCount < 2)
		return (uint64_t)image->Pitch * (uint64_t)(image->Height > 0 ? image->Height : 0);
	// Images with several levels are taken as tightly packed, without row padding. A 4 x 4 image
	// of 4-byte pixels with 3 levels has 64 + 16 + 4 = 84 bytes.
	uint64_t total = 0;
	int w = image->Width, h = image->Height;
	for (int m = 0; m < image->LevelCount; m++)
	{
		total += (uint64_t)w * image->Color.BytesPerPixel * (uint64_t)h;
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
	}
	return total;
}

// ---------------------------------------------------------------------------
// The shared transfer buffer

int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t size)
{
	// A buffer that is large enough is kept as it is, old contents included, so users must not
	// expect zeroed memory.
	if (CommonBuffer.Pointer != NULL && CommonBuffer.Size >= size)
		return 0;
	// Freed before the new allocation, so the two blocks never exist at once; nothing is carried
	// over.
	if (CommonBuffer.Pointer != NULL)
		Mem_Free(CommonBuffer.Pointer);
	// Reset ahead of the allocation, so a failure leaves the NULL and 0 pair and the next call
	// tries again.
	CommonBuffer.Size = 0;
	CommonBuffer.Pointer = Mem_Allocate(size, __FILE__, __LINE__);
	if (CommonBuffer.Pointer == NULL)
	{
		Log_AddTextUtf16(
		    L"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
		return -1;
	}
	CommonBuffer.Size = size;
	return 0;
}

// Pointer and size are reset together, so a later transfer can set the buffer up again.
int D3D11_Texture_ReleaseCommonBuffer(void)
{
	if (CommonBuffer.Pointer != NULL)
		Mem_Free(CommonBuffer.Pointer);
	CommonBuffer = TransferBuffer{};
	return 0;
}

// ---------------------------------------------------------------------------
// Transfers

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
    GraphOrigRecord *orig, const RECT *srcRect, const RECT *destRect, ID3D11Texture2D *texture, int textureWidth,
    int textureHeight, int usedWidth, int usedHeight, const BaseImageRecord *image, const BaseImageRecord *alphaImage,
    const ColorData *formatColor, int option1, int option2, int asyncFlag)
{
	// Block data is uploaded straight from the image and needs no staging; everything else is
	// converted first.
	bool block = IsBlockKind(image->Color.FormatKind);
	int faces = orig->Format.Cube ? 6 : 1;
	int column = 0, row = 0, bytes = formatColor->BytesPerPixel;
	int pitch = 0;
	void *staging = NULL;
	if (!block)
	{
		// The staging block is sized for the tile's used part plus the repeated edge, not for the
		// destination. With 100 used columns, one extra and 4-byte pixels the pitch is 101 x 4 =
		// 404.
		D3D11_EdgeRepeats(destRect, textureWidth, textureHeight, usedWidth, usedHeight, &column, &row);
		pitch = (usedWidth + column) * bytes;
		staging = TakeStaging((uint64_t)pitch * (uint64_t)(usedHeight + row), asyncFlag,
		                      L"テクスチャに画像を転送するためのメモリの確保に失敗しました"
		                      L"[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n");
		if (staging == NULL)
			return -1;
	}

	int result = 0;
	uint64_t faceBytes = D3D11_ImageFaceBytes(image);
	uint64_t alphaFaceBytes = alphaImage != NULL ? D3D11_ImageFaceBytes(alphaImage) : 0;
	for (int face = 0; face < faces; face++)
	{
		if (block)
		{
			// Block data goes only onto the whole texture; anything else
			// cannot be placed.
			if (!WholeTexture(destRect, textureWidth, textureHeight))
			{
				Log_AddTextUtf16(BlockMessage);
				result = -1;
				continue;
			}
			D3D11_BOX box = {0, 0, 0, (UINT)textureWidth, (UINT)textureHeight, 1};
			const uint8_t *data = (const uint8_t *)image->Pixels + faceBytes * face;
			// The pitch is that of a row of blocks, four pixel rows high: 128 pixels at 4 bits
			// give 128 x 4 / 2 = 256 bytes, which is 32 blocks of 8 bytes.
			D3D11_Ctx_UpdateSubresource_Async(texture, (UINT)face, &box, data,
			                                  (UINT)(textureWidth * image->Color.BitsPerPixel / 2), 0, asyncFlag);
			continue;
		}
		int width = destRect->right - destRect->left, height = destRect->bottom - destRect->top;
		// The size test must come before the conversion, which would otherwise write past a
		// staging block made for the used part.
		if (width > usedWidth || height > usedHeight ||
		    ConvertInto(staging, pitch, formatColor, image, alphaImage, (size_t)(faceBytes * face),
		                (size_t)(alphaFaceBytes * face), srcRect, orig->TransparentColor, option1, option2) < 0)
		{
			result = -1;
			break;
		}
		// Works on the destination's size, since the pixels start at (0, 0) of the block wherever
		// they go in the texture.
		RepeatEdges((uint8_t *)staging, pitch, bytes, width, height, column, row);
		// The box grows by the repeated column and row. It stays inside the texture because they
		// are set only where the used part is smaller than the texture.
		D3D11_BOX box = {(UINT)destRect->left, (UINT)destRect->top, 0, (UINT)(destRect->right + column),
		                 (UINT)(destRect->bottom + row), 1};
		// With one level per face, the face number is the subresource number. The pixels must have
		// been taken by the time this returns, as the next face overwrites the block.
		D3D11_Ctx_UpdateSubresource_Async(texture, (UINT)face, &box, staging, (UINT)pitch, 0, asyncFlag);
	}
	// Reached after failed conversions too, so a loading thread's block is freed on every path
	// from here.
	GiveBackStaging(staging, asyncFlag);
	return result;
}

// Takes one of two routes. Block data, or a whole-texture image that already has all levels in the
// texture's exact colour layout and no alpha image, is uploaded level by level. Everything else is
// converted once and its lower levels are computed here.
int D3D11_Texture_TransferImageMipMapped(GraphOrigRecord *orig, const RECT *srcRect, const RECT *destRect,
                                         ID3D11Texture2D *texture, int textureWidth, int textureHeight,
                                         const BaseImageRecord *image, const BaseImageRecord *alphaImage,
                                         const ColorData *formatColor, int option1, int option2, int asyncFlag)
{
	int levels = LevelCount(orig), faces = orig->Format.Cube ? 6 : 1;
	bool block = IsBlockKind(image->Color.FormatKind);
	bool whole = WholeTexture(destRect, textureWidth, textureHeight);
	uint64_t faceBytes = D3D11_ImageFaceBytes(image);

	// Every level present in the image: uploaded as it is.
	if (block || (whole && image->LevelCount >= levels && alphaImage == NULL &&
	              image->Color.BytesPerPixel == formatColor->BytesPerPixel &&
	              memcmp(&image->Color, formatColor, offsetof(ColorData, MaxPaletteIndex)) == 0))
	{
		// Only block data can fail this test, as the plain-pixel case has already met both
		// conditions.
		if (!whole || image->LevelCount < levels)
		{
			Log_AddTextUtf16(BlockMessage);
			return -1;
		}
		for (int face = 0; face < faces; face++)
		{
			// Faces start faceBytes apart; inside a face, data moves on by the size of each level.
			const uint8_t *data = (const uint8_t *)image->Pixels + faceBytes * face;
			for (int m = 0; m < levels; m++)
			{
				D3D11_BOX box = {0, 0, 0, 0, 0, 1};
				UINT pitch;
				uint64_t size;
				if (block)
				{
					// The box is rounded up to whole blocks, so it can be larger than the level
					// itself: a 2 x 2 level is sent as 4 x 4.
					D3D11BlockLevel level = D3D11_BlockLevelOf(textureWidth, textureHeight, m, image->Color.BitsPerPixel);
					box.right = (UINT)level.BoxRight;
					box.bottom = (UINT)level.BoxBottom;
					pitch = (UINT)level.RowPitch;
					size = (uint64_t)level.Bytes;
				}
				else
				{
					int w, h;
					Graph_MipLevelSize(textureWidth, textureHeight, m, &w, &h);
					box.right = (UINT)w;
					box.bottom = (UINT)h;
					// Rows are taken as tightly packed, the same layout D3D11_ImageFaceBytes
					// counts for images with several levels.
					pitch = (UINT)(w * image->Color.BytesPerPixel);
					size = (uint64_t)pitch * (uint64_t)h;
				}
				// All levels of a face precede the next face: level 2 of face 1 with 4 levels is 1
				// x 4 + 2 = 6.
				D3D11_Ctx_UpdateSubresource_Async(texture, (UINT)(face * levels + m), &box, data, pitch, 0, asyncFlag);
				data += size;
			}
		}
		return 0;
	}

	// Plain pixels: level 0 converted into a power-of-two work block, each
	// further level halved from the one before over the whole block (the
	// halving takes even sides only), the two halves of the block taking
	// turns. What lies past the picture is cleared first.
	int width = destRect->right - destRect->left, height = destRect->bottom - destRect->top;
	// Rounds each side up to a power of two: 100 x 60 becomes 128 x 64, while a side of 64 stays
	// 64.
	int workWidth = 1, workHeight = 1;
	while (workWidth < width)
		workWidth <<= 1;
	while (workHeight < height)
		workHeight <<= 1;
	int bytes = formatColor->BytesPerPixel, pitch = workWidth * bytes;
	// Computed in 64 bits so that TakeStaging sees the true size. 128 x 64 pixels of 4 bytes take
	// 32768 bytes per half, 65536 in all.
	uint64_t half = (uint64_t)pitch * (uint64_t)workHeight;
	uint8_t *staging = (uint8_t *)TakeStaging(half * 2, asyncFlag,
	                                          L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
	if (staging == NULL)
		return -1;
	// The shared buffer may hold pixels of an earlier transfer, which halving would blend into the
	// picture's edge. One clear serves all faces: later levels land in the top-left corner, which
	// the next face's conversion covers again.
	memset(staging, 0, (size_t)(half * 2));
	uint64_t alphaFaceBytes = alphaImage != NULL ? D3D11_ImageFaceBytes(alphaImage) : 0;
	int result = 0;
	for (int face = 0; face < faces && result == 0; face++)
	{
		// Every face starts over in the first half, whichever half the previous face ended in.
		uint8_t *current = staging, *other = staging + half;
		if (ConvertInto(current, pitch, formatColor, image, alphaImage, (size_t)(faceBytes * face),
		                (size_t)(alphaFaceBytes * face), srcRect, orig->TransparentColor, option1, option2) < 0)
		{
			result = -1;
			break;
		}
		// These follow the size of the level in current; the pitch stays that of the full block
		// throughout.
		int w = workWidth, h = workHeight;
		for (int m = 0; m < levels; m++)
		{
			if (m > 0)
			{
				// Reads current and writes other, with w and h still the size of the source level.
				// They are halved only afterwards.
				if (Image_DownscaleHalf(formatColor, other, pitch, current, pitch, 0, 0, 0, 0, w, h) < 0)
				{
					result = -1;
					break;
				}
				w = w > 1 ? w / 2 : 1;
				h = h > 1 ? h / 2 : 1;
				// After the swap, current is again the newest level, ready for the upload and as
				// source of the next halving.
				uint8_t *swap = current;
				current = other;
				other = swap;
			}
			// The box follows the destination, not the work block, so the cleared margin stays
			// out: a picture 100 wide sends 25 columns at level 2, though the work level has 32.
			D3D11_BOX box = D3D11_MipLevelBox(destRect, m);
			D3D11_Ctx_UpdateSubresource_Async(texture, (UINT)(face * levels + m), &box, current, (UINT)pitch, 0,
			                                  asyncFlag);
		}
	}
	// Both halves are one allocation, so staging is given back, never current, which may point
	// into the middle.
	GiveBackStaging(staging, asyncFlag);
	return result;
}

// Spreads one image over the tiles it touches: each tile gets its own clipped source and
// destination rectangle, then the transfer that fits its mip levels.
int D3D11_Hardware_BltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
                                   const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                   int useTransColor, int wholePicture, int asyncFlag)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Runs ahead of the checks below, so even a call with an empty rectangle flushes.
	D3D11_Hardware_FlushVertices(-1, asyncFlag);
	// An empty source is a success with nothing to copy, and it is settled before the handle is
	// looked up.
	if (srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top)
		return 0;
	GraphRecord *record = Graph_RecordFromHandle(graph, asyncFlag ? 1 : 0);
	if (record == NULL || record->Orig == NULL || image == NULL)
		return -1;
	GraphOrigRecord *orig = record->Orig;
	// Guards the format table lookup below.
	if (orig->PixelFormat < 0 || orig->PixelFormat >= ZQ_D3D11_FORMAT_ENTRY_COUNT)
		return -1;
	// A block texture takes block data as it is: the image describes it.
	int roundTo4 = IsBlockKind(image->Color.FormatKind) ? 1 : 0;
	const ColorData *formatColor = D3D11_GetFormatColorData(D3D11Formats.Formats[orig->PixelFormat]);
	// Texture formats without a colour description are accepted only with a block image; plain
	// pixels would have no layout to be converted to.
	if (formatColor == NULL && roundTo4)
		formatColor = &image->Color;
	if (formatColor == NULL)
		return -1;

	POINT origin = {srcRect->left, srcRect->top};
	int width = srcRect->right - srcRect->left, height = srcRect->bottom - srcRect->top;
	// The whole picture means all tiles of the underlying record; otherwise only those of this
	// graph's own drawing list count.
	int count = wholePicture ? orig->Hard.TileCount : record->Draw.Tiles.Count;
	for (int i = 0; i < count; i++)
	{
		RECT dest, source;
		const GraphTextureTile *tile;
		// A tile outside the destination is skipped and is not an error.
		if (Graph_ClipTransferToPart(record, i, wholePicture, &origin, width, height, destX, destY, &dest, &source,
		                             roundTo4, &tile) < 0)
			continue;
		ID3D11Texture2D *texture = D3D11_TextureSetOf(tile)->Texture;
		// Fails the call at once; tiles before this one have already been changed.
		if (texture == NULL)
			return -1;
		int result;
		// Only the variant without mip levels repeats the edge, which is why it alone receives the
		// tile's used size.
		if (LevelCount(orig) < 2)
			result = Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
			    orig, &source, &dest, texture, tile->TextureWidth, tile->TextureHeight, tile->UsedWidth,
			    tile->UsedHeight, image, alphaImage, formatColor, blendGraph, useTransColor, asyncFlag);
		else
			result = D3D11_Texture_TransferImageMipMapped(orig, &source, &dest, texture, tile->TextureWidth,
			                                              tile->TextureHeight, image, alphaImage, formatColor,
			                                              blendGraph, useTransColor, asyncFlag);
		// The first failure stops the loop and leaves the earlier tiles with their new contents.
		if (result < 0)
			return -1;
	}
	return 0;
}
