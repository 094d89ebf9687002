// ZqImageConvert.cpp
// The converting blitter. Image_ConvertBlit tries, in order, plain row
// copies, the palette cases, same-layout copies, the colour-key copy and
// the fast pairs of common formats; everything else goes through the
// general per-pixel conversion.

#include "ZqImageConvert.h"

#include "ZqMath.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZQ_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace
{

// ---- Reading ColorData --------------------------------------------------

// 16- or 32-bit channels stored as floats (half or single).
bool IsFloatChannels(const ColorData *c)
{
	return c->ChannelCount != 0 && c->FloatFlag != 0;
}

// 16-bit integer channels.
bool IsU16Channels(const ColorData *c)
{
	return c->ChannelCount != 0 && c->FloatFlag == 0 && c->BitsPerChannel == 16;
}

// A one-byte pixel is a palette index unless its channels are fields of
// the byte itself (a palette's masks describe its 32-bit entries).
bool IsPalette(const ColorData *c)
{
	// The channel masks decide between the two one-byte cases. A byte split 3-3-2 has masks that
	// fit in 0xFF and counts as a direct pixel, while masks such as 0xFF0000 reach past the byte
	// and so must describe the palette's entries. Four-bit indexed formats with one byte per pixel
	// pass as well, which is why FastFormatOf also checks the bit count.
	if (c->ChannelCount != 0 || c->BytesPerPixel != 1)
		return false;
	uint32_t masks = c->RMask | c->GMask | c->BMask | c->AMask;
	return masks == 0 || masks > 0xFF;
}

bool HasAlpha(const ColorData *c)
{
	// Channel form has alpha from the fourth channel on. Mask form goes by the alpha width, which
	// for a palette is that of its entries.
	if (c->ChannelCount != 0)
		return c->ChannelCount >= 4;
	return c->AWidth != 0;
}

enum Family
{
	// Every kind other than FAMILY_PIXEL is treated as wide: such samples travel as floats and
	// 16-bit integers instead of bit fields.
	FAMILY_PIXEL, // an integer pixel value of 1-4 bytes with bit-field channels
	FAMILY_U16,
	FAMILY_HALF,
	FAMILY_FLOAT,
};

// A ColorData as the conversion reads or writes it. Channel form of 8-bit
// channels becomes a pixel value with byte-wide channels R, G, B, A.
struct Layout
{
	// For the wide kinds MakeLayout leaves Mask, Shift and Width at zero. RunGeneral fills them in
	// later for a wide source that goes to a pixel destination.
	int Kind;       // Family
	int Bytes;      // bytes per pixel
	int Bits;       // bits per pixel of a pixel value
	int Channels;   // channel count of the channel forms
	bool Palette;   // the value read is the palette entry of the index
	bool Alpha;     // HasAlpha
	uint32_t Mask[4]; // R, G, B, A
	int Shift[4];
	int Width[4];
	uint32_t XMask;
	const ColorData *Color;
};

// False for formats the conversion cannot address pixel by pixel.
bool MakeLayout(const ColorData *c, Layout *l)
{
	// Clearing first matters because the early returns set just part of the structure, and a width
	// of 0 is how later code recognises a channel that does not exist.
	memset(l, 0, sizeof(*l));
	l->Color = c;
	l->Alpha = HasAlpha(c);
	if (c->FormatKind != 0)
		return false;
	if (c->ChannelCount != 0)
	{
		// The arrays hold four channels, so further ones are ignored, but Bytes keeps the full
		// pixel size and stepping from pixel to pixel stays right.
		l->Channels = c->ChannelCount > 4 ? 4 : c->ChannelCount;
		l->Bytes = c->BytesPerPixel;
		if (c->FloatFlag)
		{
			if (c->BitsPerChannel != 16 && c->BitsPerChannel != 32)
				return false;
			l->Kind = c->BitsPerChannel == 16 ? FAMILY_HALF : FAMILY_FLOAT;
			return true;
		}
		if (c->BitsPerChannel == 16)
		{
			l->Kind = FAMILY_U16;
			return true;
		}
		if (c->BitsPerChannel != 8)
			return false;
		l->Kind = FAMILY_PIXEL;
		l->Bits = l->Channels * 8;
		for (int i = 0; i < l->Channels; i++)
		{
			// Channel 0 takes the lowest byte, so channel 2 gets mask 0xFF0000 and shift 16.
			l->Mask[i] = 0xFFu << (8 * i);
			l->Shift[i] = 8 * i;
			l->Width[i] = 8;
		}
		// The pixel value is held in 32 bits, so sizes outside 1 to 4 bytes are refused here and
		// for mask form below.
		return l->Bytes >= 1 && l->Bytes <= 4;
	}
	l->Kind = FAMILY_PIXEL;
	l->Bytes = c->BytesPerPixel;
	l->Bits = c->BitsPerPixel;
	l->Palette = IsPalette(c);
	const uint32_t masks[4] = {c->RMask, c->GMask, c->BMask, c->AMask};
	const int shifts[4] = {c->RShift, c->GShift, c->BShift, c->AShift};
	const int widths[4] = {c->RWidth, c->GWidth, c->BWidth, c->AWidth};
	for (int i = 0; i < 4; i++)
	{
		l->Mask[i] = masks[i];
		// Shifting a 32-bit value by 32 or more is undefined, so the shift is kept in 0 to 31.
		l->Shift[i] = shifts[i] & 31;
		l->Width[i] = widths[i] > 32 ? 32 : widths[i];
	}
	l->XMask = c->XMask;
	return l->Bytes >= 1 && l->Bytes <= 4;
}

// Returns a mask of the given number of low bits, which is also the largest value of a field that
// wide: 5 gives 31. The ends are handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t LowBits(int bits)
{
	return bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0 : (1u << bits) - 1;
}

// ---- Pixel memory -------------------------------------------------------

uint32_t PaletteValue(const ColorData *c, int index)
{
	// The entry is taken as one 32-bit value, to which the format's masks then apply. Masking the
	// index keeps the read within 256 entries.
	uint32_t value;
	memcpy(&value, &c->Palette[index & 0xFF], 4);
	return value;
}

// ---- The call ------------------------------------------------------------

struct Blit
{
	// The arguments of one call after SetUp has normalised them. The paths read it through const
	// pointers, so the flags settled there hold for the whole blit. Left and Top address the
	// source, DstX and DstY the destination, and Width and Height serve both, since there is no
	// scaling.
	uint8_t *Dst;
	int DstPitch;
	const ColorData *DstColor;
	const uint8_t *Src;
	int SrcPitch;
	const ColorData *SrcColor;
	const uint8_t *AlphaImage; // null unless used
	int AlphaPitch;
	const ColorData *AlphaColor;
	int DstX, DstY;
	int Left, Top, Width, Height;
	bool Mirror, Trans, Colourless, AlphaFromRed, Keyed, Remap;
	uint32_t TransColor;
	int Dither;

	const uint8_t *SrcRow(int j) const
	{
		// The product is formed in pointer width and signed, so large images do not overflow an
		// int and a negative pitch steps towards lower addresses.
		return Src + (intptr_t)(Top + j) * SrcPitch;
	}
	uint8_t *DstRow(int j) const
	{
		return Dst + (intptr_t)(DstY + j) * DstPitch;
	}
	const uint8_t *AlphaRow(int j) const
	{
		// Uses the source's Top, and RunGeneral adds the source's Left, so the alpha image is
		// addressed by the same coordinates as the source. Call it only when AlphaImage is not
		// null.
		return AlphaImage + (intptr_t)(Top + j) * AlphaPitch;
	}
};

// The set-up every path shares. False for an empty rectangle.
bool SetUp(Blit *b, void *dstPixels, int dstPitch, const ColorData *dstColor, const void *srcPixels, int srcPitch,
	const ColorData *srcColor, const void *alphaPixels, int alphaPitch, const ColorData *alphaColor, int dstX,
	int dstY, const RECT *srcRect, int mirror, int transFlag, uint32_t transColor, int ditherMode, int colourless,
	int alphaFromRed, int keyedCopy, int paletteRemap)
{
	// Subtracting in 64 bits keeps extreme coordinates from wrapping before the test for an empty
	// or inverted rectangle.
	int64_t width = (int64_t)srcRect->right - srcRect->left;
	int64_t height = (int64_t)srcRect->bottom - srcRect->top;
	if (width <= 0 || height <= 0)
		return false;
	b->Dst = (uint8_t *)dstPixels;
	b->DstPitch = dstPitch;
	b->DstColor = dstColor;
	b->Src = (const uint8_t *)srcPixels;
	b->SrcPitch = srcPitch;
	b->SrcColor = srcColor;
	b->AlphaPitch = alphaPitch;
	b->AlphaColor = alphaColor;
	b->DstX = dstX;
	b->DstY = dstY;
	b->Left = srcRect->left;
	b->Top = srcRect->top;
	b->Width = (int)width;
	b->Height = (int)height;
	b->Mirror = mirror != 0;
	b->Colourless = colourless != 0;
	b->AlphaFromRed = alphaFromRed != 0;
	b->Keyed = keyedCopy != 0;
	b->Remap = paletteRemap != 0;
	b->TransColor = transColor;
	b->Dither = ditherMode;

	bool dstAlpha = HasAlpha(dstColor);
	bool alphaGiven = alphaPixels != NULL && alphaColor != NULL;
	// An alpha image is dropped when the destination has no alpha to receive it. Later code
	// therefore tests AlphaImage alone.
	b->AlphaImage = (alphaGiven && dstAlpha) ? (const uint8_t *)alphaPixels : NULL;
	bool trans = transFlag != 0;
	// The transparent colour only makes alpha where nothing else supplies it: the destination
	// needs alpha, and an alpha image, source alpha, alpha from red or wide channels on either
	// side cancel it. The general path relies on this, since WriteWide has no case for
	// ALPHA_TRANS.
	if (!dstAlpha || alphaGiven || HasAlpha(srcColor) || b->AlphaFromRed || IsFloatChannels(srcColor) ||
		IsFloatChannels(dstColor) || IsU16Channels(srcColor) || IsU16Channels(dstColor))
		trans = false;
	b->Trans = trans;
	return true;
}

// True when the pixels need no change of colour or alpha. Mirror, Keyed and Dither are not
// covered, so a caller that cannot honour those has to test them itself.
bool NoExtras(const Blit *b)
{
	return !b->Trans && b->AlphaImage == NULL && !b->Colourless && !b->AlphaFromRed;
}

void CopyRows(const Blit *b, int bytes)
{
	for (int j = 0; j < b->Height; j++)
		Mem_Copy(b->DstRow(j) + (intptr_t)b->DstX * bytes, b->SrcRow(j) + (intptr_t)b->Left * bytes,
			(uint32_t)b->Width * bytes);
}

// ---- General conversion -----------------------------------------------

// A source channel of width s brought to width d: narrowing drops low bits,
// widening scales to floor(v * (2^d - 1) / (2^s - 1)).
uint32_t ConvertWidth(uint32_t v, int s, int d)
{
	// A missing channel on either side gives 0. The test also keeps the division below from
	// dividing by zero when s is 0.
	if (s == 0 || d == 0)
		return 0;
	if (s > d)
		return v >> (s - d);
	if (s == d)
		return v;
	// This splits the scaling so that it stays in integers. From 5 to 8 bits, up is 8: 31 gives
	// 248 + 31 * 7 / 31 = 255, and 16 gives 128 + 112 / 31 = 131. Full scale thus maps to full
	// scale, which a plain left shift would not do.
	uint64_t up = 1ull << (d - s);
	return (uint32_t)(v * up + v * (up - 1) / ((1ull << s) - 1));
}

// Ordered-dither ranks. Each value from 0 to 15 occurs once, so in a flat area the pixels that
// round up are spread over every 4 by 4 cell in proportion to the dropped bits.
const int DitherMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The working state of one RunGeneral call. Accumulator holds the running error of dither mode 2
// for each channel; it starts at zero and carries on from one row to the next.
struct General
{
	const Blit *B;
	Layout Src, Dst, AlphaSrc;
	bool DstWide; // float, half or 16-bit destination
	bool SrcWide;
	bool DitherOn;
	uint32_t KeyField[3]; // R, G, B fields of the transparent colour in the source
	uint32_t Accumulator[4];
	int AlphaKind; // how the destination alpha is found
};

enum
{
	// RunGeneral picks one of these for the whole blit, and WriteWide and WritePixel act on it for
	// each pixel.
	ALPHA_FULL,
	ALPHA_FROM_RED,
	ALPHA_TRANS,
	ALPHA_IMAGE,
	ALPHA_SOURCE,
};

// One source pixel: the channel fields with their widths, or for wide
// pixels the channel values as floats and 16-bit integers.
struct Sample
{
	// Value and Field are meaningful when Wide is false, F and U when it is true. A field width of
	// 0 marks a channel that the source lacks.
	uint32_t Value;    // the pixel value (palette sources: the entry)
	uint32_t Field[4]; // R, G, B, A
	int Width[4];
	bool Wide;
	float F[4];
	uint16_t U[4];
	bool FromU16;
};

uint8_t FloatToByte(float v)
{
	// Values above 1 clamp to 255; zero, negative values and NaN, which fails both comparisons,
	// give 0. The product is truncated, so 0.5 gives 127.
	if (v > 1.0f)
		return 255;
	if (v > 0.0f)
		return (uint8_t)(v * 255.0f);
	return 0;
}

uint16_t FloatToU16(float v)
{
	// The same clamping as FloatToByte at 16 bits: 0.5 gives 32767.
	if (v > 1.0f)
		return 65535;
	if (v > 0.0f)
		return (uint16_t)(v * 65535.0f);
	return 0;
}

// Reads the wide channels of one pixel; missing channels read as 1.0 or
// 0xFFFF.
void ReadWide(const Layout &l, const uint8_t *p, Sample *s)
{
	// Both forms of each channel are filled in whatever the source type. FromU16 records that U
	// holds the original integers, so a 16-bit to 16-bit conversion can pass them on without going
	// through float.
	s->Wide = true;
	s->FromU16 = l.Kind == FAMILY_U16;
	for (int i = 0; i < 4; i++)
	{
		if (i >= l.Channels)
		{
			s->F[i] = 1.0f;
			s->U[i] = 65535;
			continue;
		}
		if (l.Kind == FAMILY_FLOAT)
		{
			memcpy(&s->F[i], p + i * 4, 4);
			s->U[i] = FloatToU16(s->F[i]);
		}
		else
		{
			uint16_t h;
			memcpy(&h, p + i * 2, 2);
			if (l.Kind == FAMILY_HALF)
			{
				s->F[i] = Color_HalfToFloat(h);
				s->U[i] = FloatToU16(s->F[i]);
			}
			else
			{
				s->U[i] = h;
				s->F[i] = h / 65535.0f;
			}
		}
	}
}

void ReadSample(const General &g, const Layout &l, const uint8_t *p, Sample *s)
{
	if (l.Kind != FAMILY_PIXEL)
	{
		// A wide source going to a wide destination keeps its precision and returns here without
		// Field and Width being set.
		ReadWide(l, p, s);
		if (g.DstWide)
			return;
		// Reduced to ARGB8 for a pixel destination.
		s->Wide = false;
		for (int i = 0; i < 4; i++)
		{
			// Integer channels keep their high byte, so 0x80FF becomes 0x80. Missing channels were
			// read as full scale and become 255.
			s->Field[i] = s->FromU16 ? (uint32_t)(s->U[i] >> 8) : FloatToByte(s->F[i]);
			s->Width[i] = 8;
		}
		// Packed in the order of the masks that RunGeneral puts into Src for this case, so code
		// that applies those masks to Value finds the same fields.
		s->Value = s->Field[3] << 24 | s->Field[0] << 16 | s->Field[1] << 8 | s->Field[2];
		return;
	}
	s->Wide = false;
	// For a palette source the value loaded is an index. It is replaced by its entry before the
	// masks are applied, because they describe the entry.
	uint32_t v = Image_LoadPixelValue(p, l.Bytes);
	if (l.Palette)
		v = PaletteValue(l.Color, (int)v);
	s->Value = v;
	for (int i = 0; i < 4; i++)
	{
		s->Field[i] = (v & l.Mask[i]) >> l.Shift[i];
		s->Width[i] = l.Width[i];
	}
}

// The red field of the alpha image at a source position, with its width.
uint32_t AlphaImageRed(const General &g, const uint8_t *p, int *width)
{
	// Both writers call this when the alpha image supplies the destination alpha. Wide alpha
	// images are cut to 8 bits first, so the width reported is 8; otherwise it is the red field's
	// own width, which can be 0.
	const Layout &l = g.AlphaSrc;
	if (l.Kind != FAMILY_PIXEL)
	{
		Sample s;
		ReadWide(l, p, &s);
		*width = 8;
		return s.FromU16 ? (uint32_t)(s.U[0] >> 8) : FloatToByte(s.F[0]);
	}
	uint32_t v = Image_LoadPixelValue(p, l.Bytes);
	if (l.Palette)
		v = PaletteValue(l.Color, (int)v);
	*width = l.Width[0];
	return (v & l.Mask[0]) >> l.Shift[0];
}

// Narrows one channel with dithering; k dropped bits, f their value.
uint32_t DitherChannel(General &g, int channel, uint32_t narrowed, uint32_t source, int s, int d, int row, int column)
{
	// Dithering needs dropped bits to work with, so equal or widening conversions and missing
	// destination channels pass through unchanged.
	if (!g.DitherOn || s <= d || d == 0)
		return narrowed;
	int k = s - d;
	uint32_t dropMask = LowBits(k);
	uint32_t f = source & dropMask;
	uint32_t value = narrowed;
	if (g.B->Dither == 1)
	{
		// The matrix entry is scaled to the range of the dropped bits. From 8 to 5 bits k is 3, so
		// an entry of 8 gives threshold 4: a remainder of 5 rounds up and one of 4 does not. A
		// remainder of 0 stays put everywhere.
		uint64_t threshold = ((uint64_t)1 << k) * DitherMatrix[row & 3][column & 3] / 16;
		if (threshold < f)
			value++;
	}
	else if (g.B->Dither == 2)
	{
		// The dropped bits add up until they are worth one step. With 3 dropped bits and a steady
		// remainder of 5 the sums are 5, then 10, which rounds up and leaves 2. Both addends are
		// at most dropMask, so one pixel carries at most one step.
		g.Accumulator[channel] += f;
		if (g.Accumulator[channel] > dropMask)
		{
			value++;
			g.Accumulator[channel] &= dropMask;
		}
	}
	// Without this limit a full channel that rounds up would overflow its field: 31 becomes 32,
	// and the destination mask would then cut it to 0, turning full brightness to none.
	uint32_t maximum = LowBits(d);
	return value > maximum ? maximum : value;
}

uint32_t ConvertChannel(General &g, int channel, uint32_t v, int s, int d, int row, int column)
{
	// The original value goes along with the narrowed one because the dither decision needs the
	// bits that the narrowing dropped.
	return DitherChannel(g, channel, ConvertWidth(v, s, d), v, s, d, row, column);
}

// Writes one pixel into a float, half or 16-bit destination.
void WriteWide(General &g, uint8_t *out, const Sample &s, const uint8_t *alphaPixel)
{
	// Works in three steps whose order matters: gather colour and alpha, override the alpha, then
	// blank the colour. Both the float and the 16-bit form are prepared, and the destination kind
	// decides which is stored.
	const Layout &d = g.Dst;
	float f[4];
	uint16_t u[4];
	for (int i = 0; i < 4; i++)
	{
		if (s.Wide)
		{
			f[i] = s.F[i];
			u[i] = s.FromU16 ? s.U[i] : FloatToU16(s.F[i]);
		}
		else if (s.Width[i] == 0)
		{
			// A channel the source lacks reads as full scale here, as in ReadWide. In WritePixel a
			// missing colour channel becomes 0 instead.
			f[i] = 1.0f;
			u[i] = 65535;
		}
		else
		{
			// Each field is divided by its own maximum, so full scale reaches exactly 1.0 or
			// 65535. For 8 bits, 128 gives 128 * 65535 / 255 = 32896.
			uint64_t maximum = LowBits(s.Width[i]);
			f[i] = (float)((double)s.Field[i] / (double)maximum);
			u[i] = (uint16_t)((uint64_t)s.Field[i] * 65535 / maximum);
		}
	}
	if (g.AlphaKind == ALPHA_IMAGE)
	{
		int width;
		uint32_t red = AlphaImageRed(g, alphaPixel, &width);
		uint64_t maximum = LowBits(width);
		// An alpha image without a red field gives alpha 0; the test also avoids a division by
		// zero.
		f[3] = width ? (float)((double)red / (double)maximum) : 0.0f;
		u[3] = width ? (uint16_t)(red * 65535ull / maximum) : 0;
	}
	else if (g.AlphaKind == ALPHA_FROM_RED)
	{
		f[3] = f[0];
		u[3] = u[0];
	}
	else if (g.AlphaKind == ALPHA_FULL)
	{
		f[3] = 1.0f;
		u[3] = 65535;
	}
	// Must follow the alpha step, since ALPHA_FROM_RED copies the red value that is cleared here.
	if (g.B->Colourless)
	{
		f[0] = f[1] = f[2] = 0.0f;
		u[0] = u[1] = u[2] = 0;
	}
	// Only the channels the destination has are written, so a one-channel destination receives red
	// alone.
	for (int i = 0; i < d.Channels; i++)
	{
		if (d.Kind == FAMILY_FLOAT)
			memcpy(out + i * 4, &f[i], 4);
		else if (d.Kind == FAMILY_HALF)
		{
			uint16_t h = Color_FloatToHalf(f[i]);
			memcpy(out + i * 2, &h, 2);
		}
		else
			memcpy(out + i * 2, &u[i], 2);
	}
}

// Writes one pixel into a pixel destination.
void WritePixel(General &g, uint8_t *out, const Sample &s, const uint8_t *alphaPixel, int row, int column)
{
	const Layout &d = g.Dst;
	// Starting from XMask sets the bits that belong to no channel. Each field is then masked as it
	// is merged, so it cannot spill into its neighbours.
	uint32_t value = d.XMask;
	if (!g.B->Colourless)
		for (int i = 0; i < 3; i++)
			value |= (ConvertChannel(g, i, s.Field[i], s.Width[i], d.Width[i], row, column) << d.Shift[i]) & d.Mask[i];
	if (d.Width[3] != 0)
	{
		// Full alpha is the starting value. It stands for ALPHA_FULL and for pixels that differ
		// from the transparent colour under ALPHA_TRANS.
		uint32_t alpha = LowBits(d.Width[3]);
		switch (g.AlphaKind)
		{
		case ALPHA_FROM_RED:
			alpha = s.Field[0];
			break;
		case ALPHA_TRANS:
			// The comparison is made on source fields before any narrowing, so two source colours
			// that become equal in the destination are still told apart. Alpha and unused bits
			// take no part.
			if (s.Field[0] == g.KeyField[0] && s.Field[1] == g.KeyField[1] && s.Field[2] == g.KeyField[2])
				alpha = 0;
			break;
		case ALPHA_IMAGE:
		{
			int width;
			uint32_t red = AlphaImageRed(g, alphaPixel, &width);
			alpha = ConvertChannel(g, 3, red, width, d.Width[3], row, column);
			break;
		}
		case ALPHA_SOURCE:
			alpha = ConvertChannel(g, 3, s.Field[3], s.Width[3], d.Width[3], row, column);
			break;
		}
		value |= (alpha << d.Shift[3]) & d.Mask[3];
	}
	Image_StorePixelValue(out, d.Bytes, value);
}

// The path that takes any pair of formats MakeLayout accepts; otherwise it returns -1 before
// writing a pixel. It settles the alpha source, key and dithering once, then runs each pixel
// through ReadSample and one of the two writers.
int RunGeneral(const Blit *b)
{
	General g;
	memset(&g, 0, sizeof(g));
	g.B = b;
	if (!MakeLayout(b->SrcColor, &g.Src) || !MakeLayout(b->DstColor, &g.Dst))
		return -1;
	if (b->AlphaImage != NULL && !MakeLayout(b->AlphaColor, &g.AlphaSrc))
		return -1;
	g.SrcWide = g.Src.Kind != FAMILY_PIXEL;
	g.DstWide = g.Dst.Kind != FAMILY_PIXEL;

	// The order is a priority: alpha from red beats an alpha image. Trans and an alpha image
	// cannot both be set here, because SetUp cancels the first when the second is given.
	if (b->AlphaFromRed)
		g.AlphaKind = ALPHA_FROM_RED;
	else if (b->Trans)
		g.AlphaKind = ALPHA_TRANS;
	else if (b->AlphaImage != NULL)
		g.AlphaKind = ALPHA_IMAGE;
	else if (g.Src.Alpha || g.SrcWide)
		g.AlphaKind = ALPHA_SOURCE; // wide samples carry their own alpha, 1.0 when missing
	else
		g.AlphaKind = ALPHA_FULL;
	if (g.SrcWide && !g.DstWide)
	{
		// Read as ARGB8 from here on.
		const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
		const int shifts[4] = {16, 8, 0, 24};
		for (int i = 0; i < 4; i++)
		{
			// ReadSample hands over such pixels as 8-bit fields packed as ARGB8. The layout is
			// changed to match, so the key, the dither test and the key mask below see the widths
			// actually delivered.
			g.Src.Mask[i] = masks[i];
			g.Src.Shift[i] = shifts[i];
			g.Src.Width[i] = 8;
		}
	}

	if (b->Trans)
	{
		uint32_t tr = (b->TransColor >> 16) & 0xFF, tg = (b->TransColor >> 8) & 0xFF, tb = b->TransColor & 0xFF;
		// The colour is encoded in the source format and split with the source masks, giving
		// fields that can be compared directly with those of a sample. For a palette source the
		// encoded value is used as an index and replaced by its entry first.
		uint32_t key = Color_EncodePixel(b->SrcColor, (int)tr, (int)tg, (int)tb, 255);
		if (g.Src.Palette)
			key = PaletteValue(b->SrcColor, (int)key);
		for (int i = 0; i < 3; i++)
			g.KeyField[i] = (key & g.Src.Mask[i]) >> g.Src.Shift[i];
	}

	// Dithering is limited to mask-form destinations that are not palettes. Neighbouring palette
	// indices need not be similar colours, so raising an index by one would be meaningless.
	if (!g.DstWide && b->Dither != 0 && !g.Dst.Palette && b->DstColor->ChannelCount == 0)
	{
		bool alphaDiffers = b->AlphaImage != NULL && g.AlphaSrc.Kind == FAMILY_PIXEL &&
			g.AlphaSrc.Width[0] != g.Dst.Width[3];
		// This turns dithering on for the blit as a whole; DitherChannel still skips each channel
		// that loses no bits.
		g.DitherOn = g.Dst.Width[0] != g.Src.Width[0] || g.Dst.Width[1] != g.Src.Width[1] || alphaDiffers;
	}

	// Keyed copy compares the source value (its channel bits; a palette
	// source's whole entry) with the transparent colour.
	bool keyed = b->Keyed && !b->Mirror && !g.SrcWide;
	// A palette source is compared by its whole entry, alpha bits included; other sources ignore
	// the bits that no channel uses.
	uint32_t keyMask = g.Src.Palette ? 0xFFFFFFFFu : (g.Src.Mask[0] | g.Src.Mask[1] | g.Src.Mask[2] | g.Src.Mask[3]);
	uint32_t keyValue = g.Src.Palette ? b->TransColor : (b->TransColor & LowBits(g.Src.Bits));

	for (int j = 0; j < b->Height; j++)
	{
		const uint8_t *in = b->SrcRow(j) + (intptr_t)b->Left * g.Src.Bytes;
		// The alpha row starts at the same Left as the source but steps by its own pixel size.
		const uint8_t *alphaIn = b->AlphaImage ? b->AlphaRow(j) + (intptr_t)b->Left * g.AlphaSrc.Bytes : NULL;
		uint8_t *rowOut = b->DstRow(j);
		for (int i = 0; i < b->Width; i++)
		{
			Sample s;
			ReadSample(g, g.Src, in + (intptr_t)i * g.Src.Bytes, &s);
			// Skipping leaves the destination pixel as it was, which is what separates a keyed
			// copy from ALPHA_TRANS, where the pixel is written with alpha 0.
			if (keyed && (s.Value & keyMask) == keyValue)
				continue;
			// Mirroring reverses the destination order and still reads the source forwards. With
			// DstX 10 and width 4, source pixel 0 lands at 13 and pixel 3 at 10.
			int x = b->Mirror ? b->DstX + b->Width - 1 - i : b->DstX + i;
			uint8_t *out = rowOut + (intptr_t)x * g.Dst.Bytes;
			const uint8_t *alphaPixel = alphaIn ? alphaIn + (intptr_t)i * g.AlphaSrc.Bytes : NULL;
			if (g.DstWide)
				WriteWide(g, out, s, alphaPixel);
			else
				WritePixel(g, out, s, alphaPixel, j, i);
		}
	}
	return 0;
}

// ---- Palette and same-layout cases ---------------------------------------

bool SameMasks(const ColorData *a, const ColorData *b)
{
	return a->RMask == b->RMask && a->GMask == b->GMask && a->BMask == b->BMask && a->AMask == b->AMask;
}

// Two 8-bit indices to a byte, the first in the low nibble.
int PackNibbles(const Blit *b)
{
	// Writing starts on a whole byte, so an odd DstX is refused; it would begin in the high nibble
	// of a byte shared with the pixel before.
	if (b->SrcColor->BitsPerPixel != 8 || b->SrcColor->ChannelCount != 0 || (b->DstX & 1) != 0)
		return -1;
	for (int j = 0; j < b->Height; j++)
	{
		const uint8_t *in = b->SrcRow(j) + b->Left;
		uint8_t *out = b->DstRow(j) + b->DstX / 2;
		int i = 0;
		// Indices 3 and 10 become the byte 0xA3. Just the low four bits of each index survive.
		for (; i + 1 < b->Width; i += 2)
			*out++ = (uint8_t)((in[i] & 0x0F) | (in[i + 1] & 0x0F) << 4);
		// With an odd width the last index has no partner, and the high nibble of its byte is set
		// to 0.
		if (i < b->Width)
			*out = (uint8_t)(in[i] & 0x0F);
	}
	return 0;
}

// Between two different palettes: each index becomes the destination's
// nearest entry to the source entry's colour.
int RemapPalette(const Blit *b)
{
	// A cache filled on demand: -1 marks an index not met yet, so the palette search runs at most
	// once for each index in use. The type is 16 bits wide because it must hold 0 to 255 and the
	// marker.
	int16_t map[256];
	for (int i = 0; i < 256; i++)
		map[i] = -1;
	for (int j = 0; j < b->Height; j++)
	{
		const uint8_t *in = b->SrcRow(j) + b->Left;
		uint8_t *out = b->DstRow(j) + b->DstX;
		for (int i = 0; i < b->Width; i++)
		{
			int index = in[i];
			if (map[index] < 0)
			{
				const ColorPaletteEntry &e = b->SrcColor->Palette[index];
				map[index] = (int16_t)Color_EncodePixel(b->DstColor, e.Red, e.Green, e.Blue, 0);
			}
			out[i] = (uint8_t)map[index];
		}
	}
	return 0;
}

// Mask-form pixels into a palette: the nearest entry to each pixel's
// colour, its channels first brought to 8 bits.
int NearestColour(const Blit *b)
{
	Layout src;
	if (!MakeLayout(b->SrcColor, &src))
		return -1;
	// Runs of equal pixels are common, so the last result is reused. The flag is needed because 0
	// is a valid pixel value and could not mark an empty cache.
	bool haveLast = false;
	uint32_t lastValue = 0;
	uint8_t lastIndex = 0;
	for (int j = 0; j < b->Height; j++)
	{
		const uint8_t *in = b->SrcRow(j) + (intptr_t)b->Left * src.Bytes;
		uint8_t *out = b->DstRow(j) + b->DstX;
		for (int i = 0; i < b->Width; i++)
		{
			uint32_t v = Image_LoadPixelValue(in + (intptr_t)i * src.Bytes, src.Bytes);
			if (!haveLast || v != lastValue)
			{
				int c[4];
				for (int k = 0; k < 4; k++)
				{
					// A channel of width 0 comes out as 0, so a source without alpha passes alpha
					// 0 to the palette search.
					c[k] = (int)ConvertWidth((v & src.Mask[k]) >> src.Shift[k], src.Width[k], 8);
				}
				lastIndex = (uint8_t)Color_EncodePixel(b->DstColor, c[0], c[1], c[2], c[3]);
				lastValue = v;
				haveLast = true;
			}
			out[i] = lastIndex;
		}
	}
	return 0;
}

// Copies the indices unchanged and returns the highest one used. Image_ConvertBlit passes that on
// as its result, so a positive return from it is not an error.
int CopyIndices(const Blit *b)
{
	int highest = 0;
	for (int j = 0; j < b->Height; j++)
	{
		const uint8_t *in = b->SrcRow(j) + b->Left;
		uint8_t *out = b->DstRow(j) + b->DstX;
		for (int i = 0; i < b->Width; i++)
		{
			out[i] = in[i];
			if (in[i] > highest)
				highest = in[i];
		}
	}
	return highest;
}

// Same layout on both sides: plain, mirrored or keyed row copies.
void CopySameLayout(const Blit *b, int bytes)
{
	// Mirroring is tested first, so a mirrored copy ignores the key, as the general path does. The
	// output pointer starts at the last pixel of the row and moves down.
	if (b->Mirror)
	{
		for (int j = 0; j < b->Height; j++)
		{
			const uint8_t *in = b->SrcRow(j) + (intptr_t)b->Left * bytes;
			uint8_t *out = b->DstRow(j) + (intptr_t)(b->DstX + b->Width - 1) * bytes;
			for (int i = 0; i < b->Width; i++, in += bytes, out -= bytes)
				memcpy(out, in, bytes);
		}
		return;
	}
	if (b->Keyed)
	{
		// The key is cut to the pixel size, and the whole pixel is compared, including bits
		// outside the channels.
		uint32_t key = b->TransColor & LowBits(b->SrcColor->BitsPerPixel);
		for (int j = 0; j < b->Height; j++)
		{
			const uint8_t *in = b->SrcRow(j) + (intptr_t)b->Left * bytes;
			uint8_t *out = b->DstRow(j) + (intptr_t)b->DstX * bytes;
			for (int i = 0; i < b->Width; i++, in += bytes, out += bytes)
				if (Image_LoadPixelValue(in, bytes) != key)
					memcpy(out, in, bytes);
		}
		return;
	}
	CopyRows(b, bytes);
}

// Same colour layout into a destination with alpha: the transparent colour
// gets alpha 0, every other pixel full alpha.
void CopyWithColourKey(const Blit *b, int bytes)
{
	const ColorData *d = b->DstColor;
	// Both sides share their R, G and B masks, so encoding in the destination format gives a key
	// that fits the source pixels too.
	uint32_t key = Color_EncodePixel(d, (int)((b->TransColor >> 16) & 0xFF), (int)((b->TransColor >> 8) & 0xFF),
		(int)(b->TransColor & 0xFF), 255);
	// For 4-byte pixels these bits are set on both sides of the comparison, so they cannot cause a
	// mismatch. With a colour in the low 24 bits, 0x00FF00FF and 0xFFFF00FF count as equal.
	uint32_t outside = bytes == 4 ? ~(d->RMask | d->GMask | d->BMask) : 0;
	for (int j = 0; j < b->Height; j++)
	{
		const uint8_t *in = b->SrcRow(j) + (intptr_t)b->Left * bytes;
		for (int i = 0; i < b->Width; i++, in += bytes)
		{
			uint32_t v = Image_LoadPixelValue(in, bytes);
			int x = b->Mirror ? b->DstX + b->Width - 1 - i : b->DstX + i;
			bool transparent = (v | outside) == (key | outside);
			// Only the alpha bits change. A transparent pixel keeps its colour.
			Image_StorePixelValue(b->DstRow(j) + (intptr_t)x * bytes, bytes, transparent ? v & ~d->AMask : v | d->AMask);
		}
	}
}

// ---- Fast pairs ------------------------------------------------------------

enum FastFormat
{
	// The order carries meaning: FastBytes takes every value from FAST_565 on as two bytes, so new
	// 16-bit formats belong at the end and others before it.
	FAST_NONE,
	FAST_CH1,   // one 8-bit channel
	FAST_CH2,   // two 8-bit channels
	FAST_PAL8,
	FAST_RGB24, // R 0xFF0000
	FAST_BGR24, // R 0xFF
	FAST_ARGB8,
	FAST_ABGR8,
	FAST_XRGB8,
	FAST_XBGR8,
	FAST_565,
	FAST_555,
	FAST_1555,
	FAST_4444,
	FAST_5551,
	FAST_555X,
};

// Maps a format to its fast code when bit count, pixel size and all four masks agree exactly;
// anything else gives FAST_NONE and so ends in the general path. Channel form qualifies with one
// or two 8-bit channels.
FastFormat FastFormatOf(const ColorData *c)
{
	if (c->FormatKind != 0)
		return FAST_NONE;
	if (c->ChannelCount != 0)
	{
		if (c->FloatFlag || c->BitsPerChannel != 8)
			return FAST_NONE;
		return c->ChannelCount == 1 ? FAST_CH1 : c->ChannelCount == 2 ? FAST_CH2 : FAST_NONE;
	}
	if (IsPalette(c))
		return c->BitsPerPixel == 8 ? FAST_PAL8 : FAST_NONE;
	struct Known
	{
		int Bits;
		uint32_t A, R, G, B;
		FastFormat Format;
	};
	static const Known known[] = {
		{24, 0, 0xFF0000, 0xFF00, 0xFF, FAST_RGB24},
		{24, 0, 0xFF, 0xFF00, 0xFF0000, FAST_BGR24},
		{32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF, FAST_ARGB8},
		{32, 0xFF000000u, 0xFF, 0xFF00, 0xFF0000, FAST_ABGR8},
		{32, 0, 0xFF0000, 0xFF00, 0xFF, FAST_XRGB8},
		{32, 0, 0xFF, 0xFF00, 0xFF0000, FAST_XBGR8},
		{16, 0, 0xF800, 0x7E0, 0x1F, FAST_565},
		{16, 0, 0x7C00, 0x3E0, 0x1F, FAST_555},
		{16, 0x8000, 0x7C00, 0x3E0, 0x1F, FAST_1555},
		{16, 0xF000, 0xF00, 0xF0, 0xF, FAST_4444},
		{16, 0x1, 0xF800, 0x7C0, 0x3E, FAST_5551},
		{16, 0, 0xF800, 0x7C0, 0x3E, FAST_555X},
	};
	for (const Known &k : known)
		if (c->BitsPerPixel == k.Bits && c->BytesPerPixel == k.Bits / 8 && c->AMask == k.A && c->RMask == k.R &&
			c->GMask == k.G && c->BMask == k.B)
			return k.Format;
	return FAST_NONE;
}

// What a fast function needs besides the blit. RunFastPair fills Palette and PaletteAlpha for
// palette sources only, and calls KeyedXrgbToArgb with B alone set, so that function must not read
// the rest.
struct FastContext
{
	const Blit *B;
	uint32_t Palette[256];
	bool PaletteAlpha;
	uint32_t KeyMask;  // bits of the key value compared
	uint32_t KeyValue;
};

constexpr int FastBytes(int format)
{
	return format == FAST_CH1 || format == FAST_PAL8 ? 1
		: format == FAST_CH2 || format >= FAST_565   ? 2
		: format == FAST_RGB24 || format == FAST_BGR24 ? 3
													   : 4;
}

// Reads one pixel as 8-bit channels (narrower fields shifted to the top,
// low bits 0; alpha 255 where the format has none) and the value that the
// colour key compares.
template <int F>
inline void FastRead(const FastContext &c, const uint8_t *p, uint32_t &r, uint32_t &g, uint32_t &b, uint32_t &a,
	uint32_t &keyed)
{
	if constexpr (F == FAST_PAL8)
	{
		// The entry is split at fixed positions, alpha in the top byte and then red, green and
		// blue, without consulting the format's masks.
		uint32_t v = c.Palette[*p];
		r = (v >> 16) & 0xFF;
		g = (v >> 8) & 0xFF;
		b = v & 0xFF;
		a = c.PaletteAlpha ? v >> 24 : 255;
		keyed = v;
	}
	else if constexpr (F == FAST_RGB24 || F == FAST_BGR24)
	{
		uint32_t lo = F == FAST_RGB24 ? p[0] : p[2], hi = F == FAST_RGB24 ? p[2] : p[0];
		b = lo;
		g = p[1];
		r = hi;
		a = 255;
		// Rebuilt with red in bits 16 to 23 whatever the byte order in memory, so one key value
		// serves both 24-bit orders and likewise the 32-bit ones.
		keyed = r << 16 | g << 8 | b;
	}
	else if constexpr (FastBytes(F) == 4)
	{
		uint32_t v;
		memcpy(&v, p, 4);
		bool rgb = F == FAST_ARGB8 || F == FAST_XRGB8;
		r = rgb ? (v >> 16) & 0xFF : v & 0xFF;
		g = (v >> 8) & 0xFF;
		b = rgb ? v & 0xFF : (v >> 16) & 0xFF;
		a = (F == FAST_ARGB8 || F == FAST_ABGR8) ? v >> 24 : 255;
		keyed = r << 16 | g << 8 | b;
	}
	else
	{
		uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8;
		if constexpr (F == FAST_565)
		{
			// A full 5-bit field gives 31 << 3 = 248, where ConvertWidth would give 255. Going
			// back to 5 bits drops the same bits again, so that round trip is exact.
			r = (v >> 11) << 3;
			g = ((v >> 5) & 0x3F) << 2;
			b = (v & 0x1F) << 3;
			a = 255;
		}
		else if constexpr (F == FAST_555 || F == FAST_1555)
		{
			r = ((v >> 10) & 0x1F) << 3;
			g = ((v >> 5) & 0x1F) << 3;
			b = (v & 0x1F) << 3;
			// The single alpha bit expands to 0 or 255.
			a = F == FAST_1555 ? ((v & 0x8000) ? 255 : 0) : 255;
		}
		else // FAST_555X
		{
			// This last branch takes every 16-bit format not named above. The table uses FAST_4444
			// and FAST_5551 as destinations only; a pair that reads either needs a branch of its
			// own here.
			r = (v >> 11) << 3;
			g = ((v >> 6) & 0x1F) << 3;
			b = ((v >> 1) & 0x1F) << 3;
			a = 255;
		}
		// The raw value, with alpha or unused bits still in it; FastLoop removes those with
		// KeyMask.
		keyed = v;
	}
}

// Writes 8-bit channels into the destination format, dropping low bits;
// X bits are set.
template <int F>
inline void FastWrite(uint8_t *p, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
	// The final branches of this function catch whatever is not named. A 24-bit BGR destination,
	// for one, has no branch and would need one before a pair could write it.
	if constexpr (F == FAST_RGB24)
	{
		p[0] = (uint8_t)b;
		p[1] = (uint8_t)g;
		p[2] = (uint8_t)r;
	}
	else if constexpr (FastBytes(F) == 4)
	{
		uint32_t v;
		if constexpr (F == FAST_ARGB8)
			v = a << 24 | r << 16 | g << 8 | b;
		else if constexpr (F == FAST_ABGR8)
			v = a << 24 | b << 16 | g << 8 | r;
		else if constexpr (F == FAST_XRGB8)
			v = 0xFF000000u | r << 16 | g << 8 | b;
		else
			v = 0xFF000000u | b << 16 | g << 8 | r;
		memcpy(p, &v, 4);
	}
	else
	{
		uint32_t v;
		// For example, red 255, green 128 and blue 0 give 31 << 11 | 32 << 5 = 0xFC00. One-bit
		// alpha below comes from the top bit, so it is set from 128 up.
		if constexpr (F == FAST_565)
			v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
		else if constexpr (F == FAST_555)
			v = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
		else if constexpr (F == FAST_1555)
			v = (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
		else if constexpr (F == FAST_4444)
			v = (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
		else // FAST_5551
			v = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a >> 7;
		p[0] = (uint8_t)v;
		p[1] = (uint8_t)(v >> 8);
	}
}

// XRGB8 to R5G6B5, the screen conversion of 16-bit software rendering,
// several pixels at a time where the processor has the vector units. Each
// returns the number of pixels it did; the caller does the rest. Red is
// placed sign-extended from bit 15, so that the saturating pack from 32 to
// 16 bits keeps every result as it is.
#if defined(ZQ_X86_VECTORS)
// The 5-6-5 value of each XRGB8 pixel, one per 32-bit lane.
__attribute__((target("avx2"))) inline __m256i Pixels565Avx2(__m256i v, __m256i red, __m256i green, __m256i blue)
{
	// Red 0xFF becomes 0xFFFFF800, which is -2048 as a signed number and packs to 0xF800. Without
	// the sign extension it would be 63488, which the signed pack would saturate to 0x7FFF.
	return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(v, 8), 16), red),
	                                       _mm256_and_si256(_mm256_srli_epi32(v, 5), green)),
	                       _mm256_and_si256(_mm256_srli_epi32(v, 3), blue));
}

