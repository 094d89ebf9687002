// RealShaders3DTest.cpp
// The 3D table on Wine's Direct3D 11, the back end started through its
// test seam: every entry with code makes a shader object, and a triangle
// lit by a directional light, drawn through the user-vertex draw with the
// 3D choice (vertex-lit, per-pixel and unlit, with and without fog), has
// the colour worked out here from the light, the material, the normal and
// the fog.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsMath.h"

#include <math.h>
#include <string.h>

#include <vector>

namespace
{

class D3D11RealShaders3DTest : public testing::Test
{
protected:
	void SetUp() override
	{
		D3D11Platform = D3D11PlatformObjects{};
		D3D11State = D3D11DeviceState{};
		D3D11StartEnabled = 1;
		int result = D3D11_Hardware_Initialize();
		D3D11StartEnabled = 0;
		ASSERT_EQ(0, result);
		D3D11_Hardware_SetDefaultDeviceState();
		ASSERT_EQ(1, D3D11_LoadShaderPackage3D());
	}

	void TearDown() override
	{
		D3D11_Hardware_Terminate();
		for (int32_t count : D3D11LiveObjects.Counts)
			EXPECT_EQ(0, count);
	}
};

// A vertex of batch layout 5.
struct Vertex3D
{
	float Position[3];
	float Normal[3];
	uint32_t Diffuse;
	uint32_t Specular;
	float Uv[2];
	float Uv2[2];
};
static_assert(sizeof(Vertex3D) == 48, "layout 5");

LightParams Directional(float dx, float dy, float dz, float r, float g, float b, float ambient)
{
	LightParams light = {};
	light.Type = 3;
	light.Diffuse = FloatColor{r, g, b, 1.0f};
	light.Ambient = FloatColor{ambient, ambient, ambient, 1.0f};
	light.Direction = FloatVector{dx, dy, dz};
	light.Range = 1000.0f;
	light.Attenuation0 = 1.0f;
	return light;
}

// The draw target's pixel (x, y) as red, green, blue, alpha bytes.
std::vector<int> TargetPixel(int x, int y)
{
	D3D11_TEXTURE2D_DESC desc = D3D11State.TargetDescs[0];
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	desc.MiscFlags = 0;
	ID3D11Texture2D *readBack = NULL;
	if (D3D11_Dev_CreateTexture2D(&desc, NULL, &readBack) != S_OK)
		return {};
	D3D11_Ctx_CopyResource(readBack, D3D11State.TargetTextures[0]);
	std::vector<int> out;
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	if (D3D11_Ctx_Map(readBack, 0, D3D11_MAP_READ, 0, &mapped) == S_OK)
	{
		const uint8_t *p = (const uint8_t *)mapped.pData + (size_t)y * mapped.RowPitch + (size_t)x * 4;
		if (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM)
			out = {p[2], p[1], p[0], p[3]};
		else
			out = {p[0], p[1], p[2], p[3]};
		D3D11_Ctx_Unmap_Async(readBack, 0, 0);
	}
	D3D11_Texture2D_Release(readBack);
	return out;
}

} // namespace

TEST_F(D3D11RealShaders3DTest, EveryEntryWithCodeMakesAShaderObject)
{
	const ShaderCode *codes = D3D11_Get3DShaderCodes();
	int made = 0;
	for (int i = 0; i < D3D11_3D_TABLE_SIZE; i++)
		if (codes[i].Size != 0)
		{
			EXPECT_NE(nullptr, D3D11_Get3DShaderObject(i)) << "entry " << i;
			made++;
		}
	EXPECT_EQ(2822 - 560 - 1, made) << "the per-pixel entries of up to three lights and the second shadow-map "
									   "vertex shader have no code";
}

