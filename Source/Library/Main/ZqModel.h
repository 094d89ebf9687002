// ZqModel.h
// ZM1 models: the model module's start and end with its two handle types
// ("ModelBase" 13, the shared data of one model file, and "Model" 14, one
// drawable instance of a base), the deferred-draw flush that the whole
// drawing API calls, the drawing of one model instance, the default
// textures model drawing uses, the vertex-buffer passes around a device
// change, the delete callbacks of both types and the matrix and
// change-tracking helpers.
//
// The model types are registered only while a hardware back end is active.
// Everything that touches the device goes through the model platform
// operations (ZM1_Hardware...), dispatchers on GraphicsApiKind to the
// Direct3D 11 bodies (ZqModelD3D11) and the Direct3D 9 bodies (ZqModelD3D9);
// with the software renderer they do nothing.
//
// The records below hold the fields the module reads and frees; the back
// ends add what only they read. Records are built by a model loader; every
// pointer in them is either NULL or points into a block of the library's
// heap that the record owns as stated.
//
// Ownership of the physics objects (Bullet), so that the release frees each
// of them exactly once:
//   - the physics world owns its constraints, its collision objects (rigid
//     bodies among them) and their motion states; it destroys them itself;
//   - a rigid-body entry owns the collision shape of its body, which the
//     world does not destroy; its body and motion state pointers only point
//     at objects the world owns;
//   - a joint entry's link points at a constraint the world owns.

#ifndef ZQ_MODEL_H
#define ZQ_MODEL_H

#include "ZqGraphicsMath.h"
#include "ZqHandle.h"

#include <stdint.h>

class btBroadphaseInterface;
class btCollisionConfiguration;
class btCollisionDispatcher;
class btCollisionShape;
class btConstraintSolver;
class btDynamicsWorld;
class btMotionState;
class btOverlapFilterCallback;
class btRigidBody;
class btTypedConstraint;

struct ModelRecord;
struct ModelFrame;
struct ModelMesh;

// ---------------------------------------------------------------------------
// Shared pieces

// How a frame's or a mesh's colours, opacity and visibility are drawn: the
// diffuse, ambient, specular and emissive colour scales (r, g, b, a each).
struct ModelDrawMaterial
{
	float ColorScale[16];
	float Opacity;
	int32_t IsSet;   // the colour scales apply
	int32_t Visible;
};

// The change bit of one frame or mesh in the model's change-bit word array.
// A node with descendants also has the mask words of itself and all its
// descendants, starting at the word of its own bit.
struct ModelChangeBitMask
{
	uint32_t Bit;          // the node's bit in its word
	int32_t WordCount;     // words in Masks; 0 without descendants
	const uint32_t *Masks;
};

struct ModelChangeBits
{
	const ModelChangeBitMask *Mask;
	uint32_t *Words;       // the word of the node's bit
};

// A reference-mesh buffer.
struct ModelReferenceMesh
{
	void *Buffer;
	int32_t SetUp;
};

// Collision information: a block with a list of nodes, each freed.
struct ModelCollisionNode
{
	ModelCollisionNode *Next;
};

struct ModelCollisionInfo
{
	ModelCollisionNode *First;
};

// A buffer and whether the record owns it.
struct ModelOwnedBuffer
{
	void *Buffer;
	int32_t Owned;
};

// ---------------------------------------------------------------------------
// The model base

struct ModelBaseMaterial
{
	int32_t Reserved;
	int32_t NormalMap;             // base texture index, -1 none (a normal map makes the tangent layout)
	int32_t SpecularMap;           // base texture index, -1 none
};

struct ModelBaseTriangleList;
struct ModelVertexBuffer;

// A vertex as a loader leaves it; the back ends' vertex writers read it.
struct ModelSourceVertex
{
	FloatVector Position;
	FloatVector Normal;
	uint8_t Diffuse[4];            // b, g, r, a
	uint8_t Specular[4];           // b, g, r, a
	float UV[2][2];                // sets 0 and 1
	FloatVector Tangent;
	FloatVector Binormal;
	int32_t Bones[8];              // entries of the list's bone list; -1 ends the list
	float Weights[8];
};

