// DrawTest.cpp
// The drawing API and its common path: each function's software draw
// against the renderer's own routine on a copy of the screen, the hardware
// calls handed to the back end, the subtract emulation, the mask bracket,
// the ring's span table, the rectangle clip and the refusals.

#include "GraphTestUtil.h"

#include <limits.h>
#include <math.h>

#include <algorithm>
#include <functional>

namespace
{

class Draw : public GraphTest
{
protected:
	void SetUp() override
	{
		GraphTest::SetUp();
		ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
		SetDrawClipRect(0, 0, 1150, 720);
		BaseImageRecord image = GraphTest_MakeImage(40, 30, GraphTest_Pattern, 0);
		Graph = CreateGraphForBaseImage(&image, NULL, 1, 0);
		Image_Release(&image);
		ASSERT_GE(Graph, 0);
	}

	void TearDown() override
	{
		Handle_Delete(Graph, 0, 0);
		SetBlendModeAndParam(0, 0);
		SetDrawBrightColor(255, 255, 255);
		MaskState.InEffect = 0;
		GraphicsSystem.NativeSubtract = 0;
		GraphTest::TearDown();
	}

	int32_t Graph = -1;
};

MEMIMG &Screen(void)
{
	return GraphicsSystem.SoftScreen;
}

bool SameImages(const MEMIMG &a, const MEMIMG &b)
{
	for (int y = 0; y < a.Height; y++)
		if (memcmp(a.Pixels + (intptr_t)y * a.Base->Pitch, b.Pixels + (intptr_t)y * b.Base->Pitch,
		           (size_t)a.Width * 2) != 0)
			return false;
	return true;
}

struct RouteCase
{
	const char *Name;
	std::function<int(int32_t)> Draw;                            // through the API
	std::function<void(MEMIMG *, const MEMIMG *)> Reference; // the renderer routine
};

// Every software draw reaches the renderer with the screen, the graph's
// image and the arguments the API was given.
TEST_F(Draw, SoftwareDrawsReachTheirRoutines)
{
	const uint32_t c = 0xF81F;
	const std::vector<RouteCase> cases = {
	    {"graph at a point", [](int32_t g) { return DrawGraphAt(10, 20, g, 0); },
	     [](MEMIMG *d, const MEMIMG *s) { MemImg_DrawImage(d, s, 10, 20, 0, NULL); }},
	    {"graph at float coordinates, truncated", [](int32_t g) { return DrawGraphAtF(10.7f, -3.2f, g, 0); },
	     [](MEMIMG *d, const MEMIMG *s) { MemImg_DrawImage(d, s, 10, -3, 0, NULL); }},
	    {"graph scaled with reversed corners", [](int32_t g) { return DrawGraphScaled(100, 100, 20, 40, g, 0); },
	     [](MEMIMG *d, const MEMIMG *s) {
		     RECT r = {100, 100, 20, 40};
		     MemImg_DrawScaled(d, s, &r, 0, NULL);
	     }},
	    {"graph mirrored in x", [](int32_t g) { return DrawGraphMirrored(5, 5, g, 0, 1, 0); },
	     [](MEMIMG *d, const MEMIMG *s) {
		     RECT r = {45, 5, 5, 35};
		     MemImg_DrawScaled(d, s, &r, 0, NULL);
	     }},
	    {"graph on a quadrangle",
	     [](int32_t g) { return DrawGraphQuadF(300, 300, 380, 310, 370, 390, 290, 370, g, 0); },
	     [](MEMIMG *d, const MEMIMG *s) {
		     const MemImgTriVertex v[4] = {{300, 300, 0, 0}, {380, 310, 40, 0}, {290, 370, 0, 30}, {370, 390, 40, 30}};
		     MemImg_DrawTriangle(d, s, &v[0], 0, NULL, 0);
		     MemImg_DrawTriangle(d, s, &v[1], 0, NULL, 0);
	     }},
	    {"region of a graph", [](int32_t g) { return DrawGraphRegion(50, 60, 10, 5, 20, 10, g, 0, 0, 0); },
	     [](MEMIMG *d, const MEMIMG *s) {
		     RECT clip = {50, 60, 70, 70};
		     MemImg_SetClipRect(&clip);
		     MemImg_DrawImage(d, s, 40, 55, 0, NULL);
		     RECT whole = {0, 0, 1150, 720};
		     MemImg_SetClipRect(&whole);
	     }},
	    {"filled rectangle", [=](int32_t) { return DrawRectangle2D(3, 4, 60, 50, c, 1); },
	     [=](MEMIMG *d, const MEMIMG *) {
		     RECT r = {3, 4, 60, 50};
		     MemImg_DrawFilledRect(d, &r, c);
	     }},
	    {"rectangle outline", [=](int32_t) { return DrawRectangle2D(0, 0, 10, 10, c, 0); },
	     [=](MEMIMG *d, const MEMIMG *) {
		     const LineRecord lines[4] = {
		         {0, 0, 9, 0, c, 0}, {9, 0, 9, 9, c, 0}, {9, 9, 0, 9, c, 0}, {0, 9, 0, 0, c, 0}};
		     MemImg_DrawLines(d, lines, 4);
	     }},
	    {"filled circle", [=](int32_t) { return DrawCircle2D(200, 150, 30, c, 1, 1); },
	     [=](MEMIMG *d, const MEMIMG *) { MemImg_DrawCircle(d, 200, 150, 30, c, 1, 0, 0); }},
	    {"circle of radius 0", [=](int32_t) { return DrawCircle2D(20, 20, 0, c, 0, 1); },
	     [=](MEMIMG *d, const MEMIMG *) { MemImg_DrawCircle(d, 20, 20, 0, c, 0, 0, 0); }},
	    {"filled triangle", [=](int32_t) { return DrawTriangle2D(500, 100, 600, 150, 520, 260, c, 1); },
	     [=](MEMIMG *d, const MEMIMG *) {
		     const MemImgTriVertex v[3] = {{500, 100, 0, 0}, {600, 150, 0, 0}, {520, 260, 0, 0}};
		     MemImg_DrawTriangle(d, NULL, v, 0, NULL, c);
	     }},
	    {"triangle with fill flag 2: its outline",
	     [=](int32_t) { return DrawTriangle2D(500, 100, 600, 150, 520, 260, c, 2); },
	     [=](MEMIMG *d, const MEMIMG *) {
		     const LineRecord lines[3] = {
		         {500, 100, 600, 150, c, 0}, {600, 150, 520, 260, c, 0}, {520, 260, 500, 100, c, 0}};
		     MemImg_DrawLines(d, lines, 3);
	     }},
	};
	MEMIMG reference = {};
	ASSERT_EQ(0, MemImg_CreatePlain(&reference, 1150, 720, ZQ_MEMIMG_KIND_R5G6B5));
	const MEMIMG *source = &Graph_RecordFromHandle(Graph, 0)->Draw.Image;
	for (const RouteCase &rc : cases)
	{
		SCOPED_TRACE(rc.Name);
		MemImg_ClearRect(&Screen(), NULL, 0);
		MemImg_ClearRect(&reference, NULL, 0);
		EXPECT_EQ(0, rc.Draw(Graph));
		rc.Reference(&reference, source);
		EXPECT_TRUE(SameImages(reference, Screen()));
		RECT whole = {0, 0, 1150, 720};
		EXPECT_TRUE(EqualRect(&whole, &GraphicsSystem.Draw.DrawArea)) << "the area comes back";
	}
	MemImg_Release(&reference);
}

// A ring of thickness 3 around radius 10 covers exactly the pixels between
// radii 9 and 11, give or take the midpoint circles' rounding.
TEST_F(Draw, RingsKeepTheirHole)
{
	MemImg_ClearRect(&Screen(), NULL, 0);
	ASSERT_EQ(0, DrawCircle2D(100, 100, 10, 0xFFFF, 1, 3));
	auto pixel = [](int x, int y) { return ((const uint16_t *)(Screen().Pixels + y * Screen().Base->Pitch))[x]; };
	EXPECT_EQ(0, pixel(100, 100)) << "the fill flag does not count for a ring";
	EXPECT_EQ(0, pixel(100, 92));
	EXPECT_EQ(0xFFFF, pixel(100, 90));
	EXPECT_EQ(0xFFFF, pixel(111, 100));
	EXPECT_EQ(0, pixel(112, 100));
	for (int y = 80; y <= 120; y++)
		for (int x = 80; x <= 120; x++)
			ASSERT_EQ(pixel(x, y), pixel(200 - x, y)) << x << "," << y;
}

TEST_F(Draw, RingSpansOfSmallRadii)
{
	struct Case
	{
		int Radius, Thickness, Top;
		std::vector<std::vector<int>> Rows; // from row 7: outer left, outer right, inner left, inner right, flags
	} cases[] = {
	    {2, 3, 0, {{9, 11, 0, 0, 3}, {8, 12, 0, 0, 3}, {7, 13, 10, 10, 15}, {7, 13, 9, 11, 15},
	               {7, 13, 10, 10, 15}, {8, 12, 0, 0, 3}, {9, 11, 0, 0, 3}, {0, 0, 0, 0, 0}}},
	    {1, 2, 0, {{0, 0, 0, 0, 0}, {9, 11, 0, 0, 3}, {8, 12, 10, 10, 15}, {8, 12, 9, 11, 15},
	               {8, 12, 10, 10, 15}, {9, 11, 0, 0, 3}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
	    // Rows above the draw area are left alone.
	    {1, 2, 10, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {8, 12, 9, 11, 15},
	                {8, 12, 10, 10, 15}, {9, 11, 0, 0, 3}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
	};
	for (const Case &c : cases)
	{
		SetDrawClipRect(0, c.Top, 100, 100);
		ThickCircleSpanRow table[100] = {};
		ASSERT_EQ(0, Draw_ComputeThickCircleSpans(10, 10, c.Radius, c.Thickness, table));
		for (int i = 0; i < 8; i++)
		{
			const ThickCircleSpanRow &r = table[7 + i];
			EXPECT_EQ(c.Rows[i], std::vector<int>({r.OuterLeft, r.OuterRight, r.InnerLeft, r.InnerRight, r.Flags}))
			    << "radius " << c.Radius << " row " << 7 + i;
		}
	}
	SetDrawClipRect(0, 0, 1150, 720);
}

// The ring's two midpoint walks step by step, in 64 bits, each span end
// kept a pixel around the draw area, where it draws the same.
std::vector<ThickCircleSpanRow> WalkedRingSpans(int64_t cx, int64_t cy, int64_t radius, int64_t thickness,
                                                const RECT &area)
{
	std::vector<ThickCircleSpanRow> table((size_t)area.bottom, ThickCircleSpanRow{});
	auto keep = [&](int64_t x) { return (int16_t)std::min<int64_t>(std::max<int64_t>(x, area.left - 1), area.right); };
	auto put = [&](bool outer, int64_t y, int64_t xl, int64_t xr) {
		if (y < area.top || y >= area.bottom)
			return;
		ThickCircleSpanRow &row = table[(size_t)y];
		int16_t l = keep(xl), r = keep(xr);
		if (outer)
		{
			row.OuterLeft = (row.Flags & 1) && row.OuterLeft < l ? row.OuterLeft : l;
			row.OuterRight = (row.Flags & 2) && row.OuterRight > r ? row.OuterRight : r;
			row.Flags |= 3;
		}
		else
		{
			row.InnerLeft = (row.Flags & 4) && row.InnerLeft > l ? row.InnerLeft : l;
			row.InnerRight = (row.Flags & 8) && row.InnerRight < r ? row.InnerRight : r;
			row.Flags |= 12;
		}
	};
	int64_t half = thickness / 2;
	for (int pass = 0; pass < 2; pass++)
	{
		bool outer = pass == 0;
		int64_t r = outer ? radius + half : thickness % 2 == 0 ? radius - half + 1 : radius - half;
		put(outer, cy, cx - r, cx + r);
		put(outer, cy + r, cx, cx);
		put(outer, cy - r, cx, cx);
		int64_t d = 3 - 2 * r, y = d < 0 ? r : r - 1;
		d += d < 0 ? 6 : 10 - 4 * r;
		for (int64_t x = 1; y >= x; x++)
		{
			put(outer, cy + x, cx - y, cx + y);
			put(outer, cy + y, cx - x, cx + x);
			put(outer, cy - x, cx - y, cx + y);
			put(outer, cy - y, cx - x, cx + x);
			if (d < 0)
				d += 4 * x + 6;
			else
			{
				d += 4 * (x - y) + 10;
				y--;
			}
		}
	}
	return table;
}

// Rings of every size, their rows worked out without the walk: small ones
// about the draw area, and large ones (spans past 32767 pixels) whose band
// crosses it.
TEST_F(Draw, RingSpansOfAnySizeAreTheWalks)
{
	struct Case
	{
		int X, Y, Radius, Thickness;
	};
	std::vector<Case> cases;
	for (int r = 0; r < 40; r++)
		cases.push_back({60 + r % 7 - 3, 50 - r % 5, r, 1 + r % 9});
	cases.push_back({-30, 20, 35, 12});
	cases.push_back({60, 40, 2, 30});
	for (int r : {40000, 70000, 900000})
		for (const Case &at : std::vector<Case>{{r - 100, 60, r, 7}, {-r + 90, 30, r, 6}, {75, r + 50, r, 5},
		                                        {40, -r + 70, r, 4}, {r * 7 / 10, r * 7 / 10, r, 9}, {60, 40, r, 8}})
			cases.push_back(at);
	const RECT area = {5, 4, 150, 110};
	SetDrawClipRect(area.left, area.top, area.right, area.bottom);
	std::vector<ThickCircleSpanRow> table((size_t)area.bottom);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "centre " << c.X << "," << c.Y << " radius " << c.Radius << " thickness "
		                                << c.Thickness);
		std::fill(table.begin(), table.end(), ThickCircleSpanRow{});
		ASSERT_EQ(0, Draw_ComputeThickCircleSpans(c.X, c.Y, c.Radius, c.Thickness, table.data()));
		std::vector<ThickCircleSpanRow> walked = WalkedRingSpans(c.X, c.Y, c.Radius, c.Thickness, area);
		for (int y = 0; y < area.bottom; y++)
		{
			const ThickCircleSpanRow &a = table[(size_t)y], &b = walked[(size_t)y];
			ASSERT_EQ(std::vector<int>({b.OuterLeft, b.OuterRight, b.InnerLeft, b.InnerRight, b.Flags}),
			          std::vector<int>({a.OuterLeft, a.OuterRight, a.InnerLeft, a.InnerRight, a.Flags}))
			    << "row " << y;
		}
	}
	SetDrawClipRect(0, 0, 1150, 720);

	// The largest ring around the screen leaves it as it was, at once.
	MemImg_ClearRect(&Screen(), NULL, 0x1234);
	ULONGLONG start = GetTickCount64();
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(0, DrawCircle2D(575, 360, INT_MAX, 0xFFFF, 1, 3));
	EXPECT_LT(GetTickCount64() - start, 5000u);
	for (int y = 0; y < 720; y++)
		for (int x = 0; x < 1150; x++)
			ASSERT_EQ(0x1234, ((const uint16_t *)(Screen().Pixels + y * Screen().Base->Pitch))[x]) << x << "," << y;
}

// One triangle as the rasterizer maps it: screen corners (pixel centres)
// and their texture positions.
struct MappedTriangle
{
	double X[3], Y[3], U[3], V[3];

	// The distance of (x, y) inside the triangle from its nearest edge
	// (negative outside), and there its texture position.
	double Inside(double x, double y, double *u, double *v) const
	{
		double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
		double weight[3], nearest = 1e300;
		for (int i = 0; i < 3; i++)
		{
			int a = (i + 1) % 3, b = (i + 2) % 3;
			double cross = (X[b] - X[a]) * (y - Y[a]) - (Y[b] - Y[a]) * (x - X[a]);
			weight[i] = cross / area;
			nearest = std::min(nearest, weight[i] * fabs(area) / hypot(X[b] - X[a], Y[b] - Y[a]));
		}
		*u = weight[0] * U[0] + weight[1] * U[1] + weight[2] * U[2];
		*v = weight[0] * V[0] + weight[1] * V[1] + weight[2] * V[2];
		return nearest;
	}
};

// Screen pixels against the triangles of a quad of the 32 x 32 texel
// picture (each texel its column in green and its row in red, blue 1):
// clear of the edges by more than a pixel and of texel borders by more
// than `border` texels, a pixel shows its texel, or the background 0
// outside. The count of pixels that do not.
int WrongTexels(const std::vector<MappedTriangle> &triangles, double border)
{
	int wrong = 0;
	for (int y = 0; y < 720; y++)
		for (int x = 0; x < 1150; x++)
		{
			uint16_t shown = ((const uint16_t *)(Screen().Pixels + y * Screen().Base->Pitch))[x];
			bool clear = true, covered = false;
			double u = 0.0, v = 0.0;
			for (const MappedTriangle &t : triangles)
			{
				double pu, pv, inside = t.Inside(x, y, &pu, &pv);
				if (fabs(inside) <= 1.5)
					clear = false;
				if (inside > 1.5)
				{
					covered = true;
					u = pu;
					v = pv;
				}
			}
			if (!clear)
				continue;
			if (!covered)
			{
				wrong += shown != 0;
				continue;
			}
			if (fabs(u - floor(u + 0.5)) < border || fabs(v - floor(v + 0.5)) < border)
				continue;
			int column = (int)floor(u), row = (int)floor(v);
			wrong += shown != (uint16_t)(row << 11 | (2 * column) << 5 | 1);
		}
	return wrong;
}

// Quads and triangles with corners far past the rasterizer's range are cut
// to it and still drawn: a picture magnified 600 times, the same turned,
// and a quad with one corner far out, each texel where it belongs.
TEST_F(Draw, QuadsBeyondTheRasterizersRangeAreCut)
{
	BaseImageRecord image = GraphTest_MakeImage(
	    32, 32, [](int x, int y) { return 0xFF000008u | (uint32_t)(y * 8) << 16 | (uint32_t)(x * 8) << 8; }, 0);
	int32_t texels = CreateGraphForBaseImage(&image, NULL, 1, 0);
	Image_Release(&image);
	ASSERT_GE(texels, 0);

	struct Case
	{
		const char *Name;
		double X[4], Y[4]; // top-left, top-right, bottom-right, bottom-left
		double Border;     // texels of a texel border left out
	};
	// The rasterizer steps through the texture in 2^-18 texel a pixel, which
	// moves a texel border by up to 2^-18 texel for each pixel (across and
	// down) away from a corner: 0.015 texel over the 4,000 pixels a cut
	// corner may lie away.
	std::vector<Case> cases = {
	    {"magnified", {-9025, 10175, 10175, -9025}, {-9240, -9240, 9960, 9960}, 0.015},
	    {"one corner far out", {100, 400, 30000, 90}, {100, 120, 25000, 400}, 0.015},
	};
	// Turned by 30 degrees about the screen's middle, 500 pixels a texel.
	Case turned = {"magnified and turned", {}, {}, 0.015};
	const double cornerU[4] = {-1, 1, 1, -1}, cornerV[4] = {-1, -1, 1, 1};
	for (int i = 0; i < 4; i++)
	{
		double dx = 8000 * cornerU[i], dy = 8000 * cornerV[i];
		turned.X[i] = floor(575 + dx * cos(0.5235987755982988) - dy * sin(0.5235987755982988));
		turned.Y[i] = floor(360 + dx * sin(0.5235987755982988) + dy * cos(0.5235987755982988));
	}
	cases.push_back(turned);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		MemImg_ClearRect(&Screen(), NULL, 0);
		ASSERT_EQ(0, DrawGraphQuadF((float)c.X[0], (float)c.Y[0], (float)c.X[1], (float)c.Y[1], (float)c.X[2],
		                            (float)c.Y[2], (float)c.X[3], (float)c.Y[3], texels, 0));
		// Split along the diagonal from top-right to bottom-left.
		const std::vector<MappedTriangle> triangles = {
		    {{c.X[0], c.X[1], c.X[3]}, {c.Y[0], c.Y[1], c.Y[3]}, {0, 32, 0}, {0, 0, 32}},
		    {{c.X[1], c.X[3], c.X[2]}, {c.Y[1], c.Y[3], c.Y[2]}, {32, 0, 32}, {0, 32, 32}}};
		EXPECT_EQ(0, WrongTexels(triangles, c.Border));
	}
	Handle_Delete(texels, 0, 0);

	// A filled triangle with a corner far out covers what it covers.
	MemImg_ClearRect(&Screen(), NULL, 0);
	ASSERT_EQ(0, DrawTriangle2D(-20000, 300, 900, -15000, 700, 700, 0x0001, 1));
	EXPECT_EQ(0, WrongTexels({{{-20000, 900, 700}, {300, -15000, 700}, {0, 0, 0}, {0, 0, 0}}}, 0.0));
}

TEST(DrawClip, ClipRectToBounds)
{
	const RECT bounds = {0, 0, 100, 100};
	struct
	{
		RECT In, Out;
	} cases[] = {
	    {{10, 10, 5, 5}, {10, 10, 10, 10}},
	    {{-20, 30, 50, 40}, {0, 30, 50, 40}},
	    {{90, 95, 200, 300}, {90, 95, 100, 100}},
	    {{150, -10, 160, -5}, {100, 0, 100, 0}},
	    {{-5, -5, -10, -10}, {0, 0, 0, 0}},
	};
	for (const auto &c : cases)
	{
		RECT r = c.In;
		EXPECT_EQ(0, Draw_ClipRectToBounds(&r, &bounds));
		EXPECT_TRUE(EqualRect(&c.Out, &r)) << c.In.left << "," << c.In.top << "," << c.In.right << ","
		                                   << c.In.bottom;
	}
}

TEST_F(Draw, PrimitivesGoToTheDeviceInTwoDimensionalMode)
{
	GraphicsTest_FakeDevice device;
	GraphicsSystem.Transform.Mode2D = 0;
	// The stand-in body's answer (no device) comes back.
	EXPECT_EQ(-1, DrawFilledRectangle2D(1, 2, 3, 4, 0xFF102030));
	EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_FlushVertices", "D3D9_Hardware_RefreshProjectionMatrix",
	                                    "D3D9_Hardware_FillRectangle"}),
	          GraphicsTest_Calls());
	EXPECT_EQ(std::vector<int64_t>({1, 2, 3, 4, 0xFF102030}), GraphicsTest_LastArgs("D3D9_Hardware_FillRectangle"));
	StandIn_Clear();
	DrawCircle2D(50, 60, 7, 0xFF000000, 1, 3);
	DrawTriangle2D(1, 2, 3, 4, 5, 6, 9, 2);
	DrawRectangleOutline2D(5, 6, 7, 8, 9);
	EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_DrawCircleThick", "D3D9_Hardware_DrawTriangle",
	                                    "D3D9_Hardware_DrawRectangleOutline"}),
	          GraphicsTest_Calls())
	    << "2D mode is entered once";
	EXPECT_EQ(std::vector<int64_t>({50, 60, 7, 0xFF000000, 3}), GraphicsTest_LastArgs("D3D9_Hardware_DrawCircleThick"));
	EXPECT_EQ(2, GraphicsTest_LastArgs("D3D9_Hardware_DrawTriangle")[7]);

	// A software picture is drawn in software whatever the device.
	StandIn_Clear();
	MemImg_ClearRect(&Screen(), NULL, 0);
	ASSERT_EQ(0, DrawGraphAt(0, 0, Graph, 0));
	EXPECT_TRUE(GraphicsTest_Calls().empty());
	EXPECT_NE(0, ((const uint16_t *)Screen().Pixels)[1]);
}

