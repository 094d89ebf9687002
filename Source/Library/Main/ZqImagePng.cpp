// ZqImagePng.cpp
// The library's own PNG decoder. The PNG bytes are read where they lie in
// the memory stream's block; the IDAT pieces are inflated a batch of rows
// at a time into a small buffer, where each row is reconstructed in place
// and converted into the output image.

#include "ZqImagePng.h"

#include "ZqImageConvert.h"
#include "ZqImageLoad.h"
#include "ZqMemory.h"

#include <string.h>
#include <zlib.h>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace
{

const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

enum
{
	PNG_GREY = 0,
	PNG_RGB = 2,
	PNG_PALETTE = 3,
	PNG_GREY_ALPHA = 4,
	PNG_RGBA = 6
};

uint32_t LoadBig32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

bool ChunkIs(const uint8_t *type, const char *name)
{
	return memcmp(type, name, 4) == 0;
}

// One chunk of the walk: its type and data, inside the block.
struct PngChunk
{
	const uint8_t *Type;
	const uint8_t *Data;
	uint32_t Length;
};

// Walks the chunks from offset 8. Each chunk's data must lie inside the
// block; the walk ends at IEND (true) or where the data ends (false).
template <typename Visit>
bool WalkChunks(const uint8_t *block, uint32_t size, Visit visit)
{
	uint64_t offset = 8;
	while (offset + 8 <= size)
	{
		PngChunk chunk = {block + offset + 4, block + offset + 8, LoadBig32(block + offset)};
		if (chunk.Length > size - offset - 8)
			return false;
		if (!visit(chunk))
			return false;
		if (ChunkIs(chunk.Type, "IEND"))
			return true;
		offset += 12 + (uint64_t)chunk.Length;
	}
	return false;
}

// What the first walk found.
struct PngInfo
{
	const uint8_t *Header; // IHDR data
	const uint8_t *Palette;
	uint32_t PaletteLength;
	const uint8_t *Transparency;
	uint32_t TransparencyLength;
	bool HasData;
	uint64_t DataLength; // all IDAT bytes
	uint32_t Width, Height;
	int Depth, ColorType;
};

int ChannelCount(int colorType)
{
	switch (colorType)
	{
	case PNG_RGB:
		return 3;
	case PNG_GREY_ALPHA:
		return 2;
	case PNG_RGBA:
		return 4;
	default:
		return 1;
	}
}

// The header checks; false refuses the stream.
bool CheckHeader(PngInfo *info)
{
	if (info->Header == NULL || !info->HasData)
		return false;
	const uint8_t *h = info->Header;
	info->Width = LoadBig32(h);
	info->Height = LoadBig32(h + 4);
	info->Depth = h[8];
	info->ColorType = h[9];
	if (h[10] != 0 || h[11] != 0 || h[12] != 0)
		return false;
	if (info->Width == 0 || info->Height == 0 || info->Width > 0x7FFFFFFF || info->Height > 0x7FFFFFFF)
		return false;
	int d = info->Depth;
	bool lowDepth = d == 1 || d == 2 || d == 4 || d == 8;
	switch (info->ColorType)
	{
	case PNG_GREY:
		if (!lowDepth && d != 16)
			return false;
		return info->Transparency == NULL || info->TransparencyLength >= 2;
	case PNG_RGB:
		if (d != 8 && d != 16)
			return false;
		return info->Transparency == NULL || info->TransparencyLength >= 6;
	case PNG_PALETTE:
		// The palette holds 256 entries; indices are at most 8 bits.
		return lowDepth && info->Palette != NULL &&
			(info->Transparency == NULL || info->TransparencyLength <= 256);
	case PNG_GREY_ALPHA:
	case PNG_RGBA:
		return d == 8 || d == 16;
	default:
		return false;
	}
}

void DefineOutput(const PngInfo &info, ColorData *color, int *bytesPerPixel)
{
	bool keyed = info.Transparency != NULL;
	switch (info.ColorType)
	{
	case PNG_GREY:
		if (keyed)
		{
			Color_DefineArgb8(color);
			*bytesPerPixel = 4;
			return;
		}
		Png_DefineGreyPalette(color, info.Depth);
		*bytesPerPixel = 1;
		return;
	case PNG_RGB:
		if (keyed)
			Color_DefineArgb8(color);
		else
			Color_DefineRgb24(color);
		*bytesPerPixel = keyed ? 4 : 3;
		return;
	case PNG_PALETTE:
	{
		Color_DefinePal8(color, keyed ? 1 : 0);
		uint32_t entries = info.PaletteLength / 3;
		for (uint32_t i = 0; i < entries; i++)
		{
			const uint8_t *rgb = info.Palette + i * 3;
			color->Palette[i].Red = rgb[0];
			color->Palette[i].Green = rgb[1];
			color->Palette[i].Blue = rgb[2];
		}
		color->MaxPaletteIndex = (int32_t)entries - 1;
		for (uint32_t i = 0; i < 256; i++)
			color->Palette[i].Alpha = !keyed ? 0 : i < info.TransparencyLength ? info.Transparency[i] : 255;
		*bytesPerPixel = 1;
		return;
	}
	default:
		Color_DefineArgb8(color);
		*bytesPerPixel = 4;
		return;
	}
}

// ---- Filters ----------------------------------------------------------

inline uint8_t Paeth(int a, int b, int c)
{
	int p = a + b - c;
	int pa = p > a ? p - a : a - p;
	int pb = p > b ? p - b : b - p;
	int pc = p > c ? p - c : c - p;
	if (pa <= pb && pa <= pc)
		return (uint8_t)a;
	return (uint8_t)(pb <= pc ? b : c);
}

// Reconstructs one row in place; prior is the reconstructed row above,
// NULL for the first row. False for an unknown filter.
template <int Step>
bool UnfilterRow(int filter, uint8_t *row, const uint8_t *prior, size_t length, size_t anyStep)
{
	const size_t step = Step != 0 ? (size_t)Step : anyStep;
	switch (filter)
	{
	case 0:
		return true;
	case 1:
		for (size_t i = step; i < length; i++)
			row[i] = (uint8_t)(row[i] + row[i - step]);
		return true;
	case 2:
		if (prior != NULL)
			for (size_t i = 0; i < length; i++)
				row[i] = (uint8_t)(row[i] + prior[i]);
		return true;
	case 3:
		if (prior == NULL)
		{
			for (size_t i = step; i < length; i++)
				row[i] = (uint8_t)(row[i] + (row[i - step] >> 1));
			return true;
		}
		for (size_t i = 0; i < step && i < length; i++)
			row[i] = (uint8_t)(row[i] + (prior[i] >> 1));
		for (size_t i = step; i < length; i++)
			row[i] = (uint8_t)(row[i] + ((row[i - step] + prior[i]) >> 1));
		return true;
	case 4:
		if (prior == NULL)
		{
			// Paeth of (left, 0, 0) is the left byte.
			for (size_t i = step; i < length; i++)
				row[i] = (uint8_t)(row[i] + row[i - step]);
			return true;
		}
		for (size_t i = 0; i < step && i < length; i++)
			row[i] = (uint8_t)(row[i] + prior[i]);
		for (size_t i = step; i < length; i++)
			row[i] = (uint8_t)(row[i] + Paeth(row[i - step], prior[i], prior[i - step]));
		return true;
	default:
		return false;
	}
}

#if defined(__i386__) || defined(__x86_64__)

// Average and Paeth of 4-byte pixels with the pixel's bytes side by side
// in 16-bit lanes: the chain from each pixel to the next is then one pixel
// long instead of one byte. (3-byte pixels run faster byte by byte, their
// three chains side by side.)
__attribute__((target("sse2"))) inline __m128i LoadPixel(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), _mm_setzero_si128());
}

