// ZqGraphicsD3D11State.cpp
// The device-state cache: the setters of the state groups, samplers,
// viewport, render targets, shader resources, shaders, input assembly and
// constant-buffer bindings, and the commit before a draw. Re-sending the
// whole cache and its defaults are in ZqGraphicsD3D11StateReapply.cpp.

#include "ZqGraphicsD3D11State.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqModel.h"

#include <string.h>

// Filters pipeline changes through one global record, so that a request matching it normally ends
// without a device call. Shaders, buffers, targets, viewport and shader resources go to the device
// at once, while rasterizer, depth, blend and sampler values only alter a description and raise a
// flag. D3D11_State_ApplyPending settles those flagged groups just before a draw. Draws that are
// still queued belong to the old values, so the description setters flush before they store. The
// record holds plain pointers and adds no references to the objects behind them.
D3D11DeviceState D3D11State;

namespace
{

// Binds a run of constant buffers of one stage unless every slot already
// holds its buffer.
template <typename Bind>
int SetConstantBuffers(ID3D11Buffer **cache, int first, int count, ID3D11Buffer *const *buffers, Bind bind)
{
	// The end of the run is exclusive: first 12 with count 2 gives 14 and passes, first 13 with
	// count 2 gives 15 and is refused.
	if (!D3D11_Dev_IsCreated() || first < 0 || count < 0 || first + count > ZQ_D3D11_CONSTANT_SLOT_COUNT)
		return -1;
	// Only the buffer pointers are compared, not what the buffers contain. One differing slot
	// sends the whole run again.
	if (!D3D11State.Force && memcmp(cache + first, buffers, sizeof(ID3D11Buffer *) * (size_t)count) == 0)
		return 0;
	bind((UINT)first, (UINT)count, buffers);
	memcpy(cache + first, buffers, sizeof(ID3D11Buffer *) * (size_t)count);
	return 0;
}


// The common shape of a setter of a state-object group: compare, flush,
// store, mark the group dirty and raise state-changed.
template <typename T> int SetGroupField(T *field, T value, int32_t *dirty)
{
	// Without a device nothing is stored, so the field keeps its earlier value and the caller gets
	// -1.
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(*field == value))
		return 0;
	// The flush has to come before the store: queued draws take their state from the cache when
	// they are issued, so storing first would draw them with the new value.
	D3D11_State_Flush();
	*field = value;
	*dirty = 1;
	D3D11State.StateChanged = 1;
	return 0;
}

// Sets a field of one sampler (0..15) or of all (-1) through equal and
// assign on its description; the changed samplers are marked for the
// commit.
template <typename Equal, typename Assign> int SetSamplerField(int sampler, Equal equal, Assign assign)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &state = D3D11State;
	if (sampler >= 0)
	{
		// The upper bound is not tested here. Each caller in this file turns away indices of 16
		// and above before it gets this far.
		D3D11SamplerCache &one = state.Samplers[sampler];
		if (!D3D11_State_MustSend(equal(one.Desc)))
			return 0;
		D3D11_State_Flush();
		assign(&one.Desc);
		one.Changed = 1;
	}
	else
	{
		// One pass decides whether a flush is needed at all; if all 16 samplers already hold the
		// value, the batch is left alone.
		bool allEqual = true;
		for (const D3D11SamplerCache &one : state.Samplers)
			allEqual = allEqual && equal(one.Desc);
		if (!D3D11_State_MustSend(allEqual))
			return 0;
		D3D11_State_Flush();
		// Only samplers that differ are marked. If 3 of the 16 hold another value, the commit sees
		// 3 changed entries, unless the force flag marks them all.
		for (D3D11SamplerCache &one : state.Samplers)
			if (state.Force || !equal(one.Desc))
			{
				assign(&one.Desc);
				one.Changed = 1;
			}
	}
	state.SamplersChanged = 1;
	state.StateChanged = 1;
	return 0;
}

// The address setters take -1 for all samplers and refuse any other index
// outside 0..15.
template <typename Equal, typename Assign> int SetSamplerAddress(int sampler, Equal equal, Assign assign)
{
	// Stricter than the filter, anisotropy and combined address setters, which take any negative
	// index as all samplers: -2 is refused here.
	if (sampler < -1 || sampler >= ZQ_D3D11_SAMPLER_COUNT)
		return -1;
	return SetSamplerField(sampler, equal, assign);
}

