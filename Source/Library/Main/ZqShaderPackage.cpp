// ZqShaderPackage.cpp
// Unpacking of the embedded shader packages.

#include "ZqShaderPackage.h"

#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

// Turns embedded package text into shader blocks and numbers light combinations for shader
// indexing. ShaderPackage_Unpack is the common path: the first successful call for a package
// replaces its text by the LZ data, and each call expands that data into a block of its own, which
// the functions below read as a size table or open as an archive. The decoded state lives in these
// package records, so it lasts for the process. The light tables are separate static state:
// Shader_BuildLightTables must run before the lookups, which give 0 until then.
ShaderPackageText ShaderPackage_D3D11Base = {ZqShaderPackageText_D3D11Base, ZqShaderPackageTextLength_D3D11Base, 0, 0};
ShaderPackageText ShaderPackage_D3D11Mix = {ZqShaderPackageText_D3D11Mix, ZqShaderPackageTextLength_D3D11Mix, 0, 0};
ShaderPackageText ShaderPackage_D3D11Filter = {ZqShaderPackageText_D3D11Filter, ZqShaderPackageTextLength_D3D11Filter,
	0, 0};
ShaderPackageText ShaderPackage_D3D9Base = {ZqShaderPackageText_D3D9Base, ZqShaderPackageTextLength_D3D9Base, 0, 0};
ShaderPackageText ShaderPackage_D3D9Mix = {ZqShaderPackageText_D3D9Mix, ZqShaderPackageTextLength_D3D9Mix, 0, 0};
ShaderPackageText ShaderPackage_D3D9Filter = {ZqShaderPackageText_D3D9Filter, ZqShaderPackageTextLength_D3D9Filter, 0,
	0};
ShaderPackageText ShaderPackage_Live2DD3D11 = {ZqShaderPackageText_Live2DD3D11, ZqShaderPackageTextLength_Live2DD3D11,
	0, 0};
ShaderPackageText ShaderPackage_Live2DD3D9 = {ZqShaderPackageText_Live2DD3D9, ZqShaderPackageTextLength_Live2DD3D9, 0,
	0};
ShaderPackageText ShaderPackage_D3D11Normal3D = {ZqShaderPackageText_D3D11Normal3D,
	ZqShaderPackageTextLength_D3D11Normal3D, 0, 0};
ShaderPackageText ShaderPackage_D3D11Model = {ZqShaderPackageText_D3D11Model,
	ZqShaderPackageTextLength_D3D11Model, 0, 0};

namespace
{

const wchar_t DamagedPackageMessage[] = L"シェーダーパッケージのデータが壊れています\n";

// Combination numbers by light types as base-4 digits (classes: base 3),
// the first light most significant.
int16_t SixLightTable[4096];
int16_t ThreeLightTable[64];
int16_t ThreeLightClassTable[27];

// Numbers the non-increasing sequences of slots values below values in the
// order of nested loops, the first slot outermost.
void NumberSequences(int16_t *table, int values, int slots, int depth, int limit, int index, int *next)
{
	if (depth == slots)
	{
		// With three slots, 0 0 0 gets 0, 1 0 0 gets 1, 1 1 0 gets 2, 1 1 1 gets 3 and 2 0 0 gets
		// 4.
		table[index] = (int16_t)(*next)++;
		return;
	}
	// The chosen v becomes the next slot's limit, which is what keeps the sequence from rising.
	for (int v = 0; v <= limit; v++)
		NumberSequences(table, values, slots, depth + 1, v, index * values + v, next);
}

void BuildTable(int16_t *table, size_t bytes, int values, int slots)
{
	int next = 0;
	// Indexes the recursion never reaches, such as that of 0 1 0, keep this 0.
	memset(table, 0, bytes);
	NumberSequences(table, values, slots, 0, values - 1, 0, &next);
}

// The table entry of count digits below base; 0 for a digit out of range.
int LookUp(const int16_t *table, int base, const int *digits, int count)
{
	int index = 0;
	for (int i = 0; i < count; i++)
	{
		if (digits[i] < 0 || digits[i] >= base)
			return 0;
		// Same digit order as in NumberSequences: 2, 1, 0 in base 4 gives 2, then 9, then 36.
		index = index * base + digits[i];
	}
	return table[index];
}

} // namespace

