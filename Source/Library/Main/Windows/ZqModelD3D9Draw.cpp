// ZqModelD3D9Draw.cpp
// Model meshes on Direct3D 9. A triangle list takes the shader path when
// the device runs shaders and the list has a shared buffer: one indexed
// draw per list, or per batch of instances. Otherwise (and always for
// free-weight skinning) it takes the fixed-function path: the vertices are
// skinned on the processor, toon materials lit in software, and a
// user-pointer draw sends them. Toon materials then get an outline pass:
// the mesh again, pushed out along its normals, clockwise faces culled.

#include "ZqModelD3D9.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqGraphicsWin.h"
#include "ZqMask.h"

#include <math.h>
#include <string.h>

namespace
{

// The device world matrix is the identity (set by a skinned
// fixed-function draw, cleared by the begin and by rigid draws).
int IdentityWorldSet;

// Which stage set a mesh draw applied last.
enum
{
	// Equals neither path, so the first ApplyStages after a reset to this value sets the stages
	// up.
	STAGES_NONE = -1,
	STAGES_FIXED = 0,
	STAGES_SHADER = 1
};

// What one mesh draw carries from ZM1_D3D9_DrawMesh down to its lists. The same record serves the
// mesh pass and then the outline pass, so the fields that differ between them (Indices, Record,
// Outline, Stages) are rewritten in between.
struct MeshDraw
{
	ModelMesh *Mesh;
	ModelRecord *Model;
	ModelBaseRecord *Base;
	ModelFrame *Frame;
	D3D9StageBlendRecord Record;
	int Indices[4];                  // main VS, second VS, main PS, second PS
	int Specular;
	int Stages;
	int Outline;                     // the pass is the outline pass
	float OutlineWidth;
	int Doubles;                     // frame matrices are doubles
	int Relative;                    // ... and made camera-relative
};

// While this is true, ZM1_D3D9_DrawMesh leaves matrices as they are and the device view matrix
// stays in place. Drawing into a shadow map counts, and so does any one of the three slots being
// set.
int ShadowMapInUse(void)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	return draw.ShadowMapDrawing != 0 || draw.ShadowMapSlots[0] != 0 || draw.ShadowMapSlots[1] != 0 ||
	       draw.ShadowMapSlots[2] != 0;
}

void CountDrawCall(void)
{
	GraphicsSystem.DrawCallsThisFrame++;
}

// The pointer is untyped, so the flag must tell the real element type: a float matrix read as
// doubles would run past its end.
FloatMatrix3x4 FloatFrom(const void *matrix, int doubles)
{
	FloatMatrix3x4 out;
	if (doubles)
		ZM1_FloatMatrix3x4FromDouble(&out, (const DoubleMatrix3x4 *)matrix);
	else
		out = *(const FloatMatrix3x4 *)matrix;
	return out;
}

DoubleMatrix3x4 DoubleFrom(const void *matrix, int doubles)
{
	DoubleMatrix3x4 out;
	if (doubles)
		out = *(const DoubleMatrix3x4 *)matrix;
	else
	{
		const FloatMatrix3x4 *in = (const FloatMatrix3x4 *)matrix;
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 4; c++)
				out.m[r][c] = in->m[r][c];
	}
	return out;
}

// Returns the matrix whose element type matches the flag, so the result can go to FloatFrom or
// DoubleFrom with that same flag.
const void *FrameMatrix(const ModelFrame *frame, int doubles)
{
	return doubles ? (const void *)&frame->LocalWorldD : (const void *)&frame->LocalWorldF;
}

