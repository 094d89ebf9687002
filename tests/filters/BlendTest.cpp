// BlendTest.cpp
// The graph blend: the worked examples, every blend type against its
// formula in floating point over random pictures at several ratios, the
// premultiplied twins, and the channel mix.

#include "FilterTestUtil.h"

#include <math.h>

#include <algorithm>

namespace
{

// Blends small pictures and compares the pixels with hand-worked values, with a reference in
// doubles, and, for the premultiplied types, with the straight result premultiplied afterwards.
// BlendOf mixes the plain colour types through FormulaOf and works out the alpha-channel types,
// the alpha-only type and the mask itself. ColourTypes drives both sweeps, so a type added there
// needs its formula too, or FormulaOf gives 0 for it. The channel mix takes selectors instead of a
// formula and has its own test.
class Blend : public FilterTest
{
};

Pixels BlendPictures(int type, int ratio, const Pixels &source, const Pixels &blend)
{
	// Starting at -1 makes a blend that reports nothing fail the check as well.
	int result = -1;
	Pixels out = FilterTest_Blend(type, ratio, (int)source.size(), source, blend, FilterArgList(), &result);
	EXPECT_EQ(0, result) << "type " << type;
	return out;
}

TEST_F(Blend, WorkedExamples)
{
	struct Case
	{
		int Type, Ratio;
		uint32_t Source, Blend, Out;
		const char *What;
	};
	// Alpha weighs in 256ths, so an opaque blend pixel counts 255/256: white over black gives 255
	// x 255 / 256 = 254, or 0xFE. That is why full ratio does not reach 0xFF here.
	const Case cases[] = {
	    {ZQ_BLENDFILTER_NORMAL, 255, 0xFF000000u, 0xFFFFFFFFu, 0xFFFEFEFEu, "at full ratio 255/256 of the way"},
	    {ZQ_BLENDFILTER_NORMAL, 0, 0xFF102030u, 0xFFFFFFFFu, 0xFF102030u, "ratio 0"},
	    {ZQ_BLENDFILTER_NORMAL, 255, 0x80102030u, 0x00FFFFFFu, 0x80102030u, "blend alpha 0"},
	    {ZQ_BLENDFILTER_DIFFERENCE, 255, 0xFF0A0A0Au, 0xFFC8C8C8u, 0xFF000000u, "10 less 200 is 0"},
	    {ZQ_BLENDFILTER_DIFFERENCE, 255, 0xFFC8C8C8u, 0xFF0A0A0Au, 0xFFBEBEBEu, "200 less 10 is 190"},
	    {ZQ_BLENDFILTER_DODGE, 255, 0xFF006480u, 0xFFFFFFFFu, 0xFFFEFEFEu, "blend 255 dodges to 255"},
	    {ZQ_BLENDFILTER_BURN, 255, 0xFFFE6400u, 0xFF000000u, 0xFF000000u, "blend 0 burns to 0"},
	    {ZQ_BLENDFILTER_SCREEN, 255, 0xFF000000u, 0xFF000000u, 0xFF000000u, "F is 1, mixed to 0"},
	    {ZQ_BLENDFILTER_NORMAL_ALPHACH, 255, 0x00000000u, 0xFF336699u, 0xFF336699u, "opaque over transparent"},
	    {ZQ_BLENDFILTER_NORMAL_ALPHACH, 255, 0x00FFFFFFu, 0x00FFFFFFu, 0x00000000u, "nothing over nothing"},
	    {ZQ_BLENDFILTER_ADD_ALPHACH, 128, 0x00FFFFFFu, 0x00FFFFFFu, 0x00000000u, "nothing added to nothing"},
	    {ZQ_BLENDFILTER_MULTIPLE_AONLY, 255, 0xC8112233u, 0x80FFFFFFu, 0x64112233u, "alpha 200 x 128 / 256"},
	    {ZQ_BLENDFILTER_MASK, 255, 0xFF000000u, 0xFFFFFFFFu, 0xFFFEFEFEu, "two mixes"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Pixels({c.Out}), BlendPictures(c.Type, c.Ratio, {c.Source}, {c.Blend})) << c.What;
}

TEST_F(Blend, TheRatioIsClampedAndTheTypeChecked)
{
	const Pixels source = FilterTest_Random(16, 51), blend = FilterTest_Random(16, 52);
	EXPECT_EQ(BlendPictures(ZQ_BLENDFILTER_OVERLAY, 255, source, blend), BlendPictures(ZQ_BLENDFILTER_OVERLAY, 300, source, blend));
	// A ratio below 0 acts as 0, which returns the source unchanged.
	EXPECT_EQ(source, BlendPictures(ZQ_BLENDFILTER_OVERLAY, -5, source, blend));
	// Starts at 0, so that the -1 can only come from the call.
	int result = 0;
	FilterTest_Blend(ZQ_BLENDFILTER_TYPE_COUNT, 255, 16, source, blend, FilterArgList(), &result);
	EXPECT_EQ(-1, result);
}

// A type's F of a source and a blend byte, 0..255, from its formula in
// doubles.
double FormulaOf(int type, double s, double b)
{
	switch (type)
	{
	case ZQ_BLENDFILTER_NORMAL:
		return b;
	case ZQ_BLENDFILTER_MULTIPLE:
		return s * b / 256.0;
	case ZQ_BLENDFILTER_DIFFERENCE:
		// One-sided: a blend byte above the source gives 0, not the absolute difference.
		return std::max(0.0, s - b);
	case ZQ_BLENDFILTER_ADD:
		return std::min(255.0, s + b);
	case ZQ_BLENDFILTER_SCREEN:
		// Black on black gives 255 - 255 x 255 / 256, about 1 and not 0, because the divisor is
		// 256.
		return 255.0 - (255.0 - s) * (255.0 - b) / 256.0;
	case ZQ_BLENDFILTER_OVERLAY:
		// The source picks the half; hard light is the same formula picked by the blend byte.
		// Source 200 and blend 100 give 2 x (156 x 200 + 25600) / 256 - 255 = 188.75. Two bytes of
		// 255 come to almost 257, hence the limit.
		return s < 128 ? 2.0 * s * b / 256.0 : std::min(255.0, 2.0 * ((256.0 - b) * s + 256.0 * b) / 256.0 - 255.0);
	case ZQ_BLENDFILTER_HARDLIGHT:
		return b < 128 ? 2.0 * s * b / 256.0 : std::min(255.0, 2.0 * ((256.0 - b) * s + 256.0 * b) / 256.0 - 255.0);
	case ZQ_BLENDFILTER_DODGE:
		// Blend 255 is taken first because the divisor would be 0. Source 50 with blend 155 gives
		// 50 x 256 / 100 = 128.
		return b == 255 ? 255.0 : std::min(255.0, s * 256.0 / (255.0 - b));
	case ZQ_BLENDFILTER_BURN:
		// Adding 1 keeps the divisor from being 0. Source 200 with blend 127 gives 255 - 55 x 256
		// / 128 = 145; with blend 0 the result is below 0 for every source under 255.
		return std::max(0.0, 255.0 - (255.0 - s) * 256.0 / (b + 1.0));
	case ZQ_BLENDFILTER_DARKEN:
		return std::min(s, b);
	case ZQ_BLENDFILTER_LIGHTEN:
		return std::max(s, b);
	case ZQ_BLENDFILTER_SOFTLIGHT:
		// The exponent falls from 2 at blend 0 through about 1 in the middle to 0.5 at 255, so
		// dark blend bytes darken the source and light ones brighten it.
		return 255.0 * pow(s / 255.0, b < 128 ? 2.0 * (1.0 - b / 255.0) : 0.5 / (b / 255.0));
	case ZQ_BLENDFILTER_EXCLUSION:
		return std::min(255.0, s + b - 2.0 * s * b / 256.0);
	}
	return 0.0;
}

// The blend of two straight pixels at the ratio k / 256, in doubles. The
// alpha-channel types take the blend's weight and the combined alpha as
// whole bytes, as they divide by them.
uint32_t BlendOf(int type, int k, uint32_t s, uint32_t b)
{
	// The blend's weight a is cut to a whole byte: alpha 200 at k 160 gives 125. The types without
	// an alpha channel of their own use ba and r uncut.
	double r = k / 256.0, sa = s >> 24, ba = b >> 24, a = floor(ba * k / 256.0);
	double channels[3], alpha = sa;
	for (int i = 0; i < 3; i++)
	{
		double sv = FilterTest_Channel(s, i), bv = FilterTest_Channel(b, i);
		switch (type)
		{
		case ZQ_BLENDFILTER_NORMAL_ALPHACH:
		{
			// With source alpha 100 and weight 125 this is 100 x 131 + 125 x 256 = 45100, and the
			// alpha 176. The colour divides by the uncut sum, which is 0 only when both sides are
			// fully transparent.
			double weighted = sa * (256.0 - a) + a * 256.0;
			alpha = floor(weighted / 256.0);
			channels[i] = weighted == 0.0 ? 0.0 : (sv * sa * (256.0 - a) + bv * a * 256.0) / weighted;
			break;
		}
		case ZQ_BLENDFILTER_ADD_ALPHACH:
			alpha = floor(sa * (1.0 - a / 256.0) + a);
			// The source is not reduced by the blend's weight here, so the sum can pass 255: two
			// bytes of 200 at alpha 100 and weight 125 give 45000 / 176, over 255.
			channels[i] = alpha == 0.0 ? 0.0 : std::min(255.0, (bv * a + sv * sa) / alpha);
			break;
		case ZQ_BLENDFILTER_MULTIPLE_AONLY:
			// Only the alpha changes. It moves towards sa x ba / 256 by the ratio and a further
			// 255/256: 200 with 128 at full ratio gives 100.4, rounded to 100.
			alpha = sa + (sa * ba / 256.0 - sa) * r * 255.0 / 256.0;
			channels[i] = sv;
			break;
		case ZQ_BLENDFILTER_MASK:
			// Two mixes: the source goes towards the blend by the blend's alpha, then towards that
			// result by the ratio.
			channels[i] = sv + (sv + (bv - sv) * ba / 256.0 - sv) * r;
			break;
		default:
			// Alpha stays the source's. For the normal type, source 100, blend 200, alpha 128 and
			// k 160 give 100 + 100 x 0.5 x 0.625 = 131.25.
			channels[i] = sv + (FormulaOf(type, sv, bv) - sv) * ba / 256.0 * r;
			break;
		}
	}
	return FilterTest_Argb((int)lround(channels[2]), (int)lround(channels[1]), (int)lround(channels[0]),
	                       (int)lround(alpha));
}

const int ColourTypes[] = {ZQ_BLENDFILTER_NORMAL,    ZQ_BLENDFILTER_MULTIPLE,  ZQ_BLENDFILTER_DIFFERENCE,
                           ZQ_BLENDFILTER_ADD,       ZQ_BLENDFILTER_SCREEN,    ZQ_BLENDFILTER_OVERLAY,
                           ZQ_BLENDFILTER_DODGE,     ZQ_BLENDFILTER_BURN,      ZQ_BLENDFILTER_DARKEN,
                           ZQ_BLENDFILTER_LIGHTEN,   ZQ_BLENDFILTER_SOFTLIGHT, ZQ_BLENDFILTER_HARDLIGHT,
                           ZQ_BLENDFILTER_EXCLUSION, ZQ_BLENDFILTER_NORMAL_ALPHACH, ZQ_BLENDFILTER_ADD_ALPHACH,
                           ZQ_BLENDFILTER_MULTIPLE_AONLY, ZQ_BLENDFILTER_MASK};

TEST_F(Blend, EveryTypeFollowsItsFormula)
{
	const Pixels source = FilterTest_Random(32 * 16, 53), blend = FilterTest_Random(32 * 16, 54);
	for (int type : ColourTypes)
		for (int ratio : {255, 160, 40})
		{
			// k is the ratio in 256ths, truncated.
			int k = (int)(ratio / 255.0f * 256.0f);
			// The three ratios give k 256, 160 and 40; 160 comes to 160.6 before the cut.
			Pixels want;
			for (size_t i = 0; i < source.size(); i++)
				want.push_back(BlendOf(type, k, source[i], blend[i]));
			EXPECT_TRUE(FilterTest_Near(BlendPictures(type, ratio, source, blend), want, 2, 32))
			    << "type " << type << ", ratio " << ratio;
		}
}

TEST_F(Blend, PremultipliedTwinsBlendTheStraightColours)
{
	const Pixels source = FilterTest_Map(FilterTest_Random(32 * 8, 55), FilterTest_Pm);
	const Pixels blend = FilterTest_Map(FilterTest_Random(32 * 8, 56), FilterTest_Pm);
	// The straight pictures are taken back from the premultiplied ones, not from the random
	// originals, whose colours are partly lost in premultiplying, wholly at alpha 0. Both blends
	// thus start from the same colours and must agree exactly.
	const Pixels straightSource = FilterTest_Map(source, FilterTest_Unpm);
	const Pixels straightBlend = FilterTest_Map(blend, FilterTest_Unpm);
	for (int type : ColourTypes)
	{
		// A twin lies at a fixed distance from its straight type, except the mask's, which has its
		// own constant.
		int twin = type == ZQ_BLENDFILTER_MASK ? ZQ_BLENDFILTER_MASK_PMA : type + ZQ_BLENDFILTER_PMA_FIRST;
		EXPECT_EQ(FilterTest_Map(BlendPictures(type, 200, straightSource, straightBlend), FilterTest_Pm),
		          BlendPictures(twin, 200, source, blend))
		    << "type " << twin;
	}
}

TEST_F(Blend, TheChannelMixPicksEachByte)
{
	const Pixels source = {0x11223344u}, blend = {0x55667788u};
	struct Case
	{
		int R, G, B, A;
		uint32_t Out;
	};
	// Selectors 0 to 3 take the source's red, green, blue and alpha, 4 to 7 the blend's. So 2, 1,
	// 0, 7 swaps the source's red and blue, 0x22 and 0x44, and takes alpha 0x55 from the blend.
	const Case cases[] = {
	    {4, 5, 6, 3, 0x11667788u}, // the blend picture's colours with the source's alpha
	    {2, 1, 0, 7, 0x55443322u}, {3, 3, 3, 3, 0x11111111u},
	    {8, -1, 6, 100, 0x00000088u}, // a selector outside 0-7 gives 0
	};
	for (const Case &c : cases)
		for (int type : {ZQ_BLENDFILTER_RGBAMIX, ZQ_BLENDFILTER_RGBAMIX_PMA})
		{
			// The ratio passed is 0, which leaves a normal blend's source unchanged, yet the mix
			// takes full effect. Both types must give the same bytes, with no conversion for
			// premultiplied alpha.
			int result = -1;
			EXPECT_EQ(Pixels({c.Out}),
			          FilterTest_Blend(type, 0, 1, source, blend, FilterTest_Ints({c.R, c.G, c.B, c.A}), &result))
			    << c.R << c.G << c.B << c.A;
			EXPECT_EQ(0, result);
		}
}

} // namespace
