// ZqImageFilterD3D11.cpp
// The image filters on Direct3D 11: the work textures, the pass targets of
// the worker's loop and its final copy, the pass runner that draws one
// rectangle with a filter shader through the shader blit, and the pass
// bodies with their constants.

#include "ZqImageFilterPass.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Shader.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11Texture.h"
#include "ZqGraphicsMath.h"
#include "ZqLog.h"
#include "ZqShaderPackage.h"

#include <string.h>

namespace
{

// The factors of 2 make room for byte and float textures and for the two slots that one pass can
// need at the same time, WorkSlot and 1 - WorkSlot.
int32_t WorkTextures[2 * ZQ_FILTER_WORK_EXPONENTS * ZQ_FILTER_WORK_EXPONENTS * 2];

// The flag exists for its initializer, which marks the entries empty during static initialization.
// Zeroed memory would not do, as this code treats handles from 0 upwards as usable.
const bool WorkTexturesCleared =
    Filter_EmptyWorkTable(WorkTextures, (int)(sizeof(WorkTextures) / sizeof(WorkTextures[0])));

// Handed as a callback to the shared lookup functions, which know nothing of Direct3D 11
// themselves; it ties them to this API's shader archive.
int32_t CreateShader(const char *name, int kind)
{
	return Filter_CreatePackageShader(D3D11_GetFilterShaderArchive(), name, kind);
}

// The entry is the place in the shader cache and nameIndex picks the shader's name; callers that
// add a variant must add it to both.
int32_t FilterShader(int entry, int nameIndex)
{
	return Filter_LookUpShader(entry, Filter_ShaderName(ZQ_GRAPHICSAPI_D3D11, nameIndex), CreateShader);
}

// ---- The filter constant buffer --------------------------------------------

ConstantBufferRecord *FilterBuffer(void)
{
	return D3D11StandardBuffers[ZQ_D3D11_CB_FILTER];
}

// Writes count floats from offset 0 and uploads the buffer; -1 without it.
int WriteConstants(const float *values, int count)
{
	ConstantBufferRecord *record = FilterBuffer();
	D3D11ConstBufferFilter *data = D3D11_StandardBufferData<D3D11ConstBufferFilter>(ZQ_D3D11_CB_FILTER);
	// The size check is in bytes, 4 for each float, and keeps the copy inside the buffer's data.
	if (record == NULL || data == NULL || count * 4 > (int)sizeof(data->Data))
		return -1;
	// Floats past count are not cleared here, so a shader must not rely on constants that its pass
	// did not write.
	memcpy(data->Data, values, (size_t)count * sizeof(float));
	// The record is marked as changed before the update call, since the new values were copied
	// into its data behind its back.
	record->Dirty = 1;
	return D3D11_ConstantBuffer_Update(record) < 0 ? -1 : 0;
}

// ---- Images of a pass --------------------------------------------------------

struct PassImage
{
	// After a successful lookup either Graph or ShadowMap is set, and neither for the back buffer.
	// The views are borrowed from the owner of the texture, not released here.
	GraphRecord *Graph;
	ShadowMapRecord *ShadowMap;
	D3D11TargetViews Views;
};

// A graph's or a shadow map's texture and views; -1 for another handle or
// one without a texture.
int LookUpPassImage(int32_t handle, PassImage *out)
{
	memset(out, 0, sizeof(*out));
	out->Graph = Graph_RecordFromHandle(handle, 1);
	// A handle that names a graph is settled here: a graph without a texture fails and is not
	// tried as a shadow map.
	if (out->Graph != NULL)
		return out->Graph->Orig != NULL && D3D11_GetGraphTargetViews(out->Graph, 0, &out->Views) == 0 ? 0 : -1;
	out->ShadowMap = ShadowMap_RecordFromHandle(handle, 0);
	return out->ShadowMap != NULL && D3D11_GetShadowMapTargetViews(out->ShadowMap, &out->Views) == 0 ? 0 : -1;
}

// The render target of a pass: the back buffer for -2.
int LookUpPassTarget(int32_t handle, PassImage *out)
{
	if (handle != ZQ_DRAWSCREEN_BACK)
		return LookUpPassImage(handle, out);
	memset(out, 0, sizeof(*out));
	// The substitute back buffer takes precedence when it exists; otherwise the first window's own
	// back buffer is the target.
	if (D3D11SubBackBuffer.Texture != NULL)
	{
		out->Views.Texture = D3D11SubBackBuffer.Texture;
		out->Views.View = D3D11SubBackBuffer.View;
		out->Views.Target = D3D11SubBackBuffer.Target;
	}
	else
	{
		out->Views.Texture = D3D11WindowTargets.Entries[0].BackBuffer;
		out->Views.View = D3D11WindowTargets.Entries[0].BackBufferView;
		out->Views.Target = D3D11WindowTargets.Entries[0].BackBufferTarget;
	}
	return out->Views.Texture != NULL && out->Views.Target != NULL ? 0 : -1;
}

// Where a graph's pixels start in its first texture, and their size there.
RECT GraphTextureRect(const GraphRecord *graph)
{
	// Several graphs can share one texture, so the first piece's position is added. A 100 x 50
	// graph at TileX 64, TileY 32 gives left 64, top 32, right 164, bottom 82.
	RECT rect = {0, 0, graph->Width, graph->Height};
	if (graph->Draw.Tiles.Count > 0)
	{
		const GraphTileDrawInfo &piece = graph->Draw.Tiles.Entries[0];
		rect.left = piece.TileX;
		rect.top = piece.TileY;
		rect.right = piece.TileX + graph->Width;
		rect.bottom = piece.TileY + graph->Height;
	}
	return rect;
}

// The rectangle of the second texture: the blend placement inside the
// graph's place in its texture.
RECT SecondRect(const FilterContext *c, const GraphRecord *graph)
{
	RECT own = GraphTextureRect(graph);
	if (!c->blendRectUse)
		return own;
	RECT rect;
	rect.left = own.left + c->blendX1;
	rect.top = own.top + c->blendY1;
	// With scaling the caller's second corner counts, and the area is stretched over the source
	// rectangle. Without it the area takes the source's size: own.left 64, blendX1 10 and a source
	// 100 wide give 74 to 174.
	if (c->blendRectScale)
	{
		rect.right = own.left + c->blendX2;
		rect.bottom = own.top + c->blendY2;
	}
	else
	{
		rect.right = rect.left + (c->srcX2 - c->srcX1);
		rect.bottom = rect.top + (c->srcY2 - c->srcY1);
	}
	return rect;
}

// The extra textures of a pass beyond the source.
struct PassTextures
{
	int32_t Second;      // graph or -1
	int SecondDepth;     // bind the second graph's depth texture
	int32_t Third;       // graph or -1
	int ThirdWrap;
};

// The starting point for passes that then set the members they need. A zeroed structure would not
// mean "none", because DrawPass takes 0 as a graph handle.
const PassTextures NoTextures = {-1, 0, -1, 0};

// Draws the pass: the source rectangle of passSource through the shader
// into passDest at (destX, destY), the size divided by divisor; or along
// the caller's four vertices.
int DrawPass(int32_t shader, const FilterContext *c, int linear, int divisor, const PassTextures &textures,
             const FilterPassVertex *vertices)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	PassImage source, dest;
	// A texture alone is not enough for the destination: it also needs a render target view, which
	// the graph and shadow map lookups do not check.
	if (LookUpPassImage(c->passSource, &source) < 0 || LookUpPassTarget(c->passDest, &dest) < 0 ||
	    dest.Views.Target == NULL)
		return -1;
	ShaderRecord *record = Shader_RecordFromHandle(shader, 0);
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return -1;

