// The software mixer: tables of input frames and the output frames they
// give, the limiter, the output sample forms and the work buffer.

#include "SoundMixTestUtil.h"
#include "ZqTestLog.h"

#include <math.h>
#include <string.h>

namespace
{

// Buffers with chosen samples, rates, gains and delays are played through the mixer, and its
// output is compared with values worked out by hand or by a second, simpler loop. A Voice holds
// one buffer's settings; Plain gives neutral ones, a test changes what it needs, and Start turns
// the result into a playing record. Where a test calls SetOutput, it does so before Mix, because
// that fixes the form of the returned bytes. State carries the mixing list, limiter ramp and work
// buffer from one Mix to the next, so tests that play a table of cases stop each case's buffers.
struct Voice
{
	int Channels, Bits;
	uint32_t Rate;
	std::vector<int32_t> Values;
	int Loop;
	float Volume, Pan;
	int32_t StartFrame, Frequency, StartDelay;
};

// Neutral settings: full volume, centred pan, first frame, no delay. A Frequency of 0 means the
// data's own rate, because Start then leaves SoundBuf_SetFrequency out.
Voice Plain(int channels, int bits, const std::vector<int32_t> &values, int loop = 0)
{
	return Voice{channels, bits, 44100, values, loop, 1.0f, 0.0f, 0, 0, 0};
}

class Mixer : public SoftwareMixing
{
protected:
	SoundBufferRecord *Start(const Voice &v)
	{
		SoundBufferRecord *b = MakeBuffer(v.Channels, v.Bits, v.Rate, v.Values);
		if (v.StartFrame != 0)
		{
			// The position is given in bytes, so frame 1 of a 16-bit stereo buffer is byte 4.
			EXPECT_EQ(SoundBuf_SetPosition(b, v.StartFrame * b->format.nBlockAlign), 0);
		}
		if (v.Frequency != 0)
		{
			EXPECT_EQ(SoundBuf_SetFrequency(b, v.Frequency), 0);
		}
		EXPECT_EQ(SoundBuf_Play(b, v.Loop), 0);
		// Gains and delay go straight into the record as linear factors and output frames, so the
		// expected samples depend on no volume or pan scale.
		b->volumeGain = v.Volume;
		b->panGain = v.Pan;
		b->startDelay = v.StartDelay;
		return b;
	}
};

} // namespace

