// ZqShader3D.hlsli
// What the 3D vertex shaders hand the 3D pixel shaders on Direct3D 11 (one
// structure for every 3D vertex shader, so any 3D pixel shader links with
// any of them), and the light arithmetic both sides share.
//
// Lights are those of g_Common in view space, as the back end writes them:
//   type 1 point, 2 spot, 3 directional (0 none);
//   attenuation 1 / (a0 + a1 d + a2 d^2), 0 beyond the range; 1 for a
//   directional light;
//   spot factor ((rho - cos(phi / 2)) x SpotParam1) ^ FallOff, clamped to
//   0..1, rho the cosine between the light's direction and the way to the
//   point;
//   ambient (already x the material ambient) x attenuation x spot;
//   diffuse x max(N.L, 0) x attenuation x spot;
//   specular x max(N.H, 0) ^ Power x attenuation x spot where N.L > 0, with
//   H the half vector between the light and the eye (at the view origin).

#ifndef ZQ_SHADER_3D_HLSLI
#define ZQ_SHADER_3D_HLSLI

// Switches both sides read: shadow maps in use, and the types of lights
// 0-2 (0 when not given).
#ifndef ZQ_SHADOW
#define ZQ_SHADOW 0
#endif
#ifndef ZQ_LIGHT0
#define ZQ_LIGHT0 0
#endif
#ifndef ZQ_LIGHT1
#define ZQ_LIGHT1 0
#endif
#ifndef ZQ_LIGHT2
#define ZQ_LIGHT2 0
#endif

struct ZQ_VS_OUTPUT_3D
{
	float4 Position : SV_POSITION;
	float4 Diffuse : COLOR0;           // lit colour (vertex-lit, unlit) or the diffuse source colour (per-pixel)
	float4 Specular : COLOR1;          // specular sum (vertex-lit) or the specular source colour (per-pixel)
	float2 TexCoord0 : TEXCOORD0;
	float4 ViewPositionFog : TEXCOORD1; // view-space position; w: the fog factor (1 no fog)
	float3 ViewNormal : TEXCOORD2;
	float4 ShadowPosition0 : TEXCOORD3; // clip space of each shadow map's light
	float4 ShadowPosition1 : TEXCOORD4;
	float4 ShadowPosition2 : TEXCOORD5;
	float4 LightDiffuse0 : TEXCOORD6;   // vertex-lit: the diffuse and ambient of lights 0-2
	float4 LightDiffuse1 : TEXCOORD7;
	float4 LightDiffuse2 : TEXCOORD8;
	float4 LightSpecular0 : TEXCOORD9;  // vertex-lit: the specular of lights 0-2
	float4 LightSpecular1 : TEXCOORD10;
	float4 LightSpecular2 : TEXCOORD11;
};

// One light's share at a view-space position and unit normal.
struct ZQ_LIGHT_SHARE
{
	float3 Ambient;
	float3 Diffuse;    // light diffuse x N.L, still to be times the diffuse colour
	float3 Specular;   // light specular x N.H ^ power, still to be times the specular colour
	float Intensity;   // max(N.L, 0) x attenuation x spot
};

ZQ_LIGHT_SHARE ZqLightShare(int type, ZQ_LIGHT light, float3 position, float3 normal, float power)
{
	ZQ_LIGHT_SHARE share;
	share.Ambient = float3(0.0, 0.0, 0.0);
	share.Diffuse = float3(0.0, 0.0, 0.0);
	share.Specular = float3(0.0, 0.0, 0.0);
	share.Intensity = 0.0;
	if (type == 0)
		return share;

	float3 toLight;
	float factor = 1.0;
	if (type == 3)
	{
		toLight = -normalize(light.Direction);
	}
	else
	{
		float3 offset = light.Position - position;
		float distancePow2 = dot(offset, offset);
		float distance = sqrt(distancePow2);
		toLight = distance > 0.0 ? offset / distance : float3(0.0, 0.0, 1.0);
		float attenuation = light.Attenuation0 + light.Attenuation1 * distance + light.Attenuation2 * distancePow2;
		factor = distancePow2 > light.RangePow2 ? 0.0 : (attenuation > 0.0 ? 1.0 / attenuation : 1.0);
		if (type == 2)
		{
			float rho = dot(-toLight, normalize(light.Direction));
			float cone = saturate((rho - light.SpotParam0) * light.SpotParam1);
			factor *= cone > 0.0 ? pow(cone, light.FallOff) : 0.0;
		}
	}

	float nl = dot(normal, toLight);
	share.Ambient = light.Ambient.rgb * factor;
	share.Intensity = max(nl, 0.0) * factor;
	share.Diffuse = light.Diffuse * share.Intensity;
	if (nl > 0.0)
	{
		float3 half_ = normalize(toLight - normalize(position));
		float nh = max(dot(normal, half_), 0.0);
		share.Specular = light.Specular * (pow(nh, power) * factor);
	}
	return share;
}

