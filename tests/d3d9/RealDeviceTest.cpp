// The back end on the platform's own Direct3D 9 (Wine's, drawing through
// llvmpipe): the device comes up on the HAL with shader model 2.0 or 3.0,
// the format table is probed from it, the state cache reaches it, a frame
// is presented, and every start and end leaves no reference and no block
// behind.

#include "D3D9TestUtil.h"

#include "ZqMemory.h"

namespace
{

// The back end as its start-up brings it up, with every state sent once.
int StartBackEnd(void)
{
	if (D3D9_LoadLibrary() < 0 || D3D9_Direct3D9_Create() < 0)
		return -1;
	int result = D3D9_SetupDevice();
	// An Ex device the platform refuses: a plain object, as the start-up
	// does.
	if (result == -2 && D3D9_Direct3D9_Create() == 0)
		result = D3D9_SetupDevice();
	if (result < 0)
		return -1;
	D3D9_State_ReapplyAll();
	return 0;
}

class D3D9RealDevice : public testing::Test
{
protected:
	D3D9TestScreen Screen;

	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		Screen = D3D9TestScreen::Save();
	}

	void TearDown() override
	{
		D3D9Test_EndBackEnd();
		EXPECT_TRUE(D3D9Test_AllCountsZero());
		Screen.Restore();
		D3D9Test_ResetBackEnd();
	}
};

TEST_F(D3D9RealDevice, ComesUpOnTheHalWithShadersAndItsFormats)
{
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartBackEnd()) << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	EXPECT_EQ(1, D3D9_Dev_IsCreated());
	EXPECT_EQ(0, D3D9_Dev_TestCooperativeLevel());
	EXPECT_NE(nullptr, D3D9Platform.SwapChain);
	EXPECT_NE(nullptr, D3D9Device.BackBuffer);
	EXPECT_EQ(D3DDEVTYPE_HAL, D3D9Device.Caps.DeviceType);
	EXPECT_EQ(1, D3D9Device.VertexShader20);
	EXPECT_EQ(1, D3D9Device.PixelShader20);
	EXPECT_GE(D3D9_Hardware_GetUsableShaderVersion(), 200);
	EXPECT_TRUE(log.find("ハードウエア頂点演算を使用します\n") != std::string::npos ||
	            log.find("ソフトウエア頂点演算を使用します\n") != std::string::npos);
	EXPECT_STREQ("DirectX 9", GraphicsSystem.ApiName);

	// The required rows and the screen's are filled from the device.
	const int entries[] = {0, 2, 4, 6, 7, 8, 9, 10, 11, ZQ_D3D9_FORMAT_SCREEN_TARGET, ZQ_D3D9_FORMAT_MASK,
	                       ZQ_D3D9_FORMAT_DEPTH16, ZQ_D3D9_FORMAT_DEPTH24};
	for (int entry : entries)
		EXPECT_NE(0, (int)D3D9Formats.Formats[entry]) << "entry " << entry;
	EXPECT_NE(nullptr, D3D9_GetFormatColorData(D3D9Device.DisplayFormat));
	EXPECT_TRUE(log.find("画面のフォーマットは D3DFMT_") != std::string::npos) << log;
	EXPECT_GT(GraphicsSystem.TextureMaxSize, 0);
	EXPECT_GE(GraphicsSystem.RenderTargetCount, 1);

	// The state cache reaches the device; a frame goes to the window.
	EXPECT_EQ(0, D3D9_State_SetBaseState());
	EXPECT_EQ(0, D3D9_State_SetCullMode(1));
	EXPECT_EQ(0, D3D9_State_SetRenderTarget(D3D9Device.BackBuffer, 0));
	EXPECT_EQ(0, D3D9_State_SetViewportRect(0, 0, 160, 120));
	EXPECT_EQ(0, D3D9_State_SetShadeMode(D3DSHADE_GOURAUD));
	EXPECT_EQ(0, D3D9_State_SetDrawMode(ZQ_D3D9_DRAWMODE_LINEAR));
	for (int n = 0; n < D3D9_FIELD_COUNT; n++)
		EXPECT_EQ(0, D3D9State.Unknown[n]) << "state " << n << " refused";
	EXPECT_EQ(0, D3D9_PresentScreen());
}

TEST_F(D3D9RealDevice, ForcedSoftwareProcessingReportsNoShaders)
{
	GraphicsSystem.ForceSoftwareVertexProcessing = 1;
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartBackEnd());
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("ソフトウエア頂点演算を使用します\n"));
	EXPECT_EQ(0, D3D9Device.HardwareVertexProcessing);
	EXPECT_EQ(0, D3D9Device.VertexShader20);
	EXPECT_EQ(0, D3D9Device.PixelShader30);
}

