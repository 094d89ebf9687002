// ZqGraphicsD3D11Platform.h
// The Direct3D 11 bodies of the graphics core's device operations that do
// not draw: clears and fills, pixel reads and locks, draw targets and the
// depth buffer that goes with them, the clip rectangle and matrices, fog,
// lights, texture addressing, shader and buffer handles and shadow maps.
// The bodies themselves are declared in ZqGraphicsD3D11.h; here are the
// decisions they take, open to the tests.

#ifndef ZQ_GRAPHICSD3D11PLATFORM_H
#define ZQ_GRAPHICSD3D11PLATFORM_H

#include "ZqBaseImage.h"
#include "ZqGraphicsD3D11.h"

#include <stdint.h>

// Where render target 0 comes from, in the order they are tried.
enum D3D11TargetSource
{
	ZQ_D3D11_TARGET_MASK = 1,       // the mask screen while masked drawing is in effect
	ZQ_D3D11_TARGET_SHADOWMAP,
	ZQ_D3D11_TARGET_GRAPH,
	ZQ_D3D11_TARGET_PASSED_VIEW,
	ZQ_D3D11_TARGET_SUB_BACK_BUFFER,
	ZQ_D3D11_TARGET_BACK_BUFFER
};

D3D11TargetSource D3D11_ChooseTargetSource(int maskScreen, int shadowMap, int graph, int passedView,
                                           int subBackBuffer);

// What the depth-buffer choice looks at.
struct D3D11DepthInputs
{
	int32_t ShadowMap;          // the draw screen is a valid shadow map
	int32_t PassedView;         // a depth view was passed in
	int32_t GraphHandles;       // graph handles are in use
	int32_t HasTarget;          // T: the draw screen is a valid graph
	int32_t TargetWidth, TargetHeight;
	int32_t TargetHasDepth;     // T has a depth texture of its own
	int32_t HasDepthGraph;      // D: the depth-target graph is valid
	int32_t DepthWidth, DepthHeight;
	int32_t ScreenWidth, ScreenHeight;
	int32_t DefaultWidth, DefaultHeight; // the default depth buffer's size
};

enum D3D11DepthSource
{
	ZQ_D3D11_DEPTH_NONE = 0,
	ZQ_D3D11_DEPTH_SHADOWMAP,
	ZQ_D3D11_DEPTH_PASSED_VIEW,
	ZQ_D3D11_DEPTH_DEPTH_GRAPH,  // D's depth
	ZQ_D3D11_DEPTH_TARGET_OWN,   // T's own depth
	ZQ_D3D11_DEPTH_DEFAULT
};

D3D11DepthSource D3D11_ChooseDepthSource(const D3D11DepthInputs *in);

// A float channel as a byte: 0 at or below 0, 255 at or above 1, else
// value x 255 truncated.
int D3D11_FloatChannelToByte(float value);
// One pixel of a texture format as 0xFFRRGGBB: float formats channel by
// channel (missing channels read as 1.0), 16- and 32-bit integer formats
// through their colour data; -1 for any other format.
int D3D11_ReadPixelColor(const ColorData *color, const void *pixel);

// Selects the depth buffer of the current target, with a depth view passed
// in (or NULL); 0.
int D3D11_SelectDepthStencilWith(ID3D11Texture2D *passedTexture, ID3D11DepthStencilView *passedView);

#endif
