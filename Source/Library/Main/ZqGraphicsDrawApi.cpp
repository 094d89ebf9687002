// ZqGraphicsDrawApi.cpp
// The drawing API: graphs, vertices and shapes through the device or the
// software renderer.

#include "ZqGraphics_.h"

#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Drawing

namespace
{

// The blend graph of the draw under way: its record for the hardware
// calls, and in software the blend image the front hands on.
GraphRecord *CurrentBlendGraph(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// A handle below 1 means that no blend graph is set.
	GraphRecord *blend = state.Draw.BlendGraph >= 1 ? PictureGraph(state.Draw.BlendGraph, 0) : NULL;
	// Also written when there is none, so the blend image of an earlier draw does not carry over
	// into this one.
	if (!state.HardwareRendering)
		state.BlendImage = blend != NULL ? &blend->Draw.Image : NULL;
	return blend;
}

// Steps 2 to 8 of a graph draw: the empty draw area, the inactive window,
// the graph and its pending load, the blend graph, a movie frame and the
// 2D mode. 1 to go on, or the result to return.
int PrepareGraphDraw(int32_t graph, bool checkArea, GraphRecord **record, GraphRecord **blend)
{
	GraphicsSystemState &state = GraphicsSystem;
	// An empty draw area counts as success: the callers pass this 0 on without drawing.
	if (checkArea && state.Draw.DrawAreaEmpty)
		return 0;
	WaitIfInactive();
	if (PictureGraph(graph, 0) == NULL)
		return -1;
	*blend = CurrentBlendGraph();
	// Refused before a movie frame is fetched or the 2D mode entered.
	if (Graph_CheckBlendGraphUsable(PictureGraph(graph, 1)) < 0)
		return -1;
	// Looked up again, since the blend graph was looked up after the first check. This is the
	// pointer handed to the caller.
	GraphRecord *found = PictureGraph(graph, 1);
	if (found == NULL)
		return -1;
	if (found->Orig->Movie != -1)
	{
		Movie_UpdateFrame(found->Orig->Movie, 0);
		// The frame callback may have moved records.
		found = PictureGraph(graph, 1);
		if (found == NULL)
			return -1;
		// The blend record may have moved as well, and in software the blend image that points
		// into it.
		if (*blend != NULL)
			*blend = CurrentBlendGraph();
	}
	*record = found;
	// Left until last, so a refused draw does not switch the projection.
	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	return 1;
}

// Steps 2, 3 and 8 of a primitive.
int PreparePrimitive(void)
{
	// Returns 0 for an empty draw area, which callers pass on as success, or 1 to go on; there is
	// no failure result.
	GraphicsSystemState &state = GraphicsSystem;
	if (state.Draw.DrawAreaEmpty)
		return 0;
	WaitIfInactive();
	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	return 1;
}

// Every x of the rectangle into the draw area's columns, every y into its
// rows.
RECT ClampToDrawArea(RECT rect)
{
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// A rectangle wholly outside collapses onto the nearest edge: with columns 0 to 640, 700 to
	// 750 becomes 640 to 640, an empty width.
	auto clamp = [](LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; };
	rect.left = clamp(rect.left, area.left, area.right);
	rect.right = clamp(rect.right, area.left, area.right);
	rect.top = clamp(rect.top, area.top, area.bottom);
	rect.bottom = clamp(rect.bottom, area.top, area.bottom);
	return rect;
}

// Sorts two opposite corners, which mirrored draws pass swapped: (50, 10) and (20, 40) give left
// 20, top 10, right 50, bottom 40.
RECT OrderedRect(int x1, int y1, int x2, int y2)
{
	return RECT{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// Steps 9 to 12: the route, the subtract emulation and the mask screen
// around the hardware or software call. The draw rectangle is computed only
// when the emulation or the mask screen needs it. Software draws need a
// draw image: without one (before start-up, after a failed mode change)
// they are refused.
template <typename Hardware, typename Software, typename Rectangle>
int RunDraw(bool hardwareRoute, Hardware hardware, Software software, Rectangle rectangle)
{
	const GraphicsSystemState &state = GraphicsSystem;
	if (!hardwareRoute && state.DrawImage == NULL)
		return -1;
	// Blend mode 3 is the subtracting one, and the emulation steps in only for a device without
	// NativeSubtract. Since hardwareRoute is part of the condition, the emulated branch below
	// calls hardware() directly.
	bool emulate = hardwareRoute && state.Draw.BlendMode == 3 && !state.NativeSubtract;
	bool masked = MaskState.InEffect != 0;
	if (!emulate && !masked)
		return hardwareRoute ? hardware() : software();

	RECT rect = rectangle();
	// The mask screen encloses the emulation, so the two inverting fills fall inside the masked
	// draw together with the draw itself. The ends run in reverse order.
	if (masked)
		Mask_BeginMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	int result;
	if (emulate)
	{
		Draw_SubBlendEmulationBegin(&rect);
		result = hardware();
		Draw_SubBlendEmulationEnd(&rect);
	}
	else
		result = hardwareRoute ? hardware() : software();
	// Runs whatever the draw returned, so a failed draw does not leave the masked draw open.
	if (masked)
		Mask_EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	return result;
}

int Truncate(float value)
{
	return Math_TruncToInt(value);
}

// The common body of DrawGraphAt and DrawGraphAtF.
int DrawGraphAtCore(int x, int y, float fx, float fy, int32_t graph, int transparent, int intCoords)
{
	// Takes the position both as int and as float, with intCoords telling the hardware call which
	// was given. The software route and the draw rectangle use the ints, so fractions have no
	// effect there.
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] { return Draw_HardwareDrawGraphAt(x, y, fx, fy, record, blend, transparent, intCoords); },
	    [&] { return Draw_SoftwareGraphAt(x, y, record, transparent); },
	    [&] { return ClampToDrawArea(RECT{x, y, x + record->Width, y + record->Height}); });
}

int DrawGraphScaledCore(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, int32_t graph,
                        int transparent, int intCoords)
{
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] {
		    return Draw_HardwareDrawGraphScaled(x1, y1, x2, y2, fx1, fy1, fx2, fy2, record, blend, transparent,
		                                        intCoords);
	    },
	    [&] { return Draw_SoftwareGraphScaled(x1, y1, x2, y2, record, transparent); },
	    [&] { return ClampToDrawArea(OrderedRect(x1, y1, x2, y2)); });
}

