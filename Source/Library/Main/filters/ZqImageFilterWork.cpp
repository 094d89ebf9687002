// ZqImageFilterWork.cpp
// The software filters' work images: a rectangle of a graph or the screen
// read into a 32-bit ARGB image, the work images of one pass, and the
// result written back; and the pixel rules the filters share.

#include "ZqImageFilterPixel.h"

#include "ZqMath.h"

#include <string.h>

namespace
{

bool HoldsPixels(const BaseImageRecord *image)
{
	return image->Pixels != NULL;
}

void ReleaseIfHeld(BaseImageRecord *image)
{
	if (HoldsPixels(image))
		Image_Release(image);
}

// Copies what the rectangle (texture or picture coordinates) of a target
// shows into image at (x, y); the target is locked only around the copy.
int CopyLockedRect(int32_t handle, const RECT *lockRect, int tile, BaseImageRecord *image, int x, int y)
{
	BaseImageRecord locked;
	if (Screen_LockDrawTarget(lockRect, &locked, handle, 0, 0, 1, tile) < 0)
		return -1;
	int result = Image_BlitRect(0, 0, locked.Width, locked.Height, x, y, &locked, image);
	Screen_UnlockDrawTarget();
	return result < 0 ? -1 : 0;
}

// A picture in textures, tile by tile: each tile's part of the rectangle
// to its place relative to the rectangle's top-left corner.
int ReadTiles(int32_t handle, const GraphRecord *graph, const RECT *rect, BaseImageRecord *image)
{
	for (int i = 0; i < graph->Draw.Tiles.Count; i++)
	{
		const GraphTileDrawInfo &entry = graph->Draw.Tiles.Entries[i];
		LONG left = rect->left > entry.GraphX ? rect->left : entry.GraphX;
		LONG top = rect->top > entry.GraphY ? rect->top : entry.GraphY;
		LONG right = rect->right < entry.GraphX + entry.Width ? rect->right : entry.GraphX + entry.Width;
		LONG bottom = rect->bottom < entry.GraphY + entry.Height ? rect->bottom : entry.GraphY + entry.Height;
		if (left >= right || top >= bottom)
			continue;
		RECT texture = {entry.TileX + (left - entry.GraphX), entry.TileY + (top - entry.GraphY),
		                entry.TileX + (right - entry.GraphX), entry.TileY + (bottom - entry.GraphY)};
		if (CopyLockedRect(handle, &texture, i, image, left - rect->left, top - rect->top) < 0)
			return -1;
	}
	return 0;
}

} // namespace

// The down-scale in place: the source area becomes transparent black
// before the result lands in its top-left part.
int Filter_ClearSourceArea(const FilterContext *c)
{
	BaseImageRecord blank;
	int width = c->srcX2 - c->srcX1, height = c->srcY2 - c->srcY1;
	if (Image_CreateArgb8(width, height, &blank) < 0)
	{
		ReleaseIfHeld(&blank);
		return -1;
	}
	// Transparent black; opaque black in a picture without alpha, whose
	// texture may keep the byte.
	const GraphRecord *graph = Graph_RecordFromHandle(c->passSource, 0);
	Image_Fill(&blank, 0, 0, 0, graph != NULL && graph->Orig != NULL && !graph->Orig->Format.AlphaChannel ? 255 : 0);
	RECT all = {0, 0, width, height};
	int result = Graph_TransferImageRectCore(&all, c->srcX1, c->srcY1, c->passSource, &blank, NULL, 0, 0, 0, 0);
	Image_Release(&blank);
	return result < 0 ? -1 : 0;
}

namespace
{

// The result onto the current draw screen. The software renderer has no
// draw that replaces pixels with their alpha, so it copies into the locked
// screen; a back end draws with the filter base blend mode.
int WriteToScreen(FilterContext *c)
{
	BaseImageRecord *image = &c->destImage;
	if (!GraphicsSystem.HardwareRendering)
	{
		const DrawSettings &draw = GraphicsSystem.Draw;
		LONG right = c->destX + c->workWidth < draw.DrawScreenWidth ? c->destX + c->workWidth : draw.DrawScreenWidth;
		LONG bottom =
		    c->destY + c->workHeight < draw.DrawScreenHeight ? c->destY + c->workHeight : draw.DrawScreenHeight;
		RECT rect = {c->destX, c->destY, right, bottom};
		if (rect.left >= rect.right || rect.top >= rect.bottom)
			return 0;
		BaseImageRecord locked;
		if (Screen_LockDrawTarget(&rect, &locked, -1, -1, -1, 0, 0) < 0)
			return -1;
		int result = Image_BlitRect(0, 0, rect.right - rect.left, rect.bottom - rect.top, 0, 0, image, &locked);
		Screen_UnlockDrawTarget();
		return result < 0 ? -1 : 0;
	}
	int mode, param;
	GetBlendModeAndParam(&mode, &param);
	SetBlendModeAndParam(14, 255);
	BaseImageRecord shown = *image;
	shown.Width = c->workWidth;
	shown.Height = c->workHeight;
	int result = DrawBaseImageAt(c->destX, c->destY, &shown);
	SetBlendModeAndParam(mode, param);
	return result < 0 ? -1 : 0;
}

} // namespace

