// ProcedureTest.cpp
// The window procedure driven with messages sent to the real window:
// typed characters and editing keys, the wheel, activation changes queued
// inside the pump, the sizing constraint, a client size given from outside
// and the mapping of screen points to the draw screen.

#include "ShellTestUtil.h"

#include "ZqLib.h"
#include "ZqStandIn.h"

#include <gtest/gtest.h>

namespace
{

// The test's clock for the character-repeat window.
DWORD FakeNow;

DWORD WINAPI FakeTime(void)
{
	return FakeNow;
}

// A cursor display count the test keeps, and where the cursor is said to be.
int CursorCount;
POINT CursorAt;

int WINAPI FakeShowCursor(BOOL show)
{
	CursorCount += show ? 1 : -1;
	return CursorCount;
}

BOOL WINAPI FakeGetCursorPos(LPPOINT point)
{
	*point = CursorAt;
	return TRUE;
}

class ShellProcedure : public testing::Test
{
protected:
	void SetUp() override
	{
		Window_SetScaleRate(1, 1);
		ASSERT_EQ(0, ShellTest_Start());
		Window = Window_GetMainHandle();
		DrainInput();
	}

	void TearDown() override
	{
		EXPECT_EQ(0, TerminateLibrary());
	}

	// Everything in the text-input ring.
	std::vector<int> DrainInput(void)
	{
		std::vector<int> units;
		wchar_t pair[2];
		while (Ime_GetOneChar(pair, 1) > 0)
			units.push_back(pair[0]);
		return units;
	}

