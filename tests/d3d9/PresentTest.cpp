// The frame present on fakes: where the screen lands in the window, the
// present through the swap chain, the sub back buffer's copy into the back
// buffer, the failures that stop a present, and the lost device made again
// with each step of the way failing.

#include "D3D9TestUtil.h"
#include "RecordingBackEnd.h"

#include <algorithm>
#include <string.h>

#include "ZqFont.h"
#include "ZqGraphicsPace.h"
#include "ZqGraphicsWin.h"
#include "ZqWindow.h"

#include <windows.h>

namespace
{

RECT Rect(LONG left, LONG top, LONG right, LONG bottom)
{
	return RECT{left, top, right, bottom};
}

bool SameRect(const RECT &a, const RECT &b)
{
	return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<uint64_t> RectValues(const RECT &r)
{
	return {1, (uint64_t)(int64_t)r.left, (uint64_t)(int64_t)r.top, (uint64_t)(int64_t)r.right,
	        (uint64_t)(int64_t)r.bottom};
}

TEST(D3D9PresentRects, TheScreenLandsScaledCentredOrBelowTheToolBar)
{
	struct Case
	{
		const char *Name;
		int Maximized, Resizable, ClientSizeSet, Toolbar;
		RECT Client;
		double Scale;
		int ToolbarHeight;
		RECT Dest;
	};
	const Case cases[] = {
		{"plain window", 0, 0, 0, 0, Rect(0, 0, 0, 0), 1.0, 0, Rect(0, 0, 320, 240)},
		{"scaled", 0, 0, 0, 0, Rect(0, 0, 0, 0), 1.5, 0, Rect(0, 0, 480, 360)},
		{"maximised: centred", 1, 0, 0, 0, Rect(100, 50, 900, 650), 1.0, 0, Rect(240, 180, 560, 420)},
		// An edge within a pixel of the client's goes onto it.
		{"maximised: snapped", 1, 0, 0, 0, Rect(0, 0, 321, 241), 1.0, 0, Rect(0, 0, 321, 241)},
		{"maximised but resizable: no centring", 1, 1, 0, 0, Rect(0, 0, 800, 600), 1.0, 0, Rect(0, 0, 320, 240)},
		{"tool bar, resizable", 0, 1, 0, 1, Rect(0, 0, 320, 270), 1.0, 30, Rect(0, 30, 320, 270)},
		{"tool bar, fixed", 0, 0, 0, 1, Rect(10, 10, 330, 290), 1.0, 30, Rect(0, 40, 320, 280)},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		WindowModuleState window = {};
		window.Maximized = c.Maximized;
		window.Resizable = c.Resizable;
		window.ClientSizeSet = c.ClientSizeSet;
		window.ToolbarUsed = c.Toolbar;
		window.ClientRect = c.Client;
		D3D9PresentRects rects;
		D3D9_ComputePresentRects(&rects, 320, 240, &window, c.Scale, c.Scale, c.ToolbarHeight);
		EXPECT_TRUE(SameRect(Rect(0, 0, 320, 240), rects.Source));
		EXPECT_TRUE(SameRect(c.Dest, rects.Dest)) << rects.Dest.left << " " << rects.Dest.top << " "
		                                          << rects.Dest.right << " " << rects.Dest.bottom;
	}

	// The 320 x 240 emulation shows its quarter of the screen doubled.
	GraphicsSystem.Emulation320x240 = 1;
	WindowModuleState window = {};
	D3D9PresentRects rects;
	D3D9_ComputePresentRects(&rects, 640, 480, &window, 2.0, 2.0, 0);
	GraphicsSystem.Emulation320x240 = 0;
	EXPECT_TRUE(SameRect(Rect(0, 0, 320, 240), rects.Source));
	EXPECT_TRUE(SameRect(Rect(0, 0, 1280, 960), rects.Dest));
}

class D3D9Present : public D3D9FakeTest
{
protected:
	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		ASSERT_EQ(0, StartDevice());
		ClearCalls();
	}

	void TearDown() override
	{
		D3D9_ReleaseAndClear(&D3D9SubBackBuffer.Surface);
		D3D9_ReleaseAndClear(&D3D9SubBackBuffer.Texture);
		D3D9FakeTest::TearDown();
	}

	// A render target standing in for the back buffer.
	void MakeSubBackBuffer(void)
	{
		ASSERT_EQ(S_OK, D3D9_Dev_CreateRenderTarget(320, 240, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
		                                            &D3D9SubBackBuffer.Surface, NULL));
		D3D9SubBackBuffer.Width = 320;
		D3D9SubBackBuffer.Height = 240;
		ClearCalls();
	}
};

TEST_F(D3D9Present, TheFrameGoesThroughTheSwapChainAfterTheBatch)
{
	D3D9Platform.SceneOpen = 1;
	EXPECT_EQ(0, D3D9_PresentScreen());
	EXPECT_EQ(1, FlushCount());
	std::vector<std::string> methods;
	for (const FakeD3D9Call &call : Device.Calls)
		methods.push_back(call.Method);
	EXPECT_EQ(std::vector<std::string>({"EndScene", "SwapChain.Present"}), methods);
	std::vector<uint64_t> present = Device.Calls[1].Values;
	std::vector<uint64_t> expected = RectValues(Rect(0, 0, 320, 240));
	std::vector<uint64_t> dest = RectValues(Rect(0, 0, 320, 240));
	expected.insert(expected.end(), dest.begin(), dest.end());
	expected.push_back((uint64_t)(uintptr_t)Window_GetPresentTarget());
	expected.push_back(0);
	EXPECT_EQ(expected, present);

	// A failed present is the frame's failure.
	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "SwapChain.Present"; };
	EXPECT_EQ(-1, D3D9_PresentScreen());
	Device.FailIf = nullptr;

