// ZqGraphics.cpp
// The graphics core.

#include "ZqGraphics.h"

// No back end has started and the screen is 16-bit until graphics say
// otherwise.
GraphicsSystemState GraphicsSystem = {0, 0, 16, ZQ_GRAPHICSAPI_SOFTWARE};

int Screen_GetMainSize(int *width, int *height)
{
	if (width != nullptr)
		*width = 640;
	if (height != nullptr)
		*height = 480;
	return 0;
}

void *Screen_GetDirectDrawObject(void)
{
	return nullptr;
}
