// ZqGraphicsD3D9StageBlend.cpp
// The stage-blend builder: the alpha test, the frame-buffer blend, the
// texture-stage operations (or a pixel shader) and the stage textures that
// realise a blend mode, the draw texture, a blend graph and the colour
// switches of the draw-setting cache; and their application through the
// state cache's mirrors.

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Shader.h"

#include <string.h>

namespace
{

// One row of the blend-mode table.
struct BlendModeRow
{
	// Src to OpAlpha are D3DBLEND and D3DBLENDOP numbers, and -1 means the device's present value
	// stays (SendBlendField). Kind, 0 to 6, chooses the texture-stage recipe, and AlphaTest
	// matters only to a textured draw without a blend graph.
	int8_t Src, Dest, Op, SrcAlpha, DestAlpha, OpAlpha;
	int8_t Kind, AlphaBlend, SeparateAlpha, AlphaTest;
};

// The row's position is the mode number, so the order must not change. Row 1 reads 5, 6, 1: source
// alpha, inverse source alpha, add, which is the usual translucent blend. EffectiveMode brings the
// mode into range before the table is indexed.
const BlendModeRow BlendModes[ZQ_BLEND_MODE_COUNT] = {
	{-1, -1, 1, -1, -1, 1, 0, 0, 0, 1}, // 0
	{5, 6, 1, 5, 6, 1, 0, 1, 0, 1},     // 1
	{5, 2, 1, 5, 2, 1, 0, 1, 0, 1},     // 2
	{10, 1, 1, 8, 1, 1, 0, 1, 0, 1},    // 3
	{1, 3, 1, 1, 5, 1, 0, 1, 0, 0},     // 4
	{5, 2, 1, 5, 2, 1, 0, 1, 0, 1},     // 5
	{-1, -1, 1, -1, -1, 1, 0, 0, 0, 1}, // 6
	{-1, -1, 1, -1, -1, 1, 0, 0, 0, 1}, // 7
	{1, 2, 1, 1, 2, 1, 0, 1, 0, 0},     // 8
	{10, 1, 1, 8, 1, 1, 0, 1, 0, 0},    // 9
	{5, 6, 1, 5, 6, 1, 2, 1, 0, 1},     // 10
	{1, 3, 1, 1, 5, 1, 1, 1, 0, 1},     // 11
	{5, 6, 1, 5, 6, 1, 3, 1, 0, 1},     // 12
	{5, 2, 1, 5, 2, 1, 3, 1, 0, 1},     // 13
	{2, 1, 1, 2, 1, 1, 0, 1, 0, 0},     // 14
	{2, 6, 1, 2, 6, 1, 0, 1, 0, 0},     // 15
	{5, 2, 3, 5, 2, 3, 0, 1, 0, 1},     // 16
	{2, 6, 1, 2, 6, 1, 4, 1, 0, 1},     // 17
	{2, 2, 1, 2, 2, 1, 4, 1, 0, 1},     // 18
	{2, 2, 3, 2, 2, 3, 4, 1, 0, 1},     // 19
	{2, 6, 1, 2, 6, 1, 5, 1, 0, 1},     // 20
	{2, 6, 1, 2, 6, 1, 6, 1, 0, 1},     // 21
	{2, 2, 1, 2, 2, 1, 6, 1, 0, 1},     // 22
	{1, 1, 1, 1, 1, 1, 0, 1, 0, 0},     // 23
	{2, 6, 1, 2, 6, 1, 0, 1, 0, 0},     // 24
	{2, 2, 1, 1, 2, 1, 0, 1, 0, 0},     // 25
	{9, 6, 1, 1, 2, 1, 0, 1, 1, 0},     // 26
	{1, 4, 1, 1, 6, 1, 0, 1, 1, 0},     // 27
	{5, 6, 1, 2, 6, 1, 0, 1, 1, 0},     // 28
	{5, 2, 1, 2, 2, 1, 0, 1, 1, 0},     // 29
	{9, 6, 1, 6, 6, 1, 0, 1, 1, 0},     // 30
	{2, 4, 1, 4, 4, 1, 0, 1, 1, 0},     // 31
	{5, 6, 1, 5, 6, 1, 0, 1, 0, 0},     // 32
	{1, 2, 1, 2, 1, 1, 0, 1, 1, 0},     // 33
	{1, 2, 1, 8, 1, 1, 0, 1, 1, 0},     // 34
	{1, 2, 1, 1, 5, 1, 0, 1, 1, 0},     // 35
	{1, 5, 1, 8, 1, 1, 0, 1, 1, 0},     // 36
	{1, 5, 1, 1, 5, 1, 0, 1, 1, 0},     // 37
};

// Mode 32's factor codes to D3DBLEND (the operation codes 0-4 map the same
// way onto ADD ... MAX).
const int8_t UserFactors[11] = {1, 2, 3, 4, 5, 6, 9, 10, 7, 8, 11};

// Row 32 supplies only the kind and the separate-alpha switch; its factors, operations and enable
// come from UserBlend in FillBlend.
const int ModeUser = 32;
// Row 14 is factors one and zero, a plain overwrite of the target including its alpha.
const int ModeFilterBase = 14;
// Row 3 multiplies the source by the inverse of the target colour. Row 16 takes the source times
// its alpha away from the target and replaces row 3 where the device can subtract.
const int ModeSubtract = 3;
const int ModeNativeSubtract = 16;

// Arguments holding KEEP are never sent, not even while forcing, so an operation that ignores an
// argument leaves the device's value alone.
const int16_t KEEP = -1;
const int16_t TEX = D3DTA_TEXTURE;
const int16_t DIF = D3DTA_DIFFUSE;
const int16_t CUR = D3DTA_CURRENT;
const int16_t TFAC = D3DTA_TFACTOR;
const int16_t SPEC = D3DTA_SPECULAR;
const int16_t INV = D3DTA_COMPLEMENT;
const int16_t AREP = D3DTA_ALPHAREPLICATE;

// Shadow-map slots 0 to 2 go to stages 8 to 10, above the eight stages of the fixed-function
// pipeline.
const int ShadowStage = 8;

// A stage that does nothing: what the unused entries of a record hold.
D3D9StageBlendEntry DisabledStage(void)
{
	// Zero would not be neutral here: argument 0 is the diffuse colour and coordinate set 0 is a
	// real set. So the arguments and the coordinate index become -1 and both operations are set to
	// disable outright.
	D3D9StageBlendEntry e = {};
	e.TexCoordIndex = -1;
	e.ResultToTemp = 0;
	e.AlphaArg1 = e.AlphaArg2 = e.ColorArg1 = e.ColorArg2 = KEEP;
	e.AlphaOp = e.ColorOp = D3DTOP_DISABLE;
	return e;
}

void ClearRecord(D3D9StageBlendRecord *r)
{
	// Leaves StageCount at 0, which AddStage relies on to start at stage 0.
	memset(r, 0, sizeof(*r));
	for (int i = 0; i < ZQ_D3D9_STAGE_COUNT; i++)
		r->Stages[i] = DisabledStage();
}

// Appends a stage: coordinate set, colour operation (argument 1, 2) and
// alpha operation (argument 1, 2).
D3D9StageBlendEntry &AddStage(D3D9StageBlendRecord *r, int coords, int colorOp, int colorArg1, int colorArg2,
                              int alphaOp, int alphaArg1, int alphaArg2)
{
	// The count is not checked against the array; the builders below add at most four stages to a
	// cleared record. The returned reference lets a caller fill in the texture.
	D3D9StageBlendEntry &e = r->Stages[r->StageCount++];
	e = DisabledStage();
	e.TexCoordIndex = coords;
	e.ColorOp = (int16_t)colorOp;
	e.ColorArg1 = (int16_t)colorArg1;
	e.ColorArg2 = (int16_t)colorArg2;
	e.AlphaOp = (int16_t)alphaOp;
	e.AlphaArg1 = (int16_t)alphaArg1;
	e.AlphaArg2 = (int16_t)alphaArg2;
	return e;
}

bool Inverted(int kind)
{
	// Kinds 2 and 5 read their colour source complemented, so a texel of 255 counts as 0.
	return kind == 2 || kind == 5;
}

bool Times4(int kind)
{
	return kind == 3 || kind == 6;
}

// The colour the texture-reading stage makes, by kind and modulation.
void DrawTextureColor(int kind, int modulation, int *op, int *arg1, int *arg2)
{
	*arg1 = Inverted(kind) ? (TEX | INV) : TEX;
	*arg2 = DIF;
	// The fourfold kinds multiply by the diffuse colour even when modulation is off, because the
	// operation needs a second factor.
	if (Times4(kind))
		*op = D3DTOP_MODULATE4X;
	else
		*op = modulation ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
}

// The stage a kind adds after the arrangement's own, if any.
void AddKindStage(D3D9StageBlendRecord *r, int kind, int modulation, int blending)
{
	// Where the current alpha is low the colour fades to the texture factor, whose colour is white
	// in these builds. Mode 11 multiplies the target by the source colour, so white leaves the
	// target as it was under transparent texels.
	if (kind == 1)
		AddStage(r, 0, D3DTOP_BLENDCURRENTALPHA, CUR, TFAC, D3DTOP_SELECTARG1, CUR, KEEP);
	else if ((kind == 4 || kind == 5) ? (modulation && blending) : (kind == 6 && blending))
		AddStage(r, 0, D3DTOP_MODULATE, CUR, DIF | AREP, D3DTOP_SELECTARG1, CUR, KEEP);
}

// Arrangement 0: no blend graph.
void BuildPlain(D3D9StageBlendRecord *r, int kind, int modulation, int blending, int t)
{
	// Kinds 4 to 6 serve modes whose source factor is one, so the diffuse alpha has to be
	// multiplied into the colour here. With modulation off the second argument of stage 0 is free
	// and takes it; with modulation on it holds the diffuse colour and AddKindStage adds a stage
	// instead.
	int op, arg1, arg2;
	DrawTextureColor(kind, modulation, &op, &arg1, &arg2);
	if ((kind == 4 || kind == 5) && !modulation && blending)
	{
		op = D3DTOP_MODULATE;
		arg2 = DIF | AREP;
	}
	// t says what becomes of the texture's alpha: 0 ignores it and passes the diffuse alpha;
	// otherwise it is used, multiplied by the diffuse alpha when blending is on.
	if (t == 0)
		AddStage(r, 0, op, arg1, arg2, D3DTOP_SELECTARG2, KEEP, DIF);
	else if (blending)
		AddStage(r, 0, op, arg1, arg2, D3DTOP_MODULATE, TEX, DIF);
	else
		AddStage(r, 0, op, arg1, arg2, D3DTOP_SELECTARG1, TEX, KEEP);
	AddKindStage(r, kind, modulation, blending);
}

// The last stage of the blend-graph arrangements: the diffuse colour and
// alpha as the switches ask, the kind's colour scale with it.
void AddDiffuseStage(D3D9StageBlendRecord *r, int kind, int modulation, int blending)
{
	// The stages before this one read the textures unscaled, so the fourfold kinds get their
	// factor here. Without blending the alpha operation picks argument 1 and the diffuse alpha is
	// ignored.
	int colorOp = Times4(kind) ? D3DTOP_MODULATE4X : modulation ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
	AddStage(r, 0, colorOp, CUR, DIF, blending ? D3DTOP_MODULATE : D3DTOP_SELECTARG1, CUR, DIF);
}

// Arrangement 1: cross-fade of the blend graph (stage 0) into the draw
// texture (stage 1) by the factor alpha.
void BuildCrossFade(D3D9StageBlendRecord *r, int kind, int modulation, int blending)
{
	// The factor alpha weighs the first argument, the blend graph. At 64 about a quarter of the
	// blend graph and three quarters of the draw texture show; at 255 only the blend graph does.
	// Colour and alpha fade alike, but only the colour is inverted for kinds 2 and 5.
	int texture = Inverted(kind) ? (TEX | INV) : TEX;
	AddStage(r, 0, D3DTOP_SELECTARG1, TEX, KEEP, D3DTOP_SELECTARG1, TEX, KEEP);
	AddStage(r, 1, D3DTOP_BLENDFACTORALPHA, CUR, texture, D3DTOP_BLENDFACTORALPHA, CUR, TEX);
	AddDiffuseStage(r, kind, modulation, blending);
	AddKindStage(r, kind, 0, blending);
}

// Arrangement 2: border wipe. Stage 0 maps the blend graph's alpha by the
// factor alpha, stage 1 scales it (its alpha operation is replaced by the
// range), the draw texture follows.
void BuildBorderWipe(D3D9StageBlendRecord *r, int kind, int modulation, int t)
{
	// The alpha operations of stages 0 and 1 are provisional: BuildTextured overwrites them for a
	// soft edge and keeps them for a hard one. The stage order must stay in step with the indexes
	// it writes to.
	int op, arg1, arg2;
	DrawTextureColor(kind, modulation, &op, &arg1, &arg2);
	AddStage(r, 0, D3DTOP_SELECTARG2, KEEP, DIF, D3DTOP_ADD, TEX, TFAC);
	// Using the draw texture's alpha costs a stage: stage 1 only scales the wipe alpha, and stage
	// 2 multiplies in the texture's. The draw texture then sits on stage 2 instead of 1, which
	// BuildTextured and ArrangementTextures both count on.
	if (t == 1)
	{
		AddStage(r, 1, D3DTOP_SELECTARG1, CUR, KEEP, D3DTOP_MODULATE, SPEC, CUR);
		AddStage(r, 1, op, arg1, arg2, D3DTOP_MODULATE, TEX, CUR);
	}
	else
		AddStage(r, 1, op, arg1, arg2, D3DTOP_MODULATE, DIF, CUR);
	AddKindStage(r, kind, modulation, 1);
}

// Arrangement 3: the draw texture (stage 0, second coordinate set) masked
// by the blend graph's alpha (stage 1).
void BuildMask(D3D9StageBlendRecord *r, int kind, int modulation, int blending)
{
	// The final alpha is the draw texture's times the mask's, and the colour comes from the draw
	// texture alone. The colour switches act in the diffuse stage that follows.
	int texture = Inverted(kind) ? (TEX | INV) : TEX;
	AddStage(r, 1, D3DTOP_SELECTARG1, texture, KEEP, D3DTOP_SELECTARG1, TEX, KEEP);
	AddStage(r, 0, D3DTOP_SELECTARG1, CUR, KEEP, D3DTOP_MODULATE, CUR, TEX);
	AddDiffuseStage(r, kind, modulation, blending);
	AddKindStage(r, kind, 0, blending);
}

// One record of the stage tables [kind][arrangement][modulation][blending][t].
void BuildTableRecord(D3D9StageBlendRecord *r, int kind, int arrangement, int modulation, int blending, int t)
{
	// t has an effect only in arrangements 0 and 2, and a value outside 0 to 2 for the arrangement
	// builds the mask. Texture fields stay NULL for the caller to fill.
	ClearRecord(r);
	switch (arrangement)
	{
	case 0:
		BuildPlain(r, kind, modulation, blending, t);
		break;
	case 1:
		BuildCrossFade(r, kind, modulation, blending);
		break;
	case 2:
		BuildBorderWipe(r, kind, modulation, t);
		break;
	default:
		BuildMask(r, kind, modulation, blending);
		break;
	}
}

// The record of an untextured draw on the fixed-function stages.
void BuildUntextured(D3D9StageBlendRecord *r, int mode, int kind, IDirect3DBaseTexture9 *white)
{
	// Clears the whole record, so it must not be handed one whose blend fields are already set.
	ClearRecord(r);
	if (mode == ModeSubtract)
	{
		AddStage(r, 0, D3DTOP_SELECTARG1, DIF, KEEP, D3DTOP_SELECTARG2, KEEP, DIF);
		return;
	}
	// Indexed by kind. Kinds 3 and 6 need a second factor of one for the fourfold multiply, which
	// is why a white texture is bound to the stage: a diffuse value of 60 comes out as 240.
	static const int16_t Ops[7][3] = {
		{D3DTOP_SELECTARG2, KEEP, DIF},
		{D3DTOP_BLENDDIFFUSEALPHA, DIF, TFAC},
		{D3DTOP_SELECTARG1, DIF | INV, KEEP},
		{D3DTOP_MODULATE4X, DIF, TEX},
		{D3DTOP_MODULATE, DIF, DIF | AREP},
		{D3DTOP_MODULATE, DIF | INV, DIF | AREP},
		{D3DTOP_MODULATE4X, DIF, TEX},
	};
	D3D9StageBlendEntry &first = AddStage(r, 0, Ops[kind][0], Ops[kind][1], Ops[kind][2], D3DTOP_SELECTARG2, KEEP, DIF);
	if (Times4(kind))
		first.Texture = white;
	// Stage 0 has used both arguments for the fourfold multiply, so kind 6 needs a second stage to
	// bring in the diffuse alpha.
	if (kind == 6)
		AddStage(r, 0, D3DTOP_MODULATE, CUR, DIF | AREP, D3DTOP_SELECTARG1, CUR, KEEP);
}

// The texture of a graph's first texture part, or NULL.
IDirect3DBaseTexture9 *FirstGraphTexture(GraphRecord *graph)
{
	// Only graphs held in hardware have a texture to give. Each missing link on the way yields
	// NULL, which binds no texture.
	if (graph == NULL || graph->Orig == NULL || !graph->Orig->Format.Hardware)
		return NULL;
	const GraphOrigTiles &tiles = graph->Orig->Hard;
	if (tiles.TileCount <= 0 || tiles.Tiles == NULL || tiles.Tiles[0].Platform == NULL)
		return NULL;
	return (IDirect3DBaseTexture9 *)tiles.Tiles[0].Platform->Objects[0];
}

IDirect3DBaseTexture9 *ShadowMapTexture(ShadowMapRecord *map)
{
	return map != NULL && map->Platform != NULL ? (IDirect3DBaseTexture9 *)map->Platform[0] : NULL;
}

// A caller's texture field read as a graph or shadow-map handle.
IDirect3DBaseTexture9 *TextureOfHandle(void *field)
{
	// The field carries a 32-bit handle widened to a pointer, not an address. It is tried as a
	// graph first and then as a shadow map; a handle that is neither gives NULL.
	int32_t handle = (int32_t)(intptr_t)field;
	if (GraphRecord *graph = Graph_RecordFromHandle(handle, 0))
		return FirstGraphTexture(graph);
	return ShadowMapTexture(ShadowMap_RecordFromHandle(handle, 0));
}

IDirect3DBaseTexture9 *WhiteTexture(void)
{
	return FirstGraphTexture(Graph_RecordFromHandle(Graph_GetWhiteTexture(), 0));
}

bool Forcing(void)
{
	// Either flag makes the senders ignore the mirrors and write to the device again.
	return D3D9State.Force || D3D9DrawCache.Force;
}

bool ShadowMapsInUse(void)
{
	return GraphicsSystem.Draw.ShadowMapSlotCount != 0;
}

// The stage textures of the current arrangement.
void ArrangementTextures(IDirect3DBaseTexture9 *out[3])
{
	// Must give the same stages as BuildTextured: when only textures changed, these are bound
	// under the operations of the last full build, and a different order would swap the two
	// pictures.
	const D3D9DrawSettingCache &c = D3D9DrawCache;
	out[0] = out[1] = out[2] = NULL;
	if (c.BlendTexture == NULL)
		out[0] = c.Texture;
	else if (c.BlendGraphType == 0)
	{
		out[0] = c.BlendTexture;
		out[1] = c.Texture;
	}
	else if (c.BlendGraphType == 1)
	{
		out[0] = c.BlendTexture;
		out[c.TextureAlphaBlend ? 2 : 1] = c.Texture;
	}
	else
	{
		out[0] = c.Texture;
		out[1] = c.BlendTexture;
	}
}

// ---------------------------------------------------------------------------
// Sending through the state cache's mirrors

void SendStageState(int stage, D3DTEXTURESTAGESTATETYPE type, int32_t value, int32_t *cache, bool compare)
{
	if (compare && *cache == value)
		return;
	D3D9_Dev_SetTextureStageState(stage, type, (DWORD)value);
	*cache = value;
}

void SendStageState16(int stage, D3DTEXTURESTAGESTATETYPE type, int16_t value, int16_t *cache, bool compare)
{
	// KEEP is tested ahead of the comparison, so it also holds when comparison is off.
	if (value == KEEP || (compare && *cache == value))
		return;
	D3D9_Dev_SetTextureStageState(stage, type, (DWORD)(uint16_t)value);
	*cache = value;
}

// Binds a stage's texture (stages 0-3 also to their vertex sampler).
void BindStageTexture(int stage, IDirect3DBaseTexture9 *texture, bool compare)
{
	// The pixel and vertex samplers of a stage share one cache entry, so both must be set together
	// whenever the entry changes.
	void *&cached = D3D9State.Blend.Stages[stage].Texture;
	if (compare && cached == (void *)texture)
		return;
	D3D9_Dev_SetTexture(stage, texture);
	if (stage < 4)
		D3D9_Dev_SetTexture(D3DVERTEXTEXTURESAMPLER0 + stage, texture);
	cached = texture;
}

void SendRenderState(D3DRENDERSTATETYPE state, int32_t value, int32_t *cache, bool compare)
{
	if (compare && *cache == value)
		return;
	D3D9_Dev_SetRenderState(state, (DWORD)value);
	*cache = value;
}

// A blend factor or operation: -1 keeps the device's, re-sent from the
// cache while forcing.
void SendBlendField(D3DRENDERSTATETYPE state, int32_t value, int32_t *cache, bool force)
{
	if (value == -1)
	{
		if (force && *cache > 1)
			D3D9_Dev_SetRenderState(state, (DWORD)*cache);
		return;
	}
	SendRenderState(state, value, cache, !force);
}

// PS c5: the texture factor as blue, green, red, alpha.
void SendFactorConstant(uint32_t factor, bool force)
{
	// The factor is packed as 0xAARRGGBB, so the loop meets blue first. 0x80FFFFFF becomes 1, 1, 1
	// and about 0.502.
	float values[4];
	for (int i = 0; i < 4; i++)
		values[i] = (float)((factor >> (8 * i)) & 0xFF) / 255.0f;
	if (!force && memcmp(values, D3D9State.TextureFactorConstant, sizeof(values)) == 0)
		return;
	memcpy(D3D9State.TextureFactorConstant, values, sizeof(values));
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 5, values, 1, 1);
}

