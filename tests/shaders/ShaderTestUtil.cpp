// ShaderTestUtil.cpp

#include "ShaderTestUtil.h"

#include "ZqMemory.h"

#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

// Gives the shader tests two views of the same shader code, the packer's record read from disk and
// the bytes the library's own readers unpack, plus bare Direct3D devices to try them on. A
// package's row here supplies the name and the packed text; its TableSize picks the reader, above
// 0 for a table and 0 for an archive. Archive members are looked up by the names in the record, so
// ReadCompiledEntries has to run before UnpackEntries there. Problems are reported as non-fatal
// test failures, so callers still get control back with a short, empty or null result.
const PackageInfo AllPackages[10] = {
	{"D3D11Base", &ShaderPackage_D3D11Base, 259},
	{"D3D11Mix", &ShaderPackage_D3D11Mix, 512},
	{"D3D11Filter", &ShaderPackage_D3D11Filter, 0},
	{"D3D9Base", &ShaderPackage_D3D9Base, 0},
	{"D3D9Mix", &ShaderPackage_D3D9Mix, 512},
	{"D3D9Filter", &ShaderPackage_D3D9Filter, 0},
	{"Live2DD3D11", &ShaderPackage_Live2DD3D11, 0},
	{"Live2DD3D9", &ShaderPackage_Live2DD3D9, 0},
	{"D3D11Normal3D", &ShaderPackage_D3D11Normal3D, 2822},
	{"D3D11Model", &ShaderPackage_D3D11Model, 2476},
};

namespace
{

// Little-endian: bytes 01 02 00 00 give 513. A read that would pass the end gives 0, so the parser
// can fetch a length first and check bounds afterwards.
uint32_t Read32(const std::vector<uint8_t> &b, size_t at)
{
	return at + 4 <= b.size() ? (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
		(uint32_t)b[at + 3] << 24 : 0;
}

} // namespace

// Entries read before a damaged spot are still returned; a missing file or wrong signature gives
// an empty list.
std::vector<CompiledEntry> ReadCompiledEntries(const char *package)
{
	std::vector<CompiledEntry> entries;
	std::string path = std::string(package) + ".blobs";
	FILE *f = fopen(path.c_str(), "rb");
	if (f == NULL)
	{
		ADD_FAILURE() << "cannot open " << path;
		return entries;
	}
	std::vector<uint8_t> b;
	uint8_t chunk[65536];
	for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;)
		b.insert(b.end(), chunk, chunk + n);
	fclose(f);
	// The size test comes first so that memcmp and the count at offset 4 stay inside the buffer.
	if (b.size() < 8 || memcmp(b.data(), "ZQSB", 4) != 0)
	{
		ADD_FAILURE() << path << " is not a packer record";
		return entries;
	}
	uint32_t count = Read32(b, 4);
	size_t at = 8;
	for (uint32_t i = 0; i < count; i++)
	{
		// An entry is slot, name length, name, code size, code. With a 3-byte name and 10 bytes of
		// code, the first entry starts at 8, its code size is at 19, its code at 23, and the next
		// entry starts at 33.
		CompiledEntry e;
		e.Slot = Read32(b, at);
		uint32_t nameLength = Read32(b, at + 4);
		if (at + 12 + nameLength > b.size())
			break;
		e.Member.assign((const char *)b.data() + at + 8, nameLength);
		uint32_t size = Read32(b, at + 8 + nameLength);
		at += 12 + nameLength;
		if (at + size > b.size())
			break;
		e.Code.assign(b.begin() + (ptrdiff_t)at, b.begin() + (ptrdiff_t)(at + size));
		at += size;
		entries.push_back(std::move(e));
	}
	EXPECT_EQ(count, entries.size()) << path << " ends early";
	return entries;
}

