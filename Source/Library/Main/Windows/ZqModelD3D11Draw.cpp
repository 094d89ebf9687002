// ZqModelD3D11Draw.cpp
// Model drawing on Direct3D 11: the begin and end of a model draw, the
// mesh draw with its material, textures, matrices and outline pass, the
// shader choice from the model table and the free-weight skinning on the
// processor.

#include "ZqModelD3D11.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11ShadersModel.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <math.h>
#include <string.h>

namespace
{

// Same value as D3D11_COMPARISON_GREATER; ZM1_D3D11_ShaderSetup sets it for materials without an
// alpha test.
const int CMP_GREATER = 5;

// 0 plain, 1 and 2 toon, 3-8 special (the base material's).
int ShadingTypeOf(const ModelMaterial *material)
{
	// A material with no base material counts as plain, so it gets neither toon textures nor an
	// outline.
	return material->BaseMaterial != NULL ? material->BaseMaterial->ShadingType : 0;
}

bool ShadowMapsInUse(void)
{
	// One slot in use is enough to select the shadow shaders, and with double matrices also to
	// keep the view matrix separate (see ZM1_D3D11_DrawMesh).
	const DrawSettings &draw = GraphicsSystem.Draw;
	return draw.ShadowMapSlots[0] != 0 || draw.ShadowMapSlots[1] != 0 || draw.ShadowMapSlots[2] != 0;
}

int LightCount(const int32_t types[6])
{
	int n = 0;
	for (int i = 0; i < 6; i++)
		n += types[i] != 0;
	return n;
}

// J of the model table: 0 without a sphere map, 2 multiplied (mode 1), 1
// added (mode 2).
int SphereIndex(int sphereMode)
{
	return sphereMode == 1 ? 2 : sphereMode == 2 ? 1 : 0;
}

// The effective blend parameter of a mesh (its override, else its
// material's).
int MeshBlendParam(const ModelMesh *mesh)
{
	// -1 means "no override". The blend mode in ApplyBlend follows the same rule on its own, so a
	// mesh may override one and inherit the other.
	return mesh->DrawBlendParam != -1 ? mesh->DrawBlendParam : mesh->Material->DrawBlendParam;
}

// Steps shared by the mesh and outline materials: the factor colour with
// the blend parameter, the additive colour and the blend mode.
void ApplyBlend(const ModelMesh *mesh)
{
	const ModelMaterial *material = mesh->Material;
	const ModelRecord *model = mesh->Frame->Model;
	// The blend parameter counts in 255ths and is scaled by the mesh's opacity: parameter 128 at
	// opacity 0.5 gives a factor alpha of 64 / 255, about 0.25.
	FloatColor factor = {1.0f, 1.0f, 1.0f, (float)MeshBlendParam(mesh) * mesh->EffectiveMaterial.Opacity / 255.0f};
	D3D11_State_SetFactorColor(&factor);
	SetDrawAdditiveColor(material->AdditiveColor[0], material->AdditiveColor[1], material->AdditiveColor[2]);
	const int mode = mesh->DrawBlendMode != -1 ? mesh->DrawBlendMode : material->DrawBlendMode;
	int params[8] = {1, 0, 0, 1, 0, 0, 0, GraphicsSystem.Draw.KeepTargetAlpha};
	D3D11_State_SetBlendMode(
		ZM1_D3D11_MeshBlendMode(mode, model->PremultipliedOutput, GraphicsSystem.Draw.ShadowMapDrawing), params);
}

// ---------------------------------------------------------------------------
// Views

ID3D11ShaderResourceView *GraphView(int32_t graph)
{
	// A negative handle skips the lookup and yields NULL, so callers may pass -1 straight through.
	// The view is that of the first tile, so a graph of several tiles is represented by that piece
	// alone.
	GraphRecord *record = graph >= 0 ? Graph_RecordFromHandle(graph, 1) : NULL;
	if (record == NULL || record->Draw.Tiles.Count <= 0)
		return NULL;
	return D3D11_Draw_PieceView(&record->Draw.Tiles.Entries[0]);
}

ID3D11ShaderResourceView *NoTextureView(int black)
{
	// The substitute graphs are made on first need, and graph 0 stands for the whole set in this
	// test. If creation fails, the handle is looked up all the same and a -1 comes back from
	// GraphView as NULL.
	if (ZM1_GetNoTextureGraph(0) == -1)
		ZM1_CreateNoTextureGraphs();
	return GraphView(ZM1_GetNoTextureGraph(black));
}

// A model texture's effective graph: the user's replacement, its own, else
// the base texture's.
int32_t TextureGraph(const ModelRecord *model, int index)
{
	// The flags decide, not the handles: with UseUserGraph set, a UserGraph of -1 means no view
	// and does not fall back to the base's graph.
	const ModelTexture &t = model->Textures[index];
	if (t.UseUserGraph)
		return t.UserGraph;
	if (t.UseOwnGraph)
		return t.Graph;
	return model->Base->Textures[index].Graph;
}

// The view of a model texture, setting the slot's sampler from it.
ID3D11ShaderResourceView *TextureView(const ModelRecord *model, int index, int slot)
{
	// Checked before the sampler is touched, so an index out of range leaves the slot's sampler
	// state as it was.
	if (index < 0 || index >= model->Base->TextureCount)
		return NULL;
	const ModelTexture &t = model->Textures[index];
	auto address = [](int32_t mode) {
		// Modes 1 to 5 have the same numbers as the Direct3D enumerators (wrap to mirror-once) and
		// can be cast; other values become wrap.
		return mode >= 1 && mode <= 5 ? (D3D11_TEXTURE_ADDRESS_MODE)mode : D3D11_TEXTURE_ADDRESS_WRAP;
	};
	D3D11_State_SetTextureAddressUVW(address(t.AddressU), address(t.AddressV), D3D11_TEXTURE_ADDRESS_CLAMP, slot);
	static const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
	                                        D3D11_FILTER_ANISOTROPIC};
	// 0 is point, 1 linear and 2 anisotropic; a mode outside the table is treated as linear.
	D3D11_State_SetSamplerFilter(filters[t.FilterMode >= 0 && t.FilterMode <= 2 ? t.FilterMode : 1], slot);
	return GraphView(TextureGraph(model, index));
}