void SendHead(const D3D9StageBlendRecord &r, bool shaderForm, bool force)
{
	// An unset factor of -1 counts as opaque white. It goes to constant c5 in both forms, so a
	// pixel shader sees the value that the fixed-function stages would use.
	D3D9StageBlendRecord &c = D3D9State.Blend;
	bool compare = !force;
	SendRenderState(D3DRS_ALPHAFUNC, r.AlphaFunc, &c.AlphaFunc, compare);
	SendRenderState(D3DRS_ALPHAREF, r.AlphaRef, &c.AlphaRef, compare);
	SendRenderState(D3DRS_ALPHATESTENABLE, r.AlphaTestEnable, &c.AlphaTestEnable, compare);
	SendRenderState(D3DRS_ALPHABLENDENABLE, r.AlphaBlendEnable, &c.AlphaBlendEnable, compare);
	int32_t factor = r.TextureFactor == -1 ? (int32_t)0xFFFFFFFF : r.TextureFactor;
	if (!shaderForm)
		SendRenderState(D3DRS_TEXTUREFACTOR, factor, &c.TextureFactor, compare);
	else
		c.TextureFactor = factor;
	SendBlendField(D3DRS_SRCBLEND, r.SrcBlend, &c.SrcBlend, force);
	SendBlendField(D3DRS_DESTBLEND, r.DestBlend, &c.DestBlend, force);
	SendBlendField(D3DRS_BLENDOP, r.BlendOp, &c.BlendOp, force);
	SendRenderState(D3DRS_SEPARATEALPHABLENDENABLE, r.SeparateAlphaBlendEnable, &c.SeparateAlphaBlendEnable,
	                compare);
	SendBlendField(D3DRS_SRCBLENDALPHA, r.SrcBlendAlpha, &c.SrcBlendAlpha, force);
	SendBlendField(D3DRS_DESTBLENDALPHA, r.DestBlendAlpha, &c.DestBlendAlpha, force);
	SendBlendField(D3DRS_BLENDOPALPHA, r.BlendOpAlpha, &c.BlendOpAlpha, force);
	SendFactorConstant((uint32_t)factor, force);
}

