// FilterPassTest.cpp
// The image filters as pixel-shader passes on Wine's Direct3D 11 and
// Direct3D 9, against the software filters over the same random pictures:
// every filter type and blend type is run in every placement a caller
// reaches with the software renderer and on each back end, and the whole
// destinations compared pixel by pixel with the case's tolerance. The
// filters that exist only as passes are compared with references computed
// here.

#include "FilterTestUtil.h"
#include "RecordingBackEnd.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqImageFilterPass.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

const int Size = 64; // the pictures of the tests of one back end fill their textures

// ---- The comparison with the software filters -----------------------------

// The pictures the filters read: an odd size in a padded 256 x 256 texture.
const int Width = 227, Height = 149;

// Argument placeholders for the gradient and UV graphs of a comparison.
const int GradientArg = -100000, UvArg = -100001;

struct PassCase
{
	const char *Name;
	int BlendMode;
	int Type;
	std::vector<int> Ints;      // the type's arguments (all ints)
	int Ratio = 0;              // blend ratio
	int Tolerance = 0;          // per channel: float against integer arithmetic
	bool LeftHalf = false;      // alpha from the right half: the left half of an even-sized picture only
	bool RefusedOnD3D11 = false; // no pass exists there: -1 and the destination untouched
};

FilterArgList MakeArgs(const std::vector<int> &ints, int32_t gradient, int32_t uv)
{
	FilterArgList list;
	memset(&list, 0, sizeof(list));
	for (int v : ints)
	{
		FilterArg &arg = list.Items[list.Count++];
		arg.Kind = ZQ_FILTERARG_INT;
		arg.Int = v == GradientArg ? gradient : v == UvArg ? uv : v;
	}
	return list;
}

// The cases with their tolerances, which hold on Direct3D 11 and on
// Direct3D 9 alike.
std::vector<PassCase> Cases(void)
{
	std::vector<PassCase> cases = {
	    {"mono", 0, ZQ_FILTER_MONO, {60, -90}},
	    // The blur's bilinear taps come back as bytes rounded to the
	    // nearest, the software sums the texels and shifts down once; in
	    // two passes the roundings may add up (most often in the last row,
	    // whose intermediate the vertical pass reads over and over).
	    {"gauss 8", 0, ZQ_FILTER_GAUSS, {8, 300}, 0, 2},
	    {"gauss 16", 0, ZQ_FILTER_GAUSS, {16, 1200}, 0, 2},
	    {"gauss 32", 0, ZQ_FILTER_GAUSS, {32, 5000}, 0, 2},
	    // A bilinear tap's mean of four texels comes back rounded, the
	    // software's sum is shifted down.
	    {"down-scale 2", 0, ZQ_FILTER_DOWNSCALE, {2}, 0, 1},
	    {"down-scale 4", 0, ZQ_FILTER_DOWNSCALE, {4}, 0, 1},
	    {"down-scale 8", 0, ZQ_FILTER_DOWNSCALE, {8}, 0, 1},
	    {"bright clip less", 0, ZQ_FILTER_BRIGHTCLIP, {2, 120, 0, 0, 0}},
	    {"bright clip greater pma", 0, ZQ_FILTER_BRIGHTCLIP_PMA, {5, 100, 0, 0, 0}},
	    {"bright clip greater fill", 0, ZQ_FILTER_BRIGHTCLIP, {5, 90, 1, 0x123456, 200}},
	    {"bright clip less fill pma", 0, ZQ_FILTER_BRIGHTCLIP_PMA, {2, 140, 1, 0xFF8000, 128}},
	    {"brightness scale", 0, ZQ_FILTER_BRIGHTNESSSCALE, {40, 200}},
	    {"brightness scale pma", 0, ZQ_FILTER_BRIGHTNESSSCALE_PMA, {0, 255}},
	    {"hsb shift", 0, ZQ_FILTER_HSB, {0, 70, 100, 40}},
	    {"hsb shift desaturate darken", 0, ZQ_FILTER_HSB, {0, -150, -120, -90}},
	    {"hsb lock pma", 0, ZQ_FILTER_HSB_PMA, {1, 200, 30, 0}},
	    // Kind 2 shifts the hue (turned into 0 to 360 degrees); Direct3D 11
	    // has a pass for kinds 0 and 1 only.
	    {"hsb kind 2", 0, ZQ_FILTER_HSB, {2, 250, 60, -30}, 0, 0, false, true},
	    {"invert", 0, ZQ_FILTER_INVERT, {}},
	    {"invert pma", 0, ZQ_FILTER_INVERT_PMA, {}},
	    {"level", 0, ZQ_FILTER_LEVEL, {30, 220, 100, 10, 240}},
	    {"level gamma pma", 0, ZQ_FILTER_LEVEL_PMA, {0, 255, 180, 0, 255}},
	    {"two colour", 0, ZQ_FILTER_TWOCOLOR, {128, 0x102030, 40, 0xF0E0D0, 250}},
	    {"two colour pma", 0, ZQ_FILTER_TWOCOLOR_PMA, {90, 0x804020, 100, 0x2080FF, 180}},
	    {"two colour past the range", 0, ZQ_FILTER_TWOCOLOR, {600000, 0x102030, 40, 0xF0E0D0, 250}},
	    {"gradient map", 0, ZQ_FILTER_GRADIENTMAP, {GradientArg, 0}},
	    {"gradient map reversed pma", 0, ZQ_FILTER_GRADIENTMAP_PMA, {GradientArg, 1}},
	    {"replacement", 0, ZQ_FILTER_REPLACEMENT, {0, 0, 0, 0, 1, 2, 3, 4}},
	    {"premultiplied alpha", 0, ZQ_FILTER_PREMULTIPLIEDALPHA, {}},
	    {"interpolated alpha", 0, ZQ_FILTER_INTERPOLATEDALPHA, {}},
	    {"y and uv", 0, ZQ_FILTER_Y2UV1TORGB, {UvArg}},
	    {"y and uv, alpha from the right", 0, ZQ_FILTER_Y2UV1TORGB_RRA, {UvArg}, 0, 0, true},
	    {"channel mix precompiled", 1, ZQ_BLENDFILTER_RGBAMIX, {2, 1, 0, 3}, 255},
	    {"channel mix precompiled swapped", 1, ZQ_BLENDFILTER_RGBAMIX, {6, 5, 4, 7}, 255},
	    {"channel mix common", 1, ZQ_BLENDFILTER_RGBAMIX, {0, 0, 0, 7}, 255},
	    {"channel mix common swapped", 1, ZQ_BLENDFILTER_RGBAMIX_PMA, {4, 4, 4, 3}, 255},
	    {"channel mix own colour", 1, ZQ_BLENDFILTER_RGBAMIX, {0, 1, 2, 5}, 255},
	    {"channel mix general", 1, ZQ_BLENDFILTER_RGBAMIX, {0, 1, 4, 3}, 255},
	    {"channel mix zero selector", 1, ZQ_BLENDFILTER_RGBAMIX_PMA, {9, 1, 6, 3}, 255},
	};
	static const char *const blendNames[ZQ_BLENDFILTER_TYPE_COUNT] = {
	    "normal", NULL, "multiply", "difference", "add", "screen", "overlay", "dodge", "burn", "darken", "lighten",
	    "soft light", "hard light", "exclusion", "normal alpha", "add alpha", "multiply alpha only", "normal pma",
	    NULL, "multiply pma", "difference pma", "add pma", "screen pma", "overlay pma", "dodge pma", "burn pma",
	    "darken pma", "lighten pma", "soft light pma", "hard light pma", "exclusion pma", "normal alpha pma",
	    "add alpha pma", "multiply alpha only pma", "mask", "mask pma"};
	for (int type = 0; type < ZQ_BLENDFILTER_TYPE_COUNT; type++)
		if (blendNames[type] != NULL)
		{
			// Soft light raises to a power: the float powers of the two
			// sides part by a step now and then. The alpha-channel normal
			// blend divides a sum of up to 25 bits, which a float holds to
			// 24.
			bool softLight = type == ZQ_BLENDFILTER_SOFTLIGHT || type == ZQ_BLENDFILTER_SOFTLIGHT + 17;
			bool normalAlpha = type == ZQ_BLENDFILTER_NORMAL_ALPHACH || type == ZQ_BLENDFILTER_NORMAL_ALPHACH + 17;
			int tolerance = softLight || normalAlpha ? 1 : 0;
			cases.push_back({blendNames[type], 1, type, {}, 77 + 5 * type, tolerance});
		}
	return cases;
}

