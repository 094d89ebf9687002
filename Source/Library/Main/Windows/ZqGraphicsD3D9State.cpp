// ZqGraphicsD3D9State.cpp
// The Direct3D 9 device-state cache and the shader constants its setters
// write.

#include "ZqGraphicsD3D9State.h"

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqLog.h"
#include "ZqMath.h"

#include <math.h>
#include <string.h>

// Remembers what the Direct3D 9 device was last told, so that a setter can skip a value the device
// already holds. Most setters answer at once without a device, compare through Unchanged, draw the
// pending batch under the old state, make the device call, record its outcome through Note and
// store the value. Several also write the same state into registers of the shader constants, which
// keeps shaders and fixed-function state in step. Force makes the setters send regardless of the
// cache; D3D9_State_ReapplyAll raises it while it pushes the cached values back to the device.
D3D9DeviceState D3D9State;

namespace
{

// D3D9_State_SetLightState hands a LightParams to the device through a pointer cast, so the two
// must match byte for byte. The assert checks the size only: two swapped fields of equal size
// would still pass.
static_assert(sizeof(LightParams) == sizeof(D3DLIGHT9), "LightParams has the Direct3D 9 light layout");
static_assert(sizeof(MaterialParams) == sizeof(D3DMATERIAL9), "MaterialParams has the Direct3D 9 material layout");

// The device states behind the sampler cache's entries.
const D3DSAMPLERSTATETYPE SamplerStateTypes[ZQ_D3D9_SAMPLER_STATE_COUNT] = {
	D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER, D3DSAMP_ADDRESSU,
	D3DSAMP_ADDRESSV,  D3DSAMP_ADDRESSW,  D3DSAMP_MAXANISOTROPY};

// 2.71828 as the fog shaders take it.
const uint32_t FogEBits = 0x402DF854;

// Four lights fit here, seven registers each: light 3 starts at c35 and ends at c41, just below
// the c43 that SetVertexColorSource writes.
const int VertexLightRegister = 14; // VS c14 + 7i
// Six lights are written here, so light 5 takes c67 to c73.
const int PixelLightRegister = 32;  // PS c32 + 7i
// Diffuse, specular and ambient of lights 0 to 3 once more, in c9 to c20. D3D9_State_SetLightState
// fills all three, and D3D9_State_RefreshAmbientConstants rewrites the third.
const int PixelLightColorRegister = 9; // PS c9 + 3i

bool DeviceMissing(void)
{
	return D3D9Platform.Device == NULL;
}

// Draws what is batched (and a held-back model draw) under the old state,
// unless states are being forced.
void FlushUnlessForced(void)
{
	if (!D3D9State.Force)
		Draw_FlushAllPending();
}

// Whether a setter has nothing to send: the value is the cached one, the
// device is known to hold it and states are not being forced.
bool Unchanged(int field, bool same)
{
	// An equal value is still sent when its field is marked unknown. That is how a value the
	// device refused gets another try on the next identical set.
	return same && !D3D9State.Force && !D3D9State.Unknown[field];
}

// Notes how the device call for a field went; true when it succeeded.
bool Note(int field, HRESULT result)
{
	// Many callers store the value even when the call failed. The mark set here is then the only
	// sign that cache and device disagree.
	D3D9State.Unknown[field] = FAILED(result) ? 1 : 0;
	return SUCCEEDED(result);
}

bool SameBits(float a, float b)
{
	// Bits are compared instead of using ==, so 0.0 and -0.0 count as different, and a NaN with
	// the same bits counts as unchanged instead of being sent again on every call.
	return memcmp(&a, &b, sizeof(a)) == 0;
}

DWORD FloatBits(float value)
{
	// SetRenderState takes a DWORD, and the float states expect the bit pattern in it, not a
	// converted number: 1.0f goes out as 0x3F800000.
	DWORD bits;
	memcpy(&bits, &value, sizeof(bits));
	return bits;
}

// What a compared setter did.
enum SendResult
{
	// Skipped and failed are kept apart because callers still write their shader constants after a
	// refused call, but not after a skipped one.
	SEND_SKIPPED = 1,
	SEND_DONE = 0,
	SEND_FAILED = -1
};

enum SendFlags
{
	SEND_DRAW_STATE = 1, // the draw preparation depends on the state
	SEND_NO_FLUSH = 2    // the state does not change what is batched
};

// The common road of a cached render state: nothing when the device holds
// the value; otherwise the batch drawn under the old value, the device
// call, the value stored.
SendResult SendRenderState(int field, int32_t *cache, int32_t value, D3DRENDERSTATETYPE state, DWORD deviceValue,
                           int flags)
{
	// The cache is compared with the caller's value, not with deviceValue. The two may differ, as
	// in D3D9_State_SetCullMode, where mode 1 is cached and D3DCULL_CCW is sent.
	if (Unchanged(field, *cache == value))
		return SEND_SKIPPED;
	// The flush has to come before the device call, or vertices batched under the old value would
	// be drawn with the new one.
	if (!(flags & SEND_NO_FLUSH))
		FlushUnlessForced();
	bool sent = Note(field, D3D9_Dev_SetRenderState(state, deviceValue));
	*cache = value;
	// Changed is raised even when the device refused the value, since the cache has moved on
	// either way.
	if (flags & SEND_DRAW_STATE)
		D3D9State.Changed = 1;
	return sent ? SEND_DONE : SEND_FAILED;
}

int ResultOf(SendResult result)
{
	return result == SEND_FAILED ? -1 : 0;
}

// A draw state whose setter answers -1 without a device and 0 with one,
// whatever the device made of it.
int SetDrawState(int field, int32_t *cache, int32_t value, D3DRENDERSTATETYPE state, DWORD deviceValue)
{
	if (DeviceMissing())
		return -1;
	// The result is dropped on purpose of the contract above, but Note has still marked a refused
	// field unknown, so the same value is sent again next time.
	SendRenderState(field, cache, value, state, deviceValue, SEND_DRAW_STATE);
	return 0;
}

// A draw state whose setter answers 0 without a device and -1 when the
// device refused the value.
int SetCheckedDrawState(int field, int32_t *cache, int32_t value, D3DRENDERSTATETYPE state, DWORD deviceValue)
{
	if (DeviceMissing())
		return 0;
	return ResultOf(SendRenderState(field, cache, value, state, deviceValue, SEND_DRAW_STATE));
}

int SamplerField(int sampler, int which)
{
	// The states of one sampler lie side by side: state 3 of sampler 2 is at D3D9_FIELD_SAMPLER0 +
	// 2 * ZQ_D3D9_SAMPLER_STATE_COUNT + 3. The field list must reserve that many entries for every
	// sampler.
	return D3D9_FIELD_SAMPLER0 + sampler * ZQ_D3D9_SAMPLER_STATE_COUNT + which;
}

bool SamplerUnchanged(int sampler, int which, int32_t value)
{
	return Unchanged(SamplerField(sampler, which), D3D9State.Samplers[sampler].Values[which] == value);
}

// Sends one sampler state and caches it; false when the device refused it.
bool SendSamplerState(int sampler, int which, int32_t value)
{
	// Stored before the call, so a refused value is cached too; the unknown mark from Note keeps
	// it from being taken for the device's.
	D3D9State.Samplers[sampler].Values[which] = value;
	return Note(SamplerField(sampler, which), D3D9_Dev_SetSamplerState(sampler, SamplerStateTypes[which], value));
}

// Ends the scene before a rectangle changes.
void EndOpenScene(void)
{
	if (D3D9Platform.SceneOpen)
	{
		D3D9_Dev_EndScene();
		// Cleared together with the call, so that a second rectangle change does not end the same
		// scene twice.
		D3D9Platform.SceneOpen = 0;
	}
}

// ---------------------------------------------------------------------------
// Shader constants (set 0)

void WriteConstants(int type, int first, const void *values, int count)
{
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, type, 0, first, values, count, 1);
}