	int width = c->srcX2 - c->srcX1, height = c->srcY2 - c->srcY1;
	// Only the destination shrinks; the source rectangle keeps its full size. A source 128 wide
	// with divisor 4 lands on 32 pixels, and a remainder is dropped by the integer division.
	if (divisor > 1)
	{
		width /= divisor;
		height /= divisor;
	}
	RECT srcRect = {c->srcX1, c->srcY1, c->srcX2, c->srcY2};
	RECT dstRect = {c->destX, c->destY, c->destX + width, c->destY + height};

	ID3D11Texture2D *secondTexture = NULL;
	ID3D11ShaderResourceView *secondView = NULL;
	RECT secondRect = {0, 0, 0, 0};
	// In blend mode the context's blend graph replaces whatever second texture the caller named.
	int32_t second = c->blendMode ? c->blendGraph : textures.Second;
	// Blend mode enters even with a negative handle, so that a blend graph without a texture fails
	// the pass instead of being drawn without its second image.
	if (second >= 0 || c->blendMode)
	{
		GraphRecord *graph = Graph_RecordFromHandle(second, 1);
		D3D11TextureSet *set = graph != NULL ? D3D11_GraphFirstSet(graph) : NULL;
		if (set == NULL)
			return -1;
		// The depth texture is an option of the non-blend passes; a blend reads the graph's
		// colours.
		bool depth = !c->blendMode && textures.SecondDepth;
		secondTexture = depth ? set->DepthTexture : set->Texture;
		secondView = depth ? set->DepthView : set->View;
		if (secondTexture == NULL || secondView == NULL)
			return -1;
		secondRect = SecondRect(c, graph);
	}
	ID3D11Texture2D *thirdTexture = NULL;
	ID3D11ShaderResourceView *thirdView = NULL;
	if (textures.Third >= 0)
	{
		GraphRecord *graph = Graph_RecordFromHandle(textures.Third, 1);
		D3D11TextureSet *set = graph != NULL ? D3D11_GraphFirstSet(graph) : NULL;
		if (set == NULL || set->Texture == NULL)
			return -1;
		thirdTexture = set->Texture;
		thirdView = set->View;
	}

