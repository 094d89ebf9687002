// ZqGraphicsD3D11Shaders3D.cpp
// The shaders of 3D ordinary drawing on Direct3D 11.

#include "ZqGraphicsD3D11Shaders3D.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// Which entries hold vertex shaders; the others hold pixel shaders.
bool IsVertexEntry(int index)
{
	// Relies on the enum order: the vertex entries are 0-7 and the run 2360-2525, where the
	// shadow-map, unlit and vertex-lit groups lie side by side. The answer picks the cast both
	// when an object is made and when it is released, so a group that moves in the table needs
	// this test changed with it.
	return index < D3D11_3D_PS_PIXEL_LIT || (index >= D3D11_3D_VS_SHADOW_MAP && index < D3D11_3D_PS_SHADOW_MAP);
}

ShaderCode Codes3D[D3D11_3D_TABLE_SIZE];
void *Objects3D[D3D11_3D_TABLE_SIZE];
D3D11LazyShaderTable Package3D = {&ShaderPackage_D3D11Normal3D, D3D11_3D_TABLE_SIZE, IsVertexEntry, Codes3D, Objects3D,
	0, NULL};

// The Graph handle type's lock, once the type is registered.
LockRecord *GraphTypeLock(void)
{
	// NULL before registration makes D3D11_LazyTable_Load run without a lock.
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH);
	return type != NULL && type->Initialized ? &type->Lock : NULL;
}

int LightCount(const int32_t types[6])
{
	// Counts used slots wherever they lie among the six, so gaps between lights do not matter.
	int n = 0;
	for (int i = 0; i < 6; i++)
		n += types[i] != 0;
	return n;
}

} // namespace

void D3D11_ChooseNormal3DShaders(const D3D11Normal3DInputs *in, const ShaderCode *codes, D3D11Normal3DChoice *out)
{
	// The effective blend row: subtractive (3) is drawn as row 16; the
	// plain mode as alpha blending with a texture and texture alpha
	// blending, else as row 14 onto a render-target graph with alpha.
	int mode = in->BlendMode;
	if (mode == 3)
		mode = 16;
	else if (mode == 0)
	{
		// The order matters: a texture with alpha blending wins over a target with alpha. Modes
		// other than 0 and 3 pass through unchanged.
		if (in->TextureAlphaBlend && in->TextureSet)
			mode = 1;
		else if (in->TargetHasAlpha)
			mode = 14;
	}
	// A mode outside the table falls back to kind 0, and an unknown fog mode to 0 below, because
	// both are factors of the table indices and would otherwise select an entry of another group.
	const int kind = mode >= 0 && mode < ZQ_D3D11_BLEND_MODE_COUNT ? BlendModeTable[mode].ShaderKind : 0;
	const int fog = in->FogMode >= 0 && in->FogMode <= 3 ? in->FogMode : 0;
	const int s = in->Shadow ? 1 : 0;
	const int v = in->Variant ? 1 : 0;
	out->Kind = kind;

	// Tested before lighting, so a shadow map being drawn ignores lights, fog and blend kind; only
	// the variant still counts.
	if (in->ShadowMapDrawing)
	{
		out->VertexIndex = D3D11_3D_VS_SHADOW_MAP;
		out->PixelIndex = D3D11_3D_PS_SHADOW_MAP + v;
		return;
	}
	if (!in->Lighting)
	{
		out->VertexIndex = D3D11_3D_VS_UNLIT + fog;
		out->PixelIndex = D3D11_3D_PS_UNLIT + kind * 2 + v;
		return;
	}
	// The same copy serves both lit paths: when the per-pixel pair is not taken, the vertex-lit
	// choice reads the array as Shader_SixLightCombination left it.
	int types[6];
	for (int i = 0; i < 6; i++)
		types[i] = in->LightTypes[i];
	// Four or more lights ask for the per-pixel pair. With fog 2, shadow on, combination 0, kind 1
	// and variant 1, the vertex entry is 0 + 2 + 4 = 6 and the pixel entry 8 + 2 x (84 x 7 + 1) +
	// 1 = 1187. Both codes are checked together so that a per-pixel shader is not paired with a
	// vertex-lit one.
	if (LightCount(in->LightTypes) > 3)
	{
		const int vertex = D3D11_3D_VS_PIXEL_LIT + fog + 4 * s;
		const int pixel = D3D11_3D_PS_PIXEL_LIT + 2 * ((Shader_SixLightCombination(types) + 84 * s) * 7 + kind) + v;
		if (codes[vertex].Size != 0 && codes[pixel].Size != 0)
		{
			out->VertexIndex = vertex;
			out->PixelIndex = pixel;
			return;
		}
	}
	// The vertex shader is chosen by light type, the pixel shader only by the coarser light class.
	// With fog 1, no shadow and combination 5 the vertex entry is 2366 + 20 + 5 = 2391; with class
	// combination 3, kind 2 and no variant the pixel entry is 2542 + 2 x 23 = 2588.
	int classes[3];
	for (int i = 0; i < 3; i++)
		classes[i] = Shader_LightClassOfType(types[i]);
	out->VertexIndex = D3D11_3D_VS_VERTEX_LIT + 20 * (fog + 4 * s) + Shader_ThreeLightCombination(types);
	out->PixelIndex =
		D3D11_3D_PS_VERTEX_LIT + 2 * ((Shader_ThreeLightClassCombination(classes) + 10 * s) * 7 + kind) + v;
}

