// StartTest.cpp
// The graphics start and end inside the running library: the back-end
// choice, the order of the steps (by the stand-in record and the log), the
// software screens, the default draw state, and what the end takes down.

#include "GraphicsTestUtil.h"

#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// The stand-ins the start and the end call.
const std::vector<std::string> GraphicsSteps = {
	"D3D11_Hardware_Initialize", "D3D9_Hardware_Initialize", "D3D11_Hardware_FinishInitialize",
	"D3D9_Hardware_FinishInitialize", "D3D11_Hardware_PresentFrame", "D3D9_Hardware_PresentFrame",
	"D3D9_Hardware_ReleaseSysMemPools", "D3D11_Hardware_Terminate", "D3D9_Hardware_Terminate"};

// The activations the window was handed, in order: the state a WM_ACTIVATE
// sets (active unless WA_INACTIVE or minimised) or 0 for a WM_ACTIVATEAPP
// that leaves the application, with the message's lParam. Besides those
// the test posts, the system hands the window its own when another window
// on the display takes the activation.
struct ActivationHanded
{
	int Active;
	LPARAM LParam;
};
std::vector<ActivationHanded> ActivationsHanded;
WNDPROC LibraryWindowProcedure;

LRESULT CALLBACK RecordActivations(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	if (message == WM_ACTIVATE)
		ActivationsHanded.push_back({LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0 ? 1 : 0, lParam});
	else if (message == WM_ACTIVATEAPP && wParam == 0)
		ActivationsHanded.push_back({0, lParam});
	return CallWindowProcW(LibraryWindowProcedure, window, message, wParam, lParam);
}

bool AllPixelsAre(const MEMIMG &image, uint16_t value)
{
	for (int y = 0; y < image.Height; y++)
	{
		const uint16_t *row = (const uint16_t *)(image.Pixels + (intptr_t)y * image.Base->Pitch);
		for (int x = 0; x < image.Width; x++)
			if (row[x] != value)
				return false;
	}
	return true;
}

bool IsIdentity(const DoubleMatrix &m)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			if (m.m[r][c] != (r == c ? 1.0 : 0.0))
				return false;
	return true;
}

