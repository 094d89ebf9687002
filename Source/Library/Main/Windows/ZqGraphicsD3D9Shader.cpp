// ZqGraphicsD3D9Shader.cpp
// The Direct3D 9 back end's shader packages.

#include "ZqGraphicsD3D9Shader.h"

#include "ZqGraphicsD3D9.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

// Loads the Direct3D 9 shader packages, makes the shader objects and vertex declarations from them
// and from fixed tables, and picks the shader a model draw binds. D3D9_Shader_Initialize unpacks
// the packages once and makes the base shaders at once, while model shaders are only registered as
// code and made when D3D9_Shader_SetupModel first needs them. D3D9_Shader_RefreshUseIndex turns
// lights, fog and shadow state into partial shader indices, and its many-light flag steers
// D3D9_Shader_SetupModel. The objects sit in file-level tables and depend on the device, so the
// release functions must run while it still exists.
const char D3D9_Base2DVertexShaderName[] = "Base2DVertexShader.vso";
const char D3D9_MaskBlendShaderName[] = "ps_mask_blend.pso";
// The first index is the channel, the second 1 for the reversed variant. MakeMaskShaders stores
// each shader under the same two indices, so a reordering here changes what a MaskChannel slot
// holds.
const char *const D3D9_MaskChannelShaderNames[4][2] = {
	{"ps_mask_blend_use_grhandle_cha.pso", "ps_mask_blend_use_grhandle_cha_reverse.pso"},
	{"ps_mask_blend_use_grhandle_chr.pso", "ps_mask_blend_use_grhandle_chr_reverse.pso"},
	{"ps_mask_blend_use_grhandle_chg.pso", "ps_mask_blend_use_grhandle_chg_reverse.pso"},
	{"ps_mask_blend_use_grhandle_chb.pso", "ps_mask_blend_use_grhandle_chb_reverse.pso"},
};

namespace
{

// The blocks are tagged with the back end's name.
const char MemoryTag[] = "ZqGraphicsD3D9";

// Everything here is filled and cleared together: Unpacked is 1 only while all three packages are
// held.
struct D3D9ShaderPackageState
{
	int32_t Unpacked;
	uint8_t *BaseBlock;
	uint8_t *MixBlock;
	uint8_t *FilterBlock;
	ArchiveContext BaseArchive;
	ArchiveContext FilterArchive;
	ShaderCode MixCodes[D3D9_MIX_TABLE_SIZE];
};

D3D9ShaderPackageState Packages;

// Copies the family's first name and writes each digit at its position.
void WriteName(const char *first, const int *positions, const int *digits, int count, char *name)
{
	// The zero fill and the copy limit of one less than the buffer keep the name terminated.
	memset(name, 0, D3D9_BASE_NAME_SIZE);
	strncpy(name, first, D3D9_BASE_NAME_SIZE - 1);
	// One character is written per digit, so each value must be 0 to 9, and the positions must
	// match the digit places in the first name.
	for (int i = 0; i < count; i++)
		name[positions[i]] = (char)('0' + digits[i]);
}

} // namespace

void D3D9_ShaderCode_UntexturedName(int kind, int alphaChannel, char *name)
{
	static const int Positions[2] = {15, 20};
	const int digits[2] = {kind, alphaChannel};
	WriteName("ps_nonetex_type0_ach0.pso", Positions, digits, 2, name);
}

// The positions count from 0 in the name below: the blend digit is character 8, the kind 14, and
// so on. Renaming the family means counting them again.
void D3D9_ShaderCode_TexturedName(int blend, int kind, int ignoreColor, int ignoreAlpha, int alphaChannel,
	char *name)
{
	static const int Positions[5] = {8, 14, 23, 33, 38};
	const int digits[5] = {blend, kind, ignoreColor, ignoreAlpha, alphaChannel};
	WriteName("ps_blend0_type0_igcolor0_igtalpha0_ach0.pso", Positions, digits, 5, name);
}

// Returns 1 when the packages are ready, also on a repeated call, and 0 when one of them could not
// be unpacked.
int D3D9_ShaderCode_UnpackPackages(void)
{
	if (Packages.Unpacked)
		return 1;
	Shader_BuildLightTables();
	// The unpack calls give 0 for success, and the chain stops at the first failure, so later
	// blocks stay zero.
	if (ShaderPackage_UnpackArchive(&ShaderPackage_D3D9Base, MemoryTag, __LINE__, &Packages.BaseBlock,
			&Packages.BaseArchive) != 0 ||
		ShaderPackage_UnpackTable(&ShaderPackage_D3D9Mix, D3D9_MIX_TABLE_SIZE, 0, MemoryTag, __LINE__,
			&Packages.MixBlock, Packages.MixCodes) != 0 ||
		ShaderPackage_UnpackArchive(&ShaderPackage_D3D9Filter, MemoryTag, __LINE__, &Packages.FilterBlock,
			&Packages.FilterArchive) != 0)
	{
		// Drops the packages that did unpack, so that a later call starts from nothing.
		D3D9_ShaderCode_ReleasePackages();
		return 0;
	}
	Packages.Unpacked = 1;
	return 1;
}

