// Shaders3DTest.cpp
// The 3D shader choice: the table entries it picks over lights, fog,
// shadow, blend mode and alpha-test variant, and on the fake device the
// objects it makes once and binds, and its failure.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqGraphicsD3D11Draw.h"

#include <string>

namespace
{

// One row is a set of 3D draw inputs with the two table indices expected for them, written as sums
// so that each term of the index formula can be read off.
struct ChoiceCase
{
	const char *Name;
	int BlendMode, TextureSet, TextureAlphaBlend, TargetHasAlpha;
	int FogMode, Shadow, ShadowMapDrawing, Lighting;
	int Lights[6];
	int Variant;
	// Vertex-lit vertex entries start at 2366 and step by 20 for the fog mode, with 4 added to the
	// mode under a shadow. The second vertex-lit row has fog 1, a shadow and lights (3, 2, 0) =
	// 13, so 2366 + 20 * 5 + 13 = 2479.
	int VertexIndex, PixelIndex;
};

// Light types: 1 point, 2 spot, 3 directional. Three-light combinations in
// nested order: (3, 3, 1) = 17, (0, 3, 3) = 0 (not non-increasing); classes
// (2, 2, 1) = 8, (2, 1, 0) = 5; six lights: (3, 3, 2, 1, 0, 0) = 55,
// (3, 3, 3, 3, 3, 3) = 83. Blend rows: mode 10 kind 2, 12 kind 3, 17 kind 4,
// 21 kind 6; 0, 3 (row 16) and 14 kind 0.
const ChoiceCase Cases[] = {
	{"shadow-map drawing, variant 1", 17, 1, 0, 0, 3, 1, 1, 1, {3, 3, 3, 3, 0, 0}, 1, 2360, 2527},
	{"unlit, exp2 fog", 0, 0, 0, 0, 2, 0, 0, 0, {3, 0, 0, 0, 0, 0}, 0, 2362 + 2, 2528 + 0},
	{"unlit, kind 3, variant 1", 12, 1, 0, 0, 0, 1, 0, 0, {0}, 1, 2362, 2528 + 3 * 2 + 1},
	{"mode 3 as row 16", 3, 1, 1, 0, 0, 0, 0, 0, {0}, 0, 2362, 2528},
	{"three lights vertex-lit, linear fog", 10, 1, 0, 0, 3, 0, 0, 1, {3, 3, 1, 0, 0, 0}, 1,
		2366 + 20 * 3 + 17, 2542 + 2 * ((8 + 0) * 7 + 2) + 1},
	{"three lights vertex-lit, shadow", 21, 1, 0, 0, 1, 1, 0, 1, {3, 2, 0, 0, 0, 0}, 0,
		2366 + 20 * (1 + 4) + 13, 2542 + 2 * ((5 + 10) * 7 + 6)},
	{"lighting with no light", 0, 0, 0, 1, 0, 0, 0, 1, {0}, 0, 2366, 2542},
	{"four lights per-pixel", 17, 1, 0, 0, 0, 1, 0, 1, {3, 3, 2, 1, 0, 0}, 0,
		0 + 4, 8 + 2 * ((55 + 84) * 7 + 4)},
	{"six lights per-pixel, exp fog", 0, 1, 1, 0, 1, 0, 0, 1, {3, 3, 3, 3, 3, 3}, 1,
		1, 8 + 2 * (83 * 7 + 0) + 1},
	{"four lights out of order: combination 0 has no per-pixel code", 0, 0, 0, 0, 0, 0, 0, 1, {0, 3, 3, 3, 3, 0},
		0, 2366 + 0, 2542 + 0},
};

} // namespace

TEST(D3D11Shaders3D, ChoosesTheEntryOfItsIndexFormula)
{
	// The package has to be loaded and the light tables built before a choice, because the choice
	// reads both.
	ASSERT_EQ(1, D3D11_LoadShaderPackage3D());
	Shader_BuildLightTables();
	for (const ChoiceCase &c : Cases)
	{
		// Zeroed for each row, so an input the row does not name, such as the texture alpha test,
		// is off and nothing carries over from the row before.
		D3D11Normal3DInputs in = {};
		in.BlendMode = c.BlendMode;
		in.TextureSet = c.TextureSet;
		in.TextureAlphaBlend = c.TextureAlphaBlend;
		in.TargetHasAlpha = c.TargetHasAlpha;
		in.FogMode = c.FogMode;
		in.Shadow = c.Shadow;
		in.ShadowMapDrawing = c.ShadowMapDrawing;
		in.Lighting = c.Lighting;
		for (int i = 0; i < 6; i++)
			in.LightTypes[i] = c.Lights[i];
		in.Variant = c.Variant;
		D3D11Normal3DChoice choice = {};
		D3D11_ChooseNormal3DShaders(&in, D3D11_Get3DShaderCodes(), &choice);
		EXPECT_EQ(c.VertexIndex, choice.VertexIndex) << c.Name;
		EXPECT_EQ(c.PixelIndex, choice.PixelIndex) << c.Name;
		// A right index is not enough: the entry must also hold code, or the device would have
		// nothing to make a shader from.
		EXPECT_NE(0u, D3D11_Get3DShaderCodes()[choice.VertexIndex].Size) << c.Name;
		EXPECT_NE(0u, D3D11_Get3DShaderCodes()[choice.PixelIndex].Size) << c.Name;
	}
	D3D11_ReleaseShaderPackage3D();
}

