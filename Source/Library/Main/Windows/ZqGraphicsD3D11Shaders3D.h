// ZqGraphicsD3D11Shaders3D.h
// The shaders of 3D ordinary drawing on Direct3D 11: the 3D table of 2822
// entries, unpacked on the first 3D draw, its shader objects made one by
// one as they are first chosen, and the choice of the vertex and pixel
// shader from the lights, fog, shadow maps, blend mode and alpha test.

#ifndef ZQ_GRAPHICSD3D11SHADERS3D_H
#define ZQ_GRAPHICSD3D11SHADERS3D_H

#include "ZqShaderPackage.h"

#include <stdint.h>

// The 3D table, in order.
enum
{
	D3D11_3D_VS_PIXEL_LIT = 0,        // 8: fog mode + 4 x shadow
	D3D11_3D_PS_PIXEL_LIT = 8,        // 2352: 2 x ((six-light combination + 84 x shadow) x 7 + kind) + variant
	D3D11_3D_VS_SHADOW_MAP = 2360,    // 2: the first is used
	D3D11_3D_VS_UNLIT = 2362,         // 4: fog mode
	D3D11_3D_VS_VERTEX_LIT = 2366,    // 160: 20 x (fog mode + 4 x shadow) + three-light combination
	D3D11_3D_PS_SHADOW_MAP = 2526,    // 2: variant
	D3D11_3D_PS_UNLIT = 2528,         // 14: kind x 2 + variant
	D3D11_3D_PS_VERTEX_LIT = 2542,    // 280: 2 x ((three-light class combination + 10 x shadow) x 7 + kind) + variant
	D3D11_3D_TABLE_SIZE = 2822
};

// A table of shader codes unpacked on first use (under the Graph handle
// type's lock) whose shader objects are made one by one as they are first
// needed: the 3D and the model table.
struct D3D11LazyShaderTable
{
	ShaderPackageText *Package;
	int32_t Count;
	bool (*IsVertexEntry)(int index);
	ShaderCode *Codes;            // Count slots
	void **Objects;               // Count slots: ID3D11VertexShader or ID3D11PixelShader by entry
	volatile int32_t Loaded;
	uint8_t *Block;
};

// 1 when loaded, 0 when it cannot be (memory, damaged data).
int D3D11_LazyTable_Load(D3D11LazyShaderTable *table);
// Frees the unpacked codes (the objects must be released first).
void D3D11_LazyTable_Free(D3D11LazyShaderTable *table);
void D3D11_LazyTable_ReleaseObjects(D3D11LazyShaderTable *table);
// The object of an entry, made from its code when not made yet; NULL when
// the entry has no code or the device refuses it.
void *D3D11_LazyTable_Object(D3D11LazyShaderTable *table, int index);

// What the choice depends on.
struct D3D11Normal3DInputs
{
	int32_t BlendMode;            // the cached library blend mode
	int32_t TextureSet;           // the draw path has a draw texture
	int32_t TextureAlphaTest;     // the draw path's two texture switches
	int32_t TextureAlphaBlend;
	int32_t TargetHasAlpha;       // the draw target is a render-target graph with alpha
	int32_t FogMode;              // 0-3; 0 while fog is off
	int32_t Shadow;               // shadow maps are in use for drawing
	int32_t ShadowMapDrawing;     // a shadow map is being drawn
	int32_t Lighting;
	int32_t LightTypes[6];        // 0 for a disabled light
	int32_t Variant;              // the alpha-test variant of the last 2D choice
};

// The chosen table entries.
struct D3D11Normal3DChoice
{
	int32_t VertexIndex;
	int32_t PixelIndex;
	int32_t Kind;                 // shader kind of the effective blend row
};

// The entries for the inputs. codes is the loaded table: the per-pixel
// pair is taken only when both its codes exist (else the vertex-lit pair).
void D3D11_ChooseNormal3DShaders(const D3D11Normal3DInputs *in, const ShaderCode *codes,
	D3D11Normal3DChoice *out);

// Unpacks the 3D table on first use (under the Graph handle type's lock);
// 1 when loaded, 0 when it cannot be (memory, damaged data).
int D3D11_LoadShaderPackage3D(void);
// Frees the unpacked table (its shader objects must be released first).
void D3D11_ReleaseShaderPackage3D(void);
// The loaded table's D3D11_3D_TABLE_SIZE slots; empty before loading.
const ShaderCode *D3D11_Get3DShaderCodes(void);
// Releases the 3D shader objects made so far.
void D3D11_Release3DShaderObjects(void);
// The shader object of an entry, made from its code when not made yet;
// NULL when the entry has no code or the device refuses it.
void *D3D11_Get3DShaderObject(int index);

// The inputs as the caches hold them now.
void D3D11_GatherNormal3DInputs(D3D11Normal3DInputs *in);

#endif