// Also used for a half-finished unpack, so it has to cope with blocks that were never filled.
int D3D9_ShaderCode_ReleasePackages(void)
{
	ShaderPackage_CloseArchive(&Packages.BaseArchive, &Packages.BaseBlock);
	ShaderPackage_CloseArchive(&Packages.FilterArchive, &Packages.FilterBlock);
	Mem_Free(Packages.MixBlock);
	// Clears Unpacked as well, which lets the next call unpack again, and leaves no pointer to the
	// freed blocks.
	memset(&Packages, 0, sizeof(Packages));
	return 1;
}

// The address stays the same for the life of the program, but the archive has contents only
// between a successful unpack and the release.
ArchiveContext *D3D9_GetBaseShaderArchive(void)
{
	return &Packages.BaseArchive;
}

ArchiveContext *D3D9_GetFilterShaderArchive(void)
{
	return &Packages.FilterArchive;
}

// The table has D3D9_MIX_TABLE_SIZE entries, all zero while the packages are not unpacked.
const ShaderCode *D3D9_GetMixShaderCodes(void)
{
	return Packages.MixCodes;
}

// ---------------------------------------------------------------------------
// The base shaders

D3D9BaseShaderTable D3D9BaseShaderObjects;
// Written by D3D9_Shader_RefreshUseIndex; it goes stale when lights, fog or shadow maps change
// without a new refresh.
D3D9ShaderUseIndex D3D9ShaderUse;

