// The draw path on the fake device: the vertices the graph draws and the
// shapes write into the batch, where the batch is split into draws, the
// 2D pixel-shader choice, the draw colour's bytes, what happens when the
// batch buffer cannot be mapped or a piece has no view, and views that go
// while the draw state holds them.

#include "D3D11TestUtil.h"
#include "DrawTestGraph.h"
#include "RecordingBackEnd.h"

#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsD3D11Texture.h"

#include <string.h>

#include <vector>

namespace
{

// One Draw the context received: the vertices of the bound buffer as they
// were then.
struct DrawnBatch
{
	UINT Count;
	int Topology;
	// In bytes. Bytes holds Count * Stride of them, so a textured quad of six 28-byte vertices
	// gives 168.
	int Stride;
	std::vector<uint8_t> Bytes;
	ID3D11PixelShader *Shader;
	int Mode;

	// Copies the raw bytes out as typed vertices. The caller must pick the Vertex type whose size
	// equals Stride, because the copy length is worked out from sizeof(Vertex) and a larger type
	// would read past the end of Bytes. An empty draw skips the memcpy and returns an empty
	// vector.
	template <typename Vertex> std::vector<Vertex> Vertices(void) const
	{
		std::vector<Vertex> out(Count);
		if (Count > 0)
			memcpy(out.data(), Bytes.data(), Count * sizeof(Vertex));
		return out;
	}
};

// Stand-ins for the built-in pixel shaders: the context only notes them,
// so their values tell which one the choice bound.
ID3D11PixelShader *Untextured(int index)
{
	// The index counts from the start of D3D11Shaders.UntexturedPS, not from the shader numbering,
	// so expectations subtract D3D11_BASE_PS_UNTEXTURED first. The range starting at 0x10000 keeps
	// these values apart from the textured ones at 0x20000.
	return (ID3D11PixelShader *)(uintptr_t)(0x10000 + index);
}

ID3D11PixelShader *Textured(int index)
{
	return (ID3D11PixelShader *)(uintptr_t)(0x20000 + index);
}

// Gives a distinct non-null address for each n, with no object behind it. It serves for binding
// and comparing; a test that releases a view has to create a real one on the fake device. The
// views start 0x1000 below the textures in steps of 0x10, so n has to stay under 256 for the two
// ranges not to meet.
ID3D11ShaderResourceView *View(int n)
{
	return (ID3D11ShaderResourceView *)(uintptr_t)(0x3000 + 0x10 * n);
}

ID3D11Texture2D *Texture(int n)
{
	return (ID3D11Texture2D *)(uintptr_t)(0x4000 + 0x10 * n);
}

const int Params7[7] = {0, 0, 0, 0, 0, 0, 0};

// Brings the draw path up on the fake device with known settings and a mapped batch buffer, and
// copies each Draw into Drawn at the moment it is issued. A test calls the draw functions, then
// Flush to push out what is still batched and take the recorded draws. The system settings are
// global, so they are saved in SetUp and put back in TearDown.
class D3D11DrawTest : public D3D11FakeTest
{
protected:
	void SetUp() override
	{
		D3D11FakeTest::SetUp();
		SavedDraw = GraphicsSystem.Draw;
		SavedBgra = GraphicsSystem.VertexColorBgra;
		SavedHardware = GraphicsSystem.HardwareRendering;
		// The core's setters forward to the back end as with a device.
		GraphicsSystem.HardwareRendering = 1;
		// Starts with empty caches, so the state objects used in a test are created on this test's
		// device. TearDown releases them again.
		D3D11StateObjects = StateObjectCaches{};
		// The flush rule reaches this back end, as once it is chosen.
		Graphics_SetBackEnds(&D3D11_BackEnd, RecordingBackEnd_D3D9());
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;

		for (int i = 0; i < ZQ_D3D11_UNTEXTURED_PS_COUNT; i++)
			D3D11Shaders.UntexturedPS[i] = Untextured(i);
		for (int i = 0; i < ZQ_D3D11_TEXTURED_PS_COUNT; i++)
			D3D11Shaders.TexturedPS[i] = Textured(i);
		ASSERT_EQ(0, D3D11_CreateStandardConstantBuffers());
		// The batch is rewritten by the CPU while the device draws from it, which in Direct3D 11
		// takes a dynamic buffer with write access and vertex-buffer binding.
		D3D11_BUFFER_DESC desc = {};
		desc.ByteWidth = ZQ_D3D11_BATCH_BYTES;
		desc.Usage = D3D11_USAGE_DYNAMIC;
		desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
		desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
		ASSERT_EQ(S_OK, D3D11_Dev_CreateBuffer(&desc, NULL, &D3D11Batch.Buffer));

		// Every setting the expectations rest on is fixed here, before the default device state is
		// derived from them. White bright colour and blend parameter 255 leave vertex colours
		// unscaled, and an alpha test mode of -1 leaves the comparison to the graph being drawn.
		DrawSettings &draw = GraphicsSystem.Draw;
		draw.BlendMode = 0;
		draw.BlendParam = 255;
		memset(draw.CustomBlendParams, 0, sizeof(draw.CustomBlendParams));
		draw.BrightColor = 0xFFFFFF;
		draw.AlphaTestMode = -1;
		draw.AlphaTestRef = 0;
		draw.DrawMode = 0;
		draw.CullMode = 0;
		draw.ZEnable2D = 0;
		draw.FillMode = 3;
		// This is the z that the graph vertices are expected to carry.
		draw.Depth2D = 0.2f;
		draw.TargetHasAlpha = 0;
		// The area is held twice, as integers and as floats, and both must describe the same 320 x
		// 240 rectangle for the clipping results to agree.
		draw.DrawArea = RECT{0, 0, 320, 240};
		const float area[4] = {0.0f, 0.0f, 320.0f, 240.0f};
		memcpy(draw.DrawAreaF, area, sizeof(area));
		memset(draw.ShadowMapSlots, 0, sizeof(draw.ShadowMapSlots));
		GraphicsSystem.VertexColorBgra = 1;
		// Comes after the buffer and the settings exist, since it leaves the batch buffer mapped
		// and ready for the first vertex, as the next assertion checks.
		D3D11_Hardware_SetDefaultDeviceState();
		ASSERT_NE(nullptr, D3D11Batch.Mapped);

		// The copy has to be taken inside the call: after a draw the flush maps the same buffer
		// again, and later vertices overwrite the old ones. The exact name match leaves
		// DrawIndexed out of Drawn.
		Device.Observer = [this](const FakeCall &call) {
			if (call.Method != "Draw")
				return;
			// The buffer, stride, topology and shader are read from the tracked state, which
			// describes the draw only while it is being issued. The bytes are taken from the start
			// of the buffer, so they are the drawn vertices for a draw that begins at vertex 0.
			FakeD3D11Object *buffer = FakeD3D11_ObjectOf(D3D11State.VertexBuffer);
			DrawnBatch drawn = {(UINT)call.Values[0], D3D11State.Topology, D3D11State.VertexStride, {},
			                    D3D11State.PixelShader, D3D11Draw.VertexMode};
			if (buffer != nullptr)
				drawn.Bytes.assign(buffer->Data.begin(),
				                   buffer->Data.begin() + (size_t)drawn.Count * (size_t)drawn.Stride);
			Drawn.push_back(drawn);
		};
	}

