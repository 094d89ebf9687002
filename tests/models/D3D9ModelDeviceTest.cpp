// The Direct3D 9 model bodies on the fake device: the shared buffers of a
// model base (what they hold, the undo of a failed build, the rebuild after
// a release), the fixed-function draw with its toon outline, and instance
// batches on the shader path.

#include "ModelFixtures.h"
#include "ModelTestUtil.h"

#include "../d3d9/D3D9TestUtil.h"
#include "RecordingBackEnd.h"
#include "ZqModelD3D9.h"

#include <string.h>

#include <memory>
#include <vector>

namespace
{

// The fake device with the two indexed draws noted; a user-pointer draw
// keeps a copy of its vertices.
class ModelFakeDevice : public FakeD3D9Device
{
public:
	// One entry per user-pointer draw, in draw order. Tests clear it together with Calls, so that
	// entry n belongs to the nth recorded DrawIndexedPrimitiveUP.
	std::vector<std::vector<uint8_t>> UserVertices;

	HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
	                                               UINT vertices, UINT startIndex, UINT primitives) override
	{
		// The order of these values is relied on by the tests: index 3 is the vertex count and
		// index 5 the primitive count.
		return Record("DrawIndexedPrimitive",
		              { (uint64_t)type, (uint64_t)baseVertex, minIndex, vertices, startIndex, primitives });
	}
	HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices,
	                                                 UINT primitives, const void *, D3DFORMAT format,
	                                                 const void *data, UINT stride) override
	{
		const uint8_t *bytes = (const uint8_t *)data;
		UserVertices.emplace_back(bytes, bytes + (size_t)vertices * stride);
		// The index and vertex pointers are left out of the record, as they differ between runs;
		// what remains can be compared as a whole list.
		return Record("DrawIndexedPrimitiveUP", { (uint64_t)type, minIndex, vertices, primitives, (uint64_t)format,
		                                          stride });
	}
};

const DWORD FakeShaderCode[4] = { 0xFFFE0200u, 0, 0, 0x0000FFFFu };

// Puts the fake device into the back end's global state, so that the model module runs its
// Direct3D 9 bodies without a real device. TearDown ends the module and the back end, then
// requires that no fake object is left.
class ModelD3D9Device : public ModelSuiteTest
{
protected:
	ModelFakeDevice Device;
	int32_t SavedKind = 0;
	int32_t SavedShaders = 0;
	int LiveBefore = 0;
	// What the handles of a test point into, kept until the module's end
	// has deleted them.
	std::vector<std::shared_ptr<void>> Kept;

	// Takes ownership of the object and returns a reference to it. A shared_ptr<void> remembers
	// how to delete the original type, so unlike types fit in one vector, and growth of the vector
	// moves the pointers but not the objects, leaving earlier references valid.
	template <typename T> T &Keep(T *object)
	{
		Kept.emplace_back(object);
		return *object;
	}

	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		SavedKind = GraphicsApiKind;
		SavedShaders = GraphicsSystem.ShadersUsable;
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
		GraphicsSystem.HardwareRendering = 1;
		GraphicsSystem.ShadersUsable = 1;
		Device.AddRef();
		D3D9Platform.Device = &Device;
		D3D9Device.Caps = Device.Caps;
		D3D9Device.TextureStageCount = 8;
		D3D9Device.StageTempRegister = 1;
		D3D9Device.VertexShader20 = D3D9Device.PixelShader20 = 1;
		// The back end's own platform functions answer through the recording
		// back end; it reports the device there.
		RecordingBackEnd_SetAnswer("DeviceExists", 1);
		ASSERT_EQ(0, ZM1_InitializeSystem());
		// Taken after the module has started, so that whatever its start creates is not mistaken
		// for a model buffer in the later comparisons.
		LiveBefore = Device.LiveObjects;
		StandIn_Clear();
	}

	void TearDown() override
	{
		// The module ends first, while the objects its handles point into are still held by Kept.
		EXPECT_EQ(0, ZM1_TerminateSystem());
		Kept.clear();
		RecordingBackEnd_SetAnswer("DeviceExists", 0);
		D3D9_Shader_SetModelCode(0, 320, NULL);
		D3D9_Shader_SetModelCode(1, 0, NULL);
		D3D9_Shader_Terminate();
		D3D9_State_ForgetDeviceObjects();
		D3D9_Dev_Release();
		// The comparison is with 0 and not with LiveBefore, because by now objects made during the
		// module's start must be gone as well.
		EXPECT_EQ(0, Device.LiveObjects) << "objects of the fake device left";
		GraphicsApiKind = SavedKind;
		GraphicsSystem.HardwareRendering = 0;
		GraphicsSystem.ShadersUsable = SavedShaders;
		D3D9Test_ResetBackEnd();
	}

	size_t Count(const char *method) const
	{
		return Device.CountOf(method);
	}
};

