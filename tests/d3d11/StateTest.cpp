// The device-state cache and the state objects on the fake device: the
// setters compare before they act, render targets of different sizes are
// kept but not bound (a blit between leaves the device as it was), shader-
// resource and sampler bindings go out as runs, and the
// state-object caches hand out their objects or one-off ones, trying a
// failed object again at the next commit.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11StateObjects.h"

#include <float.h>

namespace
{

// Starts each test from the committed default state with an empty context call list, and owns the
// targets that the tests make. Device.Calls is not emptied, so create counts have to be taken as
// differences.
class D3D11StateTest : public D3D11FakeTest
{
protected:
	void SetUp() override
	{
		D3D11FakeTest::SetUp();
		// State objects cached by an earlier test belonged to that test's device, so the caches
		// must start empty.
		D3D11StateObjects = StateObjectCaches{};
		D3D11_Hardware_SetDefaultDeviceState();
		D3D11_State_Commit();
		// The commit above sends the defaults to the context; dropping those calls lets a test
		// count just its own.
		Device.Context.Calls.clear();
	}

	void TearDown() override
	{
		// Objects are released before the base class ends the fake device, the cached state
		// objects first and then the textures and views made by Target.
		D3D11_ReleaseBlendStates();
		D3D11_ReleaseDepthStencilStates();
		D3D11_ReleaseRasterizerStates();
		D3D11_ReleaseSamplerStates();
		for (ID3D11Texture2D *texture : Textures)
			D3D11_Texture2D_Release(texture);
		for (ID3D11RenderTargetView *view : Views)
			D3D11_RenderTargetView_Release(view);
		D3D11FakeTest::TearDown();
	}

	// A render target of that size, drawn at that mip level.
	std::pair<ID3D11Texture2D *, ID3D11RenderTargetView *> Target(UINT width, UINT height, UINT mip = 0)
	{
		D3D11_TEXTURE2D_DESC desc = {};
		// The size is that of level 0, and mip + 1 levels are the fewest that contain the wanted
		// one: level 2 of 256 x 128 needs three levels and is 64 x 32.
		desc.Width = width, desc.Height = height, desc.MipLevels = mip + 1, desc.ArraySize = 1;
		desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
		desc.SampleDesc.Count = 1;
		desc.BindFlags = D3D11_BIND_RENDER_TARGET;
		ID3D11Texture2D *texture = NULL;
		ID3D11RenderTargetView *view = NULL;
		EXPECT_EQ(S_OK, D3D11_Dev_CreateTexture2D(&desc, NULL, &texture));
		D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
		viewDesc.Format = desc.Format;
		viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
		viewDesc.Texture2D.MipSlice = mip;
		EXPECT_EQ(S_OK, D3D11_Dev_CreateRenderTargetView(texture, &viewDesc, &view));
		// The fixture keeps both for TearDown, so a test must not release what it gets from here.
		Textures.push_back(texture);
		Views.push_back(view);
		return {texture, view};
	}

	size_t Creates(const char *kind)
	{
		size_t count = 0;
		for (const FakeCall &call : Device.Calls)
			count += call.Method == std::string("Create") + kind;
		return count;
	}

	std::vector<ID3D11Texture2D *> Textures;
	std::vector<ID3D11RenderTargetView *> Views;
};

// For modes whose blend does not come from the parameters; the last element being 0 still matters,
// as it picks between two cached objects of one mode.
const int NoParams[8] = {0, 0, 0, 0, 0, 0, 0, 0};

} // namespace

