// ZqImageFilterPass.h
// What the two back-end halves of the image filters share: the entries of
// the pass shader cache, the member names of the filter shader packages and
// the shader lookup, and the pass bodies of each half.

#ifndef ZQ_IMAGEFILTERPASS_H
#define ZQ_IMAGEFILTERPASS_H

#include "ZqImageFilterHardware.h"
#include "ZqShaderPackage.h"

struct FilterPassVertex;

// Cache entries by variant.
enum
{
	ZQ_FILTER_SHADER_GAUSS = 0,           // 8, 16, 32 pixels
	ZQ_FILTER_SHADER_BRIGHTCLIP = 3,      // + pma + 2 x fill + 4 x greater
	ZQ_FILTER_SHADER_BRIGHTNESSSCALE = 11,
	ZQ_FILTER_SHADER_DOWNSCALE = 13,      // x2, x4, x8
	ZQ_FILTER_SHADER_HSB = 16,
	ZQ_FILTER_SHADER_INVERT = 23,
	ZQ_FILTER_SHADER_LEVEL = 25,
	ZQ_FILTER_SHADER_TWOCOLOR = 29,
	ZQ_FILTER_SHADER_GRADIENTMAP = 31,    // + pma + 2 x reverse
	ZQ_FILTER_SHADER_REPLACEMENT = 35,
	ZQ_FILTER_SHADER_PREMULTIPLIEDALPHA = 37,
	ZQ_FILTER_SHADER_INTERPOLATEDALPHA = 38,
	ZQ_FILTER_SHADER_YUV = 39,            // + UV graph + 2 x right-half alpha
	ZQ_FILTER_SHADER_BICUBIC = 43,
	ZQ_FILTER_SHADER_LANCZOS3 = 44,
	ZQ_FILTER_SHADER_SSAO = 45,           // passes 0, 1, 2
	ZQ_FILTER_SHADER_MONO = 48,
	ZQ_FILTER_SHADER_FLOATCOLORSCALE = 49,
	ZQ_FILTER_SHADER_BLEND = 50,          // + BlendFilterType
	ZQ_FILTER_SHADER_MIX_GENERAL = 86,    // + pma
	ZQ_FILTER_SHADER_MIX_OWN_RGB = 80,    // + pma + 2 x A selector (4-7)
	ZQ_FILTER_SHADER_MIX_COMMON = 88,     // + pma + 2 x (A selector + 4 x common channel)
	ZQ_FILTER_SHADER_MIX_PRECOMPILED = 128
};

// Indexes of the filter name table.
enum
{
	ZQ_FILTER_NAME_MONO = 0,
	ZQ_FILTER_NAME_GAUSS = 1,
	ZQ_FILTER_NAME_DOWNSCALE = 4,
	ZQ_FILTER_NAME_BRIGHTCLIP = 7,
	ZQ_FILTER_NAME_BRIGHTNESSSCALE = 15,
	ZQ_FILTER_NAME_HSB = 17,
	ZQ_FILTER_NAME_INVERT = 23,
	ZQ_FILTER_NAME_LEVEL = 25,
	ZQ_FILTER_NAME_TWOCOLOR = 27,
	ZQ_FILTER_NAME_GRADIENTMAP = 29,
	ZQ_FILTER_NAME_REPLACEMENT = 33,
	ZQ_FILTER_NAME_PREMULTIPLIEDALPHA = 35,
	ZQ_FILTER_NAME_INTERPOLATEDALPHA = 36,
	ZQ_FILTER_NAME_YUV = 37,
	ZQ_FILTER_NAME_BICUBIC = 41,
	ZQ_FILTER_NAME_LANCZOS3 = 42,
	ZQ_FILTER_NAME_SSAO = 43,
	ZQ_FILTER_NAME_FLOATCOLORSCALE = 46,
	ZQ_FILTER_NAME_COUNT = 47
};

// Indexes of the blend name table past the blend types.
enum
{
	ZQ_BLEND_NAME_MIX_GENERAL = 36,
	ZQ_BLEND_NAME_CHANNEL_LETTERS = 38,
	ZQ_BLEND_NAME_COUNT = 42
};

