// ZqGraphics.h
// The graphics core: for now its global state as far as the image module
// and the log read it, the shared FloatColor type, the screen size and the
// DirectDraw object.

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

// The active back end.
enum GraphicsApiKind
{
	ZQ_GRAPHICSAPI_SOFTWARE = 0,
	ZQ_GRAPHICSAPI_D3D9 = 1,
	ZQ_GRAPHICSAPI_D3D11 = 2
};

// The graphics module's global state, read directly by other modules.
struct GraphicsSystemState
{
	int32_t HardwareRendering; // 1 once a Direct3D back end has started
	int32_t SoftwareColor;     // never set: colour codes follow HardwareRendering
	int32_t ScreenColorBits;   // 16 or 32
	int32_t ApiKind;           // GraphicsApiKind
};

extern GraphicsSystemState GraphicsSystem;

// The requested screen size: 640 x 480 while no size is set.
int Screen_GetMainSize(int *width, int *height);

// The DirectDraw 7 object kept for vertical-blank waits, or NULL.
void *Screen_GetDirectDrawObject(void);

#endif
