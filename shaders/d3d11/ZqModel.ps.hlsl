// ZqModel.ps.hlsl
// The pixel shaders of the model table. Slots: 0 the diffuse texture, 1 the
// normal map, 2 the specular map, 3 the diffuse gradation, 4 the specular
// gradation, 5 the sphere map, 7 the second diffuse texture, 8-10 the
// shadow maps.
//
//   ZQ_PATH        0 unlit, 1 vertex-lit, 2 per-pixel-lit, 3 shadow-map
//                  drawing, 5 the special shading types
//   ZQ_TOON        0 none, 1 or 2 the toon shading type
//   ZQ_GRADATION_MULTIPLY  toon: the diffuse gradation multiplies the
//                  shaded colour (diffuse gradation mode 2; type 2 always)
//                  instead of being laid over it by its own alpha
//   ZQ_SPECULAR_GRADATION  toon 1: the specular sum is looked up in the
//                  specular gradation (specular gradation mode 1)
//   ZQ_SPHERE      toon: 0 no sphere map, 1 added, 2 multiplied
//   ZQ_SECOND      0 one texture; else the second texture's blend mode + 1:
//                  1 drawn over by its alpha, 2 added, 3 multiplied,
//                  4 multiplied twice
//   ZQ_TANGENT     per-pixel: the normal comes from the normal map
//   ZQ_LIGHT_COUNT per-pixel: lights 0..n-1 of the constants
//   ZQ_CLASS0-2    vertex-lit: the classes of lights 0-2 (0 none)
//   ZQ_SHADING     path 5: 3 the depth in red, 4 the view normal, 5-8 the
//                  unlit colour
//   ZQ_ALPHA_TEST, ZQ_SHADOW as in the 3D pixel shaders
//
// Toon type 1 shades with the hue of the diffuse light at full value on the
// diffuse colour and looks the diffuse gradation up at the brightest
// channel of the whole light (ambient, emissive and diffuse); type 2 keeps
// the colour under the unscaled light and looks the gradation up at the
// summed light intensity. These are the colours and coordinates the
// processor toon lighting of the fixed-function path hands its gradation
// stage. Then the specular light, the fog, the blend
// parameter (the factor colour's alpha), the alpha test, the additive
// colour and the premultiplied output.

#include "../common/ZqShaderD3D11.hlsli"
#include "ZqShaderModel.hlsli"

#ifndef ZQ_TOON
#define ZQ_TOON 0
#endif
#ifndef ZQ_GRADATION_MULTIPLY
#define ZQ_GRADATION_MULTIPLY 0
#endif
#ifndef ZQ_SPECULAR_GRADATION
#define ZQ_SPECULAR_GRADATION 0
#endif
#ifndef ZQ_SPHERE
#define ZQ_SPHERE 0
#endif
#ifndef ZQ_SECOND
#define ZQ_SECOND 0
#endif
#ifndef ZQ_TANGENT
#define ZQ_TANGENT 0
#endif
#ifndef ZQ_LIGHT_COUNT
#define ZQ_LIGHT_COUNT 0
#endif
#ifndef ZQ_SHADING
#define ZQ_SHADING 5
#endif

Texture2D g_NormalMapTexture : register(t1);
SamplerState g_NormalMapSampler : register(s1);
Texture2D g_SpecularMapTexture : register(t2);
SamplerState g_SpecularMapSampler : register(s2);
Texture2D g_DiffuseGradTexture : register(t3);
SamplerState g_DiffuseGradSampler : register(s3);
Texture2D g_SpecularGradTexture : register(t4);
SamplerState g_SpecularGradSampler : register(s4);
Texture2D g_SphereMapTexture : register(t5);
SamplerState g_SphereMapSampler : register(s5);
Texture2D g_SecondTexture : register(t7);
SamplerState g_SecondSampler : register(s7);

// The lit parts of a pixel before the texture: the unshadowed rest
// (ambient and emissive), the diffuse light on the diffuse colour, the
// summed intensity and the specular light on the specular colour; for the
// toon shading the diffuse light alone and the lights' unscaled colour.
struct ZQ_MODEL_LIGHT
{
	float3 Rest;
	float3 Diffuse;
	float Intensity;
	float3 Specular;
	float3 LightDiffuse;
	float3 LightColor;
};

