// ZqMemImg.cpp
// The software renderer's memory images: heads and bodies, their set-up,
// views, clearing, converting copies, run tables and premultiplied alpha
// planes, and the renderer state.

#include "ZqMemImg.h"

#include "ZqGraphics.h"
#include "ZqImageConvert.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// The renderer state.
int32_t ScreenKind = 0;
// Empty until MemImg_SetClipRect stores an area.
RECT ClipRect = {0, 0, 0, 0};
int32_t BlendMode = 0;
int32_t BlendParam = 255;
uint32_t BrightColor = 0xFFFFFF;

// The lookup tables.
int32_t MulTable[256][256];
// Column 256 stands for a difference of 0, so a signed difference can index a row after adding
// 256, with no test of its sign.
int32_t DeltaTable[256][512];
uint8_t BlendGraphTable[256];

// The ten colour-data records: kinds 0 and 1 in four forms each (plain,
// alpha, palette, palette with alpha), then kinds 2 and 3.
struct KindRecords
{
	// The palette index comes before the alpha index, the reverse of the parameter order of
	// MemImg_GetKindColorData.
	ColorData Direct[2][2][2]; // [kind][palette][alpha]
	ColorData Value8;
	ColorData Value16;
};

// All four channels get the same mask over the whole pixel, so whichever channel is used covers
// the full value: two bytes give mask 0xFFFF and width 16.
ColorData SingleValueRecord(int bytes)
{
	ColorData c;
	memset(&c, 0, sizeof(c));
	uint32_t mask = bytes == 1 ? 0xFFu : 0xFFFFu;
	uint8_t width = (uint8_t)(bytes * 8);
	c.FormatKind = ZQ_COLOR_FORMAT_PLAIN;
	c.BytesPerPixel = (uint8_t)bytes;
	c.BitsPerPixel = width;
	c.RWidth = c.GWidth = c.BWidth = c.AWidth = width;
	c.RMask = c.GMask = c.BMask = c.AMask = mask;
	return c;
}

const KindRecords &Records(void)
{
	// A function-local static is built once, by the first caller, and is never destroyed before
	// process exit, so bodies can keep plain pointers to its records.
	static const KindRecords records = [] {
		KindRecords r;
		const uint32_t colour[2][3] = {{0xF800, 0x07E0, 0x001F}, {0x00FF0000, 0x0000FF00, 0x000000FF}};
		// For kind 0 the alpha byte sits directly above the 16 colour bits, which is why its alpha
		// form needs a 32-bit pixel.
		const uint32_t alpha[2] = {0x00FF0000, 0xFF000000u};
		const int bits[2] = {16, 32};
		for (int kind = 0; kind < 2; kind++)
			for (int palette = 0; palette < 2; palette++)
				for (int a = 0; a < 2; a++)
					Color_DefineFormat(&r.Direct[kind][palette][a], palette ? 8 : a ? 32 : bits[kind],
						colour[kind][0], colour[kind][1], colour[kind][2], a ? alpha[kind] : 0, 0, 0, 0);
		r.Value8 = SingleValueRecord(1);
		r.Value16 = SingleValueRecord(2);
		return r;
	}();
	return records;
}

// These sizes must agree with the bit widths in Records: the pitch is computed from here, but
// later pixel addressing uses the record through HeadBytesPerPixel.
int BytesPerPixel(int kind, int paletteFlag, int alphaFlag)
{
	if (paletteFlag)
		return 1;
	if (kind == ZQ_MEMIMG_KIND_R5G6B5)
		return alphaFlag ? 4 : 2;
	return kind == ZQ_MEMIMG_KIND_XRGB8 ? 4 : kind == ZQ_MEMIMG_KIND_VALUE8 ? 1 : 2;
}

