// The unscaled blit: refusals, clipping and the blend image's origin, and
// the run-table path against the per-pixel path.

#include "MemImgTestUtil.h"

namespace
{

TEST(Blit, RefusedCombinationsLeaveTheDestination)
{
	RenderState state;
	Img src16(4, 4, 0), src32(4, 4, 1), value8(4, 4, 2), dst8(4, 4, 2);
	Img dst32(4, 4, 1), paletted(4, 4, 1, 1), alpha(4, 4, 1, 0, 1);
	src16.Fill(0xFFFF);
	src32.Fill(0xFFFFFF);
	value8.Fill(9);
	for (Img *d : {&dst32, &paletted, &alpha, &dst8})
		d->Fill(5);
	EXPECT_EQ(MemImg_DrawImage(&dst32.M, &src16.M, 0, 0, 0, NULL), -1);
	EXPECT_EQ(MemImg_DrawImage(&paletted.M, &src32.M, 0, 0, 0, NULL), -1);
	EXPECT_EQ(MemImg_DrawImage(&alpha.M, &src32.M, 0, 0, 0, NULL), -1);
	EXPECT_EQ(MemImg_DrawImage(&dst8.M, &value8.M, 0, 0, 0, NULL), -1);
	// A blend image smaller than the source, or not of one byte a pixel.
	Img smallBlend(3, 4, 2);
	EXPECT_EQ(MemImg_DrawImage(&dst32.M, &src32.M, 0, 0, 0, &smallBlend.M), -1);
	EXPECT_EQ(MemImg_DrawImage(&dst32.M, &src32.M, 0, 0, 0, &src32.M), -1);
	for (Img *d : {&dst32, &paletted, &alpha, &dst8})
		EXPECT_EQ(d->All(), std::vector<uint32_t>(16, 5));
	// Nothing to draw is not a refusal.
	state.Set(7, 128, 0xFFFFFF);
	EXPECT_EQ(MemImg_DrawImage(&dst32.M, &src32.M, 0, 0, 0, NULL), 0);
	EXPECT_EQ(dst32.All(), std::vector<uint32_t>(16, 5));
}

// A 4 x 4 source at (-1, -1) draws its lower-right 3 x 3 at (0, 0), and
// reads the blend image from its column 1, row 1 on.
TEST(Blit, ClippingEntersTheSourceAndTheBlendImageAlike)
{
	RenderState state;
	MemImg_BuildBlendGraphTable(128, 0); // weight 0 below byte 128, 255 above
	Img src(4, 4, 1), dst(5, 5, 1), blend(4, 4, 2);
	src.Fill(0x00FFFFFF);
	blend.Fill(0);
	blend.Set(1, 1, 255);
	blend.Set(0, 0, 255); // clipped away, never read
	dst.Fill(0);
	MemImg_DrawImage(&dst.M, &src.M, -1, -1, 0, &blend.M);
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 5; x++)
			EXPECT_EQ(dst.Get(x, y), x == 0 && y == 0 ? 0x00FEFEFEu : 0u) << x << "," << y;

	// Without the blend image: exactly the 3 x 3 corner.
	dst.Fill(0);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
			src.Set(x, y, (uint32_t)(y * 4 + x + 100));
	MemImg_DrawImage(&dst.M, &src.M, -1, -1, 0, NULL);
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 5; x++)
			EXPECT_EQ(dst.Get(x, y), x < 3 && y < 3 ? (uint32_t)((y + 1) * 4 + x + 101) : 0u) << x << "," << y;

	// Wholly outside the clip rectangle, or touching it only at an edge.
	dst.Fill(7);
	state.Clip(1, 1, 4, 4);
	MemImg_DrawImage(&dst.M, &src.M, 4, 0, 0, NULL);
	MemImg_DrawImage(&dst.M, &src.M, -3, -3, 0, NULL);
	MemImg_DrawImage(&dst.M, &src.M, 0, 4, 0, NULL);
	EXPECT_EQ(dst.All(), std::vector<uint32_t>(25, 7));
}

TEST(Blit, BlendImageWeighsAtSourceCoordinates)
{
	RenderState state;
	MemImg_BuildBlendGraphTable(128, 255); // weight = byte
	Img src(2, 1, 1), dst(4, 1, 1), blend(2, 1, 2);
	src.Fill(0x00FFFFFF);
	blend.Set(0, 0, 0);
	blend.Set(1, 0, 255);
	dst.Fill(0);
	MemImg_DrawImage(&dst.M, &src.M, 2, 0, 0, &blend.M);
	EXPECT_EQ(dst.All(), (std::vector<uint32_t>{0, 0, 0, 0x00FEFEFE}));
}

