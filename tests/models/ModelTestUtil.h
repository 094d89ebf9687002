// ModelTestUtil.h
// Shared pieces of the model tests: the library started for a suite, a
// Direct3D 11 back end put in place for the recording back end to answer
// (the one test on Wine's device starts it itself), and models built by
// hand in real handles, as a model loader would fill them.

#ifndef ZQ_MODEL_TEST_UTIL_H
#define ZQ_MODEL_TEST_UTIL_H

#include "GraphicsTestUtil.h"
#include "ZqModel.h"
#include "ZqStandIn.h"

#include <gtest/gtest.h>

#include <vector>

// While it lives, the graphics core reports an active Direct3D 11 back end
// (the model and Live2D starts read that), the recording back end answering
// its calls; the stand-in record starts empty.
// A Direct3D 11 model platform that only notes its calls, under the names
// of the Direct3D 11 bodies.
struct ModelTest_Recording
{
	static int BeginModelDraw(ModelRecord *model)
	{
		StandIn_RecordCall("ZM1_D3D11_BeginModelDraw", (const void *)model);
		return 0;
	}
	static void DrawMesh(ModelMesh *mesh, int instance)
	{
		StandIn_RecordCall("ZM1_D3D11_DrawMesh", (const void *)mesh, instance);
	}
	static int EndModelDraw(void)
	{
		StandIn_RecordCall("ZM1_D3D11_EndModelDraw");
		return 0;
	}
	static int UpdateModelVertices(int32_t model)
	{
		StandIn_RecordCall("ZM1_D3D11_UpdateModelVertices", model);
		return 0;
	}
	static int SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag)
	{
		StandIn_RecordCall("ZM1_D3D11_SetupBaseVertexBuffers", base, flag, asyncFlag);
		return 0;
	}
	static int SetupModelVertexBuffers(int32_t model, int asyncFlag)
	{
		StandIn_RecordCall("ZM1_D3D11_SetupModelVertexBuffers", model, asyncFlag);
		return 0;
	}
	static int ReleaseMeshPlatformData(ModelBaseTriangleList *list)
	{
		StandIn_RecordCall("ZM1_D3D11_ReleaseMeshPlatformData", (const void *)list);
		return 0;
	}
	static int ReleaseBaseVertexBuffers(int32_t base)
	{
		StandIn_RecordCall("ZM1_D3D11_ReleaseBaseVertexBuffers", base);
		return 0;
	}
	static int ReleaseModelVertexBuffers(int32_t model)
	{
		StandIn_RecordCall("ZM1_D3D11_ReleaseModelVertexBuffers", model);
		return 0;
	}
	static int Terminate(void)
	{
		StandIn_RecordCall("ZM1_D3D11_Terminate");
		return 0;
	}
};

const ModelPlatform ModelTest_RecordingPlatform = {
	ModelTest_Recording::BeginModelDraw,           ModelTest_Recording::DrawMesh,
	ModelTest_Recording::EndModelDraw,             ModelTest_Recording::UpdateModelVertices,
	ModelTest_Recording::SetupBaseVertexBuffers,   ModelTest_Recording::SetupModelVertexBuffers,
	ModelTest_Recording::ReleaseMeshPlatformData,  ModelTest_Recording::ReleaseBaseVertexBuffers,
	ModelTest_Recording::ReleaseModelVertexBuffers, ModelTest_Recording::Terminate,
};

// Direct3D 11 as the active back end, its model bodies the recording ones.
class ModelTest_D3D11
{
public:
	ModelTest_D3D11()
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
		GraphicsSystem.HardwareRendering = 1;
		ZM1_SetPlatforms(&ModelTest_RecordingPlatform, NULL);
		StandIn_Clear();
	}
	~ModelTest_D3D11()
	{
		ZM1_SetPlatforms(NULL, NULL);
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.HardwareRendering = 0;
	}
};

// The library runs from the first test of a suite to its last, in a window
// of its own caption (no other test program's window has it).
class ModelSuiteTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqModelTest");
		SetScreenMode(1150, 720, 16, 60);
		ASSERT_EQ(0, InitializeLibrary());
	}

	static void TearDownTestSuite()
	{
		EXPECT_EQ(0, TerminateLibrary());
	}
};

// A node's draw material: opacity 1, visible, colour scales unset.
inline ModelDrawMaterial ModelTest_Material(void)
{
	ModelDrawMaterial material = {};
	material.Opacity = 1.0f;
	material.Visible = 1;
	return material;
}

// A hand-built model in real handles of types 13 and 14. Frames are given
// by their parent (-1 for top level) and mesh count; each node has one bit
// of a single change word (frames first, then meshes), and each frame's
// mask covers itself, its descendant frames and their meshes. Every mesh
// is opaque (blend mode 1, parameter 255, material without texture) with
// base material 0 until a test changes it.
struct ModelTest_Model
{
	int32_t BaseHandle = -1;
	int32_t Handle = -1;
	ModelBaseRecord *Base = nullptr;
	ModelRecord *Model = nullptr;
	std::vector<ModelBaseFrame> BaseFrames;
	std::vector<ModelBaseMesh> BaseMeshes;
	std::vector<ModelBaseMaterial> BaseMaterials;
	std::vector<ModelFrame> Frames;
	std::vector<ModelMesh> Meshes;
	std::vector<ModelMaterial> Materials;
	std::vector<ModelChangeBitMask> Masks;
	std::vector<std::vector<uint32_t>> MaskWords;
	uint32_t Word = 0;
	// One texture, for the tests that give the base and the model one.
	ModelBaseTexture BaseTextures[1] = {};
	ModelTexture Textures[1] = {};

