// ZqImageFilterHardware.cpp
// The platform dispatch of the image filters, the pass shader cache and
// what both back-end halves share: the shader names, the shader lookup, the
// channel mix's choice of shader, the SSAO kernel and the Y/UV coordinates,
// the pass constants and the resize corners.

#include "ZqImageFilterPass.h"

#include "ZqChar.h"
#include "ZqGraphicsD3D11.h"
#include "ZqLog.h"
#include "ZqStandIn.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Runs the image filters on the GPU by sending each pass to the Direct3D 11 or Direct3D 9 half, or
// to a call recorder when neither is in use, and does the work that does not depend on the API.
// Shaders are found by name or from bytecode and kept in one global handle cache indexed by entry
// number. A back end plans a pass, makes the copies the plan asks for, draws, and then has a
// result left in a work texture copied to the destination. Constants, sample offsets and corners
// are written into arrays the caller owns, in the layouts fixed here.
FilterShaderCacheRecord EmptyShaderCache(void)
{
	FilterShaderCacheRecord cache;
	// Filling with 0xFF bytes makes each 32-bit entry -1, the value the lookups read as "not
	// created yet"; a zero fill would look like a valid handle 0.
	memset(&cache, 0xFF, sizeof(cache));
	return cache;
}

// False while passes are recorded, as is UseD3D9, so setting FilterPassRecording sends a pass past
// both back ends to Record whatever the graphics API is.
bool UseD3D11(void)
{
	return GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11 && !FilterPassRecording;
}

bool UseD3D9(void)
{
	return GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9 && !FilterPassRecording;
}

// While passes are recorded, a pass notes its call and arguments in the
// stand-in record and returns 0.
template <typename... Args> int Record(const char *name, Args... args)
{
	if (FilterPassRecording)
		StandIn_RecordCall(name, args...);
	// The result is 0 whether or not anything was recorded, so a pass that reaches this point
	// counts as a success although nothing was drawn.
	return 0;
}

// The rows are addressed by arithmetic: callers add a variant number to the first name of a group,
// so the order inside a group must match the variant functions. A NULL marks a shader that one
// back end does not have; Filter_LookUpShader turns it into a logged failure.
const char *const FilterNames[ZQ_FILTER_NAME_COUNT][2] = {
	// Direct3D 9, Direct3D 11
	{"Mono.pso", "Mono.pso"},
	{"Gauss_08Pixel_PS.pso", "Gauss_08Pixel_PS.pso"},
	{"Gauss_16Pixel_PS.pso", "Gauss_16Pixel_PS.pso"},
	{"Gauss_32Pixel_PS.pso", "Gauss_32Pixel_PS.pso"},
	{"DownScaleX2.pso", "DownScaleX2.pso"},
	{"DownScaleX4.pso", "DownScaleX4.pso"},
	{"DownScaleX8.pso", "DownScaleX8.pso"},
	{"BrightClipLess.pso", "BrightClipLess.pso"},
	{"BrightClipLess_PMA.pso", "BrightClipLess_PMA.pso"},
	{"BrightClipFillLess.pso", "BrightClipFillLess.pso"},
	{"BrightClipFillLess_PMA.pso", "BrightClipFillLess_PMA.pso"},
	{"BrightClipGreater.pso", "BrightClipGreater.pso"},
	{"BrightClipGreater_PMA.pso", "BrightClipGreater_PMA.pso"},
	{"BrightClipFillGreater.pso", "BrightClipFillGreater.pso"},
	{"BrightClipFillGreater_PMA.pso", "BrightClipFillGreater_PMA.pso"},
	{"BrightnessScale.pso", "BrightnessScale.pso"},
	{"BrightnessScale_PMA.pso", "BrightnessScale_PMA.pso"},
	{"Hsb_RGB_TO_HSB.pso", "Hsb_HSB_BASE.pso"},
	{"Hsb_RGB_TO_HSB_PMA.pso", "Hsb_HSB_BASE_PMA.pso"},
	{"Hsb_HSB_TO_RGB.pso", "Hsb_HSB_HLOCK.pso"},
	{"Hsb_HSB_TO_RGB_PMA.pso", "Hsb_HSB_HLOCK_PMA.pso"},
	{"Hsb_HSB_HLOCK.pso", NULL},
	{"Hsb_HSB_HLOCK_PMA.pso", NULL},
	{"Invert.pso", "Invert.pso"},
	{"Invert_PMA.pso", "Invert_PMA.pso"},
	{"Level.pso", "Level.pso"},
	{"Level_PMA.pso", "Level_PMA.pso"},
	{"TwoColor.pso", "TwoColor.pso"},
	{"TwoColor_PMA.pso", "TwoColor_PMA.pso"},
	{"GradientMap.pso", "GradientMap.pso"},
	{"GradientMap_PMA.pso", "GradientMap_PMA.pso"},
	{"GradientMapRev.pso", "GradientMapRev.pso"},
	{"GradientMapRev_PMA.pso", "GradientMapRev_PMA.pso"},
	{"Replacement.pso", "Replacement.pso"},
	{"Replacement_PMA.pso", "Replacement_PMA.pso"},
	{"PremultipliedAlpha.pso", "PremultipliedAlpha.pso"},
	{"InterpolatedAlpha.pso", "InterpolatedAlpha.pso"},
	{"Y2uv2ToRgb.pso", "Y2uv2ToRgb.pso"},
	{"Y2uv1ToRgb.pso", "Y2uv1ToRgb.pso"},
	{"Y2uv2ToRgb_RRA.pso", "Y2uv2ToRgb_RRA.pso"},
	{"Y2uv1ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso"},
	{"Bicubic.pso", "Bicubic.pso"},
	{"Lanczos3.pso", "Lanczos3.pso"},
	{NULL, "SSAO.pso"},
	{NULL, "SSAO_Blur.pso"},
	{NULL, "SSAO_MIX.pso"},
	{NULL, "FloatColorScale.pso"},
};

// The _PMA form of a blend stands 17 places after its plain form, for example "BasBF_Add.pso" at 4
// and "BasBF_Add_PMA.pso" at 21. The NULLs at 1 and 18 hold that distance. The last four entries
// are letters from which NameMix builds file names, not files.
const char *const BlendNames[ZQ_BLEND_NAME_COUNT] = {
	"BasBF_Normal.pso", NULL, "BasBF_Multiple.pso", "BasBF_Difference.pso", "BasBF_Add.pso", "BasBF_Screen.pso",
	"BasBF_Overlay.pso", "BasBF_Dodge.pso", "BasBF_Burn.pso", "BasBF_Darken.pso", "BasBF_Lighten.pso",
	"BasBF_SoftLight.pso", "BasBF_HardLight.pso", "BasBF_Exclusion.pso", "BasBF_Normal_AlphaCh.pso",
	"BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso", "BasBF_Normal_PMA.pso", NULL, "BasBF_Multiple_PMA.pso",
	"BasBF_Difference_PMA.pso", "BasBF_Add_PMA.pso", "BasBF_Screen_PMA.pso", "BasBF_Overlay_PMA.pso",
	"BasBF_Dodge_PMA.pso", "BasBF_Burn_PMA.pso", "BasBF_Darken_PMA.pso", "BasBF_Lighten_PMA.pso",
	"BasBF_SoftLight_PMA.pso", "BasBF_HardLight_PMA.pso", "BasBF_Exclusion_PMA.pso",
	"BasBF_Normal_AlphaCh_PMA.pso", "BasBF_Add_AlphaCh_PMA.pso", "BasBF_Multiple_AOnly_PMA.pso", "BasBF_Mask.pso",
	"BasBF_Mask_PMA.pso", "RGBAMix_Base.pso", "RGBAMix_Base_PMA.pso", "R", "G", "B", "A",
};

