// Filter.ps.hlsl
// The image filters' pass shaders, one member of the filter archive per
// switch set. Each computes what the software filter computes: the
// samples are taken as bytes (0-255) and the software's integer steps are
// done on exact integers in float arithmetic, so most results come out
// byte for byte; the result is written as byte / 255.
//
//   ZQ_D3D11   Direct3D 11 texture objects and cbNormal (b3); else
//              Direct3D 9 samplers and float registers from c0
//   ZQ_FILTER  which filter (the ZQ_F_ values below)
//   ZQ_PMA     the premultiplied-alpha twin
// and the per-filter switches named at each filter.

#define ZQ_F_MONO 1
#define ZQ_F_GAUSS 2            // ZQ_TAPS 4, 8, 16
#define ZQ_F_DOWNSCALE 3        // ZQ_TAPS 1, 4, 16
#define ZQ_F_BRIGHTCLIP 4       // ZQ_FILL, ZQ_GREATER
#define ZQ_F_BRIGHTNESSSCALE 5
#define ZQ_F_HSB 6              // ZQ_HSB_STAGE 0 whole (Direct3D 11), 1 brighten, 2 hue and saturation; ZQ_HLOCK
#define ZQ_F_INVERT 7
#define ZQ_F_LEVEL 8
#define ZQ_F_TWOCOLOR 9
#define ZQ_F_GRADIENTMAP 10     // ZQ_REVERSE
#define ZQ_F_REPLACEMENT 11
#define ZQ_F_PREMULTIPLIEDALPHA 12
#define ZQ_F_INTERPOLATEDALPHA 13
#define ZQ_F_YUV 14             // ZQ_UV_GRAPH, ZQ_RRA
#define ZQ_F_BICUBIC 15
#define ZQ_F_LANCZOS3 16
#define ZQ_F_SSAO 17            // ZQ_SSAO_PASS 0, 1, 2
#define ZQ_F_FLOATCOLORSCALE 18
#define ZQ_F_BLEND 19           // ZQ_BLEND: the blend type without its twin offset
#define ZQ_F_MIX 20             // ZQ_MIX_GENERAL, or ZQ_MIX_R/G/B (0-3 source) and ZQ_MIX_A (0-3 blend)

#ifndef ZQ_PMA
#define ZQ_PMA 0
#endif

#if ZQ_D3D11
#define ZQ_BEGIN_CONSTANTS cbuffer cbNormal : register(b3) {
#define ZQ_END_CONSTANTS };
#define ZQ_REG(r)
Texture2D g_SrcTexture : register(t0);
SamplerState g_SrcSampler : register(s0);
Texture2D g_SubTexture : register(t1);
SamplerState g_SubSampler : register(s1);
Texture2D g_ThirdTexture : register(t2);
SamplerState g_ThirdSampler : register(s2);
#define ZQ_SRC(uv) g_SrcTexture.Sample(g_SrcSampler, uv)
#define ZQ_SUB(uv) g_SubTexture.Sample(g_SubSampler, uv)
#define ZQ_THIRD(uv) g_ThirdTexture.Sample(g_ThirdSampler, uv)
#define ZQ_TARGET SV_TARGET
#else
#define ZQ_BEGIN_CONSTANTS
#define ZQ_END_CONSTANTS
#define ZQ_REG(r) : register(r)
sampler2D g_SrcSampler : register(s0);
sampler2D g_SubSampler : register(s1);
#define ZQ_SRC(uv) tex2D(g_SrcSampler, uv)
#define ZQ_SUB(uv) tex2D(g_SubSampler, uv)
#define ZQ_TARGET COLOR0
#endif

struct ZQ_FILTER_INPUT
{
#if ZQ_D3D11
	float4 Position : SV_POSITION;
#endif
	float2 TexCoord0 : TEXCOORD0;
	float2 TexCoord1 : TEXCOORD1;
#if ZQ_FILTER == ZQ_F_BICUBIC || ZQ_FILTER == ZQ_F_LANCZOS3
	float2 TexCoord2 : TEXCOORD2;
	float2 TexCoord3 : TEXCOORD3;
	float2 TexCoord4 : TEXCOORD4;
	float2 TexCoord5 : TEXCOORD5;
	float2 TexCoord6 : TEXCOORD6;
	float2 TexCoord7 : TEXCOORD7;
#endif
};

// ---- Integer steps on exact float integers -------------------------------

// A sample as bytes.
float4 ZqBytes(float4 c)
{
	return floor(c * 255.0 + 0.5);
}

float4 ZqOut(float4 bytes)
{
	return bytes / 255.0;
}

// x / d rounded down, for x >= 0 and d >= 1 whole: the remainder is at
// most d - 1, so half a unit keeps the quotient off the next integer.
float ZqDiv(float x, float d)
{
	return floor((x + 0.5) / d);
}

float3 ZqDiv3(float3 x, float d)
{
	return floor((x + 0.5) / d);
}

// Colour bytes times alpha / 255, and straight colour from premultiplied
// (the library's alpha tables).
float3 ZqPm(float3 c, float a)
{
	return ZqDiv3(c * a, 255.0);
}

float3 ZqUnpm(float3 c, float a)
{
	return a > 0.0 ? min(ZqDiv3(c * 255.0, max(a, 1.0)), 255.0) : float3(0.0, 0.0, 0.0);
}

// A pixel's bytes as the filter reads its colour: the twins un-premultiply.
float4 ZqReadColor(float4 p)
{
#if ZQ_PMA
	return float4(ZqUnpm(p.rgb, p.a), p.a);
#else
	return p;
#endif
}