namespace
{

// Where a base shader stands: found and made, missing from the package, or
// refused by the device.
enum BaseShaderResult
{
	BASE_MADE = 0,
	BASE_MISSING = 1,
	BASE_REFUSED = 2
};

// Looks the name up in the base archive and hands its code to the given create function. A missing
// member is logged here by name, while a refusal is left to the caller, which knows what group of
// shaders it was making.
template <typename Shader>
BaseShaderResult MakeBaseShader(const char *name, Shader **slot,
                                HRESULT (*create)(const DWORD *, Shader **))
{
	ShaderCode code;
	if (ShaderPackage_LocateMember(&Packages.BaseArchive, name, &code) != 0)
	{
		wchar_t wide[D3D9_BASE_NAME_SIZE];
		int n = 0;
		// Widened byte by byte because the wide log format needs a wide string; the limit keeps
		// one place for the terminator.
		for (; name[n] != 0 && n < D3D9_BASE_NAME_SIZE - 1; n++)
			wide[n] = (wchar_t)(unsigned char)name[n];
		wide[n] = 0;
		Log_FormatUtf16(L"シェーダーパッケージに %s がありません\n", wide);
		return BASE_MISSING;
	}
	// Success needs both the result code and a filled slot.
	return create((const DWORD *)code.Code, slot) == D3D_OK && *slot != NULL ? BASE_MADE : BASE_REFUSED;
}

// The base pixel shaders; the first result that is not BASE_MADE.
BaseShaderResult MakeBasePixelShaders(void)
{
	D3D9BaseShaderTable &t = D3D9BaseShaderObjects;
	char name[D3D9_BASE_NAME_SIZE];
	for (int kind = 0; kind < 7; kind++)
		for (int alpha = 0; alpha < 2; alpha++)
		{
			D3D9_ShaderCode_UntexturedName(kind, alpha, name);
			// Two slots per kind: kind 3 with alpha 1 goes to slot 7.
			BaseShaderResult r = MakeBaseShader(name, &t.Untextured[kind * 2 + alpha], D3D9_Dev_CreatePixelShader);
			if (r != BASE_MADE)
				return r;
		}
	for (int index = 0; index < D3D9_TEXTURED_SHADER_COUNT; index++)
	{
		// The slot number is blend * 56 + kind * 8 + ignoreColor * 4 + ignoreAlpha * 2 +
		// alphaChannel, taken apart again here. Slot 47 gives blend 0, kind 5 and 1 for the other
		// three, thus ps_blend0_type5_igcolor1_igtalpha1_ach1.pso. Code that picks a textured
		// shader must use the same weights.
		D3D9_ShaderCode_TexturedName(index / 56, index / 8 % 7, index / 4 % 2, index / 2 % 2, index % 2, name);
		BaseShaderResult r = MakeBaseShader(name, &t.Textured[index], D3D9_Dev_CreatePixelShader);
		if (r != BASE_MADE)
			return r;
	}
	return BASE_MADE;
}

// Both loops test the result, so the first failure ends them and is the one returned. Shaders made
// before it stay in their slots until D3D9_Shader_Terminate.
BaseShaderResult MakeMaskShaders(void)
{
	D3D9BaseShaderTable &t = D3D9BaseShaderObjects;
	BaseShaderResult r = MakeBaseShader(D3D9_MaskBlendShaderName, &t.MaskBlend, D3D9_Dev_CreatePixelShader);
	for (int channel = 0; channel < 4 && r == BASE_MADE; channel++)
		for (int reverse = 0; reverse < 2 && r == BASE_MADE; reverse++)
			r = MakeBaseShader(D3D9_MaskChannelShaderNames[channel][reverse], &t.MaskChannel[channel][reverse],
			                   D3D9_Dev_CreatePixelShader);
	return r;
}

// The array length is deduced from the argument, so only real arrays can be passed, not pointers.
// Empty slots are skipped, which makes it fit for tables filled in part.
template <typename Shader, size_t Count> void ReleaseAll(Shader *(&slots)[Count])
{
	for (size_t i = 0; i < Count; i++)
		if (slots[i] != NULL)
			D3D9_ReleaseAndClear(&slots[i]);
}

// ---------------------------------------------------------------------------
// The model shader tables

struct ModelShaderEntry
{
	void *Shader;           // IDirect3DVertexShader9 or IDirect3DPixelShader9, made on first use
	// Borrowed, not copied: it must stay readable as long as the shader may have to be made, which
	// includes a new creation after a release.
	const void *Code;
};

// The tables of the vertex index (a, then b) and the pixel index (c, then
// d), in the order the entry functions number them.
const int VertexTableSizes[5] = {3840, 12, 3, 12, 48};
// Tables 0 to 7 serve the index c, tables 8 and 9 the index d. The sizes are written out again in
// ModelShaderTables and must be changed in both places.
const int PixelTableSizes[10] = {6, 7680, 4, 1600, 5, 12, 1, 1, 32256, 6720};
// The one table that b indexes directly, with no digits to take apart.
const int VertexManyTable = 4;
const int PixelManyToonTable = 8;

// All tables of one kind lie end to end in one array; TableStart finds where each begins.
struct ModelShaderTables
{
	ModelShaderEntry Vertex[3840 + 12 + 3 + 12 + 48];
	ModelShaderEntry Pixel[6 + 7680 + 4 + 1600 + 5 + 12 + 1 + 1 + 32256 + 6720];
};

ModelShaderTables ModelShaders;

// Sums the sizes before the table: pixel table 3 starts at 6 + 7680 + 4 = 7690.
int TableStart(const int *sizes, int table)
{
	int start = 0;
	for (int i = 0; i < table; i++)
		start += sizes[i];
	return start;
}

// A digit of a mixed-radix index.
int Digit(int index, int weight, int radix)
{
	// For index 405, weight 40 and radix 4 give 405 / 40 = 10 and 10 % 4 = 2.
	return index / weight % radix;
}

// The main vertex index a (weights 1 specular, 2 light entry, 40 fog, 160
// normal map, 320 skinning, 960 shadow, 1920 model 3.0, 3840 family).
void VertexMainEntry(int a, int *table, int *entry)
{
	// Index 405 is specular 1, light 2, fog 2 and skinning 1 in family 0, so it lands in table 0
	// at entry 405, or at 2325 for shader model 3.0. Without a light, or in another family, only
	// fog and skinning count, so many indices share one entry.
	int light = Digit(a, 2, 20), fog = Digit(a, 40, 4), skin = Digit(a, 320, 3);
	// A device with 3.0 vertex shaders overrides the digit in the index. Registration and drawing
	// both pass through here, so the flag must be the same at both times or they reach different
	// entries.
	int sm3 = D3D9Device.VertexShader30 ? 1 : Digit(a, 1920, 2);
	int family = Digit(a, 3840, 3);
	if (family == 0 && light != 0)
	{
		*table = 0;
		*entry = a % 1920 + 1920 * sm3;
	}
	else if (family == 0)
	{
		*table = 1;
		*entry = fog + 4 * skin;
	}
	else if (family == 1)
	{
		*table = 2;
		*entry = skin;
	}
	else
	{
		*table = 3;
		*entry = fog + 4 * skin;
	}
}

// The main pixel index c.
void PixelMainEntry(int c, int *table, int *entry)
{
	// Example: c = 3867 is specular 1, light 3, normal 1 and second 1, without toon. It goes to
	// table 3 at 1 + 6 + 20 + 80 = 107, or at 907 for shader model 3.0.
	int specular = Digit(c, 1, 2), light = Digit(c, 2, 10), normal = Digit(c, 20, 2), specMap = Digit(c, 40, 2);
	int diffuseGrad = Digit(c, 160, 2), sphere = Digit(c, 320, 3), toon2 = Digit(c, 960, 2);
	int toon = Digit(c, 1920, 2), second = Digit(c, 3840, 5), shadow = Digit(c, 19200, 2);
	int sm3 = D3D9Device.PixelShader30 ? 1 : Digit(c, 38400, 2);
	// From 691200 (3 * 230400) upwards the shading alone decides: shading 3 to 8 gives table 0,
	// entries 0 to 5, whatever the lower digits say.
	int family = Digit(c, 76800, 3), shading = c / 230400;
	if (shading >= 3)
	{
		*table = 0;
		*entry = shading - 3;
	}
	else if (family == 0 && toon)
	{
		*table = light != 0 ? 1 : 2;
		*entry = light != 0 ? c % 1920 + 1920 * (shadow + 2 * sm3) : diffuseGrad + 2 * toon2;
	}
	else if (family == 0)
	{
		*table = light != 0 ? 3 : 4;
		*entry = light != 0 ? specular + 2 * light + 20 * normal + 40 * specMap + 80 * second + 400 * shadow + 800 * sm3
		                    : second;
	}
	else if (family == 1)
	{
		*table = toon ? 5 : 6;
		*entry = toon ? diffuseGrad + 2 * (sphere + 3 * toon2) : 0;
	}
	else
	{
		*table = 7;
		*entry = 0;
	}
}

// The many-light pixel index d.
void PixelManyEntry(int d, int *table, int *entry)
{
	// The toon table keeps every digit below 16128 and drops the five-way one above it. The other
	// table keeps that one and drops those from 672 up to 16128: d = 16133 becomes 1 + 2 * 2 + 672
	// * 1 = 677.
	int shadow = Digit(d, 80640, 2);
	if (Digit(d, 161280, 2))
	{
		*table = PixelManyToonTable;
		*entry = d % 16128 + 16128 * shadow;
		return;
	}
	*table = PixelManyToonTable + 1;
	*entry = Digit(d, 1, 2) + 2 * Digit(d, 2, 84) + 168 * Digit(d, 168, 2) + 336 * Digit(d, 336, 2) +
	         672 * Digit(d, 16128, 5) + 3360 * shadow;
}

// The entry is checked against its own table, because one past the end would otherwise silently
// reach the next table in the same array. The table number itself is not checked.
ModelShaderEntry *EntryAt(bool pixel, int table, int entry)
{
	const int *sizes = pixel ? PixelTableSizes : VertexTableSizes;
	if (entry < 0 || entry >= sizes[table])
		return NULL;
	return (pixel ? ModelShaders.Pixel : ModelShaders.Vertex) + TableStart(sizes, table) + entry;
}

ModelShaderEntry *VertexEntry(int index, bool many)
{
	int table = VertexManyTable, entry = index;
	if (!many)
		VertexMainEntry(index, &table, &entry);
	return EntryAt(false, table, entry);
}

ModelShaderEntry *PixelEntry(int index, bool many)
{
	int table, entry;
	if (many)
		PixelManyEntry(index, &table, &entry);
	else
		PixelMainEntry(index, &table, &entry);
	return EntryAt(true, table, entry);
}

// Makes the entry's shader from its code when it has none yet, and sets
// it; false when it is not available.
bool SetModelShader(ModelShaderEntry *e, bool pixel)
{
	// Accepts the NULL that the lookups give for an index outside the tables.
	if (e == NULL)
		return false;
	// Only the first use pays for the creation; later draws just set the object.
	if (e->Shader == NULL)
	{
		if (e->Code == NULL)
			return false;
		HRESULT result = pixel ? D3D9_Dev_CreatePixelShader((const DWORD *)e->Code, (IDirect3DPixelShader9 **)&e->Shader)
		                       : D3D9_Dev_CreateVertexShader((const DWORD *)e->Code,
		                                                     (IDirect3DVertexShader9 **)&e->Shader);
		if (result != D3D_OK || e->Shader == NULL)
		{
			// Keeps a failed creation from being taken for a made shader; the next call tries
			// again.
			e->Shader = NULL;
			return false;
		}
	}
	if (pixel)
		D3D9_State_SetPixelShader((IDirect3DPixelShader9 *)e->Shader, 0);
	else
		D3D9_State_SetVertexShader((IDirect3DVertexShader9 *)e->Shader, 0);
	return true;
}

// Only the objects go. The code pointers stay, so after a device creation the shaders are made
// again on demand without a new registration.
void ReleaseModelShaders(void)
{
	for (ModelShaderEntry &e : ModelShaders.Vertex)
		if (e.Shader != NULL)
		{
			D3D9_Com_Release_Async((IDirect3DVertexShader9 *)e.Shader, 0);
			e.Shader = NULL;
		}
	for (ModelShaderEntry &e : ModelShaders.Pixel)
		if (e.Shader != NULL)
		{
			D3D9_Com_Release_Async((IDirect3DPixelShader9 *)e.Shader, 0);
			e.Shader = NULL;
		}
}

// The device's shaders and declaration go to none before the objects go.
void ResetDeviceShaders(void)
{
	D3D9_State_ResetVertexShader(0);
	if (D3D9State.PixelShader != NULL || D3D9State.Force)
		D3D9_State_SetPixelShader(NULL, 0);
}

} // namespace

