// ZqGraphicsD3D11DrawGraph.cpp
// The graph draws of the Direct3D 11 draw path: a graph at a position,
// scaled into a rectangle, and on a free quadrilateral, one textured quad
// per texture piece appended to the batch.

#include "ZqGraphicsD3D11Draw.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsHardwareDraw.h"
#include "ZqMath.h"

#include <math.h>
#include <string.h>

namespace
{

// The first piece's textures set and the state prepared for a graph draw.
void BeginGraphDraw(const GraphRecord *graph, const GraphRecord *blendGraph, int flags)
{
	// Indexes piece 0 without a check, so a caller must have made sure that the graph has at least
	// one piece. The check argument stays 0 here because the preparation may ask for a new shader
	// choice too; the last call then settles both at once.
	D3D11_Draw_UsePieceTexture(&Draw_GraphPieces(graph)[0], 0);
	// Runs even when the draw has no blend graph: a NULL piece makes the blend texture be
	// forgotten, so that one set by an earlier draw does not carry over.
	D3D11_Draw_UseBlendPiece(Draw_BlendPieceFor(graph, blendGraph, 0));
	D3D11_Draw_PrepareIfNeeded(flags);
	D3D11_Draw_SelectIfNeeded();
}

// Piece i's textures, with the shader choice when they changed.
void UsePiece(const GraphRecord *graph, const GraphRecord *blendGraph, int i)
{
	D3D11_Draw_UsePieceTexture(&Draw_GraphPieces(graph)[i], 0);
	// Without a blend graph nothing changes between pieces, since BeginGraphDraw has already
	// settled the blend texture.
	if (blendGraph != NULL)
		D3D11_Draw_UseBlendPiece(Draw_BlendPieceFor(graph, blendGraph, i));
	D3D11_Draw_SelectIfNeeded();
}

// Blend-texture coordinates of a corner at graph point (px, py) over the
// blend piece.
void SetBlendCoords(D3D11QuadCorner *c, float px, float py, const GraphTileDrawInfo *blendPiece)
{
	// Without a blend piece the coordinates stay at the 0 the caller filled in.
	if (blendPiece == NULL)
		return;
	const D3D11DrawState &d = D3D11Draw;
	// The inverse size belongs to the blend texture currently set, so the piece's textures must be
	// set before its corners are placed. With a blend piece starting at 32 and a texture 64 wide,
	// point 40 gives (40 - 32) / 64 = 0.125.
	c->BlendU = (px - blendPiece->GraphXF) * d.BlendInvWidth;
	c->BlendV = (py - blendPiece->GraphYF) * d.BlendInvHeight;
}

// Appends one quad per texture piece of the graph, switching textures
// between pieces; placeCorner fills corner k of a piece.
template <class PlaceCorner>
int AppendPieceQuads(GraphRecord *graph, GraphRecord *blendGraph, PlaceCorner placeCorner)
{
	for (int i = 0; i < graph->Draw.Tiles.Count; i++)
	{
		// Piece 0 was set by BeginGraphDraw, which has to run first. A texture change draws the
		// batch before it takes effect, so quads already appended keep their own texture.
		if (i > 0)
			UsePiece(graph, blendGraph, i);
		const GraphTileDrawInfo &piece = Draw_GraphPieces(graph)[i];
		const GraphTileDrawInfo *blendPiece = Draw_BlendPieceFor(graph, blendGraph, i);
		D3D11QuadCorner corners[4];
		for (int k = 0; k < 4; k++)
			placeCorner(piece, k, blendPiece, &corners[k]);
		// Stops at the first refused quad; pieces appended before it are not taken back.
		if (D3D11_Draw_AppendQuad(corners) < 0)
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
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// A box that only touches an edge counts as outside: with an area from 0 to 640, a box
	// starting at 640 draws nothing. This is a success, and the state has been prepared by then
	// all the same.
	if (box.right <= area.left || box.bottom <= area.top || box.left >= area.right || box.top >= area.bottom)
		return 0;
	// Corners are clamped only when the box crosses the draw area's edge; a box wholly inside
	// skips that work.
	bool clip = box.left < area.left || box.top < area.top || box.right > area.right || box.bottom > area.bottom;
	auto placeCorner = [&](const GraphTileDrawInfo &piece, int k, const GraphTileDrawInfo *blendPiece,
	                       D3D11QuadCorner *c) {
		const GraphTileVertex &v = piece.Vertices[k];
		*c = D3D11QuadCorner{place.X + v.X * place.ScaleX, place.Y + v.Y * place.ScaleY, v.U, v.V, 0.0f, 0.0f};
		if (clip)
			Draw_ClampCornerToArea(c, piece.Tile, place.ScaleX, place.ScaleY);
		// Taken after the clamp, so a moved corner gets matching blend coordinates. The distance
		// is in target pixels and not divided by the scale: at scale 2, graph point 30 reads the
		// blend graph at 60.
		SetBlendCoords(c, c->X - place.X, c->Y - place.Y, blendPiece);
	};
	return AppendPieceQuads(graph, blendGraph, placeCorner);
}

// A piece drawn as an 8 x 8 grid of vertices spread over the quadrilateral.
int DrawPieceGrid(const double corners[4][2], const GraphTileDrawInfo *piece)
{
	Vertex2D grid[ZQ_DRAW_PIECE_GRID * ZQ_DRAW_PIECE_GRID];
	// These vertices do not pass through the quad append, so the draw colour and 2D depth are
	// handed over here.
	Draw_FillPieceGrid(corners, piece, D3D11Draw.Color, GraphicsSystem.Draw.Depth2D, grid);
	return D3D11_Draw_VertexGrid(grid, ZQ_DRAW_PIECE_GRID, ZQ_DRAW_PIECE_GRID);
}

} // namespace

// The integer position only decides whether the draw is skipped or clipped; the float position
// places the vertices. Both should therefore describe the same spot.
int D3D11_Hardware_DrawGraphAt(int x, int y, float xf, float yf, GraphRecord *graph, GraphRecord *blendGraph,
                               int transparent, int integerPosition)
{
	if (!D3D11_Dev_IsCreated() || graph == NULL)
		return -1;
	int flags = (transparent ? ZQ_D3D11_PREPARE_TRANSPARENT : 0) |
	            (integerPosition ? ZQ_D3D11_PREPARE_PIXEL_EXACT : 0) | D3D11_Draw_GraphFlags(graph);
	RECT box = {x, y, x + graph->Width, y + graph->Height};
	return DrawPlacedGraph(box, GraphPlacement{xf, yf, 1.0f, 1.0f}, graph, blendGraph, flags);
}

int D3D11_Hardware_DrawGraphScaled(int x1, int y1, int x2, int y2, float xf1, float yf1, float xf2, float yf2,
                                   GraphRecord *graph, GraphRecord *blendGraph, int transparent, int integerPosition)
{
	if (!D3D11_Dev_IsCreated() || graph == NULL || x1 == x2 || y1 == y2 || graph->WidthF == 0.0f ||
	    graph->HeightF == 0.0f)
		return -1;
	// Being scaled, this draw needs more than the caller's word to count as pixel exact: draw mode
	// 1 rules it out.
	bool exact = integerPosition && GraphicsSystem.Draw.DrawMode != 1;
	int flags = (transparent ? ZQ_D3D11_PREPARE_TRANSPARENT : 0) | (exact ? ZQ_D3D11_PREPARE_PIXEL_EXACT : 0) |
	            D3D11_Draw_GraphFlags(graph);
	// The box is sorted, while the placement keeps the given order, so swapped corners mirror the
	// graph. From x1 = 300 to x2 = 100 with a graph 100 wide, the scale is -2 and the box spans
	// 100 to 300.
	RECT box = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
	GraphPlacement place = {xf1, yf1, (xf2 - xf1) / graph->WidthF, (yf2 - yf1) / graph->HeightF};
	return DrawPlacedGraph(box, place, graph, blendGraph, flags);
}

int D3D11_Hardware_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord *graph,
                                 GraphRecord *blendGraph, int transparent, int flag)
{
	if (!D3D11_Dev_IsCreated() || graph == NULL)
		return -1;
	// An upright rectangle, mirrored or not, is fully given by corners 1 and 4.
	if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
		return D3D11_Hardware_DrawGraphScaled(x1, y1, x4, y4, (float)x1, (float)y1, (float)x4, (float)y4, graph,
		                                      blendGraph, transparent, 1);
	// The float version sends draws with a blend graph back here, and this one sends only those
	// without, so the two cannot call each other endlessly.
	if (blendGraph == NULL)
		return D3D11_Hardware_DrawGraphQuadF((float)x1, (float)y1, (float)x2, (float)y2, (float)x3, (float)y3,
		                                     (float)x4, (float)y4, graph, NULL, transparent, flag);
	int count = graph->Draw.Tiles.Count;
	if (count <= 0 || graph->WidthF == 0.0f || graph->HeightF == 0.0f)
		return -1;
	int flags = (transparent ? ZQ_D3D11_PREPARE_TRANSPARENT : 0) | ZQ_D3D11_PREPARE_PIXEL_EXACT |
	            D3D11_Draw_GraphFlags(graph);
	BeginGraphDraw(graph, blendGraph, flags);
	float w = graph->WidthF, h = graph->HeightF;
	auto placeCorner = [&](const GraphTileDrawInfo &piece, int k, const GraphTileDrawInfo *blendPiece,
	                       D3D11QuadCorner *c) {
		const GraphTileVertex &v = piece.Vertices[k];
		*c = D3D11QuadCorner{0.0f, 0.0f, v.U, v.V, 0.0f, 0.0f};
		// The flag picks one of two linear mappings, from corner 1 or from corner 4. They agree
		// along the line from corner 2 to corner 3: with x1 = 0, x2 = 100, x3 = 0, x4 = 200, the
		// graph's centre gives 50 either way, so the halves meet without a gap.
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
		// Uses the graph point rather than the placed corner, so the blend graph is deformed along
		// with the graph.
		SetBlendCoords(c, v.X, v.Y, blendPiece);
	};
	return AppendPieceQuads(graph, blendGraph, placeCorner);
}

