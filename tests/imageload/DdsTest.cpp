// The DDS loader (block formats with mips and cube faces, the format table,
// uncompressed chains, header sizes) and the DXT1-DXT5 block decoding with
// its worked values.

#include "LoadTestUtil.h"

namespace
{

uint16_t Rgb565(int r5, int g6, int b5)
{
	return (uint16_t)(r5 << 11 | g6 << 5 | b5);
}

// An endpoint as the decoder expands it, 0xAARRGGBB with alpha 255.
uint32_t Expand(uint16_t c)
{
	return Color_PackArgb8((c >> 11) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31, 255);
}

Bytes ColorPart(uint16_t c0, uint16_t c1, const int (&indices)[16])
{
	Bytes b;
	Put16(b, c0);
	Put16(b, c1);
	uint32_t bits = 0;
	for (int i = 0; i < 16; i++)
		bits |= (uint32_t)indices[i] << (2 * i);
	Put32(b, bits);
	return b;
}

Bytes ExplicitAlpha(const int (&alpha4)[16])
{
	uint64_t bits = 0;
	for (int i = 0; i < 16; i++)
		bits |= (uint64_t)alpha4[i] << (4 * i);
	Bytes b;
	Put32(b, (uint32_t)bits);
	Put32(b, (uint32_t)(bits >> 32));
	return b;
}

Bytes InterpolatedAlpha(int a0, int a1, const int (&indices)[16])
{
	uint64_t bits = 0;
	for (int i = 0; i < 16; i++)
		bits |= (uint64_t)indices[i] << (3 * i);
	Bytes b = {(uint8_t)a0, (uint8_t)a1};
	for (int i = 0; i < 6; i++)
		b.push_back((uint8_t)(bits >> (8 * i)));
	return b;
}

const int Ramp[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
const int Zeros[16] = {};
const int Steps[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};

DdsSpec BlockSpec(const char *fourCC, uint32_t width, uint32_t height, const Bytes &data)
{
	DdsSpec spec;
	spec.FourCC = FourCCOf(fourCC);
	spec.Width = width;
	spec.Height = height;
	spec.Data = data;
	return spec;
}

// Loads one 4 x 4 block of the given kind and decodes it.
void DecodeOneBlock(const char *fourCC, const Bytes &block, Image &image)
{
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(BlockSpec(fourCC, 4, 4, block)), image), 0);
	ASSERT_EQ(Image_DecodeBlockCompressed(image.get(), 1), 0);
	ASSERT_EQ(image->Pitch, 16);
}

Bytes Repeat(const Bytes &block, int count)
{
	Bytes b;
	for (int i = 0; i < count; i++)
		Append(b, block);
	return b;
}

// wa parts of a and wb parts of b over d, per channel, with the given alpha.
uint32_t Mix(uint32_t a, uint32_t b, int wa, int wb, int d, int alpha)
{
	int r = (int)(((a >> 16) & 255) * wa + ((b >> 16) & 255) * wb) / d;
	int g = (int)(((a >> 8) & 255) * wa + ((b >> 8) & 255) * wb) / d;
	int bl = (int)((a & 255) * wa + (b & 255) * wb) / d;
	return Color_PackArgb8(r, g, bl, alpha);
}

} // namespace

TEST(BlockDecode, Dxt1FourAndThreeColourRules)
{
	// c0 > c1: two interpolated colours.
	uint16_t c0 = Rgb565(31, 40, 3), c1 = Rgb565(2, 10, 20);
	Image image;
	DecodeOneBlock("DXT1", ColorPart(c0, c1, Ramp), image);
	uint32_t e0 = Expand(c0), e1 = Expand(c1);
	EXPECT_EQ(image.Get32(0, 0), e0);
	EXPECT_EQ(image.Get32(1, 1), e1);
	EXPECT_EQ(image.Get32(2, 2), Mix(e0, e1, 2, 1, 3, 255));
	EXPECT_EQ(image.Get32(3, 3), Mix(e0, e1, 1, 2, 3, 255));
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image->Color.FormatKind, 0);

	// c0 <= c1: the midpoint, then the same colour transparent.
	DecodeOneBlock("DXT1", ColorPart(c1, c0, Ramp), image);
	EXPECT_EQ(image.Get32(2, 0), Mix(e1, e0, 1, 1, 2, 255));
	EXPECT_EQ(image.Get32(3, 0), Mix(e1, e0, 1, 1, 2, 0));

	// c0 == c1: index 2 is that colour opaque, index 3 the same colour with alpha 0.
	DecodeOneBlock("DXT1", ColorPart(c0, c0, Ramp), image);
	EXPECT_EQ(image.Get32(2, 1), e0);
	EXPECT_EQ(image.Get32(3, 1), e0 & 0xFFFFFF);
}