// Returns 0 only when a package lacks a shader. A device without suitable shaders, a refused
// shader or a failed unpack still returns 1, with ShadersUsable at 0.
int D3D9_Shader_Initialize(void)
{
	// Makes a repeated call start from empty slots instead of overwriting live objects.
	D3D9_Shader_Terminate();
	// Vertex and pixel shaders must be available in the same model; 3.0 of one kind does not make
	// up for a lacking pair.
	bool usable = (D3D9Device.VertexShader30 && D3D9Device.PixelShader30) ||
	              (D3D9Device.VertexShader20 && D3D9Device.PixelShader20);
	int result = 1;
	GraphicsSystem.ShadersUsable = usable ? 1 : 0;
	if (usable)
	{
		// Starts as refused so that a failed unpack turns shaders off without counting as a
		// missing package.
		BaseShaderResult made = BASE_REFUSED;
		if (!D3D9_ShaderCode_UnpackPackages())
			Log_AddTextUtf16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
		else
		{
			made = MakeBaseShader(D3D9_Base2DVertexShaderName, &D3D9BaseShaderObjects.Vertex2D,
			                      D3D9_Dev_CreateVertexShader);
			if (made == BASE_REFUSED)
				Log_AddTextUtf16(L"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n");
			if (made == BASE_MADE)
			{
				made = MakeBasePixelShaders();
				if (made == BASE_REFUSED)
					Log_AddTextUtf16(L"基本シェーダーオブジェクトの作成に失敗しました\n");
			}
			if (made == BASE_MADE)
			{
				made = MakeMaskShaders();
				if (made == BASE_REFUSED)
					Log_AddTextUtf16(L"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
			}
		}
		if (made == BASE_MADE)
			Log_AddTextUtf16(L"プログラマブルシェーダーを使用します\n");
		else
		{
			// Shaders made before the failure are kept in their slots; D3D9_Shader_Terminate
			// releases them.
			GraphicsSystem.ShadersUsable = 0;
			if (made == BASE_MISSING)
				result = 0;
		}
	}
	if (!GraphicsSystem.ShadersUsable)
		Log_AddTextUtf16(L"プログラマブルシェーダーを使用しません\n");
	static const float VertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
	static const float PixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
	// The constants are written even when shaders are not usable.
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 0, 0, VertexBase, 1, 1);
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 0, PixelBase, 1, 1);
	return result;
}

