// The library's own PNG decoder: every colour type and depth against the
// WIC decoder pixel for pixel, the worked cases, and what it refuses.

#include "LoadTestUtil.h"

#include <zlib.h>

namespace
{

struct PngCase
{
	int ColorType;
	int Depth;
	bool Keyed; // with a tRNS chunk
};

std::string Describe(const PngCase &c)
{
	return "colour type " + std::to_string(c.ColorType) + ", depth " + std::to_string(c.Depth) +
		(c.Keyed ? ", tRNS" : "");
}

// A picture of random samples; keys and palettes are taken so that some
// pixels match the key and the palette covers every index.
PngSpec RandomPng(const PngCase &c, uint32_t width, uint32_t height, uint32_t seed)
{
	PngSpec spec;
	spec.Width = width;
	spec.Height = height;
	spec.ColorType = c.ColorType;
	spec.Depth = c.Depth;
	spec.Raw = RandomBytes(PngRowBytes(spec) * height, seed);
	if (c.ColorType == 3)
		spec.Palette = RandomBytes(3u << c.Depth, seed + 1);
	if (c.Keyed)
	{
		spec.HasTransparency = true;
		// A key equal to the first pixel's samples.
		if (c.ColorType == 0)
		{
			int sample = c.Depth >= 8 ? spec.Raw[0] : spec.Raw[0] >> (8 - c.Depth);
			spec.Transparency = {c.Depth == 16 ? spec.Raw[0] : (uint8_t)0,
				c.Depth == 16 ? spec.Raw[1] : (uint8_t)sample};
		}
		else if (c.ColorType == 2)
		{
			int wide = c.Depth / 8;
			for (int ch = 0; ch < 3; ch++)
				for (int k = 0; k < 2; k++)
					spec.Transparency.push_back(wide == 2 ? spec.Raw[ch * 2 + k] : k == 0 ? 0 : spec.Raw[ch]);
		}
		else
			spec.Transparency = RandomBytes((1u << c.Depth) / 2 + 1, seed + 2);
	}
	return spec;
}

int DecodeOwn(const Bytes &file, Image &image, int headerOnly = 0)
{
	return LoadWith(Image_LoadPng, file, image, headerOnly);
}

class PngAgainstWic : public WithImageModule
{
protected:
	void ExpectAgreesWithWic(const PngSpec &spec, const std::string &what)
	{
		Bytes file = WritePng(spec);
		Image own, wic;
		ASSERT_EQ(DecodeOwn(file, own), 0) << what;
		ASSERT_EQ(LoadWith(Image_LoadWithWic, file, wic), 0) << what;
		ASSERT_EQ(own->Width, (int)spec.Width);
		ASSERT_EQ(own->Height, (int)spec.Height);
		ASSERT_EQ(wic->Width, (int)spec.Width);
		int mismatches = 0;
		for (int y = 0; y < (int)spec.Height; y++)
			for (int x = 0; x < (int)spec.Width; x++)
				if (own.Argb(x, y) != wic.Argb(x, y) && mismatches++ < 3)
					ADD_FAILURE() << what << " at " << x << "," << y << ": own " << std::hex << own.Argb(x, y)
								  << " WIC " << wic.Argb(x, y);
	}
};

} // namespace

TEST_F(PngAgainstWic, EveryColourTypeAndDepthAgreesPixelForPixel)
{
	const PngCase cases[] = {{0, 1, false}, {0, 2, false}, {0, 4, false}, {0, 8, false}, {0, 16, false},
		{0, 1, true}, {0, 2, true}, {0, 4, true}, {0, 8, true}, {0, 16, true}, {2, 8, false}, {2, 16, false},
		{2, 8, true}, {2, 16, true}, {3, 1, false}, {3, 2, false}, {3, 4, false}, {3, 8, false}, {3, 1, true},
		{3, 2, true}, {3, 4, true}, {3, 8, true}, {4, 8, false}, {4, 16, false}, {6, 8, false}, {6, 16, false}};
	uint32_t seed = 1;
	for (const PngCase &c : cases)
		for (int filter : {(int)PngFilterCycle, (int)PngFilterAdaptive, 4})
		{
			PngSpec spec = RandomPng(c, 13, 9, seed++);
			spec.Filter = filter;
			spec.IdatPiece = 37;
			ExpectAgreesWithWic(spec, Describe(c) + " filter " + std::to_string(filter));
		}
}

TEST_F(PngAgainstWic, PicturesOfManyRowBatchesAgree)
{
	// Far more rows than one inflate batch holds, in IDAT pieces that end
	// inside rows, so rows are reconstructed across batch boundaries. (No
	// 16-bit keys: those are compared by their high bytes alone, and on a
	// picture this large some sample differs from a key in its low byte.)
	const PngCase cases[] = {
		{6, 8, false}, {6, 16, false}, {2, 8, true}, {2, 16, false}, {4, 8, false}, {0, 8, true}, {3, 8, false}};
	uint32_t seed = 100;
	for (const PngCase &c : cases)
	{
		PngSpec spec = RandomPng(c, 520, 200, seed++);
		spec.Filter = PngFilterAdaptive;
		spec.IdatPiece = 4099;
		ExpectAgreesWithWic(spec, Describe(c));
	}
}