// ---------------------------------------------------------------------------
// Matrices

bool UseDouble(void)
{
	return GraphicsSystem.UseDoubleMatrix != 0;
}

// A double matrix as the device gets it: times the view matrix (which the
// device then takes as the identity) outside the keep-view case.
void ToDeviceMatrix(FloatMatrix3x4 *out, const DoubleMatrix3x4 *in, bool keepView)
{
	// The product is taken in double precision and narrowed only afterwards. With an object at
	// 10,000,000.25 and the camera at 10,000,000, a float world matrix would lose the 0.25, while
	// the camera-relative product keeps it. The work is done on a copy, so the frame's matrix
	// stays unchanged.
	DoubleMatrix3x4 m = *in;
	if (!keepView)
	{
		DoubleMatrix3x4 view;
		ZM1_DoubleMatrix3x4FromMatrix(&view, &GraphicsSystem.Transform.View);
		Math_MultiplyMatrix3x4D(&m, &m, &view);
	}
	ZM1_FloatMatrix3x4FromDouble(out, &m);
}

// Goes together with ToDeviceMatrix when keepView is false: the view is already in the world or
// bone matrices, and leaving it set on the device would apply it twice. DrawLists puts the real
// view back after the draw.
void SetIdentityView(void)
{
	FloatMatrix identity;
	Math_LoadIdentityMatrix(&identity);
	D3D11_State_SetViewMatrix(&identity);
}

// The float matrix is the default and is replaced in double mode. When keepView is false this also
// changes the device's view matrix, so the caller must restore it.
void SetRigidWorldMatrix(const ModelFrame *frame, bool keepView)
{
	FloatMatrix3x4 m = frame->LocalWorldF;
	if (UseDouble())
	{
		ToDeviceMatrix(&m, &frame->LocalWorldD, keepView);
		if (!keepView)
			SetIdentityView();
	}
	FloatMatrix world;
	ZM1_FloatMatrixFromMatrix3x4F(&world, &m);
	D3D11_State_SetWorldMatrix(&world);
}

D3D11ConstBufferVSLocalWorldMatrix *BoneConstants(void)
{
	// The result points into the buffer record's own data and is NULL while the record does not
	// exist. After writing through it, call MarkBonesDirty so that the record is flagged as
	// changed.
	ConstantBufferRecord *record = D3D11StandardBuffers[ZQ_D3D11_CB_VS_LOCALWORLDMATRIX];
	return record != NULL ? (D3D11ConstBufferVSLocalWorldMatrix *)record->Data : NULL;
}

void MarkBonesDirty(void)
{
	if (ConstantBufferRecord *record = D3D11StandardBuffers[ZQ_D3D11_CB_VS_LOCALWORLDMATRIX])
		record->Dirty = 1;
}

// The bone matrices of a skinned list, in list order; -1 when they do not
// fit the constants.
int SetSkinningMatrices(const ModelFrame *frame, const ModelBaseTriangleList *list, bool keepView)
{
	D3D11ConstBufferVSLocalWorldMatrix *bones = BoneConstants();
	// The failure tests come before the first write and before the view is changed. A list that
	// fails here can therefore be skipped with nothing to restore.
	if (bones == NULL || list->BoneCount > ZQ_MODEL_D3D11_MAX_BONES)
		return -1;
	if (frame->SkinningMatrices == NULL)
		return -1;
	const bool useDouble = UseDouble();
	for (int32_t j = 0; j < list->BoneCount; j++)
	{
		// Bones[j] translates the list's own bone number into an index of the frame's table. The
		// table holds untyped pointers, and UseDouble tells whether they lead to double or float
		// matrices, so the cast must follow that setting.
		const void *bone = frame->SkinningMatrices[list->Bones[j]];
		FloatMatrix3x4 m;
		if (useDouble)
			ToDeviceMatrix(&m, (const DoubleMatrix3x4 *)bone, keepView);
		else
			m = *(const FloatMatrix3x4 *)bone;
		// One 3x4 matrix fills three registers, so bone j starts at register 3 * j: bone 2 takes
		// registers 6 to 8, and the last possible bone, 53, takes 159 to 161.
		memcpy(bones->Matrix[3 * j], m.m, sizeof(m.m));
	}
	if (useDouble && !keepView)
		SetIdentityView();
	MarkBonesDirty();
	return 0;
}

