// ModelFixtures.cpp
// Hand-built model data for the model tests.

#include "ModelFixtures.h"

#include "ModelTestUtil.h"

#include <string.h>

namespace
{

// Builds small meshes inside a caller's fixture and wires the records to the fixture's own arrays.
// A builder lists its corners as FixtureVertex values, AddVertices spreads them over positions,
// normals and mesh vertex records, the skinning source is filled from them, and Link stores raw
// pointers and counts. Arrays linked this way must be complete by then, since later growth can
// move their storage and leaves the counts stale. The vertex arrays are appended to and not
// cleared, so a builder expects a fresh fixture. Install and ModelFixture_ShapeQuad then make a
// fixture part of a model.
struct FixtureVertex
{
	FloatVector Position;
	FloatVector Normal;
	uint32_t Diffuse;
	float U, V;
};

void AddMeshVertex(ModelFixture *f, int positionIndex, int normalIndex, uint32_t diffuse, float u, float v)
{
	// The old size is the new record's offset: with 24-byte records the third vertex starts at 48.
	// The write pointer is taken after the resize, which may move the storage.
	size_t at = f->Vertices.size();
	f->Vertices.resize(at + (size_t)ModelFixture_VertexSize(1));
	uint8_t *out = f->Vertices.data() + at;
	uint32_t specular = 0xFF000000u;
	memcpy(out, &positionIndex, 4);
	memcpy(out + 4, &normalIndex, 4);
	memcpy(out + 8, &diffuse, 4);
	memcpy(out + 12, &specular, 4);
	memcpy(out + 16, &u, 4);
	memcpy(out + 20, &v, 4);
}

void PutFloats(uint8_t *out, const float *values, int count)
{
	memcpy(out, values, (size_t)count * 4);
}

// Every list vertex its own mesh vertex, position and normal.
void AddVertices(ModelFixture *f, const std::vector<FixtureVertex> &vertices)
{
	for (const FixtureVertex &v : vertices)
	{
		// Read before the push, so it is the new vertex's index. One index serves both arrays
		// because each vertex adds one position and three normals: vertex 1 has its normal,
		// tangent and binormal at Normals[3] to Normals[5].
		int index = (int)f->Positions.size();
		f->Positions.push_back(v.Position);
		FloatVector tangent = { 1, 0, 0 };
		FloatVector binormal = { 0, 1, 0 };
		f->Normals.push_back(v.Normal);
		f->Normals.push_back(tangent);
		f->Normals.push_back(binormal);
		AddMeshVertex(f, index, index, v.Diffuse, v.U, v.V);
		f->VertexIndices.push_back(index);
	}
}

// Needs the index, bone and source arrays filled first. Empty outline and bone arrays become NULL
// with a count of 0, so a rigid mesh carries no bone data.
void Link(ModelFixture *f, int kind)
{
	f->BaseFrame.Positions = f->Positions.data();
	f->BaseFrame.PositionStride = 12;
	f->BaseFrame.Normals = f->Normals.data();
	f->BaseMaterial.SphereMapTexture = -1;
	f->BaseMesh.Material = &f->BaseMaterial;
	f->BaseMesh.Frame = &f->BaseFrame;
	f->BaseMesh.TriangleListCount = 1;
	f->BaseMesh.TriangleLists = &f->List;
	f->BaseMesh.UvSetCount = 1;
	f->BaseMesh.VertexSize = ModelFixture_VertexSize(1);
	f->BaseMesh.Vertices = f->Vertices.data();
	f->BaseMesh.CullMode = 1;

	ModelBaseTriangleList &list = f->List;
	list.Mesh = &f->BaseMesh;
	list.Kind = (uint16_t)kind;
	list.VertexCount = (int32_t)f->VertexIndices.size();
	list.VertexIndices = f->VertexIndices.data();
	list.SkinningSource = f->Source.data();
	list.IndexCount = (int32_t)f->Indices.size();
	list.Indices = f->Indices.data();
	list.OutlineIndexCount = (int32_t)f->OutlineIndices.size();
	list.OutlineIndices = f->OutlineIndices.empty() ? NULL : f->OutlineIndices.data();
	list.BoneCount = (int32_t)f->Bones.size();
	list.Bones = f->Bones.empty() ? NULL : f->Bones.data();

	ModelMaterial &m = f->Material;
	m.BaseMaterial = &f->BaseMaterial;
	for (int i = 0; i < 4; i++)
		m.Diffuse[i] = m.Ambient[i] = 1.0f;
	m.DrawBlendMode = 1;
	m.DrawBlendParam = 255;
	m.DiffuseTexture = -1;
	m.SecondTexture = -1;
	m.SpecularMapTexture = m.DiffuseGradTexture = m.SpecularGradTexture = m.SphereMapTexture = -1;

	ModelFrame &frame = f->Frame;
	// Only the diagonals are written, in the float and the double form; the remaining elements are
	// still zero from the fixture's initializers, which makes both an identity.
	frame.LocalWorldF.m[0][0] = frame.LocalWorldF.m[1][1] = frame.LocalWorldF.m[2][2] = 1.0f;
	frame.LocalWorldD.m[0][0] = frame.LocalWorldD.m[1][1] = frame.LocalWorldD.m[2][2] = 1.0;
	// Holds addresses of the BoneMatrices elements, so a matrix changed in place is seen through
	// the table, but resizing BoneMatrices afterwards would leave it dangling.
	f->SkinningTable.clear();
	for (const FloatMatrix3x4 &matrix : f->BoneMatrices)
		f->SkinningTable.push_back(&matrix);
	frame.SkinningMatrixCount = (int32_t)f->SkinningTable.size();
	frame.SkinningMatrices = f->SkinningTable.empty() ? NULL : f->SkinningTable.data();

	ModelMesh &mesh = f->Mesh;
	mesh.BaseMesh = &f->BaseMesh;
	mesh.Frame = &frame;
	mesh.Material = &m;
	mesh.EffectiveMaterial.Opacity = 1.0f;
	mesh.EffectiveMaterial.Visible = 1;
	mesh.DrawBlendMode = mesh.DrawBlendParam = -1;
	mesh.TriangleLists = &f->ListState;
}

FloatMatrix3x4 Identity3x4(void)
{
	FloatMatrix3x4 m = {};
	m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
	return m;
}

// Writes two blocks per vertex, position then normal, each 12 bytes with the last 4 left zero. It
// reads what AddVertices stored, taking every third normal to skip tangents and binormals.
void RigidSource(ModelFixture *f)
{
	f->Source.assign(f->Positions.size() * 2, ModelFixtureBlock{});
	for (size_t i = 0; i < f->Positions.size(); i++)
	{
		PutFloats(f->Source[i * 2].Bytes, &f->Positions[i].x, 3);
		PutFloats(f->Source[i * 2 + 1].Bytes, &f->Normals[i * 3].x, 3);
	}
}

} // namespace

