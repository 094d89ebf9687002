// ZqUseCLib.cpp
// Glue to public C libraries: the JPEG (libjpeg), PNG (libpng) and TIFF
// (libtiff) loaders, and the release of a model's Bullet physics objects.
//
// The loaders keep no state between calls: every library object, source
// manager, I/O record and jump target belongs to one call, so they may run
// on several loading threads at once. libjpeg and libpng report errors by a
// long jump back into the loader, which then frees what it allocated and
// returns -1; their warnings go to the libraries' own handlers.

#include "ZqUseCLib.h"

#include "ZqImagePng.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqModel.h"

#include <setjmp.h>
#include <stdio.h>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <btBulletDynamicsCommon.h>

namespace
{

// The largest picture the loaders decode: every byte count of an image or
// a row buffer must fit in the allocator's size and in a signed pitch.
const uint64_t MaxImageBytes = 0x7FFFFFFF;

// width x height x bytes per pixel, or 0 when a side is not positive or the
// product is too large to allocate.
uint32_t ImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel)
{
	if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
		return 0;
	if ((uint64_t)width > MaxImageBytes / (uint64_t)bytesPerPixel)
		return 0;
	uint64_t row = (uint64_t)width * (uint64_t)bytesPerPixel;
	if ((uint64_t)height > MaxImageBytes / row)
		return 0;
	return (uint32_t)(row * (uint64_t)height);
}

// The stream's size measured from the current position: Tell, Seek to the
// end, Tell, Seek back.
int64_t StreamLimit(StreamSource *stream)
{
	int64_t start = stream->Functions.Tell(stream->Data);
	stream->Functions.Seek(stream->Data, 0, ZQ_SEEK_END);
	int64_t end = stream->Functions.Tell(stream->Data);
	stream->Functions.Seek(stream->Data, start, ZQ_SEEK_SET);
	return end - start;
}

// Reads up to size bytes; returns how many came.
uint32_t StreamReadBytes(StreamSource *stream, void *buffer, uint32_t size)
{
	if (size == 0)
		return 0;
	uint32_t got = stream->Functions.Read(buffer, 1, size, stream->Data);
	return got > size ? size : got;
}

// Reads exactly size bytes at offset 0 and rewinds; 0 when all came.
int PeekSignature(StreamSource *stream, void *buffer, uint32_t size)
{
	uint32_t got = StreamReadBytes(stream, buffer, size);
	stream->Functions.Seek(stream->Data, 0, ZQ_SEEK_SET);
	return got == size ? 0 : -1;
}

// ---- JPEG -------------------------------------------------------------

const int JpegBufferSize = 4096;

// The library's libjpeg source manager over a StreamSource.
struct JpegStreamSourceMgr
{
	jpeg_source_mgr Public;
	JOCTET *Buffer;
	int StartOfFile; // no byte has been read yet
	int EndOfData;   // a read came back short: the data ends there
	StreamSource *Stream;
	int64_t Limit;   // absolute end position of the data
};

// libjpeg's standard error manager with the jump back into the loader.
struct JpegErrorManager
{
	jpeg_error_mgr Standard;
	jmp_buf Jump;
};

void Jpeg_InitSource(j_decompress_ptr cinfo)
{
	((JpegStreamSourceMgr *)cinfo->src)->StartOfFile = 1;
}

boolean Jpeg_FillInputBuffer(j_decompress_ptr cinfo)
{
	JpegStreamSourceMgr *src = (JpegStreamSourceMgr *)cinfo->src;
	uint32_t count = 0;
	if (!src->EndOfData)
	{
		int64_t remaining = src->Limit - src->Stream->Functions.Tell(src->Stream->Data);
		uint32_t want = remaining >= JpegBufferSize ? JpegBufferSize : remaining > 0 ? (uint32_t)remaining : 0;
		count = StreamReadBytes(src->Stream, src->Buffer, want);
		// A failed or short read ends the data: what came is decoded, and
		// nothing is read again after it.
		if (count < want)
			src->EndOfData = 1;
	}
	if (count == 0)
	{
		if (src->StartOfFile)
			ERREXIT(cinfo, JERR_INPUT_EMPTY);
		WARNMS(cinfo, JWRN_JPEG_EOF);
		// An inserted end-of-image marker lets libjpeg finish the picture.
		src->Buffer[0] = (JOCTET)0xFF;
		src->Buffer[1] = (JOCTET)JPEG_EOI;
		count = 2;
	}
	src->Public.next_input_byte = src->Buffer;
	src->Public.bytes_in_buffer = count;
	src->StartOfFile = 0;
	return TRUE;
}