TEST_F(Mixer, InputFramesToOutputFrames)
{
	// At half the output rate each output frame moves 0.5 source frames: the sixth one reads
	// position 2.5, halfway between 200 and 300, which gives 250.
	Voice half = Plain(1, 16, {0, 100, 200, 300});
	half.Rate = 22050;
	// The data stays at 44100 Hz and only the playing frequency doubles. Positions 0, 2 and 4 are
	// read, then the five frames are used up and silence follows.
	Voice twice = Plain(1, 16, {0, 100, 200, 300, 400});
	twice.Frequency = 88200;
	Voice delayed = Plain(1, 16, {7, 7, 7});
	delayed.StartDelay = 2;
	Voice panRight = Plain(2, 16, {1000, 1000});
	panRight.Pan = 1.0f;
	Voice panLeft = Plain(2, 16, {1000, 1000});
	panLeft.Pan = -1.0f;
	// 1001 × 0.5 is 500.5 and becomes 500; -500.5 becomes -500, where rounding down would give
	// -501.
	Voice halfVolume = Plain(2, 16, {1001, -1001});
	halfVolume.Volume = 0.5f;
	Voice fromMiddle = Plain(2, 16, {1, 2, 3, 4, 5, 6});
	fromMiddle.StartFrame = 1;
	struct
	{
		const char *Name;
		std::vector<Voice> Voices;
		int32_t Frames;
		std::vector<int16_t> Expected; // interleaved left, right
	} cases[] = {
		{"an empty list gives silence", {}, 3, {0, 0, 0, 0, 0, 0}},
		{"a one-shot buffer ends inside the block", {Plain(2, 16, {1, 2, 3, 4, 5, 6})}, 5,
		 {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}},
		{"a short looping buffer wraps as often as needed", {Plain(1, 16, {10, 20}, 1)}, 5,
		 {10, 10, 20, 20, 10, 10, 20, 20, 10, 10}},
		{"from its position", {fromMiddle}, 3, {3, 4, 5, 6, 0, 0}},
		{"pan 1.0 silences the left side", {panRight}, 1, {0, 1000}},
		{"pan -1.0 silences the right side", {panLeft}, 1, {1000, 0}},
		{"no gains: samples add unscaled", {Plain(2, 16, {100, -200}), Plain(2, 16, {5, 7})}, 1, {105, -193}},
		{"a gain truncates toward zero", {halfVolume}, 1, {500, -500}},
		{"8-bit samples through the table: 128 is 128", {Plain(1, 8, {128, 0, 255})}, 3,
		 {128, 128, -32768, -32768, 32767, 32767}},
		{"24-bit samples keep their upper two bytes", {Plain(2, 24, {0x123456, -0x123456})}, 1, {0x1234, -4661}},
		{"more channels give channels 0 and 1", {Plain(4, 16, {1, 2, 3, 4, 5, 6, 7, 8})}, 2, {1, 2, 5, 6}},
		{"a start delay holds the buffer back", {delayed}, 5, {0, 0, 0, 0, 7, 7, 7, 7, 7, 7}},
		{"22050 Hz on 44100 Hz: half a frame a step, halfway between frames", {half}, 6,
		 {0, 0, 50, 50, 100, 100, 150, 150, 200, 200, 250, 250}},
		{"twice the data's rate steps two frames", {twice}, 4, {0, 0, 200, 200, 400, 400, 0, 0}},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		std::vector<SoundBufferRecord *> started;
		for (const Voice &v : t.Voices)
			started.push_back(Start(v));
		EXPECT_EQ(As16(Mix(t.Frames)), t.Expected);
		// A looping buffer would otherwise play on into the next case and add to its frames.
		for (SoundBufferRecord *b : started)
			SoundBuf_Stop(b, 0);
	}
}

TEST_F(Mixer, EndOfAOneShotBuffer)
{
	SoundBufferRecord *b = Start(Plain(1, 16, {1, 2, 3}));
	Mix(8);
	// Positions in the record count frames, unlike the bytes SoundBuf_SetPosition takes: three
	// 16-bit mono frames leave 3 here, not 6.
	EXPECT_EQ(b->position, 3);
	EXPECT_EQ(b->nextFrame, 3);
	EXPECT_EQ(b->playing, 0);
	EXPECT_EQ(b->onMixingList, 0);
	EXPECT_EQ(SoundBuf_IsPlaying(b), 0);
	EXPECT_EQ(State->MixingHead.Next, &State->MixingTail) << "off the list";

	// Played again without a new position it ends at once; a looping one
	// starts over from frame 0.
	ASSERT_EQ(SoundBuf_Play(b, 0), 0);
	EXPECT_EQ(As16(Mix(2)), std::vector<int16_t>({0, 0, 0, 0}));
	EXPECT_EQ(b->playing, 0);
	ASSERT_EQ(SoundBuf_Play(b, 1), 0);
	EXPECT_EQ(As16(Mix(2)), std::vector<int16_t>({1, 1, 2, 2}));
}

TEST_F(Mixer, LimiterLandsOnTheBoundAndReleases)
{
	// An output rate of 8 Hz releases over 4 frames.
	SetOutput(2, 16, 16, 0, 8);
	// Two copies add up to 65534 in the first frame, so the gain drops to 0.5. It then climbs by
	// 0.125 a frame: 20000 × 0.625 = 12500, and so on up to the full 20000 in the fifth frame.
	Voice loud = Plain(2, 16, {32767, 32767, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000});
	loud.Rate = 8;
	Start(loud);
	Start(loud);
	EXPECT_EQ(As16(Mix(5)), std::vector<int16_t>({32767, 32767, 12500, 12500, 15000, 15000, 17500, 17500, 20000,
	                                               20000}));
	// This field keeps the gain the ramp started from, not the current one, so it still reads 0.5
	// after the release has ended.
	EXPECT_FLOAT_EQ(State->Mix.limiterGain, 0.5f);
	EXPECT_EQ(State->Mix.limiterActive, 0);

	// An active ramp goes on over a block of silence.
	Voice spike = Plain(2, 16, {32767, -32768});
	spike.Rate = 8;
	Start(spike);
	Start(spike);
	// One frame uses up both spikes, so the ramp's remaining frames fall into the silent block
	// below and the count goes from 1 to 3.
	Mix(1);
	EXPECT_EQ(State->Mix.limiterActive, 1);
	EXPECT_EQ(State->Mix.limiterCount, 1);
	EXPECT_EQ(As16(Mix(2)), std::vector<int16_t>({0, 0, 0, 0}));
	EXPECT_EQ(State->Mix.limiterCount, 3);
}

