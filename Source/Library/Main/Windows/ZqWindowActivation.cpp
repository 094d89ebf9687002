// ZqWindowActivation.cpp
// Activation: the changes the window procedure queues for the pump, what
// becoming active or inactive does to the screen, media and input, the key
// hook, and the wait while the window is inactive.

#include "ZqWindow_.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsWin.h"
#include "ZqInput.h"
#include "ZqInputString.h"
#include "ZqLog.h"
#include "ZqMovie.h"
#include "ZqSoftSound.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"

using namespace WindowPrivate;

namespace WindowPrivate
{

// Turns a WM_ACTIVATE-style wParam into one active state and acts on it when that state changes. A
// change arriving inside the message pump is stored in a ring, otherwise it is handled at once.
// Handling stores the new state first, then switches screen, media, input and z-order, and last
// calls the user callback and the key hook. Drawing and input wait here by pumping messages until
// the state is active and not minimised. All of it works on the shared WindowState record.
void RunKeyHook(int active)
{
	if (WindowState.KeyHookEnabled != 1)
		return;
	if (WindowState.OsVersionCode < 0x104)
	{
		// Codes below 0x104 are the 95 family and 3.1. They are told that a screen saver is
		// running, which blocks the system key combinations without a hook DLL.
		Api_SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, active, NULL, 0);
		return;
	}
	typedef void(WINAPI * KeyHookFunction)(HWND window, int *state, int on);
	if (active)
	{
		// The DLL stays loaded while the window is active, so a repeated call with 1 does not load
		// it again.
		if (WindowState.KeyHookModule == NULL)
			WindowState.KeyHookModule = LoadLibraryW(WindowState.KeyHookDllPath);
		if (WindowState.KeyHookModule == NULL)
			return;
		WindowState.KeyHookEntry = GetProcAddress(WindowState.KeyHookModule, "SetMSGHookDll");
		if (WindowState.KeyHookEntry != NULL)
			((KeyHookFunction)(void *)WindowState.KeyHookEntry)(WindowState.MainWindowHandle,
			                                                    &WindowState.KeyHookState, 1);
	}
	else if (WindowState.KeyHookModule != NULL)
	{
		// The hook must be switched off before FreeLibrary, because its code is unmapped with the
		// DLL.
		if (WindowState.KeyHookEntry != NULL)
			((KeyHookFunction)(void *)WindowState.KeyHookEntry)(WindowState.MainWindowHandle,
			                                                    &WindowState.KeyHookState, 0);
		FreeLibrary(WindowState.KeyHookModule);
		// With the module cleared, a second call with 0 does nothing, and the next activation
		// loads the DLL again.
		WindowState.KeyHookModule = NULL;
		WindowState.KeyHookEntry = NULL;
		WindowState.KeyHookState = 0;
	}
}

} // namespace WindowPrivate