int D3D11_LazyTable_Load(D3D11LazyShaderTable *table)
{
	// Once loaded, draws skip the lock.
	if (table->Loaded)
		return 1;
	LockRecord *lock = GraphTypeLock();
	if (lock != NULL)
		Thread_LockCriticalSection(lock, __FILE__, __LINE__);
	int result = 1;
	// Tested again under the lock, as another thread may have unpacked the table while this one
	// waited. Loaded is set only after success, so a failed load is tried again by the next call.
	if (!table->Loaded)
	{
		if (ShaderPackage_UnpackTable(table->Package, table->Count, 1, __FILE__, __LINE__, &table->Block,
				table->Codes) == 0)
			table->Loaded = 1;
		else
			result = 0;
	}
	if (lock != NULL)
		Thread_UnlockCriticalSection(lock);
	return result;
}

void D3D11_LazyTable_Free(D3D11LazyShaderTable *table)
{
	Mem_Free(table->Block);
	table->Block = NULL;
	// With the slots cleared, D3D11_LazyTable_Object makes nothing new until the table is loaded
	// again.
	memset(table->Codes, 0, sizeof(ShaderCode) * table->Count);
	table->Loaded = 0;
}

void D3D11_LazyTable_ReleaseObjects(D3D11LazyShaderTable *table)
{
	for (int i = 0; i < table->Count; i++)
	{
		if (table->Objects[i] == NULL)
			continue;
		if (table->IsVertexEntry(i))
			D3D11_VertexShader_Release((ID3D11VertexShader *)table->Objects[i]);
		else
			D3D11_PixelShader_Release((ID3D11PixelShader *)table->Objects[i]);
		// An emptied slot is not released twice, and its object can be made anew from the code.
		table->Objects[i] = NULL;
	}
}

void *D3D11_LazyTable_Object(D3D11LazyShaderTable *table, int index)
{
	if (index < 0 || index >= table->Count)
		return NULL;
	// A reference to the slot, so the device call below stores the new object straight into the
	// table. An object already made is returned without looking at its code.
	void *&object = table->Objects[index];
	const ShaderCode &code = table->Codes[index];
	if (object != NULL || code.Code == NULL)
		return object;
	HRESULT hr = table->IsVertexEntry(index)
		? D3D11_Dev_CreateVertexShader(code.Code, code.Size, (ID3D11VertexShader **)&object)
		: D3D11_Dev_CreatePixelShader(code.Code, code.Size, (ID3D11PixelShader **)&object);
	// A refused entry stays empty and is tried again on the next request.
	if (hr != S_OK)
		object = NULL;
	return object;
}

