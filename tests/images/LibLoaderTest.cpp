// The JPEG, libpng and TIFF loaders: pictures made here with libjpeg's and
// libpng's encoders and a small TIFF writer, decoded from memory streams.

#include "ImageTestUtil.h"
#include "LibPictureWriter.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <string>

namespace
{

// A memory stream over bytes the test owns. A read budget, when set, makes
// every Read stop after that many more bytes: the stream then fails short.
int64_t ReadBudget = -1;

uint32_t BudgetRead(void *buffer, uint32_t elementSize, uint32_t count, void *data)
{
	uint64_t want = (uint64_t)elementSize * count;
	if (ReadBudget >= 0 && (int64_t)want > ReadBudget)
		want = (uint64_t)ReadBudget;
	uint32_t got = File_MemStreamRead(buffer, 1, (uint32_t)want, data);
	if (ReadBudget >= 0)
		ReadBudget -= got;
	return elementSize ? got / elementSize : 0;
}

struct TestStream
{
	std::vector<uint8_t> Bytes;
	StreamSource Source;

	explicit TestStream(const std::vector<uint8_t> &bytes, int64_t readBudget = -1) : Bytes(bytes)
	{
		Source.Functions = *File_GetMemStreamTable();
		Source.Data = File_MemStreamOpen(Bytes.data(), (uint32_t)Bytes.size());
		ReadBudget = readBudget;
		if (readBudget >= 0)
			Source.Functions.Read = BudgetRead;
	}
	~TestStream()
	{
		Source.Functions.Close(Source.Data);
		ReadBudget = -1;
	}
};

// One load into a cleared record, whose pixels are freed at the end.
struct Loaded
{
	BaseImageRecord Image;
	int Result;

	Loaded(int (*loader)(StreamSource *, BaseImageRecord *, int), const std::vector<uint8_t> &bytes,
		int headerOnly = 0, int64_t readBudget = -1)
	{
		memset(&Image, 0, sizeof(Image));
		TestStream stream(bytes, readBudget);
		Result = loader(&stream.Source, &Image, headerOnly);
	}
	~Loaded()
	{
		Mem_Free(Image.Pixels);
	}
	const uint8_t *Pixel(int x, int y, int bytes) const
	{
		return (const uint8_t *)Image.Pixels + (intptr_t)y * Image.Pitch + x * bytes;
	}
	uint32_t Argb(int x, int y) const
	{
		return Image_LoadPixelValue(Pixel(x, y, 4), 4);
	}
	std::vector<uint8_t> Bytes() const
	{
		const uint8_t *p = (const uint8_t *)Image.Pixels;
		return std::vector<uint8_t>(p, p + (size_t)Image.Pitch * Image.Height);
	}
};

bool ColorDataIsZero(const ColorData &c)
{
	static const ColorData zero = {};
	return memcmp(&c, &zero, sizeof(c)) == 0;
}

bool Near(int a, int b, int tolerance = 4)
{
	return abs(a - b) <= tolerance;
}

// ---- JPEG fixtures ----

std::vector<uint8_t> Solid(int width, int height, std::vector<uint8_t> sample)
{
	std::vector<uint8_t> samples;
	for (int i = 0; i < width * height; i++)
		samples.insert(samples.end(), sample.begin(), sample.end());
	return samples;
}

// A smooth colour picture with detail in every 8 x 8 block.
std::vector<uint8_t> Gradient(int width, int height)
{
	std::vector<uint8_t> samples;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			samples.insert(samples.end(), {(uint8_t)(x * 4), (uint8_t)(y * 4), (uint8_t)((x ^ y) * 8)});
	return samples;
}

// ---- PNG fixtures ----

LibPngSpec Png(int width, int height, int depth, int type, std::vector<uint8_t> rows)
{
	LibPngSpec spec = {};
	spec.Width = width;
	spec.Height = height;
	spec.BitDepth = depth;
	spec.ColorType = type;
	spec.Interlace = PNG_INTERLACE_NONE;
	spec.Rows = rows;
	return spec;
}

// The grey-ramp layout of 2-bit samples: the raw samples show at full
// range through the first four palette entries.
int DefineGrey2Bit(ColorData *color)
{
	Color_DefineGray8(color);
	for (int i = 0; i < 4; i++)
		color->Palette[i] = {(uint8_t)(i * 85), (uint8_t)(i * 85), (uint8_t)(i * 85), 0};
	return 0;
}

// ---- TIFF fixtures ----

// RGBA samples where each pixel names its place; alpha 255 except on the
// diagonal, where the (associated) colour is scaled to alpha 128.
std::vector<uint8_t> TiffPixels(int width, int height)
{
	std::vector<uint8_t> rgba;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			bool half = x == y;
			uint8_t r = (uint8_t)(x * 20), g = (uint8_t)(y * 20), b = 77;
			if (half)
				rgba.insert(rgba.end(), {(uint8_t)(r / 2), (uint8_t)(g / 2), (uint8_t)(b / 2), 128});
			else
				rgba.insert(rgba.end(), {r, g, b, 255});
		}
	return rgba;
}

} // namespace

