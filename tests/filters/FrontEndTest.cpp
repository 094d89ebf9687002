// FrontEndTest.cpp
// The filter front end: argument lists by type, refusals and failures
// reported to the caller, the clipping of the rectangles, the down-scale's
// sizes and its in-place form, the premultiplied twins, the hand-off to the
// passes, and the work images read from and written to graphs and the
// screen.

#include "FilterTestUtil.h"

#include "ZqImageFilterHardware.h"

#include <math.h>

#include <string>

namespace
{

// Drives the filter entry points on small pictures and compares the pictures read back, pixel by
// pixel, with results worked out here or with the untouched input. The early tests leave the
// shader settings as the fixture made them and exercise the software filters. The two pass tests
// first set the shared globals GraphicsApiKind, GraphicsSystem.ShadersUsable and
// FilterPassRecording, after which the same calls are noted as passes, and the arguments are
// checked instead of pixels. The last tests cover landing results in graphs or on the screen and
// reading work images. Each test creates its own graphs and deletes them at its end.
class FilterFrontEnd : public FilterTest
{
};

// Hands a ready-made argument list straight to the worker, so a test can send a list with a wrong
// count or kind, which the variadic entry points take from the call itself. The rectangle is the
// source's full extent, landing at 0, 0.
int RunWhole(int blendMode, int32_t source, int32_t blend, int32_t dest, int type, const FilterArgList &args)
{
	// Both start at 0 so that the worker gets a defined rectangle even when the source handle is
	// dead and the extent cannot be read.
	int width = 0, height = 0;
	GetGraphExtent(source, &width, &height);
	return Filter_RunWorker(blendMode, source, blend, dest, 255, type, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0,
	                        &args);
}

TEST_F(FilterFrontEnd, ArgumentListsMustMatchTheirType)
{
	const Pixels picture = FilterTest_Random(8 * 4, 1);
	int32_t graph = FilterTest_Graph(8, 4, picture);
	int32_t blend = FilterTest_Graph(8, 4, picture);
	FilterArgList mixed = FilterTest_Ints({1, 100});
	// The count stays right for the blur, which takes two ints, so only the kind of the second
	// argument can cause the refusal.
	mixed.Items[1].Kind = ZQ_FILTERARG_DOUBLE;
	struct Case
	{
		int BlendMode;
		int Type;
		FilterArgList Args;
		const char *What;
	};
	// Each row breaks one rule only. The two TYPE_COUNT rows use the first number past the valid
	// types, and the -1 rows the last one before them, so both ends of each range are covered.
	const Case refused[] = {
	    {0, ZQ_FILTER_MONO, FilterTest_Ints({0}), "too few"},
	    {0, ZQ_FILTER_MONO, FilterTest_Ints({0, 0, 0}), "too many"},
	    {0, ZQ_FILTER_INVERT, FilterTest_Ints({1}), "one where none is taken"},
	    {0, ZQ_FILTER_GAUSS, mixed, "a double for an int"},
	    {0, ZQ_FILTER_FLOATCOLORSCALE, FilterTest_Ints({1, 1, 1, 1, 1, 1, 1, 1}), "ints for doubles"},
	    {0, ZQ_FILTER_TYPE_COUNT, FilterTest_Ints({}), "type 29"},
	    {0, -1, FilterTest_Ints({}), "a negative type"},
	    {1, ZQ_BLENDFILTER_TYPE_COUNT, FilterTest_Ints({}), "blend type 36"},
	    {1, -1, FilterTest_Ints({}), "a negative blend type"},
	    {1, ZQ_BLENDFILTER_RGBAMIX, FilterTest_Ints({4, 5, 6}), "three selectors"},
	};
	for (const Case &c : refused)
	{
		// The graph is both source and destination, so a filter that began its work before
		// checking the list would show up in the next comparison.
		EXPECT_EQ(-1, RunWhole(c.BlendMode, graph, blend, graph, c.Type, c.Args)) << c.What;
		EXPECT_EQ(picture, FilterTest_Read(graph)) << c.What;
	}
	// The well-formed counterparts of two refused rows. They must follow the loop, since they are
	// allowed to change the graph that the loop compares with the original picture.
	EXPECT_EQ(0, RunWhole(0, graph, -1, graph, ZQ_FILTER_MONO, FilterTest_Ints({0, 0})));
	EXPECT_EQ(0, RunWhole(1, graph, blend, graph, ZQ_BLENDFILTER_RGBAMIX, FilterTest_Ints({4, 5, 6, 3})));
	// One letter stands for each argument, i for an int and d for a double, in the order of the
	// call: the SSAO call further down passes a graph, four doubles, a colour code and a double.
	EXPECT_STREQ("iddddid", Filter_GetArgKinds(0, ZQ_FILTER_SSAO));
	EXPECT_STREQ("iiiii", Filter_GetArgKinds(0, ZQ_FILTER_LEVEL_PMA));
	Handle_Delete(graph, 0, 0);
	Handle_Delete(blend, 0, 0);
}

TEST_F(FilterFrontEnd, RefusalsAndFailuresReachTheCallerWithNothingDrawn)
{
	const Pixels picture = FilterTest_Random(8 * 4, 2);
	int32_t graph = FilterTest_Graph(8, 4, picture);
	int32_t oddUv = FilterTest_Graph(3, 3, Pixels(9, 0xFF808080u));
	// Created and deleted at once, which gives a handle that was once valid but no longer names a
	// graph.
	int32_t gone = FilterTest_Graph(2, 2, Pixels(4, 0));
	Handle_Delete(gone, 0, 0);
	int32_t shadowMap = Handle_Allocate(ZQ_HANDLETYPE_SHADOWMAP, 0, -1);
	// The record gets the picture's own size, 8 x 4, so that its size fields agree with the graph
	// it is paired with.
	ShadowMap_RecordFromHandle(shadowMap, 0)->Width = 8;
	ShadowMap_RecordFromHandle(shadowMap, 0)->Height = 4;
	struct Case
	{
		int32_t Source, Blend, Dest;
		int BlendMode, Type;
		FilterArgList Args;
		const char *What;
	};
	// The argument lists here are well formed, so the refusals come from argument values, graphs
	// or the lack of a software form. BICUBIC, FLOATCOLORSCALE and Y2UV2TORGB fail here yet
	// succeed in the hand-off test below, where ShadersUsable is 1.
	const Case cases[] = {
	    {graph, -1, graph, 0, ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({3, 128, 0, 0, 0}), "compare 3"},
	    {graph, -1, graph, 0, ZQ_FILTER_GRADIENTMAP, FilterTest_Ints({gone, 0}), "no gradient graph"},
	    {graph, -1, graph, 0, ZQ_FILTER_Y2UV1TORGB, FilterTest_Ints({oddUv}), "a UV graph of 3 x 3 for 8 x 4"},
	    {graph, -1, graph, 0, ZQ_FILTER_Y2UV1TORGB, FilterTest_Ints({gone}), "no UV graph"},
	    {graph, -1, graph, 0, ZQ_FILTER_Y2UV2TORGB, FilterTest_Ints({}), "a UV graph only passes have"},
	    {graph, -1, graph, 0, ZQ_FILTER_BICUBIC, FilterTest_Ints({16, 8}), "a filter only passes have"},
	    {graph, -1, graph, 0, ZQ_FILTER_FLOATCOLORSCALE, FilterTest_Doubles({1, 1, 1, 1, 1, 1, 1, 1}), "likewise"},
	    {gone, -1, graph, 0, ZQ_FILTER_INVERT, FilterTest_Ints({}), "no source"},
	    {graph, -1, gone, 0, ZQ_FILTER_INVERT, FilterTest_Ints({}), "no destination"},
	    {shadowMap, -1, graph, 0, ZQ_FILTER_INVERT, FilterTest_Ints({}), "a shadow map read in software"},
	    {graph, gone, graph, 1, ZQ_BLENDFILTER_NORMAL, FilterTest_Ints({}), "no blend graph"},
	    {graph, shadowMap, graph, 1, ZQ_BLENDFILTER_NORMAL, FilterTest_Ints({}), "a blend shadow map"},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(-1, RunWhole(c.BlendMode, c.Source, c.Blend, c.Dest, c.Type, c.Args)) << c.What;
		// The graph is the destination in all rows but one and the source in most, so this covers
		// both a half-finished result and a damaged input.
		EXPECT_EQ(picture, FilterTest_Read(graph)) << c.What;
	}
	EXPECT_EQ(-1, Filter_ApplyToGraph(graph, shadowMap, ZQ_FILTER_INVERT)) << "a shadow map written in software";
	// A rectangle that is empty or reversed as given is an error, here with both x at 4. One that
	// only becomes empty by clipping is not; the next test expects 0 for it.
	EXPECT_EQ(-1, Filter_ApplyRectToGraph(graph, graph, 4, 0, 4, 4, 0, 0, ZQ_FILTER_INVERT)) << "no width";
	EXPECT_EQ(-1, Filter_ApplyRectToGraph(graph, graph, 0, 3, 8, 2, 0, 0, ZQ_FILTER_INVERT)) << "upside down";
	// The valid filter types end at 28, so 40 is refused by its number alone.
	EXPECT_EQ(-1, Filter_ApplyInPlace(graph, 40));
	EXPECT_EQ(picture, FilterTest_Read(graph));
	Handle_Delete(shadowMap, 0, 0);
	Handle_Delete(oddUv, 0, 0);
	Handle_Delete(graph, 0, 0);
}

TEST_F(FilterFrontEnd, RectanglesAreClippedToTheSourceAndTheDestination)
{
	const int sourceWidth = 64, sourceHeight = 24, destWidth = 80, destHeight = 24;
	const Pixels picture = FilterTest_Random(sourceWidth * sourceHeight, 3);
	const uint32_t background = 0xFF102030u;
	int32_t source = FilterTest_Graph(sourceWidth, sourceHeight, picture);
	struct Case
	{
		int X1, Y1, X2, Y2, DestX, DestY;
		RECT Landed;     // in the destination; empty when nothing is drawn
		int FromX, FromY; // the source pixel at the landed rectangle's corner
	};
	// Cutting the source rectangle on the left or top moves the landing point by the same amount:
	// x from -10 to 50 becomes 0 to 50 and lands at 10 to 60. Cutting at the destination moves the
	// source corner instead: at -5, -3 the first 5 columns and 3 rows are lost, so 20 x 10 lands
	// as 15 x 7 read from 5, 3. Cuts on the right and bottom move neither: 50 to 100 keeps 14
	// columns, landing at 1 to 15.
	const Case cases[] = {
	    {-10, 0, 50, 20, 0, 0, {10, 0, 60, 20}, 0, 0},   // over the source's left edge
	    {0, -4, 20, 10, 0, 0, {0, 4, 20, 14}, 0, 0},     // over its top edge
	    {0, 0, 20, 10, -5, -3, {0, 0, 15, 7}, 5, 3},     // the position left of and above the destination
	    {0, 0, 64, 24, 70, 2, {70, 2, 80, 24}, 0, 0},    // a destination narrower and lower than the source
	    {50, 20, 100, 40, 1, 1, {1, 1, 15, 5}, 50, 20},  // past the source's right and bottom edges
	    {0, 0, 10, 10, 80, 0, {0, 0, 0, 0}, 0, 0},       // wholly right of the destination
	    {-20, 0, -5, 10, 0, 0, {0, 0, 0, 0}, 0, 0},      // wholly left of the source
	    {64, 0, 70, 10, 0, 0, {0, 0, 0, 0}, 0, 0},       // wholly right of the source
	};
	for (const Case &c : cases)
	{
		int32_t dest = FilterTest_Graph(destWidth, destHeight, Pixels(destWidth * destHeight, background));
		// The result is 0 also for the rows where nothing is left to draw; a caller cannot tell
		// from it whether any pixel was written.
		EXPECT_EQ(0, Filter_ApplyRectToGraph(source, dest, c.X1, c.Y1, c.X2, c.Y2, c.DestX, c.DestY, ZQ_FILTER_INVERT));
		// Starting from the background and comparing the whole destination also catches pixels
		// written outside the landed rectangle. An empty Landed runs neither loop, so the
		// destination must then be untouched.
		Pixels want(destWidth * destHeight, background);
		for (int y = c.Landed.top; y < c.Landed.bottom; y++)
			for (int x = c.Landed.left; x < c.Landed.right; x++)
				want[y * destWidth + x] =
				    picture[(c.FromY + y - c.Landed.top) * sourceWidth + c.FromX + x - c.Landed.left] ^ 0x00FFFFFFu;
		EXPECT_EQ(want, FilterTest_Read(dest)) << c.X1 << "," << c.Y1 << "-" << c.X2 << "," << c.Y2 << " at "
		                                       << c.DestX << "," << c.DestY;
		Handle_Delete(dest, 0, 0);
	}
	Handle_Delete(source, 0, 0);
}

// The d x d box average of each byte, as the down-scale takes it.
Pixels BoxAverage(const Pixels &picture, int width, int x1, int y1, int outWidth, int outHeight, int d)
{
	Pixels out;
	for (int y = 0; y < outHeight; y++)
		for (int x = 0; x < outWidth; x++)
		{
			uint32_t pixel = 0;
			for (int channel = 0; channel < 4; channel++)
			{
				int sum = 0;
				// One counter walks the block row by row: j / d is the row in it and j % d the
				// column, so with d = 2 the last step, j = 3, takes the lower right pixel.
				for (int j = 0; j < d * d; j++)
					sum += FilterTest_Channel(picture[(y1 + y * d + j / d) * width + x1 + x * d + j % d], channel);
				// The division drops the remainder, so bytes 1, 2, 2 and 2 average to 7 / 4 = 1.
				// Alpha is averaged like the colours.
				pixel |= (uint32_t)(sum / (d * d)) << (channel * 8);
			}
			out.push_back(pixel);
		}
	return out;
}

TEST_F(FilterFrontEnd, DownScaleDividesByOneTwoFourOrEight)
{
	const Pixels picture = FilterTest_Random(16 * 16, 4);
	struct Case
	{
		int Argument, Divisor;
	};
	// The argument is raised to the next divisor that exists: 3 becomes 4 and 5 becomes 8. Values
	// below 1 count as 1 and large ones stay at 8.
	const Case cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {100, 8}};
	int32_t source = FilterTest_Graph(16, 16, picture);
	for (const Case &c : cases)
	{
		int32_t dest = FilterTest_Graph(16, 16, Pixels(256, 0xFF000000u));
		ASSERT_EQ(0, Filter_ApplyToGraph(source, dest, ZQ_FILTER_DOWNSCALE, c.Argument));
		Pixels got = FilterTest_Read(dest), area;
		int size = 16 / c.Divisor;
		// The result fills only the top-left corner of the 16-wide destination, so its rows are
		// gathered with the destination's stride: for size 4, i = 5 is x 1, y 1, at index 17.
		for (int i = 0; i < size * size; i++)
			area.push_back(got[(i / size) * 16 + i % size]);
		EXPECT_EQ(BoxAverage(picture, 16, 0, 0, size, size, c.Divisor), area) << c.Argument;
		// For divisor 1 the last pixel belongs to the result, so it is compared with itself and
		// the check has no say; for the others it lies outside the result and must still be the
		// opaque black set above.
		EXPECT_EQ(size < 16 ? 0xFF000000u : got[255], got[255]) << "the rest of the destination is kept";
		Handle_Delete(dest, 0, 0);
	}
	Handle_Delete(source, 0, 0);

