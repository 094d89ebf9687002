// ZqMemImgBlend.h
// The pixel arithmetic that every software image draw shares: how one
// source colour combines with one destination pixel under the blend mode
// and parameter, the bright colour, the transparent colour, a source alpha
// channel and a blend image.
//
// A draw resolves its settings once into a plan: the row functions of one
// variant (pixel kind, source form, blend mode, blend image or not, white
// bright colour or not, transparency flag), each an inner loop of its own
// that tests nothing but the pixel data. The unscaled and the scaled blit
// run the same row functions, so both give the same pixels for the same
// inputs; the shapes run the span functions of a constant colour.

#ifndef ZQ_MEMIMG_BLEND_H
#define ZQ_MEMIMG_BLEND_H

#include <stdint.h>

#include "ZqMemImg.h"

// The blend modes the software renderer draws; every other mode draws
// nothing.
enum
{
	ZQ_MEMIMG_BLEND_NONE = 0,
	ZQ_MEMIMG_BLEND_ALPHA = 1,
	ZQ_MEMIMG_BLEND_ADD = 2,
	ZQ_MEMIMG_BLEND_SUB = 3,
	ZQ_MEMIMG_BLEND_MUL = 4,
	ZQ_MEMIMG_BLEND_INVERSE = 10,
	ZQ_MEMIMG_BLEND_MULBLEND = 11
};

// Source forms.
enum
{
	ZQ_MEMIMG_SOURCE_DIRECT = 0,  // the pixel value is the colour
	ZQ_MEMIMG_SOURCE_PALETTE = 1, // an 8-bit index into the palette
	ZQ_MEMIMG_SOURCE_ALPHA = 2    // colour and alpha, 4 bytes
};

// What the row functions read besides the pixels, taken once per draw.
struct MemImgPixelState
{
	int32_t Param;             // blend parameter 0..255
	const int32_t *ParamMul;   // MemImgMulTable row of the parameter
	const int32_t *ParamDelta; // MemImgDeltaTable row of the parameter, at d = 0
	const int32_t *Bright[3];  // MemImgMulTable rows of the bright red, green, blue
	uint32_t TransColor;       // the source's transparent colour or index
	const void *Palette;       // the source's palette, or null
	const uint8_t *BlendTable; // MemImgBlendGraphTable
};

// One row of count source pixels (the source's bytes per pixel each) and,
// with a blend image, count blend-image bytes, drawn onto dst.
typedef void (*MemImgRowFunction)(uint8_t *dst, const uint8_t *src, const uint8_t *blend, int count,
	const MemImgPixelState *state);
// One row drawn by the run table: the codes from *codes up to the row's end
// code, after which *codes points to the next row's codes. Runs never reach
// past width pixels.
typedef void (*MemImgRunRowFunction)(uint8_t *dst, const uint8_t *src, const uint8_t *blend, int width,
	const MemImgRunCode **codes, const MemImgPixelState *state);
// count pixels of one colour, already packed and prepared, drawn onto dst.
typedef void (*MemImgSpanFunction)(uint8_t *dst, int count, uint32_t color, const MemImgPixelState *state);

// The resolved settings of one image draw.
struct MemImgBlendPlan
{
	MemImgRowFunction Row;
	MemImgRunRowFunction RunRow;
	int32_t SourceBytes;   // bytes per source pixel: 1, 2 or 4
	int32_t DestBytes;     // bytes per destination pixel: 2 or 4
	int32_t ResultIsCopy;  // 1: each drawn pixel depends on its source pixel alone
	MemImgPixelState State;
	int32_t PlainCopy;     // 1: Row copies the source pixels as they are
};

// Resolves the renderer state (blend mode and parameter, bright colour) for
// drawing source onto dest with the transparency flag (counted only when
// the source's transparent colour is on) and with or without a blend image.
// 0 when the plan is ready; 1 when the settings draw nothing (a mode the
// software renderer does not draw, or a parameter with which the mode
// draws nothing); -1 when the images cannot be drawn: one not set up, pixel
// kinds that differ or are not 0 or 1, a paletted destination or one with
// alpha.
int MemImg_PrepareBlend(MemImgBlendPlan *plan, const MEMIMG *dest, const MEMIMG *source, int transFlag,
	int withBlendImage);

// MemImg_PrepareBlend for an image draw with the blend image given or null,
// which must then be a kind-2 image at least as large as the source (-1
// otherwise).
int MemImg_PrepareImageDraw(MemImgBlendPlan *plan, const MEMIMG *dest, const MEMIMG *source, int transFlag,
	const MEMIMG *blendImage);

// The span function of a shape in the current blend mode and parameter for
// a destination of the kind (0 or 1); null when the settings draw nothing.
// A shape prepares its colour itself and hands mode 10 its inverted colour.
MemImgSpanFunction MemImg_PrepareSpan(MemImgPixelState *state, int kind);

// Packed saturating add and subtract of t onto d, whole pixels with guard
// bits between the fields. The 32-bit add leaves the red carry in bit 24.
inline uint32_t MemImg_PackedAdd32(uint32_t t, uint32_t d)
{
	uint32_t sum = (t & 0x00FEFEFF) + (d & 0x00FEFEFF);
	uint32_t carry = sum & 0x01010100;
	return sum | (carry - (carry >> 8)) | ((t | d) & 0x00010100);
}

inline uint32_t MemImg_PackedAdd16(uint32_t t, uint32_t d)
{
	uint32_t sum = (t & 0xF7DEF7DF) + (d & 0xF7DEF7DF);
	uint32_t carry = sum & 0x08210820;
	return (sum | (carry - (carry >> 5)) | ((t | d) & 0x08210820)) & 0xFFFF;
}

inline uint32_t MemImg_PackedSub32(uint32_t t, uint32_t d)
{
	uint32_t diff = (d | 0x01010100) - (t & 0xFEFEFEFF);
	uint32_t keep = diff & 0x01010100;
	return (keep - (keep >> 8)) & diff;
}

inline uint32_t MemImg_PackedSub16(uint32_t t, uint32_t d)
{
	uint32_t diff = (d | 0x08210820) - (t & 0xF7DEF7DF);
	uint32_t keep = diff & 0x08210820;
	return ((keep - (keep >> 5)) & diff) & 0xFFFF;
}

// Whether the row functions use the processor's vector units where they
// have them (on at start). Both ways give the same pixels; tests and the
// benchmarks compare them.
int MemImg_SetUseVectorUnits(int flag);
// 1 while the vector units may be used.
int MemImg_GetUseVectorUnits(void);

#endif
