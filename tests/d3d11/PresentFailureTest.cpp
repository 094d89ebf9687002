// The frame's way to the window on the fakes when a step of it fails: the
// present, the resize of the window's buffers, taking the old buffers back
// and making the swap chain, each failing once, for a while and for good,
// with the window grown, back at its old size or minimised, windowed or in
// full screen, on a display that paces the presents or one paced by the
// clock; then the steps work again and the frames show. The switch to full
// screen an activation makes is among the steps: refused while another
// window is in front, it is asked for again at the next activation.

#include "D3D11TestUtil.h"
#include "RecordingBackEnd.h"

#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqGraphicsWin.h"
#include "ZqWindow.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

const uint64_t Frame = 16667;    // a 60 Hz frame on the test's clock
const uint64_t Second = 1000000;

// The main window's client size as the present reads it.
HWND MainWindow;
LONG ClientWidth, ClientHeight;
decltype(SystemApiTable.GetClientRect) RealGetClientRect;

BOOL WINAPI TestClientRect(HWND window, RECT *rect)
{
	if (window != MainWindow)
		return RealGetClientRect(window, rect);
	*rect = RECT{0, 0, ClientWidth, ClientHeight};
	return TRUE;
}

// The frames of a run that broke a rule: how many, and the first.
struct Frames
{
	int Count = 0;
	int First = -1;

	void Note(int frame)
	{
		if (Count++ == 0)
			First = frame;
	}
	std::string Text(void) const
	{
		return Count == 0 ? "none" : std::to_string(Count) + " from frame " + std::to_string(First);
	}
};

// The steps that fail.
const int PresentFails = 1;    // Present answers that the device is gone
const int ResizeFails = 2;     // ResizeBuffers refuses
const int TakeBackFails = 4;   // the buffers of a swap chain made before cannot be had again
const int SwapChainFails = 8;  // no swap chain can be made
const int AllFail = ResizeFails | TakeBackFails | SwapChainFails;
const int Occluded = 16;       // another window is in front: full screen is refused, the swap chain made windowed
const int DeviceFails = 32;    // the device makes nothing (no sub back buffer either)
// The window, left before the first frame, is activated at every frame: the
// switch to full screen is refused while it is behind another window.
const int SwitchFails = 64;
const int SwitchUnderWay = 128; // the refusal says a switch is under way, a success code

// The screen: in a window, or in full screen of the kind that draws
// straight into the swap chain's back buffer (no sub back buffer).
enum Screen
{
	Windowed,
	FullScreen
};

// The display: one that tells its refresh rate, whose blank the device's
// present waits for, or one paced by the clock, where every flip waits
// before the present.
enum Display
{
	RefreshRate,
	ByClock
};

// The frames paced by the test's clock with the vertical sync on, the
// display's blanks a frame apart, and the window's client size the test's.
// Each run of the back end has fakes of its own.
class D3D11PresentFailure : public testing::Test
{
protected:
	SavedGraphicsState Saved;
	FakePaceClock Clock;
	std::unique_ptr<FakeD3D11System> System;
	std::unique_ptr<FakeD3D11Loader> Loader;
	int32_t SavedNoVSync = 0;
	int SavedPacedByClock = 0;
	uint64_t SavedPeriod = 0;
	int SavedWindowed = 1;
	int32_t SavedFullScreenKind = 0;
	int32_t SavedScreenWidth = 0, SavedScreenHeight = 0;
	Screen Shows = Windowed;
	// The window's client size at the start: the screen's windowed, the
	// display mode's in full screen.
	LONG StartWidth = 320, StartHeight = 240;

	void SetUp() override
	{
		ASSERT_NE(nullptr, D3D9_DirectDraw_GetObject()) << "the waits for the blank need DirectDraw's object";
		SavedNoVSync = GraphicsSystem.NoWaitForVSync;
		SavedPacedByClock = D3D9_DirectDraw_IsPacedByClock();
		SavedPeriod = D3D9_DirectDraw_GetRefreshPeriod();
		SavedWindowed = Window_IsWindowedMode();
		SavedFullScreenKind = GraphicsSystem.FullScreenKind;
		SavedScreenWidth = GraphicsSystem.ScreenWidth;
		SavedScreenHeight = GraphicsSystem.ScreenHeight;
		GraphicsSystem.NoWaitForVSync = 0;
		D3D9_DirectDraw_SetPacedByClock(0);
		D3D9_DirectDraw_SetRefreshPeriod(Frame);
		MainWindow = Window_GetPresentTarget();
		RealGetClientRect = SystemApiTable.GetClientRect;
		SystemApiTable.GetClientRect = TestClientRect;
		// The graphics core reaches this back end, as once it is chosen.
		Graphics_SetBackEnds(&D3D11_BackEnd, RecordingBackEnd_D3D9());
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
	}