// Where a case reads and writes: the source rectangle (right and bottom
// exclusive, as the caller passes it), the destination position, and the
// destination: another render-target graph, the source itself, or a graph
// that is not a render target, of the picture's size unless the geometry
// gives one. The blend graph lies on the source rectangle, where the
// software blend reads it.
enum GeometryDest
{
	OtherTarget,
	InPlace,
	NotTarget,
	InPlaceNotTarget
};

struct Geometry
{
	const char *Name;
	int X1, Y1, X2, Y2;
	int DestX, DestY;
	GeometryDest Dest;
	bool NoAlpha;               // the source and destination have no alpha channel
	int DestWidth, DestHeight;  // 0: the picture's size
	bool PartSource = false;    // the source is a part of a larger picture, away from its texture's corner
};

const Geometry Geometries[] = {
    {"whole picture", 0, 0, Width, Height, 0, 0, OtherTarget, false, 0, 0},
    {"sub-rectangle elsewhere", 37, 21, 186, 130, 12, 9, OtherTarget, false, 0, 0},
    {"in place", 0, 0, Width, Height, 0, 0, InPlace, false, 0, 0},
    {"sub-rectangle in place", 37, 21, 186, 130, 37, 21, InPlace, false, 0, 0},
    {"overlapping in place", 20, 12, 200, 140, 37, 3, InPlace, false, 0, 0},
    {"into a graph that is not a render target", 37, 21, 186, 130, 12, 9, NotTarget, false, 0, 0},
    {"past the right and bottom edges", 150, 90, 300, 220, 30, 20, OtherTarget, false, 0, 0},
    {"from left of and above the picture", -25, -14, 120, 90, 30, 20, OtherTarget, false, 0, 0},
    {"over the destination's edges", 10, 8, 200, 140, 130, -25, OtherTarget, false, 0, 0},
    {"in place without alpha", 0, 0, Width, Height, 0, 0, InPlace, true, 0, 0},
    {"in place on a loaded picture without alpha", 0, 0, Width, Height, 0, 0, InPlaceNotTarget, true, 0, 0},
    {"into a loaded picture without alpha", 37, 21, 186, 130, 12, 9, NotTarget, true, 0, 0},
    {"overlapping in place, not a render target", 37, 21, 186, 130, 12, 9, InPlaceNotTarget, false, 0, 0},
    {"into a larger graph that is not a render target, past the source's texture", 0, 0, Width, Height, 200, 130,
     NotTarget, false, 480, 300},
    {"from a part of a larger picture", 37, 21, 186, 130, 12, 9, OtherTarget, false, 0, 0, true},
};

// The alpha-from-the-right cases read the left half of an even-sized
// picture, written at (0, 0).
const int HalfWidth = 226, HalfHeight = 148;
const Geometry LeftHalf = {"left half", 0, 0, HalfWidth / 2, HalfHeight, 0, 0, OtherTarget, false, 0, 0};

struct Outcome
{
	int Result;
	Pixels Before; // the destination before the call
	Pixels Out;
};

