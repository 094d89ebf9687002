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
struct ModelVertexBuffer;
struct ModelBaseFrame;
struct ModelBaseTriangleList;

// A model's own state of one base triangle list: the shape source (the
// layout of the list's skinning source), its dynamic vertex buffer and, on
// Direct3D 11, the positions of a free-weight shape list.
struct ModelTriangleList
{
	void *ShapeSource;
	void *DynamicBuffer;             // the back end's; NULL: the shared buffer is drawn
	float *ShapePositions;           // Direct3D 11, free-weight lists: the shape positions (owned)
};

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

// Shape (morph) targets of a frame: each shape moves vertices of its
// target meshes by its rate times their deltas.
struct ModelShapeVertex
{
	int32_t Index;                 // the mesh vertex
	float Position[3];             // deltas
	float Normal[3];
};

struct ModelShapeTarget
{
	struct ModelBaseMesh *Mesh;
	int32_t VertexCount;
	const ModelShapeVertex *Vertices;
};

struct ModelBaseShape
{
	int32_t TargetCount;
	const ModelShapeTarget *Targets;
};

// A model frame's rate of one shape: kind 0 the rate with what attached
// animations add, kind 1 the rate alone, other kinds skip the shape.
struct ModelShapeRate
{
	const ModelBaseShape *Shape;
	int32_t Kind;
	float Rate;
};

struct ModelBaseMaterial
{
	int32_t Reserved;

	// Read by the draw.
	int32_t ShadingType;           // 0 plain, 1 and 2 toon, 3-8 special types without lighting
	int32_t NormalMap;             // the material has a normal map
	int32_t NormalMapTexture;      // its texture index
	int32_t SphereMapTexture;      // -1 none
	float OutlineWidth;            // model units
};

struct ModelBaseMesh
{
	ModelBaseMaterial *Material;
	int32_t UseVertexDiffuse;      // the vertices carry the diffuse colour
	int32_t VertexAlphaBelowOne;   // ... and some vertex alpha is below 1
	int32_t LateDraw;              // a semi-transparent mesh goes to the late list
	ModelOwnedBuffer Buffer;

	// Read by the vertex buffers and the draw.
	ModelBaseFrame *Frame;
	int32_t UseVertexSpecular;     // the vertices carry the specular colour
	int32_t TriangleListCount;
	ModelBaseTriangleList *TriangleLists; // its first list
	uint8_t CullMode;              // 0 none, 1 counter-clockwise, 2 clockwise
	uint8_t Shape;                 // positions come from the model's shape vertices
	int32_t UvSetCount;            // 0-8
	// The mesh vertices: position index, normal index, diffuse and
	// specular colour (0xAARRGGBB), then u, v per UV set.
	int32_t VertexSize;
	int32_t VertexCount;
	const void *Vertices;
};

struct ModelBaseFrame
{
	int32_t MeshCount;
	ModelBaseMesh *Meshes;         // its first base mesh
	FloatVector BoxMin;            // the local bounding box
	FloatVector BoxMax;
	int32_t NoFrustumTest;
	ModelOwnedBuffer Extra;

	// The frame's positions (PositionStride bytes apart, x, y, z first) and
	// normals (36 bytes each: normal, tangent, binormal).
	const void *Positions;
	int32_t PositionStride;
	const FloatVector *Normals;
	int32_t ShapeCount;
	const ModelBaseShape *Shapes;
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

	int32_t DefaultGraph;          // stands for a built-in graph
	int32_t Replaced;
	int32_t ReplacementGraph;
};

struct ModelBaseTriangleList
{
	void *Buffers[2];              // owned
	void *Platform[2];             // the back end's, freed by ZM1_HardwareReleaseMeshPlatformData

	// Read by the vertex buffers and the draw.
	ModelBaseMesh *Mesh;
	uint16_t Kind;                 // 0 rigid, 1 four weights, 2 eight, 3 free weights
	uint16_t SourceVertexSize;     // kind 3
	uint16_t SysMemVertexSize;
	int32_t VertexCount;
	int32_t MaxWeights;            // kind 3
	int32_t BoneCount;
	const int32_t *Bones;          // indices into the frame's skinning-matrix table
	const int32_t *VertexIndices;  // per list vertex, its mesh vertex
	const void *SkinningSource;    // 16-byte aligned
	int32_t IndexCount;
	const uint16_t *Indices;
	int32_t OutlineIndexCount;
	const uint16_t *OutlineIndices;
	int32_t InstanceCopies;        // instances one draw call covers (multi-instance bases)
	// Made by the back end: the system-memory arrays of the fixed-function
	// path (in Platform[0] and Platform[1]) and the shared-buffer link.
	ModelVertexBuffer *Buffer;
	int32_t BaseVertex;
	int32_t StartIndex;
	int32_t OutlineStartIndex;
	uint8_t VerticesComputed;      // Direct3D 11, free weights: skinned for this mesh draw
	int8_t IndicesChecked;         // 0 not yet, 1 in range, -1 out of range (never drawn)
};

