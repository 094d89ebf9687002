// ZqWinAPI.cpp
// Binding and unbinding of the system API table.

#include "ZqWinAPI.h"

#include "ZqASyncLoad.h"
#include "ZqChar.h"
#include "ZqMemory.h"

#include <string.h>

// The table's fields carry the real names of these functions; the macros of
// the 32-bit headers would turn them into the non-Ptr names here.
#undef GetWindowLongPtrA
#undef GetWindowLongPtrW
#undef SetWindowLongPtrA
#undef SetWindowLongPtrW
#undef SetClassLongPtrA
#undef SetClassLongPtrW

// Loads system DLLs at run time, fills one table with their function pointers, and offers
// wide-character calls that also work where the W functions are only stubs. Binding walks a static
// description of the blocks, and each block says which DLL to load, where its handle goes and
// which names to look up. A probe then records whether the W functions work, and the Api_ wrappers
// branch on that flag through UseWide, which asks for binding first. In narrow mode they convert
// text arguments with NarrowArg, call the A function and widen what comes back. The table and the
// loader pointer are shared global state, so the loader has to be chosen before the first binding.
SystemApiTableRecord SystemApiTable;

namespace
{

// One function to look up: its exported name and the byte offset of its field in the table.
// Offsets let one loop fill fields of many different function types.
struct ApiEntry
{
	const char *Name;
	size_t Offset;
};

// One list macro thus supplies both the text for the lookup and the field for the result, so the
// two cannot drift apart.
#define ZQ_API_ENTRY(name) {#name, offsetof(SystemApiTableRecord, name)},
// The type is dropped because only name and offset matter here. The name is macro-expanded on its
// way through this second macro before it becomes a string, so a header macro still defined for it
// would change the looked-up name.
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

// One DLL's part of the table. Entries points at a static array and is not owned.
struct ApiBlock
{
	const char *DllName;
	// Byte offset of the HMODULE field in the table; ModuleSlot turns it into a reference.
	size_t ModuleOffset;
	const ApiEntry *Entries;
	size_t Count;
	MissingDllRule Missing;
};

// N is deduced from the array itself, so Count cannot disagree with the number of entries.
template <size_t N>
constexpr ApiBlock MakeBlock(const char *dll, size_t moduleOffset, const ApiEntry (&entries)[N], MissingDllRule missing)
{
	return ApiBlock{dll, moduleOffset, entries, N, missing};
}

// The blocks in the order they stand in the table.
enum BlockIndex
{
	// These values index Blocks directly, so a new block has to take the same position here and in
	// that array.
	BLOCK_WS2_32, BLOCK_IMM32, BLOCK_WINMM, BLOCK_KERNEL32, BLOCK_OLE32, BLOCK_OLEAUT32,
	BLOCK_COMCTL32, BLOCK_USER32, BLOCK_GDI32, BLOCK_ADVAPI32, BLOCK_SHELL32, BLOCK_NTDLL,
	BLOCK_MFPLAT, BLOCK_MFREADWRITE, BLOCK_PROPSYS, BLOCK_USP10, BLOCK_SHCORE,
	BLOCK_SPARE1, BLOCK_SPARE2, BLOCK_OLE32_SECOND, BLOCK_DWMAPI,
	BLOCK_COUNT
};

// Filled by position, not by name: swapping two rows without swapping their enum values would bind
// the wrong DLL for an index. ole32 appears twice with separate handle fields, and each of the two
// loads is paired with its own release.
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

// Differs from the table order in one place: the second ole32 block is bound right after comctl32.
// The two spare blocks are left out because they have no DLL name to load. A block missing from
// this list keeps its null fields.
const BlockIndex BindOrder[] = {
	BLOCK_WS2_32, BLOCK_IMM32, BLOCK_WINMM, BLOCK_KERNEL32, BLOCK_OLE32, BLOCK_OLEAUT32,
	BLOCK_COMCTL32, BLOCK_OLE32_SECOND, BLOCK_USER32, BLOCK_GDI32, BLOCK_ADVAPI32, BLOCK_SHELL32,
	BLOCK_NTDLL, BLOCK_MFPLAT, BLOCK_MFREADWRITE, BLOCK_PROPSYS, BLOCK_USP10, BLOCK_SHCORE,
	BLOCK_DWMAPI,
};

// Not the reverse of BindOrder. The spare blocks are listed here, but a block whose handle is null
// is skipped, so they cost nothing while their handles stay null.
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

// Tries the search flag first and builds a full path only if the system rejects the flag itself.
// Returns null when the DLL cannot be loaded.
HMODULE LoadFromSystemDirectory(const char *dllName)
{
	// The system directory only: a DLL of the same name beside the program
	// or in the current directory is never picked up.
	HMODULE module = LoadLibraryExA(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
	// A different error means the flag was understood and the DLL really failed to load, so a
	// second attempt is pointless. GetLastError must be read before another system call can
	// overwrite it.
	if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
		return module;

	// Systems that predate the search flag: the full path instead.
	char path[MAX_PATH + 32];
	// On success the length excludes the terminator; if the buffer is too small it is the size
	// needed. A result of MAX_PATH or more therefore means that no path was written.
	UINT length = GetSystemDirectoryA(path, MAX_PATH);
	size_t nameLength = strlen(dllName);
	if (length == 0 || length >= MAX_PATH || length + 1 + nameLength >= sizeof(path))
		return nullptr;
	// Overwrites the terminator of the directory. For example C:\Windows\System32 has 19
	// characters, so the backslash goes to index 19 and the DLL name starts at index 20.
	path[length] = '\\';
	// The extra byte copies the name's terminator, which ends the whole path.
	memcpy(path + length + 1, dllName, nameLength + 1);
	return LoadLibraryA(path);
}

// Accepts a null module, because LookupBlock passes one on for a DLL that did not load under
// MISSING_LOOKUPS_ANYWAY. A replacement loader's Lookup receives the same null.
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
// Points at the loader in use, not at a copy, so a replacement must stay alive as long as it is
// installed.
const SystemApiLoader *Loader = &SystemLoader;

// Returns a reference into the table, so assigning to it stores or clears the handle itself.
HMODULE &ModuleSlot(const ApiBlock &block)
{
	return *reinterpret_cast<HMODULE *>(reinterpret_cast<char *>(&SystemApiTable) + block.ModuleOffset);
}

// The fields have the functions' own types; all share FARPROC's layout.
void SetFunctionSlot(const ApiEntry &entry, FARPROC function)
{
	memcpy(reinterpret_cast<char *>(&SystemApiTable) + entry.Offset, &function, sizeof(function));
}

// Compares by exact, case-sensitive name, as exported names are.
bool IsLateUser32Function(const char *name)
{
	for (const char *late : LateUser32Functions)
		if (strcmp(late, name) == 0)
			return true;
	return false;
}

// Fills every function field of one block from the handle already stored in the table. A name that
// is not found leaves a null pointer, so callers of optional functions have to test for it.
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
	// Two passes over the same entries: the first takes the names that are not in the late list,
	// the second those that are. Each entry matches exactly one pass, so it is looked up once.
	for (int late = 0; late < 2; late++)
		for (size_t i = 0; i < block.Count; i++)
			if (IsLateUser32Function(block.Entries[i].Name) == (late == 1))
				SetFunctionSlot(block.Entries[i], Loader->Lookup(module, block.Entries[i].Name));
}

// Tells whether the W functions do anything: stubs leave the buffer alone.
int ProbeWideFunctions(void)
{
	WCHAR directory[1024];
	// If the mark is still there after the call, the function wrote nothing and the wrappers use
	// the A functions. A missing kernel32 function gives the same answer, 0.
	directory[0] = 0xFFFF;
	if (SystemApiTable.GetCurrentDirectoryW != nullptr)
		SystemApiTable.GetCurrentDirectoryW(1024, directory);
	return directory[0] != 0xFFFF ? 1 : 0;
}

} // namespace

