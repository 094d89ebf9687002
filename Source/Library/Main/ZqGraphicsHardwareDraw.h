// ZqGraphicsHardwareDraw.h
// The geometry both hardware back ends draw alike: the midpoint walk of a
// circle, step for step the software renderer's (a filled circle as spans,
// one call per row it reaches, a row possibly more than once; an outline
// as points), the spans of a ring's row, a corner clipped with its texels,
// a graph's pieces and where they land, and a texture piece spread as an
// 8 x 8 grid over a quadrilateral.

#ifndef ZQ_GRAPHICSHARDWAREDRAW_H
#define ZQ_GRAPHICSHARDWAREDRAW_H

#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMemImgDrawFunction3.h"

#include <stdint.h>
#include <string.h>

// The per-row flags of a filled circle (work buffer 1, one byte per row of
// the draw area down to its bottom), cleared; NULL, logged, when the
// buffer cannot be had.
inline uint8_t *Draw_ReserveCircleRows(void)
{
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	uint32_t rows = (uint32_t)(area.bottom > 0 ? area.bottom : 0);
	if (Draw_ReserveTempBuffer(1, rows) < 0)
	{
		Log_AddTextUtf16(L"メモリの確保に失敗しました in G_D3D_DrawCircle\n");
		return NULL;
	}
	uint8_t *rowDone = (uint8_t *)GraphicsSystem.TempBuffers[1].Pointer;
	if (rows > 0)
		memset(rowDone, 0, rows);
	return rowDone;
}

// Centre (x, y), radius r >= 0; shrinkRight and shrinkBottom (0 or 1) make
// the right and the lower half one pixel shorter. span(row, left, right)
// with both ends inclusive; point(px, py).
template <typename Span, typename Point>
void Draw_WalkCircle(int64_t x, int64_t y, int64_t r, int64_t shrinkRight, int64_t shrinkBottom, bool fill,
                     Span span, Point point)
{
	const int64_t tr = shrinkRight, u = shrinkBottom;
	bool lowers = MemImg_CircleStepLowers(r, 0, r);
	if (fill)
	{
		if (u == 0)
			span(y, x - r, x + r - tr);
		if (lowers)
		{
			span(y + r - u, x, x - tr);
			span(y - r, x, x - tr);
		}
	}
	else
	{
		if (u == 0)
		{
			point(x + r - tr, y);
			point(x - r, y);
		}
		if (tr == 0)
		{
			point(x, y + r - u);
			point(x, y - r);
		}
	}
	int64_t last = r >= 1 ? MemImg_CircleLastStep(r) : 0, py = r;
	for (int64_t px = 1; px <= last; px++)
	{
		py -= lowers ? 1 : 0;
		lowers = MemImg_CircleStepLowers(r, px, py);
		if (fill)
		{
			span(y + px - u, x - py, x + py - tr);
			span(y - px, x - py, x + py - tr);
			if (lowers)
			{
				span(y + py - u, x - px, x + px - tr);
				span(y - py, x - px, x + px - tr);
			}
			continue;
		}
		const int64_t points[8][2] = {{x - py, y + px - u}, {x + py - tr, y + px - u}, {x - py, y - px},
		                              {x + py - tr, y - px}, {x - px, y + py - u},      {x + px - tr, y + py - u},
		                              {x - px, y - py},      {x + px - tr, y - py}};
		for (const int64_t *p : points)
			point(p[0], p[1]);
	}
}

// The column spans of one ring row clipped to the draw area, both ends
// inclusive: the outer span, or the two beside an inner hole. The count.
inline int Draw_ThickCircleRowSpans(const ThickCircleSpanRow &row, const RECT &area, int spans[2][2])
{
	int raw[2][2] = {{row.OuterLeft, row.OuterRight}, {0, -1}};
	if ((row.Flags & 0xC) != 0 && row.InnerLeft < row.InnerRight)
	{
		raw[0][1] = row.InnerLeft;
		raw[1][0] = row.InnerRight;
		raw[1][1] = row.OuterRight;
	}
	int count = 0;
	for (const int *s : raw)
	{
		int left = s[0] > area.left ? s[0] : area.left, right = s[1] < area.right - 1 ? s[1] : area.right - 1;
		if (left <= right)
		{
			spans[count][0] = left;
			spans[count][1] = right;
			count++;
		}
	}
	return count;
}

// Where a graph's pieces land: a point of the graph at (px, py) is drawn
// at (X + px * ScaleX, Y + py * ScaleY).
struct GraphPlacement
{
	float X, Y, ScaleX, ScaleY;
};

inline const GraphTileDrawInfo *Draw_GraphPieces(const GraphRecord *graph)
{
	return graph->Draw.Tiles.Entries;
}

