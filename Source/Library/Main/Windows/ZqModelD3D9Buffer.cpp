// ZqModelD3D9Buffer.cpp
// Model vertex buffers on Direct3D 9: a model base packs the vertices and
// indices of its triangle lists into shared buffer pairs, one chain per
// vertex layout (group); the fixed-function path draws from system-memory
// arrays made per list on first use.

#include "ZqModelD3D9.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqGraphicsD3D9Device.h"
#include "ZqHandle.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// Sorts the triangle lists of a model base into vertex layouts, plans how they share buffers, then
// creates, fills and unlocks those buffers. Planning comes first because it fixes the record, base
// vertex and start index of a list, which the packing code and the per-model dynamic buffers then
// rely on. Shape meshes get a dynamic buffer per model list, sized from the shared record and
// refilled through a callback. Separately, lists can get system-memory arrays that hang on the
// list itself and are freed by their own release function.
const char *const SourceFile = "ZqModelD3D9";

// Byte offsets of a layout's fields; -1 for a field it lacks.
struct VertexLayout
{
	// An offset of -1 makes the packing code skip the field, so a layout gains or loses a field
	// through its table row alone.
	int Bones;       // bone index bytes (two runs of four for eight weights)
	int Bones2;
	int Weights;
	int WeightCount;
	int Tangent;
	int Binormal;
	int Normal;
	int Diffuse;
	int Specular;
	int Uv;
	int Stride;      // without the UV sets
};

// By class x 2 + tangent.
const VertexLayout Layouts[6] = {
	{ -1, -1, -1, 0, -1, -1, 12, 24, 28, 32, 64 },
	{ -1, -1, -1, 0, 12, 24, 36, 48, 52, 56, 56 },
	{ 12, -1, 16, 4, -1, -1, 32, 44, 48, 52, 52 },
	{ 12, -1, 16, 4, 32, 44, 56, 68, 72, 76, 76 },
	{ 12, 16, 20, 8, -1, -1, 52, 64, 68, 72, 72 },
	{ 12, 16, 20, 8, 52, 64, 76, 88, 92, 96, 96 },
};

// Where the skinning source of a kind keeps its fields.
struct SourceLayout
{
	// Kind 1 and 2 sources tuck the four bone bytes into the last four bytes of a 16-byte slot,
	// behind the three floats of the normal (12 + 32 = 44) or of the position (12 + 48 = 60).
	int Size;
	int Position;
	int Normal;
	int Weights;
	int Weights2;
	int Bones;
	int Bones2;
};

// Indexed directly by the list's Kind, so only kinds 0 to 2 may reach it; callers test the kind or
// the group first.
const SourceLayout Sources[3] = {
	{ 32, 0, 16, -1, -1, -1, -1 },
	{ 48, 16, 32, 0, -1, 44, -1 },
	{ 64, 48, 32, 0, 16, 44, 60 },
};

// These three take apart the number ZM1_D3D9_ListGroup builds and must change together with it.
// Group 29 gives class 29 / 18 = 1, tangent 29 / 9 % 2 = 1 and UV entry 29 % 9 = 2.
int GroupClass(int group)
{
	return group / 18;
}

int GroupTangent(int group)
{
	return group / 9 % 2;
}

int GroupUvEntry(int group)
{
	return group % 9;
}

const VertexLayout &LayoutOf(int group)
{
	return Layouts[GroupClass(group) * 2 + GroupTangent(group)];
}

int ShadersUsable(void)
{
	return GraphicsSystem.ShadersUsable != 0;
}

// The condition for rigid lists, and for building a base's shared buffers at all; skinned lists
// are tested with ShadersUsable instead.
int Hardware3DUsable(void)
{
	return GraphicsSystem.HardwareRendering != 0 && D3D9Device.VertexShader20 != 0;
}

ModelVertexBuffer *NewRecord(ModelBaseRecord *base, int group)
{
	// One zeroed block holds the record and its Direct3D part, so a single Mem_Free releases both
	// and the Platform pointer must not be freed by itself. Zeroing also leaves the buffer and
	// lock pointers NULL, which the release code tests.
	ModelVertexBuffer *record = (ModelVertexBuffer *)Mem_AllocZero(
		(uint32_t)(sizeof(ModelVertexBuffer) + sizeof(ModelVertexBufferD3D9)), SourceFile, __LINE__);
	if (record == NULL)
		return NULL;
	record->Platform = (ModelVertexBufferD3D9 *)(record + 1);
	record->Stride = ZM1_D3D9_GroupStride(group);
	record->Platform->Fvf = (int32_t)ZM1_D3D9_GroupFvf(group);
	// Appending makes the record the group's last one, which is where the planning loop looks for
	// room.
	ZM1_AppendVertexBuffer(base, group, record);
	return record;
}

