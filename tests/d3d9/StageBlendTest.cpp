// The stage-blend builder on the fake device: the records it builds from
// the draw-setting cache for each blend mode and texture case, with and
// without shaders, as the device receives them; the border wipe's alpha
// mapping; the caller's records; the texture-only and compared paths.

#include "D3D9TestUtil.h"

namespace
{

// Kept as uint64_t because the fake device hands back recorded arguments in that type, so the
// comparisons need no cast.
const uint64_t DISABLE = D3DTOP_DISABLE;

// Fixture that puts the stage-blend builder on a fake device with a freshly reset draw cache.
// Tests fill D3D9DrawCache, build, and then read back the last value recorded for each state.
// GraphicsSystem outlives a test, so the two fields changed here are saved and put back.
class D3D9StageBlend : public D3D9FakeTest
{
protected:
	int32_t SavedShaders = 0;
	int32_t SavedTargetAlpha = 0;
	FakeD3D9Texture *DrawTexture = nullptr;
	FakeD3D9Texture *BlendTexture = nullptr;

	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		AttachDevice();
		SavedShaders = GraphicsSystem.ShadersUsable;
		SavedTargetAlpha = GraphicsSystem.Draw.TargetHasAlpha;
		// Both switches start off because each changes the outcome: usable shaders can replace the
		// fixed stages, and a target with alpha turns blending on for mode 0, where the untextured
		// plain case expects it off.
		GraphicsSystem.ShadersUsable = 0;
		GraphicsSystem.Draw.TargetHasAlpha = 0;
		D3D9DrawCache = D3D9DrawSettingCache{};
		// The reset above leaves 0 here, but the value that leaves the built alpha test alone is
		// -1.
		D3D9DrawCache.AlphaTestMode = -1;
		D3D9DrawCache.RebuildStages = 1;
		D3D9_Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, (IDirect3DTexture9 **)&DrawTexture,
		                       NULL);
		D3D9_Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, (IDirect3DTexture9 **)&BlendTexture,
		                       NULL);
		// Setup calls are dropped so that the counts and lookups in a test see only what the test
		// itself caused.
		ClearCalls();
	}

	void TearDown() override
	{
		GraphicsSystem.ShadersUsable = SavedShaders;
		GraphicsSystem.Draw.TargetHasAlpha = SavedTargetAlpha;
		// BlendModeSettingsRewriteTheFrameBufferBlend leaves this at 1. Carried over, it would
		// change how mode 3 is expected to blend in another test.
		D3D9Device.NativeSubtract = 0;
		// The textures go while the device is still attached; only then is the platform's pointer
		// cleared and the fake released.
		D3D9_Com_Release_Async((IDirect3DTexture9 *)DrawTexture, 0);
		D3D9_Com_Release_Async((IDirect3DTexture9 *)BlendTexture, 0);
		D3D9Platform.Device = NULL;
		Device.Release();
		D3D9FakeTest::TearDown();
	}

	// Builds from the cache with every state sent.
	int BuildForced(int shaders)
	{
		// Force makes the builder send states that equal the cached ones. Without it, two cases
		// sharing a value would leave the second with no recorded call after ClearCalls, and the
		// lookups below would find nothing. It goes back to 0 so that direct calls take the
		// compared path.
		D3D9DrawCache.Force = 1;
		int result = D3D9_BuildAndApplyStageBlend(NULL, 0, 0, shaders);
		D3D9DrawCache.Force = 0;
		return result;
	}

	// The last value the device got for a stage state, or render state.
	uint64_t Stage(int stage, D3DTEXTURESTAGESTATETYPE type) const
	{
		// The braces hold the leading arguments to match, here stage and type, and what comes back
		// is the value that followed them in each matching call.
		std::vector<uint64_t> values = Device.ValuesOf("SetTextureStageState", {(uint64_t)stage, (uint64_t)type});
		// All ones stands for "never sent". It has to differ from 0, which is a real value such as
		// FALSE or an unbound texture.
		return values.empty() ? ~0ull : values.back();
	}

	uint64_t Render(D3DRENDERSTATETYPE state) const
	{
		std::vector<uint64_t> values = Device.ValuesOf("SetRenderState", {(uint64_t)state});
		return values.empty() ? ~0ull : values.back();
	}

	// The argument may also be a vertex sampler number such as D3DVERTEXTEXTURESAMPLER0, since the
	// device takes those through the same call.
	uint64_t Texture(int stage) const
	{
		std::vector<uint64_t> values = Device.ValuesOf("SetTexture", {(uint64_t)stage});
		return values.empty() ? ~0ull : values.back();
	}

	// Turns a pointer into the integer form in which the fake device records pointer arguments.
	static uint64_t P(const void *pointer)
	{
		return (uint64_t)(uintptr_t)pointer;
	}
};