namespace
{

// The activation handling's resume and pause of movies and sounds.
void ResumeMedia(void)
{
	Movie_ResumeAll();
	Sound_SetAllSoundsPaused(0);
	Sound_SetSoftPlayersPaused(0);
}

void PauseMedia(void)
{
	Movie_PauseAll();
	Sound_SetAllSoundsPaused(1);
	Sound_SetSoftPlayersPaused(1);
}

void BecomeActive(void)
{
	Ime_OnWindowActivated();
	if (IsInWindow())
		Screen_HardwareRestoreIfLost();
	// Exclusive full screen takes its own path: the screen comes back first, then media and input
	// devices.
	if (IsExclusiveFullScreen() && System_IsLibraryStarted())
	{
		if (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11)
			D3D11_SwitchFullscreen(1);
		else
			Graphics_RestoreAfterDeviceLost();
		ResumeMedia();
		Input_ReacquireDevices();
		return;
	}
	// Mirrors BecomeInactive, which leaves media playing when the program runs while inactive.
	if (!WindowState.RunWhileInactive)
		ResumeMedia();
	// Full screen of kind 0 goes back above all other windows; the flags leave position, size and
	// activation alone. BecomeInactive takes the topmost state away again.
	if (WindowState.WindowedFlag != 1 && Screen_GetFullScreenKind() == 0)
		SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, HWND_TOPMOST, 0, 0, 0, 0,
		                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
	Input_ReacquireDevices();
}

// Returns -1 when the program ends because a lost exclusive screen cannot
// be restored.
int BecomeInactive(void)
{
	if (IsExclusiveFullScreen())
	{
		if (!System_IsGraphicsSideSkipped())
		{
			if (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11)
				D3D11_SwitchFullscreen(0);
			else
				Screen_HardwareReleaseDevice();
		}
		if (WindowState.OsVersionCode >= 0x108 || !GetUseGdiDrawing())
		{
			// NULL and 0 return the display to the mode stored in the registry, so the desktop is
			// usable while the program is minimised.
			SystemApiTable.ChangeDisplaySettingsA(NULL, 0);
			SystemApiTable.ShowWindow(WindowState.MainWindowHandle, SW_MINIMIZE);
		}
	}
	if (IsExclusiveFullScreen() && Screen_IsExclusiveFullScreen() && Screen_GetDirectDrawObject() != NULL)
	{
		Window_EnableComposition(1);
		// The lost screen takes the graphics with it, so without a restore callback the program
		// closes itself, unless the window belongs to the user.
		if (!HasRestoreGraphCallback() && !WindowState.UserWindowFlag)
		{
			Log_AddTextUtf16(L"復元関数が登録されていないため終了します\n");
			PostCloseOnce();
			return -1;
		}
		PauseMedia();
	}
	else
	{
		if (!WindowState.RunWhileInactive)
			PauseMedia();
		Input_ReacquireDevices();
	}
	if (WindowState.ClipCursorSetting)
	{
		// Frees the mouse for other windows; the cleared flag records that the clip no longer
		// holds.
		SystemApiTable.ClipCursor(NULL);
		WindowState.CursorClipped = 0;
	}
	if (WindowState.WindowedFlag != 1 && Screen_GetFullScreenKind() == 0)
		SystemApiTable.SetWindowPos(WindowState.MainWindowHandle, HWND_NOTOPMOST, 0, 0, 0, 0,
		                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
	return 0;
}

int ProcessActivationBody(WPARAM wParam, int activateApp, int forced)
{
	// The low word is the activation state (0 is inactive), the high word is nonzero for a
	// minimised window. 0x00000002 (activated by a click) gives newState 1, but 0x00010001 gives
	// 0, since a minimised window does not count as active.
	int active = LOWORD(wParam) != 0;
	if (WindowState.CreatingWindow == 1)
	{
		// During creation the state is only recorded, as the screen and devices are not ready for
		// the handlers.
		WindowState.ActiveFlag = active;
		return 0;
	}
	int newState = active && HIWORD(wParam) == 0 ? 1 : 0;
	// Repeated reports of the same state end here, so the handlers and the callback run once per
	// real change.
	if (newState == WindowState.ActiveFlag)
		return 0;
	WindowState.ActiveFlag = newState;

	if (newState)
		BecomeActive();
	else if (BecomeInactive() < 0)
		return -1;

	if (!newState && forced == 0)
	{
		HWND target = Window_GetPresentTarget();
		HDC dc = SystemApiTable.GetDC(target);
		if (dc != NULL)
		{
			Window_DrawBackgroundPicture(dc);
			SystemApiTable.ReleaseDC(target, dc);
		}
	}
	Input_RefreshVibration();
	if (WindowState.ActivationCallback != NULL && !activateApp)
		WindowState.ActivationCallback(newState, WindowState.ActivationCallbackData);
	RunKeyHook(newState);
	return 0;
}

} // namespace

int Window_QueueActivation(WPARAM wParam, LPARAM lParam, int activateApp, int forced)
{
	// Queued only inside the pump, after creation and with a free slot; otherwise the change is
	// processed before returning. The result is 0 either way.
	if (WindowState.InPumpFlag == 1 && WindowState.CreatingWindow == 0 &&
	    WindowState.ActivationCount < ActivationRingSize)
	{
		ActivationEntry &entry = WindowState.ActivationRing[WindowState.ActivationWrite];
		entry.WParam = wParam;
		entry.LParam = lParam;
		entry.ActivateApp = activateApp;
		entry.Forced = forced;
		WindowState.ActivationWrite = (WindowState.ActivationWrite + 1) % ActivationRingSize;
		WindowState.ActivationCount++;
		return 0;
	}
	Window_ProcessActivation(wParam, lParam, activateApp, forced);
	return 0;
}

int Window_ProcessActivation(WPARAM wParam, LPARAM, int activateApp, int forced)
{
	WindowState.ActivationRunning = 1;
	int result = ProcessActivationBody(wParam, activateApp, forced);
	WindowState.ActivationRunning = 0;
	return result;
}

// Returns 1 only for an inactive or minimised window, and not during graphics set-up or painting,
// for a user's window, without a window, or when running while inactive.
int Window_ShouldWaitInactive(void)
{
	if (GraphicsSystem.SetupInProgress || WindowState.PaintingFlag)
		return 0;
	if (WindowState.ActiveFlag == 1 && WindowState.MinimizedFlag == 0)
		return 0;
	if (WindowState.UserWindowFlag || System_IsNoWindowMode() || WindowState.RunWhileInactive)
		return 0;
	return 1;
}

void Window_WaitWhileInactive(void)
{
	if (!Window_ShouldWaitInactive() || WindowState.QuitFlag || WindowState.MainWindowHandle == NULL)
		return;
	// Each poll can change the two flags tested below; a nonzero result from the pump also ends
	// the wait.
	while (System_PollMessages() == 0)
	{
		if (WindowState.ActiveFlag == 1 && WindowState.MinimizedFlag == 0)
			break;
	}
}

int Window_IsActivationRunning(void)
{
	return WindowState.ActivationRunning;
}
