// The font data file reader: versions 1 and 0, raw and LZ-coded glyph
// images, codes above 0xFFFF, kerning pairs; damaged files fail with a
// log line; thousands of mutated files load or fail cleanly.

#include "FontTestUtil.h"

#include "GuardedBuffer.h"
#include "ZqTestLog.h"

#include "ArchiveWriter.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

// A glyph of w x h pixels whose rows hold a pattern of the code.
FontDataWriterGlyph MakeGlyph(uint32_t code, int bitsPerPixel, uint16_t width, uint16_t height, bool compressed)
{
	FontDataWriterGlyph glyph;
	glyph.Code = code;
	glyph.Compressed = compressed;
	glyph.DrawOffsetX = 1;
	glyph.DrawOffsetY = 2;
	glyph.Advance = (int16_t)(width + 1);
	glyph.Width = width;
	glyph.Height = height;
	// Rows take whole bytes: 12 pixels of 1 bit need 2, 17 pixels of 4 bits need 9.
	uint32_t row = (uint32_t)((width * bitsPerPixel + 7) / 8);
	glyph.Image.resize((size_t)row * height);
	// The bytes depend on code and position, wrapping at 256, so an image taken from another glyph
	// or a wrong offset does not compare equal.
	for (size_t i = 0; i < glyph.Image.size(); i++)
		glyph.Image[i] = (uint8_t)(code * 7 + i * (i % 3 == 0 ? 1 : 5));
	return glyph;
}

FontDataWriterFont SampleFont(uint16_t version, uint8_t imageFormat)
{
	FontDataWriterFont font;
	font.Version = version;
	font.FaceName = u"\u660E\u671D Sample";
	font.Attributes.Thickness = 5;
	font.Attributes.Size = 20;
	font.Attributes.Height = 22;
	font.Attributes.HeightAdjust = 2;
	font.Attributes.Italic = 1;
	font.Attributes.CellSize = 24;
	font.Attributes.CharSet = 1;
	font.Attributes.CharCodeFormat = 932;
	font.Attributes.Ascent = 17;
	font.ImageFormat = imageFormat;
	int bits = FontDataWriterBitsPerPixel(imageFormat);
	// The order matters, as the damage cases pick glyphs by index: 0 is raw, 1 is coded, and 4,
	// raw and last, ends the image area. The blank has no image, and the two codes above 0xFFFF
	// make the wide count 2.
	font.Glyphs.push_back(MakeGlyph('A', bits, 12, 15, false));
	font.Glyphs.push_back(MakeGlyph(0x3042, bits, 18, 18, true));
	font.Glyphs.push_back(MakeGlyph(' ', bits, 0, 0, false));
	font.Glyphs.push_back(MakeGlyph(0x20B9F, bits, 17, 19, true));
	font.Glyphs.push_back(MakeGlyph(0x1F600, bits, 9, 9, false));
	if (version == 1)
		font.Kerning = {{'A', 'V', -2}, {'A', 'W', -1}, {'T', 'o', -3}};
	return font;
}

// Reads a file from a guarded copy, so that a read outside it faults.
int ReadFrom(TestFont &font, const Bytes &file, int edgeSize = 0,
             GuardedBuffer::Side side = GuardedBuffer::GuardEnd)
{
	// The copy is gone when this returns, so a font that kept pointers into the caller's bytes
	// rather than into its own block would be reading freed memory afterwards.
	GuardedBuffer copy(file.size(), file.data(), side);
	return Font_ReadFontData(font.get(), copy.Data(), (uint32_t)file.size(), edgeSize);
}

