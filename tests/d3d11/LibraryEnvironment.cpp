// The library runs in its window from before the first test to after the
// last: the loading threads, the handle types and the log are there. Its
// back-end choice takes the software renderer; the tests bring the
// Direct3D 11 back end up themselves.

#include "ZqLib.h"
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
		Window_SetCaption("ZqD3D11Test");
		SetScreenMode(320, 240, 32, 60);
		ASSERT_EQ(0, InitializeLibrary());
	}

	void TearDown() override
	{
		EXPECT_EQ(0, TerminateLibrary());
	}
};

testing::Environment *const Environment = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

} // namespace