#ifdef ZQ_VERTEX_SHADER

#ifndef ZQ_FOG_MODE
#define ZQ_FOG_MODE 0
#endif

// The fog factor at a view-space depth: 1 keeps the colour, 0 is all fog.
float ZqFogFactor(float z)
{
#if ZQ_FOG_MODE == 1
	return saturate(pow(g_Common.Fog.E, -z * g_Common.Fog.Density));
#elif ZQ_FOG_MODE == 2
	float d = z * g_Common.Fog.Density;
	return saturate(pow(g_Common.Fog.E, -d * d));
#elif ZQ_FOG_MODE == 3
	return saturate(g_Common.Fog.LinearAdd + z * g_Common.Fog.LinearDiv);
#else
	return 1.0;
#endif
}

// A world position in the three shadow maps' light spaces; without
// shadows w = -1, which no shadow map test takes.
void ZqShadowPositions(float4 world, out float4 position0, out float4 position1, out float4 position2)
{
#if ZQ_SHADOW
	position0 = ZqTransform4(world, g_OtherMatrix.ShadowMapLightViewProjectionMatrix[0]);
	position1 = ZqTransform4(world, g_OtherMatrix.ShadowMapLightViewProjectionMatrix[1]);
	position2 = ZqTransform4(world, g_OtherMatrix.ShadowMapLightViewProjectionMatrix[2]);
#else
	position0 = float4(0.0, 0.0, 0.0, -1.0);
	position1 = position0;
	position2 = position0;
#endif
}

// The vertex-lit shares of the three lights, none until a light adds its.
void ZqNoLightShares(out float4 diffuse0, out float4 diffuse1, out float4 diffuse2, out float4 specular0,
	out float4 specular1, out float4 specular2)
{
	diffuse0 = diffuse1 = diffuse2 = float4(0.0, 0.0, 0.0, 0.0);
	specular0 = specular1 = specular2 = diffuse0;
}

// One vertex-lit light: its ambient added to the unshadowed sum, its
// diffuse (times the diffuse colour, its intensity in w) and specular
// (times the specular colour) handed on apart.
void ZqVertexLight(int type, ZQ_LIGHT light, float3 position, float3 normal, float4 diffuse, float4 specular,
	inout float3 ambient, out float4 diffuseShare, out float4 specularShare)
{
	ZQ_LIGHT_SHARE share = ZqLightShare(type, light, position, normal, g_Common.Material.Power);
	ambient += share.Ambient;
	diffuseShare = float4(share.Diffuse * diffuse.rgb, share.Intensity);
	specularShare = float4(share.Specular * specular.rgb, 0.0);
}

// The colours a vertex hands on, from its diffuse and specular colour
// (the vertex's or the material's, as the base constants choose) and its
// view-space position and unit normal: vertex-lit (ZQ_PATH 1) the
// unshadowed rest (the global ambient, the emissive colour and the lights'
// ambient) with each light's shares apart; per-pixel-lit (2) the colour
// sources; any other path the unlit colour (the vertex's own diffuse colour
// where unlitVertexColor is set) and no specular. The light shares stay
// empty but in the vertex-lit path.
void ZqVertexColors(float3 view, float3 normal, float4 vertexDiffuse, float4 vertexSpecular, bool unlitVertexColor,
	out float4 outDiffuse, out float4 outSpecular, out float4 diffuse0, out float4 diffuse1, out float4 diffuse2,
	out float4 specular0, out float4 specular1, out float4 specular2)
{
	float4 diffuse = lerp(g_Common.Material.Diffuse, vertexDiffuse, g_Base.DiffuseSource);
	float4 specular = lerp(g_Common.Material.Specular, vertexSpecular, g_Base.SpecularSource) * g_Base.MulSpecularColor;

	float4 zero = float4(0.0, 0.0, 0.0, 0.0);
	ZqNoLightShares(diffuse0, diffuse1, diffuse2, specular0, specular1, specular2);
#if ZQ_PATH == 1
	float3 ambient = g_Common.Material.Ambient_Emissive.rgb;
	ZqVertexLight(ZQ_LIGHT0, g_Common.Light[0], view, normal, diffuse, specular, ambient, diffuse0, specular0);
	ZqVertexLight(ZQ_LIGHT1, g_Common.Light[1], view, normal, diffuse, specular, ambient, diffuse1, specular1);
	ZqVertexLight(ZQ_LIGHT2, g_Common.Light[2], view, normal, diffuse, specular, ambient, diffuse2, specular2);
	outDiffuse = float4(ambient, diffuse.a);
	outSpecular = zero;
#elif ZQ_PATH == 2
	outDiffuse = diffuse;
	outSpecular = specular;
#else
	outDiffuse = unlitVertexColor ? vertexDiffuse : diffuse;
	outSpecular = zero;
#endif
}