	// The buffer that WriteConstants filled is bound at pixel shader slot 3. The constants must
	// therefore be written before DrawPass is called.
	ConstantBufferRecord *buffer = FilterBuffer();
	D3D11_ConstantBuffer_BindToPS(3, 1, &buffer);
	// Blending is on for passBlend 1 alone. The second rectangle is passed only along with a
	// second texture, and vertices may be NULL, in which case the two rectangles give the
	// geometry.
	return D3D11_ShaderBlt(source.Views.Texture, source.Views.View, &srcRect, dest.Views.Texture, dest.Views.Target,
	                       &dstRect, linear != 0, c->passBlend == 1, NULL, (ID3D11PixelShader *)record->Platform[0],
	                       secondTexture, secondView, secondTexture != NULL ? &secondRect : NULL, vertices,
	                       thirdTexture, thirdView, textures.ThirdWrap);
}

// The common shape of a one-pass filter: the shader of a cache entry, its
// constants, the pass drawn without caller vertices and with divisor 1.
int RunPass(int entry, int nameIndex, const FilterContext *c, const float *constants, int count, int linear,
            const PassTextures &textures)
{
	// The steps run from device to shader to constants to drawing, and the first failure ends the
	// pass with nothing drawn.
	if (!D3D11_Dev_IsCreated())
		return -1;
	int32_t shader = FilterShader(entry, nameIndex);
	if (shader < 0)
		return -1;
	// A filter without constants passes count 0 and may pass NULL; the buffer is then left alone.
	if (count > 0 && WriteConstants(constants, count) < 0)
		return -1;
	return DrawPass(shader, c, linear, 1, textures, NULL);
}

// The format of an image for its work textures: float or not.
bool IsFloatImage(int32_t handle)
{
	// The back buffer has no graph record and is treated as a byte image. A shadow map counts as
	// float, and a handle that is neither gives false.
	if (handle == ZQ_DRAWSCREEN_BACK)
		return false;
	GraphRecord *graph = Graph_RecordFromHandle(handle, 1);
	if (graph != NULL)
		return graph->Orig != NULL && graph->Orig->Format.FloatPixels != 0;
	ShadowMapRecord *shadowMap = ShadowMap_RecordFromHandle(handle, 0);
	return shadowMap != NULL;
}