	void TearDown() override
	{
		// The observer holds this fixture's address, so it goes before anything else is torn down.
		Device.Observer = nullptr;
		// The buffer is unmapped before it is released, and skipped when the last map failed and
		// there is nothing to unmap. The tracked pointer is then cleared so that it does not
		// outlive the buffer.
		if (D3D11Batch.Mapped != NULL)
			D3D11_Ctx_Unmap_Async(D3D11Batch.Buffer, 0, 0);
		D3D11State.VertexBuffer = NULL;
		D3D11_Buffer_Release(D3D11Batch.Buffer);
		D3D11Batch = D3D11BatchState{};
		// The shader entries are plain addresses without references, so they are dropped by
		// assignment rather than released.
		D3D11Shaders = D3D11BaseShaders{};
		D3D11Draw = D3D11DrawState{};
		D3D11_ReleaseBlendStates();
		D3D11_ReleaseDepthStencilStates();
		D3D11_ReleaseRasterizerStates();
		D3D11_ReleaseSamplerStates();
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), RecordingBackEnd_D3D9());
		GraphicsSystem.Draw = SavedDraw;
		GraphicsSystem.VertexColorBgra = SavedBgra;
		GraphicsSystem.HardwareRendering = SavedHardware;
		D3D11FakeTest::TearDown();
	}

	// Draws what is batched and hands over the draws seen since the last
	// call.
	std::vector<DrawnBatch> Flush(void)
	{
		// A draw that was forced out earlier, by a full batch or a change of state, is already in
		// Drawn, so the result lists those first and the remaining batch last. With nothing
		// batched and nothing recorded the result is empty.
		EXPECT_EQ(0, D3D11_Hardware_FlushVertices(-1, 0));
		std::vector<DrawnBatch> out;
		// The swap leaves Drawn empty, so each call returns only what was drawn since the one
		// before.
		out.swap(Drawn);
		return out;
	}

	std::vector<DrawnBatch> Drawn;
	DrawSettings SavedDraw;
	int32_t SavedBgra;
	int32_t SavedHardware;
};

// A 40 x 40 graph on a 64 x 64 texture.
struct Graph40 : TestGraph
{
	// One piece holds the whole graph, so its right and bottom edges lie at 40 / 64 = 0.625 in
	// texture coordinates. Two graphs with different n have different textures and views, which is
	// how a test forces a texture change.
	explicit Graph40(int n = 0, bool alpha = false, bool alphaTest = false) : TestGraph(40, 40, 64, 1, alpha, alphaTest)
	{
		SetPiece(0, Texture(n), View(n));
	}
};

} // namespace

TEST_F(D3D11DrawTest, TwoEqualDrawsGoOutAsOneDrawOfTwelveVertices)
{
	Graph40 graph;
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(10, 20, 10.0f, 20.0f, &graph.Record, NULL, 0, 1));
	// Counted after the first draw, because that one may still set up device state. Any further
	// call made by the second draw would show as a difference.
	size_t calls = Device.Context.Calls.size();
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(100, 20, 100.0f, 20.0f, &graph.Record, NULL, 0, 1));
	EXPECT_EQ(calls, Device.Context.Calls.size()) << "the second draw only writes vertices";

	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	EXPECT_EQ(12u, drawn[0].Count);
	// Position, depth and rhw take 16 bytes, the colour 4 and the texture coordinates 8.
	EXPECT_EQ(28, drawn[0].Stride);
	EXPECT_EQ(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, drawn[0].Topology);
	std::vector<Vertex2D> v = drawn[0].Vertices<Vertex2D>();
	// A quad is two triangles in the order top-left, top-right, bottom-left, then bottom-right,
	// bottom-left, top-right. Vertex 0 is thus the top-left corner and vertex 3 the bottom-right,
	// which later tests use to read a quad's extent.
	const float expected[6][4] = {{10, 20, 0, 0},           {50, 20, 0.625f, 0},      {10, 60, 0, 0.625f},
	                              {50, 60, 0.625f, 0.625f}, {10, 60, 0, 0.625f},      {50, 20, 0.625f, 0}};
	for (int i = 0; i < 6; i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(expected[i][0], v[i].x);
		EXPECT_EQ(expected[i][1], v[i].y);
		EXPECT_EQ(expected[i][2], v[i].u);
		EXPECT_EQ(expected[i][3], v[i].v);
		EXPECT_EQ(0.2f, v[i].z);
		EXPECT_EQ(1.0f, v[i].rhw);
		// The second quad starts at 100 instead of 10, so each of its vertices lies 90 further
		// right, six places on in the same draw.
		EXPECT_EQ(expected[i][0] + 90.0f, v[i + 6].x);
	}
	// The index function counts from the shader numbering while the table starts at 0, hence the
	// subtraction. The 1 is the ignore-alpha switch, on because the graph is drawn without
	// transparency.
	EXPECT_EQ(Textured(D3D11_TexturedShaderIndex(0, 0, 0, 1, 0) - D3D11_BASE_PS_TEXTURED), drawn[0].Shader);
}

