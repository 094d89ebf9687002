// ZqFontDataWriter.cpp
// The font data file writer.

#include "ZqFontDataWriter.h"

#include <string.h>

#include <algorithm>

namespace
{

const size_t HeaderSize = 24;
// The glyph directory starts here in file terms; less the 24-byte header that is 388 in the
// version 1 body.
const size_t FixedPartSize = 412;   // header, face name, attributes, format, reserved
const size_t Version0Gap = 44;      // bytes 300-343, missing from version 0
const size_t GapOffset = 300;
const size_t GlyphEntrySize = 32;
const size_t KerningPairSize = 16;

uint32_t RowBytesOf(const FontDataWriterGlyph &glyph, int bitsPerPixel)
{
	if (glyph.RowBytes != 0)
		return glyph.RowBytes;
	// Rounds up to whole bytes: width 13 takes 2 bytes at 1 bit per pixel and 7 at 4 bits.
	return (uint32_t)((glyph.Width * bitsPerPixel + 7) / 8);
}

} // namespace

int FontDataWriterBitsPerPixel(uint8_t imageFormat)
{
	return imageFormat == 1 ? 4 : imageFormat == 2 ? 8 : 1;
}

FontDataParts MakeFontDataParts(const FontDataWriterFont &font)
{
	int bits = FontDataWriterBitsPerPixel(font.ImageFormat);

	// The glyph images, each stored raw or LZ-coded.
	Bytes area;
	std::vector<uint32_t> offsets;
	uint32_t largest = 0;
	for (const FontDataWriterGlyph &glyph : font.Glyphs)
	{
		// Offsets count from the start of the image area, so they hold whatever size the coded
		// body turns out to have.
		offsets.push_back((uint32_t)area.size());
		Bytes stored = glyph.Compressed ? WriteLz(glyph.Image) : glyph.Image;
		area.insert(area.end(), stored.begin(), stored.end());
		// Takes the size before LZ coding, for raw glyphs as well.
		largest = std::max(largest, (uint32_t)glyph.Image.size());
	}

	// The body as if it followed the 24-byte header (version 1 offsets).
	Bytes header(FixedPartSize + GlyphEntrySize * font.Glyphs.size() + KerningPairSize * font.Kerning.size(), 0);
	// Stopping at 127 units leaves the two bytes at 278 zero, so the name stays terminated before
	// the attributes at 280.
	for (size_t i = 0; i < font.FaceName.size() && i < 127; i++)
		EncodePut16(header, 24 + 2 * i, (uint16_t)font.FaceName[i]);
	const FontDataWriterAttributes &a = font.Attributes;
	EncodePut16(header, 280, a.Thickness);
	EncodePut16(header, 282, a.Size);
	EncodePut16(header, 284, a.Height);
	EncodePut16(header, 286, a.HeightAdjust);
	header[288] = a.Italic;
	EncodePut16(header, 290, a.CellSize);
	EncodePut16(header, 292, a.CharSet);
	EncodePut16(header, 294, a.CharCodeFormat);
	EncodePut16(header, 296, a.Ascent);
	// This count lies in the gap that version 0 drops, so only version 1 carries it.
	EncodePut32(header, 300, (uint32_t)font.Kerning.size());
	header[344] = font.ImageFormat;
	uint32_t wideCount = 0;
	for (size_t i = 0; i < font.Glyphs.size(); i++)
	{
		const FontDataWriterGlyph &glyph = font.Glyphs[i];
		size_t at = FixedPartSize + GlyphEntrySize * i;
		EncodePut32(header, at, glyph.Code);
		header[at + 4] = glyph.Compressed ? 1 : 0;
		// Negative offsets and advances keep their two's complement bits through the cast.
		EncodePut16(header, at + 6, (uint16_t)glyph.DrawOffsetX);
		EncodePut16(header, at + 8, (uint16_t)glyph.DrawOffsetY);
		EncodePut16(header, at + 10, (uint16_t)glyph.Advance);
		EncodePut16(header, at + 12, glyph.Width);
		EncodePut16(header, at + 14, glyph.Height);
		EncodePut32(header, at + 16, offsets[i]);
		EncodePut32(header, at + 20, RowBytesOf(glyph, bits));
		// Counts the codes that do not fit 16 bits, for the header's wide count.
		if (glyph.Code > 0xFFFF)
			wideCount++;
	}
	for (size_t i = 0; i < font.Kerning.size(); i++)
	{
		// The kerning pairs follow the last directory entry directly, so their place depends on
		// the glyph count.
		size_t at = FixedPartSize + GlyphEntrySize * font.Glyphs.size() + KerningPairSize * i;
		EncodePut32(header, at, (uint32_t)font.Kerning[i].First);
		EncodePut32(header, at + 4, (uint32_t)font.Kerning[i].Second);
		EncodePut32(header, at + 8, (uint32_t)font.Kerning[i].Amount);
	}
	FontDataParts parts;
	// The first 24 bytes were only room to let the code above use file offsets; the real header is
	// built apart, because it stays uncoded.
	parts.Body.assign(header.begin() + HeaderSize, header.end());
	// Cuts body bytes 276 to 319, which moves the directory from 388 to 344. It has to come after
	// all the stores above, which use version 1 offsets.
	if (font.Version == 0)
		parts.Body.erase(parts.Body.begin() + (GapOffset - HeaderSize),
		                 parts.Body.begin() + (GapOffset - HeaderSize + Version0Gap));
	parts.Header.assign(HeaderSize, 0);
	memcpy(parts.Header.data(), "FNTF", 4);
	EncodePut16(parts.Header, 4, font.Version);
	// The image area offset stays zero here, as it depends on the coded body's size.
	EncodePut32(parts.Header, FontDataDecodeSizeField, largest);
	EncodePut32(parts.Header, FontDataGlyphCountField, (uint32_t)font.Glyphs.size());
	EncodePut32(parts.Header, FontDataWideCountField, wideCount);
	parts.Area = area;
	return parts;
}

Bytes AssembleFontData(const FontDataParts &parts)
{
	Bytes coded = WriteLz(parts.Body);
	Bytes file = parts.Header;
	// The file holds just the header at this point, so a body coded to 100 bytes puts the image
	// area at 24 + 100 = 124. The offset is worked out from the parts as given, so a body changed
	// after MakeFontDataParts still gets a matching one.
	EncodePut32(file, FontDataImageAreaField, (uint32_t)(file.size() + coded.size()));
	file.insert(file.end(), coded.begin(), coded.end());
	file.insert(file.end(), parts.Area.begin(), parts.Area.end());
	return file;
}

Bytes WriteFontData(const FontDataWriterFont &font)
{
	return AssembleFontData(MakeFontDataParts(font));
}