// The member names of a back end's filter package (NULL: no member).
// backEnd: ZQ_GRAPHICSAPI_D3D9 or ZQ_GRAPHICSAPI_D3D11.
const char *Filter_ShaderName(int backEnd, int index);
const char *Filter_BlendShaderName(int index);

// Creates a pixel shader from a member of the active back end's filter
// package: a Shader handle, or -1.
typedef int32_t (*FilterShaderCreate)(const char *name, int kind);

// The Shader handle of a cache entry, created by name on first use; -1
// (logged with the name, the entry left empty so the next call tries again)
// when the entry is out of range, the name is NULL or the creation fails.
int32_t Filter_LookUpShader(int entry, const char *name, FilterShaderCreate create);
// The same for a shader made from precompiled code; -1 without code.
int32_t Filter_LookUpCodeShader(int entry, const void *code, int size);

// The channel mix's choice of shader for selectors 0-15 (Part of the
// channel-mix pass shared by both back ends): the cache entry, the member
// name (NULL for a precompiled shader), the selectors as the shader takes
// them and whether the two images swap for the pass. -1 for a selector
// outside 0-15.
struct FilterMixChoice
{
	int Entry;
	char Name[64];
	int Precompiled;   // Entry - 128 is the precompiled index
	int Select[4];
	int Swap;
};
int Filter_ChooseMixShader(const FilterContext *context, int r, int g, int b, int a, int pma, FilterMixChoice *out);

// A pass run with the source and blend images swapped when swap is set;
// the context's own come back whatever the pass returns.
template <typename Pass> int Filter_RunWithImagesSwapped(FilterContext *context, bool swap, Pass pass)
{
	int32_t source = context->passSource, blend = context->blendGraph;
	if (swap)
	{
		context->passSource = blend;
		context->blendGraph = source;
	}
	int result = pass();
	context->passSource = source;
	context->blendGraph = blend;
	return result;
}

// The 64 sample vectors of the SSAO kernel (x, y, z, 1).
const float *Filter_SsaoKernel(void);

// The Y/UV pass's coordinate constant: 0 and the four values when the
// pass writes it (a UV graph given, or the right-half alpha variant), -1
// when it writes none or a handle is bad.
int Filter_YuvCoordConstant(const FilterContext *context, int32_t uvGraph, float out[4]);

// ---- The pass constants both back ends send alike --------------------------
// Each writes the values a pass shader reads, in the order it reads them;
// the back ends only place them in their own constant buffer or registers.

// The luma weights (R, G, B, 0) of the colour passes.
extern const float FilterLumaWeights[4];
// A float colour as four constants.
void Filter_PutColor(float *out, const FloatColor *color);
// The bytes of 0xAARRGGBB as R, G, B, A / 255.
void Filter_PutPixel(float *out, uint32_t pixel);

// The luma weights, then the R, G, B offsets of the Cb / Cr tint.
void Filter_MonoConstants(float out[8], float cb, float cr);
// The threshold four times, the luma weights, the fill colour (transparent
// black without one, never what an earlier pass left).
void Filter_BrightClipConstants(float out[12], float threshold, const FloatColor *fillColor);
// The shader variant: + pma + 2 x fill + 4 x greater (compare 5).
int Filter_BrightClipVariant(int compare, int fill, int pma);
// The range's start and scale; an empty range is one step wide, as the
// software filter takes it, never an infinite scale.
void Filter_BrightnessScaleConstants(float out[4], int minimum, int maximum);
void Filter_HsbConstants(float out[12], float hue, float saturation, float bright);
// -1 without either colour.
int Filter_TwoColorConstants(float out[12], float threshold, const FloatColor *low, const FloatColor *high);
void Filter_ReplacementConstants(float out[8], uint32_t from, uint32_t to);
// The blend ratio four times and four ones.
void Filter_BlendConstants(float out[8], const FilterContext *context);
// The mix's four selectors as the shader compares them.
void Filter_PutMixSelectors(float out[4], const FilterMixChoice *choice);
// The Y/UV shader variant: + UV graph + 2 x right-half alpha; the pass
// writes its coordinate constant for every variant but 0.
int Filter_YuvVariant(const FilterContext *context, int32_t uvGraph);

