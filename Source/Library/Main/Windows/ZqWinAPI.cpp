// ZqWinAPI.cpp
// Binding and unbinding of the system API table.

#include "ZqWinAPI.h"

#include <string.h>

// The table's fields carry the real names of these functions; the macros of
// the 32-bit headers would turn them into the non-Ptr names here.
#undef GetWindowLongPtrA
#undef GetWindowLongPtrW
#undef SetWindowLongPtrA
#undef SetWindowLongPtrW
#undef SetClassLongPtrA
#undef SetClassLongPtrW

SystemApiTableRecord SystemApiTable;

namespace
{

struct ApiEntry
{
	const char *Name;
	size_t Offset;
};

#define ZQ_API_ENTRY(name) {#name, offsetof(SystemApiTableRecord, name)},
#define ZQ_API_TYPED_ENTRY(name, type) ZQ_API_ENTRY(name)

const ApiEntry Ws2_32Entries[] = {ZQ_SYSTEM_API_WS2_32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Imm32Entries[] = {ZQ_SYSTEM_API_IMM32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry WinmmEntries[] = {ZQ_SYSTEM_API_WINMM(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Kernel32Entries[] = {ZQ_SYSTEM_API_KERNEL32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Ole32Entries[] = {ZQ_SYSTEM_API_OLE32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry OleAut32Entries[] = {ZQ_SYSTEM_API_OLEAUT32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Comctl32Entries[] = {ZQ_SYSTEM_API_COMCTL32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry User32Entries[] = {ZQ_SYSTEM_API_USER32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Gdi32Entries[] = {ZQ_SYSTEM_API_GDI32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Advapi32Entries[] = {ZQ_SYSTEM_API_ADVAPI32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Shell32Entries[] = {ZQ_SYSTEM_API_SHELL32(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry NtdllEntries[] = {ZQ_SYSTEM_API_NTDLL(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry MfplatEntries[] = {ZQ_SYSTEM_API_MFPLAT(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry MfreadwriteEntries[] = {ZQ_SYSTEM_API_MFREADWRITE(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry PropsysEntries[] = {ZQ_SYSTEM_API_PROPSYS(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Usp10Entries[] = {ZQ_SYSTEM_API_USP10(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry ShcoreEntries[] = {ZQ_SYSTEM_API_SHCORE(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Spare1Entries[] = {ZQ_SYSTEM_API_SPARE1(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Spare2Entries[] = {ZQ_SYSTEM_API_SPARE2(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry Ole32SecondEntries[] = {ZQ_SYSTEM_API_OLE32_SECOND(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};
const ApiEntry DwmapiEntries[] = {ZQ_SYSTEM_API_DWMAPI(ZQ_API_ENTRY, ZQ_API_TYPED_ENTRY)};

#undef ZQ_API_ENTRY
#undef ZQ_API_TYPED_ENTRY

// What binding does when a DLL does not load.
enum MissingDllRule
{
	MISSING_LOOKUPS_ANYWAY, // look every function up all the same (all null)
	MISSING_SKIP_BLOCK,     // go on with the next DLL
	MISSING_NEVER_BOUND     // a spare entry
};

struct ApiBlock
{
	const char *DllName;
	size_t ModuleOffset;
	const ApiEntry *Entries;
	size_t Count;
	MissingDllRule Missing;
};

template <size_t N>
constexpr ApiBlock MakeBlock(const char *dll, size_t moduleOffset, const ApiEntry (&entries)[N], MissingDllRule missing)
{
	return ApiBlock{dll, moduleOffset, entries, N, missing};
}

// The blocks in the order they stand in the table.
enum BlockIndex
{
	BLOCK_WS2_32, BLOCK_IMM32, BLOCK_WINMM, BLOCK_KERNEL32, BLOCK_OLE32, BLOCK_OLEAUT32,
	BLOCK_COMCTL32, BLOCK_USER32, BLOCK_GDI32, BLOCK_ADVAPI32, BLOCK_SHELL32, BLOCK_NTDLL,
	BLOCK_MFPLAT, BLOCK_MFREADWRITE, BLOCK_PROPSYS, BLOCK_USP10, BLOCK_SHCORE,
	BLOCK_SPARE1, BLOCK_SPARE2, BLOCK_OLE32_SECOND, BLOCK_DWMAPI,
	BLOCK_COUNT
};

const ApiBlock Blocks[BLOCK_COUNT] = {
	MakeBlock("ws2_32.dll", offsetof(SystemApiTableRecord, Ws2_32Dll), Ws2_32Entries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("Imm32.dll", offsetof(SystemApiTableRecord, Imm32Dll), Imm32Entries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("winmm.dll", offsetof(SystemApiTableRecord, WinmmDll), WinmmEntries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("kernel32.dll", offsetof(SystemApiTableRecord, Kernel32Dll), Kernel32Entries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("ole32.dll", offsetof(SystemApiTableRecord, Ole32Dll), Ole32Entries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("oleaut32.dll", offsetof(SystemApiTableRecord, OleAut32Dll), OleAut32Entries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("comctl32.dll", offsetof(SystemApiTableRecord, Comctl32Dll), Comctl32Entries, MISSING_SKIP_BLOCK),
	MakeBlock("User32.dll", offsetof(SystemApiTableRecord, User32Dll), User32Entries, MISSING_LOOKUPS_ANYWAY),
	MakeBlock("gdi32.dll", offsetof(SystemApiTableRecord, Gdi32Dll), Gdi32Entries, MISSING_SKIP_BLOCK),
	MakeBlock("advapi32.dll", offsetof(SystemApiTableRecord, Advapi32Dll), Advapi32Entries, MISSING_SKIP_BLOCK),
	MakeBlock("shell32.dll", offsetof(SystemApiTableRecord, Shell32Dll), Shell32Entries, MISSING_SKIP_BLOCK),
	MakeBlock("ntdll.dll", offsetof(SystemApiTableRecord, NtdllDll), NtdllEntries, MISSING_SKIP_BLOCK),
	MakeBlock("Mfplat.dll", offsetof(SystemApiTableRecord, MfplatDll), MfplatEntries, MISSING_SKIP_BLOCK),
	MakeBlock("Mfreadwrite.dll", offsetof(SystemApiTableRecord, MfreadwriteDll), MfreadwriteEntries, MISSING_SKIP_BLOCK),
	MakeBlock("Propsys.dll", offsetof(SystemApiTableRecord, PropsysDll), PropsysEntries, MISSING_SKIP_BLOCK),
	MakeBlock("usp10.dll", offsetof(SystemApiTableRecord, Usp10Dll), Usp10Entries, MISSING_SKIP_BLOCK),
	MakeBlock("shcore.dll", offsetof(SystemApiTableRecord, ShcoreDll), ShcoreEntries, MISSING_SKIP_BLOCK),
	MakeBlock(nullptr, offsetof(SystemApiTableRecord, SpareDll1), Spare1Entries, MISSING_NEVER_BOUND),
	MakeBlock(nullptr, offsetof(SystemApiTableRecord, SpareDll2), Spare2Entries, MISSING_NEVER_BOUND),
	MakeBlock("Ole32.dll", offsetof(SystemApiTableRecord, Ole32SecondDll), Ole32SecondEntries, MISSING_SKIP_BLOCK),
	MakeBlock("dwmapi.dll", offsetof(SystemApiTableRecord, DwmapiDll), DwmapiEntries, MISSING_SKIP_BLOCK),
};

const BlockIndex BindOrder[] = {
	BLOCK_WS2_32, BLOCK_IMM32, BLOCK_WINMM, BLOCK_KERNEL32, BLOCK_OLE32, BLOCK_OLEAUT32,
	BLOCK_COMCTL32, BLOCK_OLE32_SECOND, BLOCK_USER32, BLOCK_GDI32, BLOCK_ADVAPI32, BLOCK_SHELL32,
	BLOCK_NTDLL, BLOCK_MFPLAT, BLOCK_MFREADWRITE, BLOCK_PROPSYS, BLOCK_USP10, BLOCK_SHCORE,
	BLOCK_DWMAPI,
};

const BlockIndex UnbindOrder[] = {
	BLOCK_DWMAPI, BLOCK_WINMM, BLOCK_KERNEL32, BLOCK_OLE32, BLOCK_OLEAUT32, BLOCK_COMCTL32,
	BLOCK_OLE32_SECOND, BLOCK_USER32, BLOCK_GDI32, BLOCK_ADVAPI32, BLOCK_SHELL32, BLOCK_NTDLL,
	BLOCK_MFPLAT, BLOCK_MFREADWRITE, BLOCK_PROPSYS, BLOCK_USP10, BLOCK_SHCORE, BLOCK_WS2_32,
	BLOCK_IMM32, BLOCK_SPARE1, BLOCK_SPARE2,
};

// User32's touch functions are looked up after all its other functions.
const char *const LateUser32Functions[] = {
	"CloseTouchInputHandle", "GetTouchInputInfo", "IsTouchWindow", "RegisterTouchWindow",
	"UnregisterTouchWindow",
};

HMODULE LoadFromSystemDirectory(const char *dllName)
{
	// The system directory only: a DLL of the same name beside the program
	// or in the current directory is never picked up.
	HMODULE module = LoadLibraryExA(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
	if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
		return module;

	// Systems that predate the search flag: the full path instead.
	char path[MAX_PATH + 32];
	UINT length = GetSystemDirectoryA(path, MAX_PATH);
	size_t nameLength = strlen(dllName);
	if (length == 0 || length >= MAX_PATH || length + 1 + nameLength >= sizeof(path))
		return nullptr;
	path[length] = '\\';
	memcpy(path + length + 1, dllName, nameLength + 1);
	return LoadLibraryA(path);
}

FARPROC LookupFunction(HMODULE module, const char *functionName)
{
	if (module == nullptr)
		return nullptr;
	return GetProcAddress(module, functionName);
}

void ReleaseModule(HMODULE module)
{
	FreeLibrary(module);
}

const SystemApiLoader SystemLoader = {LoadFromSystemDirectory, LookupFunction, ReleaseModule};
const SystemApiLoader *Loader = &SystemLoader;

HMODULE &ModuleSlot(const ApiBlock &block)
{
	return *reinterpret_cast<HMODULE *>(reinterpret_cast<char *>(&SystemApiTable) + block.ModuleOffset);
}

// The fields have the functions' own types; all share FARPROC's layout.
void SetFunctionSlot(const ApiEntry &entry, FARPROC function)
{
	memcpy(reinterpret_cast<char *>(&SystemApiTable) + entry.Offset, &function, sizeof(function));
}

bool IsLateUser32Function(const char *name)
{
	for (const char *late : LateUser32Functions)
		if (strcmp(late, name) == 0)
			return true;
	return false;
}

void LookupBlock(BlockIndex index)
{
	const ApiBlock &block = Blocks[index];
	HMODULE module = ModuleSlot(block);
	if (index != BLOCK_USER32)
	{
		for (size_t i = 0; i < block.Count; i++)
			SetFunctionSlot(block.Entries[i], Loader->Lookup(module, block.Entries[i].Name));
		return;
	}
	for (int late = 0; late < 2; late++)
		for (size_t i = 0; i < block.Count; i++)
			if (IsLateUser32Function(block.Entries[i].Name) == (late == 1))
				SetFunctionSlot(block.Entries[i], Loader->Lookup(module, block.Entries[i].Name));
}

// Tells whether the W functions do anything: stubs leave the buffer alone.
int ProbeWideFunctions(void)
{
	WCHAR directory[1024];
	directory[0] = 0xFFFF;
	if (SystemApiTable.GetCurrentDirectoryW != nullptr)
		SystemApiTable.GetCurrentDirectoryW(1024, directory);
	return directory[0] != 0xFFFF ? 1 : 0;
}

} // namespace

int BindSystemApis(void)
{
	if (SystemApiTable.Bound == 1)
		return 0;

	for (BlockIndex index : BindOrder)
	{
		const ApiBlock &block = Blocks[index];
		HMODULE &module = ModuleSlot(block);
		if (module != nullptr)
			continue;
		module = Loader->Load(block.DllName);
		if (module == nullptr && block.Missing == MISSING_SKIP_BLOCK)
			continue;
		LookupBlock(index);
	}

	SystemApiTable.WideApiUsable = ProbeWideFunctions();

	// Written last: a reader that sees the flag set sees a complete table.
	__atomic_store_n(&SystemApiTable.Bound, 1, __ATOMIC_RELEASE);
	return 0;
}

int UnbindSystemApis(void)
{
	if (SystemApiTable.Bound == 0)
		return 0;

	for (BlockIndex index : UnbindOrder)
	{
		const ApiBlock &block = Blocks[index];
		HMODULE &module = ModuleSlot(block);
		if (module == nullptr)
			continue;
		Loader->Free(module);
		module = nullptr;
		for (size_t i = 0; i < block.Count; i++)
			SetFunctionSlot(block.Entries[i], nullptr);
	}

	SystemApiTable.Bound = 0;
	return 0;
}

void SystemApi_BindAndSetDpiAwareness(void)
{
	if (SystemApiTable.Bound == 1)
		return;
	BindSystemApis();
	if (SystemApiTable.SetProcessDpiAwareness != nullptr)
		SystemApiTable.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
}

void SystemApi_SetLoader(const SystemApiLoader *loader)
{
	Loader = loader != nullptr ? loader : &SystemLoader;
}
