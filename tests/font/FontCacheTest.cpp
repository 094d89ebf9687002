// Font types, the glyph cache's geometry and pixel formats, and its
// bookkeeping: cells numbered column by column, the replacement of cells
// and of extended codes, the metrics of stored glyphs and their kerning.

#include "FontTestUtil.h"

#include <vector>

namespace
{

// The helpers read bits of the number without asking whether it is a valid type. The last three
// rows hold them to that: 4 and 16 are invalid yet give sampling factors 1 and 4, and -1, with
// every bit set, counts as edged, antialiased and sampled 16 times.
TEST(FontTypes, TheTenTypesAndTheirBits)
{
	struct Case
	{
		FontTypeId type;
		int valid, edge, antialiased, sampling;
	};
	const Case cases[] = {
		{ZQ_FONTTYPE_NORMAL, 1, 0, 0, 1},
		{ZQ_FONTTYPE_EDGE, 1, 1, 0, 1},
		{ZQ_FONTTYPE_ANTIALIASING, 1, 0, 1, 1},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE, 1, 1, 1, 1},
		{ZQ_FONTTYPE_ANTIALIASING_4X4, 1, 0, 1, 4},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4, 1, 1, 1, 4},
		{ZQ_FONTTYPE_ANTIALIASING_8X8, 1, 0, 1, 8},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8, 1, 1, 1, 8},
		{ZQ_FONTTYPE_ANTIALIASING_16X16, 1, 0, 1, 16},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16, 1, 1, 1, 16},
		{4, 0, 0, 0, 1},
		{16, 0, 0, 0, 4},
		{-1, 0, 1, 1, 16},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.type);
		EXPECT_EQ(Font_IsValidType(c.type), c.valid);
		EXPECT_EQ(Font_TypeHasEdge(c.type), c.edge);
		EXPECT_EQ(Font_TypeIsAntialiased(c.type), c.antialiased);
		EXPECT_EQ(Font_TypeSamplingFactor(c.type), c.sampling);
	}
	EXPECT_STREQ(Font_TypeName(ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8), L"ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8");
	EXPECT_STREQ(Font_TypeName(4), L"Null");
}

// The records have to match the bytes of a font data file, so a field added, moved or padded
// differently would misread existing files. The offsets fit together: 256 bytes of faceName end at
// 280, the attributes take the next 64, and imageFormat follows at 344.
TEST(FontRecords, FileLayoutsAreExact)
{
	EXPECT_EQ(offsetof(FontAttributes, heightAdjust), 6u);
	EXPECT_EQ(offsetof(FontAttributes, italic), 8u);
	EXPECT_EQ(offsetof(FontAttributes, cellSize), 10u);
	EXPECT_EQ(offsetof(FontAttributes, ascent), 16u);
	EXPECT_EQ(offsetof(FontAttributes, kerningPairCount), 20u);
	EXPECT_EQ(offsetof(FontDataHeader, faceName), 24u);
	EXPECT_EQ(offsetof(FontDataHeader, attributes), 280u);
	EXPECT_EQ(offsetof(FontDataHeader, imageFormat), 344u);
	EXPECT_EQ(offsetof(FontDataGlyphEntry, imageOffset), 16u);

	TestFont font;
	EXPECT_EQ(font->platform, &font->platformState);
	EXPECT_EQ(font->cacheGraph, -1);
	EXPECT_EQ(font->edgeGraph, -1);
}