// Straight colour bytes under alpha a as the filter writes them.
float4 ZqStoreColor(float3 c, float a)
{
#if ZQ_PMA
	return float4(ZqPm(c, a), a);
#else
	return float4(c, a);
#endif
}

// 12-bit fixed-point luma of colour bytes: 1224 R + 2404 G + 466 B, the
// weights taken from the constant (0.299, 0.587, 0.114) as 4096ths.
float ZqLuma(float3 c, float3 weights)
{
	float3 w = floor(weights * 4096.0);
	return dot(c, w);
}

// A 12-bit fixed-point value as a byte.
float ZqClamp12(float v)
{
	return v < 0.0 ? 0.0 : v > 1048575.0 ? 255.0 : floor(v / 4096.0);
}

// A float colour (0..1) as bytes, truncated and clamped.
float4 ZqColorBytes(float4 c)
{
	return clamp(floor(c * 255.0), 0.0, 255.0);
}

// A colour of the filter's own (a fill, a table entry) in bytes as the
// filter writes it: the twins premultiply it by its own alpha.
float4 ZqOwnColor(float4 c)
{
#if ZQ_PMA
	c.rgb = ZqPm(c.rgb, c.a);
#endif
	return c;
}

// ---- Hue, saturation and lightness in integers --------------------------
//
// Lightness (max + min) / 2, saturation 0..256, hue 0..1535 (256 a
// sextant), as the software tone filters.

float ZqMax3(float3 c)
{
	return max(c.r, max(c.g, c.b));
}

float ZqMin3(float3 c)
{
	return min(c.r, min(c.g, c.b));
}

float ZqSaturation(float mx, float mn)
{
	float sum = mx + mn;
	return mx == mn ? 0.0 : ZqDiv((mx - mn) * 256.0, floor(sum / 2.0) <= 128.0 ? sum : 512.0 - sum);
}

// How far a channel lies below the maximum, 0..256 of the range.
float3 ZqComponents(float3 c, float mx, float mn)
{
	return ZqDiv3((mx - c) * 256.0, max(mx - mn, 1.0));
}

// The pure hue's bytes, desaturated toward 128 by 256 - s, then darkened
// or lightened by the lightness l.
float3 ZqRebuild(float3 hue, float s, float l)
{
	float3 c = floor((32768.0 + s * (hue - 128.0)) / 256.0);
	float k = (l - 128.0) * 2.0;
	return l <= 128.0 ? floor(l * c / 128.0) : c + floor((255.0 - c) * k / 256.0);
}

// x rounded toward zero.
float ZqTrunc(float x)
{
	return x < 0.0 ? -floor(-x) : floor(x);
}

float3 ZqTrunc3(float3 x)
{
	return x < 0.0 ? -floor(-x) : floor(x);
}

float3 ZqPureHue(float h)
{
	float r = max(511.0 - h, h - 1024.0);
	float g = min(h, 1023.0 - h);
	float b = min(h - 512.0, 1535.0 - h);
	return clamp(float3(r, g, b), 0.0, 255.0);
}

// ---- Constants -------------------------------------------------------------

#if ZQ_FILTER == ZQ_F_GAUSS
#if ZQ_D3D11
ZQ_BEGIN_CONSTANTS
	float4 PixelWeight[4];      // 16 weights
	float4 PixelOffset[8];      // 16 (x, y) offsets, two a register
ZQ_END_CONSTANTS
#define ZQ_OFFSET(i) ((i) % 2 == 0 ? PixelOffset[(i) / 2].xy : PixelOffset[(i) / 2].zw)
#else
float4 TextureSize : register(c0);
float4 PixelWeight[4] : register(c1);
float4 PixelOffset[16] : register(c5);
#define ZQ_OFFSET(i) PixelOffset[i].xy
#endif
#define ZQ_WEIGHT(i) PixelWeight[(i) / 4][(i) % 4]
#elif ZQ_FILTER == ZQ_F_DOWNSCALE
#if ZQ_D3D11
ZQ_BEGIN_CONSTANTS
	float4 PixelOffset[8];
ZQ_END_CONSTANTS
#define ZQ_OFFSET(i) ((i) % 2 == 0 ? PixelOffset[(i) / 2].xy : PixelOffset[(i) / 2].zw)
#else
float4 PixelOffset[16] : register(c0);
#define ZQ_OFFSET(i) PixelOffset[i].xy
#endif
#elif ZQ_FILTER == ZQ_F_MONO
ZQ_BEGIN_CONSTANTS
	float4 RGBToY ZQ_REG(c0);
	float4 YCbCrToRGB ZQ_REG(c1);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_BRIGHTCLIP
ZQ_BEGIN_CONSTANTS
	float4 g_ClipBrightness ZQ_REG(c0);
	float4 g_RGBToY ZQ_REG(c1);
	float4 g_ClipFillColor ZQ_REG(c2);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_BRIGHTNESSSCALE
ZQ_BEGIN_CONSTANTS
	float4 g_MinB_ScaleB ZQ_REG(c0);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_HSB
ZQ_BEGIN_CONSTANTS
	float4 Param ZQ_REG(c0);        // hue in sextants, saturation factor, bright factor
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_LEVEL
ZQ_BEGIN_CONSTANTS
	float4 Min_LenRev_AfterMin_AfterMax ZQ_REG(c0);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_TWOCOLOR
