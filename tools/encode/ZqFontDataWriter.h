// ZqFontDataWriter.h
// A writer of the library's font data file ("FNTF"), which the library only
// reads: the build makes the built-in font's file with it, and the tests
// their font data. It follows the format independently of the reader.

#ifndef ZQ_FONT_DATA_WRITER_H
#define ZQ_FONT_DATA_WRITER_H

#include "ZqEncode.h"

#include <stdint.h>

#include <string>
#include <vector>

// The attributes block (stored in 64 bytes; the kerning pair count comes
// from the pairs given).
struct FontDataWriterAttributes
{
	uint16_t Thickness = 6;
	uint16_t Size = 16;
	uint16_t Height = 18;
	uint16_t HeightAdjust = 0;
	uint8_t Italic = 0;
	uint16_t CellSize = 24;
	uint16_t CharSet = 0;
	uint16_t CharCodeFormat = 0xFFFF;
	uint16_t Ascent = 14;
};

struct FontDataWriterGlyph
{
	uint32_t Code = 0;
	bool Compressed = false;
	int16_t DrawOffsetX = 0;
	int16_t DrawOffsetY = 0;
	int16_t Advance = 0;
	uint16_t Width = 0;
	uint16_t Height = 0;
	uint32_t RowBytes = 0;   // 0: the least whole bytes for the width
	Bytes Image;             // RowBytes x Height bytes, row-major
};

struct FontDataWriterKerningPair
{
	int32_t First;
	int32_t Second;
	int32_t Amount;
};

struct FontDataWriterFont
{
	uint16_t Version = 1;            // 0 lacks the attributes' last 44 bytes
	std::u16string FaceName;         // at most 127 units
	FontDataWriterAttributes Attributes;
	uint8_t ImageFormat = 0;         // 0: 1, 1: 4, 2: 8 bits per pixel
	std::vector<FontDataWriterGlyph> Glyphs;
	std::vector<FontDataWriterKerningPair> Kerning;
};

// Bits per pixel of an image format (1 for an unknown one).
int FontDataWriterBitsPerPixel(uint8_t imageFormat);

// A file in its three parts: the 24-byte header (its image area offset
// filled in when assembled), the header body before LZ coding, in the
// version's layout, and the image area.
struct FontDataParts
{
	Bytes Header;
	Bytes Body;
	Bytes Area;
};

FontDataParts MakeFontDataParts(const FontDataWriterFont &font);
// Codes the body and joins the parts (the image area starts right after
// the coded body).
Bytes AssembleFontData(const FontDataParts &parts);
// The whole file: header, LZ-coded header body, then the glyph images in
// directory order.
Bytes WriteFontData(const FontDataWriterFont &font);

// Byte offsets of the header's fields, for tests that damage them.
const size_t FontDataImageAreaField = 8;
const size_t FontDataDecodeSizeField = 12;
const size_t FontDataGlyphCountField = 16;
const size_t FontDataWideCountField = 20;
// Offsets in the body: the kerning pair count (version 1 only) and the
// glyph directory of 32-byte entries.
const size_t FontDataBodyKerningCountField = 276;
inline size_t FontDataBodyDirectory(uint16_t version)
{
	return version == 0 ? 344 : 388;
}

#endif
