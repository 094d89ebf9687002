// ZqMemImgBlend.h
// The pixel arithmetic that every software image draw shares: how one
// source colour combines with one destination pixel under the blend mode
// and parameter, the bright colour, the transparent colour, a source alpha
// channel and a blend image.
//
// A draw resolves its settings once into a plan: the row functions of one
// variant (pixel kind, source form, blend mode, blend image or not, white
// bright colour or not, transparency flag), each an inner loop of its own
// that tests nothing but the pixel data. The unscaled and the scaled blit
// run the same row functions, so both give the same pixels for the same
// inputs; the shapes run the span functions of a constant colour.

#ifndef ZQ_MEMIMG_BLEND_H
#define ZQ_MEMIMG_BLEND_H

#include <stdint.h>

#include "ZqMemImg.h"

// The blend modes the software renderer draws; every other mode draws
// nothing.
enum
{
	ZQ_MEMIMG_BLEND_NONE = 0,
	ZQ_MEMIMG_BLEND_ALPHA = 1,
	ZQ_MEMIMG_BLEND_ADD = 2,
	ZQ_MEMIMG_BLEND_SUB = 3,
	ZQ_MEMIMG_BLEND_MUL = 4,
	ZQ_MEMIMG_BLEND_INVERSE = 10,
	ZQ_MEMIMG_BLEND_MULBLEND = 11
};

// Source forms.
enum
{
	ZQ_MEMIMG_SOURCE_DIRECT = 0,  // the pixel value is the colour
	ZQ_MEMIMG_SOURCE_PALETTE = 1, // an 8-bit index into the palette
	ZQ_MEMIMG_SOURCE_ALPHA = 2    // colour and alpha, 4 bytes
};

// What the row functions read besides the pixels, taken once per draw.
struct MemImgPixelState
{
	int32_t Param;             // blend parameter 0..255
	const int32_t *ParamMul;   // MemImgMulTable row of the parameter
	const int32_t *ParamDelta; // MemImgDeltaTable row of the parameter, at d = 0
	const int32_t *Bright[3];  // MemImgMulTable rows of the bright red, green, blue
	uint32_t TransColor;       // the source's transparent colour or index
	const void *Palette;       // the source's palette, or null
	const uint8_t *BlendTable; // MemImgBlendGraphTable
};

// One row of count source pixels (the source's bytes per pixel each) and,
// with a blend image, count blend-image bytes, drawn onto dst.
typedef void (*MemImgRowFunction)(uint8_t *dst, const uint8_t *src, const uint8_t *blend, int count,
	const MemImgPixelState *state);
// One row drawn by the run table: the codes from *codes up to the row's end
// code, after which *codes points to the next row's codes. Runs never reach
// past width pixels.
typedef void (*MemImgRunRowFunction)(uint8_t *dst, const uint8_t *src, const uint8_t *blend, int width,
	const MemImgRunCode **codes, const MemImgPixelState *state);
// count pixels of one colour, already packed and prepared, drawn onto dst.
typedef void (*MemImgSpanFunction)(uint8_t *dst, int count, uint32_t color, const MemImgPixelState *state);

// The resolved settings of one image draw.
struct MemImgBlendPlan
{
	MemImgRowFunction Row;
	MemImgRunRowFunction RunRow;
	int32_t SourceBytes;   // bytes per source pixel: 1, 2 or 4
	int32_t DestBytes;     // bytes per destination pixel: 2 or 4
	int32_t ResultIsCopy;  // 1: each drawn pixel depends on its source pixel alone
	MemImgPixelState State;
	int32_t PlainCopy;     // 1: Row copies the source pixels as they are
};

// Resolves the renderer state (blend mode and parameter, bright colour) for
// drawing source onto dest with the transparency flag (counted only when
// the source's transparent colour is on) and with or without a blend image.
// 0 when the plan is ready; 1 when the settings draw nothing (a mode the
// software renderer does not draw, or a parameter with which the mode
// draws nothing); -1 when the images cannot be drawn: one not set up, pixel
// kinds that differ or are not 0 or 1, a paletted destination or one with
// alpha.
int MemImg_PrepareBlend(MemImgBlendPlan *plan, const MEMIMG *dest, const MEMIMG *source, int transFlag,
	int withBlendImage);

// MemImg_PrepareBlend for an image draw with the blend image given or null,
// which must then be a kind-2 image at least as large as the source (-1
// otherwise).
int MemImg_PrepareImageDraw(MemImgBlendPlan *plan, const MEMIMG *dest, const MEMIMG *source, int transFlag,
	const MEMIMG *blendImage);