// Binds the blocks in BindOrder, probes the W functions and then publishes the table. It returns 0
// even if DLLs are missing; the null fields are the only sign of that. A second call while bound
// does nothing.
int BindSystemApis(void)
{
	if (SystemApiTable.Bound == 1)
		return 0;

	for (BlockIndex index : BindOrder)
	{
		const ApiBlock &block = Blocks[index];
		HMODULE &module = ModuleSlot(block);
		// A handle that is already set means this block has been filled, so it is not loaded again
		// and its DLL gains no second reference to release.
		if (module != nullptr)
			continue;
		module = Loader->Load(block.DllName);
		// The block's fields are left as they are, which is null in a fresh table and after
		// unbinding. The other rule goes on to LookupBlock with a null module.
		if (module == nullptr && block.Missing == MISSING_SKIP_BLOCK)
			continue;
		LookupBlock(index);
	}

	// Has to follow the loop, since the probe calls through the kernel32 field that the loop
	// fills.
	SystemApiTable.WideApiUsable = ProbeWideFunctions();

	// Written last: a reader that sees the flag set sees a complete table.
	__atomic_store_n(&SystemApiTable.Bound, 1, __ATOMIC_RELEASE);
	return 0;
}

// Releases each loaded DLL through the current loader and clears its fields. No wrapper may be
// running meanwhile, because the pointers go stale as soon as their DLL is released.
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
		// Clearing the handle matters for a later binding, which skips blocks whose handle is set.
		module = nullptr;
		for (size_t i = 0; i < block.Count; i++)
			SetFunctionSlot(block.Entries[i], nullptr);
	}

	SystemApiTable.Bound = 0;
	return 0;
}

// Sets the DPI awareness only in the call that does the binding. If a wrapper has already bound
// the table, this returns at once, so call it before other use of the table.
void SystemApi_BindAndSetDpiAwareness(void)
{
	if (SystemApiTable.Bound == 1)
		return;
	BindSystemApis();
	// The pointer stays null where shcore.dll or this function does not exist, and the process
	// then keeps its default awareness.
	if (SystemApiTable.SetProcessDpiAwareness != nullptr)
		SystemApiTable.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
}

// Null restores the system loader. Change loaders only while nothing is bound, because a DLL
// loaded by one loader would otherwise be released by another.
void SystemApi_SetLoader(const SystemApiLoader *loader)
{
	Loader = loader != nullptr ? loader : &SystemLoader;
}

// Loads a DLL outside the table through the same loader. The handle belongs to the caller, who
// gives it back with SystemApi_FreeDll.
HMODULE SystemApi_LoadDll(const char *dllName)
{
	return Loader->Load(dllName);
}

FARPROC SystemApi_LookupFunction(HMODULE module, const char *functionName)
{
	// The null test is made here, so a replacement loader is not asked about a null module on this
	// path.
	return module != nullptr ? Loader->Lookup(module, functionName) : nullptr;
}

void SystemApi_FreeDll(HMODULE module)
{
	if (module != nullptr)
		Loader->Free(module);
}

// ---------------------------------------------------------------------------
// Wide-character wrappers

namespace
{

// The branch taken by each wrapper. Binding has to come first, since both the flag and the
// function pointers are set by it.
inline bool UseWide(void)
{
	EnsureSystemApisBound();
	return SystemApiTable.WideApiUsable != 0;
}

// Units before the terminator, at most max: for fixed-size name fields that
// may be full without a terminator.
int BoundedLength(const WCHAR *text, int max)
{
	// The bound is tested before the character is read, so a full field is not overrun: a 32-unit
	// name without a terminator gives 32.
	int length = 0;
	while (length < max && text[length] != 0)
		length++;
	return length;
}

int BoundedLength(const char *text, int max)
{
	int length = 0;
	while (length < max && text[length] != 0)
		length++;
	return length;
}

// The narrow copy of one wide argument: in a stack buffer for short texts
// (up to 82 units), in a heap block for longer ones. NULL stays NULL, and a
// resource or atom number (a "pointer" below 0x10000) passes unchanged.
class NarrowArg
{
public:
	// Text is null and Length 0 until Set succeeds. Length also stays 0 for null and for resource
	// numbers.
	NarrowArg() : Text(nullptr), Length(0), Allocated(false) {}
	~NarrowArg()
	{
		// Only the heap block is released. Text may instead point into Fixed or hold the caller's
		// own null or number.
		if (Allocated)
			Mem_Free(Text);
	}
	// A copied object would point into the other one's Fixed buffer, or release the same heap
	// block twice.
	NarrowArg(const NarrowArg &) = delete;
	NarrowArg &operator=(const NarrowArg &) = delete;

