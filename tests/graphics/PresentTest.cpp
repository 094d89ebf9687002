// PresentTest.cpp
// Presentation and screen modes: a drawn frame reaches the window, read
// back through GDI and in a screenshot of the X display, at 1:1 and
// stretched; the presents of the front screen's timer; the screen lock and
// the pixel read; screen-mode changes with their fallbacks, and the
// display list.

#include "GraphTestUtil.h"

#include "ZqTestDib.h"
#include "ZqTestLog.h"
#include "ZqTestScreen.h"
#include "ZqTestWait.h"

#include <functional>

namespace
{

class Present : public GraphTest
{
protected:
	void TearDown() override
	{
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
		GraphTest::TearDown();
	}
};

// The window's client area as 0x00RRGGBB pixels, read through GDI.
std::vector<uint32_t> ReadClient(HWND window, int width, int height)
{
	void *bits = NULL;
	HDC windowDc = GetDC(window);
	HDC memory = CreateCompatibleDC(windowDc);
	HBITMAP bitmap = TestDib_Create32(memory, width, height, &bits);
	HGDIOBJ old = SelectObject(memory, bitmap);
	BitBlt(memory, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
	GdiFlush();
	std::vector<uint32_t> pixels((const uint32_t *)bits, (const uint32_t *)bits + (size_t)width * height);
	SelectObject(memory, old);
	DeleteObject(bitmap);
	DeleteDC(memory);
	ReleaseDC(window, windowDc);
	for (uint32_t &p : pixels)
		p &= 0xFFFFFF;
	return pixels;
}

// A 5-6-5 pixel and a 24-bit one agree in the bits the 5-6-5 one has.
bool Agree565(uint16_t screen, uint32_t rgb)
{
	return (rgb >> 19 & 0x1F) == (uint32_t)(screen >> 11) && (rgb >> 10 & 0x3F) == (uint32_t)(screen >> 5 & 0x3F) &&
	       (rgb >> 3 & 0x1F) == (uint32_t)(screen & 0x1F);
}

uint16_t ScreenPixel(int x, int y)
{
	const MEMIMG &screen = GraphicsSystem.SoftScreen;
	return ((const uint16_t *)(screen.Pixels + (intptr_t)y * screen.Base->Pitch))[x];
}

// The screen pixel a stretched window pixel shows, or -1 where the
// neighbouring screen pixels differ (the stretch may take either).
int ExpectedStretched(int x, int y, double scale)
{
	int sx = (int)((x + 0.5) / scale), sy = (int)((y + 0.5) / scale);
	int value = -1;
	for (int dy = -1; dy <= 1; dy++)
		for (int dx = -1; dx <= 1; dx++)
		{
			int px = sx + dx, py = sy + dy;
			if (px < 0 || py < 0 || px >= 1150 || py >= 720)
				return -1;
			int p = ScreenPixel(px, py);
			if (value != -1 && value != p)
				return -1;
			value = p;
		}
	return value;
}

// Compares what a window pixel source shows with the screen; counts the
// pixels compared.
::testing::AssertionResult ShowsTheScreen(std::function<int(int, int, uint32_t *)> shown, int width, int height,
                                          double scale, int *compared)
{
	int targetWidth = (int)(1150 * scale), targetHeight = (int)(720 * scale);
	int left = (width - targetWidth) / 2, top = (height - targetHeight) / 2;
	*compared = 0;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			int tx = x - left, ty = y - top;
			if (tx < 0 || ty < 0 || tx >= targetWidth || ty >= targetHeight)
				continue;
			int want = scale == 1.0 ? ScreenPixel(tx, ty) : ExpectedStretched(tx, ty, scale);
			uint32_t got;
			if (want < 0 || !shown(x, y, &got))
				continue;
			++*compared;
			if (!Agree565((uint16_t)want, got))
				return ::testing::AssertionFailure()
				       << "client pixel (" << x << ", " << y << ") is " << std::hex << got << ", the screen's " << want;
		}
	return ::testing::AssertionSuccess();
}

void DrawScene(int32_t graph)
{
	ClearDrawTarget(NULL);
	DrawGraphScaled(0, 0, 1150, 720, graph, 0);
	DrawFilledRectangle2D(100, 80, 400, 300, Color_EncodeScreenColor(255, 0, 0));
	DrawRectangle2D(500, 60, 700, 200, Color_EncodeScreenColor(255, 255, 255), 0);
	DrawTriangle2D(800, 100, 1100, 200, 850, 600, Color_EncodeScreenColor(0, 0, 255), 1);
	DrawCircle2D(300, 500, 120, Color_EncodeScreenColor(0, 255, 0), 1, 1);
	DrawCircle2D(600, 500, 80, Color_EncodeScreenColor(255, 255, 0), 0, 9);
}

TEST_F(Present, FrameReachesTheWindowAtOneToOneAndStretched)
{
	BaseImageRecord image = GraphTest_MakeImage(115, 72, GraphTest_Pattern, 0);
	int32_t graph = CreateGraphForBaseImage(&image, NULL, 1, 0);
	Image_Release(&image);
	ASSERT_GE(graph, 0);
	HWND window = Window_GetMainHandle();
	for (double scale : {1.0, 1.5})
	{
		SCOPED_TRACE(scale);
		ASSERT_EQ(0, Window_SetScaleRate(scale, scale));
		System_PollMessages();
		DrawScene(graph);
		ASSERT_EQ(0, FlipScreen());
		RECT client;
		GetClientRect(window, &client);
		int width = client.right, height = client.bottom;
		ASSERT_GE(width, (int)(1150 * scale));

		// Only the part of the window on the display can be read back.
		POINT origin = {0, 0};
		ClientToScreen(window, &origin);
		int displayWidth = GetSystemMetrics(SM_CXSCREEN), displayHeight = GetSystemMetrics(SM_CYSCREEN);
		auto visible = [&](int x, int y) {
			return origin.x + x >= 0 && origin.y + y >= 0 && origin.x + x < displayWidth &&
			       origin.y + y < displayHeight;
		};
		std::vector<uint32_t> read = ReadClient(window, width, height);
		int compared = 0;
		EXPECT_TRUE(ShowsTheScreen(
		    [&](int x, int y, uint32_t *got) {
			    *got = read[(size_t)y * width + x];
			    return visible(x, y);
		    },
		    width, height, scale, &compared));
		EXPECT_GT(compared, 400 * 300);

		// The X display shows what the window holds, once Wine has
		// handed it over; take shots until it does.
		bool shown = false;
		for (int attempt = 0; attempt < 20 && !shown; attempt++)
		{
			System_PollMessages();
			FlipScreen();
			BaseImageRecord shot;
			ASSERT_TRUE(TestScreen_Take(&shot)) << "import could not take a screenshot";
			shown = ShowsTheScreen(
			    [&](int x, int y, uint32_t *got) {
				    int sx = origin.x + x, sy = origin.y + y;
				    if (sx < 0 || sy < 0 || sx >= shot.Width || sy >= shot.Height)
					    return 0;
				    *got = Image_ReadPixelArgb(&shot, sx, sy) & 0xFFFFFF;
				    return 1;
			    },
			    width, height, scale, &compared);
			Image_Release(&shot);
		}
		EXPECT_TRUE(shown);
		EXPECT_GT(compared, 400 * 300);
	}
	Window_SetScaleRate(1.0, 1.0);
	System_PollMessages();
	Handle_Delete(graph, 0, 0);
}

TEST_F(Present, FrontScreenTimerPresentsWhileTheWindowIsActive)
{
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_TARGET));
	uint64_t before = GraphicsSystem.LastPresentTime;
	EXPECT_TRUE(TestWaitFor([&] {
		System_PollMessages();
		return GraphicsSystem.LastPresentTime != before;
	})) << "the 32 ms timer presents";

	// A tick while the window is inactive presents nothing but keeps the
	// timer.
	HWND window = Window_GetMainHandle();
	SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
	if (!Window_IsActive())
	{
		before = GraphicsSystem.LastPresentTime;
		Screen_FrontBufferTimerProc(window, WM_TIMER, ZQ_FRONTBUFFER_TIMER_ID, 0);
		EXPECT_EQ(before, GraphicsSystem.LastPresentTime);
		EXPECT_TRUE(SystemApiTable.KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID));
		SystemApiTable.SetTimer(window, ZQ_FRONTBUFFER_TIMER_ID, 32, Screen_FrontBufferTimerProc);
	}
	SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);

	// Once another screen is drawn to, the next tick drops the timer.
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	Screen_FrontBufferTimerProc(window, WM_TIMER, ZQ_FRONTBUFFER_TIMER_ID, 0);
	EXPECT_FALSE(SystemApiTable.KillTimer(window, ZQ_FRONTBUFFER_TIMER_ID));
}

