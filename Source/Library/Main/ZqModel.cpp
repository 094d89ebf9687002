// ZqModel.cpp
// ZM1 models: the module's start and end, the deferred draw, the drawing of
// one model instance, the default textures, the vertex-buffer passes and
// the delete callbacks.

#include "ZqModel.h"

#include "ZqGraphics.h"
#include "ZqMemory.h"
#include "ZqUseCLib.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqModelD3D11.h"
#include "ZqModelD3D9.h"

#include <string.h>

namespace
{

// Draws models and manages their lifetime as handle records, where each model instance refers to a
// shared, reference-counted base. A draw refreshes changed materials, sorts the visible meshes
// into lists kept in ModelState and passes them to the function table of the active graphics API.
// Material changes are recorded as bits and worked out only when a draw or a query needs them. The
// handle types must be registered by ZM1_InitializeSystem before the handle lookups find anything,
// and models must go before their bases at the end. Helpers for matrices, skinning sources, shape
// vertices and vertex buffer chains serve the API back ends.
const char SourceName[] = "ZqModel";
const int MaxModelHandles = 32768;

// The state shared by the whole module. The graph handles hold -1 while there is no graph, and the
// delete notification set in CreateDefaultGraph empties them again when a graph is deleted
// elsewhere.
struct ModelModuleState
{
	int32_t Started;
	ModelRecord *Pending;          // the deferred draw
	// One allocation holds all three lists back to back, so the second starts at DrawListCapacity
	// and the third at twice that. The contents are valid only during one ZM1_DrawModelNow.
	ModelMesh **DrawLists;         // opaque, semi-transparent and late lists, DrawListCapacity each
	int32_t DrawListCapacity;
	int WhiteGraph;                // no-texture graphs
	int BlackGraph;
	int ToonGraph;                 // selector -1
	int GradationToonGraph;        // selector -2
	// Set back to 0 at the start of each model draw by ZM1_HardwareBeginModelDraw.
	int32_t WorldIsIdentity;
};

ModelModuleState ModelState = {0, NULL, NULL, 0, -1, -1, -1, -1, 0};

// The built-in pictures, run-length coded true-colour TGA files with the
// top row first.
//
// The default toon ramp: 256 x 8, 24 bits, each row 64 pixels each of grey
// 0, 85, 170 and 255.
const uint8_t ToonTga[18 + 8 * 16] = {
	0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 8, 0, 24, 0x20,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
	0xBF, 0, 0, 0, 0xBF, 85, 85, 85, 0xBF, 170, 170, 170, 0xBF, 255, 255, 255,
};

// 8 x 8 opaque white, 32 bits with 8 alpha bits.
const uint8_t WhiteTga[18 + 8 * 5] = {
	0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 0x28,
	0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
	0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
};

// 8 x 8 black, 24 bits.
const uint8_t BlackTga[18 + 8 * 4] = {
	0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 24, 0x20,
	0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0,
	0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0,
};

int CreateRecordCallback(HandleHeader *)
{
	return 0;
}

// Gives NULL for a type that is not registered at the moment, which lets the callers run before
// the module's start and after its end.
HandleTypeRecord *RegisteredType(int typeId)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	return type != NULL && type->Initialized != 0 ? type : NULL;
}

// Runs fn on the handle of every record of a registered type, from the
// lowest used slot to the highest (re-read after each call).
template <typename Fn> void ForEachHandle(HandleTypeRecord *type, Fn fn)
{
	// Count and HighestIndex are read anew before each slot, so the walk ends early when fn
	// removes the last record. Slots between the two bounds can be empty.
	for (int32_t index = type->LowestIndex; type->Count > 0 && index <= type->HighestIndex; index++)
	{
		HandleHeader *record = type->Slots[index];
		if (record != NULL)
			fn(record->Handle);
	}
}

// The node's own bit lies in the first word, so one test is enough; the further words matter only
// for setting and clearing a whole mask. A node without mask or words counts as unchanged.
bool ChangeBitSet(const ModelChangeBits &change)
{
	return change.Mask != NULL && change.Words != NULL && (change.Words[0] & change.Mask->Bit) != 0;
}

void ClearNodeChangeBits(const ModelChangeBits &change)
{
	if (change.Mask != NULL && change.Words != NULL)
		ZM1_ClearChangeBits(change.Mask, change.Words);
}

// Combines a node's own draw material with its parent's effective one.
void CombineDrawMaterial(ModelDrawMaterial *effective, const ModelDrawMaterial &own, const ModelDrawMaterial &parent)
{
	// ColorScale is written only when one side is set. With neither set it keeps old values, so a
	// reader must look at IsSet first, as MeshSemiTransparency does. Opacity multiplies down the
	// tree: 0.5 under a parent of 0.5 gives 0.25, and a hidden parent hides everything below it.
	if (own.IsSet && parent.IsSet)
	{
		for (int i = 0; i < 16; i++)
			effective->ColorScale[i] = own.ColorScale[i] * parent.ColorScale[i];
	}
	else if (own.IsSet)
		memcpy(effective->ColorScale, own.ColorScale, sizeof(own.ColorScale));
	else if (parent.IsSet)
		memcpy(effective->ColorScale, parent.ColorScale, sizeof(parent.ColorScale));
	effective->IsSet = (own.IsSet || parent.IsSet) ? 1 : 0;
	effective->Opacity = own.Opacity * parent.Opacity;
	effective->Visible = (own.Visible && parent.Visible) ? 1 : 0;
}

// The effective colour and opacity decide whether a mesh is opaque, so the cached answer of
// MeshSemiTransparency is dropped with every refresh.
void RefreshMesh(ModelMesh *mesh, const ModelDrawMaterial &frameMaterial)
{
	CombineDrawMaterial(&mesh->EffectiveMaterial, mesh->DrawMaterial, frameMaterial);
	mesh->SemiTransComputed = 0;
}

// Needs the parent's effective material to be up to date already, which the parent-first walk of
// ZM1_RefreshDrawMaterials ensures. A top frame takes the model's own draw material as its parent.
void RefreshFrame(ModelRecord *model, ModelFrame *frame)
{
	const ModelDrawMaterial &parent =
		frame->Parent != NULL ? frame->Parent->EffectiveMaterial : model->DrawMaterial;
	CombineDrawMaterial(&frame->EffectiveMaterial, frame->DrawMaterial, parent);
	int32_t count = frame->BaseFrame != NULL ? frame->BaseFrame->MeshCount : 0;
	for (int32_t i = 0; i < count; i++)
		RefreshMesh(&frame->Meshes[i], frame->EffectiveMaterial);
}

// Whether a picture with these alpha flags has semi-transparent pixels.
bool SemiTransPixels(int32_t alphaChannel, int32_t semiTransPixels)
{
	return alphaChannel != 0 && semiTransPixels != 0;
}

// The picture in use decides: a user graph comes before an image loaded for this model, and that
// before the base's texture. An index outside the table, such as -1 for no texture, counts as not
// semi-transparent.
bool TextureSemiTransparent(const ModelRecord *model, int32_t index)
{
	const ModelBaseRecord *base = model->Base;
	if (index < 0 || index >= base->TextureCount)
		return false;
	const ModelTexture &texture = model->Textures[index];
	if (texture.UseUserGraph)
		return SemiTransPixels(texture.UserGraphAlphaChannel, texture.UserGraphSemiTransPixels);
	if (texture.ImageLoaded)
		return SemiTransPixels(texture.ImageAlphaChannel, texture.ImageSemiTransPixels);
	const ModelBaseTexture &baseTexture = base->Textures[index];
	return SemiTransPixels(baseTexture.AlphaChannel, baseTexture.SemiTransPixels);
}