	// Without a swap chain there is nothing to present into.
	D3D9_ReleaseAndClear(&D3D9Platform.SwapChain);
	ClearCalls();
	EXPECT_EQ(0, D3D9_PresentScreen());
	EXPECT_EQ(0u, Device.CountOf("SwapChain.Present"));
}

TEST_F(D3D9Present, TheSubBackBufferIsCopiedFirstAndAFailedCopyStopsThePresent)
{
	MakeSubBackBuffer();
	EXPECT_EQ(0, D3D9_PresentScreen());
	ASSERT_EQ(1u, Device.CountOf("StretchRect"));
	FakeD3D9Call copy = Device.CallsOf("StretchRect")[0];
	EXPECT_EQ((uint64_t)(uintptr_t)D3D9SubBackBuffer.Surface, copy.Values[0]);
	EXPECT_EQ((uint64_t)(uintptr_t)&Device.BackBuffer, copy.Values[6]);
	EXPECT_EQ(0u, copy.Values[7]) << "the whole back buffer";
	EXPECT_EQ((uint64_t)D3DTEXF_NONE, copy.Values.back());
	EXPECT_EQ(1u, Device.CountOf("SwapChain.Present"));

	ClearCalls();
	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "StretchRect"; };
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_PresentScreen());
	EXPECT_EQ("Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x8876086c\n", TestLog_Since(mark));
	EXPECT_EQ(0u, Device.CountOf("SwapChain.Present"));
	Device.FailIf = nullptr;
}

TEST_F(D3D9Present, ALetterboxCopyStretchesIntoTheFitRectangle)
{
	MakeSubBackBuffer();
	RECT source = Rect(0, 0, 320, 240);
	struct Case
	{
		int Nearest;
		DWORD FilterCaps;
		D3DTEXTUREFILTERTYPE Filter;
	};
	const Case cases[] = {{0, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_LINEAR},
	                      {0, 0, D3DTEXF_POINT},
	                      {1, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_POINT}};
	for (const Case &c : cases)
	{
		ClearCalls();
		GraphicsSystem.FullScreenScalingMode = c.Nearest;
		D3D9Device.Caps.StretchRectFilterCaps = c.FilterCaps;
		EXPECT_EQ(0, D3D9_CopySubBackBufferToBackBuffer(&source));
		FakeD3D9Call copy = Device.CallsOf("StretchRect").back();
		const RECT &fit = GraphicsSystem.FitRect;
		EXPECT_EQ(RectValues(fit), std::vector<uint64_t>(copy.Values.begin() + 7, copy.Values.begin() + 12));
		EXPECT_EQ((uint64_t)c.Filter, copy.Values.back());
		bool margins = fit.left > 0 || fit.top > 0 || fit.right < 640 || fit.bottom < 480;
		EXPECT_EQ(margins ? 1u : 0u, Device.CountOf("Clear"));
	}
	GraphicsSystem.FullScreenScalingMode = 0;

	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "StretchRect"; };
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_CopySubBackBufferToBackBuffer(&source));
	EXPECT_EQ("Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x8876086c\n", TestLog_Since(mark));
	Device.FailIf = nullptr;
}

TEST_F(D3D9Present, ASubBackBufferTextureIsDrawnAsAQuadOverTheFitRectangle)
{
	ASSERT_EQ(S_OK, D3D9_Dev_CreateTexture(512, 256, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
	                                       &D3D9SubBackBuffer.Texture, NULL));
	ASSERT_EQ(S_OK, D3D9_Texture_GetSurfaceLevel(D3D9SubBackBuffer.Texture, 0, &D3D9SubBackBuffer.Surface));
	D3D9SubBackBuffer.Width = 512;
	D3D9SubBackBuffer.Height = 256;
	D3D9State.Samplers[0].Values[ZQ_D3D9_SAMPLER_MAG] = D3DTEXF_POINT;
	D3D9State.ZEnable = 1;
	ClearCalls();
	// The quad's corners, read while the device has them.
	std::vector<Vertex2D> quad;
	Device.FailIf = [&](const FakeD3D9Call &call) {
		if (call.Method == "DrawPrimitiveUP")
		{
			const Vertex2D *vertices = (const Vertex2D *)(uintptr_t)call.Values[2];
			quad.assign(vertices, vertices + 4);
		}
		return false;
	};
	RECT source = Rect(0, 0, 320, 240);
	EXPECT_EQ(0, D3D9_CopySubBackBufferToBackBuffer(&source));
	Device.FailIf = nullptr;

	FakeD3D9Call draw = Device.CallsOf("DrawPrimitiveUP")[0];
	EXPECT_EQ((uint64_t)D3DPT_TRIANGLESTRIP, draw.Values[0]);
	EXPECT_EQ(2u, draw.Values[1]);
	EXPECT_EQ(28u, draw.Values[3]);
	ASSERT_EQ(4u, quad.size());
	const RECT &fit = GraphicsSystem.FitRect;
	EXPECT_EQ((float)fit.left - 0.5f, quad[0].x);
	EXPECT_EQ((float)fit.top - 0.5f, quad[0].y);
	EXPECT_EQ((float)fit.right - 0.5f, quad[1].x);
	EXPECT_EQ((float)fit.bottom - 0.5f, quad[2].y);
	EXPECT_EQ(320.0f / 512.0f, quad[3].u);
	EXPECT_EQ(240.0f / 256.0f, quad[3].v);
	EXPECT_EQ(0.0f, quad[0].u);
	EXPECT_EQ(255, quad[0].a);

	// The scene around the draw, then the back buffer's state as it was.
	std::vector<std::string> order;
	for (const FakeD3D9Call &call : Device.Calls)
		if (call.Method == "BeginScene" || call.Method == "DrawPrimitiveUP" || call.Method == "EndScene")
			order.push_back(call.Method);
	EXPECT_EQ(std::vector<std::string>({"BeginScene", "DrawPrimitiveUP", "EndScene"}), order);
	EXPECT_EQ(0x144u, Device.CallsOf("SetFVF").back().Values[0]);
	std::vector<FakeD3D9Call> filters;
	for (const FakeD3D9Call &call : Device.CallsOf("SetSamplerState"))
		if (call.Values[0] == 0 && call.Values[1] == D3DSAMP_MAGFILTER)
			filters.push_back(call);
	ASSERT_EQ(2u, filters.size());
	EXPECT_EQ((uint64_t)D3DTEXF_LINEAR, filters[0].Values[2]);
	EXPECT_EQ((uint64_t)D3DTEXF_POINT, filters[1].Values[2]);
	EXPECT_EQ(1, D3D9State.ZEnable);
	EXPECT_EQ(nullptr, D3D9State.RenderTargets[0]);
	// The texture on stage 0 selected as it is, stage 1 off, no alpha test
	// and no blending.
	std::vector<uint64_t> textures = Device.ValuesOf("SetTexture", {0});
	ASSERT_FALSE(textures.empty());
	EXPECT_EQ((uint64_t)(uintptr_t)D3D9SubBackBuffer.Texture, textures[0]);
	EXPECT_EQ(std::vector<uint64_t>({D3DTOP_SELECTARG1}),
	          Device.ValuesOf("SetTextureStageState", {0, D3DTSS_COLOROP}));
	EXPECT_EQ(std::vector<uint64_t>({D3DTOP_DISABLE}), Device.ValuesOf("SetTextureStageState", {1, D3DTSS_COLOROP}));
	EXPECT_EQ(0, D3D9State.Blend.AlphaTestEnable);
	EXPECT_EQ(0, D3D9State.Blend.AlphaBlendEnable);
}


