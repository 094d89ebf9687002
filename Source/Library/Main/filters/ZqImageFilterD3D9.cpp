// ZqImageFilterD3D9.cpp
// The image filters on Direct3D 9: the work textures, the pass set-up that
// saves the draw state for the whole filter call and its restore, the pass
// targets and the final copy, the pass runner that draws one rectangle
// with the user pixel shader, and the pass bodies with their constants in
// the filters' constant set.

#include "ZqImageFilterPass.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Platform.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqLog.h"

#include <string.h>

namespace
{

const int WorkKinds = 4;
int32_t WorkTextures[WorkKinds * ZQ_FILTER_WORK_EXPONENTS * ZQ_FILTER_WORK_EXPONENTS * 2];

const bool WorkTexturesCleared =
    Filter_EmptyWorkTable(WorkTextures, (int)(sizeof(WorkTextures) / sizeof(WorkTextures[0])));

bool DeviceExists(void)
{
	return D3D9_Dev_IsCreated() != 0;
}

int32_t CreateShader(const char *name, int kind)
{
	return Filter_CreatePackageShader(D3D9_GetFilterShaderArchive(), name, kind);
}

int32_t FilterShader(int entry, int nameIndex)
{
	return Filter_LookUpShader(entry, Filter_ShaderName(ZQ_GRAPHICSAPI_D3D9, nameIndex), CreateShader);
}

// ---- The draw state of one filter call ----------------------------------------

// What the pass set-up changes for the passes and the end of the passes
// puts back; held from the set-up hook to the end hook of one filter call.
struct FilterDrawStateSave
{
	int32_t InUse;
	int32_t TargetCount;
	IDirect3DSurface9 *Targets[ZQ_D3D9_RENDER_TARGET_COUNT];
	IDirect3DSurface9 *DepthStencil;
	int32_t BlendMode, BlendParam;
	int32_t AlphaTestMode, AlphaTestRef;
	int32_t ZBuffer3D;
	int32_t SamplingMode;
	int32_t Fog;
	int32_t Lighting;
};

FilterDrawStateSave DrawStateSave;

void SaveDrawState(FilterDrawStateSave *save, int blendMode)
{
	GraphicsSystemState &g = GraphicsSystem;
	const DrawSettings &draw = g.Draw;
	memset(save, 0, sizeof(*save));
	save->InUse = 1;
	int count = g.RenderTargetCount < 1 ? 1 : g.RenderTargetCount > 8 ? 8 : g.RenderTargetCount;
	save->TargetCount = count;
	for (int i = 0; i < count; i++)
		save->Targets[i] = D3D9State.RenderTargets[i];
	for (int i = 1; i < count; i++)
		if (D3D9State.RenderTargets[i] != NULL)
			D3D9_State_SetRenderTarget(NULL, i);
	save->ZBuffer3D = draw.ZEnable3D;
	save->BlendMode = draw.BlendMode;
	save->BlendParam = draw.BlendParam;
	save->SamplingMode = draw.DrawMode;
	save->AlphaTestMode = draw.AlphaTestMode;
	save->AlphaTestRef = draw.AlphaTestRef;
	save->Fog = draw.FogEnable;
	save->Lighting = g.LightingOff ? 0 : 1;

	SetZBufferEnabled3D(0);
	SetBlendModeAndParam(blendMode != 0 ? blendMode : 14, 255);
	SetDrawSamplingMode(1);
	SetDrawAlphaTestMode(8, 0);
	SetFogEnabled(0);
	SetLightingEnabled(0);
	if (DeviceExists())
	{
		Draw_FlushAllPending();
		if (D3D9_Dev_GetDepthStencilSurface(&save->DepthStencil) != D3D_OK)
			save->DepthStencil = NULL;
		D3D9_Dev_SetDepthStencilSurface(NULL);
	}
}

void RestoreDrawState(FilterDrawStateSave *save)
{
	if (!save->InUse)
		return;
	Draw_FlushAllPending();
	if (DeviceExists())
		D3D9_Dev_SetDepthStencilSurface(save->DepthStencil);
	D3D9_ReleaseAndClear(&save->DepthStencil);
	for (int i = 0; i < save->TargetCount; i++)
		if (save->Targets[i] != NULL)
			D3D9_State_SetRenderTarget(save->Targets[i], i);
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	int32_t force = D3D9State.Force;
	D3D9State.Force = 1;
	D3D9_State_SetViewportRect(area.left, area.top, area.right, area.bottom);
	D3D9State.Force = force;
	SetLightingEnabled(save->Lighting);
	SetFogEnabled(save->Fog);
	SetDrawAlphaTestMode(save->AlphaTestMode, save->AlphaTestRef);
	SetDrawSamplingMode(save->SamplingMode);
	SetBlendModeAndParam(save->BlendMode, save->BlendParam);
	SetZBufferEnabled3D(save->ZBuffer3D);
	save->InUse = 0;
}

// ---- The user shaders and shader textures around a pass ---------------------------

struct FilterShaderStateSave
{
	int32_t Vertex;
	int32_t Pixel;
	int32_t Textures[8];
	int32_t TextureCount;
};

FilterShaderStateSave SaveShaderState(int textureCount)
{
	FilterShaderStateSave save;
	memset(&save, 0, sizeof(save));
	save.Vertex = GraphicsSystem.UserShaders.Vertex;
	save.Pixel = GraphicsSystem.UserShaders.Pixel;
	save.TextureCount = textureCount;
	for (int i = 0; i < textureCount; i++)
		save.Textures[i] = GraphicsSystem.Draw.ShaderTextures[i];
	return save;
}

void RestoreShaderState(const FilterShaderStateSave &save)
{
	SetUserVertexShader(save.Vertex);
	SetUserPixelShader(save.Pixel);
	for (int i = 0; i < save.TextureCount; i++)
		SetShaderTexture(i, save.Textures[i] != 0 ? save.Textures[i] : -1);
}

// ---- One pass ---------------------------------------------------------------

// The pass's surface to draw into; multiSampled gets the graph whose
// multisampled surface it is.
IDirect3DSurface9 *PassTarget(int32_t handle, GraphRecord **multiSampled)
{
	*multiSampled = NULL;
	if (handle == ZQ_DRAWSCREEN_BACK)
		return D3D9SubBackBuffer.Surface != NULL ? D3D9SubBackBuffer.Surface : D3D9Device.BackBuffer;
	if (GraphRecord *graph = Graph_RecordFromHandle(handle, 1))
	{
		if (IsGraphMultiSampleTarget(handle) && D3D9_GetGraphMultiSampleSurface(graph) != NULL)
		{
			*multiSampled = graph;
			return D3D9_GetGraphMultiSampleSurface(graph);
		}
		return D3D9_GetGraphSurface(graph, 0);
	}
	ShadowMapRecord *map = ShadowMap_RecordFromHandle(handle, 0);
	return map != NULL ? D3D9_GetShadowMapSurface(map) : NULL;
}

// The quad vertex of a pass without caller vertices: the source and the
// blend graph's coordinates.
struct QuadVertex
{
	float X, Y, Z, Rhw;
	uint32_t Diffuse, Specular;
	float U0, V0, U1, V1;
};

// The blend graph's coordinates at the quad's corners (left, top, right,
// bottom).
int BlendCoordinates(const FilterContext *c, float out[4])
{
	GraphRecord *blend = Graph_RecordFromHandle(c->blendGraph, 1);
	if (blend == NULL || blend->Draw.Tiles.Count < 1)
		return -1;
	const GraphTileDrawInfo &piece = blend->Draw.Tiles.Entries[0];
	if (!c->blendRectUse)
	{
		out[0] = piece.Vertices[0].U;
		out[1] = piece.Vertices[0].V;
		out[2] = piece.Vertices[1].U;
		out[3] = piece.Vertices[2].V;
		return 0;
	}
	int textureWidth, textureHeight;
	if (GetGraphTextureExtent(c->blendGraph, &textureWidth, &textureHeight) < 0 || textureWidth <= 0 ||
	    textureHeight <= 0)
		return -1;
	float tw = (float)textureWidth, th = (float)textureHeight, px = (float)piece.TileX, py = (float)piece.TileY;
	out[0] = ((float)c->blendX1 + px) / tw;
	out[1] = ((float)c->blendY1 + py) / th;
	if (c->blendRectScale)
	{
		out[2] = ((float)c->blendX2 + px) / tw;
		out[3] = ((float)c->blendY2 + py) / th;
	}
	else
	{
		out[2] = ((float)(c->blendX1 + (c->srcX2 - c->srcX1)) + px) / tw;
		out[3] = ((float)(c->blendY1 + (c->srcY2 - c->srcY1)) + py) / th;
	}
	return 0;
}

// The textures a pass binds beyond its source: the shader texture 1
// graph (-1 none) when Bind is set.
struct PassTexture
{
	int Bind;
	int32_t Graph;
};

const PassTexture NoTexture = {0, -1};

// The pass pattern: shader, constants from c0 in the filters' set, the
// sampling mode (-1 keeps the set-up's bilinear one), the saved shaders
// and textures, the pass runner, the constants cleared again.
int RunPass(FilterContext *c, int32_t shader, const float *constants, int registers, int sampling,
            const PassTexture &texture, int divisor, const FilterPassVertex *vertices)
{
	if (!DeviceExists() || shader < 0)
		return -1;
	if (sampling >= 0)
		SetDrawSamplingMode(sampling);
	// Caller vertices carry eight coordinate pairs: Wine's Direct3D 9 hands
	// a pixel shader drawn without a vertex shader only the pairs of the
	// stages that hold a texture, so the source fills stages 1-7 as well.
	int textures = vertices != NULL ? 8 : texture.Bind || c->blendMode ? 2 : 1;
	FilterShaderStateSave save = SaveShaderState(textures);
	D3D9_ShaderConst_SelectSets(&D3D9ShaderConstants, 3);
	if (registers > 0)
		D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 1, 0, constants, registers, 0);
	SetUserVertexShader(-1);
	SetUserPixelShader(shader);
	if (texture.Bind)
		SetShaderTexture(1, texture.Graph);
	for (int i = 1; vertices != NULL && i < 8; i++)
		SetShaderTexture(i, c->passSource);
	int result = D3D9_Filter_DrawPass(c, divisor, vertices);
	RestoreShaderState(save);
	if (registers > 0)
		D3D9_ShaderConst_Clear(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 1, 0, registers);
	return result;
}