// One blend mode and texture case and what the device receives.
struct BuildCase
{
	// Shown by SCOPED_TRACE, so a failure inside the shared loop names its row.
	const char *Name;
	int Mode;
	bool Textured;
	// SwitchA goes to TextureAlphaTest and SwitchB to TextureAlphaBlend in the draw cache.
	int Modulation, Blending, SwitchA, SwitchB;
	// Expected.
	uint64_t AlphaTest, AlphaRef, AlphaFunc, AlphaBlend, Src, Dest, Op;
	// The trailing digit is the stage. An expected value of all ones in Src, Dest, ColorArg1_0 or
	// ColorArg2_0 marks something the row makes no statement about.
	uint64_t ColorOp0, ColorArg1_0, ColorArg2_0, AlphaOp0, ColorOp1, ColorArg1_1, ColorOp2;
};

TEST_F(D3D9StageBlend, FixedFunctionRecordsByBlendModeAndTexture)
{
	// INV and AREP are modifier bits that are combined with an argument: T | INV reads the
	// inverted texture colour, D | AREP the diffuse alpha copied to every channel.
	const uint64_t T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, INV = D3DTA_COMPLEMENT;
	const uint64_t AREP = D3DTA_ALPHAREPLICATE, CMP_GT = D3DCMP_GREATER;
	// The blend columns hold D3DBLEND numbers: 5 and 6 are SRCALPHA and INVSRCALPHA, 2 and 6 the
	// premultiplied pair ONE and INVSRCALPHA, and 1 and 3 are ZERO and SRCCOLOR, which multiply
	// the target by the source. The test is GREATER, so reference 0 drops only fully transparent
	// pixels, while reference 16 drops alpha 16 and keeps 17.
	const BuildCase cases[] = {
		// Texture alpha by blending: t 1, alpha from the texture and the vertex.
		{"alpha, texture alpha blended", 1, true, 0, 1, 0, 1, 1, 0, CMP_GT, 1, 5, 6, 1, D3DTOP_SELECTARG1, T, D,
		 D3DTOP_MODULATE, DISABLE, D3DTA_DIFFUSE, DISABLE},
		// Switch A tests the texture's alpha against 16.
		{"none, texture alpha tested", 0, true, 1, 0, 1, 0, 1, 16, CMP_GT, 0, ~0ull, ~0ull, 1, D3DTOP_MODULATE, T, D,
		 D3DTOP_SELECTARG1, DISABLE, D3DTA_DIFFUSE, DISABLE},
		{"kind 1 adds the factor stage", 11, true, 1, 1, 0, 0, 1, 0, CMP_GT, 1, 1, 3, 1, D3DTOP_MODULATE, T, D,
		 D3DTOP_SELECTARG2, D3DTOP_BLENDCURRENTALPHA, C, DISABLE},
		{"kind 2 inverts the texture", 10, true, 0, 1, 0, 0, 1, 0, CMP_GT, 1, 5, 6, 1, D3DTOP_SELECTARG1, T | INV, D,
		 D3DTOP_SELECTARG2, DISABLE, D3DTA_DIFFUSE, DISABLE},
		{"kind 3 scales by four", 12, true, 0, 1, 0, 0, 1, 0, CMP_GT, 1, 5, 6, 1, D3DTOP_MODULATE4X, T, D,
		 D3DTOP_SELECTARG2, DISABLE, D3DTA_DIFFUSE, DISABLE},
		{"kind 4 premultiplies", 17, true, 0, 1, 0, 0, 1, 0, CMP_GT, 1, 2, 6, 1, D3DTOP_MODULATE, T, D | AREP,
		 D3DTOP_SELECTARG2, DISABLE, D3DTA_DIFFUSE, DISABLE},
		{"kind 6 scales and premultiplies", 21, true, 0, 1, 0, 0, 1, 0, CMP_GT, 1, 2, 6, 1, D3DTOP_MODULATE4X, T, D,
		 D3DTOP_SELECTARG2, D3DTOP_MODULATE, C, DISABLE},
		{"untextured plain", 0, false, 0, 0, 0, 0, 0, 0, 0, 0, ~0ull, ~0ull, 1, D3DTOP_SELECTARG2, ~0ull, D,
		 D3DTOP_SELECTARG2, DISABLE, D3DTA_DIFFUSE, DISABLE},
		{"untextured kind 1", 11, false, 0, 1, 0, 0, 0, 0, 0, 1, 1, 3, 1, D3DTOP_BLENDDIFFUSEALPHA, D, D3DTA_TFACTOR,
		 D3DTOP_SELECTARG2, DISABLE, D3DTA_DIFFUSE, DISABLE},
		{"untextured subtract", 3, false, 0, 1, 0, 0, 0, 0, 0, 1, 10, 1, 1, D3DTOP_SELECTARG1, D, ~0ull,
		 D3DTOP_SELECTARG2, DISABLE, D3DTA_DIFFUSE, DISABLE},
	};
	for (const BuildCase &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ClearCalls();
		D3D9DrawCache.BlendMode = c.Mode;
		D3D9DrawCache.Texture = c.Textured ? DrawTexture : NULL;
		D3D9DrawCache.ColorModulation = c.Modulation;
		D3D9DrawCache.AlphaBlending = c.Blending;
		D3D9DrawCache.TextureAlphaTest = c.SwitchA;
		D3D9DrawCache.TextureAlphaBlend = c.SwitchB;
		// The mirror's reference and function are zeroed for each row so that nothing from the row
		// before carries over.
		D3D9State.Blend.AlphaRef = 0;
		D3D9State.Blend.AlphaFunc = 0;
		// A build that did not run would make every lookup below meaningless, so the row stops
		// here.
		ASSERT_EQ(0, BuildForced(0));
		EXPECT_EQ(c.AlphaTest, Render(D3DRS_ALPHATESTENABLE));
		// With the test off, the device ignores the reference and the function, so they are
		// compared only when it is on.
		if (c.AlphaTest)
		{
			EXPECT_EQ(c.AlphaRef, Render(D3DRS_ALPHAREF));
			EXPECT_EQ(c.AlphaFunc, Render(D3DRS_ALPHAFUNC));
		}
		EXPECT_EQ(c.AlphaBlend, Render(D3DRS_ALPHABLENDENABLE));
		if (c.Src != ~0ull)
		{
			EXPECT_EQ(c.Src, Render(D3DRS_SRCBLEND));
		}
		if (c.Dest != ~0ull)
		{
			EXPECT_EQ(c.Dest, Render(D3DRS_DESTBLEND));
		}
		EXPECT_EQ(c.Op, Render(D3DRS_BLENDOP));
		EXPECT_EQ(c.ColorOp0, Stage(0, D3DTSS_COLOROP));
		if (c.ColorArg1_0 != ~0ull)
		{
			EXPECT_EQ(c.ColorArg1_0, Stage(0, D3DTSS_COLORARG1));
		}
		EXPECT_EQ(c.ColorArg2_0, Stage(0, D3DTSS_COLORARG2));
		EXPECT_EQ(c.AlphaOp0, Stage(0, D3DTSS_ALPHAOP));
		EXPECT_EQ(c.ColorOp1, Stage(1, D3DTSS_COLOROP));
		// A disabled stage ends the chain, so its arguments have no effect. The D3DTA_DIFFUSE in
		// those rows is filler and is not compared.
		if (c.ColorOp1 != DISABLE)
		{
			EXPECT_EQ(c.ColorArg1_1, Stage(1, D3DTSS_COLORARG1));
		}
		EXPECT_EQ(c.ColorOp2, Stage(2, D3DTSS_COLOROP));
		// Untextured rows expect 0 and not all ones: the builder must actually unbind stage 0, not
		// merely skip it.
		EXPECT_EQ(c.Textured ? P(DrawTexture) : 0, Texture(0));
		EXPECT_EQ(0u, Device.CountOf("SetPixelShader")) << "no shader was set";
		// The batch's sub-kind follows the texture case: 0 without a texture, 1 with one, and 2
		// once a blend texture joins, as the shader test below checks.
		EXPECT_EQ(c.Textured ? 1 : 0, D3D9Batch.SubKind);
	}
}

