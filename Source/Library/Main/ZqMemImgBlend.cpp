// ZqMemImgBlend.cpp
// The software renderer's pixel arithmetic: one template per-pixel rule,
// expanded into a row function for every variant of pixel kind, source
// form, blend mode, blend image, white bright colour and transparency, with
// vector forms of the busiest rows.

#include "ZqMemImgBlend.h"

#include "ZqImageConvert.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZQ_X86_VECTORS 1
#include <emmintrin.h>
#endif

namespace
{

using namespace MemImgPixel;

// Mode 10 with its colour already inverted (the shapes invert after their
// bright step): the blend of mode 1 without its special parameter values.
const int MODE_PLAIN_BLEND = 100;

int UseVectors = 1;

bool VectorsOn(void)
{
	return UseVectors != 0 && Image_VectorLevel() >= 1;
}

// One source pixel by the per-pixel rules: the transparent colour, the
// alpha class, then the combination.
template <class V>
inline void DrawPixel(typename V::Pixel *dst, uint32_t raw, uint32_t blendByte, const MemImgPixelState &s)
{
	if constexpr (V::Form == ZQ_MEMIMG_SOURCE_ALPHA)
	{
		uint32_t a = AlphaOf<V>(raw);
		if constexpr (V::Trans)
		{
			if (a == 0)
				return;
			if (a == 255)
			{
				Combine<V, false>(dst, ColorOf<V>(raw, s), 0, blendByte, s);
				return;
			}
		}
		Combine<V, true>(dst, ColorOf<V>(raw, s), a, blendByte, s);
	}
	else
	{
		if (V::Trans && raw == s.TransColor)
			return;
		Combine<V, false>(dst, ColorOf<V>(raw, s), 0, blendByte, s);
	}
}

// ---- Vector rows ----------------------------------------------------------
// Each returns the number of pixels it did; the caller does the rest.

#if defined(ZQ_X86_VECTORS)

// Mode 1 of 32-bit direct pixels, white bright colour, no blend image:
// d + floor((s - d) * p / 256) per channel, the fourth byte kept; with trans
// pixels equal to the key are left.
template <bool Trans>
__attribute__((target("sse2"))) int AlphaRow32Sse2(uint32_t *dst, const uint32_t *src, int count,
	const MemImgPixelState &s)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i p = _mm_set1_epi16((short)s.Param), q = _mm_set1_epi16((short)(256 - s.Param));
	const __m128i top = _mm_set1_epi32((int)0xFF000000u), key = _mm_set1_epi32((int)s.TransColor);
	int i = 0;
	for (; i + 4 <= count; i += 4)
	{
		__m128i sv = _mm_loadu_si128((const __m128i *)(src + i));
		__m128i dv = _mm_loadu_si128((const __m128i *)(dst + i));
		__m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), q),
			_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), p));
		__m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), q),
			_mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), p));
		__m128i r = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
		r = _mm_or_si128(_mm_andnot_si128(top, r), _mm_and_si128(top, dv));
		if (Trans)
		{
			__m128i keep = _mm_cmpeq_epi32(sv, key);
			r = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, r));
		}
		_mm_storeu_si128((__m128i *)(dst + i), r);
	}
	return i;
}

// d + trunc(p * (s - d) / 255) for one field, eight 16-bit lanes.
__attribute__((target("sse2"))) inline __m128i BlendField16(__m128i sf, __m128i df, __m128i p, __m128i magic)
{
	__m128i prod = _mm_mullo_epi16(_mm_sub_epi16(sf, df), p);
	__m128i sign = _mm_srai_epi16(prod, 15);
	__m128i mag = _mm_sub_epi16(_mm_xor_si128(prod, sign), sign);
	__m128i q = _mm_srli_epi16(_mm_mulhi_epu16(mag, magic), 7); // floor(mag / 255) for mag < 65536
	return _mm_add_epi16(df, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
}

// Mode 1 of 16-bit direct pixels, white bright colour, no blend image.
template <bool Trans>
__attribute__((target("sse2"))) int AlphaRow16Sse2(uint16_t *dst, const uint16_t *src, int count,
	const MemImgPixelState &s)
{
	if (Trans && s.TransColor > 0xFFFF)
		return 0;
	const __m128i p = _mm_set1_epi16((short)s.Param), magic = _mm_set1_epi16((short)0x8081);
	const __m128i m6 = _mm_set1_epi16(0x3F), m5 = _mm_set1_epi16(0x1F), key = _mm_set1_epi16((short)s.TransColor);
	int i = 0;
	for (; i + 8 <= count; i += 8)
	{
		__m128i sv = _mm_loadu_si128((const __m128i *)(src + i));
		__m128i dv = _mm_loadu_si128((const __m128i *)(dst + i));
		__m128i r = BlendField16(_mm_srli_epi16(sv, 11), _mm_srli_epi16(dv, 11), p, magic);
		__m128i g = BlendField16(_mm_and_si128(_mm_srli_epi16(sv, 5), m6), _mm_and_si128(_mm_srli_epi16(dv, 5), m6), p,
			magic);
		__m128i b = BlendField16(_mm_and_si128(sv, m5), _mm_and_si128(dv, m5), p, magic);
		__m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
		if (Trans)
		{
			__m128i keep = _mm_cmpeq_epi16(sv, key);
			out = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, out));
		}
		_mm_storeu_si128((__m128i *)(dst + i), out);
	}
	return i;
}

