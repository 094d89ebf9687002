// ZqModelD3D9Material.cpp
// Materials and texture stages of model meshes on Direct3D 9: the material,
// culling, blend factors, specular and lighting of a mesh with the features
// it adds to the four model shader index numbers, and its texture stages on
// the shader path and the fixed-function path; the same for the toon
// outline pass. Stage and blend settings go through one stage-blend record
// that the mesh draw owns.

#include "ZqModelD3D9.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Device.h"
#include "ZqGraphicsD3D9Texture.h"

#include <math.h>
#include <string.h>

namespace
{

// Diffuse alpha at or below this value counts as fully transparent: ZM1_D3D9_SetupMeshMaterial
// then returns 0 before it has changed any state.
const float Invisible = 1e-7f;

// The (minification, magnification, mip) filters of a texture filter mode.
const int Filters[3][3] = {
	{ D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE },
	{ D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE },
	{ D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR },
};

ModelBaseMaterial *BaseOf(const ModelMaterial *material)
{
	return material->BaseMaterial;
}

int DrawBlendMode(const ModelMesh *mesh)
{
	// The mesh value overrides the material's when it is 0 or more. Mode 0 is a real mode
	// (blending off), so the test is for a negative value and not for zero.
	return mesh->DrawBlendMode >= 0 ? mesh->DrawBlendMode : mesh->Material->DrawBlendMode;
}

int DrawBlendParam(const ModelMesh *mesh)
{
	// Same override rule as the mode. The parameter ends up, multiplied by the opacity, as the
	// alpha of the texture factor.
	return mesh->DrawBlendParam >= 0 ? mesh->DrawBlendParam : mesh->Material->DrawBlendParam;
}

void MarkMaterialChanged(void)
{
	// Both flags are raised together, ahead of D3D9_State_SetMaterial in the mesh pass and in the
	// outline pass.
	GraphicsSystem.MaterialChanged = 1;
	D3D9State.Changed = 1;
}

int ShadersUsable(void)
{
	return GraphicsSystem.ShadersUsable != 0;
}

// Fills the part of the record that the mesh pass and the outline pass share. The blend factors
// are not touched here; both callers set them next with ZM1_D3D9_SetBlendFactors.
void FillHead(D3D9StageBlendRecord *record, const ModelMesh *mesh)
{
	const ModelMaterial *material = mesh->Material;
	record->AlphaTestEnable = material->AlphaTest;
	record->AlphaRef = material->AlphaRef;
	record->AlphaFunc = material->AlphaFunc;
	record->TextureFactor = ZM1_D3D9_TextureFactor(DrawBlendParam(mesh), mesh->EffectiveMaterial.Opacity);
}

void *HandleEntry(int32_t graph)
{
	// The record's Texture field is pointer-sized but holds the graph handle as a number, so it
	// must not be dereferenced. A negative handle (no graph) becomes a null entry.
	return (void *)(intptr_t)(graph < 0 ? 0 : graph);
}

// A stage of the record: texture handle, coordinates, then the colour and
// alpha operation with their arguments; an operation of -1 leaves the
// stage's operations unset.
void SetStage(D3D9StageBlendRecord *record, int stage, int32_t graph, int coords, int colorOp, int color1,
              int color2, int alphaOp, int alpha1, int alpha2)
{
	D3D9StageBlendEntry &e = record->Stages[stage];
	e.Texture = HandleEntry(graph);
	e.TexCoordIndex = coords;
	e.ResultToTemp = 0;
	e.ColorOp = (int16_t)colorOp;
	// With an operation of -1 the arguments passed in are ignored and stored as -1 too, which is
	// why callers can hand over zeros for them.
	e.ColorArg1 = (int16_t)(colorOp < 0 ? -1 : color1);
	e.ColorArg2 = (int16_t)(colorOp < 0 ? -1 : color2);
	e.AlphaOp = (int16_t)alphaOp;
	e.AlphaArg1 = (int16_t)(alphaOp < 0 ? -1 : alpha1);
	e.AlphaArg2 = (int16_t)(alphaOp < 0 ? -1 : alpha2);
}

void Sampler(int sampler, const ModelTexture *texture)
{
	// A filter mode outside 0 to 2 falls back to 1, bilinear without mipmaps. This keeps the index
	// inside Filters: a mode of 7 or of -1 both give row 1.
	int mode = texture->FilterMode < 0 || texture->FilterMode > 2 ? 1 : texture->FilterMode;
	D3D9_State_SetTextureAddressUVW(texture->AddressU, texture->AddressV, D3DTADDRESS_CLAMP, sampler);
	D3D9_State_SetSamplerFilter(sampler, ZQ_D3D9_FILTER_MIN, Filters[mode][0]);
	D3D9_State_SetSamplerFilter(sampler, ZQ_D3D9_FILTER_MAG, Filters[mode][1]);
	D3D9_State_SetSamplerFilter(sampler, ZQ_D3D9_FILTER_MIP, Filters[mode][2]);
}

// Clamps all three coordinates and sets linear filtering, but leaves the mip filter as it was.
// Used for the shadow map samplers and for the lookup volume on sampler 6.
void ClampedLinear(int sampler)
{
	D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
	D3D9_State_SetSamplerFilter(sampler, ZQ_D3D9_FILTER_MIN, D3DTEXF_LINEAR);
	D3D9_State_SetSamplerFilter(sampler, ZQ_D3D9_FILTER_MAG, D3DTEXF_LINEAR);
}

// Sets the addressing and leaves the filters alone, unlike ClampedLinear. The fixed-function path
// uses it for sphere and gradation maps.
void Clamped(int sampler)
{
	D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
}

const ModelTexture *TextureAt(const ModelMesh *mesh, int index)
{
	ModelRecord *model = mesh->Frame->Model;
	// A null result means that the index names no texture of this model, and callers use it as
	// that test. Material indices may be negative, so this check has to come before any access to
	// Textures.
	if (index < 0 || model->Base == NULL || index >= model->Base->TextureCount)
		return NULL;
	return &model->Textures[index];
}

int32_t White(void)
{
	return ZM1_GetNoTextureGraph(0);
}

// A gradation or sphere map: its graph, or for a negative index the
// default toon graph of the selector (fallback when there is none).
int32_t GradationGraph(const ModelMesh *mesh, int index, int32_t fallback, int sphereBlend)
{
	if (index < 0)
	{
		// The negative index itself is passed on as the selector, so different negative values can
		// ask for different default graphs.
		int32_t graph = ZM1_GetDefaultToonGraph(index);
		return graph >= 0 ? graph : fallback;
	}
	return ZM1_D3D9_TextureGraph(mesh->Frame->Model, index, sphereBlend != 0, sphereBlend);
}

void EnsureDefaultGraphs(void)
{
	// Must run before White() or ZM1_D3D9_TextureGraph is asked for a default graph. Both hand
	// back what ZM1_GetNoTextureGraph gives, and a negative handle would leave the stage with no
	// texture.
	if (ZM1_GetNoTextureGraph(0) < 0 || ZM1_GetNoTextureGraph(1) < 0)
	{
		ZM1_CreateNoTextureGraphs();
		D3D9_EnsureSceneBegun();
	}
}

void WriteVsConstants(int first, const float *values, int count)
{
	// first and count are in registers of four floats, so a count of 2 reads eight values.
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 2, first, values, count, 1);
}

