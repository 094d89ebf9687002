// ZqWindowMessages.cpp
// The window procedure and the handlers of the messages it answers itself:
// mouse, keys and characters, touch, dropped files, commands, the cursor,
// moves, paints, the display and the session.

#include "ZqWindow_.h"

#include "ZqGraphics.h"
#include "ZqGraphicsWin.h"
#include "ZqInput.h"
#include "ZqInputString.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqMovie.h"
#include "ZqNetwork.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"

#include <dbt.h>

using namespace WindowPrivate;

namespace
{

// Sizes the stack buffer in OnTouch and also caps the points kept in one record: a message with 20
// contacts is read in full through a heap buffer, but at most 16 of them are stored.
const int32_t TouchPointMax = 16;
const int32_t CharRepeatWindowMs = 40;
const UINT WindowMessageInputFlagA = WM_USER + 111;
const UINT WindowMessageInputFlagB = WM_USER + 112;
const UINT WindowMessageSocket = WM_USER + 261;

// The cursor rule of the mouse messages.
void ApplyMouseCursorRule(void)
{
	// In full screen a CursorSetting of 0 hides the pointer everywhere. In a window it is hidden
	// only over the client area, so it stays visible on the frame and the caption.
	if (WindowState.CursorSetting == 0 && (WindowState.WindowedFlag == 0 || Window_IsCursorInClient()))
	{
		SystemApiTable.SetCursor(NULL);
		HideCursorCompletely();
	}
	else
		ShowCursorCompletely();
}

// Used when a move, size or menu loop is about to hold up the program. The flag records that a
// matching activation is still owed; callers test it first so that the deactivation is not
// processed twice. OnSetCursor or the loop's exit message clears it and queues the activation.
void ForceDeactivation(void)
{
	WindowState.ModalLoopDeactivated = 1;
	Window_ProcessActivation(0, 0, 0, 1);
}

// The client position of a mouse message as a draw-screen position.
void MousePosition(LPARAM lParam, int *x, int *y)
{
	// The halves are signed: left of or above the client area 0xFFF6 must become -10, not 65526.
	int clientX = (short)LOWORD(lParam);
	int clientY = (short)HIWORD(lParam);
	if (IsInWindow())
		Window_ScreenToDrawPos(clientX + WindowState.ClientScreenRect.left,
		                       clientY + Window_GetToolbarHeight() + WindowState.ClientScreenRect.top, x, y);
	else
		Window_ScreenToDrawPos(clientX, clientY, x, y);
}

void OnMouseButton(UINT message, LPARAM lParam)
{
	// A WM_MOUSEMOVE also comes here and leaves button at 0, so it logs nothing and only refreshes
	// the cursor.
	int button = 0, pressed = 0;
	switch (message)
	{
	case WM_LBUTTONDOWN: button = 1; pressed = 1; break;
	case WM_LBUTTONUP: button = 1; break;
	case WM_RBUTTONDOWN: button = 2; pressed = 1; break;
	case WM_RBUTTONUP: button = 2; break;
	case WM_MBUTTONDOWN: button = 4; pressed = 1; break;
	case WM_MBUTTONUP: button = 4; break;
	default: break;
	}
	if (button != 0)
	{
		int x, y;
		MousePosition(lParam, &x, &y);
		// Presses go into both logs, releases only into the event log, where 0 stands for a press
		// and 1 for a release.
		if (pressed)
			Input_LogMouseClick(button, x, y);
		Input_LogMouseEvent(button, x, y, pressed ? 0 : 1, 0);
	}
	ApplyMouseCursorRule();
}

void AccumulateWheel(int32_t *rotation, WPARAM wParam)
{
	// Turning the wheel the other way discards the rotation collected so far instead of cancelling
	// it out: 240 followed by -120 gives -120, not 120.
	int32_t delta = (short)HIWORD(wParam);
	if ((delta < 0 && *rotation > 0) || (delta > 0 && *rotation < 0))
		*rotation = delta;
	else
		*rotation += delta;
}

// The limit itself is outside the window: with 40 ms, the same code after 39 ms is a repeat and
// after 40 ms is not.
int IsSameKeyRepeat(uint32_t code, uint32_t lastCode, int32_t lastTime, int32_t window)
{
	return code == lastCode && System_GetTimeMs() - lastTime < window;
}

void OnKeyDown(WPARAM wParam)
{
	if (Ime_IsInputRingFull() || (WindowState.OsVersionCode >= 0x10C && Ime_IsBusy()))
		return;
	// The table holds pairs of a virtual key and the code to stock, and ends at a key of 0. A key
	// that is not in it has no effect here.
	for (const uint8_t *pair = Ime_ControlCodeTable; pair[0] != 0; pair += 2)
	{
		if (pair[0] != wParam)
			continue;
		uint32_t code = pair[1];
		// A dropped repeat leaves LastKeyTime alone, so the time runs from the last accepted
		// press. With messages every 15 ms, the one at 0 is taken, those at 15 and 30 are dropped,
		// and the one at 45 is taken again.
		if (WindowState.OsVersionCode >= 0x10C &&
		    IsSameKeyRepeat(code, WindowState.LastKeyCode, WindowState.LastKeyTime, CharRepeatWindowMs))
			return;
		WindowState.LastKeyCode = code;
		WindowState.LastKeyTime = System_GetTimeMs();
		Ime_StockChar((wchar_t)code);
		return;
	}
}

// Which control characters reach the input ring unchanged.
int IsPassedControlChar(uint32_t code)
{
	switch (code)
	{
	// OnChar asks only about codes below 0x20. Code 10 need not be listed, because it has become
	// 13 by then.
	case 8: case 9: case 13: case 0x10: case 0x1B: case 3: case 0x16: case 0x18: case 1:
		return 1;
	default:
		return 0;
	}
}

void OnChar(WPARAM wParam)
{
	uint32_t code = (uint32_t)wParam;
	if (WindowState.OsVersionCode >= 0x10C)
	{
		// While a composition is open, only the space and the codes below it get through.
		if (Ime_IsBusy() || (Ime_IsComposing() && code > 0x20))
			return;
		int32_t window = WindowState.OwnRepeatTimeOn ? WindowState.OwnRepeatTime : CharRepeatWindowMs;
		// A CharRepeatAllowed of 1 switches this filter off, whatever the window length.
		if (WindowState.CharRepeatAllowed != 1 &&
		    IsSameKeyRepeat(code, WindowState.LastCharCode, WindowState.LastCharTime, window))
			return;
	}
	// The raw code is remembered before the changes below, so a 10 followed by a 13 is not taken
	// for a repeat, and a control character refused below still counts as the last one.
	WindowState.LastCharCode = code;
	WindowState.LastCharTime = System_GetTimeMs();
	if (code == 10)
		code = 13;
	else if (code < 0x20 && !IsPassedControlChar(code))
		return;
	Ime_StockChar((wchar_t)code);
}

void OnDropFiles(WPARAM wParam)
{
	HDROP drop = (HDROP)wParam;
	// The index 0xFFFFFFFF asks for the number of files instead of a name.
	UINT count = Api_DragQueryFileW(drop, 0xFFFFFFFF, NULL, 0);
	for (UINT i = 0; i < count && WindowState.DropCount < DropListMax; i++)
	{
		// The length leaves out the terminator, hence the extra unit in the allocation and in the
		// copy below. The list keeps the allocated name, so whoever takes an entry out has to free
		// it.
		UINT length = Api_DragQueryFileW(drop, i, NULL, 0);
		wchar_t *name = (wchar_t *)Mem_Allocate((length + 1) * sizeof(wchar_t), __FILE__, __LINE__);
		if (name == NULL)
			break;
		Api_DragQueryFileW(drop, i, name, length + 1);
		WindowState.DropList[WindowState.DropCount++] = name;
	}
	// Reached after a full list or a failed allocation too, so the system's drop memory is
	// released in each case.
	SystemApiTable.DragFinish(drop);
}

void OnTouch(WPARAM wParam, LPARAM lParam)
{
	// The touch functions do not exist on older systems, so the pointer can be NULL.
	if (SystemApiTable.GetTouchInputInfo == NULL)
		return;
	UINT count = LOWORD(wParam);
	TOUCHINPUT local[TouchPointMax];
	TOUCHINPUT *inputs = local;
	if (count > (UINT)TouchPointMax)
	{
		inputs = (TOUCHINPUT *)Mem_Allocate(count * sizeof(TOUCHINPUT), __FILE__, __LINE__);
		if (inputs == NULL)
			return;
	}
	HTOUCHINPUT handle = (HTOUCHINPUT)lParam;
	if (SystemApiTable.GetTouchInputInfo(handle, count, inputs, sizeof(TOUCHINPUT)))
	{
		TouchInputRecord record;
		Mem_Fill(&record, 0, sizeof(record));
		// Milliseconds become microseconds. The cast comes before the multiplication because
		// 5,000,000 ms already gives 5,000,000,000, too much for 32 bits.
		record.Time = count > 0 ? (uint64_t)inputs[0].dwTime * 1000 : 0;
		for (UINT i = 0; i < count && record.PointCount < TouchPointMax; i++)
		{
			// Lifted contacts are left out, so lifting the last finger adds a record with no
			// points.
			if (inputs[i].dwFlags & TOUCHEVENTF_UP)
				continue;
			TouchPoint &point = record.Points[record.PointCount++];
			point.Id = (int32_t)inputs[i].dwID;
			// Touch positions come in hundredths of a pixel: 12345 is pixel 123.
			Window_ScreenToDrawPos(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
		}
		Input_AddTouchRecord(&record);
		SystemApiTable.CloseTouchInputHandle(handle);
	}
	if (inputs != local)
		Mem_Free(inputs);
}

void OnCommand(WPARAM wParam)
{
	int id = LOWORD(wParam);
	// Tool bar commands start at 0x500, so 0x503 belongs to the button with Id 3. An id that
	// matches no button goes on to the menu handling below.
	if (WindowState.ToolbarUsed && id >= 0x500)
	{
		int index = Window_FindToolbarButton(id - 0x500);
		if (index >= 0)
		{
			// A disabled button still uses up the command, so it does not reach the menu
			// callbacks.
			if (!WindowState.ToolbarButtons[index].Disabled)
				WindowState.ToolbarButtons[index].Clicked = 1;
			return;
		}
	}
	if (WindowState.UseMenu != 1)
		return;
	if (WindowState.MenuCommandCallback != NULL)
		WindowState.MenuCommandCallback(wParam);
	if (WindowState.MenuNameCallback != NULL)
	{
		char name[512];
		// The name is found through the item table that Window_LoadMenuItems fills. If the id is
		// not in the table, the callback is not called.
		if (Window_GetMenuItemName(id, name) == 0)
			WindowState.MenuNameCallback(name, id);
	}
	// An id already waiting in the list is not added again, and once the list is full further ids
	// are dropped.
	for (int i = 0; i < WindowState.SelectedMenuCount; i++)
		if (WindowState.SelectedMenuIds[i] == id)
			return;
	if (WindowState.SelectedMenuCount < SelectedMenuIdMax)
		WindowState.SelectedMenuIds[WindowState.SelectedMenuCount++] = id;
}

void OnSetCursor(LPARAM lParam)
{
	// A right press on the frame deactivates without a loop exit message of its own to undo it;
	// the next cursor message ends that state here.
	if (WindowState.ModalLoopDeactivated)
	{
		WindowState.ModalLoopDeactivated = 0;
		Window_QueueActivation(1, 0, 0, 1);
	}
	if (IsExclusiveFullScreen() && WindowState.UseMenu == 1 && GetUseGdiDrawing())
	{
		int hit = LOWORD(lParam);
		// The count limits the menu bar to five redraws while the pointer rests on it. Moving to
		// another hit area sets it back to 0, which allows the next five.
		if ((hit == HTMENU || hit == HTCAPTION) && WindowState.MenuShowCount < 5)
		{
			Screen_HardwareSetDialogBoxMode(1);
			SystemApiTable.DrawMenuBar(WindowState.MainWindowHandle);
			WindowState.MenuShowCount++;
			Window_SetCursorVisible(-1);
		}
		else if (hit != 0 && WindowState.MenuShowCount > 0)
		{
			Screen_HardwareSetDialogBoxMode(0);
			WindowState.MenuShowCount = 0;
		}
	}
	ApplyMouseCursorRule();
}

void OnDestroy(void)
{
	// A window supplied by the program may go away without ending the library.
	if (WindowState.UserWindowFlag)
		return;
	Log_AddTextUtf16(L"ウインドウが破棄されようとしています\n");
	WindowState.DestroyedFlag = 1;
	if (!WindowState.NoQuitOnDestroy)
		SystemApiTable.PostQuitMessage(0);
	WindowState.QuitFlag = 1;
	System_RequestEnd();
	Log_AddTextUtf16(L"ソフトを終了する準備が整いました\n");
}

void OnDisplayChange(WPARAM wParam)
{
	// Changes made by the library's own mode switch are ignored. Otherwise wParam carries the new
	// bits per pixel, which is compared with the mode in use.
	if (!IsInWindow() || WindowState.ModeChangeRunning)
		return;
	int bits;
	Screen_GetModeSettings(NULL, NULL, &bits);
	if ((int)wParam == bits)
		return;
	if (!HasRestoreGraphCallback() || wParam == 24 || wParam == 8)
	{
		Log_AddTextUtf16(L"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了"
		                 L"します\n");
		PostCloseOnce();
	}
	else
		Movie_ResumeAll();
}

void OnEndSession(void)
{
	// Both block-reason functions exist only from Vista on. Without them the shutdown callback is
	// not run either.
	if (WindowState.ShutdownCallback == NULL || SystemApiTable.ShutdownBlockReasonCreate == NULL ||
	    SystemApiTable.ShutdownBlockReasonDestroy == NULL)
		return;
	SystemApiTable.ShutdownBlockReasonCreate(WindowState.MainWindowHandle, WindowState.ShutdownReasonText);
	WindowState.ShutdownCallback(WindowState.ShutdownCallbackData);
	SystemApiTable.ShutdownBlockReasonDestroy(WindowState.MainWindowHandle);
}

// The window procedure's own handling. Returns 1 with *result set when the
// message is answered without default processing.
int HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
	*result = 0;
	switch (message)
	{
	case WM_CREATE:
		ApplyWindowRegion(window, FALSE);
		break;
	case WM_DESTROY:
		OnDestroy();
		break;
	case WM_MOVE:
		SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
		if (IsInWindow() && !WindowState.ModeChangeRunning)
			Window_OnMove(lParam);
		break;
	case WM_SIZE:
		OnSize(window, wParam);
		// A tool bar control fits itself to its parent when it is sent WM_SIZE.
		if (WindowState.ToolbarUsed && WindowState.ToolbarWindow != NULL)
			Api_SendMessageW(WindowState.ToolbarWindow, WM_SIZE, wParam, lParam);
		break;
	case WM_ACTIVATE:
		Window_QueueActivation(wParam, lParam, 0, 0);
		break;
	case WM_PAINT:
	{
		PAINTSTRUCT paint;
		// BeginPaint and EndPaint run in full screen too, because they validate the update region;
		// without them the system would keep sending WM_PAINT.
		HDC dc = SystemApiTable.BeginPaint(window, &paint);
		if (dc != NULL)
		{
			if (IsInWindow())
			{
				WindowState.PaintingFlag = 1;
				Window_OnPaint(dc, &paint.rcPaint, 0);
				WindowState.PaintingFlag = 0;
			}
			SystemApiTable.EndPaint(window, &paint);
		}
		break;
	}
	case WM_CLOSE:
		if (WindowState.UserWindowFlag)
			break;
		Log_AddTextUtf16(L"ウインドウを閉じようとしています\n");
		// With KeepWindowOnClose the window survives until CloseState is 1. Returning 1 below
		// keeps default processing from destroying it anyway.
		if (!(WindowState.KeepWindowOnClose && WindowState.CloseState != 1))
			SystemApiTable.DestroyWindow(WindowState.MainWindowHandle);
		if (WindowState.CloseState == 0)
			WindowState.CloseState = 4;
		return 1;
	case WM_ENDSESSION:
		OnEndSession();
		break;
	case WM_ACTIVATEAPP:
		// Only the loss of activation is taken from this message; gaining it arrives through
		// WM_ACTIVATE.
		if (wParam == 0)
			Window_QueueActivation(0, lParam, 1, 0);
		break;
	case WM_SETCURSOR:
		OnSetCursor(lParam);
		break;
	case WM_DISPLAYCHANGE:
		OnDisplayChange(wParam);
		break;
	case WM_NCCALCSIZE:
		// Answering with 0 and leaving the rectangle untouched makes the whole window client area,
		// so no frame is left.
		if (WindowState.NoFrame)
			return 1;
		break;
	case WM_NCHITTEST:
		// The high half of lParam is y, so a value below 0x80000 means y is under 8. These top
		// rows count as the menu, which OnSetCursor then sees as its hit code.
		if (IsExclusiveFullScreen() && GetUseGdiDrawing() && lParam < 0x80000)
		{
			*result = HTMENU;
			return 1;
		}
		break;
	case WM_NCRBUTTONDOWN:
		if (IsInWindow() && !WindowState.ModalLoopDeactivated)
			ForceDeactivation();
		break;
	case WM_KEYDOWN:
		// The nine bits are the scan code and, as bit 8, the extended-key flag, which tells the
		// right Ctrl (0x11D) from the left one (0x1D).
		Input_NoteKeyMessage((int)wParam, (int)((lParam >> 16) & 0x1FF), 1);
		OnKeyDown(wParam);
		break;
	case WM_SYSKEYDOWN:
	case WM_KEYUP:
	case WM_SYSKEYUP:
		Input_NoteKeyMessage((int)wParam, (int)((lParam >> 16) & 0x1FF), message == WM_SYSKEYDOWN);
		break;
	case WM_CHAR:
		OnChar(wParam);
		break;
	case WM_SYSCHAR:
		// Alt+Enter only leaves a request here; the mode is not switched inside the window
		// procedure.
		if (wParam == 13 && WindowState.ModeToggleEnabled == 1)
		{
			WindowState.ModeToggleRequest = 1;
			return 1;
		}
		if (WindowState.KeyHookEnabled == 1 || WindowState.UseMenu != 1)
			return 1;
		break;
	case WM_IME_STARTCOMPOSITION:
	case WM_IME_ENDCOMPOSITION:
	case WM_IME_COMPOSITION:
	case WM_IME_SETCONTEXT:
	case WM_IME_NOTIFY:
	case WM_IME_REQUEST:
		*result = Ime_HandleMessage(window, message, wParam, lParam);
		return 1;
	case WM_COMMAND:
		OnCommand(wParam);
		break;
	case WM_SYSCOMMAND:
		// The system uses the low four bits itself, so they are masked off: 0xF012, sent when the
		// caption is dragged, counts as SC_MOVE (0xF010).
		switch (wParam & 0xFFF0)
		{
		case SC_MOVE:
			if (!WindowState.ModalLoopDeactivated)
				ForceDeactivation();
			break;
		case SC_MAXIMIZE:
			if (WindowState.SwallowMaximize)
			{
				*result = 1;
				return 1;
			}
			break;
		case SC_KEYMENU:
			if (WindowState.KeyHookEnabled == 1)
				return 1;
			break;
		// Answering here keeps default processing from starting the screen saver or powering down
		// the monitor.
		case SC_SCREENSAVE:
		case SC_MONITORPOWER:
			*result = 1;
			return 1;
		default:
			break;
		}
		break;
	case WM_MOUSEMOVE:
	case WM_LBUTTONDOWN:
	case WM_LBUTTONUP:
	case WM_RBUTTONDOWN:
	case WM_RBUTTONUP:
	case WM_MBUTTONDOWN:
	case WM_MBUTTONUP:
		OnMouseButton(message, lParam);
		break;
	case WM_MOUSEWHEEL:
		AccumulateWheel(&WindowState.WheelRotation, wParam);
		break;
	case WM_MOUSEHWHEEL:
		AccumulateWheel(&WindowState.HWheelRotation, wParam);
		break;
	case WM_ENTERMENULOOP:
	case WM_ENTERSIZEMOVE:
		if (IsInWindow() && !WindowState.ModalLoopDeactivated)
			ForceDeactivation();
		break;
	case WM_EXITMENULOOP:
	case WM_EXITSIZEMOVE:
		// OnSetCursor may have queued the activation already; the flag keeps it from being queued
		// twice.
		if (WindowState.ModalLoopDeactivated)
		{
			WindowState.ModalLoopDeactivated = 0;
			Window_QueueActivation(1, 0, 0, 1);
		}
		break;
	case WM_GETMINMAXINFO:
		LiftMaxTrackSize((MINMAXINFO *)lParam);
		break;
	case WM_SIZING:
		SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
		if (IsInWindow() && !WindowState.UserWindowFlag)
			Window_ConstrainSizing((int)wParam, (RECT *)lParam);
		break;
	case WM_MOVING:
		SystemApiTable.GetWindowRect(window, &WindowState.WindowRect);
		// The proposed rectangle is overwritten with the current one, so a full-screen window
		// stays where it is.
		if (IsExclusiveFullScreen())
			SystemApiTable.GetWindowRect(WindowState.MainWindowHandle, (RECT *)lParam);
		break;
	case WM_DEVICECHANGE:
		if (wParam == DBT_DEVNODES_CHANGED)
			Input_SetupPads();
		break;
	case WM_DROPFILES:
		OnDropFiles(wParam);
		break;
	case WM_TOUCH:
		OnTouch(wParam, lParam);
		break;
	case MM_MCINOTIFY:
		Sound_OnMidiNotify();
		break;
	default:
		if (message == WindowMessageInputFlagA)
		{
			if (wParam == 1)
				Input_SetFlagA();
			else
				Input_ClearFlagA();
		}
		else if (message == WindowMessageInputFlagB)
		{
			if (wParam == 1)
				Input_SetFlagB();
			else
				Input_ClearFlagB();
		}
		else if (message == WindowMessageSocket)
		{
			*result = Net_HandleSocketMessage(window, message, wParam, lParam);
			return 1;
		}
		break;
	}
	return 0;
}

LRESULT CallUserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	typedef LRESULT(WINAPI * CallWindowProcFunction)(WNDPROC, HWND, UINT, WPARAM, LPARAM);
	CallWindowProcFunction callWindowProc = NULL;
	if (SystemApiTable.User32Dll != NULL)
		callWindowProc = (CallWindowProcFunction)(void *)GetProcAddress(SystemApiTable.User32Dll, "CallWindowProcW");
	if (callWindowProc == NULL)
		return 0;
	return callWindowProc(WindowState.UserWindowProc, window, message, wParam, lParam);
}

} // namespace