// The expected sizes follow one growth rule: width and height double in turn, width first, until
// there are enough cells, the area reaches 85 % of the screen or both sides are at their limits.
// With cells of 40 pixels, 1024 x 512 is 524,288 pixels, short of 703,800, so the height doubles
// and 25 x 25 = 625 cells fit.
TEST(FontCacheGeometry, TextureGrids)
{
	struct Case
	{
		int screenWidth, screenHeight, limit, cellSize, edged, wanted;
		int result, width, height, cells;
	};
	const Case cases[] = {
		// 85 % of 1150 x 720 is 703,800 pixels.
		{1150, 720, 4096, 16, 0, 0, 0, 1024, 512, 2024}, // 64 x 32 = 2048 cells reach the cap
		{1150, 720, 4096, 40, 0, 0, 0, 1024, 1024, 625},
		{1150, 720, 4096, 24, 0, 0, 0, 1024, 1024, 1764},
		{1150, 720, 4096, 8, 0, 0, 0, 512, 256, 2024},
		{1150, 720, 4096, 16, 1, 0, 0, 1024, 512, 2024}, // the halved width limit is not reached
		{640, 480, 4096, 16, 0, 0, 0, 512, 512, 1024},
		{1150, 720, 4096, 16, 0, 100, 0, 256, 128, 128}, // the first grid with 100 cells
		{1150, 720, 256, 16, 0, 0, 0, 256, 256, 256},    // both limits reached
		{1150, 720, 256, 16, 1, 0, 0, 128, 256, 128},    // the width stops at 128
		{1150, 720, 16384, 16, 0, 2024, 0, 1024, 512, 2024},
		{1150, 720, 256, 300, 0, 0, -1, 0, 0, 0},        // not one cell fits
		{1150, 720, 4096, 0, 0, 0, -1, 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.screenWidth << "x" << c.screenHeight << " limit " << c.limit
		                                << " cell " << c.cellSize << " edged " << c.edged << " wanted " << c.wanted);
		FontCacheGrid grid = {};
		ASSERT_EQ(Font_SizeTextureCacheGrid(c.cellSize, c.edged, c.wanted, c.limit, c.screenWidth, c.screenHeight,
		                                    &grid),
		          c.result);
		if (c.result != 0)
			continue;
		EXPECT_EQ(grid.width, c.width);
		EXPECT_EQ(grid.height, c.height);
		EXPECT_EQ(grid.cellCount, c.cells);
		// Rows come from the texture's height, not from the capped count: 512 / 16 is 32 rows
		// although only 2024 of the 64 x 32 cells are used. Numbered by columns, the last cell,
		// 2023, is then in column 63, row 7.
		EXPECT_EQ(grid.rows, c.height / c.cellSize);
	}
}

// Without a wanted count the cells share a budget of 0x50000 = 327,680 pixels, held between 20 and
// 2024 cells: 40 x 40 = 1600 pixels go into it 204 times. A wanted count replaces the budget but
// still obeys the upper cap, so 5000 comes out as 2024.
TEST(FontCacheGeometry, MemoryCacheColumns)
{
	struct Case
	{
		int cellSize, wanted, cells;
	};
	const Case cases[] = {
		{200, 0, 20},  // 0x50000 / 40000 = 8, raised to 20
		{8, 0, 2024},  // 5120, capped
		{16, 0, 1280},
		{40, 0, 204},
		{16, 100, 100},
		{16, 5000, 2024},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "cell " << c.cellSize << " wanted " << c.wanted);
		FontCacheGrid grid = {};
		ASSERT_EQ(Font_SizeMemoryCacheGrid(c.cellSize, c.wanted, &grid), 0);
		EXPECT_EQ(grid.cellCount, c.cells);
		EXPECT_EQ(grid.width, c.cellSize);
		EXPECT_EQ(grid.height, c.cells * c.cellSize);
		EXPECT_EQ(grid.rows, c.cells);
	}
	FontCacheGrid grid;
	EXPECT_EQ(Font_SizeMemoryCacheGrid(0, 0, &grid), -1);
}