// Returns -1 in every case, so a lookup can log and pass on the failure in one statement. A NULL
// name is logged as an empty string.
int32_t LogShaderFailure(const char *name)
{
	wchar_t wide[64];
	memset(wide, 0, sizeof(wide));
	// The size is given in bytes, two less than the buffer, so the last of the 64 characters stays
	// the zero written by memset and the text is terminated.
	if (name != NULL)
		ConvertText(name, -1, ZQ_TEXTENC_ASCII, wide, (int)sizeof(wide) - 2, ZQ_TEXTENC_UTF16LE);
	Log_FormatUtf16(L"フィルター用シェーダーの作成に失敗しました %s\n", wide);
	return -1;
}

bool ValidEntry(int entry)
{
	return entry >= 0 && entry < ZQ_FILTER_SHADER_CACHE_SIZE;
}

} // namespace

FilterShaderCacheRecord FilterShaderCache = EmptyShaderCache();
int32_t FilterPassRecording = 0;
int32_t FilterLevelGammaGraph = -1;
float FilterLevelGammaGraphGamma = -10000000.0f;

// Only forgets the handles and deletes no shader. Whatever still has to be freed must be deleted
// before this call, as its handle cannot be found here afterwards.
int Filter_ResetShaderCache(void)
{
	memset(&FilterShaderCache, 0xFF, sizeof(FilterShaderCache));
	return 0;
}

// ---------------------------------------------------------------------------
// Shader names and lookup

const char *Filter_ShaderName(int backEnd, int index)
{
	// The index is checked before the table is read, and an index out of range gives the same NULL
	// as a missing shader, so callers have one case to handle. Any back end other than Direct3D 11
	// reads the first column.
	if (index < 0 || index >= ZQ_FILTER_NAME_COUNT)
		return NULL;
	return FilterNames[index][backEnd == ZQ_GRAPHICSAPI_D3D11 ? 1 : 0];
}

const char *Filter_BlendShaderName(int index)
{
	return index >= 0 && index < ZQ_BLEND_NAME_COUNT ? BlendNames[index] : NULL;
}

// Creates a shader on first use and returns the cached handle from then on. The name counts only
// while the slot is empty, so an entry number must always stand for the same shader. A failure
// leaves -1 in the slot, which means the next call tries, and logs, again.
int32_t Filter_LookUpShader(int entry, const char *name, FilterShaderCreate create)
{
	if (!ValidEntry(entry))
		return LogShaderFailure(name);
	int32_t &slot = FilterShaderCache.Entries[entry];
	if (slot >= 0)
		return slot;
	slot = name != NULL ? create(name, ZQ_SHADER_PIXEL) : -1;
	if (slot < 0)
		return slot = LogShaderFailure(name);
	// The handle is given the address of its slot, so the cache must not move while the shader
	// exists; a global array meets that, a copy of the record would not.
	Handle_SetDeleteNotify(slot, &slot);
	return slot;
}

// The counterpart of Filter_LookUpShader for bytecode already in memory. It shares the same cache,
// so its entry numbers must not overlap those of named shaders. An entry out of range returns -1
// without a log line, since there is no name to report.
int32_t Filter_LookUpCodeShader(int entry, const void *code, int size)
{
	if (!ValidEntry(entry))
		return -1;
	int32_t &slot = FilterShaderCache.Entries[entry];
	if (slot >= 0)
		return slot;
	slot = code != NULL && size > 0 ? CreatePixelShaderFromMemory((void *)code, size) : -1;
	if (slot < 0)
	{
		Log_FormatUtf16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
		return slot = -1;
	}
	Handle_SetDeleteNotify(slot, &slot);
	return slot;
}

// ---------------------------------------------------------------------------
// The channel mix's shader

namespace
{

// Both bounds are inclusive and all four selectors must lie inside; a single one outside gives
// false.
bool AllIn(const int s[4], int low, int high)
{
	for (int i = 0; i < 4; i++)
		if (s[i] < low || s[i] > high)
			return false;
	return true;
}

// The blend graph lies on the source rectangle exactly.
bool BlendMatchesSource(const FilterContext *c)
{
	const GraphRecord *source = c->srcGraphRecord, *blend = c->blendGraphRecord;
	if (source == NULL || blend == NULL || source->Width != blend->Width || source->Height != blend->Height)
		return false;
	// The origin is compared only when a blend rectangle is in use, and the far corner only when
	// that rectangle is scaled. Without either flag, equal graph sizes are enough.
	if (c->blendRectUse && (c->blendX1 != c->srcX1 || c->blendY1 != c->srcY1))
		return false;
	return !(c->blendRectScale && (c->blendX2 != c->srcX2 || c->blendY2 != c->srcY2));
}

// Needs the first three selectors in 0 to 3 and the fourth in 4 to 7, since the fourth is lowered
// by 4 to reach its letter; other values would index past or before the letters. Selectors 1, 1,
// 1, 6 without pma give "RGBAMix_SGSGSGBB.pso".
void NameMix(FilterMixChoice *out, int pma)
{
	const int *s = out->Select;
	snprintf(out->Name, sizeof(out->Name), "RGBAMix_S%sS%sS%sB%s%s.pso",
	         BlendNames[ZQ_BLEND_NAME_CHANNEL_LETTERS + s[0]], BlendNames[ZQ_BLEND_NAME_CHANNEL_LETTERS + s[1]],
	         BlendNames[ZQ_BLEND_NAME_CHANNEL_LETTERS + s[2]], BlendNames[ZQ_BLEND_NAME_CHANNEL_LETTERS + s[3] - 4],
	         pma ? "_PMA" : "");
}

} // namespace

// Picks the most specific shader for a channel mix. Selectors 0 to 3 take R, G, B, A of the source
// and 4 to 7 those of the blend graph; values from 8 to 15 are accepted but leave only the general
// shader. The tests run from the narrowest case to the widest, and the selectors in the result may
// differ from the arguments when Swap is set.
int Filter_ChooseMixShader(const FilterContext *context, int r, int g, int b, int a, int pma, FilterMixChoice *out)
{
	memset(out, 0, sizeof(*out));
	int *s = out->Select;
	s[0] = r;
	s[1] = g;
	s[2] = b;
	s[3] = a;
	if (!AllIn(s, 0, 15))
		return -1;
	// Pma is added to entry and name indices below, so any nonzero value has to become exactly 1.
	pma = pma ? 1 : 0;
	// The special shaders need both images to line up, so a blend graph of another size or
	// position goes to the general shader even when the selectors are simple.
	if (!AllIn(s, 0, 7) || !BlendMatchesSource(context))
	{
		out->Entry = ZQ_FILTER_SHADER_MIX_GENERAL + pma;
		snprintf(out->Name, sizeof(out->Name), "%s", BlendNames[ZQ_BLEND_NAME_MIX_GENERAL + pma]);
		return 0;
	}
	// All four channels come from the blend graph: exchanging the images turns 4 to 7 into 0 to 3,
	// and the one-image case below then covers it.
	if (AllIn(s, 4, 7))
	{
		out->Swap = 1;
		for (int i = 0; i < 4; i++)
			s[i] -= 4;
	}
	if (AllIn(s, 0, 3))
	{
		out->Precompiled = 1;
		// The four selectors form a base-4 number, doubled to make room for pma. Selectors 0, 1,
		// 2, 3 give 27, so the offset is 54, or 55 with pma; the largest offset is 511.
		// Filter_LookUpMixShader uses the same offset to index the bytecode table, so the two
		// orders must agree.
		out->Entry = ZQ_FILTER_SHADER_MIX_PRECOMPILED + ((((s[0] * 4 + s[1]) * 4 + s[2]) * 4 + s[3]) * 2 + pma);
		return 0;
	}
	// Two images: swap so that R, G, B come from the source.
	bool common = s[0] == s[1] && s[1] == s[2] && s[0] != 3 && s[0] != 7;
	// R, G and B are taken unchanged and in order from one image, either the source (0, 1, 2) or
	// the blend graph (4, 5, 6).
	bool own = (s[0] == 0 && s[1] == 1 && s[2] == 2) || (s[0] == 4 && s[1] == 5 && s[2] == 6);
	// For selectors 5, 5, 5, 2 the images are exchanged and the selectors become 1, 1, 1, 6. The
	// fourth moves up because its channel now lies in the other image; it is below 4 here, as the
	// case with all four in 4 to 7 has returned already.
	if ((common || own) && s[0] >= 4)
	{
		out->Swap = 1;
		for (int i = 0; i < 3; i++)
			s[i] -= 4;
		s[3] += 4;
	}
	if ((common || own) && s[3] >= 4 && s[3] <= 7)
	{
		// Continuing with 1, 1, 1, 6 and no pma, the offset is 2 * (6 + 4 * 1) = 20. The fourth
		// selector is not lowered by 4, so the offsets of the common group begin at 8 and end at
		// 31, and those of the own-RGB group run from 8 to 15.
		out->Entry = common ? ZQ_FILTER_SHADER_MIX_COMMON + pma + 2 * (s[3] + 4 * s[0])
		                    : ZQ_FILTER_SHADER_MIX_OWN_RGB + pma + 2 * s[3];
		NameMix(out, pma);
		return 0;
	}
	// Nothing named fits: the general shader with the selectors as given.
	out->Swap = 0;
	// The selectors are written again from the arguments because the steps above may have changed
	// them, while the general shader reads them together with unexchanged images.
	s[0] = r;
	s[1] = g;
	s[2] = b;
	s[3] = a;
	out->Entry = ZQ_FILTER_SHADER_MIX_GENERAL + pma;
	snprintf(out->Name, sizeof(out->Name), "%s", BlendNames[ZQ_BLEND_NAME_MIX_GENERAL + pma]);
	return 0;
}