// The matrices of instances first .. first + count - 1 of a multi-instance
// list: a rigid list's frame matrix, a skinned list's bone matrices.
void SetInstanceMatrices(const ModelFrame *frame, const ModelBaseTriangleList *list, int first, int count)
{
	D3D11ConstBufferVSLocalWorldMatrix *bones = BoneConstants();
	if (bones == NULL || frame->Model->InstanceMatrices == NULL)
		return;
	for (int i = 0; i < count; i++)
	{
		// The absolute instance number selects the source matrix, while the slot i within the
		// batch selects the destination, since the bone bytes in the vertices count from the start
		// of each batch. With 20 bones per instance, bone 3 of slot 1 goes to register 3 * (1 * 20
		// + 3) = 69.
		const int instance = first + i;
		if (list->Kind == 0)
			memcpy(bones->Matrix[3 * i], ZM1_InstanceMatrix(frame, list, instance, 0)->m, sizeof(FloatMatrix3x4));
		else
			for (int32_t j = 0; j < list->BoneCount; j++)
				memcpy(bones->Matrix[3 * (i * list->BoneCount + j)], ZM1_InstanceMatrix(frame, list, instance, j)->m,
					sizeof(FloatMatrix3x4));
	}
	MarkBonesDirty();
}

void DrawCall(int indexCount, int startIndex, int baseVertex)
{
	// Committed for each draw call rather than once per list, so that the matrices just written
	// for a batch are in place for the draw that uses them.
	D3D11_State_Commit();
	D3D11_Ctx_DrawIndexed((UINT)indexCount, (UINT)startIndex, baseVertex);
}

// ---------------------------------------------------------------------------
// Free-weight skinning

// Entry index of the frame's skinning-matrix table in double precision.
DoubleMatrix3x4 FreeWeightBone(const ModelFrame *frame, int index)
{
	// The entry has the same untyped form as in SetSkinningMatrices. Float matrices are widened,
	// which lets the skinning loop use one code path for both precisions.
	const void *bone = frame->SkinningMatrices[index];
	if (UseDouble())
		return *(const DoubleMatrix3x4 *)bone;
	DoubleMatrix3x4 m;
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
			m.m[r][c] = ((const FloatMatrix3x4 *)bone)->m[r][c];
	return m;
}

// Skins a free-weight list's vertices on the processor (positions from the
// mesh's shape vertices when it has them) and uploads them.
int UpdateFreeWeightVertices(const ModelMesh *mesh, ModelBaseTriangleList *list)
{
	const ModelFrame *frame = mesh->Frame;
	const float *shape = mesh->BaseMesh->Shape ? mesh->ShapeVertices : NULL;
	// The flag belongs to the base's list, which models of the same base share. ZM1_D3D11_DrawMesh
	// clears it for each mesh, so the first pass that draws the list skins the vertices and the
	// outline pass reuses them.
	if (list->VerticesComputed)
		return 0;
	ModelVertexBuffer *record = list->Buffer;
	const int stride = record->Stride;
	// The processor copy is created once and kept on the list. It is first filled with complete
	// vertices; later updates overwrite just the leading position and normal, so the colours and
	// texture coordinates written here must stay intact.
	if (list->Platform[0] == NULL)
	{
		list->Platform[0] = Mem_Allocate((uint32_t)(list->VertexCount * stride), __FILE__, __LINE__);
		if (list->Platform[0] == NULL)
			return -1;
		ZM1_D3D11_WriteListVertices((uint8_t *)list->Platform[0], frame->Model->Base, list, 0);
	}
	uint8_t *vertices = (uint8_t *)list->Platform[0];
	// A weight count outside 1 to 8 is replaced by 8, the size of the largest set; the loop below
	// still ends at the first negative bone index.
	const int maxWeights = list->MaxWeights > 0 && list->MaxWeights <= 8 ? list->MaxWeights : 8;
	for (int32_t v = 0; v < list->VertexCount; v++)
	{
		ModelListVertex s;
		ZM1_ReadListVertex(list, v, &s);
		// Shape vertices are six floats apart and begin with the position, so position index 10
		// starts at float 60. The 12 bytes copied are its x, y and z.
		if (shape != NULL)
			memcpy(&s.Position, shape + (size_t)list->VertexIndices[v] * 6, 12);
		DoubleMatrix3x4 m = {};
		// A vertex that hangs fully on one bone takes that bone's matrix directly. Otherwise the
		// matrices are summed by weight: weights 0.75 and 0.25 give 0.75 * A + 0.25 * B.
		if (s.Bones[0] >= 0 && s.Weights[0] == 1.0f)
			m = FreeWeightBone(frame, s.Bones[0]);
		else
			for (int k = 0; k < maxWeights && s.Bones[k] >= 0; k++)
			{
				const DoubleMatrix3x4 bone = FreeWeightBone(frame, s.Bones[k]);
				for (int r = 0; r < 3; r++)
					for (int c = 0; c < 4; c++)
						m.m[r][c] += bone.m[r][c] * s.Weights[k];
			}
		// The fourth component is 1 for the position, so that the translation in column 3 applies,
		// and 0 for the normal, which must only turn. The blended normal is not brought back to
		// unit length here.
		const double in[2][4] = {{s.Position.x, s.Position.y, s.Position.z, 1.0},
		                         {s.Normal.x, s.Normal.y, s.Normal.z, 0.0}};
		float out[2][3];
		for (int p = 0; p < 2; p++)
			for (int r = 0; r < 3; r++)
				out[p][r] = (float)(m.m[r][0] * in[p][0] + m.m[r][1] * in[p][1] + m.m[r][2] * in[p][2] +
				                    m.m[r][3] * in[p][3]);
		// Writes 24 bytes, three floats of position and three of normal, which relies on every
		// free-weight layout starting with these two.
		memcpy(vertices + (size_t)v * stride, out, sizeof(out));
	}
	list->VerticesComputed = 1;
	// For a buffer, the box's left and right are byte offsets. The record is shared with other
	// lists, so the upload must stay within this list's vertices: base vertex 100, 50 vertices and
	// a stride of 48 give bytes 4800 to 7200.
	D3D11_BOX box = {(UINT)(list->BaseVertex * stride), 0, 0, (UINT)((list->BaseVertex + list->VertexCount) * stride),
	                 1, 1};
	D3D11_Ctx_UpdateSubresource_Async((ID3D11Resource *)record->Buffer, 0, &box, vertices, 0, 0, 0);
	return 0;
}