// A frame or bone matrix as a shader constant: as it is, or made
// camera-relative in 64-bit floats.
FloatMatrix3x4 ConstantMatrix(const MeshDraw &draw, const void *matrix)
{
	if (!draw.Relative)
		return FloatFrom(matrix, draw.Doubles);
	// The view is multiplied in before narrowing to float, so large world and camera offsets
	// cancel while still exact. Near 100000 a float only steps by about 0.008, but 100000.25 with
	// a view offset of -100000 leaves 0.25, which a float holds exactly.
	DoubleMatrix3x4 view;
	ZM1_DoubleMatrix3x4FromMatrix(&view, &GraphicsSystem.Transform.View);
	DoubleMatrix3x4 product = DoubleFrom(matrix, draw.Doubles);
	Math_MultiplyMatrix3x4D(&product, &product, &view);
	FloatMatrix3x4 out;
	ZM1_FloatMatrix3x4FromDouble(&out, &product);
	return out;
}

void WriteMatrices(const FloatMatrix3x4 *matrices, int count)
{
	// Each 3x4 matrix fills three registers of four floats, so two matrices write six registers.
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 0, ZQ_MODEL_D3D9_MATRIX_REGISTER, matrices,
	                       count * 3, 0);
}

// A rigid list (kind 0) needs just its frame's matrix; a skinned one needs a matrix for each entry
// of its bone table.
int ListMatrixCount(const ModelBaseTriangleList &list)
{
	return list.Kind == 0 ? 1 : list.BoneCount;
}

// The list's shared buffer when the shader path can draw it.
bool ShaderPathUsable(const ModelBaseTriangleList &list)
{
	if (!GraphicsSystem.ShadersUsable || list.Kind > 2 || list.Buffer == NULL)
		return false;
	if (list.Buffer->Platform->VertexBuffer == NULL || list.Buffer->Platform->IndexBuffer == NULL)
		return false;
	// Bone matrices beyond the registers cannot be sent.
	return ListMatrixCount(list) <= ZQ_MODEL_D3D9_MAX_DRAW_MATRICES;
}

// Stages are set only when the path changes, so neighbouring lists on one path share the setup.
// The test compares the path alone and not the pass, so Stages must go back to STAGES_NONE
// whenever Outline changes.
void ApplyStages(MeshDraw &draw, int path)
{
	if (draw.Stages == path)
		return;
	draw.Stages = path;
	if (draw.Outline)
		ZM1_D3D9_SetupOutlineStages(draw.Base, &draw.Record, draw.Mesh, (uint8_t)path);
	else
		ZM1_D3D9_SetupMeshStages(draw.Base, &draw.Record, draw.Mesh, (uint8_t)path, draw.Specular);
}

void DrawIndexed(MeshDraw &draw, const ModelBaseTriangleList &list, int baseVertex, int vertices, int primitives)
{
	int start = draw.Outline ? list.OutlineStartIndex : list.StartIndex;
	// Relative matrices already contain the view, so the device view must be the identity here or
	// it would be applied twice. The real view is put back after the draw because fixed-function
	// lists of the same mesh still need it.
	if (draw.Relative)
	{
		FloatMatrix identity;
		Math_LoadIdentityMatrix(&identity);
		D3D9_State_SetViewMatrix(&identity);
	}
	D3D9_Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, (UINT)vertices, (UINT)start, (UINT)primitives);
	CountDrawCall();
	if (draw.Relative)
		D3D9_State_SetViewMatrix(&GraphicsSystem.Transform.ViewF);
}