__attribute__((target("sse2"))) inline __m128i Absolute16(__m128i v)
{
	return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

template <int Filter>
__attribute__((target("sse2"))) void UnfilterPixels(uint8_t *row, const uint8_t *prior, size_t length)
{
	const __m128i low = _mm_set1_epi16(0xFF);
	__m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
	for (size_t i = 0; i < length; i += 4)
	{
		__m128i x = LoadPixel(row + i), b = LoadPixel(prior + i), predicted;
		if (Filter == 3)
			predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
		else
		{
			// |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |b - c + a - c|;
			// the first of a, b, c whose distance is the smallest.
			__m128i toA = _mm_sub_epi16(b, c), toB = _mm_sub_epi16(a, c);
			__m128i pa = Absolute16(toA), pb = Absolute16(toB), pc = Absolute16(_mm_add_epi16(toA, toB));
			__m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
			__m128i takeA = _mm_cmpeq_epi16(pa, smallest), takeB = _mm_cmpeq_epi16(pb, smallest);
			__m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
			predicted = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
		}
		a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
		uint32_t v = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(a, a));
		memcpy(row + i, &v, 4);
		c = b;
	}
}

// True when the row was reconstructed here.
bool UnfilterWide(int filter, uint8_t *row, const uint8_t *prior, size_t length, int step)
{
	if (prior == NULL || (filter != 3 && filter != 4) || step != 4 || Image_VectorLevel() < 1)
		return false;
	if (filter == 3)
		UnfilterPixels<3>(row, prior, length);
	else
		UnfilterPixels<4>(row, prior, length);
	return true;
}