ZQ_BEGIN_CONSTANTS
	float4 RGBToY_Cmp ZQ_REG(c0);
	float4 LowColor ZQ_REG(c1);
	float4 HighColor ZQ_REG(c2);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_GRADIENTMAP
ZQ_BEGIN_CONSTANTS
	float4 RGBToY ZQ_REG(c0);
	// The gradient graph's width, one over its texture's width, its first
	// column in the texture and v at the centre of its top row.
	float4 GradientPlace ZQ_REG(c1);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_REPLACEMENT
ZQ_BEGIN_CONSTANTS
	float4 TargetColor ZQ_REG(c0);
	float4 NextColor ZQ_REG(c1);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_YUV
ZQ_BEGIN_CONSTANTS
	float4 UVTextureCoordScale_RRA_Add_U ZQ_REG(c0);
#if ZQ_D3D11
	// The channel counts of the Y and the UV texture (1, 2 or 4).
	float4 PlaneChannels;
#endif
ZQ_END_CONSTANTS
#if ZQ_D3D11
// A sample of a one- or two-channel texture as the library reads such a
// picture into 32-bit pixels: one channel in every byte, two channels as
// first, second, first, second.
float4 ZqPlaneBytes(float4 c, float channels)
{
	return ZqBytes(channels == 1.0 ? c.rrrr : channels == 2.0 ? c.rgrg : c);
}
#define ZQ_Y_BYTES(c) ZqPlaneBytes(c, PlaneChannels.x)
#define ZQ_UV_BYTES(c) ZqPlaneBytes(c, PlaneChannels.y)
#else
#define ZQ_Y_BYTES(c) ZqBytes(c)
#define ZQ_UV_BYTES(c) ZqBytes(c)
#endif
#elif ZQ_FILTER == ZQ_F_BICUBIC
#if ZQ_D3D11
ZQ_BEGIN_CONSTANTS
	float4 TextureSize_X2PixelU;
ZQ_END_CONSTANTS
#define ZQ_TEXTURE_SIZE TextureSize_X2PixelU.xy
#define ZQ_STEP_U TextureSize_X2PixelU.z
#else
float4 TextureSize : register(c0);
float4 X2PixelU : register(c1);
#define ZQ_TEXTURE_SIZE TextureSize.xy
#define ZQ_STEP_U X2PixelU.x
#endif
#elif ZQ_FILTER == ZQ_F_LANCZOS3
#if ZQ_D3D11
ZQ_BEGIN_CONSTANTS
	float4 TextureSize_X1PixelU;
ZQ_END_CONSTANTS
#define ZQ_TEXTURE_SIZE TextureSize_X1PixelU.xy
#define ZQ_STEP_U TextureSize_X1PixelU.z
#else
float4 TextureSize : register(c0);
float4 X1PixelU : register(c1);
#define ZQ_TEXTURE_SIZE TextureSize.xy
#define ZQ_STEP_U X1PixelU.x
#endif
#elif ZQ_FILTER == ZQ_F_FLOATCOLORSCALE
ZQ_BEGIN_CONSTANTS
	float4 g_ColorScale ZQ_REG(c0);
	float4 g_ColorPreSub ZQ_REG(c1);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_BLEND
ZQ_BEGIN_CONSTANTS
	float4 g_BlendRatio ZQ_REG(c0);
	float4 One ZQ_REG(c1);
ZQ_END_CONSTANTS
#elif ZQ_FILTER == ZQ_F_MIX
#if ZQ_D3D11
ZQ_BEGIN_CONSTANTS
	float4 RGBASelect;
ZQ_END_CONSTANTS
#else
float4 BlendRatio : register(c0);
float4 RGBASelect : register(c1);
#endif
#elif ZQ_FILTER == ZQ_F_SSAO
#if ZQ_SSAO_PASS == 0
ZQ_BEGIN_CONSTANTS
	float4 KernelRadius_MinDistance_MaxDistance_Strength;
	float4 CameraNear_CameraFar_Resolution;
	float4 CameraProjectionMatrix[4];
	float4 CameraInverseProjectionMatrix[4];
	float4 Kernel[64];
ZQ_END_CONSTANTS
#elif ZQ_SSAO_PASS == 1
ZQ_BEGIN_CONSTANTS
	float4 CancelDistance;
	float4 Resolution;
ZQ_END_CONSTANTS
#else
ZQ_BEGIN_CONSTANTS
	float4 OcclusionColor;
	float4 OcclusionPower;
ZQ_END_CONSTANTS
#endif
#endif

// ---- Filters ---------------------------------------------------------------

#if ZQ_FILTER == ZQ_F_BICUBIC || ZQ_FILTER == ZQ_F_LANCZOS3

// The weight of a tap d texels from the sample position.
float ZqResizeWeight(float d)
{
	d = abs(d);
#if ZQ_FILTER == ZQ_F_BICUBIC
	// Cubic convolution, a = -0.5.
	float near = (1.5 * d - 2.5) * d * d + 1.0;
	float far = ((-0.5 * d + 2.5) * d - 4.0) * d + 2.0;
	return d < 1.0 ? near : d < 2.0 ? far : 0.0;
#else
	float x = 3.14159265 * max(d, 1e-5);
	float w = 3.0 * sin(x) * sin(x / 3.0) / (x * x);
	return d < 1e-5 ? 1.0 : d >= 3.0 ? 0.0 : w;
#endif
}


