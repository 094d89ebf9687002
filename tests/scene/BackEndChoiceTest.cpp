// The back-end choice with the library's own back ends: when Direct3D 11
// cannot start (its start seam cleared) the library draws through Direct3D
// 9, and when Direct3D 9 cannot start either (no "d3d9.dll" to load) it
// draws with the software renderer. Either way a drawn rectangle reaches
// the draw screen.

#include "SceneUtil.h"

#include "RecordingBackEnd.h"
#include "ZqGraphicsD3D9.h"
#include "ZqTestD3D9.h"
#include "ZqTestWindow.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

struct ChoiceCase
{
	const char *Name;
	bool D3D9Dll;     // whether "d3d9.dll" loads
	int32_t Expected; // the back end the choice lands on
	bool Hardware;
};

const ChoiceCase ChoiceCases[] = {
    {"Direct3D 11 refused", true, ZQ_GRAPHICSAPI_D3D9, true},
    {"Direct3D 11 refused, no d3d9.dll", false, ZQ_GRAPHICSAPI_SOFTWARE, false},
};

TEST(BackEndChoice, FallsFromDirect3D11ToDirect3D9ThenToSoftware)
{
	for (const ChoiceCase &c : ChoiceCases)
	{
		SCOPED_TRACE(c.Name);
		// Without the dll the fake loader answers for it and finds none.
		FakeD3D9System missing;
		missing.HasDll = 0;
		std::unique_ptr<FakeD3D9Loader> loader;
		if (!c.D3D9Dll)
			loader.reset(new FakeD3D9Loader(&missing));
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqBackEndChoice");
		SetScreenMode(SceneWidth, SceneHeight, 32, 60);
		SetWaitForVSync(0);
		SetUseHardwareRendering(1);
		Graphics_SetBackEnds(NULL, NULL);
		D3D11StartEnabled = 0;
		ASSERT_EQ(0, InitializeLibrary());
		EXPECT_EQ(c.Expected, GraphicsApiKind);
		EXPECT_EQ(c.Hardware, Draw_IsHardwareRendering() != 0);
		EXPECT_EQ(c.Hardware, D3D9Platform.Device != NULL);
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
		ClearDrawTarget(NULL);
		DrawFilledRectangle2D(10, 10, 30, 30, Color_EncodeScreenColor(250, 40, 90));
		SceneShot shot;
		ASSERT_TRUE(Scene_ReadScreen(&shot));
		EXPECT_EQ(0xFFFA285Au, shot.At(20, 20));
		EXPECT_EQ(0, TerminateLibrary());
		loader.reset();
		EXPECT_EQ(c.D3D9Dll ? 0u : 1u, missing.Events.size()) << "d3d9.dll was asked for once";
	}
	RecordingBackEnd_Install();
}

} // namespace
