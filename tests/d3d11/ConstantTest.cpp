// The standard constant buffers' setters on a fake device: what each writes
// at which byte of its buffer, the cache they compare with, and the values
// of the worked examples.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11Constant.h"

#include <math.h>

namespace
{

// The standard buffers exist and are clean.
class D3D11ConstantTest : public D3D11FakeTest
{
protected:
	// The view belongs to the graphics core, which the base fixture does not reset, so it is kept
	// here and put back after each test.
	FloatMatrix SavedView;

	// The base goes first: it empties the back end's state and puts the fake device in place, and
	// only then can the standard buffers be made on it. The identity view makes view space equal
	// to world space until a test sets its own.
	void SetUp() override
	{
		D3D11FakeTest::SetUp();
		ASSERT_EQ(0, D3D11_CreateStandardConstantBuffers());
		SavedView = GraphicsSystem.Transform.ViewF;
		Math_LoadIdentityMatrix(&GraphicsSystem.Transform.ViewF);
	}

	void TearDown() override
	{
		GraphicsSystem.Transform.ViewF = SavedView;
		D3D11FakeTest::TearDown();
	}

	static ConstantBufferRecord *Record(D3D11StandardBufferIndex index)
	{
		return D3D11StandardBuffers[index];
	}

	// A float or int of a standard buffer's copy at a byte offset.
	static float FloatAt(D3D11StandardBufferIndex index, size_t offset)
	{
		float value;
		// Data is the processor's copy of the buffer, so a value can be read before a commit
		// uploads it. Copying the bytes works whatever the alignment of the offset.
		memcpy(&value, (const uint8_t *)Record(index)->Data + offset, sizeof(value));
		return value;
	}

	static int32_t IntAt(D3D11StandardBufferIndex index, size_t offset)
	{
		int32_t value;
		memcpy(&value, (const uint8_t *)Record(index)->Data + offset, sizeof(value));
		return value;
	}

	// Called just before a setter, so that a Dirty flag found afterwards comes from that setter
	// and not from an earlier step.
	static void Clean(void)
	{
		for (ConstantBufferRecord *record : D3D11StandardBuffers)
			record->Dirty = 0;
	}
};

// Row vectors are used, so the offset sits in the fourth row: (1, 2, 3) through Translation(10, 0,
// 0) becomes (11, 2, 3).
FloatMatrix Translation(float x, float y, float z)
{
	FloatMatrix m;
	Math_LoadIdentityMatrix(&m);
	m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
	return m;
}

LightParams SpotLight(void)
{
	LightParams light = {};
	light.Type = 2;
	light.Diffuse = FloatColor{0.5f, 0.25f, 1.0f, 1.0f};
	light.Specular = FloatColor{0.1f, 0.2f, 0.3f, 0.4f};
	light.Ambient = FloatColor{0.5f, 0.5f, 0.5f, 1.0f};
	light.Position = FloatVector{1.0f, 2.0f, 3.0f};
	light.Direction = FloatVector{0.0f, 0.0f, 1.0f};
	light.Range = 10.0f;
	light.Falloff = 1.5f;
	light.Attenuation0 = 1.0f, light.Attenuation1 = 0.5f, light.Attenuation2 = 0.25f;
	light.Theta = 1.0f;
	light.Phi = 2.0f;
	return light;
}

// Where each field lies in its buffer, by byte.
const size_t LightBase = 112, MaterialPower = 720, FogLinearAdd = 736, FogLinearDiv = 740, FogDensity = 744,
             FogE = 748, FogColor = 752;

} // namespace

