// make-builtin-font.cpp
// A build-time tool run on the host: writes the C++ header that carries
// the built-in font in the library. The font is a font data file with
// attributes only, and a picture of its 128 glyphs, stored as LZ-coded
// Base64 text.
//
//   make-builtin-font SHEET OUTPUT.h
//
// SHEET is the glyph picture (tools/encode/make-font-sheet.sh draws it).

#include "ZqEncode.h"
#include "ZqFontDataWriter.h"

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{

FontDataWriterFont BuiltinFont()
{
	FontDataWriterFont font;
	font.Version = 1;
	font.FaceName = u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF"; // "ＭＳ ゴシック"
	font.Attributes.Thickness = 0;
	font.Attributes.Size = 16;
	font.Attributes.Height = 18;
	font.Attributes.HeightAdjust = 0;
	font.Attributes.Italic = 0;
	font.Attributes.CellSize = 40;
	font.Attributes.CharSet = 1;
	font.Attributes.CharCodeFormat = 0xFFFF;
	font.Attributes.Ascent = 15;
	font.ImageFormat = 0;
	return font;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
	{
		fprintf(stderr, "usage: make-builtin-font SHEET OUTPUT.h\n");
		return 2;
	}
	std::ifstream in(argv[1], std::ios::binary);
	Bytes sheet;
	if (in)
		sheet.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	if (sheet.empty())
	{
		fprintf(stderr, "make-builtin-font: cannot read %s\n", argv[1]);
		return 1;
	}
	Bytes fontData = WriteFontData(BuiltinFont());
	Bytes coded = WriteLz(sheet);
	std::string text = WriteBase64(coded.data(), coded.size());

	std::string out;
	out += "// Made at build time by tools/encode/make-builtin-font; not to be edited.\n";
	out += "// The built-in font's data file and its glyph picture (LZ-coded, Base64).\n\n";
	out += "const unsigned char FontBuiltinDataFile[] = {";
	for (size_t i = 0; i < fontData.size(); i++)
	{
		out += i % 16 == 0 ? "\n\t" : " ";
		char number[8];
		snprintf(number, sizeof(number), "0x%02x,", fontData[i]);
		out += number;
	}
	out += "\n};\n\n";
	out += "char FontBuiltinSheetText[] =";
	for (size_t i = 0; i < text.size(); i += 96)
		out += "\n\t\"" + text.substr(i, 96) + "\"";
	out += ";\n";

	std::ofstream file(argv[2], std::ios::binary);
	file << out;
	if (!file.good())
	{
		fprintf(stderr, "make-builtin-font: cannot write %s\n", argv[2]);
		return 1;
	}
	return 0;
}
