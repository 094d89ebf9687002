// ZqMemImg.h
// The software renderer's memory images. A MEMIMG is a small head that its
// owner embeds in a record of its own; the pixels and all that describes
// them live in a MemImgBase body that the head shares with the views
// derived from it. The module sets up, derives, clears, copies into and
// releases images, builds the transparent-colour run tables and the
// premultiplied alpha planes, owns the lookup tables that every software
// draw reads, and holds the renderer state: the default pixel kind, the
// clip rectangle, the blend mode and parameter, and the bright colour.
//
// The module takes no lock and logs nothing: callers report failures.

#ifndef ZQ_MEMIMG_H
#define ZQ_MEMIMG_H

#include "ZqWinAPI.h"
#include <stdint.h>

#include "ZqBaseImage.h"

// MemImgPixelKind: the pixel layouts of memory images.
enum
{
	ZQ_MEMIMG_KIND_R5G6B5 = 0, // 16-bit R5G6B5; with alpha 4 bytes, alpha in bits 16-23
	ZQ_MEMIMG_KIND_XRGB8 = 1,  // 32-bit X8R8G8B8; with alpha A8R8G8B8
	ZQ_MEMIMG_KIND_VALUE8 = 2, // one 8-bit value (blend images)
	ZQ_MEMIMG_KIND_VALUE16 = 3 // one 16-bit value
};

// InitMark of a head that is set up.
const uint32_t ZQ_MEMIMG_INITMARK = 0x12345678;

// MemImgRunCode: the bytes of a transparent-colour run table. A run covers
// 1 to 64 pixels of one row, (code & 0x3F) + 1; each row ends with one
// ZQ_MEMIMG_RUN_END byte. A reader takes any code above 0xBF as the end.
typedef uint8_t MemImgRunCode;
enum
{
	ZQ_MEMIMG_RUN_SKIP = 0x00,   // transparent colour, or alpha 0
	ZQ_MEMIMG_RUN_OPAQUE = 0x40, // any other colour, or alpha 255
	ZQ_MEMIMG_RUN_BLEND = 0x80,  // alpha 1..254, drawn by its own alpha
	ZQ_MEMIMG_RUN_END = 0xC0
};

// The body a head shares with the views derived from it.
struct MemImgBase
{
	int32_t UseCount;            // heads sharing the body
	int32_t Width;               // the whole picture
	int32_t Height;
	int32_t Pitch;               // bytes from one row to the next
	int32_t PitchShift;          // log2 of the pitch, or -1
	const struct ColorData *ColorData; // shared record of the pixel layout
	int32_t UseTransColor;       // 1: draws with transparency apply TransColor
	uint32_t TransColor;         // raw pixel value, or palette index
	int32_t PixelKind;           // MemImgPixelKind
	int32_t UsePalette;          // 1: pixels are 8-bit indices into Palette
	int32_t PaletteColorCount;   // highest index of the last paletted copy + 1
	int32_t UseAlpha;            // 1: pixels carry alpha
	int32_t AlphaPlaneValid;     // 1: AlphaPlane holds the premultiplied pixels
	int32_t RunTableValid;       // 1: RunTable describes the pixels
	int32_t UserPixels;          // 1: pixel memory is the caller's
	void *Palette;               // 256 entries: 2 bytes (kind 0) or 4 (kind 1)
	void *PaletteCopy;           // second copy, refreshed with Palette
	uint8_t *Pixels;             // Pitch x Height bytes
	uint8_t *AlphaPlane;         // Pitch x Height bytes, or null
	MemImgRunCode *RunTable;     // (Width + 5) x Height bytes, or null
};

// The head. It counts as set up while InitMark is ZQ_MEMIMG_INITMARK and
// Base is not null; its owner owns only the head.
struct MEMIMG
{
	uint32_t InitMark;
	int32_t Width;       // this image or view
	int32_t Height;
	uint8_t *Pixels;     // first pixel of this image or view
	uint8_t *AlphaPixels; // the same position in the alpha plane, or null
	MemImgBase *Base;
};

// ---- Images -------------------------------------------------------------

