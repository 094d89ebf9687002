// ZqMemImgDrawFunction2.cpp
// The triangle rasterizer: the set-up done once per triangle, the row walk
// that every inner loop shares, and the texel tests before the memory
// images' per-pixel rule, expanded into a span function for every variant
// of pixel kind, source form, blend mode, blend image, white bright colour
// and transparency.

#include "ZqMemImgDrawFunction2.h"

#include "ZqGraphics.h"
#include "ZqImageConvert.h"
#include "ZqMath.h"
#include "ZqMemImgBlend.h"

#include <array>
#include <string.h>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZQ_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace
{

// 14.18 fixed point.
const int FIXED_SHIFT = 18;
const int64_t FIXED_ONE = (int64_t)1 << FIXED_SHIFT;

// The whole pixel of a 14.18 position, rounded down: positions above row 0
// or left of column 0 land on the row or column they lie in.
inline int ToPixel(int64_t fixed)
{
	return (int)(fixed >= 0 ? fixed >> FIXED_SHIFT : -((-fixed + FIXED_ONE - 1) >> FIXED_SHIFT));
}

// ---- Per-pixel rules -------------------------------------------------------

using namespace MemImgPixel;

template <class V>
inline uint32_t BlendByteOf(const uint8_t *blendByte)
{
	return V::Blend ? *blendByte : 0;
}

// One texel: the transparency test, or for a source with alpha the alpha
// tests, then the blend. Modes 4 and 11 skip no alpha-0 texel: their
// products take alpha 0 as a weight.
template <class V>
inline void DrawTexel(typename V::Pixel *dst, uint32_t raw, const uint8_t *blendByte, const MemImgPixelState &s)
{
	if constexpr (V::Form == ZQ_MEMIMG_SOURCE_ALPHA)
	{
		const uint32_t a = AlphaOf<V>(raw);
		if constexpr (V::Trans)
		{
			if (a == 0 && V::Mode != ZQ_MEMIMG_BLEND_MUL && V::Mode != ZQ_MEMIMG_BLEND_MULBLEND)
				return;
			if (a == 255)
			{
				Combine<V, false>(dst, ColorOf<V>(raw, s), 0, BlendByteOf<V>(blendByte), s);
				return;
			}
		}
		Combine<V, true>(dst, ColorOf<V>(raw, s), a, BlendByteOf<V>(blendByte), s);
	}
	else
	{
		if (V::Trans && raw == s.TransColor)
			return;
		Combine<V, false>(dst, ColorOf<V>(raw, s), 0, BlendByteOf<V>(blendByte), s);
	}
}

// ---- Span functions ----------------------------------------------------------

// What a textured span reads besides the pixel state.
struct TexSpanState
{
	MemImgPixelState Pixel;
	const uint8_t *Source;
	intptr_t SourcePitch;
	const uint8_t *BlendPixels; // the blend image, or null
	intptr_t BlendPitch;
	uint32_t UBound; // the source's size in 14.18; u and v below them are inside
	uint32_t VBound;
	uint32_t DuDx; // texture steps per pixel, 14.18, wrapping
	uint32_t DvDx;
};

// count pixels from dst rightwards, the first at texture coordinates (u, v).
typedef void (*TexSpanFunction)(uint8_t *dst, int count, uint32_t u, uint32_t v, const TexSpanState *state);

// Whether a coordinate that starts at start and moves by step stays below
// bound for count pixels: it moves linearly, so it does when both ends do
// and no step wraps in between.
inline bool StaysInside(uint32_t start, uint32_t step, uint32_t bound, int count)
{
	const int64_t end = (int64_t)start + (int64_t)(count - 1) * (int32_t)step;
	return start < bound && end >= 0 && end < (int64_t)bound;
}

template <class V>
inline void DrawAt(typename V::Pixel *dst, uint32_t u, uint32_t v, const TexSpanState &t)
{
	const uint32_t tu = u >> FIXED_SHIFT, tv = v >> FIXED_SHIFT;
	const uint8_t *texel = t.Source + (intptr_t)tv * t.SourcePitch + (intptr_t)tu * V::SourceBytes;
	const uint8_t *blendByte = V::Blend ? t.BlendPixels + (intptr_t)tv * t.BlendPitch + tu : NULL;
	DrawTexel<V>(dst, Fetch<V>(texel, 0), blendByte, t.Pixel);
}

template <class V>
void TexSpan(uint8_t *dstBytes, int count, uint32_t u, uint32_t v, const TexSpanState *state)
{
	// A copy of its own, which no pixel store can change.
	const TexSpanState t = *state;
	typename V::Pixel *dst = (typename V::Pixel *)dstBytes;
	if (StaysInside(u, t.DuDx, t.UBound, count) && StaysInside(v, t.DvDx, t.VBound, count))
	{
		// A plain copy at one texel per pixel along a source row is a
		// copy of that row's texels (which may be the destination's own).
		if constexpr (V::Form == ZQ_MEMIMG_SOURCE_DIRECT && V::Mode == ZQ_MEMIMG_BLEND_NONE && V::White &&
					  !V::Blend && !V::Trans)
		{
			if (t.DuDx == (uint32_t)FIXED_ONE && t.DvDx == 0)
			{
				memmove(dst,
					t.Source + (intptr_t)(v >> FIXED_SHIFT) * t.SourcePitch +
						(intptr_t)(u >> FIXED_SHIFT) * V::SourceBytes,
					(size_t)count * V::SourceBytes);
				return;
			}
		}
		for (int i = 0; i < count; i++, u += t.DuDx, v += t.DvDx)
			DrawAt<V>(dst + i, u, v, t);
		return;
	}
	for (int i = 0; i < count; i++, u += t.DuDx, v += t.DvDx)
	{
		// Unsigned, so a negative coordinate is outside too.
		if (u < t.UBound && v < t.VBound)
			DrawAt<V>(dst + i, u, v, t);
	}
}

#if defined(ZQ_X86_VECTORS)
// The vector fills store the pattern over the first and the last whole
// vector of the bytes unaligned and over the aligned vectors between, so
// the stores overlap instead of leaving pieces; they need one vector's
// bytes at least.
__attribute__((target("sse2"))) void FillSse2(uint8_t *dst, int bytes, uint32_t pattern)
{
	const __m128i value = _mm_set1_epi32((int)pattern);
	uint8_t *end = dst + bytes;
	_mm_storeu_si128((__m128i *)dst, value);
	for (uint8_t *p = (uint8_t *)(((uintptr_t)dst + 15) & ~(uintptr_t)15); p + 16 <= end; p += 16)
		_mm_store_si128((__m128i *)p, value);
	_mm_storeu_si128((__m128i *)(end - 16), value);
}

__attribute__((target("avx"))) void FillAvx(uint8_t *dst, int bytes, uint32_t pattern)
{
	const __m256i value = _mm256_set1_epi32((int)pattern);
	uint8_t *end = dst + bytes;
	_mm256_storeu_si256((__m256i *)dst, value);
	for (uint8_t *p = (uint8_t *)(((uintptr_t)dst + 31) & ~(uintptr_t)31); p + 32 <= end; p += 32)
		_mm256_store_si256((__m256i *)p, value);
	_mm256_storeu_si256((__m256i *)(end - 32), value);
	_mm256_zeroupper();
}
#endif

// Fills bytes with the 32-bit pattern, whose phase dst keeps (dst lies on
// a whole pixel); false when the bytes are left to the caller.
bool FillVector(uint8_t *dst, int bytes, uint32_t pattern)
{
#if defined(ZQ_X86_VECTORS)
	const int level = MemImg_GetUseVectorUnits() ? Image_VectorLevel() : 0;
	if (level >= 2 && bytes >= 32)
	{
		FillAvx(dst, bytes, pattern);
		return true;
	}
	if (level >= 1 && bytes >= 16)
	{
		FillSse2(dst, bytes, pattern);
		return true;
	}
#endif
	(void)dst;
	(void)bytes;
	(void)pattern;
	return false;
}

// count pixels of one value.
template <class Pixel>
void FillPixels(Pixel *dst, int count, Pixel value)
{
	const uint32_t pattern = sizeof(Pixel) == 2 ? value * 0x10001u : value;
	if ((uintptr_t)dst % sizeof(Pixel) == 0 && FillVector((uint8_t *)dst, count * (int)sizeof(Pixel), pattern))
		return;
	for (int i = 0; i < count; i++)
		dst[i] = value;
}

// The flat colour, already through the bright colour, in the blend mode.
template <int K, int M>
void FlatSpan(uint8_t *dstBytes, int count, uint32_t color, const MemImgPixelState *state)
{
	typedef Variant<K, ZQ_MEMIMG_SOURCE_DIRECT, M, false, true, false> V;
	typename V::Pixel *dst = (typename V::Pixel *)dstBytes;
	if constexpr (M == ZQ_MEMIMG_BLEND_NONE)
		FillPixels(dst, count, (typename V::Pixel)color);
	else
		for (int i = 0; i < count; i++)
			Combine<V, false>(dst + i, color, 0, 0, *state);
}

// The blend modes with loops, in table order.
const size_t MODE_COUNT = 7;

constexpr int ModeAt(size_t index)
{
	if (index <= (size_t)ZQ_MEMIMG_BLEND_MUL)
		return (int)index;
	return index == 5 ? ZQ_MEMIMG_BLEND_INVERSE : ZQ_MEMIMG_BLEND_MULBLEND;
}

int ModeIndex(int32_t mode)
{
	for (size_t i = 0; i < MODE_COUNT; i++)
		if (ModeAt(i) == mode)
			return (int)i;
	return -1;
}

// Textured spans: entry ((kind * 3 + form) * 7 + mode index) * 8 + flags,
// flags 4 for a blend image, 2 for white, 1 for the transparency test.
const size_t FLAG_COUNT = 8;
const size_t FORM_COUNT = 3;
const size_t TEX_SPAN_COUNT = 2 * FORM_COUNT * MODE_COUNT * FLAG_COUNT;

template <size_t N>
constexpr TexSpanFunction TexSpanAt(void)
{
	return &TexSpan<Variant<(int)(N / (FORM_COUNT * MODE_COUNT * FLAG_COUNT)),
		(int)(N / (MODE_COUNT * FLAG_COUNT) % FORM_COUNT), ModeAt(N / FLAG_COUNT % MODE_COUNT), (N & 4) != 0,
		(N & 2) != 0, (N & 1) != 0>>;
}

template <size_t... N>
constexpr std::array<TexSpanFunction, sizeof...(N)> TexSpanTable(std::index_sequence<N...>)
{
	return {{TexSpanAt<N>()...}};
}

constexpr std::array<TexSpanFunction, TEX_SPAN_COUNT> TexSpans =
	TexSpanTable(std::make_index_sequence<TEX_SPAN_COUNT>());

// Flat spans: entry kind * 7 + mode index.
template <size_t N>
constexpr MemImgSpanFunction FlatSpanAt(void)
{
	return &FlatSpan<(int)(N / MODE_COUNT), ModeAt(N % MODE_COUNT)>;
}

template <size_t... N>
constexpr std::array<MemImgSpanFunction, sizeof...(N)> FlatSpanTable(std::index_sequence<N...>)
{
	return {{FlatSpanAt<N>()...}};
}

constexpr std::array<MemImgSpanFunction, 2 * MODE_COUNT> FlatSpans =
	FlatSpanTable(std::make_index_sequence<2 * MODE_COUNT>());

// A flat colour through the bright colour: the mode-0 rule of a bright
// colour that is not white, drawn onto the colour itself so that the fourth
// byte of a 32-bit colour stays; a 16-bit colour keeps its low 16 bits.
template <int K>
uint32_t BrightenFlat(uint32_t color, const MemImgPixelState &s)
{
	typedef Variant<K, ZQ_MEMIMG_SOURCE_DIRECT, ZQ_MEMIMG_BLEND_NONE, false, false, false> V;
	typename V::Pixel pixel = (typename V::Pixel)color;
	Combine<V, false>(&pixel, pixel, 0, 0, s);
	return pixel;
}

// ---- Set-up ----------------------------------------------------------------

// One part of an edge, from its upper vertex down to its lower one.
struct Segment
{
	int64_t X; // start, 14.18
	int64_t Y;
	int64_t Slope; // 14.18 per row
	int32_t Rows;
};

// An edge of one segment uses Seg[1] only; one of two starts on Seg[0].
struct Edge
{
	Segment Seg[2];
	int First;
};

struct Triangle
{
	Edge Left;
	Edge Right;
	// The texture plane: u and v at pixel (Ox, Oy) and their gradients,
	// 14.18, evaluated with wrap-around.
	int32_t Ox;
	int32_t Oy;
	uint32_t U0;
	uint32_t V0;
	uint32_t DuDx;
	uint32_t DuDy;
	uint32_t DvDx;
	uint32_t DvDy;
};

// Positions and their differences are 64-bit: two vertices of the range
// lie up to 16383 pixels apart, which 14.18 cannot hold in 32 bits.
Segment MakeSegment(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
	Segment s;
	s.X = x0;
	s.Y = y0;
	s.Rows = (int32_t)((y1 - y0) >> FIXED_SHIFT);
	s.Slope = (x1 - x0) / s.Rows;
	return s;
}

void OneSegment(Edge *edge, const Segment &segment)
{
	edge->Seg[1] = segment;
	edge->First = 1;
}

void TwoSegments(Edge *edge, const Segment &upper, const Segment &lower)
{
	edge->Seg[0] = upper;
	edge->Seg[1] = lower;
	edge->First = 0;
}

bool InRange(int32_t value)
{
	return value >= ZQ_MEMIMG_TRI_COORD_MIN && value <= ZQ_MEMIMG_TRI_COORD_MAX;
}

int32_t Gradient(int32_t numerator, int32_t area)
{
	return Math_TruncToInt((double)numerator * 262144.0 / (double)area);
}

// false when the triangle is not drawn: a coordinate out of range (U and V
// only when textured) or no area.
bool SetUpTriangle(const MemImgTriVertex *v, bool textured, Triangle *t)
{
	int64_t X[3], Y[3];
	for (int i = 0; i < 3; i++)
	{
		if (!InRange(v[i].X) || !InRange(v[i].Y) || (textured && (!InRange(v[i].U) || !InRange(v[i].V))))
			return false;
		X[i] = (int64_t)v[i].X * FIXED_ONE + FIXED_ONE / 2;
		Y[i] = (int64_t)v[i].Y * FIXED_ONE + FIXED_ONE / 2;
	}
	// Both orders by one exchange sort; equal keys keep the array order.
	int byX[3] = {0, 1, 2}, byY[3] = {0, 1, 2};
	for (int i = 0; i < 2; i++)
		for (int j = i + 1; j < 3; j++)
		{
			if (X[byX[j]] < X[byX[i]])
				std::swap(byX[i], byX[j]);
			if (Y[byY[j]] < Y[byY[i]])
				std::swap(byY[i], byY[j]);
		}
	const MemImgTriVertex &o = v[byX[0]], &j = v[byX[1]], &k = v[byX[2]];
	const int32_t dxJ = j.X - o.X, dyJ = j.Y - o.Y, dxK = k.X - o.X, dyK = k.Y - o.Y;
	const int32_t area = dxK * dyJ - dxJ * dyK;
	if (area == 0)
		return false;
	if (textured)
	{
		const int32_t duJ = j.U - o.U, dvJ = j.V - o.V, duK = k.U - o.U, dvK = k.V - o.V;
		t->DuDx = (uint32_t)Gradient(duK * dyJ - duJ * dyK, area);
		t->DuDy = (uint32_t)Gradient(duJ * dxK - duK * dxJ, area);
		t->DvDx = (uint32_t)Gradient(dvK * dyJ - dvJ * dyK, area);
		t->DvDy = (uint32_t)Gradient(dvJ * dxK - dvK * dxJ, area);
	}
	else
		t->DuDx = t->DuDy = t->DvDx = t->DvDy = 0;
	t->Ox = o.X;
	t->Oy = o.Y;
	t->U0 = (uint32_t)o.U << FIXED_SHIFT;
	t->V0 = (uint32_t)o.V << FIXED_SHIFT;

	const int a = byY[0], b = byY[1], c = byY[2];
	if (Y[a] == Y[b])
	{
		const int left = X[a] <= X[b] ? a : b, right = left == a ? b : a;
		OneSegment(&t->Left, MakeSegment(X[left], Y[left], X[c], Y[c]));
		OneSegment(&t->Right, MakeSegment(X[right], Y[right], X[c], Y[c]));
	}
	else if (Y[b] == Y[c])
	{
		const int left = X[b] <= X[c] ? b : c, right = left == b ? c : b;
		OneSegment(&t->Left, MakeSegment(X[a], Y[a], X[left], Y[left]));
		OneSegment(&t->Right, MakeSegment(X[a], Y[a], X[right], Y[right]));
	}
	else
	{
		// Which side the long edge A-C lies on, by the slopes per row.
		const double upper = (double)(X[b] - X[a]) / ((double)(Y[b] - Y[a]) / 262144.0);
		const double along = (double)(X[c] - X[a]) / ((double)(Y[c] - Y[a]) / 262144.0);
		const Segment longEdge = MakeSegment(X[a], Y[a], X[c], Y[c]);
		const Segment top = MakeSegment(X[a], Y[a], X[b], Y[b]);
		if (along > upper)
		{
			TwoSegments(&t->Left, top, MakeSegment(X[b], Y[b], X[c], Y[c]));
			OneSegment(&t->Right, longEdge);
		}
		else
		{
			OneSegment(&t->Left, longEdge);
			TwoSegments(&t->Right, top, MakeSegment(X[b] + 1, Y[b], X[c], Y[c]));
		}
	}
	return true;
}

// ---- The walk ----------------------------------------------------------------

// Walks the rows from the top vertex's down to the one above the bottom
// vertex's; each row's span runs from the left edge's pixel to the right
// edge's, both included, and drawRow gets the part inside clip.
template <class Rows>
void Walk(const Triangle &t, const RECT &clip, uint8_t *pixels, intptr_t pitch, int bytes, const Rows &drawRow)
{
	const Segment *ls = &t.Left.Seg[t.Left.First], *rs = &t.Right.Seg[t.Right.First];
	int64_t leftX = ls->X, rightX = rs->X;
	int32_t leftRows = ls->Rows, rightRows = rs->Rows;
	int y = ToPixel(ls->Y);
	int x = ToPixel(leftX), count = ToPixel(rightX) - x;
	// No row below the clip rectangle is drawn, so the walk stops there.
	while (y < clip.bottom)
	{
		if (x < clip.left)
		{
			count -= clip.left - x;
			x = clip.left;
		}
		count++;
		if (y >= clip.top && x < clip.right && count >= 1)
			drawRow(pixels + (intptr_t)y * pitch + (intptr_t)x * bytes, x, y,
				count < clip.right - x ? count : clip.right - x);
		leftX += ls->Slope;
		rightX += rs->Slope;
		x = ToPixel(leftX);
		count = ToPixel(rightX) - x;
		y++;
		if (--leftRows == 0)
		{
			if (ls == &t.Left.Seg[1])
				return;
			ls = &t.Left.Seg[1];
			leftRows = ls->Rows;
			leftX = ls->X;
			x = ToPixel(leftX);
			y = ToPixel(ls->Y);
			count = ToPixel(rightX) - x;
		}
		if (--rightRows == 0)
		{
			if (rs == &t.Right.Seg[1])
				return;
			rs = &t.Right.Seg[1];
			rightRows = rs->Rows;
			rightX = rs->X;
			count = ToPixel(rightX) - x;
		}
	}
}

struct FlatRows
{
	MemImgSpanFunction Span;
	uint32_t Color;
	const MemImgPixelState *State;
	void operator()(uint8_t *dst, int, int, int count) const
	{
		Span(dst, count, Color, State);
	}
};

// Each row starts afresh from the texture plane.
struct TexRows
{
	TexSpanFunction Span;
	const TexSpanState *State;
	const Triangle *Plane;
	void operator()(uint8_t *dst, int x, int y, int count) const
	{
		const Triangle &p = *Plane;
		const uint32_t dx = (uint32_t)(x - p.Ox), dy = (uint32_t)(y - p.Oy);
		Span(dst, count, p.U0 + dx * p.DuDx + dy * p.DuDy, p.V0 + dx * p.DvDx + dy * p.DvDy, State);
	}
};

// The source's size in 14.18, at most what 32 bits hold.
uint32_t TexelBound(int32_t size)
{
	const uint64_t bound = (uint64_t)(size < 0 ? 0 : size) << FIXED_SHIFT;
	return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bound;
}

} // namespace

