// ZqFontData.cpp
// Font data files: the reader with its checks of a damaged file, and the
// built-in font made at build time.

#include "ZqFont_.h"

#include "ZqArchive_.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

using namespace FontPrivate;

namespace
{

// The built-in font's data file and picture, made at build time from an
// installed font (tools/encode).
#include "ZqFontBuiltinData.h"

// Decoding has two stages with separate results: the Base64 text is replaced once by its own LZ
// stream, and the picture is then decoded from that stream into memory of its own.
struct BuiltinSheetState
{
	int32_t textDecoded;  // the Base64 text has been decoded in place
	// Holds a value once textDecoded is set; the stream is binary, so its length can't be found
	// again with strlen.
	uint32_t codedSize;   // bytes of LZ stream at the start of the text
	uint8_t *image;       // the decoded picture file
	uint32_t imageSize;
};

BuiltinSheetState BuiltinSheet;

// ---------------------------------------------------------------------------
// Font data limits: no character set has more codes than Unicode, and the
// kerning table of one font stays far below a million pairs. Sizes beyond
// these can only come from a damaged file.

const uint32_t FontDataGlyphLimit = 0x110000;
const uint32_t FontDataKerningLimit = 0x100000;
const uint32_t FontDataHeaderSizeV1 = sizeof(FontDataHeader);
// The gap's position counts from the start of FontDataHeader, file header included: the 44 missing
// bytes belong at 300 to 343.
const uint32_t FontDataVersion0Gap = 44; // the attributes' tail missing from version 0
const uint32_t FontDataGapOffset = 300;

const wchar_t FontDataShortMessage[] = L"フォントデータのヘッダーが途中で切れています\n";
const wchar_t FontDataBodyMessage[] = L"フォントデータのヘッダー部の圧縮データが壊れています\n";
const wchar_t FontDataImageAreaMessage[] = L"フォントデータのグリフイメージ領域の位置がデータの外を指しています\n";
const wchar_t FontDataGlyphCountMessage[] = L"フォントデータのグリフの数がデータの大きさと合いません\n";
const wchar_t FontDataKerningMessage[] = L"フォントデータのカーニングペアの数がデータの大きさと合いません\n";
const wchar_t FontDataWideCountMessage[] = L"フォントデータの拡張文字コードのグリフの数が正しくありません\n";
const wchar_t FontDataGlyphImageMessage[] = L"フォントデータの文字コード 0x%x のグリフイメージがデータの外を指しています\n";
const wchar_t FontDataGlyphCodedMessage[] = L"フォントデータの文字コード 0x%x のグリフイメージの圧縮データが壊れています\n";
const wchar_t FontDataMemoryMessage[] = L"フォントデータを格納するメモリの確保に失敗しました\n";

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16.
uint64_t AlignUp8(uint64_t value)
{
	return (value + 7) & ~(uint64_t)7;
}

// Bits per pixel of the images of a font data file.
int FontDataImageBitsPerPixel(const FontRecord *font)
{
	// A glyphImageBits of 0 marks one-bit images, so it can't go into the row size sum as it
	// stands.
	return font->glyphImageBits == 0 ? 1 : font->glyphImageBits;
}

uint32_t FontDataImageAreaSize(const FontRecord *font)
{
	// Needs imageAreaOffset to be no larger than the file size, or the subtraction wraps;
	// Font_ReadFontData checks that before it fills the font.
	return (uint32_t)font->fontDataFileSize - font->fontDataHeader->file.imageAreaOffset;
}

// Checks one directory entry's image against the image area; the decoded
// size of an LZ-coded image goes to *decodedSize. 0, or -1 (logged).
int CheckFontDataGlyph(const FontRecord *font, const FontDataGlyphEntry *glyph, const uint8_t *area,
                       uint32_t areaSize, uint32_t *decodedSize)
{
	*decodedSize = 0;
	// The offset of a glyph without pixels goes unchecked, because Font_GetFontDataGlyphImage
	// returns NULL for such a glyph before using it.
	if (glyph->width == 0 || glyph->height == 0)
		return 0;
	// Rounds the row up to whole bytes: 10 pixels at 4 bits are 40 bits, (40 + 7) / 8 = 5 bytes.
	// The 64-bit arithmetic keeps damaged sizes from wrapping to small ones.
	uint64_t rowNeeded = ((uint64_t)glyph->width * (uint64_t)FontDataImageBitsPerPixel(font) + 7) / 8;
	uint64_t bytes = (uint64_t)glyph->rowBytes * glyph->height;
	if (glyph->rowBytes < rowNeeded || glyph->imageOffset > areaSize)
	{
		Log_FormatUtf16(FontDataGlyphImageMessage, glyph->code);
		return -1;
	}
	// Can't wrap, since an offset beyond the area has been refused above.
	uint32_t available = areaSize - glyph->imageOffset;
	if (glyph->compressed == 0)
	{
		if (bytes > available)
		{
			Log_FormatUtf16(FontDataGlyphImageMessage, glyph->code);
			return -1;
		}
		return 0;
	}
	// Called without a destination, the decoder only reports the decoded size. The rest of the
	// image area bounds the stream.
	uint32_t decoded = Archive_DecodeLz(area + glyph->imageOffset, available, NULL, 0);
	// The decoded data must cover every row, and may be longer up to the size the file header
	// declares. The real decoded size is what the caller gets, as the decode buffer has to hold
	// all of it.
	if (decoded == ZQ_ARCHIVE_DECODE_FAILED || decoded < bytes ||
	    decoded > font->fontDataHeader->file.decodeBufferSize)
	{
		Log_FormatUtf16(FontDataGlyphCodedMessage, glyph->code);
		return -1;
	}
	*decodedSize = decoded;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Font data files.

int Font_ReadFontData(FontRecord *font, const void *image, uint32_t size, int edgeSize)
{
	// Works in stages: check the file header, measure the body, allocate one block, decode into
	// it, check the glyphs, enlarge the block for the decode buffer, and index the glyphs by code.
	// Returns 0, or -1 with nothing left allocated.
	const uint8_t *file = (const uint8_t *)image;
	// Data without the signature is turned down without a log entry. The minimum of 6 bytes lets
	// the version in bytes 4 and 5 be read below.
	if (file == NULL || size < 6 || memcmp(file, "FNTF", 4) != 0)
		return -1;
	FontDataFileHeader head;
	if (size < sizeof(head))
	{
		uint16_t version = (uint16_t)(file[4] | file[5] << 8);
		if (version <= 1)
			Log_AddTextUtf16(FontDataShortMessage);
		return -1;
	}
	// Copied out because the caller's pointer need not be aligned for the structure.
	memcpy(&head, file, sizeof(head));
	if (head.version > 1)
		return -1;

	// The header body: its LZ stream lies between the file header and the
	// image area, and holds at least the fixed fields and the directory.
	if (head.imageAreaOffset < sizeof(head) || head.imageAreaOffset > size)
	{
		Log_AddTextUtf16(FontDataImageAreaMessage);
		return -1;
	}
	const uint8_t *bodyStream = file + sizeof(head);
	uint32_t bodyStreamSize = head.imageAreaOffset - (uint32_t)sizeof(head);
	// The first pass only measures the body, so that the block can be allocated in one piece; the
	// second pass below decodes it.
	uint32_t bodySize = Archive_DecodeLz(bodyStream, bodyStreamSize, NULL, 0);
	if (bodySize == ZQ_ARCHIVE_DECODE_FAILED)
	{
		Log_AddTextUtf16(FontDataBodyMessage);
		return -1;
	}
	uint32_t gap = head.version == 0 ? FontDataVersion0Gap : 0;
	// Size of the fixed fields within the decoded body: the file header is stored uncompressed in
	// front of it, and version 0 is 44 bytes shorter.
	uint64_t fixedBody = FontDataHeaderSizeV1 - sizeof(head) - gap;
	// A directory entry takes 32 bytes and a kerning pair 16, so 100 glyphs need at least
	// fixedBody + 3200 bytes. The lower bound keeps the directory walk inside the body; the upper
	// one allows for the largest kerning table, whose real count is still compressed here.
	if (head.glyphCount > FontDataGlyphLimit || head.wideGlyphCount > head.glyphCount ||
	    bodySize < fixedBody + 32ull * head.glyphCount ||
	    bodySize > fixedBody + 32ull * head.glyphCount + 16ull * FontDataKerningLimit)
	{
		Log_AddTextUtf16(FontDataGlyphCountMessage);
		return -1;
	}

	// The block: the file image, the header with its decoded body (and room
	// for the part a version 0 body lacks), the two code directories, and
	// the glyph decode buffer added once its size is known.
	uint64_t headerOffset = AlignUp8(size);
	uint64_t headerLength = sizeof(head) + (uint64_t)bodySize + gap;
	// The directories hold pointers, so they start on a multiple of 8.
	uint64_t codeOffset = AlignUp8(headerOffset + headerLength);
	uint64_t wideOffset = codeOffset + sizeof(FontDataGlyphEntry *) * (uint64_t)ZQ_FONT_CODE_MAP_SIZE;
	uint64_t decodeOffset = AlignUp8(wideOffset + sizeof(FontDataGlyphEntry *) * (uint64_t)head.wideGlyphCount);
	// Sizes are narrowed to 32 bits below, and the font keeps some of them as signed values, so
	// the block must stay under 2 GB.
	if (decodeOffset > 0x7FFFFFFF)
	{
		Log_AddTextUtf16(FontDataMemoryMessage);
		return -1;
	}
	uint8_t *block = (uint8_t *)Mem_Allocate((uint32_t)decodeOffset, __FILE__, __LINE__);
	if (block == NULL)
	{
		Log_AddTextUtf16(FontDataMemoryMessage);
		return -1;
	}
	// With the file copied in, the font's pointers lead into its own block and not into the
	// caller's memory.
	memcpy(block, file, size);
	uint8_t *header = block + headerOffset;
	memcpy(header, &head, sizeof(head));
	if (Archive_DecodeLz(bodyStream, bodyStreamSize, header + sizeof(head), bodySize) != bodySize)
	{
		Mem_Free(block);
		Log_AddTextUtf16(FontDataBodyMessage);
		return -1;
	}
	if (gap != 0)
	{
		// Opens the gap in a version 0 header: everything from offset 300 moves up to 344 and the
		// 44 bytes between are zeroed, after which both versions have the same layout. The two
		// ranges can overlap, hence memmove.
		memmove(header + FontDataGapOffset + gap, header + FontDataGapOffset,
		        (size_t)(headerLength - gap - FontDataGapOffset));
		memset(header + FontDataGapOffset, 0, gap);
	}

	font->isFontData = 1;
	// From here the font owns the block, so later failures go through Font_ReleaseFontData instead
	// of freeing it directly.
	font->fontDataBlock = block;
	font->fontDataFileSize = (int32_t)size;
	font->fontDataHeader = (FontDataHeader *)header;
	font->glyphDirectory = (FontDataGlyphEntry *)(header + FontDataHeaderSizeV1);
	FontDataHeader *data = font->fontDataHeader;
	uint64_t directoryEnd = FontDataHeaderSizeV1 + 32ull * head.glyphCount;
	uint32_t kerningCount = data->attributes.kerningPairCount;
	// Now that the real pair count is decoded, the table is checked against the end of the header.
	if (kerningCount > FontDataKerningLimit || directoryEnd + 16ull * kerningCount > headerLength)
	{
		Log_AddTextUtf16(FontDataKerningMessage);
		Font_ReleaseFontData(font);
		return -1;
	}
	font->kerningPairs = kerningCount > 0 ? (KerningPairEntry *)(header + directoryEnd) : NULL;

	// Must come before the glyph checks, which take the bits per pixel from glyphImageBits. An
	// unknown format is treated as one-bit without an edge.
	switch (data->imageFormat)
	{
	case 0:
		font->glyphImageBits = 0;
		font->fontType = edgeSize > 0 ? ZQ_FONTTYPE_EDGE : ZQ_FONTTYPE_NORMAL;
		break;
	case 1:
		font->glyphImageBits = 4;
		font->fontType = edgeSize > 0 ? ZQ_FONTTYPE_ANTIALIASING_EDGE_4X4 : ZQ_FONTTYPE_ANTIALIASING_4X4;
		break;
	case 2:
		font->glyphImageBits = 8;
		font->fontType = edgeSize > 0 ? ZQ_FONTTYPE_ANTIALIASING_EDGE_8X8 : ZQ_FONTTYPE_ANTIALIASING_8X8;
		break;
	default:
		font->glyphImageBits = 0;
		font->fontType = ZQ_FONTTYPE_NORMAL;
		break;
	}

	// Every glyph's image must lie inside the image area, and the decode
	// buffer must hold every LZ-coded one.
	const uint8_t *area = block + head.imageAreaOffset;
	uint32_t areaSize = size - head.imageAreaOffset;
	uint32_t decodeSize = 0;
	uint32_t wideFound = 0;
	for (uint32_t i = 0; i < head.glyphCount; i++)
	{
		const FontDataGlyphEntry *glyph = &font->glyphDirectory[i];
		uint32_t decoded;
		if (CheckFontDataGlyph(font, glyph, area, areaSize, &decoded) != 0)
		{
			Font_ReleaseFontData(font);
			return -1;
		}
		// One buffer serves all glyphs in turn, so the largest size counts: 120, 300 and 80 bytes
		// need 300.
		if (decoded > decodeSize)
			decodeSize = decoded;
		if (glyph->code > 0xFFFF)
			wideFound++;
	}
	// The wide directory was given room for wideGlyphCount entries, and more would run past its
	// end. Fewer are accepted.
	if (wideFound > head.wideGlyphCount)
	{
		Log_AddTextUtf16(FontDataWideCountMessage);
		Font_ReleaseFontData(font);
		return -1;
	}
	if (decodeSize > 0)
	{
		uint8_t *grown = decodeOffset + decodeSize > 0x7FFFFFFF
			? NULL
			: (uint8_t *)Mem_Reallocate(block, (uint32_t)(decodeOffset + decodeSize), __FILE__, __LINE__);
		if (grown == NULL)
		{
			Log_AddTextUtf16(FontDataMemoryMessage);
			Font_ReleaseFontData(font);
			return -1;
		}
		// Reallocation may move the block, so every pointer into it is worked out again from its
		// offset. A new field pointing into the block has to be added here too, if it is set
		// before this point.
		block = grown;
		font->fontDataBlock = block;
		font->fontDataHeader = (FontDataHeader *)(block + headerOffset);
		font->glyphDirectory = (FontDataGlyphEntry *)(block + headerOffset + FontDataHeaderSizeV1);
		font->kerningPairs = kerningCount > 0 ? (KerningPairEntry *)(block + headerOffset + directoryEnd) : NULL;
	}
	font->glyphImageBase = block + head.imageAreaOffset;
	font->glyphDecodeBuffer = decodeSize > 0 ? block + decodeOffset : NULL;
	font->glyphDecodeBufferSize = (int32_t)decodeSize;

	// The directories by code.
	font->codeDirectory = (FontDataGlyphEntry **)(block + codeOffset);
	font->wideCodeDirectory = (FontDataGlyphEntry **)(block + wideOffset);
	// Codes without a glyph must read as NULL in the lookup. The wide directory needs no clearing,
	// as only its first wideCodeCount entries are read.
	memset(font->codeDirectory, 0, sizeof(FontDataGlyphEntry *) * (size_t)ZQ_FONT_CODE_MAP_SIZE);
	font->wideCodeCount = 0;
	for (uint32_t i = 0; i < head.glyphCount; i++)
	{
		FontDataGlyphEntry *glyph = &font->glyphDirectory[i];
		// The entries are addresses inside the block, so this runs only after the block has
		// reached its final place. If a code below 0x10000 occurs twice, the later entry wins.
		if (glyph->code < 0x10000)
			font->codeDirectory[glyph->code] = glyph;
		else
			font->wideCodeDirectory[font->wideCodeCount++] = glyph;
	}

	// Attributes and names.
	data = font->fontDataHeader;
	font->attributes = data->attributes;
	font->edgeSize = edgeSize > 0 ? edgeSize : 0;
	font->spacing = 0;
	font->lineSpaceSet = 0;
	font->lineSpace = 0;
	font->charCodeFormatOverride = -1;
	// The conversion below reads up to a terminator, so one is forced into the last place in case
	// the file has none.
	data->faceName[127] = 0;
	if (ConvertText(data->faceName, -1, ZQ_TEXTENC_UTF16LE, font->faceName, (int)sizeof(font->faceName),
	                Text_WideEncoding()) == 0)
		font->faceName[0] = 0;
	// Converted from the wide name just made, not from the file's; if that conversion failed, this
	// one starts from an empty name.
	if (ConvertText(font->faceName, -1, Text_WideEncoding(), font->faceNameChar, (int)sizeof(font->faceNameChar),
	                Text_CharEncoding()) == 0)
		font->faceNameChar[0] = 0;
	font->lostNotify = NULL;
	return 0;
}

// Glyph entries and images handed out earlier die with the block. Clearing fontDataBlock makes
// both lookup functions below return NULL.
void Font_ReleaseFontData(FontRecord *font)
{
	// A font data font's kerning table lies inside its block.
	if (font->fontDataBlock != NULL)
		font->kerningPairs = NULL;
	Mem_Free(font->fontDataBlock);
	font->fontDataBlock = NULL;
	font->fontDataFileSize = 0;
	font->fontDataHeader = NULL;
	font->glyphDirectory = NULL;
	font->glyphImageBase = NULL;
	font->codeDirectory = NULL;
	font->wideCodeDirectory = NULL;
	font->wideCodeCount = 0;
	font->glyphDecodeBuffer = NULL;
	font->glyphDecodeBufferSize = 0;
}

const FontDataGlyphEntry *Font_FindFontDataGlyph(const FontRecord *font, uint32_t code, uint32_t variantCode)
{
	// Font data has no variant glyphs, so a request with a variant code finds nothing.
	if (font->fontDataBlock == NULL || variantCode != 0)
		return NULL;
	if (code < 0x10000)
		return font->codeDirectory[code];
	// Wide codes are kept in file order, not sorted, hence the linear search; the first match
	// wins.
	for (int32_t i = 0; i < font->wideCodeCount; i++)
		if (font->wideCodeDirectory[i]->code == code)
			return font->wideCodeDirectory[i];
	return NULL;
}

// The result belongs to the font. For a compressed glyph it is the shared decode buffer, which the
// next compressed glyph overwrites, so it must be used before then.
const uint8_t *Font_GetFontDataGlyphImage(FontRecord *font, const FontDataGlyphEntry *glyph)
{
	if (font->fontDataBlock == NULL || glyph == NULL || glyph->width == 0 || glyph->height == 0)
		return NULL;
	const uint8_t *source = font->glyphImageBase + glyph->imageOffset;
	if (glyph->compressed == 0)
		return source;
	uint32_t available = FontDataImageAreaSize(font) - glyph->imageOffset;
	// The buffer was sized at load from the largest decoded glyph, so each checked image fits.
	if (Archive_DecodeLz(source, available, font->glyphDecodeBuffer, (uint64_t)font->glyphDecodeBufferSize) ==
	    ZQ_ARCHIVE_DECODE_FAILED)
	{
		Log_FormatUtf16(FontDataGlyphCodedMessage, glyph->code);
		return NULL;
	}
	return font->glyphDecodeBuffer;
}

// ---------------------------------------------------------------------------
// The built-in font.

const uint8_t *Font_GetBuiltinFontData(uint32_t *size)
{
	*size = (uint32_t)sizeof(FontBuiltinDataFile);
	return FontBuiltinDataFile;
}

// May be called repeatedly: with the picture in place it returns at once. Returns 0, or -1 on
// failure.
int Font_PrepareBuiltinSheet(void)
{
	if (BuiltinSheet.image != NULL)
		return 0;
	if (!BuiltinSheet.textDecoded)
	{
		uint64_t length = strlen(FontBuiltinSheetText);
		// Decoding in place works because four Base64 characters give at most three bytes, so
		// writing never overtakes reading.
		uint32_t decoded = Archive_DecodeBase64(FontBuiltinSheetText, length, FontBuiltinSheetText, length);
		if (decoded == ZQ_ARCHIVE_DECODE_FAILED)
			return -1;
		BuiltinSheet.codedSize = decoded;
		// Set at once, even if a later step fails: the text is no longer Base64, and the next call
		// must go on from the LZ stream.
		BuiltinSheet.textDecoded = 1;
	}
	uint32_t size = Archive_DecodeLz(FontBuiltinSheetText, BuiltinSheet.codedSize, NULL, 0);
	if (size == ZQ_ARCHIVE_DECODE_FAILED)
		return -1;
	uint8_t *image = (uint8_t *)Mem_AllocZero(size, __FILE__, __LINE__);
	if (image == NULL)
		return -1;
	if (Archive_DecodeLz(FontBuiltinSheetText, BuiltinSheet.codedSize, image, size) != size)
	{
		Mem_Free(image);
		return -1;
	}
	// Stored only after a complete decode, so a failure leaves image NULL and a later call tries
	// again.
	BuiltinSheet.image = image;
	BuiltinSheet.imageSize = size;
	return 0;
}

const uint8_t *Font_GetBuiltinSheet(uint32_t *size)
{
	*size = BuiltinSheet.imageSize;
	// NULL with size 0 before a successful Font_PrepareBuiltinSheet and after a release. The
	// memory stays owned here.
	return BuiltinSheet.image;
}

// Leaves textDecoded and codedSize alone, so that Font_PrepareBuiltinSheet can rebuild the picture
// from the LZ stream.
void Font_ReleaseBuiltinSheet(void)
{
	Mem_Free(BuiltinSheet.image);
	BuiltinSheet.image = NULL;
	BuiltinSheet.imageSize = 0;
}