// Each message passes up to four stages: the program's own window procedure, the message hook,
// HandleMessage, and default processing. The hook can end the chain by setting MessageHookHandled.
// The program's procedure cannot: its result is used only if neither later stage answers, and it
// then takes the place of default processing.
LRESULT CALLBACK Window_Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	EnsureSystemApisBound();
	LRESULT userResult = 0;
	int userCalled = 0;
	if (WindowState.UserWindowFlag == 1 && WindowState.UserWindowProc != NULL)
	{
		userResult = CallUserWindowProc(window, message, wParam, lParam);
		userCalled = 1;
	}
	if (WindowState.MessageHook != NULL)
	{
		// Cleared before each call, so a flag left from an earlier message cannot swallow this
		// one.
		WindowState.MessageHookHandled = 0;
		LRESULT hookResult = WindowState.MessageHook(window, message, wParam, lParam);
		if (WindowState.MessageHookHandled)
			return hookResult;
	}

	LRESULT result;
	if (HandleMessage(window, message, wParam, lParam, &result))
		return result;
	if (userCalled)
		return userResult;
	return Api_DefWindowProcW(window, message, wParam, lParam);
}

int Window_OnMove(LPARAM lParam)
{
	if (WindowState.UserWindowFlag)
		return 0;
	RECT client;
	if (SystemApiTable.GetClientRect(WindowState.MainWindowHandle, &client))
	{
		// WM_MOVE gives the screen position of the client area's corner, not of the frame, and it
		// is negative on a monitor to the left or above.
		int x = (short)LOWORD(lParam);
		int y = (short)HIWORD(lParam);
		SetRect(&WindowState.ClientScreenRect, x, y, x + RectWidth(client), y + RectHeight(client));
	}
	if (GetDrawTarget() == ZQ_DRAWSCREEN_TARGET)
	{
		int inUse = Mask_IsScreenInUse();
		SetMaskScreenEnabled(0);
		SetMaskScreenEnabled(inUse);
	}
	return 0;
}

