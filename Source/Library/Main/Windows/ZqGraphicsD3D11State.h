// ZqGraphicsD3D11State.h
// The Direct3D 11 device-state cache: the last value of every state the
// back end sets. A setter compares first and returns when nothing changes;
// before a change it draws what is batched (the flush rule), then stores
// the value and calls the device or marks the value's group dirty. With
// the force flag set every setter passes its value on as if it had
// changed.

#ifndef ZQ_GRAPHICSD3D11STATE_H
#define ZQ_GRAPHICSD3D11STATE_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Call.h"

#include <stdint.h>

const int32_t ZQ_D3D11_LIGHT_COUNT = 6;
const int32_t ZQ_D3D11_SAMPLER_COUNT = 16;
const int32_t ZQ_D3D11_RESOURCE_SLOT_COUNT = 128;
const int32_t ZQ_D3D11_CONSTANT_SLOT_COUNT = 14;
const int32_t ZQ_D3D11_TARGET_COUNT = 8;

struct D3D11SamplerCache
{
	int32_t Changed;
	D3D11_SAMPLER_DESC Desc;
	ID3D11SamplerState *Object;
	int32_t OneOff;               // the object belongs to this slot, not to the state-object cache
};

struct D3D11DeviceState
{
	// Control.
	int32_t Force;                // re-send everything
	int32_t StateChanged;         // the draw preparation must choose its shaders again

	// Fog.
	int32_t FogEnable;
	int32_t FogMode;
	int32_t FogColor;             // 0x00RRGGBB
	float FogStart;
	float FogEnd;
	float FogDensity;

	// Lighting.
	FloatColor GlobalAmbient;
	int32_t LightHighestEnabled;  // 0..5
	int32_t LightEnable[ZQ_D3D11_LIGHT_COUNT];
	LightParams Lights[ZQ_D3D11_LIGHT_COUNT];
	int32_t Lighting;
	int32_t SpecularEnable;
	MaterialParams Material;
	float MaterialTypeParams[4];
	int32_t UseVertexDiffuse;
	int32_t UseVertexSpecular;

	// Sampler control.
	int32_t DrawMode;             // 0 point, 1 bilinear, 2 anisotropic, -1 none
	int32_t AllMaxAnisotropy;     // -1 when the samplers differ
	int32_t SamplersChanged;

	D3D11SamplerCache Samplers[ZQ_D3D11_SAMPLER_COUNT];

	D3D11_VIEWPORT Viewport;

	int32_t RasterizerDirty;
	D3D11_RASTERIZER_DESC RasterizerDesc;
	ID3D11RasterizerState *Rasterizer;
	int32_t RasterizerOneOff;

	int32_t DepthStencilDirty;
	D3D11_DEPTH_STENCIL_DESC DepthStencilDesc;
	ID3D11DepthStencilState *DepthStencil;
	int32_t DepthStencilOneOff;

	int32_t BlendMode;            // library blend mode, -1 custom, 32 built from the parameters
	int32_t BlendParams[8];
	int32_t BlendDirty;
	D3D11_BLEND_DESC BlendDesc;   // the custom descriptor
	ID3D11BlendState *Blend;
	int32_t BlendOneOff;

	ID3D11ShaderResourceView *ResourceViews[ZQ_D3D11_RESOURCE_SLOT_COUNT];
	int32_t AlphaTestMode;        // comparison code
	int32_t AlphaTestRef;
	int32_t Topology;             // D3D11_PRIMITIVE_TOPOLOGY

	ID3D11Buffer *VSConstantBuffers[ZQ_D3D11_CONSTANT_SLOT_COUNT];
	ID3D11Buffer *PSConstantBuffers[ZQ_D3D11_CONSTANT_SLOT_COUNT];

	ID3D11VertexShader *VertexShader;
	int32_t VertexShaderNormal;   // bound by the draw path's own choice
	ID3D11GeometryShader *GeometryShader;
	ID3D11PixelShader *PixelShader;
	int32_t PixelShaderNormal;
	ID3D11Buffer *IndexBuffer;
	DXGI_FORMAT IndexFormat;
	ID3D11InputLayout *InputLayout;
	ID3D11Buffer *VertexBuffer;   // slot 0
	int32_t VertexStride;

	ID3D11Texture2D *TargetTextures[ZQ_D3D11_TARGET_COUNT];
	D3D11_TEXTURE2D_DESC TargetDescs[ZQ_D3D11_TARGET_COUNT];
	ID3D11RenderTargetView *TargetViews[ZQ_D3D11_TARGET_COUNT];
	ID3D11Texture2D *DepthTexture;
	D3D11_TEXTURE2D_DESC DepthDesc;
	ID3D11DepthStencilView *DepthView;

	int32_t TextureTransformUse;
	FloatMatrix TextureTransform; // the identity while the transform is off
};

extern D3D11DeviceState D3D11State;