// The pictures of one comparison, and the graphs that every case reads
// and none writes.
struct Pictures
{
	int Width, Height;
	Pixels Source, Blend, Dest, Gradient, Uv;
	int32_t SourceGraph, BlendGraph, GradientGraph, UvGraph;
};

Pictures MakePictures(int width, int height)
{
	int count = width * height;
	// The gradient is 227 pixels wide and its second row differs from its
	// first, which is the one read; the UV plane has the Y picture's size.
	Pictures p = {width,
	              height,
	              FilterTest_Random(count, 11),
	              FilterTest_Random(count, 12),
	              FilterTest_Random(count, 13),
	              FilterTest_Random(227 * 2, 14),
	              FilterTest_Random(count, 15),
	              -1,
	              -1,
	              -1,
	              -1};
	p.SourceGraph = FilterTest_Graph(width, height, p.Source);
	p.BlendGraph = FilterTest_Graph(width, height, p.Blend);
	p.GradientGraph = FilterTest_Graph(227, 2, p.Gradient);
	p.UvGraph = FilterTest_Graph(width, height, p.Uv);
	return p;
}

void DeletePictures(const Pictures &p)
{
	for (int32_t graph : {p.SourceGraph, p.BlendGraph, p.GradientGraph, p.UvGraph})
		Handle_Delete(graph, 0, 0);
}

Outcome RunCase(const PassCase &c, const Geometry &g, const Pictures &p)
{
	const bool inPlace = g.Dest == InPlace || g.Dest == InPlaceNotTarget;
	// Pictures without alpha: render targets made without one, or loaded
	// as a JPEG or a BMP loads.
	auto make = [&](int width, int height, const Pixels &pixels, bool target) {
		if (g.NoAlpha && !target)
			return FilterTest_PictureWithoutAlpha(width, height, pixels);
		return FilterTest_Graph(width, height, pixels, target, !g.NoAlpha);
	};
	int32_t source = inPlace ? make(p.Width, p.Height, p.Source, g.Dest == InPlace) : p.SourceGraph;
	int32_t whole = -1;
	if (g.PartSource)
	{
		// The picture at (13, 7) of one 20 pixels wider and 14 higher.
		const int wholeWidth = p.Width + 20, wholeHeight = p.Height + 14;
		Pixels pixels = FilterTest_Random(wholeWidth * wholeHeight, 16);
		for (int y = 0; y < p.Height; y++)
			std::copy(p.Source.begin() + y * p.Width, p.Source.begin() + (y + 1) * p.Width,
			          pixels.begin() + (y + 7) * wholeWidth + 13);
		whole = FilterTest_Graph(wholeWidth, wholeHeight, pixels);
		source = CreateDerivedGraph(13, 7, p.Width, p.Height, whole);
	}
	int32_t dest = source;
	if (g.DestWidth > 0)
		dest = make(g.DestWidth, g.DestHeight, FilterTest_Random(g.DestWidth * g.DestHeight, 13), g.Dest == OtherTarget);
	else if (!inPlace)
		dest = make(p.Width, p.Height, p.Dest, g.Dest == OtherTarget);
	FilterArgList args = MakeArgs(c.Ints, p.GradientGraph, p.UvGraph);
	Outcome outcome;
	outcome.Before = FilterTest_ReadBack(dest);
	bool blendMode = c.BlendMode != 0;
	outcome.Result = Filter_RunWorker(c.BlendMode, source, blendMode ? p.BlendGraph : -1, dest, c.Ratio, c.Type, g.X1,
	                                  g.Y1, g.X2, g.Y2, blendMode ? g.X1 : 0, blendMode ? g.Y1 : 0, blendMode ? 1 : 0, 0,
	                                  0, 0, g.DestX, g.DestY, &args);
	outcome.Out = FilterTest_ReadBack(dest);
	Handle_Delete(dest, 0, 0);
	if (source != p.SourceGraph && source != dest)
		Handle_Delete(source, 0, 0);
	if (whole >= 0)
		Handle_Delete(whole, 0, 0);
	return outcome;
}

// The work textures the passes may take, filled with a colour no filter
// makes of these pictures: no result may show it.
void FillWorkTextures(FilterTestRenderer renderer)
{
	for (int width : {256, 512})
		for (int height : {256, 512})
			for (int slot : {0, 1})
			{
				int32_t work = renderer == FilterTestD3D11 ? D3D11_Filter_GetWorkTexture(0, width, height, slot)
				                                           : D3D9_Filter_GetWorkTexture(0, 8, width, height, slot);
				ASSERT_GE(work, 0);
				ASSERT_EQ(0, FillGraph(work, 0x35, 0xC8, 0x61, 0x9A, 0));
			}
}

// Every case in every geometry (the alpha-from-the-right cases in their
// own), on renderer; the work textures filled first on a hardware one.
std::vector<Outcome> RunAll(FilterTestRenderer renderer, const std::vector<PassCase> &cases)
{
	// Textures of power-of-two sizes, as a device that asks for them makes
	// them: the pictures do not reach their textures' right and bottom
	// edges.
	GraphicsSystem.TexturePow2 = 1;
	GraphicsSystem.TextureNonPow2Conditional = 0;
	const Pictures odd = MakePictures(Width, Height), half = MakePictures(HalfWidth, HalfHeight);
	std::vector<Outcome> outcomes;
	for (const PassCase &c : cases)
	{
		std::vector<const Geometry *> geometries;
		if (c.LeftHalf)
			geometries.push_back(&LeftHalf);
		else
			for (const Geometry &g : Geometries)
				geometries.push_back(&g);
		for (const Geometry *g : geometries)
		{
			if (renderer != FilterTestSoftware)
				FillWorkTextures(renderer);
			outcomes.push_back(RunCase(c, *g, c.LeftHalf ? half : odd));
		}
	}
	DeletePictures(odd);
	DeletePictures(half);
	return outcomes;
}

