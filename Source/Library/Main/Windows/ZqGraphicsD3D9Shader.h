// ZqGraphicsD3D9Shader.h
// The Direct3D 9 back end's shader packages: the base archive of named 2D
// and mask shaders (keyed with the archive module's default key), the 512
// channel-mix pixel shaders of the image filters and the filters' archive,
// unpacked together on the first shader start-up and kept until the back
// end ends; and the names of the base archive's members.

#ifndef ZQ_GRAPHICSD3D9SHADER_H
#define ZQ_GRAPHICSD3D9SHADER_H

#include "ZqShaderPackage.h"

#include <d3d9.h>

#include <stdint.h>

const int D3D9_MIX_TABLE_SIZE = 512;
const int D3D9_BASE_NAME_SIZE = 64;

// The member names of the base archive.
extern const char D3D9_Base2DVertexShaderName[];   // "Base2DVertexShader.vso"
extern const char D3D9_MaskBlendShaderName[];      // "ps_mask_blend.pso"
// The mask-channel shaders, channel a, r, g, b, plain and reversed.
extern const char *const D3D9_MaskChannelShaderNames[4][2];

// The name of an untextured 2D pixel shader (kind 0-6, alpha-channel digit
// 0-1) and of a textured one (blend digit 0-3, kind, ignore colour, ignore
// texture alpha, alpha channel), written into name (D3D9_BASE_NAME_SIZE
// bytes): the family's first name with its digits overwritten.
void D3D9_ShaderCode_UntexturedName(int kind, int alphaChannel, char *name);
void D3D9_ShaderCode_TexturedName(int blend, int kind, int ignoreColor, int ignoreAlpha, int alphaChannel,
	char *name);

// Unpacks the base archive, the channel-mix table and the filter archive,
// and builds the light-combination tables. 1 when ready (also when already
// done), 0 on failure (everything allocated is freed).
int D3D9_ShaderCode_UnpackPackages(void);
// Closes both archives and frees the three blocks. 1.
int D3D9_ShaderCode_ReleasePackages(void);
// The open archives and the mix table (empty until unpacked).
ArchiveContext *D3D9_GetBaseShaderArchive(void);
ArchiveContext *D3D9_GetFilterShaderArchive(void);
const ShaderCode *D3D9_GetMixShaderCodes(void);

// ---------------------------------------------------------------------------
// The base shaders, made from the base archive at every device creation

const int D3D9_UNTEXTURED_SHADER_COUNT = 14;  // kind x 2 + alpha channel
const int D3D9_TEXTURED_SHADER_COUNT = 224;   // (((blend x 7 + kind) x 2 + colour) x 2 + alpha) x 2 + channel

struct D3D9BaseShaderTable
{
	IDirect3DVertexShader9 *Vertex2D;
	IDirect3DPixelShader9 *Untextured[D3D9_UNTEXTURED_SHADER_COUNT];
	IDirect3DPixelShader9 *Textured[D3D9_TEXTURED_SHADER_COUNT];
	IDirect3DPixelShader9 *MaskBlend;
	IDirect3DPixelShader9 *MaskChannel[4][2];
};

extern D3D9BaseShaderTable D3D9BaseShaderObjects;

// Makes the base shaders when the device has shader model 2.0 or 3.0 for
// both stages (the graphics core's shaders-usable word then 1, else 0) and
// writes the base constants. 1; 0 when a base shader is missing from the
// package (logged): the back end cannot start then.
int D3D9_Shader_Initialize(void);
// Resets the device's shaders and releases every shader of the back end.
// 0.
int D3D9_Shader_Terminate(void);

// The model shaders the lights, fog and shadow maps select: the base
// values of the selection's indexes.
struct D3D9ShaderUseIndex
{
	int32_t VertexShader;
	int32_t PixelShader;
	int32_t FogShadow;
	int32_t SixLight;
	int32_t ManyLights;             // one of lights 3-5 is enabled
};

extern D3D9ShaderUseIndex D3D9ShaderUse;

// Sets the model shaders of main indexes a (vertex) and c (pixel), or of
// the many-light pair b and d; 1 when set, 0 when they are not available.
int D3D9_Shader_SetupModel(int vertexIndex, int manyVertexIndex, int pixelIndex, int manyPixelIndex);
// Where a model shader index lands: its table (0-based, in the order of
// the tables) and its entry; -1 for an index outside every table.
int D3D9_Shader_ModelVertexEntry(int index, int *table, int *entry);
int D3D9_Shader_ModelPixelEntry(int index, int *table, int *entry);
// Stores the compiled code of a model shader entry (a source of model
// shaders fills them); 0, -1 for an index outside every table.
int D3D9_Shader_SetModelCode(int pixel, int index, const void *code);

// ---------------------------------------------------------------------------
// Vertex declarations

const int D3D9_DRAW_DECLARATION_COUNT = 12;
const int D3D9_MODEL_DECLARATION_COUNT = 54;

// Makes the twelve draw declarations (by draw vertex type) and the 54
// model ones; a declaration the device refuses leaves its slot empty. 0.
int D3D9_VertexDecl_CreateAll(void);
int D3D9_VertexDecl_ReleaseAll(void);
// The draw declaration of a vertex type, NULL while none is made.
IDirect3DVertexDeclaration9 *D3D9_VertexDecl_GetDraw(int type);

#endif