TEST_F(Mixer, FloatOutput)
{
	SetOutput(2, 32, 32, 1);
	Start(Plain(2, 16, {32767, -16384}));
	std::vector<float> out = AsFloat(Mix(1));
	EXPECT_EQ(out[0], 32767.0f / 32768.0f);
	EXPECT_EQ(out[1], -0.5f);

	// Two full-scale samples are limited to 1.0 (within rounding).
	Start(Plain(2, 16, {32767, 0}));
	Start(Plain(2, 16, {32767, 0}));
	out = AsFloat(Mix(1));
	EXPECT_NEAR(out[0], 1.0f, 1e-6f);
	EXPECT_EQ(out[1], 0.0f);
}

TEST_F(Mixer, OutputSampleForms)
{
	struct
	{
		const char *Name;
		int Channels, Bits, ValidBits;
		// Mono is the mean of both sides: (4660 - 2) / 2 = 2329, which is 0x0919. Bytes are in
		// little-endian order, and wider forms shift the 16-bit value up, so the low bytes are
		// zero.
		std::vector<uint8_t> Expected; // one frame of left 0x1234, right -2
	} cases[] = {
		{"16 bits", 2, 16, 16, {0x34, 0x12, 0xFE, 0xFF}},
		// The whole container, sign-extended.
		{"16 valid bits in 32", 2, 32, 16, {0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
		{"24 valid bits in 32", 2, 32, 24, {0x00, 0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF, 0xFF}},
		{"24 bits", 2, 24, 24, {0x00, 0x34, 0x12, 0x00, 0xFE, 0xFF}},
		{"32 bits", 2, 32, 32, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF}},
		{"20 valid bits: nothing", 2, 24, 20, {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}},
		{"mono 16 bits", 1, 16, 16, {0x19, 0x09}},
		{"mono 24 valid bits in 32", 1, 32, 24, {0x00, 0x19, 0x09, 0x00}},
		{"mono 32 bits", 1, 32, 32, {0x00, 0x00, 0x19, 0x09}},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		SetOutput(t.Channels, t.Bits, t.ValidBits, 0);
		SoundBufferRecord *b = Start(Plain(2, 16, {0x1234, -2}));
		EXPECT_EQ(Mix(1), t.Expected);
		SoundBuf_Stop(b, 0);
	}
	// A mono output of L = -3, R = 0 shifts arithmetically.
	SetOutput(1, 16, 16, 0);
	// (-3 + 0) >> 1 is -2; a division by two would give -1.
	Start(Plain(2, 16, {-3, 0}));
	EXPECT_EQ(As16(Mix(1)), std::vector<int16_t>({-2}));
}

TEST_F(Mixer, FormatsTheMixerCanWrite)
{
	struct
	{
		// The block size must be channels × bytes per sample, so the last case fails with 2 where
		// 4 is needed. The other refused ones have 64-bit samples, 20 valid bits, 16-bit float
		// samples or no channels.
		int Channels, Bits, ValidBits, IsFloat, BlockAlign, Writable;
	} cases[] = {
		{2, 16, 16, 0, 4, 1}, {2, 32, 32, 1, 8, 1}, {2, 32, 24, 0, 8, 1}, {2, 24, 24, 0, 6, 1},
		{6, 32, 32, 1, 24, 1}, {1, 16, 16, 0, 2, 1}, {2, 64, 64, 1, 16, 0}, {2, 24, 20, 0, 6, 0},
		{2, 16, 16, 1, 4, 0},  {0, 16, 16, 0, 4, 0}, {2, 16, 16, 0, 2, 0},
	};
	for (auto &t : cases)
	{
		SoundMixFormat f = {};
		f.nChannels = (uint16_t)t.Channels;
		f.nSamplesPerSec = 48000;
		f.wBitsPerSample = (uint16_t)t.Bits;
		f.nBlockAlign = (uint16_t)t.BlockAlign;
		f.validBits = t.ValidBits;
		f.isFloat = t.IsFloat;
		EXPECT_EQ(SoundMix_IsFormatWritable(&f), t.Writable) << t.Channels << " " << t.Bits << " " << t.ValidBits;
	}
}

TEST_F(Mixer, WorkBuffer)
{
	// A block longer than any before grows it to exactly its size.
	Start(Plain(1, 16, {1}, 1));
	Mix(1000);
	EXPECT_EQ(State->Mix.mixWorkCapacity, 1000);
	EXPECT_EQ(State->Mix.mixedFrameCount, 1000u);

	// Off: nothing is touched.
	State->SoftwareMixing = 0;
	int16_t untouched[2] = {55, 66};
	EXPECT_EQ(SoundMix_MixBlock(untouched, untouched + 1, 4, 1), -1);
	EXPECT_EQ(untouched[0], 55);
	// Mixing is back on, but the checks below call the allocator directly and don't depend on it.
	State->SoftwareMixing = 1;

	// A failed allocation keeps the buffer there is.
	void *before = State->Mix.mixWork;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Sound_AllocMixWork(0, -5), -1);
	EXPECT_NE(TestLog_Since(mark).find(u8"自前ミキシング処理用のメモリの確保に失敗しました"), std::string::npos);
	EXPECT_EQ(State->Mix.mixWork, before);
	EXPECT_EQ(State->Mix.mixWorkCapacity, 1000);
}