TEST_F(D3D11DrawTest, WhatComesBetweenTwoDrawsDecidesWhetherTheBatchSplits)
{
	struct Case
	{
		const char *Name;
		void (*Between)(void);
		std::vector<UINT> Counts;
	};
	// Static because the cases are plain function pointers: their lambdas cannot capture a local
	// graph, but may name a static one.
	static Graph40 other(1);
	// The bright colour is stored in each vertex, so changing it leaves the batch whole. Blend
	// mode, texture and vertex layout hold for a whole draw, so a change pushes out what was
	// batched before. The texture and shape cases give three draws because the last graph changes
	// the state back again.
	const Case cases[] = {
		{"nothing", [] {}, {12}},
		{"bright colour", [] { SetDrawBrightColor(10, 20, 30); }, {12}},
		{"blend mode", [] { SetBlendModeAndParam(1, 128); }, {6, 6}},
		{"texture", [] { D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &other.Record, NULL, 0, 1); }, {6, 6, 6}},
		{"shape", [] { D3D11_Hardware_FillRectangle(0, 0, 5, 5, 0xFFFFFF); }, {6, 6, 6}},
	};
	Graph40 graph;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		// The previous case may have left another blend mode or colour behind. Both are reset and
		// the leftovers flushed away, so that the first draw of this case begins a batch of its
		// own.
		SetBlendModeAndParam(0, 255);
		SetDrawBrightColor(255, 255, 255);
		Flush();
		ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(10, 10, 10.0f, 10.0f, &graph.Record, NULL, 0, 1));
		c.Between();
		ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(60, 10, 60.0f, 10.0f, &graph.Record, NULL, 0, 1));
		std::vector<UINT> counts;
		for (const DrawnBatch &drawn : Flush())
			counts.push_back(drawn.Count);
		EXPECT_EQ(c.Counts, counts);
	}
}

TEST_F(D3D11DrawTest, TheThreeHundredNinetiethQuadStartsANewBatch)
{
	Graph40 graph;
	for (int i = 0; i < 390; i++)
		ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(2u, drawn.size());
	// 389 quads make 2334 vertices. One more would bring the count to exactly 2340, the capacity
	// for 28-byte vertices, and the batch is already flushed on reaching that number, not on
	// passing it.
	EXPECT_EQ(2334u, drawn[0].Count);
	EXPECT_EQ(6u, drawn[1].Count);
	EXPECT_EQ(2340, D3D11_Draw_BatchCapacity(1));
}

TEST_F(D3D11DrawTest, GraphsAtTheAreaEdgeAreClippedWithTheirTexels)
{
	// Area 320 x 240; the graph 40 x 40 on a 64 x 64 texture.
	struct Case
	{
		int X, Y;
		size_t Vertices;
		// Ul and Ur are the texture coordinates at the left and right edges, Vt the one at the top
		// edge.
		float Left, Right, Ul, Ur, Top, Vt;
	};
	const Case cases[] = {
		{280, 200, 6, 280, 320, 0, 40 / 64.0f, 200, 0},            // touching right and bottom: unclipped
		{281, 200, 6, 281, 320, 0, 39 / 64.0f, 200, 0},            // one pixel further: one texel less
		{-5, -8, 6, 0, 35, 5 / 64.0f, 40 / 64.0f, 0, 8 / 64.0f},   // over the left and top edges
		{320, 0, 0, 0, 0, 0, 0, 0, 0},                             // right of the area
		{-40, 0, 0, 0, 0, 0, 0, 0, 0},                             // left of it, touching
		{0, 240, 0, 0, 0, 0, 0, 0, 0},                             // below it
	};
	Graph40 graph;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y);
		// A graph wholly outside the area is still a success: the call returns 0 and simply adds
		// no vertices, so the flush that follows issues no draw. At (-5, -8) five columns and
		// eight rows are cut, leaving x from 0 to 35 and a first texel of 5 across and 8 down.
		ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(c.X, c.Y, (float)c.X, (float)c.Y, &graph.Record, NULL, 0, 1));
		std::vector<DrawnBatch> drawn = Flush();
		ASSERT_EQ(c.Vertices, drawn.empty() ? 0u : (size_t)drawn[0].Count);
		if (c.Vertices == 0)
			continue;
		std::vector<Vertex2D> v = drawn[0].Vertices<Vertex2D>();
		EXPECT_FLOAT_EQ(c.Left, v[0].x);
		EXPECT_FLOAT_EQ(c.Right, v[3].x);
		EXPECT_FLOAT_EQ(c.Ul, v[0].u);
		EXPECT_FLOAT_EQ(c.Ur, v[3].u);
		EXPECT_FLOAT_EQ(c.Top, v[0].y);
		EXPECT_FLOAT_EQ(c.Vt, v[0].v);
	}
}

