// ZqGraphicsD3D11Constant.h
// The standard constant buffers of the Direct3D 11 back end: their layouts,
// which every built-in, filter and model shader reads by name and slot, and
// the cached setters that write lights, material, fog, matrices, alpha
// test, factor colour and the vertex-colour switches into them.
//
// The layouts are byte for byte the HLSL constant buffers (16-byte
// registers; a float3 leaves the rest of its register to the next field).
// Fields named Padding are never written and stay 0. Matrices are stored
// transposed: register r holds column r of the library's row-vector
// FloatMatrix.
//
//   buffer                                   variable              VS slot PS slot
//   cbD3D11_CONST_BUFFER_COMMON              g_Common              0       0
//   cbD3D11_CONST_BUFFER_VS_BASE             g_Base                1
//   cbD3D11_CONST_BUFFER_VS_OTHERMATRIX      g_OtherMatrix         2
//   cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX g_LocalWorldMatrix    3
//   cbD3D11_CONST_BUFFER_PS_BASE             g_Base                        1
//   cbD3D11_CONST_BUFFER_PS_SHADOWMAP        g_ShadowMap                   2
//   cbNormal (the image filters)                                           3

#ifndef ZQ_GRAPHICSD3D11CONSTANT_H
#define ZQ_GRAPHICSD3D11CONSTANT_H

#include "ZqGraphics.h"

#include <stddef.h>
#include <stdint.h>

struct D3D11ConstLight
{
	int32_t Type;               // LightParams type: 1 point, 2 spot, 3 directional
	int32_t Padding1[3];
	float Position[3];          // view space
	float RangePow2;            // range * range
	float Direction[3];         // view space
	float FallOff;
	float Diffuse[3];
	float SpotParam0;           // cos(phi / 2)
	float Specular[3];
	float SpotParam1;           // 1 / (cos(theta / 2) - cos(phi / 2)), 100000 when that is nearly 0
	float Ambient[4];           // an enabled light's: times the material ambient
	float Attenuation0;
	float Attenuation1;
	float Attenuation2;
	float Padding2;
};

struct D3D11ConstMaterial
{
	float Diffuse[4];
	float Specular[4];
	float Ambient_Emissive[4];  // global ambient * material ambient + material emissive
	float Power;                // at least 1e-11
	float TypeParam0;
	float TypeParam1;
	float TypeParam2;
};

struct D3D11ConstFog
{
	float LinearAdd;            // end / (end - start)
	float LinearDiv;            // -1 / (end - start)
	float Density;
	float E;                    // 2.7182817
	float Color[4];             // red, green, blue / 255, 1
};

// cbD3D11_CONST_BUFFER_COMMON, g_Common.
struct D3D11ConstBufferCommon
{
	D3D11ConstLight Light[6];
	D3D11ConstMaterial Material;
	D3D11ConstFog Fog;
};

// cbD3D11_CONST_BUFFER_VS_BASE, g_Base.
struct D3D11ConstBufferVSBase
{
	float AntiViewportMatrix[4][4]; // pixel coordinates to clip space
	float ProjectionMatrix[4][4];   // projection * viewport
	float ViewMatrix[3][4];
	float LocalWorldMatrix[3][4];
	float ToonOutLineSize[4];
	float DiffuseSource;            // 1: the vertex's diffuse colour, 0: the material's
	float SpecularSource;
	float MulSpecularColor;         // 1 while specular lighting is on
	float Padding;
};

// cbD3D11_CONST_BUFFER_VS_OTHERMATRIX, g_OtherMatrix.
struct D3D11ConstBufferVSOtherMatrix
{
	float ShadowMapLightViewProjectionMatrix[3][4][4];
	float TextureMatrix[6][4];      // registers 0 and 1: the texture transform's first two columns
};

// cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX, g_LocalWorldMatrix: 54 bone
// matrices of three registers.
struct D3D11ConstBufferVSLocalWorldMatrix
{
	float Matrix[162][4];
};

