// Pixel-format records: the generic definer, the presets, the unused-bit
// mask and the palette index scan.

#include "ImageTestUtil.h"

#include <gtest/gtest.h>

namespace
{

// Checks the routines that fill in a ColorData pixel-format record, and the scan for the highest
// palette index used in an image. A table of presets drives one test: each define function runs on
// a record prefilled with a marker byte, so both the fields it writes and the ones it leaves can
// be checked. The other tests give worked values for the palettes, for masks turned into shifts
// and widths, and for the unused-bit mask. The tests share no mutable state, so they can run in
// any order.
struct Channel
{
	uint32_t Mask;
	int Shift, Width;
};

struct PresetCase
{
	const char *Name;
	int (*Define)(ColorData *);
	int Bytes, Bits;
	Channel R, G, B, A;
	uint32_t XMask;
	int XShift, XWidth; // -1: left as the record held them
	int MaxPaletteIndex;
};

// Color_DefinePal8 takes an alpha flag, so these two wrappers fix it to match the table's
// one-argument Define pointer. Their addresses also identify the palette-writing presets later.
int DefinePal8NoAlpha(ColorData *c)
{
	return Color_DefinePal8(c, 0);
}
int DefinePal8Alpha(ColorData *c)
{
	return Color_DefinePal8(c, 1);
}

const Channel R8 = {0xFF0000, 16, 8}, G8 = {0xFF00, 8, 8}, B8 = {0xFF, 0, 8}, A8 = {0xFF000000u, 24, 8};
// Lo8 and Hi8 are the red and blue positions swapped, for the layouts that keep red in the lowest
// byte.
const Channel Lo8 = {0xFF, 0, 8}, Hi8 = {0xFF0000, 16, 8}, None = {0, 0, 0};

const PresetCase Presets[] = {
	{"Argb8", Color_DefineArgb8, 4, 32, R8, G8, B8, A8, 0, 0, 0, 0},
	{"Abgr8", Color_DefineAbgr8, 4, 32, Lo8, G8, Hi8, A8, 0, 0, 0, 0},
	{"Xrgb8", Color_DefineXrgb8, 4, 32, R8, G8, B8, None, 0xFF000000u, 24, 8, 0},
	{"Rgb24", Color_DefineRgb24, 3, 24, R8, G8, B8, None, 0, -1, -1, 0},
	{"Bgr24", Color_DefineBgr24, 3, 24, Lo8, G8, Hi8, None, 0, 0, 0, 0},
	{"R5G6B5", Color_DefineR5G6B5, 2, 16, {0xF800, 11, 5}, {0x7E0, 5, 6}, {0x1F, 0, 5}, None, 0, -1, -1, 0},
	{"X1R5G5B5", Color_DefineX1R5G5B5, 2, 16, {0x7C00, 10, 5}, {0x3E0, 5, 5}, {0x1F, 0, 5}, None, 0x8000, -1, -1, 0},
	{"Pal8Layout", Color_DefinePal8Layout, 1, 8, R8, G8, B8, None, 0xFF000000u, -1, -1, 255},
	{"Gray8", Color_DefineGray8, 1, 8, R8, G8, B8, None, 0xFF000000u, -1, -1, 255},
	{"Pal8", DefinePal8NoAlpha, 1, 8, R8, G8, B8, None, 0xFF000000u, -1, -1, 255},
	{"Pal8Alpha", DefinePal8Alpha, 1, 8, R8, G8, B8, A8, 0, -1, -1, 255},
};

void ExpectChannel(const char *what, uint32_t mask, int shift, int width, const Channel &want)
{
	EXPECT_EQ(mask, want.Mask) << what;
	EXPECT_EQ(shift, want.Shift) << what;
	EXPECT_EQ(width, want.Width) << what;
}

} // namespace