// The operations of one fixed-function stage, each unless it keeps the
// device's value.
void SendStageOperations(int stage, const D3D9StageBlendEntry &e, bool compare)
{
	D3D9StageBlendEntry &c = D3D9State.Blend.Stages[stage];
	// Brought to 0 or 1 before it is compared with the mirror. It is sent only on devices with a
	// temporary register, and -1 in the record keeps the device's choice.
	int32_t toTemp = e.ResultToTemp != 0;
	if (D3D9Device.StageTempRegister && e.ResultToTemp != -1 && !(compare && c.ResultToTemp == toTemp))
	{
		D3D9_Dev_SetTextureStageState(stage, D3DTSS_RESULTARG, toTemp ? D3DTA_TEMP : D3DTA_CURRENT);
		c.ResultToTemp = toTemp;
	}
	SendStageState16(stage, D3DTSS_ALPHAOP, e.AlphaOp, &c.AlphaOp, compare);
	SendStageState16(stage, D3DTSS_ALPHAARG1, e.AlphaArg1, &c.AlphaArg1, compare);
	SendStageState16(stage, D3DTSS_ALPHAARG2, e.AlphaArg2, &c.AlphaArg2, compare);
	SendStageState16(stage, D3DTSS_COLOROP, e.ColorOp, &c.ColorOp, compare);
	SendStageState16(stage, D3DTSS_COLORARG1, e.ColorArg1, &c.ColorArg1, compare);
	SendStageState16(stage, D3DTSS_COLORARG2, e.ColorArg2, &c.ColorArg2, compare);
}