void ReleaseObjects(ModelVertexBuffer *record, int asyncFlag)
{
	ModelVertexBufferD3D9 *platform = record->Platform;
	if (platform->VertexBuffer != NULL)
	{
		// A non-NULL lock pointer means the buffer is still locked, as happens when setup fails
		// halfway, so it is unlocked before its reference is dropped.
		if (record->LockedVertices != NULL)
			D3D9_Buffer_Unlock_Async(platform->VertexBuffer, asyncFlag);
		D3D9_Com_Release_Async(platform->VertexBuffer, asyncFlag);
	}
	if (platform->IndexBuffer != NULL)
	{
		if (record->LockedIndices != NULL)
			D3D9_Buffer_Unlock_Async(platform->IndexBuffer, asyncFlag);
		D3D9_Com_Release_Async(platform->IndexBuffer, asyncFlag);
	}
	platform->VertexBuffer = NULL;
	platform->IndexBuffer = NULL;
	record->LockedVertices = NULL;
	record->LockedIndices = NULL;
}

// Frees the record itself, so a caller walking the chain must fetch Next beforehand. Direct3D
// objects are not released here; where some may exist, ReleaseObjects has to run first, or their
// pointers are lost with the record.
void UnlinkRecord(ModelBaseRecord *base, int group, ModelVertexBuffer *record)
{
	ZM1_UnlinkVertexBuffer(base, group, record);
	// Lists point at the record without owning it; clearing those links keeps them from reading
	// freed memory.
	for (int i = 0; i < base->TriangleListCount; i++)
		if (base->TriangleLists[i].Buffer == record)
			base->TriangleLists[i].Buffer = NULL;
	Mem_Free(record);
}

void FreeAllRecords(ModelBaseRecord *base, int asyncFlag)
{
	// The loop takes the head of the chain each time and ends because unlinking moves GroupFirst
	// on to the next record.
	for (int group = 0; group < ZQ_MODEL_D3D9_GROUPS; group++)
		while (base->GroupFirst[group] != NULL)
		{
			ReleaseObjects(base->GroupFirst[group], asyncFlag);
			UnlinkRecord(base, group, base->GroupFirst[group]);
		}
	for (int i = 0; i < base->TriangleListCount; i++)
	{
		ModelBaseTriangleList &list = base->TriangleLists[i];
		list.Buffer = NULL;
		list.BaseVertex = 0;
		list.StartIndex = 0;
		list.OutlineStartIndex = 0;
	}
	base->VertexBufferTotal = 0;
}

const uint8_t *MeshVertex(const ModelBaseMesh *mesh, int index)
{
	return (const uint8_t *)mesh->Vertices + (size_t)index * (size_t)mesh->VertexSize;
}

void Put3(uint8_t *out, int offset, const float *value)
{
	if (offset >= 0)
		memcpy(out + offset, value, 12);
}