// Compares width and height only; format, mip count and sample count play no part in whether
// targets agree.
bool SameSize(const D3D11_TEXTURE2D_DESC &a, const D3D11_TEXTURE2D_DESC &b)
{
	return a.Width == b.Width && a.Height == b.Height;
}

// Whether targets and depth texture agree in size: every colour target
// with a texture has the size of the first; the depth texture too when
// there is a colour target.
bool TargetsAgree(ID3D11Texture2D *const *textures, const D3D11_TEXTURE2D_DESC *descs,
                  ID3D11Texture2D *depthTexture, const D3D11_TEXTURE2D_DESC &depthDesc)
{
	// Empty slots are skipped, so the first used slot sets the size. With 800x600 in slot 0,
	// nothing in slot 1 and 640x480 in slot 2, the answer is false.
	int first = -1;
	for (int i = 0; i < ZQ_D3D11_TARGET_COUNT; i++)
	{
		if (textures[i] == NULL)
			continue;
		if (first < 0)
			first = i;
		else if (!SameSize(descs[i], descs[first]))
			return false;
	}
	// With no colour target at all, any depth texture is accepted.
	return first < 0 || depthTexture == NULL || SameSize(depthDesc, descs[first]);
}

// Whether the cached targets can be bound as they are.
bool CachedTargetsAgree(void)
{
	const D3D11DeviceState &state = D3D11State;
	return TargetsAgree(state.TargetTextures, state.TargetDescs, state.DepthTexture, state.DepthDesc);
}

// Whether a depth texture fits the first colour target (any fits none).
bool DepthFits(ID3D11Texture2D *const *textures, const D3D11_TEXTURE2D_DESC *descs, ID3D11Texture2D *depthTexture,
               const D3D11_TEXTURE2D_DESC &depthDesc)
{
	// Stops at the first used slot. Disagreement among the colour targets themselves is not looked
	// at here; TargetsAgree finds it when the binding is tried.
	for (int i = 0; i < ZQ_D3D11_TARGET_COUNT; i++)
		if (textures[i] != NULL)
			return depthTexture == NULL || SameSize(depthDesc, descs[i]);
	return true;
}

void DescOf(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc)
{
	// A NULL texture leaves an all-zero description, so an emptied slot does not keep the size of
	// its former texture.
	memset(desc, 0, sizeof(*desc));
	if (texture != NULL)
		D3D11_Texture2D_GetDesc(texture, desc);
}

// The mip level a render-target view draws into.
int ViewMipLevel(ID3D11RenderTargetView *view)
{
	// A multisampled view has no mip slice in its description, so it ends at level 0.
	D3D11_RENDER_TARGET_VIEW_DESC desc;
	memset(&desc, 0, sizeof(desc));
	D3D11_RenderTargetView_GetDesc(view, &desc);
	if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D)
		return (int)desc.Texture2D.MipSlice;
	if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
		return (int)desc.Texture2DArray.MipSlice;
	return 0;
}

// The shader object of a "Shader" handle of that kind, or -1.
int ShaderObjectOfHandle(int32_t handle, int kind, void **object)
{
	// All three conditions must hold before the platform data is read; on failure the caller's
	// object pointer is left untouched.
	ShaderRecord *record = Shader_RecordFromHandle(handle, 0);
	if (record == NULL || record->Kind != kind || record->Platform == NULL)
		return -1;
	*object = record->Platform[0];
	return 0;
}

} // namespace

void D3D11_State_Flush(void)
{
	Draw_HardwareRenderVertices(0);
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
}

// Sent at once and without a flush, like the shader, buffer and shader-resource setters below. A
// caller with batched vertices that depend on the old binding must flush first.
int D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(D3D11State.Topology == (int32_t)topology))
		return 0;
	D3D11_Ctx_IASetPrimitiveTopology(topology);
	D3D11State.Topology = (int32_t)topology;
	return 0;
}

int D3D11_State_SetInputLayout(ID3D11InputLayout *layout)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(D3D11State.InputLayout == layout))
		return 0;
	// NULL is only recorded: the device keeps its last layout, and asking for that layout again is
	// sent because the cache no longer matches. The index and vertex buffer setters treat NULL the
	// same way. D3D11_State_ClearVertexShader is the path that unbinds a layout on the device.
	if (layout != NULL)
		D3D11_Ctx_IASetInputLayout(layout);
	D3D11State.InputLayout = layout;
	D3D11State.StateChanged = 1;
	return 0;
}