// ---- Pass shaders and corners both back ends find alike --------------------

// The shader of the blur pass of pixelWidth (8, 16 or 32), or of the
// down-scale by divisor (2, 4 or 8), from the back end's filter package
// (made through create on first use), and the size of the source texture
// the pass reads: the Shader handle, or -1 when the shader cannot be made
// or the source has no texture.
int32_t Filter_LookUpGaussShader(int backEnd, FilterShaderCreate create, int pixelWidth, int32_t source, int *width,
                                 int *height);
int32_t Filter_LookUpDownScaleShader(int backEnd, FilterShaderCreate create, int divisor, int32_t source, int *width,
                                     int *height);
// The shader of a mix choice: the precompiled one from codes (-1 without
// them), or the named one made through create.
int32_t Filter_LookUpMixShader(const FilterMixChoice *choice, const ShaderCode *codes, FilterShaderCreate create);

// The 16 tap offsets (u, v) of a blur pass over a texture of width x height,
// horizontal in pass 0 and vertical after; tap i at out[i * stride].
void Filter_PutGaussOffsets(float *out, int stride, int passIndex, int width, int height);
// The sample offsets (u, v) of a down-scale by divisor over a texture of
// width x height, sample i at out[i * stride], the rest left as they are:
// how many (1 for divisor 2 or less, at (0, 0) as out holds it).
int Filter_PutDownScaleTaps(float *out, int stride, int divisor, int width, int height);

// What a resize pass draws with: its shader, the size of the source texture
// and the step between taps the shader takes (in u); and in vertices the
// four corners of the whole source texture onto width x height at (0, 0),
// moved by the back end's pixelOffset, each with the coordinate pairs of the
// bicubic (8) or Lanczos-3 (6) taps.
struct FilterResizePass
{
	int32_t Shader;
	float TextureWidth, TextureHeight;
	float Step;
};
// -1 when the shader cannot be made or the source has no texture.
int Filter_PrepareResizePass(const FilterContext *context, int backEnd, FilterShaderCreate create, int width,
                             int height, bool bicubic, float pixelOffset, FilterResizePass *out,
                             FilterPassVertex vertices[4]);

// ---- What both back ends plan alike ----------------------------------------

// Creates a pixel shader from a member of a filter package: a Shader
// handle, or -1 without the package or the member.
int32_t Filter_CreatePackageShader(ArchiveContext *archive, const char *name, int kind);

// The work texture of a table of kinds x 18 x 18 x 2 entries: the graph of
// (kind, the power-of-two size of at least width x height, slot 0 or 1),
// made from setup on first use and emptied when it is deleted; -1 (logged
// with the size) when it cannot be made.
int32_t Filter_GetWorkTextureFrom(int32_t *table, int kind, GraphSetupParams *setup, int width, int height, int slot);
// Marks the count entries of such a table empty. true.
bool Filter_EmptyWorkTable(int32_t *table, int count);
const int ZQ_FILTER_WORK_EXPONENTS = 18;

// Where a pass draws and what it reads, as both back ends decide it.
struct FilterPassPlan
{
	GraphRecord *SourceGraph;  // NULL for a shadow map
	GraphRecord *DestGraph;    // NULL for a shadow map or the back buffer
	int DestWork;              // the pass draws into a work texture
	int WorkSlot;              // its slot
	int WorkWidth, WorkHeight; // at least this size: the source's extent and the result's rectangle
	int SourceCopy;            // the source is copied into a work texture of the same size first (slot 1 - WorkSlot)
	int EdgeCopy;              // the copy holds the source rectangle with its edges repeated outward
	int KeepDestination;       // the work texture takes the destination's result rectangle first
};
// -1 for an invalid source or destination handle.
int Filter_PlanPassTargets(const FilterContext *context, FilterPassPlan *plan);
// The final copy of the last pass's result into the real destination where
// a work texture took it (the in-place down-scale clears its source area
// first). 0, or -1 when the copy fails.
int Filter_CopyPassResult(const FilterContext *context, int32_t lastPassDest, int lastResult);