// cbD3D11_CONST_BUFFER_PS_BASE, g_Base.
struct D3D11ConstBufferPSBase
{
	float FactorColor[4];
	float MulAlphaColor;            // 1: the output is multiplied by its alpha
	float AlphaTestRef;             // reference / 255
	float Padding1[2];
	int32_t AlphaTestCmpMode;
	int32_t NoLightAngleAttenuation;
	int32_t Padding2[2];
	float IgnoreTextureColor[4];    // x, y, z: texture colour ignored; w: texture alpha ignored
	float DrawAddColor[4];          // additive colour / 255, 0
};

struct D3D11ConstShadowMap
{
	float AdjustDepth;
	float GradationParam;
	float Enable_Light0;
	float Enable_Light1;
	float Enable_Light2;
	float Padding[3];
};

// cbD3D11_CONST_BUFFER_PS_SHADOWMAP, g_ShadowMap.
struct D3D11ConstBufferPSShadowMap
{
	D3D11ConstShadowMap Data[3];
};

// The filter shaders' cbNormal; its layout depends on the filter.
struct D3D11ConstBufferFilter
{
	uint8_t Data[1280];
};

// Every offset the shaders rely on.
static_assert(sizeof(D3D11ConstLight) == 112, "light");
static_assert(offsetof(D3D11ConstLight, Type) == 0 && offsetof(D3D11ConstLight, Padding1) == 4 &&
                  offsetof(D3D11ConstLight, Position) == 16 && offsetof(D3D11ConstLight, RangePow2) == 28 &&
                  offsetof(D3D11ConstLight, Direction) == 32 && offsetof(D3D11ConstLight, FallOff) == 44 &&
                  offsetof(D3D11ConstLight, Diffuse) == 48 && offsetof(D3D11ConstLight, SpotParam0) == 60 &&
                  offsetof(D3D11ConstLight, Specular) == 64 && offsetof(D3D11ConstLight, SpotParam1) == 76 &&
                  offsetof(D3D11ConstLight, Ambient) == 80 && offsetof(D3D11ConstLight, Attenuation0) == 96 &&
                  offsetof(D3D11ConstLight, Attenuation1) == 100 &&
                  offsetof(D3D11ConstLight, Attenuation2) == 104 && offsetof(D3D11ConstLight, Padding2) == 108,
              "light fields");
static_assert(sizeof(D3D11ConstBufferCommon) == 768 && offsetof(D3D11ConstBufferCommon, Light) == 0 &&
                  offsetof(D3D11ConstBufferCommon, Material) == 672 && offsetof(D3D11ConstBufferCommon, Fog) == 736,
              "cbD3D11_CONST_BUFFER_COMMON");
static_assert(offsetof(D3D11ConstBufferCommon, Material.Diffuse) == 672 &&
                  offsetof(D3D11ConstBufferCommon, Material.Specular) == 688 &&
                  offsetof(D3D11ConstBufferCommon, Material.Ambient_Emissive) == 704 &&
                  offsetof(D3D11ConstBufferCommon, Material.Power) == 720 &&
                  offsetof(D3D11ConstBufferCommon, Material.TypeParam0) == 724 &&
                  offsetof(D3D11ConstBufferCommon, Material.TypeParam1) == 728 &&
                  offsetof(D3D11ConstBufferCommon, Material.TypeParam2) == 732,
              "material fields");
static_assert(offsetof(D3D11ConstBufferCommon, Fog.LinearAdd) == 736 &&
                  offsetof(D3D11ConstBufferCommon, Fog.LinearDiv) == 740 &&
                  offsetof(D3D11ConstBufferCommon, Fog.Density) == 744 &&
                  offsetof(D3D11ConstBufferCommon, Fog.E) == 748 &&
                  offsetof(D3D11ConstBufferCommon, Fog.Color) == 752,
              "fog fields");
static_assert(sizeof(D3D11ConstBufferVSBase) == 256 && offsetof(D3D11ConstBufferVSBase, AntiViewportMatrix) == 0 &&
                  offsetof(D3D11ConstBufferVSBase, ProjectionMatrix) == 64 &&
                  offsetof(D3D11ConstBufferVSBase, ViewMatrix) == 128 &&
                  offsetof(D3D11ConstBufferVSBase, LocalWorldMatrix) == 176 &&
                  offsetof(D3D11ConstBufferVSBase, ToonOutLineSize) == 224 &&
                  offsetof(D3D11ConstBufferVSBase, DiffuseSource) == 240 &&
                  offsetof(D3D11ConstBufferVSBase, SpecularSource) == 244 &&
                  offsetof(D3D11ConstBufferVSBase, MulSpecularColor) == 248 &&
                  offsetof(D3D11ConstBufferVSBase, Padding) == 252,
              "cbD3D11_CONST_BUFFER_VS_BASE");