void WriteVertexFloats(int first, const float *values, int count)
{
	WriteConstants(ZQ_D3D9_CONST_VS_FLOAT, first, values, count);
}

void WritePixelFloats(int first, const float *values, int count)
{
	WriteConstants(ZQ_D3D9_CONST_PS_FLOAT, first, values, count);
}

void WriteVertexBool(int reg, bool value)
{
	// Boolean registers are passed as BOOL, which is a four-byte integer. The one-byte bool has to
	// be widened before its address is handed on.
	BOOL flag = value ? TRUE : FALSE;
	WriteConstants(ZQ_D3D9_CONST_VS_BOOL, reg, &flag, 1);
}

// A matrix into four vertex registers, transposed.
void WriteVertexMatrix(int first, const FloatMatrix *matrix)
{
	// Matrices here follow the row-vector convention. Transposing puts each column into one
	// register, so a shader gets each output component from a single dot product.
	FloatMatrix transposed;
	Math_TransposeMatrix(&transposed, matrix);
	WriteVertexFloats(first, &transposed.m[0][0], 4);
}

void ColorToFloats(uint32_t color, float *out)
{
	// The colour is packed as 0xAARRGGBB and comes out in r, g, b, a order: 0x80FF0000 gives 1.0,
	// 0.0, 0.0 and about 0.502.
	out[0] = (float)((color >> 16) & 0xFF) / 255.0f;
	out[1] = (float)((color >> 8) & 0xFF) / 255.0f;
	out[2] = (float)(color & 0xFF) / 255.0f;
	out[3] = (float)(color >> 24) / 255.0f;
}

void WriteFogRange(void)
{
	const D3D9DeviceState &s = D3D9State;
	float range = s.FogEnd - s.FogStart;
	// The first two values turn the linear fog factor (end - d) / (end - start) into one multiply
	// and one add. With start 100 and end 300 they are 1.5 and -0.005, so a distance of 200 gives
	// 1.5 - 1.0 = 0.5.
	float values[4] = {s.FogEnd / range, -1.0f / range, s.FogDensity, 0.0f};
	// Copied as bits, because a plain assignment would convert the integer to a float of about
	// 1.08 billion.
	memcpy(&values[3], &FogEBits, sizeof(float));
	WriteVertexFloats(10, values, 1);
}

// A material source taken from the vertex colour or the material, with
// VS c43 that tells the shaders which.
int SetVertexColorSource(int field, int32_t *cache, int enable, D3DRENDERSTATETYPE state, DWORD fromVertex)
{
	if (DeviceMissing())
		return 0;
	SendResult result =
		SendRenderState(field, cache, enable, state, enable ? fromVertex : (DWORD)D3DMCS_MATERIAL, SEND_DRAW_STATE);
	if (result != SEND_SKIPPED)
	{
		// Both flags share one register, so either setter rewrites both. SendRenderState has
		// already stored the new flag by now, which is why the values can be read from the cache.
		float values[4] = {D3D9State.DiffuseFromVertex ? 1.0f : 0.0f, D3D9State.SpecularFromVertex ? 1.0f : 0.0f,
		                   0.0f, 0.0f};
		WriteVertexFloats(43, values, 1);
	}
	return ResultOf(result);
}

// The seven registers of a light, in view space.
struct LightBlock
{
	// Row 0 is the position, 1 the direction, 2 to 4 the diffuse, specular and ambient colours, 5
	// the squared range, falloff and first two attenuations, and 6 the last attenuation and the
	// cone terms. Other functions address these rows by number, so the order is fixed.
	float Registers[7][4];
};

void SetRow(float *row, float a, float b, float c, float d)
{
	row[0] = a, row[1] = b, row[2] = c, row[3] = d;
}

void SetRow(float *row, const FloatColor &color)
{
	SetRow(row, color.r, color.g, color.b, color.a);
}

// Registers 0 and 1: the position and the direction by the view matrix.
void PlaceLight(const LightParams &light, LightBlock *block)
{
	// The matrix comes from GraphicsSystem and not from the argument of D3D9_State_SetViewMatrix,
	// so ViewF must hold the new view before that setter places the lights again.
	const FloatMatrix &view = GraphicsSystem.Transform.ViewF;
	FloatVector position, direction;
	Math_TransformVector(&position, &light.Position, &view);
	// A direction must not pick up the view's translation; for the same reason its fourth
	// component is 0 while the position's is 1.
	Math_TransformVectorNoTranslate(&direction, &light.Direction, &view);
	SetRow(block->Registers[0], position.x, position.y, position.z, 1.0f);
	SetRow(block->Registers[1], direction.x, direction.y, direction.z, 0.0f);
}

void BuildLightBlock(const LightParams &light, LightBlock *block)
{
	PlaceLight(light, block);
	SetRow(block->Registers[2], light.Diffuse);
	SetRow(block->Registers[3], light.Specular);
	SetRow(block->Registers[4], light.Ambient);
	// The range goes in squared: a range of 50 is written as 2500.
	SetRow(block->Registers[5], light.Range * light.Range, light.Falloff, light.Attenuation0, light.Attenuation1);
	float sinTheta, cosTheta, sinPhi, cosPhi;
	// Theta and Phi are full cone angles, while the cosines are measured from the cone's axis,
	// hence the halving.
	Math_SinCosF(light.Theta / 2.0f, &sinTheta, &cosTheta);
	Math_SinCosF(light.Phi / 2.0f, &sinPhi, &cosPhi);
	float spread = cosTheta - cosPhi;
	// The third value scales the fade between inner and outer cone. Theta of 60 degrees and Phi of
	// 90 give cosines 0.866 and 0.707, a spread of 0.159 and a factor of about 6.3. When the cones
	// coincide, 100000 stands in for a division by zero and makes the edge practically hard.
	SetRow(block->Registers[6], light.Attenuation2, cosPhi, fabsf(spread) < 1e-7f ? 100000.0f : 1.0f / spread, 0.0f);
}

// Registers first to first + count - 1 of a light's block where its
// shaders read them.
void WriteLightBlock(int index, const LightBlock &block, int first, int count)
{
	// Only lights 0 to 3 have vertex registers, while the pixel registers are written for whatever
	// index comes in, so callers must keep it within 0 to 5. Light 2 with first 0 lands at VS c28
	// and PS c46.
	if (index < 4)
		WriteVertexFloats(VertexLightRegister + 7 * index + first, block.Registers[first], count);
	WritePixelFloats(PixelLightRegister + 7 * index + first, block.Registers[first], count);
}

