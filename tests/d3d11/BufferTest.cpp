// Buffers on fakes: the general buffers' growth, the immediate vertex-array
// and grid draws, and the constant-buffer records with the standard ones.

#include "D3D11TestUtil.h"

#include "ZqASyncLoad.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqMemory.h"

#include <algorithm>
#include <array>
#include <set>

namespace
{

// Drives the general vertex and index buffers, the vertex-array and grid draws and the
// constant-buffer records against a fake device, then compares return values, recorded context
// calls, log text and live-object counts. The grid test turns the recorded index strips back into
// sorted corner triples and compares them with triples computed straight from the grid's size, so
// it does not depend on how the strips were cut. The tests work on the library's global state,
// among it the cached bindings, the general buffers and the record list, so the order of steps
// inside a test matters: a create is made to fail only once the buffer it concerns is absent or
// known to be large enough.
typedef std::array<uint32_t, 3> Triangle;

// The triangles a strip draws, each as its sorted corners; degenerate ones
// (two equal corners) draw nothing and are left out.
void AddStripTriangles(const std::vector<uint32_t> &strip, std::multiset<Triangle> *triangles)
{
	// Starting at 2 means that a strip of fewer than three indices adds nothing. The strip {2, 0,
	// 3, 1} gives the corners 2, 0, 3 and then 0, 3, 1.
	for (size_t i = 2; i < strip.size(); i++)
	{
		Triangle t = {strip[i - 2], strip[i - 1], strip[i]};
		if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
			continue;
		// Sorting makes triangles comparable whatever corner they start from, but it also drops
		// their winding, so the grid test says nothing about which way a triangle faces.
		std::sort(t.begin(), t.end());
		// A multiset keeps duplicates, so a cell drawn twice, for instance where two bands meet,
		// makes the comparison fail just as a missing cell does.
		triangles->insert(t);
	}
}

// The two triangles of every cell of a grid, once each.
std::multiset<Triangle> GridTriangles(uint32_t columns, uint32_t rows)
{
	std::multiset<Triangle> triangles;
	for (uint32_t row = 0; row + 1 < rows; row++)
		for (uint32_t column = 0; column + 1 < columns; column++)
		{
			// The corner indices come out already in ascending order, as AddStripTriangles leaves
			// them. For 2 x 2 vertices v is 0 and the triangles are {0, 2, 3} and {0, 1, 3}.
			uint32_t v = row * columns + column;
			// Split along the diagonal from the top-left corner.
			Triangle a = {v, v + columns, v + columns + 1}, b = {v, v + 1, v + columns + 1};
			triangles.insert(a);
			triangles.insert(b);
		}
	return triangles;
}

std::vector<Vertex2D> GridVertices(int columns, int rows)
{
	// The cast comes before the multiplication, so the element count is computed in size_t. The
	// vertices run row by row, so vertex i stands at column i % columns and row i / columns.
	std::vector<Vertex2D> vertices((size_t)columns * rows);
	for (int i = 0; i < columns * rows; i++)
		vertices[i].x = (float)(i % columns), vertices[i].y = (float)(i / columns);
	return vertices;
}

} // namespace

