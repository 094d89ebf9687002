// ZqFontWriter.cpp
// The glyph writer: a glyph's coverage reduced to the cache's levels, its
// edge, and its pixels written into a cell of the texture or memory cache.

#include "ZqFont_.h"

#include "ZqMemory.h"

#include <string.h>

using namespace FontPrivate;

namespace
{

// The lookup tables of the glyph writer.
struct GlyphTables
{
	int32_t built;
	uint8_t bitCount[256];
	uint8_t level256To17[256];
	uint8_t level16To65[16];
	uint8_t level16To17[16];   // memory caches: 0 stays 0, i becomes i + 1
	uint8_t disc[4][9][9];     // edge sizes 1-4
};

GlyphTables Tables;

} // namespace

namespace FontPrivate
{

void BuildGlyphTables(void)
{
	for (int i = 0; i < 256; i++)
	{
		int bits = 0;
		for (int v = i; v != 0; v >>= 1)
			bits += v & 1;
		Tables.bitCount[i] = (uint8_t)bits;
		Tables.level256To17[i] = (uint8_t)(16 * i / 255);
	}
	for (int i = 0; i < 16; i++)
	{
		Tables.level16To65[i] = (uint8_t)(64 * i / 15);
		Tables.level16To17[i] = (uint8_t)(i == 0 ? 0 : i + 1);
	}
	// Each row of a disc is a centred run of these lengths.
	static const uint8_t runs[4][9] = {{1, 3, 1},
	                                   {3, 5, 5, 5, 3},
	                                   {1, 5, 5, 7, 5, 5, 1},
	                                   {5, 7, 9, 9, 9, 9, 9, 7, 5}};
	memset(Tables.disc, 0, sizeof(Tables.disc));
	for (int size = 1; size <= 4; size++)
	{
		int side = 2 * size + 1;
		for (int y = 0; y < side; y++)
		{
			int run = runs[size - 1][y];
			for (int x = (side - run) / 2; x < (side + run) / 2; x++)
				Tables.disc[size - 1][y][x] = 1;
		}
	}
	Tables.built = 1;
}

} // namespace FontPrivate

namespace
{

// The disc an edge is stamped with: (2 x edge + 1) square, non-zero inside.
struct EdgeDisc
{
	const uint8_t *mask;
	int pitch;
	int side;
};

int GetEdgeDisc(const FontRecord *font, EdgeDisc *disc)
{
	int edge = font->edgeSize;
	if (edge >= 1 && edge <= 4)
	{
		if (!Tables.built)
			BuildGlyphTables();
		*disc = {&Tables.disc[edge - 1][0][0], 9, 2 * edge + 1};
		return 0;
	}
	if (edge > 4 && font->edgeStamp.Pixels != NULL && font->edgeStamp.Width == 2 * edge + 1)
	{
		*disc = {(const uint8_t *)font->edgeStamp.Pixels, font->edgeStamp.Pitch, 2 * edge + 1};
		return 0;
	}
	return -1;
}

} // namespace

namespace FontPrivate
{

// A scratch block of the edge writer; it only grows.
uint8_t *EdgePlane;
uint32_t EdgePlaneSize;

} // namespace FontPrivate

