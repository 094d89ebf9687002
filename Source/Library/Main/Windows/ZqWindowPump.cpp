// ZqWindowPump.cpp
// The message pump and the services it runs on every pass and while the
// window rests.

#include "ZqWindow_.h"

#include "ZqASyncLoad.h"
#include "ZqGraphics.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqInput.h"
#include "ZqInputString.h"
#include "ZqMemory.h"
#include "ZqNetwork.h"
#include "ZqSoftSound.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"

using namespace WindowPrivate;

namespace
{

// Sound streaming (when sound has no thread of its own), finished sounds
// and the work-surface trim.
void RunSoundAndSurfaceServices(void)
{
	// Above one processor these four calls are left out, and just the deletion of finished sounds
	// and the surface trim below run here.
	if (WindowState.ProcessorCount <= 1)
	{
		Sound_ProcessStreams();
		Sound_RefillSoftPlayers();
		Sound_ProcessBufferCycles();
		Sound_PruneFinishedFromPlayList();
	}
	Sound_DeleteFinishedSounds();
	Screen_HardwareTrimWorkSurfaces();
}

// The services that run after every resting sweep.
void RunRestingServices(void)
{
	Mem_UpdateHeapClock();
	Net_ProcessMessages(1);
	RunSoundAndSurfaceServices();
	Handle_RunDeferredDeletes(0);
	Async_ServeMainThreadRequests();
	// Gives up the processor for a millisecond, so that the resting loop in SweepMessages does not
	// spin.
	Thread_Sleep(1);
}

// The services of every pass.
void RunPassServices(void)
{
	RunSoundAndSurfaceServices();
	// Once the program is quitting, deferred deletes and main-thread requests are no longer
	// served, while sound, input and network still get their turn.
	if (!WindowState.QuitFlag)
	{
		Handle_RunDeferredDeletes(0);
		Async_ServeMainThreadRequests();
	}
	Sound_ProcessAllMusic();
	Input_RefreshKeyState(0);
	Input_ProcessPadTimers();
	Net_ProcessMessages(1);
	Mem_UpdateHeapClock();
	Sound_ProcessDeviceChange();
	// While this flag is 1, System_PollMessages returns 0 at once, so input method work that
	// reaches the pump cannot start a second pass inside this one.
	WindowState.ImeStepFlag = 1;
	Ime_Process();
	WindowState.ImeStepFlag = 0;
}

// Takes the next message of the thread: anything in the queue, else a
// thread message, else one of the main window.
int TakeMessage(MSG *message)
{
	if (Api_PeekMessageW(message, NULL, 0, 0, PM_NOREMOVE) && Api_PeekMessageW(message, NULL, 0, 0, PM_REMOVE))
		return 1;
	// A window handle of -1 limits the peek to messages posted to the thread itself, with no
	// window.
	if (Api_PeekMessageW(message, (HWND)-1, 0, 0, PM_REMOVE))
		return 1;
	return Api_PeekMessageW(message, WindowState.MainWindowHandle, 0, 0, PM_REMOVE) ? 1 : 0;
}

// Takes at most one message for the dialog and one for each extra window per call. SweepMessages
// calls it after every take, even an empty one, so a busy main queue cannot starve these windows.
void ServeSideWindows(void)
{
	MSG message;
	if (WindowState.DialogWindow != NULL &&
	    Api_PeekMessageW(&message, WindowState.DialogWindow, 0, 0, PM_REMOVE))
		Api_IsDialogMessageW(WindowState.DialogWindow, &message);
	for (int32_t i = 0; i < WindowState.ExtraWindowCount; i++)
	{
		if (Api_PeekMessageW(&message, WindowState.ExtraWindows[i], 0, 0, PM_REMOVE))
		{
			SystemApiTable.TranslateMessage(&message);
			Api_DispatchMessageW(&message);
		}
	}
}

// The message sweeps. Returns when the queue is drained, or, while the
// window is inactive, once it is active again or the program quits.
void SweepMessages(uint32_t self)
{
	int32_t sweeps = 0;
	int previousIdle = 0;
	for (;;)
	{
		int resting = (WindowState.ActiveFlag == 0 || WindowState.MinimizedFlag == 1) &&
		              WindowState.RunWhileInactive == 0;
		// A resting window stays in the loop until a close is posted or an activation waits to be
		// replayed. Otherwise a whole sweep must have found nothing: after one message the first
		// sweep is not idle, the second is, and the third test returns.
		if (!(resting && !WindowState.ClosePosted && WindowState.ActivationCount == 0) &&
		    (previousIdle || WindowState.QuitFlag))
			return;
		if (resting)
		{
			Thread_Sleep(1);
			// A pending repaint is served while resting, but not until more than 64 ms have passed
			// since the last such flip.
			if (WindowState.PaintPending == 1 && System_GetTimeMs() - WindowState.LastInactiveFlipTime > 64)
			{
				Screen_PrepareAndFlip();
				WindowState.LastInactiveFlipTime = System_GetTimeMs();
				WindowState.PaintPending = 0;
			}
		}

		int idle = 1;
		for (;;)
		{
			MSG message;
			int got = TakeMessage(&message);
			if (got)
			{
				idle = 0;
				if (WindowState.DialogWindow == NULL || !Api_IsDialogMessageW(WindowState.DialogWindow, &message))
				{
					if (message.message == WM_ACTIVATEAPP && IsInWindow())
						WindowState.ActiveFlag = LOWORD(message.wParam);
					// When the quit flag is already set, the message just taken is dropped without
					// being dispatched.
					if (WindowState.QuitFlag)
						return;
					if (message.message == WM_QUIT)
					{
						WindowState.QuitFlag = 1;
						System_RequestEnd();
					}
					// A translated accelerator has already reached the window as a command, so
					// dispatching the key as well would handle it twice.
					if (WindowState.AcceleratorTable == NULL ||
					    !Api_TranslateAcceleratorW(WindowState.MainWindowHandle, WindowState.AcceleratorTable,
					                               &message))
					{
						SystemApiTable.TranslateMessage(&message);
						Api_DispatchMessageW(&message);
					}
				}
			}
			ServeSideWindows();
			if (!got)
				break;
		}

		if (resting)
			RunRestingServices();
		// A thread other than the main one leaves after a single sweep and so does not wait here
		// for the window to become active.
		if (WindowState.QuitFlag || self != WindowState.MainThreadId)
			return;
		sweeps++;
		// During a close the loop ends after ten sweeps, even if messages keep coming.
		if (WindowState.CloseState != 0 && sweeps >= 10)
			return;
		previousIdle = idle;
	}
}

void ReplayActivations(void)
{
	while (WindowState.ActivationCount > 0)
	{
		// The entry is copied and its slot released before the handler runs. The count is read
		// again each time round, so an activation queued by the handler is replayed in this same
		// loop.
		ActivationEntry entry = WindowState.ActivationRing[WindowState.ActivationRead];
		WindowState.ActivationRead = (WindowState.ActivationRead + 1) % ActivationRingSize;
		WindowState.ActivationCount--;
		Window_ProcessActivation(entry.WParam, entry.LParam, entry.ActivateApp, entry.Forced);
	}
}

} // namespace

