// The triangle rasterizer's pixel results: worked cases of every blend
// mode, flat and textured, at both depths and from every source form, and
// a per-channel model of the modes that divide exactly, run over random
// pixels in every variant.

#include "TriangleTestUtil.h"

namespace
{

const int K16 = ZQ_MEMIMG_KIND_R5G6B5;
const int K32 = ZQ_MEMIMG_KIND_XRGB8;
// Lies outside the source forms and makes RunCases draw without a source image, so Key, Weight,
// Entry and Trans have no effect.
const int FLAT = -1;
const int DIRECT = ZQ_MEMIMG_SOURCE_DIRECT;
const int PALETTE = ZQ_MEMIMG_SOURCE_PALETTE;
const int ALPHA = ZQ_MEMIMG_SOURCE_ALPHA;
// Kept apart from weight 0, which is a real blend image that scales the source to nothing.
const int NB = -1; // no blend image
// White as the bright colour means no scaling at all; the fourth byte is not part of that test, so
// 0x12FFFFFF counts as white too.
const uint32_t W = 0xFFFFFF;

// One pixel drawn from a 4 x 4 source of one texel onto a 4 x 4 image of
// one colour. Texel is the flat colour, the raw texel (a 16-bit texel with
// alpha carries it in bits 16-23) or the palette index; Entry is that
// index's palette entry; Weight the blend-image byte, which the test's
// blend graph turns into the same weight.
struct WorkedCase
{
	int Mode;
	int Kind;
	int Form;
	// Non-zero turns keying on. For a source with alpha it instead selects how alpha is read: at
	// 1, alpha 255 is fully opaque and alpha 0 is skipped in all modes but 4; at 0, alpha is a
	// plain factor over 256.
	int Key;
	int Weight;
	uint32_t Bright;
	// The mode's strength from 0 to 255. Mode 4 gives the same result for 0 as for 255.
	int Param;
	uint32_t Texel;
	uint32_t Dest;
	uint32_t Expected;
	// Entry and Trans have defaults so that rows without a palette or a key can leave them off.
	uint32_t Entry = 0;
	uint32_t Trans = 0;
};

// Draws each row on fresh images and checks one pixel inside the triangle and one outside. Taking
// the array by reference lets N follow the table, so adding a row needs no other change.
template <size_t N>
void RunCases(const WorkedCase (&cases)[N])
{
	for (size_t i = 0; i < N; i++)
	{
		const WorkedCase &c = cases[i];
		TriangleState rs(c.Mode, c.Param, c.Bright);
		Img dest(4, 4, c.Kind);
		dest.Fill(c.Dest);
		// The long edge runs from (4, 0) to (0, 4), so pixel (0, 0) is covered and (3, 3) is not.
		const Tri t = Mapped(MakeTri(0, 0, 4, 0, 0, 4));
		if (c.Form == FLAT)
			DrawFlat(dest, t, c.Texel);
		else
		{
			// The source always has the destination's depth; no row mixes the two.
			Img source(4, 4, c.Kind, c.Form == PALETTE, c.Form == ALPHA, 0, c.Trans), blend(4, 4, ZQ_MEMIMG_KIND_VALUE8);
			source.Fill(c.Texel);
			if (c.Form == PALETTE)
				SetPaletteEntry(source, (int)c.Texel, c.Entry);
			blend.Fill((uint32_t)c.Weight);
			// A blend image filled from NB is never passed on: the draw gets NULL instead.
			DrawMapped(dest, source, t, c.Key, c.Weight == NB ? NULL : &blend);
		}
		// The case number counts table rows from 0, without the comment lines between them.
		EXPECT_EQ(dest.Get(0, 0), c.Expected) << "case " << i << std::hex << ": texel 0x" << c.Texel << " onto 0x"
											  << c.Dest;
		EXPECT_EQ(dest.Get(3, 3), c.Dest) << "case " << i << ": a pixel outside the triangle";
	}
}

} // namespace