// The blend piece that goes with piece i: the same index when both graphs
// have as many pieces, else the blend graph's first piece.
inline const GraphTileDrawInfo *Draw_BlendPieceFor(const GraphRecord *graph, const GraphRecord *blendGraph, int i)
{
	if (blendGraph == NULL || blendGraph->Draw.Tiles.Count <= 0)
		return NULL;
	return &Draw_GraphPieces(blendGraph)[blendGraph->Draw.Tiles.Count == graph->Draw.Tiles.Count ? i : 0];
}

// The spans of a ring of the given thickness, row by row over the draw
// area: span(row, left, right) with both ends inclusive. -1 when the row
// buffer (work buffer 1) cannot be had.
template <typename Span> int Draw_WalkThickCircle(int cx, int cy, int r, int thickness, Span span)
{
	const RECT area = GraphicsSystem.Draw.DrawArea;
	uint32_t bytes = (uint32_t)(area.bottom > 0 ? area.bottom : 0) * (uint32_t)sizeof(ThickCircleSpanRow);
	if (Draw_ReserveTempBuffer(1, bytes) < 0)
		return -1;
	if (bytes == 0)
		return 0;
	ThickCircleSpanRow *rows = (ThickCircleSpanRow *)GraphicsSystem.TempBuffers[1].Pointer;
	memset(rows, 0, bytes);
	Draw_ComputeThickCircleSpans(cx, cy, r, thickness, rows);
	for (int y = area.top > 0 ? area.top : 0; y < area.bottom; y++)
	{
		if (rows[y].Flags == 0)
			continue;
		int spans[2][2];
		int count = Draw_ThickCircleRowSpans(rows[y], area, spans);
		for (int n = 0; n < count; n++)
			span(y, spans[n][0], spans[n][1]);
	}
	return 0;
}

// A corner (X, Y, U, V) moved into the draw area; its texture coordinates
// move with it by the distance over the texture size times the scale.
template <typename Corner> void Draw_ClampCornerToArea(Corner *c, const GraphTextureTile *tile, float scaleX,
                                                       float scaleY)
{
	const float *area = GraphicsSystem.Draw.DrawAreaF;
	float x = c->X < area[0] ? area[0] : c->X > area[2] ? area[2] : c->X;
	float y = c->Y < area[1] ? area[1] : c->Y > area[3] ? area[3] : c->Y;
	c->U += (x - c->X) / ((float)tile->TextureWidth * scaleX);
	c->V += (y - c->Y) / ((float)tile->TextureHeight * scaleY);
	c->X = x;
	c->Y = y;
}

// The point at fractions (fx, fy) of a quadrilateral (top-left, top-right,
// bottom-left, bottom-right): along the left edge and the right edge,
// then between them.
inline void Draw_QuadBilinear(const double corners[4][2], double fx, double fy, float *x, float *y)
{
	double lx = corners[0][0] + (corners[2][0] - corners[0][0]) * fy,
	       ly = corners[0][1] + (corners[2][1] - corners[0][1]) * fy;
	double rx = corners[1][0] + (corners[3][0] - corners[1][0]) * fy,
	       ry = corners[1][1] + (corners[3][1] - corners[1][1]) * fy;
	*x = (float)(lx + (rx - lx) * fx);
	*y = (float)(ly + (ry - ly) * fx);
}

const int ZQ_DRAW_PIECE_GRID = 8;

// A texture piece spread as an 8 x 8 grid of vertices over the
// quadrilateral, row by row, with the colour (bytes b, g, r, a) and depth
// z; the texture-coordinate edges not at the texture's border are pulled
// in by 0.001 of a texel.
inline void Draw_FillPieceGrid(const double corners[4][2], const GraphTileDrawInfo *piece, uint32_t color, float z,
                               Vertex2D grid[ZQ_DRAW_PIECE_GRID * ZQ_DRAW_PIECE_GRID])
{
	const int n = ZQ_DRAW_PIECE_GRID;
	float ul = piece->Vertices[0].U, ur = piece->Vertices[3].U, vt = piece->Vertices[0].V,
	      vb = piece->Vertices[3].V;
	auto inset = [](float *low, float *high, float by) {
		if (*low >= 0.000001f)
			*low += by;
		if (*high <= 0.99999f)
			*high -= by;
	};
	if (piece->WidthF > 0.0f)
		inset(&ul, &ur, 0.001f * ((ur - ul) / piece->WidthF));
	if (piece->HeightF > 0.0f)
		inset(&vt, &vb, 0.001f * ((vb - vt) / piece->HeightF));
	for (int row = 0; row < n; row++)
		for (int column = 0; column < n; column++)
		{
			double fx = (double)column / (n - 1), fy = (double)row / (n - 1);
			Vertex2D &v = grid[row * n + column];
			Draw_QuadBilinear(corners, fx, fy, &v.x, &v.y);
			v.z = z;
			v.rhw = 1.0f;
			memcpy(&v.b, &color, 4);
			v.u = ul + (ur - ul) * (float)fx;
			v.v = vt + (vb - vt) * (float)fy;
		}
}

#endif
