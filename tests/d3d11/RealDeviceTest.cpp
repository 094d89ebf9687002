// The back end on the platform's own Direct3D 11 (Wine's, drawing through
// llvmpipe): the device comes up, the format table is probed from it, the
// volume texture and the standard constant buffers are made, the vertex
// grid and vertex-array draws reach a render target, and every start and
// end leaves no object and no block behind.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqMemory.h"

#include <d3dcompiler.h>

namespace
{

// The layout-1 vertex shader: pixel coordinates through the standard
// vertex-shader buffer's AntiViewportMatrix, the colour as it is.
const char VertexShaderSource[] = R"(
cbuffer cbD3D11_CONST_BUFFER_VS_BASE : register(b1)
{
	float4 g_AntiViewportMatrix[4];
};
struct Input
{
	float4 Position : POSITION0;
	float4 Color : COLOR0;
	float2 Uv : TEXCOORD0;
};
struct Output
{
	float4 Position : SV_POSITION;
	float4 Color : COLOR0;
};
Output main(Input input)
{
	float4 p = float4(input.Position.xyz, 1.0);
	Output output;
	output.Position = float4(dot(p, g_AntiViewportMatrix[0]), dot(p, g_AntiViewportMatrix[1]),
	                         dot(p, g_AntiViewportMatrix[2]), dot(p, g_AntiViewportMatrix[3]));
	output.Color = input.Color;
	return output;
}
)";

// The colour times the standard pixel-shader buffer's FactorColor.
const char PixelShaderSource[] = R"(
cbuffer cbD3D11_CONST_BUFFER_PS_BASE : register(b1)
{
	float4 g_FactorColor;
};
float4 main(float4 position : SV_POSITION, float4 color : COLOR0) : SV_TARGET
{
	return color * g_FactorColor;
}
)";

// Side of the square target in pixels. The vertex positions 0, 32 and 64 and the sampled pixels in
// the draw test are written for this value, so changing one means changing the others.
const int TargetSize = 64;

// A shader compiled by the platform's compiler; empty when it cannot be.
std::vector<uint8_t> Compile(const char *source, const char *profile)
{
	// Loaded on the first call and kept for the rest of the process. A failed load stays NULL, so
	// each later call comes back empty too.
	static HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
	pD3DCompile compile =
	    compiler != NULL ? (pD3DCompile)(void *)GetProcAddress(compiler, "D3DCompile") : (pD3DCompile)NULL;
	ID3DBlob *code = NULL, *errors = NULL;
	// The NULL test must come first, as it keeps the call from going through a missing function. A
	// missing compiler gives an empty result without a message, while a source error also adds a
	// test failure with the compiler's text.
	if (compile == NULL ||
	    FAILED(compile(source, strlen(source), "test", NULL, NULL, "main", profile, 0, 0, &code, &errors)))
	{
		if (errors != NULL)
			ADD_FAILURE() << (const char *)errors->GetBufferPointer();
		if (errors != NULL)
			errors->Release();
		return {};
	}
	// The bytes belong to the blob, so they are copied out before it is released.
	std::vector<uint8_t> bytes((const uint8_t *)code->GetBufferPointer(),
	                           (const uint8_t *)code->GetBufferPointer() + code->GetBufferSize());
	code->Release();
	// A successful compile can still hand back a blob of warnings.
	if (errors != NULL)
		errors->Release();
	return bytes;
}

// The back end up as its start-up brings it: libraries, device, standard
// buffers, volume texture, depth buffer.
int StartBackEnd(void)
{
	// The chain stops at the first failure, and its order matters: the device comes from the
	// loaded libraries, and the constant buffers from the device.
	if (D3D11_LoadDll() < 0 || D3D11_Dxgi_LoadDll(1) < 0 || D3D11_SetupDevice() < 0 ||
	    D3D11_CreateStandardConstantBuffers() < 0)
		return -1;
	D3D11_CreateFullValueVolumeTexture();
	return D3D11_CreateDepthBuffer();
}

