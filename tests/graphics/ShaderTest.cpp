// ShaderTest.cpp
// Shader, buffer and shadow-map handles: creation without a device, the
// user shader slots, buffer writes and their bounds, and the shadow map's
// light axes, fitted projection, end of drawing and release.

#include "GraphicsTestUtil.h"
#include "ZqImageFilterHardware.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace
{

// Runs the handle code without a real device. Each test starts with an empty record of back-end
// calls, and tests that switch the graphics API get the software one back afterwards.
class ShaderTest : public GraphicsSuiteTest
{
protected:
	void SetUp() override
	{
		StandIn_Clear();
	}

	void TearDown() override
	{
		// The API kind is global and a failed ASSERT skips the test's own reset, so it is put back
		// here too.
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	}
};

// Fills in by hand what the slot checks and the deletion use, since no shader can be created
// without a device. The code block comes from Mem_Allocate because deleting the handle frees it;
// its bytes are left unset.
int32_t MakeShader(int kind)
{
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SHADER, 0, -1);
	ShaderRecord *record = Shader_RecordFromHandle(handle, 0);
	record->Kind = kind;
	record->Code = Mem_Allocate(16, __FILE__, __LINE__);
	record->CodeSize = 16;
	return handle;
}

// A buffer of five 4-byte elements holding 0..4.
int32_t MakeBuffer(int type)
{
	int32_t handle = Handle_Allocate(type, 0, -1);
	// Index buffers are filled through this record type too, so both kinds must keep the fields
	// used here in the same places.
	VertexBufferRecord *record = (VertexBufferRecord *)Handle_Lookup(handle);
	record->ElementSize = 4;
	record->ElementCount = 5;
	record->Memory = Mem_AllocZero(20, __FILE__, __LINE__);
	for (int32_t i = 0; i < 5; i++)
		((int32_t *)record->Memory)[i] = i;
	return handle;
}

std::vector<int32_t> BufferValues(int32_t handle)
{
	const VertexBufferRecord *record = (const VertexBufferRecord *)Handle_Lookup(handle);
	const int32_t *values = (const int32_t *)record->Memory;
	return std::vector<int32_t>(values, values + record->ElementCount);
}

// Allows 1e-6 per component, for the rounding in computed axes.
void ExpectVector(FloatVector expected, FloatVector actual)
{
	EXPECT_NEAR(expected.x, actual.x, 1e-6);
	EXPECT_NEAR(expected.y, actual.y, 1e-6);
	EXPECT_NEAR(expected.z, actual.z, 1e-6);
}

TEST_F(ShaderTest, NoShaderWithoutADevice)
{
	int before = Handle_GetTypeRecord(ZQ_HANDLETYPE_SHADER)->Count;
	uint8_t code[32] = {};
	EXPECT_EQ(-1, CreatePixelShaderFromMemory(code, sizeof(code)));
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
	EXPECT_EQ(-1, Shader_CreateFromImage_WithParams(ZQ_SHADER_VERTEX, code, sizeof(code), 0, 0, 0));
	// Neither refused creation may leave a handle behind, so the count is compared with the one
	// taken at the start.
	EXPECT_EQ(before, Handle_GetTypeRecord(ZQ_HANDLETYPE_SHADER)->Count);
}

TEST_F(ShaderTest, UserShaderSlots)
{
	int32_t pixel = MakeShader(ZQ_SHADER_PIXEL), vertex = MakeShader(ZQ_SHADER_VERTEX);
	UserShaderSlots &slots = GraphicsSystem.UserShaders;
	EXPECT_EQ(0, SetUserPixelShader(pixel));
	EXPECT_EQ(0, SetUserVertexShader(vertex));
	EXPECT_EQ(-1, SetUserPixelShader(vertex)) << "a vertex shader in the pixel slot";
	EXPECT_EQ(-1, SetUserVertexShader(pixel));
	EXPECT_EQ(-1, SetUserPixelShader(pixel + 1)) << "no shader";
	// The refused calls above must leave the slots as they were, not empty them.
	EXPECT_EQ(pixel, slots.Pixel);
	EXPECT_EQ(vertex, slots.Vertex);

	// Deleting a shader in use clears its slot and frees its code.
	ASSERT_EQ(0, Handle_Delete(pixel, 0, 0));
	EXPECT_EQ(0, slots.Pixel);
	EXPECT_EQ(vertex, slots.Vertex);
	// Zero and negative handles both empty the slot and succeed, unlike a handle of the wrong
	// kind. The shader is set again in each round because the round before cleared it.
	for (int clear : {0, -5})
	{
		ASSERT_EQ(0, SetUserVertexShader(vertex));
		EXPECT_EQ(0, SetUserVertexShader(clear));
		EXPECT_EQ(0, slots.Vertex);
	}
	ASSERT_EQ(0, Handle_Delete(vertex, 0, 0));
}

