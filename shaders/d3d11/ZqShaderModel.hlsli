// ZqShaderModel.hlsli
// What the model vertex shaders hand the model pixel shaders on Direct3D
// 11: one structure for every model vertex shader, so any model pixel
// shader links with any of them. The fields mean what they mean in the 3D
// structure (ZqShader3D.hlsli), in the same 16 registers; the vertex-lit
// path puts each light's
// unshadowed intensity (N.L x attenuation x spot) in LightDiffuseN.w for
// the toon gradations.

#ifndef ZQ_SHADER_MODEL_HLSLI
#define ZQ_SHADER_MODEL_HLSLI

#include "ZqShader3D.hlsli"

struct ZQ_VS_OUTPUT_MODEL
{
	float4 Position : SV_POSITION;
	float4 Diffuse : COLOR0;
	float4 Specular : COLOR1;
	float4 TexCoord : TEXCOORD0;        // xy: set 0 (transformed), zw: set 1
	float4 ViewPositionFog : TEXCOORD1; // view-space position; w: the fog factor (1 no fog)
	float3 ViewNormal : TEXCOORD2;
	float4 ShadowPosition0 : TEXCOORD3;
	float4 ShadowPosition1 : TEXCOORD4;
	float4 ShadowPosition2 : TEXCOORD5;
	float4 LightDiffuse0 : TEXCOORD6;
	float4 LightDiffuse1 : TEXCOORD7;
	float4 LightDiffuse2 : TEXCOORD8;
	// Vertex-lit: the specular of lights 0-2. Per-pixel with a normal map,
	// which has no vertex-lit shares: the view-space tangent in
	// LightSpecular0 and binormal in LightSpecular1 (a vertex stage hands
	// on at most 16 registers on some devices, Wine's among them).
	float4 LightSpecular0 : TEXCOORD9;
	float4 LightSpecular1 : TEXCOORD10;
	float4 LightSpecular2 : TEXCOORD11;
};

#endif
