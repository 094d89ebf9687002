// The platform functions of the Direct3D 9 back end on the fake device:
// the depth-surface choice, what render target 0 becomes, the objects of a
// graph's textures, the lock and read paths of the draw screen, the copy
// into a graph, and the constant table of a shader's code.

#include "D3D9TestUtil.h"

#include "D3D9TestGraph.h"
#include "ZqHandle.h"

namespace
{

// Each test on this fixture starts with a running fake device, known formats, empty pools and an
// empty call list, so it can compare exact call counts and arguments. The formats and pools are
// globals shared with the library, which is why they are set anew for each test.
class D3D9Platforms : public D3D9FakeTest
{
protected:
	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		ASSERT_EQ(0, StartDevice());
		// These overrides come after the device start and fix the formats the tests name: a
		// graph's texture, for instance, is expected to be created as D3DFMT_A8R8G8B8.
		D3D9Formats.Formats[0] = D3DFMT_A8R8G8B8;
		D3D9Formats.Formats[ZQ_D3D9_FORMAT_SCREEN_TARGET] = D3DFMT_X8R8G8B8;
		D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH16] = D3DFMT_D16;
		// A zero count empties the pools, so a test that compares live surfaces with the pool's
		// count sees its own entries alone.
		D3D9SysMemSurfacePool.Count = 0;
		D3D9SysMemTexturePool.Count = 0;
		// Last, so that the calls made by the device start do not count in a test.
		ClearCalls();
	}

	void TearDown() override
	{
		// An assertion may leave a test while the draw screen is still locked. The unlock gives
		// the lent pool surface back before the pools are released, and both happen before the
		// base class's tear-down. Unlocking without a lock does no harm: it returns 0.
		D3D9_Hardware_UnlockDrawTarget();
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9FakeTest::TearDown();
	}
};

// The rows pin an order of precedence: shadow map, mask screen, a depth graph that is large
// enough, the graph's own depth buffer, the default buffer, none. Direct3D 9 wants a depth surface
// at least as large as the render target, so each size is compared: a 64 x 64 depth graph serves a
// 64 x 64 graph, one 63 wide does not, and a graph 1025 high gets nothing from the 1024 default.
TEST(D3D9PlatformDecisions, TheDepthSurfaceGoesWithTheDrawScreen)
{
	struct Case
	{
		const char *Name;
		D3D9DepthInputs In;
		D3D9DepthSource Expected;
	};
	// Default depth buffer 1024 x 1024 throughout; screen 640 x 480.
	const Case cases[] = {
		{"shadow map first", {1, 1, 1, 64, 64, 1, 1, 64, 64, 640, 480, 1024, 1024}, ZQ_D3D9_DEPTH_SHADOWMAP},
		{"mask screen: the default", {0, 1, 1, 64, 64, 1, 1, 64, 64, 640, 480, 1024, 1024}, ZQ_D3D9_DEPTH_DEFAULT},
		{"depth graph as large as the graph", {0, 0, 1, 64, 64, 1, 1, 64, 64, 640, 480, 1024, 1024},
		 ZQ_D3D9_DEPTH_DEPTH_GRAPH},
		{"depth graph too narrow: the graph's own", {0, 0, 1, 64, 64, 1, 1, 63, 64, 640, 480, 1024, 1024},
		 ZQ_D3D9_DEPTH_TARGET_OWN},
		{"no own depth: the default", {0, 0, 1, 64, 64, 0, 0, 0, 0, 640, 480, 1024, 1024}, ZQ_D3D9_DEPTH_DEFAULT},
		{"graph wider than the default: none", {0, 0, 1, 2048, 64, 0, 0, 0, 0, 640, 480, 1024, 1024},
		 ZQ_D3D9_DEPTH_NONE},
		{"graph taller than the default: none", {0, 0, 1, 64, 1025, 0, 0, 0, 0, 640, 480, 1024, 1024},
		 ZQ_D3D9_DEPTH_NONE},
		{"screen with a large depth graph", {0, 0, 0, 0, 0, 0, 1, 640, 480, 640, 480, 1024, 1024},
		 ZQ_D3D9_DEPTH_DEPTH_GRAPH},
		{"screen with a small depth graph", {0, 0, 0, 0, 0, 0, 1, 320, 480, 640, 480, 1024, 1024},
		 ZQ_D3D9_DEPTH_DEFAULT},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Expected, D3D9_ChooseDepthSource(&c.In)) << c.Name;
}