TEST_F(D3D11ConstantTest, LightIsWrittenInViewSpaceWithItsSpotTerms)
{
	// Set directly and not through the view setter, so the light setter itself has to read this
	// view.
	GraphicsSystem.Transform.ViewF = Translation(10.0f, 0.0f, 0.0f);
	LightParams light = SpotLight();
	Clean();
	ASSERT_EQ(0, D3D11_State_SetLightState(1, &light));
	EXPECT_EQ(1, Record(ZQ_D3D11_CB_COMMON)->Dirty);
	// One light takes 112 bytes, so light 1 begins at 112; six lights end at 672, where the
	// material begins.
	const size_t at = LightBase * 1;
	EXPECT_EQ(2, IntAt(ZQ_D3D11_CB_COMMON, at + 0));
	EXPECT_FLOAT_EQ(11.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 16)) << "the position moves with the view";
	EXPECT_FLOAT_EQ(2.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 20));
	EXPECT_FLOAT_EQ(100.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 28)) << "range squared";
	// The view turns the direction but does not shift it; treated as a point it would give 10
	// here.
	EXPECT_FLOAT_EQ(0.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 32)) << "a direction does not";
	EXPECT_FLOAT_EQ(1.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 40));
	EXPECT_FLOAT_EQ(1.5f, FloatAt(ZQ_D3D11_CB_COMMON, at + 44));
	EXPECT_FLOAT_EQ(0.25f, FloatAt(ZQ_D3D11_CB_COMMON, at + 52));
	// Bytes 60 and 76, the fourth components of diffuse and specular, carry the spot terms in
	// place of alpha. They are cos(phi / 2) = cos(1), about 0.540, and 1 / (cos(theta / 2) -
	// cos(phi / 2)) = 1 / (0.878 - 0.540), about 2.96.
	EXPECT_NEAR(cosf(1.0f), FloatAt(ZQ_D3D11_CB_COMMON, at + 60), 1e-5f);
	EXPECT_FLOAT_EQ(0.3f, FloatAt(ZQ_D3D11_CB_COMMON, at + 72));
	EXPECT_NEAR(1.0f / (cosf(0.5f) - cosf(1.0f)), FloatAt(ZQ_D3D11_CB_COMMON, at + 76), 1e-3f);
	// The material's ambient is still zero after the reset, so a product with it would give 0 here
	// instead of 0.5.
	EXPECT_FLOAT_EQ(0.5f, FloatAt(ZQ_D3D11_CB_COMMON, at + 80)) << "a disabled light keeps its own ambient";
	EXPECT_FLOAT_EQ(0.5f, FloatAt(ZQ_D3D11_CB_COMMON, at + 100));
	EXPECT_FLOAT_EQ(0.25f, FloatAt(ZQ_D3D11_CB_COMMON, at + 104));

	// Theta equal to phi: the spot term is capped, not infinite.
	light.Theta = light.Phi;
	ASSERT_EQ(0, D3D11_State_SetLightState(1, &light));
	EXPECT_EQ(100000.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 76));

	// The same parameters again change nothing; out of range is refused.
	Clean();
	EXPECT_EQ(0, D3D11_State_SetLightState(1, &light));
	EXPECT_EQ(0, Record(ZQ_D3D11_CB_COMMON)->Dirty);
	// Lights run from 0 to 5, so 6 is the first index past the end.
	EXPECT_EQ(-1, D3D11_State_SetLightState(6, &light));
	EXPECT_EQ(-1, D3D11_State_SetLightEnable(-1, 1));

	// A new view moves every light, enabled or not, without new parameters.
	FloatMatrix view = Translation(0.0f, -2.0f, 0.0f);
	EXPECT_EQ(0, D3D11_State_SetViewMatrix(&view));
	EXPECT_FLOAT_EQ(1.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 16));
	EXPECT_FLOAT_EQ(0.0f, FloatAt(ZQ_D3D11_CB_COMMON, at + 20));
	// The state keeps the parameters as they were passed in, not moved by the view. The new view
	// starts from them, which is why x is back at 1 and not still shifted by 10.
	EXPECT_EQ(0, memcmp(&light, &D3D11State.Lights[1], sizeof(light)));
	EXPECT_FLOAT_EQ(-2.0f, FloatAt(ZQ_D3D11_CB_VS_BASE, 128 + 16 + 12)) << "view register 1, fourth column";
}

TEST_F(D3D11ConstantTest, HighestEnabledLightFallsToTheNextEnabledOne)
{
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(0, D3D11_State_SetLightEnable(i, 1));
	EXPECT_EQ(3, D3D11State.LightHighestEnabled);
	D3D11State.StateChanged = 0;
	EXPECT_EQ(0, D3D11_State_SetLightEnable(3, 0));
	EXPECT_EQ(2, D3D11State.LightHighestEnabled);
	EXPECT_EQ(1, D3D11State.StateChanged);
	for (int i : {2, 1, 0})
		EXPECT_EQ(0, D3D11_State_SetLightEnable(i, 0));
	// With no light left the value is 0, the same as when light 0 is the highest, so it alone does
	// not say whether a light is on.
	EXPECT_EQ(0, D3D11State.LightHighestEnabled);
	// Disabling a light below the highest keeps the highest.
	D3D11_State_SetLightEnable(4, 1);
	D3D11_State_SetLightEnable(1, 1);
	D3D11_State_SetLightEnable(1, 0);
	EXPECT_EQ(4, D3D11State.LightHighestEnabled);
}

