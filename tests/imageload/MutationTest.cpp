// Damaged pictures: thousands of mutations (deterministic) of valid BMP,
// TGA, DDS, PNG, JPEG, TIFF, raw BGRA and ZBIM files go through every
// built-in loader (the library's own and those over libjpeg, libpng and
// libtiff), from memory guarded on one side or the other. Each load decodes
// or fails cleanly; a decoded record never describes more than its pixel
// memory holds, and its readers (the converting blitter into ARGB8, the
// pixel read) stay inside a guarded copy of exactly that memory; the heaps
// stay intact.

#include "LibPictureWriter.h"
#include "LoadTestUtil.h"

#include "ZqTestRandom.h"

#include <tiffio.h>

namespace
{

// Damages a copy of the file in one of several ways, mostly in its first
// bytes, where the headers are.
Bytes Mutate(const Bytes &file, TestRandom &random)
{
	Bytes b = file;
	int kind = (int)random.Below(6);
	auto position = [&]() {
		uint32_t span = random.Below(10) < 7 && b.size() > 128 ? 128 : (uint32_t)b.size();
		return (size_t)random.Below(span);
	};
	static const uint32_t Interesting[] = {0, 1, 2, 3, 4, 7, 8, 16, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000,
		0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x40000000};
	int count = 1 + (int)random.Below(4);
	switch (kind)
	{
	case 0:
		for (int i = 0; i < count && !b.empty(); i++)
			b[position()] ^= (uint8_t)(1 << random.Below(8));
		break;
	case 1:
		for (int i = 0; i < count && !b.empty(); i++)
			b[position()] = (uint8_t)(random.Below(2) ? random.Next() : Interesting[random.Below(11)]);
		break;
	case 2:
		if (b.size() >= 4)
		{
			size_t at = position();
			if (at + 4 > b.size())
				at = b.size() - 4;
			uint32_t v = Interesting[random.Below(sizeof(Interesting) / sizeof(Interesting[0]))];
			if (random.Below(3) == 0)
				v = (uint32_t)b.size() + random.Below(64) - 32;
			Set32(b, at, v);
		}
		break;
	case 3:
		b.resize(random.Below((uint32_t)b.size() + 1));
		break;
	case 4:
		for (int i = 0, n = (int)random.Below(64); i < n; i++)
			b.push_back((uint8_t)random.Next());
		break;
	default:
		// Two damages at once.
		b = Mutate(Mutate(file, random), random);
		break;
	}
	return b;
}

// The bytes a reader of the record may touch, and whether they lie inside
// the record's pixel memory.
bool RecordFitsItsMemory(const BaseImageRecord &image, std::string *why)
{
	if (image.Pixels == NULL)
		return true;
	uint64_t have = GetAllocSize(image.Pixels, 0);
	const ColorData &c = image.Color;
	uint64_t faces = image.CubeFaces != 0 ? 6 : 1, need;
	if (c.FormatKind != 0)
		need = Image_BlockFaceSize(image.Width, image.Height, image.LevelCount, Image_BlockSize(c.FormatKind)) * faces;
	else if (image.Width <= 0 || image.Height <= 0)
		need = 0;
	else
		need = (uint64_t)image.Pitch * (image.Height - 1) + (uint64_t)image.Width * c.BytesPerPixel;
	if ((c.FormatKind == 0 && (image.Width < 0 || image.Height < 0 || image.Pitch < 0 ||
							   (uint64_t)image.Pitch < (uint64_t)image.Width * c.BytesPerPixel)) ||
		need > have)
	{
		*why = "record " + std::to_string(image.Width) + " x " + std::to_string(image.Height) + " pitch " +
			std::to_string(image.Pitch) + " kind " + std::to_string(c.FormatKind) + " needs " + std::to_string(need) +
			" of " + std::to_string(have);
		return false;
	}
	return true;
}

// Run-length BMPs may rightly be huge pictures of a few bytes (the rest of
// the picture stays 0); damage that makes one claim more than 16 M pixels
// would only spend the run's time clearing memory, so it is drawn again.
bool HugeRunLengthBmp(const Bytes &file)
{
	if (file.size() < 34 || file[0] != 'B' || file[1] != 'M' || (file[30] != 1 && file[30] != 2))
		return false;
	int64_t width = (int32_t)(file[18] | file[19] << 8 | file[20] << 16 | (uint32_t)file[21] << 24);
	int64_t height = (int32_t)(file[22] | file[23] << 8 | file[24] << 16 | (uint32_t)file[25] << 24);
	return width * (height < 0 ? -height : height) > (1 << 24);
}

// The bytes of a plain record's pixels that its readers may touch.
uint64_t PixelBytes(const BaseImageRecord &image)
{
	if (image.Width <= 0 || image.Height <= 0)
		return 0;
	return (uint64_t)image.Pitch * (image.Height - 1) + (uint64_t)image.Width * image.Color.BytesPerPixel;
}

// Reads a decoded plain record as its users do, from a copy of exactly the
// bytes it describes placed against an inaccessible page: the converting
// blitter (its shortcuts and its general per-pixel path) into ARGB8, and
// the pixel read. A format that reads wider pixels than it says faults.
void ReadThroughGuards(const BaseImageRecord &image, GuardedBuffer::Side side)
{
	uint64_t bytes = PixelBytes(image);
	if (image.Pixels == NULL || image.Color.FormatKind != 0 || bytes == 0 || bytes > (64u << 20) ||
		(uint64_t)image.Width * image.Height > (4u << 20))
		return;
	GuardedBuffer pixels((size_t)bytes, image.Pixels, side);
	GuardedBuffer argb((size_t)image.Width * image.Height * 4, nullptr, side);
	ColorData target;
	Color_DefineArgb8(&target);
	RECT whole = {0, 0, image.Width, image.Height};
	Image_ConvertBlit(argb.Data(), image.Width * 4, &target, pixels.Data(), image.Pitch, &image.Color, NULL, 0, NULL,
		0, 0, &whole, 0, 0, 0, 0, 0, 0, 0, 0);
	Image_ConvertBlitGeneral(argb.Data(), image.Width * 4, &target, pixels.Data(), image.Pitch, &image.Color, NULL, 0,
		NULL, 0, 0, &whole, 0, 0, 0, 0, 0, 0, 0, 0);
	BaseImageRecord view = image;
	view.Pixels = pixels.Data();
	int r, g, b, a;
	for (int y : {0, image.Height - 1})
		for (int x : {0, image.Width - 1})
			Image_ReadPixelRgba(&view, x, y, &r, &g, &b, &a);
}

struct LoaderEntry
{
	const char *Name;
	ImageLoaderFunc Loader;
};

const LoaderEntry Loaders[] = {{"BMP", Image_LoadBmp}, {"JPEG", Image_LoadJpeg}, {"PNG", Image_LoadPng},
	{"PNGLIB", Image_LoadPngLib}, {"TGA", Image_LoadTga}, {"DDS", Image_LoadDds}, {"TIFF", Image_LoadTiff},
	{"BGRA", Image_LoadRawBgra}, {"ZBIM", Image_LoadDump}};

struct Seeds
{
	// The loaders that decode the undamaged files; the first is the one
	// whose outcomes on the damaged files are counted.
	std::vector<std::string> TakenBy;
	std::vector<Bytes> Files;
};

Bytes Rows(size_t count, uint32_t seed)
{
	return RandomBytes(count, seed);
}

std::vector<Seeds> MakeSeeds()
{
	std::vector<Seeds> all;

	Seeds bmp = {{"BMP"}, {}};
	BmpSpec spec;
	spec.Width = 7;
	spec.Height = 5;
	spec.BitCount = 8;
	spec.Compression = 1;
	spec.Palette = std::vector<uint32_t>(256, 0x123456);
	spec.Pixels = {3, 1, 0, 4, 9, 8, 7, 6, 0, 0, 2, 5, 0, 2, 1, 1, 0, 3, 4, 5, 6, 0, 0, 1};
	bmp.Files.push_back(WriteBmp(spec));
	spec.BitCount = 4;
	spec.Compression = 2;
	spec.Palette.resize(16);
	spec.Pixels = {3, 0x12, 0, 4, 0x98, 0x76, 0, 0, 0, 2, 5, 1, 0, 3, 0x45, 0x60, 0, 1};
	bmp.Files.push_back(WriteBmp(spec));
	for (int bits : {1, 4, 24, 32, 16})
	{
		spec.BitCount = bits;
		spec.Compression = bits == 16 ? 3 : 0;
		spec.Masks[0] = 0xF800, spec.Masks[1] = 0x7E0, spec.Masks[2] = 0x1F;
		spec.Palette.resize(bits <= 8 ? (size_t)1 << bits : 0);
		spec.Height = bits == 24 ? -5 : 5;
		spec.Pixels = Rows((size_t)BmpSourcePitch(7, bits) * 5, (uint32_t)bits);
		bmp.Files.push_back(WriteBmp(spec));
	}
	all.push_back(bmp);

	Seeds tga = {{"TGA"}, {}};
	TgaSpec t;
	t.Width = 5;
	t.Height = 3;
	t.Data = Rows(45, 1);
	tga.Files.push_back(WriteTga(t));
	t.ImageType = 10;
	t.Depth = 32;
	t.Descriptor = 0x10;
	t.Data = {0x82, 1, 2, 3, 4, 0x03, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 0x87, 9, 9, 9, 9};
	t.Footer = true;
	tga.Files.push_back(WriteTga(t));
	t.ImageType = 9;
	t.MapEntrySize = 16;
	t.MapFirst = 2;
	t.Map = Rows(8, 2);
	t.Data = {0x84, 2, 0x02, 3, 4, 5, 0x86, 3};
	tga.Files.push_back(WriteTga(t));
	t.ImageType = 1;
	t.Footer = false;
	t.Data = {2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4};
	tga.Files.push_back(WriteTga(t));
	all.push_back(tga);

	Seeds dds = {{"DDS"}, {}};
	DdsSpec d;
	d.FourCC = FourCCOf("DXT1");
	d.Width = d.Height = 8;
	SetMipCount(d, 2);
	d.Caps2 = 0x200 | 0xFC00;
	d.Data = Rows(6 * 40, 3);
	dds.Files.push_back(WriteDds(d));
	d.FourCC = FourCCOf("DXT5");
	d.Caps2 = 0;
	d.Width = d.Height = 9;
	d.Data = Rows(208, 4);
	dds.Files.push_back(WriteDds(d));
	SetArgbMasks(d);
	d.Width = 8;
	d.Height = 2;
	d.MipCount = 4;
	d.Data = Rows(92, 5);
	dds.Files.push_back(WriteDds(d));
	d = DdsSpec();
	d.FourCC = 113;
	d.Width = 3;
	d.Height = 2;
	d.Data = Rows(48, 6);
	dds.Files.push_back(WriteDds(d));
	d = DdsSpec();
	d.FourCC = FourCCOf("DX10");
	d.Dx10 = true;
	d.DxgiFormat = 98;
	d.Data = Rows(16, 7);
	dds.Files.push_back(WriteDds(d));
	all.push_back(dds);

	Seeds png = {{"PNG", "PNGLIB"}, {}};
	PngSpec p;
	p.Width = 11;
	p.Height = 6;
	p.ColorType = 3;
	p.Depth = 4;
	p.Raw = Rows(PngRowBytes(p) * 6, 8);
	p.Palette = Rows(48, 9);
	p.HasTransparency = true;
	p.Transparency = {1, 2, 3};
	png.Files.push_back(WritePng(p));
	p = PngSpec();
	p.Width = 5;
	p.Height = 4;
	p.ColorType = 6;
	p.Depth = 16;
	p.Raw = Rows(PngRowBytes(p) * 4, 10);
	p.IdatPiece = 20;
	png.Files.push_back(WritePng(p));
	p.ColorType = 0;
	p.Depth = 2;
	p.Raw = Rows(PngRowBytes(p) * 4, 11);
	p.HasTransparency = true;
	p.Transparency = {0, 2};
	png.Files.push_back(WritePng(p));
	p.ColorType = 2;
	p.Depth = 8;
	p.HasTransparency = false;
	p.Filter = PngFilterAdaptive;
	p.Raw = Rows(PngRowBytes(p) * 4, 12);
	png.Files.push_back(WritePng(p));
	all.push_back(png);

	Seeds bgra = {{"BGRA"}, {}};
	bgra.Files.push_back(WriteRawBgra(0x08080808, 3, 2, Rows(24, 13)));
	bgra.Files.push_back(WriteRawBgra(0x10101010, 3, 2, Rows(48, 14)));
	all.push_back(bgra);

	Seeds zbim = {{"ZBIM"}, {}};
	BaseImageRecord record;
	memset(&record, 0, sizeof(record));
	Color_DefineArgb8(&record.Color);
	record.Width = 3;
	record.Height = 2;
	record.Pitch = 12;
	zbim.Files.push_back(WriteDump(record, Rows(24, 15)));
	Color_DefinePal8(&record.Color, 0);
	record.Pitch = 4;
	zbim.Files.push_back(WriteDump(record, Rows(8, 16)));
	memset(&record.Color, 0, sizeof(record.Color));
	record.Color.FormatKind = 1;
	record.Width = record.Height = 8;
	record.LevelCount = 2;
	record.CubeFaces = 6;
	zbim.Files.push_back(WriteDump(record, Rows(240, 17)));
	// Channel forms: two bytes (a shortcut of the blitter), 16-bit
	// integers and floats (its wide reader).
	record.LevelCount = record.CubeFaces = 0;
	record.Width = 3;
	record.Height = 2;
	for (int form = 0; form < 3; form++)
	{
		Color_DefineFormat(&record.Color, 0, 0, 0, 0, 0, form == 0 ? 2 : 4, form == 0 ? 8 : form == 1 ? 16 : 32,
			form == 2);
		record.Pitch = 3 * record.Color.BytesPerPixel;
		zbim.Files.push_back(WriteDump(record, Rows((size_t)record.Pitch * 2, 18 + form)));
	}
	all.push_back(zbim);

	Seeds jpeg = {{"JPEG"}, {}};
	jpeg.Files.push_back(MakeJpeg(5, 3, JCS_RGB, Rows(45, 21)));
	jpeg.Files.push_back(MakeJpeg(9, 2, JCS_GRAYSCALE, Rows(18, 22)));
	jpeg.Files.push_back(MakeJpeg(3, 3, JCS_CMYK, Rows(36, 23)));
	all.push_back(jpeg);

	// Pictures the library's own decoder leaves to libpng: interlaced, and
	// low-depth grey with a key.
	Seeds libpng = {{"PNGLIB"}, {}};
	LibPngSpec l = {};
	l.Width = 7;
	l.Height = 5;
	l.BitDepth = 8;
	l.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
	l.Interlace = PNG_INTERLACE_ADAM7;
	l.Rows = Rows(7 * 4 * 5, 24);
	libpng.Files.push_back(MakeLibPng(l));
	l.BitDepth = 2;
	l.ColorType = PNG_COLOR_TYPE_GRAY;
	l.Rows = Rows(2 * 5, 25);
	l.HasTrans = true;
	l.TransColor.gray = 1;
	libpng.Files.push_back(MakeLibPng(l));
	l.BitDepth = 4;
	l.ColorType = PNG_COLOR_TYPE_PALETTE;
	l.Rows = Rows(4 * 5, 26);
	for (int i = 0; i < 16; i++)
		l.Palette.push_back({(uint8_t)(i * 16), (uint8_t)i, (uint8_t)(255 - i)});
	l.HasTrans = true;
	l.TransAlpha = {0, 128};
	libpng.Files.push_back(MakeLibPng(l));
	all.push_back(libpng);

	Seeds tiff = {{"TIFF"}, {}};
	TiffSpec t2;
	t2.Width = 5;
	t2.Height = 7;
	t2.RowsPerStrip = 3;
	t2.Rgba = Rows(5 * 7 * 4, 27);
	tiff.Files.push_back(MakeTiff(t2));
	t2.BigEndian = true;
	t2.Compression = TiffPackBits;
	tiff.Files.push_back(MakeTiff(t2));
	t2.BigEndian = false;
	t2.Compression = TiffNoCompression;
	t2.Width = 20;
	t2.Height = 18;
	t2.TileWidth = t2.TileHeight = 16;
	t2.Rgba = Rows(20 * 18 * 4, 28);
	tiff.Files.push_back(MakeTiff(t2));
	t2.Compression = TiffJpeg;
	tiff.Files.push_back(MakeTiff(t2));
	t2.TileWidth = t2.TileHeight = 0;
	t2.RowsPerStrip = 16;
	tiff.Files.push_back(MakeTiff(t2));
	all.push_back(tiff);
	return all;
}

bool Takes(const Seeds &seeds, const char *loader)
{
	for (const std::string &name : seeds.TakenBy)
		if (name == loader)
			return true;
	return false;
}

} // namespace