__attribute__((target("sse2"))) inline __m128i Pixels565Sse2(__m128i v, __m128i red, __m128i green, __m128i blue)
{
	return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srai_epi32(_mm_slli_epi32(v, 8), 16), red),
	                                 _mm_and_si128(_mm_srli_epi32(v, 5), green)),
	                    _mm_and_si128(_mm_srli_epi32(v, 3), blue));
}

__attribute__((target("avx2"))) int RowXrgb8To565Avx2(const uint8_t *in, uint8_t *out, int width)
{
	const __m256i red = _mm256_set1_epi32((int)0xFFFFF800), green = _mm256_set1_epi32(0x7E0),
				  blue = _mm256_set1_epi32(0x1F);
	int i = 0;
	// Each round reads 64 bytes and writes 32, and runs only when 16 whole pixels remain, so it
	// does not touch memory beyond the row. Loads and stores accept unaligned addresses.
	for (; i + 16 <= width; i += 16)
	{
		__m256i a = _mm256_loadu_si256((const __m256i *)(in + i * 4));
		__m256i b = _mm256_loadu_si256((const __m256i *)(in + i * 4 + 32));
		a = Pixels565Avx2(a, red, green, blue);
		b = Pixels565Avx2(b, red, green, blue);
		// The pack works per 128-bit lane; put the four quarters in order.
		__m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
		// The pack leaves the quarters as low a, low b, high a, high b. The selector 0xD8 takes
		// them as 0, 2, 1, 3, which restores pixel order.
		_mm256_storeu_si256((__m256i *)(out + i * 2), packed);
	}
	return i;
}