#else

bool UnfilterWide(int, uint8_t *, const uint8_t *, size_t, int)
{
	return false;
}

#endif

bool Unfilter(int filter, uint8_t *row, const uint8_t *prior, size_t length, int step)
{
	if (UnfilterWide(filter, row, prior, length, step))
		return true;
	// The common steps get loops of a fixed stride.
	switch (step)
	{
	case 1:
		return UnfilterRow<1>(filter, row, prior, length, 1);
	case 3:
		return UnfilterRow<3>(filter, row, prior, length, 3);
	case 4:
		return UnfilterRow<4>(filter, row, prior, length, 4);
	default:
		return UnfilterRow<0>(filter, row, prior, length, (size_t)step);
	}
}

// ---- Conversion of one reconstructed row ------------------------------

struct RowConverter
{
	int ColorType;
	int Depth;
	bool Keyed;
	uint8_t GreyKey;
	uint8_t RedKey, GreenKey, BlueKey;

	int Sample(const uint8_t *row, uint32_t x) const
	{
		uint32_t bit = x * (uint32_t)Depth;
		return (row[bit >> 3] >> (8 - Depth - (bit & 7))) & ((1 << Depth) - 1);
	}

	void Convert(const uint8_t *row, uint8_t *out, uint32_t width) const
	{
		// Offsets of the high bytes: 16-bit samples keep them.
		int wide = Depth == 16 ? 2 : 1;
		switch (ColorType)
		{
		case PNG_GREY:
		case PNG_PALETTE:
			if (Keyed && ColorType == PNG_GREY)
			{
				for (uint32_t x = 0; x < width; x++, out += 4)
				{
					int s = Depth < 8 ? Sample(row, x) : row[x * wide];
					uint8_t v = Depth < 8 ? Png_ScaleGrey(s, Depth) : (uint8_t)s;
					out[0] = out[1] = out[2] = v;
					out[3] = s == GreyKey ? 0 : 255;
				}
			}
			else if (Depth == 8)
				memcpy(out, row, width);
			else if (Depth == 16)
				for (uint32_t x = 0; x < width; x++)
					out[x] = row[x * 2];
			else
				for (uint32_t x = 0; x < width; x++)
					out[x] = (uint8_t)Sample(row, x);
			return;
		case PNG_RGB:
			if (Keyed)
			{
				for (uint32_t x = 0; x < width; x++, row += 3 * wide, out += 4)
				{
					out[0] = row[2 * wide];
					out[1] = row[wide];
					out[2] = row[0];
					out[3] = (row[0] == RedKey && row[wide] == GreenKey && row[2 * wide] == BlueKey) ? 0 : 255;
				}
			}
			else
			{
				for (uint32_t x = 0; x < width; x++, row += 3 * wide, out += 3)
				{
					out[0] = row[2 * wide];
					out[1] = row[wide];
					out[2] = row[0];
				}
			}
			return;
		case PNG_GREY_ALPHA:
			for (uint32_t x = 0; x < width; x++, row += 2 * wide, out += 4)
			{
				out[0] = out[1] = out[2] = row[0];
				out[3] = row[wide];
			}
			return;
		default:
			if (wide == 1)
			{
				for (uint32_t x = 0; x < width; x++, row += 4, out += 4)
				{
					uint32_t v;
					memcpy(&v, row, 4);
					v = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | ((v >> 16) & 0xFF);
					memcpy(out, &v, 4);
				}
			}
			else
			{
				for (uint32_t x = 0; x < width; x++, row += 8, out += 4)
				{
					out[0] = row[4];
					out[1] = row[2];
					out[2] = row[0];
					out[3] = row[6];
				}
			}
			return;
		}
	}
};