	// count: units to convert, -1 for the whole string. Returns false when
	// the copy cannot be allocated.
	bool Set(LPCWSTR wide, int count = -1)
	{
		// Must come before the length is measured, since a number such as 32512 is not a readable
		// address.
		if (wide == nullptr || IS_INTRESOURCE(wide))
		{
			Text = const_cast<char *>(reinterpret_cast<const char *>(wide));
			return true;
		}
		TextEncodingId wideEncoding = Text_WideEncoding();
		// Measured in 64 bits so that the size computed next cannot overflow.
		int64_t length = count >= 0 ? count : (int64_t)Str_Length(wideEncoding, wide);
		// Six bytes for each unit plus 16 spare. 82 units need 508 bytes and fit into the 512 of
		// Fixed; 83 need 514 and go to the heap.
		int64_t size = length * 6 + 16;
		// The converter takes its size as an int. The largest length that passes is 357913938
		// units.
		if (size > 0x7FFFFFFF)
			return false;
		Text = Fixed;
		if (size > (int64_t)sizeof(Fixed))
		{
			Text = static_cast<char *>(Mem_Allocate((uint32_t)size, __FILE__, __LINE__));
			if (Text == nullptr)
				return false;
			// Set only after the allocation succeeded, so a failed Set leaves the destructor
			// nothing to release.
			Allocated = true;
		}
		// The converter's result counts the terminator in bytes, hence the subtraction. Callers
		// that pass a count to an A function use this byte length, not the number of wide units.
		Length = ConvertText(wide, (int)length, wideEncoding, Text, (int)size, Text_CharEncoding()) - 1;
		return true;
	}

	// Valid only while this object lives, so the object must outlast the system call that uses the
	// pointer.
	char *Text;
	int Length; // bytes of the copy without its terminator
private:
	char Fixed[512];
	bool Allocated;
};

// Converts narrow text (up to its terminator or max bytes) into a wide
// buffer of limit bytes.
void WidenInto(LPWSTR destination, int64_t limit, const char *narrow, int max = -1)
{
	// Optional output buffers may be null; the wrappers rely on this and do not test each one.
	if (destination == nullptr)
		return;
	// Callers compute the limit in 64 bits as units times two, which can exceed an int. Clamping
	// first keeps the cast below from turning negative.
	if (limit > 0x7FFFFFFF)
		limit = 0x7FFFFFFF;
	// The narrow field may be full without a terminator, so its length is bounded by the field
	// size. A negative max means the text is terminated.
	int count = max < 0 ? -1 : BoundedLength(narrow, max);
	ConvertText(narrow, count, Text_CharEncoding(), destination, (int)limit, Text_WideEncoding());
}

// Converts a wide name field (up to its terminator or max units) into a
// narrow field of limit bytes.
void NarrowInto(char *destination, int limit, const WCHAR *wide, int max)
{
	// The two sizes have different units: max counts wide characters of the source, limit counts
	// bytes of the destination.
	ConvertText(wide, BoundedLength(wide, max), Text_WideEncoding(), destination, limit, Text_CharEncoding());
}

// The members of DEVMODE between and after its two names are the same in
// both forms.
const size_t DevModeBlock1 = offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion);
// The first block runs from dmSpecVersion up to dmFormName, the second from dmLogPixels to the
// end. Copying them as raw bytes leaves only the two names to convert.
const size_t DevModeBlock2 = sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels);
// Stops the build if the two forms ever differ in these ranges, because the raw copies would then
// shift fields or overrun.
static_assert(DevModeBlock1 == offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion), "DEVMODE layout");
static_assert(DevModeBlock2 == sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels), "DEVMODE layout");

// Copies the plain fields and widens both names. The limits are the wide fields' sizes in bytes,
// so 260 units give 520.
void CopyFindData(LPWIN32_FIND_DATAW wide, const WIN32_FIND_DATAA &narrow)
{
	wide->dwFileAttributes = narrow.dwFileAttributes;
	wide->ftCreationTime = narrow.ftCreationTime;
	wide->ftLastAccessTime = narrow.ftLastAccessTime;
	wide->ftLastWriteTime = narrow.ftLastWriteTime;
	wide->nFileSizeHigh = narrow.nFileSizeHigh;
	wide->nFileSizeLow = narrow.nFileSizeLow;
	wide->dwReserved0 = narrow.dwReserved0;
	wide->dwReserved1 = narrow.dwReserved1;
	WidenInto(wide->cFileName, sizeof(wide->cFileName), narrow.cFileName, sizeof(narrow.cFileName));
	WidenInto(wide->cAlternateFileName, sizeof(wide->cAlternateFileName), narrow.cAlternateFileName,
	          sizeof(narrow.cAlternateFileName));
}

// The text buffer of the narrow menu-item query (main thread only).
char MenuItemText[1024];

// The arguments of a COM object creation handed to the main thread.
struct ComCreateRequest
{
	// Must stay the first member: the callback receives a pointer to the header and casts it back
	// to the whole request.
	MainThreadRequest Header;
	uint32_t ClassId[4];
	LPUNKNOWN Outer;
	DWORD Context;
	uint32_t InterfaceId[4];
	LPVOID *Object;
};

// Packs a GUID into four words, low parts first; UnpackGuid is the exact inverse, so the two must
// change together.
void PackGuid(const GUID &guid, uint32_t *words)
{
	words[0] = guid.Data1;
	// Data2 takes the low half and Data3 the high half: 0x1234 and 0x5678 give 0x56781234.
	words[1] = (uint32_t)guid.Data2 | (uint32_t)guid.Data3 << 16;
	for (int half = 0; half < 2; half++)
	{
		const unsigned char *bytes = guid.Data4 + 4 * half;
		// The first byte is the lowest, so 01 02 03 04 becomes 0x04030201.
		words[2 + half] = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
		                  (uint32_t)bytes[3] << 24;
	}
}

GUID UnpackGuid(const uint32_t *words)
{
	GUID guid;
	guid.Data1 = words[0];
	guid.Data2 = (unsigned short)words[1];
	guid.Data3 = (unsigned short)(words[1] >> 16);
	for (int i = 0; i < 8; i++)
		guid.Data4[i] = (unsigned char)(words[2 + i / 4] >> (8 * (i % 4)));
	return guid;
}

} // namespace

// Passes the arguments on as they are in both modes; text that lParam may point to is not
// converted. The same holds for the other message wrappers below.
LRESULT Api_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	return UseWide() ? SystemApiTable.DefWindowProcW(window, message, wParam, lParam)
	                 : SystemApiTable.DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Api_DispatchMessageW(const MSG *message)
{
	return UseWide() ? SystemApiTable.DispatchMessageW(message) : SystemApiTable.DispatchMessageA(message);
}

LONG Api_GetWindowLongW(HWND window, int index)
{
	return UseWide() ? SystemApiTable.GetWindowLongW(window, index) : SystemApiTable.GetWindowLongA(window, index);
}

