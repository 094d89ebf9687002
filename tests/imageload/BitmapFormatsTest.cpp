// The BMP, TGA, raw BGRA and ZBIM loaders: every bit count and layout on
// small pictures, run-length data (also damaged), and the refusals.

#include "LoadTestUtil.h"

#include <functional>

namespace
{

// Rows of a BMP as the file stores them: value(x, y) packed at the bit
// count, y counted from the top of the picture.
Bytes BmpRows(int width, int height, int bitCount, bool topDown, std::function<uint32_t(int, int)> value)
{
	int pitch = BmpSourcePitch(width, bitCount);
	Bytes rows((size_t)pitch * height, 0);
	for (int fileRow = 0; fileRow < height; fileRow++)
	{
		int y = topDown ? fileRow : height - 1 - fileRow;
		uint8_t *row = rows.data() + (size_t)fileRow * pitch;
		for (int x = 0; x < width; x++)
		{
			uint32_t v = value(x, y);
			if (bitCount < 8)
			{
				int bit = x * bitCount;
				row[bit / 8] |= (uint8_t)(v << (8 - bitCount - bit % 8));
			}
			else
				for (int k = 0; k < bitCount / 8; k++)
					row[x * bitCount / 8 + k] = (uint8_t)(v >> (8 * k));
		}
	}
	return rows;
}

std::vector<uint32_t> GreyPalette(int count)
{
	std::vector<uint32_t> palette;
	for (int i = 0; i < count; i++)
		palette.push_back((uint32_t)(i * 0x010203) & 0xFFFFFF);
	return palette;
}

uint32_t PixelOf(Image &image, int x, int y)
{
	switch (image->Color.BytesPerPixel)
	{
	case 1:
		return image.Byte(x, y);
	case 2:
		return image.Get16(x, y);
	case 3:
		return image.Row(y)[x * 3] | image.Row(y)[x * 3 + 1] << 8 | image.Row(y)[x * 3 + 2] << 16;
	default:
		return image.Get32(x, y);
	}
}

} // namespace

TEST(BmpLoad, EveryUncompressedBitCountBothRowOrders)
{
	struct Case
	{
		int BitCount, Width;
		int Pitch; // of the decoded image
	};
	const Case cases[] = {{1, 9, 12}, {4, 5, 8}, {8, 5, 8}, {16, 3, 8}, {24, 3, 12}, {32, 2, 8}};
	for (const Case &c : cases)
		for (bool topDown : {false, true})
		{
			uint32_t limit = c.BitCount >= 32 ? 0xFFFFFFFFu : (1u << c.BitCount) - 1;
			auto value = [&](int x, int y) { return (uint32_t)(x * 0x01234567u + y * 0x89ABCDEFu) & limit; };
			BmpSpec spec;
			spec.Width = c.Width;
			spec.Height = topDown ? -3 : 3;
			spec.BitCount = c.BitCount;
			if (c.BitCount <= 8)
				spec.Palette = GreyPalette(1 << c.BitCount);
			spec.Pixels = BmpRows(c.Width, 3, c.BitCount, topDown, value);
			Bytes file = WriteBmp(spec);
			Image image;
			std::string what = std::to_string(c.BitCount) + (topDown ? " bits top-down" : " bits bottom-up");
			ASSERT_EQ(LoadWith(Image_LoadBmp, file, image), 0) << what;
			EXPECT_EQ(image->Width, c.Width) << what;
			EXPECT_EQ(image->Height, 3) << what;
			EXPECT_EQ(image->Pitch, c.Pitch) << what;
			EXPECT_EQ(image->LevelCount, 0);
			for (int y = 0; y < 3; y++)
				for (int x = 0; x < c.Width; x++)
					EXPECT_EQ(PixelOf(image, x, y), value(x, y)) << what << " at " << x << "," << y;
			Image header;
			ASSERT_EQ(LoadWith(Image_LoadBmp, file, header, 1), 0);
			EXPECT_EQ(header->Pixels, nullptr);
			EXPECT_EQ(header->Pitch, c.Pitch);
			EXPECT_EQ(memcmp(&header->Color, &image->Color, sizeof(ColorData)), 0) << what;
		}

	// The colour data of the cases: palettes with alpha 0, highest index 15
	// for the unpacked bit counts, X1R5G5B5 with its X run, ARGB8 for 32 bits
	// even with every fourth byte 0.
	BmpSpec spec;
	spec.Width = 9;
	spec.BitCount = 1;
	spec.Palette = {0x102030, 0x405060};
	spec.Pixels = BmpRows(9, 1, 1, false, [](int x, int) { return (uint32_t)(x & 1); });
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0);
	EXPECT_EQ(image->Color.MaxPaletteIndex, 15);
	EXPECT_EQ(image->Color.Palette[1].Red, 0x40);
	EXPECT_EQ(image->Color.Palette[1].Blue, 0x60);
	EXPECT_EQ(image->Color.Palette[1].Alpha, 0);
	EXPECT_EQ(image->Color.Palette[2].Red, 0) << "entries not copied stay 0";
	spec.BitCount = 16;
	spec.Palette.clear();
	spec.Pixels = BmpRows(9, 1, 16, false, [](int, int) { return 0x7FFFu; });
	ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0);
	EXPECT_EQ(image->Color.XMask, 0x8000u);
	EXPECT_EQ(image->Color.XShift, 15);
	EXPECT_EQ(image->Color.XWidth, 1);
	EXPECT_EQ(image->Color.RMask, 0x7C00u);
	spec.BitCount = 32;
	spec.Pixels = BmpRows(9, 1, 32, false, [](int, int) { return 0x00ABCDEFu; });
	ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0);
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image.Get32(4, 0), 0x00ABCDEFu);
}

