// The model module: its start and end under each back end, the draw lists
// a model draw makes, the draw-material refresh, the semi-transparency
// rules, the releases and delete callbacks, and the built-in pictures.

#include "ModelFixtures.h"
#include "ModelTestUtil.h"

#include "GraphTestUtil.h"

#include <string.h>

#include <memory>
#include <string>
#include <utility>

namespace
{

// Started under a Direct3D 11 back end for each test; the models a test
// makes go with the module's end.
class ModelModule : public ModelSuiteTest
{
protected:
	// The back end has to be in place before the module starts, because a start under the software
	// renderer registers neither handle type. The last step empties the call record, so a test
	// reads only the calls it causes itself.
	void SetUp() override
	{
		Device.reset(new ModelTest_D3D11);
		ASSERT_EQ(0, ZM1_InitializeSystem());
		ASSERT_EQ(1, ZM1_IsStarted());
		StandIn_Clear();
	}

	// The order matters. The module ends while the recording platform is still set and while
	// Models is alive, because the records being deleted point into the frame, mesh and mask
	// vectors each ModelTest_Model owns. Clearing Models first would leave the module walking
	// freed arrays.
	void TearDown() override
	{
		EXPECT_EQ(0, ZM1_TerminateSystem());
		Models.clear();
		Device.reset();
	}

	// Each model is held through a pointer so that it keeps its address when the vector grows: its
	// records point at members such as Word and BaseTextures, and tests keep the returned
	// reference across further calls. A failed allocation is reported with EXPECT, since a gtest
	// ASSERT cannot be used in a function that returns a value.
	ModelTest_Model &Make(const std::vector<int> &parents, const std::vector<int> &meshCounts, int materials = 1)
	{
		Models.emplace_back(new ModelTest_Model(parents, meshCounts, materials));
		EXPECT_NE(nullptr, Models.back()->Model);
		return *Models.back();
	}

	std::unique_ptr<ModelTest_D3D11> Device;
	std::vector<std::unique_ptr<ModelTest_Model>> Models;
};

// Sixteen bytes are enough to hold the one link pointer the block-list test writes. What matters
// otherwise is that the block counts in Mem_GetAllocCount, so a release that misses it shows up.
void *Block(void)
{
	return Mem_Allocate(16, __FILE__, __LINE__);
}

} // namespace

TEST_F(ModelSuiteTest, SoftwareRendererRegistersNothing)
{
	// The library's start ran with the software renderer.
	EXPECT_EQ(0, ZM1_IsStarted());
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_MODELBASE)->Initialized);
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_MODEL)->Initialized);
	StandIn_Clear();
	EXPECT_EQ(0, ZM1_InitializeSystem());
	EXPECT_EQ(0, Handle_GetTypeRecord(ZQ_HANDLETYPE_MODEL)->Initialized);
	EXPECT_EQ(0, ZM1_IsDeferredDrawPending());
	EXPECT_EQ(0, ZM1_FlushDeferredDraw());
	// Of the passes over all handles, only the setup reports the missing type with -1; the release
	// and delete passes find nothing to do and return 0.
	EXPECT_EQ(-1, ZM1_SetupAllVertexBuffers(0)) << "no model base type";
	EXPECT_EQ(0, ZM1_ReleaseAllVertexBuffers());
	EXPECT_EQ(0, ZM1_DeleteAllModels());
	EXPECT_EQ(0, ZM1_TerminateSystem());
	EXPECT_EQ(0, StandIn_GetCount()) << "no back-end body ran";
	ModelRecord model = {};
	EXPECT_EQ(-1, ZM1_DrawModelNow(&model));
}

TEST_F(ModelSuiteTest, Direct3D11StartRegistersBothTypesUntilTheEnd)
{
	{
		// The inner block ends this device before the next one is made, so its destructor takes
		// the recording platform away and the second half does not start with it still set.
		ModelTest_D3D11 device;
		ASSERT_EQ(0, ZM1_InitializeSystem());
		EXPECT_EQ(0, ZM1_InitializeSystem()) << "a second start changes nothing";
		HandleTypeRecord *base = Handle_GetTypeRecord(ZQ_HANDLETYPE_MODELBASE);
		HandleTypeRecord *model = Handle_GetTypeRecord(ZQ_HANDLETYPE_MODEL);
		EXPECT_EQ(1, base->Initialized);
		EXPECT_EQ(1, model->Initialized);
		EXPECT_EQ(32768, base->MaxCount);
		EXPECT_EQ((int32_t)sizeof(ModelRecord), model->RecordSize);
		StandIn_Clear();
		EXPECT_EQ(0, ZM1_SetupAllVertexBuffers(0)) << "no model bases";
		EXPECT_EQ(std::vector<std::string>({"D3D11_Hardware_FlushVertices"}), GraphicsTest_Calls())
			<< "the batched vertices are drawn first";
		StandIn_Clear();
		EXPECT_EQ(0, ZM1_TerminateSystem());
		EXPECT_EQ(std::vector<std::string>({"ZM1_D3D11_Terminate"}), GraphicsTest_Calls());
		// The type records themselves outlast the registration, so the pointers taken before the
		// end can still be read here.
		EXPECT_EQ(0, base->Initialized);
		EXPECT_EQ(0, model->Initialized);
		EXPECT_EQ(0, ZM1_IsStarted());
	}
	{
		// Direct3D 9 has no terminate body.
		GraphicsTest_FakeDevice device;
		ASSERT_EQ(0, ZM1_InitializeSystem());
		EXPECT_EQ(1, Handle_GetTypeRecord(ZQ_HANDLETYPE_MODEL)->Initialized);
		EXPECT_EQ(0, ZM1_TerminateSystem());
		EXPECT_EQ(std::vector<std::string>(), GraphicsTest_Calls());
	}
}