// A base of two lists: the cube (rigid) and the skinned strip.
struct TwoListBase
{
	ModelFixture Cube;
	ModelFixture Strip;
	std::vector<ModelBaseTriangleList> Lists;
	std::unique_ptr<ModelTest_Model> Model;

	// Lists holds copies of the two list records, and the base points into that vector. A build
	// therefore sets Buffer in Lists, not in Cube.List or Strip.List, and resizing Lists would
	// leave the base with a dangling pointer. Model is declared last, so it is destroyed before
	// the data it refers to.
	TwoListBase()
	{
		ModelFixture_Cube(&Cube);
		ModelFixture_SkinnedStrip(&Strip, 1);
		Lists = { Cube.List, Strip.List };
		Model.reset(new ModelTest_Model({ -1 }, { 0 }));
		Model->Base->TriangleListCount = 2;
		Model->Base->TriangleLists = Lists.data();
	}

	ModelBaseRecord *Base() const
	{
		return Model->Base;
	}
};

std::vector<uint8_t> BufferBytes(IDirect3DVertexBuffer9 *buffer)
{
	// The cast holds only for buffers made by the fake device. The result is a copy, so it stays
	// as it was if the buffer is later rewritten or released.
	return static_cast<FakeD3D9VertexBuffer *>(buffer)->Data;
}

} // namespace

TEST_F(ModelD3D9Device, BaseBuffersHoldEveryListInItsLayout)
{
	TwoListBase &model = Keep(new TwoListBase);
	ASSERT_EQ(0, ZM1_HardwareSetupBaseVertexBuffers(model.Model->BaseHandle, 1, 0));
	ASSERT_EQ(1, model.Base()->VertexBuffersBuilt);
	EXPECT_EQ(2u, Count("CreateVertexBuffer"));
	EXPECT_EQ(2u, Count("CreateIndexBuffer"));

	for (const ModelBaseTriangleList &list : model.Lists)
	{
		SCOPED_TRACE(list.Kind == 0 ? "cube" : "strip");
		ASSERT_NE(nullptr, list.Buffer);
		ModelVertexBufferD3D9 *platform = list.Buffer->Platform;
		ASSERT_NE(nullptr, platform->VertexBuffer);
		ASSERT_NE(nullptr, platform->IndexBuffer);
		EXPECT_EQ(nullptr, list.Buffer->LockedVertices) << "unlocked after the fill";
		std::vector<uint8_t> expected((size_t)(list.Buffer->Stride * list.VertexCount));
		// The expected bytes come from the module's own packing function. The comparison thus
		// shows that the buffer received what the packer produces, in full length, but says
		// nothing about whether the packed layout itself is right.
		ZM1_D3D9_PackListVertices(&list, 0, expected.data());
		EXPECT_EQ(expected, BufferBytes(platform->VertexBuffer));
		std::vector<uint8_t> indices = static_cast<FakeD3D9IndexBuffer *>(platform->IndexBuffer)->Data;
		// Indices take 2 bytes each. The size must match before the memcmp, which would otherwise
		// read past the shorter array.
		ASSERT_EQ((size_t)list.IndexCount * 2, indices.size());
		EXPECT_EQ(0, memcmp(list.Indices, indices.data(), indices.size()));
	}

	Device.Calls.clear();
	ZM1_HardwareSetupBaseVertexBuffers(model.Model->BaseHandle, 1, 0);
	EXPECT_EQ(0u, Count("CreateVertexBuffer")) << "a second build does nothing";

	EXPECT_EQ(0, ZM1_HardwareReleaseBaseVertexBuffers(model.Model->BaseHandle));
	EXPECT_EQ(0, model.Base()->VertexBuffersBuilt);
	EXPECT_EQ(LiveBefore, Device.LiveObjects);
	EXPECT_EQ(nullptr, model.Lists[0].Buffer);
	ZM1_HardwareSetupBaseVertexBuffers(model.Model->BaseHandle, 1, 0);
	EXPECT_EQ(1, model.Base()->VertexBuffersBuilt) << "a release then a build builds again";
	// The call record was last cleared before the build that did nothing, so these two creations
	// belong to the rebuild.
	EXPECT_EQ(2u, Count("CreateVertexBuffer"));
}

