// The device-state cache on a fake device: compare, then flush and send;
// the force flag; failed calls left unknown; the shader-constant register
// map of the setters; lights, samplers, stages, targets, shaders and the
// re-send of everything.

#include "D3D9TestUtil.h"

#include <math.h>

#include <functional>

namespace
{

// Floats are recorded as their bit patterns in the low 32 bits. Copying the bytes reads them back
// without a numeric conversion.
float FloatOf(uint64_t bits)
{
	uint32_t value = (uint32_t)bits;
	float f;
	memcpy(&f, &value, sizeof(f));
	return f;
}

// Fills the matrix row by row. It needs exactly sixteen values, as the count is not checked and
// elements not given stay uninitialised.
FloatMatrix Matrix(std::initializer_list<float> values)
{
	FloatMatrix m;
	float *out = &m.m[0][0];
	for (float v : values)
		*out++ = v;
	return m;
}

// Fixture for the device-state cache. Tests call setters and then read the calls the fake device
// recorded, while FlushCount tells how often batched drawing was sent first. The view matrix is
// saved because the light tests overwrite the global one.
class D3D9StateCache : public D3D9FakeTest
{
protected:
	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		SavedView = GraphicsSystem.Transform.ViewF;
		AttachDevice();
		// Drops whatever attaching the device sent, so that counts start from zero.
		ClearCalls();
	}

	void TearDown() override
	{
		GraphicsSystem.Transform.ViewF = SavedView;
		D3D9FakeTest::TearDown();
	}

	FloatMatrix SavedView;

	// Static and returned by value, so each caller may change its copy.
	static FloatMatrix Identity(void)
	{
		return Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
	}

	// The values sent for a render state, in order.
	std::vector<uint64_t> RenderStates(D3DRENDERSTATETYPE state) const
	{
		std::vector<uint64_t> values;
		for (const FakeD3D9Call &call : Device.CallsOf("SetRenderState"))
			if (call.Values[0] == (uint64_t)state)
				values.push_back(call.Values[1]);
		return values;
	}

	std::vector<uint64_t> SamplerStates(DWORD sampler, D3DSAMPLERSTATETYPE type) const
	{
		std::vector<uint64_t> values;
		// The recorded values are sampler, type and value, in the order of the device method's
		// parameters.
		for (const FakeD3D9Call &call : Device.CallsOf("SetSamplerState"))
			if (call.Values[0] == sampler && call.Values[1] == (uint64_t)type)
				values.push_back(call.Values[2]);
		return values;
	}

	// The four floats the device last got for a register of a float
	// constant kind ("SetVertexShaderConstantF" or the pixel form); empty
	// when it got none.
	std::vector<float> Register(const char *method, int reg) const
	{
		// One call can write many registers, so the search looks for a range that contains the
		// register, not one that starts at it. It runs from the newest call backwards because a
		// later write overrides an earlier one.
		std::vector<FakeD3D9Call> calls = Device.CallsOf(method);
		for (size_t n = calls.size(); n-- > 0;)
		{
			const std::vector<uint64_t> &v = calls[n].Values;
			// The recorded values are first register, register count, then four floats for each
			// register. For a write of four registers from 94, register 97 starts at value 2 + 3 x
			// 4 = 14.
			int start = (int)v[0], count = (int)v[1];
			if (reg >= start && reg < start + count)
			{
				std::vector<float> values;
				for (int k = 0; k < 4; k++)
					values.push_back(FloatOf(v[2 + (reg - start) * 4 + k]));
				return values;
			}
		}
		// An empty list lets a test tell "never written" from a register written with zeros.
		return {};
	}

	std::vector<float> Vs(int reg) const
	{
		return Register("SetVertexShaderConstantF", reg);
	}

	// Vertex and pixel constants are separate register files: the same number in Vs and Ps means
	// different registers.
	std::vector<float> Ps(int reg) const
	{
		return Register("SetPixelShaderConstantF", reg);
	}

	// The last value a vertex-shader boolean register got; -1 for none.
	int VsBool(int reg) const
	{
		// Same backward search as for the floats, but a boolean register takes one value, so the
		// offset is not multiplied by four.
		std::vector<FakeD3D9Call> calls = Device.CallsOf("SetVertexShaderConstantB");
		for (size_t n = calls.size(); n-- > 0;)
		{
			const std::vector<uint64_t> &v = calls[n].Values;
			if (reg >= (int)v[0] && reg < (int)(v[0] + v[1]))
				return (int)v[2 + reg - v[0]];
		}
		return -1;
	}
};

// One setter with a fixed argument, the render state it drives and the value the device should
// receive.
struct SetterCase
{
	const char *Name;
	std::function<int()> Set;
	D3DRENDERSTATETYPE State;
	// May differ from the setter's argument, as the cache has codes of its own for some states.
	DWORD DeviceValue;
};