TEST_F(ModelModule, VertexBufferPassesVisitBasesThenModels)
{
	ModelTest_Model &a = Make({-1}, {1});
	ModelTest_Model &b = Make({-1}, {1});
	EXPECT_EQ(0, ZM1_SetupAllVertexBuffers(0));
	EXPECT_EQ(0, ZM1_ReleaseAllVertexBuffers());
	// Each pass from the lowest slot to the highest.
	bool aFirst = (a.BaseHandle & ZQ_HANDLE_INDEX_MASK) < (b.BaseHandle & ZQ_HANDLE_INDEX_MASK);
	// Handles carry more than the slot, so the slots are compared through the index mask. The
	// order found for the bases is used for the models too, which holds because Make allocates one
	// base and one model at a time, in the same sequence for both types.
	int64_t first = aFirst ? a.BaseHandle : b.BaseHandle, second = aFirst ? b.BaseHandle : a.BaseHandle;
	int64_t firstModel = aFirst ? a.Handle : b.Handle, secondModel = aFirst ? b.Handle : a.Handle;
	// The values are the recorded arguments: base handle, flag and asyncFlag for a setup, the
	// handle alone for a release. No ZM1_D3D11_SetupModelVertexBuffers entry is listed, and the
	// filter below would let one through, so the setup pass must stop at the bases for these
	// models.
	std::vector<std::pair<std::string, std::vector<int64_t>>> expected = {
		{"ZM1_D3D11_SetupBaseVertexBuffers", {first, 1, 0}},
		{"ZM1_D3D11_SetupBaseVertexBuffers", {second, 1, 0}},
		{"ZM1_D3D11_ReleaseBaseVertexBuffers", {first}},
		{"ZM1_D3D11_ReleaseBaseVertexBuffers", {second}},
		{"ZM1_D3D11_ReleaseModelVertexBuffers", {firstModel}},
		{"ZM1_D3D11_ReleaseModelVertexBuffers", {secondModel}},
	};
	std::vector<std::pair<std::string, std::vector<int64_t>>> calls;
	// The passes also cause other calls, such as the flush of batched vertices; only names
	// containing "VertexBuffers" are compared.
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
		if (std::string(StandIn_GetName(i)).find("VertexBuffers") != std::string::npos)
		{
			int32_t count = 0;
			const uint64_t *values = StandIn_GetValues(i, &count);
			calls.push_back({StandIn_GetName(i), std::vector<int64_t>(values, values + count)});
		}
	EXPECT_EQ(expected, calls);
}

TEST_F(ModelModule, MeshesGoToTheOpaqueSemiTransparentAndLateLists)
{
	// Five meshes over two frames: opaque, semi-transparent, late
	// semi-transparent, opaque, and one that is hidden.
	ModelTest_Model &m = Make({-1, 0}, {3, 2});
	// Meshes 0 to 2 belong to frame 0 and 3 to 4 to frame 1. Every mesh has its own entry in
	// Materials, so these edits touch one mesh each: 1 by its parameter, 2 by its blend mode.
	// LateDraw then moves mesh 2 behind mesh 1.
	m.Materials[1].DrawBlendParam = 128;
	m.Materials[2].DrawBlendMode = 2;
	m.BaseMeshes[2].LateDraw = 1;
	m.Meshes[4].DrawMaterial.Visible = 0;
	// Hiding mesh 4 changed only its DrawMaterial, while its EffectiveMaterial still says visible.
	// Marking the whole model and setting every bit makes the draw refresh first; without it mesh
	// 4 would be drawn.
	m.Model->WholeChanged = 1;
	m.Word = ~0u;
	ASSERT_EQ(0, ZM1_DrawModelNow(m.Model));
	// The opaque list gives 0 and 3, the semi-transparent one 1, the late one 2. Frame order alone
	// would have given 0, 1, 2, 3.
	EXPECT_EQ(std::vector<int>({0, 3, 1, 2}), ModelTest_DrawnMeshes(m));
	std::vector<std::string> steps = {"ZM1_D3D11_UpdateModelVertices", "ZM1_D3D11_BeginModelDraw",
	                                  "ZM1_D3D11_DrawMesh", "ZM1_D3D11_EndModelDraw"};
	std::vector<std::string> calls = GraphicsTest_StandIns(steps);
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ("ZM1_D3D11_BeginModelDraw", calls.front()) << "no shape data, so no vertex update";
	EXPECT_EQ("ZM1_D3D11_EndModelDraw", calls.back());
	EXPECT_EQ(0u, m.Word) << "the refresh cleared every change bit";

	// With shapes the vertices are updated first; all opaque draws only
	// the opaque list, in frame order.
	StandIn_Clear();
	m.Base->ShapeCount = 1;
	m.Materials[1].DrawBlendParam = 255;
	m.Materials[2].DrawBlendMode = 1;
	// The first draw stored its verdict for each drawn mesh, and editing a material does not drop
	// it. Without this reset meshes 1 and 2 would still count as semi-transparent. Mesh 4 stays
	// hidden through the effective material left by the earlier refresh.
	for (ModelMesh &mesh : m.Meshes)
		mesh.SemiTransComputed = 0;
	ASSERT_EQ(0, ZM1_DrawModelNow(m.Model));
	EXPECT_EQ("ZM1_D3D11_UpdateModelVertices", GraphicsTest_StandIns(steps).front());
	EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), ModelTest_DrawnMeshes(m));
}

TEST_F(ModelModule, SortingByMaterialKeepsFrameOrderWithinAMaterial)
{
	ModelTest_Model &m = Make({-1, -1}, {3, 2}, 3);
	// Sorting follows the base mesh's material. Material 0 is used by meshes 1 and 4, material 1
	// by mesh 3, material 2 by meshes 0 and 2, which gives 1, 4, 3, 0, 2.
	const int materialOf[5] = {2, 0, 2, 1, 0};
	for (int i = 0; i < 5; i++)
		m.BaseMeshes[(size_t)i].Material = &m.BaseMaterials[(size_t)materialOf[i]];
	// This entry belongs to mesh 0, whose base material is number 2. If the semi-transparent list
	// were still kept apart, mesh 0 would come after mesh 2 at the end.
	m.Materials[0].DrawBlendMode = 2; // semi-transparent meshes are sorted with the rest
	m.Base->SortByMaterial = 1;
	ASSERT_EQ(0, ZM1_DrawModelNow(m.Model));
	EXPECT_EQ(std::vector<int>({1, 4, 3, 0, 2}), ModelTest_DrawnMeshes(m));
}

