// ZqImageFilterColor.cpp
// The per-pixel colour filters: monochrome tint, inversion, brightness
// clip, two-colour threshold, gradient map and colour replacement.

#include "ZqImageFilterHardware.h"
#include "ZqImageFilterPixel.h"

namespace
{

float Clamp(float v, float low, float high)
{
	return v < low ? low : v > high ? high : v;
}

// A 12-bit fixed-point value as a byte: 0 below 0, 255 above 0xFFFFF.
inline uint32_t Clamp12(int32_t v)
{
	return v < 0 ? 0 : v > 0xFFFFF ? 255 : (uint32_t)(v >> 12);
}

struct MonoPixel
{
	// The tint added to the luma of a pixel, in the same 12-bit fixed point as Clamp12 takes: 4096
	// is one byte step. The order blue, green, red must match the initializer in Filter_Mono.
	int32_t OffsetB, OffsetG, OffsetR;
	void operator()(uint32_t p, uint32_t *d) const
	{
		int32_t y = Filter_PixelLuma(p);
		*d = (p & 0xFF000000u) | Clamp12(y + OffsetR) << 16 | Clamp12(y + OffsetG) << 8 | Clamp12(y + OffsetB);
	}
};

// The XOR turns each colour byte v into 255 - v and leaves alpha alone. A premultiplied pixel has
// to be divided by its alpha first and multiplied again afterwards, or the result could exceed its
// alpha.
template <bool Pma> struct InvertPixel
{
	void operator()(uint32_t p, uint32_t *d) const
	{
		if (!Pma)
		{
			*d = p ^ 0x00FFFFFFu;
			return;
		}
		*d = Filter_PmPixel(Filter_UnpmPixel(p) ^ 0x00FFFFFFu, (int)(p >> 24));
	}
};

// Both comparisons are strict, so a luma equal to Limit is kept in either direction. A clipped
// pixel without Fill leaves *d unwritten, which works only when *d already holds the destination's
// pixel.
template <bool Pma, bool Less, bool Fill> struct BrightClipPixel
{
	int32_t Limit;
	uint32_t FillPixel;
	void operator()(uint32_t p, uint32_t *d) const
	{
		int32_t y = Filter_PixelLuma(Filter_ReadColor<Pma>(p));
		if (Less ? y < Limit : y > Limit)
		{
			if (Fill)
				*d = FillPixel;
		}
		else
			*d = p;
	}
};

// The destination is read from the destination: what is clipped without a
// fill keeps what was there.
template <bool Pma, bool Less> int RunBrightClip(FilterContext *c, int32_t limit, bool fill, uint32_t fillPixel)
{
	if (fill)
		return Filter_MapPixels(c, 0, BrightClipPixel<Pma, Less, true>{limit, fillPixel});
	return Filter_MapPixels(c, 0, BrightClipPixel<Pma, Less, false>{limit, fillPixel});
}

// A luma below Limit gives Low, one equal to it gives High. Both pixels are packed for the pma
// form beforehand, so they are written as they stand.
template <bool Pma> struct TwoColorPixel
{
	int32_t Limit;
	uint32_t Low, High;
	void operator()(uint32_t p, uint32_t *d) const
	{
		*d = Filter_PixelLuma(Filter_ReadColor<Pma>(p)) < Limit ? Low : High;
	}
};

template <bool Pma> struct GradientMapPixel
{
	// 256 entries, borrowed from the stack of Filter_GradientMap and valid until it returns. The
	// mask in the operator keeps 20 bits, so the index stays within 0 to 255.
	const uint32_t *Table;
	void operator()(uint32_t p, uint32_t *d) const
	{
		*d = Table[(Filter_PixelLuma(Filter_ReadColor<Pma>(p)) & 0xFFFFF) >> 12];
	}
};

// From is compared with the colour as Filter_ReadColor returns it, while an unmatched pixel is
// written back in its stored form, without a rounding round trip.
template <bool Pma> struct ReplacementPixel
{
	uint32_t From, To;
	void operator()(uint32_t p, uint32_t *d) const
	{
		*d = Filter_ReadColor<Pma>(p) == From ? To : p;
	}
};

} // namespace

