// Helpers shared by the font tests: a font record on the library heap that
// releases what the font module and its glyph source made, and a stand-in
// loader for the system API table.

#ifndef FONT_TEST_UTIL_H
#define FONT_TEST_UTIL_H

#include "ZqLib.h"

#include "ZqFontDataWriter.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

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

#endif
