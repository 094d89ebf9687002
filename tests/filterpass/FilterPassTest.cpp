// FilterPassTest.cpp
// The image filters as pixel-shader passes on Wine's Direct3D 11, against
// the software filters over the same random pictures: every filter type and
// blend type is run once with the software renderer and once on Direct3D
// 11, and the two results compared pixel by pixel with the case's
// tolerance. The filters that exist only as passes are compared with
// references computed here.

#include "ZqLib.h"

#include "RecordingBackEnd.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqImageFilterHardware.h"
#include "ZqTestRandom.h"
#include "ZqTestWindow.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint32_t> Pixels;

const int Size = 64;            // pictures fill their textures
const int OddWidth = 60, OddHeight = 40;

// ---- The library on one renderer -------------------------------------------

bool StartLibrary(bool d3d11)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption(d3d11 ? "ZqFilterPassD3D11" : "ZqFilterPassSoftware");
	SetScreenMode(320, 240, 32, 60);
	SetWaitForVSync(0);
	SetUseHardwareRendering(d3d11 ? 1 : 0);
	if (d3d11)
		Graphics_SetBackEnds(NULL, RecordingBackEnd_D3D9());
	else
		RecordingBackEnd_Install();
	D3D11StartEnabled = d3d11 ? 1 : 0;
	int started = InitializeLibrary();
	D3D11StartEnabled = 0;
	if (started < 0)
		return false;
	return d3d11 ? GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11 && GraphicsSystem.ShadersUsable == 1
	             : GraphicsSystem.ShadersUsable == 0;
}

// ---- Pictures ------------------------------------------------------------------

Pixels RandomPixels(int count, uint32_t seed)
{
	TestRandom random{seed};
	Pixels pixels((size_t)count);
	for (uint32_t &p : pixels)
		p = random.Next() ^ random.Next() << 16;
	return pixels;
}