// ---------------------------------------------------------------------------
// JPEG

TEST(JpegLoader, ColourGreyAndCmykLayouts)
{
	// A colour of distinct channels, as RGB, as grey and as inverted CMYK
	// that multiplies out to the same colour: B = K x Y / 255, and so on.
	struct
	{
		const char *Name;
		int Width;
		J_COLOR_SPACE Space;
		std::vector<uint8_t> Sample;
		int Bytes;
		std::vector<int> Expected; // blue, green, red (or grey)
	} cases[] = {
		{"rgb", 3, JCS_RGB, {200, 100, 50}, 3, {50, 100, 200}},
		{"rgb", 16, JCS_RGB, {200, 100, 50}, 3, {50, 100, 200}},
		{"grey", 5, JCS_GRAYSCALE, {0x80}, 1, {0x80}},
		{"cmyk", 8, JCS_CMYK, {255, 128, 64, 200}, 3, {50, 100, 200}},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(std::string(t.Name) + " width " + std::to_string(t.Width));
		int height = 4;
		Loaded jpeg(Image_LoadJpeg, MakeJpeg(t.Width, height, t.Space, Solid(t.Width, height, t.Sample)));
		ASSERT_EQ(jpeg.Result, 0);
		EXPECT_EQ(jpeg.Image.Width, t.Width);
		EXPECT_EQ(jpeg.Image.Height, height);
		EXPECT_EQ(jpeg.Image.Pitch, t.Width * t.Bytes) << "not rounded";
		ColorData expected = {};
		if (t.Bytes == 1)
			Color_DefineGray8(&expected);
		else
			Color_DefineRgb24(&expected);
		EXPECT_EQ(memcmp(&jpeg.Image.Color, &expected, sizeof(expected)), 0);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < t.Width; x++)
				for (int c = 0; c < t.Bytes; c++)
					ASSERT_TRUE(Near(jpeg.Pixel(x, y, t.Bytes)[c], t.Expected[c]))
						<< x << "," << y << " channel " << c << ": " << (int)jpeg.Pixel(x, y, t.Bytes)[c];
	}
}

TEST(JpegLoader, HeaderOnly)
{
	Loaded jpeg(Image_LoadJpeg, MakeJpeg(3, 7, JCS_RGB, Solid(3, 7, {1, 2, 3})), 1);
	EXPECT_EQ(jpeg.Result, 0);
	EXPECT_EQ(jpeg.Image.Width, 3);
	EXPECT_EQ(jpeg.Image.Height, 7);
	EXPECT_EQ(jpeg.Image.Pitch, 0);
	EXPECT_EQ(jpeg.Image.Pixels, nullptr);
	EXPECT_TRUE(ColorDataIsZero(jpeg.Image.Color));
}

TEST(JpegLoader, RefusesWhatIsNoJpeg)
{
	std::vector<uint8_t> header = MakeJpeg(8, 8, JCS_RGB, Gradient(8, 8));
	header.resize(20); // the start of the header, and no picture
	const std::vector<uint8_t> cases[] = {
		{},                   // empty
		{0xFF},               // a lone 0xFF: the data ends before a start-of-image marker
		{0xFF, 0xD8},         // a start-of-image marker and nothing else
		{0x89, 'P', 'N', 'G'}, // another format
		{0xFF, 0x00, 0x11, 0x22},
		header,
	};
	for (auto &bytes : cases)
	{
		Loaded jpeg(Image_LoadJpeg, bytes);
		EXPECT_EQ(jpeg.Result, -1) << bytes.size() << " bytes";
		EXPECT_EQ(jpeg.Image.Pixels, nullptr);
	}
}