// On a device that cannot subtract, a draw in mode 3 inverts its rectangle,
// adds in mode 5 and inverts again, and leaves the caller's settings.
TEST_F(Draw, SubtractIsEmulatedInThreePasses)
{
	GraphicsTest_FakeDevice device;
	SetBlendModeAndParam(3, 100);
	SetDrawBrightColor(200, 200, 200);
	StandIn_Clear();
	DrawFilledRectangle2D(-10, 20, 30, 40, 0xFF112233);
	std::vector<std::vector<int64_t>> fills;
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
		if (std::string("D3D9_Hardware_FillRectangle") == StandIn_GetName(i))
		{
			int32_t n = 0;
			const uint64_t *v = StandIn_GetValues(i, &n);
			fills.push_back(std::vector<int64_t>(v, v + n));
		}
	const int64_t white = Color_EncodeScreenColor(255, 255, 255);
	EXPECT_EQ(std::vector<std::vector<int64_t>>(
	              {{0, 20, 30, 40, white}, {-10, 20, 30, 40, 0xFF112233}, {0, 20, 30, 40, white}}),
	          fills);
	EXPECT_EQ(3, GraphicsSystem.Draw.BlendMode);
	EXPECT_EQ(100, GraphicsSystem.Draw.BlendParam);
	EXPECT_EQ(0xC8C8C8u, GraphicsSystem.Draw.BrightColor);

	GraphicsSystem.NativeSubtract = 1;
	StandIn_Clear();
	DrawFilledRectangle2D(-10, 20, 30, 40, 0xFF112233);
	EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_FillRectangle"}), GraphicsTest_Calls());
}