int ModelFixture_VertexSize(int uvSets)
{
	// Two indices and two colors take 16 bytes, and each UV pair adds 8, so one set gives 24.
	return 16 + 8 * uvSets;
}

void ModelFixture_Cube(ModelFixture *f)
{
	// Each face: its normal and two axes spanning it.
	const float faces[6][3][3] = {
		{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },   { { -1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } },
		{ { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } },   { { 0, -1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } },
		{ { 0, 0, 1 }, { 1, 0, 0 }, { 0, 1, 0 } },   { { 0, 0, -1 }, { 0, 1, 0 }, { 1, 0, 0 } },
	};
	std::vector<FixtureVertex> vertices;
	for (int face = 0; face < 6; face++)
	{
		// The first axis crossed with the second gives the normal on all six faces, which keeps
		// the winding consistent. Swapping a face's axes would turn its triangles around.
		const float(*n)[3] = faces[face];
		const float corners[4][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } };
		for (int c = 0; c < 4; c++)
		{
			FixtureVertex v = {};
			// Steps from the face center along both axes: on face 0, corner 0 is (1, 0, 0) - (0,
			// 1, 0) - (0, 0, 1) = (1, -1, -1).
			v.Position = { n[0][0] + corners[c][0] * n[1][0] + corners[c][1] * n[2][0],
			               n[0][1] + corners[c][0] * n[1][1] + corners[c][1] * n[2][1],
			               n[0][2] + corners[c][0] * n[1][2] + corners[c][1] * n[2][2] };
			v.Normal = { n[0][0], n[0][1], n[0][2] };
			v.Diffuse = 0xFFFFFFFFu;
			v.U = corners[c][0] * 0.5f + 0.5f;
			v.V = corners[c][1] * 0.5f + 0.5f;
			vertices.push_back(v);
		}
		// Four vertices per face: face 2 starts at 8 and gets the indices 8, 9, 10, 8, 10, 11.
		uint16_t base = (uint16_t)(face * 4);
		const uint16_t quad[6] = { 0, 1, 2, 0, 2, 3 };
		for (uint16_t q : quad)
			f->Indices.push_back((uint16_t)(base + q));
	}
	AddVertices(f, vertices);
	RigidSource(f);
	Link(f, 0);
}

