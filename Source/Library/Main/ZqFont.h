// ZqFont.h
// Font handles and text drawing.
//
// A font is a handle of type 8 whose FontRecord holds the font's
// attributes, its glyph source (a GDI font, see ZqFontWin, or a font data
// file of the library's "FNTF" format) and its glyph cache: a grid of
// square cells, each holding one rasterised character, kept in a texture
// or in a memory image, with the code map that finds a character's cell.
//
// Here so far: the records, the font types, the cache geometry and pixel
// formats, the cache's bookkeeping (numbering, replacement, kerning
// look-up), the font data file reader and the built-in font's data. Font
// creation, the cache writer and text drawing answer as stand-ins: no font
// can be created through them yet.

#ifndef ZQ_FONT_H
#define ZQ_FONT_H

#include "ZqBaseImage.h"
#include "ZqHandle.h"

#include <stdint.h>
#include <wchar.h>

// ---------------------------------------------------------------------------
// Font types. Bit 0 marks an edged type, bit 1 an antialiased type, bits
// 4-5 the supersampling code (1: 4 x 4, 2: 8 x 8, 3: 16 x 16). Only these
// ten values are valid.

typedef int32_t FontTypeId;

enum
{
	ZQ_FONTTYPE_NORMAL = 0,
	ZQ_FONTTYPE_EDGE = 1,
	ZQ_FONTTYPE_ANTIALIASING = 2,
	ZQ_FONTTYPE_ANTIALIASING_EDGE = 3,
	ZQ_FONTTYPE_ANTIALIASING_4X4 = 18,
	ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4 = 19,
	ZQ_FONTTYPE_ANTIALIASING_8X8 = 34,
	ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8 = 35,
	ZQ_FONTTYPE_ANTIALIASING_16X16 = 50,
	ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16 = 51
};

const FontTypeId ZQ_FONTTYPE_EDGE_BIT = 0x01;
const FontTypeId ZQ_FONTTYPE_ANTIALIAS_BIT = 0x02;
const FontTypeId ZQ_FONTTYPE_SAMPLING_MASK = 0x30;

// 1 for the ten valid values, else 0.
int Font_IsValidType(FontTypeId type);
inline int Font_TypeHasEdge(FontTypeId type)
{
	return (type & ZQ_FONTTYPE_EDGE_BIT) != 0;
}
inline int Font_TypeIsAntialiased(FontTypeId type)
{
	return (type & ZQ_FONTTYPE_ANTIALIAS_BIT) != 0;
}
// The supersampling factor: 4, 8 or 16 for the sampling codes 1, 2 and 3,
// else 1.
int Font_TypeSamplingFactor(FontTypeId type);
// The type's name ("ZQ_FONTTYPE_NORMAL" ...), or "Null" for any other value.
const wchar_t *Font_TypeName(FontTypeId type);

// ---------------------------------------------------------------------------
// Records.

// The five settings every creation path receives (a copy of the module's
// defaults, all 0).
struct FontCreateSettings
{
	int32_t memoryCacheOnly;     // a memory-image cache even with hardware drawing
	int32_t force16BitTexture;   // a 16-bit texture cache for antialiased types
	int32_t cacheCharCount;      // wanted number of cells; 0 sizes the cache itself
	int32_t premultipliedCache;  // coverage in every channel instead of white with alpha
	int32_t sizeIncludesLeading; // the size is the GDI cell height (no enlarging)
};

// The font's attributes: 64 little-endian bytes, laid out exactly as in the
// header of a font data file.
struct FontAttributes
{
	uint16_t thickness;        // stroke weight; GDI weight = thickness x 100
	uint16_t size;             // requested size in pixels
	uint16_t height;           // line height in pixels
	uint16_t heightAdjust;     // rows gained by enlarging the font to its em size
	uint8_t italic;
	uint8_t reserved0;
	uint16_t cellSize;         // side of a cache cell in pixels
	uint16_t charSet;          // CharSetId, 0 = default
	uint16_t charCodeFormat;   // TextEncodingId of the char set, 0xFFFF = none
	uint16_t ascent;
	uint16_t reserved1;
	uint32_t kerningPairCount;
	uint8_t reserved2[40];
};
static_assert(sizeof(FontAttributes) == 64, "font attributes layout");