void MultiplyColor(const FloatColor &a, const FloatColor &b, float *out)
{
	SetRow(out, a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

// Walks the highest enabled index down from an index that went off.
void LowerHighestLight(int from)
{
	// The caller has already cleared the entry. With lights 0 and 3 on, switching 3 off walks
	// through 2 and 1 to 0. The walk stops at 0 even when light 0 is off, so readers of the result
	// must still check LightEnabled.
	int index = from;
	while (index > 0 && !D3D9State.LightEnabled[index])
		index--;
	D3D9State.HighestEnabledLight = index;
}

// Sets one axis (or the three, axes 7) of one sampler's address modes.
int SetSamplerAddress(int axes, int mode, int sampler)
{
	// Bit 0 of axes selects U, bit 1 V and bit 2 W, which lets the loops step from ADDRESSU by
	// axis number. One differing axis is enough to send all the selected ones.
	bool same = true;
	for (int axis = 0; axis < 3; axis++)
		if ((axes & (1 << axis)) && !SamplerUnchanged(sampler, ZQ_D3D9_SAMPLER_ADDRESSU + axis, mode))
			same = false;
	if (same)
		return 0;
	FlushUnlessForced();
	bool sent = true;
	// The send stands to the left of &&, so a refused axis does not stop the remaining ones from
	// being sent.
	for (int axis = 0; axis < 3; axis++)
		if (axes & (1 << axis))
			sent = SendSamplerState(sampler, ZQ_D3D9_SAMPLER_ADDRESSU + axis, mode) && sent;
	D3D9State.Changed = 1;
	return sent ? 0 : -1;
}

// The same for all 16 samplers: sent to every one when any differs; the
// result is sampler 0's.
int SetAllSamplersAddress(int axes, int mode)
{
	bool same = true;
	for (int sampler = 0; sampler < ZQ_D3D9_SAMPLER_COUNT; sampler++)
		for (int axis = 0; axis < 3; axis++)
			if ((axes & (1 << axis)) && !SamplerUnchanged(sampler, ZQ_D3D9_SAMPLER_ADDRESSU + axis, mode))
				same = false;
	if (same)
		return 0;
	FlushUnlessForced();
	// Refusals by samplers 1 and up do not reach the result. They remain as unknown marks, which
	// make the next identical call send everything again.
	bool first = true;
	for (int sampler = 0; sampler < ZQ_D3D9_SAMPLER_COUNT; sampler++)
		for (int axis = 0; axis < 3; axis++)
			if (axes & (1 << axis))
			{
				bool sent = SendSamplerState(sampler, ZQ_D3D9_SAMPLER_ADDRESSU + axis, mode);
				if (sampler == 0)
					first = first && sent;
			}
	D3D9State.Changed = 1;
	return first ? 0 : -1;
}

int SetAddress(int axes, int mode, int sampler)
{
	if (DeviceMissing())
		return 0;
	// Sampler -1 means all samplers. Other numbers outside the range are ignored and still
	// answered with 0.
	if (sampler == -1)
		return SetAllSamplersAddress(axes, mode);
	if (sampler < 0 || sampler >= ZQ_D3D9_SAMPLER_COUNT)
		return 0;
	return SetSamplerAddress(axes, mode, sampler);
}

// The filters of a draw mode: magnification, minification, mip.
bool DrawModeFilters(int mode, int32_t *filters)
{
	// The array order must match the sampler cache, because D3D9_State_SetDrawMode indexes it
	// directly with ZQ_D3D9_SAMPLER_MAG to ZQ_D3D9_SAMPLER_MIP.
	switch (mode)
	{
	case ZQ_D3D9_DRAWMODE_POINT:
		filters[0] = filters[1] = filters[2] = D3DTEXF_POINT;
		return true;
	case ZQ_D3D9_DRAWMODE_LINEAR:
		filters[0] = filters[1] = filters[2] = D3DTEXF_LINEAR;
		return true;
	case ZQ_D3D9_DRAWMODE_ANISOTROPIC:
		filters[0] = D3DTEXF_LINEAR;
		filters[1] = D3DTEXF_ANISOTROPIC;
		filters[2] = D3DTEXF_LINEAR;
		return true;
	default:
		return false;
	}
}

// Sends a shader or declaration when the cache does not hold it.
template <typename Object, typename Send>
bool SendObject(int field, Object **cache, Object *object, Send send)
{
	// The cache keeps a bare pointer and takes no reference. It has to be cleared when device
	// objects go away, which D3D9_State_ForgetDeviceObjects does.
	if (Unchanged(field, *cache == object))
		return false;
	Note(field, send(object));
	*cache = object;
	// True says that a call was made, not that the device accepted it; a refusal shows only in the
	// field's unknown mark.
	return true;
}

bool SetDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
	return SendObject(D3D9_FIELD_DECLARATION, &D3D9State.Declaration, declaration, D3D9_Dev_SetVertexDeclaration);
}

// The declaration removed when one is set (or may be: its entry unknown),
// or while forcing.
void ClearDeclaration(void)
{
	D3D9DeviceState &s = D3D9State;
	if (s.Declaration != NULL || s.Unknown[D3D9_FIELD_DECLARATION] || s.Force)
		Note(D3D9_FIELD_DECLARATION, D3D9_Dev_SetVertexDeclaration(NULL));
	s.Declaration = NULL;
}

} // namespace

int D3D9_State_GetStageCount(void)
{
	// The clamp keeps loops over stages within the count the cache is laid out for, even when the
	// device reports more.
	int count = D3D9Device.TextureStageCount;
	return count > ZQ_D3D9_STAGE_COUNT ? ZQ_D3D9_STAGE_COUNT : count;
}

// ---------------------------------------------------------------------------
// Depth, raster and fog

int D3D9_State_SetZEnable(int mode)
{
	// Any mode other than 1 switches depth testing off on the device, while the cache keeps the
	// mode as given.
	return SetDrawState(D3D9_FIELD_ZENABLE, &D3D9State.ZEnable, mode, D3DRS_ZENABLE, mode == 1);
}

int D3D9_State_SetZWriteEnable(int enable)
{
	return SetDrawState(D3D9_FIELD_ZWRITE, &D3D9State.ZWriteEnable, enable, D3DRS_ZWRITEENABLE, enable);
}

int D3D9_State_SetZFunc(int func)
{
	return SetDrawState(D3D9_FIELD_ZFUNC, &D3D9State.ZFunc, func, D3DRS_ZFUNC, func);
}

int D3D9_State_SetDepthBias(int32_t value)
{
	// Direct3D reads this state as the bits of a float. The value is passed on unconverted, so it
	// must already be such a bit pattern.
	return SetDrawState(D3D9_FIELD_DEPTHBIAS, &D3D9State.DepthBias, value, D3DRS_DEPTHBIAS, (DWORD)value);
}

int D3D9_State_SetFillMode(int mode)
{
	return SetDrawState(D3D9_FIELD_FILLMODE, &D3D9State.FillMode, mode, D3DRS_FILLMODE, mode);
}

