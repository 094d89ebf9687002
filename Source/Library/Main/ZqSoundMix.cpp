// ZqSoundMix.cpp
// The software mixer: the play buffers on the mixing list added into the
// work buffer at their own rates, the limiter, the output's sample forms,
// and the work buffer.

#include "ZqSound_.h"

#include "ZqLog.h"
#include "ZqMemory.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

using namespace SoundPrivate;

namespace
{

// How one buffer's samples are added to the work buffer.
enum WorkKind
{
	WORK_INT_PLAIN = 0, // integer cells, no gains
	WORK_INT_GAIN = 1,  // integer cells with gains
	WORK_FLOAT = 2      // float cells, gains always
};

// One sample on the 16-bit scale; the byte widths other than 16 and 24 go
// through the 8-to-16-bit table.
template <int Bytes> inline int32_t ReadSample(const uint8_t *p, const int16_t *table);

template <> inline int32_t ReadSample<1>(const uint8_t *p, const int16_t *table)
{
	return table[p[0]];
}

template <> inline int32_t ReadSample<2>(const uint8_t *p, const int16_t *)
{
	return *(const int16_t *)p;
}

template <> inline int32_t ReadSample<3>(const uint8_t *p, const int16_t *)
{
	return (int16_t)(uint16_t)(p[1] | (p[2] << 8));
}

// The work buffer's cells: integers, or floats for a float output.
template <int Work> struct CellOf
{
	typedef int32_t Type;
};
template <> struct CellOf<WORK_FLOAT>
{
	typedef float Type;
};

template <int Work> inline void AddDirect(typename CellOf<Work>::Type &cell, int32_t s, float gain)
{
	if (Work == WORK_FLOAT)
		cell += (float)s * gain;
	else if (Work == WORK_INT_GAIN)
		cell += (int32_t)((float)s * gain);
	else
		cell += s;
}

template <int Work> inline void AddInterpolated(typename CellOf<Work>::Type &cell, double value, float gain)
{
	if (Work == WORK_FLOAT)
		cell += (float)value * gain;
	else if (Work == WORK_INT_GAIN)
		cell += (int32_t)(value * (double)gain);
	else
		cell += (int32_t)value;
}

// What one buffer's pass needs, read once at the start of its turn.
struct MixSource
{
	const uint8_t *data;
	int32_t frameBytes;  // channels × sample bytes
	int32_t rightOffset; // of the right sample in a frame: 0 for mono
	int32_t sampleCount;
	int32_t loop;
	float left;
	float right;
	const int16_t *table;
};

// The offset of the right sample in a frame: a mono buffer gives its one
// sample to both sides. Channels 0 stands for any layout, read at run time.
template <int Bytes, int Channels> inline int32_t RightOffset(const MixSource &s)
{
	return Channels == 0 ? s.rightOffset : Channels == 1 ? 0 : Bytes;
}

// Adds count frames from frame on, without any end test.
template <int Bytes, int Channels, int Work>
void MixDirectRun(const MixSource &s, int32_t frame, void *cells, int32_t out, int32_t count)
{
	typedef typename CellOf<Work>::Type Cell;
	const int32_t step = Channels == 0 ? s.frameBytes : Channels * Bytes;
	const int32_t right = RightOffset<Bytes, Channels>(s);
	const int16_t *table = s.table;
	const float leftGain = s.left, rightGain = s.right;
	const uint8_t *__restrict p = s.data + (intptr_t)frame * step;
	Cell *__restrict c = (Cell *)cells + (intptr_t)out * 2;
	int32_t i = 0;
	// Four frames a round, which the compiler can work on side by side.
	for (; i + 4 <= count; i += 4, p += 4 * step, c += 8)
	{
		AddDirect<Work>(c[0], ReadSample<Bytes>(p, table), leftGain);
		AddDirect<Work>(c[1], ReadSample<Bytes>(p + right, table), rightGain);
		AddDirect<Work>(c[2], ReadSample<Bytes>(p + step, table), leftGain);
		AddDirect<Work>(c[3], ReadSample<Bytes>(p + step + right, table), rightGain);
		AddDirect<Work>(c[4], ReadSample<Bytes>(p + 2 * step, table), leftGain);
		AddDirect<Work>(c[5], ReadSample<Bytes>(p + 2 * step + right, table), rightGain);
		AddDirect<Work>(c[6], ReadSample<Bytes>(p + 3 * step, table), leftGain);
		AddDirect<Work>(c[7], ReadSample<Bytes>(p + 3 * step + right, table), rightGain);
	}
	for (; i < count; i++, p += step, c += 2)
	{
		AddDirect<Work>(c[0], ReadSample<Bytes>(p, table), leftGain);
		AddDirect<Work>(c[1], ReadSample<Bytes>(p + right, table), rightGain);
	}
}

// Direct mixing from nextFrame: 1 when a one-shot buffer ended.
template <int Bytes, int Channels, int Work>
int MixDirect(SoundBufferRecord *b, const MixSource &s, void *cells, int32_t out, int32_t frames)
{
	int32_t frame = b->nextFrame;
	while (out < frames)
	{
		int32_t run = frames - out < s.sampleCount - frame ? frames - out : s.sampleCount - frame;
		MixDirectRun<Bytes, Channels, Work>(s, frame, cells, out, run);
		out += run;
		frame += run;
		if (frame >= s.sampleCount)
		{
			if (!s.loop)
				return 1;
			frame = 0;
		}
	}
	b->nextFrame = frame;
	b->position = frame;
	return 0;
}

struct StereoValue
{
	int32_t l;
	int32_t r;
};

template <int Bytes, int Channels> inline StereoValue ReadFrame(const MixSource &s, int32_t frame)
{
	const int32_t step = Channels == 0 ? s.frameBytes : Channels * Bytes;
	const uint8_t *p = s.data + (intptr_t)frame * step;
	StereoValue v = {ReadSample<Bytes>(p, s.table), ReadSample<Bytes>(p + RightOffset<Bytes, Channels>(s), s.table)};
	return v;
}

// The frame after one: frame 0 past the end of a looping buffer, silence
// past the end of a one-shot buffer.
template <int Bytes, int Channels> inline StereoValue FrameAfter(const MixSource &s, int32_t frame)
{
	if (frame + 1 < s.sampleCount)
		return ReadFrame<Bytes, Channels>(s, frame + 1);
	if (s.loop)
		return ReadFrame<Bytes, Channels>(s, 0);
	StereoValue silence = {0, 0};
	return silence;
}

// Interpolated mixing at the buffer's own rate: 1 when a one-shot buffer
// ended.
template <int Bytes, int Channels, int Work>
int MixInterpolated(SoundBufferRecord *b, const MixSource &s, void *cells, int32_t out, int32_t frames, double step)
{
	typedef typename CellOf<Work>::Type Cell;
	int32_t current = b->nextFrame;
	double f = b->fracPosition - current;
	if (!(f >= 0.0 && f < 1.0))
		f = 0.0;
	const float leftGain = s.left, rightGain = s.right;
	const int32_t sampleCount = s.sampleCount;
	const int loop = s.loop;
	Cell *__restrict cell = (Cell *)cells + (intptr_t)out * 2;
	StereoValue c = ReadFrame<Bytes, Channels>(s, current);
	StereoValue n = FrameAfter<Bytes, Channels>(s, current);
	// The current frame and the step to the next one, per side.
	double cl = c.l, cr = c.r, dl = n.l - c.l, dr = n.r - c.r;
	for (; out < frames; out++, cell += 2)
	{
		AddInterpolated<Work>(cell[0], dl * f + cl, leftGain);
		AddInterpolated<Work>(cell[1], dr * f + cr, rightGain);
		f += step;
		if (f < 1.0)
			continue;
		do
		{
			f -= 1.0;
			if (current + 1 < sampleCount)
				current++;
			else if (loop)
				current = 0;
			else
				return 1;
			c = n;
			n = FrameAfter<Bytes, Channels>(s, current);
		} while (f >= 1.0);
		cl = c.l;
		cr = c.r;
		dl = n.l - c.l;
		dr = n.r - c.r;
	}
	b->nextFrame = current;
	b->position = current;
	b->fracPosition = current + f;
	return 0;
}

typedef int (*DirectMixer)(SoundBufferRecord *, const MixSource &, void *, int32_t, int32_t);
typedef int (*InterpolatedMixer)(SoundBufferRecord *, const MixSource &, void *, int32_t, int32_t, double);

// [sample bytes 1, 2, 3][channels: more than two, one, two][work kind]
#define ZQ_MIXERS_OF(Mixer, Bytes, Channels) {Mixer<Bytes, Channels, 0>, Mixer<Bytes, Channels, 1>, Mixer<Bytes, Channels, 2>}
#define ZQ_MIXERS_OF_WIDTH(Mixer, Bytes) \
	{ZQ_MIXERS_OF(Mixer, Bytes, 0), ZQ_MIXERS_OF(Mixer, Bytes, 1), ZQ_MIXERS_OF(Mixer, Bytes, 2)}
const DirectMixer DirectMixers[3][3][3] = {ZQ_MIXERS_OF_WIDTH(MixDirect, 1), ZQ_MIXERS_OF_WIDTH(MixDirect, 2),
                                           ZQ_MIXERS_OF_WIDTH(MixDirect, 3)};
const InterpolatedMixer InterpolatedMixers[3][3][3] = {ZQ_MIXERS_OF_WIDTH(MixInterpolated, 1),
                                                       ZQ_MIXERS_OF_WIDTH(MixInterpolated, 2),
                                                       ZQ_MIXERS_OF_WIDTH(MixInterpolated, 3)};
#undef ZQ_MIXERS_OF_WIDTH
#undef ZQ_MIXERS_OF

// A one-shot buffer that reached its end leaves the list.
void EndBuffer(SoundBufferRecord *b)
{
	b->position = b->sampleCount;
	b->nextFrame = b->sampleCount;
	b->fracPosition = b->sampleCount;
	b->playing = 0;
	b->onMixingList = 0;
	Handle_PtrListUnlink(&b->mixingNode);
}

// A buffer's turn in a block, read once at its start.
struct Voice
{
	SoundBufferRecord *buffer;
	MixSource source;
	int32_t start; // the first frame of the block it adds to
	int width, layout, work;
	double step;   // interpolated mixing: source frames per output frame
};

// Starts a buffer's turn: its start delay, its gains and its way of
// mixing. 0 when it adds nothing to the block (it ended, or it starts
// after the block).
int PrepareVoice(SoundBufferRecord *b, int32_t frames, int workFloat, Voice *voice)
{
	const SoundMixFormat &out = Sound.MixFormat;
	int32_t start = 0;
	while (start < frames && b->startDelay > 0)
	{
		b->startDelay--;
		start++;
	}
	MixSource &s = voice->source;
	s.sampleCount = b->sampleCount;
	s.loop = b->loop;
	if (b->waveData == NULL || s.sampleCount <= 0)
	{
		EndBuffer(b);
		return 0;
	}
	// A buffer that ended and was played again without a new position.
	if (b->nextFrame < 0 || b->nextFrame >= s.sampleCount)
	{
		if (!s.loop)
		{
			EndBuffer(b);
			return 0;
		}
		b->nextFrame = 0;
		b->fracPosition = 0.0;
	}
	if (start >= frames)
		return 0;

	float v = b->volumeGain, p = b->panGain;
	float left = v, right = v;
	if (p > 0.0f)
		left = v * (1.0f - p);
	else if (p < 0.0f)
		right = v * (1.0f + p);
	int work;
	if (workFloat)
	{
		work = WORK_FLOAT;
		left *= 1.0f / 32768.0f;
		right *= 1.0f / 32768.0f;
	}
	else
		work = (v == 1.0f && p == 0.0f) ? WORK_INT_PLAIN : WORK_INT_GAIN;
	s.left = left;
	s.right = right;
	s.data = b->waveData->data;
	s.table = Sound.Table8To16;
	const int32_t bytes = SampleBytes(b->format);
	const int32_t channels = b->format.nChannels;
	s.frameBytes = channels * bytes;
	s.rightOffset = channels == 1 ? 0 : bytes;
	// Samples of other widths are read by their first byte, at their own
	// spacing.
	voice->width = bytes == 2 ? 1 : bytes == 3 ? 2 : 0;
	voice->layout = bytes != 1 && voice->width == 0 ? 0 : channels == 1 ? 1 : channels == 2 ? 2 : 0;
	voice->work = work;
	voice->start = start;
	voice->buffer = b;

	const uint32_t rate = b->format.nSamplesPerSec;
	if (b->resampling == 0 && rate != out.nSamplesPerSec)
	{
		b->resampling = 1;
		b->fracPosition = b->nextFrame;
	}
	voice->step = b->frequency > 0 ? ((double)rate / out.nSamplesPerSec) * ((double)b->frequency / rate)
	                               : (double)rate / out.nSamplesPerSec;
	return 1;
}

// Mixes one voice by itself.
void MixVoice(const Voice &v, void *cells, int32_t frames)
{
	SoundBufferRecord *b = v.buffer;
	int ended = b->resampling == 0
	                ? DirectMixers[v.width][v.layout][v.work](b, v.source, cells, v.start, frames)
	                : InterpolatedMixers[v.width][v.layout][v.work](b, v.source, cells, v.start, frames, v.step);
	if (ended)
		EndBuffer(b);
}

// ---- Interpolated mixing, eight buffers at a time ----
//
// Each buffer's fraction f follows a chain of double additions, one per
// output frame, whose latency bounds a buffer mixed alone. Buffers that
// start with the block and step less than one source frame per output
// frame are mixed in groups: their chains run side by side, two lanes to a
// vector, and store each frame's f and the source frames advanced so far;
// then each buffer's frames are added from those, in list order, with the
// same arithmetic as the frame loop above.

const int GroupSize = 8;
const int ChunkFrames = 128;

struct Positions
{
	double f[ChunkFrames][GroupSize];
	int64_t advanced[ChunkFrames + 1][GroupSize]; // before each frame, and after the last
};

// The chains of a group, two lanes to a register.
struct Lanes
{
	__m128d f[GroupSize / 2];
	__m128d step[GroupSize / 2];
	__m128d threshold[GroupSize / 2];
	__m128i advanced[GroupSize / 2];
};

// The least f from which one step reaches a whole frame: f + step, rounded,
// is 1 or more exactly when f is at least this (rounding is monotonic), so
// the chain compares f before adding instead of the sum after it.
double StepThreshold(double step)
{
	double t = step < 1.0 ? 1.0 - step : 0.0;
	while (t > 0.0 && t + step >= 1.0)
		t = nextafter(t, 0.0);
	while (t + step < 1.0)
		t = nextafter(t, 2.0);
	return t;
}

// Runs the chains over n frames. With a step below 1 a frame advances at
// most one source frame, by subtracting 1 from the rounded sum; that is
// exact, since the sum lies in [1, 2).
void TrackPositions(Lanes &lanes, Positions &p, int32_t n)
{
	const __m128d one = _mm_set1_pd(1.0);
	__m128d f0 = lanes.f[0], f1 = lanes.f[1], f2 = lanes.f[2], f3 = lanes.f[3];
	__m128i a0 = lanes.advanced[0], a1 = lanes.advanced[1], a2 = lanes.advanced[2], a3 = lanes.advanced[3];
	const __m128d s0 = lanes.step[0], s1 = lanes.step[1], s2 = lanes.step[2], s3 = lanes.step[3];
	const __m128d t0 = lanes.threshold[0], t1 = lanes.threshold[1], t2 = lanes.threshold[2],
	              t3 = lanes.threshold[3];
	for (int32_t j = 0; j < n; j++)
	{
		_mm_store_pd(&p.f[j][0], f0);
		_mm_store_pd(&p.f[j][2], f1);
		_mm_store_pd(&p.f[j][4], f2);
		_mm_store_pd(&p.f[j][6], f3);
		_mm_store_si128((__m128i *)&p.advanced[j][0], a0);
		_mm_store_si128((__m128i *)&p.advanced[j][2], a1);
		_mm_store_si128((__m128i *)&p.advanced[j][4], a2);
		_mm_store_si128((__m128i *)&p.advanced[j][6], a3);
		__m128d m0 = _mm_cmpge_pd(f0, t0), m1 = _mm_cmpge_pd(f1, t1), m2 = _mm_cmpge_pd(f2, t2),
		        m3 = _mm_cmpge_pd(f3, t3);
		f0 = _mm_sub_pd(_mm_add_pd(f0, s0), _mm_and_pd(m0, one));
		f1 = _mm_sub_pd(_mm_add_pd(f1, s1), _mm_and_pd(m1, one));
		f2 = _mm_sub_pd(_mm_add_pd(f2, s2), _mm_and_pd(m2, one));
		f3 = _mm_sub_pd(_mm_add_pd(f3, s3), _mm_and_pd(m3, one));
		a0 = _mm_sub_epi64(a0, _mm_castpd_si128(m0));
		a1 = _mm_sub_epi64(a1, _mm_castpd_si128(m1));
		a2 = _mm_sub_epi64(a2, _mm_castpd_si128(m2));
		a3 = _mm_sub_epi64(a3, _mm_castpd_si128(m3));
	}
	_mm_store_si128((__m128i *)&p.advanced[n][0], a0);
	_mm_store_si128((__m128i *)&p.advanced[n][2], a1);
	_mm_store_si128((__m128i *)&p.advanced[n][4], a2);
	_mm_store_si128((__m128i *)&p.advanced[n][6], a3);
	lanes.f[0] = f0;
	lanes.f[1] = f1;
	lanes.f[2] = f2;
	lanes.f[3] = f3;
	lanes.advanced[0] = a0;
	lanes.advanced[1] = a1;
	lanes.advanced[2] = a2;
	lanes.advanced[3] = a3;
}

// Frame i and the frame after it as 32-bit lanes: left, right, next left,
// next right. Inside: the caller knows that frame i is not the last one.
template <int Bytes, int Channels, bool Inside = false> inline __m128i LoadFramePair(const MixSource &s, int32_t i)
{
	if (Bytes == 2 && Channels == 2 && (Inside || i + 1 < s.sampleCount))
	{
		__m128i x = _mm_loadl_epi64((const __m128i *)(s.data + (intptr_t)i * 4));
		return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
	}
	if (Bytes == 2 && Channels == 1 && (Inside || i + 1 < s.sampleCount))
	{
		int32_t two;
		memcpy(&two, s.data + (intptr_t)i * 2, 4);
		__m128i x = _mm_cvtsi32_si128(two);
		x = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
		return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 0, 0));
	}
	StereoValue c = ReadFrame<Bytes, Channels>(s, i), n = FrameAfter<Bytes, Channels>(s, i);
	return _mm_setr_epi32(c.l, c.r, n.l, n.r);
}