int D3D11_State_SetVertexShader(ID3D11VertexShader *shader, int normal)
{
	// Compared before the device check, so a request for the shader already cached answers 0 even
	// with no device.
	if (!D3D11_State_MustSend(D3D11State.VertexShader == shader))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_Ctx_VSSetShader(shader, NULL, 0);
	D3D11State.VertexShader = shader;
	D3D11State.VertexShaderNormal = normal;
	// A shader picked by the draw path itself must not raise the flag, or the draw path would ask
	// itself to choose again. One set from elsewhere does raise it.
	if (!normal)
		D3D11State.StateChanged = 1;
	return 0;
}

int D3D11_State_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format)
{
	if (!D3D11_State_MustSend(D3D11State.IndexBuffer == buffer))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (buffer != NULL)
		D3D11_Ctx_IASetIndexBuffer(buffer, format, 0);
	D3D11State.IndexBuffer = buffer;
	D3D11State.IndexFormat = format;
	return 0;
}

int D3D11_State_SetVertexBuffer(ID3D11Buffer *buffer, int stride)
{
	// The stride is part of the comparison: the same buffer read with stride 32 instead of 24 has
	// to be bound again.
	if (!D3D11_State_MustSend(D3D11State.VertexBuffer == buffer && D3D11State.VertexStride == stride))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (buffer != NULL)
	{
		UINT strides[1] = {(UINT)stride}, offsets[1] = {0};
		D3D11_Ctx_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
	}
	D3D11State.VertexBuffer = buffer;
	D3D11State.VertexStride = stride;
	return 0;
}

int D3D11_State_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers)
{
	return SetConstantBuffers(D3D11State.VSConstantBuffers, first, count, buffers, D3D11_Ctx_VSSetConstantBuffers);
}

int D3D11_State_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers)
{
	return SetConstantBuffers(D3D11State.PSConstantBuffers, first, count, buffers, D3D11_Ctx_PSSetConstantBuffers);
}

void D3D11_State_ApplyPending(void)
{
	D3D11_State_ApplySamplerStates();
	D3D11_State_ApplyRasterizerState();
	D3D11_State_ApplyDepthStencilState();
	D3D11_State_ApplyBlendState();
	// The standard buffers are visited on each call with no flag tested here, after the state
	// objects of the four groups.
	for (int i = 0; i < ZQ_D3D11_STANDARD_BUFFER_COUNT; i++)
		D3D11_ConstantBuffer_Update(D3D11StandardBuffers[i]);
}

int D3D11_State_Commit(void)
{
	// The result is 0 in every case, so it does not tell whether a state object could be made.
	D3D11_State_ApplyPending();
	return 0;
}

// ---------------------------------------------------------------------------
// State-object groups

int D3D11_State_SetFillMode(D3D11_FILL_MODE mode)
{
	return SetGroupField(&D3D11State.RasterizerDesc.FillMode, mode, &D3D11State.RasterizerDirty);
}

int D3D11_State_SetCullMode(int mode)
{
	// Any value other than 1 or 2 means no culling, not just 0.
	D3D11_CULL_MODE cull = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
	return SetGroupField(&D3D11State.RasterizerDesc.CullMode, cull, &D3D11State.RasterizerDirty);
}

int D3D11_State_SetDepthBias(int bias)
{
	return SetGroupField(&D3D11State.RasterizerDesc.DepthBias, (INT)bias, &D3D11State.RasterizerDirty);
}

int D3D11_State_SetDepthEnable(int enable)
{
	// The flag is stored as given, not reduced to 0 or 1, so a change from 1 to 2 counts as a
	// difference and flushes.
	return SetGroupField(&D3D11State.DepthStencilDesc.DepthEnable, (BOOL)enable, &D3D11State.DepthStencilDirty);
}

int D3D11_State_SetDepthWriteEnable(int enable)
{
	// Mapped to one of two masks before the comparison, so here 1 and 2 are the same request.
	D3D11_DEPTH_WRITE_MASK mask = enable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
	return SetGroupField(&D3D11State.DepthStencilDesc.DepthWriteMask, mask, &D3D11State.DepthStencilDirty);
}

