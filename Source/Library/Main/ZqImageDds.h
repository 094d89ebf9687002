// ZqImageDds.h
// The DirectDraw Surface loader and the decoding of DXT1-DXT5 blocks into
// plain ARGB. Block data (DXT1-DXT5, BC7) stays compressed on loading, with
// its mip chain and cube faces, for back ends that sample it directly.

#ifndef ZQ_IMAGEDDS_H
#define ZQ_IMAGEDDS_H

#include "ZqBaseImage.h"
#include "ZqFile.h"

#include <stdint.h>

// One row of the table of DDS formats named by a D3DFMT number.
struct DdsFormatEntry
{
	int32_t Format; // -1 ends the table
	uint8_t FloatFlag;
	uint8_t ChannelCount;
	uint8_t Bits;
	uint8_t Reserved;
	uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
};

int Image_LoadDds(StreamSource *stream, BaseImageRecord *image, int headerOnly);

// Bytes of one 4 x 4 block of a format kind (8 for DXT1, 16 for DXT2-BC7),
// 0 for plain and unknown kinds.
int Image_BlockSize(int formatKind);
// Bytes of one face of block data with its mip chain (levelCount below 2:
// one level).
uint64_t Image_BlockFaceSize(int width, int height, int levelCount, int blockSize);

#endif
