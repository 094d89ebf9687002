// ZqGraphicsSoftwareClip.h
// Triangles of the software drawing front whose corners lie beyond the
// triangle rasterizer's coordinate range: cut down to the range and drawn
// in pieces.

#ifndef ZQ_GRAPHICS_SOFTWARE_CLIP_H
#define ZQ_GRAPHICS_SOFTWARE_CLIP_H

#include "ZqMemImgDrawFunction2.h"

// Draws count triangles (1 or 2, three vertices each: the pieces of one
// shape) as MemImg_DrawTriangle does. When a corner lies outside the
// rasterizer's range, each triangle is first cut to a rectangle around the
// clip rectangle inside the range, the same for all of them, so that
// pieces meet where the triangles met. The cut corners get the texture
// position of their triangle's plane, which the rasterizer takes in whole
// texels: each is moved (outside the clip rectangle, along the triangle's
// edge where it lies on one) to where that position is a whole texel.
void Draw_SoftwareTrianglesInRange(MEMIMG *dest, const MEMIMG *source, const MemImgTriVertex *vertices, int count,
                                   int transFlag, const MEMIMG *blendImage, uint32_t flatColor);

#endif