TEST(BmpLoad, BitFieldMaskSetsAndTheGdiConversion)
{
	struct Case
	{
		int BitCount;
		uint32_t R, G, B;
		int Bytes;              // of the decoded pixel: 3 when converted
		uint32_t XMask;
	};
	const Case cases[] = {{16, 0x7C00, 0x3E0, 0x1F, 2, 0x8000}, {16, 0xF800, 0x7E0, 0x1F, 2, 0},
		{32, 0xFF0000, 0xFF00, 0xFF, 4, 0xFF000000u}, {32, 0xFF000000u, 0xFF0000, 0xFF00, 4, 0xFF},
		{32, 0xFF, 0xFF00, 0xFF0000, 3, 0}, {16, 0xF00, 0xF0, 0xF, 3, 0}};
	for (const Case &c : cases)
	{
		// Pixel x holds red x * 60, green 100, blue 255 - x * 60 in the masks.
		auto field = [](uint32_t mask, int v8) {
			int shift = 0, width = 0;
			while (((mask >> shift) & 1) == 0)
				shift++;
			while (shift + width < 32 && ((mask >> (shift + width)) & 1))
				width++;
			return (uint32_t)(v8 >> (8 - width)) << shift;
		};
		auto value = [&](int x, int) { return field(c.R, x * 60) | field(c.G, 100) | field(c.B, 255 - x * 60); };
		BmpSpec spec;
		spec.Width = 4;
		spec.Height = 2;
		spec.BitCount = c.BitCount;
		spec.Compression = 3;
		spec.Masks[0] = c.R, spec.Masks[1] = c.G, spec.Masks[2] = c.B;
		spec.Pixels = BmpRows(4, 2, c.BitCount, false, value);
		Image image;
		ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0) << std::hex << c.R;
		ASSERT_EQ(image->Color.BytesPerPixel, c.Bytes) << std::hex << c.R;
		EXPECT_EQ(image->Color.XMask, c.XMask) << std::hex << c.R;
		for (int x = 0; x < 4; x++)
		{
			uint32_t argb = image.Argb(x, 1) & 0xFFFFFF;
			int r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
			// Channels of fewer than 8 bits come back scaled; compare the top bits.
			EXPECT_NEAR(r, x * 60, 18) << std::hex << c.R << " x " << x;
			EXPECT_NEAR(g, 100, 18) << std::hex << c.R;
			EXPECT_NEAR(b, 255 - x * 60, 18) << std::hex << c.R;
		}
		if (c.Bytes == 3 && c.BitCount == 32)
		{
			EXPECT_EQ(image->Color.RMask, 0xFF0000u);
			EXPECT_EQ(image->Pitch, 12);
			EXPECT_EQ(PixelOf(image, 1, 0), 0x3C64C3u) << "converted exactly: 60, 100, 195";
		}
	}
}

