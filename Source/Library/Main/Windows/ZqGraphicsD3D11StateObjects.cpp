// ZqGraphicsD3D11StateObjects.cpp
// Blend, depth-stencil, rasterizer and sampler objects made from the
// descriptions the device-state cache records, at the commit before a draw.

#include "ZqGraphicsD3D11StateObjects.h"

#include "ZqGraphicsD3D11State.h"
#include "ZqLog.h"

#include <float.h>
#include <string.h>

// Maps each recorded description to a small integer that picks a slot in these arrays, creates the
// object on the slot's first use and binds it to the context. A description whose fields do not
// fit the key gets index -1 and a fresh object that its binding owns, marked by the OneOff flag in
// D3D11State. The four apply functions share one course: leave when clean and not forced, drop the
// old binding, find or make the object, then record and bind it. If that fails the group is marked
// dirty again for a later apply. The release functions free one-off objects before they empty the
// caches.
StateObjectCaches D3D11StateObjects;

namespace
{

// Compact rows of the blend table: shader kind, enable, colour source,
// destination and operation, alpha source, destination and operation,
// discard flag.
#define B(name) D3D11_BLEND_##name
#define O(name) D3D11_BLEND_OP_##name
// Every row writes all four colour channels, so the write mask is added here instead of being
// repeated in the table.
constexpr BlendModeRow Row(int32_t kind, BOOL enable, D3D11_BLEND src, D3D11_BLEND dest, D3D11_BLEND_OP op,
                           D3D11_BLEND srcAlpha, D3D11_BLEND destAlpha, D3D11_BLEND_OP opAlpha, int32_t discard)
{
	// The inner braces fill D3D11_RENDER_TARGET_BLEND_DESC by position, so the order of the
	// arguments has to stay the order of its members.
	return BlendModeRow{kind, {enable, src, dest, op, srcAlpha, destAlpha, opAlpha, D3D11_COLOR_WRITE_ENABLE_ALL},
	                    discard};
}

} // namespace