void Jpeg_SkipInputData(j_decompress_ptr cinfo, long count)
{
	JpegStreamSourceMgr *src = (JpegStreamSourceMgr *)cinfo->src;
	if (count <= 0)
		return;
	while (count > (long)src->Public.bytes_in_buffer)
	{
		count -= (long)src->Public.bytes_in_buffer;
		Jpeg_FillInputBuffer(cinfo);
	}
	src->Public.next_input_byte += count;
	src->Public.bytes_in_buffer -= (size_t)count;
}

void Jpeg_TermSource(j_decompress_ptr)
{
}

void Jpeg_SetStreamSource(j_decompress_ptr cinfo, StreamSource *stream)
{
	if (cinfo->src == NULL)
	{
		JpegStreamSourceMgr *src = (JpegStreamSourceMgr *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo,
			JPOOL_PERMANENT, sizeof(JpegStreamSourceMgr));
		src->Buffer = (JOCTET *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
			JpegBufferSize * sizeof(JOCTET));
		cinfo->src = &src->Public;
	}
	JpegStreamSourceMgr *src = (JpegStreamSourceMgr *)cinfo->src;
	src->Public.init_source = Jpeg_InitSource;
	src->Public.fill_input_buffer = Jpeg_FillInputBuffer;
	src->Public.skip_input_data = Jpeg_SkipInputData;
	src->Public.resync_to_restart = jpeg_resync_to_restart;
	src->Public.term_source = Jpeg_TermSource;
	src->Stream = stream;
	src->Limit = stream->Functions.Tell(stream->Data) + StreamLimit(stream);
	src->StartOfFile = 0;
	src->EndOfData = 0;
	src->Public.bytes_in_buffer = 0;
	src->Public.next_input_byte = NULL;
}

void Jpeg_ErrorExit(j_common_ptr cinfo)
{
	(*cinfo->err->output_message)(cinfo);
	longjmp(((JpegErrorManager *)cinfo->err)->Jump, 1);
}

// One decoded row into the image's layout: grey as it is, RGB reversed to
// blue, green, red, and CMYK (inverted, as libjpeg outputs Adobe files)
// multiplied out by K.
void Jpeg_ConvertRow(const JSAMPLE *in, uint8_t *out, int width, int components)
{
	switch (components)
	{
	case 1:
		for (int x = 0; x < width; x++)
			out[x] = in[x];
		break;
	case 3:
		for (int x = 0; x < width; x++, in += 3, out += 3)
		{
			out[0] = in[2];
			out[1] = in[1];
			out[2] = in[0];
		}
		break;
	default:
		for (int x = 0; x < width; x++, in += 4, out += 3)
		{
			int k = in[3];
			out[0] = (uint8_t)(k * in[2] / 255);
			out[1] = (uint8_t)(k * in[1] / 255);
			out[2] = (uint8_t)(k * in[0] / 255);
		}
		break;
	}
}

// Exif mode after the header: the length of the first saved marker when it
// is an Exif APP1 block, copied when the buffer is large enough.
int Jpeg_TakeExif(j_decompress_ptr cinfo, void *buffer, uint32_t bufferSize)
{
	jpeg_saved_marker_ptr marker = cinfo->marker_list;
	if (marker == NULL || marker->marker != JPEG_APP0 + 1 || marker->data_length <= 5)
		return -1;
	static const JOCTET exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
	for (int i = 0; i < 6; i++)
		if (i >= (int)marker->data_length || marker->data[i] != exifHeader[i])
			return -1;
	if (buffer == NULL)
		return (int)marker->data_length;
	if (bufferSize < marker->data_length)
		return -1;
	Mem_Copy(buffer, marker->data, marker->data_length);
	return (int)marker->data_length;
}

// ---- PNG --------------------------------------------------------------

// The I/O record of the libpng read callback.
struct PngStreamIo
{
	StreamSource *Stream;
	int64_t Limit; // absolute end position of the data
};

