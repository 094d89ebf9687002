// ZqGraphicsD3D11ShadersModel.h
// The model shaders on Direct3D 11: the model table of 2476 entries in 18
// groups, unpacked on the first model draw, its shader objects made one by
// one as the model draw first chooses them, and the six model input
// layouts (2 tangent kinds x 3 skinning kinds).

#ifndef ZQ_GRAPHICSD3D11SHADERSMODEL_H
#define ZQ_GRAPHICSD3D11SHADERSMODEL_H

#include "ZqShaderPackage.h"

#include <stdint.h>

// The model table's groups, in order (G0 .. G17); the model draw composes
// the index within a group.
enum
{
	D3D11_MODEL_G0 = 0,        // 2 pixel shaders, not chosen
	D3D11_MODEL_G1 = 2,        // 48 per-pixel-lit vertex shaders
	D3D11_MODEL_G2 = 50,       // 192 per-pixel-lit toon type 1 pixel shaders
	D3D11_MODEL_G3 = 242,      // 72 per-pixel-lit toon type 2 pixel shaders
	D3D11_MODEL_G4 = 314,      // 240 per-pixel-lit pixel shaders
	D3D11_MODEL_G5 = 554,      // 18 pixel shaders of the special shading types
	D3D11_MODEL_G6 = 572,      // 6 outline vertex shaders while drawing a shadow map
	D3D11_MODEL_G7 = 578,      // 24 outline vertex shaders
	D3D11_MODEL_G8 = 602,      // 6 shadow-map drawing vertex shaders
	D3D11_MODEL_G9 = 608,      // 24 unlit vertex shaders
	D3D11_MODEL_G10 = 632,     // 960 vertex-lit vertex shaders
	D3D11_MODEL_G11 = 1592,    // 24 toon shadow-map drawing pixel shaders
	D3D11_MODEL_G12 = 1616,    // 2 shadow-map drawing pixel shaders
	D3D11_MODEL_G13 = 1618,    // 8 unlit toon pixel shaders
	D3D11_MODEL_G14 = 1626,    // 10 unlit pixel shaders
	D3D11_MODEL_G15 = 1636,    // 320 vertex-lit toon type 1 pixel shaders
	D3D11_MODEL_G16 = 1956,    // 120 vertex-lit toon type 2 pixel shaders
	D3D11_MODEL_G17 = 2076,    // 400 vertex-lit pixel shaders
	D3D11_MODEL_TABLE_SIZE = 2476
};

// 1 when the entry holds a vertex shader.
bool D3D11_IsModelVertexEntry(int index);

// Unpacks the model table on first use; 1 when loaded, 0 when it cannot be.
int D3D11_LoadModelShaderPackage(void);
void D3D11_ReleaseModelShaderPackage(void);
// The loaded table's slots; empty before loading.
const ShaderCode *D3D11_GetModelShaderCodes(void);
void D3D11_ReleaseModelShaderObjects(void);
// The shader object of an entry, made from its code when not made yet;
// NULL when the entry has no code or the device refuses it.
void *D3D11_GetModelShaderObject(int index);

// The input elements of the model layout (tangentKind 0..1, skinKind
// 0..2); returns their count.
int D3D11_GetModelInputElements(int tangentKind, int skinKind, struct D3D11_INPUT_ELEMENT_DESC *elements);
// Creates the model input layout once; 0 or -1.
int Graphics_D3D11_InputLayout_Model_Create(int tangentKind, int skinKind);
// The layout, NULL when not made.
struct ID3D11InputLayout *D3D11_GetModelInputLayout(int tangentKind, int skinKind);
int D3D11_ReleaseModelInputLayouts(void);

#endif