TEST(ColorData, PresetsWriteTheirFieldsAndKeepTheRest)
{
	for (const PresetCase &p : Presets)
	{
		SCOPED_TRACE(p.Name);
		ColorData c;
		// The marker makes an untouched field recognisable: a one-byte XShift or XWidth that the
		// preset skips still reads 0xAB, which is what -1 in the table stands for.
		memset(&c, 0xAB, sizeof(c));
		EXPECT_EQ(p.Define(&c), 0);
		EXPECT_EQ(c.FormatKind, 0);
		EXPECT_EQ(c.ChannelCount, 0);
		EXPECT_EQ(c.BitsPerChannel, 0);
		EXPECT_EQ(c.FloatFlag, 0);
		EXPECT_EQ(c.BytesPerPixel, p.Bytes);
		EXPECT_EQ(c.BitsPerPixel, p.Bits);
		ExpectChannel("R", c.RMask, c.RShift, c.RWidth, p.R);
		ExpectChannel("G", c.GMask, c.GShift, c.GWidth, p.G);
		ExpectChannel("B", c.BMask, c.BShift, c.BWidth, p.B);
		ExpectChannel("A", c.AMask, c.AShift, c.AWidth, p.A);
		EXPECT_EQ(c.XMask, p.XMask);
		EXPECT_EQ(c.XShift, p.XShift < 0 ? 0xAB : p.XShift);
		EXPECT_EQ(c.XWidth, p.XWidth < 0 ? 0xAB : p.XWidth);
		EXPECT_EQ(c.MaxPaletteIndex, p.MaxPaletteIndex);
		// Pal8Layout also reports 255 as its highest index but leaves the palette entries alone,
		// so it belongs with the presets whose entry 17 must keep the marker.
		bool paletteWritten = p.Define == Color_DefineGray8 || p.Define == DefinePal8NoAlpha ||
			p.Define == DefinePal8Alpha;
		if (!paletteWritten)
		{
			EXPECT_EQ(c.Palette[17].Red, 0xAB);
		}
	}
}

TEST(ColorData, Pal8ColourCubeAndGreyRamp)
{
	for (int alpha = 0; alpha <= 1; alpha++)
	{
		ColorData c;
		Color_DefinePal8(&c, alpha);
		struct
		{
			// The index packs red in bits 0-2, green in bits 3-5 and blue in bits 6-7, each scaled
			// to 255. Index 9 is red 1 and green 1, so 255 / 7 gives 36 for both; index 64 is blue
			// 1 of 3, giving 85.
			int Index, R, G, B;
		} entries[] = {{0, 0, 0, 0}, {7, 255, 0, 0}, {56, 0, 255, 0}, {192, 0, 0, 255}, {255, 255, 255, 255},
			{1, 36, 0, 0}, {9, 36, 36, 0}, {64, 0, 0, 85}};
		for (auto &e : entries)
		{
			EXPECT_EQ(c.Palette[e.Index].Red, e.R) << e.Index;
			EXPECT_EQ(c.Palette[e.Index].Green, e.G) << e.Index;
			EXPECT_EQ(c.Palette[e.Index].Blue, e.B) << e.Index;
			EXPECT_EQ(c.Palette[e.Index].Alpha, alpha ? 255 : 0) << e.Index;
		}
	}
	ColorData grey;
	Color_DefineGray8(&grey);
	for (int i : {0, 1, 128, 255})
	{
		EXPECT_EQ(grey.Palette[i].Red, i);
		EXPECT_EQ(grey.Palette[i].Green, i);
		EXPECT_EQ(grey.Palette[i].Blue, i);
		EXPECT_EQ(grey.Palette[i].Alpha, 0);
	}
}