void WritePsConstants(int first, const float *values, int count)
{
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 2, first, values, count, 1);
}

// The factor stage and the closing stage of the fixed-function path from
// stage on; the stage count follows.
void CloseFixedStages(D3D9StageBlendRecord *record, int stage, int mode)
{
	// A factor of -1 is 0xFFFFFFFF, white with full alpha. Multiplying by it changes nothing, so
	// the factor stage is left out and a texture stage is saved.
	if (record->TextureFactor != -1)
	{
		// Mode 11 multiplies the target by the source colour, so source alpha has no say in it.
		// Fading is done by blending the colour towards the factor's white instead: at half alpha
		// black becomes mid grey, and at zero alpha the result is white, which leaves the target
		// unchanged.
		if (mode == 11)
			SetStage(record, stage, 0, 0, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_SELECTARG1,
			         D3DTA_CURRENT, D3DTA_DIFFUSE);
		else
			SetStage(record, stage, 0, 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_MODULATE,
			         D3DTA_CURRENT, D3DTA_TFACTOR);
		stage++;
	}
	// D3DTOP_DISABLE ends the fixed-function cascade here. Without it, operations left on later
	// stages by an earlier draw would still run.
	SetStage(record, stage, 0, 0, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE,
	         D3DTA_DIFFUSE);
	// The count includes the disabling stage, so that it is sent as well. One texture stage
	// without a factor stage gives 2.
	record->StageCount = stage + 1;
}

// The fixed-function path runs without a pixel shader even where shaders
// are usable, so its stage operations are always sent: with the shader
// switch on, the applier would take the pixel-shader form and send only
// the textures.
void ApplyFixedStages(const D3D9StageBlendRecord *record)
{
	D3D9_State_ApplyStageBlendInfo(record, 0, 1, 0);
}