TEST_F(ModelD3D9Device, FailedOrShaderlessBuildsKeepOnlyWhatCanBeDrawn)
{
	{
		SCOPED_TRACE("the second index buffer fails");
		TwoListBase &model = Keep(new TwoListBase);
		int indexBuffers = 0;
		Device.FailIf = [&indexBuffers](const FakeD3D9Call &call) {
			// The counter advances only for index buffers, because && stops at any other method.
			// The first creation gives 1 and succeeds, the second gives 2 and fails, so there are
			// finished buffers to undo.
			return call.Method == "CreateIndexBuffer" && ++indexBuffers == 2;
		};
		ZM1_HardwareSetupBaseVertexBuffers(model.Model->BaseHandle, 1, 0);
		// The lambda refers to the local counter, so it must be removed before this scope ends.
		Device.FailIf = nullptr;
		EXPECT_EQ(0, model.Base()->VertexBuffersBuilt);
		EXPECT_EQ(0, model.Base()->VertexBufferTotal);
		EXPECT_EQ(LiveBefore, Device.LiveObjects) << "every buffer made is released";
		for (const ModelBaseTriangleList &list : model.Lists)
			EXPECT_EQ(nullptr, list.Buffer);
	}
	{
		SCOPED_TRACE("a device without shaders");
		GraphicsSystem.ShadersUsable = 0;
		TwoListBase &model = Keep(new TwoListBase);
		ZM1_HardwareSetupBaseVertexBuffers(model.Model->BaseHandle, 1, 0);
		EXPECT_EQ(1, model.Base()->VertexBuffersBuilt);
		// Leaving out the skinned list does not count as a failure: the base is marked as built
		// with one buffer in total, unlike the failed build above, which ends with neither.
		EXPECT_EQ(1, model.Base()->VertexBufferTotal);
		EXPECT_NE(nullptr, model.Lists[0].Buffer) << "the rigid list keeps its buffer";
		EXPECT_EQ(nullptr, model.Lists[1].Buffer) << "the skinned list draws on the fixed-function path";
		EXPECT_EQ(0, ZM1_HardwareReleaseBaseVertexBuffers(model.Model->BaseHandle));
		GraphicsSystem.ShadersUsable = 1;
	}
}