// Frees the memory a body holds and clears its pointers.
void FreeBodyMemory(MemImgBase *base)
{
	// Pixel memory supplied by the caller stays with the caller; only the pointer is dropped.
	if (!base->UserPixels)
		Mem_Free(base->Pixels);
	Mem_Free(base->AlphaPlane);
	Mem_Free(base->RunTable);
	Mem_Free(base->Palette);
	base->Pixels = NULL;
	base->AlphaPlane = NULL;
	base->RunTable = NULL;
	base->Palette = NULL;
	// PaletteCopy points into the Palette block, so it is cleared but not freed by itself.
	base->PaletteCopy = NULL;
	base->UserPixels = 0;
}

// (left, top, left + width, top + height) lies inside width x height.
bool InsideImage(int64_t left, int64_t top, int64_t width, int64_t height, int64_t imageWidth, int64_t imageHeight)
{
	// The 64-bit parameters keep left + width from overflowing for int arguments. In an image 100
	// wide, left 90 fits with width 10 but not with 11.
	return width > 0 && height > 0 && left >= 0 && top >= 0 && left + width <= imageWidth &&
		   top + height <= imageHeight;
}

// The colour data's bytes per pixel of a set-up head.
int HeadBytesPerPixel(const MEMIMG *image)
{
	return image->Base->ColorData->BytesPerPixel;
}

// Alpha of a pixel of an alpha image: bits 16-23 for kind 0, 24-31 for 1.
uint32_t PixelAlpha(uint32_t pixel, int kind)
{
	return kind == ZQ_MEMIMG_KIND_R5G6B5 ? (pixel >> 16) & 0xFF : pixel >> 24;
}

// The alpha plane: the image's pixels with the colour premultiplied by the
// alpha, floor(c * alpha / 256), and the alpha byte copied.
void BuildAlphaPlane(MemImgBase *base)
{
	for (int y = 0; y < base->Height; y++)
	{
		// The plane uses the pitch and pixel size of the image, so one byte offset finds the same
		// pixel in both. Alpha images have 32-bit pixels in both kinds.
		const uint32_t *in = (const uint32_t *)(base->Pixels + (intptr_t)y * base->Pitch);
		uint32_t *out = (uint32_t *)(base->AlphaPlane + (intptr_t)y * base->Pitch);
		for (int x = 0; x < base->Width; x++)
		{
			uint32_t p = in[x];
			uint32_t a = PixelAlpha(p, base->PixelKind);
			// Each field is multiplied in place and the mask removes the fraction bits that slide
			// below it: red 0xF800 at alpha 128 gives 0x7C00, masked to 0x7800, which is 15 out of
			// 31.
			if (base->PixelKind == ZQ_MEMIMG_KIND_R5G6B5)
				out[x] = ((((p & 0xF800) * a) >> 8) & 0xF800) | ((((p & 0x07E0) * a) >> 8) & 0x07E0) |
						 ((((p & 0x001F) * a) >> 8) & 0x001F) | a << 16;
			else
				out[x] = (((p >> 16 & 0xFF) * a) >> 8) << 16 | (((p >> 8 & 0xFF) * a) >> 8) << 8 |
						 ((p & 0xFF) * a) >> 8 | a << 24;
		}
	}
}

// The class of one pixel: ZQ_MEMIMG_RUN_SKIP, _OPAQUE or _BLEND.
int PixelClass(const MemImgBase *base, const uint8_t *row, int x)
{
	// The order matters: a palette image compares indices, and an alpha image goes by its alpha
	// alone and ignores TransColor.
	if (base->UsePalette)
		return row[x] == base->TransColor ? ZQ_MEMIMG_RUN_SKIP : ZQ_MEMIMG_RUN_OPAQUE;
	if (base->UseAlpha)
	{
		uint32_t a = PixelAlpha(((const uint32_t *)row)[x], base->PixelKind);
		return a == 0 ? ZQ_MEMIMG_RUN_SKIP : a == 255 ? ZQ_MEMIMG_RUN_OPAQUE : ZQ_MEMIMG_RUN_BLEND;
	}
	// BuildRunTable is reached only for kinds 0 and 1, so a plain pixel that is not kind 0 is 32
	// bits wide. The whole raw value is compared, including the unused top byte.
	uint32_t value = base->PixelKind == ZQ_MEMIMG_KIND_R5G6B5 ? ((const uint16_t *)row)[x] : ((const uint32_t *)row)[x];
	return value == base->TransColor ? ZQ_MEMIMG_RUN_SKIP : ZQ_MEMIMG_RUN_OPAQUE;
}

