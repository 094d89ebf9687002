// The system API table: binding against Wine's real DLLs, and against a
// recording loader that stands in for systems lacking DLLs or functions.

#include "ZqWinAPI.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// These tests fill and clear the one global SystemApiTable and inspect the result, first with the
// default loader and then with one that records its calls. Byte copies of the table let two states
// be compared, or its entries checked for zero, without naming each one. The fixture gives each
// test its own FakeSystem, reached by the loader callbacks through Fake. The loader may only be
// exchanged while the table is unbound, since modules are freed through the loader then installed.
std::vector<unsigned char> Snapshot()
{
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&SystemApiTable);
	return std::vector<unsigned char>(bytes, bytes + sizeof(SystemApiTable));
}

// True when every handle and pointer after the two flags is null.
bool EntriesAllNull()
{
	std::vector<unsigned char> bytes = Snapshot();
	// The scan starts at Ws2_32Dll because the flags before it may be non-zero: WideApiUsable
	// keeps its value after an unbinding.
	for (size_t i = offsetof(SystemApiTableRecord, Ws2_32Dll); i < bytes.size(); i++)
		if (bytes[i] != 0)
			return false;
	return true;
}

TEST(SystemApiBinding, BindsWineDllsOnceAndUnbindsCompletely)
{
	// Binding an already bound table changes nothing, so the checks below would prove little
	// without this unbinding.
	UnbindSystemApis();
	ASSERT_EQ(SystemApiTable.Bound, 0);
	ASSERT_TRUE(EntriesAllNull());

	EXPECT_EQ(BindSystemApis(), 0);
	EXPECT_EQ(SystemApiTable.Bound, 1);
	EXPECT_EQ(SystemApiTable.WideApiUsable, 1);
	EXPECT_NE(SystemApiTable.Kernel32Dll, nullptr);
	EXPECT_NE(SystemApiTable.User32Dll, nullptr);
	EXPECT_NE(SystemApiTable.Gdi32Dll, nullptr);
	EXPECT_NE(SystemApiTable.MfplatDll, nullptr);
	EXPECT_NE(SystemApiTable.DwmapiDll, nullptr);
	// The DLL is loaded under two spellings. Windows gives the same module handle for both, yet
	// each load needs its own free.
	EXPECT_EQ(SystemApiTable.Ole32Dll, SystemApiTable.Ole32SecondDll);
	EXPECT_NE(SystemApiTable.CreateFileW, nullptr);
	EXPECT_NE(SystemApiTable.MultiByteToWideChar, nullptr);
	EXPECT_NE(SystemApiTable.CreateWindowExW, nullptr);
	EXPECT_NE(SystemApiTable.GetTouchInputInfo, nullptr);
	EXPECT_NE(SystemApiTable.WSAStartup, nullptr);
	EXPECT_NE(SystemApiTable.timeGetTime, nullptr);
	EXPECT_NE(SystemApiTable.CoCreateInstance, nullptr);
	EXPECT_NE(SystemApiTable.PropVariantClear, nullptr);
	EXPECT_NE(SystemApiTable.ScriptShape, nullptr);
	EXPECT_NE(SystemApiTable.RtlGetVersion, nullptr);
	// These three entries stay null although the binding returned 0, so a null entry alone does
	// not mean that binding failed.
	EXPECT_EQ(SystemApiTable.SpareDll1, nullptr);
	EXPECT_EQ(SystemApiTable.SpareFunction1, nullptr);
	EXPECT_EQ(SystemApiTable.SpareDll2, nullptr);

	// The pointers reach the real functions.
	EXPECT_EQ(SystemApiTable.GetCurrentThreadId(), GetCurrentThreadId());
	// A known result, 7 * 6 / 3 = 14, shows that the slot holds the function its name says, which
	// a non-null check cannot.
	EXPECT_EQ(SystemApiTable.MulDiv(7, 6, 3), 14);

	std::vector<unsigned char> bound = Snapshot();
	EXPECT_EQ(BindSystemApis(), 0);
	EXPECT_EQ(Snapshot(), bound) << "a second binding must change nothing";

	EXPECT_EQ(UnbindSystemApis(), 0);
	EXPECT_EQ(SystemApiTable.Bound, 0);
	EXPECT_EQ(SystemApiTable.WideApiUsable, 1) << "the wide flag survives unbinding";
	EXPECT_TRUE(EntriesAllNull());
	// Unbinding an unbound table also returns 0, so callers need not know the current state.
	EXPECT_EQ(UnbindSystemApis(), 0);
	EXPECT_TRUE(EntriesAllNull());

	// Shows that the guard binds again after an unbinding, not just once per process, and leaves
	// the table bound for later tests.
	EnsureSystemApisBound();
	EXPECT_EQ(SystemApiTable.Bound, 1);
	EXPECT_NE(SystemApiTable.Kernel32Dll, nullptr);
	EXPECT_NE(SystemApiTable.CreateFileW, nullptr);
}

