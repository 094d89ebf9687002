// ZqUseCLib.h
// The library's glue to public C libraries: the JPEG loader over libjpeg,
// the PNG loader over libpng and the TIFF loader over libtiff, each reading
// a StreamSource through the library's callbacks and filling a base image;
// and the release of a model's Bullet physics objects.

#ifndef ZQ_USECLIB_H
#define ZQ_USECLIB_H

#include "ZqBaseImage.h"
#include "ZqFile.h"

#include <stdint.h>

struct ModelRecord;
struct ModelPhysicsWorldRecord;

// ---- Picture loaders --------------------------------------------------
// Each takes a stream at offset 0 and a cleared record, and returns 0 when
// it decoded the stream (with headerOnly: size, colour data and pitch
// only), -1 when the stream is not its format or could not be decoded.

int Image_LoadJpeg(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadPngLib(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadTiff(StreamSource *stream, BaseImageRecord *image, int headerOnly);

// Modes of Image_ReadJpeg.
enum
{
	ZQ_JPEG_READ_DECODE = 0,
	ZQ_JPEG_READ_EXIF = 1
};

// Decode mode: 0 or -1, as Image_LoadJpeg. Exif mode: the length of the
// picture's Exif block (copied into exifBuffer when one of at least that
// size is given), or -1 when it has none or the buffer is too small.
int Image_ReadJpeg(StreamSource *stream, BaseImageRecord *image, int headerOnly, int mode, void *exifBuffer,
	uint32_t exifBufferSize);

// ---- Model physics ----------------------------------------------------

// Releases the physics objects of a model: the objects its rigid-body
// entries own, then the whole physics world. Returns 0.
int ZM1_ReleasePhysics(ModelRecord *model);

// Destroys the world's constraints and collision objects (with their motion
// states), then the world and its components; -1 when the record holds no
// dynamics world.
int ZM1_ReleasePhysicsWorld(ModelPhysicsWorldRecord *world);

#endif
