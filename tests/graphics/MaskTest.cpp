// MaskTest.cpp
// The mask screen: creation and growth, the use switch, the bracket around
// masked draws on the software screen, device loss, and the Direct3D 11
// halves against the back end's call layer on a fake device. Nothing in the
// library makes a mask screen for a caller, so the tests mark it created
// and write mask values themselves.

#include "GraphicsTestUtil.h"
#include "RecordingBackEnd.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqTestD3D11.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

class MaskTest : public GraphicsSuiteTest
{
protected:
	void SetUp() override
	{
		StandIn_Clear();
	}

	void TearDown() override
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.HardwareRendering = 0;
		StandIn_SetObjects(0, 0);
		D3D11MaskState = D3D11MaskStateRecord{};
		MaskState.Nesting = 0;
		MaskState.Pending = 0;
		MaskState.Reverse = 0;
		EXPECT_EQ(0, Mask_DeleteScreen());
		MaskState.UseFlag = 1;
	}

	// A mask screen over the draw screen, in effect: left half 0, right
	// half the values 1..255 and round again.
	static void MakeMaskInEffect(void)
	{
		const DrawSettings &draw = GraphicsSystem.Draw;
		MaskState.Created = 1;
		ASSERT_EQ(0, Mask_PrepareScreen(1, draw.DrawScreenWidth, draw.DrawScreenHeight));
		for (int y = 0; y < MaskState.Height; y++)
			for (int x = MaskState.Width / 2; x < MaskState.Width; x++)
				MaskState.Buffer[y * MaskState.Pitch + x] = (uint8_t)(1 + (x + y) % 255);
		ASSERT_EQ(0, SetMaskScreenEnabled(1));
		ASSERT_EQ(1, MaskState.InEffect);
	}

	static uint16_t ScreenPixel(int x, int y)
	{
		const MEMIMG &screen = GraphicsSystem.SoftScreen;
		return ((const uint16_t *)(screen.Pixels + y * screen.Base->Pitch))[x];
	}

	// A primitive drawn inside the bracket: the rectangle filled with value.
	static void MaskedFill(RECT rect, uint16_t value)
	{
		Mask_BeginMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
		MemImg_ClearRect(GraphicsSystem.DrawImage, &rect, value);
		Mask_EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	}
};

TEST_F(MaskTest, GrowthKeepsTheValuesAndPadsTheRows)
{
	EXPECT_EQ(0, Mask_PrepareScreen(0, 640, 480));
	EXPECT_EQ(nullptr, MaskState.Buffer);
	EXPECT_EQ(-1, SetMaskScreenEnabled(1)) << "no mask buffer yet";
	EXPECT_EQ(1, MaskState.UseFlag);

	ASSERT_EQ(0, Mask_PrepareScreen(1, 640, 480));
	EXPECT_EQ(640, MaskState.Pitch);
	EXPECT_EQ(1, MemImg_IsValid(&MaskState.SoftImage));
	for (int y = 0; y < 480; y++)
		for (int x = 0; x < 640; x++)
			MaskState.Buffer[y * 640 + x] = (uint8_t)(1 + (x * 7 + y) % 255);
	uint8_t *buffer = MaskState.Buffer;
	ASSERT_EQ(0, Mask_PrepareScreen(1, 320, 240));
	EXPECT_EQ(buffer, MaskState.Buffer) << "a smaller size changes nothing";

	ASSERT_EQ(0, Mask_PrepareScreen(1, 800, 200));
	EXPECT_EQ(800, MaskState.Width);
	EXPECT_EQ(480, MaskState.Height);
	EXPECT_EQ(800, MaskState.Pitch);
	EXPECT_EQ(800, MaskState.SoftImage.Width);
	EXPECT_EQ(480, MaskState.SoftImage.Height);
	int wrong = 0;
	for (int y = 0; y < 480; y++)
		for (int x = 0; x < 800; x++)
			wrong += MaskState.Buffer[y * 800 + x] != (x < 640 ? 1 + (x * 7 + y) % 255 : 0);
	EXPECT_EQ(0, wrong);

	ASSERT_EQ(0, Mask_DeleteScreen());
	ASSERT_EQ(0, Mask_PrepareScreen(1, 641, 3));
	EXPECT_EQ(644, MaskState.Pitch);
}

