// The draw path on the platform's own Direct3D 9 (Wine's, drawing through
// llvmpipe): a filled rectangle, an outline, a triangle, circles and a
// graph drawn through the batch land on the back buffer's pixels, read
// back through the device.

#include "D3D9TestUtil.h"
#include "../d3d11/DrawTestGraph.h"
#include "RecordingBackEnd.h"

#include "ZqGraphicsBackEnd.h"

namespace
{

const int GraphSize = 16;

// The texel of the test graph at (x, y), 0x00RRGGBB.
uint32_t GraphTexel(int x, int y)
{
	return (uint32_t)(x * 16) << 16 | (uint32_t)(y * 16) << 8 | 0x80;
}

class D3D9RealDraw : public testing::Test
{
protected:
	D3D9TestScreen Screen;
	DrawSettings SavedDraw;
	int32_t SavedHardware = 0;
	IDirect3DTexture9 *GraphTexture = NULL;

	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		Screen = D3D9TestScreen::Save();
		SavedDraw = GraphicsSystem.Draw;
		SavedHardware = GraphicsSystem.HardwareRendering;
		ASSERT_EQ(0, D3D9_Hardware_Initialize());
		ASSERT_EQ(0, D3D9_Hardware_SetupBaseState());
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), &D3D9_BackEnd);
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;

		D3D9Test_PlainDrawSettings(GraphicsSystem.MainWidth, GraphicsSystem.MainHeight);
		ASSERT_EQ(0, D3D9_Hardware_RefreshDrawColor());
		ASSERT_EQ(D3D_OK, D3D9_Dev_Clear(0, NULL, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
	}

	void TearDown() override
	{
		D3D9_Hardware_FlushVertices(0);
		D3D9_Draw_SetTexture(NULL);
		D3D9_ReleaseAndClear(&GraphTexture);
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), RecordingBackEnd_D3D9());
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9_Hardware_Terminate();
		EXPECT_EQ(0, D3D9_GetLiveObjectTotal());
		GraphicsSystem.Draw = SavedDraw;
		GraphicsSystem.HardwareRendering = SavedHardware;
		Screen.Restore();
		D3D9DrawCache = D3D9DrawSettingCache{};
		D3D9Test_ResetBackEnd();
	}

	// A 16 x 16 texture of GraphTexel colours, filled in system memory and
	// copied to the device.
	void MakeGraphTexture(void)
	{
		IDirect3DTexture9 *staging = NULL;
		ASSERT_EQ(D3D_OK, D3D9_Dev_CreateTexture(GraphSize, GraphSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
		                                         &staging, NULL));
		D3DLOCKED_RECT locked = {};
		ASSERT_EQ(D3D_OK, D3D9_Texture_LockRect_Async(staging, 0, &locked, NULL, 0, 0));
		for (int y = 0; y < GraphSize; y++)
			for (int x = 0; x < GraphSize; x++)
				((uint32_t *)((uint8_t *)locked.pBits + y * locked.Pitch))[x] = 0xFF000000u | GraphTexel(x, y);
		D3D9_Texture_UnlockRect_Async(staging, 0, 0);
		ASSERT_EQ(D3D_OK, D3D9_Dev_CreateTexture(GraphSize, GraphSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
		                                         &GraphTexture, NULL));
		EXPECT_EQ(D3D_OK, D3D9_Dev_UpdateTexture(staging, GraphTexture));
		D3D9_ReleaseAndClear(&staging);
	}

	// The back buffer's pixels (0x00RRGGBB), after the batch is drawn.
	std::vector<uint32_t> ReadScreen(int *width)
	{
		std::vector<uint32_t> pixels;
		EXPECT_EQ(0, D3D9_Hardware_FlushVertices(0));
		D3D9_EnsureSceneEnded();
		IDirect3DSurface9 *target = D3D9Device.BackBuffer;
		D3DSURFACE_DESC desc = {};
		if (target == NULL || D3D9_Surface_GetDesc(target, &desc) != D3D_OK)
			return pixels;
		IDirect3DSurface9 *copy = NULL;
		if (D3D9_Dev_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
		                                         NULL) != D3D_OK)
			return pixels;
		D3DLOCKED_RECT locked = {};
		if (D3D9_Dev_GetRenderTargetData(target, copy) == D3D_OK &&
		    D3D9_Surface_LockRect(copy, &locked, NULL, D3DLOCK_READONLY) == D3D_OK)
		{
			for (UINT y = 0; y < desc.Height; y++)
				for (UINT x = 0; x < desc.Width; x++)
					pixels.push_back(((const uint32_t *)((const uint8_t *)locked.pBits + y * locked.Pitch))[x] &
					                 0xFFFFFF);
			D3D9_Surface_UnlockRect(copy);
		}
		D3D9_ReleaseAndClear(&copy);
		*width = (int)desc.Width;
		return pixels;
	}
};

} // namespace