// One vertex of a list in its group's layout; the position from the
// mesh's shape vertices when there are any.
void PackVertex(const ModelBaseTriangleList *list, int group, int vertex, const float *shape, uint8_t *out)
{
	// The list must belong to a valid group, since its kind indexes the source table unchecked.
	const VertexLayout &layout = LayoutOf(group);
	const ModelBaseMesh *mesh = list->Mesh;
	const uint8_t *source = (const uint8_t *)list->SkinningSource + (size_t)vertex * Sources[list->Kind].Size;
	const SourceLayout &from = Sources[list->Kind];
	const uint8_t *record = MeshVertex(mesh, list->VertexIndices[vertex]);
	int32_t normalIndex;
	memcpy(&normalIndex, record + 4, 4);
	// The frame keeps three vectors per normal index, in the order normal, tangent, binormal,
	// hence the factor 3.
	const FloatVector *normals = mesh->Frame->Normals + (size_t)normalIndex * 3;

	// Clearing first gives defined values to what is not written below, such as the unused weights
	// and bone bytes of a rigid list in a weighted layout.
	memset(out, 0, (size_t)ZM1_D3D9_GroupStride(group));
	// Shape data has six floats per mesh vertex, position first, so it is indexed through
	// VertexIndices, while the skinning source is indexed by the list's own vertex number.
	if (shape != NULL)
		memcpy(out, shape + (size_t)list->VertexIndices[vertex] * 6, 12);
	else
		memcpy(out, source + from.Position, 12);
	Put3(out, layout.Normal, &normals[0].x);
	Put3(out, layout.Tangent, &normals[1].x);
	Put3(out, layout.Binormal, &normals[2].x);
	memcpy(out + layout.Diffuse, record + 8, 4);
	memcpy(out + layout.Specular, record + 12, 4);
	if (layout.Bones >= 0)
	{
		if (list->Kind == 0)
		{
			// A rigid list of a multi-instance base: one full weight.
			const float one = 1.0f;
			memcpy(out + layout.Weights, &one, 4);
		}
		else
		{
			// A bone matrix takes three shader registers, so the stored byte is a register offset:
			// bone 5 becomes 15.
			for (int i = 0; i < 4; i++)
				out[layout.Bones + i] = (uint8_t)(source[from.Bones + i] * 3);
			memcpy(out + layout.Weights, source + from.Weights, 16);
			if (layout.Bones2 >= 0)
			{
				for (int i = 0; i < 4; i++)
					out[layout.Bones2 + i] = (uint8_t)(source[from.Bones2 + i] * 3);
				memcpy(out + layout.Weights + 16, source + from.Weights2, 16);
			}
		}
	}
	const float *uv = (const float *)(record + 16);
	for (int set = 0; set < GroupUvEntry(group); set++)
	{
		// A mesh with one UV set sits in the two-set layout, so both entries are filled from set 0
		// rather than reading past the vertex record.
		int sourceSet = mesh->UvSetCount == 1 ? 0 : set;
		float values[4] = { uv[sourceSet * 2], uv[sourceSet * 2 + 1], 1.0f, 1.0f };
		memcpy(out + layout.Uv + set * 16, values, 16);
	}
}

// One copy of a list's vertices.
void PackBlock(const ModelBaseTriangleList *list, int group, const float *shape, uint8_t *out)
{
	int stride = ZM1_D3D9_GroupStride(group);
	for (int vertex = 0; vertex < list->VertexCount; vertex++)
		PackVertex(list, group, vertex, shape, out + (size_t)vertex * stride);
}

// Where a skinning source of the list's kind keeps the position, and its
// record size.
void SourcePosition(const ModelBaseTriangleList *list, int *offset, int *size)
{
	*offset = list->Kind <= 2 ? Sources[list->Kind].Position : 0;
	*size = list->Kind <= 2 ? Sources[list->Kind].Size : list->SourceVertexSize;
}

// Rigid lists depend on the hardware path and skinned ones on shaders, the same split
// ZM1_D3D9_SetupModelVertexBuffers makes; kinds above 2 never qualify.
bool QualifiesForDynamicBuffer(const ModelBaseTriangleList &list)
{
	return list.Kind == 0 ? Hardware3DUsable() != 0 : list.Kind <= 2 && ShadersUsable() != 0;
}

// The shape vertices of a mesh back at the frame's positions and normals.
// Rewrites a shape mesh's dynamic buffers and the shape sources the
// fixed-function path skins from.
void RefreshShapeMesh(ModelRecord *model, const ModelBaseMesh &mesh, ModelMesh &own)
{
	const int multiInstance = model->Base->MultiInstance;
	for (int i = 0; i < mesh.TriangleListCount; i++)
	{
		const ModelBaseTriangleList &list = mesh.TriangleLists[i];
		ModelTriangleList &state = own.TriangleLists[i];
		IDirect3DVertexBuffer9 *buffer = (IDirect3DVertexBuffer9 *)state.DynamicBuffer;
		// The group can be -1, and LayoutOf would then index outside its table, so it is tested
		// before the lock and the packing.
		int group = ZM1_D3D9_ListGroup(&list, multiInstance);
		void *data = NULL;
		if (buffer != NULL && group >= 0 && QualifiesForDynamicBuffer(list) &&
		    D3D9_Buffer_Lock_Async(buffer, 0, 0, &data, D3DLOCK_DISCARD, 0) == D3D_OK)
		{
			// Discarding gives up the old contents, so the whole block must be written again;
			// PackBlock does that for exactly the one copy the dynamic buffer has room for.
			PackBlock(&list, group, own.ShapeVertices, (uint8_t *)data);
			D3D9_Buffer_Unlock_Async(buffer, 0);
		}
		// The shape source is handled even when the list has no dynamic buffer or its lock failed.
		// Only the 12 position bytes change; weights, bones and normals stay.
		if (state.ShapeSource == NULL)
			continue;
		int offset, size;
		SourcePosition(&list, &offset, &size);
		for (int v = 0; v < list.VertexCount; v++)
			memcpy((uint8_t *)state.ShapeSource + (size_t)v * size + offset,
			       own.ShapeVertices + (size_t)list.VertexIndices[v] * 6, 12);
	}
}

} // namespace

