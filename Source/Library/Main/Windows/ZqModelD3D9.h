// ZqModelD3D9.h
// The Direct3D 9 half of the model platform operations (ZqModel.h), in
// four files by what they do:
//   ZqModelD3D9Buffer.cpp    the shared vertex buffers of a model base and
//                            the system-memory arrays of the fixed-function
//                            path;
//   ZqModelD3D9Draw.cpp      the begin of a model's draw and the mesh draw
//                            (shader path, fixed-function path with CPU
//                            skinning, toon outline);
//   ZqModelD3D9Light.cpp     the software vertex lighting of toon materials;
//   ZqModelD3D9Material.cpp  materials, blend factors, shader index features
//                            and texture stages.

#ifndef ZQ_MODEL_D3D9_H
#define ZQ_MODEL_D3D9_H

#include "ZqModel.h"
#include "ZqGraphicsD3D9State.h"

#include <stdint.h>

struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

// ---------------------------------------------------------------------------
// Vertex buffers

// Vertex groups: UV entry + 9 x (tangent + 2 x class).
const int ZQ_MODEL_D3D9_GROUPS = 54;
// A shared buffer takes lists until it would reach these counts.
const int ZQ_MODEL_D3D9_BUFFER_VERTICES = 0x60000;
const int ZQ_MODEL_D3D9_BUFFER_INDICES = 0xC0000;
// Bone matrices start at vertex-shader register 94, three registers each:
// one draw call carries at most this many.
const int ZQ_MODEL_D3D9_MAX_DRAW_MATRICES = 54;
const int ZQ_MODEL_D3D9_MATRIX_REGISTER = 94;

// One shared buffer pair of a model base; its Direct3D part follows it in
// the same allocation.
struct ModelVertexBufferD3D9
{
	int32_t Fvf;                     // 0 for declaration-only layouts
	IDirect3DVertexBuffer9 *VertexBuffer;
	IDirect3DIndexBuffer9 *IndexBuffer;
};

// The skinning class of a list: 0 rigid, 1 four weights, 2 eight weights
// (rigid lists of a multi-instance base draw as four weights); -1 for a
// free-weight list or an unknown kind, which get no buffer.
int ZM1_D3D9_ListClass(const ModelBaseTriangleList *list, int multiInstance);
// The UV entry of a UV set count: the count, with 1 counted as 2.
int ZM1_D3D9_UvEntry(int uvSetCount);
// The group of a list; -1 for a list without a buffer.
int ZM1_D3D9_ListGroup(const ModelBaseTriangleList *list, int multiInstance);
// The vertex stride of a group's layout, and its FVF (0 for the layouts
// only a declaration describes).
int ZM1_D3D9_GroupStride(int group);
uint32_t ZM1_D3D9_GroupFvf(int group);
// Instances one draw call of the list covers: its instance copies per draw
// on a multi-instance base, cut so that bones x instances stays within the
// matrix registers (and so the replicated bone index bytes within a byte);
// 1 otherwise.
int ZM1_D3D9_InstanceCopies(const ModelBaseTriangleList *list, int multiInstance);
// Links every list of a base to a record of its group, allocating records
// as the buffers fill (no buffers are made). -1 when a record cannot be
// allocated (every record freed again).
int ZM1_D3D9_PlanVertexBuffers(ModelBaseRecord *base);
// Frees every record of a base (releasing the buffers it holds) and clears
// the links of its lists.
void ZM1_D3D9_FreeVertexBufferRecords(ModelBaseRecord *base);
// Writes a list's vertices (all copies) in its group layout to out and its
// indices and outline indices (all copies) to indices, each from the
// list's start: vertex 0 at out, index 0 at indices, outline index 0 at
// indices + (index count x copies).
void ZM1_D3D9_PackListVertices(const ModelBaseTriangleList *list, int multiInstance, void *out);
void ZM1_D3D9_PackListIndices(const ModelBaseTriangleList *list, int multiInstance, uint16_t *out);

