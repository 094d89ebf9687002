// ZqMemImg.h
// The software renderer's memory images: for now the shared pixel-format
// records of its pixel kinds.

#ifndef ZQ_MEMIMG_H
#define ZQ_MEMIMG_H

#include "ZqBaseImage.h"

// The shared ColorData of a pixel kind (0 16-bit R5G6B5, 1 32-bit XRGB8),
// built on first use and kept for the life of the process.
const ColorData *MemImg_GetKindColorData(int kind, int alphaFlag, int paletteFlag);

#endif
