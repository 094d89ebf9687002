// ZqGraphicsD3D11Shape.cpp
// The shapes of the Direct3D 11 draw path: filled and outlined rectangles
// and triangles in the batch, circles and rings drawn in chunks from a
// work buffer, the caller's 2D vertices and textured quad lists.

#include "ZqGraphicsD3D11Draw.h"

#include "ZqBaseImage.h"
#include "ZqGraphicsHardwareDraw.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqLog.h"

#include <string.h>

namespace
{

// The vertices one circle chunk holds (work buffer 0).
const int CIRCLE_CHUNK = 2000;

// The draw colour times the shape's colour code per channel; the alpha
// stays. The byte order is the draw colour's.
uint32_t ShapeColor(uint32_t code)
{
	int red, green, blue;
	Color_DecodeScreenColor(code, &red, &green, &blue);
	uint32_t color = D3D11Draw.Color;
	bool bgra = GraphicsSystem.VertexColorBgra != 0;
	uint32_t shiftRed = bgra ? 16 : 0, shiftBlue = bgra ? 0 : 16;
	uint32_t r = ((color >> shiftRed) & 0xFF) * (uint32_t)red / 255,
	         g = ((color >> 8) & 0xFF) * (uint32_t)green / 255,
	         b = ((color >> shiftBlue) & 0xFF) * (uint32_t)blue / 255;
	return (color & 0xFF000000u) | r << shiftRed | g << 8 | b << shiftBlue;
}

// Untextured shapes draw without the draw texture and prepare for
// themselves.
void BeginShape(void)
{
	if (D3D11Draw.TextureView != NULL || D3D11Draw.Texture != NULL)
		D3D11_Draw_SetTexture(NULL, NULL);
	D3D11_Draw_PrepareIfNeeded(ZQ_D3D11_PREPARE_SHAPE);
	D3D11_Draw_SelectIfNeeded();
}

D3D11Vertex2DColor ShapeVertex(float x, float y, uint32_t color)
{
	return D3D11Vertex2DColor{x, y, GraphicsSystem.Draw.Depth2D, 1.0f, color};
}

// Appends the axis-aligned rectangles (x1, y1)-(x2, y2) as two triangles
// each; -1 when the batch cannot take them.
int AppendRectangles(const float (*rects)[4], int count, uint32_t color)
{
	D3D11Vertex2DColor *v =
	    (D3D11Vertex2DColor *)D3D11_Draw_Reserve(6 * count, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	if (v == NULL)
		return -1;
	for (int i = 0; i < count; i++, v += 6)
	{
		float x1 = rects[i][0], y1 = rects[i][1], x2 = rects[i][2], y2 = rects[i][3];
		v[0] = ShapeVertex(x1, y1, color);
		v[1] = ShapeVertex(x2, y1, color);
		v[2] = ShapeVertex(x1, y2, color);
		v[3] = ShapeVertex(x2, y2, color);
		v[4] = ShapeVertex(x1, y2, color);
		v[5] = ShapeVertex(x2, y1, color);
	}
	return 0;
}

// Collects circle vertices in work buffer 0 and draws them a chunk at a
// time.
struct CircleChunk
{
	D3D11Vertex2DColor *Vertices;
	int Count;
	D3D11_PRIMITIVE_TOPOLOGY Topology;
	uint32_t Color;

	void Add(float x, float y)
	{
		Vertices[Count++] = ShapeVertex(x, y, Color);
		if (Count == CIRCLE_CHUNK)
			Draw();
	}

	// A one-pixel row from column a to column b (inclusive) at height y.
	void AddRow(int a, int b, float y)
	{
		Add((float)a + 0.1f, y);
		Add((float)b + 1.0f + 0.1f, y);
	}

	void Draw(void)
	{
		if (Count > 0)
			D3D11_Draw_VertexArray(0, Topology, Vertices, Count, 1);
		Count = 0;
	}
};

// The circle's work buffer and preparation; false when the buffer cannot
// be had.
bool BeginCircle(CircleChunk *chunk, D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t code)
{
	D3D11_Draw_FlushForChange();
	if (Draw_ReserveTempBuffer(0, CIRCLE_CHUNK * sizeof(D3D11Vertex2DColor)) < 0)
		return false;
	BeginShape();
	*chunk = CircleChunk{(D3D11Vertex2DColor *)GraphicsSystem.TempBuffers[0].Pointer, 0, topology, ShapeColor(code)};
	return true;
}

// Marks a row of a filled circle and adds its span clipped to the area,
// once per row.
void CircleSpan(CircleChunk *chunk, uint8_t *rowDone, const RECT &area, int64_t row, int64_t a, int64_t b)
{
	if (row < area.top || row >= area.bottom || b < area.left || a > area.right - 1 || a > b || rowDone[row])
		return;
	rowDone[row] = 1;
	chunk->AddRow((int)(a > area.left ? a : area.left), (int)(b < area.right - 1 ? b : area.right - 1),
	              (float)row + 0.2f);
}

void CirclePoint(CircleChunk *chunk, const RECT &area, int64_t x, int64_t y)
{
	if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
		chunk->Add((float)x + 0.1f, (float)y + 0.1f);
}

} // namespace

int D3D11_Hardware_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	RECT rect = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
	Draw_ClipRectToBounds(&rect, &GraphicsSystem.Draw.DrawArea);
	if (rect.right <= rect.left || rect.bottom <= rect.top)
		return 0;
	BeginShape();
	const float rects[1][4] = {{(float)rect.left, (float)rect.top, (float)rect.right, (float)rect.bottom}};
	return AppendRectangles(rects, 1, ShapeColor(color));
}