// The position of a row is its blend mode number, which is also part of the cache index, so rows
// must not be moved or inserted in the middle. Row 2, for example, gives source * source alpha +
// target, and row 16, with REV_SUBTRACT, gives target - source * source alpha. Row 32 stands at
// ZQ_D3D11_BLEND_MODE_PARAMS, and the blend apply builds that mode from the parameters instead of
// this row.
const BlendModeRow BlendModeTable[ZQ_D3D11_BLEND_MODE_COUNT] = {
	Row(0, 0, B(ONE), B(ZERO), O(ADD), B(ONE), B(ZERO), O(ADD), 1),
	Row(0, 1, B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), 1),
	Row(0, 1, B(SRC_ALPHA), B(ONE), O(ADD), B(SRC_ALPHA), B(ONE), O(ADD), 1),
	Row(0, 1, B(INV_DEST_COLOR), B(ZERO), O(ADD), B(INV_DEST_ALPHA), B(ZERO), O(ADD), 1),
	Row(0, 1, B(ZERO), B(SRC_COLOR), O(ADD), B(ZERO), B(SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(SRC_ALPHA), B(ONE), O(ADD), B(SRC_ALPHA), B(ONE), O(ADD), 1),
	Row(0, 0, B(ONE), B(ZERO), O(ADD), B(ONE), B(ZERO), O(ADD), 1),
	Row(0, 0, B(ONE), B(ZERO), O(ADD), B(ONE), B(ZERO), O(ADD), 1),
	Row(0, 1, B(ZERO), B(ONE), O(ADD), B(ZERO), B(ONE), O(ADD), 0),
	Row(0, 1, B(INV_DEST_COLOR), B(ZERO), O(ADD), B(INV_DEST_ALPHA), B(ZERO), O(ADD), 0),
	Row(2, 1, B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), 1),
	Row(1, 1, B(ZERO), B(SRC_COLOR), O(ADD), B(ZERO), B(SRC_ALPHA), O(ADD), 1),
	Row(3, 1, B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), 1),
	Row(3, 1, B(SRC_ALPHA), B(ONE), O(ADD), B(SRC_ALPHA), B(ONE), O(ADD), 1),
	Row(0, 1, B(ONE), B(ZERO), O(ADD), B(ONE), B(ZERO), O(ADD), 0),
	Row(0, 1, B(ONE), B(INV_SRC_ALPHA), O(ADD), B(ONE), B(INV_SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(SRC_ALPHA), B(ONE), O(REV_SUBTRACT), B(SRC_ALPHA), B(ONE), O(REV_SUBTRACT), 1),
	Row(4, 1, B(ONE), B(INV_SRC_ALPHA), O(ADD), B(ONE), B(INV_SRC_ALPHA), O(ADD), 1),
	Row(4, 1, B(ONE), B(ONE), O(ADD), B(ONE), B(ONE), O(ADD), 1),
	Row(4, 1, B(ONE), B(ONE), O(REV_SUBTRACT), B(ONE), B(ONE), O(REV_SUBTRACT), 1),
	Row(5, 1, B(ONE), B(INV_SRC_ALPHA), O(ADD), B(ONE), B(INV_SRC_ALPHA), O(ADD), 1),
	Row(6, 1, B(ONE), B(INV_SRC_ALPHA), O(ADD), B(ONE), B(INV_SRC_ALPHA), O(ADD), 1),
	Row(6, 1, B(ONE), B(ONE), O(ADD), B(ONE), B(ONE), O(ADD), 1),
	Row(0, 1, B(ZERO), B(ZERO), O(ADD), B(ZERO), B(ZERO), O(ADD), 0),
	Row(0, 1, B(ONE), B(INV_SRC_ALPHA), O(ADD), B(ONE), B(INV_SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(ONE), B(ONE), O(ADD), B(ZERO), B(ONE), O(ADD), 0),
	Row(0, 1, B(DEST_COLOR), B(INV_SRC_ALPHA), O(ADD), B(ZERO), B(ONE), O(ADD), 0),
	Row(0, 1, B(ZERO), B(INV_SRC_COLOR), O(ADD), B(ZERO), B(INV_SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), B(ONE), B(INV_SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(SRC_ALPHA), B(ONE), O(ADD), B(ONE), B(ONE), O(ADD), 0),
	Row(0, 1, B(DEST_COLOR), B(INV_SRC_ALPHA), O(ADD), B(INV_SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(ONE), B(INV_SRC_COLOR), O(ADD), B(INV_SRC_COLOR), B(INV_SRC_COLOR), O(ADD), 0),
	Row(0, 1, B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), B(SRC_ALPHA), B(INV_SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(ZERO), B(ONE), O(ADD), B(ONE), B(ZERO), O(ADD), 0),
	Row(0, 1, B(ZERO), B(ONE), O(ADD), B(INV_DEST_ALPHA), B(ZERO), O(ADD), 0),
	Row(0, 1, B(ZERO), B(ONE), O(ADD), B(ZERO), B(SRC_ALPHA), O(ADD), 0),
	Row(0, 1, B(ZERO), B(SRC_ALPHA), O(ADD), B(INV_DEST_ALPHA), B(ZERO), O(ADD), 0),
	Row(0, 1, B(ZERO), B(SRC_ALPHA), O(ADD), B(ZERO), B(SRC_ALPHA), O(ADD), 0),
};

namespace
{


// The parameter-built blend's factor and operation maps.
const D3D11_BLEND FactorMap[11] = {B(ZERO),          B(ONE),        B(SRC_COLOR),      B(INV_SRC_COLOR),
                                   B(SRC_ALPHA),     B(INV_SRC_ALPHA), B(DEST_COLOR),  B(INV_DEST_COLOR),
                                   B(DEST_ALPHA),    B(INV_DEST_ALPHA), B(SRC_ALPHA_SAT)};
// Indexed by params[3] and params[6], so the order is part of the parameter format: 2 selects
// REV_SUBTRACT. The range checks in D3D11_BuildParamBlendDesc repeat the sizes of both maps and
// must change with them.
const D3D11_BLEND_OP OperationMap[5] = {O(ADD), O(SUBTRACT), O(REV_SUBTRACT), O(MIN), O(MAX)};
#undef B
#undef O


// The filter codes of the sampler cache, in index order.
const D3D11_FILTER CachedFilters[ZQ_D3D11_SAMPLER_FILTER_COUNT] = {
	D3D11_FILTER_MIN_MAG_MIP_POINT,
	D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR,
	D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
	D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR,
	D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT,
	D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
	D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
	D3D11_FILTER_MIN_MAG_MIP_LINEAR,
	D3D11_FILTER_ANISOTROPIC,
	D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT,
	D3D11_FILTER_COMPARISON_MIN_MAG_POINT_MIP_LINEAR,
	D3D11_FILTER_COMPARISON_MIN_POINT_MAG_LINEAR_MIP_POINT,
	D3D11_FILTER_COMPARISON_MIN_POINT_MAG_MIP_LINEAR,
	D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_MIP_POINT,
	D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
	D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT,
	D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR,
	D3D11_FILTER_COMPARISON_ANISOTROPIC,
};

// The cache index of a filter code (-1: not cached), by code 0..255.
int8_t FilterIndex[256];
// Zero until the first lookup fills the table.
int FilterIndexBuilt = 0;

// Reverses CachedFilters through a table built on the first call, so that later lookups cost one
// array read.
int FilterIndexOf(D3D11_FILTER filter)
{
	if (!FilterIndexBuilt)
	{
		// Filling with -1 sets each one-byte entry to -1, so codes that are not listed read as not
		// cached.
		memset(FilterIndex, -1, sizeof(FilterIndex));
		// The listed codes are used as subscripts; the largest,
		// D3D11_FILTER_COMPARISON_ANISOTROPIC, is 0xD5 and fits the 256 entries.
		for (int i = 0; i < ZQ_D3D11_SAMPLER_FILTER_COUNT; i++)
			FilterIndex[CachedFilters[i]] = (int8_t)i;
		FilterIndexBuilt = 1;
	}
	// The unsigned cast sends negative codes to the -1 branch too, along with the minimum and
	// maximum filters, whose codes start at 0x100.
	return (unsigned)filter < 256u ? FilterIndex[filter] : -1;
}

// BOOL is an int, and the cache indices multiply it as a digit of 0 or 1. A value of 2 for
// DepthClipEnable would add 4 to the rasterizer index and land on the slot of another fill mode.
bool IsBool(BOOL value)
{
	return value == 0 || value == 1;
}

// Logs the interface name and then the place of the failure: 1 for a one-off object, 2 for a
// cached one and 3 for the parameter-built blend.
void Fail(const wchar_t *kind, int place)
{
	Log_AddTextUtf16(kind);
	Log_AddTextUtf16(place == 1 ? L" の作成に失敗しました　箇所１\n"
	                 : place == 2 ? L" の作成に失敗しました　箇所２\n"
	                              : L" の作成に失敗しました　箇所３\n");
}

// The common start of a group's apply: nothing unless dirty or forced;
// the dirty flag cleared and a one-off object released.
template <typename Object> bool BeginApply(int32_t *dirty, Object **bound, int32_t *oneOff, int (*release)(Object *))
{
	// Force gets past a clean flag, which is how an unchanged state is sent again.
	if (!*dirty && !D3D11State.Force)
		return false;
	*dirty = 0;
	// Only a one-off is released here; a cached object stays owned by its slot and merely loses
	// this pointer. The pointer and its flag are cleared together, so a creation that fails
	// afterwards cannot lead to a second release.
	if (*bound != NULL && *oneOff)
		release(*bound);
	*bound = NULL;
	*oneOff = 0;
	// From here the caller has to bind an object or set the dirty flag again, since it has already
	// been cleared.
	return true;
}

// Takes the object of a cache entry, made on first use; NULL when it
// cannot be made.
template <typename Object, typename Desc>
Object *Cached(Object **entry, const Desc *desc, HRESULT (*create)(const Desc *, Object **))
{
	// A failed creation leaves the slot empty, so the next use tries again.
	if (*entry == NULL && create(desc, entry) != S_OK)
		*entry = NULL;
	return *entry;
}

// Makes an object outside the caches. The caller owns it and has to set the OneOff flag beside the
// pointer, or nothing will release it.
template <typename Object, typename Desc> Object *OneOff(const Desc *desc, HRESULT (*create)(const Desc *, Object **))
{
	Object *object = NULL;
	return create(desc, &object) == S_OK ? object : NULL;
}

template <typename Object> void ReleaseCache(Object **entries, int count, int (*release)(Object *))
{
	for (int i = 0; i < count; i++)
	{
		// Slots that were never filled are passed on as NULL.
		release(entries[i]);
		// Clearing the slot makes Cached create the object anew on the next use.
		entries[i] = NULL;
	}
}

// Forgets the bound object of one state kind (releasing it when it is a
// one-off, the cache owns the others), then releases that kind's cache.
template <typename Object>
void ReleaseBoundAndCache(Object *&bound, int32_t &oneOff, int32_t &dirty, Object **entries, int count,
                          int (*release)(Object *))
{
	// This has to come before the pointer is cleared, and a cached object must be left out because
	// ReleaseCache below releases it.
	if (oneOff)
		release(bound);
	bound = NULL;
	oneOff = 0;
	// With the flag cleared, a later apply does nothing until the group is marked dirty or forced.
	// The recorded description is kept, so the object can then be made again.
	dirty = 0;
	ReleaseCache(entries, count, release);
}

// The depth-stencil index has no digits for the stencil faces, so only this one face setting may
// share the cached objects.
bool DefaultFace(const D3D11_DEPTH_STENCILOP_DESC &face)
{
	return face.StencilFailOp == D3D11_STENCIL_OP_KEEP && face.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
	       face.StencilPassOp == D3D11_STENCIL_OP_KEEP && face.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// The anisotropy digit of the sampler cache: 1, 2 and 16 only.
int AnisotropyIndex(UINT anisotropy)
{
	// Other values, such as 4 or 8, give -1 and so a one-off sampler.
	return anisotropy == 1 ? 0 : anisotropy == 2 ? 1 : anisotropy == 16 ? 2 : -1;
}

} // namespace


// ---------------------------------------------------------------------------
// Cache indices

int D3D11_BlendCacheIndex(int mode, int keepTargetAlpha)
{
	// The parameter mode is refused because its description varies with the parameters, which one
	// slot per mode could not tell apart.
	if (mode < 0 || mode >= ZQ_D3D11_BLEND_MODE_COUNT || mode == ZQ_D3D11_BLEND_MODE_PARAMS)
		return -1;
	// Two slots for each mode: mode 5 gives 10, or 11 when the target alpha is kept. The last
	// index is 37 * 2 + 1 = 75, within the 76 slots.
	return mode * 2 + (keepTargetAlpha ? 1 : 0);
}

void D3D11_FillDepthStencilDesc(D3D11_DEPTH_STENCIL_DESC *desc, D3D11_COMPARISON_FUNC func)
{
	// Zeroing leaves DepthEnable and StencilEnable FALSE. The result always fits the cache for a
	// valid comparison, with the index equal to func.
	memset(desc, 0, sizeof(*desc));
	desc->DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
	desc->DepthFunc = func;
	desc->StencilReadMask = desc->StencilWriteMask = 0xFF;
	desc->FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
	desc->BackFace = desc->FrontFace;
}

int D3D11_DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC *desc)
{
	// None of these fields has a digit in the index, so a description that differs in one of them
	// must not share a slot.
	if (desc->StencilEnable || desc->StencilReadMask != 0xFF || desc->StencilWriteMask != 0xFF ||
	    !DefaultFace(desc->FrontFace) || !DefaultFace(desc->BackFace))
		return -1;
	// The digits are checked before use, as a value out of range would reach another description's
	// slot or leave the array.
	if (!IsBool(desc->DepthEnable) || (unsigned)desc->DepthFunc > 8u ||
	    (desc->DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ZERO && desc->DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ALL))
		return -1;
	// Depth on, writing on and LESS_EQUAL (4) give 18 + 9 + 4 = 31. The largest index is 18 + 9 +
	// 8 = 35, the last of the 36 slots.
	return desc->DepthEnable * 18 + (desc->DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0) +
	       (int)desc->DepthFunc;
}

int D3D11_RasterizerCacheIndex(const D3D11_RASTERIZER_DESC *desc)
{
	// Bias, scissor, line antialiasing and winding are not part of the index, so a description
	// using them takes a one-off object.
	if (desc->FrontCounterClockwise || desc->DepthBias != 0 || desc->DepthBiasClamp != 0.0f ||
	    desc->SlopeScaledDepthBias != 0.0f || desc->ScissorEnable || desc->AntialiasedLineEnable)
		return -1;
	if ((unsigned)desc->CullMode > 3u || (unsigned)desc->FillMode > 3u || !IsBool(desc->DepthClipEnable) ||
	    !IsBool(desc->MultisampleEnable))
		return -1;
	// Two bits each for cull and fill mode and one for each flag. No culling (1), solid fill (3)
	// and both flags set give 16 + 12 + 2 + 1 = 31, and the largest index is 63.
	return (int)desc->CullMode * 16 + (int)desc->FillMode * 4 + desc->DepthClipEnable * 2 + desc->MultisampleEnable;
}

// Builds a mixed-base number from the filter, the three address modes and the anisotropy. The
// remaining fields must hold the one value that the cached samplers share.
int D3D11_SamplerCacheIndex(const D3D11_SAMPLER_DESC *desc)
{
	int filter = FilterIndexOf(desc->Filter), anisotropy = AnisotropyIndex(desc->MaxAnisotropy);
	if (filter < 0 || anisotropy < 0 || desc->MipLODBias != 0.0f ||
	    desc->ComparisonFunc != D3D11_COMPARISON_ALWAYS || desc->BorderColor[0] != 0.0f ||
	    desc->BorderColor[1] != 0.0f || desc->BorderColor[2] != 0.0f || desc->BorderColor[3] != 0.0f ||
	    desc->MinLOD != -FLT_MAX || desc->MaxLOD != FLT_MAX)
		return -1;
	const UINT addresses[3] = {(UINT)desc->AddressU, (UINT)desc->AddressV, (UINT)desc->AddressW};
	int index = filter;
	for (UINT address : addresses)
	{
		// D3D11 address modes run from 1 to 5, so base 6 holds them directly and the digit 0 goes
		// unused.
		if (address > 5u)
			return -1;
		index = index * 6 + (int)address;
	}
	// Point filtering with CLAMP (3) on all axes and anisotropy 16 runs 0, 3, 21, 129 and ends at
	// 129 * 3 + 2 = 389. The largest index is 11663, one below the cache size.
	return index * 3 + anisotropy;
}

// Takes the enable flag, colour source, destination and operation, then alpha source, destination
// and operation from params[0] to params[6]. For example {1, 4, 5, 0, 1, 0, 0, 0} gives source
// alpha and inverse source alpha for colour, ONE and ZERO for alpha. params[7] is not read here.
int D3D11_BuildParamBlendDesc(const int params[8], D3D11_BLEND_DESC *desc)
{
	// All six are checked before desc is touched, so on -1 the caller's description is unchanged.
	const int factors[4] = {params[1], params[2], params[4], params[5]}, operations[2] = {params[3], params[6]};
	for (int factor : factors)
		if (factor < 0 || factor > 10)
			return -1;
	for (int operation : operations)
		if (operation < 0 || operation > 4)
			return -1;
	// IndependentBlendEnable stays FALSE, with which Direct3D applies RenderTarget[0] to every
	// target.
	memset(desc, 0, sizeof(*desc));
	for (D3D11_RENDER_TARGET_BLEND_DESC &target : desc->RenderTarget)
		target = {params[0] != 0,
		          FactorMap[params[1]],
		          FactorMap[params[2]],
		          OperationMap[params[3]],
		          FactorMap[params[4]],
		          FactorMap[params[5]],
		          OperationMap[params[6]],
		          D3D11_COLOR_WRITE_ENABLE_ALL};
	return 0;
}

// ---------------------------------------------------------------------------
// Applying the groups

int D3D11_State_ApplyBlendState(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!BeginApply(&state.BlendDirty, &state.Blend, &state.BlendOneOff, D3D11_BlendState_Release))
		return 0;
	ID3D11BlendState *object = NULL;
	int place = 0;
	// Mode -1 takes the recorded description as it is, without the table or the parameters.
	if (state.BlendMode == -1)
	{
		object = OneOff(&state.BlendDesc, D3D11_Dev_CreateBlendState);
		place = 1;
	}
	else if (state.BlendMode == ZQ_D3D11_BLEND_MODE_PARAMS)
	{
		D3D11_BLEND_DESC desc;
		// When a parameter is out of range, object stays NULL and the common failure path below
		// handles it.
		if (D3D11_BuildParamBlendDesc(state.BlendParams, &desc) == 0)
			object = OneOff(&desc, D3D11_Dev_CreateBlendState);
		place = 3;
	}
	else
	{
		// An index of -1 for an unknown mode also keeps BlendModeTable from being read out of
		// bounds.
		int index = D3D11_BlendCacheIndex(state.BlendMode, state.BlendParams[7]);
		if (index >= 0 && D3D11StateObjects.Blend[index] == NULL)
		{
			D3D11_BLEND_DESC desc;
			memset(&desc, 0, sizeof(desc));
			for (D3D11_RENDER_TARGET_BLEND_DESC &target : desc.RenderTarget)
			{
				target = BlendModeTable[state.BlendMode].Blend;
				if (state.BlendParams[7])
				{
					// The blend equation for alpha becomes 0 * source + 1 * target, which keeps
					// the alpha the target already has. This variant has its own slot, the odd
					// index.
					target.SrcBlendAlpha = D3D11_BLEND_ZERO;
					target.DestBlendAlpha = D3D11_BLEND_ONE;
					target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
				}
			}
			Cached(&D3D11StateObjects.Blend[index], &desc, D3D11_Dev_CreateBlendState);
		}
		object = index >= 0 ? D3D11StateObjects.Blend[index] : NULL;
		place = 2;
	}
	if (object == NULL)
	{
		Fail(L"ID3D11BlendState", place);
		// BeginApply has already cleared the flag, so it is set again to have the next apply
		// retry.
		state.BlendDirty = 1;
		return -1;
	}
	state.Blend = object;
	// Place 2 is the cached branch; objects from the other two belong to this binding.
	state.BlendOneOff = place != 2;
	// None of the factors in the table or in FactorMap reads this constant colour. The mask lets
	// all samples be written.
	const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	D3D11_Ctx_OMSetBlendState(object, factor, 0xFFFFFFFF);
	return 0;
}

int D3D11_State_ApplyDepthStencilState(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!BeginApply(&state.DepthStencilDirty, &state.DepthStencil, &state.DepthStencilOneOff,
	                D3D11_DepthStencilState_Release))
		return 0;
	// The index alone decides ownership: 0 and up is a shared cached object, -1 a one-off that the
	// next apply releases.
	int index = D3D11_DepthStencilCacheIndex(&state.DepthStencilDesc);
	ID3D11DepthStencilState *object =
	    index >= 0 ? Cached(&D3D11StateObjects.DepthStencil[index], &state.DepthStencilDesc,
	                        D3D11_Dev_CreateDepthStencilState)
	               : OneOff(&state.DepthStencilDesc, D3D11_Dev_CreateDepthStencilState);
	if (object == NULL)
	{
		Fail(L"ID3D11DepthStencilState", index >= 0 ? 2 : 1);
		state.DepthStencilDirty = 1;
		return -1;
	}
	state.DepthStencil = object;
	state.DepthStencilOneOff = index < 0;
	// The stencil reference value is fixed at 0.
	D3D11_Ctx_OMSetDepthStencilState(object, 0);
	return 0;
}

int D3D11_State_ApplyRasterizerState(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!BeginApply(&state.RasterizerDirty, &state.Rasterizer, &state.RasterizerOneOff,
	                D3D11_RasterizerState_Release))
		return 0;
	// The recorded description serves both as the source of the index and as the input for
	// creation, so objects in one slot are interchangeable.
	int index = D3D11_RasterizerCacheIndex(&state.RasterizerDesc);
	ID3D11RasterizerState *object =
	    index >= 0
	        ? Cached(&D3D11StateObjects.Rasterizer[index], &state.RasterizerDesc, D3D11_Dev_CreateRasterizerState)
	        : OneOff(&state.RasterizerDesc, D3D11_Dev_CreateRasterizerState);
	if (object == NULL)
	{
		Fail(L"ID3D11RasterizerState", index >= 0 ? 2 : 1);
		state.RasterizerDirty = 1;
		return -1;
	}
	state.Rasterizer = object;
	state.RasterizerOneOff = index < 0;
	D3D11_Ctx_RSSetState(object);
	return 0;
}