// The steps share one cache and build on each other, so each step sets back what the next must not
// inherit. Moving a step means checking which mode and switches are still in force.
TEST_F(D3D9StageBlend, BlendModeSettingsRewriteTheFrameBufferBlend)
{
	// Mode 0 into a target with alpha writes the alpha: ONE, ZERO.
	GraphicsSystem.Draw.TargetHasAlpha = 1;
	// AlphaBlending is still 0 here. Blending comes on only because of the target, and ONE with
	// ZERO stores the source unchanged, alpha included.
	D3D9DrawCache.BlendMode = 0;
	BuildForced(0);
	EXPECT_EQ((uint64_t)D3DBLEND_ONE, Render(D3DRS_SRCBLEND));
	EXPECT_EQ((uint64_t)D3DBLEND_ZERO, Render(D3DRS_DESTBLEND));
	EXPECT_EQ(1u, Render(D3DRS_ALPHABLENDENABLE));
	GraphicsSystem.Draw.TargetHasAlpha = 0;

	// Subtraction the device blends itself: reverse subtract.
	D3D9Device.NativeSubtract = 1;
	// The same mode without NativeSubtract gives INVDESTCOLOR, ZERO and ADD in the table above.
	// Here the device takes source times alpha away from the target.
	D3D9DrawCache.BlendMode = 3;
	BuildForced(0);
	EXPECT_EQ((uint64_t)D3DBLENDOP_REVSUBTRACT, Render(D3DRS_BLENDOP));
	EXPECT_EQ((uint64_t)D3DBLEND_SRCALPHA, Render(D3DRS_SRCBLEND));

	// Mode 32 maps the caller's factor codes.
	D3D9DrawCache.BlendMode = 32;
	// The codes are not Direct3D values: 4 and 5 come out as D3DBLEND_SRCALPHA (5) and
	// D3DBLEND_INVSRCALPHA (6), and operation code 0 comes out as D3DBLENDOP_ADD (1).
	const int32_t user[7] = {1, 4, 5, 0, 1, 1, 1};
	memcpy(D3D9DrawCache.UserBlend, user, sizeof(user));
	BuildForced(0);
	EXPECT_EQ((uint64_t)D3DBLEND_SRCALPHA, Render(D3DRS_SRCBLEND));
	EXPECT_EQ((uint64_t)D3DBLEND_INVSRCALPHA, Render(D3DRS_DESTBLEND));
	EXPECT_EQ((uint64_t)D3DBLENDOP_ADD, Render(D3DRS_BLENDOP));
	EXPECT_EQ((uint64_t)D3DBLENDOP_SUBTRACT, Render(D3DRS_BLENDOPALPHA));

	// Keeping the destination alpha: separate alpha ZERO, ONE, ADD.
	D3D9DrawCache.StageSwitch1 = 1;
	// Still mode 32. The alpha result is source times 0 plus target times 1, so the target's alpha
	// stays as it was while the colour blends as before.
	BuildForced(0);
	EXPECT_EQ(1u, Render(D3DRS_SEPARATEALPHABLENDENABLE));
	EXPECT_EQ((uint64_t)D3DBLEND_ZERO, Render(D3DRS_SRCBLENDALPHA));
	EXPECT_EQ((uint64_t)D3DBLEND_ONE, Render(D3DRS_DESTBLENDALPHA));

	// An alpha-test mode replaces the built test; -1 leaves it.
	D3D9DrawCache.StageSwitch1 = 0;
	// Untextured mode 0 builds no alpha test of its own, so the one seen below can only come from
	// AlphaTestMode and its parameter.
	D3D9DrawCache.BlendMode = 0;
	D3D9DrawCache.AlphaTestMode = D3DCMP_LESS;
	D3D9DrawCache.AlphaTestParam = 77;
	BuildForced(0);
	EXPECT_EQ(1u, Render(D3DRS_ALPHATESTENABLE));
	EXPECT_EQ((uint64_t)D3DCMP_LESS, Render(D3DRS_ALPHAFUNC));
	EXPECT_EQ(77u, Render(D3DRS_ALPHAREF));
}