__attribute__((target("sse2"))) int RowXrgb8To565Sse2(const uint8_t *in, uint8_t *out, int width)
{
	const __m128i red = _mm_set1_epi32((int)0xFFFFF800), green = _mm_set1_epi32(0x7E0), blue = _mm_set1_epi32(0x1F);
	int i = 0;
	for (; i + 8 <= width; i += 8)
	{
		__m128i a = _mm_loadu_si128((const __m128i *)(in + i * 4));
		__m128i b = _mm_loadu_si128((const __m128i *)(in + i * 4 + 16));
		a = Pixels565Sse2(a, red, green, blue);
		b = Pixels565Sse2(b, red, green, blue);
		// With 128-bit registers the pack already yields a's four pixels and then b's, so no
		// reordering is needed.
		_mm_storeu_si128((__m128i *)(out + i * 2), _mm_packs_epi32(a, b));
	}
	return i;
}

#endif

int RowXrgb8To565(const uint8_t *in, uint8_t *out, int width)
{
#if defined(ZQ_X86_VECTORS)
	// The level is checked at run time because the row functions are compiled for instruction sets
	// the processor may lack. At level 0 nothing is done and the caller converts the whole row
	// itself.
	switch (Image_VectorLevel())
	{
	case 2:
		return RowXrgb8To565Avx2(in, out, width);
	case 1:
		return RowXrgb8To565Sse2(in, out, width);
	}
#endif
	(void)in;
	(void)out;
	(void)width;
	return 0;
}

