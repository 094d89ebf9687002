// ZqGraphicsD3D9Draw.cpp
// The Direct3D 9 vertex batch and its flush, the vertex input of a vertex
// type, the grid strip, the draw preparation, the cached setters of the
// blend-related draw settings and the draw colour. The graph draws are in
// ZqGraphicsD3D9DrawGraph.cpp, the shapes in ZqGraphicsD3D9Shape.cpp.

#include "ZqGraphicsD3D9Draw.h"

#include "ZqASyncLoad.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqModel.h"
#include "ZqSystemWin.h"

#include <string.h>

// Packed as 0xAARRGGBB and opaque white until D3D9_Hardware_RefreshDrawColor works it out from the
// draw settings.
uint32_t D3D9DrawColor = 0xFFFFFFFFu;

// Indexed by vertex type. The batch uses types 1 to 3 in 2D and 5 or 6 in 3D.
// D3D9_Draw_PrepareUserShader takes type 4 for 2D and entry 7 for 3D vertices without a
// declaration.
const DWORD ZQ_D3D9_VERTEX_FVFS[ZQ_D3D9_VERTEX_TYPE_COUNT] = {0x144, 0x44,  0x144, 0x2C4, 0x2C4,
                                                              0x42,  0x142, 0x2D2, 0x2D2, 0x844};

namespace
{

// The 3D buffers: untextured and textured vertex sizes and capacities.
const int32_t STRIDES_3D[2] = {16, 24};
const int32_t CAPACITIES_3D[2] = {4096, 2730};

// The indices one grid-strip draw holds.
const int GRID_INDEX_LIMIT = 1000;

bool DeviceExists(void)
{
	return D3D9Platform.Device != NULL;
}

// While either flag is set, the cached setters send a value even when it equals the stored one.
bool Forcing(void)
{
	return D3D9DrawCache.Force || D3D9State.Force;
}

// Clamps the sub-kind so that it can index the stride and buffer tables: -1 gives 0, 5 gives 2.
int SubKindOf(const D3D9VertexBatch &b)
{
	return b.SubKind < 0 ? 0 : b.SubKind > 2 ? 2 : b.SubKind;
}

// Kind 0 maps sub-kinds 0, 1 and 2 to types 1, 2 and 3; any other kind gives 5 without a texture
// and 6 with one.
int VertexTypeOf(int kind, int subKind)
{
	if (kind == 0)
		return subKind + 1;
	return subKind == 0 ? 5 : 6;
}

// The result must match the vertex type VertexTypeOf gives for the same pair, since the flush
// passes both to one draw.
int StrideOf(int kind, int subKind)
{
	return kind == 0 ? ZQ_D3D9_VERTEX_STRIDES[subKind] : STRIDES_3D[subKind == 0 ? 0 : 1];
}

// Each kind owns three consecutive buffers, so kind 1 with sub-kind 2 is buffer 5. In 3D,
// sub-kinds 1 and 2 share a stride but not a buffer.
uint8_t *BufferOf(const D3D9VertexBatch &b)
{
	return b.Buffers[b.Kind * 3 + SubKindOf(b)];
}

// Whether a cached setter must act; it then draws the batch first unless
// the cache is being re-sent.
bool BeginChange(bool equal)
{
	if (Forcing())
		return true;
	if (equal)
		return false;
	// The queued vertices belong to the old value, so callers must come through here before they
	// store the new one.
	D3D9_Draw_FlushForChange();
	return true;
}

// A setting stored: the next draw prepares again and rebuilds the stages.
int MarkSetting(void)
{
	D3D9DrawCache.Changed = 1;
	D3D9DrawCache.RebuildStages = 1;
	return 0;
}

int SetSwitch(int32_t *field, int on)
{
	if (!DeviceExists())
		return -1;
	if (!BeginChange(*field == on))
		return 0;
	*field = on;
	return MarkSetting();
}

// Each depth setting of a group when depth is on; 2D depth off also
// clears the write enable.
void ApplyDepth(bool depth3D, int enable, int write, int func, int bias)
{
	// With depth off, the compare function and the bias are left as they are. In 3D the write
	// enable is left too.
	if (enable == 0)
	{
		D3D9_State_SetZEnable(0);
		if (!depth3D)
			D3D9_State_SetZWriteEnable(0);
		return;
	}
	D3D9_State_SetZEnable(enable);
	D3D9_State_SetZWriteEnable(write);
	D3D9_State_SetZFunc(func);
	D3D9_State_SetDepthBias(bias);
}

// The two texture-alpha switches of a preparation's flags: A tests by the
// texture's alpha, B blends by it.
void TextureSwitches(int flags, int *a, int *b)
{
	*a = *b = 0;
	// Both switches stay 0 unless the draw is textured, transparent and has a texture with alpha
	// or alpha-test data.
	if ((flags & ZQ_D3D9_PREPARE_TEXTURE) == 0 || (flags & ZQ_D3D9_PREPARE_TRANSPARENT) == 0 ||
	    (flags & (ZQ_D3D9_PREPARE_ALPHA | ZQ_D3D9_PREPARE_ALPHA_TEST)) == 0)
		return;
	const DrawSettings &draw = GraphicsSystem.Draw;
	// Filtering mixes neighbouring alphas, so a bilinear draw blends even when the texture only
	// asks for the alpha test. With ALPHA_TEST alone, draw mode 1 gives a = 0, b = 1; adding
	// PIXEL_EXACT under blend mode 0 gives a = 1, b = 0.
	bool bilinear = (flags & ZQ_D3D9_PREPARE_PIXEL_EXACT) == 0 && draw.DrawMode == 1;
	if ((draw.BlendMode != 0 && draw.BlendMode != 8) || bilinear)
	{
		*b = 1;
		return;
	}
	*a = (flags & ZQ_D3D9_PREPARE_ALPHA_TEST) != 0;
	*b = (flags & ZQ_D3D9_PREPARE_ALPHA) != 0;
}

// The stages built again when the current pixel shader is of the other
// path than the one wanted (tag 1: the builder's shaders).
void RebuildForOtherPath(int shaders)
{
	if (!GraphicsSystem.ShadersUsable)
		return;
	// A tag other than 0 or 1 matches neither case, so the stages are then left alone.
	int tag = D3D9State.PixelShaderTag;
	if ((tag == 0 && shaders == 1) || (tag == 1 && shaders == 0))
	{
		D3D9DrawCache.RebuildStages = 1;
		D3D9_BuildAndApplyStageBlend(NULL, 0, 0, shaders);
	}
}

// The settings cover eight stages, the clamp only the first four; stages 4 to 7 then keep the
// addressing they had.
void ApplyTextureAddresses(bool fromSettings)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	int count = fromSettings ? 8 : 4;
	for (int i = 0; i < count; i++)
	{
		D3D9_State_SetTextureAddressU(fromSettings ? draw.TextureAddressU[i] : D3DTADDRESS_CLAMP, i);
		D3D9_State_SetTextureAddressV(fromSettings ? draw.TextureAddressV[i] : D3DTADDRESS_CLAMP, i);
	}
}

