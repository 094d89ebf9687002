// Helpers shared by the picture-loading tests: writers of small BMP, TGA,
// DDS, raw BGRA and ZBIM files, and decoding through one loader or the
// dispatch from a memory stream over a guarded copy of the file.

#ifndef LOAD_TEST_UTIL_H
#define LOAD_TEST_UTIL_H

#include "ZqLib.h"

#include "GuardedBuffer.h"
#include "PngWriter.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline void Put16(Bytes &b, uint32_t v)
{
	b.push_back((uint8_t)v);
	b.push_back((uint8_t)(v >> 8));
}

inline void Put32(Bytes &b, uint32_t v)
{
	Put16(b, v & 0xFFFF);
	Put16(b, v >> 16);
}

inline void Set32(Bytes &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (uint8_t)(v >> (8 * i));
}

inline void Append(Bytes &b, const Bytes &more)
{
	b.insert(b.end(), more.begin(), more.end());
}

// Deterministic bytes (a 32-bit linear congruential sequence).
inline Bytes RandomBytes(size_t count, uint32_t seed)
{
	Bytes b(count);
	for (uint8_t &v : b)
	{
		seed = seed * 1664525u + 1013904223u;
		v = (uint8_t)(seed >> 24);
	}
	return b;
}

// A base image that releases its pixels when it goes.
struct Image
{
	BaseImageRecord Record;
	Image()
	{
		memset(&Record, 0, sizeof(Record));
	}
	~Image()
	{
		Image_Release(&Record);
	}
	Image(const Image &) = delete;
	Image &operator=(const Image &) = delete;
	BaseImageRecord *operator->()
	{
		return &Record;
	}
	BaseImageRecord *get()
	{
		return &Record;
	}
	const uint8_t *Row(int y) const
	{
		return (const uint8_t *)Record.Pixels + (intptr_t)y * Record.Pitch;
	}
	uint8_t Byte(int x, int y) const
	{
		return Row(y)[x];
	}
	uint32_t Get32(int x, int y) const
	{
		uint32_t v;
		memcpy(&v, Row(y) + x * 4, 4);
		return v;
	}
	uint16_t Get16(int x, int y) const
	{
		uint16_t v;
		memcpy(&v, Row(y) + x * 2, 2);
		return v;
	}
	// The colour of a pixel as 0xAARRGGBB; alpha 255 when the format has
	// no alpha channel.
	uint32_t Argb(int x, int y)
	{
		int r, g, b, a;
		if (Image_ReadPixelRgba(&Record, x, y, &r, &g, &b, &a) < 0)
			return 0xDEADBEEF;
		if (Record.Color.AWidth == 0)
			a = 255;
		return Color_PackArgb8(r, g, b, a);
	}
};

// A memory stream over a guarded copy of the bytes.
struct MemorySource
{
	GuardedBuffer Buffer;
	StreamSource Stream;
	explicit MemorySource(const Bytes &bytes, GuardedBuffer::Side side = GuardedBuffer::GuardEnd)
		: Buffer(bytes.size(), bytes.data(), side)
	{
		Stream.Functions = *File_GetMemStreamTable();
		Stream.Data = File_MemStreamOpen(Buffer.Data(), (uint32_t)bytes.size());
	}
	~MemorySource()
	{
		Stream.Functions.Close(Stream.Data);
	}
};

// Runs one loader the way the dispatch does: cleared record, stream at 0.
inline int LoadWith(ImageLoaderFunc loader, const Bytes &file, Image &image, int headerOnly = 0)
{
	MemorySource source(file);
	Image_Release(image.get());
	return loader(&source.Stream, image.get(), headerOnly);
}

// The whole dispatch from memory, as a picture load runs it.
inline int LoadPicture(const Bytes &file, Image &image, int headerOnly = 0)
{
	ImageLoadParams params;
	Image_InitLoadParams(&params, headerOnly);
	Image_Release(image.get());
	return Image_LoadToImageOrDib(&params, NULL, file.data(), (uint32_t)file.size(), 1, 0, 0, 0, image.get(), NULL,
		NULL);
}

// Starts COM and the image module for tests that need the WIC loader.
class WithImageModule : public testing::Test
{
protected:
	void SetUp() override
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		Image_InitializeSystem();
	}
	void TearDown() override
	{
		Image_TerminateSystem();
		CoUninitialize();
	}
};