	// A 5 x 3 rectangle by 2: 2 x 1 pixels from its top-left 4 x 2 block.
	Pixels small(5 * 3, 0xFF000000u);
	// Indices 0, 1, 5 and 6 are the first 2 x 2 block of a picture 5 pixels wide. The second block
	// stays black, and column 4 and row 2 do not fill a block, so they are dropped.
	small[0] = 0x01010101u;
	small[1] = small[5] = small[6] = 0x02020202u;
	int32_t graph = FilterTest_Graph(5, 3, small);
	int32_t dest = FilterTest_Graph(4, 4, Pixels(16, 0x80808080u));
	ASSERT_EQ(0, Filter_ApplyToGraph(graph, dest, ZQ_FILTER_DOWNSCALE, 2));
	Pixels got = FilterTest_Read(dest);
	EXPECT_EQ(0x01010101u, got[0]) << "(1 + 2 + 2 + 2) / 4";
	EXPECT_EQ(0xFF000000u, got[1]);
	// The result is 2 x 1: index 2 is the first pixel to its right and index 4 the first one below
	// it in the 4-wide destination. Both keep their old value.
	EXPECT_EQ(0x80808080u, got[2]);
	EXPECT_EQ(0x80808080u, got[4]);
	Handle_Delete(graph, 0, 0);
	Handle_Delete(dest, 0, 0);
}

