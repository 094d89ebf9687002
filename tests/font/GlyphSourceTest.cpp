// The GDI glyph source under Wine, where "ＭＳ ゴシック" is IPA Gothic:
// fonts made from attributes with their metrics, glyphs of every coverage
// style against what GDI's own TextOutW draws with the same font, spaces,
// codes beyond the basic plane and variation sequences, fonts without
// outlines (through a stand-in GetGlyphOutlineW), the face check and the
// face-name listing.

#include "FontTestUtil.h"

#include "ZqTestLog.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{


const FontCacheEnvironment Software = {0, 0, 1150, 720};
const FontCacheEnvironment Hardware = {1, 4096, 1150, 720};

// A font record as font creation fills it before the glyph source runs.
void Describe(TestFont &font, const wchar_t *face, int size, FontTypeId type, int charSet = 1, int italic = 0)
{
	Str_CopyBoundedW(font->faceName, (int)sizeof(font->faceName), face);
	font->attributes.size = (uint16_t)size;
	// Thickness counts in hundreds of GDI weight: the 6 here comes back as lfWeight 600 in the
	// metrics test, which also makes its probe font with 600.
	font->attributes.thickness = 6;
	font->attributes.italic = (uint8_t)italic;
	font->attributes.charSet = (uint16_t)charSet;
	font->fontType = type;
	// Has to agree with the type, because the tests widen their expected advances and widths by 2
	// * edgeSize, one edge on either side of the glyph.
	font->edgeSize = Font_TypeHasEdge(type) ? 1 : 0;
}

// The glyph source's part of creating a font: the GDI font, the cache
// geometry, the TextOut surface and an empty cache.
int Create(TestFont &font, const FontCreateSettings &settings = DefaultSettings(),
           const FontCacheEnvironment &env = Software, int checkFace = 0)
{
	// The GDI font comes first because this step writes the measured height, cell size and ascent
	// into the record that the later steps are given. The glyph cache is emptied last. A failure
	// in one of the first three steps ends creation with -1, which FailuresEndTheirLogLine
	// provokes on purpose.
	if (Font_CreateFontObjectPlatform(&settings, font.get(), checkFace) != 0)
		return -1;
	if (Font_ApplyCacheGeometry(font.get(), &settings, &env) != 0 ||
	    Font_SetupTextOutSurfacePlatform(&settings, font.get(), 0) != 0)
		return -1;
	return Font_InitGlyphCache(font.get());
}

HFONT FontObject(TestFont &font)
{
	// The handle is borrowed: callers select it or read its metrics but never delete it, and must
	// not use it after the TestFont is gone.
	return (HFONT)font->platform->fontObject;
}

LOGFONTW LogFontOf(HFONT object)
{
	LOGFONTW logFont;
	// Zeroed first, so that a failed GetObjectW gives zeros that the comparisons reject and not
	// leftover stack contents.
	memset(&logFont, 0, sizeof(logFont));
	SystemApiTable.GetObjectW(object, sizeof(logFont), &logFont);
	return logFont;
}

TEXTMETRICW MetricsOf(HFONT object)
{
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	HGDIOBJ old = SystemApiTable.SelectObject(dc, object);
	TEXTMETRICW metrics;
	SystemApiTable.GetTextMetricsW(dc, &metrics);
	// The old font goes back before the DC is deleted. GDI does not delete a font that is still
	// selected into a DC, and the caller may delete this one right after reading its metrics.
	SystemApiTable.SelectObject(dc, old);
	SystemApiTable.DeleteDC(dc);
	return metrics;
}

// The first glyph Uniscribe shapes for a text with a font.
int ShapedGlyph(HFONT object, const std::wstring &text)
{
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	HGDIOBJ old = SystemApiTable.SelectObject(dc, object);
	SCRIPT_ITEM items[8];
	int itemCount = 0;
	// Uniscribe requires the cache to start as NULL; ScriptShape fills it for this font and
	// ScriptFreeCache releases it below.
	SCRIPT_CACHE cache = NULL;
	WORD glyphs[16], clusters[16];
	SCRIPT_VISATTR attributes[16];
	int glyphCount = 0;
	// The limit is 7 although the array has 8 elements, because ScriptItemize writes one closing
	// item after the last real one.
	SystemApiTable.ScriptItemize(text.c_str(), (int)text.size(), 7, NULL, NULL, items, &itemCount);
	SystemApiTable.ScriptShape(dc, &cache, text.c_str(), (int)text.size(), 16, &items[0].a, glyphs, clusters,
	                           attributes, &glyphCount);
	SystemApiTable.ScriptFreeCache(&cache);
	SystemApiTable.SelectObject(dc, old);
	SystemApiTable.DeleteDC(dc);
	// Without any glyph the result is -1. Glyph 0 is the font's missing-character glyph, so a
	// caller that needs a real one has to ask for more than 0.
	return glyphCount > 0 ? glyphs[0] : -1;
}

