// ZqImageFilter.h
// Image filters: one of 29 filter types applied to a rectangle of a graph
// and written into another graph, a shadow map or the screen, and 36 blend
// types that combine a blend graph with a source graph. Each filter runs as
// pixel-shader passes of the active back end when the graphics core reports
// shaders usable (ZqImageFilterHardware.h), and otherwise in software over
// 32-bit ARGB work images, in integer arithmetic.
//
// The module runs on the drawing thread and takes no lock. A refused
// argument, an unreadable picture or a filter that cannot run gives -1.

#ifndef ZQ_IMAGEFILTER_H
#define ZQ_IMAGEFILTER_H

#include "ZqGraphics.h"

#include <stdarg.h>
#include <stdint.h>

// FilterType: the types of filter mode. Types 21-28 are the
// premultiplied-alpha twins of types 3-10.
enum
{
	ZQ_FILTER_MONO = 0,
	ZQ_FILTER_GAUSS = 1,
	ZQ_FILTER_DOWNSCALE = 2,
	ZQ_FILTER_BRIGHTCLIP = 3,
	ZQ_FILTER_BRIGHTNESSSCALE = 4,
	ZQ_FILTER_HSB = 5,
	ZQ_FILTER_INVERT = 6,
	ZQ_FILTER_LEVEL = 7,
	ZQ_FILTER_TWOCOLOR = 8,
	ZQ_FILTER_GRADIENTMAP = 9,
	ZQ_FILTER_REPLACEMENT = 10,
	ZQ_FILTER_PREMULTIPLIEDALPHA = 11,
	ZQ_FILTER_INTERPOLATEDALPHA = 12,
	ZQ_FILTER_Y2UV2TORGB = 13,
	ZQ_FILTER_Y2UV1TORGB = 14,
	ZQ_FILTER_Y2UV2TORGB_RRA = 15,
	ZQ_FILTER_Y2UV1TORGB_RRA = 16,
	ZQ_FILTER_BICUBIC = 17,
	ZQ_FILTER_LANCZOS3 = 18,
	ZQ_FILTER_SSAO = 19,
	ZQ_FILTER_FLOATCOLORSCALE = 20,
	ZQ_FILTER_BRIGHTCLIP_PMA = 21,
	ZQ_FILTER_BRIGHTNESSSCALE_PMA = 22,
	ZQ_FILTER_HSB_PMA = 23,
	ZQ_FILTER_INVERT_PMA = 24,
	ZQ_FILTER_LEVEL_PMA = 25,
	ZQ_FILTER_TWOCOLOR_PMA = 26,
	ZQ_FILTER_GRADIENTMAP_PMA = 27,
	ZQ_FILTER_REPLACEMENT_PMA = 28,
	ZQ_FILTER_TYPE_COUNT = 29
};

// BlendFilterType: the types of blend mode. Types 17-33 are the
// premultiplied-alpha twins of types 0-16, 35 the twin of 34.
enum
{
	ZQ_BLENDFILTER_NORMAL = 0,
	ZQ_BLENDFILTER_RGBAMIX = 1,
	ZQ_BLENDFILTER_MULTIPLE = 2,
	ZQ_BLENDFILTER_DIFFERENCE = 3,
	ZQ_BLENDFILTER_ADD = 4,
	ZQ_BLENDFILTER_SCREEN = 5,
	ZQ_BLENDFILTER_OVERLAY = 6,
	ZQ_BLENDFILTER_DODGE = 7,
	ZQ_BLENDFILTER_BURN = 8,
	ZQ_BLENDFILTER_DARKEN = 9,
	ZQ_BLENDFILTER_LIGHTEN = 10,
	ZQ_BLENDFILTER_SOFTLIGHT = 11,
	ZQ_BLENDFILTER_HARDLIGHT = 12,
	ZQ_BLENDFILTER_EXCLUSION = 13,
	ZQ_BLENDFILTER_NORMAL_ALPHACH = 14,
	ZQ_BLENDFILTER_ADD_ALPHACH = 15,
	ZQ_BLENDFILTER_MULTIPLE_AONLY = 16,
	ZQ_BLENDFILTER_PMA_FIRST = 17, // NormalPma; type + 17 is a type's twin
	ZQ_BLENDFILTER_RGBAMIX_PMA = 18,
	ZQ_BLENDFILTER_PMA_LAST = 33,  // MultipleAOnlyPma
	ZQ_BLENDFILTER_MASK = 34,
	ZQ_BLENDFILTER_MASK_PMA = 35,
	ZQ_BLENDFILTER_TYPE_COUNT = 36
};