// Mode 0 with the transparency flag, white bright colour, no blend image:
// every pixel but the key is copied.
template <int K>
__attribute__((target("sse2"))) int KeyedCopyRowSse2(uint8_t *dst, const uint8_t *src, int count,
	const MemImgPixelState &s)
{
	const int perVector = K == 1 ? 4 : 8;
	if (K == 0 && s.TransColor > 0xFFFF)
		return 0;
	const __m128i key = K == 1 ? _mm_set1_epi32((int)s.TransColor) : _mm_set1_epi16((short)s.TransColor);
	int i = 0;
	for (; i + perVector <= count; i += perVector)
	{
		__m128i sv = _mm_loadu_si128((const __m128i *)(src + i * (K == 1 ? 4 : 2)));
		__m128i *out = (__m128i *)(dst + i * (K == 1 ? 4 : 2));
		__m128i dv = _mm_loadu_si128(out);
		__m128i keep = K == 1 ? _mm_cmpeq_epi32(sv, key) : _mm_cmpeq_epi16(sv, key);
		_mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, sv)));
	}
	return i;
}

#endif

template <class V>
int VectorRow(uint8_t *dst, const uint8_t *src, int count, const MemImgPixelState &s)
{
#if defined(ZQ_X86_VECTORS)
	if constexpr (V::Form == ZQ_MEMIMG_SOURCE_DIRECT && V::White && !V::Blend)
	{
		if (!VectorsOn())
			return 0;
		if constexpr (V::Mode == ZQ_MEMIMG_BLEND_ALPHA && V::Kind == 1)
			return AlphaRow32Sse2<V::Trans>((uint32_t *)dst, (const uint32_t *)src, count, s);
		else if constexpr (V::Mode == ZQ_MEMIMG_BLEND_ALPHA && V::Kind == 0)
			return AlphaRow16Sse2<V::Trans>((uint16_t *)dst, (const uint16_t *)src, count, s);
		else if constexpr (V::Mode == ZQ_MEMIMG_BLEND_NONE && V::Trans)
			return KeyedCopyRowSse2<V::Kind>(dst, src, count, s);
	}
#endif
	(void)dst;
	(void)src;
	(void)count;
	(void)s;
	return 0;
}

// Whether a source pixel of alpha 0 leaves the destination pixel as it is
// (its weight is 0): not in the multiply mode, which darkens by it, nor in
// the add and subtract modes, whose packed arithmetic rewrites bits beyond
// the colour fields.
constexpr bool AlphaZeroKeepsDest(int mode)
{
	return mode == ZQ_MEMIMG_BLEND_NONE || mode == ZQ_MEMIMG_BLEND_ALPHA || mode == ZQ_MEMIMG_BLEND_INVERSE ||
		   mode == ZQ_MEMIMG_BLEND_MULBLEND;
}

// The row of an alpha source in those modes: pixels of alpha 0 are stepped
// over, four at a time where they come in fours.
template <class V>
void AlphaRowSkippingClear(typename V::Pixel *dst, const uint32_t *src, const uint8_t *blend, int count,
	const MemImgPixelState &s)
{
	const uint32_t alphaBits = V::Kind == 0 ? 0x00FF0000u : 0xFF000000u;
	int i = 0;
	while (i < count)
	{
		if (i + 4 <= count && ((src[i] | src[i + 1] | src[i + 2] | src[i + 3]) & alphaBits) == 0)
		{
			i += 4;
			continue;
		}
		if ((src[i] & alphaBits) != 0)
			DrawPixel<V>(dst + i, src[i], V::Blend ? blend[i] : 0, s);
		i++;
	}
}

