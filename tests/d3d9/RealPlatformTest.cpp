// The platform functions of the Direct3D 9 back end on the platform's own
// device (Wine's, drawing through llvmpipe): graph textures filled and read
// back, the screen cleared and read back, copies into a graph, shadow maps,
// and rounds of creation and release that leave no reference behind.

#include "D3D9TestUtil.h"

#include "D3D9TestGraph.h"
#include "RecordingBackEnd.h"
#include "ZqGraphicsBackEnd.h"

namespace
{

// Runs the D3D9_Hardware_ calls for graphs, the screen and shadow maps on a real device and judges
// them by the pixels read back. SetUp starts the back end, finds the table index of the ARGB
// format and makes the screen the draw target. The tests then make graphs with MakeTarget, fill or
// copy them, and read single pixels through PixelOf, which locks and unlocks the target each time.
// TearDown ends the back end and expects all reference counts at zero, so a test must release its
// graph textures and shadow maps itself.
class D3D9RealPlatform : public testing::Test
{
protected:
	D3D9TestScreen Screen;
	DrawSettings SavedDraw;
	int32_t SavedBackground[4];
	int32_t SavedKind = 0;
	// Index into D3D9Formats.Formats, not a D3DFORMAT value; -1 means not found yet and keeps the
	// search in SetUp going.
	int ArgbIndex = -1;

	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		Screen = D3D9TestScreen::Save();
		GraphicsSystemState &g = GraphicsSystem;
		SavedDraw = g.Draw;
		SavedBackground[0] = g.BackgroundRed;
		SavedBackground[1] = g.BackgroundGreen;
		SavedBackground[2] = g.BackgroundBlue;
		SavedBackground[3] = g.BackgroundAlpha;
		SavedKind = GraphicsApiKind;
		ASSERT_EQ(0, D3D9_Hardware_Initialize());
		ASSERT_EQ(0, D3D9_Hardware_SetupBaseState());
		// Searched only after the start-up, which fills the table from the device; the first match
		// ends the loop.
		for (int i = 0; i < ZQ_TEXTURE_FORMAT_COUNT && ArgbIndex < 0; i++)
			if (D3D9Formats.Formats[i] == D3DFMT_A8R8G8B8)
				ArgbIndex = i;
		ASSERT_GE(ArgbIndex, 0);
		// The screen is the draw screen, its whole area the draw area.
		DrawSettings &draw = g.Draw;
		draw.RenderTargets[0] = -2;
		draw.RenderTargetSurfaces[0] = 0;
		draw.RenderTargetMips[0] = 0;
		draw.DrawScreenWidth = g.ScreenWidth;
		draw.DrawScreenHeight = g.ScreenHeight;
		draw.DrawArea = RECT{0, 0, g.ScreenWidth, g.ScreenHeight};
	}

	void TearDown() override
	{
		GraphicsApiKind = SavedKind;
		// In a passing test each lock is already given back, so this matters only when a test
		// stopped early.
		D3D9_Hardware_UnlockDrawTarget();
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9_Hardware_Terminate();
		EXPECT_TRUE(D3D9Test_AllCountsZero()) << "references the back end did not give back";
		GraphicsSystemState &g = GraphicsSystem;
		g.Draw = SavedDraw;
		g.BackgroundRed = SavedBackground[0];
		g.BackgroundGreen = SavedBackground[1];
		g.BackgroundBlue = SavedBackground[2];
		g.BackgroundAlpha = SavedBackground[3];
		Screen.Restore();
		D3D9Test_ResetBackEnd();
	}

	// A render-target graph of ARGB pixels with its textures made.
	std::unique_ptr<FakeGraph> MakeTarget(int width, int height)
	{
		std::unique_ptr<FakeGraph> graph(new FakeGraph(width, height, 1));
		graph->Orig.PixelFormat = ArgbIndex;
		graph->Orig.Format.AlphaChannel = 1;
		// EXPECT, because ASSERT cannot be used in a function that returns a value: after a
		// failure the caller still gets the graph, without usable textures.
		EXPECT_EQ(0, D3D9_Hardware_CreateGraphTexture(&graph->Orig, 0));
		return graph;
	}

	static void SetBackground(int red, int green, int blue)
	{
		GraphicsSystemState &g = GraphicsSystem;
		g.BackgroundRed = red;
		g.BackgroundGreen = green;
		g.BackgroundBlue = blue;
		g.BackgroundAlpha = 255;
	}