// ---------------------------------------------------------------------------
// Groups and layouts

int ZM1_D3D9_ListClass(const ModelBaseTriangleList *list, int multiInstance)
{
	switch (list->Kind)
	{
	// Instances of a rigid list drawn together each need their own matrix, so the list takes the
	// weighted layout, whose bone byte can select it.
	case 0:
		return multiInstance != 0 ? 1 : 0;
	case 1:
		return 1;
	case 2:
		return 2;
	default:
		return -1;
	}
}

int ZM1_D3D9_UvEntry(int uvSetCount)
{
	return uvSetCount == 1 ? 2 : uvSetCount;
}

// The UV entry fills the lowest nine places, then tangent, then class: two UV sets, a normal map
// and class 1 give 2 + 9 x (1 + 2 x 1) = 29. More than 8 UV sets would run into the next layout's
// numbers, so such a list gets -1.
int ZM1_D3D9_ListGroup(const ModelBaseTriangleList *list, int multiInstance)
{
	int kind = ZM1_D3D9_ListClass(list, multiInstance);
	int uv = ZM1_D3D9_UvEntry(list->Mesh->UvSetCount);
	if (kind < 0 || uv < 0 || uv > 8)
		return -1;
	const ModelBaseMaterial *material = list->Mesh->Material;
	int tangent = material != NULL && material->NormalMap != 0 ? 1 : 0;
	return uv + 9 * (tangent + 2 * kind);
}

int ZM1_D3D9_GroupStride(int group)
{
	// For example group 20 (class 1, no tangent, two UV sets) has 52 + 16 x 2 = 84 bytes per
	// vertex.
	return LayoutOf(group).Stride + 16 * GroupUvEntry(group);
}

uint32_t ZM1_D3D9_GroupFvf(int group)
{
	if (GroupClass(group) != 0 || GroupTangent(group) != 0)
		return 0;
	uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;
	int sets = GroupUvEntry(group);
	fvf |= (uint32_t)sets << D3DFVF_TEXCOUNT_SHIFT;
	// Texture coordinates default to two floats in an FVF, while the packed sets have four, so the
	// size is stated for each set.
	for (int set = 0; set < sets; set++)
		fvf |= D3DFVF_TEXCOORDSIZE4(set);
	return fvf;
}

int ZM1_D3D9_InstanceCopies(const ModelBaseTriangleList *list, int multiInstance)
{
	if (multiInstance == 0 || list->InstanceCopies <= 1)
		return 1;
	// Each instance takes one matrix (rigid) or one per bone; a batch must
	// fit the matrix registers, which also keeps every replicated bone
	// index byte (3 x matrix position) below 256.
	int perInstance = list->Kind == 0 || list->BoneCount < 1 ? 1 : list->BoneCount;
	// With 10 bones the registers allow 54 / 10 = 5 instances; with 20000 vertices the indices
	// allow 65536 / 20000 = 3, so a list asking for 8 copies gets 3. Planning, packing and drawing
	// must use this same number.
	int fit = ZQ_MODEL_D3D9_MAX_DRAW_MATRICES / perInstance;
	// Every copy's indices must stay within 16 bits.
	if (list->VertexCount > 0 && fit > 65536 / list->VertexCount)
		fit = 65536 / list->VertexCount;
	// A list with more bones or vertices than one batch can hold gives 0 here and still gets its
	// single copy.
	if (fit < 1)
		fit = 1;
	return list->InstanceCopies < fit ? list->InstanceCopies : fit;
}

// ---------------------------------------------------------------------------
// Building

void ZM1_D3D9_FreeVertexBufferRecords(ModelBaseRecord *base)
{
	FreeAllRecords(base, 0);
}