TEST(ColorData, DefineFormatDerivesShiftsWidthsAndUnusedBits)
{
	// The unused mask is whatever the four channel masks leave within the pixel size. With 24
	// bits, red 0xFF and green 0xFF00 leave 0xFF0000, so shift 16 and width 8; 565 covers all 16
	// bits and leaves zeros.
	struct
	{
		int Bits;
		uint32_t R, G, B, A, XMask;
		int XShift, XWidth;
	} cases[] = {
		{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
		{32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u, 24, 8},
		{16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
		{16, 0x7C00, 0x3E0, 0x1F, 0, 0x8000, 15, 1},
		{24, 0xFF, 0xFF00, 0, 0, 0xFF0000, 16, 8},
		{32, 0x3FF, 0xFFC00, 0x3FF00000, 0, 0xC0000000u, 30, 2},
	};
	for (auto &t : cases)
	{
		ColorData c;
		memset(&c, 0x5A, sizeof(c));
		Color_DefineFormat(&c, t.Bits, t.R, t.G, t.B, t.A, 0, 0, 0);
		EXPECT_EQ(c.XMask, t.XMask);
		EXPECT_EQ(c.XShift, t.XShift);
		EXPECT_EQ(c.XWidth, t.XWidth);
		EXPECT_EQ(c.BytesPerPixel, t.Bits / 8);
		EXPECT_EQ(c.Palette[3].Blue, 0) << "the whole record is cleared first";
	}

	ColorData gap;
	// The mask has two runs, bits 0-3 and 8-11. The width stops at the first gap, while the mask
	// itself is stored whole.
	Color_DefineFormat(&gap, 16, 0x0F0F, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(gap.RShift, 0);
	EXPECT_EQ(gap.RWidth, 4) << "only the lowest run of a mask counts";
	EXPECT_EQ(gap.RMask, 0x0F0Fu);

	ColorData floats;
	// A nonzero channel count selects the channel layout: 4 channels of 32 bits make 16 bytes, and
	// the masks passed in are ignored.
	Color_DefineFormat(&floats, 32, 0xFF, 0xFF00, 0, 0, 4, 32, 1);
	EXPECT_EQ(floats.ChannelCount, 4);
	EXPECT_EQ(floats.BitsPerChannel, 32);
	EXPECT_EQ(floats.FloatFlag, 1);
	EXPECT_EQ(floats.BytesPerPixel, 16);
	EXPECT_EQ(floats.BitsPerPixel, 0);
	EXPECT_EQ(floats.RMask | floats.GMask | floats.XMask, 0u);
}

TEST(ColorData, UpdateUnusedMask)
{
	ColorData c;
	Color_DefineXrgb8(&c);
	c.XMask = 0;
	Color_UpdateUnusedMask(&c);
	EXPECT_EQ(c.XMask, 0xFF000000u);
	Color_DefineArgb8(&c);
	// A stale value must be replaced, not merged: the four channels cover all 32 bits, so the
	// result is 0.
	c.XMask = 0x1234;
	Color_UpdateUnusedMask(&c);
	EXPECT_EQ(c.XMask, 0u);
	Color_DefineX1R5G5B5(&c);
	c.XMask = 0;
	c.XShift = 7;
	Color_UpdateUnusedMask(&c);
	EXPECT_EQ(c.XMask, 0x8000u);
	EXPECT_EQ(c.XShift, 7) << "shift and width are left alone";
}

TEST(ColorData, FindMaxPaletteIndex)
{
	BaseImageRecord image = {};
	// Five one-byte pixels per row need a pitch of at least 7 here, or the padding write at offset
	// 6 of a row would land on a pixel of the next one.
	ASSERT_EQ(Image_CreatePal8(5, 3, &image, 0), 0);
	Image_Fill(&image, 0, 0, 0, 0);
	EXPECT_EQ(Image_FindMaxPaletteIndex(&image), 0);
	((uint8_t *)image.Pixels)[1] = 3;
	((uint8_t *)image.Pixels)[image.Pitch * 2 + 4] = 9;
	// Bytes in the row padding are not pixels.
	((uint8_t *)image.Pixels)[image.Pitch + 6] = 200;
	// The 9 sits in the last pixel of the last row, so the scan has to reach the far corner; a
	// scan by pitch instead of width would return 200.
	EXPECT_EQ(Image_FindMaxPaletteIndex(&image), 9);
	((uint8_t *)image.Pixels)[image.Pitch + 2] = 255;
	EXPECT_EQ(Image_FindMaxPaletteIndex(&image), 255);
	Image_Release(&image);

	ASSERT_EQ(Image_CreateXrgb8(2, 2, &image), 0);
	// An image without palette indices gives -1, distinct from 0, which means that only index 0 is
	// used.
	EXPECT_EQ(Image_FindMaxPaletteIndex(&image), -1);
	Image_Release(&image);
}
