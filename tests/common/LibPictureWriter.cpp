// LibPictureWriter.cpp
// JPEG and PNG through their libraries' encoders; TIFF written here.

#include "LibPictureWriter.h"

#include <stdlib.h>

#include <algorithm>

namespace
{

// The JPEG stream of width x height RGB samples, or of samples in another
// colour space, in memory.
std::vector<uint8_t> EncodeJpeg(int width, int height, J_COLOR_SPACE space, const uint8_t *samples, int quality,
	const std::vector<uint8_t> *app1)
{
	jpeg_compress_struct cinfo;
	jpeg_error_mgr err;
	// The error manager must be in place before jpeg_create_compress, which can already report
	// errors through it.
	cinfo.err = jpeg_std_error(&err);
	jpeg_create_compress(&cinfo);
	unsigned char *out = NULL;
	unsigned long outSize = 0;
	// Starting from NULL and 0, libjpeg allocates the buffer itself and replaces it as the stream
	// grows.
	jpeg_mem_dest(&cinfo, &out, &outSize);
	cinfo.image_width = width;
	cinfo.image_height = height;
	cinfo.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
	cinfo.in_color_space = space;
	// The defaults depend on in_color_space, so that is set first. RGB input becomes YCbCr with
	// chroma sampled 2 x 2, which the TIFF writer relies on.
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, quality, TRUE);
	jpeg_start_compress(&cinfo, TRUE);
	// libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
	if (app1 != NULL)
		jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1->data(), (unsigned)app1->size());
	int stride = width * cinfo.input_components;
	while (cinfo.next_scanline < cinfo.image_height)
	{
		JSAMPROW row = (JSAMPROW)&samples[(size_t)cinfo.next_scanline * stride];
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	// out and outSize are final only after jpeg_finish_compress. jpeg_destroy_compress does not
	// release this buffer, hence the copy and the separate free.
	std::vector<uint8_t> bytes(out, out + outSize);
	jpeg_destroy_compress(&cinfo);
	free(out);
	return bytes;
}

// libpng calls this for each piece of output; the io pointer is the vector that MakeLibPng passed
// to png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
	std::vector<uint8_t> *out = (std::vector<uint8_t> *)png_get_io_ptr(png);
	out->insert(out->end(), data, data + length);
}

// A vector needs no flushing, but with NULL here libpng would fall back to its default flush,
// which treats the io pointer as a FILE.
void PngFlush(png_structp)
{
}

// PackBits data of one row: literal runs of up to 128 bytes.
void PackBits(std::vector<uint8_t> &out, const uint8_t *row, size_t size)
{
	for (size_t at = 0; at < size; at += 128)
	{
		size_t run = std::min<size_t>(128, size - at);
		// A header byte n announces n + 1 literal bytes. A row of 300 bytes becomes runs of 128,
		// 128 and 44 with headers 127, 127 and 43.
		out.push_back((uint8_t)(run - 1));
		out.insert(out.end(), row + at, row + at + run);
	}
}

// The RGBA pixels of a block of the picture. Where it reaches past the
// picture the edge pixels repeat, as encoders pad edge tiles (a JPEG tile
// then has no hard edge to ring at); pixels not given are zeros.
std::vector<uint8_t> BlockPixels(const TiffSpec &spec, uint32_t left, uint32_t top, uint32_t width, uint32_t height)
{
	std::vector<uint8_t> block((size_t)width * height * 4);
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++)
		{
			// In a picture 20 pixels wide, column 10 of the tile starting at 16 would be 26 and is
			// held at 19, the last column.
			uint32_t px = std::min(left + x, spec.Width - 1), py = std::min(top + y, spec.Height - 1);
			size_t from = ((size_t)py * spec.Width + px) * 4;
			if (from + 4 <= spec.Rgba.size())
				std::copy(spec.Rgba.begin() + from, spec.Rgba.begin() + from + 4, block.begin() + ((size_t)y * width + x) * 4);
		}
	return block;
}

} // namespace

std::vector<uint8_t> MakeJpeg(int width, int height, J_COLOR_SPACE space, const std::vector<uint8_t> &samples,
	const std::vector<uint8_t> *app1)
{
	return EncodeJpeg(width, height, space, samples.data(), 100, app1);
}

