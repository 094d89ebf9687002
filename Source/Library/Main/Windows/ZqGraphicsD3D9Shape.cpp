// ZqGraphicsD3D9Shape.cpp
// The shapes of the Direct3D 9 draw path: filled and outlined rectangles
// and triangles in the batch, circles and rings drawn as line and point
// lists from a work buffer, and the caller's 2D vertices.

#include "ZqGraphicsD3D9Draw.h"

#include "ZqBaseImage.h"
#include "ZqGraphicsHardwareDraw.h"
#include "ZqGraphicsD3D9.h"
#include "ZqLog.h"

#include <string.h>

namespace
{

// The vertices one circle chunk holds (work buffer 0, 40000 bytes).
const int CIRCLE_CHUNK = 2000;

// The draw colour times the shape's colour code per channel; the alpha
// stays.
uint32_t ShapeColor(uint32_t code)
{
	int red, green, blue;
	Color_DecodeScreenColor(code, &red, &green, &blue);
	uint32_t color = D3D9DrawColor;
	uint32_t r = ((color >> 16) & 0xFF) * (uint32_t)red / 255, g = ((color >> 8) & 0xFF) * (uint32_t)green / 255,
	         b = (color & 0xFF) * (uint32_t)blue / 255;
	return (color & 0xFF000000u) | r << 16 | g << 8 | b;
}

// Untextured shapes draw without the draw texture and prepare for
// themselves.
void BeginShape(void)
{
	D3D9_EnsureSceneBegun();
	D3D9_Draw_SetTexture(NULL);
	D3D9_Draw_PrepareIfNeeded(ZQ_D3D9_PREPARE_MODULATE);
	D3D9_Draw_RebuildStagesIfNeeded(1);
}

// Appends count points of the primitive type in the batch's vertex layout;
// -1 when the batch cannot take them.
int AppendPoints(const float (*points)[2], int count, D3DPRIMITIVETYPE type, uint32_t color)
{
	uint8_t *at = (uint8_t *)D3D9_Draw_Reserve(count, type);
	if (at == NULL)
		return -1;
	int stride = ZQ_D3D9_VERTEX_STRIDES[D3D9Batch.SubKind];
	float z = GraphicsSystem.Draw.Depth2D;
	for (int i = 0; i < count; i++, at += stride)
	{
		// Every layout starts with x, y, z, rhw and the diffuse colour.
		D3D9Vertex2DColor *v = (D3D9Vertex2DColor *)at;
		v->X = points[i][0];
		v->Y = points[i][1];
		v->Z = z;
		v->Color = color;
	}
	return 0;
}

// Appends the axis-aligned rectangles (x1, y1)-(x2, y2) as two triangles
// each.
int AppendRectangles(const float (*rects)[4], int count, uint32_t color)
{
	for (int i = 0; i < count; i++)
	{
		float x1 = rects[i][0], y1 = rects[i][1], x2 = rects[i][2], y2 = rects[i][3];
		const float points[6][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}, {x1, y2}, {x2, y1}};
		if (AppendPoints(points, 6, D3DPT_TRIANGLELIST, color) < 0)
			return -1;
	}
	return 0;
}

// Collects circle vertices in work buffer 0 and draws them a chunk at a
// time, outside the batch.
struct CircleChunk
{
	D3D9Vertex2DColor *Vertices;
	int Count;
	D3DPRIMITIVETYPE Type;
	uint32_t Color;

	void Add(float x, float y)
	{
		Vertices[Count++] = D3D9Vertex2DColor{x, y, GraphicsSystem.Draw.Depth2D, 1.0f, Color};
		if (Count == CIRCLE_CHUNK)
			Draw();
	}

	// A line over the columns a to b (inclusive) of a row, its ends moved
	// by the offsets.
	void AddRow(int a, int b, int y, float offsetA, float offsetB)
	{
		Add((float)a + offsetA, (float)y);
		Add((float)b + 1.0f + offsetB, (float)y);
	}

	void Draw(void)
	{
		if (Count > 0)
		{
			D3D9_SelectVertexKind2D(1);
			D3D9_Dev_DrawPrimitiveUP(Type, D3D9_Draw_PrimitiveCount(Type, Count), Vertices, sizeof(D3D9Vertex2DColor));
			GraphicsSystem.DrawCallsThisFrame++;
		}
		Count = 0;
	}
};