struct ModelBaseMesh
{
	ModelBaseMaterial *Material;
	int32_t UseVertexDiffuse;      // the vertices carry the diffuse colour
	int32_t VertexAlphaBelowOne;   // ... and some vertex alpha is below 1
	int32_t LateDraw;              // a semi-transparent mesh goes to the late list
	ModelOwnedBuffer Buffer;
	int32_t UseVertexSpecular;     // the vertices carry the specular colour
	int32_t CullMode;              // 0 none, 1 back, 2 front
	int32_t TriangleListCount;
	ModelBaseTriangleList *TriangleLists; // its first triangle list
};

struct ModelBaseFrame
{
	int32_t MeshCount;
	ModelBaseMesh *Meshes;         // its first base mesh
	FloatVector BoxMin;            // the local bounding box
	FloatVector BoxMax;
	int32_t NoFrustumTest;
	ModelOwnedBuffer Extra;
};

// A loaded picture file of a texture.
struct ModelFileImage
{
	int32_t Loaded;
	void *Buffers[2];
};

struct ModelBaseTexture
{
	int32_t Graph;                 // deleted with the base
	ModelFileImage Images[2];
	void *Buffers[2];              // owned
	int32_t AlphaChannel;
	int32_t SemiTransPixels;
};

struct ModelBaseTriangleList
{
	void *Buffers[2];              // owned
	void *Platform[2];             // the back end's, freed by ZM1_HardwareReleaseMeshPlatformData

	ModelBaseMesh *Mesh;
	int32_t Kind;                  // 0 rigid, 1 four weights, 2 eight weights, 3 free weights (on the processor)
	int32_t VertexCount;
	int32_t IndexCount;
	int32_t OutlineIndexCount;
	const ModelSourceVertex *Vertices;
	const uint16_t *Indices;
	const uint16_t *OutlineIndices;
	int32_t UVSetCount;            // 0-2
	int32_t BoneCount;             // skinned kinds: entries of the frame's skinning-matrix table
	const int32_t *Bones;
	int32_t MaxWeights;            // free weights: the longest weight list (at most 8)
	int32_t InstancesPerDraw;      // multi-instance bases: instances one draw call carries

	// Where the back end put the list: its buffer record, base vertex,
	// start index and outline start index.
	ModelVertexBuffer *VertexBuffer;
	int32_t BaseVertex;
	int32_t StartIndex;
	int32_t OutlineStartIndex;
	int32_t VerticesComputed;      // free weights: computed for this mesh draw
};

// The vertex and index buffer pair that triangle lists of one skinning class
// and tangent kind share; the system-memory blocks exist only while the
// buffers are built.
struct ModelVertexBuffer
{
	int32_t VertexCount;
	int32_t IndexCount;
	void *VertexBlock;
	void *IndexBlock;
	int32_t Stride;
	void *Buffer;                  // the device's vertex buffer
	void *IndexBuffer;             // the device's index buffer
	ModelVertexBuffer *Next;
	ModelVertexBuffer *Previous;
};

// The buffer lists of a base: 3 skinning classes x 2 tangent kinds x 9 sub-lists.
const int ZQ_MODEL_BUFFER_LIST_COUNT = 54;

struct ModelBufferPair
{
	int32_t Used;
	void *Buffers[2];
};

struct ModelBaseRecord
{
	HandleHeader Header;
	int32_t RefCount;              // the handle itself and each model made from it
	void *MainBlock;
	void *BlockList;               // further blocks, linked through their first word

	int32_t FrameCount;
	ModelBaseFrame *Frames;
	int32_t MeshCount;
	ModelBaseMesh *Meshes;
	int32_t MaterialCount;
	ModelBaseMaterial *Materials;  // a mesh's sort key is its material's index here
	int32_t TextureCount;
	ModelBaseTexture *Textures;
	int32_t TexturesOwned;
	int32_t TriangleListCount;
	ModelBaseTriangleList *TriangleLists;
	int32_t OwnedBufferCount;
	ModelOwnedBuffer *OwnedBuffers;
	int32_t BufferPairCount;
	ModelBufferPair *BufferPairs;