// ---------------------------------------------------------------------------
// Arguments
//
// A type's argument list is one string of kinds, 'i' for a 32-bit int (a
// number, a colour code or a handle) and 'd' for a double. The variadic
// entry points read their arguments by it into a FilterArgList, and the
// worker checks a list against it before it reads a value.

// FilterArgKind.
enum
{
	ZQ_FILTERARG_INT = 0,
	ZQ_FILTERARG_DOUBLE = 1
};

const int32_t ZQ_FILTER_MAX_ARGS = 8;

struct FilterArg
{
	int32_t Kind;  // FilterArgKind
	int32_t Int;
	double Real;
};

struct FilterArgList
{
	int32_t Count;
	FilterArg Items[ZQ_FILTER_MAX_ARGS];
};

// The argument kinds of a type of either mode, or NULL for no such type.
const char *Filter_GetArgKinds(int blendMode, int type);
// Reads a type's arguments from a variadic list by their kinds; -1 (with an
// empty list) for no such type.
int Filter_ReadArgs(int blendMode, int type, va_list args, FilterArgList *list);

// ---------------------------------------------------------------------------
// Records of one call

// The converted arguments of one call; zeroed, then only the fields of the
// call's type are filled.
struct FilterParams
{
	int32_t gaussPixelWidth;
	float gaussParam;             // the blur parameter / 100
	int32_t brightClipCompare;    // 2 less than, 5 greater than
	float brightClipThreshold;
	int32_t brightClipFillUse;
	FloatColor brightClipFillColor;
	int32_t brightScaleMin;
	int32_t brightScaleMax;
	int32_t hsbKind;
	float hsbHue;
	float hsbSaturation;          // the argument * 100 / 255
	float hsbBright;
	float monoCb;                 // the argument * 100 / 255
	float monoCr;
	float levelMin;
	float levelMax;
	float levelGamma;             // the argument / 100
	float levelAfterMin;
	float levelAfterMax;
	float twoColorThreshold;
	FloatColor twoColorLow;
	FloatColor twoColorHigh;
	int32_t gradientMapGraph;
	int32_t gradientMapReverse;
	int32_t yuvUvGraph;           // -1 for the types without a UV graph
	int32_t resizeWidth;
	int32_t resizeHeight;
	uint32_t replaceFrom;         // 0xAARRGGBB
	uint32_t replaceTo;
	int32_t ssaoGraph;
	float ssaoValues[4];
	uint32_t ssaoMixColor;
	float ssaoMixValue;
	int32_t ssaoGraph2;
	float floatColorValues[8];
	int32_t rgbaMixSelect[4];     // the R, G, B and A selectors
};

// The record the worker hands to every filter function and pass hook.
struct FilterContext
{
	int32_t linearSampling;       // always 1
	int32_t passBlend;            // always 0
	int32_t blendMode;            // 1 blend mode, 0 filter mode
	int32_t type;                 // FilterType or BlendFilterType
	int32_t passSource;           // the current pass's source
	int32_t blendGraph;
	int32_t passDest;             // the current pass's destination; -2 the screen
	int32_t clearSourceFirst;     // down-scale: clear the source area when in place
	float blendRatio;             // 0..1
	int32_t passIndex;
	int32_t srcX1;                // the clipped source rectangle, right and bottom exclusive
	int32_t srcY1;
	int32_t srcX2;
	int32_t srcY2;
	int32_t scaleDivisor;         // 1, or the down-scale divisor 2, 4 or 8
	int32_t blendX1;
	int32_t blendY1;
	int32_t blendRectUse;
	int32_t blendX2;
	int32_t blendY2;
	int32_t blendRectScale;
	int32_t destX;                // where the result's top-left corner goes
	int32_t destY;
	int32_t passCount;
	int32_t useWorkImage;
	int32_t workWidth;
	int32_t workHeight;
	BaseImageRecord srcImage;     // the software work images, ARGB8
	BaseImageRecord blendImage;
	BaseImageRecord destImage;
	GraphRecord *srcGraphRecord;  // NULL for handles that are not graphs
	GraphRecord *destGraphRecord;
	GraphRecord *blendGraphRecord;
	GraphRecord *drawScreenGraphRecord; // the draw screen when it is a multisampled target
	// Where the last pass puts the result in its destination: the source
	// size divided by scaleDivisor at (destX, destY), or the output size of
	// the resizing filters at (0, 0).
	int32_t outX;
	int32_t outY;
	int32_t outWidth;
	int32_t outHeight;
	int32_t keepsDestination;     // the last pass leaves pixels alone: they keep what the destination shows
};

// ---------------------------------------------------------------------------
// Entry points

