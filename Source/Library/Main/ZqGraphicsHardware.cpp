// ZqGraphicsHardware.cpp
// What the graphics core works out for both hardware back ends: the clip of
// a transfer into a graph's texture part, the copy of a locked draw-target
// rectangle into a graph, the device projection and the box of a rectangle
// outline.

#include "ZqGraphics.h"

#include "ZqGraphicsMath.h"

int Graph_ClipTransferToPart(const GraphRecord *graph, int index, int wholePicture, const POINT *sourceOrigin,
                             int width, int height, int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4,
                             const GraphTextureTile **tile)
{
	if (wholePicture)
	{
		*tile = &graph->Orig->Hard.Tiles[index];
		return Graph_ClipTransferToOrigTexture(*tile, sourceOrigin, width, height, x, y, textureRect, sourceRect,
		                                       roundTo4);
	}
	const GraphTileDrawInfo *entry = &graph->Draw.Tiles.Entries[index];
	*tile = entry->Tile;
	return Graph_ClipTransferToTile(entry, sourceOrigin, width, height, x, y, textureRect, sourceRect, roundTo4);
}

int Graph_CopyLockedRectToGraph(const RECT *rect, int32_t source, int surface, int mip, int32_t graph, int destX,
                                int destY)
{
	BaseImageRecord image;
	if (Screen_LockDrawTarget(rect, &image, source, surface, mip, 1, 0) < 0)
		return -1;
	RECT whole = {0, 0, image.Width, image.Height};
	Graph_TransferImageRectCore(&whole, destX, destY, graph, &image, NULL, 0, 0, 0, 0);
	Screen_UnlockDrawTarget();
	return 0;
}

void Draw_DeviceProjection(FloatMatrix *out)
{
	const TransformState &t = GraphicsSystem.Transform;
	FloatMatrix projection;
	if (t.Mode2D)
		projection = t.Projection2DF;
	else
		Math_MultiplyMatrix(&projection, &t.ProjectionF, &t.CameraViewportF);
	Math_MultiplyMatrix(out, &projection, &t.AreaInverseF);
}

RECT Draw_OutlineBox(int x1, int y1, int x2, int y2)
{
	int64_t a = x1, b = (int64_t)x2 - 1, c = y1, d = (int64_t)y2 - 1;
	// Four lines of no length: nothing is lit.
	if (a == b && c == d)
		return RECT{x1, y1, x1, y1};
	return RECT{(LONG)(a < b ? a : b), (LONG)(c < d ? c : d), (LONG)((a < b ? b : a) + 1), (LONG)((c < d ? d : c) + 1)};
}