TEST_F(D3D11FakeTest, GeneralBuffersGrowWithHeadroomAndNeverShrink)
{
	struct Step
	{
		int Request;
		int Size;   // after the request
		bool Made;  // a new buffer was made
	};
	// The steps build on one another. The first request makes 16400 bytes, 16400 still fits
	// exactly, 100 does not shrink the buffer, and 16401 is one byte too many and forces a new one
	// of 32800.
	const Step steps[] = {{1, 16400, true}, {16400, 16400, false}, {100, 16400, false}, {16401, 32800, true}};
	for (int kind = 0; kind < 3; kind++)
	{
		SCOPED_TRACE(kind);
		DXGI_FORMAT format = kind == 1 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT;
		// The address of the global pointer is kept, not the pointer itself, because growing
		// replaces the buffer and the checks below must look at the new one.
		ID3D11Buffer **buffer = kind == 0   ? &D3D11General.VertexBuffer
		                        : kind == 1 ? &D3D11General.IndexBuffer16
		                                    : &D3D11General.IndexBuffer32;
		int32_t *size = kind == 0   ? &D3D11General.VertexBufferSize
		                : kind == 1 ? &D3D11General.IndexBuffer16Size
		                            : &D3D11General.IndexBuffer32Size;
		for (const Step &step : steps)
		{
			// Comparing this count before and after a request tells a reused buffer from one that
			// was made again with the same size.
			int creates = Device.CreateCalls;
			EXPECT_EQ(0, kind == 0 ? D3D11_GeneralVertexBuffer_Reserve(step.Request)
			                       : D3D11_GeneralIndexBuffer_Reserve(step.Request, format));
			EXPECT_EQ(step.Size, *size);
			EXPECT_EQ(step.Made ? creates + 1 : creates, Device.CreateCalls);
			FakeD3D11Object *made = FakeD3D11_ObjectOf(*buffer);
			EXPECT_EQ((UINT)step.Size, made->BufferDesc.ByteWidth);
			// Dynamic usage with CPU write access is what Direct3D 11 needs for the write-discard
			// mapping that the vertex-array draw uses.
			EXPECT_EQ(D3D11_USAGE_DYNAMIC, made->BufferDesc.Usage);
			EXPECT_EQ((UINT)D3D11_CPU_ACCESS_WRITE, made->BufferDesc.CPUAccessFlags);
			EXPECT_EQ((UINT)(kind == 0 ? D3D11_BIND_VERTEX_BUFFER : D3D11_BIND_INDEX_BUFFER),
			          made->BufferDesc.BindFlags);
		}
	}
	EXPECT_EQ(3, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]) << "one of each; the outgrown ones released";

	// A bound buffer that is released leaves the cache without a device
	// call.
	D3D11State.IndexBuffer = D3D11General.IndexBuffer32;
	D3D11State.IndexFormat = DXGI_FORMAT_R32_UINT;
	D3D11State.VertexBuffer = D3D11General.VertexBuffer;
	D3D11State.VertexStride = 28;
	size_t calls = Device.Context.Calls.size();
	D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
	D3D11_GeneralVertexBuffer_Release();
	EXPECT_EQ(NULL, D3D11State.IndexBuffer);
	// With no index buffer bound, the cached format goes back to the 16-bit one.
	EXPECT_EQ(DXGI_FORMAT_R16_UINT, D3D11State.IndexFormat);
	EXPECT_EQ(NULL, D3D11State.VertexBuffer);
	EXPECT_EQ(0, D3D11State.VertexStride);
	EXPECT_EQ(calls, Device.Context.Calls.size());
	EXPECT_EQ(0, D3D11General.IndexBuffer32Size);

	// A buffer that cannot be made stays absent, and is asked for again.
	Device.FailCreates = 1;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D11_GeneralVertexBuffer_Reserve(1));
	// The message gives the size after rounding up, 16400, not the single byte asked for.
	EXPECT_EQ("汎用描画用の頂点バッファの作成に失敗しました( サイズ 16400 byte )\n", TestLog_Since(mark));
	EXPECT_EQ(NULL, D3D11General.VertexBuffer);
	EXPECT_EQ(0, D3D11General.VertexBufferSize);
	Device.FailCreates = 0;
	// The size of 0 left by the failure makes this request create a buffer instead of taking the
	// old one for large enough.
	EXPECT_EQ(0, D3D11_GeneralVertexBuffer_Reserve(1));
}

