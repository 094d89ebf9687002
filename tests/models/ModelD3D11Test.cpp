// ModelD3D11Test.cpp
// Models on Direct3D 11: the vertex packing, the replicated bone bytes of
// multi-instance lists, the shader choice from the model table, the
// outline widths and the blend modes as tables; then, with the library
// started on Wine's Direct3D 11, every model table entry with code makes a
// shader object, and a shape mesh's own vertex buffer is made, rewritten by
// a shape update and released. The hand-built models are drawn in ModelDrawTest.cpp.

#include "ModelFixtures.h"
#include "ModelTestUtil.h"

#include "RecordingBackEnd.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D11ShadersModel.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqModelD3D11.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{

// ---------------------------------------------------------------------------
// Tables

TEST(ModelD3D11TableTest, VerticesArePackedByTheirLayout)
{
	const FloatVector position = {1.0f, 2.0f, 3.0f}, normal = {0.0f, 0.0f, -1.0f};
	const FloatVector tangent = {1.0f, 0.0f, 0.0f}, binormal = {0.0f, 1.0f, 0.0f};
	const uint8_t diffuse[4] = {10, 20, 30, 40}, specular[4] = {50, 60, 70, 80};
	const float uv0[2] = {0.25f, 0.75f};
	const uint8_t bones[8] = {0, 3, 6, 9, 12, 15, 18, 21};
	const float weights[8] = {0.5f, 0.25f, 0.125f, 0.125f, 0, 0, 0, 0};
	struct Case
	{
		int Tangent, Skinning, Stride;
	};
	const Case cases[] = {{0, 0, 64}, {1, 0, 88}, {0, 1, 84}, {1, 1, 108}, {0, 2, 104}, {1, 2, 128}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "tangent " << c.Tangent << " skinning " << c.Skinning);
		EXPECT_EQ(c.Stride, ZM1_D3D11_GetVertexStride(c.Tangent, c.Skinning));
		uint8_t buffer[160];
		memset(buffer, 0xCD, sizeof(buffer));
		uint8_t *write = buffer;
		ZM1_D3D11_WriteVertex(&write, &position, &normal, diffuse, specular, uv0, NULL, c.Tangent ? &tangent : NULL,
			c.Tangent ? &binormal : NULL, c.Skinning >= 1 ? bones : NULL, weights,
			c.Skinning == 2 ? bones + 4 : NULL, weights + 4);
		ASSERT_EQ(c.Stride, write - buffer);
		// Every byte of the vertex is written, none past it.
		for (int i = 0; i < c.Stride; i++)
			EXPECT_NE(0xCD, buffer[i]) << "byte " << i;
		EXPECT_EQ(0xCD, buffer[c.Stride]);
		float f[4];
		memcpy(f, buffer, 12);
		EXPECT_EQ(3.0f, f[2]);
		EXPECT_EQ(std::vector<int>({30, 20, 10, 40, 70, 60, 50, 80}), std::vector<int>(buffer + 24, buffer + 32));
		// Set 1 repeats set 0 when the vertex has only one.
		for (int set = 0; set < 2; set++)
		{
			memcpy(f, buffer + 32 + 16 * set, 16);
			EXPECT_EQ(std::vector<float>({0.25f, 0.75f, 1.0f, 1.0f}), std::vector<float>(f, f + 4));
		}
		const int c0 = c.Tangent ? 88 : 64;
		if (c.Skinning >= 1)
		{
			EXPECT_EQ(std::vector<int>({0, 3, 6, 9}), std::vector<int>(buffer + c0, buffer + c0 + 4));
			memcpy(f, buffer + c0 + 4, 16);
			EXPECT_EQ(0.25f, f[1]);
		}
		if (c.Skinning == 2)
		{
			EXPECT_EQ(std::vector<int>({12, 15, 18, 21}), std::vector<int>(buffer + c0 + 20, buffer + c0 + 24));
		}
	}
	// A rigid vertex without coordinates: its coordinate sets are 0, 0, 1, 1.
	uint8_t buffer[64];
	memset(buffer, 0xCD, sizeof(buffer));
	uint8_t *write = buffer;
	ZM1_D3D11_WriteVertex(&write, &position, &normal, diffuse, specular, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
		NULL);
	float sets[8];
	memcpy(sets, buffer + 32, 32);
	EXPECT_EQ(std::vector<float>({0, 0, 1, 1, 0, 0, 1, 1}), std::vector<float>(sets, sets + 8));
}

