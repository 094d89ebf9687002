// WindowTest.cpp
// The library's real window under Wine: creation as set, a game's frame
// loop, closing, and an end that leaves nothing behind.

#include "ShellTestUtil.h"

#include "ZqLib.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

namespace
{

TEST(ShellWindow, OpensAsSetAndEndsWithNothingLeft)
{
	// A first run lets the system create what it keeps for the process;
	// the second must end exactly where it started.
	ASSERT_EQ(0, ShellTest_Start());
	ASSERT_EQ(0, TerminateLibrary());
	int threadsBefore = ShellTest_ThreadCount();

	ASSERT_EQ(0, ShellTest_Start());
	HWND window = Window_GetMainHandle();
	ASSERT_TRUE(IsWindow(window));
	wchar_t text[64];
	GetWindowTextW(window, text, 64);
	EXPECT_STREQ(ShellTestCaptionW, text);
	GetClassNameW(window, text, 64);
	EXPECT_STREQ(ShellTestCaptionW, text);
	RECT client;
	GetClientRect(window, &client);
	EXPECT_EQ(1150, client.right);
	EXPECT_EQ(720, client.bottom);
	LONG style = GetWindowLongW(window, GWL_STYLE);
	EXPECT_EQ(WS_THICKFRAME, style & WS_THICKFRAME);
	EXPECT_EQ(WS_VISIBLE, style & WS_VISIBLE);

	// Closing the window ends the program: this pass and every later one.
	PostMessageW(window, WM_CLOSE, 0, 0);
	EXPECT_EQ(-1, ShellTest_PumpUntilEnd(10));
	EXPECT_EQ(-1, PumpMessages());
	EXPECT_FALSE(IsWindow(window));

	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(0, System_IsLibraryStarted());
	WNDCLASSEXW info;
	info.cbSize = sizeof(info);
	EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(NULL), ShellTestCaptionW, &info));
	EXPECT_EQ(0, Mem_GetAllocCount());
	EXPECT_EQ(threadsBefore, ShellTest_ThreadCount());
	// A second end does nothing.
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(ShellWindow, SixtyFramesWithTheFrameWait)
{
	ASSERT_EQ(0, ShellTest_Start());
	uint64_t start = System_GetTimeUs();
	for (int frame = 0; frame < 60; frame++)
	{
		ASSERT_EQ(0, PumpMessages()) << "frame " << frame;
		ASSERT_EQ(0, WaitMilliseconds(20));
	}
	uint64_t elapsedMs = (System_GetTimeUs() - start) / 1000;
	// Each wait lasts at least its 20 ms; how much longer depends on how busy
	// the machine is, so no upper bound is asserted.
	EXPECT_GE(elapsedMs, 1200u);
	EXPECT_EQ(0, TerminateLibrary());
	EXPECT_EQ(0, Mem_GetAllocCount());
}

TEST(ShellWindow, EndRestoresTheStartDirectory)
{
	wchar_t before[MAX_PATH];
	GetCurrentDirectoryW(MAX_PATH, before);
	ASSERT_EQ(0, ShellTest_Start());
	CreateDirectoryW(L"elsewhere", NULL);
	ASSERT_TRUE(SetCurrentDirectoryW(L"elsewhere"));
	EXPECT_EQ(0, TerminateLibrary());
	wchar_t after[MAX_PATH];
	GetCurrentDirectoryW(MAX_PATH, after);
	EXPECT_STREQ(before, after);
}

// A task bar the test puts up: a visible window of the task bar's class.
// `rect` empty: none beyond what the system has (Wine's desktop keeps a
// hidden tray window of no size, which is no task bar).
HWND ShowTaskBar(const RECT &rect)
{
	if (rect.right <= rect.left)
		return NULL;
	WNDCLASSEXW info = {};
	info.cbSize = sizeof(info);
	info.lpfnWndProc = DefWindowProcW;
	info.hInstance = GetModuleHandleW(NULL);
	info.lpszClassName = L"Shell_TrayWnd";
	RegisterClassExW(&info);
	return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"Shell_TrayWnd", L"", WS_POPUP | WS_VISIBLE,
	                       rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, NULL, NULL,
	                       GetModuleHandleW(NULL), NULL);
}

// The last "ウインドウ矩形" line among the log's lines.
std::string LastWindowRectLine(const std::vector<std::string> &lines)
{
	std::string last;
	for (const std::string &line : lines)
		if (line.find("ウインドウ矩形") != std::string::npos)
			last = line;
	return last;
}