// The shader path of one list; false when the shaders cannot be set (the
// fixed-function path then draws it).
bool DrawShaderPath(MeshDraw &draw, ModelBaseTriangleList &list, ModelTriangleList *state)
{
	int multi = draw.Base->MultiInstance != 0;
	int kind = ZM1_D3D9_ListClass(&list, multi);
	int index[4] = { draw.Indices[0], draw.Indices[1], draw.Indices[2], draw.Indices[3] };
	// The main vertex shader index moves by 320 per list class and the second by 8, so class 2
	// adds 640 and 16. The pixel shader indices do not depend on the class.
	if (kind > 0)
	{
		index[0] += 320 * kind;
		index[1] += 8 * kind;
	}
	// Tried before the stream, stages and matrices are set, so that a failure can still hand the
	// list to the fixed-function path.
	if (!D3D9_Shader_SetupModel(index[0], index[1], index[2], index[3]))
		return false;
	// The vertex declaration is worked out from the shader index. Adding 320 per class leaves the
	// first term alone and moves the second: an outline index of 7680 gives 0 and 0, and with
	// class 2 it becomes 8320, where 8320 / 160 % 2 is 0 and 8320 / 320 % 3 is 2.
	D3D9_State_SetModelVertexDecl(index[0] / 160 % 2, index[0] / 320 % 3, draw.Outline ? 1 : 2);
	// A list with its own dynamic vertex buffer draws from that in the mesh pass; the outline pass
	// uses the shared one. Indices come from the shared buffer in both cases.
	IDirect3DVertexBuffer9 *buffer = state != NULL && state->DynamicBuffer != NULL && !draw.Outline
	                                     ? (IDirect3DVertexBuffer9 *)state->DynamicBuffer
	                                     : list.Buffer->Platform->VertexBuffer;
	int own = buffer != list.Buffer->Platform->VertexBuffer;
	D3D9_State_SetVertexBuffer(buffer, list.Buffer->Stride);
	ApplyStages(draw, STAGES_SHADER);
	D3D9_State_SetIndexBuffer(list.Buffer->Platform->IndexBuffer);
	int indexCount = draw.Outline ? list.OutlineIndexCount : list.IndexCount;
	// The list's own buffer starts at its first vertex, while in the shared buffer the list begins
	// at BaseVertex.
	int baseVertex = own ? 0 : list.BaseVertex;

	FloatMatrix3x4 matrices[ZQ_MODEL_D3D9_MAX_DRAW_MATRICES];
	if (!multi)
	{
		// Matrices go out in the order of the list's bone table, so register group j belongs to
		// Bones[j] and not to bone number j of the frame.
		if (list.Kind == 0)
			matrices[0] = ConstantMatrix(draw, FrameMatrix(draw.Frame, draw.Doubles));
		else
			for (int j = 0; j < list.BoneCount; j++)
				matrices[j] = ConstantMatrix(draw, draw.Frame->SkinningMatrices[list.Bones[j]]);
		WriteMatrices(matrices, ListMatrixCount(list));
		DrawIndexed(draw, list, baseVertex, list.VertexCount, indexCount / 3);
		return true;
	}

	// Instances in batches of at most the list's copies per draw.
	int copies = ZM1_D3D9_InstanceCopies(&list, multi);
	// Two different counts: perInstance is how many matrices this list sends for a copy, stride is
	// how many the model stores for an instance.
	int perInstance = ListMatrixCount(list);
	int stride = draw.Base->MatricesPerInstance;
	// The frame's position in the model's array, which requires draw.Frame to point into that
	// array.
	int frameIndex = (int)(draw.Frame - draw.Model->Frames);
	int done = 0;
	// With 25 instances and 10 copies per draw, the batches are 10, 10 and 5. Matrices are
	// refilled from slot 0 for each batch, while done keeps the place in the instance array.
	for (int remaining = draw.Model->InstanceCount; remaining > 0;)
	{
		int m = remaining < copies ? remaining : copies;
		for (int i = 0; i < m; i++)
		{
			const FloatMatrix3x4 *block = draw.Model->InstanceMatrices + (size_t)(done + i) * stride;
			if (list.Kind == 0)
				matrices[i] = block[frameIndex + draw.Base->FrameMatrixOffset];
			else
				for (int j = 0; j < list.BoneCount; j++)
				{
					// The bone pointer is turned into a position within the instance's block: 192
					// bytes past MatrixBase selects block[2]. The bone pointers must therefore
					// point into the storage that starts at MatrixBase.
					ptrdiff_t offset = (const uint8_t *)draw.Frame->SkinningMatrices[list.Bones[j]] -
					                   (const uint8_t *)draw.Model->MatrixBase;
					matrices[i * perInstance + j] = block[offset / 96];
				}
		}
		WriteMatrices(matrices, m * perInstance);
		// Vertex and triangle counts grow with the batch, so the buffers must hold the list's
		// copies one after another: 3 instances of a 100-vertex list cover 300 vertices.
		DrawIndexed(draw, list, baseVertex, m * list.VertexCount, m * (indexCount / 3));
		done += m;
		remaining -= m;
	}
	return true;
}