// Shaders are used only when both GraphicsSystem.ShadersUsable and the builder's last argument
// allow it and no blend texture is set. The steps switch these conditions one at a time.
TEST_F(D3D9StageBlend, WithShadersTheBaseShaderOfTheKindIsSet)
{
	IDirect3DPixelShader9 *textured = nullptr, *untextured = nullptr;
	const DWORD code[] = {0xFFFF0200, 0x0000FFFF};
	D3D9_Dev_CreatePixelShader(code, &textured);
	D3D9_Dev_CreatePixelShader(code, &untextured);
	GraphicsSystem.ShadersUsable = 1;
	// Kind 3, stage switch 2 off, t 0 (texture alpha ignored): textured
	// shader ((3 x 2 + 0) x 2 + 1) x 2.
	D3D9BaseShaderObjects.Textured[((3 * 2 + 0) * 2 + 1) * 2] = textured;
	D3D9BaseShaderObjects.Untextured[3 * 2] = untextured;
	ClearCalls();
	D3D9DrawCache.BlendMode = 12;
	D3D9DrawCache.Texture = DrawTexture;
	BuildForced(1);
	// Comparing the whole list also checks that the shader is set exactly once.
	EXPECT_EQ(std::vector<uint64_t>({P(textured)}), Device.ValuesOf("SetPixelShader", {}));
	// Tag 1 marks a shader chosen by the builder, which D3D9_State_ResetPixelShader(1) leaves in
	// place.
	EXPECT_EQ(1, D3D9State.PixelShaderTag);
	EXPECT_EQ(P(DrawTexture), Texture(0));
	EXPECT_TRUE(Device.ValuesOf("SetTextureStageState", {0, D3DTSS_COLOROP}).empty())
		<< "stage operations are not sent in the shader form";
	EXPECT_TRUE(Device.ValuesOf("SetRenderState", {D3DRS_TEXTUREFACTOR}).empty());

	// Untextured; then without the shader switch the fixed stages take
	// over and the shader goes.
	ClearCalls();
	D3D9DrawCache.Texture = NULL;
	BuildForced(1);
	EXPECT_EQ(std::vector<uint64_t>({P(untextured)}), Device.ValuesOf("SetPixelShader", {}));
	ClearCalls();
	BuildForced(0);
	// One call with null, because the untextured shader was still set. In the first test nothing
	// was set, so there the same path sends no call.
	EXPECT_EQ(std::vector<uint64_t>({0}), Device.ValuesOf("SetPixelShader", {}));
	EXPECT_EQ((uint64_t)D3DTOP_MODULATE4X, Stage(0, D3DTSS_COLOROP));

	// A blend texture always takes the fixed stages.
	ClearCalls();
	D3D9DrawCache.Texture = DrawTexture;
	D3D9DrawCache.BlendTexture = BlendTexture;
	// Shaders are asked for and usable, yet none is set. The step before already removed the last
	// one, so there is nothing to clear either.
	BuildForced(1);
	EXPECT_TRUE(Device.ValuesOf("SetPixelShader", {}).empty());
	EXPECT_EQ(2, D3D9Batch.SubKind);
	// The table is emptied before the objects are released, so no entry is left pointing at a
	// shader that is gone.
	D3D9BaseShaderObjects = D3D9BaseShaderTable{};
	D3D9_Com_Release_Async(textured, 0);
	D3D9_Com_Release_Async(untextured, 0);
}