// The values (next − current) × f + current of frame i and the frame after
// it, per side in double precision: left and right.
template <int Bytes, int Channels, bool Inside = false>
inline __m128d InterpolateFrame(const MixSource &s, int32_t i, double f)
{
	__m128i pair = LoadFramePair<Bytes, Channels, Inside>(s, i);
	__m128d current = _mm_cvtepi32_pd(pair);
	__m128d difference = _mm_cvtepi32_pd(_mm_sub_epi32(_mm_shuffle_epi32(pair, _MM_SHUFFLE(3, 2, 3, 2)), pair));
	return _mm_add_pd(_mm_mul_pd(difference, _mm_set1_pd(f)), current);
}

// Adds two frames' values (left, right, left, right) to their cells as
// AddInterpolated does: float cells get each value rounded to single
// precision times its gain; integer cells each value (times its gain in
// double precision) truncated toward zero. One frame when two is false.
template <int Work>
inline void AddTrackValues(__m128d first, __m128d second, void *cell, __m128 gains, __m128d doubleGains, bool two)
{
	if (Work == WORK_FLOAT)
	{
		__m128 add = _mm_mul_ps(_mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second)), gains);
		if (two)
			_mm_storeu_ps((float *)cell, _mm_add_ps(_mm_loadu_ps((const float *)cell), add));
		else
		{
			__m128 old = _mm_castpd_ps(_mm_load_sd((const double *)cell));
			_mm_store_sd((double *)cell, _mm_castps_pd(_mm_add_ps(old, add)));
		}
		return;
	}
	if (Work == WORK_INT_GAIN)
	{
		first = _mm_mul_pd(first, doubleGains);
		second = _mm_mul_pd(second, doubleGains);
	}
	__m128i add = _mm_unpacklo_epi64(_mm_cvttpd_epi32(first), _mm_cvttpd_epi32(second));
	if (two)
		_mm_storeu_si128((__m128i *)cell, _mm_add_epi32(_mm_loadu_si128((const __m128i *)cell), add));
	else
		_mm_storel_epi64((__m128i *)cell, _mm_add_epi32(_mm_loadl_epi64((const __m128i *)cell), add));
}