int D3D9_State_SetCullMode(int mode)
{
	// Mode 1 culls counter-clockwise faces, mode 2 clockwise ones, and every other mode culls
	// nothing.
	DWORD cull = mode == 1 ? D3DCULL_CCW : mode == 2 ? D3DCULL_CW : D3DCULL_NONE;
	SetCheckedDrawState(D3D9_FIELD_CULLMODE, &D3D9State.CullMode, mode, D3DRS_CULLMODE, cull);
	return 0;
}

int D3D9_State_SetShadeMode(int mode)
{
	return SetCheckedDrawState(D3D9_FIELD_SHADEMODE, &D3D9State.ShadeMode, mode, D3DRS_SHADEMODE, mode);
}

int D3D9_State_SetLighting(int enable)
{
	if (DeviceMissing())
		return 0;
	SendResult result = SendRenderState(D3D9_FIELD_LIGHTING, &D3D9State.Lighting, enable, D3DRS_LIGHTING, enable,
	                                    SEND_DRAW_STATE | SEND_NO_FLUSH);
	if (result != SEND_SKIPPED)
		D3D9_Shader_RefreshUseIndex();
	return ResultOf(result);
}

int D3D9_State_SetSpecularEnable(int enable)
{
	return SetCheckedDrawState(D3D9_FIELD_SPECULAR, &D3D9State.SpecularEnable, enable, D3DRS_SPECULARENABLE, enable);
}

int D3D9_State_SetUseVertexDiffuseColor(int enable)
{
	return SetVertexColorSource(D3D9_FIELD_DIFFUSE_SOURCE, &D3D9State.DiffuseFromVertex, enable,
	                            D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
}

int D3D9_State_SetUseVertexSpecularColor(int enable)
{
	return SetVertexColorSource(D3D9_FIELD_SPECULAR_SOURCE, &D3D9State.SpecularFromVertex, enable,
	                            D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
}

int D3D9_State_SetAmbient(uint32_t color)
{
	if (DeviceMissing())
		return 0;
	// The ambient colour has no field to compare, so each call draws the batch and sends the
	// colour, even a repeated one.
	Draw_FlushAllPending();
	HRESULT result = D3D9_Dev_SetRenderState(D3DRS_AMBIENT, color);
	// The cached floats must be stored first, because D3D9_State_RefreshAmbientConstants reads
	// them from D3D9State.
	ColorToFloats(color, D3D9State.Ambient);
	D3D9_State_RefreshAmbientConstants();
	return SUCCEEDED(result) ? 0 : -1;
}

int D3D9_State_SetFogEnable(int enable)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	if (Unchanged(D3D9_FIELD_FOGENABLE, s.FogEnable == enable))
		return 0;
	// Fog changes what batched vertices look like, forced or not.
	Draw_FlushAllPending();
	// The batch has just been drawn, so SendRenderState is told not to flush a second time.
	SendResult result = SendRenderState(D3D9_FIELD_FOGENABLE, &s.FogEnable, enable, D3DRS_FOGENABLE, enable,
	                                    SEND_DRAW_STATE | SEND_NO_FLUSH);
	// VS b3 is shared with D3D9_State_SetFogVertexMode, which writes it as the last of its four
	// flags.
	WriteVertexBool(3, enable != 0);
	D3D9_Shader_RefreshUseIndex();
	return ResultOf(result);
}

int D3D9_State_SetFogVertexMode(int mode)
{
	if (DeviceMissing())
		return 0;
	SendResult result =
		SendRenderState(D3D9_FIELD_FOGMODE, &D3D9State.FogVertexMode, mode, D3DRS_FOGVERTEXMODE, mode, 0);
	if (result == SEND_SKIPPED)
		return 0;
	if (GraphicsSystem.ShadersUsable)
	{
		// One flag for each fog formula in b0 to b2, and b3 for fog of any kind: D3DFOG_EXP gives
		// false, true, false, true.
		BOOL flags[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, mode != D3DFOG_NONE};
		WriteConstants(ZQ_D3D9_CONST_VS_BOOL, 0, flags, 4);
	}
	D3D9_Shader_RefreshUseIndex();
	return ResultOf(result);
}

int D3D9_State_SetFogColor(uint32_t color)
{
	if (DeviceMissing())
		return 0;
	int32_t *cache = (int32_t *)&D3D9State.FogColor;
	SendResult result = SendRenderState(D3D9_FIELD_FOGCOLOR, cache, (int32_t)color, D3DRS_FOGCOLOR, color, 0);
	if (result != SEND_SKIPPED)
	{
		float values[4];
		ColorToFloats(color, values);
		// The device receives the colour as given, but the pixel shaders get an alpha of 1
		// whatever the colour's top byte holds.
		values[3] = 1.0f;
		WritePixelFloats(8, values, 1);
	}
	return ResultOf(result);
}

int D3D9_State_SetFogDensity(float density)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	if (Unchanged(D3D9_FIELD_FOGDENSITY, SameBits(s.FogDensity, density)))
		return 0;
	FlushUnlessForced();
	bool sent = Note(D3D9_FIELD_FOGDENSITY, D3D9_Dev_SetRenderState(D3DRS_FOGDENSITY, FloatBits(density)));
	s.FogDensity = density;
	WriteFogRange();
	return sent ? 0 : -1;
}

int D3D9_State_SetFogStartEnd(float start, float end)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	Draw_FlushAllPending();
	// Start and end are compared and sent separately, yet WriteFogRange needs both. When both
	// change it runs twice: first with the new start and the old end, then with the final pair,
	// which replaces the first.
	if (!Unchanged(D3D9_FIELD_FOGSTART, SameBits(s.FogStart, start)))
	{
		Note(D3D9_FIELD_FOGSTART, D3D9_Dev_SetRenderState(D3DRS_FOGSTART, FloatBits(start)));
		s.FogStart = start;
		WriteFogRange();
	}
	if (!Unchanged(D3D9_FIELD_FOGEND, SameBits(s.FogEnd, end)))
	{
		Note(D3D9_FIELD_FOGEND, D3D9_Dev_SetRenderState(D3DRS_FOGEND, FloatBits(end)));
		s.FogEnd = end;
		WriteFogRange();
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Material, lights and matrices

int D3D9_State_SetMaterial(const MaterialParams *material)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	// These values are not part of the argument. They are read from GraphicsSystem, so they must
	// be set before this call, and a change in them alone is enough to send the material again.
	const float *extra = GraphicsSystem.Draw.MaterialExtra;
	bool same = memcmp(&s.Material, material, sizeof(*material)) == 0 &&
	            memcmp(s.MaterialExtra, extra, sizeof(s.MaterialExtra)) == 0;
	if (Unchanged(D3D9_FIELD_MATERIAL, same))
		return 0;
	FlushUnlessForced();
	s.Material = *material;
	memcpy(s.MaterialExtra, extra, sizeof(s.MaterialExtra));
	float registers[3][4];
	SetRow(registers[0], material->Diffuse);
	SetRow(registers[1], material->Specular);
	SetRow(registers[2], material->Power, extra[0], extra[1], extra[2]);
	// Diffuse, specular and the power row are contiguous, so one write fills VS c11 to c13 and
	// another PS c2 to c4.
	WriteVertexFloats(11, registers[0], 3);
	WritePixelFloats(2, registers[0], 3);
	// This reads the material from the cache, so it has to follow the assignment to s.Material
	// above.
	D3D9_State_RefreshAmbientConstants();
	return Note(D3D9_FIELD_MATERIAL, D3D9_Dev_SetMaterial((const D3DMATERIAL9 *)material)) ? 0 : -1;
}

