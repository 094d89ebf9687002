// ZqFontWin.cpp
// The GDI glyph source.

#include "ZqFontWin.h"

#include "ZqChar.h"
#include "ZqFont.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqWindow.h"

#include <string.h>

// Turns a font record into glyph bitmaps through GDI. Creation measures a GDI font in a temporary
// memory DC, decides between outline rendering and TextOut, and leaves sizes and kerning in the
// record; surface setup relies on those results and so has to follow it. Rendering needs an open
// batch, whose DC, metrics and Uniscribe cache sit in one static state, so two batches cannot
// overlap. A fetched bitmap points into memory held by the font's platform state and is
// overwritten by later fetches. Face listing stands apart, but creation uses it to check that a
// face is installed.
const wchar_t *const FontDefaultFaceName = L"ＭＳ ゴシック";

namespace
{

// The one glyph batch: a memory DC with a font selected and its metrics.
struct GlyphBatchState
{
	int32_t open;
	// A fetch for another font than this one is refused, because the DC has this font selected.
	FontRecord *font;
	HDC dc;
	HGDIOBJ oldFont;
	// Stays NULL for a font with outlines, which needs no bitmap in the DC.
	HGDIOBJ oldBitmap;
	TEXTMETRICW metrics;
	SCRIPT_CACHE scriptCache;   // lives as long as the batch
};

// Filled by the batch begin only after every step has succeeded and zeroed by the end, so open
// also tells that the handles are valid.
GlyphBatchState Batch;

// A FIXED is written fraction first, so {0, 1} is 1.0: glyphs come out neither scaled nor turned.
const MAT2 IdentityMatrix = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

const wchar_t DeviceContextMessage[] = L"デバイスコンテキストの取得に失敗しました\n";
const wchar_t GlyphOutlineMessage[] = L"Win32API GetGlyphOutline が失敗しました\n";

// Faces of one char set that a face-name filter lists; up to 16 on the
// stack, more in a work block.
struct FaceList
{
	wchar_t fixed[16][ZQ_FONT_NAME_SLOT_UNITS];
	// Points at fixed or at a heap block. Since it can point into the struct itself, a FaceList
	// must not be copied.
	wchar_t *names;
	int count;
};

void ReleaseFaceList(FaceList *list)
{
	if (list->names != &list->fixed[0][0])
		Mem_Free(list->names);
	list->names = NULL;
}

// Tries the stack slots first and enumerates again only when all 16 were filled, since a full list
// may have been cut short.
int ListFaces(FaceList *list, const wchar_t *filter, int charSet)
{
	list->names = &list->fixed[0][0];
	list->count = Font_EnumFontNamesW(list->names, 16, filter, charSet);
	if (list->count < 16)
		return list->count;
	int all = Font_EnumFontNamesW(NULL, 0, filter, charSet);
	// Also catches -1, the count's allocation failure; the first 16 names then stand as the list.
	if (all <= 16)
		return list->count;
	wchar_t *names = (wchar_t *)Mem_Allocate((uint32_t)all * ZQ_FONT_NAME_SLOT_UNITS * sizeof(wchar_t), __FILE__,
	                                         __LINE__);
	// Without the bigger block the 16 names already on the stack remain in use, so names still
	// points at fixed.
	if (names == NULL)
		return list->count;
	list->names = names;
	list->count = Font_EnumFontNamesW(names, all, filter, charSet);
	return list->count;
}

// With the face check: a face that is not installed for the font's char
// set is made with char set 0.
void CheckFaceInstalled(FontRecord *font)
{
	const wchar_t *filter = font->faceName[0] == L'@' ? font->faceName + 1 : font->faceName;
	FaceList list;
	ListFaces(&list, filter, font->attributes.charSet);
	bool found = false;
	for (int i = 0; i < list.count && !found; i++)
		found = Str_CompareW(list.names + i * ZQ_FONT_NAME_SLOT_UNITS, font->faceName) == 0;
	ReleaseFaceList(&list);
	// The change is made in the record itself, so the font created next and later readers of the
	// attributes see char set 0, which maps to DEFAULT_CHARSET.
	if (!found)
		font->attributes.charSet = 0;
}

// A positive height asks GDI for a cell height, internal leading included, which is why
// MakeMeasuredFont may need a second size. The weight is thickness times 100, so 4 gives the
// normal weight of 400.
HFONT CreateFontObject(const FontRecord *font, int height, int italic, int charSetByte, const wchar_t *face)
{
	return Api_CreateFontW(height, 0, 0, 0, font->attributes.thickness * 100, (DWORD)italic, 0, 0,
	                       (DWORD)charSetByte, 0, 0, NONANTIALIASED_QUALITY, 1, face);
}

// The font object for one height, by the fallbacks of a named or an
// unnamed face; NULL when every attempt fails (logged).
HFONT CreateFontForHeight(FontRecord *font, int height, int checkFace)
{
	int italic = font->attributes.italic;
	HFONT object;
	// ReadFaceName stores a name after each creation, so a font that began unnamed normally takes
	// this branch on a second pass.
	if (font->faceName[0] != 0)
	{
		if (checkFace)
			CheckFaceInstalled(font);
		object = CreateFontObject(font, height, italic, Font_GdiCharSetByte(font->attributes.charSet),
		                          font->faceName);
		if (object == NULL)
			object = CreateFontObject(font, height, italic, DEFAULT_CHARSET, font->faceName);
		if (object == NULL)
			object = CreateFontObject(font, height, italic, SHIFTJIS_CHARSET, font->faceName);
		if (object == NULL)
			Log_AddTextUtf16(L"指定のフォントの作成に失敗しました\n");
		return object;
	}
	object = CreateFontObject(font, height, italic, Font_GdiCharSetByte(font->attributes.charSet),
	                          FontDefaultFaceName);
	// From here on the italic request is dropped as well as the char set.
	if (object == NULL)
		object = CreateFontObject(font, height, 0, DEFAULT_CHARSET, FontDefaultFaceName);
	if (object == NULL)
		object = CreateFontObject(font, height, 0, DEFAULT_CHARSET, L"");
	if (object == NULL)
		Log_AddTextUtf16(L"フォントの作成に失敗しました\n");
	return object;
}

// The face name the font object was made with.
void ReadFaceName(FontRecord *font, HFONT object)
{
	if (SystemApiTable.WideApiUsable)
	{
		LOGFONTW logFont;
		memset(&logFont, 0, sizeof(logFont));
		// The bounded copy takes its limit in bytes, not in units. If the query fails, the name in
		// the record stays as it was.
		if (SystemApiTable.GetObjectW(object, sizeof(logFont), &logFont) != 0)
			Str_CopyBoundedW(font->faceName, (int)sizeof(font->faceName), logFont.lfFaceName);
		return;
	}
	LOGFONTA logFont;
	memset(&logFont, 0, sizeof(logFont));
	// Only a failed conversion clears the name; a failed GetObjectA leaves the old one in place.
	if (SystemApiTable.GetObjectA(object, sizeof(logFont), &logFont) != 0 &&
	    ConvertText(logFont.lfFaceName, -1, Text_CharEncoding(), font->faceName, (int)sizeof(font->faceName),
	                Text_WideEncoding()) == 0)
		font->faceName[0] = 0;
}

// Puts the old font back before deleting the DC, so that the font object is no longer selected
// anywhere. Callers run this before they delete the font, because GDI does not delete an object
// that is selected into a DC.
void ReleaseMemoryDc(HDC dc, HGDIOBJ oldFont)
{
	if (dc == NULL)
		return;
	if (oldFont != NULL)
		SystemApiTable.SelectObject(dc, oldFont);
	SystemApiTable.DeleteDC(dc);
}

void FreeGlyphBuffer(FontPlatformState *platform)
{
	Mem_Free(platform->glyphBuffer);
	platform->glyphBuffer = NULL;
	// The size must fall to 0 with the pointer: Font_FetchGlyphPlatform looks only at the size to
	// decide whether the buffer is large enough.
	platform->glyphBufferSize = 0;
}

void DeleteTextOutSurface(FontPlatformState *platform)
{
	if (platform->dibSection != NULL)
		SystemApiTable.DeleteObject((HGDIOBJ)platform->dibSection);
	platform->dibSection = NULL;
	// The bits belong to the DIB section and went with it, so the pointer is only forgotten, never
	// freed.
	platform->dibBits = NULL;
	platform->dibPitch = 0;
}

// What a failed creation leaves: nothing.
void ReleaseCreatedFont(FontRecord *font)
{
	Mem_Free(font->kerningPairs);
	font->kerningPairs = NULL;
	font->attributes.kerningPairCount = 0;
	Font_DeleteFontObjectPlatform(font);
	DeleteTextOutSurface(font->platform);
	FreeGlyphBuffer(font->platform);
}

// Reads the font's kerning pairs into its own table. 0 or -1 (logged).
int ReadKerningPairs(FontRecord *font, HDC dc, int samplingFactor)
{
	// The table pointer is overwritten further down, so the caller must have freed an earlier
	// table before coming here.
	font->attributes.kerningPairCount = 0;
	// Missing kerning is no error: without the function, or without pairs, the font is created
	// with an empty table.
	if (SystemApiTable.GetKerningPairsW == NULL)
		return 0;
	DWORD count = SystemApiTable.GetKerningPairsW(dc, 0, NULL);
	// The cap of 1,048,576 pairs keeps the byte sizes below within 32 bits. A font reporting more
	// goes without kerning instead of failing.
	if (count == 0 || count > 0x100000)
		return 0;
	KERNINGPAIR *pairs = (KERNINGPAIR *)Mem_Allocate((uint32_t)(count * sizeof(KERNINGPAIR)), __FILE__, __LINE__);
	if (pairs == NULL)
	{
		Log_AddLineUtf16(L"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
		return -1;
	}
	font->kerningPairs =
		(KerningPairEntry *)Mem_AllocZero((uint32_t)(count * sizeof(KerningPairEntry)), __FILE__, __LINE__);
	if (font->kerningPairs == NULL)
	{
		Log_AddLineUtf16(L"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
		Mem_Free(pairs);
		return -1;
	}
	DWORD read = SystemApiTable.GetKerningPairsW(dc, count, pairs);
	// The second call's count is not relied on to match the first; both blocks hold count entries.
	if (read > count)
		read = count;
	Font_BuildKerningTable(pairs, (int)read, samplingFactor, font->kerningPairs);
	font->attributes.kerningPairCount = read;
	Mem_Free(pairs);
	return 0;
}

// The text of one character (and its variation selector) in UTF-16;
// returns the units written (at most 4).
int EncodeUtf16(uint32_t code, uint32_t variantCode, wchar_t *text)
{
	int units = 0;
	uint32_t codes[2] = {code, variantCode};
	for (int i = 0; i < 2; i++)
	{
		uint32_t c = codes[i];
		// Only the selector is left out when it is 0; a character code of 0 is still written as
		// one unit.
		if (i == 1 && c == 0)
			break;
		if (c > 0xFFFF)
		{
			// U+20BB7 becomes 0x10BB7, whose upper bits give 0xD842 and lower ten bits 0xDFB7. A
			// selector such as U+E0100 gives 0xDB40 0xDD00 in the same way.
			c -= 0x10000;
			text[units++] = (wchar_t)(0xD800 | (c >> 10));
			text[units++] = (wchar_t)(0xDC00 | (c & 0x3FF));
		}
		else
			text[units++] = (wchar_t)c;
	}
	// With four units the terminator is the fifth, so the buffer needs at least five; callers pass
	// eight.
	text[units] = 0;
	return units;
}

// The two failure values differ so that FindGlyphIndex can log whether Uniscribe is absent or
// could not shape the text.
const int ShapeDone = 0;
const int ShapeUnavailable = -1;
const int ShapeFailed = -2;

// The first glyph Uniscribe shapes for the first item of a text. A
// character and its selector come to at most four units, so four items
// always fit, also where a selector is an item of its own.
int ShapeFirstGlyph(const wchar_t *text, int units, UINT *glyphIndex)
{
	if (SystemApiTable.ScriptItemize == NULL || SystemApiTable.ScriptShape == NULL)
		return ShapeUnavailable;
	const int itemMax = 4;
	// ScriptItemize adds a closing item that starts at the end of the text. It takes the extra
	// slot and makes items[1] valid even when there is only one real item.
	SCRIPT_ITEM items[itemMax + 1];
	int itemCount = 0;
	// The 22 here, in attributes and in the ScriptShape call is one limit and has to change
	// together.
	WORD glyphs[22];
	WORD clusters[8];
	SCRIPT_VISATTR attributes[22];
	int glyphCount = 0;
	// The length of the first item is the distance to the start of the next: a surrogate pair with
	// its selector in one item gives 4 - 0 = 4 units. The script cache belongs to the font
	// selected in the batch DC.
	if (SystemApiTable.ScriptItemize(text, units, itemMax, NULL, NULL, items, &itemCount) != S_OK ||
	    itemCount < 1 ||
	    SystemApiTable.ScriptShape(Batch.dc, &Batch.scriptCache, text + items[0].iCharPos,
	                               items[1].iCharPos - items[0].iCharPos, 22, &items[0].a, glyphs, clusters,
	                               attributes, &glyphCount) != S_OK ||
	    glyphCount < 1)
		return ShapeFailed;
	*glyphIndex = glyphs[0];
	return ShapeDone;
}

// The glyph index of a character outside the basic plane or of a
// variation sequence. 0, or -1 (logged).
int FindGlyphIndex(uint32_t code, uint32_t variantCode, UINT *glyphIndex)
{
	wchar_t text[8];
	int units = EncodeUtf16(code, variantCode, text);
	// A variation sequence has no second way: if shaping fails, the glyph fails, and the plain
	// character is not drawn in its place.
	if (variantCode != 0)
	{
		int shaped = ShapeFirstGlyph(text, units, glyphIndex);
		if (shaped == ShapeUnavailable)
			Log_AddTextUtf16(L"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
		else if (shaped == ShapeFailed)
			Log_AddTextUtf16(L"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
		return shaped == ShapeDone ? 0 : -1;
	}
	// Two slots, because a surrogate pair may come back as two glyphs; only the first is used.
	wchar_t glyphs[2] = {0, 0};
	GCP_RESULTSW results;
	memset(&results, 0, sizeof(results));
	results.lStructSize = sizeof(results);
	results.lpGlyphs = glyphs;
	results.nGlyphs = 2;
	if (Api_GetCharacterPlacementW(Batch.dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0)
	{
		Log_AddTextUtf16(L"Win32API GetCharacterPlacement が失敗しました\n");
		return -1;
	}
	*glyphIndex = glyphs[0];
	// Where GetCharacterPlacementW takes a surrogate pair for two missing
	// characters, Uniscribe shapes the pair instead.
	UINT shapedIndex;
	// Shaping writes to its own variable, so a failed attempt leaves index 0. That is not logged
	// and still counts as success, and the font's missing-glyph shape is drawn.
	if (*glyphIndex == 0 && ShapeFirstGlyph(text, units, &shapedIndex) == ShapeDone)
		*glyphIndex = shapedIndex;
	return 0;
}

// A glyph of a TextOut font, drawn into the cell-sized surface.
int FetchTextOutGlyph(FontRecord *font, uint32_t code, uint32_t variantCode, FontGlyphBitmap *glyph)
{
	FontPlatformState *platform = font->platform;
	wchar_t text[8];
	int units = EncodeUtf16(code, variantCode, text);
	SIZE extent = {0, 0};
	Api_GetTextExtentPoint32W(Batch.dc, text, units, &extent);
	// The surface is not cleared between characters. The opaque background set by the batch begin
	// repaints the text's extent, and older pixels beyond it lie outside the width and rows
	// reported below.
	Api_TextOutW(Batch.dc, 0, 0, text, units);
	// The surface is one cell: a wider or taller extent is cut to it.
	int side = font->attributes.cellSize;
	glyph->kind = 5;
	glyph->bitmap = (const uint8_t *)platform->dibBits;
	glyph->width = extent.cx < side ? extent.cx : side;
	glyph->rows = extent.cy < side ? extent.cy : side;
	glyph->pitch = platform->dibPitch;
	// The advance is not cut: in a cell of 20, an extent of 24 gives a width of 20 and an advance
	// of 24.
	glyph->advance = extent.cx;
	return 0;
}

} // namespace

int Font_GdiCharSetByte(int charSet)
{
	static const int Bytes[8] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET,
	                             GB2312_CHARSET, ANSI_CHARSET, ANSI_CHARSET, DEFAULT_CHARSET};
	return charSet >= 0 && charSet < 8 ? Bytes[charSet] : DEFAULT_CHARSET;
}

// Sorts by insertion, finding each place by binary search among the n entries already stored. The
// table must have room for count entries and must not overlap the pairs.
void Font_BuildKerningTable(const KERNINGPAIR *pairs, int count, int samplingFactor, KerningPairEntry *table)
{
	for (int n = 0; n < count; n++)
	{
		// The first character weighs more than the second: the pair A (0x41), V (0x56) has the key
		// 0x00410056.
		uint32_t key = (uint32_t)pairs[n].wFirst << 16 | pairs[n].wSecond;
		// Lower keys stay in front of the new pair.
		int low = 0, high = n;
		while (low < high)
		{
			int middle = (low + high) / 2;
			uint32_t middleKey = (uint32_t)table[middle].first << 16 | (uint32_t)table[middle].second;
			if (middleKey < key)
				low = middle + 1;
			else
				high = middle;
		}
		memmove(&table[low + 1], &table[low], sizeof(table[0]) * (size_t)(n - low));
		table[low].first = pairs[n].wFirst;
		table[low].second = pairs[n].wSecond;
		// The division cuts toward zero after a quarter of the factor is added. With a factor of
		// 4, 7 gives 8 / 4 = 2, 6 gives 7 / 4 = 1 and -7 gives -6 / 4 = -1; a factor of 1 changes
		// nothing.
		table[low].amount = (pairs[n].iKernAmount + samplingFactor / 4) / samplingFactor;
		table[low].reserved = 0;
	}
}

namespace
{

// A memory DC with the font's GDI font selected, and the font's metrics.
struct MeasuredFont
{
	// Handed to the caller, who must pass it to ReleaseMemoryDc before the font object may be
	// deleted.
	HDC dc;
	HGDIOBJ oldFont;
	// In sampled pixels, so still multiplied by the sampling factor.
	TEXTMETRICW metrics;
};

// Makes the font's GDI font at sampling times its size, enlarged once so
// that its em height without the leading is the size asked for, and
// selects it into a memory DC. 0, or -1 with everything released (logged).
int MakeMeasuredFont(const FontCreateSettings *settings, FontRecord *font, int checkFace, int sampling,
                     MeasuredFont *measured)
{
	int height = sampling * font->attributes.size;
	int extra = 0;
	int firstHeight = 0;
	for (int pass = 0;; pass++)
	{
		// Removes the first pass's font, which is already out of its DC. On the first pass it
		// removes what an earlier creation left.
		Font_DeleteFontObjectPlatform(font);
		HFONT object = CreateFontForHeight(font, height + extra, checkFace);
		if (object == NULL)
		{
			ReleaseCreatedFont(font);
			return -1;
		}
		font->platform->fontObject = object;
		ReadFaceName(font, object);

		measured->dc = SystemApiTable.CreateCompatibleDC(NULL);
		if (measured->dc == NULL)
		{
			Log_AddTextUtf16(DeviceContextMessage);
			ReleaseCreatedFont(font);
			return -1;
		}
		measured->oldFont = SystemApiTable.SelectObject(measured->dc, object);
		TEXTMETRICW &metrics = measured->metrics;
		memset(&metrics, 0, sizeof(metrics));
		Api_GetTextMetricsW(measured->dc, &metrics);

		int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
		// Only the first pass can ask for another, so the loop ends after two rounds at most. A
		// leading between 0 and the full height also keeps the divisor below from being zero.
		if (pass == 0 && settings->sizeIncludesLeading == 0 && leading > 0 && leading < metrics.tmHeight)
		{
			firstHeight = metrics.tmHeight;
			// Scales the height by the share that is not leading. For height 32 with a measured
			// height of 32 and leading of 8, 32 / (0.25 - 1) is cut to -42, so extra is -32 + 42 =
			// 10 and the second font is made at 42.
			extra = -height - (int)(height / ((float)leading / metrics.tmHeight - 1));
			ReleaseMemoryDc(measured->dc, measured->oldFont);
			continue;
		}
		// The growth is brought back to unsampled pixels: from 32 to 42 at a sampling of 4 gives
		// 10 / 4 = 2. Without a second pass it is 0.
		font->attributes.heightAdjust = (uint16_t)(pass == 1 ? (metrics.tmHeight - firstHeight) / sampling : 0);
		return 0;
	}
}

} // namespace

int Font_CreateFontObjectPlatform(const FontCreateSettings *settings, FontRecord *font, int checkFace)
{
	EnsureSystemApisBound();
	if (Window_IsDestroyed())
		return -1;
	if (font->isFontData)
		return 0;

	FontPlatformState *platform = font->platform;
	int sampling = Font_TypeSamplingFactor(font->fontType);
	// Freed first because ReadKerningPairs replaces the pointer without looking at it.
	Mem_Free(font->kerningPairs);
	font->kerningPairs = NULL;
	MeasuredFont measured;
	if (MakeMeasuredFont(settings, font, checkFace, sampling, &measured) != 0)
		return -1;

	// A font without outlines is drawn with TextOut.
	GLYPHMETRICS glyphMetrics;
	// Asks only for the size of a space, with no buffer. A bitmap font has no outline to give and
	// answers GDI_ERROR.
	platform->useTextOut = Api_GetGlyphOutlineW(measured.dc, L' ', GGO_BITMAP, &glyphMetrics, 0, NULL,
	                                            &IdentityMatrix) == GDI_ERROR ? 1 : 0;
	if (platform->useTextOut && sampling > 1)
	{
		// TextOut draws two levels at the font's own size: a supersampled
		// type is made again without its sampling.
		ReleaseMemoryDc(measured.dc, measured.oldFont);
		// Keeps the edge and drops only the antialiasing. The type must match the new sampling of
		// 1, as later steps choose by it.
		font->fontType = Font_TypeHasEdge(font->fontType) ? ZQ_FONTTYPE_EDGE : ZQ_FONTTYPE_NORMAL;
		sampling = 1;
		if (MakeMeasuredFont(settings, font, checkFace, sampling, &measured) != 0)
			return -1;
	}

	const TEXTMETRICW &metrics = measured.metrics;
	// Italic cells get 35 percent more width for the slant. A maximum width of 80 at sampling 4
	// gives 80 / 4 + 4 = 24 upright and (2700 + 540) / 100 = 32 italic.
	font->attributes.cellSize =
		(uint16_t)(font->attributes.italic ? (metrics.tmMaxCharWidth * 135 / sampling + 540) / 100
		                                   : metrics.tmMaxCharWidth / sampling + 4);
	font->attributes.height = (uint16_t)(metrics.tmHeight / sampling + 1);
	// A remainder of at least half the factor adds one: 35 at sampling 4 gives 8 + 1 = 9, while 33
	// gives 8. At sampling 1 both sides of the comparison are 0, so one is added there too and 28
	// becomes 29.
	font->attributes.ascent =
		(uint16_t)(metrics.tmAscent / sampling + (metrics.tmAscent % sampling >= sampling / 2 ? 1 : 0));

	int result = ReadKerningPairs(font, measured.dc, sampling);
	// Released before the result is checked, since the failure path deletes the font that is
	// selected in this DC.
	ReleaseMemoryDc(measured.dc, measured.oldFont);
	if (result != 0)
	{
		ReleaseCreatedFont(font);
		return -1;
	}
	return 0;
}

// Runs after Font_CreateFontObjectPlatform, which provides the TextOut flag, the font object and
// the cell size used here.
int Font_SetupTextOutSurfacePlatform(const FontCreateSettings *, FontRecord *font, int)
{
	EnsureSystemApisBound();
	FontPlatformState *platform = font->platform;
	// The fields are overwritten without deleting anything, so an earlier surface must already be
	// gone.
	platform->dibSection = NULL;
	platform->dibBits = NULL;
	platform->dibPitch = 0;
	if (!platform->useTextOut)
		return 0;

	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	if (dc == NULL)
	{
		Log_AddTextUtf16(DeviceContextMessage);
		ReleaseCreatedFont(font);
		return -1;
	}
	HGDIOBJ oldFont = SystemApiTable.SelectObject(dc, (HGDIOBJ)platform->fontObject);

	// TextOut draws two levels only.
	if (Font_TypeIsAntialiased(font->fontType))
		font->fontType = Font_TypeHasEdge(font->fontType) ? ZQ_FONTTYPE_EDGE : ZQ_FONTTYPE_NORMAL;

	// BITMAPINFO declares a single colour, so the full table of 256 needs a block of its own.
	uint32_t infoSize = (uint32_t)(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
	BITMAPINFO *info = (BITMAPINFO *)Mem_AllocZero(infoSize, __FILE__, __LINE__);
	if (info == NULL)
	{
		Log_AddLineUtf16(L"メモリの確保に失敗しました in CFont");
		ReleaseMemoryDc(dc, oldFont);
		ReleaseCreatedFont(font);
		return -1;
	}
	int side = font->attributes.cellSize;
	info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info->bmiHeader.biWidth = side;
	// A negative height makes the DIB top-down, so dibBits starts at the first row, as
	// FetchTextOutGlyph hands it on.
	info->bmiHeader.biHeight = -side;
	info->bmiHeader.biPlanes = 1;
	info->bmiHeader.biBitCount = 8;
	info->bmiHeader.biCompression = BI_RGB;
	info->bmiHeader.biSizeImage = (DWORD)(side * side);
	for (int i = 0; i < 256; i++)
	{
		info->bmiColors[i].rgbBlue = (BYTE)i;
		info->bmiColors[i].rgbGreen = 0;
		info->bmiColors[i].rgbRed = (BYTE)i;
	}
	void *bits = NULL;
	HBITMAP section = SystemApiTable.CreateDIBSection(dc, info, DIB_PAL_COLORS, &bits, NULL, 0);
	Mem_Free(info);
	if (section == NULL)
	{
		Log_AddLineUtf16(L"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
		ReleaseMemoryDc(dc, oldFont);
		ReleaseCreatedFont(font);
		return -1;
	}
	BITMAP bitmap;
	memset(&bitmap, 0, sizeof(bitmap));
	// Reads back the real row length, which is padded to 4 bytes: a side of 30 gives a pitch of
	// 32.
	SystemApiTable.GetObjectA(section, sizeof(bitmap), &bitmap);
	platform->dibSection = section;
	platform->dibBits = bits;
	platform->dibPitch = bitmap.bmWidthBytes;
	// The DC was needed only for the creation; the section and its bits live until
	// DeleteTextOutSurface.
	ReleaseMemoryDc(dc, oldFont);
	return 0;
}

int Font_BeginGlyphBatchPlatform(FontRecord *font)
{
	EnsureSystemApisBound();
	const wchar_t *message = L"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました";
	// Refused even for the font that already holds the batch, and without a log entry.
	if (Batch.open)
		return -1;
	FontPlatformState *platform = font->platform;
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	if (dc == NULL)
	{
		Log_AddLineUtf16(message);
		return -1;
	}
	HGDIOBJ oldFont = platform->fontObject != NULL ? SystemApiTable.SelectObject(dc, (HGDIOBJ)platform->fontObject)
	                                               : NULL;
	if (oldFont == NULL || oldFont == HGDI_ERROR)
	{
		SystemApiTable.DeleteDC(dc);
		Log_AddLineUtf16(message);
		return -1;
	}
	HGDIOBJ oldBitmap = NULL;
	if (platform->useTextOut)
	{
		// A TextOut font cannot open a batch before its surface has been set up.
		oldBitmap = platform->dibSection != NULL
			? SystemApiTable.SelectObject(dc, (HGDIOBJ)platform->dibSection)
			: NULL;
		if (oldBitmap == NULL || oldBitmap == HGDI_ERROR)
		{
			ReleaseMemoryDc(dc, oldFont);
			Log_AddLineUtf16(message);
			return -1;
		}
		SystemApiTable.SetTextColor(dc, 0xFFFFFF);
		SystemApiTable.SetBkColor(dc, 0);
		SystemApiTable.SetBkMode(dc, OPAQUE);
	}
	// Also sets the script cache to NULL, the state Uniscribe expects before its first use.
	memset(&Batch, 0, sizeof(Batch));
	Api_GetTextMetricsW(dc, &Batch.metrics);
	Batch.open = 1;
	Batch.font = font;
	Batch.dc = dc;
	Batch.oldFont = oldFont;
	Batch.oldBitmap = oldBitmap;
	return 0;
}

int Font_EndGlyphBatchPlatform(FontRecord *)
{
	// Ending a batch that is not open does nothing and succeeds, and the font passed in is not
	// compared with the open one.
	if (!Batch.open)
		return 0;
	if (Batch.oldBitmap != NULL)
		SystemApiTable.SelectObject(Batch.dc, Batch.oldBitmap);
	ReleaseMemoryDc(Batch.dc, Batch.oldFont);
	// Uniscribe owns the memory behind the cache, so it must be freed before the state is zeroed.
	if (Batch.scriptCache != NULL && SystemApiTable.ScriptFreeCache != NULL)
		SystemApiTable.ScriptFreeCache(&Batch.scriptCache);
	memset(&Batch, 0, sizeof(Batch));
	return 0;
}

int Font_FetchGlyphPlatform(FontRecord *font, uint32_t code, uint32_t variantCode, FontGlyphBitmap *glyph)
{
	// Zeroed first, so that the early returns below hand out a NULL bitmap with no size.
	memset(glyph, 0, sizeof(*glyph));
	if (!Batch.open || Batch.font != font)
		return -1;
	FontPlatformState *platform = font->platform;
	glyph->blank = code == 0x20 || code == Font_GetIdeographicSpace() ? 1 : 0;
	if (platform->useTextOut)
		return FetchTextOutGlyph(font, code, variantCode, glyph);

	UINT format = GGO_BITMAP;
	// The supersampled types keep the one-bit format: their font was made several times larger,
	// and kind tells the store step which block size to reduce. Plain antialiasing takes GDI's own
	// grey levels instead.
	switch (font->fontType)
	{
	case ZQ_FONTTYPE_ANTIALIASING_4X4:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4:
		glyph->kind = 1;
		break;
	case ZQ_FONTTYPE_ANTIALIASING_8X8:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8:
		glyph->kind = 2;
		break;
	case ZQ_FONTTYPE_ANTIALIASING_16X16:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16:
		glyph->kind = 3;
		break;
	case ZQ_FONTTYPE_ANTIALIASING:
	case ZQ_FONTTYPE_ANTIALIASING_EDGE:
		// A 32-bit texture cache gets the 65-level format, all others the 17-level one.
		if (font->useTextureCache && font->textureColorBits == 32)
		{
			format = GGO_GRAY8_BITMAP;
			glyph->kind = 7;
		}
		else
		{
			format = GGO_GRAY4_BITMAP;
			glyph->kind = 6;
		}
		break;
	default:
		glyph->kind = 0;
		break;
	}

	UINT character = code;
	if (code > 0xFFFF || variantCode != 0)
	{
		if (FindGlyphIndex(code, variantCode, &character) != 0)
			return -1;
		format |= GGO_GLYPH_INDEX;
	}
	GLYPHMETRICS metrics;
	memset(&metrics, 0, sizeof(metrics));
	// This first call only measures; its size and black box decide the buffer before the second
	// call draws.
	DWORD size = Api_GetGlyphOutlineW(Batch.dc, character, format, &metrics, 0, NULL, &IdentityMatrix);
	if (size == GDI_ERROR)
	{
		Log_AddTextUtf16(GlyphOutlineMessage);
		return -1;
	}
	glyph->advance = metrics.gmCellIncX;
	// The glyph index flag has to be masked off, or every glyph looked up by index would count as
	// grey.
	bool gray = (format & ~GGO_GLYPH_INDEX) != GGO_BITMAP;
	// Grey formats use a byte per pixel, the plain one a bit, and rows are padded to 4 bytes. A
	// box 18 wide gives 18, then 20, in grey and 3, then 4, in bits.
	int pitch = gray ? (int)metrics.gmBlackBoxX : (int)(metrics.gmBlackBoxX + 7) / 8;
	pitch = (pitch + 3) & ~3;
	if (glyph->blank)
		return 0;
	if (size == 0 || pitch == 0)
	{
		glyph->kind = 0;
		return 0;
	}

	// The bitmap goes below rows + 1 blank rows, with one more below it:
	// supersampled glyphs are read in blocks aligned to the line top.
	int rows = (int)(size / (DWORD)pitch);
	// For 10 rows of 4 bytes this is 40 + 12 * 4 = 88. The bitmap starts at 11 * 4 = 44 and ends
	// at 84, which leaves one blank row of 4 below it.
	uint64_t needed = (uint64_t)size + (uint64_t)(rows + 2) * (uint64_t)pitch;
	// The buffer size is kept as a signed 32-bit value.
	if (needed > 0x7FFFFFFF)
	{
		Log_AddTextUtf16(GlyphOutlineMessage);
		return -1;
	}
	// The buffer only grows, so later glyphs reuse it. The old block goes before the new one is
	// asked for, since its contents are not needed.
	if ((uint64_t)platform->glyphBufferSize < needed)
	{
		FreeGlyphBuffer(platform);
		platform->glyphBuffer = Mem_Allocate((uint32_t)needed, __FILE__, __LINE__);
		if (platform->glyphBuffer == NULL)
		{
			Log_AddLineUtf16(L"アンチエイリアス文字取得用バッファの確保に失敗しました");
			return -1;
		}
		platform->glyphBufferSize = (int32_t)needed;
	}
	// Clears the whole needed range, because the blank rows may still hold pixels of an earlier,
	// larger glyph.
	memset(platform->glyphBuffer, 0, (size_t)needed);
	uint8_t *bits = (uint8_t *)platform->glyphBuffer + (size_t)(rows + 1) * (size_t)pitch;
	if (Api_GetGlyphOutlineW(Batch.dc, character, format, &metrics, size, bits, &IdentityMatrix) == GDI_ERROR)
	{
		Log_AddTextUtf16(GlyphOutlineMessage);
		return -1;
	}
	glyph->bitmap = bits;
	glyph->width = (int32_t)metrics.gmBlackBoxX;
	glyph->rows = rows;
	glyph->pitch = pitch;
	glyph->originX = metrics.gmptGlyphOrigin.x;
	// GDI gives the origin as a height above the baseline: with an ascent of 28 and an origin of
	// 25 the bitmap starts 3 rows below the line top. It is negative for a glyph that rises above
	// the ascent.
	glyph->top = Batch.metrics.tmAscent - metrics.gmptGlyphOrigin.y;
	glyph->advance = metrics.gmCellIncX;
	return 0;
}

int Font_RenderGlyphPlatform(FontRecord *font, GlyphCacheEntry *entry, uint32_t code, uint32_t variantCode,
                             int flag)
{
	FontGlyphBitmap glyph;
	// On failure the cache entry has not been touched. The font's batch must already be open.
	if (Font_FetchGlyphPlatform(font, code, variantCode, &glyph) != 0)
		return -1;
	return Font_StoreGlyph(font, entry, code, variantCode, glyph.blank, glyph.kind, glyph.bitmap, glyph.width,
	                       glyph.rows, glyph.pitch, glyph.originX, glyph.top, glyph.advance, flag);
}

// Can be called repeatedly, as the handle is cleared. An open batch of this font has to be ended
// first, since its DC still holds the font object.
void Font_DeleteFontObjectPlatform(FontRecord *font)
{
	FontPlatformState *platform = font->platform;
	if (platform->fontObject != NULL)
		SystemApiTable.DeleteObject((HGDIOBJ)platform->fontObject);
	platform->fontObject = NULL;
}

int Font_TerminateHandlePlatform(FontRecord *font)
{
	// The record's kerning table is not touched here.
	FreeGlyphBuffer(font->platform);
	Font_DeleteFontObjectPlatform(font);
	DeleteTextOutSurface(font->platform);
	return 0;
}

// ---------------------------------------------------------------------------
// Face names.

namespace
{

struct FaceEnumState
{
	wchar_t *names;     // NULL: count only
	int capacity;       // slots in names, 0: no limit
	int count;
};

int CALLBACK CollectFaceName(const LOGFONTW *logFont, const TEXTMETRICW *, DWORD, LPARAM parameter)
{
	FaceEnumState *state = (FaceEnumState *)parameter;
	// The enumeration passes a larger structure than its LOGFONTW parameter says, and the full
	// name is read from there.
	const wchar_t *name = ((const ENUMLOGFONTEXW *)logFont)->elfFullName;
	if (name[0] == L'@')
		return 1;
	if (state->names == NULL)
	{
		// The counting pass: every face counts, repeats too.
		state->count++;
		return 1;
	}
	// One face can be reported several times, for instance once per char set or style, so each
	// name is compared with all those kept.
	for (int i = 0; i < state->count; i++)
		if (Str_CompareW(state->names + i * ZQ_FONT_NAME_SLOT_UNITS, name) == 0)
			return 1;
	Str_CopyBoundedW(state->names + state->count * ZQ_FONT_NAME_SLOT_UNITS,
	                 ZQ_FONT_NAME_SLOT_UNITS * (int)sizeof(wchar_t), name);
	state->count++;
	// Returning 0 ends the enumeration once the slots are full.
	return state->capacity > 0 && state->count >= state->capacity ? 0 : 1;
}

void EnumerateFaces(FaceEnumState *state, const wchar_t *faceFilter, int charSet)
{
	HDC dc = SystemApiTable.GetDC(NULL);
	LOGFONTW logFont;
	memset(&logFont, 0, sizeof(logFont));
	// DEFAULT_CHARSET makes GDI list the faces of all char sets.
	logFont.lfCharSet = (BYTE)(charSet < 0 ? DEFAULT_CHARSET : Font_GdiCharSetByte(charSet));
	if (faceFilter != NULL)
		Str_CopyBoundedW(logFont.lfFaceName, 32 * (int)sizeof(wchar_t), faceFilter);
	Api_EnumFontFamiliesExW(dc, &logFont, CollectFaceName, (LPARAM)state, 0);
	SystemApiTable.ReleaseDC(NULL, dc);
}

} // namespace

int Font_EnumFontNamesW(wchar_t *buffer, int maxCount, const wchar_t *faceFilter, int charSet)
{
	EnsureSystemApisBound();
	// A limit of 0 with a buffer means no bound at all, so that buffer must be large enough for
	// every face.
	FaceEnumState state = {buffer, maxCount > 0 ? maxCount : 0, 0};
	if (buffer != NULL)
	{
		EnumerateFaces(&state, faceFilter, charSet);
		return state.count;
	}

	// Only the count is asked for: a counting pass sizes the block the
	// names are told apart in.
	EnumerateFaces(&state, faceFilter, charSet);
	int faces = state.count;
	if (faces == 0)
		return 0;
	// The first count includes repeats and so is an upper bound for the distinct names. Three
	// reports of two faces take three slots and return 2.
	if (maxCount > 0 && faces > maxCount)
		faces = maxCount;
	wchar_t *names = (wchar_t *)Mem_Allocate((uint32_t)faces * ZQ_FONT_NAME_SLOT_UNITS * sizeof(wchar_t), __FILE__,
	                                         __LINE__);
	if (names == NULL)
		return -1;
	state = {names, faces, 0};
	EnumerateFaces(&state, faceFilter, charSet);
	Mem_Free(names);
	return state.count;
}
