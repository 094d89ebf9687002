// ZqGraphicsD3D9DrawGraph.cpp
// The graph draws of the Direct3D 9 draw path: a graph at a position,
// scaled into a rectangle, on a free quadrilateral and as a list of
// quads, one textured quad per texture piece appended to the batch.

#include "ZqGraphicsD3D9Draw.h"

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsHardwareDraw.h"
#include "ZqMath.h"

#include <math.h>
#include <string.h>

namespace
{

// Piece i's texture and its blend piece's as the draw textures.
void SetPieceTextures(const GraphRecord *graph, const GraphRecord *blendGraph, int i)
{
	D3D9_Draw_SetTexture(D3D9_Draw_PieceTexture(&Draw_GraphPieces(graph)[i]));
	const GraphTileDrawInfo *blendPiece = Draw_BlendPieceFor(graph, blendGraph, i);
	if (blendPiece == NULL || blendPiece->Tile == NULL)
		D3D9_Draw_SetBlendTexture(NULL, 0, 0);
	else
		D3D9_Draw_SetBlendTexture(D3D9_Draw_PieceTexture(blendPiece), blendPiece->Tile->TextureWidth,
		                          blendPiece->Tile->TextureHeight);
}

// The scene open, the first piece's textures set and the state prepared
// for a graph draw.
void BeginGraphDraw(const GraphRecord *graph, const GraphRecord *blendGraph, int flags)
{
	D3D9_EnsureSceneBegun();
	SetPieceTextures(graph, blendGraph, 0);
	D3D9_Draw_PrepareIfNeeded(flags);
	D3D9_Draw_RebuildStagesIfNeeded(1);
}

// Piece i's textures, with the stages rebuilt when they changed.
void UsePiece(const GraphRecord *graph, const GraphRecord *blendGraph, int i)
{
	SetPieceTextures(graph, blendGraph, i);
	D3D9_Draw_RebuildStagesIfNeeded(1);
}

// One corner of a quad: position, texture coordinates and blend-texture
// coordinates (read with a blend texture only).
struct QuadCorner
{
	float X, Y, U, V, BlendU, BlendV;
};

// Writes count vertices in the batch's vertex layout at the corners of
// the order; the colour goes into every vertex.
int AppendCorners(const QuadCorner *corners, const int *order, int count)
{
	uint8_t *at = (uint8_t *)D3D9_Draw_Reserve(count, D3DPT_TRIANGLELIST);
	if (at == NULL)
		return -1;
	int sub = D3D9Batch.SubKind;
	float z = GraphicsSystem.Draw.Depth2D;
	uint32_t color = D3D9DrawColor;
	for (int i = 0; i < count; i++)
	{
		const QuadCorner &c = corners[order[i]];
		if (sub == 2)
		{
			// rhw and the specular colour are filled once for the buffer.
			D3D9Vertex2DBlend *v = (D3D9Vertex2DBlend *)at + i;
			v->X = c.X;
			v->Y = c.Y;
			v->Z = z;
			v->Color = color;
			v->BlendU = c.BlendU;
			v->BlendV = c.BlendV;
			v->U = c.U;
			v->V = c.V;
		}
		else if (sub == 1)
		{
			Vertex2D *v = (Vertex2D *)at + i;
			v->x = c.X;
			v->y = c.Y;
			v->z = z;
			memcpy(&v->b, &color, 4);
			v->u = c.U;
			v->v = c.V;
		}
		else
		{
			D3D9Vertex2DColor *v = (D3D9Vertex2DColor *)at + i;
			v->X = c.X;
			v->Y = c.Y;
			v->Z = z;
			v->Color = color;
		}
	}
	return 0;
}

// A quad as two triangles: top-left, top-right, bottom-left and
// bottom-right, bottom-left, top-right.
int AppendQuad(const QuadCorner corners[4])
{
	static const int order[6] = {0, 1, 2, 3, 2, 1};
	return AppendCorners(corners, order, 6);
}

// Blend-texture coordinates of a corner at graph point (px, py), drawn at
// screen point (sx, sy), over the blend piece.
void SetBlendCoords(QuadCorner *c, float px, float py, float sx, float sy, const GraphTileDrawInfo *blendPiece)
{
	if (blendPiece == NULL)
		return;
	const D3D9DrawSettingCache &cache = D3D9DrawCache;
	const DrawSettings &draw = GraphicsSystem.Draw;
	float ox = (float)draw.BlendGraphX, oy = (float)draw.BlendGraphY;
	if (draw.BlendGraphPositionMode == 1)
	{
		c->BlendU = (sx - blendPiece->GraphXF - ox) * cache.BlendInvWidth;
		c->BlendV = (sy - blendPiece->GraphYF - oy) * cache.BlendInvHeight;
		return;
	}
	c->BlendU = (px - blendPiece->GraphXF + ox) * cache.BlendInvWidth;
	c->BlendV = (py - blendPiece->GraphYF + oy) * cache.BlendInvHeight;
}

// One quad per piece of the graph, each piece's textures set first. place
// (piece, corner k, corner) puts corner k on the screen and returns the
// graph point it shows, from which its blend-texture coordinates come.
template <typename Place> int AppendPieceQuads(GraphRecord *graph, GraphRecord *blendGraph, Place place)
{
	for (int i = 0; i < graph->Draw.Tiles.Count; i++)
	{
		if (i > 0)
			UsePiece(graph, blendGraph, i);
		const GraphTileDrawInfo &piece = Draw_GraphPieces(graph)[i];
		const GraphTileDrawInfo *blendPiece = Draw_BlendPieceFor(graph, blendGraph, i);
		QuadCorner corners[4];
		for (int k = 0; k < 4; k++)
		{
			QuadCorner &c = corners[k];
			c = QuadCorner{0.0f, 0.0f, piece.Vertices[k].U, piece.Vertices[k].V, 0.0f, 0.0f};
			GraphTileVertex shown = place(piece, k, &c);
			SetBlendCoords(&c, shown.X, shown.Y, c.X, c.Y, blendPiece);
		}
		if (AppendQuad(corners) < 0)
			return -1;
	}
	return 0;
}

// The draw of a graph placed by an axis-aligned mapping: box is the
// integer rectangle it covers, for the clip decision.
int DrawPlacedGraph(const RECT &box, const GraphPlacement &place, GraphRecord *graph, GraphRecord *blendGraph,
                    int flags)
{
	int count = graph->Draw.Tiles.Count;
	if (count <= 0)
		return -1;
	BeginGraphDraw(graph, blendGraph, flags);
	bool clip = false;
	if (!GraphicsSystem.Draw.VertexShader2D)
	{
		const RECT &area = GraphicsSystem.Draw.DrawArea;
		if (box.right <= area.left || box.bottom <= area.top || box.left >= area.right || box.top >= area.bottom)
			return 0;
		clip = box.left < area.left || box.top < area.top || box.right > area.right || box.bottom > area.bottom;
	}
	return AppendPieceQuads(graph, blendGraph, [&](const GraphTileDrawInfo &piece, int k, QuadCorner *c) {
		const GraphTileVertex &v = piece.Vertices[k];
		c->X = place.X + v.X * place.ScaleX;
		c->Y = place.Y + v.Y * place.ScaleY;
		if (clip && piece.Tile != NULL)
			Draw_ClampCornerToArea(c, piece.Tile, place.ScaleX, place.ScaleY);
		return GraphTileVertex{(c->X - place.X) / place.ScaleX, (c->Y - place.Y) / place.ScaleY, 0.0f, 0.0f};
	});
}

// A piece drawn as an 8 x 8 grid of vertices spread over the quadrilateral.
int DrawPieceGrid(const double corners[4][2], const GraphTileDrawInfo *piece)
{
	Vertex2D grid[ZQ_DRAW_PIECE_GRID * ZQ_DRAW_PIECE_GRID];
	Draw_FillPieceGrid(corners, piece, D3D9DrawColor, GraphicsSystem.Draw.Depth2D, grid);
	return D3D9_DrawGraphGridStrip(grid, ZQ_DRAW_PIECE_GRID, ZQ_DRAW_PIECE_GRID);
}

int TransparentFlag(int transparent)
{
	return transparent ? ZQ_D3D9_PREPARE_TRANSPARENT : 0;
}

} // namespace

