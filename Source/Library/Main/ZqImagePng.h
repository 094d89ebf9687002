// ZqImagePng.h
// The library's own PNG decoder: non-interlaced PNG data held whole in a
// memory stream, decoded in place with zlib's inflate and the library's
// own filter reconstruction. What it refuses goes on to the next loader.

#ifndef ZQ_IMAGEPNG_H
#define ZQ_IMAGEPNG_H

#include "ZqBaseImage.h"
#include "ZqFile.h"

int Image_LoadPng(StreamSource *stream, BaseImageRecord *image, int headerOnly);

// Grey samples of depths 1, 2 and 4 at full range, as both PNG loaders
// give them: the sample scaled to 8 bits (depth 8 and above: as it is).
uint8_t Png_ScaleGrey(int sample, int depth);
// The grey-ramp palette image of a grey PNG without transparency: pixels
// keep their raw samples, and at depths below 8 the palette entries of
// those samples show them at full range.
void Png_DefineGreyPalette(ColorData *color, int depth);

#endif