TEST_F(D3D11ConstantTest, MaterialAndAmbientProducts)
{
	LightParams light = SpotLight();
	ASSERT_EQ(0, D3D11_State_SetLightState(0, &light));
	ASSERT_EQ(0, D3D11_State_SetLightEnable(0, 1));
	D3D11State.GlobalAmbient = FloatColor{0.2f, 0.4f, 0.6f, 1.0f};
	MaterialParams material = {};
	material.Diffuse = FloatColor{0.8f, 0.8f, 0.8f, 1.0f};
	material.Ambient = FloatColor{0.5f, 0.5f, 0.5f, 0.5f};
	material.Specular = FloatColor{0.1f, 0.1f, 0.1f, 0.0f};
	material.Emissive = FloatColor{0.1f, 0.0f, 0.0f, 0.0f};
	material.Power = 0.0f;
	D3D11State.StateChanged = 0;
	ASSERT_EQ(0, D3D11_State_SetMaterial(&material));
	EXPECT_EQ(1, D3D11State.StateChanged);
	EXPECT_FLOAT_EQ(0.8f, FloatAt(ZQ_D3D11_CB_COMMON, 672));
	EXPECT_FLOAT_EQ(0.1f, FloatAt(ZQ_D3D11_CB_COMMON, 688));
	// Global ambient times material ambient plus emissive: red is 0.2 * 0.5 + 0.1 = 0.2, and blue,
	// which has no emissive, is 0.6 * 0.5 = 0.3.
	EXPECT_FLOAT_EQ(0.2f * 0.5f + 0.1f, FloatAt(ZQ_D3D11_CB_COMMON, 704));
	EXPECT_FLOAT_EQ(0.6f * 0.5f, FloatAt(ZQ_D3D11_CB_COMMON, 712));
	EXPECT_EQ(1e-11f, FloatAt(ZQ_D3D11_CB_COMMON, MaterialPower)) << "a power of 0";
	EXPECT_FLOAT_EQ(0.25f, FloatAt(ZQ_D3D11_CB_COMMON, 80)) << "light 0 ambient times material ambient";
	EXPECT_FLOAT_EQ(0.5f, FloatAt(ZQ_D3D11_CB_COMMON, 92));

	// The same material again: nothing to do.
	D3D11State.StateChanged = 0;
	Clean();
	EXPECT_EQ(0, D3D11_State_SetMaterial(&material));
	EXPECT_EQ(0, D3D11State.StateChanged);
	EXPECT_EQ(0, Record(ZQ_D3D11_CB_COMMON)->Dirty);
	// With the force flag set, it goes out again.
	D3D11State.Force = 1;
	EXPECT_EQ(0, D3D11_State_SetMaterial(&material));
	D3D11State.Force = 0;
	EXPECT_EQ(1, Record(ZQ_D3D11_CB_COMMON)->Dirty);
}