int D3D9_Hardware_DrawGraphAt(int x, int y, float xf, float yf, GraphRecord *graph, GraphRecord *blendGraph,
                              int transparent, int exact)
{
	if (!D3D9_Dev_IsCreated() || graph == NULL)
		return -1;
	int flags = TransparentFlag(transparent) | (exact ? ZQ_D3D9_PREPARE_PIXEL_EXACT : 0) | D3D9_Draw_GraphFlags(graph);
	RECT box = {x, y, x + graph->Width, y + graph->Height};
	return DrawPlacedGraph(box, GraphPlacement{xf - 0.5f, yf - 0.5f, 1.0f, 1.0f}, graph, blendGraph, flags);
}

int D3D9_Hardware_DrawGraphScaled(int x1, int y1, int x2, int y2, float xf1, float yf1, float xf2, float yf2,
                                  GraphRecord *graph, GraphRecord *blendGraph, int transparent, int filter)
{
	if (!D3D9_Dev_IsCreated() || graph == NULL || x1 == x2 || y1 == y2 || graph->WidthF == 0.0f ||
	    graph->HeightF == 0.0f)
		return -1;
	bool exact = filter && GraphicsSystem.Draw.DrawMode != 1;
	int flags = TransparentFlag(transparent) | (exact ? ZQ_D3D9_PREPARE_PIXEL_EXACT : 0) | D3D9_Draw_GraphFlags(graph);
	RECT box = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
	GraphPlacement place = {xf1 - 0.5f, yf1 - 0.5f, (xf2 - xf1) / graph->WidthF, (yf2 - yf1) / graph->HeightF};
	return DrawPlacedGraph(box, place, graph, blendGraph, flags);
}

