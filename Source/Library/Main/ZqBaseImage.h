// ZqBaseImage.h
// Pixel formats (ColorData), colour codes, base images with their pixel
// operations and lookup tables, and the YUV frame conversions.

#ifndef ZQ_BASEIMAGE_H
#define ZQ_BASEIMAGE_H

#include <stdint.h>

struct FloatColor;

// ColorData format kinds.
enum
{
	ZQ_COLOR_FORMAT_PLAIN = 0,
	ZQ_COLOR_FORMAT_DXT1 = 1,
	ZQ_COLOR_FORMAT_DXT2 = 2,
	ZQ_COLOR_FORMAT_DXT3 = 3,
	ZQ_COLOR_FORMAT_DXT4 = 4,
	ZQ_COLOR_FORMAT_DXT5 = 5,
	ZQ_COLOR_FORMAT_BC7 = 6,
	ZQ_COLOR_FORMAT_BC7_SRGB = 7,
};

// One palette entry, in memory order blue, green, red, alpha. Read as a
// little-endian 32-bit value it is 0xAARRGGBB.
struct ColorPaletteEntry
{
	uint8_t Blue;
	uint8_t Green;
	uint8_t Red;
	uint8_t Alpha;
};

// The description of one pixel format. Four forms:
//   mask form:    a 16-, 24- or 32-bit pixel whose channels are bit fields,
//                 or an 8-bit one whose masks all lie within its byte (the
//                 memory images' one-value kind);
//   palette form: an 8-bit index into Palette (BytesPerPixel 1, no channel
//                 count; the masks then describe a 32-bit palette entry);
//   channel form: ChannelCount channels of BitsPerChannel bits each, in the
//                 order R, G, B, A (integers, or floats when FloatFlag is 1);
//   block form:   FormatKind 1-7, 4 x 4 compressed blocks.
// The 40 bytes before the palette have a fixed layout: the dump format
// stores them unchanged.
struct ColorData
{
	uint8_t FormatKind;
	uint8_t ChannelCount;
	uint8_t BitsPerChannel;
	uint8_t FloatFlag;
	uint8_t BytesPerPixel;
	uint8_t BitsPerPixel;
	uint8_t XShift;
	uint8_t XWidth;
	uint8_t RWidth, GWidth, BWidth, AWidth;
	uint8_t RShift, GShift, BShift, AShift;
	uint32_t RMask, GMask, BMask, AMask;
	uint32_t XMask; // bits that belong to no channel; encoders set them to 1
	int32_t MaxPaletteIndex;
	ColorPaletteEntry Palette[256];
};

// A decoded picture in memory. Pixels is owned by the record unless the
// record is a view made by Image_MakeSubImage. The five 32-bit fields from
// Width to CubeFaces have a fixed order: the dump format stores them.
struct BaseImageRecord
{
	ColorData Color;
	int32_t Width;
	int32_t Height;
	int32_t Pitch;
	void *Pixels;
	int32_t LevelCount; // mip-map levels one after another; 0 and 1: one image
	int32_t CubeFaces;  // 6 for a cube map, else 0
};

// A pixel value of 1 to 4 bytes, little-endian (4 bytes for any other size).
inline uint32_t Image_LoadPixelValue(const uint8_t *p, int bytes)
{
	switch (bytes)
	{
	case 1:
		return p[0];
	case 2:
		return (uint32_t)p[0] | (uint32_t)p[1] << 8;
	case 3:
		return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
	default:
		return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
	}
}

// Stores the low bytes of a pixel value (4 for any size above 3).
inline void Image_StorePixelValue(uint8_t *p, int bytes, uint32_t value)
{
	if (bytes >= 4)
		p[3] = (uint8_t)(value >> 24);
	if (bytes >= 3)
		p[2] = (uint8_t)(value >> 16);
	if (bytes >= 2)
		p[1] = (uint8_t)(value >> 8);
	p[0] = (uint8_t)value;
}

// ---- Pixel formats ----------------------------------------------------

int Color_DefineFormat(ColorData *color, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
	uint32_t blueMask, uint32_t alphaMask, int channelCount, int bitsPerChannel, int floatFlag);
int Color_DefineArgb8(ColorData *color);
int Color_DefineAbgr8(ColorData *color);
int Color_DefineXrgb8(ColorData *color);
int Color_DefineRgb24(ColorData *color);
int Color_DefineBgr24(ColorData *color);
int Color_DefineR5G6B5(ColorData *color);
int Color_DefineX1R5G5B5(ColorData *color);
int Color_DefinePal8(ColorData *color, int alphaFlag);
int Color_DefinePal8Layout(ColorData *color);
int Color_DefineGray8(ColorData *color);
int Color_UpdateUnusedMask(ColorData *color);

// The highest palette index used by an uncompressed 8-bit image, or -1.
int Image_FindMaxPaletteIndex(const BaseImageRecord *image);

// ---- Colour codes -----------------------------------------------------