TEST_F(ModelModule, FramesOutsideTheFrustumAndHiddenFramesDrawNothing)
{
	// Frame 0 lies far behind the eye, its child is exempt from the test,
	// frame 2 is hidden. A base that draws many instances tests no frame.
	ModelTest_Model &m = Make({-1, 0, -1}, {1, 1, 1});
	// The fixture exempts every frame from the test, so it is turned on for frame 0 alone. Its
	// matrix is the identity, which leaves the box where it is written. Mesh 1 is still drawn, so
	// a frame that fails the test does not take its children with it, whereas hiding does pass
	// down.
	m.BaseFrames[0].NoFrustumTest = 0;
	m.BaseFrames[0].BoxMin = {-1.0f, -1.0f, -2.0e6f};
	m.BaseFrames[0].BoxMax = {1.0f, 1.0f, -1.0e6f};
	m.Frames[2].DrawMaterial.Visible = 0;
	m.Model->WholeChanged = 1;
	m.Word = ~0u;
	ASSERT_EQ(0, ZM1_DrawModelNow(m.Model));
	EXPECT_EQ(std::vector<int>({1}), ModelTest_DrawnMeshes(m));

	StandIn_Clear();
	// Frame 0 is now drawn in spite of its box, but mesh 2 stays out: MultiInstance lifts the
	// frustum test and not the visibility.
	m.Base->MultiInstance = 1;
	ASSERT_EQ(0, ZM1_DrawModelNow(m.Model));
	EXPECT_EQ(std::vector<int>({0, 1}), ModelTest_DrawnMeshes(m));
}

TEST_F(ModelModule, DrawMaterialsCombineDownTheChangedSubtree)
{
	// 0 -> 1 -> 2 with a mesh on 2, and a sibling top frame 3.
	ModelTest_Model &m = Make({-1, 0, 1, -1}, {0, 0, 1, 0});
	ModelFrame *f = m.Frames.data();
	for (float &v : f[0].DrawMaterial.ColorScale)
		v = 0.5f;
	f[0].DrawMaterial.IsSet = 1;
	f[0].DrawMaterial.Opacity = 0.5f;
	f[1].DrawMaterial.Opacity = 0.5f;
	for (float &v : f[2].DrawMaterial.ColorScale)
		v = 0.5f;
	f[2].DrawMaterial.IsSet = 1;
	f[2].DrawMaterial.Visible = 0;
	m.Meshes[0].SemiTransComputed = 1;
	f[3].EffectiveMaterial.Opacity = 7.0f; // a marker the refresh must not touch

	// Frame 1 changed: the walk starts there, below frame 0 (unchanged).
	f[0].EffectiveMaterial = f[0].DrawMaterial;
	// With four frames the mesh has bit 4. Frame 1's mask covers itself (0x2), frame 2 (0x4) and
	// the mesh (0x10), so the word becomes 0x16.
	ZM1_SetChangeBits(f[1].Change.Mask, f[1].Change.Words);
	EXPECT_EQ(m.MaskWords[1][0], m.Word);
	// The call names frame 2, but its parent is marked as well, so the refresh has to climb to
	// frame 1 before it goes down. Starting at frame 2 would combine it with an outdated parent.
	ASSERT_EQ(0, ZM1_RefreshDrawMaterials(&f[2], nullptr));
	EXPECT_EQ(0u, m.Word);
	// Opacities multiply on the way down: 0.5 from frame 0 times 0.5 from frame 1 is 0.25, and
	// frame 2 and the mesh add factors of 1. The mesh itself is visible and has no scales of its
	// own; it takes both from frame 2.
	EXPECT_EQ(0.25f, f[1].EffectiveMaterial.Opacity);
	EXPECT_EQ(0.5f, f[1].EffectiveMaterial.ColorScale[7]) << "the parent's scales when only they are set";
	EXPECT_EQ(1, f[1].EffectiveMaterial.IsSet);
	EXPECT_EQ(0.25f, f[2].EffectiveMaterial.ColorScale[0]) << "both set: the product";
	EXPECT_EQ(0, f[2].EffectiveMaterial.Visible);
	EXPECT_EQ(0.25f, m.Meshes[0].EffectiveMaterial.Opacity);
	EXPECT_EQ(0.25f, m.Meshes[0].EffectiveMaterial.ColorScale[15]);
	EXPECT_EQ(0, m.Meshes[0].EffectiveMaterial.Visible);
	// The stored verdict depends on the effective opacity and alpha scale, so a refresh of the
	// mesh has to drop it.
	EXPECT_EQ(0, m.Meshes[0].SemiTransComputed);
	EXPECT_EQ(7.0f, f[3].EffectiveMaterial.Opacity) << "no sibling of the changed subtree";

	// A whole-model change starts at the first top frame with its siblings.
	m.Model->WholeChanged = 1;
	// Only frame 2 is marked, so it is WholeChanged that brings the walk to frame 3 and replaces
	// the marker with 1.
	m.Word = f[2].Change.Mask->Bit;
	ASSERT_EQ(0, ZM1_RefreshDrawMaterials(&f[2], nullptr));
	EXPECT_EQ(1.0f, f[3].EffectiveMaterial.Opacity);

	// With the frame unchanged, only the mesh is refreshed.
	m.Model->WholeChanged = 0;
	// Frame 2 keeps its effective opacity of 0.25 from the walk before, so the mesh alone comes to
	// 0.5 * 0.25 = 0.125.
	m.Meshes[0].DrawMaterial.Opacity = 0.5f;
	m.Word = m.Meshes[0].Change.Mask->Bit;
	ASSERT_EQ(0, ZM1_RefreshDrawMaterials(nullptr, &m.Meshes[0]));
	EXPECT_EQ(0.125f, m.Meshes[0].EffectiveMaterial.Opacity);
	EXPECT_EQ(0u, m.Word);
}