// Frames i0 and i1 of a 16-bit mono buffer, both before its last frame, at
// fractions f0 and f1: one vector of doubles holds both frames' values.
template <int Work>
inline void AddMonoFrames(const MixSource &s, int32_t i0, int32_t i1, double f0, double f1, void *cell, __m128 gains,
                          __m128d doubleGains)
{
	int32_t a, b;
	memcpy(&a, s.data + (intptr_t)i0 * 2, 4);
	memcpy(&b, s.data + (intptr_t)i1 * 2, 4);
	__m128i x = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
	x = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); // current 0, next 0, current 1, next 1
	__m128i current = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 0, 2, 0));
	__m128i next = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 3, 1));
	__m128d value = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(next, current)), _mm_setr_pd(f0, f1)),
	                           _mm_cvtepi32_pd(current));
	if (Work == WORK_FLOAT)
	{
		// Each value rounded once, then given to both sides.
		__m128 single = _mm_cvtpd_ps(value);
		__m128 add = _mm_mul_ps(_mm_unpacklo_ps(single, single), gains);
		_mm_storeu_ps((float *)cell, _mm_add_ps(_mm_loadu_ps((const float *)cell), add));
	}
	else
		AddTrackValues<Work>(_mm_unpacklo_pd(value, value), _mm_unpackhi_pd(value, value), cell, gains, doubleGains,
		                     true);
}

