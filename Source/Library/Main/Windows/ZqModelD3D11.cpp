// ZqModelD3D11.cpp
// The Direct3D 11 half of the model platform operations: the model vertex
// and its writer, the base vertex buffers and their release, and the
// common scratch buffer. The drawing is in ZqModelD3D11Draw.cpp.

#include "ZqModelD3D11.h"

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// A scratch block shared by the vertex rebuilds. Size is its capacity in bytes, and both fields
// are empty together. It grows on demand in ZM1_D3D11_SetupCommonBuffer and is freed in
// ZM1_D3D11_Terminate.
struct CommonBufferState
{
	void *Block;
	int32_t Size;
};

CommonBufferState CommonBuffer;

// The list number of a skinning class and tangent kind (sub-list 0).
int ListNumber(int skinningClass, int tangent)
{
	// Nine numbers are set aside for each pair of class and tangent kind, and the first is used.
	// The results are 0, 9, 18, 27, 36 and 45; class 2 with tangents gives 9 * (1 + 4) = 45. The
	// group arrays of the base must reach that far.
	return 9 * (tangent + 2 * skinningClass);
}

// Every triangle list of a base, in order.
template <typename Fn> void ForEachList(ModelBaseRecord *base, Fn fn)
{
	for (int32_t m = 0; m < base->MeshCount; m++)
	{
		ModelBaseMesh &mesh = base->Meshes[m];
		for (int32_t l = 0; l < mesh.TriangleListCount; l++)
			fn(mesh.TriangleLists[l]);
	}
}

// Frees the record itself too, so it has to be unlinked first or its whole chain dropped
// afterwards. The blocks are already NULL once UploadRecordBlocks has run.
void ReleaseBufferRecord(ModelVertexBuffer *record)
{
	Mem_Free(record->LockedVertices);
	Mem_Free(record->LockedIndices);
	D3D11_Buffer_Release_Async((ID3D11Buffer *)record->Buffer, 0);
	D3D11_Buffer_Release_Async((ID3D11Buffer *)record->IndexBuffer, 0);
	Mem_Free(record);
}

// Releases every buffer record of a base and forgets where its lists lay.
void ReleaseAllBufferRecords(ModelBaseRecord *base)
{
	for (int n = 0; n < ZQ_MODEL_D3D11_LISTS; n++)
		for (ModelVertexBuffer *record = base->GroupFirst[n]; record != NULL;)
		{
			// Read before the release, since the record's memory is gone after it.
			ModelVertexBuffer *next = record->Next;
			ReleaseBufferRecord(record);
			record = next;
		}
	// The chain ends and the lists still point at freed records here. Clearing both matters
	// because later code takes a non-NULL Buffer to mean that the list has a place in a record.
	ZM1_ClearVertexBufferChains(base);
	ForEachList(base, [](ModelBaseTriangleList &list) {
		list.Buffer = NULL;
		list.BaseVertex = list.StartIndex = list.OutlineStartIndex = 0;
	});
}

// The copies of a list a buffer holds: the instances per draw call of a
// multi-instance base, else 1.
int ListCopies(const ModelBaseRecord *base, const ModelBaseTriangleList *list)
{
	// The record sizes, the block filling and the models' own buffers all rely on this count. It
	// must give the same answer in each place, or the writes would not fit the space reserved.
	return base->MultiInstance && list->Kind != 3 ? ZM1_D3D11_InstancesPerBatch(base, list) : 1;
}