TEST(JpegLoader, TruncatedDataDecodesWhatCame)
{
	std::vector<uint8_t> whole = MakeJpeg(64, 64, JCS_RGB, Gradient(64, 64));
	std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
	Loaded full(Image_LoadJpeg, whole);
	Loaded half(Image_LoadJpeg, cut);
	ASSERT_EQ(full.Result, 0);
	ASSERT_EQ(half.Result, 0);
	EXPECT_EQ(half.Image.Width, 64);
	EXPECT_EQ(half.Image.Height, 64);
	// The top rows came whole; the bottom ones are libjpeg's fill.
	EXPECT_EQ(memcmp(full.Image.Pixels, half.Image.Pixels, 64 * 3 * 8), 0);
	EXPECT_NE(full.Bytes(), half.Bytes());

	// A stream whose reads fail part-way gives what a stream cut there
	// gives, not the bytes a refill buffer held before.
	for (uint32_t at : {300u, (uint32_t)whole.size() / 2, (uint32_t)whole.size() - 10})
	{
		std::vector<uint8_t> shorter(whole.begin(), whole.begin() + at);
		Loaded cutThere(Image_LoadJpeg, shorter);
		Loaded failing(Image_LoadJpeg, whole, 0, at + 1); // the format check reads one byte
		ASSERT_EQ(failing.Result, cutThere.Result) << at;
		if (failing.Result == 0)
		{
			EXPECT_EQ(failing.Bytes(), cutThere.Bytes()) << at;
		}
	}
}

TEST(JpegLoader, ExifBlock)
{
	std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 1, 2, 3};
	std::vector<uint8_t> bytes = MakeJpeg(8, 8, JCS_RGB, Gradient(8, 8), &exif);
	TestStream stream(bytes);
	EXPECT_EQ(Image_ReadJpeg(&stream.Source, NULL, 0, ZQ_JPEG_READ_EXIF, NULL, 0), (int)exif.size());
	std::vector<uint8_t> buffer(exif.size());
	stream.Source.Functions.Seek(stream.Source.Data, 0, 0);
	EXPECT_EQ(Image_ReadJpeg(&stream.Source, NULL, 0, ZQ_JPEG_READ_EXIF, buffer.data(), (uint32_t)buffer.size()),
		(int)exif.size());
	EXPECT_EQ(buffer, exif);
	stream.Source.Functions.Seek(stream.Source.Data, 0, 0);
	EXPECT_EQ(Image_ReadJpeg(&stream.Source, NULL, 0, ZQ_JPEG_READ_EXIF, buffer.data(), (uint32_t)buffer.size() - 1),
		-1);

	std::vector<uint8_t> other = {'X', 'M', 'P', 0, 0, 0, 1};
	TestStream plain(MakeJpeg(8, 8, JCS_RGB, Gradient(8, 8), &other));
	EXPECT_EQ(Image_ReadJpeg(&plain.Source, NULL, 0, ZQ_JPEG_READ_EXIF, NULL, 0), -1);
}

// ---------------------------------------------------------------------------
// PNG through libpng

TEST(PngLibLoader, InterlacedGreyWithKey)
{
	// 9 x 9 so that every interlace pass has pixels; key 7.
	std::vector<uint8_t> rows;
	for (int i = 0; i < 81; i++)
		rows.push_back((uint8_t)(i % 11)); // 7 at scattered places
	LibPngSpec spec = Png(9, 9, 8, PNG_COLOR_TYPE_GRAY, rows);
	spec.Interlace = PNG_INTERLACE_ADAM7;
	spec.HasTrans = true;
	spec.TransColor.gray = 7;
	Loaded png(Image_LoadPngLib, MakeLibPng(spec));
	ASSERT_EQ(png.Result, 0);
	ColorData argb = {};
	Color_DefineArgb8(&argb);
	EXPECT_EQ(memcmp(&png.Image.Color, &argb, sizeof(argb)), 0);
	EXPECT_EQ(png.Image.Pitch, 36);
	for (int i = 0; i < 81; i++)
	{
		uint32_t v = rows[i];
		EXPECT_EQ(png.Argb(i % 9, i / 9), (v == 7 ? 0u : 0xFF000000u) | v << 16 | v << 8 | v) << i;
	}
}

