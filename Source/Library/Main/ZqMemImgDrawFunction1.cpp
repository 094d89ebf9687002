// ZqMemImgDrawFunction1.cpp
// The scaled and mirrored blit. Each destination row gathers the source
// pixels it shows into a run of consecutive pixels and hands it to the row
// function of the draw's variant, the one the unscaled blit runs too.

#include "ZqMemImgDrawFunction1.h"

#include "ZqGraphics.h"
#include "ZqMemImgBlend.h"
#include "ZqMemImgDrawFunction0.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZQ_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace
{

// Destination columns handled at once; the column table and the gathered
// pixels of one chunk live on the stack.
const int CHUNK = 1024;

// The 16.16 walk over source pixels: index is the source pixel under the
// current destination pixel, floor(offset * 65536 / step) for the offset
// from the rectangle's edge.
struct Stepper
{
	int64_t Step;
	int64_t Counter;
	int64_t Index;
	int64_t Last; // the source's last pixel: the index never passes it
};

void StartStepper(Stepper *s, int64_t step, int64_t cut, int64_t sourceSize)
{
	s->Step = step;
	s->Index = cut * 65536 / step;
	s->Counter = step - cut * 65536 % step;
	s->Last = sourceSize - 1;
}

void Advance(Stepper *s)
{
	s->Counter -= 65536;
	while (s->Counter <= 0)
	{
		s->Counter += s->Step;
		s->Index++;
	}
}

int64_t SourceIndex(const Stepper *s, bool mirrored)
{
	int64_t i = s->Index < s->Last ? s->Index : s->Last;
	return mirrored ? s->Last - i : i;
}

// The source pixels (and blend-image bytes) under one chunk of a row.
void Gather(uint8_t *out, const uint8_t *row, const int32_t *columns, int count, int bytes)
{
	switch (bytes)
	{
	case 1:
		for (int i = 0; i < count; i++)
			out[i] = row[columns[i]];
		break;
	case 2:
		for (int i = 0; i < count; i++)
			((uint16_t *)out)[i] = ((const uint16_t *)row)[columns[i]];
		break;
	default:
		for (int i = 0; i < count; i++)
			((uint32_t *)out)[i] = ((const uint32_t *)row)[columns[i]];
		break;
	}
}

// The gather of a chunk by byte shuffles: each group of 16 bytes of the
// destination row takes its pixels from one 16-byte load of the source row,
// which holds them all whenever the group shows no more source pixels than
// fit in 16 bytes (any enlargement). Groups that do not fit keep Start -1.
struct ShuffleGroup
{
	int32_t Start;      // byte offset of the load in the source row, or -1
	uint8_t Control[16]; // source byte of each destination byte, from Start
};

const int GROUPS = CHUNK * 4 / 16;

bool UseShuffles(void)
{
#if defined(ZQ_X86_VECTORS)
	static const bool ssse3 = [] {
		__builtin_cpu_init();
		return __builtin_cpu_supports("ssse3") != 0;
	}();
	return ssse3 && MemImg_GetUseVectorUnits() != 0;
#else
	return false;
#endif
}

// The groups of count destination pixels over a source row of rowBytes.
// 0 when no group can shuffle.
int PlanShuffles(ShuffleGroup *groups, const int32_t *columns, int count, int bytes, int rowBytes)
{
	int perGroup = 16 / bytes, usable = 0;
	if (rowBytes < 16)
		return 0;
	for (int g = 0; g * perGroup < count; g++)
	{
		ShuffleGroup &group = groups[g];
		group.Start = -1;
		if ((g + 1) * perGroup > count)
			break;
		const int32_t *c = columns + g * perGroup;
		int32_t low = c[0], high = c[0];
		for (int i = 1; i < perGroup; i++)
		{
			low = c[i] < low ? c[i] : low;
			high = c[i] > high ? c[i] : high;
		}
		if ((high - low + 1) * bytes > 16)
			continue;
		int32_t start = low * bytes < rowBytes - 16 ? low * bytes : rowBytes - 16;
		for (int i = 0; i < perGroup; i++)
			for (int b = 0; b < bytes; b++)
				group.Control[i * bytes + b] = (uint8_t)(c[i] * bytes - start + b);
		group.Start = start;
		usable++;
	}
	return usable;
}

#if defined(ZQ_X86_VECTORS)
__attribute__((target("ssse3"))) void GatherShuffled(uint8_t *out, const uint8_t *row, const int32_t *columns,
	int count, int bytes, const ShuffleGroup *groups)
{
	int perGroup = 16 / bytes, g = 0;
	for (; (g + 1) * perGroup <= count; g++)
	{
		if (groups[g].Start < 0)
		{
			Gather(out + g * 16, row, columns + g * perGroup, perGroup, bytes);
			continue;
		}
		__m128i v = _mm_loadu_si128((const __m128i *)(row + groups[g].Start));
		__m128i control = _mm_loadu_si128((const __m128i *)groups[g].Control);
		_mm_storeu_si128((__m128i *)(out + g * 16), _mm_shuffle_epi8(v, control));
	}
	Gather(out + g * 16, row, columns + g * perGroup, count - g * perGroup, bytes);
}
#endif

// The source pixels under one chunk of a row, by shuffles where planned.
void GatherRow(uint8_t *out, const uint8_t *row, const int32_t *columns, int count, int bytes,
	const ShuffleGroup *groups)
{
#if defined(ZQ_X86_VECTORS)
	if (groups != NULL)
	{
		GatherShuffled(out, row, columns, count, bytes, groups);
		return;
	}
#endif
	(void)groups;
	Gather(out, row, columns, count, bytes);
}

} // namespace