// Adds lane's n frames of a chunk to cells; *base is the source frame the
// lane's count of advances starts from, moved back by a loop's wraps.
// Returns the frames mixed: fewer than n when a one-shot buffer ended.
// Two frames at a time while the later one is not the buffer's last frame.
template <int Bytes, int Channels, int Work>
int32_t MixTrack(const MixSource &s, const Positions &p, int lane, int32_t n, int32_t *base, void *cells)
{
	const __m128 gains = _mm_setr_ps(s.left, s.right, s.left, s.right);
	const __m128d doubleGains = _mm_setr_pd(s.left, s.right);
	const int32_t last = s.sampleCount - 1;
	uint8_t *cell = (uint8_t *)cells;
	int32_t from = *base;
	for (int32_t j = 0; j < n;)
	{
		int32_t i = from + (int32_t)p.advanced[j][lane];
		if (j + 1 < n)
		{
			int32_t i1 = from + (int32_t)p.advanced[j + 1][lane];
			if (i1 < last)
			{
				if (Bytes == 2 && Channels == 1)
					AddMonoFrames<Work>(s, i, i1, p.f[j][lane], p.f[j + 1][lane], cell, gains, doubleGains);
				else
					AddTrackValues<Work>(InterpolateFrame<Bytes, Channels, true>(s, i, p.f[j][lane]),
					                     InterpolateFrame<Bytes, Channels, true>(s, i1, p.f[j + 1][lane]), cell,
					                     gains, doubleGains, true);
				j += 2;
				cell += 16;
				continue;
			}
		}
		if (i >= s.sampleCount)
		{
			// The step from the last frame: a loop goes on at frame 0.
			if (!s.loop)
				return j;
			from -= s.sampleCount;
			i -= s.sampleCount;
		}
		__m128d value = InterpolateFrame<Bytes, Channels>(s, i, p.f[j][lane]);
		AddTrackValues<Work>(value, value, cell, gains, doubleGains, false);
		j++;
		cell += 8;
	}
	*base = from;
	return n;
}