void Png_StreamRead(png_structp png, png_bytep data, png_size_t length)
{
	PngStreamIo *io = (PngStreamIo *)png_get_io_ptr(png);
	int64_t left = io->Limit - io->Stream->Functions.Tell(io->Stream->Data);
	if (left < 0 || (uint64_t)left < (uint64_t)length || length > 0xFFFFFFFFu)
		png_error(png, "Read Error");
	// A read that brings fewer bytes than the data holds is an error too:
	// libpng would otherwise decode what its buffer held before.
	if (StreamReadBytes(io->Stream, data, (uint32_t)length) != length)
		png_error(png, "Read Error");
}

int Png_SetStreamRead(png_structp png, PngStreamIo *io, StreamSource *stream)
{
	io->Stream = stream;
	io->Limit = stream->Functions.Tell(stream->Data) + StreamLimit(stream);
	png_set_read_fn(png, io, Png_StreamRead);
	return 0;
}

// The buffers of one PNG load that a libpng error must free.
struct PngLoadBuffers
{
	png_bytep *Rows; // from Mem_Allocate
	png_bytep Block; // from png_malloc
	uint8_t *Image;  // from Mem_Allocate
};

// The colour key of a 16-bit tRNS value at the depth the rows were read
// in: libpng strips 16-bit samples to their high bytes.
int PngKey(png_uint_16 key, int bitDepth)
{
	return bitDepth == 16 ? key >> 8 : key;
}

// Colour type 0 with tRNS: ARGB8, alpha 0 where the grey sample equals the
// key, the sample at full range (samples of depths below 8 come unpacked
// but unscaled). Colour type 4: ARGB8 from grey and alpha.
void Png_ExpandGrey(const uint8_t *rows, int rowBytes, uint8_t *image, int width, int height, int withAlpha,
	int key, int depth)
{
	for (int y = 0; y < height; y++)
	{
		const uint8_t *in = rows + (intptr_t)y * rowBytes;
		uint8_t *out = image + (intptr_t)y * width * 4;
		for (int x = 0; x < width; x++, out += 4)
		{
			uint8_t grey = withAlpha ? in[x * 2] : in[x];
			out[0] = out[1] = out[2] = withAlpha ? grey : Png_ScaleGrey(grey, depth);
			out[3] = withAlpha ? in[x * 2 + 1] : grey == key ? 0 : 255;
		}
	}
}

// Colour type 2 with tRNS: ARGB8, alpha 0 where blue, green and red equal
// their keys.
void Png_KeyRgb(const uint8_t *rows, int rowBytes, uint8_t *image, int width, int height, int blue, int green,
	int red)
{
	for (int y = 0; y < height; y++)
	{
		const uint8_t *in = rows + (intptr_t)y * rowBytes;
		uint8_t *out = image + (intptr_t)y * width * 4;
		for (int x = 0; x < width; x++, in += 3, out += 4)
		{
			out[0] = in[0];
			out[1] = in[1];
			out[2] = in[2];
			out[3] = in[0] == blue && in[1] == green && in[2] == red ? 0 : 255;
		}
	}
}

// ---- TIFF -------------------------------------------------------------

// The client data of the libtiff procedures.
struct TiffStreamIo
{
	StreamSource *Stream;
	uint64_t Size;
};

tmsize_t Tiff_StreamRead(thandle_t handle, void *buffer, tmsize_t size)
{
	TiffStreamIo *io = (TiffStreamIo *)handle;
	int64_t left = (int64_t)io->Size - io->Stream->Functions.Tell(io->Stream->Data);
	if (size > left)
		size = left;
	if (size <= 0)
		return 0;
	if (size > 0x7FFFFFFF)
		size = 0x7FFFFFFF;
	return (tmsize_t)StreamReadBytes(io->Stream, buffer, (uint32_t)size);
}

tmsize_t Tiff_IgnoreWrite(thandle_t, void *, tmsize_t size)
{
	return size;
}

toff_t Tiff_StreamSeek(thandle_t handle, toff_t offset, int whence)
{
	TiffStreamIo *io = (TiffStreamIo *)handle;
	int origin = whence == SEEK_CUR ? ZQ_SEEK_CUR : whence == SEEK_END ? ZQ_SEEK_END : ZQ_SEEK_SET;
	io->Stream->Functions.Seek(io->Stream->Data, (int64_t)offset, origin);
	return (toff_t)io->Stream->Functions.Tell(io->Stream->Data);
}