TEST(BlockDecode, AlphaStepsOfDxt3AndDxt5)
{
	// DXT3: the 4-bit value times 17; the colour part keeps four colours
	// whatever the order of its endpoints.
	int alpha4[16];
	for (int i = 0; i < 16; i++)
		alpha4[i] = i;
	uint16_t c0 = Rgb565(1, 2, 3), c1 = Rgb565(30, 60, 28);
	Bytes block = ExplicitAlpha(alpha4);
	Append(block, ColorPart(c0, c1, Ramp));
	Image image;
	DecodeOneBlock("DXT3", block, image);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(image.Get32(i % 4, i / 4) >> 24, (uint32_t)i * 17) << i;
	uint32_t e0 = Expand(c0), e1 = Expand(c1);
	EXPECT_EQ(image.Get32(3, 0), (Mix(e0, e1, 1, 2, 3, 0) | 51u << 24)) << "four colours although c0 < c1";

	// DXT5 with a0 = 0, a1 = 255: 51, 102, 153, 204, then 0 and 255.
	block = InterpolatedAlpha(0, 255, Steps);
	Append(block, ColorPart(c0, c1, Ramp));
	DecodeOneBlock("DXT5", block, image);
	const uint32_t fiveSteps[8] = {0, 255, 51, 102, 153, 204, 0, 255};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(image.Get32(i % 4, i / 4) >> 24, fiveSteps[i]) << i;

	// a0 > a1: six steps of sevenths.
	block = InterpolatedAlpha(200, 4, Steps);
	Append(block, ColorPart(c0, c1, Ramp));
	DecodeOneBlock("DXT5", block, image);
	for (int i = 2; i < 8; i++)
		EXPECT_EQ(image.Get32(i % 4, i / 4) >> 24, (uint32_t)(((8 - i) * 200 + (i - 1) * 4) / 7)) << i;
}

TEST(BlockDecode, PremultipliedDxt2AndDxt4)
{
	// Interpolated colour 2 of these endpoints is red 100, green 50, blue 0.
	uint16_t c0 = Rgb565(13, 13, 0), c1 = Rgb565(11, 12, 0);
	int alpha4[16] = {8, 0, 1, 15};
	int indices[16] = {2, 2, 0, 2};
	Bytes block = ExplicitAlpha(alpha4);
	Append(block, ColorPart(c0, c1, indices));
	Image image;
	DecodeOneBlock("DXT2", block, image);
	// Alpha 136: 100 * 255 / 136 = 187, 50 * 255 / 136 = 93.
	EXPECT_EQ(image.Get32(0, 0), Color_PackArgb8(187, 93, 0, 136));
	EXPECT_EQ(image.Get32(1, 0), 0u) << "alpha 0 clears the colour";
	// Alpha 17: 106 * 255 / 17 = 1590 keeps its low byte, 54.
	EXPECT_EQ(image.Get32(2, 0), Color_PackArgb8(1590 & 255, 52 * 255 / 17 & 255, 0, 17));
	EXPECT_EQ(image.Get32(3, 0), Color_PackArgb8(100 * 255 / 255, 50, 0, 255));

	// DXT4: clamped to 255, and alpha 0 keeps the colour.
	int alphaIndex[16] = {0, 6, 0, 0};
	int colorIndex[16] = {0, 0, 1, 0};
	uint16_t bright = Rgb565(25, 0, 0), dark = Rgb565(6, 0, 0);
	block = InterpolatedAlpha(100, 40, alphaIndex);
	Append(block, ColorPart(bright, dark, colorIndex));
	DecodeOneBlock("DXT4", block, image);
	EXPECT_EQ(image.Get32(0, 0), Color_PackArgb8(255, 0, 0, 100));
	EXPECT_EQ(image.Get32(2, 0), Color_PackArgb8(49 * 255 / 100, 0, 0, 100));
	// a0 > a1 gives no 0 among the steps, so the alpha-0 case comes from a0 = a1 = 0.
	block = InterpolatedAlpha(0, 0, alphaIndex);
	Append(block, ColorPart(bright, dark, colorIndex));
	DecodeOneBlock("DXT4", block, image);
	EXPECT_EQ(image.Get32(0, 0), Color_PackArgb8(205, 0, 0, 0));
}