int Window_OnPaint(HDC dc, const RECT *rect, int force)
{
	WindowState.PaintSeen = 1;
	if (WindowState.NoPaint)
		return 0;
	// An inactive window that does not keep running shows the background picture instead of the
	// screen, and nothing at all while minimized.
	if (Window_IsActive() == 0 && WindowState.RunWhileInactive == 0 && WindowState.BackgroundPictureSet)
	{
		if (!WindowState.MinimizedFlag)
			Window_DrawBackgroundPicture(dc);
		return 0;
	}
	// Before the library has started there is no screen to present, so the area is only filled.
	// With a window region set, this early fill is skipped.
	int beforeStart = !System_IsLibraryStarted() && WindowState.WindowRegion == NULL;
	if (beforeStart || force)
	{
		if (GraphicsSystem.BackgroundColorSet)
		{
			HBRUSH brush = SystemApiTable.CreateSolidBrush(RGB(GraphicsSystem.BackgroundRed,
			                                                   GraphicsSystem.BackgroundGreen,
			                                                   GraphicsSystem.BackgroundBlue));
			SystemApiTable.FillRect(dc, rect, brush);
			SystemApiTable.DeleteObject(brush);
		}
		else
			SystemApiTable.FillRect(dc, rect, (HBRUSH)SystemApiTable.GetStockObject(BLACK_BRUSH));
	}
	if (beforeStart)
		return 0;

	if (GetDrawTarget() == ZQ_DRAWSCREEN_BACK)
	{
		// The wait for vertical sync is off during the flip so that a paint message does not
		// stall, and is put back afterwards.
		int vsync = GetWaitForVSync();
		SetWaitForVSync(0);
		RECT client;
		SystemApiTable.GetClientRect(Window_GetPresentTarget(), &client);
		// A repaint of the whole client area flips at once. The first partial one only notes the
		// time, and later ones flip when more than 64 ms have passed: noted at 0, nothing at 50, a
		// flip at 70.
		if (EqualRect(&client, rect))
			Screen_PrepareAndFlip();
		else if (!WindowState.PaintPending)
		{
			WindowState.PaintPending = 1;
			WindowState.LastInactiveFlipTime = System_GetTimeMs();
		}
		else if (System_GetTimeMs() - WindowState.LastInactiveFlipTime > 64)
		{
			Screen_PrepareAndFlip();
			WindowState.LastInactiveFlipTime = System_GetTimeMs();
		}
		SetWaitForVSync(vsync);
	}
	return 0;
}

int Window_GetWheelRotation(int horizontal)
{
	// Reading does not reset the total.
	return horizontal ? WindowState.HWheelRotation : WindowState.WheelRotation;
}