// How far the blur passes read beyond a pixel, and so how far an edge copy
// repeats the rectangle's edges.
const int ZQ_FILTER_GAUSS_REACH = 32;

// The pieces of a copy: the rectangle from (graph coordinates) of a graph
// drawn onto the rectangle to of another picture, without blending. A side
// of from one pixel long is stretched over the whole side of to; every
// other side is as long as its side of to.
struct FilterPiecePart
{
	int Piece;    // the graph's tile draw entry
	RECT Texels;  // the part in the piece's texture
	RECT To;      // where it lands
};
// The part of such a copy that piece (a tile draw entry of the graph)
// takes; false when the piece lies outside from.
bool Filter_PiecePart(const GraphRecord *graph, int piece, const RECT &from, const RECT &to, FilterPiecePart *out);

// A back end's copy of the rectangle from of a graph onto the rectangle to
// of a work texture: 0, or -1.
typedef int (*FilterCopyGraphRect)(GraphRecord *graph, const RECT &from, int32_t work, const RECT &to);
// The copies a plan asks for before its pass, made with copyRect: the
// destination's result rectangle into the pass's work texture passDest,
// and the source (or its edge copy) into the work texture copy. 0, or -1.
int Filter_MakePlanCopies(const FilterContext *context, const FilterPassPlan *plan, int32_t passDest, int32_t copy,
                          FilterCopyGraphRect copyRect);

// The copies that make an edge copy of the context's source rectangle
// inside a work texture of width x height: the rectangle at its own place,
// then its edge rows, columns and corner pixels repeated outward up to
// ZQ_FILTER_GAUSS_REACH pixels (graph and work coordinates alike). How many
// (from, to) pairs, at most 9.
int Filter_EdgeCopyRects(const FilterContext *context, int width, int height, RECT from[9], RECT to[9]);

// The horizontal blur pass draws the rows the vertical pass reads above and
// below the rectangle as well, from the edge rows the source repeats (the
// edge copy, or the texture's own edge where the rectangle fills it): the
// context to draw it with, in a destination texture of destHeight rows.
FilterContext Filter_GaussRowsPass(const FilterContext *context, int destHeight);

// The down-scale reads whole blocks, as the software filter does: the
// context with its source rectangle cut to a multiple of the divisor.
FilterContext Filter_DownScaleBlocks(const FilterContext *context, int divisor);

// The gradient map's constants: the luma weights, then the gradient graph's
// width, one over its texture's width, its first column in the texture and
// v at the centre of its top row, so that the pass reads the pixels the
// software filter's table takes. -1 for a graph without a texture.
int Filter_GradientMapConstants(int32_t gradientGraph, float out[8]);

// ---- Direct3D 11 -------------------------------------------------------

int D3D11_Hardware_FilterBlend(FilterContext *context, int pma);
int D3D11_Hardware_FilterChannelMix(FilterContext *context, int r, int g, int b, int a, int pma);
int D3D11_Hardware_FilterBicubic(FilterContext *context, int width, int height);
int D3D11_Hardware_FilterLanczos3(FilterContext *context, int width, int height);
int D3D11_Hardware_FilterBrightClip(FilterContext *context, int compare, float threshold, int fill,
                                    const FloatColor *fillColor, int pma);
int D3D11_Hardware_FilterBrightnessScale(FilterContext *context, int minimum, int maximum, int pma);
int D3D11_Hardware_FilterDownScale(FilterContext *context, int divisor);
int D3D11_Hardware_FilterFloatColorScale(FilterContext *context, const float values[8]);
int D3D11_Hardware_FilterGauss(FilterContext *context, int pixelWidth, float param, const float *weights);
int D3D11_Hardware_FilterGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma);
int D3D11_Hardware_FilterHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma);
int D3D11_Hardware_FilterInterpolatedAlpha(FilterContext *context);
int D3D11_Hardware_FilterPremultipliedAlpha(FilterContext *context);
int D3D11_Hardware_FilterInvert(FilterContext *context, int pma);
int D3D11_Hardware_FilterLevel(FilterContext *context, float minimum, float maximum, float gamma,
                               float afterMinimum, float afterMaximum, int pma);