// Rigid vertices stay in model space and need the frame's world matrix. Skinned ones are already
// in world space after ZM1_D3D9_SkinVertices, so they take the identity, sent once and remembered
// in IdentityWorldSet.
void SetFixedWorld(MeshDraw &draw, const ModelBaseTriangleList &list)
{
	if (list.Kind == 0)
	{
		ModelFrame *frame = draw.Frame;
		// The float world matrix is made on first use and kept. Code that changes the frame's
		// local-world matrix has to clear WorldFMade, or the old matrix is drawn.
		if (!frame->WorldFMade)
		{
			ZM1_FloatMatrixFromMatrix3x4(&frame->WorldF, &frame->LocalWorldF, &frame->LocalWorldD);
			frame->WorldFMade = 1;
		}
		Draw_SetDeviceWorldMatrix(&frame->WorldF);
		IdentityWorldSet = 0;
	}
	else if (!IdentityWorldSet)
	{
		FloatMatrix identity;
		Math_LoadIdentityMatrix(&identity);
		Draw_SetDeviceWorldMatrix(&identity);
		IdentityWorldSet = 1;
	}
}

// Prepares a user-pointer draw. The vertex format only applies with no vertex shader bound, and
// Direct3D drops stream 0 and the indices during such a draw, so unbinding them through the state
// functions first keeps the tracked state in step with the device.
void ClearDeviceInput(DWORD fvf)
{
	D3D9_State_SetVertexShader(NULL, 0);
	D3D9_State_SetPixelShader(NULL, 0);
	D3D9_State_SetIndexBuffer(NULL);
	D3D9_State_SetVertexBuffer(NULL, 0);
	D3D9_State_SetFVF(fvf);
}

// Whether any matrix scales an axis, so that normals need renormalising.
bool Scales(const void *matrix, int doubles)
{
	DoubleMatrix3x4 m = DoubleFrom(matrix, doubles);
	for (int c = 0; c < 3; c++)
	{
		// Squared length of a column, which is the image of one axis. Comparing squares avoids a
		// root: an axis scaled by 2 gives 4, and the band allows about 0.05 percent of length
		// error.
		double length = m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c];
		if (length < 0.999 || length > 1.001)
			return true;
	}
	return false;
}

bool NeedsRenormalise(const MeshDraw &draw, const ModelBaseTriangleList &list)
{
	const ModelFrame *frame = draw.Frame;
	if (list.Kind == 0)
		return Scales(FrameMatrix(frame, draw.Doubles), draw.Doubles);
	// Free-weight vertices index the frame's whole matrix table instead of the list's bones, so
	// every matrix of the frame has to be checked.
	if (list.Kind == 3)
	{
		for (int i = 0; i < frame->SkinningMatrixCount; i++)
			if (Scales(frame->SkinningMatrices[i], draw.Doubles))
				return true;
		return false;
	}
	for (int j = 0; j < list.BoneCount; j++)
		if (Scales(frame->SkinningMatrices[list.Bones[j]], draw.Doubles))
			return true;
	return false;
}

