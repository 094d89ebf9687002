// The back end's start-up, present and end on Wine's Direct3D 11: the
// screen cleared to a colour reaches the window at 1:1 and stretched, a
// resized window and a full-screen switch are followed at the next
// present (and the display is read with the window above a window another
// program made later), and twenty starts and ends leave no object and no
// block.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"
#include "ZqTestWindow.h"
#include "ZqWindow.h"

#include <cstdio>
#include <vector>

namespace
{

// The window's client area as the display shows it (0x00RRGGBB).
uint32_t WindowPixel(int x, int y)
{
	HWND window = D3D11WindowTargets.Entries[0].Window;
	POINT p = {x, y};
	ClientToScreen(window, &p);
	HDC screen = GetDC(NULL);
	COLORREF c = GetPixel(screen, p.x, p.y);
	ReleaseDC(NULL, screen);
	return (uint32_t)GetRValue(c) << 16 | (uint32_t)GetGValue(c) << 8 | GetBValue(c);
}

// Clears what the game draws into (the sub back buffer once a present
// made it) and presents.
int ClearAndPresent(float r, float g, float b)
{
	const FLOAT color[4] = {r, g, b, 1.0f};
	D3D11_Ctx_ClearRenderTargetView(D3D11State.TargetViews[0], color);
	return D3D11_Hardware_PresentFrame();
}

// What the display shows at the window's place when the frames do not
// reach it, so that a failed look names its cause: the window's
// rectangles, its back buffers, the last present's answer and, at each
// point, the window the display shows there (another program's included).
void DescribeDisplay(const std::vector<POINT> &points, int lastPresent)
{
	HWND window = D3D11WindowTargets.Entries[0].Window;
	RECT outer = {}, client = {};
	GetWindowRect(window, &outer);
	GetClientRect(window, &client);
	const D3D11_TEXTURE2D_DESC &back = D3D11WindowTargets.Entries[0].BackBufferDesc;
	printf("the display: window (%ld, %ld)-(%ld, %ld), client %ld x %ld, visible %d, minimized %d, foreground %d; back "
	       "buffer %u x %u, sub back buffer %d x %d; last present %d\n",
	       outer.left, outer.top, outer.right, outer.bottom, client.right, client.bottom, IsWindowVisible(window) ? 1 : 0,
	       IsIconic(window) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0, back.Width, back.Height,
	       D3D11SubBackBuffer.Width, D3D11SubBackBuffer.Height, lastPresent);
	for (POINT p : points)
	{
		POINT at = p;
		ClientToScreen(window, &at);
		HWND shown = WindowFromPoint(at);
		char name[64] = "", title[64] = "";
		GetClassNameA(shown, name, sizeof(name));
		GetWindowTextA(shown, title, sizeof(title));
		DWORD process = 0;
		GetWindowThreadProcessId(shown, &process);
		printf("  (%ld, %ld), on the display (%ld, %ld): 0x%06X, %s window \"%s\" \"%s\" of process %lu\n", p.x, p.y,
		       at.x, at.y, WindowPixel(p.x, p.y), shown == window ? "this" : "another", name, title,
		       (unsigned long)process);
	}
	fflush(stdout);
}

// The window's pixels at `points` once the display shows `colour` at all
// of them, else as the last look found them (and described). Wine hands a
// presented frame to the X display a while after Present returns (longer
// on a busy machine), so the screen is cleared and presented again, with
// the window's messages handled, until the display shows it. Other test
// programs share the display: the window is raised above theirs, windows
// made after it included, before each look.
std::vector<uint32_t> ShownAfterPresents(float r, float g, float b, uint32_t colour,
                                         const std::vector<POINT> &points)
{
	std::vector<uint32_t> seen;
	int lastPresent = 0;
	bool shown = TestPollFor(30, [&] {
		TestWindow_RaiseOnDisplay(D3D11WindowTargets.Entries[0].Window);
		System_PollMessages();
		seen.clear();
		for (POINT p : points)
			seen.push_back(WindowPixel(p.x, p.y));
		if (seen == std::vector<uint32_t>(points.size(), colour))
			return true;
		lastPresent = ClearAndPresent(r, g, b);
		return false;
	});
	if (!shown)
		DescribeDisplay(points, lastPresent);
	return seen;
}

class D3D11StartTest : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, D3D11StartOnDevice());
		ASSERT_EQ(0, D3D11_Hardware_PresentFrame()) << "the first present makes the sub back buffer";
		ASSERT_NE(nullptr, D3D11SubBackBuffer.Texture);
	}

	void TearDown() override
	{
		D3D11_Hardware_Terminate();
		EXPECT_TRUE(D3D11AllCountsZero());
	}
};

} // namespace

