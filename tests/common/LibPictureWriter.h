// LibPictureWriter.h
// Pictures for the tests of the loaders that decode through public
// libraries: JPEG and PNG files made with libjpeg's and libpng's own
// encoders, and TIFF files from a small writer of the project's own
// (strips or tiles; uncompressed, PackBits or JPEG-compressed).

#ifndef ZQ_TEST_LIB_PICTURE_WRITER_H
#define ZQ_TEST_LIB_PICTURE_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>
#include <png.h>

#include <vector>

// A JPEG of width x height samples in the given colour space (1, 3 or 4
// samples a pixel), at quality 100, with an APP1 block when one is given.
std::vector<uint8_t> MakeJpeg(int width, int height, J_COLOR_SPACE space, const std::vector<uint8_t> &samples,
	const std::vector<uint8_t> *app1 = NULL);

struct LibPngSpec
{
	int Width, Height, BitDepth, ColorType, Interlace;
	std::vector<uint8_t> Rows; // packed as PNG stores them, rows after one another
	std::vector<png_color> Palette;
	std::vector<uint8_t> TransAlpha;
	png_color_16 TransColor;
	bool HasTrans;
};

// A PNG written by libpng (which also interlaces, when asked).
std::vector<uint8_t> MakeLibPng(const LibPngSpec &spec);

enum
{
	TiffNoCompression = 1,
	TiffJpeg = 7,
	TiffPackBits = 32773
};

struct TiffSpec
{
	bool BigEndian = false;
	uint32_t Width = 1;
	uint32_t Height = 1;
	// Strips of this many rows; 0 writes one strip and no RowsPerStrip tag.
	uint32_t RowsPerStrip = 0;
	// Both non-zero: tiles of this size (multiples of 16) instead of strips.
	uint32_t TileWidth = 0;
	uint32_t TileHeight = 0;
	int Compression = TiffNoCompression;
	// Red, green, blue, alpha a pixel (associated alpha). A JPEG-compressed
	// file keeps red, green and blue, as YCbCr sampled 2 x 2. Uncompressed
	// strips of a picture larger than its pixels get what there is.
	std::vector<uint8_t> Rgba;
};

std::vector<uint8_t> MakeTiff(const TiffSpec &spec);

// An 8-bit RGBA TIFF in strips, uncompressed or PackBits.
inline std::vector<uint8_t> MakeTiff(bool bigEndian, uint32_t width, uint32_t height, uint32_t rowsPerStrip,
	const std::vector<uint8_t> &rgba, bool packBits = false)
{
	TiffSpec spec;
	spec.BigEndian = bigEndian;
	spec.Width = width;
	spec.Height = height;
	spec.RowsPerStrip = rowsPerStrip;
	spec.Compression = packBits ? TiffPackBits : TiffNoCompression;
	spec.Rgba = rgba;
	return MakeTiff(spec);
}

#endif
