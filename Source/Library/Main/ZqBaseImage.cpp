// ZqBaseImage.cpp
// Pixel formats, colour codes, base images, the module's lookup tables and
// the YUV frame conversions.

#include "ZqBaseImage.h"

#include "ZqBaseImageWin.h"
#include "ZqGraphics.h"
#include "ZqImageConvert.h"
#include "ZqMath.h"
#include "ZqMemImg.h"
#include "ZqMemory.h"

#include <stddef.h>
#include <string.h>

// Describes pixel layouts by masks, shifts and widths, then uses that description to allocate
// images, encode and decode pixels, fill, draw, flip, premultiply and copy, and to turn YUV frames
// into 32-bit pixels or into luma and chroma planes. A ColorData is set up first by one of the
// define functions; the encode and decode helpers read it, and rectangle copies hand it to
// Image_ConvertBlit. Pixel memory belongs to its image record until Image_Release.
// Image_InitializeSystem has to run before anything reads the shared tables, which premultiplying
// does.
static_assert(offsetof(ColorData, RWidth) == 8 && offsetof(ColorData, RMask) == 16 &&
		offsetof(ColorData, MaxPaletteIndex) == 36 && offsetof(ColorData, Palette) == 40 && sizeof(ColorData) == 1064,
	"the head of ColorData is a fixed 40-byte layout");

namespace
{

// Nonzero between a successful Image_InitializeSystem and the matching Image_TerminateSystem; each
// refuses to run twice in a row.
int Initialized;
YuvConversionTablesRecord YuvTables;
// Both tables are indexed by colour first and alpha second. Swapping the indexes matters for the
// divide table, which is not symmetric.
uint8_t MultiplyTable[256][256];
uint8_t DivideTable[256][256];

// The lowest run of set bits of a mask: its first bit and its length.
void LowestRun(uint32_t mask, uint8_t *shift, uint8_t *width)
{
	*shift = 0;
	*width = 0;
	// Without this exit the search below would find no set bit and shift past bit 31.
	if (mask == 0)
		return;
	int s = 0;
	while (((mask >> s) & 1) == 0)
		s++;
	int w = 0;
	// The bound on s + w stops a mask that reaches bit 31 from being shifted by 32. For 0x7E0 the
	// result is shift 5, width 6; bits above a gap in the mask are not counted.
	while (s + w < 32 && ((mask >> (s + w)) & 1) != 0)
		w++;
	*shift = (uint8_t)s;
	*width = (uint8_t)w;
}

// The low bitsPerPixel bits all set (all 32 bits from 32 bits on).
uint32_t PixelBits(int bitsPerPixel)
{
	// Handled apart because shifting a 32-bit one by 32 is undefined in C++.
	if (bitsPerPixel >= 32)
		return 0xFFFFFFFFu;
	if (bitsPerPixel <= 0)
		return 0;
	return (1u << bitsPerPixel) - 1;
}

// Writes a mask with its shift and width into one channel's three fields.
void SetChannel(uint32_t *mask, uint8_t *shift, uint8_t *width, uint32_t value)
{
	*mask = value;
	LowestRun(value, shift, width);
}

// What every preset writes: the kind fields, the pixel size, the R, G, B
// and A channels, the X mask (with its shift and width only when asked:
// some presets keep those) and the highest palette index.
int DefinePreset(ColorData *color, int bytesPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
	uint32_t alphaMask, uint32_t xMask, bool setXRun, int maxPaletteIndex)
{
	// A zero kind and channel count mark the format as plain pixels described by masks, which
	// HasPlainPixels and Color_EncodePixel test for.
	color->FormatKind = 0;
	color->ChannelCount = 0;
	color->BitsPerChannel = 0;
	color->FloatFlag = 0;
	color->BytesPerPixel = (uint8_t)bytesPerPixel;
	color->BitsPerPixel = (uint8_t)(bytesPerPixel * 8);
	SetChannel(&color->RMask, &color->RShift, &color->RWidth, redMask);
	SetChannel(&color->GMask, &color->GShift, &color->GWidth, greenMask);
	SetChannel(&color->BMask, &color->BShift, &color->BWidth, blueMask);
	SetChannel(&color->AMask, &color->AShift, &color->AWidth, alphaMask);
	if (setXRun)
		SetChannel(&color->XMask, &color->XShift, &color->XWidth, xMask);
	else
		color->XMask = xMask;
	color->MaxPaletteIndex = maxPaletteIndex;
	return 0;
}

// A channel field scaled to 0-255: field * 255 / (2^width - 1); 0 for an
// absent channel.
int ScaleField(uint32_t value, uint32_t mask, int shift, int width)
{
	// A width of 0 would make the maximum 0 and the division below fail.
	if (width == 0)
		return 0;
	// 64 bits wide, since a 32-bit field times 255 does not fit in 32 bits.
	uint64_t field = (value & mask) >> shift;
	uint64_t maximum = (width >= 32) ? 0xFFFFFFFFull : ((1ull << width) - 1);
	// The division truncates: a 5-bit field of 16 gives 16 * 255 / 31 = 131, while the full field
	// 31 gives exactly 255.
	return (int)(field * 255 / maximum);
}

// An 8-bit channel value cut to its top width bits and moved to shift.
uint32_t PackChannel(int value, int width, int shift)
{
	uint32_t v = (uint32_t)value & 0xFF;
	// Low bits are dropped without rounding: 200 in 5 bits becomes 200 >> 3 = 25. A width of 0
	// shifts out all 8 bits, so an absent channel adds nothing.
	if (width <= 8)
		v >>= 8 - width;
	else
		v <<= width - 8;
	return v << shift;
}

// A channel field moved to the top of its byte (of its 8-bit lane).
uint32_t AlignFieldTop(uint32_t value, uint32_t mask, int shift, int width, int top)
{
	uint32_t field = (value & mask) >> shift;
	int move = top - width;
	// The low bits of the lane stay 0 rather than being scaled: a 5-bit blue of 31 with top 8
	// becomes 248, not 255. A field wider than top is shifted right and loses its low bits.
	return move >= 0 ? field << move : field >> -move;
}

// The value the fills store: for 1-byte pixels the red value is the palette
// index itself.
uint32_t FillValue(const BaseImageRecord *image, int red, int green, int blue, int alpha)
{
	// Here the palette is not searched, unlike Color_EncodePixel, which looks for the nearest
	// entry.
	if (image->Color.BytesPerPixel == 1)
		return (uint32_t)red & 0xFF;
	return Color_EncodePixel(&image->Color, red, green, blue, alpha);
}

// Clips the rectangle to the image. False when the rectangle is refused
// (it starts right of or below the image, or is empty); a rectangle that
// clips to nothing leaves width or height 0.
bool ClipRect(const BaseImageRecord *image, int *x, int *y, int *width, int *height)
{
	// Tested on the unclipped values, so a rectangle starting left of or above the image is still
	// accepted.
	if (*x >= image->Width || *width <= 0 || *y >= image->Height || *height <= 0)
		return false;
	// The far edges are summed in 64 bits so that a large x plus width cannot overflow. On a
	// 10-pixel-wide image, x = -5 with width 20 becomes x = 0, width 10; x = -5 with width 3 ends
	// at -2 and gets width 0.
	int64_t x1 = *x, y1 = *y, x2 = (int64_t)*x + *width, y2 = (int64_t)*y + *height;
	if (x1 < 0)
		x1 = 0;
	if (y1 < 0)
		y1 = 0;
	if (x2 > image->Width)
		x2 = image->Width;
	if (y2 > image->Height)
		y2 = image->Height;
	*x = (int)x1;
	*y = (int)y1;
	*width = x2 > x1 ? (int)(x2 - x1) : 0;
	*height = y2 > y1 ? (int)(y2 - y1) : 0;
	return true;
}

// Stores one ready-made pixel value over a rectangle. There are no bounds checks, so the caller
// must have clipped it to the image.
void FillRows(BaseImageRecord *image, int x, int y, int width, int height, uint32_t value)
{
	int bytes = image->Color.BytesPerPixel;
	// Pixels wider than 4 bytes, such as the 16-byte float format, do not fit in the 32-bit value
	// and are left untouched.
	if (bytes < 1 || bytes > 4)
		return;
	for (int row = 0; row < height; row++)
	{
		// The row offset is computed in pointer width, and the pitch rather than the width steps
		// between rows because rows may end in padding.
		uint8_t *p = (uint8_t *)image->Pixels + (intptr_t)(y + row) * image->Pitch + (intptr_t)x * bytes;
		for (int i = 0; i < width; i++, p += bytes)
			Image_StorePixelValue(p, bytes, value);
	}
}

// Sets up the record for a new image of the given size and bytes per pixel
// (pitch rounded up to 4 bytes) and allocates its pixels. Sizes whose byte
// count does not fit in 31 bits are refused like a failed allocation.
int AllocateImage(BaseImageRecord *image, int width, int height, int bytesPerPixel)
{
	image->Width = width;
	image->Height = height;
	image->LevelCount = 0;
	image->CubeFaces = 0;
	// The old pointer is overwritten, not freed, so a record that still owns pixels must be
	// released or saved by the caller first. On failure the record keeps the requested size with
	// no pixels and pitch 0.
	image->Pixels = NULL;
	image->Pitch = 0;
	if (width < 0 || height < 0)
		return -1;
	// Five pixels of 3 bytes take 15 bytes, and (15 + 3) / 4 * 4 gives a pitch of 16.
	int64_t pitch = ((int64_t)width * bytesPerPixel + 3) / 4 * 4;
	// The pitch is tested first; once it is below 2^31 the product with the height fits in 64
	// bits.
	if (pitch > 0x7FFFFFFF || pitch * height > 0x7FFFFFFF)
		return -1;
	image->Pitch = (int32_t)pitch;
	image->Pixels = Mem_Allocate((uint32_t)(pitch * height), __FILE__, __LINE__);
	return image->Pixels != NULL ? 0 : -1;
}

// Guards the operations that address pixels directly: block-compressed data and records without
// pixel memory fail it.
bool HasPlainPixels(const BaseImageRecord *image)
{
	return image->Color.FormatKind == 0 && image->Pixels != NULL;
}

// True when the image is exactly 32-bit ARGB 8:8:8:8.
bool IsExactArgb8(const ColorData *c)
{
	// Image_MakePremultiplied relies on this exact layout, since it addresses blue, green, red and
	// alpha as bytes 0 to 3.
	return c->FormatKind == 0 && c->ChannelCount == 0 && c->BitsPerPixel == 32 && c->BytesPerPixel == 4 &&
		c->FloatFlag == 0 && c->XMask == 0 && c->AMask == 0xFF000000u && c->RMask == 0xFF0000u &&
		c->GMask == 0xFF00u && c->BMask == 0xFFu;
}

} // namespace