TEST(D3D11Shaders3D, PerPixelEntriesMissingFallBackToVertexLighting)
{
	// A table whose per-pixel entries are all empty: four lights take the
	// vertex-lit pair of their first three.
	static ShaderCode codes[D3D11_3D_TABLE_SIZE];
	// No device sees this table, so one byte is enough to make an entry count as present.
	static const uint8_t byte = 0;
	for (int i = 0; i < D3D11_3D_TABLE_SIZE; i++)
		codes[i] = i < D3D11_3D_VS_SHADOW_MAP ? ShaderCode{NULL, 0} : ShaderCode{&byte, 1};
	Shader_BuildLightTables();
	D3D11Normal3DInputs in = {};
	in.Lighting = 1;
	const int lights[6] = {3, 3, 1, 1, 0, 0};
	for (int i = 0; i < 6; i++)
		in.LightTypes[i] = lights[i];
	D3D11Normal3DChoice choice = {};
	// Lights (3, 3, 1, 1) are cut to (3, 3, 1), which is combination 17 for the vertex shader and
	// class 8 for the pixel shader. Blend kind, fog and variant are all 0, so nothing else is
	// added.
	D3D11_ChooseNormal3DShaders(&in, codes, &choice);
	EXPECT_EQ(2366 + 17, choice.VertexIndex);
	EXPECT_EQ(2542 + 2 * (8 * 7), choice.PixelIndex);
}

// Adds a fresh draw state to the fake device, and clears the shaders, the package and the
// shadow-map slots afterwards, since all of these are globals that the next test would inherit.
class D3D11Shaders3DFakeTest : public D3D11FakeTest
{
protected:
	void SetUp() override
	{
		D3D11FakeTest::SetUp();
		D3D11Draw = D3D11DrawState{};
	}

	void TearDown() override
	{
		// The shaders go while the fake device still exists; the base class takes the device down
		// last.
		D3D11_ReleaseShaders();
		D3D11_ReleaseShaderPackage3D();
		for (int32_t &slot : GraphicsSystem.Draw.ShadowMapSlots)
			slot = 0;
		D3D11Draw = D3D11DrawState{};
		D3D11FakeTest::TearDown();
	}

	// Counts the device's create calls of one kind since the test began: "VertexShader" matches
	// CreateVertexShader. Failed calls would count as well, as the call list is what is searched.
	size_t Creates(const char *kind)
	{
		size_t count = 0;
		for (const FakeCall &call : Device.Calls)
			count += call.Method == std::string("Create") + kind;
		return count;
	}
};

TEST_F(D3D11Shaders3DFakeTest, MakesEachChosenShaderOnceAndBindsIt)
{
	// One enabled directional light and no shadow map leads to a vertex-lit pair.
	D3D11State.Lighting = 1;
	D3D11State.LightEnable[0] = 1;
	D3D11State.Lights[0].Type = 3;
	D3D11State.DepthStencilDesc.DepthEnable = FALSE;
	ASSERT_EQ(1, Graphics_D3D11_Shader_Normal3DDraw_Setup());
	EXPECT_EQ(1u, Creates("VertexShader"));
	EXPECT_EQ(1u, Creates("PixelShader"));
	EXPECT_NE(nullptr, D3D11State.VertexShader);
	EXPECT_NE(nullptr, D3D11State.PixelShader);
	EXPECT_EQ(0, D3D11State.PixelShaderNormal) << "the next 2D draw chooses its own pixel shader again";
	EXPECT_EQ(1, D3D11Draw.IgnoreTextureAlpha) << "no texture switch and no depth test: texture alpha counts as 1";

	// The same choice again makes nothing; with depth testing on the
	// texture alpha counts again, and a shadow map in use takes the shadow
	// entries, made once more.
	ID3D11VertexShader *first = D3D11State.VertexShader;
	ASSERT_EQ(1, Graphics_D3D11_Shader_Normal3DDraw_Setup());
	EXPECT_EQ(1u, Creates("VertexShader"));
	EXPECT_EQ(first, D3D11State.VertexShader);
	D3D11State.DepthStencilDesc.DepthEnable = TRUE;
	// By the index formula a shadow moves the vertex entry by 20 * 4 = 80 and the pixel entry by 2
	// * 10 * 7 = 140, so both shaders are new ones.
	GraphicsSystem.Draw.ShadowMapSlots[0] = 1;
	ASSERT_EQ(1, Graphics_D3D11_Shader_Normal3DDraw_Setup());
	EXPECT_EQ(0, D3D11Draw.IgnoreTextureAlpha);
	EXPECT_EQ(2u, Creates("VertexShader"));
	EXPECT_EQ(2u, Creates("PixelShader"));
	EXPECT_NE(first, D3D11State.VertexShader);

	// Released with all other shaders; the table stays loaded.
	D3D11_ReleaseShaders();
	EXPECT_EQ(0, Device.LiveObjects);
}