TEST_F(D3D9Present, TheQuadDrawsWithoutTheStateThatDrawsAndModelsLeave)
{
	ASSERT_EQ(S_OK, D3D9_Dev_CreateTexture(512, 256, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
	                                       &D3D9SubBackBuffer.Texture, NULL));
	ASSERT_EQ(S_OK, D3D9_Texture_GetSurfaceLevel(D3D9SubBackBuffer.Texture, 0, &D3D9SubBackBuffer.Surface));
	D3D9SubBackBuffer.Width = 512;
	D3D9SubBackBuffer.Height = 256;
	// What a model draw leaves: clockwise culling, wireframe, fog, a
	// stage-0 coordinate transform; and the screen's own depth surface
	// bound.
	IDirect3DSurface9 *depth = NULL;
	ASSERT_EQ(S_OK, D3D9_Dev_CreateDepthStencilSurface(512, 256, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
	                                                   NULL));
	D3D9_Dev_SetDepthStencilSurface(depth);
	D3D9State.DepthSurface = depth;
	D3D9State.DepthSurfaceKnown = 1;
	ASSERT_EQ(0, D3D9_State_SetCullMode(2));
	ASSERT_EQ(0, D3D9_State_SetFillMode(D3DFILL_WIREFRAME));
	ASSERT_EQ(0, D3D9_State_SetFogEnable(1));
	FloatMatrix scale = {};
	scale.m[0][0] = scale.m[1][1] = 2.0f;
	scale.m[2][2] = scale.m[3][3] = 1.0f;
	ASSERT_EQ(0, D3D9_State_SetTextureTransform(1, &scale, 0));
	ClearCalls();
	RECT source = Rect(0, 0, 320, 240);
	EXPECT_EQ(0, D3D9_CopySubBackBufferToBackBuffer(&source));

	// The device's states when the quad is drawn, and after.
	size_t draw = 0;
	for (size_t n = 0; n < Device.Calls.size(); n++)
		if (Device.Calls[n].Method == "DrawPrimitiveUP")
			draw = n;
	ASSERT_GT(draw, 0u);
	auto last = [&](const char *method, std::vector<uint64_t> prefix, size_t from, size_t to) {
		uint64_t value = ~0ull;
		for (size_t n = from; n < to; n++)
		{
			const FakeD3D9Call &call = Device.Calls[n];
			if (call.Method != method || call.Values.size() <= prefix.size())
				continue;
			if (std::equal(prefix.begin(), prefix.end(), call.Values.begin()))
				value = call.Values[prefix.size()];
		}
		return value;
	};
	const uint64_t none = ~0ull;
	struct Case
	{
		const char *Name, *Method;
		std::vector<uint64_t> Prefix;
		uint64_t AtDraw, After;
	};
	const Case cases[] = {
		{"cull mode", "SetRenderState", {D3DRS_CULLMODE}, D3DCULL_NONE, D3DCULL_CW},
		{"fill mode", "SetRenderState", {D3DRS_FILLMODE}, D3DFILL_SOLID, D3DFILL_WIREFRAME},
		{"fog", "SetRenderState", {D3DRS_FOGENABLE}, FALSE, TRUE},
		{"stage-0 transform", "SetTextureStageState", {0, D3DTSS_TEXTURETRANSFORMFLAGS}, D3DTTFF_DISABLE,
		 D3DTTFF_COUNT3},
		{"depth surface", "SetDepthStencilSurface", {}, 0, (uint64_t)(uintptr_t)depth},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		EXPECT_EQ(c.AtDraw, last(c.Method, c.Prefix, 0, draw));
		uint64_t after = last(c.Method, c.Prefix, draw, Device.Calls.size());
		EXPECT_NE(none, after) << "set back after the quad";
		EXPECT_EQ(c.After, after);
	}
	EXPECT_EQ(2, D3D9State.CullMode);
	EXPECT_EQ(D3DFILL_WIREFRAME, D3D9State.FillMode);
	EXPECT_EQ(1, D3D9State.FogEnable);
	EXPECT_EQ(1, D3D9State.TextureTransformUse[0]);
	D3D9_State_SetFogEnable(0);
	D3D9_State_SetTextureTransform(0, &scale, 0);
	D3D9_Dev_SetDepthStencilSurface(NULL);
	D3D9State.DepthSurfaceKnown = 0;
	D3D9_ReleaseAndClear(&depth);
}