// Fills the list's system-memory vertices in a fixed order: positions first (shape or skinning),
// then lighting, which reads them, then the draw. SetFixedWorld has to come before the lighting
// because it makes the WorldF passed there.
void DrawFixedPath(MeshDraw &draw, ModelBaseTriangleList &list, ModelTriangleList *state)
{
	ApplyStages(draw, STAGES_FIXED);
	D3D9_State_ResetVertexShader(0);
	D3D9_State_ResetPixelShader(0);
	SetFixedWorld(draw, list);
	if (!ZM1_D3D9_SetupSysMemVertices(&list))
		return;
	uint8_t *vertices = ZM1_D3D9_SysMemVertices(&list);
	const void *shape = state != NULL && list.Mesh->Shape ? state->ShapeSource : NULL;
	// For a rigid list the shape replaces only the position, the first 12 bytes of each 32-byte
	// shape record; the normals in the array are kept. A skinned list instead uses the shape as
	// its skinning source, in the same layout.
	if (list.Kind == 0 && shape != NULL)
		for (int v = 0; v < list.VertexCount; v++)
			memcpy(vertices + (size_t)v * list.SysMemVertexSize, (const uint8_t *)shape + (size_t)v * 32, 12);
	else if (list.Kind != 0)
		ZM1_D3D9_SkinVertices(&list, shape != NULL ? shape : list.SkinningSource, draw.Frame, draw.Doubles);

	int type = list.Mesh->Material != NULL ? list.Mesh->Material->ShadingType : 0;
	// Skinned vertices are already in world space, so the lighting gets no world matrix for them.
	if (type == 1 || type == 2)
		ZM1_D3D9_LightVertices(&list, NeedsRenormalise(draw, list) ? 1 : 0,
		                       list.Kind == 0 ? &draw.Frame->WorldF : NULL);

	// Two sets are added to the mesh's own, and each is declared as four floats. One UV set gives
	// three in all, so a vertex is 12 + 12 + 4 + 4 + 3 * 16 = 80 bytes, and SysMemVertexSize has
	// to agree with that.
	int sets = list.Mesh->UvSetCount + 2;
	DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | ((DWORD)sets << D3DFVF_TEXCOUNT_SHIFT);
	for (int set = 0; set < sets; set++)
		fvf |= D3DFVF_TEXCOORDSIZE4(set);
	ClearDeviceInput(fvf);
	D3D9_Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)list.VertexCount, (UINT)(list.IndexCount / 3),
	                                list.Indices, D3DFMT_INDEX16, vertices, list.SysMemVertexSize);
	CountDrawCall();
}

// Does no skinning itself: it reads the positions and normals already in the list's system-memory
// array. For a skinned list these are the ones DrawFixedPath stored, so the mesh pass has to come
// first.
void DrawFixedOutline(MeshDraw &draw, ModelBaseTriangleList &list)
{
	SetFixedWorld(draw, list);
	ApplyStages(draw, STAGES_FIXED);
	D3D9_State_ResetVertexShader(0);
	D3D9_State_ResetPixelShader(0);
	if (!ZM1_D3D9_SetupSysMemVertices(&list) || !ZM1_D3D9_SetupSysMemOutlineVertices(&list))
		return;
	const uint8_t *vertices = ZM1_D3D9_SysMemVertices(&list);
	uint8_t *outline = ZM1_D3D9_SysMemOutlineVertices(&list);
	const float *color = draw.Mesh->Material->OutlineColor;
	// Packs an opaque colour: (1, 0.5, 0) becomes 0xFFFF7F00. Components must lie in 0 to 1, since
	// the byte cast wraps instead of clamping.
	uint32_t argb = 0xFF000000u | ((uint32_t)(uint8_t)(int)(color[0] * 255.0f) << 16) |
	                ((uint32_t)(uint8_t)(int)(color[1] * 255.0f) << 8) | (uint32_t)(uint8_t)(int)(color[2] * 255.0f);
	for (int v = 0; v < list.VertexCount; v++)
	{
		const float *in = (const float *)(vertices + (size_t)v * list.SysMemVertexSize);
		float out[3];
		// The normal follows the position at float 3. With x = 2, a normal x of 1 and a width of
		// 0.1, the outline vertex lands at 2.1.
		for (int axis = 0; axis < 3; axis++)
			out[axis] = in[axis] + in[3 + axis] * draw.OutlineWidth;
		memcpy(outline + (size_t)v * 16, out, 12);
		memcpy(outline + (size_t)v * 16 + 12, &argb, 4);
	}
	ClearDeviceInput(D3DFVF_XYZ | D3DFVF_DIFFUSE);
	D3D9_Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)list.VertexCount,
	                                (UINT)(list.OutlineIndexCount / 3), list.OutlineIndices, D3DFMT_INDEX16, outline,
	                                16);
	CountDrawCall();
}