// A program that flips the front screen itself gets one present per flip:
// a tick within the timer's period after a flip presents nothing, a tick
// after a whole period without one presents.
TEST_F(Present, FrontScreenTimerLeavesTheFramesOfAFlippingProgramAlone)
{
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_TARGET));
	HWND window = Window_GetMainHandle();
	ASSERT_TRUE(Window_IsActive());
	for (int sinceFlipMs : {0, 16, 48, 100})
	{
		ASSERT_EQ(0, FlipScreen());
		GraphicsSystem.LastPresentTime -= System_MsToPerfCount(sinceFlipMs);
		uint64_t before = GraphicsSystem.LastPresentTime;
		Screen_FrontBufferTimerProc(window, WM_TIMER, ZQ_FRONTBUFFER_TIMER_ID, 0);
		EXPECT_EQ(sinceFlipMs >= 32, GraphicsSystem.LastPresentTime != before) << sinceFlipMs << " ms after a flip";
	}
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	Screen_FrontBufferTimerProc(window, WM_TIMER, ZQ_FRONTBUFFER_TIMER_ID, 0);
}

TEST_F(Present, SoftwarePresentHeaderReadsWholeRows)
{
	SoftwarePresentHeader header;
	ASSERT_EQ(0, Screen_BuildSoftwarePresentHeader(&header));
	EXPECT_EQ(1152, header.Header.biWidth);
	EXPECT_EQ(-720, header.Header.biHeight);
	EXPECT_EQ(16, header.Header.biBitCount);
	EXPECT_EQ((DWORD)BI_BITFIELDS, header.Header.biCompression);
	EXPECT_EQ(0xF800u, header.Masks[0]);
	EXPECT_EQ(0x07E0u, header.Masks[1]);
	EXPECT_EQ(0x001Fu, header.Masks[2]);
}

