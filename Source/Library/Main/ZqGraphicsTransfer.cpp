// ZqGraphicsTransfer.cpp
// Images and the draw target copied into graphs, tile by tile.

#include "ZqGraphics_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Image transfer into graphs

namespace GraphicsPrivate
{

// A BaseImageRecord over a bitmap's bits, in the caller's colour format.
int DescribeBitmap(const ColorData *color, HBITMAP bitmap, BaseImageRecord *image)
{
	if (color == NULL || bitmap == NULL)
		return -1;
	EnsureSystemApisBound();
	BITMAP info;
	// GetObject reports a bits pointer for a DIB section but not for a device-dependent bitmap, so
	// the latter is refused here: it has no pixels to read in place.
	if (SystemApiTable.GetObjectA(bitmap, sizeof(info), &info) == 0 || info.bmBits == NULL || info.bmWidth <= 0)
		return -1;
	// Zeroing first leaves the fields not set below, such as CubeFaces, at 0. The record is
	// already filled when the last check fails, so callers must go by the return value.
	memset(image, 0, sizeof(*image));
	image->Color = *color;
	image->Width = info.bmWidth;
	image->Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
	// DIB rows are padded to 4 bytes, so a row of 10 bytes takes 12.
	image->Pitch = (int32_t)RoundUp4(info.bmWidthBytes);
	// The record borrows the bitmap's memory without copying it, so the bitmap must outlive the
	// record's use.
	image->Pixels = info.bmBits;
	// The format must fit the rows the bitmap has.
	if ((int64_t)color->BytesPerPixel * image->Width > image->Pitch || color->FormatKind != 0)
		return -1;
	return 0;
}

} // namespace GraphicsPrivate