TEST_F(D3D9RealDraw, ShapesAndAGraphLandOnTheirPixels)
{
	MakeGraphTexture();
	ASSERT_NE(nullptr, GraphTexture);
	TestGraph graph(GraphSize, GraphSize, GraphSize);
	graph.Platforms[0].Objects[0] = GraphTexture;

	ASSERT_EQ(0, D3D9_Hardware_FillRectangle(10, 10, 30, 20, 0xFF0000));
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(100, 50, 100.0f, 50.0f, &graph.Record, NULL, 0, 1));
	ASSERT_EQ(0, D3D9_Hardware_DrawRectangleOutline(200, 100, 210, 110, 0x00FF00));
	ASSERT_EQ(0, D3D9_Hardware_DrawTriangle(40, 120, 80, 120, 40, 160, 0x0000FF, 1));
	// Half the graph over the area's right edge: its left half shows.
	int right = GraphicsSystem.MainWidth;
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(right - 8, 150, (float)(right - 8), 150.0f, &graph.Record, NULL, 0, 1));
	// A filled circle, drawn as rows, and a ring.
	ASSERT_EQ(0, D3D9_Hardware_DrawCircle(60, 60, 8, 0xFFFFFF, 1, 0, 0));
	ASSERT_EQ(0, D3D9_Hardware_DrawCircleThick(150, 200, 10, 0xFFFF00, 4));

	int width = 0;
	std::vector<uint32_t> screen = ReadScreen(&width);
	ASSERT_FALSE(screen.empty());
	auto at = [&](int x, int y) { return screen[(size_t)y * width + x]; };
	struct Probe
	{
		int X, Y;
		uint32_t Colour;
	};
	// Edges are probed where the rules leave no doubt; circle rims a pixel
	// inside and outside.
	const Probe probes[] = {
		{10, 10, 0xFF0000},          {29, 19, 0xFF0000},            {9, 10, 0},        {30, 15, 0}, {20, 20, 0},
		{100, 50, GraphTexel(0, 0)}, {115, 65, GraphTexel(15, 15)}, {107, 52, GraphTexel(7, 2)},
		{116, 50, 0},                {99, 50, 0},
		{200, 100, 0x00FF00},        {209, 109, 0x00FF00},          {205, 105, 0},     {210, 105, 0},
		{45, 125, 0x0000FF},         {75, 155, 0},
		{right - 8, 150, GraphTexel(0, 0)}, {right - 1, 165, GraphTexel(7, 15)},
		{60, 60, 0xFFFFFF},          {53, 60, 0xFFFFFF},            {67, 60, 0xFFFFFF}, {60, 53, 0xFFFFFF},
		{50, 60, 0},                 {70, 60, 0},                   {60, 50, 0},
		{150, 200, 0},               {140, 200, 0xFFFF00},          {160, 200, 0xFFFF00}, {150, 190, 0xFFFF00},
		{134, 200, 0},
	};
	for (const Probe &p : probes)
		EXPECT_EQ(p.Colour, at(p.X, p.Y)) << p.X << ", " << p.Y;
	// The batch drew the shapes and graphs in a handful of calls.
	EXPECT_GT(GraphicsSystem.DrawCallsThisFrame, 0);
}