// The edge adds twice its size, an odd line height goes up to the next even number, and the cell
// goes up to a multiple of 8 unless the line is higher still. So a cell of 13 becomes 16 beside a
// line of 12, but 18 beside a line of 17.
TEST(FontCacheGeometry, CellRoundingEdgeAndCacheChoice)
{
	struct Case
	{
		FontTypeId type;
		int edgeSize, cellSize, height;
		int hardware, memoryOnly, force16;
		// A texture needs hardware rendering and no memoryCacheOnly. It gets 32 colour bits for an
		// antialiased type, unless force16BitTexture is set; the other combinations here give 16.
		int cell, lineHeight, texture, colorBits;
	};
	const FontCacheEnvironment hardware = {1, 4096, 1150, 720};
	const Case cases[] = {
		{ZQ_FONTTYPE_NORMAL, 0, 13, 12, 1, 0, 0, 16, 12, 1, 16},
		{ZQ_FONTTYPE_NORMAL, 0, 13, 17, 1, 0, 0, 18, 18, 1, 16},  // the line height wins
		{ZQ_FONTTYPE_EDGE, 2, 13, 17, 1, 0, 0, 24, 22, 1, 16},    // 17 + 4, 17 + 4
		{ZQ_FONTTYPE_NORMAL, 0, 32, 17, 1, 0, 0, 32, 18, 1, 16},  // an italic cell of 32
		{ZQ_FONTTYPE_ANTIALIASING, 0, 20, 21, 1, 0, 0, 24, 22, 1, 32},
		{ZQ_FONTTYPE_ANTIALIASING, 0, 20, 21, 1, 0, 1, 24, 22, 1, 16},
		{ZQ_FONTTYPE_ANTIALIASING_8X8, 0, 20, 21, 1, 1, 0, 24, 22, 0, 16},
		{ZQ_FONTTYPE_ANTIALIASING_8X8, 0, 20, 21, 0, 0, 0, 24, 22, 0, 16},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << c.type << " cell " << c.cellSize << " height " << c.height);
		// Each case needs a fresh font: the results overwrite the cell size and line height they
		// were worked out from, and a second call would start from the enlarged values.
		TestFont font;
		font->fontType = c.type;
		font->edgeSize = c.edgeSize;
		font->attributes.cellSize = (uint16_t)c.cellSize;
		font->attributes.height = (uint16_t)c.height;
		FontCreateSettings settings = DefaultSettings();
		settings.memoryCacheOnly = c.memoryOnly;
		settings.force16BitTexture = c.force16;
		FontCacheEnvironment env = hardware;
		env.hardwareRendering = c.hardware;
		ASSERT_EQ(Font_ApplyCacheGeometry(font.get(), &settings, &env), 0);
		EXPECT_EQ(font->attributes.cellSize, c.cell);
		EXPECT_EQ(font->attributes.height, c.lineHeight);
		EXPECT_EQ(font->useTextureCache, c.texture);
		EXPECT_EQ(font->textureColorBits, c.colorBits);
		FontCacheGrid grid;
		if (c.texture)
			Font_SizeTextureCacheGrid(c.cell, Font_TypeHasEdge(c.type), 0, 4096, 1150, 720, &grid);
		else
			Font_SizeMemoryCacheGrid(c.cell, 0, &grid);
		EXPECT_EQ(font->cellCount, grid.cellCount);
		EXPECT_EQ(font->cacheGridWidth, grid.width);
		EXPECT_EQ(font->cacheGridHeight, grid.height);
		EXPECT_EQ(font->cacheRows, grid.rows);
	}
}

// ---------------------------------------------------------------------------
// Pixel formats.

ColorData Argb8()
{
	ColorData color;
	Color_DefineArgb8(&color);
	return color;
}

