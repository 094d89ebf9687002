// ZqFont.cpp
// Font records, the glyph cache's geometry, pixel formats and bookkeeping,
// and the font module with the default font. The glyph writer is in
// ZqFontWriter.cpp, the font data file reader and the built-in font in
// ZqFontData.cpp, string layout, measuring and drawing in ZqFontDraw.cpp.

#include "ZqFont_.h"

#include "ZqArchive_.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "Windows/ZqFontWin.h"
#include "Windows/ZqGraphicsWin.h"
#include "Windows/ZqWindow.h"

#include <string.h>

using namespace FontPrivate;

namespace
{

// The code of U+3000 in the WCHAR_T encoding (UTF-16 on this platform).
const uint32_t IdeographicSpaceCode = 0x3000;

} // namespace

// ---------------------------------------------------------------------------
// Font types.

int Font_IsValidType(FontTypeId type)
{
	// The match is exact, so a value that combines valid bits in an unlisted way gives 0.
	// Font_SetupFromAttributes and Font_SetDefaultState replace such a value with
	// ZQ_FONTTYPE_NORMAL instead of failing.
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

// The sampling field sits above the low four bits and holds 1, 2 or 3 for 4, 8 or 16 samples a
// side. A field of 0, which plain types and unsampled antialiased types have, gives 1, so callers
// can multiply or divide by the result without a special case.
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

// The platform pointer leads into the record itself, so a font record must stay at its address and
// cannot be copied bytewise to another place. The two graph fields start at -1 because
// Font_TerminateHandleRecord treats values from 0 up as handles to delete, and a font can be
// deleted before it has a texture.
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
	// An edged font gets half the width limit, because its texture is made twice as wide as the
	// grid: the second half holds the edges. With a limit of 1024 the grid may be 512 wide and the
	// texture then reaches 1024.
	int heightLimit = maxTextureSize < ZQ_FONT_TEXTURE_LIMIT ? maxTextureSize : ZQ_FONT_TEXTURE_LIMIT;
	int widthLimit = edged ? heightLimit / 2 : heightLimit;
	// 85 percent of the screen's pixels is the area aimed at when no character count is given. The
	// product is taken in 64 bits so that large screens do not overflow: 1920 by 1080 gives
	// 1762560.
	int64_t screenArea = (int64_t)screenWidth * screenHeight * 85 / 100;

	int width = 8, height = 8;
	int64_t cells = (int64_t)(width / cellSize) * (height / cellSize);
	while (cells < ZQ_FONT_CACHE_ENTRY_MAX)
	{
		// With a count the grid grows until it has that many cells; without one it grows until it
		// covers the screen share and has at least 10 cells. For a cell size of 24 and a count of
		// 100 the sides double in turn, width first, from 8 by 8 up to 256 by 256, where 10
		// columns times 10 rows meet the count.
		bool grow = cacheCharCount > 0 ? cells < cacheCharCount : (int64_t)width * height < screenArea || cells < 10;
		if (!grow)
			break;
		// Width doubles first and height catches up, so the grid stays square or twice as wide as
		// high while both limits allow it. Once the width is at its limit the height goes on
		// alone, and when both are at their limits the loop ends with fewer cells than were asked
		// for.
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
	// Cells larger than the biggest permitted texture leave no whole cell in the grid. That is a
	// failure, since the cache would have nowhere to put a glyph.
	if (cells < 1)
		return -1;
	grid->cellCount = (int32_t)cells;
	grid->width = width;
	grid->height = height;
	grid->rows = height / cellSize;
	return 0;
}

// The memory cache is one column of cells, as wide as a cell and cellCount cells high, so the row
// count equals the cell count and Font_InitGlyphCache puts each cell in column 0.
int Font_SizeMemoryCacheGrid(int cellSize, int cacheCharCount, FontCacheGrid *grid)
{
	if (cellSize < 1)
		return -1;
	int64_t cells = cacheCharCount;
	if (cells <= 0)
	{
		// Without a count, a fixed pixel budget is divided by the cell's area, with a floor of 20
		// cells. A cell size of 24 gives 327680 / 576 = 568 cells before the upper cap; a cell
		// size of 200 gives 8, which is raised to 20.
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

// Turns the font's own measures into cache measures and picks the kind of cache. The enlarged cell
// size and height are written back to the attributes, so a second call on the same record would
// add the edge again; Font_SetupGlyphCache calls it once per set-up and uses the stored values
// afterwards.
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
	// The cell is rounded up to a multiple of 8 and the height to an even number, and a cell lower
	// than the line is raised to its height. A cell of 16 and a height of 17 with an edge of 1
	// become 18 and 19, then 24 and 20, so the cell stays 24.
	cellSize = (cellSize + 7) & ~7;
	height = (height + 1) & ~1;
	if (cellSize < height)
		cellSize = height;
	// The attributes hold both measures in 16 bits, so a larger cell is refused before the casts
	// could cut it. The height needs no test of its own because the cell is at least as large by
	// now.
	if (cellSize < 1 || cellSize > 0xFFFF)
		return -1;
	font->attributes.cellSize = (uint16_t)cellSize;
	font->attributes.height = (uint16_t)height;

	// A texture needs hardware rendering and settings that do not ask for memory alone. The 32-bit
	// format is then kept for antialiased fonts, unless the settings force 16 bits; other cases
	// get 16.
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

// A palette format is told by one byte per pixel with no colour channels; a one-byte format that
// has channels is handled through its masks like the wider ones.
bool IsPaletteFormat(const ColorData *format)
{
	return format->BytesPerPixel == 1 && format->ChannelCount == 0;
}

uint32_t PixelBitsMask(const ColorData *format)
{
	// A shift by 32 on a 32-bit value is undefined in C++, so the full mask is given directly for
	// 32 bits and more. For 16 bits the result is 0xFFFF.
	return format->BitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << format->BitsPerPixel) - 1;
}

// value moved so that a value of scaleBits bits fills the top of a channel.
uint32_t ShiftIntoChannel(uint32_t value, int channelShift, int channelWidth, int scaleBits)
{
	// Lines up the top bit of the value with the top bit of the channel. An 8-bit 255 for a 5-bit
	// channel at bit 0 has a shift of 0 + 5 - 8 = -3 and becomes 31. The 64-bit step keeps the
	// left shift defined, and the cast drops what passes bit 31.
	int shift = channelShift + channelWidth - scaleBits;
	uint64_t moved = shift >= 0 ? (uint64_t)value << shift : (uint64_t)value >> -shift;
	return (uint32_t)moved;
}

// Writes the same coverage into colour and alpha, which is white multiplied by its alpha. The
// masks cut the low bits that spill under a narrow channel: level 128 of 8 bits in a 5-6-5 format
// gives 0x8000, 0x0400 and 0x0010, together 0x8410.
uint32_t Premultiplied(const ColorData *format, uint32_t value, int scaleBits)
{
	uint32_t pixel = 0;
	pixel |= ShiftIntoChannel(value, format->RShift, format->RWidth, scaleBits) & format->RMask;
	pixel |= ShiftIntoChannel(value, format->GShift, format->GWidth, scaleBits) & format->GMask;
	pixel |= ShiftIntoChannel(value, format->BShift, format->BWidth, scaleBits) & format->BMask;
	pixel |= ShiftIntoChannel(value, format->AShift, format->AWidth, scaleBits) & format->AMask;
	return pixel;
}

// Maps a coverage level to a palette index from 0 to 15 or 0 to 255. Kinds 0 and 5 are on or off,
// kind 6 counts to 16, kind 7 to 64, and other kinds are taken as 0 to 255. The subtraction of 1
// brings the top level onto the last index: 16 * 16 - 1 and 64 * 4 - 1 are both 255.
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
		// Levels below 5 are sent to 0 first, because level / 4 - 1 would be negative for 0 to 3.
		// Level 64 gives 15 and level 8 gives 1.
		if (sixteen)
			return level < 5 ? 0 : level / 4 - 1;
		return level == 0 ? 0 : level * 4 - 1;
	default:
		return sixteen ? level / 16 : level;
	}
}

} // namespace

