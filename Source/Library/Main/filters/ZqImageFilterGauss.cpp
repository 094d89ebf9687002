// ZqImageFilterGauss.cpp
// The Gaussian blur and the down-scale: the kernel that both the software
// blur and the passes use, and the software forms.

#include "ZqImageFilterHardware.h"
#include "ZqImageFilterPixel.h"

#include "ZqMath.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// The last kernel: its blur parameter and size, and its n = size / 2
// weights, w[0] for the centre and w[1..n-1] for the taps on either side,
// which sum to 1 with both sides counted.
float KernelParam = -10000000.0f;
int KernelSize = 0;
float KernelWeights[16];

int KernelSizeOf(int pixelWidth)
{
	return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32;
}

void UpdateKernel(int size, float param)
{
	if (size == KernelSize && param - KernelParam <= 0.0002f && KernelParam - param <= 0.0002f)
		return;
	KernelParam = param;
	KernelSize = size;
	float variance = param > 1e-10f ? param : 1e-10f;
	int n = size / 2;
	float total = 0.0f;
	memset(KernelWeights, 0, sizeof(KernelWeights));
	for (int j = 0; j < n; j++)
	{
		KernelWeights[j] = Math_ExpF(-0.5f * (float)(j * j) / variance);
		total += j == 0 ? KernelWeights[j] : 2.0f * KernelWeights[j];
	}
	for (int j = 0; j < n; j++)
		KernelWeights[j] /= total;
}

// The blur works on two colour bytes at once in the 32-bit lanes of a
// 64-bit word: blue and red in Lo, green and alpha in Hi. Every lane stays
// below 2^32 (a tap sum is at most 4 x 255, its weight at most 2^15), so
// the lanes never carry into each other.
struct LanePair
{
	uint64_t Lo;
	uint64_t Hi;
};

inline LanePair Spread(uint32_t p)
{
	return LanePair{(p & 0xFF) | (uint64_t)(p & 0xFF0000) << 16, ((p >> 8) & 0xFF) | (uint64_t)(p >> 24) << 32};
}

inline LanePair Add(LanePair a, LanePair b)
{
	return LanePair{a.Lo + b.Lo, a.Hi + b.Hi};
}

// (taps >> 1) + centre x W[0], then >> 16, per lane: bytes 0 and 4.
inline uint64_t FinishLanes(uint64_t taps, uint64_t centre, uint64_t w0)
{
	const uint64_t noCarry = 0x7FFFFFFF7FFFFFFFull;
	return ((((taps >> 1) & noCarry) + centre * w0) >> 16) & 0x000000FF000000FFull;
}

inline uint32_t Gather(uint64_t lo, uint64_t hi)
{
	return (uint32_t)(lo & 0xFF) | (uint32_t)(hi & 0xFF) << 8 | (uint32_t)(lo >> 32) << 16 | (uint32_t)(hi >> 32) << 24;
}

// One line of count pixels blurred into out, whose pixels lie outStride
// apart. With N weights, tap k (1..N-1) sums the four pixels at distances
// 2k - 1 and 2k on both sides, so the kernel reaches 2N - 2 pixels each
// way; pixels before the line's first read the first, past its last the
// last. spread and pairs hold count + 4N - 4 entries.
template <int N>
void BlurLine(const uint32_t *in, int count, uint32_t *out, intptr_t outStride, const uint32_t *weights,
              LanePair *spread, LanePair *pairs)
{
	const int reach = 2 * N - 2;
	const int padded = count + 2 * reach;
	for (int i = 0; i < padded; i++)
	{
		int at = i - reach;
		spread[i] = Spread(in[at < 0 ? 0 : at >= count ? count - 1 : at]);
	}
	// pairs[j] = spread[j] + spread[j + 1]: tap k of pixel X (padded) is
	// pairs[X - 2k] + pairs[X + 2k - 1].
	for (int i = 0; i + 1 < padded; i++)
		pairs[i] = Add(spread[i], spread[i + 1]);
	const uint64_t w0 = weights[0];
	for (int x = 0; x < count; x++)
	{
		const int centre = x + reach;
		uint64_t lo = 0, hi = 0;
		for (int k = 1; k < N; k++)
		{
			LanePair s = Add(pairs[centre - 2 * k], pairs[centre + 2 * k - 1]);
			lo += weights[k] * s.Lo;
			hi += weights[k] * s.Hi;
		}
		out[x * outStride] = Gather(FinishLanes(lo, spread[centre].Lo, w0), FinishLanes(hi, spread[centre].Hi, w0));
	}
}

typedef void (*BlurLineFunction)(const uint32_t *, int, uint32_t *, intptr_t, const uint32_t *, LanePair *,
                                 LanePair *);

