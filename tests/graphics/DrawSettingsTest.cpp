// DrawSettingsTest.cpp
// The draw settings: each setter against the Direct3D 9 stand-ins (what it
// flushes and forwards, and that an unchanged value does nothing), the
// clamps, the draw area, the draw screen with its camera, the blend graph,
// the shader textures and the save and restore of the screen settings.

#include "GraphTestUtil.h"

#include <functional>

namespace
{

// The fixture for tests of settings that live in the global GraphicsSystem and so outlast a single
// test. A test calls a public setter, then reads the result back from GraphicsSystem.Draw, from
// the software renderer's MemImg globals, or from the call log kept while a
// GraphicsTest_FakeDevice is in scope. TearDown undoes the settings for the next test, and
// RenderTarget makes pictures that SetDrawTarget accepts.
class DrawSettings : public GraphTest
{
protected:
	void TearDown() override
	{
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
		SetBlendModeAndParam(0, 0);
		SetDrawBrightColor(255, 255, 255);
		SetDrawAdditiveColor(0, 0, 0);
		SetDrawAlphaTestMode(-1, 0);
		SetDrawSamplingMode(0);
		SetFogEnabled(0);
		SetZBufferEnabled3D(0);
		// Stage -1 addresses all 16 stages at once. The stage 4 case below relies on this, as it
		// expects stage 3 still to hold 3.
		SetDrawTextureAddressUV(3, 3, -1);
		GraphTest::TearDown();
	}