// The run table of the body's pixels: runs of up to 64 pixels of one class,
// each row closed by ZQ_MEMIMG_RUN_END.
void BuildRunTable(MemImgBase *base)
{
	// Rows are packed one after another with varying lengths, so a row is found only by walking
	// past the end codes before it. A row needs at most Width + 1 bytes, within the Width + 5
	// reserved.
	MemImgRunCode *out = base->RunTable;
	for (int y = 0; y < base->Height; y++)
	{
		const uint8_t *row = base->Pixels + (intptr_t)y * base->Pitch;
		int x = 0;
		while (x < base->Width)
		{
			int cls = PixelClass(base, row, x);
			int length = 1;
			// A run stops at 64 pixels because length - 1 must fit in the six bits below the
			// class. A row of 100 opaque pixels becomes 0x7F, 0x63, 0xC0.
			while (length < 64 && x + length < base->Width && PixelClass(base, row, x + length) == cls)
				length++;
			*out++ = (MemImgRunCode)(cls | (length - 1));
			x += length;
		}
		*out++ = ZQ_MEMIMG_RUN_END;
	}
}

} // namespace

// These references let other modules read the live state and tables without a call, while writing
// stays with the functions of this module.
const int32_t &MemImgScreenKind = ScreenKind;
const RECT &MemImgClipRect = ClipRect;
const int32_t &MemImgBlendMode = BlendMode;
const int32_t &MemImgBlendParam = BlendParam;
const uint32_t &MemImgBrightColor = BrightColor;
const int32_t (&MemImgMulTable)[256][256] = MulTable;
const int32_t (&MemImgDeltaTable)[256][512] = DeltaTable;
const uint8_t (&MemImgBlendGraphTable)[256] = BlendGraphTable;

// ---- Images -------------------------------------------------------------

const ColorData *MemImg_GetKindColorData(int kind, int alphaFlag, int paletteFlag)
{
	// Flags count as set for any nonzero value, and the two single-value kinds ignore them.
	switch (kind)
	{
	case ZQ_MEMIMG_KIND_R5G6B5:
	case ZQ_MEMIMG_KIND_XRGB8:
		return &Records().Direct[kind][paletteFlag ? 1 : 0][alphaFlag ? 1 : 0];
	case ZQ_MEMIMG_KIND_VALUE8:
		return &Records().Value8;
	case ZQ_MEMIMG_KIND_VALUE16:
		return &Records().Value16;
	}
	return NULL;
}