TEST(PngDecode, ResultFormatsAndWorkedCases)
{
	// 1-bit grey: raw samples 0 and 1; with a tRNS key of 1, ARGB8
	// (0, 0, 0, 255) and (255, 255, 255, 0).
	PngSpec spec;
	spec.Width = 2;
	spec.ColorType = 0;
	spec.Depth = 1;
	spec.Raw = {0x40};
	Image image;
	ASSERT_EQ(DecodeOwn(WritePng(spec), image), 0);
	EXPECT_EQ(image->Color.BytesPerPixel, 1);
	EXPECT_EQ(image->Pitch, 2);
	EXPECT_EQ(image.Byte(0, 0), 0);
	EXPECT_EQ(image.Byte(1, 0), 1);
	EXPECT_EQ(image.Argb(1, 0), 0xFFFFFFFFu) << "the palette shows sample 1 as white";
	spec.HasTransparency = true;
	spec.Transparency = {0, 1};
	ASSERT_EQ(DecodeOwn(WritePng(spec), image), 0);
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image.Get32(0, 0), 0xFF000000u);
	EXPECT_EQ(image.Get32(1, 0), 0x00FFFFFFu);

	// 16-bit RGBA keeps the high byte of each sample.
	spec = PngSpec();
	spec.ColorType = 6;
	spec.Depth = 16;
	spec.Raw = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
	ASSERT_EQ(DecodeOwn(WritePng(spec), image), 0);
	EXPECT_EQ(image.Get32(0, 0), 0xDE12569Au);

	// A palette of 16 entries: highest index 15; a tRNS of 3 bytes gives
	// entries 3 to 255 alpha 255; without tRNS every alpha byte is 0.
	spec = PngSpec();
	spec.ColorType = 3;
	spec.Depth = 4;
	spec.Raw = {0x0F};
	spec.Palette = RandomBytes(48, 7);
	ASSERT_EQ(DecodeOwn(WritePng(spec), image), 0);
	EXPECT_EQ(image->Color.MaxPaletteIndex, 15);
	EXPECT_EQ(image->Color.Palette[0].Alpha, 0);
	EXPECT_EQ(image->Color.Palette[15].Red, spec.Palette[45]);
	EXPECT_EQ(image->Color.Palette[15].Blue, spec.Palette[47]);
	spec.HasTransparency = true;
	spec.Transparency = {10, 20, 30};
	ASSERT_EQ(DecodeOwn(WritePng(spec), image), 0);
	EXPECT_EQ(image->Color.AWidth, 8);
	EXPECT_EQ(image->Color.Palette[2].Alpha, 30);
	EXPECT_EQ(image->Color.Palette[3].Alpha, 255);
	EXPECT_EQ(image->Color.Palette[255].Alpha, 255);

	// RGB of width 3: pitch 9, not rounded.
	spec = PngSpec();
	spec.Width = 3;
	spec.Raw = RandomBytes(9, 3);
	ASSERT_EQ(DecodeOwn(WritePng(spec), image), 0);
	EXPECT_EQ(image->Pitch, 9);
	EXPECT_EQ(image->Color.BytesPerPixel, 3);
	EXPECT_EQ(image.Byte(0, 0), spec.Raw[2]) << "blue first";

	// Header only: format and size, no pixels.
	ASSERT_EQ(DecodeOwn(WritePng(spec), image, 1), 0);
	EXPECT_EQ(image->Pixels, nullptr);
	EXPECT_EQ(image->Pitch, 9);
	EXPECT_EQ(image->Width, 3);
}