// A flat colour follows the modes of a textured pixel with some differences. In mode 0 its own
// fourth byte survives the bright colour (0xAA stays, where a texel would take the destination's),
// and mode 1 at parameter 255 stores it whole, fourth byte included.
TEST(TrianglePixels, FlatColours)
{
	const WorkedCase cases[] = {
		{1, K32, FLAT, 0, NB, W, 0, 0x12345678, 0xAABBCCDD, 0xAABBCCDD},
		{1, K32, FLAT, 0, NB, W, 255, 0x12345678, 0xAABBCCDD, 0x12345678},
		{1, K16, FLAT, 0, NB, W, 255, 0x1234, 0xFFFF, 0x1234},
		{1, K32, FLAT, 0, NB, W, 128, 0xFFFFFF, 0x33000000, 0x337F7F7F},
		{1, K16, FLAT, 0, NB, W, 128, R565(31, 0, 0), 0, R565(15, 0, 0)},
		{2, K32, FLAT, 0, NB, W, 0, 0xFFFFFF, 0x7F123456, 0x7F123456},
		{3, K32, FLAT, 0, NB, W, 0, 0xFFFFFF, 0x7F123456, 0x7F123456},
		{10, K32, FLAT, 0, NB, W, 0, 0, 0xAABBCCDD, 0xAABBCCDD},
		{11, K32, FLAT, 0, NB, W, 0, 0, 0xAABBCCDD, 0xAABBCCDD},
		{2, K32, FLAT, 0, NB, W, 255, 0x808080, 0x00808080, 0x01FFFFFF},
		{2, K32, FLAT, 0, NB, W, 255, 0x010101, 0x00010101, 0x00010102},
		{2, K32, FLAT, 0, NB, W, 255, 0x00FF00, 0x0000FF00, 0x0001FF00},
		{3, K32, FLAT, 0, NB, W, 255, 0x010101, 0x00808080, 0x0081817F},
		{2, K16, FLAT, 0, NB, W, 255, 0xFFFF, 0, 0xFFFF},
		{2, K16, FLAT, 0, NB, W, 255, R565(0, 63, 0), R565(0, 63, 0), R565(1, 63, 0)},
		{0, K16, FLAT, 0, NB, 0x808080, 255, 0xFFFF, 0, R565(15, 31, 15)},
		{0, K32, FLAT, 0, NB, 0x808080, 255, 0xAAFFFFFF, 0, 0xAA808080},
		{4, K16, FLAT, 0, NB, W, 255, 0xFFFF, 0xFFFF, R565(30, 62, 30)},
		{4, K32, FLAT, 0, NB, W, 255, 0xFFFFFF, 0x33FFFFFF, 0x33FEFEFE},
		// The flat colour passes the bright colour before it is inverted.
		{10, K32, FLAT, 0, NB, 0x808080, 255, 0, 0x55000000, 0x55FEFEFE},
		{11, K32, FLAT, 0, NB, W, 255, 0x646464, 0x00C8C8C8, 0x004E4E4E},
	};
	RunCases(cases);
}