// The per-pixel row of a variant.
template <class V>
void Row(uint8_t *dstBytes, const uint8_t *src, const uint8_t *blend, int count, const MemImgPixelState *state)
{
	typename V::Pixel *dst = (typename V::Pixel *)dstBytes;
	if constexpr (V::Form == ZQ_MEMIMG_SOURCE_DIRECT && V::Mode == ZQ_MEMIMG_BLEND_NONE && V::White && !V::Blend &&
				  !V::Trans)
	{
		memcpy(dst, src, (size_t)count * sizeof(typename V::Pixel));
		return;
	}
	if constexpr (V::Form == ZQ_MEMIMG_SOURCE_ALPHA && AlphaZeroKeepsDest(V::Mode))
	{
		AlphaRowSkippingClear<V>(dst, (const uint32_t *)src, blend, count, *state);
		return;
	}
	int i = VectorRow<V>(dstBytes, src, count, *state);
	for (; i < count; i++)
		DrawPixel<V>(dst + i, Fetch<V>(src, i), V::Blend ? blend[i] : 0, *state);
}

// The run-table row of a variant: skipped runs are stepped over, opaque
// runs drawn without the transparency and alpha tests, translucent runs of
// an alpha source weighed by their own alpha.
template <class V>
void RunRow(uint8_t *dstBytes, const uint8_t *src, const uint8_t *blend, int width, const MemImgRunCode **codes,
	const MemImgPixelState *state)
{
	typedef Variant<V::Kind, V::Form, V::Mode, V::Blend, V::White, false> Opaque;
	typename V::Pixel *dst = (typename V::Pixel *)dstBytes;
	const MemImgRunCode *c = *codes;
	int x = 0;
	for (;;)
	{
		uint32_t code = *c++;
		if (code >= ZQ_MEMIMG_RUN_END)
			break;
		int n = (int)(code & 0x3F) + 1;
		if (n > width - x)
			n = width - x;
		if (code >= ZQ_MEMIMG_RUN_BLEND && V::Form == ZQ_MEMIMG_SOURCE_ALPHA)
		{
			for (int i = x; i < x + n; i++)
			{
				uint32_t raw = Fetch<V>(src, i);
				Combine<V, true>(dst + i, ColorOf<V>(raw, *state), AlphaOf<V>(raw), V::Blend ? blend[i] : 0, *state);
			}
		}
		else if (code >= ZQ_MEMIMG_RUN_OPAQUE)
		{
			if constexpr (V::Form == ZQ_MEMIMG_SOURCE_ALPHA)
			{
				for (int i = x; i < x + n; i++)
					Combine<V, false>(dst + i, ColorOf<V>(Fetch<V>(src, i), *state), 0, V::Blend ? blend[i] : 0,
						*state);
			}
			else
				Row<Opaque>((uint8_t *)(dst + x), src + x * V::SourceBytes, V::Blend ? blend + x : NULL, n, state);
		}
		x += n;
	}
	*codes = c;
}

// ---- Variant choice -----------------------------------------------------

struct RowPair
{
	MemImgRowFunction Row;
	MemImgRunRowFunction RunRow;
};

template <class V>
RowPair PairOf(void)
{
	return RowPair{&Row<V>, &RunRow<V>};
}

template <int K, int F, int M>
RowPair PickSwitches(bool blend, bool white, bool trans)
{
	switch ((blend ? 4 : 0) | (white ? 2 : 0) | (trans ? 1 : 0))
	{
	case 0:
		return PairOf<Variant<K, F, M, false, false, false>>();
	case 1:
		return PairOf<Variant<K, F, M, false, false, true>>();
	case 2:
		return PairOf<Variant<K, F, M, false, true, false>>();
	case 3:
		return PairOf<Variant<K, F, M, false, true, true>>();
	case 4:
		return PairOf<Variant<K, F, M, true, false, false>>();
	case 5:
		return PairOf<Variant<K, F, M, true, false, true>>();
	case 6:
		return PairOf<Variant<K, F, M, true, true, false>>();
	default:
		return PairOf<Variant<K, F, M, true, true, true>>();
	}
}