int MeshSemiTransparency(ModelRecord *model, ModelMesh *mesh)
{
	// This must come before the cached value is looked at, because a refresh is what clears
	// SemiTransComputed.
	if (ChangeBitSet(mesh->Change))
		ZM1_RefreshDrawMaterials(NULL, mesh);
	if (mesh->SemiTransComputed)
		return mesh->SemiTransparent;

	const ModelMaterial *material = mesh->Material;
	// A value of -1 on the mesh means that the material's value applies, separately for mode and
	// parameter. For example, a mesh with mode -1 and parameter 128 over a material with mode 1
	// and parameter 255 uses mode 1 with 128, and so is not opaque.
	int mode = mesh->DrawBlendMode != -1 ? mesh->DrawBlendMode : material->DrawBlendMode;
	int param = mesh->DrawBlendParam != -1 ? mesh->DrawBlendParam : material->DrawBlendParam;
	bool opaque = mode == 1 && param == 255;
	// With vertex colours the alpha comes from the vertices, so the material's diffuse alpha and
	// the colour scale are left out. The opacity on the next line counts in both cases.
	if (mesh->BaseMesh->UseVertexDiffuse)
		opaque = opaque && !mesh->BaseMesh->VertexAlphaBelowOne;
	else
		opaque = opaque && material->Diffuse[3] == 1.0f &&
			(!mesh->EffectiveMaterial.IsSet || mesh->EffectiveMaterial.ColorScale[3] == 1.0f);
	opaque = opaque && mesh->EffectiveMaterial.Opacity == 1.0f;
	// Only the diffuse texture is looked at; other textures of the material do not make a mesh
	// semi-transparent.
	opaque = opaque && (material->TextureCount == 0 || !TextureSemiTransparent(model, material->DiffuseTexture));

	mesh->SemiTransparent = opaque ? 0 : 1;
	mesh->SemiTransComputed = 1;
	return mesh->SemiTransparent;
}

// A point of the frame's local space in world space, through its 3 x 4
// local-to-world matrix.
FloatVector FrameToWorld(const ModelFrame *frame, double x, double y, double z)
{
	// Each matrix row gives one component, with the translation in column 3. The float branch also
	// sums in double and rounds once at the end of each component.
	double out[3];
	if (GraphicsSystem.UseDoubleMatrix)
	{
		const double (*m)[4] = frame->LocalWorldD.m;
		for (int c = 0; c < 3; c++)
			out[c] = x * m[c][0] + y * m[c][1] + z * m[c][2] + m[c][3];
	}
	else
	{
		const float (*m)[4] = frame->LocalWorldF.m;
		for (int c = 0; c < 3; c++)
			out[c] = (float)(x * m[c][0] + y * m[c][1] + z * m[c][2] + m[c][3]);
	}
	FloatVector v = {(float)out[0], (float)out[1], (float)out[2]};
	return v;
}

bool FrameOutsideFrustum(const ModelFrame *frame)
{
	// The box is axis-aligned only in the frame's own space. All eight corners are moved to world
	// space, because a rotated box can no longer be described by its two extreme points.
	const FloatVector &a = frame->BaseFrame->BoxMin, &b = frame->BaseFrame->BoxMax;
	FloatVector corners[8] = {
		FrameToWorld(frame, a.x, a.y, a.z), FrameToWorld(frame, b.x, a.y, a.z), FrameToWorld(frame, b.x, b.y, a.z),
		FrameToWorld(frame, a.x, b.y, a.z), FrameToWorld(frame, a.x, b.y, b.z), FrameToWorld(frame, a.x, a.y, b.z),
		FrameToWorld(frame, b.x, a.y, b.z), FrameToWorld(frame, b.x, b.y, b.z),
	};
	return Camera_IsBoxOutsideFrustum(corners) == 1;
}

// The draw lists for a base of count meshes; false when they cannot be had.
bool ReserveDrawLists(int32_t count)
{
	// The lists only grow. The old block is freed before the new one is requested, as nothing in
	// it outlives a draw, and a failed request leaves a capacity of 0 so that the next draw tries
	// again. Going from 10 to 25 meshes allocates 75 pointers.
	if (count <= ModelState.DrawListCapacity)
		return true;
	Mem_Free(ModelState.DrawLists);
	ModelState.DrawLists = (ModelMesh **)Mem_Allocate((uint32_t)(sizeof(ModelMesh *) * 3 * (size_t)count), SourceName, 459);
	ModelState.DrawListCapacity = ModelState.DrawLists != NULL ? count : 0;
	return ModelState.DrawLists != NULL;
}

// Inserts a mesh into a list ordered by the index of its base material,
// after the meshes of the same index.
void InsertByMaterial(ModelMesh **list, int32_t *count, ModelMesh *mesh, const ModelBaseMaterial *materials)
{
	// The key is the material's position in the base's array, taken as a pointer difference, so
	// the mesh must belong to the base that owns materials. Inserting key 1 into a list with keys
	// 0, 2, 2 shifts both 2s up and stores it at position 1; another key 2 would go to the end,
	// which keeps equal materials in frame order.
	ptrdiff_t key = mesh->BaseMesh->Material - materials;
	int32_t at = *count;
	while (at > 0 && list[at - 1]->BaseMesh->Material - materials > key)
	{
		list[at] = list[at - 1];
		at--;
	}
	list[at] = mesh;
	(*count)++;
}

// Which record a frame and mesh index pair names: the whole model (0), a
// frame (1) or a mesh (2, of the frame when it is valid, else of the
// model's mesh array); -1 for an index outside its table.
int SelectNode(ModelRecord *model, int frameIndex, int meshIndex, ModelFrame **frame, ModelMesh **mesh)
{
	// Writes frame only for result 1 and mesh only for result 2, so a caller may use them only
	// after looking at the result. A frame index past the end fails without a mesh index, but with
	// one it falls back to the model's mesh array.
	bool validFrame = frameIndex >= 0 && frameIndex < model->Base->FrameCount;
	if (meshIndex < 0)
	{
		if (frameIndex < 0)
			return 0;
		if (!validFrame)
			return -1;
		*frame = &model->Frames[frameIndex];
		return 1;
	}
	if (validFrame)
	{
		ModelFrame *owner = &model->Frames[frameIndex];
		if (meshIndex >= owner->BaseFrame->MeshCount)
			return -1;
		*mesh = &owner->Meshes[meshIndex];
		return 2;
	}
	if (meshIndex >= model->Base->MeshCount)
		return -1;
	*mesh = &model->Meshes[meshIndex];
	return 2;
}

void FreeCollisionInfo(ModelCollisionInfo **slot)
{
	// The slot is emptied before the list is freed, so a second release finds NULL and does
	// nothing.
	ModelCollisionInfo *info = *slot;
	*slot = NULL;
	if (info == NULL)
		return;
	for (ModelCollisionNode *node = info->First; node != NULL;)
	{
		// The link has to be read before its node is freed.
		ModelCollisionNode *next = node->Next;
		Mem_Free(node);
		node = next;
	}
	Mem_Free(info);
}

// A buffer that is not owned belongs to someone else and is only forgotten here, not freed.
void FreeOwned(ModelOwnedBuffer *buffer)
{
	if (buffer->Owned)
		Mem_Free(buffer->Buffer);
	buffer->Buffer = NULL;
	buffer->Owned = 0;
}

void FreeBuffers(void **buffers, int count)
{
	for (int i = 0; i < count; i++)
	{
		Mem_Free(buffers[i]);
		buffers[i] = NULL;
	}
}

// A default graph from a built-in TGA, registered so that its deletion
// empties the module's variable, and deleted rather than restored when the
// device is lost.
int32_t CreateDefaultGraph(int *variable, const uint8_t *file, int size, int transColorOff, BaseImageRecord *image)
{
	// A picture comes either from the finished image or from the TGA bytes in file, and file and
	// size are not used when image is given. On failure the variable holds -1, which makes the
	// getters that test for -1 try again at the next request.
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	Graph_InitSetupParams(&load.Setup, 32, 1, 0);
	load.TransColorOff = transColorOff;
	int32_t graph;
	if (image != NULL)
		graph = Graph_CreateFromBaseImage_WithParams(&load, 0, -1, image, NULL, 1, 0, 0, 0);
	else
	{
		load.KeyFromTopLeft = 0;
		load.Setup.TransparentColor = 0xFF00FF;
		graph = Graph_CreateFromMemory_WithParams(&load, 0, -1, file, size, NULL, 0, 1, 0, 0);
	}
	*variable = graph < 0 ? -1 : graph;
	if (graph >= 0)
	{
		Handle_SetDeleteNotify(graph, variable);
		SetGraphDeleteOnDeviceLost(graph, 1);
	}
	return *variable;
}

} // namespace