TEST(GraphicsStart, SoftwareRendererAfterBothBackEndsFail)
{
	ASSERT_EQ(1, Draw_IsHardwareRendering()) << "before start-up hardware is wanted";
	size_t mark = TestLog_Mark();
	StandIn_Clear();
	ASSERT_EQ(0, GraphicsTest_Start());

	// The six start-up presents go to the software screen, not a back end.
	std::vector<std::string> expected = {"D3D11_Hardware_Initialize", "D3D9_Hardware_Initialize"};
	EXPECT_EQ(expected, GraphicsTest_StandIns(GraphicsSteps));
	// The software renderer gets the DirectDraw object of its waits.
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("\tDirectDraw オブジェクトの取得を行います....  成功\n"
	                                      "\t引き続き初期化処理... 初期化に成功しました\n"))
		<< log;
	EXPECT_NE(nullptr, Screen_GetDirectDrawObject());

	EXPECT_EQ(ZQ_GRAPHICSAPI_SOFTWARE, GraphicsApiKind);
	EXPECT_EQ(0, GraphicsSystem.HardwareRendering);
	EXPECT_EQ(0, Draw_IsHardwareRendering());
	EXPECT_EQ(0, GetUsableShaderVersion());
	EXPECT_EQ(1, GraphicsSystem.Started);
	EXPECT_NE(0u, GraphicsSystem.LastPresentTime);
	EXPECT_LE(GraphicsSystem.PreviousPresentTime, GraphicsSystem.LastPresentTime);
	EXPECT_EQ(0, GraphicsSystem.PresentInProgress);

	struct TypeCase
	{
		int Id;
		int MaxCount;
		const wchar_t *Name;
	};
	static const TypeCase Types[] = {{ZQ_HANDLETYPE_GRAPH, 262144, L"Graph"},
	                                 {ZQ_HANDLETYPE_SHADER, 4096, L"Shader"},
	                                 {ZQ_HANDLETYPE_SHADERCONSTANTBUFFER, 32768, L"ShaderConstantBuffer"},
	                                 {ZQ_HANDLETYPE_VERTEXBUFFER, 16384, L"VertexBuffer"},
	                                 {ZQ_HANDLETYPE_INDEXBUFFER, 16384, L"IndexBuffer"},
	                                 {ZQ_HANDLETYPE_SHADOWMAP, 8192, L"ShadowMap"},
	                                 {ZQ_HANDLETYPE_FONT, 256, L"Font"}};
	for (const TypeCase &type : Types)
	{
		const HandleTypeRecord *record = Handle_GetTypeRecord(type.Id);
		EXPECT_EQ(1, record->Initialized) << type.Id;
		EXPECT_EQ(type.MaxCount, record->MaxCount) << type.Id;
		EXPECT_STREQ(type.Name, record->NameUtf16) << type.Id;
	}

	// Four screen-sized 16-bit images, the first cleared to the background
	// (black) and drawn to.
	const MEMIMG *screens[] = {&GraphicsSystem.SoftScreen, &GraphicsSystem.SoftSubScreen,
	                           &GraphicsSystem.TextWorkScreen, &GraphicsSystem.TextWorkScreenAlpha};
	for (const MEMIMG *screen : screens)
	{
		ASSERT_EQ(1, MemImg_IsValid(screen));
		EXPECT_EQ(1150, screen->Width);
		EXPECT_EQ(720, screen->Height);
		EXPECT_EQ(ZQ_MEMIMG_KIND_R5G6B5, screen->Base->PixelKind);
		EXPECT_EQ(screen == &GraphicsSystem.TextWorkScreenAlpha ? 1 : 0, screen->Base->UseAlpha);
		EXPECT_EQ(nullptr, screen->Base->AlphaPlane);
		EXPECT_EQ(nullptr, screen->Base->RunTable);
	}
	EXPECT_TRUE(AllPixelsAre(GraphicsSystem.SoftScreen, 0));
	EXPECT_EQ(&GraphicsSystem.SoftScreen, GraphicsSystem.DrawImage);

	// The default draw state, kept in step with the software renderer.
	const DrawSettings &draw = GraphicsSystem.Draw;
	EXPECT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	RECT whole = {0, 0, 1150, 720};
	EXPECT_TRUE(EqualRect(&whole, &draw.DrawArea));
	EXPECT_TRUE(EqualRect(&whole, &MemImgClipRect));
	EXPECT_EQ(0, draw.DrawAreaEmpty);
	EXPECT_EQ(0, draw.BlendMode);
	EXPECT_EQ(-1, draw.AlphaTestMode);
	EXPECT_EQ(-1, draw.BlendGraph);
	EXPECT_EQ(0xFFFFFFu, draw.BrightColor);
	EXPECT_EQ(0xFFFFFFu, MemImgBrightColor);
	EXPECT_EQ(0, MemImgBlendMode);
	for (int stage = 0; stage < 16; stage++)
		EXPECT_EQ(3, draw.TextureAddressU[stage] & draw.TextureAddressV[stage] & draw.TextureAddressW[stage]);
	EXPECT_EQ(0.2f, draw.Depth2D);
	EXPECT_EQ(4, draw.ZFunc2D);
	EXPECT_EQ(3, draw.FillMode);
	EXPECT_EQ(1, draw.MaxAnisotropy);
	EXPECT_EQ(3, draw.FogMode);
	EXPECT_EQ(0xFFFFFFFFu, draw.FogColor);
	EXPECT_EQ(1500.0f, draw.FogEnd);
	EXPECT_EQ(1.0f, draw.ViewportScale);
	EXPECT_EQ(1, GraphicsSystem.GraphCreate.AlphaTest);
	EXPECT_EQ(200 * 100 / 255, MemImgMulTable[200][100]) << "the software renderer's tables";
	EXPECT_EQ(-(90 * 40 / 255), MemImgDeltaTable[90][256 - 40]);
	EXPECT_EQ(1, MaskState.UseFlag);
	EXPECT_EQ(0, MaskState.InEffect);
	EXPECT_EQ(1, GraphicsSystem.Lights.Changed);
	EXPECT_EQ(1, GraphicsSystem.StateChanged);
	EXPECT_EQ(1, MaskState.Started);
	EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_MASK)->Initialized);
	// The default light, pointing along (1, -1, 1).
	ASSERT_EQ(1, GraphicsSystem.Lights.Count);
	const LightRecord *light = Light_RecordFromHandle(GraphicsSystem.Lights.DefaultLight);
	ASSERT_NE(nullptr, light);
	EXPECT_EQ(3, light->Params.Type);
	EXPECT_FLOAT_EQ(0.57735026f, light->Params.Direction.x);
	EXPECT_FLOAT_EQ(-0.57735026f, light->Params.Direction.y);
	const TransformState &transform = GraphicsSystem.Transform;
	EXPECT_TRUE(IsIdentity(transform.World));
	EXPECT_EQ(ZQ_PROJECTION_PERSPECTIVE, transform.ProjectionKind);
	// The library set its draw screen after graphics: its camera is in force.
	float d = 360 / 0.57735026f;
	EXPECT_EQ((double)(d * 0.1f), transform.Near);
	EXPECT_EQ((double)(d + 20000.0f), transform.Far);
	EXPECT_EQ(1.0471975803375244, transform.FieldOfView);
	EXPECT_EQ(20.0f, GraphicsSystem.Material.Power);
	EXPECT_EQ(0.8f, GraphicsSystem.Material.Diffuse.r);
	EXPECT_EQ(1, GraphicsSystem.MaterialChanged);

	// A second start changes nothing.
	StandIn_Clear();
	EXPECT_EQ(0, Graphics_InitializeSystem());
	EXPECT_EQ(0, StandIn_GetCount());

	mark = TestLog_Mark();
	StandIn_Clear();
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(std::vector<std::string>(), GraphicsTest_StandIns(GraphicsSteps));
	EXPECT_EQ(0, GraphicsSystem.Started);
	EXPECT_EQ(0, MaskState.Started);
	EXPECT_EQ(-1, GraphicsSystem.Lights.DefaultLight);
	EXPECT_EQ(0, GraphicsSystem.Lights.Count);
	EXPECT_EQ(0, GraphicsSystem.Lights.UsedRange);
	for (const TypeCase &type : Types)
		EXPECT_EQ(0, Handle_GetTypeRecord(type.Id)->Initialized) << type.Id;
	for (const MEMIMG *screen : screens)
		EXPECT_EQ(0, MemImg_IsValid(screen));
	EXPECT_EQ(nullptr, GraphicsSystem.DrawImage);
	EXPECT_EQ(nullptr, Screen_GetDirectDrawObject());
}