// Takes down in the order of dependence: buffers and textures first, then the device and the
// factory, and the libraries last, because releasing an object runs code inside them. The final
// reset drops the old pointers, so the next start begins from zero.
void EndBackEnd(void)
{
	D3D11_GeneralVertexBuffer_Release();
	D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
	D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
	D3D11_ReleaseStandardConstantBuffers();
	D3D11_ReleaseDepthBuffer();
	D3D11_ReleaseFullValueVolumeTexture();
	D3D11_WindowTarget_Remove(NULL, 0);
	D3D11_Dev_ReleaseAll();
	D3D11_Dxgi_ReleaseFactory();
	D3D11_FreeDll();
	D3D11_Dxgi_FreeDll(1);
	D3D11State = D3D11DeviceState{};
}

// Each kind is tested by itself, not as a sum, so a kind released once too often cannot hide
// another that leaked.
bool AllCountsZero(void)
{
	for (int32_t count : D3D11LiveObjects.Counts)
		if (count != 0)
			return false;
	return true;
}

class D3D11RealDeviceTest : public testing::Test
{
protected:
	// The globals are shared with the other tests in the process, so they are cleared before the
	// start. If the assertion fails, the test body is skipped but TearDown still runs.
	void SetUp() override
	{
		D3D11Platform = D3D11PlatformObjects{};
		D3D11Adapters = D3D11AdapterList{};
		D3D11LiveObjects = D3D11LiveObjectCounts{};
		D3D11State = D3D11DeviceState{};
		ASSERT_EQ(0, StartBackEnd());
	}

	// A test must release whatever it made itself before it returns, or the counts checked here
	// are not zero.
	void TearDown() override
	{
		EndBackEnd();
		EXPECT_TRUE(AllCountsZero());
	}
};

// Depth 0.5 lies inside the 0 to 1 clip range. The test's vertex shader sets w to 1 itself, so rhw
// has no effect on the position.
Vertex2D Corner(float x, float y, uint8_t r, uint8_t g, uint8_t b)
{
	Vertex2D v = {};
	v.x = x, v.y = y, v.z = 0.5f, v.rhw = 1.0f;
	v.r = r, v.g = g, v.b = b, v.a = 255;
	return v;
}

} // namespace

TEST_F(D3D11RealDeviceTest, DeviceComesUpWithItsFormatsBuffersAndVolume)
{
	EXPECT_GE(D3D11Platform.FeatureLevel, (int32_t)D3D_FEATURE_LEVEL_11_0);
	EXPECT_EQ(16384, GraphicsSystem.TextureMaxWidth);
	EXPECT_EQ(8, GraphicsSystem.RenderTargetCount);
	EXPECT_GE(D3D11Adapters.Count, 1);
	for (int index : {0, 6, 7, 8, 9, 10, 12, 36, 37, (int)ZQ_D3D11_FORMAT_SCREEN_TARGET, (int)ZQ_D3D11_FORMAT_MASK})
		EXPECT_NE(DXGI_FORMAT_UNKNOWN, D3D11Formats.Formats[index]) << index;
	EXPECT_EQ(DXGI_FORMAT_D16_UNORM, D3D11Formats.Depth[0].DepthView);
	EXPECT_NE(nullptr, D3D11ToonVolume.Texture);
	EXPECT_NE(nullptr, D3D11ToonVolume.View);
	EXPECT_NE(nullptr, D3D11DefaultDepth.View);
	for (ConstantBufferRecord *record : D3D11StandardBuffers)
		EXPECT_NE(nullptr, record);
}