void ExpectGlyphAsWritten(TestFont &font, const FontDataWriterGlyph &written)
{
	SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << written.Code);
	const FontDataGlyphEntry *glyph = Font_FindFontDataGlyph(font.get(), written.Code, 0);
	ASSERT_NE(glyph, nullptr);
	EXPECT_EQ(glyph->code, written.Code);
	EXPECT_EQ(glyph->width, written.Width);
	EXPECT_EQ(glyph->height, written.Height);
	EXPECT_EQ(glyph->drawOffsetX, written.DrawOffsetX);
	EXPECT_EQ(glyph->drawOffsetY, written.DrawOffsetY);
	EXPECT_EQ(glyph->advance, written.Advance);
	const uint8_t *image = Font_GetFontDataGlyphImage(font.get(), glyph);
	if (written.Image.empty())
	{
		EXPECT_EQ(image, nullptr);
		return;
	}
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(Bytes(image, image + written.Image.size()), written.Image);
	// A raw image is read in place, but a coded one is decoded into a single buffer of the font,
	// so its pointer holds good only until the next coded glyph is fetched.
	EXPECT_EQ(image == font->glyphDecodeBuffer, written.Compressed);
}

TEST(FontData, ReadsAVersion1File)
{
	for (uint8_t format : {0, 1, 2})
	{
		SCOPED_TRACE(testing::Message() << "image format " << (int)format);
		FontDataWriterFont written = SampleFont(1, format);
		Bytes file = WriteFontData(written);
		TestFont font;
		ASSERT_EQ(ReadFrom(font, file), 0);

		EXPECT_EQ(font->isFontData, 1);
		EXPECT_EQ(font->fontDataFileSize, (int32_t)file.size());
		EXPECT_EQ(Bytes(font->fontDataBlock, font->fontDataBlock + file.size()), file) << "a copy of the file";
		ExpectAttributes(font.get(), written.Attributes, 3);
		EXPECT_STREQ(font->faceName, L"\u660E\u671D Sample");
		EXPECT_EQ(font->charCodeFormatOverride, -1);
		EXPECT_EQ(font->edgeSize, 0);
		const FontTypeId types[] = {ZQ_FONTTYPE_NORMAL, ZQ_FONTTYPE_ANTIALIASING_4X4, ZQ_FONTTYPE_ANTIALIASING_8X8};
		EXPECT_EQ(font->fontType, types[format]);
		EXPECT_EQ(font->glyphImageBits, format == 0 ? 0 : format == 1 ? 4 : 8);

		for (const FontDataWriterGlyph &glyph : written.Glyphs)
			ExpectGlyphAsWritten(font, glyph);
		EXPECT_EQ(font->wideCodeCount, 2);
		EXPECT_EQ(Font_FindFontDataGlyph(font.get(), 'B', 0), nullptr);
		EXPECT_EQ(Font_FindFontDataGlyph(font.get(), 0x20BA0, 0), nullptr);
		EXPECT_EQ(Font_FindFontDataGlyph(font.get(), 'A', 0xE0100), nullptr) << "variation sequences are never found";

		int32_t count;
		KerningPairEntry *pairs = Font_FindKerningPairs(font.get(), 'A', &count);
		ASSERT_NE(pairs, nullptr);
		EXPECT_EQ(count, 2);
		EXPECT_EQ(pairs[1].second, 'W');
		EXPECT_EQ(pairs[1].amount, -1);
	}
}

// The edge size picks the edged sibling of each type; a negative one counts as 0.
TEST(FontData, EdgeSizesMakeEdgedTypes)
{
	const FontTypeId edged[] = {ZQ_FONTTYPE_EDGE, ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4, ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8};
	for (uint8_t format : {0, 1, 2})
	{
		TestFont font, unedged;
		Bytes file = WriteFontData(SampleFont(1, format));
		ASSERT_EQ(ReadFrom(font, file, 3), 0);
		EXPECT_EQ(font->fontType, edged[format]);
		EXPECT_EQ(font->edgeSize, 3);
		ASSERT_EQ(ReadFrom(unedged, file, -4), 0);
		EXPECT_EQ(unedged->edgeSize, 0);
		EXPECT_FALSE(Font_TypeHasEdge(unedged->fontType));
	}
	FontDataWriterFont odd = SampleFont(1, 0);
	odd.ImageFormat = 9;
	TestFont font;
	ASSERT_EQ(ReadFrom(font, WriteFontData(odd), 2), 0);
	EXPECT_EQ(font->fontType, ZQ_FONTTYPE_NORMAL) << "an unknown image format leaves the type at 0";
	EXPECT_EQ(font->glyphImageBits, 0);
}

