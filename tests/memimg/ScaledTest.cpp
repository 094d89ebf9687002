// The scaled and mirrored blit: nearest-pixel sampling, mirroring, the
// hand-over to the unscaled blit, clipping that never shifts a sample, and
// rectangles far beyond 16.16 range that stay inside both images.

#include "MemImgTestUtil.h"

#include "GuardedBuffer.h"

namespace
{

// The source columns a row of the destination shows, read back from a
// source whose pixel values are their column numbers.
std::vector<uint32_t> Columns(int sourceWidth, RECT rect, int destWidth)
{
	Img src(sourceWidth, 1, 1), dst(destWidth, 1, 1);
	for (int x = 0; x < sourceWidth; x++)
		src.Set(x, 0, (uint32_t)x);
	dst.Fill(0xEEEE);
	MemImg_DrawScaled(&dst.M, &src.M, &rect, 0, NULL);
	return dst.All();
}

TEST(Scaled, NearestPixelSampling)
{
	RenderState state;
	const uint32_t E = 0xEEEE;
	EXPECT_EQ(Columns(3, RECT{0, 0, 7, 1}, 7), (std::vector<uint32_t>{0, 0, 0, 1, 1, 2, 2}));
	EXPECT_EQ(Columns(10, RECT{0, 0, 3, 1}, 3), (std::vector<uint32_t>{0, 3, 6}));
	// Reversed corners mirror: column left + i shows Width - 1 - i.
	EXPECT_EQ(Columns(4, RECT{5, 0, 1, 1}, 6), (std::vector<uint32_t>{E, 3, 2, 1, 0, E}));
	EXPECT_EQ(Columns(3, RECT{7, 0, 0, 1}, 7), (std::vector<uint32_t>{2, 2, 2, 1, 1, 0, 0}));
	// An empty rectangle draws nothing.
	EXPECT_EQ(Columns(3, RECT{2, 0, 2, 1}, 3), (std::vector<uint32_t>{E, E, E}));
	EXPECT_EQ(Columns(3, RECT{0, 1, 3, 1}, 3), (std::vector<uint32_t>{E, E, E}));
}

TEST(Scaled, RowsAndTheBlendImageFollowTheSourcePixel)
{
	RenderState state;
	MemImg_BuildBlendGraphTable(128, 255); // weight = byte
	Img src(2, 2, 1), blend(2, 2, 2), dst(4, 4, 1);
	src.Fill(0x00FFFFFF);
	const uint32_t bytes[2][2] = {{0, 64}, {128, 255}};
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 2; x++)
			blend.Set(x, y, bytes[y][x]);
	// Mirrored both ways: the block at the top left shows source (1, 1).
	RECT rect = {4, 4, 0, 0};
	dst.Fill(0);
	MemImg_DrawScaled(&dst.M, &src.M, &rect, 0, &blend.M);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
		{
			uint32_t w = bytes[1 - y / 2][1 - x / 2], c = 255 * w / 256;
			EXPECT_EQ(dst.Get(x, y), c << 16 | c << 8 | c) << x << "," << y;
		}
}

TEST(Scaled, SourceSizedRectangleGoesToTheUnscaledBlit)
{
	RenderState state;
	// A run table that does not match its pixels shows which path drew:
	// only the unscaled blit reads it.
	Img src(3, 1, 1, 0, 0, 1, 0);
	src.Fill(0x00123456);
	src.Base()->RunTable[0] = ZQ_MEMIMG_RUN_SKIP | 2;
	src.Base()->RunTable[1] = ZQ_MEMIMG_RUN_END;
	src.Base()->RunTableValid = 1;
	Img dst(3, 1, 1);
	RECT same = {0, 0, 3, 1}, mirrored = {3, 0, 0, 1};
	dst.Fill(0);
	MemImg_DrawScaled(&dst.M, &src.M, &same, 1, NULL);
	EXPECT_EQ(dst.All(), std::vector<uint32_t>(3, 0));
	MemImg_DrawScaled(&dst.M, &src.M, &mirrored, 1, NULL);
	EXPECT_EQ(dst.All(), std::vector<uint32_t>(3, 0x00123456));

	// The flag is masked by the source's switch before the hand-over.
	src.Base()->UseTransColor = 0;
	dst.Fill(0);
	MemImg_DrawScaled(&dst.M, &src.M, &same, 1, NULL);
	EXPECT_EQ(dst.All(), std::vector<uint32_t>(3, 0x00123456));

	// Kinds 2 and 3 draw nothing here.
	Img v8(2, 2, 2), d8(4, 4, 2);
	v8.Fill(9);
	RECT twice = {0, 0, 4, 4};
	EXPECT_EQ(MemImg_DrawScaled(&d8.M, &v8.M, &twice, 0, NULL), -1);
}

TEST(Scaled, ZeroSizedSourceDrawsNothing)
{
	RenderState state;
	Img src(0, 5, 1), dst(8, 8, 1);
	dst.Fill(3);
	RECT rect = {0, 0, 8, 8};
	EXPECT_EQ(MemImg_DrawScaled(&dst.M, &src.M, &rect, 0, NULL), 0);
	EXPECT_EQ(dst.All(), std::vector<uint32_t>(64, 3));
}

