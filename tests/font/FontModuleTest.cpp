// The font module with the library running (software drawing): the default
// font and its attributes, creation and handles, the glyph cache's pixels,
// layout and measuring, text drawn into the software screen, font data
// fonts, and the built-in font when GDI cannot make a font.

#include "FontTestUtil.h"

#include "ZqStandIn.h"
#include "ZqTestWindow.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

class FontLibrary : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqFontTest");
		SetScreenMode(1150, 720, 16, 60);
		ASSERT_EQ(0, InitializeLibrary());
	}
	static void TearDownTestSuite()
	{
		EXPECT_EQ(0, TerminateLibrary());
	}
	void SetUp() override
	{
		ASSERT_GE(Font_GetDefaultHandle(), 0);
		Font_GetStateToHandle(nullptr, nullptr, nullptr, -2, nullptr, &CharSet, nullptr, nullptr);
		Fonts = Handle_GetTypeRecord(ZQ_HANDLETYPE_FONT)->Count;
	}
	void TearDown() override
	{
		Font_SetDefaultState(nullptr, 16, 6, ZQ_FONTTYPE_NORMAL, CharSet, 1, 0);
		Font_SetDefaultSpace(0);
		Handle_RunDeferredDeletes(1);
		EXPECT_EQ(Fonts, Handle_GetTypeRecord(ZQ_HANDLETYPE_FONT)->Count) << "fonts left behind";
	}

	int Create(int size, FontTypeId type, int edgeSize = -1, FontCreateSettings settings = DefaultSettings())
	{
		return CreateFontToHandle(&settings, nullptr, size, -1, type, CharSet, edgeSize, 0, -1, 0);
	}

	int CharSet = 0;
	int Fonts = 0;
};

// A cached character's entry (rendering it now when needed).
GlyphCacheEntry *Glyph(FontRecord *font, wchar_t c)
{
	return Font_FindGlyph(font, (uint32_t)c, 0);
}

// A memory cache value of a cell (bits for 1-bit caches).
int CellValue(const FontRecord *font, const GlyphCacheEntry *entry, int x, int y)
{
	int cell = font->attributes.cellSize;
	const uint8_t *row = font->memoryCache.pixels + (size_t)(entry->cellRow * cell + y) * font->memoryCache.pitch;
	if (font->memoryCache.bitsPerPixel == 1)
		return (row[x >> 3] >> (7 - (x & 7))) & 1;
	return row[x];
}

// GDI's own 1-bit glyph of a character of the font.
std::vector<std::vector<int>> GdiInk(FontRecord *font, wchar_t c, FontGlyphBitmap *glyph)
{
	std::vector<std::vector<int>> ink;
	EXPECT_EQ(0, Font_BeginGlyphBatchPlatform(font));
	EXPECT_EQ(0, Font_FetchGlyphPlatform(font, c, 0, glyph));
	for (int y = 0; y < glyph->rows; y++)
	{
		ink.emplace_back();
		for (int x = 0; x < glyph->width; x++)
			ink.back().push_back((glyph->bitmap[y * glyph->pitch + (x >> 3)] >> (7 - (x & 7))) & 1);
	}
	Font_EndGlyphBatchPlatform(font);
	return ink;
}

// The software screen emptied (black).
void ClearScreen(void)
{
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0);
}

uint16_t ScreenPixel(int x, int y)
{
	const MEMIMG &screen = GraphicsSystem.SoftScreen;
	return ((const uint16_t *)(screen.Pixels + (intptr_t)y * screen.Base->Pitch))[x];
}

// The white pixels of the software screen.
std::vector<std::pair<int, int>> WhitePixels(void)
{
	std::vector<std::pair<int, int>> white;
	const MEMIMG &screen = GraphicsSystem.SoftScreen;
	for (int y = 0; y < screen.Height; y++)
		for (int x = 0; x < screen.Width; x++)
			if (ScreenPixel(x, y) == 0xFFFF)
				white.emplace_back(x, y);
	return white;
}

// Renders into the software screen with the given choices; the rest plain.
struct RenderCall
{
	int X = 0, Y = 0;
	float Fx = 0.0f, Fy = 0.0f;
	int IntPosition = 1, Scale = 0, Rotate = 0, KeepEmpty = 1, Vertical = 0, CharInfoMode = 0, Draw = 1;
	double RateX = 1.0, RateY = 1.0;
	bool ToScreen = true;
	int Size[2] = {-1, -1};
	int Lines = -1, Chars = -1;

	int Run(FontRecord *font, const wchar_t *text, int length, CharInfoRecord *info = nullptr, int capacity = 0)
	{
		RECT clip = {0, 0, 1150, 720};
		return Font_RenderString(Draw, X, Y, Fx, Fy, IntPosition, Scale, RateX, RateY, Rotate, 0.0f, 0.0f, 0.0, text,
		                         0xFFFF, ToScreen ? &GraphicsSystem.SoftScreen : nullptr, ToScreen ? &clip : nullptr,
		                         KeepEmpty, font, 0, length, Vertical, Size, &Lines, info, capacity, &Chars,
		                         CharInfoMode, 0);
	}
};

// A font data font of 8 x 4 glyphs (a frame) with advance 10 for the given
// characters.
Bytes FrameFont(const std::string &chars, uint16_t heightAdjust = 0)
{
	FontDataWriterFont written;
	written.FaceName = u"Frame";
	written.Attributes.Height = 20;
	written.Attributes.HeightAdjust = heightAdjust;
	written.Attributes.CellSize = 16;
	for (char c : chars)
	{
		FontDataWriterGlyph glyph;
		glyph.Code = (uint32_t)c;
		glyph.Advance = 10;
		glyph.Width = 8;
		glyph.Height = 4;
		glyph.DrawOffsetX = 1;
		glyph.DrawOffsetY = 2;
		glyph.Image = {0xFF, 0x81, 0x81, 0xFF};
		written.Glyphs.push_back(glyph);
	}
	return WriteFontData(written);
}

// Puts the screen's 16 bits back when it goes.
struct ScreenBitsRestored
{
	~ScreenBitsRestored()
	{
		GraphicsSystem.ScreenColorBits = 16;
	}
};

} // namespace

TEST_F(FontLibrary, DefaultFontFollowsTheDefaults)
{
	int first = Font_GetDefaultHandle();
	EXPECT_EQ(16, Font_GetSizeToHandle(-2));
	EXPECT_EQ(first, Font_GetDefaultHandle()) << "unchanged defaults keep the font";

	// Every negative size is the standard size: the font stays.
	for (int size : {-1, -5, -100})
	{
		EXPECT_EQ(0, Font_SetDefaultSize(size));
		EXPECT_EQ(16, Font_GetSizeToHandle(-2));
		EXPECT_EQ(first, Font_GetDefaultHandle()) << size;
	}
	EXPECT_EQ(0, Font_SetDefaultSize(36));
	EXPECT_EQ(36, Font_GetSizeToHandle(-2));
	int large = Font_GetDefaultHandle();
	EXPECT_EQ(large, Font_GetDefaultHandle());

	// An edge size above 1 makes the type edged; the spacing follows.
	EXPECT_EQ(0, Font_SetDefaultState(nullptr, 20, -1, ZQ_FONTTYPE_NORMAL, CharSet, 2, 0));
	EXPECT_EQ(0, Font_SetDefaultSpace(3));
	int type = -1, edge = -1, size = -1, thickness = -1;
	EXPECT_EQ(0, Font_GetStateToHandle(nullptr, &size, &thickness, -2, &type, nullptr, &edge, nullptr));
	EXPECT_EQ(ZQ_FONTTYPE_EDGE, type);
	EXPECT_EQ(2, edge);
	EXPECT_EQ(20, size);
	EXPECT_EQ(6, thickness);
	EXPECT_EQ(3, Font_GetSpaceToHandle(-2));

	// A change of char set alone makes the font again.
	int before = Font_GetDefaultHandle();
	EXPECT_EQ(0, Font_SetDefaultState(nullptr, 20, -1, ZQ_FONTTYPE_NORMAL, CharSet == 1 ? 0 : 1, 2, 0));
	EXPECT_NE(before, Font_GetDefaultHandle());
	EXPECT_EQ(nullptr, Font_GetRecord(before));
}