std::vector<uint8_t> MakeLibPng(const LibPngSpec &spec)
{
	std::vector<uint8_t> bytes;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	png_infop info = png_create_info_struct(png);
	png_set_write_fn(png, &bytes, PngWrite, PngFlush);
	png_set_IHDR(png, info, spec.Width, spec.Height, spec.BitDepth, spec.ColorType, spec.Interlace,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (!spec.Palette.empty())
		png_set_PLTE(png, info, spec.Palette.data(), (int)spec.Palette.size());
	// A palette picture takes a list of alpha values, the other colour types a single transparent
	// colour, so only one of the two is passed on.
	if (spec.HasTrans)
		png_set_tRNS(png, info, spec.TransAlpha.empty() ? NULL : spec.TransAlpha.data(),
			(int)spec.TransAlpha.size(), spec.ColorType == PNG_COLOR_TYPE_PALETTE ? NULL : &spec.TransColor);
	png_write_info(png, info);
	// The row size comes from the data, so Rows must hold exactly Height rows of equal length and
	// Height must not be zero.
	size_t rowBytes = spec.Rows.size() / spec.Height;
	std::vector<png_bytep> rows;
	for (int y = 0; y < spec.Height; y++)
		rows.push_back((png_bytep)&spec.Rows[y * rowBytes]);
	// png_write_image takes complete rows and makes the interlace passes itself, which is why
	// pointers to all rows are gathered first.
	png_write_image(png, rows.data());
	png_write_end(png, NULL);
	png_destroy_write_struct(&png, &info);
	return bytes;
}

std::vector<uint8_t> MakeTiff(const TiffSpec &spec)
{
	const bool bigEndian = spec.BigEndian;
	const bool tiled = spec.TileWidth != 0 && spec.TileHeight != 0;
	const bool jpeg = spec.Compression == TiffJpeg;
	std::vector<uint8_t> out;
	// Both helpers overwrite bytes that exist already, so out is resized before each use. The
	// value 42 is stored as 0, 42 in big-endian order and 42, 0 in little-endian.
	auto put16 = [&](size_t at, uint32_t v) {
		out[at + (bigEndian ? 1 : 0)] = (uint8_t)v;
		out[at + (bigEndian ? 0 : 1)] = (uint8_t)(v >> 8);
	};
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			out[at + (bigEndian ? 3 - i : i)] = (uint8_t)(v >> (8 * i));
	};
	// The header's last four bytes stay zero until the directory's position is known, after all
	// pixel data.
	out.resize(8);
	out[0] = out[1] = bigEndian ? 'M' : 'I';
	put16(2, 42);

	// The blocks (strips or tiles), left to right and top to bottom.
	struct Block
	{
		uint32_t Left, Top, Width, Height;
	};
	std::vector<Block> blocks;
	if (tiled)
	{
		// Tiles keep their full size at the right and bottom edges, while the last strip is cut:
		// 10 rows in strips of 4 give 4, 4 and 2.
		for (uint32_t top = 0; top < spec.Height; top += spec.TileHeight)
			for (uint32_t left = 0; left < spec.Width; left += spec.TileWidth)
				blocks.push_back({left, top, spec.TileWidth, spec.TileHeight});
	}
	else
	{
		uint32_t stripRows = spec.RowsPerStrip ? spec.RowsPerStrip : spec.Height;
		for (uint32_t top = 0; top < spec.Height; top += stripRows)
			blocks.push_back({0, top, spec.Width, std::min(stripRows, spec.Height - top)});
	}
	std::vector<uint32_t> offsets, counts;
	for (const Block &b : blocks)
	{
		offsets.push_back((uint32_t)out.size());
		size_t size = (size_t)b.Width * b.Height * 4;
		if (jpeg)
		{
			// Alpha is dropped, and each block becomes a complete JPEG stream with its own tables.
			std::vector<uint8_t> rgba = BlockPixels(spec, b.Left, b.Top, b.Width, b.Height), rgb;
			for (size_t i = 0; i < rgba.size(); i += 4)
				rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
			std::vector<uint8_t> stream = EncodeJpeg((int)b.Width, (int)b.Height, JCS_RGB, rgb.data(), 95, NULL);
			out.insert(out.end(), stream.begin(), stream.end());
		}
		else if (tiled)
		{
			std::vector<uint8_t> rgba = BlockPixels(spec, b.Left, b.Top, b.Width, b.Height);
			// Each row is packed on its own, because TIFF does not let a PackBits run cross a row
			// boundary.
			if (spec.Compression == TiffPackBits)
				for (size_t row = 0; row < rgba.size(); row += (size_t)b.Width * 4)
					PackBits(out, &rgba[row], (size_t)b.Width * 4);
			else
				out.insert(out.end(), rgba.begin(), rgba.end());
		}
		else
		{
			// A picture larger than its pixels gets what there is.
			size_t from = (size_t)b.Top * spec.Width * 4;
			size_t copied = from < spec.Rgba.size() ? std::min(size, spec.Rgba.size() - from) : 0;
			if (spec.Compression == TiffPackBits)
				for (size_t row = 0; row < copied; row += (size_t)spec.Width * 4)
					PackBits(out, &spec.Rgba[from + row], (size_t)spec.Width * 4);
			else
				out.insert(out.end(), spec.Rgba.begin() + from, spec.Rgba.begin() + from + copied);
		}
		// Compressed blocks count the bytes really written. Uncompressed ones state their full
		// size, even where fewer pixels were given.
		counts.push_back(jpeg || spec.Compression == TiffPackBits ? (uint32_t)(out.size() - offsets.back())
																   : (uint32_t)size);
	}
	// Arrays that do not fit in an entry follow the pixels.
	auto array32 = [&](const std::vector<uint32_t> &values) {
		size_t at = out.size();
		out.resize(at + values.size() * 4);
		for (size_t i = 0; i < values.size(); i++)
			put32(at + i * 4, values[i]);
		return (uint32_t)at;
	};
	const uint32_t samples = jpeg ? 3 : 4;
	// Three or four 16-bit depths do not fit in an entry's four value bytes, so they are stored
	// outside. JPEG leaves the last two of the eight bytes zero.
	uint32_t bitsAt = (uint32_t)out.size();
	out.resize(bitsAt + 8);
	for (uint32_t i = 0; i < samples; i++)
		put16(bitsAt + i * 2, 8);
	uint32_t count = (uint32_t)blocks.size();
	// A single offset or count fits in its entry and is stored there directly; only several need
	// an array, whose position is stored instead.
	uint32_t offsetsAt = count > 1 ? array32(offsets) : offsets[0];
	uint32_t countsAt = count > 1 ? array32(counts) : counts[0];

	struct Entry
	{
		uint16_t Tag, Type;
		uint32_t Count, Value;
	};
	// TIFF wants entries in ascending tag order, so the strip and tile branches place their own
	// tags differently around the shared ones.
	std::vector<Entry> entries = {{256, 4, 1, spec.Width}, {257, 4, 1, spec.Height}, {258, 3, samples, bitsAt},
		{259, 3, 1, (uint32_t)spec.Compression}, {262, 3, 1, jpeg ? 6u : 2u}};
	if (!tiled)
	{
		entries.push_back({273, 4, count, offsetsAt});
		entries.push_back({277, 3, 1, samples});
		if (spec.RowsPerStrip != 0)
			entries.push_back({278, 4, 1, spec.RowsPerStrip});
		entries.push_back({279, 4, count, countsAt});
		entries.push_back({284, 3, 1, 1});
	}
	else
	{
		entries.push_back({277, 3, 1, samples});
		entries.push_back({284, 3, 1, 1});
		entries.push_back({322, 4, 1, spec.TileWidth});
		entries.push_back({323, 4, 1, spec.TileHeight});
		entries.push_back({324, 4, count, offsetsAt});
		entries.push_back({325, 4, count, countsAt});
	}
	if (!jpeg)
		entries.push_back({338, 3, 1, 1});
	uint32_t ifd = (uint32_t)out.size();
	put32(4, ifd);
	size_t extra = jpeg ? 1 : 0; // YCbCrSubsampling 2, 2
	// Two bytes for the entry count, 12 per entry, and four left zero to say that no further
	// directory follows. Eleven entries take 2 + 132 + 4 = 138 bytes.
	out.resize(ifd + 2 + (entries.size() + extra) * 12 + 4);
	put16(ifd, (uint32_t)(entries.size() + extra));
	for (size_t i = 0; i < entries.size(); i++)
	{
		size_t at = ifd + 2 + i * 12;
		put16(at, entries[i].Tag);
		put16(at + 2, entries[i].Type);
		put32(at + 4, entries[i].Count);
		// A lone 16-bit value belongs in the first two value bytes. Written with put32 in a
		// big-endian file it would land in the last two and be read as 0.
		if (entries[i].Type == 3 && entries[i].Count == 1)
			put16(at + 8, entries[i].Value);
		else
			put32(at + 8, entries[i].Value);
	}
	// This entry holds two 16-bit values, which Entry's single Value cannot express in both byte
	// orders. Its tag is the highest, so it goes last.
	if (jpeg)
	{
		size_t at = ifd + 2 + entries.size() * 12;
		put16(at, 530);
		put16(at + 2, 3);
		put32(at + 4, 2);
		put16(at + 8, 2);
		put16(at + 10, 2);
	}
	return out;
}
