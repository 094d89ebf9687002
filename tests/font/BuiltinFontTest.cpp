// The built-in font the build makes: its font data file carries the
// attributes, and its picture, decoded from the LZ-coded Base64 text, is a
// 128 x 128 sheet of 8 x 16 cells of the codes 0-127, white on magenta.

#include "FontTestUtil.h"

#include <algorithm>
#include <string>
#include <utility>

namespace
{

struct Picture
{
	BaseImageRecord Record;
	Picture()
	{
		memset(&Record, 0, sizeof(Record));
	}
	~Picture()
	{
		Image_Release(&Record);
	}
	// The colour at (x, y) as 0xRRGGBB, through the palette of an 8-bit
	// picture.
	uint32_t Pixel(int x, int y) const
	{
		if (Record.Color.BytesPerPixel != 1)
			return Image_ReadPixelArgb(&Record, x, y) & 0xFFFFFF;
		uint8_t index = ((const uint8_t *)Record.Pixels)[y * Record.Pitch + x];
		const ColorPaletteEntry &entry = Record.Color.Palette[index];
		return (uint32_t)entry.Red << 16 | (uint32_t)entry.Green << 8 | entry.Blue;
	}
};

int LoadSheet(Picture &picture)
{
	uint32_t size = 0;
	const uint8_t *file = Font_GetBuiltinSheet(&size);
	if (file == nullptr)
		return -1;
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	return Image_LoadToImageOrDib(&params, NULL, file, size, 1, 0, 0, 0, &picture.Record, NULL, NULL);
}

TEST(BuiltinFont, ItsDataFileCarriesTheAttributes)
{
	uint32_t size = 0;
	const uint8_t *file = Font_GetBuiltinFontData(&size);
	ASSERT_NE(file, nullptr);
	EXPECT_LT(size, 100u);
	TestFont font;
	ASSERT_EQ(Font_ReadFontData(font.get(), file, size, 0), 0);
	EXPECT_STREQ(font->faceName, L"ＭＳ ゴシック");
	FontDataWriterAttributes expected;
	expected.Thickness = 0;
	expected.Size = 16;
	expected.Height = 18;
	expected.HeightAdjust = 0;
	expected.Italic = 0;
	expected.CellSize = 40;
	expected.CharSet = 1;
	expected.CharCodeFormat = 0xFFFF;
	expected.Ascent = 15;
	ExpectAttributes(font.get(), expected, 0);
	EXPECT_EQ(font->fontType, ZQ_FONTTYPE_NORMAL);
	EXPECT_EQ(font->fontDataHeader->file.glyphCount, 0u);
	EXPECT_EQ(font->fontDataHeader->file.imageAreaOffset, size) << "no images";
}

TEST(BuiltinFont, TheSheetHoldsTheAsciiGlyphs)
{
	ASSERT_EQ(Font_PrepareBuiltinSheet(), 0);
	uint32_t size = 0;
	const uint8_t *first = Font_GetBuiltinSheet(&size);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(Font_PrepareBuiltinSheet(), 0);
	EXPECT_EQ(Font_GetBuiltinSheet(&size), first) << "decoded once";

	Picture sheet;
	ASSERT_EQ(LoadSheet(sheet), 0);
	ASSERT_EQ(sheet.Record.Width, 128);
	ASSERT_EQ(sheet.Record.Height, 128);
	for (int code = 0; code < 128; code++)
	{
		SCOPED_TRACE(code);
		int left = code % 16 * 8, top = code / 16 * 16;
		int ink = 0, other = 0;
		for (int y = top; y < top + 16; y++)
			for (int x = left; x < left + 8; x++)
			{
				uint32_t pixel = sheet.Pixel(x, y);
				if (pixel == 0xFFFFFF)
					ink++;
				else if (pixel != 0xFF00FF)
					other++;
			}
		EXPECT_EQ(other, 0) << "white on magenta only";
		bool printable = code > 32 && code < 127;
		EXPECT_EQ(ink > 0, printable);
		if (printable)
		{
			EXPECT_LT(ink, 8 * 16 / 2);
		}
	}

	// 'A' (row 4, column 1) and 'g' (row 6, column 7): a capital stands on
	// the base line, a descender goes below it.
	auto inkRows = [&](int code) {
		int left = code % 16 * 8, top = code / 16 * 16, low = 16, high = -1;
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 8; x++)
				if (sheet.Pixel(left + x, top + y) == 0xFFFFFF)
				{
					low = std::min(low, y);
					high = std::max(high, y);
				}
		return std::make_pair(low, high);
	};
	EXPECT_EQ(inkRows('A').second, inkRows('H').second);
	EXPECT_GT(inkRows('g').second, inkRows('A').second);
	EXPECT_LT(inkRows('A').first, inkRows('a').first);

	// Released and made again from the text decoded before.
	Font_ReleaseBuiltinSheet();
	EXPECT_EQ(Font_GetBuiltinSheet(&size), nullptr);
	ASSERT_EQ(Font_PrepareBuiltinSheet(), 0);
	Picture again;
	ASSERT_EQ(LoadSheet(again), 0);
	EXPECT_EQ(again.Pixel(9, 70), sheet.Pixel(9, 70));
	Font_ReleaseBuiltinSheet();
}

} // namespace