TEST_F(D3D11StateTest, SettersActOnlyOnAChangeOrWhenForced)
{
	D3D11DeviceState &state = D3D11State;
	// Mode 1 is made the current one and committed, so that the first case below sets a value
	// which the cache already holds.
	ASSERT_EQ(0, D3D11_State_SetBlendMode(1, NoParams));
	D3D11_State_Commit();
	state.StateChanged = 0;
	// Each case pairs a setter called with the current value with the dirty flag which that setter
	// would raise.
	struct Case
	{
		const char *Name;
		std::function<int()> Set;
		int32_t *Flag;
	};
	const Case cases[] = {
		{"blend", [] { return D3D11_State_SetBlendMode(1, NoParams); }, &state.BlendDirty},
		{"depth", [] { return D3D11_State_SetDepthEnable(0); }, &state.DepthStencilDirty},
		{"cull", [] { return D3D11_State_SetCullMode(0); }, &state.RasterizerDirty},
		{"filter", [] { return D3D11_State_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_POINT, -1); },
		 &state.SamplersChanged},
	};
	for (const Case &c : cases)
	{
		ASSERT_EQ(0, c.Set()) << c.Name;
		EXPECT_EQ(0, *c.Flag) << c.Name << ": an equal value marks nothing";
		EXPECT_EQ(0, state.StateChanged) << c.Name;
		// Force makes a setter act on an equal value too. It is dropped right after the call so
		// that it covers this one setter.
		state.Force = 1;
		ASSERT_EQ(0, c.Set()) << c.Name;
		state.Force = 0;
		EXPECT_EQ(1, *c.Flag) << c.Name << ": forced";
		EXPECT_EQ(1, state.StateChanged) << c.Name;
		D3D11_State_Commit();
		// StateChanged is shared by all the setters, so unless it is cleared here the next case
		// would find it raised before its own setter had run.
		state.StateChanged = 0;
	}
}

TEST_F(D3D11StateTest, DrawModeAndSamplerSetters)
{
	D3D11DeviceState &state = D3D11State;
	ASSERT_EQ(0, D3D11_State_SetDrawMode(1));
	D3D11_State_Commit();
	// A refused mode leaves the current mode as it was and marks no sampler.
	EXPECT_EQ(-1, D3D11_State_SetDrawMode(3));
	EXPECT_EQ(1, state.DrawMode);
	EXPECT_EQ(0, state.SamplersChanged);

	// One sampler's filter leaves the draw mode unknown, so the same mode
	// reaches every sampler again.
	ASSERT_EQ(0, D3D11_State_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_POINT, 3));
	EXPECT_EQ(-1, state.DrawMode);
	D3D11_State_Commit();
	ASSERT_EQ(0, D3D11_State_SetDrawMode(1));
	EXPECT_EQ(1, state.Samplers[3].Changed);
	EXPECT_EQ(D3D11_FILTER_MIN_MAG_MIP_LINEAR, state.Samplers[3].Desc.Filter);
	EXPECT_EQ(0, state.Samplers[2].Changed) << "already linear";

	// For U and V the sampler numbers from 0 to 15 name one sampler and -1 means all; -2 and 16
	// lie just outside on either side.
	EXPECT_EQ(-1, D3D11_State_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_WRAP, -2));
	EXPECT_EQ(-1, D3D11_State_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_WRAP, 16));
	// The combined setter accepts -2 where the U and V setters refuse it, and with it the W
	// address of each sampler changes too.
	ASSERT_EQ(0, D3D11_State_SetTextureAddress(D3D11_TEXTURE_ADDRESS_WRAP, -2));
	for (const D3D11SamplerCache &sampler : state.Samplers)
		EXPECT_EQ(D3D11_TEXTURE_ADDRESS_WRAP, sampler.Desc.AddressW);
	// An anisotropy of 0 is stored as 1. Setting a single sampler also makes the value common to
	// all unknown, so AllMaxAnisotropy becomes -1.
	ASSERT_EQ(0, D3D11_State_SetMaxAnisotropy(0, 5));
	EXPECT_EQ(1u, state.Samplers[5].Desc.MaxAnisotropy);
	EXPECT_EQ(-1, state.AllMaxAnisotropy);
	// Sampler 16 is one past the last. This setter returns 0 for it, unlike the address setters,
	// which return -1.
	EXPECT_EQ(0, D3D11_State_SetSamplerFilter(D3D11_FILTER_ANISOTROPIC, 16)) << "ignored";
}