TEST_F(FilterFrontEnd, DownScaleInPlaceLeavesTransparentBlackAroundItsResult)
{
	const Pixels picture = FilterTest_Random(12 * 8, 5);
	int32_t graph = FilterTest_Graph(12, 8, picture);
	ASSERT_EQ(0, Filter_ApplyInPlace(graph, ZQ_FILTER_DOWNSCALE, 2));
	// The expected picture starts as all zeros, alpha included, because in place the old pixels
	// around the 6 x 4 result must be gone, not left over as in a separate destination.
	Pixels half = BoxAverage(picture, 12, 0, 0, 6, 4, 2), want(12 * 8, 0);
	for (int i = 0; i < 6 * 4; i++)
		want[(i / 6) * 12 + i % 6] = half[i];
	EXPECT_EQ(want, FilterTest_Read(graph));

	// A rectangle in place: only that area is cleared.
	int32_t second = FilterTest_Graph(12, 8, picture);
	// Source and destination rectangles coincide, so the 8 x 6 area shrinks to 4 x 3 at its own
	// corner 4, 2.
	ASSERT_EQ(0, Filter_ApplyRectToGraph(second, second, 4, 2, 12, 8, 4, 2, ZQ_FILTER_DOWNSCALE, 2));
	Pixels quarter = BoxAverage(picture, 12, 4, 2, 4, 3, 2);
	want = picture;
	// Inside the rectangle, x 4 to 7 and y 2 to 4 hold the result and the rest is zero; outside it
	// the original picture stays.
	for (int y = 2; y < 8; y++)
		for (int x = 4; x < 12; x++)
			want[y * 12 + x] = x < 8 && y < 5 ? quarter[(y - 2) * 4 + x - 4] : 0;
	EXPECT_EQ(want, FilterTest_Read(second));
	Handle_Delete(graph, 0, 0);
	Handle_Delete(second, 0, 0);
}

