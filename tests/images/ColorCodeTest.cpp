// Colour codes: the screen colour code in hardware and software form, the
// pixel encoder and decoder of any format, and the ARGB pixel read.

#include "ImageTestUtil.h"

#include <gtest/gtest.h>

namespace
{

// Sets the graphics state that chooses the form of screen colour codes and
// puts it back afterwards.
class ScreenColor : public testing::Test
{
protected:
	// The graphics state is global, so the whole of it is copied and restored; otherwise a changed
	// flag would reach later tests.
	GraphicsSystemState Saved;
	void SetUp() override
	{
		Saved = GraphicsSystem;
	}
	void TearDown() override
	{
		GraphicsSystem = Saved;
	}
	void Use(int hardware, int bits)
	{
		// SoftwareColor is cleared each time because, when set, it overrides the hardware flag.
		GraphicsSystem.HardwareRendering = hardware;
		GraphicsSystem.SoftwareColor = 0;
		GraphicsSystem.ScreenColorBits = bits;
	}
};

} // namespace

TEST_F(ScreenColor, EncodeAndDecodeInEachForm)
{
	// Hardware codes are 32-bit ARGB with alpha 255 whatever the bit count. The 16-bit software
	// form keeps 5, 6 and 5 bits, so 7, 3, 7 becomes 0. Red 128 is stored as 16 and decodes to 16
	// * 255 / 31 = 131.
	struct
	{
		int Hardware, Bits, R, G, B;
		uint32_t Code;
		int DecodedR, DecodedG, DecodedB;
	} cases[] = {
		{1, 16, 255, 128, 0, 0xFFFF8000u, 255, 128, 0},
		{1, 32, 1, 2, 3, 0xFF010203u, 1, 2, 3},
		{0, 32, 255, 128, 0, 0xFFFF8000u, 255, 128, 0},
		{0, 16, 255, 255, 255, 0xFFFF, 255, 255, 255},
		{0, 16, 7, 3, 7, 0, 0, 0, 0},
		{0, 16, 255, 0, 0, 0xF800, 255, 0, 0},
		{0, 16, 128, 0, 0, 0x8000, 131, 0, 0},
		{0, 16, 0, 255, 0, 0x7E0, 0, 255, 0},
	};
	for (auto &t : cases)
	{
		Use(t.Hardware, t.Bits);
		EXPECT_EQ(Color_EncodeScreenColor(t.R, t.G, t.B), t.Code) << t.R << "," << t.G << "," << t.B;
		int r = -1, g = -1, b = -1;
		EXPECT_EQ(Color_DecodeScreenColor(t.Code, &r, &g, &b), 0);
		EXPECT_EQ(r, t.DecodedR);
		EXPECT_EQ(g, t.DecodedG);
		EXPECT_EQ(b, t.DecodedB);
	}
	// Software colours follow the hardware flag only while the software
	// colour flag is clear.
	Use(1, 16);
	GraphicsSystem.SoftwareColor = 1;
	EXPECT_EQ(Color_EncodeScreenColor(255, 255, 255), 0xFFFFu);
}

TEST(ColorCode, EncodePixelByForm)
{
	ColorData x1r5g5b5, argb, r5g6b5, ch1, ch2, ch4, rgb10;
	Color_DefineX1R5G5B5(&x1r5g5b5);
	Color_DefineArgb8(&argb);
	Color_DefineR5G6B5(&r5g6b5);
	ch1 = ChannelFormat(1, 8, 0);
	ch2 = ChannelFormat(2, 8, 0);
	ch4 = ChannelFormat(4, 8, 0);
	rgb10 = FormatOf(32, 0x3FF00000, 0xFFC00, 0x3FF, 0);
	// Bits that belong to no channel are set to 1: 0x8000 in X1R5G5B5, 0xC0000000 in the 10-bit
	// format. Wider channels are filled by shifting, so 255 becomes 0x3FC and not 0x3FF. Channel
	// formats put the first channel in the lowest byte.
	struct
	{
		const ColorData *Color;
		int R, G, B, A;
		uint32_t Value;
	} cases[] = {
		{&x1r5g5b5, 0, 0, 0, 0, 0x8000},
		{&x1r5g5b5, 255, 0, 8, 0, 0xFC01},
		{&argb, 0x12, 0x34, 0x56, 0x78, 0x78123456},
		{&r5g6b5, 255, 255, 255, 255, 0xFFFF},
		{&ch1, 0x12, 0x34, 0x56, 0x78, 0x12},
		{&ch2, 0x12, 0x34, 0x56, 0x78, 0x3412},
		{&ch4, 0x12, 0x34, 0x56, 0x78, 0x78563412},
		{&rgb10, 255, 1, 128, 0, 0x3FC00000 | (0x4 << 10) | 0x200 | 0xC0000000u},
	};
	for (auto &t : cases)
		EXPECT_EQ(Color_EncodePixel(t.Color, t.R, t.G, t.B, t.A), t.Value) << std::hex << t.Value;

	// A palette: the nearest entry, the first of equals, whatever the
	// highest palette index says.
	ColorData pal;
	Color_DefinePal8(&pal, 0);
	// With the standard colours cleared, only the three entries set below can win against black.
	memset(pal.Palette, 0, sizeof(pal.Palette));
	pal.Palette[4] = {0, 0, 255, 0};
	pal.Palette[9] = {0, 0, 255, 0};
	pal.Palette[200] = {10, 200, 30, 0};
	pal.MaxPaletteIndex = 15;
	EXPECT_EQ(Color_EncodePixel(&pal, 250, 0, 0, 0), 4u);
	EXPECT_EQ(Color_EncodePixel(&pal, 30, 190, 10, 0), 200u);
	EXPECT_EQ(Color_EncodePixel(&pal, 1, 1, 1, 0), 0u);
}