// One row of taps from the row's first coordinate pair, one texel apart
// (bicubic: the pair's texel and three to its right; Lanczos3: two to its
// left and three to its right), weighted by w (the last two Lanczos3 taps
// by w2).
float4 ZqResizeRow(float2 uv, float4 w, float2 w2)
{
	float step = ZQ_STEP_U;
#if ZQ_FILTER == ZQ_F_BICUBIC
	step *= 0.5;
	return ZQ_SRC(uv) * w.x + ZQ_SRC(uv + float2(step, 0.0)) * w.y + ZQ_SRC(uv + float2(2.0 * step, 0.0)) * w.z +
		ZQ_SRC(uv + float2(3.0 * step, 0.0)) * w.w;
#else
	return ZQ_SRC(uv - float2(2.0 * step, 0.0)) * w.x + ZQ_SRC(uv - float2(step, 0.0)) * w.y + ZQ_SRC(uv) * w.z +
		ZQ_SRC(uv + float2(step, 0.0)) * w.w + ZQ_SRC(uv + float2(2.0 * step, 0.0)) * w2.x +
		ZQ_SRC(uv + float2(3.0 * step, 0.0)) * w2.y;
#endif
}

#endif

#if ZQ_FILTER == ZQ_F_BLEND

// F of the colour blend types on bytes.
float3 ZqBlendF(float3 s, float3 b)
{
#if ZQ_BLEND == 0
	return b;
#elif ZQ_BLEND == 2
	return floor(b * s / 256.0);
#elif ZQ_BLEND == 3
	return max(s - b, 0.0);
#elif ZQ_BLEND == 4
	return min(s + b, 255.0);
#elif ZQ_BLEND == 5
	return 255.0 - floor((255.0 - b) * (255.0 - s) / 256.0);
#elif ZQ_BLEND == 6 || ZQ_BLEND == 12
	float3 screen = min(floor(((256.0 - b) * s + b * 256.0) * 2.0 / 256.0) - 255.0, 255.0);
	float3 multiply = floor(2.0 * b * s / 256.0);
#if ZQ_BLEND == 6
	return s < 128.0 ? multiply : screen;
#else
	return b < 128.0 ? multiply : screen;
#endif
#elif ZQ_BLEND == 7
	// (S << 8) / (255 - B) rounded down, half a unit keeping a quotient
	// that divides evenly off the integer below.
	float3 f = min(floor((s * 256.0 + 0.5) / max(255.0 - b, 1.0)), 255.0);
	return b >= 255.0 ? 255.0 : f;
#elif ZQ_BLEND == 8
	// 255 + (S - 255) x 256 / (B + 1), the division truncated toward zero.
	float3 q = float3(ZqDiv((255.0 - s.r) * 256.0, b.r + 1.0), ZqDiv((255.0 - s.g) * 256.0, b.g + 1.0),
		ZqDiv((255.0 - s.b) * 256.0, b.b + 1.0));
	return max(255.0 - q, 0.0);
#elif ZQ_BLEND == 9
	return min(s, b);
#elif ZQ_BLEND == 10
	return max(s, b);
#elif ZQ_BLEND == 11
	float3 bf = b / 255.0;
	float3 e = b < 128.0 ? 2.0 * (1.0 - bf) : 0.5 / max(bf, 1e-6);
	float3 f = pow(max(s / 255.0, 1e-30), e) * 255.0;
	f = s > 0.0 ? f : (e > 0.0 ? 0.0 : 255.0);
	return clamp(floor(f), 0.0, 255.0);
#elif ZQ_BLEND == 13
	return min(floor((128.0 * (s + b) - s * b) * 2.0 / 256.0), 255.0);
#else
	return s;
#endif
}

float4 ZqBlend(float4 s, float4 b, float k)
{
	float sa = s.a, ba = b.a;
	float3 sc = ZqReadColor(s).rgb, bc = ZqReadColor(b).rgb;
#if ZQ_BLEND == 14 || ZQ_BLEND == 15
	float a = floor(ba * k / 256.0);
	float d = sa * (256.0 - a) + a * 256.0;
	float outAlpha = floor(d / 256.0);
#if ZQ_BLEND == 14
	float3 c = floor((sc * sa * (256.0 - a) + bc * a * 256.0) / max(d, 1.0) + 1.0 / 65536.0);
	bool empty = d == 0.0;
#else
	float3 c = ZqDiv3(bc * a + sc * sa, max(outAlpha, 1.0));
	bool empty = outAlpha == 0.0;
#endif
	float4 result = ZqStoreColor(min(c, 255.0), outAlpha);
	return empty ? float4(0.0, 0.0, 0.0, 0.0) : result;
#elif ZQ_BLEND == 16
	float outAlpha = floor((sa * 65536.0 + (floor(ba * sa / 256.0) - sa) * k * 255.0) / 65536.0);
	return ZqStoreColor(sc, outAlpha);
#elif ZQ_BLEND == 34
	float3 t = floor((sc * (256.0 - ba) + bc * ba) / 256.0);
	float3 mixed = floor((sc * (256.0 - k) + t * k) / 256.0);
	return ZqStoreColor(mixed, sa);
#else
	float m = ba * k;
	float3 mixed = floor((sc * 65536.0 + (ZqBlendF(sc, bc) - sc) * m) / 65536.0);
	return ZqStoreColor(mixed, sa);
#endif
}

#endif

#if ZQ_FILTER == ZQ_F_MIX