TEST_F(MaskTest, FailedGrowthLeavesNoMaskToDrawThrough)
{
	MakeMaskInEffect();
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Mask_PrepareScreen(1, 70000, 70000));
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("マスク用バッファの確保に失敗しました"));
	EXPECT_EQ(nullptr, MaskState.Buffer);
	EXPECT_EQ(0, MaskState.InEffect);
	// Masked drawing goes on without a mask, and a new screen can be made.
	MaskedFill(RECT{0, 0, 100, 100}, 0x1234);
	EXPECT_EQ(0x1234, ScreenPixel(10, 10));
	EXPECT_EQ(0, MaskState.Nesting);
	EXPECT_EQ(0, Mask_PrepareScreen(1, 64, 64));
	EXPECT_EQ(64, MaskState.Pitch);
}

TEST_F(MaskTest, DrawsPassWhereTheMaskLetsThem)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	int half = draw.DrawScreenWidth / 2;
	for (int reverse : {0, 1})
	{
		SCOPED_TRACE(reverse);
		MakeMaskInEffect();
		MaskState.Reverse = reverse;
		EXPECT_EQ(&MaskState.SoftImage, GraphicsSystem.DrawImage);
		MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0x0101);
		RECT rect = {half - 300, 10, half + 300, 200};
		MaskedFill(rect, 0xF00F);
		int wrong = 0;
		for (int y = 0; y < 220; y++)
			for (int x = half - 320; x < half + 320; x++)
			{
				bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
				bool passes = (x < half) != (reverse == 1);
				wrong += ScreenPixel(x, y) != (inside && passes ? 0xF00F : 0x0101);
			}
		EXPECT_EQ(0, wrong);
		ASSERT_EQ(0, Mask_DeleteScreen());
		EXPECT_EQ(0, MaskState.UseFlag) << "deleting the screen switches masking off";
		EXPECT_EQ(&GraphicsSystem.SoftScreen, GraphicsSystem.DrawImage);
	}
}

// An 8-bit screen draws in 32 bits, and so does its mask's work image:
// masked draws land.
TEST_F(MaskTest, AnEightBitScreenMasksInItsOwnPixels)
{
	ASSERT_EQ(0, SetScreenMode(1150, 720, 8, 60));
	MakeMaskInEffect();
	EXPECT_EQ(GraphicsSystem.SoftScreen.Base->PixelKind, MaskState.SoftImage.Base->PixelKind);
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0x010101);
	int half = GraphicsSystem.Draw.DrawScreenWidth / 2;
	ASSERT_EQ(0, DrawRectangle2D(half - 20, 10, half + 20, 30, Color_EncodeScreenColor(255, 0, 0), 1));
	const MEMIMG &screen = GraphicsSystem.SoftScreen;
	auto pixel = [&](int x, int y) { return ((const uint32_t *)(screen.Pixels + y * screen.Base->Pitch))[x]; };
	EXPECT_EQ(0xFF0000u, pixel(half - 5, 20) & 0xFFFFFF) << "where the mask lets it";
	EXPECT_EQ(0x010101u, pixel(half + 5, 20) & 0xFFFFFF) << "where the mask holds it back";
	ASSERT_EQ(0, Mask_DeleteScreen());
	ASSERT_EQ(0, SetScreenMode(1150, 720, 16, 60));
}

TEST_F(MaskTest, OnlyTheOutermostBracketCopies)
{
	MakeMaskInEffect();
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0x0101);
	RECT outer = {0, 0, 50, 50};
	Mask_BeginMaskedDraw(0, 0, 50, 50);
	// An inner begin would copy this into the work image; an inner end would
	// copy the work image out.
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, &outer, 0x0202);
	Mask_BeginMaskedDraw(0, 0, 20, 20);
	EXPECT_EQ(2, MaskState.Nesting);
	MemImg_ClearRect(GraphicsSystem.DrawImage, &outer, 0x0303);
	Mask_EndMaskedDraw(0, 0, 20, 20);
	EXPECT_EQ(0x0202, ScreenPixel(5, 5));
	Mask_EndMaskedDraw(0, 0, 50, 50);
	EXPECT_EQ(0x0303, ScreenPixel(45, 45));
	EXPECT_EQ(0, MaskState.Nesting);

	// An end without a begin does nothing and never takes the count below 0.
	Mask_EndMaskedDraw(0, 0, 50, 50);
	EXPECT_EQ(0, MaskState.Nesting);
	MaskedFill(outer, 0x0404);
	EXPECT_EQ(0x0404, ScreenPixel(1, 1));

	// An end whose rectangle lies outside the draw area copies nothing.
	Mask_BeginMaskedDraw(-100, -100, -1, -1);
	Mask_EndMaskedDraw(-100, -100, -1, -1);
	EXPECT_EQ(0, MaskState.Nesting);
}