// ---------------------------------------------------------------------------
// Start and end

int ZM1_InitializeSystem(void)
{
	// Returns 0 without starting when hardware rendering is off, so success does not mean the
	// module runs; ZM1_IsStarted tells. A repeated call changes nothing.
	if (ModelState.Started || GraphicsSystem.HardwareRendering == 0)
		return 0;
	if (Handle_RegisterType(ZQ_HANDLETYPE_MODELBASE, sizeof(ModelBaseRecord), MaxModelHandles, CreateRecordCallback,
			ZM1_DeleteModelBaseCallback, NULL, L"ModelBase") < 0)
		return -1;
	// If the second type cannot be registered the first is taken back, so the module is registered
	// either completely or not at all.
	if (Handle_RegisterType(ZQ_HANDLETYPE_MODEL, sizeof(ModelRecord), MaxModelHandles, CreateRecordCallback,
			ZM1_DeleteModelCallback, NULL, L"Model") < 0)
	{
		Handle_UnregisterType(ZQ_HANDLETYPE_MODELBASE);
		return -1;
	}
	ModelState.WhiteGraph = -1;
	ModelState.BlackGraph = -1;
	ModelState.ToonGraph = -1;
	ModelState.GradationToonGraph = -1;
	ModelState.Started = 1;
	return 0;
}

int ZM1_TerminateSystem(void)
{
	if (!ModelState.Started)
		return 0;
	// Models go first, since deleting a model gives back its reference to its base. Both must be
	// gone before ZM1_HardwareTerminate and the unregistering, because their delete callbacks
	// still call the back end and look up handles by type.
	ZM1_DeleteAllModels();
	ZM1_DeleteAllModelBases();
	Mem_Free(ModelState.DrawLists);
	ModelState.DrawLists = NULL;
	ModelState.DrawListCapacity = 0;
	ZM1_HardwareTerminate();
	Handle_UnregisterType(ZQ_HANDLETYPE_MODEL);
	Handle_UnregisterType(ZQ_HANDLETYPE_MODELBASE);
	ModelState.Pending = NULL;
	ModelState.Started = 0;
	return 0;
}

int ZM1_IsStarted(void)
{
	return ModelState.Started;
}

int ZM1_DeleteAllModels(void)
{
	if (RegisteredType(ZQ_HANDLETYPE_MODEL) == NULL)
		return 0;
	return Handle_DeleteAllOfType(ZQ_HANDLETYPE_MODEL, NULL);
}

int ZM1_DeleteAllModelBases(void)
{
	if (RegisteredType(ZQ_HANDLETYPE_MODELBASE) == NULL)
		return 0;
	return Handle_DeleteAllOfType(ZQ_HANDLETYPE_MODELBASE, NULL);
}

// ---------------------------------------------------------------------------
// Drawing

int ZM1_IsDeferredDrawPending(void)
{
	return ModelState.Pending != NULL ? 1 : 0;
}

int ZM1_FlushDeferredDraw(void)
{
	ModelRecord *model = ModelState.Pending;
	if (model == NULL)
		return 0;
	// Cleared first: a flush that the draw itself sets off finds nothing.
	ModelState.Pending = NULL;
	return ZM1_DrawModelNow(model);
}

int ZM1_DrawModelNow(ModelRecord *model)
{
	// Runs in fixed stages: bring movies up to date, make room for the lists, update shape
	// vertices, sort the visible meshes, draw the lists, restore the additive colour. Returns -1
	// when the module is not started or the lists cannot be had.
	if (!ModelState.Started)
		return -1;
	ModelBaseRecord *base = model->Base;
	for (int32_t i = 0; i < base->TextureCount; i++)
	{
		const ModelTexture &texture = model->Textures[i];
		if (!texture.UseUserGraph)
			continue;
		// A user graph can show a movie, whose current frame must be in the texture before any
		// mesh samples it. A movie handle of -1 means a plain graph.
		GraphRecord *graph = Graph_RecordFromHandle(texture.UserGraph, 0);
		if (graph != NULL && graph->Orig != NULL && graph->Orig->Movie != -1)
			Movie_UpdateFrame(graph->Orig->Movie, 0);
	}
	Draw_UpdateShaderTextureMovies();

	if (!ReserveDrawLists(base->MeshCount))
		return -1;
	ModelMesh **opaque = ModelState.DrawLists;
	// The offsets use the capacity and not this model's mesh count, as the lists may have been
	// sized for a larger model. A mesh enters one list at most, so no list can overflow its part.
	ModelMesh **semi = opaque + ModelState.DrawListCapacity;
	ModelMesh **late = semi + ModelState.DrawListCapacity;
	int32_t opaqueCount = 0, semiCount = 0, lateCount = 0;

	if (base->ShapeCount != 0)
		ZM1_HardwareUpdateModelVertices(model->Header.Handle);
	int red, green, blue;
	// Read before the back end begins the draw and put back after it ends, so that a model draw
	// leaves the caller's additive colour as it was.
	GetDrawAdditiveColor(&red, &green, &blue);
	ZM1_HardwareBeginModelDraw(model);

	// The test places one box per frame with a single matrix and compares it with the camera's
	// frustum, so it is skipped for multi-instance bases and while a shadow map is drawn.
	bool frustumTest = !base->MultiInstance && !GraphicsSystem.Draw.ShadowMapDrawing;
	for (int32_t f = 0; f < base->FrameCount; f++)
	{
		ModelFrame *frame = &model->Frames[f];
		int32_t meshCount = frame->BaseFrame->MeshCount;
		if (meshCount == 0)
			continue;
		// The effective material has to be current before Visible is read, or a frame shown or
		// hidden since the last draw would be treated the old way.
		if (ChangeBitSet(frame->Change))
			ZM1_RefreshDrawMaterials(frame, NULL);
		if (!frame->EffectiveMaterial.Visible)
			continue;
		if (frustumTest && !frame->BaseFrame->NoFrustumTest && FrameOutsideFrustum(frame))
			continue;
		for (int32_t m = 0; m < meshCount; m++)
		{
			ModelMesh *mesh = &frame->Meshes[m];
			// A mesh can be marked as changed while its frame is not, so it needs a check of its
			// own after the frame's refresh.
			if (ChangeBitSet(mesh->Change))
				ZM1_RefreshDrawMaterials(NULL, mesh);
			if (!mesh->EffectiveMaterial.Visible)
				continue;
			// With SortByMaterial every visible mesh goes into the first list in material order,
			// and transparency is not looked at. Otherwise the test of MeshSemiTransparency
			// chooses the list, and LateDraw matters only for semi-transparent meshes.
			if (base->SortByMaterial)
				InsertByMaterial(opaque, &opaqueCount, mesh, base->Materials);
			else if (MeshSemiTransparency(model, mesh) == 0)
				opaque[opaqueCount++] = mesh;
			else if (mesh->BaseMesh->LateDraw)
				late[lateCount++] = mesh;
			else
				semi[semiCount++] = mesh;
		}
	}

	// Opaque meshes are drawn first so that semi-transparent ones can blend over them; the late
	// ones come last of all.
	for (int32_t i = 0; i < opaqueCount; i++)
		ZM1_HardwareDrawMesh(opaque[i], -1);
	for (int32_t i = 0; i < semiCount; i++)
		ZM1_HardwareDrawMesh(semi[i], -1);
	for (int32_t i = 0; i < lateCount; i++)
		ZM1_HardwareDrawMesh(late[i], -1);

	ZM1_HardwareEndModelDraw();
	SetDrawAdditiveColor(red, green, blue);
	model->DrawEndValue = 0.0f;
	return 0;
}