float ZqSelect(float4 s, float4 b, float selector)
{
	// Weights of 1 at the selected channel, 0 elsewhere (8-15 select
	// nothing).
	float n = floor(selector);
	float4 fromSource = saturate(1.0 - abs(n - float4(0.0, 1.0, 2.0, 3.0)));
	float4 fromBlend = saturate(1.0 - abs(n - float4(4.0, 5.0, 6.0, 7.0)));
	return dot(s, fromSource) + dot(b, fromBlend);
}

#endif

#if ZQ_FILTER == ZQ_F_SSAO && ZQ_SSAO_PASS == 0

// The view-space position of a texel from its depth.
float3 ZqViewPosition(float2 uv, float depth)
{
	float4 clip = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
	float4 view = float4(dot(clip, CameraInverseProjectionMatrix[0]), dot(clip, CameraInverseProjectionMatrix[1]),
		dot(clip, CameraInverseProjectionMatrix[2]), dot(clip, CameraInverseProjectionMatrix[3]));
	return view.xyz / view.w;
}

#endif

float4 ZqFilter(ZQ_FILTER_INPUT In)
{
#if ZQ_FILTER == ZQ_F_MONO
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float y = ZqLuma(p.rgb, RGBToY.rgb);
	float3 offset = float3(YCbCrToRGB.x, YCbCrToRGB.y, YCbCrToRGB.z) * (255.0 * 4096.0);
	offset = ZqTrunc3(offset);
	return ZqOut(float4(ZqClamp12(y + offset.r), ZqClamp12(y + offset.g), ZqClamp12(y + offset.b), p.a));

#elif ZQ_FILTER == ZQ_F_GAUSS
	// Weights in 65536ths as the software kernel; the centre once, each
	// further tap on both sides, each bilinear tap the mean of two texels.
	float4 sum = ZQ_SRC(In.TexCoord0) * floor(ZQ_WEIGHT(0) * 65536.0);
	[unroll] for (int i = 1; i < ZQ_TAPS; i++)
	{
		float w = floor(ZQ_WEIGHT(i) * 65536.0);
		sum += (ZQ_SRC(In.TexCoord0 + ZQ_OFFSET(i)) + ZQ_SRC(In.TexCoord0 - ZQ_OFFSET(i))) * w;
	}
	return ZqOut(floor(sum * (255.0 / 65536.0) + 0.002));

#elif ZQ_FILTER == ZQ_F_DOWNSCALE
	float4 sum = float4(0.0, 0.0, 0.0, 0.0);
	[unroll] for (int i = 0; i < ZQ_TAPS; i++)
		sum += ZQ_SRC(In.TexCoord0 + ZQ_OFFSET(i));
	return ZqOut(floor(sum * (255.0 / ZQ_TAPS) + 0.004));

#elif ZQ_FILTER == ZQ_F_BRIGHTCLIP
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float y = ZqLuma(ZqReadColor(p).rgb, g_RGBToY.rgb);
	float limit = floor(g_ClipBrightness.x * (255.0 * 4096.0));
#if ZQ_GREATER
	bool clipped = y > limit;
#else
	bool clipped = y < limit;
#endif
#if ZQ_FILL
	return ZqOut(clipped ? ZqOwnColor(ZqColorBytes(g_ClipFillColor)) : p);
#else
	// What is clipped keeps what the destination holds. All four
	// components are given: a shader model 2 texkill tests x, y and z.
	float keep = clipped ? -1.0 : 1.0;
	clip(float4(keep, keep, keep, keep));
	return ZqOut(p);
#endif

#elif ZQ_FILTER == ZQ_F_BRIGHTNESSSCALE
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float3 c = ZqReadColor(p).rgb;
	float mx = ZqMax3(c), mn = ZqMin3(c);
	float3 k = ZqComponents(c, mx, mn);
	float3 redHue = k.b > k.g ? float3(255.0, k.b - k.g, 0.0) : float3(255.0, 0.0, k.g - k.b);
	float3 greenHue = k.r > k.b ? float3(0.0, 255.0, k.r - k.b) : float3(k.b - k.r, 255.0, 0.0);
	float3 blueHue = k.g > k.r ? float3(k.g - k.r, 0.0, 255.0) : float3(0.0, k.r - k.g, 255.0);
	float3 hue = mx == mn ? float3(255.0, 0.0, 0.0) : c.r == mx ? redHue : c.g == mx ? greenHue : blueHue;
	float minimum = floor(g_MinB_ScaleB.x * 255.0 + 0.5);
	float step = floor(1044480.0 / floor(1.0 / g_MinB_ScaleB.y * 255.0 + 0.5));
	float scaled = (floor((mx + mn) / 2.0) - minimum) * step;
	float l = scaled < 0.0 ? 0.0 : clamp(floor(scaled / 4096.0), 0.0, 255.0);
	return ZqOut(ZqStoreColor(ZqRebuild(hue, ZqSaturation(mx, mn), l), p.a));

#elif ZQ_FILTER == ZQ_F_HSB
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float bright = ZqTrunc(clamp(Param.z * 256.0, -256.0, 256.0));
#if ZQ_HSB_STAGE != 2
	float3 c = ZqReadColor(p).rgb;
	c = bright <= 0.0 ? floor(c * (bright + 256.0) / 256.0) : c + floor((255.0 - c) * bright / 256.0);
#else
	float3 c = p.rgb;
#endif
#if ZQ_HSB_STAGE == 1
	// The first of two passes: the brightened straight colour.
	return ZqOut(float4(c, p.a));
#else
	float mx = ZqMax3(c), mn = ZqMin3(c);
	float3 k = ZqComponents(c, mx, mn);
	float h = c.r == mx ? k.b - k.g : c.g == mx ? k.r - k.b + 512.0 : k.g - k.r + 1024.0;
	h = mx == mn ? 0.0 : h < 0.0 ? h + 1536.0 : h;
	float turn = ZqTrunc(Param.x * 256.0);
#if ZQ_HLOCK
	h = turn >= 1536.0 ? turn - 1536.0 : turn;
#else
	h += turn;
	h += h < 0.0 ? 1536.0 : h >= 1536.0 ? -1536.0 : 0.0;
#endif
	float saturation = ZqTrunc(Param.y * 256.0);
	float scaled = ZqSaturation(mx, mn) * (saturation + 256.0);
	float s = scaled > 65791.0 ? 256.0 : floor(scaled / 256.0);
	float3 rebuilt = ZqRebuild(ZqPureHue(h), s, floor((mx + mn) / 2.0));
#if ZQ_HSB_STAGE == 2
	// The second pass reads the straight colour the first wrote.
#if ZQ_PMA
	return ZqOut(float4(ZqPm(rebuilt, p.a), p.a));
#else
	return ZqOut(float4(rebuilt, p.a));
#endif
#else
	return ZqOut(ZqStoreColor(rebuilt, p.a));
#endif
#endif

#elif ZQ_FILTER == ZQ_F_INVERT
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	return ZqOut(ZqStoreColor(255.0 - ZqReadColor(p).rgb, p.a));

#elif ZQ_FILTER == ZQ_F_LEVEL
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float3 c = ZqReadColor(p).rgb;
	float4 v = Min_LenRev_AfterMin_AfterMax;
	float low = floor(v.x * 255.0), high = floor((v.x + 1.0 / v.y) * 255.0 + 0.001);
	float range = high - low;
	float outLow = floor(v.z * 255.0), outRange = floor(v.w * 255.0) - outLow;
	float3 i = range > 0.0 ? floor((c - low) * 256.0 / range) : (c <= low ? 0.0 : 255.0);
	i = clamp(i, 0.0, 255.0);
	// The gamma curve: texel i of the 256 x 1 lookup graph.
	float3 t = float3(ZqBytes(ZQ_SUB(float2((i.r + 0.5) / 256.0, 0.5))).r,
		ZqBytes(ZQ_SUB(float2((i.g + 0.5) / 256.0, 0.5))).r, ZqBytes(ZQ_SUB(float2((i.b + 0.5) / 256.0, 0.5))).r);
	float3 curve = floor((t * outRange + outLow * 256.0) / 256.0);
	return ZqOut(ZqStoreColor(curve, p.a));

#elif ZQ_FILTER == ZQ_F_TWOCOLOR
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float y = ZqLuma(ZqReadColor(p).rgb, RGBToY_Cmp.rgb);
	return ZqOut(ZqOwnColor(ZqColorBytes(y < floor(RGBToY_Cmp.w * 255.0 + 0.5) * 4096.0 ? LowColor : HighColor)));

#elif ZQ_FILTER == ZQ_F_GRADIENTMAP
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float index = floor(ZqLuma(ZqReadColor(p).rgb, RGBToY.rgb) / 4096.0);
#if ZQ_REVERSE
	index = 255.0 - index;
#endif
	// Entry i of the software filter's table: the top row's pixel at
	// (i x width) >> 8.
	float column = GradientPlace.z + floor(index * GradientPlace.x / 256.0);
	return ZqOut(ZqOwnColor(ZqBytes(ZQ_SUB(float2((column + 0.5) * GradientPlace.y, GradientPlace.w)))));

#elif ZQ_FILTER == ZQ_F_REPLACEMENT
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	float4 c = ZqReadColor(p);
	float4 from = floor(TargetColor * 255.0 + 0.5), to = ZqOwnColor(floor(NextColor * 255.0 + 0.5));
	float4 d = abs(c - from);
	return ZqOut(d.r + d.g + d.b + d.a == 0.0 ? to : p);

#elif ZQ_FILTER == ZQ_F_PREMULTIPLIEDALPHA
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	return ZqOut(float4(floor(p.rgb * p.a / 256.0), p.a));

#elif ZQ_FILTER == ZQ_F_INTERPOLATEDALPHA
	float4 p = ZqBytes(ZQ_SRC(In.TexCoord0));
	return ZqOut(float4(ZqUnpm(p.rgb, p.a), p.a));

#elif ZQ_FILTER == ZQ_F_YUV
	// Y is the Y picture's blue byte; U and V the UV picture's blue and
	// green bytes (without a UV picture the Y picture's own green and red).
	// Full-range BT.601 in 17.15 fixed point.
	float4 yp = ZQ_Y_BYTES(ZQ_SRC(In.TexCoord0));
#if ZQ_UV_GRAPH
	float2 uvCoord = In.TexCoord0 * UVTextureCoordScale_RRA_Add_U.xy;
	float4 uvp = ZQ_UV_BYTES(ZQ_SUB(uvCoord));
	float u = uvp.b - 128.0, v = uvp.g - 128.0;
#else
	float u = yp.g - 128.0, v = yp.r - 128.0;
#endif
	float luma = yp.b * 32768.0;
	float3 rgb = clamp(floor(float3(luma + 45940.0 * v, luma - 11272.0 * u - 23396.0 * v, luma + 58064.0 * u) /
		32768.0), 0.0, 255.0);
	float alpha = 255.0;
#if ZQ_RRA
	float4 ya = ZQ_Y_BYTES(ZQ_SRC(In.TexCoord0 + float2(UVTextureCoordScale_RRA_Add_U.z, 0.0)));
#if ZQ_UV_GRAPH
	float va = ZQ_UV_BYTES(ZQ_SUB(uvCoord + float2(UVTextureCoordScale_RRA_Add_U.w, 0.0))).g - 128.0;
#else
	float va = ya.r - 128.0;
#endif
	alpha = clamp(floor((ya.b * 32768.0 + 45940.0 * va) / 32768.0), 0.0, 255.0);
#endif
	return ZqOut(float4(rgb, alpha));

#elif ZQ_FILTER == ZQ_F_BICUBIC || ZQ_FILTER == ZQ_F_LANCZOS3
	// The sample position in texels from the first coordinate pair, whose
	// offsets are known; the taps by nearest sampling along the pairs.
	float2 size = ZQ_TEXTURE_SIZE;
#if ZQ_FILTER == ZQ_F_BICUBIC
	float2 f = frac(In.TexCoord0 * size + float2(1.0, 1.0));
	float4 wx = float4(ZqResizeWeight(f.x + 1.0), ZqResizeWeight(f.x), ZqResizeWeight(f.x - 1.0),
		ZqResizeWeight(f.x - 2.0));
	float4 wy = float4(ZqResizeWeight(f.y + 1.0), ZqResizeWeight(f.y), ZqResizeWeight(f.y - 1.0),
		ZqResizeWeight(f.y - 2.0));
	float2 none = float2(0.0, 0.0);
	float4 sum = ZqResizeRow(In.TexCoord0, wx, none) * wy.x + ZqResizeRow(In.TexCoord1, wx, none) * wy.y +
		ZqResizeRow(In.TexCoord2, wx, none) * wy.z + ZqResizeRow(In.TexCoord3, wx, none) * wy.w;
#else
	float2 f = frac(In.TexCoord0 * size + float2(0.0, 2.0));
	float4 wx = float4(ZqResizeWeight(f.x + 2.0), ZqResizeWeight(f.x + 1.0), ZqResizeWeight(f.x),
		ZqResizeWeight(f.x - 1.0));
	float2 wx2 = float2(ZqResizeWeight(f.x - 2.0), ZqResizeWeight(f.x - 3.0));
	float4 wy = float4(ZqResizeWeight(f.y + 2.0), ZqResizeWeight(f.y + 1.0), ZqResizeWeight(f.y),
		ZqResizeWeight(f.y - 1.0));
	float2 wy2 = float2(ZqResizeWeight(f.y - 2.0), ZqResizeWeight(f.y - 3.0));
	float4 sum = ZqResizeRow(In.TexCoord0, wx, wx2) * wy.x + ZqResizeRow(In.TexCoord1, wx, wx2) * wy.y +
		ZqResizeRow(In.TexCoord2, wx, wx2) * wy.z + ZqResizeRow(In.TexCoord3, wx, wx2) * wy.w +
		ZqResizeRow(In.TexCoord4, wx, wx2) * wy2.x + ZqResizeRow(In.TexCoord5, wx, wx2) * wy2.y;
	sum /= (dot(wx, 1.0) + wx2.x + wx2.y) * (dot(wy, 1.0) + wy2.x + wy2.y);
#endif
	return saturate(sum);

#elif ZQ_FILTER == ZQ_F_FLOATCOLORSCALE
	return (ZQ_SRC(In.TexCoord0) - g_ColorPreSub) * g_ColorScale;

#elif ZQ_FILTER == ZQ_F_BLEND
	float4 s = ZqBytes(ZQ_SRC(In.TexCoord0));
	float4 b = ZqBytes(ZQ_SUB(In.TexCoord1));
	return ZqOut(ZqBlend(s, b, floor(g_BlendRatio.x * 256.0)));

#elif ZQ_FILTER == ZQ_F_MIX
	// The channel mix works on the bytes as stored, premultiplied or not.
	float4 s = ZQ_SRC(In.TexCoord0);
	float4 b = ZQ_SUB(In.TexCoord1);
#if ZQ_MIX_GENERAL
	return float4(ZqSelect(s, b, RGBASelect.x), ZqSelect(s, b, RGBASelect.y), ZqSelect(s, b, RGBASelect.z),
		ZqSelect(s, b, RGBASelect.w));
#else
	return float4(s[ZQ_MIX_R], s[ZQ_MIX_G], s[ZQ_MIX_B], b[ZQ_MIX_A]);
#endif

#elif ZQ_FILTER == ZQ_F_SSAO && ZQ_SSAO_PASS == 0
	// Occlusion: the share of the kernel's samples, turned into the
	// normal's hemisphere by the noise, that lie behind the depth buffer
	// within the distance range. 1 is unoccluded.
	float4 params = KernelRadius_MinDistance_MaxDistance_Strength;
	float2 resolution = CameraNear_CameraFar_Resolution.zw;
	// The depth picture's own coordinates (the second rectangle) are the
	// place on the screen the scene was drawn to; the normal map and the
	// noise are read at the source's.
	float depth = g_SubTexture.Sample(g_SubSampler, In.TexCoord1).r;
	float3 origin = ZqViewPosition(In.TexCoord1, depth);
	float3 normal = normalize(g_SrcTexture.Sample(g_SrcSampler, In.TexCoord0).xyz * 2.0 - 1.0);
	float3 noise = ZQ_THIRD(In.TexCoord0 * resolution / 4.0).xyz;
	float3 tangent = normalize(noise - normal * dot(noise, normal) + float3(1e-4, 0.0, 0.0));
	float3 bitangent = cross(normal, tangent);
	float occlusion = 0.0;
	for (int i = 0; i < 64; i++)
	{
		float3 k = Kernel[i].xyz;
		float3 position = origin + (tangent * k.x + bitangent * k.y + normal * k.z) * params.x;
		float4 clip = float4(dot(float4(position, 1.0), CameraProjectionMatrix[0]),
			dot(float4(position, 1.0), CameraProjectionMatrix[1]), dot(float4(position, 1.0), CameraProjectionMatrix[2]),
			dot(float4(position, 1.0), CameraProjectionMatrix[3]));
		float2 uv = float2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
		float sampleDepth = g_SubTexture.SampleLevel(g_SubSampler, uv, 0).r;
		float3 hit = ZqViewPosition(uv, sampleDepth);
		float distance = position.z - hit.z;
		occlusion += distance > params.y && distance < params.z ? 1.0 : 0.0;
	}
	float value = saturate(1.0 - occlusion / 64.0 * params.w);
	return float4(value, value, value, 1.0);

#elif ZQ_FILTER == ZQ_F_SSAO && ZQ_SSAO_PASS == 1
	// A 4 x 4 box blur of the occlusion over texels of a like depth. The
	// occlusion and the depth lie in textures of their own sizes, each read
	// at its own coordinates. The taps sit on texel centres: on a texel edge
	// a tap could find one texel in the occlusion and its neighbour in the
	// depth.
	float2 texel = 1.0 / Resolution.xy;
	float2 depthSize;
	g_SubTexture.GetDimensions(depthSize.x, depthSize.y);
	float2 depthTexel = 1.0 / depthSize;
	float centre = g_SubTexture.Sample(g_SubSampler, In.TexCoord1).r;
	float sum = 0.0, count = 0.0;
	for (int y = -2; y < 2; y++)
		for (int x = -2; x < 2; x++)
		{
			float depth = g_SubTexture.SampleLevel(g_SubSampler, In.TexCoord1 + float2(x, y) * depthTexel, 0).r;
			if (abs(depth - centre) < CancelDistance.x)
			{
				sum += g_SrcTexture.SampleLevel(g_SrcSampler, In.TexCoord0 + float2(x, y) * texel, 0).r;
				count += 1.0;
			}
		}
	float value = count > 0.0 ? sum / count : 1.0;
	return float4(value, value, value, 1.0);

#elif ZQ_FILTER == ZQ_F_SSAO
	// The colour picture darkened toward the occlusion colour.
	float occlusion = 1.0 - g_SrcTexture.Sample(g_SrcSampler, In.TexCoord0).r;
	float4 color = g_SubTexture.Sample(g_SubSampler, In.TexCoord1);
	float t = saturate(occlusion * OcclusionPower.x);
	return float4(lerp(color.rgb, OcclusionColor.rgb, t), color.a);

#else
	return ZQ_SRC(In.TexCoord0);
#endif
}