// A picture whose colours survive un-premultiplying and premultiplying
// again, so that a filter that keeps a pixel keeps it in both forms.
Pixels StablePremultiplied(int count, uint32_t seed)
{
	Pixels pixels = FilterTest_Random(count, seed);
	for (uint32_t &p : pixels)
	{
		// Rounding can shift a colour on the first trips through both conversions, so the pixel
		// goes round four times to settle before it is tested.
		for (int i = 0; i < 4; i++)
			p = FilterTest_Pm(FilterTest_Unpm(p));
		// A pixel that still moves is made opaque, since a full alpha leaves the colours nothing
		// to be scaled by.
		if (FilterTest_Pm(FilterTest_Unpm(p)) != p)
			p |= 0xFF000000u;
	}
	return pixels;
}

TEST_F(FilterFrontEnd, PremultipliedTwinsFilterTheStraightColour)
{
	const int width = 32;
	const Pixels premultiplied = StablePremultiplied(width * 16, 6);
	const Pixels straight = FilterTest_Map(premultiplied, FilterTest_Unpm);
	int32_t gradient = FilterTest_Graph(4, 1, {0x80FF0000u, 0xFF00FF00u, 0x400000FFu, 0xC0808080u});
	// Taken from the picture itself, so the replacement row has at least one pixel to find.
	uint32_t from = straight[5];
	int fill = (int)Color_EncodeScreenColor(255, 0, 255);
	struct Case
	{
		int Type;
		FilterArgList Args;
	};
	const Case cases[] = {
	    {ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({2, 128, 1, fill, 200})},
	    {ZQ_FILTER_BRIGHTCLIP, FilterTest_Ints({5, 100, 0, 0, 0})},
	    {ZQ_FILTER_BRIGHTNESSSCALE, FilterTest_Ints({30, 200})},
	    {ZQ_FILTER_HSB, FilterTest_Ints({0, 90, 100, 30})},
	    {ZQ_FILTER_INVERT, FilterTest_Ints({})},
	    {ZQ_FILTER_LEVEL, FilterTest_Ints({20, 230, 150, 10, 240})},
	    {ZQ_FILTER_TWOCOLOR, FilterTest_Ints({100, fill, 180, (int)Color_EncodeScreenColor(0, 255, 0), 90})},
	    {ZQ_FILTER_GRADIENTMAP, FilterTest_Ints({gradient, 1})},
	    {ZQ_FILTER_REPLACEMENT, FilterTest_Ints({(int)(from >> 16) & 0xFF, (int)(from >> 8) & 0xFF, (int)from & 0xFF,
	                                             (int)(from >> 24), 10, 20, 30, 100})},
	};
	for (const Case &c : cases)
	{
		// The twin's number is found by a fixed offset from the straight type, which holds only
		// while the _PMA types stand in the same order as the straight ones listed here.
		Pixels twin = FilterTest_Apply(c.Type + ZQ_FILTER_BRIGHTCLIP_PMA - ZQ_FILTER_BRIGHTCLIP, c.Args, width,
		                               premultiplied);
		// The reference goes the long way: the straight filter on straight colours, premultiplied
		// afterwards. The twin must match it exactly, rounding included.
		Pixels viaStraight = FilterTest_Map(FilterTest_Apply(c.Type, c.Args, width, straight), FilterTest_Pm);
		EXPECT_EQ(viaStraight, twin) << "type " << c.Type;
		// In place, a clip without a fill keeps every pixel.
		if (c.Args.Items[2].Int != 0 || c.Type != ZQ_FILTER_BRIGHTCLIP)
		{
			// Guards against both ways agreeing merely because neither did anything.
			EXPECT_NE(premultiplied, twin) << "type " << c.Type << " changed nothing";
		}
	}
	Handle_Delete(gradient, 0, 0);
}

