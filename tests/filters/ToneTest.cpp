// ToneTest.cpp
// The tone filters: brightness scale, HSB and level, by the properties and
// examples of their integer model and against floating-point hue,
// saturation and lightness and transfer curves over random pictures.

#include "FilterTestUtil.h"

#include <math.h>

#include <algorithm>

namespace
{

class Tone : public FilterTest
{
};

struct Hsl
{
	double H, S, L; // H in turns 0..1; S, L 0..1
};

Hsl ToHsl(uint32_t p)
{
	double r = FilterTest_Channel(p, 2) / 255.0, g = FilterTest_Channel(p, 1) / 255.0,
	       b = FilterTest_Channel(p, 0) / 255.0;
	double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
	Hsl out = {0.0, 0.0, (mx + mn) / 2.0};
	if (mx == mn)
		return out;
	out.S = out.L <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2.0 - mx - mn);
	double h = mx == r ? (g - b) / (mx - mn) : mx == g ? 2.0 + (b - r) / (mx - mn) : 4.0 + (r - g) / (mx - mn);
	out.H = fmod(h / 6.0 + 1.0, 1.0);
	return out;
}

// A red channel at hue h (turns): full from -1/6 to 1/6, none from 1/3 to
// 2/3, sloping between; green and blue are it a third and two thirds on.
double PureRed(double h)
{
	double sextants = fmod(h + 2.0, 1.0) * 6.0;
	return sextants < 1.0 || sextants >= 5.0 ? 1.0 : sextants < 2.0 ? 2.0 - sextants : sextants < 4.0 ? 0.0 : sextants - 4.0;
}

uint32_t FromHsl(Hsl c, int alpha)
{
	auto channel = [&](double pure) {
		double v = 0.5 + (pure - 0.5) * std::min(1.0, c.S);
		v = c.L <= 0.5 ? v * 2.0 * c.L : v + (1.0 - v) * (2.0 * c.L - 1.0);
		return (int)lround(std::min(1.0, std::max(0.0, v)) * 255.0);
	};
	return FilterTest_Argb(channel(PureRed(c.H)), channel(PureRed(c.H - 1.0 / 3.0)), channel(PureRed(c.H - 2.0 / 3.0)),
	                       alpha);
}

Pixels Apply(int type, std::initializer_list<int> args, int width, const Pixels &picture)
{
	return FilterTest_Apply(type, FilterTest_Ints(args), width, picture);
}

// Every pixel's channels equal to each other.
bool AllGrey(const Pixels &pixels)
{
	for (uint32_t p : pixels)
		if (FilterTest_Channel(p, 0) != FilterTest_Channel(p, 1) || FilterTest_Channel(p, 1) != FilterTest_Channel(p, 2))
			return false;
	return true;
}

TEST_F(Tone, BrightnessScaleRemapsTheLightness)
{
	const Pixels picture = FilterTest_Random(64 * 16, 31);
	EXPECT_TRUE(FilterTest_Near(Apply(ZQ_FILTER_BRIGHTNESSSCALE, {0, 255}, 64, picture), picture, 3, 64))
	    << "0 to 255 keeps the picture";
	EXPECT_EQ(Apply(ZQ_FILTER_BRIGHTNESSSCALE, {100, 101}, 64, picture),
	          Apply(ZQ_FILTER_BRIGHTNESSSCALE, {100, 100}, 64, picture));
	EXPECT_EQ(Pixels({0x807F7F7Fu, 0xFF000000u, 0xFFFEFEFEu}),
	          Apply(ZQ_FILTER_BRIGHTNESSSCALE, {50, 150}, 3, {0x80646464u, 0xFF202020u, 0xFFC8C8C8u}))
	    << "greys stay grey";
	// Magenta's pure hue holds a full blue of 256: at lightness 128 (the
	// range 0 to 252 takes 127 there) it stays a full blue and leaves green
	// alone.
	EXPECT_EQ(Pixels({0xFFFF00FFu, 0x80FFFF00u}),
	          Apply(ZQ_FILTER_BRIGHTNESSSCALE, {0, 252}, 2, {0xFFFF00FFu, 0x80FFFF00u}));

	struct Case
	{
		int Minimum, Maximum;
	};
	for (const Case &c : {Case{50, 150}, Case{0, 128}, Case{200, 40}, Case{-20, 300}})
	{
		double low = std::min(std::max(c.Minimum, 0), 254), high = std::min(std::max(c.Maximum, 1), 255);
		Pixels want;
		for (uint32_t p : picture)
		{
			Hsl hsl = ToHsl(p);
			hsl.L = std::min(1.0, std::max(0.0, (hsl.L * 255.0 - low) / (high - low)));
			want.push_back(FromHsl(hsl, (int)(p >> 24)));
		}
		// The lightness is truncated to a byte before it is stretched.
		int tolerance = 4 + (int)ceil(255.0 / fabs(high - low));
		EXPECT_TRUE(
		    FilterTest_Near(Apply(ZQ_FILTER_BRIGHTNESSSCALE, {c.Minimum, c.Maximum}, 64, picture), want, tolerance, 64))
		    << c.Minimum << " to " << c.Maximum;
	}
}