#if ZQ_D3D11
float4 main(ZQ_FILTER_INPUT In) : ZQ_TARGET
{
	return ZqFilter(In);
}
#else
// Direct3D 9 takes every coordinate pair as a four-component input, so that
// no two pairs share one input register of a shader model 3.0 pass.
struct ZQ_FILTER_INPUT_D3D9
{
	float4 TexCoord0 : TEXCOORD0;
	float4 TexCoord1 : TEXCOORD1;
#if ZQ_FILTER == ZQ_F_BICUBIC || ZQ_FILTER == ZQ_F_LANCZOS3
	float4 TexCoord2 : TEXCOORD2;
	float4 TexCoord3 : TEXCOORD3;
	float4 TexCoord4 : TEXCOORD4;
	float4 TexCoord5 : TEXCOORD5;
	float4 TexCoord6 : TEXCOORD6;
	float4 TexCoord7 : TEXCOORD7;
#endif
};

float4 main(ZQ_FILTER_INPUT_D3D9 In9) : ZQ_TARGET
{
	ZQ_FILTER_INPUT In;
	In.TexCoord0 = In9.TexCoord0.xy;
	In.TexCoord1 = In9.TexCoord1.xy;
#if ZQ_FILTER == ZQ_F_BICUBIC || ZQ_FILTER == ZQ_F_LANCZOS3
	In.TexCoord2 = In9.TexCoord2.xy;
	In.TexCoord3 = In9.TexCoord3.xy;
	In.TexCoord4 = In9.TexCoord4.xy;
	In.TexCoord5 = In9.TexCoord5.xy;
	In.TexCoord6 = In9.TexCoord6.xy;
	In.TexCoord7 = In9.TexCoord7.xy;
#endif
	return ZqFilter(In);
}
#endif

// The vertex shader the Direct3D 9 archive carries beside its pixel
// shaders; nothing draws with it.
struct ZQ_VS_OUTPUT
{
	float4 Position : POSITION;
	float2 TexCoord0 : TEXCOORD0;
};

ZQ_VS_OUTPUT PassThroughVS(float4 position : POSITION, float2 texCoord : TEXCOORD0)
{
	ZQ_VS_OUTPUT Out;
	Out.Position = position;
	Out.TexCoord0 = texCoord;
	return Out;
}
