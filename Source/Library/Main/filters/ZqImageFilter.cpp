// ZqImageFilter.cpp
// The image filter front end: the argument lists of the types, the entry
// points and the worker that checks and clips the rectangles, converts the
// arguments and runs the passes.

#include "ZqImageFilter.h"

#include "ZqImageFilterHardware.h"
#include "ZqImageFilterPixel.h"

#include <string.h>

namespace
{

// Filter mode, by FilterType. Colour codes and handles are ints.
const char *const FilterArgKinds[ZQ_FILTER_TYPE_COUNT] = {
	"ii",       // Mono: Cb, Cr (-255..255)
	"ii",       // Gauss: pixel width, blur parameter (hundredths of the variance)
	"i",        // DownScale: divisor
	"iiiii",    // BrightClip: compare, threshold, fill flag, fill colour code, fill alpha
	"ii",       // BrightnessScale: minimum, maximum
	"iiii",     // Hsb: kind, hue in degrees, saturation, bright
	"",         // Invert
	"iiiii",    // Level: minimum, maximum, gamma in hundredths, output minimum, output maximum
	"iiiii",    // TwoColor: threshold, low colour code, low alpha, high colour code, high alpha
	"ii",       // GradientMap: gradient graph, reverse flag
	"iiiiiiii", // Replacement: R, G, B, A to replace, R, G, B, A to put in
	"",         // PremultipliedAlpha
	"",         // InterpolatedAlpha
	"",         // Y2uv2ToRgb
	"i",        // Y2uv1ToRgb: UV graph
	"",         // Y2uv2ToRgbRra
	"i",        // Y2uv1ToRgbRra: UV graph
	"ii",       // Bicubic: output width, height
	"ii",       // Lanczos3: output width, height
	"iddddid",  // Ssao: depth graph, kernel radius, minimum and maximum distance, strength, colour code, power
	"dddddddd", // FloatColorScale
	"iiiii",    // BrightClipPma
	"ii",       // BrightnessScalePma
	"iiii",     // HsbPma
	"",         // InvertPma
	"iiiii",    // LevelPma
	"iiiii",    // TwoColorPma
	"ii",       // GradientMapPma
	"iiiiiiii", // ReplacementPma
};

// Blend mode: only the channel mix takes arguments, its four selectors.
const char *const RgbaMixArgKinds = "iiii";

int ArgInt(const FilterArgList *args, int index)
{
	return args->Items[index].Int;
}

float ArgFloat(const FilterArgList *args, int index)
{
	return (float)args->Items[index].Real;
}

// An int argument times 100 / 255.
float ArgPercentOf255(const FilterArgList *args, int index)
{
	return (float)ArgInt(args, index) * 100.0f / 255.0f;
}

// A colour code and an alpha argument as a float colour.
void ArgFloatColor(const FilterArgList *args, int index, FloatColor *color)
{
	int red, green, blue;
	Color_DecodeScreenColor((uint32_t)ArgInt(args, index), &red, &green, &blue);
	Color_MakeFloatRgba(color, (float)red / 255.0f, (float)green / 255.0f, (float)blue / 255.0f,
	                    (float)ArgInt(args, index + 1) / 255.0f);
}

// Four int arguments R, G, B, A as 0xAARRGGBB of their low bytes.
uint32_t ArgPixel(const FilterArgList *args, int index)
{
	return Filter_PackPixel(ArgInt(args, index) & 0xFF, ArgInt(args, index + 1) & 0xFF,
	                        ArgInt(args, index + 2) & 0xFF, ArgInt(args, index + 3) & 0xFF);
}

bool ArgsMatch(const char *kinds, const FilterArgList *args)
{
	if (args == NULL || (int)strlen(kinds) != args->Count)
		return false;
	for (int i = 0; i < args->Count; i++)
		if (args->Items[i].Kind != (kinds[i] == 'd' ? ZQ_FILTERARG_DOUBLE : ZQ_FILTERARG_INT))
			return false;
	return true;
}

// The filter mode's arguments of the type into params.
void ReadFilterParams(int type, const FilterArgList *args, FilterParams *params)
{
	switch (type)
	{
	case ZQ_FILTER_MONO:
		params->monoCb = ArgPercentOf255(args, 0);
		params->monoCr = ArgPercentOf255(args, 1);
		break;
	case ZQ_FILTER_GAUSS:
		params->gaussPixelWidth = ArgInt(args, 0);
		params->gaussParam = (float)ArgInt(args, 1) / 100.0f;
		break;
	case ZQ_FILTER_BRIGHTCLIP:
	case ZQ_FILTER_BRIGHTCLIP_PMA:
		params->brightClipCompare = ArgInt(args, 0);
		params->brightClipThreshold = (float)ArgInt(args, 1);
		params->brightClipFillUse = ArgInt(args, 2);
		if (params->brightClipFillUse != 0)
			ArgFloatColor(args, 3, &params->brightClipFillColor);
		break;
	case ZQ_FILTER_BRIGHTNESSSCALE:
	case ZQ_FILTER_BRIGHTNESSSCALE_PMA:
		params->brightScaleMin = ArgInt(args, 0);
		params->brightScaleMax = ArgInt(args, 1);
		break;
	case ZQ_FILTER_HSB:
	case ZQ_FILTER_HSB_PMA:
		params->hsbKind = ArgInt(args, 0);
		params->hsbHue = (float)ArgInt(args, 1);
		params->hsbSaturation = ArgPercentOf255(args, 2);
		params->hsbBright = ArgPercentOf255(args, 3);
		break;
	case ZQ_FILTER_LEVEL:
	case ZQ_FILTER_LEVEL_PMA:
		params->levelMin = (float)ArgInt(args, 0);
		params->levelMax = (float)ArgInt(args, 1);
		params->levelGamma = (float)ArgInt(args, 2) / 100.0f;
		params->levelAfterMin = (float)ArgInt(args, 3);
		params->levelAfterMax = (float)ArgInt(args, 4);
		break;
	case ZQ_FILTER_TWOCOLOR:
	case ZQ_FILTER_TWOCOLOR_PMA:
		params->twoColorThreshold = (float)ArgInt(args, 0);
		ArgFloatColor(args, 1, &params->twoColorLow);
		ArgFloatColor(args, 3, &params->twoColorHigh);
		break;
	case ZQ_FILTER_GRADIENTMAP:
	case ZQ_FILTER_GRADIENTMAP_PMA:
		params->gradientMapGraph = ArgInt(args, 0);
		params->gradientMapReverse = ArgInt(args, 1);
		break;
	case ZQ_FILTER_REPLACEMENT:
	case ZQ_FILTER_REPLACEMENT_PMA:
		params->replaceFrom = ArgPixel(args, 0);
		params->replaceTo = ArgPixel(args, 4);
		break;
	case ZQ_FILTER_Y2UV1TORGB:
	case ZQ_FILTER_Y2UV1TORGB_RRA:
		params->yuvUvGraph = ArgInt(args, 0);
		break;
	case ZQ_FILTER_Y2UV2TORGB:
	case ZQ_FILTER_Y2UV2TORGB_RRA:
		params->yuvUvGraph = -1;
		break;
	case ZQ_FILTER_BICUBIC:
	case ZQ_FILTER_LANCZOS3:
		params->resizeWidth = ArgInt(args, 0);
		params->resizeHeight = ArgInt(args, 1);
		break;
	case ZQ_FILTER_SSAO:
		params->ssaoGraph = ArgInt(args, 0);
		for (int i = 0; i < 4; i++)
			params->ssaoValues[i] = ArgFloat(args, 1 + i);
		params->ssaoMixColor = (uint32_t)ArgInt(args, 5);
		params->ssaoMixValue = ArgFloat(args, 6);
		params->ssaoGraph2 = params->ssaoGraph;
		break;
	case ZQ_FILTER_FLOATCOLORSCALE:
		for (int i = 0; i < 8; i++)
			params->floatColorValues[i] = ArgFloat(args, i);
		break;
	}
}

// A filter's source or destination: a graph or a shadow map, and for the
// destination -2; its size. -1 for anything else, a pending load that
// failed among them. A source graph showing a movie gets its frame brought
// up to date; a destination does not, since the movie's own frame upload
// writes into its graph through the filters.
int LookUpImage(int32_t handle, bool destination, GraphRecord **graph, int *width, int *height)
{
	*graph = NULL;
	if (destination && handle == ZQ_DRAWSCREEN_BACK)
		return Screen_GetMainSize(width, height);
	GraphRecord *record = Graph_RecordFromHandle(handle, 0);
	if (!destination && record != NULL && record->Orig != NULL && record->Orig->Movie != -1)
	{
		Movie_UpdateFrame(record->Orig->Movie, 0);
		record = Graph_RecordFromHandle(handle, 0);
	}
	if (record != NULL)
	{
		if (record->Orig == NULL)
			return -1;
		*graph = record;
		*width = record->Width;
		*height = record->Height;
		return 0;
	}
	const ShadowMapRecord *shadowMap = ShadowMap_RecordFromHandle(handle, 0);
	if (shadowMap == NULL)
		return -1;
	*width = shadowMap->Width;
	*height = shadowMap->Height;
	return 0;
}

// The UV graph of a Y/UV conversion: as wide as the Y graph, half or a
// quarter of it, and likewise high, each axis by itself.
bool UvSizeFits(int32_t uvGraph, int yWidth, int yHeight)
{
	int width, height;
	if (GetGraphExtent(uvGraph, &width, &height) < 0)
		return false;
	bool widthFits = width == yWidth || width == yWidth / 2 || width == yWidth / 4;
	bool heightFits = height == yHeight || height == yHeight / 2 || height == yHeight / 4;
	return widthFits && heightFits;
}

int DownScaleDivisor(int argument)
{
	return argument <= 1 ? 1 : argument == 2 ? 2 : argument <= 4 ? 4 : 8;
}

// The type's filter function for one pass.
int RunFilterFunction(FilterContext *c, const FilterParams *p)
{
	if (c->blendMode)
	{
		if (c->type == ZQ_BLENDFILTER_RGBAMIX || c->type == ZQ_BLENDFILTER_RGBAMIX_PMA)
			return Filter_RgbaMix(c, p->rgbaMixSelect[0], p->rgbaMixSelect[1], p->rgbaMixSelect[2],
			                      p->rgbaMixSelect[3], c->type == ZQ_BLENDFILTER_RGBAMIX_PMA);
		return Filter_Blend(c, c->type >= ZQ_BLENDFILTER_PMA_FIRST && c->type <= ZQ_BLENDFILTER_PMA_LAST);
	}
	int pma = c->type >= ZQ_FILTER_BRIGHTCLIP_PMA ? 1 : 0;
	switch (c->type)
	{
	case ZQ_FILTER_MONO:
		return Filter_Mono(c, p->monoCb, p->monoCr);
	case ZQ_FILTER_GAUSS:
		return Filter_Gauss(c, p->gaussPixelWidth, p->gaussParam);
	case ZQ_FILTER_DOWNSCALE:
		return Filter_DownScale(c, c->scaleDivisor);
	case ZQ_FILTER_BRIGHTCLIP:
	case ZQ_FILTER_BRIGHTCLIP_PMA:
		return Filter_BrightClip(c, p->brightClipCompare, p->brightClipThreshold, p->brightClipFillUse,
		                         p->brightClipFillUse != 0 ? &p->brightClipFillColor : NULL, pma);
	case ZQ_FILTER_BRIGHTNESSSCALE:
	case ZQ_FILTER_BRIGHTNESSSCALE_PMA:
		return Filter_BrightnessScale(c, p->brightScaleMin, p->brightScaleMax, pma);
	case ZQ_FILTER_HSB:
	case ZQ_FILTER_HSB_PMA:
		return Filter_Hsb(c, p->hsbKind, p->hsbHue, p->hsbSaturation, p->hsbBright, pma);
	case ZQ_FILTER_INVERT:
	case ZQ_FILTER_INVERT_PMA:
		return Filter_Invert(c, pma);
	case ZQ_FILTER_LEVEL:
	case ZQ_FILTER_LEVEL_PMA:
		return Filter_Level(c, p->levelMin, p->levelMax, p->levelGamma, p->levelAfterMin, p->levelAfterMax, pma);
	case ZQ_FILTER_TWOCOLOR:
	case ZQ_FILTER_TWOCOLOR_PMA:
		return Filter_TwoColor(c, p->twoColorThreshold, &p->twoColorLow, &p->twoColorHigh, pma);
	case ZQ_FILTER_GRADIENTMAP:
	case ZQ_FILTER_GRADIENTMAP_PMA:
		return Filter_GradientMap(c, p->gradientMapGraph, p->gradientMapReverse, pma);
	case ZQ_FILTER_REPLACEMENT:
	case ZQ_FILTER_REPLACEMENT_PMA:
		return Filter_Replacement(c, p->replaceFrom, p->replaceTo, pma);
	case ZQ_FILTER_PREMULTIPLIEDALPHA:
		return Filter_PremultipliedAlpha(c);
	case ZQ_FILTER_INTERPOLATEDALPHA:
		return Filter_InterpolatedAlpha(c);
	case ZQ_FILTER_Y2UV2TORGB:
	case ZQ_FILTER_Y2UV1TORGB:
	case ZQ_FILTER_Y2UV2TORGB_RRA:
	case ZQ_FILTER_Y2UV1TORGB_RRA:
		return Filter_YuvToRgb(c, p->yuvUvGraph);
	case ZQ_FILTER_BICUBIC:
		return Filter_Bicubic(c, p->resizeWidth, p->resizeHeight);
	case ZQ_FILTER_LANCZOS3:
		return Filter_Lanczos3(c, p->resizeWidth, p->resizeHeight);
	case ZQ_FILTER_SSAO:
		return Filter_Ssao(c, p->ssaoGraph, p->ssaoValues[0], p->ssaoValues[1], p->ssaoValues[2], p->ssaoValues[3],
		                   p->ssaoMixColor, p->ssaoMixValue, p->ssaoGraph2);
	case ZQ_FILTER_FLOATCOLORSCALE:
	{
		const float *v = p->floatColorValues;
		return Filter_FloatColorScale(c, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
	}
	}
	return -1;
}

// The rectangles of one call, clipped, with 64-bit room for whatever the
// caller passed.
struct Placement
{
	int64_t x1, y1, x2, y2;
	int64_t blendX1, blendY1, blendX2, blendY2;
	int64_t destX, destY;
	bool blendRectUse, blendRectScale;
	double scaleX, scaleY;

	int64_t ScaledX(int64_t n) const
	{
		return blendRectScale ? (int64_t)((double)n * scaleX) : n;
	}
	int64_t ScaledY(int64_t n) const
	{
		return blendRectScale ? (int64_t)((double)n * scaleY) : n;
	}
	// Moves the source's left edge right by n (n > 0), and with it the blend
	// placement; the destination position moves by moveDest.
	void CutLeft(int64_t n, int64_t moveDest)
	{
		x1 += n;
		destX += moveDest;
		if (blendRectUse)
			blendX1 += ScaledX(n);
	}
	void CutTop(int64_t n, int64_t moveDest)
	{
		y1 += n;
		destY += moveDest;
		if (blendRectUse)
			blendY1 += ScaledY(n);
	}
	// Source over its left or top edge, then destination position over its
	// left or top edge, then source over its right or bottom edge.
	void Clip(int64_t sourceWidth, int64_t sourceHeight)
	{
		if (x1 < 0)
			CutLeft(-x1, -x1);
		if (y1 < 0)
			CutTop(-y1, -y1);
		if (destX < 0)
			CutLeft(-destX, -destX);
		if (destY < 0)
			CutTop(-destY, -destY);
		if (x2 > sourceWidth)
		{
			if (blendRectUse)
				blendX2 -= ScaledX(x2 - sourceWidth);
			x2 = sourceWidth;
		}
		if (y2 > sourceHeight)
		{
			if (blendRectUse)
				blendY2 -= ScaledY(y2 - sourceHeight);
			y2 = sourceHeight;
		}
	}
};

} // namespace

// ---------------------------------------------------------------------------
// Arguments

const char *Filter_GetArgKinds(int blendMode, int type)
{
	if (blendMode)
	{
		if ((unsigned)type >= (unsigned)ZQ_BLENDFILTER_TYPE_COUNT)
			return NULL;
		return type == ZQ_BLENDFILTER_RGBAMIX || type == ZQ_BLENDFILTER_RGBAMIX_PMA ? RgbaMixArgKinds : "";
	}
	if ((unsigned)type >= (unsigned)ZQ_FILTER_TYPE_COUNT)
		return NULL;
	return FilterArgKinds[type];
}

int Filter_ReadArgs(int blendMode, int type, va_list args, FilterArgList *list)
{
	memset(list, 0, sizeof(*list));
	const char *kinds = Filter_GetArgKinds(blendMode, type);
	if (kinds == NULL)
		return -1;
	for (; kinds[list->Count] != '\0'; list->Count++)
	{
		FilterArg &arg = list->Items[list->Count];
		if (kinds[list->Count] == 'd')
		{
			arg.Kind = ZQ_FILTERARG_DOUBLE;
			arg.Real = va_arg(args, double);
		}
		else
		{
			arg.Kind = ZQ_FILTERARG_INT;
			arg.Int = va_arg(args, int);
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Entry points

namespace
{

// Filter mode through the worker with the type's arguments read from the
// entry point's list; the rectangle NULL for the whole source.
int ApplyFilter(int32_t source, int32_t dest, const RECT *rect, int destX, int destY, int type, va_list args)
{
	RECT whole = {0, 0, 0, 0};
	if (rect == NULL)
	{
		int width, height;
		if (GetGraphExtent(source, &width, &height) < 0)
			return -1;
		whole.right = width;
		whole.bottom = height;
		rect = &whole;
	}
	FilterArgList list;
	if (Filter_ReadArgs(0, type, args, &list) < 0)
		return -1;
	return Filter_RunWorker(0, source, -1, dest, 0, type, rect->left, rect->top, rect->right, rect->bottom, 0, 0, 0,
	                        0, 0, 0, destX, destY, &list);
}

} // namespace

int Filter_ApplyInPlace(int32_t graph, int type, ...)
{
	va_list args;
	va_start(args, type);
	int result = ApplyFilter(graph, graph, NULL, 0, 0, type, args);
	va_end(args);
	return result;
}

int Filter_ApplyToGraph(int32_t source, int32_t dest, int type, ...)
{
	va_list args;
	va_start(args, type);
	int result = ApplyFilter(source, dest, NULL, 0, 0, type, args);
	va_end(args);
	return result;
}

int Filter_ApplyRectToGraph(int32_t source, int32_t dest, int x1, int y1, int x2, int y2, int destX, int destY,
                            int type, ...)
{
	RECT rect = {x1, y1, x2, y2};
	va_list args;
	va_start(args, type);
	int result = ApplyFilter(source, dest, &rect, destX, destY, type, args);
	va_end(args);
	return result;
}

// ---------------------------------------------------------------------------
// The worker

int Filter_RunWorker(int blendMode, int32_t source, int32_t blendGraph, int32_t dest, int blendRatio, int type,
                     int x1, int y1, int x2, int y2, int blendX1, int blendY1, int blendRectUse, int blendX2,
                     int blendY2, int blendRectScale, int destX, int destY, const FilterArgList *args)
{
	FilterContext context;
	memset(&context, 0, sizeof(context));
	FilterContext &c = context;

	int sourceWidth, sourceHeight, destWidth, destHeight;
	if (LookUpImage(source, false, &c.srcGraphRecord, &sourceWidth, &sourceHeight) < 0 ||
	    LookUpImage(dest, true, &c.destGraphRecord, &destWidth, &destHeight) < 0)
		return -1;
	int32_t drawScreen = GraphicsSystem.Draw.RenderTargets[0];
	if (IsGraphMultiSampleTarget(drawScreen))
		c.drawScreenGraphRecord = Graph_RecordFromHandle(drawScreen, 0);
	if (x2 <= x1 || y2 <= y1)
		return -1;

	const char *kinds = Filter_GetArgKinds(blendMode, type);
	if (kinds == NULL || !ArgsMatch(kinds, args))
		return -1;
	Placement place = {x1, y1, x2, y2, blendX1, blendY1, blendX2, blendY2, destX, destY,
	                   blendRectUse != 0, blendRectScale != 0, 1.0, 1.0};
	if (blendMode)
	{
		int blendWidth, blendHeight;
		if (LookUpImage(blendGraph, false, &c.blendGraphRecord, &blendWidth, &blendHeight) < 0 ||
		    c.blendGraphRecord == NULL)
			return -1;
		if (place.blendRectUse && place.blendRectScale)
		{
			place.scaleX = (double)((int64_t)blendX2 - blendX1) / (double)((int64_t)x2 - x1);
			place.scaleY = (double)((int64_t)blendY2 - blendY1) / (double)((int64_t)y2 - y1);
		}
	}
	else
		place.blendRectScale = false;

	place.Clip(sourceWidth, sourceHeight);
	if (!(place.x1 < place.x2 && place.y1 < place.y2 && place.x1 < sourceWidth && place.y1 < sourceHeight &&
	      place.x2 > 0 && place.y2 > 0 && place.destX < destWidth && place.destY < destHeight))
		return 0;

	// The part that fits into the destination; a down-scale writes
	// 1 / divisor of it.
	c.scaleDivisor = 1;
	if (!blendMode && type == ZQ_FILTER_DOWNSCALE)
		c.scaleDivisor = DownScaleDivisor(ArgInt(args, 0));
	int64_t width = place.x2 - place.x1, height = place.y2 - place.y1;
	if (place.destX + width / c.scaleDivisor > destWidth)
		width = (destWidth - place.destX) * c.scaleDivisor;
	if (place.destY + height / c.scaleDivisor > destHeight)
		height = (destHeight - place.destY) * c.scaleDivisor;
	if (width <= 0 || height <= 0)
		return 0;
	place.x2 = place.x1 + width;
	place.y2 = place.y1 + height;

	FilterParams params;
	memset(&params, 0, sizeof(params));
	c.linearSampling = 1;
	c.passBlend = 0;
	c.blendMode = blendMode ? 1 : 0;
	c.type = type;
	c.passSource = source;
	c.blendGraph = blendMode ? blendGraph : -1;
	c.passDest = dest;
	c.clearSourceFirst = !blendMode && type == ZQ_FILTER_DOWNSCALE ? 1 : 0;
	c.blendRatio = (float)(blendRatio < 0 ? 0 : blendRatio > 255 ? 255 : blendRatio) / 255.0f;
	c.srcX1 = (int32_t)place.x1;
	c.srcY1 = (int32_t)place.y1;
	c.srcX2 = (int32_t)place.x2;
	c.srcY2 = (int32_t)place.y2;
	c.blendX1 = (int32_t)place.blendX1;
	c.blendY1 = (int32_t)place.blendY1;
	c.blendRectUse = blendRectUse;
	c.blendX2 = (int32_t)place.blendX2;
	c.blendY2 = (int32_t)place.blendY2;
	c.blendRectScale = blendRectScale;
	c.destX = (int32_t)place.destX;
	c.destY = (int32_t)place.destY;
	if (blendMode)
	{
		if (args->Count == 4)
			for (int i = 0; i < 4; i++)
				params.rgbaMixSelect[i] = ArgInt(args, i);
	}
	else
	{
		ReadFilterParams(type, args, &params);
		if ((type == ZQ_FILTER_Y2UV1TORGB || type == ZQ_FILTER_Y2UV1TORGB_RRA) &&
		    !UvSizeFits(params.yuvUvGraph, sourceWidth, sourceHeight))
			return -1;
	}
	// Where the result lands: the resizing filters draw theirs at (0, 0) in
	// the size asked for.
	bool resize = !blendMode && (type == ZQ_FILTER_BICUBIC || type == ZQ_FILTER_LANCZOS3);
	c.outX = resize ? 0 : c.destX;
	c.outY = resize ? 0 : c.destY;
	c.outWidth = resize ? params.resizeWidth : (int32_t)(width / c.scaleDivisor);
	c.outHeight = resize ? params.resizeHeight : (int32_t)(height / c.scaleDivisor);

	// Refused while an outer filter call holds the back end's saved draw
	// state: nothing has been changed then, and nothing is put back.
	if (Filter_HardwarePreparePasses(&c, &params) < 0)
		return -1;
	int32_t current = source, lastPassDest = dest;
	int passesRun = 0;
	bool filterFailed = false;
	int lastResult = 0;
	const int32_t resultX = c.destX, resultY = c.destY;
	for (c.passIndex = 0; c.passIndex < c.passCount; c.passIndex++)
	{
		c.passSource = source;
		c.passDest = dest;
		c.destX = resultX;
		c.destY = resultY;
		int32_t passDest = dest;
		if (Filter_HardwareSelectPassTargets(&c, &current, &passDest) < 0)
			break;
		if (passDest != ZQ_DRAWSCREEN_BACK && Graph_RecordFromHandle(passDest, 0) == NULL &&
		    ShadowMap_RecordFromHandle(passDest, 0) == NULL)
			break;
		c.passSource = current;
		c.passDest = passDest;
		// A pass before the last leaves its result at the source's place,
		// where the next pass reads it.
		if (c.passIndex < c.passCount - 1)
		{
			c.destX = c.srcX1;
			c.destY = c.srcY1;
		}
		lastResult = RunFilterFunction(&c, &params);
		if (lastResult < 0)
			filterFailed = true;
		lastPassDest = passDest;
		current = passDest;
		passesRun++;
	}
	Filter_HardwareEndPasses();
	c.passSource = source;
	c.passDest = dest;
	c.destX = resultX;
	c.destY = resultY;
	int finished = Filter_HardwareFinishPasses(&c, lastPassDest, lastResult);
	Filter_ReleaseWorkImages(&c);
	return passesRun == c.passCount && !filterFailed && finished >= 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Filters that exist only as passes

int Filter_Bicubic(FilterContext *context, int width, int height)
{
	if (!Filter_UseHardware())
		return -1;
	return Filter_HardwareBicubic(context, width, height);
}

int Filter_Lanczos3(FilterContext *context, int width, int height)
{
	if (!Filter_UseHardware())
		return -1;
	return Filter_HardwareLanczos3(context, width, height);
}

int Filter_Ssao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance, float maxDistance,
                float strength, uint32_t mixColor, float mixValue, int32_t graph2)
{
	if (!Filter_UseHardware())
		return -1;
	return Filter_HardwareSsao(context, graph, kernelRadius, minDistance, maxDistance, strength, mixColor, mixValue, graph2);
}

int Filter_FloatColorScale(FilterContext *context, float v0, float v1, float v2, float v3, float v4, float v5,
                           float v6, float v7)
{
	if (!Filter_UseHardware())
		return -1;
	return Filter_HardwareFloatColorScale(context, v0, v1, v2, v3, v4, v5, v6, v7);
}
