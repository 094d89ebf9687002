// The shader side of the Direct3D 9 back end on the fake device: the
// layered constant store (sets, owners, clears, set selection, its bounded
// range list), the base shaders from the package, the model shader use
// indexes and selection, and the vertex declarations.

#include "D3D9TestUtil.h"

#include <functional>

#include <math.h>

namespace
{

class D3D9Shaders : public D3D9FakeTest
{
protected:
	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		AttachDevice();
		D3D9_ShaderConst_Reset(&D3D9ShaderConstants);
	}

	void TearDown() override
	{
		D3D9_VertexDecl_ReleaseAll();
		D3D9_Shader_Terminate();
		D3D9Platform.Device = NULL;
		Device.Release();
		D3D9FakeTest::TearDown();
	}

	void WritePs(int set, int first, float value, int count = 1)
	{
		std::vector<float> values((size_t)count * 4, value);
		ASSERT_EQ(0, D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, set, first, values.data(),
		                                    count, 1));
	}
};

TEST_F(D3D9Shaders, ConstantSetsLayerByOwner)
{
	// Each step: what it does, then the x each of registers 10-12 shows
	// and how many device calls it made.
	struct Step
	{
		const char *Name;
		std::function<void()> Run;
		float Shown[3];
		size_t Calls;
	};
	D3D9ShaderConstantArea &area = D3D9ShaderConstants;
	ASSERT_EQ(0, D3D9_ShaderConst_SelectSets(&area, 0x3));
	const Step steps[] = {
		{"set 0 writes 10-11", [&] { WritePs(0, 10, 1.0f, 2); }, {1, 1, NAN}, 1},
		{"set 1 writes 11-12 over it", [&] { WritePs(1, 11, 2.0f, 2); }, {1, 2, 2}, 1},
		{"set 0 under set 1: rebuilt from owners", [&] { WritePs(0, 11, 3.0f, 1); }, {1, 2, 2}, 1},
		{"set 1 cleared: set 0 or nothing", [&] { D3D9_ShaderConst_Clear(&area, ZQ_D3D9_CONST_PS_FLOAT, 1, 11, 2); },
		 {1, 3, 0}, 1},
		{"set 2 inactive writes: nothing sent", [&] { WritePs(2, 10, 5.0f, 1); }, {1, 3, 0}, 0},
		{"sets 0 and 2 selected: register 10 moves", [&] { D3D9_ShaderConst_SelectSets(&area, 0x5); }, {5, 3, 0}, 1},
		{"the same mask again sends nothing", [&] { D3D9_ShaderConst_SelectSets(&area, 0x5); }, {5, 3, 0}, 0},
		{"set 2 deselected: register 10 back to set 0", [&] { D3D9_ShaderConst_SelectSets(&area, 0x1); }, {1, 3, 0},
		 1},
	};
	for (const Step &step : steps)
	{
		SCOPED_TRACE(step.Name);
		ClearCalls();
		step.Run();
		EXPECT_EQ(step.Calls, Device.CountOf("SetPixelShaderConstantF"));
		for (int n = 0; n < 3; n++)
		{
			const float *sent = (const float *)area.Sent[ZQ_D3D9_CONST_PS_FLOAT];
			if (step.Shown[n] == step.Shown[n])
			{
				EXPECT_EQ(step.Shown[n], sent[(10 + n) * 4]) << "register " << 10 + n;
			}
		}
	}
	EXPECT_EQ(0, area.Owner[ZQ_D3D9_CONST_PS_FLOAT][10]);
	EXPECT_EQ(ZQ_D3D9_CONST_NO_OWNER, area.Owner[ZQ_D3D9_CONST_PS_FLOAT][12]);
}

