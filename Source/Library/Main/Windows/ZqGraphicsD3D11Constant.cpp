// ZqGraphicsD3D11Constant.cpp
// The setters of the standard constant buffers: each keeps its value in
// the device-state cache, which is what it compares, and writes the
// buffer's copy, which is what the shaders see once it is uploaded.

#include "ZqGraphicsD3D11Constant.h"

#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqMath.h"

#include <math.h>
#include <string.h>

// Turns render state such as lights, material, fog, matrices and shader switches into the floats
// of the constant buffers. Most setters return -1 without a device, let D3D11_State_MustSend
// decide from a comparison with the old value, then flush, store, write the buffer and mark it
// dirty. The flush comes before the first change to cache or buffer, and that order must stay. A
// missing buffer is no error: what is cached is still stored and the result is 0. The sizes
// asserted here matter because lights and materials are compared with memcmp, where padding bytes
// could make equal records differ.
static_assert(sizeof(LightParams) == 104 && sizeof(MaterialParams) == 68, "the cached records compared whole");

namespace
{

// A spot light whose cone edges coincide gets this instead of 1 / 0.
const float SPOT_EDGE_LIMIT = 100000.0f;
const float SPOT_EDGE_EPSILON = 1e-7f;
// Floor for the material power, so that 0 or a negative power reaches the buffer as a tiny
// positive exponent.
const float LEAST_POWER = 1e-11f;

template <typename Layout> Layout *BufferData(D3D11StandardBufferIndex index)
{
	// Can be NULL, so callers test the pointer before they write through it.
	return D3D11_StandardBufferData<Layout>(index);
}

D3D11ConstBufferCommon *Common(void)
{
	return BufferData<D3D11ConstBufferCommon>(ZQ_D3D11_CB_COMMON);
}

D3D11ConstBufferVSBase *VSBase(void)
{
	return BufferData<D3D11ConstBufferVSBase>(ZQ_D3D11_CB_VS_BASE);
}

D3D11ConstBufferPSBase *PSBase(void)
{
	return BufferData<D3D11ConstBufferPSBase>(ZQ_D3D11_CB_PS_BASE);
}

void MarkDirty(D3D11StandardBufferIndex index)
{
	if (D3D11StandardBuffers[index] != NULL)
		D3D11StandardBuffers[index]->Dirty = 1;
}

void CopyRgb(float *out, const FloatColor &color)
{
	out[0] = color.r;
	out[1] = color.g;
	out[2] = color.b;
}

void CopyRgba(float *out, const FloatColor &color)
{
	CopyRgb(out, color);
	out[3] = color.a;
}

void CopyVector(float *out, const FloatVector &vector)
{
	out[0] = vector.x;
	out[1] = vector.y;
	out[2] = vector.z;
}

// The first `columns` columns of a row-vector matrix, one a register.
void WriteColumns(float (*registers)[4], const FloatMatrix *matrix, int columns)
{
	// Register r receives column r, which transposes the matrix: a translation in m[3][0..2] ends
	// up in the fourth float of registers 0, 1 and 2. With 3 columns the last one is dropped,
	// which loses nothing for an affine matrix, where it is 0, 0, 0, 1.
	for (int r = 0; r < columns; r++)
		for (int c = 0; c < 4; c++)
			registers[r][c] = matrix->m[c][r];
}

// A light's place in view space.
void WriteLightPlacement(D3D11ConstLight &light, const LightParams &params, const FloatMatrix *view)
{
	// The position takes the view's translation, the direction only its upper 3x3 part. Both start
	// from the untransformed values in params, so repeated calls do not accumulate.
	FloatVector vector;
	Math_TransformVector(&vector, &params.Position, view);
	CopyVector(light.Position, vector);
	Math_TransformVectorNoTranslate(&vector, &params.Direction, view);
	CopyVector(light.Direction, vector);
}

void WriteLight(D3D11ConstLight &light, const LightParams &params, const FloatMatrix *view)
{
	light.Type = params.Type;
	WriteLightPlacement(light, params, view);
	// Squared once here, so it can be compared with a squared distance without a square root.
	light.RangePow2 = params.Range * params.Range;
	light.FallOff = params.Falloff;
	CopyRgb(light.Diffuse, params.Diffuse);
	CopyRgb(light.Specular, params.Specular);
	float sinePhi, cosinePhi, sineTheta, cosineTheta;
	Math_SinCosF(params.Phi / 2.0f, &sinePhi, &cosinePhi);
	Math_SinCosF(params.Theta / 2.0f, &sineTheta, &cosineTheta);
	// The two values form a linear ramp over the cosine: (cosine - SpotParam0) * SpotParam1 is 0
	// at the Phi edge and 1 at the Theta edge. For Phi 90 and Theta 60 degrees the half angles
	// give 0.707 and 0.866, so SpotParam1 is 1 / 0.159, about 6.29.
	light.SpotParam0 = cosinePhi;
	float edge = cosineTheta - cosinePhi;
	light.SpotParam1 = fabsf(edge) < SPOT_EDGE_EPSILON ? SPOT_EDGE_LIMIT : 1.0f / edge;
	// The light's own colour, not yet multiplied by the material. D3D11_State_UpdateAmbient
	// replaces it with the product for an enabled light; a disabled one keeps it until it is
	// enabled.
	CopyRgba(light.Ambient, params.Ambient);
	light.Attenuation0 = params.Attenuation0;
	light.Attenuation1 = params.Attenuation1;
	light.Attenuation2 = params.Attenuation2;
}

// The four extra material values the graphics core sets before a material.
const float *CoreMaterialTypeParams(void)
{
	return GraphicsSystem.Draw.MaterialExtra;
}

// A switch written as 1.0 or 0.0 into one float of a buffer: compare with
// the cache, flush, store, write.
int SetSwitch(int32_t *cached, int value, float *field, D3D11StandardBufferIndex buffer, bool stateChanged)
{
	// The comparison is on the integer, so going from 1 to 2 counts as a change although both
	// write 1.0. A NULL field means the buffer does not exist; the cache is updated all the same.
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (!D3D11_State_MustSend(*cached == value))
		return 0;
	D3D11_State_Flush();
	*cached = value;
	if (field != NULL)
	{
		*field = value ? 1.0f : 0.0f;
		MarkDirty(buffer);
	}
	if (stateChanged)
		D3D11State.StateChanged = 1;
	return 0;
}

// The linear fog span, kept away from 0 so that both constants stay finite
// when the end meets the start.
float FogSpan(float start, float end)
{
	float span = end - start;
	// The least span grows with the end, which holds end / span to about a million at most. With
	// start and end both 1000 it is 0.001, giving 1000000 and -1000 as the constants.
	float least = 1e-6f * fmaxf(1.0f, fabsf(end));
	// Written as a negated >= so that a NaN span also falls into this branch and becomes the
	// positive least value.
	if (!(fabsf(span) >= least))
		span = span < 0.0f ? -least : least;
	return span;
}

} // namespace