// A block too long for any work buffer is mixed in pieces of the one there
// is: every frame lands on the same output sample here.
TEST_F(Mixer, BlockLargerThanAnyWorkBufferIsMixedInPieces)
{
	Start(Plain(2, 16, {1234, -4321}, 1));
	// This sets up a work buffer of 4096 frames, the piece size used when the larger allocation
	// can't be made.
	Mix(4096);
	// At 8 bytes a frame this is 2^28 × 8 = 2^31 bytes, one more than a signed 32-bit size can
	// hold.
	const int32_t frames = 0x7FFFFFFF / 8 + 1;
	int16_t out[2] = {0, 0};
	// The step of 0 bytes between output frames lets 2^28 frames share one pair of samples, so no
	// huge output array is needed. The one-frame loop makes each of them the same.
	ASSERT_EQ(SoundMix_MixBlock(&out[0], &out[1], 0, frames), 0);
	EXPECT_EQ(out[0], 1234);
	EXPECT_EQ(out[1], -4321);
	EXPECT_EQ(State->Mix.mixWorkCapacity, 4096) << "kept";
	EXPECT_EQ(State->Mix.mixedFrameCount, 4096u + frames);
}

// Many buffers of every reading form, at rates that resample by less and
// by more than one source frame a step, looping and one-shot, with start
// delays and buffers mixed at the output's rate among them, mixed in
// blocks of several sizes: every block equals what a plain frame loop
// makes of the same buffers in the mixer's list order, bit for bit.
TEST_F(Mixer, ManyBuffersGiveTheFramesOfAPlainFrameLoop)
{
	struct Source
	{
		int Channels, Bits;
		uint32_t Rate;
		int32_t Frames;
		int Loop;
		float Volume, Pan;
		int32_t Frequency, StartDelay;
	};
	const Source sources[] = {
		{2, 16, 44100, 30000, 1, 0.7f, 0.2f, 0, 0},  {1, 16, 22050, 20000, 1, 0.5f, -0.4f, 0, 0},
		{2, 16, 32000, 1000, 0, 0.9f, 0.0f, 0, 0},   {1, 16, 11025, 61, 1, 1.0f, 0.0f, 0, 0},
		{1, 8, 22050, 5000, 1, 0.6f, 0.5f, 0, 0},    {2, 24, 44100, 700, 0, 0.8f, -1.0f, 0, 0},
		{4, 16, 44100, 9000, 1, 0.3f, 0.1f, 0, 0},   {2, 16, 48000, 4000, 1, 0.5f, 0.0f, 0, 0},
		{2, 16, 44100, 3, 1, 1.0f, 0.0f, 0, 0},      {1, 16, 8000, 1, 1, 0.4f, 0.3f, 0, 0},
		{2, 16, 44100, 20000, 1, 0.2f, 0.0f, 96000, 0}, {1, 16, 22050, 20000, 1, 0.6f, 0.0f, 0, 300},
		{2, 16, 22050, 800, 0, 1.0f, 0.0f, 0, 0},    {1, 16, 16000, 20000, 1, 0.7f, -0.2f, 30000, 0},
		{2, 16, 44100, 20000, 1, 0.45f, 0.6f, 0, 0}, {1, 16, 44100, 150, 0, 0.55f, 0.0f, 0, 0},
		{2, 8, 11025, 20000, 1, 0.35f, -0.7f, 0, 0}, {1, 24, 32000, 20000, 1, 0.65f, 0.25f, 0, 0},
	};
	for (int isFloat : {1, 0})
	{
		SCOPED_TRACE(isFloat ? "float output" : "16-bit output");
		const uint32_t outRate = 48000;
		// The output is 48000 Hz, so all sources but the one with 48000 Hz data are resampled.
		SetOutput(2, isFloat ? 32 : 16, isFloat ? 32 : 16, isFloat, outRate);
		struct Playing
		{
			Source S;
			std::vector<int32_t> Values;
			SoundBufferRecord *Buffer;
			// NextFrame and Fraction carry the position between blocks. Fraction holds the whole
			// position, frame number included, not just the part after the point.
			int32_t NextFrame;
			double Fraction;
			int Resampling, Ended;
			int32_t Delay;
		};
		std::vector<Playing> playing;
		// The fixed seed is set again for each output form, so both passes mix the same samples.
		uint32_t seed = 7;
		for (const Source &s : sources)
		{
			Playing p = {s, {}, nullptr, 0, 0.0, 0, 0, s.StartDelay};
			int range = s.Bits == 8 ? 256 : 1600;
			for (int32_t i = 0; i < s.Frames * s.Channels; i++)
			{
				seed = seed * 1664525u + 1013904223u;
				int32_t v = (int32_t)((seed >> 8) % (uint32_t)range);
				// The samples are quiet on purpose, because the loop below has no limiter. Sixteen
				// sources reach at most 800 and the two 8-bit ones 3984, so even at full volume
				// the sum stays at 20768, below the 16-bit limit.
				p.Values.push_back(s.Bits == 8 ? 112 + v % 32 : s.Bits == 24 ? (v - 800) * 256 + (v & 255) : v - 800);
			}
			p.Buffer = MakeBuffer(s.Channels, s.Bits, s.Rate, p.Values);
			if (s.Frequency != 0)
			{
				EXPECT_EQ(SoundBuf_SetFrequency(p.Buffer, s.Frequency), 0);
			}
			EXPECT_EQ(SoundBuf_Play(p.Buffer, s.Loop), 0);
			p.Buffer->volumeGain = s.Volume;
			p.Buffer->panGain = s.Pan;
			p.Buffer->startDelay = s.StartDelay;
			playing.push_back(p);
		}
		// One value of a frame on the 16-bit scale.
		auto sample = [](const Playing &p, int32_t frame, int channel) -> int32_t {
			int32_t v = p.Values[(size_t)frame * p.S.Channels + (p.S.Channels == 1 ? 0 : channel)];
			// The same scaling as the mixer's 8-bit table: 128 × 257 - 32768 = 128. For 24 bits
			// the low byte is dropped.
			return p.S.Bits == 8 ? v * 257 - 32768 : p.S.Bits == 24 ? (int16_t)(v >> 8) : v;
		};
		// Uneven block sizes make delays, loop wraps and ends fall at different places within a
		// block. The one-shot of 150 frames at 44100 Hz, for example, ends after about 163 output
		// frames, inside the first block.
		for (int32_t frames : {500, 1, 129, 700, 256, 383, 500, 1000})
		{
			SCOPED_TRACE(frames);
			std::vector<float> floatCells((size_t)frames * 2, 0.0f);
			std::vector<int32_t> intCells((size_t)frames * 2, 0);
			// Buffers played later stand earlier in the mixing list.
			for (size_t at = playing.size(); at-- > 0;)
			{
				// The order matters for float output: float sums round differently when the terms
				// are added in another order, and the comparison is exact.
				Playing &p = playing[at];
				if (p.Ended)
					continue;
				int32_t start = 0;
				while (start < frames && p.Delay > 0)
				{
					p.Delay--;
					start++;
				}
				// Pan lowers the far side and leaves the near one alone: volume 0.7 with pan 0.2
				// gives 0.56 left and 0.7 right.
				float v = p.S.Volume, pan = p.S.Pan, gain[2] = {v, v};
				if (pan > 0.0f)
					gain[0] = v * (1.0f - pan);
				else if (pan < 0.0f)
					gain[1] = v * (1.0f + pan);
				if (isFloat)
				{
					gain[0] *= 1.0f / 32768.0f;
					gain[1] *= 1.0f / 32768.0f;
				}
				bool gains = isFloat || v != 1.0f || pan != 0.0f;
				if (p.Resampling == 0 && p.S.Rate != outRate)
				{
					p.Resampling = 1;
					p.Fraction = p.NextFrame;
				}
				int32_t current = p.NextFrame;
				double f = p.Fraction - current;
				// Adding the frame number to a part just under 1 can round up to the next whole
				// number. The difference is then 1.0, and the part starts again from 0.
				if (!(f >= 0.0 && f < 1.0))
					f = 0.0;
				// The product of two quotients is kept as it stands; shortening it to Frequency /
				// outRate could change the last bits and shift later samples.
				double step = p.S.Frequency > 0 ? ((double)p.S.Rate / outRate) * ((double)p.S.Frequency / p.S.Rate)
				                                : (double)p.S.Rate / outRate;
				for (int32_t k = start; k < frames && !p.Ended; k++)
				{
					for (int side = 0; side < 2; side++)
					{
						// Past the last frame a loop blends towards frame 0, while a one-shot
						// keeps n at 0 and fades towards silence.
						int32_t c = sample(p, current, side), n = 0;
						if (current + 1 < p.S.Frames)
							n = sample(p, current + 1, side);
						else if (p.S.Loop)
							n = sample(p, 0, side);
						double value = p.Resampling ? (double)(n - c) * f + c : c;
						// The precision of each branch is part of the expected result: float
						// output narrows the value before scaling, resampled integers are scaled
						// in double, and unresampled ones in float.
						if (isFloat)
							floatCells[k * 2 + side] += (float)value * gain[side];
						else if (!gains)
							intCells[k * 2 + side] += (int32_t)value;
						else if (p.Resampling)
							intCells[k * 2 + side] += (int32_t)(value * (double)gain[side]);
						else
							intCells[k * 2 + side] += (int32_t)((float)c * gain[side]);
					}
					f += p.Resampling ? step : 1.0;
					// A step above 1 can pass several source frames at once, so this repeats until
					// the part is below 1.
					while (f >= 1.0)
					{
						f -= 1.0;
						if (current + 1 < p.S.Frames)
							current++;
						else if (p.S.Loop)
							current = 0;
						else
							p.Ended = 1;
					}
				}
				p.NextFrame = current;
				// Joining frame and part loses low bits of the part; doing so at each block end is
				// needed for later blocks to match exactly.
				p.Fraction = current + f;
			}
			std::vector<uint8_t> block = Mix(frames);
			if (isFloat)
			{
				std::vector<float> out = AsFloat(block);
				for (size_t i = 0; i < out.size(); i++)
					ASSERT_EQ(memcmp(&out[i], &floatCells[i], 4), 0)
						<< "sample " << i << ": " << out[i] << " against " << floatCells[i];
			}
			else
			{
				std::vector<int16_t> out = As16(block), expected(intCells.begin(), intCells.end());
				ASSERT_EQ(out, expected);
			}
		}
		for (Playing &p : playing)
			SoundBuf_Stop(p.Buffer, 0);
	}
}