TEST_F(D3D9Present, ASurfaceLevelThatFailsLeavesNoSubBackBufferTextureBehind)
{
	GraphicsSystem.PixelFormatEmulation = 0;
	int live = Device.LiveObjects;
	Device.FailSurfaceLevels = true;
	for (int round = 0; round < 2; round++)
	{
		SCOPED_TRACE(round);
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, D3D9_CreateSubBackBuffer());
		EXPECT_NE(std::string::npos,
		          TestLog_Since(mark).find("サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました"));
		EXPECT_EQ(nullptr, D3D9SubBackBuffer.Texture);
		EXPECT_EQ(nullptr, D3D9SubBackBuffer.Surface);
		EXPECT_EQ(live, Device.LiveObjects) << "the texture goes with the failure";
	}
	Device.FailSurfaceLevels = false;
	EXPECT_EQ(0, D3D9_CreateSubBackBuffer());
	EXPECT_NE(nullptr, D3D9SubBackBuffer.Surface);
}

TEST_F(D3D9Present, AFailedPresentStartsTheRestoreOfALostDevice)
{
	int32_t savedKind = GraphicsApiKind;
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	RecordingBackEnd_SetAnswer("RecreateDevice", 0);
	auto recreations = [] {
		int count = 0;
		for (int32_t n = 0; n < StandIn_GetCount(); n++)
			count += strcmp(StandIn_GetName(n), "D3D9_Hardware_RecreateDevice") == 0;
		return count;
	};
	// The device can be reset: its present fails.
	StandIn_Clear();
	Device.CooperativeLevel = D3DERR_DEVICENOTRESET;
	EXPECT_EQ(-1, D3D9_PresentScreen());
	Device.CooperativeLevel = D3D_OK;
	EXPECT_EQ(1, recreations()) << "the lost device is made again from the present";
	// A present that succeeds restores nothing.
	StandIn_Clear();
	EXPECT_EQ(0, D3D9_PresentScreen());
	EXPECT_EQ(0, recreations());
	RecordingBackEnd_Install();
	GraphicsApiKind = savedKind;
}

} // namespace

namespace
{

// The clock the frames are paced by, in microseconds: it moves when a test
// moves it or a wait sleeps. The display's blanks are counted, not waited
// for.
struct FrameClockState
{
	uint64_t Now;
	int Blanks;
};

FrameClockState Clock;

const ScreenPaceClock FrameClock = {
	[] { return Clock.Now; },
	[](uint64_t milliseconds) { return milliseconds * 1000; },
	[](uint32_t milliseconds) { Clock.Now += (uint64_t)milliseconds * 1000; },
	[] { Clock.Blanks++; },
};

const uint64_t FrameTicks = 16667; // 60 Hz on that clock
const uint64_t SecondTicks = 1000000;

// The whole back end on the fakes, reached through its own dispatch
// table as the graphics core reaches it once Direct3D 9 is chosen, with
// the re-creations counted and the frames paced by the clock above.
class D3D9LostDevice : public D3D9FakeTest
{
protected:
	static int Recreations;
	static std::vector<uint64_t> RecreationTimes;
	// Past this many re-creations no device is made any more: a runaway
	// (each re-creation starting the next from within) then ends, and the
	// walk returns to report it.
	size_t RecreationLimit = SIZE_MAX;

