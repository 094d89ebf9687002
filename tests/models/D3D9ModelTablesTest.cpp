// The Direct3D 9 model pieces that need no device: vertex groups and
// layouts, buffer planning and rollover, vertex packing with replicated
// instances, CPU skinning, the software toon lighting, outline widths,
// blend factors and shader index features.

#include "ModelFixtures.h"

#include "ZqModelD3D9.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

namespace
{

// Checks the parts of the Direct3D 9 model code that turn lists, lights and materials into vertex
// bytes, buffer plans and state values, against numbers worked out in the tests. Most tests loop
// over a table of cases, and build their input from zeroed records or from a ModelFixture. A
// list's kind, UV set count and normal map select a vertex group, the group gives the stride, and
// the packing tests size their output from stride, vertices and copies before they call the
// packers. The skinning and lighting tests call ZM1_D3D9_SetupSysMemVertices first, read the
// results through ZM1_D3D9_SysMemVertices and then release them.
FloatVector Apply(const DoubleMatrix3x4 &m, FloatVector p)
{
	double in[3] = { p.x, p.y, p.z };
	double out[3];
	// The fourth column is the translation and the point's fourth component is taken as 1. The
	// sums stay in double and are narrowed to float once, at the return.
	for (int r = 0; r < 3; r++)
		out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2] + m.m[r][3];
	return { (float)out[0], (float)out[1], (float)out[2] };
}

// Copies with memcpy because the packed bytes are not float objects and the offset promises no
// alignment. The 12 bytes are three floats.
FloatVector At(const uint8_t *bytes, int offset)
{
	FloatVector v;
	memcpy(&v, bytes + offset, 12);
	return v;
}

// A failure is reported at a line inside this helper, so the text in what and the caller's
// SCOPED_TRACE are needed to find the vertex or case. The tolerance is absolute and applies per
// component.
void ExpectVector(FloatVector expected, FloatVector actual, const char *what)
{
	EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
	EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
	EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
}

} // namespace

// Expected results are the input divided by its largest channel: (0.2, 0.4, 0.8) over 0.8 gives
// (0.25, 0.5, 1). Black has no channel to divide by, so its row pins down a result where a plain
// division would be 0/0.
TEST(ModelD3D9Tables, FullHsvValueKeepsHueAndSaturation)
{
	struct Case
	{
		float In[3];
		float Out[3];
	} cases[] = {
		{ { 0.5f, 0.25f, 0.0f }, { 1.0f, 0.5f, 0.0f } },
		{ { 0.2f, 0.4f, 0.8f }, { 0.25f, 0.5f, 1.0f } },
		{ { 0.6f, 0.6f, 0.3f }, { 1.0f, 1.0f, 0.5f } },   // r = g: g is the largest
		{ { 0.3f, 0.3f, 0.3f }, { 1.0f, 1.0f, 1.0f } },   // grey gives white
		{ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f } },   // so does black
		{ { 3.0f, 1.5f, 0.0f }, { 1.0f, 0.5f, 0.0f } },   // sums above 1 too
	};
	for (const Case &c : cases)
	{
		float out[3];
		Color_ToFullHsvValueF(c.In[0], c.In[1], c.In[2], &out[0], &out[1], &out[2]);
		for (int i = 0; i < 3; i++)
			EXPECT_NEAR(c.Out[i], out[i], 1e-6f) << c.In[0] << ", " << c.In[1] << ", " << c.In[2];
	}
}

TEST(ModelD3D9Tables, MatrixProductAppliesFirstThenSecondEvenInPlace)
{
	// first: scale by 2, then move by (1, 2, 3); second: a quarter turn
	// about z, then move by (10, 0, 0).
	DoubleMatrix3x4 first = { { { 2, 0, 0, 1 }, { 0, 2, 0, 2 }, { 0, 0, 2, 3 } } };
	DoubleMatrix3x4 second = { { { 0, -1, 0, 10 }, { 1, 0, 0, 0 }, { 0, 0, 1, 0 } } };
	FloatVector p = { 1, 1, 1 };
	// The point goes to (3, 4, 5) under the first matrix and to (6, 3, 5) under the second.
	// Applying the two one after the other gives a reference that does not depend on the product
	// under test.
	FloatVector expected = Apply(second, Apply(first, p));

	DoubleMatrix3x4 out;
	// The function returns its output pointer, which this comparison fixes as part of its
	// contract.
	EXPECT_EQ(&out, Math_MultiplyMatrix3x4D(&out, &first, &second));
	ExpectVector(expected, Apply(out, p), "separate output");

	// Output may alias either input. A product that wrote elements straight into the output would
	// overwrite values it still has to read, so both positions are tried on copies that leave
	// first and second intact.
	DoubleMatrix3x4 a = first;
	Math_MultiplyMatrix3x4D(&a, &a, &second);
	ExpectVector(expected, Apply(a, p), "output is the first input");
	DoubleMatrix3x4 b = second;
	Math_MultiplyMatrix3x4D(&b, &first, &b);
	ExpectVector(expected, Apply(b, p), "output is the second input");
}

