// ZqGraphicsD3D11Shader.cpp
// The Direct3D 11 back end's shader packages and light-combination tables.

#include "ZqGraphicsD3D11Shader.h"

#include "ZqMemory.h"

#include <string.h>

namespace
{

// Keeps the unpacked shader packages in one static record and describes how shaders and vertices
// are laid out. Loading fills the record in one go or empties it again, and the getters hand out
// pointers into it, so what they show changes with each load and release. The index functions are
// plain arithmetic over the table order in the header. The layout functions fill the caller's
// array and need no loaded package.
struct D3D11ShaderPackageState
{
	// Set only after all three packages are unpacked; the release clears it with the rest of the
	// record.
	int32_t Loaded;
	uint8_t *BaseBlock;
	uint8_t *MixBlock;
	uint8_t *FilterBlock;
	ShaderCode BaseCodes[D3D11_BASE_TABLE_SIZE];
	ShaderCode MixCodes[D3D11_MIX_TABLE_SIZE];
	ArchiveContext FilterArchive;
};

D3D11ShaderPackageState Packages;

D3D11_INPUT_ELEMENT_DESC Element(const char *semantic, UINT index, DXGI_FORMAT format, UINT offset)
{
	// All elements read from input slot 0 and advance per vertex, so the step rate is 0.
	D3D11_INPUT_ELEMENT_DESC e = {semantic, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
	return e;
}

} // namespace

int D3D11_UntexturedShaderIndex(int kind, int variant)
{
	// Kind 3 with variant 1 gives 8 + 6 + 1 = 15; the highest, 21, ends just before the textured
	// shaders.
	return D3D11_BASE_PS_UNTEXTURED + kind * 2 + variant;
}

int D3D11_TexturedShaderIndex(int group, int kind, int ignoreColor, int ignoreAlpha, int variant)
{
	// Each kind takes 8 slots. Group 1, kind 2, ignoreColor 1, variant 1 gives 22 + 56 + 16 + 4 +
	// 1 = 99.
	return D3D11_BASE_PS_TEXTURED + group * D3D11_TEXTURED_GROUP_SIZE + kind * 8 + 4 * ignoreColor +
		2 * ignoreAlpha + variant;
}

int D3D11_ChannelMixIndex(int red, int green, int blue, int alpha, int pma)
{
	// Base-4 digits, then one bit: selectors 1, 2, 3, 0 with pma 1 give 108 * 2 + 1 = 217. The
	// highest is 511.
	return (((red * 4 + green) * 4 + blue) * 4 + alpha) * 2 + pma;
}

int D3D11_LoadShaderPackageBase(void)
{
	if (Packages.Loaded)
		return 1;
	Shader_BuildLightTables();
	// The first failure skips the remaining packages; their fields are still zero when the release
	// runs.
	if (ShaderPackage_UnpackTable(&ShaderPackage_D3D11Base, D3D11_BASE_TABLE_SIZE, 0, __FILE__, __LINE__,
			&Packages.BaseBlock, Packages.BaseCodes) != 0 ||
		ShaderPackage_UnpackTable(&ShaderPackage_D3D11Mix, D3D11_MIX_TABLE_SIZE, 0, __FILE__, __LINE__,
			&Packages.MixBlock, Packages.MixCodes) != 0 ||
		ShaderPackage_UnpackArchive(&ShaderPackage_D3D11Filter, __FILE__, __LINE__, &Packages.FilterBlock,
			&Packages.FilterArchive) != 0)
	{
		D3D11_ReleaseShaderPackageBase();
		return 0;
	}
	Packages.Loaded = 1;
	return 1;
}

void D3D11_ReleaseShaderPackageBase(void)
{
	Mem_Free(Packages.BaseBlock);
	Mem_Free(Packages.MixBlock);
	ShaderPackage_CloseArchive(&Packages.FilterArchive, &Packages.FilterBlock);
	// Comes after the frees, as it wipes the pointers they need.
	memset(&Packages, 0, sizeof(Packages));
}

int D3D11_IsShaderPackageBaseLoaded(void)
{
	return Packages.Loaded;
}

const ShaderCode *D3D11_GetBaseShaderCodes(void)
{
	return Packages.BaseCodes;
}

const ShaderCode *D3D11_GetMixShaderCodes(void)
{
	return Packages.MixCodes;
}

ArchiveContext *D3D11_GetFilterShaderArchive(void)
{
	return &Packages.FilterArchive;
}

int D3D11_GetBatchInputElements(int layout, int bgraColors, D3D11_INPUT_ELEMENT_DESC *elements)
{
	// Both formats take 4 bytes, so offsets and strides don't depend on the choice.
	const DXGI_FORMAT color = bgraColors ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
	const DXGI_FORMAT f2 = DXGI_FORMAT_R32G32_FLOAT, f3 = DXGI_FORMAT_R32G32B32_FLOAT,
		f4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
	int n = 0;
	switch (layout)
	{
	case 0:
	case 1:
		elements[n++] = Element("POSITION", 0, f4, 0);
		elements[n++] = Element("COLOR", 0, color, 16);
		if (layout == 1)
			elements[n++] = Element("TEXCOORD", 0, f2, 20);
		break;
	case 2:
	case 7:
		elements[n++] = Element("POSITION", 0, f4, 0);
		elements[n++] = Element("COLOR", 0, color, 16);
		elements[n++] = Element("COLOR", 1, color, 20);
		elements[n++] = Element("TEXCOORD", 0, f2, 24); // the blend texture's
		elements[n++] = Element("TEXCOORD", 1, f2, 32); // the draw texture's
		break;
	case 3:
	case 4:
		elements[n++] = Element("POSITION", 0, f3, 0);
		elements[n++] = Element("COLOR", 0, color, 12);
		if (layout == 4)
			elements[n++] = Element("TEXCOORD", 0, f2, 16);
		break;
	case 5:
		elements[n++] = Element("POSITION", 0, f3, 0);
		elements[n++] = Element("NORMAL", 0, f3, 12);
		elements[n++] = Element("COLOR", 0, color, 24);
		elements[n++] = Element("COLOR", 1, color, 28);
		elements[n++] = Element("TEXCOORD", 0, f2, 32);
		elements[n++] = Element("TEXCOORD", 1, f2, 40);
		break;
	case 6:
		// The longest vertex: 9 elements, the last ending at 80 + 8 = 88 bytes.
		elements[n++] = Element("POSITION", 0, f3, 0);
		elements[n++] = Element("POSITION", 1, f4, 12);
		elements[n++] = Element("NORMAL", 0, f3, 28);
		elements[n++] = Element("TANGENT", 0, f3, 40);
		elements[n++] = Element("BINORMAL", 0, f3, 52);
		elements[n++] = Element("COLOR", 0, color, 64);
		elements[n++] = Element("COLOR", 1, color, 68);
		elements[n++] = Element("TEXCOORD", 0, f2, 72);
		elements[n++] = Element("TEXCOORD", 1, f2, 80);
		break;
	default:
		break;
	}
	return n;
}

int D3D11_GetBlitInputElements(int eightCoords, D3D11_INPUT_ELEMENT_DESC *elements)
{
	int n = 0;
	elements[n++] = Element("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0);
	// The pairs follow the 8-byte position: two end at byte 24, eight at 72.
	for (int i = 0; i < (eightCoords ? 8 : 2); i++)
		elements[n++] = Element("TEXCOORD", (UINT)i, DXGI_FORMAT_R32G32_FLOAT, (UINT)(8 + 8 * i));
	return n;
}

int D3D11_GetBatchLayoutStride(int layout)
{
	// Each stride is where the layout's last element ends, so a changed element list needs its
	// stride changed too.
	static const int Strides[D3D11_BATCH_LAYOUT_COUNT] = {20, 28, 40, 16, 24, 48, 88, 40};
	return layout >= 0 && layout < D3D11_BATCH_LAYOUT_COUNT ? Strides[layout] : 0;
}