::testing::AssertionResult Near(const Pixels &got, const Pixels &want, int width, int tolerance)
{
	if (got.size() != want.size() || got.empty())
		return ::testing::AssertionFailure() << got.size() << " pixels, not " << want.size();
	int worst = 0, differing = 0;
	char first[128] = "";
	for (size_t i = 0; i < got.size(); i++)
		for (int channel = 0; channel < 4; channel++)
		{
			int d = abs(FilterTest_Channel(got[i], channel) - FilterTest_Channel(want[i], channel));
			if (d > tolerance && differing++ == 0)
				snprintf(first, sizeof(first), "(%d, %d) is 0x%08X, the software gives 0x%08X", (int)(i % width),
				         (int)(i / width), got[i], want[i]);
			worst = d > worst ? d : worst;
		}
	if (differing > 0)
		return ::testing::AssertionFailure() << differing << " channels differ by more than " << tolerance
		                                     << " (at most " << worst << "); first " << first;
	return ::testing::AssertionSuccess();
}

// Every case on the hardware back end and in software (computed once for
// both back ends), the whole destination compared with the case's
// tolerance. The hardware runs first: the software renderer started after
// it filters in software, though the back end once reported shaders
// usable.
void CompareWithSoftware(FilterTestRenderer renderer)
{
	const std::vector<PassCase> cases = Cases();
	ASSERT_TRUE(FilterTest_StartLibrary(renderer)) << "the hardware back end did not start";
	std::vector<Outcome> hardware = RunAll(renderer, cases);
	FilterTest_EndLibrary();
	static std::vector<Outcome> software;
	if (software.empty())
	{
		ASSERT_TRUE(FilterTest_StartLibrary(FilterTestSoftware));
		software = RunAll(FilterTestSoftware, cases);
		FilterTest_EndLibrary();
	}
	ASSERT_EQ(software.size(), hardware.size());
	size_t at = 0;
	for (const PassCase &c : cases)
		for (const Geometry &g : Geometries)
		{
			const Geometry &where = c.LeftHalf ? LeftHalf : g;
			SCOPED_TRACE(std::string(c.Name) + ", " + where.Name);
			const Outcome &h = hardware[at], &s = software[at];
			at++;
			EXPECT_EQ(0, s.Result);
			if (c.RefusedOnD3D11 && renderer == FilterTestD3D11)
			{
				EXPECT_EQ(-1, h.Result);
				EXPECT_EQ(h.Before, h.Out) << "the destination is left as it was";
			}
			else
			{
				EXPECT_EQ(0, h.Result);
				int width = c.LeftHalf ? HalfWidth : where.DestWidth > 0 ? where.DestWidth : Width;
				EXPECT_TRUE(Near(h.Out, s.Out, width, c.Tolerance));
			}
			if (c.LeftHalf)
				break;
		}
}

TEST(FilterPassTest, EveryFilterAndBlendOnDirect3D11MatchesTheSoftwareFilterInEveryGeometry)
{
	CompareWithSoftware(FilterTestD3D11);
}

TEST(FilterPassTest, EveryFilterAndBlendOnDirect3D9MatchesTheSoftwareFilterInEveryGeometry)
{
	CompareWithSoftware(FilterTestD3D9);
}

} // namespace

// ---- Direct3D 11 alone ------------------------------------------------------

// The library started once on one hardware renderer for a suite; a random
// source picture and a random destination for each test.
template <FilterTestRenderer Renderer> class FilterPassOn : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_TRUE(FilterTest_StartLibrary(Renderer)) << "the hardware back end did not start";
	}

	static void TearDownTestSuite()
	{
		FilterTest_EndLibrary();
	}

	void SetUp() override
	{
		const uint32_t seed = Renderer == FilterTestD3D11 ? 21 : 31;
		Source = FilterTest_Graph(Size, Size, FilterTest_Random(Size * Size, seed), false);
		Dest = FilterTest_Graph(128, 128, FilterTest_Random(128 * 128, seed + 1), true);
		ASSERT_GE(Source, 0);
		ASSERT_GE(Dest, 0);
		DestBefore = FilterTest_ReadBack(Dest);
	}

	void TearDown() override
	{
		Handle_Delete(Source, 0, 0);
		Handle_Delete(Dest, 0, 0);
	}

	int32_t Source = -1, Dest = -1;
	Pixels DestBefore;
};

// A texture-backed graph read over a rectangle that reaches past its
// picture: refused with nothing allocated, as a memory image's read is.
void ExpectReadsPastThePictureRefused(int32_t source)
{
	const RECT inside = {5, 7, Size, Size}, rects[] = {{0, 0, Size + 16, Size}, {0, 0, Size, Size + 1}, {-1, 0, 8, 8},
	                                                   {0, -3, 8, 8}};
	BaseImageRecord image;
	ASSERT_EQ(0, Filter_ReadImageRect(source, &image, &inside));
	EXPECT_EQ(Size - 5, image.Width);
	Image_Release(&image);
	for (const RECT &rect : rects)
	{
		EXPECT_EQ(-1, Filter_ReadImageRect(source, &image, &rect)) << rect.left << ", " << rect.top << ", " << rect.right
		                                                            << ", " << rect.bottom;
		EXPECT_EQ(nullptr, image.Pixels);
	}
}

class FilterPassD3D11 : public FilterPassOn<FilterTestD3D11>
{
protected:

	// A filter of the source's whole picture into the destination at
	// (destX, destY).
	int Run(int type, std::vector<int> ints, int destX = 0, int destY = 0)
	{
		FilterArgList args = MakeArgs(ints, -1, -1);
		return Filter_RunWorker(0, Source, -1, Dest, 0, type, 0, 0, Size, Size, 0, 0, 0, 0, 0, 0, destX, destY, &args);
	}