TEST_F(D3D11Shaders3DFakeTest, TakesItsInputsFromTheCaches)
{
	D3D11State.BlendMode = 17;
	D3D11State.FogMode = 3;
	D3D11State.Lighting = 1;
	D3D11State.LightEnable[0] = 1;
	D3D11State.Lights[0].Type = 3;
	D3D11State.Lights[1].Type = 2; // not enabled
	// Any non-null address will do, because gathering the inputs only asks whether a texture is
	// set. It is put back to NULL at the end so that no cleanup meets a pointer that is not a
	// texture.
	D3D11Draw.Texture = (ID3D11Texture2D *)&Device;
	D3D11Draw.TextureAlphaBlend = 1;
	D3D11Draw.AlphaTestVariant = 1;
	// The last of the three slots is used to show that a shadow map in any of them counts, not
	// only one in the first.
	GraphicsSystem.Draw.ShadowMapSlots[2] = 5;
	D3D11Normal3DInputs in;
	D3D11_GatherNormal3DInputs(&in);
	EXPECT_EQ(17, in.BlendMode);
	EXPECT_EQ(1, in.TextureSet);
	EXPECT_EQ(0, in.TextureAlphaTest);
	EXPECT_EQ(1, in.TextureAlphaBlend);
	// The mode is already 3 here, but it reaches the inputs only while fog is enabled, as the
	// second gathering shows.
	EXPECT_EQ(0, in.FogMode) << "fog off";
	EXPECT_EQ(1, in.Shadow);
	EXPECT_EQ(1, in.Lighting);
	EXPECT_EQ(3, in.LightTypes[0]);
	EXPECT_EQ(0, in.LightTypes[1]);
	EXPECT_EQ(1, in.Variant);
	D3D11State.FogEnable = 1;
	D3D11_GatherNormal3DInputs(&in);
	EXPECT_EQ(3, in.FogMode);
	D3D11Draw.Texture = NULL;
}

TEST_F(D3D11Shaders3DFakeTest, AShaderTheDeviceRefusesFailsWithItsMessage)
{
	// The log is read from this mark on, so messages of earlier tests cannot satisfy the search.
	const size_t mark = TestLog_Mark();
	Device.FailCreates = 1;
	EXPECT_EQ(0, Graphics_D3D11_Shader_Normal3DDraw_Setup());
	EXPECT_NE(std::string::npos,
		TestLog_Since(mark).find("Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました"));
	EXPECT_EQ(nullptr, D3D11State.VertexShader);

	// Only the pixel shader refused.
	Device.FailCreates = 0;
	// The setup makes the vertex shader first and the pixel shader second, so failing the second
	// create from here refuses the pixel shader alone.
	Device.FailCreateAt = Device.CreateCalls + 2;
	EXPECT_EQ(0, Graphics_D3D11_Shader_Normal3DDraw_Setup());
	EXPECT_NE(std::string::npos,
		TestLog_Since(mark).find("Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました"));
	EXPECT_EQ(nullptr, D3D11State.PixelShader);
}

TEST(D3D11Shaders3D, TheAlphaTestVariantIsForEveryComparisonButGreater)
{
	// With the test disabled the comparison does not matter (7 gives 0); with it enabled, 5 is the
	// one comparison in the table that needs no variant.
	struct
	{
		int Enabled, Comparison, Expected;
	} cases[] = {{0, 7, 0}, {0, 5, 0}, {1, 5, 0}, {1, 7, 1}, {1, 1, 1}, {1, 8, 1}};
	for (const auto &c : cases)
		EXPECT_EQ(c.Expected, D3D11_UsesAlphaTestShader(c.Enabled, c.Comparison)) << c.Enabled << " " << c.Comparison;
}