TEST_F(D3D11StartTest, StartsWithItsShadersAndLayouts)
{
	EXPECT_EQ(1, GraphicsSystem.HardwareRendering);
	EXPECT_STREQ("DirectX 11", (D3D11_Hardware_FinishInitialize(), GraphicsSystem.ApiName));
	EXPECT_NE(nullptr, D3D11Shaders.BlitPS);
	EXPECT_NE(nullptr, D3D11Shaders.TexturedPS[ZQ_D3D11_TEXTURED_PS_COUNT - 1]);
	for (const D3D11VertexLayout &layout : D3D11VertexLayouts)
		EXPECT_NE(nullptr, layout.InputLayout);
	EXPECT_NE(nullptr, D3D11Batch.Mapped);
	EXPECT_EQ(1, D3D11WindowTargets.Count);
	EXPECT_EQ(0, D3D11_WindowTarget_Add(D3D11WindowTargets.Entries[0].Window, 1)) << "the same window again";
}

TEST_F(D3D11StartTest, TheClearedScreenReachesTheWindowAtOneToOneAndStretched)
{
	ASSERT_EQ(0, ClearAndPresent(0.25f, 0.5f, 0.75f));
	EXPECT_EQ(std::vector<uint32_t>(3, 0x4080BFu),
	          ShownAfterPresents(0.25f, 0.5f, 0.75f, 0x4080BFu, {{2, 2}, {160, 120}, {317, 237}}));

	// At twice the size the window's back buffer follows and the screen is
	// stretched over all of it.
	Window_SetScaleRate(2.0, 2.0);
	ASSERT_EQ(0, ClearAndPresent(1.0f, 0.0f, 0.0f));
	EXPECT_EQ(640u, D3D11WindowTargets.Entries[0].BackBufferDesc.Width);
	EXPECT_EQ(ZQ_D3D11_SCREEN_FORMAT, D3D11WindowTargets.Entries[0].BackBufferDesc.Format);
	EXPECT_EQ(std::vector<uint32_t>(3, 0xFF0000u),
	          ShownAfterPresents(1.0f, 0.0f, 0.0f, 0xFF0000u, {{2, 2}, {500, 400}, {637, 477}}));
	Window_SetScaleRate(1.0, 1.0);
}

