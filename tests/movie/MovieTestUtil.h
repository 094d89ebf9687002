// Helpers of the movie tests: the movie files of make-movies.sh, a Theora
// decoder over a file in memory, reading the test pattern back from a
// decoded frame, and a reader and rewriter of Ogg pages (with their CRC),
// which the tests damage and cut movies with.

#ifndef MOVIE_TEST_UTIL_H
#define MOVIE_TEST_UTIL_H

#include "ZqLib.h"
#include "ZqUseCLibOgg.h"

#include "GuardedBuffer.h"
#include "ZqTestFile.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes ReadMovieFile(const char *name)
{
	return TestFile_Read(name);
}

// A Theora decoder over a copy of a file in memory, placed against an
// inaccessible page so that reads past its end fault.
struct MemoryMovie
{
	std::unique_ptr<GuardedBuffer> Copy;
	MemoryStream *Stream = NULL;
	TheoraDecoderRecord *Decoder = NULL;

	explicit MemoryMovie(const Bytes &file, int slotCount = 20, int noPlanes = 0)
	{
		Copy.reset(new GuardedBuffer(file.size(), file.data()));
		Stream = File_MemStreamOpen(Copy->Data(), (uint32_t)file.size());
		Decoder = Movie_TheoraOpen(File_GetMemStreamTable(), Stream, slotCount, noPlanes, noPlanes, NULL);
	}
	~MemoryMovie()
	{
		if (Decoder != NULL)
			Movie_TheoraClose(Decoder);
		File_MemStreamClose(Stream);
	}
	MemoryMovie(const MemoryMovie &) = delete;
	MemoryMovie &operator=(const MemoryMovie &) = delete;
};

// ---- The test pattern -------------------------------------------------

struct Rgb
{
	int R, G, B;
};

// The four bars of the top two thirds.
const Rgb PatternBars[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {128, 128, 128}};

inline Rgb PixelAt(const BaseImageRecord *image, int x, int y)
{
	uint32_t p = ((const uint32_t *)((const uint8_t *)image->Pixels + (size_t)y * image->Pitch))[x];
	return {(int)(p >> 16 & 0xFF), (int)(p >> 8 & 0xFF), (int)(p & 0xFF)};
}

// The frame number the bottom blocks of a picture of width x height spell.
inline int PatternFrameNumber(const BaseImageRecord *image, int width, int height)
{
	int number = 0;
	for (int bit = 0; bit < 8; bit++)
	{
		Rgb p = PixelAt(image, bit * width / 8 + width / 16, height * 5 / 6);
		if (p.R + p.G + p.B > 3 * 128)
			number |= 1 << bit;
	}
	return number;
}

// The largest channel difference between the bars' middles and their
// colours.
inline int PatternBarError(const BaseImageRecord *image, int width, int height)
{
	int worst = 0;
	for (int bar = 0; bar < 4; bar++)
	{
		Rgb p = PixelAt(image, bar * width / 4 + width / 8, height / 3);
		const Rgb &want = PatternBars[bar];
		int errors[3] = {abs(p.R - want.R), abs(p.G - want.G), abs(p.B - want.B)};
		for (int e : errors)
			worst = e > worst ? e : worst;
	}
	return worst;
}

// ---- Ogg pages ----------------------------------------------------------

struct OggPageInfo
{
	size_t Offset;
	size_t HeaderSize; // 27 + the lacing values
	size_t Size;       // header and body
	uint32_t Serial;
	uint8_t Flags;     // 2: beginning of stream
	std::vector<uint8_t> Lacing;
};

// The pages of a well-formed file, in order.
inline std::vector<OggPageInfo> ParseOggPages(const Bytes &file)
{
	std::vector<OggPageInfo> pages;
	size_t at = 0;
	while (at + 27 <= file.size() && memcmp(&file[at], "OggS", 4) == 0)
	{
		OggPageInfo page;
		page.Offset = at;
		page.Flags = file[at + 5];
		page.Serial = file[at + 14] | file[at + 15] << 8 | file[at + 16] << 16 | (uint32_t)file[at + 17] << 24;
		int segments = file[at + 26];
		page.Lacing.assign(file.begin() + at + 27, file.begin() + at + 27 + segments);
		page.HeaderSize = 27 + segments;
		size_t body = 0;
		for (uint8_t l : page.Lacing)
			body += l;
		page.Size = page.HeaderSize + body;
		pages.push_back(page);
		at += page.Size;
	}
	return pages;
}