int D3D11_Hardware_DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	RECT box = Draw_OutlineBox(x1, y1, x2, y2);
	if (box.right <= box.left)
		return 0;
	BeginShape();
	float l = (float)box.left, t = (float)box.top, r = (float)box.right, b = (float)box.bottom;
	const float strips[4][4] = {
	    {l, t, r, t + 1}, {r - 1, t + 1, r, b}, {l, t + 1, l + 1, b}, {l + 1, b - 1, r - 1, b}};
	return AppendRectangles(strips, 4, ShapeColor(color));
}

int D3D11_Hardware_DrawCircle(int cx, int cy, int r, uint32_t color, int fill, int shrinkRight, int shrinkBottom)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	CircleChunk chunk;
	if (!BeginCircle(&chunk, fill ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, color))
		return -1;
	if (r < 0)
		return 0;
	const RECT area = GraphicsSystem.Draw.DrawArea;
	uint8_t *rowDone = NULL;
	if (fill && (rowDone = Draw_ReserveCircleRows()) == NULL)
		return -1;
	// The midpoint walk from (0, r), the same steps as the software circle.
	Draw_WalkCircle(
	    cx, cy, r, shrinkRight ? 1 : 0, shrinkBottom ? 1 : 0, fill != 0,
	    [&](int64_t row, int64_t a, int64_t b) { CircleSpan(&chunk, rowDone, area, row, a, b); },
	    [&](int64_t x, int64_t y) { CirclePoint(&chunk, area, x, y); });
	chunk.Draw();
	return 0;
}

int D3D11_Hardware_DrawCircleThick(int cx, int cy, int r, uint32_t color, int thickness)
{
	if (!D3D11_Dev_IsCreated() || thickness < 2)
		return -1;
	CircleChunk chunk;
	if (!BeginCircle(&chunk, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, color))
		return -1;
	auto span = [&chunk](int y, int left, int right) { chunk.AddRow(left, right, (float)y + 0.1f); };
	if (Draw_WalkThickCircle(cx, cy, r, thickness, span) < 0)
		return -1;
	chunk.Draw();
	return 0;
}