TEST_F(D3D9StageBlend, BlendGraphArrangementsBindTheirTextures)
{
	struct Case
	{
		int Type, SwitchB;
		// The stage each texture has to end up on. Type 1 with switch B moves the draw texture
		// from stage 1 to stage 2, because a stage is inserted between the two.
		int DrawStage, BlendStage;
	} cases[] = {{0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 2, 0}, {2, 0, 0, 1}};
	for (const Case &c : cases)
	{
		// The number reads as type and switch: 11 is type 1 with switch B on.
		SCOPED_TRACE(c.Type * 10 + c.SwitchB);
		ClearCalls();
		D3D9DrawCache.BlendMode = 1;
		D3D9DrawCache.Texture = DrawTexture;
		D3D9DrawCache.BlendTexture = BlendTexture;
		D3D9DrawCache.BlendGraphType = c.Type;
		D3D9DrawCache.BlendGraphParams[0] = 128;
		D3D9DrawCache.BlendGraphParams[1] = 200;
		D3D9DrawCache.TextureAlphaBlend = c.SwitchB;
		BuildForced(0);
		EXPECT_EQ(P(DrawTexture), Texture(c.DrawStage));
		EXPECT_EQ(P(BlendTexture), Texture(c.BlendStage));
		// The texture-only path binds the same arrangement.
		ClearCalls();
		D3D9DrawCache.TexturesChanged = 1;
		// Force is 0 again and only TexturesChanged is up, so a return of 0 means the texture-only
		// path ran.
		EXPECT_EQ(0, D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 0));
		EXPECT_EQ(0u, Device.CountOf("SetTextureStageState"));
		EXPECT_EQ(0u, Device.CountOf("SetRenderState"));
		// The path takes its own flag down. That is why the identical call that follows finds
		// nothing pending and returns -1.
		EXPECT_EQ(0, D3D9DrawCache.TexturesChanged);
		// Nothing asked for: nothing done.
		EXPECT_EQ(-1, D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 0));
	}
	// Cross-fade: the factor alpha is the ratio.
	D3D9DrawCache.BlendGraphType = 0;
	// The ratio becomes the top byte over a white colour: 0x40 gives 0x40FFFFFF, about a quarter
	// of the way between the two stage arguments.
	D3D9DrawCache.BlendGraphParams[0] = 0x40;
	BuildForced(0);
	EXPECT_EQ(0x40FFFFFFu, Render(D3DRS_TEXTUREFACTOR));
	EXPECT_EQ((uint64_t)D3DTOP_BLENDFACTORALPHA, Stage(1, D3DTSS_COLOROP));
}