TEST_F(FontLibrary, CreationAndHandles)
{
	FontCreateSettings settings = DefaultSettings();
	int font = CreateFontToHandle(&settings, nullptr, -5, -1, ZQ_FONTTYPE_NORMAL, -1, -1, 0, -1, 0);
	ASSERT_GE(font, 0);
	FontRecord *record = Font_GetRecord(font);
	EXPECT_EQ(16, record->attributes.size);
	EXPECT_EQ(6, record->attributes.thickness);
	EXPECT_EQ(0, record->useTextureCache) << "software drawing keeps memory caches";
	EXPECT_EQ(1, record->memoryCache.bitsPerPixel);
	EXPECT_EQ(0xFFFF, record->attributes.charCodeFormat) << "the current char set";
	EXPECT_EQ(Text_CharEncoding(), Font_GetCharCodeFormat(font));

	int32_t lost = 5;
	EXPECT_EQ(0, Font_SetLostNotifyFlag(font, &lost));
	EXPECT_EQ(0, lost);
	// Made again under its own value.
	EXPECT_EQ(font, CreateFontToHandle(&settings, nullptr, 24, -1, ZQ_FONTTYPE_EDGE, CharSet, 3, 0, font, 0));
	EXPECT_EQ(1, lost);
	EXPECT_EQ(24, Font_GetSizeToHandle(font));

	// Image glyphs: one per code, at most 256.
	for (int i = 0; i < 256; i++)
	{
		const wchar_t text[2] = {(wchar_t)(0x4E00 + i), 0};
		ASSERT_EQ(0, Font_AddImageGlyphW(font, text, -1, 0, 0, 10));
	}
	EXPECT_EQ(-1, Font_AddImageGlyphW(font, L"A", -1, 0, 0, 10));
	EXPECT_EQ(0, Font_AddImageGlyphW(font, L"\u4E00", -1, 1, 2, 30));
	EXPECT_EQ(30, Font_FindGlyph(Font_GetRecord(font), 0x4E00, 0)->advance);
	EXPECT_EQ(256, Font_GetRecord(font)->imageGlyphCount);

	// Asynchronously: the handle is usable once the load ends.
	Async_SetLoadEnabled(1);
	int later = CreateFontToHandle(&settings, nullptr, 20, -1, ZQ_FONTTYPE_ANTIALIASING, CharSet, -1, 0, -1, 1);
	ASSERT_GE(later, 0);
	EXPECT_EQ(20, Font_GetSizeToHandle(later));
	Async_SetLoadEnabled(0);

	EXPECT_EQ(0, Handle_Delete(font, 0, 0));
	EXPECT_EQ(0, Handle_Delete(later, 0, 0));
	for (int bad : {font, -1, 12345})
	{
		EXPECT_EQ(-1, Font_GetSizeToHandle(bad));
		EXPECT_EQ(0, Font_IsHandleValid(bad));
		EXPECT_EQ(-1, Font_GetWideStringWidth(L"A", 1, -1, bad));
		EXPECT_EQ(-1, Font_DrawWideStringToHandle(0, 0, L"A", 1, 0xFFFF, bad, 0));
	}
}

TEST_F(FontLibrary, MemoryCachesHoldWhatGdiDraws)
{
	int plain = Create(20, ZQ_FONTTYPE_NORMAL);
	int edged = Create(20, ZQ_FONTTYPE_EDGE, 1);
	ASSERT_GE(plain, 0);
	ASSERT_GE(edged, 0);
	FontRecord *a = Font_GetRecord(plain), *b = Font_GetRecord(edged);
	int count = 0;
	ASSERT_EQ(0, Font_CacheString(a, L"個用1", -1, nullptr, nullptr, &count));
	EXPECT_EQ(3, count);
	for (wchar_t c : std::wstring(L"個用1"))
	{
		SCOPED_TRACE(testing::Message() << "U+" << std::hex << (int)c);
		FontGlyphBitmap glyph;
		std::vector<std::vector<int>> ink = GdiInk(a, c, &glyph);
		GlyphCacheEntry *one = Glyph(a, c), *two = Glyph(b, c);
		ASSERT_NE(nullptr, one);
		ASSERT_NE(nullptr, two);
		ASSERT_EQ(glyph.width, one->width);
		ASSERT_EQ(glyph.rows, one->height);
		EXPECT_EQ(glyph.width + 2, two->width);
		auto inked = [&](int x, int y) {
			return x >= 0 && y >= 0 && y < glyph.rows && x < glyph.width && ink[y][x] != 0;
		};
		// The plain cell is the bitmap; the edged one marks body 1 and
		// the four neighbours of ink 2, one pixel further in.
		for (int y = -1; y <= glyph.rows; y++)
			for (int x = -1; x <= glyph.width; x++)
			{
				if (x >= 0 && y >= 0 && x < glyph.width && y < glyph.rows)
				{
					ASSERT_EQ(ink[y][x], CellValue(a, one, x, y)) << x << "," << y;
				}
				int want = inked(x, y) ? 1
				           : inked(x - 1, y) || inked(x + 1, y) || inked(x, y - 1) || inked(x, y + 1) ? 2
				                                                                                      : 0;
				ASSERT_EQ(want, CellValue(b, two, x + 1, y + 1)) << x << "," << y;
			}
	}
	Handle_Delete(plain, 0, 0);
	Handle_Delete(edged, 0, 0);
}

namespace
{

// GDI's own glyph of a character, straight from GetGlyphOutlineW on the
// font's GDI font: its box, its place from the pen and the line top, and
// its pixels (bits, or grey levels).
struct GdiGlyph
{
	int Width = 0, Rows = 0, OriginX = 0, Top = 0;
	std::vector<int> Levels;
	int At(int x, int y) const
	{
		return x >= 0 && y >= 0 && x < Width && y < Rows ? Levels[(size_t)y * Width + x] : 0;
	}
};

GdiGlyph GdiGlyphOf(const FontRecord *font, wchar_t c, UINT format)
{
	GdiGlyph glyph;
	HDC dc = CreateCompatibleDC(NULL);
	HGDIOBJ old = SelectObject(dc, (HFONT)font->platform->fontObject);
	TEXTMETRICW metrics;
	GetTextMetricsW(dc, &metrics);
	const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
	GLYPHMETRICS box;
	DWORD size = GetGlyphOutlineW(dc, c, format, &box, 0, NULL, &identity);
	std::vector<uint8_t> bits(size);
	if (size != GDI_ERROR && size > 0 && GetGlyphOutlineW(dc, c, format, &box, size, bits.data(), &identity) != GDI_ERROR)
	{
		glyph.Width = (int)box.gmBlackBoxX;
		glyph.Rows = (int)box.gmBlackBoxY;
		glyph.OriginX = box.gmptGlyphOrigin.x;
		glyph.Top = metrics.tmAscent - box.gmptGlyphOrigin.y;
		int pitch = format == GGO_BITMAP ? (glyph.Width + 31) / 32 * 4 : (glyph.Width + 3) & ~3;
		for (int y = 0; y < glyph.Rows; y++)
			for (int x = 0; x < glyph.Width; x++)
				glyph.Levels.push_back(format == GGO_BITMAP ? (bits[(size_t)y * pitch + x / 8] >> (7 - x % 8)) & 1
				                                            : bits[(size_t)y * pitch + x]);
	}
	SelectObject(dc, old);
	DeleteDC(dc);
	return glyph;
}

} // namespace

TEST_F(FontLibrary, GlyphsAreGdisOwnBitmaps)
{
	// Every type's cache cells against GetGlyphOutlineW's bitmaps of the
	// same GDI font: 1-bit types bit for bit (edged ones in their body),
	// the grey type level for level, the supersampled ones as the counts of
	// their blocks; and plain text on the screen against TextOutW, pixel for
	// pixel. At the default thickness 6 (weight 600) GDI here thickens the
	// face's regular outlines itself, which closes the narrow opening of
	// "e" at 20 and 40 pixels: the cache keeps what GDI gives.
	const FontTypeId types[] = {ZQ_FONTTYPE_NORMAL,           ZQ_FONTTYPE_EDGE,
	                            ZQ_FONTTYPE_ANTIALIASING,     ZQ_FONTTYPE_ANTIALIASING_4X4,
	                            ZQ_FONTTYPE_ANTIALIASING_8X8, ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16};
	const std::wstring characters = L"eSa用ゴ";
	for (int size : {12, 20, 36, 40})
		for (FontTypeId type : types)
		{
			SCOPED_TRACE(testing::Message() << "size " << size << " type " << type);
			int handle = Create(size, type, 1);
			ASSERT_GE(handle, 0);
			FontRecord *font = Font_GetRecord(handle);
			ASSERT_EQ(0, font->useTextureCache);
			int b = type == ZQ_FONTTYPE_ANTIALIASING_4X4 ? 4 : type == ZQ_FONTTYPE_ANTIALIASING_8X8 ? 8
			      : type == ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16                                    ? 16
			                                                                                       : 1;
			int edge = Font_TypeHasEdge(type) ? font->edgeSize : 0;
			UINT format = type == ZQ_FONTTYPE_ANTIALIASING ? GGO_GRAY4_BITMAP : GGO_BITMAP;
			for (wchar_t c : characters)
			{
				SCOPED_TRACE(testing::Message() << "U+" << std::hex << (int)c);
				GdiGlyph gdi = GdiGlyphOf(font, c, format);
				GlyphCacheEntry *entry = Glyph(font, c);
				ASSERT_NE(nullptr, entry);
				ASSERT_GT(gdi.Rows, 0);
				int remainder = gdi.Top % b;
				EXPECT_EQ((gdi.OriginX + b / 4) / b, entry->drawOffsetX);
				EXPECT_EQ(gdi.Top / b, entry->drawOffsetY);
				ASSERT_EQ((gdi.Width + b - 1) / b + 2 * edge, entry->width);
				ASSERT_EQ((gdi.Rows + remainder + b - 1) / b + 2 * edge, entry->height);
				int wrong = 0;
				for (int y = 0; y < entry->height - 2 * edge; y++)
					for (int x = 0; x < entry->width - 2 * edge; x++)
					{
						int level = 0;
						for (int v = y * b - remainder; v < y * b - remainder + b; v++)
							for (int u = x * b; u < x * b + b; u++)
								level += gdi.At(u, v);
						level = b == 8 ? level / 4 : b == 16 ? level / 16 : level;
						// 1-bit cells hold the ink (an edged one 1 in its body);
						// level cells the level less one, the body in the low
						// four bits of an edged one.
						int cell = CellValue(font, entry, x + edge, y + edge);
						if (format == GGO_BITMAP && b == 1)
							wrong += (cell == 1) != (level == 1);
						else
							wrong += (edge != 0 ? cell & 0x0F : cell) != (level > 0 ? level - 1 : 0);
					}
				EXPECT_EQ(0, wrong);
			}
			if (type == ZQ_FONTTYPE_NORMAL)
			{
				// TextOutW's pen is the line's top-left.
				const std::wstring text = L"Score Time 用モ";
				const int x = 40, y = 50, top = y - (font->attributes.heightAdjust >> 1);
				ClearScreen();
				ASSERT_EQ(0, Font_DrawWideStringToHandle(x, y, text.c_str(), (int)text.size(), 0xFFFF, handle, 0));
				PixelSet drawn;
				for (const auto &p : WhitePixels())
					drawn.insert({p.first - x, p.second - top});
				PixelSet gdi = TextOutInk((HFONT)font->platform->fontObject, text);
				EXPECT_GT(gdi.size(), 100u);
				EXPECT_EQ(gdi, drawn);
			}
			Handle_Delete(handle, 0, 0);
		}
}