// ---------------------------------------------------------------------------
// Lights and material

int D3D11_State_SetLightState(int index, const LightParams *params)
{
	if (!D3D11_Dev_IsCreated() || index < 0 || index >= ZQ_D3D11_LIGHT_COUNT)
		return -1;
	D3D11DeviceState &s = D3D11State;
	if (!D3D11_State_MustSend(memcmp(&s.Lights[index], params, sizeof(LightParams)) == 0))
		return 0;
	D3D11_State_Flush();
	s.Lights[index] = *params;
	if (D3D11ConstBufferCommon *common = Common())
	{
		// The cache keeps the light as passed in; only the buffer holds it in view space, placed
		// with the core's current view matrix.
		WriteLight(common->Light[index], *params, &GraphicsSystem.Transform.ViewF);
		MarkDirty(ZQ_D3D11_CB_COMMON);
	}
	// Needed after WriteLight, which has just put the unmultiplied ambient colour back into the
	// buffer.
	return D3D11_State_UpdateAmbient();
}

int D3D11_State_SetLightEnable(int index, int enable)
{
	if (!D3D11_Dev_IsCreated() || index < 0 || index >= ZQ_D3D11_LIGHT_COUNT)
		return -1;
	D3D11DeviceState &s = D3D11State;
	if (!D3D11_State_MustSend(s.LightEnable[index] == enable))
		return 0;
	D3D11_State_Flush();
	s.LightEnable[index] = enable;
	if (enable)
	{
		// LightHighestEnabled bounds the loop in D3D11_State_UpdateAmbient, so it must never be
		// below an enabled light.
		if (s.LightHighestEnabled < index)
			s.LightHighestEnabled = index;
	}
	else if (index == s.LightHighestEnabled)
	{
		int highest = index;
		// With lights 0 and 3 on, switching 3 off walks down to 0. The walk stops at 0 even if
		// that light is off too, so 0 does not prove that a light is on and readers still have to
		// check LightEnable.
		while (highest > 0 && !s.LightEnable[highest])
			highest--;
		s.LightHighestEnabled = highest;
	}
	// A light just enabled was skipped while it was off, so its ambient product has to be made
	// now.
	D3D11_State_UpdateAmbient();
	s.StateChanged = 1;
	return 0;
}