// Range 1 is a hard edge made with the alpha test. The wider ranges blend, using a factor alpha
// and a stage 1 multiplier that is larger for the narrower ranges: 1 for 129, 2 for 65 and 4 for
// 64.
TEST_F(D3D9StageBlend, BorderWipeMapsTheBlendAlphaByRange)
{
	D3D9DrawCache.BlendMode = 1;
	D3D9DrawCache.Texture = DrawTexture;
	D3D9DrawCache.BlendTexture = BlendTexture;
	D3D9DrawCache.BlendGraphType = 1;
	struct Case
	{
		int Position, Range, SwitchB;
		// All ones in the stage operations marks hard-edge rows, where they are not compared.
		uint64_t AlphaTest, Reference, Stage0Op, Stage1Op, Factor;
		// Expected D3D9Batch.Suppress: 1 only in the row where a hard-edge wipe stands at position
		// 255.
		int Suppress;
	} cases[] = {
		{100, 1, 0, 1, 100, ~0ull, ~0ull, 0x00FFFFFF, 0},
		{0, 1, 1, 1, 1, ~0ull, ~0ull, 0x00FFFFFF, 0},
		{255, 1, 0, 1, 255, ~0ull, ~0ull, 0x00FFFFFF, 1},
		// e = 512 - 512 x 100 / 255 = 312: ADD, factor (312 - 256) x 255 / 256.
		{100, 129, 0, 0, 0, D3DTOP_ADD, D3DTOP_MODULATE, 0x37FFFFFF, 0},
		// e = 768 x 100 / 255 = 301: SUBTRACT, 255 - (195840 - 255 e) / 512.
		{100, 65, 0, 0, 0, D3DTOP_SUBTRACT, D3DTOP_MODULATE2X, (uint64_t)(255 - (195840 - 255 * 301) / 512) << 24 | 0xFFFFFF, 0},
		// e = 1280 x 10 / 255 = 50: ADD, (256 - 50) x 64 / 256.
		{10, 64, 0, 0, 0, D3DTOP_ADD, D3DTOP_MODULATE4X, (uint64_t)((256 - 50) * 64 / 256) << 24 | 0xFFFFFF, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Position * 1000 + c.Range);
		ClearCalls();
		D3D9DrawCache.BlendGraphParams[0] = c.Position;
		D3D9DrawCache.BlendGraphParams[1] = c.Range;
		D3D9DrawCache.TextureAlphaBlend = c.SwitchB;
		BuildForced(0);
		EXPECT_EQ(c.AlphaTest, Render(D3DRS_ALPHATESTENABLE));
		if (c.AlphaTest)
		{
			EXPECT_EQ(c.Reference, Render(D3DRS_ALPHAREF));
			EXPECT_EQ((uint64_t)D3DCMP_GREATEREQUAL, Render(D3DRS_ALPHAFUNC));
			EXPECT_EQ(0u, Render(D3DRS_ALPHABLENDENABLE));
		}
		else
		{
			EXPECT_EQ(1u, Render(D3DRS_ALPHABLENDENABLE));
			EXPECT_EQ(c.Stage0Op, Stage(0, D3DTSS_ALPHAOP));
			EXPECT_EQ(c.Stage1Op, Stage(1, D3DTSS_ALPHAOP));
		}
		// Checked for both forms: the hard edge needs no factor alpha, so its top byte is 0.
		EXPECT_EQ(c.Factor, Render(D3DRS_TEXTUREFACTOR));
		EXPECT_EQ(c.Suppress, D3D9Batch.Suppress);
	}
}