// The graph's validity and pending load, as the draws that hand on to
// another draw check it.
const GraphRecord *ValidGraph(int32_t graph)
{
	return PictureGraph(graph, 0);
}

} // namespace

int ClearDrawTarget(const RECT *rect)
{
	GraphicsSystemState &state = GraphicsSystem;
	// Done before the target is touched, so an earlier masked draw does not stay open across the
	// clear.
	Mask_ClosePendingDraw();
	// A negative left or top selects the whole target instead of being clipped: a rectangle from
	// (-10, 0) to (50, 50) clears everything.
	if (rect != NULL && (rect->left < 0 || rect->top < 0))
		rect = NULL;
	if (state.HardwareRendering)
		return Draw_HardwareClearDrawTarget(rect) < 0 ? -1 : 0;

	// Software clears the first render target graph, or the screen image when no such graph is
	// found.
	GraphRecord *graph = PictureGraph(state.Draw.RenderTargets[0], 0);
	MEMIMG *target = graph != NULL ? &graph->Draw.Image : &state.SoftScreen;
	// Before start-up or after a failed mode change there is nothing to
	// clear.
	if (!MemImg_IsValid(target))
		return -1;
	// Encoded with the target's own colour data, as a graph used as target need not have the
	// screen's pixel format.
	uint32_t color = Color_EncodePixel(target->Base->ColorData, state.BackgroundRed, state.BackgroundGreen,
	                                   state.BackgroundBlue, state.BackgroundAlpha);
	return MemImg_ClearRect(target, rect, color) < 0 ? -1 : 0;
}

// Unlike the float form below, this checks that the library has been started before it touches any
// draw state.
int DrawGraphAt(int x, int y, int32_t graph, int transparent)
{
	if (!System_IsLibraryStarted())
		return -1;
	return DrawGraphAtCore(x, y, (float)x, (float)y, graph, transparent, 1);
}

int DrawGraphAtF(float x, float y, int32_t graph, int transparent)
{
	return DrawGraphAtCore(Truncate(x), Truncate(y), x, y, graph, transparent, 0);
}

int DrawGraphScaled(int x1, int y1, int x2, int y2, int32_t graph, int transparent)
{
	return DrawGraphScaledCore(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2, graph, transparent, 1);
}

int DrawGraphScaledF(float x1, float y1, float x2, float y2, int32_t graph, int transparent)
{
	return DrawGraphScaledCore(Truncate(x1), Truncate(y1), Truncate(x2), Truncate(y2), x1, y1, x2, y2, graph,
	                           transparent, 0);
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int32_t graph,
                   int transparent)
{
	// The caller's corners go clockwise; the core takes them row by row.
	return Draw_GraphQuadFCore(x1, y1, x2, y2, x4, y4, x3, y3, graph, transparent, 0);
}

int Draw_GraphQuadFCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                        int32_t graph, int transparent, int option)
{
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] {
		    return Draw_HardwareDrawGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, record, blend, transparent, option);
	    },
	    [&] { return Draw_SoftwareGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, record, transparent); },
	    [&] {
		    // The rectangle encloses the truncated corners whatever their order. It starts from
		    // corner 0 and grows with the other three, and it is not clamped to the draw area
		    // here.
		    const int xs[4] = {Truncate(x1), Truncate(x2), Truncate(x3), Truncate(x4)};
		    const int ys[4] = {Truncate(y1), Truncate(y2), Truncate(y3), Truncate(y4)};
		    RECT box = {xs[0], ys[0], xs[0], ys[0]};
		    for (int i = 1; i < 4; i++)
		    {
			    box.left = xs[i] < box.left ? xs[i] : box.left;
			    box.right = xs[i] > box.right ? xs[i] : box.right;
			    box.top = ys[i] < box.top ? ys[i] : box.top;
			    box.bottom = ys[i] > box.bottom ? ys[i] : box.bottom;
		    }
		    return box;
	    });
}