TEST(ColorCode, DecodePixel)
{
	ColorData r5g6b5, argb, xrgb, a1r5g5b5;
	Color_DefineR5G6B5(&r5g6b5);
	Color_DefineArgb8(&argb);
	Color_DefineXrgb8(&xrgb);
	a1r5g5b5 = FormatOf(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
	// Decoding scales to the full range, rounding down: in 0x8410 green is 32, and 32 * 255 / 63
	// gives 129. A single alpha bit gives 0 or 255.
	struct
	{
		const ColorData *Color;
		uint32_t Value;
		int R, G, B, A;
	} cases[] = {
		{&r5g6b5, 0xFFFF, 255, 255, 255, 0},
		{&r5g6b5, 0x8410, 131, 129, 131, 0},
		{&argb, 0x80FF0000u, 255, 0, 0, 128},
		{&xrgb, 0xFF102030u, 0x10, 0x20, 0x30, -7}, // alpha left alone
		{&a1r5g5b5, 0x8000, 0, 0, 0, 255},
	};
	for (auto &t : cases)
	{
		// The preset -7 shows which outputs were written: R5G6B5 sets alpha to 0, while XRGB8 does
		// not touch it.
		int r = -7, g = -7, b = -7, a = -7;
		EXPECT_EQ(Color_DecodePixel(t.Color, t.Value, &r, &g, &b, &a), 0);
		EXPECT_EQ(r, t.R) << std::hex << t.Value;
		EXPECT_EQ(g, t.G) << std::hex << t.Value;
		EXPECT_EQ(b, t.B) << std::hex << t.Value;
		EXPECT_EQ(a, t.A) << std::hex << t.Value;
	}
	int g = -1;
	EXPECT_EQ(Color_DecodePixel(&argb, 0x00123456, NULL, &g, NULL, NULL), 0);
	EXPECT_EQ(g, 0x34);
}

TEST(ColorCode, ReadPixelArgbAlignsChannelsToTheTop)
{
	ColorData r5g6b5, argb, a4r4g4b4, pal;
	Color_DefineR5G6B5(&r5g6b5);
	Color_DefineArgb8(&argb);
	a4r4g4b4 = FormatOf(16, 0xF00, 0xF0, 0xF, 0xF000);
	Color_DefinePal8(&pal, 1);
	uint32_t pixel = 0xFFFF;
	BaseImageRecord image = {};
	image.Width = image.Height = 1;
	image.Pitch = 4;
	image.Pixels = &pixel;

	// Channels are shifted to the top of their byte and not scaled, so full red in R5G6B5 reads as
	// 0xF8, where Color_DecodePixel gives 255. A palette image reads as 0; its entry is not looked
	// up.
	struct
	{
		const ColorData *Color;
		uint32_t Pixel, Argb;
	} cases[] = {
		{&r5g6b5, 0xFFFF, 0x00F8FCF8},
		{&argb, 0x80102030, 0x80102030},
		{&a4r4g4b4, 0x8421, 0x80402010},
		{&pal, 0x07, 0},
	};
	for (auto &t : cases)
	{
		image.Color = *t.Color;
		pixel = t.Pixel;
		EXPECT_EQ(Image_ReadPixelArgb(&image, 0, 0), t.Argb) << std::hex << t.Pixel;
	}
	// Missing pixels also read as 0, so the result alone does not tell them from a pixel of value
	// 0.
	image.Pixels = NULL;
	EXPECT_EQ(Image_ReadPixelArgb(&image, 0, 0), 0u);
}

TEST(ColorCode, SmallPackers)
{
	// Each value is cut to its low byte, not clamped: 0x112 becomes 0x12 and 0x178 becomes 0x78.
	EXPECT_EQ(Color_PackArgb8(0x112, 0x34, 0x56, 0x178), 0x78123456u);
	FloatColor c;
	// The filled structure's own address is returned, so the call can be used directly as an
	// argument.
	EXPECT_EQ(Color_MakeFloatRgba(&c, 0.25f, 0.5f, 0.75f, 1.0f), &c);
	EXPECT_EQ(c.r, 0.25f);
	EXPECT_EQ(c.g, 0.5f);
	EXPECT_EQ(c.b, 0.75f);
	EXPECT_EQ(c.a, 1.0f);
}
