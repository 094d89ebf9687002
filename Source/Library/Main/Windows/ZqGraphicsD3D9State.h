// ZqGraphicsD3D9State.h
// The Direct3D 9 device-state cache: every device state the back end sets
// goes through one setter here, which compares the wanted value with the
// cached one and, on a real change, first draws what is batched under the
// old state (Draw_FlushAllPending), then calls the device and stores the
// value. The force flag makes every setter send its value again without
// comparing and without flushing (after a device creation, through
// D3D9_State_ReapplyAll).
//
// A device call that fails leaves its cache entry unknown: the next set of
// that state sends it again, whatever value it asks for.
//
// Many setters also write the shader constants the built-in shaders read,
// into constant set 0 of the register store (ZqGraphicsD3D9.h):
//   VS c0 (0, 1, 0, 0); PS c0 (0, 0.5, 1, 2)                    base state
//   VS c1, PS c1   global ambient x material ambient + emissive
//   VS c2-c5       projection (platform functions)
//   VS c6-c9       view matrix;  VS c94-c97 world matrix
//   VS c10         (end / (end - start), -1 / (end - start), density, e)
//   VS c11-c13, PS c2-c4  material diffuse, specular, (power, extras 0-2)
//   VS c14+7i..c20+7i     light i < 4, seven-register block
//   VS c43         (diffuse from the vertex, specular from the vertex, 0, 0)
//   VS c44-c55     shadow-map matrices (platform functions)
//   VS b0-b3       fog linear, exp, exp2, on;  VS b3 also the fog switch
//   VS b4+3i, b5+3i, b6+3i   light i < 4: on, point or spot, spot
//   PS c5          texture factor (stage-blend builder)
//   PS c8          fog colour (r, g, b, 1)
//   PS c9+3i..c11+3i      light i < 4: diffuse, specular, ambient
//   PS c22         (0, additive r, g, b) (platform functions)
//   PS c32+7i..c38+7i     light i < 6, seven-register block
// The light block, in view space: position (x, y, z, 1); direction
// (x, y, z, 0); diffuse; specular; ambient x material ambient; (range^2,
// falloff, attenuation 0, attenuation 1); (attenuation 2, cos(phi / 2),
// 1 / (cos(theta / 2) - cos(phi / 2)) or 100000 where the two cosines meet,
// 0). Matrices are written transposed.

#ifndef ZQ_GRAPHICSD3D9STATE_H
#define ZQ_GRAPHICSD3D9STATE_H

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9Call.h"

#include <stdint.h>

const int32_t ZQ_D3D9_SAMPLER_COUNT = 16;
const int32_t ZQ_D3D9_STAGE_COUNT = 16;
const int32_t ZQ_D3D9_LIGHT_COUNT = 256;
const int32_t ZQ_D3D9_RENDER_TARGET_COUNT = 8;

// The filter codes of D3D9_State_SetSamplerFilter.
enum
{
	ZQ_D3D9_FILTER_MAG = 16,
	ZQ_D3D9_FILTER_MIN = 17,
	ZQ_D3D9_FILTER_MIP = 18
};

// The draw modes of D3D9_State_SetDrawMode; 3 is the cache's own: filters
// set one by one.
enum
{
	ZQ_D3D9_DRAWMODE_POINT = 0,
	ZQ_D3D9_DRAWMODE_LINEAR = 1,
	ZQ_D3D9_DRAWMODE_ANISOTROPIC = 2,
	ZQ_D3D9_DRAWMODE_INDIVIDUAL = 3
};

// One texture stage of a stage-blend record, 24 bytes in the 32-bit build.
// -1 in every field but the texture keeps the device's value.
struct D3D9StageBlendEntry
{
	void *Texture;                   // a device texture, or a graph or shadow-map handle when the caller says so
	int32_t TexCoordIndex;           // TEXCOORDINDEX
	int32_t ResultToTemp;            // RESULTARG: TEMP when non-zero, else CURRENT
	int16_t AlphaArg1;
	int16_t AlphaArg2;
	int16_t AlphaOp;
	int16_t ColorArg1;
	int16_t ColorArg2;
	int16_t ColorOp;
};