// An unscaled copy moves the whole texel, fourth byte included; once a bright colour, weight or
// alpha takes part, the destination's fourth byte is kept.
TEST(TrianglePixels, Mode0Copy)
{
	// Each weight or unkeyed alpha of 255 costs a little, because the division is by 256: 255 *
	// 255 / 256 is 0xFE, and with both factors 0xFD. A bright channel of 0xFF costs nothing:
	// 0x80FFFF halves red from 31 to 15 and leaves green and blue full.
	const WorkedCase cases[] = {
		{0, K32, DIRECT, 0, NB, W, 255, 0xAB123456, 0, 0xAB123456},
		{0, K32, PALETTE, 0, NB, W, 255, 7, 0xFF000000, 0x00123456, 0x00123456},
		{0, K16, PALETTE, 0, NB, W, 255, 9, 0, 0xBEEF, 0xBEEF},
		{0, K32, DIRECT, 0, NB, 0x808080, 255, 0x11FFFFFF, 0x55000000, 0x55808080},
		{0, K16, DIRECT, 0, NB, 0x80FFFF, 255, 0xFFFF, 0, 0x7FFF},
		{0, K16, DIRECT, 0, NB, 0xFFFFFE, 255, 0x001F, 0, R565(0, 0, 30)},
		{0, K32, DIRECT, 0, NB, 0x12FFFFFF, 255, 0xAB123456, 0, 0xAB123456},
		{0, K32, DIRECT, 0, 0, W, 255, 0xFFFFFF, 0x00102030, 0x00102030},
		{0, K32, DIRECT, 0, 255, W, 255, 0xFFFFFF, 0, 0x00FEFEFE},
		{0, K16, DIRECT, 0, 255, W, 255, R565(31, 0, 0), 0, R565(30, 0, 0)},
		{0, K32, ALPHA, 1, NB, W, 255, 0xFFFFFFFF, 0, 0xFFFFFFFF},
		{0, K32, ALPHA, 0, NB, W, 255, 0xFFFFFFFF, 0x44000000, 0x44FEFEFE},
		{0, K32, ALPHA, 1, 255, W, 255, 0xFFFFFFFF, 0, 0x00FEFEFE},
		{0, K32, ALPHA, 0, 255, W, 255, 0xFFFFFFFF, 0, 0x00FDFDFD},
		{0, K32, ALPHA, 0, NB, W, 255, 0x00FFFFFF, 0x12345678, 0x12345678},
		{0, K32, ALPHA, 1, NB, W, 255, 0x00FFFFFF, 0x12345678, 0x12345678},
		{0, K16, ALPHA, 0, 255, W, 255, 0x0000FFFF, 0x1234, 0x1234},
		{0, K16, ALPHA, 1, NB, W, 255, 0x00FF1234, 0, 0x1234},
		// A source with alpha is never keyed; the others compare the raw
		// texel, fourth byte included, or the palette index.
		{0, K32, ALPHA, 1, NB, W, 255, 0xFF123456, 0, 0xFF123456, 0, 0x00123456},
		{0, K32, DIRECT, 1, NB, W, 255, 0x01123456, 0, 0x01123456, 0, 0x00123456},
		{0, K32, DIRECT, 1, NB, W, 255, 0x00123456, 0x77777777, 0x77777777, 0, 0x00123456},
		{0, K32, PALETTE, 1, NB, W, 255, 7, 0x77777777, 0x77777777, 0x00ABCDEF, 7},
		{0, K32, PALETTE, 1, NB, W, 255, 8, 0x77777777, 0x00000007, 0x00000007, 7},
	};
	RunCases(cases);
}

// The result is the destination plus (source - destination) * parameter / 256, so 128 takes white
// over black to 0x7F, not 0x80. The fourth byte stays the destination's.
TEST(TrianglePixels, Mode1AlphaBlend)
{
	// Rounding depends on depth. At 32 bits a negative step rounds down: -100 / 256 becomes -1, so
	// 0xC8 falls to 0xC7 at parameter 1. In the 16-bit direct rows it rounds towards zero: -31 *
	// 128 / 256 is -15.5, taken as -15, which leaves 16.
	const WorkedCase cases[] = {
		{1, K32, DIRECT, 0, NB, W, 128, 0xFFFFFF, 0x99000000, 0x997F7F7F},
		{1, K32, DIRECT, 0, NB, W, 128, 0x000000, 0x99FFFFFF, 0x997F7F7F},
		{1, K32, DIRECT, 0, NB, W, 1, 0xC8C8C8, 0x646464, 0x646464},
		{1, K32, DIRECT, 0, NB, W, 1, 0x646464, 0xC8C8C8, 0xC7C7C7},
		{1, K16, DIRECT, 0, NB, W, 128, R565(31, 0, 0), 0, R565(15, 0, 0)},
		{1, K16, DIRECT, 0, NB, W, 128, 0, R565(31, 0, 0), R565(16, 0, 0)},
		{1, K16, DIRECT, 0, NB, W, 1, R565(31, 0, 0), R565(0, 0, 31), R565(0, 0, 31)},
		{1, K32, ALPHA, 1, NB, W, 254, 0xFFFFFFFF, 0, 0x00FDFDFD},
		{1, K32, ALPHA, 0, NB, W, 254, 0xFFFFFFFF, 0, 0x00FCFCFC},
		{1, K16, ALPHA, 1, NB, W, 254, 0x00FF0000, R565(31, 0, 0), R565(1, 0, 0)},
		{1, K16, ALPHA, 0, NB, W, 254, 0x00FF0000, R565(31, 0, 0), 0},
		{1, K32, ALPHA, 0, NB, W, 100, 0x00FFFFFF, 0x12345678, 0x12345678},
		{1, K32, DIRECT, 0, 0, W, 100, 0xFFFFFF, 0x12345678, 0x12345678},
		// Four factors: 255 * 254 * 255 * 255 does not fit a signed 32 bits.
		{1, K32, ALPHA, 0, 255, W, 254, 0xFFFFFFFF, 0x80000000, 0x80FBFBFB},
		// The key compares the raw texel, before the bright colour.
		{1, K16, DIRECT, 1, NB, 0x80FFFF, 254, 0xF800, 0x0001, 0x0001, 0, 0xF800},
		{1, K16, DIRECT, 1, NB, 0x80FFFF, 254, 0xF800, 0, R565(14, 0, 0), 0, 0x7800},
		{1, K32, PALETTE, 1, NB, W, 128, 5, 0x10101010, 0x10101010, 0xFFFFFF, 5},
	};
	RunCases(cases);
}