// For a table the result has TableSize elements in slot order and entries is not consulted; for an
// archive it has one element per entry.
std::vector<std::vector<uint8_t>> UnpackEntries(const PackageInfo &package,
	const std::vector<CompiledEntry> &entries)
{
	std::vector<std::vector<uint8_t>> codes;
	uint8_t *block = NULL;
	if (package.TableSize > 0)
	{
		std::vector<ShaderCode> slots((size_t)package.TableSize);
		if (ShaderPackage_UnpackTable(package.Text, package.TableSize, 0, __FILE__, __LINE__, &block,
				slots.data()) != 0)
		{
			ADD_FAILURE() << package.Name << " does not unpack";
			return codes;
		}
		// The bytes are copied out before the block is freed, so the result doesn't depend on its
		// lifetime.
		for (const ShaderCode &slot : slots)
			codes.emplace_back((const uint8_t *)slot.Code, (const uint8_t *)slot.Code + slot.Size);
		Mem_Free(block);
		return codes;
	}
	ArchiveContext archive;
	if (ShaderPackage_UnpackArchive(package.Text, __FILE__, __LINE__, &block, &archive) != 0)
	{
		ADD_FAILURE() << package.Name << " does not open";
		return codes;
	}
	for (const CompiledEntry &e : entries)
	{
		ShaderCode code;
		EXPECT_EQ(0, ShaderPackage_LocateMember(&archive, e.Member.c_str(), &code)) << e.Member;
		codes.emplace_back((const uint8_t *)code.Code, (const uint8_t *)code.Code + code.Size);
	}
	ShaderPackage_CloseArchive(&archive, &block);
	return codes;
}

// Device and context are created once and shared by later calls, so state set by one test is still
// there for the next. After a failure the next call tries again. The context argument may be null.
ID3D11Device *TestD3D11Device(ID3D11DeviceContext **context)
{
	static ID3D11Device *device;
	static ID3D11DeviceContext *immediate;
	if (device == NULL)
	{
		HMODULE module = LoadLibraryW(L"d3d11.dll");
		PFN_D3D11_CREATE_DEVICE create =
			module != NULL ? (PFN_D3D11_CREATE_DEVICE)(void *)GetProcAddress(module, "D3D11CreateDevice") : NULL;
		const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
		D3D_FEATURE_LEVEL level;
		// A missing DLL or export becomes a failed HRESULT, so it takes the same path as a failed
		// creation.
		HRESULT hr = create == NULL ? E_NOINTERFACE
		                            : create(NULL, D3D_DRIVER_TYPE_HARDWARE, NULL, 0, levels, 3, D3D11_SDK_VERSION,
		                                  &device, &level, &immediate);
		if (FAILED(hr))
		{
			ADD_FAILURE() << "no Direct3D 11 device: 0x" << std::hex << (unsigned long)hr;
			device = NULL;
		}
	}
	if (context != NULL)
		*context = immediate;
	return device;
}

IDirect3DDevice9 *TestD3D9Device(void)
{
	static IDirect3DDevice9 *device;
	if (device != NULL)
		return device;
	typedef IDirect3D9 *(WINAPI * CreateFunction)(UINT);
	HMODULE module = LoadLibraryW(L"d3d9.dll");
	CreateFunction create = module != NULL ? (CreateFunction)(void *)GetProcAddress(module, "Direct3DCreate9") : NULL;
	IDirect3D9 *d3d = create != NULL ? create(D3D_SDK_VERSION) : NULL;
	HWND window = CreateWindowExW(0, L"STATIC", L"shaders", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, NULL, NULL,
		GetModuleHandleW(NULL), NULL);
	// The zeroed back buffer size makes Direct3D take the window's client area, and the unknown
	// format takes the desktop's; both rely on windowed mode.
	D3DPRESENT_PARAMETERS params = {};
	params.Windowed = TRUE;
	params.SwapEffect = D3DSWAPEFFECT_DISCARD;
	params.BackBufferFormat = D3DFMT_UNKNOWN;
	params.hDeviceWindow = window;
	HRESULT hr = d3d == NULL || window == NULL
		? E_NOINTERFACE
		: d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params,
			  &device);
	if (FAILED(hr))
	{
		ADD_FAILURE() << "no Direct3D 9 device: 0x" << std::hex << (unsigned long)hr;
		device = NULL;
	}
	return device;
}