TEST_F(D3D9RealDevice, TwentyStartsAndEndsLeaveNothingBehind)
{
	// The first start makes what lives for the process (the format
	// layouts, the log's buffers); the twenty after it must not grow.
	ASSERT_EQ(0, StartBackEnd());
	D3D9Test_EndBackEnd();
	int32_t blocks = Mem_GetAllocCount();
	uint32_t bytes = Mem_GetAllocTotal();
	for (int n = 0; n < 20; n++)
	{
		SCOPED_TRACE(n);
		ASSERT_EQ(0, StartBackEnd());
		EXPECT_EQ(0, D3D9_PresentScreen());
		D3D9Test_EndBackEnd();
		ASSERT_TRUE(D3D9Test_AllCountsZero());
		EXPECT_EQ(nullptr, D3D9Platform.Device);
		EXPECT_EQ(nullptr, D3D9Platform.Direct3D);
		EXPECT_EQ(nullptr, D3D9Platform.Dll);
	}
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	EXPECT_EQ(bytes, Mem_GetAllocTotal());
}

} // namespace

namespace
{

// The back end's own start-up and end on the platform's device, with the
// software renderer still the graphics core's choice.
class D3D9RealStart : public testing::Test
{
protected:
	D3D9TestScreen Screen;

	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		Screen = D3D9TestScreen::Save();
	}

	void TearDown() override
	{
		D3D9CooperativeLevelSeam = NULL;
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9_Hardware_Terminate();
		EXPECT_EQ(0, D3D9_GetLiveObjectTotal());
		EXPECT_EQ(nullptr, D3D9Platform.Dll);
		Screen.Restore();
		D3D9Test_ResetBackEnd();
	}

	static int Start(void)
	{
		if (D3D9_Hardware_Initialize() < 0)
			return -1;
		return D3D9_Hardware_SetupBaseState();
	}
};

TEST_F(D3D9RealStart, StartsWithShadersAndItsBaseState)
{
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, Start()) << TestLog_Since(mark);
	std::string log = TestLog_Since(mark);
	EXPECT_EQ(1, GraphicsSystem.HardwareRendering);
	EXPECT_EQ(1, GraphicsSystem.ShadersUsable);
	EXPECT_NE(std::string::npos, log.find("Ｚバッファを作成します.... 成功\n"));
	EXPECT_NE(std::string::npos, log.find("プログラマブルシェーダーを使用します\n"));
	EXPECT_NE(nullptr, D3D9DefaultDepthBuffer);
	EXPECT_NE(nullptr, D3D9ColorLookupVolume);
	EXPECT_NE(nullptr, D3D9BaseShaderObjects.Vertex2D);
	EXPECT_NE(nullptr, D3D9_VertexDecl_GetModel(53));
	EXPECT_EQ(1, D3D9Platform.SceneOpen);
	EXPECT_EQ(0, D3D9Batch.Count) << "the batch starts empty";
	EXPECT_EQ(D3DTADDRESS_CLAMP, D3D9State.Samplers[15].Values[ZQ_D3D9_SAMPLER_ADDRESSW]);
	for (int n = 0; n < D3D9_FIELD_COUNT; n++)
		EXPECT_EQ(0, D3D9State.Unknown[n]) << "state " << n << " refused";
	// A built blend record reaches the device's stages.
	D3D9DrawCache.BlendMode = 1;
	D3D9DrawCache.RebuildStages = 1;
	EXPECT_EQ(0, D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 1));
	EXPECT_EQ(D3D9BaseShaderObjects.Untextured[0], D3D9State.PixelShader);
	EXPECT_EQ(-1, D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 1)) << "nothing left to do";
}

TEST_F(D3D9RealStart, TwentyStartsAndEndsLeaveNothingBehind)
{
	ASSERT_EQ(0, Start());
	D3D9_Hardware_Terminate();
	int32_t blocks = Mem_GetAllocCount();
	uint32_t bytes = Mem_GetAllocTotal();
	for (int n = 0; n < 20; n++)
	{
		SCOPED_TRACE(n);
		ASSERT_EQ(0, Start());
		int lent = D3D9_GetSysMemSurface(64, 64, D3DFMT_A8R8G8B8, 0);
		EXPECT_GE(lent, 0);
		D3D9_ReturnSysMemSurface(lent, 0);
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9_Hardware_Terminate();
		ASSERT_TRUE(D3D9Test_AllCountsZero());
		EXPECT_EQ(nullptr, D3D9Platform.Device);
		EXPECT_EQ(nullptr, D3D9Platform.Dll);
		EXPECT_EQ(0, GraphicsSystem.HardwareRendering);
	}
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	EXPECT_EQ(bytes, Mem_GetAllocTotal());
}

