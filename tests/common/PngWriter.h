// PngWriter.h
// Writes PNG files for the tests and benchmarks: raw rows are filtered
// (one filter for all rows, each filter in turn, or the adaptive choice of
// common encoders), deflated with zlib and cut into IDAT chunks.

#ifndef ZQ_TEST_PNG_WRITER_H
#define ZQ_TEST_PNG_WRITER_H

#include <zlib.h>

#include <stdint.h>
#include <stdlib.h>

#include <vector>

enum
{
	PngFilterCycle = -1,   // row y uses filter y % 5
	PngFilterAdaptive = -2 // the filter with the smallest sum of bytes as signed values
};

struct PngSpec
{
	uint32_t Width = 1;
	uint32_t Height = 1;
	int Depth = 8;
	int ColorType = 2;
	int Interlace = 0;
	std::vector<uint8_t> Raw; // packed rows without filter bytes
	std::vector<uint8_t> Palette;
	std::vector<uint8_t> Transparency;
	bool HasTransparency = false;
	int Filter = PngFilterCycle;
	size_t IdatPiece = 0; // bytes per IDAT chunk, 0 for one chunk
	int Level = 6;
};

inline int PngChannels(int colorType)
{
	return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

inline size_t PngRowBytes(const PngSpec &spec)
{
	return ((size_t)spec.Width * PngChannels(spec.ColorType) * spec.Depth + 7) / 8;
}

inline void PngPut32(std::vector<uint8_t> &out, uint32_t v)
{
	out.push_back((uint8_t)(v >> 24));
	out.push_back((uint8_t)(v >> 16));
	out.push_back((uint8_t)(v >> 8));
	out.push_back((uint8_t)v);
}

inline void PngAppendChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t length)
{
	PngPut32(out, (uint32_t)length);
	size_t start = out.size();
	out.insert(out.end(), type, type + 4);
	if (length != 0)
		out.insert(out.end(), data, data + length);
	PngPut32(out, (uint32_t)crc32(0, out.data() + start, (uInt)(out.size() - start)));
}

inline uint8_t PngPaeth(int a, int b, int c)
{
	int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
	return (uint8_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row filtered with filter f; prior is the raw row above (or zeros).
inline void PngFilterRow(int f, const uint8_t *row, const uint8_t *prior, size_t length, size_t step, uint8_t *out)
{
	for (size_t i = 0; i < length; i++)
	{
		int a = i >= step ? row[i - step] : 0, b = prior[i], c = i >= step ? prior[i - step] : 0;
		int predictor = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? PngPaeth(a, b, c) : 0;
		out[i] = (uint8_t)(row[i] - predictor);
	}
}

// The zlib stream of the filtered rows.
inline std::vector<uint8_t> PngFilteredData(const PngSpec &spec)
{
	size_t length = PngRowBytes(spec);
	int bits = PngChannels(spec.ColorType) * spec.Depth;
	size_t step = bits < 8 ? 1 : (size_t)bits / 8;
	std::vector<uint8_t> zero(length), filtered, candidate(length);
	for (uint32_t y = 0; y < spec.Height; y++)
	{
		const uint8_t *row = spec.Raw.data() + y * length;
		const uint8_t *prior = y == 0 ? zero.data() : row - length;
		int f = spec.Filter >= 0 ? spec.Filter : (int)(y % 5);
		if (spec.Filter == PngFilterAdaptive)
		{
			long best = -1;
			for (int k = 0; k < 5; k++)
			{
				PngFilterRow(k, row, prior, length, step, candidate.data());
				long sum = 0;
				for (uint8_t v : candidate)
					sum += abs((int8_t)v);
				if (best < 0 || sum < best)
					best = sum, f = k;
			}
		}
		filtered.push_back((uint8_t)f);
		PngFilterRow(f, row, prior, length, step, candidate.data());
		filtered.insert(filtered.end(), candidate.begin(), candidate.end());
	}
	uLongf size = compressBound((uLong)filtered.size());
	std::vector<uint8_t> compressed(size);
	compress2(compressed.data(), &size, filtered.data(), (uLong)filtered.size(), spec.Level);
	compressed.resize(size);
	return compressed;
}

inline std::vector<uint8_t> WritePng(const PngSpec &spec)
{
	static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	std::vector<uint8_t> out(signature, signature + 8), header;
	PngPut32(header, spec.Width);
	PngPut32(header, spec.Height);
	header.push_back((uint8_t)spec.Depth);
	header.push_back((uint8_t)spec.ColorType);
	header.push_back(0);
	header.push_back(0);
	header.push_back((uint8_t)spec.Interlace);
	PngAppendChunk(out, "IHDR", header.data(), header.size());
	if (!spec.Palette.empty())
		PngAppendChunk(out, "PLTE", spec.Palette.data(), spec.Palette.size());
	if (spec.HasTransparency)
		PngAppendChunk(out, "tRNS", spec.Transparency.data(), spec.Transparency.size());
	std::vector<uint8_t> data = PngFilteredData(spec);
	size_t piece = spec.IdatPiece != 0 ? spec.IdatPiece : data.size();
	for (size_t at = 0; at < data.size(); at += piece)
		PngAppendChunk(out, "IDAT", data.data() + at, at + piece < data.size() ? piece : data.size() - at);
	PngAppendChunk(out, "IEND", nullptr, 0);
	return out;
}

#endif
