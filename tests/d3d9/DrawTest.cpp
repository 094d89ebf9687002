// The draw path on the fake device: the vertices the graph draws and the
// shapes write into the batch, where the batch is split into draws, the
// grid strip, the draw preparation's texture-alpha switches and states,
// the rectangle outline against the software renderer's, and the flush
// from a loading thread.

#include "D3D9TestUtil.h"
#include "../d3d11/DrawTestGraph.h"
#include "RecordingBackEnd.h"

#include "ZqGraphicsBackEnd.h"
#include "ZqTestAsync.h"

#include <algorithm>
#include <set>
#include <utility>

namespace
{

// One DrawPrimitiveUP the device received, with its vertices.
struct DrawnBatch
{
	// The fields are taken from the recorded call: the D3DPT type, the primitive count and the
	// vertex size in bytes.
	int Type;
	UINT Primitives;
	UINT Stride;
	std::vector<uint8_t> Bytes;

	// Copies the raw bytes into vertices of the wanted type. Nothing checks that this type fits
	// the draw, so the tests compare Stride with the expected size as well; bytes that do not fill
	// a whole vertex are dropped.
	template <typename Vertex> std::vector<Vertex> Vertices(void) const
	{
		std::vector<Vertex> out(Bytes.size() / sizeof(Vertex));
		if (!out.empty())
			memcpy(out.data(), Bytes.data(), out.size() * sizeof(Vertex));
		return out;
	}
};

typedef std::vector<std::pair<float, float>> Points;

const uint64_t DISABLE_OP = D3DTOP_DISABLE;

// Draws run against the fake device attached directly, without the device set-up, so the draw
// state that a start would prepare is built by hand in SetUp. TearDown puts the saved global
// settings back.
class D3D9DrawTest : public D3D9FakeTest
{
public:
	DrawSettings SavedDraw;
	int32_t SavedShaders = 0;
	int32_t SavedHardware = 0;
	std::vector<IDirect3DTexture9 *> Textures;
	// The number of DrawPrimitiveUP calls already handed out by Flush. The device's record keeps
	// growing, and this marks where the next Flush starts reading.
	size_t Seen = 0;

	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		AttachDevice();
		SavedDraw = GraphicsSystem.Draw;
		SavedShaders = GraphicsSystem.ShadersUsable;
		SavedHardware = GraphicsSystem.HardwareRendering;
		// Without shaders the draws take the fixed-function path, whose stage and render states
		// the tests read back.
		GraphicsSystem.ShadersUsable = 0;
		GraphicsSystem.HardwareRendering = 1;
		// The flush rule reaches this back end, as once it is chosen.
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), &D3D9_BackEnd);

		D3D9Test_PlainDrawSettings(320, 240);

		D3D9_Batch_Initialize();
		// An empty cache with both marks set makes the first preparation send its states in full
		// instead of trusting old values. The mode -1 stands for an alpha test that is switched
		// off.
		D3D9DrawCache = D3D9DrawSettingCache{};
		D3D9DrawCache.AlphaTestMode = -1;
		D3D9DrawCache.RebuildStages = 1;
		D3D9DrawCache.Changed = 1;
		// Direct3D 9 puts pixel centres on whole coordinates, so graph corners move half a pixel
		// up and left to make texels fall on pixels.
		D3D9PixelCentre = D3D9PixelCentreOffsets{-0.5f, -0.5f};
		// Works out D3D9DrawColor from the draw settings, so it has to come after the plain
		// settings are in place.
		ASSERT_EQ(0, D3D9_Hardware_RefreshDrawColor());
		for (int i = 0; i < 3; i++)
		{
			IDirect3DTexture9 *texture = NULL;
			ASSERT_EQ(D3D_OK, D3D9_Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, NULL));
			Textures.push_back(texture);
		}
		// Drops the calls made during the set-up, so that a test counts only its own.
		ClearCalls();
	}

	void TearDown() override
	{
		// The hook goes first: a test may have given it references to its own locals, which are
		// gone by now, and the releases below may still reach the device.
		Device.FailIf = nullptr;
		// The textures belong to the fixture; the test graphs only point at them.
		for (IDirect3DTexture9 *texture : Textures)
			D3D9_Com_Release_Async(texture, 0);
		D3D9DrawCache = D3D9DrawSettingCache{};
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), RecordingBackEnd_D3D9());
		GraphicsSystem.Draw = SavedDraw;
		GraphicsSystem.ShadersUsable = SavedShaders;
		GraphicsSystem.HardwareRendering = SavedHardware;
		D3D9Platform.Device = NULL;
		Device.Release();
		D3D9FakeTest::TearDown();
	}

	// Draws what is batched and hands over the draws since the last call.
	std::vector<DrawnBatch> Flush(void)
	{
		// A non-fatal check, because the fatal ones of the test library need a function that
		// returns void.
		EXPECT_EQ(0, D3D9_Hardware_FlushVertices(0));
		std::vector<FakeD3D9Call> calls = Device.CallsOf("DrawPrimitiveUP");
		std::vector<DrawnBatch> out;
		// DrawnVertices runs parallel to the DrawPrimitiveUP calls, so one index serves both.
		for (; Seen < calls.size(); Seen++)
			out.push_back(DrawnBatch{(int)calls[Seen].Values[0], (UINT)calls[Seen].Values[1],
			                         (UINT)calls[Seen].Values[3], Device.DrawnVertices[Seen]});
		return out;
	}

	uint64_t Render(D3DRENDERSTATETYPE state) const
	{
		// Takes the last value sent for this state, which still holds if a later preparation left
		// it unsent as unchanged. A state that was never sent gives all bits set, which equals
		// none of the expected values.
		std::vector<uint64_t> values = Device.ValuesOf("SetRenderState", {(uint64_t)state});
		return values.empty() ? ~0ull : values.back();
	}
};