int ZM1_GetMeshSemiTransparency(int32_t handle, int meshIndex)
{
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL || meshIndex < 0 || meshIndex >= model->Base->MeshCount)
		return -1;
	return MeshSemiTransparency(model, &model->Meshes[meshIndex]);
}

// Called with a frame, or with a NULL frame and one mesh. If the mesh's frame is unchanged, only
// the mesh is worked out again. Otherwise the walk starts at the highest changed frame above and
// refreshes the whole subtree with its meshes, which covers the requested node as well.
int ZM1_RefreshDrawMaterials(ModelFrame *frame, ModelMesh *mesh)
{
	if (frame == NULL)
	{
		if (mesh == NULL)
			return -1;
		frame = mesh->Frame;
	}
	ModelRecord *model = frame->Model;
	if (!ChangeBitSet(frame->Change))
	{
		if (mesh != NULL)
		{
			RefreshMesh(mesh, frame->EffectiveMaterial);
			ClearNodeChangeBits(mesh->Change);
		}
		return 0;
	}

	ModelFrame *start = frame;
	// When the whole model is marked, every change word is cleared at once and the walk covers all
	// top frames through their Next links, not just the subtree of one frame.
	bool siblings = model->WholeChanged != 0;
	if (siblings)
	{
		memset(model->ChangeWords, 0, sizeof(uint32_t) * (size_t)model->ChangeWordCount);
		start = model->FirstTopFrame;
	}
	else
	{
		// A child's material is built from its parent's, so the start moves up while the parent is
		// changed too. With frames A, B and C below one another and all marked, a call for C
		// starts at A and refreshes A, B, C in that order.
		while (start->Parent != NULL && ChangeBitSet(start->Parent->Change))
			start = start->Parent;
		ClearNodeChangeBits(start->Change);
	}

	// Depth first, with the ancestors of the current frame on the stack: a
	// tree deeper than the stack is refused.
	ModelFrame *stack[ZQ_MODEL_FRAME_STACK];
	int depth = 0;
	for (ModelFrame *node = start; node != NULL;)
	{
		RefreshFrame(model, node);
		if (node->FirstChild != NULL)
		{
			if (depth == ZQ_MODEL_FRAME_STACK)
				return -1;
			stack[depth++] = node;
			node = node->FirstChild;
			continue;
		}
		// From a frame without children or following sibling, climb until an ancestor has a
		// sibling, or the stack is empty and the walk ends.
		while (node != NULL && node->Next == NULL)
			node = depth > 0 ? stack[--depth] : NULL;
		// At depth 0 the node is the start frame itself or a top frame. Its siblings belong to the
		// walk only when the whole model is refreshed; for a subtree, going on to them would leave
		// the subtree.
		if (node != NULL && (depth > 0 || siblings))
			node = node->Next;
		else
			node = NULL;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Default graphs

int32_t ZM1_GetDefaultToonGraph(int selector)
{
	// Each toon graph is made at its first request and made again after a deletion has set its
	// variable back to -1. A selector other than -1 and -2 gives -1.
	if (selector == -1)
	{
		if (ModelState.ToonGraph == -1)
			CreateDefaultGraph(&ModelState.ToonGraph, ToonTga, (int)sizeof(ToonTga), 1, NULL);
		return ModelState.ToonGraph;
	}
	if (selector == -2)
	{
		if (ModelState.GradationToonGraph == -1)
			ZM1_CreateGradationToonGraph();
		return ModelState.GradationToonGraph;
	}
	return -1;
}

int32_t ZM1_CreateGradationToonGraph(void)
{
	BaseImageRecord image;
	if (Image_CreateXrgb8(256, 8, &image) < 0)
		return -1;
	for (int y = 0; y < 8; y++)
	{
		// Rows are found through the pitch, which may be larger than 256 * 4 bytes. Column x gets
		// the grey value x in its three colour bytes, so the ramp runs from 0 at the left to 255
		// at the right.
		uint8_t *row = (uint8_t *)image.Pixels + (intptr_t)y * image.Pitch;
		for (int x = 0; x < 256; x++)
		{
			row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = (uint8_t)x;
			row[x * 4 + 3] = 0;
		}
	}
	int32_t graph = CreateDefaultGraph(&ModelState.GradationToonGraph, NULL, 0, 1, &image);
	// The image is only a source for the graph and is released whether or not the graph could be
	// made.
	Image_Release(&image);
	return graph;
}

int ZM1_CreateNoTextureGraphs(void)
{
	// Both graphs are attempted even if the first fails, and the result is 0 only when both exist.
	CreateDefaultGraph(&ModelState.WhiteGraph, WhiteTga, (int)sizeof(WhiteTga), 0, NULL);
	CreateDefaultGraph(&ModelState.BlackGraph, BlackTga, (int)sizeof(BlackTga), 0, NULL);
	return ModelState.WhiteGraph >= 0 && ModelState.BlackGraph >= 0 ? 0 : -1;
}

int32_t ZM1_GetNoTextureGraph(int black)
{
	return black ? ModelState.BlackGraph : ModelState.WhiteGraph;
}

// ---------------------------------------------------------------------------
// Vertex buffers around a device change

int ZM1_SetupAllVertexBuffers(int asyncFlag)
{
	Draw_HardwareRenderVertices(0);
	// The waiting draw must go out before the buffers it relies on are touched. Unlike
	// ZM1_ReleaseAllVertexBuffers, this pass returns -1 when the base type is not registered, and
	// it visits bases only.
	ZM1_FlushDeferredDraw();
	HandleTypeRecord *type = RegisteredType(ZQ_HANDLETYPE_MODELBASE);
	if (type == NULL)
		return -1;
	ForEachHandle(type, [asyncFlag](int32_t base) { ZM1_HardwareSetupBaseVertexBuffers(base, 1, asyncFlag); });
	return 0;
}

int ZM1_ReleaseAllVertexBuffers(void)
{
	Draw_HardwareRenderVertices(0);
	ZM1_FlushDeferredDraw();
	if (HandleTypeRecord *type = RegisteredType(ZQ_HANDLETYPE_MODELBASE))
		ForEachHandle(type, [](int32_t base) {
			// A record may still be loading on another thread, so its load is waited for before
			// its buffers are released.
			Handle_WaitAsyncLoad(base);
			ZM1_HardwareReleaseBaseVertexBuffers(base);
		});
	if (HandleTypeRecord *type = RegisteredType(ZQ_HANDLETYPE_MODEL))
		ForEachHandle(type, [](int32_t model) {
			Handle_WaitAsyncLoad(model);
			ZM1_HardwareReleaseModelVertexBuffers(model);
		});
	return 0;
}

// ---------------------------------------------------------------------------
// Animations, collision information and reference meshes

int ZM1_DetachAnimation(int32_t handle, int slot)
{
	if (!ModelState.Started)
		return -1;
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL || slot < 0 || slot >= model->AnimationCapacity)
		return -1;
	// An empty slot within the range is no error: the two change flags are still cleared and 0 is
	// returned, which lets ZM1_DeleteModelCallback simply run over all slots.
	ModelAnimationSlot &entry = model->AnimationSlots[slot];
	if (entry.Used)
	{
		int32_t frameCount = model->Base->FrameCount;
		for (int32_t i = 0; i < entry.DrivenFrameCount; i++)
		{
			// Indices outside the model's frame table are passed over. A frame that was driven is
			// marked as changed, so that its values are worked out again without the animation.
			int32_t index = entry.DrivenFrames[i];
			if (index < 0 || index >= frameCount)
				continue;
			ModelFrame &frame = model->Frames[index];
			frame.Animated = 0;
			if (frame.Change.Mask != NULL && frame.Change.Words != NULL)
				ZM1_SetChangeBits(frame.Change.Mask, frame.Change.Words);
		}
		// Data is freed and the slot zeroed only after the list of driven frames has been read.
		// Zeroing also clears Used, so a second detach does not lower AnimationCount again.
		Mem_Free(entry.Data);
		memset(&entry, 0, sizeof(entry));
		for (int32_t f = 0; f < frameCount; f++)
		{
			// The blend table holds one row of AnimationCapacity entries per frame. With a
			// capacity of 4, frame 2 and slot 1 give entry 2 * 4 + 1 = 9.
			if (model->AnimationBlend != NULL)
				model->AnimationBlend[(size_t)f * model->AnimationCapacity + slot] = NULL;
			if (model->Frames[f].AnimationBlending)
				model->Frames[f].BlendRefresh = 1;
		}
		model->MatricesNeedRefresh = 1;
		model->AnimationCount--;
	}
	model->AnimationChanged = 0;
	model->AnimationFramesChanged = 0;
	return 0;
}

int ZM1_ReleaseCollisionInfo(int32_t handle, int frameIndex, int meshIndex)
{
	// Frees the information of exactly one node, not of the nodes below it, and succeeds when none
	// was built. Deleting a model therefore calls it once for the model, each frame and each mesh.
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL)
		return -1;
	ModelFrame *frame = NULL;
	ModelMesh *mesh = NULL;
	switch (SelectNode(model, frameIndex, meshIndex, &frame, &mesh))
	{
	case 0:
		FreeCollisionInfo(&model->Collision);
		return 0;
	case 1:
		FreeCollisionInfo(&frame->Collision);
		return 0;
	case 2:
		FreeCollisionInfo(&mesh->Collision);
		return 0;
	default:
		return -1;
	}
}

