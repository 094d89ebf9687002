// ZqGraphics.cpp
// The graphics core.

#include "ZqGraphics.h"

// No back end has started and the screen is 16-bit until graphics say
// otherwise.
GraphicsSystemState GraphicsSystem = {0, 0, 16};