#endif

#ifndef ZQ_VERTEX_SHADER

// The pixel shaders' alpha test, shadow maps and vertex-lit shares.

// Vertex-lit: the classes of lights 0-2 (0 none).
#ifndef ZQ_CLASS0
#define ZQ_CLASS0 0
#endif
#ifndef ZQ_CLASS1
#define ZQ_CLASS1 0
#endif
#ifndef ZQ_CLASS2
#define ZQ_CLASS2 0
#endif

Texture2D g_ShadowMap0Texture : register(t8);
SamplerState g_ShadowMap0Sampler : register(s8);
Texture2D g_ShadowMap1Texture : register(t9);
SamplerState g_ShadowMap1Sampler : register(s9);
Texture2D g_ShadowMap2Texture : register(t10);
SamplerState g_ShadowMap2Sampler : register(s10);

bool ZqPassesAlphaTest(float alpha)
{
#if ZQ_ALPHA_TEST
	return ZqAlphaTestPasses(alpha);
#else
	return ZqAlphaGreaterPasses(alpha);
#endif
}

// How much of the light one shadow map lets through at a position in its
// light's clip space: 1 outside the map (w <= 0 or beyond its edges);
// else 1 where the point is not deeper than the map's depth by more than
// the depth adjustment, falling to 0 over the gradation width behind it
// (at once without gradation).
float ZqShadowLight(Texture2D map, SamplerState s, float4 position, ZQ_SHADOWMAP_DATA data)
{
	if (position.w <= 0.0)
		return 1.0;
	float3 p = position.xyz / position.w;
	if (abs(p.x) > 1.0 || abs(p.y) > 1.0 || p.z < 0.0 || p.z > 1.0)
		return 1.0;
	float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
	float depth = map.SampleLevel(s, uv, 0.0).r;
	float behind = p.z - data.AdjustDepth - depth;
	if (behind <= 0.0)
		return 1.0;
	return data.GradationParam > 0.0 ? saturate(1.0 - behind / data.GradationParam) : 0.0;
}

// The part of lights 0-2 that reaches the pixel: every shadow map in use
// that the light is flagged for darkens it.
float3 ZqShadowFactors(float4 position0, float4 position1, float4 position2)
{
	float3 factors = float3(1.0, 1.0, 1.0);
#if ZQ_SHADOW
	float lit0 = ZqShadowLight(g_ShadowMap0Texture, g_ShadowMap0Sampler, position0, g_ShadowMap.Data[0]);
	float lit1 = ZqShadowLight(g_ShadowMap1Texture, g_ShadowMap1Sampler, position1, g_ShadowMap.Data[1]);
	float lit2 = ZqShadowLight(g_ShadowMap2Texture, g_ShadowMap2Sampler, position2, g_ShadowMap.Data[2]);
	float3 lits = float3(lit0, lit1, lit2);
	[unroll] for (int i = 0; i < 3; i++)
	{
		ZQ_SHADOWMAP_DATA d = g_ShadowMap.Data[i];
		float3 use = float3(d.Enable_Light0, d.Enable_Light1, d.Enable_Light2);
		factors *= 1.0 - use * (1.0 - lits[i]);
	}
#endif
	return factors;
}

// The vertex-lit lights' shares as far as the shadow lets them through,
// added to the running sums: the diffuse and specular (each already times
// its colour) and the intensity (in the w of each diffuse share).
void ZqAddVertexLitShares(float3 shadow, float4 diffuse0, float4 diffuse1, float4 diffuse2, float4 specular0,
	float4 specular1, float4 specular2, inout float3 diffuse, inout float intensity, inout float3 specular)
{
#if ZQ_CLASS0
	diffuse += diffuse0.rgb * shadow.x;
	intensity += diffuse0.w * shadow.x;
	specular += specular0.rgb * shadow.x;
#endif
#if ZQ_CLASS1
	diffuse += diffuse1.rgb * shadow.y;
	intensity += diffuse1.w * shadow.y;
	specular += specular1.rgb * shadow.y;
#endif
#if ZQ_CLASS2
	diffuse += diffuse2.rgb * shadow.z;
	intensity += diffuse2.w * shadow.z;
	specular += specular2.rgb * shadow.z;
#endif
}

// The last steps of a lit pixel: the alpha test (the pixel discarded where
// it fails), the additive colour and the premultiplied output.
float4 ZqFinishColor(float4 color)
{
	if (!ZqPassesAlphaTest(color.a))
		discard;
	color.rgb = saturate(color.rgb + g_Base.DrawAddColor.rgb);
	color.rgb *= lerp(1.0, color.a, g_Base.MulAlphaColor);
	return color;
}

#endif

#endif