	void (*SavedRestore)(void) = NULL;
	int32_t SavedRestoreSet = 0;
	uint64_t SavedPeriod = 0;
	int SavedPacedByClock = 0;

	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), &D3D9_BackEnd);
		GraphicsSystemState &g = GraphicsSystem;
		g.BeforeRestoreData = this;
		g.BeforeRestoreCallback = [](void *data) {
			Recreations++;
			RecreationTimes.push_back(Clock.Now);
			D3D9LostDevice *test = (D3D9LostDevice *)data;
			if (RecreationTimes.size() > test->RecreationLimit)
				test->Direct3D.RefuseCreation = D3DERR_NOTAVAILABLE;
		};
		Recreations = 0;
		RecreationTimes.clear();
		Clock = FrameClockState{0, 0};
		// The graphs of the other tests stay as they are.
		SavedRestore = g.RestoreCallback;
		SavedRestoreSet = g.RestoreCallbackSet;
		g.RestoreCallback = [] {};
		g.RestoreCallbackSet = 1;
		ASSERT_EQ(0, D3D9_Hardware_Initialize());
		SavedPeriod = D3D9_DirectDraw_GetRefreshPeriod();
		SavedPacedByClock = D3D9_DirectDraw_IsPacedByClock();
		// A 60 Hz display that reports its rate.
		ScreenPaceClockTable = FrameClock;
		D3D9_DirectDraw_SetRefreshPeriod(FrameTicks);
		D3D9_DirectDraw_SetPacedByClock(0);
		ASSERT_EQ(0, D3D9_Hardware_SetupBaseState());
		D3D9Test_PlainDrawSettings(320, 240);
		ASSERT_EQ(0, D3D9_Hardware_PresentFrame());
		ClearCalls();
		Direct3D.Attempts.clear();
	}

	void TearDown() override
	{
		ScreenPaceClockTable = ScreenPaceLibraryClock;
		D3D9_DirectDraw_SetRefreshPeriod(SavedPeriod);
		D3D9_DirectDraw_SetPacedByClock(SavedPacedByClock);
		D3D9CooperativeLevelSeam = NULL;
		Device.CooperativeLevel = D3D_OK;
		Direct3D.RefuseCreation = S_OK;
		Direct3D.DriverFailing = false;
		Device.FailIf = nullptr;
		GraphicsSystemState &g = GraphicsSystem;
		g.BeforeRestoreCallback = NULL;
		g.BeforeRestoreData = NULL;
		g.AfterRestoreCallback = NULL;
		g.AfterRestoreData = NULL;
		g.RestoreCallback = SavedRestore;
		g.RestoreCallbackSet = SavedRestoreSet;
		// As the library's end: every handle's device objects (the font
		// caches a re-creation makes on the device among them), then the
		// back end.
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9_Hardware_ReleaseAll();
		D3D9_Hardware_Terminate();
		RecordingBackEnd_Install();
		D3D9FakeTest::TearDown();
		// The font caches as the software renderer makes them.
		Font_RecreateAllHandles();
	}

	// A rectangle drawn and presented on the device there is now: the
	// rectangle's corners reach the device and the frame goes to the
	// window.
	void ExpectDrawingWorks(void)
	{
		ASSERT_NE(nullptr, D3D9Platform.Device);
		ClearCalls();
		size_t drawn = Device.DrawnVertices.size();
		EXPECT_EQ(0, D3D9_Hardware_FillRectangle(10, 20, 30, 40, 0xFFFFFF));
		EXPECT_EQ(0, D3D9_Hardware_FlushVertices(0));
		std::vector<FakeD3D9Call> draws = Device.CallsOf("DrawPrimitiveUP");
		ASSERT_EQ(1u, draws.size());
		ASSERT_EQ(drawn + 1, Device.DrawnVertices.size());
		const std::vector<uint8_t> &bytes = Device.DrawnVertices.back();
		size_t stride = (size_t)draws[0].Values[3];
		ASSERT_EQ(6 * stride, bytes.size());
		float first[2], fourth[2];
		memcpy(first, bytes.data(), sizeof(first));
		memcpy(fourth, bytes.data() + 3 * stride, sizeof(fourth));
		EXPECT_EQ(10.0f, first[0]);
		EXPECT_EQ(20.0f, first[1]);
		EXPECT_EQ(30.0f, fourth[0]);
		EXPECT_EQ(40.0f, fourth[1]);
		EXPECT_EQ(0, D3D9_Hardware_PresentFrame());
		std::vector<FakeD3D9Call> presents = Device.CallsOf("SwapChain.Present");
		ASSERT_EQ(1u, presents.size());
		EXPECT_EQ(RectValues(Rect(0, 0, 320, 240)),
		          std::vector<uint64_t>(presents[0].Values.begin(), presents[0].Values.begin() + 5));
	}
};

int D3D9LostDevice::Recreations;
std::vector<uint64_t> D3D9LostDevice::RecreationTimes;

HRESULT AnswerNotReset(void)
{
	return D3DERR_DEVICENOTRESET;
}

TEST_F(D3D9LostDevice, ALostDeviceIsMadeAgainOnceItCanBeResetAtTheGamesSize)
{
	// Another program takes the display: the presents fail and no device
	// can be made.
	Device.CooperativeLevel = D3DERR_DEVICELOST;
	EXPECT_EQ(-1, D3D9_Hardware_PresentFrame()) << "the first present fails";
	for (int frame = 0; frame < 4; frame++)
	{
		SCOPED_TRACE(frame);
		EXPECT_EQ(-1, D3D9_Hardware_PresentFrame()) << "a frame that shows nothing";
	}
	EXPECT_EQ(1u, Device.CountOf("SwapChain.Present")) << "nothing presented while the device is lost";
	EXPECT_EQ(0, Recreations);
	EXPECT_TRUE(Direct3D.Attempts.empty()) << "no device asked for while none can be made";
	EXPECT_NE(nullptr, D3D9Platform.Device) << "the lost device kept";

	// The display comes back: the device can be reset. One re-creation,
	// at the game's size; that frame still shows nothing.
	Device.CooperativeLevel = D3DERR_DEVICENOTRESET;
	EXPECT_EQ(-1, D3D9_Hardware_PresentFrame());
	EXPECT_EQ(1, Recreations);
	ASSERT_EQ(1u, Direct3D.Attempts.size());
	EXPECT_EQ(320u, Direct3D.Attempts[0].Params.BackBufferWidth);
	EXPECT_EQ(240u, Direct3D.Attempts[0].Params.BackBufferHeight);
	EXPECT_EQ(320, GraphicsSystem.MainWidth);
	EXPECT_EQ(240, GraphicsSystem.MainHeight);
	ExpectDrawingWorks();
	EXPECT_EQ(1, Recreations);
}

