// ZqMemImg.cpp
// The software renderer's memory images.

#include "ZqMemImg.h"

namespace
{

ColorData PlainKindRecord(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
	ColorData color;
	Color_DefineFormat(&color, bitsPerPixel, redMask, greenMask, blueMask, 0, 0, 0, 0);
	return color;
}

} // namespace

// Only the plain layouts of kinds 0 and 1 exist so far; any other kind gets
// kind 1, and the alpha and palette flags are not looked at.
const ColorData *MemImg_GetKindColorData(int kind, int alphaFlag, int paletteFlag)
{
	(void)alphaFlag;
	(void)paletteFlag;
	if (kind == 0)
	{
		static const ColorData r5g6b5 = PlainKindRecord(16, 0xF800, 0x7E0, 0x1F);
		return &r5g6b5;
	}
	static const ColorData xrgb8 = PlainKindRecord(32, 0xFF0000, 0xFF00, 0xFF);
	return &xrgb8;
}