// Channels saturate, but an overflow also leaves a 1 in the next higher channel: blue 0xF0 + 0x20
// gives 0xFF and lifts green from 0x10 to 0x11. Red overflows into the fourth byte, which
// otherwise ends as 0. At parameter 0 a direct source leaves the destination whole, while weight 0
// still clears the fourth byte.
TEST(TrianglePixels, Mode2SaturatingAdd)
{
	// Lowest bits of red and green do not add up: 0x010101 onto 0x112233 keeps red at 0x11, makes
	// green 0x23 and gives blue its full sum, 0x34. At 16 bits, green 32 + 32 ends at 62, and
	// reaches 63 only when blue overflows as well.
	const WorkedCase cases[] = {
		{2, K32, DIRECT, 0, NB, W, 0, 0xFFFFFF, 0x7F123456, 0x7F123456},
		{2, K32, DIRECT, 0, NB, W, 255, 0xFFFFFF, 0x00123456, 0x01FFFFFF},
		{2, K32, DIRECT, 0, 255, W, 255, 0xFFFFFF, 0, 0x00FDFDFD},
		{2, K16, DIRECT, 0, 255, W, 255, 0xFFFF, 0, R565(30, 62, 30)},
		{2, K32, ALPHA, 0, NB, W, 255, 0xFFFFFFFF, 0, 0x00FDFDFD},
		{2, K32, ALPHA, 1, NB, W, 255, 0xFFFFFFFF, 0, 0x00FFFFFF},
		{2, K32, ALPHA, 0, 255, W, 255, 0xFFFFFFFF, 0, 0x00FCFCFC},
		{2, K32, DIRECT, 0, NB, W, 255, 0x010101, 0xAA112233, 0x00112334},
		{2, K32, DIRECT, 0, NB, W, 255, 0x000020, 0x7F1010F0, 0x001011FF},
		{2, K32, DIRECT, 0, NB, W, 255, 0x800000, 0x00900000, 0x01FF0000},
		{2, K32, DIRECT, 0, 0, W, 255, 0xFFFFFF, 0x7F123456, 0x00123456},
		{2, K16, DIRECT, 0, NB, W, 255, R565(0, 32, 0), R565(0, 32, 0), R565(1, 62, 0)},
		{2, K16, DIRECT, 0, NB, W, 255, R565(0, 32, 1), R565(0, 32, 31), R565(1, 63, 31)},
		{2, K16, DIRECT, 0, NB, W, 255, R565(20, 0, 0), R565(20, 0, 0), R565(31, 0, 0)},
		{2, K16, DIRECT, 0, 0, W, 255, 0xFFFF, R565(5, 6, 7), R565(5, 6, 7)},
		// The alpha scales the field before the bright colour does.
		{2, K16, ALPHA, 0, NB, 0xFFFFAA, 255, 0x00800003, 0, 0},
	};
	RunCases(cases);
}