// Rebuilds only the changed slots and binds neighbouring ones with a single call. If slots 0, 1
// and 3 changed, it sends slots 0 to 1 together and then slot 3. A failing slot does not stop the
// others.
int D3D11_State_ApplySamplerStates(void)
{
	D3D11DeviceState &state = D3D11State;
	if (!state.SamplersChanged && !state.Force)
		return 0;
	// Cleared before the loop, because a slot that fails in it raises the flag again.
	state.SamplersChanged = 0;
	int result = 0, runStart = -1;
	// Binds the slots from runStart up to, but not including, end, then marks the run as closed.
	// Without an open run it does nothing, so it may be called at each gap.
	auto bindRun = [&](int end) {
		if (runStart < 0)
			return;
		ID3D11SamplerState *objects[ZQ_D3D11_SAMPLER_COUNT];
		for (int i = runStart; i < end; i++)
			objects[i - runStart] = state.Samplers[i].Object;
		D3D11_Ctx_PSSetSamplers((UINT)runStart, (UINT)(end - runStart), objects);
		runStart = -1;
	};
	for (int i = 0; i < ZQ_D3D11_SAMPLER_COUNT; i++)
	{
		D3D11SamplerCache &sampler = state.Samplers[i];
		if (!sampler.Changed && !state.Force)
		{
			bindRun(i);
			continue;
		}
		sampler.Changed = 0;
		// The slot's own object goes first; a cached one is left to its cache.
		if (sampler.Object != NULL && sampler.OneOff)
			D3D11_SamplerState_Release(sampler.Object);
		sampler.Object = NULL;
		sampler.OneOff = 0;
		int index = D3D11_SamplerCacheIndex(&sampler.Desc);
		ID3D11SamplerState *object =
		    index >= 0 ? Cached(&D3D11StateObjects.Sampler[index], &sampler.Desc, D3D11_Dev_CreateSamplerState)
		               : OneOff(&sampler.Desc, D3D11_Dev_CreateSamplerState);
		if (object == NULL)
		{
			// Tried again at the next apply.
			Fail(L"ID3D11SamplerState", index >= 0 ? 2 : 1);
			sampler.Changed = 1;
			state.SamplersChanged = 1;
			result = -1;
			// The run ends before the failed slot, so no NULL is sent for it.
			bindRun(i);
			continue;
		}
		sampler.Object = object;
		sampler.OneOff = index < 0;
		if (runStart < 0)
			runStart = i;
	}
	// Closes a run that reaches the last slot, which no gap inside the loop has ended.
	bindRun(ZQ_D3D11_SAMPLER_COUNT);
	return result;
}