typedef int32_t (*TrackMixer)(const MixSource &, const Positions &, int, int32_t, int32_t *, void *);
#define ZQ_MIXERS_OF(Mixer, Bytes, Channels) {Mixer<Bytes, Channels, 0>, Mixer<Bytes, Channels, 1>, Mixer<Bytes, Channels, 2>}
#define ZQ_MIXERS_OF_WIDTH(Mixer, Bytes) \
	{ZQ_MIXERS_OF(Mixer, Bytes, 0), ZQ_MIXERS_OF(Mixer, Bytes, 1), ZQ_MIXERS_OF(Mixer, Bytes, 2)}
const TrackMixer TrackMixers[3][3][3] = {ZQ_MIXERS_OF_WIDTH(MixTrack, 1), ZQ_MIXERS_OF_WIDTH(MixTrack, 2),
                                         ZQ_MIXERS_OF_WIDTH(MixTrack, 3)};
#undef ZQ_MIXERS_OF_WIDTH
#undef ZQ_MIXERS_OF

struct Group
{
	Voice voices[GroupSize];
	int count;
};

inline bool Groupable(const Voice &v)
{
	return v.buffer->resampling != 0 && v.start == 0 && v.step < 1.0;
}

// Mixes the group's buffers over the block and empties it.
void MixGroup(Group &g, void *cells, int32_t frames)
{
	if (g.count == 0)
		return;
	double f[GroupSize], step[GroupSize], threshold[GroupSize];
	int32_t base[GroupSize];
	bool ended[GroupSize];
	for (int v = 0; v < GroupSize; v++)
	{
		// Spare lanes never advance.
		f[v] = 0.0;
		step[v] = 0.0;
		threshold[v] = 2.0;
		ended[v] = false;
		if (v >= g.count)
			continue;
		SoundBufferRecord *b = g.voices[v].buffer;
		base[v] = b->nextFrame;
		f[v] = b->fracPosition - b->nextFrame;
		if (!(f[v] >= 0.0 && f[v] < 1.0))
			f[v] = 0.0;
		step[v] = g.voices[v].step;
		threshold[v] = StepThreshold(step[v]);
	}
	Lanes lanes;
	for (int r = 0; r < GroupSize / 2; r++)
	{
		lanes.f[r] = _mm_loadu_pd(f + 2 * r);
		lanes.step[r] = _mm_loadu_pd(step + 2 * r);
		lanes.threshold[r] = _mm_loadu_pd(threshold + 2 * r);
		lanes.advanced[r] = _mm_setzero_si128();
	}
	alignas(16) Positions p;
	for (int32_t from = 0; from < frames; from += ChunkFrames)
	{
		int32_t n = frames - from < ChunkFrames ? frames - from : ChunkFrames;
		TrackPositions(lanes, p, n);
		for (int v = 0; v < g.count; v++)
		{
			const Voice &voice = g.voices[v];
			if (!ended[v])
				ended[v] = TrackMixers[voice.width][voice.layout][voice.work](voice.source, p, v, n, &base[v],
				                                                             (uint8_t *)cells + (intptr_t)from * 8) < n;
		}
	}
	int64_t advanced[GroupSize];
	for (int r = 0; r < GroupSize / 2; r++)
	{
		_mm_storeu_pd(f + 2 * r, lanes.f[r]);
		_mm_storeu_si128((__m128i *)(advanced + 2 * r), lanes.advanced[r]);
	}
	for (int v = 0; v < g.count; v++)
	{
		SoundBufferRecord *b = g.voices[v].buffer;
		int32_t current = base[v] + (int32_t)advanced[v];
		if (!ended[v] && current >= b->sampleCount)
		{
			// The step from the last frame after the block's last one.
			ended[v] = !b->loop;
			current -= b->sampleCount;
		}
		if (ended[v])
		{
			EndBuffer(b);
			continue;
		}
		b->nextFrame = current;
		b->position = current;
		b->fracPosition = current + f[v];
	}
	g.count = 0;
}

