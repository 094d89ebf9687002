// ZqWinAPI.h
// The system API table: nearly every system function the library calls is
// reached through SystemApiTable, bound at run time by name, instead of
// through the executable's import table.

#ifndef ZQ_WINAPI_H
#define ZQ_WINAPI_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <imm.h>
#include <mmsystem.h>
#include <objbase.h>
#include <oleauto.h>
#include <commctrl.h>
#include <shellapi.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propvarutil.h>
#include <usp10.h>
#include <shellscalingapi.h>
#include <dwmapi.h>
#include <stddef.h>
#include <stdint.h>

// The functions of each system DLL, in the order they stand in the table.
// X(name) takes the type from the system headers; XT(name, type) spells the
// type out where the headers declare no function of that name (or, on
// 32-bit Windows, only a macro).

#define ZQ_SYSTEM_API_WS2_32(X, XT) \
  X(WSAGetLastError) \
  X(WSAStartup) \
  X(WSACleanup) \
  X(WSAAsyncSelect) \
  X(getaddrinfo) \
  X(freeaddrinfo) \
  X(gethostbyaddr) \
  X(gethostbyname) \
  X(gethostname) \
  X(ntohs) \
  X(htons) \
  X(connect) \
  X(socket) \
  X(send) \
  X(sendto) \
  X(recvfrom) \
  X(accept) \
  X(closesocket) \
  X(shutdown) \
  X(listen) \
  X(bind) \
  X(inet_addr) \
  X(recv) \
  X(setsockopt)

#define ZQ_SYSTEM_API_IMM32(X, XT) \
  X(ImmAssociateContext) \
  X(ImmGetContext) \
  X(ImmReleaseContext) \
  X(ImmGetOpenStatus) \
  X(ImmGetConversionStatus) \
  X(ImmNotifyIME) \
  X(ImmSetOpenStatus) \
  X(ImmGetCandidateListW) \
  X(ImmGetCandidateListCountW) \
  X(ImmGetCompositionStringW) \
  X(ImmSetCompositionStringW)

#define ZQ_SYSTEM_API_WINMM(X, XT) \
  X(timeSetEvent) \
  X(timeKillEvent) \
  X(timeBeginPeriod) \
  X(timeEndPeriod) \
  X(timeGetTime) \
  X(timeGetDevCaps) \
  X(joyGetPosEx) \
  X(joyGetDevCapsW) \
  X(mciSendCommandW) \
  X(waveOutOpen) \
  X(waveOutClose) \
  X(waveOutPrepareHeader) \
  X(waveOutUnprepareHeader) \
  X(waveOutWrite) \
  X(waveOutReset)