// Must come before the device is released: without a device it returns at once and leaves the
// slots as they are. The unpacked packages are not touched, so the next initialization can use
// them again.
int D3D9_Shader_Terminate(void)
{
	if (D3D9Platform.Device == NULL)
		return 0;
	// The device must not have one of these shaders set when the objects are released.
	ResetDeviceShaders();
	D3D9BaseShaderTable &t = D3D9BaseShaderObjects;
	if (t.Vertex2D != NULL)
		D3D9_ReleaseAndClear(&t.Vertex2D);
	ReleaseAll(t.Untextured);
	ReleaseAll(t.Textured);
	if (t.MaskBlend != NULL)
		D3D9_ReleaseAndClear(&t.MaskBlend);
	for (auto &pair : t.MaskChannel)
		ReleaseAll(pair);
	ReleaseModelShaders();
	return 0;
}

// Works out the parts of the indices that depend on device state. Digits such as specular, normal
// map and skinning are left at 0 for the caller to add. Without usable shaders the previous values
// stay.
void D3D9_Shader_RefreshUseIndex(void)
{
	if (!GraphicsSystem.ShadersUsable)
		return;
	const D3D9DeviceState &s = D3D9State;
	int types[6];
	int many = 0;
	for (int i = 0; i < 6; i++)
	{
		bool on = s.Lighting && s.LightEnabled[i];
		types[i] = on ? s.Lights[i].Type : 0;
		// Unknown types count as no light, so they cannot push the combination lookups out of
		// range.
		if (types[i] < 0 || types[i] > 3)
			types[i] = 0;
		// The main index covers three lights; an enabled one among the last three calls for the
		// many-light shaders.
		many |= i >= 3 && s.LightEnabled[i];
	}
	int shadow = 0;
	for (int slot = 0; slot < 3; slot++)
		shadow |= ShadowMap_RecordFromHandle(GraphicsSystem.Draw.ShadowMapSlots[slot], 0) != NULL;
	// Bit 0 reaches the shadow digit of both indices. The 4 reaches their family digit: for
	// vertices 4 * 960 = 3840, for pixels 4 * 19200 = 76800, which is family 1.
	int t = shadow + 4 * (GraphicsSystem.Draw.ShadowMapDrawing ? 1 : 0);
	int fog = s.FogEnable ? s.FogVertexMode : 0;
	int classes[3];
	for (int i = 0; i < 3; i++)
		classes[i] = types[i] == 3 ? 2 : types[i] != 0 ? 1 : 0;
	D3D9ShaderUseIndex &u = D3D9ShaderUse;
	// The factor 2 keeps the specular digit free, and 24 skips normal map and skinning. Light
	// combination 2, fog 1 and one shadow map give 2 * (2 + 20 * (1 + 24)) = 1004, which is 4 + 40
	// + 960 in the weights of VertexMainEntry.
	u.VertexShader = 2 * (Shader_ThreeLightCombination(types) + 20 * (fog + 24 * t));
	u.PixelShader = 2 * (Shader_ThreeLightClassCombination(classes) + 9600 * t);
	u.FogShadow = fog + 24 * shadow;
	// 2 * 40320 = 80640 is the weight PixelManyEntry reads the shadow from.
	u.SixLight = 2 * (Shader_SixLightCombination(types) + 40320 * shadow);
	u.ManyLights = many;
}