int D3D9_Hardware_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord *graph,
                                GraphRecord *blendGraph, int transparent, int filter)
{
	if (!D3D9_Dev_IsCreated() || graph == NULL)
		return -1;
	if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
		return D3D9_Hardware_DrawGraphScaled(x1, y1, x4, y4, (float)x1, (float)y1, (float)x4, (float)y4, graph,
		                                     blendGraph, transparent, filter);
	if (blendGraph == NULL)
		return D3D9_Hardware_DrawGraphQuadF((float)x1 - 0.5f, (float)y1 - 0.5f, (float)x2 - 0.5f, (float)y2 - 0.5f,
		                                    (float)x3 - 0.5f, (float)y3 - 0.5f, (float)x4 - 0.5f, (float)y4 - 0.5f,
		                                    graph, NULL, transparent, filter);
	int count = graph->Draw.Tiles.Count;
	if (count <= 0 || graph->WidthF == 0.0f || graph->HeightF == 0.0f)
		return -1;
	int flags = TransparentFlag(transparent) | ZQ_D3D9_PREPARE_PIXEL_EXACT | D3D9_Draw_GraphFlags(graph);
	BeginGraphDraw(graph, blendGraph, flags);
	float w = graph->WidthF, h = graph->HeightF;
	return AppendPieceQuads(graph, blendGraph, [&](const GraphTileDrawInfo &piece, int k, QuadCorner *c) {
		// Each corner goes through the affine map of the triangle it lies
		// in: the top-left one or the bottom-right one.
		const GraphTileVertex &v = piece.Vertices[k];
		if (piece.OnAntiDiagonal[k])
		{
			c->X = (float)x1 + v.X / w * (float)(x2 - x1) + v.Y / h * (float)(x3 - x1);
			c->Y = (float)y1 + v.X / w * (float)(y2 - y1) + v.Y / h * (float)(y3 - y1);
		}
		else
		{
			c->X = (float)x4 + (v.X - w) / w * (float)(x4 - x3) + (v.Y - h) / h * (float)(x4 - x2);
			c->Y = (float)y4 + (v.X - w) / w * (float)(y4 - y3) + (v.Y - h) / h * (float)(y4 - y2);
		}
		return v;
	});
}