int D3D11_State_SetDepthFunc(D3D11_COMPARISON_FUNC func)
{
	return SetGroupField(&D3D11State.DepthStencilDesc.DepthFunc, func, &D3D11State.DepthStencilDirty);
}

int D3D11_State_SetBlendMode(int mode, const int params[8])
{
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_Dev_IsCreated())
		return -1;
	// All eight parameters are compared whatever the mode is, so params must point to eight
	// integers, and a new parameter under an unchanged mode still marks the group dirty.
	bool equal = state.BlendMode == mode && memcmp(state.BlendParams, params, sizeof(state.BlendParams)) == 0;
	if (!D3D11_State_MustSend(equal))
		return 0;
	D3D11_State_Flush();
	state.BlendMode = mode;
	memcpy(state.BlendParams, params, sizeof(state.BlendParams));
	state.BlendDirty = 1;
	state.StateChanged = 1;
	return 0;
}

int D3D11_State_SetFogEnable(int enable)
{
	// Fog has no state object to rebuild, so the group flag goes to a local that is thrown away.
	// The change takes effect through StateChanged, which SetGroupField raises as well. Lighting
	// below works the same way.
	int32_t unused = 0;
	return SetGroupField(&D3D11State.FogEnable, (int32_t)enable, &unused);
}

int D3D11_State_SetLighting(int flag)
{
	int32_t unused = 0;
	return SetGroupField(&D3D11State.Lighting, (int32_t)flag, &unused);
}

// ---------------------------------------------------------------------------
// Samplers

int D3D11_State_SetSamplerFilter(D3D11_FILTER filter, int sampler)
{
	// An index past the last sampler is ignored with 0 here and in D3D11_State_SetMaxAnisotropy,
	// while the address setters answer -1 for it.
	if (sampler >= ZQ_D3D11_SAMPLER_COUNT)
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Cleared even if no filter ends up changing: once filters are set directly, the draw mode no
	// longer describes them, and the next D3D11_State_SetDrawMode must not be skipped as equal.
	D3D11State.DrawMode = -1;
	return SetSamplerField(
	    sampler < 0 ? -1 : sampler, [&](const D3D11_SAMPLER_DESC &desc) { return desc.Filter == filter; },
	    [&](D3D11_SAMPLER_DESC *desc) { desc->Filter = filter; });
}

int D3D11_State_SetMaxAnisotropy(int value, int sampler)
{
	if (sampler >= ZQ_D3D11_SAMPLER_COUNT)
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Kept within 1..16, the range Direct3D 11 accepts: 0 becomes 1 and 40 becomes 16.
	UINT clamped = (UINT)(value < 1 ? 1 : value > 16 ? 16 : value);
	D3D11DeviceState &state = D3D11State;
	if (sampler < 0)
	{
		// A shortcut past the scan of all samplers, valid only while they share one value. Setting
		// all to 8 and then sampler 3 to 4 leaves -1 here, so the next request for 8 on all goes
		// through and changes sampler 3 alone.
		if (!D3D11_State_MustSend(state.AllMaxAnisotropy == (int32_t)clamped))
			return 0;
		state.AllMaxAnisotropy = (int32_t)clamped;
	}
	else
		state.AllMaxAnisotropy = -1;
	return SetSamplerField(
	    sampler < 0 ? -1 : sampler, [&](const D3D11_SAMPLER_DESC &desc) { return desc.MaxAnisotropy == clamped; },
	    [&](D3D11_SAMPLER_DESC *desc) { desc->MaxAnisotropy = clamped; });
}

int D3D11_State_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler)
{
	return SetSamplerAddress(
	    sampler, [&](const D3D11_SAMPLER_DESC &desc) { return desc.AddressU == mode; },
	    [&](D3D11_SAMPLER_DESC *desc) { desc->AddressU = mode; });
}

int D3D11_State_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler)
{
	return SetSamplerAddress(
	    sampler, [&](const D3D11_SAMPLER_DESC &desc) { return desc.AddressV == mode; },
	    [&](D3D11_SAMPLER_DESC *desc) { desc->AddressV = mode; });
}