namespace
{

// Decodes run-length data of a 6 x 4 BMP (bottom-up) into text rows from
// the top, one hex digit a pixel.
std::vector<std::string> DecodeRle(int compression, const Bytes &data, int width = 6, int height = 4)
{
	BmpSpec spec;
	spec.Width = width;
	spec.Height = height;
	spec.BitCount = compression == 1 ? 8 : 4;
	spec.Compression = (uint32_t)compression;
	spec.Palette = GreyPalette(1 << spec.BitCount);
	spec.Pixels = data;
	Image image;
	std::vector<std::string> rows;
	if (LoadWith(Image_LoadBmp, WriteBmp(spec), image) != 0)
		return {"refused"};
	for (int y = 0; y < image->Height; y++)
	{
		std::string row;
		for (int x = 0; x < image->Width; x++)
			row += "0123456789abcdef"[image.Byte(x, y) & 15];
		rows.push_back(row);
	}
	return rows;
}

typedef std::vector<std::string> Rows;

} // namespace

TEST(BmpLoad, RunLengthData)
{
	// RLE8: a run, an absolute run of 3 (padded), end of line, a delta,
	// a run, end of bitmap. The file's first row is the picture's last.
	Bytes rle8 = {2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 4, 1, 2, 9, 0, 1};
	EXPECT_EQ(DecodeRle(1, rle8), (Rows{"000000", "000099", "000000", "771230"}));
	// RLE4: nibbles alternate in a run; an absolute run of 5 nibbles takes
	// 3 bytes plus padding.
	Bytes rle4 = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1};
	EXPECT_EQ(DecodeRle(2, rle4), (Rows{"000000", "000000", "345670", "121210"}));
	EXPECT_EQ(DecodeRle(1, {}), (Rows{"refused"})) << "no pixel data at all";
	// The data ending without an end-of-bitmap marker ends the picture.
	EXPECT_EQ(DecodeRle(1, {3, 5, 0}), (Rows{"000000", "000000", "000000", "555000"}));
}

TEST(BmpLoad, DamagedRunLengthDataStaysInsideTheImage)
{
	// Runs past the row end are cut there; the next pair continues past it.
	EXPECT_EQ(DecodeRle(1, {255, 1, 255, 2, 0, 0, 2, 3, 0, 1}), (Rows{"000000", "000000", "330000", "111111"}));
	// Deltas past the right edge and past the last row.
	EXPECT_EQ(DecodeRle(1, {0, 2, 250, 0, 2, 4, 0, 2, 0, 255, 5, 5}), (Rows{"000000", "000000", "000000", "000000"}));
	// An absolute run longer than the data.
	EXPECT_EQ(DecodeRle(1, {0, 200, 1, 2}), (Rows{"000000", "000000", "000000", "120000"}));
	EXPECT_EQ(DecodeRle(2, {0, 200, 0x12}), (Rows{"000000", "000000", "000000", "120000"}));
	// A lone byte and a delta cut short.
	EXPECT_EQ(DecodeRle(1, {4}), (Rows{"000000", "000000", "000000", "000000"}));
	EXPECT_EQ(DecodeRle(1, {1, 7, 0, 2, 1}), (Rows{"000000", "000000", "000000", "700000"}));
	// Random data of every length never leaves the image (the mutation
	// test goes wider); here a thousand sequences of tiny pictures.
	for (uint32_t seed = 0; seed < 1000; seed++)
	{
		Bytes data = RandomBytes(seed % 40, seed);
		for (size_t i = 0; i < data.size(); i += 2)
			if (seed & 1)
				data[i] &= 3;
		DecodeRle(1 + (int)(seed % 2), data, 1 + (int)(seed % 5), 1 + (int)(seed % 3));
	}
}