// Step 1: every list into a record of its class and tangent kind; a record
// is appended when the list would take the current one past its limits.
// -1 when memory runs out.
int AssignLists(ModelBaseRecord *base)
{
	int result = 0;
	ForEachList(base, [&](ModelBaseTriangleList &list) {
		// ForEachList cannot be stopped early, so after a failure the remaining calls return at
		// once.
		if (result < 0)
			return;
		const int copies = ListCopies(base, &list);
		const int32_t n = list.VertexCount * copies;
		const int32_t i = (list.IndexCount + list.OutlineIndexCount) * copies;
		const int skinning = ZM1_D3D11_SkinningClass(base, &list);
		const int tangent = ZM1_D3D11_TangentKind(&list);
		const int number = ListNumber(skinning, tangent);
		ModelVertexBuffer *record = base->GroupLast[number];
		// Just the last record of the chain is tried. An empty record takes a list of any size, so
		// a list above the limits gets a record to itself instead of being refused.
		if (record == NULL ||
		    (record->VertexCount > 0 &&
		     (record->VertexCount + n > ZQ_MODEL_D3D11_MAX_VERTICES ||
		      record->IndexCount + i > ZQ_MODEL_D3D11_MAX_INDICES)))
		{
			ModelVertexBuffer *added = (ModelVertexBuffer *)Mem_AllocZero(sizeof(ModelVertexBuffer), __FILE__, __LINE__);
			if (added == NULL)
			{
				result = -1;
				return;
			}
			// One stride fits the whole chain, because the chain number comes from the same
			// tangent kind and skinning class.
			added->Stride = ZM1_D3D11_GetVertexStride(tangent, skinning);
			ZM1_AppendVertexBuffer(base, number, added);
			record = added;
		}
		list.Buffer = record;
		// The list takes the space at the record's end: indices for all copies first, then outline
		// indices for all copies. With 100 vertices, 300 indices, 50 outline indices and 4 copies,
		// a record holding 1000 vertices and 3000 indices gives BaseVertex 1000, StartIndex 3000
		// and OutlineStartIndex 4200, and grows to 1400 and 4400.
		list.BaseVertex = record->VertexCount;
		list.StartIndex = record->IndexCount;
		list.OutlineStartIndex = record->IndexCount + list.IndexCount * copies;
		record->VertexCount += n;
		record->IndexCount += i;
	});
	return result;
}

// Steps 2 and 3: records without vertices are dropped; the others get their
// device buffers and system-memory blocks. -1 on any failure.
int CreateRecordBuffers(ModelBaseRecord *base, int asyncFlag)
{
	for (int n = 0; n < ZQ_MODEL_D3D11_LISTS; n++)
		for (ModelVertexBuffer *record = base->GroupFirst[n]; record != NULL;)
		{
			ModelVertexBuffer *next = record->Next;
			// Direct3D 11 refuses a buffer of zero bytes, so an empty record is removed before one
			// is asked for.
			if (record->VertexCount == 0)
			{
				ZM1_UnlinkVertexBuffer(base, n, record);
				ReleaseBufferRecord(record);
				record = next;
				continue;
			}
			const uint32_t vertexBytes = (uint32_t)record->VertexCount * (uint32_t)record->Stride;
			const uint32_t indexBytes = (uint32_t)record->IndexCount * 2;
			D3D11_BUFFER_DESC desc = {};
			desc.ByteWidth = vertexBytes;
			desc.Usage = D3D11_USAGE_DEFAULT;
			desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
			// A failure returns at once and leaves earlier buffers and blocks in their records;
			// the caller releases the whole base.
			if (D3D11_Dev_CreateBuffer_Async(&desc, NULL, (ID3D11Buffer **)&record->Buffer, asyncFlag) != S_OK)
				return -1;
			if (indexBytes > 0)
			{
				desc.ByteWidth = indexBytes;
				desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
				if (D3D11_Dev_CreateBuffer_Async(&desc, NULL, (ID3D11Buffer **)&record->IndexBuffer, asyncFlag) !=
				    S_OK)
					return -1;
			}
			record->LockedVertices = Mem_AllocZero(vertexBytes, __FILE__, __LINE__);
			// A record without indices still gets two bytes, so a NULL block below can mean
			// nothing but failed memory.
			record->LockedIndices = Mem_AllocZero(indexBytes > 0 ? indexBytes : 2, __FILE__, __LINE__);
			if (record->LockedVertices == NULL || record->LockedIndices == NULL)
				return -1;
			record = next;
		}
	return 0;
}