int ZM1_D3D9_PlanVertexBuffers(ModelBaseRecord *base)
{
	ZM1_ClearVertexBufferChains(base);

	for (int i = 0; i < base->TriangleListCount; i++)
	{
		ModelBaseTriangleList &list = base->TriangleLists[i];
		list.Buffer = NULL;
		int group = ZM1_D3D9_ListGroup(&list, base->MultiInstance);
		if (group < 0)
			continue;
		int copies = ZM1_D3D9_InstanceCopies(&list, base->MultiInstance);
		int vertices = list.VertexCount * copies;
		int indices = (list.IndexCount + list.OutlineIndexCount) * copies;
		// Only the last record of a group is tried, so lists keep their order and space left in
		// earlier records is not revisited.
		ModelVertexBuffer *record = base->GroupLast[group];
		// A record that holds nothing yet takes the list whatever its
		// size: a new one in front of it would stay empty.
		bool full = record != NULL && (record->VertexCount > 0 || record->IndexCount > 0) &&
		            (record->VertexCount + vertices >= ZQ_MODEL_D3D9_BUFFER_VERTICES ||
		             record->IndexCount + indices >= ZQ_MODEL_D3D9_BUFFER_INDICES);
		if (record == NULL || full)
		{
			record = NewRecord(base, group);
			if (record == NULL)
			{
				// Undoes the whole plan, so no list keeps a link to a record after a failure.
				FreeAllRecords(base, 0);
				return -1;
			}
		}
		list.Buffer = record;
		// The counts still exclude this list here, which makes them its start position; they grow
		// only afterwards.
		list.BaseVertex = record->VertexCount;
		list.StartIndex = record->IndexCount;
		// Outline indices follow all copies of the normal ones: start 600, 300 indices and 4
		// copies put them at 1800, matching ZM1_D3D9_PackListIndices.
		list.OutlineStartIndex = list.StartIndex + list.IndexCount * copies;
		record->VertexCount += vertices;
		record->IndexCount += indices;
	}

	// A last record without indices is dropped, because creating an index buffer of length 0 would
	// fail and take the whole setup with it. No Direct3D objects exist yet, so unlinking is
	// enough.
	for (int group = 0; group < ZQ_MODEL_D3D9_GROUPS; group++)
		if (base->GroupLast[group] != NULL && base->GroupLast[group]->IndexCount == 0)
			UnlinkRecord(base, group, base->GroupLast[group]);
	return 0;
}

void ZM1_D3D9_PackListVertices(const ModelBaseTriangleList *list, int multiInstance, void *out)
{
	int group = ZM1_D3D9_ListGroup(list, multiInstance);
	if (group < 0)
		return;
	const VertexLayout &layout = LayoutOf(group);
	int stride = ZM1_D3D9_GroupStride(group);
	uint8_t *bytes = (uint8_t *)out;
	PackBlock(list, group, NULL, bytes);

	int copies = ZM1_D3D9_InstanceCopies(list, multiInstance);
	size_t block = (size_t)list->VertexCount * stride;
	for (int copy = 1; copy < copies; copy++)
	{
		uint8_t *target = bytes + block * copy;
		memcpy(target, bytes, block);
		if (layout.Bones < 0)
			continue;
		for (int vertex = 0; vertex < list->VertexCount; vertex++)
		{
			uint8_t *v = target + (size_t)vertex * stride;
			if (list->Kind == 0)
			{
				// The first copy keeps byte 0 from PackVertex; copy 2 gets 6, the register offset
				// of the third matrix.
				v[layout.Bones] = (uint8_t)(3 * copy);
				continue;
			}
			// Each copy's matrices follow those of the copy before. With 10 bones, copy 2 adds 60,
			// so a byte of 12 (bone 4) becomes 72.
			int step = 3 * list->BoneCount * copy;
			for (int i = 0; i < 4; i++)
			{
				v[layout.Bones + i] = (uint8_t)(v[layout.Bones + i] + step);
				if (layout.Bones2 >= 0)
					v[layout.Bones2 + i] = (uint8_t)(v[layout.Bones2 + i] + step);
			}
		}
	}
}