// A 40 x 40 graph on a 64 x 64 texture.
struct Graph40 : TestGraph
{
	Graph40(IDirect3DTexture9 *texture, bool alpha = false, bool alphaTest = false)
	    : TestGraph(40, 40, 64, 1, alpha, alphaTest)
	{
		// One piece, so one texture carries the whole picture; 40 of its 64 texels are used, which
		// puts the far edge at 40 / 64 = 0.625.
		Platforms[0].Objects[0] = texture;
	}
};

} // namespace

TEST_F(D3D9DrawTest, TwoEqualGraphDrawsGoOutAsOneDrawOfTwelveVertices)
{
	Graph40 graph(Textures[0]);
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(10, 20, 10.0f, 20.0f, &graph.Record, NULL, 0, 1));
	// Counted after the first draw, whose preparation may call the device. The second draw needs
	// the same state, so it must add no call at all until the flush.
	size_t calls = Device.Calls.size();
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(100, 20, 100.0f, 20.0f, &graph.Record, NULL, 0, 1));
	EXPECT_EQ(calls, Device.Calls.size()) << "the second draw only writes vertices";

	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	EXPECT_EQ(D3DPT_TRIANGLELIST, drawn[0].Type);
	EXPECT_EQ(4u, drawn[0].Primitives);
	// Position with rhw takes 16 bytes, the colour 4 and one pair of texture coordinates 8.
	EXPECT_EQ(28u, drawn[0].Stride);
	// The vertex format bits: 0x004 for transformed positions, 0x040 for the diffuse colour and
	// 0x100 for one texture.
	EXPECT_EQ((uint64_t)0x144, Device.ValuesOf("SetFVF", {}).back());
	std::vector<Vertex2D> v = drawn[0].Vertices<Vertex2D>();
	ASSERT_EQ(12u, v.size());
	// Pixel centres lie on whole coordinates: the corners go half a pixel
	// up and left.
	const float expected[6][4] = {{9.5f, 19.5f, 0, 0},           {49.5f, 19.5f, 0.625f, 0},
	                              {9.5f, 59.5f, 0, 0.625f},      {49.5f, 59.5f, 0.625f, 0.625f},
	                              {9.5f, 59.5f, 0, 0.625f},      {49.5f, 19.5f, 0.625f, 0}};
	// The corners come as top-left, top-right, bottom-left, then bottom-right, bottom-left,
	// top-right. The graph at x 10 reaches from 9.5 to 49.5; the second quad is the same one moved
	// right by 90.
	for (int i = 0; i < 6; i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(expected[i][0], v[i].x);
		EXPECT_EQ(expected[i][1], v[i].y);
		EXPECT_EQ(expected[i][2], v[i].u);
		EXPECT_EQ(expected[i][3], v[i].v);
		EXPECT_EQ(0.2f, v[i].z);
		EXPECT_EQ(1.0f, v[i].rhw);
		EXPECT_EQ(expected[i][0] + 90.0f, v[i + 6].x);
	}
}

TEST_F(D3D9DrawTest, EveryVertexOfAGraphQuadTakesTheDrawColour)
{
	// The batch buffer still holds the white quad of the first draw; the
	// second draw's colour must reach all six vertices, not only the
	// first of each triangle.
	Graph40 graph(Textures[0]);
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	Flush();
	GraphicsSystem.Draw.BrightColor = 0x102030;
	GraphicsSystem.Draw.BlendMode = 1;
	GraphicsSystem.Draw.BlendParam = 0x80;
	// The settings were written directly, so the stored colour has to be refreshed before a draw
	// can use it. The blend parameter 0x80 becomes the alpha above the brightness 0x102030.
	ASSERT_EQ(0, D3D9_Hardware_RefreshDrawColor());
	EXPECT_EQ(0x80102030u, D3D9DrawColor);
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	// A second way of writing a quad, with the same texture and state, so both quads share one
	// draw and both are checked for the colour.
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphQuadF(0, 0, 40, 0, 0, 40, 40, 40, &graph.Record, NULL, 0, 0));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	std::vector<Vertex2D> v = drawn[0].Vertices<Vertex2D>();
	ASSERT_EQ(12u, v.size());
	for (size_t i = 0; i < v.size(); i++)
	{
		uint32_t color;
		// The four colour bytes start at b, so on a little-endian machine they read as one word
		// with alpha on top.
		memcpy(&color, &v[i].b, 4);
		EXPECT_EQ(0x80102030u, color) << "vertex " << i;
	}
}

TEST_F(D3D9DrawTest, WhatComesBetweenTwoDrawsDecidesWhetherTheBatchSplits)
{
	struct Case
	{
		const char *Name;
		// A plain function pointer, so the lambdas cannot capture anything and get the fixture
		// passed in to reach its textures.
		void (*Between)(D3D9DrawTest *test);
		// The primitive count of each draw, in order. A quad has two, so {4} means the batch
		// stayed whole and {2, 2} that it was split once.
		std::vector<UINT> Primitives;
	};
	// Raising StateChanged alone does not split the batch, because the preparation compares
	// values. The rows for another texture and for a shape draw something themselves, which is why
	// they end with three draws.
	const Case cases[] = {
		{"nothing", [](D3D9DrawTest *) {}, {4}},
		{"the same blend mode again", [](D3D9DrawTest *) { GraphicsSystem.StateChanged = 1; }, {4}},
		{"blend mode",
		 [](D3D9DrawTest *) {
			 GraphicsSystem.Draw.BlendMode = 1;
			 GraphicsSystem.StateChanged = 1;
		 },
		 {2, 2}},
		{"another texture",
		 [](D3D9DrawTest *test) {
			 Graph40 other(test->Textures[1]);
			 D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &other.Record, NULL, 0, 1);
		 },
		 {2, 2, 2}},
		{"a shape", [](D3D9DrawTest *) { D3D9_Hardware_FillRectangle(0, 0, 5, 5, 0xFFFFFF); }, {2, 2, 2}},
		{"a state of the cache", [](D3D9DrawTest *) { D3D9_State_SetFillMode(D3DFILL_WIREFRAME); }, {2, 2}},
	};
	Graph40 graph(Textures[0]);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		// The row before may have left another blend mode or wireframe behind. Both are put back
		// and the batch emptied before the first draw, so that a split can only come from this
		// row's step.
		GraphicsSystem.Draw.BlendMode = 0;
		GraphicsSystem.StateChanged = 1;
		D3D9_State_SetFillMode(D3DFILL_SOLID);
		Flush();
		ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(10, 10, 10.0f, 10.0f, &graph.Record, NULL, 0, 1));
		c.Between(this);
		ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(60, 10, 60.0f, 10.0f, &graph.Record, NULL, 0, 1));
		std::vector<UINT> primitives;
		for (const DrawnBatch &drawn : Flush())
			primitives.push_back(drawn.Primitives);
		EXPECT_EQ(c.Primitives, primitives);
	}
}