int ZM1_ReleaseReferenceMesh(int32_t handle, int frameIndex, int first, int second, int meshIndex)
{
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL)
		return -1;
	ModelFrame *frame = NULL;
	ModelMesh *mesh = NULL;
	// The two flags form an index from 0 to 3, with first worth 2 and second worth 1: first set
	// and second clear gives 2. A mesh keeps only two entries, chosen by first alone.
	int slot = (second ? 1 : 0) + (first ? 2 : 0);
	ModelReferenceMesh *entry;
	switch (SelectNode(model, frameIndex, meshIndex, &frame, &mesh))
	{
	case 0:
		entry = &model->ReferenceMeshes[slot];
		break;
	case 1:
		entry = &frame->ReferenceMeshes[slot];
		break;
	case 2:
		entry = &mesh->ReferenceMeshes[first ? 1 : 0];
		break;
	default:
		return -1;
	}
	// An entry that was never built has no buffer, which Mem_Free accepts, so releasing it is
	// harmless and returns 0.
	Mem_Free(entry->Buffer);
	entry->Buffer = NULL;
	entry->SetUp = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// Delete callbacks

int ZM1_DeleteModelBaseCallback(HandleHeader *record)
{
	ModelBaseRecord *base = (ModelBaseRecord *)record;
	// Each deletion takes one reference away, and 1 is returned while others remain, before
	// anything has been freed. With a count of 3, two calls return 1 and the third tears the base
	// down.
	if (--base->RefCount > 0)
		return 1;
	// The back end releases its buffers first, while the base's handle and tables are still whole.
	ZM1_HardwareReleaseBaseVertexBuffers(base->Header.Handle);
	ZM1_HardwareTerminateModelBase();
	Mem_Free(base->ExtraBlock);
	base->ExtraBlock = NULL;
	memset(base->ExtraInfo, 0, sizeof(base->ExtraInfo));

	for (int32_t i = 0; i < base->TextureCount; i++)
	{
		ModelBaseTexture &texture = base->Textures[i];
		for (ModelFileImage &image : texture.Images)
			FreeBuffers(image.Buffers, 2);
		// The graph belongs to the base and is deleted with it; the handle is then set to -1 so
		// that nothing refers to it any longer.
		if (texture.Graph > 0)
			Handle_Delete(texture.Graph, Async_IsLoadEnabled(), 0);
		texture.Graph = -1;
		FreeBuffers(texture.Buffers, 2);
	}
	// Textures is freed only when it has a block of its own; otherwise just the pointer is
	// dropped. The loop above needs the table, so this comes after it.
	if (base->TexturesOwned)
		Mem_Free(base->Textures);
	base->Textures = NULL;
	for (int32_t i = 0; i < base->OwnedBufferCount; i++)
		FreeOwned(&base->OwnedBuffers[i]);
	for (int32_t i = 0; i < base->FrameCount; i++)
		FreeOwned(&base->Frames[i].Extra);
	for (int32_t i = 0; i < base->MeshCount; i++)
		FreeOwned(&base->Meshes[i].Buffer);
	for (int32_t i = 0; i < base->TriangleListCount; i++)
	{
		FreeBuffers(base->TriangleLists[i].Buffers, 2);
		ZM1_HardwareReleaseMeshPlatformData(&base->TriangleLists[i]);
	}
	for (int32_t i = 0; i < base->BufferPairCount; i++)
		if (base->BufferPairs[i].Used)
			FreeBuffers(base->BufferPairs[i].Buffers, 2);
	for (void *block = base->BlockList; block != NULL;)
	{
		// The first bytes of each block hold the pointer to the next one, so it must be read
		// before the block is freed.
		void *next = *(void **)block;
		Mem_Free(block);
		block = next;
	}
	base->BlockList = NULL;
	// Freed last, after all the tables that the steps above walk through have been used.
	Mem_Free(base->MainBlock);
	base->MainBlock = NULL;
	return 0;
}

int ZM1_DeleteModelCallback(HandleHeader *record)
{
	ModelRecord *model = (ModelRecord *)record;
	ModelBaseRecord *base = model->Base;
	int32_t handle = model->Header.Handle;
	// A model that never got a base, or has lost it already, has only its main block to free.
	if (base != NULL)
	{
		// Detaching reads the slot table and the frames, so the table is freed only after all
		// slots are done.
		for (int32_t slot = 0; slot < model->AnimationCapacity; slot++)
			ZM1_DetachAnimation(handle, slot);
		ZM1_HardwareReleaseModelVertexBuffers(handle);
		Mem_Free(model->AnimationSlots);
		model->AnimationSlots = NULL;
		model->AnimationCapacity = 0;

		// Bit 2 of slot is passed as first and bit 1 as second, which ZM1_ReleaseReferenceMesh
		// turns back into the same index, so the four entries are each released once. Mesh
		// entries, two each, pass slot as first.
		for (int slot = 0; slot < 4; slot++)
			ZM1_ReleaseReferenceMesh(handle, -1, slot & 2, slot & 1, -1);
		for (int32_t f = 0; f < base->FrameCount; f++)
			for (int slot = 0; slot < 4; slot++)
				ZM1_ReleaseReferenceMesh(handle, f, slot & 2, slot & 1, -1);
		for (int32_t m = 0; m < base->MeshCount; m++)
			for (int slot = 0; slot < 2; slot++)
				ZM1_ReleaseReferenceMesh(handle, -1, slot, 0, m);
		ZM1_ReleaseCollisionInfo(handle, -1, -1);
		for (int32_t f = 0; f < base->FrameCount; f++)
			ZM1_ReleaseCollisionInfo(handle, f, -1);
		for (int32_t m = 0; m < base->MeshCount; m++)
			ZM1_ReleaseCollisionInfo(handle, -1, m);

		if (base->RigidBodyCount != 0)
			ZM1_ReleasePhysics(model);

		for (int32_t i = 0; model->Textures != NULL && i < base->TextureCount; i++)
		{
			// Only textures that carry a graph made for this model are released here. Others refer
			// to graphs of the base or of the user, which must survive the model.
			ModelTexture &texture = model->Textures[i];
			if (!texture.UseOwnGraph)
				continue;
			FreeBuffers(texture.Buffers, 6);
			Handle_Delete(texture.Graph, 0, 0);
			texture.Graph = -1;
		}
		if (model->TexturesOwned)
			Mem_Free(model->Textures);
		model->Textures = NULL;

		// Takes the model out of the base's doubly linked list. Without a neighbour on one side,
		// the base's first or last pointer is moved instead, so a sole model leaves both NULL.
		if (model->Previous != NULL)
			model->Previous->Next = model->Next;
		else
			base->FirstModel = model->Next;
		if (model->Next != NULL)
			model->Next->Previous = model->Previous;
		else
			base->LastModel = model->Previous;
		base->ModelCount--;
		model->Base = NULL;
		// Gives back the model's reference and may free the base, so it has to follow the
		// unlinking and every loop that reads the base's counts.
		Handle_Delete(model->BaseHandle, Async_IsLoadEnabled(), 0);
	}
	Mem_Free(model->MainBlock);
	model->MainBlock = NULL;
	return 0;
}