// The alpha test, the frame-buffer blend and the texture stages of a draw.
// -1 in the six blend factors and operations keeps the device's value; the
// alpha test, alpha blend, separate alpha and texture factor are sent as
// they stand (a texture factor of -1 is opaque white).
struct D3D9StageBlendRecord
{
	int32_t AlphaTestEnable;
	int32_t AlphaRef;
	int32_t AlphaFunc;               // D3DCMPFUNC
	int32_t AlphaBlendEnable;
	int32_t SeparateAlphaBlendEnable;
	int32_t TextureFactor;           // 0xAARRGGBB
	int32_t SrcBlend;                // D3DBLEND
	int32_t DestBlend;
	int32_t BlendOp;                 // D3DBLENDOP
	int32_t SrcBlendAlpha;
	int32_t DestBlendAlpha;
	int32_t BlendOpAlpha;
	int32_t StageCount;              // 0-16
	D3D9StageBlendEntry Stages[ZQ_D3D9_STAGE_COUNT];
};

// The cached states of a sampler, by index into D3D9SamplerStates.
enum
{
	ZQ_D3D9_SAMPLER_MAG = 0,         // D3DTEXTUREFILTERTYPE
	ZQ_D3D9_SAMPLER_MIN,
	ZQ_D3D9_SAMPLER_MIP,
	ZQ_D3D9_SAMPLER_ADDRESSU,        // D3DTEXTUREADDRESS
	ZQ_D3D9_SAMPLER_ADDRESSV,
	ZQ_D3D9_SAMPLER_ADDRESSW,
	ZQ_D3D9_SAMPLER_ANISOTROPY,
	ZQ_D3D9_SAMPLER_STATE_COUNT
};

struct D3D9SamplerStates
{
	int32_t Values[ZQ_D3D9_SAMPLER_STATE_COUNT];
};

// The states whose cache entry can be unknown (a device call for it
// failed). Samplers, render targets and stages have a run of entries each.
enum D3D9StateField
{
	D3D9_FIELD_ZENABLE = 0,
	D3D9_FIELD_ZWRITE,
	D3D9_FIELD_ZFUNC,
	D3D9_FIELD_DEPTHBIAS,
	D3D9_FIELD_FILLMODE,
	D3D9_FIELD_CULLMODE,
	D3D9_FIELD_SHADEMODE,
	D3D9_FIELD_LIGHTING,
	D3D9_FIELD_SPECULAR,
	D3D9_FIELD_DIFFUSE_SOURCE,
	D3D9_FIELD_SPECULAR_SOURCE,
	D3D9_FIELD_FOGENABLE,
	D3D9_FIELD_FOGMODE,
	D3D9_FIELD_FOGCOLOR,
	D3D9_FIELD_FOGSTART,
	D3D9_FIELD_FOGEND,
	D3D9_FIELD_FOGDENSITY,
	D3D9_FIELD_MATERIAL,
	D3D9_FIELD_SCISSOR,
	D3D9_FIELD_VIEWPORT,
	D3D9_FIELD_DECLARATION,
	D3D9_FIELD_VERTEX_BUFFER,
	D3D9_FIELD_INDEX_BUFFER,
	D3D9_FIELD_VERTEX_SHADER,
	D3D9_FIELD_PIXEL_SHADER,
	D3D9_FIELD_RENDER_TARGET0,
	// ZQ_D3D9_SAMPLER_STATE_COUNT per sampler, in the order of its states.
	D3D9_FIELD_SAMPLER0 = D3D9_FIELD_RENDER_TARGET0 + ZQ_D3D9_RENDER_TARGET_COUNT,
	D3D9_FIELD_TEXCOORDINDEX0 = D3D9_FIELD_SAMPLER0 + ZQ_D3D9_SAMPLER_COUNT * ZQ_D3D9_SAMPLER_STATE_COUNT,
	D3D9_FIELD_TEXTURE_TRANSFORM0 = D3D9_FIELD_TEXCOORDINDEX0 + ZQ_D3D9_STAGE_COUNT,
	D3D9_FIELD_COUNT = D3D9_FIELD_TEXTURE_TRANSFORM0 + ZQ_D3D9_STAGE_COUNT
};

// The cache; main-thread state of the back end.
struct D3D9DeviceState
{
	// Control.
	int32_t Force;                   // send without comparing and without flushing
	int32_t Changed;                 // a state the draw preparation depends on changed (the draw path clears it)
	uint8_t Unknown[D3D9_FIELD_COUNT]; // the device call for the entry failed