TEST(BmpLoad, LongerHeadersKeepThePaletteBehindThem)
{
	// V4 and V5 headers: the palette follows the header's own size, not
	// offset 54, which lies inside the header.
	for (uint32_t headerSize : {40u, 108u, 124u})
		for (int bitCount : {1, 4, 8})
		{
			BmpSpec spec;
			spec.Width = 3;
			spec.BitCount = bitCount;
			spec.HeaderSize = headerSize;
			for (int i = 0; i < (1 << bitCount); i++)
				spec.Palette.push_back(0x102030u * (uint32_t)(i + 1) & 0xFFFFFF);
			uint32_t last = (1u << bitCount) - 1;
			spec.Pixels = BmpRows(3, 1, bitCount, false, [&](int x, int) { return x == 2 ? last : (uint32_t)x; });
			Image image;
			std::string what = std::to_string(headerSize) + "-byte header, " + std::to_string(bitCount) + " bits";
			ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0) << what;
			for (uint32_t x = 0; x < 3; x++)
				EXPECT_EQ(image.Argb(x, 0), 0xFF000000u | spec.Palette[x == 2 ? last : x]) << what << " pixel " << x;
		}
	// Masks inside a V5 header are where they always were.
	BmpSpec spec;
	spec.Width = 2;
	spec.BitCount = 16;
	spec.Compression = 3;
	spec.HeaderSize = 124;
	spec.Masks[0] = 0xF800, spec.Masks[1] = 0x7E0, spec.Masks[2] = 0x1F;
	spec.Pixels = {0x00, 0xF8, 0x1F, 0x00};
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0);
	EXPECT_EQ(image.Argb(0, 0), 0xFFFF0000u);
	EXPECT_EQ(image.Argb(1, 0), 0xFF0000FFu);
}

TEST(BmpLoad, RunLengthPicturesBeyondTheirDataAreRefused)
{
	// Two bytes of data (end of bitmap) cannot describe 1.6 G pixels: the
	// picture is refused before its memory is taken and cleared.
	for (int compression : {1, 2})
	{
		BmpSpec spec;
		spec.Width = spec.Height = 40000;
		spec.BitCount = compression == 1 ? 8 : 4;
		spec.Compression = (uint32_t)compression;
		spec.Palette = GreyPalette(1 << spec.BitCount);
		spec.Pixels = {0, 1};
		Image image;
		EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << compression;
		EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image, 1), -1) << compression;
	}
	// A run moves 255 columns on per two bytes and a delta 255 rows per
	// four: what four bytes can reach is taken, one column or row more is not.
	struct Case
	{
		int Width, Height;
		int Result;
	};
	const Case cases[] = {{513, 1, 0}, {514, 1, -1}, {1, 257, 0}, {1, 258, -1}};
	for (const Case &c : cases)
	{
		BmpSpec spec;
		spec.Width = c.Width;
		spec.Height = c.Height;
		spec.BitCount = 8;
		spec.Compression = 1;
		spec.Palette = GreyPalette(256);
		spec.Pixels = {255, 7, 0, 1};
		Image image;
		EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), c.Result) << c.Width << " x " << c.Height;
	}
}

TEST(BmpLoad, Refusals)
{
	BmpSpec spec;
	spec.Width = 4;
	spec.Height = 2;
	spec.Pixels = Bytes(24, 1);
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), 0);
	Bytes file = WriteBmp(spec);
	file[1] = 'A';
	EXPECT_EQ(LoadWith(Image_LoadBmp, file, image), -1) << "magic";
	spec.Pixels.pop_back();
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "pixel data shorter than the rows";
	spec.Pixels = Bytes(24, 1);
	spec.BitCount = 0;
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "bit count 0: an empty palette read";
	spec.BitCount = 24;
	for (int height : {0, INT32_MIN})
	{
		spec.Height = height;
		EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << height;
	}
	spec.Height = 2;
	spec.Width = -4;
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "negative width";
	spec.Width = 0x40000000;
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "rows past 31 bits";
	// Run-length compression with another bit count would decode rows
	// shorter than the width, or palettes past the header.
	spec.Width = 4;
	spec.Compression = 1;
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "RLE8 of 24 bits";
	spec.BitCount = 4;
	spec.Palette = GreyPalette(16);
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "RLE8 of 4 bits";
	spec.Compression = 4;
	spec.BitCount = 24;
	spec.Palette.clear();
	EXPECT_EQ(LoadWith(Image_LoadBmp, WriteBmp(spec), image), -1) << "compressed data GDI would size itself";
}