TEST_F(D3D11StateTest, RenderTargetsOfDifferentSizesAreKeptButNotBound)
{
	auto big = Target(64, 64), small = Target(32, 32), other = Target(64, 64);
	ASSERT_EQ(0, D3D11_State_SetRenderTarget(big.first, big.second, 0));
	Device.Context.Calls.clear();

	// The smaller slot 1 is kept; the device keeps the binding it had, and
	// the -1 says the new target is not bound.
	EXPECT_EQ(-1, D3D11_State_SetRenderTarget(small.first, small.second, 1));
	EXPECT_EQ(small.first, D3D11State.TargetTextures[1]);
	EXPECT_EQ(small.second, D3D11State.TargetViews[1]);
	EXPECT_EQ(32u, D3D11State.TargetDescs[1].Width);
	EXPECT_EQ(0u, Device.Context.CountOf("OMSetRenderTargets"));

	// Slot 0 changed to another 64 x 64 target: still not bound while slot
	// 1 disagrees; bound once slot 1 is resized.
	auto second = Target(64, 64);
	EXPECT_EQ(-1, D3D11_State_SetRenderTarget(second.first, second.second, 0));
	EXPECT_EQ(second.first, D3D11State.TargetTextures[0]);
	EXPECT_EQ(0u, Device.Context.CountOf("OMSetRenderTargets"));
	// Both slots are now 64 x 64, so the one bind that goes out carries slot 0's newest view
	// together with slot 1's. Values[0] is the count and the views follow it.
	ASSERT_EQ(0, D3D11_State_SetRenderTarget(other.first, other.second, 1));
	auto binds = Device.Context.CallsOf("OMSetRenderTargets");
	ASSERT_EQ(1u, binds.size());
	EXPECT_EQ((uint64_t)(uintptr_t)second.second, binds[0].Values[1]);
	EXPECT_EQ((uint64_t)(uintptr_t)other.second, binds[0].Values[2]);
	// Slots run from 0 to 7, so 8 is refused.
	EXPECT_EQ(-1, D3D11_State_SetRenderTarget(big.first, big.second, 8));

	// Slot 0 at mip 2 of 256 x 128 draws into 64 x 32.
	ASSERT_EQ(0, D3D11_State_SetRenderTarget(NULL, NULL, 1));
	auto mipped = Target(256, 128, 2);
	ASSERT_EQ(0, D3D11_State_SetRenderTarget(mipped.first, mipped.second, 0));
	// The viewport follows the mip level and not the texture: 256 >> 2 = 64 and 128 >> 2 = 32.
	EXPECT_EQ(64.0f, D3D11State.Viewport.Width);
	EXPECT_EQ(32.0f, D3D11State.Viewport.Height);
}

TEST_F(D3D11StateTest, TargetsKeptUnboundStaySoAcrossABlitAndSayItWhenAskedAgain)
{
	// Four different sizes with no side in common, so no pair could be taken for a matching one.
	auto wide = Target(67, 45), narrow = Target(31, 17), source = Target(9, 7), destination = Target(23, 13);
	ASSERT_EQ(0, D3D11_State_SetRenderTarget(wide.first, wide.second, 0));
	ASSERT_EQ(-1, D3D11_State_SetRenderTarget(narrow.first, narrow.second, 1));

	// The same targets asked for again are still not bound, and say so.
	EXPECT_EQ(-1, D3D11_State_SetRenderTarget(narrow.first, narrow.second, 1));
	EXPECT_EQ(-1, D3D11_State_SetRenderTarget(wide.first, wide.second, 0));

	// A blit binds its destination, then the device gets back what it had
	// before: slot 0 alone, not the cached pair of different sizes.
	Device.Context.Calls.clear();
	RECT from = {2, 1, 7, 6}, to = {5, 3, 20, 11};
	ASSERT_EQ(0, D3D11_ShaderBlt(source.first, NULL, &from, destination.first, destination.second, &to, 1, 0, NULL,
	                             NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0));
	const uint64_t wideView = (uint64_t)(uintptr_t)wide.second;
	auto binds = Device.Context.CallsOf("OMSetRenderTargets");
	ASSERT_EQ(2u, binds.size());
	// The blit binds one view and no depth view: the values are the count, the view and the depth.
	EXPECT_EQ(std::vector<uint64_t>({1, (uint64_t)(uintptr_t)destination.second, 0}), binds[0].Values);
	// The restore names all eight slots, then the depth view. Slot 1 goes out as 0 although the
	// cache still holds the narrow target there, because the device never had it.
	EXPECT_EQ(std::vector<uint64_t>({8, wideView, 0, 0, 0, 0, 0, 0, 0, 0}), binds[1].Values);

	// Once slot 1 agrees both are bound, and a blit puts both back.
	auto fitting = Target(67, 45);
	ASSERT_EQ(0, D3D11_State_SetRenderTarget(fitting.first, fitting.second, 1));
	// The same repeated call now returns 0, since the pair is bound.
	EXPECT_EQ(0, D3D11_State_SetRenderTarget(fitting.first, fitting.second, 1));
	Device.Context.Calls.clear();
	ASSERT_EQ(0, D3D11_ShaderBlt(source.first, NULL, NULL, destination.first, destination.second, NULL, 0, 0, NULL,
	                             NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0));
	binds = Device.Context.CallsOf("OMSetRenderTargets");
	ASSERT_EQ(2u, binds.size());
	EXPECT_EQ(std::vector<uint64_t>({8, wideView, (uint64_t)(uintptr_t)fitting.second, 0, 0, 0, 0, 0, 0, 0}),
	          binds[1].Values);
}

