// The converting blitter: every fast pair against the general conversion
// on the same pixels (or the worked values where the two differ), the
// palette, same-layout and colour-key cases, dithering, wide channels,
// alpha sources, and the half-size downscale.

#include "ImageTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

ColorData Named(const std::string &name)
{
	static std::map<std::string, ColorData> formats;
	if (formats.empty())
	{
		formats["CH1"] = ChannelFormat(1, 8, 0);
		formats["CH2"] = ChannelFormat(2, 8, 0);
		ColorData c;
		Color_DefinePal8(&c, 0);
		formats["PAL8"] = c;
		Color_DefinePal8(&c, 1);
		formats["PAL8A"] = c;
		formats["RGB24"] = FormatOf(24, 0xFF0000, 0xFF00, 0xFF, 0);
		formats["BGR24"] = FormatOf(24, 0xFF, 0xFF00, 0xFF0000, 0);
		formats["ARGB8"] = FormatOf(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
		formats["ABGR8"] = FormatOf(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
		formats["XRGB8"] = FormatOf(32, 0xFF0000, 0xFF00, 0xFF, 0);
		formats["XBGR8"] = FormatOf(32, 0xFF, 0xFF00, 0xFF0000, 0);
		formats["565"] = FormatOf(16, 0xF800, 0x7E0, 0x1F, 0);
		formats["555"] = FormatOf(16, 0x7C00, 0x3E0, 0x1F, 0);
		formats["1555"] = FormatOf(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
		formats["4444"] = FormatOf(16, 0xF00, 0xF0, 0xF, 0xF000);
		formats["5551"] = FormatOf(16, 0xF800, 0x7C0, 0x3E, 0x1);
		formats["555X"] = FormatOf(16, 0xF800, 0x7C0, 0x3E, 0);
	}
	return formats.at(name);
}

Surface Make(const std::string &name, int width, int height)
{
	ColorData c = Named(name);
	return Surface(c, width, height, c.BytesPerPixel);
}

// A random source in which every seventh pixel repeats pixel 0, with a
// random palette whose alpha bytes are 0 (as a palette without alpha has).
Surface RandomSource(const std::string &name, int width, int height, uint32_t seed)
{
	Surface s = Make(name, width, height);
	FillPattern(s.Bytes, seed);
	std::vector<uint8_t> palette(1024);
	FillPattern(palette, seed + 1);
	if (name == "PAL8" || name == "PAL8A")
	{
		memcpy(s.Color.Palette, palette.data(), 1024);
		if (name == "PAL8")
			for (ColorPaletteEntry &e : s.Color.Palette)
				e.Alpha = 0;
	}
	int bytes = s.Color.BytesPerPixel;
	for (int i = 7; i < width * height; i += 7)
		memcpy(s.Pixel(i % width, i / width, bytes), s.Pixel(0, 0, bytes), bytes);
	return s;
}

// The colour of pixel 0 as 0x00RRGGBB, with narrow channels at the top of
// their bytes.
uint32_t ColourOfFirstPixel(Surface &s)
{
	if (s.Color.BytesPerPixel == 1)
	{
		uint32_t v;
		memcpy(&v, &s.Color.Palette[s.Bytes[0]], 4);
		return v & 0xFFFFFF;
	}
	BaseImageRecord image = {};
	image.Color = s.Color;
	image.Width = s.Width;
	image.Height = s.Height;
	image.Pitch = s.Pitch;
	image.Pixels = s.Bytes.data();
	return Image_ReadPixelArgb(&image, 0, 0) & 0xFFFFFF;
}

struct Pair
{
	const char *Source;
	const char *Dest;
	int Trans;
};

// The fast pairs whose results equal the general conversion's: every
// channel is narrowed or copied, none widened.
const Pair AgreeingPairs[] = {
	{"CH1", "CH1", 0}, {"CH2", "CH2", 0},
	{"PAL8", "565", 0}, {"PAL8", "555", 0}, {"PAL8", "ARGB8", 0}, {"PAL8", "ABGR8", 0}, {"PAL8", "XRGB8", 0},
	{"PAL8A", "ARGB8", 0}, {"PAL8A", "ABGR8", 0},
	{"PAL8", "1555", 1}, {"PAL8", "ARGB8", 1}, {"PAL8", "ABGR8", 1},
	{"BGR24", "555", 0}, {"BGR24", "1555", 0}, {"BGR24", "565", 0}, {"BGR24", "ARGB8", 0}, {"BGR24", "ABGR8", 0},
	{"BGR24", "XRGB8", 0}, {"BGR24", "XBGR8", 0},
	{"BGR24", "1555", 1}, {"BGR24", "ARGB8", 1}, {"BGR24", "ABGR8", 1},
	{"RGB24", "565", 0}, {"RGB24", "555", 0}, {"RGB24", "XRGB8", 0}, {"RGB24", "ARGB8", 0}, {"RGB24", "ABGR8", 0},
	{"RGB24", "1555", 1}, {"RGB24", "ARGB8", 1}, {"RGB24", "ABGR8", 1},
	{"ARGB8", "ABGR8", 0},
	{"XRGB8", "565", 0}, {"XRGB8", "555", 0}, {"XRGB8", "ABGR8", 0}, {"XRGB8", "ABGR8", 1},
	{"XBGR8", "XRGB8", 0}, {"XBGR8", "ARGB8", 0}, {"XBGR8", "565", 0}, {"XBGR8", "555", 0},
	{"555", "1555", 0}, {"555", "4444", 0}, {"555", "5551", 1},
	{"565", "1555", 0}, {"565", "555", 0}, {"565", "5551", 1}, {"565", "1555", 1},
	{"555X", "555", 0}, {"555X", "1555", 0}, {"555X", "4444", 0},
};

uint32_t Convert1(const std::string &source, const std::string &dest, uint32_t pixel, int general = 0,
	int trans = 0, uint32_t transColor = 0)
{
	Surface s = Make(source, 1, 1), d = Make(dest, 1, 1);
	memcpy(s.Bytes.data(), &pixel, s.Bytes.size());
	EXPECT_EQ(Convert(d, s, trans, transColor, 0, 0, general), 0);
	uint32_t v = 0;
	memcpy(&v, d.Bytes.data(), d.Bytes.size());
	return v;
}

} // namespace

TEST(ConvertBlit, FastPairsAgreeWithTheGeneralConversion)
{
	for (const Pair &p : AgreeingPairs)
	{
		SCOPED_TRACE(std::string(p.Source) + " -> " + p.Dest + (p.Trans ? " keyed" : ""));
		Surface src = RandomSource(p.Source, 37, 5, 1234);
		uint32_t trans = p.Trans ? ColourOfFirstPixel(src) : 0;
		Surface fast = Make(p.Dest, 37, 5), general = Make(p.Dest, 37, 5);
		EXPECT_EQ(Convert(fast, src, p.Trans, trans), 0);
		EXPECT_EQ(Convert(general, src, p.Trans, trans, 0, 0, 1), 0);
		EXPECT_EQ(fast.Bytes, general.Bytes);
		if (p.Trans && Named(p.Dest).AWidth != 0)
		{
			// Pixel 0 and its copies are transparent, so the key was used.
			Surface opaque = Make(p.Dest, 37, 5);
			Convert(opaque, src);
			EXPECT_NE(fast.Bytes, opaque.Bytes);
		}
	}
}

TEST(ConvertBlit, FastPairsThatWidenDifferFromTheGeneralConversion)
{
	// Fast pairs widen a channel by shifting it to the top with low bits 0;
	// the general conversion scales it to the full range.
	struct
	{
		const char *Source, *Dest;
		uint32_t Pixel, Fast, General, Compared;
	} cases[] = {
		{"565", "XRGB8", 0xFFFF, 0xF8FCF8, 0xFFFFFF, 0xFFFFFF},
		{"565", "RGB24", 0xF800, 0xF80000, 0xFF0000, 0xFFFFFF},
		{"565", "RGB24", 0x07E0, 0x00FC00, 0x00FF00, 0xFFFFFF},
		{"565", "ABGR8", 0x001F, 0xFFF80000, 0xFFFF0000, 0xFFFFFFFF},
		{"555", "565", 0x03E0, 0x07C0, 0x07E0, 0xFFFF},
		{"555", "ARGB8", 0x7FFF, 0xFFF8F8F8, 0xFFFFFFFF, 0xFFFFFFFF},
		{"555", "ABGR8", 0x7C00, 0xFF0000F8, 0xFF0000FF, 0xFFFFFFFF},
		{"555X", "565", 0x07C0, 0x07C0, 0x07E0, 0xFFFF},
		{"555X", "ARGB8", 0xF800, 0xFFF80000, 0xFFFF0000, 0xFFFFFFFF},
		{"555X", "ABGR8", 0x003E, 0xFFF80000, 0xFFFF0000, 0xFFFFFFFF},
		{"1555", "ABGR8", 0xFFFF, 0xFFF8F8F8, 0xFFFFFFFF, 0xFFFFFFFF},
		{"1555", "ABGR8", 0x7C00, 0x000000F8, 0x000000FF, 0xFFFFFFFF},
		// A copy keeps the alpha byte where the general conversion sets the
		// X bits.
		{"ARGB8", "XRGB8", 0x12345678, 0x12345678, 0xFF345678, 0xFFFFFFFF},
		// One and two channels repeat their bytes; the general conversion
		// reads red (and green) only.
		{"CH1", "CH2", 0x5A, 0x5A5A, 0x005A, 0xFFFF},
		{"CH1", "ARGB8", 0x5A, 0x5A5A5A5A, 0xFF5A0000, 0xFFFFFFFF},
		{"CH1", "XBGR8", 0x5A, 0x5A5A5A5A, 0xFF00005A, 0xFFFFFFFF},
		{"CH2", "ARGB8", 0x0201, 0x02010201, 0xFF010200, 0xFFFFFFFF},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(std::string(t.Source) + " -> " + t.Dest);
		EXPECT_EQ(Convert1(t.Source, t.Dest, t.Pixel) & t.Compared, t.Fast);
		EXPECT_EQ(Convert1(t.Source, t.Dest, t.Pixel, 1) & t.Compared, t.General);
	}
	// 565 into ARGB8 has no fast pair: white stays white.
	EXPECT_EQ(Convert1("565", "ARGB8", 0xFFFF), 0xFFFFFFFFu);

	// A palette source with the colour key: the fast pair matches whole
	// entries, the general conversion the nearest entry's colour.
	Surface src = Make("PAL8", 2, 1), fast = Make("ARGB8", 2, 1), general = Make("ARGB8", 2, 1);
	memset(src.Color.Palette, 0, sizeof(src.Color.Palette));
	src.Color.Palette[1] = {0xFE, 0x00, 0xFF, 0};
	src.Bytes = {1, 0};
	Convert(fast, src, 1, 0xFF00FF);
	Convert(general, src, 1, 0xFF00FF, 0, 0, 1);
	EXPECT_EQ(fast.Get32(0, 0), 0xFFFF00FEu);
	EXPECT_EQ(general.Get32(0, 0), 0x00FF00FEu);
	EXPECT_EQ(fast.Get32(1, 0), 0xFF000000u);
	EXPECT_EQ(general.Get32(1, 0), 0xFF000000u);
}

TEST(ConvertBlit, SameLayoutCopies)
{
	Surface src = RandomSource("ARGB8", 5, 3, 77), dst = Make("ARGB8", 5, 3);
	EXPECT_EQ(Convert(dst, src), 0);
	EXPECT_EQ(dst.Bytes, src.Bytes);
	EXPECT_EQ(Convert(dst, src, 0, 0, 1), 0);
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 5; x++)
			EXPECT_EQ(dst.Get32(4 - x, y), src.Get32(x, y));
	Surface general = Make("ARGB8", 5, 3);
	EXPECT_EQ(Convert(general, src, 0, 0, 1, 0, 1), 0);
	EXPECT_EQ(general.Bytes, dst.Bytes);

	// A keyed copy skips pixels equal to the colour (all of a 24-bit value).
	Surface rgb = Make("RGB24", 3, 1), out = Make("RGB24", 3, 1);
	rgb.Bytes = {0xFF, 0x00, 0xFF, 1, 2, 3, 0xFF, 0x00, 0xFF};
	out.Bytes.assign(9, 0xEE);
	RECT r = {0, 0, 3, 1};
	EXPECT_EQ(Image_ConvertBlit(out.Bytes.data(), 9, &out.Color, rgb.Bytes.data(), 9, &rgb.Color, NULL, 0, NULL, 0,
				  0, &r, 0, 0, 0xFF00FF, 0, 0, 0, 1, 0),
		0);
	EXPECT_EQ(out.Bytes, std::vector<uint8_t>({0xEE, 0xEE, 0xEE, 1, 2, 3, 0xEE, 0xEE, 0xEE}));
	// Mirroring ignores the key.
	EXPECT_EQ(Image_ConvertBlit(out.Bytes.data(), 9, &out.Color, rgb.Bytes.data(), 9, &rgb.Color, NULL, 0, NULL, 0,
				  0, &r, 1, 0, 0xFF00FF, 0, 0, 0, 1, 0),
		0);
	EXPECT_EQ(out.Bytes, std::vector<uint8_t>({0xFF, 0x00, 0xFF, 1, 2, 3, 0xFF, 0x00, 0xFF}));

	// A palette source's keyed copy compares whole entries with the colour.
	Surface pal = Make("PAL8", 3, 1), opaque = Make("ARGB8", 3, 1);
	pal.Color.Palette[4] = {0xFF, 0x00, 0xFF, 0};
	pal.Bytes = {4, 7, 4};
	opaque.Bytes.assign(12, 0x11);
	RECT r3 = {0, 0, 3, 1};
	EXPECT_EQ(Image_ConvertBlit(opaque.Bytes.data(), 12, &opaque.Color, pal.Bytes.data(), 3, &pal.Color, NULL, 0, NULL,
				  0, 0, &r3, 0, 0, 0xFF00FF, 0, 0, 0, 1, 0),
		0);
	EXPECT_EQ(opaque.Get32(0, 0), 0x11111111u);
	EXPECT_EQ(opaque.Get32(1, 0), 0xFFFF0000u);
	EXPECT_EQ(opaque.Get32(2, 0), 0x11111111u);

	// XRGB8 into ARGB8 with the key writes the other pixels, opaque.
	Surface x = Make("XRGB8", 2, 1), a = Make("ARGB8", 2, 1);
	x.Set32(0, 0, 0x00FF00FF);
	x.Set32(1, 0, 0x00123456);
	a.Set32(0, 0, 0x11111111);
	r = {0, 0, 2, 1};
	EXPECT_EQ(Image_ConvertBlit(a.Bytes.data(), 8, &a.Color, x.Bytes.data(), 8, &x.Color, NULL, 0, NULL, 0, 0, &r, 0,
				  0, 0xFF00FF, 0, 0, 0, 1, 0),
		0);
	EXPECT_EQ(a.Get32(0, 0), 0x11111111u);
	EXPECT_EQ(a.Get32(1, 0), 0xFF123456u);
}

TEST(ConvertBlit, TransparentColourBecomesAlpha)
{
	// A 24-bit source: exactly the magenta pixels lose their alpha.
	Surface rgb = Make("RGB24", 3, 1), argb = Make("ARGB8", 3, 1);
	rgb.Bytes = {0xFF, 0x00, 0xFF, 0xFE, 0x00, 0xFF, 0xFF, 0x00, 0xFF};
	EXPECT_EQ(Convert(argb, rgb, 1, 0xFF00FF), 0);
	EXPECT_EQ(argb.Get32(0, 0), 0x00FF00FFu);
	EXPECT_EQ(argb.Get32(1, 0), 0xFFFF00FEu);
	EXPECT_EQ(argb.Get32(2, 0), 0x00FF00FFu);

	// The same colour layout: a 32-bit pixel is compared whatever its
	// other bits hold; mirroring is honoured.
	Surface x = Make("XRGB8", 3, 1), out = Make("ARGB8", 3, 1);
	x.Set32(0, 0, 0x12FF00FF);
	x.Set32(1, 0, 0x00FF00FE);
	x.Set32(2, 0, 0xFFFF00FF);
	EXPECT_EQ(Convert(out, x, 1, 0xFF00FF, 1), 0);
	EXPECT_EQ(out.Get32(2, 0), 0x00FF00FFu);
	EXPECT_EQ(out.Get32(1, 0), 0xFFFF00FEu);
	EXPECT_EQ(out.Get32(0, 0), 0x00FF00FFu);

	// The flag is dropped when the source has alpha, or the destination has
	// none.
	Surface withAlpha = Make("ARGB8", 1, 1), x2 = Make("XRGB8", 1, 1), rgb1 = Make("RGB24", 1, 1);
	withAlpha.Set32(0, 0, 0x80FF00FF);
	EXPECT_EQ(Convert(out, withAlpha, 1, 0xFF00FF), 0);
	EXPECT_EQ(out.Get32(0, 0), 0x80FF00FFu);
	rgb1.Bytes = {0xFF, 0x00, 0xFF};
	EXPECT_EQ(Convert(x2, rgb1, 1, 0xFF00FF), 0);
	EXPECT_EQ(x2.Get32(0, 0), 0xFFFF00FFu);
}

TEST(ConvertBlit, PaletteDestinations)
{
	Surface a = Make("PAL8", 4, 1), b = Make("PAL8", 4, 1);
	a.Bytes = {3, 200, 17, 5};
	EXPECT_EQ(Convert(b, a), 200) << "identical palettes: indices copied, highest returned";
	EXPECT_EQ(b.Bytes, a.Bytes);
	EXPECT_EQ(Convert(b, a, 0, 0, 1), 0) << "mirrored: a same-layout copy";
	EXPECT_EQ(b.Bytes, std::vector<uint8_t>({5, 17, 200, 3}));

	// Different palettes: each index becomes the nearest entry.
	for (int i = 0; i < 256; i++)
		b.Color.Palette[i] = {0, 0, 0, 0};
	b.Color.Palette[9] = {0, 0, 255, 0};   // red
	b.Color.Palette[10] = {255, 255, 255, 0}; // white
	a.Bytes = {7, 255, 0, 6};                 // red, white, black, dark red
	EXPECT_EQ(Convert(b, a), 0);
	EXPECT_EQ(b.Bytes, std::vector<uint8_t>({9, 10, 0, 9}));
	// Without the remap option the indices are copied.
	RECT r = {0, 0, 4, 1};
	EXPECT_EQ(Image_ConvertBlit(b.Bytes.data(), 4, &b.Color, a.Bytes.data(), 4, &a.Color, NULL, 0, NULL, 0, 0, &r, 0,
				  0, 0, 0, 0, 0, 0, 0),
		255);

	// Pixels into a palette take the nearest colour; narrow channels are
	// brought to 8 bits first, so 565 white finds white.
	Surface cube = Make("PAL8", 2, 1), argb = Make("ARGB8", 2, 1), r5 = Make("565", 2, 1);
	argb.Set32(0, 0, 0xFF00FF00);
	argb.Set32(1, 0, 0x00FFFFFF);
	EXPECT_EQ(Convert(cube, argb), 0);
	EXPECT_EQ(cube.Bytes, std::vector<uint8_t>({56, 255}));
	r5.Set16(0, 0, 0xFFFF);
	r5.Set16(1, 0, 0xF800);
	EXPECT_EQ(Convert(cube, r5), 0);
	EXPECT_EQ(cube.Bytes, std::vector<uint8_t>({255, 7}));
	// Other ways into a palette are refused.
	EXPECT_EQ(Convert(cube, argb, 0, 0, 1), -1);
	Surface ch = Make("CH1", 2, 1);
	EXPECT_EQ(Convert(cube, ch), -1);
}

TEST(ConvertBlit, FourBitDestinations)
{
	ColorData nibbles = Named("PAL8");
	nibbles.BitsPerPixel = 4;
	Surface src = Make("PAL8", 5, 1);
	src.Bytes = {1, 2, 3, 4, 5};
	std::vector<uint8_t> dst(4, 0xEE);
	RECT r = {0, 0, 5, 1};
	EXPECT_EQ(Image_ConvertBlit(dst.data(), 4, &nibbles, src.Bytes.data(), 5, &src.Color, NULL, 0, NULL, 2, 0, &r, 0,
				  0, 0, 0, 0, 0, 0, 0),
		0);
	EXPECT_EQ(dst, std::vector<uint8_t>({0xEE, 0x21, 0x43, 0x05}));
	EXPECT_EQ(Image_ConvertBlit(dst.data(), 4, &nibbles, src.Bytes.data(), 5, &src.Color, NULL, 0, NULL, 1, 0, &r, 0,
				  0, 0, 0, 0, 0, 0, 0),
		-1);
	Surface wide = Make("565", 5, 1);
	EXPECT_EQ(Image_ConvertBlit(dst.data(), 4, &nibbles, wide.Bytes.data(), 10, &wide.Color, NULL, 0, NULL, 0, 0, &r,
				  0, 0, 0, 0, 0, 0, 0, 0),
		-1);
}

TEST(ConvertBlit, ChannelSourcesAndRefusals)
{
	Surface one = Make("CH1", 9, 1), two = Make("CH2", 9, 1);
	for (int i = 0; i < 9; i++)
		one.Bytes[i] = (uint8_t)(i * 20 + 1);
	EXPECT_EQ(Convert(two, one), 0);
	for (int i = 0; i < 9; i++)
	{
		EXPECT_EQ(two.Bytes[i * 2], i * 20 + 1);
		EXPECT_EQ(two.Bytes[i * 2 + 1], i * 20 + 1);
	}

	// An empty rectangle, and block data, are refused.
	RECT empty = {3, 0, 3, 1};
	EXPECT_EQ(Image_ConvertBlit(two.Bytes.data(), 18, &two.Color, one.Bytes.data(), 9, &one.Color, NULL, 0, NULL, 0,
				  0, &empty, 0, 0, 0, 0, 0, 0, 0, 0),
		-1);
	ColorData dxt = Named("ARGB8");
	dxt.FormatKind = ZQ_COLOR_FORMAT_DXT5;
	Surface argb = Make("ARGB8", 2, 1);
	RECT r = {0, 0, 2, 1};
	EXPECT_EQ(Image_ConvertBlit(argb.Bytes.data(), 8, &argb.Color, argb.Bytes.data(), 8, &dxt, NULL, 0, NULL, 0, 0,
				  &r, 0, 0, 0, 0, 0, 0, 0, 0),
		-1);
	EXPECT_EQ(Image_ConvertBlitGeneral(argb.Bytes.data(), 8, &dxt, argb.Bytes.data(), 8, &argb.Color, NULL, 0, NULL,
				  0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0),
		-1);
}

TEST(ConvertBlit, Dithering)
{
	// Red 131 keeps 16 of 5 bits and drops 3; green 0 drops nothing.
	Surface src = Make("ARGB8", 8, 2), dst = Make("565", 8, 2);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 8; x++)
			src.Set32(x, y, 0xFF830000);
	src.Set32(7, 1, 0xFFFF0000);
	auto reds = [&](int row) {
		std::vector<int> r;
		for (int x = 0; x < 8; x++)
			r.push_back(dst.Get16(x, row) >> 11);
		return r;
	};
	EXPECT_EQ(Convert(dst, src, 0, 0, 0, 0), 0);
	EXPECT_EQ(reds(0), std::vector<int>(8, 16));
	// Ordered: thresholds 0, 4, 1, 5 on the first matrix row and 6, 2, 7, 3
	// on the second, against the dropped bits 3; full red stays 31.
	EXPECT_EQ(Convert(dst, src, 0, 0, 0, 1), 0);
	EXPECT_EQ(reds(0), std::vector<int>({17, 16, 17, 16, 17, 16, 17, 16}));
	EXPECT_EQ(reds(1), std::vector<int>({16, 17, 16, 16, 16, 17, 16, 31}));
	EXPECT_EQ(dst.Get16(0, 0) & 0x7FF, 0);
	// Carried error: 3 a pixel, one more whenever the sum passes 7.
	EXPECT_EQ(Convert(dst, src, 0, 0, 0, 2), 0);
	EXPECT_EQ(reds(0), std::vector<int>({16, 16, 17, 16, 16, 17, 16, 17}));
	EXPECT_EQ(reds(1), std::vector<int>({16, 16, 17, 16, 16, 17, 16, 31}));
}