TEST_F(MaskTest, PendingDrawsAreClosed)
{
	MakeMaskInEffect();
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0x0101);
	// A model draw over the whole area, left open.
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	Mask_BeginMaskedDraw(area.left, area.top, area.right, area.bottom);
	MaskState.Pending = 1;
	MemImg_ClearRect(GraphicsSystem.DrawImage, NULL, 0x0505);
	// The next bracket closes it first, through the mask, then opens.
	MaskedFill(RECT{0, 0, 10, 10}, 0x0606);
	EXPECT_EQ(0, MaskState.Pending);
	EXPECT_EQ(0x0505, ScreenPixel(100, 100));
	EXPECT_EQ(0x0101, ScreenPixel(area.right - 1, 100));
	EXPECT_EQ(0x0606, ScreenPixel(5, 5));
	EXPECT_EQ(0, MaskState.Nesting);

	// Closed while masking is off, it still ends its bracket.
	Mask_BeginMaskedDraw(area.left, area.top, area.right, area.bottom);
	MaskState.Pending = 1;
	ASSERT_EQ(0, SetMaskScreenEnabled(0));
	EXPECT_EQ(0, MaskState.Pending);
	EXPECT_EQ(0, MaskState.Nesting);
}

TEST_F(MaskTest, DeviceLossRemakesAnEmptyScreen)
{
	MakeMaskInEffect();
	ASSERT_EQ(0, Mask_FreeScreenSurface());
	EXPECT_EQ(nullptr, MaskState.Buffer);
	EXPECT_EQ(1, MaskState.Created);
	EXPECT_EQ(1, MaskState.UseFlag);
	ASSERT_EQ(0, Mask_RecreateScreen());
	ASSERT_NE(nullptr, MaskState.Buffer);
	EXPECT_EQ(GraphicsSystem.Draw.DrawScreenWidth, MaskState.Width);
	int nonZero = 0;
	for (int i = 0; i < MaskState.Pitch * MaskState.Height; i++)
		nonZero += MaskState.Buffer[i] != 0;
	EXPECT_EQ(0, nonZero);
	EXPECT_EQ(1, MaskState.InEffect);
}

// The Direct3D 11 halves, reached through the dispatch, against the back
// end's call layer on a fake device; the rest of the back end records. The
// fake's calls and the objects it frees go into the same record, as
// "D3D11.<method>" (and "D3D11.Release<kind>").
class MaskD3D11Test : public MaskTest
{
protected:
	FakeD3D11Device Device;

	void SetUp() override
	{
		static GraphicsBackEnd halves = *RecordingBackEnd_D3D11();
		halves.MaskReleaseForGrow = D3D11_BackEnd.MaskReleaseForGrow;
		halves.MaskCreateSurfaces = D3D11_BackEnd.MaskCreateSurfaces;
		halves.MaskCopyAfterGrow = D3D11_BackEnd.MaskCopyAfterGrow;
		halves.MaskEndMaskedDraw = D3D11_BackEnd.MaskEndMaskedDraw;
		halves.MaskBeginMaskedDraw = D3D11_BackEnd.MaskBeginMaskedDraw;
		halves.MaskReleaseSurfaces = D3D11_BackEnd.MaskReleaseSurfaces;
		halves.MaskApplyUse = D3D11_BackEnd.MaskApplyUse;
		Graphics_SetBackEnds(&halves, RecordingBackEnd_D3D9());
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
		GraphicsSystem.HardwareRendering = 1;
		D3D11MaskState.MaskColorFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
		D3D11MaskState.MaskChannelFormat = DXGI_FORMAT_R8_UNORM;
		D3D11MaskState.ScreenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
		D3D11Platform.Device = &Device;
		D3D11Platform.Context = &Device.Context;
		Device.Observer = [](const FakeCall &call) {
			static std::set<std::string> names;
			const char *name = names.insert("D3D11." + call.Method).first->c_str();
			StandIn_RecordValues(name, (int32_t)call.Values.size(), call.Values.data());
		};
		StandIn_Clear();
	}

