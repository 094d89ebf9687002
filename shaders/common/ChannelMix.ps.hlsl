// ChannelMix.ps.hlsl
// The precompiled channel mixes that read the source image only: output
// channel i takes the source channel its selector names (0 red, 1 green,
// 2 blue, 3 alpha).
//
//   ZQ_MIX_R, ZQ_MIX_G, ZQ_MIX_B, ZQ_MIX_A   the selectors, 0-3
//   ZQ_MIX_PMA   the source is premultiplied: its colour is taken straight,
//                the result premultiplied by its own alpha
//   ZQ_D3D11     Direct3D 11 texture objects, else a Direct3D 9 sampler

#if ZQ_D3D11
Texture2D g_SrcTexture : register(t0);
SamplerState g_SrcSampler : register(s0);
#define ZQ_SAMPLE_SOURCE(uv) g_SrcTexture.Sample(g_SrcSampler, uv)
#define ZQ_TARGET SV_TARGET
#else
sampler2D g_SrcSampler : register(s0);
#define ZQ_SAMPLE_SOURCE(uv) tex2D(g_SrcSampler, uv)
#define ZQ_TARGET COLOR0
#endif

float ZqChannel(float4 c, int selector)
{
	return selector == 0 ? c.r : selector == 1 ? c.g : selector == 2 ? c.b : c.a;
}

struct ZQ_MIX_INPUT
{
#if ZQ_D3D11
	float4 Position : SV_POSITION;
#endif
	float2 TexCoord0 : TEXCOORD0;
};

float4 main(ZQ_MIX_INPUT In) : ZQ_TARGET
{
	float4 src = ZQ_SAMPLE_SOURCE(In.TexCoord0);
#if ZQ_MIX_PMA
	src.rgb /= src.a > 0.0 ? src.a : 1.0;
#endif
	float4 color = float4(ZqChannel(src, ZQ_MIX_R), ZqChannel(src, ZQ_MIX_G), ZqChannel(src, ZQ_MIX_B),
		ZqChannel(src, ZQ_MIX_A));
#if ZQ_MIX_PMA
	color.rgb *= color.a;
#endif
	return color;
}