ColorData Argb4444()
{
	ColorData color;
	Color_DefineFormat(&color, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
	return color;
}

ColorData Argb1555()
{
	ColorData color;
	Color_DefineFormat(&color, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
	return color;
}

// A straight palette keeps its entries white and puts the coverage in alpha alone, 17 x k so that
// level 15 reaches 255. A premultiplied one scales the colour too, so with 256 levels all four
// channels equal the index.
TEST(FontCachePixels, PalettesOfSixteenAndOfAllLevels)
{
	ColorData color;
	Font_DefineCachePalette(&color, 16, 0);
	EXPECT_EQ(color.BytesPerPixel, 1);
	EXPECT_EQ(color.MaxPaletteIndex, 15);
	EXPECT_EQ(color.AMask, 0xFF000000u);
	for (int k : {0, 1, 15})
	{
		const ColorPaletteEntry &e = color.Palette[k];
		EXPECT_EQ(e.Red + e.Green + e.Blue, 3 * 255);
		EXPECT_EQ(e.Alpha, 17 * k);
	}
	EXPECT_EQ(color.Palette[16].Alpha, 0);

	Font_DefineCachePalette(&color, 256, 1);
	EXPECT_EQ(color.MaxPaletteIndex, 255);
	for (int k : {0, 1, 128, 255})
	{
		const ColorPaletteEntry &e = color.Palette[k];
		EXPECT_TRUE(e.Red == k && e.Green == k && e.Blue == k && e.Alpha == k) << k;
	}

	EXPECT_EQ(Font_CacheEmptyPixel(&color, 0), 0u);
	ColorData argb = Argb8(), argb4 = Argb4444();
	// In a straight format an empty pixel stays white under zero alpha, so blending it with an
	// inked neighbour changes the alpha but not the colour. Premultiplied, no coverage means no
	// colour either, hence 0.
	EXPECT_EQ(Font_CacheEmptyPixel(&argb, 0), 0x00FFFFFFu);
	EXPECT_EQ(Font_CacheEmptyPixel(&argb, 1), 0u);
	EXPECT_EQ(Font_CacheEmptyPixel(&argb4, 0), 0x0FFFu);
}

// The kind sets the range of the level: 0 and 5 know ink or none, 6 runs to 16, 7 to 64 and 8 to
// 255. A null colour asks for a palette index out of the given number of levels; otherwise the
// result is a whole pixel.
TEST(FontCachePixels, CoverageConversions)
{
	const ColorData argb = Argb8(), argb4 = Argb4444(), argb1 = Argb1555();
	struct Case
	{
		const char *format;
		const ColorData *color;
		int levels, premultiplied, kind, level;
		uint32_t expected;
	};
	// For kinds 6 and 7 a palette index is the level scaled to the range less one, but at least 0:
	// with 16 levels, 8 of 64 is 8 / 4 - 1 = 1. Premultiplied ARGB8 takes nothing off and caps
	// instead: 8 x 16 = 0x80, while 16 x 16 = 256 becomes 0xFF. Straight ARGB8 ends at alpha 0xFC
	// for level 64 of kind 7.
	const Case cases[] = {
		{"16 levels", nullptr, 16, 0, 0, 1, 15},
		{"16 levels", nullptr, 16, 0, 5, 0, 0},
		{"16 levels", nullptr, 16, 0, 6, 0, 0},
		{"16 levels", nullptr, 16, 0, 6, 1, 0},
		{"16 levels", nullptr, 16, 0, 6, 16, 15},
		{"16 levels", nullptr, 16, 0, 7, 4, 0},   // 0-4 map to 0
		{"16 levels", nullptr, 16, 0, 7, 5, 0},
		{"16 levels", nullptr, 16, 0, 7, 8, 1},
		{"16 levels", nullptr, 16, 0, 7, 64, 15},
		{"16 levels", nullptr, 16, 0, 8, 255, 15},
		{"256 levels", nullptr, 256, 0, 0, 1, 255},
		{"256 levels", nullptr, 256, 0, 6, 1, 15},
		{"256 levels", nullptr, 256, 0, 6, 16, 255},
		{"256 levels", nullptr, 256, 0, 7, 1, 3},
		{"256 levels", nullptr, 256, 0, 7, 64, 255},
		{"256 levels", nullptr, 256, 0, 8, 200, 200},
		{"ARGB8", &argb, 0, 0, 0, 1, 0xFFFFFFFF},
		{"ARGB8", &argb, 0, 0, 0, 0, 0x00FFFFFF},
		{"ARGB8", &argb, 0, 0, 6, 0, 0x00FFFFFF},
		{"ARGB8", &argb, 0, 0, 6, 8, 0x7FFFFFFF},
		{"ARGB8", &argb, 0, 0, 6, 16, 0xFFFFFFFF},
		{"ARGB8", &argb, 0, 0, 7, 1, 0x00FFFFFF},
		{"ARGB8", &argb, 0, 0, 7, 64, 0xFCFFFFFF},
		{"ARGB8", &argb, 0, 0, 8, 128, 0x80FFFFFF},
		{"ARGB8 premultiplied", &argb, 0, 1, 5, 1, 0xFFFFFFFF},
		{"ARGB8 premultiplied", &argb, 0, 1, 5, 0, 0},
		{"ARGB8 premultiplied", &argb, 0, 1, 6, 8, 0x80808080},
		{"ARGB8 premultiplied", &argb, 0, 1, 6, 16, 0xFFFFFFFF},
		{"ARGB8 premultiplied", &argb, 0, 1, 7, 32, 0x80808080},
		{"ARGB8 premultiplied", &argb, 0, 1, 7, 64, 0xFFFFFFFF},
		{"ARGB8 premultiplied", &argb, 0, 1, 8, 200, 0xC8C8C8C8},
		{"ARGB8 premultiplied", &argb, 0, 1, 8, 0, 0},
		{"ARGB4444", &argb4, 0, 0, 6, 0, 0x0FFF},     // L x 4096 - 1, or 0x0FFF
		{"ARGB4444", &argb4, 0, 0, 6, 1, 0x0FFF},
		{"ARGB4444", &argb4, 0, 0, 6, 8, 0x7FFF},
		{"ARGB4444", &argb4, 0, 0, 6, 16, 0xFFFF},
		{"ARGB4444 premultiplied", &argb4, 0, 1, 6, 5, 0x5555},
		{"ARGB4444 premultiplied", &argb4, 0, 1, 6, 16, 0xFFFF},
		{"ARGB1555", &argb1, 0, 0, 0, 1, 0xFFFF},
		{"ARGB1555", &argb1, 0, 0, 0, 0, 0x7FFF},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.format << " kind " << c.kind << " level " << c.level);
		EXPECT_EQ(Font_ConvertCoverage(c.color, c.levels, c.premultiplied, c.kind, c.level), c.expected);
	}
}

// ---------------------------------------------------------------------------
// Bookkeeping.

// A font with a memory cache of the given number of cells.
void SetUpCache(FontRecord *font, int cells, FontTypeId type = ZQ_FONTTYPE_NORMAL, int edgeSize = 0)
{
	font->fontType = type;
	font->edgeSize = edgeSize;
	font->cellCount = cells;
	font->cacheRows = cells;
	ASSERT_EQ(Font_InitGlyphCache(font), 0);
}

// Stores a glyph of one pixel in the cell the round robin gives next.
GlyphCacheEntry *StoreNext(FontRecord *font, uint32_t code, uint32_t variantCode = 0)
{
	static const uint8_t ink[4] = {0x80};
	GlyphCacheEntry *entry = &font->cacheEntries[font->nextCell];
	EXPECT_EQ(Font_StoreGlyph(font, entry, code, variantCode, 0, 0, ink, 1, 1, 4, 0, 0, 8, 1), 0);
	// The caller chooses the cell, so the helper moves the round robin on itself: with 3 cells the
	// order is 0, 1, 2, 0.
	font->nextCell = (font->nextCell + 1) % font->cellCount;
	return entry;
}

TEST(FontCacheBookkeeping, CellsAreNumberedColumnByColumn)
{
	TestFont font;
	font->cellCount = 10;
	font->cacheRows = 4;
	ASSERT_EQ(Font_InitGlyphCache(font.get()), 0);
	for (int i = 0; i < 10; i++)
	{
		EXPECT_EQ(font->cacheEntries[i].cellIndex, i);
		EXPECT_EQ(font->cacheEntries[i].cellColumn, i / 4);
		EXPECT_EQ(font->cacheEntries[i].cellRow, i % 4);
	}
	EXPECT_EQ(font->cacheEntries[10].cellIndex, -1);
	EXPECT_EQ(font->nextCell, 0);

	font->cacheRows = 0;
	EXPECT_EQ(Font_InitGlyphCache(font.get()), -1);
}

TEST(FontCacheBookkeeping, ANewGlyphTakesTheOldestCell)
{
	TestFont font;
	SetUpCache(font.get(), 3);
	GlyphCacheEntry *a = StoreNext(font.get(), 'A');
	StoreNext(font.get(), 'B');
	StoreNext(font.get(), 'C');
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 'A', 0), a);
	// The entry points back to its slot in the code map, which lets a later glyph in the same cell
	// clear the old code without a search.
	EXPECT_EQ(a->codeMapSlot, &font->codeMap['A']);

	GlyphCacheEntry *d = StoreNext(font.get(), 'D');
	EXPECT_EQ(d, a) << "the fourth glyph takes the first cell";
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 'A', 0), nullptr);
	// The slot must be cleared when the cell changes hands, or 'A' would be drawn with the glyph
	// of 'D'.
	EXPECT_EQ(font->codeMap['A'].present, 0);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 'D', 0), d);
	EXPECT_NE(Font_FindCachedGlyph(font.get(), 'B', 0), nullptr);

	// Re-initialising forgets every glyph.
	ASSERT_EQ(Font_InitGlyphCache(font.get()), 0);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 'D', 0), nullptr);
}

