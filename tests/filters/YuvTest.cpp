// YuvTest.cpp
// Y and UV planes to RGB: the worked examples, every block a UV plane of
// the Y graph's size, half or a quarter of it on each axis can serve
// (pictures whose size is no multiple of the block included), the alpha
// picture in the right half, and a rectangle of the Y graph.

#include "FilterTestUtil.h"

#include <math.h>

#include <algorithm>

namespace
{

class Yuv : public FilterTest
{
};

// A plane pixel: Y (or U) in the blue byte, V in the green byte.
uint32_t Plane(int first, int second = 0)
{
	return FilterTest_Argb(0, second, first, 255);
}

int Clamp255(double v)
{
	return (int)std::min(255.0, std::max(0.0, floor(v)));
}

// Full-range BT.601.
uint32_t ToRgb(int y, int u, int v, int alpha = 255)
{
	return FilterTest_Argb(Clamp255(y + 1.402 * (v - 128)), Clamp255(y - 0.344 * (u - 128) - 0.714 * (v - 128)),
	                       Clamp255(y + 1.772 * (u - 128)), alpha);
}

// Y graph width x height with a UV graph of uvWidth x uvHeight converted
// from the rectangle (x1, y1)-(x2, y2) into a fresh graph at (0, 0).
struct Conversion
{
	int Width, Height, UvWidth, UvHeight;
	Pixels Y, Uv;

	Pixels Run(int type, int x1, int y1, int x2, int y2, int *result) const
	{
		int32_t yGraph = FilterTest_Graph(Width, Height, Y);
		int32_t uvGraph = FilterTest_Graph(UvWidth, UvHeight, Uv);
		int32_t dest = FilterTest_Graph(Width, Height, Pixels(Y.size(), 0x12345678u));
		*result = Filter_ApplyRectToGraph(yGraph, dest, x1, y1, x2, y2, 0, 0, type, uvGraph);
		Pixels out = FilterTest_Read(dest);
		Handle_Delete(yGraph, 0, 0);
		Handle_Delete(uvGraph, 0, 0);
		Handle_Delete(dest, 0, 0);
		return out;
	}
	// The Y pixel (x, y) with the UV pixel of its block, the block's size
	// the ratio of the sizes; a block the edge cuts takes its UV pixel.
	uint32_t Expected(int x, int y) const
	{
		int blockX = UvWidth == Width ? 1 : UvWidth == Width / 2 ? 2 : 4;
		int blockY = UvHeight == Height ? 1 : UvHeight == Height / 2 ? 2 : 4;
		uint32_t uv = Uv[std::min(y / blockY, UvHeight - 1) * UvWidth + std::min(x / blockX, UvWidth - 1)];
		return ToRgb(FilterTest_Channel(Y[y * Width + x], 0), FilterTest_Channel(uv, 0), FilterTest_Channel(uv, 1));
	}
};

Conversion RandomConversion(int width, int height, int uvWidth, int uvHeight, uint32_t seed)
{
	Conversion c = {width, height, uvWidth, uvHeight, FilterTest_Random(width * height, seed),
	                FilterTest_Random(uvWidth * uvHeight, seed + 1)};
	return c;
}

TEST_F(Yuv, WorkedExamples)
{
	Conversion c = {4, 1, 4, 1, {Plane(128), Plane(255), Plane(0), Plane(0)},
	                {Plane(128, 128), Plane(128, 255), Plane(0, 128), Plane(128, 0)}};
	int result = -1;
	EXPECT_EQ(Pixels({0xFF808080u, 0xFFFFA4FFu, 0xFF002C00u, 0xFF005B00u}),
	          c.Run(ZQ_FILTER_Y2UV1TORGB, 0, 0, 4, 1, &result))
	    << "grey; V 255 clamps red and gives green 164; U 0 clamps blue below; V 0 gives green 91";
	EXPECT_EQ(0, result);
}

TEST_F(Yuv, EveryBlockShapeConvertsEveryPixel)
{
	// 9 x 7 cuts every block at the right and bottom edges.
	const int width = 9, height = 7;
	int sizes[][2] = {{9, 7}, {4, 3}, {4, 7}, {9, 3}, {2, 7}, {2, 3}, {2, 1}, {9, 1}, {4, 1}};
	for (auto &size : sizes)
	{
		Conversion c = RandomConversion(width, height, size[0], size[1], 41);
		int result = -1;
		Pixels got = c.Run(ZQ_FILTER_Y2UV1TORGB, 0, 0, width, height, &result);
		ASSERT_EQ(0, result) << size[0] << " x " << size[1];
		Pixels want;
		for (int i = 0; i < width * height; i++)
			want.push_back(c.Expected(i % width, i / width));
		EXPECT_TRUE(FilterTest_Near(got, want, 1, width)) << "UV " << size[0] << " x " << size[1];
	}
}

TEST_F(Yuv, ARectangleTakesTheChromaOfItsOwnPlace)
{
	Conversion c = RandomConversion(16, 8, 8, 4, 42);
	int result = -1;
	Pixels got = c.Run(ZQ_FILTER_Y2UV1TORGB, 5, 3, 13, 8, &result);
	ASSERT_EQ(0, result);
	Pixels want(16 * 8, 0x12345678u);
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 8; x++)
			want[y * 16 + x] = c.Expected(5 + x, 3 + y);
	EXPECT_TRUE(FilterTest_Near(got, want, 1, 16));
}

TEST_F(Yuv, TheRightHalfCarriesTheAlpha)
{
	Conversion c = RandomConversion(12, 6, 6, 3, 43);
	int result = -1;
	Pixels got = c.Run(ZQ_FILTER_Y2UV1TORGB_RRA, 0, 0, 6, 6, &result);
	ASSERT_EQ(0, result);
	Pixels want(12 * 6, 0x12345678u);
	for (int y = 0; y < 6; y++)
		for (int x = 0; x < 6; x++)
		{
			uint32_t alphaUv = c.Uv[(y / 2) * 6 + 3 + x / 2];
			double alpha = FilterTest_Channel(c.Y[y * 12 + 6 + x], 0) + 1.402 * (FilterTest_Channel(alphaUv, 1) - 128);
			want[y * 12 + x] = (c.Expected(x, y) & 0x00FFFFFFu) | (uint32_t)Clamp255(alpha) << 24;
		}
	EXPECT_TRUE(FilterTest_Near(got, want, 1, 12));

	// Only the whole left half converts so.
	Pixels untouched(12 * 6, 0x12345678u);
	EXPECT_EQ(untouched, c.Run(ZQ_FILTER_Y2UV1TORGB_RRA, 0, 0, 5, 6, &result));
	EXPECT_EQ(-1, result);
	EXPECT_EQ(untouched, c.Run(ZQ_FILTER_Y2UV1TORGB_RRA, 0, 1, 6, 6, &result));
	EXPECT_EQ(-1, result);
}

} // namespace