TEST(DdsLoad, BlockSizesMipsAndEdgeBlocks)
{
	// 5 x 3 DXT1 without mips: 2 x 1 blocks, 16 bytes; decoded pitch 32 and
	// 4 rows while the size stays 5 x 3.
	Bytes two = ColorPart(Rgb565(31, 0, 0), Rgb565(31, 0, 0), Zeros);
	Append(two, ColorPart(Rgb565(0, 0, 31), Rgb565(0, 0, 31), Zeros));
	DdsSpec spec = BlockSpec("DXT1", 5, 3, two);
	spec.FourthMagicByte = 'X';
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0) << "the fourth magic byte is not compared";
	EXPECT_EQ(image->Color.FormatKind, 1);
	EXPECT_EQ(image->Color.BitsPerPixel, 4);
	EXPECT_EQ(image->Color.BytesPerPixel, 4);
	EXPECT_EQ(image->Pitch, 0);
	ASSERT_EQ(Image_DecodeBlockCompressed(image.get(), 1), 0);
	EXPECT_EQ(image->Pitch, 32);
	EXPECT_EQ(image->Width, 5);
	EXPECT_EQ(image->Height, 3);
	EXPECT_EQ(image.Get32(3, 3), 0xFFFF0000u);
	EXPECT_EQ(image.Get32(7, 3), 0xFF0000FFu) << "the edge block is decoded whole";

	// 9 x 9 DXT5 with 2 levels: 3 x 3 + 2 x 2 blocks of 16 bytes.
	spec = BlockSpec("DXT5", 9, 9, Bytes(208, 0x11));
	SetMipCount(spec, 2);
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->LevelCount, 2);
	spec.Data.pop_back();
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1) << "one byte short";
	spec.Caps = 0x1000;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0) << "without the caps the count is ignored";
	EXPECT_EQ(image->LevelCount, 0);

	// DX10 with DXGI format 98 stays BC7; decoding refuses it unchanged.
	spec = BlockSpec("DX10", 4, 4, Bytes(16, 0x22));
	spec.Dx10 = true;
	spec.DxgiFormat = 98;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.FormatKind, 6);
	void *pixels = image->Pixels;
	EXPECT_EQ(Image_DecodeBlockCompressed(image.get(), 1), -1);
	EXPECT_EQ(image->Pixels, pixels);
	EXPECT_EQ(image->Color.FormatKind, 6);
	spec.DxgiFormat = 99;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.FormatKind, 7);
	spec.DxgiFormat = 71;
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1) << "no block kind and no RGB flag";

	// Only the five DXT codes name block kinds; a code whose last byte alone
	// is in range is none of them.
	for (const char *code : {"DXT0", "DXT6", "AXT3", "DXU2", "dxt1"})
	{
		spec = BlockSpec(code, 4, 4, Bytes(16, 0x22));
		EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1) << code;
	}
	// A mip count the caps do not enable is not read, however large.
	spec = BlockSpec("DXT3", 4, 4, Bytes(16, 0x22));
	spec.MipCount = 0xFFFFFFFF;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.FormatKind, 3);
}

TEST(DdsLoad, CubeFacesDecodeFromTheirOwnOffsets)
{
	// Six DXT1 faces of 8 x 8 with two levels; each face a colour of its own.
	const uint16_t faceColors[6] = {Rgb565(31, 0, 0), Rgb565(0, 63, 0), Rgb565(0, 0, 31), Rgb565(31, 63, 0),
		Rgb565(0, 63, 31), Rgb565(31, 0, 31)};
	Bytes data;
	for (uint16_t c : faceColors)
	{
		Append(data, Repeat(ColorPart(c, c, Zeros), 4)); // level 0: 2 x 2 blocks
		Append(data, ColorPart(0, 0, Zeros));             // level 1: 1 block
	}
	DdsSpec spec = BlockSpec("DXT1", 8, 8, data);
	SetMipCount(spec, 2);
	spec.Caps2 = 0x200 | 0xFC00;
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->CubeFaces, 6);
	ASSERT_EQ(Image_DecodeBlockCompressed(image.get(), 1), 0);
	for (int face = 0; face < 6; face++)
		for (int y : {0, 7})
			EXPECT_EQ(image.Get32(y, face * 8 + y), Expand(faceColors[face])) << "face " << face;

	// Five face bits make a single face.
	spec.Caps2 = 0x200 | 0x7C00;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->CubeFaces, 0);
}

