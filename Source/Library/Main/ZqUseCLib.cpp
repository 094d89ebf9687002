// ZqUseCLib.cpp
// The loaders built on the C libraries.
//
// TEMPORARY: each refuses every stream as not its format.

#include "ZqUseCLib.h"

int Image_LoadJpeg(StreamSource *, BaseImageRecord *, int)
{
	return -1;
}

int Image_LoadPngLib(StreamSource *, BaseImageRecord *, int)
{
	return -1;
}

int Image_LoadTiff(StreamSource *, BaseImageRecord *, int)
{
	return -1;
}
