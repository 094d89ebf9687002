// Blit.hlsl
// The shader blit: a textured rectangle from one texture into a render
// target, its corners already in clip space. The vertex shaders pass
// either two coordinate pairs (the source and a second texture) or eight.
//
//   ZQ_COORDS   2 or 8 coordinate pairs (vertex shaders)
//
// Entry points: BlitVS (vertex shader), BlitPS (plain copy), MaskPS (the
// mask's end: the mask screen copied where the mask lets it through).

Texture2D g_SrcTexture : register(t0);
SamplerState g_SrcSampler : register(s0);
Texture2D g_MaskTexture : register(t1);
SamplerState g_MaskSampler : register(s1);

#ifndef ZQ_COORDS
#define ZQ_COORDS 2
#endif

// The coordinate pairs, passed through unchanged.
struct ZQ_BLIT_COORDS
{
	float2 TexCoord0 : TEXCOORD0;
	float2 TexCoord1 : TEXCOORD1;
#if ZQ_COORDS == 8
	float2 TexCoord2 : TEXCOORD2;
	float2 TexCoord3 : TEXCOORD3;
	float2 TexCoord4 : TEXCOORD4;
	float2 TexCoord5 : TEXCOORD5;
	float2 TexCoord6 : TEXCOORD6;
	float2 TexCoord7 : TEXCOORD7;
#endif
};

struct ZQ_BLIT_VERTEX
{
	float4 Position : SV_POSITION;
	ZQ_BLIT_COORDS Coords;
};

struct ZQ_BLIT_INPUT
{
	float2 Position : POSITION0;
	ZQ_BLIT_COORDS Coords;
};

ZQ_BLIT_VERTEX BlitVS(ZQ_BLIT_INPUT In)
{
	ZQ_BLIT_VERTEX Out;
	Out.Position = float4(In.Position, 0.0, 1.0);
	Out.Coords = In.Coords;
	return Out;
}
float4 BlitPS(ZQ_BLIT_VERTEX In) : SV_TARGET
{
	return g_SrcTexture.Sample(g_SrcSampler, In.Coords.TexCoord0);
}

// The mask value: the one-channel mask image (ZQ_MASK_CHANNEL 0), or one
// channel of a picture used as the mask (1 alpha, 2 red, 3 green, 4 blue).
// The mask screen passes where the value is 0, or with ZQ_MASK_REVERSE
// where it is not.
float4 MaskPS(ZQ_BLIT_VERTEX In) : SV_TARGET
{
	float4 mask = g_MaskTexture.Sample(g_MaskSampler, In.Coords.TexCoord1);
#if ZQ_MASK_CHANNEL == 1
	float value = mask.a;
#elif ZQ_MASK_CHANNEL == 3
	float value = mask.g;
#elif ZQ_MASK_CHANNEL == 4
	float value = mask.b;
#else
	float value = mask.r;
#endif
	bool blocked = value >= 0.5 / 255.0;
#if ZQ_MASK_REVERSE
	blocked = !blocked;
#endif
	if (blocked)
		discard;
	return g_SrcTexture.Sample(g_SrcSampler, In.Coords.TexCoord0);
}