// The rectangle from of a graph drawn onto the rectangle to of a work
// texture, piece by piece, nearest texel, without blending.
int CopyGraphRect(GraphRecord *graph, const RECT &from, int32_t work, const RECT &to)
{
	PassImage target;
	if (LookUpPassImage(work, &target) < 0 || target.Views.Target == NULL)
		return -1;
	for (int i = 0; i < graph->Draw.Tiles.Count; i++)
	{
		FilterPiecePart part;
		// A piece that contributes nothing to the rectangle is skipped, which is not an error. A
		// missing texture or failed blit stops the copy, with the earlier pieces already drawn.
		if (!Filter_PiecePart(graph, i, from, to, &part))
			continue;
		const GraphTileDrawInfo &piece = graph->Draw.Tiles.Entries[i];
		const D3D11TextureSet *set = piece.Tile != NULL ? D3D11_TextureSetOf(piece.Tile) : NULL;
		if (set == NULL || set->Texture == NULL ||
		    D3D11_ShaderBlt(set->Texture, set->View, &part.Texels, target.Views.Texture, target.Views.Target,
		                    &part.To, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0) < 0)
			return -1;
	}
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Work textures and the pass loop

int32_t D3D11_Filter_GetWorkTexture(int floatFlag, int width, int height, int slot)
{
	GraphSetupParams setup;
	Graph_InitRenderTargetSetupParams(&setup, 32, 1);
	if (floatFlag)
		setup.RenderTargetFloat = 1;
	// The flag is reduced to 0 or 1 because it selects a part of the table; any nonzero value from
	// the caller means float.
	return Filter_GetWorkTextureFrom(WorkTextures, floatFlag ? 1 : 0, &setup, width, height, slot);
}

int D3D11_Hardware_FilterPreparePasses(FilterContext *context, const FilterParams *)
{
	context->passCount = 1;
	context->useWorkImage = 0;
	// In blend mode type counts blend types, whose numbers can coincide with those of the filters.
	// Hence blendMode is tested before type is compared, here and for SSAO.
	if (!context->blendMode && context->type == ZQ_FILTER_GAUSS)
	{
		// One pass blurs horizontally and the next vertically. The second reads what the first
		// wrote, so a work image has to carry the result between them.
		context->passCount = 2;
		context->useWorkImage = 1;
	}
	else if (!context->blendMode && context->type == ZQ_FILTER_SSAO)
	{
		// The three passes are told apart by passIndex in D3D11_Hardware_FilterSsao, which rejects
		// an index above 2.
		context->passCount = 3;
		context->useWorkImage = 1;
	}
	// A result that lands at another position than its source goes through a work image too, even
	// with a single pass: a source at (0, 0) drawn to (16, 0) sets the flag.
	if (context->srcX1 != context->destX || context->srcY1 != context->destY)
		context->useWorkImage = 1;
	return 0;
}

int D3D11_Hardware_FilterSelectPassTargets(FilterContext *context, int32_t *source, int32_t *passDest)
{
	FilterPassPlan plan;
	if (Filter_PlanPassTargets(context, &plan) < 0)
		return -1;
	const FilterContext &c = *context;
	*passDest = c.passDest;
	if (plan.DestWork)
	{
		*passDest = D3D11_Filter_GetWorkTexture(IsFloatImage(c.passDest), plan.WorkWidth, plan.WorkHeight,
		                                        plan.WorkSlot);
		if (*passDest < 0)
			return -1;
	}
	int32_t copy = -1;
	if (plan.SourceCopy)
	{
		// The opposite slot keeps the source copy apart from a destination work texture of the
		// same format and size: if that one uses slot 0, the copy uses slot 1. Direct3D 11 cannot
		// sample a texture while it is bound as the render target.
		copy = D3D11_Filter_GetWorkTexture(IsFloatImage(c.passSource), plan.WorkWidth, plan.WorkHeight,
		                                   1 - plan.WorkSlot);
		*source = copy;
	}
	// The copies come last because the work textures they fill must have been found first.
	// CopyGraphRect is the drawing routine for this API.
	return Filter_MakePlanCopies(&c, &plan, *passDest, copy, CopyGraphRect);
}

int D3D11_Hardware_FilterFinishPasses(FilterContext *context, int32_t lastPassDest, int lastResult)
{
	return Filter_CopyPassResult(context, lastPassDest, lastResult);
}

// ---------------------------------------------------------------------------
// Gaussian blur and down-scale

int D3D11_Hardware_FilterGauss(FilterContext *context, int pixelWidth, float, const float *weights)
{
	FilterContext &c = *context;
	if (!D3D11_Dev_IsCreated() || weights == NULL)
		return -1;
	int width, height;
	int32_t shader =
	    Filter_LookUpGaussShader(ZQ_GRAPHICSAPI_D3D11, CreateShader, pixelWidth, c.passSource, &width, &height);
	if (shader < 0)
		return -1;
	// Floats 0 to 15 are the weights and 16 to 47 the sample offsets, so the caller's array must
	// hold at least 16 floats. The offsets depend on passIndex, which gives the direction, and on
	// the texture size.
	float constants[48];
	memcpy(constants, weights, 16 * sizeof(float));
	Filter_PutGaussOffsets(constants + 16, 2, c.passIndex, width, height);
	if (WriteConstants(constants, 48) < 0)
		return -1;
	if (c.passIndex != 0)
		return DrawPass(shader, &c, 1, 1, NoTextures, NULL);
	// The horizontal pass also blurs the rows the vertical one reads past
	// the rectangle.
	int destWidth, destHeight;
	if (GetGraphTextureExtent(c.passDest, &destWidth, &destHeight) < 0)
		return -1;
	// The taller rectangle lives in a copy of the context, so the vertical pass still finds the
	// original one.
	FilterContext rows = Filter_GaussRowsPass(&c, destHeight);
	return DrawPass(shader, &rows, 1, 1, NoTextures, NULL);
}

int D3D11_Hardware_FilterDownScale(FilterContext *context, int divisor)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	int width, height;
	int32_t shader =
	    Filter_LookUpDownScaleShader(ZQ_GRAPHICSAPI_D3D11, CreateShader, divisor, context->passSource, &width, &height);
	if (shader < 0)
		return -1;
	float taps[32];
	// All 32 floats are uploaded whatever the divisor, so entries that the taps do not fill are 0
	// and not stray stack values.
	memset(taps, 0, sizeof(taps));
	Filter_PutDownScaleTaps(taps, 2, divisor, width, height);
	if (WriteConstants(taps, 32) < 0)
		return -1;
	// The source rectangle is adjusted in a copy, leaving the caller's context as it was. The same
	// divisor then goes to DrawPass, which reduces the destination size.
	FilterContext blocks = Filter_DownScaleBlocks(context, divisor);
	return DrawPass(shader, &blocks, 1, divisor, NoTextures, NULL);
}