void MemImg_DrawTriangle(MEMIMG *dest, const MEMIMG *source, const MemImgTriVertex *vertices, int transFlag,
	const MEMIMG *blendImage, uint32_t flatColor)
{
	if (!MemImg_IsValid(dest) || vertices == NULL || (source != NULL && !MemImg_IsValid(source)))
		return;
	const MemImgBase *db = dest->Base;
	const MemImgBase *sb = source != NULL ? source->Base : NULL;
	const int kind = db->PixelKind;
	if ((sb != NULL && sb->PixelKind != kind) || db->UsePalette || db->UseAlpha ||
		(kind != ZQ_MEMIMG_KIND_R5G6B5 && kind != ZQ_MEMIMG_KIND_XRGB8))
		return;
	const bool paletted = sb != NULL && sb->UsePalette;
	if (paletted && sb->Palette == NULL)
		return;
	if (sb != NULL && blendImage != NULL && !MemImg_BlendImageCoversSource(blendImage, source))
		return;

	// The parameter's shortcuts: mode 1 at 255 is mode 0, and modes 1, 2
	// and 3 draw nothing at 0 (a paletted source still subtracts).
	int modeIndex = ModeIndex(MemImgBlendMode);
	if (modeIndex < 0)
		return;
	const int param = MemImgBlendParam < 0 ? 0 : MemImgBlendParam > 255 ? 255 : MemImgBlendParam;
	const int mode = ModeAt((size_t)modeIndex);
	if (param == 0 && (mode == ZQ_MEMIMG_BLEND_ALPHA || mode == ZQ_MEMIMG_BLEND_ADD ||
						  (mode == ZQ_MEMIMG_BLEND_SUB && !paletted)))
		return;
	if (param == 255 && mode == ZQ_MEMIMG_BLEND_ALPHA)
		modeIndex = ModeIndex(ZQ_MEMIMG_BLEND_NONE);

	Triangle triangle;
	if (!SetUpTriangle(vertices, sb != NULL, &triangle))
		return;
	RECT clip = MemImgClipRect;
	const RECT bounds = {0, 0, dest->Width, dest->Height};
	Draw_ClipRectToBounds(&clip, &bounds);
	if (clip.left >= clip.right || clip.top >= clip.bottom)
		return;

	MemImgPixelState pixel;
	const uint32_t bright = MemImgBrightColor;
	pixel.Param = param;
	pixel.ParamMul = MemImgMulTable[param];
	pixel.ParamDelta = &MemImgDeltaTable[param][256];
	pixel.Bright[0] = MemImgMulTable[(bright >> 16) & 0xFF];
	pixel.Bright[1] = MemImgMulTable[(bright >> 8) & 0xFF];
	pixel.Bright[2] = MemImgMulTable[bright & 0xFF];
	pixel.TransColor = sb != NULL ? sb->TransColor : 0;
	pixel.Palette = sb != NULL ? sb->Palette : NULL;
	pixel.BlendTable = MemImgBlendGraphTable;
	const intptr_t pitch = db->Pitch;
	const int bytes = kind == ZQ_MEMIMG_KIND_XRGB8 ? 4 : 2;

	if (sb == NULL)
	{
		const uint32_t color =
			kind == ZQ_MEMIMG_KIND_XRGB8 ? BrightenFlat<ZQ_MEMIMG_KIND_XRGB8>(flatColor, pixel)
										 : BrightenFlat<ZQ_MEMIMG_KIND_R5G6B5>(flatColor, pixel);
		const FlatRows rows = {FlatSpans[(size_t)kind * MODE_COUNT + (size_t)modeIndex], color, &pixel};
		Walk(triangle, clip, dest->Pixels, pitch, bytes, rows);
		return;
	}

	TexSpanState state;
	state.Pixel = pixel;
	state.Source = source->Pixels;
	state.SourcePitch = sb->Pitch;
	state.BlendPixels = blendImage != NULL ? blendImage->Pixels : NULL;
	state.BlendPitch = blendImage != NULL ? blendImage->Base->Pitch : 0;
	state.UBound = TexelBound(source->Width);
	state.VBound = TexelBound(source->Height);
	state.DuDx = triangle.DuDx;
	state.DvDx = triangle.DvDx;
	const int form =
		paletted ? ZQ_MEMIMG_SOURCE_PALETTE : sb->UseAlpha ? ZQ_MEMIMG_SOURCE_ALPHA : ZQ_MEMIMG_SOURCE_DIRECT;
	const bool key = transFlag != 0 && sb->UseTransColor != 0;
	const bool white = (bright & 0xFFFFFF) == 0xFFFFFF;
	const size_t flags = (blendImage != NULL ? 4 : 0) | (white ? 2 : 0) | (key ? 1 : 0);
	const size_t index =
		(((size_t)kind * FORM_COUNT + (size_t)form) * MODE_COUNT + (size_t)modeIndex) * FLAG_COUNT + flags;
	const TexRows rows = {TexSpans[index], &state, &triangle};
	Walk(triangle, clip, dest->Pixels, pitch, bytes, rows);
}
