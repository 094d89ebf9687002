// ZqImageFilterHardware.h
// The platform operations of the image filters: twenty pixel-shader passes,
// one per filter family, and the four hooks of the worker's pass loop. Each
// dispatches on GraphicsApiKind to the Direct3D 9 or Direct3D 11 body; with
// the software renderer the passes return 0 at once and the hooks run every
// filter as one pass straight into its destination.
//
// The Direct3D 11 bodies are in ZqImageFilterD3D11.cpp, the Direct3D 9
// ones in ZqImageFilterD3D9.cpp; Direct3D 9 has no SSAO and no float colour
// scale pass (both return 0 and draw nothing there).

#ifndef ZQ_IMAGEFILTERHARDWARE_H
#define ZQ_IMAGEFILTERHARDWARE_H

#include "ZqImageFilter.h"

// ---- Passes ---------------------------------------------------------------

int Filter_HardwareBlend(FilterContext *context, int pma);
int Filter_HardwareChannelMix(FilterContext *context, int r, int g, int b, int a, int pma);
int Filter_HardwareBicubic(FilterContext *context, int width, int height);
int Filter_HardwareLanczos3(FilterContext *context, int width, int height);
int Filter_HardwareBrightClip(FilterContext *context, int compare, float threshold, int fill,
                              const FloatColor *fillColor, int pma);
int Filter_HardwareBrightnessScale(FilterContext *context, int minimum, int maximum, int pma);
int Filter_HardwareDownScale(FilterContext *context, int divisor);
int Filter_HardwareFloatColorScale(FilterContext *context, float v0, float v1, float v2, float v3, float v4,
                                   float v5, float v6, float v7);
// weights: the 16 kernel weights.
int Filter_HardwareGauss(FilterContext *context, int pixelWidth, float param, const float *weights);
int Filter_HardwareGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma);
int Filter_HardwareHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma);
int Filter_HardwareInterpolatedAlpha(FilterContext *context);
int Filter_HardwarePremultipliedAlpha(FilterContext *context);
int Filter_HardwareInvert(FilterContext *context, int pma);
int Filter_HardwareLevel(FilterContext *context, float minimum, float maximum, float gamma, float afterMinimum,
                         float afterMaximum, int pma);
int Filter_HardwareMono(FilterContext *context, float cb, float cr);
int Filter_HardwareReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma);
int Filter_HardwareSsao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance,
                        float maxDistance, float strength, uint32_t mixColor, float mixValue, int32_t graph2);
int Filter_HardwareTwoColor(FilterContext *context, float threshold, const FloatColor *low, const FloatColor *high,
                            int pma);
int Filter_HardwareYuvToRgb(FilterContext *context, int32_t uvGraph);

// ---- Pass-loop hooks --------------------------------------------------

// Sets passCount and useWorkImage. 0; -1 when the back end refuses the
// filter call (a filter run from inside a pass on Direct3D 9).
int Filter_HardwarePreparePasses(FilterContext *context, const FilterParams *params);
// Where the pass draws (*passDest) and what it reads (*source, which may be
// replaced by a work copy); a negative result stops the loop.
int Filter_HardwareSelectPassTargets(FilterContext *context, int32_t *source, int32_t *passDest);
int Filter_HardwareEndPasses(void);
// Copies the last pass's result into the real destination where a work
// texture took it. 0.
int Filter_HardwareFinishPasses(FilterContext *context, int32_t lastPassDest, int lastResult);

// ---- Shader cache ---------------------------------------------------------

const int32_t ZQ_FILTER_SHADER_CACHE_SIZE = 640;

// The pass shaders of the active back end: each entry a pixel Shader handle
// or -1 when not created.
struct FilterShaderCacheRecord
{
	int32_t Entries[ZQ_FILTER_SHADER_CACHE_SIZE];
};

extern FilterShaderCacheRecord FilterShaderCache;
// The level pass's 256 x 1 gamma graph (-1 none) and the gamma it holds;
// kept by the level filter.
extern int32_t FilterLevelGammaGraph;
extern float FilterLevelGammaGraphGamma;

// Tests set it to have the pass operations note their calls and arguments
// in the stand-in record (and return 0) in place of any back end's passes;
// the pass-loop hooks then behave as with the software renderer.
extern int32_t FilterPassRecording;

// Marks every shader of the cache as not created; the back ends call it
// when they set their initial device state. 0.
int Filter_ResetShaderCache(void);

#endif