// The list has a limit of its own, apart from the cells. The cache must have room for the 1027
// glyphs stored here without using a cell twice; an eviction can then come only from the full
// list.
TEST(FontCacheBookkeeping, TheExtendedListKeepsTheNewest1024)
{
	TestFont font;
	SetUpCache(font.get(), ZQ_FONT_CACHE_ENTRY_MAX);
	for (uint32_t i = 0; i < 1024; i++)
		StoreNext(font.get(), 0x20000 + i);
	EXPECT_EQ(font->extendedCount, 1024);
	GlyphCacheEntry *first = Font_FindCachedGlyph(font.get(), 0x20000, 0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->codeMapSlot, nullptr);

	StoreNext(font.get(), 0x20000 + 1024);
	EXPECT_EQ(font->extendedCount, 1024);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x20000, 0), nullptr) << "the 1025th evicts the first";
	EXPECT_EQ(first->inUse, 0);
	EXPECT_NE(Font_FindCachedGlyph(font.get(), 0x20001, 0), nullptr);
	EXPECT_NE(Font_FindCachedGlyph(font.get(), 0x20000 + 1024, 0), nullptr);

	// A variation sequence is an entry of its own, beside the plain code.
	GlyphCacheEntry *plain = StoreNext(font.get(), 0x845B);
	GlyphCacheEntry *variant = StoreNext(font.get(), 0x845B, 0xE0100);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x845B, 0), plain);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x845B, 0xE0100), variant);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x845B, 0xE0101), nullptr);
	// The variation sequence needed a place in the full list as well, which cost the next oldest
	// entry, 0x20001.
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x20001, 0), nullptr);
}