TEST_F(Present, LockAndPixelReadSeeTheScreensOwnPixels)
{
	ClearDrawTarget(NULL);
	DrawFilledRectangle2D(10, 20, 11, 21, 0x1234);
	EXPECT_EQ(0x1234, ReadDrawTargetPixel(10, 20));
	EXPECT_EQ(-1, ReadDrawTargetPixel(-1, 0));
	EXPECT_EQ(-1, ReadDrawTargetPixel(1150, 0));
	EXPECT_EQ(-1, ReadDrawTargetPixel(0, 720));

	BaseImageRecord image;
	const RECT past = {0, 0, 1151, 720}, empty = {5, 5, 5, 9}, whole = {0, 0, 1150, 720}, part = {10, 20, 30, 40};
	EXPECT_EQ(-1, Screen_LockDrawTarget(&past, &image, -1, 0, 0, 0, 0));
	EXPECT_EQ(-1, Screen_LockDrawTarget(&empty, &image, -1, 0, 0, 0, 0));
	EXPECT_EQ(0, GraphicsSystem.ScreenLocked);
	ASSERT_EQ(0, Screen_LockDrawTarget(&whole, &image, -1, 0, 0, 0, 0));
	EXPECT_EQ((void *)GraphicsSystem.SoftScreen.Pixels, image.Pixels);
	EXPECT_EQ(1, GraphicsSystem.ScreenLocked);
	ASSERT_EQ(0, Screen_LockDrawTarget(&part, &image, -1, 0, 0, 0, 0));
	EXPECT_EQ(0x1234, *(const uint16_t *)image.Pixels);
	EXPECT_EQ(20, image.Width);
	EXPECT_EQ(2304, image.Pitch);
	EXPECT_EQ(0, Screen_UnlockDrawTarget());
	EXPECT_EQ(0, GraphicsSystem.ScreenLocked);
}