int FloorDiv(int a, int b)
{
	// Rounds towards minus infinity for a positive b, where plain division rounds towards zero.
	// With b = 4, -1 gives -((1 + 3) / 4) = -1 and -5 gives -2. Plain division would put -1 into
	// pixel 0 and so merge samples left of the pen with those right of it.
	return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// A glyph's coverage per final pixel (0 to 1), relative to the pen at the
// top of the line: supersampled bitmaps count their blocks, grey ones
// scale their levels.
std::map<std::pair<int, int>, double> Coverage(const FontGlyphBitmap &glyph)
{
	std::map<std::pair<int, int>, double> coverage;
	if (glyph.bitmap == nullptr)
		return coverage;
	// The samples per final pixel in each direction: kinds 1, 2 and 3 give 2 << kind = 4, 8 and
	// 16. The other kinds already have one sample per pixel, so d is 1.
	int d = glyph.kind >= 1 && glyph.kind <= 3 ? 2 << glyph.kind : 1;
	for (int j = 0; j < glyph.rows; j++)
		for (int i = 0; i < glyph.width; i++)
		{
			const uint8_t *row = glyph.bitmap + (size_t)j * glyph.pitch;
			double value;
			switch (glyph.kind)
			{
			case 5:
				// One byte per pixel with just two levels: any value but zero is full ink.
				value = row[i] != 0;
				break;
			case 6:
				value = row[i] / 16.0;
				break;
			case 7:
				value = row[i] / 64.0;
				break;
			default:
				// One bit per sample, leftmost sample in the highest bit: i = 10 reads byte 1
				// shifted right by 5. A set bit is worth 1 / (d * d), so the 16 bits of a full 4 x
				// 4 block add up to 1. Kind 0 has d = 1, and its bits count as whole pixels.
				value = (row[i / 8] >> (7 - i % 8) & 1) / (double)(d * d);
				break;
			}
			// Samples of the same block add up in one map entry, and empty ones make no entry.
			// With d = 4 and originX = -2, columns 0 and 1 fall into pixel -1 and columns 2 to 5
			// into pixel 0.
			if (value > 0)
				coverage[{FloorDiv(glyph.originX + i, d), FloorDiv(glyph.top + j, d)}] += value;
		}
	return coverage;
}

PixelSet Ink(const FontGlyphBitmap &glyph, double threshold = 0.5)
{
	PixelSet ink;
	// The threshold itself counts as ink: at 0.5 a 4 x 4 block needs 8 of its 16 bits, and a
	// 17-level pixel needs level 8. Two-level glyphs have only full pixels, so for them the
	// default changes nothing.
	for (const auto &pixel : Coverage(glyph))
		if (pixel.second >= threshold)
			ink.insert(pixel.first);
	return ink;
}

double Overlap(const PixelSet &a, const PixelSet &b)
{
	// Shared pixels divided by the pixels in either set. Sets of 100 and 90 with 80 in common give
	// 80 / 110, about 0.73. Two empty sets count as equal, which also avoids dividing by zero;
	// tests that need real ink check for that separately.
	size_t both = 0;
	for (const auto &p : a)
		both += b.count(p);
	size_t either = a.size() + b.size() - both;
	return either == 0 ? 1.0 : (double)both / (double)either;
}

// One glyph, fetched inside a batch of its own.
FontGlyphBitmap Fetch(TestFont &font, uint32_t code, uint32_t variantCode = 0, int *result = nullptr)
{
	FontGlyphBitmap glyph;
	// The checks here are EXPECT and not ASSERT because a fatal assertion can only return from a
	// void function. The batch is closed before the result is judged, so a failed fetch does not
	// leave it open for the next font. Callers read the bitmap after the batch has ended.
	EXPECT_EQ(Font_BeginGlyphBatchPlatform(font.get()), 0);
	int r = Font_FetchGlyphPlatform(font.get(), code, variantCode, &glyph);
	Font_EndGlyphBatchPlatform(font.get());
	if (result != nullptr)
		*result = r;
	else
		EXPECT_EQ(r, 0);
	return glyph;
}

std::wstring Utf16(uint32_t code)
{
	if (code <= 0xFFFF)
		return std::wstring(1, (wchar_t)code);
	// Splits the code into a surrogate pair, as wchar_t has 16 bits here. U+20B9F becomes 0x10B9F;
	// its upper ten bits, 0x42, give 0xD842 and its lower ten, 0x39F, give 0xDF9F.
	code -= 0x10000;
	return {(wchar_t)(0xD800 | code >> 10), (wchar_t)(0xDC00 | (code & 0x3FF))};
}

const wchar_t *const Gothic = L"ＭＳ ゴシック";

TEST(GlyphSource, FontsAreMadeToTheirEmSize)
{
	struct Case
	{
		int size;
		FontTypeId type;
		int italic, includesLeading;
	};
	const Case cases[] = {
		{16, ZQ_FONTTYPE_NORMAL, 0, 0},
		{16, ZQ_FONTTYPE_NORMAL, 0, 1},
		{36, ZQ_FONTTYPE_ANTIALIASING, 0, 0},
		{20, ZQ_FONTTYPE_ANTIALIASING_4X4, 0, 0},
		{20, ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16, 0, 0},
		{24, ZQ_FONTTYPE_NORMAL, 1, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "size " << c.size << " type " << c.type << " italic " << c.italic
		                                << " size includes leading " << c.includesLeading);
		TestFont font;
		Describe(font, Gothic, c.size, c.type, 1, c.italic);
		FontCreateSettings settings = DefaultSettings();
		settings.sizeIncludesLeading = c.includesLeading;
		ASSERT_EQ(Font_CreateFontObjectPlatform(&settings, font.get(), 0), 0);
		ASSERT_NE(FontObject(font), nullptr);
		EXPECT_STREQ(font->faceName, Gothic);
		EXPECT_EQ(font->platform->useTextOut, 0);

		// What GDI says of the face at b times the size, and after enlarging.
		int b = Font_TypeSamplingFactor(c.type);
		int m = b * c.size;
		HFONT probe = Api_CreateFontW(m, 0, 0, 0, 600, (DWORD)c.italic, 0, 0, SHIFTJIS_CHARSET, 0, 0,
		                              NONANTIALIASED_QUALITY, 1, Gothic);
		TEXTMETRICW first = MetricsOf(probe);
		SystemApiTable.DeleteObject(probe);
		int leading = first.tmInternalLeading + first.tmExternalLeading;
		int height = m;
		// The size asked for is the em size, so the height grows by the share that leading takes.
		// For 16 pixels with tmHeight 16 and leading 1, 16 / (1/16 - 1) is -17.07, which the cast
		// cuts to -17 and the sign turns into 17. The float cast matters: integer division would
		// lose the fraction. With sizeIncludesLeading the height stays m.
		if (!c.includesLeading && leading > 0)
			height = -(int)(m / ((float)leading / first.tmHeight - 1)); // m x tmHeight / (tmHeight - leading)
		LOGFONTW logFont = LogFontOf(FontObject(font));
		EXPECT_EQ(logFont.lfHeight, height);
		EXPECT_EQ(logFont.lfCharSet, SHIFTJIS_CHARSET);
		EXPECT_EQ(logFont.lfWeight, 600);
		EXPECT_EQ(logFont.lfQuality, NONANTIALIASED_QUALITY);

		TEXTMETRICW metrics = MetricsOf(FontObject(font));
		// The record holds final pixels while GDI measured at b times the size, hence the
		// divisions by b in this and the next checks. The adjustment is what the enlarging added
		// to tmHeight, and 0 when the height was left alone.
		EXPECT_EQ(font->attributes.heightAdjust, height == m ? 0 : (metrics.tmHeight - first.tmHeight) / b);
		EXPECT_EQ(font->attributes.height, metrics.tmHeight / b + 1);
		// The italic cell is 1.35 times the upright one, padding included, in integer hundredths:
		// a width of 24 at b = 1 gives (3240 + 540) / 100 = 37, against 28 upright.
		EXPECT_EQ(font->attributes.cellSize, c.italic ? (metrics.tmMaxCharWidth * 135 / b + 540) / 100
		                                              : metrics.tmMaxCharWidth / b + 4);
		// Rounds half up for a sampled font: at b = 4 an ascent of 70 is 17 with remainder 2, so
		// 18. At b = 1 the comparison is 0 >= 0, so the expected ascent is tmAscent + 1.
		EXPECT_EQ(font->attributes.ascent, metrics.tmAscent / b + (metrics.tmAscent % b >= b / 2 ? 1 : 0));
		EXPECT_EQ(font->attributes.kerningPairCount, 0u) << "IPA Gothic has no kerning pairs";
	}

	// The first example of all: 16 pixels with one pixel of leading.
	TestFont font;
	Describe(font, Gothic, 16, ZQ_FONTTYPE_NORMAL);
	FontCreateSettings settings = DefaultSettings();
	ASSERT_EQ(Font_CreateFontObjectPlatform(&settings, font.get(), 0), 0);
	EXPECT_EQ(LogFontOf(FontObject(font)).lfHeight, 17) << "16 x 16 / 15, truncated";
}

TEST(GlyphSource, AnEmptyFaceNameTakesTheDefaultFace)
{
	TestFont font;
	Describe(font, L"", 16, ZQ_FONTTYPE_NORMAL);
	ASSERT_EQ(Create(font), 0);
	EXPECT_STREQ(LogFontOf(FontObject(font)).lfFaceName, Gothic);
	EXPECT_STREQ(font->faceName, Gothic);
	FontGlyphBitmap glyph = Fetch(font, L'用');
	EXPECT_EQ(Ink(glyph), TextOutInk(FontObject(font), L"用"));
}

TEST(GlyphSource, BitmapGlyphsAreWhatTextOutDraws)
{
	for (int size : {16, 20, 36})
	{
		TestFont font;
		Describe(font, Gothic, size, ZQ_FONTTYPE_NORMAL);
		ASSERT_EQ(Create(font), 0);
		for (wchar_t c : std::wstring(L"1人用モード残り：個Time%gjÅ"))
		{
			SCOPED_TRACE(testing::Message() << "size " << size << " U+" << std::hex << (int)c);
			FontGlyphBitmap glyph = Fetch(font, c);
			EXPECT_EQ(glyph.kind, 0);
			EXPECT_EQ(glyph.blank, 0);
			ASSERT_NE(glyph.bitmap, nullptr);
			EXPECT_EQ(glyph.pitch % 4, 0);
			PixelSet ink = Ink(glyph);
			// Without this check two blank results would pass the comparison below. That
			// comparison is exact, not an overlap, because both sides are two-level drawings of
			// the same GDI font, measured from the same pen.
			EXPECT_FALSE(ink.empty());
			EXPECT_EQ(ink, TextOutInk(FontObject(font), std::wstring(1, c)));
		}
	}
}

TEST(GlyphSource, AntialiasedStylesCoverTheBitmapGlyph)
{
	struct Case
	{
		FontTypeId type;
		FontCacheEnvironment env;
		int kind;
	};
	const Case cases[] = {
		{ZQ_FONTTYPE_ANTIALIASING, Software, 6},      // GDI's 17 grey levels for a memory cache
		{ZQ_FONTTYPE_ANTIALIASING, Hardware, 7},      // 65 levels for a 32-bit texture
		{ZQ_FONTTYPE_ANTIALIASING_EDGE, Software, 6},
		{ZQ_FONTTYPE_ANTIALIASING_4X4, Software, 1},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8, Hardware, 2},
		{ZQ_FONTTYPE_ANTIALIASING_16X16, Software, 3},
	};
	TestFont reference;
	Describe(reference, Gothic, 36, ZQ_FONTTYPE_NORMAL);
	ASSERT_EQ(Create(reference), 0);
	for (const Case &c : cases)
	{
		TestFont font;
		Describe(font, Gothic, 36, c.type);
		ASSERT_EQ(Create(font, DefaultSettings(), c.env), 0);
		for (wchar_t ch : std::wstring(L"人用モ残A"))
		{
			SCOPED_TRACE(testing::Message() << "type " << c.type << " U+" << std::hex << (int)ch);
			FontGlyphBitmap glyph = Fetch(font, ch);
			FontGlyphBitmap bitmapGlyph = Fetch(reference, ch);
			EXPECT_EQ(glyph.kind, c.kind);
			PixelSet bitmapInk = Ink(bitmapGlyph);
			EXPECT_GT(Overlap(Ink(glyph), bitmapInk), 0.6);
			double total = 0;
			for (const auto &pixel : Coverage(glyph))
				total += pixel.second;
			// Summed coverage is the glyph's area in pixels, so a glyph with the right outline but
			// wrongly scaled levels fails here: 400 ink pixels allow a total from 300 to 500.
			EXPECT_NEAR(total, (double)bitmapInk.size(), 0.25 * (double)bitmapInk.size());

			// The stored metrics come out at the final size either way.
			GlyphCacheEntry entry = {}, bitmapEntry = {};
			Font_StoreGlyph(font.get(), &entry, ch, 0, 0, glyph.kind, glyph.bitmap, glyph.width, glyph.rows,
			                glyph.pitch, glyph.originX, glyph.top, glyph.advance, 1);
			Font_StoreGlyph(reference.get(), &bitmapEntry, ch, 0, 0, 0, bitmapGlyph.bitmap, bitmapGlyph.width,
			                bitmapGlyph.rows, bitmapGlyph.pitch, bitmapGlyph.originX, bitmapGlyph.top,
			                bitmapGlyph.advance, 1);
			// Edged types are wider by one edge on both sides, which is taken off before comparing
			// with the unedged reference. The draw offsets are compared as they are.
			int edge = 2 * font->edgeSize;
			EXPECT_NEAR(entry.advance - edge, bitmapEntry.advance, 1);
			EXPECT_NEAR(entry.width - edge, bitmapEntry.width, 2);
			EXPECT_NEAR(entry.drawOffsetX, bitmapEntry.drawOffsetX, 1);
			EXPECT_NEAR(entry.drawOffsetY, bitmapEntry.drawOffsetY, 1);
			// The entries stored above are locals that end with this iteration, so both caches are
			// emptied before the next character.
			Font_InitGlyphCache(font.get());
			Font_InitGlyphCache(reference.get());
		}
	}
}