TEST_F(D3D11DrawTest, ScaledMirroredAndQuadDrawsPlaceTheirPieces)
{
	// Two pieces of 20 x 40 on textures of 32.
	TestGraph graph(40, 40, 32, 2);
	graph.SetPiece(0, Texture(0), View(0));
	graph.SetPiece(1, Texture(1), View(1));
	// Both x values are 10, a width of zero, which is refused with -1 instead of being treated as
	// an empty draw.
	EXPECT_EQ(-1, D3D11_Hardware_DrawGraphScaled(10, 10, 10, 90, 10.0f, 10.0f, 10.0f, 90.0f, &graph.Record, NULL, 0,
	                                             1));

	// Mirrored and doubled: the first piece lands on the right, and the
	// right edge cut at 320 takes its texels along at the scale.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphScaled(330, 0, 250, 80, 330.0f, 0.0f, 250.0f, 80.0f, &graph.Record, NULL,
	                                            0, 1));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(2u, drawn.size()) << "one draw per texture";
	std::vector<Vertex2D> first = drawn[0].Vertices<Vertex2D>(), second = drawn[1].Vertices<Vertex2D>();
	EXPECT_FLOAT_EQ(320.0f, first[0].x);
	EXPECT_FLOAT_EQ(5.0f / 32.0f, first[0].u) << "10 pixels at scale 2 are 5 texels of 32";
	EXPECT_FLOAT_EQ(290.0f, first[3].x);
	EXPECT_FLOAT_EQ(80.0f, first[3].y);
	EXPECT_FLOAT_EQ(290.0f, second[0].x);
	EXPECT_FLOAT_EQ(250.0f, second[3].x);

	// The free quad of several pieces: each piece's corners interpolated
	// from the quad's, drawn as a plain quad where it is a parallelogram.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphQuadF(0.0f, 0.0f, 80.0f, 10.0f, 0.0f, 40.0f, 80.0f, 50.0f, &graph.Record,
	                                           NULL, 0, 0));
	drawn = Flush();
	ASSERT_EQ(2u, drawn.size());
	std::vector<Vertex2D> left = drawn[0].Vertices<Vertex2D>();
	EXPECT_FLOAT_EQ(40.0f, left[1].x);
	EXPECT_FLOAT_EQ(5.0f, left[1].y);
	EXPECT_FLOAT_EQ(0.0625f / 32.0f, left[0].u) << "pulled in by a sixteenth of a texel";

	// A quadrilateral that is no parallelogram becomes an 8 x 8 grid.
	TestGraph one(40, 40, 64);
	one.SetPiece(0, Texture(2), View(2));
	// The count covers the whole test, so it is taken just before the draw and compared as a
	// difference. Here the diagonals sum to (60, 60) and (100, 40), so the corners form no
	// parallelogram.
	size_t indexed = Device.Context.CountOf("DrawIndexed");
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphQuadF(0.0f, 0.0f, 80.0f, 0.0f, 20.0f, 40.0f, 60.0f, 60.0f, &one.Record,
	                                           NULL, 0, 0));
	EXPECT_EQ(indexed + 1, Device.Context.CountOf("DrawIndexed"));
	// The grid was issued within the call through DrawIndexed, which the observer does not record,
	// and it left nothing in the batch.
	EXPECT_TRUE(Flush().empty());
}

TEST_F(D3D11DrawTest, TheDrawColourKeepsTheDevicesByteOrder)
{
	// Red 255, blend parameter 128 with alpha blending.
	struct Case
	{
		int Bgra;
		uint8_t Bytes[4];
	};
	// Red is the third byte on a blue-first device and the first on a red-first one. Alpha comes
	// last in both and takes the blend parameter, 128.
	const Case cases[] = {{1, {0, 0, 255, 128}}, {0, {255, 0, 0, 128}}};
	Graph40 graph;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Bgra);
		GraphicsSystem.VertexColorBgra = c.Bgra;
		SetDrawBrightColor(255, 0, 0);
		SetBlendModeAndParam(1, 128);
		ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
		std::vector<DrawnBatch> drawn = Flush();
		ASSERT_EQ(1u, drawn.size());
		// The colour follows the four floats x, y, z and rhw, so it starts at byte 16. The shape
		// vertices checked below place it at the same offset, although they end after it at 20
		// bytes.
		EXPECT_EQ(0, memcmp(c.Bytes, &drawn[0].Bytes[16], 4));

		// A shape colour scales each channel: red 255 at bright 128 is 128.
		SetDrawBrightColor(128, 128, 128);
		ASSERT_EQ(0, D3D11_Hardware_FillRectangle(0, 0, 4, 4, 0xFF0000));
		drawn = Flush();
		ASSERT_EQ(1u, drawn.size());
		uint8_t red = c.Bgra ? drawn[0].Bytes[18] : drawn[0].Bytes[16], blue = c.Bgra ? drawn[0].Bytes[16] : drawn[0].Bytes[18];
		EXPECT_EQ(128, red);
		EXPECT_EQ(0, blue);
		EXPECT_EQ(128, drawn[0].Bytes[19]);
		SetDrawBrightColor(255, 255, 255);
		SetBlendModeAndParam(0, 255);
	}
}