// ---------------------------------------------------------------------------
// Lists

// Draws the selected lists of a mesh (listIndex -1: all), their triangles
// or their outline.
void DrawLists(ModelMesh *mesh, int listIndex, int outline, bool keepView)
{
	ModelFrame *frame = mesh->Frame;
	ModelRecord *model = frame->Model;
	ModelBaseRecord *base = model->Base;
	ModelBaseMesh *baseMesh = mesh->BaseMesh;
	for (int32_t l = 0; l < baseMesh->TriangleListCount; l++)
	{
		if (listIndex != -1 && l != listIndex)
			continue;
		ModelBaseTriangleList *list = &baseMesh->TriangleLists[l];
		ModelVertexBuffer *record = list->Buffer;
		// The outline has its own index range in the same index buffer; a list without outline
		// indices is skipped in the outline pass.
		const int count = outline ? list->OutlineIndexCount : list->IndexCount;
		if (record == NULL || count == 0 || ZM1_CheckListIndices(frame, list) < 0)
			continue;
		// Free-weight lists (kind 3) are skinned on the processor and are never drawn as
		// instances, even in a multi-instance base.
		const bool instanced = base->MultiInstance && list->Kind != 3;
		// A rigid list of a multi-instance base needs the four-weight layout, because each
		// instance finds its matrix through the vertex's bone bytes. list->Kind itself stays 0,
		// and SetInstanceMatrices relies on that to write one frame matrix per instance.
		const int kind = list->Kind == 0 && base->MultiInstance ? 1 : list->Kind;
		if (!ZM1_D3D11_ShaderSetup(mesh, kind, outline))
			continue;
		const int start = outline ? list->OutlineStartIndex : list->StartIndex;
		// Indices are 16-bit although a record may hold far more than 65,536 vertices. They count
		// from the list's first vertex and the draw call adds the base vertex: base 70,000 and
		// index 10 reach vertex 70,010.
		D3D11_State_SetIndexBuffer((ID3D11Buffer *)record->IndexBuffer, DXGI_FORMAT_R16_UINT);
		// A shape list draws the model's own copy of its vertices.
		ID3D11Buffer *own = mesh->TriangleLists != NULL && list->Kind != 3
		                        ? (ID3D11Buffer *)mesh->TriangleLists[l].DynamicBuffer
		                        : NULL;
		// The model's own copy holds this list alone and starts at vertex 0, while the shared
		// buffer needs the list's offset.
		const int baseVertex = own != NULL ? 0 : list->BaseVertex;
		D3D11_State_SetVertexBuffer(own != NULL ? own : (ID3D11Buffer *)record->Buffer, record->Stride);
		if (instanced)
		{
			// With 7 instances and 2 per batch the calls carry 2, 2, 2 and 1. A result of 0 means
			// that one instance does not fit; the loop condition tests it, as first would
			// otherwise never advance.
			const int perBatch = ZM1_D3D11_InstancesPerBatch(base, list);
			for (int first = 0; perBatch > 0 && first < model->InstanceCount; first += perBatch)
			{
				const int n = model->InstanceCount - first < perBatch ? model->InstanceCount - first : perBatch;
				SetInstanceMatrices(frame, list, first, n);
				// The index range holds one copy of the triangles per instance slot, one after
				// another, so drawing n instances means drawing n times the indices from the same
				// start.
				DrawCall(count * n, start, baseVertex);
			}
			continue;
		}
		if (list->Kind == 3)
		{
			// The skinning on the processor already leaves the vertices in world space, so the
			// world matrix must be the identity. If the vertices cannot be prepared, the list is
			// not drawn.
			FloatMatrix identity;
			Math_LoadIdentityMatrix(&identity);
			D3D11_State_SetWorldMatrix(&identity);
			if (UpdateFreeWeightVertices(mesh, list) == 0)
				DrawCall(count, start, list->BaseVertex);
			continue;
		}
		if (list->Kind == 0)
			SetRigidWorldMatrix(frame, keepView);
		else if (SetSkinningMatrices(frame, list, keepView) < 0)
			continue;
		DrawCall(count, start, baseVertex);
		// The matrix setters above replaced the view with the identity. It is restored after every
		// list because a following list, or a later draw, may depend on the real view.
		if (UseDouble() && !keepView)
			D3D11_State_SetViewMatrix(&GraphicsSystem.Transform.ViewF);
	}
}