TEST_F(D3D9LostDevice, AFailedReCreationKeepsTheGamesSizeAndIsTriedAgainASecondLater)
{
	// The device reports that it can be reset, but the display is taken
	// again before a device is made: every creation is refused.
	D3D9CooperativeLevelSeam = AnswerNotReset;
	Device.CooperativeLevel = D3DERR_DEVICELOST;
	EXPECT_EQ(-1, D3D9_Hardware_PresentFrame());
	EXPECT_EQ(1, Recreations);
	EXPECT_FALSE(Direct3D.Attempts.empty());
	EXPECT_EQ(nullptr, D3D9Platform.Device);
	EXPECT_EQ(320, GraphicsSystem.MainWidth) << "the game's size, not a size the creation fell back to";
	EXPECT_EQ(240, GraphicsSystem.MainHeight);

	// The display is back: a frame within the second after the failure
	// does not try yet; one a second later makes the device, at that size.
	D3D9CooperativeLevelSeam = NULL;
	Device.CooperativeLevel = D3DERR_DEVICENOTRESET;
	Direct3D.Attempts.clear();
	Clock.Now += SecondTicks - 1;
	EXPECT_EQ(-1, D3D9_Hardware_PresentFrame());
	EXPECT_EQ(1, Recreations);
	EXPECT_TRUE(Direct3D.Attempts.empty());
	Clock.Now += 1;
	EXPECT_EQ(-1, D3D9_Hardware_PresentFrame());
	EXPECT_EQ(2, Recreations);
	ASSERT_EQ(1u, Direct3D.Attempts.size());
	EXPECT_EQ(320u, Direct3D.Attempts[0].Params.BackBufferWidth);
	EXPECT_EQ(240u, Direct3D.Attempts[0].Params.BackBufferHeight);
	ExpectDrawingWorks();
}

