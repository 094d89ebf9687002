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
};

ZQ_LIGHT_SHARE ZqLightShare(int type, ZQ_LIGHT light, float3 position, float3 normal, float power)
{
	ZQ_LIGHT_SHARE share;
	share.Ambient = float3(0.0, 0.0, 0.0);
	share.Diffuse = float3(0.0, 0.0, 0.0);
	share.Specular = float3(0.0, 0.0, 0.0);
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
	share.Diffuse = light.Diffuse * (max(nl, 0.0) * factor);
	if (nl > 0.0)
	{
		float3 half_ = normalize(toLight - normalize(position));
		float nh = max(dot(normal, half_), 0.0);
		share.Specular = light.Specular * (pow(nh, power) * factor);
	}
	return share;
}

#endif