TEST_F(D3D11RealShaders3DTest, ALitTriangleHasTheColourOfItsLightAndMaterial)
{
	// One directional light shining along +z onto a triangle that faces
	// the viewer tilted up: N.L = 0.8. The three extra lights of the
	// per-pixel case are directional and black.
	const float normal[3] = {0.0f, 0.6f, -0.8f};
	const LightParams light = Directional(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.1f);
	const LightParams dark = Directional(0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
	MaterialParams material = {};
	material.Diffuse = FloatColor{0.75f, 1.0f, 1.0f, 1.0f};
	material.Ambient = FloatColor{1.0f, 1.0f, 1.0f, 1.0f};
	material.Power = 10.0f;
	const float nl = 0.8f;
	const float expected[3] = {0.1f + nl * 1.0f * 0.75f, 0.1f + nl * 0.5f * 1.0f, 0.1f + nl * 0.25f * 1.0f};

	// The lights are written in view space: the identity view throughout.
	const FloatMatrix savedView = GraphicsSystem.Transform.ViewF;
	FloatMatrix identity;
	Math_LoadIdentityMatrix(&identity);
	GraphicsSystem.Transform.ViewF = identity;
	ASSERT_EQ(0, D3D11_State_SetWorldMatrix(&identity));
	ASSERT_EQ(0, D3D11_State_SetViewMatrix(&identity));
	ASSERT_EQ(0, D3D11_State_SetProjectionMatrix(&identity));
	ASSERT_EQ(0, D3D11_State_SetMaterial(&material));
	ASSERT_EQ(0, D3D11_State_SetUseVertexDiffuseColor(0));
	ASSERT_EQ(0, D3D11_State_SetSpecularEnable(0));
	ASSERT_EQ(0, D3D11_State_SetAlphaTestRef(-1));
	D3D11_State_SetCullMode(0);
	D3D11_State_SetDepthEnable(0);
	const int noParams[8] = {};
	D3D11_State_SetBlendMode(0, noParams);

	// A white texel in slot 0, as the draw path binds for untextured
	// drawing.
	const uint32_t white = 0xFFFFFFFFu;
	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = desc.Height = 1;
	desc.MipLevels = desc.ArraySize = 1;
	desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	desc.SampleDesc.Count = 1;
	desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	D3D11_SUBRESOURCE_DATA data = {&white, 4, 4};
	ID3D11Texture2D *texture = NULL;
	ID3D11ShaderResourceView *view = NULL;
	ASSERT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, &data, &texture));
	ASSERT_EQ(S_OK, D3D11_Dev_CreateShaderResourceView(texture, NULL, &view));
	D3D11_State_SetShaderResources(0, 1, &view);

	// A triangle over the whole target, in clip space at depth 0.5.
	Vertex3D vertices[3] = {};
	const float corners[3][2] = {{-1.0f, -1.0f}, {-1.0f, 3.0f}, {3.0f, -1.0f}};
	for (int i = 0; i < 3; i++)
	{
		vertices[i].Position[0] = corners[i][0];
		vertices[i].Position[1] = corners[i][1];
		vertices[i].Position[2] = 0.5f;
		memcpy(vertices[i].Normal, normal, sizeof(normal));
		vertices[i].Diffuse = 0xFFFFFFFFu;
	}
	const uint16_t indices[3] = {0, 1, 2};

	// Fog in blue from depth 0 to 1 (linear), or with density 2 (exp:
	// e^-(0.5 x 2), exp2: e^-(0.5 x 2)^2): the triangle's depth 0.5 keeps
	// the share f of its colour.
	ASSERT_EQ(0, D3D11_State_SetFogColor(0x0000FF));
	ASSERT_EQ(0, D3D11_State_SetFogRange(0.0f, 1.0f));
	D3D11State.FogDensity = 2.0f;
	ASSERT_EQ(0, D3D11_State_UpdateFogConstants());
	const float fogColor[3] = {0.0f, 0.0f, 1.0f};
	const float unlit[3] = {1.0f, 1.0f, 1.0f};

	struct Case
	{
		const char *Name;
		int Lighting, Lights, FogMode;
		float Kept;           // the fog factor
		int PixelIndexFrom;   // the group the pixel shader comes from
		int PixelIndexTo;
	};
	const Case cases[] = {
		{"one light, vertex-lit", 1, 1, 0, 1.0f, D3D11_3D_PS_VERTEX_LIT, D3D11_3D_TABLE_SIZE},
		{"four lights, per-pixel", 1, 4, 0, 1.0f, D3D11_3D_PS_PIXEL_LIT, D3D11_3D_VS_SHADOW_MAP},
		{"one light, linear fog", 1, 1, 3, 0.5f, D3D11_3D_PS_VERTEX_LIT, D3D11_3D_TABLE_SIZE},
		{"four lights, exp fog", 1, 4, 1, expf(-1.0f), D3D11_3D_PS_PIXEL_LIT, D3D11_3D_VS_SHADOW_MAP},
		{"unlit, exp2 fog", 0, 0, 2, expf(-1.0f), D3D11_3D_PS_UNLIT, D3D11_3D_PS_VERTEX_LIT},
	};
	for (const Case &c : cases)
	{
		for (int i = 0; i < 4; i++)
		{
			ASSERT_EQ(0, D3D11_State_SetLightState(i, i == 0 ? &light : &dark));
			ASSERT_EQ(0, D3D11_State_SetLightEnable(i, i < c.Lights));
		}
		D3D11_State_SetLighting(c.Lighting);
		D3D11_State_SetFogEnable(c.FogMode != 0);
		D3D11State.FogMode = c.FogMode;
		const FLOAT black[4] = {0, 0, 0, 1};
		D3D11_Ctx_ClearRenderTargetView(D3D11State.TargetViews[0], black);
		ASSERT_EQ(0, D3D11_DrawIndexedUserVertices(5, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, indices, 3,
											   DXGI_FORMAT_R16_UINT, 1)) << c.Name;
		int chosen = -1;
		for (int i = c.PixelIndexFrom; i < c.PixelIndexTo; i++)
			if (D3D11_Get3DShaderCodes()[i].Size != 0 && D3D11_Get3DShaderObject(i) == (void *)D3D11State.PixelShader)
				chosen = i;
		EXPECT_NE(-1, chosen) << c.Name;

		std::vector<int> pixel = TargetPixel((int)D3D11State.TargetDescs[0].Width / 2,
											 (int)D3D11State.TargetDescs[0].Height / 2);
		ASSERT_EQ(4u, pixel.size()) << c.Name;
		for (int k = 0; k < 3; k++)
		{
			float base = c.Lighting ? expected[k] : unlit[k];
			float fogged = fogColor[k] + (base - fogColor[k]) * c.Kept;
			EXPECT_NEAR(fogged * 255.0f, (float)pixel[k], 2.0f) << c.Name << " channel " << k;
		}
	}

	D3D11_State_SetShaderResources(0, 1, std::vector<ID3D11ShaderResourceView *>(1, nullptr).data());
	D3D11_ShaderResourceView_Release(view);
	D3D11_Texture2D_Release(texture);
	GraphicsSystem.Transform.ViewF = savedView;
}