TEST_F(D3D11FakeTest, VertexArrayDrawsFromTheGeneralBufferOrNotAtAll)
{
	const uint8_t code[4] = {};
	// Layout 1 is filled in by hand, so the draw finds an input layout and a vertex shader without
	// loading a shader package.
	D3D11VertexLayout &layout = D3D11VertexLayouts[1];
	ASSERT_EQ(S_OK, D3D11_Dev_CreateInputLayout(NULL, 0, code, sizeof(code), &layout.InputLayout));
	ASSERT_EQ(S_OK, D3D11_Dev_CreateVertexShader(code, sizeof(code), &layout.VertexShader));
	Vertex2D vertices[3] = {};
	for (int i = 0; i < 3; i++)
		vertices[i].x = (float)i, vertices[i].u = 0.5f;

	int drawCalls = GraphicsSystem.DrawCallsThisFrame;
	EXPECT_EQ(0, D3D11_Draw_VertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 1));
	FakeD3D11Context &context = Device.Context;
	std::vector<std::string> methods;
	for (const FakeCall &call : context.Calls)
		methods.push_back(call.Method);
	// The exact order counts: the vertices are written and unmapped before the buffer is used, and
	// the states are in place before Draw.
	EXPECT_EQ(std::vector<std::string>({"Map", "Unmap", "IASetPrimitiveTopology", "IASetInputLayout", "VSSetShader",
	                                    "IASetVertexBuffers", "Draw"}),
	          methods);
	// Discarding lets the driver hand out fresh memory while the GPU may still read the vertices
	// of an earlier draw.
	EXPECT_EQ((uint64_t)D3D11_MAP_WRITE_DISCARD, context.CallsOf("Map")[0].Values[2]);
	EXPECT_EQ(0, memcmp(FakeD3D11_ObjectOf(D3D11General.VertexBuffer)->Data.data(), vertices, sizeof(vertices)));
	// The fourth recorded argument is the stride, 28 bytes for a Vertex2D.
	EXPECT_EQ(28u, context.CallsOf("IASetVertexBuffers")[0].Values[3]);
	EXPECT_EQ(std::vector<uint64_t>({3, 0}), context.CallsOf("Draw")[0].Values);
	EXPECT_EQ(drawCalls + 1, GraphicsSystem.DrawCallsThisFrame);
	EXPECT_EQ(1, D3D11State.VertexShaderNormal);

	// The same again: the cached states are not sent twice.
	context.Calls.clear();
	EXPECT_EQ(0, D3D11_Draw_VertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 1));
	EXPECT_EQ(0u, context.CountOf("IASetInputLayout") + context.CountOf("VSSetShader") +
	                  context.CountOf("IASetVertexBuffers") + context.CountOf("IASetPrimitiveTopology"));

	// A buffer that cannot be mapped or made, or a 3D set-up that fails:
	// nothing is drawn.
	context.Calls.clear();
	context.FailMap = 1;
	EXPECT_EQ(-1, D3D11_Draw_VertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 1));
	context.FailMap = 0;
	// The buffer has to go first: the existing one is large enough for three vertices, so the draw
	// would not create anything and the failing create would not be reached.
	D3D11_GeneralVertexBuffer_Release();
	Device.FailCreates = 1;
	EXPECT_EQ(-1, D3D11_Draw_VertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 1));
	Device.FailCreates = 0;
	EXPECT_EQ(0u, context.CountOf("Draw"));
	// The 3D set-up fails when its shaders cannot be made.
	EXPECT_EQ(0, D3D11_Draw_VertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 1));
	context.Calls.clear();
	Device.FailCreates = 1;
	EXPECT_EQ(-1, D3D11_Draw_VertexArray(ZQ_D3D11_LAYOUT_3D_NORMAL, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
	                                     vertices, 1, 1));
	Device.FailCreates = 0;
	EXPECT_EQ(0u, context.CountOf("Draw"));
	D3D11_ReleaseShaderPackage3D();
	// A layout number can be refused too: 8 gives -1 although the vertices and their count are the
	// ones that drew before.
	EXPECT_EQ(-1, D3D11_Draw_VertexArray(8, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 1));

	// The test made the layout and the shader itself, so it also gives them back.
	D3D11_InputLayout_Release(layout.InputLayout);
	D3D11_VertexShader_Release(layout.VertexShader);
}