TEST_F(D3D11StartTest, AResizedWindowIsFollowedAtTheNextPresent)
{
	// The window shell sizes the window to 1.25 times the screen.
	Window_SetScaleRate(1.25, 1.25);
	ASSERT_EQ(0, ClearAndPresent(0.0f, 1.0f, 0.0f));
	const D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	EXPECT_EQ(400u, main.BackBufferDesc.Width);
	EXPECT_EQ(300u, main.BackBufferDesc.Height);
	EXPECT_EQ(2, main.SwapChainDesc.BufferCount);
	// Another program on the display makes a window over the whole display
	// after this one was raised above the rest: the looks must still see
	// this window.
	SetWindowPos(main.Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
	HWND newer = CreateWindowExW(WS_EX_NOACTIVATE, L"STATIC", L"newer", WS_POPUP | WS_VISIBLE, 0, 0,
	                             GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
	                             GetModuleHandleW(NULL), NULL);
	ASSERT_NE(nullptr, newer);
	EXPECT_EQ(std::vector<uint32_t>(2, 0x00FF00u),
	          ShownAfterPresents(0.0f, 1.0f, 0.0f, 0x00FF00u, {{10, 10}, {397, 297}}));
	DestroyWindow(newer);
	Window_SetScaleRate(1.0, 1.0);
}

TEST_F(D3D11StartTest, OnlyAFailedPresentIsAFailure)
{
	// A covered or minimised window answers with a success code other than
	// S_OK: the frame is not shown, but nothing failed. The swap chain is a
	// fake that answers as told, in the real one's place.
	FakeD3D11Device device;
	FakeDxgiFactory factory;
	DXGI_SWAP_CHAIN_DESC1 desc = {};
	desc.Width = desc.Height = 8;
	desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	desc.SampleDesc.Count = 1;
	desc.BufferCount = 2;
	FakeDxgiSwapChain *fake = new FakeDxgiSwapChain(&factory, &device, desc, TRUE);
	D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	IDXGISwapChain *real = main.SwapChain;
	main.SwapChain = fake;
	struct Case
	{
		HRESULT Result;
		int Expected;
	};
	const Case cases[] = {
		{S_OK, 0}, {DXGI_STATUS_OCCLUDED, 0}, {DXGI_STATUS_MODE_CHANGED, 0}, {DXGI_ERROR_DEVICE_REMOVED, -1},
		{E_FAIL, -1},
	};
	// A second apart: after a failed present the next one waits that long.
	FakePaceClock clock;
	for (const Case &c : cases)
	{
		clock.Advance(1000000);
		fake->PresentResult = c.Result;
		size_t presents = factory.Calls.size();
		EXPECT_EQ(c.Expected, D3D11_Hardware_PresentFrame()) << std::hex << c.Result;
		EXPECT_EQ(presents + 1, factory.Calls.size()) << std::hex << c.Result;
	}
	main.SwapChain = real;
	fake->Release();
	EXPECT_EQ(0, factory.LiveSwapChains);
}

TEST_F(D3D11StartTest, AFullScreenSwitchIsFollowedAtTheNextPresent)
{
	ASSERT_EQ(0, D3D11_SwitchFullscreen(1));
	EXPECT_EQ(1, D3D11WindowTargets.Fullscreen);
	EXPECT_EQ(0, ClearAndPresent(0.0f, 0.0f, 1.0f));
	ASSERT_EQ(0, D3D11_SwitchFullscreen(0));
	EXPECT_EQ(0, D3D11WindowTargets.Fullscreen);
	EXPECT_EQ(0, ClearAndPresent(0.0f, 0.0f, 1.0f));
	EXPECT_EQ(std::vector<uint32_t>(1, 0x0000FFu), ShownAfterPresents(0.0f, 0.0f, 1.0f, 0x0000FFu, {{100, 100}}));
}

TEST_F(D3D11StartTest, AddingAWindowSweepsDeadWindowsButNotTheMainOne)
{
	D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	HWND mainWindow = main.Window;
	auto makeWindow = [] {
		return CreateWindowExW(0, L"STATIC", L"extra", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, NULL, NULL,
		                       GetModuleHandleW(NULL), NULL);
	};
	HWND dead = makeWindow(), extra = makeWindow();
	ASSERT_EQ(1, D3D11_WindowTarget_Add(dead, 0));
	EXPECT_EQ(64u, D3D11WindowTargets.Entries[1].BackBufferDesc.Width);
	DestroyWindow(dead);
	// The main entry's window gone too: it is kept for the present to skip.
	main.Window = dead;
	EXPECT_EQ(0, D3D11_Hardware_PresentFrame());
	// The free entry seen before the sweep is taken; the dead window's
	// entry is free again for the next window.
	EXPECT_EQ(2, D3D11_WindowTarget_Add(extra, 0));
	EXPECT_EQ(0, D3D11WindowTargets.Entries[1].InUse);
	EXPECT_EQ(1, main.InUse);
	EXPECT_EQ(2, D3D11WindowTargets.Count);
	HWND another = makeWindow();
	EXPECT_EQ(1, D3D11_WindowTarget_Add(another, 0));
	main.Window = mainWindow;
	EXPECT_EQ(0, D3D11_WindowTarget_Remove(another, -1));
	EXPECT_EQ(0, D3D11_WindowTarget_Remove(extra, -1));
	EXPECT_EQ(-1, D3D11_WindowTarget_Remove(NULL, 256));
	EXPECT_EQ(-1, D3D11_WindowTarget_Remove(NULL, 1));
	DestroyWindow(extra);
	DestroyWindow(another);
}

TEST(D3D11Start, TwentyStartsAndEndsLeaveNothing)
{
	int blocks = Mem_GetAllocCount();
	for (int i = 0; i < 20; i++)
	{
		ASSERT_EQ(0, D3D11StartOnDevice()) << i;
		ASSERT_EQ(0, D3D11_Hardware_PresentFrame()) << i;
		D3D11_Hardware_Terminate();
		ASSERT_TRUE(D3D11AllCountsZero()) << i;
		ASSERT_EQ(0, GraphicsSystem.HardwareRendering);
	}
	EXPECT_EQ(blocks, Mem_GetAllocCount());
}

TEST(D3D11Start, WithoutTheSeamTheBackEndDoesNotStart)
{
	EXPECT_EQ(-1, D3D11_Hardware_Initialize());
	EXPECT_FALSE(D3D11_Dev_IsCreated());
}