// ---------------------------------------------------------------------------
// Helpers

int ZM1_FloatMatrix3x4FromDouble(FloatMatrix3x4 *out, const DoubleMatrix3x4 *in)
{
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
			out->m[r][c] = (float)in->m[r][c];
	return 0;
}

// Transposes from column vectors to row vectors: the translation moves from column 3 of the 3 x 4
// matrix to row 3 of the 4 x 4 one. An in->m[0][3] of 5 becomes out->m[3][0], and the last column
// is filled with 0, 0, 0, 1.
int ZM1_FloatMatrixFromMatrix3x4F(FloatMatrix *out, const FloatMatrix3x4 *in)
{
	for (int r = 0; r < 4; r++)
	{
		for (int c = 0; c < 3; c++)
			out->m[r][c] = in->m[c][r];
		out->m[r][3] = r == 3 ? 1.0f : 0.0f;
	}
	return 0;
}

int ZM1_FloatMatrixFromMatrix3x4(FloatMatrix *out, const FloatMatrix3x4 *inF, const DoubleMatrix3x4 *inD)
{
	// Reads only the input that the current matrix precision keeps up to date; the other pointer
	// is not touched. Double values are narrowed to float first.
	if (!GraphicsSystem.UseDoubleMatrix)
		return ZM1_FloatMatrixFromMatrix3x4F(out, inF);
	FloatMatrix3x4 converted;
	ZM1_FloatMatrix3x4FromDouble(&converted, inD);
	return ZM1_FloatMatrixFromMatrix3x4F(out, &converted);
}

// The transpose in the other direction: the input's last column is dropped, so it must be an
// affine matrix with 0, 0, 0, 1 there.
int ZM1_DoubleMatrix3x4FromMatrix(DoubleMatrix3x4 *out, const DoubleMatrix *in)
{
	for (int c = 0; c < 3; c++)
		for (int r = 0; r < 4; r++)
			out->m[c][r] = in->m[r][c];
	return 0;
}

void ZM1_ClearChangeBits(const ModelChangeBitMask *mask, uint32_t *words)
{
	// Without a mask table only the node's own bit is cleared; with one, the bits of all nodes the
	// masks cover.
	if (mask->Masks == NULL || mask->WordCount == 0)
	{
		words[0] &= ~mask->Bit;
		return;
	}
	for (int32_t i = 0; i < mask->WordCount; i++)
		words[i] &= ~mask->Masks[i];
}

void ZM1_SetChangeBits(const ModelChangeBitMask *mask, uint32_t *words)
{
	// A set own bit is taken to mean that the whole mask is set already, which makes repeated
	// changes cheap. Whoever clears bits must therefore not leave a node's own bit set while
	// clearing bits below it.
	if ((words[0] & mask->Bit) != 0)
		return;
	if (mask->Masks == NULL || mask->WordCount == 0)
	{
		words[0] |= mask->Bit;
		return;
	}
	for (int32_t i = 0; i < mask->WordCount; i++)
		words[i] |= mask->Masks[i];
}

// ---------------------------------------------------------------------------
// Model platform operations

const ModelPlatform ZM1_D3D11_Platform = {
	ZM1_D3D11_BeginModelDraw,           ZM1_D3D11_DrawMesh,
	ZM1_D3D11_EndModelDraw,             ZM1_D3D11_UpdateModelVertices,
	ZM1_D3D11_SetupBaseVertexBuffers,   ZM1_D3D11_SetupModelVertexBuffers,
	ZM1_D3D11_ReleaseMeshPlatformData,  ZM1_D3D11_ReleaseBaseVertexBuffers,
	ZM1_D3D11_ReleaseModelVertexBuffers, ZM1_D3D11_Terminate,
};

// The two NULL entries have no work to do under Direct3D 9; the ZM1_Hardware wrappers test each
// entry before the call and return 0 instead.
const ModelPlatform ZM1_D3D9_Platform = {
	ZM1_D3D9_BeginModelDraw,           ZM1_D3D9_DrawMesh,
	NULL,                              ZM1_D3D9_UpdateModelVertices,
	ZM1_D3D9_SetupBaseVertexBuffers,   ZM1_D3D9_SetupModelVertexBuffers,
	ZM1_D3D9_ReleaseMeshPlatformData,  ZM1_D3D9_ReleaseBaseVertexBuffers,
	ZM1_D3D9_ReleaseModelVertexBuffers, NULL,
};

namespace
{

// The order is fixed, Direct3D 11 first and Direct3D 9 second, as ActivePlatform picks by index.
const ModelPlatform *Platforms[2] = { &ZM1_D3D11_Platform, &ZM1_D3D9_Platform };

// The active back end's table; NULL with the software renderer.
const ModelPlatform *ActivePlatform(void)
{
	switch (GraphicsApiKind)
	{
	case ZQ_GRAPHICSAPI_D3D11:
		return Platforms[0];
	case ZQ_GRAPHICSAPI_D3D9:
		return Platforms[1];
	default:
		return NULL;
	}
}

} // namespace

// Replaces the tables the wrappers call through; NULL brings a built-in table back. The pointers
// are kept, not the contents, so a table passed in must outlive its use.
void ZM1_SetPlatforms(const ModelPlatform *d3d11, const ModelPlatform *d3d9)
{
	Platforms[0] = d3d11 != NULL ? d3d11 : &ZM1_D3D11_Platform;
	Platforms[1] = d3d9 != NULL ? d3d9 : &ZM1_D3D9_Platform;
}

int ZM1_HardwareBeginModelDraw(ModelRecord *model)
{
	// Every model draw starts without assuming anything about the world matrix the device holds.
	ModelState.WorldIsIdentity = 0;
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->BeginModelDraw != NULL ? platform->BeginModelDraw(model) : 0;
}

void ZM1_HardwareDrawMesh(ModelMesh *mesh, int instance)
{
	const ModelPlatform *platform = ActivePlatform();
	if (platform != NULL && platform->DrawMesh != NULL)
		platform->DrawMesh(mesh, instance);
}

int ZM1_HardwareEndModelDraw(void)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->EndModelDraw != NULL ? platform->EndModelDraw() : 0;
}

int ZM1_HardwareUpdateModelVertices(int32_t model)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->UpdateModelVertices != NULL ? platform->UpdateModelVertices(model) : 0;
}

int ZM1_HardwareSetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->SetupBaseVertexBuffers != NULL
	           ? platform->SetupBaseVertexBuffers(base, flag, asyncFlag)
	           : 0;
}

int ZM1_HardwareSetupModelVertexBuffers(int32_t model, int asyncFlag)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->SetupModelVertexBuffers != NULL
	           ? platform->SetupModelVertexBuffers(model, asyncFlag)
	           : 0;
}

int ZM1_HardwareTerminateModelBase(void)
{
	return 0;
}