TEST_F(D3D9DrawTest, BlendGraphsComingAndGoingRebuildTheStagesOfTheNextDraw)
{
	// The blend graph: a picture on a texture of its own.
	Graph40 blend(Textures[2]);
	// The blend graph's record gets its own tile by hand, so that its texture can be found when a
	// blended draw needs it.
	blend.Orig.Hard.TileCount = 1;
	blend.Orig.Hard.Tiles = blend.Tiles;
	// The first value is how far the blend has gone. At 255 the wipe sends no draw of its own, so
	// the next draw has to set up the stages although nothing reached the device in between.
	const int crossFade[2] = {128, 0}, wipeEnd[2] = {255, 1};
	struct Case
	{
		const char *Name;
		// The blend graph and its settings of the first draw.
		int Type;
		const int *Params;
		size_t FirstDraws;
		// Before the second draw: the blend graph cleared, or another type
		// set.
		bool Clear;
		int NextType;
		const int *NextParams;
		// The second draw.
		uint64_t Stride, Stage1ColorOp;
	};
	const Case cases[] = {
		{"the same graph drawn twice around clearing a cross-fade", 0, crossFade, 1, true, 0, nullptr, 28, DISABLE_OP},
		{"a draw after a wipe at 255, the blend graph cleared", 1, wipeEnd, 0, true, 0, nullptr, 28, DISABLE_OP},
		{"a draw after a wipe at 255, a cross-fade set", 1, wipeEnd, 0, false, 0, crossFade, 40,
		 D3DTOP_BLENDFACTORALPHA},
	};
	Graph40 graph(Textures[0]);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		Flush();
		ASSERT_EQ(0, D3D9_Hardware_SetBlendGraph(&blend.Record, c.Type, c.Params));
		ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(10, 10, 10.0f, 10.0f, &graph.Record, &blend.Record, 0, 1));
		EXPECT_EQ(c.FirstDraws, Flush().size());
		if (c.Clear)
		{
			// Clearing marks the stages for rebuilding as well as zeroing the size; otherwise the
			// next plain draw would still go out with the blend stages.
			ASSERT_EQ(0, D3D9_Hardware_SetBlendGraph(NULL, 0, crossFade));
			EXPECT_EQ(0, D3D9DrawCache.BlendWidth);
			EXPECT_EQ(0, D3D9DrawCache.BlendHeight);
			ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(10, 10, 10.0f, 10.0f, &graph.Record, NULL, 0, 1));
		}
		else
		{
			ASSERT_EQ(0, D3D9_Hardware_SetBlendGraph(&blend.Record, c.NextType, c.NextParams));
			ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(10, 10, 10.0f, 10.0f, &graph.Record, &blend.Record, 0, 1));
		}
		std::vector<DrawnBatch> drawn = Flush();
		ASSERT_EQ(1u, drawn.size()) << "the second draw reaches the device";
		EXPECT_EQ(c.Stride, drawn[0].Stride);
		std::vector<uint64_t> ops = Device.ValuesOf("SetTextureStageState", {1, D3DTSS_COLOROP});
		ASSERT_FALSE(ops.empty());
		EXPECT_EQ(c.Stage1ColorOp, ops.back());
		std::vector<uint64_t> stage0 = Device.ValuesOf("SetTexture", {0});
		ASSERT_FALSE(stage0.empty());
		// In a cross-fade the blend graph's texture sits in stage 0; in a plain draw the graph's
		// own texture does.
		EXPECT_EQ((uint64_t)(uintptr_t)(c.Clear ? Textures[0] : Textures[2]), stage0.back());
		// Leaves no blend graph behind for the next row.
		ASSERT_EQ(0, D3D9_Hardware_SetBlendGraph(NULL, 0, crossFade));
	}
}

TEST_F(D3D9DrawTest, TheThreeHundredNinetiethQuadStartsANewBatch)
{
	// The buffer holds 2340 vertices, exactly 390 quads, but a quad that would fill it to the last
	// place starts a new batch. The first draw therefore has 389 quads, or 2334 vertices, and the
	// last quad goes out alone.
	Graph40 graph(Textures[0]);
	for (int i = 0; i < 390; i++)
		ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(2u, drawn.size());
	EXPECT_EQ(2334u, drawn[0].Bytes.size() / 28);
	EXPECT_EQ(6u, drawn[1].Bytes.size() / 28);
	EXPECT_EQ(2340, ZQ_D3D9_VERTEX_CAPACITIES[1]);
}