int D3D9_Shader_ModelVertexEntry(int index, int *table, int *entry)
{
	// Three families of 3840 indices each.
	if (index < 0 || index >= 3 * 3840)
		return -1;
	VertexMainEntry(index, table, entry);
	return 0;
}

int D3D9_Shader_ModelPixelEntry(int index, int *table, int *entry)
{
	if (index < 0 || index >= 9 * 230400)
		return -1;
	PixelMainEntry(index, table, entry);
	// Being in range is not enough: the entry must also exist in its table.
	return EntryAt(true, *table, *entry) != NULL ? 0 : -1;
}

// Several indices can share an entry, and the last code set wins: vertex indices 3840 and 3842
// both mean table 2, entry 0. A shader already made keeps its old code until it is released, so
// codes belong before the first draw.
int D3D9_Shader_SetModelCode(int pixel, int index, const void *code)
{
	ModelShaderEntry *e = pixel ? PixelEntry(index, false) : VertexEntry(index, false);
	// The sign is tested separately because a negative index may still map to a valid entry.
	if (index < 0 || e == NULL)
		return -1;
	e->Code = code;
	return 0;
}

// a and b are the main and many-light vertex indices, c and d the pixel ones. A negative a or c
// leaves that stage as it is. Returns 1 when the wanted stages are set, 0 when the caller has to
// draw without these shaders.
int D3D9_Shader_SetupModel(int a, int b, int c, int d)
{
	if (!GraphicsSystem.ShadersUsable)
		return 0;
	bool bothSm3 = D3D9Device.VertexShader30 && D3D9Device.PixelShader30;
	ModelShaderEntry *manyVertex = b >= 0 && b < VertexTableSizes[VertexManyTable] ? VertexEntry(b, true) : NULL;
	ModelShaderEntry *manyPixel = d >= 0 ? PixelEntry(d, true) : NULL;
	// The many-light pair stands in only for a lit family 0 draw on a device with both 3.0 models,
	// and only when both codes are registered.
	bool eligible = manyVertex != NULL && manyPixel != NULL && bothSm3 && a >= 0 && Digit(a, 3840, 3) == 0 &&
	                Digit(a, 2, 20) != 0 && c >= 0 && Digit(c, 76800, 3) == 0 && Digit(c, 2, 10) != 0 &&
	                manyVertex->Code != NULL && manyPixel->Code != NULL;
	bool many = eligible && D3D9ShaderUse.ManyLights;
	if (!many)
	{
		// With more than three lights this attempt is skipped. Otherwise the main pair comes
		// first, and the many-light pair is the fallback when one of its shaders cannot be had.
		bool available = (a < 0 || SetModelShader(VertexEntry(a, false), false)) &&
		                 (c < 0 || SetModelShader(PixelEntry(c, false), true));
		if (available)
			return 1;
		if (!eligible)
			return 0;
	}
	// Only an eligible pair gets this far, so both entries are known to exist. A vertex shader set
	// by the failed attempt above is replaced here.
	if (a >= 0 && !SetModelShader(manyVertex, false))
		return 0;
	if (c >= 0 && !SetModelShader(manyPixel, true))
		return 0;
	return 1;
}

