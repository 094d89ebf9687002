// ZqFontDraw.cpp
// String layout, measuring and drawing: the glyphs of a string placed,
// turned and scaled, and drawn through the graphics core or written into
// a memory image.

#include "ZqFont_.h"

#include "ZqArchive_.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemory.h"
#include "Windows/ZqGraphicsWin.h"
#include "Windows/ZqWindow.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace FontPrivate;

// ---------------------------------------------------------------------------
// Layout, measuring and drawing.

namespace
{

// Which glyphs a walk draws: all, only cached ones (the memory-image road
// into a temporary image) or only image glyphs (drawn after that image).
enum GlyphFilter
{
	DrawAllGlyphs,
	DrawCachedGlyphs,
	DrawImageGlyphs
};

// The colours of one string: tints for the bright colour and pixel values
// of the destination.
struct TextColors
{
	uint32_t textTint, edgeTint;
	uint32_t textValue, edgeValue;
};

// Everything one call of the renderer was asked for.
struct RenderJob
{
	int draw;
	int x, y;
	float fx, fy;
	int intPosition;
	int scale;
	double rateX, rateY;
	int rotate;
	float centerX, centerY;
	double angle;
	MEMIMG *destImage;
	const RECT *clip;
	int keepEmpty;
	int vertical;
	int drawPass;
	GlyphFilter filter;
	// Worked out by the renderer.
	TextColors colors;
	float sine, cosine;
	int destBytes;   // of a pixel of destImage
	int destSixteen; // destImage's colours are RGB565
};

// Substitutes are asked for substitutes' missing characters this deep.
const int SubstituteDepthMax = 4;

// The colour layout of the caller's values: the screen's pixels, or
// 0x00RRGGBB with hardware rendering.
const ColorData *CallerColorLayout(void)
{
	bool sixteen = !GraphicsSystem.HardwareRendering && Screen_GetColorBits() == 16;
	return MemImg_GetKindColorData(sixteen ? ZQ_MEMIMG_KIND_R5G6B5 : ZQ_MEMIMG_KIND_XRGB8, 0, 0);
}

// The tint of a colour (scaled by the bright colour) and its pixel value in
// the layout `dest` (null: the caller's own layout, whose value is kept
// while the bright colour is white).
void PrepareColor(uint32_t value, const ColorData *dest, uint32_t *tint, uint32_t *pixel)
{
	uint32_t bright = GraphicsSystem.Draw.BrightColor & 0xFFFFFF;
	const ColorData *format = CallerColorLayout();
	const uint32_t masks[3] = {format->RMask, format->GMask, format->BMask};
	const int shifts[3] = {format->RShift, format->GShift, format->BShift};
	const int widths[3] = {format->RWidth, format->GWidth, format->BWidth};
	int channel[3];
	for (int i = 0; i < 3; i++)
		channel[i] = (int)(((value & masks[i]) >> shifts[i]) * 255 / ((1u << widths[i]) - 1));
	if (bright != 0xFFFFFF)
	{
		const int brights[3] = {(int)(bright >> 16) & 0xFF, (int)(bright >> 8) & 0xFF, (int)bright & 0xFF};
		for (int i = 0; i < 3; i++)
			channel[i] = channel[i] * brights[i] / 255;
	}
	*tint = (uint32_t)channel[0] << 16 | (uint32_t)channel[1] << 8 | (uint32_t)channel[2];
	if (dest == NULL)
		dest = format;
	uint32_t packed = value;
	if (bright != 0xFFFFFF || dest != format)
		packed = (uint32_t)(channel[0] >> (8 - dest->RWidth)) << dest->RShift |
		         (uint32_t)(channel[1] >> (8 - dest->GWidth)) << dest->GShift |
		         (uint32_t)(channel[2] >> (8 - dest->BWidth)) << dest->BShift;
	*pixel = packed & (dest->RMask | dest->GMask | dest->BMask);
}

// Sets up the destination image of the memory-image road: its pixel size
// and colour layout, and the string's colours in that layout. A one-byte
// image takes the low byte of the caller's values (a palette index). False
// when the image takes none of the font's cached glyphs: antialiased
// glyphs need 4-byte pixels, with room for their alpha.
bool PrepareDestination(const FontRecord *font, uint32_t color, uint32_t edgeColor, RenderJob *job)
{
	const MEMIMG *image = job->destImage;
	if (!MemImg_IsValid(image))
		return false;
	const MemImgBase *base = image->Base;
	int bytes = base->ColorData->BytesPerPixel, kind = base->PixelKind;
	const ColorData *layout = NULL;
	if (bytes != 1)
	{
		if (kind != ZQ_MEMIMG_KIND_R5G6B5 && kind != ZQ_MEMIMG_KIND_XRGB8)
			return false;
		layout = MemImg_GetKindColorData(kind, 0, 0);
	}
	if (Font_TypeIsAntialiased(font->fontType) && bytes != 4)
		return false;
	job->destBytes = bytes;
	job->destSixteen = kind == ZQ_MEMIMG_KIND_R5G6B5 ? 1 : 0;
	PrepareColor(color, layout, &job->colors.textTint, &job->colors.textValue);
	PrepareColor(edgeColor, layout, &job->colors.edgeTint, &job->colors.edgeValue);
	return true;
}

// Sets the bright colour for the next draws when it differs.
void SetTint(uint32_t tint)
{
	if ((GraphicsSystem.Draw.BrightColor & 0xFFFFFF) == tint)
		return;
	GraphicsSystem.Draw.BrightColor = tint;
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareUpdateFactorColor();
	else
		MemImg_SetBrightColor(tint);
}

// Draws the layers of a cached glyph, edge first: draw(graph, isEdge) with
// the tint of the layer set.
template <typename Draw> void DrawLayers(const FontRecord *font, const RenderJob &job, Draw draw)
{
	if (Font_TypeHasEdge(font->fontType) && job.drawPass != 1)
	{
		SetTint(job.colors.edgeTint);
		draw(font->edgeGraph, true);
	}
	if (job.drawPass != 2)
	{
		SetTint(job.colors.textTint);
		draw(font->cacheGraph, false);
	}
}

// The four screen corners of a picture: its top-left, top-right,
// bottom-right and bottom-left.
struct Corners
{
	float x[4], y[4];
};

// A picture turned a quarter turn clockwise: its top edge runs down the
// screen at x = right from y = top for `along` pixels, its left edge to the
// left for `across` pixels.
Corners TurnedCorners(double right, double top, double along, double across, double half)
{
	Corners c;
	const double xs[4] = {right, right, right - across, right - across};
	const double ys[4] = {top, top + along, top + along, top};
	for (int i = 0; i < 4; i++)
	{
		c.x[i] = (float)(xs[i] + half);
		c.y[i] = (float)(ys[i] + half);
	}
	return c;
}

void DrawQuad(const Corners &c, int32_t graph)
{
	DrawGraphQuadF(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3], graph, 1);
}

