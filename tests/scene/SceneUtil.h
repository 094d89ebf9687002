// SceneUtil.h
// The library started on one renderer for a scene test, and the draw
// screen read back as 0xAARRGGBB pixels.

#ifndef ZQ_SCENE_UTIL_H
#define ZQ_SCENE_UTIL_H

#include "ZqLib.h"

#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D9Device.h"

#include <stdint.h>

#include <string>
#include <vector>

enum SceneRenderer
{
	SCENE_SOFTWARE,
	SCENE_D3D11,
	SCENE_D3D9,        // Direct3D 11 refused, so the choice falls to Direct3D 9
	SCENE_D3D9_FIXED,  // the same with the device's shader models hidden
	SCENE_RENDERER_COUNT
};

const int SceneWidth = 640, SceneHeight = 480;

// The draw screen as the renderer left it.
struct SceneShot
{
	std::vector<uint32_t> Pixels; // row by row, SceneWidth per row

	uint32_t At(int x, int y) const
	{
		return Pixels[(size_t)y * SceneWidth + x];
	}
};

// Starts the library in a 640 x 480 32-bit window on the renderer: the
// software renderer with hardware forbidden, Direct3D 11 through the start
// seam, or Direct3D 9 with Direct3D 11's start refused through that seam
// (with the fixed-function stages alone when the Direct3D 9 caps seam
// hides the shader models). "" when it runs there, else what went wrong.
std::string Scene_Start(SceneRenderer renderer, const char *caption);

// Whether graphs can be made on the running back end: false while the
// Direct3D 11 graph textures are the stand-ins that refuse every texture.
bool Scene_GraphsCanBeMade(void);

// Reads the whole draw screen; false when the back end cannot lock it.
bool Scene_ReadScreen(SceneShot *shot);

// The largest difference of the red, green and blue channels of two
// 0x??RRGGBB pixels.
int Scene_ChannelDifference(uint32_t a, uint32_t b);

// Writes the shot as a PNG file into the working directory, for a look
// at a failure.
void Scene_SaveShot(const SceneShot &shot, const char *fileName);

#endif