// ---------------------------------------------------------------------------
// Release

int D3D11_ReleaseBlendStates(void)
{
	D3D11DeviceState &state = D3D11State;
	ReleaseBoundAndCache(state.Blend, state.BlendOneOff, state.BlendDirty, D3D11StateObjects.Blend,
	                     ZQ_D3D11_BLEND_CACHE_COUNT, D3D11_BlendState_Release);
	return 0;
}

int D3D11_ReleaseDepthStencilStates(void)
{
	D3D11DeviceState &state = D3D11State;
	ReleaseBoundAndCache(state.DepthStencil, state.DepthStencilOneOff, state.DepthStencilDirty,
	                     D3D11StateObjects.DepthStencil, ZQ_D3D11_DEPTH_CACHE_COUNT,
	                     D3D11_DepthStencilState_Release);
	return 0;
}

int D3D11_ReleaseRasterizerStates(void)
{
	D3D11DeviceState &state = D3D11State;
	ReleaseBoundAndCache(state.Rasterizer, state.RasterizerOneOff, state.RasterizerDirty, D3D11StateObjects.Rasterizer,
	                     ZQ_D3D11_RASTERIZER_CACHE_COUNT, D3D11_RasterizerState_Release);
	return 0;
}

int D3D11_ReleaseSamplerStates(void)
{
	D3D11DeviceState &state = D3D11State;
	state.SamplersChanged = 0;
	for (D3D11SamplerCache &sampler : state.Samplers)
	{
		// One-offs are freed slot by slot, since ReleaseCache reaches only the objects in the
		// cache array.
		if (sampler.OneOff)
			D3D11_SamplerState_Release(sampler.Object);
		sampler.Changed = 0;
		sampler.Object = NULL;
		sampler.OneOff = 0;
	}
	ReleaseCache(D3D11StateObjects.Sampler, ZQ_D3D11_SAMPLER_CACHE_COUNT, D3D11_SamplerState_Release);
	return 0;
}