TEST_F(D3D11DrawTest, ThePixelShaderComesFromTheBlendRowTexturesAndAlphaTest)
{
	// The first fields describe the draw and its settings; the second group is the state it must
	// leave bound, in the order of the comment above Mode.
	struct Case
	{
		const char *Name;
		int Textured;      // 0 a rectangle, 1 a graph, 2 the caller's vertices with a graph after a blend-graph draw
		int Transparent;
		bool Alpha, AlphaTest;
		int BlendMode;
		int TestMode, TestRef;   // the draw settings' alpha test
		// Expected: vertex mode, row, the row's shader kind, ignore alpha,
		// variant, comparison and reference.
		int Mode, Row, Kind, IgnoreAlpha, Variant, Comparison, Reference;
	};
	// Drawing a graph with alpha transparently turns blend mode 0 into row 1, while one with a
	// transparent colour stays in row 0 and is tested against 16. An alpha test in the settings
	// replaces the graph's own comparison and reference and selects variant 1, as with 7 and 200.
	// The shader kind follows the blend mode: 11 gives 1, 10 gives 2 and 17 gives 4.
	const Case cases[] = {
		{"rectangle", 0, 0, false, false, 0, -1, 0, 0, 0, 0, 0, 0, 5, -1},
		{"rectangle, alpha test", 0, 0, false, false, 0, 6, 10, 0, 0, 0, 0, 1, 6, 10},
		{"rectangle, subtract", 0, 0, false, false, 3, -1, 0, 0, 16, 0, 0, 0, 5, -1},
		{"opaque graph", 1, 0, true, false, 0, -1, 0, 1, 0, 0, 1, 0, 5, -1},
		{"graph with alpha", 1, 1, true, false, 0, -1, 0, 1, 1, 0, 0, 0, 5, 0},
		{"graph with its transparent colour", 1, 1, false, true, 0, -1, 0, 1, 0, 0, 0, 0, 5, 16},
		{"graph, multiply", 1, 1, true, false, 11, -1, 0, 1, 11, 1, 0, 0, 5, 0},
		{"graph, alpha test", 1, 1, true, false, 1, 7, 200, 1, 1, 0, 0, 1, 7, 200},
		{"graph, inverse", 1, 1, true, false, 10, -1, 0, 1, 10, 2, 0, 0, 5, 0},
		{"graph, premultiplied alpha", 1, 1, true, false, 17, -1, 0, 1, 17, 4, 0, 0, 5, 0},
		{"caller's vertices after a blend-graph draw", 2, 0, false, false, 0, -1, 0, 1, 0, 0, 1, 0, 5, -1},
	};
	Graph40 plain(0, false, false), alpha(1, true, false), keyed(2, false, true);
	TestGraph blend(64, 64, 64);
	blend.SetPiece(0, Texture(5), View(5));
	// What these vertices cover does not matter, as the case looks at the bound state; rhw is set
	// to 1 because zero would be no valid reciprocal depth.
	Vertex2D vertices[3] = {};
	for (Vertex2D &v : vertices)
		v.rhw = 1.0f;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		DrawSettings &draw = GraphicsSystem.Draw;
		SetBlendModeAndParam(c.BlendMode, 255);
		draw.AlphaTestMode = c.TestMode;
		draw.AlphaTestRef = c.TestRef;
		// The two alpha test values are written straight into the settings without a setter, so
		// the changed flag is raised by hand here.
		GraphicsSystem.StateChanged = 1;
		if (c.Textured == 2)
		{
			// Leaves vertex mode 2 behind on purpose. The caller's vertices that follow have no
			// blend coordinates, so the draw after it must return to mode 1 and its shader.
			ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &plain.Record, &blend.Record, 0, 1));
			ASSERT_EQ(2, D3D11Draw.VertexMode) << "the blend-graph draw itself";
			ASSERT_EQ(0, D3D11_Hardware_DrawPrimitive2D(vertices, 3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
			                                            &plain.Record, c.Transparent, 0, 0, 0, 0));
		}
		else if (c.Textured)
		{
			GraphRecord *graph = c.AlphaTest ? &keyed.Record : c.Alpha ? &alpha.Record : &plain.Record;
			ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, graph, NULL, c.Transparent, 1));
		}
		else
			ASSERT_EQ(0, D3D11_Hardware_FillRectangle(0, 0, 8, 8, 0xFFFFFF));
		int kind = c.Kind;
		EXPECT_EQ(c.Mode, D3D11Draw.VertexMode);
		// Mode 0 looks in the untextured table, whose index depends on kind and variant alone;
		// mode 1 also takes the ignore-alpha switch. The state is compared before the flush, so it
		// must already have been bound when the vertices were added.
		EXPECT_EQ(c.Mode == 0 ? Untextured(D3D11_UntexturedShaderIndex(kind, c.Variant) - D3D11_BASE_PS_UNTEXTURED)
		                      : Textured(D3D11_TexturedShaderIndex(0, kind, 0, c.IgnoreAlpha, c.Variant) -
		                                 D3D11_BASE_PS_TEXTURED),
		          D3D11State.PixelShader);
		EXPECT_EQ(c.Row, D3D11State.BlendMode);
		EXPECT_EQ(c.Comparison, D3D11State.AlphaTestMode);
		EXPECT_EQ(c.Reference, D3D11State.AlphaTestRef);
		Flush();
	}
}