// A compiled shader's code: the version token, then a comment holding a
// constant table of the given names (when any), then the end token.
std::vector<uint8_t> ShaderBlob(const std::vector<std::string> &names, bool comment = true)
{
	// Code is built as 32-bit words and turned into bytes at the end. The version token takes
	// bytes 0 to 3, the comment token 4 to 7 and the table starts at byte 8; the tests patch
	// fields by these byte offsets.
	std::vector<uint32_t> words = {0xFFFF0300}; // ps_3_0
	if (comment)
	{
		// Offsets inside the table count from the word after the CTAB mark, which is byte 12 of
		// the blob. The constant count therefore lies at byte 24, and the first description, at
		// offset 28, lies at byte 40.
		std::vector<uint32_t> table = {MAKEFOURCC('C', 'T', 'A', 'B'), 28, 0, 0xFFFF0300, (uint32_t)names.size(), 28,
		                               0, 0};
		std::string text;
		// The names follow the descriptions of 20 bytes each. With "Colour" and "Scale" they start
		// at offset 28 + 40 = 68, and the second name is at 68 + 7 = 75, the terminating zero
		// included.
		uint32_t nameOffset = 28 + 20 * (uint32_t)names.size();
		for (size_t i = 0; i < names.size(); i++)
		{
			// The second word packs two 16-bit fields: the register set in the low half and the
			// register index, here the constant's position, in the high half.
			uint32_t info[5] = {nameOffset + (uint32_t)text.size(), 2 | (uint32_t)i << 16, 1, 0, 0};
			table.insert(table.end(), info, info + 5);
			text += names[i];
			text.push_back('\0');
		}
		// The comment's length is given in whole words, so the text is filled up to a multiple of
		// four: 13 bytes for "Colour" and "Scale" become 16.
		while (text.size() % 4 != 0)
			text.push_back('\0');
		for (size_t i = 0; i < text.size(); i += 4)
		{
			uint32_t word;
			memcpy(&word, text.data() + i, 4);
			table.push_back(word);
		}
		// The high half holds the comment's length in words, the CTAB mark included and this token
		// not. Two constants with the names above give 8 + 10 + 4 = 22.
		words.push_back(0xFFFE | (uint32_t)table.size() << 16);
		words.insert(words.end(), table.begin(), table.end());
	}
	words.push_back(0x0000FFFF);
	std::vector<uint8_t> bytes(words.size() * 4);
	memcpy(bytes.data(), words.data(), bytes.size());
	return bytes;
}

// Overwrites four bytes at a byte offset, not a word index. The caller keeps offset + 4 within the
// blob, as nothing here checks it.
void PutWord(std::vector<uint8_t> *blob, size_t offset, uint32_t value)
{
	memcpy(blob->data() + offset, &value, 4);
}