int ZM1_HardwareReleaseMeshPlatformData(ModelBaseTriangleList *list)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->ReleaseMeshPlatformData != NULL ? platform->ReleaseMeshPlatformData(list)
	                                                                       : 0;
}

int ZM1_HardwareReleaseBaseVertexBuffers(int32_t base)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->ReleaseBaseVertexBuffers != NULL ? platform->ReleaseBaseVertexBuffers(base)
	                                                                        : 0;
}

int ZM1_HardwareReleaseModelVertexBuffers(int32_t model)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->ReleaseModelVertexBuffers != NULL
	           ? platform->ReleaseModelVertexBuffers(model)
	           : 0;
}

int ZM1_HardwareTerminate(void)
{
	const ModelPlatform *platform = ActivePlatform();
	return platform != NULL && platform->Terminate != NULL ? platform->Terminate() : 0;
}

// ---------------------------------------------------------------------------
// Vertex sources

void ZM1_ReadListVertex(const ModelBaseTriangleList *list, int vertex, ModelListVertex *out)
{
	// Fields the source lacks stay 0 and unused bones stay -1, so a reader can tell an empty
	// weight slot from bone 0.
	memset(out, 0, sizeof(*out));
	for (int k = 0; k < 8; k++)
		out->Bones[k] = -1;
	const ModelBaseMesh *mesh = list->Mesh;
	// The list vertex is mapped to a mesh vertex, whose record holds a position index at 0, a
	// normal index at 4, the two colours at 8 and 12 and texture coordinates from 16. memcpy is
	// used because the fields are read from raw bytes.
	const uint8_t *record = (const uint8_t *)mesh->Vertices + (size_t)list->VertexIndices[vertex] * mesh->VertexSize;
	int32_t normalIndex;
	memcpy(&normalIndex, record + 4, 4);
	// Normals holds three vectors for each index: normal, tangent, binormal. Index 4 starts at
	// entry 12, so the tangent is entry 13 and the binormal 14.
	const FloatVector *normals = mesh->Frame->Normals + (size_t)normalIndex * 3;
	out->Tangent = normals[1];
	out->Binormal = normals[2];
	memcpy(&out->Diffuse, record + 8, 4);
	memcpy(&out->Specular, record + 12, 4);
	if (mesh->UvSetCount > 0)
	{
		memcpy(out->Uv[0], record + 16, 8);
		// With a single coordinate set, the second one repeats the first.
		memcpy(out->Uv[1], record + (mesh->UvSetCount > 1 ? 24 : 16), 8);
	}

	// Skinning sources: rigid 32 bytes (position 0, normal 16); four
	// weights 48 (weights 0, position 16, normal 32, bones 44); eight 64
	// (weights 0 and 16, normal 32, bones 44 and 60, position 48); free
	// weights: position 0, normal 16, (bone, weight) pairs from 32.
	static const int sizes[3] = { 32, 48, 64 };
	// Kinds 0 to 2 have fixed record sizes, while kind 3 brings its own. Vertex 10 of a kind 1
	// list starts at byte 480.
	const int size = list->Kind <= 2 ? sizes[list->Kind] : list->SourceVertexSize;
	const uint8_t *source = (const uint8_t *)list->SkinningSource + (size_t)vertex * (size_t)size;
	const int position = list->Kind == 1 ? 16 : list->Kind == 2 ? 48 : 0;
	const int normal = list->Kind == 1 || list->Kind == 2 ? 32 : 16;
	memcpy(&out->Position, source + position, 12);
	memcpy(&out->Normal, source + normal, 12);
	if (list->Kind == 1 || list->Kind == 2)
	{
		const int count = 4 * list->Kind;
		memcpy(out->Weights, source, (size_t)count * 4);
		// The second group of four bones lies at 60, which 56 + k reaches from k = 4 on. The bytes
		// are indices into the list's Bones table.
		for (int k = 0; k < count; k++)
			out->Bones[k] = source[k < 4 ? 44 + k : 56 + k];
	}
	else if (list->Kind == 3)
	{
		// Takes at most the eight pairs that fit into the output, and a bone of -1 ends the list
		// early. Here the bone number indexes the frame's skinning matrices directly.
		for (int k = 0; k < list->MaxWeights && k < 8; k++)
		{
			int32_t bone;
			memcpy(&bone, source + 32 + k * 8, 4);
			if (bone == -1)
				break;
			out->Bones[k] = bone;
			memcpy(&out->Weights[k], source + 36 + k * 8, 4);
		}
	}
}

int ZM1_CheckListIndices(const ModelFrame *frame, ModelBaseTriangleList *list)
{
	// The verdict is kept in the list, 1 for valid and -1 for invalid, so the vertices are scanned
	// and the message is logged only once.
	if (list->IndicesChecked != 0)
		return list->IndicesChecked > 0 ? 0 : -1;
	const int matrices = frame->SkinningMatrices != NULL ? frame->SkinningMatrixCount : 0;
	const bool weighted = list->Kind == 1 || list->Kind == 2;
	bool valid = list->Kind <= 3 && (list->VertexCount <= 0 || list->SkinningSource != NULL);
	if (weighted)
		valid = valid && list->BoneCount >= 0 && (list->BoneCount == 0 || list->Bones != NULL);
	// Weighted lists go through two tables: a vertex byte selects an entry of Bones, and that
	// entry a skinning matrix. Both steps are checked, this one first and the bytes below.
	for (int32_t j = 0; valid && weighted && j < list->BoneCount; j++)
		valid = list->Bones[j] >= 0 && list->Bones[j] < matrices;
	if (valid && weighted)
	{
		// Bone bytes: weights (0), bones at 44 (and 60 for eight weights).
		const int size = list->Kind == 1 ? 48 : 64, count = 4 * list->Kind;
		const uint8_t *source = (const uint8_t *)list->SkinningSource;
		for (int32_t v = 0; valid && v < list->VertexCount; v++)
			for (int k = 0; valid && k < count; k++)
				valid = source[(size_t)v * size + (k < 4 ? 44 + k : 56 + k)] < list->BoneCount;
	}
	else if (valid && list->Kind == 3)
	{
		// Position, normal, then (bone, weight) pairs of 8 bytes.
		valid = list->MaxWeights >= 0 && 32 + (int64_t)list->MaxWeights * 8 <= (int64_t)list->SourceVertexSize;
		const uint8_t *source = (const uint8_t *)list->SkinningSource;
		// Pairs after a -1 are not used and so not checked. The pairs were found above to fit into
		// one source record: with 4 weights they need 32 + 4 * 8 = 64 bytes.
		for (int32_t v = 0; valid && v < list->VertexCount; v++)
			for (int k = 0; valid && k < list->MaxWeights; k++)
			{
				int32_t bone;
				memcpy(&bone, source + (size_t)v * list->SourceVertexSize + 32 + k * 8, 4);
				if (bone == -1)
					break;
				valid = bone >= 0 && bone < matrices;
			}
	}
	list->IndicesChecked = valid ? 1 : -1;
	if (!valid)
		Log_FormatUtf16(L"モデルのトライアングルリストのボーン番号が範囲外のため描画しません( 種類 %d ボーン数 %d )\n",
		                (int)list->Kind, (int)list->BoneCount);
	return valid ? 0 : -1;
}

const FloatMatrix3x4 *ZM1_InstanceMatrix(const ModelFrame *frame, const ModelBaseTriangleList *list, int instance,
                                         int bone)
{
	const ModelRecord *model = frame->Model;
	const ModelBaseRecord *base = model->Base;
	// Every instance has a block of MatricesPerInstance matrices. With 10 per instance, instance 2
	// starts at matrix 20.
	const FloatMatrix3x4 *block = model->InstanceMatrices + (size_t)instance * (size_t)base->MatricesPerInstance;
	if (list->Kind == 0)
		return &block[(frame - model->Frames) + base->FrameMatrixOffset];
	// Bone and frame matrices lie 96 bytes apart from the model's matrix
	// base, in the order of an instance's block.
	ptrdiff_t offset =
		(const uint8_t *)frame->SkinningMatrices[list->Bones[bone]] - (const uint8_t *)model->MatrixBase;
	// A matrix 288 bytes behind the model's base is number 3 of the block. The bone must be a
	// valid index into Bones, as nothing is checked here.
	return &block[offset / 96];
}

