// Helpers shared by the triangle tests: images the test owns, the renderer
// state set for one test, vertices and a deterministic random sequence.

#ifndef TRIANGLE_TEST_UTIL_H
#define TRIANGLE_TEST_UTIL_H

#include "ZqLib.h"
#include "ZqMemImgBlend.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

// A head that releases itself. Without a pitch the rows are exactly as
// wide as their pixels, so that pixels given by the test can end at a
// guard page.
struct Img
{
	MEMIMG M;
	Img()
	{
		memset(&M, 0, sizeof(M));
	}
	Img(int width, int height, int kind, int palette = 0, int alpha = 0, uint32_t trans = 0, void *user = NULL)
	{
		memset(&M, 0, sizeof(M));
		int pitch = user != NULL ? width * BytesOf(kind, palette, alpha) : -1;
		EXPECT_EQ(MemImg_Initialize(&M, width, height, pitch, trans, kind, palette, alpha, 0, user), 0);
	}
	~Img()
	{
		MemImg_Release(&M);
	}
	Img(const Img &) = delete;
	Img &operator=(const Img &) = delete;

	static int BytesOf(int kind, int palette, int alpha)
	{
		return MemImg_GetKindColorData(kind, alpha, palette)->BytesPerPixel;
	}
	int Bytes() const
	{
		return M.Base->ColorData->BytesPerPixel;
	}
	uint8_t *At(int x, int y) const
	{
		return M.Pixels + (intptr_t)y * M.Base->Pitch + (intptr_t)x * Bytes();
	}
	uint32_t Get(int x, int y) const
	{
		return Image_LoadPixelValue(At(x, y), Bytes());
	}
	void Set(int x, int y, uint32_t value)
	{
		Image_StorePixelValue(At(x, y), Bytes(), value);
	}
	void Fill(uint32_t value)
	{
		MemImg_ClearRect(&M, NULL, value);
	}
	void SetPaletteEntry(int index, uint32_t value)
	{
		if (M.Base->PixelKind == ZQ_MEMIMG_KIND_XRGB8)
			((uint32_t *)M.Base->Palette)[index] = value;
		else
			((uint16_t *)M.Base->Palette)[index] = (uint16_t)value;
	}
	std::vector<uint32_t> All() const
	{
		std::vector<uint32_t> out;
		for (int y = 0; y < M.Height; y++)
			for (int x = 0; x < M.Width; x++)
				out.push_back(Get(x, y));
		return out;
	}
};

// Sets the renderer state for one test and puts the defaults back after:
// clip rectangle (0, 0, 4096, 4096), mode 0 at 255, white, and a blend
// graph whose weight is the blend-image byte itself.
struct RenderState
{
	RenderState(int mode = 0, int param = 255, uint32_t bright = 0xFFFFFF)
	{
		MemImg_InitializeTables();
		MemImg_BuildBlendGraphTable(128, 255);
		Set(mode, param, bright);
		Clip(0, 0, 4096, 4096);
	}
	~RenderState()
	{
		Set(0, 255, 0xFFFFFF);
		Clip(0, 0, 4096, 4096);
	}
	void Set(int mode, int param, uint32_t bright)
	{
		MemImg_SetBlendMode(mode, param);
		MemImg_SetBrightColor(bright);
	}
	void Clip(int left, int top, int right, int bottom)
	{
		RECT r = {left, top, right, bottom};
		MemImg_SetClipRect(&r);
	}
};

struct Tri
{
	MemImgTriVertex V[3];
};

inline Tri MakeTri(int x0, int y0, int x1, int y1, int x2, int y2)
{
	return Tri{{{x0, y0, 0, 0}, {x1, y1, 0, 0}, {x2, y2, 0, 0}}};
}

// Texture coordinates equal to the positions shifted by (du, dv).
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

// A deterministic sequence of 32-bit values.
struct Random
{
	uint32_t State;
	explicit Random(uint32_t seed) : State(seed * 2654435761u + 1)
	{
	}
	uint32_t Next()
	{
		State ^= State << 13;
		State ^= State >> 17;
		State ^= State << 5;
		return State;
	}
	int Below(int n)
	{
		return (int)(Next() % (uint32_t)n);
	}
	int Between(int low, int high)
	{
		return low + Below(high - low + 1);
	}
};

#endif