TEST(D3D9PlatformDecisions, TheConstantTableIsReadOnlyInsideTheCode)
{
	std::vector<uint8_t> good = ShaderBlob({"Colour", "Scale"});
	// Each copy gets one wrong field and is otherwise valid, so a refusal can be put down to that
	// field. The good blob is 100 bytes long, while the patched values ask for 0x10000000
	// descriptions, a name at offset 4000, and a comment of 0x4000 words.
	std::vector<uint8_t> hugeCount = good, nameOutside = good, longComment = good;
	PutWord(&hugeCount, 24, 0x10000000);
	PutWord(&nameOutside, 40, 4000);
	PutWord(&longComment, 4, 0xFFFE | 0x4000u << 16);
	// "Abc" and its zero fill exactly one word, bytes 60 to 63 of 68. Overwriting the last eight
	// bytes leaves the name running to the blob's end with no zero to stop at.
	std::vector<uint8_t> unterminated = ShaderBlob({"Abc"});
	// The name's padding zeros and the end token become letters.
	for (size_t i = unterminated.size() - 8; i < unterminated.size(); i++)
		unterminated[i] = 'x';
	// Thirty bytes keep the constant count but stop short of the table header's end at byte 40.
	std::vector<uint8_t> truncated(good.begin(), good.begin() + 30);

	struct Case
	{
		const char *Name;
		std::vector<uint8_t> Blob;
		int Result;
		uint32_t Count;
	};
	const Case cases[] = {
		{"two constants", good, 0, 2},
		{"no comment: no table", ShaderBlob({}, false), 0, 0},
		{"an empty table", ShaderBlob({}), 0, 0},
		{"count past the blob", hugeCount, -1, 0},
		{"name offset past the blob", nameOutside, -1, 0},
		{"comment longer than the blob", longComment, -1, 0},
		{"name without its end", unterminated, -1, 0},
		{"blob cut inside the header", truncated, -1, 0},
	};
	for (const Case &c : cases)
	{
		// The result starts with junk values, so the parser has to write both fields in each case:
		// a refused or missing table must give count 0 and a null pointer rather than leave them
		// untouched.
		D3D9ShaderConstantTable table = {99, &table};
		EXPECT_EQ(c.Result, D3D9_ParseShaderConstantTable(c.Blob.data(), (int)c.Blob.size(), &table)) << c.Name;
		EXPECT_EQ(c.Count, table.Count) << c.Name;
		EXPECT_EQ(c.Count != 0 ? c.Blob.data() + 40 : nullptr, table.Descriptions) << c.Name;
	}
}

// The refused and the accepted code go through the same handle, which shows that a failure leaves
// the record fit for another try.
TEST_F(D3D9Platforms, AShaderWithADamagedTableIsRefusedAndLeavesNothing)
{
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SHADER, 0, -1);
	ASSERT_GE(handle, 0);
	ShaderRecord *record = (ShaderRecord *)Handle_Lookup(handle);
	std::vector<uint8_t> good = ShaderBlob({"Colour", "Scale"});
	std::vector<uint8_t> bad = good;
	PutWord(&bad, 24, 0x10000000);

	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_Hardware_CreateShaderFromCode(handle, ZQ_SHADER_PIXEL, bad.data(), (int)bad.size(), 0, 0));
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("シェーダーの定数情報が壊れています"));
	EXPECT_EQ(0, Device.LiveObjects) << "the shader made goes again";
	EXPECT_EQ(nullptr, record->Code);
	EXPECT_EQ(nullptr, record->Platform[0]);

	ASSERT_EQ(0, D3D9_Hardware_CreateShaderFromCode(handle, ZQ_SHADER_PIXEL, good.data(), (int)good.size(), 0, 0));
	EXPECT_EQ(ZQ_SHADER_PIXEL, record->Kind);
	EXPECT_NE(nullptr, record->Platform[0]);
	// The second platform slot carries the constant count itself in place of a pointer. The third
	// points to the descriptions inside the record's copy of the code, so it is valid just as long
	// as that copy.
	EXPECT_EQ(2u, (uintptr_t)record->Platform[1]);
	EXPECT_EQ((const uint8_t *)record->Code + 40, record->Platform[2]) << "the table of the library's own copy";
	EXPECT_EQ(0, memcmp(good.data(), record->Code, good.size()));
	EXPECT_EQ(0, D3D9_Hardware_ReleaseShader(record));
	EXPECT_EQ(nullptr, record->Platform[0]);
	Handle_Delete(handle, 0, 0);
	EXPECT_EQ(0, Device.LiveObjects);
}