TEST_F(D3D9DrawTest, GraphsAtTheAreaEdgeAreClippedWithTheirTexels)
{
	// Area 320 x 240; the graph 40 x 40 on a 64 x 64 texture.
	struct Case
	{
		int X, Y;
		size_t Vertices;
		float Left, Right, Ul, Ur, Top, Vt;
	};
	// Whether to clip is decided on the whole coordinates, while the cut is made after the
	// half-pixel shift. At x 281 the right edge is 321, beyond the area, so 320.5 is cut back to
	// 320 and half a texel is lost: 39.5 of 64. At -5 the left edge -5.5 moves to 0 and 5.5 texels
	// go.
	const Case cases[] = {
		{280, 200, 6, 279.5f, 319.5f, 0, 40 / 64.0f, 199.5f, 0},        // touching right and bottom: unclipped
		{281, 200, 6, 280.5f, 320, 0, 39.5f / 64.0f, 199.5f, 0},        // one pixel further: clipped
		{-5, -8, 6, 0, 34.5f, 5.5f / 64.0f, 40 / 64.0f, 0, 8.5f / 64.0f}, // over the left and top edges
		{320, 0, 0, 0, 0, 0, 0, 0, 0},                                  // right of the area
		{-40, 0, 0, 0, 0, 0, 0, 0, 0},                                  // left of it, touching
		{0, 240, 0, 0, 0, 0, 0, 0, 0},                                  // below it
	};
	Graph40 graph(Textures[0]);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y);
		ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(c.X, c.Y, (float)c.X, (float)c.Y, &graph.Record, NULL, 0, 1));
		std::vector<DrawnBatch> drawn = Flush();
		ASSERT_EQ(c.Vertices, drawn.empty() ? 0u : drawn[0].Bytes.size() / 28);
		// A graph wholly outside, or only touching the left edge from outside, succeeds but sends
		// no vertices.
		if (c.Vertices == 0)
			continue;
		std::vector<Vertex2D> v = drawn[0].Vertices<Vertex2D>();
		EXPECT_FLOAT_EQ(c.Left, v[0].x);
		// Vertex 3 is the bottom-right corner, vertex 0 the top-left.
		EXPECT_FLOAT_EQ(c.Right, v[3].x);
		EXPECT_FLOAT_EQ(c.Ul, v[0].u);
		EXPECT_FLOAT_EQ(c.Ur, v[3].u);
		EXPECT_FLOAT_EQ(c.Top, v[0].y);
		EXPECT_FLOAT_EQ(c.Vt, v[0].v);
	}
}

TEST_F(D3D9DrawTest, ScaledAndQuadDrawsPlaceTheirPieces)
{
	// Two pieces of 20 x 40 on textures of 32.
	TestGraph graph(40, 40, 32, 2);
	graph.Platforms[0].Objects[0] = Textures[0];
	graph.Platforms[1].Objects[0] = Textures[1];
	// Both x values are 10, so the target has no width and the draw is refused.
	EXPECT_EQ(-1, D3D9_Hardware_DrawGraphScaled(10, 10, 10, 90, 10.0f, 10.0f, 10.0f, 90.0f, &graph.Record, NULL, 0,
	                                            1));

	// Mirrored and doubled: the first piece lands on the right, and the
	// right edge cut at 320 takes its texels along at the scale.
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphScaled(330, 0, 250, 80, 330.0f, 0.0f, 250.0f, 80.0f, &graph.Record, NULL, 0,
	                                           1));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(2u, drawn.size()) << "one draw per texture";
	std::vector<Vertex2D> first = drawn[0].Vertices<Vertex2D>(), second = drawn[1].Vertices<Vertex2D>();
	EXPECT_FLOAT_EQ(320.0f, first[0].x);
	EXPECT_FLOAT_EQ(4.75f / 32.0f, first[0].u) << "9.5 pixels at scale 2 are 4.75 texels of 32";
	// The piece's 20 pixels are doubled, so it reaches from 330 to 290, and the half-pixel shift
	// gives 289.5. The second piece continues from there to 249.5.
	EXPECT_FLOAT_EQ(289.5f, first[3].x);
	EXPECT_FLOAT_EQ(79.5f, first[3].y);
	EXPECT_FLOAT_EQ(249.5f, second[3].x);

	// The free quad of several pieces: each piece's corners interpolated
	// from the quad's, drawn as a plain quad where it is a parallelogram.
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphQuadF(0.0f, 0.0f, 80.0f, 10.0f, 0.0f, 40.0f, 80.0f, 50.0f, &graph.Record,
	                                          NULL, 0, 0));
	drawn = Flush();
	ASSERT_EQ(2u, drawn.size());
	std::vector<Vertex2D> left = drawn[0].Vertices<Vertex2D>();
	// The first piece ends in the middle of the quad's top edge, which runs from (0, 0) to (80,
	// 10), hence (40, 5). The corners of the free quad are not moved by half a pixel.
	EXPECT_FLOAT_EQ(40.0f, left[1].x);
	EXPECT_FLOAT_EQ(5.0f, left[1].y);
	EXPECT_FLOAT_EQ(0.0625f / 32.0f, left[0].u) << "pulled in by a sixteenth of a texel";

	// An integer quad that is an upright rectangle is a scaled draw.
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphQuad(10, 10, 50, 10, 10, 50, 50, 50, &graph.Record, NULL, 0, 1));
	drawn = Flush();
	ASSERT_EQ(2u, drawn.size());
	EXPECT_FLOAT_EQ(9.5f, drawn[0].Vertices<Vertex2D>()[0].x);

	// A quadrilateral that is no parallelogram becomes an 8 x 8 grid: seven
	// row pairs of 16 indices joined by two, in one strip.
	Graph40 one(Textures[2]);
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphQuadF(0.0f, 0.0f, 80.0f, 0.0f, 20.0f, 40.0f, 60.0f, 60.0f, &one.Record, NULL,
	                                          0, 0));
	ASSERT_EQ(1u, Device.DrawnIndices.size());
	EXPECT_EQ(7u * 16 + 6 * 2, Device.DrawnIndices[0].size());
	std::vector<FakeD3D9Call> grid = Device.CallsOf("DrawIndexedPrimitiveUP");
	// A strip of 124 indices makes 122 triangles over the 64 grid points.
	EXPECT_EQ(std::vector<uint64_t>({D3DPT_TRIANGLESTRIP, 0, 64, 122, D3DFMT_INDEX16, 28}), grid[0].Values);
	// The grid goes straight to the device and leaves nothing in the batch.
	EXPECT_TRUE(Flush().empty());
}