// The rows are inflated a batch at a time into a small work buffer, where
// they stay in the cache while they are reconstructed and converted.
const size_t BatchBytes = 60 * 1024;

// Inflates the IDAT pieces into batches of whole filtered rows (rowBytes
// each, filter byte included) and hands every row to the sink, with its
// index, as soon as it is complete. When the image takes more than one
// batch, the buffer holds one more row in front of the batch: the last row
// of the batch before, so that the row above a batch's first row always
// lies right before it. True when the sink took every row and the stream
// ends exactly after the last one.
template <typename Sink>
bool InflateRows(const uint8_t *block, uint32_t size, uint8_t *buffer, size_t rowBytes, uint32_t batchRows,
	uint32_t height, Sink sink)
{
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	if (inflateInit(&zs) != Z_OK)
		return false;
	uint8_t *batch = buffer + (batchRows < height ? rowBytes : 0);
	uint32_t batchStart = 0, done = 0;
	zs.next_out = batch;
	zs.avail_out = (uInt)(batchRows * rowBytes);
	int last = Z_OK;
	bool failed = false;
	WalkChunks(block, size, [&](const PngChunk &chunk) {
		if (!ChunkIs(chunk.Type, "IDAT") || chunk.Length == 0)
			return true;
		zs.next_in = (Bytef *)chunk.Data;
		zs.avail_in = chunk.Length;
		// A piece may fill several batches. A call after a fresh batch
		// that finds nothing more to do is not an error.
		for (bool first = true;; first = false)
		{
			if (zs.avail_out == 0 && done < height)
			{
				memcpy(buffer, batch + (size_t)(batchRows - 1) * rowBytes, rowBytes);
				batchStart = done;
				uint32_t rows = height - done < batchRows ? height - done : batchRows;
				zs.next_out = batch;
				zs.avail_out = (uInt)(rows * rowBytes);
			}
			last = inflate(&zs, Z_NO_FLUSH);
			if (last == Z_BUF_ERROR && !first)
				last = Z_OK;
			uint32_t complete = batchStart + (uint32_t)((size_t)(zs.next_out - batch) / rowBytes);
			for (; done < complete; done++)
				if (!sink(batch + (size_t)(done - batchStart) * rowBytes, done))
				{
					failed = true;
					return false;
				}
			if (last != Z_OK)
			{
				failed = last != Z_STREAM_END;
				return false;
			}
			if (zs.avail_out != 0 || done == height)
				return true;
		}
	});
	inflateEnd(&zs);
	return !failed && last == Z_STREAM_END && done == height;
}

} // namespace

uint8_t Png_ScaleGrey(int sample, int depth)
{
	static const uint8_t Factor[9] = {0, 255, 85, 0, 17, 0, 0, 0, 1};
	return depth < 8 ? (uint8_t)(sample * Factor[depth]) : (uint8_t)sample;
}

void Png_DefineGreyPalette(ColorData *color, int depth)
{
	// Samples of depths below 8 keep their raw values; their palette
	// entries show them at full range, as the keyed form does.
	Color_DefineGray8(color);
	if (depth < 8)
		for (int i = 0; i < (1 << depth); i++)
		{
			uint8_t v = Png_ScaleGrey(i, depth);
			color->Palette[i] = {v, v, v, 0};
		}
}

