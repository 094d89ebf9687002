// ZqImageFilterAlpha.cpp
// Straight to premultiplied alpha and back, and Y plus UV planes to RGB.

#include "ZqImageFilterHardware.h"
#include "ZqImageFilterPixel.h"

namespace
{

struct PremultiplyPixel
{
	void operator()(uint32_t p, uint32_t *d) const
	{
		uint32_t a = p >> 24;
		*d = Filter_PackPixel((((p >> 16) & 0xFF) * a) >> 8, (((p >> 8) & 0xFF) * a) >> 8, ((p & 0xFF) * a) >> 8,
		                      (int)a);
	}
};

struct InterpolatePixel
{
	void operator()(uint32_t p, uint32_t *d) const
	{
		*d = Filter_UnpmPixel(p);
	}
};

// A 17.15 fixed-point channel as a byte.
inline uint32_t ClampFixed15(int32_t v)
{
	return v < 0 ? 0 : v > (255 << 15) ? 255 : (uint32_t)(v >> 15);
}

// Full-range BT.601: 1.772, 0.344, 0.714 and 1.402 times 32768.
inline uint32_t YuvPixel(int y, int u, int v, uint32_t alpha)
{
	int32_t luma = y << 15;
	u -= 128;
	v -= 128;
	return alpha << 24 | ClampFixed15(luma + 45940 * v) << 16 | ClampFixed15(luma - 11272 * u - 23396 * v) << 8 |
	       ClampFixed15(luma + 58064 * u);
}

// One Y/UV conversion: the Y bytes are the source work image's blue bytes,
// U and V a UV pixel's blue and green bytes. A UV pixel serves a block of
// 2^ShiftX x 2^ShiftY Y pixels; a block cut by the picture's edge takes
// the UV pixel of its whole part.
struct YuvJob
{
	const FilterContext *Context;
	const BaseImageRecord *Uv;
	int Width, Height;      // the converted area
	int OriginX, OriginY;   // its place in the Y graph
	int ShiftX, ShiftY;
	int AlphaOffsetY;       // right-half alpha: the alpha picture's Y and UV columns
	int AlphaOffsetUv;
};

template <bool RightAlpha> void ConvertYuv(const YuvJob &job)
{
	const int uvLastX = job.Uv->Width - 1, uvLastY = job.Uv->Height - 1;
	for (int y = 0; y < job.Height; y++)
	{
		int uvY = (job.OriginY + y) >> job.ShiftY;
		const uint8_t *uvRow = Filter_Row(job.Uv, uvY < uvLastY ? uvY : uvLastY);
		const uint8_t *yRow = Filter_Row(&job.Context->srcImage, y);
		uint32_t *out = (uint32_t *)Filter_Row(&job.Context->destImage, y);
		for (int x = 0; x < job.Width; x++)
		{
			int uvX = (job.OriginX + x) >> job.ShiftX;
			const uint8_t *uv = uvRow + (intptr_t)(uvX < uvLastX ? uvX : uvLastX) * 4;
			uint32_t alpha = 255;
			if (RightAlpha)
			{
				int alphaX = (uvX < uvLastX ? uvX : uvLastX) + job.AlphaOffsetUv;
				const uint8_t *uvAlpha = uvRow + (intptr_t)(alphaX < uvLastX ? alphaX : uvLastX) * 4;
				alpha = ClampFixed15((yRow[(x + job.AlphaOffsetY) * 4] << 15) + 45940 * (uvAlpha[1] - 128));
			}
			out[x] = YuvPixel(yRow[x * 4], uv[0], uv[1], alpha);
		}
	}
}

// log2 of the block that a UV axis of uvSize serves on a Y axis of ySize.
int BlockShift(int uvSize, int ySize)
{
	return uvSize == ySize ? 0 : uvSize == ySize / 2 ? 1 : 2;
}

} // namespace

int Filter_PremultipliedAlpha(FilterContext *context)
{
	if (Filter_UseHardware())
		return Filter_HardwarePremultipliedAlpha(context);
	return Filter_MapPixels(context, 1, PremultiplyPixel());
}

int Filter_InterpolatedAlpha(FilterContext *context)
{
	if (Filter_UseHardware())
		return Filter_HardwareInterpolatedAlpha(context);
	return Filter_MapPixels(context, 1, InterpolatePixel());
}

int Filter_YuvToRgb(FilterContext *context, int32_t uvGraph)
{
	if (Filter_UseHardware())
		return Filter_HardwareYuvToRgb(context, uvGraph);
	FilterContext &c = *context;
	bool rightAlpha = !c.blendMode && (c.type == ZQ_FILTER_Y2UV2TORGB_RRA || c.type == ZQ_FILTER_Y2UV1TORGB_RRA);
	int yWidth, yHeight;
	if (GetGraphExtent(c.passSource, &yWidth, &yHeight) < 0)
		return -1;
	// With the alpha in the right half only the whole left half converts,
	// and the work images hold both halves.
	RECT whole = {0, 0, yWidth, yHeight};
	if (rightAlpha && (c.srcX1 != 0 || c.srcY1 != 0 || c.srcX2 != yWidth / 2 || c.srcY2 != yHeight))
		return -1;
	if (Filter_PrepareWorkImages(&c, 1, -1, -1, rightAlpha ? &whole : NULL) < 0)
		return -1;
	BaseImageRecord uv;
	if (Filter_ReadImageRect(uvGraph, &uv, NULL) < 0)
	{
		Filter_ReleaseWorkImages(&c);
		return -1;
	}
	YuvJob job = {&c, &uv, c.srcX2 - c.srcX1, c.srcY2 - c.srcY1, c.srcX1, c.srcY1,
	              BlockShift(uv.Width, yWidth), BlockShift(uv.Height, yHeight), yWidth / 2, uv.Width / 2};
	if (rightAlpha)
		ConvertYuv<true>(job);
	else
		ConvertYuv<false>(job);
	Image_Release(&uv);
	c.workWidth = job.Width;
	c.workHeight = job.Height;
	return Filter_WriteWorkImage(&c);
}