TEST_F(D3D9DrawTest, GridStripsKeepToTheirIndexLimit)
{
	// A row pair takes 2 x columns + 2 indices, and one draw at most 1000:
	// 499 columns are the widest grid.
	struct Case
	{
		int Columns, Rows, Result;
		size_t Draws;
	};
	// With 499 columns a single pair takes exactly 1000 indices, so a third row needs a second
	// draw. With 240 columns two pairs and their joint take 480 + 2 + 480 = 962 and still fit into
	// one. Fewer than two columns or rows make no grid and are refused.
	const Case cases[] = {
		{1, 8, -1, 0}, {8, 1, -1, 0}, {2, 2, 0, 1}, {499, 2, 0, 1}, {499, 3, 0, 2}, {500, 2, -1, 0}, {240, 3, 0, 1},
	};
	// Enough for the largest grid that is drawn, 499 x 3. The positions stay zero, since only the
	// indices are looked at.
	std::vector<Vertex2D> vertices(500 * 3);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.Columns << " x " << c.Rows);
		Device.DrawnIndices.clear();
		EXPECT_EQ(c.Result, D3D9_DrawGraphGridStrip(vertices.data(), c.Columns, c.Rows));
		ASSERT_EQ(c.Draws, Device.DrawnIndices.size());
		for (const std::vector<uint16_t> &indices : Device.DrawnIndices)
		{
			EXPECT_LE(indices.size(), 1000u);
			for (uint16_t index : indices)
				EXPECT_LT(index, c.Columns * c.Rows);
		}
	}
	// The pairs of the 3-row grid: row 1 over row 0, joined to row 2 over
	// row 1 by the repeated last index and the next pair's first.
	Device.DrawnIndices.clear();
	ASSERT_EQ(0, D3D9_DrawGraphGridStrip(vertices.data(), 2, 3));
	ASSERT_EQ(1u, Device.DrawnIndices.size());
	// The repeated 1 and 4 give triangles with two equal corners, which cover nothing, so the
	// strip moves on to the next row pair without a visible seam.
	EXPECT_EQ(std::vector<uint16_t>({2, 0, 3, 1, 1, 4, 4, 2, 5, 3}), Device.DrawnIndices[0]);
}