TEST_F(D3D9Platforms, ARenderTargetGraphGetsItsSurfacesFilledTransparent)
{
	struct Case
	{
		const char *Name;
		int OwnDepth;
		int ScreenMultiSample;
		size_t Depths;
	};
	// The third row needs a depth surface although the graph asks for none: Direct3D 9 wants
	// target and depth surface to have the same multisample type, so a single-sampled graph cannot
	// share the depth buffer of a screen with 4 samples.
	const Case cases[] = {
		{"plain", 0, 0, 0},
		{"with its own depth buffer", 1, 0, 1},
		{"single-sampled on a multisampled screen", 0, 4, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ClearCalls();
		GraphicsSystem.MultiSampleCount = c.ScreenMultiSample;
		FakeGraph graph(64, 32, 1);
		graph.Orig.DepthBuffer = c.OwnDepth;
		ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&graph.Orig, 0));
		D3D9TextureSet *set = graph.Set();
		EXPECT_NE(nullptr, set->Texture);
		EXPECT_NE(nullptr, set->Faces[0]);
		EXPECT_EQ(c.Depths, Device.CountOf("CreateDepthStencilSurface"));
		EXPECT_EQ(c.Depths != 0, set->Depth != nullptr);
		std::vector<FakeD3D9Call> textures = Device.CallsOf("CreateTexture");
		ASSERT_EQ(1u, textures.size());
		EXPECT_EQ(std::vector<uint64_t>({64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT}),
		          textures[0].Values);
		std::vector<FakeD3D9Call> fills = Device.CallsOf("ColorFill");
		ASSERT_EQ(1u, fills.size());
		EXPECT_EQ(0u, fills[0].Values.back()) << "transparent black";
		EXPECT_EQ(c.Depths != 0 ? 0 : -1, D3D9_Hardware_CheckZBufferGraph(1, &graph.Record));
		EXPECT_EQ(0, D3D9_Hardware_ReleaseGraphTexture(&graph.Orig));
		EXPECT_EQ(nullptr, set->Texture);
		EXPECT_EQ(nullptr, set->Faces[0]);
		EXPECT_EQ(nullptr, set->Depth);
		EXPECT_EQ(0, Device.LiveObjects);
	}
}

TEST_F(D3D9Platforms, FillingAGraphThatIsNoTargetDrawsNothing)
{
	FakeGraph graph(16, 16, 0);
	ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&graph.Orig, 0));
	ClearCalls();
	// The answer is 2, neither success nor -1, so a caller that tests for -1 alone does not notice
	// that nothing was filled.
	EXPECT_EQ(2, D3D9_Hardware_FillGraph(&graph.Record, 255, 0, 0, 255, 0));
	EXPECT_EQ(0u, Device.CountOf("ColorFill"));
	D3D9_Hardware_ReleaseGraphTexture(&graph.Orig);
}