int MemImg_DrawScaled(MEMIMG *dest, const MEMIMG *source, const RECT *rect, int transFlag, const MEMIMG *blendImage)
{
	if (rect == NULL || !MemImg_IsValid(source))
		return -1;
	if (!source->Base->UseTransColor)
		transFlag = 0;
	bool mirrorX = rect->left > rect->right, mirrorY = rect->top > rect->bottom;
	int64_t left = mirrorX ? rect->right : rect->left, right = mirrorX ? rect->left : rect->right;
	int64_t top = mirrorY ? rect->bottom : rect->top, bottom = mirrorY ? rect->top : rect->bottom;
	int64_t width = right - left, height = bottom - top;
	if (width == 0 || height == 0)
		return 0;
	if (width == source->Width && height == source->Height && !mirrorX && !mirrorY)
		return MemImg_DrawImage(dest, source, (int)left, (int)top, transFlag, blendImage);
	if (source->Width <= 0 || source->Height <= 0)
		return 0;

	MemImgBlendPlan plan;
	int prepared = MemImg_PrepareImageDraw(&plan, dest, source, transFlag, blendImage);
	if (prepared != 0)
		return prepared < 0 ? -1 : 0;

	// Steps in 64 bits: sides and offsets of 32768 and more stay exact. A
	// shrink by more than 65536 times still moves on.
	int64_t stepX = (width << 16) / source->Width, stepY = (height << 16) / source->Height;
	if (stepX == 0)
		stepX = 1;
	if (stepY == 0)
		stepY = 1;

	RECT bounds = {0, 0, dest->Width, dest->Height};
	RECT clip = MemImgClipRect;
	Draw_ClipRectToBounds(&clip, &bounds);
	int64_t clipLeft = left < clip.left ? clip.left : left > clip.right ? clip.right : left;
	int64_t clipRight = right > clip.right ? clip.right : right < clip.left ? clip.left : right;
	int64_t clipTop = top < clip.top ? clip.top : top > clip.bottom ? clip.bottom : top;
	int64_t clipBottom = bottom > clip.bottom ? clip.bottom : bottom < clip.top ? clip.top : bottom;
	if (clipRight <= clipLeft || clipBottom <= clipTop)
		return 0;

	const MemImgBase *sb = source->Base;
	int dstPitch = dest->Base->Pitch;
	int32_t columns[CHUNK];
	uint32_t pixels[CHUNK];
	uint8_t blendBytes[CHUNK];
	ShuffleGroup groups[GROUPS];
	bool shuffles = UseShuffles();
	Stepper cx;
	StartStepper(&cx, stepX, clipLeft - left, source->Width);
	for (int64_t chunkLeft = clipLeft; chunkLeft < clipRight; chunkLeft += CHUNK)
	{
		int count = (int)(clipRight - chunkLeft < CHUNK ? clipRight - chunkLeft : CHUNK);
		for (int i = 0; i < count; i++)
		{
			columns[i] = (int32_t)SourceIndex(&cx, mirrorX);
			Advance(&cx);
		}
		const ShuffleGroup *plan16 = NULL;
		if (shuffles && PlanShuffles(groups, columns, count, plan.SourceBytes, source->Width * plan.SourceBytes) > 0)
			plan16 = groups;
		uint8_t *dst = dest->Pixels + (intptr_t)chunkLeft * plan.DestBytes + (intptr_t)clipTop * dstPitch;
		const uint8_t *previous = NULL;
		int64_t previousRow = -1;
		Stepper cy;
		StartStepper(&cy, stepY, clipTop - top, source->Height);
		for (int64_t y = clipTop; y < clipBottom; y++, dst += dstPitch, Advance(&cy))
		{
			int64_t row = SourceIndex(&cy, mirrorY);
			// A row whose pixels depend on the source alone repeats the
			// destination row above when both show the same source row.
			if (plan.ResultIsCopy && row == previousRow)
			{
				memcpy(dst, previous, (size_t)count * plan.DestBytes);
				continue;
			}
			const uint8_t *sourceRow = source->Pixels + (intptr_t)row * sb->Pitch;
			if (plan.PlainCopy)
				GatherRow(dst, sourceRow, columns, count, plan.SourceBytes, plan16);
			else
			{
				GatherRow((uint8_t *)pixels, sourceRow, columns, count, plan.SourceBytes, plan16);
				if (blendImage != NULL)
					Gather(blendBytes, blendImage->Pixels + (intptr_t)row * blendImage->Base->Pitch, columns, count,
						1);
				plan.Row(dst, (const uint8_t *)pixels, blendImage != NULL ? blendBytes : NULL, count, &plan.State);
			}
			previous = dst;
			previousRow = row;
		}
	}
	return 0;
}