// Builds the palette that the indices of ConvertToPalette refer to. Sixteen levels are spread by
// 17, so index 15 reaches 255 and index 8 is 136; otherwise the index is the level. The
// premultiplied form puts the level in the colour too, while the plain form stays white and varies
// just the alpha.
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

// The plain form fills unused pixels with white at zero alpha, not with 0, so glyph and ground
// differ in alpha alone. This matches Font_ConvertCoverage, which gives the same values for level
// 0.
uint32_t Font_CacheEmptyPixel(const ColorData *format, int premultiplied)
{
	if (IsPaletteFormat(format) || premultiplied)
		return 0;
	return format->RMask | format->GMask | format->BMask;
}

// Turns one coverage level into a cache pixel. A palette cache takes the index route and ignores
// the premultiplied setting, since the palette's own entries carry it. For channel formats the
// kind sets the scale: 0 to 16 for kind 6, 0 to 64 for kind 7 and 0 to 255 otherwise.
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
		// A level of 16 or 64 has one bit more than its scale of 4 or 6 bits and would be shifted
		// out of the top channel, so full coverage is answered directly. Kind 8 goes through the
		// channel masks even at 255, which leaves bits outside the four channels at 0.
		if (level >= full && kind != 8)
			return all;
		return Premultiplied(format, (uint32_t)level, scaleBits);
	}
	switch (kind)
	{
	case 6:
		if (level == 0)
			return white;
		// Subtracting 1 after the shift makes level 16 fit. With 4 alpha bits at bit 12, level 16
		// moves to 0x10000 and becomes 0xFFFF, while level 8 moves to 0x8000 and becomes 0x7FFF,
		// alpha 7 over white. With alpha at bits 24 to 31 the shift wraps to 0 and the subtraction
		// gives a full mask.
		return (white | (ShiftIntoChannel((uint32_t)level, format->AShift, format->AWidth, 4) - 1)) & all;
	case 7:
		if (level == 0)
			return white;
		// Levels 1 to 64 become 0 to 63 so that they fit the 6-bit scale. Level 0 has been
		// answered above, because 0 - 1 would wrap round and set the whole channel.
		return white | ShiftIntoChannel((uint32_t)level - 1, format->AShift, format->AWidth, 6);
	default:
		return white | ShiftIntoChannel((uint32_t)level, format->AShift, format->AWidth, 8);
	}
}