// The outline width of a mesh's frame on the screen (the dot-width rule).
float ProjectedOutlineWidth(const ModelMesh *mesh)
{
	const ModelFrame *frame = mesh->Frame;
	const ModelMaterial *material = mesh->Material;
	// The frame's origin, column 3 of its matrix, stands for the whole mesh, so one width is used
	// for all of its lists.
	DoubleVector position;
	if (UseDouble())
		position = {frame->LocalWorldD.m[0][3], frame->LocalWorldD.m[1][3], frame->LocalWorldD.m[2][3]};
	else
		position = {frame->LocalWorldF.m[0][3], frame->LocalWorldF.m[1][3], frame->LocalWorldF.m[2][3]};
	// The camera's x axis in world space: the first column of the view.
	const DoubleMatrix &view = GraphicsSystem.Transform.View;
	const double width = material->OutlineWidth;
	// The origin is moved sideways, as seen by the camera, by the outline width, and both points
	// are projected. If they land at x = 410 and 412, the outline covers 2 pixels there, and
	// ZM1_OutlineWidth weighs that against the minimum width.
	DoubleVector moved = {position.x + view.m[0][0] * width, position.y + view.m[1][0] * width,
	                      position.z + view.m[2][0] * width};
	const double d = fabs(Camera_ProjectToScreenD(moved).x - Camera_ProjectToScreenD(position).x);
	return ZM1_OutlineWidth(material->OutlineWidth, material->OutlineMinWidth, d);
}

} // namespace

// ---------------------------------------------------------------------------
// Pure choices

int ZM1_D3D11_MeshBlendMode(int mode, int premultiplied, int shadowMapDrawing)
{
	// Comes before the mode is looked at, so the mesh's blending has no influence on a shadow map.
	if (shadowMapDrawing)
		return 0;
	switch (mode)
	{
	// These modes keep their number whether or not the output is premultiplied.
	case 0:
	case 4:
	case 10:
	case 11:
	case 14:
		return mode;
	case 2:
		return premultiplied ? 18 : 2;
	case 3:
		return 16;
	default:
		// Mode 1 and modes a model has no rule for: alpha blending, so no
		// blend state of an earlier draw is left in place.
		return premultiplied ? 17 : 1;
	}
}

void ZM1_D3D11_ChooseShaders(const ModelD3D11ShaderInputs *in, const ShaderCode *codes, ModelD3D11ShaderChoice *out)
{
	// Free-weight vertices arrive already skinned, so they use the rigid shaders.
	const int k = in->Kind == 3 ? 0 : in->Kind;
	const int t = in->Tangent ? 1 : 0;
	// The inputs are reduced to small fixed ranges before they serve as factors in the table
	// offsets; an unchecked fog mode of 4, for instance, would reach into the next tangent block.
	const int f = in->FogMode >= 0 && in->FogMode <= 3 ? in->FogMode : 0;
	const int s = in->Shadow ? 1 : 0;
	const int a = in->AlphaVariant ? 1 : 0;
	const int l = in->SecondTexture;
	const int toon = in->ShadingType == 1 || in->ShadingType == 2 ? in->ShadingType : 0;
	const int dg = in->DiffuseGradationMode == 2 ? 1 : 0;
	const int sg = in->SpecularGradationMode == 1 ? 1 : 0;
	const int J = SphereIndex(in->SphereMode);
	// Stays 0 on every path except the one for more than three lights.
	out->PerPixel = 0;

	// The order of the tests matters: outline first, then shadow map, special shading and unlit,
	// with the lit tables last. Example without a shadow map: kind 1, tangent 1 and fog 2 give G7
	// + 8 + 4 + 2, entry 14 of that group.
	if (in->Outline)
	{
		out->VertexIndex = in->ShadowMapDrawing ? D3D11_MODEL_G6 + 2 * k + t : D3D11_MODEL_G7 + 8 * k + 4 * t + f;
		out->PixelIndex = in->ShadowMapDrawing ? D3D11_MODEL_G12 + a : D3D11_MODEL_G14 + a;
		return;
	}
	if (in->ShadowMapDrawing)
	{
		out->VertexIndex = D3D11_MODEL_G8 + 2 * k + t;
		// Only the inputs that matter to a shadow map select the entry: the alpha variant, the
		// diffuse gradation for toon 1 and the sphere index for toon 2.
		out->PixelIndex = toon == 1   ? D3D11_MODEL_G11 + a + 2 * dg
		                  : toon == 2 ? D3D11_MODEL_G11 + 12 + 4 * J + a
		                              : D3D11_MODEL_G12 + a;
		return;
	}
	if (in->ShadingType >= 3 && in->ShadingType <= 8)
	{
		// Special shading ignores fog and lighting, so the fog column is always the first one.
		out->VertexIndex = D3D11_MODEL_G9 + 8 * k + 4 * t;
		out->PixelIndex = D3D11_MODEL_G5 + 2 * in->ShadingType + a;
		return;
	}
	if (!in->Lighting)
	{
		out->VertexIndex = D3D11_MODEL_G9 + 8 * k + 4 * t + f;
		out->PixelIndex = toon == 1   ? D3D11_MODEL_G13 + a + 2 * dg
		                  : toon == 2 ? D3D11_MODEL_G13 + 4 + a
		                              : D3D11_MODEL_G14 + 2 * l + a;
		return;
	}
	const int n = LightCount(in->LightTypes);
	// Up to three lights use the combination tables below. With more, the per-pixel pair is tried,
	// and when either code is absent control falls through to the three-light entries.
	if (n > 3)
	{
		const int vertex = D3D11_MODEL_G1 + 24 * s + 8 * k + 4 * t + f;
		// Light count and alpha variant share a block of twelve: four lights with the alpha
		// variant give 2 * 3 + 1 = 7, and six lights end at 11.
		const int light = 2 * (n - 1) + a;
		const int pixel = toon == 1 ? D3D11_MODEL_G2 + 96 * s + 48 * dg + 24 * sg + 12 * t + light
		                  : toon == 2 ? D3D11_MODEL_G3 + 36 * s + 12 * J + light
		                              : D3D11_MODEL_G4 + 120 * s + 24 * l + 12 * t + light;
		if (codes != NULL && codes[vertex].Size != 0 && codes[pixel].Size != 0)
		{
			out->VertexIndex = vertex;
			out->PixelIndex = pixel;
			out->PerPixel = 1;
			return;
		}
	}
	int types[6], classes[3];
	for (int i = 0; i < 6; i++)
		types[i] = in->LightTypes[i];
	// Only the first three light slots contribute classes for the pixel shader.
	for (int i = 0; i < 3; i++)
		classes[i] = Shader_LightClassOfType(types[i]);
	const int c3 = Shader_ThreeLightCombination(types);
	const int c3k = Shader_ThreeLightClassCombination(classes);
	// Mixed-radix offset: four fog modes of 20 combinations make 80, two tangent kinds 160 and
	// three skinning kinds 480, so c3 must stay below 20. Shadow 1, kind 2, tangent 1 and fog 3
	// give 480 + 320 + 80 + 60 = 940 plus c3.
	out->VertexIndex = D3D11_MODEL_G10 + 480 * s + 160 * k + 80 * t + 20 * f + c3;
	out->PixelIndex = toon == 1 ? D3D11_MODEL_G15 + 160 * s + 80 * dg + 40 * sg + 20 * t + 2 * c3k + a
	                  : toon == 2 ? D3D11_MODEL_G16 + 60 * s + 20 * J + 2 * c3k + a
	                              : D3D11_MODEL_G17 + 200 * s + 40 * l + 20 * t + 2 * c3k + a;
}

