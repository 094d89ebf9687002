// FilterTestUtil.h
// Shared pieces of the image filter tests: the library running for a
// suite, 32-bit graphs made from and read back into pixel lists
// (0xAARRGGBB, row by row), random pictures, argument lists, and the
// filters and blends run over a picture.

#ifndef ZQ_FILTER_TEST_UTIL_H
#define ZQ_FILTER_TEST_UTIL_H

#include "RecordingBackEnd.h"
#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqImageFilterHardware.h"
#include "ZqLib.h"
#include "ZqStandIn.h"
#include "ZqTestRandom.h"
#include "ZqTestWindow.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <initializer_list>
#include <vector>

typedef std::vector<uint32_t> Pixels;

// The library runs from the first test of a suite to its last (windowed,
// 1150 x 720 at 16 bits, the software renderer); each test leaves no graph
// behind.
class FilterTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqFilterTest");
		SetScreenMode(1150, 720, 16, 60);
		ASSERT_EQ(0, InitializeLibrary());
	}

	static void TearDownTestSuite()
	{
		EXPECT_EQ(0, TerminateLibrary());
	}

	void SetUp() override
	{
		Handle_RunDeferredDeletes(1);
		GraphCount = Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Count;
		StandIn_Clear();
	}

	void TearDown() override
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.ShadersUsable = 0;
		FilterPassRecording = 0;
		Handle_RunDeferredDeletes(1);
		EXPECT_EQ(GraphCount, Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Count) << "graphs left behind";
	}

	int32_t GraphCount = 0;
};

// The renderer a filter test starts the library on.
enum FilterTestRenderer
{
	FilterTestSoftware,
	FilterTestD3D11,
	FilterTestD3D9
};

// The library started in a small window on the renderer asked for (Direct3D
// 9 through the back-end choice with Direct3D 11 refused), hardware with
// usable shaders; false when it started on another.
inline bool FilterTest_StartLibrary(FilterTestRenderer renderer)
{
	static const char *const captions[3] = {"ZqFilterPassSoftware", "ZqFilterPassD3D11", "ZqFilterPassD3D9"};
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption(captions[renderer]);
	SetScreenMode(320, 240, 32, 60);
	SetWaitForVSync(0);
	SetUseHardwareRendering(renderer != FilterTestSoftware ? 1 : 0);
	if (renderer == FilterTestD3D11)
		Graphics_SetBackEnds(NULL, RecordingBackEnd_D3D9());
	else if (renderer == FilterTestD3D9)
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), &D3D9_BackEnd);
	else
		RecordingBackEnd_Install();
	D3D11StartEnabled = renderer == FilterTestD3D11 ? 1 : 0;
	int started = InitializeLibrary();
	D3D11StartEnabled = 0;
	if (started < 0)
		return false;
	if (renderer == FilterTestSoftware)
		return GraphicsApiKind == ZQ_GRAPHICSAPI_SOFTWARE;
	int kind = renderer == FilterTestD3D11 ? ZQ_GRAPHICSAPI_D3D11 : ZQ_GRAPHICSAPI_D3D9;
	return GraphicsApiKind == kind && GraphicsSystem.ShadersUsable == 1;
}

// The library ended and the recording back ends put back.
inline void FilterTest_EndLibrary(void)
{
	EXPECT_EQ(0, TerminateLibrary());
	RecordingBackEnd_Install();
}

// A graph's pixels as 0xAARRGGBB, read back from its textures or its
// memory image.
inline Pixels FilterTest_ReadBack(int32_t graph)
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

// ---- Pixels -----------------------------------------------------------------