// A glyph of horizontal text at a float position.
void DrawGlyphAtFloat(const FontRecord *font, const GlyphCacheEntry *entry, double gx, double gy,
                      const RenderJob &job)
{
	if (entry->isImage)
	{
		SetTint(job.colors.textTint);
		DrawGraphAtF((float)gx, (float)gy, entry->cellIndex, 1);
		return;
	}
	int cell = font->attributes.cellSize;
	int sx = entry->cellColumn * cell + 1, sy = entry->cellRow * cell + 1;
	DrawLayers(font, job, [&](int32_t graph, bool) {
		DrawGraphRegionF((float)(gx - 1.0), (float)(gy - 1.0), sx - 1, sy - 1, entry->width + 2, entry->height + 2,
		                 graph, 1, 0, 0);
	});
}

// A glyph of scaled horizontal text; (x, y) is the line's base point.
void DrawScaledGlyph(const FontRecord *font, const GlyphCacheEntry *entry, double x, double y, double pen,
                     double lineTop, const RenderJob &job)
{
	double rx = job.rateX, ry = job.rateY;
	if (entry->isImage)
	{
		double x1 = x + pen + entry->drawOffsetX * rx, y1 = y + lineTop + entry->drawOffsetY * ry;
		SetTint(job.colors.textTint);
		DrawGraphScaledF((float)x1, (float)y1, (float)(x1 + entry->width * rx), (float)(y1 + entry->height * ry),
		                 entry->cellIndex, 1);
		return;
	}
	int cell = font->attributes.cellSize;
	int sx = entry->cellColumn * cell + 1, sy = entry->cellRow * cell + 1;
	double x1 = x + pen + (entry->drawOffsetX - 1) * rx, y1 = y + lineTop + (entry->drawOffsetY - 1) * ry;
	double x2 = x1 + (entry->width + 2) * rx, y2 = y1 + (entry->height + 2) * ry;
	DrawLayers(font, job, [&](int32_t graph, bool) {
		DrawGraphRegionScaledF((float)x1, (float)y1, (float)x2, (float)y2, sx - 1, sy - 1, entry->width + 2,
		                       entry->height + 2, graph, 1);
	});
}

// A glyph of vertical text, turned a quarter turn clockwise; (x, y) is the
// line's base point. The glyph's box: right edge R, top `top`, the glyph's
// width down the screen and its height to the left.
void DrawVerticalGlyph(const FontRecord *font, const GlyphCacheEntry *entry, double x, double y, double pen,
                       double lineTop, double half, const RenderJob &job)
{
	double rx = job.rateX, ry = job.rateY;
	double right = x + (font->attributes.height - entry->drawOffsetY) * rx - lineTop;
	double top = y + entry->drawOffsetX * ry + pen;
	if (entry->isImage)
	{
		SetTint(job.colors.textTint);
		DrawQuad(TurnedCorners(right, top, entry->width * ry, entry->height * rx, half), entry->cellIndex);
		return;
	}
	int cell = font->attributes.cellSize;
	int sx = entry->cellColumn * cell + 1, sy = entry->cellRow * cell + 1;
	if (job.intPosition && !job.scale)
	{
		// The whole cache texture turned so that the glyph's cell lands on
		// its box, with the draw area narrowed to the box.
		int r = (int)right, t = (int)top;
		RECT saved = GraphicsSystem.Draw.DrawArea;
		RECT box = {r - entry->height - 1, t, r + 1, t + entry->width};
		Draw_ClipRectToBounds(&box, &saved);
		if (box.right <= box.left || box.bottom <= box.top)
			return;
		SetDrawClipRect((int)box.left, (int)box.top, (int)box.right, (int)box.bottom);
		DrawLayers(font, job, [&](int32_t graph, bool) {
			int width = 0, height = 0;
			GetGraphExtent(graph, &width, &height);
			DrawQuad(TurnedCorners(r + sy, t - sx, width, height, half), graph);
		});
		SetDrawClipRect((int)saved.left, (int)saved.top, (int)saved.right, (int)saved.bottom);
		return;
	}
	// Float positions and scaled text: the glyph with a border of one
	// pixel as a graph of its own.
	Corners corners = TurnedCorners(right + rx, top - ry, (entry->width + 2) * ry, (entry->height + 2) * rx, half);
	DrawLayers(font, job, [&](int32_t graph, bool) {
		int32_t glyph = CreateDerivedGraph(sx - 1, sy - 1, entry->width + 2, entry->height + 2, graph);
		if (glyph < 0)
			return;
		DrawQuad(corners, glyph);
		Handle_Delete(glyph, 0, 0);
	});
}

// A glyph of rotated text: its box in string coordinates turned by the
// angle about the centre and placed at (px, py).
void DrawRotatedGlyph(const FontRecord *font, const GlyphCacheEntry *entry, double px, double py, double pen,
                      double lineTop, const RenderJob &job)
{
	double along = job.vertical ? job.rateY : job.rateX, across = job.vertical ? job.rateX : job.rateY;
	int border = entry->isImage ? 0 : 1;
	double left = pen / along + entry->drawOffsetX - border, right = left + entry->width + 2 * border;
	double top = lineTop / across + entry->drawOffsetY - border, bottom = top + entry->height + 2 * border;
	double l = (left - job.centerX) * along, r = (right - job.centerX) * along;
	double t = (top - job.centerY) * across, b = (bottom - job.centerY) * across;
	auto point = [&](double u, double v, float *x, float *y) {
		*x = (float)(u * job.cosine - v * job.sine + px);
		*y = (float)(u * job.sine + v * job.cosine + py);
	};
	if (entry->isImage)
	{
		Corners c;
		point(l, t, &c.x[0], &c.y[0]);
		point(r, t, &c.x[1], &c.y[1]);
		point(r, b, &c.x[2], &c.y[2]);
		point(l, b, &c.x[3], &c.y[3]);
		SetTint(job.colors.textTint);
		DrawQuad(c, entry->cellIndex);
		return;
	}
	int cell = font->attributes.cellSize;
	int sx = entry->cellColumn * cell + 1, sy = entry->cellRow * cell + 1;
	float u0 = (float)(sx - 1) * font->textureWidthInverse;
	float u1 = (float)(sx + entry->width + 1) * font->textureWidthInverse;
	float v0 = (float)(sy - 1) * font->textureHeightInverse;
	float v1 = (float)(sy + entry->height + 1) * font->textureHeightInverse;
	GraphQuad quad;
	const double us[4] = {l, r, l, r}, vs[4] = {t, t, b, b};
	const float texU[4] = {u0, u1, u0, u1}, texV[4] = {v0, v0, v1, v1};
	for (int i = 0; i < 4; i++)
		point(us[i], vs[i], &quad.Corners[i][0], &quad.Corners[i][1]);
	DrawLayers(font, job, [&](int32_t, bool edge) {
		for (int i = 0; i < 4; i++)
		{
			quad.Corners[i][2] = texU[i] + (edge ? 0.5f : 0.0f);
			quad.Corners[i][3] = texV[i];
		}
		GraphQuadListParams params = {1, &quad, font->cacheGraph, 1};
		DrawGraphQuadListF(&params);
	});
}