// Read-only names for the private tables above. They refer to the same storage, so they show zeros
// until Image_InitializeSystem has filled it.
const YuvConversionTablesRecord &YuvConversionTables = YuvTables;
const uint8_t (&Image_AlphaMultiplyTable)[256][256] = MultiplyTable;
const uint8_t (&Image_AlphaDivideTable)[256][256] = DivideTable;

// ---- Pixel formats ----------------------------------------------------

int Color_DefineFormat(ColorData *color, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
	uint32_t blueMask, uint32_t alphaMask, int channelCount, int bitsPerChannel, int floatFlag)
{
	memset(color, 0, sizeof(*color));
	// Nonzero component counts take precedence and the masks are then ignored: masks and
	// BitsPerPixel stay 0 from the memset. Four channels of 32 bits give 4 * 32 / 8 = 16 bytes per
	// pixel.
	if (channelCount != 0 && bitsPerChannel != 0)
	{
		color->ChannelCount = (uint8_t)channelCount;
		color->BitsPerChannel = (uint8_t)bitsPerChannel;
		color->FloatFlag = (uint8_t)floatFlag;
		color->BytesPerPixel = (uint8_t)(channelCount * bitsPerChannel / 8);
		return 0;
	}
	color->BitsPerPixel = (uint8_t)bitsPerPixel;
	color->BytesPerPixel = (uint8_t)(bitsPerPixel / 8);
	// The X mask collects the pixel bits no channel claims. A 16-bit format with 5-5-5 masks
	// covering 0x7FFF gets 0xFFFF & ~0x7FFF = 0x8000.
	color->XMask = PixelBits(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
	SetChannel(&color->RMask, &color->RShift, &color->RWidth, redMask);
	SetChannel(&color->GMask, &color->GShift, &color->GWidth, greenMask);
	SetChannel(&color->BMask, &color->BShift, &color->BWidth, blueMask);
	SetChannel(&color->AMask, &color->AShift, &color->AWidth, alphaMask);
	LowestRun(color->XMask, &color->XShift, &color->XWidth);
	return 0;
}

int Color_DefineArgb8(ColorData *color)
{
	return DefinePreset(color, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, true, 0);
}

// Red sits in the lowest byte, so in little-endian memory the bytes run red, green, blue, alpha.
int Color_DefineAbgr8(ColorData *color)
{
	return DefinePreset(color, 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, true, 0);
}

// The top byte is an X mask rather than alpha. Color_EncodePixel adds the X mask to its result, so
// encoded pixels carry 0xFF there.
int Color_DefineXrgb8(ColorData *color)
{
	return DefinePreset(color, 4, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u, true, 0);
}

// XShift and XWidth keep their earlier values here, unlike in the 24-bit preset with red lowest,
// which resets them.
int Color_DefineRgb24(ColorData *color)
{
	return DefinePreset(color, 3, 0xFF0000, 0xFF00, 0xFF, 0, 0, false, 0);
}

int Color_DefineBgr24(ColorData *color)
{
	return DefinePreset(color, 3, 0xFF, 0xFF00, 0xFF0000, 0, 0, true, 0);
}

int Color_DefineR5G6B5(ColorData *color)
{
	return DefinePreset(color, 2, 0xF800, 0x7E0, 0x1F, 0, 0, false, 0);
}

// The spare top bit is in the X mask, so encoded pixels have 0x8000 set.
int Color_DefineX1R5G5B5(ColorData *color)
{
	return DefinePreset(color, 2, 0x7C00, 0x3E0, 0x1F, 0, 0x8000, false, 0);
}

// Sets the layout but leaves the 256 palette entries as they are; the caller has to fill them.
// Color_EncodePixel branches on the 1-byte size before it would use these masks.
int Color_DefinePal8Layout(ColorData *color)
{
	return DefinePreset(color, 1, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u, false, 255);
}

// Each palette entry has its own index as red, green and blue, so a pixel byte is directly its
// brightness.
int Color_DefineGray8(ColorData *color)
{
	Color_DefinePal8Layout(color);
	for (int i = 0; i < 256; i++)
		color->Palette[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
	return 0;
}

int Color_DefinePal8(ColorData *color, int alphaFlag)
{
	Color_DefinePal8Layout(color);
	if (alphaFlag)
	{
		// The top byte moves from the X mask to alpha, so that no bit belongs to both.
		SetChannel(&color->AMask, &color->AShift, &color->AWidth, 0xFF000000u);
		color->XMask = 0;
	}
	// A 3-3-2 colour cube: red in the low bits, blue in the high ones.
	for (int i = 0; i < 256; i++)
	{
		ColorPaletteEntry &e = color->Palette[i];
		// Index 100 is binary 01 100 100: red 4 gives 4 * 255 / 7 = 145, green 4 gives 145 and
		// blue 1 gives 85. Blue has two bits, and its steps of 85 reach 255 at 3.
		e.Red = (uint8_t)((i & 7) * 255 / 7);
		e.Green = (uint8_t)(((i >> 3) & 7) * 255 / 7);
		e.Blue = (uint8_t)(((i >> 6) & 3) * 85);
		e.Alpha = alphaFlag ? 255 : 0;
	}
	return 0;
}

// Derives the X mask again from the four channel masks, for use after those or their widths have
// changed.
int Color_UpdateUnusedMask(ColorData *color)
{
	color->XMask = 0;
	// When the channel widths add up to the pixel size no bit is spare, and the mask stays 0.
	if (color->RWidth + color->GWidth + color->BWidth + color->AWidth == color->BitsPerPixel)
		return 0;
	if (color->BitsPerPixel != 0)
		color->XMask = PixelBits(color->BitsPerPixel) & ~(color->RMask | color->GMask | color->BMask | color->AMask);
	return 0;
}

// Scans the pixel bytes, not the palette. The result is -1 for an image without 1-byte plain
// pixels and 0 for an empty one.
int Image_FindMaxPaletteIndex(const BaseImageRecord *image)
{
	if (image->Color.FormatKind != 0 || image->Color.BytesPerPixel != 1 || image->Pixels == NULL)
		return -1;
	int highest = 0;
	for (int y = 0; y < image->Height; y++)
	{
		const uint8_t *row = (const uint8_t *)image->Pixels + (intptr_t)y * image->Pitch;
		for (int x = 0; x < image->Width; x++)
		{
			// No index can be higher, so the scan ends here.
			if (row[x] == 255)
				return 255;
			if (row[x] > highest)
				highest = row[x];
		}
	}
	return highest;
}

// ---- Colour codes -----------------------------------------------------

namespace
{

// Selects between the fixed 8-8-8 code with a full top byte and the layout of the software screen
// format. Encoding and decoding both ask here, so a code must be decoded in the same mode it was
// made in.
bool ScreenCodesAreHardware(void)
{
	return GraphicsSystem.HardwareRendering == 1 && GraphicsSystem.SoftwareColor == 0;
}

// A depth other than 16 bits selects kind 1.
const ColorData *ScreenColorData(void)
{
	return MemImg_GetKindColorData(GraphicsSystem.ScreenColorBits == 16 ? 0 : 1, 0, 0);
}

} // namespace

uint32_t Color_EncodeScreenColor(int red, int green, int blue)
{
	// Green and blue are not masked, so they must lie in 0 to 255 or they spill into the
	// neighbouring fields.
	if (ScreenCodesAreHardware())
		return 0xFF000000u | ((uint32_t)red & 0xFF) << 16 | (uint32_t)green << 8 | (uint32_t)blue;
	const ColorData *c = ScreenColorData();
	return PackChannel(red, c->RWidth, c->RShift) + PackChannel(green, c->GWidth, c->GShift) +
		PackChannel(blue, c->BWidth, c->BShift) + c->XMask;
}

int Color_DecodeScreenColor(uint32_t code, int *red, int *green, int *blue)
{
	if (ScreenCodesAreHardware())
	{
		*red = (int)((code >> 16) & 0xFF);
		*green = (int)((code >> 8) & 0xFF);
		*blue = (int)(code & 0xFF);
		return 0;
	}
	// Bits dropped by encoding do not come back: with 5-bit red, 200 is stored as 25 and decoded
	// as 25 * 255 / 31 = 205.
	const ColorData *c = ScreenColorData();
	*red = ScaleField(code, c->RMask, c->RShift, c->RWidth);
	*green = ScaleField(code, c->GMask, c->GShift, c->GWidth);
	*blue = ScaleField(code, c->BMask, c->BShift, c->BWidth);
	return 0;
}

uint32_t Color_EncodePixel(const ColorData *color, int red, int green, int blue, int alpha)
{
	// Formats given as 8-bit components have no masks to use. Red goes into the lowest byte and
	// the further channels follow upwards.
	if (color->ChannelCount != 0 && color->BitsPerChannel == 8)
	{
		switch (color->ChannelCount)
		{
		case 1:
			return (uint32_t)red;
		case 2:
			return (uint32_t)red | (uint32_t)green << 8;
		case 3:
			return (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16;
		default:
			return (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16 | ((uint32_t)alpha & 0xFF) << 24;
		}
	}
	if (color->BytesPerPixel == 1)
	{
		// The nearest palette entry; on a tie the first one.
		int best = 0;
		// Starts above any possible distance, so the first entry is always taken. The distance is
		// the sum of squared differences, and alpha has no part in the choice.
		int64_t bestDistance = INT64_MAX;
		for (int i = 0; i < 256; i++)
		{
			const ColorPaletteEntry &e = color->Palette[i];
			int64_t dr = e.Red - red, dg = e.Green - green, db = e.Blue - blue;
			int64_t distance = dr * dr + dg * dg + db * db;
			if (distance < bestDistance)
			{
				bestDistance = distance;
				best = i;
			}
		}
		return (uint32_t)best;
	}
	// Adding works like combining bits because each channel is cut to its own field, and the X
	// mask covers bits outside the channels.
	uint32_t value = PackChannel(blue, color->BWidth, color->BShift) + PackChannel(green, color->GWidth, color->GShift) +
		PackChannel(red, color->RWidth, color->RShift) + color->XMask;
	if (color->AWidth != 0)
		value += PackChannel(alpha, color->AWidth, color->AShift);
	return value;
}

int Color_DecodePixel(const ColorData *color, uint32_t value, int *red, int *green, int *blue, int *alpha)
{
	const ColorData *c = color;
	// With 8-bit fields scaling by 255 / 255 changes nothing, so the bits are taken directly. Any
	// output pointer may be null.
	if (c->RWidth == 8 && c->GWidth == 8 && c->BWidth == 8)
	{
		if (red)
			*red = (int)((value & c->RMask) >> c->RShift);
		if (green)
			*green = (int)((value & c->GMask) >> c->GShift);
		if (blue)
			*blue = (int)((value & c->BMask) >> c->BShift);
		// On this path a format without alpha leaves *alpha as the caller set it, whereas the
		// general path below writes 0.
		if (alpha && c->AWidth == 8)
			*alpha = (int)((value & c->AMask) >> c->AShift);
		else if (alpha && c->AWidth != 0)
			*alpha = ScaleField(value, c->AMask, c->AShift, c->AWidth);
		return 0;
	}
	if (red)
		*red = ScaleField(value, c->RMask, c->RShift, c->RWidth);
	if (green)
		*green = ScaleField(value, c->GMask, c->GShift, c->GWidth);
	if (blue)
		*blue = ScaleField(value, c->BMask, c->BShift, c->BWidth);
	if (alpha)
		*alpha = ScaleField(value, c->AMask, c->AShift, c->AWidth);
	return 0;
}

// Returns one pixel as 32-bit ARGB without checking x and y, which must lie inside the image.
uint32_t Image_ReadPixelArgb(const BaseImageRecord *image, int x, int y)
{
	if (image->Pixels == NULL)
		return 0;
	const ColorData *c = &image->Color;
	int bytes = c->BytesPerPixel;
	uint32_t value = 0;
	// Other pixel sizes leave value at 0, so palette and wide float images read as 0 here; no
	// palette lookup takes place.
	if (bytes >= 2 && bytes <= 4)
		value = Image_LoadPixelValue(
			(const uint8_t *)image->Pixels + (intptr_t)y * image->Pitch + (intptr_t)x * bytes, bytes);
	// The tops 8, 16 and 24 place blue, green and red in their bytes. For a 6-bit green the field
	// moves left by 16 - 6 = 10.
	uint32_t code = AlignFieldTop(value, c->BMask, c->BShift, c->BWidth, 8) |
		AlignFieldTop(value, c->GMask, c->GShift, c->GWidth, 16) |
		AlignFieldTop(value, c->RMask, c->RShift, c->RWidth, 24);
	if (c->AWidth != 0)
		code |= AlignFieldTop(value, c->AMask, c->AShift, c->AWidth, 32);
	return code;
}

// Each value is cut to its low 8 bits, not clamped: 256 becomes 0 and -1 becomes 255.
uint32_t Color_PackArgb8(int red, int green, int blue, int alpha)
{
	return ((uint32_t)alpha & 0xFF) << 24 | ((uint32_t)red & 0xFF) << 16 | ((uint32_t)green & 0xFF) << 8 |
		((uint32_t)blue & 0xFF);
}

FloatColor *Color_MakeFloatRgba(FloatColor *color, float red, float green, float blue, float alpha)
{
	color->r = red;
	color->g = green;
	color->b = blue;
	color->a = alpha;
	return color;
}

// ---- Base images ------------------------------------------------------

int Image_CreateArgb8(int width, int height, BaseImageRecord *image)
{
	Color_DefineArgb8(&image->Color);
	return AllocateImage(image, width, height, 4);
}

int Image_CreateXrgb8(int width, int height, BaseImageRecord *image)
{
	Color_DefineXrgb8(&image->Color);
	return AllocateImage(image, width, height, 4);
}

int Image_CreatePal8(int width, int height, BaseImageRecord *image, int alphaFlag)
{
	Color_DefinePal8(&image->Color, alphaFlag);
	return AllocateImage(image, width, height, 1);
}

// This format is described by component counts alone: the masks are all 0, and Image_ReadPixelRgba
// goes by the float flag instead.
int Image_CreateArgbF32(int width, int height, BaseImageRecord *image)
{
	memset(&image->Color, 0, sizeof(image->Color));
	image->Color.ChannelCount = 4;
	image->Color.BitsPerChannel = 32;
	image->Color.FloatFlag = 1;
	image->Color.BytesPerPixel = 16;
	return AllocateImage(image, width, height, 16);
}

int Image_Release(BaseImageRecord *image)
{
	if (image->Pixels != NULL)
		Mem_Free(image->Pixels);
	// Clearing the whole record means a second release finds no pointer and frees nothing.
	memset(image, 0, sizeof(*image));
	return 0;
}

// Makes a view that shares the source's pixels. It must not outlive them and must not be passed to
// Image_Release, which would free an address inside the source's block.
int Image_MakeSubImage(const BaseImageRecord *source, int x1, int y1, int x2, int y2, BaseImageRecord *view)
{
	// x2 and y2 are exclusive, so x1 = 2 and x2 = 5 give a width of 3. Images with more than one
	// level are refused.
	if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > source->Width || y2 > source->Height ||
		source->Color.FormatKind != 0 || source->LevelCount > 1)
		return -1;
	*view = *source;
	view->Width = x2 - x1;
	view->Height = y2 - y1;
	// The pitch copied from the source stays in force, so stepping down a row in the view still
	// skips a full source row.
	view->Pixels = (uint8_t *)source->Pixels + (intptr_t)x1 * source->Color.BytesPerPixel +
		(intptr_t)y1 * source->Pitch;
	return 0;
}

// The pixel operations below work on plain pixels only: block data has no
// rows of pixels to address, so a block-compressed image is refused, and so
// is an image without pixel memory.

int Image_ClearRect(BaseImageRecord *image, int x, int y, int width, int height)
{
	// The raw bytes are set to 0 whatever the format, so wide float pixels are cleared too and
	// palette pixels get index 0.
	if (!HasPlainPixels(image) || !ClipRect(image, &x, &y, &width, &height))
		return -1;
	int bytes = image->Color.BytesPerPixel;
	for (int row = 0; row < height; row++)
		Mem_Fill((uint8_t *)image->Pixels + (intptr_t)(y + row) * image->Pitch + (intptr_t)x * bytes, 0,
			(uint32_t)width * bytes);
	return 0;
}

int Image_FillRect(BaseImageRecord *image, int x, int y, int width, int height, int red, int green, int blue,
	int alpha)
{
	if (!HasPlainPixels(image) || !ClipRect(image, &x, &y, &width, &height))
		return -1;
	FillRows(image, x, y, width, height, FillValue(image, red, green, blue, alpha));
	return 0;
}

int Image_Fill(BaseImageRecord *image, int red, int green, int blue, int alpha)
{
	if (!HasPlainPixels(image))
		return -1;
	// The rectangle is the whole image, so no clipping is needed.
	FillRows(image, 0, 0, image->Width, image->Height, FillValue(image, red, green, blue, alpha));
	return 0;
}

namespace
{

// Carries what stays the same during one circle, so the colour is encoded only once.
struct CircleCanvas
{
	BaseImageRecord *Image;
	uint32_t Value;
	int Bytes;
	uint8_t *RowDone; // filled circles: one byte per row, set once drawn
};

void CirclePoint(CircleCanvas *canvas, int64_t x, int64_t y)
{
	BaseImageRecord *image = canvas->Image;
	// Checked for each point, which lets a circle hang partly or wholly outside the image.
	if (x < 0 || y < 0 || x >= image->Width || y >= image->Height)
		return;
	Image_StorePixelValue((uint8_t *)image->Pixels + y * image->Pitch + x * canvas->Bytes, canvas->Bytes, canvas->Value);
}

// Draws the span x1..x2 of row y unless that row already has its span.
void CircleSpan(CircleCanvas *canvas, int64_t y, int64_t x1, int64_t x2)
{
	BaseImageRecord *image = canvas->Image;
	// The first span for a row wins. Near the diagonal the two octants reach the same rows, and
	// this keeps them from being drawn again.
	if (y < 0 || y >= image->Height || canvas->RowDone[y])
		return;
	canvas->RowDone[y] = 1;
	// Trimming before the loop keeps a huge radius from walking through columns outside the image.
	if (x1 < 0)
		x1 = 0;
	if (x2 >= image->Width)
		x2 = image->Width - 1;
	for (int64_t x = x1; x <= x2; x++)
		CirclePoint(canvas, x, y);
}

} // namespace

int Image_DrawCircle(BaseImageRecord *image, int centerX, int centerY, int radius, int red, int green, int blue,
	int alpha, int filled)
{
	if (!HasPlainPixels(image))
		return -1;
	// A 1-byte image gets the nearest palette entry here, whereas Image_FillRect takes red as the
	// index.
	CircleCanvas canvas = {image, Color_EncodePixel(&image->Color, red, green, blue, alpha),
		image->Color.BytesPerPixel, NULL};
	if (canvas.Bytes < 1 || canvas.Bytes > 4)
		return 0;
	const int64_t cx = centerX, cy = centerY, r = radius;
	// Integer circle stepping: x grows by one per pass and the sign of d decides whether y drops.
	// For radius 3, d starts at -3 and the octant points are (0,3), (1,3) and (2,2), after which y
	// is 1, x is 3 and the loop ends.
	int64_t x = 0, y = r, d = 3 - 2 * r;
	if (filled)
	{
		canvas.RowDone = (uint8_t *)Mem_AllocZero((uint32_t)(image->Height > 0 ? image->Height : 0), __FILE__,
			__LINE__);
		if (canvas.RowDone == NULL)
			return -1;
		CircleSpan(&canvas, cy, cx - r, cx + r);
		// True for radius 0 and 1, where y drops in the very first pass; the top and bottom rows
		// would otherwise be missed. For larger circles the loop draws them.
		if (d >= 0)
		{
			CircleSpan(&canvas, cy + r, cx, cx);
			CircleSpan(&canvas, cy - r, cx, cx);
		}
	}
	else
	{
		CirclePoint(&canvas, cx + r, cy);
		CirclePoint(&canvas, cx - r, cy);
		CirclePoint(&canvas, cx, cy + r);
		CirclePoint(&canvas, cx, cy - r);
	}
	// The first pass only steps, because the points for x = 0 have been drawn above.
	for (bool first = true;; first = false)
	{
		if (!first)
		{
			// Past the diagonal the mirrored points already cover the rest of the circle.
			if (y < x)
				break;
			if (filled)
			{
				CircleSpan(&canvas, cy + x, cx - y, cx + y);
				CircleSpan(&canvas, cy - x, cx - y, cx + y);
				// Row y is filled just before y drops, when x is at its largest for that row.
				// Drawing earlier would mark the row done with too short a span.
				if (d >= 0)
				{
					CircleSpan(&canvas, cy + y, cx - x, cx + x);
					CircleSpan(&canvas, cy - y, cx - x, cx + x);
				}
			}
			else
			{
				CirclePoint(&canvas, cx + x, cy + y);
				CirclePoint(&canvas, cx - x, cy + y);
				CirclePoint(&canvas, cx + x, cy - y);
				CirclePoint(&canvas, cx - x, cy - y);
				CirclePoint(&canvas, cx + y, cy + x);
				CirclePoint(&canvas, cx - y, cy + x);
				CirclePoint(&canvas, cx + y, cy - x);
				CirclePoint(&canvas, cx - y, cy - x);
			}
		}
		// A negative d keeps y and moves sideways; otherwise the step is diagonal. Both increments
		// use the old x and y, so they must come before the changes below.
		if (d < 0)
			d += 4 * x + 6;
		else
		{
			d += 4 * (x - y) + 10;
			y--;
		}
		x++;
	}
	if (canvas.RowDone != NULL)
		Mem_Free(canvas.RowDone);
	return 0;
}

namespace
{

// Decompresses a block-compressed image and checks (x, y); the address of
// the pixel, or NULL when the pixel cannot be reached.
uint8_t *PixelAddress(BaseImageRecord *image, int x, int y)
{
	if (Image_DecodeBlockCompressed(image, 1) < 0)
		return NULL;
	// As unsigned numbers negative coordinates become very large, so one comparison per axis
	// checks both ends.
	if ((unsigned)x >= (unsigned)image->Width || (unsigned)y >= (unsigned)image->Height || image->Pixels == NULL)
		return NULL;
	return (uint8_t *)image->Pixels + (intptr_t)y * image->Pitch + (intptr_t)x * image->Color.BytesPerPixel;
}

// Truncation towards zero, held inside the int range.
int TruncateToInt(float value)
{
	// Written as a negated comparison so that NaN lands here too, and gives 0.
	if (!(value > -2147483648.0f))
		return value != value ? 0 : INT32_MIN;
	// Float cannot hold INT32_MAX exactly, so the test is against 2^31. Converting a value outside
	// the int range would be undefined.
	if (value >= 2147483648.0f)
		return INT32_MAX;
	return (int)value;
}

} // namespace

int Image_ReadPixelRgba(BaseImageRecord *image, int x, int y, int *red, int *green, int *blue, int *alpha)
{
	// Taken before the format is examined, because decoding block data changes the image, which is
	// also why the image parameter is not const.
	uint8_t *p = PixelAddress(image, x, y);
	if (p == NULL)
		return -1;
	const ColorData *c = &image->Color;
	if (c->ChannelCount != 0 && c->FloatFlag)
	{
		if (c->BitsPerChannel != 16 && c->BitsPerChannel != 32)
			return -1;
		int *outputs[4] = {red, green, blue, alpha};
		// Outputs for channels the format lacks stay as the caller set them.
		for (int i = 0; i < c->ChannelCount && i < 4; i++)
		{
			float v;
			if (c->BitsPerChannel == 16)
			{
				uint16_t h;
				// Copying the bytes avoids reading through a pointer of the wrong type or
				// alignment.
				memcpy(&h, p + i * 2, 2);
				v = Color_HalfToFloat(h);
			}
			else
				memcpy(&v, p + i * 4, 4);
			// Scaled but not limited to 255: 0.5 gives 127 and 2.0 gives 510.
			if (outputs[i])
				*outputs[i] = TruncateToInt(v * 255.0f);
		}
		return 0;
	}
	switch (c->BytesPerPixel)
	{
	case 1:
	{
		const ColorPaletteEntry &e = c->Palette[*p];
		if (red)
			*red = e.Red;
		if (green)
			*green = e.Green;
		if (blue)
			*blue = e.Blue;
		if (alpha)
			*alpha = e.Alpha;
		return 0;
	}
	case 2:
	case 3:
	case 4:
		return Color_DecodePixel(c, Image_LoadPixelValue(p, c->BytesPerPixel), red, green, blue, alpha);
	}
	return -1;
}

int Image_WritePixelRgba(BaseImageRecord *image, int x, int y, int red, int green, int blue, int alpha)
{
	uint8_t *p = PixelAddress(image, x, y);
	if (p == NULL)
		return -1;
	const ColorData *c = &image->Color;
	if (c->ChannelCount != 0 && c->FloatFlag)
	{
		if (c->BitsPerChannel != 16 && c->BitsPerChannel != 32)
			return -1;
		const int inputs[4] = {red, green, blue, alpha};
		for (int i = 0; i < c->ChannelCount && i < 4; i++)
		{
			// The inverse of the scaling in Image_ReadPixelRgba: 255 is stored as 1.0, and larger
			// inputs are stored above 1.0.
			float v = inputs[i] / 255.0f;
			if (c->BitsPerChannel == 16)
			{
				uint16_t h = Color_FloatToHalf(v);
				memcpy(p + i * 2, &h, 2);
			}
			else
				memcpy(p + i * 4, &v, 4);
		}
		return 0;
	}
	// For palette images this stores the nearest entry, so reading the pixel back may give a
	// different colour.
	if (c->BytesPerPixel >= 1 && c->BytesPerPixel <= 4)
		Image_StorePixelValue(p, c->BytesPerPixel, Color_EncodePixel(c, red, green, blue, alpha));
	return 0;
}

float Color_HalfToFloat(uint16_t half)
{
	if (half == 0)
		return 0.0f;
	// The exponent is rebiased by 127 - 15 = 112 and the 10 fraction bits move to the top of the
	// 23. 0x3C00 has exponent 15, which becomes 127, so the value is 1.0.
	uint32_t bits = (uint32_t)(half & 0x8000) << 16 | (uint32_t)(((half >> 10) & 0x1F) + 112) << 23 |
		(uint32_t)(half & 0x3FF) << 13;
	float value;
	memcpy(&value, &bits, 4);
	return value;
}

uint16_t Color_FloatToHalf(float value)
{
	uint32_t bits;
	memcpy(&bits, &value, 4);
	if (bits == 0)
		return 0;
	int exponent = (int)((bits >> 23) & 0xFF) - 112;
	// Values too small for the half exponent become 0.
	if (exponent < 0)
		return 0;
	// Caps the exponent at what its 5 bits can hold; a larger one would run into the sign bit.
	if (exponent > 31)
		exponent = 31;
	// The lower 13 fraction bits are cut off, not rounded. For 1.0 the exponent is 127 - 112 = 15
	// and the result is 0x3C00.
	return (uint16_t)((bits >> 31) << 15 | (uint32_t)exponent << 10 | ((bits >> 13) & 0x3FF));
}

int Image_GetDataSize(const BaseImageRecord *image)
{
	const ColorData *c = &image->Color;
	// Compressed sizes count 4 x 4 blocks of 8 or 16 bytes. A 64 x 64 image of kind 1 takes 16 *
	// 16 * 8 = 2048 bytes, and with three levels 2048 + 512 + 128 = 2688.
	int64_t blocksAcross = image->Width / 4, blocksDown = image->Height / 4;
	int64_t size;
	if (c->FormatKind == 0)
		size = (int64_t)image->Pitch * image->Height;
	else if (c->FormatKind == 1)
		size = blocksDown * blocksAcross * 8;
	else if (c->FormatKind <= 7)
		size = blocksDown * blocksAcross * 16;
	else
		return -1;
	if (size < 0 || size > 0x7FFFFFFF)
		return -1;
	// A level count of 0, as new images have, means the same as 1.
	if (image->LevelCount <= 1)
		return (int)size;
	// Levels shrink by four until they reach 8 bytes; every level after
	// that counts 8, added at once rather than level by level.
	int64_t total = size;
	int level = 1;
	for (; level < image->LevelCount && size > 8; level++)
	{
		size /= 4;
		if (size < 8)
			size = 8;
		total += size;
	}
	// With a first level of 32 bytes and 6 levels, the loop adds one level of 8 and stops at level
	// 2; the remaining 4 * 8 bring the total to 72.
	total += (int64_t)(image->LevelCount - level) * 8;
	if (total > 0x7FFFFFFF)
		return -1;
	return (int)total;
}

int Image_FlipHorizontal(BaseImageRecord *image)
{
	if (image->Width == 0 || image->Height == 0 || !HasPlainPixels(image))
		return -1;
	int bytes = image->Color.BytesPerPixel;
	if (bytes < 1 || bytes > 4)
		return 0;
	for (int y = 0; y < image->Height; y++)
	{
		uint8_t *row = (uint8_t *)image->Pixels + (intptr_t)y * image->Pitch;
		// Stopping at half the width leaves the middle pixel of an odd row in place; going on
		// would swap the pairs back.
		for (int i = 0; i < image->Width / 2; i++)
		{
			uint8_t *a = row + (intptr_t)i * bytes;
			uint8_t *b = row + (intptr_t)(image->Width - 1 - i) * bytes;
			for (int k = 0; k < bytes; k++)
			{
				uint8_t t = a[k];
				a[k] = b[k];
				b[k] = t;
			}
		}
	}
	return 0;
}

int Image_MakePremultiplied(BaseImageRecord *image)
{
	// Without alpha there is nothing to multiply by, and the image keeps its format.
	if (image->Color.AWidth == 0)
		return 0;
	if (Image_DecodeBlockCompressed(image, 1) < 0)
		return -1;
	if (!IsExactArgb8(&image->Color))
	{
		// The copy holds on to the old pixels while Image_CreateArgb8 overwrites the pointer in
		// the image. They are freed only after the blit has succeeded.
		BaseImageRecord old = *image;
		if (Image_CreateArgb8(old.Width, old.Height, image) < 0 ||
			Image_BlitRect(0, 0, old.Width, old.Height, 0, 0, &old, image) < 0)
		{
			// Keep the picture as it was rather than lose it.
			if (image->Pixels != NULL)
				Mem_Free(image->Pixels);
			*image = old;
			return -1;
		}
		if (old.Pixels != NULL)
			Mem_Free(old.Pixels);
	}
	for (int y = 0; y < image->Height; y++)
	{
		uint8_t *p = (uint8_t *)image->Pixels + (intptr_t)y * image->Pitch;
		for (int x = 0; x < image->Width; x++, p += 4)
		{
			// Alpha itself is kept. Nothing records that the image is premultiplied, so a second
			// call darkens it again: 200 at alpha 128 becomes 100, then 50.
			uint8_t a = p[3];
			p[0] = MultiplyTable[p[0]][a];
			p[1] = MultiplyTable[p[1]][a];
			p[2] = MultiplyTable[p[2]][a];
		}
	}
	return 0;
}

namespace
{

// A negative start moves to 0, shortening the size and moving the other
// side's start by the same amount.
void MoveToZero(int64_t *start, int64_t *size, int64_t *otherStart)
{
	if (*start >= 0)
		return;
	*size += *start;
	*otherStart -= *start;
	*start = 0;
}

} // namespace

int Image_BlitRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BaseImageRecord *source,
	BaseImageRecord *dest)
{
	// Both images are decoded in place first, so a compressed source is changed by being copied
	// from.
	if (Image_DecodeBlockCompressed(source, 1) < 0 || Image_DecodeBlockCompressed(dest, 1) < 0)
		return -1;
	int64_t sx = srcX, sy = srcY, w = width, h = height, dx = dstX, dy = dstY;
	// Source starts are fixed before destination starts; each step only raises the other side's
	// start, so neither turns negative again. With srcX = -3, width 10 and dstX = 1 the result is
	// source 0, width 7, destination 4.
	MoveToZero(&sx, &w, &dx);
	MoveToZero(&sy, &h, &dy);
	MoveToZero(&dx, &w, &sx);
	MoveToZero(&dy, &h, &sy);
	if (dx + w > dest->Width)
		w = dest->Width - dx;
	if (dy + h > dest->Height)
		h = dest->Height - dy;
	if (sx + w > source->Width)
		w = source->Width - sx;
	if (sy + h > source->Height)
		h = source->Height - sy;
	// Having nothing to copy counts as success, even for images without pixels.
	if (w <= 0 || h <= 0)
		return 0;
	if (source->Pixels == NULL || dest->Pixels == NULL)
		return -1;
	// Right and bottom are exclusive. The clipping above has brought the 64-bit values back inside
	// the image sizes, so they fit.
	RECT rect = {(LONG)sx, (LONG)sy, (LONG)(sx + w), (LONG)(sy + h)};
	if (Image_ConvertBlit(dest->Pixels, dest->Pitch, &dest->Color, source->Pixels, source->Pitch, &source->Color,
			NULL, 0, NULL, (int)dx, (int)dy, &rect, 0, 0, 0, 0, 0, 0, 0, 1) < 0)
		return -1;
	return 0;
}

int Image_BlitWhole(int dstX, int dstY, BaseImageRecord *source, BaseImageRecord *dest)
{
	return Image_BlitRect(0, 0, source->Width, source->Height, dstX, dstY, source, dest);
}

int Image_InitializeSystem(void)
{
	if (Initialized)
		return -1;
	Image_CreateWicFactory();
	// The index is offset by 512 so that sums from -512 to 767 can be looked up without a test:
	// entry 512 + 300 holds 255, and entry 512 - 20 holds 0.
	for (int i = -512; i < 768; i++)
		YuvTables.Clamp[i + 512] = (uint8_t)(i < 0 ? 0 : i > 255 ? 255 : i);
	for (int s = 0; s < 256; s++)
	{
		// Luma contributes 0 at 16 and the chroma terms contribute 0 at 128; samples below those
		// points give contributions of the opposite sign.
		YuvTables.Luma[s] = 19070 * (s - 16);
		YuvTables.VToRed[s] = 26148 * (s - 128);
		YuvTables.UToGreen[s] = -6406 * (s - 128);
		YuvTables.VToGreen[s] = -13320 * (s - 128);
		YuvTables.UToBlue[s] = 33062 * (s - 128);
	}
	for (int i = 0; i < 256; i++)
		for (int j = 0; j < 256; j++)
		{
			// Truncated division, with alpha 255 leaving the colour unchanged: 200 at alpha 128
			// gives 100.
			MultiplyTable[i][j] = (uint8_t)(i * j / 255);
			// Alpha 0 would divide by zero and gives 0 instead; colours above their alpha are
			// capped at 255. Undoing the example above gives 255 * 100 / 128 = 199, so a round
			// trip can lose a step.
			DivideTable[i][j] = (uint8_t)(j == 0 ? 0 : (255 * i / j > 255 ? 255 : 255 * i / j));
		}
	Initialized = 1;
	return 0;
}

int Image_TerminateSystem(void)
{
	if (!Initialized)
		return -1;
	// The tables are left filled; a later Image_InitializeSystem writes the same values again.
	Image_ReleaseWicFactory();
	Initialized = 0;
	return 0;
}

// ---- YUV frames -------------------------------------------------------

namespace
{

uint8_t ClampShifted(int32_t sum)
{
	// Removes the 15 fraction bits, rounding down, before limiting to a byte.
	int32_t v = sum >> 15;
	return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Full-range BT.601 with 15 fraction bits; writes blue, green, red, 255.
inline void YuvToXrgb(uint8_t *out, int y, int u, int v)
{
	// 32768 stands for 1.0, and U = V = 128 gives a grey equal to y. With y = 100 and v = 228, red
	// is (3276800 + 4594000) >> 15 = 240. The largest sums stay well inside 32 bits.
	int32_t luma = y * 32768;
	out[0] = ClampShifted(luma + 58064 * (u - 128));
	out[1] = ClampShifted(luma - 11272 * (u - 128) - 23396 * (v - 128));
	out[2] = ClampShifted(luma + 45940 * (v - 128));
	out[3] = 255;
}

uint8_t *DestRow(BaseImageRecord *dest, int y)
{
	return (uint8_t *)dest->Pixels + (intptr_t)y * dest->Pitch;
}

// Planar frames whose 2 x 2 blocks share one chroma sample: the U and V of
// block (bx, by) stand at uPlane/vPlane + by * chromaPitch + bx * step.
void Convert420(const uint8_t *yPlane, const uint8_t *uPlane, const uint8_t *vPlane, int chromaPitch, int step,
	int width, int height, BaseImageRecord *dest)
{
	// Works in whole 2 x 2 blocks, so width and height are taken to be even.
	for (int by = 0; by < height / 2; by++)
	{
		const uint8_t *u = uPlane + (intptr_t)by * chromaPitch;
		const uint8_t *v = vPlane + (intptr_t)by * chromaPitch;
		for (int row = 0; row < 2; row++)
		{
			int y = by * 2 + row;
			// Luma rows follow each other without padding, whereas destination rows step by the
			// image's own pitch.
			const uint8_t *luma = yPlane + (intptr_t)y * width;
			uint8_t *out = DestRow(dest, y);
			for (int bx = 0; bx < width / 2; bx++)
			{
				int cu = u[bx * step], cv = v[bx * step];
				// One block column covers two output pixels of 4 bytes, hence the steps of 8 and
				// 4.
				YuvToXrgb(out + bx * 8, luma[bx * 2], cu, cv);
				YuvToXrgb(out + bx * 8 + 4, luma[bx * 2 + 1], cu, cv);
			}
		}
	}
}

// Packed 4:2:2 frames: each pixel pair is four bytes, with the two luma
// samples, U and V at the given offsets.
void ConvertPacked(const uint8_t *frame, int width, int height, int y0, int y1, int u, int v, BaseImageRecord *dest)
{
	for (int y = 0; y < height; y++)
	{
		const uint8_t *in = frame + (intptr_t)y * width * 2;
		uint8_t *out = DestRow(dest, y);
		for (int pair = 0; pair < width / 2; pair++, in += 4, out += 8)
		{
			YuvToXrgb(out, in[y0], in[u], in[v]);
			YuvToXrgb(out + 4, in[y1], in[u], in[v]);
		}
	}
}

// Separates packed frames into a luma plane and an interleaved U, V plane. Chroma keeps its full
// height, so each output plane needs width * height bytes.
void SplitPacked(const uint8_t *frame, int width, int height, int y0, int y1, int u, int v, uint8_t *yPlane,
	uint8_t *uvPlane)
{
	for (int y = 0; y < height; y++)
	{
		const uint8_t *in = frame + (intptr_t)y * width * 2;
		uint8_t *outY = yPlane + (intptr_t)y * width;
		uint8_t *outUv = uvPlane + (intptr_t)y * width;
		for (int pair = 0; pair < width / 2; pair++, in += 4)
		{
			outY[pair * 2] = in[y0];
			outY[pair * 2 + 1] = in[y1];
			outUv[pair * 2] = in[u];
			outUv[pair * 2 + 1] = in[v];
		}
	}
}

// Sizes of the planes, for frames of sane sizes only.
intptr_t LumaSize(int width, int height)
{
	// A zero or negative size counts as 0, so it cannot move the following plane's address
	// backwards.
	return width > 0 && height > 0 ? (intptr_t)width * height : 0;
}

} // namespace

int Image_Nv11ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest)
{
	const uint8_t *yPlane = (const uint8_t *)source;
	const uint8_t *uvPlane = yPlane + LumaSize(width, height);
	for (int y = 0; y < height; y++)
	{
		const uint8_t *luma = yPlane + (intptr_t)y * width;
		// Four pixels in a row share one U, V pair, so a chroma row is half as long as a luma row.
		// The destination must already be a 32-bit image of at least this size; it is not checked
		// here.
		const uint8_t *uv = uvPlane + (intptr_t)y * (width / 2);
		uint8_t *out = DestRow(dest, y);
		for (int group = 0; group < width / 4; group++)
			for (int i = 0; i < 4; i++)
				YuvToXrgb(out + (group * 4 + i) * 4, luma[group * 4 + i], uv[group * 2], uv[group * 2 + 1]);
	}
	return 0;
}

int Image_Nv12ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest)
{
	const uint8_t *yPlane = (const uint8_t *)source;
	const uint8_t *uvPlane = yPlane + LumaSize(width, height);
	// U and V alternate in one plane, so V starts one byte after U, samples are 2 bytes apart and
	// a chroma row is as long as a luma row.
	Convert420(yPlane, uvPlane, uvPlane + 1, width, 2, width, height, dest);
	return 0;
}

int Image_Yv12ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest)
{
	const uint8_t *yPlane = (const uint8_t *)source;
	// The V plane comes before the U plane, so U starts only after a whole quarter-size plane.
	const uint8_t *vPlane = yPlane + LumaSize(width, height);
	const uint8_t *uPlane = vPlane + LumaSize(width / 2, height / 2);
	Convert420(yPlane, uPlane, vPlane, width / 2, 1, width, height, dest);
	return 0;
}