TEST(ModelD3D11TableTest, InstanceBatchesKeepBoneBytesAndRegistersInRange)
{
	// bones x instances per draw call stay within the 54 matrices, so the
	// index bytes (3 x the matrix) stay below 162; the copies' vertices
	// within the 65,536 a 16-bit index reaches.
	struct Case
	{
		int Kind, Bones, PerDraw, MultiInstance, Batch, Vertices;
	};
	const Case cases[] = {
		{0, 0, 64, 1, 54, 0},  {0, 0, 20, 1, 20, 0},   {1, 2, 40, 1, 27, 0},    {2, 5, 100, 1, 10, 0},
		{1, 54, 2, 1, 1, 0},   {1, 55, 2, 1, 0, 0},    {0, 0, 64, 0, 1, 0},     {0, 0, 64, 1, 54, 1213},
		{0, 0, 64, 1, 53, 1214}, {0, 0, 64, 1, 32, 2048}, {1, 2, 40, 1, 16, 4000}, {0, 0, 64, 1, 1, 40000},
	};
	for (const Case &c : cases)
	{
		ModelBaseRecord base = {};
		base.MultiInstance = c.MultiInstance;
		ModelBaseTriangleList list = {};
		list.Kind = c.Kind;
		list.BoneCount = c.Bones;
		list.InstanceCopies = c.PerDraw;
		list.VertexCount = c.Vertices;
		EXPECT_EQ(c.Batch, ZM1_D3D11_InstancesPerBatch(&base, &list))
			<< "kind " << c.Kind << " bones " << c.Bones << " per draw " << c.PerDraw << " vertices " << c.Vertices;
	}

	// The copies of a skinned list name the bones of their instance slot; a
	// rigid list's copies the slot itself. The strip's vertex 4 (x = 2)
	// follows bone 1 alone; the cube's vertex 0 is rigid.
	ModelBaseRecord base = {};
	base.MultiInstance = 1;
	ModelFixture strip, cube;
	ModelFixture_SkinnedStrip(&strip, 1);
	ModelFixture_Cube(&cube);
	struct Copy
	{
		ModelFixture *Fixture;
		int Vertex, Copy, Byte;
	};
	const Copy copies[] = {{&strip, 4, 0, 3}, {&strip, 4, 26, 3 * (1 + 2 * 26)}, {&cube, 0, 53, 3 * 53}};
	for (const Copy &c : copies)
	{
		const ModelBaseTriangleList &list = c.Fixture->List;
		std::vector<uint8_t> written((size_t)list.VertexCount * 84);
		ZM1_D3D11_WriteListVertices(written.data(), &base, &list, c.Copy);
		const uint8_t *vertex = written.data() + (size_t)c.Vertex * 84;
		EXPECT_EQ(c.Byte, vertex[64]) << "kind " << list.Kind << " copy " << c.Copy;
		float weight;
		memcpy(&weight, vertex + 68, 4);
		EXPECT_EQ(1.0f, weight);
	}
}