// Step 4: each list's vertices and indices into its record's blocks, once
// per instance slot of a multi-instance base.
void FillRecordBlocks(ModelBaseRecord *base)
{
	ForEachList(base, [&](ModelBaseTriangleList &list) {
		ModelVertexBuffer *record = list.Buffer;
		if (record == NULL)
			return;
		const int copies = ListCopies(base, &list);
		// The list's own part of the shared vertex block; BaseVertex counts vertices, so it is
		// scaled by the stride. Indices stay relative to this place, and BaseVertex is not added
		// to them.
		uint8_t *vertices = (uint8_t *)record->LockedVertices + (size_t)list.BaseVertex * (size_t)record->Stride;
		uint16_t *indices = (uint16_t *)record->LockedIndices;
		for (int copy = 0; copy < copies; copy++)
		{
			ZM1_D3D11_WriteListVertices(vertices + (size_t)copy * list.VertexCount * record->Stride, base, &list,
				copy);
			// Moves a copy's indices to its own vertices: in copy 2 of a list with 100 vertices,
			// index 5 becomes 205. ZM1_D3D11_InstancesPerBatch limits the copies so that the sum
			// fits 16 bits.
			const uint16_t offset = (uint16_t)(copy * list.VertexCount);
			for (int32_t k = 0; k < list.IndexCount; k++)
				indices[list.StartIndex + copy * list.IndexCount + k] = (uint16_t)(list.Indices[k] + offset);
			for (int32_t k = 0; k < list.OutlineIndexCount; k++)
				indices[list.OutlineStartIndex + copy * list.OutlineIndexCount + k] =
					(uint16_t)(list.OutlineIndices[k] + offset);
		}
	});
}

// Step 5: the blocks uploaded, then freed.
void UploadRecordBlocks(ModelBaseRecord *base, int asyncFlag)
{
	for (int n = 0; n < ZQ_MODEL_D3D11_LISTS; n++)
		for (ModelVertexBuffer *record = base->GroupFirst[n]; record != NULL; record = record->Next)
		{
			// For a buffer the box counts bytes along its first axis, with a height and depth of
			// 1.
			D3D11_BOX box = {0, 0, 0, (UINT)(record->VertexCount * record->Stride), 1, 1};
			D3D11_Ctx_UpdateSubresource_Async((ID3D11Resource *)record->Buffer, 0, &box, record->LockedVertices, 0, 0,
				asyncFlag);
			if (record->IndexBuffer != NULL)
			{
				box.right = (UINT)(record->IndexCount * 2);
				D3D11_Ctx_UpdateSubresource_Async((ID3D11Resource *)record->IndexBuffer, 0, &box, record->LockedIndices,
					0, 0, asyncFlag);
			}
			Mem_Free(record->LockedVertices);
			Mem_Free(record->LockedIndices);
			// Cleared so that ReleaseBufferRecord does not free the blocks a second time.
			record->LockedVertices = record->LockedIndices = NULL;
		}
}

// Every triangle list of a model's shape meshes, with the model's state of
// it and the mesh's frame.
template <typename Fn> void ForEachShapeList(ModelRecord *model, Fn fn)
{
	ModelBaseRecord *base = model->Base;
	for (int32_t m = 0; base != NULL && m < base->MeshCount; m++)
	{
		const ModelBaseMesh &mesh = base->Meshes[m];
		ModelMesh &own = model->Meshes[m];
		// Skips meshes without shape data and models whose list states are not allocated. The
		// model's meshes and lists run parallel to those of the base, so one index serves both.
		if (!mesh.Shape || mesh.Frame == NULL || mesh.Frame->ShapeCount == 0 || own.TriangleLists == NULL)
			continue;
		for (int32_t l = 0; l < mesh.TriangleListCount; l++)
			fn(mesh.TriangleLists[l], own.TriangleLists[l], *own.Frame);
	}
}

