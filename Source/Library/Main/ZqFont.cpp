// ZqFont.cpp
// Font records, the glyph cache's geometry, pixel formats, bookkeeping and
// writer, the font data file reader, the built-in font, the font module
// with the default font, and string layout, measuring and drawing.

#include "ZqFont.h"

#include "ZqASyncLoad.h"
#include "ZqArchive_.h"
#include "ZqChar.h"
#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemory.h"
#include "Windows/ZqFontWin.h"
#include "Windows/ZqGraphicsWin.h"
#include "Windows/ZqSystemWin.h"
#include "Windows/ZqWindow.h"

#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

// The built-in font's data file and picture, made at build time from an
// installed font (tools/encode).
#include "ZqFontBuiltinData.h"

struct BuiltinSheetState
{
	int32_t textDecoded;  // the Base64 text has been decoded in place
	uint32_t codedSize;   // bytes of LZ stream at the start of the text
	uint8_t *image;       // the decoded picture file
	uint32_t imageSize;
};

BuiltinSheetState BuiltinSheet;

// The code of U+3000 in the WCHAR_T encoding (UTF-16 on this platform).
const uint32_t IdeographicSpaceCode = 0x3000;

// ---------------------------------------------------------------------------
// Font data limits: no character set has more codes than Unicode, and the
// kerning table of one font stays far below a million pairs. Sizes beyond
// these can only come from a damaged file.

const uint32_t FontDataGlyphLimit = 0x110000;
const uint32_t FontDataKerningLimit = 0x100000;
const uint32_t FontDataHeaderSizeV1 = sizeof(FontDataHeader);
const uint32_t FontDataVersion0Gap = 44; // the attributes' tail missing from version 0
const uint32_t FontDataGapOffset = 300;

const wchar_t FontDataShortMessage[] = L"フォントデータのヘッダーが途中で切れています\n";
const wchar_t FontDataBodyMessage[] = L"フォントデータのヘッダー部の圧縮データが壊れています\n";
const wchar_t FontDataImageAreaMessage[] = L"フォントデータのグリフイメージ領域の位置がデータの外を指しています\n";
const wchar_t FontDataGlyphCountMessage[] = L"フォントデータのグリフの数がデータの大きさと合いません\n";
const wchar_t FontDataKerningMessage[] = L"フォントデータのカーニングペアの数がデータの大きさと合いません\n";
const wchar_t FontDataWideCountMessage[] = L"フォントデータの拡張文字コードのグリフの数が正しくありません\n";
const wchar_t FontDataGlyphImageMessage[] = L"フォントデータの文字コード 0x%x のグリフイメージがデータの外を指しています\n";
const wchar_t FontDataGlyphCodedMessage[] = L"フォントデータの文字コード 0x%x のグリフイメージの圧縮データが壊れています\n";
const wchar_t FontDataMemoryMessage[] = L"フォントデータを格納するメモリの確保に失敗しました\n";

uint64_t AlignUp8(uint64_t value)
{
	return (value + 7) & ~(uint64_t)7;
}

// Bits per pixel of the images of a font data file.
int FontDataImageBitsPerPixel(const FontRecord *font)
{
	return font->glyphImageBits == 0 ? 1 : font->glyphImageBits;
}

uint32_t FontDataImageAreaSize(const FontRecord *font)
{
	return (uint32_t)font->fontDataFileSize - font->fontDataHeader->file.imageAreaOffset;
}

// Checks one directory entry's image against the image area; the decoded
// size of an LZ-coded image goes to *decodedSize. 0, or -1 (logged).
int CheckFontDataGlyph(const FontRecord *font, const FontDataGlyphEntry *glyph, const uint8_t *area,
                       uint32_t areaSize, uint32_t *decodedSize)
{
	*decodedSize = 0;
	if (glyph->width == 0 || glyph->height == 0)
		return 0;
	uint64_t rowNeeded = ((uint64_t)glyph->width * (uint64_t)FontDataImageBitsPerPixel(font) + 7) / 8;
	uint64_t bytes = (uint64_t)glyph->rowBytes * glyph->height;
	if (glyph->rowBytes < rowNeeded || glyph->imageOffset > areaSize)
	{
		Log_FormatUtf16(FontDataGlyphImageMessage, glyph->code);
		return -1;
	}
	uint32_t available = areaSize - glyph->imageOffset;
	if (glyph->compressed == 0)
	{
		if (bytes > available)
		{
			Log_FormatUtf16(FontDataGlyphImageMessage, glyph->code);
			return -1;
		}
		return 0;
	}
	uint32_t decoded = Archive_DecodeLz(area + glyph->imageOffset, available, NULL, 0);
	if (decoded == ZQ_ARCHIVE_DECODE_FAILED || decoded < bytes ||
	    decoded > font->fontDataHeader->file.decodeBufferSize)
	{
		Log_FormatUtf16(FontDataGlyphCodedMessage, glyph->code);
		return -1;
	}
	*decodedSize = decoded;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Font types.

int Font_IsValidType(FontTypeId type)
{
	switch (type)
	{
	case ZQ_FONTTYPE_NORMAL:
	case ZQ_FONTTYPE_EDGE:
	case ZQ_FONTTYPE_ANTIALIASING:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE:
	case ZQ_FONTTYPE_ANTIALIASING_4X4:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4:
	case ZQ_FONTTYPE_ANTIALIASING_8X8:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8:
	case ZQ_FONTTYPE_ANTIALIASING_16X16:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16:
		return 1;
	default:
		return 0;
	}
}

int Font_TypeSamplingFactor(FontTypeId type)
{
	switch ((type & ZQ_FONTTYPE_SAMPLING_MASK) >> 4)
	{
	case 1:
		return 4;
	case 2:
		return 8;
	case 3:
		return 16;
	default:
		return 1;
	}
}

const wchar_t *Font_TypeName(FontTypeId type)
{
	switch (type)
	{
	case ZQ_FONTTYPE_NORMAL:
		return L"ZQ_FONTTYPE_NORMAL";
	case ZQ_FONTTYPE_EDGE:
		return L"ZQ_FONTTYPE_EDGE";
	case ZQ_FONTTYPE_ANTIALIASING:
		return L"ZQ_FONTTYPE_ANTIALIASING";
	case ZQ_FONTTYPE_ANTIALIASING_EDGE:
		return L"ZQ_FONTTYPE_ANTIALIASING_EDGE";
	case ZQ_FONTTYPE_ANTIALIASING_4X4:
		return L"ZQ_FONTTYPE_ANTIALIASING_4X4";
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4:
		return L"ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4";
	case ZQ_FONTTYPE_ANTIALIASING_8X8:
		return L"ZQ_FONTTYPE_ANTIALIASING_8X8";
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8:
		return L"ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8";
	case ZQ_FONTTYPE_ANTIALIASING_16X16:
		return L"ZQ_FONTTYPE_ANTIALIASING_16X16";
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16:
		return L"ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16";
	default:
		return L"Null";
	}
}

int Font_InitHandleRecord(HandleHeader *record)
{
	FontRecord *font = (FontRecord *)record;
	font->platform = &font->platformState;
	font->cacheGraph = -1;
	font->edgeGraph = -1;
	return 0;
}

// ---------------------------------------------------------------------------
// Cache geometry.

int Font_SizeTextureCacheGrid(int cellSize, int edged, int cacheCharCount, int maxTextureSize, int screenWidth,
                              int screenHeight, FontCacheGrid *grid)
{
	if (cellSize < 1)
		return -1;
	int heightLimit = maxTextureSize < ZQ_FONT_TEXTURE_LIMIT ? maxTextureSize : ZQ_FONT_TEXTURE_LIMIT;
	int widthLimit = edged ? heightLimit / 2 : heightLimit;
	int64_t screenArea = (int64_t)screenWidth * screenHeight * 85 / 100;

	int width = 8, height = 8;
	int64_t cells = (int64_t)(width / cellSize) * (height / cellSize);
	while (cells < ZQ_FONT_CACHE_ENTRY_MAX)
	{
		bool grow = cacheCharCount > 0 ? cells < cacheCharCount : (int64_t)width * height < screenArea || cells < 10;
		if (!grow)
			break;
		if (width < widthLimit)
		{
			if (height < heightLimit && height < width)
				height *= 2;
			else
				width *= 2;
		}
		else if (height < heightLimit)
			height *= 2;
		else
			break;
		cells = (int64_t)(width / cellSize) * (height / cellSize);
	}
	if (cells > ZQ_FONT_CACHE_ENTRY_MAX)
		cells = ZQ_FONT_CACHE_ENTRY_MAX;
	if (cells < 1)
		return -1;
	grid->cellCount = (int32_t)cells;
	grid->width = width;
	grid->height = height;
	grid->rows = height / cellSize;
	return 0;
}

int Font_SizeMemoryCacheGrid(int cellSize, int cacheCharCount, FontCacheGrid *grid)
{
	if (cellSize < 1)
		return -1;
	int64_t cells = cacheCharCount;
	if (cells <= 0)
	{
		cells = 0x50000 / ((int64_t)cellSize * cellSize);
		if (cells < 20)
			cells = 20;
	}
	if (cells > ZQ_FONT_CACHE_ENTRY_MAX)
		cells = ZQ_FONT_CACHE_ENTRY_MAX;
	grid->cellCount = (int32_t)cells;
	grid->width = cellSize;
	grid->height = (int32_t)cells * cellSize;
	grid->rows = (int32_t)cells;
	return 0;
}

int Font_ApplyCacheGeometry(FontRecord *font, const FontCreateSettings *settings, const FontCacheEnvironment *env)
{
	int edged = Font_TypeHasEdge(font->fontType);
	int cellSize = font->attributes.cellSize;
	int height = font->attributes.height;
	if (edged)
	{
		cellSize += 2 * font->edgeSize;
		height += 2 * font->edgeSize;
	}
	cellSize = (cellSize + 7) & ~7;
	height = (height + 1) & ~1;
	if (cellSize < height)
		cellSize = height;
	if (cellSize < 1 || cellSize > 0xFFFF)
		return -1;
	font->attributes.cellSize = (uint16_t)cellSize;
	font->attributes.height = (uint16_t)height;

	font->useTextureCache = env->hardwareRendering && settings->memoryCacheOnly == 0 ? 1 : 0;
	font->textureColorBits =
		font->useTextureCache && Font_TypeIsAntialiased(font->fontType) && settings->force16BitTexture == 0 ? 32 : 16;
	font->premultipliedCache = settings->premultipliedCache;
	font->updatePending = 0;
	memset(font->updateRect, 0, sizeof(font->updateRect));

	FontCacheGrid grid;
	int result = font->useTextureCache
		? Font_SizeTextureCacheGrid(cellSize, edged, settings->cacheCharCount, env->maxTextureSize, env->screenWidth,
		                            env->screenHeight, &grid)
		: Font_SizeMemoryCacheGrid(cellSize, settings->cacheCharCount, &grid);
	if (result != 0)
		return -1;
	font->cellCount = grid.cellCount;
	font->cacheGridWidth = grid.width;
	font->cacheGridHeight = grid.height;
	font->cacheRows = grid.rows;
	return 0;
}

// ---------------------------------------------------------------------------
// Cache pixel formats.

namespace
{

bool IsPaletteFormat(const ColorData *format)
{
	return format->BytesPerPixel == 1 && format->ChannelCount == 0;
}

uint32_t PixelBitsMask(const ColorData *format)
{
	return format->BitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << format->BitsPerPixel) - 1;
}

// value moved so that a value of scaleBits bits fills the top of a channel.
uint32_t ShiftIntoChannel(uint32_t value, int channelShift, int channelWidth, int scaleBits)
{
	int shift = channelShift + channelWidth - scaleBits;
	uint64_t moved = shift >= 0 ? (uint64_t)value << shift : (uint64_t)value >> -shift;
	return (uint32_t)moved;
}

uint32_t Premultiplied(const ColorData *format, uint32_t value, int scaleBits)
{
	uint32_t pixel = 0;
	pixel |= ShiftIntoChannel(value, format->RShift, format->RWidth, scaleBits) & format->RMask;
	pixel |= ShiftIntoChannel(value, format->GShift, format->GWidth, scaleBits) & format->GMask;
	pixel |= ShiftIntoChannel(value, format->BShift, format->BWidth, scaleBits) & format->BMask;
	pixel |= ShiftIntoChannel(value, format->AShift, format->AWidth, scaleBits) & format->AMask;
	return pixel;
}

uint32_t ConvertToPalette(int levels, int kind, int level)
{
	bool sixteen = levels == 16;
	switch (kind)
	{
	case 0:
	case 5:
		return level != 0 ? (sixteen ? 15 : 255) : 0;
	case 6:
		return level == 0 ? 0 : sixteen ? level - 1 : level * 16 - 1;
	case 7:
		if (sixteen)
			return level < 5 ? 0 : level / 4 - 1;
		return level == 0 ? 0 : level * 4 - 1;
	default:
		return sixteen ? level / 16 : level;
	}
}

} // namespace