TEST(ConvertBlit, WideChannels)
{
	ColorData f32 = ChannelFormat(4, 32, 1), f32one = ChannelFormat(1, 32, 1), half = ChannelFormat(4, 16, 1),
			  u16 = ChannelFormat(4, 16, 0);
	Surface fsrc(f32, 2, 1, 16), argb = Make("ARGB8", 2, 1);
	float values[8] = {0.5f, 2.0f, -1.0f, 0.25f, 1.0f, 0.0f, 1.0f, 1.0f};
	memcpy(fsrc.Bytes.data(), values, 32);
	EXPECT_EQ(Convert(argb, fsrc), 0);
	EXPECT_EQ(argb.Get32(0, 0), 0x3F7FFF00u);
	EXPECT_EQ(argb.Get32(1, 0), 0xFFFF00FFu);

	// Float to float copies, mirrored when asked.
	Surface fdst(f32, 2, 1, 16);
	EXPECT_EQ(Convert(fdst, fsrc), 0);
	EXPECT_EQ(fdst.Bytes, fsrc.Bytes);
	EXPECT_EQ(Convert(fdst, fsrc, 0, 0, 1), 0);
	EXPECT_EQ(memcmp(fdst.Bytes.data(), values + 4, 16), 0);
	EXPECT_EQ(memcmp(fdst.Bytes.data() + 16, values, 16), 0);

	// ARGB8 into floats and halves; missing float channels read as 1.0.
	argb.Set32(0, 0, 0x80FF0033);
	EXPECT_EQ(Convert(fdst, argb), 0);
	float f[4];
	memcpy(f, fdst.Bytes.data(), 16);
	EXPECT_FLOAT_EQ(f[0], 1.0f);
	EXPECT_FLOAT_EQ(f[1], 0.0f);
	EXPECT_FLOAT_EQ(f[2], 0.2f);
	EXPECT_FLOAT_EQ(f[3], 128 / 255.0f);
	Surface hdst(half, 2, 1, 8);
	EXPECT_EQ(Convert(hdst, argb), 0);
	uint16_t h[4];
	memcpy(h, hdst.Bytes.data(), 8);
	EXPECT_EQ(h[0], 0x3C00);
	EXPECT_EQ(h[1], 0);
	Surface one(f32one, 1, 1, 4), out = Make("ARGB8", 1, 1);
	float quarter = 0.25f;
	memcpy(one.Bytes.data(), &quarter, 4);
	EXPECT_EQ(Convert(out, one), 0);
	EXPECT_EQ(out.Get32(0, 0), 0xFF3FFFFFu);

	// 16-bit integers: copies between equal layouts, their top bytes into
	// 8-bit formats.
	Surface usrc(u16, 1, 1, 8), udst(u16, 1, 1, 8);
	uint16_t u[4] = {0x1234, 0xABCD, 0xFFFF, 0x8000};
	memcpy(usrc.Bytes.data(), u, 8);
	EXPECT_EQ(Convert(udst, usrc), 0);
	EXPECT_EQ(udst.Bytes, usrc.Bytes);
	EXPECT_EQ(Convert(out, usrc), 0);
	EXPECT_EQ(out.Get32(0, 0), 0x8012ABFFu);
	EXPECT_EQ(Convert(fdst, usrc), 0);
	memcpy(f, fdst.Bytes.data(), 16);
	EXPECT_FLOAT_EQ(f[2], 1.0f);
}

