// Soft sounds and players, the resampler and the time stretch against
// their positions, weights and lengths, and sounds loaded with another
// pitch or length.

#include "SoundPlayTestUtil.h"

#define _USE_MATH_DEFINES
#include <math.h>
#include <string.h>

namespace
{

class SoftSound : public SoundModule
{
protected:
	int32_t Make(int channels, int bits, int rate, int64_t frames, int isFloat)
	{
		return Sound_MakeSoftSoundWithFormat(channels, bits, rate, frames, isFloat);
	}

	SoftSoundRecord *Record(int32_t handle)
	{
		return (SoftSoundRecord *)Handle_Lookup(handle);
	}

	float *Floats(int32_t handle)
	{
		return (float *)Record(handle)->samples;
	}

	// A float sine of the given frequency in every channel.
	int32_t Sine(int channels, int rate, int64_t frames, double hz, double amplitude = 0.5)
	{
		int32_t h = Make(channels, 32, rate, frames, 1);
		float *f = Floats(h);
		for (int64_t i = 0; i < frames; i++)
			for (int c = 0; c < channels; c++)
				f[i * channels + c] = (float)(amplitude * sin(2 * M_PI * hz * (double)i / rate));
		return h;
	}
};

TEST_F(SoftSound, ConversionsBetweenIntegerAndFloat)
{
	int32_t f = Make(1, 32, 44100, 3, 1), b8 = Make(1, 8, 44100, 3, 0), b16 = Make(1, 16, 44100, 3, 0);
	const float values[3] = {-1.0f, 0.0f, 1.0f};
	memcpy(Floats(f), values, sizeof(values));
	ASSERT_EQ(Sound_SoftFloatToInt(f, b8), 0);
	ASSERT_EQ(Sound_SoftFloatToInt(f, b16), 0);
	const uint8_t *u8 = (const uint8_t *)Record(b8)->samples;
	const int16_t *s16 = (const int16_t *)Record(b16)->samples;
	EXPECT_EQ(u8[0], 0);
	EXPECT_EQ(u8[1], 127);
	EXPECT_EQ(u8[2], 255);
	EXPECT_EQ(s16[0], -32768);
	EXPECT_EQ(s16[1], 0);
	EXPECT_EQ(s16[2], 32767);
	const uint8_t bytes[3] = {0, 127, 255};
	memcpy(Record(b8)->samples, bytes, 3);
	ASSERT_EQ(Sound_SoftIntToFloat(b8, f), 0);
	EXPECT_EQ(Floats(f)[0], -0.9921875f);
	EXPECT_EQ(Floats(f)[1], 0.0f);
	EXPECT_EQ(Floats(f)[2], 1.0f);

	// Mismatches are refused and change nothing.
	int32_t longer = Make(1, 16, 44100, 4, 0), stereo = Make(2, 16, 44100, 3, 0);
	EXPECT_EQ(Sound_SoftFloatToInt(f, longer), -1);
	EXPECT_EQ(Sound_SoftFloatToInt(f, stereo), -1);
	EXPECT_EQ(Sound_SoftIntToFloat(f, b16), -1) << "the source is already float";
	EXPECT_EQ(Sound_CopySoftSound(b16, longer), -1);
	EXPECT_EQ(Sound_CopySoftSound(b8, b16), -1) << "other bits";
	int32_t copy = Make(1, 16, 44100, 3, 0);
	EXPECT_EQ(Sound_CopySoftSound(b16, copy), 0);
	EXPECT_EQ(memcmp(Record(copy)->samples, Record(b16)->samples, 6), 0);
	EXPECT_EQ(Sound_MakeSoftSoundWithFormat(1, 24, 44100, 3, 0), -1) << "integer widths are 8 and 16";
	int channels, bits, rate, isFloat;
	EXPECT_EQ(Sound_GetSoftFormat(f, &channels, &bits, &rate, &isFloat), 0);
	EXPECT_EQ(channels * 1000 + bits, 1032);
	EXPECT_EQ(isFloat, 1);
	EXPECT_EQ(Sound_GetSoftSampleCount(longer), 4);
}

TEST_F(SoftSound, PlayersKeepTwoChunksAheadAndPlaySilenceWhenDry)
{
	int32_t player = Sound_MakeSoftSound(1, 2, 16, 44100, 0, 0, -1, 0);
	ASSERT_GE(player, 0);
	SoftSoundRecord *p = Record(player);
	EXPECT_EQ(p->playerChunk, 5512u);
	EXPECT_EQ(p->playerBufferSize, 176400u);
	EXPECT_EQ(Sound_GetSoftFormat(player, NULL, NULL, NULL, NULL), -1);
	// Queue 100 frames of 7, start it.
	RingBuf_Reserve(&p->ring, 400);
	for (int i = 0; i < 200; i++)
		((int16_t *)p->ring.Buffer)[i] = 7;
	p->ring.WritePosition = 400;
	p->ring.DataSize = 400;
	p->queuedFrames = 100;
	p->playerStarted = 1;
	p->playerWriteCursor = 5512;
	ASSERT_EQ(SoundBuf_Play(&p->buffer, 1), 0);
	// The play cursor at 0 lies within a chunk of the write cursor: the
	// queued frames go first.
	EXPECT_EQ(Sound_RefillSoftPlayers(), 0);
	EXPECT_EQ(p->queuedFrames, 0);
	EXPECT_EQ(p->playerWriteCursor, 5512u + 400);
	EXPECT_EQ(Sound_RefillSoftPlayers(), 0);
	EXPECT_EQ(p->playerWriteCursor, 5912u) << "more than a chunk ahead: nothing";
	std::vector<int16_t> out = Mix(1388);
	EXPECT_EQ(out[1378 * 2], 7);
	// With the queue dry it writes silence up to two chunks ahead.
	EXPECT_EQ(Sound_RefillSoftPlayers(), 0);
	EXPECT_EQ(p->playerWriteCursor, 1388u * 4 + 11024);
	EXPECT_EQ(SoundBuf_IsPlaying(&p->buffer), 1) << "keeps playing";
	EXPECT_EQ(Sound_SetSoftPlayersPaused(1), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(&p->buffer), 0);
	EXPECT_EQ(Sound_SetSoftPlayersPaused(0), 0);
	EXPECT_EQ(SoundBuf_IsPlaying(&p->buffer), 1);
	Handle_Delete(player, 0, 0);
}

TEST_F(SoftSound, ResamplerPositionsAndWeights)
{
	// An impulse at frame 100: a destination of twice the length reads it
	// at whole frames (exactly) and at half frames (weight 10432).
	int32_t src = Make(1, 32, 44100, 400, 1), dst = Make(1, 32, 44100, 800, 1);
	Floats(src)[100] = 1.0f;
	ASSERT_EQ(SoftSound_Resample(src, dst), 0);
	EXPECT_EQ(Floats(dst)[200], 1.0f) << "a whole frame is reproduced";
	EXPECT_EQ(Floats(dst)[202], 0.0f) << "zero at other whole frames";
	EXPECT_EQ(Floats(dst)[201], 10432.0f / 16384.0f) << "half a frame";
	EXPECT_EQ(Floats(dst)[199], 10432.0f / 16384.0f);
	// Near the start the taps are fewer, nothing more.
	Floats(src)[100] = 0.0f;
	Floats(src)[0] = 1.0f;
	ASSERT_EQ(SoftSound_Resample(src, dst), 0);
	EXPECT_EQ(Floats(dst)[0], 1.0f);
	EXPECT_EQ(Floats(dst)[1], 10432.0f / 16384.0f);

	// Refusals, and a three-channel sound made silent.
	int32_t same = Make(1, 32, 44100, 400, 1), stereo = Make(2, 32, 44100, 800, 1);
	EXPECT_EQ(SoftSound_Resample(src, same), -1) << "equal lengths";
	EXPECT_EQ(SoftSound_Resample(src, stereo), -1) << "other channels";
	int32_t three = Make(3, 32, 44100, 10, 1), threeOut = Make(3, 32, 44100, 20, 1);
	Floats(three)[0] = 1.0f;
	Floats(threeOut)[0] = 5.0f;
	EXPECT_EQ(SoftSound_Resample(three, threeOut), 0);
	EXPECT_EQ(Floats(threeOut)[0], 0.0f);
	int32_t empty = Make(1, 32, 44100, 0, 1);
	EXPECT_EQ(SoftSound_Resample(empty, dst), -1) << "nothing to read";
}

TEST_F(SoftSound, ResampledSineChangesItsFrequency)
{
	for (int bits : {32, 16, 8})
	{
		int32_t sine = Sine(2, 44100, 44100, 440.0);
		int32_t src = sine;
		if (bits != 32)
		{
			src = Make(2, bits, 44100, 44100, 0);
			ASSERT_EQ(Sound_SoftFloatToInt(sine, src), 0);
		}
		int32_t half = Make(2, bits, 44100, 22050, bits == 32);
		ASSERT_EQ(SoftSound_Resample(src, half), 0) << bits;
		int32_t check = half;
		if (bits != 32)
		{
			check = Make(2, 32, 44100, 22050, 1);
			ASSERT_EQ(Sound_SoftIntToFloat(half, check), 0);
		}
		double hz = PlayTest_Crossings(Floats(check), 22050, 2, 44100) / 2;
		EXPECT_NEAR(hz, 880.0, 10.0) << bits;
		EXPECT_NEAR(PlayTest_Crossings(Floats(check) + 1, 22050, 2, 44100) / 2, 880.0, 10.0) << "right, " << bits;
	}
}

TEST_F(SoftSound, TimeStretchLengthsAndLags)
{
	// Shortening and lengthening keep the pitch; each channel gets D frames.
	struct
	{
		int64_t S, D;
	} cases[] = {{44100, 29400}, {44100, 66150}, {44100, 22050}, {44100, 88200}, {44100, 15000}, {44100, 44000}};
	for (auto &c : cases)
	{
		int32_t src = Sine(2, 44100, c.S, 300.0);
		int32_t dst = Make(2, 32, 44100, c.D, 1);
		ASSERT_EQ(SoftSound_TimeStretch(src, dst), 0);
		double hz = PlayTest_Crossings(Floats(dst), c.D, 2, 44100) / 2;
		EXPECT_NEAR(hz, 300.0, 15.0) << c.S << " to " << c.D;
		// The end of the destination is written: silence or the sine.
		float last = Floats(dst)[(c.D - 1) * 2 + 1];
		EXPECT_LE(fabsf(last), 0.51f);
	}
	// Silence: every step uses the minimum lag, and the tail of 8-bit
	// sounds is 128.
	int32_t quiet = Make(1, 8, 22050, 1000, 0), longer = Make(1, 8, 22050, 3000, 0);
	memset(Record(quiet)->samples, 128, 1000);
	ASSERT_EQ(SoftSound_TimeStretch(quiet, longer), 0);
	const uint8_t *b = (const uint8_t *)Record(longer)->samples;
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(b[i], 128) << i;
	EXPECT_EQ(SoftSound_TimeStretch(quiet, Make(1, 8, 22050, 1000, 0)), -1) << "equal lengths";
	int32_t three = Make(3, 32, 44100, 10, 1), threeOut = Make(3, 32, 44100, 20, 1);
	Floats(threeOut)[0] = 5.0f;
	EXPECT_EQ(SoftSound_TimeStretch(three, threeOut), 0);
	EXPECT_EQ(Floats(threeOut)[0], 5.0f) << "untouched";
	EXPECT_EQ(SoftSound_TimeStretch(Make(1, 16, 100, 100, 0), Make(1, 16, 100, 50, 0)), -1) << "rate below 200";
}

TEST_F(SoftSound, TimeStretchOfSixteenBitsCutsAtThePeriod)
{
	// A 441-Hz square of 16-bit samples has a period of 100 frames: the
	// search finds the lag 300 (the first period not below 5 ms at
	// 44.1 kHz is 300 frames); halving the length crossfades equal pieces.
	int32_t src = Make(1, 16, 44100, 4410, 0), dst = Make(1, 16, 44100, 2205, 0);
	int16_t *s = (int16_t *)Record(src)->samples;
	for (int i = 0; i < 4410; i++)
		s[i] = (i / 50) % 2 ? 10000 : -10000;
	ASSERT_EQ(SoftSound_TimeStretch(src, dst), 0);
	const int16_t *d = (const int16_t *)Record(dst)->samples;
	for (int i = 0; i < 1800; i++)
		ASSERT_EQ(d[i], s[i]) << i;
}

TEST_F(SoftSound, SoundsLoadedWithAnotherPitchOrLength)
{
	// A 1-s 300-Hz tone, loaded an octave higher, and twice as long.
	std::vector<int16_t> samples(44100 * 2);
	for (int i = 0; i < 44100; i++)
		samples[i * 2] = samples[i * 2 + 1] = (int16_t)(12000 * sin(2 * M_PI * 300.0 * i / 44100));
	std::vector<uint8_t> wave = PlayTest_Wave(samples, 2, 44100);
	struct
	{
		int pitch;
		float rate;
		int64_t frames;
		double hz;
	} cases[] = {{1, 2.0f, 44100, 600.0}, {1, 5.0f, 44100, 1500.0}, {0, 2.0f, 88200, 300.0}};
	for (auto &c : cases)
	{
		SoundLoadParams params;
		Sound_GetDefaultLoadParam(&params);
		params.pitchOn = c.pitch;
		params.pitchRate = c.rate;
		params.stretchOn = !c.pitch;
		params.stretchRate = c.rate;
		int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
		ASSERT_GE(handle, 0);
		SoundRecord *s = (SoundRecord *)Handle_Lookup(handle);
		EXPECT_EQ(s->isStream, 0);
		EXPECT_EQ(Sound_GetTotalSamples(handle, 0), c.frames);
		std::vector<float> left((size_t)c.frames);
		for (int64_t i = 0; i < c.frames; i++)
			left[i] = ((const int16_t *)s->pcm)[i * 2];
		EXPECT_NEAR(PlayTest_Crossings(left.data(), c.frames, 1, 44100) / 2, c.hz, c.hz * 0.03) << c.rate;
		Handle_Delete(handle, 0, 0);
	}
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTSOUND)->Count, 0) << "work sounds are gone";
}

TEST_F(SoftSound, LoadedFromAnImage)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(1000, 30000), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t soft = Sound_LoadSoftSound(&params, NULL, wave.data(), (int64_t)wave.size(), 0);
	ASSERT_GE(soft, 0);
	EXPECT_EQ(Sound_GetSoftSampleCount(soft), 1000);
	EXPECT_EQ(((const int16_t *)Record(soft)->samples)[999 * 2], 1000);
	EXPECT_EQ(Sound_LoadSoftSound(&params, L"missing.wav", NULL, 0, 0), -1);
	Handle_Delete(soft, 0, 0);
}

} // namespace