int Font_DefineCachePalette(ColorData *color, int levels, int premultiplied)
{
	Color_DefinePal8(color, 1);
	memset(color->Palette, 0, sizeof(color->Palette));
	for (int k = 0; k < levels && k < 256; k++)
	{
		uint8_t level = (uint8_t)(levels == 16 ? 17 * k : k);
		ColorPaletteEntry &entry = color->Palette[k];
		if (premultiplied)
			entry = {level, level, level, level};
		else
			entry = {255, 255, 255, level};
	}
	color->MaxPaletteIndex = levels - 1;
	return 0;
}

uint32_t Font_CacheEmptyPixel(const ColorData *format, int premultiplied)
{
	if (IsPaletteFormat(format) || premultiplied)
		return 0;
	return format->RMask | format->GMask | format->BMask;
}

uint32_t Font_ConvertCoverage(const ColorData *format, int paletteLevels, int premultiplied, int kind, int level)
{
	if (paletteLevels != 0)
		return ConvertToPalette(paletteLevels, kind, level);

	uint32_t white = format->RMask | format->GMask | format->BMask;
	uint32_t all = PixelBitsMask(format);
	int scaleBits = kind == 6 ? 4 : kind == 7 ? 6 : 8;
	int full = kind == 6 ? 16 : kind == 7 ? 64 : 255;
	if (kind == 0 || kind == 5)
		return level != 0 ? white | format->AMask : premultiplied ? 0 : white;

	if (premultiplied)
	{
		if (level == 0)
			return 0;
		if (level >= full && kind != 8)
			return all;
		return Premultiplied(format, (uint32_t)level, scaleBits);
	}
	switch (kind)
	{
	case 6:
		if (level == 0)
			return white;
		return (white | (ShiftIntoChannel((uint32_t)level, format->AShift, format->AWidth, 4) - 1)) & all;
	case 7:
		if (level == 0)
			return white;
		return white | ShiftIntoChannel((uint32_t)level - 1, format->AShift, format->AWidth, 6);
	default:
		return white | ShiftIntoChannel((uint32_t)level, format->AShift, format->AWidth, 8);
	}
}

// ---------------------------------------------------------------------------
// Cache bookkeeping.

int Font_InitGlyphCache(FontRecord *font)
{
	if (font->cellCount < 0 || font->cellCount > ZQ_FONT_CACHE_ENTRY_MAX ||
	    (font->cellCount > 0 && font->cacheRows <= 0))
		return -1;
	memset(font->codeMap, 0, sizeof(font->codeMap));
	memset(font->cacheEntries, 0, sizeof(font->cacheEntries));
	memset(font->extendedList, 0, sizeof(font->extendedList));
	font->extendedCount = 0;
	for (int32_t i = 0; i < font->cellCount; i++)
	{
		GlyphCacheEntry &entry = font->cacheEntries[i];
		entry.cellIndex = i;
		entry.cellColumn = i / font->cacheRows;
		entry.cellRow = i % font->cacheRows;
	}
	font->cacheEntries[font->cellCount].cellIndex = -1;
	font->nextCell = 0;
	return 0;
}

KerningPairEntry *Font_FindKerningPairs(const FontRecord *font, uint32_t code, int32_t *count)
{
	*count = 0;
	if (font->kerningPairs == NULL)
		return NULL;
	uint32_t total = font->attributes.kerningPairCount;
	for (uint32_t i = 0; i < total; i++)
	{
		if ((uint32_t)font->kerningPairs[i].first != code)
			continue;
		uint32_t end = i;
		while (end < total && (uint32_t)font->kerningPairs[end].first == code)
			end++;
		*count = (int32_t)(end - i);
		return &font->kerningPairs[i];
	}
	return NULL;
}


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

// A scratch block of the edge writer; it only grows.
uint8_t *EdgePlane;
uint32_t EdgePlaneSize;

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

GlyphCacheEntry *Font_FindCachedGlyph(FontRecord *font, uint32_t code, uint32_t variantCode)
{
	if (code <= 0xFFFF && variantCode == 0)
	{
		CodeMapSlot &slot = font->codeMap[code];
		return slot.present ? slot.entry : NULL;
	}
	for (int32_t i = 0; i < font->extendedCount; i++)
	{
		GlyphCacheEntry *entry = font->extendedList[i];
		if (entry->charCode == code && entry->variantCode == variantCode && entry->inUse)
			return entry;
	}
	return NULL;
}

uint32_t Font_GetIdeographicSpace(void)
{
	return IdeographicSpaceCode;
}

// ---------------------------------------------------------------------------
// Font data files.