// ---------------------------------------------------------------------------
// Colour passes

int D3D11_Hardware_FilterMono(FilterContext *context, float cb, float cr)
{
	float constants[8];
	Filter_MonoConstants(constants, cb, cr);
	return RunPass(ZQ_FILTER_SHADER_MONO, ZQ_FILTER_NAME_MONO, context, constants, 8, 0, NoTextures);
}

int D3D11_Hardware_FilterBrightClip(FilterContext *context, int compare, float threshold, int fill,
                                    const FloatColor *fillColor, int pma)
{
	// One offset is added to both the cache entry and the name index, so the variants must stand
	// in the same order in both lists.
	int variant = Filter_BrightClipVariant(compare, fill, pma);
	float constants[12];
	Filter_BrightClipConstants(constants, threshold, fillColor);
	return RunPass(ZQ_FILTER_SHADER_BRIGHTCLIP + variant, ZQ_FILTER_NAME_BRIGHTCLIP + variant, context, constants,
	               12, 0, NoTextures);
}

int D3D11_Hardware_FilterBrightnessScale(FilterContext *context, int minimum, int maximum, int pma)
{
	float constants[4];
	Filter_BrightnessScaleConstants(constants, minimum, maximum);
	// The shader for premultiplied pixels follows its plain one directly, in the cache and in the
	// names. Any nonzero pma is reduced to 1, since a larger value would reach another filter's
	// entry.
	int twin = pma ? 1 : 0;
	return RunPass(ZQ_FILTER_SHADER_BRIGHTNESSSCALE + twin, ZQ_FILTER_NAME_BRIGHTNESSSCALE + twin, context,
	               constants, 4, 0, NoTextures);
}

int D3D11_Hardware_FilterHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma)
{
	// There are four variants, pma plus twice the kind: kind 1 with pma gives 3. Another kind
	// would run past them into the entries of a different filter.
	if (kind != 0 && kind != 1)
		return -1;
	float constants[12];
	Filter_HsbConstants(constants, hue, saturation, bright);
	int variant = (pma ? 1 : 0) + 2 * kind;
	return RunPass(ZQ_FILTER_SHADER_HSB + variant, ZQ_FILTER_NAME_HSB + variant, context, constants, 12, 0,
	               NoTextures);
}

