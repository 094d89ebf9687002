// ZqImageFilterTone.cpp
// The tone filters: brightness scale and HSB through a hue, saturation and
// lightness model in integers, and the level filter's transfer curve.
//
// Lightness is (max + min) >> 1 of a pixel's bytes, saturation 0..256
// (256 full), hue 0..1535 (256 a sextant). A pixel is rebuilt from its pure
// hue (full saturation, middle lightness), a saturation and a lightness.

#include "ZqImageFilterHardware.h"
#include "ZqImageFilterPixel.h"

#include "ZqMath.h"

namespace
{

// The software level filter's gamma table and the gamma it was built for.
float LevelTableGamma = -10000000.0f;
int32_t LevelTable[256];

float Clamp(float v, float low, float high)
{
	return v < low ? low : v > high ? high : v;
}

int ClampInt(int v, int low, int high)
{
	return v < low ? low : v > high ? high : v;
}

// Exact quotients by one 32 x 32-bit multiplication: for 0 <= x < 2^17 and
// 1 <= d <= 512, x / d = (x * Reciprocals[d]) >> 31 with Reciprocals[d] =
// 2^31 / d + 1 (the error stays below 1 / d). Built on first use.
uint32_t Reciprocals[513];

void BuildReciprocals(void)
{
	if (Reciprocals[1] != 0)
		return;
	for (uint32_t d = 1; d <= 512; d++)
		Reciprocals[d] = 0x80000000u / d + 1;
}

inline int Quotient(int x, int d)
{
	return (int)(((uint64_t)(uint32_t)x * Reciprocals[d]) >> 31);
}

// A pixel's colour bytes in the model.
struct HslPixel
{
	int R, G, B;
	int Max, Min;
	int Saturation; // 0 when Max = Min