int Font_ReadFontData(FontRecord *font, const void *image, uint32_t size, int edgeSize)
{
	const uint8_t *file = (const uint8_t *)image;
	if (file == NULL || size < 6 || memcmp(file, "FNTF", 4) != 0)
		return -1;
	FontDataFileHeader head;
	if (size < sizeof(head))
	{
		uint16_t version = (uint16_t)(file[4] | file[5] << 8);
		if (version <= 1)
			Log_AddTextUtf16(FontDataShortMessage);
		return -1;
	}
	memcpy(&head, file, sizeof(head));
	if (head.version > 1)
		return -1;

	// The header body: its LZ stream lies between the file header and the
	// image area, and holds at least the fixed fields and the directory.
	if (head.imageAreaOffset < sizeof(head) || head.imageAreaOffset > size)
	{
		Log_AddTextUtf16(FontDataImageAreaMessage);
		return -1;
	}
	const uint8_t *bodyStream = file + sizeof(head);
	uint32_t bodyStreamSize = head.imageAreaOffset - (uint32_t)sizeof(head);
	uint32_t bodySize = Archive_DecodeLz(bodyStream, bodyStreamSize, NULL, 0);
	if (bodySize == ZQ_ARCHIVE_DECODE_FAILED)
	{
		Log_AddTextUtf16(FontDataBodyMessage);
		return -1;
	}
	uint32_t gap = head.version == 0 ? FontDataVersion0Gap : 0;
	uint64_t fixedBody = FontDataHeaderSizeV1 - sizeof(head) - gap;
	if (head.glyphCount > FontDataGlyphLimit || head.wideGlyphCount > head.glyphCount ||
	    bodySize < fixedBody + 32ull * head.glyphCount ||
	    bodySize > fixedBody + 32ull * head.glyphCount + 16ull * FontDataKerningLimit)
	{
		Log_AddTextUtf16(FontDataGlyphCountMessage);
		return -1;
	}

	// The block: the file image, the header with its decoded body (and room
	// for the part a version 0 body lacks), the two code directories, and
	// the glyph decode buffer added once its size is known.
	uint64_t headerOffset = AlignUp8(size);
	uint64_t headerLength = sizeof(head) + (uint64_t)bodySize + gap;
	uint64_t codeOffset = AlignUp8(headerOffset + headerLength);
	uint64_t wideOffset = codeOffset + sizeof(FontDataGlyphEntry *) * (uint64_t)ZQ_FONT_CODE_MAP_SIZE;
	uint64_t decodeOffset = AlignUp8(wideOffset + sizeof(FontDataGlyphEntry *) * (uint64_t)head.wideGlyphCount);
	if (decodeOffset > 0x7FFFFFFF)
	{
		Log_AddTextUtf16(FontDataMemoryMessage);
		return -1;
	}
	uint8_t *block = (uint8_t *)Mem_Allocate((uint32_t)decodeOffset, __FILE__, __LINE__);
	if (block == NULL)
	{
		Log_AddTextUtf16(FontDataMemoryMessage);
		return -1;
	}
	memcpy(block, file, size);
	uint8_t *header = block + headerOffset;
	memcpy(header, &head, sizeof(head));
	if (Archive_DecodeLz(bodyStream, bodyStreamSize, header + sizeof(head), bodySize) != bodySize)
	{
		Mem_Free(block);
		Log_AddTextUtf16(FontDataBodyMessage);
		return -1;
	}
	if (gap != 0)
	{
		memmove(header + FontDataGapOffset + gap, header + FontDataGapOffset,
		        (size_t)(headerLength - gap - FontDataGapOffset));
		memset(header + FontDataGapOffset, 0, gap);
	}

	font->isFontData = 1;
	font->fontDataBlock = block;
	font->fontDataFileSize = (int32_t)size;
	font->fontDataHeader = (FontDataHeader *)header;
	font->glyphDirectory = (FontDataGlyphEntry *)(header + FontDataHeaderSizeV1);
	FontDataHeader *data = font->fontDataHeader;
	uint64_t directoryEnd = FontDataHeaderSizeV1 + 32ull * head.glyphCount;
	uint32_t kerningCount = data->attributes.kerningPairCount;
	if (kerningCount > FontDataKerningLimit || directoryEnd + 16ull * kerningCount > headerLength)
	{
		Log_AddTextUtf16(FontDataKerningMessage);
		Font_ReleaseFontData(font);
		return -1;
	}
	font->kerningPairs = kerningCount > 0 ? (KerningPairEntry *)(header + directoryEnd) : NULL;

	switch (data->imageFormat)
	{
	case 0:
		font->glyphImageBits = 0;
		font->fontType = edgeSize > 0 ? ZQ_FONTTYPE_EDGE : ZQ_FONTTYPE_NORMAL;
		break;
	case 1:
		font->glyphImageBits = 4;
		font->fontType = edgeSize > 0 ? ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4 : ZQ_FONTTYPE_ANTIALIASING_4X4;
		break;
	case 2:
		font->glyphImageBits = 8;
		font->fontType = edgeSize > 0 ? ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8 : ZQ_FONTTYPE_ANTIALIASING_8X8;
		break;
	default:
		font->glyphImageBits = 0;
		font->fontType = ZQ_FONTTYPE_NORMAL;
		break;
	}

	// Every glyph's image must lie inside the image area, and the decode
	// buffer must hold every LZ-coded one.
	const uint8_t *area = block + head.imageAreaOffset;
	uint32_t areaSize = size - head.imageAreaOffset;
	uint32_t decodeSize = 0;
	uint32_t wideFound = 0;
	for (uint32_t i = 0; i < head.glyphCount; i++)
	{
		const FontDataGlyphEntry *glyph = &font->glyphDirectory[i];
		uint32_t decoded;
		if (CheckFontDataGlyph(font, glyph, area, areaSize, &decoded) != 0)
		{
			Font_ReleaseFontData(font);
			return -1;
		}
		if (decoded > decodeSize)
			decodeSize = decoded;
		if (glyph->code > 0xFFFF)
			wideFound++;
	}
	if (wideFound > head.wideGlyphCount)
	{
		Log_AddTextUtf16(FontDataWideCountMessage);
		Font_ReleaseFontData(font);
		return -1;
	}
	if (decodeSize > 0)
	{
		uint8_t *grown = decodeOffset + decodeSize > 0x7FFFFFFF
			? NULL
			: (uint8_t *)Mem_Reallocate(block, (uint32_t)(decodeOffset + decodeSize), __FILE__, __LINE__);
		if (grown == NULL)
		{
			Log_AddTextUtf16(FontDataMemoryMessage);
			Font_ReleaseFontData(font);
			return -1;
		}
		block = grown;
		font->fontDataBlock = block;
		font->fontDataHeader = (FontDataHeader *)(block + headerOffset);
		font->glyphDirectory = (FontDataGlyphEntry *)(block + headerOffset + FontDataHeaderSizeV1);
		font->kerningPairs = kerningCount > 0 ? (KerningPairEntry *)(block + headerOffset + directoryEnd) : NULL;
	}
	font->glyphImageBase = block + head.imageAreaOffset;
	font->glyphDecodeBuffer = decodeSize > 0 ? block + decodeOffset : NULL;
	font->glyphDecodeBufferSize = (int32_t)decodeSize;

	// The directories by code.
	font->codeDirectory = (FontDataGlyphEntry **)(block + codeOffset);
	font->wideCodeDirectory = (FontDataGlyphEntry **)(block + wideOffset);
	memset(font->codeDirectory, 0, sizeof(FontDataGlyphEntry *) * (size_t)ZQ_FONT_CODE_MAP_SIZE);
	font->wideCodeCount = 0;
	for (uint32_t i = 0; i < head.glyphCount; i++)
	{
		FontDataGlyphEntry *glyph = &font->glyphDirectory[i];
		if (glyph->code < 0x10000)
			font->codeDirectory[glyph->code] = glyph;
		else
			font->wideCodeDirectory[font->wideCodeCount++] = glyph;
	}

	// Attributes and names.
	data = font->fontDataHeader;
	font->attributes = data->attributes;
	font->edgeSize = edgeSize > 0 ? edgeSize : 0;
	font->spacing = 0;
	font->lineSpaceSet = 0;
	font->lineSpace = 0;
	font->charCodeFormatOverride = -1;
	data->faceName[127] = 0;
	if (ConvertText(data->faceName, -1, ZQ_TEXTENC_UTF16LE, font->faceName, (int)sizeof(font->faceName),
	                Text_WideEncoding()) == 0)
		font->faceName[0] = 0;
	if (ConvertText(font->faceName, -1, Text_WideEncoding(), font->faceNameChar, (int)sizeof(font->faceNameChar),
	                Text_CharEncoding()) == 0)
		font->faceNameChar[0] = 0;
	font->lostNotify = NULL;
	return 0;
}

void Font_ReleaseFontData(FontRecord *font)
{
	// A font data font's kerning table lies inside its block.
	if (font->fontDataBlock != NULL)
		font->kerningPairs = NULL;
	Mem_Free(font->fontDataBlock);
	font->fontDataBlock = NULL;
	font->fontDataFileSize = 0;
	font->fontDataHeader = NULL;
	font->glyphDirectory = NULL;
	font->glyphImageBase = NULL;
	font->codeDirectory = NULL;
	font->wideCodeDirectory = NULL;
	font->wideCodeCount = 0;
	font->glyphDecodeBuffer = NULL;
	font->glyphDecodeBufferSize = 0;
}

const FontDataGlyphEntry *Font_FindFontDataGlyph(const FontRecord *font, uint32_t code, uint32_t variantCode)
{
	if (font->fontDataBlock == NULL || variantCode != 0)
		return NULL;
	if (code < 0x10000)
		return font->codeDirectory[code];
	for (int32_t i = 0; i < font->wideCodeCount; i++)
		if (font->wideCodeDirectory[i]->code == code)
			return font->wideCodeDirectory[i];
	return NULL;
}

const uint8_t *Font_GetFontDataGlyphImage(FontRecord *font, const FontDataGlyphEntry *glyph)
{
	if (font->fontDataBlock == NULL || glyph == NULL || glyph->width == 0 || glyph->height == 0)
		return NULL;
	const uint8_t *source = font->glyphImageBase + glyph->imageOffset;
	if (glyph->compressed == 0)
		return source;
	uint32_t available = FontDataImageAreaSize(font) - glyph->imageOffset;
	if (Archive_DecodeLz(source, available, font->glyphDecodeBuffer, (uint64_t)font->glyphDecodeBufferSize) ==
	    ZQ_ARCHIVE_DECODE_FAILED)
	{
		Log_FormatUtf16(FontDataGlyphCodedMessage, glyph->code);
		return NULL;
	}
	return font->glyphDecodeBuffer;
}

// ---------------------------------------------------------------------------
// The built-in font.

const uint8_t *Font_GetBuiltinFontData(uint32_t *size)
{
	*size = (uint32_t)sizeof(FontBuiltinDataFile);
	return FontBuiltinDataFile;
}