int MemImg_Initialize(MEMIMG *image, int width, int height, int pitch, uint32_t transColor, int kind,
	int paletteFlag, int alphaFlag, int extrasFlag, void *userPixels)
{
	// InitMark and Base are both read before anything is written, so the head must hold defined
	// contents, such as zeros or what MemImg_Release leaves.
	if (image == NULL || image->InitMark == ZQ_MEMIMG_INITMARK)
		return -1;
	if (kind < 0 || kind > 3 || width < 0 || height < 0)
		return -1;

	if (kind >= ZQ_MEMIMG_KIND_VALUE8)
		paletteFlag = alphaFlag = 0;
	paletteFlag = paletteFlag ? 1 : 0;
	// From here on palette and alpha exclude each other, which the size, record and allocation
	// choices below rely on.
	alphaFlag = alphaFlag && !paletteFlag ? 1 : 0;

	int bytes = BytesPerPixel(kind, paletteFlag, alphaFlag);
	int64_t rowBytes = (int64_t)bytes * width;
	// A 16-bit row of 9 pixels takes 18 bytes and is rounded up to a pitch of 32.
	int64_t realPitch = pitch == -1 ? (rowBytes + 15) & ~(int64_t)15 : pitch;
	// The products are checked in 64 bits because the allocations below cast them to 32. A
	// negative pitch other than -1 fails the first test.
	if (realPitch < rowBytes || realPitch * height > 0x7FFFFFFF || (int64_t)(width + 5) * height > 0x7FFFFFFF)
		return -1;

	// A head left with a body by its owner gets that body back empty.
	bool newBody = image->Base == NULL;
	MemImgBase *base = image->Base;
	if (newBody)
	{
		base = (MemImgBase *)Mem_AllocZero(sizeof(MemImgBase), __FILE__, __LINE__);
		if (base == NULL)
			return -1;
	}
	else
	{
		// The old buffers must be freed before the memset, which wipes the only pointers to them.
		FreeBodyMemory(base);
		memset(base, 0, sizeof(*base));
	}
	image->Base = base;

	base->Width = width;
	base->Height = height;
	base->UseCount = 1;
	base->UseTransColor = 1;
	base->TransColor = transColor;
	base->PixelKind = kind;
	base->UsePalette = paletteFlag;
	base->UseAlpha = alphaFlag;
	base->Pitch = (int32_t)realPitch;

	// Finds the smallest power of two that holds the row and keeps its exponent only if it equals
	// the pitch. A row of 20 bytes has pitch 32 and shift 5; a row of 40 bytes has pitch 48, so
	// the shift is -1.
	int64_t n = pitch == -1 ? rowBytes : pitch;
	int shift = 0;
	while (((int64_t)1 << shift) < n)
		shift++;
	base->PitchShift = ((int64_t)1 << shift) == realPitch ? shift : -1;
	base->ColorData = MemImg_GetKindColorData(kind, alphaFlag, paletteFlag);

	bool failed = false;
	if (paletteFlag)
	{
		// One block serves both palettes: 256 entries of up to 4 bytes fill 1024 bytes, and the
		// copy starts right after them.
		uint8_t *block = (uint8_t *)Mem_AllocZero(2048, __FILE__, __LINE__);
		base->Palette = block;
		base->PaletteCopy = block != NULL ? block + 1024 : NULL;
		failed = block == NULL;
	}
	if (!failed)
	{
		if (userPixels != NULL)
		{
			base->Pixels = (uint8_t *)userPixels;
			base->UserPixels = 1;
		}
		else
		{
			base->Pixels = (uint8_t *)Mem_Allocate((uint32_t)(realPitch * height), __FILE__, __LINE__);
			failed = base->Pixels == NULL;
		}
	}
	// Each later step runs only while nothing has failed, so a failure leaves the remaining
	// pointers null from the zeroed body.
	if (!failed && extrasFlag && alphaFlag)
	{
		base->AlphaPlane = (uint8_t *)Mem_Allocate((uint32_t)(realPitch * height), __FILE__, __LINE__);
		failed = base->AlphaPlane == NULL;
	}
	if (!failed && extrasFlag && kind != ZQ_MEMIMG_KIND_VALUE8)
	{
		base->RunTable = (MemImgRunCode *)Mem_Allocate((uint32_t)((width + 5) * height), __FILE__, __LINE__);
		failed = base->RunTable == NULL;
	}
	// The single failure exit frees whatever was allocated so far, and the body too, even one the
	// owner had left in the head.
	if (failed)
	{
		FreeBodyMemory(base);
		Mem_Free(base);
		image->Base = NULL;
		return -1;
	}

	image->Width = width;
	image->Height = height;
	image->Pixels = base->Pixels;
	image->AlphaPixels = base->AlphaPlane;
	// The mark is set last, so every failing path above leaves the head unset.
	image->InitMark = ZQ_MEMIMG_INITMARK;
	return 0;
}

int MemImg_CreatePlain(MEMIMG *image, int width, int height, int kind)
{
	if (image == NULL)
		return -1;
	// Zeroing makes any old contents acceptable to MemImg_Initialize. A head that is still set up
	// must be released first, or its reference to the body is lost and the body is never freed.
	memset(image, 0, sizeof(*image));
	return MemImg_Initialize(image, width, height, -1, 0, kind == -1 ? ScreenKind : kind, 0, 0, 0, NULL);
}