	void TearDown() override
	{
		Stop();
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		RecordingBackEnd_Install();
		SystemApiTable.GetClientRect = RealGetClientRect;
		GraphicsSystem.NoWaitForVSync = SavedNoVSync;
		D3D9_DirectDraw_SetPacedByClock(SavedPacedByClock);
		D3D9_DirectDraw_SetRefreshPeriod(SavedPeriod);
		if (Window_IsWindowedMode() != SavedWindowed)
			Window_SetWindowModeFlag(SavedWindowed);
		GraphicsSystem.FullScreenKind = SavedFullScreenKind;
		Screen_SetMainSize(SavedScreenWidth, SavedScreenHeight);
	}

	// The back end up on new fakes with the screen shown so, a frame
	// presented at the window's start size. The screen is 320 x 240 in a
	// window; in full screen it is as large as the display mode the
	// graphics core chooses, which shows it at its own size.
	void Start(Screen screen)
	{
		Shows = screen;
		if (Window_IsWindowedMode() != (screen == Windowed))
			Window_SetWindowModeFlag(screen == Windowed ? 1 : 0);
		Screen_SetMainSize(SavedScreenWidth, SavedScreenHeight);
		GraphicsSystem.FullScreenKind = SavedFullScreenKind;
		if (screen == FullScreen)
		{
			Screen_SetupFullScreenMode();
			Screen_SetMainSize(GraphicsSystem.FullScreenWidth, GraphicsSystem.FullScreenHeight);
			GraphicsSystem.FullScreenKind = 2;
		}
		System.reset(new FakeD3D11System());
		System->Device.SupportEveryFormat();
		System->Factory.AddAdapter(L"Fake Adapter")->AddOutput(L"\\\\.\\DISPLAY1", RECT{-30000, -30000, 30000, 30000});
		Loader.reset(new FakeD3D11Loader(System.get()));
		D3D11Adapters = D3D11AdapterList{};
		ASSERT_EQ(0, D3D11StartOnDevice());
		StartWidth = screen == FullScreen ? GraphicsSystem.FullScreenWidth : 320;
		StartHeight = screen == FullScreen ? GraphicsSystem.FullScreenHeight : 240;
		ClientWidth = StartWidth;
		ClientHeight = StartHeight;
		Clock.Advance(Frame);
		ASSERT_EQ(0, Flip());
		ASSERT_EQ(screen == FullScreen, D3D11SubBackBuffer.Texture == NULL) << "drawn straight into the back buffer";
	}

	// The back end ended: nothing of the fakes left, every swap chain made
	// released.
	void Stop(void)
	{
		if (System == nullptr)
			return;
		D3D11_Hardware_Terminate();
		EXPECT_EQ(0, System->Factory.LiveSwapChains);
		EXPECT_EQ(System->Factory.MadeSwapChains, System->Factory.ReleasedSwapChains) << "swap chains made and released";
		EXPECT_EQ(0, System->Device.LiveObjects);
		D3D11Adapters = D3D11AdapterList{};
		Loader.reset();
		System.reset();
	}

	// The frame flipped as the graphics core flips it. The core decides the
	// full-screen kind anew with every swap chain made: in full screen it is
	// put back to the kind that draws straight into the back buffer first.
	int Flip(void)
	{
		if (Shows == FullScreen)
			GraphicsSystem.FullScreenKind = 2;
		return Screen_PresentPlatform();
	}

	// The one swap chain not released, or null.
	FakeDxgiSwapChain *LiveSwapChain(void)
	{
		FakeDxgiSwapChain *live = nullptr;
		for (const auto &swapChain : System->Factory.SwapChains)
			if (!swapChain->Released)
				live = swapChain.get();
		return System->Factory.LiveSwapChains == 1 ? live : nullptr;
	}

