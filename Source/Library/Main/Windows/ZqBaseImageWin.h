// ZqBaseImageWin.h
// The Windows half of the image module: the Windows Imaging Component
// factory and the platform picture loader that works through it, and the
// conversions between base images and device-independent bitmaps.

#ifndef ZQ_BASEIMAGEWIN_H
#define ZQ_BASEIMAGEWIN_H

#include "ZqWinAPI.h"

#include <stdint.h>
#include <wchar.h>

struct BaseImageRecord;
struct ColorData;
struct StreamSource;

// Creates the imaging factory (a failure leaves it absent) and marks WIC
// as ready, which puts the platform loader last. Returns 0.
int Image_CreateWicFactory(void);
// Releases the factory; WIC stays marked ready. Returns 0.
int Image_ReleaseWicFactory(void);
// 1 once Image_CreateWicFactory has run, else 0.
int Image_IsWicReady(void);
// The platform loader: decodes a memory stream through WIC, whatever the
// header-only flag says.
int Image_LoadWithWic(StreamSource *stream, BaseImageRecord *image, int headerOnly);

// ---- DIB conversion ---------------------------------------------------

// A base image from a DIB: -1 on failure, 1 when the record owns new pixel
// memory, else the copy flag (0: the record points into the caller's bits).
int Image_CreateFromDib(const BITMAPINFO *bitmapInfo, const void *bits, BaseImageRecord *image, int copyFlag);
// A DIB from a base image into bitmapInfo (room for a 40-byte header and
// 256 palette entries): -1 on failure, 1 when *bits is a new allocation
// the caller frees, else the copy flag (0: *bits are the image's pixels).
int Image_ConvertToDib(const BaseImageRecord *image, BITMAPINFO *bitmapInfo, void **bits, int copyFlag,
	int force24Bits);
// A GDI DIB section holding the DIB, mirrored left to right on request; a
// given target format decides the section's format and may be changed to
// the 24-bit layout. NULL on failure.
HBITMAP CreateDIBGraph(const BITMAPINFO *bitmapInfo, const void *bits, int mirror, ColorData *target);
HBITMAP Image_LoadAsDib(const wchar_t *fileName, const void *memory, uint32_t memorySize, int fromMemory,
	int mirror, ColorData *target);
HBITMAP Image_LoadFileAsDib(const wchar_t *fileName, int mirror, ColorData *target);
// Draws any DIB GDI understands into a new top-down 24-bit image; 1, or
// -1 on failure (logged).
int Image_DibToRgb24(const BITMAPINFO *bitmapInfo, const void *bits, BaseImageRecord *image);

#endif