// Keeps every sample inside the output range: an overflowing frame lands on
// the bound, and the gain climbs back to 1 over limiterRelease frames.
template <typename Cell> void Limit(Cell *cells, int32_t frames, Cell low, Cell high)
{
	SoundMixState &m = Sound.Mix;
	const float release = m.limiterRelease > 0 ? (float)m.limiterRelease : 1.0f;
	for (int32_t i = 0; i < frames; i++)
	{
		Cell left = cells[i * 2], right = cells[i * 2 + 1];
		float g = m.limiterActive ? (1.0f - m.limiterGain) * (float)m.limiterCount / release + m.limiterGain : 1.0f;
		Cell l = left, r = right;
		if (m.limiterActive)
		{
			l = (Cell)(left * g);
			r = (Cell)(right * g);
		}
		int overflow = 0;
		if (l > high || l < low)
		{
			m.limiterGain = (float)(l > high ? high : low) / (float)left;
			m.limiterActive = 1;
			m.limiterCount = 0;
			g = m.limiterGain;
			r = (Cell)(right * g);
			overflow = 1;
		}
		if (r > high || r < low)
		{
			m.limiterGain = (float)(r > high ? high : low) / (float)right;
			m.limiterActive = 1;
			m.limiterCount = 0;
			g = m.limiterGain;
			overflow = 1;
		}
		if (!overflow && !m.limiterActive)
			continue;
		cells[i * 2] = (Cell)(left * g);
		cells[i * 2 + 1] = (Cell)(right * g);
		if (++m.limiterCount >= m.limiterRelease)
		{
			m.limiterActive = 0;
			m.limiterCount = 0;
		}
	}
}

