// ZqMemImgDrawFunction2.h
// The software renderer's triangle rasterizer: one triangle of a memory
// image filled in one colour, or mapped from a source image, under the
// current clip rectangle, blend mode and parameter and bright colour, with
// the transparent colour, a source alpha channel and a blend image.
//
// Positions, texture coordinates and their gradients are held in 14.18
// fixed point. Each row runs from its left edge to its right edge, both
// pixels included, from the top vertex's row down to the row above the
// bottom vertex, so the two triangles of a quad both draw the pixels of
// their shared edge. A textured pixel takes the texel at its position in
// the source plane, u and v rounded down; a pixel whose texel lies outside
// the source is left as it was.

#ifndef ZQ_MEMIMG_DRAWFUNCTION2_H
#define ZQ_MEMIMG_DRAWFUNCTION2_H

#include "ZqMemImg.h"

// One vertex: X and Y in destination pixels, U and V in source texels,
// each within ZQ_MEMIMG_TRI_COORD_MIN..ZQ_MEMIMG_TRI_COORD_MAX.
struct MemImgTriVertex
{
	int32_t X;
	int32_t Y;
	int32_t U;
	int32_t V;
};

const int32_t ZQ_MEMIMG_TRI_COORD_MIN = -8192;
const int32_t ZQ_MEMIMG_TRI_COORD_MAX = 8191;

// Draws the triangle of vertices[0..2], given in any order, onto dest (a
// 16-bit R5G6B5 or 32-bit X8R8G8B8 image without palette or alpha).
//
// Without a source the triangle is filled with flatColor, a raw pixel value
// of dest (only its low 16 bits count on a 16-bit image), which passes
// through the bright colour once; blendImage and the vertices' U and V are
// not read. With a source (of dest's pixel kind, direct-colour, paletted or
// with alpha) each pixel is drawn from its texel: transFlag skips texels
// equal to the source's transparent colour (for a source with alpha it
// skips alpha-0 texels, except in the multiplying modes 4 and 11, and draws
// alpha-255 texels as opaque ones), counted only while the source's
// transparent colour is on. blendImage, when given, is a one-byte image at
// least as large as the source whose byte under each texel, through the
// blend-graph table, weighs that pixel.
//
// Nothing is returned. Nothing is drawn for images that are not set up or
// cannot be drawn together, a blend image that is not a one-byte image
// covering the source, a coordinate outside the fixed-point range (U and V
// only with a source), three vertices on one line, or a blend mode and
// parameter that draw nothing. Only pixels inside both the clip rectangle
// and dest are written.
void MemImg_DrawTriangle(MEMIMG *dest, const MEMIMG *source, const MemImgTriVertex *vertices, int transFlag,
	const MEMIMG *blendImage, uint32_t flatColor);

#endif