// The toon sums of the vertex-lit lights: each light's diffuse colour times
// the intensity handed on in w, and the colour itself.
void ZqAddVertexToonSums(float3 shadow, ZQ_VS_OUTPUT_MODEL In, inout ZQ_MODEL_LIGHT l)
{
	const int classes[3] = { ZQ_CLASS0, ZQ_CLASS1, ZQ_CLASS2 };
	const float4 shares[3] = { In.LightDiffuse0, In.LightDiffuse1, In.LightDiffuse2 };
	const float lit[3] = { shadow.x, shadow.y, shadow.z };
	[unroll] for (int i = 0; i < 3; i++)
		if (classes[i] != 0)
		{
			l.LightDiffuse += g_Common.Light[i].Diffuse * shares[i].w * lit[i];
			l.LightColor += g_Common.Light[i].Diffuse;
		}
}

// The colour scaled so that its largest channel is 1; black and near-grey
// colours give white.
float3 ZqFullValue(float3 c)
{
	float largest = max(max(c.r, c.g), c.b);
	float smallest = min(min(c.r, c.g), c.b);
	if (c.r + c.g + c.b < 1e-5 || largest - smallest < 1e-5)
		return float3(1.0, 1.0, 1.0);
	return c / largest;
}

ZQ_MODEL_LIGHT ZqModelLight(ZQ_VS_OUTPUT_MODEL In)
{
	ZQ_MODEL_LIGHT l;
	float3 shadow = ZqShadowFactors(In.ShadowPosition0, In.ShadowPosition1, In.ShadowPosition2);
	l.Rest = float3(0.0, 0.0, 0.0);
	l.Diffuse = float3(0.0, 0.0, 0.0);
	l.Intensity = 1.0;
	l.Specular = float3(0.0, 0.0, 0.0);
	l.LightDiffuse = float3(0.0, 0.0, 0.0);
	l.LightColor = float3(0.0, 0.0, 0.0);
#if ZQ_PATH == 1
	l.Rest = In.Diffuse.rgb;
	l.Intensity = 0.0;
	ZqAddVertexLitShares(shadow, In.LightDiffuse0, In.LightDiffuse1, In.LightDiffuse2, In.LightSpecular0,
		In.LightSpecular1, In.LightSpecular2, l.Diffuse, l.Intensity, l.Specular);
	ZqAddVertexToonSums(shadow, In, l);
#elif ZQ_PATH == 2
	float3 normal = In.ViewNormal;
#if ZQ_TANGENT
	float3 n = g_NormalMapTexture.Sample(g_NormalMapSampler, In.TexCoord.xy).rgb * 2.0 - 1.0;
	// The view tangent and binormal (in the vertex-lit specular fields).
	normal = n.x * In.LightSpecular0.xyz + n.y * In.LightSpecular1.xyz + n.z * In.ViewNormal;
#endif
	float normalLength = length(normal);
	normal = normalLength > 0.0 ? normal / normalLength : normal;
	float3 position = In.ViewPositionFog.xyz;
	float3 ambient = float3(0.0, 0.0, 0.0);
	l.Intensity = 0.0;
	[unroll] for (int i = 0; i < ZQ_LIGHT_COUNT; i++)
	{
		float lit = i == 0 ? shadow.x : i == 1 ? shadow.y : i == 2 ? shadow.z : 1.0;
		ZQ_LIGHT_SHARE share =
			ZqLightShare(g_Common.Light[i].Type, g_Common.Light[i], position, normal, g_Common.Material.Power);
		ambient += share.Ambient;
		l.Diffuse += share.Diffuse * In.Diffuse.rgb * lit;
		l.Intensity += share.Intensity * lit;
		l.Specular += share.Specular * In.Specular.rgb * lit;
		l.LightDiffuse += share.Diffuse * lit;
		l.LightColor += g_Common.Light[i].Type != 0 ? g_Common.Light[i].Diffuse : float3(0.0, 0.0, 0.0);
	}
	l.Rest = g_Common.Material.Ambient_Emissive.rgb + ambient;
#else
	l.Diffuse = In.Diffuse.rgb;
#endif
	return l;
}