int D3D9_State_SetLightEnable(int index, int enable)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	Draw_FlushAllPending();
	if (index >= 0 && index < ZQ_D3D9_LIGHT_COUNT)
	{
		s.LightEnabled[index] = enable ? 1 : 0;
		// HighestEnabledLight only rises here for a higher index. Switching off a light below the
		// highest leaves it alone, since the highest is still on.
		if (enable && index > s.HighestEnabledLight)
			s.HighestEnabledLight = index;
		else if (!enable && index == s.HighestEnabledLight)
			LowerHighestLight(index);
		// A light's ambient product is not kept up to date while the light is off, so it has to be
		// computed when the light comes on.
		D3D9_State_RefreshAmbientConstants();
	}
	// Each of the first four lights owns three boolean registers from b4 on: enabled, has a
	// position, is a spot. Light 2 uses b10 to b12, and light 3 ends at b15, the last one vertex
	// shaders have.
	if (GraphicsSystem.ShadersUsable && index >= 0 && index < 4)
		WriteVertexBool(4 + 3 * index, enable != 0);
	D3D9_Shader_RefreshUseIndex();
	return SUCCEEDED(D3D9_Dev_LightEnable((DWORD)index, enable ? TRUE : FALSE)) ? 0 : -1;
}

int D3D9_State_SetLightState(int index, const LightParams *params)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	Draw_FlushAllPending();
	// Three limits apply to the index: the cache holds ZQ_D3D9_LIGHT_COUNT lights, the shaders get
	// the blocks of the first six, and only the first four have flags. The device call at the end
	// receives the index as given.
	if (index >= 0 && index < ZQ_D3D9_LIGHT_COUNT)
		s.Lights[index] = *params;
	if (index >= 0 && index < 6)
	{
		LightBlock block;
		BuildLightBlock(*params, &block);
		WriteLightBlock(index, block, 0, 7);
		if (index < 4)
			WritePixelFloats(PixelLightColorRegister + 3 * index, block.Registers[2], 3);
		// BuildLightBlock wrote the light's plain ambient colour. For an enabled light this
		// replaces it with the product with the material's ambient, so it must run after the block
		// is written.
		D3D9_State_RefreshAmbientConstants();
	}
	if (index >= 0 && index < 4)
	{
		int type = params->Type;
		WriteVertexBool(5 + 3 * index, type == D3DLIGHT_POINT || type == D3DLIGHT_SPOT);
		WriteVertexBool(6 + 3 * index, type == D3DLIGHT_SPOT);
	}
	D3D9_Shader_RefreshUseIndex();
	return SUCCEEDED(D3D9_Dev_SetLight((DWORD)index, (const D3DLIGHT9 *)params)) ? 0 : -1;
}

void D3D9_State_RefreshAmbientConstants(void)
{
	const D3D9DeviceState &s = D3D9State;
	const MaterialParams &material = s.Material;
	// Only lights 0 to 5 have shader registers, so higher ones are left out however many are
	// enabled.
	int highest = s.HighestEnabledLight < 5 ? s.HighestEnabledLight : 5;
	for (int i = 0; i <= highest; i++)
	{
		// Lights below the highest may be off, so each one is checked.
		if (!s.LightEnabled[i])
			continue;
		float product[4];
		// The shaders get the finished product: a light ambient of 0.5 and a material ambient of
		// 0.4 are written as 0.2.
		MultiplyColor(s.Lights[i].Ambient, material.Ambient, product);
		if (i < 4)
		{
			WriteVertexFloats(VertexLightRegister + 7 * i + 4, product, 1);
			// The same product goes to three places for lights 0 to 3: row 4 of both light blocks
			// and the third register of the colour triple. They must change together.
			WritePixelFloats(PixelLightColorRegister + 3 * i + 2, product, 1);
		}
		WritePixelFloats(PixelLightRegister + 7 * i + 4, product, 1);
	}
	const float *ambient = s.Ambient;
	// The part that depends on no light: scene ambient times material ambient, plus emissive. An
	// ambient of 0.2, a material of 0.5 and an emissive of 0.1 give 0.2.
	float global[4] = {ambient[0] * material.Ambient.r + material.Emissive.r,
	                   ambient[1] * material.Ambient.g + material.Emissive.g,
	                   ambient[2] * material.Ambient.b + material.Emissive.b,
	                   ambient[3] * material.Ambient.a + material.Emissive.a};
	WriteVertexFloats(1, global, 1);
	WritePixelFloats(1, global, 1);
}

int D3D9_State_SetViewMatrix(const FloatMatrix *matrix)
{
	if (DeviceMissing())
		return 0;
	D3D9_Dev_SetTransform(D3DTS_VIEW, (const D3DMATRIX *)matrix);
	WriteVertexMatrix(6, matrix);
	// The lights' positions and directions live in view space.
	for (int i = 0; i < 6; i++)
	{
		// Only rows 0 and 1 are filled here and the rest is uninitialised, so the write must stop
		// after two registers. Lights that are off are placed too, so one switched on later
		// already fits the current view.
		LightBlock block;
		PlaceLight(D3D9State.Lights[i], &block);
		WriteLightBlock(i, block, 0, 2);
	}
	return 0;
}

int D3D9_State_SetWorldMatrix(const FloatMatrix *matrix)
{
	if (DeviceMissing())
		return 0;
	D3D9_Dev_SetTransform(D3DTS_WORLD, (const D3DMATRIX *)matrix);
	WriteVertexMatrix(94, matrix);
	return 0;
}

// ---------------------------------------------------------------------------
// Samplers and stages

int D3D9_State_SetTextureAddressU(int mode, int sampler)
{
	return SetAddress(1, mode, sampler);
}

int D3D9_State_SetTextureAddressV(int mode, int sampler)
{
	return SetAddress(2, mode, sampler);
}

int D3D9_State_SetTextureAddressW(int mode, int sampler)
{
	return SetAddress(4, mode, sampler);
}

int D3D9_State_SetTextureAddress(int mode, int sampler)
{
	return SetAddress(7, mode, sampler);
}

int D3D9_State_SetTextureAddressUVW(int modeU, int modeV, int modeW, int sampler)
{
	// Each axis goes through its own compare and send, and only the W axis decides the result.
	D3D9_State_SetTextureAddressU(modeU, sampler);
	D3D9_State_SetTextureAddressV(modeV, sampler);
	return D3D9_State_SetTextureAddressW(modeW, sampler);
}