int D3D11_Hardware_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option)
{
	if (!D3D11_Dev_IsCreated() || graph == NULL)
		return -1;
	// A blend graph is only handled with integer corners, so the fractions are lost on this path.
	if (blendGraph != NULL)
		return D3D11_Hardware_DrawGraphQuad(Math_TruncToInt(x1), Math_TruncToInt(y1), Math_TruncToInt(x2),
		                                    Math_TruncToInt(y2), Math_TruncToInt(x3), Math_TruncToInt(y3),
		                                    Math_TruncToInt(x4), Math_TruncToInt(y4), graph, blendGraph, transparent,
		                                    option);
	int count = graph->Draw.Tiles.Count;
	if (count <= 0 || graph->WidthF == 0.0f || graph->HeightF == 0.0f)
		return -1;
	BeginGraphDraw(graph, NULL, (transparent ? ZQ_D3D11_PREPARE_TRANSPARENT : 0) | D3D11_Draw_GraphFlags(graph));
	// A single piece takes the quadrilateral's corners as they are, with no interpolation.
	if (count == 1)
		return D3D11_Draw_QuadTexturePiece(x1, y1, x2, y2, x3, y3, x4, y4, &Draw_GraphPieces(graph)[0], 0);
	const double quad[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
	for (int i = 0; i < count; i++)
	{
		const GraphTileDrawInfo &piece = Draw_GraphPieces(graph)[i];
		float c[4][2];
		// Each corner is placed by its fraction of the graph: X = 64 in a graph 256 wide lies a
		// quarter of the way across. Pieces sharing a corner compute the same point and so join
		// up.
		for (int k = 0; k < 4; k++)
			Draw_QuadBilinear(quad, (double)piece.Vertices[k].X / graph->WidthF, (double)piece.Vertices[k].Y / graph->HeightF,
			         &c[k][0], &c[k][1]);
		if (D3D11_Draw_QuadTexturePiece(c[0][0], c[0][1], c[1][0], c[1][1], c[2][0], c[2][1], c[3][0], c[3][1],
		                                &piece, 0) < 0)
			return -1;
	}
	return 0;
}

int D3D11_Draw_QuadTexturePiece(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                const GraphTileDrawInfo *piece, int noGrid)
{
	if (!D3D11_Dev_IsCreated() || piece == NULL || piece->Tile == NULL)
		return -1;
	// Asks for the shader check itself because the texture may differ from the previous piece's.
	// The rest of the state must already be prepared.
	D3D11_Draw_UsePieceTexture(piece, 1);
	// Compares the top edge with the bottom edge, allowing under one pixel of difference per axis.
	// Edges of (100, 0) and (120, 0) fail; two triangles would then show a bend in the texture
	// along their shared diagonal, which the grid spreads out.
	bool parallelogram = fabsf((x2 - x1) - (x4 - x3)) < 1.0f && fabsf((y2 - y1) - (y4 - y3)) < 1.0f;
	if (!parallelogram && !noGrid)
	{
		const double quad[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
		return DrawPieceGrid(quad, piece);
	}
	// The coordinates are pulled 1/16 texel inward so that bilinear
	// sampling stays inside the piece.
	float du = 0.0625f / (float)piece->Tile->TextureWidth, dv = 0.0625f / (float)piece->Tile->TextureHeight;
	// Vertices 0 and 3 are opposite corners and give the whole texture rectangle. At a texture
	// width of 256 the inset is 0.0625 / 256, about 0.00024.
	float ul = piece->Vertices[0].U + du, ur = piece->Vertices[3].U - du, vt = piece->Vertices[0].V + dv,
	      vb = piece->Vertices[3].V - dv;
	D3D11QuadCorner corners[4] = {{x1, y1, ul, vt, 0.0f, 0.0f},
	                              {x2, y2, ur, vt, 0.0f, 0.0f},
	                              {x3, y3, ul, vb, 0.0f, 0.0f},
	                              {x4, y4, ur, vb, 0.0f, 0.0f}};
	// Both triangles keep the quadrilateral's own winding.
	if ((x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1) < 0.0f)
	{
		// A negative cross product means a mirrored quadrilateral, such as x1 = 100, x2 = 0 with
		// corner 3 straight below corner 1. Exchanging whole corners, texture coordinates
		// included, reverses the vertex order of both triangles but leaves the covered area and
		// the picture unchanged.
		D3D11QuadCorner swap = corners[1];
		corners[1] = corners[2];
		corners[2] = swap;
	}
	return D3D11_Draw_AppendQuad(corners);
}