TEST(PngLibLoader, ColourTypesAndDepths)
{
	// Each case: a 2 x 2 picture and the bytes expected in the record.
	struct Case
	{
		const char *Name;
		LibPngSpec Spec;
		int (*Define)(ColorData *);
		int Pitch;
		std::vector<uint8_t> Pixels;
	};
	LibPngSpec rgbKey = Png(2, 2, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30, 1, 2, 3, 10, 20, 31, 10, 20, 30});
	rgbKey.HasTrans = true;
	rgbKey.TransColor.red = 10;
	rgbKey.TransColor.green = 20;
	rgbKey.TransColor.blue = 30;
	LibPngSpec grey16Key = Png(2, 2, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0x56, 0x78, 0x12, 0xFF, 0x00, 0x01});
	grey16Key.HasTrans = true;
	grey16Key.TransColor.gray = 0x1234;
	Case cases[] = {
		{"rgb 16", Png(2, 2, 16, PNG_COLOR_TYPE_RGB, {0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78, 0, 1, 2, 3, 4, 5,
			6, 7, 8, 9, 10, 11, 0xFF, 0xFF, 0x80, 0x00, 0x01, 0x02}),
			Color_DefineRgb24, 6, {0x56, 0x12, 0xAB, 4, 2, 0, 10, 8, 6, 0x01, 0x80, 0xFF}},
		{"rgba 16", Png(2, 2, 16, PNG_COLOR_TYPE_RGB_ALPHA, {0xAB, 0, 0xCD, 0, 0xEF, 0, 0x12, 0, 1, 0, 2, 0, 3, 0,
			4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0}),
			Color_DefineArgb8, 8, {0xEF, 0xCD, 0xAB, 0x12, 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}},
		{"rgb key", rgbKey, Color_DefineArgb8, 8, {30, 20, 10, 0, 3, 2, 1, 255, 31, 20, 10, 255, 30, 20, 10, 0}},
		{"grey alpha", Png(2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {9, 200, 8, 100, 7, 0, 6, 255}),
			Color_DefineArgb8, 8, {9, 9, 9, 200, 8, 8, 8, 100, 7, 7, 7, 0, 6, 6, 6, 255}},
		{"grey 2-bit", Png(2, 2, 2, PNG_COLOR_TYPE_GRAY, {0x40, 0xB0}), DefineGrey2Bit, 2, {1, 0, 2, 3}},
		{"grey 16 key", grey16Key, Color_DefineArgb8, 8,
			{0x12, 0x12, 0x12, 0, 0x56, 0x56, 0x56, 255, 0x12, 0x12, 0x12, 0, 0, 0, 0, 255}},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		Loaded png(Image_LoadPngLib, MakeLibPng(t.Spec));
		ASSERT_EQ(png.Result, 0);
		ColorData expected = {};
		t.Define(&expected);
		EXPECT_EQ(memcmp(&png.Image.Color, &expected, sizeof(expected)), 0);
		EXPECT_EQ(png.Image.Width, 2);
		EXPECT_EQ(png.Image.Pitch, t.Pitch);
		EXPECT_EQ(png.Bytes(), t.Pixels);

		Loaded header(Image_LoadPngLib, MakeLibPng(t.Spec), 1);
		EXPECT_EQ(header.Result, 0);
		EXPECT_EQ(header.Image.Pixels, nullptr);
		EXPECT_EQ(header.Image.Pitch, t.Pitch);
		EXPECT_EQ(memcmp(&header.Image.Color, &expected, sizeof(expected)), 0);
	}
}