// ---------------------------------------------------------------------------
// Cache bookkeeping.

int Font_InitGlyphCache(FontRecord *font)
{
	// Empties the cache and lays out its cells; the caller must have set the grid first. A count
	// of 0 is accepted without rows, since the layout loop, which divides by the rows, does not
	// run then.
	if (font->cellCount < 0 || font->cellCount > ZQ_FONT_CACHE_ENTRY_MAX ||
	    (font->cellCount > 0 && font->cacheRows <= 0))
		return -1;
	// The code map and the extended list hold pointers to cache entries, so they are cleared
	// together with the entries. Clearing the entries alone would leave codes that still claim to
	// be cached.
	memset(font->codeMap, 0, sizeof(font->codeMap));
	memset(font->cacheEntries, 0, sizeof(font->cacheEntries));
	memset(font->extendedList, 0, sizeof(font->extendedList));
	font->extendedCount = 0;
	for (int32_t i = 0; i < font->cellCount; i++)
	{
		GlyphCacheEntry &entry = font->cacheEntries[i];
		entry.cellIndex = i;
		// Cells are numbered down a column before the next column starts. With 10 rows, cell 23 is
		// in column 2, row 3.
		entry.cellColumn = i / font->cacheRows;
		entry.cellRow = i % font->cacheRows;
	}
	// The entry after the last cell gets -1 as an end mark, so the entry array needs room for
	// cellCount + 1 elements.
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
		// The pairs of one first character must stand next to each other in the table. The run
		// ends at the first differing code, and a later group with the same code would not be
		// reported. The result points into the font's own table, with the run's length in count.
		uint32_t end = i;
		while (end < total && (uint32_t)font->kerningPairs[end].first == code)
			end++;
		*count = (int32_t)(end - i);
		return &font->kerningPairs[i];
	}
	return NULL;
}

// Codes up to 0xFFFF without a variant are looked up directly in the code map. Larger codes and
// variants are searched one by one in the extended list, where both code and variant must match
// and the entry must be in use. Nothing is drawn on a miss; Font_FindGlyph does that.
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
// The module.

uint32_t FontTransparentColor = 0;

namespace
{

const int FontHandleMax = 256;

} // namespace

namespace FontPrivate
{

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

} // namespace FontPrivate

