// Live2D.hlsl
// The Live2D drawing shaders, for both back ends (ZQ_D3D11 1: shader model
// 4.0, else 3.0). A drawable's vertices are model positions and texture
// coordinates; the clipping mask is drawn first into the mask texture with
// the set-up pair, and a masked drawable then reads its mask there.
//
// Constants (Direct3D 11: the buffer in slot 0; Direct3D 9: c0-c9):
//   g_ProjectMatrix   model to clip space, one column a register
//   g_ClipMatrix      model to mask-texture space, one column a register
//   g_BaseColor       the drawable's colour and opacity
//   g_ChannelFlag     which channel of the mask texture holds this mask
//
// Entry points: VertNormal, VertMasked, VertSetupMask; PixelNormal,
// PixelMasked, PixelSetupMask, with ZQ_PREMULT (premultiplied texture) and
// ZQ_INVERTED (the mask inverted).

#if ZQ_D3D11
cbuffer cbLive2D : register(b0)
{
	float4 g_ProjectMatrix[4];
	float4 g_ClipMatrix[4];
	float4 g_BaseColor;
	float4 g_ChannelFlag;
};
Texture2D g_MainTexture : register(t0);
SamplerState g_MainSampler : register(s0);
Texture2D g_MaskTexture : register(t1);
SamplerState g_MaskSampler : register(s1);
#define ZQ_SAMPLE_MAIN(uv) g_MainTexture.Sample(g_MainSampler, uv)
#define ZQ_SAMPLE_MASK(uv) g_MaskTexture.Sample(g_MaskSampler, uv)
#define ZQ_POSITION SV_POSITION
#define ZQ_TARGET SV_TARGET
#else
float4 g_ProjectMatrix[4] : register(c0);
float4 g_ClipMatrix[4] : register(c4);
float4 g_BaseColor : register(c8);
float4 g_ChannelFlag : register(c9);
sampler2D g_MainSampler : register(s0);
sampler2D g_MaskSampler : register(s1);
#define ZQ_SAMPLE_MAIN(uv) tex2D(g_MainSampler, uv)
#define ZQ_SAMPLE_MASK(uv) tex2D(g_MaskSampler, uv)
#define ZQ_POSITION POSITION0
#define ZQ_TARGET COLOR0
#endif

struct ZQ_LIVE2D_INPUT
{
	float2 Position : POSITION0;
	float2 TexCoord : TEXCOORD0;
};

struct ZQ_LIVE2D_VERTEX
{
	float4 Position : ZQ_POSITION;
	float2 TexCoord : TEXCOORD0;
	float4 ClipPosition : TEXCOORD1;
};

float4 ZqTransform(float4 v, float4 columns[4])
{
	return float4(dot(v, columns[0]), dot(v, columns[1]), dot(v, columns[2]), dot(v, columns[3]));
}

ZQ_LIVE2D_VERTEX VertNormal(ZQ_LIVE2D_INPUT In)
{
	ZQ_LIVE2D_VERTEX Out;
	float4 p = float4(In.Position, 0.0, 1.0);
	Out.Position = ZqTransform(p, g_ProjectMatrix);
	Out.TexCoord = float2(In.TexCoord.x, 1.0 - In.TexCoord.y);
	Out.ClipPosition = float4(0.0, 0.0, 0.0, 1.0);
	return Out;
}

ZQ_LIVE2D_VERTEX VertMasked(ZQ_LIVE2D_INPUT In)
{
	ZQ_LIVE2D_VERTEX Out = VertNormal(In);
	Out.ClipPosition = ZqTransform(float4(In.Position, 0.0, 1.0), g_ClipMatrix);
	return Out;
}

ZQ_LIVE2D_VERTEX VertSetupMask(ZQ_LIVE2D_INPUT In)
{
	ZQ_LIVE2D_VERTEX Out;
	float4 p = ZqTransform(float4(In.Position, 0.0, 1.0), g_ProjectMatrix);
	Out.Position = p;
	Out.TexCoord = float2(In.TexCoord.x, 1.0 - In.TexCoord.y);
	Out.ClipPosition = p;
	return Out;
}

struct ZQ_LIVE2D_PIXEL
{
#if ZQ_D3D11
	float4 Position : SV_POSITION;
#endif
	float2 TexCoord : TEXCOORD0;
	float4 ClipPosition : TEXCOORD1;
};

float4 ZqLive2DColor(ZQ_LIVE2D_PIXEL In)
{
	float4 color = ZQ_SAMPLE_MAIN(In.TexCoord) * g_BaseColor;
#if !ZQ_PREMULT
	color.rgb *= color.a;
#endif
	return color;
}

float4 PixelNormal(ZQ_LIVE2D_PIXEL In) : ZQ_TARGET
{
	return ZqLive2DColor(In);
}

float4 PixelMasked(ZQ_LIVE2D_PIXEL In) : ZQ_TARGET
{
	float2 uv = In.ClipPosition.xy / In.ClipPosition.w;
	float4 mask = ZQ_SAMPLE_MASK(uv) * g_ChannelFlag;
	float value = mask.r + mask.g + mask.b + mask.a;
#if ZQ_INVERTED
	value = 1.0 - value;
#endif
	return ZqLive2DColor(In) * value;
}

// The mask pass writes the drawable's coverage into the channel of its
// mask, inside the mask's rectangle (g_BaseColor: left, top, right, bottom
// in clip space).
float4 PixelSetupMask(ZQ_LIVE2D_PIXEL In) : ZQ_TARGET
{
	float2 p = In.ClipPosition.xy / In.ClipPosition.w;
	float inside = step(g_BaseColor.x, p.x) * step(g_BaseColor.y, p.y) * step(p.x, g_BaseColor.z) *
		step(p.y, g_BaseColor.w);
	return g_ChannelFlag * ZQ_SAMPLE_MAIN(In.TexCoord).a * inside;
}
