// The wide-character wrappers with the wide flag forced off, so that every
// call takes its narrow path: through recording stand-ins for the A
// functions where the arguments matter, and through Wine's real A functions
// where structures are copied back.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

// The narrow form of UTF-16 text in the CHAR encoding, for comparisons.
std::string Narrow(const wchar_t *text)
{
	// The fixed size is ample for the short literals passed here, the longest of which has four
	// characters.
	char out[512];
	ConvertText(text, -1, Text_WideEncoding(), out, sizeof(out), Text_CharEncoding());
	return out;
}

// A test may overwrite table entries freely, because TearDown copies the whole table back. It must
// not unbind the table, since the copy would then restore handles that have been freed.
class WideApi : public testing::Test
{
protected:
	void SetUp() override
	{
		// Binding comes first: Saved must hold a bound table, and a binding after the flag is
		// cleared would run the probe and set the flag anew.
		EnsureSystemApisBound();
		Saved = SystemApiTable;
		SystemApiTable.WideApiUsable = 0;
	}
	void TearDown() override { SystemApiTable = Saved; }

	SystemApiTableRecord Saved;
};

// What the recording stand-ins saw.
struct Recorded
{
	std::string Text;
	bool TextWasNull;
	const void *Pointer;
	int Count;
	int Allocations;
	uint32_t AllocatedBytes;
	int Calls;
} Seen;

void Record(const char *text)
{
	Seen.TextWasNull = text == nullptr;
	// A class name may be an atom, a small integer in place of an address, which must not be read
	// as text. Real text is copied because the wrapper's converted buffer may be gone when the
	// test looks.
	Seen.Text = text != nullptr && !IS_INTRESOURCE(text) ? text : "";
	Seen.Pointer = text;
	Seen.Calls++;
}

BOOL WINAPI FakeSetWindowTextA(HWND, LPCSTR text)
{
	Record(text);
	return TRUE;
}

HWND WINAPI FakeFindWindowA(LPCSTR className, LPCSTR windowName)
{
	Record(className);
	// The value -1 stands for a null name and so differs from an empty one, which gives 0.
	Seen.Count = windowName != nullptr ? (int)strlen(windowName) : -1;
	return nullptr;
}

HANDLE WINAPI FakeCreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
	Record(name);
	// The totals are read inside the call, while the converted name still exists; after the
	// wrapper returns they would no longer show it.
	Seen.Allocations = Mem_GetAllocCount();
	Seen.AllocatedBytes = Mem_GetAllocTotal();
	return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FakeTextOutA(HDC, int, int, LPCSTR text, int count)
{
	// The count decides the length, since text given to TextOutA need not be terminated.
	Seen.Text.assign(text, count);
	Seen.Count = count;
	return TRUE;
}

// The results 7 here and 9 below are arbitrary marks that differ from the -1 and 0 the wrappers
// give when the wide flag is off.
int WINAPI FakeEnumFontFamiliesExW(HDC, LPLOGFONTW, FONTENUMPROCW, LPARAM, DWORD)
{
	return 7;
}

DWORD WINAPI FakeGetCharacterPlacementW(HDC, LPCWSTR, int, int, LPGCP_RESULTSW, DWORD)
{
	return 9;
}

// Only the address is kept, which shows whether the wrapper passed the caller's structure or one
// of its own.
BOOL WINAPI FakeGetMonitorInfoA(HMONITOR, LPMONITORINFO info)
{
	Seen.Pointer = info;
	return TRUE;
}

// Index 0xFFFFFFFF asks for the number of files, other indexes for a name. The results 5 and 12
// tell the two cases apart, and the buffer is not written.
UINT WINAPI FakeDragQueryFileA(HDROP, UINT index, LPSTR buffer, UINT length)
{
	Seen.Pointer = buffer;
	Seen.Count = (int)length;
	return index == 0xFFFFFFFF ? 5 : 12;
}

HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN, DWORD context, REFIID, LPVOID *object)
{
	Seen.Calls++;
	Seen.Count = (int)context;
	Seen.Pointer = &classId;
	*object = nullptr;
	return 0x1234;
}