	// A pass context over the source's picture into the destination.
	FilterContext Context(int blendMode, int type)
	{
		FilterContext c;
		memset(&c, 0, sizeof(c));
		c.linearSampling = 1;
		c.blendMode = blendMode;
		c.type = type;
		c.passSource = Source;
		c.blendGraph = blendMode ? Source : -1;
		c.passDest = Dest;
		c.srcX2 = c.srcY2 = Size;
		c.scaleDivisor = 1;
		c.passCount = 1;
		c.srcGraphRecord = c.blendGraphRecord = Graph_RecordFromHandle(Source, 0);
		return c;
	}

	const float *FilterConstants()
	{
		return (const float *)D3D11_StandardBufferData<D3D11ConstBufferFilter>(ZQ_D3D11_CB_FILTER)->Data;
	}
};

double Cubic(double d)
{
	d = fabs(d);
	return d < 1.0 ? (1.5 * d - 2.5) * d * d + 1.0 : d < 2.0 ? ((-0.5 * d + 2.5) * d - 4.0) * d + 2.0 : 0.0;
}

double Lanczos3(double d)
{
	d = fabs(d);
	if (d < 1e-5)
		return 1.0;
	double x = 3.14159265358979 * d;
	return d >= 3.0 ? 0.0 : 3.0 * sin(x) * sin(x / 3.0) / (x * x);
}

// The resampled picture: for each output pixel the source texels around
// its centre (clamped to the picture) weighed by the kernel over taps
// first..last, normalised when asked.
Pixels Resample(const Pixels &source, int size, int width, int height, double (*kernel)(double), int first, int last,
                bool normalise)
{
	Pixels out;
	for (int oy = 0; oy < height; oy++)
		for (int ox = 0; ox < width; ox++)
		{
			double tx = (ox + 0.5) * size / width - 0.5, ty = (oy + 0.5) * size / height - 0.5;
			int ix = (int)floor(tx), iy = (int)floor(ty);
			double fx = tx - ix, fy = ty - iy, sum[4] = {0, 0, 0, 0}, total = 0.0;
			for (int m = first; m <= last; m++)
				for (int n = first; n <= last; n++)
				{
					int x = ix + n < 0 ? 0 : ix + n >= size ? size - 1 : ix + n;
					int y = iy + m < 0 ? 0 : iy + m >= size ? size - 1 : iy + m;
					double w = kernel(fx - n) * kernel(fy - m);
					total += w;
					for (int channel = 0; channel < 4; channel++)
						sum[channel] += w * FilterTest_Channel(source[(size_t)y * size + x], channel);
				}
			uint32_t p = 0;
			for (int channel = 0; channel < 4; channel++)
			{
				double v = sum[channel] / (normalise ? total : 1.0);
				p |= (uint32_t)(v < 0.0 ? 0 : v > 255.0 ? 255 : (int)(v + 0.5)) << (channel * 8);
			}
			out.push_back(p);
		}
	return out;
}

// The part at (x, y) of width x height of a picture pictureWidth wide.
Pixels Crop(const Pixels &pixels, int pictureWidth, int x, int y, int width, int height)
{
	Pixels out;
	for (int row = y; row < y + height; row++)
		out.insert(out.end(), pixels.begin() + row * pictureWidth + x, pixels.begin() + row * pictureWidth + x + width);
	return out;
}

// Bicubic and Lanczos3 of the 64 x 64 source picture, asked for at (20,
// 10): the output lies at (0, 0) of the destination, as far as the
// destination reaches, and nothing past it changes; nothing shows the work
// textures' content. Into a 128 x 128 render target, into a 128 x 128 graph
// that is not one, and in place, shrinking and growing.
void ExpectResizesAtTheOrigin(int32_t source, FilterTestRenderer renderer, const Pixels &sourcePixels)
{
	struct Resize
	{
		int Type;
		double (*Kernel)(double);
		int First, Last;
		bool Normalise;
	} resizes[] = {{ZQ_FILTER_BICUBIC, Cubic, -1, 2, false}, {ZQ_FILTER_LANCZOS3, Lanczos3, -2, 3, true}};
	struct Target
	{
		const char *Name;
		GeometryDest Dest;
		int OutWidth, OutHeight;
	} targets[] = {{"render target", OtherTarget, 100, 50},   {"not a render target, smaller", NotTarget, 40, 30},
	               {"not a render target, larger", NotTarget, 120, 100}, {"in place, smaller", InPlace, 40, 30},
	               {"in place, larger", InPlace, 100, 80}};
	for (const Target &t : targets)
		for (const Resize &r : resizes)
		{
			SCOPED_TRACE(std::string(t.Name) + (r.Type == ZQ_FILTER_BICUBIC ? ", bicubic" : ", Lanczos3"));
			FillWorkTextures(renderer);
			int32_t copy = -1, dest = -1;
			int destSize = 128;
			if (t.Dest == InPlace)
			{
				copy = FilterTest_Graph(Size, Size, sourcePixels, true);
				dest = copy;
				destSize = Size;
			}
			else
				dest = FilterTest_Graph(128, 128, FilterTest_Random(128 * 128, 41), t.Dest == OtherTarget);
			const Pixels before = FilterTest_ReadBack(dest);
			FilterArgList args = MakeArgs({t.OutWidth, t.OutHeight}, -1, -1);
			ASSERT_EQ(0, Filter_RunWorker(0, copy >= 0 ? copy : source, -1, dest, 0, r.Type, 0, 0, Size, Size, 0, 0,
			                              0, 0, 0, 0, 20, 10, &args));
			Pixels got = FilterTest_ReadBack(dest);
			int width = std::min(t.OutWidth, destSize), height = std::min(t.OutHeight, destSize);
			Pixels want = Crop(Resample(sourcePixels, Size, t.OutWidth, t.OutHeight, r.Kernel, r.First, r.Last,
			                            r.Normalise),
			                   t.OutWidth, 0, 0, width, height);
			Pixels output = Crop(got, destSize, 0, 0, width, height);
			int worst = 0;
			for (size_t i = 0; i < want.size(); i++)
				for (int channel = 0; channel < 4; channel++)
				{
					int d = abs(FilterTest_Channel(output[i], channel) - FilterTest_Channel(want[i], channel));
					worst = d > worst ? d : worst;
				}
			EXPECT_LE(worst, 2);
			if (width < destSize)
			{
				EXPECT_EQ(Crop(before, destSize, width, 0, destSize - width, destSize),
				          Crop(got, destSize, width, 0, destSize - width, destSize))
				    << "nothing drawn right of the output";
			}
			if (height < destSize)
			{
				EXPECT_EQ(Crop(before, destSize, 0, height, destSize, destSize - height),
				          Crop(got, destSize, 0, height, destSize, destSize - height))
				    << "nothing drawn below the output";
			}
			Handle_Delete(dest, 0, 0);
		}
}