int D3D11_Hardware_FilterInvert(FilterContext *context, int pma)
{
	int twin = pma ? 1 : 0;
	return RunPass(ZQ_FILTER_SHADER_INVERT + twin, ZQ_FILTER_NAME_INVERT + twin, context, NULL, 0, 0, NoTextures);
}

int D3D11_Hardware_FilterLevel(FilterContext *context, float minimum, float maximum, float, float afterMinimum,
                               float afterMaximum, int pma)
{
	// The second constant is the reciprocal of the input range, so the shader can multiply instead
	// of dividing: 0 to 255 gives 1 / 255.
	const float constants[4] = {minimum, 1.0f / (maximum - minimum), afterMinimum, afterMaximum};
	PassTextures textures = NoTextures;
	// The graph must have been made before this pass runs; a negative handle fails the filter. It
	// is read with linear sampling, unlike the textures of the other colour passes here.
	textures.Second = FilterLevelGammaGraph;
	if (textures.Second < 0)
		return -1;
	int twin = pma ? 1 : 0;
	return RunPass(ZQ_FILTER_SHADER_LEVEL + twin, ZQ_FILTER_NAME_LEVEL + twin, context, constants, 4, 1, textures);
}

int D3D11_Hardware_FilterTwoColor(FilterContext *context, float threshold, const FloatColor *low,
                                  const FloatColor *high, int pma)
{
	float constants[12];
	// The packing of the constants can itself fail, and then nothing is drawn.
	if (Filter_TwoColorConstants(constants, threshold, low, high) < 0)
		return -1;
	int twin = pma ? 1 : 0;
	return RunPass(ZQ_FILTER_SHADER_TWOCOLOR + twin, ZQ_FILTER_NAME_TWOCOLOR + twin, context, constants, 12, 0,
	               NoTextures);
}

int D3D11_Hardware_FilterGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma)
{
	PassTextures textures = NoTextures;
	textures.Second = gradientGraph;
	float constants[8];
	if (Filter_GradientMapConstants(gradientGraph, constants) < 0)
		return -1;
	// Reversal is a choice of shader here, not a reversed table as in the software path: reverse
	// without pma gives variant 2, with pma variant 3.
	int variant = (pma ? 1 : 0) + 2 * (reverse != 0 ? 1 : 0);
	return RunPass(ZQ_FILTER_SHADER_GRADIENTMAP + variant, ZQ_FILTER_NAME_GRADIENTMAP + variant, context,
	               constants, 8, 0, textures);
}

int D3D11_Hardware_FilterReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma)
{
	float constants[8];
	Filter_ReplacementConstants(constants, from, to);
	int twin = pma ? 1 : 0;
	return RunPass(ZQ_FILTER_SHADER_REPLACEMENT + twin, ZQ_FILTER_NAME_REPLACEMENT + twin, context, constants, 8, 0,
	               NoTextures);
}

int D3D11_Hardware_FilterPremultipliedAlpha(FilterContext *context)
{
	return RunPass(ZQ_FILTER_SHADER_PREMULTIPLIEDALPHA, ZQ_FILTER_NAME_PREMULTIPLIEDALPHA, context, NULL, 0, 0,
	               NoTextures);
}

int D3D11_Hardware_FilterInterpolatedAlpha(FilterContext *context)
{
	return RunPass(ZQ_FILTER_SHADER_INTERPOLATEDALPHA, ZQ_FILTER_NAME_INTERPOLATEDALPHA, context, NULL, 0, 0,
	               NoTextures);
}

int D3D11_Hardware_FilterFloatColorScale(FilterContext *context, const float values[8])
{
	return RunPass(ZQ_FILTER_SHADER_FLOATCOLORSCALE, ZQ_FILTER_NAME_FLOATCOLORSCALE, context, values, 8, 0,
	               NoTextures);
}

// ---------------------------------------------------------------------------
// Blend and channel mix