// A one-pass filter with nearest sampling and no caller vertices.
int RunFilter(FilterContext *c, int entry, int nameIndex, const float *constants, int registers,
              const PassTexture &texture = NoTexture, int sampling = 0)
{
	if (!DeviceExists())
		return -1;
	return RunPass(c, FilterShader(entry, nameIndex), constants, registers, sampling, texture, 1, NULL);
}

// The format of an image for its work textures: float, and bits per
// channel.
bool ImageFormat(int32_t handle, int *bits)
{
	*bits = 8;
	if (handle == ZQ_DRAWSCREEN_BACK)
		return false;
	if (GraphRecord *graph = Graph_RecordFromHandle(handle, 1))
	{
		const GraphFormatDesc &format = graph->Orig->Format;
		if (format.PlatformFormat >= 17 && format.PlatformFormat <= 22)
		{
			*bits = format.PlatformFormat <= 19 ? 16 : 32;
			return true;
		}
		*bits = format.BitsPerChannel != 0 ? format.BitsPerChannel : 8;
		return format.FloatPixels != 0;
	}
	*bits = 16;
	return ShadowMap_RecordFromHandle(handle, 0) != NULL;
}

// The rectangle from of a graph drawn onto the rectangle to of a work
// texture, piece by piece, without blending and with the graph's alpha. A
// side stretched from one texel samples that texel's centre at both ends.
int CopyGraphRect(GraphRecord *graph, const RECT &from, int32_t work, const RECT &to)
{
	GraphRecord *target = Graph_RecordFromHandle(work, 1);
	IDirect3DSurface9 *surface = target != NULL ? D3D9_GetGraphSurface(target, 0) : NULL;
	if (surface == NULL)
		return -1;
	Draw_FlushAllPending();
	D3D9_State_SetRenderTarget(surface, 0);
	for (int i = 0; i < graph->Draw.Tiles.Count; i++)
	{
		FilterPiecePart part;
		const GraphTextureTile *tile = graph->Draw.Tiles.Entries[i].Tile;
		if (!Filter_PiecePart(graph, i, from, to, &part))
			continue;
		if (tile == NULL || tile->TextureWidth <= 0 || tile->TextureHeight <= 0)
			return -1;
		float tw = (float)tile->TextureWidth, th = (float)tile->TextureHeight;
		const RECT &t = part.Texels;
		float u[2] = {(float)t.left / tw, (float)t.right / tw}, v[2] = {(float)t.top / th, (float)t.bottom / th};
		if (t.right - t.left == 1 && part.To.right - part.To.left != 1)
			u[0] = u[1] = ((float)t.left + 0.5f) / tw;
		if (t.bottom - t.top == 1 && part.To.bottom - part.To.top != 1)
			v[0] = v[1] = ((float)t.top + 0.5f) / th;
		Vertex2D vertices[4];
		for (int k = 0; k < 4; k++)
		{
			Vertex2D &p = vertices[k];
			int right = k & 1, bottom = k >> 1;
			p.x = (float)(right ? part.To.right : part.To.left) - 0.5f;
			p.y = (float)(bottom ? part.To.bottom : part.To.top) - 0.5f;
			p.z = 0.0f;
			p.rhw = 1.0f;
			p.r = p.g = p.b = p.a = 255;
			p.u = u[right];
			p.v = v[bottom];
		}
		if (D3D9_Draw_GraphPrimitive2D(vertices, 4, D3DPT_TRIANGLESTRIP, graph, 1, 0, 0, 0, 0, i, 0) < 0)
			return -1;
	}
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Work textures, the draw state and the pass loop

int32_t D3D9_Filter_GetWorkTexture(int floatFlag, int bitsPerChannel, int width, int height, int slot)
{
	GraphSetupParams setup;
	Graph_InitRenderTargetSetupParams(&setup, 32, 1);
	int kind = 0;
	if (floatFlag)
	{
		kind = bitsPerChannel == 32 ? 3 : 2;
		setup.RenderTargetFloat = 1;
		setup.RenderTargetChannels = 4;
		setup.BitsPerChannel = bitsPerChannel == 32 ? 32 : 16;
	}
	return Filter_GetWorkTextureFrom(WorkTextures, kind, &setup, width, height, slot);
}

int D3D9_Filter_DrawStateInUse(void)
{
	return DrawStateSave.InUse;
}

int D3D9_Hardware_FilterPreparePasses(FilterContext *context, const FilterParams *params)
{
	FilterContext &c = *context;
	// A filter run from inside a pass would overwrite what the outer call
	// saved and put back the wrong state at its end.
	if (DrawStateSave.InUse)
	{
		Log_FormatUtf16(L"フィルター処理中のフィルター処理は実行できません\n");
		return -1;
	}
	c.passCount = 1;
	if (!c.blendMode && (c.type == ZQ_FILTER_GAUSS || c.type == ZQ_FILTER_HSB || c.type == ZQ_FILTER_HSB_PMA))
		c.passCount = 2;
	if (!c.blendMode && (c.type == ZQ_FILTER_HSB || c.type == ZQ_FILTER_HSB_PMA) && params != NULL &&
	    params->hsbKind == 1)
		c.passCount = 1;
	if (!c.blendMode && (c.type == ZQ_FILTER_GRADIENTMAP || c.type == ZQ_FILTER_GRADIENTMAP_PMA) &&
	    c.drawScreenGraphRecord != NULL && params != NULL &&
	    params->gradientMapGraph == GraphicsSystem.Draw.RenderTargets[0])
	{
		D3D9_EnsureSceneEnded();
		D3D9_ResolveGraphMultiSample(c.drawScreenGraphRecord->Orig, 0, GraphicsSystem.Draw.RenderTargetSurfaces[0]);
	}
	c.useWorkImage = 1;
	if (!GraphicsSystem.ShadersUsable)
		c.passCount = 1;
	D3D9_EnsureSceneBegun();
	SaveDrawState(&DrawStateSave, c.passBlend);
	return 0;
}

int D3D9_Hardware_FilterEndPasses(void)
{
	RestoreDrawState(&DrawStateSave);
	return 0;
}

int D3D9_Hardware_FilterSelectPassTargets(FilterContext *context, int32_t *source, int32_t *passDest)
{
	FilterPassPlan plan;
	if (Filter_PlanPassTargets(context, &plan) < 0)
		return -1;
	const FilterContext &c = *context;
	*passDest = c.passDest;
	if (!GraphicsSystem.ShadersUsable)
		return 0;
	int destBits, sourceBits;
	bool destFloat = ImageFormat(c.passDest, &destBits), sourceFloat = ImageFormat(c.passSource, &sourceBits);
	if (plan.DestWork)
	{
		*passDest = D3D9_Filter_GetWorkTexture(destFloat, destBits, plan.WorkWidth, plan.WorkHeight, plan.WorkSlot);
		if (*passDest < 0)
			return -1;
	}
	int32_t copy = -1;
	if (plan.SourceCopy)
	{
		copy = D3D9_Filter_GetWorkTexture(sourceFloat, sourceBits, plan.WorkWidth, plan.WorkHeight, 1 - plan.WorkSlot);
		*source = copy;
	}
	return Filter_MakePlanCopies(&c, &plan, *passDest, copy, CopyGraphRect);
}

int D3D9_Hardware_FilterFinishPasses(FilterContext *context, int32_t lastPassDest, int lastResult)
{
	if (!GraphicsSystem.ShadersUsable)
		return 0;
	return Filter_CopyPassResult(context, lastPassDest, lastResult);
}

// ---------------------------------------------------------------------------
// The pass runner

int D3D9_Filter_DrawPass(FilterContext *context, int divisor, const FilterPassVertex *vertices)
{
	FilterContext &c = *context;
	if (!DeviceExists())
		return -1;
	if (Graph_RecordFromHandle(c.passSource, 1) == NULL && ShadowMap_RecordFromHandle(c.passSource, 0) == NULL)
		return -1;
	GraphRecord *multiSampled = NULL;
	IDirect3DSurface9 *target = PassTarget(c.passDest, &multiSampled);
	if (target == NULL)
		return -1;
	int textureWidth, textureHeight;
	if (GetGraphTextureExtent(c.passSource, &textureWidth, &textureHeight) < 0 || textureWidth <= 0 ||
	    textureHeight <= 0)
		return -1;
	float blend[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	if (c.blendMode && BlendCoordinates(&c, blend) < 0)
		return -1;

	QuadVertex quad[4];
	memset(quad, 0, sizeof(quad));
	int width = c.srcX2 - c.srcX1, height = c.srcY2 - c.srcY1;
	if (divisor > 1)
	{
		width /= divisor;
		height /= divisor;
	}
	float tw = (float)textureWidth, th = (float)textureHeight;
	for (int i = 0; i < 4; i++)
	{
		QuadVertex &v = quad[i];
		bool right = (i & 1) != 0, bottom = (i & 2) != 0;
		v.X = (float)(c.destX + (right ? width : 0)) - 0.5f;
		v.Y = (float)(c.destY + (bottom ? height : 0)) - 0.5f;
		v.Rhw = 1.0f;
		v.Diffuse = v.Specular = 0xFFFFFFFFu;
		v.U0 = (float)(right ? c.srcX2 : c.srcX1) / tw;
		v.V0 = (float)(bottom ? c.srcY2 : c.srcY1) / th;
		v.U1 = blend[right ? 2 : 0];
		v.V1 = blend[bottom ? 3 : 1];
	}

	Draw_FlushAllPending();
	D3D9_State_SetRenderTarget(target, 0);
	if (c.blendMode)
		SetShaderTexture(1, c.blendGraph);
	SetShaderTexture(0, c.passSource);
	D3D9_EnsureSceneBegun();
	D3D9_Draw_PrepareUserShader(0, 0, 1, 1);
	D3D9_State_SetFVF(vertices != NULL ? 0x844 : 0x2C4);
	if (vertices != NULL)
		D3D9_Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(FilterPassVertex));
	else
		D3D9_Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex));
	GraphicsSystem.DrawCallsThisFrame++;
	if (multiSampled != NULL)
	{
		D3D9_EnsureSceneEnded();
		D3D9_ResolveGraphMultiSample(multiSampled->Orig, 0, 0);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Gaussian blur and down-scale

int D3D9_Hardware_FilterGauss(FilterContext *context, int pixelWidth, float, const float *weights)
{
	FilterContext &c = *context;
	if (!DeviceExists() || weights == NULL)
		return -1;
	int width, height;
	int32_t shader =
	    Filter_LookUpGaussShader(ZQ_GRAPHICSAPI_D3D9, CreateShader, pixelWidth, c.passSource, &width, &height);
	if (shader < 0)
		return -1;
	// c0 the texture size, c1-c4 the weights, c5-c20 the tap offsets.
	float constants[21 * 4];
	memset(constants, 0, sizeof(constants));
	constants[0] = (float)width;
	constants[1] = (float)height;
	memcpy(constants + 4, weights, 16 * sizeof(float));
	Filter_PutGaussOffsets(constants + 20, 4, c.passIndex, width, height);
	if (c.passIndex != 0)
		return RunPass(&c, shader, constants, 21, -1, NoTexture, 1, NULL);
	// The horizontal pass also blurs the rows the vertical one reads past
	// the rectangle.
	int destWidth, destHeight;
	if (GetGraphTextureExtent(c.passDest, &destWidth, &destHeight) < 0)
		return -1;
	FilterContext rows = Filter_GaussRowsPass(&c, destHeight);
	return RunPass(&rows, shader, constants, 21, -1, NoTexture, 1, NULL);
}

int D3D9_Hardware_FilterDownScale(FilterContext *context, int divisor)
{
	if (!DeviceExists())
		return -1;
	int width, height;
	int32_t shader =
	    Filter_LookUpDownScaleShader(ZQ_GRAPHICSAPI_D3D9, CreateShader, divisor, context->passSource, &width, &height);
	if (shader < 0)
		return -1;
	float taps[16 * 4];
	memset(taps, 0, sizeof(taps));
	int count = Filter_PutDownScaleTaps(taps, 4, divisor, width, height);
	FilterContext blocks = Filter_DownScaleBlocks(context, divisor);
	return RunPass(&blocks, shader, taps, count, -1, NoTexture, divisor, NULL);
}

// ---------------------------------------------------------------------------
// Colour passes

int D3D9_Hardware_FilterMono(FilterContext *context, float cb, float cr)
{
	float constants[8];
	Filter_MonoConstants(constants, cb, cr);
	return RunFilter(context, ZQ_FILTER_SHADER_MONO, ZQ_FILTER_NAME_MONO, constants, 2);
}

int D3D9_Hardware_FilterBrightClip(FilterContext *context, int compare, float threshold, int fill,
                                   const FloatColor *fillColor, int pma)
{
	int variant = Filter_BrightClipVariant(compare, fill, pma);
	float constants[12];
	Filter_BrightClipConstants(constants, threshold, fillColor);
	return RunFilter(context, ZQ_FILTER_SHADER_BRIGHTCLIP + variant, ZQ_FILTER_NAME_BRIGHTCLIP + variant, constants,
	                 3);
}

int D3D9_Hardware_FilterBrightnessScale(FilterContext *context, int minimum, int maximum, int pma)
{
	float constants[4];
	Filter_BrightnessScaleConstants(constants, minimum, maximum);
	int twin = pma ? 1 : 0;
	return RunFilter(context, ZQ_FILTER_SHADER_BRIGHTNESSSCALE + twin, ZQ_FILTER_NAME_BRIGHTNESSSCALE + twin,
	                 constants, 1);
}

int D3D9_Hardware_FilterHsb(FilterContext *context, int kind, float hue, float saturation, float bright, int pma)
{
	// Pass 0 turns RGB into HSB, pass 1 back; kind 1 locks the hue in one.
	// Every other kind shifts the hue as kind 0 does (the front end has
	// clamped the hue by the kind).
	int stage = kind == 1 ? 2 : context->passIndex;
	if (stage < 0 || stage > 2)
		return -1;
	float constants[12];
	Filter_HsbConstants(constants, hue, saturation, bright);
	int variant = (pma ? 1 : 0) + 2 * stage;
	return RunFilter(context, ZQ_FILTER_SHADER_HSB + variant, ZQ_FILTER_NAME_HSB + variant, constants, 3);
}

int D3D9_Hardware_FilterInvert(FilterContext *context, int pma)
{
	int twin = pma ? 1 : 0;
	return RunFilter(context, ZQ_FILTER_SHADER_INVERT + twin, ZQ_FILTER_NAME_INVERT + twin, NULL, 0);
}

int D3D9_Hardware_FilterLevel(FilterContext *context, float minimum, float maximum, float, float afterMinimum,
                              float afterMaximum, int pma)
{
	const float constants[4] = {minimum, 1.0f / (maximum - minimum), afterMinimum, afterMaximum};
	if (FilterLevelGammaGraph < 0)
		return -1;
	const PassTexture gamma = {1, FilterLevelGammaGraph};
	int twin = pma ? 1 : 0;
	return RunFilter(context, ZQ_FILTER_SHADER_LEVEL + twin, ZQ_FILTER_NAME_LEVEL + twin, constants, 1, gamma, 1);
}

int D3D9_Hardware_FilterTwoColor(FilterContext *context, float threshold, const FloatColor *low,
                                 const FloatColor *high, int pma)
{
	float constants[12];
	if (Filter_TwoColorConstants(constants, threshold, low, high) < 0)
		return -1;
	int twin = pma ? 1 : 0;
	return RunFilter(context, ZQ_FILTER_SHADER_TWOCOLOR + twin, ZQ_FILTER_NAME_TWOCOLOR + twin, constants, 3);
}

int D3D9_Hardware_FilterGradientMap(FilterContext *context, int32_t gradientGraph, int reverse, int pma)
{
	float constants[8];
	if (Filter_GradientMapConstants(gradientGraph, constants) < 0)
		return -1;
	const PassTexture gradient = {1, gradientGraph};
	int variant = (pma ? 1 : 0) + 2 * (reverse != 0 ? 1 : 0);
	return RunFilter(context, ZQ_FILTER_SHADER_GRADIENTMAP + variant, ZQ_FILTER_NAME_GRADIENTMAP + variant,
	                 constants, 2, gradient);
}

int D3D9_Hardware_FilterReplacement(FilterContext *context, uint32_t from, uint32_t to, int pma)
{
	float constants[8];
	Filter_ReplacementConstants(constants, from, to);
	int twin = pma ? 1 : 0;
	return RunFilter(context, ZQ_FILTER_SHADER_REPLACEMENT + twin, ZQ_FILTER_NAME_REPLACEMENT + twin, constants, 2);
}

int D3D9_Hardware_FilterPremultipliedAlpha(FilterContext *context)
{
	return RunFilter(context, ZQ_FILTER_SHADER_PREMULTIPLIEDALPHA, ZQ_FILTER_NAME_PREMULTIPLIEDALPHA, NULL, 0);
}

int D3D9_Hardware_FilterInterpolatedAlpha(FilterContext *context)
{
	return RunFilter(context, ZQ_FILTER_SHADER_INTERPOLATEDALPHA, ZQ_FILTER_NAME_INTERPOLATEDALPHA, NULL, 0);
}

// ---------------------------------------------------------------------------
// Blend and channel mix

int D3D9_Hardware_FilterBlend(FilterContext *context, int)
{
	int type = context->type;
	if (!DeviceExists() || type < 0 || type >= ZQ_BLENDFILTER_TYPE_COUNT || Filter_BlendShaderName(type) == NULL)
		return -1;
	float constants[8];
	Filter_BlendConstants(constants, context);
	int32_t shader = Filter_LookUpShader(ZQ_FILTER_SHADER_BLEND + type, Filter_BlendShaderName(type), CreateShader);
	return RunPass(context, shader, constants, 2, -1, NoTexture, 1, NULL);
}

int D3D9_Hardware_FilterChannelMix(FilterContext *context, int r, int g, int b, int a, int pma)
{
	FilterMixChoice choice;
	if (!DeviceExists() || Filter_ChooseMixShader(context, r, g, b, a, pma, &choice) < 0)
		return -1;
	// Without the precompiled set there is no shader for the mix: the pass is
	// refused rather than drawn with no pixel shader at all.
	const ShaderCode *codes = choice.Precompiled ? D3D9_GetMixShaderCodes() : NULL;
	int32_t shader = Filter_LookUpMixShader(&choice, codes, CreateShader);
	if (shader < 0)
		return -1;
	float constants[8] = {context->blendRatio, context->blendRatio, context->blendRatio, context->blendRatio};
	Filter_PutMixSelectors(constants + 4, &choice);
	return Filter_RunWithImagesSwapped(context, choice.Swap,
	                                   [&]() { return RunPass(context, shader, constants, 2, 0, NoTexture, 1, NULL); });
}

// ---------------------------------------------------------------------------
// Resampling and Y/UV

namespace
{

// The resize passes: the whole source texture onto width x height at (0,
// 0) of the pass destination, the corners carrying the taps' coordinates.
int ResizePass(FilterContext *c, int width, int height, bool bicubic)
{
	FilterResizePass pass;
	FilterPassVertex vertices[4];
	if (!DeviceExists() || Filter_PrepareResizePass(c, ZQ_GRAPHICSAPI_D3D9, CreateShader, width, height, bicubic,
	                                                0.5f, &pass, vertices) < 0)
		return -1;
	const float constants[8] = {pass.TextureWidth, pass.TextureHeight, 0.0f, 0.0f, pass.Step, 0.0f, 0.0f, 0.0f};
	return RunPass(c, pass.Shader, constants, 2, 0, NoTexture, 1, vertices);
}

} // namespace

int D3D9_Hardware_FilterBicubic(FilterContext *context, int width, int height)
{
	return ResizePass(context, width, height, true);
}

int D3D9_Hardware_FilterLanczos3(FilterContext *context, int width, int height)
{
	return ResizePass(context, width, height, false);
}

int D3D9_Hardware_FilterYuvToRgb(FilterContext *context, int32_t uvGraph)
{
	int variant = Filter_YuvVariant(context, uvGraph);
	float constants[4];
	bool writes = variant != 0;
	if (writes && Filter_YuvCoordConstant(context, uvGraph, constants) < 0)
		return -1;
	const PassTexture uv = {1, uvGraph >= 0 ? uvGraph : -1};
	return RunFilter(context, ZQ_FILTER_SHADER_YUV + variant, ZQ_FILTER_NAME_YUV + variant, constants, writes ? 1 : 0,
	                 uv);
}