TEST_F(D3D11ConstantTest, FogConstantsStayFinite)
{
	// Set directly, because the range setter also writes the density from the state beside its own
	// two constants.
	D3D11State.FogDensity = 0.5f;
	struct Case
	{
		float Start, End;
		float Add, Div;
	};
	// The fog factor is Add + Div * distance, 1 at the start and 0 at the end, so Add = end / (end
	// - start) and Div = -1 / (end - start). For 100 to 1100 that is 1100 / 1000 = 1.1 and -1 /
	// 1000 = -0.001. The last case runs backwards: -5 / -10 = 0.5 and -1 / -10 = 0.1.
	const Case cases[] = {{100.0f, 1100.0f, 1.1f, -0.001f}, {0.0f, 1.0f, 1.0f, -1.0f}, {5.0f, -5.0f, 0.5f, 0.1f}};
	for (const Case &c : cases)
	{
		ASSERT_EQ(0, D3D11_State_SetFogRange(c.Start, c.End));
		EXPECT_FLOAT_EQ(c.Add, FloatAt(ZQ_D3D11_CB_COMMON, FogLinearAdd));
		EXPECT_FLOAT_EQ(c.Div, FloatAt(ZQ_D3D11_CB_COMMON, FogLinearDiv));
		EXPECT_EQ(0.5f, FloatAt(ZQ_D3D11_CB_COMMON, FogDensity));
		EXPECT_EQ(2.7182817f, FloatAt(ZQ_D3D11_CB_COMMON, FogE));
	}

	// An end equal to the start: finite constants that turn the fog on
	// right at that distance.
	for (float at : {0.0f, 100.0f, 5000.0f})
	{
		ASSERT_EQ(0, D3D11_State_SetFogRange(at, at));
		// The formula above would divide by end - start = 0. The exact constants are left open
		// here; the factor only has to drop from at least 1 to at most 0 between one unit before
		// and one unit after, even at 5000.
		float add = FloatAt(ZQ_D3D11_CB_COMMON, FogLinearAdd), div = FloatAt(ZQ_D3D11_CB_COMMON, FogLinearDiv);
		EXPECT_TRUE(isfinite(add) && isfinite(div)) << at;
		EXPECT_GE(add + div * (at - 1.0f), 1.0f) << "nearer: no fog";
		EXPECT_LE(add + div * (at + 1.0f), 0.0f) << "farther: all fog";
	}

	// The range always flushes and raises the state-changed flag; the
	// colour only on a change.
	D3D11State.StateChanged = 0;
	EXPECT_EQ(0, D3D11_State_SetFogRange(100.0f, 100.0f));
	EXPECT_EQ(1, D3D11State.StateChanged);
	// The colour is packed as 0x00RRGGBB: red 255, green 128, blue 0. The top byte is 0, yet alpha
	// is stored as 1.
	ASSERT_EQ(0, D3D11_State_SetFogColor(0x00FF8000));
	EXPECT_FLOAT_EQ(1.0f, FloatAt(ZQ_D3D11_CB_COMMON, FogColor));
	EXPECT_FLOAT_EQ(128.0f / 255.0f, FloatAt(ZQ_D3D11_CB_COMMON, FogColor + 4));
	EXPECT_FLOAT_EQ(0.0f, FloatAt(ZQ_D3D11_CB_COMMON, FogColor + 8));
	EXPECT_FLOAT_EQ(1.0f, FloatAt(ZQ_D3D11_CB_COMMON, FogColor + 12));
	D3D11State.StateChanged = 0;
	EXPECT_EQ(0, D3D11_State_SetFogColor(0x00FF8000));
	EXPECT_EQ(0, D3D11State.StateChanged);
}

TEST_F(D3D11ConstantTest, MatricesAreStoredByColumns)
{
	// Sixteen different values, 1 to 16, so a matrix stored by rows cannot pass: m[0][1] = 2 must
	// lie at byte 16, not at byte 4.
	FloatMatrix m;
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			m.m[r][c] = (float)(r * 4 + c + 1);
	ASSERT_EQ(0, D3D11_State_SetAntiViewportMatrix(&m));
	ASSERT_EQ(0, D3D11_State_SetProjectionMatrix(&m));
	ASSERT_EQ(0, D3D11_State_SetWorldMatrix(&m));
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
		{
			EXPECT_EQ(m.m[c][r], FloatAt(ZQ_D3D11_CB_VS_BASE, (size_t)(r * 16 + c * 4)));
			EXPECT_EQ(m.m[c][r], FloatAt(ZQ_D3D11_CB_VS_BASE, (size_t)(64 + r * 16 + c * 4)));
			if (r < 3)
			{
				// The world matrix fills only three registers, bytes 176 to 223. A fourth would
				// overwrite the outline size at 224.
				EXPECT_EQ(m.m[c][r], FloatAt(ZQ_D3D11_CB_VS_BASE, (size_t)(176 + r * 16 + c * 4)));
			}
		}
	EXPECT_EQ(0.0f, FloatAt(ZQ_D3D11_CB_VS_BASE, 224)) << "the outline size is untouched";

	// The texture transform: off while off does nothing; on writes its
	// first two columns into registers 0 and 1 even when they are cached.
	Clean();
	EXPECT_EQ(0, D3D11_State_SetTextureTransform(0, &m));
	EXPECT_EQ(0, Record(ZQ_D3D11_CB_VS_OTHERMATRIX)->Dirty);
	for (int pass = 0; pass < 2; pass++)
	{
		Clean();
		ASSERT_EQ(0, D3D11_State_SetTextureTransform(1, &m));
		EXPECT_EQ(1, Record(ZQ_D3D11_CB_VS_OTHERMATRIX)->Dirty);
		for (int r = 0; r < 2; r++)
			for (int c = 0; c < 4; c++)
				EXPECT_EQ(m.m[c][r], FloatAt(ZQ_D3D11_CB_VS_OTHERMATRIX, (size_t)(192 + r * 16 + c * 4)));
	}
	EXPECT_EQ(0.0f, FloatAt(ZQ_D3D11_CB_VS_OTHERMATRIX, 192 + 32)) << "register 2 stays 0";
	ASSERT_EQ(0, D3D11_State_SetTextureTransform(2, &m));
	EXPECT_EQ(1.0f, FloatAt(ZQ_D3D11_CB_VS_OTHERMATRIX, 192)) << "anything but 1 means the identity";
	// This is the check that tells the two apart: the matrix set before also had 1 at byte 192,
	// but 5 at byte 196.
	EXPECT_EQ(0.0f, FloatAt(ZQ_D3D11_CB_VS_OTHERMATRIX, 196));
}