TEST_F(Tone, HsbTurnsTheHueAndScalesSaturationAndBrightness)
{
	const Pixels picture = FilterTest_Random(64 * 16, 32);
	EXPECT_EQ(Apply(ZQ_FILTER_HSB, {0, 180, 0, 0}, 64, picture), Apply(ZQ_FILTER_HSB, {0, -180, 0, 0}, 64, picture));
	EXPECT_EQ(Apply(ZQ_FILTER_HSB, {0, 180, 0, 0}, 64, picture), Apply(ZQ_FILTER_HSB, {0, 200, 0, 0}, 64, picture))
	    << "a shift is at most half a turn";
	EXPECT_TRUE(AllGrey(Apply(ZQ_FILTER_HSB, {0, 0, -255, 0}, 64, picture)));

	// Full saturation: the darkest byte 0 or the brightest 255.
	Pixels saturated = Apply(ZQ_FILTER_HSB, {0, 0, 255, 0}, 64, picture);
	int full = 0;
	for (uint32_t p : saturated)
		full += std::min({FilterTest_Channel(p, 0), FilterTest_Channel(p, 1), FilterTest_Channel(p, 2)}) == 0 ||
		        std::max({FilterTest_Channel(p, 0), FilterTest_Channel(p, 1), FilterTest_Channel(p, 2)}) == 255;
	EXPECT_GT(full, (int)picture.size() * 9 / 10);

	// Brightness 255 makes every pixel white before the hue step (and the
	// model's white is 254), -255 black; beyond them nothing wraps.
	Pixels white = Apply(ZQ_FILTER_HSB, {0, 90, 0, 255}, 64, picture);
	EXPECT_TRUE(AllGrey(white));
	EXPECT_EQ(0xFEu, white[0] & 0xFF);
	EXPECT_EQ(white, Apply(ZQ_FILTER_HSB, {0, 90, 0, 1000}, 64, picture));
	Pixels black = Apply(ZQ_FILTER_HSB, {0, 90, 0, -255}, 64, picture);
	EXPECT_EQ(0u, black[5] & 0xFFFFFF);
	EXPECT_EQ(black, Apply(ZQ_FILTER_HSB, {0, 90, 0, -1000}, 64, picture));
	EXPECT_EQ(picture[5] >> 24, black[5] >> 24) << "alpha kept";

	struct Case
	{
		int Kind, Hue, Saturation;
	};
	for (const Case &c : {Case{0, 60, 0}, Case{0, -135, 0}, Case{1, 240, 0}, Case{2, 300, 0}, Case{0, 30, -128}})
	{
		Pixels want;
		for (uint32_t p : picture)
		{
			Hsl hsl = ToHsl(p);
			hsl.H = c.Kind == 1 ? c.Hue / 360.0 : fmod(hsl.H + c.Hue / 360.0 + 1.0, 1.0);
			hsl.S *= 1.0 + c.Saturation / 255.0;
			want.push_back(FromHsl(hsl, (int)(p >> 24)));
		}
		EXPECT_TRUE(FilterTest_Near(Apply(ZQ_FILTER_HSB, {c.Kind, c.Hue, c.Saturation, 0}, 64, picture), want, 4, 64))
		    << "kind " << c.Kind << ", hue " << c.Hue << ", saturation " << c.Saturation;
	}
}

TEST_F(Tone, LevelMapsTheInputRangeThroughTheGammaCurve)
{
	const Pixels picture = FilterTest_Random(64 * 16, 33);
	EXPECT_TRUE(FilterTest_Near(Apply(ZQ_FILTER_LEVEL, {0, 255, 100, 0, 255}, 64, picture), picture, 1, 64));
	for (uint32_t p : Apply(ZQ_FILTER_LEVEL, {0, 255, 100, 200, 50}, 64, picture))
		ASSERT_EQ(50 * 0x010101u, p & 0xFFFFFF) << "an output minimum above the maximum gives the maximum";

	// An input range of one level is a step there.
	const Pixels steps = {0xFF7F8081u, 0x00000000u, 0x80FFFFFFu};
	EXPECT_EQ(Pixels({0xFF1414C7u, 0x00141414u, 0x80C7C7C7u}),
	          Apply(ZQ_FILTER_LEVEL, {128, 128, 100, 20, 200}, 3, steps));
	EXPECT_EQ(Apply(ZQ_FILTER_LEVEL, {128, 128, 100, 20, 200}, 3, steps),
	          Apply(ZQ_FILTER_LEVEL, {200, 128, 100, 20, 200}, 3, steps))
	    << "a minimum above the maximum";

	struct Case
	{
		int Minimum, Maximum, Gamma, OutMinimum, OutMaximum;
	};
	for (const Case &c : {Case{30, 220, 50, 0, 255}, Case{0, 255, 70, 40, 200}, Case{64, 192, 100, 255, 0}})
	{
		Pixels want;
		for (uint32_t p : picture)
		{
			int channels[3];
			for (int i = 0; i < 3; i++)
			{
				double x = (FilterTest_Channel(p, i) - c.Minimum) / (double)(c.Maximum - c.Minimum);
				double t = pow(std::min(1.0, std::max(0.0, x)), 100.0 / c.Gamma);
				double low = std::min(c.OutMinimum, c.OutMaximum);
				channels[i] = (int)lround(low + (c.OutMaximum - low) * t);
			}
			want.push_back(FilterTest_Argb(channels[2], channels[1], channels[0], (int)(p >> 24)));
		}
		EXPECT_TRUE(FilterTest_Near(
		    Apply(ZQ_FILTER_LEVEL, {c.Minimum, c.Maximum, c.Gamma, c.OutMinimum, c.OutMaximum}, 64, picture), want, 4,
		    64))
		    << c.Minimum << "-" << c.Maximum << " gamma " << c.Gamma;
	}
}

} // namespace
