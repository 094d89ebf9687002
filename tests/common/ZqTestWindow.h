// ZqTestWindow.h
// Keeping the library's window active in tests. Other programs' windows
// (tests run side by side on one display) can take the activation away,
// and an inactive window makes the pump rest and the key and pad queries
// wait until it is active again. A keeper thread hands the activation back,
// as a user clicking the window would.

#ifndef ZQ_TEST_WINDOW_H
#define ZQ_TEST_WINDOW_H

#include "ZqLib.h"

inline DWORD WINAPI TestWindow_Keeper(void *)
{
	for (;;)
	{
		Sleep(20);
		HWND window = Window_GetMainHandle();
		if (window != NULL && System_IsLibraryStarted() && !Window_IsActive())
			PostMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
	}
	return 0;
}

// Starts the keeper on the first call; it runs until the process ends.
inline void TestWindow_KeepActive(void)
{
	static HANDLE keeper = CreateThread(NULL, 0, TestWindow_Keeper, NULL, 0, NULL);
	(void)keeper;
}

// Raises the window above every other window on the X display, without
// activating it, for a test that reads what the display shows. Other test
// programs share the display, and a window one of them makes is put above
// the windows made before it. When this window already heads the topmost
// windows, SetWindowPos with HWND_TOPMOST changes nothing in the system's
// window order, so Wine restacks nothing on the display and the newer
// window stays over this one. Leaving the topmost band and entering it
// again is a change of order that reaches the display.
inline void TestWindow_RaiseOnDisplay(HWND window)
{
	const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
	SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
	SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, flags);
}

#endif