// ---- BMP --------------------------------------------------------------

struct BmpSpec
{
	int Width = 1;
	int Height = 1; // negative: rows stored top-down
	int BitCount = 24;
	uint32_t Compression = 0;
	std::vector<uint32_t> Palette; // 0x00RRGGBB, written as blue, green, red, 0
	uint32_t Masks[3] = {0, 0, 0};
	Bytes Pixels; // as the file stores them
	uint32_t HeaderSize = 40; // 108 and 124 (V4, V5) hold the masks themselves
};

inline int BmpSourcePitch(int width, int bitCount)
{
	return ((bitCount * width + 7) / 8 + 3) / 4 * 4;
}

inline Bytes WriteBmp(const BmpSpec &spec)
{
	// After the 40 bytes every header has: the masks, inside a longer
	// header or after a short one, then the palette.
	Bytes extra;
	if (spec.Compression == 3)
		for (uint32_t m : spec.Masks)
			Put32(extra, m);
	if (spec.HeaderSize > 40)
		extra.resize(spec.HeaderSize - 40);
	for (uint32_t c : spec.Palette)
		Put32(extra, c & 0xFFFFFF);
	Bytes b = {'B', 'M'};
	uint32_t offset = 14 + 40 + (uint32_t)extra.size();
	Put32(b, offset + (uint32_t)spec.Pixels.size());
	Put32(b, 0);
	Put32(b, offset);
	Put32(b, spec.HeaderSize);
	Put32(b, (uint32_t)spec.Width);
	Put32(b, (uint32_t)spec.Height);
	Put16(b, 1);
	Put16(b, (uint32_t)spec.BitCount);
	Put32(b, spec.Compression);
	for (int i = 0; i < 5; i++)
		Put32(b, 0);
	Append(b, extra);
	Append(b, spec.Pixels);
	return b;
}

// ---- TGA --------------------------------------------------------------

struct TgaSpec
{
	int ImageType = 2;
	int Width = 1, Height = 1;
	int Depth = 24; // pixel depth byte
	int Descriptor = 0x20;
	int MapFirst = 0, MapEntrySize = 0;
	Bytes Map; // entries as stored
	int MapLength = -1; // -1: Map.size() / entry bytes
	Bytes Id;
	Bytes Data; // pixels, indices or packets
	int XOrigin = 0, YOrigin = 0;
	bool Footer = false;
	uint32_t ExtensionOffset = 0;
};

inline Bytes WriteTga(const TgaSpec &spec)
{
	int entryBytes = spec.MapEntrySize / 8;
	int mapLength = spec.MapLength >= 0 ? spec.MapLength : entryBytes ? (int)spec.Map.size() / entryBytes : 0;
	Bytes b;
	b.push_back((uint8_t)spec.Id.size());
	b.push_back(spec.Map.empty() ? 0 : 1);
	b.push_back((uint8_t)spec.ImageType);
	Put16(b, (uint32_t)spec.MapFirst);
	Put16(b, (uint32_t)mapLength);
	b.push_back((uint8_t)spec.MapEntrySize);
	Put16(b, (uint32_t)spec.XOrigin);
	Put16(b, (uint32_t)spec.YOrigin);
	Put16(b, (uint32_t)spec.Width);
	Put16(b, (uint32_t)spec.Height);
	b.push_back((uint8_t)spec.Depth);
	b.push_back((uint8_t)spec.Descriptor);
	Append(b, spec.Id);
	Append(b, spec.Map);
	Append(b, spec.Data);
	if (spec.Footer)
	{
		Put32(b, spec.ExtensionOffset);
		Put32(b, 0);
		const char signature[18] = "TRUEVISION-XFILE.";
		b.insert(b.end(), signature, signature + 18);
	}
	return b;
}

// ---- DDS --------------------------------------------------------------