TEST(GlyphSource, EveryTypeRendersAJapaneseLineIntoItsCache)
{
	const FontTypeId types[] = {
		ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_EDGE, ZQ_FONTTYPE_ANTIALIASING, ZQ_FONTTYPE_ANTIALIASING_EDGE,
		ZQ_FONTTYPE_ANTIALIASING_4X4, ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4, ZQ_FONTTYPE_ANTIALIASING_8X8,
		ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8, ZQ_FONTTYPE_ANTIALIASING_16X16, ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16,
	};
	const std::wstring line = L"残り：12個　Time 1人用モード";
	for (FontTypeId type : types)
	{
		SCOPED_TRACE(testing::Message() << "type " << type);
		TestFont font;
		Describe(font, Gothic, 20, type);
		ASSERT_EQ(Create(font), 0);
		ASSERT_EQ(Font_BeginGlyphBatchPlatform(font.get()), 0);
		for (size_t i = 0; i < line.size(); i++)
		{
			// Rendering fills the cell it is given, and the test itself moves nextCell on. The
			// line has the digit 1 twice, and as nothing looks it up first, it takes two cells.
			GlyphCacheEntry *entry = &font->cacheEntries[font->nextCell];
			ASSERT_EQ(Font_RenderGlyphPlatform(font.get(), entry, line[i], 0, 1), 0);
			font->nextCell++;
		}
		Font_EndGlyphBatchPlatform(font.get());
		int edge = 2 * font->edgeSize;
		for (wchar_t c : line)
		{
			SCOPED_TRACE(testing::Message() << "U+" << std::hex << (int)c);
			GlyphCacheEntry *entry = Font_FindCachedGlyph(font.get(), c, 0);
			ASSERT_NE(entry, nullptr);
			bool space = c == L' ' || c == L'\u3000';
			EXPECT_EQ(entry->width == 0, space);
			// At size 20 a half-width character advances about 10 pixels and a full-width one
			// about 20. An edged type adds 2, so its full-width advances have to lie between 20
			// and 23.
			EXPECT_GE(entry->advance, (c == L'\u3000' || c > 0xFF ? 18 : 9) + edge);
			EXPECT_LE(entry->advance, 21 + edge);
		}
	}
}