	// Makes a picture of depth 16 without alpha, the kind SetDrawTarget takes in software. The
	// caller owns the handle and has to delete it.
	static int32_t RenderTarget(int width, int height)
	{
		GraphSetupParams setup;
		Graph_InitSetupParams(&setup, 16, 0, 0);
		return CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
	}
};

// One row of the setter table. Calls is compared with the whole log, so an extra, missing or
// reordered call fails the row.
struct SetterCase
{
	const char *Name;
	std::function<int()> Set;
	std::vector<std::string> Calls; // with a device, in order
	std::function<bool()> Stored;
};

TEST_F(DrawSettings, SettersFlushAndForwardOnlyWhatChanges)
{
	// The leading :: is needed because the fixture has the same name as the settings type and
	// hides it. As a reference, it shows the live values after each setter.
	const ::DrawSettings &draw = GraphicsSystem.Draw;
	const std::string flush = "D3D9_Hardware_FlushVertices", factor = "D3D9_Hardware_RefreshDrawColor";
	// The rows run in order and build on each other: -7 counts as a change because the row before
	// stored 255 (300 clamped). Additive colour is the exception to clamping, 300 staying 300 and
	// becoming about 1.18 as a float. The last row still forwards although stage 4 already holds
	// (1, 2), since the other stages differ.
	const std::vector<SetterCase> cases = {
	    {"blend mode 1 at 300", [] { return SetBlendModeAndParam(1, 300); }, {factor},
	     [&] { return draw.BlendMode == 1 && draw.BlendParam == 255; }},
	    {"blend parameter -7", [] { return SetBlendModeAndParam(1, -7); }, {factor},
	     [&] { return draw.BlendParam == 0; }},
	    {"bright (200, 0, 128)", [] { return SetDrawBrightColor(200, 0, 128); }, {factor},
	     [&] { return draw.BrightColor == 0xC80080u; }},
	    {"additive (300, 0, 0)", [] { return SetDrawAdditiveColor(300, 0, 0); }, {flush, "D3D9_Hardware_SetAddColor"},
	     [&] { return draw.AddColor[0] == 300 && draw.AddColorF[0] == 300 / 255.0f; }},
	    {"alpha test (5, 200)", [] { return SetDrawAlphaTestMode(5, 200); }, {factor},
	     [&] { return draw.AlphaTestMode == 5 && draw.AlphaTestRef == 200; }},
	    {"sampling 1", [] { return SetDrawSamplingMode(1); }, {"D3D9_Hardware_SetDrawMode"},
	     [&] { return draw.DrawMode == 1; }},
	    {"fog on", [] { return SetFogEnabled(1); }, {flush, "D3D9_Hardware_SetFogEnable"},
	     [&] { return draw.FogEnable == 1; }},
	    {"Z buffer on", [] { return SetZBufferEnabled3D(1); }, {flush}, [&] { return draw.ZEnable3D == 1; }},
	    {"address (1, 2) on stage 4", [] { return SetDrawTextureAddressUV(1, 2, 4); },
	     {flush, "D3D9_Hardware_SetTextureAddressUV"},
	     [&] { return draw.TextureAddressU[4] == 1 && draw.TextureAddressV[4] == 2 && draw.TextureAddressU[3] == 3; }},
	    {"address (1, 2) on all stages", [] { return SetDrawTextureAddressUV(1, 2, -1); },
	     {flush, "D3D9_Hardware_SetTextureAddressUV"},
	     [&] {
		     for (int i = 0; i < 16; i++)
			     if (draw.TextureAddressU[i] != 1 || draw.TextureAddressV[i] != 2)
				     return false;
		     return true;
	     }},
	};
	for (const SetterCase &c : cases)
	{
		SCOPED_TRACE(c.Name);
		GraphicsTest_FakeDevice device;
		GraphicsSystem.StateChanged = 0;
		EXPECT_EQ(0, c.Set());
		EXPECT_EQ(c.Calls, GraphicsTest_Calls());
		EXPECT_TRUE(c.Stored());
		// Drops the calls of the first Set, so that the log shows only what the repeated one does.
		StandIn_Clear();
		EXPECT_EQ(0, c.Set());
		EXPECT_TRUE(GraphicsTest_Calls().empty()) << "an unchanged value does nothing";
	}

	// The back end gets the modes first, then the stage.
	{
		GraphicsTest_FakeDevice device;
		SetDrawTextureAddressUV(5, 4, 7);
		EXPECT_EQ(std::vector<int64_t>({5, 4, 7}), GraphicsTest_LastArgs("D3D9_Hardware_SetTextureAddressUV"));
		StandIn_Clear();
		// Stages run from 0 to 15, so 16 is the first one outside. The setter reports success yet
		// forwards nothing.
		EXPECT_EQ(0, SetDrawTextureAddressUV(1, 1, 16));
		EXPECT_TRUE(GraphicsTest_Calls().empty());
		// A reference above 255 never equals the stored one.
		SetDrawAlphaTestMode(5, 300);
		StandIn_Clear();
		// The first call stored 300 as 255. The repeat compares 300 with 255, sees a change and
		// refreshes the factor again.
		SetDrawAlphaTestMode(5, 300);
		EXPECT_EQ(std::vector<std::string>({factor}), GraphicsTest_Calls());
		EXPECT_EQ(255, draw.AlphaTestRef);
	}

	// Without a device the software renderer gets the blend and bright
	// settings.
	SetBlendModeAndParam(2, 77);
	// The channels are clamped before packing: 300 gives FF, -1 gives 00 and 128 gives 80, hence
	// 0xFF0080 in both copies.
	SetDrawBrightColor(300, -1, 128);
	EXPECT_EQ(2, MemImgBlendMode);
	EXPECT_EQ(77, MemImgBlendParam);
	EXPECT_EQ(0xFF0080u, MemImgBrightColor);
	EXPECT_EQ(0xFF0080u, draw.BrightColor);
}

TEST_F(DrawSettings, BlendModesOutsideTheTableAreRefused)
{
	// A known accepted pair goes in first, so a refused call that stored even one of its values
	// would show against 4 and 10.
	ASSERT_EQ(0, SetBlendModeAndParam(4, 10));
	for (int mode : {-1, 38, 1000, INT32_MIN})
	{
		EXPECT_EQ(-1, SetBlendModeAndParam(mode, 20)) << mode;
		// Values no setting here can have, so an output GetBlendModeAndParam failed to write would
		// be noticed.
		int stored = -5, param = -5;
		GetBlendModeAndParam(&stored, &param);
		EXPECT_EQ(4, stored);
		EXPECT_EQ(10, param);
		EXPECT_EQ(4, MemImgBlendMode);
	}
	// 37 is the last mode accepted, next to the refused 38 above.
	EXPECT_EQ(0, SetBlendModeAndParam(37, 20));
}

TEST_F(DrawSettings, DrawAreaIsOrderedAndClampedToTheScreen)
{
	const ::DrawSettings &draw = GraphicsSystem.Draw;
	// The cases are reversed corners, an area larger than the 1150 x 720 screen, and one wholly
	// past it. The last has both corners clamped to (1150, 720) and must stay last, because the
	// check after the loop expects an empty area.
	struct
	{
		RECT Asked, Clipped;
	} cases[] = {
	    {{100, 80, 20, 10}, {20, 10, 100, 80}},
	    {{-5, -5, 2000, 2000}, {0, 0, 1150, 720}},
	    {{1200, 800, 1300, 900}, {1150, 720, 1150, 720}},
	};
	for (const auto &c : cases)
	{
		ASSERT_EQ(0, SetDrawClipRect(c.Asked.left, c.Asked.top, c.Asked.right, c.Asked.bottom));
		EXPECT_TRUE(EqualRect(&c.Clipped, &draw.DrawArea)) << c.Asked.left;
		// The requested area keeps the caller's corners as given, neither ordered nor clamped.
		EXPECT_TRUE(EqualRect(&c.Asked, &draw.RequestedArea));
		EXPECT_TRUE(EqualRect(&c.Clipped, &MemImgClipRect));
		EXPECT_EQ((float)c.Clipped.right, draw.DrawAreaF[2]);
	}
	EXPECT_EQ(1, draw.DrawAreaEmpty);

	// An empty area keeps the matrices of the last one.
	ASSERT_EQ(0, SetDrawClipRect(10, 20, 110, 220));
	EXPECT_EQ(0, draw.DrawAreaEmpty);
	// A copy, not a reference, so that it keeps the matrix of the 100 x 200 area while the next
	// call sets an empty one.
	DoubleMatrix viewport = GraphicsSystem.Transform.AreaViewport;
	{
		GraphicsTest_FakeDevice device;
		ASSERT_EQ(0, SetDrawClipRect(30, 40, 30, 200));
		EXPECT_EQ(1, draw.DrawAreaEmpty);
		EXPECT_EQ(0, memcmp(&viewport, &GraphicsSystem.Transform.AreaViewport, sizeof(viewport)));
		EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_FlushVertices"}), GraphicsTest_Calls())
		    << "the back end keeps its area";
		StandIn_Clear();
		// Set by hand so that the 0 expected below proves that a non-empty area leaves 2D mode.
		GraphicsSystem.Transform.Mode2D = 1;
		ASSERT_EQ(0, SetDrawClipRect(0, 0, 50, 50));
		EXPECT_EQ(0, draw.DrawAreaEmpty);
		EXPECT_EQ(0, GraphicsSystem.Transform.Mode2D);
		EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_FlushVertices", "D3D9_Hardware_SetClipRect"}),
		          GraphicsTest_Calls());
	}
	SetDrawClipRect(0, 0, 1150, 720);
}

