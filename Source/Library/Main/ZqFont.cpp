// ZqFont.cpp
// Font records, the glyph cache's geometry, pixel formats and bookkeeping,
// the font data file reader and the built-in font's data.

#include "ZqFont.h"

#include "ZqArchive_.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqStandIn.h"

#include <string.h>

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

} // namespace

int Font_StoreGlyph(FontRecord *font, GlyphCacheEntry *entry, uint32_t code, uint32_t variantCode, int blank,
                    int kind, const uint8_t *bitmap, int width, int rows, int pitch, int originX, int top,
                    int advance, int flag)
{
	(void)pitch;
	(void)flag;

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
		entry->drawOffsetX = (int16_t)((originX + d / 4) / d);
		entry->width = (int16_t)((width + d - 1) / d + 2 * edge);
		entry->advance = (int16_t)((advance + d / 4) / d + 2 * edge);
		entry->drawOffsetY = (int16_t)(top / d);
		entry->height = (int16_t)((rows + remainder + d - 1) / d + 2 * edge);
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
// Font handles and drawing. No font can be created yet: creation fails,
// and every other call finds no valid handle.

uint32_t FontTransparentColor = 0;

int Font_InitializeSystem(void)
{
	StandIn_Record("Font_InitializeSystem");
	return 0;
}

int Font_TerminateSystem(void)
{
	StandIn_Record("Font_TerminateSystem");
	return 0;
}

// Until font handles exist there is no default font to keep or re-create.
int Font_RecreateAllHandles(void)
{
	StandIn_Record("Font_RecreateAllHandles");
	return 0;
}

int Font_GetDefaultHandle(void)
{
	return -1;
}

int Font_IsHandleValid(int)
{
	return 0;
}

int Font_GetStateToHandle(wchar_t *, int *, int *, int, int *, int *, int *, int *)
{
	return -1;
}

int Font_GetSpaceToHandle(int)
{
	return -1;
}

int Font_SetDefaultState(const wchar_t *, int, int, int, int, int, int)
{
	StandIn_Record("Font_SetDefaultState");
	return 0;
}

int Font_SetDefaultSpace(int)
{
	StandIn_Record("Font_SetDefaultSpace");
	return 0;
}

void Font_GetDefaultCreateParam(FontCreateSettings *settings)
{
	memset(settings, 0, sizeof(*settings));
}

int CreateFontToHandle(const FontCreateSettings *, const wchar_t *, int, int, int, int, int, int, int, int)
{
	return -1;
}

int Font_SetLostNotifyFlag(int, int32_t *)
{
	return -1;
}

int Font_GetSizeToHandle(int)
{
	return -1;
}

int Font_DrawWideStringToHandle(int, int, const wchar_t *, int, uint32_t, int, uint32_t, int)
{
	return -1;
}

int Font_GetWideStringWidth(const wchar_t *, int, int, int, int)
{
	return 0;
}

// The default font's size and the text entry points the game draws with.
// Without a default font nothing is drawn.
int Font_SetDefaultSize(int)
{
	StandIn_Record("Font_SetDefaultSize");
	return 0;
}

int Font_DrawFormattedText(int, int, uint32_t, const char *, ...)
{
	StandIn_Record("Font_DrawFormattedText");
	return -1;
}

int Font_DrawText(int, int, const char *, uint32_t, uint32_t)
{
	StandIn_Record("Font_DrawText");
	return -1;
}
