// GraphicsTestUtil.h
// Shared pieces of the graphics tests: starting the library in a window,
// and reading back the stand-in record.

#ifndef ZQ_GRAPHICS_TEST_UTIL_H
#define ZQ_GRAPHICS_TEST_UTIL_H

#include "ZqLib.h"
#include "ZqStandIn.h"
#include "ZqTestWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Windowed, 1150 x 720 at 16 bits, then InitializeLibrary; its result.
inline int GraphicsTest_Start(void)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption("ZqGraphicsTest");
	SetScreenMode(1150, 720, 16, 60);
	return InitializeLibrary();
}

// The library runs from the first test of a suite to its last.
class GraphicsSuiteTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, GraphicsTest_Start());
	}

	static void TearDownTestSuite()
	{
		EXPECT_EQ(0, TerminateLibrary());
	}
};

// The names of the stand-in record that are among `kept`, in their order.
inline std::vector<std::string> GraphicsTest_StandIns(const std::vector<std::string> &kept)
{
	std::vector<std::string> names;
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
		for (const std::string &wanted : kept)
			if (wanted == StandIn_GetName(i))
			{
				names.push_back(wanted);
				break;
			}
	return names;
}

// While it lives the graphics core forwards to the Direct3D 9 stand-ins as
// if a device were there; the stand-in record starts empty.
class GraphicsTest_FakeDevice
{
public:
	GraphicsTest_FakeDevice()
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
		GraphicsSystem.HardwareRendering = 1;
		StandIn_Clear();
	}
	~GraphicsTest_FakeDevice()
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.HardwareRendering = 0;
	}
};

// The names in the stand-in record, in order.
inline std::vector<std::string> GraphicsTest_Calls(void)
{
	std::vector<std::string> names;
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
		names.push_back(StandIn_GetName(i));
	return names;
}

// The argument values of the last call of that name, as ints.
inline std::vector<int64_t> GraphicsTest_LastArgs(const std::string &name)
{
	for (int32_t i = StandIn_GetCount() - 1; i >= 0; i--)
		if (name == StandIn_GetName(i))
		{
			int32_t count = 0;
			const uint64_t *values = StandIn_GetValues(i, &count);
			return std::vector<int64_t>(values, values + count);
		}
	return {};
}

#endif