TEST(ModelRefresh, TreesDeeperThanTheStackAreRefused)
{
	// The limit is one frame more than the stack constant: that depth still succeeds, the next one
	// is refused with -1. The last depth tries a chain well past an ordinary tree.
	for (int depth : {ZQ_MODEL_FRAME_STACK + 1, ZQ_MODEL_FRAME_STACK + 2, 3000})
	{
		// A chain of frames, each the only child of the one before.
		std::vector<ModelBaseFrame> baseFrames((size_t)depth);
		std::vector<ModelFrame> frames((size_t)depth);
		ModelRecord model = {};
		uint32_t word = 1;
		ModelChangeBitMask mask = {1, 0, nullptr};
		model.DrawMaterial = ModelTest_Material();
		model.FirstTopFrame = &frames[0];
		for (size_t i = 0; i < frames.size(); i++)
		{
			frames[i].Model = &model;
			frames[i].BaseFrame = &baseFrames[i];
			frames[i].DrawMaterial = ModelTest_Material();
			frames[i].DrawMaterial.Opacity = 0.5f;
			frames[i].Parent = i > 0 ? &frames[i - 1] : nullptr;
			frames[i].FirstChild = i + 1 < frames.size() ? &frames[i + 1] : nullptr;
		}
		// Only the frame named in the call needs a change mask. The ones below are reached through
		// FirstChild as part of its subtree, not by their own bits.
		frames[0].Change = {&mask, &word};
		int expected = depth <= ZQ_MODEL_FRAME_STACK + 1 ? 0 : -1;
		EXPECT_EQ(expected, ZM1_RefreshDrawMaterials(&frames[0], nullptr)) << depth;
		if (expected == 0)
		{
			// The frames start zeroed, so Visible can be 1 only if the walk filled this one in.
			// Opacity would be a poor sign, since halving it at each level takes it towards 0.
			EXPECT_EQ(1, frames.back().EffectiveMaterial.Visible) << "the deepest frame was reached";
		}
	}
}

TEST_F(ModelModule, SemiTransparencyRules)
{
	// Each case edits a fresh model with one opaque mesh. Change makes the edit, and Expected is
	// the answer ZM1_GetMeshSemiTransparency must give: 1 for semi-transparent, 0 for opaque.
	struct Case
	{
		const char *Name;
		void (*Change)(ModelTest_Model &m);
		int Expected;
	};
	const Case cases[] = {
		{"plain", [](ModelTest_Model &) {}, 0},
		{"blend mode 2", [](ModelTest_Model &m) { m.Materials[0].DrawBlendMode = 2; }, 1},
		{"parameter 254", [](ModelTest_Model &m) { m.Materials[0].DrawBlendParam = 254; }, 1},
		{"mesh override to alpha", [](ModelTest_Model &m) {
			 // The fixture gives a mesh -1 for both blend fields, which leaves the choice to its
			 // material. A mesh value of 1 replaces the material's mode 2, so the answer is
			 // opaque.
			 m.Materials[0].DrawBlendMode = 2;
			 m.Meshes[0].DrawBlendMode = 1;
		 }, 0},
		{"mesh override of the parameter", [](ModelTest_Model &m) { m.Meshes[0].DrawBlendParam = 100; }, 1},
		{"vertex alpha below 1", [](ModelTest_Model &m) {
			 m.BaseMeshes[0].UseVertexDiffuse = 1;
			 m.BaseMeshes[0].VertexAlphaBelowOne = 1;
		 }, 1},
		{"vertex colours replace the material's alpha", [](ModelTest_Model &m) {
			 m.BaseMeshes[0].UseVertexDiffuse = 1;
			 // The same alpha of 0.5 makes the mesh semi-transparent in the next case, where
			 // vertex colours are off.
			 m.Materials[0].Diffuse[3] = 0.5f;
		 }, 0},
		{"material alpha", [](ModelTest_Model &m) { m.Materials[0].Diffuse[3] = 0.5f; }, 1},
		{"draw material alpha", [](ModelTest_Model &m) {
			 // The scales count only while IsSet is on. In the plain case they are all zero with
			 // IsSet off, and the mesh is still opaque.
			 m.Meshes[0].EffectiveMaterial.IsSet = 1;
			 m.Meshes[0].EffectiveMaterial.ColorScale[3] = 0.5f;
		 }, 1},
		{"opacity", [](ModelTest_Model &m) { m.Meshes[0].EffectiveMaterial.Opacity = 0.5f; }, 1},
		{"semi-transparent base texture", [](ModelTest_Model &m) {
			 m.Materials[0].TextureCount = 1;
			 // DiffuseTexture is an index into the texture tables; the fixture's -1 means no
			 // texture. Both flags of the base texture are needed for a semi-transparent answer,
			 // as the case after this one shows by leaving AlphaChannel off.
			 m.Materials[0].DiffuseTexture = 0;
			 m.BaseTextures[0] = {};
			 m.BaseTextures[0].AlphaChannel = 1;
			 m.BaseTextures[0].SemiTransPixels = 1;
		 }, 1},
		{"base texture without alpha", [](ModelTest_Model &m) {
			 m.Materials[0].TextureCount = 1;
			 m.Materials[0].DiffuseTexture = 0;
			 m.BaseTextures[0].SemiTransPixels = 1;
		 }, 0},
		{"the model's own picture wins", [](ModelTest_Model &m) {
			 m.Materials[0].TextureCount = 1;
			 m.Materials[0].DiffuseTexture = 0;
			 m.BaseTextures[0].AlphaChannel = m.BaseTextures[0].SemiTransPixels = 1;
			 // A loaded picture is asked in place of the base texture. It has an alpha channel but
			 // no semi-transparent pixels noted, so the base texture's two flags no longer matter.
			 m.Textures[0].ImageLoaded = 1;
			 m.Textures[0].ImageAlphaChannel = 1;
		 }, 0},
		{"the user's graph wins", [](ModelTest_Model &m) {
			 m.Materials[0].TextureCount = 1;
			 m.Materials[0].DiffuseTexture = 0;
			 m.Textures[0].ImageLoaded = 1;
			 // The user's graph goes before even a loaded picture: its own two flags give the
			 // answer, although the picture has none set.
			 m.Textures[0].UseUserGraph = 1;
			 m.Textures[0].UserGraphAlphaChannel = m.Textures[0].UserGraphSemiTransPixels = 1;
		 }, 1},
	};
	for (const Case &c : cases)
	{
		// A new model for each case keeps edits and the stored verdict of one case out of the
		// next. All of them live until TearDown.
		ModelTest_Model &m = Make({-1}, {1});
		m.Base->TextureCount = 1;
		m.Base->Textures = m.BaseTextures;
		m.Model->Textures = m.Textures;
		c.Change(m);
		EXPECT_EQ(c.Expected, ZM1_GetMeshSemiTransparency(m.Handle, 0)) << c.Name;
		// Cached until the mesh's draw material is refreshed.
		m.Materials[0].DrawBlendMode = 1 + c.Expected;
		EXPECT_EQ(c.Expected, ZM1_GetMeshSemiTransparency(m.Handle, 0)) << c.Name;
	}
	ModelTest_Model &m = Make({-1}, {2});
	// With two meshes the valid indices are 0 and 1. A model base handle is refused as well, since
	// the call accepts models only.
	EXPECT_EQ(-1, ZM1_GetMeshSemiTransparency(m.Handle, 2));
	EXPECT_EQ(-1, ZM1_GetMeshSemiTransparency(m.Handle, -1));
	EXPECT_EQ(-1, ZM1_GetMeshSemiTransparency(m.BaseHandle, 0));
	EXPECT_EQ(-1, ZM1_GetMeshSemiTransparency(-1, 0));
}