BOOL Api_IsDialogMessageW(HWND dialog, LPMSG message)
{
	return UseWide() ? SystemApiTable.IsDialogMessageW(dialog, message)
	                 : SystemApiTable.IsDialogMessageA(dialog, message);
}

// The name is only cast in narrow mode, not converted, so it has to be a resource number such as
// IDC_ARROW there.
HCURSOR Api_LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
	return UseWide() ? SystemApiTable.LoadCursorW(instance, name)
	                 : SystemApiTable.LoadCursorA(instance, reinterpret_cast<LPCSTR>(name));
}

HICON Api_LoadIconW(HINSTANCE instance, LPCWSTR name)
{
	return UseWide() ? SystemApiTable.LoadIconW(instance, name)
	                 : SystemApiTable.LoadIconA(instance, reinterpret_cast<LPCSTR>(name));
}

BOOL Api_PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove)
{
	return UseWide() ? SystemApiTable.PeekMessageW(message, window, first, last, remove)
	                 : SystemApiTable.PeekMessageA(message, window, first, last, remove);
}

BOOL Api_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	return UseWide() ? SystemApiTable.PostMessageW(window, message, wParam, lParam)
	                 : SystemApiTable.PostMessageA(window, message, wParam, lParam);
}

LRESULT Api_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	return UseWide() ? SystemApiTable.SendMessageW(window, message, wParam, lParam)
	                 : SystemApiTable.SendMessageA(window, message, wParam, lParam);
}

DWORD Api_SetClassLongW(HWND window, int index, LONG value)
{
	return UseWide() ? SystemApiTable.SetClassLongW(window, index, value)
	                 : SystemApiTable.SetClassLongA(window, index, value);
}

LONG Api_SetWindowLongW(HWND window, int index, LONG value)
{
	return UseWide() ? SystemApiTable.SetWindowLongW(window, index, value)
	                 : SystemApiTable.SetWindowLongA(window, index, value);
}

BOOL Api_SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT winIni)
{
	return UseWide() ? SystemApiTable.SystemParametersInfoW(action, param, data, winIni)
	                 : SystemApiTable.SystemParametersInfoA(action, param, data, winIni);
}

int Api_TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message)
{
	return UseWide() ? SystemApiTable.TranslateAcceleratorW(window, table, message)
	                 : SystemApiTable.TranslateAcceleratorA(window, table, message);
}

// There is no narrow route, because the callback expects wide font structures. Without working W
// functions it returns -1 and the callback is not called.
int Api_EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM lParam, DWORD flags)
{
	return UseWide() ? SystemApiTable.EnumFontFamiliesExW(dc, font, procedure, lParam, flags) : -1;
}

// Returns 0, the function's own failure value, when only the narrow functions work.
DWORD Api_GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, LPGCP_RESULTSW results,
                                 DWORD flags)
{
	return UseWide() ? SystemApiTable.GetCharacterPlacementW(dc, text, count, maxExtent, results, flags) : 0;
}

HANDLE Api_CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile)
{
	if (UseWide())
		return SystemApiTable.CreateFileW(fileName, access, shareMode, security, disposition, flags, templateFile);
	NarrowArg name;
	if (!name.Set(fileName))
		return nullptr;
	return SystemApiTable.CreateFileA(name.Text, access, shareMode, security, disposition, flags, templateFile);
}

HFONT Api_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                      DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                      DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName)
{
	if (UseWide())
		return SystemApiTable.CreateFontW(height, width, escapement, orientation, weight, italic, underline,
		                                  strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily,
		                                  faceName);
	NarrowArg face;
	if (!face.Set(faceName))
		return nullptr;
	return SystemApiTable.CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut,
	                                  charSet, outPrecision, clipPrecision, quality, pitchAndFamily, face.Text);
}

// The class name may be an atom, which NarrowArg passes through unchanged. Both copies live until
// the function returns, so they are valid during messages sent while the window is being created.
HWND Api_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
	if (UseWide())
		return SystemApiTable.CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent,
		                                      menu, instance, param);
	NarrowArg narrowClass, narrowName;
	// If the first conversion fails, the second is not tried; either failure returns before a
	// window exists.
	if (!narrowClass.Set(className) || !narrowName.Set(windowName))
		return nullptr;
	return SystemApiTable.CreateWindowExA(exStyle, narrowClass.Text, narrowName.Text, style, x, y, width, height,
	                                      parent, menu, instance, param);
}

BOOL Api_DeleteFileW(LPCWSTR fileName)
{
	if (UseWide())
		return SystemApiTable.DeleteFileW(fileName);
	NarrowArg name;
	if (!name.Set(fileName))
		return 0;
	return SystemApiTable.DeleteFileA(name.Text);
}

// Null for either name keeps its meaning of matching anything, since NarrowArg leaves null as
// null.
HWND Api_FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
	if (UseWide())
		return SystemApiTable.FindWindowW(className, windowName);
	NarrowArg narrowClass, narrowName;
	if (!narrowClass.Set(className) || !narrowName.Set(windowName))
		return nullptr;
	return SystemApiTable.FindWindowA(narrowClass.Text, narrowName.Text);
}

// A null name stays null and so still asks for the program's own module.
HMODULE Api_GetModuleHandleW(LPCWSTR moduleName)
{
	if (UseWide())
		return SystemApiTable.GetModuleHandleW(moduleName);
	NarrowArg name;
	if (!name.Set(moduleName))
		return nullptr;
	return SystemApiTable.GetModuleHandleA(name.Text);
}

// Text with a count: exactly count units are converted, and the narrow
// function gets the length of the converted text.
BOOL Api_GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size)
{
	if (UseWide())
		return SystemApiTable.GetTextExtentPoint32W(dc, text, count, size);
	NarrowArg narrow;
	// A negative count becomes 0, because NarrowArg would read -1 as the whole string.
	if (!narrow.Set(text, count < 0 ? 0 : count))
		return 0;
	// The count passed is in bytes and can be larger than the number of units, for example when
	// one accented letter takes two bytes.
	return SystemApiTable.GetTextExtentPoint32A(dc, narrow.Text, narrow.Length, size);
}

int Api_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type)
{
	if (UseWide())
		return SystemApiTable.MessageBoxW(window, text, caption, type);
	NarrowArg narrowText, narrowCaption;
	if (!narrowText.Set(text) || !narrowCaption.Set(caption))
		return 0;
	return SystemApiTable.MessageBoxA(window, narrowText.Text, narrowCaption.Text, type);
}