TEST(PngLoaders, LowDepthGreyIsFullRangeOnBothPaths)
{
	// The library's own decoder takes the plain picture and libpng the
	// interlaced one: both show the same samples at full range (white is
	// 255 whatever the depth), keyed or not.
	for (int depth : {1, 2, 4})
		for (bool keyed : {false, true})
		{
			SCOPED_TRACE(std::to_string(depth) + (keyed ? "-bit keyed" : "-bit"));
			const int width = 9, height = 9, top = (1 << depth) - 1;
			std::vector<uint8_t> rows;
			int perRow = (width * depth + 7) / 8;
			std::vector<int> samples;
			for (int y = 0; y < height; y++)
			{
				std::vector<uint8_t> row(perRow, 0);
				for (int x = 0; x < width; x++)
				{
					int v = (x + y) % (top + 1);
					samples.push_back(v);
					row[x * depth / 8] |= (uint8_t)(v << (8 - depth - x * depth % 8));
				}
				rows.insert(rows.end(), row.begin(), row.end());
			}
			LibPngSpec spec = Png(width, height, depth, PNG_COLOR_TYPE_GRAY, rows);
			spec.HasTrans = keyed;
			spec.TransColor.gray = 0;
			Loaded plain(Image_LoadPng, MakeLibPng(spec));
			spec.Interlace = PNG_INTERLACE_ADAM7;
			Loaded interlaced(Image_LoadPng, MakeLibPng(spec));
			Loaded throughLibpng(Image_LoadPngLib, MakeLibPng(spec));
			ASSERT_EQ(plain.Result, 0);
			EXPECT_EQ(interlaced.Result, -1) << "the own decoder leaves interlaced files to libpng";
			ASSERT_EQ(throughLibpng.Result, 0);
			EXPECT_EQ(memcmp(&plain.Image.Color, &throughLibpng.Image.Color, sizeof(ColorData)), 0);
			for (int i = 0; i < width * height; i++)
			{
				int expected = samples[i] * 255 / top;
				int r1, g1, b1, a1, r2, g2, b2, a2;
				ASSERT_EQ(Image_ReadPixelRgba(&plain.Image, i % width, i / width, &r1, &g1, &b1, &a1), 0);
				ASSERT_EQ(Image_ReadPixelRgba(&throughLibpng.Image, i % width, i / width, &r2, &g2, &b2, &a2), 0);
				EXPECT_EQ(r1, expected) << i;
				EXPECT_EQ(r2, expected) << i;
				if (keyed)
				{
					EXPECT_EQ(a1, samples[i] == 0 ? 0 : 255) << i;
					EXPECT_EQ(a2, a1) << i;
				}
			}
		}
}

TEST(PngLibLoader, PaletteWithTransparency)
{
	LibPngSpec spec = Png(4, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x01, 0x23});
	spec.Palette = {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}, {40, 41, 42}};
	Loaded plain(Image_LoadPngLib, MakeLibPng(spec));
	ASSERT_EQ(plain.Result, 0);
	EXPECT_EQ(plain.Bytes(), std::vector<uint8_t>({0, 1, 2, 3}));
	EXPECT_EQ(plain.Image.Color.BytesPerPixel, 1);
	EXPECT_EQ(plain.Image.Color.AMask, 0u);
	EXPECT_EQ(Image_LoadPixelValue((const uint8_t *)&plain.Image.Color.Palette[2], 4), 0x001E1F20u);

	spec.HasTrans = true;
	spec.TransAlpha = {0, 99};
	Loaded keyed(Image_LoadPngLib, MakeLibPng(spec));
	ASSERT_EQ(keyed.Result, 0);
	const ColorData &c = keyed.Image.Color;
	EXPECT_EQ(c.AMask, 0xFF000000u);
	EXPECT_EQ(c.AShift, 24);
	EXPECT_EQ(c.AWidth, 8);
	EXPECT_EQ(c.XMask, 0u);
	uint32_t entries[4];
	for (int i = 0; i < 4; i++)
		entries[i] = Image_LoadPixelValue((const uint8_t *)&c.Palette[i], 4);
	EXPECT_EQ(entries[0], 0x000A0B0Cu);
	EXPECT_EQ(entries[1], 0x63141516u);
	EXPECT_EQ(entries[2], 0xFF1E1F20u);
	EXPECT_EQ(entries[3], 0xFF28292Au);
}

