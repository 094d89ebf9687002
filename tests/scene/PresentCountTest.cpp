// A program that flips every frame, as the game's loop does (the message
// pump, the drawing and the flip), gets one present per flip
// on every renderer: the library counts one, and on a device exactly one
// present reaches the device's call layer. No repaint, timer or inactive
// present adds another while the window is active.

#include "SceneUtil.h"

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D9Call.h"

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

} // namespace
