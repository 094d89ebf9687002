// ZqImageLoad.cpp
// The loader dispatch, the companion alpha picture, and the BMP, TGA, raw
// BGRA and ZBIM loaders.

#include "ZqImageLoad.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqImageDds.h"
#include "ZqImagePng.h"
#include "ZqMemory.h"
#include "ZqUseCLib.h"

#include <stddef.h>
#include <string.h>

namespace
{

// The load settings that every ImageLoadParams copies. Premultiplying and
// decompressing stay off in this system; the graphics core sets the
// transparent colour and its mode.
int32_t PremultiplySetting;
int32_t DecompressSetting;
int32_t TransparentColorModeSetting;
uint32_t TransparentColorSetting;

// Loaders a program adds in front of the built-in ones (none so far).
ImageUserLoaderFunc UserLoaders[ZQ_IMAGE_USER_LOADER_MAX];
int32_t UserLoaderCount;

// The BMP 32-bit alpha check: a 32-bit file whose fourth bytes are all 0
// loads as XRGB8 instead of ARGB8. Off.
int BmpAlphaCheck;

const ImageLoaderFunc BuiltInLoaders[] = {Image_LoadBmp, Image_LoadJpeg, Image_LoadPng, Image_LoadPngLib,
	Image_LoadTga, Image_LoadDds, Image_LoadTiff, Image_LoadRawBgra, Image_LoadDump};
const ImageLoaderFunc PlatformLoaders[] = {Image_LoadWithWic};

uint16_t Load16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t Load32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Bytes the stream holds from its position to its end.
uint64_t RemainingBytes(StreamSource *stream)
{
	int64_t position = Image_StreamTell(stream), size = Image_StreamSize(stream);
	return size > position ? (uint64_t)(size - position) : 0;
}

// ---- BMP --------------------------------------------------------------

// The 16-bit layout with one unused top bit, as BMP files store it.
void DefineBmpX1R5G5B5(ColorData *color)
{
	Color_DefineX1R5G5B5(color);
	color->XShift = 15;
	color->XWidth = 1;
}

void CopyBmpPalette(ColorData *color, const uint8_t *entries, int count)
{
	memset(color->Palette, 0, sizeof(color->Palette));
	for (int i = 0; i < count; i++)
		color->Palette[i] = {entries[i * 4], entries[i * 4 + 1], entries[i * 4 + 2], 0};
}

// Compression 3 with a mask set the loader keeps as it is; false for any
// other set, which goes the conversion way.
bool DefineBmpMaskSet(ColorData *color, int bitCount, uint32_t red, uint32_t green, uint32_t blue)
{
	Color_DefineXrgb8(color);
	if (bitCount == 32 && red == 0xFF000000u && green == 0xFF0000 && blue == 0xFF00)
	{
		color->RMask = red;
		color->GMask = green;
		color->BMask = blue;
		color->RShift = 24;
		color->GShift = 16;
		color->BShift = 8;
		color->XMask = 0xFF;
		color->XShift = 0;
		color->XWidth = 8;
		return true;
	}
	if (bitCount == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF)
		return true;
	if (bitCount == 16 && red == 0xF800 && green == 0x7E0 && blue == 0x1F)
	{
		Color_DefineR5G6B5(color);
		color->XShift = 0;
		color->XWidth = 0;
		return true;
	}
	if (bitCount == 16 && red == 0x7C00 && green == 0x3E0 && blue == 0x1F)
	{
		DefineBmpX1R5G5B5(color);
		return true;
	}
	return false;
}

// Run-length data decoded into a zeroed image. Writes outside the image
// are dropped; the data ending without an end-of-bitmap marker ends the
// picture like one.
struct RleTarget
{
	uint8_t *Pixels;
	int Width;
	int Height;
	int Pitch;
	bool BottomUp;
	int64_t Row; // source row, counted from the first row of the file
	int64_t Column;

