// YUV frames: the BT.601 full-range conversion to XRGB32 in each layout,
// and the splits into a Y plane and an interleaved UV plane.

#include "ImageTestUtil.h"

#include <gtest/gtest.h>

namespace
{

struct Frame
{
	BaseImageRecord Image;
	std::vector<uint32_t> Pixels;

	Frame(int width, int height, int pitchPixels)
		: Pixels((size_t)pitchPixels * height, 0xEEEEEEEEu)
	{
		Image = {};
		Color_DefineXrgb8(&Image.Color);
		Image.Width = width;
		Image.Height = height;
		Image.Pitch = pitchPixels * 4;
		Image.Pixels = Pixels.data();
	}
	uint32_t At(int x, int y) const
	{
		return Pixels[(size_t)y * Image.Pitch / 4 + x];
	}
};

uint32_t Grey(int v)
{
	return 0xFF000000u | (uint32_t)v << 16 | (uint32_t)v << 8 | (uint32_t)v;
}

} // namespace

TEST(Yuv, ConversionVectors)
{
	// One pixel pair of YUY2 per vector: Y0 U Y1 V.
	struct
	{
		uint8_t Y, U, V;
		uint32_t Xrgb;
	} cases[] = {
		{255, 128, 128, 0xFFFFFFFF},
		{0, 128, 128, 0xFF000000},
		{128, 128, 255, 0xFFFF2580},   // R clamps; G = 37; B = 128
		{128, 255, 128, 0xFF8054FF},   // B clamps
		{0, 0, 0, 0xFF008700},         // R and B below 0
		{16, 128, 128, 0xFF101010},
	};
	for (auto &t : cases)
	{
		uint8_t yuy2[4] = {t.Y, t.U, t.Y, t.V};
		Frame out(2, 1, 2);
		EXPECT_EQ(Image_Yuy2ToXrgb32(yuy2, 2, 1, &out.Image), 0);
		EXPECT_EQ(out.At(0, 0), t.Xrgb) << (int)t.Y << "," << (int)t.U << "," << (int)t.V;
		EXPECT_EQ(out.At(1, 0), t.Xrgb);
	}
	uint8_t two[4] = {16, 128, 235, 128};
	Frame out(2, 1, 2);
	Image_Yuy2ToXrgb32(two, 2, 1, &out.Image);
	EXPECT_EQ(out.At(0, 0), Grey(16));
	EXPECT_EQ(out.At(1, 0), Grey(235));
}

TEST(Yuv, PackedLayoutsAndOddWidths)
{
	// Width 3: one pair a row, the last column untouched; a padded pitch.
	const uint8_t uyvy[12] = {128, 10, 128, 20, 0, 0, 128, 30, 128, 40, 0, 0};
	const uint8_t yuy2[12] = {10, 128, 20, 128, 0, 0, 30, 128, 40, 128, 0, 0};
	const uint8_t yvyu[12] = {10, 128, 20, 128, 0, 0, 30, 128, 40, 128, 0, 0};
	int (*const conversions[3])(const void *, int, int, BaseImageRecord *) = {Image_UyvyToXrgb32,
		Image_Yuy2ToXrgb32, Image_YvyuToXrgb32};
	const uint8_t *frames[3] = {uyvy, yuy2, yvyu};
	for (int i = 0; i < 3; i++)
	{
		Frame out(3, 2, 4);
		EXPECT_EQ(conversions[i](frames[i], 3, 2, &out.Image), 0);
		EXPECT_EQ(out.At(0, 0), Grey(10));
		EXPECT_EQ(out.At(1, 0), Grey(20));
		EXPECT_EQ(out.At(2, 0), 0xEEEEEEEEu);
		EXPECT_EQ(out.At(0, 1), Grey(30));
		EXPECT_EQ(out.At(1, 1), Grey(40));
	}
	// U and V stand in their own places in each layout.
	const uint8_t redUyvy[4] = {128, 128, 255, 128}, redYuy2[4] = {128, 128, 128, 255},
				  redYvyu[4] = {128, 255, 128, 128};
	Frame a(2, 1, 2), b(2, 1, 2), c(2, 1, 2);
	Image_UyvyToXrgb32(redUyvy, 2, 1, &a.Image);
	Image_Yuy2ToXrgb32(redYuy2, 2, 1, &b.Image);
	Image_YvyuToXrgb32(redYvyu, 2, 1, &c.Image);
	EXPECT_EQ(a.At(1, 0), 0xFFFF2580u);
	EXPECT_EQ(b.At(1, 0), 0xFFFF2580u);
	EXPECT_EQ(c.At(1, 0), 0xFFFF2580u);
}