float4 ZqSecondTexture(float4 color, float2 uv)
{
#if ZQ_SECOND
	float4 second = g_SecondTexture.Sample(g_SecondSampler, uv);
#if ZQ_SECOND == 1
	color.rgb = lerp(color.rgb, second.rgb, second.a);
#elif ZQ_SECOND == 2
	color.rgb = saturate(color.rgb + second.rgb);
#elif ZQ_SECOND == 3
	color.rgb *= second.rgb;
#else
	color.rgb = saturate(color.rgb * second.rgb * 2.0);
#endif
#endif
	return color;
}

float4 main(ZQ_VS_OUTPUT_MODEL In) : SV_TARGET
{
	float4 texel = g_DiffuseMapTexture.Sample(g_DiffuseMapSampler, In.TexCoord.xy);
	texel = ZqSecondTexture(texel, In.TexCoord.zw);

#if ZQ_PATH == 3
	if (!ZqPassesAlphaTest(texel.a * In.Diffuse.a))
		discard;
	return float4(In.Position.z, 0.0, 0.0, 1.0);
#else
	float4 color;
#if ZQ_PATH == 5 && ZQ_SHADING == 3
	color = float4(In.Position.z, 0.0, 0.0, texel.a * In.Diffuse.a);
#elif ZQ_PATH == 5 && ZQ_SHADING == 4
	color = float4(In.ViewNormal * 0.5 + 0.5, texel.a * In.Diffuse.a);
#else
	ZQ_MODEL_LIGHT l = ZqModelLight(In);
	float3 shaded;
#if ZQ_TOON
	float3 source = ZQ_PATH == 1 ? g_Common.Material.Diffuse.rgb : In.Diffuse.rgb;
#if ZQ_PATH == 0
	// Unlit: the colour as it stands, at the top of the gradation.
	float3 toon = source;
	float level = 1.0;
#elif ZQ_TOON == 1
	float3 toon = source * ZqFullValue(l.LightDiffuse);
	float3 whole = l.Rest + l.LightDiffuse;
	float level = max(max(whole.r, whole.g), whole.b);
#else
	float3 toon = saturate(source * l.LightColor + l.Rest);
	float level = l.Intensity;
#endif
	float4 gradation = g_DiffuseGradTexture.Sample(g_DiffuseGradSampler, float2(saturate(level), 0.5));
#if ZQ_GRADATION_MULTIPLY
	shaded = texel.rgb * toon * gradation.rgb;
#else
	shaded = lerp(texel.rgb * toon, gradation.rgb, gradation.a);
#endif
#if ZQ_SPECULAR_GRADATION
	float specularLevel = max(max(l.Specular.r, l.Specular.g), l.Specular.b);
	l.Specular = g_SpecularGradTexture.Sample(g_SpecularGradSampler, float2(saturate(specularLevel), 0.5)).rgb *
		g_Common.Material.Specular.rgb * (specularLevel > 0.0 ? 1.0 : 0.0);
#endif
#else
	shaded = texel.rgb * saturate(l.Rest + l.Diffuse);
#endif
	float3 specular = l.Specular * g_SpecularMapTexture.Sample(g_SpecularMapSampler, In.TexCoord.xy).rgb;
	color = float4(shaded, texel.a * In.Diffuse.a);
#if ZQ_SPHERE
	float2 sphereUv = float2(In.ViewNormal.x * 0.5 + 0.5, 0.5 - In.ViewNormal.y * 0.5);
	float3 sphere = g_SphereMapTexture.Sample(g_SphereMapSampler, sphereUv).rgb;
#if ZQ_SPHERE == 1
	color.rgb = saturate(color.rgb + sphere);
#else
	color.rgb *= sphere;
#endif
#endif
	color.rgb = saturate(color.rgb + specular);
	color.rgb = lerp(g_Common.Fog.Color.rgb, color.rgb, In.ViewPositionFog.w);
#endif
	color.a *= g_Base.FactorColor.a;
	return ZqFinishColor(color);
#endif
}