// Draws a batch of quads with one graph. On the software route the call does nothing and reports
// 0.
int DrawGraphQuadListF(const GraphQuadListParams *params)
{
	if (!System_IsLibraryStarted())
		return -1;
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(params->Graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] { return Draw_HardwareDrawGraphQuadListF(params, record, blend); }, [] { return 0; },
	    [&] {
		    // Starts inside out, so the first corner sets the four sides.
		    RECT box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
		    for (int i = 0; i < params->Count; i++)
			    for (const float *corner : params->Quads[i].Corners)
			    {
				    int x = Truncate(corner[0]), y = Truncate(corner[1]);
				    box.left = x < box.left ? x : box.left;
				    box.right = x > box.right ? x : box.right;
				    box.top = y < box.top ? y : box.top;
				    box.bottom = y > box.bottom ? y : box.bottom;
			    }
		    // One pixel of margin on each side, as the corners are truncated to whole pixels:
		    // corners from 10.5 to 20.5 give 9 to 21.
		    return RECT{box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
	    });
}

// Draws the whole graph, shifted so that the wanted region falls on (x, y), while the draw area is
// narrowed to that region. Every path after the narrowing runs on to the restoring code at the
// end, so an early return must not be added in between.
int DrawGraphRegion(int x, int y, int srcX, int srcY, int width, int height, int32_t graph, int transparent,
                    int mirrorX, int mirrorY)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	if (width <= 0 || height <= 0)
		return -1;

	// The draw area narrowed to the region, without the other effects of
	// SetDrawClipRect.
	RECT kept = draw.DrawArea;
	float keptF[4];
	memcpy(keptF, draw.DrawAreaF, sizeof(keptF));
	RECT area = {x, y, x + width, y + height};
	// Cut to the former draw area, so a region reaching outside it does not widen what may be
	// drawn on.
	Draw_ClipRectToBounds(&area, &kept);
	draw.DrawArea = area;
	// The software routines keep a clip rectangle of their own, which has to follow the draw area
	// here and again when it is restored.
	if (!state.HardwareRendering)
		MemImg_SetClipRect(&area);
	draw.DrawAreaF[0] = (float)area.left;
	draw.DrawAreaF[1] = (float)area.top;
	draw.DrawAreaF[2] = (float)area.right;
	draw.DrawAreaF[3] = (float)area.bottom;

	int result;
	// With x 100 and srcX 32 the graph is drawn at 68, which brings its column 32 to 100.
	if (!mirrorX && !mirrorY)
		result = DrawGraphAt(x - srcX, y - srcY, graph, transparent);
	else if (const GraphRecord *record = ValidGraph(graph))
	{
		int graphWidth = record->Width, graphHeight = record->Height;
		// Mirrored, the region is counted from the far edge. For a graph 256 wide, srcX 32, width
		// 64 and x 100, the horizontal case gives 100 + 32 + 64 - 256 = -60. Source column 95 then
		// lands on 100 and column 32 on 163, exactly the region. This line does the same for rows.
		int mirroredY = y + srcY + height - graphHeight;
		if (mirrorX)
			result = DrawGraphMirrored(x + srcX + width - graphWidth, mirrorY ? mirroredY : y - srcY, graph,
			                           transparent, mirrorX, mirrorY);
		else
			result = DrawGraphMirrored(x - srcX, mirroredY, graph, transparent, 0, mirrorY);
	}
	else
		result = -1;

	// While a mask is in effect the area goes back through SetDrawClipRect with the kept integer
	// edges; otherwise the integer and float copies are put back directly.
	if (MaskState.InEffect)
		SetDrawClipRect(kept.left, kept.top, kept.right, kept.bottom);
	else
	{
		draw.DrawArea = kept;
		memcpy(draw.DrawAreaF, keptF, sizeof(keptF));
		if (!state.HardwareRendering)
			MemImg_SetClipRect(&kept);
	}
	return result;
}