TEST_F(FilterPassD3D11, ResizePassesDrawTheWholeSourceAtTheOriginOfTheirTarget)
{
	ExpectResizesAtTheOrigin(Source, FilterTestD3D11, FilterTest_Random(Size * Size, 21));
}

TEST_F(FilterPassD3D11, ReadsPastThePictureAreRefused)
{
	ExpectReadsPastThePictureRefused(Source);
}

TEST_F(FilterPassD3D11, FloatColourScaleSubtractsThenScales)
{
	ASSERT_EQ(0, Filter_ApplyRectToGraph(Source, Dest, 0, 0, Size, Size, 0, 0, ZQ_FILTER_FLOATCOLORSCALE, 2.0, 0.5,
	                                     1.0, 1.0, 0.25, 0.0, 0.5, 0.0));
	const Pixels source = FilterTest_Random(Size * Size, 21);
	Pixels got = Crop(FilterTest_ReadBack(Dest), 128, 0, 0, Size, Size);
	const double scale[4] = {1.0, 0.5, 2.0, 1.0}, subtract[4] = {0.5, 0.0, 0.25, 0.0}; // B, G, R, A
	for (size_t i = 0; i < got.size(); i++)
		for (int channel = 0; channel < 4; channel++)
		{
			double v = (FilterTest_Channel(source[i], channel) / 255.0 - subtract[channel]) * scale[channel];
			int want = (int)((v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v) * 255.0 + 0.5);
			ASSERT_NEAR(want, FilterTest_Channel(got[i], channel), 1) << i << " channel " << channel;
		}
}

TEST_F(FilterPassD3D11, FailedPassesReportMinusOneAndLeaveTheDestination)
{
	// An HSB kind past the shader table, a gradient graph that is no graph
	// and channel selectors past 15.
	EXPECT_EQ(-1, Run(ZQ_FILTER_HSB, {2, 10, 0, 0}));
	EXPECT_EQ(-1, Run(ZQ_FILTER_GRADIENTMAP, {0x7FFF0001, 0}));
	FilterArgList mix = MakeArgs({16, 0, 0, 0}, -1, -1);
	EXPECT_EQ(-1, Filter_RunWorker(1, Source, Source, Dest, 255, ZQ_BLENDFILTER_RGBAMIX, 0, 0, Size, Size, 0, 0, 0, 0,
	                               0, 0, 0, 0, &mix));
	EXPECT_EQ(DestBefore, FilterTest_ReadBack(Dest));
	// In place the pass draws into a work texture: nothing is copied back.
	FilterArgList gradient = MakeArgs({0x7FFF0001, 0}, -1, -1);
	EXPECT_EQ(-1, Filter_RunWorker(0, Dest, -1, Dest, 0, ZQ_FILTER_GRADIENTMAP, 0, 0, 128, 128, 0, 0, 0, 0, 0, 0, 0,
	                               0, &gradient));
	EXPECT_EQ(DestBefore, FilterTest_ReadBack(Dest));
}

TEST_F(FilterPassD3D11, PassConstantsAreDefinedAndSwappedImagesComeBack)
{
	FilterContext c = Context(0, ZQ_FILTER_BRIGHTCLIP);
	const FloatColor fill = {0.25f, 0.5f, 0.75f, 1.0f};
	ASSERT_EQ(0, Filter_HardwareBrightClip(&c, 2, 0.5f, 1, &fill, 0));
	EXPECT_EQ(0.75f, FilterConstants()[10]);
	ASSERT_EQ(0, Filter_HardwareBrightClip(&c, 2, 0.5f, 0, NULL, 0));
	for (int i = 8; i < 12; i++)
		EXPECT_EQ(0.0f, FilterConstants()[i]) << "no fill colour: none left from the last pass";

	ASSERT_EQ(0, Filter_HardwareBrightnessScale(&c, 100, 100, 0));
	EXPECT_EQ(255.0f, FilterConstants()[1]) << "an empty range scales as one step";

	// (6, 5, 4, 7) runs the precompiled (2, 1, 0, 3) with the images
	// swapped; they are swapped back whether the pass draws or not.
	FilterContext mix = Context(1, ZQ_BLENDFILTER_RGBAMIX);
	int32_t blend = FilterTest_Graph(Size, Size, FilterTest_Random(Size * Size, 23), false);
	mix.blendGraph = blend;
	ASSERT_EQ(0, Filter_HardwareChannelMix(&mix, 6, 5, 4, 7, 0));
	EXPECT_LE(0, FilterShaderCache.Entries[128 + 294]);
	EXPECT_EQ(Source, mix.passSource);
	EXPECT_EQ(blend, mix.blendGraph);
	mix.passDest = 0x7FFF0001;
	EXPECT_EQ(-1, Filter_HardwareChannelMix(&mix, 6, 5, 4, 7, 0));
	EXPECT_EQ(Source, mix.passSource);
	EXPECT_EQ(blend, mix.blendGraph);
	Handle_Delete(blend, 0, 0);
}