TEST_F(D3D9Platforms, RenderTargetZeroFollowsTheDrawScreen)
{
	FakeGraph plain(32, 32, 1), multi(32, 32, 1);
	ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&plain.Orig, 0));
	ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&multi.Orig, 0));
	// The multisampled surface is put into the texture set by hand; its presence is what makes
	// this graph the multisampled one in the cases below.
	ASSERT_EQ(D3D_OK, D3D9_Dev_CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_2_SAMPLES, 0, FALSE,
	                                              &multi.Set()->MultiSample, NULL));
	ShadowMapRecord map{};
	map.Platform = map.PlatformTail;
	map.Width = map.Height = 64;
	map.BitDepth = 16;
	D3D9Formats.Formats[42] = D3DFMT_R16F;
	ASSERT_EQ(0, D3D9_Hardware_CreateShadowMap(&map));
	IDirect3DSurface9 *sub = NULL;
	ASSERT_EQ(D3D_OK, D3D9_Dev_CreateRenderTarget(640, 480, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &sub, NULL));

	struct Case
	{
		const char *Name;
		GraphRecord *Graph;
		ShadowMapRecord *Map;
		IDirect3DSurface9 *Sub;
		IDirect3DSurface9 *Expected;
	};
	// The order of the rows matters, since each row's graph is handed to the next as the previous
	// target. The resolve is thus expected in the fourth row, right after the multisampled graph.
	// The rows also show the precedence: the first has a map, a graph and a sub back buffer, and
	// the map wins.
	const Case cases[] = {
		{"shadow map", &plain.Record, &map, sub, D3D9_GetShadowMapSurface(&map)},
		{"graph", &plain.Record, NULL, sub, plain.Set()->Faces[0]},
		{"multisampled graph", &multi.Record, NULL, sub, multi.Set()->MultiSample},
		{"screen: the sub back buffer", NULL, NULL, sub, sub},
		{"screen: the back buffer", NULL, NULL, NULL, D3D9Device.BackBuffer},
	};
	GraphRecord *previous = NULL;
	for (const Case &c : cases)
	{
		ClearCalls();
		D3D9SubBackBuffer.Surface = c.Sub;
		ASSERT_EQ(0, D3D9_Hardware_SetDrawTarget(0, 0, 0, c.Graph, previous, c.Map, NULL)) << c.Name;
		EXPECT_EQ(c.Expected, D3D9State.RenderTargets[0]) << c.Name;
		// Leaving the multisampled graph resolves it into its texture.
		size_t resolves = 0;
		// Other copies may happen on a switch, so only those whose source is the multisampled
		// surface are counted.
		for (const FakeD3D9Call &call : Device.CallsOf("StretchRect"))
			resolves += call.Values[0] == (uint64_t)(uintptr_t)multi.Set()->MultiSample;
		EXPECT_EQ(previous == &multi.Record ? 1u : 0u, resolves) << c.Name;
		previous = c.Graph;
	}
	// Neither the global slot nor render target 0 may name a surface of this test once it is
	// released. The last row already leaves them so; these lines keep it true if the rows change.
	D3D9SubBackBuffer.Surface = NULL;
	D3D9_State_SetRenderTarget(D3D9Device.BackBuffer, 0);
	D3D9_ReleaseAndClear(&sub);
	D3D9_Hardware_ReleaseShadowMap(&map);
	EXPECT_EQ(nullptr, map.Platform[0]);
	D3D9_Hardware_ReleaseGraphTexture(&plain.Orig);
	D3D9_Hardware_ReleaseGraphTexture(&multi.Orig);
}