int Font_PrepareBuiltinSheet(void)
{
	if (BuiltinSheet.image != NULL)
		return 0;
	if (!BuiltinSheet.textDecoded)
	{
		uint64_t length = strlen(FontBuiltinSheetText);
		uint32_t decoded = Archive_DecodeBase64(FontBuiltinSheetText, length, FontBuiltinSheetText, length);
		if (decoded == ZQ_ARCHIVE_DECODE_FAILED)
			return -1;
		BuiltinSheet.codedSize = decoded;
		BuiltinSheet.textDecoded = 1;
	}
	uint32_t size = Archive_DecodeLz(FontBuiltinSheetText, BuiltinSheet.codedSize, NULL, 0);
	if (size == ZQ_ARCHIVE_DECODE_FAILED)
		return -1;
	uint8_t *image = (uint8_t *)Mem_AllocZero(size, __FILE__, __LINE__);
	if (image == NULL)
		return -1;
	if (Archive_DecodeLz(FontBuiltinSheetText, BuiltinSheet.codedSize, image, size) != size)
	{
		Mem_Free(image);
		return -1;
	}
	BuiltinSheet.image = image;
	BuiltinSheet.imageSize = size;
	return 0;
}

const uint8_t *Font_GetBuiltinSheet(uint32_t *size)
{
	*size = BuiltinSheet.imageSize;
	return BuiltinSheet.image;
}

void Font_ReleaseBuiltinSheet(void)
{
	Mem_Free(BuiltinSheet.image);
	BuiltinSheet.image = NULL;
	BuiltinSheet.imageSize = 0;
}

// ---------------------------------------------------------------------------
// The module.

uint32_t FontTransparentColor = 0;

namespace
{

const int FontHandleMax = 256;
const int BuiltinGlyphCount = 128;
const int ScratchUnits = 1024;

struct FontModuleState
{
	int32_t started;
	// The default attributes, each with a flag for a value set before
	// start-up.
	wchar_t faceName[256];
	int32_t size = 16;
	int32_t thickness = 6;
	FontTypeId fontType = ZQ_FONTTYPE_NORMAL;
	int32_t charSet;
	int32_t edgeSize = 1;
	int32_t italic;
	int32_t spacing;
	int32_t lineSpace;
	int32_t lineSpaceSet;
	int32_t faceNamePending, sizePending, thicknessPending, typePending, charSetPending, edgeSizePending,
	    italicPending, spacingPending, lineSpacePending;
	int32_t charSetChanged;
	FontCreateSettings createSettings;
	int32_t defaultFont = -1;
	int32_t defaultIsBitmapFont;
	// The drawing pass of the entry points: 0 bodies and edges.
	int32_t drawPass;
	int32_t bitmapGlyphs[BuiltinGlyphCount];
	// The string renderer's arrays for strings up to 1024 units, and those
	// of Font_CacheString.
	uint32_t renderCodes[ScratchUnits];
	uint32_t renderVariants[ScratchUnits];
	uint32_t cacheCodes[ScratchUnits];
	uint32_t cacheVariants[ScratchUnits];
	uint32_t batchCodes[ScratchUnits];
	uint32_t batchVariants[ScratchUnits];
};

FontModuleState FontModule;

const wchar_t ReinitializeMessage[] = L"フォントの初期化を行います\n";
const wchar_t ReinitializeDoneMessage[] = L"フォントの初期化は正常に終了しました\n";
const wchar_t CacheImageMemoryMessage[] = L"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n";
const wchar_t CacheTextureMessage[] = L"テクスチャ文字キャッシュの作成に失敗しました\n";
const wchar_t MemoryCacheMessage[] = L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle";
const wchar_t WorkBufferMessage[] = L"フォントの作業用バッファの作成に失敗しました\n";
const wchar_t KeepImageMessage[] = L"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n";
const wchar_t BadHandleMessage[] = L"フォントハンドル値が異常です\n";

HandleTypeRecord *FontType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_FONT);
}

// The record of a live font without waiting for its loads.
FontRecord *FindFont(int32_t handle)
{
	return (FontRecord *)Handle_FindRecord(FontType(), handle);
}

// The TextEncodingId of a char set 1-7.
int CharSetEncoding(int charSet)
{
	static const int encodings[8] = {0xFFFF, 932, 949, 950, 936, 1252, 32764, 65001};
	return charSet >= 0 && charSet <= 7 ? encodings[charSet] : 0xFFFF;
}

// The disc image of an edge wider than 4 pixels.
int MakeEdgeStamp(FontRecord *font)
{
	int side = 2 * font->edgeSize + 1;
	if (Image_CreatePal8(side, side, &font->edgeStamp, 0) < 0)
		return -1;
	memset(font->edgeStamp.Color.Palette, 0, sizeof(font->edgeStamp.Color.Palette));
	font->edgeStamp.Color.Palette[1] = {255, 255, 255, 0};
	memset(font->edgeStamp.Pixels, 0, (size_t)font->edgeStamp.Pitch * side);
	Image_DrawCircle(&font->edgeStamp, font->edgeSize, font->edgeSize, font->edgeSize, 255, 255, 255, 255, 1);
	return 0;
}

// Ends a font's load (storing its result) and deletes it when it failed,
// under the type's lock.
void FinishFontLoad(int32_t handle, int result)
{
	HandleTypeRecord *type = FontType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *header = Handle_FindRecord(type, handle);
	if (header != NULL)
		header->AsyncLoadResult = result;
	Handle_EndAsyncLoad(handle);
	if (result < 0)
		Handle_Delete(handle, 0, 1);
	Thread_UnlockCriticalSection(&type->Lock);
}

// Queues a load item for a font; -1, with the item freed and the handle
// deleted, when it cannot be queued.
int QueueFontLoad(AsyncLoadItem *item, int32_t handle)
{
	HandleTypeRecord *type = FontType();
	if (item == NULL)
	{
		Handle_Delete(handle, 1, 0);
		return -1;
	}
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	if (Async_AddItem(item) < 0)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		Mem_Free(item);
		Handle_Delete(handle, 1, 0);
		return -1;
	}
	Handle_BeginAsyncLoad(handle, item->SlotIndex);
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

void WaitForFontLoad(int32_t handle, int async)
{
	if (!async && Handle_IsAsyncLoading(handle))
		Handle_WaitAsyncLoad(handle);
}

// Allocates a font handle (a given value is made free first).
int32_t AllocateFont(int32_t handle, int async)
{
	if (handle >= 0 && FindFont(handle) != NULL)
		Handle_Delete(handle, 0, 0);
	return Handle_Allocate(ZQ_HANDLETYPE_FONT, async, handle);
}

void RunCreateItem(AsyncLoadItem *item);
void RunLoadFontDataItem(AsyncLoadItem *item);

// The head both font items start with: the creation settings and the handle.
int PutItemHead(void *target, int *offset, const FontCreateSettings *settings, int32_t font)
{
	if (Async_PutBlock(target, offset, settings, (int)sizeof(*settings)) != 0)
		return -1;
	return Async_PutInt(target, offset, font);
}

int32_t GetItemHead(const AsyncLoadItem *item, int *offset, FontCreateSettings *settings)
{
	memcpy(settings, Async_GetBlock(item->Params, offset), sizeof(*settings));
	return Async_GetInt(item->Params, offset);
}

// Makes a font under a new handle, or under the given value: at once
// through setup(settings, font), or queued as a load item whose fields
// put(target, offset) packs after the head and whose process function is
// run. The font's handle, or -1.
template <typename Setup, typename Put>
int MakeFont(const FontCreateSettings *settings, int handle, int async, Setup setup, Put put,
             AsyncProcessFunction run)
{
	Window_WaitWhileInactive();
	int32_t font = AllocateFont(handle, 0);
	if (font < 0)
		return -1;
	FontCreateSettings given = settings != NULL ? *settings : FontModule.createSettings;
	if (!async)
	{
		if (setup(&given, font) < 0)
		{
			Handle_Delete(font, 0, 0);
			return -1;
		}
		return font;
	}
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) { return PutItemHead(target, offset, &given, font) == 0 && put(target, offset); },
	    run);
	return QueueFontLoad(item, font) < 0 ? -1 : font;
}

} // namespace

int Font_TerminateHandleRecord(HandleHeader *record)
{
	FontRecord *font = (FontRecord *)record;
	Font_TerminateHandlePlatform(font);
	Mem_Free(font->memoryCache.pixels);
	font->memoryCache.pixels = NULL;
	Mem_Free(font->workBuffer);
	font->workBuffer = NULL;
	if (font->edgeGraph >= 0)
		Handle_Delete(font->edgeGraph, 0, 0);
	if (font->cacheGraph >= 0)
		Handle_Delete(font->cacheGraph, 0, 0);
	font->edgeGraph = font->cacheGraph = -1;
	if (font->cacheImage.Pixels != NULL)
		Image_Release(&font->cacheImage);
	if (font->fontDataBlock == NULL)
		Mem_Free(font->kerningPairs);
	font->kerningPairs = NULL;
	Font_ReleaseFontData(font);
	if (font->edgeStamp.Pixels != NULL)
		Image_Release(&font->edgeStamp);
	if (font->lostNotify != NULL)
		*font->lostNotify = 1;
	return 0;
}

int Font_DumpHandle(HandleHeader *record)
{
	const FontRecord *font = (const FontRecord *)record;
	Log_FormatUtf16(font->isFontData ? L"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d Height:%d"
	                                 : L"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
	                (unsigned)record->Handle, font->faceName, Font_TypeName(font->fontType), font->attributes.size,
	                font->attributes.thickness, font->attributes.height);
	return 0;
}

// ---- Start and end ----------------------------------------------------------