TEST_F(Draw, MaskedDrawsAreBracketedAndBalanced)
{
	// Masked draws open and close one bracket each, also when the picture
	// leaves the screen or its corners come reversed.
	MaskState.InEffect = 1;
	ASSERT_EQ(0, DrawGraphAt(-5, 700, Graph, 0));
	EXPECT_EQ(0, MaskState.Nesting);
	EXPECT_EQ(0, DrawGraphScaled(100, 90, 10, 20, Graph, 0));
	EXPECT_EQ(0, MaskState.Nesting);
	MaskState.InEffect = 0;
}

TEST_F(Draw, RefusalsAndDrawsOfNothing)
{
	// An empty draw area: nothing is drawn.
	SetDrawClipRect(10, 10, 10, 50);
	MemImg_ClearRect(&Screen(), NULL, 0);
	EXPECT_EQ(0, DrawGraphAt(0, 0, Graph, 0));
	EXPECT_EQ(0, DrawFilledRectangle2D(0, 0, 100, 100, 0xFFFF));
	EXPECT_EQ(0, DrawCircle2D(10, 10, 5, 0xFFFF, 1, 1));
	SetDrawClipRect(0, 0, 1150, 720);
	EXPECT_EQ(0, ((const uint16_t *)(Screen().Pixels + 10 * Screen().Base->Pitch))[10]);
	EXPECT_EQ(0, DrawCircle2D(10, 10, -1, 0xFFFF, 1, 1));

	// No graph: every draw of one is refused, also those that derive one.
	const int32_t none = Graph + 1;
	EXPECT_EQ(-1, DrawGraphAt(0, 0, none, 0));
	EXPECT_EQ(-1, DrawGraphRegionF(0, 0, 0, 0, 4, 4, none, 0, 0, 0));
	EXPECT_EQ(-1, DrawGraphRegionScaledF(0, 0, 9, 9, 0, 0, 4, 4, none, 0));
	EXPECT_EQ(-1, DrawGraphRegion(0, 0, 0, 0, 0, 4, Graph, 0, 0, 0));
	EXPECT_EQ(-1, DrawGraphRegionScaledF(0, 0, 9, 9, 0, 0, 4, 0, Graph, 0));
	EXPECT_EQ(0, DrawGraphRegionF(1.5f, 2.5f, 1, 1, 4, 4, Graph, 0, 1, 0));
	const GraphQuadListParams list = {0, NULL, Graph, 0};
	EXPECT_EQ(0, DrawGraphQuadListF(&list)) << "quad lists draw nothing in software";

	// Without a draw image (before start-up, after a failed mode change)
	// software draws are refused.
	MEMIMG *image = GraphicsSystem.DrawImage;
	GraphicsSystem.DrawImage = NULL;
	EXPECT_EQ(-1, DrawFilledRectangle2D(0, 0, 10, 10, 1));
	EXPECT_EQ(-1, DrawTriangle2D(0, 0, 10, 0, 0, 10, 1, 1));
	EXPECT_EQ(-1, DrawCircle2D(5, 5, 3, 1, 1, 1));
	EXPECT_EQ(-1, DrawGraphAt(0, 0, Graph, 0));
	GraphicsSystem.DrawImage = image;
}