// ---------------------------------------------------------------------------
// Shaders, material and textures

int ZM1_D3D11_ShaderSetup(ModelMesh *mesh, int kind, int outline)
{
	if (!D3D11_LoadModelShaderPackage())
		return 0;
	const ModelMaterial *material = mesh->Material;
	const D3D11DeviceState &state = D3D11State;
	ModelD3D11ShaderInputs in = {};
	if (material->AlphaTest)
	{
		D3D11_State_SetAlphaTestRef(material->AlphaRef);
		D3D11_State_SetAlphaTestMode(material->AlphaFunc);
		in.AlphaVariant = D3D11_UsesAlphaTestShader(1, material->AlphaFunc);
	}
	else
	{
		// Set even without an alpha test, so that the reference and mode of the previous mesh do
		// not carry over; AlphaVariant stays 0.
		D3D11_State_SetAlphaTestRef(-1);
		D3D11_State_SetAlphaTestMode(CMP_GREATER);
	}
	const ModelBaseMaterial *baseMaterial = mesh->BaseMesh->Material;
	in.Kind = kind == 3 ? 0 : kind;
	// Taken from the base material, not the model's, because the vertex buffers were laid out by
	// it and the shader and input layout must match them.
	in.Tangent = baseMaterial != NULL && baseMaterial->NormalMap != 0;
	in.FogMode = state.FogEnable ? state.FogMode : 0;
	in.Shadow = ShadowMapsInUse();
	in.ShadowMapDrawing = GraphicsSystem.Draw.ShadowMapDrawing;
	in.Outline = outline;
	in.Lighting = state.Lighting;
	// A disabled light is passed as type 0, which is how LightCount tells it from an active one.
	for (int i = 0; i < 6; i++)
		in.LightTypes[i] = state.LightEnable[i] ? state.Lights[i].Type : 0;
	in.ShadingType = ShadingTypeOf(material);
	// The shift by one leaves 0 free to mean a single texture, so second blend type 0 becomes 1.
	in.SecondTexture = material->TextureCount > 1 ? material->SecondBlendType + 1 : 0;
	in.DiffuseGradationMode = material->DiffuseGradBlend;
	in.SpecularGradationMode = material->SpecularGradBlend;
	in.SphereMode = material->SphereMapTexture >= 0 ? material->SphereMapBlend : 0;

	ModelD3D11ShaderChoice choice;
	ZM1_D3D11_ChooseShaders(&in, D3D11_GetModelShaderCodes(), &choice);
	// Both shaders and the input layout are obtained before the first of them is bound. A failure
	// therefore leaves the earlier shader bindings in place, and DrawLists skips the list.
	ID3D11VertexShader *vertexShader = (ID3D11VertexShader *)D3D11_GetModelShaderObject(choice.VertexIndex);
	if (vertexShader == NULL)
	{
		Log_AddTextUtf16(choice.PerPixel ? L"ZM1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
		                                 : L"ZM1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
		return 0;
	}
	ID3D11PixelShader *pixelShader = (ID3D11PixelShader *)D3D11_GetModelShaderObject(choice.PixelIndex);
	if (pixelShader == NULL)
	{
		Log_AddTextUtf16(choice.PerPixel
			? L"ZM1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
			: L"ZM1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
		return 0;
	}
	if (Graphics_D3D11_InputLayout_Model_Create(in.Tangent, in.Kind) < 0)
		return 0;
	D3D11_State_SetVertexShader(vertexShader, 0);
	// Removes a geometry shader that an earlier draw may have left bound.
	D3D11_State_ClearGeometryShader();
	D3D11_State_SetPixelShader(pixelShader, 0);
	D3D11_State_SetInputLayout(D3D11_GetModelInputLayout(in.Tangent, in.Kind));
	return 1;
}

int ZM1_D3D11_SetupMeshMaterial(ModelMesh *mesh)
{
	const ModelMaterial *material = mesh->Material;
	const ModelDrawMaterial &draw = mesh->EffectiveMaterial;
	// The test uses the diffuse alpha after the model's colour scale and comes before the first
	// state change, so a fully transparent mesh costs no setup and gets no outline either.
	const float alpha = material->Diffuse[3] * (draw.IsSet ? draw.ColorScale[3] : 1.0f);
	if (alpha <= 1e-7f)
		return 0;
	// The order must match the groups of four in ColorScale: diffuse, ambient, specular, emissive.
	// The green of the specular colour is scaled by ColorScale[4 * 2 + 1], element 9.
	const float *terms[4] = {material->Diffuse, material->Ambient, material->Specular, material->Emissive};
	FloatColor *colours[4];
	MaterialParams params;
	colours[0] = &params.Diffuse;
	colours[1] = &params.Ambient;
	colours[2] = &params.Specular;
	colours[3] = &params.Emissive;
	for (int t = 0; t < 4; t++)
	{
		float c[4];
		for (int i = 0; i < 4; i++)
			c[i] = terms[t][i] * (draw.IsSet ? draw.ColorScale[4 * t + i] : 1.0f);
		*colours[t] = {c[0], c[1], c[2], c[3]};
	}
	params.Power = material->Power;
	memcpy(GraphicsSystem.Draw.MaterialExtra, material->Extra, sizeof(material->Extra));
	GraphicsSystem.Draw.MaterialExtraChanged = 1;
	D3D11_State_SetMaterial(&params);
	D3D11_State_SetCullMode(GraphicsSystem.Draw.ShadowMapDrawing ? 0 : mesh->BaseMesh->CullMode);
	ApplyBlend(mesh);
	// Specular is switched on when the vertices carry their own specular colour or when some
	// component of the scaled material colour exceeds 1e-5.
	const bool specular = mesh->BaseMesh->UseVertexSpecular != 0 || params.Specular.r > 1e-5f ||
	                      params.Specular.g > 1e-5f || params.Specular.b > 1e-5f || params.Specular.a > 1e-5f;
	D3D11_State_SetSpecularEnable(specular ? 1 : 0);
	D3D11_State_SetUseVertexDiffuseColor(mesh->BaseMesh->UseVertexDiffuse);
	D3D11_State_SetUseVertexSpecularColor(mesh->BaseMesh->UseVertexSpecular);
	return 1;
}

int ZM1_D3D11_SetupOutlineMaterial(ModelMesh *mesh, float width)
{
	const ModelMaterial *material = mesh->Material;
	// Ambient, specular and emissive stay zero, so the outline colour enters through diffuse
	// alone. Its transparency comes from the factor set in ApplyBlend.
	MaterialParams params = {};
	params.Diffuse = {material->OutlineColor[0], material->OutlineColor[1], material->OutlineColor[2], 1.0f};
	D3D11_State_SetMaterial(&params);
	D3D11_State_SetToonOutlineWidth(width);
	// Fixed for the outline in place of the mesh's own cull mode. It need not be restored, since
	// ZM1_D3D11_SetupMeshMaterial sets cull mode, specular and vertex colour use again for the
	// next mesh it draws.
	D3D11_State_SetCullMode(2);
	ApplyBlend(mesh);
	D3D11_State_SetSpecularEnable(0);
	// The outline takes the outline colour, not the vertices' colours.
	D3D11_State_SetUseVertexDiffuseColor(0);
	return 0;
}

int ZM1_D3D11_SetupMeshTextures(ModelMesh *mesh)
{
	const ModelRecord *model = mesh->Frame->Model;
	const ModelMaterial *material = mesh->Material;
	const ModelBaseMaterial *baseMaterial = mesh->BaseMesh->Material;
	ID3D11ShaderResourceView *views[16] = {};

	// The texture transform, with the diffuse texture's coordinate scale.
	const ModelTexture *diffuse =
		material->TextureCount > 0 && material->DiffuseTexture >= 0 && material->DiffuseTexture < model->Base->TextureCount
			? &model->Textures[material->DiffuseTexture]
			: NULL;
	// A scale of 0 counts as not set and becomes 1.
	const float scaleU = diffuse != NULL && diffuse->ScaleU != 0.0f ? diffuse->ScaleU : 1.0f;
	const float scaleV = diffuse != NULL && diffuse->ScaleV != 0.0f ? diffuse->ScaleV : 1.0f;
	if (mesh->Frame->TextureTransformUse || fabsf(scaleU - 1.0f) > 1e-4f || fabsf(scaleV - 1.0f) > 1e-4f)
	{
		FloatMatrix m;
		if (mesh->Frame->TextureTransformUse)
			m = mesh->Frame->TextureTransform;
		else
			Math_LoadIdentityMatrix(&m);
		// The scales multiply the diagonal of the frame's transform or of the identity: scales 2
		// and 1 without a frame transform give a matrix that doubles u.
		m.m[0][0] *= scaleU;
		m.m[1][1] *= scaleV;
		D3D11_State_SetTextureTransform(1, &m);
	}
	else
		D3D11_State_SetTextureTransform(0, NULL);

	ID3D11ShaderResourceView *white = NoTextureView(0);
	// White stands in when the material has no valid diffuse texture. TextureView also sets the
	// sampler of the slot it is given, so that number must equal the index in views.
	views[0] = diffuse != NULL ? TextureView(model, material->DiffuseTexture, 0) : white;
	if (baseMaterial != NULL && baseMaterial->NormalMap != 0)
		views[1] = TextureView(model, baseMaterial->NormalMapTexture, 1);
	views[2] = baseMaterial != NULL && material->SpecularMap != 0 ? TextureView(model, material->SpecularMapTexture, 2)
	                                                                  : white;
	if (ShadingTypeOf(material) == 1 || ShadingTypeOf(material) == 2)
	{
		// A negative index is still information: for shading type 1 it is handed to
		// ZM1_GetDefaultToonGraph to obtain a built-in gradation.
		if (material->DiffuseGradTexture >= 0)
			views[3] = TextureView(model, material->DiffuseGradTexture, 3);
		else
			views[3] = ShadingTypeOf(material) == 1 ? GraphView(ZM1_GetDefaultToonGraph(material->DiffuseGradTexture))
			                                      : white;
		views[4] = material->SpecularGradTexture >= 0 ? TextureView(model, material->SpecularGradTexture, 4)
		                                            : GraphView(ZM1_GetDefaultToonGraph(material->SpecularGradTexture));
		if (material->SphereMapTexture >= 0)
			views[5] = TextureView(model, material->SphereMapTexture, 5);
		else
			views[5] = material->SphereMapBlend == 2 ? white : NoTextureView(1);
		views[6] = D3D11ToonVolume.View;
		// The volume texture does not pass through TextureView, so its sampler is set by hand.
		D3D11_State_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
			D3D11_TEXTURE_ADDRESS_CLAMP, 6);
		D3D11_State_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 6);
	}
	if (material->TextureCount > 1)
		views[7] = TextureView(model, material->SecondTexture, 7);
	D3D11_Draw_CollectShadowMapViews(views, 11);
	// Eleven slots are bound together; those left NULL are unbound, so a texture of the previous
	// mesh cannot remain in them.
	return D3D11_State_SetShaderResources(0, 11, views);
}

