// ColorFilterTest.cpp
// The per-pixel colour and alpha filters: monochrome, invert, bright clip,
// two-colour, gradient map, replacement, premultiplied and interpolated
// alpha, by worked examples and against plain floating-point references
// over random pictures.

#include "FilterTestUtil.h"

#include <math.h>

namespace
{

// Each test feeds a small picture and an argument list through FilterTest_Apply and compares the
// returned pixels with values worked out here. Hand-computed pixels must match exactly, while
// random pictures are checked against formulas in doubles, with a tolerance of 1 or 2 for the
// filters' integer arithmetic. The references share Luma for the brightness and Round255 for
// bringing results back to a byte, and Code packs the colours passed as arguments. The random
// pictures come from fixed seeds and are 64 pixels wide, the width every comparison over them must
// repeat.
class ColorFilter : public FilterTest
{
};

// BT.601 luma of a pixel, 0..255.
double Luma(uint32_t p)
{
	// Channel 0 is blue, 1 green and 2 red, so the largest weight but one goes to channel 2. The
	// weights add up to 1: white gives 255.
	return 0.299 * FilterTest_Channel(p, 2) + 0.587 * FilterTest_Channel(p, 1) + 0.114 * FilterTest_Channel(p, 0);
}

int Round255(double v)
{
	// The clamp comes before the rounding, so a tint or a division that leaves the byte range
	// saturates: -3.2 gives 0, 510 gives 255 and 254.6 rounds to 255.
	return v < 0.0 ? 0 : v > 255.0 ? 255 : (int)lround(v);
}

int Code(int r, int g, int b)
{
	return (int)Color_EncodeScreenColor(r, g, b);
}

TEST_F(ColorFilter, WorkedExamples)
{
	struct Case
	{
		// In and Out pair up by index, and Args must follow the order the filter type expects.
		int Type;
		FilterArgList Args;
		Pixels In, Out;
		const char *What;
	};
	const Case cases[] = {
	    {ZQ_FILTER_MONO, FilterTest_Ints({0, 0}), {0xFFFF0000u, 0x80FFFFFFu}, {0xFF4C4C4Cu, 0x80FEFEFEu},
	     "grey: red is 1224 x 255 >> 12, white 254"},
	    {ZQ_FILTER_INVERT, FilterTest_Ints({}), {0x12345678u}, {0x12CBA987u}, "straight"},
	    {ZQ_FILTER_INVERT_PMA, FilterTest_Ints({}), {0x80402010u}, {0x80406070u}, "premultiplied: 127, 63, 31 turned"},
	    {ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({2, 255, 1, Code(255, 0, 0), 255}), {0xFFFFFFFFu, 0x80000000u},
	     {0xFFFF0000u, 0xFFFF0000u}, "less than 255 clips white (luma 1,043,970)"},
	    {ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({2, 0, 1, Code(255, 0, 0), 255}), {0xFF000000u}, {0xFF000000u},
	     "less than 0 clips nothing"},
	    {ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({5, 255, 1, Code(255, 0, 0), 255}), {0xFFFFFFFFu}, {0xFFFFFFFFu},
	     "greater than 255 clips nothing"},
	    {ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({5, 100, 1, Code(0, 0, 255), 64}), {0x20FFFFFFu, 0x20202020u},
	     {0x400000FFu, 0x20202020u}, "the fill's alpha too"},
	    {ZQ_FILTER_TWOCOLOR, FilterTest_Ints({0, Code(255, 0, 0), 10, Code(0, 255, 0), 128}),
	     {0xFF000000u, 0x00FFFFFFu}, {0x8000FF00u, 0x8000FF00u}, "threshold 0: the high colour everywhere"},
	    {ZQ_FILTER_TWOCOLOR, FilterTest_Ints({128, Code(255, 0, 0), 10, Code(0, 255, 0), 128}),
	     {0xFF808080u, 0xFF818181u}, {0x0AFF0000u, 0x8000FF00u}, "below the threshold: grey 128 is 4094 x 128"},
	    {ZQ_FILTER_REPLACEMENT, FilterTest_Ints({1, 2, 3, 4, 9, 8, 7, 6}), {0x04010203u, 0x05010203u},
	     {0x06090807u, 0x05010203u}, "an alpha that differs is no match"},
	    {ZQ_FILTER_PREMULTIPLIEDALPHA, FilterTest_Ints({}), {0xFFFFFFFFu, 0x00FFFFFFu, 0x80FF8000u},
	     {0xFFFEFEFEu, 0x00000000u, 0x807F4000u}, "a shift, not a division by 255"},
	    {ZQ_FILTER_INTERPOLATEDALPHA, FilterTest_Ints({}), {0xFFFEFEFEu, 0x32640000u, 0x00123456u},
	     {0xFFFEFEFEu, 0x32FF0000u, 0x00000000u}, "510 clamped; alpha 0 is black"},
	};
	// The picture is passed as a single row, its width being the number of input pixels.
	for (const Case &c : cases)
		EXPECT_EQ(c.Out, FilterTest_Apply(c.Type, c.Args, (int)c.In.size(), c.In)) << c.What;
}

TEST_F(ColorFilter, GradientMapTakesItsColourFromTheLuma)
{
	// Two pixels: entries 0-127 the left, 128-255 the right; reversed the
	// other way round.
	int32_t two = FilterTest_Graph(2, 2, {0x80FF0000u, 0xFF00FF00u, 0, 0});
	// With weights adding up to 4094 of 4096, grey 128 comes to 127.94, so 129 is the grey that
	// lies clearly in the right half. The last pixel has alpha 0, yet takes the graph's alpha
	// along with its colour.
	const Pixels greys = {0xFF000000u, 0xFF7F7F7Fu, 0xFF818181u, 0x00FFFFFFu};
	EXPECT_EQ(Pixels({0x80FF0000u, 0x80FF0000u, 0xFF00FF00u, 0xFF00FF00u}),
	          FilterTest_Apply(ZQ_FILTER_GRADIENTMAP, FilterTest_Ints({two, 0}), 4, greys));
	EXPECT_EQ(Pixels({0xFF00FF00u, 0xFF00FF00u, 0x80FF0000u, 0x80FF0000u}),
	          FilterTest_Apply(ZQ_FILTER_GRADIENTMAP, FilterTest_Ints({two, 1}), 4, greys));

	// A grey ramp maps a picture to its luma.
	Pixels ramp(256);
	for (int x = 0; x < 256; x++)
		ramp[x] = FilterTest_Argb(x, x, x, 255);
	int32_t rampGraph = FilterTest_Graph(256, 1, ramp);
	const Pixels picture = FilterTest_Random(64 * 16, 11);
	Pixels luma, inverse;
	for (uint32_t p : picture)
	{
		// Truncated like a table index; the filter's slightly smaller weights can still land one
		// entry lower, hence the tolerance of 1.
		int y = (int)Luma(p);
		luma.push_back(FilterTest_Argb(y, y, y, 255));
		inverse.push_back(FilterTest_Argb(255 - y, 255 - y, 255 - y, 255));
	}
	EXPECT_TRUE(FilterTest_Near(FilterTest_Apply(ZQ_FILTER_GRADIENTMAP, FilterTest_Ints({rampGraph, 0}), 64, picture),
	                            luma, 1, 64));
	EXPECT_TRUE(FilterTest_Near(FilterTest_Apply(ZQ_FILTER_GRADIENTMAP, FilterTest_Ints({rampGraph, 1}), 64, picture),
	                            inverse, 1, 64));
	// The filter arguments hold only the handles, so the graphs must outlive the last call above.
	Handle_Delete(two, 0, 0);
	Handle_Delete(rampGraph, 0, 0);
}

TEST_F(ColorFilter, MonoTintsTheLumaByCbAndCr)
{
	const Pixels picture = FilterTest_Random(64 * 16, 12);
	struct Case
	{
		int Cb, Cr;
	};
	for (const Case &c : {Case{0, 0}, Case{255, 0}, Case{0, 255}, Case{-128, 60}, Case{-400, 400}})
	{
		// c and d in -0.5..0.5 of the full scale.
		double cb = c.Cb < -255 ? -0.5 : c.Cb > 255 ? 0.5 : c.Cb / 510.0;
		// Arguments saturate at 255 either way: 400 counts as 0.5, while -128 gives -0.251 and, as
		// Cb, takes about 113 off blue.
		double cr = c.Cr < -255 ? -0.5 : c.Cr > 255 ? 0.5 : c.Cr / 510.0;
		Pixels want;
		for (uint32_t p : picture)
		{
			double y = Luma(p);
			want.push_back(FilterTest_Argb(Round255(y + 1.402 * 255.0 * cr),
			                               Round255(y - (0.34414 * cb + 0.71414 * cr) * 255.0),
			                               Round255(y + 1.772 * 255.0 * cb), (int)(p >> 24)));
		}
		EXPECT_TRUE(FilterTest_Near(FilterTest_Apply(ZQ_FILTER_MONO, FilterTest_Ints({c.Cb, c.Cr}), 64, picture),
		                            want, 2, 64))
		    << c.Cb << ", " << c.Cr;
	}
}

TEST_F(ColorFilter, ThresholdFiltersCompareTheLuma)
{
	const Pixels picture = FilterTest_Random(64 * 16, 13);
	// These are the fill colours and alphas passed below: 64 is 0x40 and 192 is 0xC0.
	const uint32_t low = 0x40FF0000u, high = 0xC000FF00u;
	// Thresholds past the pixels' range compare like its ends; 524,288
	// times 4096 is past 32 bits.
	for (int threshold : {0, 60, 128, 200, 255, 524288, 0x7FFFFFFF, -5})
	{
		Pixels clipped = FilterTest_Apply(ZQ_FILTER_BRIGHTCLIP,
		                                  FilterTest_Ints({5, threshold, 1, Code(255, 0, 0), 64}), 64, picture);
		Pixels twoColor = FilterTest_Apply(
		    ZQ_FILTER_TWOCOLOR, FilterTest_Ints({threshold, Code(255, 0, 0), 64, Code(0, 255, 0), 192}), 64, picture);
		for (size_t i = 0; i < picture.size(); i++)
		{
			// The reference weights add up to 1 and the filter's to 4094 / 4096, which puts white
			// about 0.12 lower; pixels this close to the threshold may fall on either side.
			double y = Luma(picture[i]);
			if (fabs(y - threshold) < 0.5)
				continue; // the weights' rounding decides
			// Operator 5 replaces pixels brighter than the threshold and leaves the others whole,
			// alpha included. At -5 every pixel is replaced.
			EXPECT_EQ(y > threshold ? low : picture[i], clipped[i]) << threshold << " at " << i;
			EXPECT_EQ(y < threshold ? low : high, twoColor[i]) << threshold << " at " << i;
		}
	}
}

TEST_F(ColorFilter, AlphaConversionsMatchTheirArithmetic)
{
	const Pixels picture = FilterTest_Random(64 * 16, 14);
	Pixels premultiplied, straight;
	for (uint32_t p : picture)
	{
		int a = (int)(p >> 24);
		int channels[3];
		// Dividing by 255 and shifting by 8 differ by at most 1 for bytes: 255 x 255 gives 255
		// here and 254 in the filter.
		for (int channel = 0; channel < 3; channel++)
			channels[channel] = FilterTest_Channel(p, channel) * a / 255;
		premultiplied.push_back(FilterTest_Argb(channels[2], channels[1], channels[0], a));
		// Alpha 0 has no colour to recover and would divide by zero. A channel above its alpha
		// overshoots and is clamped, as 100 at alpha 50 gives 510.
		for (int channel = 0; channel < 3; channel++)
			channels[channel] = a == 0 ? 0 : Round255(FilterTest_Channel(p, channel) * 255.0 / a);
		straight.push_back(FilterTest_Argb(channels[2], channels[1], channels[0], a));
	}
	EXPECT_TRUE(FilterTest_Near(FilterTest_Apply(ZQ_FILTER_PREMULTIPLIEDALPHA, FilterTest_Ints({}), 64, picture),
	                            premultiplied, 1, 64));
	EXPECT_TRUE(FilterTest_Near(FilterTest_Apply(ZQ_FILTER_INTERPOLATEDALPHA, FilterTest_Ints({}), 64, picture),
	                            straight, 1, 64));
	// Inversion loses nothing, since 255 - (255 - v) is v and alpha is untouched, so this
	// comparison needs no tolerance.
	Pixels twice = FilterTest_Apply(ZQ_FILTER_INVERT, FilterTest_Ints({}), 64,
	                                FilterTest_Apply(ZQ_FILTER_INVERT, FilterTest_Ints({}), 64, picture));
	EXPECT_EQ(picture, twice) << "invert twice";
}

} // namespace