// The expected groups follow 18 * kind + 9 * normal map + UV sets, with a single set counted as
// two: kind 2 with 8 sets and a normal map is 36 + 9 + 8 = 53. The Multi flag moves a rigid list
// (kind 0) into the groups of kind 1, hence the same 20 and 84 in both rows. Kind 3 has no group
// and gives -1. The rows with an FVF are the rigid ones without a normal map.
TEST(ModelD3D9Tables, GroupsStridesAndFvfOfEachLayout)
{
	struct Case
	{
		int Kind, Multi, UvSets, NormalMap, Group, Stride, HasFvf;
	} cases[] = {
		{ 0, 0, 0, 0, 0, 64, 1 },   { 0, 0, 1, 0, 2, 96, 1 },   { 0, 0, 2, 1, 11, 88, 0 },
		{ 1, 0, 1, 0, 20, 84, 0 },  { 1, 0, 0, 1, 27, 76, 0 },  { 2, 0, 3, 0, 39, 120, 0 },
		{ 2, 0, 8, 1, 53, 224, 0 }, { 0, 1, 1, 0, 20, 84, 0 },  { 3, 0, 1, 0, -1, 0, 0 },
	};
	for (const Case &c : cases)
	{
		ModelBaseMaterial material = {};
		material.NormalMap = c.NormalMap;
		ModelBaseMesh mesh = {};
		mesh.Material = &material;
		mesh.UvSetCount = c.UvSets;
		ModelBaseTriangleList list = {};
		list.Mesh = &mesh;
		list.Kind = (uint16_t)c.Kind;
		SCOPED_TRACE(testing::Message() << "kind " << c.Kind << " multi " << c.Multi << " uv " << c.UvSets
		                                << " normal map " << c.NormalMap);
		int group = ZM1_D3D9_ListGroup(&list, c.Multi);
		EXPECT_EQ(c.Group, group);
		// A negative group must not be passed on as an index, so the stride and FVF columns of the
		// kind 3 row are not compared.
		if (group < 0)
			continue;
		EXPECT_EQ(c.Stride, ZM1_D3D9_GroupStride(group));
		EXPECT_EQ(c.HasFvf != 0, ZM1_D3D9_GroupFvf(group) != 0);
	}
	// The plain rigid layout with two sets: position, normal, both colours
	// and two sets of four floats.
	EXPECT_EQ((uint32_t)(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 |
	                     D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1)),
	          ZM1_D3D9_GroupFvf(2));
}