// Draws a region without touching the draw area. A hardware graph held in one texture tile is
// drawn as a quad; anything else goes through a temporary derived graph.
int DrawGraphRegionF(float x, float y, int srcX, int srcY, int width, int height, int32_t graph, int transparent,
                     int mirrorX, int mirrorY)
{
	const GraphRecord *record = ValidGraph(graph);
	if (record == NULL)
		return -1;
	if (record->Orig->Format.Hardware && record->Draw.Tiles.Count == 1)
	{
		// One texture tile: one quad straight from the tile.
		const GraphTileDrawInfo &entry = record->Draw.Tiles.Entries[0];
		float left = x, right = x + (float)width, top = y, bottom = y + (float)height;
		// Mirroring swaps the screen edges while the texture coordinates below stay in order.
		if (mirrorX)
		{
			float t = left;
			left = right;
			right = t;
		}
		if (mirrorY)
		{
			float t = top;
			top = bottom;
			bottom = t;
		}
		float textureWidth = (float)entry.Tile->TextureWidth, textureHeight = (float)entry.Tile->TextureHeight;
		// Texture coordinates are fractions of the tile's whole texture. With TileX 0, srcX 32,
		// width 64 and a texture 256 wide, u runs from 0.125 to 0.375.
		float u1 = (float)(entry.TileX + srcX) / textureWidth, u2 = (float)(entry.TileX + srcX + width) / textureWidth;
		float v1 = (float)(entry.TileY + srcY) / textureHeight,
		      v2 = (float)(entry.TileY + srcY + height) / textureHeight;
		// Corners go row by row, each as x, y, u, v; DrawGraphQuadListF reads the first two for
		// its draw rectangle.
		GraphQuad quad = {{{left, top, u1, v1}, {right, top, u2, v1}, {left, bottom, u1, v2}, {right, bottom, u2, v2}}};
		GraphQuadListParams params = {1, &quad, graph, transparent};
		return DrawGraphQuadListF(&params);
	}
	int32_t derived = CreateDerivedGraph(srcX, srcY, width, height, graph);
	if (derived < 0)
		return -1;
	// The result is held back so that the derived graph is deleted whether or not the draw worked.
	int result = mirrorX || mirrorY ? DrawGraphMirroredF(x, y, derived, transparent, mirrorX, mirrorY)
	                                : DrawGraphAtF(x, y, derived, transparent);
	Handle_Delete(derived, 0, 0);
	return result;
}

// Cuts the region out as a temporary derived graph and stretches that to the given corners; the
// temporary graph is deleted after a failed draw too.
int DrawGraphRegionScaledF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                           int32_t graph, int transparent)
{
	if (width <= 0 || height <= 0)
		return -1;
	int32_t derived = CreateDerivedGraph(srcX, srcY, width, height, graph);
	if (derived < 0)
		return -1;
	int result = DrawGraphScaledF(x1, y1, x2, y2, derived, transparent);
	Handle_Delete(derived, 0, 0);
	return result;
}

int DrawGraphMirrored(int x, int y, int32_t graph, int transparent, int mirrorX, int mirrorY)
{
	const GraphRecord *record = ValidGraph(graph);
	if (record == NULL)
		return -1;
	// Mirrors by handing swapped corners to the scaled draw: at x 10 with width 64, the left
	// corner becomes 74 and the right one 10. Without any mirroring the plain draw is used.
	int w = record->Width, h = record->Height;
	if (!mirrorX && !mirrorY)
		return DrawGraphAt(x, y, graph, transparent);
	if (!mirrorX)
		return DrawGraphScaled(x, y + h, x + w, y, graph, transparent);
	if (mirrorY)
		return DrawGraphScaled(x + w, y + h, x, y, graph, transparent);
	return DrawGraphScaled(x + w, y, x, y + h, graph, transparent);
}

int DrawGraphMirroredF(float x, float y, int32_t graph, int transparent, int mirrorX, int mirrorY)
{
	const GraphRecord *record = ValidGraph(graph);
	if (record == NULL)
		return -1;
	// Uses the float sizes, so a derived graph with a fractional size keeps it when mirrored.
	float w = record->WidthF, h = record->HeightF;
	if (!mirrorX && !mirrorY)
		return DrawGraphAtF(x, y, graph, transparent);
	if (!mirrorX)
		return DrawGraphScaledF(x, y + h, x + w, y, graph, transparent);
	if (mirrorY)
		return DrawGraphScaledF(x + w, y + h, x, y, graph, transparent);
	return DrawGraphScaledF(x + w, y, x, y + h, graph, transparent);
}

// Makes a temporary graph from the image for each call and deletes it after the draw.
int DrawBaseImageAt(int x, int y, BaseImageRecord *image)
{
	int32_t graph = CreateGraphForBaseImage(image, NULL, 1, 0);
	if (graph < 0)
		return -1;
	// Transparency is switched on when the image's colour format has alpha bits.
	int result = DrawGraphAt(x, y, graph, image->Color.AWidth != 0 ? 1 : 0);
	Handle_Delete(graph, 0, 0);
	return result;
}