// ---------------------------------------------------------------------------
// SSAO kernel and Y/UV coordinates

const float *Filter_SsaoKernel(void)
{
	static float kernel[64][4];
	static bool made = false;
	if (made)
		return &kernel[0][0];
	// Fixed directions in the hemisphere z >= 0 from a small generator;
	// vector i is 0.1 + 0.9 (i / 64)^2 long.
	uint32_t state = 0x2545F491u;
	for (int i = 0; i < 64; i++)
	{
		float v[3], length = 0.0f;
		do
		{
			for (int k = 0; k < 3; k++)
			{
				// Unsigned arithmetic wraps at 32 bits, which is what the generator relies on. The
				// start value is fixed, so every run gives the same kernel and the same picture.
				state = state * 1664525u + 1013904223u;
				// The top 24 bits divided by 2^23 give 0 up to just under 2, so each component
				// falls in -1 to just under 1. The low 8 bits are dropped; they are the least
				// random ones of such a generator.
				v[k] = (float)(state >> 8) / 8388608.0f - 1.0f;
			}
			v[2] = fabsf(v[2]);
			length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
		} while (length < 0.05f || length > 1.0f);
		// Dividing by length makes the vector one unit long before it is scaled. For i = 32, t is
		// 0.5 and the final length 0.1 + 0.9 * 0.25 = 0.325, so samples lie denser near the
		// centre.
		float t = (float)i / 64.0f, scale = (0.1f + 0.9f * t * t) / length;
		for (int k = 0; k < 3; k++)
			kernel[i][k] = v[k] * scale;
		kernel[i][3] = 1.0f;
	}
	const float fixedRows[3][4] = {{-0.079099f, 0.057714f, 0.020306f, 1.0f},
	                               {0.004501f, 0.324601f, 0.015450f, 1.0f},
	                               {-0.230385f, 0.924516f, 0.192770f, 1.0f}};
	// Rows 0, 32 and 63 are replaced after the loop, so the generator still advances for them and
	// the other rows do not shift. The fixed vectors keep the length rule: row 32 is about 0.325
	// long.
	memcpy(kernel[0], fixedRows[0], sizeof(kernel[0]));
	memcpy(kernel[32], fixedRows[1], sizeof(kernel[0]));
	memcpy(kernel[63], fixedRows[2], sizeof(kernel[0]));
	made = true;
	return &kernel[0][0];
}

namespace
{

// The Y/UV types whose right half carries the alpha.
bool RightHalfAlpha(const FilterContext *context)
{
	return context->type == ZQ_FILTER_Y2UV2TORGB_RRA || context->type == ZQ_FILTER_Y2UV1TORGB_RRA;
}

} // namespace

// Gives the scale from Y texture coordinates to UV ones in out[0] and out[1], and half the used
// width of each texture in out[2] and out[3], where the alpha half begins. A negative uvGraph is
// accepted only for the right-half-alpha types. On a failure out may already be partly written, so
// its content counts only when 0 is returned.
int Filter_YuvCoordConstant(const FilterContext *context, int32_t uvGraph, float out[4])
{
	if (uvGraph < 0 && !RightHalfAlpha(context))
		return -1;
	// The Y picture's own size: the pass may read a work copy of it, which
	// holds it from its texture's corner.
	int yW, yH, yTW, yTH;
	if (context->srcGraphRecord != NULL)
	{
		yW = context->srcGraphRecord->Width;
		yH = context->srcGraphRecord->Height;
	}
	else if (GetGraphExtent(context->passSource, &yW, &yH) < 0)
		return -1;
	if (GetGraphTextureExtent(context->passSource, &yTW, &yTH) < 0 || yTW <= 0 || yTH <= 0 || yW <= 0 || yH <= 0)
		return -1;
	// A picture may fill just part of its texture, so the used share is needed. A 640 x 480
	// picture in a 1024 x 512 texture gives 0.625 and 0.9375, and out[2] becomes 0.3125.
	float yU = (float)yW / (float)yTW, yV = (float)yH / (float)yTH;
	out[0] = out[1] = out[3] = 0.0f;
	out[2] = yU * 0.5f;
	if (uvGraph < 0)
		return 0;
	int uvW, uvH, uvTW, uvTH;
	if (GetGraphExtent(uvGraph, &uvW, &uvH) < 0 || GetGraphTextureExtent(uvGraph, &uvTW, &uvTH) < 0 || uvTW <= 0 ||
	    uvTH <= 0)
		return -1;
	float uvU = (float)uvW / (float)uvTW, uvV = (float)uvH / (float)uvTH;
	// With that Y picture and a 320 x 240 UV picture filling its texture, the factor is 1 / 0.625
	// = 1.6 across and about 1.067 down, so the right edge at 0.625 lands on 1.0.
	out[0] = uvU / yU;
	out[1] = uvV / yV;
	out[3] = uvU * 0.5f;
	return 0;
}

// ---------------------------------------------------------------------------
// The pass constants both back ends send alike

const float FilterLumaWeights[4] = {0.299f, 0.587f, 0.114f, 0.0f};

void Filter_PutColor(float *out, const FloatColor *color)
{
	out[0] = color->r;
	out[1] = color->g;
	out[2] = color->b;
	out[3] = color->a;
}

// Unpacks a pixel with alpha in the top byte, then red, green and blue. 0xFF804020 becomes about
// 0.502, 0.251, 0.125 and 1.0.
void Filter_PutPixel(float *out, uint32_t pixel)
{
	out[0] = (float)((pixel >> 16) & 0xFF) / 255.0f;
	out[1] = (float)((pixel >> 8) & 0xFF) / 255.0f;
	out[2] = (float)(pixel & 0xFF) / 255.0f;
	out[3] = (float)(pixel >> 24) / 255.0f;
}

