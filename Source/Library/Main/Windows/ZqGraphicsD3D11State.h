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