// One shared vertex and index buffer pair of a model base, in its chain of
// buffers of one vertex layout; the memory the vertices and indices are
// written to exists only while the buffers are filled (Direct3D 9: the
// locked buffers; Direct3D 11: system-memory blocks uploaded afterwards).
struct ModelVertexBufferD3D9;
struct ModelVertexBuffer
{
	int32_t VertexCount;             // used so far
	int32_t IndexCount;
	void *LockedVertices;            // during the fill only
	void *LockedIndices;
	int32_t Stride;
	ModelVertexBufferD3D9 *Platform; // Direct3D 9: its part, allocated behind the record
	void *Buffer;                    // Direct3D 11: the device's vertex and index buffers
	void *IndexBuffer;
	ModelVertexBuffer *Next;         // in the same chain
	ModelVertexBuffer *Previous;
};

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
	int32_t VertexBufferSetupFlag;   // the second argument of the buffer set-up
	void *ExtraBlock;
	int32_t ExtraInfo[9];

	int32_t MatricesPerInstance;   // FloatMatrix3x4 per instance in a model's instance matrices
	int32_t FrameMatrixOffset;     // added to a frame index for a rigid mesh's instance matrix
	// The shared vertex buffers, one chain per vertex group.
	ModelVertexBuffer *GroupFirst[54];
	ModelVertexBuffer *GroupLast[54];
	int32_t GroupCount[54];
	int32_t VertexBufferTotal;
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
	float Extra[4];                // copied to the core's material extension
	int32_t SecondTexture;
	int32_t SecondBlendType;       // 0 alpha, 1 add, 2 multiply, 3 multiply two times
	int32_t SpecularMap;
	int32_t SpecularMapTexture;
	int32_t DiffuseGradTexture;    // toon gradations and sphere map, -1 none
	int32_t SpecularGradTexture;
	int32_t SphereMapTexture;
	int32_t DiffuseGradBlend;      // 0 alpha, 2 multiply
	int32_t SpecularGradBlend;     // 0 alpha, 1 add
	int32_t SphereMapBlend;        // 1 add, 2 multiply, 3 none
	float OutlineWidth;
	float OutlineMinWidth;         // pixels
	float OutlineColor[4];
	int32_t AlphaTest;
	int32_t AlphaFunc;
	int32_t AlphaRef;
	int32_t AdditiveColor[3];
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

	ModelBaseTexture *Base;
	int32_t OwnGraphYields;        // a sphere map takes the base's graph
	int32_t AddressU;              // D3DTEXTUREADDRESS
	int32_t AddressV;
	float ScaleU;
	float ScaleV;
	int32_t FilterMode;            // 0 nearest, 1 bilinear, 2 anisotropic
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

	ModelTriangleList *TriangleLists; // one per base list
	float *ShapeVertices;             // shape meshes: position and normal per mesh vertex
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

	// Read by the draw.
	FloatMatrix WorldF;                  // made from the local-to-world matrix on first use
	uint8_t WorldFMade;
	int32_t TextureTransformUse;
	FloatMatrix TextureTransform;
	int32_t SkinningMatrixCount;
	const void *const *SkinningMatrices; // DoubleMatrix3x4 or FloatMatrix3x4 per bone
	uint8_t ShapeChanged;
	const ModelShapeRate *ShapeRates;    // one per shape of the base frame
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

	ModelDrawMaterial DrawMaterial;  // the parent of the top-level frames
	int32_t WholeChanged;            // every node must be recomputed
	uint32_t *ChangeWords;
	int32_t ChangeWordCount;
	int32_t MatricesNeedRefresh;
	float DrawEndValue;              // 0 after every draw

	ModelRigidBodyEntry *RigidBodies; // Base->RigidBodyCount entries
	ModelJointEntry *Joints;          // Base->JointCount entries
	ModelPhysicsWorldRecord PhysicsWorld;

	// Read by the draw.
	const void *MatrixBase;          // bone and frame matrices, 96 bytes apart
	int32_t InstanceCount;
	const FloatMatrix3x4 *InstanceMatrices;
	int32_t SkipMeshPass;            // only the outline pass is drawn
	int32_t NoOutline;
	uint8_t ShapesNeedUpdate;
	uint8_t ShapeOff;                // shapes are not applied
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