TEST_F(D3D11RealDeviceTest, GridAndVertexArrayDrawIntoARenderTarget)
{
	std::vector<uint8_t> vertexCode = Compile(VertexShaderSource, "vs_4_0");
	std::vector<uint8_t> pixelCode = Compile(PixelShaderSource, "ps_4_0");
	ASSERT_FALSE(vertexCode.empty());
	ASSERT_FALSE(pixelCode.empty());

	// Layout 1 as the base shaders will make it: Vertex2D.
	const D3D11_INPUT_ELEMENT_DESC elements[] = {
		{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
		{"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
		{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
	};
	D3D11VertexLayout &layout = D3D11VertexLayouts[1];
	// The position takes 16 bytes and the colour 4, which puts the texture coordinates at offset
	// 20. The shader code is passed along because Direct3D checks the elements against its input
	// signature.
	ASSERT_EQ(S_OK, D3D11_Dev_CreateInputLayout(elements, 3, vertexCode.data(), vertexCode.size(),
	                                            &layout.InputLayout));
	ASSERT_EQ(S_OK, D3D11_Dev_CreateVertexShader(vertexCode.data(), vertexCode.size(), &layout.VertexShader));
	ID3D11PixelShader *pixelShader = NULL;
	ASSERT_EQ(S_OK, D3D11_Dev_CreatePixelShader(pixelCode.data(), pixelCode.size(), &pixelShader));
	D3D11_Ctx_PSSetShader(pixelShader, NULL, 0);

	// The target, a copy the CPU reads, and no culling.
	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = desc.Height = TargetSize;
	desc.MipLevels = desc.ArraySize = 1;
	desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	desc.SampleDesc.Count = 1;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = D3D11_BIND_RENDER_TARGET;
	ID3D11Texture2D *target = NULL, *readBack = NULL;
	ID3D11RenderTargetView *view = NULL;
	ASSERT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, NULL, &target));
	ASSERT_EQ(S_OK, D3D11_Dev_CreateRenderTargetView(target, NULL, &view));
	// The same description serves for the copy, since CopyResource needs matching size and format.
	// A staging texture may have no bind flags, so they are cleared.
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	ASSERT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, NULL, &readBack));
	D3D11_RASTERIZER_DESC rasterizer = {};
	rasterizer.FillMode = D3D11_FILL_SOLID;
	rasterizer.CullMode = D3D11_CULL_NONE;
	rasterizer.DepthClipEnable = TRUE;
	// Without culling the result does not depend on the winding of the triangles the grid draw
	// makes.
	ID3D11RasterizerState *noCulling = NULL;
	ASSERT_EQ(S_OK, D3D11_Dev_CreateRasterizerState(&rasterizer, &noCulling));
	D3D11_Ctx_RSSetState(noCulling);
	// With no depth view bound, no pixel can be lost to a depth test.
	D3D11_Ctx_OMSetRenderTargets(1, &view, NULL);
	D3D11_VIEWPORT viewport = {0, 0, (FLOAT)TargetSize, (FLOAT)TargetSize, 0, 1};
	D3D11_Ctx_RSSetViewports(1, &viewport);
	const FLOAT black[4] = {0, 0, 0, 1};
	D3D11_Ctx_ClearRenderTargetView(view, black);

	// Pixel coordinates to clip space, through the standard buffers.
	FloatMatrix anti;
	Math_LoadIdentityMatrix(&anti);
	// x runs from 0 to -1 and from 64 to 1. y is flipped: 0 goes to 1 and 64 to -1, so row 0 is
	// the top one.
	anti.m[0][0] = 2.0f / TargetSize, anti.m[1][1] = -2.0f / TargetSize;
	anti.m[3][0] = -1.0f, anti.m[3][1] = 1.0f;
	ASSERT_EQ(0, D3D11_State_SetAntiViewportMatrix(&anti));
	FloatColor factor = {1.0f, 1.0f, 0.5f, 1.0f};
	ASSERT_EQ(0, D3D11_State_SetFactorColor(&factor));
	ID3D11Buffer *vsBuffers[2] = {D3D11StandardBuffers[ZQ_D3D11_CB_COMMON]->Buffer,
	                              D3D11StandardBuffers[ZQ_D3D11_CB_VS_BASE]->Buffer};
	// The second buffer lands in slot 1, which is register b1 in the vertex shader. The pixel
	// shader's buffer goes to its own slot 1 below.
	ASSERT_EQ(0, D3D11_State_SetVSConstantBuffers(0, 2, vsBuffers));
	ASSERT_EQ(0, D3D11_ConstantBuffer_BindToPS(1, 1, &D3D11StandardBuffers[ZQ_D3D11_CB_PS_BASE]));

	// The left half red from a vertex array, the right half a 3 x 3 grid
	// in green and blue (blue halved by the factor colour).
	Vertex2D left[6] = {Corner(0, 0, 255, 0, 0),  Corner(32, 0, 255, 0, 0),  Corner(0, 64, 255, 0, 0),
	                    Corner(32, 0, 255, 0, 0), Corner(32, 64, 255, 0, 0), Corner(0, 64, 255, 0, 0)};
	ASSERT_EQ(0, D3D11_Draw_VertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, left, 6, 1));
	std::vector<Vertex2D> grid;
	// Row by row, x is 32, 48, 64 and y is 0, 32, 64: nine vertices around four cells.
	for (int row = 0; row < 3; row++)
		for (int column = 0; column < 3; column++)
			grid.push_back(Corner(32.0f + 16.0f * column, 32.0f * row, 0, 255, 255));
	ASSERT_EQ(0, D3D11_Draw_VertexGrid(grid.data(), 3, 3));

	D3D11_Ctx_CopyResource(readBack, target);
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	// The target itself cannot be mapped by the CPU. Mapping the copy without flags waits until
	// the draws and the copy are finished.
	ASSERT_EQ(S_OK, D3D11_Ctx_Map(readBack, 0, D3D11_MAP_READ, 0, &mapped));
	auto pixel = [&](int x, int y) {
		// Rows are RowPitch bytes apart, which may be more than the 256 bytes of 64 pixels.
		const uint8_t *p = (const uint8_t *)mapped.pData + (size_t)y * mapped.RowPitch + (size_t)x * 4;
		return std::vector<int>({p[0], p[1], p[2], p[3]});
	};
	// Rows 1 and 31 fall in the upper cells and 62 in the lower ones. Columns 30 and 40 lie on
	// either side of the seam at 32, and 62 is in the grid's second column.
	for (int y : {1, 31, 62})
	{
		EXPECT_EQ(std::vector<int>({255, 0, 0, 255}), pixel(2, y)) << y;
		EXPECT_EQ(std::vector<int>({255, 0, 0, 255}), pixel(30, y)) << y;
		std::vector<int> right = pixel(40, y);
		EXPECT_EQ(0, right[0]) << y;
		EXPECT_EQ(255, right[1]) << y;
		// Blue is 255 x 0.5 = 127.5, which may round either way.
		EXPECT_NEAR(128, right[2], 1) << y;
		EXPECT_EQ(std::vector<int>(right), pixel(62, y)) << y;
	}
	D3D11_Ctx_Unmap_Async(readBack, 0, 0);

	// The context holds references to what is bound, so everything is unbound before the releases.
	D3D11_Ctx_OMSetRenderTargets(0, NULL, NULL);
	D3D11_Ctx_RSSetState(NULL);
	D3D11_Ctx_PSSetShader(NULL, NULL, 0);
	D3D11_RasterizerState_Release(noCulling);
	D3D11_Texture2D_Release(readBack);
	D3D11_RenderTargetView_Release(view);
	D3D11_Texture2D_Release(target);
	D3D11_PixelShader_Release(pixelShader);
	D3D11_InputLayout_Release(layout.InputLayout);
	D3D11_VertexShader_Release(layout.VertexShader);
	// The layout table is global and outlives this test, so it must not keep released pointers.
	layout.InputLayout = NULL;
	layout.VertexShader = NULL;
}

// Uses no fixture, so it resets the globals itself. The live counts are not cleared between
// rounds, so a leak stays visible.
TEST(D3D11RealDevice, TwentyStartsAndEndsLeaveNothing)
{
	// Taken before the first start: a single block lost per round would show as a difference of
	// 20.
	int blocks = Mem_GetAllocCount();
	for (int i = 0; i < 20; i++)
	{
		D3D11Platform = D3D11PlatformObjects{};
		D3D11State = D3D11DeviceState{};
		ASSERT_EQ(0, StartBackEnd()) << i;
		EndBackEnd();
		ASSERT_TRUE(AllCountsZero()) << i;
	}
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	// Only text logged after the mark is compared. With all counts at zero the dump is just its
	// heading and the total.
	size_t mark = TestLog_Mark();
	D3D11_DumpObjectCounts();
	EXPECT_EQ("Direct3D11 のオブジェクト数を出力\nDirect3D11 のオブジェクト合計数 : 0\n", TestLog_Since(mark));
}