TEST_F(FontLibrary, AntialiasedMemoryCachesInEveryType)
{
	const FontTypeId types[] = {ZQ_FONTTYPE_ANTIALIASING,         ZQ_FONTTYPE_ANTIALIASING_EDGE,
	                            ZQ_FONTTYPE_ANTIALIASING_4X4,     ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4,
	                            ZQ_FONTTYPE_ANTIALIASING_8X8,     ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8,
	                            ZQ_FONTTYPE_ANTIALIASING_16X16, ZQ_FONTTYPE_ANTIALIASING_EDGE_16X16};
	for (FontTypeId type : types)
	{
		SCOPED_TRACE(testing::Message() << "type " << type);
		int handle = Create(20, type, 2);
		ASSERT_GE(handle, 0);
		FontRecord *font = Font_GetRecord(handle);
		EXPECT_EQ(8, font->memoryCache.bitsPerPixel);
		// A full block: its inner pixels are fully covered (level 16, kept
		// as 15); the edge lies around the body.
		GlyphCacheEntry *block = Glyph(font, 0x25A0);
		ASSERT_NE(nullptr, block);
		int edge = Font_TypeHasEdge(type) ? 2 : 0;
		int cx = edge + (block->width - 2 * edge) / 2, cy = edge + (block->height - 2 * edge) / 2;
		int middle = CellValue(font, block, cx, cy);
		EXPECT_EQ(15, middle & 0x0F);
		if (edge)
		{
			EXPECT_EQ(0, CellValue(font, block, 1, cy) & 0x0F) << "no body in the edge";
			EXPECT_EQ(15, CellValue(font, block, 1, cy) >> 4) << "full edge beside a full body";
		}
		// Every character of a Japanese line is cached with ink.
		int count = 0;
		ASSERT_EQ(0, Font_CacheString(font, L"残り：12個", -1, nullptr, nullptr, &count));
		for (wchar_t c : std::wstring(L"残り12個"))
		{
			GlyphCacheEntry *entry = Glyph(font, c);
			ASSERT_NE(nullptr, entry);
			int inked = 0;
			for (int y = 0; y < entry->height; y++)
				for (int x = 0; x < entry->width; x++)
					inked += CellValue(font, entry, x, y) != 0;
			EXPECT_GT(inked, 10) << (int)c;
		}
		Handle_Delete(handle, 0, 0);
	}
}