// The window is made for a 640 x 480 screen and grows at the game's change
// to 1150 x 720. On the 1280 x 800 display it must then lie inside the work
// area: centred on it when no task bar stands in the way, and moved just
// inside it when a task bar sits where it allows no centring (the window
// then grows from where it was). The log names the rectangle the window
// really has after the change.
TEST(ShellWindow, ScreenModeChangeKeepsTheWindowInsideTheWorkArea)
{
	struct
	{
		const char *Name;
		RECT TaskBar;
		bool Centred;
	} cases[] = {
	    {"no task bar shown", {0, 0, 0, 0}, true},
	    {"a task bar in the middle of the display", {500, 300, 600, 340}, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Name);
		HWND bar = ShowTaskBar(c.TaskBar);
		if (c.TaskBar.right > c.TaskBar.left)
		{
			ASSERT_EQ(bar, FindWindowW(L"Shell_TrayWnd", NULL)) << "the test's task bar is the one found";
		}
		// Default scale rates: the window keeps its frame at the change.
		Window_SetScaleRate(1.0, 1.0);
		ASSERT_EQ(0, ShellTest_Start(640, 480));
		HWND window = Window_GetMainHandle();
		RECT before;
		GetWindowRect(window, &before);

		size_t mark = TestLog_Mark();
		ASSERT_EQ(0, SetScreenMode(1150, 720, 16, 60));
		System_PollMessages();
		RECT placed, client;
		GetWindowRect(window, &placed);
		GetClientRect(window, &client);
		EXPECT_EQ(1150, client.right);
		EXPECT_EQ(720, client.bottom);
		int width = placed.right - placed.left, height = placed.bottom - placed.top;
		RECT frame = {0, 0, 1150, 720};
		AdjustWindowRectEx(&frame, GetWindowLongW(window, GWL_STYLE), FALSE, GetWindowLongW(window, GWL_EXSTYLE));
		EXPECT_EQ(frame.right - frame.left, width);
		EXPECT_EQ(frame.bottom - frame.top, height);

		RECT area;
		ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
		ASSERT_LE(width, area.right - area.left);
		ASSERT_LE(height, area.bottom - area.top);
		EXPECT_GE(placed.left, area.left);
		EXPECT_GE(placed.top, area.top);
		EXPECT_LE(placed.right, area.right);
		EXPECT_LE(placed.bottom, area.bottom);
		if (c.Centred)
		{
			EXPECT_EQ(area.left + (area.right - area.left - width) / 2, placed.left);
			EXPECT_EQ(area.top + (area.bottom - area.top - height) / 2, placed.top);
		}
		else
		{
			// Grown from its corner, it ran off at the right and the bottom
			// and was moved back just inside.
			ASSERT_GT(before.left + width, area.right);
			ASSERT_GT(before.top + height, area.bottom);
			EXPECT_EQ(area.right, placed.right);
			EXPECT_EQ(area.bottom, placed.bottom);
		}

		char line[128];
		snprintf(line, sizeof(line), "\tウインドウ矩形 ( %ld, %ld )-( %ld, %ld )", placed.left, placed.top,
		         placed.right, placed.bottom);
		EXPECT_EQ(line, LastWindowRectLine(ShellTest_LogLines(mark)));

		EXPECT_EQ(0, TerminateLibrary());
		if (bar != NULL)
			DestroyWindow(bar);
	}
}

// At 144 DPI the client area grows by half: 1725 x 1080. A fresh process
// runs it, since an explicit scale rate (which earlier tests set) turns
// the DPI scaling off for the rest of a process.
void StartAt144Dpi(void)
{
	CreateDirectoryW(L"dpi", NULL);
	SetCurrentDirectoryW(L"dpi");
	DisplayInfo display = {};
	display.IsPrimary = 1;
	display.DpiX = display.DpiY = 144;
	display.Right = display.Width = display.DesktopWidth = 1920;
	display.Bottom = display.Height = display.DesktopHeight = 1200;
	display.ColorBits = 32;
	GraphicsSystem.Displays = &display;
	GraphicsSystem.DisplayCount = 1;
	if (ShellTest_Start() != 0)
		exit(2);
	double rateX, rateY;
	Window_GetScaleRate(&rateX, &rateY);
	if (rateX != 1.5 || rateY != 1.5)
		exit(3);
	HWND window = Window_GetMainHandle();
	RECT frame = {0, 0, 1725, 1080};
	AdjustWindowRectEx(&frame, GetWindowLongW(window, GWL_STYLE) & ~WS_VISIBLE, FALSE,
	                   GetWindowLongW(window, GWL_EXSTYLE));
	// Centred on the 1920 x 1200 monitor with the client area, not the
	// frame, at the centred point.
	int width = frame.right - frame.left;
	int height = frame.bottom - frame.top;
	int left = (1920 - width) / 2 + frame.left;
	int top = (1200 - height) / 2 + frame.top;
	char line[128];
	snprintf(line, sizeof(line), "\tウインドウ矩形 ( %d, %d )-( %d, %d )", left, top, left + width, top + height);
	if (!ShellTest_InOrder(ShellTest_LogLines(0), {line}))
		exit(4);
	TerminateLibrary();
	GraphicsSystem.Displays = NULL;
	GraphicsSystem.DisplayCount = 0;
	exit(0);
}

TEST(ShellWindow, DpiScalingAt144)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(StartAt144Dpi(), testing::ExitedWithCode(0), "");
}

} // namespace