// Draws a quad straight from zeroed records, without a model handle or shared buffers, so the
// vertices reach the device through user-pointer draws. The cases vary alpha and outline width to
// give two, zero and one draw.
TEST_F(ModelD3D9Device, FixedFunctionToonDrawWithItsOutline)
{
	GraphicsSystem.ShadersUsable = 0;
	// One white directional light shining along +z, onto the quad's face.
	int32_t savedLights = GraphicsSystem.Lights.PackedCount;
	GraphicsSystem.Lights.PackedCount = 1;
	D3D9State.Lights[0].Type = 3;
	D3D9State.Lights[0].Direction = { 0, 0, 1 };
	const float white[4] = { 1, 1, 1, 1 };
	// The light is split over two places: its type and direction are in D3D9State, while its white
	// colour is supplied as a vertex shader constant even though no shader is used.
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 0, 16, white, 1, 1);
	ModelRecord record = {};
	ModelBaseRecord base = {};
	record.Base = &base;
	struct Case
	{
		const char *Name;
		float Alpha, Width, MinWidth;
		size_t Draws;
	} cases[] = {
		{ "a toon quad and its outline", 1.0f, 0.1f, 0.0f, 2 },
		{ "an invisible mesh draws nothing, not even its outline", 0.0f, 0.1f, 0.0f, 0 },
		{ "no outline width and no minimum", 1.0f, 0.0f, 0.0f, 1 },
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ModelFixture quad;
		ModelFixture_ToonQuad(&quad);
		ModelFixture_Attach(&quad, &record);
		quad.Material.Diffuse[3] = c.Alpha;
		quad.Material.OutlineWidth = c.Width;
		quad.Material.OutlineMinWidth = c.MinWidth;
		Device.Calls.clear();
		Device.UserVertices.clear();
		// The counter runs on over the cases, so the difference is compared with the draws of this
		// case.
		int before = GraphicsSystem.DrawCallsThisFrame;
		ZM1_D3D9_BeginModelDraw(&record);
		ZM1_HardwareDrawMesh(&quad.Mesh, -1);
		std::vector<FakeD3D9Call> draws = Device.CallsOf("DrawIndexedPrimitiveUP");
		// Stops the test on a mismatch, since the checks below index into draws and UserVertices
		// by these counts.
		ASSERT_EQ(c.Draws, draws.size());
		EXPECT_EQ((int)c.Draws, GraphicsSystem.DrawCallsThisFrame - before);
		if (c.Draws > 0)
		{
			// The mesh pass: 4 vertices of (1 + 4) x 16 bytes, 2 triangles.
			EXPECT_EQ((std::vector<uint64_t>{ D3DPT_TRIANGLELIST, 0, 4, 2, D3DFMT_INDEX16, 80 }), draws[0].Values);
			const uint8_t *first = Device.UserVertices[0].data();
			float lit[2];
			// The shade starts at byte 48 of the 80-byte vertex. Light along (0, 0, 1) meets the
			// normal (0, 0, -1) head on, which gives the full factor of 1.
			memcpy(lit, first + 48, 8);
			EXPECT_FLOAT_EQ(1.0f, lit[0]) << "the lit shade sits in texture set 1";
			EXPECT_FLOAT_EQ(1.0f, lit[1]);
		}
		if (c.Draws > 1)
		{
			// The outline: pushed out along the normal (0, 0, -1) by the
			// effective width, in the outline colour, opaque.
			EXPECT_EQ((std::vector<uint64_t>{ D3DPT_TRIANGLELIST, 0, 4, 2, D3DFMT_INDEX16, 16 }), draws[1].Values);
			// An outline vertex is 16 bytes, 12 for the position and 4 for the colour. The outline
			// is drawn after the mesh, so the last SetFVF is the one that applies to it.
			EXPECT_EQ((uint64_t)(D3DFVF_XYZ | D3DFVF_DIFFUSE), Device.ValuesOf("SetFVF", {}).back());
			const uint8_t *outline = Device.UserVertices[1].data();
			for (int v = 0; v < 4; v++)
			{
				float p[3];
				uint32_t color;
				memcpy(p, outline + v * 16, 12);
				memcpy(&color, outline + v * 16 + 12, 4);
				// The normal has no x or y part, so those two must match the source exactly. For z
				// the sign is checked, not the distance.
				EXPECT_EQ(quad.Positions[(size_t)v].x, p[0]);
				EXPECT_EQ(quad.Positions[(size_t)v].y, p[1]);
				EXPECT_LT(p[2], 0.0f) << "pushed towards -z";
				// A Direct3D colour in ARGB order: full alpha and full red.
				EXPECT_EQ(0xFFFF0000u, color);
			}
		}
		// The fixture is a local of the loop body, so its platform data is released before it goes
		// out of scope.
		ZM1_D3D9_ReleaseMeshPlatformData(&quad.List);
	}
	GraphicsSystem.Lights.PackedCount = savedLights;
}