// Draws the listed grid indices as one triangle strip.
void DrawGridIndices(const uint16_t *indices, int count, const Vertex2D *vertices, int vertexCount)
{
	// A strip of n indices makes n - 2 triangles, so fewer than three indices draw nothing.
	if (count < 3)
		return;
	D3D9_SelectVertexKind2D(2);
	D3D9_Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, (UINT)vertexCount, (UINT)(count - 2), indices,
	                                D3DFMT_INDEX16, vertices, sizeof(Vertex2D));
	GraphicsSystem.DrawCallsThisFrame++;
}

} // namespace

// ---------------------------------------------------------------------------
// The batch

void D3D9_SelectVertexKind2D(int type)
{
	// An index outside the tables is ignored, and the vertex input chosen before stays in force.
	if (type < 0 || type >= ZQ_D3D9_VERTEX_TYPE_COUNT)
		return;
	const GraphicsSystemState &g = GraphicsSystem;
	// Only these types may go through the base 2D vertex shader, and only when shaders are usable,
	// the 2D setting and the 2D transform mode are on, and both objects exist. Failing any of
	// these, the fixed vertex format is used.
	bool shaderType = type <= 4 || type == 9;
	IDirect3DVertexDeclaration9 *declaration = D3D9_VertexDecl_GetDraw(type);
	if (g.ShadersUsable && g.Draw.VertexShader2D && g.Transform.Mode2D && shaderType &&
	    D3D9BaseShaderObjects.Vertex2D != NULL && declaration != NULL)
	{
		D3D9_State_SetVertexShader(D3D9BaseShaderObjects.Vertex2D, 1);
		D3D9_State_SetVertexDecl(declaration);
		return;
	}
	D3D9_State_SetFVF(ZQ_D3D9_VERTEX_FVFS[type]);
}