TEST_F(FontLibrary, FontTypesOnSixteenAndEightBitScreens)
{
	// Types outside the ten are taken as the plain type; an 8-bit screen
	// draws no coverage, so antialiased types lose their sampling too and
	// keep only the edge.
	struct Case
	{
		int requested;
		FontTypeId at16, at8;
	};
	const Case cases[] = {
		{ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{ZQ_FONTTYPE_EDGE, ZQ_FONTTYPE_EDGE, ZQ_FONTTYPE_EDGE},
		{ZQ_FONTTYPE_ANTIALIASING, ZQ_FONTTYPE_ANTIALIASING, ZQ_FONTTYPE_NORMAL},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE, ZQ_FONTTYPE_ANTIALIASING_EDGE, ZQ_FONTTYPE_EDGE},
		{ZQ_FONTTYPE_ANTIALIASING_4X4, ZQ_FONTTYPE_ANTIALIASING_4X4, ZQ_FONTTYPE_NORMAL},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4, ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4, ZQ_FONTTYPE_EDGE},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8, ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8, ZQ_FONTTYPE_EDGE},
		{ZQ_FONTTYPE_ANTIALIASING_16X16, ZQ_FONTTYPE_ANTIALIASING_16X16, ZQ_FONTTYPE_NORMAL},
		{4, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{5, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{16, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{17, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{66, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{0x7FFFFFFF, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
		{-3, ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_NORMAL},
	};
	ScreenBitsRestored restore;
	for (int bits : {16, 8})
		for (const Case &c : cases)
		{
			SCOPED_TRACE(testing::Message() << bits << "-bit screen, type " << c.requested);
			GraphicsSystem.ScreenColorBits = bits;
			int handle = Create(20, c.requested, 1);
			ASSERT_GE(handle, 0);
			FontRecord *font = Font_GetRecord(handle);
			FontTypeId want = bits == 8 ? c.at8 : c.at16;
			int type = -1;
			EXPECT_EQ(0, Font_GetStateToHandle(nullptr, nullptr, nullptr, handle, &type, nullptr, nullptr, nullptr));
			EXPECT_EQ(want, type);
			EXPECT_EQ(Font_TypeHasEdge(want) ? 1 : 0, font->edgeSize);
			// The cache and the glyphs fetched for it are those of that type.
			EXPECT_EQ(want == ZQ_FONTTYPE_NORMAL ? 1 : 8, font->memoryCache.bitsPerPixel);
			GlyphCacheEntry *entry = Glyph(font, L'用');
			ASSERT_NE(nullptr, entry);
			EXPECT_GT(entry->width, 0);
			Handle_Delete(handle, 0, 0);
		}

	// The default font's type goes the same way.
	GraphicsSystem.ScreenColorBits = 16;
	int type = -1;
	for (int requested : {4, 16, 0x7FFFFFFF})
	{
		EXPECT_EQ(0, Font_SetDefaultState(nullptr, 20, -1, requested, CharSet, 1, 0));
		EXPECT_EQ(0, Font_GetStateToHandle(nullptr, nullptr, nullptr, -2, &type, nullptr, nullptr, nullptr));
		EXPECT_EQ(ZQ_FONTTYPE_NORMAL, type) << requested;
	}
}

TEST_F(FontLibrary, MemoryCachesRefuseKindsTheyCannotHoldBeforeEvicting)
{
	// Each cache takes one level kind: 1-bit ink for the plain and edged
	// types, 0-16 levels for the antialiased ones.
	struct Case
	{
		FontTypeId type;
		int refused, taken;
	};
	const Case cases[] = {
		{ZQ_FONTTYPE_NORMAL, 6, 0},
		{ZQ_FONTTYPE_NORMAL, 4, 5},
		{ZQ_FONTTYPE_EDGE, 8, 0},
		{ZQ_FONTTYPE_ANTIALIASING, 0, 6},
		{ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4, 5, 8},
	};
	static const uint8_t bitmap[16 * 4] = {0xFF, 0xFF, 0xFF, 0xFF};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.refused);
		int handle = Create(20, c.type, 1);
		ASSERT_GE(handle, 0);
		FontRecord *font = Font_GetRecord(handle);
		ASSERT_EQ(0, font->useTextureCache);
		GlyphCacheEntry *entry = Glyph(font, L'個');
		ASSERT_NE(nullptr, entry);
		const GlyphCacheEntry before = *entry;
		int cell = font->attributes.cellSize;
		const uint8_t *pixels = font->memoryCache.pixels + (size_t)(entry->cellRow * cell) * font->memoryCache.pitch;
		std::vector<uint8_t> cellBefore(pixels, pixels + (size_t)cell * font->memoryCache.pitch);

		EXPECT_EQ(-1, Font_StoreGlyph(font, entry, 'Z', 0, 0, c.refused, bitmap, 4, 4, 16, 0, 0, 8, 1));
		EXPECT_EQ(entry, Font_FindCachedGlyph(font, L'個', 0)) << "the cell's glyph stays";
		EXPECT_EQ(nullptr, Font_FindCachedGlyph(font, 'Z', 0));
		EXPECT_EQ(1, entry->inUse);
		EXPECT_EQ(before.charCode, entry->charCode);
		EXPECT_EQ(before.width, entry->width);
		EXPECT_EQ(before.advance, entry->advance);
		EXPECT_EQ(cellBefore, std::vector<uint8_t>(pixels, pixels + cellBefore.size()));

		// A kind it takes replaces the glyph in that cell.
		EXPECT_EQ(0, Font_StoreGlyph(font, entry, 'Z', 0, 0, c.taken, bitmap, 4, 4, 16, 0, 0, 8, 1));
		EXPECT_EQ(entry, Font_FindCachedGlyph(font, 'Z', 0));
		EXPECT_EQ(nullptr, Font_FindCachedGlyph(font, L'個', 0));
		Handle_Delete(handle, 0, 0);
	}
}

TEST_F(FontLibrary, SupersampledBlocksReadOnlyTheBitmap)
{
	// A glyph of D times the size, D from 4 to 16, whose top lies r rows
	// below a block's top: the first block row takes r empty rows above
	// the bitmap and reads none of them (rows of ink are put there here).
	// One final pixel wide: each block row's level counts its bitmap rows.
	int handle = Create(20, ZQ_FONTTYPE_ANTIALIASING_4X4);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	GlyphCacheEntry *entry = Glyph(font, L'個');
	ASSERT_NE(nullptr, entry);
	const int pitch = 4;
	for (int kind : {1, 2, 3})
	{
		const int d = 4 << (kind - 1);
		for (int rows : {1, 2, d + 3})
			for (int r = 0; r < d; r++)
			{
				SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << rows << " rows, " << r << " above");
				std::vector<uint8_t> block((size_t)(d + rows) * pitch, 0xFF);
				const uint8_t *bitmap = block.data() + (size_t)d * pitch;
				ASSERT_EQ(0, Font_StoreGlyph(font, entry, 'Z', 0, 0, kind, bitmap, d, rows, pitch, 0, d + r, d, 1));
				ASSERT_EQ((rows + r + d - 1) / d, entry->height);
				EXPECT_EQ(1, entry->drawOffsetY);
				for (int y = 0; y < entry->height; y++)
				{
					int inked = std::min(y * d - r + d, rows) - std::max(y * d - r, 0);
					int level = d == 4 ? 4 * inked : d == 8 ? 2 * inked : inked;
					EXPECT_EQ(level > 0 ? level - 1 : 0, CellValue(font, entry, 0, y)) << "row " << y;
				}
			}
	}
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, LayoutAndMeasuring)
{
	int handle = Create(20, ZQ_FONTTYPE_NORMAL);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	const int s = 3;
	Font_SetSpaceToHandle(s, handle);
	int a = Glyph(font, 'A')->advance, b = Glyph(font, 'B')->advance, c = Glyph(font, 'C')->advance;
	int lineHeight = font->attributes.height - font->attributes.heightAdjust;
	int size[2] = {-1, -1};

	EXPECT_EQ(std::max(a + b + 2 * s, c + s), Font_RenderString(0, 0, 0, L"AB\nC", 4, 0, 0, font, nullptr, nullptr, size));
	EXPECT_EQ(2 * lineHeight, size[1]);
	EXPECT_EQ(a + s, Font_RenderString(0, 0, 0, L"A\n", 2, 0, 0, font, nullptr, nullptr, size));
	EXPECT_EQ(2 * lineHeight, size[1]) << "a trailing line feed adds a line";
	EXPECT_EQ(0, Font_RenderString(0, 0, 0, L"", 1, 0, 0, font, nullptr, nullptr, size));
	EXPECT_EQ(0, size[0]);
	EXPECT_EQ(0, size[1]);

	// Spaces and U+3000 only advance.
	int space = Glyph(font, ' ')->advance, wide = Glyph(font, 0x3000)->advance;
	EXPECT_EQ(0, Glyph(font, 0x3000)->width);
	EXPECT_EQ(a + space + wide + 3 * s, Font_GetWideStringWidth(L"A \u3000", 3, -1, handle));

	// A set line spacing steps the lines; the last counts with the height.
	Font_SetLineSpaceToHandle(40, handle);
	Font_RenderString(0, 0, 0, L"A\nB", 3, 0, 0, font, nullptr, nullptr, size);
	EXPECT_EQ(40 + lineHeight, size[1]);

	// Lengths: 0 measures to the terminator, cut at maxLength.
	std::wstring five = L"ABCAB";
	int three = Font_GetWideStringWidth(L"ABC", 3, -1, handle);
	EXPECT_EQ(three, Font_GetWideStringWidth(five.c_str(), 0, 3, handle));
	EXPECT_EQ(Font_GetWideStringWidth(five.c_str(), 5, -1, handle), Font_GetWideStringWidth(five.c_str(), 0, 9, handle));
	EXPECT_EQ(a + b + 2 * s, Font_GetWideStringWidth(five.c_str(), 2, 4, handle));

	// More than 1024 units take a heap block.
	std::wstring lots(3000, L'A');
	EXPECT_EQ(3000 * (a + s), Font_GetWideStringWidth(lots.c_str(), 3000, -1, handle));
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, KerningAndHeightAdjustFromFontData)
{
	FontDataWriterFont written;
	written.FaceName = u"Kern";
	written.Attributes.Height = 20;
	written.Attributes.HeightAdjust = 5;
	written.Attributes.CellSize = 16;
	for (char c : std::string("AVW"))
	{
		FontDataWriterGlyph glyph;
		glyph.Code = (uint32_t)c;
		glyph.Advance = 10;
		glyph.Width = 8;
		glyph.Height = 2;
		glyph.DrawOffsetY = 1;
		glyph.Image = {0xFF, 0x81};
		written.Glyphs.push_back(glyph);
	}
	written.Kerning = {{'A', 'V', -3}, {'A', 'W', -2}, {'V', 'A', -4}};
	Bytes file = WriteFontData(written);
	int handle = Font_LoadFontDataFromMemory(nullptr, file.data(), (int)file.size(), 0, -1, 0);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	EXPECT_EQ(ZQ_FONTTYPE_NORMAL, font->fontType);

	EXPECT_EQ(10 - 3 + 10 - 4 + 10, Font_GetWideStringWidth(L"AVA", 3, -1, handle));
	EXPECT_EQ(10 - 2 + 10, Font_GetWideStringWidth(L"AW", 2, -1, handle));
	EXPECT_EQ(20, Font_GetWideStringWidth(L"VW", 2, -1, handle)) << "no pair";
	EXPECT_EQ(10, Font_GetWideStringWidth(L"A", 1, -1, handle)) << "the last character has no pair";
	EXPECT_EQ(10, Font_GetWideStringWidth(L"A\u4E00", 2, -1, handle)) << "a missing character adds nothing";

	// The image is the cell; drawn, its rows land heightAdjust / 2 higher.
	GlyphCacheEntry *entry = Glyph(font, 'A');
	ASSERT_NE(nullptr, entry);
	EXPECT_EQ(1, CellValue(font, entry, 0, 1));
	EXPECT_EQ(0, CellValue(font, entry, 1, 1));
	ClearScreen();
	ASSERT_EQ(0, Font_DrawWideStringToHandle(100, 100, L"A", 1, 0xFFFF, handle, 0));
	EXPECT_EQ(0xFFFF, ScreenPixel(100, 100 - 2 + 1));
	EXPECT_EQ(0, ScreenPixel(100, 100 - 2));

	// A device restore makes it again from its own copy, under its value.
	int32_t lost = 0;
	Font_SetLostNotifyFlag(handle, &lost);
	Font_SetSpaceToHandle(2, handle);
	file.assign(file.size(), 0);
	EXPECT_EQ(0, Font_RecreateAllHandles());
	EXPECT_EQ(1, lost);
	EXPECT_NE(nullptr, Font_GetRecord(handle));
	EXPECT_EQ(2, Font_GetSpaceToHandle(handle));
	EXPECT_EQ(10 - 3 + 2 + 10 + 2, Font_GetWideStringWidth(L"AV", 2, -1, handle));
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, TextDrawnIntoTheSoftwareScreen)
{
	const uint16_t white = 0xFFFF, red = 0xF800;
	int plain = Create(20, ZQ_FONTTYPE_NORMAL);
	int edged = Create(20, ZQ_FONTTYPE_EDGE, 1);
	int smooth = Create(20, ZQ_FONTTYPE_ANTIALIASING_4X4);
	ASSERT_GE(plain, 0);
	ASSERT_GE(edged, 0);
	ASSERT_GE(smooth, 0);
	const std::wstring line = L"1人用モード";

	auto count = [](int x1, int y1, int x2, int y2, auto test) {
		int n = 0;
		for (int y = y1; y < y2; y++)
			for (int x = x1; x < x2; x++)
				n += test(ScreenPixel(x, y)) ? 1 : 0;
		return n;
	};
	int size[2];
	FontRecord *font = Font_GetRecord(plain);
	Font_RenderString(0, 0, 0, line.c_str(), (int)line.size(), 0, 0, font, nullptr, nullptr, size);

	// Straight into the screen: every ink bit of the cache, nothing else.
	ClearScreen();
	ASSERT_EQ(0, Font_DrawWideStringToHandle(50, 60, line.c_str(), (int)line.size(), white, plain, 0));
	int ink = 0;
	for (wchar_t c : line)
	{
		GlyphCacheEntry *entry = Glyph(font, c);
		for (int y = 0; y < entry->height; y++)
			for (int x = 0; x < entry->width; x++)
				ink += CellValue(font, entry, x, y);
	}
	EXPECT_GT(ink, 100);
	EXPECT_EQ(ink, count(0, 0, 1150, 720, [&](uint16_t p) { return p == white; }));
	EXPECT_EQ(ink, count(50, 60, 50 + size[0], 60 + size[1], [&](uint16_t p) { return p == white; }));

	// With an edge: body white, edge red, the edge around the body.
	ClearScreen();
	ASSERT_EQ(0, Font_DrawWideStringToHandle(50, 60, line.c_str(), (int)line.size(), white, edged, red));
	int bodies = count(0, 0, 1150, 720, [&](uint16_t p) { return p == white; });
	int edges = count(0, 0, 1150, 720, [&](uint16_t p) { return p == red; });
	EXPECT_EQ(ink, bodies);
	EXPECT_GT(edges, bodies / 2);

	// Antialiased text goes through the temporary image and blends.
	ClearScreen();
	ASSERT_EQ(0, Font_DrawWideStringToHandle(50, 60, line.c_str(), (int)line.size(), white, smooth, 0));
	int full = count(0, 0, 1150, 720, [&](uint16_t p) { return p == white; });
	int partial = count(0, 0, 1150, 720, [&](uint16_t p) { return p != white && p != 0; });
	EXPECT_GT(full + partial, ink / 2);
	EXPECT_GT(partial, 20);
	EXPECT_EQ(full + partial, count(50, 60, 50 + size[0] + 4, 60 + size[1] + 4, [&](uint16_t p) { return p != 0; }));

	// A bright colour scales the text colour and is restored after.
	uint32_t bright = GraphicsSystem.Draw.BrightColor;
	GraphicsSystem.Draw.BrightColor = 0x808080;
	ClearScreen();
	ASSERT_EQ(0, Font_DrawWideStringToHandle(50, 60, line.c_str(), (int)line.size(), white, plain, 0));
	EXPECT_EQ(ink, count(0, 0, 1150, 720, [&](uint16_t p) { return p == 0x8410; }));
	EXPECT_EQ(0x808080u, GraphicsSystem.Draw.BrightColor);
	GraphicsSystem.Draw.BrightColor = bright;
	MemImg_SetBrightColor(bright & 0xFFFFFF);

	// The draw area clips.
	ClearScreen();
	RECT whole = GraphicsSystem.Draw.DrawArea;
	GraphicsSystem.Draw.DrawArea = {0, 0, 60, 720};
	ASSERT_EQ(0, Font_DrawWideStringToHandle(50, 60, line.c_str(), (int)line.size(), white, plain, 0));
	EXPECT_EQ(0, count(60, 0, 1150, 720, [&](uint16_t p) { return p != 0; }));
	EXPECT_GT(count(50, 0, 60, 720, [&](uint16_t p) { return p == white; }), 0);
	GraphicsSystem.Draw.DrawArea = whole;
	EXPECT_EQ(0, Font_DrawWideStringToHandle(50, 60, L"", 0, white, plain, 0));

	Handle_Delete(plain, 0, 0);
	Handle_Delete(edged, 0, 0);
	Handle_Delete(smooth, 0, 0);
}

namespace
{

HFONT WINAPI FailingCreateFontW(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                LPCWSTR)
{
	return NULL;
}

// GDI makes no font while it lives. Only this entry of the system table
// changes: the sound thread keeps using the others meanwhile.
class NoGdiFonts
{
public:
	NoGdiFonts() : Saved(SystemApiTable.CreateFontW)
	{
		SystemApiTable.CreateFontW = FailingCreateFontW;
	}
	~NoGdiFonts()
	{
		SystemApiTable.CreateFontW = Saved;
	}

private:
	decltype(SystemApiTable.CreateFontW) Saved;
};

} // namespace

TEST_F(FontLibrary, BuiltinFontWhenGdiMakesNoFont)
{
	auto noFonts = std::make_unique<NoGdiFonts>();

	EXPECT_EQ(0, Font_SetDefaultSize(20));
	EXPECT_EQ(1, Font_IsDefaultBitmapFont());
	FontRecord *font = Font_GetRecord(-2);
	ASSERT_NE(nullptr, font);
	EXPECT_EQ(1, font->isFontData);
	EXPECT_EQ(16, font->attributes.size);
	EXPECT_EQ(128, font->imageGlyphCount);
	GlyphCacheEntry *a = Font_FindGlyph(font, 'A', 0);
	ASSERT_NE(nullptr, a);
	EXPECT_EQ(1, a->isImage);
	EXPECT_EQ(8, a->advance);
	EXPECT_EQ(8, a->width);
	EXPECT_EQ(16, a->height);
	EXPECT_EQ(nullptr, Font_FindGlyph(font, 0x80, 0)) << "nothing above 127";
	EXPECT_EQ(nullptr, Font_FindGlyph(font, 0x4E00, 0));
	EXPECT_EQ(24, Font_GetWideStringWidth(L"A\u4E00BC", 4, -1, -2));

	// 'A' is graph 65 of the sheet, drawn as a graph at the pen: the same
	// pixels as the graph drawn there itself, all inside its 8 x 16 box.
	ClearScreen();
	ASSERT_EQ(0, DrawGraphAt(10, 20, a->cellIndex, 1));
	std::vector<std::pair<int, int>> graphPixels = WhitePixels();
	ClearScreen();
	EXPECT_EQ(0, Font_DrawWideStringToHandle(10, 20, L"A", 1, 0xFFFF, -2, 0));
	std::vector<std::pair<int, int>> textPixels = WhitePixels();
	EXPECT_GT(textPixels.size(), 10u);
	EXPECT_EQ(graphPixels, textPixels);
	for (auto &pixel : textPixels)
	{
		EXPECT_TRUE(pixel.first >= 10 && pixel.first < 18 && pixel.second >= 20 && pixel.second < 36);
	}
	// Vertical: the graph turned a quarter turn clockwise, its top row
	// down the right edge of its box.
	ClearScreen();
	RenderCall turned;
	turned.ToScreen = false;
	turned.Vertical = 1;
	turned.X = 100;
	turned.Y = 200;
	EXPECT_EQ(8, turned.Run(font, L"A", 1));
	int right = 100 - (font->attributes.heightAdjust >> 1) + font->attributes.height - a->drawOffsetY;
	std::vector<std::pair<int, int>> expected;
	for (auto &pixel : graphPixels)
		expected.emplace_back(right - 1 - (pixel.second - 20), 200 + a->drawOffsetX + pixel.first - 10);
	std::sort(expected.begin(), expected.end(),
	          [](const std::pair<int, int> &l, const std::pair<int, int> &r) {
		          return l.second != r.second ? l.second < r.second : l.first < r.first;
	          });
	// The quad is drawn through the software triangle filler, which may
	// sample the picture half a pixel off: the same shape within a pixel.
	std::vector<std::pair<int, int>> shown = WhitePixels();
	ASSERT_EQ(expected.size(), shown.size());
	int dx = shown[0].first - expected[0].first, dy = shown[0].second - expected[0].second;
	EXPECT_LE(std::abs(dx), 1);
	EXPECT_LE(std::abs(dy), 1);
	for (auto &pixel : expected)
		pixel = {pixel.first + dx, pixel.second + dy};
	EXPECT_EQ(expected, shown);
	int width = 0, height = 0;
	EXPECT_EQ(0, GetGraphExtent(a->cellIndex, &width, &height));
	EXPECT_EQ(8, width);

	// A new default size keeps the built-in font.
	int handle = Font_GetDefaultHandle();
	EXPECT_EQ(0, Font_SetDefaultSize(30));
	EXPECT_EQ(handle, Font_GetDefaultHandle());

	noFonts.reset();
	// Deleting the built-in font makes GDI try again.
	Handle_Delete(handle, 0, 0);
	EXPECT_EQ(0, Font_SetDefaultSize(16));
	EXPECT_EQ(0, Font_IsDefaultBitmapFont());
	EXPECT_EQ(16, Font_GetSizeToHandle(-2));
}

TEST_F(FontLibrary, TextureCacheCells)
{
	// A texture cache without a device: the writer's pixels in the image.
	for (FontTypeId type : {ZQ_FONTTYPE_ANTIALIASING, ZQ_FONTTYPE_ANTIALIASING_EDGE})
	{
		SCOPED_TRACE(testing::Message() << "type " << type);
		TestFont font;
		font->fontType = type;
		font->edgeSize = Font_TypeHasEdge(type) ? 1 : 0;
		font->attributes.cellSize = 16;
		font->useTextureCache = 1;
		font->cacheGridWidth = 64;
		font->cacheGridHeight = 32;
		font->cacheRows = 2;
		font->cellCount = 8;
		const int halves = Font_TypeHasEdge(type) ? 2 : 1;
		ASSERT_EQ(0, Image_CreateArgb8(64 * halves, 32, &font->cacheImage));
		font->workBuffer = (uint8_t *)Mem_Allocate(20 * 20, __FILE__, __LINE__);
		ASSERT_EQ(0, Font_InitGlyphCache(font.get()));

		// A 40-pixel-wide glyph is cut to its cell.
		std::vector<uint8_t> bitmap(40 * 3, 0);
		bitmap[0] = 16;
		bitmap[1] = 8;
		bitmap[40 + 2] = 4;
		GlyphCacheEntry *entry = &font->cacheEntries[3];
		ASSERT_EQ(0, Font_StoreGlyph(font.get(), entry, 'x', 0, 0, 6, bitmap.data(), 40, 3, 40, 0, 0, 40, 1));
		int edge = font->edgeSize;
		EXPECT_EQ(16 - 1, entry->width);
		EXPECT_EQ(3 + 2 * edge, entry->height);
		int x = 16 + 1 + edge, y = 16 + 1 + edge;
		EXPECT_EQ(0xFFFFFFFFu, Image_ReadPixelArgb(&font->cacheImage, x, y));
		EXPECT_EQ(0x7FFFFFFFu, Image_ReadPixelArgb(&font->cacheImage, x + 1, y));
		EXPECT_EQ(0x3FFFFFFFu, Image_ReadPixelArgb(&font->cacheImage, x + 2, y + 1));
		EXPECT_EQ(0u, Image_ReadPixelArgb(&font->cacheImage, x + 3, y) >> 24);
		EXPECT_EQ(1, font->updatePending);
		EXPECT_EQ(16, font->updateRect[0]);
		EXPECT_EQ(16, font->updateRect[1]);
		EXPECT_EQ(32, font->updateRect[2]);
		EXPECT_EQ(32, font->updateRect[3]);
		if (edge)
		{
			// The edge half: full beside the full pixel, nothing far away.
			EXPECT_EQ(0xFFu, Image_ReadPixelArgb(&font->cacheImage, 64 + x - 1, y) >> 24);
			EXPECT_EQ(0xFFu, Image_ReadPixelArgb(&font->cacheImage, 64 + x, y - 1) >> 24);
			EXPECT_EQ(0u, Image_ReadPixelArgb(&font->cacheImage, 64 + x + 5, y + 2) >> 24);
		}
		Image_Release(&font->cacheImage);
		Mem_Free(font->workBuffer);
		font->workBuffer = nullptr;
	}
}

TEST_F(FontLibrary, VerticalTextTurnsEveryGlyph)
{
	int handle = Create(20, ZQ_FONTTYPE_NORMAL);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	Font_SetSpaceToHandle(1, handle);
	const wchar_t text[] = L"個用\n1";
	GlyphCacheEntry *glyphs[3] = {Glyph(font, L'個'), Glyph(font, L'用'), Glyph(font, L'1')};
	const FontAttributes &a = font->attributes;
	int lineAdvance = a.height - a.heightAdjust, shift = a.heightAdjust >> 1;

	ClearScreen();
	RenderCall call;
	call.X = 500;
	call.Y = 100;
	call.Vertical = 1;
	int along = call.Run(font, text, 4);
	int first = glyphs[0]->advance + 1 + glyphs[1]->advance + 1;
	EXPECT_EQ(std::max(first, glyphs[2]->advance + 1), along);
	EXPECT_EQ(lineAdvance + a.height - a.heightAdjust, call.Size[0]) << "lines across the screen";
	EXPECT_EQ(along, call.Size[1]);
	EXPECT_EQ(2, call.Lines);

	// Each glyph's row v is the screen column right - 1 - v, its column u
	// the screen row top + u; lines step to the left.
	struct Placed
	{
		GlyphCacheEntry *Entry;
		int Pen, LineTop;
	} placed[3] = {{glyphs[0], 0, 0}, {glyphs[1], glyphs[0]->advance + 1, 0}, {glyphs[2], 0, lineAdvance}};
	size_t ink = 0;
	for (const Placed &p : placed)
	{
		int right = 500 - shift + a.height - p.Entry->drawOffsetY - p.LineTop;
		int top = 100 + p.Entry->drawOffsetX + p.Pen;
		for (int v = 0; v < p.Entry->height; v++)
			for (int u = 0; u < p.Entry->width; u++)
			{
				int bit = CellValue(font, p.Entry, u, v);
				ink += bit;
				ASSERT_EQ(bit ? 0xFFFF : 0, ScreenPixel(right - 1 - v, top + u)) << u << "," << v;
			}
	}
	EXPECT_GT(ink, 50u);
	EXPECT_EQ(ink, WhitePixels().size()) << "nothing outside the turned boxes";

	// Clipped at the screen's left edge: only what lies inside is written.
	ClearScreen();
	call.X = -10;
	call.Run(font, text, 4);
	for (auto &pixel : WhitePixels())
		EXPECT_LT(pixel.first, 40);
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, RendererChoicesOnMemoryCaches)
{
	int handle = Create(20, ZQ_FONTTYPE_NORMAL);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	ASSERT_EQ(0, font->useTextureCache);

	// Scaling and turning need a texture cache drawn to the screen.
	ClearScreen();
	for (int which = 0; which < 3; which++)
	{
		RenderCall call;
		call.Scale = which != 1;
		call.RateX = 2.0;
		call.Rotate = which == 1;
		call.ToScreen = which != 2;
		EXPECT_EQ(-1, call.Run(font, L"AB", 2)) << which;
	}
	EXPECT_TRUE(WhitePixels().empty());

	// A float position draws at the integer position below it; a negative
	// length reads to the terminator.
	RenderCall whole;
	whole.X = 40;
	whole.Y = 50;
	int width = whole.Run(font, L"1人用", 3);
	std::vector<std::pair<int, int>> atInteger = WhitePixels();
	ClearScreen();
	RenderCall atFloat;
	atFloat.IntPosition = 0;
	atFloat.Fx = 40.75f;
	atFloat.Fy = 50.5f;
	EXPECT_EQ(width, atFloat.Run(font, L"1人用", -1));
	EXPECT_EQ(atInteger, WhitePixels());

	// Empty glyph pixels: kept, or written as 0 inside the glyph's box.
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0x1234);
	RenderCall empty;
	empty.X = 40;
	empty.Y = 50;
	empty.KeepEmpty = 0;
	empty.Run(font, L"用", 1);
	GlyphCacheEntry *entry = Glyph(font, L'用');
	int gx = 40 + entry->drawOffsetX, gy = 50 - (font->attributes.heightAdjust >> 1) + entry->drawOffsetY;
	for (int y = gy - 2; y < gy + entry->height + 2; y++)
		for (int x = gx - 2; x < gx + entry->width + 2; x++)
		{
			bool inside = x >= gx && x < gx + entry->width && y >= gy && y < gy + entry->height;
			uint16_t pixel = ScreenPixel(x, y);
			if (!inside)
				EXPECT_EQ(0x1234, pixel) << x << "," << y;
			else
				EXPECT_EQ(CellValue(font, entry, x - gx, y - gy) ? 0xFFFF : 0, pixel) << x << "," << y;
		}

	// Cut on the left by 3 pixels: the rows are read from inside a byte.
	ClearScreen();
	RenderCall cut;
	cut.X = -3 - entry->drawOffsetX;
	cut.Y = 50;
	cut.Run(font, L"用", 1);
	size_t ink = 0;
	for (int v = 0; v < entry->height; v++)
		for (int u = 3; u < entry->width; u++)
		{
			int bit = CellValue(font, entry, u, v);
			ink += bit;
			ASSERT_EQ(bit ? 0xFFFF : 0, ScreenPixel(u - 3, gy + v)) << u << "," << v;
		}
	EXPECT_EQ(ink, WhitePixels().size());
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, OneBitGlyphsIntoImagesOfEveryPixelSize)
{
	// Ink where the cell has it, everything else as it was: inside the
	// image, cut at each of its edges, narrow and wider than 56 pixels,
	// and nothing written past a row's last pixel. The image's pixels, not
	// the screen's, decide the size: white in the screen's layout is
	// written in the image's (a one-byte image takes the low byte).
	ScreenBitsRestored restore;
	const int width = 100, height = 120, guard = 24;
	struct Format
	{
		int kind, bytes;
		uint32_t ink;
	};
	const Format formats[] = {
		{ZQ_MEMIMG_KIND_VALUE8, 1, 0xFF},
		{ZQ_MEMIMG_KIND_R5G6B5, 2, 0xFFFF},
		{ZQ_MEMIMG_KIND_XRGB8, 4, 0xFFFFFF},
	};
	for (int size : {20, 90})
	{
		int handle = Create(size, ZQ_FONTTYPE_NORMAL);
		ASSERT_GE(handle, 0);
		FontRecord *font = Font_GetRecord(handle);
		GlyphCacheEntry *entry = Glyph(font, L'用');
		ASSERT_NE(nullptr, entry);
		if (size == 90)
		{
			ASSERT_GT(entry->width, 56);
		}
		for (int bits : {8, 16, 32})
			for (const Format &f : formats)
				for (int x : {5, -7, width - entry->width / 2, width - 3})
					for (int y : {10, height - entry->height / 2})
					{
						SCOPED_TRACE(testing::Message() << "size " << size << ", " << f.bytes << "-byte pixels on a "
						                                << bits << "-bit screen at " << x << "," << y);
						GraphicsSystem.ScreenColorBits = bits;
						// Rows past the image catch what would run past its end.
						int pitch = width * f.bytes + guard;
						std::vector<uint8_t> pixels((size_t)pitch * height * 2, 0x5A);
						MEMIMG image = {};
						ASSERT_EQ(0,
						          MemImg_Initialize(&image, width, height, pitch, 0, f.kind, 0, 0, 0, pixels.data()));
						RECT clip = {0, 0, width, height};
						uint32_t white = bits == 16 ? 0xFFFF : 0xFFFFFF;
						Font_RenderString(1, x - entry->drawOffsetX, y, L"用", 1, white, 0, font, &image, &clip,
						                  nullptr);
						MemImg_Release(&image);
						int gy = y - (font->attributes.heightAdjust >> 1) + entry->drawOffsetY;
						int wrong = 0;
						for (int py = 0; py < 2 * height; py++)
							for (int px = 0; px < pitch; px++)
							{
								uint8_t want = 0x5A;
								int column = px / f.bytes, u = column - x, v = py - gy;
								if (px < width * f.bytes && py < height && u >= 0 && v >= 0 && u < entry->width &&
								    v < entry->height && CellValue(font, entry, u, v))
									want = (uint8_t)(f.ink >> (8 * (px % f.bytes)));
								wrong += pixels[(size_t)py * pitch + px] != want;
							}
						EXPECT_EQ(0, wrong);
					}
		Handle_Delete(handle, 0, 0);
	}
}