int ShaderPackage_Unpack(ShaderPackageText *package, int zeroFill, const char *fileName, int line,
	uint8_t **blockOut, uint32_t *sizeOut)
{
	*blockOut = NULL;
	*sizeOut = 0;
	if (!package->Decoded)
	{
		// The text is both source and destination, so a second run would take LZ data for Base64;
		// the Decoded flag prevents that.
		uint32_t size = Archive_DecodeBase64(package->Text, package->TextLength, package->Text, package->TextLength);
		if (size == ZQ_ARCHIVE_DECODE_FAILED)
		{
			Log_AddTextUtf16(DamagedPackageMessage);
			return -1;
		}
		package->DecodedSize = size;
		package->Decoded = 1;
	}
	// This pass has no output buffer and only yields the size to allocate.
	uint32_t size = Archive_DecodeLz(package->Text, package->DecodedSize, NULL, 0);
	if (size == ZQ_ARCHIVE_DECODE_FAILED || size == 0)
	{
		Log_AddTextUtf16(DamagedPackageMessage);
		return -1;
	}
	uint8_t *block = (uint8_t *)(zeroFill ? Mem_AllocZero(size, fileName, line) : Mem_Allocate(size, fileName, line));
	if (block == NULL)
		return -1;
	// A size other than the one the first pass gave counts as damage; the outputs are still NULL
	// and 0 then.
	if (Archive_DecodeLz(package->Text, package->DecodedSize, block, size) != size)
	{
		Log_AddTextUtf16(DamagedPackageMessage);
		Mem_Free(block);
		return -1;
	}
	*blockOut = block;
	*sizeOut = size;
	return 0;
}

int ShaderPackage_ReadSizeTable(const uint8_t *block, uint32_t blockSize, int count, ShaderCode *codes)
{
	memset(codes, 0, sizeof(ShaderCode) * (size_t)count);
	// For three sizes 10, 0 and 20 the first code lies at byte 6, the third at byte 16, and the
	// block needs 36 bytes.
	uint64_t position = 2 * (uint64_t)count;
	if (position > blockSize)
	{
		Log_AddTextUtf16(DamagedPackageMessage);
		return -1;
	}
	for (int i = 0; i < count; i++)
	{
		uint32_t size = (uint32_t)block[2 * i] | (uint32_t)block[2 * i + 1] << 8;
		if (size == 0)
			continue;
		if (position + size > blockSize)
		{
			// Slots filled so far point into the block, which ShaderPackage_UnpackTable frees on
			// this failure.
			memset(codes, 0, sizeof(ShaderCode) * (size_t)count);
			Log_AddTextUtf16(DamagedPackageMessage);
			return -1;
		}
		codes[i].Code = block + position;
		codes[i].Size = size;
		position += size;
	}
	return 0;
}

int ShaderPackage_UnpackTable(ShaderPackageText *package, int count, int zeroFill, const char *fileName, int line,
	uint8_t **blockOut, ShaderCode *codes)
{
	uint32_t size;
	if (ShaderPackage_Unpack(package, zeroFill, fileName, line, blockOut, &size) != 0)
	{
		memset(codes, 0, sizeof(ShaderCode) * (size_t)count);
		return -1;
	}
	if (ShaderPackage_ReadSizeTable(*blockOut, size, count, codes) != 0)
	{
		Mem_Free(*blockOut);
		*blockOut = NULL;
		return -1;
	}
	return 0;
}

int ShaderPackage_UnpackArchive(ShaderPackageText *package, const char *fileName, int line, uint8_t **blockOut,
	ArchiveContext *context)
{
	Archive_ClearContext(context);
	uint32_t size;
	if (ShaderPackage_Unpack(package, 0, fileName, line, blockOut, &size) != 0)
		return -1;
	// The archive is read from the block itself, so the block has to outlive the context.
	if (Archive_OpenFromMemory(context, *blockOut, size, 0, 0, NULL, NULL) != 0)
	{
		Archive_ClearContext(context);
		Mem_Free(*blockOut);
		*blockOut = NULL;
		return -1;
	}
	return 0;
}

void ShaderPackage_CloseArchive(ArchiveContext *context, uint8_t **block)
{
	// Closed first, while the memory it was opened on still exists.
	Archive_CloseAndClear(context);
	Mem_Free(*block);
	*block = NULL;
}

int ShaderPackage_LocateMember(ArchiveContext *context, const char *name, ShaderCode *code)
{
	code->Code = NULL;
	code->Size = 0;
	uint8_t *image = Archive_GetMemoryImage(context);
	uint32_t offset, size;
	if (image == NULL || Archive_LocateFile(context, ZQ_ARCHIVE_DEFAULT_CODE_PAGE, name, &offset, &size) != 0)
		return -1;
	code->Code = image + offset;
	code->Size = size;
	return 0;
}

void Shader_BuildLightTables(void)
{
	BuildTable(SixLightTable, sizeof(SixLightTable), 4, 6);
	BuildTable(ThreeLightTable, sizeof(ThreeLightTable), 4, 3);
	BuildTable(ThreeLightClassTable, sizeof(ThreeLightClassTable), 3, 3);
}

int Shader_SixLightCombination(const int types[6])
{
	return LookUp(SixLightTable, 4, types, 6);
}

int Shader_ThreeLightCombination(const int types[3])
{
	return LookUp(ThreeLightTable, 4, types, 3);
}

int Shader_ThreeLightClassCombination(const int classes[3])
{
	return LookUp(ThreeLightClassTable, 3, classes, 3);
}

int Shader_LightClassOfType(int type)
{
	// A class of -1 makes LookUp return 0.
	return type == 3 ? 2 : type == 1 || type == 2 ? 1 : type == 0 ? 0 : -1;
}