// The converted arguments each filter hands to its pass, with the pass
// stand-ins noting them.
TEST_F(FilterFrontEnd, WithUsableShadersEachFilterHandsItsConvertedArgumentsToItsPass)
{
	const Pixels picture = FilterTest_Random(16 * 8, 7);
	int32_t graph = FilterTest_Graph(16, 8, picture);
	int32_t blend = FilterTest_Graph(16, 8, picture);
	int code = (int)Color_EncodeScreenColor(255, 0, 0);
	// These settings must come before the calls below: they send the filters to the passes, and
	// recording makes each pass note its name and arguments.
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	GraphicsSystem.ShadersUsable = 1;
	FilterPassRecording = 1;
	// Expected values go through the same encoding as the recorded ones, so ints, floats and
	// handles can be compared as plain 64-bit numbers.
	auto f = [](float v) { return StandIn_Value(v); };
	auto i = [](int32_t v) { return StandIn_Value(v); };
	struct Case
	{
		// The calls capture the handles by reference and run later, in the loop, so the graphs
		// must stay alive until then.
		std::function<int()> Call;
		const char *Pass;
		std::vector<uint64_t> After; // the values after the context
	};
	// Arguments are limited before conversion. A hue shift of 200 stops at 180 and arrives as 3.0,
	// in steps of 60 degrees, while an absolute hue of -30 becomes 0. Saturation stops at -1.0,
	// but brightness 510 passes as 2.0. A brightness range of 100 to 100 is widened to 101.
	// Level's minimum 300 drops to its maximum 102, and its output minimum 51 to the output
	// maximum, 0. Replacement keeps the low byte, 0x112 giving 0x12, and packs alpha first. A
	// closing 1 marks a premultiplied type.
	const Case cases[] = {
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_MONO, 255, -510); }, "Filter_HardwareMono",
	     {f(0.5f), f(-0.5f)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_HSB, 0, 200, 255, -255); }, "Filter_HardwareHsb",
	     {i(0), f(3.0f), f(1.0f), f(-1.0f), i(0)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_HSB_PMA, 1, -30, -300, 510); }, "Filter_HardwareHsb",
	     {i(1), f(0.0f), f(-1.0f), f(2.0f), i(1)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_BRIGHTNESSSCALE, 100, 100); },
	     "Filter_HardwareBrightnessScale", {i(100), i(101), i(0)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_LEVEL_PMA, 300, 102, 50, 51, -4); }, "Filter_HardwareLevel",
	     {f(102.0f / 255.0f), f(102.0f / 255.0f), f(0.5f), f(0.0f), f(0.0f), i(1)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_INVERT_PMA); }, "Filter_HardwareInvert", {i(1)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_REPLACEMENT, 0x112, 2, 3, 4, 5, 6, 7, 0x1FF); },
	     "Filter_HardwareReplacement", {StandIn_Value(0x04120203u), StandIn_Value(0xFF050607u), i(0)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_DOWNSCALE, 3); }, "Filter_HardwareDownScale", {i(4)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_BICUBIC, 100, 50); }, "Filter_HardwareBicubic",
	     {i(100), i(50)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_LANCZOS3, 7, 9); }, "Filter_HardwareLanczos3",
	     {i(7), i(9)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_SSAO, blend, 1.0, 2.0, 3.0, 4.5, code, 0.25); },
	     "Filter_HardwareSsao", {i(blend), f(1.0f), f(2.0f), f(3.0f), f(4.5f), i(code), f(0.25f), i(blend)}},
	    {[&] {
		     // The doubles reach the pass as floats. Halves are exact in both, so they can be
		     // compared bit for bit.
		     return Filter_ApplyInPlace(graph, ZQ_FILTER_FLOATCOLORSCALE, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5);
	     },
	     "Filter_HardwareFloatColorScale",
	     {f(0.5f), f(1.5f), f(2.5f), f(3.5f), f(4.5f), f(5.5f), f(6.5f), f(7.5f)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_PREMULTIPLIEDALPHA); }, "Filter_HardwarePremultipliedAlpha",
	     {}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_INTERPOLATEDALPHA); }, "Filter_HardwareInterpolatedAlpha",
	     {}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_GRADIENTMAP_PMA, blend, 1); }, "Filter_HardwareGradientMap",
	     {i(blend), i(1), i(1)}},
	    {[&] { return Filter_ApplyInPlace(graph, ZQ_FILTER_Y2UV2TORGB); }, "Filter_HardwareYuvToRgb", {i(-1)}},
	    {[&] { return RunWhole(1, graph, blend, graph, ZQ_BLENDFILTER_ADD + 17, FilterTest_Ints({})); },
	     "Filter_HardwareBlend", {i(1)}},
	    {[&] { return RunWhole(1, graph, blend, graph, ZQ_BLENDFILTER_RGBAMIX, FilterTest_Ints({4, 5, 6, 3})); },
	     "Filter_HardwareChannelMix", {i(4), i(5), i(6), i(3), i(0)}},
	};
	for (const Case &c : cases)
	{
		// Emptied before each call, so that entry 0 and the count of 1 belong to this call alone.
		StandIn_Clear();
		EXPECT_EQ(0, c.Call()) << c.Pass;
		ASSERT_EQ(1, StandIn_GetCount()) << c.Pass;
		EXPECT_STREQ(c.Pass, StandIn_GetName(0));
		int32_t count = 0;
		const uint64_t *values = StandIn_GetValues(0, &count);
		// Value 0 is the context and is skipped; comparing the rest as a whole vector also checks
		// how many arguments were passed.
		EXPECT_EQ(c.After, std::vector<uint64_t>(values + 1, values + count)) << c.Pass;
	}

	// The colour filters pass pointers to their colours and the blur its
	// normalised kernel.
	StandIn_Clear();
	ASSERT_EQ(0, Filter_ApplyInPlace(graph, ZQ_FILTER_BRIGHTCLIP_PMA, 5, 51, 1, code, 255));
	int32_t count = 0;
	const uint64_t *values = StandIn_GetValues(0, &count);
	ASSERT_EQ(6, count);
	EXPECT_EQ(f(0.2f), values[2]) << "threshold 51 / 255";
	// The pass was given an address, recorded as a number. It is followed only after the filter
	// has returned, so this check relies on the colour outliving the call.
	const FloatColor *fillColor = (const FloatColor *)(uintptr_t)values[4];
	EXPECT_EQ(1.0f, fillColor->r);
	EXPECT_EQ(0.0f, fillColor->g);
	EXPECT_EQ(1.0f, fillColor->a);
	EXPECT_EQ(1u, values[5]);
	StandIn_Clear();
	ASSERT_EQ(0, Filter_ApplyInPlace(graph, ZQ_FILTER_GAUSS, 12, 250));
	values = StandIn_GetValues(0, &count);
	EXPECT_EQ(i(12), values[1]) << "the pixel width as given";
	// The second blur argument counts in hundredths: 250 arrives as 2.5.
	EXPECT_EQ(f(2.5f), values[2]);
	const float *weights = (const float *)(uintptr_t)values[3];
	// The kernel is symmetric and only one half is stored: the centre weight counts once and the
	// other 15 twice, and together they must make 1 or the blur would change the brightness.
	float total = weights[0];
	for (int k = 1; k < 16; k++)
		total += 2.0f * weights[k];
	EXPECT_NEAR(1.0f, total, 1e-5f);
	// The kernel is chosen separately from the width handed on: width 12 is passed as 12 but gets
	// weights up to index 7, with index 8 the first zero.
	EXPECT_NE(0.0f, weights[7]) << "a 16-pixel kernel for width 12";
	EXPECT_EQ(0.0f, weights[8]);

	EXPECT_EQ(picture, FilterTest_Read(graph)) << "the passes draw nothing yet";
	// The level row above left its gamma curve in this shared variable, so it has to be deleted
	// along with the test's own graphs.
	Handle_Delete(FilterLevelGammaGraph, 0, 0);
	Handle_Delete(graph, 0, 0);
	Handle_Delete(blend, 0, 0);
}