inline uint32_t OggCrc(const uint8_t *data, size_t size)
{
	uint32_t crc = 0;
	for (size_t i = 0; i < size; i++)
	{
		crc ^= (uint32_t)data[i] << 24;
		for (int bit = 0; bit < 8; bit++)
			crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
	}
	return crc;
}

// Recomputes the CRC of the page of `size` bytes at `offset`.
inline void FixOggCrc(Bytes &file, size_t offset, size_t size)
{
	memset(&file[offset + 22], 0, 4);
	uint32_t crc = OggCrc(&file[offset], size);
	for (int i = 0; i < 4; i++)
		file[offset + 22 + i] = (uint8_t)(crc >> (8 * i));
}

// The page that begins the Theora stream; its body is the identification
// header.
inline const OggPageInfo *FindTheoraHeaderPage(const Bytes &file, const std::vector<OggPageInfo> &pages)
{
	for (const OggPageInfo &page : pages)
	{
		if ((page.Flags & 2) && page.Size >= page.HeaderSize + 7 && file[page.Offset + page.HeaderSize] == 0x80 &&
			memcmp(&file[page.Offset + page.HeaderSize + 1], "theora", 6) == 0)
			return &page;
	}
	return NULL;
}

// The file with the Theora frame rate set to numerator / denominator (the
// identification header stores them big-endian at bytes 22 and 26).
inline Bytes WithFrameRate(const Bytes &file, uint32_t numerator, uint32_t denominator)
{
	Bytes out = file;
	std::vector<OggPageInfo> pages = ParseOggPages(out);
	const OggPageInfo *page = FindTheoraHeaderPage(out, pages);
	if (page == NULL)
		return Bytes();
	size_t header = page->Offset + page->HeaderSize;
	for (int i = 0; i < 4; i++)
	{
		out[header + 22 + i] = (uint8_t)(numerator >> (24 - 8 * i));
		out[header + 26 + i] = (uint8_t)(denominator >> (24 - 8 * i));
	}
	FixOggCrc(out, page->Offset, page->Size);
	return out;
}

// The file with the granule position of the Theora stream's n-th page that
// carries one (a page ending a video packet) set to a value.
inline Bytes WithTheoraGranule(const Bytes &file, int n, uint64_t granule)
{
	Bytes out = file;
	std::vector<OggPageInfo> pages = ParseOggPages(out);
	const OggPageInfo *first = FindTheoraHeaderPage(out, pages);
	for (const OggPageInfo &page : pages)
	{
		uint64_t old = 0;
		for (int i = 0; i < 8; i++)
			old |= (uint64_t)out[page.Offset + 6 + i] << (8 * i);
		if (first == NULL || page.Serial != first->Serial || old == 0 || old == ~0ull || n-- > 0)
			continue;
		for (int i = 0; i < 8; i++)
			out[page.Offset + 6 + i] = (uint8_t)(granule >> (8 * i));
		FixOggCrc(out, page.Offset, page.Size);
		return out;
	}
	return Bytes();
}

// The file without the Theora pages that follow the three headers: the
// headers and the other streams' pages stay.
inline Bytes WithoutVideoPackets(const Bytes &file)
{
	std::vector<OggPageInfo> pages = ParseOggPages(file);
	const OggPageInfo *first = FindTheoraHeaderPage(file, pages);
	if (first == NULL)
		return Bytes();
	uint32_t serial = first->Serial;
	int headers = 0;
	Bytes out;
	for (const OggPageInfo &page : pages)
	{
		if (page.Serial == serial && headers >= 3)
			continue;
		if (page.Serial == serial)
		{
			for (uint8_t l : page.Lacing)
				headers += l < 255 ? 1 : 0;
		}
		out.insert(out.end(), file.begin() + page.Offset, file.begin() + page.Offset + page.Size);
	}
	return out;
}

#endif