	// The back end's objects go while it is still the active one.
	void TearDown() override
	{
		Device.FailCreateAt = 0;
		EXPECT_EQ(0, Mask_DeleteScreen());
		if (BackBufferTarget != NULL)
			BackBufferTarget->Release();
		for (ID3D11Texture2D *texture : BackBuffer)
			texture->Release();
		D3D11_GeneralVertexBuffer_Release();
		D3D11State = D3D11DeviceState{};
		MaskTest::TearDown();
		EXPECT_EQ(0, Device.LiveObjects);
		Device.Observer = nullptr;
		D3D11Platform = D3D11PlatformObjects{};
		D3D11LiveObjects = D3D11LiveObjectCounts{};
		RecordingBackEnd_Install();
	}

	// The recorded calls with the given prefix, as names.
	static std::vector<std::string> Calls(const char *prefix = "D3D11")
	{
		std::vector<std::string> calls;
		for (int32_t i = 0; i < StandIn_GetCount(); i++)
			if (strncmp(StandIn_GetName(i), prefix, strlen(prefix)) == 0)
				calls.push_back(StandIn_GetName(i));
		return calls;
	}

	// The device's object calls, draws and render-target bindings.
	static std::vector<std::string> Steps(void)
	{
		std::vector<std::string> steps;
		for (const std::string &call : Calls("D3D11."))
			if (call.compare(0, 12, "D3D11.Create") == 0 || call.compare(0, 13, "D3D11.Release") == 0 ||
			    call == "D3D11.UpdateSubresource" || call == "D3D11.Draw" || call == "D3D11.OMSetRenderTargets")
				steps.push_back(call);
		return steps;
	}

	// A texture of the fake device standing for the window's back buffer.
	ID3D11Texture2D *MakeBackBuffer(UINT width, UINT height)
	{
		D3D11_TEXTURE2D_DESC desc = {};
		desc.Width = width, desc.Height = height, desc.MipLevels = desc.ArraySize = 1;
		desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
		desc.SampleDesc.Count = 1;
		ID3D11Texture2D *texture = NULL;
		EXPECT_EQ(S_OK, Device.CreateTexture2D(&desc, NULL, &texture));
		BackBuffer.push_back(texture);
		return texture;
	}

	std::vector<ID3D11Texture2D *> BackBuffer;
	ID3D11RenderTargetView *BackBufferTarget = NULL;

	static std::vector<uint64_t> ValuesOf(const char *name, int occurrence = 0)
	{
		for (int32_t i = 0; i < StandIn_GetCount(); i++)
			if (strcmp(StandIn_GetName(i), name) == 0 && occurrence-- == 0)
			{
				int32_t count = 0;
				const uint64_t *values = StandIn_GetValues(i, &count);
				return std::vector<uint64_t>(values, values + count);
			}
		return {};
	}

	// Made textures and views: values of "D3D11.CreateTexture2D" are width,
	// height, format, bind flags and the texture; of the views the resource
	// and the view. "D3D11.UpdateSubresource": resource, subresource, box
	// given, box left, top, right, bottom, row pitch, depth pitch.
	static uint64_t Made(const char *name, int occurrence)
	{
		std::vector<uint64_t> values = ValuesOf(name, occurrence);
		return values.empty() ? 0 : values.back();
	}
};