int ZM1_D3D9_SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag);
int ZM1_D3D9_SetupModelVertexBuffers(int32_t model, int asyncFlag);
int ZM1_D3D9_UpdateModelVertices(int32_t model);
int ZM1_D3D9_ReleaseMeshPlatformData(ModelBaseTriangleList *list);
int ZM1_D3D9_ReleaseBaseVertexBuffers(int32_t base);
int ZM1_D3D9_ReleaseModelVertexBuffers(int32_t model);
// The system-memory arrays of a list: 1 when the array exists afterwards,
// 0 when memory ran out. The vertex array has (UV sets + 4) x 16 bytes per
// vertex: position, normal, diffuse, specular, UV sets + 2 sets of four
// floats; the outline array 16 bytes per vertex from its first 16-byte
// boundary.
int ZM1_D3D9_SetupSysMemVertices(ModelBaseTriangleList *list);
int ZM1_D3D9_SetupSysMemOutlineVertices(ModelBaseTriangleList *list);
// The list's system-memory vertices and outline vertices (NULL while not
// made).
uint8_t *ZM1_D3D9_SysMemVertices(const ModelBaseTriangleList *list);
uint8_t *ZM1_D3D9_SysMemOutlineVertices(const ModelBaseTriangleList *list);

// ---------------------------------------------------------------------------
// Drawing

int ZM1_D3D9_BeginModelDraw(ModelRecord *model);
void ZM1_D3D9_DrawMesh(ModelMesh *mesh, int triangleList);
// Skins the list's vertices on the processor into its system-memory
// vertices (positions and normals) from source (its skinning source or a
// shape source of the same layout) with the frame's skinning matrices, in
// 64-bit floats when doubles is set. Rigid lists are left as they are.
void ZM1_D3D9_SkinVertices(ModelBaseTriangleList *list, const void *source, const ModelFrame *frame, int doubles);

// ---------------------------------------------------------------------------
// Software toon lighting

// One light as the lighting reads it: type 1 point, 2 spot, 3 directional;
// diffuse, specular and ambient x material ambient; cone angles in radians.
struct ModelToonLight
{
	int32_t Type;
	FloatVector Position;
	FloatVector Direction;
	float Diffuse[3];
	float Specular[3];
	float Ambient[3];
	float Attenuation[3];
	float Theta;
	float Phi;
};

// The lighting state of one call.
struct ModelToonLighting
{
	int32_t LightCount;              // at most 4
	ModelToonLight Lights[4];
	float Base[3];                   // global ambient x material ambient + emissive
	float MaterialDiffuse[4];
	float MaterialSpecular[4];
	float Power;
	FloatMatrix View;
};

// r, g, b brought to full value with hue and saturation kept: the largest
// gives 1, the others their share of it; near-grey and near-black give
// 1, 1, 1.
void Color_ToFullHsvValueF(float r, float g, float b, float *outR, float *outG, float *outB);
// Lights the list's system-memory vertices with the device's lights and
// material of the moment; world NULL when the vertices are in world space.
void ZM1_D3D9_LightVertices(ModelBaseTriangleList *list, uint8_t renormalise, const FloatMatrix *world);
// The same with the lighting state given.
void ZM1_D3D9_LightVerticesWith(const ModelToonLighting *lighting, ModelBaseTriangleList *list, uint8_t renormalise,
                                const FloatMatrix *world);
// Fills the lighting state from the device state cache and constants.
void ZM1_D3D9_ReadToonLighting(ModelToonLighting *lighting);

// ---------------------------------------------------------------------------
// Materials and stages

// Blend factors of a draw blend mode into the record (alpha blend, source,
// destination, operation); modes without an entry leave them. outline
// picks the outline pass's table.
void ZM1_D3D9_SetBlendFactors(D3D9StageBlendRecord *record, int mode, int premultiplied, int outline);
// The texture factor of a blend parameter and opacity: alpha in bits
// 24-31, bits 0-23 set (-1 for alpha 255).
int32_t ZM1_D3D9_TextureFactor(int param, float opacity);
// Adds a mesh's features to the four shader index numbers (main VS,
// second VS, main PS, second PS).
void ZM1_D3D9_AddShaderFeatures(int indices[4], const ModelMaterial *material, int specular);
// The graph of a model texture (-1 without one); sphere selects the sphere
// map's rules with its blend type.
int32_t ZM1_D3D9_TextureGraph(const ModelRecord *model, int texture, int sphere, int sphereBlend);

int ZM1_D3D9_SetupMeshMaterial(int *mainVs, int *mainPs, int *secondVs, int *secondPs, D3D9StageBlendRecord *record,
                               ModelMesh *mesh, int *specular);
void ZM1_D3D9_SetupMeshStages(ModelBaseRecord *base, D3D9StageBlendRecord *record, ModelMesh *mesh,
                              uint8_t shaderPath, int specular);
int ZM1_D3D9_SetupOutlineMaterial(D3D9StageBlendRecord *record, ModelMesh *mesh, float width);
void ZM1_D3D9_SetupOutlineStages(ModelBaseRecord *base, D3D9StageBlendRecord *record, ModelMesh *mesh,
                                 uint8_t shaderPath);

#endif