// One kerning pair (16 bytes, also the layout in a font data file).
struct KerningPairEntry
{
	int32_t first;
	int32_t second;
	int32_t amount;   // pixels added to the advance of first when second follows
	int32_t reserved;
};
static_assert(sizeof(KerningPairEntry) == 16, "kerning pair layout");

struct CodeMapSlot;

// One cache cell, or one image glyph.
struct GlyphCacheEntry
{
	uint32_t charCode;
	uint32_t variantCode;       // the variation selector after the character, 0 = none
	uint8_t inUse;              // 1 while look-ups may find the entry
	uint8_t isImage;            // 1 for an image glyph
	int16_t drawOffsetX;        // of the bitmap from the pen position
	int16_t drawOffsetY;        // of the bitmap from the top of the line
	int16_t advance;
	int16_t width;              // of the bitmap inside the cell, edge included
	int16_t height;
	int32_t cellIndex;          // an image glyph's graph handle
	int32_t cellColumn;
	int32_t cellRow;
	KerningPairEntry *kerningFirst; // first pair starting with charCode, or NULL
	int32_t kerningCount;
	CodeMapSlot *codeMapSlot;   // the slot pointing here; NULL in the extended list
};

struct CodeMapSlot
{
	int32_t present;
	GlyphCacheEntry *entry;
};

// The Windows half's part of a font (filled by ZqFontWin).
struct FontPlatformState
{
	int32_t useTextOut;     // no outlines: glyphs are drawn with TextOut
	void *dibSection;       // HBITMAP of the TextOut surface
	void *dibBits;
	int32_t dibPitch;
	void *fontObject;       // HFONT
	void *glyphBuffer;      // scratch block for glyph bitmaps
	int32_t glyphBufferSize;
};

// The font data file ("FNTF"): a 24-byte header, the LZ-coded header body,
// then the glyph images.
struct FontDataFileHeader
{
	char magic[4];              // "FNTF"
	uint16_t version;           // 0 or 1
	uint16_t reserved;
	uint32_t imageAreaOffset;   // from the start of the file
	uint32_t decodeBufferSize;  // largest decoded size of one glyph image
	uint32_t glyphCount;
	uint32_t wideGlyphCount;    // entries whose code exceeds 0xFFFF
};
static_assert(sizeof(FontDataFileHeader) == 24, "font data file header layout");

// The file header followed by the decoded body (version 1 layout).
struct FontDataHeader
{
	FontDataFileHeader file;
	uint16_t faceName[128];     // UTF-16LE
	FontAttributes attributes;
	uint8_t imageFormat;        // 0: 1 bit, 1: 4 bits, 2: 8 bits per pixel
	uint8_t reserved[67];
};
static_assert(sizeof(FontDataHeader) == 412, "font data header layout");

// One glyph of a font data file (32 bytes).
struct FontDataGlyphEntry
{
	uint32_t code;
	uint8_t compressed;         // the image is LZ-coded
	uint8_t reserved0;
	int16_t drawOffsetX;
	int16_t drawOffsetY;
	int16_t advance;
	uint16_t width;
	uint16_t height;
	uint32_t imageOffset;       // from the start of the image area
	uint32_t rowBytes;
	uint8_t reserved1[8];
};
static_assert(sizeof(FontDataGlyphEntry) == 32, "font data glyph entry layout");

const int ZQ_FONT_CACHE_ENTRY_MAX = 2024;    // cells of one cache
const int ZQ_FONT_EXTENDED_MAX = 1024;       // cached codes above 0xFFFF or with a variant
const int ZQ_FONT_IMAGE_GLYPH_MAX = 256;
const int ZQ_FONT_CODE_MAP_SIZE = 0x10000;
const int ZQ_FONT_TEXTURE_LIMIT = 8192;