int D3D11_Hardware_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	BeginShape();
	uint32_t c = ShapeColor(color);
	const D3D11Vertex2DColor p[3] = {ShapeVertex((float)x1, (float)y1, c), ShapeVertex((float)x2, (float)y2, c),
	                                 ShapeVertex((float)x3, (float)y3, c)};
	if (!fill)
	{
		D3D11Vertex2DColor *v = (D3D11Vertex2DColor *)D3D11_Draw_Reserve(6, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
		if (v == NULL)
			return -1;
		const int order[6] = {0, 1, 1, 2, 2, 0};
		for (int i = 0; i < 6; i++)
			v[i] = p[order[i]];
		return 0;
	}
	D3D11Vertex2DColor *v = (D3D11Vertex2DColor *)D3D11_Draw_Reserve(3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	if (v == NULL)
		return -1;
	int64_t cross = (int64_t)(x2 - x1) * (y3 - y1) - (int64_t)(x3 - x1) * (y2 - y1);
	int cull = GraphicsSystem.Draw.CullMode;
	bool swap = (cull == 1 && cross <= 0) || (cull == 2 && cross >= 0);
	v[0] = p[0];
	v[1] = p[swap ? 2 : 1];
	v[2] = p[swap ? 1 : 2];
	return 0;
}

int D3D11_Hardware_DrawPrimitive2D(Vertex2D *vertices, int count, int topology, GraphRecord *graph, int transparent,
                                   int depthAndFog, int, int, int piece)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (topology < D3D11_PRIMITIVE_TOPOLOGY_POINTLIST || topology > D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP ||
	    count < 0 || (count > 0 && vertices == NULL))
		return -1;
	if (graph != NULL && (piece < 0 || piece >= graph->Draw.Tiles.Count))
		return -1;
	D3D11_Draw_FlushForChange();
	int flags = ZQ_D3D11_PREPARE_CULL | ZQ_D3D11_PREPARE_ADDRESS | (transparent ? ZQ_D3D11_PREPARE_TRANSPARENT : 0);
	if (depthAndFog)
		flags |= ZQ_D3D11_PREPARE_DEPTH_3D | ZQ_D3D11_PREPARE_FOG;
	if (graph != NULL)
	{
		flags |= D3D11_Draw_GraphFlags(graph);
		D3D11_Draw_UsePieceTexture(&graph->Draw.Tiles.Entries[piece], 0);
	}
	else
		D3D11_Draw_SetTexture(NULL, NULL);
	// These vertices carry no blend coordinates: a blend graph of an
	// earlier draw takes no part.
	D3D11_Draw_UseBlendPiece(NULL);
	D3D11_Draw_PrepareIfNeeded(flags);
	D3D11_Draw_SelectIfNeeded();
	if (count == 0)
		return 0;

	// Callers write blue-first colours. A device that takes red-first ones
	// gets a copy with red and blue exchanged: the caller's vertices stay
	// as they are.
	const Vertex2D *source = vertices;
	if (!GraphicsSystem.VertexColorBgra)
	{
		uint32_t bytes = (uint32_t)count * (uint32_t)sizeof(Vertex2D);
		if ((uint64_t)count * sizeof(Vertex2D) > UINT32_MAX || Draw_ReserveTempBuffer(0, bytes) < 0)
			return -1;
		Vertex2D *copy = (Vertex2D *)GraphicsSystem.TempBuffers[0].Pointer;
		memcpy(copy, vertices, bytes);
		for (int i = 0; i < count; i++)
		{
			uint8_t red = copy[i].r;
			copy[i].r = copy[i].b;
			copy[i].b = red;
		}
		source = copy;
	}
	return D3D11_Draw_VertexArray(1, (D3D11_PRIMITIVE_TOPOLOGY)topology, source, count, 1);
}

int D3D11_Hardware_DrawGraphQuadListF(const GraphQuadListParams *list, GraphRecord *graph, GraphRecord *blendGraph)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (list == NULL || graph == NULL || graph->Draw.Tiles.Count != 1 || list->Count < 0 ||
	    (list->Count > 0 && list->Quads == NULL))
		return -1;
	const GraphTileDrawInfo &piece = graph->Draw.Tiles.Entries[0];
	const GraphTileDrawInfo *blendPiece =
	    blendGraph != NULL && blendGraph->Draw.Tiles.Count > 0 ? &blendGraph->Draw.Tiles.Entries[0] : NULL;
	D3D11_Draw_UsePieceTexture(&piece, 0);
	D3D11_Draw_UseBlendPiece(blendPiece);
	D3D11_Draw_PrepareIfNeeded((list->Transparent ? ZQ_D3D11_PREPARE_TRANSPARENT : 0) | D3D11_Draw_GraphFlags(graph));
	D3D11_Draw_SelectIfNeeded();
	// The blend coordinates come from the graph's own piece over the blend
	// piece, corner by corner, the same for every quad.
	float blendUv[4][2] = {};
	if (blendPiece != NULL)
		for (int k = 0; k < 4; k++)
		{
			blendUv[k][0] = (piece.Vertices[k].X - blendPiece->Vertices[k].X) * D3D11Draw.BlendInvWidth;
			blendUv[k][1] = (piece.Vertices[k].Y - blendPiece->Vertices[k].Y) * D3D11Draw.BlendInvHeight;
		}
	for (int i = 0; i < list->Count; i++)
	{
		const float(*q)[4] = list->Quads[i].Corners;
		D3D11QuadCorner corners[4];
		for (int k = 0; k < 4; k++)
			corners[k] = D3D11QuadCorner{q[k][0], q[k][1], q[k][2], q[k][3], blendUv[k][0], blendUv[k][1]};
		if (D3D11_Draw_AppendQuad(corners) < 0)
			return -1;
	}
	return 0;
}
