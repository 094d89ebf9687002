// ZqGraphicsD3D9Shader.h
// The Direct3D 9 back end's shader packages: the base archive of named 2D
// and mask shaders (keyed with the archive module's default key), the 512
// channel-mix pixel shaders of the image filters and the filters' archive,
// unpacked together on the first shader start-up and kept until the back
// end ends; and the names of the base archive's members.

#ifndef ZQ_GRAPHICSD3D9SHADER_H
#define ZQ_GRAPHICSD3D9SHADER_H

#include "ZqShaderPackage.h"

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

#endif