int D3D9_Hardware_FlushVertices(int asyncFlag)
{
	// A call with the async flag is run again on the main thread with the flag cleared, so the
	// device is used from there.
	if (asyncFlag)
		return Async_CallOnMainThread(asyncFlag, [] { return D3D9_Hardware_FlushVertices(0); });
	if (!DeviceExists())
		return -1;
	D3D9VertexBatch &b = D3D9Batch;
	int count = b.Count;
	// The count goes first: nothing below may draw the batch again.
	b.Count = 0;
	// After an end request the vertices are dropped: the count is already zero and nothing is
	// drawn.
	if (count > 0 && !System_IsEndRequested())
	{
		D3D9_EnsureSceneBegun();
		if (!b.Suppress && BufferOf(b) != NULL)
		{
			int sub = SubKindOf(b);
			D3D9_SelectVertexKind2D(VertexTypeOf(b.Kind, sub));
			D3D9_Dev_DrawPrimitiveUP((D3DPRIMITIVETYPE)b.PrimitiveType, D3D9_Draw_PrimitiveCount(b.PrimitiveType, count),
			                         BufferOf(b), (UINT)StrideOf(b.Kind, sub));
			GraphicsSystem.DrawCallsThisFrame++;
		}
	}
	// Rewinds the write position even when nothing was drawn, so the next vertices start at the
	// front of the buffer.
	b.Write = BufferOf(b);
	return 0;
}

// Rounds down to whole primitives and never goes below zero: 7 vertices make 2 triangles in a list
// and 5 in a strip, and 1 vertex in a line strip makes none.
UINT D3D9_Draw_PrimitiveCount(int type, int count)
{
	int primitives;
	switch (type)
	{
	case D3DPT_POINTLIST:
		primitives = count;
		break;
	case D3DPT_LINELIST:
		primitives = count / 2;
		break;
	case D3DPT_LINESTRIP:
		primitives = count - 1;
		break;
	case D3DPT_TRIANGLELIST:
		primitives = count / 3;
		break;
	case D3DPT_TRIANGLESTRIP:
	case D3DPT_TRIANGLEFAN:
		primitives = count - 2;
		break;
	default:
		primitives = 0;
		break;
	}
	return primitives > 0 ? (UINT)primitives : 0;
}

void D3D9_Draw_FlushForChange(void)
{
	D3D9_Hardware_FlushVertices(0);
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
}

// Hands out room for count vertices inside the batch. They are counted at once, so the caller must
// write all of them before anything flushes.
void *D3D9_Draw_Reserve(int count, D3DPRIMITIVETYPE type)
{
	// The deferred draw goes out before new vertices are queued, which keeps the drawing order.
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
	D3D9VertexBatch &b = D3D9Batch;
	int sub = SubKindOf(b);
	int capacity = ZQ_D3D9_VERTEX_CAPACITIES[sub];
	// A batch holds one kind and one primitive type and stays below its capacity. With a capacity
	// of 100 and 90 queued, 9 more fit, while 10 flush first.
	if (b.Kind != 0 || b.PrimitiveType != (int32_t)type || b.Count + count >= capacity)
	{
		D3D9_Hardware_FlushVertices(0);
		b.Kind = 0;
		b.PrimitiveType = (int32_t)type;
	}
	// The stage set-up may have chosen another sub-kind since the last
	// vertex: an empty batch writes from the start of its buffer.
	if (b.Count == 0)
		b.Write = BufferOf(b);
	// A request as large as the whole buffer cannot fit even an empty batch, so it gets NULL. The
	// flush above may already have happened by then.
	if (count <= 0 || count >= capacity || b.Write == NULL)
		return NULL;
	void *at = b.Write;
	b.Write += (size_t)count * (size_t)ZQ_D3D9_VERTEX_STRIDES[sub];
	b.Count += count;
	return at;
}