int32_t MakeGraph(int width, int height, const Pixels &pixels, bool renderTarget)
{
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	if (renderTarget)
		Graph_InitRenderTargetSetupParams(&setup, 32, 1);
	else
		Graph_InitSetupParams(&setup, 32, 1, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
	if (graph < 0)
		return -1;
	BaseImageRecord image;
	Image_CreateArgb8(width, height, &image);
	for (int y = 0; y < height; y++)
		memcpy((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch, &pixels[(size_t)y * width], (size_t)width * 4);
	TransferBaseImageToGraph(&image, NULL, 0, 0, graph, 0, 0);
	Image_Release(&image);
	return graph;
}

Pixels ReadGraph(int32_t graph)
{
	BaseImageRecord image;
	if (Filter_ReadImageRect(graph, &image, NULL) < 0)
		return Pixels();
	Pixels pixels;
	for (int y = 0; y < image.Height; y++)
	{
		const uint32_t *row = (const uint32_t *)((const uint8_t *)image.Pixels + (intptr_t)y * image.Pitch);
		pixels.insert(pixels.end(), row, row + image.Width);
	}
	Image_Release(&image);
	return pixels;
}

int Channel(uint32_t p, int channel)
{
	return (int)((p >> (channel * 8)) & 0xFF);
}

// ---- Cases -----------------------------------------------------------------------

// Argument placeholders for the handles each phase makes anew.
const int GradientArg = -100000, UvArg = -100001;

struct PassCase
{
	const char *Name;
	int BlendMode;
	int Type;
	std::vector<int> Ints;      // the type's arguments (all ints)
	int Ratio = 0;              // blend ratio
	int Tolerance = 0;          // per channel: float against integer arithmetic
	bool InPlace = false;       // the source is the destination
	bool LeftHalf = false;      // the rectangle is the picture's left half
	bool Odd = false;           // a 60 x 40 picture in a 64 x 64 texture
	int EdgeBand = 0;           // Odd: columns and rows this near the right and bottom edge are not compared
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

struct Outcome
{
	int Result;
	Pixels Out;
};

Outcome RunCase(const PassCase &c)
{
	int width = c.Odd ? OddWidth : Size, height = c.Odd ? OddHeight : Size;
	int count = width * height;
	int32_t source = MakeGraph(width, height, RandomPixels(count, 11), c.InPlace);
	int32_t blend = MakeGraph(width, height, RandomPixels(count, 12), false);
	int32_t dest = c.InPlace ? source : MakeGraph(width, height, RandomPixels(count, 13), true);
	int32_t gradient = MakeGraph(256, 1, RandomPixels(256, 14), false);
	int32_t uv = MakeGraph(width / 2, height / 2, RandomPixels(count / 4, 15), false);
	FilterArgList args = MakeArgs(c.Ints, gradient, uv);
	Outcome outcome;
	outcome.Result = Filter_RunWorker(c.BlendMode, source, c.BlendMode ? blend : -1, dest, c.Ratio, c.Type, 0, 0,
	                                  c.LeftHalf ? width / 2 : width, height, 0, 0, 0, 0, 0, 0, 0, 0, &args);
	outcome.Out = ReadGraph(dest);
	for (int32_t graph : {source, blend, gradient, uv})
		Handle_Delete(graph, 0, 0);
	if (!c.InPlace)
		Handle_Delete(dest, 0, 0);
	return outcome;
}

std::vector<PassCase> Cases(void)
{
	std::vector<PassCase> cases = {
	    {"mono", 0, ZQ_FILTER_MONO, {60, -90}},
	    {"gauss 8", 0, ZQ_FILTER_GAUSS, {8, 300}, 0, 1},
	    {"gauss 16", 0, ZQ_FILTER_GAUSS, {16, 1200}, 0, 1},
	    {"gauss 32 in place", 0, ZQ_FILTER_GAUSS, {32, 5000}, 0, 1, true},
	    // The vertical pass reads the rows below the picture, which the
	    // horizontal pass filled with the source's last row unblurred, and
	    // the horizontal pass the texels right of the picture: near those
	    // edges the pass differs from the software blur, which repeats the
	    // picture's own edge.
	    {"gauss 16 odd size", 0, ZQ_FILTER_GAUSS, {16, 800}, 0, 1, false, false, true, 14},
	    // A bilinear tap's mean of four texels comes back rounded, the
	    // software's sum is shifted down.
	    {"down-scale 2", 0, ZQ_FILTER_DOWNSCALE, {2}, 0, 1},
	    {"down-scale 4", 0, ZQ_FILTER_DOWNSCALE, {4}, 0, 1},
	    {"down-scale 8", 0, ZQ_FILTER_DOWNSCALE, {8}, 0, 1},
	    {"bright clip less", 0, ZQ_FILTER_BRIGHTCLIP, {2, 120, 0, 0, 0}},
	    {"bright clip greater fill", 0, ZQ_FILTER_BRIGHTCLIP, {5, 90, 1, 0x123456, 200}},
	    {"bright clip less fill pma", 0, ZQ_FILTER_BRIGHTCLIP_PMA, {2, 140, 1, 0xFF8000, 128}},
	    {"brightness scale", 0, ZQ_FILTER_BRIGHTNESSSCALE, {40, 200}},
	    {"brightness scale pma", 0, ZQ_FILTER_BRIGHTNESSSCALE_PMA, {0, 255}},
	    {"hsb shift", 0, ZQ_FILTER_HSB, {0, 70, 100, 40}},
	    {"hsb shift desaturate darken", 0, ZQ_FILTER_HSB, {0, -150, -120, -90}},
	    {"hsb lock pma", 0, ZQ_FILTER_HSB_PMA, {1, 200, 30, 0}},
	    {"invert in place", 0, ZQ_FILTER_INVERT, {}, 0, 0, true},
	    {"invert pma", 0, ZQ_FILTER_INVERT_PMA, {}},
	    {"level", 0, ZQ_FILTER_LEVEL, {30, 220, 100, 10, 240}},
	    {"level gamma pma", 0, ZQ_FILTER_LEVEL_PMA, {0, 255, 180, 0, 255}},
	    {"two colour", 0, ZQ_FILTER_TWOCOLOR, {128, 0x102030, 40, 0xF0E0D0, 250}},
	    {"two colour pma", 0, ZQ_FILTER_TWOCOLOR_PMA, {90, 0x804020, 100, 0x2080FF, 180}},
	    {"gradient map", 0, ZQ_FILTER_GRADIENTMAP, {GradientArg, 0}},
	    {"gradient map reversed pma", 0, ZQ_FILTER_GRADIENTMAP_PMA, {GradientArg, 1}},
	    {"replacement", 0, ZQ_FILTER_REPLACEMENT, {0, 0, 0, 0, 1, 2, 3, 4}},
	    {"premultiplied alpha", 0, ZQ_FILTER_PREMULTIPLIEDALPHA, {}},
	    {"interpolated alpha", 0, ZQ_FILTER_INTERPOLATEDALPHA, {}},
	    {"y and uv", 0, ZQ_FILTER_Y2UV1TORGB, {UvArg}},
	    {"y and uv, alpha from the right", 0, ZQ_FILTER_Y2UV1TORGB_RRA, {UvArg}, 0, 0, false, true},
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
			// sides part by a step now and then.
			int tolerance = type == ZQ_BLENDFILTER_SOFTLIGHT || type == ZQ_BLENDFILTER_SOFTLIGHT + 17 ? 1 : 0;
			cases.push_back({blendNames[type], 1, type, {}, 77 + 5 * type, tolerance});
		}
	return cases;
}

std::vector<Outcome> RunAll(const std::vector<PassCase> &cases)
{
	std::vector<Outcome> outcomes;
	for (const PassCase &c : cases)
		outcomes.push_back(RunCase(c));
	return outcomes;
}

::testing::AssertionResult Near(const Pixels &got, const Pixels &want, const PassCase &c)
{
	int width = c.Odd ? OddWidth : Size, height = c.Odd ? OddHeight : Size;
	if (got.size() != want.size() || got.size() != (size_t)(width * height))
		return ::testing::AssertionFailure() << got.size() << " pixels, not " << want.size();
	int worst = 0, differing = 0;
	char first[128] = "";
	for (size_t i = 0; i < got.size(); i++)
	{
		int x = (int)(i % width), y = (int)(i / width);
		if (c.Odd && (x >= width - c.EdgeBand || y >= height - c.EdgeBand))
			continue;
		for (int channel = 0; channel < 4; channel++)
		{
			int d = abs(Channel(got[i], channel) - Channel(want[i], channel));
			if (d > c.Tolerance && differing++ == 0)
				snprintf(first, sizeof(first), "(%d, %d) is 0x%08X, the software gives 0x%08X", x, y, got[i],
				         want[i]);
			worst = d > worst ? d : worst;
		}
	}
	if (differing > 0)
		return ::testing::AssertionFailure() << differing << " channels differ by more than " << c.Tolerance
		                                     << " (at most " << worst << "); first " << first;
	return ::testing::AssertionSuccess();
}

TEST(FilterPassTest, EveryFilterAndBlendOnDirect3D11MatchesTheSoftwareFilter)
{
	std::vector<PassCase> cases = Cases();
	ASSERT_TRUE(StartLibrary(false));
	std::vector<Outcome> software = RunAll(cases);
	EXPECT_EQ(0, TerminateLibrary());
	ASSERT_TRUE(StartLibrary(true)) << "Direct3D 11 did not start";
	std::vector<Outcome> hardware = RunAll(cases);
	EXPECT_EQ(0, TerminateLibrary());
	for (size_t i = 0; i < cases.size(); i++)
	{
		SCOPED_TRACE(cases[i].Name);
		ASSERT_EQ(0, software[i].Result);
		ASSERT_EQ(0, hardware[i].Result);
		EXPECT_TRUE(Near(hardware[i].Out, software[i].Out, cases[i]));
	}
}

} // namespace