// 1 when blendImage is a kind-2 image at least as large as source, else 0.
int MemImg_BlendImageCoversSource(const MEMIMG *blendImage, const MEMIMG *source);

// The span function of a shape in the current blend mode and parameter for
// a destination of the kind (0 or 1); null when the settings draw nothing.
// A shape prepares its colour itself and hands mode 10 its inverted colour.
MemImgSpanFunction MemImg_PrepareSpan(MemImgPixelState *state, int kind);

// Packed saturating add and subtract of t onto d, whole pixels with guard
// bits between the fields. The 32-bit add leaves the red carry in bit 24.
inline uint32_t MemImg_PackedAdd32(uint32_t t, uint32_t d)
{
	uint32_t sum = (t & 0x00FEFEFF) + (d & 0x00FEFEFF);
	uint32_t carry = sum & 0x01010100;
	return sum | (carry - (carry >> 8)) | ((t | d) & 0x00010100);
}

inline uint32_t MemImg_PackedAdd16(uint32_t t, uint32_t d)
{
	uint32_t sum = (t & 0xF7DEF7DF) + (d & 0xF7DEF7DF);
	uint32_t carry = sum & 0x08210820;
	return (sum | (carry - (carry >> 5)) | ((t | d) & 0x08210820)) & 0xFFFF;
}

inline uint32_t MemImg_PackedSub32(uint32_t t, uint32_t d)
{
	uint32_t diff = (d | 0x01010100) - (t & 0xFEFEFEFF);
	uint32_t keep = diff & 0x01010100;
	return (keep - (keep >> 8)) & diff;
}

inline uint32_t MemImg_PackedSub16(uint32_t t, uint32_t d)
{
	uint32_t diff = (d | 0x08210820) - (t & 0xF7DEF7DF);
	uint32_t keep = diff & 0x08210820;
	return ((keep - (keep >> 5)) & diff) & 0xFFFF;
}

// ---- The per-pixel rule --------------------------------------------------
// One template rule for every software image draw: a variant names the
// pixel kind, source form, blend mode and the blend-image, white and
// transparency conditions, all fixed for a whole draw.