// A run table that matches its pixels draws as the per-pixel path with
// the flag on; clipped, the run-table source takes the per-pixel path.
TEST(Blit, RunTableDrawsAsThePerPixelPath)
{
	RenderState state(1, 100);
	LayoutImage pixels(73, 2, 0, 0, 0);
	for (int x = 0; x < 73; x++)
	{
		pixels.Set(x, 0, x < 3 ? 0xF81F : 0x07E0 + x);
		pixels.Set(x, 1, x % 5 == 0 ? 0xF81F : 0xF800 | x);
	}
	Img runs(73, 2, 0, 0, 0, 1, 0xF81F), plain(73, 2, 0, 0, 0, 0, 0xF81F);
	ASSERT_GE(MemImg_BltFromBaseImage(&pixels.R, NULL, &runs.M, 0, 0, 73, 2, 0, 0, 1), 0);
	ASSERT_GE(MemImg_BltFromBaseImage(&pixels.R, NULL, &plain.M, 0, 0, 73, 2, 0, 0, 1), 0);
	ASSERT_EQ(runs.Base()->RunTableValid, 1);
	Img a(80, 4, 0), b(80, 4, 0);
	a.Fill(0x1234);
	b.Fill(0x1234);
	MemImg_DrawImage(&a.M, &runs.M, 2, 1, 1, NULL);
	MemImg_DrawImage(&b.M, &plain.M, 2, 1, 1, NULL);
	EXPECT_EQ(a.All(), b.All());
	EXPECT_EQ(a.Get(2, 1), 0x1234u); // the skipped run
	EXPECT_NE(a.Get(5, 1), 0x1234u);

	// The codes alone decide: a table that no longer matches its pixels
	// draws by its codes unclipped, and by the pixels once clipped.
	runs.Set(0, 0, 0x001F);
	a.Fill(0);
	MemImg_DrawImage(&a.M, &runs.M, 0, 0, 1, NULL);
	EXPECT_EQ(a.Get(0, 0), 0u);
	state.Clip(0, 0, 72, 4);
	MemImg_DrawImage(&a.M, &runs.M, 0, 0, 1, NULL);
	EXPECT_NE(a.Get(0, 0), 0u);
}

// Class 2 codes on a source without alpha draw as opaque; on an alpha
// source they weigh by the pixel's alpha. A view of a body with a run
// table does not use the body's table.
TEST(Blit, RunClassesAndViews)
{
	RenderState state;
	Img src(3, 1, 1, 0, 0, 1, 0);
	src.Set(0, 0, 0x00AABBCC);
	src.Set(1, 0, 0x00112233);
	src.Set(2, 0, 0);
	src.Base()->RunTable[0] = ZQ_MEMIMG_RUN_BLEND | 1;
	src.Base()->RunTable[1] = ZQ_MEMIMG_RUN_SKIP;
	src.Base()->RunTable[2] = ZQ_MEMIMG_RUN_END;
	src.Base()->RunTableValid = 1;
	Img dst(3, 1, 1);
	dst.Fill(0x55);
	MemImg_DrawImage(&dst.M, &src.M, 0, 0, 1, NULL);
	EXPECT_EQ(dst.All(), (std::vector<uint32_t>{0x00AABBCC, 0x00112233, 0x55}));

	// The view starts at column 1: it must draw its own pixels.
	Img view;
	ASSERT_EQ(MemImg_DeriveSubImage(&view.M, &src.M, 1, 0, 2, 1), 0);
	dst.Fill(0x55);
	MemImg_DrawImage(&dst.M, &view.M, 0, 0, 1, NULL);
	EXPECT_EQ(dst.All(), (std::vector<uint32_t>{0x00112233, 0x55, 0x55}));
}

TEST(Blit, ClipRectangleOutsideTheDestinationIsHeldToIt)
{
	RenderState state; // clip (0, 0, 4096, 4096)
	std::vector<uint8_t> memory(4 * 4 * 4 + 64, 0xEE);
	Img dst(4, 4, 1, 0, 0, 0, 0, memory.data(), 16);
	Img src(8, 8, 1);
	src.Fill(0x01020304);
	MemImg_DrawImage(&dst.M, &src.M, -2, -2, 0, NULL);
	EXPECT_EQ(dst.All(), std::vector<uint32_t>(16, 0x01020304));
	for (size_t i = 64; i < memory.size(); i++)
		ASSERT_EQ(memory[i], 0xEE) << i;
}

} // namespace