void DisableStage(int stage)
{
	// The arguments are set to diffuse instead of KEEP so that they really are sent, and the
	// device and the mirror both end in a known state.
	D3D9StageBlendEntry off = DisabledStage();
	off.AlphaArg1 = off.AlphaArg2 = off.ColorArg1 = off.ColorArg2 = DIF;
	SendStageOperations(stage, off, false);
}

void RemovePixelShader(void)
{
	// A bound pixel shader overrides the fixed-function stages, so it has to go before their
	// operations can take effect. Changed is raised only if one was bound.
	if (D3D9State.PixelShader != NULL)
	{
		D3D9_State_SetPixelShader(NULL, 0);
		D3D9State.Changed = 1;
	}
}

void ApplyForced(const D3D9StageBlendRecord &r, bool shaderForm, IDirect3DPixelShader9 *shader, bool setShader,
                 bool texturesOnly)
{
	// Goes through the full stage array, so textures and operations left on stages beyond the
	// record are cleared too. Coordinate sets are sent only below the usable count, and the shader
	// is set once, at stage 0.
	int usable = D3D9_State_GetStageCount();
	for (int stage = 0; stage < ZQ_D3D9_STAGE_COUNT; stage++)
	{
		D3D9StageBlendEntry &cache = D3D9State.Blend.Stages[stage];
		if (stage < r.StageCount)
		{
			BindStageTexture(stage, (IDirect3DBaseTexture9 *)r.Stages[stage].Texture, false);
			if (!shaderForm && r.Stages[stage].TexCoordIndex != -1 && stage < usable)
				SendStageState(stage, D3DTSS_TEXCOORDINDEX, r.Stages[stage].TexCoordIndex, &cache.TexCoordIndex,
				               false);
		}
		else
		{
			BindStageTexture(stage, NULL, false);
			if (!shaderForm && stage < usable)
				SendStageState(stage, D3DTSS_TEXCOORDINDEX, 0, &cache.TexCoordIndex, false);
		}
		if (texturesOnly)
			continue;
		if (shaderForm)
		{
			if (stage == 0 && setShader)
				D3D9_State_SetPixelShader(shader, 1);
			continue;
		}
		RemovePixelShader();
		if (stage < r.StageCount && stage < usable)
			SendStageOperations(stage, r.Stages[stage], false);
		else
			DisableStage(stage);
	}
}