namespace
{

// A 5 x 6 block-format picture is treated as 8 x 8, because its edge blocks are stored whole.
// Without this, a rectangle rounded to blocks could fail InsideImage at the right or bottom edge.
void RoundSizeToBlocks(BaseImageRecord *image)
{
	if (IsBlockFormat(image))
	{
		image->Width = (int32_t)RoundUp4(image->Width);
		image->Height = (int32_t)RoundUp4(image->Height);
	}
}

// The rectangle (left, top, width x height) lies inside the image.
bool InsideImage(const BaseImageRecord *image, int64_t left, int64_t top, int64_t width, int64_t height)
{
	// Ends are exclusive, so an end equal to the image size still fits. The 64-bit arguments keep
	// the sums from wrapping.
	return left >= 0 && top >= 0 && left + width <= image->Width && top + height <= image->Height;
}

// The palette index of the transparent-colour setting in a palette
// picture, or 0.
uint32_t PaletteTransparentIndex(const MemImgBase *base)
{
	int red, green, blue;
	SplitRgb(GraphicsSystem.TransparentColor, &red, &green, &blue);
	bool wide = base->PixelKind == ZQ_MEMIMG_KIND_XRGB8;
	// The setting is encoded in the palette's own pixel format, so entries compare as raw values.
	// Four-byte entries are compared without their top byte, two-byte entries in full. With
	// duplicate colours the lowest index wins.
	uint32_t key = Color_EncodePixel(MemImg_GetKindColorData(base->PixelKind, 0, 0), red, green, blue, 255);
	uint32_t mask = wide ? 0xFFFFFF : 0xFFFF;
	for (uint32_t i = 0; i < 256; i++)
	{
		uint32_t entry = wide ? ((const uint32_t *)base->Palette)[i] : ((const uint16_t *)base->Palette)[i];
		if ((entry & mask) == (key & mask))
			return i;
	}
	return 0;
}

// The sum is held at the int32 limits: 2147483600 + 100 gives 2147483647, where a plain addition
// would turn a right edge negative.
int32_t SaturatedAdd(int32_t a, int32_t b)
{
	int64_t sum = (int64_t)a + b;
	return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

// One axis of a transfer clipped to a piece.
bool ClipAxis(int64_t pieceStart, int64_t pieceLength, int64_t tileOffset, int64_t origin, int64_t at,
              int64_t length, LONG *textureStart, LONG *textureEnd, LONG *sourceStart, LONG *sourceEnd, int round)
{
	// The piece and the transfer are half-open spans in graph coordinates, so spans that merely
	// touch do not overlap. For a piece at 256 of length 256 and a transfer at 200 of length 100,
	// the first 56 pixels fall before the piece: t0 = 0, s0 = 56, t1 = 44, s1 = 100. The outputs
	// are untouched when false is returned.
	if (at >= pieceStart + pieceLength || at + length <= pieceStart)
		return false;
	int64_t t0, t1, s0, s1;
	if (at < pieceStart)
	{
		t0 = 0;
		s0 = pieceStart - at;
	}
	else
	{
		t0 = at - pieceStart;
		s0 = 0;
	}
	if (pieceStart + pieceLength < at + length)
	{
		t1 = pieceLength;
		s1 = pieceStart + pieceLength - at;
	}
	else
	{
		t1 = at + length - pieceStart;
		s1 = length;
	}
	// The texture span is shifted to where the piece sits in its texture, the source span to where
	// the transfer starts in the image. With tileOffset 0 and origin 10, the example above gives
	// texture 0 to 44 and source 66 to 110.
	int64_t values[4] = {t0 + tileOffset, t1 + tileOffset, s0 + origin, s1 + origin};
	LONG *outs[4] = {textureStart, textureEnd, sourceStart, sourceEnd};
	for (int i = 0; i < 4; i++)
		*outs[i] = (LONG)(round ? RoundUp4(values[i]) : values[i]);
	return true;
}

} // namespace

// Works in four steps: validate the graph and images, clip the rectangle to the room in the graph,
// decode block formats the target cannot take, then hand over to the memory-image or the hardware
// blit. Returns 0 or -1. The destination is relative to the graph, or to its whole picture when
// wholePicture is set.
int Graph_TransferImageRectCore(const RECT *rect, int destX, int destY, int32_t graph,
                                const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                int useTransColor, int wholePicture, int asyncFlag)
{
	if (!GraphicsSystem.Started || rect == NULL || image == NULL)
		return -1;
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	GraphOrigRecord *orig = record->Orig;

	// Working copies, because rounding and decoding change the records while the caller's must
	// stay as they are. An alpha image without pixels counts as no alpha image.
	BaseImageRecord source = *image, alpha;
	bool withAlpha = alphaImage != NULL && alphaImage->Pixels != NULL;
	if (withAlpha)
		alpha = *alphaImage;
	RoundSizeToBlocks(&source);
	if (withAlpha)
		RoundSizeToBlocks(&alpha);
	// A six-faced image goes into a cube graph and nowhere else, and a cube graph takes no other
	// image.
	if ((source.CubeFaces == 6) != (orig->Format.Cube != 0))
		return -1;

	int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
	// Edges move up to block boundaries, so 0 to 6 becomes 0 to 8. This matches the rounded image
	// size above.
	if (IsBlockFormat(&source))
	{
		left = RoundUp4(left);
		top = RoundUp4(top);
		right = RoundUp4(right);
		bottom = RoundUp4(bottom);
	}
	int64_t width = right - left, height = bottom - top;
	// An empty or reversed rectangle is a successful transfer of nothing, not an error.
	if (width < 1 || height < 1)
		return 0;

	// Only the part that lands inside the graph (or the picture) is read;
	// it must lie inside the image.
	int64_t roomX = wholePicture ? orig->Width : record->Width, roomY = wholePicture ? orig->Height : record->Height;
	// With room for 100 pixels and destX 80, a width of 50 is cut to 20. Clipping before the
	// bounds test lets a rectangle overrun the image as long as the overrun would not land in the
	// graph.
	if (width > roomX - destX)
		width = roomX - destX;
	if (height > roomY - destY)
		height = roomY - destY;
	// A negative destination is refused, not clipped. The alpha image must cover the same
	// rectangle as the colour image, since both are read at the same coordinates.
	if (destX < 0 || destY < 0 || width < 1 || height < 1 || !InsideImage(&source, left, top, width, height) ||
	    (withAlpha && !InsideImage(&alpha, left, top, width, height)))
		return -1;

	int convert = 0, convertAlpha = 0;
	// The software path decodes block formats in advance. For a hardware graph the answer depends
	// on the picture's format and is worked out separately for colour and alpha; -1 stands for no
	// alpha image.
	if (!orig->Format.Hardware)
	{
		convert = IsBlockFormat(&source);
		convertAlpha = withAlpha && IsBlockFormat(&alpha);
	}
	else
		Graph_HardwareCheckImageNeedsConvert(orig, source.Color.FormatKind, &convert,
		                                     withAlpha ? alpha.Color.FormatKind : -1, &convertAlpha);
	bool decoded = false, decodedAlpha = false;
	int result = 0;
	if (convert)
	{
		// The changed pixel pointer shows that a new buffer was made. Only then may the record be
		// released below, as otherwise it still points at the caller's pixels. Success itself is
		// judged by the format having become plain.
		decoded = Image_DecodeBlockCompressed(&source, 0) == 0 && source.Pixels != image->Pixels;
		result = source.Color.FormatKind == 0 ? 0 : -1;
	}
	if (result == 0 && withAlpha && convertAlpha)
	{
		decodedAlpha = Image_DecodeBlockCompressed(&alpha, 0) == 0 && alpha.Pixels != alphaImage->Pixels;
		result = alpha.Color.FormatKind == 0 ? 0 : -1;
	}
	// A failure falls through to the releases at the end instead of returning, so that a colour
	// image already decoded is freed when the alpha image fails.
	if (result < 0)
		Log_AddTextUtf16(L"標準イメージ用のメモリ確保に失敗しました\n");
	else if (!orig->Format.Hardware)
	{
		int64_t x = destX, y = destY;
		// A graph can show a part of a shared picture, and the blit addresses the picture, so the
		// part's offset is added. With wholePicture the destination is in picture coordinates
		// already.
		if (!wholePicture)
		{
			x += record->UseX;
			y += record->UseY;
		}
		result = MemImg_BltFromBaseImage(&source, withAlpha ? &alpha : NULL, &orig->Image, (int)left, (int)top,
		                                 (int)width, (int)height, (int)x, (int)y, useTransColor) < 0
		             ? -1
		             : 0;
		// Looked up after the blit, so that the index refers to the palette the picture holds from
		// now on.
		if (result == 0 && orig->Image.Base->UsePalette && orig->Image.Base->Palette != NULL)
			orig->Image.Base->TransColor = PaletteTransparentIndex(orig->Image.Base);
	}
	else
	{
		// The destination stays relative to the graph here; the hardware function receives
		// wholePicture and does its own placing.
		RECT cut = {(LONG)left, (LONG)top, (LONG)(left + width), (LONG)(top + height)};
		result = Graph_HardwareBltImageToGraph(&cut, destX, destY, graph, &source, withAlpha ? &alpha : NULL,
		                                       blendGraph, useTransColor, wholePicture, asyncFlag) < 0
		             ? -1
		             : 0;
	}
	if (decoded)
		Image_Release(&source);
	if (decodedAlpha)
		Image_Release(&alpha);
	return result;
}

int TransferBaseImageToGraph(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int x, int y,
                             int32_t graph, int useTransColor, int asyncFlag)
{
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL || image == NULL)
		return -1;
	// The source position is recorded before the transfer, so it changes even when the transfer
	// then fails.
	record->SourceX = x;
	record->SourceY = y;
	record->SourceXF = (float)x;
	record->SourceYF = (float)y;
	// The rectangle runs the image's full width from x and relies on the core's clipping. With a
	// 100 pixel image and x = 30 it spans 30 to 130: a graph 64 wide reads 30 to 94 and succeeds,
	// one 80 wide would need 110 and fails.
	RECT rect = {x, y, SaturatedAdd(x, image->Width), SaturatedAdd(y, image->Height)};
	return Graph_TransferImageRectCore(&rect, 0, 0, graph, image, alphaImage, record->Orig->Format.BlendGraph,
	                                   useTransColor, 0, asyncFlag);
}