template <int K, int F>
RowPair PickMode(int mode, bool blend, bool white, bool trans)
{
	switch (mode)
	{
	case ZQ_MEMIMG_BLEND_NONE:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_NONE>(blend, white, trans);
	case ZQ_MEMIMG_BLEND_ALPHA:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_ALPHA>(blend, white, trans);
	case ZQ_MEMIMG_BLEND_ADD:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_ADD>(blend, white, trans);
	case ZQ_MEMIMG_BLEND_SUB:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_SUB>(blend, white, trans);
	case ZQ_MEMIMG_BLEND_MUL:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_MUL>(blend, white, trans);
	case ZQ_MEMIMG_BLEND_INVERSE:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_INVERSE>(blend, white, trans);
	default:
		return PickSwitches<K, F, ZQ_MEMIMG_BLEND_MULBLEND>(blend, white, trans);
	}
}

template <int K>
RowPair PickForm(int form, int mode, bool blend, bool white, bool trans)
{
	switch (form)
	{
	case ZQ_MEMIMG_SOURCE_PALETTE:
		return PickMode<K, ZQ_MEMIMG_SOURCE_PALETTE>(mode, blend, white, trans);
	case ZQ_MEMIMG_SOURCE_ALPHA:
		return PickMode<K, ZQ_MEMIMG_SOURCE_ALPHA>(mode, blend, white, trans);
	default:
		return PickMode<K, ZQ_MEMIMG_SOURCE_DIRECT>(mode, blend, white, trans);
	}
}

// The mode a draw runs in: mode 1 at 255 is mode 0; -1 when nothing is drawn.
int EffectiveMode(int mode, int param)
{
	switch (mode)
	{
	case ZQ_MEMIMG_BLEND_NONE:
	case ZQ_MEMIMG_BLEND_MUL:
	case ZQ_MEMIMG_BLEND_INVERSE:
	case ZQ_MEMIMG_BLEND_MULBLEND:
		return mode;
	case ZQ_MEMIMG_BLEND_ALPHA:
		return param == 0 ? -1 : param == 255 ? ZQ_MEMIMG_BLEND_NONE : mode;
	case ZQ_MEMIMG_BLEND_ADD:
	case ZQ_MEMIMG_BLEND_SUB:
		return param == 0 ? -1 : mode;
	}
	return -1;
}

void FillState(MemImgPixelState *s)
{
	int param = MemImgBlendParam < 0 ? 0 : MemImgBlendParam > 255 ? 255 : MemImgBlendParam;
	uint32_t bright = MemImgBrightColor;
	s->Param = param;
	s->ParamMul = MemImgMulTable[param];
	s->ParamDelta = &MemImgDeltaTable[param][256];
	s->Bright[0] = MemImgMulTable[(bright >> 16) & 0xFF];
	s->Bright[1] = MemImgMulTable[(bright >> 8) & 0xFF];
	s->Bright[2] = MemImgMulTable[bright & 0xFF];
	s->TransColor = 0;
	s->Palette = NULL;
	s->BlendTable = MemImgBlendGraphTable;
}

// The span of a constant colour: the row of a direct source whose every
// pixel is that colour, without weights.
template <int K, int M>
void Span(uint8_t *dstBytes, int count, uint32_t color, const MemImgPixelState *state)
{
	typedef Variant<K, ZQ_MEMIMG_SOURCE_DIRECT, M, false, true, false> V;
	typename V::Pixel *dst = (typename V::Pixel *)dstBytes;
	for (int i = 0; i < count; i++)
		Combine<V, false>(dst + i, color, 0, 0, *state);
}

template <int K>
MemImgSpanFunction PickSpan(int mode)
{
	switch (mode)
	{
	case ZQ_MEMIMG_BLEND_NONE:
		return &Span<K, ZQ_MEMIMG_BLEND_NONE>;
	case ZQ_MEMIMG_BLEND_ALPHA:
		return &Span<K, ZQ_MEMIMG_BLEND_ALPHA>;
	case ZQ_MEMIMG_BLEND_ADD:
		return &Span<K, ZQ_MEMIMG_BLEND_ADD>;
	case ZQ_MEMIMG_BLEND_SUB:
		return &Span<K, ZQ_MEMIMG_BLEND_SUB>;
	case ZQ_MEMIMG_BLEND_MUL:
		return &Span<K, ZQ_MEMIMG_BLEND_MUL>;
	case ZQ_MEMIMG_BLEND_INVERSE:
		return &Span<K, MODE_PLAIN_BLEND>;
	default:
		return &Span<K, ZQ_MEMIMG_BLEND_MULBLEND>;
	}
}

} // namespace