// ---------------------------------------------------------------------------
// Vertex declarations

namespace
{

IDirect3DVertexDeclaration9 *DrawDeclarations[D3D9_DRAW_DECLARATION_COUNT];
IDirect3DVertexDeclaration9 *ModelDeclarations[D3D9_MODEL_DECLARATION_COUNT];

// One element as the tables write it: offset, type, usage, usage index.
struct Element
{
	// Offsets are bytes, so a table element must start below 256; the texture sets added later are
	// computed as WORD.
	uint8_t Offset, Type, Usage, Index;
};

const uint8_t F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4;
const uint8_t COL = D3DDECLTYPE_D3DCOLOR, UB4 = D3DDECLTYPE_UBYTE4;
const uint8_t POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, CLR = D3DDECLUSAGE_COLOR;
const uint8_t TXC = D3DDECLUSAGE_TEXCOORD, TAN = D3DDECLUSAGE_TANGENT, BIN = D3DDECLUSAGE_BINORMAL;
const uint8_t BIX = D3DDECLUSAGE_BLENDINDICES, BWT = D3DDECLUSAGE_BLENDWEIGHT;

const int MaxElements = 16;

struct Layout
{
	int Count;
	Element Elements[MaxElements];
};

// Indexed by draw type. Each offset is the previous one plus the size of its element, without
// gaps, and must agree with the vertex data the type is drawn with.
const Layout DrawLayouts[D3D9_DRAW_DECLARATION_COUNT] = {
	{3, {{0, F4, POS, 0}, {16, COL, CLR, 0}, {20, F2, TXC, 0}}},
	{2, {{0, F4, POS, 0}, {16, COL, CLR, 0}}},
	{3, {{0, F4, POS, 0}, {16, COL, CLR, 0}, {20, F2, TXC, 0}}},
	{5, {{0, F4, POS, 0}, {16, COL, CLR, 0}, {20, COL, CLR, 1}, {24, F2, TXC, 0}, {32, F2, TXC, 1}}},
	{5, {{0, F4, POS, 0}, {16, COL, CLR, 0}, {20, COL, CLR, 1}, {24, F2, TXC, 0}, {32, F2, TXC, 1}}},
	{2, {{0, F3, POS, 0}, {12, COL, CLR, 0}}},
	{3, {{0, F3, POS, 0}, {12, COL, CLR, 0}, {16, F2, TXC, 0}}},
	{6, {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, COL, CLR, 0}, {28, COL, CLR, 1}, {32, F2, TXC, 0}, {40, F2, TXC, 1}}},
	{9,
	 {{0, F3, POS, 0},
	  {12, F4, POS, 1},
	  {28, F3, NRM, 0},
	  {40, F3, TAN, 0},
	  {52, F3, BIN, 0},
	  {64, COL, CLR, 0},
	  {68, COL, CLR, 1},
	  {72, F2, TXC, 0},
	  {80, F2, TXC, 1}}},
	{10,
	 {{0, F4, POS, 0},
	  {16, COL, CLR, 0},
	  {20, F2, TXC, 0},
	  {28, F2, TXC, 1},
	  {36, F2, TXC, 2},
	  {44, F2, TXC, 3},
	  {52, F2, TXC, 4},
	  {60, F2, TXC, 5},
	  {68, F2, TXC, 6},
	  {76, F2, TXC, 7}}},
	{6, {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, COL, CLR, 0}, {28, COL, CLR, 1}, {32, F2, TXC, 0}, {40, F2, TXC, 1}}},
	{9,
	 {{0, F3, POS, 0},
	  {12, F4, POS, 1},
	  {28, F3, NRM, 0},
	  {40, F3, TAN, 0},
	  {52, F3, BIN, 0},
	  {64, COL, CLR, 0},
	  {68, COL, CLR, 1},
	  {72, F2, TXC, 0},
	  {80, F2, TXC, 1}}},
};