	int32_t ShapeCount;            // non-zero: every draw refreshes the shape vertices
	int32_t RigidBodyCount;        // non-zero: a model's deletion releases its physics
	int32_t JointCount;
	int32_t SortByMaterial;
	int32_t MultiInstance;

	ModelRecord *FirstModel;
	ModelRecord *LastModel;
	int32_t ModelCount;

	int32_t VertexBuffersBuilt;
	int32_t VertexBufferSetupFlag;
	ModelVertexBuffer *VertexBufferHeads[ZQ_MODEL_BUFFER_LIST_COUNT];
	ModelVertexBuffer *VertexBufferTails[ZQ_MODEL_BUFFER_LIST_COUNT];
	int32_t VertexBufferCounts[ZQ_MODEL_BUFFER_LIST_COUNT];
	int32_t VertexBufferTotal;
	int32_t InstanceCount;         // multi-instance: instances every model of the base draws
	void *ExtraBlock;
	int32_t ExtraInfo[9];
};

// ---------------------------------------------------------------------------
// The model

struct ModelMaterial
{
	ModelBaseMaterial *BaseMaterial;
	float Diffuse[4];              // r, g, b, a
	int32_t DrawBlendMode;
	int32_t DrawBlendParam;
	int32_t TextureCount;
	int32_t DiffuseTexture;        // index into the model's textures

	float Ambient[4];
	float Specular[4];
	float Emissive[4];
	float Power;
	float Extra[4];                // the graphics core's four further material values
	int32_t AdditiveColor[3];      // 0-255
	int32_t ShadingType;           // 0 plain, 1 and 2 toon, 3-8 special
	int32_t SecondTexture;         // index into the model's textures (TextureCount > 1)
	int32_t SecondBlendMode;       // 0-3
	int32_t DiffuseGradation;      // texture index; negative: the default toon graph of that selector
	int32_t SpecularGradation;
	int32_t DiffuseGradationMode;
	int32_t SpecularGradationMode;
	int32_t SphereMap;             // texture index, -1 none
	int32_t SphereMode;            // 1 multiplied, 2 added
	float OutlineColor[3];
	float OutlineWidth;
	float OutlineDotWidth;
	int32_t AlphaTest;
	int32_t AlphaTestFunc;         // comparison code
	int32_t AlphaTestRef;          // 0-255
};

struct ModelTexture
{
	int32_t UseOwnGraph;           // Graph is the model's own: deleted with it
	int32_t Graph;                 // -1 after release
	void *Buffers[6];              // owned
	int32_t UseUserGraph;          // the user replaced the texture by UserGraph
	int32_t UserGraph;
	int32_t UserGraphAlphaChannel;
	int32_t UserGraphSemiTransPixels;
	int32_t ImageLoaded;           // the model loaded a picture of its own
	int32_t ImageAlphaChannel;
	int32_t ImageSemiTransPixels;
	int32_t AddressU;              // Direct3D 11 address modes
	int32_t AddressV;
	int32_t FilterMode;            // 0 point, 1 linear, 2 anisotropic
	float ScaleU;                  // the texture coordinates' scale
	float ScaleV;
};

struct ModelMesh
{
	ModelBaseMesh *BaseMesh;
	ModelFrame *Frame;
	ModelMaterial *Material;
	ModelChangeBits Change;
	ModelDrawMaterial DrawMaterial;      // the mesh's own
	int32_t DrawBlendMode;               // -1: the material's
	int32_t DrawBlendParam;              // -1: the material's
	ModelDrawMaterial EffectiveMaterial; // combined with its frame's
	int32_t SemiTransparent;
	int32_t SemiTransComputed;
	ModelReferenceMesh ReferenceMeshes[2];
	ModelCollisionInfo *Collision;
};