TEST_F(FilterFrontEnd, TheLevelPassGetsItsGammaCurveAsAGraph)
{
	int32_t graph = FilterTest_Graph(4, 4, Pixels(16, 0xFF808080u));
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	GraphicsSystem.ShadersUsable = 1;
	FilterPassRecording = 1;
	// Two gammas in a row make sure the curve follows a change: 200 gives the exponent 0.5 and 50
	// gives 2.
	for (int gamma : {200, 50})
	{
		ASSERT_EQ(0, Filter_ApplyInPlace(graph, ZQ_FILTER_LEVEL, 0, 255, gamma, 0, 255));
		int width = 0, height = 0;
		ASSERT_EQ(0, GetGraphExtent(FilterLevelGammaGraph, &width, &height));
		EXPECT_EQ(256, width);
		EXPECT_EQ(1, height);
		Pixels curve = FilterTest_Read(FilterLevelGammaGraph);
		// Steps of 17 reach both ends exactly, as 15 * 17 = 255.
		for (int v = 0; v < 256; v += 17)
		{
			// At v = 51, which is 0.2, gamma 200 gives about 114 and gamma 50 gives 10. The
			// comparison allows 1 either way because the product is cut to an int and a tiny float
			// difference can tip it.
			int want = (int)(powf((float)v / 255.0f, 100.0f / (float)gamma) * 255.0f);
			EXPECT_NEAR(want, FilterTest_Channel(curve[v], 1), 1) << gamma << " at " << v;
			EXPECT_EQ(FilterTest_Channel(curve[v], 0), FilterTest_Channel(curve[v], 2));
		}
	}
	// The loop ended with gamma 50, so asking for 50 again must leave the same graph in place.
	int32_t kept = FilterLevelGammaGraph;
	ASSERT_EQ(0, Filter_ApplyInPlace(graph, ZQ_FILTER_LEVEL, 0, 255, 50, 0, 255));
	EXPECT_EQ(kept, FilterLevelGammaGraph);
	Handle_Delete(FilterLevelGammaGraph, 0, 0);
	EXPECT_EQ(-1, FilterLevelGammaGraph) << "deleting the graph empties its place";
	Handle_Delete(graph, 0, 0);
}