TEST(TgaLoad, TrueColourColourMappedAndRunLength)
{
	// Type 2 of each depth, top-down.
	for (int depth : {16, 24, 32})
	{
		TgaSpec spec;
		spec.Width = 3;
		spec.Height = 2;
		spec.Depth = depth;
		spec.Data = RandomBytes(6 * depth / 8, depth);
		Image image;
		ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0) << depth;
		EXPECT_EQ(image->Pitch, 3 * depth / 8);
		EXPECT_EQ(image->Color.BitsPerPixel, depth);
		EXPECT_EQ(memcmp(image->Pixels, spec.Data.data(), spec.Data.size()), 0) << depth;
		EXPECT_EQ(image->Color.AMask, depth == 32 ? 0xFF000000u : 0u);
		EXPECT_EQ(image->Color.XMask, depth == 16 ? 0x8000u : 0u);
		EXPECT_EQ(image->Color.XShift, 0);
	}

	// Type 10: packets that run from one row into the next, an image ID,
	// and a footer without an extension area.
	TgaSpec spec;
	spec.ImageType = 10;
	spec.Width = 3;
	spec.Height = 2;
	spec.Id = {'i', 'd'};
	spec.Data = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
	spec.Footer = true;
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0);
	const uint8_t want[18] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	EXPECT_EQ(memcmp(image->Pixels, want, 18), 0);
	// The footer is not run-length data: without it the picture is short.
	spec.Data.pop_back();
	EXPECT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), -1);
	// With an extension area the data runs to the end of the file.
	spec.ExtensionOffset = 123;
	ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0);
	// A packet past the picture's end is cut at it.
	spec.Footer = false;
	spec.Data = {0xFF, 9, 9, 9};
	ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0);
	EXPECT_EQ(((const uint8_t *)image->Pixels)[17], 9);

	// Type 1 with a map starting at entry 10; type 9 with 16-bit entries
	// gives X1R5G5B5 whatever the pixel depth byte says.
	spec = TgaSpec();
	spec.ImageType = 1;
	spec.Width = 2;
	spec.Height = 1;
	spec.MapFirst = 10;
	spec.MapEntrySize = 24;
	spec.Map = {1, 2, 3, 4, 5, 6};
	spec.Depth = 8;
	spec.Data = {11, 10};
	ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0);
	const uint8_t mapped[6] = {4, 5, 6, 1, 2, 3};
	EXPECT_EQ(memcmp(image->Pixels, mapped, 6), 0);
	spec.ImageType = 9;
	spec.MapEntrySize = 16;
	spec.Map = {0x34, 0x12, 0x78, 0x56};
	spec.Depth = 32;
	spec.Data = {0x81, 11};
	ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0);
	EXPECT_EQ(image->Color.BytesPerPixel, 2);
	EXPECT_EQ(image->Color.GMask, 0x3E0u);
	EXPECT_EQ(image.Get16(1, 0), 0x5678);
	// A map reaching past entry 255 is refused.
	spec.MapFirst = 255;
	EXPECT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), -1);
	spec.MapFirst = 0;
	spec.MapLength = 300;
	spec.Map = Bytes(600, 1);
	EXPECT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), -1);
}

TEST(TgaLoad, OrientationsAndRefusals)
{
	// A 2 x 2 picture stored as 1 2 / 3 4 in file order.
	struct Case
	{
		int Descriptor;
		uint8_t Want[4];
	};
	const Case cases[] = {{0x20, {1, 2, 3, 4}}, {0x00, {3, 4, 1, 2}}, {0x30, {2, 1, 4, 3}}, {0x10, {4, 3, 2, 1}}};
	for (const Case &c : cases)
	{
		TgaSpec spec;
		spec.Width = 2;
		spec.Height = 2;
		spec.Descriptor = c.Descriptor;
		spec.Data = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
		Image image;
		ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(image.Byte(i % 2 * 3, i / 2), c.Want[i]) << std::hex << c.Descriptor << " pixel " << i;
	}

	TgaSpec good;
	good.Width = 2;
	good.Height = 2;
	good.Data = Bytes(12, 0);
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(good), image, 1), 0);
	EXPECT_EQ(image->Pixels, nullptr);
	EXPECT_EQ(image->Pitch, 6);
	auto refused = [&](TgaSpec spec, const char *what) {
		EXPECT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), -1) << what;
	};
	TgaSpec s = good;
	s.ImageType = 3;
	refused(s, "grey");
	s = good;
	s.YOrigin = 5;
	refused(s, "y origin 5");
	s = good;
	s.Width = 32769;
	refused(s, "width 32769");
	s = good;
	s.Depth = 8;
	refused(s, "depth 8");
	s = good;
	s.Data.pop_back();
	refused(s, "short pixel data");
	s = good;
	s.Width = s.Height = 32768;
	s.Depth = 32;
	s.ImageType = 10;
	s.Data = {0xFF, 1, 2, 3, 4};
	refused(s, "4 GB from five bytes");
}