int D3D11_State_UpdateAmbient(void)
{
	// Recomputes every value that depends on the material's ambient colour, from the cache alone.
	// It neither compares nor flushes; the setters here flush before they call it.
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11ConstBufferCommon *common = Common();
	if (common == NULL)
		return 0;
	const D3D11DeviceState &s = D3D11State;
	const FloatColor &material = s.Material.Ambient;
	for (int i = 0; i <= s.LightHighestEnabled && i < ZQ_D3D11_LIGHT_COUNT; i++)
	{
		if (!s.LightEnable[i])
			continue;
		const FloatColor &light = s.Lights[i].Ambient;
		float *out = common->Light[i].Ambient;
		out[0] = light.r * material.r;
		out[1] = light.g * material.g;
		out[2] = light.b * material.b;
		out[3] = light.a * material.a;
	}
	const FloatColor &global = s.GlobalAmbient;
	const FloatColor &emissive = s.Material.Emissive;
	float *out = common->Material.Ambient_Emissive;
	// Ambient and emissive light share one register: global 0.2, material 0.5 and emissive 0.1
	// give 0.2 * 0.5 + 0.1 = 0.2. Alpha follows the same formula.
	out[0] = global.r * material.r + emissive.r;
	out[1] = global.g * material.g + emissive.g;
	out[2] = global.b * material.b + emissive.b;
	out[3] = global.a * material.a + emissive.a;
	MarkDirty(ZQ_D3D11_CB_COMMON);
	return 0;
}

int D3D11_State_SetMaterial(const MaterialParams *material)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &s = D3D11State;
	const float *typeParams = CoreMaterialTypeParams();
	// The extra values come from the core and not from the argument, so an unchanged material must
	// still be sent when only they differ.
	bool equal = memcmp(s.MaterialTypeParams, typeParams, sizeof(s.MaterialTypeParams)) == 0 &&
	             memcmp(&s.Material, material, sizeof(MaterialParams)) == 0;
	if (!D3D11_State_MustSend(equal))
		return 0;
	D3D11_State_Flush();
	s.Material = *material;
	memcpy(s.MaterialTypeParams, typeParams, sizeof(s.MaterialTypeParams));
	if (D3D11ConstBufferCommon *common = Common())
	{
		D3D11ConstMaterial &out = common->Material;
		CopyRgba(out.Diffuse, material->Diffuse);
		CopyRgba(out.Specular, material->Specular);
		out.Power = material->Power < LEAST_POWER ? LEAST_POWER : material->Power;
		// Three of the extra values go into the buffer, though the comparison covers the whole
		// cached array.
		out.TypeParam0 = typeParams[0];
		out.TypeParam1 = typeParams[1];
		out.TypeParam2 = typeParams[2];
		MarkDirty(ZQ_D3D11_CB_COMMON);
	}
	// Writes the ambient and emissive part left out above, and the ambient product of each enabled
	// light, which depends on this material too.
	D3D11_State_UpdateAmbient();
	s.StateChanged = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Fog

int D3D11_State_SetFogColor(uint32_t color)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &s = D3D11State;
	if (!D3D11_State_MustSend(s.FogColor == (int32_t)color))
		return 0;
	D3D11_State_Flush();
	s.FogColor = (int32_t)color;
	if (D3D11ConstBufferCommon *common = Common())
	{
		float *out = common->Fog.Color;
		// Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x00FF8000 becomes 1.0,
		// 0.502, 0.0. The top byte is not used as alpha, but it does take part in the comparison
		// above.
		out[0] = (float)((color >> 16) & 255) / 255.0f;
		out[1] = (float)((color >> 8) & 255) / 255.0f;
		out[2] = (float)(color & 255) / 255.0f;
		out[3] = 1.0f;
		MarkDirty(ZQ_D3D11_CB_COMMON);
	}
	s.StateChanged = 1;
	return 0;
}