TEST_F(FilterFrontEnd, ResultsLandInGraphsAndOnTheScreen)
{
	// A bright clip without a fill keeps what the destination showed where
	// it clips.
	const Pixels picture = {0xFF000000u, 0xFFFFFFFFu, 0xFF202020u, 0xFFE0E0E0u};
	int32_t source = FilterTest_Graph(4, 1, picture);
	int32_t dest = FilterTest_Graph(4, 1, Pixels(4, 0x80123456u));
	// The two dark pixels are clipped and keep the destination's 0x80123456, alpha included; the
	// two bright ones are copied unchanged.
	ASSERT_EQ(0, Filter_ApplyToGraph(source, dest, ZQ_FILTER_BRIGHTCLIP, 2, 128, 0, 0, 0));
	EXPECT_EQ(Pixels({0x80123456u, 0xFFFFFFFFu, 0x80123456u, 0xFFE0E0E0u}), FilterTest_Read(dest));

	// Into the screen: the inverted pixels replace what the screen showed
	// (channels the 16-bit screen keeps exactly), and the caller's blend
	// mode stays.
	const Pixels shades = {0x40F7FBF7u, 0xFF070307u, 0x00870387u, 0xFF47A3C7u};
	int32_t shaded = FilterTest_Graph(4, 1, shades);
	// A mode other than the default serves two checks: the inverted pixels must land unblended in
	// spite of it, and it must still be set afterwards.
	ASSERT_EQ(0, SetBlendModeAndParam(1, 77));
	ASSERT_EQ(0, Filter_ApplyRectToGraph(shaded, ZQ_DRAWSCREEN_BACK, 0, 0, 4, 1, 100, 50, ZQ_FILTER_INVERT));
	for (int x = 0; x < 4; x++)
	{
		uint32_t inverted = shades[x] ^ 0x00FFFFFFu;
		// Alpha plays no part on the screen: the sources with alpha 0x40 and 0 must replace the
		// old pixels just as the opaque ones do.
		EXPECT_EQ((int)Color_EncodeScreenColor((inverted >> 16) & 0xFF, (inverted >> 8) & 0xFF, inverted & 0xFF),
		          ReadDrawTargetPixel(100 + x, 50))
		    << x;
	}
	int mode = 0, param = 0;
	GetBlendModeAndParam(&mode, &param);
	EXPECT_EQ(1, mode);
	EXPECT_EQ(77, param);
	// The blend mode is shared drawing state, so it is put back to mode 0 with 255 before the test
	// ends.
	SetBlendModeAndParam(0, 255);
	Handle_Delete(source, 0, 0);
	Handle_Delete(dest, 0, 0);
	Handle_Delete(shaded, 0, 0);
}

