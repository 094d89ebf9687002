// GraphicsTestUtil.h
// Shared pieces of the graphics tests: starting the library in a window,
// and reading back the stand-in record.

#ifndef ZQ_GRAPHICS_TEST_UTIL_H
#define ZQ_GRAPHICS_TEST_UTIL_H

#include "ZqLib.h"
#include "ZqStandIn.h"
#include "ZqTestWindow.h"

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

#endif