// Every row of source blurred into a column of dest (dest is source
// turned: its width is source's height).
void BlurRowsTurned(BlurLineFunction blur, const BaseImageRecord *source, BaseImageRecord *dest,
                    const uint32_t *weights, LanePair *spread, LanePair *pairs)
{
	intptr_t stride = dest->Pitch / 4;
	for (int y = 0; y < source->Height; y++)
		blur((const uint32_t *)Filter_Row(source, y), source->Width, (uint32_t *)dest->Pixels + y, stride, weights,
		     spread, pairs);
}

// The software blur: rows into a turned intermediate image, then its rows
// (the columns) into the destination, turned back.
int BlurSoftware(FilterContext *c, int size, float param)
{
	int n = size / 2;
	uint32_t weights[16];
	for (int j = 0; j < n; j++)
		weights[j] = (uint32_t)(int32_t)(KernelWeights[j] * 65536.0f);
	if (Filter_PrepareWorkImages(c, 1, -1, -1, NULL) < 0)
		return -1;
	int width = c->workWidth, height = c->workHeight;
	if (param < 0.0000001f)
	{
		for (int y = 0; y < height; y++)
			memcpy(Filter_Row(&c->destImage, y), Filter_Row(&c->srcImage, y), (size_t)width * 4);
		return Filter_WriteWorkImage(c);
	}
	BaseImageRecord turned;
	memset(&turned, 0, sizeof(turned));
	int longest = width > height ? width : height;
	uint32_t scratchBytes = 0;
	LanePair *lines = Filter_GaussScratchBytes(longest, n, &scratchBytes) == 0
	                      ? (LanePair *)Mem_Allocate(scratchBytes, __FILE__, __LINE__)
	                      : NULL;
	if (lines == NULL || Image_CreateArgb8(height, width, &turned) < 0)
	{
		Mem_Free(lines);
		if (turned.Pixels != NULL)
			Image_Release(&turned);
		Filter_ReleaseWorkImages(c);
		return -1;
	}
	BlurLineFunction blur = n == 4 ? BlurLine<4> : n == 8 ? BlurLine<8> : BlurLine<16>;
	LanePair *pairs = lines + longest + 4 * n;
	BlurRowsTurned(blur, &c->srcImage, &turned, weights, lines, pairs);
	BlurRowsTurned(blur, &turned, &c->destImage, weights, lines, pairs);
	Mem_Free(lines);
	Image_Release(&turned);
	return Filter_WriteWorkImage(c);
}

// The sum of each byte over a d x d block, shifted right by log2(d * d).
template <int D, int Shift> void DownScaleBlocks(FilterContext *c)
{
	for (int y = 0; y < c->workHeight; y++)
	{
		uint32_t *out = (uint32_t *)Filter_Row(&c->destImage, y);
		for (int x = 0; x < c->workWidth; x++)
		{
			uint32_t sum[4] = {0, 0, 0, 0};
			for (int row = 0; row < D; row++)
			{
				const uint8_t *in = Filter_Row(&c->srcImage, y * D + row) + (intptr_t)x * D * 4;
				for (int i = 0; i < D * 4; i++)
					sum[i & 3] += in[i];
			}
			out[x] = Filter_PackPixel(sum[2] >> Shift, sum[1] >> Shift, sum[0] >> Shift, sum[3] >> Shift);
		}
	}
}

} // namespace

int Filter_GaussScratchBytes(int longest, int taps, uint32_t *bytes)
{
	// Two buffers of a line with the kernel's reach on either side.
	uint64_t pixels = (uint64_t)(longest > 0 ? longest : 0) + 4 * (uint64_t)(taps > 0 ? taps : 0);
	uint64_t total = 2 * pixels * sizeof(LanePair);
	*bytes = 0;
	if (total > 0xFFFFFFFFu)
		return -1;
	*bytes = (uint32_t)total;
	return 0;
}

int Filter_Gauss(FilterContext *context, int pixelWidth, float param)
{
	int size = KernelSizeOf(pixelWidth);
	UpdateKernel(size, param);
	if (Filter_UseHardware())
		return Filter_HardwareGauss(context, pixelWidth, param, KernelWeights);
	return BlurSoftware(context, size, param);
}

int Filter_DownScale(FilterContext *context, int divisor)
{
	if (Filter_UseHardware())
		return Filter_HardwareDownScale(context, divisor);
	int width = (context->srcX2 - context->srcX1) / divisor, height = (context->srcY2 - context->srcY1) / divisor;
	if (width <= 0 || height <= 0)
		return 0;
	if (Filter_PrepareWorkImages(context, 1, width, height, NULL) < 0)
		return -1;
	switch (divisor)
	{
	case 2:
		DownScaleBlocks<2, 2>(context);
		break;
	case 4:
		DownScaleBlocks<4, 4>(context);
		break;
	case 8:
		DownScaleBlocks<8, 6>(context);
		break;
	default:
		DownScaleBlocks<1, 0>(context);
		break;
	}
	return Filter_WriteWorkImage(context);
}