int PumpMessages(void)
{
	ApiLock_Enter();
	int result = System_PollMessages();
	ApiLock_Leave();
	return result;
}

// Runs one pass of the pump and returns -1 once the quit flag is 1, else 0. PumpMessages is the
// same pass under the API lock.
int System_PollMessages(void)
{
	if (WindowState.ImeStepFlag == 1)
		return 0;
	EnsureSystemApisBound();
	WindowState.InPumpFlag = 1;
	uint32_t self = SystemApiTable.GetCurrentThreadId();

	if (WindowState.ClipCursorSetting && WindowState.ActiveFlag == 1 && WindowState.MinimizedFlag == 0 &&
	    IsInWindow() && WindowState.CursorClipped == 0)
	{
		POINT cursor;
		const RECT &client = WindowState.ClientScreenRect;
		// The cursor is confined once it is already inside the client area, so it is not pulled in
		// from elsewhere on the desktop.
		if (SystemApiTable.GetCursorPos(&cursor) && client.left < cursor.x && cursor.x <= client.right &&
		    client.top < cursor.y && cursor.y <= client.bottom)
		{
			WindowState.CursorClipped = 1;
			SystemApiTable.ClipCursor(&client);
		}
	}

	if (!System_IsNoWindowMode())
	{
		if (WindowState.MainWindowHandle == NULL)
		{
			WindowState.InPumpFlag = 0;
			return WindowState.QuitFlag == 1 ? -1 : 0;
		}
		if (!WindowState.UserWindowFlag)
		{
			if (WindowState.ModeToggleRequest == 1 && WindowState.ModeToggleEnabled == 1 &&
			    self == WindowState.MainThreadId)
			{
				// Cleared before the change, so a request raised while the mode changes is kept
				// for the next pass.
				WindowState.ModeToggleRequest = 0;
				ChangeWindowMode(IsExclusiveFullScreen() ? 1 : 0);
				if (WindowState.ModeChangeCallback != NULL)
					WindowState.ModeChangeCallback(WindowState.ModeChangeCallbackData);
			}
			SweepMessages(self);
			if (self == WindowState.MainThreadId && WindowState.MenuAlwaysShown == 0)
				Window_UpdateMenuAutoDisplay();
		}
		// With a close posted, queued activations stay in the ring unprocessed.
		if (!WindowState.ClosePosted)
			ReplayActivations();
	}

	RunPassServices();
	WindowState.InPumpFlag = 0;
	return WindowState.QuitFlag == 1 ? -1 : 0;
}