// The model elements before the texture sets, by mesh kind and skinning
// variant; the first texture set follows the last element.
const Layout ModelLayouts[2][3] = {
	{{4, {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, COL, CLR, 0}, {28, COL, CLR, 1}}},
	 {6, {{0, F3, POS, 0}, {12, UB4, BIX, 0}, {16, F4, BWT, 0}, {32, F3, NRM, 0}, {44, COL, CLR, 0}, {48, COL, CLR, 1}}},
	 {8,
	  {{0, F3, POS, 0},
	   {12, UB4, BIX, 0},
	   {16, UB4, BIX, 1},
	   {20, F4, BWT, 0},
	   {36, F4, BWT, 1},
	   {52, F3, NRM, 0},
	   {64, COL, CLR, 0},
	   {68, COL, CLR, 1}}}},
	{{6, {{0, F3, POS, 0}, {12, F3, TAN, 0}, {24, F3, BIN, 0}, {36, F3, NRM, 0}, {48, COL, CLR, 0}, {52, COL, CLR, 1}}},
	 {8,
	  {{0, F3, POS, 0},
	   {12, UB4, BIX, 0},
	   {16, F4, BWT, 0},
	   {32, F3, TAN, 0},
	   {44, F3, BIN, 0},
	   {56, F3, NRM, 0},
	   {68, COL, CLR, 0},
	   {72, COL, CLR, 1}}},
	 {10,
	  {{0, F3, POS, 0},
	   {12, UB4, BIX, 0},
	   {16, UB4, BIX, 1},
	   {20, F4, BWT, 0},
	   {36, F4, BWT, 1},
	   {52, F3, TAN, 0},
	   {64, F3, BIN, 0},
	   {76, F3, NRM, 0},
	   {88, COL, CLR, 0},
	   {92, COL, CLR, 1}}}},
};

// The size in bytes of an element type of the tables.
int ElementSize(uint8_t type)
{
	// What is not a float vector here is a colour or four bytes, both 4 bytes long.
	return type == F2 ? 8 : type == F3 ? 12 : type == F4 ? 16 : 4;
}

IDirect3DVertexDeclaration9 *CreateDeclaration(const Layout &layout, int texCoordSets)
{
	// Room for the fixed elements, up to eight texture sets and the end mark.
	D3DVERTEXELEMENT9 elements[MaxElements + 8 + 1];
	int n = 0;
	for (; n < layout.Count; n++)
	{
		const Element &e = layout.Elements[n];
		elements[n] = D3DVERTEXELEMENT9{0, e.Offset, e.Type, D3DDECLMETHOD_DEFAULT, e.Usage, e.Index};
	}
	if (texCoordSets > 0)
	{
		const Element &last = layout.Elements[layout.Count - 1];
		// The sets begin right after the last fixed element. For the first model layout that is 28
		// + 4 = 32, so the sets lie at 32, 48, 64 and so on, each a four-float element.
		WORD start = (WORD)(last.Offset + ElementSize(last.Type));
		for (int k = 0; k < texCoordSets; k++)
			elements[n++] = D3DVERTEXELEMENT9{0, (WORD)(start + 16 * k), F4, D3DDECLMETHOD_DEFAULT, TXC, (BYTE)k};
	}
	// The end mark Direct3D needs to know where the element list stops.
	elements[n] = D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
	IDirect3DVertexDeclaration9 *declaration = NULL;
	if (D3D9_Dev_CreateVertexDeclaration(elements, &declaration) != D3D_OK)
		return NULL;
	return declaration;
}

} // namespace

// Returns 0 in every case. A declaration that could not be made leaves NULL in its slot, and the
// others are still made.
int D3D9_VertexDecl_CreateAll(void)
{
	D3D9_VertexDecl_ReleaseAll();
	if (D3D9Platform.Device == NULL)
		return 0;
	for (int type = 0; type < D3D9_DRAW_DECLARATION_COUNT; type++)
		DrawDeclarations[type] = CreateDeclaration(DrawLayouts[type], 0);
	// The index is mesh kind * 27 + skinning variant * 9 + texture sets (0 to 8). Index 40 is kind
	// 1, variant 1 with 4 sets, which start at 72 + 4 = 76.
	for (int index = 0; index < D3D9_MODEL_DECLARATION_COUNT; index++)
		ModelDeclarations[index] = CreateDeclaration(ModelLayouts[index / 27][index / 9 % 3], index % 9);
	return 0;
}

// Needs the device just as D3D9_Shader_Terminate does, and must precede its release.
int D3D9_VertexDecl_ReleaseAll(void)
{
	if (D3D9Platform.Device == NULL)
		return 0;
	ResetDeviceShaders();
	ReleaseAll(DrawDeclarations);
	ReleaseAll(ModelDeclarations);
	return 0;
}

// NULL means a type out of range or a declaration that was not made. No reference is added, so the
// pointer is good only until the next release or re-creation.
IDirect3DVertexDeclaration9 *D3D9_VertexDecl_GetDraw(int type)
{
	return type >= 0 && type < D3D9_DRAW_DECLARATION_COUNT ? DrawDeclarations[type] : NULL;
}

// The index is composed as in D3D9_VertexDecl_CreateAll, with the same NULL and lifetime rules as
// the draw declarations.
IDirect3DVertexDeclaration9 *D3D9_VertexDecl_GetModel(int index)
{
	return index >= 0 && index < D3D9_MODEL_DECLARATION_COUNT ? ModelDeclarations[index] : NULL;
}