// The first four floats weigh a pixel into its luma, the last four are the offsets added for the
// tint. With cb and cr both 0 the offsets vanish and the result is plain grey.
void Filter_MonoConstants(float out[8], float cb, float cr)
{
	// The green offset is G = Y - 0.34414 Cb - 0.71414 Cr, the sign the
	// software filter and BT.601 give the Cb term.
	memcpy(out, FilterLumaWeights, sizeof(FilterLumaWeights));
	out[4] = cr * 1.402f;
	out[5] = -(cb * 0.34414f) - cr * 0.71414f;
	out[6] = cb * 1.772f;
	out[7] = 0.0f;
}

// The threshold is repeated in four components and stored unscaled, unlike in
// Filter_TwoColorConstants, which divides by 255; the two expect different ranges. A missing fill
// colour becomes zeros, so all 12 floats are set in either case.
void Filter_BrightClipConstants(float out[12], float threshold, const FloatColor *fillColor)
{
	for (int i = 0; i < 4; i++)
		out[i] = threshold;
	memcpy(out + 4, FilterLumaWeights, sizeof(FilterLumaWeights));
	if (fillColor != NULL)
		Filter_PutColor(out + 8, fillColor);
	else
		memset(out + 8, 0, 4 * sizeof(float));
}

// Builds a number from 0 to 7 in the order of the bright clip names: bit 0 is pma, bit 1 fill, bit
// 2 the "greater" comparison. Compare 5 with fill 1 and no pma gives 6, BrightClipFillGreater. A
// fill other than 1 counts as no fill, the same test that Filter_HardwarePreparePasses uses for
// keepsDestination.
int Filter_BrightClipVariant(int compare, int fill, int pma)
{
	return (pma ? 1 : 0) + 2 * (fill == 1 ? 1 : 0) + 4 * (compare == 5 ? 1 : 0);
}

void Filter_BrightnessScaleConstants(float out[4], int minimum, int maximum)
{
	// Equal limits would divide by zero; a distance of 1 turns the pass into a hard step with
	// factor 255.
	if (maximum == minimum)
		maximum = minimum + 1;
	// An offset to subtract and a factor to stretch by. For 64 to 192 they are about 0.251 and 255
	// / 128 = 1.992.
	out[0] = (float)minimum / 255.0f;
	out[1] = 255.0f / (float)(maximum - minimum);
	out[2] = out[3] = 0.0f;
}