int TransferBaseImageRectToGraph(const BaseImageRecord *image, const BaseImageRecord *alphaImage,
                                 const RECT *rect, int destX, int destY, int32_t graph, int useTransColor,
                                 int asyncFlag)
{
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL || rect == NULL)
		return -1;
	// This is the image position that would fall on the graph's top left pixel: a rectangle from
	// 40 placed at 10 gives 30.
	record->SourceX = SaturatedAdd(rect->left, -destX);
	record->SourceY = SaturatedAdd(rect->top, -destY);
	record->SourceXF = (float)record->SourceX;
	record->SourceYF = (float)record->SourceY;
	return Graph_TransferImageRectCore(rect, destX, destY, graph, image, alphaImage,
	                                   record->Orig->Format.BlendGraph, useTransColor, 0, asyncFlag);
}

namespace
{

// The image and alpha image of a transfer: the caller's, or its bitmaps
// described as images.
int TransferSources(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap, int bitmapFlag,
                    const BaseImageRecord **image, const BaseImageRecord **alphaImage, BaseImageRecord *bitmapImage,
                    BaseImageRecord *bitmapAlpha)
{
	// Without the flag the caller's pointers stay as they are. With it they are redirected to the
	// two records passed in, which must therefore live as long as the pointers are used. The alpha
	// pointer is cleared first, so a bitmap is not paired with an unrelated alpha image.
	if (!bitmapFlag)
		return 0;
	if (DescribeBitmap(bitmapColor, bitmap, bitmapImage) < 0)
		return -1;
	*image = bitmapImage;
	*alphaImage = NULL;
	if (alphaBitmap != NULL)
	{
		if (DescribeBitmap(bitmapColor, alphaBitmap, bitmapAlpha) < 0)
			return -1;
		*alphaImage = bitmapAlpha;
	}
	return 0;
}

} // namespace