int D3D11_Hardware_FilterMono(FilterContext *context, float cb, float cr);
int D3D11_Hardware_FilterReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma);
int D3D11_Hardware_FilterSsao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance,
                              float maxDistance, float strength, uint32_t mixColor, float mixValue, int32_t graph2);
int D3D11_Hardware_FilterTwoColor(FilterContext *context, float threshold, const FloatColor *low,
                                  const FloatColor *high, int pma);
int D3D11_Hardware_FilterYuvToRgb(FilterContext *context, int32_t uvGraph);
int D3D11_Hardware_FilterPreparePasses(FilterContext *context, const FilterParams *params);
int D3D11_Hardware_FilterSelectPassTargets(FilterContext *context, int32_t *source, int32_t *passDest);
int D3D11_Hardware_FilterFinishPasses(FilterContext *context, int32_t lastPassDest, int lastResult);

// A render-target work graph of at least width x height (powers of two),
// slot 0 or 1; -1 (logged) when it cannot be made.
int32_t D3D11_Filter_GetWorkTexture(int floatFlag, int width, int height, int slot);

// ---- Direct3D 9 --------------------------------------------------------

int D3D9_Hardware_FilterBlend(FilterContext *context, int pma);
int D3D9_Hardware_FilterChannelMix(FilterContext *context, int r, int g, int b, int a, int pma);
int D3D9_Hardware_FilterBicubic(FilterContext *context, int width, int height);
int D3D9_Hardware_FilterLanczos3(FilterContext *context, int width, int height);
int D3D9_Hardware_FilterBrightClip(FilterContext *context, int compare, float threshold, int fill,
                                   const FloatColor *fillColor, int pma);
int D3D9_Hardware_FilterBrightnessScale(FilterContext *context, int minimum, int maximum, int pma);
int D3D9_Hardware_FilterDownScale(FilterContext *context, int divisor);
int D3D9_Hardware_FilterGauss(FilterContext *context, int pixelWidth, float param, const float *weights);
int D3D9_Hardware_FilterGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma);
int D3D9_Hardware_FilterHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma);
int D3D9_Hardware_FilterInterpolatedAlpha(FilterContext *context);
int D3D9_Hardware_FilterPremultipliedAlpha(FilterContext *context);
int D3D9_Hardware_FilterInvert(FilterContext *context, int pma);
int D3D9_Hardware_FilterLevel(FilterContext *context, float minimum, float maximum, float gamma,
                              float afterMinimum, float afterMaximum, int pma);
int D3D9_Hardware_FilterMono(FilterContext *context, float cb, float cr);
int D3D9_Hardware_FilterReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma);
int D3D9_Hardware_FilterTwoColor(FilterContext *context, float threshold, const FloatColor *low,
                                 const FloatColor *high, int pma);
int D3D9_Hardware_FilterYuvToRgb(FilterContext *context, int32_t uvGraph);
// -1 while an outer filter call holds the saved draw state (a filter run
// from inside a pass).
int D3D9_Hardware_FilterPreparePasses(FilterContext *context, const FilterParams *params);
int D3D9_Hardware_FilterSelectPassTargets(FilterContext *context, int32_t *source, int32_t *passDest);
int D3D9_Hardware_FilterEndPasses(void);
int D3D9_Hardware_FilterFinishPasses(FilterContext *context, int32_t lastPassDest, int lastResult);

// kind 0 integer, 2 16-bit float, 3 32-bit float, by the float flag and
// the bits per channel.
int32_t D3D9_Filter_GetWorkTexture(int floatFlag, int bitsPerChannel, int width, int height, int slot);
// The pass runner: the pass source's rectangle (or the caller's four
// vertices) through the user pixel shader into passDest. 0, or -1.
int D3D9_Filter_DrawPass(FilterContext *context, int divisor, const FilterPassVertex *vertices);
// Whether a filter call holds the saved draw state.
int D3D9_Filter_DrawStateInUse(void);

#endif
