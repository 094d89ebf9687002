// ZqImageFilterHardware.cpp
// The platform dispatch of the image filters and the pass shader cache.

#include "ZqImageFilterHardware.h"

#include "ZqStandIn.h"

#include <string.h>

namespace
{

FilterShaderCacheRecord EmptyShaderCache(void)
{
	FilterShaderCacheRecord cache;
	memset(&cache, 0xFF, sizeof(cache));
	return cache;
}

bool BackEndActive(void)
{
	return GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9 || GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11;
}

// A pass whose bodies are not written yet: with a back end active the call
// is noted; nothing is drawn.
template <typename... Args> int PassStandIn(const char *name, Args... args)
{
	if (BackEndActive())
		StandIn_RecordCall(name, args...);
	return 0;
}

} // namespace

FilterShaderCacheRecord FilterShaderCache = EmptyShaderCache();
int32_t FilterLevelGammaGraph = -1;
float FilterLevelGammaGraphGamma = -10000000.0f;

int Filter_ResetShaderCache(void)
{
	memset(&FilterShaderCache, 0xFF, sizeof(FilterShaderCache));
	return 0;
}

// ---------------------------------------------------------------------------
// Passes

int Filter_HardwareBlend(FilterContext *context, int pma)
{
	return PassStandIn("Filter_HardwareBlend", context, pma);
}

int Filter_HardwareChannelMix(FilterContext *context, int r, int g, int b, int a, int pma)
{
	return PassStandIn("Filter_HardwareChannelMix", context, r, g, b, a, pma);
}

int Filter_HardwareBicubic(FilterContext *context, int width, int height)
{
	return PassStandIn("Filter_HardwareBicubic", context, width, height);
}

int Filter_HardwareLanczos3(FilterContext *context, int width, int height)
{
	return PassStandIn("Filter_HardwareLanczos3", context, width, height);
}

int Filter_HardwareBrightClip(FilterContext *context, int compare, float threshold, int fill,
                              const FloatColor *fillColor, int pma)
{
	return PassStandIn("Filter_HardwareBrightClip", context, compare, threshold, fill, (const void *)fillColor, pma);
}

int Filter_HardwareBrightnessScale(FilterContext *context, int minimum, int maximum, int pma)
{
	return PassStandIn("Filter_HardwareBrightnessScale", context, minimum, maximum, pma);
}

int Filter_HardwareDownScale(FilterContext *context, int divisor)
{
	return PassStandIn("Filter_HardwareDownScale", context, divisor);
}

int Filter_HardwareFloatColorScale(FilterContext *context, float v0, float v1, float v2, float v3, float v4,
                                   float v5, float v6, float v7)
{
	return PassStandIn("Filter_HardwareFloatColorScale", context, v0, v1, v2, v3, v4, v5, v6, v7);
}

int Filter_HardwareGauss(FilterContext *context, int pixelWidth, float param, const float *weights)
{
	return PassStandIn("Filter_HardwareGauss", context, pixelWidth, param, (const void *)weights);
}

int Filter_HardwareGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma)
{
	return PassStandIn("Filter_HardwareGradientMap", context, gradientGraph, reverse, pma);
}

int Filter_HardwareHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma)
{
	return PassStandIn("Filter_HardwareHsb", context, kind, hue, saturation, bright, pma);
}

int Filter_HardwareInterpolatedAlpha(FilterContext *context)
{
	return PassStandIn("Filter_HardwareInterpolatedAlpha", context);
}

int Filter_HardwarePremultipliedAlpha(FilterContext *context)
{
	return PassStandIn("Filter_HardwarePremultipliedAlpha", context);
}

int Filter_HardwareInvert(FilterContext *context, int pma)
{
	return PassStandIn("Filter_HardwareInvert", context, pma);
}

int Filter_HardwareLevel(FilterContext *context, float minimum, float maximum, float gamma, float afterMinimum,
                         float afterMaximum, int pma)
{
	return PassStandIn("Filter_HardwareLevel", context, minimum, maximum, gamma, afterMinimum, afterMaximum, pma);
}

int Filter_HardwareMono(FilterContext *context, float cb, float cr)
{
	return PassStandIn("Filter_HardwareMono", context, cb, cr);
}

int Filter_HardwareReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma)
{
	return PassStandIn("Filter_HardwareReplacement", context, from, to, pma);
}

int Filter_HardwareSsao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance,
                        float maxDistance, float strength, uint32_t mixColor, float mixValue, int32_t graph2)
{
	return PassStandIn("Filter_HardwareSsao", context, graph, kernelRadius, minDistance, maxDistance, strength,
	                   mixColor, mixValue, graph2);
}

int Filter_HardwareTwoColor(FilterContext *context, float threshold, const FloatColor *low, const FloatColor *high,
                            int pma)
{
	return PassStandIn("Filter_HardwareTwoColor", context, threshold, (const void *)low, (const void *)high, pma);
}

int Filter_HardwareYuvToRgb(FilterContext *context, int32_t uvGraph)
{
	return PassStandIn("Filter_HardwareYuvToRgb", context, uvGraph);
}

// ---------------------------------------------------------------------------
// Pass-loop hooks: every filter is one pass straight into its destination.

int Filter_HardwarePreparePasses(FilterContext *context, const FilterParams *)
{
	context->passCount = 1;
	context->useWorkImage = context->srcX1 != context->destX || context->srcY1 != context->destY ? 1 : 0;
	return 0;
}

int Filter_HardwareSelectPassTargets(FilterContext *context, int32_t *, int32_t *passDest)
{
	*passDest = context->passDest;
	return 0;
}

int Filter_HardwareEndPasses(void)
{
	return 0;
}

int Filter_HardwareFinishPasses(FilterContext *, int32_t, int)
{
	return 0;
}
