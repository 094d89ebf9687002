// ZqModelD3D11.h
// The Direct3D 11 half of the model platform operations (ZqModel.h): the
// vertex and index buffers of the model bases, the model vertex and its
// writer, the choice of the model table's shaders, and the drawing of a
// mesh with its material, textures, matrices and outline pass.
//
// Triangle lists of one skinning class and tangent kind share buffer
// records of up to 393,215 vertices and 786,431 indices. A vertex is
// written as its layout says (ZM1_D3D11_GetVertexStride); bone index bytes
// name the first register of the bone's matrix in g_LocalWorldMatrix, which
// holds 54 matrices: a draw call of a multi-instance base carries at most
// 54 / bones instances, so the bytes stay below 162.

#ifndef ZQ_MODEL_D3D11_H
#define ZQ_MODEL_D3D11_H

#include "ZqModel.h"
#include "ZqShaderPackage.h"

#include <stdint.h>

// The limits of one buffer record and of one draw call's bone matrices.
const int32_t ZQ_MODEL_D3D11_MAX_VERTICES = 393215;
const int32_t ZQ_MODEL_D3D11_MAX_INDICES = 786431;
const int32_t ZQ_MODEL_D3D11_MAX_BONES = 54;
// The buffer lists of a base: 3 skinning classes x 2 tangent kinds x 9
// (only the first of each nine is used here).
const int ZQ_MODEL_D3D11_LISTS = 54;

// ---------------------------------------------------------------------------
// The model platform operations

int ZM1_D3D11_BeginModelDraw(ModelRecord *model);
void ZM1_D3D11_DrawMesh(ModelMesh *mesh, int listIndex);
int ZM1_D3D11_EndModelDraw(void);
// Shape-deformed vertices: not built here (no model of this system has
// shapes); 0.
int ZM1_D3D11_UpdateModelVertices(int32_t model);
int ZM1_D3D11_SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag);
// Per-model buffers of shape-driven lists: not built here; 0.
int ZM1_D3D11_SetupModelVertexBuffers(int32_t model, int asyncFlag);
int ZM1_D3D11_ReleaseMeshPlatformData(ModelBaseTriangleList *list);
int ZM1_D3D11_ReleaseBaseVertexBuffers(int32_t base);
int ZM1_D3D11_ReleaseModelVertexBuffers(int32_t model);
int ZM1_D3D11_Terminate(void);

// ---------------------------------------------------------------------------
// Vertices and buffers

// 0 rigid, 1 four weights, 2 eight weights.
int ZM1_D3D11_SkinningClass(const ModelBaseRecord *base, const ModelBaseTriangleList *list);
// 1 when the list's material has a normal map (the tangent layout).
int ZM1_D3D11_TangentKind(const ModelBaseTriangleList *list);
int ZM1_D3D11_GetVertexStride(int tangent, int skinningClass);
// Writes one model vertex at *write and advances it. Colours are in the
// source's b, g, r, a order; a null UV set writes u, v = 0 (a null second
// set repeats the first); tangent, bone and second bone groups are written
// when given.
void ZM1_D3D11_WriteVertex(uint8_t **write, const FloatVector *position, const FloatVector *normal,
	const uint8_t diffuse[4], const uint8_t specular[4], const float *uv0, const float *uv1,
	const FloatVector *tangent, const FloatVector *binormal, const uint8_t *bones0, const float *weights0,
	const uint8_t *bones1, const float *weights1);
// Writes the vertices of one list (copy: the instance slot of a
// multi-instance base, 0 otherwise) as its layout says.
void ZM1_D3D11_WriteListVertices(uint8_t *write, const ModelBaseRecord *base, const ModelBaseTriangleList *list,
	int copy);
// The instances one draw call of a list carries: the list's instances per
// draw, at most 54 / its bones (a rigid list counts one); 0 when a single
// instance's bones do not fit.
int ZM1_D3D11_InstancesPerBatch(const ModelBaseRecord *base, const ModelBaseTriangleList *list);
// Grows the common scratch buffer to hold size bytes; 0 or -1.
int ZM1_D3D11_SetupCommonBuffer(int size);
void *ZM1_D3D11_GetCommonBuffer(void);

// ---------------------------------------------------------------------------
// Shader choice

struct ModelD3D11ShaderInputs
{
	int32_t Kind;                 // skinning kind of the layout: 0 rigid, 1 four, 2 eight weights
	int32_t Tangent;
	int32_t FogMode;              // 0 while fog is off
	int32_t Shadow;               // shadow maps are in use
	int32_t ShadowMapDrawing;
	int32_t Outline;
	int32_t Lighting;
	int32_t LightTypes[6];        // 0 for a disabled light
	int32_t ShadingType;          // 0 plain, 1 and 2 toon, 3-8 special
	int32_t SecondTexture;        // 0 one texture, else the second texture's blend mode + 1
	int32_t DiffuseGradationMode;
	int32_t SpecularGradationMode;
	int32_t SphereMode;           // 0 without a sphere map
	int32_t AlphaVariant;
};

struct ModelD3D11ShaderChoice
{
	int32_t VertexIndex;          // model table entries
	int32_t PixelIndex;
	int32_t PerPixel;
};

// The entries for the inputs; the per-pixel pair only when both its codes
// exist in codes.
void ZM1_D3D11_ChooseShaders(const ModelD3D11ShaderInputs *in, const ShaderCode *codes, ModelD3D11ShaderChoice *out);
// Chooses, creates on first use and binds the shaders and input layout;
// 1, or 0 (logged) when they cannot be had.
int ZM1_D3D11_ShaderSetup(ModelMesh *mesh, int kind, int outline);

// ---------------------------------------------------------------------------
// Material and outline

// The library blend mode a mesh is drawn with: while drawing a shadow map
// 0; 1 and 2 become 17 and 18 with premultiplied output, 3 becomes 16;
// modes the model draw does not know are drawn as alpha blending.
int ZM1_D3D11_MeshBlendMode(int mode, int premultiplied, int shadowMapDrawing);
// 0 when the mesh is not drawn (its alpha is at most 1e-7), else 1.
int ZM1_D3D11_SetupMeshMaterial(ModelMesh *mesh);
int ZM1_D3D11_SetupOutlineMaterial(ModelMesh *mesh, float width);
int ZM1_D3D11_SetupMeshTextures(ModelMesh *mesh);

#endif