// The filter of the type over the whole graph, in place; the type's
// arguments follow. 0 or -1.
int Filter_ApplyInPlace(int32_t graph, int type, ...);
// The filter over the whole source, written at (0, 0) of the destination.
int Filter_ApplyToGraph(int32_t source, int32_t dest, int type, ...);
// The rectangle (x1, y1)-(x2, y2) of the source, right and bottom
// exclusive, filtered and written with its top-left corner at (destX,
// destY).
int Filter_ApplyRectToGraph(int32_t source, int32_t dest, int x1, int y1, int x2, int y2, int destX, int destY,
                            int type, ...);

// The worker behind the entry points and the only way into blend mode: the
// source rectangle, the blend graph's placement (used by the hardware
// passes), the destination position and the type's arguments. 0 when the
// filter ran or had nothing to do (a rectangle outside either picture); -1
// for a bad handle, type, rectangle or argument list, or a filter that
// failed.
int Filter_RunWorker(int blendMode, int32_t source, int32_t blendGraph, int32_t dest, int blendRatio, int type,
                     int x1, int y1, int x2, int y2, int blendX1, int blendY1, int blendRectUse, int blendX2,
                     int blendY2, int blendRectScale, int destX, int destY, const FilterArgList *args);

// ---------------------------------------------------------------------------
// Filter functions: one call per pass. With usable shaders each hands its
// (converted) arguments to its pass and returns 0; otherwise it filters in
// software. pma selects the premultiplied-alpha form.

int Filter_Mono(FilterContext *context, float cb, float cr);
int Filter_Gauss(FilterContext *context, int pixelWidth, float param);
int Filter_DownScale(FilterContext *context, int divisor);
// fillColor may be NULL when fill is 0.
int Filter_BrightClip(FilterContext *context, int compare, float threshold, int fill, const FloatColor *fillColor,
                      int pma);
int Filter_BrightnessScale(FilterContext *context, int minimum, int maximum, int pma);
int Filter_Hsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma);
int Filter_Invert(FilterContext *context, int pma);
int Filter_Level(FilterContext *context, float minimum, float maximum, float gamma, float afterMinimum,
                 float afterMaximum, int pma);
int Filter_TwoColor(FilterContext *context, float threshold, const FloatColor *low, const FloatColor *high,
                    int pma);
int Filter_GradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma);
// Colours as 0xAARRGGBB.
int Filter_Replacement(FilterContext *context, uint32_t from, uint32_t to, int pma);
int Filter_PremultipliedAlpha(FilterContext *context);
int Filter_InterpolatedAlpha(FilterContext *context);
// uvGraph -1 for the types without one (which have no software form).
int Filter_YuvToRgb(FilterContext *context, int32_t uvGraph);
// The resizing, SSAO and float colour scale filters exist only as passes:
// without usable shaders they do nothing and return -1.
int Filter_Bicubic(FilterContext *context, int width, int height);
int Filter_Lanczos3(FilterContext *context, int width, int height);
int Filter_Ssao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance, float maxDistance,
                float strength, uint32_t mixColor, float mixValue, int32_t graph2);
int Filter_FloatColorScale(FilterContext *context, float v0, float v1, float v2, float v3, float v4, float v5,
                           float v6, float v7);
// The blend types but the channel mix; the type comes from the context.
int Filter_Blend(FilterContext *context, int pma);
// Selectors 0-3 the source's R, G, B, A, 4-7 the blend graph's; another
// selector gives 0.
int Filter_RgbaMix(FilterContext *context, int r, int g, int b, int a, int pma);

// ---------------------------------------------------------------------------
// Work images (software)

// A new ARGB8 image holding the rectangle (NULL: the whole graph) of a graph
// or the screen (-2). -1, with nothing allocated, for another handle (a
// shadow map among them), a rectangle outside the picture or a failed lock
// or allocation.
int Filter_ReadImageRect(int32_t handle, BaseImageRecord *image, const RECT *rect);
// Reads the source rectangle (rect, or the context's) of passSource, in
// blend mode the same rectangle of the blend graph, and makes the
// destination work image: cleared to 0 with blankDest, else read from
// passDest at (destX, destY). width and height, when both are 0 or more,
// set the work size in place of the rectangle's. -1, with every work image
// released, on any failure.
int Filter_PrepareWorkImages(FilterContext *context, int blankDest, int width, int height, const RECT *rect);
// Releases the source and blend work images and writes the destination
// work image (workWidth x workHeight) to passDest at (destX, destY); -1 when
// the destination cannot take it (a shadow map).
int Filter_WriteWorkImage(FilterContext *context);
int Filter_ReleaseWorkImages(FilterContext *context);
// The down-scale in place: the source rectangle of passSource becomes
// transparent black before the result is written. 0 or -1.
int Filter_ClearSourceArea(const FilterContext *context);

#endif