void Api_OutputDebugStringW(LPCWSTR text)
{
	if (UseWide())
	{
		SystemApiTable.OutputDebugStringW(text);
		return;
	}
	NarrowArg narrow;
	// If the copy cannot be made the message is dropped, as there is no result to report it with.
	if (narrow.Set(text))
		SystemApiTable.OutputDebugStringA(narrow.Text);
}

// Returns -1 when the key name cannot be converted, so callers should compare with ERROR_SUCCESS
// rather than test for particular codes.
LONG Api_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
	if (UseWide())
		return SystemApiTable.RegOpenKeyExW(key, subKey, options, access, result);
	NarrowArg name;
	if (!name.Set(subKey))
		return -1;
	return SystemApiTable.RegOpenKeyExA(key, name.Text, options, access, result);
}

LONG Api_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
	if (UseWide())
		return SystemApiTable.RegOpenKeyW(key, subKey, result);
	NarrowArg name;
	if (!name.Set(subKey))
		return -1;
	return SystemApiTable.RegOpenKeyA(key, name.Text, result);
}

// String values come back as wide text, as the caller of the W function
// expects: they are read into a narrow copy and widened into its buffer.
LONG Api_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD dataSize)
{
	if (UseWide())
		return SystemApiTable.RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
	NarrowArg name;
	if (!name.Set(valueName))
		return -1;
	// Kept locally even if the caller passes no type pointer, because the type decides whether the
	// data is converted.
	DWORD valueType = 0;
	// The narrow copy gets as many bytes as the caller's buffer has. This variable later holds the
	// size reported back.
	DWORD narrowSize = dataSize != nullptr ? *dataSize : 0;
	char fixed[512];
	char *narrow = nullptr;
	// Without a data buffer this is a size query: narrow stays null and the A function reports
	// only type and size.
	if (data != nullptr && dataSize != nullptr)
	{
		narrow = narrowSize <= sizeof(fixed) ? fixed : static_cast<char *>(Mem_Allocate(narrowSize, __FILE__, __LINE__));
		if (narrow == nullptr)
			return -1;
	}
	LONG result = SystemApiTable.RegQueryValueExA(key, name.Text, reserved, &valueType,
	                                              reinterpret_cast<LPBYTE>(narrow), dataSize != nullptr ? &narrowSize : nullptr);
	if (type != nullptr)
		*type = valueType;
	bool text = valueType == REG_SZ || valueType == REG_EXPAND_SZ;
	if (dataSize != nullptr)
	{
		// On success text is widened into the caller's buffer and the size becomes the bytes
		// written, while other data is copied byte for byte. Otherwise a text size is doubled: a
		// query that finds 4 narrow bytes reports 8.
		if (result == ERROR_SUCCESS && narrow != nullptr && text)
			narrowSize = (DWORD)ConvertText(narrow, (int)narrowSize, Text_CharEncoding(), data, (int)*dataSize,
			                                Text_WideEncoding());
		else if (result == ERROR_SUCCESS && narrow != nullptr)
			memcpy(data, narrow, narrowSize);
		else if (text)
			narrowSize *= 2; // the size a wide copy may need
		*dataSize = narrowSize;
	}
	// Only a buffer larger than the 512 bytes of fixed came from the heap.
	if (narrow != nullptr && narrow != fixed)
		Mem_Free(narrow);
	return result;
}

BOOL Api_SetCurrentDirectoryW(LPCWSTR path)
{
	if (UseWide())
		return SystemApiTable.SetCurrentDirectoryW(path);
	NarrowArg narrow;
	if (!narrow.Set(path))
		return 0;
	return SystemApiTable.SetCurrentDirectoryA(narrow.Text);
}

BOOL Api_SetWindowTextW(HWND window, LPCWSTR text)
{
	if (UseWide())
		return SystemApiTable.SetWindowTextW(window, text);
	NarrowArg narrow;
	if (!narrow.Set(text))
		return 0;
	return SystemApiTable.SetWindowTextA(window, narrow.Text);
}

BOOL Api_TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
	if (UseWide())
		return SystemApiTable.TextOutW(dc, x, y, text, count);
	NarrowArg narrow;
	// As in Api_GetTextExtentPoint32W, a negative count draws nothing and the byte length of the
	// copy replaces the unit count.
	if (!narrow.Set(text, count < 0 ? 0 : count))
		return 0;
	return SystemApiTable.TextOutA(dc, x, y, narrow.Text, narrow.Length);
}

BOOL Api_UnregisterClassW(LPCWSTR className, HINSTANCE instance)
{
	if (UseWide())
		return SystemApiTable.UnregisterClassW(className, instance);
	NarrowArg narrow;
	if (!narrow.Set(className))
		return 0;
	return SystemApiTable.UnregisterClassA(narrow.Text, instance);
}

DWORD Api_GetCurrentDirectoryW(DWORD length, LPWSTR buffer)
{
	if (UseWide())
		return SystemApiTable.GetCurrentDirectoryW(length, buffer);
	char narrow[1024];
	// Emptied first, so that a failed call yields an empty string instead of stack contents.
	narrow[0] = 0;
	DWORD result = SystemApiTable.GetCurrentDirectoryA(sizeof(narrow), narrow);
	// The length is in units and the limit in bytes, so 260 becomes 520. The widening to 64 bits
	// comes before the multiplication to avoid overflow.
	WidenInto(buffer, (int64_t)length * 2, narrow, sizeof(narrow));
	return result * 2;
}

DWORD Api_GetTempPathW(DWORD length, LPWSTR buffer)
{
	if (UseWide())
		return SystemApiTable.GetTempPathW(length, buffer);
	char narrow[264];
	narrow[0] = 0;
	DWORD result = SystemApiTable.GetTempPathA(261, narrow);
	WidenInto(buffer, (int64_t)length * 2, narrow, sizeof(narrow));
	return result;
}

UINT Api_DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT length)
{
	if (UseWide())
		return SystemApiTable.DragQueryFileW(drop, index, buffer, length);
	// A null buffer asks for a length or for the number of files, and there is no text to convert
	// afterwards.
	if (buffer == nullptr)
		return SystemApiTable.DragQueryFileA(drop, index, nullptr, length);
	char narrow[1024];
	narrow[0] = 0;
	// The narrow call may write no more than the local buffer holds, however large the caller's
	// buffer is.
	UINT result = SystemApiTable.DragQueryFileA(drop, index, narrow, length < sizeof(narrow) ? length : sizeof(narrow));
	WidenInto(buffer, (int64_t)length * 2, narrow, sizeof(narrow));
	return result;
}