int D3D9_State_SetMaxAnisotropy(int value, int sampler)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	// The value is held between 1 and the device's limit before it is compared, so asking for 16
	// on a device that allows 8 sends 8 once and is skipped afterwards. A reported limit of 0 sets
	// no upper bound.
	int highest = (int)D3D9Device.Caps.MaxAnisotropy;
	if (value <= 0)
		value = 1;
	if (highest > 0 && value > highest)
		value = highest;
	if (sampler != -1)
	{
		if (sampler < 0 || sampler >= ZQ_D3D9_SAMPLER_COUNT || SamplerUnchanged(sampler, ZQ_D3D9_SAMPLER_ANISOTROPY, value))
			return 0;
		SendSamplerState(sampler, ZQ_D3D9_SAMPLER_ANISOTROPY, value);
		// One sampler may now differ from the rest. Since a clamped value is at least 1, -1
		// matches no request, and the next call for all samplers is not cut short.
		s.AllSamplersAnisotropy = -1;
		s.Changed = 1;
		return 0;
	}
	if (value == s.AllSamplersAnisotropy && !s.Force)
		return 0;
	FlushUnlessForced();
	// At least the first four samplers are covered, more when the last blend used more stages:
	// with a count of 6, samplers 0 to 5 are updated.
	int count = s.LastBlendStageCount > 4 ? s.LastBlendStageCount : 4;
	if (count > ZQ_D3D9_SAMPLER_COUNT)
		count = ZQ_D3D9_SAMPLER_COUNT;
	bool sent = true;
	for (int n = 0; n < count; n++)
		if (!SamplerUnchanged(n, ZQ_D3D9_SAMPLER_ANISOTROPY, value))
			sent = SendSamplerState(n, ZQ_D3D9_SAMPLER_ANISOTROPY, value) && sent;
	// A sampler the device refused leaves the common value unknown.
	s.AllSamplersAnisotropy = sent ? value : -1;
	s.Changed = 1;
	return 0;
}

int D3D9_State_SetDrawMode(int mode)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	// This trusts DrawMode alone and looks at no sampler. Whatever changes a single filter must
	// therefore set the mode to ZQ_D3D9_DRAWMODE_INDIVIDUAL.
	if (mode == s.DrawMode && !s.Force)
		return 0;
	FlushUnlessForced();
	bool sent = true;
	if (mode == ZQ_D3D9_DRAWMODE_INDIVIDUAL && s.Force)
	{
		// The filters set one by one are the device's too after a forced
		// re-send.
		for (int n = 0; n < ZQ_D3D9_SAMPLER_COUNT; n++)
			for (int which = ZQ_D3D9_SAMPLER_MAG; which <= ZQ_D3D9_SAMPLER_MIP; which++)
				SendSamplerState(n, which, s.Samplers[n].Values[which]);
		return 0;
	}
	int32_t filters[3];
	// Only point, linear and anisotropic have filters of their own. Individual mode is entered
	// through D3D9_State_SetSamplerFilter, so asking for it here unforced, while another mode is
	// cached, answers -1.
	if (!DrawModeFilters(mode, filters))
		return -1;
	for (int n = 0; n < ZQ_D3D9_SAMPLER_COUNT; n++)
		for (int which = ZQ_D3D9_SAMPLER_MAG; which <= ZQ_D3D9_SAMPLER_MIP; which++)
			if (!SamplerUnchanged(n, which, filters[which]))
				sent = SendSamplerState(n, which, filters[which]) && sent;
	// With a filter the device refused the mode is not the device's.
	s.DrawMode = sent ? mode : ZQ_D3D9_DRAWMODE_INDIVIDUAL;
	s.Changed = 1;
	return 0;
}

int D3D9_State_SetSamplerFilter(int sampler, int which, int filter)
{
	if (DeviceMissing() || sampler < 0 || sampler >= ZQ_D3D9_SAMPLER_COUNT || which < ZQ_D3D9_FILTER_MAG ||
	    which > ZQ_D3D9_FILTER_MIP)
		return 0;
	D3D9DeviceState &s = D3D9State;
	// Maps the public filter number to the sampler cache's index, keeping the order of
	// magnification, minification and mip.
	int state = ZQ_D3D9_SAMPLER_MAG + (which - ZQ_D3D9_FILTER_MAG);
	if (!SamplerUnchanged(sampler, state, filter))
		SendSamplerState(sampler, state, filter);
	// Set even when the filter was unchanged, so that the next D3D9_State_SetDrawMode checks the
	// samplers instead of returning early.
	s.DrawMode = ZQ_D3D9_DRAWMODE_INDIVIDUAL;
	s.Changed = 1;
	return 0;
}

int D3D9_State_SetTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	if (DeviceMissing())
		return 0;
	D3D9DeviceState &s = D3D9State;
	bool on = use == 1;
	// Stage -1 covers the first four stages and sends without comparing anything.
	if (stage == -1)
	{
		FlushUnlessForced();
		for (int n = 0; n < 4; n++)
		{
			Note(D3D9_FIELD_TEXTURE_TRANSFORM0 + n,
			     D3D9_Dev_SetTextureStageState(n, D3DTSS_TEXTURETRANSFORMFLAGS, on ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE));
			if (on)
				D3D9_Dev_SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + n), (const D3DMATRIX *)matrix);
			s.TextureTransformUse[n] = on;
			if (matrix != NULL)
				s.TextureTransforms[n] = *matrix;
		}
		return 0;
	}
	if (stage < 0 || stage >= D3D9_State_GetStageCount())
		return 0;
	int field = D3D9_FIELD_TEXTURE_TRANSFORM0 + stage;
	bool known = !s.Unknown[field];
	bool was = s.TextureTransformUse[stage] != 0;
	// Only the case of off staying off can be skipped. Matrices are not compared, so a stage that
	// stays on sends its matrix again.
	if (!was && !on && known && !s.Force)
		return 0;
	FlushUnlessForced();
	if (!on)
		Note(field, D3D9_Dev_SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE));
	else
	{
		// The flag is sent only when the stage goes on, its state is unknown or states are forced;
		// a change of matrix alone needs just the transform.
		if (!was || !known || s.Force)
			Note(field, D3D9_Dev_SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3));
		D3D9_Dev_SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + stage), (const D3DMATRIX *)matrix);
		if (matrix != NULL)
			s.TextureTransforms[stage] = *matrix;
	}
	s.TextureTransformUse[stage] = on;
	return 0;
}

int D3D9_State_ResetTexCoordIndex(void)
{
	if (DeviceMissing())
		return 0;
	int count = D3D9_State_GetStageCount();
	for (int n = 0; n < count; n++)
	{
		int32_t &cached = D3D9State.Blend.Stages[n].TexCoordIndex;
		// Stage n reads coordinate set n here, whereas D3D9_State_SetBaseState gives the first
		// four stages sets 0, 1, 1 and 0. After that call, stages 2 and 3 are the ones sent again.
		if (Unchanged(D3D9_FIELD_TEXCOORDINDEX0 + n, cached == n))
			continue;
		Note(D3D9_FIELD_TEXCOORDINDEX0 + n, D3D9_Dev_SetTextureStageState(n, D3DTSS_TEXCOORDINDEX, n));
		cached = n;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Rectangles and targets

int D3D9_State_SetScissorRect(const RECT *rect)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	if (Unchanged(D3D9_FIELD_SCISSOR, memcmp(&s.ScissorRect, rect, sizeof(RECT)) == 0))
		return 0;
	// The flush comes first because its draws belong to the scene that EndOpenScene then closes.
	FlushUnlessForced();
	EndOpenScene();
	RECT wanted = *rect;
	Note(D3D9_FIELD_SCISSOR, D3D9_Dev_SetScissorRect(&wanted));
	s.ScissorRect = wanted;
	return 0;
}

int D3D9_State_SetViewport(const D3DVIEWPORT9 *viewport)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	if (Unchanged(D3D9_FIELD_VIEWPORT, memcmp(&s.Viewport, viewport, sizeof(D3DVIEWPORT9)) == 0))
		return 0;
	FlushUnlessForced();
	EndOpenScene();
	D3DVIEWPORT9 wanted = *viewport;
	HRESULT result = D3D9_Dev_SetViewport(&wanted);
	// Only an accepted viewport is cached. After a refusal the cache keeps the last good one, and
	// the unknown mark lets the next call through.
	if (Note(D3D9_FIELD_VIEWPORT, result))
		s.Viewport = wanted;
	else
		Log_FormatUtf16(L"ビューポートのセットに失敗しました ErrorCode %x", (unsigned)result);
	return 0;
}