// A glyph at an integer position, unscaled and upright.
void DrawGlyphAsGraph(const FontRecord *font, const GlyphCacheEntry *entry, int gx, int gy, const RenderJob &job)
{
	if (entry->isImage)
	{
		SetTint(job.colors.textTint);
		DrawGraphAt(gx, gy, entry->cellIndex, 1);
		return;
	}
	int cell = font->attributes.cellSize;
	int sx = entry->cellColumn * cell + 1, sy = entry->cellRow * cell + 1;
	DrawLayers(font, job, [&](int32_t graph, bool) {
		DrawGraphRegion(gx, gy, sx, sy, entry->width, entry->height, graph, 1, 0, 0);
	});
}

// A pixel of an edged antialiased cache byte: body level lo, edge level hi.
uint32_t BlendEdgedPixel(int lo, int hi, uint32_t text, uint32_t edge, bool sixteen)
{
	int alphaShift = sixteen ? 16 : 24;
	if (lo == 15)
		return text | 0xFFu << alphaShift;
	if (lo == 0)
		return edge | (uint32_t)(16 * hi) << alphaShift;
	int alpha = 16 * lo + (15 - lo) * hi;
	int weight = lo * 4096 / alpha;
	static const int shifts16[3] = {11, 5, 0}, widths16[3] = {5, 6, 5};
	static const int shifts32[3] = {16, 8, 0}, widths32[3] = {8, 8, 8};
	const int *shifts = sixteen ? shifts16 : shifts32;
	const int *widths = sixteen ? widths16 : widths32;
	uint32_t pixel = (uint32_t)alpha << alphaShift;
	for (int i = 0; i < 3; i++)
	{
		int mask = (1 << widths[i]) - 1;
		int t = (int)(text >> shifts[i]) & mask, e = (int)(edge >> shifts[i]) & mask;
		int value = e + (((t - e) * weight) >> 8);
		pixel |= (uint32_t)(value & mask) << shifts[i];
	}
	return pixel;
}

// How one glyph of a memory cache is written into a destination.
struct GlyphWriter
{
	const uint8_t *cache;   // the glyph's cell corner in the memory cache
	int cacheBitOffset;     // of the cell corner's column in its byte (1-bit caches)
	int pitch;
	int oneBit;
	int antialiased, edged;
	int bytes;              // of a destination pixel
	int alphaShift;
	int sixteen;
	int keepEmpty;
	const TextColors *colors;

	// The source pixel (u, v) of the glyph: false when it is empty and
	// stays unwritten, else its value.
	bool Value(int u, int v, uint32_t *value) const
	{
		const uint8_t *row = cache + (ptrdiff_t)v * pitch;
		if (oneBit)
		{
			int column = cacheBitOffset + u;
			if ((row[column >> 3] & (0x80 >> (column & 7))) == 0)
				return Empty(value);
			*value = colors->textValue;
			return true;
		}
		int level = row[u];
		if (level == 0)
			return Empty(value);
		if (!antialiased)
			*value = level == 1 ? colors->textValue : colors->edgeValue;
		else if (!edged)
			*value = (uint32_t)level << alphaShift | colors->textValue;
		else
			*value = BlendEdgedPixel(level & 0x0F, level >> 4, colors->textValue, colors->edgeValue, sixteen != 0);
		return true;
	}
	bool Empty(uint32_t *value) const
	{
		*value = 0;
		return keepEmpty == 0;
	}
};

// Sets up the writer of a glyph for the job's destination.
void PrepareWriter(const FontRecord *font, const GlyphCacheEntry *entry, const RenderJob &job, GlyphWriter *w)
{
	FontTypeId type = font->fontType;
	w->antialiased = Font_TypeIsAntialiased(type);
	w->edged = Font_TypeHasEdge(type);
	w->bytes = job.destBytes;
	int cell = font->attributes.cellSize;
	w->pitch = font->memoryCache.pitch;
	w->oneBit = font->memoryCache.bitsPerPixel == 1;
	int column = entry->cellColumn * cell;
	w->cache = font->memoryCache.pixels + (ptrdiff_t)(entry->cellRow * cell) * w->pitch;
	if (w->oneBit)
	{
		w->cache += column >> 3;
		w->cacheBitOffset = column & 7;
	}
	else
	{
		w->cache += column;
		w->cacheBitOffset = 0;
	}
	w->sixteen = job.destSixteen;
	w->alphaShift = job.destSixteen ? 20 : 28;
	w->keepEmpty = job.keepEmpty;
	w->colors = &job.colors;
}

// The pixels of a group of Pixel (`Bytes` bytes) for every pattern of as
// many bits, the leftmost pixel (lowest address) in the pattern's top bit:
// each a run of 64-bit words.
template <typename Pixel, int Bytes> struct PixelGroupMasks
{
	static const int Pixels = Bytes / (int)sizeof(Pixel);
	static const int Words = Bytes / 8;
	alignas(16) uint64_t mask[1 << Pixels][Words];

	constexpr PixelGroupMasks() : mask()
	{
		const int perWord = 8 / (int)sizeof(Pixel);
		for (int pattern = 0; pattern < (1 << Pixels); pattern++)
			for (int i = 0; i < Pixels; i++)
				if (pattern & (1 << (Pixels - 1 - i)))
					mask[pattern][i / perWord] |= (uint64_t)(Pixel)~(Pixel)0 << (8 * sizeof(Pixel) * (i % perWord));
	}
};