// Draws caller-made vertices through the hardware, with or without a graph. The software route and
// a count of zero or less return 0 without drawing, though the graph is still checked first.
int DrawVertexArray2D(const Vertex2D *vertices, int count, int primitiveType, int32_t graph, int transparent)
{
	GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	WaitIfInactive();
	GraphRecord *record = NULL;
	if (graph != ZQ_DRAW_NO_GRAPH)
	{
		record = PictureGraph(graph, 0);
		if (record == NULL)
			return -1;
		if (record->Orig->Movie != -1)
		{
			Movie_UpdateFrame(record->Orig->Movie, 0);
			// Looked up again because updating the movie frame may have moved the records.
			if ((record = PictureGraph(graph, 1)) == NULL)
				return -1;
		}
	}
	// A graph decides the route by where its own picture lives; without one the current rendering
	// mode decides.
	bool hardwareRoute = record != NULL ? record->Orig->Format.Hardware != 0 : state.HardwareRendering != 0;
	if (!hardwareRoute || count <= 0)
		return 0;

	// The back ends reorder colour bytes in place: they always get a copy,
	// in a work buffer that only grows.
	uint32_t bytes = (uint32_t)count * (uint32_t)sizeof(Vertex2D);
	if (bytes > state.VertexWorkBufferSize)
	{
		// The new buffer is had before the old one is freed, so a failed allocation leaves the old
		// buffer and its recorded size valid.
		void *grown = Mem_Allocate(bytes, __FILE__, __LINE__);
		if (grown == NULL)
			return -1;
		Mem_Free(state.VertexWorkBuffer);
		state.VertexWorkBuffer = grown;
		state.VertexWorkBufferSize = bytes;
	}
	Vertex2D *copy = (Vertex2D *)state.VertexWorkBuffer;
	memcpy(copy, vertices, bytes);
	int red, green, blue;
	SplitRgb(draw.BrightColor, &red, &green, &blue);
	// The loop is skipped when neither the bright colour nor the blend strength would change a
	// vertex. A strength below 255 counts only while a blend mode is set.
	bool scaleAlpha = draw.BlendMode != 0 && draw.BlendParam != 255;
	if (red < 255 || green < 255 || blue < 255 || scaleAlpha)
		for (int i = 0; i < count; i++)
		{
			Vertex2D &v = copy[i];
			v.b = (uint8_t)MemImgMulTable[blue][v.b];
			v.g = (uint8_t)MemImgMulTable[green][v.g];
			v.r = (uint8_t)MemImgMulTable[red][v.r];
			if (draw.BlendMode != 0)
				v.a = (uint8_t)MemImgMulTable[draw.BlendParam][v.a];
		}

	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	// The bounds of the vertices are not worked out, so the mask screen and the subtract emulation
	// get the whole draw area.
	return RunDraw(
	    true,
	    [&] {
		    return Draw_HardwareDrawPrimitive2D(copy, count, primitiveType, record, transparent, 0, 0, 0, 0);
	    },
	    [] { return 0; }, [&] { return draw.DrawArea; });
}

int DrawRectangle2D(int x1, int y1, int x2, int y2, uint32_t color, int fill)
{
	return fill ? DrawFilledRectangle2D(x1, y1, x2, y2, color) : DrawRectangleOutline2D(x1, y1, x2, y2, color);
}

int DrawFilledRectangle2D(int x1, int y1, int x2, int y2, uint32_t color)
{
	int go = PreparePrimitive();
	if (go <= 0)
		return go;
	return RunDraw(
	    GraphicsSystem.HardwareRendering != 0, [&] { return Draw_HardwareFillRectangle(x1, y1, x2, y2, color); },
	    [&] { return Draw_SoftwareFillRectangle(x1, y1, x2, y2, color); },
	    [&] { return ClampToDrawArea(RECT{x1, y1, x2, y2}); });
}

int DrawRectangleOutline2D(int x1, int y1, int x2, int y2, uint32_t color)
{
	int go = PreparePrimitive();
	if (go <= 0)
		return go;
	return RunDraw(
	    GraphicsSystem.HardwareRendering != 0,
	    [&] { return Draw_HardwareDrawRectangleOutline(x1, y1, x2, y2, color); },
	    [&] { return Draw_SoftwareRectangleOutline(x1, y1, x2, y2, color); },
	    [&] { return ClampToDrawArea(RECT{x1, y1, x2, y2}); });
}

int DrawCircle2D(int x, int y, int radius, uint32_t color, int fill, int thickness)
{
	// Checks by hand what PreparePrimitive does, because a negative radius is turned away before
	// the 2D mode is entered.
	if (GraphicsSystem.Draw.DrawAreaEmpty)
		return 0;
	WaitIfInactive();
	if (radius < 0)
		return 0;
	GraphicsSystemState &state = GraphicsSystem;
	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	bool hardware = state.HardwareRendering != 0;
	// Only a thickness of 1 takes fill into account. Other values go to the thick circle calls,
	// which have no fill argument.
	if (thickness == 1)
		return RunDraw(
		    hardware, [&] { return Draw_HardwareDrawCircle(x, y, radius, color, fill, 0, 0); },
		    [&] { return Draw_SoftwareCircle(x, y, radius, color, fill, 0, 0); },
		    [&] { return ClampToDrawArea(RECT{x - radius - 1, y - radius - 1, x + radius + 1, y + radius + 1}); });
	// Half the thickness lies outside the radius: radius 50 and thickness 5 reach 52, and with one
	// pixel of margin the rectangle runs from x - 53 to x + 53.
	int outer = radius + thickness / 2;
	return RunDraw(
	    hardware, [&] { return Draw_HardwareDrawCircleThick(x, y, radius, color, thickness); },
	    [&] { return Draw_SoftwareCircleThick(x, y, radius, color, thickness); },
	    [&] { return ClampToDrawArea(RECT{x - outer - 1, y - outer - 1, x + outer + 1, y + outer + 1}); });
}