// A loader that records every call and serves fake modules and functions.
struct FakeSystem
{
	// Set before binding: names in these two sets make FakeLoad and FakeLookup return null.
	// Matching is case-sensitive, so "ole32.dll" and "Ole32.dll" are different entries.
	std::set<std::string> missingDlls;
	std::set<std::string> missingFunctions;
	bool wideStubs = false;

	// The records grow across unbinding and rebinding, so a test that binds twice sees doubled
	// counts.
	std::vector<std::string> loads;
	std::vector<std::pair<std::string, std::string>> lookups; // (dll, function)
	std::vector<std::string> frees;
	std::vector<int> dpiCalls;
	std::vector<std::string> dllNames; // index + 1 is the fake module handle
};

// The callbacks have no context argument and reach the running test's state through this pointer.
// It is null outside the fixture, where FakeLoader must not be used.
FakeSystem *Fake;

// Fills entries that are looked up but not called. It takes no parameters, so it must not be
// called through an entry with another signature.
void WINAPI DummyFunction() {}

// Binding probes the wide functions with this one: a result of 0 leads to flag 0, the path "C"
// with length 1 to flag 1. The length argument is ignored, so the buffer needs room for two units.
DWORD WINAPI FakeGetCurrentDirectoryW(DWORD, LPWSTR buffer)
{
	if (Fake->wideStubs)
		return 0;
	buffer[0] = L'C';
	buffer[1] = 0;
	return 1;
}

HRESULT WINAPI FakeSetProcessDpiAwareness(PROCESS_DPI_AWARENESS value)
{
	Fake->dpiCalls.push_back(value);
	return S_OK;
}

// Turns a handle from FakeLoad back into its name: handle 1 is dllNames[0]. A null handle gives
// "", under which lookups without a module are counted.
std::string DllOf(HMODULE module)
{
	size_t index = reinterpret_cast<size_t>(module);
	if (index == 0 || index > Fake->dllNames.size())
		return "";
	return Fake->dllNames[index - 1];
}

// The attempt is recorded first, so a missing DLL still appears in loads. The handle is the new
// size of dllNames, at least 1 and therefore not null.
HMODULE FakeLoad(const char *name)
{
	Fake->loads.push_back(name);
	if (Fake->missingDlls.count(name))
		return nullptr;
	Fake->dllNames.push_back(name);
	return reinterpret_cast<HMODULE>(Fake->dllNames.size());
}

// Failed lookups are recorded too. The two named functions get bodies with the right signature
// because they are called while the table is being set up.
FARPROC FakeLookup(HMODULE module, const char *name)
{
	Fake->lookups.emplace_back(DllOf(module), name);
	if (module == nullptr || Fake->missingFunctions.count(name))
		return nullptr;
	if (strcmp(name, "GetCurrentDirectoryW") == 0)
		return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(FakeGetCurrentDirectoryW));
	if (strcmp(name, "SetProcessDpiAwareness") == 0)
		return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(FakeSetProcessDpiAwareness));
	return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(DummyFunction));
}