	explicit HslPixel(uint32_t p)
	    : R((int)((p >> 16) & 0xFF)), G((int)((p >> 8) & 0xFF)), B((int)(p & 0xFF))
	{
		Max = R > G ? (R > B ? R : B) : (G > B ? G : B);
		Min = R < G ? (R < B ? R : B) : (G < B ? G : B);
		int sum = Max + Min;
		Saturation = Max == Min ? 0 : Quotient((Max - Min) * 256, (sum >> 1) <= 128 ? sum : 512 - sum);
	}
	// How far a channel lies below the maximum, 0..256 of the range.
	int Component(int channel) const
	{
		return Quotient((Max - channel) * 256, Max - Min);
	}
};

// The bytes B, G, R of a pure hue.
struct PureHue
{
	int B, G, R;
};

inline int ClampByte(int v)
{
	return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Hue 0..1535 (sextant H >> 8, f = H & 255): red falls from 255 over
// sextant 1 and rises over sextant 4, green rises over 0 and falls over 3,
// blue rises over 2 and falls over 5.
PureHue PureHueOf(int hue)
{
	int red = 511 - hue > hue - 1024 ? 511 - hue : hue - 1024;
	int green = hue < 1023 - hue ? hue : 1023 - hue;
	int blue = hue - 512 < 1535 - hue ? hue - 512 : 1535 - hue;
	return PureHue{ClampByte(blue), ClampByte(green), ClampByte(red)};
}

// Each byte of the pure hue desaturated toward 128 by 256 - s (p + (128 -
// p)(256 - s) / 256 rounded down, written so that nothing negative is
// shifted), then darkened toward 0 or lightened toward 255 by the
// lightness.
inline uint32_t Rebuild(PureHue hue, int s, int l, uint32_t alpha)
{
	int r = (32768 + s * (hue.R - 128)) >> 8, g = (32768 + s * (hue.G - 128)) >> 8,
	    b = (32768 + s * (hue.B - 128)) >> 8;
	if (l <= 128)
	{
		r = (l * r) >> 7;
		g = (l * g) >> 7;
		b = (l * b) >> 7;
	}
	else
	{
		int k = (l - 128) * 2;
		r += ((255 - r) * k) >> 8;
		g += ((255 - g) * k) >> 8;
		b += ((255 - b) * k) >> 8;
	}
	// A pure hue may hold 256 (a full channel beside an empty one): at
	// lightness 128 it comes back as 256, which is full too.
	return alpha << 24 | (uint32_t)ClampByte(r) << 16 | (uint32_t)ClampByte(g) << 8 | (uint32_t)ClampByte(b);
}

// Writes a rebuilt straight colour, premultiplied by the source's alpha
// where the filter works on premultiplied colour.
template <bool Pma> inline uint32_t StoreColor(uint32_t straight)
{
	return Pma ? Filter_PmPixel(straight, (int)(straight >> 24)) : straight;
}

template <bool Pma> struct BrightnessScalePixel
{
	int Minimum;
	int32_t Step; // 0xFF000 / (maximum - minimum)
	void operator()(uint32_t p, uint32_t *d) const
	{
		HslPixel c(Filter_ReadColor<Pma>(p));
		PureHue hue = {0, 0, 255};
		if (c.Max != c.Min)
		{
			int rc = c.Component(c.R), gc = c.Component(c.G), bc = c.Component(c.B);
			if (c.R == c.Max)
				hue = bc > gc ? PureHue{0, bc - gc, 255} : PureHue{gc - bc, 0, 255};
			else if (c.G == c.Max)
				hue = rc > bc ? PureHue{rc - bc, 255, 0} : PureHue{0, 255, bc - rc};
			else
				hue = gc > rc ? PureHue{255, 0, gc - rc} : PureHue{255, rc - gc, 0};
		}
		int32_t scaled = (((c.Max + c.Min) >> 1) - Minimum) * Step;
		int l = scaled < 0 ? 0 : ClampInt(scaled >> 12, 0, 255);
		*d = StoreColor<Pma>(Rebuild(hue, c.Saturation, l, p >> 24));
	}
};

template <bool Pma> struct HsbPixel
{
	const uint8_t *Bright; // the brightened byte of each byte
	int Hue;               // 0..1536
	int SetHue;            // 1: the hue is set, else shifted
	int Saturation;        // -256..1280
	void operator()(uint32_t p, uint32_t *d) const
	{
		uint32_t colour = Filter_ReadColor<Pma>(p);
		HslPixel c(Filter_PackPixel(Bright[(colour >> 16) & 0xFF], Bright[(colour >> 8) & 0xFF],
		                            Bright[colour & 0xFF], 0));
		int hue = 0;
		if (c.Max != c.Min)
		{
			if (c.R == c.Max)
				hue = c.Component(c.B) - c.Component(c.G);
			else if (c.G == c.Max)
				hue = c.Component(c.R) - c.Component(c.B) + 512;
			else
				hue = c.Component(c.G) - c.Component(c.R) + 1024;
			if (hue < 0)
				hue += 1536;
		}
		if (SetHue)
			hue = Hue >= 1536 ? Hue - 1536 : Hue;
		else
		{
			hue += Hue;
			hue += hue < 0 ? 1536 : hue >= 1536 ? -1536 : 0;
		}
		int32_t scaled = c.Saturation * (Saturation + 256);
		int s = scaled > 65791 ? 256 : scaled >> 8;
		*d = StoreColor<Pma>(Rebuild(PureHueOf(hue), s, (c.Max + c.Min) >> 1, p >> 24));
	}
};

template <bool Pma> struct LevelPixel
{
	const uint8_t *Curve;
	void operator()(uint32_t p, uint32_t *d) const
	{
		uint32_t c = Filter_ReadColor<Pma>(p);
		uint32_t out = (p & 0xFF000000u) | (uint32_t)Curve[(c >> 16) & 0xFF] << 16 |
		               (uint32_t)Curve[(c >> 8) & 0xFF] << 8 | Curve[c & 0xFF];
		*d = StoreColor<Pma>(out);
	}
};

// T[i] = (i / 255)^(1 / gamma) x 255, truncated, at most 255.
void BuildGammaCurve(float gamma, int32_t *curve)
{
	for (int i = 0; i < 256; i++)
	{
		float v = Math_PowF((float)i / 255.0f, 1.0f / gamma) * 255.0f;
		curve[i] = v > 255.0f ? 255 : (int32_t)v;
	}
}

// The hardware level pass reads its gamma curve from a 256 x 1 graph,
// made once and refilled when the gamma changes.
void RefreshGammaGraph(float gamma)
{
	bool made = false;
	if (Graph_RecordFromHandle(FilterLevelGammaGraph, 0) == NULL)
	{
		GraphSetupParams setup;
		Graph_InitSetupParams(&setup, 32, 0, 0);
		FilterLevelGammaGraph = CreateBlankGraph_WithParams(&setup, 256, 1, 0, 0, 0, 0, 0);
		if (FilterLevelGammaGraph < 0)
			return;
		Handle_SetDeleteNotify(FilterLevelGammaGraph, &FilterLevelGammaGraph);
		made = true;
	}
	if (!made && gamma - FilterLevelGammaGraphGamma <= 0.0001f && FilterLevelGammaGraphGamma - gamma <= 0.0001f)
		return;
	BaseImageRecord image;
	if (Image_CreateXrgb8(256, 1, &image) < 0)
	{
		if (image.Pixels != NULL)
			Image_Release(&image);
		return;
	}
	int32_t curve[256];
	BuildGammaCurve(gamma, curve);
	uint32_t *pixels = (uint32_t *)image.Pixels;
	for (int i = 0; i < 256; i++)
		pixels[i] = (uint32_t)curve[i] * 0x01010101u;
	TransferBitmapOrBaseImageToGraph(NULL, NULL, NULL, 0, &image, NULL, 0, 0, FilterLevelGammaGraph);
	FilterLevelGammaGraphGamma = gamma;
	Image_Release(&image);
}

} // namespace

int Filter_BrightnessScale(FilterContext *context, int minimum, int maximum, int pma)
{
	int low = ClampInt(minimum, 0, 254), high = ClampInt(maximum, 1, 255);
	if (low == high)
		high = low + 1;
	if (Filter_UseHardware())
		return Filter_HardwareBrightnessScale(context, low, high, pma);
	BuildReciprocals();
	return Filter_MapPixelsPma<BrightnessScalePixel>(context, 1, pma, low, (int32_t)(0xFF000 / (high - low)));
}

int Filter_Hsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma)
{
	float turn = kind == 0 ? Clamp(hue / 360.0f, -0.5f, 0.5f) : Clamp(hue / 360.0f, 0.0f, 1.0f);
	float saturationFactor = Clamp(saturation / 100.0f, -1.0f, 1.0f), brightFactor = bright / 100.0f;
	if (Filter_UseHardware())
		return Filter_HardwareHsb(context, kind, turn * 6.0f, saturationFactor, brightFactor, pma);
	int h = (int)(turn * 6.0f * 256.0f);
	int s = (int)((saturationFactor > 0.0f ? saturationFactor * 5.0f : saturationFactor) * 256.0f);
	// Beyond full brightening or darkening every byte is 255 or 0 already.
	int b = (int)Clamp(brightFactor * 256.0f, -256.0f, 256.0f);
	BuildReciprocals();
	uint8_t brightened[256];
	for (int c = 0; c < 256; c++)
		brightened[c] = (uint8_t)(b <= 0 ? (c * (b + 256)) >> 8 : c + (((255 - c) * b) >> 8));
	return Filter_MapPixelsPma<HsbPixel>(context, 1, pma, (const uint8_t *)brightened, h, kind == 1 ? 1 : 0, s);
}

