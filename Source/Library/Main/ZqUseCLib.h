// ZqUseCLib.h
// The loaders built on the C libraries: JPEG, PNG through libpng, TIFF.
//
// TEMPORARY: stand-ins that report "not this format"; the module's full
// implementation replaces this file whole.

#ifndef ZQ_USECLIB_H
#define ZQ_USECLIB_H

struct StreamSource;
struct BaseImageRecord;

int Image_LoadJpeg(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadPngLib(StreamSource *stream, BaseImageRecord *image, int headerOnly);
int Image_LoadTiff(StreamSource *stream, BaseImageRecord *image, int headerOnly);

#endif
