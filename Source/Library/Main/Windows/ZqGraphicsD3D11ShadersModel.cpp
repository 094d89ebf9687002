// ZqGraphicsD3D11ShadersModel.cpp
// The model shaders on Direct3D 11.

#include "ZqGraphicsD3D11ShadersModel.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqLog.h"

namespace
{

// Keeps the unpacked model codes, the shader objects made from them and the input layouts. The
// load, release and lookup functions hand ModelTable to the shared lazy-table code, which unpacks
// once and makes objects on request. Creating a layout loads the table itself, makes a matching
// vertex shader, describes the vertex and stores the result for D3D11_GetModelInputLayout.
ShaderCode ModelCodes[D3D11_MODEL_TABLE_SIZE];
void *ModelObjects[D3D11_MODEL_TABLE_SIZE];
D3D11LazyShaderTable ModelTable = {&ShaderPackage_D3D11Model, D3D11_MODEL_TABLE_SIZE, D3D11_IsModelVertexEntry,
	ModelCodes, ModelObjects, 0, NULL};

// Indexed by tangent kind, then skinning kind; NULL means not made yet.
ID3D11InputLayout *ModelLayouts[2][3];

} // namespace

bool D3D11_IsModelVertexEntry(int index)
{
	// Two runs by enum order: 2-49, and 572-1591 for G6 to G10.
	return (index >= D3D11_MODEL_G1 && index < D3D11_MODEL_G2) ||
	       (index >= D3D11_MODEL_G6 && index < D3D11_MODEL_G11);
}

int D3D11_LoadModelShaderPackage(void)
{
	return D3D11_LazyTable_Load(&ModelTable);
}

void D3D11_ReleaseModelShaderPackage(void)
{
	D3D11_LazyTable_Free(&ModelTable);
}

const ShaderCode *D3D11_GetModelShaderCodes(void)
{
	return ModelTable.Codes;
}

void D3D11_ReleaseModelShaderObjects(void)
{
	D3D11_LazyTable_ReleaseObjects(&ModelTable);
}

void *D3D11_GetModelShaderObject(int index)
{
	return D3D11_LazyTable_Object(&ModelTable, index);
}

int D3D11_GetModelInputElements(int tangentKind, int skinKind, D3D11_INPUT_ELEMENT_DESC *elements)
{
	struct Element
	{
		const char *Name;
		UINT Index;
		DXGI_FORMAT Format;
		UINT Offset;
	};
	// Skinning data follows the last element present: at 64, or at 88 when the 12-byte tangent and
	// binormal fill 64-87.
	const UINT c = tangentKind ? 88 : 64;
	const Element all[] = {
		{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0},
		{"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12},
		{"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 24},
		{"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 28},
		{"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 32},
		{"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 48},
		{"TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 64},
		{"BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 76},
		{"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, c},
		{"BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, c + 4},
		{"BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, c + 20},
		{"BLENDWEIGHT", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, c + 24},
	};
	int count = 0;
	for (int i = 0; i < 12; i++)
	{
		// Elements 6 and 7 need tangents, 8 and 9 one skinning set, 10 and 11 the second. The
		// count runs from 6 to 12, so the caller's array needs room for 12.
		if ((i == 6 || i == 7) && !tangentKind)
			continue;
		if ((i >= 8 && skinKind < 1) || (i >= 10 && skinKind < 2))
			continue;
		D3D11_INPUT_ELEMENT_DESC &e = elements[count++];
		e.SemanticName = all[i].Name;
		e.SemanticIndex = all[i].Index;
		e.Format = all[i].Format;
		e.InputSlot = 0;
		e.AlignedByteOffset = all[i].Offset;
		e.InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
		e.InstanceDataStepRate = 0;
	}
	return count;
}

int Graphics_D3D11_InputLayout_Model_Create(int tangentKind, int skinKind)
{
	if (!D3D11_Dev_IsCreated() || tangentKind < 0 || tangentKind > 1 || skinKind < 0 || skinKind > 2)
		return -1;
	if (ModelLayouts[tangentKind][skinKind] != NULL)
		return 0;
	if (!D3D11_LoadModelShaderPackage())
		return -1;
	// Validated against the first vertex-lit vertex shader of its kinds.
	const int entry = D3D11_MODEL_G10 + 160 * skinKind + 80 * tangentKind;
	// Only the entry's code goes into the layout; the object made here stays in the table for
	// later draws.
	if (D3D11_GetModelShaderObject(entry) == NULL)
	{
		Log_AddTextUtf16(L"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
		return -1;
	}
	D3D11_INPUT_ELEMENT_DESC elements[12];
	const int count = D3D11_GetModelInputElements(tangentKind, skinKind, elements);
	const ShaderCode &code = ModelTable.Codes[entry];
	if (D3D11_Dev_CreateInputLayout(elements, count, code.Code, code.Size, &ModelLayouts[tangentKind][skinKind]) !=
	    S_OK)
	{
		// An empty slot lets the next call try again.
		ModelLayouts[tangentKind][skinKind] = NULL;
		return -1;
	}
	return 0;
}

ID3D11InputLayout *D3D11_GetModelInputLayout(int tangentKind, int skinKind)
{
	// No range check here: the kinds must be 0-1 and 0-2.
	return ModelLayouts[tangentKind][skinKind];
}

int D3D11_ReleaseModelInputLayouts(void)
{
	for (auto &row : ModelLayouts)
		for (ID3D11InputLayout *&layout : row)
		{
			D3D11_InputLayout_Release(layout);
			// Emptied so that a later create call builds the layout again instead of returning
			// early.
			layout = NULL;
		}
	return 0;
}