int MemImg_DeriveSubImage(MEMIMG *view, const MEMIMG *source, int x, int y, int width, int height)
{
	if (view == NULL || !MemImg_IsValid(source) || !InsideImage(x, y, width, height, source->Width, source->Height))
		return -1;
	MemImgBase *base = source->Base;
	// The offset counts from the pixels of the source head, not of the body, so a view of a view
	// adds up correctly. Everything needed from source is read before the release below, since
	// view may be the same head.
	intptr_t offset = (intptr_t)x * HeadBytesPerPixel(source) + (intptr_t)y * base->Pitch;
	uint8_t *pixels = source->Pixels + offset;
	uint8_t *alphaPixels = base->AlphaPlane != NULL ? source->AlphaPixels + offset : NULL;

	// The new reference comes first, so that a view made of itself keeps
	// its body.
	base->UseCount++;
	// This reads InitMark, so a new view must be zeroed before its first use.
	MemImg_Release(view);
	view->Width = width;
	view->Height = height;
	view->Pixels = pixels;
	view->AlphaPixels = alphaPixels;
	view->Base = base;
	view->InitMark = ZQ_MEMIMG_INITMARK;
	return 0;
}

int MemImg_Release(MEMIMG *image)
{
	if (image == NULL || image->InitMark != ZQ_MEMIMG_INITMARK)
		return 0;
	MemImgBase *base = image->Base;
	// A body lives until its last head goes, so the original image may be released before its
	// views.
	if (base != NULL && --base->UseCount <= 0)
	{
		FreeBodyMemory(base);
		Mem_Free(base);
	}
	// Clearing both fields makes a second release do nothing and makes a later MemImg_Initialize
	// allocate a fresh body.
	image->Base = NULL;
	image->InitMark = 0;
	return 0;
}

int MemImg_IsValid(const MEMIMG *image)
{
	return image != NULL && image->InitMark == ZQ_MEMIMG_INITMARK && image->Base != NULL ? 1 : 0;
}

int MemImg_ClearRect(MEMIMG *image, const RECT *rect, uint32_t value)
{
	if (!MemImg_IsValid(image))
		return -1;
	RECT area = {0, 0, image->Width, image->Height};
	if (rect != NULL)
	{
		// The clip needs the image bounds apart from area, which it overwrites with the result.
		RECT bounds = area;
		area = *rect;
		Draw_ClipRectToBounds(&area, &bounds);
	}
	int width = area.right - area.left, height = area.bottom - area.top;
	// A rectangle with nothing left after clipping is a success, not an error.
	if (width <= 0 || height <= 0)
		return 0;
	int bytes = HeadBytesPerPixel(image);
	int pitch = image->Base->Pitch;
	for (int y = area.top; y < area.bottom; y++)
	{
		// Coordinates are relative to this head, so clearing a view stays inside the view, while
		// the row step is the pitch of the shared body.
		uint8_t *row = image->Pixels + (intptr_t)y * pitch + (intptr_t)area.left * bytes;
		switch (bytes)
		{
		case 1:
			memset(row, (int)(value & 0xFF), (size_t)width);
			break;
		case 2:
			// memset can only repeat one byte, so it serves values such as 0xFFFF, while 0xF800
			// needs the loop. Bits above 16 are ignored.
			if ((value & 0xFF) == ((value >> 8) & 0xFF))
				memset(row, (int)(value & 0xFF), (size_t)width * 2);
			else
				for (int x = 0; x < width; x++)
					((uint16_t *)row)[x] = (uint16_t)value;
			break;
		case 4:
			if (value == (value & 0xFF) * 0x01010101u)
				memset(row, (int)(value & 0xFF), (size_t)width * 4);
			else
				for (int x = 0; x < width; x++)
					((uint32_t *)row)[x] = value;
			break;
		}
	}
	return 0;
}