	// Depth.
	int32_t ZEnable;                 // library value: Z on only when 1
	int32_t ZWriteEnable;
	int32_t ZFunc;                   // D3DCMPFUNC
	int32_t DepthBias;               // the 32 bits the device takes

	// Raster.
	int32_t FillMode;
	int32_t CullMode;                // 0 none, 1 counter-clockwise, 2 clockwise
	int32_t ShadeMode;
	int32_t Lighting;
	int32_t SpecularEnable;

	// Fog.
	int32_t FogEnable;
	int32_t FogVertexMode;           // D3DFOGMODE: 0 none, 1 exp, 2 exp2, 3 linear
	uint32_t FogColor;               // 0xAARRGGBB
	float FogStart;
	float FogEnd;
	float FogDensity;

	// Ambient, lights and material.
	float Ambient[4];                // red, green, blue, alpha, 0-1
	uint8_t LightEnabled[ZQ_D3D9_LIGHT_COUNT];
	int32_t HighestEnabledLight;
	LightParams Lights[ZQ_D3D9_LIGHT_COUNT];
	MaterialParams Material;
	float MaterialExtra[4];          // the graphics core's four further material values, as last sent

	// Vertex colour; 255 after a device creation: not known yet.
	int32_t DiffuseFromVertex;
	int32_t SpecularFromVertex;

	// Samplers.
	D3D9SamplerStates Samplers[ZQ_D3D9_SAMPLER_COUNT];
	int32_t AllSamplersAnisotropy;   // -1 when the samplers differ
	int32_t DrawMode;                // ZQ_D3D9_DRAWMODE_*

	// Texture-coordinate transforms.
	int32_t TextureTransformUse[ZQ_D3D9_STAGE_COUNT];
	FloatMatrix TextureTransforms[ZQ_D3D9_STAGE_COUNT];

	// Rectangles and targets.
	RECT ScissorRect;
	D3DVIEWPORT9 Viewport;
	IDirect3DSurface9 *RenderTargets[ZQ_D3D9_RENDER_TARGET_COUNT];
	IDirect3DSurface9 *DepthSurface; // the depth-stencil surface last set, while DepthSurfaceKnown
	int32_t DepthSurfaceKnown;

	// Input and shaders.
	IDirect3DVertexDeclaration9 *Declaration;
	DWORD Fvf;
	IDirect3DVertexBuffer9 *VertexBuffer;
	int32_t VertexStride;
	IDirect3DIndexBuffer9 *IndexBuffer;
	IDirect3DVertexShader9 *VertexShader;
	int32_t VertexShaderTag;         // non-zero: set by the built-in shader selection
	IDirect3DPixelShader9 *PixelShader;
	int32_t PixelShaderTag;

	// The blend render states and the stage entries as the stage-blend
	// builder last applied them (the stage textures, coordinate indexes and
	// result arguments among them), with its texture factor as PS c5 holds
	// it.
	D3D9StageBlendRecord Blend;
	float TextureFactorConstant[4];
	int32_t LastBlendStageCount;     // the stage count of the record applied last
};

extern D3D9DeviceState D3D9State;

// The device limits the setters read: the usable stage count, the highest
// anisotropy, whether stages take a result argument.
int D3D9_State_GetStageCount(void);

// ---------------------------------------------------------------------------
// Depth, raster and fog

int D3D9_State_SetZEnable(int mode);
int D3D9_State_SetZWriteEnable(int enable);
int D3D9_State_SetZFunc(int func);
int D3D9_State_SetDepthBias(int32_t value);
int D3D9_State_SetFillMode(int mode);
// 0 none, 1 counter-clockwise, 2 clockwise.
int D3D9_State_SetCullMode(int mode);
int D3D9_State_SetShadeMode(int mode);
// Never flushes.
int D3D9_State_SetLighting(int enable);
int D3D9_State_SetSpecularEnable(int enable);
int D3D9_State_SetUseVertexDiffuseColor(int enable);
int D3D9_State_SetUseVertexSpecularColor(int enable);
// 0xAARRGGBB; always flushes and sends.
int D3D9_State_SetAmbient(uint32_t color);
// Flushes even while forcing.
int D3D9_State_SetFogEnable(int enable);
int D3D9_State_SetFogVertexMode(int mode);
int D3D9_State_SetFogColor(uint32_t color);
int D3D9_State_SetFogDensity(float density);
int D3D9_State_SetFogStartEnd(float start, float end);