UINT Api_GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name)
{
	if (UseWide())
		return SystemApiTable.GetTempFileNameW(path, prefix, unique, name);
	NarrowArg narrowPath, narrowPrefix;
	if (!narrowPath.Set(path) || !narrowPrefix.Set(prefix))
		return 0;
	char narrow[264];
	narrow[0] = 0;
	UINT result = SystemApiTable.GetTempFileNameA(narrowPath.Text, narrowPrefix.Text, unique, narrow);
	// The function has no length argument, so the caller's buffer must hold MAX_PATH units, which
	// is 520 bytes.
	WidenInto(name, MAX_PATH * 2, narrow, sizeof(narrow));
	return result;
}

LONG Api_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD length)
{
	if (UseWide())
		return SystemApiTable.RegEnumKeyW(key, index, name, length);
	char fixed[512];
	// The caller's length counts units, and the narrow copy gets the same number of bytes; 512 or
	// fewer stay on the stack.
	char *narrow = length <= sizeof(fixed) ? fixed : static_cast<char *>(Mem_Allocate(length, __FILE__, __LINE__));
	if (narrow == nullptr)
		return -1;
	if (length > 0)
		narrow[0] = 0;
	LONG result = SystemApiTable.RegEnumKeyA(key, index, narrow, length);
	// A length of 0 leaves the caller's buffer untouched. If the call failed without writing, the
	// empty string set above is what gets widened.
	if (length > 0)
		WidenInto(name, (int64_t)length * 2, narrow, (int)length);
	if (narrow != fixed)
		Mem_Free(narrow);
	return result;
}

HDC Api_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW *mode)
{
	if (UseWide())
		return SystemApiTable.CreateDCW(driver, device, port, mode);
	NarrowArg narrowDriver, narrowDevice, narrowPort;
	if (!narrowDriver.Set(driver) || !narrowDevice.Set(device) || !narrowPort.Set(port))
		return nullptr;
	// Filled only if the caller passed a mode; otherwise it stays unset and null is passed on in
	// its place.
	DEVMODEA narrowMode;
	if (mode != nullptr)
	{
		memset(&narrowMode, 0, sizeof(narrowMode));
		memcpy(&narrowMode.dmSpecVersion, &mode->dmSpecVersion, DevModeBlock1);
		memcpy(&narrowMode.dmLogPixels, &mode->dmLogPixels, DevModeBlock2);
		// Must follow the block copy, which brings along dmSize of the larger wide structure.
		narrowMode.dmSize = sizeof(narrowMode);
		// The driver's private data stays behind with the wide structure.
		narrowMode.dmDriverExtra = 0;
		NarrowInto(reinterpret_cast<char *>(narrowMode.dmDeviceName), sizeof(narrowMode.dmDeviceName),
		           mode->dmDeviceName, CCHDEVICENAME);
		NarrowInto(reinterpret_cast<char *>(narrowMode.dmFormName), sizeof(narrowMode.dmFormName), mode->dmFormName,
		           CCHFORMNAME);
	}
	return SystemApiTable.CreateDCA(narrowDriver.Text, narrowDevice.Text, narrowPort.Text,
	                                mode != nullptr ? &narrowMode : nullptr);
}

BOOL Api_EnumDisplayDevicesW(LPCWSTR device, DWORD number, PDISPLAY_DEVICEW info, DWORD flags)
{
	if (UseWide())
		return SystemApiTable.EnumDisplayDevicesW(device, number, info, flags);
	NarrowArg narrowDevice;
	if (!narrowDevice.Set(device))
		return 0;
	DISPLAY_DEVICEA narrow;
	memset(&narrow, 0, sizeof(narrow));
	// The system reads this size to tell which form of the structure it was given.
	narrow.cb = sizeof(narrow);
	BOOL result = SystemApiTable.EnumDisplayDevicesA(narrowDevice.Text, number, &narrow, flags);
	if (info != nullptr)
	{
		// Written even if the call failed; the zeroed local structure then gives no flags and
		// empty names. The caller's cb is left alone.
		info->StateFlags = narrow.StateFlags;
		// The limits are bytes: 64 for the 32-unit name and 256 for each of the 128-unit strings.
		WidenInto(info->DeviceName, 64, narrow.DeviceName, sizeof(narrow.DeviceName));
		WidenInto(info->DeviceString, 256, narrow.DeviceString, sizeof(narrow.DeviceString));
		WidenInto(info->DeviceID, 256, narrow.DeviceID, sizeof(narrow.DeviceID));
		WidenInto(info->DeviceKey, 256, narrow.DeviceKey, sizeof(narrow.DeviceKey));
	}
	return result;
}

BOOL Api_EnumDisplaySettingsW(LPCWSTR device, DWORD modeNumber, DEVMODEW *mode)
{
	if (UseWide())
		return SystemApiTable.EnumDisplaySettingsW(device, modeNumber, mode);
	NarrowArg narrowDevice;
	if (!narrowDevice.Set(device))
		return 0;
	DEVMODEA narrow;
	memset(&narrow, 0, sizeof(narrow));
	// dmDriverExtra stays 0 from the memset, which tells the driver that no private data fits
	// behind the structure.
	narrow.dmSize = sizeof(narrow);
	BOOL result = SystemApiTable.EnumDisplaySettingsA(narrowDevice.Text, modeNumber, &narrow);
	// Saved because the first block copy overwrites both fields with the narrow structure's
	// values; they describe the caller's memory and are put back afterwards. mode must not be
	// null.
	WORD size = mode->dmSize;
	WORD driverExtra = mode->dmDriverExtra;
	memcpy(&mode->dmSpecVersion, &narrow.dmSpecVersion, DevModeBlock1);
	memcpy(&mode->dmLogPixels, &narrow.dmLogPixels, DevModeBlock2);
	mode->dmSize = size;
	mode->dmDriverExtra = driverExtra;
	WidenInto(mode->dmDeviceName, 64, reinterpret_cast<const char *>(narrow.dmDeviceName), CCHDEVICENAME);
	WidenInto(mode->dmFormName, 64, reinterpret_cast<const char *>(narrow.dmFormName), CCHFORMNAME);
	return result;
}

HANDLE Api_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
	if (UseWide())
		return SystemApiTable.FindFirstFileW(pattern, data);
	NarrowArg narrowPattern;
	if (!narrowPattern.Set(pattern))
		return nullptr;
	WIN32_FIND_DATAA narrow;
	memset(&narrow, 0, sizeof(narrow));
	HANDLE search = SystemApiTable.FindFirstFileA(narrowPattern.Text, &narrow);
	// On failure the caller's data is left as it was. The search handle is the system's own and
	// works with Api_FindNextFileW.
	if (data != nullptr && search != INVALID_HANDLE_VALUE)
		CopyFindData(data, narrow);
	return search;
}