int TransferBitmapOrBaseImageToGraph(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                                     int bitmapFlag, const BaseImageRecord *image,
                                     const BaseImageRecord *alphaImage, int x, int y, int32_t graph)
{
	BaseImageRecord bitmapImage, bitmapAlpha;
	const GraphCreateSettings &settings = GraphicsSystem.GraphCreate;
	if (TransferSources(bitmapColor, bitmap, alphaBitmap, bitmapFlag, &image, &alphaImage, &bitmapImage,
	                    &bitmapAlpha) < 0 ||
	    TransferBaseImageToGraph(image, alphaImage, x, y, graph, settings.TransColorOff ? 0 : 1, 0) < 0)
		return -1;
	// The restore source is set once the transfer has succeeded, and names either the bitmaps or
	// the images, whichever were used.
	if (bitmapFlag)
		Graph_SetRestoreSource(&settings.NoRestoreSource, graph, NULL, bitmapColor, bitmap, alphaBitmap, NULL, 0,
		                       NULL, 0, NULL, NULL, 0, 0, settings.TransColorOff, -1, 0);
	else
		Graph_SetRestoreSource(&settings.NoRestoreSource, graph, NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, image,
		                       alphaImage, 0, 0, settings.TransColorOff, -1, 0);
	return 0;
}