// Subtraction stops at zero per channel but disturbs low bits even when nothing is subtracted: at
// 32 bits red and green come out with their lowest bit set and the fourth byte cleared, so
// 0x12345678 becomes 0x00355778. Pixels that are skipped keep their exact value, which tells the
// two apart.
TEST(TrianglePixels, Mode3SaturatingSubtract)
{
	// With weight 255 the source shrinks to 255 * 255 * 255 / 65536 = 253. Then 255 - 253 is 2 in
	// blue, and 3 in red and green with the low bit set. At 16 bits red gains its low bit while
	// green loses it: 0x07E0 minus nothing is 0x0FC0.
	const WorkedCase cases[] = {
		{3, K32, DIRECT, 0, NB, W, 0, 0xFFFFFF, 0x12345678, 0x12345678},
		// A paletted source subtracts even at parameter 0.
		{3, K32, PALETTE, 0, NB, W, 0, 1, 0x12345678, 0x00355778, 0xFFFFFF},
		{3, K32, PALETTE, 0, NB, W, 0, 1, 0, 0x00010100, 0xFFFFFF},
		{3, K16, PALETTE, 0, NB, W, 0, 1, 0xFFFF, R565(31, 62, 31), 0xFFFF},
		{3, K16, PALETTE, 0, NB, W, 0, 1, 0, 0x0800, 0xFFFF},
		{3, K32, DIRECT, 0, NB, W, 255, 0xFFFFFF, 0x77FFFFFF, 0x00010100},
		{3, K16, DIRECT, 0, NB, W, 255, 0xFFFF, 0xFFFF, 0x0800},
		{3, K32, DIRECT, 0, NB, W, 255, 0, 0xAA123456, 0x00133556},
		{3, K16, DIRECT, 0, NB, W, 255, 0, 0x07E0, 0x0FC0},
		{3, K32, DIRECT, 0, NB, W, 255, 0x404040, 0x808080, 0x00414140},
		{3, K16, DIRECT, 0, NB, W, 255, R565(8, 16, 8), R565(16, 32, 16), R565(9, 16, 8)},
		{3, K32, DIRECT, 0, 255, W, 255, 0xFFFFFF, 0xFFFFFF, 0x00030302},
		{3, K32, ALPHA, 1, NB, W, 255, 0xFFFFFFFF, 0xFFFFFF, 0x00010100},
		{3, K32, ALPHA, 0, NB, W, 255, 0xFFFFFFFF, 0xFFFFFF, 0x00030302},
		{3, K32, ALPHA, 0, NB, W, 255, 0x00FFFFFF, 0x12345678, 0x00355778},
		{3, K32, ALPHA, 1, NB, W, 255, 0x00FFFFFF, 0x12345678, 0x12345678},
	};
	RunCases(cases);
}

