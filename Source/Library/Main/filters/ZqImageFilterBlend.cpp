// ZqImageFilterBlend.cpp
// The graph blend: a blend graph combined with the source under a blend
// type and a ratio, and the channel mix.
//
// Per colour byte S is the source, B the blend graph, Sa and Ba their
// alphas; k = trunc(ratio x 256) and m = Ba x k. Most types compute a value
// F from S and B and move the source toward it:
//   mix(F) = ((S << 16) + (F - S) x m) >> 16,
// never negative since m < 65536. The premultiplied twins read both
// pictures' colour un-premultiplied and premultiply what they write.

#include "ZqImageFilterHardware.h"
#include "ZqImageFilterPixel.h"

#include "ZqMath.h"

namespace
{

// ---- F of the colour types --------------------------------------------------

int Normal(int, int b)
{
	return b;
}

int Multiple(int s, int b)
{
	return (b * s) >> 8;
}

int Difference(int s, int b)
{
	return s > b ? s - b : 0;
}

int AddF(int s, int b)
{
	return s + b > 255 ? 255 : s + b;
}

int Screen(int s, int b)
{
	return 255 - (((255 - b) * (255 - s)) >> 8);
}

// The screen half of overlay (S of 128 or more) and hard light (B of 128
// or more); at least 1 there.
int ScreenHalf(int s, int b)
{
	int f = ((((256 - b) * s + b * 256) * 2) >> 8) - 255;
	return f > 255 ? 255 : f;
}

int Overlay(int s, int b)
{
	return s < 128 ? (2 * b * s) >> 8 : ScreenHalf(s, b);
}

int HardLight(int s, int b)
{
	return b < 128 ? (2 * s * b) >> 8 : ScreenHalf(s, b);
}

int Dodge(int s, int b)
{
	if (b == 255)
		return 255;
	int f = s * 256 / (255 - b);
	return f > 255 ? 255 : f;
}

// 255 + (S - 255) x 256 / (B + 1), the division truncated toward zero.
int Burn(int s, int b)
{
	int f = 255 + (s - 255) * 256 / (b + 1);
	return f < 0 ? 0 : f;
}

int Darken(int s, int b)
{
	return s < b ? s : b;
}

int Lighten(int s, int b)
{
	return s > b ? s : b;
}

int SoftLight(int s, int b)
{
	float bf = (float)b / 255.0f;
	float e = b < 128 ? 2.0f * (1.0f - bf) : 0.5f / bf;
	float f = Math_PowF((float)s / 255.0f, e) * 255.0f;
	return !(f > 0.0f) ? 0 : f >= 255.0f ? 255 : (int)f;
}

// ((128 - B) x S + 128 B) x 2 / 256: 128 (S + B) - S B is never negative.
int Exclusion(int s, int b)
{
	int f = ((128 * (s + b) - s * b) * 2) / 256;
	return f > 255 ? 255 : f;
}

// ---- Pixels -----------------------------------------------------------------

inline int Channel(uint32_t p, int shift)
{
	return (int)((p >> shift) & 0xFF);
}

// The colour types: mix(F) per colour byte, the source's alpha.
template <int (*F)(int, int), bool Pma> struct MixPixel
{
	int32_t K;
	uint32_t operator()(uint32_t s, uint32_t b) const
	{
		int sa = (int)(s >> 24);
		int32_t m = (int32_t)(b >> 24) * K;
		uint32_t sc = Filter_ReadColor<Pma>(s), bc = Filter_ReadColor<Pma>(b);
		uint32_t out = (uint32_t)sa << 24;
		for (int shift = 0; shift < 24; shift += 8)
		{
			int sv = Channel(sc, shift);
			int mixed = ((sv << 16) + (F(sv, Channel(bc, shift)) - sv) * m) >> 16;
			out |= (uint32_t)(Pma ? Filter_Pm(mixed, sa) : mixed) << shift;
		}
		return out;
	}
};

// The blend colour over the source by the blend alpha scaled by the ratio,
// into the combined alpha; a pixel that both leave transparent is
// transparent black.
template <bool Pma> struct NormalAlphaChPixel
{
	int32_t K;
	uint32_t operator()(uint32_t s, uint32_t b) const
	{
		uint32_t sa = s >> 24, a = ((b >> 24) * (uint32_t)K) >> 8;
		uint32_t d = sa * (256 - a) + (a << 8);
		if (d == 0)
			return 0;
		uint32_t sc = Filter_ReadColor<Pma>(s), bc = Filter_ReadColor<Pma>(b);
		uint32_t outAlpha = d >> 8, out = outAlpha << 24;
		for (int shift = 0; shift < 24; shift += 8)
		{
			uint32_t c = ((uint32_t)Channel(sc, shift) * sa * (256 - a) + (((uint32_t)Channel(bc, shift) * a) << 8)) / d;
			out |= (Pma ? (uint32_t)Filter_Pm((int)c, (int)outAlpha) : c) << shift;
		}
		return out;
	}
};

template <bool Pma> struct AddAlphaChPixel
{
	int32_t K;
	uint32_t operator()(uint32_t s, uint32_t b) const
	{
		uint32_t sa = s >> 24, a = ((b >> 24) * (uint32_t)K) >> 8;
		uint32_t outAlpha = (sa * (256 - a) + (a << 8)) >> 8;
		if (outAlpha == 0)
			return 0;
		uint32_t sc = Filter_ReadColor<Pma>(s), bc = Filter_ReadColor<Pma>(b);
		uint32_t out = outAlpha << 24;
		for (int shift = 0; shift < 24; shift += 8)
		{
			uint32_t c = ((uint32_t)Channel(bc, shift) * a + (uint32_t)Channel(sc, shift) * sa) / outAlpha;
			c = c > 255 ? 255 : c;
			out |= (Pma ? (uint32_t)Filter_Pm((int)c, (int)outAlpha) : c) << shift;
		}
		return out;
	}
};

// The colour kept, the alpha multiplied by the blend alpha by the ratio.
template <bool Pma> struct MultipleAOnlyPixel
{
	int32_t K;
	uint32_t operator()(uint32_t s, uint32_t b) const
	{
		int32_t sa = (int32_t)(s >> 24), ba = (int32_t)(b >> 24);
		int32_t outAlpha = ((sa << 16) + (((ba * sa) >> 8) - sa) * K * 255) >> 16;
		uint32_t colour = Filter_ReadColor<Pma>(s) & 0x00FFFFFFu;
		return Pma ? Filter_PmPixel(colour, outAlpha) : colour | (uint32_t)outAlpha << 24;
	}
};

// Mixed by the blend alpha, then by the ratio, each with a shift by 8.
template <bool Pma> struct MaskPixel
{
	int32_t K;
	uint32_t operator()(uint32_t s, uint32_t b) const
	{
		int sa = (int)(s >> 24), ba = (int)(b >> 24);
		uint32_t sc = Filter_ReadColor<Pma>(s), bc = Filter_ReadColor<Pma>(b);
		uint32_t out = (uint32_t)sa << 24;
		for (int shift = 0; shift < 24; shift += 8)
		{
			int sv = Channel(sc, shift);
			int t = (((Channel(bc, shift) - sv) * ba + (sv << 8)) >> 8) & 0xFF;
			int mixed = ((t - sv) * K + (sv << 8)) >> 8;
			out |= (uint32_t)(Pma ? Filter_Pm(mixed, sa) : mixed) << shift;
		}
		return out;
	}
};

// Each output byte from the byte its selector names; index 8 is a zero
// byte for a selector outside 0-7.
struct RgbaMixPixel
{
	int Select[4]; // for R, G, B, A
	uint32_t operator()(uint32_t s, uint32_t b) const
	{
		const uint8_t bytes[9] = {(uint8_t)(s >> 16), (uint8_t)(s >> 8), (uint8_t)s, (uint8_t)(s >> 24),
		                          (uint8_t)(b >> 16), (uint8_t)(b >> 8), (uint8_t)b, (uint8_t)(b >> 24), 0};
		return Filter_PackPixel(bytes[Select[0]], bytes[Select[1]], bytes[Select[2]], bytes[Select[3]]);
	}
};

template <typename Pixel> int RunBlend(FilterContext *c, Pixel pixel)
{
	return Filter_RunSoftware(c, 1, [&] {
		for (int y = 0; y < c->workHeight; y++)
		{
			const uint32_t *source = (const uint32_t *)Filter_Row(&c->srcImage, y);
			const uint32_t *blend = (const uint32_t *)Filter_Row(&c->blendImage, y);
			uint32_t *dest = (uint32_t *)Filter_Row(&c->destImage, y);
			for (int x = 0; x < c->workWidth; x++)
				dest[x] = pixel(source[x], blend[x]);
		}
	});
}

template <template <bool> class Pixel> int RunBlendPma(FilterContext *c, bool pma, int32_t k)
{
	return pma ? RunBlend(c, Pixel<true>{k}) : RunBlend(c, Pixel<false>{k});
}

template <int (*F)(int, int)> int RunMix(FilterContext *c, bool pma, int32_t k)
{
	return pma ? RunBlend(c, MixPixel<F, true>{k}) : RunBlend(c, MixPixel<F, false>{k});
}

} // namespace