TEST_F(D3D11ConstantTest, SwitchesAndPixelValuesAtTheirOffsets)
{
	struct Case
	{
		const char *Name;
		std::function<int(int)> Set;
		D3D11StandardBufferIndex Buffer;
		size_t Offset;
		bool StateChanged;
	};
	const Case cases[] = {
		{"vertex diffuse", D3D11_State_SetUseVertexDiffuseColor, ZQ_D3D11_CB_VS_BASE, 240, true},
		{"vertex specular", D3D11_State_SetUseVertexSpecularColor, ZQ_D3D11_CB_VS_BASE, 244, true},
		{"specular", D3D11_State_SetSpecularEnable, ZQ_D3D11_CB_VS_BASE, 248, true},
		{"premultiplied output", D3D11_State_SetPremultiplyOutput, ZQ_D3D11_CB_PS_BASE, 16, false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		D3D11State.StateChanged = 0;
		ASSERT_EQ(0, c.Set(1));
		EXPECT_EQ(1.0f, FloatAt(c.Buffer, c.Offset));
		EXPECT_EQ(c.StateChanged ? 1 : 0, D3D11State.StateChanged);
		ASSERT_EQ(0, c.Set(0));
		EXPECT_EQ(0.0f, FloatAt(c.Buffer, c.Offset));
	}

	ASSERT_EQ(0, D3D11_State_SetToonOutlineWidth(2.5f));
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(2.5f, FloatAt(ZQ_D3D11_CB_VS_BASE, 224 + i * 4));
	// The reference is scaled from 0..255 to 0..1: 51 / 255 = 0.2.
	ASSERT_EQ(0, D3D11_State_SetAlphaTestRef(51));
	EXPECT_FLOAT_EQ(0.2f, FloatAt(ZQ_D3D11_CB_PS_BASE, 20));
	ASSERT_EQ(0, D3D11_State_SetAlphaTestMode(7));
	EXPECT_EQ(7, IntAt(ZQ_D3D11_CB_PS_BASE, 32));
	FloatColor factor = {0.25f, 0.5f, 0.75f, 1.0f};
	ASSERT_EQ(0, D3D11_State_SetFactorColor(&factor));
	EXPECT_EQ(0.75f, FloatAt(ZQ_D3D11_CB_PS_BASE, 8));
	Clean();
	EXPECT_EQ(0, D3D11_State_SetFactorColor(&factor));
	EXPECT_EQ(0, Record(ZQ_D3D11_CB_PS_BASE)->Dirty);

	// Uploaded at the commit before a draw, each dirty buffer once.
	Record(ZQ_D3D11_CB_PS_BASE)->Dirty = 1;
	Record(ZQ_D3D11_CB_COMMON)->Dirty = 1;
	// The buffers were all cleaned above and two were marked again, so exactly two uploads are
	// due. The commit has to clear the flags, or the next draw would upload the same data again.
	Device.Context.Calls.clear();
	EXPECT_EQ(0, D3D11_State_Commit());
	EXPECT_EQ(2u, Device.Context.CountOf("UpdateSubresource"));
	EXPECT_EQ(0, Record(ZQ_D3D11_CB_PS_BASE)->Dirty);

	// Without a device every setter refuses.
	D3D11Platform.Device = NULL;
	FloatMatrix m = Translation(1, 2, 3);
	EXPECT_EQ(-1, D3D11_State_SetViewMatrix(&m));
	EXPECT_EQ(-1, D3D11_State_SetFogRange(1.0f, 2.0f));
	EXPECT_EQ(-1, D3D11_State_SetAlphaTestRef(1));
	for (const Case &c : cases)
		EXPECT_EQ(-1, c.Set(1)) << c.Name;
	D3D11Platform.Device = &Device;
}
