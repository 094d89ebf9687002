// ZqFont.h
// Font handles and text drawing.
//
// A font is a handle of type 8 whose FontRecord holds the font's
// attributes, its glyph source (a GDI font, see ZqFontWin, or a font data
// file of the library's "FNTF" format) and its glyph cache: a grid of
// square cells, each holding one rasterised character, kept in a texture
// or in a memory image, with the code map that finds a character's cell.
//
// The module owns handle type 8 and the default font, creates fonts from
// attributes or font data files, fills their glyph caches on demand, and
// lays out, measures and draws strings with them.

#ifndef ZQ_FONT_H
#define ZQ_FONT_H

#include "ZqBaseImage.h"
#include "ZqHandle.h"
#include "ZqMemImg.h"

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

// A font asked for the characters another font lacks, with the offset its
// glyphs are drawn at.
struct FontSubstitute
{
	int32_t handle;
	int32_t offsetX;
	int32_t offsetY;
};

const int ZQ_FONT_SUBSTITUTE_MAX = 16;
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
	int32_t substituteCount;
	FontSubstitute substitutes[ZQ_FONT_SUBSTITUTE_MAX]; // in the order they were added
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
// code map or the extended list, and writes the glyph (with its edge) into
// the cell of the cache image or memory cache, clipped to the cell. width
// and rows are the bitmap's size, pitch its bytes per row, originX its x
// from the pen, top its first row below the line top; for kinds 1-3 the
// source keeps blank rows above the bitmap for the alignment of the
// sampling blocks. With flag set a texture cache notes the cell for the
// next flush. 0, or -1 (nothing changed) when a memory cache cannot take
// the kind.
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
// The glyph cache's writer.

// Adds characters to the cache (rendered by the GDI glyph source or taken
// from the font data) and sends the changed cells to the cache texture.
// The entry of the last character, or NULL when it failed or nothing could
// be stored. flag is passed on to Font_StoreGlyph.
GlyphCacheEntry *Font_AddGlyphsToCache(int count, const uint32_t *codes, const uint32_t *variantCodes,
                                       FontRecord *font, int flag);
// Decodes a WCHAR_T string into character codes and the variation
// selectors that follow them (either output array may be NULL), counts its
// characters, and caches every character not cached yet in one batch.
// length negative: up to the terminator. 0, or -1 when the work arrays of
// a long string cannot be allocated (no count is stored then).
int Font_CacheString(FontRecord *font, const wchar_t *text, int length, uint32_t *codesOut,
                     uint32_t *variantCodesOut, int *characterCountOut);
// Sends the part of the cache image changed since the last flush to the
// cache texture; 0.
int Font_FlushCacheUpdate(FontRecord *font);
// One character code of a UTF-16 text (little-endian for encoding 1200,
// big-endian for any other); the bytes read go to *bytesUsed.
uint32_t Font_ReadWideCharCode(const void *text, int encoding, int *bytesUsed);

// The entry of one character: an image glyph, a cached glyph, or the
// character rendered into the next cell now; NULL when it cannot be had.
GlyphCacheEntry *Font_FindGlyph(FontRecord *font, uint32_t code, uint32_t variantCode);

// ---------------------------------------------------------------------------
// The module.

// Starts the module with the graphics core: registers the font handle
// type, settles the default attributes and creates the default font. -1
// when already started.
int Font_InitializeSystem(void);
// Deletes every font, unregisters the handle type and frees the built-in
// font. -1 when not started.
int Font_TerminateSystem(void);
// Deletes every font and creates the default font again; 0.
int Font_ResetAllHandles(void);
// After a restore of the graphics device: every font made again under its
// own handle value. -1 before start-up.
int Font_RecreateAllHandles(void);

// The handle type's delete and dump hooks.
int Font_TerminateHandleRecord(HandleHeader *record);
int Font_DumpHandle(HandleHeader *record);

// ---------------------------------------------------------------------------
// Creation.

void Font_GetDefaultCreateParam(FontCreateSettings *settings);