void ApplyCompared(const D3D9StageBlendRecord &r, bool shaderForm, IDirect3DPixelShader9 *shader, bool setShader,
                   bool texturesOnly)
{
	int usable = D3D9_State_GetStageCount();
	int stage = 0;
	for (; stage < r.StageCount; stage++)
	{
		// Stages 0 and 1 are always handled. In fixed-function form later ones follow until the
		// stage before is disabled: with stages 0 and 1 active, the disabled entry at 2 is still
		// sent and 3 is not. Shadow maps sit past such a gap, so their use keeps the loop going to
		// the record's end.
		bool handled = stage < 2 || ShadowMapsInUse() || texturesOnly ||
		               (!shaderForm && (stage == 0 || r.Stages[stage - 1].AlphaOp != D3DTOP_DISABLE));
		if (!handled)
			break;
		const D3D9StageBlendEntry &e = r.Stages[stage];
		D3D9StageBlendEntry &cache = D3D9State.Blend.Stages[stage];
		BindStageTexture(stage, (IDirect3DBaseTexture9 *)e.Texture, true);
		if (!shaderForm && e.TexCoordIndex != -1 && stage < usable)
			SendStageState(stage, D3DTSS_TEXCOORDINDEX, e.TexCoordIndex, &cache.TexCoordIndex, true);
		if (texturesOnly)
			continue;
		if (shaderForm)
		{
			if (stage == 0 && setShader && D3D9State.PixelShader != shader)
				D3D9_State_SetPixelShader(shader, 1);
			continue;
		}
		RemovePixelShader();
		if (stage < usable)
			SendStageOperations(stage, e, true);
	}
	// Starts where the first loop stopped, also after its early break, and unbinds just the stages
	// whose mirror still holds a texture.
	for (; stage < ZQ_D3D9_STAGE_COUNT; stage++)
		if (D3D9State.Blend.Stages[stage].Texture != NULL)
			BindStageTexture(stage, NULL, false);
}

void Apply(const D3D9StageBlendRecord &r, bool shaderForm, IDirect3DPixelShader9 *shader, bool setShader,
           bool texturesOnly)
{
	// Read once, so the head and the stages of one application follow the same policy.
	bool force = Forcing();
	if (!texturesOnly)
		SendHead(r, shaderForm, force);
	if (force)
		ApplyForced(r, shaderForm, shader, setShader, texturesOnly);
	else
		ApplyCompared(r, shaderForm, shader, setShader, texturesOnly);
	D3D9State.Blend.StageCount = r.StageCount;
}

// ---------------------------------------------------------------------------
// The full build

struct BuildResult
{
	// With ShaderForm set, Shader replaces the stage operations, and the record's stages count
	// only for their textures.
	D3D9StageBlendRecord Record;
	IDirect3DPixelShader9 *Shader;
	bool ShaderForm;
};

int EffectiveMode(void)
{
	const D3D9DrawSettingCache &c = D3D9DrawCache;
	int mode = c.BlendMode;
	if (mode < 0 || mode >= ZQ_BLEND_MODE_COUNT)
		mode = 0;
	// Mode 0 starts as no blending, or as mode 14 when the target has alpha. It turns into mode 1
	// when the draw texture's alpha is to be blended, a border wipe is on, or another blend graph
	// comes with an alpha switch. That test comes second so that it wins over mode 14.
	if (mode == 0)
	{
		if (GraphicsSystem.Draw.TargetHasAlpha)
			mode = ModeFilterBase;
		bool anySwitch = c.TextureAlphaTest || c.TextureAlphaBlend;
		if (c.Texture != NULL &&
		    ((c.BlendTexture != NULL && (c.BlendGraphType == 0 || c.BlendGraphType == 2) && anySwitch) ||
		     (c.BlendTexture != NULL && c.BlendGraphType == 1) || (c.BlendTexture == NULL && c.TextureAlphaBlend)))
			mode = 1;
	}
	else if (mode == ModeSubtract && D3D9Device.NativeSubtract)
		mode = ModeNativeSubtract;
	return mode;
}