// The model's own position arrays and vertex buffers go.
void ReleaseOwnBuffers(ModelRecord *model)
{
	ModelBaseRecord *base = model->Base;
	for (int32_t m = 0; base != NULL && m < base->MeshCount; m++)
	{
		ModelMesh &own = model->Meshes[m];
		// Goes through all meshes, not just those with shapes, and clears what it frees. It can
		// therefore run on a model that is half set up or already released.
		for (int32_t l = 0; own.TriangleLists != NULL && l < base->Meshes[m].TriangleListCount; l++)
		{
			ModelTriangleList &state = own.TriangleLists[l];
			Mem_Free(state.ShapePositions);
			state.ShapePositions = NULL;
			if (state.DynamicBuffer != NULL)
				D3D11_Buffer_Release((ID3D11Buffer *)state.DynamicBuffer);
			state.DynamicBuffer = NULL;
		}
	}
}

// Writes a shape mesh's new positions into the model's own arrays and
// buffers: a free-weight list keeps positions, the others get their
// vertices rebuilt in the common buffer and uploaded.
void RefreshShapeMesh(ModelRecord *model, const ModelBaseMesh &mesh, ModelMesh &own)
{
	for (int32_t l = 0; l < mesh.TriangleListCount; l++)
	{
		const ModelBaseTriangleList &list = mesh.TriangleLists[l];
		ModelTriangleList &state = own.TriangleLists[l];
		if (list.Kind == 3)
		{
			// ShapeVertices holds six floats per mesh vertex, position then normal, and the 12
			// bytes copied are the position. VertexIndices leads from list vertex to mesh vertex:
			// if entry 2 is 7, floats 42 to 44 go to floats 6 to 8.
			for (int32_t v = 0; state.ShapePositions != NULL && v < list.VertexCount; v++)
				memcpy(state.ShapePositions + (size_t)v * 3, own.ShapeVertices + (size_t)list.VertexIndices[v] * 6,
				       12);
			continue;
		}
		// Without a buffer of its own there is nothing to update for this list; the remaining
		// lists are still handled.
		if (state.DynamicBuffer == NULL || list.Buffer == NULL)
			continue;
		const int stride = list.Buffer->Stride;
		const int copies = ListCopies(model->Base, &list);
		const int bytes = copies * list.VertexCount * stride;
		if (ZM1_D3D11_SetupCommonBuffer(bytes) < 0)
			continue;
		// Fetched after the set-up call, which may have replaced the block.
		uint8_t *vertices = (uint8_t *)ZM1_D3D11_GetCommonBuffer();
		for (int copy = 0; copy < copies; copy++)
		{
			uint8_t *write = vertices + (size_t)copy * list.VertexCount * stride;
			// The full vertex is written from the base first, then its first 24 bytes are replaced
			// with the shape's position and normal. Colours, texture coordinates, tangents and
			// bones stay those of the base.
			ZM1_D3D11_WriteListVertices(write, model->Base, &list, copy);
			// Position and normal lie together at the start of each vertex.
			for (int32_t v = 0; v < list.VertexCount; v++)
				memcpy(write + (size_t)v * stride, own.ShapeVertices + (size_t)list.VertexIndices[v] * 6, 24);
		}
		D3D11_BOX box = {0, 0, 0, (UINT)bytes, 1, 1};
		D3D11_Ctx_UpdateSubresource_Async((ID3D11Resource *)state.DynamicBuffer, 0, &box, vertices, 0, 0, 0);
	}
}

} // namespace

// ---------------------------------------------------------------------------
// Vertices

int ZM1_D3D11_SkinningClass(const ModelBaseRecord *base, const ModelBaseTriangleList *list)
{
	// Class 0 has no bone data, class 1 one group of four and class 2 two groups. A kind 0 list of
	// a multi-instance base moves up to class 1, because each copy needs a bone index to find its
	// own matrix.
	switch (list->Kind)
	{
	case 0:
		return base->MultiInstance ? 1 : 0;
	case 1:
		return 1;
	case 2:
		return 2;
	default:
		return 0;
	}
}

int ZM1_D3D11_TangentKind(const ModelBaseTriangleList *list)
{
	return list->Mesh != NULL && list->Mesh->Material != NULL && list->Mesh->Material->NormalMap != 0 ? 1 : 0;
}