TEST(DdsLoad, FormatTableAndUncompressedRgb)
{
	// D3DFMT 113 with the FourCC flag alone: four half floats.
	DdsSpec spec;
	spec.FourCC = 113;
	spec.Width = 2;
	spec.Height = 1;
	spec.Data = Bytes(16, 0x3C);
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.ChannelCount, 4);
	EXPECT_EQ(image->Color.BitsPerChannel, 16);
	EXPECT_EQ(image->Color.FloatFlag, 1);
	EXPECT_EQ(image->Color.BytesPerPixel, 8);
	EXPECT_EQ(image->Pitch, 16);
	spec.FourCC = 23; // R5G6B5 from the table
	spec.Data = Bytes(4, 0);
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.GMask, 0x7E0u);
	EXPECT_EQ(image->Color.BytesPerPixel, 2);

	// Masks with flags 0x41 give the ARGB8 layout; flags 0x1 alone fail.
	spec = DdsSpec();
	SetArgbMasks(spec);
	spec.Width = spec.Height = 2;
	spec.Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image->Color.RShift, 16);
	EXPECT_EQ(image->Pitch, 8);
	EXPECT_EQ(image.Get32(1, 1), 0x100F0E0Du);
	spec.PixelFormatFlags = 0x1;
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1);

	// The channel forms of 8-bit R and 16-bit R8G8 masks.
	spec.PixelFormatFlags = 0x40;
	spec.BitCount = 16;
	spec.Masks[0] = 0xFF00;
	spec.Masks[1] = 0xFF;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Color.ChannelCount, 2);
	EXPECT_EQ(image->Color.BitsPerChannel, 8);

	// A pitch shorter than a row would send every reader past the memory.
	spec = DdsSpec();
	spec.PixelFormatFlags = 0x40;
	spec.BitCount = 32;
	spec.Flags |= 0x8;
	spec.Pitch = 4;
	spec.Width = spec.Height = 2;
	spec.Data = Bytes(16, 0);
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1);
	spec.Pitch = 12;
	spec.Data = Bytes(24, 0);
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->Pitch, 12);
}

TEST(DdsLoad, UncompressedMipChainsStayInsideTheirMemory)
{
	// 8 x 2 pixels with four levels: the levels take 64, 16, 8 and 4 bytes,
	// more than the quarter-per-level sum of 64 + 16 + 4 + 1. Every level
	// is kept, each holding its own level number.
	DdsSpec spec;
	SetArgbMasks(spec);
	spec.Width = 8;
	spec.Height = 2;
	SetMipCount(spec, 4);
	const int levelPixels[4] = {16, 4, 2, 1};
	for (int level = 0; level < 4; level++)
		spec.Data.insert(spec.Data.end(), (size_t)levelPixels[level] * 4, (uint8_t)(level + 1));
	Image image;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->LevelCount, 4);
	const uint8_t *p = (const uint8_t *)image->Pixels;
	EXPECT_EQ(p[63], 1);
	EXPECT_EQ(p[64 + 15], 2);
	EXPECT_EQ(p[80 + 7], 3);
	EXPECT_EQ(p[88 + 3], 4);

	// A count far beyond the data keeps the levels that are there.
	spec.MipCount = 1000;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	EXPECT_EQ(image->LevelCount, 4);
	spec.Data.resize(60);
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1) << "the first level is incomplete";

	// A stated pitch sizes the memory of the chain: a 1 x 1 picture of four
	// bytes a level cannot ask for 1.9 GB through it.
	spec.Width = spec.Height = 1;
	spec.MipCount = 2;
	spec.Flags |= 0x8;
	spec.Pitch = 0x5FFFFFFF;
	spec.Data = Bytes(8, 1);
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1);
	spec.Pitch = 8;
	spec.Data = Bytes(12, 1);
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0) << "a first level of one padded row is there";
	EXPECT_EQ(image->Pitch, 8);
}

TEST(DdsLoad, HeaderSizesOtherThan124)
{
	Bytes block = ColorPart(Rgb565(31, 0, 0), Rgb565(31, 0, 0), Zeros);
	Image image;
	// A longer header is passed over: the data follows it.
	DdsSpec spec = BlockSpec("DXT1", 4, 4, block);
	spec.HeaderSize = 300;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), 0);
	ASSERT_EQ(Image_DecodeBlockCompressed(image.get(), 1), 0);
	EXPECT_EQ(image.Get32(0, 0), 0xFFFF0000u);
	// A header that ends inside the pixel format has no FourCC: refused.
	spec.HeaderSize = 80;
	EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1);
	for (uint32_t size : {0u, 3u, 4u, 0xFFFFFFF0u})
	{
		spec.HeaderSize = size;
		EXPECT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image), -1) << size;
	}
	// Header only: the format and size, no pixels.
	spec.HeaderSize = 124;
	ASSERT_EQ(LoadWith(Image_LoadDds, WriteDds(spec), image, 1), 0);
	EXPECT_EQ(image->Pixels, nullptr);
	EXPECT_EQ(image->Width, 4);
	EXPECT_EQ(image->Color.FormatKind, 1);
	EXPECT_EQ(Image_DecodeBlockCompressed(image.get(), 1), -1) << "no blocks to decode";
}
