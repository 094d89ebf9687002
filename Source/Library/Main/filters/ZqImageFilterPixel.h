// ZqImageFilterPixel.h
// The pixel rules the software filters share: work-image rows, the filter
// luma, premultiplied alpha, packed colours, the per-pixel walk and the
// frame of a one-pass software filter.
//
// A work pixel is four bytes B, G, R, A: read as a 32-bit value it is
// 0xAARRGGBB.

#ifndef ZQ_IMAGEFILTERPIXEL_H
#define ZQ_IMAGEFILTERPIXEL_H

#include "ZqImageFilter.h"

#include <stdint.h>

inline uint8_t *Filter_Row(const BaseImageRecord *image, int y)
{
	return (uint8_t *)image->Pixels + (intptr_t)y * image->Pitch;
}

// 12-bit fixed-point BT.601 luma: 0 to 1,043,970 (white >> 12 is 254).
inline int32_t Filter_Luma(int red, int green, int blue)
{
	return 1224 * red + 2404 * green + 466 * blue;
}

// Straight colour from premultiplied colour c with alpha a, and back.
inline int Filter_Unpm(int c, int a)
{
	return Image_AlphaDivideTable[c][a];
}

inline int Filter_Pm(int c, int a)
{
	return Image_AlphaMultiplyTable[c][a];
}

inline uint32_t Filter_PackPixel(int red, int green, int blue, int alpha)
{
	return (uint32_t)alpha << 24 | (uint32_t)red << 16 | (uint32_t)green << 8 | (uint32_t)blue;
}

// The colour bytes of p read as straight colour under its own alpha.
inline uint32_t Filter_UnpmPixel(uint32_t p)
{
	int a = (int)(p >> 24);
	return Filter_PackPixel(Filter_Unpm((p >> 16) & 0xFF, a), Filter_Unpm((p >> 8) & 0xFF, a),
	                        Filter_Unpm(p & 0xFF, a), a);
}

// The colour bytes of p premultiplied by alpha a, which becomes its alpha.
inline uint32_t Filter_PmPixel(uint32_t p, int a)
{
	return Filter_PackPixel(Filter_Pm((p >> 16) & 0xFF, a), Filter_Pm((p >> 8) & 0xFF, a), Filter_Pm(p & 0xFF, a),
	                        a);
}

inline int32_t Filter_PixelLuma(uint32_t p)
{
	return Filter_Luma((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// A float colour (0..1 each) as a pixel: each channel times 255,
// truncated and clamped; with pma its colour premultiplied by its alpha.
uint32_t Filter_PackFloatColor(const FloatColor *color, int pma);

// Calls pixel(source, destination) for every pixel of the work area, the
// source pixel from srcImage and the destination's place in destImage.
template <typename Pixel> void Filter_ForEachPixel(const FilterContext *context, Pixel pixel)
{
	for (int y = 0; y < context->workHeight; y++)
	{
		const uint32_t *source = (const uint32_t *)Filter_Row(&context->srcImage, y);
		uint32_t *dest = (uint32_t *)Filter_Row(&context->destImage, y);
		for (int x = 0; x < context->workWidth; x++)
			pixel(source[x], &dest[x]);
	}
}

// A software filter of one pass: prepares the work images (a blank
// destination unless blankDest is 0), runs compute() and writes the result.
template <typename Compute> int Filter_RunSoftware(FilterContext *context, int blankDest, Compute compute)
{
	if (Filter_PrepareWorkImages(context, blankDest, -1, -1, NULL) < 0)
		return -1;
	compute();
	return Filter_WriteWorkImage(context);
}

// Filter_RunSoftware with a pixel function for every pixel.
template <typename Pixel> int Filter_MapPixels(FilterContext *context, int blankDest, Pixel pixel)
{
	return Filter_RunSoftware(context, blankDest, [&] { Filter_ForEachPixel(context, pixel); });
}

// A pixel's colour as a filter reads it: straight as stored, or with Pma
// un-premultiplied by its own alpha.
template <bool Pma> inline uint32_t Filter_ReadColor(uint32_t p)
{
	return Pma ? Filter_UnpmPixel(p) : p;
}

// Filter_MapPixels with the straight (Pixel<false>) or the premultiplied
// (Pixel<true>) pixel function, each made from the same values.
template <template <bool> class Pixel, typename... Values>
int Filter_MapPixelsPma(FilterContext *context, int blankDest, int pma, Values... values)
{
	if (pma)
		return Filter_MapPixels(context, blankDest, Pixel<true>{values...});
	return Filter_MapPixels(context, blankDest, Pixel<false>{values...});
}

// 1 when the shaders are usable and the filter goes to its passes.
int Filter_UseHardware(void);

// The bytes the software blur's line buffers take for lines of up to
// longest pixels and a kernel of taps weights: 0, or -1 when they are more
// than one allocation holds.
int Filter_GaussScratchBytes(int longest, int taps, uint32_t *bytes);

#endif