// Reaching a limit exactly already counts as full: two lists of V / 2 vertices do not share a
// buffer. A single list that reaches a limit by itself still gets a record, because a new record
// accepts its first list whatever the size.
TEST(ModelD3D9Tables, PlanningRollsOverAndNeverLeavesAnEmptyRecord)
{
	const int V = ZQ_MODEL_D3D9_BUFFER_VERTICES;
	const int I = ZQ_MODEL_D3D9_BUFFER_INDICES;
	struct ListSize
	{
		int Vertices, Indices;
	};
	struct Case
	{
		const char *Name;
		std::vector<ListSize> Lists;
		std::vector<int> Record;      // the record of each list in the group's chain, -1 none
		// First vertex of the list inside its own record's buffer, so it restarts at 0 with a new
		// record. In the first case list 1 opens record 1 and takes V / 2 vertices, which puts
		// list 2 at V / 2. The entry of a list without a record is not compared.
		std::vector<int> BaseVertex;
		int Records;
	} cases[] = {
		{ "a list that would reach the vertex limit starts a new buffer",
		  { { V / 2, 3 }, { V / 2, 3 }, { 10, 3 } }, { 0, 1, 1 }, { 0, 0, V / 2 }, 2 },
		{ "a list that would reach the index limit starts a new buffer",
		  { { 10, I / 2 }, { 10, I / 2 } }, { 0, 1 }, { 0, 0 }, 2 },
		{ "a first list that alone reaches the vertex limit", { { V, 3 }, { 10, 3 } }, { 0, 1 }, { 0, 0 }, 2 },
		{ "a first list that alone reaches the index limit", { { 10, I } }, { 0 }, { 0 }, 1 },
		{ "a last record without indices is dropped", { { V / 2, 3 }, { V / 2, 0 } }, { 0, -1 }, { 0, 0 }, 1 },
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ModelBaseMaterial material = {};
		ModelBaseMesh mesh = {};
		mesh.Material = &material;
		mesh.UvSetCount = 1;
		// Sized once and value-initialised, so Kind is 0 and the addresses given to the base
		// record stay valid while the planner writes Buffer and BaseVertex back into the lists.
		std::vector<ModelBaseTriangleList> lists(c.Lists.size());
		for (size_t i = 0; i < lists.size(); i++)
		{
			lists[i].Mesh = &mesh;
			lists[i].VertexCount = c.Lists[i].Vertices;
			lists[i].IndexCount = c.Lists[i].Indices;
		}
		ModelBaseRecord base = {};
		base.TriangleListCount = (int32_t)lists.size();
		base.TriangleLists = lists.data();
		ASSERT_EQ(0, ZM1_D3D9_PlanVertexBuffers(&base));
		// Rigid lists with one UV set and no normal map fall into group 2, as in the layout table
		// above.
		const int group = 2;
		EXPECT_EQ(c.Records, base.GroupCount[group]);
		// All lists share one group, so the total over the groups equals this group's count.
		EXPECT_EQ(c.Records, base.VertexBufferTotal);
		std::vector<ModelVertexBuffer *> chain;
		for (ModelVertexBuffer *r = base.GroupFirst[group]; r != NULL; r = r->Next)
		{
			EXPECT_GT(r->IndexCount, 0) << "no record stays empty";
			chain.push_back(r);
		}
		// Fatal on purpose, since the loop below uses the expected record numbers as indices into
		// chain.
		ASSERT_EQ((size_t)c.Records, chain.size());
		for (size_t i = 0; i < lists.size(); i++)
		{
			if (c.Record[i] < 0)
			{
				// Dropping the empty last record must also clear the pointer of the list that
				// opened it, or the list would refer to a freed record.
				EXPECT_EQ(nullptr, lists[i].Buffer) << "list " << i;
				continue;
			}
			EXPECT_EQ(chain[(size_t)c.Record[i]], lists[i].Buffer) << "list " << i;
			EXPECT_EQ(c.BaseVertex[i], lists[i].BaseVertex) << "list " << i;
		}
		// Freeing also resets the chain head and the total, so the base holds no pointers to freed
		// records.
		ZM1_D3D9_FreeVertexBufferRecords(&base);
		EXPECT_EQ(nullptr, base.GroupFirst[group]);
		EXPECT_EQ(0, base.VertexBufferTotal);
	}
}

// A kind 3 list belongs to no vertex group. Planning treats that as success: it returns 0, makes
// no record and leaves the list's buffer null.
TEST(ModelD3D9Tables, FreeWeightListsGetNoBuffer)
{
	ModelFixture strip;
	ModelFixture_SkinnedStrip(&strip, 3);
	ModelBaseRecord base = {};
	base.TriangleListCount = 1;
	base.TriangleLists = &strip.List;
	ASSERT_EQ(0, ZM1_D3D9_PlanVertexBuffers(&base));
	EXPECT_EQ(0, base.VertexBufferTotal);
	EXPECT_EQ(nullptr, strip.List.Buffer);
}

TEST(ModelD3D9Tables, RigidVerticesArePackedWithTheRepeatedSetAndZeroTail)
{
	ModelFixture cube;
	ModelFixture_Cube(&cube);
	int group = ZM1_D3D9_ListGroup(&cube.List, 0);
	int stride = ZM1_D3D9_GroupStride(group);
	ASSERT_EQ(96, stride);
	// The fill value is not zero, so the reserved bytes pass the check below only if the packer
	// really writes zeros there.
	std::vector<uint8_t> out((size_t)(stride * cube.List.VertexCount), 0xCD);
	ZM1_D3D9_PackListVertices(&cube.List, 0, out.data());

	for (int v : { 0, 5, 23 })
	{
		SCOPED_TRACE(v);
		const uint8_t *vertex = out.data() + v * stride;
		ExpectVector(cube.Positions[(size_t)v], At(vertex, 0), "position");
		// The fixture keeps three vectors per vertex in Normals, with the normal first, hence the
		// index v * 3.
		ExpectVector(cube.Normals[(size_t)v * 3], At(vertex, 12), "normal");
		uint32_t diffuse, specular;
		memcpy(&diffuse, vertex + 24, 4);
		memcpy(&specular, vertex + 28, 4);
		// Diffuse is expected as opaque white and specular as black with full alpha.
		EXPECT_EQ(0xFFFFFFFFu, diffuse);
		EXPECT_EQ(0xFF000000u, specular);
		float uv[8];
		memcpy(uv, vertex + 32, 32);
		// The UV pair sits 16 bytes into the fixture's source vertex.
		const float *source = (const float *)(cube.Vertices.data() + v * ModelFixture_VertexSize(1) + 16);
		// The layout has room for two sets of four floats. A list with one set fills both with the
		// same (u, v, 1, 1), which is why one set and two sets can share a group.
		const float expected[8] = { source[0], source[1], 1, 1, source[0], source[1], 1, 1 };
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(expected[i], uv[i]) << "UV float " << i;
		// Position, normal, two colours and two UV sets take 12 + 12 + 8 + 32 = 64 bytes; the
		// remaining 32 of the stride must be zero.
		for (int i = 64; i < 96; i++)
			ASSERT_EQ(0, vertex[i]) << "reserved byte " << i;
	}
}