TEST_F(D3D9Shaders, RangeListsMergeCutAndStayBounded)
{
	struct Op
	{
		int Add, First, Count;
	};
	struct Case
	{
		const char *Name;
		std::vector<Op> Ops;
		std::vector<std::pair<int, int>> Ranges;
	} cases[] = {
		{"touching ranges merge", {{1, 0, 4}, {1, 4, 2}}, {{0, 6}}},
		{"overlaps merge across", {{1, 0, 2}, {1, 5, 2}, {1, 1, 5}}, {{0, 7}}},
		{"kept in order", {{1, 8, 2}, {1, 2, 2}, {1, 5, 1}}, {{2, 4}, {5, 6}, {8, 10}}},
		{"a cut splits", {{1, 0, 10}, {0, 3, 2}}, {{0, 3}, {5, 10}}},
		{"a cut over several", {{1, 0, 2}, {1, 4, 2}, {1, 8, 2}, {0, 1, 8}}, {{0, 1}, {9, 10}}},
		{"count 0 does nothing", {{1, 3, 0}, {0, 0, 0}}, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		D3D9ConstantRanges ranges = {};
		for (const Op &op : c.Ops)
			ASSERT_EQ(0, D3D9_ShaderConst_UpdateUseRanges(&ranges, op.Add, op.First, op.Count));
		std::vector<std::pair<int, int>> got;
		for (int n = 0; n < ranges.Count; n++)
			got.push_back({ranges.Ranges[n][0], ranges.Ranges[n][1]});
		EXPECT_EQ(c.Ranges, got);
	}

	// A full list refuses a range it would have to add, and keeps its
	// ranges.
	D3D9ConstantRanges full = {};
	full.Count = ZQ_D3D9_CONST_MAX_RANGES;
	for (int n = 0; n < ZQ_D3D9_CONST_MAX_RANGES; n++)
	{
		full.Ranges[n][0] = (uint16_t)(3 * n);
		full.Ranges[n][1] = (uint16_t)(3 * n + 1);
	}
	EXPECT_EQ(-1, D3D9_ShaderConst_UpdateUseRanges(&full, 1, 3 * ZQ_D3D9_CONST_MAX_RANGES + 5, 1));
	EXPECT_EQ(ZQ_D3D9_CONST_MAX_RANGES, full.Count);
	EXPECT_EQ(0, D3D9_ShaderConst_UpdateUseRanges(&full, 1, 1, 2)) << "a merge still fits";

	// Registers past a type's count are refused with a log line.
	size_t mark = TestLog_Mark();
	float values[8] = {};
	EXPECT_EQ(-1, D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 223, values, 2, 1));
	EXPECT_EQ(-1, D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_BOOL, 0, 0, values, 17, 1));
	EXPECT_EQ(-1, D3D9_ShaderConst_Clear(&D3D9ShaderConstants, 6, 0, 0, 1));
	EXPECT_EQ(-1, D3D9_ShaderConst_Write(&D3D9ShaderConstants, 0, 4, 0, values, 1, 1));
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("シェーダー定数の指定が範囲外です"));
	EXPECT_EQ(0, D3D9ShaderConstants.Sets[ZQ_D3D9_CONST_PS_FLOAT][0].Used.Count);
}

TEST_F(D3D9Shaders, BaseShadersComeFromThePackage)
{
	Device.SetShaderModel3Caps();
	D3D9Device.VertexShader30 = D3D9Device.PixelShader30 = 1;
	int32_t usable = GraphicsSystem.ShadersUsable;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(1, D3D9_Shader_Initialize());
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("プログラマブルシェーダーを使用します\n"));
	EXPECT_EQ(1, GraphicsSystem.ShadersUsable);
	// 1 vertex shader, 14 + 224 base and 9 mask pixel shaders.
	EXPECT_EQ(1u, Device.CountOf("CreateVertexShader"));
	EXPECT_EQ(14u + 224u + 9u, Device.CountOf("CreatePixelShader"));
	EXPECT_EQ(1 + 14 + 224 + 9, Device.LiveObjects);
	EXPECT_NE(nullptr, D3D9BaseShaderObjects.Textured[223]);
	EXPECT_NE(nullptr, D3D9BaseShaderObjects.MaskChannel[3][1]);
	// The base constants in set 0.
	const float *ps = (const float *)D3D9ShaderConstants.Sent[ZQ_D3D9_CONST_PS_FLOAT];
	EXPECT_EQ(0.5f, ps[1]);

	// A device that refuses shaders leaves the back end on fixed function.
	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "CreatePixelShader"; };
	mark = TestLog_Mark();
	EXPECT_EQ(1, D3D9_Shader_Initialize());
	EXPECT_EQ(0, GraphicsSystem.ShadersUsable);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("基本シェーダーオブジェクトの作成に失敗しました\n"));
	EXPECT_NE(std::string::npos, log.find("プログラマブルシェーダーを使用しません\n"));
	Device.FailIf = nullptr;
	D3D9_Shader_Terminate();
	EXPECT_EQ(0, Device.LiveObjects);

	// A package without the base members (the filters' stands in): the
	// missing member is named and the start fails.
	D3D9_ShaderCode_ReleasePackages();
	ShaderPackageText base = ShaderPackage_D3D9Base;
	ShaderPackage_D3D9Base = ShaderPackage_D3D9Filter;
	mark = TestLog_Mark();
	int started = D3D9_Shader_Initialize();
	log = TestLog_Since(mark);
	D3D9_ShaderCode_ReleasePackages();
	ShaderPackage_D3D9Filter = ShaderPackage_D3D9Base;
	ShaderPackage_D3D9Base = base;
	EXPECT_EQ(0, started);
	EXPECT_NE(std::string::npos, log.find("シェーダーパッケージに Base2DVertexShader.vso がありません")) << log;
	EXPECT_EQ(0, GraphicsSystem.ShadersUsable);
	GraphicsSystem.ShadersUsable = usable;
}

