// ZqImageDds.cpp
// The DirectDraw Surface loader and DXT1-DXT5 block decoding.

#include "ZqImageDds.h"

#include "ZqImageLoad.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// The DDS header after its size field: 120 bytes, little-endian.
struct DdsHeader
{
	uint32_t Flags;
	uint32_t Height;
	uint32_t Width;
	uint32_t PitchOrLinearSize;
	uint32_t Depth;
	uint32_t MipMapCount;
	uint32_t Reserved1[11];
	uint32_t PixelFormatSize;
	uint32_t PixelFormatFlags;
	uint32_t FourCC;
	uint32_t RgbBitCount;
	uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
	uint32_t Caps;
	uint32_t Caps2;
	uint32_t Caps3, Caps4, Reserved2;
};
static_assert(sizeof(DdsHeader) == 120, "the DDS header after its size field is 120 bytes");

const uint32_t HeaderPitchGiven = 0x8;
const uint32_t HeaderMipCountGiven = 0x20000;
const uint32_t PixelFormatFourCC = 0x4;
const uint32_t PixelFormatRgb = 0x40;
const uint32_t CapsComplex = 0x8;
const uint32_t CapsMipMap = 0x400000;
const uint32_t Caps2CubeMap = 0x200;
const uint32_t Caps2CubeAllFaces = 0xFC00;
const uint32_t DxgiBc7 = 98;
const uint32_t DxgiBc7Srgb = 99;

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
	return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}