// Takes the vertices row by row and draws them past the batch, straight from the caller's memory.
// At most 65536 vertices are accepted because the indices are 16 bits wide, the highest being
// 65535.
int D3D9_DrawGraphGridStrip(const Vertex2D *vertices, int columns, int rows)
{
	if (!DeviceExists())
		return 0;
	// A row pair of more than 499 columns would not fit one draw's indices.
	if (columns < 2 || rows < 2 || 2 * columns + 2 > GRID_INDEX_LIMIT || vertices == NULL ||
	    (int64_t)columns * rows > 65536)
		return -1;
	// Whatever is queued must reach the device first, or the grid would appear beneath earlier
	// drawing.
	D3D9_Draw_FlushForChange();
	uint16_t indices[GRID_INDEX_LIMIT];
	int count = 0, vertexCount = columns * rows;
	for (int row = 0; row + 1 < rows; row++)
	{
		// Keeps room for a row pair and its two joining indices. With 10 columns the first pair
		// takes 20 indices and each later one 22, so 45 pairs (988 indices) go in one draw.
		if (count + 2 * columns + 2 > GRID_INDEX_LIMIT)
		{
			DrawGridIndices(indices, count, vertices, vertexCount);
			count = 0;
		}
		// Two repeated indices join this pair to the one before it.
		if (count > 0)
		{
			// The repeats form triangles without area. With 3 columns, 3 0 4 1 5 2 is followed by
			// 2 6 and then 6 3 7 4 8 5. Adding exactly two keeps the index count even, so the
			// winding of the next pair does not flip.
			indices[count] = indices[count - 1];
			count++;
			indices[count++] = (uint16_t)((row + 1) * columns);
		}
		for (int j = 0; j < columns; j++)
		{
			// The lower row's index comes before the upper one's; swapping them would reverse the
			// winding of the whole grid.
			indices[count++] = (uint16_t)((row + 1) * columns + j);
			indices[count++] = (uint16_t)(row * columns + j);
		}
	}
	DrawGridIndices(indices, count, vertices, vertexCount);
	return 0;
}

// ---------------------------------------------------------------------------
// The draw colour

int D3D9_Hardware_RefreshDrawColor(void)
{
	if (!DeviceExists())
		return -1;
	const DrawSettings &draw = GraphicsSystem.Draw;
	// Without blending the colour is opaque whatever the parameter. Otherwise the parameter's low
	// 8 bits are the alpha: 128 with white brightness gives 0x80FFFFFF.
	uint32_t alpha = draw.BlendMode != 0 ? (uint32_t)draw.BlendParam & 0xFF : 255;
	D3D9DrawColor = alpha << 24 | (draw.BrightColor & 0xFFFFFF);
	return 0;
}

// ---------------------------------------------------------------------------
// Cached setters

int D3D9_Draw_SetTexture(IDirect3DBaseTexture9 *texture)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	if (!DeviceExists())
		return -1;
	if (!BeginChange(c.Texture == texture))
		return 0;
	// The stages depend on whether there is a texture, so only a change between none and some asks
	// for a rebuild here.
	if ((c.Texture == NULL) != (texture == NULL))
		c.RebuildStages = 1;
	c.Texture = texture;
	// This does not raise Changed, so a new texture alone does not cause a full preparation;
	// D3D9_Draw_RebuildStagesIfNeeded picks it up.
	c.TexturesChanged = 1;
	return 0;
}

int D3D9_Draw_SetBlendTexture(IDirect3DBaseTexture9 *texture, int width, int height)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	if (!DeviceExists())
		return -1;
	if (!BeginChange(c.BlendTexture == texture && c.BlendWidth == width && c.BlendHeight == height))
		return 0;
	if ((c.BlendTexture == NULL) != (texture == NULL))
		c.RebuildStages = 1;
	c.BlendTexture = texture;
	c.BlendWidth = width;
	c.BlendHeight = height;
	// A width or height of zero or less gives an inverse of 0 instead of a division by zero; 256
	// gives 0.00390625.
	c.BlendInvWidth = width > 0 ? 1.0f / (float)width : 0.0f;
	c.BlendInvHeight = height > 0 ? 1.0f / (float)height : 0.0f;
	c.TexturesChanged = 1;
	return 0;
}

