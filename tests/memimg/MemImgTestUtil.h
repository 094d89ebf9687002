// Helpers shared by the memory-image tests: images the test owns, pixel
// access, the renderer state set for one test, and a reference of the
// per-pixel rules written straight from their formulas.

#ifndef MEMIMG_TEST_UTIL_H
#define MEMIMG_TEST_UTIL_H

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

// A head that releases itself.
struct Img
{
	MEMIMG M;
	Img()
	{
		memset(&M, 0, sizeof(M));
	}
	Img(int width, int height, int kind, int palette = 0, int alpha = 0, int extras = 0, uint32_t trans = 0,
		void *user = NULL, int pitch = -1)
	{
		memset(&M, 0, sizeof(M));
		EXPECT_EQ(MemImg_Initialize(&M, width, height, pitch, trans, kind, palette, alpha, extras, user), 0);
	}
	~Img()
	{
		MemImg_Release(&M);
	}
	Img(const Img &) = delete;
	Img &operator=(const Img &) = delete;
	MemImgBase *Base() const
	{
		return M.Base;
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
	// Every pixel, row by row.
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
// clip rectangle (0, 0, 4096, 4096), mode 0 at 255, white.
struct RenderState
{
	RenderState(int mode = 0, int param = 255, uint32_t bright = 0xFFFFFF)
	{
		MemImg_InitializeTables();
		Set(mode, param, bright);
		Clip(0, 0, 4096, 4096);
	}
	~RenderState()
	{
		Set(0, 255, 0xFFFFFF);
		Clip(0, 0, 4096, 4096);
		MemImg_SetUseVectorUnits(1);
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
};

// A base image over the caller's pixels.
inline BaseImageRecord BaseOver(const ColorData &color, int width, int height, int pitch, void *pixels)
{
	BaseImageRecord r = {};
	r.Color = color;
	r.Width = width;
	r.Height = height;
	r.Pitch = pitch;
	r.Pixels = pixels;
	return r;
}

// A base image whose pixels are in exactly the layout of a memory image of
// the kind, so that a copy into such an image keeps every bit.
struct LayoutImage
{
	BaseImageRecord R;
	std::vector<uint8_t> Bytes;
	LayoutImage(int width, int height, int kind, int palette, int alpha)
	{
		const ColorData *color = MemImg_GetKindColorData(kind, alpha, palette);
		Bytes.assign((size_t)width * color->BytesPerPixel * height, 0);
		R = BaseOver(*color, width, height, width * color->BytesPerPixel, Bytes.data());
	}
	void Set(int x, int y, uint32_t value)
	{
		Image_StorePixelValue(Bytes.data() + (size_t)y * R.Pitch + (size_t)x * R.Color.BytesPerPixel,
			R.Color.BytesPerPixel, value);
	}
};

// ---- Reference of the per-pixel rules ------------------------------------

inline int64_t FloorDiv(int64_t a, int64_t b)
{
	int64_t q = a / b;
	return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct PixelCase
{
	int Kind;        // 0 or 1
	int Form;        // ZQ_MEMIMG_SOURCE_*
	int Mode;
	int Param;
	uint32_t Bright;
	int Flag;        // the transparency flag as it counts
	int Blend;       // a blend image weighs the pixel
	uint32_t Weight; // T(g) when Blend
	uint32_t TransColor;
	const uint32_t *Palette; // kind 0 entries in the low 16 bits
};

// The destination after drawing one source pixel (an index, a direct value
// or an alpha pixel) onto d.
inline uint32_t ReferencePixel(const PixelCase &c, uint32_t raw, uint32_t d)
{
	int mode = c.Mode, p = c.Param;
	if (mode == 1 && p == 255)
		mode = 0;
	if ((mode == 1 || mode == 2 || mode == 3) && p == 0)
		return d;
	if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 4 && mode != 10 && mode != 11)
		return d;
	const bool k1 = c.Kind == 1;
	uint32_t color = raw;
	int64_t a = -1;
	if (c.Form == ZQ_MEMIMG_SOURCE_PALETTE)
		color = c.Palette[raw];
	else if (c.Form == ZQ_MEMIMG_SOURCE_ALPHA)
	{
		a = k1 ? raw >> 24 : (raw >> 16) & 0xFF;
		color = k1 ? raw : raw & 0xFFFF;
	}
	if (c.Flag && c.Form != ZQ_MEMIMG_SOURCE_ALPHA && raw == c.TransColor)
		return d;
	bool useA = false;
	if (a >= 0)
	{
		if (c.Flag && a == 0)
			return d;
		useA = !(c.Flag && a == 255);
	}
	int k = (useA ? 1 : 0) + (c.Blend ? 1 : 0);
	int64_t W = (useA ? a : 1) * (c.Blend ? (int64_t)c.Weight : 1), S = (int64_t)1 << (8 * k);
	const bool white = (c.Bright & 0xFFFFFF) == 0xFFFFFF;
	if (mode == 0 && k == 0 && white)
		return k1 ? color : color & 0xFFFF;

	const int shift[3] = {k1 ? 16 : 11, k1 ? 8 : 5, 0};
	const int bits[3] = {k1 ? 8 : 5, k1 ? 8 : 6, k1 ? 8 : 5};
	const int64_t bc[3] = {(c.Bright >> 16) & 0xFF, (c.Bright >> 8) & 0xFF, c.Bright & 0xFF};
	auto mul = [](int64_t i, int64_t j) { return i * j / 255; };
	auto delta = [](int64_t i, int64_t dd) { return i * dd / 255; }; // C division truncates
	uint32_t out = 0, t = 0;
	for (int i = 0; i < 3; i++)
	{
		int64_t max = (1 << bits[i]) - 1;
		int64_t ch = (color >> shift[i]) & max, s = ch;
		if (mode == 10)
			s = max - s;
		if (!white)
			s = mul(bc[i], s);
		int64_t dd = (d >> shift[i]) & max, r = 0;
		if (mode == 0)
			r = k == 0 ? s : dd + FloorDiv((s - dd) * W, S);
		else if (mode == 1 || mode == 10 || mode == 11)
		{
			int64_t m = mode == 11 ? (s * dd) >> bits[i] : s;
			if (k == 0)
				r = k1 ? dd + FloorDiv((m - dd) * p, 256) : dd + delta(p, m - dd);
			else
				r = dd + FloorDiv((m - dd) * p * W, 256 * S);
			if (mode == 11 && !k1 && useA && !c.Blend && white && i == 1)
			{
				// Green of the 16-bit mode 11 with alpha keeps finer steps.
				int64_t fine = (s * dd) / 2; // m' * 32
				r = FloorDiv(dd * 32 * 65536 + (fine - dd * 32) * p * a, 65536 * 32);
			}
		}
		else if (mode == 4)
			r = k == 0 ? (s * dd) >> bits[i] : FloorDiv(s * W * dd, ((int64_t)1 << bits[i]) * S);
		else
		{
			int64_t tc;
			if (k == 0)
				tc = mul(p, s);
			else if (k1)
				tc = FloorDiv(s * p * W, 256 * S);
			else if (useA && !c.Blend)
			{
				int64_t x = ch * a / 256;
				tc = mul(p, white ? x : mul(bc[i], x));
			}
			else if (!useA)
				tc = mul(p, s * c.Weight / 256);
			else
				tc = mul(p, s * a * c.Weight / 65536);
			t |= (uint32_t)tc << shift[i];
			continue;
		}
		out |= (uint32_t)r << shift[i];
	}
	if (mode == 2)
	{
		uint32_t K = k1 ? 0x00FEFEFF : 0xF7DEF7DF, C = k1 ? 0x01010100 : 0x08210820;
		uint32_t L = k1 ? 0x00010100 : 0x08210820;
		uint32_t sum = (t & K) + (d & K), carry = sum & C;
		uint32_t result = sum | (carry - (carry >> (k1 ? 8 : 5))) | ((t | d) & L);
		return k1 ? result : result & 0xFFFF;
	}
	if (mode == 3)
	{
		uint32_t C = k1 ? 0x01010100 : 0x08210820, K = k1 ? 0xFEFEFEFF : 0xF7DEF7DF;
		uint32_t diff = (d | C) - (t & K), keep = diff & C;
		uint32_t result = (keep - (keep >> (k1 ? 8 : 5))) & diff;
		return k1 ? result : result & 0xFFFF;
	}
	return k1 ? out | (d & 0xFF000000u) : out;
}

#endif