// The scalar loop behind most table entries. The formats and the key are template arguments, so
// each pair gets its own loop without format tests per pixel.
template <int S, int D, bool KEY>
void FastLoop(const FastContext &c)
{
	const Blit *bl = c.B;
	constexpr int sb = FastBytes(S), db = FastBytes(D);
	for (int j = 0; j < bl->Height; j++)
	{
		const uint8_t *in = bl->SrcRow(j) + (intptr_t)bl->Left * sb;
		uint8_t *out = bl->DstRow(j) + (intptr_t)bl->DstX * db;
		int i = 0;
		if constexpr (S == FAST_XRGB8 && D == FAST_565 && !KEY)
		{
			// The vector part does whole groups and the loop below finishes the row: a width of 21
			// at level 2 leaves 5 pixels. Both truncate the channels alike, so no seam shows.
			i = RowXrgb8To565(in, out, bl->Width);
			in += (intptr_t)i * sb;
			out += (intptr_t)i * db;
		}
		for (; i < bl->Width; i++, in += sb, out += db)
		{
			uint32_t r, g, b, a, keyed;
			FastRead<S>(c, in, r, g, b, a, keyed);
			// The key replaces whatever alpha was read. The matching pixel is still written, with
			// its colour and alpha 0.
			if (KEY)
				a = (keyed & c.KeyMask) == c.KeyValue ? 0 : 255;
			FastWrite<D>(out, r, g, b, a);
		}
	}
}