const DdsFormatEntry DdsFormats[] = {
	{20, 0, 0, 24, 0, 0xFF0000, 0xFF00, 0xFF, 0},
	{21, 0, 0, 32, 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
	{22, 0, 0, 32, 0, 0xFF0000, 0xFF00, 0xFF, 0},
	{23, 0, 0, 16, 0, 0xF800, 0x7E0, 0x1F, 0},
	{24, 0, 0, 16, 0, 0x7C00, 0x3E0, 0x1F, 0},
	{25, 0, 0, 16, 0, 0x7C00, 0x3E0, 0x1F, 0x8000},
	{26, 0, 0, 16, 0, 0xF00, 0xF0, 0xF, 0xF000},
	{27, 0, 0, 8, 0, 0xE0, 0x1C, 0x3, 0},
	{29, 0, 0, 16, 0, 0xE0, 0x1C, 0x3, 0xFF00},
	{30, 0, 0, 16, 0, 0xF00, 0xF0, 0xF, 0},
	{31, 0, 0, 32, 0, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
	{32, 0, 0, 32, 0, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
	{33, 0, 0, 32, 0, 0xFF, 0xFF00, 0xFF0000, 0},
	{34, 0, 2, 16, 0, 0, 0, 0, 0},
	{35, 0, 0, 32, 0, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
	{36, 0, 4, 16, 0, 0, 0, 0, 0},
	{81, 0, 1, 16, 0, 0, 0, 0, 0},
	{111, 1, 1, 16, 0, 0, 0, 0, 0},
	{112, 1, 2, 16, 0, 0, 0, 0, 0},
	{113, 1, 4, 16, 0, 0, 0, 0, 0},
	{114, 1, 1, 32, 0, 0, 0, 0, 0},
	{115, 1, 2, 32, 0, 0, 0, 0, 0},
	{116, 1, 4, 32, 0, 0, 0, 0, 0},
	{-1, 0, 0, 0, 0, 0, 0, 0, 0},
};

void DefineFromTableRow(ColorData *color, const DdsFormatEntry &row)
{
	if (row.FloatFlag == 1 || (row.Bits == 16 && row.ChannelCount != 0))
		Color_DefineFormat(color, 0, 0, 0, 0, 0, row.ChannelCount, row.Bits, row.FloatFlag);
	else
		Color_DefineFormat(color, row.Bits, row.RedMask, row.GreenMask, row.BlueMask, row.AlphaMask, 0, 0, 0);
}

// Bytes of an uncompressed mip chain counted the way the level-by-level
// reads take them: bytes per pixel x w x h x faces a level, w and h halved
// and never below 1. Only the levels whose bytes the stream still holds
// count; levelsFit receives their number.
uint64_t UncompressedChainSize(uint64_t width, uint64_t height, uint64_t levelCount, uint64_t bytesPerFace,
	uint64_t available, uint64_t *levelsFit)
{
	uint64_t total = 0, level = 0;
	for (; level < levelCount && (width > 1 || height > 1); level++)
	{
		uint64_t size = width * height * bytesPerFace;
		if (total + size > available)
		{
			*levelsFit = level;
			return total;
		}
		total += size;
		width = width > 1 ? width / 2 : 1;
		height = height > 1 ? height / 2 : 1;
	}
	// From here on every level is one pixel a face.
	if (level < levelCount)
	{
		uint64_t more = (available - total) / bytesPerFace;
		if (more > levelCount - level)
			more = levelCount - level;
		level += more;
		total += more * bytesPerFace;
	}
	*levelsFit = level;
	return total;
}

// The sum of the level count's first terms of levelSize, levelSize / 4, ...
uint64_t QuarterChainSize(uint64_t levelSize, uint64_t levelCount)
{
	uint64_t total = 0;
	for (uint64_t level = 0; level < levelCount && levelSize != 0; level++, levelSize /= 4)
		total += levelSize;
	return total;
}

// ---- Block decoding ---------------------------------------------------

typedef uint8_t Texels[16][4]; // blue, green, red, alpha per texel

void ExpandEndpoint(uint16_t c, uint8_t *bgra)
{
	bgra[2] = (uint8_t)((c >> 11) * 255 / 31);
	bgra[1] = (uint8_t)(((c >> 5) & 63) * 255 / 63);
	bgra[0] = (uint8_t)((c & 31) * 255 / 31);
	bgra[3] = 255;
}

// The 8-byte colour part. The three-colour rule with a transparent fourth
// colour applies only to DXT1 blocks whose first endpoint is not above the
// second.
void DecodeColorPart(const uint8_t *p, bool dxt1, Texels texels)
{
	uint16_t c0 = (uint16_t)(p[0] | p[1] << 8);
	uint16_t c1 = (uint16_t)(p[2] | p[3] << 8);
	uint8_t palette[4][4];
	ExpandEndpoint(c0, palette[0]);
	ExpandEndpoint(c1, palette[1]);
	if (!dxt1 || c0 > c1)
	{
		for (int ch = 0; ch < 3; ch++)
		{
			palette[2][ch] = (uint8_t)((2 * palette[0][ch] + palette[1][ch]) / 3);
			palette[3][ch] = (uint8_t)((palette[0][ch] + 2 * palette[1][ch]) / 3);
		}
		palette[2][3] = palette[3][3] = 255;
	}
	else
	{
		for (int ch = 0; ch < 3; ch++)
			palette[2][ch] = palette[3][ch] = (uint8_t)((palette[0][ch] + palette[1][ch]) / 2);
		palette[2][3] = 255;
		palette[3][3] = 0;
	}
	uint32_t indices = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
	for (int i = 0; i < 16; i++)
		memcpy(texels[i], palette[(indices >> (2 * i)) & 3], 4);
}

uint64_t LoadLittle(const uint8_t *p, int bytes)
{
	uint64_t v = 0;
	for (int i = bytes - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

void DecodeExplicitAlpha(const uint8_t *p, Texels texels)
{
	uint64_t bits = LoadLittle(p, 8);
	for (int i = 0; i < 16; i++)
		texels[i][3] = (uint8_t)(((bits >> (4 * i)) & 15) * 17);
}

void DecodeInterpolatedAlpha(const uint8_t *p, Texels texels)
{
	int a0 = p[0], a1 = p[1];
	uint8_t values[8];
	values[0] = (uint8_t)a0;
	values[1] = (uint8_t)a1;
	if (a0 > a1)
	{
		for (int i = 1; i <= 6; i++)
			values[1 + i] = (uint8_t)(((7 - i) * a0 + i * a1) / 7);
	}
	else
	{
		for (int i = 1; i <= 4; i++)
			values[1 + i] = (uint8_t)(((5 - i) * a0 + i * a1) / 5);
		values[6] = 0;
		values[7] = 255;
	}
	uint64_t bits = LoadLittle(p + 2, 6);
	for (int i = 0; i < 16; i++)
		texels[i][3] = values[(bits >> (3 * i)) & 7];
}

// DXT2: colours were stored multiplied by alpha. The quotient is kept in
// its byte as it comes, without clamping.
void UndoPremultiplyDxt2(Texels texels)
{
	for (int i = 0; i < 16; i++)
	{
		int a = texels[i][3];
		for (int ch = 0; ch < 3; ch++)
			texels[i][ch] = a == 0 ? 0 : (uint8_t)(texels[i][ch] * 255 / a);
	}
}

// DXT4: the same, clamped to 255; texels of alpha 0 keep their colour.
void UndoPremultiplyDxt4(Texels texels)
{
	for (int i = 0; i < 16; i++)
	{
		int a = texels[i][3];
		if (a == 0)
			continue;
		for (int ch = 0; ch < 3; ch++)
		{
			int v = texels[i][ch] * 255 / a;
			texels[i][ch] = (uint8_t)(v > 255 ? 255 : v);
		}
	}
}

void DecodeBlock(int kind, const uint8_t *block, Texels texels)
{
	switch (kind)
	{
	case ZQ_COLOR_FORMAT_DXT1:
		DecodeColorPart(block, true, texels);
		break;
	case ZQ_COLOR_FORMAT_DXT2:
	case ZQ_COLOR_FORMAT_DXT3:
		DecodeColorPart(block + 8, false, texels);
		DecodeExplicitAlpha(block, texels);
		break;
	default:
		DecodeColorPart(block + 8, false, texels);
		DecodeInterpolatedAlpha(block, texels);
		break;
	}
	if (kind == ZQ_COLOR_FORMAT_DXT2)
		UndoPremultiplyDxt2(texels);
	else if (kind == ZQ_COLOR_FORMAT_DXT4)
		UndoPremultiplyDxt4(texels);
}

} // namespace

int Image_BlockSize(int formatKind)
{
	if (formatKind == ZQ_COLOR_FORMAT_DXT1)
		return 8;
	if (formatKind >= ZQ_COLOR_FORMAT_DXT2 && formatKind <= ZQ_COLOR_FORMAT_BC7_SRGB)
		return 16;
	return 0;
}

uint64_t Image_BlockFaceSize(int width, int height, int levelCount, int blockSize)
{
	uint64_t w = width > 0 ? (uint64_t)width : 0, h = height > 0 ? (uint64_t)height : 0;
	if (levelCount < 2)
		return (w + 3) / 4 * ((h + 3) / 4) * (uint64_t)blockSize;
	w = (w + 3) / 4 * 4;
	h = (h + 3) / 4 * 4;
	uint64_t total = 0;
	int level = 0;
	for (; level < levelCount && (w > 4 || h > 4); level++)
	{
		total += (w + 3) / 4 * ((h + 3) / 4) * (uint64_t)blockSize;
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
	}
	// Every further level is a single block (none when the size is 0).
	if (w != 0 && h != 0)
		total += (uint64_t)(levelCount - level) * (uint64_t)blockSize;
	return total;
}

int Image_LoadDds(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	uint8_t magic[4];
	uint32_t headerSize;
	if (!Image_StreamReadAll(stream, magic, 4) || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S' ||
		!Image_StreamReadAll(stream, &headerSize, 4) || headerSize <= 4)
		return -1;
	// The header record holds the 120 bytes after the size field; a longer
	// header is passed over, a shorter one leaves the rest 0.
	DdsHeader header;
	memset(&header, 0, sizeof(header));
	uint32_t headerBytes = headerSize - 4;
	if (!Image_StreamReadAll(stream, &header, headerBytes < sizeof(header) ? headerBytes : (uint32_t)sizeof(header)))
		return -1;
	if (headerBytes > sizeof(header) && !Image_StreamSeek(stream, headerBytes - sizeof(header), 1))
		return -1;
	if (header.Width == 0 || header.Height == 0 || header.Width > 0x7FFFFFFF || header.Height > 0x7FFFFFFF)
		return -1;

	ColorData &color = image->Color;
	int blockKind = 0;
	bool formatFound = false;
	if (header.PixelFormatFlags == PixelFormatFourCC)
	{
		for (const DdsFormatEntry *row = DdsFormats; row->Format != -1; row++)
			if ((uint32_t)row->Format == header.FourCC)
			{
				DefineFromTableRow(&color, *row);
				formatFound = true;
				break;
			}
	}
	if (!formatFound && (header.PixelFormatFlags & PixelFormatFourCC) != 0)
	{
		memset(&color, 0, sizeof(color));
		if (header.FourCC == FourCC('D', 'X', '1', '0'))
		{
			uint32_t extension[5];
			if (!Image_StreamReadAll(stream, extension, sizeof(extension)))
				return -1;
			if (extension[0] == DxgiBc7)
				blockKind = ZQ_COLOR_FORMAT_BC7;
			else if (extension[0] == DxgiBc7Srgb)
				blockKind = ZQ_COLOR_FORMAT_BC7_SRGB;
		}
		else if ((header.FourCC & 0xFFFFFF) == FourCC('D', 'X', 'T', 0) && (header.FourCC >> 24) >= '1' &&
			(header.FourCC >> 24) <= '5')
			blockKind = ZQ_COLOR_FORMAT_DXT1 + (int)((header.FourCC >> 24) - '1');
	}
	if (!formatFound && blockKind == 0)
	{
		if ((header.PixelFormatFlags & PixelFormatRgb) == 0)
			return -1;
		if (header.RgbBitCount == 8 && header.RedMask == 0xFF)
			Color_DefineFormat(&color, 0, 0, 0, 0, 0, 1, 8, 0);
		else if (header.RgbBitCount == 16 && header.RedMask == 0xFF00 && header.GreenMask == 0xFF)
			Color_DefineFormat(&color, 0, 0, 0, 0, 0, 2, 8, 0);
		else
			Color_DefineFormat(&color, (int)header.RgbBitCount, header.RedMask, header.GreenMask, header.BlueMask,
				header.AlphaMask, 0, 0, 0);
	}

	int levelCount = 0;
	if ((header.Flags & HeaderMipCountGiven) != 0 && (header.Caps & CapsComplex) != 0 &&
		(header.Caps & CapsMipMap) != 0)
	{
		if (header.MipMapCount > 0x7FFFFFFF)
			return -1;
		levelCount = (int)header.MipMapCount;
	}
	bool cube = (header.Caps2 & Caps2CubeMap) != 0 &&
		(header.Caps2 & Caps2CubeAllFaces) == Caps2CubeAllFaces;
	int faces = cube ? 6 : 1;
	int width = (int)header.Width, height = (int)header.Height;
	int64_t position = Image_StreamTell(stream);
	int64_t size = Image_StreamSize(stream);
	uint64_t available = size > position ? (uint64_t)(size - position) : 0;
	void *pixels = NULL;
	int pitch = 0;

	if (blockKind != 0)
	{
		Color_DefineFormat(&color, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
		color.FormatKind = (uint8_t)blockKind;
		color.BitsPerPixel = blockKind == ZQ_COLOR_FORMAT_DXT1 ? 4 : 8;
		if (!headerOnly)
		{
			uint64_t faceSize = Image_BlockFaceSize(width, height, levelCount, Image_BlockSize(blockKind));
			uint64_t total = faceSize <= available / faces ? faceSize * faces : 0;
			pixels = total != 0 ? Image_ReadNewBlock(stream, total, __FILE__, __LINE__) : NULL;
			if (pixels == NULL)
				return -1;
		}
	}
	else
	{
		// A pixel of no bytes cannot be stored, and rows shorter than the
		// width would make every reader of the image run past its memory.
		int bytesPerPixel = color.BytesPerPixel;
		uint64_t rowBytes = (uint64_t)bytesPerPixel * (uint64_t)width;
		uint64_t pitch64 = (header.Flags & HeaderPitchGiven) != 0 ? header.PitchOrLinearSize : rowBytes;
		if (bytesPerPixel == 0 || pitch64 < rowBytes || pitch64 > 0x7FFFFFFF)
			return -1;
		if (!headerOnly)
		{
			pitch = (int)pitch64;
			uint64_t levelSize = (uint64_t)height * pitch64;
			if (levelCount < 2)
			{
				uint64_t total = levelSize <= available / faces ? levelSize * faces : 0;
				pixels = total != 0 ? Image_ReadNewBlock(stream, total, __FILE__, __LINE__) : NULL;
				if (pixels == NULL)
					return -1;
			}
			else
			{
				// The memory holds at least the quarter-per-level chain, and
				// every level whose bytes the stream holds, so that the reads
				// stay inside it whatever the shape of the image.
				// The stated pitch sizes the memory: the first level with
				// it must be in the stream, or a few bytes could ask for
				// gigabytes.
				if (levelSize > available / faces)
					return -1;
				uint64_t levelsFit;
				uint64_t readTotal = UncompressedChainSize((uint64_t)width, (uint64_t)height, (uint64_t)levelCount,
					(uint64_t)bytesPerPixel * faces, available, &levelsFit);
				uint64_t quarterTotal = QuarterChainSize(levelSize, (uint64_t)levelCount) * faces;
				if (levelsFit == 0)
					return -1;
				pixels = Image_AllocatePixels(readTotal > quarterTotal ? readTotal : quarterTotal, __FILE__, __LINE__);
				if (pixels == NULL)
					return -1;
				uint8_t *out = (uint8_t *)pixels;
				uint64_t w = (uint64_t)width, h = (uint64_t)height;
				int levelsRead = 0;
				for (; (uint64_t)levelsRead < levelsFit; levelsRead++)
				{
					uint64_t bytes = (uint64_t)bytesPerPixel * w * h * faces;
					if (!Image_StreamReadAll(stream, out, (uint32_t)bytes))
						break;
					out += bytes;
					w = w > 1 ? w / 2 : 1;
					h = h > 1 ? h / 2 : 1;
				}
				if (levelsRead == 0)
				{
					Mem_Free(pixels);
					return -1;
				}
				levelCount = levelsRead;
			}
		}
	}

	image->Pixels = pixels;
	image->Width = width;
	image->Height = height;
	image->Pitch = pitch;
	image->LevelCount = levelCount;
	image->CubeFaces = cube ? 6 : 0;
	return 0;
}

int Image_DecodeBlockCompressed(BaseImageRecord *image, int freeOld)
{
	int kind = image->Color.FormatKind;
	if (kind == ZQ_COLOR_FORMAT_PLAIN)
		return 0;
	if (kind < ZQ_COLOR_FORMAT_DXT1 || kind > ZQ_COLOR_FORMAT_DXT5)
		return -1;
	if (image->Pixels == NULL || image->Width <= 0 || image->Height <= 0)
		return -1;
	int faces = image->CubeFaces != 0 ? 6 : 1;
	uint64_t blocksAcross = ((uint64_t)image->Width + 3) / 4, blocksDown = ((uint64_t)image->Height + 3) / 4;
	uint64_t pitch = blocksAcross * 16, rows = blocksDown * 4;
	uint64_t faceBytes = pitch * rows;
	if (pitch > 0x7FFFFFFF || faceBytes > ZQ_IMAGE_SIZE_LIMIT / faces)
		return -1;
	uint8_t *output = (uint8_t *)Image_AllocatePixels(faceBytes * faces, __FILE__, __LINE__);
	if (output == NULL)
		return -1;
	// Each face's blocks start after the whole mip chain of the faces before
	// it; only the first level of each is decoded.
	int blockSize = Image_BlockSize(kind);
	uint64_t faceSize = Image_BlockFaceSize(image->Width, image->Height, image->LevelCount, blockSize);
	for (int face = 0; face < faces; face++)
	{
		const uint8_t *block = (const uint8_t *)image->Pixels + face * faceSize;
		uint8_t *faceOut = output + face * faceBytes;
		for (uint64_t by = 0; by < blocksDown; by++)
			for (uint64_t bx = 0; bx < blocksAcross; bx++, block += blockSize)
			{
				Texels texels;
				DecodeBlock(kind, block, texels);
				uint8_t *out = faceOut + by * 4 * pitch + bx * 16;
				for (int row = 0; row < 4; row++)
					memcpy(out + row * pitch, texels[row * 4], 16);
			}
	}
	if (freeOld)
		Mem_Free(image->Pixels);
	image->Pixels = output;
	image->Pitch = (int)pitch;
	Color_DefineArgb8(&image->Color);
	return 0;
}