// The copy count is the smallest of the request, the bones that fit into 54 matrices and the
// vertices that 16-bit indices can reach, but at least 1. With 18 bones, 54 / 18 = 3 copies remain
// of 4; with 60 bones the division gives 0 and one copy is still drawn. For the indices, 54 * 1213
// = 65502 fits while 54 * 1214 = 65556 does not, so 53 remain. 32 * 2048 = 65536 is still allowed
// because the highest index is then 65535.
TEST(ModelD3D9Tables, InstanceCopiesKeepBatchesWithinTheMatrixRegisters)
{
	struct Case
	{
		int Kind, Bones, Requested, Copies, Vertices;
	} cases[] = {
		{ 1, 4, 3, 3, 0 }, { 1, 18, 4, 3, 0 }, { 1, 30, 4, 1, 0 }, { 1, 54, 2, 1, 0 }, { 1, 60, 2, 1, 0 },
		{ 0, 1, 60, 54, 0 },
		// The copies' indices stay within 16 bits.
		{ 0, 1, 60, 54, 1213 }, { 0, 1, 60, 53, 1214 }, { 0, 1, 60, 32, 2048 }, { 1, 4, 13, 5, 12000 },
		{ 0, 1, 60, 1, 40000 },
	};
	for (const Case &c : cases)
	{
		ModelBaseTriangleList list = {};
		list.Kind = (uint16_t)c.Kind;
		list.BoneCount = c.Bones;
		list.InstanceCopies = c.Requested;
		list.VertexCount = c.Vertices;
		EXPECT_EQ(c.Copies, ZM1_D3D9_InstanceCopies(&list, 1))
			<< c.Bones << " bones, " << c.Requested << " copies, " << c.Vertices << " vertices";
		EXPECT_EQ(1, ZM1_D3D9_InstanceCopies(&list, 0)) << "a base without instances draws one";
	}
}

// The three cases end with 3, 1 and 3 copies, so both a granted and a reduced request are packed.
TEST(ModelD3D9Tables, ReplicatedCopiesShiftBoneBytesAndIndices)
{
	struct Case
	{
		int Bones, Requested;
	} cases[] = { { 4, 3 }, { 30, 4 }, { 18, 4 } };
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.Bones << " bones, " << c.Requested << " copies asked");
		ModelFixture strip;
		ModelFixture_MultiInstanceStrip(&strip, c.Requested);
		strip.Bones.resize((size_t)c.Bones, 0);
		// The resize may have moved the array, so the list's pointer has to be set again along
		// with the count.
		strip.List.Bones = strip.Bones.data();
		strip.List.BoneCount = c.Bones;
		const uint8_t positions[4] = { 0, 1, 2, 3 };
		// Bytes 44 to 47 of the source vertex hold its four bone positions. Giving them the
		// distinct values 0 to 3 shows a swapped or repeated byte in the output.
		memcpy(strip.Source[0].Bytes + 44, positions, 4);

		// The output buffers below are sized by the granted copies, not the requested ones,
		// because that is how much the packers write.
		int copies = ZM1_D3D9_InstanceCopies(&strip.List, 1);
		int stride = ZM1_D3D9_GroupStride(ZM1_D3D9_ListGroup(&strip.List, 1));
		int vertices = strip.List.VertexCount;
		std::vector<uint8_t> out((size_t)(stride * vertices * copies));
		ZM1_D3D9_PackListVertices(&strip.List, 1, out.data());
		for (int copy = 0; copy < copies; copy++)
		{
			// Copies lie one after another, each with all vertices of the list. This points at the
			// bone bytes of a copy's first vertex, just past its 12-byte position.
			const uint8_t *bytes = out.data() + (size_t)copy * vertices * stride + 12;
			// A bone byte counts in steps of 3 per matrix, and a copy starts after the matrices of
			// the copies before it. With 18 bones, copy 2 and position 3 it is 9 + 108 = 117.
			for (int i = 0; i < 4; i++)
				EXPECT_EQ(3 * i + 3 * c.Bones * copy, bytes[i]) << "copy " << copy << " byte " << i;
			// Bounds the first step of the highest matrix in use. With 18 bones and 3 copies that
			// is 3 * 53 = 159, which also still fits a byte.
			EXPECT_LE(3 * (c.Bones * copies - 1), 3 * (ZQ_MODEL_D3D9_MAX_DRAW_MATRICES - 1));
		}

		std::vector<uint16_t> indices((size_t)(strip.List.IndexCount * copies));
		ZM1_D3D9_PackListIndices(&strip.List, 1, indices.data());
		// Copy n repeats the list's indices with n * vertices added, so its triangles use its own
		// replicated vertices and thereby its own matrices.
		for (int copy = 0; copy < copies; copy++)
			for (int i = 0; i < strip.List.IndexCount; i++)
				ASSERT_EQ(strip.Indices[(size_t)i] + copy * vertices,
				          indices[(size_t)(copy * strip.List.IndexCount + i)]);
	}
}