int TransferBitmapOrBaseImageRectToGraph(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                                         int bitmapFlag, const BaseImageRecord *image,
                                         const BaseImageRecord *alphaImage, const RECT *rect, int destX,
                                         int destY, int32_t graph)
{
	BaseImageRecord bitmapImage, bitmapAlpha;
	// The rectangle variant follows the same path but makes no Graph_SetRestoreSource call, as it
	// may fill just a part of the graph.
	if (TransferSources(bitmapColor, bitmap, alphaBitmap, bitmapFlag, &image, &alphaImage, &bitmapImage,
	                    &bitmapAlpha) < 0)
		return -1;
	return TransferBaseImageRectToGraph(image, alphaImage, rect, destX, destY, graph,
	                                    GraphicsSystem.GraphCreate.TransColorOff ? 0 : 1, 0);
}

int TransferDividedImageToGraphs(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int count,
                                 int columns, int rows, int columnStep, float columnStepF, int rowStep,
                                 float rowStepF, const int32_t *handles, int mirror, int useTransColor,
                                 int asyncFlag)
{
	if (!GraphicsSystem.Started || handles == NULL || count <= 0 || columns <= 0 || rows <= 0 ||
	    count > (int64_t)columns * rows)
		return -1;
	// Every graph is checked before any is written to.
	for (int i = 0; i < count; i++)
		if (PictureGraph(handles[i], asyncFlag) == NULL)
			return -1;
	// First the cell of each graph is recorded, counting the graphs that share the first one's
	// picture. The lookups pass noWait because the check above has already been through the
	// handles.
	const GraphOrigRecord *first = NULL;
	int sharing = 0;
	for (int i = 0; i < count; i++)
	{
		GraphRecord *record = PictureGraph(handles[i], 1);
		if (record == NULL)
			return -1;
		// Cells are numbered row by row: with 4 columns, index 5 is column 1 of row 1, or column 2
		// when mirrored.
		int column = i % columns, row = i / columns;
		if (mirror)
			column = columns - 1 - column;
		record->SourceX = (int32_t)((int64_t)column * columnStep);
		record->SourceY = (int32_t)((int64_t)row * rowStep);
		record->SourceXF = (float)column * columnStepF;
		record->SourceYF = (float)row * rowStepF;
		if (i == 0)
			first = record->Orig;
		if (record->Orig == first)
			sharing++;
	}
	// When one picture backs the whole set, a single transfer fills it. Going graph by graph would
	// give the same picture many separate uploads or blits.
	if (sharing == count)
	{
		RECT whole = {0, 0, first->Width, first->Height};
		return Graph_TransferImageRectCore(&whole, 0, 0, handles[0], image, alphaImage, first->Format.BlendGraph,
		                                   useTransColor, 1, asyncFlag) < 0
		           ? -1
		           : 0;
	}
	// Separate pictures are filled one at a time from the cells recorded above. A failure does not
	// stop the loop, so the remaining graphs are still filled although the result is -1.
	int result = 0;
	for (int i = 0; i < count; i++)
	{
		const GraphRecord *record = PictureGraph(handles[i], 1);
		RECT rect = {record->SourceX, record->SourceY, SaturatedAdd(record->SourceX, record->Width),
		             SaturatedAdd(record->SourceY, record->Height)};
		if (Graph_TransferImageRectCore(&rect, 0, 0, handles[i], image, alphaImage, record->Orig->Format.BlendGraph,
		                                useTransColor, 0, asyncFlag) < 0)
			result = -1;
	}
	return result;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int32_t graph)
{
	// The rectangle must have exactly the graph's size; nothing is scaled or clipped. The copy
	// reads the first render target slot.
	const GraphRecord *record = PictureGraph(graph, 0);
	if (record == NULL || record->Width != (int64_t)x2 - x1 || record->Height != (int64_t)y2 - y1)
		return -1;
	const DrawSettings &draw = GraphicsSystem.Draw;
	return Graph_CopyScreenRectToGraph(draw.RenderTargets[0], draw.RenderTargetSurfaces[0], draw.RenderTargetMips[0],
	                                   x1, y1, x2, y2, 0, 0, graph);
}