int D3D11_LoadShaderPackage3D(void)
{
	return D3D11_LazyTable_Load(&Package3D);
}

void D3D11_ReleaseShaderPackage3D(void)
{
	D3D11_LazyTable_Free(&Package3D);
}

const ShaderCode *D3D11_Get3DShaderCodes(void)
{
	return Package3D.Codes;
}

void D3D11_Release3DShaderObjects(void)
{
	D3D11_LazyTable_ReleaseObjects(&Package3D);
}

void *D3D11_Get3DShaderObject(int index)
{
	return D3D11_LazyTable_Object(&Package3D, index);
}

void D3D11_GatherNormal3DInputs(D3D11Normal3DInputs *in)
{
	const D3D11DeviceState &state = D3D11State;
	const DrawSettings &draw = GraphicsSystem.Draw;
	const D3D11DrawState &d = D3D11Draw;
	// The clearing is needed by Shadow, which is only ORed into below.
	memset(in, 0, sizeof(*in));
	in->BlendMode = state.BlendMode;
	in->TextureSet = d.Texture != NULL;
	in->TextureAlphaTest = d.TextureAlphaTest;
	in->TextureAlphaBlend = d.TextureAlphaBlend;
	in->TargetHasAlpha = draw.TargetHasAlpha;
	in->FogMode = state.FogEnable ? state.FogMode : 0;
	for (int i = 0; i < 3; i++)
		in->Shadow |= draw.ShadowMapSlots[i] != 0;
	in->ShadowMapDrawing = draw.ShadowMapDrawing;
	in->Lighting = state.Lighting;
	for (int i = 0; i < 6; i++)
		in->LightTypes[i] = state.LightEnable[i] ? state.Lights[i].Type : 0;
	in->Variant = d.AlphaTestVariant;
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup(void)
{
	// Must come first: the choice tests the code sizes, and the objects are made from these codes.
	if (!D3D11_LoadShaderPackage3D())
		return 0;
	D3D11Normal3DInputs in;
	D3D11_GatherNormal3DInputs(&in);

	// Texture alpha counts as 1 when neither texture switch is on and
	// depth testing is off.
	D3D11_Draw_SetIgnoreTextureAlpha(!in.TextureAlphaTest && !in.TextureAlphaBlend &&
		!D3D11State.DepthStencilDesc.DepthEnable);

	D3D11Normal3DChoice choice;
	D3D11_ChooseNormal3DShaders(&in, Package3D.Codes, &choice);
	// Both objects are fetched before either is bound, so a failure leaves the bound shaders as
	// they were.
	ID3D11VertexShader *vertexShader = (ID3D11VertexShader *)D3D11_Get3DShaderObject(choice.VertexIndex);
	if (vertexShader == NULL)
	{
		Log_AddTextUtf16(L"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
		return 0;
	}
	ID3D11PixelShader *pixelShader = (ID3D11PixelShader *)D3D11_Get3DShaderObject(choice.PixelIndex);
	if (pixelShader == NULL)
	{
		Log_AddTextUtf16(L"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
		return 0;
	}

	// The vertex shader is bound again only when it changed or Force is set; the geometry shader
	// is cleared along with it.
	if (D3D11State.VertexShader != vertexShader || D3D11State.Force)
	{
		D3D11_State_SetVertexShader(vertexShader, 1);
		D3D11_State_ClearGeometryShader();
	}
	// Not the 2D choice's binding: the next 2D draw chooses again.
	D3D11_State_SetPixelShader(pixelShader, 0);
	D3D11State.PixelShaderNormal = 0;
	return 1;
}