// One vertex of a triangle list as its records hold it: the position and
// normal from the list's skinning source, tangent and binormal from the
// frame's normal array, the colours (0xAARRGGBB as stored) and UV sets 0 and
// 1 from the mesh vertex record (set 1 repeats set 0 for a mesh with one
// set; no set reads 0, 0). Skinned kinds give their bone-list positions and
// weights (four or eight); free weights their skinning-matrix indices and
// weights, ended by -1.
struct ModelListVertex
{
	FloatVector Position;
	FloatVector Normal;
	FloatVector Tangent;
	FloatVector Binormal;
	uint32_t Diffuse;
	uint32_t Specular;
	float Uv[2][2];
	int32_t Bones[8];
	float Weights[8];
};
void ZM1_ReadListVertex(const ModelBaseTriangleList *list, int vertex, ModelListVertex *out);
// Whether a list's bone indices name bones of its own bone list and
// matrices of the frame, and its free-weight pairs fit its source vertices:
// 0, or -1 (logged once) for a list the draw must skip.
int ZM1_CheckListIndices(const ModelFrame *frame, ModelBaseTriangleList *list);
// The matrix a multi-instance draw gives one instance: a rigid list's frame
// matrix, or the matrix of the list's bone `bone` (its entry in the list's
// bone list).
const FloatMatrix3x4 *ZM1_InstanceMatrix(const ModelFrame *frame, const ModelBaseTriangleList *list, int instance,
                                         int bone);
// The toon outline width after the minimum-width rule: a width that shows
// as fewer than minWidth pixels (1.125 when minWidth is below 1e-7) on the
// screen (projected) is widened to it; below 1e-8 pixels it is multiplied
// by 10^7.
float ZM1_OutlineWidth(float width, float minWidth, double projected);
// Brings a model's shape vertices up to date when its shapes changed: the
// shape meshes of each changed frame are reset from the base frame, the
// frame's shapes are added at their rates (unless shapes are off), and
// refresh is called for each shape mesh of the frame so that the back end
// rewrites its buffers. Clears the changed flags; 1 when it ran, else 0.
int ZM1_UpdateShapeVertices(ModelRecord *model, void (*refresh)(ModelRecord *model, const ModelBaseMesh &mesh,
                                                               ModelMesh &own));
// The transform a back end's model draw starts from: the 3D mode entered
// where it is not (with hardware rendering), and the 3D transform and the
// world matrix marked to be sent again.
void ZM1_EnterModelTransform(void);

// The records behind a base or model handle for the back ends (the loading
// thread's flag as Handle_GetLoadedRecord takes it); NULL for a bad handle
// or before the module has started.
ModelBaseRecord *ZM1_BaseFromHandle(int32_t handle, int onLoadingThread);
ModelRecord *ZM1_ModelFromHandle(int32_t handle, int onLoadingThread);

// A base's chains of vertex-buffer records, one per group, with their
// counts: all emptied (nothing freed), a record appended to a group's
// chain, a record taken out of it (not freed).
void ZM1_ClearVertexBufferChains(ModelBaseRecord *base);
void ZM1_AppendVertexBuffer(ModelBaseRecord *base, int group, ModelVertexBuffer *record);
void ZM1_UnlinkVertexBuffer(ModelBaseRecord *base, int group, ModelVertexBuffer *record);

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

// The dispatch table of one back end's model bodies; an entry left NULL is
// an operation the back end does not have (its dispatcher returns 0).
struct ModelPlatform
{
	int (*BeginModelDraw)(ModelRecord *model);
	void (*DrawMesh)(ModelMesh *mesh, int instance);
	int (*EndModelDraw)(void);
	int (*UpdateModelVertices)(int32_t model);
	int (*SetupBaseVertexBuffers)(int32_t base, int flag, int asyncFlag);
	int (*SetupModelVertexBuffers)(int32_t model, int asyncFlag);
	int (*ReleaseMeshPlatformData)(ModelBaseTriangleList *list);
	int (*ReleaseBaseVertexBuffers)(int32_t base);
	int (*ReleaseModelVertexBuffers)(int32_t model);
	int (*Terminate)(void);
};

// The library's tables.
extern const ModelPlatform ZM1_D3D11_Platform;
extern const ModelPlatform ZM1_D3D9_Platform;
// Puts the tables the model platform operations reach for Direct3D 11 and
// Direct3D 9; NULL puts the library's own back again. Not while models
// are drawn.
void ZM1_SetPlatforms(const ModelPlatform *d3d11, const ModelPlatform *d3d9);

#endif