// The record of a font handle.
struct FontRecord
{
	HandleHeader header;
	FontPlatformState *platform;   // the record's own platformState
	int32_t *lostNotify;           // set to 1 when the handle is deleted

	// Font data.
	int32_t isFontData;
	uint8_t *fontDataBlock;        // owned: the file image, the decoded header, the directories
	int32_t fontDataFileSize;
	FontDataHeader *fontDataHeader;
	FontDataGlyphEntry *glyphDirectory;
	uint8_t *glyphImageBase;
	int32_t glyphImageBits;        // 0 for 1-bit images, else 4 or 8
	FontDataGlyphEntry **codeDirectory;     // 65536 entries, NULL where absent
	FontDataGlyphEntry **wideCodeDirectory; // codes above 0xFFFF, in directory order
	uint8_t *glyphDecodeBuffer;
	int32_t wideCodeCount;         // entries in wideCodeDirectory
	int32_t glyphDecodeBufferSize;

	GlyphCacheEntry cacheEntries[ZQ_FONT_CACHE_ENTRY_MAX + 1];
	CodeMapSlot codeMap[ZQ_FONT_CODE_MAP_SIZE];
	int32_t extendedCount;
	GlyphCacheEntry *extendedList[ZQ_FONT_EXTENDED_MAX];
	int32_t nextCell;
	int32_t cellCount;
	struct
	{
		uint8_t *pixels;
		int32_t pitch;
		int32_t bitsPerPixel;      // 1 or 8
	} memoryCache;
	KerningPairEntry *kerningPairs; // owned for GDI fonts, inside fontDataBlock for font data
	int32_t imageGlyphCount;
	GlyphCacheEntry imageGlyphs[ZQ_FONT_IMAGE_GLYPH_MAX];
	char faceNameChar[256];
	wchar_t faceName[256];
	FontAttributes attributes;
	int32_t charCodeFormatOverride;
	int32_t spacing;
	int32_t lineSpaceSet;
	int32_t lineSpace;
	FontTypeId fontType;
	int32_t edgeSize;
	BaseImageRecord edgeStamp;
	int32_t cacheGridWidth;
	int32_t cacheGridHeight;
	int32_t cacheRows;
	uint8_t *workBuffer;
	int32_t workBufferSize;
	int32_t cacheGraph;
	int32_t edgeGraph;
	int32_t cacheLost;
	BaseImageRecord cacheImage;
	int32_t textureColorBits;
	int32_t premultipliedCache;
	int32_t textureWidth;
	int32_t textureHeight;
	float textureWidthInverse;
	float textureHeightInverse;
	int32_t updatePending;
	int32_t updateRect[4];         // left, top, right, bottom; right and bottom exclusive
	int32_t useTextureCache;
	FontPlatformState platformState;
};

// The handle type's create hook: points platform at the record's own state
// and marks both cache graphs as none.
int Font_InitHandleRecord(HandleHeader *record);

// ---------------------------------------------------------------------------
// Cache geometry.

// A cache grid: cellCount cells of cellSize pixels in a width x height
// grid, filled column by column (rows cells a column).
struct FontCacheGrid
{
	int32_t cellCount;
	int32_t width;
	int32_t height;
	int32_t rows;
};

// What the geometry depends on besides the font.
struct FontCacheEnvironment
{
	int32_t hardwareRendering;  // drawing goes through a hardware back end
	int32_t maxTextureSize;
	int32_t screenWidth;
	int32_t screenHeight;
};

// The texture cache grid: doubled from 8 x 8 until it holds cacheCharCount
// cells, or (cacheCharCount 0) covers 85 % of the screen and holds at least
// 10 cells, within the texture limits (the width limit halved for edged
// types) and at most 2024 cells. 0, or -1 when not one cell fits.
int Font_SizeTextureCacheGrid(int cellSize, int edged, int cacheCharCount, int maxTextureSize, int screenWidth,
                              int screenHeight, FontCacheGrid *grid);