// One- and two-channel sources: their bytes repeated into the destination.
template <int S, int D>
void FastChannels(const FastContext &c)
{
	const Blit *bl = c.B;
	constexpr int sb = FastBytes(S), db = D == FAST_CH1 ? 1 : D == FAST_CH2 ? 2 : 4;
	for (int j = 0; j < bl->Height; j++)
	{
		const uint8_t *in = bl->SrcRow(j) + (intptr_t)bl->Left * sb;
		uint8_t *out = bl->DstRow(j) + (intptr_t)bl->DstX * db;
		for (int i = 0; i < bl->Width; i++, in += sb, out += db)
		{
			// A single channel fills every destination byte; two channels alternate, so bytes
			// 0x10, 0x80 become 0x10, 0x80, 0x10, 0x80. The last byte of a 4-byte pixel receives
			// data too, even where the format has no alpha.
			uint8_t c0 = in[0], c1 = S == FAST_CH2 ? in[1] : in[0];
			out[0] = c0;
			if (db >= 2)
				out[1] = c1;
			if (db == 4)
			{
				out[2] = c0;
				out[3] = c1;
			}
		}
	}
}

void CopyArgbToXrgb(const FastContext &c)
{
	// The colour masks agree, so whole pixels are copied and the source alpha ends up in the
	// destination's unused byte.
	CopyRows(c.B, 4);
}