// The flush rule: the batched vertices, then a pending model draw.
void D3D11_State_Flush(void);
// Whether a setter must act: the value differs or the force flag is set.
inline bool D3D11_State_MustSend(bool equal)
{
	return !equal || D3D11State.Force;
}

// Rasterizer, depth and blend groups: recorded with their dirty flag; the
// objects are made when a draw commits (ZqGraphicsD3D11StateObjects.cpp).
int D3D11_State_SetFillMode(D3D11_FILL_MODE mode);
// 0 none, 1 back, 2 front.
int D3D11_State_SetCullMode(int mode);
int D3D11_State_SetDepthBias(int bias);
int D3D11_State_SetDepthEnable(int enable);
int D3D11_State_SetDepthWriteEnable(int enable);
int D3D11_State_SetDepthFunc(D3D11_COMPARISON_FUNC func);
// A library blend mode (0..37), -1 for the custom descriptor or 32 for a
// blend built from the parameters p[0..7].
int D3D11_State_SetBlendMode(int mode, const int params[8]);
int D3D11_State_SetFogEnable(int enable);
int D3D11_State_SetLighting(int flag);

// Samplers: a negative sampler (-1 only for the single-address setters)
// means all 16.
int D3D11_State_SetDrawMode(int mode);
int D3D11_State_SetSamplerFilter(D3D11_FILTER filter, int sampler);
int D3D11_State_SetMaxAnisotropy(int value, int sampler);
int D3D11_State_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int D3D11_State_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int D3D11_State_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int D3D11_State_SetTextureAddress(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int D3D11_State_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_MODE u, D3D11_TEXTURE_ADDRESS_MODE v,
                                     D3D11_TEXTURE_ADDRESS_MODE w, int sampler);

int D3D11_State_SetViewport(const D3D11_VIEWPORT *viewport);
int D3D11_State_SetViewportRect(float x1, float y1, float x2, float y2);
// Render-target slots 0..7 and the depth view. A colour target is kept
// even when its size disagrees with the others': the device then keeps
// the binding it had until the sizes agree again, and the setter answers
// -1 for as long as the cached targets are not the bound ones (asked again
// with the same target too). A depth view that does not fit the first
// colour target is refused (-1) and not kept.
int D3D11_State_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot);
int D3D11_State_SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view);
// Binds the cached targets when their sizes agree (0), else leaves the
// device's binding alone (-1): the one place that decides what is bound.
int D3D11_State_ApplyRenderTargets(void);

// The device's render-target binding, taken before a pass that binds a
// target of its own (the shader blit) and put back after it through
// D3D11_State_RestoreBoundTargets: the cached targets when they can be
// bound, else the binding taken here (the device is asked only then). The
// views hold references until the restore.
struct D3D11BoundTargets
{
	ID3D11RenderTargetView *Views[ZQ_D3D11_TARGET_COUNT];
	ID3D11DepthStencilView *Depth;
};
void D3D11_State_SaveBoundTargets(D3D11BoundTargets *saved);
void D3D11_State_RestoreBoundTargets(D3D11BoundTargets *saved);
// Slots first .. first + count - 1 of the pixel, vertex and geometry
// stages, bound as one run from the first to the last slot that changes.
int D3D11_State_SetShaderResources(int first, int count, ID3D11ShaderResourceView *const *views);

int D3D11_State_SetPixelShader(ID3D11PixelShader *shader, int normal);
int D3D11_State_SetGeometryShader(ID3D11GeometryShader *shader);
int D3D11_State_ClearGeometryShader(void);
int D3D11_State_ClearVertexShader(int keepNormal);
// The shader object of a "Shader" handle of the matching kind; -1 for a bad
// handle or another kind.
int D3D11_State_SetVertexShaderHandle(int32_t handle);
int D3D11_State_SetPixelShaderHandle(int32_t handle);
int D3D11_State_SetGeometryShaderHandle(int32_t handle);

// Flush, no hull, domain or compute shaders, then the state objects.
int D3D11_State_ResetPipeline(void);
// Sends every cached state again (the force flag set meanwhile).
int D3D11_State_ReapplyAll(void);
// After a device re-creation: the draw settings sent again from the cache.
int D3D11_RestoreDrawSettings(void);
// The vertex colour word of the draw colour.
uint32_t D3D11_PackDrawColor(void);

int D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
int D3D11_State_SetInputLayout(ID3D11InputLayout *layout);
int D3D11_State_SetVertexShader(ID3D11VertexShader *shader, int normal);
int D3D11_State_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format);
int D3D11_State_SetVertexBuffer(ID3D11Buffer *buffer, int stride);
int D3D11_State_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers);
int D3D11_State_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers);
// Right before every draw: the state objects of the dirty groups, then the
// standard constant buffers. D3D11_State_Commit is the same with a result.
void D3D11_State_ApplyPending(void);
int D3D11_State_Commit(void);

#endif