int D3D11_State_SetFogRange(float start, float end)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &s = D3D11State;
	// Flushes before comparing, so an unchanged range still costs a flush and sets StateChanged;
	// only the constants are left alone.
	D3D11_State_Flush();
	bool stored = false;
	if (D3D11_State_MustSend(s.FogStart == start))
	{
		s.FogStart = start;
		stored = true;
	}
	if (D3D11_State_MustSend(s.FogEnd == end))
	{
		s.FogEnd = end;
		stored = true;
	}
	if (stored)
		D3D11_State_UpdateFogConstants();
	s.StateChanged = 1;
	return 0;
}

int D3D11_State_UpdateFogConstants(void)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11ConstBufferCommon *common = Common();
	if (common == NULL)
		return 0;
	const D3D11DeviceState &s = D3D11State;
	float span = FogSpan(s.FogStart, s.FogEnd);
	// LinearAdd + LinearDiv * depth equals (end - depth) / span. For a range of 100 to 500 the
	// constants are 1.25 and -0.0025, which give 1 at depth 100 and 0 at depth 500.
	common->Fog.LinearAdd = s.FogEnd / span;
	common->Fog.LinearDiv = -1.0f / span;
	// Taken from the cache, so a new density reaches the buffer only when this function runs.
	common->Fog.Density = s.FogDensity;
	common->Fog.E = ZQ_D3D11_FOG_E;
	MarkDirty(ZQ_D3D11_CB_COMMON);
	return 0;
}

// ---------------------------------------------------------------------------
// Matrices: not cached, and the caller has flushed.

int D3D11_State_SetAntiViewportMatrix(const FloatMatrix *matrix)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (D3D11ConstBufferVSBase *base = VSBase())
	{
		WriteColumns(base->AntiViewportMatrix, matrix, 4);
		MarkDirty(ZQ_D3D11_CB_VS_BASE);
	}
	return 0;
}

int D3D11_State_SetProjectionMatrix(const FloatMatrix *matrix)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (D3D11ConstBufferVSBase *base = VSBase())
	{
		// All four columns are needed, since the fourth one produces w for the perspective divide.
		WriteColumns(base->ProjectionMatrix, matrix, 4);
		MarkDirty(ZQ_D3D11_CB_VS_BASE);
	}
	return 0;
}

int D3D11_State_SetViewMatrix(const FloatMatrix *matrix)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Every light moves with the view, enabled or not.
	if (D3D11ConstBufferCommon *common = Common())
	{
		// Starts from the cached lights because those in the buffer are already in the old view's
		// space. Disabled lights are included so that enabling one later needs no new placement.
		for (int i = 0; i < ZQ_D3D11_LIGHT_COUNT; i++)
			WriteLightPlacement(common->Light[i], D3D11State.Lights[i], matrix);
		MarkDirty(ZQ_D3D11_CB_COMMON);
	}
	if (D3D11ConstBufferVSBase *base = VSBase())
	{
		// Three columns suffice because a view matrix is affine; the world matrix is written the
		// same way.
		WriteColumns(base->ViewMatrix, matrix, 3);
		MarkDirty(ZQ_D3D11_CB_VS_BASE);
	}
	return 0;
}

int D3D11_State_SetWorldMatrix(const FloatMatrix *matrix)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (D3D11ConstBufferVSBase *base = VSBase())
	{
		WriteColumns(base->LocalWorldMatrix, matrix, 3);
		MarkDirty(ZQ_D3D11_CB_VS_BASE);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Vertex-shader switches

int D3D11_State_SetToonOutlineWidth(float width)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11ConstBufferVSBase *base = VSBase();
	// The old width is read from the buffer itself, as there is no cached copy; without a buffer
	// the width is not remembered.
	if (base == NULL || !D3D11_State_MustSend(base->ToonOutLineSize[0] == width))
		return 0;
	D3D11_State_Flush();
	for (float &size : base->ToonOutLineSize)
		size = width;
	MarkDirty(ZQ_D3D11_CB_VS_BASE);
	return 0;
}