	void Put(uint8_t value)
	{
		if (Row < Height && Column < Width)
		{
			int64_t y = BottomUp ? Height - 1 - Row : Row;
			Pixels[y * Pitch + Column] = value;
		}
		Column++;
	}
};

void DecodeBmpRle(const uint8_t *data, uint64_t size, bool fourBit, RleTarget *target)
{
	uint64_t p = 0;
	while (p + 2 <= size && target->Row < target->Height)
	{
		int count = data[p], value = data[p + 1];
		p += 2;
		if (count > 0)
		{
			for (int i = 0; i < count; i++)
				target->Put(fourBit ? (uint8_t)((i & 1) ? value & 15 : value >> 4) : (uint8_t)value);
		}
		else if (value == 0)
		{
			target->Row++;
			target->Column = 0;
		}
		else if (value == 1)
			return;
		else if (value == 2)
		{
			if (p + 2 > size)
				return;
			target->Column += data[p];
			target->Row += data[p + 1];
			p += 2;
		}
		else
		{
			// An absolute run, padded to an even number of bytes.
			uint64_t bytes = fourBit ? (uint64_t)(value + 1) / 2 : (uint64_t)value;
			for (int i = 0; i < value; i++)
			{
				uint64_t at = p + (fourBit ? (uint64_t)i / 2 : (uint64_t)i);
				if (at >= size)
					return;
				target->Put(fourBit ? (uint8_t)((i & 1) ? data[at] & 15 : data[at] >> 4) : data[at]);
			}
			p += bytes + (bytes & 1);
		}
	}
}

// Unpacks 1- or 4-bit rows into one byte per pixel, top-down.
void UnpackBmpRows(const uint8_t *source, int sourcePitch, bool bottomUp, int bitCount, BaseImageRecord *image)
{
	for (int y = 0; y < image->Height; y++)
	{
		const uint8_t *in = source + (intptr_t)(bottomUp ? image->Height - 1 - y : y) * sourcePitch;
		uint8_t *out = (uint8_t *)image->Pixels + (intptr_t)y * image->Pitch;
		for (int x = 0; x < image->Width; x++)
			out[x] = bitCount == 1 ? (uint8_t)((in[x >> 3] >> (7 - (x & 7))) & 1)
								   : (uint8_t)((x & 1) ? in[x >> 1] & 15 : in[x >> 1] >> 4);
	}
}

// The largest info header whose size the loader trusts to find the palette
// behind it (a V5 header has 124 bytes; room is left for extensions).
const uint32_t BmpLargestInfoHeader = 1024;

// Run-length data moves at most 255 columns on per two bytes and 255 rows
// on per four (a delta): a picture wider or taller than its data can reach
// is refused before its memory is cleared.
bool RleReachesPicture(uint64_t dataSize, int width, int height)
{
	return (uint64_t)width <= dataSize * 128 + 1 && (uint64_t)height <= dataSize * 64 + 1;
}

// How a BMP's pixels are decoded.
enum BmpDecode
{
	BMP_RLE8,
	BMP_RLE4,
	BMP_UNPACK,    // 1 or 4 bits into bytes
	BMP_AS_STORED, // rows kept as the file has them
	BMP_CONVERT    // through GDI into 24 bits
};

} // namespace