// Sets up an unset head: width x height pixels of the kind (0-3), with a
// palette or an alpha channel (kinds 0 and 1; a palette wins over alpha),
// pitch -1 for the bytes of a row rounded up to 16, the transparent colour,
// and with extrasFlag also the alpha plane (alpha images) and the run table
// (kinds 0, 1, 3). userPixels, when given, is the caller's memory of pitch
// x height bytes and is never freed here. 0, or -1 for a head already set
// up, a negative size, a pitch below the bytes of a row, a kind outside
// 0-3 or a failed allocation; a failure leaves the head unset with nothing
// allocated.
int MemImg_Initialize(MEMIMG *image, int width, int height, int pitch, uint32_t transColor, int kind,
	int paletteFlag, int alphaFlag, int extrasFlag, void *userPixels);
// A plain image of the kind (-1: the screen kind) with the module's memory.
int MemImg_CreatePlain(MEMIMG *image, int width, int height, int kind);
// Makes view a view of the rectangle of source; a view that was set up
// gives up its former body first. -1, with view unchanged, for a source
// that is not set up or a rectangle that is empty or not inside it.
int MemImg_DeriveSubImage(MEMIMG *view, const MEMIMG *source, int x, int y, int width, int height);
// Unsets the head; the last head of a body frees it. Unset heads are left.
int MemImg_Release(MEMIMG *image);
// 1 when the head is set up, else 0.
int MemImg_IsValid(const MEMIMG *image);

// The shared ColorData of a pixel layout, built on first use and kept for
// the life of the process; null for a kind outside 0-3.
const ColorData *MemImg_GetKindColorData(int kind, int alphaFlag, int paletteFlag);

// Fills the rectangle (null: the whole image), clipped to the image, with
// the raw pixel value; no blending and no clip rectangle.
int MemImg_ClearRect(MEMIMG *image, const RECT *rect, uint32_t value);

// Converts the source rectangle of a base image (with a separate alpha
// image or null) into the image at (destX, destY). A whole-image copy
// rebuilds the run table and the premultiplied alpha plane where the image
// has them. Negative when the copy failed or the rectangle is not inside
// both images, otherwise non-negative.
int MemImg_BltFromBaseImage(const BaseImageRecord *source, const BaseImageRecord *alphaSource, MEMIMG *dest,
	int srcX, int srcY, int width, int height, int destX, int destY, int transFlag);
// Converts a rectangle of one image (null: all of it) into another at
// (destX, destY); palette, flags and run table stay. Negative on failure:
// -1 for an empty rectangle or one that is not inside both images.
int MemImg_BltConvert(MEMIMG *dest, const MEMIMG *source, const RECT *srcRect, int destX, int destY);

// ---- Lookup tables ----------------------------------------------------

// Row i, column j: floor(i * j / 255).
extern const int32_t (&MemImgMulTable)[256][256];
// Row i, column 256 + d for d = -255..255: i * d / 255 rounded toward zero;
// column 0 holds 0.
extern const int32_t (&MemImgDeltaTable)[256][512];
// The weight of each blend-image value for the current blend graph.
extern const uint8_t (&MemImgBlendGraphTable)[256];

// Builds MemImgMulTable and MemImgDeltaTable; run at every graphics start.
int MemImg_InitializeTables(void);
// Rebuilds MemImgBlendGraphTable from a border parameter and a border
// range, both 0..255.
int MemImg_BuildBlendGraphTable(int borderParam, int borderRange);

// ---- Renderer state -----------------------------------------------------

// The kind MemImg_CreatePlain uses for kind -1: 0 for a 16-bit screen, 1
// for any other (8-bit screens draw in 32 bits).
extern const int32_t &MemImgScreenKind;
// The area software draws may touch; right and bottom are exclusive.
extern const RECT &MemImgClipRect;
// Blend mode of software draws (the library's numbering) and its parameter.
extern const int32_t &MemImgBlendMode;
extern const int32_t &MemImgBlendParam;
// 0x00RRGGBB; the low 24 bits all ones mean no modulation.
extern const uint32_t &MemImgBrightColor;

// The setters store their arguments unchecked and return 0; callers clamp.
int MemImg_SetScreenPixelKind(int kind);
int MemImg_SetClipRect(const RECT *rect);
int MemImg_SetBlendMode(int mode, int param);
int MemImg_SetBrightColor(uint32_t color);

#endif