	// Every step in `steps` fails while `failing`, the others work.
	void SetFailures(int steps, bool failing)
	{
		FakeDxgiFactory &factory = System->Factory;
		factory.FailResizes = failing && (steps & ResizeFails) ? 1000000 : 0;
		factory.SwapChainResult = failing && (steps & SwapChainFails) ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
		factory.Occluded = failing && (steps & (Occluded | SwitchFails)) ? 1 : 0;
		factory.SwitchRefusal = steps & SwitchUnderWay ? DXGI_STATUS_MODE_CHANGE_IN_PROGRESS
		                                              : DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
		System->Device.FailCreates = failing && (steps & DeviceFails) ? 1 : 0;
		for (const auto &swapChain : factory.SwapChains)
		{
			swapChain->PresentResult = failing && (steps & PresentFails) ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
			swapChain->FailGetBuffer = failing && (steps & TakeBackFails) ? 1 : 0;
		}
	}

	// A green rectangle drawn and presented: it is read back from the
	// back buffer of the swap chain the frame went to.
	void ExpectDrawingShows(void)
	{
		FakeD3D11Context &context = System->Device.Context;
		context.KeepPixels = 1;
		D3D11_Hardware_ClearDrawTarget(NULL);
		ASSERT_EQ(0, D3D11_Hardware_RefreshDrawColor());
		ASSERT_EQ(0, D3D11_Hardware_FillRectangle(10, 20, 30, 40, 0xFF00FF00u));
		int presented = System->Factory.Presented;
		Clock.Advance(Frame);
		EXPECT_EQ(0, Flip());
		context.KeepPixels = 0;
		EXPECT_EQ(presented + 1, System->Factory.Presented);
		FakeDxgiSwapChain *shown = LiveSwapChain();
		ASSERT_NE(nullptr, shown);
		const FakeD3D11Object *back = shown->BackBuffer;
		ASSERT_EQ((UINT)StartWidth, back->Texture2DDesc.Width);
		auto pixel = [&](UINT x, UINT y) {
			uint32_t value = 0;
			memcpy(&value, &back->Data[((size_t)y * back->Texture2DDesc.Width + x) * 4], 4);
			return value & 0x00FFFFFFu;
		};
		const uint32_t green = 0x00FF00u;
		EXPECT_EQ(green, pixel(10, 20));
		EXPECT_EQ(green, pixel(29, 39));
		EXPECT_NE(green, pixel(9, 20));
		EXPECT_NE(green, pixel(30, 39));
		EXPECT_NE(green, pixel(10, 40));
	}
};