namespace
{

int ReinitializeHandles(int keepNone)
{
	Log_AddTextUtf16(ReinitializeMessage);
	Log_IncreaseIndent();
	FontModuleState &m = FontModule;
	FontRecord *current = FindFont(m.defaultFont);
	wchar_t name[256];
	int size = m.size, thickness = m.thickness, type = m.fontType, charSet = m.charSet, edge = m.edgeSize,
	    italic = m.italic;
	Str_CopyBoundedW(name, 256, m.faceName);
	if (current != NULL && !m.defaultIsBitmapFont)
	{
		Str_CopyBoundedW(name, 256, current->faceName);
		size = current->attributes.size;
		thickness = current->attributes.thickness;
		type = current->fontType;
		charSet = current->attributes.charSet;
		edge = current->edgeSize;
		italic = current->attributes.italic;
	}
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_FONT, NULL);
	if (!keepNone)
	{
		m.defaultFont = CreateFontToHandle(&m.createSettings, name, size, thickness, type, charSet,
		                                   Font_TypeHasEdge(type) ? edge : -1, italic, -1, 0);
		m.defaultIsBitmapFont = 0;
		m.charSetChanged = 0;
		if (m.defaultFont >= 0)
		{
			Font_SetSpaceToHandle(m.spacing, m.defaultFont);
			if (m.lineSpaceSet)
				Font_SetLineSpaceToHandle(m.lineSpace, m.defaultFont);
			Handle_SetDeleteNotify(m.defaultFont, &m.defaultFont);
		}
	}
	Log_DecreaseIndent();
	Log_AddTextUtf16(ReinitializeDoneMessage);
	return 0;
}

} // namespace

int Font_InitializeSystem(void)
{
	FontModuleState &m = FontModule;
	if (m.started)
		return -1;
	if (Handle_RegisterType(ZQ_HANDLETYPE_FONT, (int)sizeof(FontRecord), FontHandleMax, Font_InitHandleRecord,
	                        Font_TerminateHandleRecord, Font_DumpHandle, L"Font") < 0)
		return -1;
	m.started = 1;
	if (!m.faceNamePending)
		m.faceName[0] = 0;
	if (!m.typePending)
		m.fontType = ZQ_FONTTYPE_NORMAL;
	if (!m.sizePending)
		m.size = 16;
	if (!m.thicknessPending)
		m.thickness = 6;
	if (!m.charSetPending)
	{
		m.charSet = Text_GetCharSet();
		m.charSetChanged = 1;
	}
	if (!m.edgeSizePending)
		m.edgeSize = 1;
	if (!m.italicPending)
		m.italic = 0;
	if (!m.spacingPending)
		m.spacing = 0;
	if (!m.lineSpacePending)
		m.lineSpaceSet = 0;
	m.faceNamePending = m.sizePending = m.thicknessPending = m.typePending = m.charSetPending = 0;
	m.edgeSizePending = m.italicPending = m.spacingPending = m.lineSpacePending = 0;
	BuildGlyphTables();
	m.defaultFont = -1;
	m.defaultIsBitmapFont = 0;
	ReinitializeHandles(0);
	return 0;
}

int Font_TerminateSystem(void)
{
	FontModuleState &m = FontModule;
	if (!m.started)
		return -1;
	ReinitializeHandles(1);
	Handle_UnregisterType(ZQ_HANDLETYPE_FONT);
	Font_ReleaseBuiltinSheet();
	for (int32_t &graph : m.bitmapGlyphs)
	{
		if (IsGraphHandleValid(graph))
			Handle_Delete(graph, 0, 0);
		graph = -1;
	}
	m.defaultFont = -1;
	m.defaultIsBitmapFont = 0;
	Mem_Free(EdgePlane);
	EdgePlane = NULL;
	EdgePlaneSize = 0;
	m.started = 0;
	return 0;
}

int Font_ResetAllHandles(void)
{
	return FontModule.started ? ReinitializeHandles(0) : -1;
}

int Font_RecreateAllHandles(void)
{
	if (!FontModule.started)
		return -1;
	HandleTypeRecord *type = FontType();
	if (type->Count == 0)
		return 0;
	int lowest = type->LowestIndex, highest = type->HighestIndex;
	for (int index = lowest; index <= highest; index++)
	{
		HandleHeader *header = type->Slots[index];
		if (header == NULL)
			continue;
		FontRecord *font = (FontRecord *)header;
		int32_t handle = header->Handle;
		bool wasDefault = handle == FontModule.defaultFont;
		int32_t format = font->charCodeFormatOverride, spacing = font->spacing, lineSpaceSet = font->lineSpaceSet,
		        lineSpace = font->lineSpace, edge = font->edgeSize;
		FontCreateSettings settings = FontModule.createSettings;
		settings.premultipliedCache = font->premultipliedCache;
		if (font->isFontData)
		{
			int size = font->fontDataFileSize;
			void *copy = Mem_Allocate((uint32_t)size, __FILE__, __LINE__);
			if (copy == NULL)
			{
				Log_AddTextUtf16(KeepImageMessage);
				continue;
			}
			memcpy(copy, font->fontDataBlock, (size_t)size);
			Handle_Delete(handle, 0, 0);
			Window_WaitWhileInactive();
			if (Handle_Allocate(ZQ_HANDLETYPE_FONT, 0, handle) != handle ||
			    Font_SetupFromFontData(&settings, handle, copy, size, edge, 0) < 0)
				Handle_Delete(handle, 0, 0);
			Mem_Free(copy);
		}
		else
		{
			wchar_t name[256];
			Str_CopyBoundedW(name, 256, font->faceName);
			int size = font->attributes.size, thickness = font->attributes.thickness, fontType = font->fontType,
			    charSet = font->attributes.charSet, italic = font->attributes.italic;
			Handle_Delete(handle, 0, 0);
			Window_WaitWhileInactive();
			if (Handle_Allocate(ZQ_HANDLETYPE_FONT, 0, handle) != handle ||
			    Font_SetupFromAttributes(&settings, handle, name, size, thickness, fontType, charSet, edge, italic, 0) <
			        0)
				Handle_Delete(handle, 0, 0);
		}
		Font_SetSpaceToHandle(spacing, handle);
		if (lineSpaceSet)
			Font_SetLineSpaceToHandle(lineSpace, handle);
		Font_SetCharCodeFormatToHandle(format, handle);
		// The default font keeps its value too.
		if (wasDefault && FindFont(handle) != NULL)
		{
			FontModule.defaultFont = handle;
			Handle_SetDeleteNotify(handle, &FontModule.defaultFont);
		}
	}
	return 0;
}

// ---- Creation -----------------------------------------------------------------

void Font_GetDefaultCreateParam(FontCreateSettings *settings)
{
	*settings = FontModule.createSettings;
}

int CreateFontToHandle(const FontCreateSettings *settings, const wchar_t *name, int size, int thickness,
                       int fontType, int charSet, int edgeSize, int italic, int handle, int async)
{
	return MakeFont(
	    settings, handle, async,
	    [&](const FontCreateSettings *given, int32_t font) {
		    return Font_SetupFromAttributes(given, font, name, size, thickness, fontType, charSet, edgeSize, italic,
		                                    0);
	    },
	    [&](void *target, int *offset) {
		    if (Async_PutString(target, offset, name != NULL ? name : L"") != 0)
			    return false;
		    const int32_t values[6] = {size, thickness, fontType, charSet, edgeSize, italic};
		    for (int32_t value : values)
			    Async_PutInt(target, offset, value);
		    return true;
	    },
	    RunCreateItem);
}

namespace
{

void RunCreateItem(AsyncLoadItem *item)
{
	int offset = 0;
	FontCreateSettings settings;
	int32_t font = GetItemHead(item, &offset, &settings);
	const wchar_t *name = Async_GetString(item->Params, &offset);
	int32_t values[6];
	for (int32_t &value : values)
		value = Async_GetInt(item->Params, &offset);
	int result = Font_SetupFromAttributes(&settings, font, name, values[0], values[1], values[2], values[3],
	                                      values[4], values[5], 1);
	FinishFontLoad(font, result);
}

} // namespace

int Font_SetupFromAttributes(const FontCreateSettings *settings, int handle, const wchar_t *name, int size,
                             int thickness, int fontType, int charSet, int edgeSize, int italic, int async)
{
	if (!Font_IsValidType(fontType))
		fontType = ZQ_FONTTYPE_NORMAL;
	int checkFace = 0;
	if ((uint32_t)charSet > 7)
	{
		charSet = Text_GetCharSet();
		checkFace = 1;
	}
	int charCodeFormat = charSet == 0 || checkFace ? 0xFFFF : CharSetEncoding(charSet);
	WaitForFontLoad(handle, async);
	FontRecord *font = FindFont(handle);
	if (font == NULL)
		return -1;
	// 8-bit screens draw no coverage: antialiased types lose their sampling.
	if (Screen_GetColorBits() == 8)
		fontType &= ZQ_FONTTYPE_EDGE_BIT;

	font->attributes.size = (uint16_t)(size < 0 ? 16 : size);
	font->attributes.thickness = (uint16_t)(thickness < 0 ? 6 : thickness);
	font->attributes.italic = (uint8_t)(italic != 0);
	font->attributes.charSet = (uint16_t)charSet;
	font->attributes.charCodeFormat = (uint16_t)charCodeFormat;
	font->fontType = fontType;
	font->edgeSize = Font_TypeHasEdge(fontType) ? (edgeSize < 0 ? 1 : edgeSize) : 0;
	font->spacing = 0;
	font->lineSpaceSet = 0;
	font->lineSpace = 0;
	font->charCodeFormatOverride = -1;
	font->lostNotify = NULL;
	font->isFontData = 0;
	font->faceName[0] = 0;
	if (name != NULL)
		Str_CopyBoundedW(font->faceName, 256, name);

	if (font->edgeSize > 4 && MakeEdgeStamp(font) < 0)
		return -1;
	if (Font_CreateFontObjectPlatform(settings, font, checkFace) < 0)
		return -1;
	if (ConvertText(font->faceName, -1, Text_WideEncoding(), font->faceNameChar, (int)sizeof(font->faceNameChar),
	                Text_CharEncoding()) == 0)
		font->faceNameChar[0] = 0;
	if (Font_SetupGlyphCache(settings, font, async) < 0)
	{
		Font_DeleteFontObjectPlatform(font);
		return -1;
	}
	return 0;
}