TEST(TgaLoad, TrueColourFilesSkipTheirColourMap)
{
	// A colour map in a true-colour file stands before the pixels and is
	// not one of them, raw or run-length.
	for (int type : {2, 10})
	{
		TgaSpec spec;
		spec.ImageType = type;
		spec.Width = 2;
		spec.MapEntrySize = 24;
		spec.Map = {9, 9, 9, 8, 8, 8, 7, 7, 7};
		spec.Data = type == 2 ? Bytes{1, 2, 3, 4, 5, 6} : Bytes{0x01, 1, 2, 3, 4, 5, 6};
		Image image;
		ASSERT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), 0) << type;
		EXPECT_EQ(image.Argb(0, 0), 0xFF030201u) << type;
		EXPECT_EQ(image.Argb(1, 0), 0xFF060504u) << type;
		spec.Data.pop_back();
		EXPECT_EQ(LoadWith(Image_LoadTga, WriteTga(spec), image), -1) << type << ": the map is not pixel data";
	}
}

TEST(RawBgraLoad, EightAndSixteenBitChannels)
{
	Bytes pixels = RandomBytes(2 * 3 * 4, 1);
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x08080808, 2, 3, pixels), image), 0);
	EXPECT_EQ(image->Pitch, 8);
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image->Color.RMask, 0xFF0000u);
	EXPECT_EQ(memcmp(image->Pixels, pixels.data(), pixels.size()), 0);

	Bytes wide = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
	ASSERT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x10101010, 1, 1, wide), image), 0);
	EXPECT_EQ(image.Get32(0, 0), 0xDE9A5612u);

	ASSERT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x08080808, 2, 3, pixels), image, 1), 0);
	EXPECT_EQ(image->Pixels, nullptr);
	EXPECT_EQ(image->Height, 3);
	EXPECT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x08080800, 2, 3, pixels), image), -1) << "depth word";
	EXPECT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x08080808, 2, 4, pixels), image), -1) << "short data";
	EXPECT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x08080808, -2, 3, pixels), image), -1) << "negative width";
	EXPECT_EQ(LoadWith(Image_LoadRawBgra, WriteRawBgra(0x10101010, 0x7FFFFFFF, 2, pixels), image), -1);
}

TEST(DumpLoad, RecordsRoundTripAndInconsistentOnesAreRefused)
{
	// A palette image: head, mask part, highest index and palette.
	BaseImageRecord record;
	memset(&record, 0, sizeof(record));
	Color_DefinePal8(&record.Color, 1);
	record.Color.MaxPaletteIndex = 77;
	record.Width = 3;
	record.Height = 2;
	record.Pitch = 4;
	Bytes data = RandomBytes(8, 2);
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadDump, WriteDump(record, data), image), 0);
	EXPECT_EQ(memcmp(&image->Color, &record.Color, sizeof(ColorData)), 0);
	EXPECT_EQ(image->Pitch, 4);
	EXPECT_EQ(memcmp(image->Pixels, data.data(), 8), 0);
	ASSERT_EQ(LoadWith(Image_LoadDump, WriteDump(record, data), image, 1), 0);
	EXPECT_EQ(image->Pixels, nullptr);
	EXPECT_EQ(image->Color.MaxPaletteIndex, 77);

	// A DXT1 image with two levels: only the five head bytes of colour data.
	memset(&record, 0, sizeof(record));
	record.Color.FormatKind = 1;
	record.Color.BytesPerPixel = 4;
	record.Color.RMask = 0xFF0000; // not in the file
	record.Width = record.Height = 8;
	record.LevelCount = 2;
	data = RandomBytes(40, 3);
	ASSERT_EQ(LoadWith(Image_LoadDump, WriteDump(record, data), image), 0);
	EXPECT_EQ(image->Color.FormatKind, 1);
	EXPECT_EQ(image->Color.RMask, 0u);
	EXPECT_EQ(image->LevelCount, 2);
	ASSERT_EQ(Image_DecodeBlockCompressed(image.get(), 1), 0);

	// Records whose readers would leave the pixel memory.
	data.pop_back();
	EXPECT_EQ(LoadWith(Image_LoadDump, WriteDump(record, data), image), -1) << "blocks past the data";
	record.LevelCount = 0x7FFFFFFF;
	EXPECT_EQ(LoadWith(Image_LoadDump, WriteDump(record, RandomBytes(100, 1)), image), -1) << "level count";
	memset(&record, 0, sizeof(record));
	Color_DefineArgb8(&record.Color);
	record.Width = 4;
	record.Height = 2;
	record.Pitch = 12;
	EXPECT_EQ(LoadWith(Image_LoadDump, WriteDump(record, Bytes(32, 0)), image), -1) << "pitch below the row";
	record.Pitch = 16;
	EXPECT_EQ(LoadWith(Image_LoadDump, WriteDump(record, Bytes(31, 0)), image), -1) << "rows past the data";
	ASSERT_EQ(LoadWith(Image_LoadDump, WriteDump(record, Bytes(32, 0)), image), 0);
	record.Color.RShift = 30;
	EXPECT_EQ(LoadWith(Image_LoadDump, WriteDump(record, Bytes(32, 0)), image), -1) << "channel past bit 31";
	Bytes file = WriteDump(record, Bytes(32, 0));
	file[0] = 'X';
	EXPECT_EQ(LoadWith(Image_LoadDump, file, image), -1);
	// A data size the file does not hold is refused before anything is
	// weighed against it, header-only too.
	record.Color.RShift = 16;
	file = WriteDump(record, Bytes(32, 0));
	ASSERT_EQ(LoadWith(Image_LoadDump, file, image, 1), 0);
	Set32(file, 28, 0xFFFFFFF0u);
	EXPECT_EQ(LoadWith(Image_LoadDump, file, image, 1), -1);
}