TEST(FontData, Version0LacksTheAttributesTail)
{
	FontDataWriterFont written = SampleFont(0, 1);
	Bytes file = WriteFontData(written);
	Bytes version1 = WriteFontData(SampleFont(1, 1));
	TestFont font;
	ASSERT_EQ(ReadFrom(font, file), 0);
	EXPECT_EQ(font->attributes.kerningPairCount, 0u);
	EXPECT_EQ(font->kerningPairs, nullptr);
	EXPECT_EQ(font->attributes.ascent, 17);
	EXPECT_EQ(font->fontType, ZQ_FONTTYPE_ANTIALIASING_4X4);
	for (const FontDataWriterGlyph &glyph : written.Glyphs)
		ExpectGlyphAsWritten(font, glyph);
	// The header in memory has the version 1 layout whichever version was read. The kerning count
	// starts at 280 + 20 = 300 and imageFormat at 344, so the 44 bytes a version 0 file lacks must
	// be filled with zeros and the later fields put behind them, or the image format would be read
	// from the wrong place.
	const uint8_t *tail = (const uint8_t *)font->fontDataHeader + 300;
	EXPECT_EQ(std::vector<uint8_t>(tail, tail + 44), std::vector<uint8_t>(44, 0));
}

TEST(FontData, AFileWithoutImagesCarriesItsAttributes)
{
	FontDataWriterFont written = SampleFont(1, 0);
	written.Glyphs.clear();
	written.Kerning.clear();
	Bytes file = WriteFontData(written);
	// The image area may begin exactly at the file's end, which is how a font without images
	// looks. The cast keeps the top byte's shift out of the sign bit.
	uint32_t imageArea = file[8] | file[9] << 8 | file[10] << 16 | (uint32_t)file[11] << 24;
	EXPECT_EQ(imageArea, file.size());
	TestFont font;
	ASSERT_EQ(ReadFrom(font, file), 0);
	EXPECT_EQ(font->attributes.cellSize, 24);
	EXPECT_EQ(font->glyphDecodeBuffer, nullptr);
	EXPECT_EQ(Font_FindFontDataGlyph(font.get(), 'A', 0), nullptr);
}

TEST(FontData, TwoLoadsAreIndependentCopies)
{
	FontDataWriterFont written = SampleFont(1, 2);
	Bytes file = WriteFontData(written);
	TestFont first, second;
	{
		GuardedBuffer copy(file.size(), file.data());
		ASSERT_EQ(Font_ReadFontData(first.get(), copy.Data(), (uint32_t)file.size(), 0), 0);
		ASSERT_EQ(Font_ReadFontData(second.get(), copy.Data(), (uint32_t)file.size(), 0), 0);
		// Overwriting the source before it is freed, and releasing the first font below, leaves
		// the second with only its own copy to read.
		memset(copy.Data(), 0xCC, file.size());
	}
	EXPECT_NE(first->fontDataBlock, second->fontDataBlock);
	Font_ReleaseFontData(first.get());
	EXPECT_EQ(first->fontDataBlock, nullptr);
	for (const FontDataWriterGlyph &glyph : written.Glyphs)
		ExpectGlyphAsWritten(second, glyph);
}

// Data that is not recognised returns -1 silently, while a recognised but damaged file also writes
// a log line. Magic and version decide which: four bytes are too few to tell, yet the header cut
// to 20 bytes in the next test is already reported.
TEST(FontData, OtherFilesFailWithoutALogLine)
{
	Bytes file = WriteFontData(SampleFont(1, 0));
	Bytes wrongMagic = file, version2 = file;
	wrongMagic[3] = 'G';
	version2[4] = 2;
	for (const Bytes &other : {wrongMagic, version2, Bytes(file.begin(), file.begin() + 4), Bytes()})
	{
		size_t mark = TestLog_Mark();
		TestFont font;
		EXPECT_EQ(ReadFrom(font, other), -1);
		EXPECT_EQ(TestLog_Since(mark), "");
		EXPECT_EQ(font->fontDataBlock, nullptr);
	}
}