	// The pixel at (x, y) of a graph (NULL: the screen) as 0xAARRGGBB.
	static uint32_t PixelOf(GraphRecord *graph, int x, int y)
	{
		// Right and bottom are exclusive, so this locks one pixel and image.Pixels points straight
		// at it.
		RECT rect = {x, y, x + 1, y + 1};
		BaseImageRecord image;
		// A failed lock gives a colour that none of the tests expects, so it shows up as a
		// mismatch.
		if (D3D9_Hardware_LockDrawTarget(&rect, &image, -2, graph, 0, 0, 1, 0) < 0)
			return 0x12345678;
		uint32_t value = 0;
		memcpy(&value, image.Pixels, 4);
		D3D9_Hardware_UnlockDrawTarget();
		// The screen's top byte need not hold alpha, so it is forced to FF; a graph's alpha is
		// returned as read.
		return graph != NULL ? value : value | 0xFF000000u;
	}
};

TEST_F(D3D9RealPlatform, AFilledTargetGraphReadsBackItsColour)
{
	std::unique_ptr<FakeGraph> graph = MakeTarget(64, 32);
	EXPECT_EQ(0x00000000u, PixelOf(&graph->Record, 10, 10)) << "made transparent black";
	ASSERT_EQ(0, D3D9_Hardware_FillGraph(&graph->Record, 10, 200, 30, 255, 0));
	// 10, 200, 30 are 0A, C8, 1E in hex, under alpha FF. The two probes are opposite corners of
	// the 64 x 32 graph.
	EXPECT_EQ(0xFF0AC81Eu, PixelOf(&graph->Record, 0, 0));
	EXPECT_EQ(0xFF0AC81Eu, PixelOf(&graph->Record, 63, 31));
	D3D9_Hardware_ReleaseGraphTexture(&graph->Orig);
}

TEST_F(D3D9RealPlatform, AClearedScreenReadsBackTheBackgroundColour)
{
	SetBackground(40, 80, 120);
	ASSERT_EQ(0, D3D9_Hardware_ClearDrawTarget(NULL));
	EXPECT_EQ(0xFF285078u, PixelOf(NULL, 5, 5));

	// A lock of a rectangle of the screen and a read through the graphics
	// core's lock.
	RECT rect = {100, 50, 104, 52};
	BaseImageRecord image;
	ASSERT_EQ(0, D3D9_Hardware_LockDrawTarget(&rect, &image, -2, NULL, 0, 0, 1, 0));
	EXPECT_EQ(4, image.Width);
	EXPECT_EQ(2, image.Height);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 4; x++)
		{
			uint32_t value;
			// Rows are stepped by Pitch, which may be larger than the 16 bytes that four pixels
			// take.
			memcpy(&value, (const uint8_t *)image.Pixels + y * image.Pitch + x * 4, 4);
			EXPECT_EQ(0x285078u, value & 0xFFFFFF) << x << "," << y;
		}
	EXPECT_EQ(0, D3D9_Hardware_UnlockDrawTarget());
	// The core's lock reaches this back end's own table meanwhile.
	Graphics_SetBackEnds(RecordingBackEnd_D3D11(), &D3D9_BackEnd);
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	// EXPECT lets the lines below put the kind and the recording tables back even when the colour
	// is wrong.
	EXPECT_EQ((int)0xFF285078, D3D9_Hardware_GetPixel(7, 9));
	GraphicsApiKind = SavedKind;
	RecordingBackEnd_Install();
}

TEST_F(D3D9RealPlatform, CopiesLandInATargetGraph)
{
	std::unique_ptr<FakeGraph> source = MakeTarget(32, 32), dest = MakeTarget(32, 32);
	ASSERT_EQ(0, D3D9_Hardware_FillGraph(&source->Record, 255, 0, 0, 255, 0));
	ASSERT_EQ(0, D3D9_Hardware_FillGraph(&dest->Record, 0, 0, 255, 255, 0));
	// The 8 x 8 block at (0, 0) goes to (4, 4) and covers 4 to 11 both ways: 4 and 11 turn red, 3
	// and 12 stay blue.
	ASSERT_EQ(0, D3D9_Hardware_CopyDrawTargetToGraph(&dest->Record, &source->Record, 1, 0, 0, 32, 32, 0, 0, 8, 8, 4,
	                                                 4));
	EXPECT_EQ(0xFFFF0000u, PixelOf(&dest->Record, 4, 4));
	EXPECT_EQ(0xFFFF0000u, PixelOf(&dest->Record, 11, 11));
	EXPECT_EQ(0xFF0000FFu, PixelOf(&dest->Record, 12, 12));
	EXPECT_EQ(0xFF0000FFu, PixelOf(&dest->Record, 3, 3));

	// From the screen, with the graph as the draw screen in between.
	SetBackground(1, 2, 3);
	ASSERT_EQ(0, D3D9_Hardware_ClearDrawTarget(NULL));
	ASSERT_EQ(0, D3D9_Hardware_SetDrawTarget(0, 0, 0, &source->Record, NULL, NULL, NULL));
	EXPECT_EQ(source->Set()->Faces[0], D3D9State.RenderTargets[0]);
	// The graph that was the target until now is passed as well, beside the screen's -2.
	ASSERT_EQ(0, D3D9_Hardware_SetDrawTarget(-2, 0, 0, NULL, &source->Record, NULL, NULL));
	ASSERT_EQ(0, D3D9_Hardware_CopyDrawTargetToGraph(&dest->Record, NULL, -2, 0, 0, 0, 0, 0, 0, 32, 32, 0, 0));
	// Only the colour counts here; the alpha copied from the screen is masked out.
	EXPECT_EQ(0xFF010203u, PixelOf(&dest->Record, 20, 20) | 0xFF000000u);

	D3D9_Hardware_ReleaseGraphTexture(&source->Orig);
	D3D9_Hardware_ReleaseGraphTexture(&dest->Orig);
}