TEST(GlyphSource, KerningPairsAreGdisSortedAndScaled)
{
	// DejaVu Sans (fonts-dejavu-core) has kerning pairs; a 4 x 4 font reads
	// them at four times the size.
	TestFont font;
	Describe(font, L"DejaVu Sans", 16, ZQ_FONTTYPE_ANTIALIASING_4X4, 0);
	ASSERT_EQ(Create(font), 0);
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	HGDIOBJ old = SystemApiTable.SelectObject(dc, FontObject(font));
	// Called without a buffer, GetKerningPairsW returns the number of pairs, which sizes the
	// vector for the second call.
	std::vector<KERNINGPAIR> pairs(SystemApiTable.GetKerningPairsW(dc, 0, NULL));
	SystemApiTable.GetKerningPairsW(dc, (DWORD)pairs.size(), pairs.data());
	SystemApiTable.SelectObject(dc, old);
	SystemApiTable.DeleteDC(dc);
	ASSERT_GT(pairs.size(), 100u);
	ASSERT_EQ(font->attributes.kerningPairCount, pairs.size());

	std::map<std::pair<int, int>, int> table;
	for (uint32_t i = 0; i < font->attributes.kerningPairCount; i++)
	{
		const KerningPairEntry &entry = font->kerningPairs[i];
		table[{entry.first, entry.second}] = entry.amount;
		if (i > 0)
		{
			const KerningPairEntry &before = font->kerningPairs[i - 1];
			// First code in the upper half and second code in the lower half make one sort key.
			// All pairs with the same first code are then neighbours, which lets a glyph keep just
			// a pointer and a count.
			EXPECT_LE((uint32_t)before.first << 16 | (uint32_t)before.second,
			          (uint32_t)entry.first << 16 | (uint32_t)entry.second);
		}
	}
	for (const KERNINGPAIR &pair : pairs)
	{
		std::pair<int, int> key(pair.wFirst, pair.wSecond);
		// The amounts are scaled down from four times the size with a division that cuts towards
		// zero: -7 gives -6 / 4 = -1, -9 gives -2 and 3 gives 1.
		EXPECT_EQ(table[key], (pair.iKernAmount + 1) / 4);
	}

	// A glyph finds the run of pairs that starts with its code.
	GlyphCacheEntry *entry = &font->cacheEntries[0];
	ASSERT_EQ(Font_BeginGlyphBatchPlatform(font.get()), 0);
	ASSERT_EQ(Font_RenderGlyphPlatform(font.get(), entry, 'A', 0, 1), 0);
	Font_EndGlyphBatchPlatform(font.get());
	ASSERT_NE(entry->kerningFirst, nullptr);
	EXPECT_GT(entry->kerningCount, 0);
	for (int i = 0; i < entry->kerningCount; i++)
		EXPECT_EQ(entry->kerningFirst[i].first, 'A');
	EXPECT_EQ(entry->kerningCount, (int32_t)std::count_if(pairs.begin(), pairs.end(),
	                                                      [](const KERNINGPAIR &p) { return p.wFirst == 'A'; }));
}

