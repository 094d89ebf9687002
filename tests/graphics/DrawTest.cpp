// DrawTest.cpp
// The drawing API and its common path: each function's software draw
// against the renderer's own routine on a copy of the screen, the hardware
// calls handed to the back end, the subtract emulation, the mask bracket,
// the ring's span table, the rectangle clip and the refusals.

#include "GraphTestUtil.h"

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