namespace
{

// The pixels a string of a memory-cache font inks at (x, y), from its
// glyphs' cells.
std::set<std::pair<int, int>> InkOf(FontRecord *font, const std::wstring &text, int x, int y)
{
	std::set<std::pair<int, int>> ink;
	int pen = 0;
	for (wchar_t c : text)
	{
		GlyphCacheEntry *entry = Glyph(font, c);
		int gx = x + entry->drawOffsetX + pen, gy = y - (font->attributes.heightAdjust >> 1) + entry->drawOffsetY;
		for (int v = 0; v < entry->height; v++)
			for (int u = 0; u < entry->width; u++)
				if (CellValue(font, entry, u, v))
					ink.insert({gx + u, gy + v});
		pen += entry->advance + font->spacing;
	}
	return ink;
}

// The pixels of a graph's image that differ from `empty`, with their values.
std::map<std::pair<int, int>, uint32_t> GraphPixelsOtherThan(int32_t graph, uint32_t empty)
{
	std::map<std::pair<int, int>, uint32_t> found;
	const MEMIMG &image = Graph_RecordFromHandle(graph, 0)->Draw.Image;
	int bytes = image.Base->ColorData->BytesPerPixel;
	for (int y = 0; y < image.Height; y++)
		for (int x = 0; x < image.Width; x++)
		{
			uint32_t value = Image_LoadPixelValue(image.Pixels + (intptr_t)y * image.Base->Pitch + x * bytes, bytes);
			if (value != empty)
				found[{x, y}] = value;
		}
	return found;
}

} // namespace

