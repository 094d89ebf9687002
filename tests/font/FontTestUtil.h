// Helpers shared by the font tests: a font record on the library heap that
// releases what the font module and its glyph source made, the default
// creation settings, a font data file's attributes, and what GDI's own
// TextOutW inks.

#ifndef FONT_TEST_UTIL_H
#define FONT_TEST_UTIL_H

#include "ZqLib.h"

#include "ZqFontDataWriter.h"
#include "ZqTestDib.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>

// A zeroed FontRecord as the handle manager makes one.
class TestFont
{
public:
	TestFont()
	{
		Font_ = (FontRecord *)Mem_AllocZero(sizeof(FontRecord), __FILE__, __LINE__);
		Font_InitHandleRecord(&Font_->header);
	}
	~TestFont()
	{
		Font_TerminateHandlePlatform(Font_);
		if (Font_->fontDataBlock == NULL)
			Mem_Free(Font_->kerningPairs);
		Font_ReleaseFontData(Font_);
		Mem_Free(Font_);
	}
	TestFont(const TestFont &) = delete;
	TestFont &operator=(const TestFont &) = delete;

	FontRecord *operator->() const
	{
		return Font_;
	}
	FontRecord *get() const
	{
		return Font_;
	}

private:
	FontRecord *Font_;
};

// The settings every creation path starts from.
inline FontCreateSettings DefaultSettings()
{
	FontCreateSettings settings;
	Font_GetDefaultCreateParam(&settings);
	return settings;
}

// The attributes a font data file gave the font.
inline void ExpectAttributes(const FontRecord *font, const FontDataWriterAttributes &a, uint32_t kerningPairs)
{
	EXPECT_EQ(font->attributes.thickness, a.Thickness);
	EXPECT_EQ(font->attributes.size, a.Size);
	EXPECT_EQ(font->attributes.height, a.Height);
	EXPECT_EQ(font->attributes.heightAdjust, a.HeightAdjust);
	EXPECT_EQ(font->attributes.italic, a.Italic);
	EXPECT_EQ(font->attributes.cellSize, a.CellSize);
	EXPECT_EQ(font->attributes.charSet, a.CharSet);
	EXPECT_EQ(font->attributes.charCodeFormat, a.CharCodeFormat);
	EXPECT_EQ(font->attributes.ascent, a.Ascent);
	EXPECT_EQ(font->attributes.kerningPairCount, kerningPairs);
}

// Pixels as (x, y) pairs.
typedef std::set<std::pair<int, int>> PixelSet;

// The pixels GDI's TextOutW inks with a font (white on black, no
// antialiasing), relative to the pen at the top of the line; or, with a
// glyph index, what ExtTextOutW draws of that glyph.
inline PixelSet TextOutInk(HFONT object, const std::wstring &text, int glyphIndex = -1)
{
	const int side = 512, pen = 128;
	void *bits = nullptr;
	HDC dc = SystemApiTable.CreateCompatibleDC(NULL);
	HBITMAP section = TestDib_Create32(dc, side, side, &bits);
	HGDIOBJ oldBitmap = SystemApiTable.SelectObject(dc, section);
	HGDIOBJ oldFont = SystemApiTable.SelectObject(dc, object);
	memset(bits, 0, (size_t)side * side * 4);
	SystemApiTable.SetTextColor(dc, 0xFFFFFF);
	SystemApiTable.SetBkMode(dc, TRANSPARENT);
	if (glyphIndex < 0)
		SystemApiTable.TextOutW(dc, pen, pen, text.c_str(), (int)text.size());
	else
	{
		auto extTextOut = (decltype(&ExtTextOutW))(void *)GetProcAddress(SystemApiTable.Gdi32Dll, "ExtTextOutW");
		WORD glyph = (WORD)glyphIndex;
		extTextOut(dc, pen, pen, ETO_GLYPH_INDEX, NULL, (LPCWSTR)&glyph, 1, NULL);
	}
	PixelSet ink;
	const uint32_t *pixels = (const uint32_t *)bits;
	for (int y = 0; y < side; y++)
		for (int x = 0; x < side; x++)
			if ((pixels[y * side + x] & 0xFFFFFF) != 0)
				ink.insert({x - pen, y - pen});
	SystemApiTable.SelectObject(dc, oldFont);
	SystemApiTable.SelectObject(dc, oldBitmap);
	SystemApiTable.DeleteObject(section);
	SystemApiTable.DeleteDC(dc);
	return ink;
}

#endif
