// ModelFixtures.h
// Hand-built models for the drawing tests of both back ends, in real
// handles as a model loader would fill them (ModelTest_Model): a lit cube,
// a two-bone skinned strip, a toon cube with an outline and a
// multi-instance mesh. Each fixture owns its vertices, indices, triangle
// lists and matrices; the model module must be started.

#ifndef ZQ_MODEL_FIXTURES_H
#define ZQ_MODEL_FIXTURES_H

#include "ModelTestUtil.h"

#include <memory>
#include <vector>

struct ModelFixture
{
	std::unique_ptr<ModelTest_Model> Model;
	std::vector<ModelSourceVertex> Vertices;
	std::vector<uint16_t> Indices;
	std::vector<uint16_t> OutlineIndices;
	std::vector<ModelBaseTriangleList> Lists;
	std::vector<int32_t> Bones;
	std::vector<FloatMatrix3x4> Skinning;     // the frame's skinning-matrix table
	std::vector<FloatMatrix3x4> Instances;    // multi-instance: one matrix per instance

	// The handles go before the records they point into.
	~ModelFixture();

	ModelMesh &Mesh(void) { return Model->Meshes[0]; }
	ModelMaterial &Material(void) { return Model->Materials[0]; }
	ModelFrame &Frame(void) { return Model->Frames[0]; }
};

// A 3 x 4 matrix of a translation.
FloatMatrix3x4 ModelFixture_Translation(float x, float y, float z);

// A cube of edge `size` centred at the origin, one rigid list of 24
// vertices (four per face, the face's normal) and 36 indices, lit
// material: diffuse (0.8, 0.6, 0.4), ambient 0, no texture, back faces
// culled; its outline indices are its indices.
std::unique_ptr<ModelFixture> ModelFixture_LitCube(float size);
// The same cube as toon shading type 1 with the default toon gradation and
// a black outline of the given width.
std::unique_ptr<ModelFixture> ModelFixture_ToonCube(float size, float outlineWidth);
// A strip from x = -scale to scale (height scale / 2 around y = 0, facing
// -z) of three vertex columns: the left column follows bone 0, the right bone 1, the
// middle half of each. Bone 0 is the identity, bone 1 the given matrix.
// Kind 1 skins on the device (four weights), kind 3 on the processor.
std::unique_ptr<ModelFixture> ModelFixture_SkinnedStrip(float scale, const FloatMatrix3x4 &bone1, int kind);
// A square of edge `size` facing -z, drawn as `count` instances of a
// multi-instance base at the given translations, `perDraw` instances per
// draw call asked for.
std::unique_ptr<ModelFixture> ModelFixture_Instances(float size, const std::vector<FloatVector> &positions,
	int perDraw);

#endif