int D3D11_Hardware_FilterBlend(FilterContext *context, int)
{
	int type = context->type;
	// The range is checked before the name is looked up, so the lookup gets a valid type. A type
	// within the range may still have no shader and is refused as well.
	if (type < 0 || type >= ZQ_BLENDFILTER_TYPE_COUNT || Filter_BlendShaderName(type) == NULL)
		return -1;
	float constants[8];
	Filter_BlendConstants(constants, context);
	if (!D3D11_Dev_IsCreated())
		return -1;
	int32_t shader = Filter_LookUpShader(ZQ_FILTER_SHADER_BLEND + type, Filter_BlendShaderName(type), CreateShader);
	if (shader < 0 || WriteConstants(constants, 8) < 0)
		return -1;
	// RunPass does not fit, as the shader's name comes from the blend type and the sampling from
	// the context. NoTextures is right here because DrawPass takes the second image from
	// blendGraph in blend mode.
	return DrawPass(shader, context, context->linearSampling, 1, NoTextures, NULL);
}

int D3D11_Hardware_FilterChannelMix(FilterContext *context, int r, int g, int b, int a, int pma)
{
	FilterMixChoice choice;
	if (!D3D11_Dev_IsCreated() || Filter_ChooseMixShader(context, r, g, b, a, pma, &choice) < 0)
		return -1;
	// The ready-made codes are used only if the choice allows it and their package is loaded;
	// otherwise NULL leaves the lookup with CreateShader.
	const ShaderCode *codes =
	    choice.Precompiled && D3D11_IsShaderPackageBaseLoaded() ? D3D11_GetMixShaderCodes() : NULL;
	int32_t shader = Filter_LookUpMixShader(&choice, codes, CreateShader);
	if (shader < 0)
		return -1;
	float constants[4];
	Filter_PutMixSelectors(constants, &choice);
	if (WriteConstants(constants, 4) < 0)
		return -1;
	// The chosen shader may expect the two images in the opposite order. The lambda reads the
	// context when it is called, so DrawPass sees the images as exchanged.
	return Filter_RunWithImagesSwapped(context, choice.Swap,
	                                   [&]() { return DrawPass(shader, context, context->linearSampling, 1, NoTextures, NULL); });
}

// ---------------------------------------------------------------------------
// Resampling, Y/UV and SSAO

namespace
{

// The resize passes: the whole source texture onto width x height at (0,
// 0), the corners carrying the coordinate pairs of the taps.
int ResizePass(FilterContext *c, int width, int height, bool bicubic)
{
	FilterResizePass pass;
	FilterPassVertex vertices[4];
	// The device is tested first, so the preparation, which looks up a shader, does not run
	// without one. It fills both pass and the four vertices.
	if (!D3D11_Dev_IsCreated() || Filter_PrepareResizePass(c, ZQ_GRAPHICSAPI_D3D11, CreateShader, width, height,
	                                                       bicubic, 0.0f, &pass, vertices) < 0)
		return -1;
	const float constants[4] = {pass.TextureWidth, pass.TextureHeight, pass.Step, 0.0f};
	if (WriteConstants(constants, 4) < 0)
		return -1;
	// Sampling is nearest, since the shader gets separate tap coordinates through the vertices and
	// each tap should be one plain texel.
	return DrawPass(pass.Shader, c, 0, 1, NoTextures, vertices);
}

} // namespace

int D3D11_Hardware_FilterBicubic(FilterContext *context, int width, int height)
{
	return ResizePass(context, width, height, true);
}

int D3D11_Hardware_FilterLanczos3(FilterContext *context, int width, int height)
{
	return ResizePass(context, width, height, false);
}

namespace
{

// The channel count of a graph's texture: 1 or 2 for the one- and
// two-channel formats (a movie's Y and UV planes), else 4.
float TextureChannels(const GraphRecord *graph)
{
	// The format is asked of the texture itself. Without a texture or format data, and for three
	// channels, the answer is 4; it is a float because it goes straight into the shader constants.
	D3D11TextureSet *set = D3D11_GraphFirstSet(graph);
	if (set == NULL || set->Texture == NULL)
		return 4.0f;
	D3D11_TEXTURE2D_DESC desc;
	set->Texture->GetDesc(&desc);
	const ColorData *color = D3D11_GetFormatColorData(desc.Format);
	return color != NULL && (color->ChannelCount == 1 || color->ChannelCount == 2) ? (float)color->ChannelCount
	                                                                              : 4.0f;
}

} // namespace