BOOL Api_FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
	if (UseWide())
		return SystemApiTable.FindNextFileW(search, data);
	WIN32_FIND_DATAA narrow;
	memset(&narrow, 0, sizeof(narrow));
	BOOL result = SystemApiTable.FindNextFileA(search, &narrow);
	// At the end of the search the result is 0 and the previous entry stays in the caller's
	// structure.
	if (data != nullptr && result)
		CopyFindData(data, narrow);
	return result;
}

BOOL Api_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info)
{
	if (UseWide())
		return SystemApiTable.GetMenuItemInfoW(menu, item, byPosition, info);
	MENUITEMINFOA narrow;
	static_assert(sizeof(narrow) == sizeof(*info), "MENUITEMINFO layout");
	// Both forms have the same layout and differ only in the type of the text pointer, so the
	// request can be copied as bytes.
	memcpy(&narrow, info, sizeof(narrow));
	// Only a string query gets the narrow text buffer. For other requests dwTypeData goes to the
	// system and is not treated as text.
	bool text = (info->fMask & MIIM_TYPE) != 0 && info->fType == MFT_STRING;
	if (text)
	{
		MenuItemText[0] = 0;
		narrow.dwTypeData = MenuItemText;
		// cch may be larger than the shared buffer, since it describes the caller's own.
		if (narrow.cch > sizeof(MenuItemText))
			narrow.cch = sizeof(MenuItemText);
	}
	BOOL result = SystemApiTable.GetMenuItemInfoA(menu, item, byPosition, &narrow);
	// Pointer and capacity are saved before the results overwrite the structure; otherwise the
	// caller would get back the address of the shared buffer.
	LPWSTR typeData = info->dwTypeData;
	UINT capacity = info->cch;
	memcpy(info, &narrow, sizeof(narrow));
	info->dwTypeData = typeData;
	// With a capacity of 0 no text is written. info->cch then holds the count reported by the
	// narrow call.
	if (text && capacity > 0)
		WidenInto(typeData, (int64_t)capacity * 2, MenuItemText, sizeof(MenuItemText));
	return result;
}

BOOL Api_GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info)
{
	if (UseWide())
		return SystemApiTable.GetMonitorInfoW(monitor, info);
	// The smaller structure has no device name, so it is the same in both forms and goes straight
	// to the A function. The caller must have set cbSize.
	if (info->cbSize < sizeof(MONITORINFOEXW))
		return SystemApiTable.GetMonitorInfoA(monitor, info);
	MONITORINFOEXA narrow;
	memset(&narrow, 0, sizeof(narrow));
	narrow.cbSize = sizeof(narrow);
	BOOL result = SystemApiTable.GetMonitorInfoA(monitor, &narrow);
	// cbSize of the caller is not touched. After a failed call these fields receive the zeros of
	// the local structure.
	info->rcMonitor = narrow.rcMonitor;
	info->rcWork = narrow.rcWork;
	info->dwFlags = narrow.dwFlags;
	WidenInto(reinterpret_cast<MONITORINFOEXW *>(info)->szDevice, 64, narrow.szDevice, sizeof(narrow.szDevice));
	return result;
}

BOOL Api_GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics)
{
	if (UseWide())
		return SystemApiTable.GetTextMetricsW(dc, metrics);
	// Copied field by field because the four character fields are single bytes here and 16-bit
	// units in the wide form, which shifts the fields that follow them.
	TEXTMETRICA narrow;
	memset(&narrow, 0, sizeof(narrow));
	BOOL result = SystemApiTable.GetTextMetricsA(dc, &narrow);
	metrics->tmHeight = narrow.tmHeight;
	metrics->tmAscent = narrow.tmAscent;
	metrics->tmDescent = narrow.tmDescent;
	metrics->tmInternalLeading = narrow.tmInternalLeading;
	metrics->tmExternalLeading = narrow.tmExternalLeading;
	metrics->tmAveCharWidth = narrow.tmAveCharWidth;
	metrics->tmMaxCharWidth = narrow.tmMaxCharWidth;
	metrics->tmWeight = narrow.tmWeight;
	metrics->tmOverhang = narrow.tmOverhang;
	metrics->tmDigitizedAspectX = narrow.tmDigitizedAspectX;
	metrics->tmDigitizedAspectY = narrow.tmDigitizedAspectY;
	// The cast keeps the value within 0 to 255, so a code above 127 is not sign-extended when it
	// is widened.
	metrics->tmFirstChar = (BYTE)narrow.tmFirstChar;
	metrics->tmLastChar = (BYTE)narrow.tmLastChar;
	metrics->tmDefaultChar = (BYTE)narrow.tmDefaultChar;
	metrics->tmBreakChar = (BYTE)narrow.tmBreakChar;
	metrics->tmItalic = narrow.tmItalic;
	metrics->tmUnderlined = narrow.tmUnderlined;
	metrics->tmStruckOut = narrow.tmStruckOut;
	metrics->tmPitchAndFamily = narrow.tmPitchAndFamily;
	metrics->tmCharSet = narrow.tmCharSet;
	return result;
}

BOOL Api_GetVersionExW(LPOSVERSIONINFOW info)
{
	if (info == nullptr)
		return 0;
	if (UseWide())
		return SystemApiTable.GetVersionExW(info);
	OSVERSIONINFOA narrow;
	memset(&narrow, 0, sizeof(narrow));
	narrow.dwOSVersionInfoSize = sizeof(narrow);
	BOOL result = SystemApiTable.GetVersionExA(&narrow);
	info->dwOSVersionInfoSize = narrow.dwOSVersionInfoSize;
	info->dwMajorVersion = narrow.dwMajorVersion;
	info->dwMinorVersion = narrow.dwMinorVersion;
	info->dwBuildNumber = narrow.dwBuildNumber;
	info->dwPlatformId = narrow.dwPlatformId;
	// 256 bytes are the 128 units of the service pack text.
	WidenInto(info->szCSDVersion, 256, narrow.szCSDVersion, sizeof(narrow.szCSDVersion));
	return result;
}