int DrawTriangle2D(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	int go = PreparePrimitive();
	if (go <= 0)
		return go;
	return RunDraw(
	    GraphicsSystem.HardwareRendering != 0,
	    [&] { return Draw_HardwareDrawTriangle(x1, y1, x2, y2, x3, y3, color, fill); },
	    [&] { return Draw_SoftwareTriangle(x1, y1, x2, y2, x3, y3, color, fill); },
	    [&] {
		    // The box of the first two corners, widened to take in the third.
		    RECT box = OrderedRect(x1, y1, x2, y2);
		    box.left = x3 < box.left ? x3 : box.left;
		    box.right = x3 > box.right ? x3 : box.right;
		    box.top = y3 < box.top ? y3 : box.top;
		    box.bottom = y3 > box.bottom ? y3 : box.bottom;
		    return ClampToDrawArea(box);
	    });
}

void Draw_EnterMode2D(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	TransformState &transform = state.Transform;
	// Checked here as well as in the callers, so a direct call in software or in 2D mode already
	// does nothing.
	if (!state.HardwareRendering || transform.Mode2D)
		return;
	// Draws still waiting were made for the old projection and must go out before it changes.
	Draw_FlushAllPending();
	transform.Mode2D = 1;
	// The marks for the 3D state and the sent projection are cleared along with the switch, so
	// they no longer vouch for what the device holds.
	transform.Applied3D = 0;
	transform.ProjectionSent = 0;
	Draw_HardwareRefreshProjectionMatrix(&transform.Projection2DF);
}

// Applies to software, where the blend graph must cover the drawn graph in both directions. A
// blend graph of 128 by 128 refuses a graph of 128 by 200.
int Graph_CheckBlendGraphUsable(const GraphRecord *graph)
{
	const GraphicsSystemState &state = GraphicsSystem;
	if (state.HardwareRendering)
		return 0;
	// Without a blend graph every graph may be drawn.
	if (state.Draw.BlendGraph < 1)
		return 0;
	const GraphRecord *blend = PictureGraph(state.Draw.BlendGraph, 0);
	// An unknown graph is refused here only when a blend graph is set; otherwise the method has
	// already returned 0.
	if (graph == NULL || blend == NULL || blend->Width < graph->Width || blend->Height < graph->Height)
		return -1;
	return 0;
}

namespace
{

// One half of the subtract emulation: a white fill of the rectangle in
// mode 3 at full strength under a white bright colour, which inverts the
// destination where the device cannot subtract.
void InvertRectForSubtract(const RECT *rect)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	uint32_t white = Color_EncodeScreenColor(255, 255, 255);
	uint32_t bright = draw.BrightColor;
	// The bright colour is held both in the draw settings and by the back end, and the two must
	// change together.
	auto applyBright = [&](uint32_t color) {
		draw.BrightColor = color;
		if (state.HardwareRendering)
			Draw_HardwareUpdateFactorColor();
		else
			MemImg_SetBrightColor(color);
	};
	if (bright != 0xFFFFFF)
		applyBright(0xFFFFFF);
	if (draw.BlendMode != 3 || draw.BlendParam != 255)
	{
		WaitIfInactive();
		if (draw.BlendMode != 3)
		{
			// The mode is changed in place, with StateChanged set so that the change is noticed,
			// rather than through SetBlendModeAndParam.
			draw.BlendMode = 3;
			state.StateChanged = 1;
		}
		draw.BlendParam = 255;
		MemImg_SetBlendMode(3, 255);
		if (state.HardwareRendering)
			Draw_HardwareUpdateFactorColor();
	}
	Draw_HardwareFillRectangle(rect->left, rect->top, rect->right, rect->bottom, white);
	// Puts back the bright colour but leaves mode 3 and strength 255 standing. Both callers
	// therefore read the strength beforehand and set their own mode afterwards.
	if ((bright & 0xFFFFFF) != draw.BrightColor)
		applyBright(bright & 0xFFFFFF);
}

} // namespace

// Inverts the rectangle and then switches to mode 5 for the draw itself. Draw_SubBlendEmulationEnd
// has to follow with the same rectangle, or the destination stays inverted and the mode stays
// changed.
void Draw_SubBlendEmulationBegin(const RECT *rect)
{
	// Read first, because the inverting fill overwrites it with 255.
	int param = GraphicsSystem.Draw.BlendParam;
	InvertRectForSubtract(rect);
	SetBlendModeAndParam(5, param);
}

void Draw_SubBlendEmulationEnd(const RECT *rect)
{
	int param = GraphicsSystem.Draw.BlendParam;
	// The second inversion undoes the first wherever the draw left the pixel alone: 200 becomes 55
	// and then 200 again.
	InvertRectForSubtract(rect);
	SetBlendModeAndParam(3, param);
}