// -3 names no picture: the draw screen keeps its size, and an area cannot
// be set on it; the failed call keeps both the requested and the clipped
// area.
TEST_F(DrawSettings, ScreenWithoutSizeKeepsTheArea)
{
	const ::DrawSettings &draw = GraphicsSystem.Draw;
	ASSERT_EQ(0, SetDrawClipRect(5, 6, 70, 80));
	ASSERT_EQ(0, SetDrawTarget(-3));
	EXPECT_EQ(-3, GetDrawTarget());
	EXPECT_EQ(1150, draw.DrawScreenWidth);
	EXPECT_EQ(720, draw.DrawScreenHeight);
	ASSERT_EQ(0, SetDrawTarget(-3));
	// Copies are needed here, since draw refers to the live settings and would otherwise be
	// compared with itself.
	RECT requested = draw.RequestedArea, area = draw.DrawArea;
	EXPECT_EQ(-1, SetDrawClipRect(1, 2, 3, 4));
	EXPECT_TRUE(EqualRect(&requested, &draw.RequestedArea));
	EXPECT_TRUE(EqualRect(&area, &draw.DrawArea));
}

TEST_F(DrawSettings, DrawTargetChangesOnlyToRenderTargetsAndResetsTheCamera)
{
	const ::DrawSettings &draw = GraphicsSystem.Draw;
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	// An area other than the whole screen, so a refused target that still reset the area would
	// show as a right edge other than 300.
	ASSERT_EQ(0, SetDrawClipRect(1, 2, 300, 400));

	// Neither a picture with alpha (in software) nor a handle that is gone.
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 32, 1, 0);
	int32_t withAlpha = CreateBlankGraph_WithParams(&setup, 16, 16, 0, 0, 0, 0, 0);
	ASSERT_GE(withAlpha, 0);
	// Created and deleted at once to get a handle that was valid but no longer names a picture.
	int32_t gone = RenderTarget(8, 8);
	Handle_Delete(gone, 0, 0);
	for (int32_t target : {withAlpha, gone, -5, 12345})
	{
		EXPECT_EQ(-1, SetDrawTarget(target)) << target;
		EXPECT_EQ(ZQ_DRAWSCREEN_BACK, GetDrawTarget());
		EXPECT_EQ(300, draw.DrawArea.right);
	}
	Handle_Delete(withAlpha, 0, 0);

	int32_t graph = RenderTarget(256, 128);
	ASSERT_GE(graph, 0);
	StandIn_Clear();
	ASSERT_EQ(0, SetDrawTarget(graph));
	EXPECT_EQ(graph, GetDrawTarget());
	// The draw image points into the picture's own record, which is why deleting the picture has
	// to move the drawing elsewhere.
	EXPECT_EQ(&Graph_RecordFromHandle(graph, 0)->Draw.Image, GraphicsSystem.DrawImage);
	RECT whole = {0, 0, 256, 128};
	EXPECT_TRUE(EqualRect(&whole, &draw.DrawArea));
	// The camera distance at which a 60 degree field of view just spans the height: half of 128
	// over tan 30 degrees, about 110.85. The sums below stay in float and are widened last,
	// because working in double would differ in the low digits and fail the exact comparisons.
	float d = 64 / 0.57735026f;
	const CameraRecord &camera = GraphicsSystem.Camera;
	EXPECT_EQ(128.0, camera.Eye.x);
	EXPECT_EQ(64.0, camera.Eye.y);
	EXPECT_EQ((double)-d, camera.Eye.z);
	EXPECT_EQ((double)(-d + 1.0f), camera.Target.z);
	EXPECT_EQ(1.0, camera.Up.y);
	EXPECT_EQ((double)(d * 0.1f), GraphicsSystem.Transform.Near);
	EXPECT_EQ((double)(d + 20000.0f), GraphicsSystem.Transform.Far);
	// 60 degrees in radians, as the nearest float widened to double.
	EXPECT_EQ(1.0471975803375244, GraphicsSystem.Transform.FieldOfView);
	// A deleted draw screen hands the drawing back to the front screen.
	Handle_Delete(graph, 0, 0);
	EXPECT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	EXPECT_EQ(&GraphicsSystem.SoftScreen, GraphicsSystem.DrawImage);
}