int D3D9_State_SetViewportRect(int x1, int y1, int x2, int y2)
{
	// The right and bottom edges are exclusive: 10 to 110 gives a width of 100. Reversed edges
	// give 0, where a plain subtraction would wrap to a huge unsigned size.
	D3DVIEWPORT9 viewport = {(DWORD)x1, (DWORD)y1, (DWORD)(x2 > x1 ? x2 - x1 : 0), (DWORD)(y2 > y1 ? y2 - y1 : 0),
	                         0.0f, 1.0f};
	return D3D9_State_SetViewport(&viewport);
}

int D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int index)
{
	if (DeviceMissing() || index < 0 || index >= ZQ_D3D9_RENDER_TARGET_COUNT)
		return -1;
	D3D9DeviceState &s = D3D9State;
	int field = D3D9_FIELD_RENDER_TARGET0 + index;
	if (Unchanged(field, s.RenderTargets[index] == surface))
		return 0;
	FlushUnlessForced();
	bool sent = Note(field, D3D9_Dev_SetRenderTarget(index, surface));
	s.RenderTargets[index] = surface;
	D3DSURFACE_DESC desc;
	// A new target 0 gives the device a viewport over all of it.
	if (sent && index == 0 && SUCCEEDED(D3D9_Surface_GetDesc(surface, &desc)))
	{
		// The cache has to follow that change. Otherwise setting the earlier viewport again would
		// look unchanged and be skipped.
		s.Viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
		s.Unknown[D3D9_FIELD_VIEWPORT] = 0;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Input and shaders

int D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	if (Unchanged(D3D9_FIELD_VERTEX_BUFFER, s.VertexBuffer == buffer && s.VertexStride == stride))
		return 0;
	// NULL is only noted in the cache and the device keeps its stream. The next real buffer
	// differs from NULL and is therefore sent.
	if (buffer != NULL)
		Note(D3D9_FIELD_VERTEX_BUFFER, D3D9_Dev_SetStreamSource(0, buffer, 0, (UINT)stride));
	s.VertexBuffer = buffer;
	s.VertexStride = stride;
	return 0;
}

int D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	if (Unchanged(D3D9_FIELD_INDEX_BUFFER, s.IndexBuffer == buffer))
		return 0;
	if (buffer != NULL)
		Note(D3D9_FIELD_INDEX_BUFFER, D3D9_Dev_SetIndices(buffer));
	s.IndexBuffer = buffer;
	return 0;
}

int D3D9_State_SetFVF(DWORD fvf)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	s.Changed = 1;
	// The same code again, with no declaration in its place, is already
	// the device's: sending it would only make the device rebuild its
	// vertex format at every draw.
	bool declared = s.Declaration != NULL || s.Unknown[D3D9_FIELD_DECLARATION];
	if (fvf != 0 && fvf == s.Fvf && !declared && !s.Force)
		return 0;
	ClearDeclaration();
	// A zero code reaches the device only while forcing; otherwise removing the declaration is all
	// that is done.
	if (fvf != 0 || s.Force)
		D3D9_Dev_SetFVF(fvf);
	s.Fvf = fvf;
	return 0;
}

int D3D9_State_SetVertexDecl(IDirect3DVertexDeclaration9 *declaration)
{
	if (DeviceMissing())
		return -1;
	SetDeclaration(declaration);
	// The declaration takes the place of the vertex format code. Clearing it keeps
	// D3D9_State_SetFVF from treating the earlier code as still in force.
	D3D9State.Fvf = 0;
	D3D9State.Changed = 1;
	return 0;
}

int D3D9_State_SetModelVertexDecl(int meshKind, int skinningVariant, int texCoordSets)
{
	if (meshKind < 0 || meshKind > 1 || skinningVariant < 0 || skinningVariant > 2 || texCoordSets < 0 ||
	    texCoordSets > 8)
		return -1;
	// Two mesh kinds, three skinning variants and nine coordinate counts (0 to 8) make 54 slots.
	// Kind 1, variant 2 and 8 sets give (1 * 3 + 2) * 9 + 8 = 53, the last one.
	return D3D9_State_SetVertexDecl(D3D9_VertexDecl_GetModel((meshKind * 3 + skinningVariant) * 9 + texCoordSets));
}

int D3D9_State_SetVertexShader(IDirect3DVertexShader9 *shader, int tag)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	if (SendObject(D3D9_FIELD_VERTEX_SHADER, &s.VertexShader, shader, D3D9_Dev_SetVertexShader))
		s.Changed = 1;
	// The tag is stored even when the shader was unchanged, since the same shader may be set again
	// under another tag. A nonzero tag lets it survive a reset with keepTagged.
	s.VertexShaderTag = tag;
	return 0;
}

int D3D9_State_SetPixelShader(IDirect3DPixelShader9 *shader, int tag)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	// The send stands first in the condition, so it happens for every tag; only an untagged shader
	// raises Changed.
	if (SendObject(D3D9_FIELD_PIXEL_SHADER, &s.PixelShader, shader, D3D9_Dev_SetPixelShader) && tag == 0)
		s.Changed = 1;
	s.PixelShaderTag = tag;
	return 0;
}

int D3D9_State_SetVertexShaderHandle(int handle)
{
	ShaderRecord *record = Shader_RecordFromHandle(handle, 0);
	if (record == NULL || record->Kind != ZQ_SHADER_VERTEX)
		return -1;
	// Set with tag 0, so a later reset removes this shader even when keepTagged is given.
	return D3D9_State_SetVertexShader((IDirect3DVertexShader9 *)record->Platform[0], 0);
}

int D3D9_State_SetPixelShaderHandle(int handle)
{
	ShaderRecord *record = Shader_RecordFromHandle(handle, 0);
	if (record == NULL || record->Kind != ZQ_SHADER_PIXEL)
		return -1;
	return D3D9_State_SetPixelShader((IDirect3DPixelShader9 *)record->Platform[0], 0);
}