int Filter_UseHardware(void)
{
	// The flag outlives a back end's end: the software renderer never runs
	// passes.
	bool backEnd = GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9 || GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11;
	return backEnd && GraphicsSystem.ShadersUsable == 1 ? 1 : 0;
}

uint32_t Filter_PackFloatColor(const FloatColor *color, int pma)
{
	const float channels[4] = {color->r, color->g, color->b, color->a};
	int bytes[4];
	for (int i = 0; i < 4; i++)
	{
		float v = channels[i] * 255.0f;
		bytes[i] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : (int)v;
	}
	uint32_t pixel = Filter_PackPixel(bytes[0], bytes[1], bytes[2], bytes[3]);
	return pma ? Filter_PmPixel(pixel, bytes[3]) : pixel;
}

int Filter_ReadImageRect(int32_t handle, BaseImageRecord *image, const RECT *rect)
{
	memset(image, 0, sizeof(*image));
	const GraphRecord *graph = NULL;
	int width = 0, height = 0;
	if (handle == ZQ_DRAWSCREEN_BACK)
		Screen_GetMainSize(&width, &height);
	else
	{
		graph = Graph_RecordFromHandle(handle, 0);
		if (graph == NULL || graph->Orig == NULL)
			return -1;
		width = graph->Width;
		height = graph->Height;
	}
	RECT whole = {0, 0, width, height};
	if (rect == NULL)
		rect = &whole;
	// A rectangle reaching past the picture has nothing to read there: the
	// textures' tiles would leave those pixels as the allocation found them.
	if (rect->left < 0 || rect->top < 0 || rect->right > width || rect->bottom > height ||
	    rect->left >= rect->right || rect->top >= rect->bottom)
		return -1;
	if (Image_CreateArgb8(rect->right - rect->left, rect->bottom - rect->top, image) < 0)
	{
		ReleaseIfHeld(image);
		return -1;
	}
	int result = graph != NULL && graph->Orig->Format.Hardware
	                 ? ReadTiles(handle, graph, rect, image)
	                 : CopyLockedRect(handle, rect, 0, image, 0, 0);
	if (result < 0)
		Image_Release(image);
	return result;
}

int Filter_ReleaseWorkImages(FilterContext *context)
{
	ReleaseIfHeld(&context->srcImage);
	ReleaseIfHeld(&context->blendImage);
	ReleaseIfHeld(&context->destImage);
	return 0;
}

int Filter_PrepareWorkImages(FilterContext *c, int blankDest, int width, int height, const RECT *rect)
{
	RECT source = {c->srcX1, c->srcY1, c->srcX2, c->srcY2};
	if (rect != NULL)
		source = *rect;
	c->workWidth = source.right - source.left;
	c->workHeight = source.bottom - source.top;
	if (width >= 0 && height >= 0)
	{
		c->workWidth = width;
		c->workHeight = height;
	}
	memset(&c->srcImage, 0, sizeof(c->srcImage));
	memset(&c->blendImage, 0, sizeof(c->blendImage));
	memset(&c->destImage, 0, sizeof(c->destImage));

	bool ok = Filter_ReadImageRect(c->passSource, &c->srcImage, &source) == 0 &&
	          (!c->blendMode || Filter_ReadImageRect(c->blendGraph, &c->blendImage, &source) == 0);
	if (ok && blankDest)
	{
		// Every pixel a filter leaves alone is transparent black.
		ok = Image_CreateArgb8(c->workWidth, c->workHeight, &c->destImage) == 0;
		if (ok)
			Mem_Fill(c->destImage.Pixels, 0, (uint32_t)c->destImage.Pitch * (uint32_t)c->workHeight);
	}
	else if (ok)
	{
		RECT dest = {c->destX, c->destY, c->destX + c->workWidth, c->destY + c->workHeight};
		ok = Filter_ReadImageRect(c->passDest, &c->destImage, &dest) == 0;
	}
	if (!ok)
	{
		Filter_ReleaseWorkImages(c);
		return -1;
	}
	return 0;
}

int Filter_WriteWorkImage(FilterContext *c)
{
	ReleaseIfHeld(&c->srcImage);
	ReleaseIfHeld(&c->blendImage);
	if (!HoldsPixels(&c->destImage))
		return 0;
	int result;
	if (c->passDest == ZQ_DRAWSCREEN_BACK)
		result = WriteToScreen(c);
	else
	{
		const GraphRecord *dest = Graph_RecordFromHandle(c->passDest, 0);
		result = -1;
		if (dest != NULL && dest->Orig != NULL &&
		    (!c->clearSourceFirst || c->passIndex != 0 || c->passSource != c->passDest || Filter_ClearSourceArea(c) == 0))
		{
			RECT all = {0, 0, c->workWidth, c->workHeight};
			result = Graph_TransferImageRectCore(&all, c->destX, c->destY, c->passDest, &c->destImage, NULL,
			                                     dest->Orig->Format.BlendGraph, 0, 0, 0) < 0
			             ? -1
			             : 0;
		}
	}
	Image_Release(&c->destImage);
	return result;
}