TEST_F(D3D11DrawTest, BlendGraphsDrawInModeTwoAndABorderOf255DropsTheBatch)
{
	Graph40 graph(0, true);
	TestGraph blend(64, 64, 64);
	blend.SetPiece(0, Texture(5), View(5));
	const int ratio[1] = {128};
	ASSERT_EQ(0, D3D11_Draw_SetBlendGraphParam(0, ratio));
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(100, 50, 100.0f, 50.0f, &graph.Record, &blend.Record, 0, 1));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	// The blend vertex is 12 bytes longer than the 28-byte textured one, since it also carries
	// coordinates into the blend graph.
	EXPECT_EQ(40, drawn[0].Stride);
	EXPECT_EQ(Textured(D3D11_TexturedShaderIndex(1, 0, 0, 1, 0) - D3D11_BASE_PS_TEXTURED), drawn[0].Shader);
	std::vector<D3D11Vertex2DBlend> v = drawn[0].Vertices<D3D11Vertex2DBlend>();
	// Vertex 3 is the bottom-right corner at x 140. Its blend coordinate is 40 / 64, measured from
	// the graph's own left edge; measured from the screen it would be 140 / 64.
	EXPECT_EQ(100.0f, v[3].X - 40.0f);
	EXPECT_FLOAT_EQ(40.0f / 64.0f, v[3].BlendU) << "the blend graph moves with the graph";
	EXPECT_FLOAT_EQ(40.0f / 64.0f, v[3].U);
	const D3D11ConstBufferPSBase *base = D3D11_StandardBufferData<D3D11ConstBufferPSBase>(ZQ_D3D11_CB_PS_BASE);
	// The ratio reaches the shader as a fraction in the fourth factor, 128 / 255.
	EXPECT_FLOAT_EQ(128.0f / 255.0f, base->FactorColor[3]);

	// The border at 255 is drawn with nothing: the batch is dropped.
	const int border255[2] = {255, 0};
	ASSERT_EQ(0, D3D11_Draw_SetBlendGraphParam(1, border255));
	// The call still returns 0: dropping the vertices counts as a successful draw of nothing.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(100, 50, 100.0f, 50.0f, &graph.Record, &blend.Record, 0, 1));
	EXPECT_TRUE(Flush().empty());

	// A hard border at 0 with a texture switch on tests against 1.
	const int border0[2] = {0, 1};
	ASSERT_EQ(0, D3D11_Draw_SetBlendGraphParam(1, border0));
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(100, 50, 100.0f, 50.0f, &graph.Record, &blend.Record, 1, 1));
	drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	EXPECT_EQ(7, D3D11State.AlphaTestMode);
	EXPECT_EQ(1, D3D11State.AlphaTestRef);
	EXPECT_EQ(Textured(D3D11_TexturedShaderIndex(2, 0, 0, 0, 1) - D3D11_BASE_PS_TEXTURED), drawn[0].Shader);

	// A graph of two pieces over a blend graph of one: the blend graph's
	// piece serves both, and follows the graph across.
	const int plain[1] = {0};
	ASSERT_EQ(0, D3D11_Draw_SetBlendGraphParam(2, plain));
	TestGraph wide(40, 40, 32, 2);
	wide.SetPiece(0, Texture(6), View(6));
	wide.SetPiece(1, Texture(7), View(7));
	// The second piece begins 20 pixels into the graph, at x 30. Its blend coordinates therefore
	// run from 20 / 64 to 40 / 64 across the single blend piece instead of starting at 0 again.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(10, 0, 10.0f, 0.0f, &wide.Record, &blend.Record, 0, 1));
	drawn = Flush();
	ASSERT_EQ(2u, drawn.size());
	std::vector<D3D11Vertex2DBlend> right = drawn[1].Vertices<D3D11Vertex2DBlend>();
	EXPECT_FLOAT_EQ(30.0f, right[0].X);
	EXPECT_FLOAT_EQ(20.0f / 64.0f, right[0].BlendU);
	EXPECT_FLOAT_EQ(40.0f / 64.0f, right[3].BlendU);

	// On a free quadrilateral each corner is placed in its own triangle;
	// an axis-aligned one is a scaled draw.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphQuadF(0.0f, 0.0f, 40.0f, 0.0f, 10.0f, 40.0f, 50.0f, 40.0f, &graph.Record,
	                                           &blend.Record, 0, 0));
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphQuadF(0.0f, 0.0f, 80.0f, 0.0f, 0.0f, 80.0f, 80.0f, 80.0f, &graph.Record,
	                                           &blend.Record, 0, 0));
	// Both draws share graph, blend graph and vertex mode, so they go out as one draw of 6 + 6
	// vertices. The second quad starts at vertex 6, which puts its bottom-right corner at 6 + 3 =
	// 9.
	drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	ASSERT_EQ(12u, drawn[0].Count);
	v = drawn[0].Vertices<D3D11Vertex2DBlend>();
	const float placed[4][2] = {{0, 0}, {40, 0}, {10, 40}, {50, 40}};
	for (int k = 0; k < 4; k++)
	{
		EXPECT_FLOAT_EQ(placed[k][0], v[k].X) << k;
		EXPECT_FLOAT_EQ(placed[k][1], v[k].Y) << k;
	}
	EXPECT_FLOAT_EQ(80.0f, v[9].X) << "the scaled draw's bottom-right corner";
	EXPECT_FLOAT_EQ(80.0f, v[9].Y);

	// Without the blend graph the next draw is back in mode 1.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	EXPECT_EQ(28, drawn[0].Stride);
}