int Image_UyvyToXrgb32(const void *source, int width, int height, BaseImageRecord *dest)
{
	// The four bytes of a pair are U, first luma, V, second luma.
	ConvertPacked((const uint8_t *)source, width, height, 1, 3, 0, 2, dest);
	return 0;
}

int Image_Yuy2ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest)
{
	ConvertPacked((const uint8_t *)source, width, height, 0, 2, 1, 3, dest);
	return 0;
}

// As in Image_Yuy2ToXrgb32, but with the offsets of U and V exchanged.
int Image_YvyuToXrgb32(const void *source, int width, int height, BaseImageRecord *dest)
{
	ConvertPacked((const uint8_t *)source, width, height, 0, 2, 3, 1, dest);
	return 0;
}

int Image_Nv11ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane)
{
	intptr_t lumaSize = LumaSize(width, height);
	Mem_Copy(yPlane, source, (uint32_t)lumaSize);
	// The chroma is already interleaved and is copied as it stands, giving rows of width / 2 bytes
	// at full height.
	Mem_Copy(uvPlane, (const uint8_t *)source + lumaSize, (uint32_t)LumaSize(width / 2, height));
	return 0;
}

int Image_Nv12ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane)
{
	intptr_t lumaSize = LumaSize(width, height);
	Mem_Copy(yPlane, source, (uint32_t)lumaSize);
	// Chroma rows are full width here, but there are half as many of them.
	Mem_Copy(uvPlane, (const uint8_t *)source + lumaSize, (uint32_t)LumaSize(width, height / 2));
	return 0;
}