// The list closes up when an entry leaves it, so the survivor moves to index 0. A gap would leave
// a null or stale pointer within extendedCount.
TEST(FontCacheBookkeeping, CellTakenFromAnExtendedCodeLeavesTheList)
{
	TestFont font;
	SetUpCache(font.get(), 2);
	StoreNext(font.get(), 0x1F600);
	StoreNext(font.get(), 0x1F601);
	StoreNext(font.get(), 'x'); // takes the cell of U+1F600
	EXPECT_EQ(font->extendedCount, 1);
	EXPECT_EQ(font->extendedList[0]->charCode, 0x1F601u);
	EXPECT_EQ(Font_FindCachedGlyph(font.get(), 0x1F600, 0), nullptr);
}

// Sizes are divided by the sampling factor rounding up, so no partly covered pixel is lost: 29 / 4
// gives 8. Offsets and advance are cut towards zero: -5 / 4 is -1 and -3 / 4 is 0. An edge of 2
// then adds 4 to width, height and advance but leaves the offsets; a blank glyph keeps just its
// advance.
TEST(FontCacheBookkeeping, MetricsScaleBySamplingAndGrowByTheEdge)
{
	struct Case
	{
		FontTypeId type;
		int edgeSize, blank, kind, width, rows, originX, top, advance;
		int offsetX, offsetY, outWidth, outHeight, outAdvance;
	};
	const Case cases[] = {
		{ZQ_FONTTYPE_NORMAL, 0, 0, 0, 7, 9, 2, 3, 8, 2, 3, 7, 9, 8},
		{ZQ_FONTTYPE_ANTIALIASING_4X4, 0, 0, 1, 29, 30, 9, 10, 34, 2, 2, 8, 8, 8},
		{ZQ_FONTTYPE_ANTIALIASING_4X4, 0, 0, 1, 8, 12, -3, -5, 32, 0, -1, 2, 3, 8},
		{ZQ_FONTTYPE_ANTIALIASING_8X8, 0, 0, 2, 64, 64, 8, 16, 64, 1, 2, 8, 8, 8},
		{ZQ_FONTTYPE_ANTIALIASING_16X16, 0, 0, 3, 17, 17, 3, 15, 40, 0, 0, 2, 2, 2},
		{ZQ_FONTTYPE_EDGE, 2, 0, 0, 7, 9, 2, 3, 8, 2, 3, 11, 13, 12},
		{ZQ_FONTTYPE_EDGE, 2, 1, 0, 7, 9, 2, 3, 8, 0, 0, 0, 0, 12},
		{ZQ_FONTTYPE_NORMAL, 0, 1, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 16},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind << " top " << c.top);
		TestFont font;
		SetUpCache(font.get(), 4, c.type, c.edgeSize);
		std::vector<uint8_t> bitmap((size_t)(c.rows + 1) * 16, 0xFF);
		GlyphCacheEntry *entry = &font->cacheEntries[0];
		ASSERT_EQ(Font_StoreGlyph(font.get(), entry, 'g', 0, c.blank, c.kind, bitmap.data(), c.width, c.rows, 16,
		                          c.originX, c.top, c.advance, 1),
		          0);
		EXPECT_EQ(entry->drawOffsetX, c.offsetX);
		EXPECT_EQ(entry->drawOffsetY, c.offsetY);
		EXPECT_EQ(entry->width, c.outWidth);
		EXPECT_EQ(entry->height, c.outHeight);
		EXPECT_EQ(entry->advance, c.outAdvance);
		EXPECT_EQ(entry->inUse, 1);
		EXPECT_EQ(entry->isImage, 0);
	}
}