// Each channel is source * destination / 256, for example 100 * 200 / 256 = 78 = 0x4E, and the
// destination's fourth byte stays. White therefore darkens slightly: 0xC8 becomes 0xC7. Weight 0
// gives black here, whereas in modes 0 and 1 it leaves the destination alone.
TEST(TrianglePixels, Mode4Multiply)
{
	// Rounding points differ by depth. With bright 0x80, 32 bits divides the whole product once:
	// 255 * 255 * 128 / 65536 = 127. At 16 bits the texel is scaled first, 31 * 128 / 256 = 15,
	// and then multiplied, 15 * 31 / 32 = 14.
	const WorkedCase cases[] = {
		{4, K32, DIRECT, 0, NB, W, 0, 0xFFFFFF, 0x33FFFFFF, 0x33FEFEFE},
		{4, K32, DIRECT, 0, NB, W, 255, 0xFFFFFF, 0x33FFFFFF, 0x33FEFEFE},
		{4, K16, DIRECT, 0, NB, W, 255, 0xFFFF, 0xFFFF, R565(30, 62, 30)},
		{4, K32, DIRECT, 0, NB, W, 255, 0xFFFFFF, 0x000180C8, 0x00007FC7},
		{4, K16, DIRECT, 0, NB, W, 255, 0xFFFF, R565(16, 32, 16), R565(15, 31, 15)},
		{4, K32, DIRECT, 0, NB, W, 255, 0x646464, 0xC8C8C8, 0x4E4E4E},
		{4, K32, DIRECT, 0, NB, W, 255, 0xC8C8C8, 0x646464, 0x4E4E4E},
		{4, K32, DIRECT, 0, NB, W, 255, 0, 0xC8C8C8, 0},
		{4, K32, ALPHA, 1, NB, W, 255, 0xFFFFFFFF, 0xFFFFFF, 0xFEFEFE},
		{4, K32, ALPHA, 0, NB, W, 255, 0xFFFFFFFF, 0xFFFFFF, 0xFDFDFD},
		{4, K16, ALPHA, 1, NB, W, 255, 0x00FFFFFF, 0xFFFF, R565(30, 62, 30)},
		{4, K16, ALPHA, 0, NB, W, 255, 0x00FFFFFF, 0xFFFF, R565(29, 61, 29)},
		// Alpha 0 is a factor of the product, with the key as without it.
		{4, K32, ALPHA, 1, NB, W, 255, 0x00FFFFFF, 0x55FFFFFF, 0x55000000},
		{4, K32, ALPHA, 0, NB, W, 255, 0x00FFFFFF, 0x55FFFFFF, 0x55000000},
		{4, K32, DIRECT, 0, 0, W, 255, 0xFFFFFF, 0xFFFFFF, 0},
		{4, K32, DIRECT, 0, 255, W, 255, 0xFFFFFF, 0xFFFFFF, 0xFDFDFD},
		{4, K32, DIRECT, 0, 128, W, 255, 0xFFFFFF, 0xC8C8C8, 0x636363},
		{4, K32, ALPHA, 0, 255, W, 255, 0xFFFFFFFF, 0xFFFFFF, 0xFCFCFC},
		{4, K32, DIRECT, 0, NB, 0x808080, 255, 0xFFFFFF, 0xFFFFFF, 0x7F7F7F},
		{4, K16, DIRECT, 0, NB, 0x808080, 255, 0xFFFF, 0xFFFF, R565(14, 30, 14)},
		{4, K32, DIRECT, 0, NB, 0, 255, 0xFFFFFF, 0xFFFFFF, 0},
		{4, K32, PALETTE, 1, NB, W, 255, 3, 0xFFFFFF, 0xFFFFFF, 0, 3},
		{4, K32, PALETTE, 0, NB, W, 255, 3, 0x11FFFFFF, 0x11FEFEFE, 0xFFFFFFFF},
	};
	RunCases(cases);
}

// Blends towards the inverse of the texel. At parameter 255 a 16-bit pixel takes the inverse
// exactly, 0x1234 giving 0xEDCB, but a 32-bit one is still divided by 256, so black gives 0xFE and
// not 0xFF.
TEST(TrianglePixels, Mode10InvertedColour)
{
	// Inversion leaves alpha out: 0xFF000000 is an opaque black texel that draws near white, and
	// alpha 0 draws nothing with the key or without it.
	const WorkedCase cases[] = {
		{10, K32, DIRECT, 0, NB, W, 0, 0, 0x12345678, 0x12345678},
		{10, K32, DIRECT, 0, NB, W, 255, 0, 0x66000000, 0x66FEFEFE},
		{10, K32, DIRECT, 0, NB, W, 255, 0xFFFFFF, 0x66FFFFFF, 0x66000000},
		{10, K16, DIRECT, 0, NB, W, 255, 0x1234, 0x5555, 0xEDCB},
		{10, K16, DIRECT, 0, NB, W, 255, 0, 0x1234, 0xFFFF},
		{10, K32, DIRECT, 0, NB, W, 128, 0, 0, 0x7F7F7F},
		{10, K32, DIRECT, 0, NB, W, 128, 0xFFFFFF, 0xFFFFFF, 0x7F7F7F},
		{10, K16, DIRECT, 0, NB, W, 128, R565(0, 63, 31), 0, R565(15, 0, 0)},
		{10, K16, DIRECT, 0, NB, W, 128, 0xFFFF, R565(31, 0, 0), R565(16, 0, 0)},
		{10, K32, DIRECT, 0, NB, 0, 255, 0x123456, 0xFFFFFF, 0},
		// The bright colour scales the inverted colour.
		{10, K16, DIRECT, 0, NB, 0x80FFFF, 255, R565(0, 63, 31), 0, R565(15, 0, 0)},
		{10, K32, ALPHA, 1, NB, W, 255, 0xFF000000, 0, 0xFEFEFE},
		{10, K32, ALPHA, 0, NB, W, 255, 0xFF000000, 0, 0xFDFDFD},
		{10, K32, ALPHA, 1, NB, W, 255, 0x00000000, 0x12345678, 0x12345678},
		{10, K32, DIRECT, 0, 0, W, 255, 0, 0x12345678, 0x12345678},
		{10, K32, DIRECT, 1, NB, W, 255, 0x00123456, 0x77777777, 0x77777777, 0, 0x00123456},
	};
	RunCases(cases);
}