int Filter_Blend(FilterContext *context, int pma)
{
	if (Filter_UseHardware())
		return Filter_HardwareBlend(context, pma);
	int type = context->type;
	bool premultiplied = pma != 0 || type == ZQ_BLENDFILTER_MASK_PMA ||
	                     (type >= ZQ_BLENDFILTER_PMA_FIRST && type <= ZQ_BLENDFILTER_PMA_LAST);
	if (type >= ZQ_BLENDFILTER_PMA_FIRST && type <= ZQ_BLENDFILTER_PMA_LAST)
		type -= ZQ_BLENDFILTER_PMA_FIRST;
	int32_t k = (int32_t)(context->blendRatio * 256.0f);
	switch (type)
	{
	case ZQ_BLENDFILTER_NORMAL:
		return RunMix<Normal>(context, premultiplied, k);
	case ZQ_BLENDFILTER_MULTIPLE:
		return RunMix<Multiple>(context, premultiplied, k);
	case ZQ_BLENDFILTER_DIFFERENCE:
		return RunMix<Difference>(context, premultiplied, k);
	case ZQ_BLENDFILTER_ADD:
		return RunMix<AddF>(context, premultiplied, k);
	case ZQ_BLENDFILTER_SCREEN:
		return RunMix<Screen>(context, premultiplied, k);
	case ZQ_BLENDFILTER_OVERLAY:
		return RunMix<Overlay>(context, premultiplied, k);
	case ZQ_BLENDFILTER_DODGE:
		return RunMix<Dodge>(context, premultiplied, k);
	case ZQ_BLENDFILTER_BURN:
		return RunMix<Burn>(context, premultiplied, k);
	case ZQ_BLENDFILTER_DARKEN:
		return RunMix<Darken>(context, premultiplied, k);
	case ZQ_BLENDFILTER_LIGHTEN:
		return RunMix<Lighten>(context, premultiplied, k);
	case ZQ_BLENDFILTER_SOFTLIGHT:
		return RunMix<SoftLight>(context, premultiplied, k);
	case ZQ_BLENDFILTER_HARDLIGHT:
		return RunMix<HardLight>(context, premultiplied, k);
	case ZQ_BLENDFILTER_EXCLUSION:
		return RunMix<Exclusion>(context, premultiplied, k);
	case ZQ_BLENDFILTER_NORMAL_ALPHACH:
		return RunBlendPma<NormalAlphaChPixel>(context, premultiplied, k);
	case ZQ_BLENDFILTER_ADD_ALPHACH:
		return RunBlendPma<AddAlphaChPixel>(context, premultiplied, k);
	case ZQ_BLENDFILTER_MULTIPLE_AONLY:
		return RunBlendPma<MultipleAOnlyPixel>(context, premultiplied, k);
	case ZQ_BLENDFILTER_MASK:
	case ZQ_BLENDFILTER_MASK_PMA:
		return RunBlendPma<MaskPixel>(context, premultiplied, k);
	}
	return -1;
}

int Filter_RgbaMix(FilterContext *context, int r, int g, int b, int a, int pma)
{
	if (Filter_UseHardware())
		return Filter_HardwareChannelMix(context, r, g, b, a, pma);
	RgbaMixPixel pixel;
	const int selectors[4] = {r, g, b, a};
	for (int i = 0; i < 4; i++)
		pixel.Select[i] = selectors[i] >= 0 && selectors[i] <= 7 ? selectors[i] : 8;
	return RunBlend(context, pixel);
}