int Tiff_Close(thandle_t)
{
	return 0;
}

toff_t Tiff_Size(thandle_t handle)
{
	return ((TiffStreamIo *)handle)->Size;
}

int Tiff_Map(thandle_t, void **, toff_t *)
{
	return 0;
}

void Tiff_Unmap(thandle_t, void *, toff_t)
{
}

// One block that libtiff read into a picture of ARGB8 rows. Its rows come
// bottom-up, blockWidth values apart, each value A B G R from the high byte
// down. A strip holds just the picture rows it covers; a tile is always
// whole, the picture rows at its bottom, and is cut at the picture's edges.
void Tiff_CopyBlock(const uint32_t *block, uint32_t blockWidth, uint32_t blockHeight, bool tile, uint8_t *pixels,
	uint32_t width, uint32_t height, uint32_t column, uint32_t row)
{
	uint32_t rows = height - row < blockHeight ? height - row : blockHeight;
	uint32_t columns = width - column < blockWidth ? width - column : blockWidth;
	uint32_t bottom = (tile ? blockHeight : rows) - 1;
	for (uint32_t i = 0; i < rows; i++)
	{
		const uint32_t *in = block + (uintptr_t)(bottom - i) * blockWidth;
		uint8_t *out = pixels + ((uintptr_t)(row + i) * width + column) * 4;
		for (uint32_t x = 0; x < columns; x++, out += 4)
		{
			uint32_t v = in[x];
			out[0] = (uint8_t)(v >> 16);
			out[1] = (uint8_t)(v >> 8);
			out[2] = (uint8_t)v;
			out[3] = (uint8_t)(v >> 24);
		}
	}
}

// ---- Physics ----------------------------------------------------------

// Destroys an object through its virtual destructor and clears the
// pointer; nothing when it is already gone.
template <typename T> void DestroyObject(T *&object)
{
	if (object != NULL)
	{
		delete object;
		object = NULL;
	}
}

} // namespace

// ---------------------------------------------------------------------------
// JPEG

int Image_LoadJpeg(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	return Image_ReadJpeg(stream, image, headerOnly, ZQ_JPEG_READ_DECODE, NULL, 0);
}

int Image_ReadJpeg(StreamSource *stream, BaseImageRecord *image, int headerOnly, int mode, void *exifBuffer,
	uint32_t exifBufferSize)
{
	uint8_t first;
	if (PeekSignature(stream, &first, 1) != 0 || first != 0xFF)
		return -1;

	jpeg_decompress_struct cinfo;
	JpegErrorManager error;
	uint8_t *volatile pixels = NULL;
	cinfo.err = jpeg_std_error(&error.Standard);
	error.Standard.error_exit = Jpeg_ErrorExit;
	if (setjmp(error.Jump))
	{
		Mem_Free(pixels);
		jpeg_destroy_decompress(&cinfo);
		return -1;
	}

	jpeg_create_decompress(&cinfo);
	Jpeg_SetStreamSource(&cinfo, stream);
	if (mode == ZQ_JPEG_READ_EXIF)
		jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
	jpeg_read_header(&cinfo, TRUE);

	if (mode == ZQ_JPEG_READ_EXIF)
	{
		int length = Jpeg_TakeExif(&cinfo, exifBuffer, exifBufferSize);
		jpeg_destroy_decompress(&cinfo);
		return length;
	}

	if (headerOnly)
	{
		image->Width = (int32_t)cinfo.image_width;
		image->Height = (int32_t)cinfo.image_height;
		image->Pitch = 0;
		image->Pixels = NULL;
		jpeg_destroy_decompress(&cinfo);
		return 0;
	}

	jpeg_start_decompress(&cinfo);
	int components = cinfo.output_components;
	int width = (int)cinfo.output_width;
	int height = (int)cinfo.output_height;
	// Grey, RGB and CMYK are the layouts this loader converts.
	if (components != 1 && components != 3 && components != 4)
	{
		jpeg_destroy_decompress(&cinfo);
		return -1;
	}
	int n = components == 4 ? 3 : components;
	uint32_t size = ImageBytes(width, height, n);
	if (size == 0)
	{
		jpeg_destroy_decompress(&cinfo);
		return -1;
	}
	JSAMPARRAY row = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE,
		(JDIMENSION)(width * components), 1);
	pixels = (uint8_t *)Mem_Allocate(size, __FILE__, __LINE__);
	if (pixels == NULL)
	{
		jpeg_destroy_decompress(&cinfo);
		return -1;
	}
	while (cinfo.output_scanline < cinfo.output_height)
	{
		uint8_t *out = pixels + (intptr_t)cinfo.output_scanline * width * n;
		jpeg_read_scanlines(&cinfo, row, 1);
		Jpeg_ConvertRow(row[0], out, width, components);
	}
	jpeg_finish_decompress(&cinfo);

	image->Width = width;
	image->Height = height;
	image->Pitch = width * n;
	image->Pixels = pixels;
	if (n == 1)
		Color_DefineGray8(&image->Color);
	else
		Color_DefineRgb24(&image->Color);
	jpeg_destroy_decompress(&cinfo);
	return 0;
}