// dllNames keeps its entries after a free, so numbering goes on: after 19 loads the next handle is
// 20.
void FakeFree(HMODULE module)
{
	Fake->frees.push_back(DllOf(module));
}

const SystemApiLoader FakeLoader = {FakeLoad, FakeLookup, FakeFree};

class SystemApiFakeLoader : public testing::Test
{
protected:
	FakeSystem fake;

	void SetUp() override
	{
		// Real modules must be released before the loader is exchanged, or their handles would go
		// to FakeFree.
		UnbindSystemApis();
		Fake = &fake;
		SystemApi_SetLoader(&FakeLoader);
	}

	void TearDown() override
	{
		// Unbinding comes first because it still calls FakeFree, which needs Fake.
		UnbindSystemApis();
		SystemApi_SetLoader(nullptr);
		Fake = nullptr;
		EnsureSystemApisBound();
	}

	size_t LookupsIn(const std::string &dllName)
	{
		size_t count = 0;
		for (auto &lookup : fake.lookups)
			if (lookup.first == dllName)
				count++;
		return count;
	}
};

const std::vector<std::string> BindOrder = {
	"ws2_32.dll", "Imm32.dll", "winmm.dll", "kernel32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll",
	"Ole32.dll", "User32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ntdll.dll", "Mfplat.dll",
	"Mfreadwrite.dll", "Propsys.dll", "usp10.dll", "shcore.dll", "dwmapi.dll"};

TEST_F(SystemApiFakeLoader, LoadsLooksUpAndFreesInTheFixedOrders)
{
	EnsureSystemApisBound();
	EXPECT_EQ(fake.loads, BindOrder);
	// The total equals the sum of the block counts below, so no lookup went to a module outside
	// that list.
	EXPECT_EQ(fake.lookups.size(), 366u);
	EXPECT_EQ(fake.dpiCalls, std::vector<int>{PROCESS_SYSTEM_DPI_AWARE});
	EXPECT_EQ(SystemApiTable.WideApiUsable, 1);

	// Per-block counts, and the touch functions last among User32's.
	const std::pair<const char *, size_t> counts[] = {
		{"ws2_32.dll", 24}, {"Imm32.dll", 11}, {"winmm.dll", 15}, {"kernel32.dll", 94}, {"ole32.dll", 7},
		{"oleaut32.dll", 4}, {"comctl32.dll", 1}, {"User32.dll", 138}, {"gdi32.dll", 39}, {"advapi32.dll", 8},
		{"shell32.dll", 4}, {"ntdll.dll", 1}, {"Mfplat.dll", 7}, {"Mfreadwrite.dll", 2}, {"Propsys.dll", 1},
		{"usp10.dll", 3}, {"shcore.dll", 3}, {"Ole32.dll", 2}, {"dwmapi.dll", 2}};
	for (auto &count : counts)
		EXPECT_EQ(LookupsIn(count.first), count.second) << count.first;
	std::vector<std::string> user32;
	for (auto &lookup : fake.lookups)
		if (lookup.first == "User32.dll")
			user32.push_back(lookup.second);
	// This must be an ASSERT: front() and end() - 6 below are undefined on a list that is too
	// short.
	ASSERT_EQ(user32.size(), 138u);
	EXPECT_EQ(user32.front(), "WINNLSEnableIME");
	EXPECT_EQ(std::vector<std::string>(user32.end() - 6, user32.end()),
	          (std::vector<std::string>{"GetRawInputDeviceInfoA", "CloseTouchInputHandle", "GetTouchInputInfo",
	                                    "IsTouchWindow", "RegisterTouchWindow", "UnregisterTouchWindow"}));

	// The guard binds once per binding.
	EnsureSystemApisBound();
	EXPECT_EQ(fake.loads.size(), BindOrder.size());
	EXPECT_EQ(fake.dpiCalls.size(), 1u);

	UnbindSystemApis();
	// Freeing is not the reverse of loading: dwmapi.dll goes first, ws2_32.dll and Imm32.dll go
	// last, and the rest keep their load order.
	EXPECT_EQ(fake.frees, (std::vector<std::string>{
	                          "dwmapi.dll", "winmm.dll", "kernel32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll",
	                          "Ole32.dll", "User32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ntdll.dll",
	                          "Mfplat.dll", "Mfreadwrite.dll", "Propsys.dll", "usp10.dll", "shcore.dll",
	                          "ws2_32.dll", "Imm32.dll"}));
	EXPECT_TRUE(EntriesAllNull());

	// Binding after an unbinding loads everything again and probes again.
	fake.wideStubs = true;
	BindSystemApis();
	EXPECT_EQ(fake.loads.size(), 2 * BindOrder.size());
	EXPECT_EQ(fake.lookups.size(), 2 * 366u);
	EXPECT_EQ(SystemApiTable.WideApiUsable, 0);
}