// The memory cache: one column of cacheCharCount cells, or 0x50000 /
// cellSize² of them (at least 20), at most 2024. 0, or -1 for a cell size
// below 1.
int Font_SizeMemoryCacheGrid(int cellSize, int cacheCharCount, FontCacheGrid *grid);

// The geometry of a font whose glyph source has filled height and cellSize:
// adds the edge, rounds the cell (a multiple of 8, at least the even line
// height), chooses texture or memory cache and the texture's colour bits,
// and sizes the grid. 0, or -1 when no cell fits.
int Font_ApplyCacheGeometry(FontRecord *font, const FontCreateSettings *settings, const FontCacheEnvironment *env);

// ---------------------------------------------------------------------------
// Cache pixel formats.
//
// Coverage source kinds, as glyph sources hand bitmaps over:
//   0     1 bit per pixel, most significant bit first
//   1-3   1 bit per pixel at 4, 8 or 16 times the size
//   4     4 bits per pixel (font data), high nibble first, 0-15
//   5     8 bits per pixel, non-zero = ink (TextOut surface)
//   6     8 bits per pixel, 0-16
//   7     8 bits per pixel, 0-64
//   8     8 bits per pixel, 0-255

// The palette of an 8-bit texture cache: 16 levels (entry k at 17 x k) or
// 256 (entry k at k), white with the level as alpha, or the level in all
// four bytes when premultiplied.
int Font_DefineCachePalette(ColorData *color, int levels, int premultiplied);

// The value a new texture cache image is filled with: white of alpha 0, or
// 0 for palette and premultiplied caches.
uint32_t Font_CacheEmptyPixel(const ColorData *format, int premultiplied);

// One coverage value of a kind (0, 5, 6, 7 or 8; kinds 0 and 5 take 0 or
// 1) as a texture cache pixel. paletteLevels is 16 or 256 for an 8-bit
// palette cache, 0 for a 16- or 32-bit one described by format.
uint32_t Font_ConvertCoverage(const ColorData *format, int paletteLevels, int premultiplied, int kind, int level);

// ---------------------------------------------------------------------------
// Cache bookkeeping.

// Empties the code map, the cell entries and the extended list and numbers
// the cells column by column; the image glyphs and kerning stay.
int Font_InitGlyphCache(FontRecord *font);

// The kerning pairs of a first code: the first pair and the number of
// consecutive pairs with that code (NULL and 0 when none).
KerningPairEntry *Font_FindKerningPairs(const FontRecord *font, uint32_t code, int32_t *count);

// Stores one character in a cache entry: evicts what lived there, scales
// the bitmap's metrics from source pixels (D times the final size for the
// supersampled kinds 1-3), adds the edge, and registers the entry in the
// code map or the extended list. width and rows are the bitmap's size,
// pitch its bytes per row, originX its x from the pen, top its first row
// below the line top. The cell's pixels are not written yet: caches get
// their images with the graphics core. Returns 0.
int Font_StoreGlyph(FontRecord *font, GlyphCacheEntry *entry, uint32_t code, uint32_t variantCode, int blank,
                    int kind, const uint8_t *bitmap, int width, int rows, int pitch, int originX, int top,
                    int advance, int flag);

// The cached entry of a character, or NULL.
GlyphCacheEntry *Font_FindCachedGlyph(FontRecord *font, uint32_t code, uint32_t variantCode);

// The code of U+3000 in the WCHAR_T encoding, which glyph sources treat as
// a space.
uint32_t Font_GetIdeographicSpace(void);

// ---------------------------------------------------------------------------
// Font data files.

// Reads a font data file from memory into the record: keeps a copy of the
// file, decodes its header, builds the code directories and takes the
// font's attributes and type (edged when edgeSize is above 0). Every count,
// offset and size is checked against the data. 0; -1 for a file that is
// not a font data file of version 0 or 1, or that is damaged (logged).
int Font_ReadFontData(FontRecord *font, const void *image, uint32_t size, int edgeSize);
// Frees what Font_ReadFontData made.
void Font_ReleaseFontData(FontRecord *font);