TEST_F(ModelModule, ReleasesSelectTheirNode)
{
	ModelTest_Model &m = Make({-1, -1}, {1, 2});
	// Each call makes three blocks, an info and a chain of two nodes, so a release has to follow
	// Next to free them all. The last link is set to null by hand because it ends the chain.
	auto collision = []() {
		ModelCollisionInfo *info = (ModelCollisionInfo *)Mem_Allocate(sizeof(ModelCollisionInfo), __FILE__, __LINE__);
		info->First = (ModelCollisionNode *)Mem_Allocate(sizeof(ModelCollisionNode), __FILE__, __LINE__);
		info->First->Next = (ModelCollisionNode *)Mem_Allocate(sizeof(ModelCollisionNode), __FILE__, __LINE__);
		info->First->Next->Next = nullptr;
		return info;
	};
	m.Model->Collision = collision();
	m.Frames[1].Collision = collision();
	// Frame 1 owns meshes 1 and 2, so its second mesh is entry 2 of the model's mesh array.
	m.Frames[1].Meshes[1].Collision = collision();
	m.Meshes[0].Collision = collision();
	int32_t blocks = Mem_GetAllocCount();
	// A frame outside the table is an error only when no mesh is given. With a mesh index the call
	// falls back to the model's whole mesh array, where 0 to 2 are valid here and 3 is not. The
	// block count below shows that a refused call frees nothing.
	EXPECT_EQ(-1, ZM1_ReleaseCollisionInfo(m.Handle, 2, -1)) << "frame outside the table";
	EXPECT_EQ(-1, ZM1_ReleaseCollisionInfo(m.Handle, 0, 1)) << "frame 0 has one mesh";
	EXPECT_EQ(-1, ZM1_ReleaseCollisionInfo(m.Handle, -1, 3));
	EXPECT_EQ(-1, ZM1_ReleaseCollisionInfo(m.BaseHandle, -1, -1));
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	EXPECT_EQ(0, ZM1_ReleaseCollisionInfo(m.Handle, 1, 1)); // mesh 1 of frame 1 = mesh 2
	EXPECT_EQ(nullptr, m.Meshes[2].Collision);
	EXPECT_EQ(0, ZM1_ReleaseCollisionInfo(m.Handle, 7, 0)) << "no valid frame: the model's mesh array";
	EXPECT_EQ(nullptr, m.Meshes[0].Collision);
	EXPECT_EQ(0, ZM1_ReleaseCollisionInfo(m.Handle, 1, -1));
	EXPECT_EQ(0, ZM1_ReleaseCollisionInfo(m.Handle, -1, -1));
	// Four infos of three blocks each have been freed, on the model, frame 1 and meshes 0 and 2.
	EXPECT_EQ(blocks - 12, Mem_GetAllocCount());
	EXPECT_EQ(0, ZM1_ReleaseCollisionInfo(m.Handle, -1, -1)) << "nothing left to free";

	// Reference meshes: slot (second ? 1 : 0) + (first ? 2 : 0); a mesh has
	// two, by the first flag.
	for (ModelReferenceMesh &r : m.Model->ReferenceMeshes)
		r = {Block(), 1};
	m.Frames[0].ReferenceMeshes[3] = {Block(), 1};
	m.Meshes[1].ReferenceMeshes[1] = {Block(), 1};
	// The arguments after the handle are frame, first flag, second flag and mesh. First set and
	// second clear gives slot 0 + 2 = 2 on the model; the neighbouring slots must stay as they
	// are.
	EXPECT_EQ(0, ZM1_ReleaseReferenceMesh(m.Handle, -1, 1, 0, -1));
	EXPECT_EQ(nullptr, m.Model->ReferenceMeshes[2].Buffer);
	EXPECT_EQ(0, m.Model->ReferenceMeshes[2].SetUp);
	EXPECT_NE(nullptr, m.Model->ReferenceMeshes[1].Buffer);
	EXPECT_EQ(0, ZM1_ReleaseReferenceMesh(m.Handle, 0, 1, 1, -1));
	EXPECT_EQ(nullptr, m.Frames[0].ReferenceMeshes[3].Buffer);
	// Mesh 0 of frame 1 is mesh 1 of the model, and its slot is 1 because the first flag is set;
	// the second flag plays no part for a mesh.
	EXPECT_EQ(0, ZM1_ReleaseReferenceMesh(m.Handle, 1, 1, 0, 0));
	EXPECT_EQ(nullptr, m.Meshes[1].ReferenceMeshes[1].Buffer);
	EXPECT_EQ(-1, ZM1_ReleaseReferenceMesh(m.Handle, 0, 0, 0, 1));
}