#define ZQ_SYSTEM_API_KERNEL32(X, XT) \
  X(GetModuleHandleA) \
  X(GetModuleHandleW) \
  X(VerifyVersionInfoA) \
  X(VerifyVersionInfoW) \
  X(VerSetConditionMask) \
  X(CreateEventA) \
  X(SetEvent) \
  X(ResetEvent) \
  X(CreateThread) \
  X(SetThreadPriority) \
  X(GetThreadPriority) \
  X(ExitThread) \
  X(GetExitCodeThread) \
  X(GetCurrentThread) \
  X(GetCurrentThreadId) \
  X(SuspendThread) \
  X(ResumeThread) \
  X(WaitForSingleObject) \
  X(WaitForMultipleObjects) \
  X(GetProcessHeap) \
  X(HeapAlloc) \
  X(HeapFree) \
  X(VirtualAlloc) \
  X(VirtualFree) \
  X(VirtualQuery) \
  X(GlobalAlloc) \
  X(GlobalFree) \
  X(GlobalLock) \
  X(GlobalUnlock) \
  X(GlobalSize) \
  X(CreateSemaphoreA) \
  X(ReleaseSemaphore) \
  X(GetVersionExA) \
  X(GetVersionExW) \
  X(GetSystemInfo) \
  X(lstrlenA) \
  X(lstrlenW) \
  X(lstrcmpA) \
  X(lstrcmpW) \
  X(lstrcpyA) \
  X(lstrcpyW) \
  X(lstrcpynA) \
  X(lstrcpynW) \
  X(GetTickCount) \
  X(QueryPerformanceCounter) \
  X(QueryPerformanceFrequency) \
  X(CloseHandle) \
  X(GetTempPathA) \
  X(GetTempPathW) \
  X(GetTempFileNameA) \
  X(GetTempFileNameW) \
  X(CreateFileA) \
  X(CreateFileW) \
  X(DeleteFileA) \
  X(DeleteFileW) \
  X(GetFileSize) \
  X(WriteFile) \
  X(ReadFile) \
  X(SetFilePointer) \
  X(FindFirstFileA) \
  X(FindFirstFileW) \
  X(FindNextFileA) \
  X(FindNextFileW) \
  X(FindClose) \
  X(SetCurrentDirectoryA) \
  X(SetCurrentDirectoryW) \
  X(GetCurrentDirectoryA) \
  X(GetCurrentDirectoryW) \
  X(Sleep) \
  X(InitializeCriticalSection) \
  X(DeleteCriticalSection) \
  X(EnterCriticalSection) \
  X(LeaveCriticalSection) \
  X(InitializeConditionVariable) \
  X(SleepConditionVariableCS) \
  X(WakeConditionVariable) \
  X(WakeAllConditionVariable) \
  X(ExitProcess) \
  X(LoadResource) \
  X(FindResourceA) \
  X(FindResourceW) \
  X(LockResource) \
  X(SizeofResource) \
  X(GetOEMCP) \
  X(OutputDebugStringA) \
  X(OutputDebugStringW) \
  X(GlobalMemoryStatus) \
  X(MulDiv) \
  X(GetLocalTime) \
  X(GetSystemPowerStatus) \
  X(FileTimeToLocalFileTime) \
  X(FileTimeToSystemTime) \
  X(GetLastError) \
  X(MultiByteToWideChar)

#define ZQ_SYSTEM_API_OLE32(X, XT) \
  X(CoCreateInstance) \
  X(CoTaskMemAlloc) \
  X(CoTaskMemFree) \
  X(CoInitializeEx) \
  X(CoFreeUnusedLibraries) \
  X(CoUninitialize) \
  X(CLSIDFromString)

#define ZQ_SYSTEM_API_OLEAUT32(X, XT) \
  X(SysAllocString) \
  X(SysFreeString) \
  X(VariantClear) \
  X(VariantInit)

#define ZQ_SYSTEM_API_COMCTL32(X, XT) \
  X(InitCommonControls)