// Draws ten instances of a strip whose buffer holds four copies, giving batches of 4, 4 and 2. The
// batch sizes are read from the draw arguments, and the matrices of the last batch from the shader
// constants.
TEST_F(ModelD3D9Device, InstancesAreDrawnInBatchesOfTheirCopies)
{
	D3D9_Shader_SetModelCode(0, 320, FakeShaderCode);
	D3D9_Shader_SetModelCode(1, 0, FakeShaderCode);

	ModelFixture &strip = Keep(new ModelFixture);
	ModelFixture_MultiInstanceStrip(&strip, 4);
	ModelTest_Model *model = &Keep(new ModelTest_Model({ -1 }, { 0 }));
	ModelBaseRecord *base = model->Base;
	base->MultiInstance = 1;
	base->MatricesPerInstance = 2;
	base->TriangleListCount = 1;
	base->TriangleLists = &strip.List;
	ModelFixture_Attach(&strip, model->Model);
	// The model's matrix array: one 96-byte entry per bone.
	DoubleMatrix3x4 *entries = Keep(new std::vector<DoubleMatrix3x4>(2)).data();
	// The frame reaches its matrices through a table of pointers, one per bone, aimed at the
	// model's own array. Both vectors must stay unchanged in size while the model is in use.
	strip.SkinningTable = { &entries[0], &entries[1] };
	strip.Frame.SkinningMatrices = strip.SkinningTable.data();
	model->Model->MatrixBase = entries;
	// Ten instances, each bone's matrix moved by (instance, bone, 0).
	std::vector<FloatMatrix3x4> &instances = Keep(new std::vector<FloatMatrix3x4>(20));
	for (int i = 0; i < 10; i++)
		for (int bone = 0; bone < 2; bone++)
		{
			// The matrices lie flat with two per instance, matching MatricesPerInstance: instance
			// 3, bone 1 is entry 7. The translation is in column 3, where the instance number goes
			// into x and the bone number into y.
			FloatMatrix3x4 &m = instances[(size_t)(i * 2 + bone)];
			m = {};
			m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
			m.m[0][3] = (float)i;
			m.m[1][3] = (float)bone;
		}
	model->Model->InstanceCount = 10;
	model->Model->InstanceMatrices = instances.data();

	ZM1_HardwareSetupBaseVertexBuffers(model->BaseHandle, 1, 0);
	ASSERT_NE(nullptr, strip.List.Buffer);
	// Leaves the buffer build out of the record, so that what follows comes from the draw alone.
	Device.Calls.clear();
	ZM1_D3D9_BeginModelDraw(model->Model);
	ZM1_HardwareDrawMesh(&strip.Mesh, -1);

	std::vector<FakeD3D9Call> draws = Device.CallsOf("DrawIndexedPrimitive");
	ASSERT_EQ(3u, draws.size()) << "10 instances, 4 per draw";
	const uint64_t instancesPerDraw[3] = { 4, 4, 2 };
	for (int d = 0; d < 3; d++)
	{
		// One copy of the strip has 6 vertices and 4 triangles. A full batch is therefore 24
		// vertices and 16 triangles, and the last one 12 and 8.
		EXPECT_EQ(instancesPerDraw[d] * 6, draws[(size_t)d].Values[3]) << "vertices of draw " << d;
		EXPECT_EQ(instancesPerDraw[d] * 4, draws[(size_t)d].Values[5]) << "triangles of draw " << d;
	}
	// The last batch's matrices: instances 8 and 9, two bones each, from
	// register 94.
	std::vector<FakeD3D9Call> constants = Device.CallsOf("SetVertexShaderConstantF");
	const FakeD3D9Call *last = nullptr;
	// The loop runs to the end without a break, because earlier batches write to the same register
	// and the final upload is the one wanted.
	for (const FakeD3D9Call &call : constants)
		if (call.Values[0] == ZQ_MODEL_D3D9_MATRIX_REGISTER)
			last = &call;
	ASSERT_NE(nullptr, last);
	// Two instances of two bones with three rows each make 12 registers, the least that the last
	// batch has to upload.
	ASSERT_GE(last->Values[1], 12u);
	for (int i = 0; i < 2; i++)
		for (int bone = 0; bone < 2; bone++)
		{
			// The recorded values start with the register and the count, so the floats begin at
			// index 2, with 12 per matrix. For the second instance and bone 1, row0 is 2 + 3 * 12
			// = 38, which puts x at 41 and y at 45.
			size_t row0 = 2 + (size_t)((i * 2 + bone) * 3) * 4;
			EXPECT_EQ(FakeD3D9_FloatBits((float)(8 + i)), last->Values[row0 + 3]) << "instance " << 8 + i;
			EXPECT_EQ(FakeD3D9_FloatBits((float)bone), last->Values[row0 + 4 + 3]) << "bone " << bone;
		}
	EXPECT_EQ(0, ZM1_HardwareReleaseBaseVertexBuffers(model->BaseHandle));
}