// A font handle made through GDI, or -1. name NULL or empty: the default
// face; size, thickness and edgeSize negative: 16, 6 and 1; charSet 0-7, or
// above 7 (unsigned) for the current char set with a check that the face
// exists in it; handle -1 for a new handle, else the value to make the
// font under; async queues the work as a load item.
int CreateFontToHandle(const FontCreateSettings *settings, const wchar_t *name, int size, int thickness,
                       int fontType, int charSet, int edgeSize, int italic, int handle, int async);
// Fills a handle's record from attributes; 0 or -1 (logged).
int Font_SetupFromAttributes(const FontCreateSettings *settings, int handle, const wchar_t *name, int size,
                             int thickness, int fontType, int charSet, int edgeSize, int italic, int async);
// Sizes the font's glyph cache and allocates it (a texture cache falls back
// to a memory cache when its texture cannot be made); 0 or -1 (logged).
int Font_SetupGlyphCache(const FontCreateSettings *settings, FontRecord *font, int async);
// Makes the cache texture again when it was lost (and empties the cache);
// 0, or -1 when it cannot be made.
int Font_RefreshCacheTexture(FontRecord *font, int async);

// A font made from a font data file in memory (image and size: the whole
// file; edgeSize above 0 makes an edged type), or -1. With async the image
// is read by the load item later: the caller keeps it until the load ends.
int Font_LoadFontDataFromMemory(const FontCreateSettings *settings, const void *image, int size, int edgeSize,
                                int handle, int async);
int Font_SetupFromFontData(const FontCreateSettings *settings, int handle, const void *image, int size,
                           int edgeSize, int async);

// ---------------------------------------------------------------------------
// The default font. Every per-handle call takes -2 for it; it is checked
// against the default attributes (and made again when they changed) on
// every use. When no GDI font can be made, the built-in bitmap font of
// codes 0-127 takes its place.

int Font_SetDefaultState(const wchar_t *name, int size, int thickness, int fontType, int charSet, int edgeSize,
                         int italic);
// Negative sizes are 16.
int Font_SetDefaultSize(int size);
int Font_SetDefaultSpace(int spacing);
int Font_GetDefaultHandle(void);
// Checks the default font against the defaults; 0, or -1 when even the
// built-in font cannot be made.
int Font_RefreshDefaultFont(void);
// 1 while the default font is the built-in bitmap font.
int Font_IsDefaultBitmapFont(void);

// ---------------------------------------------------------------------------
// Per handle (-2: the default font).

int Font_IsHandleValid(int handle);
// The record, waiting for a pending load first; NULL for an invalid handle.
FontRecord *Font_GetRecord(int handle);
int Font_GetSizeToHandle(int handle);
int Font_GetSpaceToHandle(int handle);
// Every output is optional; name receives up to 256 units.
int Font_GetStateToHandle(wchar_t *name, int *size, int *thickness, int handle, int *fontType, int *charSet,
                          int *edgeSize, int *italic);
// The encoding of the handle's text (no -2); -1 for an invalid handle.
int Font_GetCharCodeFormat(int handle);
int Font_SetCharCodeFormatToHandle(int format, int handle);
int Font_SetSpaceToHandle(int spacing, int handle);
int Font_SetLineSpaceToHandle(int lineSpace, int handle);
// *flag becomes 1 when the font is deleted, and is cleared now.
int Font_SetLostNotifyFlag(int handle, int32_t *flag);
// A graph as the glyph of the first character of text (in the handle's
// char code format, or WCHAR_T for the W form). -1 when the 256 image
// glyphs are in use or the handle is invalid.
int Font_AddImageGlyph(int handle, const char *text, int graph, int drawOffsetX, int drawOffsetY, int advance);
int Font_AddImageGlyphW(int handle, const wchar_t *text, int graph, int drawOffsetX, int drawOffsetY, int advance);

// ---------------------------------------------------------------------------
// Layout, measuring and drawing.

// One character of a laid-out string (32 bytes).
struct CharInfoRecord
{
	char bytes[14];      // the character in the CHAR encoding, then its variation selector
	uint16_t byteCount;
	float x, y;          // where the character starts: its line's pen position
	float width, height; // advance and line advance (mode 1: the glyph's box)
};
static_assert(sizeof(CharInfoRecord) == 32, "char info record layout");