struct ModelFrame
{
	ModelRecord *Model;
	ModelBaseFrame *BaseFrame;
	FloatMatrix3x4 LocalWorldF;          // read unless the double-precision setting is on
	DoubleMatrix3x4 LocalWorldD;
	ModelMesh *Meshes;                   // its first mesh
	ModelFrame *Parent;
	ModelFrame *FirstChild;
	ModelFrame *Next;                    // the next sibling
	ModelChangeBits Change;
	ModelDrawMaterial DrawMaterial;      // the frame's own
	ModelDrawMaterial EffectiveMaterial; // combined with its parents'
	int32_t Animated;                    // an attached animation drives the frame
	int32_t AnimationBlending;           // blends several attached animations
	int32_t BlendRefresh;                // the blend must be computed again
	ModelReferenceMesh ReferenceMeshes[4];
	ModelCollisionInfo *Collision;
	// Skinning: the bone matrices the frame's skinned lists name (float,
	// or double with the double-precision setting), and per instance of a
	// multi-instance base the frame's matrix (rigid lists) or its bone
	// matrices (skinned lists, SkinningMatrixCount per instance).
	int32_t SkinningMatrixCount;
	const FloatMatrix3x4 *SkinningMatrices;
	const DoubleMatrix3x4 *SkinningMatricesD;
	const FloatMatrix3x4 *InstanceMatrices;
};

// One animation attachment slot; Data is owned, DrivenFrames lists the
// frames the animation drives.
struct ModelAnimationSlot
{
	int32_t Used;
	void *Data;
	int32_t DrivenFrameCount;
	const int32_t *DrivenFrames;
};

struct ModelRigidBodyEntry
{
	int32_t Flags;                   // non-zero: the entry owns nothing to release
	btCollisionShape *Shape;         // owned
	btRigidBody *Body;               // owned by the world
	btMotionState *MotionState;      // owned by the world
};

struct ModelJointEntry
{
	int32_t Flags;                   // non-zero: the link is kept
	btTypedConstraint *Link;         // owned by the world
};

// The physics world of one model, in the order the objects were made.
struct ModelPhysicsWorldRecord
{
	btCollisionConfiguration *CollisionConfiguration;
	btCollisionDispatcher *Dispatcher;
	btBroadphaseInterface *Broadphase;
	btConstraintSolver *Solver;
	btDynamicsWorld *DynamicsWorld;
	btOverlapFilterCallback *PairFilter; // the world's pair filter
};

struct ModelRecord
{
	HandleHeader Header;
	ModelBaseRecord *Base;
	int32_t BaseHandle;              // the model holds a reference on it
	ModelRecord *Previous;           // models of the same base
	ModelRecord *Next;
	void *MainBlock;                 // freed last

	ModelFrame *Frames;              // one per base frame
	ModelFrame *FirstTopFrame;       // the first frame without a parent
	ModelMesh *Meshes;               // one per base mesh
	ModelTexture *Textures;          // one per base texture
	int32_t TexturesOwned;

	int32_t AnimationCount;          // slots in use
	int32_t AnimationCapacity;
	ModelAnimationSlot *AnimationSlots; // owned
	void **AnimationBlend;           // capacity x frame count entries
	int32_t AnimationChanged;
	int32_t AnimationFramesChanged;

	ModelReferenceMesh ReferenceMeshes[4];
	ModelCollisionInfo *Collision;

	int32_t DepthEnable;
	int32_t DepthWrite;
	int32_t DepthFunction;
	int32_t DepthBias;
	int32_t WireFrame;
	int32_t MaxAnisotropy;
	int32_t PremultipliedOutput;
	int32_t OutlineOnly;             // draw only the outline pass
	int32_t NoOutline;               // draw no outline pass
	int32_t TextureTransformUse;
	FloatMatrix TextureMatrix;

	ModelDrawMaterial DrawMaterial;  // the parent of the top-level frames
	int32_t WholeChanged;            // every node must be recomputed
	uint32_t *ChangeWords;
	int32_t ChangeWordCount;
	int32_t MatricesNeedRefresh;
	float DrawEndValue;              // 0 after every draw

	ModelRigidBodyEntry *RigidBodies; // Base->RigidBodyCount entries
	ModelJointEntry *Joints;          // Base->JointCount entries
	ModelPhysicsWorldRecord PhysicsWorld;
};

// ---------------------------------------------------------------------------
// The module