void Set32(Bytes &b, size_t at, uint32_t value)
{
	// Little-endian, as the file stores its numbers. There is no bounds check, so the caller must
	// leave four bytes from at onwards.
	for (int i = 0; i < 4; i++)
		b[at + (size_t)i] = (uint8_t)(value >> (8 * i));
}

void Set16(Bytes &b, size_t at, uint16_t value)
{
	b[at] = (uint8_t)value;
	b[at + 1] = (uint8_t)(value >> 8);
}

// The directory entry of glyph i in a body.
size_t EntryAt(const FontDataParts &parts, size_t i)
{
	uint16_t version = (uint16_t)(parts.Header[4] | parts.Header[5] << 8);
	// The directory's start depends on the version, since version 0 has shorter attributes ahead
	// of it. Within an entry of 32 bytes the cases below patch the coded flag at 4, the height at
	// 14, the image offset at 16 and the row bytes at 20.
	return FontDataBodyDirectory(version) + 32 * i;
}

TEST(FontData, EveryCountOffsetAndSizeIsChecked)
{
	const FontDataWriterFont written = SampleFont(1, 0);
	const FontDataParts parts = MakeFontDataParts(written);
	const Bytes file = AssembleFontData(parts);
	struct Case
	{
		const char *what;
		Bytes file;
		const char *log;
	};
	std::vector<Case> cases;
	auto header = [&](const char *what, size_t at, uint32_t value, const char *log) {
		Bytes b = file;
		Set32(b, at, value);
		cases.push_back({what, b, log});
	};
	// Damages the decoded body and codes it again. Patching the stored stream instead could fail
	// in the decoder, before the check the case is meant for.
	auto body = [&](const char *what, const std::function<void(FontDataParts &)> &damage, const char *log) {
		FontDataParts p = parts;
		damage(p);
		cases.push_back({what, AssembleFontData(p), log});
	};

	cases.push_back({"a cut header", Bytes(file.begin(), file.begin() + 20), "ヘッダーが途中で切れています"});
	header("image area past the end", FontDataImageAreaField, (uint32_t)file.size() + 1, "グリフイメージ領域の位置");
	header("image area inside the header", FontDataImageAreaField, 12, "グリフイメージ領域の位置");
	header("image area cutting the body", FontDataImageAreaField, 40, "ヘッダー部の圧縮データ");
	header("glyph count beyond the body", FontDataGlyphCountField, 7, "グリフの数");
	// Counts have to be checked without wrapping: in 32 bits, 0xFFFFFFFF entries of 32 bytes come
	// to -32, which would put the directory's end before its start and so inside the body.
	header("huge glyph count", FontDataGlyphCountField, 0xFFFFFFFF, "グリフの数");
	header("more wide glyphs than glyphs", FontDataWideCountField, 6, "グリフの数");
	header("too few wide glyphs", FontDataWideCountField, 1, "拡張文字コードのグリフの数");
	// 18 x 18 pixels of 1 bit take 3 x 18 = 54 bytes, so 40 cannot hold the first coded glyph.
	header("decode buffer too small", FontDataDecodeSizeField, 40, "0x3042 のグリフイメージの圧縮データ");
	{
		Bytes b = file;
		b[30] ^= 0xFF; // inside the body's LZ stream
		cases.push_back({"damaged body stream", b, "ヘッダー部の圧縮データ"});
	}
	// The last glyph's raw image ends with the file, so one missing byte is enough.
	cases.push_back({"a cut image area", Bytes(file.begin(), file.end() - 1), "0x1f600 のグリフイメージがデータの外"});
	body("kerning pairs beyond the body",
	     [](FontDataParts &p) { Set32(p.Body, FontDataBodyKerningCountField, 4); }, "カーニングペアの数");
	body("huge kerning count",
	     [](FontDataParts &p) { Set32(p.Body, FontDataBodyKerningCountField, 0x10000000); }, "カーニングペアの数");
	body("image offset past the area",
	     [&](FontDataParts &p) { Set32(p.Body, EntryAt(p, 0) + 16, 0xFFFFFF00); }, "0x41 のグリフイメージがデータの外");
	body("image running past the area",
	     [&](FontDataParts &p) { Set16(p.Body, EntryAt(p, 4) + 14, 200); }, "0x1f600 のグリフイメージがデータの外");
	body("rows narrower than the width",
	     [&](FontDataParts &p) { Set32(p.Body, EntryAt(p, 0) + 20, 1); }, "0x41 のグリフイメージがデータの外");
	// 15 rows of 0x80000000 bytes need 35 bits; a 32-bit product would lose the top.
	body("row bytes overflowing 32 bits",
	     [&](FontDataParts &p) { Set32(p.Body, EntryAt(p, 0) + 20, 0x80000000); }, "0x41 のグリフイメージがデータの外");
	body("coded image taller than it decodes",
	     [&](FontDataParts &p) { Set16(p.Body, EntryAt(p, 1) + 14, 40); }, "0x3042 のグリフイメージの圧縮データ");
	body("coded image offset into another image",
	     [&](FontDataParts &p) { Set32(p.Body, EntryAt(p, 1) + 16, 3); }, "0x3042 のグリフイメージの圧縮データ");
	body("raw image marked as coded", [&](FontDataParts &p) { p.Body[EntryAt(p, 0) + 4] = 1; },
	     "0x41 のグリフイメージの圧縮データ");
	body("a cut body", [](FontDataParts &p) { p.Body.resize(p.Body.size() - 100); }, "グリフの数");

	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		size_t mark = TestLog_Mark();
		TestFont font;
		EXPECT_EQ(ReadFrom(font, c.file), -1);
		EXPECT_NE(TestLog_Since(mark).find(c.log), std::string::npos) << TestLog_Since(mark);
		// A failure gives up the block and the pointers into it, so nothing half-loaded stays in
		// the font.
		EXPECT_EQ(font->fontDataBlock, nullptr);
		EXPECT_EQ(font->kerningPairs, nullptr);
	}
	EXPECT_EQ(Mem_Check(), 0);
}

