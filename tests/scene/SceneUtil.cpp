#include "SceneUtil.h"

#include "PngWriter.h"
#include "RecordingBackEnd.h"
#include "ZqTestWindow.h"

#include <stdio.h>

std::string Scene_Start(SceneRenderer renderer, const char *caption)
{
	TestWindow_KeepActive();
	ChangeWindowMode(1);
	Window_SetCaption(caption);
	SetScreenMode(SceneWidth, SceneHeight, 32, 60);
	SetWaitForVSync(0);
	SetUseHardwareRendering(renderer == SCENE_D3D11 ? 1 : 0);
	// The library's own Direct3D 11 back end in place of the recording one.
	if (renderer == SCENE_D3D11)
		Graphics_SetBackEnds(NULL, RecordingBackEnd_D3D9());
	else
		RecordingBackEnd_Install();
	D3D11StartEnabled = renderer == SCENE_D3D11 ? 1 : 0;
	int started = InitializeLibrary();
	D3D11StartEnabled = 0;
	if (started < 0)
		return "the library did not start";
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	bool onD3D11 = GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11 && Draw_IsHardwareRendering();
	if (renderer == SCENE_D3D11 && !onD3D11)
		return "the library started without Direct3D 11";
	if (renderer == SCENE_SOFTWARE && Draw_IsHardwareRendering())
		return "the library started on a hardware back end with hardware forbidden";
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
	for (int y = 0; y < SceneHeight; y++)
		for (int x = 0; x < SceneWidth; x++)
			shot->Pixels[(size_t)y * SceneWidth + x] = Image_ReadPixelArgb(&image, x, y) | 0xFF000000u;
	Screen_UnlockDrawTarget();
	return true;
}

void Scene_SaveShot(const SceneShot &shot, const char *fileName)
{
	PngSpec spec;
	spec.Width = SceneWidth;
	spec.Height = SceneHeight;
	spec.ColorType = 2;
	spec.Filter = PngFilterAdaptive;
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