TEST_F(D3D9StageBlend, CallerRecordsKeepWhatTheyLeaveAndCompareStages)
{
	// A record from the caller bypasses the draw cache. In its blend fields -1 means "leave the
	// device as it is", while in TextureFactor it means white.
	D3D9StageBlendRecord record = {};
	record.TextureFactor = -1;
	record.SrcBlend = -1;
	record.DestBlend = D3DBLEND_ONE;
	record.BlendOp = record.SrcBlendAlpha = record.DestBlendAlpha = record.BlendOpAlpha = -1;
	record.StageCount = 4;
	// In each entry the alpha arguments and operation come before the colour ones. The fourth
	// stage is filled too, so that the cut at stage 1 has something to leave out.
	for (int n = 0; n < 4; n++)
		record.Stages[n] = D3D9StageBlendEntry{NULL, n, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE,
		                                       D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE};
	record.Stages[1].AlphaOp = D3DTOP_DISABLE;
	record.Stages[0].Texture = DrawTexture;
	// Stale textures in the mirror above what the record uses.
	for (int n = 2; n < 6; n++)
		D3D9State.Blend.Stages[n].Texture = BlendTexture;
	// Not forced, so only what differs from the mirror is sent.
	ASSERT_EQ(0, D3D9_BuildAndApplyStageBlend(&record, 0, 0, 0));
	EXPECT_EQ(0xFFFFFFFFu, Render(D3DRS_TEXTUREFACTOR)) << "a factor of -1 is opaque white";
	EXPECT_TRUE(Device.ValuesOf("SetRenderState", {D3DRS_SRCBLEND}).empty());
	EXPECT_EQ((uint64_t)D3DBLEND_ONE, Render(D3DRS_DESTBLEND));
	// Stage 1 disables alpha: stages 2 and 3 are not applied, and the
	// textures above stage 1 are unbound.
	EXPECT_EQ((uint64_t)D3DTOP_MODULATE, Stage(1, D3DTSS_COLOROP));
	EXPECT_EQ(~0ull, Stage(2, D3DTSS_COLOROP));
	// The expected 0 is a recorded unbind. All ones would mean the stale texture had been left on
	// the device.
	for (int n = 2; n < 6; n++)
		EXPECT_EQ(0u, Texture(n)) << n;
	EXPECT_EQ(P(DrawTexture), Texture(0));
	// Stages 0-3 also bind the vertex samplers.
	EXPECT_EQ(P(DrawTexture), Texture(D3DVERTEXTEXTURESAMPLER0));

	// Applied again unchanged: nothing is sent.
	ClearCalls();
	D3D9_BuildAndApplyStageBlend(&record, 0, 0, 0);
	EXPECT_EQ(0u, Device.CountOf("SetTextureStageState"));
	EXPECT_EQ(0u, Device.CountOf("SetTexture"));
	EXPECT_EQ(0u, Device.CountOf("SetRenderState"));

	// With a shadow map in use all four stages are applied.
	ClearCalls();
	GraphicsSystem.Draw.ShadowMapSlotCount = 1;
	// Stage 1 still disables alpha, which would cut the chain as before. The new colour operation
	// on stage 2 makes it visible that it is applied anyway.
	record.Stages[2].ColorOp = D3DTOP_ADD;
	D3D9_BuildAndApplyStageBlend(&record, 0, 0, 0);
	GraphicsSystem.Draw.ShadowMapSlotCount = 0;
	EXPECT_EQ((uint64_t)D3DTOP_ADD, Stage(2, D3DTSS_COLOROP));

	// Without a device: -1.
	D3D9Platform.Device = NULL;
	EXPECT_EQ(-1, D3D9_BuildAndApplyStageBlend(&record, 0, 0, 0));
	// Attached again because TearDown releases the two textures before it detaches the device.
	D3D9Platform.Device = &Device;
}