int UserFactor(int code)
{
	// Code 6 gives 9, the target colour. A code outside 0 to 10 gives -1, which keeps the device's
	// value.
	return code >= 0 && code < 11 ? UserFactors[code] : -1;
}

// The frame-buffer blend of the mode; its alpha-blend field.
int FillBlend(D3D9StageBlendRecord *r, int mode)
{
	// The row is read for the user mode as well, since its separate-alpha switch is used in both
	// branches. Where that switch is 0, Direct3D applies the colour factors to alpha too.
	const BlendModeRow &row = BlendModes[mode];
	if (mode == ModeUser)
	{
		const int32_t *u = D3D9DrawCache.UserBlend;
		r->SrcBlend = UserFactor(u[1]);
		r->DestBlend = UserFactor(u[2]);
		r->BlendOp = UserFactor(u[3]);
		r->SrcBlendAlpha = UserFactor(u[4]);
		r->DestBlendAlpha = UserFactor(u[5]);
		r->BlendOpAlpha = UserFactor(u[6]);
		r->AlphaBlendEnable = u[0] != 0;
	}
	else
	{
		r->SrcBlend = row.Src;
		r->DestBlend = row.Dest;
		r->BlendOp = row.Op;
		r->SrcBlendAlpha = row.SrcAlpha;
		r->DestBlendAlpha = row.DestAlpha;
		r->BlendOpAlpha = row.OpAlpha;
		r->AlphaBlendEnable = row.AlphaBlend;
	}
	r->SeparateAlphaBlendEnable = row.SeparateAlpha;
	return r->AlphaBlendEnable;
}

void AlphaTestOff(D3D9StageBlendRecord *r)
{
	// The reference and function are copied from the mirror because they have no effect while the
	// test is off; equal values then cost no device calls.
	r->AlphaTestEnable = 0;
	r->AlphaRef = D3D9State.Blend.AlphaRef;
	r->AlphaFunc = D3D9State.Blend.AlphaFunc;
}

void AlphaTestOn(D3D9StageBlendRecord *r, int reference, int func)
{
	r->AlphaTestEnable = 1;
	r->AlphaRef = reference;
	r->AlphaFunc = func;
}

// Copies the head of a built record over a table record's stages.
void TakeStages(D3D9StageBlendRecord *r, int kind, int arrangement, int t)
{
	// Only the stages and their count are replaced; blend, alpha test and factor already set in r
	// survive. The table's texture fields are NULL, so textures and changes to the operations have
	// to be written after this call.
	const D3D9DrawSettingCache &c = D3D9DrawCache;
	D3D9StageBlendRecord table;
	BuildTableRecord(&table, kind, arrangement, c.ColorModulation != 0, c.AlphaBlending != 0, t);
	r->StageCount = table.StageCount;
	memcpy(r->Stages, table.Stages, sizeof(r->Stages));
}

// The border wipe's alpha mapping: stage 0's operation, stage 1's scale
// and the factor alpha, for position p and range r (r > 1).
void BorderWipeMapping(int p, int range, int *stage0Op, int *stage1Op, int *factorAlpha)
{
	// Wide borders use the blend graph's alpha unscaled. Position 0 gives add 255, which saturates
	// to fully visible; 127 gives add 1, 128 gives subtract 1, and 255 gives subtract 255, fully
	// hidden.
	if (range > 128)
	{
		*stage1Op = D3DTOP_MODULATE;
		int g = 512 * p / 255;
		int e = 512 - g;
		if (e < 256)
		{
			*stage0Op = D3DTOP_SUBTRACT;
			*factorAlpha = 255 - e * 255 / 256;
		}
		else
		{
			*stage0Op = D3DTOP_ADD;
			*factorAlpha = (e - 256) * 255 / 256;
		}
		return;
	}
	// Narrower borders steepen the ramp by 2 or 4. The numerator is the multiplier times 255 and
	// the divisor the multiplier less 256, so the subtract branch runs from 1 to exactly 255. For
	// range 128, position 0 gives add 128, 85 gives e = 256 and add 0, and 255 gives subtract 255.
	// Changing one constant means changing the others with it.
	int multiplier = range > 64 ? 768 : 1280;
	int numerator = range > 64 ? 195840 : 326400;
	int divisor = range > 64 ? 512 : 1024;
	int scale = range > 64 ? 128 : 64;
	*stage1Op = range > 64 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE4X;
	int e = multiplier * p / 255;
	if (e < 257)
	{
		*stage0Op = D3DTOP_ADD;
		*factorAlpha = (256 - e) * scale / 256;
	}
	else
	{
		*stage0Op = D3DTOP_SUBTRACT;
		*factorAlpha = 255 - (numerator - 255 * e) / divisor;
	}
}