TEST_F(MaskD3D11Test, CreationAndItsFailures)
{
	MaskState.Created = 1;
	ASSERT_EQ(0, Mask_PrepareScreen(1, 64, 32));
	EXPECT_EQ(std::vector<std::string>({"D3D11.CreateTexture2D", "D3D11.CreateShaderResourceView",
	                                    "D3D11.UpdateSubresource", "D3D11.CreateTexture2D",
	                                    "D3D11.CreateShaderResourceView", "D3D11.CreateRenderTargetView"}),
	          Calls());
	std::vector<uint64_t> image = ValuesOf("D3D11.CreateTexture2D");
	EXPECT_EQ(64u, image[0]);
	EXPECT_EQ(32u, image[1]);
	EXPECT_EQ((uint64_t)DXGI_FORMAT_R8_UNORM, image[2]);
	EXPECT_EQ((uint64_t)D3D11_BIND_SHADER_RESOURCE, image[3]);
	EXPECT_EQ((uint64_t)(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET),
	          ValuesOf("D3D11.CreateTexture2D", 1)[3]);
	std::vector<uint64_t> upload = ValuesOf("D3D11.UpdateSubresource");
	EXPECT_EQ(std::vector<uint64_t>({1, 0, 0, 64, 32}), std::vector<uint64_t>(upload.begin() + 2, upload.begin() + 7));
	EXPECT_EQ(64u, upload[7]) << "the mask's pitch";
	ASSERT_EQ(0, Mask_DeleteScreen());

	struct Case
	{
		int FailAt;
		const char *Message;
	} cases[] = {
		{1, "マスクイメージ用テクスチャの作成に失敗しました"},
		{2, "マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました"},
		{3, "マスク用スクリーンテクスチャの作成に失敗しました"},
		{4, "マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました"},
		{5, "マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.FailAt);
		Device.FailCreateAt = Device.CreateCalls + c.FailAt;
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, Mask_PrepareScreen(1, 64, 32));
		EXPECT_NE(std::string::npos, TestLog_Since(mark).find(c.Message));
		// What was made is released with the screen.
		StandIn_Clear();
		ASSERT_EQ(0, Mask_DeleteScreen());
		EXPECT_EQ((size_t)c.FailAt - 1, Calls("D3D11.Release").size());
		EXPECT_EQ(0, Device.LiveObjects);
	}

	Device.FailCreateAt = 0;
	D3D11MaskState.MaskChannelFormat = DXGI_FORMAT_UNKNOWN;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Mask_PrepareScreen(1, 64, 32));
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find(
		"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした"));
	D3D11MaskState.MaskColorFormat = DXGI_FORMAT_UNKNOWN;
	EXPECT_EQ(-1, Mask_PrepareScreen(1, 64, 32));
	EXPECT_NE(std::string::npos,
	          TestLog_Since(mark).find("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした"));
}

TEST_F(MaskD3D11Test, GrowthMovesTheScreenOver)
{
	MaskState.Created = 1;
	ASSERT_EQ(0, Mask_PrepareScreen(1, 64, 32));
	uint64_t oldScreen = Made("D3D11.CreateTexture2D", 1);
	uint64_t oldTarget = Made("D3D11.CreateRenderTargetView", 0);
	// The old screen is render target 2.
	D3D11State.TargetTextures[2] = (ID3D11Texture2D *)(uintptr_t)oldScreen;
	StandIn_Clear();
	ASSERT_EQ(0, Mask_PrepareScreen(1, 128, 16));
	uint64_t newScreen = Made("D3D11.CreateTexture2D", 1);
	uint64_t newTarget = Made("D3D11.CreateRenderTargetView", 0);
	EXPECT_EQ(std::vector<std::string>({"D3D11.ReleaseShaderResourceView", "D3D11.ReleaseTexture2D",
	                                    "D3D11.CreateTexture2D", "D3D11.CreateShaderResourceView",
	                                    "D3D11.UpdateSubresource", "D3D11.CreateTexture2D",
	                                    "D3D11.CreateShaderResourceView", "D3D11.CreateRenderTargetView",
	                                    "D3D11.UpdateSubresource", "D3D11.CreateBuffer", "D3D11.OMSetRenderTargets",
	                                    "D3D11.Draw", "D3D11.OMSetRenderTargets", "D3D11.OMSetRenderTargets",
	                                    "D3D11.ReleaseRenderTargetView", "D3D11.ReleaseShaderResourceView",
	                                    "D3D11.ReleaseTexture2D"}),
	          Steps());
	std::vector<uint64_t> upload = ValuesOf("D3D11.UpdateSubresource", 1);
	EXPECT_EQ(std::vector<uint64_t>({1, 0, 0, 64, 32}), std::vector<uint64_t>(upload.begin() + 2, upload.begin() + 7));
	EXPECT_EQ(128u, upload[7]);
	// The blit draws into the new screen over the old screen's size, then
	// the new screen takes render target 2.
	EXPECT_EQ(std::vector<uint64_t>({1, newTarget, 0}), ValuesOf("D3D11.OMSetRenderTargets", 0));
	EXPECT_EQ(std::vector<uint64_t>({1, 128, 32}), ValuesOf("D3D11.RSSetViewports", 0));
	EXPECT_EQ(newScreen, (uint64_t)(uintptr_t)D3D11State.TargetTextures[2]);
	EXPECT_EQ(newTarget, ValuesOf("D3D11.OMSetRenderTargets", 2)[3]);
	EXPECT_EQ(std::vector<uint64_t>({oldTarget}), ValuesOf("D3D11.ReleaseRenderTargetView"));
	EXPECT_EQ(std::vector<uint64_t>({oldScreen}), ValuesOf("D3D11.ReleaseTexture2D", 1));
}