ATOM Api_RegisterClassExW(const WNDCLASSEXW *windowClass)
{
	if (UseWide())
		return SystemApiTable.RegisterClassExW(windowClass);
	// Menu name and class name may each be a number instead of text and then pass unchanged. A
	// failure returns 0, which is no valid atom.
	NarrowArg menuName, className;
	if (!menuName.Set(windowClass->lpszMenuName) || !className.Set(windowClass->lpszClassName))
		return 0;
	// Not cleared first, so each member has to be assigned below; one left out would hand a random
	// value to the system.
	WNDCLASSEXA narrow;
	narrow.cbSize = sizeof(narrow);
	narrow.style = windowClass->style;
	narrow.lpfnWndProc = windowClass->lpfnWndProc;
	narrow.cbClsExtra = windowClass->cbClsExtra;
	narrow.cbWndExtra = windowClass->cbWndExtra;
	narrow.hInstance = windowClass->hInstance;
	narrow.hIcon = windowClass->hIcon;
	narrow.hCursor = windowClass->hCursor;
	narrow.hbrBackground = windowClass->hbrBackground;
	narrow.lpszMenuName = menuName.Text;
	narrow.lpszClassName = className.Text;
	narrow.hIconSm = windowClass->hIconSm;
	return SystemApiTable.RegisterClassExA(&narrow);
}

BOOL Api_VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask)
{
	if (UseWide())
		return SystemApiTable.VerifyVersionInfoW(info, typeMask, conditionMask);
	OSVERSIONINFOEXA narrow;
	memset(&narrow, 0, sizeof(narrow));
	narrow.dwOSVersionInfoSize = sizeof(narrow);
	narrow.dwMajorVersion = info->dwMajorVersion;
	narrow.dwMinorVersion = info->dwMinorVersion;
	narrow.dwBuildNumber = info->dwBuildNumber;
	narrow.dwPlatformId = info->dwPlatformId;
	narrow.wServicePackMajor = info->wServicePackMajor;
	narrow.wServicePackMinor = info->wServicePackMinor;
	narrow.wSuiteMask = info->wSuiteMask;
	narrow.wProductType = info->wProductType;
	narrow.wReserved = info->wReserved;
	// The version text is narrowed from at most 128 units, so a full field without a terminator is
	// not read past its end.
	NarrowInto(narrow.szCSDVersion, sizeof(narrow.szCSDVersion), info->szCSDVersion, 128);
	return SystemApiTable.VerifyVersionInfoA(&narrow, typeMask, conditionMask);
}

DWORD Api_GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                           LPVOID buffer, const MAT2 *matrix)
{
	if (UseWide())
		return SystemApiTable.GetGlyphOutlineW(dc, character, format, metrics, bufferSize, buffer, matrix);
	// The character is a single code, not a string, so it is translated from the wide to the
	// narrow encoding before the A function looks up its glyph.
	UINT narrow = ConvertCharCode(character, Text_WideEncoding(), Text_CharEncoding());
	return SystemApiTable.GetGlyphOutlineA(dc, narrow, format, metrics, bufferSize, buffer, matrix);
}

// Lowers the letters A-Z within the given length (the text need not end
// with a terminator there).
DWORD Api_CharLowerBuffW(LPWSTR text, DWORD length)
{
	if (UseWide())
		return SystemApiTable.CharLowerBuffW(text, length);
	// Stops at a terminator if one comes before the given length. Letters outside A to Z stay as
	// they are in this mode.
	for (DWORD i = 0; i < length && text[i] != 0; i++)
		if (text[i] >= L'A' && text[i] <= L'Z')
			text[i] = (WCHAR)(text[i] + 32);
	return length;
}

int Api_lstrcmpW(LPCWSTR a, LPCWSTR b)
{
	if (UseWide())
		return SystemApiTable.lstrcmpW(a, b);
	return Str_Compare(Text_WideEncoding(), a, b);
}

// Copies without a bound, so the destination must have room for the whole source and its
// terminator.
LPWSTR Api_lstrcpyW(LPWSTR destination, LPCWSTR source)
{
	if (UseWide())
		return SystemApiTable.lstrcpyW(destination, source);
	Str_Copy(Text_WideEncoding(), destination, source);
	return destination;
}

// As the W function: at most count - 1 units and always a terminator
// within count.
LPWSTR Api_lstrcpynW(LPWSTR destination, LPCWSTR source, int count)
{
	if (UseWide())
		return SystemApiTable.lstrcpynW(destination, source, count);
	// The bounded copy takes bytes, so a count of 10 gives 20. Above 0x3FFFFFFF doubling would
	// overflow an int, so the largest even size is used. A count of 0 or less writes nothing.
	if (count > 0)
		Str_CopyBounded(Text_WideEncoding(), destination, count > 0x3FFFFFFF ? 0x7FFFFFFE : count * 2, source);
	return destination;
}

int Api_lstrlenW(LPCWSTR text)
{
	if (UseWide())
		return SystemApiTable.lstrlenW(text);
	// A null text has length 0, as with the system function.
	return text != nullptr ? (int)Str_Length(Text_WideEncoding(), text) : 0;
}

// Creates the object directly if asyncLoadInfo is null, otherwise packs the arguments into a
// request for the main thread. The pointer is only tested, not read.
HRESULT CreateComObjectOnMainThread(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                    LPVOID *object, const void *asyncLoadInfo)
{
	EnsureSystemApisBound();
	if (asyncLoadInfo == nullptr)
		return SystemApiTable.CoCreateInstance(classId, outer, context, interfaceId, object);
	// Lives in this stack frame, so nothing may use the request after this function has returned.
	ComCreateRequest request;
	request.Header.Callback = CreateComObjectOnMainThreadCallback;
	request.Header.SlotIndex = 0;
	request.Header.Result = 0;
	PackGuid(classId, request.ClassId);
	request.Outer = outer;
	request.Context = context;
	PackGuid(interfaceId, request.InterfaceId);
	request.Object = object;
	return Async_RequestMainThreadCall(&request.Header);
}

// Runs the creation for a queued request. The pointer must be the header of a ComCreateRequest,
// since it is cast without a check.
int32_t CreateComObjectOnMainThreadCallback(MainThreadRequest *request)
{
	ComCreateRequest *create = reinterpret_cast<ComCreateRequest *>(request);
	GUID classId = UnpackGuid(create->ClassId);
	GUID interfaceId = UnpackGuid(create->InterfaceId);
	EnsureSystemApisBound();
	// The new object goes straight through the requester's pointer, and the HRESULT is returned as
	// the result of the request.
	return SystemApiTable.CoCreateInstance(classId, create->Outer, create->Context, interfaceId, create->Object);
}