namespace
{

// The texture cache's image: the texture format of the cache, one or two
// halves wide, filled empty.
int CreateCacheImage(FontRecord *font)
{
	bool antialiased = Font_TypeIsAntialiased(font->fontType);
	const ColorData *format = GetTextureColorFormat(antialiased, !antialiased, font->textureColorBits == 32, 0);
	if (format == NULL)
		return -1;
	BaseImageRecord &image = font->cacheImage;
	memset(&image, 0, sizeof(image));
	image.Color = *format;
	image.Width = (Font_TypeHasEdge(font->fontType) ? 2 : 1) * font->cacheGridWidth;
	image.Height = font->cacheGridHeight;
	image.Pitch = image.Width * format->BytesPerPixel;
	uint64_t bytes = (uint64_t)image.Pitch * image.Height;
	image.Pixels = bytes > 0x7FFFFFFF ? NULL : Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
	if (image.Pixels == NULL)
	{
		memset(&image, 0, sizeof(image));
		Log_AddTextUtf16(CacheImageMemoryMessage);
		return -1;
	}
	uint32_t empty = Font_CacheEmptyPixel(format, font->premultipliedCache);
	for (int y = 0; y < image.Height; y++)
	{
		uint8_t *p = (uint8_t *)image.Pixels + (size_t)y * image.Pitch;
		for (int x = 0; x < image.Width; x++, p += format->BytesPerPixel)
			Image_StorePixelValue(p, format->BytesPerPixel, empty);
	}
	return 0;
}

} // namespace

int Font_SetupGlyphCache(const FontCreateSettings *settings, FontRecord *font, int async)
{
	FontCacheEnvironment env;
	env.hardwareRendering = GraphicsSystem.HardwareRendering;
	env.maxTextureSize = GraphicsSystem.TextureMaxWidth < GraphicsSystem.TextureMaxHeight
	                         ? GraphicsSystem.TextureMaxWidth
	                         : GraphicsSystem.TextureMaxHeight;
	Screen_GetMainSize(&env.screenWidth, &env.screenHeight);
	if (Font_ApplyCacheGeometry(font, settings, &env) < 0)
		return -1;

	if (font->useTextureCache)
	{
		if (CreateCacheImage(font) < 0)
			return -1;
		font->cacheLost = 1;
		if (Font_RefreshCacheTexture(font, async) < 0)
		{
			Log_AddTextUtf16(CacheTextureMessage);
			font->useTextureCache = 0;
			Image_Release(&font->cacheImage);
			FontCacheGrid grid;
			if (Font_SizeMemoryCacheGrid(font->attributes.cellSize, settings->cacheCharCount, &grid) < 0)
				return -1;
			font->cellCount = grid.cellCount;
			font->cacheGridWidth = grid.width;
			font->cacheGridHeight = grid.height;
			font->cacheRows = grid.rows;
		}
	}
	int cell = font->attributes.cellSize;
	if (!font->useTextureCache)
	{
		font->memoryCache.bitsPerPixel = font->fontType == ZQ_FONTTYPE_NORMAL ? 1 : 8;
		font->memoryCache.pitch = (font->memoryCache.bitsPerPixel * cell + 7) / 8;
		// Eight bytes of slack: the writer reads a glyph row 8 bytes at a time.
		uint64_t bytes = (uint64_t)font->cacheGridHeight * font->memoryCache.pitch + 8;
		font->memoryCache.pixels =
		    bytes > 0x7FFFFFFF ? NULL : (uint8_t *)Mem_AllocZero((uint32_t)bytes, __FILE__, __LINE__);
		if (font->memoryCache.pixels == NULL)
		{
			Log_AddLineUtf16(MemoryCacheMessage);
			return -1;
		}
	}
	font->workBufferSize = (cell + 4) * (cell + 4);
	font->workBuffer = (uint8_t *)Mem_Allocate((uint32_t)font->workBufferSize, __FILE__, __LINE__);
	if (font->workBuffer == NULL)
	{
		Log_AddTextUtf16(WorkBufferMessage);
		return -1;
	}
	if (Font_SetupTextOutSurfacePlatform(settings, font, async) < 0)
		return -1;
	return Font_InitGlyphCache(font);
}

int Font_RefreshCacheTexture(FontRecord *font, int async)
{
	if (!font->cacheLost)
		return 0;
	font->cacheLost = 0;
	bool antialiased = Font_TypeIsAntialiased(font->fontType);
	GraphSetupParams setup;
	if (antialiased)
		Graph_InitSetupParams(&setup, font->textureColorBits, 1, 0);
	else
		Graph_InitSetupParams(&setup, 16, 0, 1);
	setup.NoAlphaCompanion = 1;
	setup.ExactSize = 1;
	setup.KeepOnModeChange = 1;
	int keep = GetDeleteGraphsOnModeChange();
	SetDeleteGraphsOnModeChange(0);
	int width = font->cacheGridWidth, height = font->cacheGridHeight;
	bool edged = Font_TypeHasEdge(font->fontType);
	font->cacheGraph = CreateBlankGraph_WithParams(&setup, (edged ? 2 : 1) * width, height, 0, 0, 0, 0, async);
	font->edgeGraph = -1;
	if (edged && font->cacheGraph >= 0)
		font->edgeGraph = CreateDerivedGraph_WithParams(0, width, (float)width, 0, 0.0f, width, (float)width, height,
		                                                (float)height, font->cacheGraph, async);
	SetDeleteGraphsOnModeChange(keep);
	if (font->cacheGraph < 0 || (edged && font->edgeGraph < 0))
	{
		if (font->cacheGraph >= 0)
			Handle_Delete(font->cacheGraph, 0, 0);
		font->cacheGraph = -1;
		return -1;
	}
	SetGraphLostNotifyFlag(font->cacheGraph, &font->cacheLost);
	int textureWidth = 0, textureHeight = 0;
	if (GetGraphTextureExtent(font->cacheGraph, &textureWidth, &textureHeight) < 0 || textureWidth <= 0 ||
	    textureHeight <= 0)
		GetGraphExtent(font->cacheGraph, &textureWidth, &textureHeight);
	font->textureWidth = textureWidth;
	font->textureHeight = textureHeight;
	font->textureWidthInverse = textureWidth > 0 ? 1.0f / (float)textureWidth : 0.0f;
	font->textureHeightInverse = textureHeight > 0 ? 1.0f / (float)textureHeight : 0.0f;
	return Font_InitGlyphCache(font);
}

// ---- Font data fonts ------------------------------------------------------------

int Font_LoadFontDataFromMemory(const FontCreateSettings *settings, const void *image, int size, int edgeSize,
                                int handle, int async)
{
	if (edgeSize < 0)
		edgeSize = 0;
	return MakeFont(
	    settings, handle, async,
	    [&](const FontCreateSettings *given, int32_t font) {
		    return Font_SetupFromFontData(given, font, image, size, edgeSize, 0);
	    },
	    [&](void *target, int *offset) {
		    Async_PutInt64(target, offset, (uint32_t)(uintptr_t)image, (uint32_t)((uint64_t)(uintptr_t)image >> 32));
		    Async_PutInt(target, offset, size);
		    Async_PutInt(target, offset, edgeSize);
		    return true;
	    },
	    RunLoadFontDataItem);
}

namespace
{

void RunLoadFontDataItem(AsyncLoadItem *item)
{
	int offset = 0;
	FontCreateSettings settings;
	int32_t font = GetItemHead(item, &offset, &settings);
	const void *image = (const void *)(uintptr_t)(uint64_t)Async_GetInt64(item->Params, &offset);
	int size = Async_GetInt(item->Params, &offset);
	int edgeSize = Async_GetInt(item->Params, &offset);
	FinishFontLoad(font, Font_SetupFromFontData(&settings, font, image, size, edgeSize, 1));
}

} // namespace

int Font_SetupFromFontData(const FontCreateSettings *settings, int handle, const void *image, int size,
                           int edgeSize, int async)
{
	WaitForFontLoad(handle, async);
	FontRecord *font = FindFont(handle);
	if (font == NULL || image == NULL || size < 0)
		return -1;
	if (edgeSize < 0)
		edgeSize = 0;
	if (Font_ReadFontData(font, image, (uint32_t)size, edgeSize) < 0)
		return -1;
	if ((font->edgeSize > 4 && MakeEdgeStamp(font) < 0) || Font_CreateFontObjectPlatform(settings, font, 0) < 0 ||
	    Font_SetupGlyphCache(settings, font, async) < 0)
	{
		Font_DeleteFontObjectPlatform(font);
		Font_ReleaseFontData(font);
		return -1;
	}
	return 0;
}

// ---- The default font -------------------------------------------------------------