TEST(ConvertBlit, AlphaSources)
{
	// A separate alpha image gives the alpha through its red channel.
	Surface src = Make("XRGB8", 2, 1), dst = Make("ARGB8", 2, 1), noAlpha = Make("XRGB8", 2, 1);
	src.Set32(0, 0, 0x00102030);
	src.Set32(1, 0, 0x00405060);
	ColorData grey;
	Color_DefineGray8(&grey);
	uint8_t alphaBytes[2] = {0x80, 0x11};
	RECT r = {0, 0, 2, 1};
	EXPECT_EQ(Image_ConvertBlit(dst.Bytes.data(), 8, &dst.Color, src.Bytes.data(), 8, &src.Color, alphaBytes, 2,
				  &grey, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0),
		0);
	EXPECT_EQ(dst.Get32(0, 0), 0x80102030u);
	EXPECT_EQ(dst.Get32(1, 0), 0x11405060u);
	// Only a destination with alpha uses it.
	EXPECT_EQ(Image_ConvertBlit(noAlpha.Bytes.data(), 8, &noAlpha.Color, src.Bytes.data(), 8, &src.Color, alphaBytes,
				  2, &grey, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0),
		0);
	EXPECT_EQ(noAlpha.Get32(0, 0), 0x00102030u);

	// Colourless with alpha from red turns a grey picture into an alpha
	// mask.
	Surface g = Make("PAL8", 2, 1);
	g.Color = grey;
	g.Bytes = {0x42, 0xF0};
	EXPECT_EQ(Image_ConvertBlit(dst.Bytes.data(), 8, &dst.Color, g.Bytes.data(), 2, &g.Color, NULL, 0, NULL, 0, 0, &r,
				  0, 0, 0, 0, 1, 1, 0, 0),
		0);
	EXPECT_EQ(dst.Get32(0, 0), 0x42000000u);
	EXPECT_EQ(dst.Get32(1, 0), 0xF0000000u);

	// A 1-bit source alpha is widened to the full range.
	Surface a1 = Make("1555", 1, 1);
	a1.Set16(0, 0, 0x801F);
	EXPECT_EQ(Convert(dst, a1, 0, 0, 0, 0, 1), 0);
	EXPECT_EQ(dst.Get32(0, 0), 0xFF0000FFu);
}