TEST(ModelD3D11TableTest, ShadersAreChosenByTheirGroupsIndexFormulas)
{
	// Lights: (3, 0, 0) is three-light combination 10 and class combination
	// 4; four directional lights take the per-pixel pair when its codes
	// exist (any code here) and the vertex-lit pair when they do not.
	Shader_BuildLightTables();
	std::vector<ShaderCode> all(D3D11_MODEL_TABLE_SIZE, ShaderCode{(const uint8_t *)"x", 1});
	auto in = [](int kind, int tangent, int fog, int shadow) {
		ModelD3D11ShaderInputs i = {};
		i.Kind = kind;
		i.Tangent = tangent;
		i.FogMode = fog;
		i.Shadow = shadow;
		i.Lighting = 1;
		i.LightTypes[0] = 3;
		return i;
	};
	// Each case: its inputs, lights 1-3 directional as well where FourLights
	// is set, and the inputs it sets apart from those.
	typedef ModelD3D11ShaderInputs In;
	struct Setting
	{
		int32_t In::*Field;
		int32_t Value;
	};
	struct Case
	{
		const char *Name;
		In Inputs;
		bool FourLights;
		std::vector<Setting> Settings;
		bool Codes;
		int Vertex, Pixel;
	};
	const std::vector<Setting> perPixelToon1 = {
		{&In::ShadingType, 1}, {&In::DiffuseGradationMode, 2}, {&In::SpecularGradationMode, 1}, {&In::AlphaVariant, 1}};
	const Case cases[] = {
		{"vertex-lit", in(1, 0, 3, 0), false, {}, true, 632 + 160 + 60 + 10, 2076 + 8},
		{"per-pixel toon 1", in(2, 1, 0, 1), true, perPixelToon1, true, 2 + 24 + 16 + 4,
		 50 + 96 + 48 + 24 + 12 + 6 + 1},
		// c3 of (3, 3, 3) is 19, its classes (2, 2, 2) 9.
		{"per-pixel without codes", in(2, 1, 0, 1), true, perPixelToon1, false, 632 + 480 + 320 + 80 + 19,
		 1636 + 160 + 80 + 40 + 20 + 18 + 1},
		{"per-pixel second texture", in(0, 0, 0, 0), true, {{&In::SecondTexture, 3}}, true, 2, 314 + 72 + 6},
		{"outline", in(0, 1, 2, 0), false, {{&In::Outline, 1}}, true, 578 + 6, 1626},
		{"outline into a shadow map", in(1, 0, 2, 0), false,
		 {{&In::Outline, 1}, {&In::ShadowMapDrawing, 1}, {&In::AlphaVariant, 1}}, true, 572 + 2, 1617},
		{"shadow map, toon 2, multiplied sphere", in(2, 1, 0, 0), false,
		 {{&In::ShadowMapDrawing, 1}, {&In::ShadingType, 2}, {&In::SphereMode, 1}}, true, 602 + 5, 1592 + 12 + 8},
		{"shading type 5", in(1, 1, 3, 0), false, {{&In::ShadingType, 5}, {&In::AlphaVariant, 1}}, true, 608 + 12,
		 554 + 11},
		{"unlit toon 2", in(0, 0, 1, 0), false, {{&In::Lighting, 0}, {&In::ShadingType, 2}}, true, 608 + 1, 1618 + 4},
		{"unlit, second texture added", in(0, 0, 1, 0), false, {{&In::Lighting, 0}, {&In::SecondTexture, 2}}, true,
		 608 + 1, 1626 + 4},
		{"vertex-lit toon 2, added sphere", in(0, 0, 0, 1), false, {{&In::ShadingType, 2}, {&In::SphereMode, 2}},
		 true, 632 + 480 + 10, 1956 + 60 + 20 + 8},
	};
	for (const Case &c : cases)
	{
		In i = c.Inputs;
		if (c.FourLights)
			i.LightTypes[1] = i.LightTypes[2] = i.LightTypes[3] = 3;
		for (const Setting &setting : c.Settings)
			i.*setting.Field = setting.Value;
		ModelD3D11ShaderChoice choice = {};
		ZM1_D3D11_ChooseShaders(&i, c.Codes ? all.data() : nullptr, &choice);
		EXPECT_EQ(c.Vertex, choice.VertexIndex) << c.Name;
		EXPECT_EQ(c.Pixel, choice.PixelIndex) << c.Name;
		EXPECT_TRUE(D3D11_IsModelVertexEntry(choice.VertexIndex)) << c.Name;
		EXPECT_FALSE(D3D11_IsModelVertexEntry(choice.PixelIndex)) << c.Name;
	}
}