int Image_Yv12ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane)
{
	intptr_t lumaSize = LumaSize(width, height);
	intptr_t chromaSize = LumaSize(width / 2, height / 2);
	const uint8_t *vPlane = (const uint8_t *)source + lumaSize;
	const uint8_t *uPlane = vPlane + chromaSize;
	Mem_Copy(yPlane, source, (uint32_t)lumaSize);
	uint8_t *out = (uint8_t *)uvPlane;
	for (int y = 0; y < height / 2; y++)
		for (int x = 0; x < width / 2; x++)
		{
			intptr_t i = (intptr_t)y * (width / 2) + x;
			// The separate planes are woven into U, V pairs with U first, although V comes first
			// in the source. Output rows are width bytes apart, while source chroma rows are width
			// / 2.
			out[(intptr_t)y * width + x * 2] = uPlane[i];
			out[(intptr_t)y * width + x * 2 + 1] = vPlane[i];
		}
	return 0;
}

int Image_UyvyToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane)
{
	// Uses the same byte offsets as the matching Xrgb32 conversion, so the two must be changed
	// together; this also holds for the two functions below.
	SplitPacked((const uint8_t *)source, width, height, 1, 3, 0, 2, (uint8_t *)yPlane, (uint8_t *)uvPlane);
	return 0;
}