TEST_F(D3D11FakeTest, GridDrawsEveryCellInStripsOfAtMostAThousandIndices)
{
	struct Case
	{
		int Columns, Rows;
		std::vector<size_t> Draws; // the index count of each draw
	};
	// A row of cells takes two indices per column. Rows sharing a draw are joined by two extra
	// indices, so 3 x 5 gives 4 * 6 + 3 * 2 = 30. A strip that fills a draw of its own carries one
	// extra index unless it is the last: 300 columns give 601, 601 and 600. A band is 499 columns
	// wide and shares its edge column with the next, so 600 columns leave 102 for the second band,
	// and its two rows take 2 * 204 + 2 = 410.
	const Case cases[] = {
		{2, 2, {4}},
		{300, 4, {601, 601, 600}},
		{3, 5, {8 * 4 - 2}},
		{499, 3, {999, 998}},
		// Wider than one band of the index array: bands of columns.
		{600, 3, {999, 999, 410}},
		{1000, 2, {999, 999, 8}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.Columns << " x " << c.Rows);
		// The fake keeps adding strips, so the list is emptied to hold just this case's draws;
		// after the loop it still holds those of the last case.
		Device.Context.DrawnIndices.clear();
		std::vector<Vertex2D> vertices = GridVertices(c.Columns, c.Rows);
		ASSERT_EQ(0, D3D11_Draw_VertexGrid(vertices.data(), c.Columns, c.Rows));
		std::vector<size_t> sizes;
		std::multiset<Triangle> drawn;
		for (const std::vector<uint32_t> &strip : Device.Context.DrawnIndices)
		{
			sizes.push_back(strip.size());
			AddStripTriangles(strip, &drawn);
		}
		EXPECT_EQ(c.Draws, sizes);
		// The joining indices form degenerate triangles, which AddStripTriangles has left out, so
		// just the visible cells are compared.
		EXPECT_TRUE(drawn == GridTriangles((uint32_t)c.Columns, (uint32_t)c.Rows));
	}
	// The last band of the widest grid: its last four columns.
	EXPECT_EQ(std::vector<uint32_t>({1996, 996, 1997, 997, 1998, 998, 1999, 999}),
	          Device.Context.DrawnIndices.back());
	FakeCall draw = Device.Context.CallsOf("IASetIndexBuffer").back();
	EXPECT_EQ((uint64_t)DXGI_FORMAT_R16_UINT, draw.Values[1]);

	// The first strip of a 2 x 2 grid.
	Device.Context.DrawnIndices.clear();
	std::vector<Vertex2D> small = GridVertices(2, 2);
	ASSERT_EQ(0, D3D11_Draw_VertexGrid(small.data(), 2, 2));
	EXPECT_EQ(std::vector<std::vector<uint32_t>>({{2, 0, 3, 1}}), Device.Context.DrawnIndices);

	// Refused: fewer than 2 columns or rows, more vertices than 16-bit
	// indices reach; without a device nothing happens.
	std::vector<Vertex2D> big = GridVertices(300, 300);
	EXPECT_EQ(-1, D3D11_Draw_VertexGrid(small.data(), 1, 2));
	EXPECT_EQ(-1, D3D11_Draw_VertexGrid(small.data(), 2, 1));
	EXPECT_EQ(-1, D3D11_Draw_VertexGrid(big.data(), 300, 300));
	D3D11Platform.Device = NULL;
	// A 1 x 1 grid would be refused with -1, so the 0 shows that the missing device is noticed
	// before the size is judged.
	EXPECT_EQ(0, D3D11_Draw_VertexGrid(small.data(), 1, 1));
	D3D11Platform.Device = &Device;
}

