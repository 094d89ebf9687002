// ZqImageLoad.h
// Picture loading: the load parameters, the loader dispatch with its fixed
// order and the companion alpha picture, and the built-in loaders for BMP,
// TGA, the library's raw "BGRA" format and its "ZBIM" dump of a base image.
// Every load reads its whole source into memory and decodes from a memory
// stream.

#ifndef ZQ_IMAGELOAD_H
#define ZQ_IMAGELOAD_H

#include "ZqBaseImage.h"
#include "ZqFile.h"
#include "ZqWinAPI.h"

#include <stdint.h>
#include <wchar.h>

// A built-in or platform loader: 0 when it decoded the stream, anything
// else when it did not. The record arrives cleared, the stream at 0.
typedef int (*ImageLoaderFunc)(StreamSource *stream, BaseImageRecord *image, int headerOnly);
// A user loader: the same without the header-only flag.
typedef int (*ImageUserLoaderFunc)(StreamSource *stream, BaseImageRecord *image);

const int ZQ_IMAGE_USER_LOADER_MAX = 10;

// What a load needs, filled by Image_InitLoadParams at each load so that
// the settings in force travel with it, also to the loading threads.
struct ImageLoadParams
{
	ImageUserLoaderFunc UserLoaders[ZQ_IMAGE_USER_LOADER_MAX];
	int32_t UserLoaderCount;
	int32_t HeaderOnly;           // decode only colour data, size and pitch
	FileAccessTable FileAccess;   // the table in force when filled
	StreamFunctions FileStream;
	StreamFunctions MemStream;
	int32_t Premultiply;          // premultiplied alpha or transparent-colour keying
	int32_t Decompress;           // decompress block formats after loading
	int32_t TransparentColorMode; // 1: keying uses the transparent colour
	uint32_t TransparentColor;    // 0x00RRGGBB
};

// The module's load settings that the graphics core writes.
int Image_SetTransparentColor(uint32_t color);
int Image_SetTransparentColorMode(int mode);

// The module's user loaders, their count and the header-only flag.
int Image_CopyUserLoaders(ImageLoadParams *params, int headerOnly);
int Image_InitLoadParams(ImageLoadParams *params, int headerOnly);
int Image_LoadWithLoaders(const ImageLoadParams *params, StreamSource *stream, BaseImageRecord *image);
// Loads a file (UTF-16 name) or a memory block into image (image mode) or
// into a new BITMAPINFO and bits (DIB mode). 0 or -1.
int Image_LoadToImageOrDib(const ImageLoadParams *params, const wchar_t *fileName, const void *memory,
	uint32_t memorySize, int fromMemory, int dibFlag, int mirror, int alphaImageFollows, BaseImageRecord *image,
	BITMAPINFO **bitmapInfo, void **bits);
// Loads a picture and its alpha picture (kind 0: the "_a" companion file,
// 1: the alpha memory block). -1 when the main picture failed, 0 when the
// alpha picture came too, 1 when it did not.
int Image_LoadWithAlpha(const ImageLoadParams *params, const wchar_t *fileName, const void *memory,
	uint32_t memorySize, int fromMemory, const void *alphaMemory, uint32_t alphaMemorySize, int alphaSourceKind,
	BaseImageRecord *image, BaseImageRecord *alphaImage, int mirror, int alphaImageFollows);
// Inserts "_a" before the path's last dot (or appends it); outSize in bytes.
int Image_MakeAlphaFileName(const wchar_t *path, wchar_t *out, int outSize);

// 1 when the first bytes of a file carry the signature of a picture format
// the loaders read (BMP, PNG, JPEG, DDS, TIFF, GIF, raw BGRA, ZBIM), else 0:
// such a file that failed to load is a damaged picture, not something else.
int Image_HasPictureSignature(const void *head, uint32_t size);

// Built-in loaders.
int Image_LoadBmp(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadTga(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadRawBgra(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadDump(StreamSource *stream, BaseImageRecord *image, int headerOnly);

// Stream helpers of the loaders. Image_StreamReadAll reads exactly size
// bytes (none for 0) and fails when the stream ends first.
bool Image_StreamReadAll(StreamSource *stream, void *buffer, uint32_t size);
bool Image_StreamSeek(StreamSource *stream, int64_t offset, int origin);
int64_t Image_StreamTell(StreamSource *stream);
// The stream's size; the position is kept.
int64_t Image_StreamSize(StreamSource *stream);
// Pixel memory for a loader: NULL for 0 bytes and for sizes past 31 bits.
void *Image_AllocatePixels(uint64_t size, const char *fileName, int line);
// A new block of size bytes read whole from the stream; NULL when the
// allocation or the read fails.
void *Image_ReadNewBlock(StreamSource *stream, uint64_t size, const char *fileName, int line);

// The largest byte count a picture's memory may have.
const uint64_t ZQ_IMAGE_SIZE_LIMIT = 0x7FFFFFFF;

#endif