int D3D9_State_ResetVertexShader(int keepTagged)
{
	D3D9DeviceState &s = D3D9State;
	if (keepTagged && s.VertexShader != NULL && s.VertexShaderTag != 0 && !s.Force)
		return 0;
	// A field whose last device call failed counts as something to remove, even though the cache
	// shows NULL.
	bool unknown = s.Unknown[D3D9_FIELD_VERTEX_SHADER] || s.Unknown[D3D9_FIELD_DECLARATION];
	if (s.VertexShader == NULL && s.Declaration == NULL && !unknown && !s.Force)
		return 0;
	if (DeviceMissing())
		return -1;
	if (s.Force || s.VertexShader != NULL || s.Unknown[D3D9_FIELD_VERTEX_SHADER])
		Note(D3D9_FIELD_VERTEX_SHADER, D3D9_Dev_SetVertexShader(NULL));
	s.VertexShader = NULL;
	s.VertexShaderTag = 0;
	ClearDeclaration();
	// With the code cleared, the next D3D9_State_SetFVF is sent even if it asks for the same
	// format as before.
	s.Fvf = 0;
	s.Changed = 1;
	return 0;
}

int D3D9_State_ResetPixelShader(int keepTagged)
{
	D3D9DeviceState &s = D3D9State;
	if (keepTagged && s.PixelShader != NULL && s.PixelShaderTag != 0 && !s.Force)
		return 0;
	if (s.PixelShader == NULL && !s.Unknown[D3D9_FIELD_PIXEL_SHADER] && !s.Force)
		return 0;
	if (DeviceMissing())
		return -1;
	Note(D3D9_FIELD_PIXEL_SHADER, D3D9_Dev_SetPixelShader(NULL));
	s.PixelShader = NULL;
	s.PixelShaderTag = 0;
	s.Changed = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Whole-state operations

int D3D9_State_SetBaseState(void)
{
	if (DeviceMissing())
		return -1;
	D3D9DeviceState &s = D3D9State;
	FlushUnlessForced();
	static const int32_t CoordinateSets[4] = {0, 1, 1, 0};
	for (int n = 0; n < 4; n++)
	{
		// The cached address modes are sent back without a compare, so the device matches the
		// cache again whatever it held.
		SendSamplerState(n, ZQ_D3D9_SAMPLER_ADDRESSU, s.Samplers[n].Values[ZQ_D3D9_SAMPLER_ADDRESSU]);
		SendSamplerState(n, ZQ_D3D9_SAMPLER_ADDRESSV, s.Samplers[n].Values[ZQ_D3D9_SAMPLER_ADDRESSV]);
		Note(D3D9_FIELD_TEXCOORDINDEX0 + n, D3D9_Dev_SetTextureStageState(n, D3DTSS_TEXCOORDINDEX, CoordinateSets[n]));
		s.Blend.Stages[n].TexCoordIndex = CoordinateSets[n];
		if (D3D9Device.StageTempRegister)
		{
			D3D9_Dev_SetTextureStageState(n, D3DTSS_RESULTARG, D3DTA_CURRENT);
			s.Blend.Stages[n].ResultToTemp = 0;
		}
	}
	Note(D3D9_FIELD_SHADEMODE, D3D9_Dev_SetRenderState(D3DRS_SHADEMODE, s.ShadeMode));
	Note(D3D9_FIELD_LIGHTING, D3D9_Dev_SetRenderState(D3DRS_LIGHTING, s.Lighting));
	// Culling goes off on the device only: the cached mode no longer says
	// what the device holds.
	D3D9_Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
	s.Unknown[D3D9_FIELD_CULLMODE] = 1;
	D3D9_Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
	static const float VertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
	static const float PixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
	WriteVertexFloats(0, VertexBase, 1);
	WritePixelFloats(0, PixelBase, 1);
	// Passing 0 removes tagged shaders too.
	D3D9_State_ResetVertexShader(0);
	D3D9_State_ResetPixelShader(0);
	// Forgotten without a device call: the next set sends them.
	s.VertexBuffer = NULL;
	s.VertexStride = 0;
	s.IndexBuffer = NULL;
	s.Changed = 1;
	return 0;
}

int D3D9_State_ApplyStageBlendInfo(const D3D9StageBlendRecord *record, int texturesOnly, int handles, int shaders)
{
	Draw_FlushAllPending();
	D3D9_BuildAndApplyStageBlend(record, texturesOnly, handles, shaders);
	// The device's stages are the caller's now: the next draw builds its
	// own again.
	D3D9DrawCache.RebuildStages = 1;
	D3D9DrawCache.TexturesChanged = 1;
	D3D9State.Changed = 1;
	return 0;
}

void D3D9_State_ReapplyAll(void)
{
	if (DeviceMissing())
		return;
	D3D9DeviceState &s = D3D9State;
	// Raised only after the device check, so no return leaves it set. While it is up, the setters
	// resend equal values and FlushUnlessForced draws nothing.
	s.Force = 1;
	s.Changed = 1;
	D3D9_State_SetFogEnable(s.FogEnable);
	// A copy is passed because the setter writes s.Viewport itself; the argument then never points
	// at the entry being replaced.
	D3DVIEWPORT9 viewport = s.Viewport;
	D3D9_State_SetViewport(&viewport);
	RECT scissor = s.ScissorRect;
	D3D9_State_SetScissorRect(&scissor);
	D3D9_Draw_ReapplyTexture();
	// This switches culling off on the device and removes both shaders, so it has to run before
	// the cull mode is sent further down.
	D3D9_State_SetBaseState();
	D3D9_State_SetDrawMode(s.DrawMode);
	D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 0);
	D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 1);
	D3D9_State_SetZEnable(s.ZEnable);
	D3D9_State_SetZWriteEnable(s.ZWriteEnable);
	D3D9_State_SetZFunc(s.ZFunc);
	D3D9_State_SetDepthBias(s.DepthBias);
	D3D9_State_SetFillMode(s.FillMode);
	// Puts back the culling that D3D9_State_SetBaseState switched off and clears its unknown mark
	// if the device accepts.
	D3D9_State_SetCullMode(s.CullMode);
	D3D9_State_SetShadeMode(s.ShadeMode);
	MaterialParams material = s.Material;
	D3D9_State_SetMaterial(&material);
	D3D9_State_SetSpecularEnable(s.SpecularEnable);
	D3D9_State_SetUseVertexDiffuseColor(s.DiffuseFromVertex);
	D3D9_State_SetUseVertexSpecularColor(s.SpecularFromVertex);
	// Comes last, after the setters above have written their registers, and covers the full
	// register count of every constant type.
	for (int type = 0; type < ZQ_D3D9_CONST_TYPE_COUNT; type++)
		D3D9_ShaderConst_Upload(&D3D9ShaderConstants, type, 0, NULL, D3D9_ShaderConst_GetRegisterCount(type));
	// Left raised, it would make later setters send every value again and skip the flush that
	// keeps batched vertices under their old state.
	s.Force = 0;
}

void D3D9_State_ForgetDeviceObjects(void)
{
	D3D9DeviceState &s = D3D9State;
	// Only the cache is cleared: no device call is made and nothing is released, as the setters
	// here take no references of their own.
	s.Declaration = NULL;
	s.Fvf = 0;
	s.VertexBuffer = NULL;
	s.VertexStride = 0;
	s.IndexBuffer = NULL;
	s.VertexShader = NULL;
	s.VertexShaderTag = 0;
	s.PixelShader = NULL;
	s.PixelShaderTag = 0;
	s.DepthSurface = NULL;
	s.DepthSurfaceKnown = 0;
}