// 16 bytes at a time where SSE2 is there, for pixels of 2 and 4 bytes.
#if defined(__SSE2__)
template <typename Pixel> struct PixelGroupBytes
{
	static const int Value = sizeof(Pixel) == 1 ? 8 : 16;
};
#else
template <typename Pixel> struct PixelGroupBytes
{
	static const int Value = 8;
};
#endif

template <typename Pixel>
constexpr PixelGroupMasks<Pixel, PixelGroupBytes<Pixel>::Value> GroupMasks =
    PixelGroupMasks<Pixel, PixelGroupBytes<Pixel>::Value>();

// Writes `spread` (the pixel value in every place) into the pixels of the
// group at p that the mask marks.
inline void BlendGroup(uint8_t *p, const uint64_t (&mask)[1], const uint64_t *spread)
{
	uint64_t pixels;
	memcpy(&pixels, p, sizeof(pixels));
	pixels = (pixels & ~mask[0]) | (spread[0] & mask[0]);
	memcpy(p, &pixels, sizeof(pixels));
}

#if defined(__SSE2__)
inline void BlendGroup(uint8_t *p, const uint64_t (&mask)[2], const uint64_t *spread)
{
	__m128i m = _mm_load_si128((const __m128i *)mask);
	__m128i v = _mm_loadu_si128((const __m128i *)spread);
	__m128i pixels = _mm_loadu_si128((const __m128i *)p);
	_mm_storeu_si128((__m128i *)p, _mm_or_si128(_mm_andnot_si128(m, pixels), _mm_and_si128(m, v)));
}
#endif

// Eight bytes from p as one number, the first byte on top.
inline uint64_t LoadBigEndian64(const uint8_t *p)
{
	uint64_t value;
	memcpy(&value, p, sizeof(value));
	return __builtin_bswap64(value);
}

// The upright 1-bit glyph part from source column u and row v, width x
// height pixels, into rows of Pixel: set bits become value, clear bits stay.
// Up to 56 pixels of a row are taken at once (a cache row may be read up to
// 8 bytes on: the cache keeps that slack) and written a group of 8 or 16
// bytes at a time through the group's mask. A group may reach past the
// part up to `room` pixels, the rest of the image's row: what lies there is
// read and written back unchanged. A last part narrower than a group is
// written pixel by pixel.
template <typename Pixel>
void WriteOneBitRows(const GlyphWriter &w, int u, int v, int width, int height, uint8_t *destRow, int destPitch,
                     int room, uint32_t value)
{
	const int bytes = PixelGroupBytes<Pixel>::Value;
	const int group = bytes / (int)sizeof(Pixel);
	const Pixel pixel = (Pixel)value;
	uint64_t spread[2] = {0, 0};
	for (int i = 0; i < 8 / (int)sizeof(Pixel); i++)
		spread[0] |= (uint64_t)pixel << (8 * sizeof(Pixel) * i);
	spread[1] = spread[0];
	const uint64_t top = (uint64_t)1 << 63;
	const int firstColumn = w.cacheBitOffset + u;
	const uint8_t *sourceRow = w.cache + (ptrdiff_t)v * w.pitch + (firstColumn >> 3);
	// The glyphs of a line go left to right: the next ones' pixels, a line
	// or two of memory past this part's right end on each row, are asked
	// for while this one is written.
	const int ahead = width * (int)sizeof(Pixel) + 64;
	const bool fetch = ahead + 64 < room * (int)sizeof(Pixel);
	// A part of one chunk a row with room for its last group whole (most
	// glyphs): a row is one read and its groups.
	if (width <= 56 && (width + group - 1) / group * group <= room)
	{
		const uint64_t keep = ~(~(uint64_t)0 >> width);
		const int bit = firstColumn & 7;
		for (int y = 0; y < height; y++, destRow += destPitch, sourceRow += w.pitch)
		{
			if (fetch)
			{
				__builtin_prefetch(destRow + ahead, 1);
				__builtin_prefetch(destRow + ahead + 64, 1);
			}
			uint64_t chunk = (LoadBigEndian64(sourceRow) << bit) & keep;
			for (uint8_t *p = destRow; chunk != 0; p += bytes, chunk <<= group)
			{
				uint64_t pattern = chunk >> (64 - group);
				if (pattern != 0)
					BlendGroup(p, GroupMasks<Pixel>.mask[pattern], spread);
			}
		}
		return;
	}
	for (int y = 0; y < height; y++, destRow += destPitch, sourceRow += w.pitch)
	{
		if (fetch)
		{
			__builtin_prefetch(destRow + ahead, 1);
			__builtin_prefetch(destRow + ahead + 64, 1);
		}
		const uint8_t *source = sourceRow;
		int bit = firstColumn & 7;
		Pixel *p = (Pixel *)destRow;
		for (int x = 0; x < width;)
		{
			int take = width - x < 56 ? width - x : 56;
			uint64_t chunk = (LoadBigEndian64(source) << bit) & ~(~(uint64_t)0 >> take);
			int end = x + take, at = x;
			for (; chunk != 0 && at + group <= room; at += group, chunk <<= group)
			{
				uint64_t pattern = chunk >> (64 - group);
				if (pattern != 0)
					BlendGroup((uint8_t *)(p + at), GroupMasks<Pixel>.mask[pattern], spread);
			}
			while (chunk != 0)
			{
				int i = __builtin_clzll(chunk);
				p[at + i] = pixel;
				chunk &= ~(top >> i);
			}
			x = end;
			source += (bit + take) >> 3;
			bit = (bit + take) & 7;
		}
	}
}