int ZM1_D3D11_GetVertexStride(int tangent, int skinningClass)
{
	// 64 bytes are position and normal (24), two colours (8) and two coordinate sets (32). A bone
	// group adds 20: four index bytes and four float weights. Tangent and binormal add 24, so the
	// largest vertex has 128 bytes. This must agree with what ZM1_D3D11_WriteVertex writes.
	static const int32_t strides[3] = {64, 84, 104};
	if (skinningClass < 0 || skinningClass > 2)
		skinningClass = 0;
	return strides[skinningClass] + (tangent ? 24 : 0);
}

// Writes one vertex and moves *write past it, so calls in a row fill a block. NULL arguments leave
// out optional parts: a tangent needs its binormal, and bones need their weights.
void ZM1_D3D11_WriteVertex(uint8_t **write, const FloatVector *position, const FloatVector *normal,
	const uint8_t diffuse[4], const uint8_t specular[4], const float *uv0, const float *uv1,
	const FloatVector *tangent, const FloatVector *binormal, const uint8_t *bones0, const float *weights0,
	const uint8_t *bones1, const float *weights1)
{
	uint8_t *p = *write;
	memcpy(p, position, 12);
	memcpy(p + 12, normal, 12);
	// Bytes 0 and 2 change places and byte 3 stays: 10, 20, 30, 255 is stored as 30, 20, 10, 255.
	const uint8_t colours[8] = {diffuse[2], diffuse[1], diffuse[0], diffuse[3],
	                            specular[2], specular[1], specular[0], specular[3]};
	memcpy(p + 24, colours, 8);
	const float noSet[2] = {0.0f, 0.0f};
	// A missing second set repeats the first, and a missing first set is zero, so both slots are
	// always filled and the layout stays fixed.
	const float *sets[2] = {uv0 != NULL ? uv0 : noSet, uv1 != NULL ? uv1 : (uv0 != NULL ? uv0 : noSet)};
	for (int s = 0; s < 2; s++)
	{
		const float coords[4] = {sets[s][0], sets[s][1], 1.0f, 1.0f};
		memcpy(p + 32 + 16 * s, coords, 16);
	}
	p += 64;
	if (tangent != NULL)
	{
		memcpy(p, tangent, 12);
		memcpy(p + 12, binormal, 12);
		p += 24;
	}
	const uint8_t *bones[2] = {bones0, bones1};
	const float *weights[2] = {weights0, weights1};
	// Stops at the first missing group, so a second group is written just when the first is there.
	for (int g = 0; g < 2 && bones[g] != NULL; g++)
	{
		memcpy(p, bones[g], 4);
		memcpy(p + 4, weights[g], 16);
		p += 20;
	}
	*write = p;
}

void ZM1_D3D11_WriteListVertices(uint8_t *write, const ModelBaseRecord *base, const ModelBaseTriangleList *list,
	int copy)
{
	const int skinning = ZM1_D3D11_SkinningClass(base, list);
	const int tangent = ZM1_D3D11_TangentKind(list);
	// A rigid list of a multi-instance base is skinned by its instance slot.
	const int rigidInstance = list->Kind == 0 && skinning == 1;
	// The number of bones one copy takes, and so the distance between the bone indices of
	// neighbouring copies.
	const int bonesPerCopy = rigidInstance ? 1 : list->BoneCount;
	for (int32_t v = 0; v < list->VertexCount; v++)
	{
		ModelListVertex s;
		ZM1_ReadListVertex(list, v, &s);
		uint8_t indices[8] = {};
		float weights[8] = {};
		if (rigidInstance)
		{
			// The copy number itself selects the matrix, with full weight, so the vertex follows
			// its instance alone.
			indices[0] = (uint8_t)(3 * copy);
			weights[0] = 1.0f;
		}
		else
			for (int k = 0; k < 4 * skinning; k++)
			{
				// The first negative bone ends the list, so used bones must come first. The
				// remaining slots keep index 0 and weight 0 and add nothing.
				if (s.Bones[k] < 0)
					break;
				// Bone indices are scaled by three and shifted by the bones of earlier copies:
				// bone 5 in copy 2 of a list with 10 bones gives 3 * (5 + 20) = 75. A byte can
				// hold this up to combined bone 85.
				indices[k] = (uint8_t)(3 * (s.Bones[k] + bonesPerCopy * copy));
				weights[k] = s.Weights[k];
			}
		const int sets = list->Mesh->UvSetCount;
		ZM1_D3D11_WriteVertex(&write, &s.Position, &s.Normal, (const uint8_t *)&s.Diffuse, (const uint8_t *)&s.Specular,
			sets > 0 ? s.Uv[0] : NULL, sets > 1 ? s.Uv[1] : NULL, tangent ? &s.Tangent : NULL,
			tangent ? &s.Binormal : NULL, skinning >= 1 ? indices : NULL, weights, skinning == 2 ? indices + 4 : NULL,
			weights + 4);
	}
}