TEST_F(ModelD3D9Device, ShapeUpdatesRewriteTheModelsOwnBuffer)
{
	// The toon quad as the one mesh of a model, with one shape that lifts
	// vertex 2 by (0, 0, 1).
	ModelFixture &quad = Keep(new ModelFixture);
	ModelTest_Model &model = Keep(new ModelTest_Model({ -1 }, { 1 }));
	ModelFixtureShape &shape = Keep(new ModelFixtureShape);
	ModelFixture_ShapeQuad(&quad, &model, &shape, { 2, { 0, 0, 1 }, { 0, 0, 0 } }, 0.0f);
	// A separate copy of the vertices for the module to write the shaped result into. The test can
	// then check both this memory and the device buffer against the unshaped positions.
	std::vector<ModelFixtureBlock> &shapeSource = Keep(new std::vector<ModelFixtureBlock>(quad.Source));
	quad.ListState.ShapeSource = shapeSource.data();

	ZM1_HardwareSetupBaseVertexBuffers(model.BaseHandle, 1, 0);
	ASSERT_NE(nullptr, quad.ListState.DynamicBuffer) << "a shape mesh gets a buffer of its own";
	EXPECT_EQ(1, model.Model->ShapesNeedUpdate);

	// Vertex 2 moves by (0, 0, 1) times the rate, so Lifted equals the rate wherever the shape
	// counts. The cases share one model, which also shows that updates start from the base: after
	// 0.5, a rate of 0.25 must give 0.25 and not 0.75.
	struct Case
	{
		const char *Name;
		int Kind;
		float Rate;
		uint8_t ShapeOff;
		float Lifted;
	} cases[] = {
		{ "rate kind 1", 1, 0.5f, 0, 0.5f },
		{ "rate kind 0, no animation adds to it", 0, 0.25f, 0, 0.25f },
		{ "a rate below 1e-7 keeps the base", 1, 1e-8f, 0, 0.0f },
		{ "another rate kind skips the shape", 2, 0.5f, 0, 0.0f },
		{ "shapes off", 1, 0.5f, 1, 0.0f },
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		shape.Rate.Kind = c.Kind;
		shape.Rate.Rate = c.Rate;
		model.Model->ShapeOff = c.ShapeOff;
		// The rate was written directly into the record, so the marks that request an update are
		// raised by hand, on the model and on the frame. The update clears the model's mark.
		model.Model->ShapesNeedUpdate = 1;
		model.Frames[0].ShapeChanged = 1;
		EXPECT_EQ(0, ZM1_HardwareUpdateModelVertices(model.Handle));
		EXPECT_EQ(0, model.Model->ShapesNeedUpdate);
		const std::vector<uint8_t> &bytes =
			static_cast<FakeD3D9VertexBuffer *>((IDirect3DVertexBuffer9 *)quad.ListState.DynamicBuffer)->Data;
		// The model's own buffer is read with the stride of the shared one, so the two must have
		// the same layout.
		int stride = quad.List.Buffer->Stride;
		for (int v = 0; v < 4; v++)
		{
			FloatVector expected = quad.Positions[(size_t)v];
			if (v == 2)
				expected.z += c.Lifted;
			FloatVector written;
			memcpy(&written, bytes.data() + v * stride, 12);
			EXPECT_FLOAT_EQ(expected.z, written.z) << "buffer vertex " << v;
			FloatVector source;
			// A vertex takes two blocks in the source, with the position at the start of the
			// first, so vertex 2 is read from block 4.
			memcpy(&source, shapeSource[(size_t)v * 2].Bytes, 12);
			EXPECT_FLOAT_EQ(expected.z, source.z) << "shape source vertex " << v;
		}
	}
}