namespace
{

// The narrowest and the widest half-width of the points that a circle's
// midpoint walk draws k rows from its centre; false for none. Step 0 draws
// (r, 0) and (0, r); each later step x draws half-width y on row x and
// half-width x on row y.
bool CircleRowHalfWidths(int64_t r, int64_t last, int64_t k, int64_t *narrow, int64_t *wide)
{
	bool any = false;
	// The first value sets both ends, as the outputs hold nothing valid before that.
	auto take = [&](int64_t half) {
		*narrow = any && *narrow < half ? *narrow : half;
		*wide = any && *wide > half ? *wide : half;
		any = true;
	};
	if (k == 0)
		take(r);
	// The points (0, r) and (0, -r) of step 0 lie straight above and below the centre.
	if (k == (r < 0 ? -r : r))
		take(0);
	if (r >= 1 && k >= 1)
	{
		if (k <= last)
			take(MemImg_CircleY(r, k));
		// Finds the steps whose y equals k: they begin after the last step with y of at least k +
		// 1 and end at the last with y of at least k. Half-widths grow with the step, so the two
		// ends of the run suffice: for steps 3 to 5 these are 3 and 5.
		int64_t first = MemImg_CircleLastStepAtLeast(r, k + 1) + 1, end = MemImg_CircleLastStepAtLeast(r, k);
		// Step 0 has been dealt with above, and steps beyond last are not part of the walk.
		first = first > 1 ? first : 1;
		end = end < last ? end : last;
		if (first <= end)
		{
			take(first);
			take(end);
		}
	}
	return any;
}

} // namespace

// Fills, for each row of the draw area, the outer edges of the ring and the edges of its hole.
// table is indexed by screen row, so it needs area.bottom entries, and its Flags must be zero on
// entry.
int Draw_ComputeThickCircleSpans(int cx, int cy, int radius, int thickness, ThickCircleSpanRow *table)
{
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// Span ends are kept one pixel around the draw area, where they draw
	// the same and fit the table.
	const int64_t lowest = std::max<int64_t>((int64_t)area.left - 1, INT16_MIN);
	const int64_t highest = std::min<int64_t>(area.right, INT16_MAX);
	auto put = [&](bool isOuter, LONG y, int64_t left, int64_t right) {
		ThickCircleSpanRow &row = table[y];
		// Limited before the cast, so an edge far off screen does not wrap in 16 bits. For columns
		// 0 to 640, ends stay within -1 and 640.
		int16_t xl = (int16_t)std::min(std::max(left, lowest), highest);
		int16_t xr = (int16_t)std::min(std::max(right, lowest), highest);
		if (isOuter)
		{
			// Flags 1 and 2 tell that the outer left and right are set, 4 and 8 the same for the
			// inner pair. An unset side takes the first value, even though the zeroed table
			// already reads 0.
			if (!(row.Flags & 1) || xl < row.OuterLeft)
				row.OuterLeft = xl;
			if (!(row.Flags & 2) || xr > row.OuterRight)
				row.OuterRight = xr;
			row.Flags |= 3;
		}
		else
		{
			if (!(row.Flags & 4) || xl > row.InnerLeft)
				row.InnerLeft = xl;
			if (!(row.Flags & 8) || xr < row.InnerRight)
				row.InnerRight = xr;
			row.Flags |= 12;
		}
	};
	int64_t half = thickness / 2;
	// The two radii span thickness pixels. Radius 50 gives 52 and 48 for thickness 5, and 52 and
	// 49 for thickness 4, where the extra 1 makes up for the even number.
	int64_t radii[2] = {(int64_t)radius + half, thickness % 2 == 0 ? (int64_t)radius - half + 1 : radius - half};
	// The outer circle's points widen a row, the inner one's narrow its
	// hole; only the draw area's rows are worked out.
	for (int pass = 0; pass < 2; pass++)
	{
		bool isOuter = pass == 0;
		int64_t r = std::min<int64_t>(std::max<int64_t>(radii[pass], INT32_MIN + 1), INT32_MAX);
		int64_t last = r >= 1 ? MemImg_CircleLastStep(r) : 0, reach = r < 0 ? -r : r;
		// Rows are limited to both the circle and the draw area, with bottom exclusive, so the
		// work does not grow with a huge radius and no row outside the table is written.
		LONG top = (LONG)std::max<int64_t>(area.top, (int64_t)cy - reach);
		LONG bottom = (LONG)std::min<int64_t>(area.bottom, (int64_t)cy + reach + 1);
		for (LONG y = top; y < bottom; y++)
		{
			int64_t narrow, wide;
			// The circle is symmetric, so only the distance from the centre row counts.
			if (CircleRowHalfWidths(r, last, y < cy ? (int64_t)cy - y : (int64_t)y - cy, &narrow, &wide))
				put(isOuter, y, cx - (isOuter ? wide : narrow), cx + (isOuter ? wide : narrow));
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// The software drawing front

int Draw_SoftwareCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7)
{
	MemImg_DrawCircle(GraphicsSystem.DrawImage, x, y, radius, color, fill, p6, p7);
	return 0;
}

int Draw_SoftwareCircleThick(int x, int y, int radius, uint32_t color, int thickness)
{
	GraphicsSystemState &state = GraphicsSystem;
	const RECT &area = state.Draw.DrawArea;
	// Room for each row from 0 to the bottom of the draw area, so that a screen row is its own
	// index. A bottom of 480 takes 480 entries, whatever the top is.
	uint32_t size = (uint32_t)(area.bottom > 0 ? area.bottom : 0) * (uint32_t)sizeof(ThickCircleSpanRow);
	if (Draw_ReserveTempBuffer(1, size) < 0)
		return -1;
	// Read after the reservation, which may have replaced the buffer.
	ThickCircleSpanRow *table = (ThickCircleSpanRow *)state.TempBuffers[1].Pointer;
	if (size == 0)
		return 0;
	// The buffer is reused between draws; old flags would make stale edges look valid.
	memset(table, 0, size);
	Draw_ComputeThickCircleSpans(x, y, radius, thickness, table);
	MEMIMG *dest = state.DrawImage;
	for (int row = area.top; row < area.bottom; row++)
	{
		const ThickCircleSpanRow &span = table[row];
		if (span.Flags == 0)
			continue;
		// With a hole, the row is drawn as two runs. Line ends are passed one past the last pixel:
		// outer 10 to 90 and inner 15 to 85 give 10 to 16 and 85 to 91. Where the inner edges meet
		// or are not set, a single run covers the row.
		if ((span.Flags & 12) != 0 && span.InnerLeft < span.InnerRight)
		{
			MemImg_DrawLine(dest, span.OuterLeft, row, span.InnerLeft + 1, row, color);
			MemImg_DrawLine(dest, span.InnerRight, row, span.OuterRight + 1, row, color);
		}
		else
			MemImg_DrawLine(dest, span.OuterLeft, row, span.OuterRight + 1, row, color);
	}
	return 0;
}

int Draw_SoftwareGraphScaled(int x1, int y1, int x2, int y2, const GraphRecord *graph, int transparent)
{
	RECT rect = {x1, y1, x2, y2};
	// The rectangle is passed on unsorted, as its corner order carries the mirroring.
	MemImg_DrawScaled(GraphicsSystem.DrawImage, &graph->Draw.Image, &rect, transparent, GraphicsSystem.BlendImage);
	return 0;
}

int Draw_SoftwareFillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	RECT rect = {x1, y1, x2, y2};
	MemImg_DrawFilledRect(GraphicsSystem.DrawImage, &rect, color);
	return 0;
}

int Draw_SoftwareGraphAt(int x, int y, const GraphRecord *graph, int transparent)
{
	MemImg_DrawImage(GraphicsSystem.DrawImage, &graph->Draw.Image, x, y, transparent, GraphicsSystem.BlendImage);
	return 0;
}

int Draw_SoftwareRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	int p = GraphicsSystem.Draw.BlendParam;
	// x2 and y2 lie one past the outline: a rectangle from 10 to 20 has its edges on 10 and 19.
	// Each line ends at the point where the next begins, closing the outline.
	const LineRecord lines[4] = {{x1, y1, x2 - 1, y1, color, p},
	                             {x2 - 1, y1, x2 - 1, y2 - 1, color, p},
	                             {x2 - 1, y2 - 1, x1, y2 - 1, color, p},
	                             {x1, y2 - 1, x1, y1, color, p}};
	MemImg_DrawLines(GraphicsSystem.DrawImage, lines, 4);
	return 0;
}