TEST(GlyphSource, SpacesHaveOnlyAnAdvance)
{
	TestFont font;
	Describe(font, Gothic, 20, ZQ_FONTTYPE_ANTIALIASING_8X8);
	ASSERT_EQ(Create(font), 0);
	EXPECT_EQ(Font_GetIdeographicSpace(), 0x3000u);
	FontGlyphBitmap space = Fetch(font, L' ');
	FontGlyphBitmap wide = Fetch(font, 0x3000);
	for (const FontGlyphBitmap *glyph : {&space, &wide})
	{
		EXPECT_EQ(glyph->blank, 1);
		EXPECT_EQ(glyph->bitmap, nullptr);
	}
	EXPECT_NEAR(space.advance, 8 * 10, 4) << "half an em at 8 times the size";
	EXPECT_NEAR(wide.advance, 2 * space.advance, 2);
}

TEST(GlyphSource, CodesBeyondTheBasicPlaneAndVariationSequences)
{
	TestFont font;
	Describe(font, Gothic, 36, ZQ_FONTTYPE_NORMAL);
	ASSERT_EQ(Create(font), 0);
	// By glyph index: the glyph Uniscribe shapes for the pair, as GDI
	// draws it.
	int index = ShapedGlyph(FontObject(font), Utf16(0x20B9F));
	ASSERT_GT(index, 0) << "IPA Gothic has U+20B9F";
	FontGlyphBitmap wide = Fetch(font, 0x20B9F);
	EXPECT_EQ(Ink(wide), TextOutInk(FontObject(font), L"", index));
	EXPECT_FALSE(Ink(wide).empty());

	// IPA Gothic has no variants of its own: the sequence shapes to the
	// plain glyph.
	FontGlyphBitmap plain = Fetch(font, 0x845B);
	FontGlyphBitmap variant = Fetch(font, 0x845B, 0xE0100);
	EXPECT_FALSE(Ink(plain).empty());
	EXPECT_EQ(Ink(variant), Ink(plain));

	ASSERT_EQ(Font_BeginGlyphBatchPlatform(font.get()), 0);
	GlyphCacheEntry *entry = &font->cacheEntries[0];
	EXPECT_EQ(Font_RenderGlyphPlatform(font.get(), entry, 0x845B, 0xE0100, 1), 0);
	Font_EndGlyphBatchPlatform(font.get());
	// The variant is part of the cache key: the glyph is found under the pair, while the plain
	// code alone finds nothing.
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x845B, 0xE0100), entry);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x845B, 0), nullptr);
}