TEST_F(ModelD3D9Device, ListsWithMoreBonesThanRegistersDrawOnTheFixedFunctionPath)
{
	D3D9_Shader_SetModelCode(0, 320, FakeShaderCode);
	D3D9_Shader_SetModelCode(1, 0, FakeShaderCode);
	struct Case
	{
		int Bones;
		size_t Indexed, UserPointer;
	} cases[] = { { 54, 1, 0 }, { 55, 0, 1 } };
	// The matrices start at register 94 and take three registers per bone. With 54 bones they end
	// exactly at 94 + 162 = 256, the number of constant registers in shader model 2; with 55 they
	// would need 259.
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.Bones << " bones");
		ModelFixture &strip = Keep(new ModelFixture);
		ModelFixture_SkinnedStrip(&strip, 1);
		strip.Bones.assign((size_t)c.Bones, 1);
		// The assign may have moved the vector's storage, so the list's pointer is set again along
		// with the count. The bone values are equal, as the number of bones is what matters here.
		strip.List.Bones = strip.Bones.data();
		strip.List.BoneCount = c.Bones;
		ModelTest_Model &model = Keep(new ModelTest_Model({ -1 }, { 0 }));
		model.Base->TriangleListCount = 1;
		model.Base->TriangleLists = &strip.List;
		ModelFixture_Attach(&strip, model.Model);
		ZM1_HardwareSetupBaseVertexBuffers(model.BaseHandle, 1, 0);
		// The buffer is required for both cases, so the choice of path is made when drawing, not
		// when building.
		ASSERT_NE(nullptr, strip.List.Buffer);
		Device.Calls.clear();
		ZM1_D3D9_BeginModelDraw(model.Model);
		ZM1_HardwareDrawMesh(&strip.Mesh, -1);
		EXPECT_EQ(c.Indexed, Count("DrawIndexedPrimitive"));
		EXPECT_EQ(c.UserPointer, Count("DrawIndexedPrimitiveUP"));
		EXPECT_EQ(0, ZM1_HardwareReleaseBaseVertexBuffers(model.BaseHandle));
	}
}