int D3D9_Draw_SetBlendGraphType(int type, const int *params)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	if (!DeviceExists())
		return -1;
	if (type < 0 || type > 2)
		return -1;
	// Type 0 replaces only the first parameter, type 1 both, and type 2 or a NULL pointer neither.
	// Merging before the comparison keeps values the type does not use from causing a flush.
	int p0 = c.BlendGraphParams[0], p1 = c.BlendGraphParams[1];
	if (type == 0 && params != NULL)
		p0 = params[0];
	else if (type == 1 && params != NULL)
	{
		p0 = params[0];
		p1 = params[1];
	}
	if (!BeginChange(c.BlendGraphType == type && c.BlendGraphParams[0] == p0 && c.BlendGraphParams[1] == p1))
		return 0;
	c.BlendGraphType = type;
	c.BlendGraphParams[0] = p0;
	c.BlendGraphParams[1] = p1;
	return MarkSetting();
}

int D3D9_Draw_SetAlphaTest(int mode, int param)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	if (!DeviceExists())
		return -1;
	if (!BeginChange(c.AlphaTestMode == mode && c.AlphaTestParam == param))
		return 0;
	c.AlphaTestMode = mode;
	c.AlphaTestParam = param;
	return MarkSetting();
}

int D3D9_Draw_SetBlendMode(int mode, const int params[7], int switchA, int switchB)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	if (!DeviceExists())
		return -1;
	// Compares and later copies the whole UserBlend array, so params must not be NULL and must
	// hold that many values.
	if (!BeginChange(c.BlendMode == mode && memcmp(c.UserBlend, params, sizeof(c.UserBlend)) == 0 &&
	                 c.TextureAlphaTest == switchA && c.TextureAlphaBlend == switchB))
		return 0;
	c.BlendMode = mode;
	memcpy(c.UserBlend, params, sizeof(c.UserBlend));
	c.TextureAlphaTest = switchA;
	c.TextureAlphaBlend = switchB;
	return MarkSetting();
}

int D3D9_Draw_SetColorModulation(int on)
{
	return SetSwitch(&D3D9DrawCache.ColorModulation, on);
}

int D3D9_Draw_SetAlphaBlending(int on)
{
	return SetSwitch(&D3D9DrawCache.AlphaBlending, on);
}

int D3D9_Draw_SetStageSwitch1(int on)
{
	return SetSwitch(&D3D9DrawCache.StageSwitch1, on);
}

int D3D9_Draw_SetStageSwitch2(int on)
{
	return SetSwitch(&D3D9DrawCache.StageSwitch2, on);
}

// Passes the cached values back to their own setters, which see them as equal; it therefore has an
// effect only while a force flag is set.
void D3D9_Draw_ReapplyTexture(void)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	D3D9_Draw_SetTexture(c.Texture);
	D3D9_Draw_SetBlendTexture(c.BlendTexture, c.BlendWidth, c.BlendHeight);
}

// ---------------------------------------------------------------------------
// The draw preparation

void D3D9_Draw_PrepareIfNeeded(int flags)
{
	// The flags are compared too, because the same settings lead to different device states for
	// different kinds of draw.
	if (GraphicsSystem.StateChanged || D3D9DrawCache.Changed || D3D9State.Changed ||
	    flags != D3D9DrawCache.PreparedFlags)
		D3D9_Draw_Prepare(flags);
}

// Serves draws whose preparation was skipped, since a texture change marks the stages without
// marking the preparation.
void D3D9_Draw_RebuildStagesIfNeeded(int shaders)
{
	const D3D9DrawSettingCache &c = D3D9DrawCache;
	if (c.RebuildStages || c.TexturesChanged)
		D3D9_BuildAndApplyStageBlend(NULL, 0, 0, shaders);
}