// Fills the record for the pixel shader path, where stages carry textures but no operations. Slot
// 0 is the diffuse texture, 1 the normal map, 2 the specular map, 3 to 5 the toon gradations and
// sphere map, 6 the colour lookup volume, 7 the second texture, and 8 to 10 the shadow maps.
// Shader constants for the texture transform and the toon outline are written on the way.
void ShaderStages(D3D9StageBlendRecord *record, ModelMesh *mesh, bool scale)
{
	const ModelMaterial *material = mesh->Material;
	const ModelBaseMaterial *baseMaterial = BaseOf(material);
	const ModelFrame *frame = mesh->Frame;
	int type = baseMaterial->ShadingType;
	bool toon = type == 1 || type == 2;
	const ModelTexture *first = TextureAt(mesh, material->DiffuseTexture);

	// Identity as two registers, one for u and one for v. It is uploaded even when no transform is
	// in use, because the registers would otherwise keep the previous mesh's values.
	float transform[8] = { 1, 0, 0, 0, 0, 1, 0, 0 };
	if (frame->TextureTransformUse || scale)
	{
		// The copy keeps the frame's own matrix unchanged. If the frame does not use its
		// transform, the matrix contents are ignored and scaling starts from identity.
		FloatMatrix m = frame->TextureTransform;
		if (!frame->TextureTransformUse)
			Math_LoadIdentityMatrix(&m);
		if (scale && first != NULL)
		{
			m.m[0][0] *= first->ScaleU;
			m.m[1][1] *= first->ScaleV;
		}
		// Columns 0 and 1 of the matrix become the two registers. With an identity matrix, ScaleU
		// 2 and ScaleV 1 this gives 2,0,0,0 and 0,1,0,0.
		for (int row = 0; row < 4; row++)
		{
			transform[row] = m.m[row][0];
			transform[4 + row] = m.m[row][1];
		}
	}
	WriteVsConstants(88, transform, 2);

	// The record is reused from draw to draw, so each slot is cleared first; a texture left from
	// an earlier mesh would otherwise be bound again. Slots 0 to 5 take their own number as
	// coordinate index, the rest take 0.
	for (int stage = 0; stage < 12; stage++)
		SetStage(record, stage, 0, stage <= 5 ? stage : 0, -1, 0, 0, -1, 0, 0);
	// Slots 0 to 10 are sent; slot 11 is cleared but lies outside the count.
	record->StageCount = 11;

	if (material->TextureCount > 0 && first != NULL)
	{
		record->Stages[0].Texture = HandleEntry(ZM1_D3D9_TextureGraph(frame->Model, material->DiffuseTexture, 0, 0));
		Sampler(0, first);
	}
	else
		record->Stages[0].Texture = HandleEntry(White());
	if (baseMaterial->NormalMap)
	{
		// ZM1_D3D9_TextureGraph checks the index itself and gives -1 when it is out of range,
		// which becomes a null entry. The sampler needs its own check because it reads the texture
		// record.
		record->Stages[1].Texture =
			HandleEntry(ZM1_D3D9_TextureGraph(frame->Model, baseMaterial->NormalMapTexture, 0, 0));
		if (const ModelTexture *t = TextureAt(mesh, baseMaterial->NormalMapTexture))
			Sampler(1, t);
	}
	if (material->SpecularMap)
	{
		record->Stages[2].Texture =
			HandleEntry(ZM1_D3D9_TextureGraph(frame->Model, material->SpecularMapTexture, 0, 0));
		if (const ModelTexture *t = TextureAt(mesh, material->SpecularMapTexture))
			Sampler(2, t);
	}
	else if (toon)
		record->Stages[2].Texture = HandleEntry(White());
	if (toon)
	{
		// When a default toon graph is missing, type 2 falls back to the white graph while type 1
		// gets an empty slot.
		record->Stages[3].Texture =
			HandleEntry(GradationGraph(mesh, material->DiffuseGradTexture, type == 1 ? -1 : White(), 0));
		record->Stages[4].Texture = HandleEntry(GradationGraph(mesh, material->SpecularGradTexture, -1, 0));
		// The sign is tested first because a negative index means no sphere map here. Passed on to
		// GradationGraph it would fetch a default toon graph.
		if (material->SphereMapTexture >= 0)
			record->Stages[5].Texture = HandleEntry(
				GradationGraph(mesh, material->SphereMapTexture, -1, material->SphereMapBlend == 2 ? 2 : 1));
		// Default toon graphs have no texture record, so for a negative index the sampler state
		// stays as it is.
		for (int stage = 3; stage <= 5; stage++)
			if (const ModelTexture *t = TextureAt(mesh, stage == 3   ? material->DiffuseGradTexture
			                                            : stage == 4 ? material->SpecularGradTexture
			                                                         : material->SphereMapTexture))
				Sampler(stage, t);
	}
	if (material->TextureCount >= 2)
	{
		record->Stages[7].Texture = HandleEntry(ZM1_D3D9_TextureGraph(frame->Model, material->SecondTexture, 0, 0));
		if (const ModelTexture *t = TextureAt(mesh, material->SecondTexture))
			Sampler(7, t);
	}
	for (int slot = 0; slot < 3; slot++)
	{
		record->Stages[8 + slot].Texture = HandleEntry(GraphicsSystem.Draw.ShadowMapSlots[slot]);
		ClampedLinear(8 + slot);
	}

	if (toon)
	{
		// Sampler 6 reads the colour lookup volume, whose third coordinate needs clamping as much
		// as the other two.
		ClampedLinear(6);
		// Pixel shader register 6 takes the outline colour and register 7 the reciprocal of the
		// width in all four components, so a width of 0.5 gives 2.0 four times.
		float width = material->OutlineWidth;
		float outline[8];
		memcpy(outline, material->OutlineColor, 16);
		for (int i = 4; i < 8; i++)
			outline[i] = 1.0f / width;
		WritePsConstants(6, outline, 2);
	}
	D3D9_State_ApplyStageBlendInfo(record, 1, 1, 1);
	// The volume is a device texture and not a graph handle, so it cannot go through the record.
	// It is bound after the apply, which would otherwise put the record's empty entry on stage 6.
	if (type == 1 && record->Stages[6].Texture == NULL && D3D9ColorLookupVolume != NULL)
	{
		D3D9_Dev_SetTexture(6, D3D9ColorLookupVolume);
		// The tracked state must name the volume too. If it still showed an empty stage 6, a later
		// apply that compares against it would miss that something is bound there.
		D3D9State.Blend.Stages[6].Texture = D3D9ColorLookupVolume;
	}
	D3D9_State_ResetTexCoordIndex();
}