TEST_F(ModelModule, DetachingAnAnimationMarksItsFramesChanged)
{
	ModelTest_Model &m = Make({-1, 0, -1}, {1, 0, 0});
	// The slot drives frame 1 and a frame 9 that this three-frame model does not have, so the
	// detach must skip an index outside the frame table.
	static const int32_t driven[2] = {1, 9};
	void *blend[2 * 3] = {};
	m.Model->AnimationCapacity = 2;
	m.Model->AnimationCount = 1;
	m.Model->AnimationSlots = (ModelAnimationSlot *)Mem_AllocZero(2 * sizeof(ModelAnimationSlot), __FILE__, __LINE__);
	m.Model->AnimationSlots[1] = {1, Block(), 2, driven};
	m.Model->AnimationBlend = blend;
	// The table holds one row per frame and one column per slot, so an entry is at frame * 2 +
	// slot. Slot 1 gets entries 1 and 5 for frames 0 and 2, and slot 0 gets entry 4. The address
	// stored only marks an entry as filled.
	blend[0 * 2 + 1] = blend[2 * 2 + 1] = blend[2 * 2 + 0] = &blend;
	m.Frames[1].Animated = 1;
	m.Frames[2].AnimationBlending = 1;
	m.Model->AnimationChanged = m.Model->AnimationFramesChanged = 1;

	EXPECT_EQ(-1, ZM1_DetachAnimation(m.Handle, 2));
	// Detaching an unused slot succeeds and still clears AnimationChanged, but marks no frame. The
	// flag is set again afterwards so that the real detach has something to clear.
	EXPECT_EQ(0, ZM1_DetachAnimation(m.Handle, 0)) << "an unused slot";
	EXPECT_EQ(0, m.Model->AnimationChanged);
	EXPECT_EQ(0u, m.Word);
	m.Model->AnimationChanged = 1;
	EXPECT_EQ(0, ZM1_DetachAnimation(m.Handle, 1));
	EXPECT_EQ(0, m.Frames[1].Animated);
	EXPECT_EQ(m.MaskWords[1][0], m.Word) << "frame 1 and what lies below it";
	EXPECT_EQ(0, m.Model->AnimationSlots[1].Used);
	EXPECT_EQ(nullptr, blend[1]);
	EXPECT_EQ(nullptr, blend[5]);
	EXPECT_NE(nullptr, blend[4]) << "another slot's entry";
	EXPECT_EQ(1, m.Model->MatricesNeedRefresh);
	// Frames 0 and 2 both lose a blend entry, but only frame 2 has AnimationBlending on, so only
	// it is asked to blend again.
	EXPECT_EQ(1, m.Frames[2].BlendRefresh);
	EXPECT_EQ(0, m.Frames[0].BlendRefresh);
	EXPECT_EQ(0, m.Model->AnimationCount);
	EXPECT_EQ(0, m.Model->AnimationChanged);
	// The table is a local array, so the pointer is taken out before TearDown deletes the model
	// after the array is gone.
	m.Model->AnimationBlend = nullptr;
}

TEST_F(ModelModule, DeletionsReleaseEverythingInTheirOrder)
{
	ModelTest_Model &m = Make({-1, -1}, {1, 1});
	// Everything below goes, and the two handle records with it.
	int32_t blocks = Mem_GetAllocCount() - 2;
	ModelBaseRecord *base = m.Base;
	ModelRecord *model = m.Model;
	// The base's blocks.
	base->MainBlock = Block();
	// The first bytes of each block in this list hold the pointer to the next one, and null ends
	// it. Deletion therefore has to read the link before it frees the block.
	void **chained = (void **)Block();
	*chained = Block();
	*(void **)*chained = nullptr;
	base->BlockList = chained;
	base->ExtraBlock = Block();
	base->ExtraInfo[8] = 5;
	// These arrays are local variables, so the deletion may free the buffers they name but never
	// the arrays themselves. The same goes for the owned buffers and pairs below.
	ModelBaseTriangleList lists[2] = {};
	lists[0].Buffers[0] = Block();
	lists[1].Buffers[1] = Block();
	base->TriangleListCount = 2;
	base->TriangleLists = lists;
	// The second entry has its flag off and points at the array itself, which is not a heap block.
	// Releasing it in spite of the flag would pass a stack address to the free call; the second
	// pair below is built the same way.
	ModelOwnedBuffer owned[2] = {{Block(), 1}, {&owned, 0}};
	base->OwnedBufferCount = 2;
	base->OwnedBuffers = owned;
	ModelBufferPair pairs[2] = {{1, {Block(), Block()}}, {0, {&pairs, &pairs}}};
	base->BufferPairCount = 2;
	base->BufferPairs = pairs;
	m.BaseFrames[1].Extra = {Block(), 1};
	m.BaseMeshes[0].Buffer = {Block(), 1};
	base->TextureCount = 1;
	// TexturesOwned makes the deletion free the array too, so here it has to come from the heap.
	base->Textures = (ModelBaseTexture *)Mem_AllocZero(sizeof(ModelBaseTexture), __FILE__, __LINE__);
	base->TexturesOwned = 1;
	base->Textures[0].Images[1] = {1, {Block(), Block()}};
	base->Textures[0].Buffers[0] = Block();
	// The model's.
	model->MainBlock = Block();
	model->Textures = (ModelTexture *)Mem_AllocZero(sizeof(ModelTexture), __FILE__, __LINE__);
	model->TexturesOwned = 1;
	model->AnimationCapacity = 1;
	model->AnimationCount = 1;
	model->AnimationSlots = (ModelAnimationSlot *)Mem_AllocZero(sizeof(ModelAnimationSlot), __FILE__, __LINE__);
	model->AnimationSlots[0] = {1, Block(), 0, nullptr};
	model->ReferenceMeshes[3] = {Block(), 1};
	m.Frames[1].ReferenceMeshes[0] = {Block(), 1};
	m.Meshes[1].ReferenceMeshes[1] = {Block(), 1};
	// Zeroed memory leaves First null: an info without nodes must be released as well.
	m.Frames[0].Collision = (ModelCollisionInfo *)Mem_AllocZero(sizeof(ModelCollisionInfo), __FILE__, __LINE__);
	m.Meshes[1].Collision = (ModelCollisionInfo *)Mem_AllocZero(sizeof(ModelCollisionInfo), __FILE__, __LINE__);

	// The base handle's own deletion only drops its reference.
	EXPECT_EQ(0, Handle_Delete(m.BaseHandle, 0, 0));
	EXPECT_EQ(1, base->RefCount);
	ASSERT_EQ(base, (ModelBaseRecord *)Handle_Lookup(m.BaseHandle));
	EXPECT_EQ(std::vector<std::string>(), GraphicsTest_Calls());

	// The model goes, and takes the base with it.
	EXPECT_EQ(0, Handle_Delete(m.Handle, 0, 0));
	EXPECT_EQ(nullptr, Handle_Lookup(m.Handle));
	EXPECT_EQ(nullptr, Handle_Lookup(m.BaseHandle));
	// The model's vertex buffers go before those of the base it reads from, and then comes one
	// platform release for each of the two triangle lists, in array order.
	EXPECT_EQ(std::vector<std::string>({"ZM1_D3D11_ReleaseModelVertexBuffers", "ZM1_D3D11_ReleaseBaseVertexBuffers",
	                                    "ZM1_D3D11_ReleaseMeshPlatformData", "ZM1_D3D11_ReleaseMeshPlatformData"}),
	          GraphicsTest_Calls());
	EXPECT_EQ(std::vector<int64_t>({(int64_t)(uintptr_t)&lists[1]}),
	          GraphicsTest_LastArgs("ZM1_D3D11_ReleaseMeshPlatformData"));
	EXPECT_EQ(blocks, Mem_GetAllocCount()) << "every block freed";
}