TEST_F(D3D11StateTest, ShaderResourcesGoOutAsOneRunPerStage)
{
	// The middle view is the one already in slot 1, between two changed neighbours. The three
	// still go out as one run from slot 0 with count 3, not as two runs. The outer two are made-up
	// addresses that are recorded but never followed.
	ID3D11ShaderResourceView *views[3] = {(ID3D11ShaderResourceView *)(uintptr_t)0x10,
	                                      D3D11State.ResourceViews[1],
	                                      (ID3D11ShaderResourceView *)(uintptr_t)0x30};
	ASSERT_EQ(0, D3D11_State_SetShaderResources(0, 3, views));
	auto ps = Device.Context.CallsOf("PSSetShaderResources");
	ASSERT_EQ(1u, ps.size());
	EXPECT_EQ(0u, ps[0].Values[0]);
	EXPECT_EQ(3u, ps[0].Values[1]);
	// The vertex and geometry stages get the same run once each, besides the pixel stage.
	EXPECT_EQ(1u, Device.Context.CountOf("VSSetShaderResources"));
	EXPECT_EQ(1u, Device.Context.CountOf("GSSetShaderResources"));
	ASSERT_EQ(0, D3D11_State_SetShaderResources(0, 3, views));
	EXPECT_EQ(1u, Device.Context.CountOf("PSSetShaderResources")) << "nothing changed";
	// Slots 126, 127 and 128 would be needed, but Direct3D 11 has 128 slots per stage, numbered 0
	// to 127.
	EXPECT_EQ(-1, D3D11_State_SetShaderResources(126, 3, views));
	ID3D11ShaderResourceView *none[3] = {};
	// The made-up addresses are taken out of the cache again, so the clean-up does not meet them.
	EXPECT_EQ(0, D3D11_State_SetShaderResources(0, 3, none));
	EXPECT_EQ(-1, D3D11_State_SetPixelShaderHandle(12345)) << "not a shader handle";
}