// Behaves like a value holding "abc" and its terminator, 4 bytes, and reports that size even
// without a buffer. The type is written unconditionally, so the wrapper has to supply a place for
// it when its own caller passes null.
LONG WINAPI FakeRegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
	*type = REG_SZ;
	if (data != nullptr && *size >= 4)
		memcpy(data, "abc", 4);
	*size = 4;
	return ERROR_SUCCESS;
}

TEST_F(WideApi, NoNarrowFormForFontEnumerationAndPlacement)
{
	SystemApiTable.EnumFontFamiliesExW = FakeEnumFontFamiliesExW;
	SystemApiTable.GetCharacterPlacementW = FakeGetCharacterPlacementW;
	EXPECT_EQ(Api_EnumFontFamiliesExW(nullptr, nullptr, nullptr, 0, 0), -1);
	EXPECT_EQ(Api_GetCharacterPlacementW(nullptr, L"a", 1, 0, nullptr, 0), 0u);
	SystemApiTable.WideApiUsable = 1;
	EXPECT_EQ(Api_EnumFontFamiliesExW(nullptr, nullptr, nullptr, 0, 0), 7);
	EXPECT_EQ(Api_GetCharacterPlacementW(nullptr, L"a", 1, 0, nullptr, 0), 9u);
}

TEST_F(WideApi, WideTextArrivesInTheCharEncoding)
{
	SystemApiTable.SetWindowTextA = FakeSetWindowTextA;
	SystemApiTable.FindWindowA = FakeFindWindowA;
	EXPECT_TRUE(Api_SetWindowTextW(nullptr, L"テスト窓"));
	// Comparing with Narrow instead of fixed bytes keeps the check valid for whatever encoding
	// Text_CharEncoding() returns.
	EXPECT_EQ(Seen.Text, Narrow(L"テスト窓"));

	// A null class name must stay null and not become empty text, because FindWindow takes null as
	// any class.
	Api_FindWindowW(nullptr, L"abc");
	EXPECT_TRUE(Seen.TextWasNull);
	EXPECT_EQ(Seen.Count, 3);
	Api_FindWindowW(reinterpret_cast<LPCWSTR>(MAKEINTATOM(0x1234)), nullptr);
	EXPECT_EQ(Seen.Pointer, (const void *)MAKEINTATOM(0x1234));
	EXPECT_EQ(Seen.Count, -1);
}

// Up to 82 units are converted on the stack; a longer one allocates
// 6 bytes a unit and 16 more.
TEST_F(WideApi, ShortTextsNeedNoAllocation)
{
	SystemApiTable.CreateFileA = FakeCreateFileA;
	int before = Mem_GetAllocCount();
	uint32_t bytesBefore = Mem_GetAllocTotal();
	std::wstring name(82, L'n');
	Api_CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	EXPECT_EQ(Seen.Allocations, before);
	EXPECT_EQ(Seen.Text, std::string(82, 'n'));
	name += L'n';
	Api_CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	EXPECT_EQ(Seen.Allocations, before + 1);
	// This is 83 * 6 + 16 = 514 bytes, measured during the call. The last check shows that the
	// block is released before the wrapper returns.
	EXPECT_EQ(Seen.AllocatedBytes, bytesBefore + 83 * 6 + 16);
	EXPECT_EQ(Seen.Text, std::string(83, 'n'));
	EXPECT_EQ(Mem_GetAllocCount(), before);
}

// The count of the narrow call is the length of the converted text.
TEST_F(WideApi, TextOutConvertsExactlyTheCountedUnits)
{
	SystemApiTable.TextOutA = FakeTextOutA;
	// The third character must not reach the narrow call. In code page 932, for example, each kana
	// takes two bytes, so the count of 2 becomes 4.
	Api_TextOutW(nullptr, 0, 0, L"あいう", 2);
	EXPECT_EQ(Seen.Text, Narrow(L"あい"));
	EXPECT_EQ(Seen.Count, (int)Narrow(L"あい").size());
}

