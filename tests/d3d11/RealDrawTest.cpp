// The draw path on Wine's Direct3D 11 with the built-in shaders: shapes
// and a graph drawn through the batch land on the screen's pixels, read
// back from the render target.

#include "D3D11TestUtil.h"
#include "DrawTestGraph.h"
#include "RecordingBackEnd.h"

#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqMemImg.h"

#include <string.h>

#include <vector>

namespace
{

const int GraphSize = 16;

// The texel of the test graph at (x, y), 0x00RRGGBB.
uint32_t GraphTexel(int x, int y)
{
	return (uint32_t)(x * 16) << 16 | (uint32_t)(y * 16) << 8 | 0x80;
}

class D3D11RealDrawTest : public testing::Test
{
protected:
	void SetUp() override
	{
		SavedDraw = GraphicsSystem.Draw;
		SavedHardware = GraphicsSystem.HardwareRendering;
		D3D11Platform = D3D11PlatformObjects{};
		D3D11State = D3D11DeviceState{};
		D3D11StartEnabled = 1;
		int started = D3D11_Hardware_Initialize();
		D3D11StartEnabled = 0;
		ASSERT_EQ(0, started);
		Graphics_SetBackEnds(&D3D11_BackEnd, RecordingBackEnd_D3D9());
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;

		DrawSettings &draw = GraphicsSystem.Draw;
		draw.BlendMode = 0;
		draw.BlendParam = 255;
		draw.BrightColor = 0xFFFFFF;
		draw.AlphaTestMode = -1;
		draw.ZEnable2D = 0;
		draw.CullMode = 0;
		draw.FillMode = 3;
		draw.DrawMode = 0;
		draw.Depth2D = 0.2f;
		draw.DrawArea = RECT{0, 0, GraphicsSystem.MainWidth, GraphicsSystem.MainHeight};
		const float area[4] = {0.0f, 0.0f, (float)GraphicsSystem.MainWidth, (float)GraphicsSystem.MainHeight};
		memcpy(draw.DrawAreaF, area, sizeof(area));
		memset(draw.ShadowMapSlots, 0, sizeof(draw.ShadowMapSlots));
		ASSERT_EQ(0, D3D11_Hardware_SetDefaultDeviceState());

		// Pixel coordinates to clip space (the platform functions' part).
		FloatMatrix anti;
		Math_LoadIdentityMatrix(&anti);
		anti.m[0][0] = 2.0f / (float)GraphicsSystem.MainWidth;
		anti.m[1][1] = -2.0f / (float)GraphicsSystem.MainHeight;
		anti.m[3][0] = -1.0f;
		anti.m[3][1] = 1.0f;
		ASSERT_EQ(0, D3D11_State_SetAntiViewportMatrix(&anti));
		const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
		D3D11_Ctx_ClearRenderTargetView(D3D11State.TargetViews[0], black);
	}

	void TearDown() override
	{
		if (GraphTexture != NULL)
		{
			D3D11_Draw_SetTexture(NULL, NULL);
			D3D11_ShaderResourceView_Release(GraphView);
			D3D11_Texture2D_Release(GraphTexture);
		}
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		Graphics_SetBackEnds(RecordingBackEnd_D3D11(), RecordingBackEnd_D3D9());
		D3D11_Hardware_Terminate();
		GraphicsSystem.Draw = SavedDraw;
		GraphicsSystem.HardwareRendering = SavedHardware;
		for (int32_t count : D3D11LiveObjects.Counts)
			EXPECT_EQ(0, count);
	}