TEST_F(D3D9Shaders, UseIndexesFollowLightsFogAndShadows)
{
	Shader_BuildLightTables();
	int32_t usable = GraphicsSystem.ShadersUsable;
	GraphicsSystem.ShadersUsable = 1;
	D3D9State.Lighting = 1;
	const int types[6] = {3, 3, 1, 0, 2, 0};
	for (int i = 0; i < 6; i++)
	{
		D3D9State.Lights[i].Type = types[i];
		D3D9State.LightEnabled[i] = types[i] != 0;
	}
	D3D9State.FogEnable = 1;
	D3D9State.FogVertexMode = D3DFOG_LINEAR;
	D3D9_Shader_RefreshUseIndex();
	const int triple[3] = {3, 3, 1};
	const int classes[3] = {2, 2, 1};
	const int six[6] = {3, 3, 1, 0, 2, 0};
	EXPECT_EQ(2 * (Shader_ThreeLightCombination(triple) + 20 * (3 + 24 * 0)), D3D9ShaderUse.VertexShader);
	EXPECT_EQ(2 * Shader_ThreeLightClassCombination(classes), D3D9ShaderUse.PixelShader);
	EXPECT_EQ(3, D3D9ShaderUse.FogShadow);
	EXPECT_EQ(2 * Shader_SixLightCombination(six), D3D9ShaderUse.SixLight);
	EXPECT_EQ(1, D3D9ShaderUse.ManyLights) << "light 4 is on";
	GraphicsSystem.ShadersUsable = usable;
}

TEST_F(D3D9Shaders, ModelShaderSelection)
{
	int32_t usable = GraphicsSystem.ShadersUsable;
	GraphicsSystem.ShadersUsable = 1;
	D3D9Device.VertexShader30 = D3D9Device.PixelShader30 = 1;
	// Both main indexes negative: nothing to set, done.
	EXPECT_EQ(1, D3D9_Shader_SetupModel(-1, -1, -1, -1));
	// No handle and no code: not available.
	EXPECT_EQ(0, D3D9_Shader_SetupModel(2, -1, 2, -1));

	// With the 3.0 flag, indexes that differ only in the 1920 digit land
	// on one entry.
	int table1, entry1, table2, entry2;
	ASSERT_EQ(0, D3D9_Shader_ModelVertexEntry(2 + 40, &table1, &entry1));
	ASSERT_EQ(0, D3D9_Shader_ModelVertexEntry(2 + 40 + 1920, &table2, &entry2));
	EXPECT_EQ(table1, table2);
	EXPECT_EQ(entry1, entry2);
	// Table choice by the pixel index's digits.
	struct Case
	{
		int Index, Table, Entry;
	} cases[] = {
		{230400 * 5, 0, 2},                     // shading type 5
		{1920 + 2 * 3 + 19200, 1, 6 + 1920 * 3}, // toon with lights, shadow, model 3.0 taken
		{1920 + 160, 2, 1},                      // toon without lights
		{1 + 2 * 4 + 3840 * 2, 3, 1 + 8 + 160 + 800},
		{3840 * 3, 4, 3},
		{76800 + 1920 + 960, 5, 6},
		{76800, 6, 0},
		{76800 * 2, 7, 0},
	};
	for (const Case &c : cases)
	{
		int table, entry;
		ASSERT_EQ(0, D3D9_Shader_ModelPixelEntry(c.Index, &table, &entry)) << c.Index;
		EXPECT_EQ(c.Table, table) << c.Index;
		EXPECT_EQ(c.Entry, entry) << c.Index;
	}

	// Code given to an entry makes its shader on first use, kept after.
	const DWORD code[] = {0xFFFE0200, 0x0000FFFF};
	ASSERT_EQ(0, D3D9_Shader_SetModelCode(0, 2, code));
	ASSERT_EQ(0, D3D9_Shader_SetModelCode(1, 2, code));
	EXPECT_EQ(1, D3D9_Shader_SetupModel(2, -1, 2, -1));
	EXPECT_EQ(1, D3D9_Shader_SetupModel(2, -1, 2, -1));
	EXPECT_EQ(1u, Device.CountOf("CreateVertexShader"));
	EXPECT_EQ(1u, Device.CountOf("CreatePixelShader"));
	D3D9_Shader_SetModelCode(0, 2, NULL);
	D3D9_Shader_SetModelCode(1, 2, NULL);
	GraphicsSystem.ShadersUsable = usable;
}

TEST_F(D3D9Shaders, VertexDeclarationsOfDrawTypesAndModels)
{
	EXPECT_EQ(0, D3D9_VertexDecl_CreateAll());
	EXPECT_EQ((size_t)(D3D9_DRAW_DECLARATION_COUNT + D3D9_MODEL_DECLARATION_COUNT),
	          Device.CountOf("CreateVertexDeclaration"));
	EXPECT_NE(nullptr, D3D9_VertexDecl_GetDraw(11));
	EXPECT_NE(nullptr, D3D9_VertexDecl_GetModel(53));
	EXPECT_EQ(nullptr, D3D9_VertexDecl_GetModel(54));
	// Creating again releases the old ones first.
	D3D9_VertexDecl_CreateAll();
	EXPECT_EQ(D3D9_DRAW_DECLARATION_COUNT + D3D9_MODEL_DECLARATION_COUNT, Device.LiveObjects);
	D3D9_VertexDecl_ReleaseAll();
	EXPECT_EQ(0, Device.LiveObjects);
	EXPECT_EQ(nullptr, D3D9_VertexDecl_GetDraw(0));
}

} // namespace