int D3D11_State_SetUseVertexDiffuseColor(int use)
{
	D3D11ConstBufferVSBase *base = VSBase();
	// SetSwitch makes the device check, and the NULL field tells it that there is no buffer to
	// write.
	return SetSwitch(&D3D11State.UseVertexDiffuse, use, base != NULL ? &base->DiffuseSource : NULL,
	                 ZQ_D3D11_CB_VS_BASE, true);
}

int D3D11_State_SetUseVertexSpecularColor(int use)
{
	D3D11ConstBufferVSBase *base = VSBase();
	return SetSwitch(&D3D11State.UseVertexSpecular, use, base != NULL ? &base->SpecularSource : NULL,
	                 ZQ_D3D11_CB_VS_BASE, true);
}

int D3D11_State_SetSpecularEnable(int enable)
{
	D3D11ConstBufferVSBase *base = VSBase();
	return SetSwitch(&D3D11State.SpecularEnable, enable, base != NULL ? &base->MulSpecularColor : NULL,
	                 ZQ_D3D11_CB_VS_BASE, true);
}

int D3D11_State_SetTextureTransform(int use, const FloatMatrix *matrix)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &s = D3D11State;
	// Only staying off is skipped. While the transform is in use the matrix is not compared, so
	// each call flushes and writes it again.
	if (!s.TextureTransformUse && !use && !s.Force)
		return 0;
	D3D11_State_Flush();
	s.TextureTransformUse = use;
	// The matrix is read only when use is exactly 1; any other value loads the identity, and the
	// pointer is not touched.
	if (use == 1)
		s.TextureTransform = *matrix;
	else
		Math_LoadIdentityMatrix(&s.TextureTransform);
	return D3D11_State_WriteTextureTransform();
}

int D3D11_State_WriteTextureTransform(void)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11ConstBufferVSOtherMatrix *other = BufferData<D3D11ConstBufferVSOtherMatrix>(ZQ_D3D11_CB_VS_OTHERMATRIX);
	if (other != NULL)
	{
		// Two columns, because only the two texture coordinates are computed. Reading from the
		// cache lets this be called again without the original matrix.
		WriteColumns(other->TextureMatrix, &D3D11State.TextureTransform, 2);
		MarkDirty(ZQ_D3D11_CB_VS_OTHERMATRIX);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Pixel-shader values

int D3D11_State_SetAlphaTestRef(int reference)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &s = D3D11State;
	if (!D3D11_State_MustSend(s.AlphaTestRef == reference))
		return 0;
	D3D11_State_Flush();
	s.AlphaTestRef = reference;
	if (D3D11ConstBufferPSBase *base = PSBase())
	{
		// The reference is cached as an integer, which keeps the comparison exact, and scaled for
		// the shader: 128 becomes about 0.502.
		base->AlphaTestRef = (float)reference / 255.0f;
		MarkDirty(ZQ_D3D11_CB_PS_BASE);
	}
	return 0;
}

int D3D11_State_SetAlphaTestMode(int mode)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11DeviceState &s = D3D11State;
	if (!D3D11_State_MustSend(s.AlphaTestMode == mode))
		return 0;
	D3D11_State_Flush();
	s.AlphaTestMode = mode;
	if (D3D11ConstBufferPSBase *base = PSBase())
	{
		base->AlphaTestCmpMode = mode;
		MarkDirty(ZQ_D3D11_CB_PS_BASE);
	}
	return 0;
}

int D3D11_State_SetFactorColor(const FloatColor *color)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11ConstBufferPSBase *base = PSBase();
	if (base == NULL)
		return 0;
	const float *now = base->FactorColor;
	// Compared with the buffer's own floats; the colour has no cached copy, so it is dropped when
	// the buffer is missing.
	bool equal = now[0] == color->r && now[1] == color->g && now[2] == color->b && now[3] == color->a;
	if (!D3D11_State_MustSend(equal))
		return 0;
	D3D11_State_Flush();
	CopyRgba(base->FactorColor, *color);
	MarkDirty(ZQ_D3D11_CB_PS_BASE);
	return 0;
}

int D3D11_State_SetPremultiplyOutput(int on)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Neither compared nor cached: every call with a device flushes, and marks the buffer dirty if
	// it exists, even when the value stays the same.
	D3D11_State_Flush();
	if (D3D11ConstBufferPSBase *base = PSBase())
	{
		base->MulAlphaColor = on ? 1.0f : 0.0f;
		MarkDirty(ZQ_D3D11_CB_PS_BASE);
	}
	return 0;
}