// A negative selection draws every list, otherwise only that one. Each list tries the shader path
// first and falls back on its own, so one mesh may mix both paths.
void DrawLists(MeshDraw &draw, int selected)
{
	ModelBaseMesh *baseMesh = draw.Mesh->BaseMesh;
	for (int i = 0; i < baseMesh->TriangleListCount; i++)
	{
		if (selected >= 0 && i != selected)
			continue;
		ModelBaseTriangleList &list = baseMesh->TriangleLists[i];
		// Per-mesh state runs parallel to the base lists and is optional, so the drawing code must
		// accept NULL.
		ModelTriangleList *state = draw.Mesh->TriangleLists != NULL ? &draw.Mesh->TriangleLists[i] : NULL;
		// The index check comes before any drawing because both paths look up matrices through the
		// list's bone numbers unchecked.
		if (list.Kind > 3 || (draw.Outline && list.OutlineIndexCount == 0) ||
		    ZM1_CheckListIndices(draw.Frame, &list) < 0)
			continue;
		if (ShaderPathUsable(list) && DrawShaderPath(draw, list, state))
			continue;
		if (draw.Outline)
			DrawFixedOutline(draw, list);
		else
			DrawFixedPath(draw, list, state);
	}
}

// The outline width in model units that keeps the outline at least the
// material's minimum on-screen width.
float EffectiveOutlineWidth(const MeshDraw &draw)
{
	const ModelMaterial *material = draw.Mesh->Material;
	DoubleVector origin;
	if (draw.Doubles)
		origin = { draw.Frame->LocalWorldD.m[0][3], draw.Frame->LocalWorldD.m[1][3], draw.Frame->LocalWorldD.m[2][3] };
	else
		origin = { draw.Frame->LocalWorldF.m[0][3], draw.Frame->LocalWorldF.m[1][3], draw.Frame->LocalWorldF.m[2][3] };
	const DoubleMatrix &view = GraphicsSystem.Transform.View;
	double w = material->OutlineWidth;
	// Steps from the frame's origin by the width along the view's x axis, so the shift runs across
	// the screen, and the distance between the two projected x values is the width as seen. A
	// width of 0 makes both points equal and the distance 0.
	DoubleVector along = { origin.x + view.m[0][0] * w, origin.y + view.m[1][0] * w, origin.z + view.m[2][0] * w };
	double d = fabs(Camera_ProjectToScreenD(along).x - Camera_ProjectToScreenD(origin).x);
	return ZM1_OutlineWidth(material->OutlineWidth, material->OutlineMinWidth, d);
}

// The blend of bone matrices by weight, in 64-bit floats.
struct SkinBlend
{
	double m[3][4];
	// No bone added yet; the next AddBone then replaces the matrix instead of adding to it.
	bool Empty;
};

void AddBone(SkinBlend &blend, const void *matrix, double weight, int doubles)
{
	DoubleMatrix3x4 bone = DoubleFrom(matrix, doubles);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
			blend.m[r][c] = (blend.Empty ? 0.0 : blend.m[r][c]) + bone.m[r][c] * weight;
	blend.Empty = false;
}

// Normals skip the translation column and are not renormalised here; a blend of differing
// rotations can shorten them. The offsets 0 and 12 match the position and normal of the
// fixed-function vertex.
void StoreSkinned(const SkinBlend &blend, const float *position, const float *normal, uint8_t *out)
{
	float p[3];
	float n[3];
	for (int r = 0; r < 3; r++)
	{
		p[r] = (float)(blend.m[r][0] * position[0] + blend.m[r][1] * position[1] + blend.m[r][2] * position[2] +
		               blend.m[r][3]);
		n[r] = (float)(blend.m[r][0] * normal[0] + blend.m[r][1] * normal[1] + blend.m[r][2] * normal[2]);
	}
	memcpy(out, p, 12);
	memcpy(out + 12, n, 12);
}

} // namespace