// An XRGB8 source into ARGB8 that skips the transparent colour.
void KeyedXrgbToArgb(const FastContext &c)
{
	const Blit *bl = c.B;
	uint32_t key = bl->TransColor & 0xFFFFFF;
	for (int j = 0; j < bl->Height; j++)
	{
		const uint8_t *in = bl->SrcRow(j) + (intptr_t)bl->Left * 4;
		uint8_t *out = bl->DstRow(j) + (intptr_t)bl->DstX * 4;
		for (int i = 0; i < bl->Width; i++, in += 4, out += 4)
		{
			uint32_t v;
			memcpy(&v, in, 4);
			// The unused top byte is ignored in the comparison. A match leaves the destination
			// pixel untouched, and other pixels are made opaque.
			if ((v & 0xFFFFFF) == key)
				continue;
			v |= 0xFF000000u;
			memcpy(out, &v, 4);
		}
	}
}

typedef void (*FastFunction)(const FastContext &c);

// One row of the table. Its source, destination and key together select the function.
struct FastPair
{
	uint8_t Source;
	uint8_t Dest;
	uint8_t Key; // 1: the colour-key variant
	FastFunction Function;
};

template <int S, int D>
constexpr FastPair Plain()
{
	return {S, D, 0, &FastLoop<S, D, false>};
}

template <int S, int D>
constexpr FastPair Keyed()
{
	return {S, D, 1, &FastLoop<S, D, true>};
}

template <int S, int D>
constexpr FastPair Channels()
{
	return {S, D, 0, &FastChannels<S, D>};
}