TEST(DownscaleHalf, AveragesBlocks)
{
	ColorData argb = Named("ARGB8"), xrgb = Named("XRGB8"), rgb24 = Named("RGB24");
	uint32_t block[4] = {0x00000000, 0x00000003, 0x00000003, 0x00000003};
	uint32_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
	EXPECT_EQ(Image_DownscaleHalf(&argb, out, 8, block, 8, 1, 1, 0, 0, 2, 2), 0);
	EXPECT_EQ(out[3], 2u);
	EXPECT_EQ(out[0], 0xEEu);

	uint32_t grid[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
	EXPECT_EQ(Image_DownscaleHalf(&argb, out, 8, grid, 12, 0, 0, 0, 0, 3, 2), -1);
	// A column halves vertically, a row horizontally.
	uint32_t column[2] = {0xFF000010, 0x01000031};
	EXPECT_EQ(Image_DownscaleHalf(&argb, out, 4, column, 4, 0, 0, 0, 0, 1, 2), 0);
	EXPECT_EQ(out[0], 0x80000020u);
	EXPECT_EQ(Image_DownscaleHalf(&argb, out, 4, grid, 24, 0, 0, 0, 0, 5, 1), -1);
	EXPECT_EQ(Image_DownscaleHalf(&argb, out, 4, grid, 24, 0, 0, 2, 0, 2, 1), 0);
	EXPECT_EQ(out[0], 0x38u);
	// Bits outside the channels are cleared; a 1 x 1 source is copied.
	uint32_t x[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000004};
	EXPECT_EQ(Image_DownscaleHalf(&xrgb, out, 8, x, 8, 0, 0, 0, 0, 2, 2), 0);
	EXPECT_EQ(out[0], 0x01u);
	EXPECT_EQ(Image_DownscaleHalf(&xrgb, out, 8, x, 8, 1, 0, 1, 1, 1, 1), 0);
	EXPECT_EQ(out[1], 0xFF000004u);
	// 16-bit pixels by their fields.
	ColorData r5 = Named("565");
	uint16_t p16[2] = {0xF800, 0x0800}, o16 = 0;
	EXPECT_EQ(Image_DownscaleHalf(&r5, &o16, 2, p16, 4, 0, 0, 0, 0, 2, 1), 0);
	EXPECT_EQ(o16, 0x8000);
	// Other pixel sizes only as 1 x 1, which writes nothing.
	uint8_t b24[12] = {1, 2, 3}, o24[3] = {};
	EXPECT_EQ(Image_DownscaleHalf(&rgb24, o24, 3, b24, 3, 0, 0, 0, 0, 1, 1), 0);
	EXPECT_EQ(o24[0], 0);
	EXPECT_EQ(Image_DownscaleHalf(&rgb24, o24, 6, b24, 6, 0, 0, 0, 0, 2, 2), -1);
}