int D3D11_State_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler)
{
	return SetSamplerAddress(
	    sampler, [&](const D3D11_SAMPLER_DESC &desc) { return desc.AddressW == mode; },
	    [&](D3D11_SAMPLER_DESC *desc) { desc->AddressW = mode; });
}

int D3D11_State_SetTextureAddress(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler)
{
	if (sampler >= ZQ_D3D11_SAMPLER_COUNT)
		return -1;
	return SetSamplerField(
	    sampler < 0 ? -1 : sampler,
	    [&](const D3D11_SAMPLER_DESC &desc) {
		    // All three axes must match; a sampler that differs only in W is rewritten and marked.
		    return desc.AddressU == mode && desc.AddressV == mode && desc.AddressW == mode;
	    },
	    [&](D3D11_SAMPLER_DESC *desc) { desc->AddressU = desc->AddressV = desc->AddressW = mode; });
}

int D3D11_State_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_MODE u, D3D11_TEXTURE_ADDRESS_MODE v,
                                     D3D11_TEXTURE_ADDRESS_MODE w, int sampler)
{
	// The three calls refuse for the same reasons, a bad index or no device, so a refusal comes
	// from the first one, before any axis has changed.
	if (D3D11_State_SetTextureAddressU(u, sampler) < 0 || D3D11_State_SetTextureAddressV(v, sampler) < 0 ||
	    D3D11_State_SetTextureAddressW(w, sampler) < 0)
		return -1;
	return 0;
}

int D3D11_State_SetDrawMode(int mode)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_State_MustSend(state.DrawMode == mode))
		return 0;
	const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
	                                 D3D11_FILTER_ANISOTROPIC};
	// Guards the index into filters. A request for -1 while the cache also holds -1 has already
	// returned 0 above.
	if (mode < 0 || mode > 2)
		return -1;
	if (!state.Force)
		D3D11_State_Flush();
	// Must run before the mode is stored, because the filter setter resets DrawMode to -1. In the
	// other order the cache would never hold the mode, and each repeated call would do the work
	// again.
	D3D11_State_SetSamplerFilter(filters[mode], -1);
	state.DrawMode = mode;
	state.StateChanged = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Viewport and render targets

int D3D11_State_SetViewport(const D3D11_VIEWPORT *viewport)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &state = D3D11State;
	bool equal = state.Viewport.TopLeftX == viewport->TopLeftX && state.Viewport.TopLeftY == viewport->TopLeftY &&
	             state.Viewport.Width == viewport->Width && state.Viewport.Height == viewport->Height;
	if (!D3D11_State_MustSend(equal))
		return 0;
	if (!state.Force)
		D3D11_State_Flush();
	// The viewport goes straight to the device, so it needs neither a dirty flag nor StateChanged.
	D3D11_Ctx_RSSetViewports(1, viewport);
	state.Viewport = *viewport;
	return 0;
}

int D3D11_State_SetViewportRect(float x1, float y1, float x2, float y2)
{
	// Turns corners into origin and size: (10, 20, 110, 70) becomes a 100 by 50 viewport at (10,
	// 20), with the full depth range 0 to 1.
	D3D11_VIEWPORT viewport = {x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
	return D3D11_State_SetViewport(&viewport);
}

int D3D11_State_ApplyRenderTargets(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!CachedTargetsAgree())
		return -1;
	// All eight slots are passed each time, so a NULL entry in the cache also unbinds whatever the
	// device had in that slot.
	D3D11_Ctx_OMSetRenderTargets(ZQ_D3D11_TARGET_COUNT, state.TargetViews, state.DepthView);
	return 0;
}