// ---------------------------------------------------------------------------

void ZM1_D3D9_SkinVertices(ModelBaseTriangleList *list, const void *source, const ModelFrame *frame, int doubles)
{
	uint8_t *vertices = ZM1_D3D9_SysMemVertices(list);
	if (vertices == NULL || list->Kind == 0 || list->Kind > 3)
		return;
	const void *const *table = frame->SkinningMatrices;
	for (int v = 0; v < list->VertexCount; v++)
	{
		uint8_t *out = vertices + (size_t)v * list->SysMemVertexSize;
		SkinBlend blend = {};
		blend.Empty = true;
		const float *position;
		const float *normal;
		// Free weights: position at 0, normal at 16, then pairs of bone number and weight from 32
		// on. The bone number indexes the frame's table directly, and -1 ends the pairs early.
		if (list->Kind == 3)
		{
			const uint8_t *in = (const uint8_t *)source + (size_t)v * list->SourceVertexSize;
			position = (const float *)in;
			normal = (const float *)(in + 16);
			for (int k = 0; k < list->MaxWeights; k++)
			{
				int32_t bone;
				float weight;
				memcpy(&bone, in + 32 + k * 8, 4);
				memcpy(&weight, in + 36 + k * 8, 4);
				if (bone == -1)
					break;
				AddBone(blend, table[bone], weight, doubles);
			}
		}
		else
		{
			// Four weights: weights (0), position (16), normal (32), bone
			// positions (44); eight: weights (0, 16), normal (32), bone
			// positions (44, 60), position (48).
			int eight = list->Kind == 2;
			const uint8_t *in = (const uint8_t *)source + (size_t)v * (eight ? 64 : 48);
			position = (const float *)(in + (eight ? 48 : 16));
			normal = (const float *)(in + 32);
			const float *weights = (const float *)in;
			for (int k = 0; k < (eight ? 8 : 4); k++)
			{
				float weight = weights[k];
				// Bone bytes 0 to 3 sit at 44 to 47. With eight weights the position fills 48 to
				// 59, so bytes 4 to 7 continue at 60 (56 + 4).
				int bone = in[k < 4 ? 44 + k : 56 + k];
				// A first weight of exactly 1 means a single bone, so the other slots are not
				// read.
				if (k == 0 && weight == 1.0f)
				{
					blend.Empty = true;
					AddBone(blend, table[list->Bones[bone]], 1.0, doubles);
					break;
				}
				// A zero weight is skipped without ending the loop, as later slots may still
				// count. Slot 0 is added even at zero, so these kinds never leave the blend empty.
				if (k > 0 && weight == 0.0f)
					continue;
				AddBone(blend, table[list->Bones[bone]], weight, doubles);
			}
		}
		// Only a free-weight vertex without bones gets here; the zero matrix puts it at the origin
		// with a zero normal.
		if (blend.Empty)
			memset(blend.m, 0, sizeof(blend.m));
		StoreSkinned(blend, position, normal, out);
	}
}