void BuildTextured(BuildResult *out, int mode, int kind, bool shaderAllowed)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	D3D9StageBlendRecord *r = &out->Record;
	const BlendModeRow &row = BlendModes[mode];
	// 1 blends with the texture's alpha, 2 reads it, 0 ignores it. With both switches off, the
	// depth buffer on and no blend graph, it is still read.
	int t = c.TextureAlphaBlend ? 1 : c.TextureAlphaTest ? 2 : (D3D9State.ZEnable == 1 ? (c.BlendTexture ? 0 : 2) : 0);
	// The batch uses this number to find its vertex stride, so it has to match the layout of the
	// vertices being appended: 1 for one texture, 2 with a blend graph as well.
	D3D9Batch.SubKind = c.BlendTexture ? 2 : 1;
	if (c.BlendTexture == NULL)
	{
		if (shaderAllowed)
		{
			out->ShaderForm = true;
			// The table's index with blend digit and channel at 0. Kind 2, texture colour used,
			// texture alpha ignored: ((2 x 2 + 0) x 2 + 1) x 2 = 18.
			int index = ((kind * 2 + (c.StageSwitch2 ? 1 : 0)) * 2 + (t == 0 ? 1 : 0)) * 2;
			out->Shader = D3D9BaseShaderObjects.Textured[index];
			r->StageCount = 1;
		}
		else
		{
			TakeStages(r, kind, 0, t);
			// Drops the texture's colour but keeps its alpha: the factor is white in this
			// arrangement, so it stands in for the texel, complemented where the texel was.
			if (c.StageSwitch2)
			{
				int16_t &arg = r->Stages[0].ColorArg1;
				if (arg == TEX)
					arg = TFAC;
				else if (arg == (TEX | INV))
					arg = TFAC | INV;
			}
		}
		// The switch discards alpha 0 to 16. Otherwise a blending mode whose row allows it
		// discards only alpha 0, where the texel is fully transparent.
		if (c.TextureAlphaTest)
			AlphaTestOn(r, 16, D3DCMP_GREATER);
		else if (r->AlphaBlendEnable == 1 && row.AlphaTest == 1)
			AlphaTestOn(r, 0, D3DCMP_GREATER);
		else
			AlphaTestOff(r);
		r->Stages[0].Texture = c.Texture;
		return;
	}
	if (c.BlendGraphType == 0)
	{
		if (c.TextureAlphaTest || r->AlphaBlendEnable || c.TextureAlphaBlend)
			AlphaTestOn(r, 0, D3DCMP_GREATER);
		else
			AlphaTestOff(r);
		// The parameter fills the top byte: 128 gives 0x80FFFFFF, an even mix. White below it is
		// what a kind 1 stage fades to.
		r->TextureFactor = (int32_t)(((uint32_t)c.BlendGraphParams[0] << 24) | 0xFFFFFF);
		TakeStages(r, kind, 1, t);
		// The diffuse colour enters at stage 0 and the next two stages hand it on, so it is not
		// multiplied in again. Their alpha operations are untouched and the fade still works on
		// alpha.
		if (c.StageSwitch2)
		{
			r->Stages[0].ColorOp = D3DTOP_SELECTARG1;
			r->Stages[0].ColorArg1 = DIF;
			r->Stages[0].ColorArg2 = KEEP;
			for (int s = 1; s < 3 && s < r->StageCount; s++)
			{
				r->Stages[s].ColorOp = D3DTOP_SELECTARG1;
				r->Stages[s].ColorArg1 = CUR;
				r->Stages[s].ColorArg2 = KEEP;
			}
		}
		r->Stages[0].Texture = c.BlendTexture;
		r->Stages[1].Texture = c.Texture;
		r->Stages[2].Texture = NULL;
		return;
	}
	if (c.BlendGraphType == 1)
	{
		int p = c.BlendGraphParams[0], range = c.BlendGraphParams[1];
		// At 255 the wipe is complete. The hard-edge test would still pass texels of alpha 255, so
		// the batch is held back instead.
		D3D9Batch.Suppress = p == 255;
		TakeStages(r, kind, 2, t);
		int drawStage = c.TextureAlphaBlend ? 2 : 1;
		if (range <= 1)
		{
			// Hard edge: the alpha test alone decides. At position 100, alpha 100 and above is
			// drawn. Position 0 would let everything through, so a draw texture whose alpha counts
			// gets reference 1 to lose its transparent texels.
			AlphaTestOn(r, (p == 0 && (c.TextureAlphaTest || c.TextureAlphaBlend)) ? 1 : p, D3DCMP_GREATEREQUAL);
			r->AlphaBlendEnable = 0;
			// Factor alpha 0 makes the add in stage 0 pass the blend graph's alpha on unchanged,
			// ready for comparison with the position.
			r->TextureFactor = 0x00FFFFFF;
		}
		else
		{
			AlphaTestOff(r);
			// A soft edge shows as partial alpha, so blending is switched on whatever the mode's
			// row says.
			r->AlphaBlendEnable = 1;
			int stage0Op, stage1Op, factorAlpha;
			BorderWipeMapping(p, range, &stage0Op, &stage1Op, &factorAlpha);
			r->Stages[0].AlphaOp = (int16_t)stage0Op;
			r->Stages[1].AlphaOp = (int16_t)stage1Op;
			r->TextureFactor = (int32_t)(((uint32_t)factorAlpha << 24) | 0xFFFFFF);
		}
		// Takes the texture out of the colour: an unmodulated stage passes the current colour,
		// which is the diffuse one from stage 0, and a multiplying stage selects its second
		// argument.
		if (c.StageSwitch2)
		{
			D3D9StageBlendEntry &e = r->Stages[drawStage];
			if (e.ColorOp == D3DTOP_SELECTARG1 && e.ColorArg1 == TEX)
				e.ColorArg1 = CUR;
			else if (e.ColorOp == D3DTOP_SELECTARG1 && e.ColorArg1 == (TEX | INV))
				e.ColorArg1 = CUR | INV;
			else if (e.ColorArg1 == TEX && (e.ColorOp == D3DTOP_MODULATE || e.ColorOp == D3DTOP_MODULATE2X ||
			                                e.ColorOp == D3DTOP_MODULATE4X))
				e.ColorOp = D3DTOP_SELECTARG2;
		}
		r->Stages[0].Texture = c.BlendTexture;
		// Cleared before the draw texture is stored, since drawStage may be 1 itself.
		r->Stages[1].Texture = NULL;
		r->Stages[drawStage].Texture = c.Texture;
		return;
	}
	if (r->AlphaBlendEnable)
		AlphaTestOn(r, 0, D3DCMP_GREATER);
	else
		AlphaTestOff(r);
	TakeStages(r, kind, 3, t);
	if (c.StageSwitch2)
		r->Stages[0].ColorArg1 = DIF;
	// The reverse of the cross-fade: here the draw texture is on stage 0 and the blend graph on
	// stage 1.
	r->Stages[0].Texture = c.Texture;
	r->Stages[1].Texture = c.BlendTexture;
	r->Stages[2].Texture = NULL;
}