// Brings the device in line with the draw settings for one set of flags. The batch may be flushed
// on the way, as each changed cached setting draws the vertices queued under the old one.
int D3D9_Draw_Prepare(int flags)
{
	if (!DeviceExists())
		return -1;
	D3D9DrawSettingCache &c = D3D9DrawCache;
	GraphicsSystemState &g = GraphicsSystem;
	const DrawSettings &draw = g.Draw;
	c.Changed = 0;
	g.StateChanged = 0;
	bool pixelShaderReset = false;
	if ((flags & ZQ_D3D9_PREPARE_KEEP_SHADERS) == 0)
	{
		D3D9_State_ResetVertexShader(1);
		// Compared with the shader after the reset, to learn whether the reset really replaced
		// one.
		IDirect3DPixelShader9 *before = D3D9State.PixelShader;
		D3D9_State_ResetPixelShader(1);
		pixelShaderReset = D3D9State.PixelShader != before;
	}

	if (flags & ZQ_D3D9_PREPARE_LIGHTING)
	{
		if (g.LightingOff)
			D3D9_State_SetLighting(0);
		else if (g.Lights.Changed)
			Light_RefreshDeviceLights();
		else
			D3D9_State_SetLighting(1);
		if (g.MaterialChanged)
		{
			g.MaterialChanged = 0;
			MaterialParams material = g.Material;
			D3D9_State_SetMaterial(&material);
		}
		// The draw settings keep no material-colour switches: the vertex
		// colours serve.
		D3D9_State_SetUseVertexDiffuseColor(1);
		D3D9_State_SetUseVertexSpecularColor(1);
	}
	else
		D3D9_State_SetLighting(0);
	bool specular = (flags & ZQ_D3D9_PREPARE_SPECULAR) != 0 && !draw.SpecularOff;
	D3D9_State_SetSpecularEnable(specular ? 1 : 0);

	bool depth3D = (flags & ZQ_D3D9_PREPARE_DEPTH_3D) != 0;
	if (depth3D)
		ApplyDepth(true, draw.ZEnable3D, draw.ZWrite3D, draw.ZFunc3D, draw.ZBias3D);
	else
		ApplyDepth(false, draw.ZEnable2D, draw.ZWrite2D, draw.ZFunc2D, draw.ZBias2D);
	D3D9_State_SetFillMode(draw.FillMode);
	D3D9_State_SetFogEnable((flags & ZQ_D3D9_PREPARE_FOG) && draw.FogEnable ? 1 : 0);

	// Fixed-function stages for lit 3D with specular light, the builder's
	// pixel shaders otherwise.
	int shaders = depth3D && specular ? 0 : 1;
	if ((flags & ZQ_D3D9_PREPARE_KEEP_STAGES) == 0)
	{
		int a, b;
		TextureSwitches(flags, &a, &b);
		// Multiplying by white changes nothing, so modulation is left off unless the flags, text
		// drawing or a brightness other than white call for it.
		int modulation = (flags & ZQ_D3D9_PREPARE_MODULATE) || (draw.BrightColor & 0xFFFFFF) != 0xFFFFFF ||
		                 g.TextDrawing;
		int blending = (flags & ZQ_D3D9_PREPARE_BLEND) || draw.BlendMode != 0 || draw.TargetHasAlpha;
		// These setters may mark the stages for rebuilding, so they have to run before the marks
		// are tested below.
		D3D9_Draw_SetColorModulation(modulation ? 1 : 0);
		D3D9_Draw_SetAlphaBlending(blending ? 1 : 0);
		D3D9_Draw_SetStageSwitch1(draw.StageSwitches[0]);
		D3D9_Draw_SetStageSwitch2(draw.StageSwitches[1]);
		D3D9_Draw_SetBlendMode(draw.BlendMode, draw.CustomBlendParams, a, b);
		D3D9_Draw_SetAlphaTest(draw.AlphaTestMode, draw.AlphaTestRef);
		if (c.RebuildStages || c.TexturesChanged)
			D3D9_BuildAndApplyStageBlend(NULL, 0, 0, shaders);
		else
			RebuildForOtherPath(shaders);
	}
	else
		RebuildForOtherPath(shaders);

	D3D9_State_SetShadeMode((flags & ZQ_D3D9_PREPARE_GOURAUD) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
	// A draw mode outside 0 to 2 falls back to 0.
	D3D9_State_SetDrawMode(draw.DrawMode >= 0 && draw.DrawMode <= 2 ? draw.DrawMode : 0);
	if (draw.MaxAnisotropy >= 1)
		D3D9_State_SetMaxAnisotropy(draw.MaxAnisotropy, -1);
	D3D9_State_SetCullMode((flags & ZQ_D3D9_PREPARE_CULL) ? draw.CullMode : 0);
	TransformState &transform = g.Transform;
	// The texture matrix is sent once; it goes out again only after the sent mark has been
	// cleared.
	if (!transform.TextureTransformSent)
	{
		FloatMatrix matrix = transform.TextureTransform;
		D3D9_State_SetTextureTransform(transform.TextureTransformUse, &matrix, -1);
		transform.TextureTransformSent = 1;
	}
	ApplyTextureAddresses((flags & ZQ_D3D9_PREPARE_ADDRESS) != 0);

	c.PreparedFlags = flags;
	// The setters above raised the changed flags for what they sent; the
	// device now matches these flags. A reset pixel shader has the next
	// draw prepare again.
	c.Changed = pixelShaderReset ? 1 : 0;
	D3D9State.Changed = 0;
	g.StateChanged = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// Draws with the caller's shaders

int D3D9_Draw_PrepareUserShader(int flags, int declaration, int is2D, int filterSets)
{
	// Sets up a draw with the caller's shaders: general states first, then the stages, then the
	// vertex input and the two shaders.
	if (!DeviceExists())
		return -1;
	GraphicsSystemState &g = GraphicsSystem;
	// The KEEP flags stop the preparation from resetting the shaders and the blend settings. They
	// also stay in PreparedFlags, so a later draw without them prepares afresh.
	D3D9_Draw_Prepare(flags | ZQ_D3D9_PREPARE_CULL | ZQ_D3D9_PREPARE_KEEP_SHADERS | ZQ_D3D9_PREPARE_ADDRESS |
	                  ZQ_D3D9_PREPARE_KEEP_STAGES | ZQ_D3D9_PREPARE_SPECULAR);
	D3D9_ShaderConst_SelectSets(&D3D9ShaderConstants, filterSets ? 0x3 : 0x9);
	D3D9_State_SetVertexDecl(NULL);
	D3D9StageBlendRecord record;
	D3D9_StageBlend_BuildUserShaderRecord(&record);
	// The queued vertices must be drawn before the record below replaces the stages they were
	// queued for.
	D3D9_Draw_FlushForChange();
	D3D9_State_ApplyStageBlendInfo(&record, 0, 1, 0);

	int32_t vertexShader = g.UserShaders.Vertex;
	// Declarations 0 and 1 are the draw declarations 10 and 11. From 2 up, the number less 2 packs
	// three model indexes: 42 gives 40, which splits into 1, 1 and 4. A negative number means no
	// declaration.
	if (declaration >= 0)
	{
		if (declaration < 2)
			D3D9_State_SetVertexDecl(D3D9_VertexDecl_GetDraw(10 + declaration));
		else
		{
			int model = declaration - 2;
			D3D9_State_SetModelVertexDecl(model / 27, (model / 9) % 3, model % 9);
		}
	}
	// The caller's vertex shader is used only together with a declaration. With a declaration but
	// no shader, the declaration chosen above stays in force.
	if (declaration >= 0 && vertexShader > 0)
		D3D9_State_SetVertexShaderHandle(vertexShader);
	else
	{
		// No vertex shader of the caller's: pre-transformed 2D vertices
		// (through the base 2D vertex shader where 2D drawing uses it) or
		// untransformed 3D ones.
		D3D9_State_SetVertexShader(NULL, 0);
		if (declaration < 0 && is2D)
			D3D9_SelectVertexKind2D(4);
		else if (declaration < 0)
			D3D9_State_SetFVF(ZQ_D3D9_VERTEX_FVFS[7]);
	}
	// Without a pixel shader handle above 0 the fixed-function stages applied above colour the
	// pixels.
	if (g.UserShaders.Pixel > 0)
		D3D9_State_SetPixelShaderHandle(g.UserShaders.Pixel);
	else
		D3D9_State_SetPixelShader(NULL, 0);
	return 0;
}

// ---------------------------------------------------------------------------
// Pieces

IDirect3DBaseTexture9 *D3D9_Draw_PieceTexture(const GraphTileDrawInfo *piece)
{
	// Any missing link gives NULL. The pointer returned is borrowed: no reference is added, so the
	// caller must not release it.
	if (piece == NULL || piece->Tile == NULL || piece->Tile->Platform == NULL)
		return NULL;
	return (IDirect3DBaseTexture9 *)piece->Tile->Platform->Objects[0];
}

int D3D9_Draw_GraphFlags(const GraphRecord *graph)
{
	// Reads the format of the original graph, so graph and its Orig must not be NULL. The
	// transparency flag is not included, and without it TextureSwitches ignores both alpha flags.
	const GraphFormatDesc &format = graph->Orig->Format;
	return ZQ_D3D9_PREPARE_TEXTURE | (format.AlphaChannel ? ZQ_D3D9_PREPARE_ALPHA : 0) |
	       (format.AlphaTest ? ZQ_D3D9_PREPARE_ALPHA_TEST : 0);
}