int MemImg_PrepareBlend(MemImgBlendPlan *plan, const MEMIMG *dest, const MEMIMG *source, int transFlag,
	int withBlendImage)
{
	if (!MemImg_IsValid(dest) || !MemImg_IsValid(source))
		return -1;
	const MemImgBase *db = dest->Base, *sb = source->Base;
	int kind = sb->PixelKind;
	if (kind != db->PixelKind || (kind != ZQ_MEMIMG_KIND_R5G6B5 && kind != ZQ_MEMIMG_KIND_XRGB8) || db->UsePalette ||
		db->UseAlpha)
		return -1;
	int mode = EffectiveMode(MemImgBlendMode, MemImgBlendParam);
	if (mode < 0)
		return 1;
	int form = sb->UsePalette ? ZQ_MEMIMG_SOURCE_PALETTE : sb->UseAlpha ? ZQ_MEMIMG_SOURCE_ALPHA : ZQ_MEMIMG_SOURCE_DIRECT;
	if (form == ZQ_MEMIMG_SOURCE_PALETTE && sb->Palette == NULL)
		return -1;
	bool trans = transFlag != 0 && sb->UseTransColor != 0;
	bool white = (MemImgBrightColor & 0xFFFFFF) == 0xFFFFFF;
	bool blend = withBlendImage != 0;
	RowPair pair = kind == ZQ_MEMIMG_KIND_XRGB8 ? PickForm<1>(form, mode, blend, white, trans)
												: PickForm<0>(form, mode, blend, white, trans);
	plan->Row = pair.Row;
	plan->RunRow = pair.RunRow;
	plan->SourceBytes = sb->ColorData->BytesPerPixel;
	plan->DestBytes = db->ColorData->BytesPerPixel;
	plan->ResultIsCopy = mode == ZQ_MEMIMG_BLEND_NONE && !blend && !trans && form != ZQ_MEMIMG_SOURCE_ALPHA ? 1 : 0;
	plan->PlainCopy = plan->ResultIsCopy && white && form == ZQ_MEMIMG_SOURCE_DIRECT ? 1 : 0;
	FillState(&plan->State);
	plan->State.TransColor = sb->TransColor;
	plan->State.Palette = sb->Palette;
	return 0;
}

int MemImg_PrepareImageDraw(MemImgBlendPlan *plan, const MEMIMG *dest, const MEMIMG *source, int transFlag,
	const MEMIMG *blendImage)
{
	int prepared = MemImg_PrepareBlend(plan, dest, source, transFlag, blendImage != NULL);
	if (prepared != 0 || blendImage == NULL)
		return prepared;
	return MemImg_BlendImageCoversSource(blendImage, source) ? 0 : -1;
}

int MemImg_BlendImageCoversSource(const MEMIMG *blendImage, const MEMIMG *source)
{
	// The blend image is read at source coordinates.
	if (!MemImg_IsValid(blendImage) || blendImage->Base->PixelKind != ZQ_MEMIMG_KIND_VALUE8)
		return 0;
	return blendImage->Width >= source->Width && blendImage->Height >= source->Height ? 1 : 0;
}

MemImgSpanFunction MemImg_PrepareSpan(MemImgPixelState *state, int kind)
{
	int mode = EffectiveMode(MemImgBlendMode, MemImgBlendParam);
	if (mode < 0 || (kind != ZQ_MEMIMG_KIND_R5G6B5 && kind != ZQ_MEMIMG_KIND_XRGB8))
		return NULL;
	FillState(state);
	return kind == ZQ_MEMIMG_KIND_XRGB8 ? PickSpan<1>(mode) : PickSpan<0>(mode);
}

int MemImg_SetUseVectorUnits(int flag)
{
	UseVectors = flag != 0 ? 1 : 0;
	return 0;
}

int MemImg_GetUseVectorUnits(void)
{
	return UseVectors;
}
