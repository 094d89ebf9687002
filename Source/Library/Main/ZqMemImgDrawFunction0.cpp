// ZqMemImgDrawFunction0.cpp
// The unscaled blit: per pixel, or by the source's run table when it is
// drawn whole with transparency.

#include "ZqMemImgDrawFunction0.h"

#include "ZqGraphics.h"
#include "ZqMemImgBlend.h"

#include <limits.h>

namespace
{

// x + size, held inside the int range.
LONG EndOf(int start, int size)
{
	int64_t end = (int64_t)start + size;
	return (LONG)(end > INT_MAX ? INT_MAX : end);
}

} // namespace

int MemImg_DrawImage(MEMIMG *dest, const MEMIMG *source, int x, int y, int transFlag, const MEMIMG *blendImage)
{
	MemImgBlendPlan plan;
	int prepared = MemImg_PrepareImageDraw(&plan, dest, source, transFlag, blendImage);
	if (prepared != 0)
		return prepared < 0 ? -1 : 0;

	// The clip rectangle, kept inside the destination as well.
	RECT bounds = {0, 0, dest->Width, dest->Height};
	RECT clip = MemImgClipRect;
	Draw_ClipRectToBounds(&clip, &bounds);
	RECT area = {x, y, EndOf(x, source->Width), EndOf(y, source->Height)};
	Draw_ClipRectToBounds(&area, &clip);
	int w = area.right - area.left, h = area.bottom - area.top;
	if (w <= 0 || h <= 0)
		return 0;

	const MemImgBase *sb = source->Base;
	int srcPitch = sb->Pitch, dstPitch = dest->Base->Pitch;
	int column = area.left - x, row = area.top - y;
	const uint8_t *src = source->Pixels + (intptr_t)column * plan.SourceBytes + (intptr_t)row * srcPitch;
	uint8_t *dst = dest->Pixels + (intptr_t)area.left * plan.DestBytes + (intptr_t)area.top * dstPitch;
	const uint8_t *blend = NULL;
	int blendPitch = 0;
	if (blendImage != NULL)
	{
		blendPitch = blendImage->Base->Pitch;
		blend = blendImage->Pixels + column + (intptr_t)row * blendPitch;
	}

	// The run table describes the whole body, so it serves only a head that
	// is the whole body, drawn unclipped.
	bool whole = source->Pixels == sb->Pixels && source->Width == sb->Width && source->Height == sb->Height;
	if (transFlag != 0 && sb->UseTransColor && sb->RunTableValid && sb->RunTable != NULL && whole &&
		w == source->Width && h == source->Height)
	{
		const MemImgRunCode *codes = sb->RunTable;
		for (int i = 0; i < h; i++)
		{
			plan.RunRow(dst, src, blend, w, &codes, &plan.State);
			src += srcPitch;
			dst += dstPitch;
			if (blend != NULL)
				blend += blendPitch;
		}
		return 0;
	}
	for (int i = 0; i < h; i++)
	{
		plan.Row(dst, src, blend, w, &plan.State);
		src += srcPitch;
		dst += dstPitch;
		if (blend != NULL)
			blend += blendPitch;
	}
	return 0;
}
