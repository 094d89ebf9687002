// A program that flips every frame, as the game's loop does (the message
// pump, the drawing and the flip), gets one present per flip
// on every renderer: the library counts one, and on a device exactly one
// present reaches the device's call layer. No repaint, timer or inactive
// present adds another while the window is active. With the vertical sync
// on, flips are a frame time apart on every renderer, also on a display
// that reports no refresh rate (Xvfb reports 1 Hz), where the device's own
// present waits for no blank.

#include "SceneUtil.h"

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqGraphicsPace.h"
#include "ZqSystemWin.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace
{

struct PresentCounts
{
	uint64_t Library, D3D11, D3D9;
};

PresentCounts ReadCounts(void)
{
	return PresentCounts{GraphicsSystem.PresentCount, D3D11PresentCallCount, D3D9PresentCallCount};
}

// One frame of the game's loop: the pump, a box at a place that moves and
// the flip. The flip paces the frames; no wall-time wait sits between the
// flip and the next pump, where the front screen's timer is served.
void RunFrame(int frame)
{
	ASSERT_EQ(0, PumpMessages());
	ClearDrawTarget(NULL);
	int x = 13 + (frame * 29) % (SceneWidth - 60), y = 7 + (frame * 17) % (SceneHeight - 40);
	DrawFilledRectangle2D(x, y, x + 47, y + 31, Color_EncodeScreenColor(200, 120 + frame % 100, 40));
	ASSERT_EQ(0, FlipScreen());
}

void ExpectOnePresentPerFlip(SceneRenderer renderer, const char *caption)
{
	ASSERT_EQ("", Scene_Start(renderer, caption));
	// The window's first paints and the start's own presents are over
	// before the count starts.
	for (int frame = 0; frame < 5; frame++)
		RunFrame(frame);
	const int frames = 40;
	PresentCounts before = ReadCounts();
	for (int frame = 0; frame < frames; frame++)
		RunFrame(frame);
	PresentCounts after = ReadCounts();
	EXPECT_EQ((uint64_t)frames, after.Library - before.Library);
	EXPECT_EQ(renderer == SCENE_D3D11 ? (uint64_t)frames : 0u, after.D3D11 - before.D3D11);
	EXPECT_EQ(renderer == SCENE_D3D9 ? (uint64_t)frames : 0u, after.D3D9 - before.D3D9);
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
