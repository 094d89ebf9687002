// The library runs in its window from before the first test to after the
// last: the loading threads, the handle types and the log are there. Its
// back-end choice takes the software renderer; the tests bring the
// Direct3D 9 back end up themselves, on fakes or on the platform's device.

#include "ZqLib.h"
#include "ZqGraphicsD3D9.h"
#include "ZqTestWindow.h"

#include <gtest/gtest.h>

namespace
{

class LibraryEnvironment : public testing::Environment
{
public:
	void SetUp() override
	{
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqD3D9Test");
		SetScreenMode(320, 240, 32, 60);
		ASSERT_EQ(0, InitializeLibrary());
		// No back end here waits for the vertical blank: the device set-up
		// measures nothing.
		D3D9_DirectDraw_Release();
	}

	void TearDown() override
	{
		EXPECT_EQ(0, TerminateLibrary());
	}
};

testing::Environment *const Environment = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

} // namespace