// The parameter fades between the untouched destination at 0 and the product of mode 4 near 255.
// Halfway, texel 0xC8 on 0x64 has the product 78, and 100 moves half of the way there, to 89 =
// 0x59. A black texel at 128 simply halves the destination.
TEST(TrianglePixels, Mode11FadedMultiply)
{
	// An unkeyed alpha of 255 falls just short of a full fade, so black on white leaves 0x010101
	// where the keyed row reaches 0.
	const WorkedCase cases[] = {
		{11, K32, DIRECT, 0, NB, W, 0, 0, 0x12345678, 0x12345678},
		{11, K32, DIRECT, 0, NB, W, 255, 0x646464, 0xC8C8C8, 0x4E4E4E},
		{11, K32, DIRECT, 0, NB, W, 255, 0, 0xC8C8C8, 0},
		{11, K16, DIRECT, 0, NB, W, 255, R565(16, 0, 0), R565(31, 0, 0), R565(15, 0, 0)},
		{11, K32, DIRECT, 0, NB, W, 255, 0xFFFFFF, 0xC8C8C8, 0xC7C7C7},
		{11, K16, DIRECT, 0, NB, W, 255, 0xFFFF, 0xFFFF, R565(30, 62, 30)},
		{11, K32, DIRECT, 0, NB, W, 128, 0, 0xC8C8C8, 0x646464},
		{11, K32, DIRECT, 0, NB, W, 128, 0xC8C8C8, 0x646464, 0x595959},
		{11, K32, DIRECT, 0, NB, W, 128, 0, 0x1F1F1F, 0x0F0F0F},
		{11, K16, DIRECT, 0, NB, W, 128, 0, R565(31, 0, 0), R565(16, 0, 0)},
		{11, K32, ALPHA, 1, NB, W, 255, 0xFF000000, 0xFFFFFF, 0},
		{11, K32, ALPHA, 0, NB, W, 255, 0xFF000000, 0xFFFFFF, 0x010101},
		{11, K16, ALPHA, 1, NB, W, 254, 0x00FF0000, R565(31, 0, 0), R565(1, 0, 0)},
		{11, K16, ALPHA, 0, NB, W, 254, 0x00FF0000, R565(31, 0, 0), 0},
		// Green keeps five more bits of its product in this variant.
		{11, K16, ALPHA, 0, NB, W, 100, 0x00400020, R565(0, 31, 0), R565(0, 28, 0)},
		{11, K32, ALPHA, 0, NB, W, 255, 0x00000000, 0x12345678, 0x12345678},
		{11, K32, ALPHA, 1, NB, W, 255, 0x00000000, 0x12345678, 0x12345678},
		{11, K32, DIRECT, 0, 0, W, 255, 0, 0x12345678, 0x12345678},
	};
	RunCases(cases);
}

// ---- The per-channel model ---------------------------------------------------