// While a graph larger than the screen is the draw screen, a lock of the
// back screen (-2) is bounded by the software screen, the image it locks.
TEST_F(Present, LockOfTheBackScreenStaysInsideIt)
{
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 16, 0, 0);
	int32_t large = CreateBlankGraph_WithParams(&setup, 1400, 900, 0, 0, 0, 0, 0);
	ASSERT_GE(large, 0);
	ASSERT_EQ(0, SetDrawTarget(large));
	BaseImageRecord image;
	const RECT beyond = {1100, 700, 1400, 900}, edge = {1100, 700, 1150, 720};
	EXPECT_EQ(-1, Screen_LockDrawTarget(&beyond, &image, ZQ_DRAWSCREEN_BACK, -1, -1, 0, 0));
	EXPECT_EQ(0, GraphicsSystem.ScreenLocked);
	ASSERT_EQ(0, Screen_LockDrawTarget(&edge, &image, ZQ_DRAWSCREEN_BACK, -1, -1, 0, 0));
	EXPECT_EQ((void *)(GraphicsSystem.SoftScreen.Pixels + 700 * 2304 + 1100 * 2), image.Pixels);
	EXPECT_EQ(0, Screen_UnlockDrawTarget());
	// The draw screen itself locks in full.
	ASSERT_EQ(0, Screen_LockDrawTarget(&beyond, &image, -1, 0, 0, 0, 0));
	const MEMIMG &pixels = Graph_RecordFromHandle(large, 0)->Draw.Image;
	EXPECT_EQ((void *)(pixels.Pixels + 700 * pixels.Base->Pitch + 1100 * 2), image.Pixels);
	EXPECT_EQ(0, Screen_UnlockDrawTarget());
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	Handle_Delete(large, 0, 0);
}

// A mode change restarts graphics: no graph survives and the draw screen is
// -4. A mode that cannot start falls back; the change ends in every case.
TEST_F(Present, ScreenModeChangesRestartGraphicsAndFallBack)
{
	EXPECT_EQ(-1, SetScreenMode(0, 480, 16, 0));
	EXPECT_EQ(-1, SetScreenMode(640, 480, 24, 0));

	BaseImageRecord image = GraphTest_MakeImage(4, 4, GraphTest_Pattern, 0);
	int32_t graph = CreateGraphForBaseImage(&image, NULL, 1, 0);
	Image_Release(&image);
	ASSERT_GE(graph, 0);
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, SetScreenMode(800, 600, 0, 60));
	EXPECT_EQ(nullptr, Graph_RecordFromHandle(graph, 0));
	EXPECT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	EXPECT_EQ(800, GraphicsSystem.SoftScreen.Width);
	EXPECT_EQ(0, GraphicsSystem.ModeChangeRunning);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("画面モード変更処理を開始します")) << log;
	EXPECT_NE(std::string::npos, log.find("画面モード変更処理は正常に終了しました")) << log;

	// The same mode again changes nothing and logs nothing.
	mark = TestLog_Mark();
	ASSERT_EQ(0, SetScreenMode(800, 600, 16, 60));
	EXPECT_EQ("", TestLog_Since(mark));

	// A screen too large for memory: back to the mode before.
	EXPECT_EQ(-1, SetScreenMode(40000, 40000, 16, 60));
	EXPECT_EQ(800, GraphicsSystem.ScreenWidth);
	EXPECT_EQ(1, GraphicsSystem.Started);
	EXPECT_EQ(0, GraphicsSystem.ModeChangeRunning);

	// When the mode before cannot start either: 640 x 480 at 16 bits.
	GraphicsSystem.ScreenWidth = GraphicsSystem.ScreenHeight = 45000;
	EXPECT_EQ(-2, SetScreenMode(40000, 40000, 16, 60));
	EXPECT_EQ(640, GraphicsSystem.ScreenWidth);
	EXPECT_EQ(480, GraphicsSystem.ScreenHeight);
	EXPECT_EQ(0, GraphicsSystem.ModeChangeRunning);
	EXPECT_NE(nullptr, GraphicsSystem.DrawImage);

	ASSERT_EQ(0, SetScreenMode(1150, 720, 16, 60));
	EXPECT_EQ(0, GraphicsSystem.ModeChangeRunning);
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
}