TEST_F(FontLibrary, TextOnGraphsOfOtherPixelSizes)
{
	// A palette graph (a byte a pixel: the colour's low byte is its index)
	// and a 32-bit graph on this 16-bit screen take plain text in their
	// own pixels. Antialiased text goes through a temporary image of the
	// screen's kind, which neither takes: the draw fails and leaves them.
	int plain = Create(20, ZQ_FONTTYPE_NORMAL), smooth = Create(20, ZQ_FONTTYPE_ANTIALIASING_4X4);
	ASSERT_GE(plain, 0);
	ASSERT_GE(smooth, 0);
	BaseImageRecord picture;
	ASSERT_EQ(0, Image_CreatePal8(200, 60, &picture, 0));
	memset(picture.Pixels, 0, (size_t)picture.Pitch * 60);
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	int32_t palette = Graph_CreateFromBaseImage_WithParams(&load, 0, -1, &picture, NULL, 1, 0, 0, 0);
	Image_Release(&picture);
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 32, 0, 0);
	int32_t wide = CreateBlankGraph_WithParams(&setup, 200, 60, 0, 0, 0, 0, 0);
	ASSERT_GE(palette, 0);
	ASSERT_GE(wide, 0);
	ASSERT_EQ(1, Graph_RecordFromHandle(palette, 0)->Draw.Image.Base->UsePalette);
	ASSERT_EQ(ZQ_MEMIMG_KIND_XRGB8, Graph_RecordFromHandle(wide, 0)->Draw.Image.Base->PixelKind);

	const std::wstring text = L"用e";
	std::set<std::pair<int, int>> ink = InkOf(Font_GetRecord(plain), text, 10, 20);
	ASSERT_GT(ink.size(), 50u);
	struct Case
	{
		int32_t graph;
		uint32_t color, written;
	};
	for (const Case &c : {Case{palette, 0x0007, 0x07}, Case{wide, 0xF800, 0xFF0000}})
	{
		SCOPED_TRACE(c.graph == palette ? "palette graph" : "32-bit graph");
		ASSERT_EQ(0, SetDrawTarget(c.graph));
		MemImg_ClearRect(&Graph_RecordFromHandle(c.graph, 0)->Draw.Image, NULL, 0);
		EXPECT_EQ(0, Font_DrawWideStringToHandle(10, 20, text.c_str(), (int)text.size(), c.color, plain, 0));
		std::map<std::pair<int, int>, uint32_t> drawn = GraphPixelsOtherThan(c.graph, 0);
		std::map<std::pair<int, int>, uint32_t> expected;
		for (const auto &p : ink)
			expected[p] = c.written;
		EXPECT_EQ(expected, drawn);
		EXPECT_EQ(-1, Font_DrawWideStringToHandle(10, 20, text.c_str(), (int)text.size(), c.color, smooth, 0));
		EXPECT_EQ(drawn, GraphPixelsOtherThan(c.graph, 0));
	}
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	Handle_Delete(palette, 0, 0);
	Handle_Delete(wide, 0, 0);
	Handle_Delete(plain, 0, 0);
	Handle_Delete(smooth, 0, 0);
}