// The exact modes against the memory-image tests' reference of the pixel
// rules, over random pixels in every variant. An image draw skips the
// alpha-0 texels of a keyed source in every mode; a triangle draws them in
// mode 4, where alpha is a factor of the product, as without the key.
TEST(TrianglePixels, ExactModesMatchAPerChannelModelInEveryVariant)
{
	// One generator with a constant seed feeds the whole test, so adding or reordering a draw
	// changes all the cases after it.
	Random random(11);
	// The long edge lies on x + y = 32, beyond the far corner of the last pixel (15, 15).
	const Tri t = Mapped(MakeTri(0, 0, 32, 0, 0, 32)); // every pixel of 16 x 16 once
	// Modes 2 and 3 are left out: their carries and low bits cross channels, which a model that
	// treats channels separately cannot reproduce. The loops make 5 * 2 * 3 * 8 * 3 = 720 draws of
	// 256 pixels.
	for (int mode : {0, 1, 4, 10, 11})
		for (int kind : {K16, K32})
			for (int form : {DIRECT, PALETTE, ALPHA})
				for (int flags = 0; flags < 8; flags++)
					for (int param : {0, 255, Between(random, 1, 254)})
					{
						// The three low bits of flags switch blend image, white bright colour and
						// key independently, which covers all eight combinations.
						const bool blend = flags & 4, white = flags & 2, key = flags & 1;
						// White gets a random fourth byte, which must not matter. Otherwise the
						// mask clears the lowest green bit, so green is at most 0xFE and the
						// colour cannot turn out white by chance.
						const uint32_t bright = white ? 0xFFFFFF | random.Next() << 24 : random.Next() & 0xFFFEFF;
						TriangleState rs(mode, param, bright);
						// Texels come from only six values, and the first is also the transparent
						// colour, so keyed pixels turn up often; freely random 32-bit texels would
						// almost never match it.
						uint32_t pool[6];
						for (uint32_t &value : pool)
						{
							value = random.Next();
							if (form == PALETTE)
								value &= 15;
							else if (!(form == ALPHA) && kind == K16)
								value &= 0xFFFF;
							else if (form == ALPHA)
							{
								// Alpha 0 and 255 as often as the others.
								const uint32_t alphas[3] = {0, 255, random.Next() & 0xFF};
								uint32_t alpha = alphas[random.Below(3)];
								// Alpha sits in bits 16-23 above a 16-bit colour and in bits 24-31
								// of a 32-bit one; the check below takes it out the same way.
								value = kind == K16 ? (value & 0xFFFF) | alpha << 16 : (value & 0xFFFFFF) | alpha << 24;
							}
						}
						Img source(16, 16, kind, form == PALETTE, form == ALPHA, 0, pool[0]), dest(16, 16, kind),
							blendImage(16, 16, ZQ_MEMIMG_KIND_VALUE8);
						uint32_t entries[16] = {};
						// Only paletted sources run this loop; for the others the entries stay
						// zero and the source gets no palette entries.
						for (int i = 0; i < 16 && form == PALETTE; i++)
						{
							entries[i] = kind == K32 ? random.Next() : random.Next() & 0xFFFF;
							SetPaletteEntry(source, i, entries[i]);
						}
						for (int y = 0; y < 16; y++)
							for (int x = 0; x < 16; x++)
							{
								source.Set(x, y, pool[random.Below(6)]);
								dest.Set(x, y, kind == K16 ? random.Next() & 0xFFFF : random.Next());
								blendImage.Set(x, y, random.Next() & 0xFF);
							}
						// Copied before the draw, because the draw overwrites the destination that
						// the model needs as input.
						const std::vector<uint32_t> original = dest.All();
						DrawMapped(dest, source, t, key, blend ? &blendImage : NULL);
						for (int y = 0; y < 16; y++)
							for (int x = 0; x < 16; x++)
							{
								// For a paletted source this is the index, not the colour; the
								// model looks the colour up in entries.
								const uint32_t raw = source.Get(x, y);
								const uint32_t alpha = kind == K32 ? raw >> 24 : (raw >> 16) & 0xFF;
								// The model skips alpha 0 under a key, so for these pixels the key
								// is switched off. That changes nothing else: the product is zero
								// whichever way alpha is read.
								const bool alphaZeroDrawn = form == ALPHA && mode == 4 && alpha == 0;
								const PixelCase c = {kind, form, mode, param, bright, key && !alphaZeroDrawn, blend,
									blendImage.Get(x, y), pool[0], entries};
								const uint32_t before = original[(size_t)(y * 16 + x)];
								// Stops at the first mismatch, since one wrong rule could
								// otherwise report thousands of pixels. The message holds all the
								// inputs of that pixel but the palette entries and the transparent
								// colour, enough in many cases to turn it into a worked case.
								ASSERT_EQ(dest.Get(x, y), ReferencePixel(c, raw, before))
									<< "mode " << mode << ", kind " << kind << ", form " << form << ", flags " << flags
									<< ", parameter " << param << std::hex << ", bright 0x" << bright << ", texel 0x"
									<< raw << ", destination 0x" << before << ", weight 0x" << c.Weight << " at ("
									<< std::dec << x << ", " << y << ")";
							}
					}
}