TEST_F(Present, FullScreenFitAndDisplayList)
{
	struct
	{
		int ScreenWidth, ScreenHeight, DisplayWidth, DisplayHeight;
		RECT Fit;
	} cases[] = {
	    {1150, 720, 1920, 1080, {97, 0, 1822, 1080}},
	    {1150, 720, 1280, 1024, {0, 111, 1280, 912}},
	    {640, 480, 1920, 1200, {160, 0, 1760, 1200}},
	};
	ASSERT_EQ(0, CollectDisplayInfo());
	ASSERT_GE(GraphicsSystem.DisplayCount, 1);
	DisplayInfo &primary = GraphicsSystem.Displays[GraphicsSystem.PrimaryDisplay];
	EXPECT_EQ(1, primary.IsPrimary);
	int width = primary.Width, height = primary.Height;
	for (const auto &c : cases)
	{
		primary.Width = c.DisplayWidth;
		primary.Height = c.DisplayHeight;
		GraphicsSystem.ScreenWidth = c.ScreenWidth;
		GraphicsSystem.ScreenHeight = c.ScreenHeight;
		ASSERT_EQ(0, Screen_ComputeFullScreenFitRect());
		EXPECT_TRUE(EqualRect(&c.Fit, &GraphicsSystem.FitRect)) << c.DisplayWidth << "x" << c.DisplayHeight;
	}
	primary.Width = width;
	primary.Height = height;
	GraphicsSystem.ScreenWidth = 1150;
	GraphicsSystem.ScreenHeight = 720;
	EXPECT_EQ(1280, width) << "the harness display";
	EXPECT_EQ(800, height);

	// Every mode once, none below 16 bits, and -1 past the last monitor.
	int count = Screen_GetDisplayModeCount(GraphicsSystem.PrimaryDisplay);
	ASSERT_GE(count, 1);
	for (int i = 0; i < count; i++)
	{
		DisplayModeInfo a;
		Screen_GetDisplayModeEntry(&a, i, GraphicsSystem.PrimaryDisplay);
		EXPECT_GE(a.ColorBits, 16);
		for (int j = 0; j < i; j++)
		{
			DisplayModeInfo b;
			Screen_GetDisplayModeEntry(&b, j, GraphicsSystem.PrimaryDisplay);
			EXPECT_FALSE(a.Width == b.Width && a.Height == b.Height && a.ColorBits == b.ColorBits &&
			             a.RefreshRate == b.RefreshRate);
		}
	}
	DisplayModeInfo none;
	Screen_GetDisplayModeEntry(&none, 0, GraphicsSystem.DisplayCount);
	EXPECT_EQ(-1, none.Width);
	EXPECT_EQ(-1, none.RefreshRate);
	EXPECT_EQ(-1, Screen_GetDisplayModeCount(GraphicsSystem.DisplayCount));
}

} // namespace