int Draw_SoftwareGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, const GraphRecord *graph,
                           int transparent)
{
	// A NULL graph is accepted: the source is then NULL and the texture coordinates are zero.
	int w = graph != NULL ? graph->Width : 0, h = graph != NULL ? graph->Height : 0;
	// Corners come row by row, each paired with the matching corner of the picture; a clockwise
	// order would twist it.
	const MemImgTriVertex corners[4] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
	const MEMIMG *source = graph != NULL ? &graph->Draw.Image : NULL;
	// Split along the diagonal from top-right to bottom-left.
	const MemImgTriVertex pieces[6] = {corners[0], corners[1], corners[2], corners[1], corners[2], corners[3]};
	// The 2 counts triangles, so six vertices are read.
	Draw_SoftwareTrianglesInRange(GraphicsSystem.DrawImage, source, pieces, 2, transparent, GraphicsSystem.BlendImage,
	                              0);
	return 0;
}

int Draw_SoftwareGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            const GraphRecord *graph, int transparent)
{
	// Software draws quads at whole pixels, so the fractions of the corners are dropped here.
	return Draw_SoftwareGraphQuad(Truncate(x1), Truncate(y1), Truncate(x2), Truncate(y2), Truncate(x3), Truncate(y3),
	                              Truncate(x4), Truncate(y4), graph, transparent);
}

int Draw_SoftwareTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	MEMIMG *dest = GraphicsSystem.DrawImage;
	// Only the value 1 fills; any other value, nonzero ones included, draws the outline.
	if (fill == 1)
	{
		// Without a source image the texture coordinates stay zero, and the colour is passed as
		// the last argument.
		const MemImgTriVertex corners[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
		Draw_SoftwareTrianglesInRange(dest, NULL, corners, 1, 0, GraphicsSystem.BlendImage, color);
		return 0;
	}
	int p = GraphicsSystem.Draw.BlendParam;
	// The third line leads back to the first corner. Each record carries the current blend
	// strength.
	const LineRecord lines[3] = {
	    {x1, y1, x2, y2, color, p}, {x2, y2, x3, y3, color, p}, {x3, y3, x1, y1, color, p}};
	MemImg_DrawLines(dest, lines, 3);
	return 0;
}