TEST_F(D3D11FakeTest, ConstantBufferRecordsAreWholeSixteenByteBlocks)
{
	// The block count is compared again after each refused or failed create, to show that no
	// record memory stays behind.
	int blocks = Mem_GetAllocCount();
	size_t mark = TestLog_Mark();
	// 72 leaves a remainder of 8 when divided by 16. Zero leaves none, yet it is refused with the
	// same message.
	EXPECT_EQ(nullptr, D3D11_ConstantBuffer_Create(72, 0));
	EXPECT_EQ(nullptr, D3D11_ConstantBuffer_Create(0, 0));
	EXPECT_EQ("定数バッファのサイズは１６の倍数である必要があります\n"
	          "定数バッファのサイズは１６の倍数である必要があります\n",
	          TestLog_Since(mark));
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	EXPECT_EQ(0, Device.CreateCalls);

	Device.FailCreates = 1;
	mark = TestLog_Mark();
	// The size is valid here, so the failure comes from the device and the record's memory has to
	// be given back.
	EXPECT_EQ(nullptr, D3D11_ConstantBuffer_Create(64, 0));
	EXPECT_EQ("定数バッファ用の ID3D11Buffer の作成に失敗しました\n", TestLog_Since(mark));
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	Device.FailCreates = 0;

	// Counts are compared with this starting value, so records that are already listed do not
	// disturb the test.
	int32_t listed = D3D11ConstantBuffers.Count;
	ConstantBufferRecord *first = D3D11_ConstantBuffer_Create(64, 0);
	ConstantBufferRecord *second = D3D11_ConstantBuffer_Create(32, 0);
	ASSERT_NE(nullptr, first);
	ASSERT_NE(nullptr, second);
	EXPECT_EQ(listed + 2, D3D11ConstantBuffers.Count);
	// New records go in at the head, so the list runs from the newest to the oldest.
	EXPECT_EQ(second, D3D11ConstantBuffers.Head);
	EXPECT_EQ(first, second->Next);
	EXPECT_EQ(64, first->Size);
	EXPECT_EQ(0, first->Dirty);
	const uint8_t zeros[64] = {};
	EXPECT_EQ(0, memcmp(first->Data, zeros, 64));
	FakeD3D11Object *buffer = FakeD3D11_ObjectOf(first->Buffer);
	EXPECT_EQ(64u, buffer->BufferDesc.ByteWidth);
	// Default usage without CPU access means the contents reach the buffer through
	// UpdateSubresource and not through Map.
	EXPECT_EQ(D3D11_USAGE_DEFAULT, buffer->BufferDesc.Usage);
	EXPECT_EQ((UINT)D3D11_BIND_CONSTANT_BUFFER, buffer->BufferDesc.BindFlags);
	EXPECT_EQ(0u, buffer->BufferDesc.CPUAccessFlags);

	// Uploaded whole, and only when dirty.
	EXPECT_EQ(0, D3D11_ConstantBuffer_Update(first));
	EXPECT_EQ(0u, Device.Context.CountOf("UpdateSubresource"));
	((float *)first->Data)[15] = 2.5f;
	first->Dirty = 1;
	EXPECT_EQ(0, D3D11_ConstantBuffer_Update(first));
	ASSERT_EQ(1u, Device.Context.CountOf("UpdateSubresource"));
	EXPECT_EQ(0u, Device.Context.CallsOf("UpdateSubresource")[0].Values[2]) << "no box";
	EXPECT_EQ(0, memcmp(buffer->Data.data(), first->Data, 64));
	EXPECT_EQ(0, first->Dirty);

	// Bound to slot 2 of both stages, then released: both cached slots are
	// empty, so the next bind to slot 2 reaches the device.
	ID3D11Buffer *bound = first->Buffer;
	EXPECT_EQ(0, D3D11_State_SetVSConstantBuffers(2, 1, &bound));
	EXPECT_EQ(0, D3D11_ConstantBuffer_BindToPS(2, 1, &first));
	// Two buffers from slot 13 would reach slot 14, but Direct3D 11 has 14 slots, numbered 0 to
	// 13.
	EXPECT_EQ(-1, D3D11_ConstantBuffer_BindToPS(13, 2, &first));
	EXPECT_EQ(0, D3D11_ConstantBuffer_Release(first));
	EXPECT_EQ(NULL, D3D11State.VSConstantBuffers[2]);
	EXPECT_EQ(NULL, D3D11State.PSConstantBuffers[2]);
	EXPECT_EQ(listed + 1, D3D11ConstantBuffers.Count);
	EXPECT_EQ(second, D3D11ConstantBuffers.Head);
	Device.Context.Calls.clear();
	EXPECT_EQ(0, D3D11_ConstantBuffer_BindToPS(2, 1, &second));
	// The repeated bind is answered from the cache, so just one call is recorded below.
	EXPECT_EQ(0, D3D11_ConstantBuffer_BindToPS(2, 1, &second));
	ASSERT_EQ(1u, Device.Context.CountOf("PSSetConstantBuffers"));
	EXPECT_EQ(std::vector<uint64_t>({2, 1, (uint64_t)(uintptr_t)second->Buffer}),
	          Device.Context.CallsOf("PSSetConstantBuffers")[0].Values);
	EXPECT_EQ(0, D3D11_ConstantBuffer_Release(second));
	EXPECT_EQ(listed, D3D11ConstantBuffers.Count);
	EXPECT_EQ(0, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);
}