TEST(ModelD3D11TableTest, OutlineWidthsAndBlendModes)
{
	struct Width
	{
		float Width, Dot;
		double Projected;
		float Expected;
	};
	const Width widths[] = {
		{2.0f, 0.0f, 5.0, 2.0f},     // wider than the default dot width 1.125
		{2.0f, 0.0f, 0.5, 4.5f},     // scaled up to 1.125 / 0.5
		{2.0f, 3.0f, 1.0, 6.0f},     // the material's dot width
		{2.0f, 0.0f, 1e-9, 2.0e7f},  // nearly nothing on the screen
	};
	for (const Width &w : widths)
		EXPECT_FLOAT_EQ(w.Expected, ZM1_OutlineWidth(w.Width, w.Dot, w.Projected)) << w.Projected;

	// Modes the model draw has no rule for are drawn as alpha blending, so
	// no earlier draw's blend state is left in place.
	struct Mode
	{
		int Mode, Premultiplied, ShadowMap, Expected;
	};
	const Mode modes[] = {
		{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 0, 17}, {2, 0, 0, 2}, {2, 1, 0, 18}, {3, 0, 0, 16}, {4, 0, 0, 4},
		{10, 1, 0, 10}, {11, 0, 0, 11}, {14, 0, 0, 14}, {2, 0, 1, 0}, {5, 0, 0, 1}, {7, 1, 0, 17}, {12, 0, 0, 1},
		{99, 0, 0, 1},
	};
	for (const Mode &m : modes)
		EXPECT_EQ(m.Expected, ZM1_D3D11_MeshBlendMode(m.Mode, m.Premultiplied, m.ShadowMap)) << m.Mode;
}

// ---------------------------------------------------------------------------
// On Wine's Direct3D 11

const int ScreenWidth = 320;
const int ScreenHeight = 240;

class ModelD3D11Device : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqModelD3D11Test");
		SetScreenMode(ScreenWidth, ScreenHeight, 32, 60);
		SetWaitForVSync(0);
		SetUseHardwareRendering(1);
		Graphics_SetBackEnds(NULL, RecordingBackEnd_D3D9());
		D3D11StartEnabled = 1;
		Started = InitializeLibrary();
		D3D11StartEnabled = 0;
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	}

	static void TearDownTestSuite()
	{
		EXPECT_EQ(0, TerminateLibrary());
		RecordingBackEnd_Install();
		for (int32_t count : D3D11LiveObjects.Counts)
			EXPECT_EQ(0, count);
	}

	void SetUp() override
	{
		ASSERT_EQ(0, Started);
		ASSERT_EQ(ZQ_GRAPHICSAPI_D3D11, GraphicsApiKind);
		ASSERT_EQ(1, ZM1_IsStarted());
	}

	static int Started;
};

int ModelD3D11Device::Started = -1;

TEST_F(ModelD3D11Device, EveryModelTableEntryWithCodeMakesAShaderObject)
{
	ASSERT_EQ(1, D3D11_LoadModelShaderPackage());
	const ShaderCode *codes = D3D11_GetModelShaderCodes();
	int made = 0;
	for (int i = 0; i < D3D11_MODEL_TABLE_SIZE; i++)
		if (codes[i].Size != 0)
		{
			EXPECT_NE(nullptr, D3D11_GetModelShaderObject(i)) << "entry " << i;
			made++;
		}
	// Without code: the first group, the per-pixel entries of up to three
	// lights, the shading types 0-2, the unused toon shadow-map and unlit
	// toon entries.
	EXPECT_EQ(2476 - 2 - (96 + 36 + 120) - 6 - 14 - 2, made);
	for (int tangent = 0; tangent < 2; tangent++)
		for (int skin = 0; skin < 3; skin++)
		{
			EXPECT_EQ(0, Graphics_D3D11_InputLayout_Model_Create(tangent, skin)) << tangent << " " << skin;
			EXPECT_NE(nullptr, D3D11_GetModelInputLayout(tangent, skin));
		}
}

// The bytes of a default-usage buffer, through a staging copy.
std::vector<uint8_t> ReadBuffer(ID3D11Buffer *buffer)
{
	D3D11_BUFFER_DESC desc;
	buffer->GetDesc(&desc);
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	ID3D11Buffer *staging = NULL;
	std::vector<uint8_t> bytes;
	if (D3D11_Dev_CreateBuffer(&desc, NULL, &staging) != S_OK)
		return bytes;
	D3D11_Ctx_CopyResource(staging, buffer);
	D3D11_MAPPED_SUBRESOURCE mapped;
	if (D3D11_Ctx_Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK)
	{
		bytes.assign((const uint8_t *)mapped.pData, (const uint8_t *)mapped.pData + desc.ByteWidth);
		D3D11_Ctx_Unmap_Async(staging, 0, 0);
	}
	D3D11_Buffer_Release(staging);
	return bytes;
}