// ---------------------------------------------------------------------------
// The model platform operations

int ZM1_D3D11_BeginModelDraw(ModelRecord *model)
{
	// Must come first: draws still queued belong to the state before the model's depth, fog and
	// fill settings are applied.
	Draw_FlushAllPending();
	Light_RefreshDeviceLights();
	D3D11_State_SetDepthEnable(model->DepthEnable);
	D3D11_State_SetDepthWriteEnable(model->DepthWrite);
	D3D11_State_SetDepthFunc((D3D11_COMPARISON_FUNC)model->DepthFunction);
	D3D11_State_SetDepthBias(model->DepthBias);
	Draw_ApplyFogEnable();
	for (int sampler = 0; sampler < 3; sampler++)
		D3D11_State_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
	D3D11_State_SetFillMode(model->WireFrame ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);

	ZM1_EnterModelTransform();

	// The next 2D draw prepares its state again.
	D3D11State.DrawMode = 3;
	D3D11Draw.Texture = NULL;
	D3D11Draw.TextureView = NULL;
	D3D11Draw.PreparedFlags = -1;
	D3D11Draw.SelectionNeeded = 1;
	D3D11Draw.TextureChanged = 1;

	D3D11_State_SetPremultiplyOutput(model->PremultipliedOutput);
	return 0;
}