// Random rectangles, mirrored or not, drawn with random clip rectangles:
// every pixel inside the clip equals the unclipped draw, and no pixel
// outside it changes.
TEST(Scaled, ClippingNeverChangesAPixelInsideOrWritesOneOutside)
{
	RenderState state(1, 200);
	Random rnd(3);
	for (int round = 0; round < 200; round++)
	{
		int kind = rnd.Below(2), form = rnd.Below(3);
		int sw = 1 + rnd.Below(9), sh = 1 + rnd.Below(9);
		Img src(sw, sh, kind, form == 1, form == 2, 0, 0);
		if (form == 1)
			for (int i = 0; i < 256; i++)
				((uint16_t *)src.Base()->Palette)[i] = (uint16_t)rnd.Next();
		for (int y = 0; y < sh; y++)
			for (int x = 0; x < sw; x++)
				src.Set(x, y, rnd.Next() & (form == 1 ? 0x3 : 0xFFFFFFFF));
		RECT rect = {rnd.Below(40) - 5, rnd.Below(40) - 5, rnd.Below(40) - 5, rnd.Below(40) - 5};
		int flag = rnd.Below(2);
		Img whole(32, 32, kind), clipped(32, 32, kind);
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 32; x++)
			{
				uint32_t v = rnd.Next();
				whole.Set(x, y, v);
				clipped.Set(x, y, v);
			}
		std::vector<uint32_t> before = clipped.All();
		state.Clip(0, 0, 32, 32);
		MemImg_DrawScaled(&whole.M, &src.M, &rect, flag, NULL);
		int l = rnd.Below(32), t = rnd.Below(32), r = l + rnd.Below(33 - l), b = t + rnd.Below(33 - t);
		state.Clip(l, t, r, b);
		MemImg_DrawScaled(&clipped.M, &src.M, &rect, flag, NULL);
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 32; x++)
			{
				bool inside = x >= l && x < r && y >= t && y < b;
				ASSERT_EQ(clipped.Get(x, y), inside ? whole.Get(x, y) : before[(size_t)y * 32 + x])
					<< "round " << round << " at " << x << "," << y;
			}
	}
}

// Sides and offsets of 32768 and more: every source read stays inside the
// source and every write inside the destination, both of them next to
// pages that fault.
TEST(Scaled, RectanglesBeyondSixteenBitsStayInsideBothImages)
{
	RenderState state;
	const int sw = 100, sh = 100, dw = 64, dh = 64;
	for (int side = 0; side < 2; side++)
	{
		GuardedBuffer::Side guard = side == 0 ? GuardedBuffer::GuardEnd : GuardedBuffer::GuardFront;
		GuardedBuffer srcMemory(sw * 4 * sh, nullptr, guard), dstMemory(dw * 4 * dh, nullptr, guard);
		Img src(sw, sh, 1, 0, 0, 0, 0, srcMemory.Data(), sw * 4);
		Img dst(dw, dh, 1, 0, 0, 0, 0, dstMemory.Data(), dw * 4);
		for (int y = 0; y < sh; y++)
			for (int x = 0; x < sw; x++)
				src.Set(x, y, (uint32_t)(y << 8 | x));
		const RECT rects[] = {
			{-40000, 0, 100, 100}, {0, -40000, 100, 100}, {-40000, -40000, 40000, 40000},
			{40000, 0, -40000, 64}, {0, 70000, 64, -70000}, {-2000000000, -2000000000, 2000000000, 2000000000},
			{2147483647, 0, -2147483647 - 1, 64}, {0, 0, 1, 1}, {-70000, 0, 64, 64},
		};
		for (const RECT &rect : rects)
		{
			state.Clip(0, 0, dw, dh);
			dst.Fill(0xFFFFFFFF);
			MemImg_DrawScaled(&dst.M, &src.M, &rect, 0, NULL);
			// Each pixel drawn shows a source pixel.
			for (int y = 0; y < dh; y++)
				for (int x = 0; x < dw; x++)
				{
					uint32_t v = dst.Get(x, y);
					ASSERT_TRUE(v == 0xFFFFFFFF || ((v & 0xFF) < (uint32_t)sw && (v >> 8) < (uint32_t)sh))
						<< x << "," << y;
				}
		}
		// The exact sample far from the edge: the rectangle from -40000 to
		// 100 shows column floor((X + 40000) * 65536 / step) at X.
		RECT distant = {-40000, 0, 100, 100};
		MemImg_DrawScaled(&dst.M, &src.M, &distant, 0, NULL);
		int64_t step = (int64_t)40100 * 65536 / 100;
		for (int x = 0; x < dw; x++)
			EXPECT_EQ(dst.Get(x, 0) & 0xFF, (uint32_t)((x + 40000) * (int64_t)65536 / step)) << x;
	}
}

TEST(Scaled, OnlyDrawnModesDraw)
{
	struct
	{
		int Mode, Param;
		bool Draws;
	} cases[] = {{0, 0, true}, {1, 0, false}, {1, 200, true}, {2, 0, false}, {2, 255, true}, {3, 0, false},
		{3, 255, true}, {4, 0, true}, {5, 128, false}, {9, 128, false}, {10, 128, true}, {11, 128, true},
		{12, 128, false}};
	for (auto &c : cases)
	{
		RenderState state(c.Mode, c.Param);
		for (int palette = 0; palette < 2; palette++)
		{
			Img src(1, 1, 1, palette), dst(2, 1, 1);
			if (palette)
				((uint32_t *)src.Base()->Palette)[0] = 0x00808080;
			else
				src.Fill(0x00808080);
			dst.Fill(0x00404040);
			RECT rect = {0, 0, 2, 1};
			MemImg_DrawScaled(&dst.M, &src.M, &rect, 0, NULL);
			EXPECT_EQ(dst.Get(0, 0) != 0x00404040u, c.Draws) << c.Mode << "/" << c.Param << " palette " << palette;
		}
	}
}

} // namespace