TEST(PngLibLoader, ShortOrFailingDataIsRefused)
{
	std::vector<uint8_t> whole = MakeLibPng(Png(2, 2, 8, PNG_COLOR_TYPE_GRAY, {1, 2, 3, 4}));
	for (size_t size : {(size_t)8, (size_t)20, whole.size() - 20})
	{
		std::vector<uint8_t> cut(whole.begin(), whole.begin() + size);
		Loaded png(Image_LoadPngLib, cut);
		EXPECT_EQ(png.Result, -1) << size;
		EXPECT_EQ(png.Image.Pixels, nullptr);
	}
	// Reads that fail although the stream says the bytes are there.
	Loaded failing(Image_LoadPngLib, whole, 0, whole.size() - 20); // 8 go to the format check
	EXPECT_EQ(failing.Result, -1);
	EXPECT_EQ(failing.Image.Pixels, nullptr);

	std::vector<uint8_t> other = whole;
	other[1] = 'Q';
	EXPECT_EQ(Loaded(Image_LoadPngLib, other).Result, -1);
}

// ---------------------------------------------------------------------------
// TIFF

TEST(TiffLoader, BothByteOrdersAndStrips)
{
	const int width = 3, height = 10;
	std::vector<uint8_t> rgba = TiffPixels(width, height);
	// Rows per strip 0: no such tag. libtiff cuts a single uncompressed
	// strip into strips of its own, but leaves a compressed one whole.
	for (bool bigEndian : {false, true})
		for (bool packBits : {false, true})
			for (uint32_t rowsPerStrip : {4u, 1u, 10u, 0u, 1000u})
			{
				SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + (packBits ? " PackBits" : "") +
					" rows per strip " + std::to_string(rowsPerStrip));
				Loaded tiff(Image_LoadTiff, MakeTiff(bigEndian, width, height, rowsPerStrip, rgba, packBits));
				ASSERT_EQ(tiff.Result, 0);
				EXPECT_EQ(tiff.Image.Width, width);
				EXPECT_EQ(tiff.Image.Height, height);
				EXPECT_EQ(tiff.Image.Pitch, width * 4);
				ColorData argb = {};
				Color_DefineArgb8(&argb);
				EXPECT_EQ(memcmp(&tiff.Image.Color, &argb, sizeof(argb)), 0);
				for (int y = 0; y < height; y++)
					for (int x = 0; x < width; x++)
					{
						const uint8_t *p = &rgba[(y * width + x) * 4];
						ASSERT_EQ(tiff.Argb(x, y), (uint32_t)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2])
							<< x << "," << y;
					}
			}
}

TEST(TiffLoader, TiledAndJpegCompressedFiles)
{
	// Tiled files are read tile by tile, edge tiles cut to the picture;
	// JPEG-compressed ones (the form of scans: YCbCr sampled 2 x 2, in
	// strips or tiles) decode through libtiff's JPEG codec.
	EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_JPEG), 1);
	EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_OJPEG), 1) << "old-style JPEG, compression 6";
	const int width = 40, height = 36;
	std::vector<uint8_t> smooth;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			smooth.insert(smooth.end(), {(uint8_t)(40 + x * 4), (uint8_t)(30 + y * 5), 128, 255});
	struct Case
	{
		const char *Name;
		int Compression;
		uint32_t Tile, RowsPerStrip;
		const std::vector<uint8_t> *Pixels;
		int Tolerance;
	};
	std::vector<uint8_t> exact = TiffPixels(width, height);
	const Case cases[] = {
		{"tiles", TiffNoCompression, 16, 0, &exact, 0},
		{"PackBits tiles", TiffPackBits, 32, 0, &exact, 0},
		{"JPEG strips", TiffJpeg, 0, 16, &smooth, 6},
		{"JPEG tiles", TiffJpeg, 16, 0, &smooth, 6},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		TiffSpec spec;
		spec.Width = width;
		spec.Height = height;
		spec.TileWidth = spec.TileHeight = c.Tile;
		spec.RowsPerStrip = c.RowsPerStrip;
		spec.Compression = c.Compression;
		spec.Rgba = *c.Pixels;
		Loaded tiff(Image_LoadTiff, MakeTiff(spec));
		ASSERT_EQ(tiff.Result, 0);
		EXPECT_EQ(tiff.Image.Width, width);
		EXPECT_EQ(tiff.Image.Height, height);
		EXPECT_EQ(tiff.Image.Pitch, width * 4);
		int worst = 0;
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
			{
				const uint8_t *want = &(*c.Pixels)[(y * width + x) * 4];
				const uint8_t *got = tiff.Pixel(x, y, 4);
				for (int k = 0; k < 3; k++)
					worst = std::max(worst, abs(got[2 - k] - want[k]));
				ASSERT_EQ(got[3], want[3]) << x << "," << y;
			}
		EXPECT_LE(worst, c.Tolerance);
		Loaded header(Image_LoadTiff, MakeTiff(spec), 1);
		EXPECT_EQ(header.Result, 0);
		EXPECT_EQ(header.Image.Pixels, nullptr);
	}
}