// Leaving the front screen presents it once; choosing it starts the timer
// that keeps presenting it.
TEST_F(DrawSettings, FrontScreenIsPresentedWhenLeftAndByItsTimer)
{
	HWND window = Window_GetMainHandle();
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	// Removes any timer left from before. KillTimer then serves as the probe: it succeeds only if
	// the timer existed, and it removes it as well.
	SystemApiTable.KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID);
	uint64_t before = GraphicsSystem.LastPresentTime;
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	EXPECT_EQ(before, GraphicsSystem.LastPresentTime) << "no present from -2";
	EXPECT_FALSE(SystemApiTable.KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID)) << "no timer for -2";

	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_TARGET));
	EXPECT_TRUE(SystemApiTable.KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID)) << "the timer of -4";
	// Taken again after choosing -4, so that only a present made on leaving it can change the
	// time.
	before = GraphicsSystem.LastPresentTime;
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	EXPECT_NE(before, GraphicsSystem.LastPresentTime) << "-4 is shown as it goes";
}

TEST_F(DrawSettings, BlendGraphAndShaderTextures)
{
	const ::DrawSettings &draw = GraphicsSystem.Draw;
	int32_t graph = RenderTarget(32, 32);
	ASSERT_GE(graph, 0);
	// Types 3 and -1 lie just outside the accepted 0 to 2, and a refusal must leave the blend
	// graph at -1.
	EXPECT_EQ(-1, SetBlendGraphWithType(graph, 3));
	EXPECT_EQ(-1, SetBlendGraphWithType(graph, -1));
	EXPECT_EQ(-1, draw.BlendGraph);

	ASSERT_EQ(0, SetBlendGraphWithBorder(graph, 300, -4));
	EXPECT_EQ(graph, draw.BlendGraph);
	EXPECT_EQ(255, draw.BlendGraphBorderParam);
	EXPECT_EQ(0, draw.BlendGraphBorderRange);
	ASSERT_EQ(0, SetBlendGraphWithBorder(graph, 7, 9));
	EXPECT_EQ(9, draw.BlendGraphBorderRange) << "both parameters of type 1 arrive";
	EXPECT_EQ(&Graph_RecordFromHandle(graph, 0)->Draw.Image, GraphicsSystem.BlendImage);
	{
		GraphicsTest_FakeDevice device;
		// Handle 0 names no picture, yet the call succeeds: it removes the blend graph, and the
		// back end gets a null record as its first argument.
		ASSERT_EQ(0, SetBlendGraphWithType(0, 1, 10, 20));
		EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_SetBlendGraph"}), GraphicsTest_Calls());
		EXPECT_EQ(0, GraphicsTest_LastArgs("D3D9_Hardware_SetBlendGraph")[0]) << "no record drops the texture";
	}
	EXPECT_EQ(-1, draw.BlendGraph);
	// Type and clamped parameters are kept for the back ends to send again;
	// type 0 takes its ratio.
	ASSERT_EQ(0, SetBlendGraphWithType(graph, 0, 300));
	EXPECT_EQ(0, draw.BlendGraphType);
	EXPECT_EQ(255, draw.BlendGraphParams[0]);
	ASSERT_EQ(0, SetBlendGraphWithType(graph, 1, 10, 20));
	EXPECT_EQ(1, draw.BlendGraphType);
	// Type 1 takes two parameters, and the third slot reads 0.
	EXPECT_EQ(std::vector<int>({10, 20, 0}), std::vector<int>(draw.BlendGraphParams, draw.BlendGraphParams + 3));
	ASSERT_EQ(0, SetBlendGraphWithType(-1, 2));
	EXPECT_EQ(nullptr, GraphicsSystem.BlendImage);

	// Slots run from 0 to 15, so 16 and -1 are refused, as is a handle that names no picture.
	EXPECT_EQ(-1, SetShaderTexture(16, graph));
	EXPECT_EQ(-1, SetShaderTexture(-1, graph));
	EXPECT_EQ(-1, SetShaderTexture(2, 12345));
	ASSERT_EQ(0, SetShaderTexture(2, graph));
	EXPECT_EQ(graph, draw.ShaderTextures[2]);
	// Passing -1 empties the slot, which is stored as 0, whereas an absent blend graph is stored
	// as -1.
	ASSERT_EQ(0, SetShaderTexture(2, -1));
	EXPECT_EQ(0, draw.ShaderTextures[2]);
	Handle_Delete(graph, 0, 0);
}