// ---------------------------------------------------------------------------
// PNG through libpng

int Image_LoadPngLib(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	uint8_t head[8];
	if (PeekSignature(stream, head, 8) != 0 || Mem_Compare(head, signature, 8) != 0)
		return -1;

	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	if (png == NULL)
		return -1;
	png_infop info = png_create_info_struct(png);
	if (info == NULL)
	{
		png_destroy_read_struct(&png, NULL, NULL);
		return -1;
	}
	// The buffers live in a record the jump cannot lose: after a long jump
	// only volatile or untouched locals keep their values.
	volatile PngLoadBuffers buffers = {NULL, NULL, NULL};
	if (setjmp(png_jmpbuf(png)))
	{
		Mem_Free((void *)buffers.Rows);
		if (buffers.Block != NULL)
			png_free(png, buffers.Block);
		Mem_Free(buffers.Image);
		png_destroy_read_struct(&png, &info, NULL);
		return -1;
	}

	PngStreamIo io;
	Png_SetStreamRead(png, &io, stream);
	png_set_sig_bytes(png, 0);
	png_read_info(png, info);
	png_uint_32 pngWidth, pngHeight;
	int bitDepth, colorType, interlace;
	png_get_IHDR(png, info, &pngWidth, &pngHeight, &bitDepth, &colorType, &interlace, NULL, NULL);
	png_set_strip_16(png);
	png_set_packing(png);
	png_set_packswap(png);
	png_set_bgr(png);
	// png_read_image runs the interlace passes itself; asked for here, it
	// need not warn that it had to.
	png_set_interlace_handling(png);
	png_read_update_info(png, info);
	png_size_t rowBytes = png_get_rowbytes(png, info);
	int width = (int)pngWidth, height = (int)pngHeight;

	// Every buffer below is at most height x 4 x width bytes.
	if (ImageBytes(pngWidth, pngHeight, 4) == 0 || ImageBytes(rowBytes, pngHeight, 1) == 0)
	{
		png_destroy_read_struct(&png, &info, NULL);
		return -1;
	}

	uint8_t *read = NULL;
	if (!headerOnly)
	{
		buffers.Rows = (png_bytep *)Mem_Allocate((uint32_t)(sizeof(png_bytep) * height), __FILE__, __LINE__);
		if (buffers.Rows != NULL)
			buffers.Block = (png_bytep)png_malloc(png, rowBytes * height);
		if (buffers.Block != NULL)
			buffers.Image = (uint8_t *)Mem_Allocate((uint32_t)(rowBytes * height), __FILE__, __LINE__);
		if (buffers.Image == NULL)
		{
			Mem_Free((void *)buffers.Rows);
			if (buffers.Block != NULL)
				png_free(png, buffers.Block);
			png_destroy_read_struct(&png, &info, NULL);
			return -1;
		}
		for (int y = 0; y < height; y++)
			buffers.Rows[y] = buffers.Block + (intptr_t)y * rowBytes;
		png_read_image(png, buffers.Rows);
		read = buffers.Image;
		Mem_Copy(read, buffers.Block, (uint32_t)(rowBytes * height));
		png_free(png, buffers.Block);
		buffers.Block = NULL;
		Mem_Free((void *)buffers.Rows);
		buffers.Rows = NULL;
		png_read_end(png, info);
	}

	image->Width = width;
	image->Height = height;
	image->Pitch = (int32_t)rowBytes;
	image->Pixels = read;

	png_bytep transAlpha = NULL;
	int transCount = 0;
	png_color_16p transColor = NULL;
	int hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0 &&
		png_get_tRNS(png, info, &transAlpha, &transCount, &transColor) != 0;

	// A converted image replaces the one libpng read (with headerOnly only
	// the layout is set).
	uint8_t *converted = NULL;
	int convert = 0;
	switch (colorType)
	{
	case PNG_COLOR_TYPE_PALETTE:
	{
		Color_DefinePal8Layout(&image->Color);
		png_colorp palette = NULL;
		int paletteCount = 0;
		png_get_PLTE(png, info, &palette, &paletteCount);
		if (paletteCount > 256)
			paletteCount = 256;
		for (int i = 0; i < paletteCount; i++)
			image->Color.Palette[i] = {palette[i].blue, palette[i].green, palette[i].red, 0};
		if (hasTrns)
		{
			for (int i = 0; i < paletteCount; i++)
				image->Color.Palette[i].Alpha = i < transCount ? transAlpha[i] : 255;
			image->Color.AMask = 0xFF000000u;
			image->Color.AShift = 24;
			image->Color.AWidth = 8;
			image->Color.XMask = 0;
		}
		break;
	}
	case PNG_COLOR_TYPE_GRAY:
		if (hasTrns)
			convert = 1;
		else
			Png_DefineGreyPalette(&image->Color, bitDepth);
		break;
	case PNG_COLOR_TYPE_GRAY_ALPHA:
		convert = 1;
		break;
	default: // RGB and RGB with alpha
		if (png_get_channels(png, info) == 4)
			Color_DefineArgb8(&image->Color);
		else if (hasTrns)
			convert = 1;
		else
			Color_DefineRgb24(&image->Color);
		break;
	}
	if (convert)
	{
		Color_DefineArgb8(&image->Color);
		image->Pitch = width * 4;
		if (read != NULL)
		{
			converted = (uint8_t *)Mem_Allocate((uint32_t)width * 4 * height, __FILE__, __LINE__);
			if (converted == NULL)
			{
				Mem_Free(read);
				image->Pixels = NULL;
				png_destroy_read_struct(&png, &info, NULL);
				return -1;
			}
			if (colorType == PNG_COLOR_TYPE_RGB)
				Png_KeyRgb(read, (int)rowBytes, converted, width, height, PngKey(transColor->blue, bitDepth),
					PngKey(transColor->green, bitDepth), PngKey(transColor->red, bitDepth));
			else
				Png_ExpandGrey(read, (int)rowBytes, converted, width, height,
					colorType == PNG_COLOR_TYPE_GRAY_ALPHA, hasTrns ? PngKey(transColor->gray, bitDepth) : -1,
					bitDepth);
			Mem_Free(read);
			image->Pixels = converted;
		}
	}

	png_destroy_read_struct(&png, &info, NULL);
	return 0;
}