// A rigid list has no weights of its own, so packing for instances must supply them. Each copy
// points its first bone byte at its own matrix (0, 3, 6) with weight 1, and the other three
// weights are zero.
TEST(ModelD3D9Tables, RigidInstancesTakeOneFullWeightOnTheirOwnMatrix)
{
	ModelFixture cube;
	ModelFixture_Cube(&cube);
	cube.List.InstanceCopies = 3;
	int group = ZM1_D3D9_ListGroup(&cube.List, 1);
	int stride = ZM1_D3D9_GroupStride(group);
	ASSERT_EQ(84, stride);
	// The size relies on all 3 requested copies being granted, which holds for so few matrices.
	std::vector<uint8_t> out((size_t)(stride * cube.List.VertexCount * 3));
	ZM1_D3D9_PackListVertices(&cube.List, 1, out.data());
	for (int copy = 0; copy < 3; copy++)
	{
		// Vertex 7 stands for the rest. Its bone bytes start at 12, the weights at 16 and the
		// normal at 32.
		const uint8_t *vertex = out.data() + (size_t)(copy * cube.List.VertexCount + 7) * stride;
		const uint8_t bones[4] = { (uint8_t)(3 * copy), 0, 0, 0 };
		EXPECT_EQ(0, memcmp(bones, vertex + 12, 4)) << "copy " << copy;
		float weights[4];
		memcpy(weights, vertex + 16, 16);
		EXPECT_EQ(1.0f, weights[0]);
		EXPECT_EQ(0.0f, weights[1] + weights[2] + weights[3]);
		ExpectVector(cube.Normals[7 * 3], At(vertex, 32), "normal");
	}
}

TEST(ModelD3D9Tables, ProcessorSkinningOfEachKind)
{
	for (int kind = 1; kind <= 3; kind++)
	{
		SCOPED_TRACE(testing::Message() << "kind " << kind);
		ModelFixture strip;
		ModelFixture_SkinnedStrip(&strip, kind);
		// Bone 1 doubles x and moves by (0, 0, 4).
		FloatMatrix3x4 &bone = strip.BoneMatrices[1];
		bone.m[0][0] = 2.0f;
		bone.m[2][3] = 4.0f;
		// Must succeed before skinning, which writes into the vertices this call sets up.
		ASSERT_TRUE(ZM1_D3D9_SetupSysMemVertices(&strip.List));
		ZM1_D3D9_SkinVertices(&strip.List, strip.List.SkinningSource, &strip.Frame, 0);
		const uint8_t *vertices = ZM1_D3D9_SysMemVertices(&strip.List);
		// Columns x = 0 (bone 0), x = 1 (half each), x = 2 (bone 1).
		const FloatVector expected[6] = { { 0, 0, 0 }, { 0, 1, 0 }, { 1.5f, 0, 2 },
		                                  { 1.5f, 1, 2 }, { 4, 0, 4 }, { 4, 1, 4 } };
		// Vertices come in pairs, y = 0 and y = 1, per column. For the middle column bone 0 gives
		// (1, y, 0) and bone 1 gives (2, y, 4), so half of each is (1.5, y, 2). The normal stays
		// (0, 0, -1) because bone 1 stretches x alone and a translation does not affect
		// directions.
		for (int v = 0; v < 6; v++)
		{
			const uint8_t *vertex = vertices + v * strip.List.SysMemVertexSize;
			ExpectVector(expected[v], At(vertex, 0), "position");
			ExpectVector({ 0, 0, -1 }, At(vertex, 12), "normal");
		}
		ZM1_D3D9_ReleaseMeshPlatformData(&strip.List);
		// After the release the accessor must answer null rather than the old address.
		EXPECT_EQ(nullptr, ZM1_D3D9_SysMemVertices(&strip.List));
	}
}