// Writes one glyph of a memory cache into the image, clipped: upright with
// its top-left at (x, y), or turned a quarter turn clockwise (its rows
// become columns from right to left) with its right edge at x and its top
// at y.
void DrawGlyphIntoImage(const FontRecord *font, const GlyphCacheEntry *entry, int x, int y, bool turned,
                        const RenderJob &job)
{
	RECT rect = {x, y, x + entry->width, y + entry->height};
	if (turned)
		rect = {x - entry->height, y, x, y + entry->width};
	// Most glyphs lie wholly inside: they need no cutting.
	const RECT &clip = *job.clip;
	if (rect.left < clip.left || rect.top < clip.top || rect.right > clip.right || rect.bottom > clip.bottom)
		Draw_ClipRectToBounds(&rect, job.clip);
	if (rect.right <= rect.left || rect.bottom <= rect.top)
		return;
	GlyphWriter w;
	PrepareWriter(font, entry, job, &w);
	int destPitch = job.destImage->Base->Pitch;
	uint8_t *destRow = job.destImage->Pixels + (ptrdiff_t)rect.top * destPitch + (ptrdiff_t)rect.left * w.bytes;
	if (!turned && w.oneBit && w.keepEmpty)
	{
		int u = (int)rect.left - x, v = (int)rect.top - y;
		int width = (int)(rect.right - rect.left), height = (int)(rect.bottom - rect.top);
		int room = job.destImage->Width - (int)rect.left;
		if (room < width)
			room = width;
		uint32_t value = job.colors.textValue;
		if (w.bytes == 1)
			WriteOneBitRows<uint8_t>(w, u, v, width, height, destRow, destPitch, room, value);
		else if (w.bytes == 2)
			WriteOneBitRows<uint16_t>(w, u, v, width, height, destRow, destPitch, room, value);
		else
			WriteOneBitRows<uint32_t>(w, u, v, width, height, destRow, destPitch, room, value);
		return;
	}
	for (int dy = (int)rect.top; dy < (int)rect.bottom; dy++, destRow += destPitch)
	{
		uint8_t *p = destRow;
		for (int dx = (int)rect.left; dx < (int)rect.right; dx++, p += w.bytes)
		{
			uint32_t value;
			bool write = turned ? w.Value(dy - y, x - 1 - dx, &value) : w.Value(dx - x, dy - y, &value);
			if (write)
				Image_StorePixelValue(p, w.bytes, value);
		}
	}
}

// floor() of a position or a pen, without a library call per glyph.
inline int Floor(double value)
{
	int truncated = (int)value;
	return truncated - (value < (double)truncated ? 1 : 0);
}

// Draws one glyph of font (the string's font or a substitute) at pen and
// lineTop along and across its line; (offsetX, offsetY) moves a
// substitute's glyph.
void DrawGlyph(const RenderJob &job, const FontRecord *font, const GlyphCacheEntry *entry, double pen,
               double lineTop, int offsetX, int offsetY)
{
	bool asGraph = font->useTextureCache || entry->isImage;
	if (asGraph ? job.filter == DrawCachedGlyphs || (job.filter == DrawImageGlyphs && !entry->isImage)
	            : job.filter == DrawImageGlyphs || job.destImage == NULL || job.clip == NULL)
		return;
	const FontAttributes &a = font->attributes;
	double x = (job.intPosition ? job.x : job.fx) + offsetX, y = (job.intPosition ? job.y : job.fy) + offsetY;
	double shift = (a.heightAdjust >> 1) * job.rateY;
	if (job.vertical)
		x -= shift;
	else
		y -= shift;
	if (!asGraph)
	{
		if (job.vertical)
			DrawGlyphIntoImage(font, entry, Floor(x) + a.height - entry->drawOffsetY - Floor(lineTop),
			                   Floor(y) + entry->drawOffsetX + Floor(pen), true, job);
		else
			DrawGlyphIntoImage(font, entry, Floor(x) + entry->drawOffsetX + Floor(pen),
			                   Floor(y) + entry->drawOffsetY + Floor(lineTop), false, job);
		return;
	}

	if (entry->isImage && job.drawPass == 2)
		return;
	DrawSettings &draw = GraphicsSystem.Draw;
	int32_t blendGraph = draw.BlendGraph, borderParam = draw.BlendGraphBorderParam,
	        borderRange = draw.BlendGraphBorderRange;
	if (blendGraph != -1)
		SetBlendGraphWithBorder(-1, 0, 0);
	// Direct3D 9 samples texels at their corners.
	double half = font->useTextureCache && !Draw_GetNoHalfPixelOffset() ? -0.5 : 0.0;
	if (job.rotate)
	{
		double px = (job.intPosition ? job.x + half : job.fx) + offsetX;
		double py = (job.intPosition ? job.y + half : job.fy) + offsetY;
		DrawRotatedGlyph(font, entry, px, py, pen, lineTop, job);
	}
	else if (job.vertical)
		DrawVerticalGlyph(font, entry, x, y, pen, lineTop, half, job);
	else if (job.scale)
		DrawScaledGlyph(font, entry, x, y, pen, lineTop, job);
	else if (!job.intPosition)
		DrawGlyphAtFloat(font, entry, x + entry->drawOffsetX + pen, y + entry->drawOffsetY + lineTop, job);
	else
		DrawGlyphAsGraph(font, entry, Floor(x) + entry->drawOffsetX + Floor(pen),
		                 Floor(y) + entry->drawOffsetY + Floor(lineTop), job);
	if (blendGraph != -1)
		SetBlendGraphWithBorder(blendGraph, borderParam, borderRange);
}

void RemoveSubstituteAt(FontRecord *font, int index)
{
	for (int i = index; i + 1 < font->substituteCount; i++)
		font->substitutes[i] = font->substitutes[i + 1];
	font->substituteCount--;
}

// The glyph of a character the font lacks, from its substitutes in list
// order (and theirs, a few levels deep): the entry, the font that has it
// and the summed offsets; NULL when none has it. Substitutes that no
// longer exist leave the list.
GlyphCacheEntry *FindSubstituteGlyph(FontRecord *font, uint32_t code, uint32_t variant, int depth,
                                     FontRecord **owner, int *offsetX, int *offsetY)
{
	for (int i = 0; i < font->substituteCount;)
	{
		FontSubstitute s = font->substitutes[i];
		FontRecord *substitute = FindFont(s.handle);
		if (substitute == NULL)
		{
			RemoveSubstituteAt(font, i);
			continue;
		}
		i++;
		int x = 0, y = 0;
		FontRecord *found = substitute;
		GlyphCacheEntry *entry = substitute != font ? Font_FindGlyph(substitute, code, variant) : NULL;
		if (entry == NULL && depth + 1 < SubstituteDepthMax)
			entry = FindSubstituteGlyph(substitute, code, variant, depth + 1, &found, &x, &y);
		if (entry != NULL)
		{
			*owner = found;
			*offsetX = s.offsetX + x;
			*offsetY = s.offsetY + y;
			return entry;
		}
	}
	return NULL;
}