// ---------------------------------------------------------------------------
// TIFF

int Image_LoadTiff(StreamSource *stream, BaseImageRecord *image, int headerOnly)
{
	TiffStreamIo io;
	io.Stream = stream;
	io.Size = (uint64_t)StreamLimit(stream);
	uint8_t order[2];
	if (StreamReadBytes(stream, order, 2) != 2 || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
	{
		stream->Functions.Seek(stream->Data, 0, ZQ_SEEK_SET);
		return -1;
	}
	stream->Functions.Seek(stream->Data, -2, ZQ_SEEK_CUR);

	TIFF *tiff = TIFFClientOpen("Read", "r", (thandle_t)&io, Tiff_StreamRead, Tiff_IgnoreWrite, Tiff_StreamSeek,
		Tiff_Close, Tiff_Size, Tiff_Map, Tiff_Unmap);
	if (tiff == NULL)
		return -1;

	uint32_t width = 0, height = 0, rowsPerStrip = 0;
	uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
	TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
	TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
	TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
	TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
	TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
	TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
	// Without the tag (or with one larger than the picture) the whole
	// picture is one strip.
	if (rowsPerStrip == 0 || rowsPerStrip > height)
		rowsPerStrip = height;

	// Every byte count below is at most width x height x 4.
	if (width > MaxImageBytes / 4 || height > MaxImageBytes || (height != 0 && ImageBytes(width, height, 4) == 0))
	{
		TIFFClose(tiff);
		return -1;
	}
	image->Width = (int32_t)width;
	image->Height = (int32_t)height;
	image->Pitch = (int32_t)width * 4;
	Color_DefineArgb8(&image->Color);
	if (headerOnly || height == 0)
	{
		TIFFClose(tiff);
		return 0;
	}

	// A tiled file is read a tile at a time, a stripped one a strip at a
	// time; the block buffer holds one of either as libtiff delivers it.
	bool tiled = TIFFIsTiled(tiff) != 0;
	uint32_t blockWidth = width, blockHeight = rowsPerStrip;
	if (tiled)
	{
		blockWidth = blockHeight = 0;
		TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockWidth);
		TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockHeight);
	}
	uint32_t blockBytes = ImageBytes(blockWidth, blockHeight, 4);
	uint32_t *block = blockBytes != 0 ? (uint32_t *)Mem_Allocate(blockBytes, __FILE__, __LINE__) : NULL;
	uint8_t *pixels = (uint8_t *)Mem_Allocate(ImageBytes(width, height, 4), __FILE__, __LINE__);
	if (block == NULL || pixels == NULL)
	{
		Mem_Free(block);
		Mem_Free(pixels);
		TIFFClose(tiff);
		return -1;
	}
	image->Pixels = pixels;

	for (uint32_t row = 0; row < height; row += blockHeight)
		for (uint32_t column = 0; column < width; column += blockWidth)
		{
			int read = tiled ? TIFFReadRGBATile(tiff, column, row, block) : TIFFReadRGBAStrip(tiff, row, block);
			if (!read)
			{
				Mem_Free(pixels);
				image->Pixels = NULL;
				Mem_Free(block);
				TIFFClose(tiff);
				return -1;
			}
			Tiff_CopyBlock(block, blockWidth, blockHeight, tiled, pixels, width, height, column, row);
		}
	TIFFClose(tiff);
	Mem_Free(block);
	return 0;
}