// The circle's work buffer and preparation; false when the buffer cannot
// be had.
bool BeginCircle(CircleChunk *chunk, D3DPRIMITIVETYPE type, uint32_t code)
{
	D3D9_Draw_FlushForChange();
	if (Draw_ReserveTempBuffer(0, CIRCLE_CHUNK * sizeof(D3D9Vertex2DColor)) < 0)
		return false;
	BeginShape();
	*chunk = CircleChunk{(D3D9Vertex2DColor *)GraphicsSystem.TempBuffers[0].Pointer, 0, type, ShapeColor(code)};
	return true;
}

// Clamps the columns a to b into the draw area; false when nothing is
// left.
bool ClampColumns(const RECT &area, int64_t *a, int64_t *b)
{
	if (*a < area.left)
		*a = area.left;
	if (*b > area.right - 1)
		*b = area.right - 1;
	return *a <= *b;
}

bool ValidCallerVertices(const Vertex2D *vertices, int count, int type)
{
	return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN && count >= 0 && (count == 0 || vertices != NULL);
}

// The caller's vertices drawn at once with a texture (or none), outside
// the batch.
int DrawCallerVertices(const Vertex2D *vertices, int count, int type, IDirect3DBaseTexture9 *texture, int flags)
{
	D3D9_Draw_FlushForChange();
	D3D9_EnsureSceneBegun();
	D3D9_Draw_SetBlendTexture(NULL, 0, 0);
	D3D9_Draw_SetTexture(texture);
	D3D9_Draw_PrepareIfNeeded(flags);
	D3D9_Draw_RebuildStagesIfNeeded(1);
	UINT primitives = D3D9_Draw_PrimitiveCount(type, count);
	if (primitives == 0)
		return 0;
	D3D9_SelectVertexKind2D(0);
	D3D9_Dev_DrawPrimitiveUP((D3DPRIMITIVETYPE)type, primitives, vertices, sizeof(Vertex2D));
	GraphicsSystem.DrawCallsThisFrame++;
	return 0;
}

} // namespace

int D3D9_Hardware_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	RECT rect = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
	Draw_ClipRectToBounds(&rect, &GraphicsSystem.Draw.DrawArea);
	if ((rect.right <= rect.left || rect.bottom <= rect.top) && !GraphicsSystem.Draw.VertexShader2D)
		return 0;
	BeginShape();
	const float rects[1][4] = {{(float)rect.left, (float)rect.top, (float)rect.right, (float)rect.bottom}};
	return AppendRectangles(rects, 1, ShapeColor(color));
}

int D3D9_Hardware_DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	if (!D3D9_Dev_IsCreated())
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

int D3D9_Hardware_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	BeginShape();
	uint32_t c = ShapeColor(color);
	const float p[3][2] = {{(float)x1, (float)y1}, {(float)x2, (float)y2}, {(float)x3, (float)y3}};
	if (!fill)
	{
		const float lines[6][2] = {{p[0][0], p[0][1]}, {p[1][0], p[1][1]}, {p[1][0], p[1][1]},
		                           {p[2][0], p[2][1]}, {p[2][0], p[2][1]}, {p[0][0], p[0][1]}};
		return AppendPoints(lines, 6, D3DPT_LINELIST, c);
	}
	int64_t cross = (int64_t)(x2 - x1) * (y3 - y1) - (int64_t)(x3 - x1) * (y2 - y1);
	int cull = GraphicsSystem.Draw.CullMode;
	bool swap = (cull == 1 && cross <= 0) || (cull == 2 && cross >= 0);
	int second = swap ? 2 : 1, third = swap ? 1 : 2;
	const float triangle[3][2] = {{p[0][0], p[0][1]}, {p[second][0], p[second][1]}, {p[third][0], p[third][1]}};
	return AppendPoints(triangle, 3, D3DPT_TRIANGLELIST, c);
}

int D3D9_Hardware_DrawCircle(int cx, int cy, int r, uint32_t color, int fill, int shrinkRight, int shrinkBottom)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	CircleChunk chunk;
	if (!BeginCircle(&chunk, fill ? D3DPT_LINELIST : D3DPT_POINTLIST, color))
		return -1;
	if (r < 0)
		return 0;
	const RECT area = GraphicsSystem.Draw.DrawArea;
	uint8_t *rowDone = NULL;
	if (fill && (rowDone = Draw_ReserveCircleRows()) == NULL)
		return -1;
	const float offsetA = D3D9PixelCentre.A, offsetB = D3D9PixelCentre.B;
	// Each row of a filled circle is drawn once, from its first span.
	auto span = [&](int64_t row, int64_t a, int64_t b) {
		if (row < area.top || row >= area.bottom || a > b || rowDone[row] || !ClampColumns(area, &a, &b))
			return;
		rowDone[row] = 1;
		chunk.AddRow((int)a, (int)b, (int)row, offsetA, offsetB);
	};
	auto point = [&](int64_t x, int64_t y) {
		if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
			chunk.Add((float)x, (float)y);
	};
	Draw_WalkCircle(cx, cy, r, shrinkRight ? 1 : 0, shrinkBottom ? 1 : 0, fill != 0, span, point);
	chunk.Draw();
	return 0;
}