int D3D11_State_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot)
{
	D3D11DeviceState &state = D3D11State;
	if (slot < 0 || slot >= ZQ_D3D11_TARGET_COUNT)
		return -1;
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Asked again for what the cache holds: the answer is still whether it
	// is bound.
	if (!D3D11_State_MustSend(state.TargetTextures[slot] == texture && state.TargetViews[slot] == view))
		return CachedTargetsAgree() ? 0 : -1;

	// The cache takes the change even when the targets' sizes disagree: the
	// binding is then left as it was until they agree again, and the -1
	// tells the caller that the new target is not bound yet.
	D3D11_State_Flush();
	// Stored after the flush, so queued draws still reach the old target, and before the binding
	// below, which reads only the cache.
	state.TargetTextures[slot] = texture;
	state.TargetViews[slot] = view;
	DescOf(texture, &state.TargetDescs[slot]);
	// Changing two 800x600 targets to 400x300 takes two calls: the first leaves the sizes mixed
	// and yields -1, the second makes them agree and binds both. The result is held back because
	// the viewport step below runs in either case.
	int bound = D3D11_State_ApplyRenderTargets();

	if (slot == 0 && texture != NULL && view != NULL)
	{
		int width = 0, height = 0;
		const D3D11_TEXTURE2D_DESC &desc = state.TargetDescs[0];
		Graph_MipLevelSize((int)desc.Width, (int)desc.Height, ViewMipLevel(view), &width, &height);
		// Direct3D does not adjust the viewport when targets change. Drawing into level 1 of a
		// 256x256 texture needs 128x128, so it is set here; for a full-size level the viewport is
		// left as it is, and setting it is up to the caller.
		if (width != (int)desc.Width || height != (int)desc.Height)
			D3D11_State_SetViewportRect(0.0f, 0.0f, (float)width, (float)height);
	}
	return bound < 0 ? -1 : 0;
}

void D3D11_State_SaveBoundTargets(D3D11BoundTargets *saved)
{
	// Cached targets that can be bound are what the restore binds: the
	// device is asked only while they cannot.
	if (CachedTargetsAgree())
	{
		// Cleared so that the restore finds no leftover pointers to release; it binds from the
		// cache in this case.
		for (ID3D11RenderTargetView *&view : saved->Views)
			view = NULL;
		saved->Depth = NULL;
		return;
	}
	// The device adds a reference to each view it returns, so each save needs exactly one restore
	// to give them back.
	D3D11_Ctx_OMGetRenderTargets(ZQ_D3D11_TARGET_COUNT, saved->Views, &saved->Depth);
}

void D3D11_State_RestoreBoundTargets(D3D11BoundTargets *saved)
{
	// The cache is judged again at this point. If its targets have come to agree since the save,
	// they are bound in preference to the saved views.
	if (D3D11_State_ApplyRenderTargets() < 0 && D3D11_Dev_IsCreated())
		D3D11_Ctx_OMSetRenderTargets(ZQ_D3D11_TARGET_COUNT, saved->Views, saved->Depth);
	for (ID3D11RenderTargetView *&view : saved->Views)
	{
		// Released only after the binding above, when the device holds its own references to the
		// views it was given.
		Com_Release(view);
		view = NULL;
	}
	Com_Release(saved->Depth);
	saved->Depth = NULL;
}

int D3D11_State_SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view)
{
	D3D11DeviceState &state = D3D11State;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(state.DepthTexture == texture && state.DepthView == view))
		return 0;
	D3D11_TEXTURE2D_DESC desc;
	DescOf(texture, &desc);
	// Tested before the flush and the store, so a refusal changes nothing: a 1024x768 depth
	// texture is turned away while the first colour target is 800x600. To move both to a new size,
	// set the colour target first and the depth view second.
	if (!DepthFits(state.TargetTextures, state.TargetDescs, texture, desc))
		return -1;
	D3D11_State_Flush();
	state.DepthTexture = texture;
	state.DepthView = view;
	state.DepthDesc = desc;
	// A -1 from here differs from the refusal above: the depth view is now cached, but the colour
	// targets disagree among themselves and nothing was bound.
	return D3D11_State_ApplyRenderTargets();
}

int D3D11_State_SetShaderResources(int first, int count, ID3D11ShaderResourceView *const *views)
{
	if (count <= 0)
		return 0;
	if (first < 0 || first + count > ZQ_D3D11_RESOURCE_SLOT_COUNT || !D3D11_Dev_IsCreated())
		return -1;
	ID3D11ShaderResourceView **cache = D3D11State.ResourceViews + first;
	// Finds the first and last slot that change. With first 10, and views 1 and 4 differing out of
	// six, the run is 4 long and covers slots 11 to 14; the unchanged slots 12 and 13 are sent
	// along to keep it one call per stage.
	int low = -1, high = -1;
	for (int i = 0; i < count; i++)
		if (D3D11State.Force || cache[i] != views[i])
		{
			if (low < 0)
				low = i;
			high = i;
		}
	if (low < 0)
		return 0;
	UINT run = (UINT)(high - low + 1);
	// Copied first because the three calls below read the views from the cache.
	memcpy(cache + low, views + low, sizeof(*views) * run);
	D3D11_Ctx_PSSetShaderResources((UINT)(first + low), run, cache + low);
	D3D11_Ctx_VSSetShaderResources((UINT)(first + low), run, cache + low);
	D3D11_Ctx_GSSetShaderResources((UINT)(first + low), run, cache + low);
	return 0;
}