// ---------------------------------------------------------------------------
// Model physics

int ZM1_ReleasePhysics(ModelRecord *model)
{
	for (int i = 0; i < model->Base->RigidBodyCount; i++)
	{
		ModelRigidBodyEntry &entry = model->RigidBodies[i];
		if (entry.Flags != 0)
			continue;
		DestroyObject(entry.Shape);
		entry.Body = NULL;
		entry.MotionState = NULL;
	}
	for (int i = 0; i < model->Base->JointCount; i++)
	{
		ModelJointEntry &entry = model->Joints[i];
		if (entry.Flags == 0)
			entry.Link = NULL;
	}
	ZM1_ReleasePhysicsWorld(&model->PhysicsWorld);
	return 0;
}

int ZM1_ReleasePhysicsWorld(ModelPhysicsWorldRecord *world)
{
	btDynamicsWorld *dynamics = world->DynamicsWorld;
	if (dynamics == NULL)
		return -1;
	for (int i = dynamics->getNumConstraints() - 1; i >= 0; i--)
	{
		btTypedConstraint *constraint = dynamics->getConstraint(i);
		dynamics->removeConstraint(constraint);
		delete constraint;
	}
	btCollisionObjectArray &objects = dynamics->getCollisionObjectArray();
	for (int i = objects.size() - 1; i >= 0; i--)
	{
		btCollisionObject *object = objects[i];
		btRigidBody *body = btRigidBody::upcast(object);
		if (body != NULL && body->getMotionState() != NULL)
		{
			delete body->getMotionState();
			body->setMotionState(NULL);
		}
		dynamics->removeCollisionObject(object);
		delete object;
	}
	DestroyObject(world->PairFilter);
	DestroyObject(world->DynamicsWorld);
	DestroyObject(world->Solver);
	DestroyObject(world->Broadphase);
	DestroyObject(world->Dispatcher);
	DestroyObject(world->CollisionConfiguration);
	return 0;
}
