// ModelFixtures.cpp
// Hand-built models for the drawing tests.

#include "ModelFixtures.h"

namespace
{

ModelSourceVertex Vertex(float x, float y, float z, float nx, float ny, float nz)
{
	ModelSourceVertex v = {};
	v.Position = FloatVector{x, y, z};
	v.Normal = FloatVector{nx, ny, nz};
	for (int i = 0; i < 4; i++)
		v.Diffuse[i] = v.Specular[i] = 255;
	for (int k = 0; k < 8; k++)
		v.Bones[k] = -1;
	return v;
}

// A quad of four vertices (corners in order around it) as two triangles,
// clockwise seen from the side its normal points to.
void AddQuad(ModelFixture &f, const ModelSourceVertex corners[4])
{
	const uint16_t first = (uint16_t)f.Vertices.size();
	for (int i = 0; i < 4; i++)
		f.Vertices.push_back(corners[i]);
	for (uint16_t i : {0, 1, 2, 0, 2, 3})
		f.Indices.push_back((uint16_t)(first + i));
}

// One model with one frame, one mesh and the given number of textures'
// worth of nothing, its material lit with no texture.
std::unique_ptr<ModelFixture> NewFixture(void)
{
	auto f = std::make_unique<ModelFixture>();
	f->Model = std::make_unique<ModelTest_Model>(std::vector<int>{-1}, std::vector<int>{1});
	ModelTest_Model &m = *f->Model;
	m.Model->DepthEnable = 1;
	m.Model->DepthWrite = 1;
	m.Model->DepthFunction = 4; // less or equal
	m.Model->MaxAnisotropy = 1;
	m.BaseMaterials[0].NormalMap = m.BaseMaterials[0].SpecularMap = -1;
	ModelMaterial &material = m.Materials[0];
	material.Diffuse[0] = 0.8f;
	material.Diffuse[1] = 0.6f;
	material.Diffuse[2] = 0.4f;
	material.Power = 10.0f;
	material.SecondTexture = material.SphereMap = -1;
	material.DiffuseGradation = material.SpecularGradation = -1;
	m.BaseMeshes[0].CullMode = 1;
	return f;
}

// Hooks the fixture's single triangle list into the mesh.
void FinishList(ModelFixture &f, int kind)
{
	ModelBaseTriangleList list = {};
	list.Mesh = &f.Model->BaseMeshes[0];
	list.Kind = kind;
	list.VertexCount = (int32_t)f.Vertices.size();
	list.IndexCount = (int32_t)f.Indices.size();
	list.OutlineIndexCount = (int32_t)f.OutlineIndices.size();
	list.Vertices = f.Vertices.data();
	list.Indices = f.Indices.data();
	list.OutlineIndices = f.OutlineIndices.empty() ? nullptr : f.OutlineIndices.data();
	list.BoneCount = (int32_t)f.Bones.size();
	list.Bones = f.Bones.empty() ? nullptr : f.Bones.data();
	f.Lists.push_back(list);
	ModelBaseRecord *base = f.Model->Base;
	base->TriangleListCount = 1;
	base->TriangleLists = f.Lists.data();
	f.Model->BaseMeshes[0].TriangleListCount = 1;
	f.Model->BaseMeshes[0].TriangleLists = f.Lists.data();
	ModelFrame &frame = f.Frame();
	frame.SkinningMatrixCount = (int32_t)f.Skinning.size();
	frame.SkinningMatrices = f.Skinning.empty() ? nullptr : f.Skinning.data();
	frame.InstanceMatrices = f.Instances.empty() ? nullptr : f.Instances.data();
}

void AddCube(ModelFixture &f, float size)
{
	const float h = size / 2.0f;
	// Per face: its normal and two axes along it.
	const float faces[6][3][3] = {
		{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
		{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
		{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
	};
	for (const auto &face : faces)
	{
		const float *n = face[0], *u = face[1], *v = face[2];
		const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
		ModelSourceVertex corners[4];
		for (int c = 0; c < 4; c++)
		{
			float p[3];
			for (int i = 0; i < 3; i++)
				p[i] = h * (n[i] + signs[c][0] * u[i] + signs[c][1] * v[i]);
			corners[c] = Vertex(p[0], p[1], p[2], n[0], n[1], n[2]);
		}
		AddQuad(f, corners);
	}
}

} // namespace

ModelFixture::~ModelFixture()
{
	if (Model == nullptr)
		return;
	// The base handle's own reference first; the model takes the base.
	if (Handle_Lookup(Model->BaseHandle) != nullptr)
		Handle_Delete(Model->BaseHandle, 0, 0);
	if (Handle_Lookup(Model->Handle) != nullptr)
		Handle_Delete(Model->Handle, 0, 0);
}

FloatMatrix3x4 ModelFixture_Translation(float x, float y, float z)
{
	FloatMatrix3x4 m = {};
	m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
	m.m[0][3] = x;
	m.m[1][3] = y;
	m.m[2][3] = z;
	return m;
}

std::unique_ptr<ModelFixture> ModelFixture_LitCube(float size)
{
	auto f = NewFixture();
	AddCube(*f, size);
	f->OutlineIndices = f->Indices;
	FinishList(*f, 0);
	return f;
}

std::unique_ptr<ModelFixture> ModelFixture_ToonCube(float size, float outlineWidth)
{
	auto f = ModelFixture_LitCube(size);
	ModelMaterial &material = f->Material();
	material.ShadingType = 1;
	material.OutlineWidth = outlineWidth;
	material.OutlineDotWidth = 0.0f;
	return f;
}

std::unique_ptr<ModelFixture> ModelFixture_SkinnedStrip(float scale, const FloatMatrix3x4 &bone1, int kind)
{
	auto f = NewFixture();
	f->Model->BaseMeshes[0].CullMode = 0;
	const float xs[3] = {-1.0f, 0.0f, 1.0f};
	const float weights1[3] = {0.0f, 0.5f, 1.0f};
	for (int column = 0; column < 3; column++)
		for (float y : {-0.25f, 0.25f})
		{
			ModelSourceVertex v = Vertex(xs[column] * scale, y * scale, 0.0f, 0.0f, 0.0f, -1.0f);
			v.Bones[0] = 0;
			v.Weights[0] = 1.0f - weights1[column];
			v.Bones[1] = 1;
			v.Weights[1] = weights1[column];
			f->Vertices.push_back(v);
		}
	for (uint16_t column = 0; column < 2; column++)
	{
		const uint16_t a = (uint16_t)(2 * column);
		for (uint16_t i : {a, (uint16_t)(a + 1), (uint16_t)(a + 3), a, (uint16_t)(a + 3), (uint16_t)(a + 2)})
			f->Indices.push_back(i);
	}
	f->Bones = {0, 1};
	f->Skinning = {ModelFixture_Translation(0, 0, 0), bone1};
	FinishList(*f, kind);
	f->Lists[0].MaxWeights = 2;
	return f;
}

std::unique_ptr<ModelFixture> ModelFixture_Instances(float size, const std::vector<FloatVector> &positions,
	int perDraw)
{
	auto f = NewFixture();
	const float h = size / 2.0f;
	const ModelSourceVertex corners[4] = {Vertex(-h, -h, 0, 0, 0, -1), Vertex(-h, h, 0, 0, 0, -1),
	                                      Vertex(h, h, 0, 0, 0, -1), Vertex(h, -h, 0, 0, 0, -1)};
	AddQuad(*f, corners);
	for (const FloatVector &p : positions)
		f->Instances.push_back(ModelFixture_Translation(p.x, p.y, p.z));
	f->Model->Base->MultiInstance = 1;
	f->Model->Base->InstanceCount = (int32_t)positions.size();
	FinishList(*f, 0);
	f->Lists[0].InstancesPerDraw = perDraw;
	return f;
}
