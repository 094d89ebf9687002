/*
 * Brings the library up on one chosen renderer and turns its draw screen into pixels that a test
 * can compare or save. Scene_Start comes first, because the graph probe and the screen read work
 * on the running library. It checks after the start which back end really came up, and a message
 * returned at that point leaves the library running, so the caller ends it either way.
 */
#include "SceneUtil.h"

#include "PngWriter.h"
#include "RecordingBackEnd.h"
#include "ZqTestWindow.h"

#include <stdio.h>
#include <stdlib.h>

std::string Scene_Start(SceneRenderer renderer, const char *caption)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption(caption);
	SetScreenMode(SceneWidth, SceneHeight, 32, 60);
	SetWaitForVSync(0);
	SetUseHardwareRendering(renderer == SCENE_SOFTWARE ? 0 : 1);
	// The library's own Direct3D back ends in place of the recording ones.
	if (renderer == SCENE_D3D11)
		Graphics_SetBackEnds(NULL, RecordingBackEnd_D3D9());
	else if (renderer == SCENE_SOFTWARE)
		RecordingBackEnd_Install();
	else
		Graphics_SetBackEnds(NULL, NULL);
	D3D11StartEnabled = renderer == SCENE_D3D11 ? 1 : 0;
	D3D9ShaderCapsEnabled = renderer == SCENE_D3D9_FIXED ? 0 : 1;
	int started = InitializeLibrary();
	// Both seams go back before the result is looked at, so a failed start cannot leave the shader
	// caps hidden for the next one.
	D3D11StartEnabled = 0;
	D3D9ShaderCapsEnabled = 1;
	if (started < 0)
		return "the library did not start";
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	bool hardware = Draw_IsHardwareRendering() != 0;
	switch (renderer)
	{
	case SCENE_SOFTWARE:
		if (hardware)
			return "the library started on a hardware back end with hardware forbidden";
		break;
	case SCENE_D3D11:
		if (!hardware || GraphicsApiKind != ZQ_GRAPHICSAPI_D3D11)
			return "the library started without Direct3D 11";
		break;
	default:
		if (!hardware || GraphicsApiKind != ZQ_GRAPHICSAPI_D3D9)
			return "the library started without Direct3D 9";
		// Fails both ways: SCENE_D3D9 needs usable shaders and SCENE_D3D9_FIXED needs none, or
		// both would exercise the same path.
		if ((GraphicsSystem.ShadersUsable != 0) != (renderer == SCENE_D3D9))
			return renderer == SCENE_D3D9 ? "Direct3D 9 started without shaders"
			                              : "Direct3D 9 started with shaders the caps seam hides";
		break;
	}
	return "";
}

bool Scene_GraphsCanBeMade(void)
{
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 32, 1, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, 4, 4, 0, 0, 0, 0, 0);
	if (graph < 0)
		return false;
	Handle_Delete(graph, 0, 0);
	return true;
}

bool Scene_ReadScreen(SceneShot *shot)
{
	BaseImageRecord image;
	const RECT whole = {0, 0, SceneWidth, SceneHeight};
	if (Screen_LockDrawTarget(&whole, &image, ZQ_DRAWSCREEN_BACK, 0, 0, 1, 0) < 0)
		return false;
	shot->Pixels.resize((size_t)SceneWidth * SceneHeight);
	// Alpha is forced to 0xFF so that whole-pixel comparisons of two shots see colour alone.
	for (int y = 0; y < SceneHeight; y++)
		for (int x = 0; x < SceneWidth; x++)
			shot->Pixels[(size_t)y * SceneWidth + x] = Image_ReadPixelArgb(&image, x, y) | 0xFF000000u;
	Screen_UnlockDrawTarget();
	return true;
}

int Scene_ChannelDifference(uint32_t a, uint32_t b)
{
	int most = 0;
	// Shifts 0, 8 and 16 leave alpha out: 0x102030 against 0x14202A differs by 6, 0 and 4, which
	// gives 6.
	for (int shift = 0; shift < 24; shift += 8)
	{
		int d = abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF));
		most = d > most ? d : most;
	}
	return most;
}

void Scene_SaveShot(const SceneShot &shot, const char *fileName)
{
	PngSpec spec;
	spec.Width = SceneWidth;
	spec.Height = SceneHeight;
	spec.ColorType = 2;
	spec.Filter = PngFilterAdaptive;
	// Colour type 2 is RGB without alpha, so each pixel adds three bytes, red first.
	for (uint32_t pixel : shot.Pixels)
	{
		spec.Raw.push_back((uint8_t)(pixel >> 16));
		spec.Raw.push_back((uint8_t)(pixel >> 8));
		spec.Raw.push_back((uint8_t)pixel);
	}
	std::vector<uint8_t> png = WritePng(spec);
	FILE *file = fopen(fileName, "wb");
	if (file == NULL)
		return;
	fwrite(png.data(), 1, png.size(), file);
	fclose(file);
}
