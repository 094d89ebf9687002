// D3D9TestGraph.h
// A graph of the Direct3D 9 back end's tests: one hardware picture of one
// texture tile with its graph record, built by hand, without a handle.

#ifndef ZQ_D3D9_TEST_GRAPH_H
#define ZQ_D3D9_TEST_GRAPH_H

#include "ZqGraphicsD3D9Platform.h"

// A hardware picture of one tile, with its graph, built by hand.
struct FakeGraph
{
	GraphRecord Record{};
	GraphOrigRecord Orig{};
	GraphTextureTile Tile{};
	GraphTexturePlatform Block{};

	FakeGraph(int width, int height, int renderTarget)
	{
		Orig.RefCount = 1;
		Orig.PixelFormat = 0;
		Orig.Format.Hardware = 1;
		Orig.Format.RenderTarget = (uint8_t)renderTarget;
		Orig.Width = width;
		Orig.Height = height;
		Orig.Movie = -1;
		Orig.Hard.MipLevels = 1;
		Orig.Hard.TileCount = 1;
		Orig.Hard.Tiles = &Tile;
		Tile.Platform = &Block;
		Tile.UsedWidth = Tile.TextureWidth = width;
		Tile.UsedHeight = Tile.TextureHeight = height;
		Record.Orig = &Orig;
		Record.Width = width;
		Record.Height = height;
		Record.Draw.Tiles.Count = 1;
		GraphTileDrawInfo &entry = Record.Draw.Tiles.Entries[0];
		entry.Width = width;
		entry.Height = height;
		entry.Tile = &Tile;
	}

	D3D9TextureSet *Set(void)
	{
		return D3D9_TextureSetOf(&Tile);
	}
};

#endif