TEST_F(Draw, VertexArraysAreCopiedBeforeTheBackEndSeesThem)
{
	Vertex2D vertices[3] = {};
	for (Vertex2D &v : vertices)
	{
		v.b = v.g = v.r = 200;
		v.a = 100;
	}
	Vertex2D before[3];
	memcpy(before, vertices, sizeof(before));
	EXPECT_EQ(0, DrawVertexArray2D(vertices, 3, 4, ZQ_DRAW_NO_GRAPH, 0)) << "nothing to draw in software";

	GraphicsTest_FakeDevice device;
	for (int bright : {255, 128})
	{
		SetDrawBrightColor(255, 255, bright);
		StandIn_Clear();
		DrawVertexArray2D(vertices, 3, 4, ZQ_DRAW_NO_GRAPH, 0);
		std::vector<int64_t> args = GraphicsTest_LastArgs("D3D9_Hardware_DrawPrimitive2D");
		ASSERT_EQ(9u, args.size());
		const Vertex2D *handed = (const Vertex2D *)(uintptr_t)args[0];
		EXPECT_NE((const Vertex2D *)vertices, handed);
		EXPECT_EQ(0, memcmp(before, vertices, sizeof(before))) << "the caller's vertices stay";
		EXPECT_EQ(3, args[1]);
		EXPECT_EQ(bright == 255 ? 200 : 200 * 128 / 255, handed[2].b);
		EXPECT_EQ(200, handed[2].r);
		EXPECT_EQ(100, handed[2].a);
	}
}

} // namespace