TEST(GraphicsStart, SoftwareRenderingAskedForBeforeStartUp)
{
	ASSERT_EQ(0, SetUseHardwareRendering(0));
	EXPECT_EQ(0, Draw_IsHardwareRendering());
	StandIn_Clear();
	ASSERT_EQ(0, GraphicsTest_Start());
	EXPECT_EQ(std::vector<std::string>(),
	          GraphicsTest_StandIns({"D3D11_Hardware_Initialize", "D3D9_Hardware_Initialize"}));
	EXPECT_EQ(ZQ_GRAPHICSAPI_SOFTWARE, GraphicsApiKind);
	EXPECT_EQ(1, MemImg_IsValid(&GraphicsSystem.SoftScreen));
	EXPECT_EQ(0, Draw_IsHardwareRendering());
	// Fixed while the library runs.
	EXPECT_EQ(-1, SetUseHardwareRendering(1));
	EXPECT_EQ(0, Draw_IsHardwareRendering());
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(0, SetUseHardwareRendering(1));
	EXPECT_EQ(1, Draw_IsHardwareRendering());
}

// A screen too large for a memory image: the start fails and ends again
// instead of going on without a software screen. A start without a screen
// size then takes 640 x 480.
TEST(GraphicsStart, FailedSoftwareScreenFailsTheStart)
{
	ASSERT_EQ(0, GraphicsTest_Start());
	ASSERT_EQ(0, Graphics_TerminateSystem());
	int32_t blocks = Mem_GetAllocCount();
	GraphicsSystem.ScreenWidth = 40000;
	GraphicsSystem.ScreenHeight = 40000;
	size_t mark = TestLog_Mark();

	EXPECT_EQ(-1, Graphics_InitializeSystem());
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("仮画面用の MEMIMG の作成に失敗しました"));
	EXPECT_EQ(0, GraphicsSystem.Started);
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Initialized);
	EXPECT_EQ(nullptr, GraphicsSystem.DrawImage);
	EXPECT_EQ(0, MemImg_IsValid(&GraphicsSystem.SoftScreen));
	EXPECT_EQ(nullptr, Screen_GetDirectDrawObject());
	EXPECT_EQ(blocks, Mem_GetAllocCount()) << "the failed start left memory behind";

	// Without a screen size the start takes 640 x 480.
	GraphicsSystem.ScreenWidth = 0;
	GraphicsSystem.ScreenHeight = 0;
	EXPECT_EQ(0, Graphics_InitializeSystem());
	EXPECT_EQ(640, GraphicsSystem.ScreenWidth);
	EXPECT_EQ(480, GraphicsSystem.MainHeight);
	EXPECT_EQ(640, GraphicsSystem.SoftScreen.Width);
	EXPECT_EQ(480, GraphicsSystem.SoftScreen.Height);
	EXPECT_EQ(480, GraphicsSystem.Draw.DrawArea.bottom);
	EXPECT_EQ(0, TerminateLibrary());
}

