// DrawTestGraph.h
// A hardware graph record made by hand for the draw-path tests: its
// pieces side by side, each on a texture of its own whose texture and view
// the test gives (the texture set's second and third entries).

#ifndef ZQ_D3D11_DRAW_TEST_GRAPH_H
#define ZQ_D3D11_DRAW_TEST_GRAPH_H

#include "ZqGraphics.h"

#include <string.h>

struct TestGraph
{
	GraphOrigRecord Orig;
	GraphTextureTile Tiles[ZQ_GRAPH_TILE_DRAW_INLINE];
	GraphTexturePlatform Platforms[ZQ_GRAPH_TILE_DRAW_INLINE];
	GraphRecord Record;

	// width x height in `pieces` columns of equal width, each on a square
	// texture of textureSize.
	TestGraph(int width, int height, int textureSize, int pieces = 1, bool alpha = false, bool alphaTest = false)
	{
		memset(&Orig, 0, sizeof(Orig));
		memset(Tiles, 0, sizeof(Tiles));
		memset(Platforms, 0, sizeof(Platforms));
		memset(&Record, 0, sizeof(Record));
		Orig.Format.Hardware = 1;
		Orig.Format.AlphaChannel = alpha;
		Orig.Format.AlphaTest = alphaTest;
		Orig.Width = width;
		Orig.Height = height;
		Orig.Movie = -1;
		Record.Orig = &Orig;
		Record.Width = width;
		Record.Height = height;
		Record.WidthF = (float)width;
		Record.HeightF = (float)height;
		Record.Draw.Tiles.Count = pieces;
		int pieceWidth = width / pieces;
		float slope = (float)height / (float)width;
		for (int i = 0; i < pieces; i++)
		{
			GraphTextureTile &tile = Tiles[i];
			tile.Platform = &Platforms[i];
			tile.X = i * pieceWidth;
			tile.UsedWidth = pieceWidth;
			tile.UsedHeight = height;
			tile.TextureWidth = tile.TextureHeight = textureSize;
			GraphTileDrawInfo &piece = Record.Draw.Tiles.Entries[i];
			piece.GraphX = tile.X;
			piece.GraphXF = (float)tile.X;
			piece.Width = pieceWidth;
			piece.Height = height;
			piece.WidthF = (float)pieceWidth;
			piece.HeightF = (float)height;
			piece.Tile = &tile;
			for (int v = 0; v < 4; v++)
			{
				float right = (v & 1) ? (float)pieceWidth : 0.0f, down = (v & 2) ? (float)height : 0.0f;
				GraphTileVertex &vertex = piece.Vertices[v];
				vertex.X = piece.GraphXF + right;
				vertex.Y = down;
				vertex.U = right / (float)textureSize;
				vertex.V = down / (float)textureSize;
				piece.OnAntiDiagonal[v] = vertex.Y <= (float)height - vertex.X * slope ? 1 : 0;
			}
		}
	}

	TestGraph(const TestGraph &) = delete;
	TestGraph &operator=(const TestGraph &) = delete;

	void SetPiece(int i, void *texture, void *view)
	{
		Platforms[i].Objects[1] = texture;
		Platforms[i].Objects[2] = view;
	}
};

#endif