// The table is sorted by first code, so the pairs of a code form one run and an entry needs only
// its start and length. 'A' gets the two pairs it begins; {'F', 'A'} belongs to 'F'.
TEST(FontCacheBookkeeping, GlyphsFindTheirKerningPairs)
{
	KerningPairEntry pairs[] = {
		{'A', 'V', -2, 0}, {'A', 'W', -1, 0}, {'F', 'A', -3, 0}, {'T', 'o', -2, 0}, {'T', 'y', -1, 0},
	};
	TestFont font;
	SetUpCache(font.get(), 8);
	// The pairs are looked up while a glyph is stored, so the table has to be in place before the
	// first StoreNext.
	font->kerningPairs = pairs;
	font->attributes.kerningPairCount = 5;
	struct Case
	{
		uint32_t code;
		int first, count;
	};
	const Case cases[] = {{'A', 0, 2}, {'F', 2, 1}, {'T', 3, 2}, {'B', -1, 0}};
	for (const Case &c : cases)
	{
		GlyphCacheEntry *entry = StoreNext(font.get(), c.code);
		EXPECT_EQ(entry->kerningFirst, c.first < 0 ? nullptr : &pairs[c.first]) << (char)c.code;
		EXPECT_EQ(entry->kerningCount, c.count) << (char)c.code;
	}
	// The table is a local array and not the font's to free, so it is detached before the font is
	// torn down.
	font->kerningPairs = nullptr;
}

// Sorting by first and then second code makes the runs that the lookup by first code relies on. At
// factor 4, 7 gives 8 / 4 = 2 and -7 gives -6 / 4 = -1, cut towards zero. At factor 1 the amount
// passes unchanged, without the added 1.
TEST(FontCacheBookkeeping, GdiKerningTablesAreSortedAndScaled)
{
	const KERNINGPAIR pairs[] = {
		{'T', 'o', -7}, {'A', 'W', 7}, {'A', 'V', 8}, {'F', 'A', 1}, {'A', 'T', -9},
	};
	struct Expected
	{
		int32_t first, second, amount4, amount1;
	};
	const Expected sorted[] = {
		{'A', 'T', -2, -9}, {'A', 'V', 2, 8}, {'A', 'W', 2, 7}, {'F', 'A', 0, 1}, {'T', 'o', -1, -7},
	};
	KerningPairEntry table4[5], table1[5];
	Font_BuildKerningTable(pairs, 5, 4, table4);
	Font_BuildKerningTable(pairs, 5, 1, table1);
	for (int i = 0; i < 5; i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(table4[i].first, sorted[i].first);
		EXPECT_EQ(table4[i].second, sorted[i].second);
		EXPECT_EQ(table4[i].amount, sorted[i].amount4) << "(amount + 1) / 4";
		EXPECT_EQ(table1[i].amount, sorted[i].amount1);
		EXPECT_EQ(table4[i].reserved, 0);
	}
}

} // namespace