#define ZQ_SYSTEM_API_USER32(X, XT) \
  XT(WINNLSEnableIME, BOOL (WINAPI *)(HWND, BOOL)) \
  X(UpdateLayeredWindow) \
  X(CreateWindowExA) \
  X(CreateWindowExW) \
  X(DestroyWindow) \
  X(IsWindow) \
  X(ShowWindow) \
  X(UpdateWindow) \
  X(BringWindowToTop) \
  X(SetForegroundWindow) \
  X(GetWindowThreadProcessId) \
  X(SetActiveWindow) \
  X(GetForegroundWindow) \
  X(GetDesktopWindow) \
  X(FindWindowA) \
  X(FindWindowW) \
  X(MoveWindow) \
  X(SetWindowPos) \
  X(GetClientRect) \
  X(AdjustWindowRectEx) \
  X(GetWindowRect) \
  X(SetWindowLongA) \
  X(SetWindowLongW) \
  XT(SetWindowLongPtrA, LONG_PTR (WINAPI *)(HWND, int, LONG_PTR)) \
  XT(SetWindowLongPtrW, LONG_PTR (WINAPI *)(HWND, int, LONG_PTR)) \
  X(GetWindowLongA) \
  X(GetWindowLongW) \
  XT(GetWindowLongPtrA, LONG_PTR (WINAPI *)(HWND, int)) \
  XT(GetWindowLongPtrW, LONG_PTR (WINAPI *)(HWND, int)) \
  X(SetWindowTextA) \
  X(SetWindowTextW) \
  X(ClientToScreen) \
  X(EnumDisplayDevicesA) \
  X(EnumDisplayDevicesW) \
  X(CloseTouchInputHandle) \
  X(GetTouchInputInfo) \
  X(IsTouchWindow) \
  X(RegisterTouchWindow) \
  X(UnregisterTouchWindow) \
  X(ShutdownBlockReasonCreate) \
  X(ShutdownBlockReasonDestroy) \
  X(SetTimer) \
  X(PostThreadMessageA) \
  X(PostThreadMessageW) \
  X(PeekMessageA) \
  X(PeekMessageW) \
  X(GetMessageA) \
  X(GetMessageW) \
  X(SendMessageA) \
  X(SendMessageW) \
  X(PostMessageA) \
  X(PostMessageW) \
  X(PostQuitMessage) \
  X(DefWindowProcA) \
  X(DefWindowProcW) \
  X(TranslateAcceleratorA) \
  X(TranslateAcceleratorW) \
  X(TranslateMessage) \
  X(DispatchMessageA) \
  X(DispatchMessageW) \
  X(MsgWaitForMultipleObjects) \
  X(GetQueueStatus) \
  X(RegisterWindowMessageA) \
  X(RegisterWindowMessageW) \
  X(RegisterClassA) \
  X(RegisterClassW) \
  X(RegisterClassExA) \
  X(RegisterClassExW) \
  X(UnregisterClassA) \
  X(UnregisterClassW) \
  X(SetClassLongA) \
  X(SetClassLongW) \
  XT(SetClassLongPtrA, ULONG_PTR (WINAPI *)(HWND, int, LONG_PTR)) \
  XT(SetClassLongPtrW, ULONG_PTR (WINAPI *)(HWND, int, LONG_PTR)) \
  X(GetDC) \
  X(ReleaseDC) \
  X(BeginPaint) \
  X(EndPaint) \
  X(MessageBoxA) \
  X(MessageBoxW) \
  X(GetSystemMetrics) \
  X(ChangeDisplaySettingsA) \
  X(ChangeDisplaySettingsW) \
  X(ShowCursor) \
  X(SetCursorPos) \
  X(GetCursorPos) \
  X(SetCursor) \
  X(LoadCursorA) \
  X(LoadCursorW) \
  X(LoadIconA) \
  X(LoadIconW) \
  X(ClipCursor) \
  X(LoadMenuA) \
  X(LoadMenuW) \
  X(CreateMenu) \
  X(DeleteMenu) \
  X(DestroyMenu) \
  X(EnableMenuItem) \
  X(GetSubMenu) \
  X(SetMenuItemInfoA) \
  X(SetMenuItemInfoW) \
  X(GetMenuItemInfoA) \
  X(GetMenuItemInfoW) \
  X(SetMenu) \
  X(DrawMenuBar) \
  X(GetMenuItemCount) \
  X(InsertMenuItemA) \
  X(InsertMenuItemW) \
  X(SetWindowRgn) \
  X(FillRect) \
  X(SystemParametersInfoA) \
  X(SystemParametersInfoW) \
  X(AttachThreadInput) \
  X(UnhookWindowsHookEx) \
  X(GetKeyboardState) \
  X(KillTimer) \
  X(EnumDisplaySettingsA) \
  X(EnumDisplaySettingsW) \
  X(EnumDisplayMonitors) \
  X(IsDialogMessageA) \
  X(IsDialogMessageW) \
  X(OpenClipboard) \
  X(CloseClipboard) \
  X(EmptyClipboard) \
  X(SetClipboardData) \
  X(GetClipboardData) \
  X(IsClipboardFormatAvailable) \
  X(CreateAcceleratorTableA) \
  X(CreateAcceleratorTableW) \
  X(DestroyAcceleratorTable) \
  X(CopyAcceleratorTableA) \
  X(CopyAcceleratorTableW) \
  X(GetMonitorInfoA) \
  X(GetMonitorInfoW) \
  X(CharLowerBuffA) \
  X(CharLowerBuffW) \
  X(GetRawInputDeviceList) \
  X(GetRawInputDeviceInfoA)