	ModelTest_Model(const std::vector<int> &parents, const std::vector<int> &meshCounts, int materialCount = 1)
	{
		BaseHandle = Handle_Allocate(ZQ_HANDLETYPE_MODELBASE, 0, -1);
		Handle = Handle_Allocate(ZQ_HANDLETYPE_MODEL, 0, -1);
		Base = (ModelBaseRecord *)Handle_Lookup(BaseHandle);
		Model = (ModelRecord *)Handle_Lookup(Handle);
		if (Base == nullptr || Model == nullptr)
			return;
		size_t frameCount = parents.size(), meshCount = 0;
		for (int count : meshCounts)
			meshCount += (size_t)count;
		BaseFrames.resize(frameCount);
		BaseMeshes.resize(meshCount);
		BaseMaterials.resize((size_t)materialCount);
		Frames.resize(frameCount);
		Meshes.resize(meshCount);
		Materials.resize(meshCount);
		Masks.resize(frameCount + meshCount);
		MaskWords.resize(frameCount);

		Base->RefCount = 2;
		Base->FrameCount = (int32_t)frameCount;
		Base->Frames = BaseFrames.data();
		Base->MeshCount = (int32_t)meshCount;
		Base->Meshes = BaseMeshes.data();
		Base->MaterialCount = materialCount;
		Base->Materials = BaseMaterials.data();
		Base->FirstModel = Base->LastModel = Model;
		Base->ModelCount = 1;

		Model->Base = Base;
		Model->BaseHandle = BaseHandle;
		Model->Frames = Frames.data();
		Model->Meshes = Meshes.data();
		Model->DrawMaterial = ModelTest_Material();
		Model->ChangeWords = &Word;
		Model->ChangeWordCount = 1;

		size_t mesh = 0;
		for (size_t f = 0; f < frameCount; f++)
		{
			ModelFrame &frame = Frames[f];
			frame.Model = Model;
			frame.BaseFrame = &BaseFrames[f];
			frame.LocalWorldF.m[0][0] = frame.LocalWorldF.m[1][1] = frame.LocalWorldF.m[2][2] = 1.0f;
			frame.LocalWorldD.m[0][0] = frame.LocalWorldD.m[1][1] = frame.LocalWorldD.m[2][2] = 1.0;
			frame.DrawMaterial = frame.EffectiveMaterial = ModelTest_Material();
			frame.Meshes = Meshes.data() + mesh;
			BaseFrames[f].MeshCount = meshCounts[f];
			BaseFrames[f].Meshes = BaseMeshes.data() + mesh;
			BaseFrames[f].NoFrustumTest = 1;
			for (int i = 0; i < meshCounts[f]; i++, mesh++)
			{
				ModelMesh &m = Meshes[mesh];
				m.BaseMesh = &BaseMeshes[mesh];
				m.Frame = &frame;
				m.Material = &Materials[mesh];
				m.DrawMaterial = m.EffectiveMaterial = ModelTest_Material();
				m.DrawBlendMode = m.DrawBlendParam = -1;
				BaseMeshes[mesh].Material = &BaseMaterials[0];
				Materials[mesh].BaseMaterial = &BaseMaterials[0];
				Materials[mesh].Diffuse[3] = 1.0f;
				Materials[mesh].DrawBlendMode = 1;
				Materials[mesh].DrawBlendParam = 255;
				Materials[mesh].DiffuseTexture = -1;
				Masks[frameCount + mesh].Bit = 1u << (frameCount + mesh);
				m.Change = {&Masks[frameCount + mesh], &Word};
			}
		}
		// The tree, siblings in frame order.
		for (size_t f = 0; f < frameCount; f++)
		{
			ModelFrame *parent = parents[f] >= 0 ? &Frames[(size_t)parents[f]] : nullptr;
			Frames[f].Parent = parent;
			ModelFrame **link = parent != nullptr ? &parent->FirstChild : &Model->FirstTopFrame;
			while (*link != nullptr)
				link = &(*link)->Next;
			*link = &Frames[f];
		}
		// Each frame's bit and mask: itself, every frame below it and the
		// meshes of all of them.
		for (size_t f = 0; f < frameCount; f++)
		{
			uint32_t mask = 0;
			for (size_t g = 0; g < frameCount; g++)
			{
				bool below = false;
				for (const ModelFrame *p = &Frames[g]; p != nullptr && !below; p = p->Parent)
					below = p == &Frames[f];
				if (!below)
					continue;
				mask |= 1u << g;
				for (int i = 0; i < BaseFrames[g].MeshCount; i++)
					mask |= Masks[frameCount + (size_t)(Frames[g].Meshes - Meshes.data()) + (size_t)i].Bit;
			}
			MaskWords[f] = {mask};
			Masks[f] = {1u << f, 1, MaskWords[f].data()};
			Frames[f].Change = {&Masks[f], &Word};
		}
	}

	// The mesh index of a mesh pointer.
	int IndexOf(const void *mesh) const
	{
		return (int)((const ModelMesh *)mesh - Meshes.data());
	}
};

// The mesh indices the recording ZM1_D3D11_DrawMesh was called with, in
// order.
inline std::vector<int> ModelTest_DrawnMeshes(const ModelTest_Model &model)
{
	std::vector<int> drawn;
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
		if (std::string("ZM1_D3D11_DrawMesh") == StandIn_GetName(i))
		{
			int32_t count = 0;
			const uint64_t *values = StandIn_GetValues(i, &count);
			drawn.push_back(model.IndexOf((const void *)(uintptr_t)values[0]));
		}
	return drawn;
}

#endif
