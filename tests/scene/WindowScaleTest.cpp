// A program that asks for the screen to be scaled with the window
// (Window_SetResizable(1, 1)) gets its whole screen scaled to the client
// area however the window's size changes: by a size message from outside
// the library (a program's SetWindowPos), by the display server (xdotool
// resizing the X window, as a window manager or a tiling layout does, up
// to the whole display with the frame beyond its edges) and by a border
// drag (the sizing constraint, then the move). On the software renderer,
// on Direct3D 11 and on Direct3D 9 the X display must show, over the whole
// client area, the software renderer's frame scaled to it. A screen-mode
// change gives the window its new size before the back end starts again.

#include "SceneUtil.h"

#include "ZqTestLog.h"
#include "ZqTestScreen.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

namespace
{

// Blocks of 80 x 80 in colours that differ from every neighbour's.
void DrawBlocks(void)
{
	ClearDrawTarget(NULL);
	for (int row = 0; row < SceneHeight / 80; row++)
		for (int column = 0; column < SceneWidth / 80; column++)
		{
			int red = 30 + 28 * column, green = 40 + 40 * row, blue = (row + column) % 2 ? 230 : 50;
			DrawFilledRectangle2D(column * 80, row * 80, column * 80 + 80, row * 80 + 80,
			                      Color_EncodeScreenColor(red, green, blue));
		}
}

// One way the client size changes, with the client size it asks for; a
// drag gets the size its constraint makes of it, the screen's aspect kept.
struct Route
{
	const char *Name;
	int Width, Height;
	bool (*Resize)(HWND window, int width, int height);
	bool KeepsAspect;
};

// The window rectangle of a client area of the given size at the top-left
// corner of the display.
RECT FrameAtOrigin(HWND window, int width, int height)
{
	RECT frame = {0, 0, width, height};
	AdjustWindowRectEx(&frame, GetWindowLongW(window, GWL_STYLE), FALSE, GetWindowLongW(window, GWL_EXSTYLE));
	return frame;
}

bool ResizeBySizeMessage(HWND window, int width, int height)
{
	RECT frame = FrameAtOrigin(window, width, height);
	return SetWindowPos(window, NULL, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
	                    SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

bool ResizeByDisplayServer(HWND window, int width, int height)
{
	HANDLE x11 = GetPropA(window, "__wine_x11_whole_window");
	if (x11 == NULL)
		return false;
	char command[160];
	snprintf(command, sizeof(command), "xdotool windowmove %lu 0 0 windowsize %lu %d %d",
	         (unsigned long)(uintptr_t)x11, (unsigned long)(uintptr_t)x11, width, height);
	return TestScreen_RunHost(command);
}

// What the system's sizing loop does for a drag of the bottom-right corner.
bool ResizeByDrag(HWND window, int width, int height)
{
	SendMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
	RECT proposed = FrameAtOrigin(window, width, height);
	SendMessageW(window, WM_SIZING, WMSZ_BOTTOMRIGHT, (LPARAM)&proposed);
	BOOL moved = SetWindowPos(window, NULL, proposed.left, proposed.top, proposed.right - proposed.left,
	                          proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
	SendMessageW(window, WM_EXITSIZEMOVE, 0, 0);
	return moved != 0;
}

const Route Routes[] = {
    {"a size message from outside", 800, 500, ResizeBySizeMessage, false},
    {"the display server", 1000, 560, ResizeByDisplayServer, false},
    {"the display server, the whole display", 1280, 800, ResizeByDisplayServer, false},
    {"a border drag", 900, 600, ResizeByDrag, true},
};

// Compares the client area on the display with the frame scaled to it.
// Pixels whose source lies within a pixel of a block edge are left out
// (the renderers filter there as they like); the rest must match.
testing::AssertionResult ShowsScaledFrame(const BaseImageRecord &shot, POINT origin, int width, int height,
                                          const SceneShot &frame)
{
	int compared = 0;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			int sx = (int)((x + 0.5) * SceneWidth / width), sy = (int)((y + 0.5) * SceneHeight / height);
			uint32_t want = frame.At(sx, sy);
			bool even = true;
			for (int dy = -1; dy <= 1 && even; dy++)
				for (int dx = -1; dx <= 1 && even; dx++)
				{
					int px = sx + dx, py = sy + dy;
					even = px >= 0 && py >= 0 && px < SceneWidth && py < SceneHeight && frame.At(px, py) == want;
				}
			if (!even)
				continue;
			int shotX = origin.x + x, shotY = origin.y + y;
			if (shotX < 0 || shotY < 0 || shotX >= shot.Width || shotY >= shot.Height)
				return testing::AssertionFailure() << "client pixel (" << x << ", " << y << ") is off the display";
			uint32_t got = Image_ReadPixelArgb(&shot, shotX, shotY) & 0xFFFFFF;
			if (Scene_ChannelDifference(got, want & 0xFFFFFF) > 8)
				return testing::AssertionFailure() << "client pixel (" << x << ", " << y << ") shows " << std::hex
				                                   << got << ", the scaled frame " << (want & 0xFFFFFF);
			compared++;
		}
	if (compared < width * height * 8 / 10)
		return testing::AssertionFailure() << "only " << compared << " pixels compared";
	return testing::AssertionSuccess();
}

// The software renderer's frame: the reference every renderer's window is
// compared with.
const SceneShot &SoftwareFrame(void)
{
	static SceneShot frame;
	if (frame.Pixels.empty())
	{
		Window_SetResizable(1, 1);
		if (Scene_Start(SCENE_SOFTWARE, "ZqWindowScaleSoftware").empty())
		{
			DrawBlocks();
			Scene_ReadScreen(&frame);
		}
		TerminateLibrary();
	}
	return frame;
}

void ExpectScalesOnEveryRoute(SceneRenderer renderer, const char *caption)
{
	const SceneShot &frame = SoftwareFrame();
	ASSERT_FALSE(frame.Pixels.empty()) << "no software frame to compare with";
	Window_SetResizable(1, 1);
	ASSERT_EQ("", Scene_Start(renderer, caption));
	HWND window = Window_GetMainHandle();
	for (const Route &route : Routes)
	{
		SCOPED_TRACE(route.Name);
		ASSERT_TRUE(route.Resize(window, route.Width, route.Height));
		int width = route.Width, height = route.Height;
		if (route.KeepsAspect)
			height = width * SceneHeight / SceneWidth;
		RECT client = {0, 0, 0, 0};
		EXPECT_TRUE(TestWaitFor([&] {
			System_PollMessages();
			GetClientRect(window, &client);
			return client.right == width && client.bottom == height;
		})) << "the client area is " << client.right << " x " << client.bottom;

		// The display shows the frame once the renderer's present has
		// reached it; shoot until it does.
		POINT origin = {0, 0};
		ClientToScreen(window, &origin);
		testing::AssertionResult shown = testing::AssertionFailure() << "no screenshot";
		std::string broken;
		TestWaitFor(
		    [&] {
			    System_PollMessages();
			    DrawBlocks();
			    BaseImageRecord shot;
			    if (FlipScreen() != 0)
				    broken = "the flip failed";
			    else if (!TestScreen_Take(&shot))
				    broken = "import could not take a screenshot";
			    if (!broken.empty())
				    return true;
			    shown = ShowsScaledFrame(shot, origin, width, height, frame);
			    Image_Release(&shot);
			    return (bool)shown;
		    },
		    60);
		ASSERT_EQ("", broken);
		EXPECT_TRUE(shown);
	}
	EXPECT_EQ(0, TerminateLibrary());
	// The next start makes its window at the screen's size again.
	Window_SetScaleRate(1.0, 1.0);
	Window_SetResizable(0, 1);
}

TEST(WindowScale, SoftwareRendererScalesToTheClientAreaOnEveryRoute)
{
	ExpectScalesOnEveryRoute(SCENE_SOFTWARE, "ZqWindowScaleSoftware");
}

TEST(WindowScale, Direct3D11ScalesToTheClientAreaOnEveryRoute)
{
	ExpectScalesOnEveryRoute(SCENE_D3D11, "ZqWindowScaleD3D11");
}

TEST(WindowScale, Direct3D9ScalesToTheClientAreaOnEveryRoute)
{
	ExpectScalesOnEveryRoute(SCENE_D3D9, "ZqWindowScaleD3D9");
}

// A screen-mode change sizes the window before the back end starts again:
// Direct3D 11 sets its swap chain up for the window as it is shown, and its
// log names that window's client rectangle.
TEST(WindowScale, Direct3D11StartsAfterTheWindowTookTheNewMode)
{
	ASSERT_EQ("", Scene_Start(SCENE_D3D11, "ZqWindowScaleMode"));
	size_t mark = TestLog_Mark();
	// The restart chooses the back end again, through the same seam.
	D3D11StartEnabled = 1;
	int changed = SetScreenMode(800, 600, 32, 60);
	D3D11StartEnabled = 0;
	ASSERT_EQ(0, changed);
	ASSERT_EQ(ZQ_GRAPHICSAPI_D3D11, GraphicsApiKind);
	HWND window = Window_GetMainHandle();
	RECT client;
	GetClientRect(window, &client);
	EXPECT_EQ(800, client.right);
	EXPECT_EQ(600, client.bottom);
	MapWindowPoints(window, NULL, (POINT *)&client, 2);
	char line[128];
	snprintf(line, sizeof(line), "[ウインドウモード 800x600 ( %ld, %ld )-( %ld, %ld )]", client.left, client.top,
	         client.right, client.bottom);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find(line)) << line << " not in\n" << log;
	EXPECT_EQ(0, TerminateLibrary());
}

} // namespace