// An 8-bit screen draws in 32 bits everywhere: text lands in its colour.
TEST_F(FontLibrary, TextOnAnEightBitScreen)
{
	ASSERT_EQ(0, SetScreenMode(1150, 720, 8, 60));
	EXPECT_EQ(ZQ_MEMIMG_KIND_XRGB8, GraphicsSystem.SoftScreen.Base->PixelKind);
	EXPECT_EQ(ZQ_MEMIMG_KIND_XRGB8, MemImgScreenKind);
	int plain = Create(20, ZQ_FONTTYPE_NORMAL);
	ASSERT_GE(plain, 0);
	const std::wstring text = L"用e";
	std::set<std::pair<int, int>> ink = InkOf(Font_GetRecord(plain), text, 30, 40);
	MemImg_ClearRect(&GraphicsSystem.SoftScreen, NULL, 0);
	EXPECT_EQ(0, Font_DrawWideStringToHandle(30, 40, text.c_str(), (int)text.size(),
	                                             Color_EncodeScreenColor(255, 255, 255), plain, 0));
	std::set<std::pair<int, int>> white, other;
	const MEMIMG &screen = GraphicsSystem.SoftScreen;
	for (int y = 0; y < 100; y++)
		for (int x = 0; x < 200; x++)
		{
			uint32_t value = ((const uint32_t *)(screen.Pixels + (intptr_t)y * screen.Base->Pitch))[x];
			if (value != 0)
				(value == 0xFFFFFF ? white : other).insert({x, y});
		}
	EXPECT_EQ(ink, white);
	EXPECT_TRUE(other.empty());
	Handle_Delete(plain, 0, 0);
	ASSERT_EQ(0, SetScreenMode(1150, 720, 16, 60));
}

namespace
{

const SIZE_T PageRequestLimit = 48u << 20;
decltype(SystemApiTable.VirtualAlloc) SavedVirtualAlloc;

LPVOID WINAPI LimitedVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
	if (size > PageRequestLimit)
		return NULL;
	return SavedVirtualAlloc(address, size, type, protect);
}

// The system gives the library's heaps no more than 48 MiB at once while
// it lives. Only this entry of the system table changes.
class LimitedPages
{
public:
	LimitedPages()
	{
		SavedVirtualAlloc = SystemApiTable.VirtualAlloc;
		SystemApiTable.VirtualAlloc = LimitedVirtualAlloc;
	}
	~LimitedPages()
	{
		SystemApiTable.VirtualAlloc = SavedVirtualAlloc;
	}
};

} // namespace