#define ZQ_SYSTEM_API_GDI32(X, XT) \
  X(AddFontMemResourceEx) \
  X(RemoveFontMemResourceEx) \
  X(GetFontUnicodeRanges) \
  X(GetDeviceCaps) \
  X(EnumFontFamiliesExA) \
  X(EnumFontFamiliesExW) \
  X(CreateFontA) \
  X(CreateFontW) \
  X(GetTextMetricsA) \
  X(GetTextMetricsW) \
  X(GetTextExtentPoint32A) \
  X(GetTextExtentPoint32W) \
  X(GetCharacterPlacementA) \
  X(GetCharacterPlacementW) \
  X(GetGlyphOutlineA) \
  X(GetGlyphOutlineW) \
  X(TextOutA) \
  X(TextOutW) \
  X(SetTextColor) \
  X(SetBkColor) \
  X(SetBkMode) \
  X(CreateCompatibleDC) \
  X(CreateDCA) \
  X(CreateDCW) \
  X(GetObjectA) \
  X(GetObjectW) \
  X(GetStockObject) \
  X(SelectObject) \
  X(DeleteObject) \
  X(DeleteDC) \
  X(CreateSolidBrush) \
  X(Rectangle) \
  X(BitBlt) \
  X(CreateDIBSection) \
  X(StretchDIBits) \
  X(SetDIBitsToDevice) \
  X(CreateRectRgn) \
  X(CombineRgn) \
  X(GetKerningPairsW)

#define ZQ_SYSTEM_API_ADVAPI32(X, XT) \
  X(RegOpenKeyA) \
  X(RegOpenKeyW) \
  X(RegEnumKeyA) \
  X(RegEnumKeyW) \
  X(RegOpenKeyExA) \
  X(RegOpenKeyExW) \
  X(RegQueryValueExA) \
  X(RegQueryValueExW)

#define ZQ_SYSTEM_API_SHELL32(X, XT) \
  X(DragQueryFileA) \
  X(DragQueryFileW) \
  X(DragFinish) \
  X(DragAcceptFiles)

#define ZQ_SYSTEM_API_NTDLL(X, XT) \
  XT(RtlGetVersion, LONG (WINAPI *)(PRTL_OSVERSIONINFOW))

#define ZQ_SYSTEM_API_MFPLAT(X, XT) \
  X(MFStartup) \
  X(MFShutdown) \
  X(MFCreateMediaType) \
  X(MFCreateWaveFormatExFromMFMediaType) \
  X(MFCreateAttributes) \
  X(MFCreateAsyncResult) \
  X(MFInvokeCallback)

#define ZQ_SYSTEM_API_MFREADWRITE(X, XT) \
  X(MFCreateSourceReaderFromURL) \
  X(MFCreateSourceReaderFromByteStream)

#define ZQ_SYSTEM_API_PROPSYS(X, XT) \
  X(PropVariantToInt64)

#define ZQ_SYSTEM_API_USP10(X, XT) \
  X(ScriptItemize) \
  X(ScriptShape) \
  X(ScriptFreeCache)

#define ZQ_SYSTEM_API_SHCORE(X, XT) \
  X(SetProcessDpiAwareness) \
  X(GetProcessDpiAwareness) \
  X(GetDpiForMonitor)

#define ZQ_SYSTEM_API_SPARE1(X, XT) \
  XT(SpareFunction1, FARPROC)

#define ZQ_SYSTEM_API_SPARE2(X, XT) \
  XT(SpareFunction2, FARPROC)

#define ZQ_SYSTEM_API_OLE32_SECOND(X, XT) \
  X(CoSetProxyBlanket) \
  X(PropVariantClear)

#define ZQ_SYSTEM_API_DWMAPI(X, XT) \
  X(DwmEnableComposition) \
  X(DwmGetWindowAttribute)