TEST_F(FilterPassD3D11, ShadersAndWorkTexturesAreMadeOnceAndRemadeAfterDeletion)
{
	ASSERT_EQ(0, Run(ZQ_FILTER_INVERT, {}));
	int32_t shader = FilterShaderCache.Entries[23];
	ASSERT_LE(0, shader);
	ASSERT_EQ(0, Run(ZQ_FILTER_INVERT, {}));
	EXPECT_EQ(shader, FilterShaderCache.Entries[23]);
	Handle_Delete(shader, 0, 0);
	EXPECT_EQ(-1, FilterShaderCache.Entries[23]);
	ASSERT_EQ(0, Run(ZQ_FILTER_INVERT, {}));
	EXPECT_LE(0, FilterShaderCache.Entries[23]);

	struct Work
	{
		int Width, Height, WantWidth, WantHeight;
	} works[] = {{300, 200, 512, 256}, {1, 1, 1, 1}, {64, 65, 64, 128}};
	for (const Work &w : works)
	{
		int32_t work = D3D11_Filter_GetWorkTexture(0, w.Width, w.Height, 1);
		int width = 0, height = 0;
		ASSERT_EQ(0, GetGraphExtent(work, &width, &height));
		EXPECT_EQ(w.WantWidth, width);
		EXPECT_EQ(w.WantHeight, height);
		EXPECT_EQ(work, D3D11_Filter_GetWorkTexture(0, w.WantWidth, w.WantHeight, 1)) << "kept for its size";
		EXPECT_NE(work, D3D11_Filter_GetWorkTexture(0, w.WantWidth, w.WantHeight, 0)) << "two slots";
	}
}

// Ambient occlusion over a scene of two walls facing the camera, side by
// side in a render-target graph with its own 16-bit depth: the left one
// nearer (depth 0.6), the right one farther (0.8). The normal map turns the
// left wall's normals away from the camera, so that every kernel sample
// lies behind it by the sample's z times the radius: the share of samples
// within the distance range darkens it. The right wall's normals face the
// camera and nothing lies in front of it within the range: it stays as it
// is, up to the edge, where the blur must keep the left wall's occlusion
// out by its depth.
TEST_F(FilterPassD3D11, AmbientOcclusionDarkensByTheOccludedShareOfTheKernel)
{
	// 90 degrees, near 1, far 101; rows as (x, y, z, 1) times the matrix.
	const double nearZ = 1.0, farZ = 101.0, q = farZ / (farZ - nearZ);
	const DoubleMatrix projection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, q, 1}, {0, 0, -nearZ * q, 0}}};
	ASSERT_EQ(0, SetProjectionMatrixD(&projection));
	const double leftDepth = 0.6, rightDepth = 0.8;
	const double radius = 0.2, minDistance = 0.062, maxDistance = 0.5, strength = 1.0, power = 1.0;
	auto viewZ = [&](double depth) { return nearZ * q / (q - depth); };
	ASSERT_GT(viewZ(rightDepth) - viewZ(leftDepth) - radius, maxDistance);
	int occluded = 0;
	const float *kernel = Filter_SsaoKernel();
	for (int i = 0; i < 64; i++)
	{
		double behind = kernel[4 * i + 2] * radius;
		ASSERT_GT(fabs(behind - minDistance), 0.005) << "sample " << i << " on the edge of the range";
		occluded += behind > minDistance && behind < maxDistance ? 1 : 0;
	}
	ASSERT_GT(occluded, 8);
	ASSERT_LT(occluded, 64);

	// The scene's colour and depth, drawn as two rectangles that write
	// their depth.
	GraphSetupParams setup;
	Graph_InitRenderTargetSetupParams(&setup, 32, 1);
	setup.RenderTargetDepth = 1;
	int32_t scene = CreateBlankGraph_WithParams(&setup, Size, Size, 0, 0, 0, 0, 0);
	ASSERT_GE(scene, 0);
	const int r = 200, g = 160, b = 120, half = Size / 2;
	DrawSettings &draw = GraphicsSystem.Draw;
	const DrawSettings saved = draw;
	ASSERT_EQ(0, SetDrawTarget(scene));
	draw.ZEnable2D = draw.ZWrite2D = 1;
	draw.ZFunc2D = D3D11_COMPARISON_ALWAYS;
	const double depths[2] = {leftDepth, rightDepth};
	for (int side = 0; side < 2; side++)
	{
		draw.Depth2D = (float)depths[side];
		GraphicsSystem.StateChanged = 1;
		ASSERT_EQ(0, DrawRectangle2D(side * half, 0, side * half + half, Size, Color_EncodeScreenColor(r, g, b), 1));
		Draw_FlushAllPending();
	}
	draw.ZEnable2D = saved.ZEnable2D;
	draw.ZWrite2D = saved.ZWrite2D;
	draw.ZFunc2D = saved.ZFunc2D;
	draw.Depth2D = saved.Depth2D;
	GraphicsSystem.StateChanged = 1;
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));

	Pixels normals(Size * Size);
	for (int i = 0; i < Size * Size; i++)
		normals[i] = i % Size < half ? FilterTest_Argb(128, 128, 255, 255) : FilterTest_Argb(128, 128, 0, 255);
	int32_t normalMap = FilterTest_Graph(Size, Size, normals, false);
	ASSERT_EQ(0, Filter_ApplyToGraph(normalMap, Dest, ZQ_FILTER_SSAO, scene, radius, minDistance, maxDistance,
	                                 strength, (int)Color_EncodeScreenColor(0, 0, 0), power));
	Pixels got = FilterTest_ReadBack(Dest);

	// The occlusion passes through an 8-bit work texture.
	double open = 1.0 - (double)occluded / 64.0 * strength;
	double kept = 1.0 - (1.0 - floor(open * 255.0 + 0.5) / 255.0) * power;
	const uint32_t darkened = FilterTest_Argb((int)floor(r * kept + 0.5), (int)floor(g * kept + 0.5),
	                                          (int)floor(b * kept + 0.5), 255);
	const uint32_t unchanged = FilterTest_Argb(r, g, b, 255);
	// The left wall's samples reach 3 texels, the blur 2 more: its edges
	// are not compared; nor the right wall's outer edges, where the blur
	// reads past the picture.
	const int margin = 6;
	for (int y = margin; y < Size - margin; y++)
	{
		SCOPED_TRACE(y);
		Pixels row(got.begin() + y * 128, got.begin() + y * 128 + Size);
		Pixels left(row.begin() + margin, row.begin() + half - margin);
		Pixels right(row.begin() + half, row.end() - margin);
		ASSERT_TRUE(FilterTest_Near(left, Pixels(left.size(), darkened), 1, (int)left.size()));
		ASSERT_TRUE(FilterTest_Near(right, Pixels(right.size(), unchanged), 1, (int)right.size()));
	}
	Handle_Delete(normalMap, 0, 0);
	Handle_Delete(scene, 0, 0);
}