namespace
{

uint8_t *ReserveEdgePlane(uint32_t size)
{
	if (size > EdgePlaneSize)
	{
		uint8_t *grown = (uint8_t *)Mem_Reallocate(EdgePlane, size, __FILE__, __LINE__);
		if (grown == NULL)
			return NULL;
		EdgePlane = grown;
		EdgePlaneSize = size;
	}
	memset(EdgePlane, 0, size);
	return EdgePlane;
}

void RemoveFromExtendedList(FontRecord *font, GlyphCacheEntry *entry)
{
	for (int32_t i = 0; i < font->extendedCount; i++)
	{
		if (font->extendedList[i] != entry)
			continue;
		memmove(&font->extendedList[i], &font->extendedList[i + 1],
		        sizeof(font->extendedList[0]) * (size_t)(font->extendedCount - i - 1));
		font->extendedCount--;
		font->extendedList[font->extendedCount] = NULL;
		return;
	}
}

// The supersampling factor of a source kind.
int KindSamplingFactor(int kind)
{
	return kind >= 1 && kind <= 3 ? 2 << kind : 1;
}

// The coverage of one glyph reduced to one byte per final pixel, on the
// scale of a level kind: 0 (ink 0 or 1), 6 (0-16), 7 (0-64) or 8 (0-255).
struct CoveragePlane
{
	const uint8_t *pixels;
	int pitch;
	int width;
	int height;
	int kind;
};

// The level kind a source kind is reduced to in this cache.
int ReducedKind(const FontRecord *font, int kind)
{
	bool texture = font->useTextureCache != 0;
	bool wide = texture && font->cacheImage.Color.BytesPerPixel == 4;
	switch (kind)
	{
	case 0:
	case 5:
		return 0;
	case 1:
		return wide ? 7 : 6;
	case 2:
		return wide ? 7 : 6;
	case 3:
		return wide ? 8 : 6;
	case 4:
		return texture ? 7 : 6;
	case 6:
		return 6;
	case 7:
		return texture ? 7 : 6;
	case 8:
		return texture ? 8 : 6;
	default:
		return -1;
	}
}

// 1 when the memory cache of the font's type holds that level kind.
int MemoryCacheTakes(const FontRecord *font, int levelKind)
{
	if (Font_TypeIsAntialiased(font->fontType))
		return levelKind == 6;
	return levelKind == 0;
}

// Reduces width x rows source pixels (already clipped to the cell) into
// the font's work buffer; for kinds 1-3 width and rows are final pixels
// and `skip` the source rows before the first block (negative: rows of the
// bitmap above the line top are dropped).
void ReduceCoverage(FontRecord *font, int kind, const uint8_t *bitmap, int pitch, int width, int rows,
                    int sourceRows, int skip, CoveragePlane *plane)
{
	uint8_t *out = font->workBuffer;
	plane->pixels = out;
	plane->pitch = width > 0 ? width : 1;
	plane->width = width;
	plane->height = rows;
	plane->kind = ReducedKind(font, kind);
	int d = KindSamplingFactor(kind);
	for (int y = 0; y < rows; y++)
	{
		uint8_t *line = out + (size_t)y * plane->pitch;
		if (d > 1)
		{
			// Rows of the source that fall into this block row.
			int first = y * d - skip;
			int last = first + d;
			if (first < 0)
				first = 0;
			if (last > sourceRows)
				last = sourceRows;
			for (int x = 0; x < width; x++)
			{
				int count = 0;
				for (int row = first; row < last; row++)
				{
					const uint8_t *src = bitmap + (ptrdiff_t)row * pitch;
					if (d == 4)
					{
						uint8_t byte = src[x >> 1];
						count += Tables.bitCount[(x & 1) ? byte & 0x0F : byte >> 4];
					}
					else if (d == 8)
						count += Tables.bitCount[src[x]];
					else
						count += Tables.bitCount[src[2 * x]] + Tables.bitCount[src[2 * x + 1]];
				}
				int level;
				if (plane->kind == 6)
					level = d == 4 ? count : d == 8 ? count / 4 : count / 16;
				else if (d == 4)
					level = count * 4;
				else
					level = count > 255 ? 255 : count;
				line[x] = (uint8_t)level;
			}
			continue;
		}
		const uint8_t *src = bitmap + (ptrdiff_t)y * pitch;
		for (int x = 0; x < width; x++)
		{
			uint8_t value;
			switch (kind)
			{
			case 0:
				value = (uint8_t)((src[x >> 3] >> (7 - (x & 7))) & 1);
				break;
			case 5:
				value = src[x] != 0;
				break;
			case 4:
			{
				uint8_t nibble = (uint8_t)((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
				value = plane->kind == 7 ? Tables.level16To65[nibble] : Tables.level16To17[nibble];
				break;
			}
			case 7:
				value = plane->kind == 7 ? src[x] : (uint8_t)(src[x] / 4);
				break;
			case 8:
				value = plane->kind == 8 ? src[x] : Tables.level256To17[src[x]];
				break;
			default:
				value = src[x] > 16 ? 16 : src[x];
				break;
			}
			line[x] = value;
		}
	}
}

// Texture cache pixels of every level of a kind.
struct LevelTable
{
	uint32_t value[256];
	int full;
};

void BuildLevelTable(const FontRecord *font, int levelKind, LevelTable *table)
{
	const ColorData *format = &font->cacheImage.Color;
	int paletteLevels = format->BytesPerPixel == 1 ? format->MaxPaletteIndex + 1 : 0;
	int kind = levelKind == 0 ? 0 : levelKind;
	table->full = levelKind == 0 ? 1 : levelKind == 6 ? 16 : levelKind == 7 ? 64 : 255;
	for (int level = 0; level <= table->full; level++)
		table->value[level] = Font_ConvertCoverage(format, paletteLevels, font->premultipliedCache, kind, level);
}

uint8_t *CacheImagePixel(FontRecord *font, int x, int y)
{
	const BaseImageRecord &image = font->cacheImage;
	return (uint8_t *)image.Pixels + (ptrdiff_t)y * image.Pitch + (ptrdiff_t)x * image.Color.BytesPerPixel;
}

// Fills a square of the cache image with one raw value.
void FillCacheSquare(FontRecord *font, int x, int y, int side, uint32_t value)
{
	int bytes = font->cacheImage.Color.BytesPerPixel;
	for (int row = 0; row < side; row++)
	{
		uint8_t *p = CacheImagePixel(font, x, y + row);
		for (int column = 0; column < side; column++, p += bytes)
			Image_StorePixelValue(p, bytes, value);
	}
}

// Spreads the coverage of the plane into an edge plane of (width + 2e) x
// (height + 2e): ink marks (level kind 0), or levels blended towards full
// (e + ((M - e) x L >> s)).
void SpreadEdge(const CoveragePlane &plane, const EdgeDisc &disc, uint8_t *edge, int edgePitch)
{
	int full = plane.kind == 0 ? 1 : plane.kind == 6 ? 16 : plane.kind == 7 ? 64 : 255;
	int shift = plane.kind == 6 ? 4 : plane.kind == 7 ? 6 : 8;
	for (int y = 0; y < plane.height; y++)
		for (int x = 0; x < plane.width; x++)
		{
			int level = plane.pixels[(size_t)y * plane.pitch + x];
			if (level == 0)
				continue;
			for (int dy = 0; dy < disc.side; dy++)
			{
				const uint8_t *mask = disc.mask + (ptrdiff_t)dy * disc.pitch;
				uint8_t *row = edge + (size_t)(y + dy) * edgePitch + x;
				for (int dx = 0; dx < disc.side; dx++)
				{
					if (mask[dx] == 0)
						continue;
					if (plane.kind == 0)
						row[dx] = 1;
					else
						row[dx] = (uint8_t)(row[dx] + (((full - row[dx]) * level) >> shift));
				}
			}
		}
}

// Writes the plane into a texture cache cell whose glyph starts at (x, y)
// of the cache image.
int WriteTextureCell(FontRecord *font, const CoveragePlane &plane, int x, int y)
{
	LevelTable table;
	BuildLevelTable(font, plane.kind, &table);
	int bytes = font->cacheImage.Color.BytesPerPixel;
	if (!Font_TypeHasEdge(font->fontType))
	{
		for (int row = 0; row < plane.height; row++)
		{
			uint8_t *p = CacheImagePixel(font, x, y + row);
			const uint8_t *src = plane.pixels + (size_t)row * plane.pitch;
			for (int column = 0; column < plane.width; column++, p += bytes)
				Image_StorePixelValue(p, bytes, table.value[src[column]]);
		}
		return 0;
	}

	EdgeDisc disc;
	if (GetEdgeDisc(font, &disc) != 0)
		return -1;
	int edge = font->edgeSize;
	int areaWidth = plane.width + 2 * edge, areaHeight = plane.height + 2 * edge;
	uint8_t *edgePlane = ReserveEdgePlane((uint32_t)(areaWidth * areaHeight));
	if (edgePlane == NULL)
		return -1;
	SpreadEdge(plane, disc, edgePlane, areaWidth);
	int half = font->cacheGridWidth;
	for (int row = 0; row < areaHeight; row++)
	{
		uint8_t *body = CacheImagePixel(font, x - edge, y - edge + row);
		uint8_t *outline = CacheImagePixel(font, x - edge + half, y - edge + row);
		for (int column = 0; column < areaWidth; column++, body += bytes, outline += bytes)
		{
			int by = row - edge, bx = column - edge;
			int level = by >= 0 && by < plane.height && bx >= 0 && bx < plane.width
			                ? plane.pixels[(size_t)by * plane.pitch + bx]
			                : 0;
			int edgeLevel = edgePlane[(size_t)row * areaWidth + column];
			// With 1-bit coverage a body pixel hides the edge under it.
			if (plane.kind == 0 && level != 0)
				edgeLevel = 0;
			Image_StorePixelValue(body, bytes, table.value[level]);
			Image_StorePixelValue(outline, bytes, table.value[edgeLevel]);
		}
	}
	return 0;
}

// Writes the plane into a memory cache cell whose glyph starts at (x, y).
int WriteMemoryCell(FontRecord *font, const CoveragePlane &plane, int x, int y)
{
	uint8_t *pixels = font->memoryCache.pixels;
	int pitch = font->memoryCache.pitch;
	bool edged = Font_TypeHasEdge(font->fontType);
	if (font->memoryCache.bitsPerPixel == 1)
	{
		for (int row = 0; row < plane.height; row++)
		{
			uint8_t *line = pixels + (size_t)(y + row) * pitch;
			const uint8_t *src = plane.pixels + (size_t)row * plane.pitch;
			for (int column = 0; column < plane.width; column++)
				if (src[column] != 0)
					line[(x + column) >> 3] |= (uint8_t)(0x80 >> ((x + column) & 7));
		}
		return 0;
	}
	if (!edged)
	{
		for (int row = 0; row < plane.height; row++)
		{
			uint8_t *line = pixels + (size_t)(y + row) * pitch + x;
			const uint8_t *src = plane.pixels + (size_t)row * plane.pitch;
			for (int column = 0; column < plane.width; column++)
				if (src[column] != 0)
					line[column] = (uint8_t)(src[column] - 1);
		}
		return 0;
	}

	EdgeDisc disc;
	if (GetEdgeDisc(font, &disc) != 0)
		return -1;
	int edge = font->edgeSize;
	for (int row = 0; row < plane.height; row++)
		for (int column = 0; column < plane.width; column++)
		{
			int level = plane.pixels[(size_t)row * plane.pitch + column];
			if (level == 0)
				continue;
			for (int dy = 0; dy < disc.side; dy++)
			{
				const uint8_t *mask = disc.mask + (ptrdiff_t)dy * disc.pitch;
				uint8_t *line = pixels + (size_t)(y - edge + row + dy) * pitch + (x - edge + column);
				for (int dx = 0; dx < disc.side; dx++)
				{
					if (mask[dx] == 0)
						continue;
					if (plane.kind == 0)
					{
						if (line[dx] != 1)
							line[dx] = 2;
					}
					else if ((line[dx] >> 4) < level - 1)
						line[dx] = (uint8_t)((line[dx] & 0x0F) | (level - 1) << 4);
				}
			}
		}
	for (int row = 0; row < plane.height; row++)
	{
		uint8_t *line = pixels + (size_t)(y + row) * pitch + x;
		const uint8_t *src = plane.pixels + (size_t)row * plane.pitch;
		for (int column = 0; column < plane.width; column++)
			if (src[column] != 0)
				line[column] = plane.kind == 0 ? 1 : (uint8_t)(line[column] | (src[column] - 1));
	}
	return 0;
}

// 1 when the font has the pixels of a cache to write into.
bool HasCachePixels(const FontRecord *font)
{
	return font->useTextureCache ? font->cacheImage.Pixels != NULL && font->workBuffer != NULL
	                             : font->memoryCache.pixels != NULL && font->workBuffer != NULL;
}

void MergeUpdateRect(FontRecord *font, int left, int top, int right, int bottom)
{
	int32_t *rect = font->updateRect;
	if (!font->updatePending)
	{
		rect[0] = left;
		rect[1] = top;
		rect[2] = right;
		rect[3] = bottom;
		font->updatePending = 1;
		return;
	}
	if (left < rect[0])
		rect[0] = left;
	if (top < rect[1])
		rect[1] = top;
	if (right > rect[2])
		rect[2] = right;
	if (bottom > rect[3])
		rect[3] = bottom;
}

} // namespace

int Font_StoreGlyph(FontRecord *font, GlyphCacheEntry *entry, uint32_t code, uint32_t variantCode, int blank,
                    int kind, const uint8_t *bitmap, int width, int rows, int pitch, int originX, int top,
                    int advance, int flag)
{
	bool pixels = HasCachePixels(font) && !blank && bitmap != NULL;
	if (pixels && !font->useTextureCache && !MemoryCacheTakes(font, ReducedKind(font, kind)))
		return -1;
	if (!Tables.built)
		BuildGlyphTables();

	// The glyph that lived in the cell goes.
	if (entry->inUse)
	{
		if (entry->codeMapSlot != NULL)
		{
			entry->codeMapSlot->present = 0;
			entry->codeMapSlot->entry = NULL;
		}
		else
			RemoveFromExtendedList(font, entry);
		entry->inUse = 0;
	}

	entry->charCode = code;
	entry->variantCode = variantCode;
	entry->kerningFirst = Font_FindKerningPairs(font, code, &entry->kerningCount);

	int d = KindSamplingFactor(kind);
	int edge = Font_TypeHasEdge(font->fontType) ? font->edgeSize : 0;
	if (blank || bitmap == NULL)
	{
		entry->drawOffsetX = entry->drawOffsetY = 0;
		entry->width = entry->height = 0;
		entry->advance = (int16_t)((advance + d / 4) / d + 2 * edge);
	}
	else
	{
		int remainder = top % d;
		int glyphWidth = (width + d - 1) / d;
		int glyphHeight = (rows + remainder + d - 1) / d;
		if (glyphHeight < 0)
			glyphHeight = 0;
		// A glyph larger than its cell is cut to the cell.
		int room = font->attributes.cellSize - (font->useTextureCache ? 1 : 0) - 2 * edge;
		if (room < 0)
			room = 0;
		if (pixels && glyphWidth > room)
			glyphWidth = room;
		if (pixels && glyphHeight > room)
			glyphHeight = room;
		entry->drawOffsetX = (int16_t)((originX + d / 4) / d);
		entry->width = (int16_t)(glyphWidth + 2 * edge);
		entry->advance = (int16_t)((advance + d / 4) / d + 2 * edge);
		entry->drawOffsetY = (int16_t)(top / d);
		entry->height = (int16_t)(glyphHeight + 2 * edge);

		if (pixels)
		{
			int cell = font->attributes.cellSize;
			int cellX = entry->cellColumn * cell, cellY = entry->cellRow * cell;
			if (font->useTextureCache)
			{
				bool edged = Font_TypeHasEdge(font->fontType);
				uint32_t empty = edged ? 0 : Font_CacheEmptyPixel(&font->cacheImage.Color, font->premultipliedCache);
				FillCacheSquare(font, cellX, cellY, cell, empty);
				if (edged)
					FillCacheSquare(font, cellX + font->cacheGridWidth, cellY, cell, 0);
			}
			else
				memset(font->memoryCache.pixels + (size_t)cellY * font->memoryCache.pitch, 0,
				       (size_t)cell * font->memoryCache.pitch);

			// Supersampled blocks are aligned to the line top: the first
			// block row starts `remainder` rows above the bitmap, and those
			// rows count as empty without being read.
			CoveragePlane plane;
			ReduceCoverage(font, kind, bitmap, pitch, glyphWidth, glyphHeight, rows, d > 1 ? remainder : 0, &plane);
			int place = font->useTextureCache ? 1 : 0;
			int x = cellX + place + edge, y = cellY + place + edge;
			int result = font->useTextureCache ? WriteTextureCell(font, plane, x, y) : WriteMemoryCell(font, plane, x, y);
			if (result == 0 && font->useTextureCache && flag)
				MergeUpdateRect(font, cellX, cellY, cellX + cell, cellY + cell);
		}
	}

	if (code <= 0xFFFF && variantCode == 0)
	{
		CodeMapSlot *slot = &font->codeMap[code];
		slot->present = 1;
		slot->entry = entry;
		entry->codeMapSlot = slot;
	}
	else
	{
		entry->codeMapSlot = NULL;
		if (font->extendedCount >= ZQ_FONT_EXTENDED_MAX)
		{
			font->extendedList[0]->inUse = 0;
			RemoveFromExtendedList(font, font->extendedList[0]);
		}
		font->extendedList[font->extendedCount++] = entry;
	}
	entry->inUse = 1;
	entry->isImage = 0;
	return 0;
}