int D3D9_Hardware_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphRecord *graph, GraphRecord *blendGraph, int transparent, int filter)
{
	if (!D3D9_Dev_IsCreated() || graph == NULL)
		return -1;
	if (blendGraph != NULL)
		return D3D9_Hardware_DrawGraphQuad(Math_TruncToInt(x1), Math_TruncToInt(y1), Math_TruncToInt(x2),
		                                   Math_TruncToInt(y2), Math_TruncToInt(x3), Math_TruncToInt(y3),
		                                   Math_TruncToInt(x4), Math_TruncToInt(y4), graph, blendGraph, transparent,
		                                   filter);
	int count = graph->Draw.Tiles.Count;
	if (count <= 0 || graph->WidthF == 0.0f || graph->HeightF == 0.0f)
		return -1;
	BeginGraphDraw(graph, NULL, TransparentFlag(transparent) | D3D9_Draw_GraphFlags(graph));
	const float quad[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
	if (count == 1)
		return D3D9_Draw_GraphPartQuadF(quad, &Draw_GraphPieces(graph)[0], 0);
	const double corners[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
	for (int i = 0; i < count; i++)
	{
		const GraphTileDrawInfo &piece = Draw_GraphPieces(graph)[i];
		float c[4][2];
		for (int k = 0; k < 4; k++)
			Draw_QuadBilinear(corners, (double)piece.Vertices[k].X / graph->WidthF,
			         (double)piece.Vertices[k].Y / graph->HeightF, &c[k][0], &c[k][1]);
		if (D3D9_Draw_GraphPartQuadF(c, &piece, 0) < 0)
			return -1;
	}
	return 0;
}

int D3D9_Draw_GraphPartQuadF(const float corners[4][2], const GraphTileDrawInfo *piece, int noGrid)
{
	if (!D3D9_Dev_IsCreated() || piece == NULL || piece->Tile == NULL)
		return -1;
	D3D9_Draw_SetTexture(D3D9_Draw_PieceTexture(piece));
	D3D9_Draw_RebuildStagesIfNeeded(1);
	float x1 = corners[0][0], y1 = corners[0][1], x2 = corners[1][0], y2 = corners[1][1], x3 = corners[2][0],
	      y3 = corners[2][1], x4 = corners[3][0], y4 = corners[3][1];
	bool parallelogram = fabsf((x2 - x1) - (x4 - x3)) < 1.0f && fabsf((y2 - y1) - (y4 - y3)) < 1.0f;
	if (!parallelogram && !noGrid)
	{
		const double quad[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
		return DrawPieceGrid(quad, piece);
	}
	// The coordinates are pulled 1/16 texel inward so that bilinear
	// sampling stays inside the piece.
	float du = 0.0625f / (float)piece->Tile->TextureWidth, dv = 0.0625f / (float)piece->Tile->TextureHeight;
	float ul = piece->Vertices[0].U + du, ur = piece->Vertices[3].U - du, vt = piece->Vertices[0].V + dv,
	      vb = piece->Vertices[3].V - dv;
	const QuadCorner quad[4] = {{x1, y1, ul, vt, 0.0f, 0.0f},
	                            {x2, y2, ur, vt, 0.0f, 0.0f},
	                            {x3, y3, ul, vb, 0.0f, 0.0f},
	                            {x4, y4, ur, vb, 0.0f, 0.0f}};
	// A quadrilateral whose two triangles both turn the wrong way is split
	// along its other diagonal.
	float first = (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1);
	float second = (x3 - x4) * (y2 - y4) - (y3 - y4) * (x2 - x4);
	if (first <= 0.0f && second <= 0.0f)
	{
		static const int swapped[6] = {0, 1, 3, 0, 3, 2};
		return AppendCorners(quad, swapped, 6);
	}
	return AppendQuad(quad);
}

int D3D9_Hardware_DrawGraphQuadListF(const GraphQuadListParams *list, GraphRecord *graph, GraphRecord *blendGraph)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	if (list == NULL || graph == NULL || graph->Draw.Tiles.Count != 1 || list->Count < 0 ||
	    (list->Count > 0 && list->Quads == NULL))
		return -1;
	BeginGraphDraw(graph, blendGraph, TransparentFlag(list->Transparent) | D3D9_Draw_GraphFlags(graph));
	const GraphTileDrawInfo &piece = Draw_GraphPieces(graph)[0];
	const GraphTileDrawInfo *blendPiece = Draw_BlendPieceFor(graph, blendGraph, 0);
	for (int i = 0; i < list->Count; i++)
	{
		const float(*q)[4] = list->Quads[i].Corners;
		QuadCorner corners[4];
		for (int k = 0; k < 4; k++)
		{
			corners[k] = QuadCorner{q[k][0], q[k][1], q[k][2], q[k][3], 0.0f, 0.0f};
			SetBlendCoords(&corners[k], piece.Vertices[k].X, piece.Vertices[k].Y, q[k][0], q[k][1], blendPiece);
		}
		if (AppendQuad(corners) < 0)
			return -1;
	}
	return 0;
}
