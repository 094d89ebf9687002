// Base2D.hlsl
// The Direct3D 9 base shaders: the 2D vertex shader and the 2D pixel
// shaders (shader model 2.0). Constant registers are the back end's:
//
//   vertex c2-c5   the projection matrix, one column a register (in 2D
//                  mode it takes pixel coordinates to clip space)
//   pixel  c5      the texture factor as blue, green, red, alpha
//   pixel  c22     (0, additive red, additive green, additive blue)
//
// Samplers: s0 the draw texture, s1 the blend texture. The vertex's first
// coordinate pair is the draw texture's, or with a blend texture the blend
// texture's, whose second pair is then the draw texture's.
//
// Pixel shader switches:
//   ZQ_KIND            shader kind of the blend-mode table, 0-6
//   ZQ_TEXTURED        0: untextured
//   ZQ_BLEND_TEXTURE   0 none, 1 cross-fade by the factor alpha, 2 border
//                      wipe weighted by the factor, 3 mask by the blend
//                      texture's alpha (the member name's blend digit)
//   ZQ_IGNORE_COLOR    the texel's colour is the texture factor's
//   ZQ_IGNORE_ALPHA    the texel's alpha counts as 1
//   ZQ_ALPHA_CHANNEL   premultiplied output (colour x alpha) for targets
//                      that keep an alpha channel
// The alpha test is the device's own.

#include "../common/ZqShaderKind.hlsli"

float4 g_Projection[4] : register(c2);
float4 g_TextureFactor : register(c5);
float4 g_AddColor : register(c22);
sampler2D g_DiffuseMapSampler : register(s0);
sampler2D g_SubSampler : register(s1);

struct ZQ_VERTEX_2D
{
	float4 Position : POSITION0;
	float4 Diffuse : COLOR0;
	float4 Specular : COLOR1;
	float2 TexCoord0 : TEXCOORD0;
	float2 TexCoord1 : TEXCOORD1;
};

ZQ_VERTEX_2D Base2DVS(ZQ_VERTEX_2D In)
{
	ZQ_VERTEX_2D Out = In;
	float4 p = float4(In.Position.xyz, 1.0);
	Out.Position = float4(dot(p, g_Projection[0]), dot(p, g_Projection[1]), dot(p, g_Projection[2]),
		dot(p, g_Projection[3]));
	return Out;
}

struct ZQ_PIXEL_2D
{
	float4 Diffuse : COLOR0;
	float2 TexCoord0 : TEXCOORD0;
	float2 TexCoord1 : TEXCOORD1;
};

float4 Normal2DPS(ZQ_PIXEL_2D In) : COLOR0
{
#if ZQ_TEXTURED
#if ZQ_BLEND_TEXTURE >= 1
	float4 texel = tex2D(g_DiffuseMapSampler, In.TexCoord1);
	float4 blend = tex2D(g_SubSampler, In.TexCoord0);
#else
	float4 texel = tex2D(g_DiffuseMapSampler, In.TexCoord0);
#endif
#if ZQ_IGNORE_COLOR
	texel.rgb = g_TextureFactor.zyx;
#endif
#if ZQ_IGNORE_ALPHA
	texel.a = 1.0;
#endif
#if ZQ_BLEND_TEXTURE >= 1
	texel = ZqApplyBlendTexture(texel, blend, g_TextureFactor.w, g_TextureFactor.x, g_TextureFactor.w);
#endif
#else
	float4 texel = float4(1.0, 1.0, 1.0, 1.0);
#endif
	float4 color = ZqApplyShaderKind(texel, In.Diffuse);
	color.rgb = saturate(color.rgb + g_AddColor.yzw);
#if ZQ_ALPHA_CHANNEL
	color.rgb *= color.a;
#endif
	return color;
}

// The mask's end. Stage 0 holds the mask screen, stage 1 the mask image;
// the colour is the mask screen's, the alpha the mask value, which the
// device's alpha test compares with 0.
//   ZQ_MASK_CHANNEL   0 the mask image's alpha; 1-4 alpha, red, green or
//                     blue of a picture used as the mask
//   ZQ_MASK_REVERSE   the value inverted
float4 MaskBlendPS(ZQ_PIXEL_2D In) : COLOR0
{
	float4 color = tex2D(g_DiffuseMapSampler, In.TexCoord0);
	float4 mask = tex2D(g_SubSampler, In.TexCoord1);
#if ZQ_MASK_CHANNEL == 2
	color.a = mask.r;
#elif ZQ_MASK_CHANNEL == 3
	color.a = mask.g;
#elif ZQ_MASK_CHANNEL == 4
	color.a = mask.b;
#else
	color.a = mask.a;
#endif
#if ZQ_MASK_REVERSE
	color.a = 1.0 - color.a;
#endif
	return color;
}