TEST_F(ModelModule, TwoModelsOfOneBaseUnlinkInAnyOrder)
{
	ModelTest_Model &m = Make({-1}, {1});
	int32_t second = Handle_Allocate(ZQ_HANDLETYPE_MODEL, 0, -1);
	ModelRecord *other = (ModelRecord *)Handle_Lookup(second);
	// The structure copy below would also overwrite the new handle's own header, so that is kept
	// aside and put back. The copy shares the first model's frames and meshes, which belong to the
	// fixture and carry no blocks here.
	HandleHeader header = other->Header;
	*other = *m.Model;
	other->Header = header;
	m.Model->Next = other;
	other->Previous = m.Model;
	m.Base->LastModel = other;
	m.Base->ModelCount = 2;
	// One reference for the base's own handle and one for each of the two models; deleting the
	// first model leaves 2.
	m.Base->RefCount = 3;
	EXPECT_EQ(0, Handle_Delete(m.Handle, 0, 0));
	EXPECT_EQ(other, m.Base->FirstModel);
	EXPECT_EQ(other, m.Base->LastModel);
	EXPECT_EQ(nullptr, other->Previous);
	EXPECT_EQ(1, m.Base->ModelCount);
	EXPECT_EQ(2, m.Base->RefCount);
}

// ---------------------------------------------------------------------------
// The built-in pictures

class ModelGraphs : public ModelSuiteTest
{
};

TEST_F(ModelGraphs, ToonGraphsHoldTheirRamps)
{
	EXPECT_EQ(-1, ZM1_GetDefaultToonGraph(0));
	EXPECT_EQ(-1, ZM1_GetDefaultToonGraph(-3));
	int32_t toon = ZM1_GetDefaultToonGraph(-1);
	ASSERT_GT(toon, 0);
	EXPECT_EQ(toon, ZM1_GetDefaultToonGraph(-1)) << "made once";
	int width = 0, height = 0;
	EXPECT_EQ(0, GetGraphExtent(toon, &width, &height));
	EXPECT_EQ(256, width);
	EXPECT_EQ(8, height);
	EXPECT_TRUE(GraphTest_PixelsAre(toon, [toon](int x, int) {
		// Integer division makes four bands of 64 columns: x = 63 gives 0, x = 64 gives 85, x =
		// 128 gives 170 and x = 192 gives 255.
		uint32_t grey = (uint32_t)(x / 64 * 85);
		return GraphTest_Quantised(toon, 0xFF000000u | grey << 16 | grey << 8 | grey);
	}));
	int32_t gradation = ZM1_GetDefaultToonGraph(-2);
	ASSERT_GT(gradation, 0);
	EXPECT_NE(toon, gradation);
	EXPECT_TRUE(GraphTest_PixelsAre(gradation, [gradation](int x, int) {
		return GraphTest_Quantised(gradation, 0xFF000000u | (uint32_t)x << 16 | (uint32_t)x << 8 | (uint32_t)x);
	}));

	// Deleting a graph empties the module's variable: the next request
	// makes it again.
	EXPECT_EQ(0, Handle_Delete(toon, 0, 0));
	int32_t again = ZM1_GetDefaultToonGraph(-1);
	EXPECT_GT(again, 0);
	EXPECT_NE(toon, again);
	EXPECT_EQ(1, Graph_RecordFromHandle(again, 0)->DeleteOnDeviceLost);
	// The library runs for the whole suite, so both graphs are deleted here to leave the module's
	// variables empty for the next test.
	EXPECT_EQ(0, Handle_Delete(again, 0, 0));
	EXPECT_EQ(0, Handle_Delete(gradation, 0, 0));
}

TEST_F(ModelGraphs, NoTextureGraphsAreWhiteAndBlack)
{
	ASSERT_EQ(0, ZM1_CreateNoTextureGraphs());
	int32_t white = ZM1_GetNoTextureGraph(0), black = ZM1_GetNoTextureGraph(1);
	ASSERT_GT(white, 0);
	ASSERT_GT(black, 0);
	int width = 0, height = 0;
	EXPECT_EQ(0, GetGraphExtent(white, &width, &height));
	EXPECT_EQ(8, width);
	EXPECT_EQ(8, height);
	EXPECT_TRUE(GraphTest_PixelsAre(white, [](int, int) { return 0xFFFFFFFFu; }));
	EXPECT_TRUE(GraphTest_PixelsAre(black, [black](int, int) { return GraphTest_Quantised(black, 0xFF000000u); }));
	EXPECT_EQ(0, Handle_Delete(white, 0, 0));
	EXPECT_EQ(0, Handle_Delete(black, 0, 0));
	// Unlike the toon graphs, these are not made again on request: after a deletion the getter
	// returns -1 until ZM1_CreateNoTextureGraphs runs.
	EXPECT_EQ(-1, ZM1_GetNoTextureGraph(0));
	EXPECT_EQ(-1, ZM1_GetNoTextureGraph(1));
}

