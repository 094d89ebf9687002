// Small helpers shared by the image tests.

#ifndef IMAGE_TEST_UTIL_H
#define IMAGE_TEST_UTIL_H

#include "ZqLib.h"

#include <stdint.h>
#include <string.h>

#include <vector>

// A surface the tests own: a format, a size and zero-filled bytes.
struct Surface
{
	ColorData Color;
	int Width;
	int Height;
	int Pitch;
	std::vector<uint8_t> Bytes;

	Surface(const ColorData &color, int width, int height, int bytesPerPixel)
		: Color(color), Width(width), Height(height), Pitch(width * bytesPerPixel),
		  Bytes((size_t)width * bytesPerPixel * height)
	{
	}
	uint8_t *Pixel(int x, int y, int bytesPerPixel)
	{
		return Bytes.data() + (size_t)y * Pitch + (size_t)x * bytesPerPixel;
	}
	uint32_t Get32(int x, int y)
	{
		uint32_t v;
		memcpy(&v, Pixel(x, y, 4), 4);
		return v;
	}
	uint16_t Get16(int x, int y)
	{
		uint16_t v;
		memcpy(&v, Pixel(x, y, 2), 2);
		return v;
	}
	void Set32(int x, int y, uint32_t v)
	{
		memcpy(Pixel(x, y, 4), &v, 4);
	}
	void Set16(int x, int y, uint16_t v)
	{
		memcpy(Pixel(x, y, 2), &v, 2);
	}
};

inline ColorData FormatOf(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
	ColorData c;
	Color_DefineFormat(&c, bits, r, g, b, a, 0, 0, 0);
	return c;
}

inline ColorData ChannelFormat(int count, int bits, int isFloat)
{
	ColorData c;
	Color_DefineFormat(&c, 0, 0, 0, 0, 0, count, bits, isFloat);
	return c;
}

// Deterministic bytes (a 32-bit linear congruential sequence).
inline void FillPattern(std::vector<uint8_t> &bytes, uint32_t seed)
{
	for (uint8_t &b : bytes)
	{
		seed = seed * 1664525u + 1013904223u;
		b = (uint8_t)(seed >> 24);
	}
}

// Converts the whole of src into dst at (0, 0) with the given options.
inline int Convert(Surface &dst, Surface &src, int transFlag = 0, uint32_t transColor = 0, int mirror = 0,
	int dither = 0, int general = 0)
{
	RECT r = {0, 0, src.Width, src.Height};
	auto blit = general ? Image_ConvertBlitGeneral : Image_ConvertBlit;
	return blit(dst.Bytes.data(), dst.Pitch, &dst.Color, src.Bytes.data(), src.Pitch, &src.Color, NULL, 0, NULL, 0,
		0, &r, mirror, transFlag, transColor, dither, 0, 0, 0, 1);
}

#endif