TEST_F(D3D9Platforms, TheScreenIsLockedDirectlyOrThroughACopy)
{
	struct Case
	{
		const char *Name;
		int Direct;
		const char *Failing;
		int Result;
		size_t Targets;
	};
	// A refused direct lock falls back to the copy and still succeeds, whereas a failure within
	// the copy path has nothing to fall back on and gives -1. The render target is created before
	// either failing step, hence one target in those rows too.
	const Case cases[] = {
		{"lockable back buffer", 1, NULL, 0, 0},
		{"through a render target", 0, NULL, 0, 1},
		{"direct lock refused: the copy", 1, "LockRect-direct", 0, 1},
		{"copy refused", 0, "StretchRect", -1, 1},
		{"read-back refused", 0, "GetRenderTargetData", -1, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ClearCalls();
		D3D9Device.LockBackBufferDirect = c.Direct;
		std::string failing = c.Failing != NULL ? c.Failing : "";
		uint64_t backBuffer = (uint64_t)(uintptr_t)D3D9Device.BackBuffer;
		// "LockRect-direct" is this test's own name for LockRect on the back buffer. Failing
		// LockRect as a whole would also refuse the lock of the pool surface, and the fallback
		// could not succeed.
		Device.FailIf = [&](const FakeD3D9Call &call) {
			if (failing == "LockRect-direct")
				return call.Method == "LockRect" && call.Values[0] == backBuffer;
			return call.Method == failing;
		};
		RECT rect = {10, 20, 14, 22};
		BaseImageRecord image;
		ASSERT_EQ(c.Result, D3D9_Hardware_LockDrawTarget(&rect, &image, -2, NULL, 0, 0, 1, 0));
		// The predicate refers to locals of this loop pass, so it is removed before they go, and
		// before the unlock below runs.
		Device.FailIf = nullptr;
		EXPECT_EQ(c.Targets, Device.CountOf("CreateRenderTarget"));
		for (const D3D9SysMemSurfaceEntry &e : D3D9SysMemSurfacePool.Entries)
			EXPECT_EQ(c.Result == 0 && c.Targets != 0 ? e.Used && e.Width == 4 : false, e.InUse != 0)
			    << "the pool surface stays lent while locked, only then";
		if (c.Result == 0)
		{
			EXPECT_EQ(4, image.Width);
			EXPECT_EQ(2, image.Height);
			EXPECT_NE(nullptr, image.Pixels);
			if (c.Targets != 0)
			{
				std::vector<FakeD3D9Call> copies = Device.CallsOf("StretchRect");
				ASSERT_EQ(1u, copies.size());
				EXPECT_EQ(backBuffer, copies[0].Values[0]);
				EXPECT_EQ(D3DTEXF_NONE, (D3DTEXTUREFILTERTYPE)copies[0].Values.back());
			}
		}
		// Also called after a failed lock, where it must return 0 and leave no pool surface lent.
		EXPECT_EQ(0, D3D9_Hardware_UnlockDrawTarget());
		for (const D3D9SysMemSurfaceEntry &e : D3D9SysMemSurfacePool.Entries)
			EXPECT_EQ(0, e.InUse);
		// A pool surface stays alive for later use after the unlock, so it is counted in; the
		// temporary render target has to be gone, on the failing paths as well.
		EXPECT_EQ(0, D3D9LiveObjects.Counts[D3D9_OBJECT_SURFACE] - (int)D3D9SysMemSurfacePool.Count - 1)
		    << "only the back buffer and the pool's surfaces live";
	}
}

TEST_F(D3D9Platforms, ARefusedCopyIntoATargetGraphIsAFailure)
{
	FakeGraph source(32, 32, 1), dest(32, 32, 1);
	ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&source.Orig, 0));
	ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&dest.Orig, 0));
	ClearCalls();
	EXPECT_EQ(0, D3D9_Hardware_CopyDrawTargetToGraph(&dest.Record, &source.Record, 1, 0, 0, 32, 32, 2, 3, 10, 13, 5,
	                                                 6));
	std::vector<FakeD3D9Call> copies = Device.CallsOf("StretchRect");
	ASSERT_EQ(1u, copies.size());
	// The source rectangle (2, 3) to (10, 13) is 8 x 10, so at (5, 6) the destination ends at (13,
	// 16). Equal sizes mean no scaling, which fits the absence of a filter.
	EXPECT_EQ(std::vector<uint64_t>({(uintptr_t)source.Set()->Faces[0], 1, 2, 3, 10, 13, (uintptr_t)dest.Set()->Faces[0],
	                                 1, 5, 6, 13, 16, D3DTEXF_NONE}),
	          copies[0].Values);

	// The same copy is repeated with StretchRect alone refused, so the change from 0 to -1 comes
	// from that call.
	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "StretchRect"; };
	EXPECT_EQ(-1, D3D9_Hardware_CopyDrawTargetToGraph(&dest.Record, &source.Record, 1, 0, 0, 32, 32, 2, 3, 10, 13, 5,
	                                                  6));
	Device.FailIf = nullptr;
	D3D9_Hardware_ReleaseGraphTexture(&source.Orig);
	D3D9_Hardware_ReleaseGraphTexture(&dest.Orig);
}

} // namespace