int Image_LoadPng(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	if (stream->Functions.Read != File_GetMemStreamTable()->Read)
		return -1;
	const MemoryStream *memory = (const MemoryStream *)stream->Data;
	const uint8_t *block = memory->Data;
	uint32_t size = memory->Size;
	if (size < 8 || memcmp(block, PngSignature, 8) != 0)
		return -1;

	PngInfo info;
	memset(&info, 0, sizeof(info));
	bool refused = false;
	bool ended = WalkChunks(block, size, [&](const PngChunk &chunk) {
		if (ChunkIs(chunk.Type, "IHDR"))
		{
			refused = info.Header != NULL || chunk.Length < 13;
			info.Header = chunk.Data;
		}
		else if (ChunkIs(chunk.Type, "PLTE"))
		{
			refused = info.Palette != NULL || chunk.Length > 256 * 3;
			info.Palette = chunk.Data;
			info.PaletteLength = chunk.Length;
		}
		else if (ChunkIs(chunk.Type, "tRNS"))
		{
			info.Transparency = chunk.Data;
			info.TransparencyLength = chunk.Length;
		}
		else if (ChunkIs(chunk.Type, "IDAT"))
		{
			info.HasData = true;
			info.DataLength += chunk.Length;
		}
		return !refused;
	});
	if (!ended || !CheckHeader(&info))
		return -1;
	// tRNS counts only for the three kinds without an alpha channel.
	if (info.ColorType == PNG_GREY_ALPHA || info.ColorType == PNG_RGBA)
		info.Transparency = NULL;

	int bytesPerPixel;
	DefineOutput(info, &image->Color, &bytesPerPixel);
	uint64_t pitch = (uint64_t)bytesPerPixel * info.Width;
	if (pitch > 0x7FFFFFFF)
		return -1;
	image->Width = (int)info.Width;
	image->Height = (int)info.Height;
	image->Pitch = (int)pitch;
	if (headerOnly)
		return 0;

	int bitsPerPixel = ChannelCount(info.ColorType) * info.Depth;
	uint64_t rowLength = ((uint64_t)info.Width * bitsPerPixel + 7) / 8;
	uint64_t inflatedSize = (rowLength + 1) * info.Height;
	// Deflate expands at most 1032 to 1: more than that is not in the data.
	if (inflatedSize > ZQ_IMAGE_SIZE_LIMIT || inflatedSize > info.DataLength * 1032 + 1024)
		return -1;
	size_t rowBytes = (size_t)rowLength + 1;
	uint32_t batchRows = BatchBytes / rowBytes < 1 ? 1 : (uint32_t)(BatchBytes / rowBytes);
	if (batchRows > info.Height)
		batchRows = info.Height;
	uint64_t bufferSize = (uint64_t)rowBytes * (batchRows + (batchRows < info.Height ? 1 : 0));
	uint8_t *pixels = (uint8_t *)Image_AllocatePixels(pitch * info.Height, __FILE__, __LINE__);
	uint8_t *buffer = (uint8_t *)Image_AllocatePixels(bufferSize, __FILE__, __LINE__);
	bool ok = pixels != NULL && buffer != NULL;
	if (ok)
	{
		RowConverter converter = {info.ColorType, info.Depth, info.Transparency != NULL, 0, 0, 0, 0};
		if (converter.Keyed && info.ColorType == PNG_GREY)
			converter.GreyKey = info.Depth == 16 ? info.Transparency[0] : info.Transparency[1];
		else if (converter.Keyed && info.ColorType == PNG_RGB)
		{
			int at = info.Depth == 16 ? 0 : 1;
			converter.RedKey = info.Transparency[at];
			converter.GreenKey = info.Transparency[2 + at];
			converter.BlueKey = info.Transparency[4 + at];
		}
		int step = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
		ok = InflateRows(block, size, buffer, rowBytes, batchRows, info.Height, [&](uint8_t *filtered, uint32_t y) {
			uint8_t *row = filtered + 1;
			if (!Unfilter(filtered[0], row, y == 0 ? NULL : row - rowBytes, rowBytes - 1, step))
				return false;
			converter.Convert(row, pixels + y * pitch, info.Width);
			return true;
		});
	}
	if (buffer != NULL)
		Mem_Free(buffer);
	if (!ok)
	{
		if (pixels != NULL)
			Mem_Free(pixels);
		image->Pixels = NULL;
		return -1;
	}
	image->Pixels = pixels;
	return 0;
}