TEST(TiffLoader, HeaderOnlyAndRefusals)
{
	std::vector<uint8_t> good = MakeTiff(false, 3, 10, 4, TiffPixels(3, 10));
	Loaded header(Image_LoadTiff, good, 1);
	EXPECT_EQ(header.Result, 0);
	EXPECT_EQ(header.Image.Width, 3);
	EXPECT_EQ(header.Image.Height, 10);
	EXPECT_EQ(header.Image.Pitch, 12);
	EXPECT_EQ(header.Image.Pixels, nullptr);

	std::vector<uint8_t> im = good;
	im[1] = 'M';
	std::vector<uint8_t> cut(good.begin(), good.begin() + 60); // the pixels end early; no directory
	std::vector<uint8_t> lost = good;
	lost.resize(good.size() - 12 * 5); // the directory is cut short
	// Sizes whose byte counts overflow, with and without a strip size.
	std::vector<uint8_t> huge = MakeTiff(false, 0x10000, 0x10000, 0, TiffPixels(1, 1));
	std::vector<uint8_t> hugeStrips = MakeTiff(true, 0x40000000, 2, 1, TiffPixels(1, 1));
	const std::vector<uint8_t> cases[] = {{}, {'I'}, {'I', 'M', 42, 0}, im, cut, lost, huge, hugeStrips};
	for (auto &bytes : cases)
	{
		Loaded tiff(Image_LoadTiff, bytes);
		EXPECT_EQ(tiff.Result, -1) << bytes.size() << " bytes";
		EXPECT_EQ(tiff.Image.Pixels, nullptr);
	}
}

// ---------------------------------------------------------------------------
// In the loader dispatch

TEST(LibLoaders, TakenByTheDispatchInTheirPlaces)
{
	// Each picture reaches its loader: a JPEG (ahead of every other), an
	// interlaced PNG with a colour key (which the library's own PNG decoder
	// leaves to libpng) and a big-endian TIFF. The layouts are these
	// loaders' own, not those of the platform decoder behind them.
	LibPngSpec keyed = Png(9, 9, 8, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(81, 7));
	keyed.Interlace = PNG_INTERLACE_ADAM7;
	keyed.HasTrans = true;
	keyed.TransColor.gray = 7;
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
		int (*Define)(ColorData *);
		int Pitch;
		uint32_t FirstPixel, Tolerance;
	} cases[] = {
		{"jpeg", MakeJpeg(3, 2, JCS_GRAYSCALE, Solid(3, 2, {0x80})), Color_DefineGray8, 3, 0x80, 2},
		{"png", MakeLibPng(keyed), Color_DefineArgb8, 36, 0x00070707, 0},
		{"tiff", MakeTiff(true, 3, 10, 4, TiffPixels(3, 10)), Color_DefineArgb8, 12, 0x80000026, 0},
	};
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		TestStream stream(t.Bytes);
		BaseImageRecord image = {};
		ASSERT_EQ(Image_LoadWithLoaders(&params, &stream.Source, &image), 0);
		ColorData expected = {};
		t.Define(&expected);
		EXPECT_EQ(memcmp(&image.Color, &expected, sizeof(expected)), 0);
		EXPECT_EQ(image.Pitch, t.Pitch);
		uint32_t first = Image_LoadPixelValue((const uint8_t *)image.Pixels, image.Color.BytesPerPixel);
		EXPECT_LE(first > t.FirstPixel ? first - t.FirstPixel : t.FirstPixel - first, t.Tolerance)
			<< std::hex << first;
		Image_Release(&image);
	}
}
