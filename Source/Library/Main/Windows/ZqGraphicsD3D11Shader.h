// ZqGraphicsD3D11Shader.h
// The Direct3D 11 back end's shader packages: the base table of 259
// shaders (batch vertex shaders, 2D pixel shaders, masks, the shader
// blit), the 512 channel-mix pixel shaders of the image filters and the
// filters' archive, unpacked together at start-up (with the light-
// combination tables of ZqShaderPackage.h); and the input-layout
// descriptions the base shaders are made for.

#ifndef ZQ_GRAPHICSD3D11SHADER_H
#define ZQ_GRAPHICSD3D11SHADER_H

#include "ZqShaderPackage.h"

#include <d3d11.h>

#include <stdint.h>

// The base table, in order.
enum
{
	D3D11_BASE_VS_BATCH = 0,              // 8: one per batch layout 0-7
	D3D11_BASE_PS_UNTEXTURED = 8,         // 14: kind x 2 + alpha-test variant
	D3D11_BASE_PS_TEXTURED = 22,          // 224: four groups of 56 (below)
	D3D11_BASE_PS_MASK = 246,
	D3D11_BASE_PS_MASK_REVERSE = 247,
	D3D11_BASE_PS_MASK_CHANNEL = 248,     // 4: channel a, r, g, b
	D3D11_BASE_PS_MASK_CHANNEL_REVERSE = 252, // 4: channel a, r, g, b
	D3D11_BASE_VS_BLIT = 256,
	D3D11_BASE_VS_BLIT8 = 257,
	D3D11_BASE_PS_BLIT = 258,
	D3D11_BASE_TABLE_SIZE = 259
};
// Textured groups: none, blend texture mode 0, 1, 2 (56 entries each).
const int D3D11_TEXTURED_GROUP_SIZE = 56;
const int D3D11_MIX_TABLE_SIZE = 512;
const int D3D11_BATCH_LAYOUT_COUNT = 8;
const int D3D11_SHADER_KIND_COUNT = 7;

// The index of a 2D pixel shader in the base table. Untextured: kind 0-6,
// alpha-test variant 0-1. Textured: group 0 (no blend texture) or 1-3
// (blend-texture mode 0-2), ignore texture colour, ignore texture alpha.
int D3D11_UntexturedShaderIndex(int kind, int variant);
int D3D11_TexturedShaderIndex(int group, int kind, int ignoreColor, int ignoreAlpha, int variant);
// The mix table's index of the channel selectors 0-3 and the
// premultiplied-alpha flag.
int D3D11_ChannelMixIndex(int red, int green, int blue, int alpha, int pma);

// Unpacks the base table, the mix table and the filter archive, and builds
// the light-combination tables (Shader_BuildLightTables). 1 on success or when already loaded, 0 on
// failure (nothing stays allocated).
int D3D11_LoadShaderPackageBase(void);
// Frees the base and mix tables and closes and frees the filter archive.
void D3D11_ReleaseShaderPackageBase(void);
// 1 while the base packages are loaded.
int D3D11_IsShaderPackageBaseLoaded(void);
// The loaded tables (D3D11_BASE_TABLE_SIZE and D3D11_MIX_TABLE_SIZE slots)
// and the filter archive; empty slots and a closed archive before loading.
const ShaderCode *D3D11_GetBaseShaderCodes(void);
const ShaderCode *D3D11_GetMixShaderCodes(void);
ArchiveContext *D3D11_GetFilterShaderArchive(void);

// The input elements of batch layout 0-7, with the colour elements as
// B8G8R8A8 when bgraColors is set; returns their count (elements holds at
// least 12). The blit layouts: position and two coordinate pairs
// (stride 24), and position and eight (stride 72).
int D3D11_GetBatchInputElements(int layout, int bgraColors, D3D11_INPUT_ELEMENT_DESC *elements);
int D3D11_GetBlitInputElements(int eightCoords, D3D11_INPUT_ELEMENT_DESC *elements);
// Bytes per vertex of batch layout 0-7.
int D3D11_GetBatchLayoutStride(int layout);

#endif