int Filter_Level(FilterContext *context, float minimum, float maximum, float gamma, float afterMinimum,
                 float afterMaximum, int pma)
{
	float inMin = Clamp(minimum / 255.0f, 0.0f, 1.0f), inMax = Clamp(maximum / 255.0f, 0.0f, 1.0f);
	float outMin = Clamp(afterMinimum / 255.0f, 0.0f, 1.0f), outMax = Clamp(afterMaximum / 255.0f, 0.0f, 1.0f);
	float inLow = inMin < inMax ? inMin : inMax, outLow = outMin < outMax ? outMin : outMax;
	gamma = gamma > 0.001f ? gamma : 0.001f;
	if (Filter_UseHardware())
	{
		RefreshGammaGraph(gamma);
		return Filter_HardwareLevel(context, inLow, inMax, gamma, outLow, outMax, pma);
	}
	if (gamma - LevelTableGamma > 0.0001f || LevelTableGamma - gamma > 0.0001f)
	{
		BuildGammaCurve(gamma, LevelTable);
		LevelTableGamma = gamma;
	}
	int low = (int)(inLow * 255.0f), range = (int)(inMax * 255.0f) - low;
	int outLowByte = (int)(outLow * 255.0f), outRange = (int)(outMax * 255.0f) - outLowByte;
	// One curve for every colour byte. An input range of zero width is a
	// step at its level: the bytes up to it take the curve's start, those
	// above its end.
	uint8_t curve[256];
	for (int c = 0; c < 256; c++)
	{
		int i = range > 0 ? (c - low) * 256 / range : c <= low ? 0 : 255;
		int32_t t = LevelTable[ClampInt(i, 0, 255)];
		curve[c] = (uint8_t)((t * outRange + outLowByte * 256) >> 8);
	}
	return Filter_MapPixelsPma<LevelPixel>(context, 1, pma, (const uint8_t *)curve);
}
