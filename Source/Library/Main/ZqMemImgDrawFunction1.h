// ZqMemImgDrawFunction1.h
// The software renderer's scaled and mirrored blit: a whole memory image
// stretched or shrunk into a rectangle with nearest-pixel sampling, and
// mirrored when the rectangle's corners come in reverse order.

#ifndef ZQ_MEMIMG_DRAWFUNCTION1_H
#define ZQ_MEMIMG_DRAWFUNCTION1_H

#include "ZqMemImg.h"

// Draws source into the rectangle (x1, y1)-(x2, y2) of dest, right and
// bottom exclusive once ordered; x1 > x2 mirrors horizontally, y1 > y2
// vertically. A rectangle of the source's size, not mirrored, goes to
// MemImg_DrawImage. Source columns and rows follow 16.16 steps, computed
// wide enough that no rectangle reads outside the source. Results as
// MemImg_DrawImage.
int MemImg_DrawScaled(MEMIMG *dest, const MEMIMG *source, const RECT *rect, int transFlag, const MEMIMG *blendImage);

#endif