// Sets the state shared by all meshes of the model, so it has to run before ZM1_D3D9_DrawMesh.
// Pending draws are flushed before the depth, fog and fill states change, since they belong to the
// old ones.
int ZM1_D3D9_BeginModelDraw(ModelRecord *model)
{
	D3D9_ShaderConst_SelectSets(&D3D9ShaderConstants, 5);
	// Pending makes sure the masked draw is begun once, however many models follow while it is
	// still set.
	if (MaskState.InEffect && !MaskState.Pending)
	{
		const RECT &area = GraphicsSystem.Draw.DrawArea;
		Mask_BeginMaskedDraw(area.left, area.top, area.right, area.bottom);
		MaskState.Pending = 1;
	}
	Draw_FlushAllPending();
	Light_RefreshDeviceLights();
	// Other drawing may have replaced the device world matrix since the last model, so the
	// remembered identity no longer counts.
	IdentityWorldSet = 0;
	D3D9_EnsureSceneBegun();

	D3D9_State_SetZEnable(model->DepthEnable);
	D3D9_State_SetZWriteEnable(model->DepthWrite);
	D3D9_State_SetZFunc(model->DepthFunction);
	D3D9_State_SetDepthBias(model->DepthBias);
	D3D9_State_SetShadeMode(D3DSHADE_GOURAUD);
	Draw_ApplyFogEnable();
	for (int sampler = 0; sampler < 3; sampler++)
		D3D9_State_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
	D3D9_State_SetFillMode(model->WireFrame ? D3DFILL_WIREFRAME : D3DFILL_SOLID);

	ZM1_EnterModelTransform();

	D3D9State.DrawMode = ZQ_D3D9_DRAWMODE_INDIVIDUAL;
	D3D9DrawCache.AlphaTestMode = -1;
	D3D9DrawCache.AlphaTestParam = 0;
	D3D9State.Changed = 1;

	float premultiplied[4] = { model->PremultipliedOutput ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f };
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 22, premultiplied, 1, 1);
	return 0;
}

// Runs DrawLists for the mesh pass and, for toon materials, again for the outline pass with a
// changed MeshDraw. A negative triangleList draws all lists. If the material setup fails, neither
// pass is drawn.
void ZM1_D3D9_DrawMesh(ModelMesh *mesh, int triangleList)
{
	if (!Draw_HardwareDeviceExists())
		return;
	MeshDraw draw = {};
	draw.Mesh = mesh;
	draw.Frame = mesh->Frame;
	draw.Model = mesh->Frame->Model;
	draw.Base = draw.Model->Base;
	draw.Doubles = GraphicsSystem.UseDoubleMatrix != 0;
	// Camera-relative matrices need the 64-bit source to gain anything, and are left off while
	// shadow maps are in use.
	draw.Relative = draw.Doubles && !ShadowMapInUse();
	draw.Indices[0] = D3D9ShaderUse.VertexShader;
	draw.Indices[1] = D3D9ShaderUse.FogShadow;
	draw.Indices[2] = D3D9ShaderUse.PixelShader;
	draw.Indices[3] = D3D9ShaderUse.SixLight;
	if (!ZM1_D3D9_SetupMeshMaterial(&draw.Indices[0], &draw.Indices[2], &draw.Indices[1], &draw.Indices[3],
	                                &draw.Record, mesh, &draw.Specular))
		return;

	draw.Stages = STAGES_NONE;
	// Skipping the mesh pass does not skip the outline below.
	if (!draw.Model->SkipMeshPass)
		DrawLists(draw, triangleList);

	const ModelMaterial *material = mesh->Material;
	int type = material->BaseMaterial->ShadingType;
	// The outline needs a toon shading type and at least one width above zero, and is never drawn
	// into a shadow map.
	if (draw.Model->NoOutline || (type != 1 && type != 2) || GraphicsSystem.Draw.ShadowMapDrawing ||
	    (material->OutlineWidth <= 1e-6f && material->OutlineMinWidth <= 1e-6f))
		return;
	draw.OutlineWidth = EffectiveOutlineWidth(draw);
	int fog = D3D9State.FogEnable ? D3D9State.FogVertexMode : 0;
	// Fog modes 0 to 3 give 7680, 7720, 7760 and 7800. All stay below 7840, so the divisions in
	// DrawShaderPath give the same declaration for each.
	draw.Indices[0] = (fog + 192) * 40;
	draw.Indices[1] = draw.Indices[2] = draw.Indices[3] = 0;
	ZM1_D3D9_SetupOutlineMaterial(&draw.Record, mesh, draw.OutlineWidth);
	draw.Outline = 1;
	// Without this reset, an outline list on the path used last would keep the mesh pass's stages.
	draw.Stages = STAGES_NONE;
	DrawLists(draw, triangleList);
	// Leaves device lighting at the global setting, whatever the outline setup did to it.
	D3D9_State_SetLighting(GraphicsSystem.LightingOff ? 0 : 1);
}