// Lays out length units of a WCHAR_T string at (x, y): line feeds break
// lines, spacing and kerning move the pen. draw 1 also draws every glyph
// (texture caches and image glyphs through graph draws, memory caches into
// destImage within clip, in its pixel size and colour layout); other values
// only measure. The width of the widest line, or -1 (also when the
// string's work arrays cannot be had, or destImage cannot take the font's
// glyphs: nothing is drawn then); sizeOut (optional) receives width and
// height.
int Font_RenderString(int draw, int x, int y, const wchar_t *text, int length, uint32_t color, uint32_t edgeColor,
                      FontRecord *font, MEMIMG *destImage, const RECT *clip, int *sizeOut);
// The same with every choice of the renderer:
// - intPosition 1 takes (x, y), 0 the float position (fx, fy);
// - scale 1 scales by rateX and rateY; rotate 1 turns the string by angle
//   (radians) about (centerX, centerY) in string coordinates; both need a
//   texture cache and no destination image (else -1);
// - keepEmpty 0 writes 0 for empty glyph pixels on the memory-image road;
// - length negative: up to the terminator;
// - vertical 1: characters run down, lines step left, glyphs turned a
//   quarter turn clockwise;
// - lineCountOut: line feeds + 1; charInfo: one record for each of the
//   first charInfoCapacity characters (charInfoMode 1: the glyph's box
//   instead of its advance); charCountOut: the characters walked;
// - drawPass 0 draws bodies and edges, 1 bodies only, 2 edges only (graph
//   road).
// sizeOut is the size on the screen: for vertical text (lines × line
// advance, longest line).
int Font_RenderString(int draw, int x, int y, float fx, float fy, int intPosition, int scale, double rateX,
                      double rateY, int rotate, float centerX, float centerY, double angle, const wchar_t *text,
                      uint32_t color, MEMIMG *destImage, const RECT *clip, int keepEmpty, FontRecord *font,
                      uint32_t edgeColor, int length, int vertical, int *sizeOut, int *lineCountOut,
                      CharInfoRecord *charInfo, int charInfoCapacity, int *charCountOut, int charInfoMode,
                      int drawPass);
// Takes a substitute out of a font's list (-2: the default font); 0, or -1
// for an invalid font or a substitute not in the list.
int Font_RemoveSubstituteFont(int fontHandle, int substituteHandle);

// Draws with the default font a string formatted printf-style in its char
// code format, edge colour 0.
int Font_DrawFormattedText(int x, int y, uint32_t color, const char *format, ...);
// Draws a string in the default font's char code format.
int Font_DrawText(int x, int y, const char *text, uint32_t color, uint32_t edgeColor);
int Font_DrawEncodedStringToHandle(int x, int y, const char *text, uint32_t color, int fontHandle,
                                   uint32_t edgeColor);
// Draws length units of a WCHAR_T string; 0, or -1 for an invalid handle
// or a draw screen that cannot take the text.
int Font_DrawWideStringToHandle(int x, int y, const wchar_t *text, int length, uint32_t color, int fontHandle,
                                uint32_t edgeColor);
int Font_DrawStringFromTextureCache(int x, int y, const wchar_t *text, int length, uint32_t color,
                                    FontRecord *font, uint32_t edgeColor);
// -1 when the string cannot go onto the draw screen through the temporary
// image (a draw screen of another pixel kind, with a palette or alpha).
int Font_DrawStringFromMemoryCache(int x, int y, const wchar_t *text, int length, uint32_t color,
                                   FontRecord *font, uint32_t edgeColor);
// The width of the widest line: length units, or with length 0 the string
// up to its terminator, cut at maxLength when that is not negative. -1 for
// an invalid handle.
int Font_GetWideStringWidth(const wchar_t *text, int length, int maxLength, int fontHandle);

// The transparent colour of graph creation (0x00RRGGBB); the graphics
// core's SetTransparentColor writes it.
extern uint32_t FontTransparentColor;

#endif