// The sample forms of the output, one writer per form.
enum OutputForm
{
	OUT_NONE,
	OUT_FLOAT,
	OUT_INT16,
	OUT_INT16_IN32,
	OUT_INT24_IN32,
	OUT_INT24,
	OUT_INT32
};

int GetOutputForm(const SoundMixFormat &f)
{
	if (f.isFloat)
		return f.wBitsPerSample == 32 ? OUT_FLOAT : OUT_NONE;
	switch (f.validBits)
	{
	case 16:
		return f.wBitsPerSample == 16 ? OUT_INT16 : f.wBitsPerSample == 32 ? OUT_INT16_IN32 : OUT_NONE;
	case 24:
		return f.wBitsPerSample == 32 ? OUT_INT24_IN32 : f.wBitsPerSample == 24 ? OUT_INT24 : OUT_NONE;
	case 32:
		return f.wBitsPerSample == 32 ? OUT_INT32 : OUT_NONE;
	default:
		return OUT_NONE;
	}
}

inline void WriteInt24(uint8_t *p, int32_t v)
{
	p[0] = 0;
	p[1] = (uint8_t)v;
	p[2] = (uint8_t)(v >> 8);
}

template <int Form>
void WriteOutput(const void *cells, int32_t frames, uint8_t *channel0, uint8_t *channel1, int32_t stride, int mono)
{
	for (int32_t i = 0; i < frames; i++, channel0 += stride, channel1 += stride)
	{
		if (Form == OUT_FLOAT)
		{
			float l = ((const float *)cells)[i * 2], r = ((const float *)cells)[i * 2 + 1];
			if (mono)
				*(float *)channel0 = (l + r) * 0.5f;
			else
			{
				*(float *)channel0 = l;
				*(float *)channel1 = r;
			}
			continue;
		}
		int32_t l = ((const int32_t *)cells)[i * 2], r = ((const int32_t *)cells)[i * 2 + 1];
		if (mono)
			l = (l + r) >> 1;
		if (Form == OUT_INT16)
		{
			*(int16_t *)channel0 = (int16_t)l;
			if (!mono)
				*(int16_t *)channel1 = (int16_t)r;
		}
		else if (Form == OUT_INT16_IN32)
		{
			// The whole container: 16 valid bits sign-extended.
			*(int32_t *)channel0 = (int16_t)l;
			if (!mono)
				*(int32_t *)channel1 = (int16_t)r;
		}
		else if (Form == OUT_INT24_IN32)
		{
			// The low 24 bits of the container, sign-extended.
			*(int32_t *)channel0 = (int32_t)(int16_t)l * 256;
			if (!mono)
				*(int32_t *)channel1 = (int32_t)(int16_t)r * 256;
		}
		else if (Form == OUT_INT24)
		{
			WriteInt24(channel0, l);
			if (!mono)
				WriteInt24(channel1, r);
		}
		else
		{
			*(uint32_t *)channel0 = (uint32_t)(int32_t)(int16_t)l << 16;
			if (!mono)
				*(uint32_t *)channel1 = (uint32_t)(int32_t)(int16_t)r << 16;
		}
	}
}

void WriteBlock(const void *cells, int32_t frames, uint8_t *channel0, uint8_t *channel1, int32_t stride)
{
	const SoundMixFormat &f = Sound.MixFormat;
	const int mono = f.nChannels == 1;
	switch (GetOutputForm(f))
	{
	case OUT_FLOAT:
		WriteOutput<OUT_FLOAT>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT16:
		WriteOutput<OUT_INT16>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT16_IN32:
		WriteOutput<OUT_INT16_IN32>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT24_IN32:
		WriteOutput<OUT_INT24_IN32>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT24:
		WriteOutput<OUT_INT24>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT32:
		WriteOutput<OUT_INT32>(cells, frames, channel0, channel1, stride, mono);
		break;
	default:
		break;
	}
}