int RestoreCalls;
int AfterRestoreCalls;
std::vector<HRESULT> CooperativeAnswers;

HRESULT AnswerCooperativeLevel(void)
{
	if (CooperativeAnswers.empty())
		return D3D_OK;
	HRESULT answer = CooperativeAnswers.front();
	CooperativeAnswers.erase(CooperativeAnswers.begin());
	return answer;
}

TEST_F(D3D9RealStart, ALostDeviceComesBackWithItsObjectsAndState)
{
	ASSERT_EQ(0, Start());
	int lent = D3D9_GetSysMemSurface(64, 64, D3DFMT_A8R8G8B8, 0);
	int idle = D3D9_GetSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0);
	int texture = D3D9_GetSysMemTexture(0, 64, 64, 1, D3DFMT_A8R8G8B8, 0);
	ASSERT_GE(lent, 0);
	ASSERT_GE(texture, 0);
	D3D9_ReturnSysMemSurface(idle, 0);
	// A vertex buffer handle whose vertices the handle keeps.
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_VERTEXBUFFER, 0, -1);
	ASSERT_GE(handle, 0);
	VertexBufferRecord *buffer = (VertexBufferRecord *)Handle_Lookup(handle);
	buffer->Type = 0;
	buffer->ElementSize = 48;
	buffer->ElementCount = 3;
	buffer->Memory = Mem_Allocate(48 * 3, __FILE__, __LINE__);
	memset(buffer->Memory, 0, 48 * 3);
	EXPECT_EQ(0, D3D9_State_SetCullMode(2));

	GraphicsSystemState &g = GraphicsSystem;
	void (*savedRestore)(void) = g.RestoreCallback;
	int32_t savedSet = g.RestoreCallbackSet;
	g.RestoreCallback = [] { RestoreCalls++; };
	g.RestoreCallbackSet = 1;
	g.AfterRestoreCallback = [](void *) { AfterRestoreCalls++; };
	RestoreCalls = AfterRestoreCalls = 0;

	CooperativeAnswers = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET};
	D3D9CooperativeLevelSeam = AnswerCooperativeLevel;
	EXPECT_EQ(2, D3D9_Dev_TestCooperativeLevel());
	EXPECT_EQ(1, D3D9_Dev_TestCooperativeLevel());
	ASSERT_EQ(0, D3D9_Hardware_RecreateDevice(0, -1, -1, -1, -1));
	EXPECT_EQ(0, D3D9_Dev_TestCooperativeLevel());
	g.RestoreCallback = savedRestore;
	g.RestoreCallbackSet = savedSet;
	g.AfterRestoreCallback = NULL;

	EXPECT_NE(nullptr, D3D9Platform.Device);
	EXPECT_EQ(1, g.HardwareRendering);
	// The lent pool entries kept their place with new objects; the idle
	// one went with the old device.
	EXPECT_EQ(1, D3D9SysMemSurfacePool.Entries[lent].InUse);
	EXPECT_NE(nullptr, D3D9SysMemSurfacePool.Entries[lent].Surface);
	EXPECT_EQ(0, D3D9SysMemSurfacePool.Entries[idle].Used);
	EXPECT_NE(nullptr, D3D9SysMemTexturePool.Entries[texture].Texture);
	// The buffer handle has a buffer on the new device.
	EXPECT_NE(nullptr, buffer->Platform[0]);
	// Graphs brought back, the caller told, the state sent again.
	EXPECT_EQ(1, RestoreCalls);
	EXPECT_EQ(1, AfterRestoreCalls);
	EXPECT_EQ(2, D3D9State.CullMode);
	DWORD cull = 0;
	ASSERT_EQ(D3D_OK, D3D9Platform.Device->GetRenderState(D3DRS_CULLMODE, &cull));
	EXPECT_EQ((DWORD)D3DCULL_CW, cull) << "the device holds what the cache says";
	for (int n = 0; n < D3D9_FIELD_COUNT; n++)
		EXPECT_EQ(0, D3D9State.Unknown[n]) << "state " << n << " refused";

	D3D9_Com_Release_Async((IDirect3DVertexBuffer9 *)buffer->Platform[0], 0);
	buffer->Platform[0] = NULL;
	Handle_Delete(handle, 0, 0);
}

} // namespace