// The size of the log file: a frame that adds nothing to it wrote nothing.
uint64_t LogBytes(void)
{
	WIN32_FILE_ATTRIBUTE_DATA data = {};
	if (!GetFileAttributesExA("Log.txt", GetFileExInfoStandard, &data))
		return 0;
	return ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// The window's activation as the focus brings it: away and back.
void ActivateWindow(void)
{
	HWND window = Window_GetMainHandle();
	SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
	SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
}

// The loss path walked frame by frame, a rectangle drawn in each and the
// frame flipped as the graphics core flips it, for five seconds of the
// clock at 60 Hz, with one of its steps failing from the first frame on:
// the device lost to another program (D3DERR_DEVICELOST) until the
// display is back; the device ready to be reset (D3DERR_DEVICENOTRESET)
// but the display taken again whenever a device is asked for; the device
// creation at the game's mode refused; the driver in trouble
// (D3DERR_DRIVERINTERNALERROR), every device it makes presenting nothing
// and asking for a new one; the presents failing while the device reports
// itself ready. Each fails once, for two and a half seconds and for the
// whole walk, and then the display (or the driver) is back. Some walks
// have the window activated meanwhile, or an after-restore callback that
// flips. Each walk begins right after the one before it recovered: a loss
// then is met at once, which the rows after a recovery count on.
TEST_F(D3D9LostDevice, EachStepOfTheLossPathFailingIsTriedAboutOnceASecondUntilItRecovers)
{
	enum Step
	{
		Lost,
		ResetRefused,
		CreationRefused,
		PresentFailing,
		PresentFailingDeviceReady
	};
	enum Display
	{
		RefreshRate, // the device's present waits for the blank
		ByClock,     // no refresh rate: every flip waits for the clock's blank
		NoVSync
	};
	enum Meanwhile
	{
		Nothing,
		ActivatedInEachRecreation, // from the after-restore callback, as a message handled then
		ActivatedOnEachFrame,      // before the frame's drawing
		SlowCallbackFlips,         // the after-restore callback takes 1.2 s and flips
	};
	struct Case
	{
		const char *Name;
		Step Failing;
		int FailingFrames;   // from the first frame on
		Display Shows;
		int Recreations;     // over the walk and the recovery
		int FirstShownFrame;
		int BlanksBetween;   // waited for by each frame that makes no try and shows nothing
		Meanwhile Also = Nothing;
	};
	const int Walk = 300;
	const Case cases[] = {
		{"lost once", Lost, 1, RefreshRate, 1, 2, 1},
		{"lost for 2.5 s", Lost, 150, RefreshRate, 1, 151, 1},
		{"lost for good", Lost, Walk, RefreshRate, 1, 301, 1},
		{"present failing once", PresentFailing, 1, RefreshRate, 2, 61, 1},
		{"present failing for 2.5 s", PresentFailing, 150, RefreshRate, 4, 181, 1},
		{"present failing for good", PresentFailing, Walk, RefreshRate, 6, 301, 1},
		{"reset refused once", ResetRefused, 1, RefreshRate, 2, 61, 1},
		{"reset refused for 2.5 s", ResetRefused, 150, RefreshRate, 4, 181, 1},
		{"reset refused for good", ResetRefused, Walk, RefreshRate, 6, 301, 1},
		{"creation refused once", CreationRefused, 1, RefreshRate, 2, 61, 1},
		{"creation refused for 2.5 s", CreationRefused, 150, RefreshRate, 4, 181, 1},
		{"creation refused for good", CreationRefused, Walk, RefreshRate, 6, 301, 1},
		{"presents failing, device ready, once", PresentFailingDeviceReady, 1, RefreshRate, 0, 1, 1},
		{"presents failing, device ready, for 2.5 s", PresentFailingDeviceReady, 150, RefreshRate, 0, 150, 1},
		{"presents failing, device ready, for good", PresentFailingDeviceReady, Walk, RefreshRate, 0, 300, 1},
		{"lost for 2.5 s, paced by the clock", Lost, 150, ByClock, 1, 151, 1},
		{"creation refused for good, paced by the clock", CreationRefused, Walk, ByClock, 6, 301, 1},
		{"present failing for 2.5 s, paced by the clock", PresentFailing, 150, ByClock, 4, 181, 1},
		{"presents failing, device ready, for 2.5 s, paced by the clock", PresentFailingDeviceReady, 150, ByClock, 0,
		 150, 1},
		{"creation refused for 2.5 s, no vertical sync", CreationRefused, 150, NoVSync, 4, 181, 0},
		{"present failing for good, no vertical sync", PresentFailing, Walk, NoVSync, 6, 301, 0},
		{"present failing for 2.5 s, activated in each re-creation", PresentFailing, 150, RefreshRate, 4, 181, 1,
		 ActivatedInEachRecreation},
		{"lost for 2.5 s, activated in each re-creation", Lost, 150, RefreshRate, 1, 151, 1,
		 ActivatedInEachRecreation},
		{"present failing for good, activated on each frame", PresentFailing, Walk, RefreshRate, 6, 300, 1,
		 ActivatedOnEachFrame},
		{"lost for 2.5 s, activated on each frame", Lost, 150, RefreshRate, 1, 150, 1, ActivatedOnEachFrame},
		{"reset refused for 2.5 s, activated on each frame", ResetRefused, 150, RefreshRate, 4, 181, 1,
		 ActivatedOnEachFrame},
		{"present failing for good, a slow after-restore callback that flips", PresentFailing, Walk, RefreshRate, 6,
		 301, 1, SlowCallbackFlips},
		{"present failing for good, a slow flipping callback, no vertical sync", PresentFailing, Walk, NoVSync, 6, 301,
		 0, SlowCallbackFlips},
	};
	GraphicsSystemState &g = GraphicsSystem;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		g.AfterRestoreCallback = NULL;
		g.AfterRestoreData = NULL;
		// Each walk starts with a device that works and has shown a frame,
		// even after a walk that did not recover.
		D3D9CooperativeLevelSeam = NULL;
		Direct3D.RefuseCreation = S_OK;
		Direct3D.DriverFailing = false;
		Device.CooperativeLevel = D3D_OK;
		if (D3D9Platform.Device == NULL)
		{
			Graphics_RestoreAfterDeviceLost();
			ASSERT_NE(nullptr, D3D9Platform.Device);
			ASSERT_EQ(0, D3D9_Hardware_PresentFrame());
		}
		ASSERT_NE(nullptr, D3D9Platform.Device);
		GraphicsSystem.NoWaitForVSync = c.Shows == NoVSync ? 1 : 0;
		Device.StaleCalls.clear();
		Direct3D.Attempts.clear();
		RecreationTimes.clear();
		RecreationLimit = (size_t)c.Recreations + 10;
		if (c.Also == ActivatedInEachRecreation)
			g.AfterRestoreCallback = [](void *) { ActivateWindow(); };
		if (c.Also == SlowCallbackFlips)
			g.AfterRestoreCallback = [](void *) {
				Clock.Now += SecondTicks * 6 / 5;
				D3D9_Hardware_FillRectangle(10, 20, 30, 40, 0xFFFFFF);
				Screen_PresentPlatform();
			};
		int firstShown = -1, lastShown = -1, frames = 0;
		int wrongAnswers = 0, loggedBetween = 0, askedBetween = 0, unpaced = 0, shownWhileFailing = 0;
		int firstWrong = -1, firstLogged = -1, firstAsked = -1, firstUnpaced = -1;
		for (int frame = 0; frame < Walk + 120 && !(frame > Walk && lastShown == frame - 1); frame++)
		{
			frames = frame + 1;
			bool failing = frame < c.FailingFrames;
			if (frame == 0)
			{
				// The frame that finds the device lost.
				Device.CooperativeLevel = c.Failing == Lost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
				if (c.Failing == ResetRefused)
				{
					D3D9CooperativeLevelSeam = AnswerNotReset;
					Device.CooperativeLevel = D3DERR_DEVICELOST;
				}
				if (c.Failing == CreationRefused)
					Direct3D.RefuseCreation = D3DERR_NOTAVAILABLE;
				if (c.Failing == PresentFailing)
				{
					Device.CooperativeLevel = D3DERR_DRIVERINTERNALERROR;
					Direct3D.DriverFailing = true;
				}
				if (c.Failing == PresentFailingDeviceReady)
				{
					Device.CooperativeLevel = D3D_OK;
					Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "SwapChain.Present"; };
				}
			}
			if (frame == c.FailingFrames)
			{
				// The display is back: a lost device can be reset, a new
				// one can be made. A device the driver made while in
				// trouble stays so; the next one works.
				D3D9CooperativeLevelSeam = NULL;
				if (Device.CooperativeLevel == D3DERR_DEVICELOST)
					Device.CooperativeLevel = D3DERR_DEVICENOTRESET;
				Direct3D.RefuseCreation = S_OK;
				Direct3D.DriverFailing = false;
				Device.FailIf = nullptr;
			}
			Clock.Now += FrameTicks;
			D3D9_DirectDraw_SetRefreshPeriod(FrameTicks);
			D3D9_DirectDraw_SetPacedByClock(c.Shows == ByClock);
			size_t recreations = RecreationTimes.size(), requests = Direct3D.Attempts.size();
			int shown = Device.SwapChain.Shown, blanks = Clock.Blanks;
			uint64_t log = LogBytes();

			if (c.Also == ActivatedOnEachFrame)
			{
				// A device made from here measured the display's period on
				// the system's clock: the frame's flip is paced by the 60 Hz
				// display of the test's clock again.
				ActivateWindow();
				D3D9_DirectDraw_SetRefreshPeriod(FrameTicks);
				D3D9_DirectDraw_SetPacedByClock(c.Shows == ByClock);
			}
			size_t beforeFlip = RecreationTimes.size();
			D3D9_Hardware_FillRectangle(10, 20, 30, 40, 0xFFFFFF);
			int result = Screen_PresentPlatform();

			// A re-creation from the flip lets the window repaint, which may
			// present what the new device holds: the frame itself shows
			// nothing. One made by the activation before the frame was
			// drawn shows the frame. The frames between tries show nothing,
			// whether they present to a device that fails it or not at all;
			// so does the one that finds the loss when it makes no try.
			bool tried = RecreationTimes.size() > recreations;
			bool showed = RecreationTimes.size() == beforeFlip && Device.SwapChain.Shown > shown;
			bool between = !tried && !showed;
			if (showed)
			{
				lastShown = frame;
				if (firstShown < 0)
					firstShown = frame;
				shownWhileFailing += failing;
			}
			if (result != (showed ? 0 : -1) && wrongAnswers++ == 0)
				firstWrong = frame;
			if (!tried && LogBytes() != log && loggedBetween++ == 0)
				firstLogged = frame;
			if (!tried && Direct3D.Attempts.size() != requests && askedBetween++ == 0)
				firstAsked = frame;
			if (between && Clock.Blanks - blanks != c.BlanksBetween && unpaced++ == 0)
				firstUnpaced = frame;
			if (RecreationTimes.size() > RecreationLimit)
			{
				ADD_FAILURE() << "made again on every frame, or from within a re-creation: stopped after " << frames
				              << " frames";
				break;
			}
		}
		RecreationLimit = SIZE_MAX;
		Device.FailIf = nullptr;
		g.AfterRestoreCallback = NULL;

		EXPECT_EQ(0, wrongAnswers) << "frames that showed nothing and did not answer -1, first " << firstWrong;
		EXPECT_EQ(0, shownWhileFailing);
		EXPECT_EQ(c.FirstShownFrame, firstShown);
		EXPECT_EQ((size_t)c.Recreations, RecreationTimes.size()) << "over " << frames << " frames, at " << [] {
			std::string times;
			for (uint64_t t : RecreationTimes)
				times += std::to_string(t) + " ";
			return times;
		}();
		for (size_t n = 1; n < RecreationTimes.size(); n++)
			EXPECT_GE(RecreationTimes[n] - RecreationTimes[n - 1], SecondTicks) << "re-creation " << n;
		EXPECT_EQ(0, askedBetween) << "frames that asked for a device without a re-creation, first " << firstAsked;
		EXPECT_LE(Direct3D.Attempts.size(), RecreationTimes.size() * 10) << "device requests";
		EXPECT_EQ(0, loggedBetween) << "frames that made no try and logged, first " << firstLogged;
		EXPECT_EQ(0, unpaced) << "frames between tries off the display's pace, first " << firstUnpaced;
		auto staleCalls = [this] {
			std::string stale;
			for (const std::string &call : Device.StaleCalls)
				stale += call + "\n";
			return stale;
		};
		EXPECT_EQ("", staleCalls()) << "calls on released objects";

		// Recovered at the game's mode: a rectangle drawn reaches the device
		// and the frame reaches the window.
		EXPECT_EQ(0, D3D9Platform.DeviceLost);
		if (c.Recreations > 0)
		{
			ASSERT_FALSE(Direct3D.Attempts.empty());
			EXPECT_EQ(320u, Direct3D.Attempts.back().Params.BackBufferWidth);
			EXPECT_EQ(240u, Direct3D.Attempts.back().Params.BackBufferHeight);
		}
		EXPECT_EQ(320, GraphicsSystem.MainWidth);
		EXPECT_EQ(240, GraphicsSystem.MainHeight);
		ExpectDrawingWorks();
		EXPECT_EQ("", staleCalls()) << "calls on released objects by the drawing after the recovery";
	}
}