// Repeats the lighting rules in plain form and compares them with the vertex bytes. In type 1 the
// light tints the vertex colour and the brightest lit channel goes into the second UV set. In type
// 2 the colour ignores the light's angle and cone, and the product of the two goes into the UV set
// instead.
TEST(ModelD3D9Tables, SoftwareToonLighting)
{
	// The toon quad faces -z; vertex 0 at the origin, vertex 2 at (1, 1, 0).
	struct Case
	{
		const char *Name;
		int Type;
		ModelToonLight Light;
		int LightCount;
	};
	ModelToonLight none = {};
	ModelToonLight facing = { 3, {}, { 0, 0, 1 }, { 1, 0.5f, 0 }, {}, { 0.1f, 0.1f, 0.1f }, { 1, 0, 0 }, 0, 0 };
	ModelToonLight away = facing;
	away.Direction = { 0, 0, -1 };
	ModelToonLight spot = { 2, { 0, 0, -2 }, { 0, 0, 1 }, { 1, 0.5f, 0 }, {}, { 0.1f, 0.1f, 0.1f }, { 1, 0, 0 },
		                    0.5f, 1.0472f };
	const Case cases[] = {
		{ "no light, type 1", 1, none, 0 },       { "directional light, type 1", 1, facing, 1 },
		{ "light facing away, type 1", 1, away, 1 }, { "spot light, type 1", 1, spot, 1 },
		{ "directional light, type 2", 2, facing, 1 },
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ModelFixture quad;
		ModelFixture_ToonQuad(&quad);
		quad.BaseMaterial.ShadingType = c.Type;
		ModelToonLighting lighting = {};
		lighting.LightCount = c.LightCount;
		lighting.Lights[0] = c.Light;
		const float base[3] = { 0.2f, 0.4f, 0.3f };
		memcpy(lighting.Base, base, sizeof(base));
		const float diffuse[4] = { 1.0f, 0.5f, 0.25f, 1.0f };
		memcpy(lighting.MaterialDiffuse, diffuse, sizeof(diffuse));
		lighting.Power = 10.0f;
		Math_LoadIdentityMatrix(&lighting.View);
		ASSERT_TRUE(ZM1_D3D9_SetupSysMemVertices(&quad.List));
		ZM1_D3D9_LightVerticesWith(&lighting, &quad.List, 0, NULL);

		for (int v : { 0, 2 })
		{
			SCOPED_TRACE(testing::Message() << "vertex " << v);
			// The expected values from the rules: J, k and the sums.
			FloatVector p = quad.Positions[(size_t)v];
			FloatVector n = { 0, 0, -1 };
			// j is the diffuse term from the angle between light and normal, k the cone factor of
			// a spot light. These start values serve the case without a light, and k stays 1 for a
			// directional light.
			float j = 0, k = 1;
			if (c.LightCount > 0)
			{
				FloatVector l = c.Light.Direction;
				// Type 3 is directional and uses its direction as it stands. Otherwise the ray
				// runs from the light's position to the vertex, so it differs per vertex.
				if (c.Light.Type != 3)
				{
					FloatVector d = { c.Light.Position.x - p.x, c.Light.Position.y - p.y, c.Light.Position.z - p.z };
					float length = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
					l = { -d.x / length, -d.y / length, -d.z / length };
					float cosine = l.x * c.Light.Direction.x + l.y * c.Light.Direction.y + l.z * c.Light.Direction.z;
					// Outside the outer cone k is 0, inside the inner cone it is 1, and -1 marks
					// the band between, which this reference does not compute. For the spot light,
					// vertex 0 has cosine 1 and is fully lit; vertex 2 has about 0.816, below
					// cos(Phi / 2) = 0.866, and gets nothing.
					k = cosine < cosf(c.Light.Phi / 2) ? 0.0f : cosine > cosf(c.Light.Theta / 2) ? 1.0f : -1.0f;
					ASSERT_GE(k, 0.0f) << "the case stays off the cone's edge";
				}
				j = fmaxf(0.0f, -(l.x * n.x + l.y * n.y + l.z * n.z));
			}
			const uint8_t *vertex = ZM1_D3D9_SysMemVertices(&quad.List) + v * quad.List.SysMemVertexSize;
			// The material diffuse times 255, truncated: 0.25 gives 63 and 0.5 gives 127.
			const uint8_t source[3] = { 63, 127, 255 };   // b, g, r of the material diffuse
			float set1[2];
			// The second UV set starts at 48: 32 bytes of position, normal and colours, then 16
			// bytes for the first set.
			memcpy(set1, vertex + 48, 8);
			if (c.Type == 1)
			{
				float q[3] = {}, lit[3] = {};
				// Without a light q and lit stay zero. The HSV conversion then turns black into
				// white, so the source colour passes through unchanged.
				for (int i = 0; i < 3 && c.LightCount > 0; i++)
				{
					// q leaves out the ambient part and gives the tint, while lit includes it and
					// gives the brightness. Both are scaled by the cone factor.
					q[i] = c.Light.Diffuse[i] * j * k;
					lit[i] = (c.Light.Diffuse[i] * j + c.Light.Ambient[i]) * k;
				}
				float f[3];
				Color_ToFullHsvValueF(q[0], q[1], q[2], &f[0], &f[1], &f[2]);
				for (int i = 0; i < 3; i++)
					EXPECT_EQ((int)(source[2 - i] * f[i]), vertex[24 + 2 - i]) << "channel " << i;
				// For the directional light the red channel wins with 0.2 + 1 + 0.1 = 1.3. Facing
				// away, only the ambient part remains and green wins with 0.4 + 0.1 = 0.5.
				float m = fmaxf(fmaxf(base[0] + lit[0], base[1] + lit[1]), base[2] + lit[2]);
				EXPECT_NEAR(m, set1[0], 1e-5f);
				EXPECT_NEAR(m, set1[1], 1e-5f);
			}
			else
			{
				for (int i = 0; i < 3; i++)
				{
					float value = source[2 - i] * c.Light.Diffuse[i] + (base[i] + c.Light.Ambient[i]) * 255.0f;
					// The cap lies just under 255, so truncation gives at most 254. Red reaches
					// 255 + 0.3 * 255 = 331.5 and is stored as 254.
					EXPECT_EQ((int)fminf(value, 254.9999f), vertex[24 + 2 - i]) << "channel " << i;
				}
				EXPECT_NEAR(j * k, set1[0], 1e-5f);
			}
			EXPECT_EQ(255, vertex[27]) << "alpha from the source";
		}
		ZM1_D3D9_ReleaseMeshPlatformData(&quad.List);
	}
}