TEST(GlyphSource, GlyphsComeOnlyInsideTheFontsBatch)
{
	TestFont font, other;
	Describe(font, Gothic, 16, ZQ_FONTTYPE_NORMAL);
	Describe(other, Gothic, 20, ZQ_FONTTYPE_NORMAL);
	ASSERT_EQ(Create(font), 0);
	// The second font is complete, so its refusals below can only come from the batch that the
	// first one holds.
	ASSERT_EQ(Create(other), 0);
	FontGlyphBitmap glyph;
	EXPECT_EQ(Font_FetchGlyphPlatform(font.get(), 'A', 0, &glyph), -1);
	ASSERT_EQ(Font_BeginGlyphBatchPlatform(font.get()), 0);
	EXPECT_EQ(Font_BeginGlyphBatchPlatform(other.get()), -1) << "one batch at a time";
	EXPECT_EQ(Font_FetchGlyphPlatform(other.get(), 'A', 0, &glyph), -1);
	EXPECT_EQ(Font_FetchGlyphPlatform(font.get(), 'A', 0, &glyph), 0);
	EXPECT_EQ(Font_EndGlyphBatchPlatform(font.get()), 0);

	// A font without its GDI font cannot open a batch.
	TestFont empty;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Font_BeginGlyphBatchPlatform(empty.get()), -1);
	EXPECT_NE(TestLog_Since(mark).find("テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました"),
	          std::string::npos);

	// Font data fonts have no GDI part.
	TestFont data;
	data->isFontData = 1;
	FontCreateSettings settings = DefaultSettings();
	EXPECT_EQ(Font_CreateFontObjectPlatform(&settings, data.get(), 0), 0);
	EXPECT_EQ(data->platform->fontObject, nullptr);
}