uint32_t Color_EncodeScreenColor(int red, int green, int blue);
int Color_DecodeScreenColor(uint32_t code, int *red, int *green, int *blue);
uint32_t Color_EncodePixel(const ColorData *color, int red, int green, int blue, int alpha);
int Color_DecodePixel(const ColorData *color, uint32_t value, int *red, int *green, int *blue, int *alpha);
// The pixel at (x, y), which the caller keeps inside the image, as ARGB.
uint32_t Image_ReadPixelArgb(const BaseImageRecord *image, int x, int y);
uint32_t Color_PackArgb8(int red, int green, int blue, int alpha);
FloatColor *Color_MakeFloatRgba(FloatColor *color, float red, float green, float blue, float alpha);

// ---- Base images ------------------------------------------------------

int Image_CreateArgb8(int width, int height, BaseImageRecord *image);
int Image_CreateXrgb8(int width, int height, BaseImageRecord *image);
int Image_CreatePal8(int width, int height, BaseImageRecord *image, int alphaFlag);
int Image_CreateArgbF32(int width, int height, BaseImageRecord *image);
int Image_Release(BaseImageRecord *image);
// A view of the rectangle (x1, y1)-(x2, y2), right and bottom exclusive,
// sharing the source's pixels; it owns nothing and is never released.
int Image_MakeSubImage(const BaseImageRecord *source, int x1, int y1, int x2, int y2, BaseImageRecord *view);
int Image_ClearRect(BaseImageRecord *image, int x, int y, int width, int height);
int Image_Fill(BaseImageRecord *image, int red, int green, int blue, int alpha);
int Image_FillRect(BaseImageRecord *image, int x, int y, int width, int height, int red, int green, int blue,
	int alpha);
int Image_DrawCircle(BaseImageRecord *image, int centerX, int centerY, int radius, int red, int green, int blue,
	int alpha, int filled);
int Image_ReadPixelRgba(BaseImageRecord *image, int x, int y, int *red, int *green, int *blue, int *alpha);
int Image_WritePixelRgba(BaseImageRecord *image, int x, int y, int red, int green, int blue, int alpha);
float Color_HalfToFloat(uint16_t half);
uint16_t Color_FloatToHalf(float value);
// The colour of the same hue and saturation at full value (8-bit channels).
void Color_ToFullHsvValue(int red, int green, int blue, int *outRed, int *outGreen, int *outBlue);
int Image_GetDataSize(const BaseImageRecord *image);
int Image_FlipHorizontal(BaseImageRecord *image);
int Image_MakePremultiplied(BaseImageRecord *image);
int Image_BlitRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BaseImageRecord *source,
	BaseImageRecord *dest);
int Image_BlitWhole(int dstX, int dstY, BaseImageRecord *source, BaseImageRecord *dest);

// Turns a DXT1-DXT5 image into plain ARGB8 in place; 0 for a plain image.
int Image_DecodeBlockCompressed(BaseImageRecord *image, int freeOld);

int Image_InitializeSystem(void);
int Image_TerminateSystem(void);

// The module's lookup tables, built by Image_InitializeSystem and read
// directly by the movie decoders and the image filters.
struct YuvConversionTablesRecord
{
	// 14 fraction bits, indexed by an 8-bit sample s.
	int32_t Luma[256];     // 19070 * (s - 16)
	int32_t VToRed[256];   // 26148 * (s - 128)
	int32_t UToGreen[256]; // -6406 * (s - 128)
	int32_t VToGreen[256]; // -13320 * (s - 128)
	int32_t UToBlue[256];  // 33062 * (s - 128)
	// Clamp[512 + i] for i in -512..767: 0 below 0, 255 above 255.
	uint8_t Clamp[1280];
};
extern const YuvConversionTablesRecord &YuvConversionTables;
// [i][j] = i * j / 255.
extern const uint8_t (&Image_AlphaMultiplyTable)[256][256];
// [i][j] = min(255 * i / j, 255), and 0 for j = 0.
extern const uint8_t (&Image_AlphaDivideTable)[256][256];

// ---- YUV frames -------------------------------------------------------

// Each writes blue, green, red, 255 for every pixel into dest's pixels at
// dest's pitch, whatever dest's colour data says.
int Image_Nv11ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest);
int Image_Nv12ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest);
int Image_Yv12ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest);
int Image_UyvyToXrgb32(const void *source, int width, int height, BaseImageRecord *dest);
int Image_Yuy2ToXrgb32(const void *source, int width, int height, BaseImageRecord *dest);
int Image_YvyuToXrgb32(const void *source, int width, int height, BaseImageRecord *dest);

// Each copies the Y samples into yPlane (width bytes a row) and the U, V
// samples, interleaved U first, into uvPlane.
int Image_Nv11ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane);
int Image_Nv12ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane);
int Image_Yv12ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane);
int Image_UyvyToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane);
int Image_Yuy2ToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane);
int Image_YvyuToYuvPlanes(const void *source, int width, int height, void *yPlane, void *uvPlane);

#endif