// ---------------------------------------------------------------------------
// Material, lights and matrices

int D3D9_State_SetMaterial(const MaterialParams *material);
int D3D9_State_SetLightEnable(int index, int enable);
int D3D9_State_SetLightState(int index, const LightParams *params);
// Light i's ambient times the material's into its registers, for every
// enabled light, then the global ambient term.
void D3D9_State_RefreshAmbientConstants(void);
// Never flush or compare.
int D3D9_State_SetViewMatrix(const FloatMatrix *matrix);
int D3D9_State_SetWorldMatrix(const FloatMatrix *matrix);

// ---------------------------------------------------------------------------
// Samplers and stages (sampler -1: all 16)

int D3D9_State_SetTextureAddressU(int mode, int sampler);
int D3D9_State_SetTextureAddressV(int mode, int sampler);
int D3D9_State_SetTextureAddressW(int mode, int sampler);
int D3D9_State_SetTextureAddress(int mode, int sampler);
int D3D9_State_SetTextureAddressUVW(int modeU, int modeV, int modeW, int sampler);
int D3D9_State_SetMaxAnisotropy(int value, int sampler);
// ZQ_D3D9_DRAWMODE_POINT, _LINEAR or _ANISOTROPIC on all 16 samplers;
// -1 for another mode.
int D3D9_State_SetDrawMode(int mode);
// which: ZQ_D3D9_FILTER_MAG, _MIN or _MIP. The draw
// mode becomes ZQ_D3D9_DRAWMODE_INDIVIDUAL; never flushes.
int D3D9_State_SetSamplerFilter(int sampler, int which, int filter);
// use 1 on, anything else off; stage -1: stages 0-3.
int D3D9_State_SetTextureTransform(int use, const FloatMatrix *matrix, int stage);
int D3D9_State_ResetTexCoordIndex(void);

// ---------------------------------------------------------------------------
// Rectangles and targets (the rectangles end an open scene first)

int D3D9_State_SetScissorRect(const RECT *rect);
int D3D9_State_SetViewport(const D3DVIEWPORT9 *viewport);
int D3D9_State_SetViewportRect(int x1, int y1, int x2, int y2);
// index 0-7; target 0 also makes the cached viewport the whole surface,
// as the device does.
int D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int index);

// ---------------------------------------------------------------------------
// Input and shaders (never flush)

int D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int D3D9_State_SetFVF(DWORD fvf);
int D3D9_State_SetVertexDecl(IDirect3DVertexDeclaration9 *declaration);
// Model declaration ((kind x 3 + variant) x 9 + sets); -1 outside kind 0-1,
// variant 0-2, sets 0-8.
int D3D9_State_SetModelVertexDecl(int meshKind, int skinningVariant, int texCoordSets);
int D3D9_State_SetVertexShader(IDirect3DVertexShader9 *shader, int tag);
// A non-zero tag leaves the changed flag as it was.
int D3D9_State_SetPixelShader(IDirect3DPixelShader9 *shader, int tag);
// -1 for an invalid handle or a shader of the other kind.
int D3D9_State_SetVertexShaderHandle(int handle);
int D3D9_State_SetPixelShaderHandle(int handle);
// keepTagged: a shader of the built-in selection stays (unless forcing).
int D3D9_State_ResetVertexShader(int keepTagged);
int D3D9_State_ResetPixelShader(int keepTagged);

// ---------------------------------------------------------------------------
// Whole-state operations

// The states every draw starts from: cached address modes of samplers 0-3,
// coordinate indexes, result arguments, shade mode, lighting, culling and
// dithering off, VS c0 and PS c0, no shaders; the cached buffers forgotten.
int D3D9_State_SetBaseState(void);
// Flushes, applies the record (the stage-blend builder), then marks the
// blend record stale, the stage textures changed and the draw state
// changed. texturesOnly sends only the stage textures, handles says the
// textures are graph or shadow-map handles, shaders that the pixel-shader
// form may be used.
int D3D9_State_ApplyStageBlendInfo(const D3D9StageBlendRecord *record, int texturesOnly, int handles,
                                   int shaders);
// Sends every cached state again, then the whole constant mirror of the
// active set; nothing without a device.
void D3D9_State_ReapplyAll(void);
// A new device holds none of the old one's declaration, buffers and
// shaders: the cache forgets them.
void D3D9_State_ForgetDeviceObjects(void);

#endif