TEST_F(D3D9DrawTest, ShapesWriteTheirVertexLists)
{
	struct Case
	{
		const char *Name;
		int (*Draw)(void);
		int Type;
		Points Expected;
	};
	// The outline's four strips meet without overlapping: the sides start below the top strip and
	// the bottom one lies between them. No pixel is drawn twice, which would show under alpha
	// blending. Line rows reach half a pixel beyond each end: the filled circle at x 5 draws 3.5
	// to 6.5 for the pixels 4 to 6.
	const Case cases[] = {
		{"filled rectangle, corners in any order", [] { return D3D9_Hardware_FillRectangle(30, 40, 10, 20, 0xFFFFFF); },
		 D3DPT_TRIANGLELIST, {{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}}},
		{"filled rectangle half outside", [] { return D3D9_Hardware_FillRectangle(-10, -10, 10, 10, 0xFFFFFF); },
		 D3DPT_TRIANGLELIST, {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {0, 10}, {10, 0}}},
		{"filled rectangle outside", [] { return D3D9_Hardware_FillRectangle(400, 0, 500, 10, 0xFFFFFF); },
		 D3DPT_TRIANGLELIST, {}},
		{"outline", [] { return D3D9_Hardware_DrawRectangleOutline(10, 10, 30, 20, 0xFFFFFF); }, D3DPT_TRIANGLELIST,
		 {{10, 10}, {30, 10}, {10, 11}, {30, 11}, {10, 11}, {30, 10},     // top
		  {29, 11}, {30, 11}, {29, 20}, {30, 20}, {29, 20}, {30, 11},     // right
		  {10, 11}, {11, 11}, {10, 20}, {11, 20}, {10, 20}, {11, 11},     // left
		  {11, 19}, {29, 19}, {11, 20}, {29, 20}, {11, 20}, {29, 19}}},   // bottom
		{"triangle outline", [] { return D3D9_Hardware_DrawTriangle(0, 0, 10, 0, 0, 10, 0xFFFFFF, 0); },
		 D3DPT_LINELIST, {{0, 0}, {10, 0}, {10, 0}, {0, 10}, {0, 10}, {0, 0}}},
		{"triangle, cull none", [] { return D3D9_Hardware_DrawTriangle(0, 0, 0, 10, 10, 0, 0xFFFFFF, 1); },
		 D3DPT_TRIANGLELIST, {{0, 0}, {0, 10}, {10, 0}}},
		{"triangle, cull 1, clockwise",
		 [] {
			 // The mode holds for this one draw only and goes back to 0 for the rows after it.
			 // With culling on, the second and third corners arrive exchanged.
			 GraphicsSystem.Draw.CullMode = 1;
			 int result = D3D9_Hardware_DrawTriangle(0, 0, 0, 10, 10, 0, 0xFFFFFF, 1);
			 GraphicsSystem.Draw.CullMode = 0;
			 return result;
		 },
		 D3DPT_TRIANGLELIST, {{0, 0}, {10, 0}, {0, 10}}},
		{"circle of radius 0", [] { return D3D9_Hardware_DrawCircle(5, 6, 0, 0xFFFFFF, 0, 0, 0); }, D3DPT_POINTLIST,
		 {{5, 6}, {5, 6}, {5, 6}, {5, 6}}},
		{"filled circle of radius 1, cut by the area's top",
		 [] { return D3D9_Hardware_DrawCircle(5, 0, 1, 0xFFFFFF, 1, 0, 0); }, D3DPT_LINELIST,
		 {{3.5f, 0}, {6.5f, 0}, {4.5f, 1}, {5.5f, 1}}},
		{"ring of radius 3, two wide", [] { return D3D9_Hardware_DrawCircleThick(10, 10, 3, 0xFFFFFF, 2); },
		 D3DPT_LINELIST, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ASSERT_EQ(0, c.Draw());
		std::vector<DrawnBatch> drawn = Flush();
		// An empty list has two meanings: for lines the points are not spelled out and only their
		// pairing is checked, for the other types nothing may be drawn.
		if (c.Expected.empty() && c.Type != D3DPT_LINELIST)
		{
			EXPECT_TRUE(drawn.empty());
			continue;
		}
		ASSERT_EQ(1u, drawn.size());
		EXPECT_EQ(c.Type, drawn[0].Type);
		// No texture coordinates: 16 bytes of position with rhw and 4 of colour.
		EXPECT_EQ(20u, drawn[0].Stride);
		std::vector<D3D9Vertex2DColor> v = drawn[0].Vertices<D3D9Vertex2DColor>();
		for (const D3D9Vertex2DColor &one : v)
			EXPECT_EQ(0xFFFFFFFFu, one.Color);
		if (c.Expected.empty())
		{
			EXPECT_EQ(0u, v.size() % 2);
			EXPECT_GT(v.size(), 0u);
			continue;
		}
		Points points;
		for (const D3D9Vertex2DColor &one : v)
			points.push_back({one.X, one.Y});
		EXPECT_EQ(c.Expected, points);
	}
	// A ring has to be at least two wide; a width of 1 is refused here.
	EXPECT_EQ(-1, D3D9_Hardware_DrawCircleThick(10, 10, 3, 0xFFFFFF, 1));
}

TEST_F(D3D9DrawTest, AFilledCircleSendsEachRowOnce)
{
	// The largest radius reaches from row 20 to row 220 around the centre at 120, inside the 240
	// rows of the area, so no row is lost to clipping.
	for (int r : {1, 2, 7, 30, 100})
	{
		SCOPED_TRACE(r);
		ASSERT_EQ(0, D3D9_Hardware_DrawCircle(160, 120, r, 0xFFFFFF, 1, 0, 0));
		std::vector<DrawnBatch> drawn = Flush();
		std::set<float> rows;
		size_t lines = 0;
		for (const DrawnBatch &batch : drawn)
			for (const D3D9Vertex2DColor &v : batch.Vertices<D3D9Vertex2DColor>())
			{
				rows.insert(v.Y);
				lines++;
			}
		// A radius of 7 covers 15 rows. Two vertices per row mean one line each; a row sent twice
		// would show through a blended circle.
		EXPECT_EQ((size_t)(2 * r + 1), rows.size());
		EXPECT_EQ(rows.size() * 2, lines) << "one line per row";
	}
}

TEST_F(D3D9DrawTest, RectangleOutlinesLightWhatTheSoftwareRendererLights)
{
	// The software renderer draws into its own screen here; the back end's
	// strips are turned into the pixels they cover.
	struct Case
	{
		int X1, Y1, X2, Y2;
	};
	// The same rectangle from all four corner orders, then outlines one pixel or none in size, and
	// two with no width or no height.
	const Case cases[] = {{4, 5, 20, 14}, {20, 5, 4, 14}, {4, 14, 20, 5}, {20, 14, 4, 5},
	                      {8, 8, 9, 9},   {9, 9, 8, 8},   {8, 8, 8, 8},   {6, 3, 6, 12}, {3, 6, 12, 6}};
	// Larger than the greatest coordinate used, 20, so no lit pixel is missed.
	const int size = 24;
	int litCases = 0;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.X1 << ", " << c.Y1 << " - " << c.X2 << ", " << c.Y2);
		std::set<std::pair<int, int>> software, hardware;
		// Sends the clear and the rectangle to the software renderer. The kind goes back to
		// Direct3D 9 before the hardware half of the case.
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.HardwareRendering = 0;
		ASSERT_EQ(0, ClearDrawTarget(NULL));
		ASSERT_EQ(0, DrawRectangle2D(c.X1, c.Y1, c.X2, c.Y2, 0xFFFFFF, 0));
		for (int y = 0; y < size; y++)
			for (int x = 0; x < size; x++)
				if ((ReadDrawTargetPixel(x, y) & 0xFFFFFF) != 0)
					software.insert({x, y});
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
		GraphicsSystem.HardwareRendering = 1;

		ASSERT_EQ(0, D3D9_Hardware_DrawRectangleOutline(c.X1, c.Y1, c.X2, c.Y2, 0xFFFFFF));
		std::vector<DrawnBatch> drawn = Flush();
		ASSERT_EQ(software.empty() ? 0u : 1u, drawn.size());
		std::vector<D3D9Vertex2DColor> v = drawn.empty() ? std::vector<D3D9Vertex2DColor>()
		                                                 : drawn[0].Vertices<D3D9Vertex2DColor>();
		// Four strips of two triangles each.
		ASSERT_EQ(drawn.empty() ? 0u : 24u, v.size());
		for (size_t q = 0; q + 6 <= v.size(); q += 6)
		{
			// Each strip is an upright rectangle: its pixels are those whose
			// top-left lies inside it.
			float left = v[q].X, right = v[q].X, top = v[q].Y, bottom = v[q].Y;
			for (size_t k = q; k < q + 6; k++)
			{
				left = std::min(left, v[k].X), right = std::max(right, v[k].X);
				top = std::min(top, v[k].Y), bottom = std::max(bottom, v[k].Y);
			}
			// The right and bottom edges are left out, so a strip from 10 to 11 covers just pixel
			// 10.
			for (int y = (int)top; y < (int)bottom; y++)
				for (int x = (int)left; x < (int)right; x++)
					hardware.insert({x, y});
		}
		EXPECT_EQ(software, hardware);
		litCases += software.empty() ? 0 : 1;
	}
	// Guards against a comparison of empty sets: of the nine cases only the one with equal corners
	// may light nothing.
	EXPECT_EQ(8, litCases) << "only the one-pixel outline lights nothing";
}