// A graph whose deletion was deferred outlives the deletions of the end and
// goes with its handle type, before the back end ends. Its delete hook shows
// in the record as the drop of its restore source.
TEST(GraphicsStart, EndDeletesTheLastGraphsBeforeTheBackEndEnds)
{
	ASSERT_EQ(0, GraphicsTest_Start());
	int32_t graph = Handle_Allocate(ZQ_HANDLETYPE_GRAPH, 0, -1);
	ASSERT_GE(graph, 0);
	ASSERT_EQ(0, Handle_Delete(graph, 1, 0));

	// The end as a Direct3D 9 start would run it.
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	StandIn_Clear();
	EXPECT_EQ(0, Graphics_TerminateSystem());
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_ReleaseSysMemPools", "D3D9_Hardware_Terminate"}),
	          GraphicsTest_StandIns(GraphicsSteps));
	EXPECT_EQ(nullptr, Handle_Lookup(graph));

	EXPECT_EQ(0, Graphics_InitializeSystem());
	EXPECT_EQ(0, TerminateLibrary());
}

// Another program's window may take the activation while graphics start,
// at start-up or in a screen-mode change. The start goes through without
// waiting for the window to be active again, and leaves it inactive.
TEST(GraphicsStart, GoesThroughWhileTheWindowIsInactive)
{
	ASSERT_EQ(0, GraphicsTest_Start());
	ASSERT_EQ(0, Graphics_TerminateSystem());
	HWND window = Window_GetMainHandle();
	// Outside the pump the deactivation is handled at once.
	SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
	ASSERT_EQ(0, Window_IsActive());
	// Only a pump takes this activation: a start that waited for the window
	// would take it and go on, instead of waiting for good. Its lParam (the
	// window that loses the activation, which the library does not read)
	// tells it from the system's.
	const LPARAM postedByTheTest = 0x7E57;
	PostMessageW(window, WM_ACTIVATE, WA_ACTIVE, postedByTheTest);

	EXPECT_EQ(0, Graphics_InitializeSystem());
	EXPECT_EQ(1, GraphicsSystem.Started);
	EXPECT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	EXPECT_EQ(0, Window_IsActive()) << "the start waited for the window to be active";
	MSG pending;
	EXPECT_TRUE(PeekMessageW(&pending, window, WM_ACTIVATE, WM_ACTIVATE, PM_NOREMOVE)) << "the start pumped";
	EXPECT_EQ(0, GraphicsSystem.SetupInProgress);

	// The next pump takes the activation. Another window on the display may
	// take it away again within that pump: the window is left in the state
	// of the last activation it was handed.
	ActivationsHanded.clear();
	LibraryWindowProcedure = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)RecordActivations);
	EXPECT_EQ(0, PumpMessages());
	SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)LibraryWindowProcedure);
	EXPECT_EQ(1, std::count_if(ActivationsHanded.begin(), ActivationsHanded.end(), [&](const ActivationHanded &a) {
		          return a.LParam == postedByTheTest && a.Active == 1;
	          })) << "the pump handed the window the posted activation";
	ASSERT_FALSE(ActivationsHanded.empty());
	EXPECT_EQ(ActivationsHanded.back().Active, Window_IsActive());
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(GraphicsStart, TemporaryBuffersOnlyGrowAndGoWithTheEnd)
{
	ASSERT_EQ(0, GraphicsTest_Start());
	EXPECT_EQ(-1, Draw_ReserveTempBuffer(3, 16));
	EXPECT_EQ(-1, Draw_ReserveTempBuffer(-1, 16));
	for (int index = 0; index < 3; index++)
	{
		const GraphicsTempBuffer &buffer = GraphicsSystem.TempBuffers[index];
		ASSERT_EQ(0, Draw_ReserveTempBuffer(index, 100));
		ASSERT_NE(nullptr, buffer.Pointer);
		EXPECT_EQ(100u, buffer.Capacity);
		void *before = buffer.Pointer;
		EXPECT_EQ(0, Draw_ReserveTempBuffer(index, 40));
		EXPECT_EQ(before, buffer.Pointer);
		EXPECT_EQ(100u, buffer.Capacity);
		EXPECT_EQ(0, Draw_ReserveTempBuffer(index, 5000));
		EXPECT_EQ(5000u, buffer.Capacity);
	}
	EXPECT_EQ(0, TerminateLibrary());
	for (const GraphicsTempBuffer &buffer : GraphicsSystem.TempBuffers)
	{
		EXPECT_EQ(nullptr, buffer.Pointer);
		EXPECT_EQ(0u, buffer.Capacity);
	}
}

} // namespace