TEST_F(ShaderTest, BufferWritesStayInsideTheBuffer)
{
	const int32_t data[] = {10, 11, 12, 13, 14};
	struct Case
	{
		// Five elements give the bounds: 2 + 3 ends exactly at 5 and fits, 2 + 4 ends at 6 and is
		// refused whole. A count of 0 succeeds and writes nothing. With INT_MAX, start plus count
		// does not fit an int, so a plain sum could not be relied on to catch it.
		int Start, Count, Result;
	} cases[] = {{2, 3, 0}, {2, 4, -1}, {0, 0, 0}, {-1, 1, -1}, {0, -1, -1}, {INT_MAX, 1, -1}, {1, INT_MAX, -1}};
	for (int type : {ZQ_HANDLETYPE_VERTEXBUFFER, ZQ_HANDLETYPE_INDEXBUFFER})
		for (const Case &c : cases)
		{
			SCOPED_TRACE(testing::Message() << type << ": " << c.Start << ", " << c.Count);
			int32_t buffer = MakeBuffer(type);
			auto write = type == ZQ_HANDLETYPE_VERTEXBUFFER ? VertexBuffer_WriteData : IndexBuffer_WriteData;
			EXPECT_EQ(c.Result, write(c.Start, data, c.Count, buffer));
			std::vector<int32_t> expected = {0, 1, 2, 3, 4};
			// The loop runs only for an accepted write: {2, 3} gives 0, 1, 10, 11, 12, and a
			// refused one must leave 0 to 4 with no partial copy.
			for (int i = 0; c.Result == 0 && i < c.Count; i++)
				expected[c.Start + i] = data[i];
			EXPECT_EQ(expected, BufferValues(buffer));
			ASSERT_EQ(0, Handle_Delete(buffer, 0, 0));
		}

	// A device write that fails leaves the copy as the device has it.
	int32_t buffer = MakeBuffer(ZQ_HANDLETYPE_VERTEXBUFFER);
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	EXPECT_EQ(-1, VertexBuffer_WriteData(0, data, 5, buffer));
	EXPECT_EQ(std::vector<int32_t>({0, 1, 2, 3, 4}), BufferValues(buffer));
	// A count of one also shows that the software writes above reached no back-end call.
	ASSERT_EQ(1, StandIn_GetCount());
	EXPECT_STREQ("D3D9_Hardware_SetVertexBufferData", StandIn_GetName(0));
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	// The back ends rebuild a buffer from its own copy.
	VertexBufferRecord *record = (VertexBufferRecord *)Handle_Lookup(buffer);
	// Source and destination are the same memory here, so the write must neither fail nor disturb
	// the values.
	EXPECT_EQ(0, VertexBuffer_WriteData(0, record->Memory, 5, buffer));
	EXPECT_EQ(std::vector<int32_t>({0, 1, 2, 3, 4}), BufferValues(buffer));
	ASSERT_EQ(0, Handle_Delete(buffer, 0, 0));
}

