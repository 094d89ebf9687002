// Helpers of the triangle tests beside those of the memory-image tests:
// the renderer state with a plain blend graph, triangles, and images over
// memory the test gives.

#ifndef TRIANGLE_TEST_UTIL_H
#define TRIANGLE_TEST_UTIL_H

#include "../memimg/MemImgTestUtil.h"

#include "ZqMemImgBlend.h"

// The renderer state of RenderState, with a blend graph whose weight is
// the blend-image byte itself.
struct TriangleState : RenderState
{
	TriangleState(int mode = 0, int param = 255, uint32_t bright = 0xFFFFFF) : RenderState(mode, param, bright)
	{
		MemImg_BuildBlendGraphTable(128, 255);
	}
};

inline int BytesOf(int kind, int palette = 0, int alpha = 0)
{
	return MemImg_GetKindColorData(kind, alpha, palette)->BytesPerPixel;
}

// An image over the caller's memory, rows exactly as wide as their pixels,
// so that its last pixel can end at a guard page.
struct OverImg : Img
{
	OverImg(void *pixels, int width, int height, int kind, int palette = 0, int alpha = 0, uint32_t trans = 0)
		: Img(width, height, kind, palette, alpha, 0, trans, pixels, width * BytesOf(kind, palette, alpha))
	{
	}
};

inline void SetPaletteEntry(Img &image, int index, uint32_t value)
{
	if (image.M.Base->PixelKind == ZQ_MEMIMG_KIND_XRGB8)
		((uint32_t *)image.M.Base->Palette)[index] = value;
	else
		((uint16_t *)image.M.Base->Palette)[index] = (uint16_t)value;
}

inline int Between(Random &random, int low, int high)
{
	return low + random.Below(high - low + 1);
}

struct Tri
{
	MemImgTriVertex V[3];
};

inline Tri MakeTri(int x0, int y0, int x1, int y1, int x2, int y2)
{
	return Tri{{{x0, y0, 0, 0}, {x1, y1, 0, 0}, {x2, y2, 0, 0}}};
}

// Texture coordinates equal to the positions moved by (du, dv).
inline Tri Mapped(Tri t, int du = 0, int dv = 0)
{
	for (auto &v : t.V)
	{
		v.U = v.X + du;
		v.V = v.Y + dv;
	}
	return t;
}

inline void DrawFlat(Img &dest, const Tri &t, uint32_t color)
{
	MemImg_DrawTriangle(&dest.M, NULL, t.V, 0, NULL, color);
}

inline void DrawMapped(Img &dest, const Img &source, const Tri &t, int trans = 0, const Img *blend = NULL)
{
	MemImg_DrawTriangle(&dest.M, &source.M, t.V, trans, blend != NULL ? &blend->M : NULL, 0);
}

inline uint32_t R565(uint32_t r, uint32_t g, uint32_t b)
{
	return r << 11 | g << 5 | b;
}

#endif