namespace
{

// The built-in font: the attribute-only font data file with the 128 glyph
// graphs of the picture as image glyphs.
int SetupBuiltinFont(void)
{
	FontModuleState &m = FontModule;
	uint32_t dataSize;
	const uint8_t *data = Font_GetBuiltinFontData(&dataSize);
	m.defaultFont = Font_LoadFontDataFromMemory(&m.createSettings, data, (int)dataSize, 0, -1, Async_IsLoadEnabled());
	if (Font_PrepareBuiltinSheet() < 0)
		return -1;
	if (!IsGraphHandleValid(m.bitmapGlyphs[0]))
	{
		int keep = GetDeleteGraphsOnModeChange();
		int red = 0, green = 0, blue = 0;
		GetTransparentColor(&red, &green, &blue);
		SetTransparentColor(255, 0, 255);
		SetDeleteGraphsOnModeChange(0);
		uint32_t sheetSize;
		const uint8_t *sheet = Font_GetBuiltinSheet(&sheetSize);
		int result = CreateDividedGraphsFromMemory(sheet, (int)sheetSize, BuiltinGlyphCount, 16, 8, 8, 16,
		                                           m.bitmapGlyphs, 1, 0, NULL, 0);
		SetTransparentColor(red, green, blue);
		if (result == 0)
			for (int32_t &graph : m.bitmapGlyphs)
				Handle_SetDeleteNotify(graph, &graph);
		SetDeleteGraphsOnModeChange(keep);
	}
	for (int code = 0; code < BuiltinGlyphCount; code++)
	{
		const char text[2] = {(char)code, 0};
		Font_AddImageGlyph(m.defaultFont, text, m.bitmapGlyphs[code], 0, 0, 8);
	}
	m.defaultIsBitmapFont = 1;
	if (m.defaultFont >= 0)
		Handle_SetDeleteNotify(m.defaultFont, &m.defaultFont);
	return 0;
}

// 1 when the default font still has the default attributes.
bool DefaultFontIsCurrent(const FontRecord *font)
{
	const FontModuleState &m = FontModule;
	if (m.faceName[0] != 0 && Str_CompareW(m.faceName, font->faceName) != 0)
		return false;
	return m.fontType == font->fontType && m.size == font->attributes.size &&
	       m.thickness == font->attributes.thickness && m.charSetChanged == 0 &&
	       (!Font_TypeHasEdge(m.fontType) || m.edgeSize == font->edgeSize) && m.italic == font->attributes.italic;
}

} // namespace

int Font_RefreshDefaultFont(void)
{
	FontModuleState &m = FontModule;
	if (!m.started)
		return -1;
	FontRecord *current = FindFont(m.defaultFont);
	if (current != NULL)
	{
		if (m.defaultIsBitmapFont && IsGraphHandleValid(m.bitmapGlyphs[0]))
			return 0;
		if (!m.defaultIsBitmapFont && DefaultFontIsCurrent(current))
			return 0;
		Handle_Delete(m.defaultFont, 0, 0);
		m.defaultFont = -1;
	}

	Window_WaitWhileInactive();
	int32_t font = Handle_Allocate(ZQ_HANDLETYPE_FONT, 0, -1);
	if (font >= 0 &&
	    Font_SetupFromAttributes(&m.createSettings, font, m.faceName, m.size, m.thickness, m.fontType, m.charSet,
	                             Font_TypeHasEdge(m.fontType) ? m.edgeSize : -1, m.italic, 0) < 0)
	{
		Handle_Delete(font, 0, 0);
		font = -1;
	}
	m.defaultFont = font;
	m.charSetChanged = 0;
	if (font < 0)
		return SetupBuiltinFont();
	m.defaultIsBitmapFont = 0;
	Font_SetSpaceToHandle(m.spacing, font);
	if (m.lineSpaceSet)
		Font_SetLineSpaceToHandle(m.lineSpace, font);
	Handle_SetDeleteNotify(font, &m.defaultFont);
	return 0;
}

int Font_IsDefaultBitmapFont(void)
{
	return FontModule.defaultIsBitmapFont;
}

int Font_SetDefaultState(const wchar_t *name, int size, int thickness, int fontType, int charSet, int edgeSize,
                         int italic)
{
	FontModuleState &m = FontModule;
	if (fontType < 0)
		fontType = ZQ_FONTTYPE_NORMAL;
	if (edgeSize > 1)
		fontType |= ZQ_FONTTYPE_EDGE_BIT;
	if (!Font_IsValidType(fontType))
		fontType = ZQ_FONTTYPE_NORMAL;
	m.faceName[0] = 0;
	if (name != NULL)
		Str_CopyBoundedW(m.faceName, 256, name);
	m.fontType = fontType;
	m.size = size < 0 ? 16 : size;
	m.thickness = thickness < 0 ? 6 : thickness;
	if (charSet != m.charSet)
	{
		m.charSet = charSet;
		m.charSetChanged = 1;
	}
	m.edgeSize = edgeSize < 0 ? 1 : edgeSize;
	m.italic = italic;
	if (m.started)
		return Font_RefreshDefaultFont() < 0 ? -1 : 0;
	m.faceNamePending = m.typePending = m.sizePending = m.thicknessPending = m.charSetPending = 1;
	m.edgeSizePending = m.italicPending = 1;
	return 0;
}

int Font_SetDefaultSize(int size)
{
	FontModuleState &m = FontModule;
	// Any negative size means the standard one; a stored negative size
	// would never match a font and remake the default font on every use.
	m.size = size < 0 ? 16 : size;
	if (m.started)
		return Font_RefreshDefaultFont() < 0 ? -1 : 0;
	m.sizePending = 1;
	return 0;
}

int Font_SetDefaultSpace(int spacing)
{
	FontModuleState &m = FontModule;
	if (!m.started)
	{
		m.spacing = spacing;
		m.spacingPending = 1;
		return 0;
	}
	Font_RefreshDefaultFont();
	m.spacing = spacing;
	Font_SetSpaceToHandle(spacing, m.defaultFont);
	return 0;
}

int Font_GetDefaultHandle(void)
{
	if (!FontModule.started)
		return -1;
	Font_RefreshDefaultFont();
	return FontModule.defaultFont;
}

// ---- Per handle -----------------------------------------------------------------------

FontRecord *Font_GetRecord(int handle)
{
	if (handle == -2)
	{
		if (!FontModule.started)
			return NULL;
		Font_RefreshDefaultFont();
		handle = FontModule.defaultFont;
	}
	HandleTypeRecord *type = FontType();
	HandleHeader *header = Handle_FindRecord(type, handle);
	if (header == NULL)
		return NULL;
	if (header->AsyncLoadCount != 0)
	{
		if (!Async_IsMainThread())
			return NULL;
		if (header->AsyncLoadCount == 1 && header->AsyncItemNumber >= 0)
			Async_FinishItemNow(header->AsyncItemNumber);
		if (Handle_FindRecord(type, handle) == header && header->AsyncLoadCount != 0)
			Handle_WaitAsyncLoad(handle);
		header = Handle_FindRecord(type, handle);
		if (header == NULL || header->AsyncLoadCount != 0)
			return NULL;
	}
	return header->InDeferredList ? NULL : (FontRecord *)header;
}

int Font_IsHandleValid(int handle)
{
	return Font_GetRecord(handle) != NULL ? 1 : 0;
}

int Font_GetSizeToHandle(int handle)
{
	FontRecord *font = Font_GetRecord(handle);
	return font != NULL ? font->attributes.size : -1;
}

int Font_GetSpaceToHandle(int handle)
{
	FontRecord *font = Font_GetRecord(handle);
	return font != NULL ? font->spacing : -1;
}

int Font_GetStateToHandle(wchar_t *name, int *size, int *thickness, int handle, int *fontType, int *charSet,
                          int *edgeSize, int *italic)
{
	FontRecord *font = Font_GetRecord(handle);
	if (font == NULL)
		return -1;
	if (name != NULL)
		Str_CopyBoundedW(name, 256, font->faceName);
	if (size != NULL)
		*size = font->attributes.size;
	if (thickness != NULL)
		*thickness = font->attributes.thickness;
	if (fontType != NULL)
		*fontType = font->fontType;
	if (charSet != NULL)
		*charSet = font->attributes.charSet;
	if (edgeSize != NULL)
		*edgeSize = font->edgeSize;
	if (italic != NULL)
		*italic = font->attributes.italic;
	return 0;
}

int Font_GetCharCodeFormat(int handle)
{
	FontRecord *font = handle == -2 ? NULL : Font_GetRecord(handle);
	if (font == NULL)
		return -1;
	if (font->charCodeFormatOverride >= 0)
		return font->charCodeFormatOverride;
	if (font->attributes.charCodeFormat != 0xFFFF)
		return font->attributes.charCodeFormat;
	return Text_CharEncoding();
}

int Font_SetCharCodeFormatToHandle(int format, int handle)
{
	FontRecord *font = Font_GetRecord(handle);
	if (font == NULL)
		return -1;
	font->charCodeFormatOverride = format;
	return 0;
}

int Font_SetSpaceToHandle(int spacing, int handle)
{
	FontRecord *font = Font_GetRecord(handle);
	if (font == NULL)
		return -1;
	font->spacing = spacing;
	return 0;
}

int Font_SetLineSpaceToHandle(int lineSpace, int handle)
{
	FontRecord *font = Font_GetRecord(handle);
	if (font == NULL)
		return -1;
	font->lineSpace = lineSpace;
	font->lineSpaceSet = 1;
	return 0;
}

int Font_SetLostNotifyFlag(int handle, int32_t *flag)
{
	FontRecord *font = Font_GetRecord(handle);
	if (font == NULL)
		return -1;
	font->lostNotify = flag;
	if (flag != NULL)
		*flag = 0;
	return 0;
}

int Font_AddImageGlyph(int handle, const char *text, int graph, int drawOffsetX, int drawOffsetY, int advance)
{
	if (handle == -2)
		handle = Font_GetDefaultHandle();
	int format = Font_GetCharCodeFormat(handle);
	if (format < 0 || text == NULL)
		return -1;
	// The first character only.
	wchar_t wide[8] = {};
	int bytes = CharByteCount(text, format);
	int unit = CodeUnitSize(format);
	if (bytes > 0 && unit > 0)
		ConvertText(text, bytes / unit, format, wide, (int)sizeof(wide), Text_WideEncoding());
	return Font_AddImageGlyphW(handle, wide, graph, drawOffsetX, drawOffsetY, advance);
}