// The width grows by target / projected pixels when the outline projects narrower than the target:
// 0.1 at 1 pixel with a minimum of 2 becomes 0.2. Without a minimum the target is 1.125 pixels.
// The last two rows cover a projection near or at zero, where that division would run away or be
// undefined.
TEST(ModelD3D9Tables, OutlineWidthKeepsTheMinimumOnScreen)
{
	struct Case
	{
		float Width, Minimum;
		double Projected;
		float Expected;
	} cases[] = {
		{ 0.1f, 2.0f, 4.0, 0.1f },          // wide enough already
		{ 0.1f, 2.0f, 1.0, 0.2f },          // doubled to two pixels
		{ 0.1f, 0.0f, 1.0, 0.1125f },       // no minimum: 1.125 pixels
		{ 0.1f, 0.0f, 1e-9, 1e6f },         // projects to nothing: times 1e7
		{ 0.0f, 2.0f, 0.0, 0.0f },          // width 0 stays 0
	};
	for (const Case &c : cases)
		EXPECT_NEAR(c.Expected, ZM1_OutlineWidth(c.Width, c.Minimum, c.Projected), c.Expected * 1e-5f + 1e-9f)
			<< c.Width << " wide, minimum " << c.Minimum << ", " << c.Projected << " pixels";
}