void ZM1_D3D9_PackListIndices(const ModelBaseTriangleList *list, int multiInstance, uint16_t *out)
{
	int copies = ZM1_D3D9_InstanceCopies(list, multiInstance);
	uint16_t *outline = out + (size_t)list->IndexCount * copies;
	for (int copy = 0; copy < copies; copy++)
	{
		// Indices count from the list's own first vertex, not from the start of the shared buffer,
		// which can hold more vertices than 16 bits reach; a draw has to supply BaseVertex. The
		// copy limit keeps the sum within 16 bits.
		int offset = copy * list->VertexCount;
		for (int i = 0; i < list->IndexCount; i++)
			out[(size_t)copy * list->IndexCount + i] = (uint16_t)(list->Indices[i] + offset);
		for (int i = 0; i < list->OutlineIndexCount; i++)
			outline[(size_t)copy * list->OutlineIndexCount + i] = (uint16_t)(list->OutlineIndices[i] + offset);
	}
}

// Returns 0 on every path, so VertexBuffersBuilt is what tells whether buffers exist. It also
// makes a second call on a built base do nothing.
int ZM1_D3D9_SetupBaseVertexBuffers(int32_t handle, int flag, int asyncFlag)
{
	(void)flag;
	if (!Hardware3DUsable())
		return 0;
	ModelBaseRecord *base = ZM1_BaseFromHandle(handle, asyncFlag);
	if (base == NULL || base->VertexBuffersBuilt != 0)
		return 0;
	if (ZM1_D3D9_PlanVertexBuffers(base) < 0)
		return 0;

	int shaders = ShadersUsable();
	for (int group = 0; group < ZQ_MODEL_D3D9_GROUPS; group++)
	{
		// Without shaders only the layouts an FVF can describe are usable; the other records stay
		// without buffers and are removed after the packing.
		if (!shaders && (GroupClass(group) != 0 || GroupTangent(group) != 0))
			continue;
		for (ModelVertexBuffer *record = base->GroupFirst[group]; record != NULL; record = record->Next)
		{
			ModelVertexBufferD3D9 *platform = record->Platform;
			// The steps stop at the first failure. FreeAllRecords then unlocks and releases
			// whatever was made, for this record and the earlier ones, and the flag stays 0 so a
			// later call starts over.
			bool made =
				D3D9_Dev_CreateVertexBuffer_Async((UINT)(record->Stride * record->VertexCount), D3DUSAGE_WRITEONLY,
			                                      (DWORD)platform->Fvf, D3DPOOL_DEFAULT, &platform->VertexBuffer,
			                                      asyncFlag) == 0 &&
				D3D9_Buffer_Lock_Async(platform->VertexBuffer, 0, 0, &record->LockedVertices, 0, asyncFlag) ==
					D3D_OK &&
				D3D9_Dev_CreateIndexBuffer_Async((UINT)(record->IndexCount * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
			                                     D3DPOOL_DEFAULT, &platform->IndexBuffer, asyncFlag) == 0 &&
				D3D9_Buffer_Lock_Async(platform->IndexBuffer, 0, 0, &record->LockedIndices, 0, asyncFlag) == D3D_OK;
			if (!made)
			{
				FreeAllRecords(base, asyncFlag);
				return 0;
			}
		}
	}

	for (int i = 0; i < base->TriangleListCount; i++)
	{
		ModelBaseTriangleList &list = base->TriangleLists[i];
		ModelVertexBuffer *record = list.Buffer;
		// True for lists without a group and for those whose record was passed over above.
		if (record == NULL || record->LockedVertices == NULL || record->LockedIndices == NULL)
			continue;
		ZM1_D3D9_PackListVertices(&list, base->MultiInstance,
		                          (uint8_t *)record->LockedVertices + (size_t)list.BaseVertex * record->Stride);
		ZM1_D3D9_PackListIndices(&list, base->MultiInstance, (uint16_t *)record->LockedIndices + list.StartIndex);
	}

	for (int group = 0; group < ZQ_MODEL_D3D9_GROUPS; group++)
	{
		ModelVertexBuffer *record = base->GroupFirst[group];
		while (record != NULL)
		{
			// Read before the branch below, which may free the record.
			ModelVertexBuffer *next = record->Next;
			ModelVertexBufferD3D9 *platform = record->Platform;
			if (platform->VertexBuffer != NULL && platform->IndexBuffer != NULL)
			{
				D3D9_Buffer_Unlock_Async(platform->VertexBuffer, asyncFlag);
				D3D9_Buffer_Unlock_Async(platform->IndexBuffer, asyncFlag);
				record->LockedVertices = NULL;
				record->LockedIndices = NULL;
			}
			else
			{
				ReleaseObjects(record, asyncFlag);
				UnlinkRecord(base, group, record);
			}
			record = next;
		}
	}

	base->VertexBuffersBuilt = 1;
	// Models come last because their dynamic buffers take stride and FVF from the shared records.
	// Models whose asynchronous load is still running are passed over.
	for (ModelRecord *model = base->FirstModel; model != NULL; model = model->Next)
		if (model->Header.AsyncLoadCount == 0)
			ZM1_HardwareSetupModelVertexBuffers(model->Header.Handle, asyncFlag);
	return 0;
}

// ---------------------------------------------------------------------------
// A model's dynamic buffers

int ZM1_D3D9_SetupModelVertexBuffers(int32_t handle, int asyncFlag)
{
	if (!ZM1_IsStarted())
		return -1;
	ModelRecord *model = ZM1_ModelFromHandle(handle, asyncFlag);
	if (model == NULL)
		return -1;
	int rigid = Hardware3DUsable();
	int skinned = ShadersUsable();
	if (!rigid && !skinned)
		return 0;
	ModelBaseRecord *base = model->Base;
	for (int m = 0; m < base->MeshCount; m++)
	{
		ModelBaseMesh &mesh = base->Meshes[m];
		ModelMesh &own = model->Meshes[m];
		if (mesh.Shape == 0 || own.TriangleLists == NULL)
			continue;
		for (int i = 0; i < mesh.TriangleListCount; i++)
		{
			ModelBaseTriangleList &list = mesh.TriangleLists[i];
			ModelTriangleList &state = own.TriangleLists[i];
			// The shared record must exist, as it supplies the vertex size; a buffer already
			// present is kept, so a repeated call only fills gaps.
			if (list.Kind > 2 || list.Buffer == NULL || state.DynamicBuffer != NULL)
				continue;
			if (list.Kind == 0 ? !rigid : !skinned)
				continue;
			IDirect3DVertexBuffer9 *buffer = NULL;
			// The buffer holds one copy of the vertices. Dynamic usage is required for the
			// discarding lock in RefreshShapeMesh. If creation fails, DynamicBuffer stays NULL and
			// the loop goes on.
			if (D3D9_Dev_CreateVertexBuffer_Async((UINT)(list.Buffer->Stride * list.VertexCount),
			                                      D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
			                                      (DWORD)list.Buffer->Platform->Fvf, D3DPOOL_DEFAULT, &buffer,
			                                      asyncFlag) == 0)
			{
				state.DynamicBuffer = buffer;
				// The new buffer has no contents yet, so the model and the frame are marked for a
				// shape update to fill it.
				model->ShapesNeedUpdate = 1;
				own.Frame->ShapeChanged = 1;
			}
		}
	}
	return 0;
}

int ZM1_D3D9_UpdateModelVertices(int32_t handle)
{
	if (!ZM1_IsStarted())
		return -1;
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL)
		return -1;
	// The shared update code calls RefreshShapeMesh back with the meshes to rewrite; returns -1
	// when the library is not started or the handle finds no model.
	ZM1_UpdateShapeVertices(model, RefreshShapeMesh);
	return 0;
}