inline uint32_t FilterTest_Argb(int r, int g, int b, int a)
{
	return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

// Channel 0 blue, 1 green, 2 red, 3 alpha.
inline int FilterTest_Channel(uint32_t p, int channel)
{
	return (int)((p >> (channel * 8)) & 0xFF);
}

inline Pixels FilterTest_Random(int count, uint32_t seed)
{
	TestRandom random{seed};
	Pixels pixels(count);
	for (uint32_t &p : pixels)
		p = random.Next() ^ random.Next() << 16;
	return pixels;
}

// Straight to premultiplied and back through the library's tables.
inline uint32_t FilterTest_Pm(uint32_t p)
{
	int a = (int)(p >> 24);
	return FilterTest_Argb(Image_AlphaMultiplyTable[(p >> 16) & 0xFF][a], Image_AlphaMultiplyTable[(p >> 8) & 0xFF][a],
	                       Image_AlphaMultiplyTable[p & 0xFF][a], a);
}

inline uint32_t FilterTest_Unpm(uint32_t p)
{
	int a = (int)(p >> 24);
	return FilterTest_Argb(Image_AlphaDivideTable[(p >> 16) & 0xFF][a], Image_AlphaDivideTable[(p >> 8) & 0xFF][a],
	                       Image_AlphaDivideTable[p & 0xFF][a], a);
}

inline Pixels FilterTest_Map(const Pixels &pixels, uint32_t (*f)(uint32_t))
{
	Pixels out(pixels);
	for (uint32_t &p : out)
		p = f(p);
	return out;
}

// ---- Graphs -----------------------------------------------------------------

// A 32-bit graph holding the pixels, with an alpha channel unless alpha is
// false; with renderTarget one the filters can draw into.
inline int32_t FilterTest_Graph(int width, int height, const Pixels &pixels, bool renderTarget = false,
                                bool alpha = true)
{
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	if (renderTarget)
		Graph_InitRenderTargetSetupParams(&setup, 32, alpha ? 1 : 0);
	else
		Graph_InitSetupParams(&setup, 32, alpha ? 1 : 0, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
	BaseImageRecord image;
	Image_CreateArgb8(width, height, &image);
	for (int y = 0; y < height; y++)
		memcpy((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch, &pixels[(size_t)y * width], (size_t)width * 4);
	TransferBaseImageToGraph(&image, NULL, 0, 0, graph, 0, 0);
	Image_Release(&image);
	return graph;
}

// A graph loaded from a picture without alpha (as a JPEG or a BMP loads):
// the pixels' colour, their alpha bytes dropped.
inline int32_t FilterTest_PictureWithoutAlpha(int width, int height, const Pixels &pixels)
{
	BaseImageRecord image;
	Image_CreateXrgb8(width, height, &image);
	for (int y = 0; y < height; y++)
		memcpy((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch, &pixels[(size_t)y * width], (size_t)width * 4);
	int32_t graph = CreateGraphForBaseImage(&image, NULL, 1, 0);
	Image_Release(&image);
	return graph;
}

// A graph's pixels as 0xAARRGGBB (alpha 255 for a picture without one),
// read from its memory image.
inline Pixels FilterTest_Read(int32_t graph)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	if (record == NULL)
		return Pixels();
	const MEMIMG &image = record->Draw.Image;
	const ColorData *color = image.Base->ColorData;
	Pixels pixels;
	for (int y = 0; y < image.Height; y++)
		for (int x = 0; x < image.Width; x++)
		{
			uint32_t value = Image_LoadPixelValue(image.Pixels + (intptr_t)y * image.Base->Pitch +
			                                          (intptr_t)x * color->BytesPerPixel,
			                                      color->BytesPerPixel);
			int r, g, b, a;
			Color_DecodePixel(color, value, &r, &g, &b, &a);
			pixels.push_back(FilterTest_Argb(r, g, b, color->AWidth != 0 ? a : 255));
		}
	return pixels;
}

// ---- Arguments ----------------------------------------------------------------

template <typename Value> FilterArgList FilterTest_ArgList(std::initializer_list<Value> values, int kind)
{
	FilterArgList list;
	memset(&list, 0, sizeof(list));
	for (Value v : values)
	{
		FilterArg &arg = list.Items[list.Count++];
		arg.Kind = kind;
		arg.Int = (int)v;
		arg.Real = (double)v;
	}
	return list;
}

inline FilterArgList FilterTest_Ints(std::initializer_list<int> values)
{
	return FilterTest_ArgList(values, ZQ_FILTERARG_INT);
}

inline FilterArgList FilterTest_Doubles(std::initializer_list<double> values)
{
	return FilterTest_ArgList(values, ZQ_FILTERARG_DOUBLE);
}

// ---- Running filters --------------------------------------------------------

// The filter over a width x height picture in place; result gets the
// worker's result.
inline Pixels FilterTest_Apply(int type, const FilterArgList &args, int width, const Pixels &pixels,
                               int *result = NULL)
{
	int height = (int)pixels.size() / width;
	int32_t graph = FilterTest_Graph(width, height, pixels);
	int got = Filter_RunWorker(0, graph, -1, graph, 0, type, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, &args);
	if (result != NULL)
		*result = got;
	Pixels out = FilterTest_Read(graph);
	Handle_Delete(graph, 0, 0);
	return out;
}

// The blend of type of blend over source at the ratio (0-255), into a third
// graph that starts transparent black.
inline Pixels FilterTest_Blend(int type, int ratio, int width, const Pixels &source, const Pixels &blend,
                               const FilterArgList &args = FilterArgList(), int *result = NULL)
{
	int height = (int)source.size() / width;
	int32_t sourceGraph = FilterTest_Graph(width, height, source);
	int32_t blendGraph = FilterTest_Graph(width, height, blend);
	int32_t dest = FilterTest_Graph(width, height, Pixels(source.size(), 0));
	int got = Filter_RunWorker(1, sourceGraph, blendGraph, dest, ratio, type, 0, 0, width, height, 0, 0, 0, 0, 0, 0,
	                           0, 0, &args);
	if (result != NULL)
		*result = got;
	Pixels out = FilterTest_Read(dest);
	Handle_Delete(sourceGraph, 0, 0);
	Handle_Delete(blendGraph, 0, 0);
	Handle_Delete(dest, 0, 0);
	return out;
}

// Every channel of got within tolerance of want; the first pixel that is
// not, with its place in a picture of the width.
inline ::testing::AssertionResult FilterTest_Near(const Pixels &got, const Pixels &want, int tolerance, int width)
{
	if (got.size() != want.size())
		return ::testing::AssertionFailure() << got.size() << " pixels, not " << want.size();
	for (size_t i = 0; i < got.size(); i++)
		for (int channel = 0; channel < 4; channel++)
			if (abs(FilterTest_Channel(got[i], channel) - FilterTest_Channel(want[i], channel)) > tolerance)
			{
				char text[96];
				snprintf(text, sizeof(text), "pixel (%d, %d) is 0x%08X, not within %d of 0x%08X", (int)(i % width),
				         (int)(i / width), got[i], tolerance, want[i]);
				return ::testing::AssertionFailure() << text;
			}
	return ::testing::AssertionSuccess();
}

#endif