// On 32-bit Windows these six names are macros for the non-Ptr functions;
// the table keeps a field of the real name (null there, since the DLL does
// not export it), and calls through the macro name still reach the non-Ptr
// field, which is what the macro means.
#pragma push_macro("GetWindowLongPtrA")
#pragma push_macro("GetWindowLongPtrW")
#pragma push_macro("SetWindowLongPtrA")
#pragma push_macro("SetWindowLongPtrW")
#pragma push_macro("SetClassLongPtrA")
#pragma push_macro("SetClassLongPtrW")
#undef GetWindowLongPtrA
#undef GetWindowLongPtrW
#undef SetWindowLongPtrA
#undef SetWindowLongPtrW
#undef SetClassLongPtrA
#undef SetClassLongPtrW

template <typename T> using SystemApiFieldType = T;
#define ZQ_SYSTEM_API_FIELD(name) decltype(&::name) name;
#define ZQ_SYSTEM_API_TYPED_FIELD(name, type) SystemApiFieldType<type> name;

struct SystemApiTableRecord
{
	int32_t Bound;         // 1 once BindSystemApis has finished
	int32_t WideApiUsable; // 1 when the W functions work on this system

	HMODULE Ws2_32Dll;
	ZQ_SYSTEM_API_WS2_32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Imm32Dll;
	ZQ_SYSTEM_API_IMM32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE WinmmDll;
	ZQ_SYSTEM_API_WINMM(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Kernel32Dll;
	ZQ_SYSTEM_API_KERNEL32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Ole32Dll;
	ZQ_SYSTEM_API_OLE32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE OleAut32Dll;
	ZQ_SYSTEM_API_OLEAUT32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Comctl32Dll;
	ZQ_SYSTEM_API_COMCTL32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE User32Dll;
	ZQ_SYSTEM_API_USER32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Gdi32Dll;
	ZQ_SYSTEM_API_GDI32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Advapi32Dll;
	ZQ_SYSTEM_API_ADVAPI32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Shell32Dll;
	ZQ_SYSTEM_API_SHELL32(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE NtdllDll;
	ZQ_SYSTEM_API_NTDLL(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE MfplatDll;
	ZQ_SYSTEM_API_MFPLAT(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE MfreadwriteDll;
	ZQ_SYSTEM_API_MFREADWRITE(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE PropsysDll;
	ZQ_SYSTEM_API_PROPSYS(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Usp10Dll;
	ZQ_SYSTEM_API_USP10(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE ShcoreDll;
	ZQ_SYSTEM_API_SHCORE(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE SpareDll1;
	ZQ_SYSTEM_API_SPARE1(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE SpareDll2;
	ZQ_SYSTEM_API_SPARE2(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE Ole32SecondDll;
	ZQ_SYSTEM_API_OLE32_SECOND(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
	HMODULE DwmapiDll;
	ZQ_SYSTEM_API_DWMAPI(ZQ_SYSTEM_API_FIELD, ZQ_SYSTEM_API_TYPED_FIELD)
};

#undef ZQ_SYSTEM_API_FIELD
#undef ZQ_SYSTEM_API_TYPED_FIELD

#pragma pop_macro("GetWindowLongPtrA")
#pragma pop_macro("GetWindowLongPtrW")
#pragma pop_macro("SetWindowLongPtrA")
#pragma pop_macro("SetWindowLongPtrW")
#pragma pop_macro("SetClassLongPtrA")
#pragma pop_macro("SetClassLongPtrW")

// The one table. Only BindSystemApis and UnbindSystemApis write it.
extern SystemApiTableRecord SystemApiTable;

// Loads the system DLLs and looks up every function; does nothing when the
// table is already bound. Always returns 0.
int BindSystemApis(void);

// Frees the DLLs and clears the table (the wide flag keeps its value); does
// nothing when the table is not bound. Always returns 0.
int UnbindSystemApis(void);

// The slow half of EnsureSystemApisBound.
void SystemApi_BindAndSetDpiAwareness(void);

// The guard at the start of library functions: binds the table on first
// use and declares the process system-DPI-aware.
inline void EnsureSystemApisBound(void)
{
	if (SystemApiTable.Bound == 1)
		return;
	SystemApi_BindAndSetDpiAwareness();
}

// How the table reaches the DLLs. The default loads each DLL from the
// system directory only; tests install their own to stand in for systems
// that lack a DLL or a function.
struct SystemApiLoader
{
	HMODULE (*Load)(const char *dllName);
	FARPROC (*Lookup)(HMODULE module, const char *functionName);
	void (*Free)(HMODULE module);
};

// Installs a loader; NULL brings back the default one.
void SystemApi_SetLoader(const SystemApiLoader *loader);

// The same way to a DLL the table does not hold (the Direct3D libraries):
// load, look up a function (NULL for a NULL module) and free through the
// installed loader.
HMODULE SystemApi_LoadDll(const char *dllName);
FARPROC SystemApi_LookupFunction(HMODULE module, const char *functionName);
void SystemApi_FreeDll(HMODULE module);

// ---------------------------------------------------------------------------
// Wide-character wrappers. Each takes the arguments and gives the result of
// the W function in its name. Where the W functions do not work on this
// system (WideApiUsable is 0), it calls the A function instead, converting
// wide text into the CHAR encoding on the way in and narrow text back into
// the WCHAR_T encoding on the way out.

// Passed through unchanged to the A function.
LRESULT Api_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT Api_DispatchMessageW(const MSG *message);
LONG Api_GetWindowLongW(HWND window, int index);
BOOL Api_IsDialogMessageW(HWND dialog, LPMSG message);
HCURSOR Api_LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON Api_LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL Api_PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
BOOL Api_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT Api_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD Api_SetClassLongW(HWND window, int index, LONG value);
LONG Api_SetWindowLongW(HWND window, int index, LONG value);
BOOL Api_SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT winIni);
int Api_TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message);

// No narrow form: -1 and 0 without calling anything.
int Api_EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM lParam, DWORD flags);
DWORD Api_GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, LPGCP_RESULTSW results,
                                 DWORD flags);

// Wide text in.
HANDLE Api_CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile);
HFONT Api_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                      DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                      DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HWND Api_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL Api_DeleteFileW(LPCWSTR fileName);
HWND Api_FindWindowW(LPCWSTR className, LPCWSTR windowName);
HMODULE Api_GetModuleHandleW(LPCWSTR moduleName);
BOOL Api_GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
int Api_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
void Api_OutputDebugStringW(LPCWSTR text);
LONG Api_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG Api_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG Api_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD dataSize);
BOOL Api_SetCurrentDirectoryW(LPCWSTR path);
BOOL Api_SetWindowTextW(HWND window, LPCWSTR text);
BOOL Api_TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL Api_UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Narrow text out.
DWORD Api_GetCurrentDirectoryW(DWORD length, LPWSTR buffer);
DWORD Api_GetTempPathW(DWORD length, LPWSTR buffer);
UINT Api_DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT length);
UINT Api_GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name);
LONG Api_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD length);

// Structures with text.
HDC Api_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW *mode);
BOOL Api_EnumDisplayDevicesW(LPCWSTR device, DWORD number, PDISPLAY_DEVICEW info, DWORD flags);
BOOL Api_EnumDisplaySettingsW(LPCWSTR device, DWORD modeNumber, DEVMODEW *mode);
HANDLE Api_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL Api_FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL Api_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
BOOL Api_GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
BOOL Api_GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
BOOL Api_GetVersionExW(LPOSVERSIONINFOW info);
ATOM Api_RegisterClassExW(const WNDCLASSEXW *windowClass);
BOOL Api_VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);

// Characters.
DWORD Api_GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                           LPVOID buffer, const MAT2 *matrix);
DWORD Api_CharLowerBuffW(LPWSTR text, DWORD length);

// String functions; the narrow path uses the library's own.
int Api_lstrcmpW(LPCWSTR a, LPCWSTR b);
LPWSTR Api_lstrcpyW(LPWSTR destination, LPCWSTR source);
LPWSTR Api_lstrcpynW(LPWSTR destination, LPCWSTR source, int count);
int Api_lstrlenW(LPCWSTR text);

// Creates a COM object: directly with no load information, else on the
// main thread on behalf of the calling loading thread.
HRESULT CreateComObjectOnMainThread(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                    LPVOID *object, const void *asyncLoadInfo);
struct MainThreadRequest;
int32_t CreateComObjectOnMainThreadCallback(MainThreadRequest *request);

#endif