int D3D9_Hardware_DrawCircleThick(int cx, int cy, int r, uint32_t color, int thickness)
{
	if (!D3D9_Dev_IsCreated() || thickness <= 1)
		return -1;
	CircleChunk chunk;
	if (!BeginCircle(&chunk, D3DPT_LINELIST, color))
		return -1;
	auto span = [&chunk](int y, int left, int right) { chunk.AddRow(left, right, y, 0.0f, 0.0f); };
	if (Draw_WalkThickCircle(cx, cy, r, thickness, span) < 0)
		return -1;
	chunk.Draw();
	return 0;
}

int D3D9_Hardware_DrawPrimitive2D(Vertex2D *vertices, int count, int type, GraphRecord *graph, int transparent,
                                  int with3D, int, int, int piece)
{
	if (!D3D9_Dev_IsCreated() || !ValidCallerVertices(vertices, count, type))
		return -1;
	if (graph != NULL && (piece < 0 || piece >= graph->Draw.Tiles.Count))
		return -1;
	int flags = (transparent ? ZQ_D3D9_PREPARE_TRANSPARENT : 0) | (with3D ? 0x58F8 : 0x5078);
	IDirect3DBaseTexture9 *texture = NULL;
	if (graph != NULL)
	{
		flags |= D3D9_Draw_GraphFlags(graph);
		texture = D3D9_Draw_PieceTexture(&graph->Draw.Tiles.Entries[piece]);
	}
	return DrawCallerVertices(vertices, count, type, texture, flags);
}

int D3D9_Draw_GraphPrimitive2D(Vertex2D *vertices, int count, int type, void *record, int transparent,
                               int mirrorMode, int with3D, int mirrorU, int mirrorV, int piece, int isShadowMap)
{
	if (!D3D9_Dev_IsCreated() || !ValidCallerVertices(vertices, count, type))
		return -1;
	int flags = 0x58F8;
	if (mirrorMode == 1)
		flags &= ~0x4078;
	if (!with3D)
		flags &= ~0x880;
	if (transparent)
		flags |= ZQ_D3D9_PREPARE_TRANSPARENT;
	IDirect3DBaseTexture9 *texture = NULL;
	float left = 0.0f, top = 0.0f, right = 1.0f, bottom = 1.0f;
	if (isShadowMap)
	{
		ShadowMapRecord *map = (ShadowMapRecord *)record;
		if (map != NULL && map->Platform != NULL)
			texture = (IDirect3DBaseTexture9 *)map->Platform[0];
		flags |= ZQ_D3D9_PREPARE_TEXTURE;
	}
	else if (record != NULL)
	{
		GraphRecord *graph = (GraphRecord *)record;
		if (piece < 0 || piece >= graph->Draw.Tiles.Count)
			return -1;
		const GraphTileDrawInfo &tile = graph->Draw.Tiles.Entries[piece];
		texture = D3D9_Draw_PieceTexture(&tile);
		flags |= D3D9_Draw_GraphFlags(graph);
		left = tile.Vertices[0].U, top = tile.Vertices[0].V, right = tile.Vertices[3].U, bottom = tile.Vertices[3].V;
	}
	if (mirrorMode == 1)
	{
		// Each quad's six corners (top-left, top-right, bottom-left,
		// bottom-right, bottom-left, top-right) take the piece's bounds.
		float u0 = mirrorU ? right : left, u1 = mirrorU ? left : right;
		float v0 = mirrorV ? bottom : top, v1 = mirrorV ? top : bottom;
		static const int rightCorner[6] = {0, 1, 0, 1, 0, 1}, lowerCorner[6] = {0, 0, 1, 1, 1, 0};
		for (int i = 0; i + 6 <= count; i += 6)
			for (int k = 0; k < 6; k++)
			{
				vertices[i + k].u = rightCorner[k] ? u1 : u0;
				vertices[i + k].v = lowerCorner[k] ? v1 : v0;
			}
	}
	return DrawCallerVertices(vertices, count, type, texture, flags);
}