TEST_F(D3D9StageBlend, TableRecordsHaveTheirStages)
{
	struct Case
	{
		// T is the texture-alpha case that the first test's comments call t. Arrangement 0 has no
		// blend texture.
		int Kind, Arrangement, Modulation, Blending, T;
		int Stages;
	} cases[] = {
		{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 2}, {4, 0, 1, 1, 1, 2}, {4, 0, 0, 1, 1, 1},
		{6, 0, 0, 1, 0, 2}, {0, 1, 1, 1, 0, 3}, {0, 2, 1, 1, 0, 2}, {0, 2, 1, 1, 1, 3}, {0, 3, 1, 1, 0, 3},
	};
	for (const Case &c : cases)
	{
		// Left uninitialised on purpose of the check: the stage count read below must be written
		// by the builder itself.
		D3D9StageBlendRecord record;
		D3D9_StageBlend_BuildTableRecord(&record, c.Kind, c.Arrangement, c.Modulation, c.Blending, c.T);
		EXPECT_EQ(c.Stages, record.StageCount) << c.Kind << c.Arrangement << c.Modulation << c.Blending << c.T;
	}
	// Border wipe with t 1: the inserted stage scales the alpha by the
	// specular white; the draw texture moves to stage 2.
	D3D9StageBlendRecord wipe;
	// Arrangement 2 is the wipe that the draw cache selects with BlendGraphType 1.
	D3D9_StageBlend_BuildTableRecord(&wipe, 0, 2, 1, 1, 1);
	EXPECT_EQ(D3DTA_SPECULAR, wipe.Stages[1].AlphaArg1);
	EXPECT_EQ(D3DTOP_MODULATE, wipe.Stages[2].ColorOp);
	EXPECT_EQ(D3DTA_TEXTURE, wipe.Stages[2].ColorArg1);
}

} // namespace