namespace MemImgPixel
{

template <int K>
struct Layout;

template <>
struct Layout<0>
{
	typedef uint16_t Pixel;
	static constexpr int Shift[3] = {11, 5, 0};
	static constexpr int Bits[3] = {5, 6, 5};
};

template <>
struct Layout<1>
{
	typedef uint32_t Pixel;
	static constexpr int Shift[3] = {16, 8, 0};
	static constexpr int Bits[3] = {8, 8, 8};
};

template <int K, int F, int M, bool B, bool W, bool T>
struct Variant
{
	static constexpr int Kind = K;
	static constexpr int Form = F;
	static constexpr int Mode = M;
	static constexpr bool Blend = B; // a blend image weighs every pixel
	static constexpr bool White = W; // the bright colour is white
	static constexpr bool Trans = T; // the transparency flag counts
	typedef typename Layout<K>::Pixel Pixel;
	static constexpr int SourceBytes = F == ZQ_MEMIMG_SOURCE_PALETTE ? 1 : (F == ZQ_MEMIMG_SOURCE_ALPHA || K == 1) ? 4 : 2;
};

// Combines the colour with *dst. UseA: the source alpha a weighs the
// pixel; with V::Blend the blend-image byte does too, through the table.
template <class V, bool UseA>
inline void Combine(typename V::Pixel *dst, uint32_t color, uint32_t a, uint32_t blendByte, const MemImgPixelState &s)
{
	typedef Layout<V::Kind> L;
	constexpr int k = (UseA ? 1 : 0) + (V::Blend ? 1 : 0);
	constexpr int wShift = 8 * k; // the weights' scale, 256^k
	constexpr int mode = V::Mode;
	if constexpr (k == 0 && mode == ZQ_MEMIMG_BLEND_NONE && V::White)
	{
		*dst = (typename V::Pixel)color;
		return;
	}
	const uint32_t d = *dst;
	const uint32_t g = V::Blend ? s.BlendTable[blendByte] : 1;
	const uint32_t w = (UseA ? a : 1) * g;
	const uint32_t p = (uint32_t)s.Param;
	uint32_t out = 0, t = 0;
	for (int i = 0; i < 3; i++)
	{
		const int shift = L::Shift[i], bits = L::Bits[i];
		const uint32_t max = (1u << bits) - 1;
		const uint32_t c = (color >> shift) & max;
		uint32_t sc = mode == ZQ_MEMIMG_BLEND_INVERSE ? max - c : c;
		if (!V::White)
			sc = (uint32_t)s.Bright[i][sc];
		const uint32_t dc = (d >> shift) & max;
		uint32_t r;
		if constexpr (mode == ZQ_MEMIMG_BLEND_NONE)
		{
			r = k == 0 ? sc : (dc * ((1u << wShift) - w) + sc * w) >> wShift;
		}
		else if constexpr (mode == ZQ_MEMIMG_BLEND_MUL)
		{
			r = k == 0 ? (sc * dc) >> bits : (sc * w * dc) >> (bits + wShift);
		}
		else if constexpr (mode == ZQ_MEMIMG_BLEND_ADD || mode == ZQ_MEMIMG_BLEND_SUB)
		{
			uint32_t tc;
			if (k == 0)
				tc = (uint32_t)s.ParamMul[sc];
			else if (V::Kind == 1)
				tc = (sc * p * w) >> (8 + wShift);
			else if (!UseA)
				tc = (uint32_t)s.ParamMul[(sc * g) >> 8];
			else if (!V::Blend)
			{
				uint32_t scaled = (c * a) >> 8;
				tc = (uint32_t)s.ParamMul[V::White ? scaled : (uint32_t)s.Bright[i][scaled]];
			}
			else
				tc = (uint32_t)s.ParamMul[(sc * a * g) >> 16];
			t |= tc << shift;
			continue;
		}
		else
		{
			// Modes 1, 10 and 11: toward the source (or the product) by p.
			uint32_t m = mode == ZQ_MEMIMG_BLEND_MULBLEND ? (sc * dc) >> bits : sc;
			if (V::Kind == 0 && mode == ZQ_MEMIMG_BLEND_MULBLEND && UseA && !V::Blend && V::White && i == 1)
			{
				// Green keeps five more bits of its product here.
				int32_t fine = (int32_t)((sc * dc) >> 1) - (int32_t)(dc * 32);
				r = (uint32_t)(((int32_t)(dc << 21) + fine * (int32_t)(p * a)) >> 21);
			}
			else if (k == 0 && V::Kind == 1)
				r = (dc * (256 - p) + m * p) >> 8;
			else if (k == 0)
				r = (uint32_t)((int32_t)dc + s.ParamDelta[(int32_t)m - (int32_t)dc]);
			else
			{
				uint32_t f = p * w;
				r = (dc * ((1u << (8 + wShift)) - f) + m * f) >> (8 + wShift);
			}
		}
		out |= r << shift;
	}
	if constexpr (mode == ZQ_MEMIMG_BLEND_ADD)
		*dst = (typename V::Pixel)(V::Kind == 1 ? MemImg_PackedAdd32(t, d) : MemImg_PackedAdd16(t, d));
	else if constexpr (mode == ZQ_MEMIMG_BLEND_SUB)
		*dst = (typename V::Pixel)(V::Kind == 1 ? MemImg_PackedSub32(t, d) : MemImg_PackedSub16(t, d));
	else
		*dst = (typename V::Pixel)(V::Kind == 1 ? out | (d & 0xFF000000u) : out);
}

template <class V>
inline uint32_t Fetch(const uint8_t *src, int i)
{
	if constexpr (V::SourceBytes == 1)
		return src[i];
	else if constexpr (V::SourceBytes == 2)
		return ((const uint16_t *)src)[i];
	else
		return ((const uint32_t *)src)[i];
}

// The colour of a fetched source pixel.
template <class V>
inline uint32_t ColorOf(uint32_t raw, const MemImgPixelState &s)
{
	if constexpr (V::Form == ZQ_MEMIMG_SOURCE_PALETTE)
		return V::Kind == 1 ? ((const uint32_t *)s.Palette)[raw] : ((const uint16_t *)s.Palette)[raw];
	else if constexpr (V::Form == ZQ_MEMIMG_SOURCE_ALPHA && V::Kind == 0)
		return raw & 0xFFFF;
	else
		return raw;
}

template <class V>
inline uint32_t AlphaOf(uint32_t raw)
{
	return V::Kind == 0 ? (raw >> 16) & 0xFF : raw >> 24;
}

} // namespace MemImgPixel

// Whether the row functions use the processor's vector units where they
// have them (on at start). Both ways give the same pixels; tests and the
// benchmarks compare them.
int MemImg_SetUseVectorUnits(int flag);
// 1 while the vector units may be used.
int MemImg_GetUseVectorUnits(void);

#endif