TEST_F(D3D11PresentFailure, EveryStepFailingIsTriedAgainAboutOnceASecondUntilTheFramesShowAgain)
{
	struct Row
	{
		const char *Name;
		int Steps;
		int FailingFrames;         // from the first frame on
		LONG Width, Height;        // the window's client after the first frame
		Screen Shows;
		Display Paced;
	};
	const int Once = 1, AWhile = 100, ForGood = 300;
	const LONG Old = -1; // the client size the window started with
	const Row rows[] = {
		{"the present fails once", PresentFails, Once, 320, 240, Windowed, RefreshRate},
		{"the present fails for a while", PresentFails, AWhile, 320, 240, Windowed, RefreshRate},
		{"the present fails for good", PresentFails, ForGood, 320, 240, Windowed, RefreshRate},
		{"the resize fails once", ResizeFails, Once, 400, 300, Windowed, RefreshRate},
		{"the resize fails for a while", ResizeFails, AWhile, 400, 300, Windowed, RefreshRate},
		{"the resize fails for good", ResizeFails, ForGood, 400, 300, Windowed, RefreshRate},
		{"the resize and the old buffers fail once", ResizeFails | TakeBackFails, Once, 400, 300, Windowed, RefreshRate},
		{"the resize and the old buffers fail for a while", ResizeFails | TakeBackFails, AWhile, 400, 300, Windowed,
		 RefreshRate},
		{"the resize and the old buffers fail for good", ResizeFails | TakeBackFails, ForGood, 400, 300, Windowed,
		 RefreshRate},
		{"no swap chain can be made once", AllFail, Once, 400, 300, Windowed, RefreshRate},
		{"no swap chain can be made for a while", AllFail, AWhile, 400, 300, Windowed, RefreshRate},
		{"no swap chain can be made for good", AllFail, ForGood, 400, 300, Windowed, RefreshRate},
		{"no swap chain, the window back at its old size", AllFail, AWhile, 320, 240, Windowed, RefreshRate},
		{"no swap chain for good, the window back at its old size", AllFail, ForGood, 320, 240, Windowed, RefreshRate},
		{"no swap chain, the window minimised", AllFail, AWhile, 0, 0, Windowed, RefreshRate},
		{"no swap chain for good, the window minimised", AllFail, ForGood, 0, 0, Windowed, RefreshRate},
		{"paced by the clock, the present fails for a while", PresentFails, AWhile, 320, 240, Windowed, ByClock},
		{"paced by the clock, the resize fails for a while", ResizeFails, AWhile, 400, 300, Windowed, ByClock},
		{"paced by the clock, no swap chain can be made for good", AllFail, ForGood, 400, 300, Windowed, ByClock},
		{"paced by the clock, no swap chain, the window minimised", AllFail, AWhile, 0, 0, Windowed, ByClock},
		{"full screen behind another window once", ResizeFails | TakeBackFails | Occluded, Once, 400, 300, FullScreen,
		 RefreshRate},
		{"full screen behind another window for a while", ResizeFails | TakeBackFails | Occluded, AWhile, 400, 300,
		 FullScreen, RefreshRate},
		{"full screen behind another window for good", ResizeFails | TakeBackFails | Occluded, ForGood, 400, 300,
		 FullScreen, RefreshRate},
		{"full screen, nothing can be made for a while, the window back at its old size", AllFail | DeviceFails, AWhile,
		 Old, Old, FullScreen, RefreshRate},
		{"full screen, nothing can be made for good, the window back at its old size", AllFail | DeviceFails, ForGood,
		 Old, Old, FullScreen, RefreshRate},
		{"full screen paced by the clock, nothing can be made for a while", AllFail | DeviceFails, AWhile, Old, Old,
		 FullScreen, ByClock},
		{"the switch to full screen refused once", SwitchFails, Once, Old, Old, FullScreen, RefreshRate},
		{"the switch to full screen refused for a while", SwitchFails, AWhile, Old, Old, FullScreen, RefreshRate},
		{"the switch to full screen refused for good", SwitchFails, ForGood, Old, Old, FullScreen, RefreshRate},
		{"the switch to full screen refused for a while as one under way", SwitchFails | SwitchUnderWay, AWhile, Old,
		 Old, FullScreen, RefreshRate},
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.Name);
		D3D9_DirectDraw_SetPacedByClock(row.Paced == ByClock ? 1 : 0);
		Start(row.Shows);
		[&] {
			FakeDxgiFactory &factory = System->Factory;
			FakeD3D11Context &context = System->Device.Context;
			// The window grows at the first frame wherever a resize is to fail.
			bool resizes = (row.Steps & ResizeFails) != 0;
			ClientWidth = resizes ? 400 : StartWidth;
			ClientHeight = resizes ? 300 : StartHeight;
			const LONG width = row.Width == Old ? StartWidth : row.Width;
			const LONG height = row.Height == Old ? StartHeight : row.Height;
			const bool switches = (row.Steps & SwitchFails) != 0;
			if (switches)
			{
				// The window left: the swap chain windowed.
				ASSERT_EQ(0, D3D11_SwitchFullscreen(0));
				ASSERT_NE(nullptr, LiveSwapChain());
				ASSERT_TRUE(LiveSwapChain()->Windowed) << "windowed once the window is left";
			}
			std::vector<uint64_t> tries; // when the failing step was tried, until the frames showed again
			Frames unanswered, unpaced, logged, leaked;
			// Activations not answered -1 with a log line while refused or 0
			// once taken, and activations after which the swap chain was
			// not in full screen with the window in front, or was in full
			// screen behind another window.
			Frames misanswered, misshown;
			int recovered = -1;
			const int frames = row.FailingFrames + 2 * 60;
			for (int frame = 0; frame < frames && recovered < 0; frame++)
			{
				if (frame == 1)
				{
					ClientWidth = width;
					ClientHeight = height;
				}
				SetFailures(row.Steps, frame < row.FailingFrames);
				size_t calls = factory.Calls.size();
				int presented = factory.Presented, blanks = FakePaceClock::Blanks;
				size_t mark = TestLog_Mark();
				Clock.Advance(Frame);
				uint64_t now = FakePaceClock::Now;
				if (switches)
				{
					// The window activated: the switch its activation makes,
					// then the swap chain's own state.
					int answer = D3D11_SwitchFullscreen(1);
					FakeDxgiSwapChain *activated = LiveSwapChain();
					int fullScreen = activated != nullptr && !activated->Windowed ? 1 : 0;
					int inFront = frame >= row.FailingFrames ? 1 : 0;
					bool refusalLogged =
					    TestLog_Since(mark).find(u8"フルスクリーンモードへの切り替えに失敗しました") != std::string::npos;
					if (answer != (inFront ? 0 : -1) || refusalLogged == (inFront != 0))
						misanswered.Note(frame);
					if (fullScreen != inFront)
						misshown.Note(frame);
				}
				int result = Flip();

				bool shown = factory.Presented > presented, tried = false;
				for (size_t i = calls; i < factory.Calls.size(); i++)
				{
					const std::string &method = factory.Calls[i].Method;
					if (switches)
						tried |= method == "SetFullscreenState" && factory.Calls[i].Values[0] == TRUE;
					else if (row.Steps & PresentFails)
						tried |= method == "Present";
					else
						tried |= method == "ResizeBuffers" || method == "CreateSwapChainForHwnd";
				}
				if (!shown && result != -1)
					unanswered.Note(frame);
				// Paced by the clock every flip waits once before the
				// present; else a frame that shows nothing waits in place
				// of the device's present.
				int waits = row.Paced == ByClock || !shown ? 1 : 0;
				if (FakePaceClock::Blanks - blanks != waits)
					unpaced.Note(frame);
				if (tried)
					tries.push_back(now);
				else if (TestLog_Since(mark) != "")
					logged.Note(frame);
				if (factory.LiveSwapChains > 1)
					leaked.Note(frame);
				if (frame >= row.FailingFrames && shown && result == 0)
					recovered = frame;
			}

			EXPECT_EQ("none", unanswered.Text()) << "frames that showed nothing and did not answer -1";
			EXPECT_EQ("none", unpaced.Text()) << "frames off the display's pace";
			EXPECT_EQ("none", logged.Text()) << "frames that tried nothing and logged";
			EXPECT_EQ("none", leaked.Text()) << "frames after which a swap chain lived beside the window's";
			EXPECT_EQ(factory.MadeSwapChains - 1, factory.ReleasedSwapChains)
			    << "every swap chain made but the window's released, of " << factory.MadeSwapChains;
			EXPECT_EQ(0, factory.CallsOnReleased) << "calls on a released swap chain";
			EXPECT_EQ(0, context.DeadObjectCalls) << "calls given a released object";
			EXPECT_LE(2u, tries.size()) << "the failing step is tried again";
			if (switches)
			{
				// Asked for at every activation: the refused ones and the one
				// taken.
				EXPECT_EQ((size_t)row.FailingFrames + 1, tries.size()) << "activations that asked for full screen";
				EXPECT_EQ("none", misanswered.Text()) << "activations answered otherwise than the switch went";
				EXPECT_EQ("none", misshown.Text()) << "activations after which the screen was not as it should be";
			}
			else
			{
				uint64_t closest = ~(uint64_t)0;
				for (size_t i = 1; i < tries.size(); i++)
					closest = std::min(closest, tries[i] - tries[i - 1]);
				EXPECT_LE(Second, closest) << "the closest two of " << tries.size() << " tries, in microseconds";
			}
			ASSERT_LE(row.FailingFrames, recovered) << "the frames show again";
			EXPECT_GE(row.FailingFrames + 61, recovered) << "within about a second of the steps working";
			FakeDxgiSwapChain *live = LiveSwapChain();
			ASSERT_NE(nullptr, live);
			if (width > 0)
			{
				EXPECT_EQ((UINT)width, live->BackBuffer->Texture2DDesc.Width) << "the buffers follow the window";
			}

			// The window at its old size again: a rectangle drawn shows.
			ClientWidth = StartWidth;
			ClientHeight = StartHeight;
			Clock.Advance(Frame);
			EXPECT_EQ(0, Flip());
			ExpectDrawingShows();
			EXPECT_EQ(0, factory.CallsOnReleased);
			EXPECT_EQ(0, context.DeadObjectCalls);
			if (row.Shows == FullScreen)
			{
				// The window in front: the activation's switch puts the
				// swap chain in full screen.
				D3D11_SwitchFullscreen(1);
				live = LiveSwapChain();
				ASSERT_NE(nullptr, live);
				EXPECT_FALSE(live->Windowed) << "in full screen once the window is in front";
			}
		}();
		Stop();
	}
}

} // namespace
