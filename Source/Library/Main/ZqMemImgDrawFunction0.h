// ZqMemImgDrawFunction0.h
// The software renderer's unscaled blit: a whole memory image drawn onto
// another at its own size, clipped to the clip rectangle, under the current
// blend mode and parameter and bright colour, with the transparent colour,
// a source alpha channel and a blend image.

#ifndef ZQ_MEMIMG_DRAWFUNCTION0_H
#define ZQ_MEMIMG_DRAWFUNCTION0_H

#include "ZqMemImg.h"

// Draws source with its top-left pixel at (x, y) of dest. transFlag counts
// only while the source's transparent colour is on. blendImage, when given,
// is a kind-2 image at least as large as the source, read at source
// coordinates. 0 when drawn or when the settings draw nothing; -1 when the
// images cannot be drawn (see MemImg_PrepareBlend) or the blend image is
// not a kind-2 image as large as the source.
int MemImg_DrawImage(MEMIMG *dest, const MEMIMG *source, int x, int y, int transFlag, const MEMIMG *blendImage);

#endif