// Coded images are decoded at use, and the check made at load time is not relied on: damage gives
// null and a log line for that glyph alone. 'A', stored raw, still reads.
TEST(FontData, ACodedImageDamagedAfterLoadingFailsAtUse)
{
	FontDataWriterFont written = SampleFont(1, 0);
	TestFont font;
	ASSERT_EQ(ReadFrom(font, WriteFontData(written)), 0);
	const FontDataGlyphEntry *glyph = Font_FindFontDataGlyph(font.get(), 0x3042, 0);
	ASSERT_NE(glyph, nullptr);
	// The stream's header stays readable, its items do not.
	uint8_t *stream = font->glyphImageBase + glyph->imageOffset;
	memset(stream + 9, stream[8], 4);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Font_GetFontDataGlyphImage(font.get(), glyph), nullptr);
	EXPECT_NE(TestLog_Since(mark).find("0x3042 のグリフイメージの圧縮データ"), std::string::npos);
	ExpectGlyphAsWritten(font, written.Glyphs[0]);
}

// ---------------------------------------------------------------------------
// Mutations.

// Damages a copy of a file in its bytes as stored, or in its decoded body
// (coded again), where the directory and the attributes are.
Bytes Mutate(const FontDataParts &parts, const Bytes &file, WriterRandom &random)
{
	static const uint32_t Interesting[] = {0, 1, 2, 3, 4, 7, 8, 16, 24, 32, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF,
	                                       0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
	// One draw in three is a random number; the others come from the list, whose values lie at or
	// near limits of counts, signs and integer widths.
	auto value = [&]() -> uint32_t {
		return random.Below(3) == 0 ? (uint32_t)random.Next() : Interesting[random.Below(sizeof(Interesting) / 4)];
	};
	// About half the files are damaged in the decoded body and coded again, so they get past the
	// LZ decoder to the checks of counts and offsets. Damage to the stored bytes tests the header
	// and the decoder itself.
	bool inBody = random.Below(2) == 0;
	Bytes target = inBody ? parts.Body : file;
	int count = 1 + (int)random.Below(3);
	// A cut may leave nothing, and then there is no byte left to pick.
	for (int n = 0; n < count && !target.empty(); n++)
	{
		// Mostly the fixed fields and the directory.
		size_t span = random.Below(4) != 0 && target.size() > 600 ? 600 : target.size();
		size_t at = (size_t)random.Below(span);
		switch (random.Below(5))
		{
		case 0:
			target[at] ^= (uint8_t)(1 << random.Below(8));
			break;
		case 1:
			target[at] = (uint8_t)value();
			break;
		case 2:
			// An earlier cut may have left fewer than four bytes, which would make the subtraction
			// wrap.
			if (target.size() >= 4)
				Set32(target, std::min(at, target.size() - 4), value());
			break;
		case 3:
			if (target.size() >= 2)
				Set16(target, std::min(at, target.size() - 2), (uint16_t)value());
			break;
		default:
			target.resize((size_t)random.Below(target.size() + 1));
			break;
		}
	}
	if (!inBody)
		return target;
	FontDataParts p = parts;
	p.Body = target;
	return AssembleFontData(p);
}

// Everything a reader of the font may touch after a successful read.
void UseEveryGlyph(TestFont &font)
{
	const FontDataHeader *header = font->fontDataHeader;
	ASSERT_NE(header, nullptr);
	uint32_t sum = 0;
	for (uint32_t i = 0; i < header->file.glyphCount; i++)
	{
		const FontDataGlyphEntry *glyph = &font->glyphDirectory[i];
		// Only being found is required, not being this same entry, since a mutation can give two
		// glyphs one code.
		EXPECT_EQ(Font_FindFontDataGlyph(font.get(), glyph->code, 0) != nullptr, true);
		const uint8_t *image = Font_GetFontDataGlyphImage(font.get(), glyph);
		if (image == nullptr)
			continue;
		// The product is taken in 64 bits, as both factors come from the file. Adding up the bytes
		// makes the loop read each one, so an image shorter than its entry claims can show.
		for (uint64_t b = 0; b < (uint64_t)glyph->rowBytes * glyph->height; b++)
			sum += image[b];
	}
	for (uint32_t i = 0; i < font->attributes.kerningPairCount; i++)
		sum += (uint32_t)font->kerningPairs[i].amount;
	(void)sum;
}

TEST(FontData, MutatedFilesLoadOrFailCleanly)
{
	std::vector<FontDataParts> originals;
	for (uint8_t format : {0, 1, 2})
		originals.push_back(MakeFontDataParts(SampleFont(1, format)));
	originals.push_back(MakeFontDataParts(SampleFont(0, 2)));
	std::vector<Bytes> files;
	for (const FontDataParts &parts : originals)
		files.push_back(AssembleFontData(parts));
	// The fixed seed makes each run produce the same files, so the round in a failure's trace is
	// enough to find its file again.
	WriterRandom random(21);
	int loaded = 0, failed = 0;
	// One font serves all rounds, so a failed read and the release at the end of the round must
	// both leave it ready for the next file.
	TestFont font;
	for (int round = 0; round < 4000; round++)
	{
		size_t which = (size_t)round % originals.size();
		Bytes file = Mutate(originals[which], files[which], random);
		SCOPED_TRACE(round);
		int result = ReadFrom(font, file, (int)random.Below(3),
		                      round % 2 ? GuardedBuffer::GuardEnd : GuardedBuffer::GuardFront);
		if (result == 0)
		{
			loaded++;
			UseEveryGlyph(font);
		}
		else
		{
			failed++;
			EXPECT_EQ(font->fontDataBlock, nullptr);
		}
		Font_ReleaseFontData(font.get());
	}
	// These floors keep the test meaningful: if nearly every file failed, UseEveryGlyph would
	// hardly run, and if few did, the checks would hardly be reached.
	EXPECT_GT(loaded, 200);
	EXPECT_GT(failed, 1000);
	EXPECT_EQ(Mem_Check(), 0);
}

} // namespace