TEST(ModelD3D9Tables, BlendFactorsByModeAndPass)
{
	// A marker that none of the expected factors uses. Every field starts with it, so a field that
	// still holds it was not written.
	const int KEEP = 77;
	struct Case
	{
		int Mode, Premultiplied, Outline;
		int Blend, Source, Destination, Operation;
	} cases[] = {
		{ 1, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD },
		{ 1, 1, 0, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD },
		{ 2, 1, 0, 1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD },
		{ 3, 1, 0, 1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT },
		{ 4, 0, 0, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD },
		{ 11, 0, 0, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD },
		{ 10, 1, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD },
		{ 14, 0, 0, 1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD },
		{ 7, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD },  // a defined blend
		{ 1, 1, 1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD },
		{ 2, 1, 1, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD },
		{ 3, 1, 1, KEEP, KEEP, KEEP, KEEP },  // the outline keeps the mesh pass's
		{ 7, 0, 1, KEEP, KEEP, KEEP, KEEP },
	};
	for (const Case &c : cases)
	{
		D3D9StageBlendRecord record = {};
		record.AlphaBlendEnable = record.SrcBlend = record.DestBlend = record.BlendOp = KEEP;
		// Premultiplied changes the source factor of mode 1 from SRCALPHA to ONE, but not in mode
		// 10 nor in the outline pass.
		ZM1_D3D9_SetBlendFactors(&record, c.Mode, c.Premultiplied, c.Outline);
		SCOPED_TRACE(testing::Message() << "mode " << c.Mode << (c.Premultiplied ? " premultiplied" : "")
		                                << (c.Outline ? " outline" : ""));
		EXPECT_EQ(c.Blend, record.AlphaBlendEnable);
		EXPECT_EQ(c.Source, record.SrcBlend);
		EXPECT_EQ(c.Destination, record.DestBlend);
		EXPECT_EQ(c.Operation, record.BlendOp);
	}
	// As 32 bits, -1 equals 0xFFFFFFFF, the value that opaque white would have. Otherwise the
	// alpha fills the top byte over white and is truncated: 255 * 0.5 = 127.5 gives 0x7F.
	EXPECT_EQ(-1, ZM1_D3D9_TextureFactor(255, 1.0f)) << "opaque: no factor stage";
	EXPECT_EQ((int32_t)0x80FFFFFF, ZM1_D3D9_TextureFactor(128, 1.0f));
	EXPECT_EQ((int32_t)0x7FFFFFFF, ZM1_D3D9_TextureFactor(255, 0.5f));
}

TEST(ModelD3D9Tables, ShaderIndexFeatures)
{
	// A main vertex index with every digit set: lowest 1, light 5, fog 3,
	// normal map, x320 2, x960 1, x1920 1, family 2.
	const int fullVs = 1 + 2 * 5 + 40 * 3 + 160 + 320 * 2 + 960 + 1920 + 3840 * 2;
	struct Case
	{
		const char *Name;
		int Type, DiffuseBlend, SpecularBlend, Sphere, SphereBlend, Textures, SecondBlend, NormalMap, SpecularMap,
			Specular;
		// The four shader indices before and after the call. Rows that start from zero show the
		// amounts a feature adds; the type 5 row starts with digits set to show which ones are
		// cleared.
		int In[4];
		int Out[4];
	} cases[] = {
		{ "type 5 keeps three vertex digits", 5, 0, 0, -1, 0, 1, 0, 0, 0, 0,
		  { fullVs, 7, 2 * 7 + 20, 2 * 50 + 168 }, { 320 * 2 + 960 + 1920, 7, 20 + 5 * 230400, 168 } },
		{ "toon type 1 with both gradation features", 1, 2, 1, -1, 0, 1, 0, 0, 0, 1,
		  { 0, 0, 0, 0 }, { 1, 0, 1920 + 160 + 80 + 1, 161280 + 1344 + 672 + 1 } },
		{ "toon type 2 with a multiplied sphere map", 2, 0, 0, 3, 2, 1, 0, 0, 0, 0,
		  { 0, 0, 0, 0 }, { 0, 0, 2880 + 320, 169344 + 2688 } },
		{ "toon type 2 with an added sphere map", 2, 0, 0, 3, 1, 1, 0, 0, 0, 0,
		  { 0, 0, 0, 0 }, { 0, 0, 2880 + 640, 169344 + 5376 } },
		{ "second texture multiplied twice, normal and specular maps", 0, 0, 0, -1, 0, 2, 3, 1, 1, 0,
		  { 0, 0, 0, 0 }, { 160, 4, 4 * 3840 + 20 + 40, 4 * 16128 + 168 + 336 } },
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ModelBaseMaterial base = {};
		base.ShadingType = c.Type;
		base.NormalMap = c.NormalMap;
		ModelMaterial material = {};
		material.BaseMaterial = &base;
		material.DiffuseGradBlend = c.DiffuseBlend;
		material.SpecularGradBlend = c.SpecularBlend;
		material.SphereMapTexture = c.Sphere;
		material.SphereMapBlend = c.SphereBlend;
		material.TextureCount = c.Textures;
		material.SecondBlendType = c.SecondBlend;
		material.SpecularMap = c.SpecularMap;
		// A copy, because the function edits the indices in place.
		int indices[4] = { c.In[0], c.In[1], c.In[2], c.In[3] };
		// Each index packs options as digits of different weight. For toon type 2 a multiplied
		// sphere map adds 320 to the third index and an added one 640, digits 1 and 2 of the same
		// place. The fourth index does the same with 2688 and 5376.
		ZM1_D3D9_AddShaderFeatures(indices, &material, c.Specular);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(c.Out[i], indices[i]) << "index " << i;
	}
}