// One load of a damaged file through one loader: it decodes or fails
// cleanly, and what it decodes fits its memory and reads inside guards.
// Returns the loader's result; what is wrong fails the test.
int CheckedLoad(const LoaderEntry &entry, StreamSource *stream, int headerOnly, GuardedBuffer::Side side,
	const std::string &what)
{
	stream->Functions.Seek(stream->Data, 0, 0);
	Image image;
	int result = entry.Loader(stream, image.get(), headerOnly);
	if (result != 0)
	{
		EXPECT_EQ(image->Pixels, nullptr) << what << " through " << entry.Name;
		return result;
	}
	std::string why;
	if (!RecordFitsItsMemory(image.Record, &why))
	{
		ADD_FAILURE() << what << " through " << entry.Name << ": " << why;
		return result;
	}
	if (image->Color.FormatKind >= 1 && image->Color.FormatKind <= 5 && image->Pixels != NULL)
	{
		EXPECT_EQ(Image_DecodeBlockCompressed(image.get(), 1), 0)
			<< what << " through " << entry.Name << ": " << image->Width << " x " << image->Height;
		if (!RecordFitsItsMemory(image.Record, &why))
		{
			ADD_FAILURE() << what << " through " << entry.Name << ": " << why;
			return result;
		}
	}
	ReadThroughGuards(image.Record, side);
	return result;
}