// A pair listed without its keyed form goes to the general path when a transparent colour is in
// effect, and the reverse holds too. The fast and general paths may differ in low bits, so adding
// an entry can change results slightly.
const FastPair FastPairs[] = {
	Channels<FAST_CH1, FAST_CH1>(),
	Channels<FAST_CH1, FAST_CH2>(),
	Channels<FAST_CH1, FAST_ARGB8>(),
	Channels<FAST_CH1, FAST_ABGR8>(),
	Channels<FAST_CH1, FAST_XRGB8>(),
	Channels<FAST_CH1, FAST_XBGR8>(),
	Channels<FAST_CH2, FAST_CH2>(),
	Channels<FAST_CH2, FAST_ARGB8>(),
	Channels<FAST_CH2, FAST_ABGR8>(),
	Channels<FAST_CH2, FAST_XRGB8>(),
	Channels<FAST_CH2, FAST_XBGR8>(),
	Plain<FAST_PAL8, FAST_565>(),
	Plain<FAST_PAL8, FAST_555>(),
	Plain<FAST_PAL8, FAST_ARGB8>(),
	Plain<FAST_PAL8, FAST_ABGR8>(),
	Plain<FAST_PAL8, FAST_XRGB8>(),
	Keyed<FAST_PAL8, FAST_1555>(),
	Keyed<FAST_PAL8, FAST_ARGB8>(),
	Keyed<FAST_PAL8, FAST_ABGR8>(),
	Plain<FAST_BGR24, FAST_555>(),
	Plain<FAST_BGR24, FAST_1555>(),
	Plain<FAST_BGR24, FAST_565>(),
	Plain<FAST_BGR24, FAST_ARGB8>(),
	Plain<FAST_BGR24, FAST_ABGR8>(),
	Plain<FAST_BGR24, FAST_XRGB8>(),
	Plain<FAST_BGR24, FAST_XBGR8>(),
	Keyed<FAST_BGR24, FAST_1555>(),
	Keyed<FAST_BGR24, FAST_ARGB8>(),
	Keyed<FAST_BGR24, FAST_ABGR8>(),
	Plain<FAST_RGB24, FAST_565>(),
	Plain<FAST_RGB24, FAST_555>(),
	Plain<FAST_RGB24, FAST_XRGB8>(),
	Plain<FAST_RGB24, FAST_ARGB8>(),
	Plain<FAST_RGB24, FAST_ABGR8>(),
	Keyed<FAST_RGB24, FAST_1555>(),
	Keyed<FAST_RGB24, FAST_ARGB8>(),
	Keyed<FAST_RGB24, FAST_ABGR8>(),
	Plain<FAST_ARGB8, FAST_ABGR8>(),
	{FAST_ARGB8, FAST_XRGB8, 0, &CopyArgbToXrgb},
	Plain<FAST_XRGB8, FAST_565>(),
	Plain<FAST_XRGB8, FAST_555>(),
	Plain<FAST_XRGB8, FAST_ABGR8>(),
	Keyed<FAST_XRGB8, FAST_ABGR8>(),
	Plain<FAST_XBGR8, FAST_XRGB8>(),
	Plain<FAST_XBGR8, FAST_ARGB8>(),
	Plain<FAST_XBGR8, FAST_565>(),
	Plain<FAST_XBGR8, FAST_555>(),
	Plain<FAST_1555, FAST_ABGR8>(),
	Plain<FAST_555, FAST_1555>(),
	Plain<FAST_555, FAST_4444>(),
	Plain<FAST_555, FAST_565>(),
	Plain<FAST_555, FAST_ARGB8>(),
	Plain<FAST_555, FAST_ABGR8>(),
	Keyed<FAST_555, FAST_5551>(),
	Keyed<FAST_555, FAST_1555>(),
	Keyed<FAST_555, FAST_ARGB8>(),
	Keyed<FAST_555, FAST_ABGR8>(),
	Plain<FAST_565, FAST_RGB24>(),
	Plain<FAST_565, FAST_XRGB8>(),
	Plain<FAST_565, FAST_ABGR8>(),
	Plain<FAST_565, FAST_1555>(),
	Plain<FAST_565, FAST_555>(),
	Keyed<FAST_565, FAST_5551>(),
	Keyed<FAST_565, FAST_1555>(),
	Keyed<FAST_565, FAST_ARGB8>(),
	Keyed<FAST_565, FAST_ABGR8>(),
	Plain<FAST_555X, FAST_565>(),
	Plain<FAST_555X, FAST_555>(),
	Plain<FAST_555X, FAST_1555>(),
	Plain<FAST_555X, FAST_4444>(),
	Plain<FAST_555X, FAST_ARGB8>(),
	Plain<FAST_555X, FAST_ABGR8>(),
};

// Runs the fast pair for the two formats, when there is one.
bool RunFastPair(const Blit *b)
{
	FastFormat s = FastFormatOf(b->SrcColor), d = FastFormatOf(b->DstColor);
	if (s == FAST_NONE || d == FAST_NONE)
		return false;
	FastContext c;
	c.B = b;
	// A keyed copy skips pixels, which FastLoop cannot do, so the single pair with a function for
	// it is accepted and all others are declined.
	if (b->Keyed)
	{
		if (b->Trans || s != FAST_XRGB8 || d != FAST_ARGB8)
			return false;
		KeyedXrgbToArgb(c);
		return true;
	}
	int key = b->Trans ? 1 : 0;
	for (const FastPair &pair : FastPairs)
	{
		if (pair.Source != s || pair.Dest != d || pair.Key != key)
			continue;
		if (s == FAST_PAL8)
		{
			// The palette is copied into the context so that FastRead can index it as plain 32-bit
			// values.
			memcpy(c.Palette, b->SrcColor->Palette, sizeof(c.Palette));
			c.PaletteAlpha = b->SrcColor->AWidth != 0;
		}
		// The colour key: a palette entry matches as a whole; other pixels
		// by their R, G and B fields, the colour cut to the source widths.
		if (s == FAST_PAL8)
		{
			c.KeyMask = 0xFFFFFFFFu;
			c.KeyValue = b->TransColor;
		}
		else
		{
			const ColorData *sc = b->SrcColor;
			bool packed16 = FastBytes(s) == 2;
			// For a 5-5-5 source the mask is 0x7FFF, so pixels 0x7C1F and 0xFC1F both match a key
			// of 0x7C1F. The encoded key is masked as well, since a stray bit in it would stop
			// every match.
			c.KeyMask = packed16 ? (sc->RMask | sc->GMask | sc->BMask) : 0xFFFFFF;
			c.KeyValue = packed16 ? Color_EncodePixel(sc, (int)((b->TransColor >> 16) & 0xFF),
										(int)((b->TransColor >> 8) & 0xFF), (int)(b->TransColor & 0xFF), 0) &
					c.KeyMask
								  : b->TransColor & 0xFFFFFF;
		}
		pair.Function(c);
		return true;
	}
	// Nothing has been written at this point, so the caller can start the general path from
	// scratch.
	return false;
}

} // namespace

int Image_VectorLevel(void)
{
#if defined(ZQ_X86_VECTORS)
	// The static is initialised on the first call and the answer is reused after that; the
	// language makes this initialisation thread-safe.
	static const int level = [] {
		__builtin_cpu_init();
		return __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse2") ? 1 : 0;
	}();
	return level;
#else
	return 0;
#endif
}

// Takes the same arguments as Image_ConvertBlit but goes straight to the per-pixel path. The
// palette remap flag has no effect here, and the result is 0 or -1.
int Image_ConvertBlitGeneral(void *dstPixels, int dstPitch, const ColorData *dstColor, const void *srcPixels,
	int srcPitch, const ColorData *srcColor, const void *alphaPixels, int alphaPitch, const ColorData *alphaColor,
	int dstX, int dstY, const RECT *srcRect, int mirror, int transFlag, uint32_t transColor, int ditherMode,
	int colourless, int alphaFromRed, int keyedCopy, int paletteRemap)
{
	Blit b;
	if (!SetUp(&b, dstPixels, dstPitch, dstColor, srcPixels, srcPitch, srcColor, alphaPixels, alphaPitch, alphaColor,
			dstX, dstY, srcRect, mirror, transFlag, transColor, ditherMode, colourless, alphaFromRed, keyedCopy,
			paletteRemap))
		return -1;
	return RunGeneral(&b);
}

// Returns -1 for an empty rectangle or an unsupported pair and 0 or more on success. The tests
// below run from the most specific case to the most general, and several rely on earlier ones
// having returned, so their order must be kept.
int Image_ConvertBlit(void *dstPixels, int dstPitch, const ColorData *dstColor, const void *srcPixels,
	int srcPitch, const ColorData *srcColor, const void *alphaPixels, int alphaPitch, const ColorData *alphaColor,
	int dstX, int dstY, const RECT *srcRect, int mirror, int transFlag, uint32_t transColor, int ditherMode,
	int colourless, int alphaFromRed, int keyedCopy, int paletteRemap)
{
	Blit b;
	if (!SetUp(&b, dstPixels, dstPitch, dstColor, srcPixels, srcPitch, srcColor, alphaPixels, alphaPitch, alphaColor,
			dstX, dstY, srcRect, mirror, transFlag, transColor, ditherMode, colourless, alphaFromRed, keyedCopy,
			paletteRemap))
		return -1;
	const ColorData *s = srcColor, *d = dstColor;
	// Block data has no pixels to address here; callers decode it first.
	if (s->FormatKind != 0 || d->FormatKind != 0)
		return -1;

	// 16-bit integer channels, then float channels: identical layouts copy
	// their rows as they are.
	if (IsU16Channels(s) || IsU16Channels(d) || IsFloatChannels(s) || IsFloatChannels(d))
	{
		// The key is not tested because wide sources ignore it on the general path too, so both
		// routes agree.
		if (s->FloatFlag == d->FloatFlag && s->BitsPerChannel == d->BitsPerChannel &&
			s->ChannelCount == d->ChannelCount && s->BytesPerPixel == d->BytesPerPixel && NoExtras(&b) && !b.Mirror)
		{
			CopyRows(&b, s->BytesPerPixel);
			return 0;
		}
		return RunGeneral(&b);
	}

	if (d->ChannelCount == 0 && d->BitsPerPixel == 4)
		return PackNibbles(&b);
	bool srcPalette = IsPalette(s), dstPalette = IsPalette(d);
	// Remapping is worth its search only when the palettes differ. With equal palettes the indices
	// already mean the same colours and are copied below.
	if (srcPalette && dstPalette && b.Remap && !b.Mirror &&
		memcmp(s->Palette, d->Palette, sizeof(s->Palette)) != 0)
		return RemapPalette(&b);
	if (dstPalette && s->ChannelCount == 0 && s->BytesPerPixel >= 2 && s->BytesPerPixel <= 4 && !b.AlphaFromRed &&
		!b.Mirror)
		return NearestColour(&b);
	if (dstPalette)
	{
		// What remains here for a palette destination is index to index; a source that got past
		// the nearest-colour case cannot be turned into indices.
		if (!srcPalette)
			return -1;
		// Mirrored and keyed index copies fall through to the same-layout case, which handles
		// both.
		if (!b.Colourless && !b.Keyed && !b.AlphaFromRed && !b.Mirror)
			return CopyIndices(&b);
	}

	// With equal sizes and masks whole pixels can be moved without being taken apart.
	// CopySameLayout deals with mirroring and the key itself, so those are not excluded.
	if (s->ChannelCount == 0 && d->ChannelCount == 0 && s->BitsPerPixel == d->BitsPerPixel &&
		s->BitsPerPixel % 8 == 0 && s->BitsPerPixel >= 8 && s->BitsPerPixel <= 32 && SameMasks(s, d) &&
		NoExtras(&b))
	{
		CopySameLayout(&b, s->BitsPerPixel / 8);
		return 0;
	}
	// Reached when a transparent colour is in effect or the alpha masks differ. Only R, G and B
	// have to agree, because CopyWithColourKey writes the alpha itself.
	if (s->ChannelCount == 0 && d->ChannelCount == 0 && s->BitsPerPixel == d->BitsPerPixel &&
		(s->BitsPerPixel == 16 || s->BitsPerPixel == 24 || s->BitsPerPixel == 32) && s->RMask == d->RMask &&
		s->GMask == d->GMask && s->BMask == d->BMask && d->AWidth != 0 && b.Trans && !b.Colourless &&
		!b.AlphaFromRed)
	{
		CopyWithColourKey(&b, s->BitsPerPixel / 8);
		return 0;
	}
	// The fast functions know nothing of dithering, mirroring or replaced alpha, so any of these
	// goes to the general path. Trans and Keyed are left for RunFastPair to judge.
	if (b.Dither == 0 && !b.Colourless && !b.AlphaFromRed && !b.Mirror && b.AlphaImage == NULL && RunFastPair(&b))
		return 0;
	return RunGeneral(&b);
}

