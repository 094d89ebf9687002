// GraphTestUtil.h
// Shared pieces of the graph tests: a suite fixture that keeps the library
// running for all the tests of a suite, pictures made in memory, and
// reading a graph's pixels back.

#ifndef ZQ_GRAPH_TEST_UTIL_H
#define ZQ_GRAPH_TEST_UTIL_H

#include "GraphicsTestUtil.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

// The library runs from the first test of a suite to its last; each test
// leaves no graph behind.
class GraphTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, GraphicsTest_Start());
	}

	static void TearDownTestSuite()
	{
		Async_SetLoadEnabled(0);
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
		Async_SetLoadEnabled(0);
		Handle_RunDeferredDeletes(1);
		EXPECT_EQ(GraphCount, Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Count) << "graphs left behind";
	}

	int32_t GraphCount = 0;
};

// Device texture rules for the length of one test; with hardware set,
// pictures are made of textures (the dispatch answers 0 for each without a
// back end).
class DeviceRules
{
public:
	DeviceRules(int maxSize, int pow2, int conditional = 0, int squareOnly = 0, int hardware = 0)
	    : Saved(GraphicsSystem)
	{
		GraphicsSystem.TextureMaxWidth = GraphicsSystem.TextureMaxHeight = maxSize;
		GraphicsSystem.TexturePow2 = pow2;
		GraphicsSystem.TextureNonPow2Conditional = conditional;
		GraphicsSystem.TextureSquareOnly = squareOnly;
		GraphicsSystem.HardwareRendering = hardware;
	}
	~DeviceRules()
	{
		GraphicsSystem.TextureMaxWidth = Saved.TextureMaxWidth;
		GraphicsSystem.TextureMaxHeight = Saved.TextureMaxHeight;
		GraphicsSystem.TexturePow2 = Saved.TexturePow2;
		GraphicsSystem.TextureNonPow2Conditional = Saved.TextureNonPow2Conditional;
		GraphicsSystem.TextureSquareOnly = Saved.TextureSquareOnly;
		GraphicsSystem.HardwareRendering = Saved.HardwareRendering;
	}

private:
	GraphicsSystemState Saved;
};

// An ARGB8 image (or with alpha 0 an XRGB8 one) whose pixel (x, y) is
// color(x, y) as 0xAARRGGBB.
inline BaseImageRecord GraphTest_MakeImage(int width, int height, std::function<uint32_t(int, int)> color,
                                           int alpha = 1)
{
	BaseImageRecord image;
	if (alpha)
		Image_CreateArgb8(width, height, &image);
	else
		Image_CreateXrgb8(width, height, &image);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			uint32_t c = color(x, y);
			Image_WritePixelRgba(&image, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
		}
	return image;
}

// An opaque test pattern whose every pixel differs from its neighbours:
// red from x, green from y, blue from both.
inline uint32_t GraphTest_Pattern(int x, int y)
{
	return 0xFF000000u | (uint32_t)((x * 8) & 0xF8) << 16 | (uint32_t)((y * 4) & 0xFC) << 8 |
	       (uint32_t)(((x + y) * 8) & 0xF8);
}

// A picture's pixel (x, y) of the view a graph keeps, as 0xAARRGGBB; the
// alpha is 0xFF for pictures without alpha.
inline uint32_t GraphTest_Pixel(int32_t graph, int x, int y)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	if (record == NULL || !MemImg_IsValid(&record->Draw.Image))
		return 0xDEADBEEF;
	const MEMIMG &image = record->Draw.Image;
	const ColorData *color = image.Base->ColorData;
	uint32_t value =
	    Image_LoadPixelValue(image.Pixels + (intptr_t)y * image.Base->Pitch + (intptr_t)x * color->BytesPerPixel,
	                         color->BytesPerPixel);
	int r, g, b, a;
	Color_DecodePixel(color, value, &r, &g, &b, &a);
	if (color->AWidth == 0)
		a = 255;
	return Color_PackArgb8(r, g, b, a);
}

// A colour as the graph's pixel format keeps it (5-6-5 pictures lose low
// bits), as 0xAARRGGBB.
inline uint32_t GraphTest_Quantised(int32_t graph, uint32_t argb)
{
	const ColorData *color = Graph_RecordFromHandle(graph, 0)->Draw.Image.Base->ColorData;
	int r, g, b, a = 255;
	Color_DecodePixel(color, Color_EncodePixel(color, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24),
	                  &r, &g, &b, &a);
	return Color_PackArgb8(r, g, b, color->AWidth != 0 ? a : 255);
}

// The expected pixels of a graph, as its pixel format keeps them.
inline std::function<uint32_t(int, int)> GraphTest_As(int32_t graph, std::function<uint32_t(int, int)> expected)
{
	return [=](int x, int y) { return GraphTest_Quantised(graph, expected(x, y)); };
}

// Every pixel of the graph against expected(x, y).
inline ::testing::AssertionResult GraphTest_PixelsAre(int32_t graph, std::function<uint32_t(int, int)> expected)
{
	int width = 0, height = 0;
	if (GetGraphExtent(graph, &width, &height) < 0)
		return ::testing::AssertionFailure() << "no graph";
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			uint32_t got = GraphTest_Pixel(graph, x, y), want = expected(x, y);
			if (got != want)
			{
				char text[96];
				snprintf(text, sizeof(text), "pixel (%d, %d) is %08X, not %08X", x, y, (unsigned)got, (unsigned)want);
				return ::testing::AssertionFailure() << text;
			}
		}
	return ::testing::AssertionSuccess();
}

// A 24-bit top-down BMP file of the image's colours.
inline std::vector<uint8_t> GraphTest_BmpFile(const BaseImageRecord &image)
{
	size_t pitch = ((size_t)image.Width * 3 + 3) & ~(size_t)3;
	std::vector<uint8_t> file(54 + pitch * image.Height);
	auto put16 = [&](size_t at, uint32_t v) {
		file[at] = (uint8_t)v;
		file[at + 1] = (uint8_t)(v >> 8);
	};
	auto put32 = [&](size_t at, uint32_t v) {
		put16(at, v & 0xFFFF);
		put16(at + 2, v >> 16);
	};
	file[0] = 'B';
	file[1] = 'M';
	put32(2, (uint32_t)file.size());
	put32(10, 54);
	put32(14, 40);
	put32(18, (uint32_t)image.Width);
	put32(22, (uint32_t)-image.Height);
	put16(26, 1);
	put16(28, 24);
	for (int y = 0; y < image.Height; y++)
		for (int x = 0; x < image.Width; x++)
		{
			uint32_t c = Image_ReadPixelArgb(&image, x, y);
			uint8_t *p = &file[54 + y * pitch + (size_t)x * 3];
			p[0] = (uint8_t)c;
			p[1] = (uint8_t)(c >> 8);
			p[2] = (uint8_t)(c >> 16);
		}
	return file;
}

inline void GraphTest_WriteFile(const char *name, const std::vector<uint8_t> &bytes)
{
	FILE *file = fopen(name, "wb");
	ASSERT_NE(nullptr, file) << name;
	fwrite(bytes.data(), 1, bytes.size(), file);
	fclose(file);
}

// Load parameters from the current settings with a chosen colour depth.
inline GraphLoadParams GraphTest_LoadParams(int colorBits)
{
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	load.Setup.ColorBits = colorBits;
	return load;
}

#endif