// ---------------------------------------------------------------------------
// Helpers

TEST(ModelHelpers, MatrixConversions)
{
	DoubleMatrix d;
	// Every element gets a different value, so a swapped row and column would show, and a fraction
	// of 0.25 survives the change to float exactly.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			d.m[r][c] = r * 4 + c + 0.25;
	DoubleMatrix3x4 d34;
	ZM1_DoubleMatrix3x4FromMatrix(&d34, &d);
	FloatMatrix3x4 f34;
	ZM1_FloatMatrix3x4FromDouble(&f34, &d34);
	FloatMatrix f;
	ZM1_FloatMatrixFromMatrix3x4F(&f, &f34);
	// The 3x4 form drops the fourth column, and the way back fills it with 0, 0, 0, 1. So 11.25 at
	// row 2, column 3 returns as 0, and 15.25 in the corner as 1.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			EXPECT_EQ(c < 3 ? (float)d.m[r][c] : (r == 3 ? 1.0f : 0.0f), f.m[r][c]) << r << ", " << c;

	// The frame form reads the double matrix only with double precision on.
	FloatMatrix3x4 other = {};
	FloatMatrix chosen;
	GraphicsSystem.UseDoubleMatrix = 1;
	ZM1_FloatMatrixFromMatrix3x4(&chosen, &other, &d34);
	// Element [3][2] is 3 * 4 + 2 + 0.25 = 14.25 in the double matrix and 0 in the float one,
	// which tells the two sources apart.
	EXPECT_EQ(f.m[3][2], chosen.m[3][2]);
	GraphicsSystem.UseDoubleMatrix = 0;
	ZM1_FloatMatrixFromMatrix3x4(&chosen, &other, &d34);
	EXPECT_EQ(0.0f, chosen.m[3][2]);
}

TEST(ModelHelpers, ChangeBitsOfSingleNodesAndSubtrees)
{
	uint32_t words[3] = {0, 0, 0};
	const uint32_t subtree[3] = {0xF0, 0x0F, 0x100};
	ModelChangeBitMask leaf = {0x2, 0, nullptr}, node = {0x10, 3, subtree};
	ZM1_SetChangeBits(&leaf, words);
	EXPECT_EQ(0x2u, words[0]);
	// A mask without words sets only its own bit in the first word. A mask with words adds each of
	// them to the word of the same position, so 0x2 and 0xF0 give 0xF2.
	ZM1_SetChangeBits(&node, words);
	EXPECT_EQ(0xF2u, words[0]);
	EXPECT_EQ(0x0Fu, words[1]);
	EXPECT_EQ(0x100u, words[2]);
	// The node's own bit set: its subtree is taken as marked already.
	words[1] = 0;
	ZM1_SetChangeBits(&node, words);
	EXPECT_EQ(0u, words[1]);
	// Clearing removes the whole subtree mask, which holds the node's own bit 0x10 too: 0xF2
	// without 0xF0 leaves the leaf's 0x2.
	ZM1_ClearChangeBits(&node, words);
	EXPECT_EQ(0x2u, words[0]);
	EXPECT_EQ(0u, words[2]);
	ZM1_ClearChangeBits(&leaf, words);
	EXPECT_EQ(0u, words[0]);
}

TEST(ModelListIndices, AListWhoseIndicesLeaveTheirTablesIsNotDrawn)
{
	// Changes to a built list: 1 a list bone past the frame's matrices, 2 a
	// negative list bone, 3 a vertex's bone byte past the list's bones, 4
	// more (bone, weight) pairs than the source vertex holds, 5 a
	// free-weight bone past the frame's matrices.
	struct Case
	{
		const char *Name;
		int Kind, Change, Valid;
	};
	const Case cases[] = {
		{"a rigid cube", 0, 0, 1},
		{"four weights as built", 1, 0, 1},
		{"eight weights as built", 2, 0, 1},
		{"free weights as built", 3, 0, 1},
		{"a list bone past the frame's matrices", 1, 1, 0},
		{"a negative list bone", 2, 2, 0},
		{"a vertex bone byte past the list's bones", 1, 3, 0},
		{"free weights past the source vertex", 3, 4, 0},
		{"a free-weight bone past the frame's matrices", 3, 5, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ModelFixture f;
		if (c.Kind == 0)
			ModelFixture_Cube(&f);
		else
			ModelFixture_SkinnedStrip(&f, c.Kind);
		// The table holds pointers into BoneMatrices, so it is built only once that vector is
		// complete, and the frame's count is taken from the same table.
		f.SkinningTable.clear();
		for (const FloatMatrix3x4 &matrix : f.BoneMatrices)
			f.SkinningTable.push_back(&matrix);
		f.Frame.SkinningMatrixCount = (int32_t)f.SkinningTable.size();
		f.Frame.SkinningMatrices = f.SkinningTable.empty() ? NULL : f.SkinningTable.data();
		// Vertex 4's source: 48 bytes (three blocks) for four and free
		// weights; its bone bytes at 44, its first free-weight pair at 32.
		uint8_t *vertex4 = c.Kind != 0 ? reinterpret_cast<uint8_t *>(f.Source.data()) + 4 * 48 : NULL;
		switch (c.Change)
		{
		case 1:
			f.Bones[1] = 2;
			break;
		case 2:
			f.Bones[0] = -1;
			break;
		case 3:
			vertex4[44] = 2;
			break;
		case 4:
			// Pairs have only bytes 32 to 47 of the vertex, and three of them need more than those
			// 16 bytes.
			f.List.MaxWeights = 3;
			break;
		case 5:
		{
			const int32_t bone = 2;
			memcpy(vertex4 + 32, &bone, 4);
			break;
		}
		default:
			break;
		}
		// The result is also stored in the list, so every change has to be made before this first
		// check.
		EXPECT_EQ(c.Valid ? 0 : -1, ZM1_CheckListIndices(&f.Frame, &f.List));
		EXPECT_EQ(c.Valid ? 1 : -1, f.List.IndicesChecked) << "decided once";
	}
}
