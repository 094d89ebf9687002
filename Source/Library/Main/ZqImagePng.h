// ZqImagePng.h
// The library's own PNG decoder: non-interlaced PNG data held whole in a
// memory stream, decoded in place with zlib's inflate and the library's
// own filter reconstruction. What it refuses goes on to the next loader.

#ifndef ZQ_IMAGEPNG_H
#define ZQ_IMAGEPNG_H

#include "ZqBaseImage.h"
#include "ZqFile.h"

int Image_LoadPng(StreamSource *stream, BaseImageRecord *image, int headerOnly);

#endif