// A character's record: its bytes in the CHAR encoding and its box.
void FillCharInfo(CharInfoRecord *info, uint32_t code, uint32_t variant)
{
	memset(info, 0, sizeof(*info));
	TextEncodingId wide = Text_WideEncoding(), narrow = Text_CharEncoding();
	int used = EncodeCharCode(ConvertCharCode(code, wide, narrow), narrow, info->bytes, (int)sizeof(info->bytes));
	if (variant != 0)
		used += EncodeCharCode(ConvertCharCode(variant, wide, narrow), narrow, info->bytes + used,
		                       (int)sizeof(info->bytes) - used);
	info->byteCount = (uint16_t)used;
}

// The renderer behind Font_RenderString.
int RenderString(RenderJob &job, const wchar_t *text, int length, uint32_t color, uint32_t edgeColor,
                 FontRecord *font, int *sizeOut, int *lineCountOut, CharInfoRecord *charInfo,
                 int charInfoCapacity, int *charCountOut, int charInfoMode)
{
	if (font->useTextureCache && !Draw_HardwareDeviceExists())
		return -1;
	// Scaling and turning need a texture cache drawn to the screen; memory
	// caches draw at integer positions.
	if (job.destImage != NULL || !font->useTextureCache)
	{
		if (job.scale || job.rotate)
			return -1;
		if (!job.intPosition)
		{
			job.x = (int)floorf(job.fx);
			job.y = (int)floorf(job.fy);
			job.intPosition = 1;
		}
	}
	if (!job.scale)
		job.rateX = job.rateY = 1.0;
	if (job.rotate)
		Math_SinCosF((float)(job.angle + (job.vertical ? 1.5707963267948966 : 0.0)), &job.sine, &job.cosine);
	GraphicsSystem.TextDrawing = 1;
	if (sizeOut != NULL)
		sizeOut[0] = sizeOut[1] = 0;
	if (lineCountOut != NULL)
		*lineCountOut = 0;
	if (charCountOut != NULL)
		*charCountOut = 0;
	if (job.draw == 1 && job.destImage != NULL && !font->useTextureCache)
	{
		if (!PrepareDestination(font, color, edgeColor, &job))
		{
			GraphicsSystem.TextDrawing = 0;
			return -1;
		}
	}
	else
	{
		PrepareColor(color, NULL, &job.colors.textTint, &job.colors.textValue);
		PrepareColor(edgeColor, NULL, &job.colors.edgeTint, &job.colors.edgeValue);
	}
	if (text != NULL && length < 0)
		length = Str_LengthU16(text);
	if (text == NULL || text[0] == 0 || length < 1)
	{
		GraphicsSystem.TextDrawing = 0;
		return 0;
	}

	FontModuleState &m = FontModule;
	uint32_t *block = NULL;
	uint32_t *codes = m.renderCodes, *variants = m.renderVariants;
	if (length > ScratchUnits)
		length = UnitsBeforeTerminator(text, length);
	if (length > ScratchUnits)
	{
		block = AllocateCodeArrays(length, 2);
		if (block == NULL)
		{
			GraphicsSystem.TextDrawing = 0;
			return -1;
		}
		codes = block;
		variants = block + length;
	}
	const FontAttributes &a = font->attributes;
	double along = job.vertical ? job.rateY : job.rateX, across = job.vertical ? job.rateX : job.rateY;
	double lineAdvance = (font->lineSpaceSet ? font->lineSpace : a.height - a.heightAdjust) * across;
	int count = 0;
	// Without the caching pass's work arrays nothing was read into ours.
	if (Font_CacheString(font, text, length, codes, variants, &count) < 0)
	{
		Mem_Free(block);
		GraphicsSystem.TextDrawing = 0;
		return -1;
	}

	uint32_t savedBright = GraphicsSystem.Draw.BrightColor & 0xFFFFFF;
	bool drawing = job.draw == 1;
	if (drawing && !Font_TypeHasEdge(font->fontType))
		SetTint(job.colors.textTint);
	double baseX = job.intPosition ? job.x : job.fx, baseY = job.intPosition ? job.y : job.fy;
	double shift = (a.heightAdjust >> 1) * job.rateY;
	if (job.vertical)
		baseX -= shift;
	else
		baseY -= shift;
	double pen = 0.0, lineTop = 0.0, widest = 0.0;
	int lines = 1;
	uint32_t space = Font_GetIdeographicSpace();
	for (int i = 0; i < count; i++)
	{
		uint32_t code = codes[i];
		GlyphCacheEntry *entry = NULL;
		FontRecord *owner = font;
		int offsetX = 0, offsetY = 0;
		if (code != 10)
		{
			entry = Font_FindGlyph(font, code, variants[i]);
			if (entry == NULL && font->substituteCount > 0)
				entry = FindSubstituteGlyph(font, code, variants[i], 0, &owner, &offsetX, &offsetY);
		}
		if (charInfo != NULL && i < charInfoCapacity)
		{
			CharInfoRecord &info = charInfo[i];
			FillCharInfo(&info, code, variants[i]);
			double u = pen, v = lineTop, width = entry != NULL && code != 10 ? entry->advance * along : 0.0,
			       height = lineAdvance;
			if (charInfoMode == 1 && entry != NULL)
			{
				u += entry->drawOffsetX * along;
				v += entry->drawOffsetY * across;
				width = entry->width * along;
				height = entry->height * across;
			}
			info.x = (float)(job.vertical ? baseX - v : baseX + u);
			info.y = (float)(job.vertical ? baseY + u : baseY + v);
			info.width = (float)width;
			info.height = (float)height;
		}
		if (drawing && entry != NULL && code != 32 && code != space && (entry->width != 0 || entry->height != 0))
			DrawGlyph(job, owner, entry, pen, lineTop, offsetX, offsetY);
		if (code == 10)
		{
			lineTop += lineAdvance;
			lines++;
			pen = 0.0;
		}
		else
			pen += ((entry != NULL ? entry->advance : 0) + owner->spacing) * along;
		if ((entry != NULL ? owner : font)->attributes.kerningPairCount != 0 && i < count - 1)
		{
			const KerningPairEntry *pair;
			int32_t pairs;
			if (entry != NULL)
			{
				pair = entry->kerningFirst;
				pairs = entry->kerningCount;
			}
			else
				pair = Font_FindKerningPairs(font, code, &pairs);
			for (int32_t k = 0; k < pairs; k++)
				if ((uint32_t)pair[k].second == codes[i + 1])
				{
					pen += pair[k].amount * along;
					break;
				}
		}
		if (pen > widest)
			widest = pen;
	}
	double totalHeight = lineTop + (a.height - a.heightAdjust) * across;
	if (drawing)
		SetTint(savedBright);
	if (sizeOut != NULL)
	{
		sizeOut[0] = (int)(job.vertical ? totalHeight : widest);
		sizeOut[1] = (int)(job.vertical ? widest : totalHeight);
	}
	if (lineCountOut != NULL)
		*lineCountOut = lines;
	if (charCountOut != NULL)
		*charCountOut = count;
	Mem_Free(block);
	GraphicsSystem.TextDrawing = 0;
	return (int)widest;
}