// ---- Direct3D 9 alone -------------------------------------------------------

class FilterPassD3D9 : public FilterPassOn<FilterTestD3D9>
{
protected:
	int Run(int blendMode, int type, std::vector<int> ints)
	{
		FilterArgList args = MakeArgs(ints, -1, -1);
		return Filter_RunWorker(blendMode, Source, blendMode ? Source : -1, Dest, 255, type, 0, 0, Size, Size, 0, 0,
		                        0, 0, 0, 0, 0, 0, &args);
	}
};

TEST_F(FilterPassD3D9, AFilterRunFromInsideAPassIsRefusedAndLeavesTheOuterSavedState)
{
	ASSERT_EQ(0, SetBlendModeAndParam(1, 128));
	// The outer call's set-up: the passes draw with blend mode 14.
	FilterContext outer;
	memset(&outer, 0, sizeof(outer));
	outer.type = ZQ_FILTER_INVERT;
	outer.passSource = Source;
	outer.passDest = Dest;
	FilterParams params;
	memset(&params, 0, sizeof(params));
	ASSERT_EQ(0, Filter_HardwarePreparePasses(&outer, &params));
	ASSERT_EQ(14, GraphicsSystem.Draw.BlendMode);

	EXPECT_EQ(-1, Run(0, ZQ_FILTER_INVERT, {}));
	EXPECT_EQ(DestBefore, FilterTest_ReadBack(Dest)) << "the refused call drew nothing";
	EXPECT_EQ(1, D3D9_Filter_DrawStateInUse());
	EXPECT_EQ(14, GraphicsSystem.Draw.BlendMode) << "the outer call's passes keep their state";

	ASSERT_EQ(0, Filter_HardwareEndPasses());
	EXPECT_EQ(1, GraphicsSystem.Draw.BlendMode) << "the outer call's end puts back what was before it";
	EXPECT_EQ(128, GraphicsSystem.Draw.BlendParam);
	EXPECT_EQ(0, D3D9_Filter_DrawStateInUse());
	EXPECT_EQ(0, Run(0, ZQ_FILTER_INVERT, {})) << "filters run again once the outer call ended";
	ASSERT_EQ(0, SetBlendModeAndParam(0, 255));
}

TEST_F(FilterPassD3D9, AMissingPrecompiledChannelMixIsRefused)
{
	// (2, 1, 0, 3) takes precompiled entry 294; without its code there is
	// no shader for the pass.
	ShaderCode *codes = const_cast<ShaderCode *>(D3D9_GetMixShaderCodes());
	ASSERT_NE(nullptr, codes);
	const ShaderCode kept = codes[294];
	codes[294].Code = NULL;
	codes[294].Size = 0;
	Filter_ResetShaderCache();
	EXPECT_EQ(-1, Run(1, ZQ_BLENDFILTER_RGBAMIX, {2, 1, 0, 3}));
	codes[294] = kept;
	EXPECT_EQ(DestBefore, FilterTest_ReadBack(Dest));
	EXPECT_EQ(0, Run(1, ZQ_BLENDFILTER_RGBAMIX, {2, 1, 0, 3}));
	EXPECT_LE(0, FilterShaderCache.Entries[128 + 294]);
}

TEST_F(FilterPassD3D9, ResizePassesDrawTheWholeSourceAtTheOriginOfTheirTarget)
{
	ExpectResizesAtTheOrigin(Source, FilterTestD3D9, FilterTest_Random(Size * Size, 31));
}

TEST_F(FilterPassD3D9, ReadsPastThePictureAreRefused)
{
	ExpectReadsPastThePictureRefused(Source);
}

TEST_F(FilterPassD3D9, SsaoAndFloatColourScaleDoNothing)
{
	FilterContext c;
	memset(&c, 0, sizeof(c));
	c.passSource = Source;
	c.passDest = Dest;
	c.srcX2 = c.srcY2 = Size;
	EXPECT_EQ(0, Filter_HardwareFloatColorScale(&c, 2, 2, 2, 2, 0, 0, 0, 0));
	EXPECT_EQ(0, Filter_HardwareSsao(&c, Source, 1, 0, 1, 1, 0, 1, Source));
	EXPECT_EQ(DestBefore, FilterTest_ReadBack(Dest));
}