// ---------------------------------------------------------------------------
// Releases

int ZM1_D3D9_ReleaseMeshPlatformData(ModelBaseTriangleList *list)
{
	// Entry 0 is the vertex array and entry 1 the outline block. The stored address is the one
	// allocated, not the aligned one handed out, so it can be freed directly; NULL lets the setup
	// functions build the arrays anew.
	for (int i = 0; i < 2; i++)
	{
		if (list->Platform[i] != NULL)
			Mem_Free(list->Platform[i]);
		list->Platform[i] = NULL;
	}
	return 0;
}

int ZM1_D3D9_ReleaseBaseVertexBuffers(int32_t handle)
{
	ModelBaseRecord *base = ZM1_BaseFromHandle(handle, 0);
	if (base == NULL)
		return -1;
	if (base->VertexBuffersBuilt != 0)
	{
		FreeAllRecords(base, 0);
		base->VertexBuffersBuilt = 0;
		// Dynamic buffers were sized for the records just freed, so the models' own buffers go
		// too. A base that was never built returns 0 untouched.
		for (ModelRecord *model = base->FirstModel; model != NULL; model = model->Next)
			if (model->Header.AsyncLoadCount == 0)
				ZM1_HardwareReleaseModelVertexBuffers(model->Header.Handle);
	}
	return 0;
}