// ---------------------------------------------------------------------------
// A loader for the system API table that stands in for two functions: a
// GetGlyphOutlineW that fails (a font without outlines) and a VirtualAlloc
// that notes the largest request.

bool OutlinesFail = false;
SIZE_T LargestAllocation = 0;

DWORD WINAPI FailingGetGlyphOutlineW(HDC, UINT, UINT, LPGLYPHMETRICS, DWORD, LPVOID, const MAT2 *)
{
	// GDI_ERROR is what the real function returns when it fails.
	return GDI_ERROR;
}

LPVOID WINAPI NotingVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
	if (size > LargestAllocation)
		LargestAllocation = size;
	return VirtualAlloc(address, size, type, protect);
}

HMODULE LoadSystemDll(const char *name)
{
	return LoadLibraryA(name);
}

FARPROC LookupStandingIn(HMODULE module, const char *name)
{
	// The flag is read when the table looks the function up, not when it is called. Changing it
	// has no effect until the table is unbound and bound again.
	if (OutlinesFail && strcmp(name, "GetGlyphOutlineW") == 0)
		return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(FailingGetGlyphOutlineW));
	if (strcmp(name, "VirtualAlloc") == 0)
		return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(NotingVirtualAlloc));
	return GetProcAddress(module, name);
}

void FreeSystemDll(HMODULE module)
{
	FreeLibrary(module);
}

const SystemApiLoader StandInLoader = {LoadSystemDll, LookupStandingIn, FreeSystemDll};

class StandInSystem : public testing::Test
{
protected:
	void SetUp() override
	{
		// The table is emptied before the loader changes, so that the next binding looks up its
		// functions through the new one. TearDown takes the same steps back, which also drops
		// entries that a test replaced in the table directly.
		UnbindSystemApis();
		SystemApi_SetLoader(&StandInLoader);
		EnsureSystemApisBound();
	}
	void TearDown() override
	{
		OutlinesFail = false;
		UnbindSystemApis();
		SystemApi_SetLoader(nullptr);
		EnsureSystemApisBound();
	}
};

TEST_F(StandInSystem, FontsWithoutOutlinesDrawWithTextOut)
{
	TestFont outline;
	Describe(outline, Gothic, 20, ZQ_FONTTYPE_NORMAL);
	// Made while GetGlyphOutlineW still works, so its GDI font can serve as the reference for the
	// fonts made without outlines.
	ASSERT_EQ(Create(outline), 0);

	OutlinesFail = true;
	UnbindSystemApis();
	EnsureSystemApisBound();
	for (FontTypeId type : {ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_ANTIALIASING_8X8, ZQ_FONTTYPE_ANTIALIASING_EDGE})
	{
		SCOPED_TRACE(testing::Message() << "type " << type);
		TestFont font;
		Describe(font, Gothic, 20, type);
		ASSERT_EQ(Create(font), 0);
		EXPECT_EQ(font->platform->useTextOut, 1);
		EXPECT_EQ(font->fontType, Font_TypeHasEdge(type) ? ZQ_FONTTYPE_EDGE : ZQ_FONTTYPE_NORMAL)
			<< "TextOut draws two levels";
		ASSERT_NE(font->platform->dibSection, nullptr);
		EXPECT_GE(font->platform->dibPitch, font->attributes.cellSize);

		ASSERT_EQ(Font_BeginGlyphBatchPlatform(font.get()), 0);
		for (wchar_t c : std::wstring(L"A用g"))
		{
			FontGlyphBitmap glyph;
			ASSERT_EQ(Font_FetchGlyphPlatform(font.get(), c, 0, &glyph), 0);
			EXPECT_EQ(glyph.kind, 5);
			// The bitmap is the drawing surface itself with the pen at its corner, so there is no
			// offset to apply.
			EXPECT_EQ(glyph.originX, 0);
			EXPECT_EQ(glyph.top, 0);
			// The surface holds what the outline glyph has, drawn at the pen.
			EXPECT_EQ(Ink(glyph), TextOutInk(FontObject(outline), std::wstring(1, c)));
		}
		GlyphCacheEntry *entry = &font->cacheEntries[0];
		EXPECT_EQ(Font_RenderGlyphPlatform(font.get(), entry, L'A', 0, 1), 0);
		EXPECT_NEAR(entry->advance, 10 + 2 * font->edgeSize, 1);
		Font_EndGlyphBatchPlatform(font.get());
	}
}

HBITMAP WINAPI NoDibSection(HDC, const BITMAPINFO *, UINT, void **, HANDLE, DWORD)
{
	return NULL;
}

HDC WINAPI NoMemoryDc(HDC)
{
	return NULL;
}