int Graph_CopyScreenRectToGraph(int32_t source, int surface, int mip, int x1, int y1, int x2, int y2, int destX,
                                int destY, int32_t graph)
{
	if (PictureGraph(graph, 0) == NULL)
		return -1;
	GraphRecord *from = PictureGraph(source, 0);
	// The graph is looked up again after the source, because that lookup may wait and the graph's
	// record may have gone or moved meanwhile.
	GraphRecord *dest = PictureGraph(graph, 1);
	if (dest == NULL)
		return -1;
	// A source that is not a picture graph stands for the screen, whose size then sets the limits.
	int64_t sourceWidth = from != NULL ? from->Width : GraphicsSystem.Draw.DrawScreenWidth;
	int64_t sourceHeight = from != NULL ? from->Height : GraphicsSystem.Draw.DrawScreenHeight;
	// Rectangles that stick out are refused, not clipped. The order matters: once 0 <= x1 < x2 is
	// known, x2 - x1 cannot overflow.
	if (x1 < 0 || x1 >= x2 || x2 > sourceWidth || y1 < 0 || y1 >= y2 || y2 > sourceHeight || destX < 0 ||
	    destY < 0 || (int64_t)destX + (x2 - x1) > dest->Width || (int64_t)destY + (y2 - y1) > dest->Height)
		return -1;
	// The destination decides the path. The software copy reads the source's memory image or the
	// software screen, and has no use for surface and mip.
	if (!dest->Orig->Format.Hardware)
	{
		const MEMIMG *image = from != NULL ? &from->Draw.Image : &GraphicsSystem.SoftScreen;
		RECT rect = {x1, y1, x2, y2};
		return MemImg_BltConvert(&dest->Draw.Image, image, &rect, destX, destY) < 0 ? -1 : 0;
	}
	return Graph_HardwareCopyDrawTargetToGraph(dest, from, source, surface, mip, (int)sourceWidth, (int)sourceHeight,
	                                           x1, y1, x2, y2, destX, destY) < 0
	           ? -1
	           : 0;
}

int Graph_ClipTransferToTile(const GraphTileDrawInfo *entry, const POINT *sourceOrigin, int width, int height,
                             int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4)
{
	// A transfer of 20 pixels at x = 10 into an entry with GraphX 0, Width 64 and TileX 32, read
	// from image column 5, gives texture 42 to 62 and source 5 to 25. Both axes must overlap;
	// after -1 the rectangles may be half written.
	if (!ClipAxis(entry->GraphX, entry->Width, entry->TileX, sourceOrigin->x, x, width, &textureRect->left,
	              &textureRect->right, &sourceRect->left, &sourceRect->right, roundTo4) ||
	    !ClipAxis(entry->GraphY, entry->Height, entry->TileY, sourceOrigin->y, y, height, &textureRect->top,
	              &textureRect->bottom, &sourceRect->top, &sourceRect->bottom, roundTo4))
		return -1;
	return 0;
}

int Graph_ClipTransferToOrigTexture(const GraphTextureTile *tile, const POINT *sourceOrigin, int width,
                                    int height, int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4)
{
	// Here the piece is the texture itself, so the tile offset is 0. Clipping to the used size
	// keeps the transfer out of the texture's unused margin.
	if (!ClipAxis(tile->X, tile->UsedWidth, 0, sourceOrigin->x, x, width, &textureRect->left, &textureRect->right,
	              &sourceRect->left, &sourceRect->right, roundTo4) ||
	    !ClipAxis(tile->Y, tile->UsedHeight, 0, sourceOrigin->y, y, height, &textureRect->top, &textureRect->bottom,
	              &sourceRect->top, &sourceRect->bottom, roundTo4))
		return -1;
	return 0;
}