TEST(Yuv, PlanarLayouts)
{
	// 4 x 2 frames: luma 10..80, chroma that turns the second block red.
	const uint8_t luma[8] = {10, 20, 30, 40, 50, 60, 70, 80};
	std::vector<uint8_t> nv12(luma, luma + 8), yv12(luma, luma + 8);
	for (uint8_t v : {128, 128, 128, 255})
		nv12.push_back(v); // U0 V0 U1 V1
	for (uint8_t v : {128, 255, 128, 128})
		yv12.push_back(v); // V plane, then U plane
	Frame a(4, 2, 4), b(4, 2, 4);
	EXPECT_EQ(Image_Nv12ToXrgb32(nv12.data(), 4, 2, &a.Image), 0);
	EXPECT_EQ(Image_Yv12ToXrgb32(yv12.data(), 4, 2, &b.Image), 0);
	for (const Frame *f : {&a, &b})
	{
		EXPECT_EQ(f->At(0, 0), Grey(10));
		EXPECT_EQ(f->At(1, 1), Grey(60));
		EXPECT_EQ(f->At(2, 1) >> 16 & 0xFF, 248u) << "red from Y 70 and V 255";
		EXPECT_EQ(f->At(3, 0) >> 16 & 0xFF, 218u);
		EXPECT_EQ(f->At(1, 1) >> 16 & 0xFF, 60u);
	}

	// NV11: groups of four pixels share a pair; width 6 leaves two columns.
	const std::vector<uint8_t> nv11 = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6, 128, 128, 0, 128, 128, 0};
	Frame c(6, 2, 6);
	EXPECT_EQ(Image_Nv11ToXrgb32(nv11.data(), 6, 2, &c.Image), 0);
	EXPECT_EQ(c.At(3, 0), Grey(40));
	EXPECT_EQ(c.At(4, 0), 0xEEEEEEEEu);
	EXPECT_EQ(c.At(5, 1), 0xEEEEEEEEu);
	EXPECT_EQ(c.At(0, 1), Grey(1));

	// An odd last row of a 4:2:0 frame is not written.
	std::vector<uint8_t> odd(4 * 3 + 4, 128);
	Frame d(4, 3, 4);
	Image_Nv12ToXrgb32(odd.data(), 4, 3, &d.Image);
	EXPECT_EQ(d.At(0, 1), Grey(128));
	EXPECT_EQ(d.At(0, 2), 0xEEEEEEEEu);
}

TEST(Yuv, SplitsIntoPlanes)
{
	const uint8_t yuy2[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // 2 x 2
	uint8_t y[4], uv[4];
	EXPECT_EQ(Image_Yuy2ToYuvPlanes(yuy2, 2, 2, y, uv), 0);
	EXPECT_EQ(std::vector<uint8_t>(y, y + 4), std::vector<uint8_t>({1, 3, 5, 7}));
	EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), std::vector<uint8_t>({2, 4, 6, 8}));
	EXPECT_EQ(Image_UyvyToYuvPlanes(yuy2, 2, 2, y, uv), 0);
	EXPECT_EQ(std::vector<uint8_t>(y, y + 4), std::vector<uint8_t>({2, 4, 6, 8}));
	EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), std::vector<uint8_t>({1, 3, 5, 7}));
	EXPECT_EQ(Image_YvyuToYuvPlanes(yuy2, 2, 2, y, uv), 0);
	EXPECT_EQ(std::vector<uint8_t>(y, y + 4), std::vector<uint8_t>({1, 3, 5, 7}));
	EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), std::vector<uint8_t>({4, 2, 8, 6}));

	// 4 x 2 planar frames: Y plane, then chroma.
	std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 23};
	uint8_t y8[8], uv4[4];
	EXPECT_EQ(Image_Nv12ToYuvPlanes(frame.data(), 4, 2, y8, uv4), 0);
	EXPECT_EQ(std::vector<uint8_t>(y8, y8 + 8), std::vector<uint8_t>(frame.begin(), frame.begin() + 8));
	EXPECT_EQ(std::vector<uint8_t>(uv4, uv4 + 4), std::vector<uint8_t>({20, 21, 22, 23}));
	EXPECT_EQ(Image_Yv12ToYuvPlanes(frame.data(), 4, 2, y8, uv4), 0);
	EXPECT_EQ(std::vector<uint8_t>(uv4, uv4 + 4), std::vector<uint8_t>({22, 20, 23, 21}));
	EXPECT_EQ(Image_Nv11ToYuvPlanes(frame.data(), 4, 2, y8, uv4), 0);
	EXPECT_EQ(std::vector<uint8_t>(uv4, uv4 + 4), std::vector<uint8_t>({20, 21, 22, 23}));
}