TEST_F(D3D9RealPlatform, AShadowMapBecomesTheDrawScreenAndGoesAgain)
{
	ShadowMapRecord map{};
	// Platform points into the record's own tail, so the loop at the end sees every pointer the
	// creation stored.
	map.Platform = map.PlatformTail;
	map.Width = map.Height = 128;
	map.BitDepth = 32;
	ASSERT_EQ(0, D3D9_Hardware_CreateShadowMap(&map)) << "no format for index 44";
	EXPECT_EQ(44, map.FormatIndex);
	EXPECT_NE(nullptr, map.Platform[0]);
	EXPECT_NE(nullptr, map.Platform[1]);
	EXPECT_NE(nullptr, map.Platform[2]);
	ASSERT_EQ(0, D3D9_Hardware_SetDrawTarget(0, 0, 0, NULL, NULL, &map, NULL));
	EXPECT_EQ(D3D9_GetShadowMapSurface(&map), D3D9State.RenderTargets[0]);
	// The screen becomes the target again before the map is released, so the cache does not go on
	// naming a surface that is about to go.
	ASSERT_EQ(0, D3D9_Hardware_SetDrawTarget(-2, 0, 0, NULL, NULL, NULL, &map));
	EXPECT_EQ(0, D3D9_Hardware_ReleaseShadowMap(&map));
	for (void *object : map.PlatformTail)
		EXPECT_EQ(nullptr, object);
}

TEST_F(D3D9RealPlatform, TwentyRoundsOfCreationAndReleaseLeaveNothing)
{
	// Each round ends with empty pools, so the counts to compare with must be taken with empty
	// pools too.
	D3D9_Hardware_ReleaseSysMemPools();
	D3D9LiveObjectCounts before = D3D9LiveObjects;
	for (int n = 0; n < 20; n++)
	{
		SCOPED_TRACE(n);
		std::unique_ptr<FakeGraph> graph = MakeTarget(48, 48);
		// Set after MakeTarget has already made the textures, so the second creation must replace
		// the first set; one left behind would show in the counts.
		graph->Orig.DepthBuffer = 1;
		ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&graph->Orig, 0)) << "again: the depth surface renewed";
		ASSERT_NE(nullptr, graph->Set()->Depth);
		ASSERT_EQ(0, D3D9_Hardware_FillGraph(&graph->Record, n, 0, 0, 255, 0));
		// The round number is the red value, so round 3 expects FF030000 and pixels left from
		// round 2 would fail.
		EXPECT_EQ(0xFF000000u | (uint32_t)n << 16, PixelOf(&graph->Record, 1, 1));
		ShadowMapRecord map{};
		map.Platform = map.PlatformTail;
		map.Width = map.Height = 64;
		map.BitDepth = 32;
		ASSERT_EQ(0, D3D9_Hardware_CreateShadowMap(&map));
		D3D9_Hardware_ReleaseShadowMap(&map);
		D3D9_Hardware_ReleaseGraphTexture(&graph->Orig);
		D3D9_Hardware_ReleaseSysMemPools();
		// Compared kind by kind, so a leak of one kind cannot be hidden by a drop in another.
		for (int kind = 0; kind < D3D9_OBJECT_KIND_COUNT; kind++)
			ASSERT_EQ(before.Counts[kind], D3D9LiveObjects.Counts[kind]) << "kind " << kind;
	}
}

} // namespace