namespace
{

// The chunks of a PNG file, to rebuild it with changes.
struct Chunk
{
	std::string Type;
	Bytes Data;
};

std::vector<Chunk> SplitChunks(const Bytes &file)
{
	std::vector<Chunk> chunks;
	for (size_t at = 8; at + 12 <= file.size();)
	{
		uint32_t length = (uint32_t)file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
		chunks.push_back({std::string((const char *)&file[at + 4], 4),
			Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
		at += 12 + length;
	}
	return chunks;
}

Bytes JoinChunks(const std::vector<Chunk> &chunks)
{
	Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	for (const Chunk &c : chunks)
		PngAppendChunk(file, c.Type.c_str(), c.Data.data(), c.Data.size());
	return file;
}

// The IDAT data of filtered rows given as they are.
Bytes Deflate(const Bytes &filtered)
{
	uLongf size = compressBound((uLong)filtered.size());
	Bytes out(size);
	compress2(out.data(), &size, filtered.data(), (uLong)filtered.size(), 6);
	out.resize(size);
	return out;
}

Bytes WithData(const Bytes &file, const Bytes &filtered)
{
	std::vector<Chunk> chunks = SplitChunks(file);
	for (Chunk &c : chunks)
		if (c.Type == "IDAT")
			c.Data = Deflate(filtered);
	return JoinChunks(chunks);
}

} // namespace

TEST(PngDecode, RefusesWhatItCannotDecodeSafely)
{
	PngSpec spec;
	spec.Width = 4;
	spec.Height = 2;
	spec.Raw = RandomBytes(24, 5);
	Bytes good = WritePng(spec);
	Image image;
	ASSERT_EQ(DecodeOwn(good, image), 0);

	// Not a memory stream.
	{
		MemorySource source(good);
		StreamSource fileLike = source.Stream;
		fileLike.Functions = *File_GetFileStreamTable();
		EXPECT_EQ(Image_LoadPng(&fileLike, image.get(), 0), -1);
	}
	// Wrong CRCs do not matter.
	Bytes badCrc = good;
	badCrc[8 + 8 + 13] ^= 0xFF;
	EXPECT_EQ(DecodeOwn(badCrc, image), 0);

	std::vector<Chunk> chunks = SplitChunks(good);
	auto refuses = [&](const std::vector<Chunk> &changed, const char *what) {
		EXPECT_EQ(DecodeOwn(JoinChunks(changed), image), -1) << what;
	};
	std::vector<Chunk> c = chunks;
	c.insert(c.begin() + 1, chunks[0]);
	refuses(c, "two IHDR");
	spec.ColorType = 3;
	spec.Depth = 8;
	spec.Raw = Bytes(8, 1);
	spec.Palette = Bytes(6, 9);
	Bytes palette = WritePng(spec);
	ASSERT_EQ(DecodeOwn(palette, image), 0);
	std::vector<Chunk> pc = SplitChunks(palette);
	c = pc;
	c.insert(c.begin() + 1, pc[1]);
	refuses(c, "two PLTE");
	c = pc;
	c[1].Data = Bytes(257 * 3, 1);
	refuses(c, "PLTE of 257 entries");
	c = pc;
	c.insert(c.begin() + 2, Chunk{"tRNS", Bytes(257, 1)});
	refuses(c, "tRNS of 257 bytes");
	c = pc;
	c.erase(c.begin() + 1);
	refuses(c, "palette without PLTE");
	c = chunks;
	c[0].Data[12] = 1;
	refuses(c, "interlaced");
	c = chunks;
	c[0].Data[9] = 5;
	refuses(c, "colour type 5");
	c = chunks;
	c[0].Data[8] = 4;
	refuses(c, "RGB of depth 4");
	c = chunks;
	c[0].Data.resize(12);
	refuses(c, "short IHDR");
	c = chunks;
	c.pop_back();
	refuses(c, "no IEND");
	c = chunks;
	c.erase(c.begin() + 1);
	refuses(c, "no IDAT");

	// A chunk length past the end of the data.
	Bytes longChunk = good;
	size_t idat = 8 + 25;
	longChunk[idat] = 0x7F;
	EXPECT_EQ(DecodeOwn(longChunk, image), -1);
	// Data that ends inside a chunk.
	EXPECT_EQ(DecodeOwn(Bytes(good.begin(), good.end() - 20), image), -1);

	// Inflated data one byte short or long, and an unknown filter in the
	// last row; small, and of many inflate batches.
	for (uint32_t width : {2, 100})
	{
		spec = PngSpec();
		spec.Width = width;
		spec.Height = width == 2 ? 2 : 1000;
		spec.Raw = Bytes((size_t)width * 3 * spec.Height, 0);
		Bytes rgb = WritePng(spec);
		size_t rowBytes = (size_t)width * 3 + 1;
		Bytes filtered(rowBytes * spec.Height, 0);
		EXPECT_EQ(DecodeOwn(WithData(rgb, filtered), image), 0) << width;
		EXPECT_EQ(DecodeOwn(WithData(rgb, Bytes(filtered.size() - 1, 0)), image), -1) << "one byte short " << width;
		EXPECT_EQ(DecodeOwn(WithData(rgb, Bytes(filtered.size() + 1, 0)), image), -1) << "one byte more " << width;
		filtered[filtered.size() - rowBytes] = 5;
		EXPECT_EQ(DecodeOwn(WithData(rgb, filtered), image), -1) << "filter 5 " << width;
		EXPECT_EQ(image->Pixels, nullptr);
	}

	// Sizes whose byte counts pass 31 bits.
	c = chunks;
	c[0].Data[0] = 0x40;
	refuses(c, "width 2^30 RGB");
	c = chunks;
	c[0].Data[0] = 0x80;
	refuses(c, "width 2^31");
}