TEST_F(SystemApiFakeLoader, MissingDllsFollowTheirBlockRule)
{
	fake.missingDlls = {"shcore.dll", "Mfplat.dll", "Mfreadwrite.dll", "Imm32.dll"};
	EnsureSystemApisBound();

	// Skipped blocks: no lookups, everything null, no DPI declaration.
	EXPECT_EQ(LookupsIn(""), 11u) << "Imm32 is looked up all the same, with a null handle";
	EXPECT_EQ(SystemApiTable.ShcoreDll, nullptr);
	EXPECT_EQ(SystemApiTable.SetProcessDpiAwareness, nullptr);
	EXPECT_EQ(SystemApiTable.GetProcessDpiAwareness, nullptr);
	EXPECT_EQ(SystemApiTable.GetDpiForMonitor, nullptr);
	EXPECT_TRUE(fake.dpiCalls.empty());
	EXPECT_EQ(SystemApiTable.MfplatDll, nullptr);
	EXPECT_EQ(SystemApiTable.MFStartup, nullptr);
	EXPECT_EQ(SystemApiTable.MFInvokeCallback, nullptr);
	EXPECT_EQ(SystemApiTable.MfreadwriteDll, nullptr);
	EXPECT_EQ(SystemApiTable.MFCreateSourceReaderFromByteStream, nullptr);
	EXPECT_EQ(SystemApiTable.Imm32Dll, nullptr);
	EXPECT_EQ(SystemApiTable.ImmGetContext, nullptr);

	// Everything else is bound normally.
	EXPECT_EQ(SystemApiTable.Bound, 1);
	EXPECT_NE(SystemApiTable.Kernel32Dll, nullptr);
	// Propsys.dll is loaded after the two missing media DLLs, so its entries show that a skipped
	// block does not stop later ones.
	EXPECT_NE(SystemApiTable.PropsysDll, nullptr);
	EXPECT_NE(SystemApiTable.PropVariantToInt64, nullptr);
}

TEST_F(SystemApiFakeLoader, MissingFunctionsAndWideStubs)
{
	// One function is missing in each of two blocks. Only its own entry may become null; its
	// neighbours are checked to be bound.
	fake.missingFunctions = {"GetTouchInputInfo", "DwmEnableComposition"};
	fake.wideStubs = true;
	BindSystemApis();
	EXPECT_EQ(SystemApiTable.GetTouchInputInfo, nullptr);
	EXPECT_EQ(SystemApiTable.DwmEnableComposition, nullptr);
	EXPECT_NE(SystemApiTable.IsTouchWindow, nullptr);
	EXPECT_NE(SystemApiTable.DwmGetWindowAttribute, nullptr);
	EXPECT_EQ(SystemApiTable.WideApiUsable, 0);
	EXPECT_TRUE(fake.dpiCalls.empty()) << "BindSystemApis itself does not declare DPI awareness";

	// With no GetCurrentDirectoryW at all the probe is skipped: flag 0.
	UnbindSystemApis();
	// With the stub answer switched off, the 0 can only come from the missing function.
	fake.wideStubs = false;
	fake.missingFunctions = {"GetCurrentDirectoryW"};
	BindSystemApis();
	EXPECT_EQ(SystemApiTable.WideApiUsable, 0);
}


} // namespace
