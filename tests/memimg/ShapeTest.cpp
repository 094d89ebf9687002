// The shapes as exact pixel sets: each pixel's count of blends, read back
// from an add of 1 onto an image of zeros.

#include "MemImgTestUtil.h"

#include <limits.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace
{

// Draws circles, lines and rectangles into zeroed images and compares the whole result with an
// expected map from (x, y) to blend count. A Counter sets the render state and owns the image;
// Drawn turns that image into a map, and Once and Rows write the expected maps by hand. Zero
// pixels are left out of the maps, so a stray pixel fails a comparison just as a lost one does.
// For circles too varied to list, WalkedCircle computes the expected map independently. The last
// tests check refused image kinds and blended colours instead of counts.
typedef std::map<std::pair<int, int>, uint32_t> PixelCounts;

// The pixels of an image that are not 0, with their values.
PixelCounts Drawn(const Img &image)
{
	PixelCounts out;
	for (int y = 0; y < image.M.Height; y++)
		for (int x = 0; x < image.M.Width; x++)
			if (image.Get(x, y) != 0)
				out[{x, y}] = image.Get(x, y);
	return out;
}

// Counts: one add of 1 per blend of a pixel.
struct Counter
{
	RenderState State;
	Img Image;
	// Mode 2 is the add, and a parameter of 0 would draw nothing. The tests draw with colour 1
	// because the blue byte counts exactly, 1 + 1 giving 2, whereas the packed 32-bit add leaves 1
	// + 1 in green at 1.
	Counter(int width = 32, int height = 32) : State(2, 255), Image(width, height, 1)
	{
		Image.Fill(0);
	}
	MEMIMG *M()
	{
		return &Image.M;
	}
	PixelCounts Counts()
	{
		return Drawn(Image);
	}
};

// Each listed point counts as 1 even if it is repeated, so a pixel blended more than once has to
// be written as an explicit map.
PixelCounts Once(std::initializer_list<std::pair<int, int>> points)
{
	PixelCounts out;
	for (auto &p : points)
		out[p] = 1;
	return out;
}

// Both column ends are inclusive, unlike the right edge of a RECT: {7, 9, 11} stands for (9, 7),
// (10, 7) and (11, 7).
PixelCounts Rows(std::initializer_list<std::array<int, 3>> rows) // y, x from, x to
{
	PixelCounts out;
	for (auto &r : rows)
		for (int x = r[1]; x <= r[2]; x++)
			out[{x, r[0]}] = 1;
	return out;
}

TEST(Shapes, SmallCircles)
{
	{
		Counter c;
		MemImg_DrawCircle(c.M(), 5, 5, 0, 1, 1, 0, 0);
		EXPECT_EQ(c.Counts(), Once({{5, 5}}));
	}
	{
		Counter c;
		MemImg_DrawCircle(c.M(), 5, 5, 0, 1, 0, 0, 0);
		// At radius 0 the left, right, bottom and top points all fall on the centre, and an
		// outline does not merge them.
		EXPECT_EQ(c.Counts(), (PixelCounts{{{5, 5}, 4}})); // blended four times
	}
	{
		Counter c;
		MemImg_DrawCircle(c.M(), 5, 5, 1, 1, 1, 0, 0);
		EXPECT_EQ(c.Counts(), Once({{5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}}));
	}
	{
		Counter c;
		MemImg_DrawCircle(c.M(), 5, 5, 1, 1, 0, 0, 0);
		EXPECT_EQ(c.Counts(), Once({{5, 4}, {4, 5}, {6, 5}, {5, 6}}));
	}
}

TEST(Shapes, RadiusThreeFilledAndOutlined)
{
	Counter filled;
	MemImg_DrawCircle(filled.M(), 10, 10, 3, 1, 1, 0, 0);
	EXPECT_EQ(filled.Counts(),
		Rows({{7, 9, 11}, {13, 9, 11}, {8, 8, 12}, {12, 8, 12}, {9, 7, 13}, {10, 7, 13}, {11, 7, 13}}));

	Counter outlined;
	MemImg_DrawCircle(outlined.M(), 10, 10, 3, 1, 0, 0, 0);
	PixelCounts counts = outlined.Counts();
	// The outline plots eight mirrored points per step. At x = y = 2 they fall in pairs on the
	// four diagonal pixels, so those are blended twice.
	for (auto &p : std::vector<std::pair<int, int>>{{8, 8}, {12, 8}, {8, 12}, {12, 12}})
		EXPECT_EQ(counts[p], 2u) << p.first << "," << p.second;
	int twice = 0;
	for (auto &kv : counts)
	{
		EXPECT_LE(kv.second, 2u);
		twice += kv.second == 2;
		int dx = kv.first.first - 10, dy = kv.first.second - 10;
		EXPECT_TRUE(dx * dx + dy * dy >= 4 && dx * dx + dy * dy <= 13) << dx << "," << dy;
	}
	EXPECT_EQ(twice, 4);
}

TEST(Shapes, TrimmedCircleHasEvenExtents)
{
	Counter c;
	// With both trims on, the right and bottom sides lose one pixel: 10 - 4 = 6 to 10 + 4 - 1 =
	// 13, which is 8 pixels, twice the radius.
	MemImg_DrawCircle(c.M(), 10, 10, 4, 1, 1, 1, 1);
	int minX = 99, maxX = -1, minY = 99, maxY = -1;
	for (auto &kv : c.Counts())
	{
		EXPECT_EQ(kv.second, 1u);
		minX = std::min(minX, kv.first.first);
		maxX = std::max(maxX, kv.first.first);
		minY = std::min(minY, kv.first.second);
		maxY = std::max(maxY, kv.first.second);
	}
	EXPECT_EQ(minX, 6);
	EXPECT_EQ(maxX, 13);
	EXPECT_EQ(minY, 6);
	EXPECT_EQ(maxY, 13);
}

TEST(Shapes, FilledCircleAtTheClipEdges)
{
	// Past the bottom edge: filled down to the area's last row, each pixel
	// once.
	Counter c;
	c.State.Clip(0, 0, 32, 12);
	MemImg_DrawCircle(c.M(), 10, 10, 5, 1, 1, 0, 0);
	PixelCounts counts = c.Counts();
	int lastRow = 0;
	for (auto &kv : counts)
	{
		EXPECT_EQ(kv.second, 1u);
		lastRow = std::max(lastRow, kv.first.second);
	}
	EXPECT_EQ(lastRow, 11);
	// Rows 5, 6 and 7 are 5, 7 and 9 wide; rows 8 to 11 have the full width of 11.
	EXPECT_EQ(counts.size(), 5u + 7u + 9u + 11u * 4); // rows 5-11

	// Just right of the area: its spans start in the area's last column.
	Counter right;
	right.State.Clip(0, 0, 10, 32);
	MemImg_DrawCircle(right.M(), 12, 10, 3, 1, 1, 0, 0);
	// Rows 9 to 11 span columns 9 to 15 and keep only column 9. Rows 8 and 12 start at column 10,
	// already outside.
	EXPECT_EQ(right.Counts(), Rows({{9, 9, 9}, {10, 9, 9}, {11, 9, 9}}));
}

// The midpoint walk step by step, as the circle routine is specified: the
// pixel counts it leaves in a width x height image clipped to clip.
PixelCounts WalkedCircle(int width, int height, RECT clip, int64_t cx, int64_t cy, int64_t r, bool fill, int64_t t,
	int64_t u)
{
	clip = {std::max<LONG>(clip.left, 0), std::max<LONG>(clip.top, 0), std::min<LONG>(clip.right, width),
		std::min<LONG>(clip.bottom, height)};
	PixelCounts out;
	std::vector<bool> done((size_t)height);
	auto inside = [&](int64_t x, int64_t y) {
		return x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
	};
	auto point = [&](int64_t x, int64_t y) {
		if (inside(x, y))
			out[{(int)x, (int)y}]++;
	};
	auto span = [&](int64_t row, int64_t a, int64_t b) {
		// A row is filled once, by the first span that reaches the clip rectangle, which keeps
		// filled pixels at a count of 1. The row tests must come before done[row], since they keep
		// the index inside the vector.
		if (row < clip.top || row >= clip.bottom || b < clip.left || a > clip.right - 1 || a > b || done[row])
			return;
		done[row] = true;
		for (int64_t x = std::max<int64_t>(a, clip.left); x <= std::min<int64_t>(b, clip.right - 1); x++)
			out[{(int)x, (int)row}]++;
	};
	int64_t x = 0, y = r, d = 3 - 2 * r;
	if (fill)
	{
		// With u set, the centre row is left to the first step of the loop, where cy + x - u is cy
		// at x = 1.
		if (u == 0)
			span(cy, cx - y, cx + y - t);
		// Only radii 0 and 1 start with d at 0 or more. For larger ones the top and bottom rows
		// come from the loop, at their full width.
		if (d >= 0)
		{
			span(cy + y - u, cx, cx - t);
			span(cy - y, cx, cx - t);
		}
	}
	else
	{
		if (u == 0)
		{
			point(cx - y, cy);
			point(cx + y - t, cy);
		}
		if (t == 0)
		{
			point(cx, cy + y - u);
			point(cx, cy - y);
		}
	}
	for (;;)
	{
		// Both updates of d use x and y from before the step. For radius 3, d starts at -3 and
		// goes to 3 at (1, 3), 5 at (2, 2) and 15 at (3, 1), where y < x ends the walk.
		if (d >= 0)
		{
			d += 4 * (x - y) + 10;
			y--;
		}
		else
			d += 4 * x + 6;
		x++;
		if (y < x)
			break;
		if (fill)
		{
			span(cy + x - u, cx - y, cx + y - t);
			span(cy - x, cx - y, cx + y - t);
			// A d of 0 or more means the next step lowers y, so x is now at its widest for this
			// row. Drawing it earlier would claim the row in done with too short a span.
			if (d >= 0)
			{
				span(cy + y - u, cx - x, cx + x - t);
				span(cy - y, cx - x, cx + x - t);
			}
		}
		else
			for (auto p : {std::make_pair(cx - y, cy + x - u), std::make_pair(cx + y - t, cy + x - u),
					 std::make_pair(cx - y, cy - x), std::make_pair(cx + y - t, cy - x),
					 std::make_pair(cx - x, cy + y - u), std::make_pair(cx + x - t, cy + y - u),
					 std::make_pair(cx - x, cy - y), std::make_pair(cx + x - t, cy - y)})
				point(p.first, p.second);
	}
	return out;
}

// Circles of every size, small ones anywhere about the image and large
// ones whose arc crosses it, inside it, around it or past it, draw the
// pixels of the whole walk: the routine takes only the steps that reach
// the clip rectangle.
TEST(Shapes, CirclesOfAnySizeDrawWhatTheWholeWalkDraws)
{
	const int width = 48, height = 40;
	// The clip rectangle is smaller than the image on all four sides, so a write just outside it
	// lands in the image and shows up in the counts.
	const RECT clip = {3, 2, 45, 37};
	struct Case
	{
		int64_t X, Y, R;
	};
	std::vector<Case> cases;
	Random random(7);
	for (int i = 0; i < 60; i++)
		cases.push_back({random.Below(90) - 20, random.Below(80) - 20, random.Below(40)});
	for (int64_t r : {3000, 70000, 1000000})
		for (auto &at : std::vector<std::pair<int64_t, int64_t>>{{r - 20, 5}, {-r + 30, 20}, {20, r + 10},
				 {25, -r + 15}, {r * 7 / 10, r * 7 / 10}, {20, 18}, {3 * r, 0}})
			cases.push_back({at.first, at.second, r});
	for (const Case &c : cases)
		for (int fill : {0, 1})
			for (int trim : {0, 1})
			{
				SCOPED_TRACE(testing::Message() << "centre " << c.X << "," << c.Y << " radius " << c.R
												<< (fill ? " filled" : " outlined") << (trim ? " trimmed" : ""));
				Counter counter(width, height);
				counter.State.Clip(clip.left, clip.top, clip.right, clip.bottom);
				MemImg_DrawCircle(counter.M(), (int)c.X, (int)c.Y, (int)c.R, 1, fill, trim, trim);
				ASSERT_EQ(WalkedCircle(width, height, clip, c.X, c.Y, c.R, fill != 0, trim, trim), counter.Counts());
			}
}

// The largest radius costs the clip rectangle's rows, not its own: a whole
// walk of these takes many seconds.
TEST(Shapes, TheLargestCirclesTakeNoLongWalk)
{
	// A whole walk takes about radius / 1.414 steps, some 1.5 billion here. The centre plus the
	// radius also exceeds the range of int.
	Counter filled(40, 30), outlined(40, 30);
	ULONGLONG start = GetTickCount64();
	for (int i = 0; i < 4; i++)
	{
		MemImg_DrawCircle(outlined.M(), 20, 15, INT_MAX, 1, 0, 0, 0);
		MemImg_DrawCircle(filled.M(), 20, 15, INT_MAX, 1, 1, 0, 0);
	}
	EXPECT_LT(GetTickCount64() - start, 5000u);
	// The arc lies far outside the image, so the outline leaves nothing while the filled circle
	// covers each pixel once per draw.
	EXPECT_TRUE(outlined.Counts().empty());
	PixelCounts counts = filled.Counts();
	EXPECT_EQ(40u * 30u, counts.size());
	for (auto &kv : counts)
		EXPECT_EQ(4u, kv.second);
}

TEST(Shapes, LinesPlotTheirPixels)
{
	Counter c;
	MemImg_DrawLine(c.M(), 10, 10, 20, 15, 1);
	// The end point is not drawn, so chained lines do not blend their joints twice. Halves round
	// in the direction of travel: column 11 lies at 10.5 and gives row 11 here, but row 10 in the
	// reversed line below.
	EXPECT_EQ(c.Counts(), Once({{10, 10}, {11, 11}, {12, 11}, {13, 12}, {14, 12}, {15, 13}, {16, 13}, {17, 14},
							  {18, 14}, {19, 15}}));
	Counter r;
	MemImg_DrawLine(r.M(), 20, 15, 10, 10, 1);
	EXPECT_EQ(r.Counts(), Once({{20, 15}, {19, 14}, {18, 14}, {17, 13}, {16, 13}, {15, 12}, {14, 12}, {13, 11},
							  {12, 11}, {11, 10}}));
	Counter same;
	MemImg_DrawLine(same.M(), 4, 4, 4, 4, 1);
	EXPECT_TRUE(same.Counts().empty());
	Counter horizontal;
	MemImg_DrawLine(horizontal.M(), 3, 7, 9 + 1, 7, 1);
	EXPECT_EQ(horizontal.Counts(), Rows({{7, 3, 9}}));
}

TEST(Shapes, LinesClipToTheArea)
{
	// In the third case y is 98 + x / 50, so the row changes at column 25 and leaves the area at
	// column 75. Clipping has to keep these steps of the unclipped line.
	struct
	{
		int X1, Y1, X2, Y2;
		std::vector<std::array<int, 3>> Rows; // y, x from, x to
	} cases[] = {
		{-50, 50, 150, 50, {{50, 0, 99}}},
		{99, 99, 200, 99, {{99, 99, 99}}},
		{0, 98, 200, 102, {{98, 0, 24}, {99, 25, 74}}},
		{90, -20, 120, 20, {{0, 99, 99}}},
		{150, 50, 200, 60, {}},
	};
	for (auto &t : cases)
	{
		// The image extends past the clip rectangle, so an overrun at column or row 100 would be
		// recorded.
		Counter c(128, 128);
		c.State.Clip(0, 0, 100, 100);
		MemImg_DrawLine(c.M(), t.X1, t.Y1, t.X2, t.Y2, 1);
		PixelCounts expected;
		for (auto &r : t.Rows)
			for (int x = r[1]; x <= r[2]; x++)
				expected[{x, r[0]}] = 1;
		EXPECT_EQ(c.Counts(), expected) << t.X1 << "," << t.Y1 << " - " << t.X2 << "," << t.Y2;
	}
}

TEST(Shapes, LineListsAndRectangleOutline)
{
	Counter c;
	// The outline of (2, 2)-(6, 5) as four chained lines: each corner once.
	LineRecord lines[4] = {{2, 2, 5, 2, 1, 0}, {5, 2, 5, 4, 1, 0}, {5, 4, 2, 4, 1, 0}, {2, 4, 2, 2, 1, 0}};
	MemImg_DrawLines(c.M(), lines, 4);
	EXPECT_EQ(c.Counts(), Rows({{2, 2, 5}, {3, 2, 2}, {3, 5, 5}, {4, 2, 5}}));
	Img before(32, 32, 1);
	MemImg_BltConvert(&before.M, c.M(), NULL, 0, 0);
	EXPECT_EQ(MemImg_DrawLines(c.M(), lines, 0), 0);
	EXPECT_EQ(MemImg_DrawLines(c.M(), lines, -1), 0);
	EXPECT_EQ(c.Image.All(), before.All());
}

TEST(Shapes, FilledRectangles)
{
	Counter c;
	RECT reversed = {10, 10, 5, 5};
	MemImg_DrawFilledRect(c.M(), &reversed, 1);
	// The corners are put in order first, and then the right and bottom edges are excluded: 5 to
	// 9, not 10.
	EXPECT_EQ(c.Counts(), Rows({{5, 5, 9}, {6, 5, 9}, {7, 5, 9}, {8, 5, 9}, {9, 5, 9}}));

	Counter whole(8, 8);
	// A NULL rectangle fills the clip rectangle, here columns 2 to 4 of row 3.
	whole.State.Clip(2, 3, 5, 4);
	MemImg_DrawFilledRect(whole.M(), NULL, 1);
	EXPECT_EQ(whole.Counts(), Rows({{3, 2, 4}}));

	RenderState state;
	Img paletted(4, 4, 1, 1), alpha(4, 4, 1, 0, 1), value(4, 4, 2);
	for (Img *image : {&paletted, &alpha, &value})
	{
		// The fill value 3 differs from the colour 0xFF, so the final comparison shows that a
		// refused call left the pixels alone.
		image->Fill(3);
		EXPECT_EQ(MemImg_DrawFilledRect(&image->M, NULL, 0xFF), -1);
		EXPECT_EQ(MemImg_DrawCircle(&image->M, 1, 1, 1, 0xFF, 1, 0, 0), -1);
		EXPECT_EQ(MemImg_DrawLine(&image->M, 0, 0, 3, 3, 0xFF), -1);
		EXPECT_EQ(image->All(), std::vector<uint32_t>(16, 3));
	}
}

// Mode 1 at 128: channels of 255 become 127 in every shape, and the fourth
// byte of the destination stays.
TEST(Shapes, BlendAndBrightColour)
{
	RenderState state(1, 128);
	Img image(16, 16, 1);
	image.Fill(0);
	RECT rect = {0, 0, 4, 4};
	MemImg_DrawFilledRect(&image.M, &rect, 0xFFFFFFFF);
	MemImg_DrawCircle(&image.M, 10, 10, 2, 0xFFFFFFFF, 1, 0, 0);
	// Radius 2 has no step with x = y, so no outline pixel is blended twice. At radius 3 the
	// diagonal pixels would go on from 127 towards 255 and miss the expected value. The four
	// shapes must stay apart for the same reason.
	MemImg_DrawCircle(&image.M, 10, 3, 2, 0xFFFFFFFF, 0, 0, 0);
	MemImg_DrawLine(&image.M, 0, 12, 6, 15, 0xFFFFFFFF);
	for (uint32_t v : image.All())
		EXPECT_TRUE(v == 0 || v == 0x007F7F7F) << std::hex << v;

	// In the inverse case the bright step takes red from 255 to 127, inversion gives (128, 255,
	// 255), and the weight 255 / 256 makes that (127, 254, 254), or 0x7FFEFE. Inverting first
	// would leave red at 0.
	struct
	{
		int Kind, Mode, Param;
		uint32_t Bright, Color, Dst, Expected;
	} cases[] = {
		{1, 0, 255, 0x808080, 0xAAFFFFFF, 0x11000000, 0xAA7F7F7F}, // /256; the fourth byte is stored
		{1, 1, 255, 0x808080, 0xAAFFFFFF, 0x11000000, 0xAA7F7F7F},
		{1, 10, 255, 0x808080, 0x00FF0000, 0x00000000, 0x007FFEFE}, // inverted after the bright step
		{1, 10, 0, 0xFFFFFF, 0x00FF0000, 0x00123456, 0x00123456},
		{0, 0, 255, 0x808080, 0xFFFF, 0x0000, 0x7BEF},               // (15, 31, 15)
		{0, 2, 255, 0xFFFFFF, 0x0841, 0x0841, 0x0882},
		{0, 1, 0, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
		{1, 5, 255, 0xFFFFFF, 0xFFFFFF, 0x123456, 0x123456},
	};
	for (auto &c : cases)
	{
		state.Set(c.Mode, c.Param, c.Bright);
		Img one(1, 1, c.Kind);
		one.Set(0, 0, c.Dst);
		MemImg_DrawFilledRect(&one.M, NULL, c.Color);
		EXPECT_EQ(one.Get(0, 0), c.Expected) << c.Kind << " mode " << c.Mode;
	}
}

} // namespace