int ZM1_D3D11_InstancesPerBatch(const ModelBaseRecord *base, const ModelBaseTriangleList *list)
{
	const int bones = list->Kind == 0 ? 1 : list->BoneCount;
	int instances = base->MultiInstance && list->InstanceCopies > 0 ? list->InstanceCopies : 1;
	if (bones > 0 && instances > ZQ_MODEL_D3D11_MAX_BONES / bones)
		instances = ZQ_MODEL_D3D11_MAX_BONES / bones;
	// Every copy's indices must stay within 16 bits.
	if (instances > 1 && list->VertexCount > 0 && instances > 65536 / list->VertexCount)
		instances = list->VertexCount > 32768 ? 1 : 65536 / list->VertexCount;
	return instances;
}

int ZM1_D3D11_SetupCommonBuffer(int size)
{
	CommonBufferState &c = CommonBuffer;
	// A block that is large enough is reused as it is, with its old contents, so callers have to
	// write all they will read.
	if (size <= c.Size && c.Block != NULL)
		return 0;
	Mem_Free(c.Block);
	c.Block = NULL;
	// Size goes to 0 with the block, so a failed allocation leaves an empty buffer that the next
	// call can set up again. Nothing from the old block is carried over.
	c.Size = 0;
	// Rounds to a multiple of 16 with at least 16384 bytes to spare, so slightly larger requests
	// need no new block: 1000 becomes 17392.
	const uint32_t rounded = ((uint32_t)size + 16399) / 16 * 16;
	c.Block = Mem_Allocate(rounded, __FILE__, __LINE__);
	if (c.Block == NULL)
	{
		Log_FormatUtf16(L"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n", (int)rounded);
		return -1;
	}
	c.Size = (int32_t)rounded;
	return 0;
}

void *ZM1_D3D11_GetCommonBuffer(void)
{
	return CommonBuffer.Block;
}

// ---------------------------------------------------------------------------
// Base and model buffers

int ZM1_D3D11_SetupBaseVertexBuffers(int32_t baseHandle, int flag, int asyncFlag)
{
	ModelBaseRecord *base = ZM1_BaseFromHandle(baseHandle, asyncFlag);
	if (base == NULL)
		return -1;
	if (base->VertexBuffersBuilt)
		return 0;
	base->VertexBufferSetupFlag = flag;
	// AssignLists appends to the chains, so it has to start from empty ones.
	ZM1_ClearVertexBufferChains(base);
	if (AssignLists(base) < 0 || CreateRecordBuffers(base, asyncFlag) < 0)
	{
		// Everything made for the base goes; the next set-up tries again.
		ReleaseAllBufferRecords(base);
		return -1;
	}
	// The records are complete only now: filling needs the blocks, uploading needs them filled,
	// and the built flag is set last so that a failed set-up is not taken for a finished one.
	FillRecordBlocks(base);
	UploadRecordBlocks(base, asyncFlag);
	base->VertexBuffersBuilt = 1;
	// Models that already exist get their own shape buffers now, since
	// ZM1_D3D11_SetupModelVertexBuffers passes over lists without a Buffer. Models still loading
	// are left out.
	for (ModelRecord *model = base->FirstModel; model != NULL; model = model->Next)
		if (!Handle_IsAsyncLoading(model->Header.Handle))
			ZM1_HardwareSetupModelVertexBuffers(model->Header.Handle, asyncFlag);
	return 0;
}