TEST_F(MaskD3D11Test, BracketAndUse)
{
	MaskState.Created = 1;
	ID3D11Texture2D *back = MakeBackBuffer(320, 240);
	ID3D11RenderTargetView *backTarget = NULL;
	ASSERT_EQ(S_OK, Device.CreateRenderTargetView(back, NULL, &backTarget));
	BackBufferTarget = backTarget;
	ID3D11ShaderResourceView *backView = (ID3D11ShaderResourceView *)(uintptr_t)0x3000;
	D3D11MaskState.BackBuffer = D3D11TargetViews{back, backView, backTarget};
	D3D11MaskState.MaskShaders[0] = (ID3D11PixelShader *)(uintptr_t)0x4000;
	D3D11MaskState.MaskShaders[1] = (ID3D11PixelShader *)(uintptr_t)0x5000;
	ASSERT_EQ(0, Mask_PrepareScreen(1, 64, 32));
	uint64_t screen = Made("D3D11.CreateTexture2D", 2);
	uint64_t screenView = Made("D3D11.CreateShaderResourceView", 1);
	uint64_t screenTarget = Made("D3D11.CreateRenderTargetView", 1);
	uint64_t imageView = Made("D3D11.CreateShaderResourceView", 0);

	StandIn_Clear();
	ASSERT_EQ(0, SetMaskScreenEnabled(1));
	// The mask's own flush, then the render-target setter's.
	EXPECT_EQ(std::vector<std::string>({"D3D11_Hardware_FlushVertices", "D3D11_Hardware_FlushVertices",
	                                    "D3D11_Hardware_SelectDepthStencil"}),
	          Calls("D3D11_"));
	EXPECT_EQ(screen, (uint64_t)(uintptr_t)D3D11State.TargetTextures[0]);
	const float *area = GraphicsSystem.Draw.DrawAreaF;
	EXPECT_EQ(std::vector<uint64_t>({1, (uint64_t)(area[2] - area[0]), (uint64_t)(area[3] - area[1])}),
	          ValuesOf("D3D11.RSSetViewports"))
	    << "sent even when cached";
	EXPECT_EQ(0, D3D11State.Force);

	for (int reverse : {0, 1})
	{
		MaskState.Reverse = reverse;
		StandIn_Clear();
		Mask_BeginMaskedDraw(5, 6, 20, 30);
		Mask_EndMaskedDraw(5, 6, 20, 30);
		ASSERT_EQ(2u, Calls("D3D11.Draw").size());
		// In: the back buffer copied into the screen. Out: the screen back
		// into the back buffer through the mask shader with the mask image.
		std::vector<uint64_t> in = ValuesOf("D3D11.PSSetShaderResources", 0);
		EXPECT_EQ((uint64_t)(uintptr_t)backView, in[2]);
		EXPECT_EQ(std::vector<uint64_t>({1, screenTarget, 0}), ValuesOf("D3D11.OMSetRenderTargets", 0));
		std::vector<uint64_t> out = ValuesOf("D3D11.PSSetShaderResources", 2);
		EXPECT_EQ(std::vector<uint64_t>({0, 2, screenView, imageView}), out);
		EXPECT_EQ(std::vector<uint64_t>({1, (uint64_t)(uintptr_t)backTarget, 0}),
		          ValuesOf("D3D11.OMSetRenderTargets", 2));
	}

	// Off: the back buffer is the target again.
	StandIn_Clear();
	ASSERT_EQ(0, SetMaskScreenEnabled(0));
	EXPECT_EQ(back, D3D11State.TargetTextures[0]);
	StandIn_Clear();
	ASSERT_EQ(0, Mask_DeleteScreen());
	EXPECT_EQ(5u, Calls("D3D11.Release").size());
}

} // namespace