// The renderer as the entry points call it: upright, unscaled, at an
// integer position, with the module's drawing pass.
int RenderPlain(int draw, int x, int y, const wchar_t *text, int length, uint32_t color, uint32_t edgeColor,
                FontRecord *font, MEMIMG *destImage, const RECT *clip, int *sizeOut, GlyphFilter filter)
{
	RenderJob job = {};
	job.draw = draw;
	job.x = x;
	job.y = y;
	job.intPosition = 1;
	job.rateX = job.rateY = 1.0;
	job.destImage = destImage;
	job.clip = clip;
	job.keepEmpty = 1;
	job.drawPass = FontModule.drawPass;
	job.filter = filter;
	return RenderString(job, text, length, color, edgeColor, font, sizeOut, NULL, NULL, 0, NULL, 0);
}

} // namespace

int Font_RenderString(int draw, int x, int y, const wchar_t *text, int length, uint32_t color, uint32_t edgeColor,
                      FontRecord *font, MEMIMG *destImage, const RECT *clip, int *sizeOut)
{
	return RenderPlain(draw, x, y, text, length, color, edgeColor, font, destImage, clip, sizeOut, DrawAllGlyphs);
}

int Font_RenderString(int draw, int x, int y, float fx, float fy, int intPosition, int scale, double rateX,
                      double rateY, int rotate, float centerX, float centerY, double angle, const wchar_t *text,
                      uint32_t color, MEMIMG *destImage, const RECT *clip, int keepEmpty, FontRecord *font,
                      uint32_t edgeColor, int length, int vertical, int *sizeOut, int *lineCountOut,
                      CharInfoRecord *charInfo, int charInfoCapacity, int *charCountOut, int charInfoMode,
                      int drawPass)
{
	if (font == NULL)
		return -1;
	RenderJob job = {};
	job.draw = draw;
	job.x = x;
	job.y = y;
	job.fx = fx;
	job.fy = fy;
	job.intPosition = intPosition;
	job.scale = scale;
	job.rateX = rateX;
	job.rateY = rateY;
	job.rotate = rotate;
	job.centerX = centerX;
	job.centerY = centerY;
	job.angle = angle;
	job.destImage = destImage;
	job.clip = clip;
	job.keepEmpty = keepEmpty;
	job.vertical = vertical;
	job.drawPass = drawPass;
	job.filter = DrawAllGlyphs;
	return RenderString(job, text, length, color, edgeColor, font, sizeOut, lineCountOut, charInfo, charInfoCapacity,
	                    charCountOut, charInfoMode);
}

int Font_RemoveSubstituteFont(int fontHandle, int substituteHandle)
{
	FontRecord *font = Font_GetRecord(fontHandle);
	if (font == NULL)
		return -1;
	for (int i = 0; i < font->substituteCount; i++)
		if (font->substitutes[i].handle == substituteHandle)
		{
			RemoveSubstituteAt(font, i);
			return 0;
		}
	return -1;
}

// ---- Entry points -----------------------------------------------------------------------

int Font_DrawFormattedText(int x, int y, uint32_t color, const char *format, ...)
{
	int handle = Font_GetDefaultHandle();
	int encoding = Font_GetCharCodeFormat(handle);
	if (encoding < 0 || format == NULL)
		return -1;
	// The buffer ends the text wherever formatting stops.
	char buffer[2048];
	memset(buffer, 0, 4);
	int unit = CodeUnitSize(encoding) > 0 ? CodeUnitSize(encoding) : 1;
	va_list args;
	va_start(args, format);
	FormatTextCore(encoding, 0, Text_CharEncoding(), Text_WideEncoding(), buffer, (int)sizeof(buffer) / unit, format, args);
	va_end(args);
	memset(buffer + sizeof(buffer) - 4, 0, 4);
	return Font_DrawEncodedStringToHandle(x, y, buffer, color, -2, 0);
}

int Font_DrawText(int x, int y, const char *text, uint32_t color, uint32_t edgeColor)
{
	return Font_DrawEncodedStringToHandle(x, y, text, color, -2, edgeColor);
}

int Font_DrawEncodedStringToHandle(int x, int y, const char *text, uint32_t color, int fontHandle,
                                   uint32_t edgeColor)
{
	if (fontHandle == -2)
		fontHandle = Font_GetDefaultHandle();
	int encoding = Font_GetCharCodeFormat(fontHandle);
	if (encoding < 0)
		return -1;
	if (text == NULL)
		return 0;
	uint32_t units = Str_Length(encoding, text);
	wchar_t local[512];
	wchar_t *buffer = local;
	int capacity = (int)sizeof(local);
	if (units > 504)
	{
		capacity = (int)(2 * units + 32);
		buffer = (wchar_t *)Mem_Allocate((uint32_t)capacity, __FILE__, __LINE__);
		if (buffer == NULL)
			return -1;
	}
	int bytes = ConvertText(text, (int)units, encoding, buffer, capacity, Text_WideEncoding());
	int unitSize = GetCodeUnitSize(Text_WideEncoding());
	int length = bytes > 0 && unitSize > 0 ? bytes / unitSize - 1 : 0;
	int result = length > 0 ? Font_DrawWideStringToHandle(x, y, buffer, length, color, fontHandle, edgeColor) : 0;
	if (buffer != local)
		Mem_Free(buffer);
	return result;
}