// The directory entry of a character, or NULL (codes with a variation
// selector are never found).
const FontDataGlyphEntry *Font_FindFontDataGlyph(const FontRecord *font, uint32_t code, uint32_t variantCode);
// The rows of a glyph's image, decoded into the font's decode buffer when
// stored LZ-coded; NULL for an empty glyph or a damaged image (logged).
const uint8_t *Font_GetFontDataGlyphImage(FontRecord *font, const FontDataGlyphEntry *glyph);

// ---------------------------------------------------------------------------
// The built-in font: a font data file with attributes only, and a picture
// of the 128 glyphs of codes 0-127 (16 x 8 cells of 8 x 16 pixels, magenta
// transparent), carried in the program as LZ-coded Base64 text.

const uint8_t *Font_GetBuiltinFontData(uint32_t *size);
// Decodes the picture file once; 0, or -1 when it cannot be decoded or
// its memory cannot be allocated.
int Font_PrepareBuiltinSheet(void);
// The decoded picture file (NULL before Font_PrepareBuiltinSheet).
const uint8_t *Font_GetBuiltinSheet(uint32_t *size);
// Frees the decoded picture file.
void Font_ReleaseBuiltinSheet(void);

// ---------------------------------------------------------------------------
// Font handles and drawing as other modules call them.

// The transparent colour of the glyph caches (0x00RRGGBB); the graphics
// core's SetTransparentColor writes it.
extern uint32_t FontTransparentColor;

// Starts the module; ends it, also when it never started.
int Font_InitializeSystem(void);
int Font_TerminateSystem(void);

void Font_GetDefaultCreateParam(FontCreateSettings *settings);

// Deletes and re-creates every font under its handle value.
int Font_RecreateAllHandles(void);
int Font_GetDefaultHandle(void);
// 1 when handle (-2: the default font) names a live font.
int Font_IsHandleValid(int handle);
// A font's creation state; name holds 256 units.
int Font_GetStateToHandle(wchar_t *name, int *size, int *thickness, int handle, int *fontType, int *charSet,
                          int *edgeSize, int *italic);
// The font's character spacing, -1 for an invalid handle.
int Font_GetSpaceToHandle(int handle);
int Font_SetDefaultState(const wchar_t *name, int size, int thickness, int fontType, int charSet, int edgeSize,
                         int italic);
int Font_SetDefaultSpace(int spacing);

// A font handle, or -1 on failure. charSet and edgeSize -1 take the defaults.
int CreateFontToHandle(const FontCreateSettings *settings, const wchar_t *faceName, int size, int thickness,
                       int fontType, int charSet, int edgeSize, int italic, int reuseHandle, int asyncFlag);

// Makes the font module set *lostFlag to 1 when the font is deleted, and
// clears it now; -1 for an invalid handle.
int Font_SetLostNotifyFlag(int fontHandle, int32_t *lostFlag);

// The font's size (fontHandle -2: the default font); -1 for an invalid handle.
int Font_GetSizeToHandle(int fontHandle);

int Font_DrawWideStringToHandle(int x, int y, const wchar_t *text, int length, uint32_t color, int fontHandle,
                                uint32_t edgeColor, int vertical);

// The width in pixels of the text drawn with the font.
int Font_GetWideStringWidth(const wchar_t *text, int zero, int length, int fontHandle, int vertical);

// The default font's size; negative sizes are 16.
int Font_SetDefaultSize(int size);
// Draws with the default font a string formatted printf-style in its char
// code format, edge colour 0.
int Font_DrawFormattedText(int x, int y, uint32_t color, const char *format, ...);
// Draws a string in the default font's char code format.
int Font_DrawText(int x, int y, const char *text, uint32_t color, uint32_t edgeColor);

#endif