TEST_F(ModelD3D11Device, ShapeMeshesGetTheirOwnBufferAndShapeUpdatesRewriteIt)
{
	// The toon quad as the one mesh of a model, with one shape that lifts
	// vertex 2 by (0, 0, 1) and turns its normal by (1, 0, 0).
	ModelFixture quad;
	ModelTest_Model model({ -1 }, { 1 });
	ModelFixtureShape shape;
	ModelFixture_ShapeQuad(&quad, &model, &shape, { 2, { 0, 0, 1 }, { 1, 0, 0 } }, 0.5f);

	ASSERT_EQ(0, ZM1_HardwareSetupBaseVertexBuffers(model.BaseHandle, 1, 0));
	ID3D11Buffer *buffer = (ID3D11Buffer *)quad.ListState.DynamicBuffer;
	ASSERT_NE(nullptr, buffer) << "a shape mesh gets a buffer of its own";
	EXPECT_EQ(1, model.Model->ShapesNeedUpdate);
	EXPECT_EQ(1, model.Frames[0].ShapeChanged);
	const int stride = quad.List.Buffer->Stride;
	const std::vector<uint8_t> shared = ReadBuffer((ID3D11Buffer *)quad.List.Buffer->Buffer);
	ASSERT_EQ((size_t)4 * stride, ReadBuffer(buffer).size());

	// The update writes the lifted vertex and leaves every other byte as
	// the shared buffer holds it.
	EXPECT_EQ(0, ZM1_HardwareUpdateModelVertices(model.Handle));
	EXPECT_EQ(0, model.Model->ShapesNeedUpdate);
	EXPECT_EQ(0, model.Frames[0].ShapeChanged);
	std::vector<uint8_t> bytes = ReadBuffer(buffer);
	ASSERT_EQ((size_t)4 * stride, bytes.size());
	for (int v = 0; v < 4; v++)
	{
		SCOPED_TRACE(v);
		std::vector<uint8_t> expected(shared.begin() + (ptrdiff_t)(quad.List.BaseVertex + v) * stride,
		                              shared.begin() + (ptrdiff_t)(quad.List.BaseVertex + v + 1) * stride);
		if (v == 2)
		{
			float moved[6];
			memcpy(moved, expected.data(), 24);
			moved[2] += 0.5f;
			moved[3] += 0.5f;
			memcpy(expected.data(), moved, 24);
		}
		EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin() + v * stride, bytes.begin() + (v + 1) * stride));
	}

	// A second set-up keeps the buffer; a release takes it; a set-up that
	// cannot make its buffer fails and leaves none.
	EXPECT_EQ(0, ZM1_HardwareSetupModelVertexBuffers(model.Handle, 0));
	EXPECT_EQ(buffer, quad.ListState.DynamicBuffer);
	EXPECT_EQ(0, ZM1_HardwareReleaseModelVertexBuffers(model.Handle));
	EXPECT_EQ(nullptr, quad.ListState.DynamicBuffer);
	ID3D11Device *device = D3D11Platform.Device;
	D3D11Platform.Device = NULL;
	EXPECT_EQ(-1, ZM1_HardwareSetupModelVertexBuffers(model.Handle, 0));
	D3D11Platform.Device = device;
	EXPECT_EQ(nullptr, quad.ListState.DynamicBuffer);
	EXPECT_EQ(-1, ZM1_HardwareSetupModelVertexBuffers(-1, 0)) << "a bad handle";

	EXPECT_EQ(0, ZM1_HardwareReleaseBaseVertexBuffers(model.BaseHandle));
	Handle_Delete(model.Handle, 0, 0);
	Handle_Delete(model.BaseHandle, 0, 0);
}

} // namespace