void ModelFixture_SkinnedStrip(ModelFixture *f, int kind)
{
	std::vector<FixtureVertex> vertices;
	// Column by column, so vertex i lies in column i / 2; the weight lookup below relies on this
	// order.
	for (int column = 0; column < 3; column++)
		for (int row = 0; row < 2; row++)
			vertices.push_back({ { (float)column, (float)row, 0 }, { 0, 0, -1 }, 0xFFFFFFFFu, column * 0.5f,
			                     (float)row });
	const uint16_t indices[12] = { 0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4 };
	f->Indices.assign(indices, indices + 12);
	AddVertices(f, vertices);
	f->Bones = { 0, 1 };
	f->BoneMatrices = { Identity3x4(), Identity3x4() };

	// Bone weights per column: (bone 0, bone 1).
	const float weights[3][2] = { { 1, 0 }, { 0.5f, 0.5f }, { 0, 1 } };
	// Bytes per source vertex, always whole 16-byte blocks: six vertices take 18 blocks, or 24 for
	// kind 2.
	int size = kind == 1 ? 48 : kind == 2 ? 64 : 48;
	f->Source.assign(vertices.size() * (size_t)(size / 16), ModelFixtureBlock{});
	for (size_t i = 0; i < vertices.size(); i++)
	{
		uint8_t *out = f->Source[i * (size_t)(size / 16)].Bytes;
		const float *w = weights[i / 2];
		// The first weight names the heavier bone.
		int first = w[0] >= w[1] ? 0 : 1;
		// At x = 2 the weights (0, 1) give first = 1 and the pair (1, 0). A tie, as at x = 1,
		// keeps bone 0 first.
		float pair[2] = { w[first], w[1 - first] };
		// Kind 3 puts position at 0, normal at 16 and two 8-byte bone and weight pairs at 32 and
		// 40.
		if (kind == 3)
		{
			PutFloats(out, &vertices[i].Position.x, 3);
			PutFloats(out + 16, &vertices[i].Normal.x, 3);
			int32_t bones[2] = { first, 1 - first };
			for (int k = 0; k < 2; k++)
			{
				// A zero weight gets bone -1: at x = 0 the pairs are (0, 1.0) and (-1, 0.0).
				int32_t bone = pair[k] > 0 ? bones[k] : -1;
				memcpy(out + 32 + k * 8, &bone, 4);
				memcpy(out + 36 + k * 8, &pair[k], 4);
			}
			continue;
		}
		PutFloats(out, pair, 2);
		// Kind 1 keeps its position right after four weights; in kind 2 the first 32 bytes hold
		// eight weights, so the position moves to 48. Weights not written stay zero from the
		// assign.
		PutFloats(out + (kind == 1 ? 16 : 48), &vertices[i].Position.x, 3);
		PutFloats(out + 32, &vertices[i].Normal.x, 3);
		// The bone numbers sit in the bytes just after the 12-byte normal, in the same order as
		// the weights.
		out[44] = (uint8_t)first;
		out[45] = (uint8_t)(1 - first);
	}
	Link(f, kind);
	if (kind == 3)
	{
		// Must match the 48-byte layout and the two pairs written above.
		f->List.SourceVertexSize = 48;
		f->List.MaxWeights = 2;
	}
}

void ModelFixture_ToonQuad(ModelFixture *f)
{
	std::vector<FixtureVertex> vertices = {
		{ { 0, 0, 0 }, { 0, 0, -1 }, 0xFFFFFFFFu, 0, 1 },
		{ { 0, 1, 0 }, { 0, 0, -1 }, 0xFFFFFFFFu, 0, 0 },
		{ { 1, 1, 0 }, { 0, 0, -1 }, 0xFFFFFFFFu, 1, 0 },
		{ { 1, 0, 0 }, { 0, 0, -1 }, 0xFFFFFFFFu, 1, 1 },
	};
	AddVertices(f, vertices);
	f->Indices = { 0, 1, 2, 0, 2, 3 };
	// Each triangle with its last two corners swapped: 0, 1, 2 becomes 0, 2, 1.
	f->OutlineIndices = { 0, 2, 1, 0, 3, 2 };
	RigidSource(f);
	Link(f, 0);
	f->BaseMaterial.ShadingType = 1;
	f->BaseMaterial.OutlineWidth = 0.1f;
	f->Material.OutlineWidth = 0.1f;
	f->Material.OutlineColor[0] = 1.0f;
	f->Material.OutlineColor[3] = 1.0f;
}