TEST_F(D3D11StateTest, StateObjectCacheIndices)
{
	// Copies of the default descriptions, changed below one field at a time; the live state stays
	// untouched.
	D3D11_DEPTH_STENCIL_DESC depth = D3D11State.DepthStencilDesc;
	D3D11_RASTERIZER_DESC rasterizer = D3D11State.RasterizerDesc;
	D3D11_SAMPLER_DESC sampler = D3D11State.Samplers[0].Desc;
	// The index is the mode times 2 plus the second argument, so mode 1 has the entries 2 and 3.
	EXPECT_EQ(2, D3D11_BlendCacheIndex(1, 0));
	EXPECT_EQ(3, D3D11_BlendCacheIndex(1, 1));
	EXPECT_EQ(-1, D3D11_BlendCacheIndex(32, 0)) << "built from the parameters";
	EXPECT_EQ(-1, D3D11_BlendCacheIndex(38, 0));
	EXPECT_EQ(-1, D3D11_BlendCacheIndex(-2, 0));
	// With depth test and depth write both off only the comparison counts, giving 4. Writing adds
	// 9 and testing adds 18, so both together give 18 + 9 + 4 = 31.
	EXPECT_EQ(D3D11_COMPARISON_LESS_EQUAL, D3D11_DepthStencilCacheIndex(&depth));
	depth.DepthEnable = 1, depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
	EXPECT_EQ(18 + 9 + D3D11_COMPARISON_LESS_EQUAL, D3D11_DepthStencilCacheIndex(&depth));
	depth.DepthEnable = 2;
	EXPECT_EQ(-1, D3D11_DepthStencilCacheIndex(&depth)) << "an enable outside 0/1";
	// A stencil description has no place in the index at all, so it always gets an object of its
	// own.
	depth.DepthEnable = 1, depth.StencilEnable = 1;
	EXPECT_EQ(-1, D3D11_DepthStencilCacheIndex(&depth));
	// The cull mode counts 16, the fill mode 4, and two flags fill the low bits: 1 * 16 + 3 * 4 +
	// 2 + 1 = 31.
	EXPECT_EQ(D3D11_CULL_NONE * 16 + D3D11_FILL_SOLID * 4 + 2 + 1, D3D11_RasterizerCacheIndex(&rasterizer));
	// A depth bias is not part of the index, so a non-zero one must give -1 or it would share an
	// object made without bias.
	rasterizer.DepthBias = 1;
	EXPECT_EQ(-1, D3D11_RasterizerCacheIndex(&rasterizer));

	struct SamplerCase
	{
		D3D11_FILTER Filter;
		UINT Anisotropy;
		int Index;
	};
	// Three address modes form a number in base 6, and clamp is 3 on each axis: (3 * 6 + 3) * 6 +
	// 3 = 129 of 216 combinations.
	const int clamp = (3 * 6 + 3) * 6 + 3;
	// The index is (filter row * 216 + addresses) * 3 + anisotropy step, where anisotropy 1, 2 and
	// 16 are steps 0, 1 and 2. The linear filter is row 7, so with anisotropy 1 it gives (1512 +
	// 129) * 3 = 4923. Anisotropy 4 has no step and the last two filters have no row.
	const SamplerCase samplers[] = {
		{D3D11_FILTER_MIN_MAG_MIP_POINT, 16, clamp * 3 + 2},
		{D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1, (7 * 216 + clamp) * 3},
		{D3D11_FILTER_COMPARISON_ANISOTROPIC, 2, (17 * 216 + clamp) * 3 + 1},
		{D3D11_FILTER_MIN_MAG_MIP_POINT, 4, -1},
		{(D3D11_FILTER)0x56, 16, -1},
		{(D3D11_FILTER)0x1015, 16, -1},
	};
	for (const SamplerCase &c : samplers)
	{
		sampler.Filter = c.Filter;
		sampler.MaxAnisotropy = c.Anisotropy;
		EXPECT_EQ(c.Index, D3D11_SamplerCacheIndex(&sampler)) << c.Filter << " " << c.Anisotropy;
	}
}