static_assert(sizeof(D3D11ConstBufferVSOtherMatrix) == 288 &&
                  offsetof(D3D11ConstBufferVSOtherMatrix, ShadowMapLightViewProjectionMatrix) == 0 &&
                  offsetof(D3D11ConstBufferVSOtherMatrix, TextureMatrix) == 192,
              "cbD3D11_CONST_BUFFER_VS_OTHERMATRIX");
static_assert(sizeof(D3D11ConstBufferVSLocalWorldMatrix) == 2592, "cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX");
static_assert(sizeof(D3D11ConstBufferPSBase) == 80 && offsetof(D3D11ConstBufferPSBase, FactorColor) == 0 &&
                  offsetof(D3D11ConstBufferPSBase, MulAlphaColor) == 16 &&
                  offsetof(D3D11ConstBufferPSBase, AlphaTestRef) == 20 &&
                  offsetof(D3D11ConstBufferPSBase, Padding1) == 24 &&
                  offsetof(D3D11ConstBufferPSBase, AlphaTestCmpMode) == 32 &&
                  offsetof(D3D11ConstBufferPSBase, NoLightAngleAttenuation) == 36 &&
                  offsetof(D3D11ConstBufferPSBase, Padding2) == 40 &&
                  offsetof(D3D11ConstBufferPSBase, IgnoreTextureColor) == 48 &&
                  offsetof(D3D11ConstBufferPSBase, DrawAddColor) == 64,
              "cbD3D11_CONST_BUFFER_PS_BASE");
static_assert(sizeof(D3D11ConstShadowMap) == 32 && offsetof(D3D11ConstShadowMap, AdjustDepth) == 0 &&
                  offsetof(D3D11ConstShadowMap, GradationParam) == 4 &&
                  offsetof(D3D11ConstShadowMap, Enable_Light0) == 8 &&
                  offsetof(D3D11ConstShadowMap, Enable_Light1) == 12 &&
                  offsetof(D3D11ConstShadowMap, Enable_Light2) == 16 && offsetof(D3D11ConstShadowMap, Padding) == 20,
              "shadow-map entry");
static_assert(sizeof(D3D11ConstBufferPSShadowMap) == 96, "cbD3D11_CONST_BUFFER_PS_SHADOWMAP");
static_assert(sizeof(D3D11ConstBufferFilter) == 1280, "cbNormal");

// The Napier constant the fog shaders take.
const float ZQ_D3D11_FOG_E = 2.7182817f;

// The setters; each returns -1 without a device, else 0.
int D3D11_State_SetLightState(int index, const LightParams *params);
int D3D11_State_SetLightEnable(int index, int enable);
int D3D11_State_SetMaterial(const MaterialParams *material);
int D3D11_State_UpdateAmbient(void);
int D3D11_State_SetFogColor(uint32_t color);
int D3D11_State_SetFogRange(float start, float end);
int D3D11_State_UpdateFogConstants(void);
int D3D11_State_SetAntiViewportMatrix(const FloatMatrix *matrix);
int D3D11_State_SetProjectionMatrix(const FloatMatrix *matrix);
int D3D11_State_SetViewMatrix(const FloatMatrix *matrix);
int D3D11_State_SetWorldMatrix(const FloatMatrix *matrix);
int D3D11_State_SetToonOutlineWidth(float width);
int D3D11_State_SetUseVertexDiffuseColor(int use);
int D3D11_State_SetUseVertexSpecularColor(int use);
int D3D11_State_SetSpecularEnable(int enable);
int D3D11_State_SetTextureTransform(int use, const FloatMatrix *matrix);
int D3D11_State_WriteTextureTransform(void);
// 0..255, -1 off.
int D3D11_State_SetAlphaTestRef(int reference);
int D3D11_State_SetAlphaTestMode(int mode);
int D3D11_State_SetFactorColor(const FloatColor *color);
int D3D11_State_SetPremultiplyOutput(int on);

#endif
