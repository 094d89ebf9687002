// ZqGraphicsD3D9Shader.cpp
// The Direct3D 9 back end's shader packages.

#include "ZqGraphicsD3D9Shader.h"

#include "ZqMemory.h"

#include <string.h>

const char D3D9_Base2DVertexShaderName[] = "Base2DVertexShader.vso";
const char D3D9_MaskBlendShaderName[] = "ps_mask_blend.pso";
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
	memset(name, 0, D3D9_BASE_NAME_SIZE);
	strncpy(name, first, D3D9_BASE_NAME_SIZE - 1);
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

void D3D9_ShaderCode_TexturedName(int blend, int kind, int ignoreColor, int ignoreAlpha, int alphaChannel,
	char *name)
{
	static const int Positions[5] = {8, 14, 23, 33, 38};
	const int digits[5] = {blend, kind, ignoreColor, ignoreAlpha, alphaChannel};
	WriteName("ps_blend0_type0_igcolor0_igtalpha0_ach0.pso", Positions, digits, 5, name);
}

int D3D9_ShaderCode_UnpackPackages(void)
{
	if (Packages.Unpacked)
		return 1;
	Shader_BuildLightTables();
	if (ShaderPackage_UnpackArchive(&ShaderPackage_D3D9Base, MemoryTag, __LINE__, &Packages.BaseBlock,
			&Packages.BaseArchive) != 0 ||
		ShaderPackage_UnpackTable(&ShaderPackage_D3D9Mix, D3D9_MIX_TABLE_SIZE, 0, MemoryTag, __LINE__,
			&Packages.MixBlock, Packages.MixCodes) != 0 ||
		ShaderPackage_UnpackArchive(&ShaderPackage_D3D9Filter, MemoryTag, __LINE__, &Packages.FilterBlock,
			&Packages.FilterArchive) != 0)
	{
		D3D9_ShaderCode_ReleasePackages();
		return 0;
	}
	Packages.Unpacked = 1;
	return 1;
}

int D3D9_ShaderCode_ReleasePackages(void)
{
	ShaderPackage_CloseArchive(&Packages.BaseArchive, &Packages.BaseBlock);
	ShaderPackage_CloseArchive(&Packages.FilterArchive, &Packages.FilterBlock);
	Mem_Free(Packages.MixBlock);
	memset(&Packages, 0, sizeof(Packages));
	return 1;
}

ArchiveContext *D3D9_GetBaseShaderArchive(void)
{
	return &Packages.BaseArchive;
}

ArchiveContext *D3D9_GetFilterShaderArchive(void)
{
	return &Packages.FilterArchive;
}

const ShaderCode *D3D9_GetMixShaderCodes(void)
{
	return Packages.MixCodes;
}