TEST_F(D3D11StateTest, BlendObjectsAreCachedOrOneOff)
{
	// Differs from NoParams in the last element only, which is enough to select the second cached
	// object of mode 1.
	int keep[8] = {0, 0, 0, 0, 0, 0, 0, 1};
	size_t before = Creates("BlendState");
	// Each round switches between the two objects of mode 1. Three rounds make two objects in all,
	// so later rounds are served from the cache.
	for (int i = 0; i < 3; i++)
	{
		ASSERT_EQ(0, D3D11_State_SetBlendMode(1, keep));
		ASSERT_EQ(0, D3D11_State_ApplyBlendState());
		ASSERT_EQ(0, D3D11_State_SetBlendMode(1, NoParams));
		ASSERT_EQ(0, D3D11_State_ApplyBlendState());
	}
	EXPECT_EQ(before + 2, Creates("BlendState"));

	// Mode 32 makes its object at every commit, from the parameter maps.
	const int params[8] = {1, 4, 5, 0, 4, 5, 0, 0};
	// Going to mode 0 in between makes the next switch to mode 32 a real change. Two rounds
	// therefore add two objects, both for mode 32.
	for (int i = 0; i < 2; i++)
	{
		ASSERT_EQ(0, D3D11_State_SetBlendMode(32, params));
		ASSERT_EQ(0, D3D11_State_ApplyBlendState());
		ASSERT_EQ(0, D3D11_State_SetBlendMode(0, NoParams));
		ASSERT_EQ(0, D3D11_State_ApplyBlendState());
	}
	EXPECT_EQ(before + 2 + 2, Creates("BlendState")) << "mode 0 is cached since the defaults";
	D3D11_BLEND_DESC desc;
	ASSERT_EQ(0, D3D11_BuildParamBlendDesc(params, &desc));
	// Factor 4 maps to source alpha, 5 to its inverse and operation 0 to add. The last of the
	// eight targets is looked at, to show that the description is not filled in for target 0
	// alone.
	EXPECT_EQ(D3D11_BLEND_SRC_ALPHA, desc.RenderTarget[7].SrcBlend);
	EXPECT_EQ(D3D11_BLEND_INV_SRC_ALPHA, desc.RenderTarget[7].DestBlend);
	EXPECT_EQ(D3D11_BLEND_OP_ADD, desc.RenderTarget[7].BlendOp);

	// Parameters outside the maps are refused without reading past them.
	const int bad[][8] = {{1, 11, 5, 0, 4, 5, 0, 0}, {1, 4, 5, 5, 4, 5, 0, 0}, {1, 4, 5, 0, 4, -1, 0, 0}};
	for (const auto &p : bad)
	{
		EXPECT_EQ(-1, D3D11_BuildParamBlendDesc(p, &desc));
		// The setter takes the bad parameters without complaint; they are refused when the object
		// is to be built.
		ASSERT_EQ(0, D3D11_State_SetBlendMode(32, p));
		size_t mark = TestLog_Mark();
		EXPECT_EQ(-1, D3D11_State_ApplyBlendState());
		EXPECT_EQ("ID3D11BlendState の作成に失敗しました　箇所３\n", TestLog_Since(mark));
	}
}

TEST_F(D3D11StateTest, AFailedObjectIsTriedAgainAtTheNextCommit)
{
	// Four changes whose objects are not in the caches yet, since SetUp emptied these and then
	// made just the defaults. Each apply below therefore has to create one.
	ASSERT_EQ(0, D3D11_State_SetDepthEnable(1));
	ASSERT_EQ(0, D3D11_State_SetCullMode(1));
	ASSERT_EQ(0, D3D11_State_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 2));
	ASSERT_EQ(0, D3D11_State_SetBlendMode(2, NoParams));
	Device.FailCreates = 1;
	// A failed apply must leave its dirty mark standing, otherwise the commit below would skip
	// that state.
	EXPECT_EQ(-1, D3D11_State_ApplyDepthStencilState());
	EXPECT_EQ(-1, D3D11_State_ApplyRasterizerState());
	EXPECT_EQ(-1, D3D11_State_ApplySamplerStates());
	EXPECT_EQ(-1, D3D11_State_ApplyBlendState());
	Device.FailCreates = 0;
	Device.Context.Calls.clear();
	// No setter is called in between: what the failed applies left marked is all that the commit
	// has to go by.
	D3D11_State_Commit();
	EXPECT_EQ(1u, Device.Context.CountOf("OMSetDepthStencilState"));
	EXPECT_EQ(1u, Device.Context.CountOf("RSSetState"));
	EXPECT_EQ(1u, Device.Context.CountOf("OMSetBlendState"));
	auto samplers = Device.Context.CallsOf("PSSetSamplers");
	ASSERT_EQ(1u, samplers.size());
	// Start slot and count: the changed sampler 2 goes out alone.
	EXPECT_EQ(std::vector<uint64_t>({2, 1}), samplers[0].Values);
	EXPECT_NE(nullptr, D3D11State.DepthStencil);
}