namespace
{

// The TextEncodingId of a char set 1-7.
int CharSetEncoding(int charSet)
{
	// The table is indexed by char set. Number 0 and values outside 0 to 7 give 0xFFFF, the mark
	// for no fixed encoding, which Font_GetCharCodeFormat later replaces with the library's CHAR
	// encoding.
	static const int encodings[8] = {0xFFFF, 932, 949, 950, 936, 1252, 32764, 65001};
	return charSet >= 0 && charSet <= 7 ? encodings[charSet] : 0xFFFF;
}

// The disc image of an edge wider than 4 pixels.
int MakeEdgeStamp(FontRecord *font)
{
	// The odd side leaves one centre pixel with edgeSize pixels on either side. An edge of 5 gives
	// an 11 by 11 image with its circle of radius 5 round pixel (5, 5).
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
	// The record is looked up again under the lock, as the font may be gone by the time its load
	// ends. The result is stored before the load is marked as ended, so whoever waits for the end
	// finds it in place.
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
	// The lock is held from queuing the item until the load is marked as begun. A worker may start
	// the item at once, but FinishFontLoad takes the same lock, so the end of the load cannot be
	// recorded before its beginning.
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

// Set-up that runs inside a load item passes async as 1 and skips the wait; it is itself the load
// being waited for and would block on its own end.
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

// Reads the fields in the order PutItemHead wrote them. The offset moves on past the head, so the
// process functions continue with their own fields from there.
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
	// The handle is allocated before the work is done or queued, which lets an asynchronous caller
	// have its value at once. Every failure after this point has to delete it: here for direct
	// set-up, in QueueFontLoad for queuing and in FinishFontLoad for the load itself.
	int32_t font = AllocateFont(handle, 0);
	if (font < 0)
		return -1;
	// The settings are taken by value, and the item packs that copy. The caller's structure, or a
	// later change to the module's settings, has no effect on a queued load.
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

// Releases whatever the record has gathered, and must cope with a half-built font, because failed
// set-ups are cleaned up by deleting the handle. For that reason graphs, images and the notify
// pointer are tested first.
int Font_TerminateHandleRecord(HandleHeader *record)
{
	FontRecord *font = (FontRecord *)record;
	Font_TerminateHandlePlatform(font);
	Mem_Free(font->memoryCache.pixels);
	font->memoryCache.pixels = NULL;
	Mem_Free(font->workBuffer);
	font->workBuffer = NULL;
	// The edge graph is derived from the cache graph and shows its right half, so it is deleted
	// before the graph it depends on.
	if (font->edgeGraph >= 0)
		Handle_Delete(font->edgeGraph, 0, 0);
	if (font->cacheGraph >= 0)
		Handle_Delete(font->cacheGraph, 0, 0);
	font->edgeGraph = font->cacheGraph = -1;
	if (font->cacheImage.Pixels != NULL)
		Image_Release(&font->cacheImage);
	// The pairs are freed separately when the font has no font data block. With a block they are
	// not an allocation to be freed here, and Font_ReleaseFontData follows for the block.
	if (font->fontDataBlock == NULL)
		Mem_Free(font->kerningPairs);
	font->kerningPairs = NULL;
	Font_ReleaseFontData(font);
	if (font->edgeStamp.Pixels != NULL)
		Image_Release(&font->edgeStamp);
	// Tells the owner registered through Font_SetLostNotifyFlag that the font is gone. The flag's
	// variable must therefore live as long as the font or be detached with NULL.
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

// Deletes all fonts and, unless keepNone is set, makes the default font again. A live default font
// that is not the bitmap one lends its own attributes; otherwise the module's stored defaults are
// used.
int ReinitializeHandles(int keepNone)
{
	Log_AddTextUtf16(ReinitializeMessage);
	Log_IncreaseIndent();
	FontModuleState &m = FontModule;
	FontRecord *current = FindFont(m.defaultFont);
	wchar_t name[256];
	int size = m.size, thickness = m.thickness, type = m.fontType, charSet = m.charSet, edge = m.edgeSize,
	    italic = m.italic;
	// Name and attributes are copied into locals before the deletion below, because the record
	// they come from does not survive it.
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
			// Set-up resets a font's spacing and line spacing, so the stored values are put back
			// after creation. Line spacing is applied just when one was set, which keeps a font
			// without it distinct from one with a spacing of 0.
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

// Registers the handle type and makes the first default font. A second start without an end in
// between gives -1.
int Font_InitializeSystem(void)
{
	FontModuleState &m = FontModule;
	if (m.started)
		return -1;
	if (Handle_RegisterType(ZQ_HANDLETYPE_FONT, (int)sizeof(FontRecord), FontHandleMax, Font_InitHandleRecord,
	                        Font_TerminateHandleRecord, Font_DumpHandle, L"Font") < 0)
		return -1;
	m.started = 1;
	// A pending flag marks a default that was set before the module started. Such values are kept
	// and the others get their standard ones: size 16, thickness 6, edge 1. The flags are cleared
	// afterwards, so a later start after an end begins with the standard values unless new ones
	// are set.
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
	// The glyph tables are built and the default handle is set to -1 before ReinitializeHandles,
	// which looks up that handle and then creates a font.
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
	// The fonts are deleted while their handle type is still registered, since their release runs
	// through the type's callback. The argument 1 prevents a new default font from being made.
	ReinitializeHandles(1);
	Handle_UnregisterType(ZQ_HANDLETYPE_FONT);
	Font_ReleaseBuiltinSheet();
	// The glyph graphs of the built-in font are owned by the module and not by a font record.
	// Setting them to -1 makes SetupBuiltinFont cut the picture again after a restart.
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

// Remakes the fonts one by one under their old handle values, so values held by callers keep
// working. Each font is read into locals, deleted, allocated again at the same value and set up
// with the module's present settings, apart from the premultiplied choice, which stays the font's
// own.
int Font_RecreateAllHandles(void)
{
	if (!FontModule.started)
		return -1;
	HandleTypeRecord *type = FontType();
	if (type->Count == 0)
		return 0;
	// The bounds are taken once before the loop, because deleting and allocating fonts inside it
	// changes the slots in use.
	int lowest = type->LowestIndex, highest = type->HighestIndex;
	for (int index = lowest; index <= highest; index++)
	{
		HandleHeader *header = type->Slots[index];
		if (header == NULL)
			continue;
		FontRecord *font = (FontRecord *)header;
		int32_t handle = header->Handle;
		// Noted before the deletion, since the default handle variable is registered for delete
		// notification and may not hold the value any more afterwards.
		bool wasDefault = handle == FontModule.defaultFont;
		int32_t format = font->charCodeFormatOverride, spacing = font->spacing, lineSpaceSet = font->lineSpaceSet,
		        lineSpace = font->lineSpace, edge = font->edgeSize;
		FontCreateSettings settings = FontModule.createSettings;
		settings.premultipliedCache = font->premultipliedCache;
		if (font->isFontData)
		{
			int size = font->fontDataFileSize;
			// The font data belongs to the record that is about to be deleted, so it is copied
			// first. When the copy cannot be had, the font is skipped before anything is deleted
			// and stays as it was.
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
		// Set-up has reset these values, so they are restored from the locals. If the font could
		// not be remade, the setters find no record and return -1 without effect.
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
		    // A missing name is packed as an empty string, which set-up treats the same way. The
		    // six numbers that follow must keep the order in which RunCreateItem hands them on:
		    // size, thickness, type, char set, edge size, italic.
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

// Fills an allocated font from attributes and builds its cache. On failure parts may already hang
// on the record; the callers delete the handle, and that releases them.
int Font_SetupFromAttributes(const FontCreateSettings *settings, int handle, const wchar_t *name, int size,
                             int thickness, int fontType, int charSet, int edgeSize, int italic, int async)
{
	if (!Font_IsValidType(fontType))
		fontType = ZQ_FONTTYPE_NORMAL;
	int checkFace = 0;
	// The unsigned comparison catches negative values and values over 7 in one test, as -1 becomes
	// 0xFFFFFFFF. The library's char set is used then, and checkFace is passed on to the creation
	// of the font object.
	if ((uint32_t)charSet > 7)
	{
		charSet = Text_GetCharSet();
		checkFace = 1;
	}
	int charCodeFormat = charSet == 0 || checkFace ? 0xFFFF : CharSetEncoding(charSet);
	WaitForFontLoad(handle, async);
	// FindFont is used here and not Font_GetRecord, which refuses fonts that are still loading
	// when called off the main thread. During an asynchronous set-up this font is in just that
	// state.
	FontRecord *font = FindFont(handle);
	if (font == NULL)
		return -1;
	// 8-bit screens draw no coverage: antialiased types lose their sampling.
	if (Screen_GetColorBits() == 8)
		fontType &= ZQ_FONTTYPE_EDGE_BIT;

	// Negative size and thickness mean the standard 16 and 6, while 0 is kept. A negative edge
	// becomes 1, and a type without an edge stores 0 whatever was passed, a fact
	// DefaultFontIsCurrent has to allow for.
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

	// The disc image is made just for edges wider than 4, so a font with a narrower edge has no
	// stamp pixels.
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
	// An edged font has its glyphs in the left half and their edges in the right half at the same
	// offset. A grid 256 wide thus makes an image 512 wide.
	image.Width = (Font_TypeHasEdge(font->fontType) ? 2 : 1) * font->cacheGridWidth;
	image.Height = font->cacheGridHeight;
	image.Pitch = image.Width * format->BytesPerPixel;
	// The size is computed in 64 bits and anything above 0x7FFFFFFF counts as a failed allocation,
	// so an overflow cannot lead to a block that is too small.
	uint64_t bytes = (uint64_t)image.Pitch * image.Height;
	image.Pixels = bytes > 0x7FFFFFFF ? NULL : Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
	if (image.Pixels == NULL)
	{
		// The record is cleared again so that no format or size stays behind without pixels.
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

// Builds the cache in dependent steps: geometry, cache image and texture or memory block, work
// buffer, text surface, and last the cell table, which needs the final grid.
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
		// Marked as lost so that Font_RefreshCacheTexture, which returns at once for a texture in
		// good order, creates the first one.
		font->cacheLost = 1;
		if (Font_RefreshCacheTexture(font, async) < 0)
		{
			Log_AddTextUtf16(CacheTextureMessage);
			// Without a texture the font falls back to the memory cache. The grid has to be sized
			// anew as one column; the cell size in the attributes already includes edge and
			// rounding, so Font_ApplyCacheGeometry is not called again.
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
		// Plain fonts store one bit per pixel, others a byte. A cell of 24 has a pitch of 3 bytes
		// in the first case and 24 in the second; the + 7 rounds a partly filled byte up.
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
	// The work buffer is a square with four pixels more than the cell on each axis: a cell of 24
	// takes 28 * 28 = 784 bytes.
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

// Makes the cache texture anew when it is marked as lost. Success ends with an empty glyph cache,
// since the new blank texture holds no glyph; entry pointers obtained earlier no longer describe
// cached glyphs.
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
	// The global setting is switched off while the font's graphs are made and put back before the
	// results are tested, so the failure path restores it too.
	int keep = GetDeleteGraphsOnModeChange();
	SetDeleteGraphsOnModeChange(0);
	int width = font->cacheGridWidth, height = font->cacheGridHeight;
	bool edged = Font_TypeHasEdge(font->fontType);
	font->cacheGraph = CreateBlankGraph_WithParams(&setup, (edged ? 2 : 1) * width, height, 0, 0, 0, 0, async);
	font->edgeGraph = -1;
	// The edge graph is a view of the right half, starting at x = width. It shares the cache
	// graph's texture, and one transfer target serves both.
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
	// From here on the loss of the graph can mark the cache as lost, and Font_AddGlyphsToCache
	// checks that mark before it stores glyphs.
	SetGraphLostNotifyFlag(font->cacheGraph, &font->cacheLost);
	int textureWidth = 0, textureHeight = 0;
	if (GetGraphTextureExtent(font->cacheGraph, &textureWidth, &textureHeight) < 0 || textureWidth <= 0 ||
	    textureHeight <= 0)
		GetGraphExtent(font->cacheGraph, &textureWidth, &textureHeight);
	font->textureWidth = textureWidth;
	font->textureHeight = textureHeight;
	// An extent of 0 gives an inverse of 0, which avoids a division by zero.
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
		    // The item carries the address of the image, split into a low and a high half, and not
		    // its bytes. The caller must keep the block in place until an asynchronous load has
		    // ended. The address 0x7FF612345678 is packed as 0x12345678 and 0x7FF6.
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
	// The three steps run in order and stop at the first failure: the edge stamp needs the edge
	// size set by the reading, and the cache needs the font object. One clean-up then serves them
	// all.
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
	// The glyph graphs outlive a single default font, so the picture is cut up just when the first
	// graph is gone. The first graph stands for the whole set here and in Font_RefreshDefaultFont.
	if (!IsGraphHandleValid(m.bitmapGlyphs[0]))
	{
		int keep = GetDeleteGraphsOnModeChange();
		int red = 0, green = 0, blue = 0;
		GetTransparentColor(&red, &green, &blue);
		// The picture marks its transparent parts with full red and blue. The user's transparent
		// colour and the mode-change setting are saved before and restored after, as both are
		// global and would affect later graph loads.
		SetTransparentColor(255, 0, 255);
		SetDeleteGraphsOnModeChange(0);
		uint32_t sheetSize;
		const uint8_t *sheet = Font_GetBuiltinSheet(&sheetSize);
		// The sheet is cut into 16 columns and 8 rows of glyphs 8 wide and 16 high, 128 in total,
		// which is why each glyph below advances by 8.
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
	// An empty default name means no particular face and accepts whatever face the font has.
	if (m.faceName[0] != 0 && Str_CompareW(m.faceName, font->faceName) != 0)
		return false;
	// The edge size is compared for edged types alone. An edgeless font stores 0 while the
	// module's default is 1, so a plain comparison would remake such a font on each use.
	return m.fontType == font->fontType && m.size == font->attributes.size &&
	       m.thickness == font->attributes.thickness && m.charSetChanged == 0 &&
	       (!Font_TypeHasEdge(m.fontType) || m.edgeSize == font->edgeSize) && m.italic == font->attributes.italic;
}

} // namespace

// Makes sure the default font exists and fits the stored defaults, and is called before most uses
// of it. A font that fits is kept; one that does not is deleted and made under a new handle, so a
// default handle fetched earlier can go out of date.
int Font_RefreshDefaultFont(void)
{
	FontModuleState &m = FontModule;
	if (!m.started)
		return -1;
	FontRecord *current = FindFont(m.defaultFont);
	if (current != NULL)
	{
		// The bitmap font is kept as long as its first glyph graph is valid, without a comparison
		// of attributes, because it has one fixed size and face.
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
	// The handle is stored even when it is -1, and the char set change counts as handled either
	// way. The built-in font is then the fallback.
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
	// An edge wider than 1 asks for an edge even if the type has none: ZQ_FONTTYPE_NORMAL with an
	// edge of 2 becomes an edged type. The bit is added before the validity test so that the
	// combined type is what gets checked.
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
	// The change is recorded separately because a font made with an automatic char set stores the
	// resolved number, so its record cannot show whether the request has changed.
	if (charSet != m.charSet)
	{
		m.charSet = charSet;
		m.charSetChanged = 1;
	}
	m.edgeSize = edgeSize < 0 ? 1 : edgeSize;
	m.italic = italic;
	if (m.started)
		return Font_RefreshDefaultFont() < 0 ? -1 : 0;
	// Before the start there is no font to remake. The flags keep Font_InitializeSystem from
	// replacing these values with the standard ones.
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
	// The refresh comes first so that the spacing goes to the font that will be used. The stored
	// copy lets a font remade later take it over.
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
	// The value -2 stands for the default font, which is brought up to date first. This lookup
	// also finishes loads, so it may take as long as a font's set-up.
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
	// A font still loading is finished here on the main thread; other threads get NULL at once.
	// With a single load that has an item number, that item is run now instead of waiting for its
	// turn.
	if (header->AsyncLoadCount != 0)
	{
		if (!Async_IsMainThread())
			return NULL;
		if (header->AsyncLoadCount == 1 && header->AsyncItemNumber >= 0)
			Async_FinishItemNow(header->AsyncItemNumber);
		// A failed load deletes its font, so the old pointer is compared with a fresh lookup
		// before it is read. The second lookup below covers a font deleted during the wait.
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

// Each output may be NULL and is then left out. The name buffer must hold 256 units. Size and
// thickness are those stored at set-up, so a negative request shows as 16 or 6.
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

// The format set for the handle comes first, then the one from the font's char set, then the
// library's CHAR encoding. The value -2 is refused, so callers have to resolve the default font
// beforehand, as Font_AddImageGlyph does.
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

// A negative format removes the override, after which the font's own format applies again.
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

// The flag is set to 0 now and to 1 when the font is released. NULL detaches a flag registered
// earlier.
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
	// The byte count of the first character is turned into units of the encoding, the measure
	// ConvertText takes. A three-byte UTF-8 character is 3 units, a UTF-16 surrogate pair of 4
	// bytes is 2.
	int bytes = CharByteCount(text, format);
	int unit = CodeUnitSize(format);
	if (bytes > 0 && unit > 0)
		ConvertText(text, bytes / unit, format, wide, (int)sizeof(wide), Text_WideEncoding());
	return Font_AddImageGlyphW(handle, wide, graph, drawOffsetX, drawOffsetY, advance);
}

// Registers a graph as the picture of one character. A second call for the same code overwrites
// the first entry, so it takes no further place and works even when the table is full.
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
	// For an image glyph cellIndex holds the graph handle and not a cell number; isImage tells the
	// two uses apart. The variant code stays 0 from the clearing above.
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
	// After a lead surrogate the next two bytes are read without a length test, so they must be
	// readable, if just as a terminator. The units D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600,
	// plus 0x10000 the code 0x1F600.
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
		// A refresh empties the cell table and sets the next cell back to 0, so it must happen
		// before an entry is picked in the loop.
		if (font->cacheLost && Font_RefreshCacheTexture(font, 0) < 0)
			return NULL;
	}
	if (!font->isFontData && Font_BeginGlyphBatchPlatform(font) < 0)
		return NULL;
	GlyphCacheEntry *result = NULL;
	for (int i = 0; i < count; i++)
	{
		uint32_t code = codes[i], variant = variantCodes != NULL ? variantCodes[i] : 0;
		// The cells are used as a ring: nextCell is the one written next, whether or not it holds
		// a glyph. When the cache is full the oldest cell is overwritten, so an entry pointer is
		// good just until its cell comes round again.
		GlyphCacheEntry *entry = &font->cacheEntries[font->nextCell];
		int stored;
		if (font->isFontData)
		{
			const FontDataGlyphEntry *glyph = Font_FindFontDataGlyph(font, code, variant);
			const uint8_t *image = glyph != NULL ? Font_GetFontDataGlyphImage(font, glyph) : NULL;
			// A glyph without image data is accepted when its width or height is 0, as for a blank
			// that merely advances. It is stored with the empty flag; a glyph with an area but no
			// image is a failure.
			if (glyph == NULL || (image == NULL && glyph->width != 0 && glyph->height != 0))
				stored = -1;
			else
				stored = Font_StoreGlyph(font, entry, code, 0, image == NULL, font->glyphImageBits, image,
				                         glyph->width, glyph->height, (int)glyph->rowBytes, glyph->drawOffsetX,
				                         glyph->drawOffsetY, glyph->advance, flag);
		}
		else
			stored = Font_RenderGlyphPlatform(font, entry, code, variant, flag);
		// A failed glyph leaves nextCell where it is, so the next one takes the same cell. The
		// loop goes on so that the batch is still flushed and closed. The result belongs to the
		// last glyph of the batch and is NULL when that one failed.
		if (stored < 0)
		{
			result = NULL;
			continue;
		}
		font->nextCell = (font->nextCell + 1) % font->cellCount;
		result = entry;
	}
	// The changed area is sent to the texture once after the whole batch and not glyph by glyph.
	Font_FlushCacheUpdate(font);
	if (!font->isFontData && Font_EndGlyphBatchPlatform(font) < 0)
		return NULL;
	return result;
}

// Copies the changed rectangle of the cache image to the texture. The mark is cleared first, even
// if there is no texture to update, as with a memory cache.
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
		// The edges lie half an image further right. In an image 512 wide, a change from x = 24 to
		// 48 also sends 280 to 304.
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
	// The casts to 16 bits keep a signed or wider wchar_t from disturbing the surrogate tests. The
	// length is checked before the second unit is read, so text without a terminator is not read
	// past its end.
	uint32_t unit = (uint16_t)text[at];
	if ((unit & 0xFC00) == 0xD800 && at + 1 < length && ((uint16_t)text[at + 1] & 0xFC00) == 0xDC00)
	{
		*units = 2;
		return (((unit & 0x3FF) << 10) | ((uint16_t)text[at + 1] & 0x3FF)) + 0x10000;
	}
	*units = 1;
	return unit;
}

} // namespace

namespace FontPrivate
{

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
	// The product is formed in 64 bits and refused if it does not fit the allocator's 32-bit size.
	uint64_t bytes = (uint64_t)units * (uint64_t)arrays * sizeof(uint32_t);
	if (bytes > 0xFFFFFFFFu)
		return NULL;
	return (uint32_t *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
}

} // namespace FontPrivate

// Splits a string into codes and variants and draws the glyphs the cache lacks in one batch.
// Output arrays from the caller need one element per unit of text at most, since a character takes
// at least one unit.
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
		// The block holds four arrays of length elements: batch codes, batch variants, then the
		// codes and variants that the caller did not ask for.
		batchCodes = block;
		batchVariants = block + length;
		if (codes == NULL)
			codes = block + 2 * length;
		if (variants == NULL)
			variants = block + 3 * length;
	}
	else
	{
		// Short strings use the module's shared arrays, so their contents last until the next call
		// that uses them.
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

		// The batch is limited to the number of cells. A longer one would go round the ring and
		// overwrite glyphs drawn for this same string. Characters past the limit are still
		// recorded in codes and are drawn later by Font_FindGlyph.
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
			// The present mark serves for a moment as a note that the code is already in the
			// batch. For the text ABA the second A finds the mark and is skipped, so the batch has
			// 2 glyphs and the count is 3.
			font->codeMap[code].present = 1;
		}
		batchCodes[batch] = code;
		batchVariants[batch] = variant;
		batch++;
	}
	// The temporary marks are taken back before drawing. A slot left as present without an entry
	// would pass for a cached glyph in later calls and the glyph would not be drawn.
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

// Image glyphs come first and so replace a glyph of the font with the same code. After that the
// cache is searched, and on a miss the glyph is drawn at once as a batch of one; NULL means it
// could not be stored. The entry may be overwritten by later additions, so it should be used
// before more glyphs are added.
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