TEST_F(D3D11FakeTest, LoadingThreadMakesAConstantBufferWhileTheMainThreadUsesTheList)
{
	ConstantBufferRecord *other = D3D11_ConstantBuffer_Create(16, 0);
	ASSERT_NE(nullptr, other);
	// While the loading thread's buffer is being made on the main thread,
	// the main thread releases another record: the list is free to it.
	Device.OnCreate = [&] {
		// The null check makes the hook release the record once, however many creates follow. If
		// the loading thread held the list's lock while it waited for the main thread, this
		// release would block and neither thread could go on.
		if (other != nullptr)
			D3D11_ConstantBuffer_Release(other);
		other = nullptr;
	};
	ConstantBufferRecord *made = nullptr;
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] { made = D3D11_ConstantBuffer_Create(48, 1); }));
	// The hook refers to local variables of this test and must not outlive them.
	Device.OnCreate = nullptr;
	ASSERT_NE(nullptr, made);
	EXPECT_EQ(nullptr, other);
	EXPECT_EQ(GetCurrentThreadId(), Device.LastCreateThread);
	EXPECT_EQ(48, made->Size);
	// The new record is linked in after the hook has changed the list, so the head has to be right
	// although the list changed between the start and the end of the create.
	EXPECT_EQ(made, D3D11ConstantBuffers.Head);
	D3D11_ConstantBuffer_Release(made);
}

TEST_F(D3D11FakeTest, StandardConstantBuffersComeAllOrNone)
{
	// Each size is a multiple of 16, as D3D11_ConstantBuffer_Create demands; 2592, for example, is
	// 162 * 16.
	const int sizes[ZQ_D3D11_STANDARD_BUFFER_COUNT] = {768, 256, 288, 2592, 80, 96, 1280};
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, D3D11_CreateStandardConstantBuffers());
	EXPECT_EQ("各種シェーダー用定数バッファの作成.... 成功\n", TestLog_Since(mark));
	for (int i = 0; i < ZQ_D3D11_STANDARD_BUFFER_COUNT; i++)
	{
		ASSERT_NE(nullptr, D3D11StandardBuffers[i]);
		EXPECT_EQ(sizes[i], D3D11StandardBuffers[i]->Size);
	}
	EXPECT_EQ(ZQ_D3D11_STANDARD_BUFFER_COUNT, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);
	EXPECT_EQ(0, D3D11_ReleaseStandardConstantBuffers());
	for (ConstantBufferRecord *record : D3D11StandardBuffers)
		EXPECT_EQ(nullptr, record);

	// The fourth cannot be made: the first three go again.
	Device.FailCreateAt = Device.CreateCalls + 4;
	mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D11_CreateStandardConstantBuffers());
	// The heading has no line break, so the message of the failed record follows it on the same
	// line and the overall result comes after that.
	EXPECT_EQ("各種シェーダー用定数バッファの作成.... 定数バッファ用の ID3D11Buffer の作成に失敗しました\n失敗\n",
	          TestLog_Since(mark));
	for (ConstantBufferRecord *record : D3D11StandardBuffers)
		EXPECT_EQ(nullptr, record);
	EXPECT_EQ(0, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);
	// The library's count and the fake device's own count are both checked, so an object that was
	// released but miscounted, or the reverse, would show.
	EXPECT_EQ(0, Device.LiveObjects);
}