	// A 16 x 16 texture of GraphTexel colours with its view.
	void MakeGraphTexture(void)
	{
		std::vector<uint32_t> texels(GraphSize * GraphSize);
		for (int y = 0; y < GraphSize; y++)
			for (int x = 0; x < GraphSize; x++)
			{
				uint32_t c = GraphTexel(x, y);
				// R8G8B8A8 in memory: red first.
				texels[y * GraphSize + x] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
			}
		D3D11_TEXTURE2D_DESC desc = {};
		desc.Width = desc.Height = GraphSize;
		desc.MipLevels = desc.ArraySize = 1;
		desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
		desc.SampleDesc.Count = 1;
		desc.Usage = D3D11_USAGE_DEFAULT;
		desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
		D3D11_SUBRESOURCE_DATA data = {texels.data(), GraphSize * 4, 0};
		ASSERT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, &data, &GraphTexture));
		ASSERT_EQ(S_OK, D3D11_Dev_CreateShaderResourceView(GraphTexture, NULL, &GraphView));
	}

	// The render target's pixels (0x00RRGGBB), after the batch is drawn.
	std::vector<uint32_t> ReadScreen(int *width)
	{
		EXPECT_EQ(0, D3D11_Hardware_FlushVertices(-1, 0));
		ID3D11Texture2D *target = D3D11State.TargetTextures[0];
		D3D11_TEXTURE2D_DESC desc;
		target->GetDesc(&desc);
		desc.Usage = D3D11_USAGE_STAGING;
		desc.BindFlags = 0;
		desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
		desc.MiscFlags = 0;
		ID3D11Texture2D *copy = NULL;
		std::vector<uint32_t> pixels;
		if (D3D11_Dev_CreateTexture2D(&desc, NULL, &copy) != S_OK)
			return pixels;
		D3D11_Ctx_CopyResource(copy, target);
		D3D11_MAPPED_SUBRESOURCE mapped = {};
		if (D3D11_Ctx_Map(copy, 0, D3D11_MAP_READ, 0, &mapped) == S_OK)
		{
			for (UINT y = 0; y < desc.Height; y++)
				for (UINT x = 0; x < desc.Width; x++)
				{
					const uint8_t *p = (const uint8_t *)mapped.pData + (size_t)y * mapped.RowPitch + x * 4;
					pixels.push_back((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
				}
			D3D11_Ctx_Unmap_Async(copy, 0, 0);
		}
		D3D11_Texture2D_Release(copy);
		*width = (int)desc.Width;
		return pixels;
	}

	DrawSettings SavedDraw;
	int32_t SavedHardware = 0;
	ID3D11Texture2D *GraphTexture = NULL;
	ID3D11ShaderResourceView *GraphView = NULL;
};

} // namespace

TEST_F(D3D11RealDrawTest, ShapesAndAGraphLandOnTheirPixels)
{
	MakeGraphTexture();
	TestGraph graph(GraphSize, GraphSize, GraphSize);
	graph.SetPiece(0, GraphTexture, GraphView);

	ASSERT_EQ(0, D3D11_Hardware_FillRectangle(10, 10, 30, 20, 0xFF0000));
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(100, 50, 100.0f, 50.0f, &graph.Record, NULL, 0, 1));
	ASSERT_EQ(0, D3D11_Hardware_DrawRectangleOutline(200, 100, 210, 110, 0x00FF00));
	// Half the graph over the area's right edge: its left half shows.
	int right = GraphicsSystem.MainWidth;
	ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(right - 8, 150, (float)(right - 8), 150.0f, &graph.Record, NULL, 0, 1));

	// A filled circle, drawn as rows, and a circle's outline, as points.
	ASSERT_EQ(0, D3D11_Hardware_DrawCircle(60, 100, 5, 0xFFFFFF, 1, 0, 0));
	ASSERT_EQ(0, D3D11_Hardware_DrawCircle(150, 200, 6, 0xFFFFFF, 0, 0, 0));

	// Blue at half alpha over the red rectangle's right half.
	SetBlendModeAndParam(1, 128);
	ASSERT_EQ(0, D3D11_Hardware_FillRectangle(20, 10, 40, 20, 0x0000FF));
	SetBlendModeAndParam(0, 255);

	int width = 0;
	std::vector<uint32_t> screen = ReadScreen(&width);
	ASSERT_FALSE(screen.empty());
	auto at = [&](int x, int y) { return screen[(size_t)y * width + x]; };
	struct Probe
	{
		int X, Y;
		uint32_t Colour;
	};
	const Probe probes[] = {
		{10, 10, 0xFF0000},          {19, 19, 0xFF0000},           {9, 10, 0},
		{100, 50, GraphTexel(0, 0)}, {115, 65, GraphTexel(15, 15)}, {107, 52, GraphTexel(7, 2)},
		{116, 50, 0},                {99, 50, 0},
		{200, 100, 0x00FF00},        {209, 109, 0x00FF00},          {205, 105, 0},     {210, 105, 0},
		{right - 8, 150, GraphTexel(0, 0)}, {right - 1, 165, GraphTexel(7, 15)},
		{55, 100, 0xFFFFFF},         {65, 100, 0xFFFFFF},           {60, 104, 0xFFFFFF}, {54, 100, 0}, {66, 100, 0},
		{144, 200, 0xFFFFFF},        {156, 200, 0xFFFFFF},          {150, 194, 0xFFFFFF}, {155, 200, 0}, {150, 200, 0},
	};
	for (const Probe &p : probes)
		EXPECT_EQ(p.Colour, at(p.X, p.Y)) << p.X << ", " << p.Y;
	// Half of each, give or take the rounding of the blend.
	const uint32_t mixed = at(25, 15), alone = at(35, 15);
	EXPECT_NEAR(0x7F, (int)(mixed >> 16), 1);
	EXPECT_EQ(0, (int)(mixed >> 8 & 0xFF));
	EXPECT_NEAR(0x80, (int)(mixed & 0xFF), 1);
	EXPECT_EQ(0u, alone >> 8);
	EXPECT_NEAR(0x80, (int)(alone & 0xFF), 1);
}