TEST_F(D3D11DrawTest, ShapesWriteTheirVertexLists)
{
	struct Case
	{
		const char *Name;
		int (*Draw)(void);
		int Topology;
		// Left empty when no exact list is compared. For a line list that means just an even
		// vertex count is checked; for other topologies it means that nothing may be drawn.
		std::vector<std::pair<float, float>> Points;
	};
	// The outline is made of four one-pixel strips of six vertices each. The top strip takes the
	// whole width and the others start below it, with the bottom one stopping short of both sides,
	// so no pixel is covered twice, which would show when blending. Points and circle spans are
	// shifted by a fraction of a pixel, and the filled circle loses its row above the area while
	// the rows at 0 and 1 remain.
	const Case cases[] = {
		{"filled rectangle, corners in any order", [] { return D3D11_Hardware_FillRectangle(30, 40, 10, 20, 0xFFFFFF); },
		 D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, {{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}}},
		{"filled rectangle half outside", [] { return D3D11_Hardware_FillRectangle(-10, -10, 10, 10, 0xFFFFFF); },
		 D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {0, 10}, {10, 0}}},
		{"filled rectangle outside", [] { return D3D11_Hardware_FillRectangle(400, 0, 500, 10, 0xFFFFFF); },
		 D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, {}},
		{"outline, x reversed: the software outline's box, columns 9 to 30",
		 [] { return D3D11_Hardware_DrawRectangleOutline(30, 10, 10, 20, 0xFFFFFF); },
		 D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
		 {{9, 10}, {31, 10}, {9, 11}, {31, 11}, {9, 11}, {31, 10},        // top
		  {30, 11}, {31, 11}, {30, 20}, {31, 20}, {30, 20}, {31, 11},     // right
		  {9, 11}, {10, 11}, {9, 20}, {10, 20}, {9, 20}, {10, 11},        // left
		  {10, 19}, {30, 19}, {10, 20}, {30, 20}, {10, 20}, {30, 19}}},   // bottom
		{"triangle outline", [] { return D3D11_Hardware_DrawTriangle(0, 0, 10, 0, 0, 10, 0xFFFFFF, 0); },
		 D3D11_PRIMITIVE_TOPOLOGY_LINELIST, {{0, 0}, {10, 0}, {10, 0}, {0, 10}, {0, 10}, {0, 0}}},
		{"triangle, cull none", [] { return D3D11_Hardware_DrawTriangle(0, 0, 0, 10, 10, 0, 0xFFFFFF, 1); },
		 D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, {{0, 0}, {0, 10}, {10, 0}}},
		{"triangle, cull 1, clockwise", [] {
			 // The mode is put back before returning so that the following cases are not culled.
			 // With it set, the second and third corners come out exchanged compared with the
			 // uncalled-for order of the case before, which turns the winding around.
			 GraphicsSystem.Draw.CullMode = 1;
			 int result = D3D11_Hardware_DrawTriangle(0, 0, 0, 10, 10, 0, 0xFFFFFF, 1);
			 GraphicsSystem.Draw.CullMode = 0;
			 return result;
		 },
		 D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, {{0, 0}, {10, 0}, {0, 10}}},
		{"circle of radius 0", [] { return D3D11_Hardware_DrawCircle(5, 6, 0, 0xFFFFFF, 0, 0, 0); },
		 D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, {{5.1f, 6.1f}, {5.1f, 6.1f}, {5.1f, 6.1f}, {5.1f, 6.1f}}},
		{"filled circle of radius 1, cut by the area's top", [] { return D3D11_Hardware_DrawCircle(5, 0, 1, 0xFFFFFF, 1, 0, 0); },
		 D3D11_PRIMITIVE_TOPOLOGY_LINELIST, {{4.1f, 0.2f}, {7.1f, 0.2f}, {5.1f, 1.2f}, {6.1f, 1.2f}}},
		{"ring", [] { return D3D11_Hardware_DrawCircleThick(10, 10, 3, 0xFFFFFF, 2); },
		 D3D11_PRIMITIVE_TOPOLOGY_LINELIST, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ASSERT_EQ(0, c.Draw());
		std::vector<DrawnBatch> drawn = Flush();
		if (c.Points.empty() && c.Topology != D3D11_PRIMITIVE_TOPOLOGY_LINELIST)
		{
			EXPECT_TRUE(drawn.empty());
			continue;
		}
		ASSERT_EQ(1u, drawn.size());
		EXPECT_EQ(c.Topology, drawn[0].Topology);
		// Shape vertices have no texture coordinates: 16 bytes of position and 4 of colour.
		EXPECT_EQ(20, drawn[0].Stride);
		if (c.Points.empty())
		{
			// Each line takes two vertices, so an odd count would leave a line without its end.
			EXPECT_EQ(0u, drawn[0].Count % 2);
			continue;
		}
		std::vector<D3D11Vertex2DColor> v = drawn[0].Vertices<D3D11Vertex2DColor>();
		std::vector<std::pair<float, float>> points;
		for (const D3D11Vertex2DColor &one : v)
			points.push_back({one.X, one.Y});
		EXPECT_EQ(c.Points, points);
	}
	// The same ring with thickness 2 is accepted above; thickness 1 is refused.
	EXPECT_EQ(-1, D3D11_Hardware_DrawCircleThick(10, 10, 3, 0xFFFFFF, 1));
}

TEST_F(D3D11DrawTest, CallerVerticesAreDrawnFromACopy)
{
	// Callers write blue-first colours; a red-first device gets them
	// swapped, the caller's array untouched.
	GraphicsSystem.VertexColorBgra = 0;
	Vertex2D vertices[3] = {};
	// Each channel gets its own value so that any exchange shows in the bytes.
	for (Vertex2D &v : vertices)
		v.b = 1, v.g = 2, v.r = 3, v.a = 4, v.rhw = 1.0f;
	std::vector<uint8_t> before((uint8_t *)vertices, (uint8_t *)vertices + sizeof(vertices));
	ASSERT_EQ(0, D3D11_Hardware_DrawPrimitive2D(vertices, 3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, NULL, 0, 0, 0, 0,
	                                            0));
	EXPECT_EQ(before, std::vector<uint8_t>((uint8_t *)vertices, (uint8_t *)vertices + sizeof(vertices)));
	// Drawn is read without a flush, since the caller's vertices go to the device within the call.
	// Blue 1, green 2, red 3 and alpha 4 arrive as 3, 2, 1, 4.
	ASSERT_EQ(1u, Drawn.size());
	EXPECT_EQ(28, Drawn[0].Stride);
	EXPECT_EQ(std::vector<uint8_t>({3, 2, 1, 4}), std::vector<uint8_t>(&Drawn[0].Bytes[16], &Drawn[0].Bytes[20]));

	// A topology the device has no use for, and a piece the graph lacks.
	Graph40 graph;
	EXPECT_EQ(-1, D3D11_Hardware_DrawPrimitive2D(vertices, 3, 6, NULL, 0, 0, 0, 0, 0));
	// The last argument picks the piece. The graph has piece 0 alone, so 1 is out of range.
	EXPECT_EQ(-1, D3D11_Hardware_DrawPrimitive2D(vertices, 3, 4, &graph.Record, 0, 0, 0, 0, 1));
}

TEST_F(D3D11DrawTest, QuadListsTakeOnePieceGraphs)
{
	Graph40 graph;
	GraphQuad quads[2];
	for (int q = 0; q < 2; q++)
		for (int k = 0; k < 4; k++)
		{
			// A corner is x, y, u, v. Bit 0 of k selects the column and bit 1 the row, so corner 3
			// of the second quad lies at (60, 10) with texture coordinates (1, 1).
			float *corner = quads[q].Corners[k];
			corner[0] = (float)(q * 50 + (k & 1) * 10), corner[1] = (float)((k >> 1) * 10);
			corner[2] = (float)(k & 1), corner[3] = (float)(k >> 1);
		}
	GraphQuadListParams list = {2, quads, 0, 0};
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphQuadListF(&list, &graph.Record, NULL));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	ASSERT_EQ(12u, drawn[0].Count);
	std::vector<Vertex2D> v = drawn[0].Vertices<Vertex2D>();
	// Turns four corners into the six vertices of two triangles. Vertex 9, for example, belongs to
	// quad 1 and takes corner order[3] = 3. The texture coordinates are expected unchanged, not
	// scaled by the graph's share of its texture.
	const int order[6] = {0, 1, 2, 3, 2, 1};
	for (int i = 0; i < 12; i++)
	{
		const float *corner = quads[i / 6].Corners[order[i % 6]];
		EXPECT_EQ(corner[0], v[i].x);
		EXPECT_EQ(corner[3], v[i].v);
	}
	// The quads' coordinates refer to a single texture, so a graph split over two is refused.
	TestGraph two(40, 40, 32, 2);
	EXPECT_EQ(-1, D3D11_Hardware_DrawGraphQuadListF(&list, &two.Record, NULL));
}