TEST_F(D3D9RealDraw, ANewDeviceHoldsWhatTheCacheSaysAndDrawsLandAsBefore)
{
	// What a model draw and a shadow map leave in the cache: clockwise
	// culling, a shadow-map sampler clamped and filtered linearly.
	ASSERT_EQ(0, D3D9_State_SetCullMode(2));
	ASSERT_EQ(0, D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 9));
	ASSERT_EQ(0, D3D9_State_SetSamplerFilter(9, ZQ_D3D9_FILTER_MAG, D3DTEXF_LINEAR));
	ASSERT_EQ(0, D3D9_State_SetTextureAddressU(D3DTADDRESS_MIRROR, 12));
	ASSERT_EQ(0, D3D9_Hardware_FlushVertices(0));
	D3D9_EnsureSceneEnded();

	// The device is made again as after a loss (the graphics core's choice
	// stays the software renderer meanwhile, as the start-up tests keep it).
	IDirect3DDevice9 *old = D3D9Platform.Device;
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	ASSERT_EQ(0, D3D9_Hardware_RecreateDevice(0, -1, -1, -1, -1));
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	IDirect3DDevice9 *device = D3D9Platform.Device;
	ASSERT_NE(nullptr, device);
	(void)old;

	// Every sampler of the cache, read from the device.
	static const D3DSAMPLERSTATETYPE Types[ZQ_D3D9_SAMPLER_STATE_COUNT] = {
		D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER, D3DSAMP_ADDRESSU,
		D3DSAMP_ADDRESSV,  D3DSAMP_ADDRESSW,  D3DSAMP_MAXANISOTROPY};
	for (int n = 0; n < ZQ_D3D9_SAMPLER_COUNT; n++)
		for (int k = 0; k < ZQ_D3D9_SAMPLER_STATE_COUNT; k++)
		{
			DWORD value = 0xDEAD;
			ASSERT_EQ(D3D_OK, device->GetSamplerState(n, Types[k], &value));
			EXPECT_EQ((DWORD)D3D9State.Samplers[n].Values[k], value) << "sampler " << n << " state " << Types[k];
		}
	// The values written out for the samplers set above.
	DWORD value = 0;
	device->GetSamplerState(9, D3DSAMP_ADDRESSU, &value);
	EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, value);
	device->GetSamplerState(9, D3DSAMP_MAGFILTER, &value);
	EXPECT_EQ((DWORD)D3DTEXF_LINEAR, value);
	device->GetSamplerState(12, D3DSAMP_ADDRESSU, &value);
	EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, value);
	// The vertex-texture samplers and the render states no setter keeps.
	device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0 + 2, D3DSAMP_ADDRESSV, &value);
	EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, value);
	device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0 + 2, D3DSAMP_MINFILTER, &value);
	EXPECT_EQ((DWORD)D3DTEXF_POINT, value);
	device->GetRenderState(D3DRS_NORMALIZENORMALS, &value);
	EXPECT_EQ((DWORD)TRUE, value);
	device->GetRenderState(D3DRS_CULLMODE, &value);
	EXPECT_EQ((DWORD)D3DCULL_CW, value);
	EXPECT_EQ(2, D3D9State.CullMode);
	// The depth surface the cache names is the one the device holds.
	IDirect3DSurface9 *depth = NULL;
	ASSERT_EQ(D3D_OK, device->GetDepthStencilSurface(&depth));
	EXPECT_EQ(D3D9DefaultDepthBuffer, depth);
	if (depth != NULL)
		depth->Release();
	EXPECT_EQ(1, D3D9State.DepthSurfaceKnown);
	EXPECT_EQ(D3D9DefaultDepthBuffer, D3D9State.DepthSurface);

	// Drawn after the restore: the rectangle and the graph on their pixels.
	D3D9Test_PlainDrawSettings(GraphicsSystem.MainWidth, GraphicsSystem.MainHeight);
	ASSERT_EQ(0, D3D9_Hardware_RefreshDrawColor());
	ASSERT_EQ(D3D_OK, D3D9_Dev_Clear(0, NULL, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
	MakeGraphTexture();
	ASSERT_NE(nullptr, GraphTexture);
	TestGraph graph(GraphSize, GraphSize, GraphSize);
	graph.Platforms[0].Objects[0] = GraphTexture;
	ASSERT_EQ(0, D3D9_Hardware_FillRectangle(10, 10, 30, 20, 0xFF0000));
	ASSERT_EQ(0, D3D9_Hardware_DrawGraphAt(100, 50, 100.0f, 50.0f, &graph.Record, NULL, 0, 1));
	int width = 0;
	std::vector<uint32_t> screen = ReadScreen(&width);
	ASSERT_FALSE(screen.empty());
	auto at = [&](int x, int y) { return screen[(size_t)y * width + x]; };
	EXPECT_EQ(0xFF0000u, at(10, 10));
	EXPECT_EQ(0xFF0000u, at(29, 19));
	EXPECT_EQ(0u, at(30, 15));
	EXPECT_EQ(GraphTexel(0, 0), at(100, 50));
	EXPECT_EQ(GraphTexel(15, 15), at(115, 65));
	EXPECT_EQ(GraphTexel(7, 2), at(107, 52));
	EXPECT_EQ(0u, at(116, 50));
}