int Image_Yuy2ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane)
{
	SplitPacked((const uint8_t *)source, width, height, 0, 2, 1, 3, (uint8_t *)yPlane, (uint8_t *)uvPlane);
	return 0;
}

int Image_YvyuToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane)
{
	SplitPacked((const uint8_t *)source, width, height, 0, 2, 3, 1, (uint8_t *)yPlane, (uint8_t *)uvPlane);
	return 0;
}

// Raises a colour to full brightness while keeping its hue and saturation, as in HSV with the
// value at its maximum.
void Color_ToFullHsvValue(int red, int green, int blue, int *outRed, int *outGreen, int *outBlue)
{
	int in[3] = {red > 255 ? 255 : red, green > 255 ? 255 : green, blue > 255 ? 255 : blue};
	// Greys, black included, have no hue and become white. Leaving here also keeps top - bottom
	// from being 0 in the division below.
	if (in[0] == in[1] && in[1] == in[2])
	{
		*outRed = *outGreen = *outBlue = 255;
		return;
	}
	int high = 0, low = 0;
	for (int i = 1; i < 3; i++)
	{
		if (in[i] > in[high])
			high = i;
		if (in[i] < in[low])
			low = i;
	}
	// The indexes 0, 1 and 2 add up to 3, so subtracting the other two leaves the third. High and
	// low differ because the channels are not all equal.
	int middle = 3 - high - low;
	int top = in[high], bottom = in[low];
	// For (100, 50, 25) the saturation is 75 * 255 / 100 = 191 and toward is 25 * 255 / 75 = 85.
	// The lowest channel becomes 255 - 191 = 64 and the middle one 255 - 191 * 170 / 255 = 128,
	// giving (255, 128, 64).
	int saturation = (top - bottom) * 255 / top;
	int toward = (in[middle] - bottom) * 255 / (top - bottom);
	int out[3];
	out[high] = 255;
	out[low] = 255 - saturation;
	out[middle] = 255 - saturation * (255 - toward) / 255;
	*outRed = out[0];
	*outGreen = out[1];
	*outBlue = out[2];
}