TEST_F(D3D11DrawTest, WithoutAMappedBatchDrawsAreRefused)
{
	Graph40 graph;
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	// The flush draws and maps again, which fails: there is no cursor.
	Device.Context.FailMap = 1;
	// The flush reports success because the batched quad was drawn; the failed map shows in the
	// null cursor and in the draws refused after it.
	ASSERT_EQ(0, D3D11_Hardware_FlushVertices(-1, 0));
	EXPECT_EQ(nullptr, D3D11Batch.Cursor);
	EXPECT_EQ(-1, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	EXPECT_EQ(-1, D3D11_Hardware_FillRectangle(0, 0, 5, 5, 0xFFFFFF));
	EXPECT_EQ(-1, D3D11_Hardware_DrawTriangle(0, 0, 5, 0, 0, 5, 0xFFFFFF, 0));
	// A refused draw must not count any vertices, or the next flush would draw data that was never
	// written.
	EXPECT_EQ(0, D3D11Batch.VertexCount);
	// Removes the quad drawn before the failure, so that the final check sees the new one alone.
	Drawn.clear();

	// Once the buffer maps again, drawing goes on.
	Device.Context.FailMap = 0;
	// Nothing maps the buffer explicitly in between: the draw itself has to obtain the mapping
	// again.
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	std::vector<DrawnBatch> drawn = Flush();
	ASSERT_EQ(1u, drawn.size());
	EXPECT_EQ(6u, drawn[0].Count);
}

TEST_F(D3D11DrawTest, AFlushFromALoadingThreadRunsOnTheMainThread)
{
	Graph40 graph;
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	DWORD mainThread = GetCurrentThreadId();
	DWORD drawThread = 0;
	// Takes the place of the fixture's observer, so Drawn is not filled in this test; the thread
	// of the draw is noted instead.
	Device.Observer = [&](const FakeCall &call) {
		if (call.Method == "Draw")
			drawThread = GetCurrentThreadId();
	};
	// Starts as a failure, so the 0 expected below can come from the flush alone.
	int result = -1;
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] { result = D3D11_Hardware_FlushVertices(-1, 1); }));
	EXPECT_EQ(0, result);
	EXPECT_EQ(mainThread, drawThread);
}

TEST_F(D3D11DrawTest, APieceWithoutAViewIsRefusedNotWrittenPastItsReservation)
{
	// A piece whose view is gone (a failed re-creation) selects the
	// untextured mode, whose 20-byte vertices leave no room for a quad's
	// 28-byte ones: they would run into the next reservation, at the
	// batch's end past the buffer.
	Graph40 graph;
	graph.SetPiece(0, Texture(0), NULL);
	EXPECT_EQ(-1, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	// The refusal must come before any vertices are reserved. Six untextured vertices would
	// reserve 120 bytes, while the quad writes 168.
	EXPECT_EQ(0, D3D11Batch.VertexCount);
	EXPECT_TRUE(Flush().empty());

	// With its view back it draws.
	graph.SetPiece(0, Texture(0), View(0));
	EXPECT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, NULL, 0, 1));
	EXPECT_EQ(6, D3D11Batch.VertexCount);
	Flush();
}

TEST_F(D3D11DrawTest, AReleasedViewLeavesTheDrawAndBlendTextures)
{
	// These textures and views are real objects of the fake device, because the test releases them
	// and the plain addresses used elsewhere have nothing to release.
	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = desc.Height = 64;
	desc.MipLevels = desc.ArraySize = 1;
	desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	desc.SampleDesc.Count = 1;
	desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	ID3D11Texture2D *textures[2] = {};
	ID3D11ShaderResourceView *views[2] = {};
	for (int i = 0; i < 2; i++)
	{
		ASSERT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, NULL, &textures[i]));
		ASSERT_EQ(S_OK, D3D11_Dev_CreateShaderResourceView(textures[i], NULL, &views[i]));
	}
	Graph40 graph(0, true);
	TestGraph blend(64, 64, 64);
	blend.SetPiece(0, textures[1], views[1]);
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(0, 0, 0.0f, 0.0f, &graph.Record, &blend.Record, 0, 1));
	Flush();
	// The draw state keeps the blend view after the flush, which is why deleting it has to reach
	// that state as well as the bound slots.
	ASSERT_EQ(views[1], D3D11Draw.BlendTextureView);

	// The blend graph deleted: its view is forgotten, bound or not.
	ASSERT_EQ(0, D3D11_ReleaseViewUnbinding(views[1]));
	EXPECT_EQ(nullptr, D3D11Draw.BlendTextureView);
	EXPECT_EQ(nullptr, D3D11Draw.BlendTexture);
	for (int slot = 0; slot < ZQ_D3D11_RESOURCE_SLOT_COUNT; slot++)
		EXPECT_NE(views[1], D3D11State.ResourceViews[slot]) << slot;

	// A draw texture set but not drawn yet goes the same way.
	ASSERT_EQ(0, D3D11_Draw_SetTexture(textures[0], views[0]));
	ASSERT_EQ(0, D3D11_ReleaseViewUnbinding(views[0]));
	EXPECT_EQ(nullptr, D3D11Draw.TextureView);
	// The views were given up above, so the textures are all that is left to release.
	for (ID3D11Texture2D *texture : textures)
		D3D11_Texture2D_Release(texture);
}
