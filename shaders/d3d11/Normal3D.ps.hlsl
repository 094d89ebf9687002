// Normal3D.ps.hlsl
// The pixel shaders of 3D ordinary drawing (the 3D table). The draw
// texture is in slot 0 (the draw path binds a white one for untextured
// drawing), the shadow maps in slots 8-10.
//
//   ZQ_PATH        0 unlit, 1 vertex-lit, 2 per-pixel-lit, 3 shadow-map drawing
//   ZQ_KIND        shader kind of the blend-mode table, 0-6
//   ZQ_ALPHA_TEST  0: the greater-than test of the alpha-test constants;
//                  1: the test of the comparison constant
//   ZQ_SHADOW      1: lights 0-2 are shadowed by the shadow maps in use
//   ZQ_LIGHT0-5    per-pixel: the types of lights 0-5 (0 none, 1 point,
//                  2 spot, 3 directional)
//   ZQ_CLASS0-2    vertex-lit: the classes of lights 0-2 (0 none, 1 point
//                  or spot, 2 directional)
//
// The texel's alpha counts as 1 while the base buffer's ignore-texture-
// alpha switch is on. Then the kind's colour rule, the specular light, the
// fog, the alpha test, the additive colour and the premultiplied output.
// Shadow-map drawing writes the pixel's depth into red and passes the
// alpha test on the texel's alpha.

#include "../common/ZqShaderD3D11.hlsli"
#include "../common/ZqShaderKind.hlsli"
#include "ZqShader3D.hlsli"

#ifndef ZQ_KIND
#define ZQ_KIND 0
#endif
#ifndef ZQ_LIGHT3
#define ZQ_LIGHT3 0
#endif
#ifndef ZQ_LIGHT4
#define ZQ_LIGHT4 0
#endif
#ifndef ZQ_LIGHT5
#define ZQ_LIGHT5 0
#endif

// One per-pixel light added to the running sums.
void ZqAddLight(int type, ZQ_LIGHT light, float3 position, float3 normal, float shadow, inout float3 ambient,
	inout float3 diffuse, inout float3 specular)
{
	ZQ_LIGHT_SHARE share = ZqLightShare(type, light, position, normal, g_Common.Material.Power);
	ambient += share.Ambient;
	diffuse += share.Diffuse * shadow;
	specular += share.Specular * shadow;
}

float4 main(ZQ_VS_OUTPUT_3D In) : SV_TARGET
{
	float4 texel = g_DiffuseMapTexture.Sample(g_DiffuseMapSampler, In.TexCoord0);
	texel.a = lerp(texel.a, 1.0, g_Base.IgnoreTextureColor.w);

#if ZQ_PATH == 3
	float alpha = texel.a * In.Diffuse.a;
	if (!ZqPassesAlphaTest(alpha))
		discard;
	return float4(In.Position.z, 0.0, 0.0, 1.0);
#else
	float3 shadow = ZqShadowFactors(In.ShadowPosition0, In.ShadowPosition1, In.ShadowPosition2);
	float4 diffuse;
	float3 specular;
#if ZQ_PATH == 2
	float3 normal = In.ViewNormal;
	float normalLength = length(normal);
	normal = normalLength > 0.0 ? normal / normalLength : normal;
	float3 position = In.ViewPositionFog.xyz;
	float3 ambientSum = float3(0.0, 0.0, 0.0);
	float3 diffuseSum = float3(0.0, 0.0, 0.0);
	float3 specularSum = float3(0.0, 0.0, 0.0);
	ZqAddLight(ZQ_LIGHT0, g_Common.Light[0], position, normal, shadow.x, ambientSum, diffuseSum, specularSum);
	ZqAddLight(ZQ_LIGHT1, g_Common.Light[1], position, normal, shadow.y, ambientSum, diffuseSum, specularSum);
	ZqAddLight(ZQ_LIGHT2, g_Common.Light[2], position, normal, shadow.z, ambientSum, diffuseSum, specularSum);
	ZqAddLight(ZQ_LIGHT3, g_Common.Light[3], position, normal, 1.0, ambientSum, diffuseSum, specularSum);
	ZqAddLight(ZQ_LIGHT4, g_Common.Light[4], position, normal, 1.0, ambientSum, diffuseSum, specularSum);
	ZqAddLight(ZQ_LIGHT5, g_Common.Light[5], position, normal, 1.0, ambientSum, diffuseSum, specularSum);
	diffuse = float4(saturate(g_Common.Material.Ambient_Emissive.rgb + ambientSum + diffuseSum * In.Diffuse.rgb),
		In.Diffuse.a);
	specular = specularSum * In.Specular.rgb;
#elif ZQ_PATH == 1
	// The vertex shader handed on each light's diffuse and specular apart
	// (the ambient is in the unshadowed colour), for the shadow to darken.
	float3 lit = In.Diffuse.rgb;
	float intensity = 0.0;
	specular = float3(0.0, 0.0, 0.0);
	ZqAddVertexLitShares(shadow, In.LightDiffuse0, In.LightDiffuse1, In.LightDiffuse2, In.LightSpecular0,
		In.LightSpecular1, In.LightSpecular2, lit, intensity, specular);
	diffuse = float4(saturate(lit), In.Diffuse.a);
#else
	diffuse = In.Diffuse;
	specular = float3(0.0, 0.0, 0.0);
#endif

	float4 color = ZqApplyShaderKind(texel, diffuse);
#if ZQ_KIND >= 4
	specular *= diffuse.a;
#endif
	color.rgb = saturate(color.rgb + specular);
	color.rgb = lerp(g_Common.Fog.Color.rgb, color.rgb, In.ViewPositionFog.w);
	return ZqFinishColor(color);
#endif
}