TEST_F(D3D9DrawTest, ThePreparationChoosesTheTextureAlphaSwitchesAndStates)
{
	// Switch A tests by the texture's alpha, B blends by it.
	const int transparent = ZQ_D3D9_PREPARE_TRANSPARENT | ZQ_D3D9_PREPARE_TEXTURE;
	struct Case
	{
		const char *Name;
		int Flags, BlendMode, DrawMode;
		int A, B;
	};
	// The alpha test suits hard edges read texel by texel. Bilinear filtering mixes alpha at the
	// edges, so blending takes over unless the draw is pixel-exact. Blend mode 1 also turns the
	// test into blending, while mode 8 keeps it.
	const Case cases[] = {
		{"opaque draw", ZQ_D3D9_PREPARE_TEXTURE | ZQ_D3D9_PREPARE_ALPHA, 0, 0, 0, 0},
		{"transparent without alpha", transparent, 0, 0, 0, 0},
		{"alpha channel", transparent | ZQ_D3D9_PREPARE_ALPHA, 0, 0, 0, 1},
		{"transparent-colour test", transparent | ZQ_D3D9_PREPARE_ALPHA_TEST, 0, 0, 1, 0},
		{"test under a blend mode", transparent | ZQ_D3D9_PREPARE_ALPHA_TEST, 1, 0, 0, 1},
		{"test under blend mode 8", transparent | ZQ_D3D9_PREPARE_ALPHA_TEST, 8, 0, 1, 0},
		{"test, bilinear", transparent | ZQ_D3D9_PREPARE_ALPHA_TEST, 0, 1, 0, 1},
		{"test, bilinear but pixel-exact", transparent | ZQ_D3D9_PREPARE_ALPHA_TEST | ZQ_D3D9_PREPARE_PIXEL_EXACT, 0,
		 1, 1, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		GraphicsSystem.Draw.BlendMode = c.BlendMode;
		GraphicsSystem.Draw.DrawMode = c.DrawMode;
		ASSERT_EQ(0, D3D9_Draw_Prepare(c.Flags));
		EXPECT_EQ(c.A, D3D9DrawCache.TextureAlphaTest);
		EXPECT_EQ(c.B, D3D9DrawCache.TextureAlphaBlend);
		EXPECT_EQ(c.Flags, D3D9DrawCache.PreparedFlags);
		// The preparation has taken in all pending changes, so the next draw with the same flags
		// need not repeat it.
		EXPECT_EQ(0, D3D9DrawCache.Changed);
	}

	// Shading, culling, depth and colour modulation follow the flags.
	GraphicsSystem.Draw.CullMode = 2;
	GraphicsSystem.Draw.ZEnable3D = 1;
	GraphicsSystem.Draw.ZWrite3D = 1;
	GraphicsSystem.Draw.ZFunc3D = D3DCMP_LESS;
	ASSERT_EQ(0, D3D9_Draw_Prepare(ZQ_D3D9_PREPARE_GOURAUD | ZQ_D3D9_PREPARE_CULL | ZQ_D3D9_PREPARE_DEPTH_3D));
	EXPECT_EQ((uint64_t)D3DSHADE_GOURAUD, Render(D3DRS_SHADEMODE));
	EXPECT_EQ((uint64_t)D3DCULL_CW, Render(D3DRS_CULLMODE));
	EXPECT_EQ((uint64_t)D3DZB_TRUE, Render(D3DRS_ZENABLE));
	EXPECT_EQ((uint64_t)D3DCMP_LESS, Render(D3DRS_ZFUNC));
	EXPECT_EQ(0, D3D9DrawCache.ColorModulation);
	// The draw settings still ask for culling and depth, but the flags for them are missing now,
	// so both must be off. The flags decide whether the settings are looked at.
	ASSERT_EQ(0, D3D9_Draw_Prepare(ZQ_D3D9_PREPARE_MODULATE));
	EXPECT_EQ((uint64_t)D3DSHADE_FLAT, Render(D3DRS_SHADEMODE));
	EXPECT_EQ((uint64_t)D3DCULL_NONE, Render(D3DRS_CULLMODE));
	EXPECT_EQ((uint64_t)D3DZB_FALSE, Render(D3DRS_ZENABLE));
	EXPECT_EQ(1, D3D9DrawCache.ColorModulation);
}

TEST_F(D3D9DrawTest, SettersFlushOnlyOnAChange)
{
	Graph40 graph(Textures[0]);
	struct Case
	{
		const char *Name;
		int (*Set)(int value);
		int Before, After;
	};
	const Case cases[] = {
		{"modulation", D3D9_Draw_SetColorModulation, 0, 1},
		{"blending", D3D9_Draw_SetAlphaBlending, 0, 1},
		{"stage switch 1", D3D9_Draw_SetStageSwitch1, 0, 1},
		{"stage switch 2", D3D9_Draw_SetStageSwitch2, 0, 1},
		{"alpha test", [](int value) { return D3D9_Draw_SetAlphaTest(value ? D3DCMP_LESS : -1, 0); }, 0, 1},
		{"blend mode", [](int value) {
			 const int params[7] = {};
			 return D3D9_Draw_SetBlendMode(value, params, 0, 0);
		 }, 0, 3},
		{"blend-graph type", [](int value) {
			 const int wipe[2] = {value, 4};
			 return D3D9_Draw_SetBlendGraphType(1, wipe);
		 }, 0, 9},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ASSERT_EQ(0, c.Set(c.Before));
		ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
		// The draw leaves marks of its own; with both cleared, what is seen next comes from the
		// setter alone.
		D3D9DrawCache.Changed = D3D9DrawCache.RebuildStages = 0;
		ASSERT_EQ(0, c.Set(c.Before));
		EXPECT_EQ(6, D3D9Batch.Count) << "the same value keeps the batch";
		EXPECT_EQ(0, D3D9DrawCache.RebuildStages);
		ASSERT_EQ(0, c.Set(c.After));
		// The waiting vertices belong to the old state, so they must reach the device before the
		// new value is stored; otherwise they would be drawn with it.
		EXPECT_EQ(0, D3D9Batch.Count) << "a new value draws it first";
		EXPECT_EQ(1, D3D9DrawCache.RebuildStages);
		EXPECT_EQ(1, D3D9DrawCache.Changed);
		c.Set(c.Before);
		// Empties the batch and moves the fixture's read position past the draws this row caused.
		Flush();
	}
	// Textures mark the textures changed, and the stages only when one
	// comes or goes.
	D3D9DrawCache.RebuildStages = D3D9DrawCache.TexturesChanged = 0;
	ASSERT_EQ(0, D3D9_Draw_SetTexture(Textures[1]));
	EXPECT_EQ(1, D3D9DrawCache.TexturesChanged);
	EXPECT_EQ(0, D3D9DrawCache.RebuildStages);
	// Until now there was no blend texture, so one arriving changes how the stages are built,
	// unlike the exchange of one texture for another above.
	ASSERT_EQ(0, D3D9_Draw_SetBlendTexture(Textures[2], 64, 32));
	EXPECT_EQ(1, D3D9DrawCache.RebuildStages);
	EXPECT_EQ(1.0f / 32.0f, D3D9DrawCache.BlendInvHeight);

	// Without a device the setters, the flush and the draws all answer -1 instead of calling
	// through the null pointer.
	D3D9Platform.Device = NULL;
	EXPECT_EQ(-1, D3D9_Draw_SetColorModulation(0));
	EXPECT_EQ(-1, D3D9_Hardware_FlushVertices(0));
	EXPECT_EQ(-1, D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	EXPECT_EQ(-1, D3D9_Hardware_FillRectangle(0, 0, 5, 5, 0xFFFFFF));
	D3D9Platform.Device = &Device;
}

TEST_F(D3D9DrawTest, CallerVerticesAndQuadListsAreDrawnAsGiven)
{
	Vertex2D vertices[4] = {};
	for (int i = 0; i < 4; i++)
		vertices[i] = Vertex2D{(float)i, (float)(i * 2), 0.0f, 1.0f, 1, 2, 3, 4, 0.5f, 0.25f};
	Graph40 graph(Textures[0]);
	ASSERT_EQ(0, D3D9_Hardware_DrawPrimitive2D(vertices, 4, D3DPT_TRIANGLESTRIP, &graph.Record, 1, 0, 0, 0, 0));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	EXPECT_EQ(D3DPT_TRIANGLESTRIP, drawn[0].Type);
	EXPECT_EQ(2u, drawn[0].Primitives);
	// The bytes are the same as those passed in: no colour is filled in and no half-pixel shift is
	// added.
	EXPECT_EQ(std::vector<uint8_t>((uint8_t *)vertices, (uint8_t *)vertices + sizeof(vertices)), drawn[0].Bytes);
	EXPECT_EQ((uint64_t)D3DSHADE_GOURAUD, Render(D3DRS_SHADEMODE));
	// The Direct3D primitive types end at 6, so 7 is refused.
	EXPECT_EQ(-1, D3D9_Hardware_DrawPrimitive2D(vertices, 3, 7, NULL, 0, 0, 0, 0, 0));
	EXPECT_EQ(-1, D3D9_Hardware_DrawPrimitive2D(vertices, 3, D3DPT_TRIANGLELIST, &graph.Record, 0, 0, 0, 0, 1));

	// The filter passes' form: mirror mode takes each quad's texture
	// coordinates from the piece's bounds, here mirrored left to right.
	Vertex2D quad[6] = {};
	// The vertices passed in are all zero, so the coordinates read back can only come from the
	// piece. The left corners get u 0.625 and the right ones 0, while v runs from top to bottom as
	// usual.
	ASSERT_EQ(0, D3D9_Draw_GraphPrimitive2D(quad, 6, D3DPT_TRIANGLELIST, &graph.Record, 0, 1, 0, 1, 0, 0, 0));
	drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	std::vector<Vertex2D> mirrored = drawn[0].Vertices<Vertex2D>();
	const float u[6] = {0.625f, 0, 0.625f, 0, 0.625f, 0}, v[6] = {0, 0, 0.625f, 0.625f, 0.625f, 0};
	for (int i = 0; i < 6; i++)
	{
		EXPECT_EQ(u[i], mirrored[i].u) << i;
		EXPECT_EQ(v[i], mirrored[i].v) << i;
	}

	GraphQuad quads[2];
	for (int q = 0; q < 2; q++)
		for (int k = 0; k < 4; k++)
		{
			float *corner = quads[q].Corners[k];
			// Bit 0 of the corner number means right and bit 1 bottom: corner 3 of the second quad
			// lies at (60, 10) with texture coordinates (1, 1).
			corner[0] = (float)(q * 50 + (k & 1) * 10), corner[1] = (float)((k >> 1) * 10);
			corner[2] = (float)(k & 1), corner[3] = (float)(k >> 1);
		}
	GraphQuadListParams list = {2, quads, 0, 0};
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphQuadListF(&list, &graph.Record, NULL));
	drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	std::vector<Vertex2D> listed = drawn[0].Vertices<Vertex2D>();
	ASSERT_EQ(12u, listed.size());
	// Which of the four corners each of the six triangle vertices takes; corners 1 and 2 are
	// shared by both triangles.
	const int order[6] = {0, 1, 2, 3, 2, 1};
	for (int i = 0; i < 12; i++)
	{
		const float *corner = quads[i / 6].Corners[order[i % 6]];
		EXPECT_EQ(corner[0], listed[i].x) << "positions as given, without the half-pixel shift";
		EXPECT_EQ(corner[3], listed[i].v);
	}
	TestGraph two(40, 40, 32, 2);
	// The list's coordinates refer to a single texture, so a graph made of two pieces is refused.
	EXPECT_EQ(-1, D3D9_Hardware_DrawGraphQuadListF(&list, &two.Record, NULL));
}

TEST_F(D3D9DrawTest, AFlushFromALoadingThreadRunsOnTheMainThread)
{
	Graph40 graph(Textures[0]);
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	DWORD mainThread = GetCurrentThreadId();
	DWORD drawThread = 0;
	// The failure hook serves only to watch here: it notes the thread that makes the draw call and
	// returns false, so no call fails.
	Device.FailIf = [&](const FakeD3D9Call &call) {
		if (call.Method == "DrawPrimitiveUP")
			drawThread = GetCurrentThreadId();
		return false;
	};
	// Starts at -1, so the 0 expected below can only come from the flush itself.
	int result = -1;
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] { result = D3D9_Hardware_FlushVertices(1); }));
	EXPECT_EQ(0, result);
	EXPECT_EQ(mainThread, drawThread);
}