TEST_F(D3D11RealDrawTest, TheSoftBorderWipeWeighsAsTheSoftwareBorderTable)
{
	MakeGraphTexture();
	TestGraph graph(GraphSize, GraphSize, GraphSize);
	graph.SetPiece(0, GraphTexture, GraphView);
	// The blend graph: its alpha rises by 17 a column, 0 to 255.
	std::vector<uint32_t> ramp(GraphSize * GraphSize);
	for (int y = 0; y < GraphSize; y++)
		for (int x = 0; x < GraphSize; x++)
			ramp[y * GraphSize + x] = (uint32_t)(x * 17) << 24 | 0xFFFFFF;
	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = desc.Height = GraphSize;
	desc.MipLevels = desc.ArraySize = 1;
	desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	desc.SampleDesc.Count = 1;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	D3D11_SUBRESOURCE_DATA data = {ramp.data(), GraphSize * 4, 0};
	ID3D11Texture2D *rampTexture = NULL;
	ID3D11ShaderResourceView *rampView = NULL;
	ASSERT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, &data, &rampTexture));
	ASSERT_EQ(S_OK, D3D11_Dev_CreateShaderResourceView(rampTexture, NULL, &rampView));
	TestGraph blend(GraphSize, GraphSize, GraphSize);
	blend.SetPiece(0, rampTexture, rampView);

	// One row of graphs a border form: the ranges whose table slope the
	// three scales of the soft border meet (4, 2, 1), with positions on both
	// sides of the shift's sign.
	const int forms[][2] = {{128, 64}, {30, 64}, {100, 128}, {200, 128}, {30, 255}, {220, 255}};
	const int count = (int)(sizeof(forms) / sizeof(forms[0]));
	for (int i = 0; i < count; i++)
	{
		ASSERT_EQ(0, D3D11_Draw_SetBlendGraphParam(1, forms[i]));
		ASSERT_EQ(0, D3D11_Hardware_DrawGraphAt(20, 20 + i * 20, 20.0f, (float)(20 + i * 20), &graph.Record,
		                                         &blend.Record, 0, 1));
	}
	int width = 0;
	std::vector<uint32_t> screen = ReadScreen(&width);
	D3D11_Draw_SetBlendTexture(NULL, NULL, 0, 0);
	D3D11_ShaderResourceView_Release(rampView);
	D3D11_Texture2D_Release(rampTexture);
	ASSERT_FALSE(screen.empty());

	// Over black the graph's blue 0x80 shows weighed by the table's entry
	// of the blend alpha; the float weight and the integer table part by a
	// few steps of 255 at most.
	for (int i = 0; i < count; i++)
	{
		MemImg_BuildBlendGraphTable(forms[i][0], forms[i][1]);
		for (int x = 0; x < GraphSize; x++)
		{
			int expected = 0x80 * MemImgBlendGraphTable[x * 17] / 255;
			int blue = (int)(screen[(size_t)(28 + i * 20) * width + 20 + x] & 0xFF);
			EXPECT_NEAR(expected, blue, 3) << "border " << forms[i][0] << ", range " << forms[i][1]
			                               << ", blend alpha " << x * 17;
		}
	}
	MemImg_InitializeTables();
}