// 0; with the software renderer nothing is registered. A negative result
// fails the library's start.
int ZM1_InitializeSystem(void);
int ZM1_TerminateSystem(void);
// 1 while the module is started.
int ZM1_IsStarted(void);
// Delete every model / every model base (nothing while the types are not
// registered).
int ZM1_DeleteAllModels(void);
int ZM1_DeleteAllModelBases(void);
// A model draw held back to be drawn with the next batch: 1 while one
// waits, and the flush that draws it (its result; 0 when none waits).
int ZM1_IsDeferredDrawPending(void);
int ZM1_FlushDeferredDraw(void);
// Draws one model instance now; -1 when the module is not started or the
// draw lists cannot be had.
int ZM1_DrawModelNow(ModelRecord *model);
// The passes around a device change: build every base's vertex buffers
// again (-1 when the base type is not registered), release them.
int ZM1_SetupAllVertexBuffers(int asyncFlag);
int ZM1_ReleaseAllVertexBuffers(void);

// The shared toon graphs: selector -1 the four-step default, -2 the
// gradation; -1 for another selector or when it cannot be made.
int32_t ZM1_GetDefaultToonGraph(int selector);
int32_t ZM1_CreateGradationToonGraph(void);
// The white and black no-texture graphs (0, or -1 when one failed) and
// their handles (-1 while absent).
int ZM1_CreateNoTextureGraphs(void);
int32_t ZM1_GetNoTextureGraph(int black);

// 1 semi-transparent, 0 opaque, -1 for a bad handle or index.
int ZM1_GetMeshSemiTransparency(int32_t model, int meshIndex);
// Recomputes the effective draw materials of a changed subtree (frame, or
// the mesh's frame when frame is NULL); -1 when the tree is deeper than the
// walk's stack.
int ZM1_RefreshDrawMaterials(ModelFrame *frame, ModelMesh *mesh);
int ZM1_DetachAnimation(int32_t model, int slot);
int ZM1_ReleaseCollisionInfo(int32_t model, int frameIndex, int meshIndex);
int ZM1_ReleaseReferenceMesh(int32_t model, int frameIndex, int first, int second, int meshIndex);
int ZM1_DeleteModelBaseCallback(HandleHeader *record);
int ZM1_DeleteModelCallback(HandleHeader *record);

// The deepest frame tree the draw-material refresh walks.
const int ZQ_MODEL_FRAME_STACK = 1024;

// Helpers.
int ZM1_FloatMatrix3x4FromDouble(FloatMatrix3x4 *out, const DoubleMatrix3x4 *in);
int ZM1_FloatMatrixFromMatrix3x4F(FloatMatrix *out, const FloatMatrix3x4 *in);
// Reads the frame's double matrix when the double-precision setting is on.
int ZM1_FloatMatrixFromMatrix3x4(FloatMatrix *out, const FloatMatrix3x4 *inF, const DoubleMatrix3x4 *inD);
int ZM1_DoubleMatrix3x4FromMatrix(DoubleMatrix3x4 *out, const DoubleMatrix *in);
void ZM1_ClearChangeBits(const ModelChangeBitMask *mask, uint32_t *words);
void ZM1_SetChangeBits(const ModelChangeBitMask *mask, uint32_t *words);

// The model platform operations: the active back end's body, nothing with
// the software renderer.
int ZM1_HardwareBeginModelDraw(ModelRecord *model);
void ZM1_HardwareDrawMesh(ModelMesh *mesh, int instance);
int ZM1_HardwareEndModelDraw(void);
int ZM1_HardwareUpdateModelVertices(int32_t model);
int ZM1_HardwareSetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag);
int ZM1_HardwareSetupModelVertexBuffers(int32_t model, int asyncFlag);
int ZM1_HardwareTerminateModelBase(void);
int ZM1_HardwareReleaseMeshPlatformData(ModelBaseTriangleList *list);
int ZM1_HardwareReleaseBaseVertexBuffers(int32_t base);
int ZM1_HardwareReleaseModelVertexBuffers(int32_t model);
int ZM1_HardwareTerminate(void);

#endif