TEST_F(WideApi, NullAndPlainStructuresPassAsTheSystemExpects)
{
	EXPECT_FALSE(Api_GetVersionExW(nullptr));
	SystemApiTable.WideApiUsable = 1;
	EXPECT_FALSE(Api_GetVersionExW(nullptr));
	SystemApiTable.WideApiUsable = 0;

	SystemApiTable.GetMonitorInfoA = FakeGetMonitorInfoA;
	MONITORINFO plain = {};
	// The size tells this structure from the longer MONITORINFOEX with its device name. There is
	// no text to convert here, so the caller's own address is expected.
	plain.cbSize = sizeof(plain);
	Api_GetMonitorInfoW(nullptr, &plain);
	EXPECT_EQ(Seen.Pointer, &plain);

	SystemApiTable.DragQueryFileA = FakeDragQueryFileA;
	EXPECT_EQ(Api_DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 5u);
	EXPECT_EQ(Seen.Pointer, nullptr);
	EXPECT_EQ(Api_DragQueryFileW(nullptr, 0, nullptr, 33), 12u);
	EXPECT_EQ(Seen.Count, 33);
}

TEST_F(WideApi, RegistryStringsComeBackWide)
{
	SystemApiTable.RegQueryValueExA = FakeRegQueryValueExA;
	wchar_t data[8];
	// The size is in bytes. The narrow value takes 4, while the wide "abc" with its terminator
	// takes 4 * 2 = 8.
	DWORD type = 0, size = sizeof(data);
	EXPECT_EQ(Api_RegQueryValueExW(nullptr, L"Name", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size),
	          ERROR_SUCCESS);
	EXPECT_EQ(type, (DWORD)REG_SZ);
	EXPECT_STREQ(data, L"abc");
	EXPECT_EQ(size, 8u);
	// A pure size query, without buffer or type, must also answer with the wide size and not the 4
	// that the narrow function reports.
	size = 0;
	Api_RegQueryValueExW(nullptr, L"Name", nullptr, nullptr, nullptr, &size);
	EXPECT_EQ(size, 8u);
}

TEST_F(WideApi, StringFunctionsFallBackToTheLibrary)
{
	wchar_t buffer[8];
	// The filler makes a missing terminator visible in the comparisons below.
	wmemset(buffer, L'#', 8);
	EXPECT_EQ(Api_lstrcpynW(buffer, L"abcdef", 3), buffer);
	EXPECT_STREQ(buffer, L"ab"); // terminated within the count, as the W function does
	EXPECT_EQ(Api_lstrcpyW(buffer, L"xyz"), buffer);
	EXPECT_EQ(Api_lstrlenW(buffer), 3);
	// Null counts as length 0, as in the system function; wcslen has no defined result for it.
	EXPECT_EQ(Api_lstrlenW(nullptr), 0);
	EXPECT_EQ(Api_lstrcmpW(L"a", L"b"), -1);

	// Only the given length is lowered; the text need not end there.
	wchar_t text[4] = {L'A', L'B', L'C', L'D'};
	EXPECT_EQ(Api_CharLowerBuffW(text, 2), 2u);
	EXPECT_EQ(std::wstring(text, 4), L"abCD");
}

TEST_F(WideApi, ComObjectsWithoutLoadInformationAreCreatedDirectly)
{
	SystemApiTable.CoCreateInstance = FakeCoCreateInstance;
	Seen.Calls = 0;
	// The pointer starts non-null, so null afterwards proves that the call wrote through it.
	void *object = &object;
	EXPECT_EQ(CreateComObjectOnMainThread(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object, nullptr),
	          0x1234);
	EXPECT_EQ(Seen.Calls, 1);
	EXPECT_EQ(Seen.Count, CLSCTX_INPROC_SERVER);
	EXPECT_EQ(object, nullptr);
	// Asked for by a thread that is not a loading thread: refused, nothing created.
	int info = 0;
	EXPECT_EQ(CreateComObjectOnMainThread(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object, &info), -1);
	EXPECT_EQ(Seen.Calls, 1);
}