int D3D11_Hardware_FilterYuvToRgb(FilterContext *context, int32_t uvGraph)
{
	int variant = Filter_YuvVariant(context, uvGraph);
	// Floats 4 and 5 are the channel counts of the Y and the UV texture, 4 until found out.
	// Variant 0 needs no coordinate constants, so the first four floats stay 0.
	float constants[8] = {0.0f, 0.0f, 0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 0.0f};
	if (variant != 0 && Filter_YuvCoordConstant(context, uvGraph, constants) < 0)
		return -1;
	// A piece-wise copy of the Y graph keeps its red and green channels: the
	// picture's own format tells how to read it.
	const GraphRecord *y = context->srcGraphRecord != NULL ? context->srcGraphRecord
	                                                       : Graph_RecordFromHandle(context->passSource, 1);
	constants[4] = TextureChannels(y);
	// A negative uvGraph means there is no separate UV texture: the count stays 4, and DrawPass
	// binds no second texture.
	if (uvGraph >= 0)
		constants[5] = TextureChannels(Graph_RecordFromHandle(uvGraph, 1));
	PassTextures textures = NoTextures;
	textures.Second = uvGraph;
	return RunPass(ZQ_FILTER_SHADER_YUV + variant, ZQ_FILTER_NAME_YUV + variant, context, constants, 8, 0,
	               textures);
}

int D3D11_Hardware_FilterSsao(FilterContext *context, int32_t graph, float kernelRadius, float minDistance,
                              float maxDistance, float strength, uint32_t mixColor, float mixValue, int32_t graph2)
{
	FilterContext &c = *context;
	int pass = c.passIndex;
	if (pass < 0 || pass > 2)
		return -1;
	int width, height;
	if (GetGraphTextureExtent(c.passSource, &width, &height) < 0)
		return -1;
	PassTextures textures = NoTextures;
	// Sized for the first pass, the largest: 8 floats of settings, two matrices of 16 and 64
	// kernel vectors of 4 make 296. The later passes upload 8.
	float constants[296];
	memset(constants, 0, sizeof(constants));
	int count = 0;
	if (pass == 0)
	{
		const TransformState &camera = GraphicsSystem.Transform;
		const float head[8] = {kernelRadius, minDistance, maxDistance, strength, (float)camera.Near,
		                       (float)camera.Far, (float)width, (float)height};
		memcpy(constants, head, sizeof(head));
		FloatMatrix projection, inverse, transposed;
		projection = camera.ProjectionF;
		Math_TransposeMatrix(&transposed, &projection);
		memcpy(constants + 8, &transposed, sizeof(transposed));
		// The inverse is taken from the projection as stored, and the result is transposed like
		// the projection itself, so the shader gets both in the same layout, at floats 8 and 24.
		Math_InvertMatrix(&inverse, &projection);
		Math_TransposeMatrix(&transposed, &inverse);
		memcpy(constants + 24, &transposed, sizeof(transposed));
		memcpy(constants + 40, Filter_SsaoKernel(), 64 * 4 * sizeof(float));
		count = 296;
		// The first pass reads the depth texture of graph, not its colours, and the noise texture
		// as a third one that wraps, so it can repeat across the image.
		textures.Second = graph;
		textures.SecondDepth = 1;
		textures.Third = Graph_GetSsaoNoiseTexture();
		textures.ThirdWrap = 1;
	}
	else if (pass == 1)
	{
		const float values[8] = {0.1f, 0.0f, 0.0f, 0.0f, (float)width, (float)height, 0.0f, 0.0f};
		memcpy(constants, values, sizeof(values));
		count = 8;
		// The depth is bound again, since the source of this pass is the previous pass's result.
		textures.Second = graph;
		textures.SecondDepth = 1;
	}
	else
	{
		int red, green, blue;
		Color_DecodeScreenColor(mixColor, &red, &green, &blue);
		// The colour bytes become 0 to 1, so 51 gives 0.2; mixValue opens the second group of
		// four.
		const float values[8] = {(float)red / 255.0f, (float)green / 255.0f, (float)blue / 255.0f, 0.0f,
		                         mixValue, 0.0f, 0.0f, 0.0f};
		memcpy(constants, values, sizeof(values));
		count = 8;
		// The last pass reads the colours of graph2, as SecondDepth stays 0.
		textures.Second = graph2;
	}
	return RunPass(ZQ_FILTER_SHADER_SSAO + pass, ZQ_FILTER_NAME_SSAO + pass, &c, constants, count, 0, textures);
}