float ZM1_OutlineWidth(float width, float minWidth, double projected)
{
	// Widens an outline whose projected width falls below the minimum, by the ratio of the two: a
	// width of 2 that projects to 0.5 with a minimum of 1 becomes 4. A minimum of practically 0
	// selects 1.125, and a projection near 0 uses a fixed factor instead of a division.
	double minimum = minWidth < 1e-7f ? 1.125 : minWidth;
	if (minimum > projected)
		width = (float)(width * (projected < 1e-8 ? 1e7 : minimum / projected));
	return width;
}

// ---------------------------------------------------------------------------
// Shape vertices

namespace
{

// A shape mesh's vertices back to the base frame's positions and normals.
void ResetShapeVertices(const ModelBaseMesh &mesh, float *shape)
{
	const ModelBaseFrame *frame = mesh.Frame;
	for (int v = 0; v < mesh.VertexCount; v++)
	{
		// Each shape vertex takes six floats, position then normal, so vertex 2 starts at float
		// 12. The first 8 bytes of the mesh vertex give the position and normal indices.
		const uint8_t *record = (const uint8_t *)mesh.Vertices + (size_t)v * (size_t)mesh.VertexSize;
		int32_t indices[2];
		memcpy(indices, record, 8);
		memcpy(shape + (size_t)v * 6,
		       (const uint8_t *)frame->Positions + (size_t)indices[0] * (size_t)frame->PositionStride, 12);
		memcpy(shape + (size_t)v * 6 + 3, &frame->Normals[(size_t)indices[1] * 3], 12);
	}
}

void ApplyShape(ModelRecord *model, const ModelBaseShape &shape, float rate)
{
	for (int t = 0; t < shape.TargetCount; t++)
	{
		const ModelShapeTarget &target = shape.Targets[t];
		// The target names a mesh of the base, and its position in the base's array also finds the
		// model's own mesh. Meshes without shape vertices are passed over.
		float *vertices = model->Meshes[target.Mesh - model->Base->Meshes].ShapeVertices;
		if (vertices == NULL)
			continue;
		for (int i = 0; i < target.VertexCount; i++)
		{
			const ModelShapeVertex &delta = target.Vertices[i];
			float *out = vertices + (size_t)delta.Index * 6;
			for (int axis = 0; axis < 3; axis++)
			{
				// Deltas are added to what is there, so several shapes mix, and the vertices must
				// have been reset first or the shapes would pile up from one update to the next. A
				// rate of 0.5 with a delta of 2 moves a vertex by 1.
				out[axis] += rate * delta.Position[axis];
				out[3 + axis] += rate * delta.Normal[axis];
			}
		}
	}
}

} // namespace

ModelBaseRecord *ZM1_BaseFromHandle(int32_t handle, int onLoadingThread)
{
	HandleTypeRecord *type = RegisteredType(ZQ_HANDLETYPE_MODELBASE);
	return type != NULL ? (ModelBaseRecord *)Handle_GetLoadedRecord(type, handle, onLoadingThread) : NULL;
}

ModelRecord *ZM1_ModelFromHandle(int32_t handle, int onLoadingThread)
{
	HandleTypeRecord *type = RegisteredType(ZQ_HANDLETYPE_MODEL);
	return type != NULL ? (ModelRecord *)Handle_GetLoadedRecord(type, handle, onLoadingThread) : NULL;
}

// Only forgets the chains; the records themselves are not freed.
void ZM1_ClearVertexBufferChains(ModelBaseRecord *base)
{
	memset(base->GroupFirst, 0, sizeof(base->GroupFirst));
	memset(base->GroupLast, 0, sizeof(base->GroupLast));
	memset(base->GroupCount, 0, sizeof(base->GroupCount));
	base->VertexBufferTotal = 0;
}

void ZM1_AppendVertexBuffer(ModelBaseRecord *base, int group, ModelVertexBuffer *record)
{
	// Adds at the end, so a chain keeps the order in which its buffers were made.
	record->Previous = base->GroupLast[group];
	record->Next = NULL;
	if (record->Previous != NULL)
		record->Previous->Next = record;
	else
		base->GroupFirst[group] = record;
	base->GroupLast[group] = record;
	base->GroupCount[group]++;
	base->VertexBufferTotal++;
}

void ZM1_UnlinkVertexBuffer(ModelBaseRecord *base, int group, ModelVertexBuffer *record)
{
	// The record must be in this group's chain, since the counts go down without a check. It keeps
	// its own links and is not freed.
	if (record->Previous != NULL)
		record->Previous->Next = record->Next;
	else
		base->GroupFirst[group] = record->Next;
	if (record->Next != NULL)
		record->Next->Previous = record->Previous;
	else
		base->GroupLast[group] = record->Previous;
	base->GroupCount[group]--;
	base->VertexBufferTotal--;
}

void ZM1_EnterModelTransform(void)
{
	TransformState &transform = GraphicsSystem.Transform;
	if (!transform.Applied3D && GraphicsSystem.HardwareRendering)
		Draw_EnterMode3D(0);
	// Cleared so that the next entry applies the 3D mode again and the world matrix is sent anew,
	// instead of relying on what the model draw leaves behind.
	transform.Applied3D = 0;
	transform.WorldSent = 0;
}

int ZM1_UpdateShapeVertices(ModelRecord *model, void (*refresh)(ModelRecord *model, const ModelBaseMesh &mesh,
                                                               ModelMesh &own))
{
	// Returns 0 when nothing was pending and 1 when the update ran, even if no frame turned out to
	// be changed.
	if (!model->ShapesNeedUpdate)
		return 0;
	model->ShapesNeedUpdate = 0;
	ModelBaseRecord *base = model->Base;
	// All resets are done before any shape is applied: a target can name any mesh of the model, so
	// a reset inside the loop below could wipe out what an earlier frame has added. It also needs
	// ShapeChanged, which that loop clears.
	for (int m = 0; m < base->MeshCount; m++)
	{
		ModelMesh &own = model->Meshes[m];
		if (base->Meshes[m].Shape && own.ShapeVertices != NULL && own.Frame->ShapeChanged)
			ResetShapeVertices(base->Meshes[m], own.ShapeVertices);
	}
	for (int f = 0; f < base->FrameCount; f++)
	{
		ModelFrame &frame = model->Frames[f];
		const ModelBaseFrame &baseFrame = base->Frames[f];
		if (baseFrame.ShapeCount == 0 || !frame.ShapeChanged)
			continue;
		frame.ShapeChanged = 0;
		// With shapes switched off or no rates, nothing is added, and the reset vertices still go
		// to refresh, which brings back the unshaped mesh.
		for (int s = 0; !model->ShapeOff && frame.ShapeRates != NULL && s < baseFrame.ShapeCount; s++)
		{
			// No animation in this system drives shapes: kind 0 adds
			// nothing to its rate.
			const ModelShapeRate &rate = frame.ShapeRates[s];
			if ((rate.Kind == 0 || rate.Kind == 1) && rate.Rate >= 1e-7f)
				ApplyShape(model, baseFrame.Shapes[s], rate.Rate);
		}
		for (int i = 0; i < baseFrame.MeshCount; i++)
		{
			ModelMesh &own = frame.Meshes[i];
			// The back end's callback runs once all shapes of the frame are in, and only for
			// meshes that have shape vertices and triangle lists of their own.
			if (baseFrame.Meshes[i].Shape && own.ShapeVertices != NULL && own.TriangleLists != NULL)
				refresh(model, baseFrame.Meshes[i], own);
		}
	}
	return 1;
}