int Image_LoadBmp(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	int64_t fileSize = Image_StreamSize(stream);
	uint8_t fileHeader[14], head[44];
	if (!Image_StreamReadAll(stream, fileHeader, 14) || fileHeader[0] != 'B' || fileHeader[1] != 'M' ||
		!Image_StreamReadAll(stream, head, 44))
		return -1;
	int bitCount = Load16(head + 14);
	uint32_t compression = Load32(head + 16);

	// The info header with its palette or masks, in the platform's
	// bitmap-info form: a 40-byte header and what follows it.
	uint32_t infoSize = bitCount <= 8 ? 40 + 1028 : (bitCount == 16 || bitCount == 32 || compression == 3) ? 52 : 44;
	uint8_t *info = (uint8_t *)Mem_AllocZero(infoSize, __FILE__, __LINE__);
	if (info == NULL)
		return -1;
	memcpy(info, head, 44);
	bool ok = true;
	if (bitCount <= 8)
	{
		uint32_t rest = (4u << bitCount) - 4;
		// A longer header (V4, V5) comes before the palette: the palette
		// starts after the header's own size, not after 40 bytes.
		uint32_t headerSize = Load32(head);
		if (rest != 0 && headerSize > 40 && headerSize <= BmpLargestInfoHeader)
			ok = Image_StreamSeek(stream, 14 + (int64_t)headerSize, 0) &&
				Image_StreamReadAll(stream, info + 40, rest + 4);
		else
			ok = rest != 0 && Image_StreamReadAll(stream, info + 44, rest);
	}
	else if (infoSize == 52 && compression == 3)
		ok = Image_StreamReadAll(stream, info + 44, 8);
	BITMAPINFOHEADER *header = (BITMAPINFOHEADER *)info;
	// GDI finds the palette after biSize bytes and sizes it by biClrUsed;
	// the allocation holds a 40-byte header and 2^bitcount entries.
	header->biSize = 40;
	header->biClrUsed = 0;
	int32_t width = header->biWidth, rawHeight = header->biHeight;
	if (!ok || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
	{
		Mem_Free(info);
		return -1;
	}
	int height = rawHeight < 0 ? -rawHeight : rawHeight;
	bool bottomUp = rawHeight > 0;
	uint64_t sourcePitch = ((uint64_t)bitCount * (uint64_t)width + 7) / 8;
	sourcePitch = (sourcePitch + 3) / 4 * 4;
	uint64_t pitch4 = ((uint64_t)width + 3) / 4 * 4;

	ColorData &color = image->Color;
	BmpDecode decode = BMP_AS_STORED;
	uint64_t pitch = sourcePitch;
	// Run-length data has its own bit count: a palette of 2^bitcount
	// entries and rows of at least the width are only there with it.
	if (compression == 1 && bitCount == 8)
	{
		decode = BMP_RLE8;
		Color_DefinePal8Layout(&color);
		CopyBmpPalette(&color, info + 40, 256);
	}
	else if (compression == 2 && bitCount == 4)
	{
		decode = BMP_RLE4;
		pitch = pitch4;
		Color_DefinePal8Layout(&color);
		CopyBmpPalette(&color, info + 40, 16);
	}
	else if (compression == 1 || compression == 2)
		decode = BMP_CONVERT, ok = false;
	else if (compression == 0 && (bitCount == 1 || bitCount == 4))
	{
		decode = BMP_UNPACK;
		pitch = pitch4;
		Color_DefinePal8Layout(&color);
		CopyBmpPalette(&color, info + 40, bitCount == 1 ? 2 : 16);
		color.MaxPaletteIndex = 15;
	}
	else if (compression == 0 && bitCount == 8)
	{
		Color_DefinePal8Layout(&color);
		CopyBmpPalette(&color, info + 40, 256);
	}
	else if (compression == 0 && bitCount == 24)
		Color_DefineRgb24(&color);
	else if (compression == 0 && bitCount == 32)
		Color_DefineArgb8(&color);
	else if (compression == 0 && bitCount == 16)
		DefineBmpX1R5G5B5(&color);
	else if (compression == 3 && (bitCount == 16 || bitCount == 32) &&
		DefineBmpMaskSet(&color, bitCount, Load32(info + 40), Load32(info + 44), Load32(info + 48)))
		;
	else
	{
		// GDI converts the rest. It reads rows sized by the header, so
		// only the uncompressed forms go to it.
		decode = BMP_CONVERT;
		ok = compression == 0 || compression == 3;
		Color_DefineRgb24(&color);
		pitch = 0;
	}
	uint64_t sourceSize = sourcePitch * (uint64_t)height;
	// The pixel data: from its offset to the end of the file.
	uint32_t dataOffset = Load32(fileHeader + 10);
	uint64_t dataSize = fileSize > (int64_t)dataOffset ? (uint64_t)(fileSize - dataOffset) : 0;
	if ((decode == BMP_RLE8 || decode == BMP_RLE4) && !RleReachesPicture(dataSize, width, height))
		ok = false;
	if (!ok || pitch > 0x7FFFFFFF || sourcePitch > 0x7FFFFFFF)
	{
		Mem_Free(info);
		return -1;
	}
	image->Width = width;
	image->Height = height;
	image->Pitch = (int)pitch;
	if (headerOnly)
	{
		Mem_Free(info);
		return 0;
	}

	uint8_t *data = NULL;
	if (Image_StreamSeek(stream, dataOffset, 0))
		data = (uint8_t *)Image_ReadNewBlock(stream, dataSize, __FILE__, __LINE__);
	ok = data != NULL;
	// Rows the header promises must all be there.
	if (ok && decode != BMP_RLE8 && decode != BMP_RLE4)
		ok = dataSize >= sourceSize;
	void *pixels = NULL;
	if (ok)
	{
		switch (decode)
		{
		case BMP_RLE8:
		case BMP_RLE4:
			pixels = Image_AllocatePixels(pitch * (uint64_t)height, __FILE__, __LINE__);
			if (pixels != NULL)
			{
				memset(pixels, 0, (size_t)(pitch * (uint64_t)height));
				RleTarget target = {(uint8_t *)pixels, width, height, (int)pitch, bottomUp, 0, 0};
				DecodeBmpRle(data, dataSize, decode == BMP_RLE4, &target);
			}
			break;
		case BMP_UNPACK:
			image->Pixels = pixels = Image_AllocatePixels(pitch * (uint64_t)height, __FILE__, __LINE__);
			if (pixels != NULL)
				UnpackBmpRows(data, (int)sourcePitch, bottomUp, bitCount, image);
			break;
		case BMP_AS_STORED:
			if (!bottomUp)
			{
				pixels = data;
				data = NULL;
				break;
			}
			pixels = Image_AllocatePixels(sourceSize, __FILE__, __LINE__);
			for (int y = 0; pixels != NULL && y < height; y++)
				memcpy((uint8_t *)pixels + (intptr_t)y * sourcePitch, data + (intptr_t)(height - 1 - y) * sourcePitch,
					(size_t)sourcePitch);
			break;
		case BMP_CONVERT:
		{
			BaseImageRecord converted;
			if (Image_DibToRgb24((const BITMAPINFO *)info, data, &converted) >= 0)
			{
				pixels = converted.Pixels;
				image->Pitch = converted.Pitch;
				image->Height = converted.Height;
			}
			break;
		}
		}
	}
	if (data != NULL)
		Mem_Free(data);
	Mem_Free(info);
	image->Pixels = pixels;
	if (pixels == NULL)
		return -1;
	if (BmpAlphaCheck && decode == BMP_AS_STORED && bitCount == 32 && compression == 0)
	{
		bool anyAlpha = false;
		for (int y = 0; y < height && !anyAlpha; y++)
			for (int x = 0; x < width && !anyAlpha; x++)
				anyAlpha = ((const uint8_t *)pixels)[(intptr_t)y * pitch + x * 4 + 3] != 0;
		if (!anyAlpha)
			Color_DefineXrgb8(&color);
	}
	return 0;
}

// ---- TGA --------------------------------------------------------------

namespace
{

// Decodes RLE packets of pixels (or, with a map, of one-byte indices into
// it) until the image is full. False when the data ends first.
bool DecodeTgaRle(const uint8_t *data, uint64_t size, const uint8_t *map, int bytesPerPixel, uint8_t *out,
	uint64_t pixelCount)
{
	int valueSize = map != NULL ? 1 : bytesPerPixel;
	uint64_t p = 0, written = 0;
	while (written < pixelCount)
	{
		if (p >= size)
			return false;
		int header = data[p++];
		uint64_t count = (uint64_t)(header & 0x7F) + 1;
		bool repeat = (header & 0x80) != 0;
		if (p + (repeat ? 1 : count) * valueSize > size)
			return false;
		if (count > pixelCount - written)
			count = pixelCount - written;
		for (uint64_t i = 0; i < count; i++, written++)
		{
			const uint8_t *value = data + p + (repeat ? 0 : i * valueSize);
			memcpy(out + written * bytesPerPixel, map != NULL ? map + *value * bytesPerPixel : value,
				(size_t)bytesPerPixel);
		}
		p += (repeat ? 1 : count) * valueSize;
	}
	return true;
}

// The bytes from the stream's position to end, read whole.
uint8_t *ReadUpTo(StreamSource *stream, int64_t end, uint64_t *size)
{
	int64_t position = Image_StreamTell(stream);
	*size = end > position ? (uint64_t)(end - position) : 0;
	return (uint8_t *)Image_ReadNewBlock(stream, *size, __FILE__, __LINE__);
}

} // namespace

int Image_LoadTga(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	static const char Signature[18] = "TRUEVISION-XFILE.";
	int64_t fileSize = Image_StreamSize(stream);
	uint8_t footer[26];
	int64_t rleEnd = fileSize;
	if (Image_StreamSeek(stream, -26, 2) && Image_StreamReadAll(stream, footer, 26) &&
		memcmp(footer + 8, Signature, 18) == 0 && Load32(footer) == 0)
		rleEnd = fileSize - 26;

	uint8_t header[18];
	if (!Image_StreamSeek(stream, 0, 0) || !Image_StreamReadAll(stream, header, 18))
		return -1;
	if (header[0] != 0 && !Image_StreamSeek(stream, header[0], 1))
		return -1;
	int imageType = header[2];
	int mapFirst = Load16(header + 3), mapLength = Load16(header + 5);
	int width = Load16(header + 12), height = Load16(header + 14);
	bool mapped = imageType == 1 || imageType == 9;
	int depth = mapped ? header[7] : header[16];
	if ((imageType != 1 && imageType != 2 && imageType != 9 && imageType != 10) || Load16(header + 8) != 0 ||
		Load16(header + 10) != 0 || width > 32768 || height > 32768 || (depth != 16 && depth != 24 && depth != 32))
		return -1;

	int bytesPerPixel = depth / 8;
	ColorData &color = image->Color;
	memset(&color, 0, sizeof(color));
	color.BytesPerPixel = (uint8_t)bytesPerPixel;
	color.BitsPerPixel = (uint8_t)depth;
	if (depth == 16)
	{
		color.RMask = 0x7C00, color.RShift = 10, color.RWidth = 5;
		color.GMask = 0x3E0, color.GShift = 5, color.GWidth = 5;
		color.BMask = 0x1F, color.BShift = 0, color.BWidth = 5;
		color.XMask = 0x8000;
	}
	else
	{
		color.RMask = 0xFF0000, color.RShift = 16, color.RWidth = 8;
		color.GMask = 0xFF00, color.GShift = 8, color.GWidth = 8;
		color.BMask = 0xFF, color.BShift = 0, color.BWidth = 8;
		if (depth == 32)
			color.AMask = 0xFF000000u, color.AShift = 24, color.AWidth = 8;
	}
	image->Width = width;
	image->Height = height;
	image->Pitch = width * bytesPerPixel;
	if (headerOnly)
		return 0;
	// A true-colour file may carry a colour map all the same: its pixels
	// start after it.
	if (!mapped && header[1] == 1 && mapLength > 0 &&
		!Image_StreamSeek(stream, (int64_t)mapLength * ((header[7] + 7) / 8), 1))
		return -1;

	// Run-length packets hold at most 128 pixels in two bytes or more, so
	// a picture larger than that cannot be in the data.
	uint64_t pixelCount = (uint64_t)width * (uint64_t)height;
	uint64_t imageSize = pixelCount * bytesPerPixel;
	bool rle = imageType == 9 || imageType == 10;
	uint64_t remaining = RemainingBytes(stream);
	if (pixelCount > remaining * (rle ? 64 : 1))
		return -1;
	uint8_t *pixels = (uint8_t *)Image_AllocatePixels(imageSize, __FILE__, __LINE__);
	if (pixels == NULL)
		return -1;
	bool ok = false;
	uint8_t *map = NULL;
	uint8_t *data = NULL;
	uint64_t dataSize = 0;
	if (mapped)
	{
		// Indices are one byte: a map reaching past entry 255 is refused.
		map = (uint8_t *)Mem_AllocZero(256 * bytesPerPixel, __FILE__, __LINE__);
		ok = map != NULL && mapFirst + mapLength <= 256 &&
			Image_StreamReadAll(stream, map + mapFirst * bytesPerPixel, (uint32_t)(mapLength * bytesPerPixel));
		if (ok && imageType == 1)
		{
			data = (uint8_t *)Image_ReadNewBlock(stream, pixelCount, __FILE__, __LINE__);
			ok = data != NULL;
			for (uint64_t i = 0; ok && i < pixelCount; i++)
				memcpy(pixels + i * bytesPerPixel, map + data[i] * bytesPerPixel, (size_t)bytesPerPixel);
		}
		else if (ok)
		{
			data = ReadUpTo(stream, rleEnd, &dataSize);
			ok = data != NULL && DecodeTgaRle(data, dataSize, map, bytesPerPixel, pixels, pixelCount);
		}
	}
	else if (imageType == 2)
		ok = Image_StreamReadAll(stream, pixels, (uint32_t)imageSize);
	else
	{
		data = ReadUpTo(stream, rleEnd, &dataSize);
		ok = data != NULL && DecodeTgaRle(data, dataSize, NULL, bytesPerPixel, pixels, pixelCount);
	}
	if (map != NULL)
		Mem_Free(map);
	if (data != NULL)
		Mem_Free(data);

	int descriptor = header[17];
	bool rightToLeft = (descriptor & 0x10) != 0, bottomUp = (descriptor & 0x20) == 0;
	if (ok && (rightToLeft || bottomUp))
	{
		uint8_t *turned = (uint8_t *)Image_AllocatePixels(imageSize, __FILE__, __LINE__);
		ok = turned != NULL;
		for (int y = 0; ok && y < height; y++)
		{
			const uint8_t *in = pixels + (intptr_t)(bottomUp ? height - 1 - y : y) * image->Pitch;
			uint8_t *out = turned + (intptr_t)y * image->Pitch;
			for (int x = 0; x < width; x++)
				memcpy(out + x * bytesPerPixel, in + (rightToLeft ? width - 1 - x : x) * bytesPerPixel,
					(size_t)bytesPerPixel);
		}
		Mem_Free(pixels);
		pixels = turned;
	}
	if (!ok)
	{
		if (pixels != NULL)
			Mem_Free(pixels);
		return -1;
	}
	image->Pixels = pixels;
	return 0;
}

// ---- Raw BGRA ---------------------------------------------------------

int Image_LoadRawBgra(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	uint8_t header[16];
	if (!Image_StreamReadAll(stream, header, 16) || memcmp(header, "BGRA", 4) != 0)
		return -1;
	uint32_t depthWord = Load32(header + 4);
	int32_t width = (int32_t)Load32(header + 8), height = (int32_t)Load32(header + 12);
	if ((depthWord != 0x08080808 && depthWord != 0x10101010) || width < 0 || height < 0 || width > 0x7FFFFFFF / 4)
		return -1;
	Color_DefineRgb24(&image->Color);
	image->Color.BytesPerPixel = 4;
	image->Color.BitsPerPixel = 32;
	image->Color.AMask = 0xFF000000u;
	image->Color.AShift = 24;
	image->Color.AWidth = 8;
	image->Width = width;
	image->Height = height;
	image->Pitch = width * 4;
	if (headerOnly)
		return 0;

	bool wide = depthWord == 0x10101010;
	uint64_t size = (uint64_t)width * (uint64_t)height * 4;
	if (size * (wide ? 2 : 1) > RemainingBytes(stream))
		return -1;
	uint8_t *pixels = (uint8_t *)Image_AllocatePixels(size, __FILE__, __LINE__);
	if (pixels == NULL)
		return -1;
	bool ok;
	if (!wide)
		ok = Image_StreamReadAll(stream, pixels, (uint32_t)size);
	else
	{
		// Each u16 channel keeps its high byte.
		uint8_t *row = (uint8_t *)Mem_Allocate((uint32_t)width * 8, __FILE__, __LINE__);
		ok = row != NULL;
		for (int y = 0; ok && y < height; y++)
		{
			ok = Image_StreamReadAll(stream, row, (uint32_t)width * 8);
			uint8_t *out = pixels + (intptr_t)y * width * 4;
			for (int i = 0; ok && i < width * 4; i++)
				out[i] = row[i * 2 + 1];
		}
		if (row != NULL)
			Mem_Free(row);
	}
	if (!ok)
	{
		Mem_Free(pixels);
		return -1;
	}
	image->Pixels = pixels;
	return 0;
}

// ---- ZBIM -------------------------------------------------------------

namespace
{

bool ChannelFits(int shift, int width)
{
	return shift < 32 && width <= 32 && shift + width <= 32;
}

// Whether an uncompressed pixel is as wide as its format says: readers
// step by the bytes per pixel but read the channels (or the pixel value)
// the rest of the format describes.
bool PixelFormatIsSound(const ColorData &c)
{
	if (c.ChannelCount != 0)
	{
		bool bitsKnown = c.BitsPerChannel == 8 || c.BitsPerChannel == 16 || c.BitsPerChannel == 32;
		bool floatKnown = c.FloatFlag == 0 || (c.FloatFlag == 1 && c.BitsPerChannel != 8);
		return c.ChannelCount <= 4 && bitsKnown && floatKnown &&
			c.BytesPerPixel == c.ChannelCount * c.BitsPerChannel / 8;
	}
	return c.BytesPerPixel >= 1 && c.BytesPerPixel <= 4 && c.BitsPerPixel == c.BytesPerPixel * 8;
}

// The dump holds a whole record: its description must be one that
// readers of the image can follow without leaving the pixel memory.
bool DumpRecordIsSound(const BaseImageRecord *image, uint64_t dataSize)
{
	const ColorData &c = image->Color;
	if (image->Width <= 0 || image->Height <= 0 || image->Pitch < 0 || !ChannelFits(c.RShift, c.RWidth) ||
		!ChannelFits(c.GShift, c.GWidth) || !ChannelFits(c.BShift, c.BWidth) || !ChannelFits(c.AShift, c.AWidth) ||
		!ChannelFits(c.XShift, c.XWidth))
		return false;
	if (c.FormatKind == ZQ_COLOR_FORMAT_PLAIN && !PixelFormatIsSound(c))
		return false;
	// Every further mip level counts at least 8 bytes in the record's size.
	if (image->LevelCount > 1 && (uint64_t)(image->LevelCount - 1) > dataSize / 8)
		return false;
	uint64_t faces = image->CubeFaces != 0 ? 6 : 1;
	uint64_t needed;
	if (c.FormatKind == ZQ_COLOR_FORMAT_PLAIN)
	{
		if ((uint64_t)image->Pitch < (uint64_t)image->Width * c.BytesPerPixel)
			return false;
		needed = (uint64_t)image->Pitch * (uint64_t)image->Height;
	}
	else
	{
		int blockSize = Image_BlockSize(c.FormatKind);
		if (blockSize == 0)
			return false;
		needed = Image_BlockFaceSize(image->Width, image->Height, image->LevelCount, blockSize);
	}
	int dataSizeOfRecord = Image_GetDataSize(image);
	if (dataSizeOfRecord < 0)
		return false;
	if ((uint64_t)dataSizeOfRecord > needed)
		needed = (uint64_t)dataSizeOfRecord;
	return needed * faces <= dataSize;
}

} // namespace

int Image_LoadDump(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	uint8_t magic[4];
	if (!Image_StreamReadAll(stream, magic, 4) || memcmp(magic, "ZBIM", 4) != 0)
		return -1;
	memset(image, 0, sizeof(*image));
	uint32_t dataOffset;
	uint64_t dataSize64;
	ColorData &color = image->Color;
	if (!Image_StreamReadAll(stream, &image->Width, 12) || !Image_StreamReadAll(stream, &image->LevelCount, 8) ||
		!Image_StreamReadAll(stream, &dataOffset, 4) || !Image_StreamReadAll(stream, &dataSize64, 8) ||
		!Image_StreamReadAll(stream, &color, 5))
		return -1;
	if (color.FormatKind == 0 && (color.BitsPerChannel == 0 || color.ChannelCount == 0))
	{
		if (!Image_StreamReadAll(stream, &color.BitsPerPixel, 31))
			return -1;
		if (color.BitsPerPixel <= 8 && (!Image_StreamReadAll(stream, &color.MaxPaletteIndex, 4) ||
										   !Image_StreamReadAll(stream, color.Palette, 4u << color.BitsPerPixel)))
			return -1;
	}
	// The pixel data must be in the file before the record is weighed
	// against it.
	uint32_t dataSize = (uint32_t)dataSize64;
	int64_t fileSize = Image_StreamSize(stream);
	if ((int64_t)dataOffset + dataSize > fileSize || !DumpRecordIsSound(image, dataSize))
		return -1;
	if (headerOnly)
		return 0;
	if (!Image_StreamSeek(stream, dataOffset, 0))
		return -1;
	image->Pixels = Image_ReadNewBlock(stream, dataSize, __FILE__, __LINE__);
	return image->Pixels != NULL ? 0 : -1;
}

// ---- Stream helpers ---------------------------------------------------

bool Image_StreamReadAll(StreamSource *stream, void *buffer, uint32_t size)
{
	if (size == 0)
		return true;
	return stream->Functions.Read(buffer, 1, size, stream->Data) == size;
}

bool Image_StreamSeek(StreamSource *stream, int64_t offset, int origin)
{
	return stream->Functions.Seek(stream->Data, offset, origin) == 0;
}

int64_t Image_StreamTell(StreamSource *stream)
{
	return stream->Functions.Tell(stream->Data);
}

int64_t Image_StreamSize(StreamSource *stream)
{
	int64_t position = Image_StreamTell(stream);
	Image_StreamSeek(stream, 0, 2);
	int64_t size = Image_StreamTell(stream);
	Image_StreamSeek(stream, position, 0);
	return size;
}

void *Image_AllocatePixels(uint64_t size, const char *fileName, int line)
{
	if (size == 0 || size > ZQ_IMAGE_SIZE_LIMIT)
		return NULL;
	return Mem_Allocate((uint32_t)size, fileName, line);
}

void *Image_ReadNewBlock(StreamSource *stream, uint64_t size, const char *fileName, int line)
{
	void *block = Image_AllocatePixels(size, fileName, line);
	if (block != NULL && !Image_StreamReadAll(stream, block, (uint32_t)size))
	{
		Mem_Free(block);
		block = NULL;
	}
	return block;
}

// ---- Dispatch ---------------------------------------------------------

int Image_SetTransparentColor(uint32_t color)
{
	TransparentColorSetting = color & 0xFFFFFF;
	return 0;
}

int Image_SetTransparentColorMode(int mode)
{
	TransparentColorModeSetting = mode;
	return 0;
}

int Image_CopyUserLoaders(ImageLoadParams *params, int headerOnly)
{
	memcpy(params->UserLoaders, UserLoaders, sizeof(UserLoaders));
	params->UserLoaderCount = UserLoaderCount;
	params->HeaderOnly = headerOnly;
	return 0;
}

int Image_InitLoadParams(ImageLoadParams *params, int headerOnly)
{
	Image_CopyUserLoaders(params, headerOnly);
	params->FileAccess = *File_GetAccessTable();
	params->FileStream = *File_GetFileStreamTable();
	params->MemStream = *File_GetMemStreamTable();
	params->Premultiply = PremultiplySetting;
	params->Decompress = DecompressSetting;
	params->TransparentColorMode = TransparentColorModeSetting;
	params->TransparentColor = TransparentColorSetting;
	return 0;
}

namespace
{

// Rewinds the stream and clears the record before a loader.
void Rewind(StreamSource *stream, BaseImageRecord *image)
{
	Image_StreamSeek(stream, 0, 0);
	memset(image, 0, sizeof(*image));
}

bool RunPlatformLoaders(const ImageLoadParams *params, StreamSource *stream, BaseImageRecord *image)
{
	for (ImageLoaderFunc loader : PlatformLoaders)
	{
		Rewind(stream, image);
		if (loader(stream, image, params->HeaderOnly) == 0)
			return true;
	}
	return false;
}

} // namespace

int Image_HasPictureSignature(const void *head, uint32_t size)
{
	static const struct
	{
		const char *Bytes;
		uint32_t Size;
	} Signatures[] = {{"BM", 2},       {"\x89PNG\r\n\x1A\n", 8}, {"\xFF\xD8\xFF", 3}, {"DDS ", 4},
	                  {"II*\0", 4},    {"MM\0*", 4},             {"GIF87a", 6},       {"GIF89a", 6},
	                  {"BGRA", 4},     {"ZBIM", 4}};
	for (const auto &signature : Signatures)
		if (size >= signature.Size && memcmp(head, signature.Bytes, signature.Size) == 0)
			return 1;
	return 0;
}

int Image_LoadWithLoaders(const ImageLoadParams *params, StreamSource *stream, BaseImageRecord *image)
{
	memset(image, 0, sizeof(*image));
	for (int i = 0; i < params->UserLoaderCount && i < ZQ_IMAGE_USER_LOADER_MAX; i++)
	{
		Rewind(stream, image);
		if (params->UserLoaders[i](stream, image) == 0)
			return 0;
	}
	if (!Image_IsWicReady() && RunPlatformLoaders(params, stream, image))
		return 0;
	for (ImageLoaderFunc loader : BuiltInLoaders)
	{
		Rewind(stream, image);
		if (loader(stream, image, params->HeaderOnly) == 0)
			return 0;
	}
	if (Image_IsWicReady() && RunPlatformLoaders(params, stream, image))
		return 0;
	return -1;
}

namespace
{

// Keys the transparent colour into alpha: the image becomes ARGB8 with
// alpha 255, then every pixel of the transparent colour becomes 0.
int KeyTransparentColor(BaseImageRecord *image, uint32_t transparentColor)
{
	if (Image_DecodeBlockCompressed(image, 1) < 0)
		return -1;
	ColorData argb;
	Color_DefineArgb8(&argb);
	if (memcmp(&argb, &image->Color, offsetof(ColorData, Palette)) != 0)
	{
		BaseImageRecord converted;
		if (Image_CreateArgb8(image->Width, image->Height, &converted) < 0)
			return -1;
		if (Image_BlitWhole(0, 0, image, &converted) < 0)
		{
			Image_Release(&converted);
			return -1;
		}
		Mem_Free(image->Pixels);
		*image = converted;
	}
	uint32_t key = 0xFF000000u | transparentColor;
	for (int y = 0; y < image->Height; y++)
	{
		uint32_t *row = (uint32_t *)((uint8_t *)image->Pixels + (intptr_t)y * image->Pitch);
		for (int x = 0; x < image->Width; x++)
			if (row[x] == key)
				row[x] = 0;
	}
	return 0;
}

} // namespace

int Image_LoadToImageOrDib(const ImageLoadParams *params, const wchar_t *fileName, const void *memory,
	uint32_t memorySize, int fromMemory, int dibFlag, int mirror, int alphaImageFollows, BaseImageRecord *image,
	BITMAPINFO **bitmapInfo, void **bits)
{
	// The whole source goes into memory; every decoder reads a memory stream.
	uint8_t *fileBuffer = NULL;
	StreamSource stream;
	stream.Functions = params->MemStream;
	if (fromMemory)
	{
		if (memory == NULL)
			return -1;
		stream.Data = File_MemStreamOpen(memory, memorySize);
	}
	else
	{
		FileAccessHandle file = params->FileAccess.Open(fileName, 0, 1, 0);
		if (file == 0)
			return -1;
		params->FileAccess.Seek(file, 0, 2);
		int64_t size = params->FileAccess.Tell(file);
		params->FileAccess.Seek(file, 0, 0);
		if (size > 0)
			fileBuffer = (uint8_t *)Image_AllocatePixels((uint64_t)size, __FILE__, __LINE__);
		bool read = fileBuffer != NULL && params->FileAccess.Read(fileBuffer, (uint32_t)size, 1, file) == 1;
		params->FileAccess.Close(file);
		if (!read)
		{
			if (fileBuffer != NULL)
				Mem_Free(fileBuffer);
			return -1;
		}
		stream.Data = File_MemStreamOpen(fileBuffer, (uint32_t)size);
	}
	if (stream.Data == NULL)
	{
		if (fileBuffer != NULL)
			Mem_Free(fileBuffer);
		return -1;
	}

	BaseImageRecord decoded;
	int result = Image_LoadWithLoaders(params, &stream, &decoded);
	stream.Functions.Close(stream.Data);
	if (result < 0)
	{
		if (fileBuffer != NULL)
			Mem_Free(fileBuffer);
		return -1;
	}

	if (!params->HeaderOnly)
	{
		if (mirror == 1)
		{
			Image_DecodeBlockCompressed(&decoded, 1);
			Image_FlipHorizontal(&decoded);
		}
		if (params->Decompress)
			Image_DecodeBlockCompressed(&decoded, 1);
		if (params->Premultiply)
		{
			if (decoded.Color.AWidth == 0 && params->TransparentColorMode == 1 && !alphaImageFollows)
				result = KeyTransparentColor(&decoded, params->TransparentColor);
			else
				result = Image_MakePremultiplied(&decoded);
		}
		if (result == 0 && dibFlag)
		{
			Image_DecodeBlockCompressed(&decoded, 1);
			*bitmapInfo = (BITMAPINFO *)Mem_Allocate(40 + 1024 + 4, __FILE__, __LINE__);
			result = -1;
			if (*bitmapInfo != NULL)
			{
				result = Image_ConvertToDib(&decoded, *bitmapInfo, bits, 0, 0);
				if (result < 0)
				{
					Mem_Free(*bitmapInfo);
					*bitmapInfo = NULL;
				}
				else if (result == 1)
					Image_Release(&decoded);
				result = result < 0 ? -1 : 0;
			}
		}
		if (result < 0)
			Image_Release(&decoded);
	}
	// Header-only loads hand the record over in either mode; one without a
	// record to take it lets go of what a decoder gave anyway (WIC's pixels).
	if (result == 0 && (!dibFlag || params->HeaderOnly))
	{
		if (image != NULL)
			*image = decoded;
		else
			Image_Release(&decoded);
	}
	if (fileBuffer != NULL)
		Mem_Free(fileBuffer);
	return result;
}

int Image_LoadWithAlpha(const ImageLoadParams *params, const wchar_t *fileName, const void *memory,
	uint32_t memorySize, int fromMemory, const void *alphaMemory, uint32_t alphaMemorySize, int alphaSourceKind,
	BaseImageRecord *image, BaseImageRecord *alphaImage, int mirror, int alphaImageFollows)
{
	if (Image_LoadToImageOrDib(params, fileName, memory, memorySize, fromMemory, 0, mirror, alphaImageFollows, image,
			NULL, NULL) < 0)
		return -1;
	if (alphaImage == NULL)
		return 1;
	int loaded = -1;
	if (alphaSourceKind == 0 && fileName != NULL)
	{
		wchar_t alphaName[1536];
		Image_MakeAlphaFileName(fileName, alphaName, sizeof(alphaName));
		loaded = Image_LoadToImageOrDib(params, alphaName, NULL, 0, 0, 0, mirror, 0, alphaImage, NULL, NULL);
	}
	else if (alphaSourceKind == 1)
		loaded = Image_LoadToImageOrDib(params, NULL, alphaMemory, alphaMemorySize, 1, 0, mirror, 0, alphaImage, NULL,
			NULL);
	return loaded == 0 ? 0 : 1;
}

namespace
{

// Copies the characters from source up to end into out while they fit in
// room bytes (a character never split); false once one did not fit.
bool CopyCharacters(const uint8_t *source, const uint8_t *end, TextEncodingId encoding, uint8_t **out, int *room)
{
	while (source < end)
	{
		int bytes;
		uint32_t code = ReadCharCode(source, encoding, &bytes);
		if (code == 0)
			break;
		int written = WriteCharCode(code, encoding, *out, *room);
		if (written == 0)
			return false;
		*out += written;
		*room -= written;
		source += bytes;
	}
	return true;
}

} // namespace

int Image_MakeAlphaFileName(const wchar_t *path, wchar_t *out, int outSize)
{
	TextEncodingId encoding = Text_WideEncoding();
	int unit = GetCodeUnitSize(encoding);
	if (outSize < unit)
		return -1;
	// The last dot of the path, wherever it stands.
	const uint8_t *start = (const uint8_t *)path, *end = start, *dot = NULL;
	for (;;)
	{
		int bytes;
		uint32_t code = ReadCharCode(end, encoding, &bytes);
		if (code == 0)
			break;
		if (code == '.')
			dot = end;
		end += bytes;
	}
	if (dot == NULL)
		dot = end;
	const wchar_t suffix[] = L"_a";
	uint8_t *write = (uint8_t *)out;
	int room = outSize - unit;
	if (CopyCharacters(start, dot, encoding, &write, &room) &&
		CopyCharacters((const uint8_t *)suffix, (const uint8_t *)(suffix + 2), encoding, &write, &room))
		CopyCharacters(dot, end, encoding, &write, &room);
	WriteCharCode(0, encoding, write, unit);
	return 0;
}
