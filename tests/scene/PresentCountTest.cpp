// A program that flips every frame, as the game's loop does (the message
// pump, the drawing and the flip), gets one present per flip
// on every renderer: the library counts one, and on a device exactly one
// present reaches the device's call layer. A window that must be painted
// again (uncovered by another program's window, or invalidated) shows its
// last frame again from the paint message: those presents are counted
// apart, and each of them too reaches the device once. With the vertical
// sync on, flips are a frame time apart on every renderer, also on a
// display that reports no refresh rate (Xvfb reports 1 Hz), where the
// device's own present waits for no blank.

#include "SceneUtil.h"

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqGraphicsPace.h"
#include "ZqSystemWin.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <ostream>
#include <sstream>

namespace
{

struct PresentCounts
{
	uint64_t Library, D3D11, D3D9;

	PresentCounts operator-(const PresentCounts &o) const
	{
		return PresentCounts{Library - o.Library, D3D11 - o.D3D11, D3D9 - o.D3D9};
	}
	PresentCounts &operator+=(const PresentCounts &o)
	{
		Library += o.Library, D3D11 += o.D3D11, D3D9 += o.D3D9;
		return *this;
	}
	bool operator==(const PresentCounts &o) const
	{
		return Library == o.Library && D3D11 == o.D3D11 && D3D9 == o.D3D9;
	}
};

std::ostream &operator<<(std::ostream &out, const PresentCounts &c)
{
	return out << "{library " << c.Library << ", D3D11 " << c.D3D11 << ", D3D9 " << c.D3D9 << "}";
}

PresentCounts ReadCounts(void)
{
	return PresentCounts{GraphicsSystem.PresentCount, D3D11PresentCallCount, D3D9PresentCallCount};
}

// The presents made while the window handles a paint message, whatever
// else runs at the time (the pump, or a flip that lets a paint through).
WNDPROC LibraryProcedure;
PresentCounts RepaintPresents;
int PaintsHandled;

LRESULT CALLBACK CountRepaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	if (message != WM_PAINT)
		return CallWindowProcW(LibraryProcedure, window, message, wParam, lParam);
	PresentCounts before = ReadCounts();
	LRESULT result = CallWindowProcW(LibraryProcedure, window, message, wParam, lParam);
	RepaintPresents += ReadCounts() - before;
	PaintsHandled++;
	return result;
}

// One frame of the game's loop: the pump, a box at a place that moves and
// the flip. The flip paces the frames; no wall-time wait sits between the
// flip and the next pump, where the front screen's timer is served.
// Returns what the flip alone presented.
PresentCounts RunFrame(int frame)
{
	EXPECT_EQ(0, PumpMessages());
	ClearDrawTarget(NULL);
	int x = 13 + (frame * 29) % (SceneWidth - 60), y = 7 + (frame * 17) % (SceneHeight - 40);
	DrawFilledRectangle2D(x, y, x + 47, y + 31, Color_EncodeScreenColor(200, 120 + frame % 100, 40));
	PresentCounts before = ReadCounts(), repaintsBefore = RepaintPresents;
	EXPECT_EQ(0, FlipScreen());
	return ReadCounts() - before - (RepaintPresents - repaintsBefore);
}

void ExpectOnePresentPerFlip(SceneRenderer renderer, const char *caption)
{
	ASSERT_EQ("", Scene_Start(renderer, caption));
	// The window's first paints and the start's own presents are over
	// before the count starts.
	for (int frame = 0; frame < 5; frame++)
		RunFrame(frame);
	HWND window = Window_GetMainHandle();
	LibraryProcedure = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)CountRepaints);
	RepaintPresents = PresentCounts{0, 0, 0};
	PaintsHandled = 0;

	// Every eighth frame the whole window is invalidated before the pump,
	// as a window that another one uncovers is: its paint presents once,
	// apart from the flips.
	const int frames = 40, repaintEvery = 8;
	const PresentCounts once{1, renderer == SCENE_D3D11 ? 1u : 0u, renderer == SCENE_D3D9 ? 1u : 0u};
	int repaintsAsked = 0;
	std::ostringstream offFlips;
	for (int frame = 0; frame < frames; frame++)
	{
		if (frame % repaintEvery == 3)
		{
			EXPECT_TRUE(InvalidateRect(window, NULL, FALSE));
			repaintsAsked++;
		}
		PresentCounts flip = RunFrame(frame);
		if (!(flip == once))
			offFlips << " frame " << frame << ": " << flip;
	}
	SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)LibraryProcedure);
	EXPECT_EQ("", offFlips.str()) << "flips that did not present exactly once, expected " << once;

	// Each paint of the whole window presents once, and reaches the device
	// once. Another program's window may uncover this one meanwhile and
	// add paints of its own, never fewer.
	EXPECT_GE(RepaintPresents.Library, (uint64_t)repaintsAsked) << PaintsHandled << " paints handled";
	EXPECT_LE(RepaintPresents.Library, (uint64_t)PaintsHandled);
	EXPECT_EQ(renderer == SCENE_D3D11 ? RepaintPresents.Library : 0u, RepaintPresents.D3D11);
	EXPECT_EQ(renderer == SCENE_D3D9 ? RepaintPresents.Library : 0u, RepaintPresents.D3D9);
	EXPECT_EQ(0, TerminateLibrary());
}

void ExpectFlipsAFrameTimeApart(SceneRenderer renderer, const char *caption)
{
	ASSERT_EQ("", Scene_Start(renderer, caption));
	GraphicsSystem.NoWaitForVSync = 0;
	const uint64_t period = D3D9_DirectDraw_GetRefreshPeriod();
	if (D3D9_DirectDraw_GetObject() == nullptr || period == ZQ_PACE_PERIOD_NOT_MEASURED)
	{
		ADD_FAILURE() << "nothing to wait for the blank with, or no frame time measured";
		EXPECT_EQ(0, TerminateLibrary());
		return;
	}
	for (int frame = 0; frame < 3; frame++)
		RunFrame(frame);
	// A busy machine only makes the frames longer: each flip comes at least
	// the frame time, less the 1 ms left for a real blank, after the one
	// before it.
	const int frames = 20;
	uint64_t start = System_GetPerfCount();
	for (int frame = 0; frame < frames; frame++)
		RunFrame(frame);
	uint64_t elapsed = System_GetPerfCount() - start;
	EXPECT_GE(elapsed, (uint64_t)(frames - 1) * (period - System_MsToPerfCount(1)))
	    << frames << " flips in " << elapsed * 1000 / System_MsToPerfCount(1000) << " ms";
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(PresentCount, SoftwareRendererPresentsOncePerFlip)
{
	ExpectOnePresentPerFlip(SCENE_SOFTWARE, "ZqPresentCountSoftware");
}

TEST(PresentCount, Direct3D11PresentsOncePerFlip)
{
	ExpectOnePresentPerFlip(SCENE_D3D11, "ZqPresentCountD3D11");
}

TEST(PresentCount, Direct3D9PresentsOncePerFlip)
{
	ExpectOnePresentPerFlip(SCENE_D3D9, "ZqPresentCountD3D9");
}

TEST(PresentCount, FlipsWithTheVerticalSyncAreAFrameTimeApartOnEveryRenderer)
{
	const struct
	{
		SceneRenderer Renderer;
		const char *Caption;
	} cases[] = {
		{SCENE_SOFTWARE, "ZqPacedSoftware"},
		{SCENE_D3D11, "ZqPacedD3D11"},
		{SCENE_D3D9, "ZqPacedD3D9"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Caption);
		ExpectFlipsAFrameTimeApart(c.Renderer, c.Caption);
	}
}

} // namespace