TEST_F(D3D11StateTest, OneOffObjectsAndSamplerRuns)
{
	D3D11DeviceState &state = D3D11State;
	// The description is written directly, past the setters, so its dirty mark has to be raised by
	// hand.
	state.DepthStencilDesc.StencilEnable = 1;
	state.DepthStencilDirty = 1;
	ASSERT_EQ(0, D3D11_State_ApplyDepthStencilState());
	EXPECT_EQ(1, state.DepthStencilOneOff);
	// Counted while the one-off is alive, so that its release shows in the comparison below.
	int live = Device.LiveObjects;
	state.DepthStencilDesc.StencilEnable = 0;
	// The setter marks the state dirty again, and the new comparison needs a cached object that
	// does not exist yet. One object goes and one comes, which leaves the count equal.
	ASSERT_EQ(0, D3D11_State_SetDepthFunc(D3D11_COMPARISON_LESS));
	ASSERT_EQ(0, D3D11_State_ApplyDepthStencilState());
	EXPECT_EQ(0, state.DepthStencilOneOff);
	EXPECT_EQ(live, Device.LiveObjects) << "the one-off went, a cached one came";

	// Anisotropy 4 has no cache index, so sampler 0 gets a one-off; 2 has one, so samplers 1 and 5
	// use cached objects.
	ASSERT_EQ(0, D3D11_State_SetMaxAnisotropy(4, 0));
	ASSERT_EQ(0, D3D11_State_SetMaxAnisotropy(2, 1));
	ASSERT_EQ(0, D3D11_State_SetMaxAnisotropy(2, 5));
	Device.Context.Calls.clear();
	ASSERT_EQ(0, D3D11_State_ApplySamplerStates());
	EXPECT_EQ(1, state.Samplers[0].OneOff);
	EXPECT_EQ(0, state.Samplers[1].OneOff);
	auto runs = Device.Context.CallsOf("PSSetSamplers");
	// Changed samplers that are neighbours share a call: 0 and 1 form a run of two, while 5 stands
	// alone after the unchanged 2 to 4. One-off or cached makes no difference to the runs.
	ASSERT_EQ(2u, runs.size());
	EXPECT_EQ(std::vector<uint64_t>({0, 2}), runs[0].Values);
	EXPECT_EQ(std::vector<uint64_t>({5, 1}), runs[1].Values);
}

TEST_F(D3D11StateTest, ShaderBlitReportsAFailedUpload)
{
	auto source = Target(32, 32), destination = Target(64, 64);
	// A failing Map keeps the blit's vertices from being uploaded; it has to stop before drawing
	// with whatever the buffer held.
	Device.Context.FailMap = 1;
	EXPECT_EQ(-1, D3D11_ShaderBlt(source.first, NULL, NULL, destination.first, destination.second, NULL, 0, 0, NULL,
	                              NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0));
	EXPECT_EQ(0u, Device.Context.CountOf("Draw"));
	Device.Context.FailMap = 0;
	// The buffer outlives a blit, so it is released here to force the next blit to create it,
	// which then fails.
	D3D11_GeneralVertexBuffer_Release();
	Device.FailCreates = 1;
	EXPECT_EQ(-1, D3D11_ShaderBlt(source.first, NULL, NULL, destination.first, destination.second, NULL, 0, 0, NULL,
	                              NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0))
	    << "the vertex buffer cannot be made";
	Device.FailCreates = 0;
	ASSERT_EQ(0, D3D11_ShaderBlt(source.first, NULL, NULL, destination.first, destination.second, NULL, 0, 0, NULL,
	                             NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0));
	EXPECT_EQ(1u, Device.Context.CountOf("Draw"));
	// The cache's render targets are bound again after the blit.
	auto binds = Device.Context.CallsOf("OMSetRenderTargets");
	// The call list covers all three blits, so two binds mean that the failed ones never touched
	// the render targets.
	ASSERT_EQ(2u, binds.size());
	EXPECT_EQ(std::vector<uint64_t>({1, (uint64_t)(uintptr_t)destination.second, 0}), binds[0].Values);
	EXPECT_EQ((uint64_t)ZQ_D3D11_TARGET_COUNT, binds[1].Values[0]);
}