namespace
{

// One channel of a channel format (8- or 16-bit unsigned normalised, 16- or
// 32-bit float) as a float, and back.
float LoadChannel(const uint8_t *at, int bits, bool isFloat)
{
	// Integer channels keep their stored scale, 0 to 255 or 0 to 65535, and are not brought to 0
	// to 1. Sums of four such values are exact in a float.
	if (bits == 8)
		return (float)*at;
	if (bits == 16)
	{
		uint16_t h;
		memcpy(&h, at, 2);
		return isFloat ? Color_HalfToFloat(h) : (float)h;
	}
	float f;
	memcpy(&f, at, 4);
	return f;
}

void StoreChannel(uint8_t *at, int bits, bool isFloat, float value)
{
	// Integers are rounded to nearest by adding a half. The largest average, 255, becomes 255.5
	// and truncates back to 255, so it does not overflow.
	if (bits == 8)
		*at = (uint8_t)(value + 0.5f);
	else if (bits == 16)
	{
		uint16_t h = isFloat ? Color_FloatToHalf(value) : (uint16_t)(value + 0.5f);
		memcpy(at, &h, 2);
	}
	else
		memcpy(at, &value, 4);
}

// The half-size box average of a channel format, channel by channel.
int DownscaleHalfChannels(const ColorData *color, uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch,
                          int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight)
{
	int bits = color->BitsPerChannel, channels = color->ChannelCount, bytes = color->BytesPerPixel;
	bool isFloat = color->FloatFlag != 0;
	// Accepts 8- and 16-bit integers and 16- and 32-bit floats, with the channels filling the
	// pixel exactly; the offsets below depend on there being no padding.
	if ((bits != 8 && bits != 16 && bits != 32) || (bits == 32 && !isFloat) || (bits == 8 && isFloat) ||
	    bytes != channels * bits / 8)
		return -1;
	// A dimension of 1 gets step 0, so the same row or column is read twice. The average of four
	// samples then equals that of the two distinct ones, and no neighbour outside the image is
	// read.
	int stepX = srcWidth == 1 ? 0 : 1, stepY = srcHeight == 1 ? 0 : 1;
	int outWidth = srcWidth == 1 ? 1 : srcWidth / 2, outHeight = srcHeight == 1 ? 1 : srcHeight / 2;
	for (int j = 0; j < outHeight; j++)
		for (int i = 0; i < outWidth; i++)
		{
			int x0 = srcX + i * (stepX + 1), y0 = srcY + j * (stepY + 1);
			const uint8_t *p[4] = {src + (intptr_t)y0 * srcPitch + (intptr_t)x0 * bytes,
			                       src + (intptr_t)y0 * srcPitch + (intptr_t)(x0 + stepX) * bytes,
			                       src + (intptr_t)(y0 + stepY) * srcPitch + (intptr_t)x0 * bytes,
			                       src + (intptr_t)(y0 + stepY) * srcPitch + (intptr_t)(x0 + stepX) * bytes};
			uint8_t *out = dst + (intptr_t)(dstY + j) * dstPitch + (intptr_t)(dstX + i) * bytes;
			for (int c = 0; c < channels; c++)
			{
				int offset = c * bits / 8;
				float sum = 0.0f;
				for (int k = 0; k < 4; k++)
					sum += LoadChannel(p[k] + offset, bits, isFloat);
				// Dividing by four suits every case because of the repeated samples. Values 1, 2,
				// 2, 2 average 1.75 and are stored as 2 in an integer format.
				StoreChannel(out + offset, bits, isFloat, sum * 0.25f);
			}
		}
	return 0;
}

} // namespace

int Image_DownscaleHalf(const ColorData *color, void *dstPixels, int dstPitch, const void *srcPixels, int srcPitch,
	int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight)
{
	// Each side must be even, or exactly 1, which stays 1. This allows halving down to a single
	// pixel. A side of 0 passes and produces no output.
	if (srcWidth < 0 || srcHeight < 0 || (srcWidth != 1 && srcWidth % 2 != 0) ||
		(srcHeight != 1 && srcHeight % 2 != 0))
		return -1;
	int bytes = color->BytesPerPixel;
	const uint8_t *src = (const uint8_t *)srcPixels;
	uint8_t *dst = (uint8_t *)dstPixels;
	if (color->ChannelCount != 0)
		return DownscaleHalfChannels(color, dst, dstPitch, src, srcPitch, dstX, dstY, srcX, srcY, srcWidth,
		                             srcHeight);
	if (bytes != 2 && bytes != 4)
		return (srcWidth == 1 && srcHeight == 1) ? 0 : -1;
	const uint32_t masks[4] = {color->RMask, color->GMask, color->BMask, color->AMask};
	const int shifts[4] = {color->RShift & 31, color->GShift & 31, color->BShift & 31, color->AShift & 31};
	// Reads a source pixel by its position within the rectangle, not within the image.
	auto at = [&](int x, int y) {
		return Image_LoadPixelValue(src + (intptr_t)(srcY + y) * srcPitch + (intptr_t)(srcX + x) * bytes, bytes);
	};
	int outWidth = srcWidth == 1 ? 1 : srcWidth / 2;
	int outHeight = srcHeight == 1 ? 1 : srcHeight / 2;
	for (int j = 0; j < outHeight; j++)
		for (int i = 0; i < outWidth; i++)
		{
			uint8_t *out = dst + (intptr_t)(dstY + j) * dstPitch + (intptr_t)(dstX + i) * bytes;
			// A single pixel is copied whole, so bits outside the channel masks survive here,
			// whereas the averaging below clears them.
			if (srcWidth == 1 && srcHeight == 1)
			{
				Image_StorePixelValue(out, bytes, at(0, 0));
				continue;
			}
			uint32_t v[4];
			int count;
			// Along a dimension of 1 there is just one row or column to read, so two pixels are
			// averaged instead of four.
			if (srcWidth == 1)
			{
				v[0] = at(0, j * 2);
				v[1] = at(0, j * 2 + 1);
				count = 2;
			}
			else if (srcHeight == 1)
			{
				v[0] = at(i * 2, 0);
				v[1] = at(i * 2 + 1, 0);
				count = 2;
			}
			else
			{
				v[0] = at(i * 2, j * 2);
				v[1] = at(i * 2 + 1, j * 2);
				v[2] = at(i * 2, j * 2 + 1);
				v[3] = at(i * 2 + 1, j * 2 + 1);
				count = 4;
			}
			uint32_t result = 0;
			for (int c = 0; c < 4; c++)
			{
				// The sum has 64 bits because four fields of up to 32 bits would not fit in less.
				uint64_t sum = 0;
				for (int k = 0; k < count; k++)
					sum += (v[k] & masks[c]) >> shifts[c];
				// The shift divides by 4 or 2 and rounds down: fields 1, 2, 2, 2 give 7 >> 2 = 1,
				// where the channel version rounds to 2. Averaging each field by itself keeps
				// carries out of its neighbours.
				result |= (uint32_t)((sum >> (count == 4 ? 2 : 1)) << shifts[c]) & masks[c];
			}
			Image_StorePixelValue(out, bytes, result);
		}
	return 0;
}
