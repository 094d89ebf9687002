// ZqImageConvert.h
// The converting blitter: copies a rectangle between any two pixel formats,
// and the half-size downscale that builds mip-map levels.

#ifndef ZQ_IMAGECONVERT_H
#define ZQ_IMAGECONVERT_H

#include "ZqWinAPI.h"
#include <stdint.h>

#include "ZqBaseImage.h"

// Copies the source rectangle (right and bottom exclusive; already clipped
// by the caller) to (dstX, dstY), converting between the two formats.
// Pixel pointers address pixel (0, 0) of their surface; the optional alpha
// image (null pointers when absent) is addressed like the source.
//   mirror        write each row right to left
//   transFlag     source pixels of transColor (0x00RRGGBB) get alpha 0
//   ditherMode    0 none, 1 ordered 4 x 4, 2 carried error
//   colourless    write R, G and B as 0
//   alphaFromRed  the destination alpha takes the source's red field
//   keyedCopy     skip source pixels equal to transColor (not when mirroring)
//   paletteRemap  between two different palettes, remap indices by colour
// Returns -1 for an empty rectangle or a refused combination, the highest
// index copied for a plain copy between two palette formats, else 0.
int Image_ConvertBlit(void *dstPixels, int dstPitch, const ColorData *dstColor, const void *srcPixels,
	int srcPitch, const ColorData *srcColor, const void *alphaPixels, int alphaPitch, const ColorData *alphaColor,
	int dstX, int dstY, const RECT *srcRect, int mirror, int transFlag, uint32_t transColor, int ditherMode,
	int colourless, int alphaFromRed, int keyedCopy, int paletteRemap);

// The per-pixel conversion that Image_ConvertBlit falls back on, with the
// same arguments and the same set-up; it never takes a shortcut.
int Image_ConvertBlitGeneral(void *dstPixels, int dstPitch, const ColorData *dstColor, const void *srcPixels,
	int srcPitch, const ColorData *srcColor, const void *alphaPixels, int alphaPitch, const ColorData *alphaColor,
	int dstX, int dstY, const RECT *srcRect, int mirror, int transFlag, uint32_t transColor, int ditherMode,
	int colourless, int alphaFromRed, int keyedCopy, int paletteRemap);

// Halves the source rectangle (width and height each 1 or even) of a 16- or
// 32-bit surface described by color into the destination at (dstX, dstY).
int Image_DownscaleHalf(const ColorData *color, void *dstPixels, int dstPitch, const void *srcPixels, int srcPitch,
	int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight);

// The vector units of the processor, asked once: 2 with AVX2, 1 with SSE2,
// else 0 (always 0 where they are not x86 units).
int Image_VectorLevel(void);

#endif
