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
