// ZqGraphicsD3D11Shaders.h
// The Direct3D 11 back end's built-in shader objects: those of 2D drawing,
// the masks and the blit made at start-up from the base table (unpacked by
// ZqGraphicsD3D11Shader.h), the fixed input layouts, and the shader blit
// with its own state objects.

#ifndef ZQ_GRAPHICSD3D11SHADERS_H
#define ZQ_GRAPHICSD3D11SHADERS_H

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D11Shader.h"

#include <stdint.h>

const int32_t ZQ_D3D11_UNTEXTURED_PS_COUNT = 14;
const int32_t ZQ_D3D11_TEXTURED_PS_COUNT = 224;

// The shader objects made from the base table at start-up.
struct D3D11BaseShaders
{
	ID3D11VertexShader *BatchVS[8];
	ID3D11PixelShader *UntexturedPS[ZQ_D3D11_UNTEXTURED_PS_COUNT];
	ID3D11PixelShader *TexturedPS[ZQ_D3D11_TEXTURED_PS_COUNT];
	ID3D11PixelShader *MaskPS;
	ID3D11PixelShader *MaskReversePS;
	ID3D11PixelShader *MaskVariantPS[4];
	ID3D11PixelShader *MaskReverseVariantPS[4];
	ID3D11VertexShader *BlitVS;
	ID3D11VertexShader *Blit8VS;
	ID3D11PixelShader *BlitPS;
	ID3D11InputLayout *BlitLayout;    // position, two coordinate pairs; stride 24
	ID3D11InputLayout *Blit8Layout;   // position, eight coordinate pairs; stride 72
};

extern D3D11BaseShaders D3D11Shaders;

// The blit's own state objects.
struct D3D11BlitStates
{
	ID3D11BlendState *CopyBlend;
	ID3D11BlendState *AlphaBlend;
	ID3D11SamplerState *PointSampler;
	ID3D11SamplerState *LinearSampler;
	ID3D11SamplerState *PointWrapSampler;
	ID3D11RasterizerState *Rasterizer;
	ID3D11DepthStencilState *DepthStencil;
};

extern D3D11BlitStates D3D11Blit;

int D3D11_CreateBaseShaders(void);
int D3D11_ReleaseShaders(void);
// One object per code slot; 0, or -1 at the first that fails (the rest
// stay empty).
int D3D11_CreateVertexShaders(const ShaderCode *codes, ID3D11VertexShader **objects, int count);
int D3D11_CreatePixelShaders(const ShaderCode *codes, ID3D11PixelShader **objects, int count);
int D3D11_CreateBaseInputLayouts(void);
int D3D11_ReleaseBaseInputLayouts(void);
// 1 when the alpha test is on and its comparison is not "greater" (5).
int D3D11_UsesAlphaTestShader(int enabled, int comparison);
int D3D11_ShaderBlt_Initialize(void);
int D3D11_ShaderBlt_Terminate(void);

#endif