namespace
{

// The model buffers across a new device, on the platform's own Direct3D 9
// (Wine's): they live in the default pool of the device that made them.
class ModelD3D9NewDevice : public ModelSuiteTest
{
protected:
	D3D9TestScreen Screen;
	int32_t SavedKind = 0;
	int32_t SavedHardware = 0;
	std::unique_ptr<TwoListBase> Model;

	// The screen and the global settings are saved before the back end starts and changes them.
	// The model module starts last, on a finished device, and ends first in TearDown.
	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		Screen = D3D9TestScreen::Save();
		SavedKind = GraphicsApiKind;
		SavedHardware = GraphicsSystem.HardwareRendering;
		ASSERT_EQ(0, D3D9_Hardware_Initialize());
		ASSERT_EQ(0, D3D9_Hardware_SetupBaseState());
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
		ASSERT_EQ(0, ZM1_InitializeSystem());
	}

	void TearDown() override
	{
		EXPECT_EQ(0, ZM1_TerminateSystem());
		Model.reset();
		D3D9_Hardware_ReleaseSysMemPools();
		D3D9_Hardware_Terminate();
		EXPECT_EQ(0, D3D9_GetLiveObjectTotal()) << "references the back end did not give back";
		GraphicsApiKind = SavedKind;
		GraphicsSystem.HardwareRendering = SavedHardware;
		Screen.Restore();
		D3D9Test_ResetBackEnd();
	}

	static IDirect3DDevice9 *DeviceOf(IDirect3DVertexBuffer9 *buffer)
	{
		IDirect3DDevice9 *device = NULL;
		if (buffer == NULL || FAILED(buffer->GetDevice(&device)) || device == NULL)
			return NULL;
		// GetDevice adds a reference, which is given back at once so that the live object count in
		// TearDown is not disturbed. The result is good for comparing addresses, not for keeping.
		device->Release();
		return device;
	}
};

} // namespace

TEST_F(ModelD3D9NewDevice, BuffersGoWithTheOldDeviceAndComeBackOnTheNewOne)
{
	Model.reset(new TwoListBase);
	ASSERT_EQ(0, ZM1_HardwareSetupBaseVertexBuffers(Model->Model->BaseHandle, 1, 0));
	ASSERT_EQ(1, Model->Base()->VertexBuffersBuilt);
	// The list record belongs to the test and outlives both devices, so this reference stays
	// valid. Its Buffer pointer does not, and is read afresh after the device change.
	ModelBaseTriangleList &cube = Model->Lists[0];
	ASSERT_NE(nullptr, cube.Buffer);
	EXPECT_EQ(D3D9Platform.Device, DeviceOf(cube.Buffer->Platform->VertexBuffer));

	// The back end's end takes the buffers with it.
	ASSERT_EQ(0, D3D9_Hardware_RecreateDevice(0, -1, -1, -1, -1));
	ASSERT_NE(nullptr, D3D9Platform.Device);
	ASSERT_EQ(1, Model->Base()->VertexBuffersBuilt) << "built again on the new device";
	ASSERT_NE(nullptr, cube.Buffer);
	ASSERT_NE(nullptr, cube.Buffer->Platform->VertexBuffer);
	EXPECT_EQ(D3D9Platform.Device, DeviceOf(cube.Buffer->Platform->VertexBuffer));
	// The skinned list has a buffer only where shaders are usable, which depends on the real
	// device, so its absence is accepted.
	if (Model->Lists[1].Buffer != nullptr)
	{
		EXPECT_EQ(D3D9Platform.Device, DeviceOf(Model->Lists[1].Buffer->Platform->VertexBuffer));
	}

	// And the last end leaves none behind.
	D3D9_TerminateBackEnd();
	// The model module is still running at this point; ending the back end by itself has to clear
	// the built mark and the list's pointer.
	EXPECT_EQ(0, Model->Base()->VertexBuffersBuilt);
	EXPECT_EQ(nullptr, cube.Buffer);
}