struct DdsSpec
{
	uint8_t FourthMagicByte = ' ';
	uint32_t HeaderSize = 124;
	uint32_t Flags = 0x1007;
	uint32_t Width = 4, Height = 4;
	uint32_t Pitch = 0;
	uint32_t MipCount = 0;
	uint32_t PixelFormatFlags = 0x4;
	uint32_t FourCC = 0;
	uint32_t BitCount = 0;
	uint32_t Masks[4] = {0, 0, 0, 0};
	uint32_t Caps = 0x1000;
	uint32_t Caps2 = 0;
	bool Dx10 = false;
	uint32_t DxgiFormat = 0;
	Bytes Data;
};

// A mip chain of count levels: the count flag and both caps it needs.
inline void SetMipCount(DdsSpec &spec, uint32_t count)
{
	spec.Flags |= 0x20000;
	spec.MipCount = count;
	spec.Caps |= 0x8 | 0x400000;
}

// An uncompressed ARGB8 layout given by its masks.
inline void SetArgbMasks(DdsSpec &spec)
{
	spec.PixelFormatFlags = 0x41;
	spec.FourCC = 0;
	spec.BitCount = 32;
	const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
	memcpy(spec.Masks, masks, sizeof(masks));
}

inline uint32_t FourCCOf(const char *name)
{
	return (uint32_t)(uint8_t)name[0] | (uint32_t)(uint8_t)name[1] << 8 | (uint32_t)(uint8_t)name[2] << 16 |
		(uint32_t)(uint8_t)name[3] << 24;
}

inline Bytes WriteDds(const DdsSpec &spec)
{
	Bytes header;
	Put32(header, spec.Flags);
	Put32(header, spec.Height);
	Put32(header, spec.Width);
	Put32(header, spec.Pitch);
	Put32(header, 0);
	Put32(header, spec.MipCount);
	header.resize(header.size() + 44);
	Put32(header, 32);
	Put32(header, spec.PixelFormatFlags);
	Put32(header, spec.FourCC);
	Put32(header, spec.BitCount);
	for (uint32_t m : spec.Masks)
		Put32(header, m);
	Put32(header, spec.Caps);
	Put32(header, spec.Caps2);
	header.resize(120);
	// Header sizes past 4 KB are written as 4 KB: the rest is never there.
	header.resize(spec.HeaderSize >= 4 ? (spec.HeaderSize - 4 < 4096 ? spec.HeaderSize - 4 : 4096) : 0);
	Bytes b = {'D', 'D', 'S', spec.FourthMagicByte};
	Put32(b, spec.HeaderSize);
	Append(b, header);
	if (spec.Dx10)
	{
		Put32(b, spec.DxgiFormat);
		Put32(b, 3);
		Put32(b, 0);
		Put32(b, 1);
		Put32(b, 0);
	}
	Append(b, spec.Data);
	return b;
}

// ---- Raw BGRA and ZBIM ------------------------------------------------

inline Bytes WriteRawBgra(uint32_t depthWord, int width, int height, const Bytes &pixels)
{
	Bytes b = {'B', 'G', 'R', 'A'};
	Put32(b, depthWord);
	Put32(b, (uint32_t)width);
	Put32(b, (uint32_t)height);
	Append(b, pixels);
	return b;
}

// A dump of a record: the head, the mask part (and palette) when the
// format has them, then the pixel data.
inline Bytes WriteDump(const BaseImageRecord &record, const Bytes &data)
{
	const ColorData &c = record.Color;
	Bytes head = {'Z', 'B', 'I', 'M'};
	for (int32_t v : {record.Width, record.Height, record.Pitch, record.LevelCount, record.CubeFaces})
		Put32(head, (uint32_t)v);
	size_t offsetAt = head.size();
	Put32(head, 0);
	Put32(head, (uint32_t)data.size());
	Put32(head, 0);
	const uint8_t *bytes = (const uint8_t *)&c;
	head.insert(head.end(), bytes, bytes + 5);
	if (c.FormatKind == 0 && (c.BitsPerChannel == 0 || c.ChannelCount == 0))
	{
		head.insert(head.end(), bytes + 5, bytes + 36);
		if (c.BitsPerPixel <= 8)
		{
			Put32(head, (uint32_t)c.MaxPaletteIndex);
			const uint8_t *palette = (const uint8_t *)c.Palette;
			head.insert(head.end(), palette, palette + (4u << c.BitsPerPixel));
		}
	}
	Set32(head, offsetAt, (uint32_t)head.size());
	Append(head, data);
	return head;
}

#endif
