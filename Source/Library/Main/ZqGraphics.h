// ZqGraphics.h
// The graphics core: for now its global state as far as the image module
// reads it, and the shared FloatColor type.

#ifndef ZQ_GRAPHICS_H
#define ZQ_GRAPHICS_H

#include <stdint.h>

// A colour of four floats.
struct FloatColor
{
	float r;
	float g;
	float b;
	float a;
};

// The graphics module's global state, read directly by other modules.
struct GraphicsSystemState
{
	int32_t HardwareRendering; // 1 once a Direct3D back end has started
	int32_t SoftwareColor;     // never set: colour codes follow HardwareRendering
	int32_t ScreenColorBits;   // 16 or 32
};

extern GraphicsSystemState GraphicsSystem;

#endif