// ---------------------------------------------------------------------------
// Shaders

int D3D11_State_SetPixelShader(ID3D11PixelShader *shader, int normal)
{
	if (!D3D11_State_MustSend(D3D11State.PixelShader == shader))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_Ctx_PSSetShader(shader, NULL, 0);
	D3D11State.PixelShader = shader;
	D3D11State.PixelShaderNormal = normal;
	if (!normal)
		D3D11State.StateChanged = 1;
	return 0;
}

int D3D11_State_SetGeometryShader(ID3D11GeometryShader *shader)
{
	if (!D3D11_State_MustSend(D3D11State.GeometryShader == shader))
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_Ctx_GSSetShader(shader, NULL, 0);
	D3D11State.GeometryShader = shader;
	// There is no normal flag for geometry shaders, so each change makes the draw preparation
	// choose again.
	D3D11State.StateChanged = 1;
	return 0;
}

int D3D11_State_ClearGeometryShader(void)
{
	return D3D11State.GeometryShader != NULL || D3D11State.Force ? D3D11_State_SetGeometryShader(NULL) : 0;
}

int D3D11_State_ClearVertexShader(int keepNormal)
{
	D3D11DeviceState &state = D3D11State;
	// With keepNormal set, a shader that the draw path chose stays bound together with its layout;
	// only one set from elsewhere is cleared.
	if (keepNormal && state.VertexShader != NULL && state.VertexShaderNormal && !state.Force)
		return 0;
	if (state.VertexShader == NULL && state.InputLayout == NULL && !state.Force)
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (state.VertexShader != NULL || state.Force)
		D3D11_Ctx_VSSetShader(NULL, NULL, 0);
	// Sent to the device directly, since D3D11_State_SetInputLayout would only record the NULL.
	if (state.InputLayout != NULL || state.Force)
		D3D11_Ctx_IASetInputLayout(NULL);
	state.VertexShader = NULL;
	state.InputLayout = NULL;
	state.VertexShaderNormal = 0;
	state.StateChanged = 1;
	return 0;
}

int D3D11_State_SetVertexShaderHandle(int32_t handle)
{
	void *object = NULL;
	if (ShaderObjectOfHandle(handle, ZQ_SHADER_VERTEX, &object) < 0)
		return -1;
	// Passed as not normal, so the draw preparation learns that the shader came from outside its
	// own choice.
	D3D11_State_SetVertexShader((ID3D11VertexShader *)object, 0);
	return 0;
}

int D3D11_State_SetPixelShaderHandle(int32_t handle)
{
	void *object = NULL;
	if (ShaderObjectOfHandle(handle, ZQ_SHADER_PIXEL, &object) < 0)
		return -1;
	D3D11_State_SetPixelShader((ID3D11PixelShader *)object, 0);
	return 0;
}

int D3D11_State_SetGeometryShaderHandle(int32_t handle)
{
	void *object = NULL;
	if (ShaderObjectOfHandle(handle, ZQ_SHADER_GEOMETRY, &object) < 0)
		return -1;
	D3D11_State_SetGeometryShader((ID3D11GeometryShader *)object);
	return 0;
}

// ---------------------------------------------------------------------------
// The whole pipeline

int D3D11_State_ResetPipeline(void)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_State_Flush();
	// The cache has no fields for these three stages, so they are cleared on each call without a
	// comparison.
	D3D11_Ctx_HSSetShader(NULL, NULL, 0);
	D3D11_Ctx_DSSetShader(NULL, NULL, 0);
	D3D11_Ctx_CSSetShader(NULL, NULL, 0);
	// The same four groups as in D3D11_State_ApplyPending, but the standard constant buffers are
	// not updated here.
	D3D11_State_ApplySamplerStates();
	D3D11_State_ApplyRasterizerState();
	D3D11_State_ApplyDepthStencilState();
	D3D11_State_ApplyBlendState();
	return 0;
}