int ZM1_D3D11_EndModelDraw(void)
{
	// The lists drawn in between replaced the device's world matrix, so the library's own is put
	// back.
	D3D11_State_SetWorldMatrix(&GraphicsSystem.Transform.WorldF);
	return 0;
}

void ZM1_D3D11_DrawMesh(ModelMesh *mesh, int listIndex)
{
	if (!Draw_HardwareDeviceExists())
		return;
	const ModelRecord *model = mesh->Frame->Model;
	const ModelMaterial *material = mesh->Material;
	// Folding the view into the matrices would make the shaders' world positions relative to the
	// camera. With shadow maps in use they are kept in world space, at the price of narrowing the
	// double matrices directly.
	const bool keepView = UseDouble() && ShadowMapsInUse();
	D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	if (!ZM1_D3D11_SetupMeshMaterial(mesh))
		return;
	ZM1_D3D11_SetupMeshTextures(mesh);
	// Cleared for every list before the first pass, since another model of the same base, or this
	// one in another pose, may have filled the shared vertices.
	for (int32_t l = 0; l < mesh->BaseMesh->TriangleListCount; l++)
		mesh->BaseMesh->TriangleLists[l].VerticesComputed = 0;
	if (!model->SkipMeshPass)
		DrawLists(mesh, listIndex, 0, keepView);

	// An outline is drawn for toon shading only, outside shadow maps, and when at least one of the
	// two widths exceeds 1e-6. The widths are tested together because a minimum alone is enough to
	// make a line.
	if (model->NoOutline || (ShadingTypeOf(material) != 1 && ShadingTypeOf(material) != 2) ||
	    GraphicsSystem.Draw.ShadowMapDrawing ||
	    (material->OutlineWidth <= 1e-6f && material->OutlineMinWidth <= 1e-6f))
		return;
	ZM1_D3D11_SetupOutlineMaterial(mesh, ProjectedOutlineWidth(mesh));
	ID3D11ShaderResourceView *white = NoTextureView(0);
	if (white == NULL)
		white = NoTextureView(0);
	// Replaces just the diffuse slot, so that the texture's colours do not tint the outline.
	D3D11_State_SetShaderResources(0, 1, &white);
	DrawLists(mesh, listIndex, 1, keepView);
}