int MemImg_BltFromBaseImage(const BaseImageRecord *source, const BaseImageRecord *alphaSource, MEMIMG *dest,
	int srcX, int srcY, int width, int height, int destX, int destY, int transFlag)
{
	if (source == NULL || !MemImg_IsValid(dest))
		return -1;
	// Nothing is clipped here: a rectangle that reaches outside either image refuses the whole
	// copy before any pixel is written.
	if (!InsideImage(srcX, srcY, width, height, source->Width, source->Height) ||
		!InsideImage(destX, destY, width, height, dest->Width, dest->Height))
		return -1;
	if (alphaSource != NULL && !InsideImage(srcX, srcY, width, height, alphaSource->Width, alphaSource->Height))
		return -1;

	MemImgBase *base = dest->Base;
	RECT rect = {srcX, srcY, srcX + width, srcY + height};
	int kind = base->PixelKind;
	int result = 0;
	// For these kinds the alpha image and transFlag play no part in the conversion, though a given
	// alpha image has still passed the bounds check.
	if (kind >= ZQ_MEMIMG_KIND_VALUE8)
	{
		// One value per pixel, the source's red; a copy the converter
		// refuses is reported like any other.
		result = Image_ConvertBlit(dest->Pixels, base->Pitch, base->ColorData, source->Pixels, source->Pitch,
			&source->Color, NULL, 0, NULL, destX, destY, &rect, 0, 0, 0, 0, 1, 1, 0, 0);
		if (result < 0)
			return result;
	}
	else
	{
		// The converter takes the transparent colour as 0x00RRGGBB; the
		// image keeps it as one of its own pixels.
		uint32_t key = base->TransColor;
		// For a palette image the transparent colour is an index, not a pixel, so it is passed on
		// undecoded.
		if (!base->UsePalette)
		{
			int red, green, blue, alpha;
			Color_DecodePixel(base->ColorData, key, &red, &green, &blue, &alpha);
			key = Color_PackArgb8(red, green, blue, 0);
		}
		result = Image_ConvertBlit(dest->Pixels, base->Pitch, base->ColorData, source->Pixels, source->Pitch,
			&source->Color, alphaSource != NULL ? alphaSource->Pixels : NULL,
			alphaSource != NULL ? alphaSource->Pitch : 0, alphaSource != NULL ? &alphaSource->Color : NULL, destX,
			destY, &rect, 0, transFlag, key, 0, 0, 0, 0, 0);
		if (result < 0)
			return result;
		// The converter's result serves as the highest palette index, so a result of 15 records 16
		// colours. With a separate alpha image the old count stays.
		if (alphaSource == NULL && base->UsePalette)
			base->PaletteColorCount = result + 1;
	}

	if (base->UsePalette)
	{
		for (int i = 0; i < 256; i++)
		{
			const ColorPaletteEntry &e = source->Color.Palette[i];
			// Kind 0 keeps the top 5, 6 and 5 bits of each colour: red 255, green 128, blue 0
			// packs to 0xFC00. All 256 entries are written, whatever the colour count.
			if (kind == ZQ_MEMIMG_KIND_XRGB8)
				((uint32_t *)base->Palette)[i] = (uint32_t)e.Red << 16 | (uint32_t)e.Green << 8 | e.Blue;
			else
				((uint16_t *)base->Palette)[i] =
					(uint16_t)((e.Red & 0xF8) << 8 | (e.Green & 0xFC) << 3 | e.Blue >> 3);
		}
		memcpy(base->PaletteCopy, base->Palette, kind == ZQ_MEMIMG_KIND_XRGB8 ? 1024 : 512);
	}
	// An alpha image keeps the value set by MemImg_Initialize, since its transparency comes from
	// the alpha channel.
	if (kind <= ZQ_MEMIMG_KIND_XRGB8 && !base->UseAlpha)
		base->UseTransColor = transFlag != 0 ? 1 : 0;
	// The pixels have changed, so both derived buffers are marked stale first; a partial copy
	// leaves them that way.
	base->AlphaPlaneValid = 0;
	base->RunTableValid = 0;

	// The run table and the alpha plane describe the whole body, so only a
	// copy over a head that covers the whole body rebuilds them.
	if (width == dest->Width && height == dest->Height && dest->Width == base->Width &&
		dest->Height == base->Height && kind <= ZQ_MEMIMG_KIND_XRGB8 && base->RunTable != NULL)
	{
		base->RunTableValid = 1;
		// The alpha plane is rebuilt only within this branch, so it depends on the run table being
		// present too.
		if (base->UseAlpha && base->AlphaPlane != NULL)
		{
			base->AlphaPlaneValid = 1;
			BuildAlphaPlane(base);
		}
		BuildRunTable(base);
	}
	return result;
}

