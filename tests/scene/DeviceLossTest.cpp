// Direct3D 11 loses its device: every object on it goes and the library
// makes the device again (the restore path a lost device takes, entered
// here directly). The graphs come back from their files, a part of one
// with them, and the next frame drawn through the public API is the frame
// drawn before the loss.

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

TEST(DeviceLoss, GraphsComeBackFromTheirFilesAndTheNextFrameIsRight)
{
	ASSERT_EQ("", Scene_Start(SCENE_D3D11, "ZqDeviceLoss"));
	if (!Scene_GraphsCanBeMade())
	{
		TerminateLibrary();
		FAIL() << "the Direct3D 11 back end started but made no graph";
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
	Scene_SaveShot(after, "device-loss-after.png");
	EXPECT_EQ(0, TerminateLibrary());
}

} // namespace
