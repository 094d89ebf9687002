// ZqGraphicsD3D11StateObjects.h
// The Direct3D 11 state objects behind the device-state cache: blend,
// depth-stencil, rasterizer and sampler descriptions turned into bound
// objects when a draw commits. Common descriptions come from caches whose
// objects live as long as the device; any other gets a one-off object
// owned by its binding. The library's blend modes are a table of 38 rows.

#ifndef ZQ_GRAPHICSD3D11STATEOBJECTS_H
#define ZQ_GRAPHICSD3D11STATEOBJECTS_H

#include "ZqGraphicsD3D11Call.h"

#include <stdint.h>

const int32_t ZQ_D3D11_BLEND_MODE_COUNT = 38;
const int32_t ZQ_D3D11_BLEND_CACHE_COUNT = ZQ_D3D11_BLEND_MODE_COUNT * 2;
const int32_t ZQ_D3D11_DEPTH_CACHE_COUNT = 36;
const int32_t ZQ_D3D11_RASTERIZER_CACHE_COUNT = 64;
const int32_t ZQ_D3D11_SAMPLER_FILTER_COUNT = 18;
const int32_t ZQ_D3D11_SAMPLER_CACHE_COUNT = ZQ_D3D11_SAMPLER_FILTER_COUNT * 6 * 6 * 6 * 3;
// The blend mode built from the blend parameters.
const int32_t ZQ_D3D11_BLEND_MODE_PARAMS = 32;

// One library blend mode: the pixel-shader kind of the 2D and 3D shader
// choice, the blend of every render target, and whether fully
// transparent pixels are discarded.
struct BlendModeRow
{
	int32_t ShaderKind;
	D3D11_RENDER_TARGET_BLEND_DESC Blend;
	int32_t Discard;
};

extern const BlendModeRow BlendModeTable[ZQ_D3D11_BLEND_MODE_COUNT];

struct StateObjectCaches
{
	ID3D11BlendState *Blend[ZQ_D3D11_BLEND_CACHE_COUNT];
	ID3D11DepthStencilState *DepthStencil[ZQ_D3D11_DEPTH_CACHE_COUNT];
	ID3D11RasterizerState *Rasterizer[ZQ_D3D11_RASTERIZER_CACHE_COUNT];
	ID3D11SamplerState *Sampler[ZQ_D3D11_SAMPLER_CACHE_COUNT];
};

extern StateObjectCaches D3D11StateObjects;

// The cache index of a description, or -1 when it takes a one-off object.
int D3D11_BlendCacheIndex(int mode, int keepTargetAlpha);
int D3D11_DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC *desc);
int D3D11_RasterizerCacheIndex(const D3D11_RASTERIZER_DESC *desc);
int D3D11_SamplerCacheIndex(const D3D11_SAMPLER_DESC *desc);
// The descriptor of the parameter-built blend; -1 for a parameter outside
// its map.
int D3D11_BuildParamBlendDesc(const int params[8], D3D11_BLEND_DESC *desc);
// A depth-stencil description with depth testing and writing off, the
// stencil unused (masks 0xFF, both faces keep and always pass) and `func`
// as the depth comparison.
void D3D11_FillDepthStencilDesc(D3D11_DEPTH_STENCIL_DESC *desc, D3D11_COMPARISON_FUNC func);

// Each applies its group when it is dirty (or forced); 0, or -1 when an
// object cannot be made, the group then tried again at the next apply.
int D3D11_State_ApplyBlendState(void);
int D3D11_State_ApplyDepthStencilState(void);
int D3D11_State_ApplyRasterizerState(void);
int D3D11_State_ApplySamplerStates(void);

int D3D11_ReleaseBlendStates(void);
int D3D11_ReleaseDepthStencilStates(void);
int D3D11_ReleaseRasterizerStates(void);
int D3D11_ReleaseSamplerStates(void);

#endif