void ModelFixture_ToonCube(ModelFixture *f, float outlineWidth)
{
	ModelFixture_Cube(f);
	f->OutlineIndices = f->Indices;
	// The cube was linked while it had no outline, so the list still holds a count of 0 and NULL;
	// both are set again here.
	f->List.OutlineIndexCount = (int32_t)f->OutlineIndices.size();
	f->List.OutlineIndices = f->OutlineIndices.data();
	f->BaseMaterial.ShadingType = 1;
	f->BaseMaterial.OutlineWidth = outlineWidth;
	f->Material.OutlineWidth = outlineWidth;
	f->Material.OutlineColor[3] = 1.0f;
}

void ModelFixture_MultiInstanceStrip(ModelFixture *f, int copies)
{
	ModelFixture_SkinnedStrip(f, 1);
	// Only the count changes; vertices, indices and bones are stored once, whatever the number of
	// copies.
	f->List.InstanceCopies = copies;
}

void ModelFixture_Attach(ModelFixture *f, ModelRecord *model)
{
	f->Frame.Model = model;
}

void ModelFixture_ShapeQuad(ModelFixture *quad, ModelTest_Model *model, ModelFixtureShape *shape,
                            const ModelShapeVertex &lift, float rate)
{
	ModelFixture_ToonQuad(quad);
	ModelBaseMesh &mesh = model->BaseMeshes[0];
	// Copies the record, not its data: material, vertices and triangle list still belong to quad,
	// so quad and shape must outlive the model's use of them. The list and the frame link are then
	// pointed at the model's own records.
	mesh = quad->BaseMesh;
	mesh.Shape = 1;
	mesh.VertexCount = 4;
	quad->List.Mesh = &mesh;
	model->Base->TriangleListCount = 1;
	model->Base->TriangleLists = &quad->List;
	ModelBaseFrame &frame = model->BaseFrames[0];
	mesh.Frame = &frame;
	frame.Positions = quad->BaseFrame.Positions;
	frame.PositionStride = quad->BaseFrame.PositionStride;
	frame.Normals = quad->BaseFrame.Normals;
	// Copied first so that the chain from rate to shape to target to lift stays inside shape and
	// does not depend on the caller's argument.
	shape->Lift = lift;
	shape->Target = { &mesh, 1, &shape->Lift };
	shape->Shape = { 1, &shape->Target };
	frame.ShapeCount = 1;
	frame.Shapes = &shape->Shape;
	shape->Vertices.assign(4 * 6, 0.0f);
	ModelMesh &own = model->Meshes[0];
	own.ShapeVertices = shape->Vertices.data();
	own.TriangleLists = &quad->ListState;
	shape->Rate = { &shape->Shape, 1, rate };
	model->Frames[0].ShapeRates = &shape->Rate;
}

// The model borrows the fixture's records, so the fixture must outlive their use. Call it after a
// builder, because Link would write over part of the mesh's effective material set here.
void ModelFixture_Install(ModelFixture *f, ModelTest_Model *model)
{
	ModelBaseRecord *base = model->Base;
	ModelRecord *record = model->Model;
	f->BaseFrame.MeshCount = 1;
	f->BaseFrame.Meshes = &f->BaseMesh;
	f->BaseFrame.NoFrustumTest = 1;
	base->Frames = &f->BaseFrame;
	base->Meshes = &f->BaseMesh;
	base->Materials = &f->BaseMaterial;
	base->TriangleListCount = 1;
	base->TriangleLists = &f->List;

	ModelFixture_Attach(f, record);
	f->Frame.BaseFrame = &f->BaseFrame;
	f->Frame.Meshes = &f->Mesh;
	// The change records are taken over from the model's own first frame and mesh, which the
	// fixture's records replace below.
	f->Frame.Change = model->Frames[0].Change;
	f->Frame.DrawMaterial = f->Frame.EffectiveMaterial = ModelTest_Material();
	f->Mesh.Change = model->Meshes[0].Change;
	f->Mesh.DrawMaterial = f->Mesh.EffectiveMaterial = ModelTest_Material();
	record->Frames = &f->Frame;
	record->FirstTopFrame = &f->Frame;
	record->Meshes = &f->Mesh;
	record->DepthEnable = 1;
	record->DepthWrite = 1;
	record->DepthFunction = 4; // less or equal
	record->MaxAnisotropy = 1;
}