// The game deactivated in exclusive full screen after a failed present:
// the library releases the device itself, as the deactivation does. No
// present while the game is inactive makes it again (that would take the
// display back behind the user's back) and nothing is marked lost; the
// activation makes it again.
TEST_F(D3D9LostDevice, ADeviceReleasedOnPurposeAfterAFailedPresentIsNotMadeAgainByAPresent)
{
	Device.CooperativeLevel = D3DERR_DEVICELOST;
	EXPECT_EQ(-1, Screen_PresentPlatform());
	EXPECT_EQ(1, D3D9Platform.DeviceLost);

	EXPECT_EQ(0, Screen_HardwareReleaseDevice());
	EXPECT_EQ(nullptr, D3D9Platform.Device);
	EXPECT_EQ(0, D3D9Platform.DeviceLost) << "a release the library chose is no loss";
	// The display could be had again, but the game is not active.
	Device.CooperativeLevel = D3DERR_DEVICENOTRESET;
	for (int frame = 0; frame < 3; frame++)
	{
		SCOPED_TRACE(frame);
		Clock.Now += SecondTicks;
		EXPECT_EQ(-1, Screen_PresentPlatform());
	}
	EXPECT_EQ(0, Recreations);
	EXPECT_TRUE(Direct3D.Attempts.empty()) << "no device asked for while inactive";
	EXPECT_EQ(nullptr, D3D9Platform.Device);
	EXPECT_EQ(0, D3D9Platform.DeviceLost);

	// The activation makes the device again.
	EXPECT_EQ(0, Graphics_RestoreAfterDeviceLost());
	EXPECT_EQ(1, Recreations);
	ExpectDrawingWorks();
	EXPECT_TRUE(Device.StaleCalls.empty()) << Device.StaleCalls.front();
}

} // namespace