// Mixes, limits and writes frames that fit in the work buffer.
void MixPiece(uint8_t *channel0, uint8_t *channel1, int32_t stride, int32_t frames)
{
	SoundMixState &m = Sound.Mix;
	memset(m.mixWork, 0, (size_t)frames * 8);
	// Buffers add to the cells in list order (float sums depend on it): a
	// group is mixed before a buffer that cannot join it.
	Group group;
	group.count = 0;
	PtrListNode *node = Sound.MixingHead.Next;
	while (node != NULL && node != &Sound.MixingTail)
	{
		PtrListNode *next = node->Next;
		Voice &voice = group.voices[group.count];
		if (PrepareVoice((SoundBufferRecord *)node->Data, frames, m.mixFloat, &voice))
		{
			if (Groupable(voice))
			{
				if (++group.count == GroupSize)
					MixGroup(group, m.mixWork, frames);
			}
			else
			{
				Voice alone = voice;
				MixGroup(group, m.mixWork, frames);
				MixVoice(alone, m.mixWork, frames);
			}
		}
		node = next;
	}
	MixGroup(group, m.mixWork, frames);
	if (m.mixFloat)
		Limit<float>((float *)m.mixWork, frames, -1.0f, 1.0f);
	else
		Limit<int32_t>((int32_t *)m.mixWork, frames, -32768, 32767);
	WriteBlock(m.mixWork, frames, channel0, channel1, stride);
	m.mixedFrameCount += (uint64_t)frames;
}

} // namespace

int SoundMix_MixBlock(void *channel0, void *channel1, int32_t stride, int32_t frames)
{
	if (!Sound.SoftwareMixing)
		return -1;
	if (frames <= 0)
		return 0;
	LockMixing();
	SoundMixState &m = Sound.Mix;
	if (m.mixWorkCapacity < frames && (uint64_t)frames * 8 <= 0x7FFFFFFF)
	{
		// A failed growth keeps the old buffer; the block is then mixed in
		// pieces of what it holds.
		void *grown = Mem_Reallocate(m.mixWork, (uint32_t)frames * 8, __FILE__, __LINE__);
		if (grown != NULL)
		{
			m.mixWork = grown;
			m.mixWorkCapacity = frames;
		}
	}
	int result = 0;
	uint8_t *out0 = (uint8_t *)channel0, *out1 = (uint8_t *)channel1;
	if (m.mixWork == NULL || m.mixWorkCapacity <= 0)
	{
		// Without any work buffer the block is silence.
		static const int32_t Silence[2 * 64] = {};
		for (int32_t done = 0; done < frames; done += 64)
		{
			int32_t n = frames - done < 64 ? frames - done : 64;
			WriteBlock(Silence, n, out0 + (intptr_t)done * stride, out1 + (intptr_t)done * stride, stride);
		}
		result = -1;
	}
	else
	{
		for (int32_t done = 0; done < frames;)
		{
			int32_t n = frames - done < m.mixWorkCapacity ? frames - done : m.mixWorkCapacity;
			MixPiece(out0 + (intptr_t)done * stride, out1 + (intptr_t)done * stride, stride, n);
			done += n;
		}
	}
	UnlockMixing();
	return result;
}

int SoundMix_IsFormatWritable(const SoundMixFormat *format)
{
	if (format->nChannels == 0 || format->nSamplesPerSec == 0 || GetOutputForm(*format) == OUT_NONE)
		return 0;
	// Channel 0, and channel 1 unless mono, inside each frame.
	uint32_t written = (format->nChannels == 1 ? 1u : 2u) * (format->wBitsPerSample / 8u);
	return written <= format->nBlockAlign;
}

int Sound_AllocMixWork(int isFloat, int32_t frames)
{
	void *work = frames > 0 && (uint64_t)frames * 8 <= 0x7FFFFFFF
	                 ? Mem_AllocZero((uint32_t)frames * 8, __FILE__, __LINE__)
	                 : NULL;
	if (work == NULL)
	{
		Log_AddTextUtf16(L"自前ミキシング処理用のメモリの確保に失敗しました\n");
		return -1;
	}
	LockMixing();
	Mem_Free(Sound.Mix.mixWork);
	Sound.Mix.mixWork = work;
	Sound.Mix.mixWorkCapacity = frames;
	Sound.Mix.mixFloat = isFloat ? 1 : 0;
	UnlockMixing();
	return 0;
}

int Sound_ReleaseMixer(void)
{
	Mem_Free(Sound.Mix.mixWork);
	Sound.Mix.mixWork = NULL;
	Sound.Mix.mixWorkCapacity = 0;
	Thread_DeleteCriticalSection(&Sound.MixingLock);
	return 0;
}