TEST_F(DrawSettings, ScreenSettingsComeBackAfterChanges)
{
	int32_t graph = RenderTarget(64, 48);
	ASSERT_GE(graph, 0);
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	// Each value saved here differs from the one set after the save, so a setting that was not
	// restored cannot pass by chance.
	SetBlendModeAndParam(1, 99);
	SetDrawSamplingMode(1);
	SetDrawClipRect(3, 4, 500, 600);
	SetDrawTextureAddressUV(1, 2, 5);
	ScreenDrawSettings saved;
	ASSERT_EQ(0, Draw_SaveScreenSettings(&saved));

	// Changing the target also resets the draw area to the 64 x 48 picture. The restore therefore
	// has to bring back the target before the area, or (3, 4, 500, 600) would be clamped to the
	// small picture.
	SetDrawTarget(graph);
	SetBlendModeAndParam(14, 3);
	SetDrawSamplingMode(0);
	SetDrawTextureAddressUV(3, 3, -1);
	// Written straight into the settings, without a setter, and compared below with the value held
	// in the snapshot.
	GraphicsSystem.Draw.CullMode = 2;
	ASSERT_EQ(0, Draw_RestoreScreenSettings(&saved));

	const ::DrawSettings &draw = GraphicsSystem.Draw;
	EXPECT_EQ(ZQ_DRAWSCREEN_BACK, GetDrawTarget());
	EXPECT_EQ(1, draw.BlendMode);
	EXPECT_EQ(99, draw.BlendParam);
	EXPECT_EQ(1, draw.DrawMode);
	RECT area = {3, 4, 500, 600};
	EXPECT_TRUE(EqualRect(&area, &draw.DrawArea));
	EXPECT_EQ(1, draw.TextureAddressU[5]);
	EXPECT_EQ(2, draw.TextureAddressV[5]);
	// Only stage 5 was changed before the save, so its neighbour has to come back as 3.
	EXPECT_EQ(3, draw.TextureAddressU[4]);
	EXPECT_EQ(saved.CullMode, draw.CullMode);
	EXPECT_EQ(1, GraphicsSystem.BackgroundColorSet);
	Handle_Delete(graph, 0, 0);
	// Gives the next test the whole screen again, since the fixture's TearDown makes no call that
	// sets the area.
	SetDrawClipRect(0, 0, 1150, 720);
}

} // namespace
