// ZqShaderPackage.h
// The embedded shader packages and the unpacking every user of them
// shares. A package travels in the program's data as Base64 text (its first
// six characters give the decoded size) of data coded with the library's
// LZ coder. The text is decoded in place the first time it is needed,
// once per process; each unpacking then LZ-decodes it into a new block,
// which holds either a size table (n little-endian 16-bit code sizes, then
// the codes back to back; size 0 = no code) or an archive of the library's
// format, opened from memory in place.
//
// The packages are made at build time from the project's shader sources
// (shaders/, tools/shaders): the Direct3D 11 base and channel-mix tables and
// filter archive, the Direct3D 9 base archive (keyed with the archive
// module's default key), channel-mix table and filter archive, the two
// Live2D archives, and the Direct3D 11 3D and model tables.

#ifndef ZQ_SHADER_PACKAGE_H
#define ZQ_SHADER_PACKAGE_H

#include "ZqArchive_.h"

#include <stdint.h>

// The generated package texts: writable, since they are decoded in place.
extern char ZqShaderPackageText_D3D11Base[];
extern const uint32_t ZqShaderPackageTextLength_D3D11Base;
extern char ZqShaderPackageText_D3D11Mix[];
extern const uint32_t ZqShaderPackageTextLength_D3D11Mix;
extern char ZqShaderPackageText_D3D11Filter[];
extern const uint32_t ZqShaderPackageTextLength_D3D11Filter;
extern char ZqShaderPackageText_D3D9Base[];
extern const uint32_t ZqShaderPackageTextLength_D3D9Base;
extern char ZqShaderPackageText_D3D9Mix[];
extern const uint32_t ZqShaderPackageTextLength_D3D9Mix;
extern char ZqShaderPackageText_D3D9Filter[];
extern const uint32_t ZqShaderPackageTextLength_D3D9Filter;
extern char ZqShaderPackageText_Live2DD3D11[];
extern const uint32_t ZqShaderPackageTextLength_Live2DD3D11;
extern char ZqShaderPackageText_Live2DD3D9[];
extern const uint32_t ZqShaderPackageTextLength_Live2DD3D9;
extern char ZqShaderPackageText_D3D11Normal3D[];
extern const uint32_t ZqShaderPackageTextLength_D3D11Normal3D;
extern char ZqShaderPackageText_D3D11Model[];
extern const uint32_t ZqShaderPackageTextLength_D3D11Model;

// One package text and its process-wide decoded state.
struct ShaderPackageText
{
	char *Text;
	uint32_t TextLength;
	int32_t Decoded;        // the Base64 step has run (in place)
	uint32_t DecodedSize;   // bytes of LZ data at Text once decoded
};

extern ShaderPackageText ShaderPackage_D3D11Base;
extern ShaderPackageText ShaderPackage_D3D11Mix;
extern ShaderPackageText ShaderPackage_D3D11Filter;
extern ShaderPackageText ShaderPackage_D3D9Base;
extern ShaderPackageText ShaderPackage_D3D9Mix;
extern ShaderPackageText ShaderPackage_D3D9Filter;
extern ShaderPackageText ShaderPackage_Live2DD3D11;
extern ShaderPackageText ShaderPackage_Live2DD3D9;
extern ShaderPackageText ShaderPackage_D3D11Normal3D;
extern ShaderPackageText ShaderPackage_D3D11Model;

// One table slot: a pointer into the unpacked block and the code's size
// (null and 0 for an empty slot).
struct ShaderCode
{
	const void *Code;
	uint32_t Size;
};

// Unpacks a package into a new block tagged with fileName and line (filled
// with zeros first when zeroFill is set): the Base64 step when the text is
// not yet decoded, then the LZ step. The caller frees the block with
// Mem_Free. 0, or -1 (logged) when the text or its LZ data is damaged or
// memory runs out; nothing is allocated then.
int ShaderPackage_Unpack(ShaderPackageText *package, int zeroFill, const char *fileName, int line,
	uint8_t **blockOut, uint32_t *sizeOut);

// Walks the size table of count entries at the start of a block of
// blockSize bytes: the first code follows the sizes (at byte 2 x count) and
// each non-zero size advances the position. 0, or -1 (logged, every slot
// cleared) when the codes run past the block.
int ShaderPackage_ReadSizeTable(const uint8_t *block, uint32_t blockSize, int count, ShaderCode *codes);

// Unpacks a size-table package: ShaderPackage_Unpack, then the walk. On
// failure (-1) the block is freed and the slots cleared.
int ShaderPackage_UnpackTable(ShaderPackageText *package, int count, int zeroFill, const char *fileName, int line,
	uint8_t **blockOut, ShaderCode *codes);

// Unpacks an archive package and opens it from memory in place (not
// copied; a keyed archive with the default key). The context is cleared
// first. On failure (-1) the block is freed and the context left clear.
int ShaderPackage_UnpackArchive(ShaderPackageText *package, const char *fileName, int line, uint8_t **blockOut,
	ArchiveContext *context);

// Closes an archive package's context and frees its block; either may be
// empty. Clears both.
void ShaderPackage_CloseArchive(ArchiveContext *context, uint8_t **block);

// Finds a member of an open archive package by its ASCII name: its code
// inside the memory image and its size. 0, or -1 when it is missing, or
// (logged) coded or lying outside the image.
int ShaderPackage_LocateMember(ArchiveContext *context, const char *name, ShaderCode *code);

// ---------------------------------------------------------------------------
// Light combinations, the shader-index digits of the 3D and model shaders
// of both back ends: the number of a non-increasing sequence of light
// types (0 none, 1 point, 2 spot, 3 directional), counted in the order of
// nested loops over the first light, then the second, ...; 0 for a
// sequence that is not non-increasing. Six lights: 84 combinations; three:
// 20; three by class (0 none, 1 point or spot, 2 directional): 10. The
// tables are built by the back ends' package unpacking.
void Shader_BuildLightTables(void);
int Shader_SixLightCombination(const int types[6]);
int Shader_ThreeLightCombination(const int types[3]);
int Shader_ThreeLightClassCombination(const int classes[3]);
// The class of a light type (-1 for no type).
int Shader_LightClassOfType(int type);

#endif