int Font_AddImageGlyphW(int handle, const wchar_t *text, int graph, int drawOffsetX, int drawOffsetY, int advance)
{
	FontRecord *font = Font_GetRecord(handle);
	if (font == NULL || text == NULL)
		return -1;
	int bytes;
	uint32_t code = Font_ReadWideCharCode(text, ZQ_TEXTENC_UTF16LE, &bytes);
	GlyphCacheEntry *entry = NULL;
	for (int32_t i = 0; i < font->imageGlyphCount; i++)
		if (font->imageGlyphs[i].charCode == code)
		{
			entry = &font->imageGlyphs[i];
			break;
		}
	if (entry == NULL)
	{
		if (font->imageGlyphCount >= ZQ_FONT_IMAGE_GLYPH_MAX)
			return -1;
		entry = &font->imageGlyphs[font->imageGlyphCount++];
	}
	int width = 0, height = 0;
	GetGraphExtent(graph, &width, &height);
	memset(entry, 0, sizeof(*entry));
	entry->charCode = code;
	entry->drawOffsetX = (int16_t)drawOffsetX;
	entry->drawOffsetY = (int16_t)drawOffsetY;
	entry->advance = (int16_t)advance;
	entry->inUse = 1;
	entry->isImage = 1;
	entry->width = (int16_t)width;
	entry->height = (int16_t)height;
	entry->cellIndex = graph;
	entry->codeMapSlot = NULL;
	return 0;
}

// ---- Filling the cache -------------------------------------------------------------------

uint32_t Font_ReadWideCharCode(const void *text, int encoding, int *bytesUsed)
{
	const uint8_t *p = (const uint8_t *)text;
	bool little = encoding == ZQ_TEXTENC_UTF16LE;
	uint32_t unit = little ? (uint32_t)(p[0] | p[1] << 8) : (uint32_t)(p[1] | p[0] << 8);
	if (unit == 0 || (unit & 0xFC00) != 0xD800)
	{
		*bytesUsed = 2;
		return unit;
	}
	uint32_t next = little ? (uint32_t)(p[2] | p[3] << 8) : (uint32_t)(p[3] | p[2] << 8);
	*bytesUsed = 4;
	return (((unit & 0x3FF) << 10) | (next & 0x3FF)) + 0x10000;
}

GlyphCacheEntry *Font_AddGlyphsToCache(int count, const uint32_t *codes, const uint32_t *variantCodes,
                                       FontRecord *font, int flag)
{
	if (font->cellCount <= 0)
		return NULL;
	if (font->useTextureCache)
	{
		if (!Draw_HardwareDeviceExists())
			return NULL;
		if (font->cacheLost && Font_RefreshCacheTexture(font, 0) < 0)
			return NULL;
	}
	if (!font->isFontData && Font_BeginGlyphBatchPlatform(font) < 0)
		return NULL;
	GlyphCacheEntry *result = NULL;
	for (int i = 0; i < count; i++)
	{
		uint32_t code = codes[i], variant = variantCodes != NULL ? variantCodes[i] : 0;
		GlyphCacheEntry *entry = &font->cacheEntries[font->nextCell];
		int stored;
		if (font->isFontData)
		{
			const FontDataGlyphEntry *glyph = Font_FindFontDataGlyph(font, code, variant);
			const uint8_t *image = glyph != NULL ? Font_GetFontDataGlyphImage(font, glyph) : NULL;
			if (glyph == NULL || (image == NULL && glyph->width != 0 && glyph->height != 0))
				stored = -1;
			else
				stored = Font_StoreGlyph(font, entry, code, 0, image == NULL, font->glyphImageBits, image,
				                         glyph->width, glyph->height, (int)glyph->rowBytes, glyph->drawOffsetX,
				                         glyph->drawOffsetY, glyph->advance, flag);
		}
		else
			stored = Font_RenderGlyphPlatform(font, entry, code, variant, flag);
		if (stored < 0)
		{
			result = NULL;
			continue;
		}
		font->nextCell = (font->nextCell + 1) % font->cellCount;
		result = entry;
	}
	Font_FlushCacheUpdate(font);
	if (!font->isFontData && Font_EndGlyphBatchPlatform(font) < 0)
		return NULL;
	return result;
}

int Font_FlushCacheUpdate(FontRecord *font)
{
	if (!font->updatePending)
		return 0;
	font->updatePending = 0;
	if (font->cacheGraph < 0 || font->cacheImage.Pixels == NULL)
		return 0;
	RECT rect = {font->updateRect[0], font->updateRect[1], font->updateRect[2], font->updateRect[3]};
	TransferBaseImageRectToGraph(&font->cacheImage, NULL, &rect, rect.left, rect.top, font->cacheGraph, 0, 0);
	if (Font_TypeHasEdge(font->fontType))
	{
		int half = font->cacheImage.Width / 2;
		RECT edge = {rect.left + half, rect.top, rect.right + half, rect.bottom};
		TransferBaseImageRectToGraph(&font->cacheImage, NULL, &edge, edge.left, edge.top, font->cacheGraph, 0, 0);
	}
	return 0;
}

namespace
{

bool IsVariationSelector(uint32_t code)
{
	return code >= 0xE0100 && code <= 0xE01EF;
}

bool IsImageGlyph(const FontRecord *font, uint32_t code, uint32_t variant)
{
	for (int32_t i = 0; i < font->imageGlyphCount; i++)
		if (font->imageGlyphs[i].charCode == code && font->imageGlyphs[i].variantCode == variant)
			return true;
	return false;
}

// One character of a string of `length` units from unit `at`: its code
// and the units it takes (a lone lead unit at the end is its own code).
uint32_t ReadCharAt(const wchar_t *text, int at, int length, int *units)
{
	uint32_t unit = (uint16_t)text[at];
	if ((unit & 0xFC00) == 0xD800 && at + 1 < length && ((uint16_t)text[at + 1] & 0xFC00) == 0xDC00)
	{
		*units = 2;
		return (((unit & 0x3FF) << 10) | ((uint16_t)text[at + 1] & 0x3FF)) + 0x10000;
	}
	*units = 1;
	return unit;
}

// The units of a string of `length` units that come before its terminator.
int UnitsBeforeTerminator(const wchar_t *text, int length)
{
	int units = 0;
	while (units < length && text[units] != 0)
		units++;
	return units;
}

// One heap block of `arrays` arrays of a code per unit; null when it cannot
// be had.
uint32_t *AllocateCodeArrays(int units, int arrays)
{
	uint64_t bytes = (uint64_t)units * (uint64_t)arrays * sizeof(uint32_t);
	if (bytes > 0xFFFFFFFFu)
		return NULL;
	return (uint32_t *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
}

} // namespace

int Font_CacheString(FontRecord *font, const wchar_t *text, int length, uint32_t *codesOut,
                     uint32_t *variantCodesOut, int *characterCountOut)
{
	FontModuleState &m = FontModule;
	if (length < 0)
		length = Str_LengthU16(text);
	uint32_t *block = NULL;
	uint32_t *codes = codesOut, *variants = variantCodesOut, *batchCodes = m.batchCodes,
	         *batchVariants = m.batchVariants;
	// A length beyond the terminator asks for no more than the text needs.
	if (length > ScratchUnits)
		length = UnitsBeforeTerminator(text, length);
	if (length > ScratchUnits)
	{
		block = AllocateCodeArrays(length, 4);
		if (block == NULL)
			return -1;
		batchCodes = block;
		batchVariants = block + length;
		if (codes == NULL)
			codes = block + 2 * length;
		if (variants == NULL)
			variants = block + 3 * length;
	}
	else
	{
		if (codes == NULL)
			codes = m.cacheCodes;
		if (variants == NULL)
			variants = m.cacheVariants;
	}

	int count = 0, batch = 0;
	for (int at = 0; at < length && text[at] != 0;)
	{
		int units;
		uint32_t code = ReadCharAt(text, at, length, &units);
		at += units;
		uint32_t variant = 0;
		if (at < length && text[at] != 0)
		{
			uint32_t next = ReadCharAt(text, at, length, &units);
			if (IsVariationSelector(next))
			{
				variant = next;
				at += units;
			}
		}
		codes[count] = code;
		variants[count] = variant;
		count++;

		if (IsImageGlyph(font, code, variant) || batch >= font->cellCount)
			continue;
		if (code > 0xFFFF || variant != 0)
		{
			bool known = Font_FindCachedGlyph(font, code, variant) != NULL;
			for (int i = 0; i < batch && !known; i++)
				known = batchCodes[i] == code && batchVariants[i] == variant;
			if (known)
				continue;
		}
		else
		{
			if (font->codeMap[code].present)
				continue;
			font->codeMap[code].present = 1;
		}
		batchCodes[batch] = code;
		batchVariants[batch] = variant;
		batch++;
	}
	for (int i = 0; i < batch; i++)
		if (batchCodes[i] <= 0xFFFF && batchVariants[i] == 0)
			font->codeMap[batchCodes[i]].present = 0;
	if (batch > 0)
		Font_AddGlyphsToCache(batch, batchCodes, batchVariants, font, 1);
	Mem_Free(block);
	if (characterCountOut != NULL)
		*characterCountOut = count;
	return 0;
}

GlyphCacheEntry *Font_FindGlyph(FontRecord *font, uint32_t code, uint32_t variantCode)
{
	for (int32_t i = 0; i < font->imageGlyphCount; i++)
	{
		GlyphCacheEntry *entry = &font->imageGlyphs[i];
		if (entry->charCode == code && entry->variantCode == variantCode)
			return entry;
	}
	GlyphCacheEntry *entry = Font_FindCachedGlyph(font, code, variantCode);
	if (entry != NULL)
		return entry;
	return Font_AddGlyphsToCache(1, &code, &variantCode, font, 1);
}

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