// The glyph source's failures are lines of their own in the log, also
// those whose text has no line end.
TEST_F(StandInSystem, FailuresEndTheirLogLine)
{
	OutlinesFail = true;
	UnbindSystemApis();
	EnsureSystemApisBound();
	{
		TestFont font;
		Describe(font, Gothic, 20, ZQ_FONTTYPE_NORMAL);
		// Replaced after binding, since binding again would overwrite it. The inner scope ends the
		// font before the table is bound anew.
		SystemApiTable.CreateDIBSection = NoDibSection;
		size_t mark = TestLog_Mark();
		EXPECT_EQ(Create(font), -1);
		// Compares everything logged since the mark, so a second message fails the test as much as
		// a missing line end.
		EXPECT_EQ(TestLog_Since(mark), u8"フォントキャッシュ用の DIB の作成に失敗しました in CFont\n");
	}
	UnbindSystemApis();
	EnsureSystemApisBound();
	TestFont font;
	Describe(font, Gothic, 20, ZQ_FONTTYPE_NORMAL);
	ASSERT_EQ(Create(font), 0);
	// The font was made with the working function; just opening the batch meets the failing one.
	SystemApiTable.CreateCompatibleDC = NoMemoryDc;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Font_BeginGlyphBatchPlatform(font.get()), -1);
	EXPECT_EQ(TestLog_Since(mark), u8"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました\n");
}

TEST_F(StandInSystem, FaceNamesAreListedOnceWithoutVerticalFaces)
{
	std::vector<wchar_t> buffer(256 * ZQ_FONT_NAME_SLOT_UNITS);
	// A limit of 0 means no limit, so the buffer has to hold every face: it has 256 slots of
	// ZQ_FONT_NAME_SLOT_UNITS characters, and name i starts at i times that.
	int all = Font_EnumFontNamesW(buffer.data(), 0, nullptr, -1);
	ASSERT_GT(all, 1);
	std::set<std::wstring> names;
	for (int i = 0; i < all; i++)
		names.insert(buffer.data() + i * ZQ_FONT_NAME_SLOT_UNITS);
	EXPECT_EQ((int)names.size(), all) << "no name twice";
	EXPECT_EQ(names.count(L"IPAGothic"), 1u);
	// GDI marks the vertical variant of a face with a leading @.
	for (const std::wstring &name : names)
		EXPECT_NE(name[0], L'@');

	// Only counting sizes its work block to the faces there are.
	LargestAllocation = 0;
	EXPECT_EQ(Font_EnumFontNamesW(nullptr, 0, nullptr, -1), all);
	EXPECT_LT(LargestAllocation, (SIZE_T)16 << 20);
	// A limit caps the result even when there is no buffer to fill.
	EXPECT_EQ(Font_EnumFontNamesW(nullptr, 2, nullptr, -1), 2);
	EXPECT_EQ(Font_EnumFontNamesW(buffer.data(), 3, nullptr, -1), 3);

	EXPECT_EQ(Font_EnumFontNamesW(buffer.data(), 16, L"IPAGothic", 1), 1);
	EXPECT_STREQ(buffer.data(), L"IPAGothic");
	EXPECT_EQ(Font_EnumFontNamesW(buffer.data(), 16, L"IPAGothic", 2), 0) << "no Hangul IPA Gothic";
	EXPECT_EQ(Font_EnumFontNamesW(nullptr, 0, L"No Such Face", -1), 0);
}

TEST(GlyphSource, TheFaceCheckFallsBackToTheDefaultCharSet)
{
	struct Case
	{
		int charSet, keptCharSet, gdiCharSet;
	};
	// Character set 2 is Hangul, which the face lacks, so the check stores 0 in the record and GDI
	// gets DEFAULT_CHARSET. Sets 1 and 5 are kept.
	const Case cases[] = {{1, 1, SHIFTJIS_CHARSET}, {2, 0, DEFAULT_CHARSET}, {5, 5, ANSI_CHARSET}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.charSet);
		TestFont font;
		Describe(font, L"IPAGothic", 16, ZQ_FONTTYPE_NORMAL, c.charSet);
		ASSERT_EQ(Create(font, DefaultSettings(), Software, 1), 0);
		EXPECT_EQ(font->attributes.charSet, c.keptCharSet);
		EXPECT_EQ(LogFontOf(FontObject(font)).lfCharSet, c.gdiCharSet);
	}
	EXPECT_EQ(Font_GdiCharSetByte(3), CHINESEBIG5_CHARSET);
	EXPECT_EQ(Font_GdiCharSetByte(4), GB2312_CHARSET);
	// Numbers outside the known sets, negative ones too, map to DEFAULT_CHARSET.
	EXPECT_EQ(Font_GdiCharSetByte(7), DEFAULT_CHARSET);
	EXPECT_EQ(Font_GdiCharSetByte(-1), DEFAULT_CHARSET);
}

} // namespace