TEST_F(ShaderTest, ShadowMapLightAxes)
{
	int32_t map = Handle_Allocate(ZQ_HANDLETYPE_SHADOWMAP, 0, -1);
	ShadowMapRecord *record = ShadowMap_RecordFromHandle(map, 0);
	ASSERT_NE(nullptr, record);
	// These are the values a newly allocated handle has, before any size or light is set.
	EXPECT_EQ(-1, record->Width);
	EXPECT_EQ(0.002f, record->DepthAdjust);
	EXPECT_EQ(0.0007f, record->Gradation);
	// Straight down: the second axis rule, A = (0, 0, -1), B = d x A.
	ExpectVector(FloatVector{0.0f, -1.0f, 0.0f}, record->LightDirection);
	// The axes are the columns of the rotation: A in column 0, B in column 1 and the light
	// direction d in column 2. With d = (0, -1, 0) and A = (0, 0, -1), d x A is (1, 0, 0).
	const FloatMatrix &r = record->LightRotation;
	ExpectVector(FloatVector{0.0f, 0.0f, -1.0f}, FloatVector{r.m[0][0], r.m[1][0], r.m[2][0]});
	ExpectVector(FloatVector{1.0f, 0.0f, 0.0f}, FloatVector{r.m[0][1], r.m[1][1], r.m[2][1]});
	ExpectVector(FloatVector{0.0f, -1.0f, 0.0f}, FloatVector{r.m[0][2], r.m[1][2], r.m[2][2]});
	EXPECT_EQ(1.0f, r.m[3][3]);
	// A zero vector has no direction to build axes from.
	EXPECT_EQ(-1, ShadowMap_SetLightDirection(map, FloatVector{0.0f, 0.0f, 0.0f}));

	// Along +z around the cube from -1 to 1.
	ASSERT_EQ(0, ShadowMap_SetLightDirection(map, FloatVector{0.0f, 0.0f, 1.0f}));
	// Makes the refresh fit the box in Corners[0]. The bits of i choose the signs of x, y and z,
	// so corner 5 is (1, -1, 1).
	record->UseFirstCorners = 1;
	for (int i = 0; i < 8; i++)
		record->Corners[0][i] = FloatVector{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
	ASSERT_EQ(0, ShadowMap_RefreshMatrices(record));
	for (int row = 0; row < 4; row++)
		for (int column = 0; column < 4; column++)
			EXPECT_EQ(row == column ? 1.0f : 0.0f, record->LightRotation.m[row][column]) << row << column;
	// The view moves the box's near side, z = -1, to 0, hence the shift of 1 along z and none
	// across.
	EXPECT_EQ(0.0f, record->LightView.m[3][0]);
	EXPECT_EQ(0.0f, record->LightView.m[3][1]);
	EXPECT_EQ(1.0f, record->LightView.m[3][2]);
	// The box is 2 wide, 2 high and 2 deep: the scale across is 2 / 2 = 1, and depth 0 to 2 maps
	// to 0 to 1 with 1 / 2 = 0.5.
	EXPECT_EQ(1.0f, record->LightProjection.m[0][0]);
	EXPECT_EQ(1.0f, record->LightProjection.m[1][1]);
	EXPECT_EQ(0.5f, record->LightProjection.m[2][2]);
	// The view's shift of 1 is scaled by the projection's 0.5. Multiplied the other way round, the
	// shift would stay 1.
	EXPECT_EQ(0.5f, record->LightViewProjection.m[3][2]) << "(view then projection)";
	// The refresh also makes the light's matrices the current transform, bit for bit.
	EXPECT_EQ(0, memcmp(&record->LightView, &GraphicsSystem.Transform.ViewF, sizeof(FloatMatrix)));
	EXPECT_EQ(ZQ_PROJECTION_MATRIX, GraphicsSystem.Transform.ProjectionKind);
	EXPECT_EQ(0.5f, GraphicsSystem.Transform.ProjectionF.m[2][2]);

	// A box flat along the light has no projection: refused, unchanged.
	ShadowMapRecord before = *record;
	// With all corners at z = 3 the depth is 0, and the depth scale would divide by it. The
	// refusal must come before the record's matrices are touched.
	for (int i = 0; i < 8; i++)
		record->Corners[0][i].z = 3.0f;
	EXPECT_EQ(-1, ShadowMap_RefreshMatrices(record));
	EXPECT_EQ(0, memcmp(&before.LightProjection, &record->LightProjection, sizeof(FloatMatrix)));
	EXPECT_EQ(0, memcmp(&before.LightView, &record->LightView, sizeof(FloatMatrix)));
	ASSERT_EQ(0, Handle_Delete(map, 0, 0));
}

TEST_F(ShaderTest, EndOfShadowMapDrawingPutsTheSettingsBack)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	EXPECT_EQ(-1, ShadowMap_EndDraw()) << "nothing is being drawn";

	int32_t map = Handle_Allocate(ZQ_HANDLETYPE_SHADOWMAP, 0, -1);
	ShadowMapRecord *record = ShadowMap_RecordFromHandle(map, 0);
	// The record and the draw settings are set by hand to the state of a drawing under way. Each
	// saved value is distinct, so the checks below can tell that it came from here.
	record->Drawing = 1;
	record->Blur = 3;
	record->SavedFogEnable = 1;
	for (int slot = 0; slot < 8; slot++)
		record->SavedTargets[slot] = slot == 0 ? ZQ_DRAWSCREEN_BACK : 0;
	record->Saved.Eye = DoubleVector{1.0, 2.0, 3.0};
	Math_LoadIdentityMatrixD(&record->Saved.View);
	record->Saved.View.m[3][2] = 9.0;
	record->Saved.ProjectionKind = ZQ_PROJECTION_ORTHOGRAPHIC;
	Math_LoadIdentityMatrixD(&record->Saved.ProjectionSource);
	record->Saved.ProjectionSource.m[0][0] = 0.25;
	record->Width = record->Height = 64;
	draw.ShadowMapDrawing = 1;
	draw.ShadowMapDrawn = map;

	// The blur is a filter pass: it shows with a back end whose shaders run,
	// the passes noted in place of run.
	ASSERT_EQ(0, SetFogEnabled(0));
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	GraphicsSystem.ShadersUsable = 1;
	FilterPassRecording = 1;
	ASSERT_EQ(0, ShadowMap_EndDraw());
	// The fixture resets only the API kind, so the test puts these two switches back itself.
	FilterPassRecording = 0;
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	GraphicsSystem.ShadersUsable = 0;
	EXPECT_EQ(0, record->Drawing);
	EXPECT_EQ(0, draw.ShadowMapDrawing);
	EXPECT_EQ(0, draw.ShadowMapDrawn);
	// The saved targets and fog are back; the map is blurred.
	EXPECT_EQ(ZQ_DRAWSCREEN_BACK, GetDrawTarget());
	// Fog was switched off just before the call, so the 1 can only come from SavedFogEnable.
	EXPECT_EQ(1, draw.FogEnable);
	int32_t count = 0;
	// The last noted call must be the blur, so no other noted call follows it.
	const uint64_t *values = StandIn_GetValues(StandIn_GetCount() - 1, &count);
	EXPECT_STREQ("Filter_HardwareGauss", StandIn_GetName(StandIn_GetCount() - 1));
	ASSERT_EQ(4, count);
	EXPECT_EQ(8u, values[1]) << "pixel width";
	EXPECT_EQ(StandIn_Value(0.03f), values[2]) << "blur parameter";
	EXPECT_EQ(3.0, GraphicsSystem.Camera.Eye.z);
	EXPECT_EQ(9.0, GraphicsSystem.Transform.View.m[3][2]);
	EXPECT_EQ(ZQ_PROJECTION_ORTHOGRAPHIC, GraphicsSystem.Transform.ProjectionKind);
	EXPECT_EQ(0.25, GraphicsSystem.Transform.Projection.m[0][0]);
	// The first call cleared the drawing state, so a second has nothing to end.
	EXPECT_EQ(-1, ShadowMap_EndDraw()) << "once";

	// Deleting a shadow map in use frees its slot and tells its owner.
	int32_t lost = 0;
	// The record keeps a pointer to this local, which must therefore outlive the deletion that
	// writes through it.
	record->LostFlag = &lost;
	draw.ShadowMapSlots[1] = map;
	draw.ShadowMapSlotCount = 1;
	GraphicsSystem.Lights.Changed = 1;
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	// Drops the calls noted for the blur, leaving those of the deletion.
	StandIn_Clear();
	ASSERT_EQ(0, Handle_Delete(map, 0, 0));
	EXPECT_EQ(1, lost);
	EXPECT_EQ(0, draw.ShadowMapSlots[1]);
	EXPECT_EQ(0, draw.ShadowMapSlotCount);
	// The second list names the calls to collect and the first gives their order, so a name listed
	// once there may appear twice here. The map is released last, after the refresh calls that
	// follow from emptying its slot.
	EXPECT_EQ(std::vector<std::string>({"D3D9_Hardware_RefreshShadowMapUse", "D3D9_Hardware_RefreshShadowMapMatrices",
	                                    "D3D9_Hardware_RefreshShadowMapParams", "D3D9_Hardware_RefreshShadowMapParams",
	                                    "D3D9_Hardware_ReleaseShadowMap"}),
	          GraphicsTest_StandIns({"D3D9_Hardware_RefreshShadowMapUse", "D3D9_Hardware_RefreshShadowMapMatrices",
	                                 "D3D9_Hardware_RefreshShadowMapParams", "D3D9_Hardware_ReleaseShadowMap"}));
}

} // namespace