// libtiff reports every damage it meets; the results say enough here.
struct QuietTiff
{
	TIFFErrorHandler Errors = TIFFSetErrorHandler(NULL);
	TIFFErrorHandler Warnings = TIFFSetWarningHandler(NULL);
	~QuietTiff()
	{
		TIFFSetErrorHandler(Errors);
		TIFFSetWarningHandler(Warnings);
	}
};

TEST(DamagedPictures, LoadOrFailCleanly)
{
	QuietTiff quiet;
	TestRandom random = {20240601};
	int total = 0;
	for (const Seeds &seeds : MakeSeeds())
	{
		const char *format = seeds.TakenBy[0].c_str();
		int decodedByOwnLoader = 0, refusedByOwnLoader = 0;
		for (const Bytes &seed : seeds.Files)
			for (const LoaderEntry &entry : Loaders)
			{
				Image image;
				ASSERT_EQ(LoadWith(entry.Loader, seed, image), Takes(seeds, entry.Name) ? 0 : -1)
					<< "the undamaged " << format << " seed through " << entry.Name;
				if (image->Pixels != NULL)
					ReadThroughGuards(image.Record, GuardedBuffer::GuardEnd);
			}
		for (int n = 0; n < 2500 && !HasFailure(); n++)
		{
			const Bytes &seed = seeds.Files[random.Below((uint32_t)seeds.Files.size())];
			Bytes file = Mutate(seed, random);
			while (HugeRunLengthBmp(file))
				file = Mutate(seed, random);
			GuardedBuffer::Side side = n % 2 ? GuardedBuffer::GuardFront : GuardedBuffer::GuardEnd;
			MemorySource source(file, side);
			std::string what = std::string(format) + " mutation " + std::to_string(n);
			for (const LoaderEntry &entry : Loaders)
				for (int headerOnly = 0; headerOnly < 2; headerOnly++)
				{
					int result = CheckedLoad(entry, &source.Stream, headerOnly, side, what);
					total++;
					if (headerOnly == 0 && strcmp(entry.Name, format) == 0)
						(result == 0 ? decodedByOwnLoader : refusedByOwnLoader)++;
				}
			if (n % 500 == 0)
			{
				ASSERT_EQ(Mem_Check(), 0);
			}
		}
		// The damage must leave both outcomes common enough to mean something.
		EXPECT_GT(decodedByOwnLoader, 100) << format;
		EXPECT_GT(refusedByOwnLoader, 100) << format;
	}
	EXPECT_EQ(Mem_Check(), 0);
	EXPECT_GT(total, 300000);
}

TEST(DamagedPictures, EveryHeaderByteSetToEdgeValues)
{
	// Where random damage rarely reaches: each of the first 80 bytes of
	// every seed set in turn to each small and edge value, through the
	// loaders that take the seed.
	QuietTiff quiet;
	static const uint8_t Values[] = {0, 1, 2, 3, 4, 8, 16, 0x7F, 0x80, 0xFF};
	for (const Seeds &seeds : MakeSeeds())
		for (size_t s = 0; s < seeds.Files.size() && !HasFailure(); s++)
			for (size_t at = 0; at < seeds.Files[s].size() && at < 80; at++)
				for (uint8_t value : Values)
				{
					Bytes file = seeds.Files[s];
					if (file[at] == value)
						continue;
					file[at] = value;
					if (HugeRunLengthBmp(file))
						continue;
					MemorySource source(file);
					std::string what = seeds.TakenBy[0] + " seed " + std::to_string(s) + " byte " +
						std::to_string(at) + " = " + std::to_string(value);
					for (const LoaderEntry &entry : Loaders)
						if (Takes(seeds, entry.Name))
							CheckedLoad(entry, &source.Stream, 0, GuardedBuffer::GuardEnd, what);
				}
	EXPECT_EQ(Mem_Check(), 0);
}
