// ModelFixtures.h
// Hand-built model data, as a model loader would fill the base records: a
// lit cube, a two-bone skinned strip (in each skinning kind), a toon mesh
// with an outline and a multi-instance mesh. Each builder fills a fixture
// in place: the records point into the fixture's own arrays, so a fixture
// is neither copied nor moved.

#ifndef ZQ_MODEL_FIXTURES_H
#define ZQ_MODEL_FIXTURES_H

#include "ZqModel.h"

#include <stdint.h>

#include <vector>

// 16 bytes, 16-byte aligned: the unit of skinning sources.
struct alignas(16) ModelFixtureBlock
{
	uint8_t Bytes[16];
};

// One frame with one mesh of one triangle list, and the model-side records
// a draw reads (frame, mesh, material) with the bone matrices.
struct ModelFixture
{
	ModelFixture() = default;
	ModelFixture(const ModelFixture &) = delete;
	ModelFixture &operator=(const ModelFixture &) = delete;

	// Source data.
	std::vector<FloatVector> Positions;        // the frame's positions (12 bytes apart)
	std::vector<FloatVector> Normals;          // normal, tangent, binormal per normal index
	std::vector<uint8_t> Vertices;             // mesh vertex records
	std::vector<ModelFixtureBlock> Source;     // the list's skinning source
	std::vector<int32_t> VertexIndices;
	std::vector<int32_t> Bones;
	std::vector<uint16_t> Indices;
	std::vector<uint16_t> OutlineIndices;

	// Base records.
	ModelBaseFrame BaseFrame = {};
	ModelBaseMaterial BaseMaterial = {};
	ModelBaseMesh BaseMesh = {};
	ModelBaseTriangleList List = {};

	// Model records and the bone matrices the skinning-matrix table points
	// at (float form).
	ModelMaterial Material = {};
	ModelFrame Frame = {};
	ModelMesh Mesh = {};
	ModelTriangleList ListState = {};
	std::vector<FloatMatrix3x4> BoneMatrices;
	std::vector<const void *> SkinningTable;
};

// The size of one mesh vertex record with uvSets UV sets.
int ModelFixture_VertexSize(int uvSets);

// A cube of edge 2 around the origin: 24 rigid vertices (4 per face, the
// face's normal), 12 triangles, one UV set, white diffuse, plain material.
void ModelFixture_Cube(ModelFixture *fixture);
// A strip of two quads along x (x = 0, 1, 2; y = 0, 1) skinned to two
// bones: the vertices at x = 0 follow bone 0 alone, at x = 2 bone 1 alone,
// at x = 1 both by half. kind 1 (four weights), 2 (eight) or 3 (free).
// Both bone matrices are the identity until a test moves them.
void ModelFixture_SkinnedStrip(ModelFixture *fixture, int kind);
// A unit quad in the plane z = 0 facing -z, rigid, with toon shading type
// 1, an outline of width 0.1 drawn from its reversed triangles.
void ModelFixture_ToonQuad(ModelFixture *fixture);
// The cube with toon shading type 1 (the default toon gradation) and an
// outline of the given width drawn from its own triangles.
void ModelFixture_ToonCube(ModelFixture *fixture, float outlineWidth);
// The skinned strip (four weights) as a multi-instance list drawing
// copies instances per call.
void ModelFixture_MultiInstanceStrip(ModelFixture *fixture, int copies);

// Links the model-side records to a model record (frame's model).
void ModelFixture_Attach(ModelFixture *fixture, ModelRecord *model);

// Makes the fixture the one frame and mesh of a model and base handle pair
// made with one frame of one mesh, as a loader would: the base's frame,
// mesh, material and triangle list and the model's frame and mesh become
// the fixture's; the model draws with depth test and write (less or equal)
// and its frame takes no frustum test.
struct ModelTest_Model;
void ModelFixture_Install(ModelFixture *fixture, ModelTest_Model *model);

// One shape and what a model keeps of it: the shape moves one vertex by
// Lift at Rate (kind 1), and the model's mesh takes its shape vertices
// (4 x 6 floats) from Vertices.
struct ModelFixtureShape
{
	ModelFixtureShape() = default;
	ModelFixtureShape(const ModelFixtureShape &) = delete;
	ModelFixtureShape &operator=(const ModelFixtureShape &) = delete;

	ModelShapeVertex Lift = {};
	ModelShapeTarget Target = {};
	ModelBaseShape Shape = {};
	ModelShapeRate Rate = {};
	std::vector<float> Vertices;
};
// Fills quad with the toon quad and makes it the one mesh of a model made
// with one frame of one mesh, as a shape mesh with shape's one shape (lift,
// at rate) on it.
void ModelFixture_ShapeQuad(ModelFixture *quad, ModelTest_Model *model, ModelFixtureShape *shape,
                            const ModelShapeVertex &lift, float rate);

#endif