void Filter_HsbConstants(float out[12], float hue, float saturation, float bright)
{
	// Only a positive saturation is multiplied by 5: 0.2 is sent as 1.0 while -0.5 stays -0.5. The
	// two further registers hold the constants 0.5 and 1.
	const float values[12] = {hue, saturation > 0.0f ? saturation * 5.0f : saturation, bright, 0.0f,
	                          0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
	memcpy(out, values, sizeof(values));
}

int Filter_TwoColorConstants(float out[12], float threshold, const FloatColor *low, const FloatColor *high)
{
	if (low == NULL || high == NULL)
		return -1;
	// Only three weights are copied because the fourth component of this register carries the
	// threshold, scaled here from 0..255 to 0..1.
	memcpy(out, FilterLumaWeights, 3 * sizeof(float));
	out[3] = threshold / 255.0f;
	Filter_PutColor(out + 4, low);
	Filter_PutColor(out + 8, high);
	return 0;
}

void Filter_ReplacementConstants(float out[8], uint32_t from, uint32_t to)
{
	Filter_PutPixel(out, from);
	Filter_PutPixel(out + 4, to);
}

// The blend ratio fills the first register and ones the second, so all four channels are treated
// alike.
void Filter_BlendConstants(float out[8], const FilterContext *context)
{
	for (int i = 0; i < 4; i++)
	{
		out[i] = context->blendRatio;
		out[4 + i] = 1.0f;
	}
}

void Filter_PutMixSelectors(float out[4], const FilterMixChoice *choice)
{
	// Half a unit is added so that a small float error cannot push a selector into its neighbour
	// when it is cut to a whole number: 3 is sent as 3.5.
	for (int i = 0; i < 4; i++)
		out[i] = (float)choice->Select[i] + 0.5f;
}

// Gives 0 to 3 in the order of the Y/UV names: bit 0 is set when a separate UV graph exists, bit 1
// when the right half carries alpha. A UV graph with an RRA type gives 3, Y2uv1ToRgb_RRA.
int Filter_YuvVariant(const FilterContext *context, int32_t uvGraph)
{
	return (uvGraph >= 0 ? 1 : 0) + 2 * (RightHalfAlpha(context) ? 1 : 0);
}

// Writes 16 sample distances, as u, v pairs every stride floats: along x in pass 0 and along y in
// any other pass. The divisors are the size of the texture being read, not of the picture, and
// must not be 0.
void Filter_PutGaussOffsets(float *out, int stride, int passIndex, int width, int height)
{
	for (int i = 0; i < 16; i++)
	{
		// The distances run 0, 1.5, 3.5 up to 29.5. From a texel's centre, 1.5 lies midway between
		// the next two, so with linear filtering one sample averages a pair of texels.
		float offset = i == 0 ? 0.0f : 2.0f * (float)i - 0.5f;
		out[stride * i] = passIndex == 0 ? offset / (float)width : 0.0f;
		out[stride * i + 1] = passIndex == 0 ? 0.0f : offset / (float)height;
	}
}

// Returns the number of samples a down-scale shader takes and writes their offsets. For a divisor
// of 2 or less it returns 1 without touching out; for a divisor it does not know it returns 0.
int Filter_PutDownScaleTaps(float *out, int stride, int divisor, int width, int height)
{
	if (divisor != 4 && divisor != 8)
		return divisor <= 2 ? 1 : 0;
	// A square of 2 x 2 or 4 x 4 samples, each between four source pixels.
	int reach = divisor == 4 ? 1 : 3, count = 0;
	for (int y = -reach; y <= reach; y += 2)
		for (int x = -reach; x <= reach; x += 2, count++)
		{
			out[stride * count] = (float)x / (float)width;
			out[stride * count + 1] = (float)y / (float)height;
		}
	return count;
}

// ---------------------------------------------------------------------------
// Pass shaders and corners both back ends find alike

namespace
{

// The shader of a cache entry of the back end's filter package for a pass
// that reads the size of its source texture, and that size.
int32_t LookUpSizedShader(int backEnd, FilterShaderCreate create, int entry, int nameIndex, int32_t source,
                          int *width, int *height)
{
	int32_t shader = Filter_LookUpShader(entry, Filter_ShaderName(backEnd, nameIndex), create);
	// A shader without a known texture size is as useless to these passes as no shader, so both
	// failures give -1. Width and height are valid only when the result is not negative.
	if (shader < 0 || GetGraphTextureExtent(source, width, height) < 0)
		return -1;
	return shader;
}

} // namespace

// The variant is added to both the cache entry and the name index, so the two groups have to keep
// the order 8, 16, 32. A pixel width other than 16 or 32 uses the 8-pixel shader.
int32_t Filter_LookUpGaussShader(int backEnd, FilterShaderCreate create, int pixelWidth, int32_t source, int *width,
                                 int *height)
{
	int variant = pixelWidth == 16 ? 1 : pixelWidth == 32 ? 2 : 0;
	return LookUpSizedShader(backEnd, create, ZQ_FILTER_SHADER_GAUSS + variant, ZQ_FILTER_NAME_GAUSS + variant, source,
	                         width, height);
}

int32_t Filter_LookUpDownScaleShader(int backEnd, FilterShaderCreate create, int divisor, int32_t source, int *width,
                                     int *height)
{
	int variant = divisor == 4 ? 1 : divisor == 8 ? 2 : 0;
	return LookUpSizedShader(backEnd, create, ZQ_FILTER_SHADER_DOWNSCALE + variant, ZQ_FILTER_NAME_DOWNSCALE + variant,
	                         source, width, height);
}

// Named shaders are created through the callback, precompiled ones from the table codes, whose
// index is recovered from the entry number. Without a table the precompiled case fails with -1 and
// no log line.
int32_t Filter_LookUpMixShader(const FilterMixChoice *choice, const ShaderCode *codes, FilterShaderCreate create)
{
	if (!choice->Precompiled)
		return Filter_LookUpShader(choice->Entry, choice->Name, create);
	int index = choice->Entry - ZQ_FILTER_SHADER_MIX_PRECOMPILED;
	return codes != NULL ? Filter_LookUpCodeShader(choice->Entry, codes[index].Code, (int)codes[index].Size) : -1;
}

// Fills in everything a bicubic or Lanczos pass needs except the draw itself. The four corners
// stretch the whole source texture, coordinates 0 to 1, over width by height, so the source
// picture must fill its texture. On failure the vertices are left untouched.
int Filter_PrepareResizePass(const FilterContext *context, int backEnd, FilterShaderCreate create, int width,
                             int height, bool bicubic, float pixelOffset, FilterResizePass *out,
                             FilterPassVertex vertices[4])
{
	int entry = bicubic ? ZQ_FILTER_SHADER_BICUBIC : ZQ_FILTER_SHADER_LANCZOS3;
	int nameIndex = bicubic ? ZQ_FILTER_NAME_BICUBIC : ZQ_FILTER_NAME_LANCZOS3;
	int textureWidth, textureHeight;
	out->Shader =
	    LookUpSizedShader(backEnd, create, entry, nameIndex, context->passSource, &textureWidth, &textureHeight);
	if (out->Shader < 0)
		return -1;
	float w = (float)textureWidth, h = (float)textureHeight;
	out->TextureWidth = w;
	out->TextureHeight = h;
	// The vertices carry only part of the sample columns, and the shader reaches the others by
	// adding this step. Bicubic has columns at -1.5 and -0.5, and a step of two texels adds 0.5
	// and 1.5, which completes the 4 x 4 samples.
	out->Step = (bicubic ? 2.0f : 1.0f) / w;
	memset(vertices, 0, 4 * sizeof(FilterPassVertex));
	for (int i = 0; i < 4; i++)
	{
		FilterPassVertex &v = vertices[i];
		// Bit 0 of i selects right and bit 1 selects bottom, which gives the corner order of a
		// triangle strip.
		float baseU = (float)(i & 1), baseV = (float)(i >> 1);
		// The offset shifts the screen position only. Texture coordinates keep their exact edges,
		// which lets a back end align pixels and texels as its API requires.
		v.X = baseU * (float)width - pixelOffset;
		v.Y = baseV * (float)height - pixelOffset;
		v.Rhw = 1.0f;
		v.Color = 0xFFFFFFFFu;
		for (int pair = 0; pair < (bicubic ? 8 : 6); pair++)
		{
			// For bicubic, pairs 0 to 3 form the outer column and 4 to 7 the inner one, with rows
			// from -1.5 to 1.5. Lanczos uses six pairs in one column, with rows from -2.5 to 2.5;
			// the two unused pairs stay zero.
			float dx = bicubic ? (pair < 4 ? -1.5f : -0.5f) : -0.5f;
			float dy = bicubic ? (float)(pair % 4) - 1.5f : (float)pair - 2.5f;
			v.Uv[pair][0] = baseU + dx / w;
			v.Uv[pair][1] = baseV + dy / h;
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// What both back ends plan alike

int32_t Filter_CreatePackageShader(ArchiveContext *archive, const char *name, int kind)
{
	ShaderCode code;
	// A member that is found but empty is refused here, so no shader is ever created from zero
	// bytes.
	if (archive == NULL || ShaderPackage_LocateMember(archive, name, &code) < 0 || code.Size == 0)
		return -1;
	return Shader_CreateFromImage_WithParams(kind, (void *)code.Code, (int)code.Size, 0, 0, 0);
}

namespace
{

// The smallest e with 2^e >= size, at most 17.
int SizeExponent(int size)
{
	int e = 0;
	while (e < ZQ_FILTER_WORK_EXPONENTS - 1 && (1 << e) < size)
		e++;
	return e;
}

// A graph split over several textures, or not starting at (0, 0) of its
// texture.
bool NeedsSourceCopy(const GraphRecord *graph)
{
	if (graph->Draw.Tiles.Count > 1)
		return true;
	return graph->Draw.Tiles.Count == 1 &&
	       (graph->Draw.Tiles.Entries[0].TileX != 0 || graph->Draw.Tiles.Entries[0].TileY != 0);
}

} // namespace

// Work textures are shared by size class: 640 x 480 rounds up to 1024 x 512, so passes of similar
// size reuse one texture. A returned texture may therefore still hold an earlier result outside
// the area just drawn. The table belongs to the caller and must stay in place, because its
// entries' addresses are registered with the handles.
int32_t Filter_GetWorkTextureFrom(int32_t *table, int kind, GraphSetupParams *setup, int width, int height, int slot)
{
	int widthExponent = SizeExponent(width), heightExponent = SizeExponent(height);
	// Kind, width exponent, height exponent and slot are packed as mixed-base digits, so no two
	// combinations meet. The table needs two entries for every kind and pair of exponents.
	int index = ((kind * ZQ_FILTER_WORK_EXPONENTS + widthExponent) * ZQ_FILTER_WORK_EXPONENTS + heightExponent) * 2 +
	            (slot ? 1 : 0);
	int32_t &entry = table[index];
	// The stored handle is looked up before use, so an entry whose graph no longer exists is
	// replaced instead of returned.
	if (entry >= 0 && Graph_RecordFromHandle(entry, 1) != NULL)
		return entry;
	entry = CreateBlankGraph_WithParams(setup, 1 << widthExponent, 1 << heightExponent, 0, 0, 0, 0, 0);
	if (entry < 0)
	{
		entry = -1;
		Log_FormatUtf16(L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n", 1 << widthExponent,
		                1 << heightExponent);
		return -1;
	}
	Handle_SetDeleteNotify(entry, &entry);
	return entry;
}

// Count is in entries, not bytes. Handles already in the table are overwritten, not deleted. The
// constant result allows the call to stand in an initialiser.
bool Filter_EmptyWorkTable(int32_t *table, int count)
{
	for (int i = 0; i < count; i++)
		table[i] = -1;
	return true;
}

namespace
{

// The source rectangle covers the whole texture it lies in: the texture's
// clamped edges are the rectangle's own.
bool RectFillsTexture(const FilterContext &c, int width, int height)
{
	return c.srcX1 == 0 && c.srcY1 == 0 && c.srcX2 == width && c.srcY2 == height;
}

int Largest(int a, int b)
{
	return a > b ? a : b;
}

int Smallest(int a, int b)
{
	return a < b ? a : b;
}

// The result copied into a graph without an alpha channel that takes it
// through a lock: read back, made opaque, written.
int CopyOpaque(int32_t work, const RECT &rect, int32_t dest)
{
	BaseImageRecord image;
	if (Filter_ReadImageRect(work, &image, &rect) < 0)
		return -1;
	// Rows are stepped by the pitch, which may exceed the width. The pixels are treated as 32 bits
	// with alpha on top, and only that byte is changed.
	for (int y = 0; y < image.Height; y++)
	{
		uint32_t *row = (uint32_t *)((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch);
		for (int x = 0; x < image.Width; x++)
			row[x] |= 0xFF000000u;
	}
	RECT all = {0, 0, image.Width, image.Height};
	// The result is kept until the image has been released, so the temporary pixels are freed
	// whether or not the write succeeds.
	int result = Graph_TransferImageRectCore(&all, rect.left, rect.top, dest, &image, NULL, 0, 0, 0, 0);
	Image_Release(&image);
	return result < 0 ? -1 : 0;
}

} // namespace

// Decides where a pass draws and which copies it needs first, without creating or drawing
// anything. Source and destination may each be a graph or a shadow map; for a shadow map the
// plan's graph pointer stays NULL, and the steps that need a graph are skipped. A handle that is
// neither gives -1.
int Filter_PlanPassTargets(const FilterContext *context, FilterPassPlan *plan)
{
	const FilterContext &c = *context;
	memset(plan, 0, sizeof(*plan));
	plan->SourceGraph = Graph_RecordFromHandle(c.passSource, 1);
	if (plan->SourceGraph == NULL && ShadowMap_RecordFromHandle(c.passSource, 0) == NULL)
		return -1;
	if (c.passDest != ZQ_DRAWSCREEN_BACK)
	{
		plan->DestGraph = Graph_RecordFromHandle(c.passDest, 1);
		if (plan->DestGraph == NULL && ShadowMap_RecordFromHandle(c.passDest, 0) == NULL)
			return -1;
	}
	const GraphRecord *source = plan->SourceGraph, *dest = plan->DestGraph;
	// (Direct3D 9 always works with useWorkImage 1, which its rule asks in
	// addition.)
	bool destNeedsWork = source != NULL && c.passDest != ZQ_DRAWSCREEN_BACK &&
	                     ((dest != NULL && !dest->Orig->Format.RenderTarget) || c.passSource == c.passDest);
	// Every pass but the last keeps its result in a work texture, the slots
	// alternating so that no pass draws into what it reads; the last draws
	// into the destination whenever it can.
	bool last = c.passIndex >= c.passCount - 1;
	plan->DestWork = !last || destNeedsWork;
	// Slots are counted back from the last pass. With three passes, pass 0 writes slot 1, pass 1
	// reads it and writes slot 0, and pass 2 reads slot 0 and writes slot 1 or the destination.
	plan->WorkSlot = !last && (c.passCount - 1 - c.passIndex) % 2 == 1 ? 0 : 1;
	int textureWidth, textureHeight;
	if (GetGraphTextureExtent(c.passSource, &textureWidth, &textureHeight) < 0)
		return -1;
	// The blur reads beyond its rectangle: from a copy that repeats the
	// rectangle's edges, unless the texture's own clamped edges are them.
	bool blur = !c.blendMode && c.type == ZQ_FILTER_GAUSS;
	// Only the first pass reads the caller's graph. Later ones read a work texture, which is a
	// single piece starting at (0, 0) and needs no copy.
	if (source != NULL && c.passIndex == 0)
	{
		plan->SourceCopy = NeedsSourceCopy(source) || (blur && !RectFillsTexture(c, textureWidth, textureHeight));
		plan->EdgeCopy = blur && plan->SourceCopy;
	}
	// The work texture has to hold both the picture being read and the far edge of the output
	// rectangle. With a copy the graph's own size counts, because the copy starts at the corner
	// and leaves the rest of the original texture behind.
	plan->WorkWidth = Largest(plan->SourceCopy ? source->Width : textureWidth, c.outX + c.outWidth);
	plan->WorkHeight = Largest(plan->SourceCopy ? source->Height : textureHeight, c.outY + c.outHeight);
	// When the result goes through a work texture, pixels the shader leaves out would keep stale
	// content there. The plan then asks for the destination's pixels to be put in first, which
	// Filter_MakePlanCopies does.
	plan->KeepDestination = last && plan->DestWork && c.keepsDestination && dest != NULL;
	return 0;
}

// Moves a result that ended in a work texture to the destination. It returns 0 when there is
// nothing to move: the last pass failed, it drew straight into the destination, or the clipped
// rectangle is empty. A failed pass must therefore be reported by the caller from lastResult.
int Filter_CopyPassResult(const FilterContext *context, int32_t lastPassDest, int lastResult)
{
	const FilterContext &c = *context;
	if (lastResult < 0 || lastPassDest == c.passDest)
		return 0;
	// When the filter works in place, the source area may be cleared only now, after the passes
	// have read it and before the result is written over it.
	if (c.clearSourceFirst && c.passSource == c.passDest && Filter_ClearSourceArea(&c) < 0)
		return -1;
	// The result's rectangle as far as the destination and the work texture
	// reach (a resize may ask for more than the destination holds).
	int destWidth, destHeight, workWidth, workHeight;
	if (GetGraphExtent(c.passDest, &destWidth, &destHeight) < 0 ||
	    GetGraphExtent(lastPassDest, &workWidth, &workHeight) < 0)
		return -1;
	// With an output from 10 to 110, a destination 64 wide and a work texture 128 wide, the right
	// edge becomes 64. Only right and bottom are clipped; outX and outY are used as they are.
	int right = Smallest(c.outX + c.outWidth, Smallest(destWidth, workWidth));
	int bottom = Smallest(c.outY + c.outHeight, Smallest(destHeight, workHeight));
	if (right <= c.outX || bottom <= c.outY)
		return 0;
	// A picture without alpha keeps none of the result's: its texture may
	// hold the byte all the same, and would show it.
	const GraphRecord *dest = Graph_RecordFromHandle(c.passDest, 1);
	if (dest != NULL && !dest->Orig->Format.AlphaChannel && !dest->Orig->Format.RenderTarget)
		return CopyOpaque(lastPassDest, RECT{c.outX, c.outY, right, bottom}, c.passDest);
	return Graph_CopyScreenRectToGraph(lastPassDest, 0, 0, c.outX, c.outY, right, bottom, c.outX, c.outY,
	                                   c.passDest) < 0
	           ? -1
	           : 0;
}

// Translates a copy given in graph coordinates into the part that falls on one texture piece.
// False means the piece takes no part in the copy, and then out may be half filled and must not be
// used. The caller goes through the pieces one by one.
bool Filter_PiecePart(const GraphRecord *graph, int piece, const RECT &from, const RECT &to, FilterPiecePart *out)
{
	if (piece < 0 || piece >= graph->Draw.Tiles.Count)
		return false;
	const GraphTileDrawInfo &entry = graph->Draw.Tiles.Entries[piece];
	out->Piece = piece;
	// Per axis: the piece's start in the graph and in its texture, its
	// length, and the copy's ends.
	const LONG graphStart[2] = {entry.GraphX, entry.GraphY}, texelStart[2] = {entry.TileX, entry.TileY};
	const LONG length[2] = {entry.Width, entry.Height};
	const LONG fromStart[2] = {from.left, from.top}, fromEnd[2] = {from.right, from.bottom};
	const LONG toStart[2] = {to.left, to.top}, toEnd[2] = {to.right, to.bottom};
	LONG *texels[2][2] = {{&out->Texels.left, &out->Texels.right}, {&out->Texels.top, &out->Texels.bottom}};
	LONG *lands[2][2] = {{&out->To.left, &out->To.right}, {&out->To.top, &out->To.bottom}};
	for (int axis = 0; axis < 2; axis++)
	{
		// The overlap of copy and piece on this axis. A copy from 100 to 300 over a piece that
		// covers 256 to 512 gives 256 to 300, that is 44 texels from the piece's start, landing
		// 156 to 200 past the start of the target.
		LONG a = fromStart[axis] > graphStart[axis] ? fromStart[axis] : graphStart[axis];
		LONG b = fromEnd[axis] < graphStart[axis] + length[axis] ? fromEnd[axis] : graphStart[axis] + length[axis];
		if (a >= b)
			return false;
		*texels[axis][0] = texelStart[axis] + (a - graphStart[axis]);
		*texels[axis][1] = texelStart[axis] + (b - graphStart[axis]);
		// A source span one pixel long is spread over the full target span; this is how the edge
		// strips of Filter_EdgeCopyRects repeat a border pixel. Longer spans are moved unscaled,
		// so from and to need equal lengths.
		bool stretched = fromEnd[axis] - fromStart[axis] == 1;
		*lands[axis][0] = stretched ? toStart[axis] : toStart[axis] + (a - fromStart[axis]);
		*lands[axis][1] = stretched ? toEnd[axis] : toStart[axis] + (b - fromStart[axis]);
	}
	return true;
}

// Runs the copies Filter_PlanPassTargets asked for, through the back end's copyRect callback, and
// has to run before the pass draws. The first failing copy ends it with -1, so earlier copies may
// already be done.
int Filter_MakePlanCopies(const FilterContext *context, const FilterPassPlan *plan, int32_t passDest, int32_t copy,
                          FilterCopyGraphRect copyRect)
{
	const FilterContext &c = *context;
	if (plan->KeepDestination)
	{
		RECT result = {c.outX, c.outY, c.outX + c.outWidth, c.outY + c.outHeight};
		if (copyRect(plan->DestGraph, result, passDest, result) < 0)
			return -1;
	}
	if (!plan->SourceCopy)
		return 0;
	GraphRecord *graph = plan->SourceGraph;
	RECT from[9], to[9];
	int count = 1, width, height;
	from[0] = to[0] = RECT{0, 0, graph->Width, graph->Height};
	if (copy < 0 || GetGraphExtent(copy, &width, &height) < 0)
		return -1;
	// Without an edge copy the whole graph is moved one to one. With it, that single rectangle is
	// replaced by up to nine, measured against the size of the copy.
	if (plan->EdgeCopy)
		count = Filter_EdgeCopyRects(&c, width, height, from, to);
	for (int i = 0; i < count; i++)
		if (copyRect(graph, from[i], copy, to[i]) < 0)
			return -1;
	return 0;
}

// Surrounds the blur's rectangle with repeats of its own border pixels, so that samples taken
// outside it do not pick up neighbouring parts of the picture. It returns how many rectangle pairs
// were written; both arrays need room for nine.
int Filter_EdgeCopyRects(const FilterContext *context, int width, int height, RECT from[9], RECT to[9])
{
	const FilterContext &c = *context;
	const int reach = ZQ_FILTER_GAUSS_REACH;
	// Per axis three spans: before the rectangle, the rectangle, after it;
	// each with the source span it repeats.
	const LONG x[4] = {Largest(0, c.srcX1 - reach), c.srcX1, c.srcX2, Smallest(width, c.srcX2 + reach)};
	const LONG y[4] = {Largest(0, c.srcY1 - reach), c.srcY1, c.srcY2, Smallest(height, c.srcY2 + reach)};
	// Outside the rectangle the source is a single column or row: its first one before it, its
	// last one after it. Corner strips are one pixel in both directions.
	const LONG sourceX[3][2] = {{c.srcX1, c.srcX1 + 1}, {c.srcX1, c.srcX2}, {c.srcX2 - 1, c.srcX2}};
	const LONG sourceY[3][2] = {{c.srcY1, c.srcY1 + 1}, {c.srcY1, c.srcY2}, {c.srcY2 - 1, c.srcY2}};
	int count = 0;
	// The rectangle itself first, then what surrounds it.
	const int order[9][2] = {{1, 1}, {0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
	for (const int *span : order)
	{
		int i = span[0], j = span[1];
		// Empty spans are left out, so the count may be below nine and the pairs stay packed at
		// the front of the arrays.
		if (x[i] >= x[i + 1] || y[j] >= y[j + 1])
			continue;
		from[count] = RECT{sourceX[i][0], sourceY[j][0], sourceX[i][1], sourceY[j][1]};
		to[count] = RECT{x[i], y[j], x[i + 1], y[j + 1]};
		count++;
	}
	return count;
}

// Widens the first, horizontal blur pass by rows above and below, because the vertical pass that
// follows reads beyond the output. The caller's context stays unchanged; the widened copy is
// returned.
FilterContext Filter_GaussRowsPass(const FilterContext *context, int destHeight)
{
	FilterContext rows = *context;
	// No more rows are added above than the destination has there: with destY 5 and a longer
	// reach, 5 rows. Below, what is left under the output counts, and an output already past the
	// bottom adds none.
	int above = Smallest(ZQ_FILTER_GAUSS_REACH, rows.destY);
	int below = Smallest(ZQ_FILTER_GAUSS_REACH, destHeight - (rows.destY + (rows.srcY2 - rows.srcY1)));
	if (below < 0)
		below = 0;
	// Source and destination start move by the same amount, so each row still lands where it did
	// before the pass was widened.
	rows.srcY1 -= above;
	rows.destY -= above;
	rows.srcY2 += below;
	return rows;
}

// Cuts the source rectangle down to whole blocks, so that each output pixel averages a full block:
// 103 pixels with divisor 4 become 100. A rectangle smaller than the divisor becomes empty. The
// start corner stays where it is.
FilterContext Filter_DownScaleBlocks(const FilterContext *context, int divisor)
{
	FilterContext blocks = *context;
	if (divisor > 1)
	{
		blocks.srcX2 = blocks.srcX1 + (blocks.srcX2 - blocks.srcX1) / divisor * divisor;
		blocks.srcY2 = blocks.srcY1 + (blocks.srcY2 - blocks.srcY1) / divisor * divisor;
	}
	return blocks;
}

// Describes where the gradient lies in its texture: its width in pixels, the size of a texel, its
// left texel and the v coordinate of its row. Only the first piece of the graph is described, so a
// gradient has to lie in a single texture.
int Filter_GradientMapConstants(int32_t gradientGraph, float out[8])
{
	const GraphRecord *graph = Graph_RecordFromHandle(gradientGraph, 1);
	if (graph == NULL || graph->Draw.Tiles.Count < 1 || graph->Draw.Tiles.Entries[0].Tile == NULL)
		return -1;
	const GraphTileDrawInfo &piece = graph->Draw.Tiles.Entries[0];
	int textureWidth = piece.Tile->TextureWidth, textureHeight = piece.Tile->TextureHeight;
	if (textureWidth <= 0 || textureHeight <= 0)
		return -1;
	memcpy(out, FilterLumaWeights, sizeof(FilterLumaWeights));
	out[4] = (float)graph->Width;
	out[5] = 1.0f / (float)textureWidth;
	out[6] = (float)piece.TileX;
	// Half a texel is added to hit the centre of the first row; on the edge, linear filtering
	// would mix in the row above. For TileY 0 in a texture 16 high this is 0.03125.
	out[7] = ((float)piece.TileY + 0.5f) / (float)textureHeight;
	return 0;
}

// ---------------------------------------------------------------------------
// Passes

int Filter_HardwareBlend(FilterContext *context, int pma)
{
	// Direct3D 11 is asked first, then Direct3D 9, and the recorder takes what is left. The other
	// passes below follow the same order, and the arguments go to the back end unchanged.
	if (UseD3D11())
		return D3D11_Hardware_FilterBlend(context, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterBlend(context, pma);
	return Record("Filter_HardwareBlend", context, pma);
}

int Filter_HardwareChannelMix(FilterContext *context, int r, int g, int b, int a, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterChannelMix(context, r, g, b, a, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterChannelMix(context, r, g, b, a, pma);
	return Record("Filter_HardwareChannelMix", context, r, g, b, a, pma);
}

int Filter_HardwareBicubic(FilterContext *context, int width, int height)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterBicubic(context, width, height);
	if (UseD3D9())
		return D3D9_Hardware_FilterBicubic(context, width, height);
	return Record("Filter_HardwareBicubic", context, width, height);
}

int Filter_HardwareLanczos3(FilterContext *context, int width, int height)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterLanczos3(context, width, height);
	if (UseD3D9())
		return D3D9_Hardware_FilterLanczos3(context, width, height);
	return Record("Filter_HardwareLanczos3", context, width, height);
}

int Filter_HardwareBrightClip(FilterContext *context, int compare, float threshold, int fill,
                              const FloatColor *fillColor, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterBrightClip(context, compare, threshold, fill, fillColor, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterBrightClip(context, compare, threshold, fill, fillColor, pma);
	return Record("Filter_HardwareBrightClip", context, compare, threshold, fill, (const void *)fillColor, pma);
}

int Filter_HardwareBrightnessScale(FilterContext *context, int minimum, int maximum, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterBrightnessScale(context, minimum, maximum, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterBrightnessScale(context, minimum, maximum, pma);
	return Record("Filter_HardwareBrightnessScale", context, minimum, maximum, pma);
}

int Filter_HardwareDownScale(FilterContext *context, int divisor)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterDownScale(context, divisor);
	if (UseD3D9())
		return D3D9_Hardware_FilterDownScale(context, divisor);
	return Record("Filter_HardwareDownScale", context, divisor);
}

int Filter_HardwareFloatColorScale(FilterContext *context, float v0, float v1, float v2, float v3, float v4,
                                   float v5, float v6, float v7)
{
	// Only this back end takes the eight values as an array. With any other API the call goes to
	// Record and returns 0 without drawing.
	if (UseD3D11())
	{
		const float values[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
		return D3D11_Hardware_FilterFloatColorScale(context, values);
	}
	// Direct3D 9 has no float colour scale pass.
	return Record("Filter_HardwareFloatColorScale", context, v0, v1, v2, v3, v4, v5, v6, v7);
}

int Filter_HardwareGauss(FilterContext *context, int pixelWidth, float param, const float *weights)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterGauss(context, pixelWidth, param, weights);
	if (UseD3D9())
		return D3D9_Hardware_FilterGauss(context, pixelWidth, param, weights);
	return Record("Filter_HardwareGauss", context, pixelWidth, param, (const void *)weights);
}

int Filter_HardwareGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterGradientMap(context, gradientGraph, reverse, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterGradientMap(context, gradientGraph, reverse, pma);
	return Record("Filter_HardwareGradientMap", context, gradientGraph, reverse, pma);
}

int Filter_HardwareHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterHsb(context, kind, hue, saturation, bright, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterHsb(context, kind, hue, saturation, bright, pma);
	return Record("Filter_HardwareHsb", context, kind, hue, saturation, bright, pma);
}

int Filter_HardwareInterpolatedAlpha(FilterContext *context)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterInterpolatedAlpha(context);
	if (UseD3D9())
		return D3D9_Hardware_FilterInterpolatedAlpha(context);
	return Record("Filter_HardwareInterpolatedAlpha", context);
}

int Filter_HardwarePremultipliedAlpha(FilterContext *context)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterPremultipliedAlpha(context);
	if (UseD3D9())
		return D3D9_Hardware_FilterPremultipliedAlpha(context);
	return Record("Filter_HardwarePremultipliedAlpha", context);
}

int Filter_HardwareInvert(FilterContext *context, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterInvert(context, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterInvert(context, pma);
	return Record("Filter_HardwareInvert", context, pma);
}

int Filter_HardwareLevel(FilterContext *context, float minimum, float maximum, float gamma, float afterMinimum,
                         float afterMaximum, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterLevel(context, minimum, maximum, gamma, afterMinimum, afterMaximum, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterLevel(context, minimum, maximum, gamma, afterMinimum, afterMaximum, pma);
	return Record("Filter_HardwareLevel", context, minimum, maximum, gamma, afterMinimum, afterMaximum, pma);
}

int Filter_HardwareMono(FilterContext *context, float cb, float cr)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterMono(context, cb, cr);
	if (UseD3D9())
		return D3D9_Hardware_FilterMono(context, cb, cr);
	return Record("Filter_HardwareMono", context, cb, cr);
}

int Filter_HardwareReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterReplacement(context, from, to, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterReplacement(context, from, to, pma);
	return Record("Filter_HardwareReplacement", context, from, to, pma);
}

int Filter_HardwareSsao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance,
                        float maxDistance, float strength, uint32_t mixColor, float mixValue, int32_t graph2)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterSsao(context, graph, kernelRadius, minDistance, maxDistance, strength, mixColor,
		                                 mixValue, graph2);
	// Direct3D 9 has no SSAO pass.
	return Record("Filter_HardwareSsao", context, graph, kernelRadius, minDistance, maxDistance, strength, mixColor,
	              mixValue, graph2);
}

int Filter_HardwareTwoColor(FilterContext *context, float threshold, const FloatColor *low, const FloatColor *high,
                            int pma)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterTwoColor(context, threshold, low, high, pma);
	if (UseD3D9())
		return D3D9_Hardware_FilterTwoColor(context, threshold, low, high, pma);
	return Record("Filter_HardwareTwoColor", context, threshold, (const void *)low, (const void *)high, pma);
}

int Filter_HardwareYuvToRgb(FilterContext *context, int32_t uvGraph)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterYuvToRgb(context, uvGraph);
	if (UseD3D9())
		return D3D9_Hardware_FilterYuvToRgb(context, uvGraph);
	return Record("Filter_HardwareYuvToRgb", context, uvGraph);
}

// ---------------------------------------------------------------------------
// Pass-loop hooks. Without a back end every filter is one pass straight
// into its destination.

int Filter_HardwarePreparePasses(FilterContext *context, const FilterParams *params)
{
	// The bright clip passes without a fill leave the pixels they clip as
	// their target holds them (the fill variant is taken for a fill flag of
	// 1 only).
	bool brightClip = !context->blendMode &&
	                  (context->type == ZQ_FILTER_BRIGHTCLIP || context->type == ZQ_FILTER_BRIGHTCLIP_PMA);
	// This is set before the back end is called, so that both halves see it, and
	// Filter_PlanPassTargets later reads it for the last pass. Without params it is 0.
	context->keepsDestination = brightClip && params != NULL && params->brightClipFillUse != 1 ? 1 : 0;
	if (UseD3D11())
		return D3D11_Hardware_FilterPreparePasses(context, params);
	if (UseD3D9())
		return D3D9_Hardware_FilterPreparePasses(context, params);
	context->passCount = 1;
	context->useWorkImage = context->srcX1 != context->destX || context->srcY1 != context->destY ? 1 : 0;
	return 0;
}

// Lets the back end redirect a pass to work textures, which is why source and target are passed by
// address. Without a back end the source stays as given and the target is the context's own.
int Filter_HardwareSelectPassTargets(FilterContext *context, int32_t *source, int32_t *passDest)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterSelectPassTargets(context, source, passDest);
	if (UseD3D9())
		return D3D9_Hardware_FilterSelectPassTargets(context, source, passDest);
	*passDest = context->passDest;
	return 0;
}

// Only Direct3D 9 has something to do after the pass loop; in every other case the call succeeds
// at once.
int Filter_HardwareEndPasses(void)
{
	if (UseD3D9())
		return D3D9_Hardware_FilterEndPasses();
	return 0;
}

// Gets the target and result of the last pass, so the back end can tell whether a result still has
// to reach the destination. Without a back end the pass was aimed straight there, and nothing is
// left to do.
int Filter_HardwareFinishPasses(FilterContext *context, int32_t lastPassDest, int lastResult)
{
	if (UseD3D11())
		return D3D11_Hardware_FilterFinishPasses(context, lastPassDest, lastResult);
	if (UseD3D9())
		return D3D9_Hardware_FilterFinishPasses(context, lastPassDest, lastResult);
	return 0;
}