TEST_F(FontLibrary, AStringWithoutWorkArraysIsNeitherLaidOutNorDrawn)
{
	int handle = Create(20, ZQ_FONTTYPE_NORMAL);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	// 4 Mi units: the renderer's two arrays take 32 MiB, the caching
	// pass's four 64 MiB, more than the system gives at once below.
	const int units = 4 << 20;
	std::wstring text(units, L'A');
	for (int i = 50; i < units; i += 51)
		text[i] = L'\n';
	int advance = Glyph(font, 'A')->advance;
	ASSERT_EQ(50 * advance, Font_GetWideStringWidth(text.c_str(), units, -1, handle));

	ClearScreen();
	{
		LimitedPages limited;
		void *renderArrays = Mem_Allocate((uint32_t)units * 8u, __FILE__, __LINE__);
		EXPECT_NE(nullptr, renderArrays) << "the renderer's arrays can be had";
		Mem_Free(renderArrays);
		EXPECT_EQ(-1, Font_CacheString(font, text.c_str(), units, nullptr, nullptr, nullptr));

		RenderCall call;
		call.X = 10;
		call.Y = 10;
		EXPECT_EQ(-1, call.Run(font, text.c_str(), units));
		EXPECT_EQ(0, call.Size[0]);
		EXPECT_EQ(0, call.Size[1]);
		EXPECT_EQ(0, call.Lines);
		EXPECT_EQ(0, call.Chars);
		EXPECT_EQ(0, GraphicsSystem.TextDrawing);
		EXPECT_EQ(-1, Font_GetWideStringWidth(text.c_str(), units, -1, handle));
		EXPECT_EQ(0, Font_DrawWideStringToHandle(10, 10, text.c_str(), units, 0xFFFF, handle, 0));
		EXPECT_TRUE(WhitePixels().empty());

		// A length past the terminator asks for no more than the text.
		RenderCall shortText;
		EXPECT_EQ(2 * advance, shortText.Run(font, L"AA", 0x10000000));
		EXPECT_EQ(2, shortText.Chars);
	}
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, CharacterRecordsAndCounts)
{
	int handle = Create(20, ZQ_FONTTYPE_NORMAL);
	ASSERT_GE(handle, 0);
	FontRecord *font = Font_GetRecord(handle);
	Font_SetSpaceToHandle(2, handle);
	const wchar_t text[] = L"A個\nB用";
	GlyphCacheEntry *a = Glyph(font, L'A'), *kanji = Glyph(font, L'個');
	const FontAttributes &attributes = font->attributes;
	float baseY = 30.0f - (float)(attributes.heightAdjust >> 1);
	float lineAdvance = (float)(attributes.height - attributes.heightAdjust);

	CharInfoRecord info[5];
	memset(info, 0xAB, sizeof(info));
	RenderCall call;
	call.Draw = 0;
	call.ToScreen = false;
	call.X = 10;
	call.Y = 30;
	call.Run(font, text, -1, info, 3);
	EXPECT_EQ(5, call.Chars);
	EXPECT_EQ(2, call.Lines);
	EXPECT_EQ(0xABAB, info[3].byteCount) << "only three records are written";

	char sjis[4] = {};
	int sjisBytes = WideCharToMultiByte(932, 0, L"個", 1, sjis, sizeof(sjis), nullptr, nullptr);
	struct Expected
	{
		const char *Bytes;
		int ByteCount;
		float X, Y, Width;
	} expected[3] = {{"A", 1, 10.0f, baseY, (float)a->advance},
	                 {sjis, sjisBytes, 10.0f + a->advance + 2, baseY, (float)kanji->advance},
	                 {"\n", 1, 10.0f + a->advance + 2 + kanji->advance + 2, baseY, 0.0f}};
	for (int i = 0; i < 3; i++)
	{
		SCOPED_TRACE(i);
		if (Text_CharEncoding() == 932 || i != 1)
		{
			ASSERT_EQ(expected[i].ByteCount, info[i].byteCount);
			EXPECT_EQ(0, memcmp(expected[i].Bytes, info[i].bytes, (size_t)info[i].byteCount));
		}
		EXPECT_EQ(expected[i].X, info[i].x);
		EXPECT_EQ(expected[i].Y, info[i].y);
		EXPECT_EQ(expected[i].Width, info[i].width);
		EXPECT_EQ(lineAdvance, info[i].height);
	}

	// Mode 1: the glyph's box.
	call.CharInfoMode = 1;
	call.Run(font, text, -1, info, 2);
	EXPECT_EQ(10.0f + a->drawOffsetX, info[0].x);
	EXPECT_EQ(baseY + a->drawOffsetY, info[0].y);
	EXPECT_EQ((float)a->width, info[0].width);
	EXPECT_EQ((float)a->height, info[0].height);

	// Vertical: the pen runs down, lines step left.
	call.CharInfoMode = 0;
	call.Vertical = 1;
	call.Run(font, text, -1, info, 5);
	EXPECT_EQ(10.0f - (float)(attributes.heightAdjust >> 1), info[1].x);
	EXPECT_EQ(30.0f + a->advance + 2, info[1].y);
	EXPECT_EQ(info[1].x - lineAdvance, info[3].x);
	EXPECT_EQ(30.0f, info[3].y);
	Handle_Delete(handle, 0, 0);
}

TEST_F(FontLibrary, SubstituteFontsGiveMissingCharacters)
{
	Bytes mainFile = FrameFont("A"), subFile = FrameFont("BC", 4), lastFile = FrameFont("D");
	int main = Font_LoadFontDataFromMemory(nullptr, mainFile.data(), (int)mainFile.size(), 0, -1, 0);
	int sub = Font_LoadFontDataFromMemory(nullptr, subFile.data(), (int)subFile.size(), 0, -1, 0);
	int last = Font_LoadFontDataFromMemory(nullptr, lastFile.data(), (int)lastFile.size(), 0, -1, 0);
	ASSERT_GE(main, 0);
	ASSERT_GE(sub, 0);
	ASSERT_GE(last, 0);
	FontRecord *font = Font_GetRecord(main), *second = Font_GetRecord(sub);
	Font_SetSpaceToHandle(1, main);
	Font_SetSpaceToHandle(3, sub);
	Font_SetSpaceToHandle(5, last);
	EXPECT_EQ(11 + 1, Font_GetWideStringWidth(L"AB", 2, -1, main)) << "no substitutes yet";

	font->substitutes[0] = {sub, 30, 40};
	font->substituteCount = 1;
	second->substitutes[0] = {last, 1, 2};
	second->substituteCount = 1;
	// Each character advances by its own font's advance and spacing; D comes
	// from the substitute's substitute.
	EXPECT_EQ(11 + 13 + 15 + 1, Font_GetWideStringWidth(L"ABDE", 4, -1, main));

	// Drawn shifted by the substitute's offsets and with its own height
	// adjustment (4 / 2 = 2 rows up); D by the sum of both offsets.
	ClearScreen();
	ASSERT_EQ(0, Font_DrawWideStringToHandle(100, 100, L"ABD", 3, 0xFFFF, main, 0));
	EXPECT_EQ(0xFFFF, ScreenPixel(100 + 1, 100 + 2)) << "A";
	EXPECT_EQ(0xFFFF, ScreenPixel(100 + 11 + 30 + 1, 100 + 40 - 2 + 2)) << "B";
	EXPECT_EQ(0, ScreenPixel(100 + 11 + 30 + 1, 100 + 40 + 4)) << "B's last row is 2 rows higher";
	EXPECT_EQ(0xFFFF, ScreenPixel(100 + 24 + 31 + 1, 100 + 42 + 2)) << "D";
	EXPECT_EQ(3u * 20u, WhitePixels().size()) << "three frames of 20 pixels";

	// A substitute that is gone leaves the list when it is asked.
	Handle_Delete(last, 0, 0);
	EXPECT_EQ(11 + 1, Font_GetWideStringWidth(L"AD", 2, -1, main));
	EXPECT_EQ(0, second->substituteCount);

	// Removal: only what is in the list; a cycle ends.
	second->substitutes[0] = {main, 0, 0};
	second->substituteCount = 1;
	EXPECT_EQ(1, Font_GetWideStringWidth(L"Z", 1, -1, main)) << "a character nobody has";
	EXPECT_EQ(-1, Font_RemoveSubstituteFont(main, last));
	EXPECT_EQ(1, font->substituteCount);
	EXPECT_EQ(-1, Font_RemoveSubstituteFont(-5, sub));
	EXPECT_EQ(0, Font_RemoveSubstituteFont(main, sub));
	EXPECT_EQ(0, font->substituteCount);
	EXPECT_EQ(-1, Font_RemoveSubstituteFont(main, sub));
	Handle_Delete(sub, 0, 0);
	Handle_Delete(main, 0, 0);
}

TEST_F(FontLibrary, TextOnScreen)
{
	// "1人用モード" in the default font's char code format, drawn by
	// Font_DrawText into the software frame and presented.
	int encoding = Font_GetCharCodeFormat(Font_GetDefaultHandle());
	ASSERT_GE(encoding, 0);
	const wchar_t wide[] = L"1人用モード";
	char text[64] = {};
	ASSERT_GT(ConvertText(wide, -1, Text_WideEncoding(), text, (int)sizeof(text), encoding), 0);
	const int x = 120, y = 200;
	ClearDrawTarget(NULL);
	ASSERT_EQ(0, Font_DrawText(x, y, text, 0xFFFF, 0));
	ASSERT_EQ(0, FlipScreen());

	// The glyphs' ink, as the cache holds it, is where the frame has white.
	FontRecord *font = Font_GetRecord(-2);
	int size[2] = {0, 0};
	Font_RenderString(0, 0, 0, wide, 6, 0, 0, font, nullptr, nullptr, size);
	size_t ink = 0;
	for (const wchar_t *c = wide; *c != 0; c++)
	{
		GlyphCacheEntry *entry = Glyph(font, *c);
		ASSERT_NE(nullptr, entry);
		if (!entry->isImage)
			for (int v = 0; v < entry->height; v++)
				for (int u = 0; u < entry->width; u++)
					ink += CellValue(font, entry, u, v) != 0;
	}
	ASSERT_GT(ink, 100u);

	// Read back from the window: the text's box shows the frame, white
	// exactly where the glyphs have ink.
	HWND window = Window_GetMainHandle();
	int left = x - 2, top = y - font->attributes.heightAdjust - 2;
	int width = size[0] + 4, height = size[1] + 4;
	POINT origin = {left, top};
	ClientToScreen(window, &origin);
	ASSERT_GE(origin.x, 0);
	ASSERT_GE(origin.y, 0);
	HDC windowDc = GetDC(window);
	HDC memory = CreateCompatibleDC(windowDc);
	void *bits = NULL;
	HBITMAP bitmap = TestDib_Create32(memory, width, height, &bits);
	HGDIOBJ old = SelectObject(memory, bitmap);
	BitBlt(memory, 0, 0, width, height, windowDc, left, top, SRCCOPY);
	GdiFlush();
	size_t white = 0;
	for (int row = 0; row < height; row++)
		for (int column = 0; column < width; column++)
		{
			uint32_t shown = ((const uint32_t *)bits)[(size_t)row * width + column] & 0xFFFFFF;
			uint16_t frame = ScreenPixel(left + column, top + row);
			ASSERT_EQ(frame == 0xFFFF ? 0xFFFFFFu : 0u, shown) << column << "," << row;
			white += shown == 0xFFFFFF;
		}
	SelectObject(memory, old);
	DeleteObject(bitmap);
	DeleteDC(memory);
	ReleaseDC(window, windowDc);
	EXPECT_EQ(ink, white);
}