int ZM1_D3D11_SetupModelVertexBuffers(int32_t handle, int asyncFlag)
{
	ModelRecord *model = ZM1_ModelFromHandle(handle, asyncFlag);
	if (model == NULL)
		return -1;
	int result = 0;
	ForEachShapeList(model, [&](const ModelBaseTriangleList &list, ModelTriangleList &state, ModelFrame &frame) {
		if (result < 0)
			return;
		if (list.Kind == 3)
		{
			// What the model already has is kept, so a repeated set-up adds just what is missing.
			if (state.ShapePositions != NULL)
				return;
			state.ShapePositions = (float *)Mem_AllocZero((uint32_t)list.VertexCount * 12, __FILE__, __LINE__);
			if (state.ShapePositions == NULL)
				result = -1;
		}
		else
		{
			if (list.Buffer == NULL || state.DynamicBuffer != NULL)
				return;
			D3D11_BUFFER_DESC desc = {};
			// A multi-instance list's indices reach every instance slot.
			desc.ByteWidth = (UINT)(ListCopies(model->Base, &list) * list.VertexCount * list.Buffer->Stride);
			desc.Usage = D3D11_USAGE_DEFAULT;
			desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
			ID3D11Buffer *buffer = NULL;
			if (D3D11_Dev_CreateBuffer_Async(&desc, NULL, &buffer, asyncFlag) != S_OK || buffer == NULL)
			{
				result = -1;
				return;
			}
			state.DynamicBuffer = buffer;
		}
		// Reached when something new was made. Its contents are not shape data yet, so the model
		// and the frame are marked for the next update.
		model->ShapesNeedUpdate = 1;
		frame.ShapeChanged = 1;
	});
	if (result < 0)
	{
		// A model with some of its buffers would draw stale shapes from the
		// shared ones: it keeps none, and the next set-up tries again.
		ReleaseOwnBuffers(model);
	}
	return result;
}

int ZM1_D3D11_UpdateModelVertices(int32_t handle)
{
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL)
		return -1;
	// RefreshShapeMesh is handed over as the callback that carries a mesh's new shape vertices
	// into this back end's arrays and buffers.
	ZM1_UpdateShapeVertices(model, RefreshShapeMesh);
	return 0;
}

int ZM1_D3D11_ReleaseMeshPlatformData(ModelBaseTriangleList *list)
{
	Mem_Free(list->Platform[0]);
	list->Platform[0] = NULL;
	return 0;
}

int ZM1_D3D11_ReleaseBaseVertexBuffers(int32_t baseHandle)
{
	ModelBaseRecord *base = ZM1_BaseFromHandle(baseHandle, 0);
	if (base == NULL)
		return -1;
	if (!base->VertexBuffersBuilt)
		return 0;
	ReleaseAllBufferRecords(base);
	// Cleared so that the next set-up builds the base again. The models' own buffers are released
	// too, because their layout follows the records that have just gone.
	base->VertexBuffersBuilt = 0;
	for (ModelRecord *model = base->FirstModel; model != NULL; model = model->Next)
		if (!Handle_IsAsyncLoading(model->Header.Handle))
			ZM1_HardwareReleaseModelVertexBuffers(model->Header.Handle);
	return 0;
}

int ZM1_D3D11_ReleaseModelVertexBuffers(int32_t handle)
{
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL)
		return -1;
	ReleaseOwnBuffers(model);
	return 0;
}

int ZM1_D3D11_Terminate(void)
{
	Mem_Free(CommonBuffer.Block);
	// Left empty, not just freed, so a later ZM1_D3D11_SetupCommonBuffer starts with a new block.
	CommonBuffer.Block = NULL;
	CommonBuffer.Size = 0;
	return 0;
}