int MemImg_BltConvert(MEMIMG *dest, const MEMIMG *source, const RECT *srcRect, int destX, int destY)
{
	if (!MemImg_IsValid(dest) || !MemImg_IsValid(source))
		return -1;
	RECT rect = {0, 0, source->Width, source->Height};
	if (srcRect != NULL)
		rect = *srcRect;
	// The sizes are taken in 64 bits so that extreme rectangle edges cannot wrap into a plausible
	// size.
	int64_t width = (int64_t)rect.right - rect.left, height = (int64_t)rect.bottom - rect.top;
	if (!InsideImage(rect.left, rect.top, width, height, source->Width, source->Height) ||
		!InsideImage(destX, destY, width, height, dest->Width, dest->Height))
		return -1;
	// No alpha image, transparency flag or key is passed, so transparent pixels are converted like
	// any others.
	return Image_ConvertBlit(dest->Pixels, dest->Base->Pitch, dest->Base->ColorData, source->Pixels,
		source->Base->Pitch, source->Base->ColorData, NULL, 0, NULL, destX, destY, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

// ---- Lookup tables ----------------------------------------------------

int MemImg_InitializeTables(void)
{
	for (int i = 0; i < 256; i++)
	{
		for (int j = 0; j < 256; j++)
			MulTable[i][j] = i * j / 255;
		// Column 0 would stand for -256, which no difference of two bytes reaches. Elsewhere, row
		// 100 with difference -1 holds 0, not -1.
		DeltaTable[i][0] = 0;
		// C division truncates toward zero, as the table wants.
		for (int d = -255; d <= 255; d++)
			DeltaTable[i][256 + d] = i * d / 255;
	}
	return 0;
}

int MemImg_BuildBlendGraphTable(int borderParam, int borderRange)
{
	// The callers clamp both; a range outside 0..255 must not divide by 0.
	borderParam = borderParam < 0 ? 0 : borderParam > 255 ? 255 : borderParam;
	// After the clamp, range lies in 1 to 256, so the divisions below are defined.
	borderRange = borderRange < 0 ? 0 : borderRange > 255 ? 255 : borderRange;
	int range = borderRange + 1;
	// The table is a ramp whose slope is set by range and whose position is set by edge. Parameter
	// 128 with range 255 gives edge 256, so every value maps to itself; with range 0, edge is
	// 32896 and the ramp is nearly a step: 127 gives 0, 128 gives 128 and 129 gives 255.
	int edge = borderParam * (65536 / range + 256) / 256;
	for (int i = 0; i < 256; i++)
	{
		int value = i * 256 / range + 256 - edge;
		BlendGraphTable[i] = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
	}
	return 0;
}

// ---- Renderer state -----------------------------------------------------

int MemImg_SetScreenPixelKind(int kind)
{
	// Images that already exist keep their own kind; only later MemImg_CreatePlain calls with kind
	// -1 see the change.
	ScreenKind = kind;
	return 0;
}

int MemImg_SetClipRect(const RECT *rect)
{
	if (rect == NULL)
		return -1;
	// The rectangle is copied, so the caller's RECT need not outlive the call.
	ClipRect = *rect;
	return 0;
}

int MemImg_SetBlendMode(int mode, int param)
{
	BlendMode = mode;
	BlendParam = param;
	return 0;
}

int MemImg_SetBrightColor(uint32_t color)
{
	BrightColor = color;
	return 0;
}