// Builds the operation cascade for drawing without a pixel shader: diffuse texture times vertex
// colour, then a sphere map (type 2) or a second texture (non-toon), then the toon gradation and
// specular stages, then the closing stages. stage holds the next free stage throughout.
void FixedStages(D3D9StageBlendRecord *record, ModelMesh *mesh, bool scale, int mode)
{
	const ModelMaterial *material = mesh->Material;
	const ModelBaseMaterial *baseMaterial = BaseOf(material);
	const ModelFrame *frame = mesh->Frame;
	int type = baseMaterial->ShadingType;
	const ModelTexture *first = TextureAt(mesh, material->DiffuseTexture);

	FloatMatrix m = frame->TextureTransform;
	// scale is true only when the caller found the first texture, so first can be read here
	// without a check. The transform is switched on even if the frame does not use its own, since
	// the scale depends on it.
	if (scale)
	{
		if (!frame->TextureTransformUse)
			Math_LoadIdentityMatrix(&m);
		m.m[0][0] *= first->ScaleU;
		m.m[1][1] *= first->ScaleV;
		for (int stage = 0; stage < 4; stage++)
			Draw_SetDeviceTextureTransform(1, &m, stage);
	}
	else
		for (int stage = 0; stage < 4; stage++)
			Draw_SetDeviceTextureTransform(frame->TextureTransformUse, &m, stage);

	int32_t firstGraph = material->TextureCount > 0 && first != NULL
	                         ? ZM1_D3D9_TextureGraph(frame->Model, material->DiffuseTexture, 0, 0)
	                         : White();
	SetStage(record, 0, firstGraph, 0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE,
	         D3DTA_DIFFUSE);
	if (first != NULL && material->TextureCount > 0)
		Sampler(0, first);
	int stage = 1;
	bool toon = type == 1 || type == 2;
	// Blend 1 adds the sphere map and 2 multiplies it; 3 gives no stage at all. The map uses
	// coordinate set 2, and the alpha operation passes the current alpha through so that the map
	// affects colour alone.
	if (type == 2 && material->SphereMapTexture >= 0 && material->SphereMapBlend != 3)
	{
		int blend = material->SphereMapBlend;
		int op = blend == 1 ? D3DTOP_ADD : blend == 2 ? D3DTOP_MODULATE : -1;
		SetStage(record, stage, GradationGraph(mesh, material->SphereMapTexture, -1, blend == 2 ? 2 : 1), 2, op,
		         D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
		Clamped(stage);
		stage++;
	}
	else if (!toon && material->TextureCount >= 2)
	{
		static const int Ops[4] = { D3DTOP_BLENDTEXTUREALPHA, D3DTOP_ADD, D3DTOP_MODULATE, D3DTOP_MODULATE2X };
		int blend = material->SecondBlendType;
		// Blend types outside 1 to 3 are drawn as type 0, blending by the texture's alpha. Type 3
		// gives MODULATE2X.
		int op = blend >= 1 && blend <= 3 ? Ops[blend] : Ops[0];
		SetStage(record, stage, ZM1_D3D9_TextureGraph(frame->Model, material->SecondTexture, 0, 0), 1, op,
		         D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
		if (const ModelTexture *t = TextureAt(mesh, material->SecondTexture))
			Sampler(stage, t);
		stage++;
	}
	if (toon)
	{
		// First toon stage: 1 normally, 2 when a sphere map stage was added before it. The stages
		// below are numbered from it.
		int g = stage;
		int diffuseIndex = material->DiffuseGradTexture;
		int32_t diffuseGraph = diffuseIndex == -1 ? ZM1_GetDefaultToonGraph(-1)
		                                          : GradationGraph(mesh, diffuseIndex, -1, 0);
		int blend = material->DiffuseGradBlend;
		// Blend 0 mixes by the gradation's alpha and 2 multiplies; any other value leaves the
		// stage's operations unset.
		int op = blend == 0 ? D3DTOP_BLENDTEXTUREALPHA : blend == 2 ? D3DTOP_MODULATE : -1;
		SetStage(record, g, diffuseGraph, 1, op, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
		         D3DTA_CURRENT);
		Clamped(g);
		stage = g + 1;
		int specularBlend = material->SpecularGradBlend;
		int specularIndex = material->SpecularGradTexture;
		// Without a temporary register the specular gradation can only be combined with the
		// running colour directly, in one stage. With one, the branch below first multiplies the
		// gradation by the vertex specular colour.
		if (type == 1 && !D3D9Device.StageTempRegister)
		{
			int32_t graph = specularBlend == 1 || specularIndex == -1 ? ZM1_GetDefaultToonGraph(specularIndex)
			                                                          : GradationGraph(mesh, specularIndex, -1, 0);
			int specularOp = specularBlend == 0 ? D3DTOP_BLENDTEXTUREALPHA : specularBlend == 1 ? D3DTOP_ADD : -1;
			SetStage(record, g + 1, graph, 2, specularOp, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
			         D3DTA_CURRENT, D3DTA_CURRENT);
			Clamped(g + 1);
			stage = g + 2;
		}
		else if (type == 1)
		{
			int32_t graph = specularIndex == -1 ? ZM1_GetDefaultToonGraph(-1) : GradationGraph(mesh, specularIndex, -1, 0);
			Clamped(g + 1);
			if (specularBlend == 0 || specularBlend == 1)
			{
				// Stage g writes to the temporary register, keeping the shaded colour aside while
				// stage g + 1 computes gradation times specular in the current register. Stage g +
				// 2 then joins the two, by alpha or by addition, and takes its alpha from the
				// temporary register. With g = 1 this fills stages 1 to 3, and closing starts at
				// 4.
				record->Stages[g].ResultToTemp = 1;
				SetStage(record, g + 1, graph, 2, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_SPECULAR, D3DTOP_SELECTARG1,
				         D3DTA_CURRENT, D3DTA_CURRENT);
				if (specularBlend == 0)
					SetStage(record, g + 2, 0, 0, D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TEMP,
					         D3DTOP_SELECTARG1, D3DTA_TEMP, D3DTA_CURRENT);
				else
					SetStage(record, g + 2, 0, 0, D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEMP,
					         D3DTA_CURRENT);
				stage = g + 3;
			}
			else
			{
				SetStage(record, g + 1, graph, 2, -1, 0, 0, -1, 0, 0);
				stage = g + 2;
			}
		}
		else
		{
			// Type 2 has no specular gradation, so an untextured stage adds the vertex specular
			// colour. The device's own specular addition is off for toon meshes on this path, so
			// it is added once.
			SetStage(record, g + 1, 0, -1, D3DTOP_ADD, D3DTA_SPECULAR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
			         D3DTA_CURRENT);
			stage = g + 2;
		}
	}
	CloseFixedStages(record, stage, mode);
	ApplyFixedStages(record);
}

} // namespace

// ---------------------------------------------------------------------------
// Pure pieces

void ZM1_D3D9_SetBlendFactors(D3D9StageBlendRecord *record, int mode, int premultiplied, int outline)
{
	// Premultiplied output already has its alpha in the colour. Multiplying by the source alpha
	// again would darken it, so the factor is one.
	int source = premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
	int factors[3];
	switch (mode)
	{
	case 0:
		// With blending off the factors are taken from the tracked device state, so the record
		// asks for no change to them.
		record->AlphaBlendEnable = 0;
		record->SrcBlend = D3D9State.Blend.SrcBlend;
		record->DestBlend = D3D9State.Blend.DestBlend;
		record->BlendOp = D3D9State.Blend.BlendOp;
		return;
	case 1:
	case 10:
		// Mode 10 and the outline use source alpha even when the model's output is premultiplied.
		if (mode == 10 || outline)
			source = D3DBLEND_SRCALPHA;
		factors[0] = source, factors[1] = D3DBLEND_INVSRCALPHA, factors[2] = D3DBLENDOP_ADD;
		break;
	case 2:
		factors[0] = outline ? D3DBLEND_SRCALPHA : source, factors[1] = D3DBLEND_ONE, factors[2] = D3DBLENDOP_ADD;
		break;
	case 3:
		// Returning early leaves the factors the mesh pass put into the same record, so the
		// outline pass relies on that pass having run before it.
		if (outline)
			return;
		// Reverse subtraction: the source is taken away from the target.
		factors[0] = source, factors[1] = D3DBLEND_ONE, factors[2] = D3DBLENDOP_REVSUBTRACT;
		break;
	case 4:
	case 11:
		// The target is multiplied by the source colour; the source itself contributes nothing.
		factors[0] = D3DBLEND_ZERO, factors[1] = D3DBLEND_SRCCOLOR, factors[2] = D3DBLENDOP_ADD;
		break;
	case 14:
		if (outline)
			return;
		// One and zero make the source replace the target although blending stays enabled.
		factors[0] = D3DBLEND_ONE, factors[1] = D3DBLEND_ZERO, factors[2] = D3DBLENDOP_ADD;
		break;
	default:
		// The other modes have no factors of their own: the mesh is drawn
		// blended as mode 1 (the outline keeps the mesh pass's factors).
		if (outline)
			return;
		factors[0] = source, factors[1] = D3DBLEND_INVSRCALPHA, factors[2] = D3DBLENDOP_ADD;
		break;
	}
	record->AlphaBlendEnable = 1;
	record->SrcBlend = factors[0];
	record->DestBlend = factors[1];
	record->BlendOp = factors[2];
}

int32_t ZM1_D3D9_TextureFactor(int param, float opacity)
{
	// The product is truncated and then limited to a byte. 128 at opacity 0.5 gives 64 and
	// 0x40FFFFFF; 255 at opacity 1 gives 0xFFFFFFFF, the -1 for which CloseFixedStages leaves out
	// the factor stage.
	int alpha = (int)(param * opacity);
	alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
	return (int32_t)(((uint32_t)alpha << 24) | 0x00FFFFFFu);
}

// Each index is a mixed-radix number in which a feature owns a digit, so switching it on means
// adding that digit's weight. The four indices use different weights for the same feature. The
// digits added here must still be zero on entry, or the sums run into neighbouring digits.
void ZM1_D3D9_AddShaderFeatures(int indices[4], const ModelMaterial *material, int specular)
{
	int &mainVs = indices[0];
	int &secondVs = indices[1];
	int &mainPs = indices[2];
	int &secondPs = indices[3];
	const ModelBaseMaterial *base = BaseOf(material);
	int type = base->ShadingType;
	if (type >= 3 && type <= 8)
	{
		// Types 3 to 8 do without several variants, so those digits are cleared: divide by the
		// weight, take the remainder by the digit's range, subtract. A mainVs of 4009 (3840 + 160
		// + 8 + 1) comes down to 0. The normal map and specular digits can be added again below.
		mainVs -= (mainVs / 3840 % 3) * 3840;
		mainVs -= (mainVs / 2 % 20) * 2;
		mainVs -= (mainVs / 40 % 4) * 40;
		mainVs -= (mainVs / 160 % 2) * 160;
		mainVs -= mainVs % 2;
		mainPs -= (mainPs / 2 % 10) * 2;
		mainPs += type * 230400;
		secondPs -= (secondPs / 2 % 84) * 2;
	}
	if (type == 1)
	{
		// For type 1 with multiplied diffuse gradation, added specular gradation and specular on,
		// mainPs grows by 1920 + 160 + 80 + 1 = 2161 and secondPs by 161280 + 1344 + 672 + 1 =
		// 163297.
		mainPs += 1920, secondPs += 161280;
		if (material->DiffuseGradBlend == 2)
			mainPs += 160, secondPs += 1344;
		if (material->SpecularGradBlend == 1 && specular)
			mainPs += 80, secondPs += 672;
	}
	if (type == 2)
	{
		mainPs += 2880, secondPs += 169344;
		if (material->SphereMapTexture >= 0 && material->SphereMapBlend == 2)
			mainPs += 320, secondPs += 2688;
		if (material->SphereMapTexture >= 0 && material->SphereMapBlend == 1)
			mainPs += 640, secondPs += 5376;
	}
	if (material->TextureCount >= 2)
	{
		int b = material->SecondBlendType;
		// The + 1 keeps digit 0 for a single texture, so blend type 0 still differs from having no
		// second texture. Type 2 adds 11520 and 48384.
		mainPs += 3840 * (b + 1), secondPs += 16128 * (b + 1);
	}
	if (base->NormalMap)
		mainVs += 160, secondVs += 4, mainPs += 20, secondPs += 168;
	// secondVs has no specular variant and stays unchanged here.
	if (specular)
		mainVs += 1, mainPs += 1, secondPs += 1;
	if (material->SpecularMap)
		mainPs += 40, secondPs += 336;
}

int32_t ZM1_D3D9_TextureGraph(const ModelRecord *model, int index, int sphere, int sphereBlend)
{
	// Gives -1 when the index names no texture. Otherwise the first match wins: the user's graph,
	// the model's own graph, the replacement on the shared base texture, then the base graph.
	if (model == NULL || model->Base == NULL || index < 0 || index >= model->Base->TextureCount)
		return -1;
	const ModelTexture &texture = model->Textures[index];
	if (texture.UseUserGraph)
		return texture.UserGraph;
	// An own graph marked as yielding steps aside for sphere maps, so that the base texture
	// decides.
	if (texture.UseOwnGraph && !(sphere && texture.OwnGraphYields))
		return texture.Graph;
	const ModelBaseTexture *base = texture.Base != NULL ? texture.Base : &model->Base->Textures[index];
	if (sphere && base->DefaultGraph)
		return ZM1_GetNoTextureGraph(sphereBlend == 2 ? 0 : 1);
	if (base->Replaced)
		return base->ReplacementGraph;
	return base->Graph;
}

// ---------------------------------------------------------------------------
// Mesh pass

int ZM1_D3D9_SetupMeshMaterial(int *mainVs, int *mainPs, int *secondVs, int *secondPs, D3D9StageBlendRecord *record,
                               ModelMesh *mesh, int *specular)
{
	const ModelMaterial *material = mesh->Material;
	const ModelBaseMaterial *base = BaseOf(material);
	const ModelDrawMaterial &draw = mesh->EffectiveMaterial;
	MaterialParams params;
	// The order diffuse, ambient, specular, emissive must match both out and the groups of four in
	// ColorScale: specular green is scaled by entry 2 * 4 + 1 = 9.
	const float *colors[4] = { material->Diffuse, material->Ambient, material->Specular, material->Emissive };
	FloatColor *out[4] = { &params.Diffuse, &params.Ambient, &params.Specular, &params.Emissive };
	for (int i = 0; i < 4; i++)
	{
		float c[4];
		for (int k = 0; k < 4; k++)
			c[k] = colors[i][k] * (draw.IsSet ? draw.ColorScale[i * 4 + k] : 1.0f);
		*out[i] = { c[0], c[1], c[2], c[3] };
	}
	// Tested after scaling, so a mesh faded out by its draw scale is skipped too. No state has
	// been changed by then.
	if (params.Diffuse.a <= Invisible)
		return 0;

	params.Power = material->Power;
	memcpy(GraphicsSystem.Draw.MaterialExtra, material->Extra, sizeof(material->Extra));
	MarkMaterialChanged();
	D3D9_State_SetMaterial(&params);

	// In a shadow map pass the cull mode is forced to 0 and blending is off, whatever the mesh
	// asks for.
	int shadowDraw = GraphicsSystem.Draw.ShadowMapDrawing != 0;
	D3D9_State_SetCullMode(shadowDraw ? 0 : mesh->BaseMesh->CullMode);
	SetDrawAdditiveColor(material->AdditiveColor[0], material->AdditiveColor[1], material->AdditiveColor[2]);

	record->SeparateAlphaBlendEnable = 0;
	record->SrcBlendAlpha = record->DestBlendAlpha = record->BlendOpAlpha = -1;
	FillHead(record, mesh);
	ZM1_D3D9_SetBlendFactors(record, shadowDraw ? 0 : DrawBlendMode(mesh),
	                         mesh->Frame->Model->PremultipliedOutput != 0, 0);
	// A provisional value; ShaderStages and FixedStages each replace it with their own count.
	record->StageCount = material->TextureCount;

	int type = base->ShadingType;
	bool shaders = ShadersUsable() != 0;
	// Specular is wanted when the mesh brings vertex specular colours or any scaled specular
	// channel exceeds 1e-5. The flag also selects the shader variants below.
	int flag = mesh->BaseMesh->UseVertexSpecular != 0 || params.Specular.r > 1e-5f || params.Specular.g > 1e-5f ||
	                   params.Specular.b > 1e-5f
	               ? 1
	               : 0;
	if (!shaders && (type == 1 || type == 2))
		flag = 0;
	D3D9_State_SetSpecularEnable(flag);
	*specular = flag;

	if (!shaders && (type == 1 || type == 2))
	{
		// The fixed-function toon stages read the vertex diffuse and specular colours, so both are
		// forced on whatever the mesh's own settings say.
		D3D9_State_SetUseVertexDiffuseColor(1);
		D3D9_State_SetUseVertexSpecularColor(1);
	}
	else
	{
		D3D9_State_SetUseVertexDiffuseColor(mesh->BaseMesh->UseVertexDiffuse != 0);
		D3D9_State_SetUseVertexSpecularColor(mesh->BaseMesh->UseVertexSpecular != 0);
	}

	if (type >= 1 && type <= 8)
		D3D9_State_SetLighting(0);
	else
		SetLightingEnabled(GraphicsSystem.LightingOff ? 0 : 1);

	// The array order (both vertex indices, then both pixel indices) differs from the parameter
	// order, so the copies in and out must keep to the same positions.
	int indices[4] = { *mainVs, *secondVs, *mainPs, *secondPs };
	ZM1_D3D9_AddShaderFeatures(indices, material, flag);
	*mainVs = indices[0];
	*secondVs = indices[1];
	*mainPs = indices[2];
	*secondPs = indices[3];
	return 1;
}

void ZM1_D3D9_SetupMeshStages(ModelBaseRecord *base, D3D9StageBlendRecord *record, ModelMesh *mesh,
                              uint8_t shaderPath, int specular)
{
	(void)base;
	const ModelMaterial *material = mesh->Material;
	int type = BaseOf(material)->ShadingType;
	int mode = DrawBlendMode(mesh);
	// The path can be fixed-function even though shaders are usable. The flag from the material
	// setup may then still be 1, so it is cleared again for toon types.
	if (!shaderPath && (type == 1 || type == 2))
		specular = 0;
	D3D9_State_SetSpecularEnable(specular);

	const ModelTexture *first = TextureAt(mesh, material->DiffuseTexture);
	// Scales within 0.0001 of 1 count as none. A true result also promises FixedStages that first
	// is not null.
	bool scale = material->TextureCount > 0 && first != NULL &&
	             (fabsf(first->ScaleU - 1.0f) > 0.0001f || fabsf(first->ScaleV - 1.0f) > 0.0001f);
	EnsureDefaultGraphs();
	if (shaderPath)
		ShaderStages(record, mesh, scale);
	else
		FixedStages(record, mesh, scale, mode);
}

// ---------------------------------------------------------------------------
// Outline pass

int ZM1_D3D9_SetupOutlineMaterial(D3D9StageBlendRecord *record, ModelMesh *mesh, float width)
{
	const ModelMaterial *material = mesh->Material;
	MaterialParams params = {};
	// The alpha is fixed at 1, and the outline's fading comes from the texture factor set in
	// FillHead. The other colours stay zero.
	params.Diffuse = { material->OutlineColor[0], material->OutlineColor[1], material->OutlineColor[2], 1.0f };
	MarkMaterialChanged();
	D3D9_State_SetMaterial(&params);
	// The width fills all four components of vertex shader register 42.
	float widths[4] = { width, width, width, width };
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 2, 42, widths, 1, 1);
	D3D9_State_SetCullMode(2);
	SetDrawAdditiveColor(material->AdditiveColor[0], material->AdditiveColor[1], material->AdditiveColor[2]);
	FillHead(record, mesh);
	ZM1_D3D9_SetBlendFactors(record, DrawBlendMode(mesh), mesh->Frame->Model->PremultipliedOutput != 0, 1);
	record->StageCount = 1;
	D3D9_State_SetSpecularEnable(0);
	return D3D9_State_SetLighting(0);
}

void ZM1_D3D9_SetupOutlineStages(ModelBaseRecord *base, D3D9StageBlendRecord *record, ModelMesh *mesh,
                                 uint8_t shaderPath)
{
	(void)base;
	EnsureDefaultGraphs();
	if (shaderPath)
	{
		record->StageCount = 3;
		record->Stages[0].Texture = HandleEntry(White());
		record->Stages[0].TexCoordIndex = 0;
		D3D9_State_ApplyStageBlendInfo(record, 1, 1, 1);
		D3D9_State_ResetTexCoordIndex();
		return;
	}
	// White times the vertex colour leaves the outline colour unchanged, and the closing stages
	// then apply the opacity.
	SetStage(record, 0, White(), 0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE,
	         D3DTA_DIFFUSE);
	CloseFixedStages(record, 1, DrawBlendMode(mesh));
	ApplyFixedStages(record);
}