int Filter_Mono(FilterContext *context, float cb, float cr)
{
	// An input of 100 gives 0.5 and -300 is held at -0.5, for the hardware and the software path
	// alike.
	float c = Clamp(cb / 200.0f, -0.5f, 0.5f), d = Clamp(cr / 200.0f, -0.5f, 0.5f);
	if (Filter_UseHardware())
		return Filter_HardwareMono(context, c, d);
	const double scale = 255.0 * 4096.0;
	// The chroma part of the YCbCr to RGB conversion, worked out once; the pixel's luma is the
	// rest. With c = 0.5, OffsetB is 0.5 x 1.772 x 1044480 = 925409, about 226 byte steps.
	MonoPixel pixel = {(int32_t)(c * 1.772 * scale), (int32_t)((-0.34414 * c - 0.71414 * d) * scale),
	                   (int32_t)(d * 1.402 * scale)};
	return Filter_MapPixels(context, 1, pixel);
}

int Filter_Invert(FilterContext *context, int pma)
{
	if (Filter_UseHardware())
		return Filter_HardwareInvert(context, pma);
	return Filter_MapPixelsPma<InvertPixel>(context, 1, pma);
}

int Filter_BrightClip(FilterContext *context, int compare, float threshold, int fill, const FloatColor *fillColor,
                      int pma)
{
	if ((compare != 2 && compare != 5) || (fill != 0 && fillColor == NULL))
		return -1;
	// The hardware path takes the threshold as 0 to 1; the software path scales it back below, so
	// 255 becomes 1 and then the limit 1044480.
	float t = Clamp(threshold / 255.0f, 0.0f, 1.0f);
	if (Filter_UseHardware())
		return Filter_HardwareBrightClip(context, compare, t, fill, fillColor, pma);
	int32_t limit = (int32_t)(t * 255.0f * 4096.0f);
	// Without a fill the colour may be NULL, so it must not be read.
	uint32_t fillPixel = fill != 0 ? Filter_PackFloatColor(fillColor, pma) : 0;
	bool less = compare == 2;
	if (pma)
		return less ? RunBrightClip<true, true>(context, limit, fill != 0, fillPixel)
		            : RunBrightClip<true, false>(context, limit, fill != 0, fillPixel);
	return less ? RunBrightClip<false, true>(context, limit, fill != 0, fillPixel)
	            : RunBrightClip<false, false>(context, limit, fill != 0, fillPixel);
}

int Filter_TwoColor(FilterContext *context, float threshold, const FloatColor *low, const FloatColor *high,
                    int pma)
{
	if (low == NULL || high == NULL)
		return -1;
	// Past the pixels' own range every threshold compares alike, and the
	// 12-bit fixed-point limit stays in 32 bits.
	threshold = Clamp(threshold, 0.0f, 255.0f);
	if (Filter_UseHardware())
		return Filter_HardwareTwoColor(context, threshold, low, high, pma);
	return Filter_MapPixelsPma<TwoColorPixel>(context, 1, pma, (int32_t)(threshold * 4096.0f),
	                                          Filter_PackFloatColor(low, pma), Filter_PackFloatColor(high, pma));
}

int Filter_GradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma)
{
	if (Filter_UseHardware())
		return Filter_HardwareGradientMap(context, gradientGraph, reverse, pma);
	int width, height;
	BaseImageRecord gradient;
	// The extent is asked first, so a failure there leaves no image to release.
	if (GetGraphExtent(gradientGraph, &width, &height) < 0 || Filter_ReadImageRect(gradientGraph, &gradient, NULL) < 0)
		return -1;
	// Entry i from the top row at x = i x width / 256; white's luma reaches
	// entry 254 at most.
	uint32_t table[256];
	const uint32_t *top = (const uint32_t *)gradient.Pixels;
	for (int i = 0; i < 256; i++)
	{
		// With a width of 512, entry 255 reads x = 510; with a width of 1 all entries read x = 0.
		// The index stays below the width.
		uint32_t p = top[(i * width) >> 8];
		table[reverse ? 255 - i : i] = pma ? Filter_PmPixel(p, (int)(p >> 24)) : p;
	}
	// The table holds copies of the pixels, so the image can go before the mapping starts.
	Image_Release(&gradient);
	return Filter_MapPixelsPma<GradientMapPixel>(context, 1, pma, (const uint32_t *)table);
}

int Filter_Replacement(FilterContext *context, uint32_t from, uint32_t to, int pma)
{
	if (Filter_UseHardware())
		return Filter_HardwareReplacement(context, from, to, pma);
	// From stays unmultiplied because it is compared with an unmultiplied colour; To is written
	// directly and so must be in the destination's form.
	return Filter_MapPixelsPma<ReplacementPixel>(context, 1, pma, from, pma ? Filter_PmPixel(to, (int)(to >> 24)) : to);
}