TEST(DumpLoad, PixelFormatsMustFitTheirBytesPerPixel)
{
	// Readers step by the bytes per pixel but read what the channels or
	// the pixel value need: each format must be exactly as wide as it says.
	struct Case
	{
		const char *Name;
		int Channels, Bits, Float, Bytes, BitsPerPixel;
		bool Taken;
	};
	const Case cases[] = {
		{"4 floats", 4, 32, 1, 16, 0, true},
		{"4 floats in 4 bytes", 4, 32, 1, 4, 0, false},
		{"4 u16", 4, 16, 0, 8, 0, true},
		{"4 u16 in 4 bytes", 4, 16, 0, 4, 0, false},
		{"2 bytes", 2, 8, 0, 2, 0, true},
		{"2 bytes in 1", 2, 8, 0, 1, 0, false},
		{"5 channels", 5, 8, 0, 5, 0, false},
		{"8-bit floats", 1, 8, 1, 1, 0, false},
		{"24-bit channels", 1, 24, 0, 3, 0, false},
		{"32-bit value", 0, 0, 0, 4, 32, true},
		{"32-bit value in 2 bytes", 0, 0, 0, 2, 32, false},
		{"5 bytes", 0, 0, 0, 5, 40, false},
	};
	for (const Case &c : cases)
	{
		BaseImageRecord record;
		memset(&record, 0, sizeof(record));
		if (c.Channels != 0)
			Color_DefineFormat(&record.Color, 0, 0, 0, 0, 0, c.Channels, c.Bits, c.Float);
		else
			Color_DefineArgb8(&record.Color);
		record.Color.BytesPerPixel = (uint8_t)c.Bytes;
		record.Color.BitsPerPixel = (uint8_t)c.BitsPerPixel;
		record.Width = 3;
		record.Height = 2;
		record.Pitch = 3 * c.Bytes;
		Image image;
		EXPECT_EQ(LoadWith(Image_LoadDump, WriteDump(record, RandomBytes(6 * c.Bytes, 4)), image), c.Taken ? 0 : -1)
			<< c.Name;
		if (c.Taken)
		{
			GuardedBuffer into(3 * 2 * 4);
			ColorData argb;
			Color_DefineArgb8(&argb);
			GuardedBuffer pixels(6 * c.Bytes, image->Pixels);
			RECT whole = {0, 0, 3, 2};
			EXPECT_EQ(Image_ConvertBlitGeneral(into.Data(), 12, &argb, pixels.Data(), image->Pitch, &image->Color,
						  NULL, 0, NULL, 0, 0, &whole, 0, 0, 0, 0, 0, 0, 0, 0),
				0)
				<< c.Name;
		}
	}
}