	HWND Window = NULL;
};

TEST_F(ShellProcedure, TypedCharactersAndEditingKeys)
{
	// Every code from 0 to 0x7F, each once: line feed arrives as carriage
	// return, the other control codes only when the editor uses them.
	for (int code = 0; code < 0x80; code++)
		SendMessageW(Window, WM_CHAR, code, 0);
	std::vector<int> expected = {1, 3, 8, 9, 13, 13, 0x10, 0x16, 0x18, 0x1B};
	for (int code = 0x20; code < 0x80; code++)
		expected.push_back(code);
	EXPECT_EQ(expected, DrainInput());

	SendMessageW(Window, WM_CHAR, 0x3042, 0); // a character beyond ASCII
	SendMessageW(Window, WM_KEYDOWN, VK_LEFT, 0);
	SendMessageW(Window, WM_KEYDOWN, VK_DELETE, 0);
	SendMessageW(Window, WM_KEYDOWN, 'A', 0); // not an editing key
	SendMessageW(Window, WM_KEYDOWN, VK_NEXT, 0);
	EXPECT_EQ(std::vector<int>({0x3042, 0x1D, 0x10, 0x15}), DrainInput());

	// The same character again within 40 ms counts as a repeat from
	// Windows 10 on: on the test's clock, at once and 39 ms later it is
	// dropped, 40 ms after the one taken it is taken.
	FakeNow = SystemApiTable.timeGetTime();
	auto realTime = SystemApiTable.timeGetTime;
	SystemApiTable.timeGetTime = FakeTime;
	SendMessageW(Window, WM_CHAR, 'q', 0);
	SendMessageW(Window, WM_CHAR, 'q', 0);
	FakeNow += 39;
	SendMessageW(Window, WM_CHAR, 'q', 0);
	FakeNow += 1;
	SendMessageW(Window, WM_CHAR, 'q', 0);
	SystemApiTable.timeGetTime = realTime;
	size_t wanted = Window_GetOsVersionCode() >= 0x10C ? 2 : 4;
	EXPECT_EQ(wanted, DrainInput().size());
}

TEST_F(ShellProcedure, TheMouseCursorRuleKeepsTheDisplayCount)
{
	// Each mouse message applies the cursor rule: shown, a count below 0
	// comes up to 0; hidden (with the cursor over the client area), one of
	// 0 or more goes down to -1; a count already on the wanted side stays
	// where it is, however many messages come.
	auto realShow = SystemApiTable.ShowCursor;
	auto realPosition = SystemApiTable.GetCursorPos;
	SystemApiTable.ShowCursor = FakeShowCursor;
	SystemApiTable.GetCursorPos = FakeGetCursorPos;
	RECT client;
	GetClientRect(Window, &client);
	CursorAt = {client.right / 2, client.bottom / 2};
	ClientToScreen(Window, &CursorAt);
	const struct
	{
		int Visible, Start, After;
	} cases[] = {{1, 0, 0}, {1, 3, 3}, {1, -4, 0}, {0, -1, -1}, {0, -5, -5}, {0, 2, -1}};
	for (const auto &c : cases)
	{
		Window_SetCursorVisible(c.Visible);
		CursorCount = c.Start;
		for (int i = 0; i < 10; i++)
			SendMessageW(Window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
		EXPECT_EQ(CursorCount, c.After) << (c.Visible ? "shown from " : "hidden from ") << c.Start;
	}
	SystemApiTable.ShowCursor = realShow;
	SystemApiTable.GetCursorPos = realPosition;
	Window_SetCursorVisible(1);
}

TEST_F(ShellProcedure, WheelAccumulates)
{
	int start = Window_GetWheelRotation(0);
	int direction = start > 0 ? -1 : 1;
	SendMessageW(Window, WM_MOUSEWHEEL, MAKEWPARAM(0, direction * 120), 0);
	EXPECT_EQ(direction * 120, Window_GetWheelRotation(0));
	SendMessageW(Window, WM_MOUSEWHEEL, MAKEWPARAM(0, direction * 240), 0);
	EXPECT_EQ(direction * 360, Window_GetWheelRotation(0));
	// The other direction starts again from the new movement.
	SendMessageW(Window, WM_MOUSEWHEEL, MAKEWPARAM(0, -direction * 120), 0);
	EXPECT_EQ(-direction * 120, Window_GetWheelRotation(0));
	int horizontal = Window_GetWheelRotation(1);
	SendMessageW(Window, WM_MOUSEHWHEEL, MAKEWPARAM(0, horizontal < 0 ? -60 : 60), 0);
	EXPECT_EQ(horizontal + (horizontal < 0 ? -60 : 60), Window_GetWheelRotation(1));
}

TEST_F(ShellProcedure, ActivationWaitsForThePumpsReplay)
{
	// A pass returns only with the window active.
	ASSERT_EQ(0, PumpMessages());
	ASSERT_EQ(1, Window_IsActive());
	PostMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
	ASSERT_EQ(0, PumpMessages());
	EXPECT_EQ(0, Window_IsActive());

	// Inactive, the pump rests until the window is active again.
	PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
	ASSERT_EQ(0, PumpMessages());
	EXPECT_EQ(1, Window_IsActive());
}

// Dragging keeps the screen's aspect ratio: 1150 x 720 at any scale.
TEST_F(ShellProcedure, SizingKeepsTheAspectRatio)
{
	RECT window, client;
	GetWindowRect(Window, &window);
	GetClientRect(Window, &client);
	int frameWidth = (window.right - window.left) - client.right;
	int frameHeight = (window.bottom - window.top) - client.bottom;
	int screenWidth = GetSystemMetrics(SM_CXSCREEN);
	struct Case
	{
		int Edge;
		int ClientWidth, ClientHeight; // proposed
		int Width, Height;             // constrained
		double Rate;
	};
	static const Case Cases[] = {
		{WMSZ_RIGHT, 575, 999, 575, 360, 0.5},
		{WMSZ_LEFT, 230, 100, 230, 144, 0.2},
		{WMSZ_BOTTOM, 999, 360, 575, 360, 0.5},
		{WMSZ_TOP, 100, 144, 230, 144, 0.2},
		{WMSZ_BOTTOMRIGHT, 690, 200, 690, 432, 0.6},  // the width grew more
		{WMSZ_TOPLEFT, 200, 288, 460, 288, 0.4},       // the height grew more
		{WMSZ_RIGHT, 10, 10, 25, 16, 25.0 / 1150},     // never below 16
	};
	for (const Case &c : Cases)
	{
		RECT rect = {100, 50, 100 + c.ClientWidth + frameWidth, 50 + c.ClientHeight + frameHeight};
		if (c.Edge == WMSZ_LEFT || c.Edge == WMSZ_TOPLEFT)
			rect = {500 - c.ClientWidth - frameWidth, rect.top, 500, rect.bottom};
		if (c.Edge == WMSZ_TOP || c.Edge == WMSZ_TOPLEFT)
			rect = {rect.left, 400 - c.ClientHeight - frameHeight, rect.right, 400};
		RECT before = rect;
		SendMessageW(Window, WM_SIZING, c.Edge, (LPARAM)&rect);
		EXPECT_EQ(c.Width, rect.right - rect.left - frameWidth) << "edge " << c.Edge;
		EXPECT_EQ(c.Height, rect.bottom - rect.top - frameHeight) << "edge " << c.Edge;
		// The edges across from the dragged one stay.
		if (c.Edge == WMSZ_LEFT || c.Edge == WMSZ_TOPLEFT)
			EXPECT_EQ(before.right, rect.right);
		else
			EXPECT_EQ(before.left, rect.left);
		if (c.Edge == WMSZ_TOP || c.Edge == WMSZ_TOPLEFT)
			EXPECT_EQ(before.bottom, rect.bottom);
		else
			EXPECT_EQ(before.top, rect.top);
		double x, y;
		Window_GetScaleRate(&x, &y);
		EXPECT_DOUBLE_EQ(c.Rate, x) << "edge " << c.Edge;
		EXPECT_DOUBLE_EQ(c.Rate, y) << "edge " << c.Edge;
	}

	// A proposal wider than the monitor is cut to it.
	RECT wide = {0, 0, screenWidth + 500, 300};
	SendMessageW(Window, WM_SIZING, WMSZ_RIGHT, (LPARAM)&wide);
	EXPECT_EQ(screenWidth, wide.right - wide.left);
	Window_SetScaleRate(1, 1);
}

// A scale rate made from a size gives that size back through the size
// handler's truncation, for every client size up to twice a screen of
// 1150 x 720 (the plain quotient comes out short for many of them: 616 /
// 1150 * 1150 is 615.99...).
TEST_F(ShellProcedure, ScaleRatesGiveTheirSizeBack)
{
	for (int base : {1150, 720, 640, 480})
		for (int size = 16; size <= 2 * base; size++)
			ASSERT_EQ(size, Math_TruncToInt(base * Window_RateForSize(size, base))) << size << " of " << base;
}

// A client size given from outside (no drag, no constraint) stays; the
// screen is scaled to it in each direction and screen points follow.
TEST_F(ShellProcedure, ClientSizeFromOutsideScalesTheScreen)
{
	const struct
	{
		int Width, Height;
		int LastX, LastY; // where the client area's last pixel lands on the screen
	} sizes[] = {{616, 500, 1148, 718}, {1277, 785, 1149, 719}, {1150, 720, 1149, 719}};
	for (const auto &size : sizes)
	{
		RECT frame = {0, 0, size.Width, size.Height};
		AdjustWindowRectEx(&frame, GetWindowLongW(Window, GWL_STYLE), FALSE, GetWindowLongW(Window, GWL_EXSTYLE));
		ASSERT_TRUE(SetWindowPos(Window, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
		                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
		ASSERT_EQ(0, PumpMessages());
		RECT client;
		GetClientRect(Window, &client);
		EXPECT_EQ(size.Width, client.right);
		EXPECT_EQ(size.Height, client.bottom);
		double x, y;
		Window_GetScaleRate(&x, &y);
		EXPECT_EQ(size.Width, Math_TruncToInt(1150 * x));
		EXPECT_EQ(size.Height, Math_TruncToInt(720 * y));
		RECT onScreen;
		Window_GetClientScreenRect(&onScreen);
		int drawX, drawY;
		Window_ScreenToDrawPos(onScreen.left + size.Width - 1, onScreen.top + size.Height - 1, &drawX, &drawY);
		EXPECT_EQ(size.LastX, drawX) << size.Width << " x " << size.Height;
		EXPECT_EQ(size.LastY, drawY) << size.Width << " x " << size.Height;
	}
	Window_SetScaleRate(1, 1);
}

TEST_F(ShellProcedure, ScreenPointsToTheDrawScreen)
{
	RECT client;
	Window_GetClientScreenRect(&client);
	POINT origin = {0, 0};
	ClientToScreen(Window, &origin);
	EXPECT_EQ(origin.x, client.left);
	EXPECT_EQ(origin.y, client.top);
	int x, y;
	Window_ScreenToDrawPos(client.left + 100, client.top + 50, &x, &y);
	EXPECT_EQ(100, x);
	EXPECT_EQ(50, y);

	// At twice the size each draw pixel covers two.
	Window_SetScaleRate(2, 2);
	Window_GetClientScreenRect(&client);
	Window_ScreenToDrawPos(client.left + 201, client.top + 99, &x, &y);
	EXPECT_EQ(100, x);
	EXPECT_EQ(49, y);
	Window_SetScaleRate(1, 1);
}

} // namespace
