// ZqFontWin.h
// The Windows half of the font module: the GDI glyph source. It creates a
// font's GDI font and reads the metrics that size its glyph cache and its
// kerning pairs, renders single characters with GetGlyphOutlineW (or with
// TextOutW for fonts without outlines), finds the glyphs of characters
// outside the basic plane and of variation sequences through
// GetCharacterPlacementW and Uniscribe, and lists installed face names.
// Every system function is reached through the system API table.

#ifndef ZQ_FONTWIN_H
#define ZQ_FONTWIN_H

#include "ZqWinAPI.h"

#include <stdint.h>
#include <wchar.h>

struct FontCreateSettings;
struct FontRecord;
struct GlyphCacheEntry;
struct KerningPairEntry;

// The face a font without a face name is made with.
extern const wchar_t *const FontDefaultFaceName;

// The GDI char set byte of a CharSetId (0-7; others give DEFAULT_CHARSET).
int Font_GdiCharSetByte(int charSet);

// Creates the font's GDI font from its attributes and fills the metrics:
// cellSize, height, ascent, heightAdjust (when the font is enlarged so that
// its em height is the size, unless sizeIncludesLeading), the TextOut flag
// and the kerning table. checkFace makes a face that is not installed for
// the font's char set fall back to char set 0. Nothing to do (0) for a
// font data font; 0 or -1 (logged, everything made released).
int Font_CreateFontObjectPlatform(const FontCreateSettings *settings, FontRecord *font, int checkFace);

// The cell-sized 8-bit DIB section a TextOut font draws into; nothing to do
// (0) for a font with outlines. 0 or -1 (logged).
int Font_SetupTextOutSurfacePlatform(const FontCreateSettings *settings, FontRecord *font, int async);

// The glyph batch: one memory DC with the font selected, open for one font
// at a time. 0 or -1 (logged); the end returns 0.
int Font_BeginGlyphBatchPlatform(FontRecord *font);
int Font_EndGlyphBatchPlatform(FontRecord *font);

// One character's glyph as the source hands it to the cache.
struct FontGlyphBitmap
{
	int32_t blank;          // a space: only the advance counts
	int32_t kind;           // the coverage source kind (see ZqFont.h)
	const uint8_t *bitmap;  // NULL for a glyph without pixels
	int32_t width;          // in source pixels
	int32_t rows;
	int32_t pitch;          // bytes per row
	int32_t originX;        // x of the bitmap from the pen
	int32_t top;            // y of its first row below the line top
	int32_t advance;
};

// Renders one character inside a batch into the font's scratch buffer (or
// its TextOut surface); the bitmap stays valid until the next character.
// 0, or -1 (logged) when it cannot be rendered.
int Font_FetchGlyphPlatform(FontRecord *font, uint32_t code, uint32_t variantCode, FontGlyphBitmap *glyph);

// Renders one character and stores it in a cache entry (Font_StoreGlyph).
// 0 when stored, -1 when not rendered.
int Font_RenderGlyphPlatform(FontRecord *font, GlyphCacheEntry *entry, uint32_t code, uint32_t variantCode,
                             int flag);

void Font_DeleteFontObjectPlatform(FontRecord *font);
// Frees the scratch buffer and deletes the GDI font and the TextOut
// surface; 0.
int Font_TerminateHandlePlatform(FontRecord *font);

// Lists installed face names (full names; vertical "@" faces and repeats
// left out) in 64-unit slots of buffer, at most maxCount (0: no limit),
// filtered by a face name (NULL: all) and a CharSetId (negative: any).
// With a NULL buffer only counts. The number listed, or -1 when the work
// block cannot be allocated.
int Font_EnumFontNamesW(wchar_t *buffer, int maxCount, const wchar_t *faceFilter, int charSet);

const int ZQ_FONT_NAME_SLOT_UNITS = 64;

// The kerning table of a GDI font: the pairs sorted by (first << 16 |
// second), amounts divided by the sampling factor with rounding.
void Font_BuildKerningTable(const KERNINGPAIR *pairs, int count, int samplingFactor, KerningPairEntry *table);

#endif
