// Direct3D 11 and Direct3D 9 (with shaders and without) lose their device:
// every object on it goes and the library makes the device again (the
// restore path a lost device takes, entered here directly). The graphs
// come back from their files, a part of one with them, and the next frame
// drawn through the public API is the frame drawn before the loss, read
// back from the device.

#include "SceneUtil.h"

#include <gtest/gtest.h>

namespace
{

void DrawFrame(int32_t picture, int32_t part)
{
	ClearDrawTarget(NULL);
	DrawFilledRectangle2D(0, 300, 640, 340, Color_EncodeScreenColor(30, 90, 200));
	DrawGraphAt(10, 10, picture, 1);
	DrawGraphScaled(100, 10, 228, 138, part, 0);
	SetBlendModeAndParam(1, 128);
	DrawGraphAt(40, 280, picture, 1);
	SetBlendModeAndParam(0, 255);
}

int DifferentPixels(const SceneShot &a, const SceneShot &b)
{
	int count = 0;
	for (size_t i = 0; i < a.Pixels.size(); i++)
		count += a.Pixels[i] != b.Pixels[i];
	return count;
}

void ExpectTheFrameComesBack(SceneRenderer renderer, const char *caption, const char *shotFile)
{
	ASSERT_EQ("", Scene_Start(renderer, caption));
	if (!Scene_GraphsCanBeMade())
	{
		TerminateLibrary();
		FAIL() << "the back end started but made no graph";
	}
	SetTransparentColor(255, 0, 255);
	int32_t picture = LoadGraphFromFile("keyed.png", 0);
	ASSERT_GE(picture, 0);
	int32_t part = CreateDerivedGraph(16, 16, 32, 32, picture);
	ASSERT_GE(part, 0);

	DrawFrame(picture, part);
	SceneShot before, after;
	ASSERT_TRUE(Scene_ReadScreen(&before));
	// The picture's yellow circle is on the screen, 1:1 and scaled.
	EXPECT_EQ(0xFFFFD020u, before.At(10 + 32, 10 + 32));
	EXPECT_EQ(0xFFFFD020u, before.At(100 + 64, 10 + 64));

	ASSERT_EQ(0, Graphics_RestoreAfterDeviceLost());
	EXPECT_EQ(1, IsGraphHandleValid(picture));
	EXPECT_EQ(1, IsGraphHandleValid(part));
	DrawFrame(picture, part);
	ASSERT_TRUE(Scene_ReadScreen(&after));
	EXPECT_EQ(0, DifferentPixels(before, after));
	Scene_SaveShot(after, shotFile);
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(DeviceLoss, GraphsComeBackFromTheirFilesAndTheNextFrameIsRight)
{
	ExpectTheFrameComesBack(SCENE_D3D11, "ZqDeviceLoss", "device-loss-after.png");
}

TEST(DeviceLoss, Direct3D9GraphsComeBackAndTheNextFrameIsRight)
{
	ExpectTheFrameComesBack(SCENE_D3D9, "ZqDeviceLossD3D9", "device-loss-d3d9-after.png");
}

TEST(DeviceLoss, Direct3D9FixedFunctionGraphsComeBackAndTheNextFrameIsRight)
{
	ExpectTheFrameComesBack(SCENE_D3D9_FIXED, "ZqDeviceLossD3D9Fixed", "device-loss-d3d9-fixed-after.png");
}

} // namespace