int ZM1_D3D9_ReleaseModelVertexBuffers(int32_t handle)
{
	ModelRecord *model = ZM1_ModelFromHandle(handle, 0);
	if (model == NULL)
		return -1;
	ModelBaseRecord *base = model->Base;
	// The base supplies the mesh and list counts, so the model must still be linked to it; without
	// a base nothing is released.
	for (int m = 0; base != NULL && m < base->MeshCount; m++)
	{
		ModelMesh &own = model->Meshes[m];
		for (int i = 0; own.TriangleLists != NULL && i < base->Meshes[m].TriangleListCount; i++)
		{
			ModelTriangleList &state = own.TriangleLists[i];
			if (state.DynamicBuffer != NULL)
				D3D9_Com_Release_Async((IDirect3DVertexBuffer9 *)state.DynamicBuffer, 0);
			state.DynamicBuffer = NULL;
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// System-memory arrays

uint8_t *ZM1_D3D9_SysMemVertices(const ModelBaseTriangleList *list)
{
	return (uint8_t *)list->Platform[0];
}

uint8_t *ZM1_D3D9_SysMemOutlineVertices(const ModelBaseTriangleList *list)
{
	uintptr_t address = (uintptr_t)list->Platform[1];
	// Rounds up to a multiple of 16: an address ending in 8 moves on by 8 bytes, an aligned one
	// stays.
	return address == 0 ? NULL : (uint8_t *)((address + 15) & ~(uintptr_t)15);
}

int ZM1_D3D9_SetupSysMemVertices(ModelBaseTriangleList *list)
{
	if (list->Platform[0] != NULL)
		return 1;
	const ModelBaseMesh *mesh = list->Mesh;
	// Two UV sets give (2 + 4) x 16 = 96 bytes: 32 for position, normal and colours, 32 for the UV
	// sets and 32 left zero for the two further sets. Unlike in the shared buffers, a single UV
	// set is not doubled.
	int size = (mesh->UvSetCount + 4) * 16;
	uint8_t *vertices = (uint8_t *)Mem_AllocZero((uint32_t)(list->VertexCount * size), SourceFile, __LINE__);
	if (vertices == NULL)
		return 0;
	list->SysMemVertexSize = (uint16_t)size;
	for (int vertex = 0; vertex < list->VertexCount; vertex++)
	{
		uint8_t *out = vertices + (size_t)vertex * size;
		const uint8_t *record = MeshVertex(mesh, list->VertexIndices[vertex]);
		// Eight bytes take diffuse and specular together, which lie side by side on both sides.
		memcpy(out + 24, record + 8, 8);
		const float *uv = (const float *)(record + 16);
		for (int set = 0; set < mesh->UvSetCount; set++)
		{
			float values[4] = { uv[set * 2], uv[set * 2 + 1], 1.0f, 1.0f };
			memcpy(out + 32 + set * 16, values, 16);
		}
		// Skinning leaves rigid lists alone, so their position and normal are written here once;
		// other kinds stay zero until they are skinned.
		if (list->Kind == 0)
		{
			const uint8_t *source = (const uint8_t *)list->SkinningSource + (size_t)vertex * 32;
			memcpy(out, source, 12);
			memcpy(out + 12, source + 16, 12);
		}
	}
	list->Platform[0] = vertices;
	return 1;
}

int ZM1_D3D9_SetupSysMemOutlineVertices(ModelBaseTriangleList *list)
{
	if (list->Platform[1] != NULL)
		return 1;
	// One vertex more than needed leaves room for the up to 15 bytes lost to alignment.
	void *block = Mem_AllocZero((uint32_t)((list->VertexCount + 1) * 16), SourceFile, __LINE__);
	if (block == NULL)
		return 0;
	// Must be set before the fill below, which gets its aligned address from this entry.
	list->Platform[1] = block;
	if (list->Kind == 0)
	{
		float width = list->Mesh->Material != NULL ? list->Mesh->Material->OutlineWidth : 0.0f;
		float *out = (float *)ZM1_D3D9_SysMemOutlineVertices(list);
		for (int vertex = 0; vertex < list->VertexCount; vertex++)
		{
			const float *source = (const float *)((const uint8_t *)list->SkinningSource + (size_t)vertex * 32);
			// Pushes the vertex out along its normal: 2.0 with normal 1.0 and width 0.5 gives 2.5.
			// The width is baked in, so a later change shows only after the array has been
			// released and made again.
			for (int axis = 0; axis < 3; axis++)
				out[vertex * 4 + axis] = source[axis] + source[4 + axis] * width;
		}
	}
	return 1;
}
