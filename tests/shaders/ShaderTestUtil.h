// ShaderTestUtil.h
// What the shader tests share: the packer's record of every compiled entry
// (<package>.blobs in the test's directory) and the packages by name.

#ifndef ZQ_SHADER_TEST_UTIL_H
#define ZQ_SHADER_TEST_UTIL_H

#include "ZqShaderPackage.h"

#include <stdint.h>

#include <string>
#include <vector>

struct CompiledEntry
{
	uint32_t Slot;
	std::string Member;   // empty in tables
	std::vector<uint8_t> Code;
};

// The entries of one package as the compiler produced them; fails the
// calling test when the file is missing or damaged.
std::vector<CompiledEntry> ReadCompiledEntries(const char *package);

struct PackageInfo
{
	const char *Name;
	ShaderPackageText *Text;
	int TableSize;        // 0 for an archive
};
extern const PackageInfo AllPackages[10];

// The code an entry unpacks to through the library's readers (tables:
// ShaderPackage_UnpackTable; archives: ShaderPackage_UnpackArchive and
// ShaderPackage_LocateMember), in the entries' order.
std::vector<std::vector<uint8_t>> UnpackEntries(const PackageInfo &package,
	const std::vector<CompiledEntry> &entries);

// Bare devices made by the tests themselves (the back ends are not up):
// Wine's Direct3D 11 device at feature level 11_0 or 10_x, and a windowed
// Direct3D 9 HAL device on a small window of its own. Null (with a test
// failure) when the device cannot be made. Both live until the process
// ends.
struct ID3D11Device;
struct ID3D11DeviceContext;
struct IDirect3DDevice9;
ID3D11Device *TestD3D11Device(ID3D11DeviceContext **context);
IDirect3DDevice9 *TestD3D9Device(void);

#endif