// Wine's own A functions, with the results copied back into W structures.
TEST_F(WideApi, RealNarrowCallsFillWideStructures)
{
	wchar_t viaWrapper[MAX_PATH], direct[MAX_PATH];
	DWORD length = Api_GetCurrentDirectoryW(MAX_PATH, viaWrapper);
	GetCurrentDirectoryW(MAX_PATH, direct);
	EXPECT_STREQ(viaWrapper, direct);
	// On this path the returned length is the wide text's size in bytes without the terminator: 10
	// characters give 20.
	EXPECT_EQ(length, 2 * wcslen(direct));

	wchar_t temp[MAX_PATH], name[MAX_PATH];
	ASSERT_GT(Api_GetTempPathW(MAX_PATH, temp), 0u);
	// With the number 0 the system also creates the file, so the search below has something to
	// find.
	ASSERT_NE(Api_GetTempFileNameW(temp, L"zq", 0, name), 0u);
	WIN32_FIND_DATAW found;
	HANDLE search = Api_FindFirstFileW(name, &found);
	ASSERT_NE(search, INVALID_HANDLE_VALUE);
	EXPECT_STREQ(found.cFileName, wcsrchr(name, L'\\') + 1);
	// The search name has no wildcard and matches one file, so there is no next one.
	EXPECT_FALSE(Api_FindNextFileW(search, &found));
	FindClose(search);
	EXPECT_TRUE(Api_DeleteFileW(name));

	HMENU menu = CreateMenu();
	MENUITEMINFOW item = {};
	item.cbSize = sizeof(item);
	item.fMask = MIIM_TYPE | MIIM_ID;
	item.fType = MFT_STRING;
	item.wID = 42;
	item.dwTypeData = const_cast<LPWSTR>(L"Item");
	// The item is inserted by the real wide function, so only the query takes the narrow path.
	InsertMenuItemW(menu, 0, TRUE, &item);
	wchar_t text[128] = L"";
	MENUITEMINFOW query = {};
	query.cbSize = sizeof(query);
	query.fMask = MIIM_TYPE | MIIM_ID;
	query.fType = MFT_STRING;
	query.dwTypeData = text;
	query.cch = 128;
	EXPECT_TRUE(Api_GetMenuItemInfoW(menu, 0, TRUE, &query));
	EXPECT_STREQ(text, L"Item");
	// The caller's structure must still point to the caller's buffer, not to one used for the
	// narrow text.
	EXPECT_EQ(query.dwTypeData, text);
	EXPECT_EQ(query.wID, 42u);
	DestroyMenu(menu);

	HDC dc = CreateCompatibleDC(nullptr);
	TEXTMETRICW narrowMetrics = {}, wideMetrics = {};
	EXPECT_TRUE(Api_GetTextMetricsW(dc, &narrowMetrics));
	GetTextMetricsW(dc, &wideMetrics);
	EXPECT_EQ(narrowMetrics.tmHeight, wideMetrics.tmHeight);
	EXPECT_EQ(narrowMetrics.tmAveCharWidth, wideMetrics.tmAveCharWidth);
	DeleteDC(dc);

	DEVMODEW mode = {};
	mode.dmSize = sizeof(mode);
	EXPECT_TRUE(Api_EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
	// The size must remain that of the wide structure; DEVMODEA is smaller because its names take
	// one byte a character.
	EXPECT_EQ(mode.dmSize, sizeof(mode));
	EXPECT_EQ(mode.dmPelsWidth, (DWORD)GetSystemMetrics(SM_CXSCREEN));

	WNDCLASSEXW windowClass = {};
	windowClass.cbSize = sizeof(windowClass);
	windowClass.lpfnWndProc = DefWindowProcW;
	windowClass.hInstance = GetModuleHandleW(nullptr);
	windowClass.lpszClassName = L"ZqNarrowClass";
	EXPECT_NE(Api_RegisterClassExW(&windowClass), 0);
	// Success shows that the class is found under the same converted name, and leaves no class
	// behind for later tests.
	EXPECT_TRUE(Api_UnregisterClassW(L"ZqNarrowClass", windowClass.hInstance));

	OSVERSIONINFOW version = {};
	version.dwOSVersionInfoSize = sizeof(version);
	EXPECT_TRUE(Api_GetVersionExW(&version));
	EXPECT_GE(version.dwMajorVersion, 5u);
}

} // namespace