int Font_DrawWideStringToHandle(int x, int y, const wchar_t *text, int length, uint32_t color, int fontHandle,
                                uint32_t edgeColor)
{
	if (text == NULL || text[0] == 0 || length == 0 || GraphicsSystem.Draw.DrawAreaEmpty)
		return 0;
	if (length < 0)
		length = Str_LengthU16(text);
	Window_WaitWhileInactive();
	FontRecord *font = Font_GetRecord(fontHandle);
	if (font == NULL)
	{
		Log_AddTextUtf16(BadHandleMessage);
		return -1;
	}
	if (GraphicsSystem.HardwareRendering)
		Draw_EnterMode2D();
	const DrawSettings &draw = GraphicsSystem.Draw;
	bool emulate = draw.BlendMode == 3 && !GraphicsSystem.NativeSubtract && font->useTextureCache;
	bool masked = MaskState.InEffect != 0;
	if (!emulate && !masked)
		return font->useTextureCache ? Font_DrawStringFromTextureCache(x, y, text, length, color, font, edgeColor)
		                             : Font_DrawStringFromMemoryCache(x, y, text, length, color, font, edgeColor);

	const RECT &area = draw.DrawArea;
	if (x >= area.right)
		return 0;
	RECT rect = {x, y - (font->attributes.heightAdjust >> 1), area.right, y + font->attributes.height + 3};
	auto clamp = [](LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; };
	rect.left = clamp(rect.left, area.left, area.right);
	rect.right = clamp(rect.right, area.left, area.right);
	rect.top = clamp(rect.top, area.top, area.bottom);
	rect.bottom = clamp(rect.bottom, area.top, area.bottom);
	if (masked)
		Mask_BeginMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	int result;
	if (emulate)
	{
		Draw_SubBlendEmulationBegin(&rect);
		result = Font_DrawStringFromTextureCache(x, y, text, length, color, font, edgeColor);
		Draw_SubBlendEmulationEnd(&rect);
	}
	else
		result = font->useTextureCache ? Font_DrawStringFromTextureCache(x, y, text, length, color, font, edgeColor)
		                               : Font_DrawStringFromMemoryCache(x, y, text, length, color, font, edgeColor);
	if (masked)
		Mask_EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	return result;
}

int Font_DrawStringFromTextureCache(int x, int y, const wchar_t *text, int length, uint32_t color,
                                    FontRecord *font, uint32_t edgeColor)
{
	if (!font->useTextureCache)
		return 0;
	if (font->cacheLost)
		Font_RefreshCacheTexture(font, 0);
	RECT clip = GraphicsSystem.Draw.DrawArea;
	RenderPlain(1, x, y, text, length, color, edgeColor, font, NULL, &clip, NULL, DrawAllGlyphs);
	return 0;
}

int Font_DrawStringFromMemoryCache(int x, int y, const wchar_t *text, int length, uint32_t color,
                                   FontRecord *font, uint32_t edgeColor)
{
	GraphicsSystemState &g = GraphicsSystem;
	DrawSettings &draw = g.Draw;
	bool antialiased = Font_TypeIsAntialiased(font->fontType);
	MEMIMG *temp = antialiased ? &g.TextWorkScreenAlpha : &g.TextWorkScreen;
	bool direct = !antialiased && (draw.BlendMode == 0 || (draw.BlendMode == 1 && draw.BlendParam == 255));
	// Without a software screen only the image glyphs can be drawn.
	if (g.DrawImage == NULL || !MemImg_IsValid(g.DrawImage) || (!direct && !MemImg_IsValid(temp)))
	{
		RECT clip = draw.DrawArea;
		RenderPlain(1, x, y, text, length, color, edgeColor, font, NULL, &clip, NULL, DrawImageGlyphs);
		return 0;
	}
	if (direct)
	{
		RECT clip = draw.DrawArea;
		RenderPlain(1, x, y, text, length, color, edgeColor, font, g.DrawImage, &clip, NULL, DrawAllGlyphs);
		return 0;
	}

	int size[2] = {0, 0};
	RenderPlain(0, 0, 0, text, length, color, edgeColor, font, NULL, NULL, size, DrawAllGlyphs);
	RECT textRect = {0, 0, size[0], size[1]};
	if (font->attributes.italic)
		textRect.right = size[0] + (font->attributes.cellSize >> 1);
	RECT screen = {0, 0, g.MainWidth, g.MainHeight};
	Draw_ClipRectToBounds(&textRect, &screen);

	RECT savedArea = draw.DrawArea;
	uint32_t savedBright = draw.BrightColor;
	draw.DrawArea = textRect;
	MemImg_SetClipRect(&textRect);
	uint32_t transparent = 0;
	if (!antialiased)
	{
		transparent = temp->Base->TransColor;
		while (transparent == color || transparent == edgeColor)
			transparent++;
		temp->Base->UseTransColor = 1;
	}
	temp->Base->TransColor = transparent;
	MemImg_ClearRect(temp, &textRect, transparent);
	RenderPlain(1, 0, 0, text, length, color, edgeColor, font, temp, &textRect, NULL, DrawCachedGlyphs);

	RECT destRect = {x, y, x + textRect.right, y + textRect.bottom};
	Draw_ClipRectToBounds(&destRect, &savedArea);
	draw.DrawArea = destRect;
	MemImg_SetClipRect(&destRect);
	draw.BrightColor = 0xFFFFFF;
	MemImg_SetBrightColor(0xFFFFFF);
	// A draw screen the temporary image cannot go onto (another pixel
	// kind, a palette, an alpha channel) takes no text: a failure.
	int drawn = MemImg_DrawImage(g.DrawImage, temp, x, y, 1, g.BlendImage);

	draw.DrawArea = savedArea;
	MemImg_SetClipRect(&savedArea);
	draw.BrightColor = savedBright;
	MemImg_SetBrightColor(savedBright & 0xFFFFFF);
	// Image glyphs are graphs: they go onto the screen after the text.
	if (font->imageGlyphCount > 0)
		RenderPlain(1, x, y, text, length, color, edgeColor, font, NULL, &savedArea, NULL, DrawImageGlyphs);
	return drawn < 0 ? -1 : 0;
}

int Font_GetWideStringWidth(const wchar_t *text, int length, int maxLength, int fontHandle)
{
	FontRecord *font = Font_GetRecord(fontHandle);
	if (font == NULL)
		return -1;
	if (text == NULL)
		return 0;
	if (length == 0)
	{
		length = Str_LengthU16(text);
		if (maxLength >= 0 && maxLength < length)
			length = maxLength;
	}
	return RenderPlain(0, 0, 0, text, length, 0, 0, font, NULL, NULL, NULL, DrawAllGlyphs);
}