TEST_F(D3D9StateCache, ASetterSendsAChangeOnceAfterTheFlushAndAlwaysWhileForced)
{
	// Floats travel as bit patterns: a fog density of 0.5 arrives as 0x3F000000, while the depth
	// bias setter is given such a pattern directly.
	const SetterCase cases[] = {
		{"Z switch", [] { return D3D9_State_SetZEnable(1); }, D3DRS_ZENABLE, TRUE},
		{"Z write", [] { return D3D9_State_SetZWriteEnable(1); }, D3DRS_ZWRITEENABLE, TRUE},
		{"Z comparison", [] { return D3D9_State_SetZFunc(D3DCMP_LESSEQUAL); }, D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
		{"depth bias", [] { return D3D9_State_SetDepthBias(0x3F000000); }, D3DRS_DEPTHBIAS, 0x3F000000},
		{"fill mode", [] { return D3D9_State_SetFillMode(D3DFILL_WIREFRAME); }, D3DRS_FILLMODE, D3DFILL_WIREFRAME},
		{"cull mode", [] { return D3D9_State_SetCullMode(2); }, D3DRS_CULLMODE, D3DCULL_CW},
		{"shade mode", [] { return D3D9_State_SetShadeMode(D3DSHADE_GOURAUD); }, D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
		{"specular", [] { return D3D9_State_SetSpecularEnable(1); }, D3DRS_SPECULARENABLE, TRUE},
		{"diffuse from the vertex", [] { return D3D9_State_SetUseVertexDiffuseColor(1); },
		 D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
		{"specular from the vertex", [] { return D3D9_State_SetUseVertexSpecularColor(1); },
		 D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
		{"fog colour", [] { return D3D9_State_SetFogColor(0x80FF0000); }, D3DRS_FOGCOLOR, 0x80FF0000},
		{"fog vertex mode", [] { return D3D9_State_SetFogVertexMode(D3DFOG_EXP2); }, D3DRS_FOGVERTEXMODE, D3DFOG_EXP2},
		{"fog density", [] { return D3D9_State_SetFogDensity(0.5f); }, D3DRS_FOGDENSITY, 0x3F000000},
	};
	for (const SetterCase &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ClearCalls();
		// Two calls with one value: the first differs from the cache, flushes and sends, the
		// second finds the value known and does neither.
		EXPECT_EQ(0, c.Set());
		EXPECT_EQ(0, c.Set());
		EXPECT_EQ(std::vector<uint64_t>({c.DeviceValue}), RenderStates(c.State));
		EXPECT_EQ(1, FlushCount());
		// Forcing sends the value although the cache already holds it. The flush count has to stay
		// at 1, because re-sending known states changes nothing for geometry that is still
		// batched.
		D3D9State.Force = 1;
		EXPECT_EQ(0, c.Set());
		D3D9State.Force = 0;
		EXPECT_EQ(2u, RenderStates(c.State).size());
		EXPECT_EQ(1, FlushCount()) << "forced sends draw nothing";
	}
}

// Collects the setters that depart from the pattern of the test above, each with its own rule for
// flushing or caching.
TEST_F(D3D9StateCache, SettersThatNeverFlushOrAlwaysDo)
{
	// Z mode 2 is cached as it is but turns Z off.
	D3D9_State_SetZEnable(2);
	// The cache keeps the caller's 2 and not the FALSE that was sent, so 2 and 0 stay
	// distinguishable although both turn Z off.
	EXPECT_EQ(2, D3D9State.ZEnable);
	EXPECT_EQ(std::vector<uint64_t>({FALSE}), RenderStates(D3DRS_ZENABLE));

	// Lighting draws nothing first and refreshes the shader selection.
	ClearCalls();
	int32_t usable = GraphicsSystem.ShadersUsable;
	GraphicsSystem.ShadersUsable = 1;
	// A marker that the recomputation overwrites. If it were still -1 afterwards, the setter would
	// not have refreshed the shader selection.
	D3D9ShaderUse.ManyLights = -1;
	EXPECT_EQ(0, D3D9_State_SetLighting(1));
	GraphicsSystem.ShadersUsable = usable;
	EXPECT_EQ(0, FlushCount());
	EXPECT_EQ(0, D3D9ShaderUse.ManyLights) << "the use indexes were computed again";
	EXPECT_EQ(1, D3D9State.Changed);

	// The fog switch draws what is batched even while forced.
	ClearCalls();
	D3D9State.Force = 1;
	D3D9_State_SetFogEnable(1);
	D3D9State.Force = 0;
	EXPECT_EQ(1, FlushCount());
	// The switch also goes to the vertex shaders, in boolean register 3.
	EXPECT_EQ(1, VsBool(3));

	// The ambient colour is sent every time.
	ClearCalls();
	// The same colour twice gives two sends and two flushes, so this setter must not be counted on
	// to drop repeats.
	D3D9_State_SetAmbient(0xFF102030);
	D3D9_State_SetAmbient(0xFF102030);
	EXPECT_EQ(2u, RenderStates(D3DRS_AMBIENT).size());
	EXPECT_EQ(2, FlushCount());

	// Buffers and shaders never flush.
	ClearCalls();
	// Made-up addresses are enough here, as the test only looks at which calls reach the fake
	// device.
	D3D9_State_SetVertexBuffer((IDirect3DVertexBuffer9 *)(uintptr_t)0x100, 28);
	D3D9_State_SetIndexBuffer((IDirect3DIndexBuffer9 *)(uintptr_t)0x200);
	D3D9_State_SetVertexShader((IDirect3DVertexShader9 *)(uintptr_t)0x300, 0);
	D3D9_State_SetPixelShader((IDirect3DPixelShader9 *)(uintptr_t)0x400, 0);
	EXPECT_EQ(0, FlushCount());
	EXPECT_EQ(1u, Device.CountOf("SetStreamSource"));
	EXPECT_EQ(1u, Device.CountOf("SetIndices"));
	// No objects stand behind the made-up shader pointers, so they leave the cache before
	// tear-down.
	D3D9State.VertexShader = NULL;
	D3D9State.PixelShader = NULL;
}

// A refused call must leave the cached value unknown. If the cache kept the new value, the next
// identical set would be skipped and the device would stay in the old state.
TEST_F(D3D9StateCache, AFailedCallIsSentAgainByTheNextSet)
{
	IDirect3DSurface9 *target = &Device.BackBuffer;
	D3DVIEWPORT9 viewport = {0, 0, 64, 32, 0.0f, 1.0f};
	MaterialParams material = {};
	// One non-zero member makes this material differ from a zeroed one, so the first set has
	// something to send.
	material.Diffuse.r = 1.0f;
	struct Case
	{
		const char *Name;
		const char *Method;
		std::function<void()> Set;
	};
	// The anisotropy and draw-mode rows send to several samplers in one set. There a single
	// refused call among many must be enough to have the set sent again.
	const Case cases[] = {
		{"render state", "SetRenderState", [] { D3D9_State_SetZFunc(D3DCMP_GREATER); }},
		{"sampler state", "SetSamplerState", [] { D3D9_State_SetTextureAddressU(D3DTADDRESS_MIRROR, 2); }},
		{"render target", "SetRenderTarget", [&] { D3D9_State_SetRenderTarget(target, 1); }},
		{"viewport", "SetViewport", [&] { D3D9_State_SetViewport(&viewport); }},
		{"material", "SetMaterial", [&] { D3D9_State_SetMaterial(&material); }},
		{"vertex shader", "SetVertexShader",
		 [] { D3D9_State_SetVertexShader((IDirect3DVertexShader9 *)(uintptr_t)0x500, 0); }},
		{"anisotropy", "SetSamplerState", [] { D3D9_State_SetMaxAnisotropy(4, -1); }},
		{"draw mode", "SetSamplerState", [] { D3D9_State_SetDrawMode(ZQ_D3D9_DRAWMODE_LINEAR); }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ClearCalls();
		bool failed = false;
		// Fails only the first call of the method and lets later ones through. The function refers
		// to locals of this loop pass, so it is removed before the pass ends.
		Device.FailIf = [&](const FakeD3D9Call &call) {
			if (call.Method != c.Method || failed)
				return false;
			failed = true;
			return true;
		};
		c.Set();
		size_t first = Device.CountOf(c.Method);
		// Guards the row itself: without a refused call the counts below would prove nothing.
		ASSERT_TRUE(failed);
		// The cache does not claim what the device refused.
		c.Set();
		size_t second = Device.CountOf(c.Method);
		EXPECT_GT(second, first);
		c.Set();
		EXPECT_EQ(second, Device.CountOf(c.Method)) << "known again after the call went through";
		Device.FailIf = nullptr;
	}
	D3D9State.VertexShader = NULL;
}

TEST_F(D3D9StateCache, AFailedViewportIsLoggedAndKeepsTheOneBefore)
{
	// Gives the cache a known rectangle to fall back on before the failure.
	D3D9_State_SetViewportRect(0, 0, 320, 240);
	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "SetViewport"; };
	size_t mark = TestLog_Mark();
	// The setter still returns 0, so a caller learns of the failure from the log and not from the
	// result.
	EXPECT_EQ(0, D3D9_State_SetViewportRect(10, 10, 20, 20));
	// The message is compared byte for byte, with the device's result code in lower-case
	// hexadecimal.
	EXPECT_EQ("ビューポートのセットに失敗しました ErrorCode 8876086c\n", TestLog_Since(mark));
	EXPECT_EQ(320u, D3D9State.Viewport.Width);
	Device.FailIf = nullptr;
	// Even the viewport cached before is sent again: the device's is unknown.
	ClearCalls();
	// The size equals the cached one, so an ordinary comparison would skip it. It is sent because
	// the failure left a mark that the device's viewport is unknown.
	D3D9_State_SetViewportRect(0, 0, 320, 240);
	EXPECT_EQ(1u, Device.CountOf("SetViewport"));
}

TEST_F(D3D9StateCache, RectanglesEndAnOpenSceneFirst)
{
	// Stands for a scene begun by earlier drawing.
	D3D9Platform.SceneOpen = 1;
	D3D9_State_SetViewportRect(0, 0, 100, 50);
	ASSERT_GE(Device.Calls.size(), 2u);
	// The order is the point: the scene has to be closed before the rectangle changes.
	EXPECT_EQ("EndScene", Device.Calls[0].Method);
	EXPECT_EQ("SetViewport", Device.Calls[1].Method);
	// Position and size are followed by the depth range 0 to 1, which the rectangle form fills in
	// itself.
	EXPECT_EQ(std::vector<uint64_t>({0, 0, 100, 50, FakeD3D9_FloatBits(0.0f), FakeD3D9_FloatBits(1.0f)}),
	          Device.Calls[1].Values);
	EXPECT_EQ(0, D3D9Platform.SceneOpen);
	// Opened again, because the viewport call closed it.
	D3D9Platform.SceneOpen = 1;
	RECT scissor = {1, 2, 3, 4};
	D3D9_State_SetScissorRect(&scissor);
	// The calls were not cleared in between, so this counts one EndScene for each rectangle
	// setter.
	EXPECT_EQ(2u, Device.CountOf("EndScene"));
	EXPECT_EQ(0, D3D9Platform.SceneOpen);
}

TEST_F(D3D9StateCache, MatricesFogAndVertexColourInTheirRegisters)
{
	// Sixteen different values show the transposition: each register gets a column of the matrix,
	// so 94 holds 1, 5, 9, 13 and 97 holds the fourth column.
	FloatMatrix world = Matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
	D3D9_State_SetWorldMatrix(&world);
	EXPECT_EQ(std::vector<float>({1, 5, 9, 13}), Vs(94));
	EXPECT_EQ(std::vector<float>({4, 8, 12, 16}), Vs(97));
	FloatMatrix view = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1});
	D3D9_State_SetViewMatrix(&view);
	// The translation 7, 8, 9 sits in the last row of the matrix and lands in the fourth component
	// of registers 6 to 8. Register 9 keeps 0, 0, 0, 1.
	EXPECT_EQ(std::vector<float>({1, 0, 0, 7}), Vs(6));
	EXPECT_EQ(std::vector<float>({0, 0, 0, 1}), Vs(9));
	// One for each matrix: the fixed pipeline gets them as well as the shader registers.
	EXPECT_EQ(2u, Device.CountOf("SetTransform"));
	EXPECT_EQ(0, FlushCount()) << "matrices never flush";

	D3D9_State_SetFogDensity(0.25f);
	// Linear fog is prepared as end / (end - start) = 30 / 20 = 1.5 and -1 / (end - start) =
	// -0.05. At distance 20 a shader can form 1.5 - 20 x 0.05 = 0.5 without a division.
	D3D9_State_SetFogStartEnd(10.0f, 30.0f);
	std::vector<float> fog = Vs(10);
	ASSERT_EQ(4u, fog.size());
	EXPECT_FLOAT_EQ(1.5f, fog[0]);
	EXPECT_FLOAT_EQ(-0.05f, fog[1]);
	EXPECT_FLOAT_EQ(0.25f, fog[2]);
	EXPECT_EQ(0x402DF854u, (uint32_t)FakeD3D9_FloatBits(fog[3]));

	// The packed colour is split into red, green, blue and alpha from 0 to 1: 0x33 / 255 is 0.2.
	D3D9_State_SetFogColor(0xFF336699);
	std::vector<float> color = Ps(8);
	ASSERT_EQ(4u, color.size());
	EXPECT_FLOAT_EQ(0x33 / 255.0f, color[0]);
	EXPECT_FLOAT_EQ(0x99 / 255.0f, color[2]);
	EXPECT_FLOAT_EQ(1.0f, color[3]);

	// Register 43 holds both switches, diffuse in the first component and specular in the second.
	// Setting one has to carry the other along, as the second step shows.
	D3D9_State_SetUseVertexSpecularColor(1);
	EXPECT_EQ(std::vector<float>({0, 1, 0, 0}), Vs(43));
	D3D9_State_SetUseVertexDiffuseColor(1);
	EXPECT_EQ(std::vector<float>({1, 1, 0, 0}), Vs(43));

	// The fog mode's switches only reach shaders that are in use.
	D3D9_State_SetFogVertexMode(D3DFOG_LINEAR);
	// No write at all, which is different from a write of 0.
	EXPECT_EQ(-1, VsBool(0));
	GraphicsSystem.ShadersUsable = 1;
	D3D9_State_SetFogVertexMode(D3DFOG_EXP);
	// The modes have a boolean each and the setter writes them together, so EXP turns register 1
	// on and registers 0 and 2 off.
	EXPECT_EQ(0, VsBool(0));
	EXPECT_EQ(1, VsBool(1));
	EXPECT_EQ(0, VsBool(2));
	EXPECT_EQ(1, VsBool(3));
}

TEST_F(D3D9StateCache, MaterialAndAmbientInTheirRegisters)
{
	// These further material values live outside MaterialParams, yet they go into the same
	// register as the power and count when the cache compares materials.
	GraphicsSystem.Draw.MaterialExtra[0] = 0.5f;
	GraphicsSystem.Draw.MaterialExtra[1] = 0.25f;
	MaterialParams material = {};
	material.Diffuse = FloatColor{0.1f, 0.2f, 0.3f, 0.4f};
	material.Ambient = FloatColor{0.5f, 0.5f, 0.5f, 1.0f};
	material.Specular = FloatColor{0.9f, 0.8f, 0.7f, 0.6f};
	material.Emissive = FloatColor{0.1f, 0.1f, 0.1f, 0.0f};
	material.Power = 20.0f;
	D3D9_State_SetMaterial(&material);
	EXPECT_EQ(std::vector<float>({0.1f, 0.2f, 0.3f, 0.4f}), Vs(11));
	EXPECT_EQ(std::vector<float>({0.9f, 0.8f, 0.7f, 0.6f}), Ps(3));
	// Power first, then the further values.
	EXPECT_EQ(std::vector<float>({20.0f, 0.5f, 0.25f, 0.0f}), Vs(13));
	// An equal material with other further values is a change.
	EXPECT_EQ(0, D3D9_State_SetMaterial(&material));
	EXPECT_EQ(1u, Device.CountOf("SetMaterial"));
	// The material struct is untouched. Only this change makes the next call a real one.
	GraphicsSystem.Draw.MaterialExtra[2] = 1.0f;
	D3D9_State_SetMaterial(&material);
	EXPECT_EQ(2u, Device.CountOf("SetMaterial"));

	// The register holds ambient times material ambient plus emissive: for red 0x80 / 255 x 0.5 +
	// 0.1, about 0.351. The shaders receive the finished sum, so a change of either the material
	// or the ambient colour has to rewrite it.
	D3D9_State_SetAmbient(0xFF804020);
	std::vector<float> global = Vs(1);
	ASSERT_EQ(4u, global.size());
	EXPECT_FLOAT_EQ(0x80 / 255.0f * 0.5f + 0.1f, global[0]);
	EXPECT_FLOAT_EQ(0x20 / 255.0f * 0.5f + 0.1f, global[2]);
	EXPECT_FLOAT_EQ(1.0f, global[3]);
	// The pixel shaders get the same sum under the same register number.
	EXPECT_EQ(global, Ps(1));

	// An enabled light's ambient times the material's, in three places.
	LightParams light = {};
	light.Type = D3DLIGHT_DIRECTIONAL;
	light.Ambient = FloatColor{0.4f, 0.6f, 0.8f, 1.0f};
	D3D9_State_SetLightState(1, &light);
	D3D9_State_SetLightEnable(1, 1);
	// Light ambient 0.4, 0.6, 0.8 times material ambient 0.5. Halving a float is exact, so the
	// products can be compared without a tolerance.
	std::vector<float> product = {0.2f, 0.3f, 0.4f, 1.0f};
	// For light 1 the three places are vertex register 25 and pixel registers 14 and 43. The
	// blocks have seven, three and seven registers for each light.
	EXPECT_EQ(product, Vs(14 + 7 + 4));
	EXPECT_EQ(product, Ps(9 + 3 + 2));
	EXPECT_EQ(product, Ps(32 + 7 + 4));
	// The further values are global, so they are cleared by hand to keep them from later tests.
	GraphicsSystem.Draw.MaterialExtra[0] = GraphicsSystem.Draw.MaterialExtra[1] = 0.0f;
	GraphicsSystem.Draw.MaterialExtra[2] = 0.0f;
}

TEST_F(D3D9StateCache, TheLightBlockInViewSpace)
{
	GraphicsSystem.ShadersUsable = 1;
	// A view that only moves by 10, 20, 30 makes it easy to see which light vectors take the
	// translation.
	GraphicsSystem.Transform.ViewF = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
	LightParams spot = {};
	spot.Type = D3DLIGHT_SPOT;
	spot.Position = FloatVector{1, 2, 3};
	spot.Direction = FloatVector{0, 0, 1};
	spot.Diffuse = FloatColor{1, 0.5f, 0.25f, 1};
	spot.Range = 3.0f;
	spot.Falloff = 1.0f;
	spot.Attenuation0 = 0.5f;
	spot.Attenuation1 = 0.25f;
	spot.Attenuation2 = 0.125f;
	spot.Theta = 1.0f;
	spot.Phi = 2.0f;
	EXPECT_EQ(0, D3D9_State_SetLightState(2, &spot));
	// Light 2 starts at vertex register 28 and pixel register 46, seven registers for each light
	// before it.
	int vs = 14 + 7 * 2, ps = 32 + 7 * 2;
	EXPECT_EQ(std::vector<float>({11, 22, 33, 1}), Vs(vs)) << "position with the translation";
	EXPECT_EQ(std::vector<float>({0, 0, 1, 0}), Vs(vs + 1)) << "direction without it";
	EXPECT_EQ(std::vector<float>({1, 0.5f, 0.25f, 1}), Ps(ps + 2));
	// A second, shorter pixel block starts at register 9 with three registers for each light, so
	// light 2 has its diffuse colour at 15.
	EXPECT_EQ(std::vector<float>({1, 0.5f, 0.25f, 1}), Ps(9 + 3 * 2));
	// The range is stored squared, 3 x 3 = 9, which lets a shader compare it with a squared
	// distance. Falloff and the first two attenuation factors follow.
	EXPECT_EQ(std::vector<float>({9, 1, 0.5f, 0.25f}), Vs(vs + 5));
	// The third attenuation factor, the cosine of half phi, and 1 / (cos(theta / 2) - cos(phi /
	// 2)), here about 2.96. The last is the scale from the outer cone to the inner one.
	std::vector<float> cone = Ps(ps + 6);
	ASSERT_EQ(4u, cone.size());
	EXPECT_FLOAT_EQ(0.125f, cone[0]);
	EXPECT_NEAR(cosf(1.0f), cone[1], 1e-6f);
	EXPECT_NEAR(1.0f / (cosf(0.5f) - cosf(1.0f)), cone[2], 1e-4f);
	// Registers 11 and 12 for light 2. The point light below sets the first of the pair but not
	// the second, so the second one marks a spot light.
	EXPECT_EQ(1, VsBool(5 + 3 * 2));
	EXPECT_EQ(1, VsBool(6 + 3 * 2));

	// Theta equal to phi would divide by nothing: the cone's third value
	// is 100000.
	spot.Theta = spot.Phi = 0.75f;
	// Light 5 has its pixel block at 32 + 35 = 67, and the cone register is six further.
	D3D9_State_SetLightState(5, &spot);
	EXPECT_EQ(100000.0f, Ps(32 + 7 * 5 + 6)[2]);
	EXPECT_TRUE(Vs(14 + 7 * 5).empty()) << "lights 4 and 5 reach the pixel shaders only";

	// A point light is no spot light; light 6 and up only reach the device.
	LightParams point = spot;
	// Copied from the spot light with its cone angles, so only the type can make the difference.
	point.Type = D3DLIGHT_POINT;
	D3D9_State_SetLightState(0, &point);
	EXPECT_EQ(1, VsBool(5));
	EXPECT_EQ(0, VsBool(6));
	// Remembered so that light 6 can be shown to add no shader constants at all.
	size_t writes = Device.CountOf("SetPixelShaderConstantF");
	D3D9_State_SetLightState(6, &point);
	EXPECT_EQ(writes, Device.CountOf("SetPixelShaderConstantF"));
	// Lights 2, 5, 0 and 6 were set, and each of them reached the fixed pipeline, including those
	// the shaders do not get.
	EXPECT_EQ(4u, Device.CountOf("SetLight"));

	// A new view matrix moves the lights' positions and directions with it.
	GraphicsSystem.Transform.ViewF = Identity();
	// The global view and the argument are given the same matrix, so the result is the same
	// whichever of them is used.
	FloatMatrix view = Identity();
	D3D9_State_SetViewMatrix(&view);
	// Light 2 was set while the translation was in force. With the identity its position returns
	// to 1, 2, 3, without SetLightState being called again.
	EXPECT_EQ(std::vector<float>({1, 2, 3, 1}), Vs(vs));
	EXPECT_EQ(std::vector<float>({1, 2, 3, 1}), Ps(ps));
}

TEST_F(D3D9StateCache, TheHighestEnabledLightFollowsTheSwitches)
{
	GraphicsSystem.ShadersUsable = 1;
	struct Step
	{
		// Highest is the expected index after the step.
		int Index, Enable, Highest;
	};
	// Turning off light 5 falls back to 3, and not to 4, as the search has to skip lights that are
	// off. The last steps show that 0 is the answer both for light 0 alone and for no light on.
	const Step steps[] = {{0, 1, 0}, {3, 1, 3}, {5, 1, 5}, {5, 0, 3}, {3, 0, 0}, {0, 0, 0}, {0, 0, 0}};
	for (const Step &s : steps)
	{
		EXPECT_EQ(0, D3D9_State_SetLightEnable(s.Index, s.Enable));
		EXPECT_EQ(s.Highest, D3D9State.HighestEnabledLight) << s.Index << " " << s.Enable;
	}
	// Boolean register 13 is the switch of light 3: the switches start at 4 and are three apart.
	EXPECT_EQ(0, VsBool(4 + 3 * 3));
	// The repeated last step is sent too, so the setter does not compare with the cache.
	EXPECT_EQ(7u, Device.CountOf("LightEnable"));
	EXPECT_EQ(7, FlushCount()) << "the light switch always flushes";
	// Light 5 has no shader switch of its own.
	EXPECT_EQ(-1, VsBool(4 + 3 * 5));
}

// The level is kept within 1 to 16. With sampler -1 it goes to the samplers of the stages in use
// and not to all sixteen, so a larger stage count later needs the level sent again.
TEST_F(D3D9StateCache, AnisotropyIsClampedAndSentToTheStagesInUse)
{
	EXPECT_EQ(0, D3D9_State_SetMaxAnisotropy(0, -1));
	EXPECT_EQ(1, D3D9State.AllSamplersAnisotropy);
	for (DWORD sampler = 0; sampler < 4; sampler++)
		EXPECT_EQ(std::vector<uint64_t>({1}), SamplerStates(sampler, D3DSAMP_MAXANISOTROPY));
	EXPECT_TRUE(SamplerStates(4, D3DSAMP_MAXANISOTROPY).empty());
	// With six stages, the next level also has to reach sampler 5, which the first call left out.
	D3D9State.LastBlendStageCount = 6;
	D3D9_State_SetMaxAnisotropy(100, -1);
	EXPECT_EQ(16, D3D9State.AllSamplersAnisotropy);
	EXPECT_EQ(std::vector<uint64_t>({16}), SamplerStates(5, D3DSAMP_MAXANISOTROPY));
	EXPECT_EQ(2, FlushCount());

	// One sampler: no flush, and the samplers differ from then on.
	D3D9_State_SetMaxAnisotropy(2, 7);
	EXPECT_EQ(std::vector<uint64_t>({2}), SamplerStates(7, D3DSAMP_MAXANISOTROPY));
	// -1 means there is no common value, so the next call for all samplers cannot be skipped by
	// mistake.
	EXPECT_EQ(-1, D3D9State.AllSamplersAnisotropy);
	EXPECT_EQ(2, FlushCount());
	// Sampler numbers end at 15. Number 16 is accepted with 0.
	EXPECT_EQ(0, D3D9_State_SetMaxAnisotropy(2, 16));
}

TEST_F(D3D9StateCache, FiltersSetOneByOneMakeTheDrawModeIndividual)
{
	// The anisotropic mode uses that filter for minification, while mip levels are still blended
	// linearly.
	EXPECT_EQ(0, D3D9_State_SetDrawMode(ZQ_D3D9_DRAWMODE_ANISOTROPIC));
	EXPECT_EQ(std::vector<uint64_t>({D3DTEXF_ANISOTROPIC}), SamplerStates(15, D3DSAMP_MINFILTER));
	EXPECT_EQ(std::vector<uint64_t>({D3DTEXF_LINEAR}), SamplerStates(15, D3DSAMP_MIPFILTER));
	// Sixteen samplers with three filters each.
	EXPECT_EQ(48u, Device.CountOf("SetSamplerState"));
	EXPECT_EQ(0, D3D9_State_SetDrawMode(ZQ_D3D9_DRAWMODE_ANISOTROPIC));
	EXPECT_EQ(48u, Device.CountOf("SetSamplerState"));

	// Sampler 16 does not exist: nothing happens.
	EXPECT_EQ(0, D3D9_State_SetSamplerFilter(16, ZQ_D3D9_FILTER_MAG, D3DTEXF_POINT));
	EXPECT_EQ(ZQ_D3D9_DRAWMODE_ANISOTROPIC, D3D9State.DrawMode);
	// A valid one never flushes and leaves the draw mode individual, so the
	// earlier mode is applied again.
	ClearCalls();
	EXPECT_EQ(0, D3D9_State_SetSamplerFilter(2, ZQ_D3D9_FILTER_MIN, D3DTEXF_POINT));
	EXPECT_EQ(std::vector<uint64_t>({D3DTEXF_POINT}), SamplerStates(2, D3DSAMP_MINFILTER));
	EXPECT_EQ(ZQ_D3D9_DRAWMODE_INDIVIDUAL, D3D9State.DrawMode);
	EXPECT_EQ(0, FlushCount());
	// The samplers are no longer known to share a mode, so the same mode as before is a change
	// again and flushes once.
	EXPECT_EQ(0, D3D9_State_SetDrawMode(ZQ_D3D9_DRAWMODE_ANISOTROPIC));
	// The list covers both steps since the calls were cleared: the single filter first, then the
	// mode that overrides it.
	EXPECT_EQ(std::vector<uint64_t>({D3DTEXF_POINT, D3DTEXF_ANISOTROPIC}), SamplerStates(2, D3DSAMP_MINFILTER));
	EXPECT_EQ(1, FlushCount());
	// A mode number outside the known ones is refused with -1.
	EXPECT_EQ(-1, D3D9_State_SetDrawMode(5));
}

TEST_F(D3D9StateCache, AddressModesOfOneSamplerOrAll)
{
	EXPECT_EQ(0, D3D9_State_SetTextureAddressU(D3DTADDRESS_CLAMP, -1));
	// One call for each of the sixteen samplers. Repeating the set adds none.
	EXPECT_EQ(16u, Device.CountOf("SetSamplerState"));
	EXPECT_EQ(0, D3D9_State_SetTextureAddressU(D3DTADDRESS_CLAMP, -1));
	EXPECT_EQ(16u, Device.CountOf("SetSamplerState"));
	// One sampler differing is enough to send all sixteen, U, V and W each.
	D3D9State.Samplers[9].Values[ZQ_D3D9_SAMPLER_ADDRESSV] = D3DTADDRESS_WRAP;
	// Sampler 9 was altered directly in the cache, so only the cached copy differs and no call was
	// recorded for it.
	ClearCalls();
	D3D9_State_SetTextureAddress(D3DTADDRESS_CLAMP, -1);
	EXPECT_EQ(48u, Device.CountOf("SetSamplerState"));
	// For each sampler the three directions go out together as U, V, W, so the first three calls
	// belong to one sampler.
	EXPECT_EQ((uint64_t)D3DSAMP_ADDRESSU, Device.Calls[0].Values[1]);
	EXPECT_EQ((uint64_t)D3DSAMP_ADDRESSW, Device.Calls[2].Values[1]);
	ClearCalls();
	EXPECT_EQ(0, D3D9_State_SetTextureAddressUVW(D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER, 4));
	EXPECT_EQ(std::vector<uint64_t>({D3DTADDRESS_MIRROR}), SamplerStates(4, D3DSAMP_ADDRESSU));
	// V was already CLAMP from the call before, so only the two directions that differ are sent.
	EXPECT_TRUE(SamplerStates(4, D3DSAMP_ADDRESSV).empty());
	EXPECT_EQ(std::vector<uint64_t>({D3DTADDRESS_BORDER}), SamplerStates(4, D3DSAMP_ADDRESSW));
	// Sampler 16 is past the end: the call returns 0 and the count below stays at the two sends
	// for sampler 4.
	EXPECT_EQ(0, D3D9_State_SetTextureAddressU(D3DTADDRESS_WRAP, 16));
	EXPECT_EQ(2u, Device.CountOf("SetSamplerState"));
}

TEST_F(D3D9StateCache, TextureTransformsOnStagesInUse)
{
	FloatMatrix m = Identity();
	// Use flag 2 is not on.
	EXPECT_EQ(0, D3D9_State_SetTextureTransform(2, &m, 1));
	EXPECT_EQ(0u, Device.CountOf("SetTextureStageState"));
	// The first argument is the use flag: 1 turns a stage's transform on and 2 turns it off. The
	// off call above did nothing because the stage had none.
	D3D9_State_SetTextureTransform(1, &m, 1);
	D3D9_State_SetTextureTransform(1, &m, 1);
	EXPECT_EQ(1u, Device.CountOf("SetTextureStageState")) << "COUNT3 only when it was off";
	// The matrix goes out each time, unlike the stage flag, as its contents are not compared.
	EXPECT_EQ(2u, Device.CountOf("SetTransform"));
	D3D9_State_SetTextureTransform(2, &m, 1);
	// Turning the transform off is the last stage-state call, and its third value is the flag
	// sent.
	EXPECT_EQ((uint64_t)D3DTTFF_DISABLE, Device.CallsOf("SetTextureStageState").back().Values[2]);
	// A stage past the device's stages does nothing; -1 means stages 0-3.
	ClearCalls();
	D3D9_State_SetTextureTransform(1, &m, 8);
	EXPECT_EQ(0u, Device.Calls.size());
	D3D9_State_SetTextureTransform(1, &m, -1);
	EXPECT_EQ(4u, Device.CountOf("SetTextureStageState"));
	// The four transforms go out in stage order, so index 3 is stage 3.
	EXPECT_EQ((uint64_t)D3DTS_TEXTURE3, Device.CallsOf("SetTransform")[3].Values[0]);
	for (int stage = 0; stage < 4; stage++)
		EXPECT_EQ(1, D3D9State.TextureTransformUse[stage]);
	ClearCalls();
	// The second call must add nothing, since every stage then has its own number as index.
	D3D9_State_ResetTexCoordIndex();
	D3D9_State_ResetTexCoordIndex();
	EXPECT_EQ(7u, Device.CountOf("SetTextureStageState")) << "stage 0 already had index 0";
}

TEST_F(D3D9StateCache, DeclarationsAndFixedFormatsReplaceEachOther)
{
	// A made-up address that only serves to be recognised in the recorded calls.
	IDirect3DVertexDeclaration9 *declaration = (IDirect3DVertexDeclaration9 *)(uintptr_t)0x700;
	D3D9_State_SetVertexDecl(declaration);
	D3D9_State_SetVertexDecl(declaration);
	EXPECT_EQ(1u, Device.CountOf("SetVertexDeclaration"));
	// Cleared so that the check below shows the FVF setter raising it.
	D3D9State.Changed = 0;
	D3D9_State_SetFVF(0x144);
	EXPECT_EQ(std::vector<std::string>({"SetVertexDeclaration", "SetVertexDeclaration", "SetFVF"}),
	          std::vector<std::string>({Device.Calls[0].Method, Device.Calls[1].Method, Device.Calls[2].Method}));
	// The declaration is taken off with null before the FVF code is sent.
	EXPECT_EQ(0u, Device.Calls[1].Values[0]);
	EXPECT_EQ(1, D3D9State.Changed);
	// The same code again is the device's already; another code, or the
	// same one after a declaration, goes to the device.
	ClearCalls();
	D3D9_State_SetFVF(0x144);
	EXPECT_EQ(0u, Device.Calls.size());
	D3D9_State_SetFVF(0x142);
	EXPECT_EQ(1u, Device.CountOf("SetFVF"));
	// A declaration replaces the FVF on the device, so the cached code no longer counts and 0x142
	// must be sent again below.
	D3D9_State_SetVertexDecl(declaration);
	ClearCalls();
	D3D9_State_SetFVF(0x142);
	EXPECT_EQ(std::vector<std::string>({"SetVertexDeclaration", "SetFVF"}),
	          std::vector<std::string>({Device.Calls[0].Method, Device.Calls[1].Method}));
	EXPECT_EQ(0x142u, Device.Calls[1].Values[0]);
	// Without a declaration a code of 0 sends nothing; forced, both go.
	ClearCalls();
	D3D9_State_SetFVF(0);
	EXPECT_EQ(0u, Device.Calls.size());
	// Forced, the comparison is skipped: a null declaration and the code 0 both go out.
	D3D9State.Force = 1;
	D3D9_State_SetFVF(0);
	D3D9State.Force = 0;
	EXPECT_EQ(2u, Device.Calls.size());
	// Model declarations by kind, variant and set count.
	EXPECT_EQ(-1, D3D9_State_SetModelVertexDecl(2, 0, 0));
	EXPECT_EQ(-1, D3D9_State_SetModelVertexDecl(0, 0, 9));
	// Kind 1 and set count 8 are accepted, while kind 2 and count 9 are refused with -1 above.
	EXPECT_EQ(0, D3D9_State_SetModelVertexDecl(1, 2, 8));
	EXPECT_EQ(0, FlushCount());
}

TEST_F(D3D9StateCache, ShaderResetsKeepTheBuiltInSelectionWhenAsked)
{
	IDirect3DPixelShader9 *pixel = (IDirect3DPixelShader9 *)(uintptr_t)0x800;
	IDirect3DVertexShader9 *vertex = (IDirect3DVertexShader9 *)(uintptr_t)0x900;
	D3D9State.Changed = 0;
	// The second argument is the tag. 1 marks one of the built-in shaders, 0 a shader set by a
	// caller.
	D3D9_State_SetPixelShader(pixel, 1);
	EXPECT_EQ(0, D3D9State.Changed) << "a tagged pixel shader leaves the flag";
	// Argument 1 asks to keep a built-in shader. The tagged one stays, so the count remains at the
	// one call that set it.
	EXPECT_EQ(0, D3D9_State_ResetPixelShader(1));
	EXPECT_EQ(1u, Device.CountOf("SetPixelShader"));
	EXPECT_EQ(0, D3D9_State_ResetPixelShader(0));
	EXPECT_EQ(0u, Device.CallsOf("SetPixelShader").back().Values[0]);
	EXPECT_EQ(nullptr, D3D9State.PixelShader);
	// Nothing is set any more, so this reset adds no call.
	EXPECT_EQ(0, D3D9_State_ResetPixelShader(0));
	EXPECT_EQ(2u, Device.CountOf("SetPixelShader"));

	D3D9_State_SetVertexShader(vertex, 0);
	D3D9_State_SetVertexDecl((IDirect3DVertexDeclaration9 *)(uintptr_t)0xA00);
	ClearCalls();
	// This shader has tag 0, so it is removed even though built-in ones are to be kept. The
	// declaration that went with it is removed too.
	EXPECT_EQ(0, D3D9_State_ResetVertexShader(1));
	EXPECT_EQ(std::vector<std::string>({"SetVertexShader", "SetVertexDeclaration"}),
	          std::vector<std::string>({Device.Calls[0].Method, Device.Calls[1].Method}));
	EXPECT_EQ(nullptr, D3D9State.Declaration);
	EXPECT_EQ(0u, D3D9State.Fvf);
}

TEST_F(D3D9StateCache, RenderTargetZeroBringsTheViewportOfTheWholeSurface)
{
	// Target numbers run from 0 to 7. A refused number does not flush, as the count at the end
	// shows.
	EXPECT_EQ(-1, D3D9_State_SetRenderTarget(&Device.BackBuffer, 8));
	// Direct3D itself resets the viewport to the full surface when target 0 is set. The cache has
	// to follow without a call of its own, or it would hold a size the device no longer uses.
	EXPECT_EQ(0, D3D9_State_SetRenderTarget(&Device.BackBuffer, 0));
	EXPECT_EQ(640u, D3D9State.Viewport.Width);
	EXPECT_EQ(480u, D3D9State.Viewport.Height);
	EXPECT_EQ(1.0f, D3D9State.Viewport.MaxZ);
	// That viewport is what the device has: asking for it sends nothing.
	D3D9_State_SetViewportRect(0, 0, 640, 480);
	EXPECT_EQ(0u, Device.CountOf("SetViewport"));
	EXPECT_EQ(1, FlushCount());
}

TEST_F(D3D9StateCache, TheBaseStateStartsEveryDrawFromKnownStates)
{
	// These values are put straight into the cache, so every recorded call comes from the base
	// state itself.
	D3D9State.Samplers[1].Values[ZQ_D3D9_SAMPLER_ADDRESSU] = D3DTADDRESS_MIRROR;
	D3D9State.ShadeMode = D3DSHADE_FLAT;
	D3D9State.CullMode = 2;
	D3D9State.VertexBuffer = (IDirect3DVertexBuffer9 *)(uintptr_t)0x100;
	D3D9State.VertexShader = (IDirect3DVertexShader9 *)(uintptr_t)0x200;
	EXPECT_EQ(0, D3D9_State_SetBaseState());
	// The cached address mode is sent as it is: the base state re-sends it and does not choose a
	// default.
	EXPECT_EQ(std::vector<uint64_t>({D3DTADDRESS_MIRROR}), SamplerStates(1, D3DSAMP_ADDRESSU));
	std::vector<uint64_t> indexes;
	for (const FakeD3D9Call &call : Device.CallsOf("SetTextureStageState"))
		if (call.Values[1] == D3DTSS_TEXCOORDINDEX)
			indexes.push_back(call.Values[2]);
	// Collected across all stages in the order sent, whichever stage each index belongs to.
	EXPECT_EQ(std::vector<uint64_t>({0, 1, 1, 0}), indexes);
	EXPECT_EQ(std::vector<uint64_t>({D3DCULL_NONE}), RenderStates(D3DRS_CULLMODE));
	EXPECT_EQ(std::vector<uint64_t>({FALSE}), RenderStates(D3DRS_DITHERENABLE));
	EXPECT_EQ(std::vector<float>({0, 1, 0, 0}), Vs(0));
	EXPECT_EQ(std::vector<float>({0, 0.5f, 1, 2}), Ps(0));
	// The cached shader is removed from the device with null.
	EXPECT_EQ(0u, Device.CallsOf("SetVertexShader")[0].Values[0]);
	// The cache forgets the buffer as well, so the next buffer set is sent even if it is the same
	// one.
	EXPECT_EQ(nullptr, D3D9State.VertexBuffer);
	// Culling went off on the device only: the cached clockwise mode is
	// sent again when asked for.
	D3D9_State_SetCullMode(2);
	EXPECT_EQ(std::vector<uint64_t>({D3DCULL_NONE, D3DCULL_CW}), RenderStates(D3DRS_CULLMODE));
}

TEST_F(D3D9StateCache, StageBlendRecordsFlushAndMakeTheNextDrawBuildItsStagesAgain)
{
	// The draw path has built its stages and has nothing left to do.
	D3D9DrawCache = D3D9DrawSettingCache{};
	D3D9DrawCache.AlphaTestMode = -1;
	D3D9DrawCache.RebuildStages = 1;
	// Brings the draw path to rest: the stages are built here, and the same call after ClearCalls
	// must find nothing to do.
	D3D9_Draw_RebuildStagesIfNeeded(0);
	ClearCalls();
	D3D9_Draw_RebuildStagesIfNeeded(0);
	// Without this the later sends could be leftovers of the first build and not the result of the
	// caller's record.
	ASSERT_EQ(0u, Device.CountOf("SetTextureStageState")) << "nothing to do before the caller's record";

	// A caller's record of other stage operations (a mask, a model or the
	// present quad).
	D3D9StageBlendRecord record = {};
	// With white as factor and -1 in the blend fields, the record touches the stages and leaves
	// the frame-buffer blend alone.
	record.TextureFactor = -1;
	record.SrcBlend = record.DestBlend = record.BlendOp = -1;
	record.SrcBlendAlpha = record.DestBlendAlpha = record.BlendOpAlpha = -1;
	record.StageCount = 2;
	// The alpha triple comes before the colour triple, so ADDSIGNED is the colour operation, as
	// the check below confirms. The surface only serves as a non-null pointer.
	record.Stages[0] = D3D9StageBlendEntry{&Device.BackBuffer, 0, 0, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
	                                       D3DTA_TEXTURE, -1, D3DTOP_ADDSIGNED};
	record.Stages[1] = D3D9StageBlendEntry{NULL, -1, 0, -1, -1, D3DTOP_DISABLE, -1, -1, D3DTOP_DISABLE};
	D3D9_State_ApplyStageBlendInfo(&record, 0, 0, 0);
	EXPECT_EQ(1, FlushCount());
	// This flag is what tells the next draw that its stages were replaced behind its back.
	EXPECT_EQ(1, D3D9State.Changed);
	EXPECT_EQ(std::vector<uint64_t>({D3DTOP_ADDSIGNED}), Device.ValuesOf("SetTextureStageState", {0, D3DTSS_COLOROP}));

	// The next draw sends its own operations and unbinds the texture.
	ClearCalls();
	D3D9_Draw_RebuildStagesIfNeeded(0);
	// SELECTARG2 is what an untextured draw in mode 0 uses for colour, so the draw has put back
	// its own setup.
	EXPECT_EQ(std::vector<uint64_t>({D3DTOP_SELECTARG2}), Device.ValuesOf("SetTextureStageState", {0, D3DTSS_COLOROP}));
	EXPECT_EQ(std::vector<uint64_t>({0}), Device.ValuesOf("SetTexture", {0}));

	// Textures only: the stage operations stay, the texture goes.
	ClearCalls();
	D3D9StageBlendRecord textures = {};
	textures.StageCount = 1;
	// Makes the mirror hold a texture, so that the record's null is a difference and is sent.
	D3D9State.Blend.Stages[0].Texture = &Device.BackBuffer;
	D3D9_State_ApplyStageBlendInfo(&textures, 1, 0, 1);
	EXPECT_EQ(std::vector<uint64_t>({0}), Device.ValuesOf("SetTexture", {0}));
	EXPECT_EQ(0u, Device.CountOf("SetTextureStageState")) << "textures only";
	// The draw cache is global, so it is left reset for whatever runs next.
	D3D9DrawCache = D3D9DrawSettingCache{};
}

TEST_F(D3D9StateCache, ReapplyingSendsEveryCachedStateWithoutDrawing)
{
	// The cache is filled directly and no setter is called, so whatever the device receives must
	// come from the re-send.
	D3D9State.ZEnable = 1;
	D3D9State.ZFunc = D3DCMP_LESSEQUAL;
	D3D9State.CullMode = 1;
	D3D9State.FillMode = D3DFILL_SOLID;
	D3D9State.Viewport = D3DVIEWPORT9{0, 0, 320, 240, 0.0f, 1.0f};
	// With a common draw mode the filters would come from that mode. Individual makes the re-send
	// take each sampler's own cached values.
	D3D9State.DrawMode = ZQ_D3D9_DRAWMODE_INDIVIDUAL;
	D3D9State.Samplers[5].Values[ZQ_D3D9_SAMPLER_MAG] = D3DTEXF_LINEAR;
	const float seven[4] = {0, 7, 0, 0};
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 200, seven, 1, 1);
	D3D9_State_ReapplyAll();
	// The re-send works by raising the force flag. Left up, it would make every later setter send
	// without comparing.
	EXPECT_EQ(0, D3D9State.Force);
	EXPECT_EQ(1, FlushCount()) << "only the fog switch's";
	for (D3DRENDERSTATETYPE state : {D3DRS_FOGENABLE, D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_DEPTHBIAS,
	                                 D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_SPECULARENABLE,
	                                 D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE})
		EXPECT_FALSE(RenderStates(state).empty()) << state;
	// Cull mode 1 in the cache is counter-clockwise on the device.
	EXPECT_EQ(D3DCULL_CCW, RenderStates(D3DRS_CULLMODE).back());
	EXPECT_EQ(1u, Device.CountOf("SetViewport"));
	EXPECT_EQ(1u, Device.CountOf("SetScissorRect"));
	EXPECT_EQ(1u, Device.CountOf("SetMaterial"));
	// Filters set one by one are sent as cached.
	// (again when the stage-blend record's stage count changes).
	std::vector<uint64_t> magnification = SamplerStates(5, D3DSAMP_MAGFILTER);
	// An empty list would let the loop below pass without checking anything.
	ASSERT_FALSE(magnification.empty());
	for (uint64_t filter : magnification)
		EXPECT_EQ((uint64_t)D3DTEXF_LINEAR, filter);
	// The blend record is built and sent whole twice, without and with the
	// shader form.
	EXPECT_EQ(2u, RenderStates(D3DRS_ALPHABLENDENABLE).size());
	// Then the whole constant mirror.
	std::vector<FakeD3D9Call> pixel = Device.CallsOf("SetPixelShaderConstantF");
	ASSERT_FALSE(pixel.empty());
	// The last upload starts at register 0 and covers all 224 pixel registers, so the value
	// written to register 200 above has to be inside it.
	EXPECT_EQ(0u, pixel.back().Values[0]);
	EXPECT_EQ(224u, pixel.back().Values[1]);
	EXPECT_EQ(std::vector<float>({0, 7, 0, 0}), Ps(200));
	EXPECT_EQ(256u, Device.CallsOf("SetVertexShaderConstantF").back().Values[1]);
	EXPECT_EQ(16u, Device.CallsOf("SetPixelShaderConstantB").back().Values[1]);
}

TEST_F(D3D9StateCache, WithoutADeviceNothingIsSent)
{
	// Detached before the fake is released, so the platform does not keep a pointer to it
	// meanwhile.
	D3D9Platform.Device = NULL;
	Device.Release();
	D3DVIEWPORT9 viewport = {};
	// These setters report a missing device with -1. Each must test for it before it uses the
	// device.
	const std::pair<const char *, std::function<int()>> cases[] = {
		{"Z", [] { return D3D9_State_SetZEnable(1); }},
		{"viewport", [&] { return D3D9_State_SetViewport(&viewport); }},
		{"render target", [] { return D3D9_State_SetRenderTarget(NULL, 0); }},
		{"FVF", [] { return D3D9_State_SetFVF(0x144); }},
		{"base state", [] { return D3D9_State_SetBaseState(); }},
		{"draw mode", [] { return D3D9_State_SetDrawMode(0); }},
	};
	for (const auto &c : cases)
		EXPECT_EQ(-1, c.second()) << c.first;
	// Unlike the setters in the table, these two return 0 without a device, so their result does
	// not tell whether anything was sent.
	EXPECT_EQ(0, D3D9_State_SetCullMode(1));
	EXPECT_EQ(0, D3D9_State_SetLighting(1));
	// Must come through without a device too, and without even the fog switch's flush.
	D3D9_State_ReapplyAll();
	EXPECT_TRUE(Device.Calls.empty());
	EXPECT_EQ(0, FlushCount());
}

} // namespace