TEST_F(FilterFrontEnd, WorkImagesHoldTheRectangleInArgb)
{
	const Pixels picture = FilterTest_Random(128 * 64, 8);
	int32_t graph = FilterTest_Graph(128, 64, picture);
	BaseImageRecord image;
	RECT rect = {32, 16, 96, 48};
	ASSERT_EQ(0, Filter_ReadImageRect(graph, &image, &rect));
	EXPECT_EQ(64, image.Width);
	EXPECT_EQ(32, image.Height);
	// Rows are found through the image's own pitch, which may exceed 64 * 4 bytes; only the bytes
	// that hold pixels are compared.
	for (int y = 0; y < 32; y++)
		ASSERT_EQ(0, memcmp((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch, &picture[(16 + y) * 128 + 32], 64 * 4))
		    << y;
	// The same record is filled again below, so its pixels are released first.
	Image_Release(&image);
	// NULL asks for the whole graph; its last row is compared to show that the full height was
	// read.
	ASSERT_EQ(0, Filter_ReadImageRect(graph, &image, NULL));
	EXPECT_EQ(128, image.Width);
	EXPECT_EQ(0, memcmp((uint8_t *)image.Pixels + 63 * image.Pitch, &picture[63 * 128], 128 * 4));
	Image_Release(&image);

	// A 16-bit picture without alpha reads as opaque.
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 16, 0, 0);
	int32_t plain = CreateBlankGraph_WithParams(&setup, 4, 4, 0, 0, 0, 0, 0);
	ASSERT_EQ(0, FillGraph(plain, 255, 0, 0, 10, 0));
	ASSERT_EQ(0, Filter_ReadImageRect(plain, &image, NULL));
	EXPECT_EQ(0xFFFF0000u, ((uint32_t *)image.Pixels)[5]);
	Image_Release(&image);

	int32_t shadowMap = Handle_Allocate(ZQ_HANDLETYPE_SHADOWMAP, 0, -1);
	// Reading does not clip as drawing does: a rectangle reaching x 130 in a graph 128 wide is
	// refused, as is one with equal left and right.
	RECT outside = {120, 0, 130, 4}, empty = {4, 4, 4, 8};
	EXPECT_EQ(-1, Filter_ReadImageRect(shadowMap, &image, NULL));
	EXPECT_EQ(-1, Filter_ReadImageRect(graph, &image, &outside));
	EXPECT_EQ(-1, Filter_ReadImageRect(graph, &image, &empty));
	// After the refusals the record holds no pixels, so there is nothing to release here.
	EXPECT_EQ(NULL, image.Pixels);
	Handle_Delete(shadowMap, 0, 0);
	Handle_Delete(plain, 0, 0);
	Handle_Delete(graph, 0, 0);
}

} // namespace