void BuildFromSettings(BuildResult *out, bool shaderSwitch)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	D3D9StageBlendRecord *r = &out->Record;
	ClearRecord(r);
	// Every build decides afresh whether the batch is drawn: only a border
	// wipe at its end position suppresses it.
	D3D9Batch.Suppress = 0;
	c.RebuildStages = 0;
	c.TexturesChanged = 0;
	c.Changed = 1;

	int mode = EffectiveMode();
	int kind = BlendModes[mode].Kind;
	// Has to run before BuildTextured, which reads the alpha-blend field to choose the alpha test
	// and overrides it for a border wipe.
	FillBlend(r, mode);
	r->TextureFactor = -1;
	// Arrangements with a blend graph are built from fixed-function stages even when shaders are
	// usable.
	bool shaderAllowed = GraphicsSystem.ShadersUsable && shaderSwitch && c.BlendTexture == NULL;
	out->ShaderForm = false;
	out->Shader = NULL;

	if (c.Texture != NULL)
		BuildTextured(out, mode, kind, shaderAllowed);
	else
	{
		D3D9Batch.SubKind = 0;
		D3D9Batch.Suppress = 0;
		AlphaTestOff(r);
		if (shaderAllowed)
		{
			out->ShaderForm = true;
			out->Shader = D3D9BaseShaderObjects.Untextured[kind * 2];
			r->StageCount = 0;
		}
		else
		{
			// Built in a record of its own because BuildUntextured clears what it is given, and
			// the blend fields in r must stay.
			D3D9StageBlendRecord stages;
			BuildUntextured(&stages, mode, kind, Times4(kind) ? WhiteTexture() : NULL);
			r->StageCount = stages.StageCount;
			memcpy(r->Stages, stages.Stages, sizeof(r->Stages));
		}
	}

	// Compares the draw's own stage count, before the closing stage and shadow maps raise it.
	// Force is raised around the two calls so the settings go out again, then put back as it was.
	if (r->StageCount != D3D9State.LastBlendStageCount)
	{
		D3D9State.LastBlendStageCount = r->StageCount;
		int32_t saved = D3D9State.Force;
		D3D9State.Force = 1;
		D3D9_State_SetDrawMode(D3D9State.DrawMode);
		D3D9_State_SetMaxAnisotropy(D3D9State.Samplers[0].Values[ZQ_D3D9_SAMPLER_ANISOTROPY], -1);
		D3D9State.Force = saved;
	}
	// A disabled stage closes the chain: a plain textured draw with one stage gets count 2, and
	// ApplyCompared then switches off whatever stage 1 did before.
	if (r->StageCount < ZQ_D3D9_STAGE_COUNT)
		r->Stages[r->StageCount++] = DisabledStage();
	// An alpha test set by the caller replaces the one chosen during the build; -1 means none is
	// set.
	if (c.AlphaTestMode != -1)
		AlphaTestOn(r, c.AlphaTestParam, c.AlphaTestMode);
	if (ShadowMapsInUse())
		for (int slot = 0; slot < 3; slot++)
		{
			int stage = ShadowStage + slot;
			ShadowMapRecord *map = ShadowMap_RecordFromHandle(GraphicsSystem.Draw.ShadowMapSlots[slot], 0);
			r->Stages[stage].Texture = ShadowMapTexture(map);
			if (map == NULL)
				continue;
			D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, stage);
			D3D9_State_SetSamplerFilter(stage, ZQ_D3D9_FILTER_MAG, D3DTEXF_LINEAR);
			D3D9_State_SetSamplerFilter(stage, ZQ_D3D9_FILTER_MIN, D3DTEXF_LINEAR);
			D3D9_State_SetSamplerFilter(stage, ZQ_D3D9_FILTER_MIP, D3DTEXF_LINEAR);
			// Raised so the application loops reach the shadow stage: a map in slot 1 makes the
			// count 10, and the unused entries between stay disabled.
			if (r->StageCount < stage + 1)
				r->StageCount = stage + 1;
		}
	// Comes last to override the mode's alpha factors: source alpha times zero plus target alpha
	// times one leaves the target's alpha unchanged under blending.
	if (c.StageSwitch1)
	{
		r->SeparateAlphaBlendEnable = 1;
		r->SrcBlendAlpha = D3DBLEND_ZERO;
		r->DestBlendAlpha = D3DBLEND_ONE;
		r->BlendOpAlpha = D3DBLENDOP_ADD;
	}
}

} // namespace

void D3D9_StageBlend_BuildTableRecord(D3D9StageBlendRecord *record, int kind, int arrangement, int modulation,
                                      int blending, int t)
{
	BuildTableRecord(record, kind, arrangement, modulation, blending, t);
}

int D3D9_BuildAndApplyStageBlend(const D3D9StageBlendRecord *record, int texturesOnly, int handles, int shaders)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	D3D9DrawSettingCache &c = D3D9DrawCache;
	bool shaderAllowed = GraphicsSystem.ShadersUsable && shaders && c.BlendTexture == NULL;
	if (record != NULL)
	{
		// Worked on as a copy, because handles are replaced by texture pointers and the caller's
		// record must keep its handles. A count outside the array is taken as the full array.
		D3D9StageBlendRecord taken = *record;
		if (taken.StageCount < 0 || taken.StageCount > ZQ_D3D9_STAGE_COUNT)
			taken.StageCount = ZQ_D3D9_STAGE_COUNT;
		if (handles)
			for (int i = 0; i < taken.StageCount; i++)
				taken.Stages[i].Texture = TextureOfHandle(taken.Stages[i].Texture);
		// A caller's record brings no shader: the pixel shader it runs with
		// is the caller's own.
		Apply(taken, shaderAllowed, NULL, false, texturesOnly != 0);
		return 0;
	}
	// Three ways out: nothing changed returns -1 without touching the device, changed textures
	// alone are rebound under the existing operations, and everything else gets a full build.
	if (!Forcing() && !c.RebuildStages)
	{
		if (!c.TexturesChanged)
			return -1;
		IDirect3DBaseTexture9 *textures[3];
		ArrangementTextures(textures);
		for (int stage = 0; stage < 3; stage++)
			BindStageTexture(stage, textures[stage], true);
		c.TexturesChanged = 0;
		c.Changed = 1;
		return 0;
	}
	BuildResult built;
	BuildFromSettings(&built, shaders != 0);
	Apply(built.Record, built.ShaderForm, built.Shader, true, false);
	return 0;
}

void D3D9_StageBlend_BuildUserShaderRecord(D3D9StageBlendRecord *record)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	ClearRecord(record);
	if (draw.AlphaTestMode == -1)
		AlphaTestOn(record, 0, D3DCMP_GREATER);
	else
		AlphaTestOn(record, draw.AlphaTestRef, draw.AlphaTestMode);
	// Takes the mode from the draw settings as it stands, so mode 0 is not promoted to 1 or 14
	// here as it is in EffectiveMode.
	int mode = draw.BlendMode >= 0 && draw.BlendMode < ZQ_BLEND_MODE_COUNT ? draw.BlendMode : 0;
	if (mode == ModeSubtract && D3D9Device.NativeSubtract)
		mode = ModeNativeSubtract;
	FillBlend(record, mode);
	int highest = -1;
	for (int stage = 0; stage < ZQ_D3D9_STAGE_COUNT; stage++)
	{
		D3D9StageBlendEntry &e = record->Stages[stage];
		// Holds a handle, not a texture pointer, so the record has to be applied with handles set.
		e.Texture = (void *)(intptr_t)draw.ShaderTextures[stage];
		e.TexCoordIndex = stage;
		if (draw.ShaderTextures[stage] != 0)
		{
			highest = stage;
			e.ColorOp = e.AlphaOp = D3DTOP_SELECTARG1;
			e.ColorArg1 = e.AlphaArg1 = TEX;
		}
	}
	// Textures on stages 0 and 3 give 4, with 1 and 2 counted but disabled; no textures at all
	// gives 0.
	record->StageCount = highest + 1;
}
