// TilingTest.cpp
// How pictures are cut into texture tiles for the hardware back ends, which
// of the 49 texture formats a picture gets, and how a transfer is clipped to
// a tile: pure functions over the device rules.

#include "GraphTestUtil.h"

namespace
{

std::vector<int32_t> Tiles(int size, int maxOverride = 0, int block = 0)
{
	int32_t list[ZQ_GRAPH_TILE_AXIS_MAX];
	int count = Graph_ListTextureTiles(size, list, 1, 0, maxOverride, block);
	if (count < 0)
		return {-1};
	EXPECT_EQ(count, Graph_ListTextureTiles(size, NULL, 1, 0, maxOverride, block)) << "counting differs";
	return std::vector<int32_t>(list, list + count);
}

TEST(GraphTiling, TileListsOfOneAxis)
{
	struct Case
	{
		int MaxSize, Pow2, Size, Block;
		std::vector<int32_t> Expected;
	};
	const Case cases[] = {
	    // Power-of-two sizes required.
	    {1024, 1, 1000, 0, {1024}},
	    {1024, 1, 1024, 0, {1024}},
	    {1024, 1, 1025, 0, {1024, 1}},
	    {1024, 1, 1150, 0, {1024, 128}},
	    {1024, 1, 2000, 0, {1024, 1024}},
	    {1024, 1, 6000, 0, {1024, 1024, 1024, 1024, 1024, 512, 256, 64, 32, 16}},
	    {4096, 1, 5000, 0, {4096, 1024}},
	    {4096, 1, 6000, 0, {4096, 2048}},
	    {1024, 1, 1, 0, {1}},
	    {1024, 1, 1, 1, {4}},
	    {1024, 1, 3, 0, {4}},
	    // Any size allowed: one texture of exactly the size, blocks rounded.
	    {4096, 0, 1000, 0, {1000}},
	    {4096, 0, 600, 0, {600}},
	    {4096, 0, 1001, 1, {1004}},
	    {4096, 0, 4097, 0, {4096, 1}},
	    // A size beyond 32 tiles is refused.
	    {16, 1, 16 * 33, 0, {-1}},
	    {16, 1, 16 * 32, 0, std::vector<int32_t>(32, 16)},
	};
	for (const Case &c : cases)
	{
		DeviceRules rules(c.MaxSize, c.Pow2);
		EXPECT_EQ(c.Expected, Tiles(c.Size, 0, c.Block)) << "max " << c.MaxSize << " size " << c.Size;
	}
	{
		// Conditional non-power-of-two sizes count as allowed; the override
		// takes the device maximum's place.
		DeviceRules rules(4096, 1, 1);
		EXPECT_EQ(std::vector<int32_t>({1000}), Tiles(1000));
		EXPECT_EQ(std::vector<int32_t>({256, 256, 64, 16, 8}), Tiles(600, 256));
	}
	{
		DeviceRules none(0, 1);
		EXPECT_EQ(std::vector<int32_t>({-1}), Tiles(10)) << "no texture size, no tiles";
	}
}

TEST(GraphTiling, PictureLayoutsWithSquareTiles)
{
	GraphTextureTile tiles[ZQ_GRAPH_TILE_MAX];
	{
		DeviceRules rules(1024, 1, 0, 1);
		ASSERT_EQ(2, Graph_LayoutTextureTiles(512, 256, 0, 0, tiles));
		EXPECT_EQ(0, tiles[0].X);
		EXPECT_EQ(256, tiles[1].X);
		for (int i = 0; i < 2; i++)
		{
			EXPECT_EQ(0, tiles[i].Y);
			EXPECT_EQ(256, tiles[i].TextureWidth);
			EXPECT_EQ(256, tiles[i].TextureHeight);
			EXPECT_EQ(256, tiles[i].UsedWidth);
			EXPECT_EQ(256, tiles[i].UsedHeight);
		}
		// Split tiles go to the end of the list, below the tile they came
		// from; one lying past the picture uses none of it.
		ASSERT_EQ(8, Graph_LayoutTextureTiles(100, 600, 0, 0, tiles));
		for (int i = 0; i < 8; i++)
		{
			EXPECT_EQ(0, tiles[i].X);
			EXPECT_EQ(128 * i, tiles[i].Y);
			EXPECT_EQ(100, tiles[i].UsedWidth);
		}
		EXPECT_EQ(88, tiles[4].UsedHeight);
		EXPECT_EQ(0, tiles[5].UsedHeight);
	}
	{
		// Rows of tiles in row order, cut at the picture's edges.
		DeviceRules rules(1024, 1);
		ASSERT_EQ(4, Graph_LayoutTextureTiles(1150, 1025, 0, 0, tiles));
		const int expected[4][6] = {{0, 0, 1024, 1024, 1024, 1024},
		                            {1024, 0, 126, 1024, 128, 1024},
		                            {0, 1024, 1024, 1, 1024, 1},
		                            {1024, 1024, 126, 1, 128, 1}};
		for (int i = 0; i < 4; i++)
		{
			const int *e = expected[i];
			EXPECT_EQ(e[0], tiles[i].X);
			EXPECT_EQ(e[1], tiles[i].Y);
			EXPECT_EQ(e[2], tiles[i].UsedWidth);
			EXPECT_EQ(e[3], tiles[i].UsedHeight);
			EXPECT_EQ(e[4], tiles[i].TextureWidth);
			EXPECT_EQ(e[5], tiles[i].TextureHeight);
		}
		// 17 x 17 tiles are more than a picture may have.
		EXPECT_EQ(-1, Graph_LayoutTextureTiles(16 * 17, 16 * 17, 16, 0, tiles));
		EXPECT_EQ(256, Graph_LayoutTextureTiles(16 * 16, 16 * 16, 16, 0, tiles));
	}
}

// A description as the format rules read it.
GraphFormatDesc Desc(int bits, int alpha, int alphaTest, int target, int channels = 0, int bpc = 0,
                     int floats = 0, int kind = 0)
{
	GraphFormatDesc desc;
	memset(&desc, 0, sizeof(desc));
	desc.ColorBits = (uint8_t)bits;
	desc.AlphaChannel = (uint8_t)alpha;
	desc.AlphaTest = (uint8_t)alphaTest;
	desc.RenderTarget = (uint8_t)target;
	desc.ChannelCount = (uint8_t)channels;
	desc.BitsPerChannel = (uint8_t)bpc;
	desc.FloatPixels = (uint8_t)floats;
	desc.BlockKind = (uint8_t)kind;
	return desc;
}

TEST(GraphFormats, TextureFormatIndexOfEveryKindOfDescription)
{
	struct Case
	{
		GraphFormatDesc Desc;
		int Index;
	};
	const Case cases[] = {
	    {Desc(32, 0, 0, 0, 0, 0, 0, 1), 12},  {Desc(32, 0, 0, 0, 0, 0, 0, 5), 16},
	    {Desc(32, 0, 0, 0, 0, 0, 0, 11), 22}, {Desc(4, 0, 0, 0), 0},
	    {Desc(8, 0, 0, 0), 1},                {Desc(4, 1, 0, 0), 2},
	    {Desc(8, 1, 0, 0), 3},                {Desc(4, 0, 1, 0), 4},
	    {Desc(8, 0, 1, 0), 5},                {Desc(16, 0, 0, 0), 6},
	    {Desc(32, 0, 0, 0), 7},               {Desc(16, 1, 0, 0), 8},
	    {Desc(32, 1, 0, 0), 9},               {Desc(16, 0, 1, 0), 10},
	    {Desc(32, 0, 1, 0), 11},              {Desc(64, 0, 0, 0, 4, 16), 24},
	    {Desc(64, 0, 0, 0, 4, 16, 1), 25},    {Desc(128, 0, 0, 0, 4, 32, 1), 26},
	    {Desc(128, 0, 0, 0, 0, 0, 1), 26},    {Desc(8, 0, 0, 0, 1, 8), 27},
	    {Desc(16, 0, 0, 0, 1, 16), 28},       {Desc(16, 0, 0, 0, 1, 16, 1), 29},
	    {Desc(32, 0, 0, 0, 1, 32, 1), 30},    {Desc(16, 0, 0, 0, 1, 0), 28},
	    {Desc(16, 0, 0, 0, 2, 8), 31},        {Desc(32, 0, 0, 0, 2, 16), 32},
	    {Desc(32, 0, 0, 0, 2, 16, 1), 33},    {Desc(64, 0, 0, 0, 2, 32, 1), 34},
	    {Desc(16, 0, 0, 0, 2, 0), 31},        {Desc(32, 0, 0, 0, 2, 0), 32},
	    {Desc(16, 0, 0, 1), 35},              {Desc(32, 0, 0, 1), 36},
	    {Desc(32, 1, 0, 1), 37},              {Desc(16, 0, 1, 1), 37},
	    {Desc(64, 0, 0, 1, 4, 16), 38},       {Desc(64, 0, 0, 1, 4, 16, 1), 39},
	    {Desc(128, 0, 0, 1, 4, 32, 1), 40},   {Desc(8, 0, 0, 1, 1, 8), 41},
	    {Desc(16, 0, 0, 1, 1, 16), 42},       {Desc(16, 0, 0, 1, 1, 16, 1), 43},
	    {Desc(32, 0, 0, 1, 1, 32, 1), 44},    {Desc(16, 0, 0, 1, 2, 8), 45},
	    {Desc(32, 0, 0, 1, 2, 16), 46},       {Desc(32, 0, 0, 1, 2, 16, 1), 47},
	    {Desc(64, 0, 0, 1, 2, 32, 1), 48},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Index, Graph_TextureFormatIndexOf(&c.Desc))
		    << "bits " << (int)c.Desc.ColorBits << " alpha " << (int)c.Desc.AlphaChannel << " test "
		    << (int)c.Desc.AlphaTest << " target " << (int)c.Desc.RenderTarget << " channels "
		    << (int)c.Desc.ChannelCount << " bpc " << (int)c.Desc.BitsPerChannel << " float "
		    << (int)c.Desc.FloatPixels;
}

TEST(GraphFormats, TheTableOfFortyNineFormats)
{
	EXPECT_EQ(nullptr, Graph_GetTextureFormatColorData(49));
	EXPECT_EQ(nullptr, Graph_GetTextureFormatColorData(-1));
	ColorData empty;
	memset(&empty, 0, sizeof(empty));
	for (int index : {0, 1, 2, 3, 4, 5, 23})
		EXPECT_EQ(0, memcmp(&empty, Graph_GetTextureFormatColorData(index), sizeof(empty))) << index;

	struct Masks
	{
		int Index, Bits;
		uint32_t A, R, G, B;
	};
	const Masks masks[] = {{6, 16, 0, 0xF800, 0x07E0, 0x001F},
	                       {7, 32, 0, 0xFF0000, 0xFF00, 0xFF},
	                       {8, 16, 0xF000, 0x0F00, 0x00F0, 0x000F},
	                       {9, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF},
	                       {10, 16, 0x8000, 0x7C00, 0x03E0, 0x001F},
	                       {11, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF},
	                       {35, 16, 0, 0xF800, 0x07E0, 0x001F},
	                       {36, 32, 0, 0xFF0000, 0xFF00, 0xFF},
	                       {37, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF}};
	for (const Masks &m : masks)
	{
		const ColorData *c = Graph_GetTextureFormatColorData(m.Index);
		EXPECT_EQ(m.Bits, c->BitsPerPixel) << m.Index;
		EXPECT_EQ(m.A, c->AMask) << m.Index;
		EXPECT_EQ(m.R, c->RMask) << m.Index;
		EXPECT_EQ(m.G, c->GMask) << m.Index;
		EXPECT_EQ(m.B, c->BMask) << m.Index;
	}
	for (int kind = 1; kind <= 11; kind++)
	{
		const ColorData *c = Graph_GetTextureFormatColorData(11 + kind);
		EXPECT_EQ(kind, c->FormatKind);
		EXPECT_EQ(kind == 1 ? 4 : 8, c->BitsPerPixel);
		EXPECT_EQ(0xFF000000u, c->AMask);
	}
	const int channels[11][3] = {{4, 16, 0}, {4, 16, 1}, {4, 32, 1}, {1, 8, 0},  {1, 16, 0}, {1, 16, 1},
	                             {1, 32, 1}, {2, 8, 0},  {2, 16, 0}, {2, 16, 1}, {2, 32, 1}};
	for (int i = 0; i < 11; i++)
		for (int index : {24 + i, 38 + i})
		{
			const ColorData *c = Graph_GetTextureFormatColorData(index);
			EXPECT_EQ(channels[i][0], c->ChannelCount) << index;
			EXPECT_EQ(channels[i][1], c->BitsPerChannel) << index;
			EXPECT_EQ(channels[i][2], c->FloatFlag) << index;
		}

	// The glyph caches' formats: 16 or 32 bits, alpha or alpha test, render
	// target or not.
	EXPECT_EQ(Graph_GetTextureFormatColorData(8), GetTextureColorFormat(1, 0, 0, 0));
	EXPECT_EQ(Graph_GetTextureFormatColorData(11), GetTextureColorFormat(0, 1, 1, 0));
	EXPECT_EQ(Graph_GetTextureFormatColorData(7), GetTextureColorFormat(0, 0, 1, 0));
	EXPECT_EQ(Graph_GetTextureFormatColorData(37), GetTextureColorFormat(1, 0, 1, 1));
}

TEST(GraphFormats, FormatDescriptionsFromTheSetup)
{
	GraphicsSystemState saved = GraphicsSystem;
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	GraphFormatDesc desc;

	// Hardware: colour bits from the setup, else 32 with alpha, else the
	// screen's; an alpha channel clears the alpha test.
	GraphicsSystem.HardwareRendering = 1;
	GraphicsSystem.ScreenColorBits = 16;
	Graph_InitSetupParams(&setup, 0, 0, 1);
	Graph_SetupFormatDesc(&desc, &setup, 64, 32, 0, 0, 0, 0, -1);
	EXPECT_EQ(16, desc.ColorBits);
	EXPECT_EQ(1, desc.AlphaTest);
	EXPECT_EQ(1, desc.MipLevels);
	EXPECT_EQ(1, desc.Managed);
	Graph_SetupFormatDesc(&desc, &setup, 64, 32, 1, 0, 0, 0, -1);
	EXPECT_EQ(32, desc.ColorBits);
	EXPECT_EQ(0, desc.AlphaTest);
	EXPECT_EQ(9, Graph_TextureFormatIndexOf(&desc));
	// Levels: the full chain of 64 x 32 is 7 levels; a given count wins.
	setup.MipLevels = -1;
	Graph_SetupFormatDesc(&desc, &setup, 64, 32, 0, 0, 0, 0, -1);
	EXPECT_EQ(7, desc.MipLevels);
	Graph_SetupFormatDesc(&desc, &setup, 64, 32, 0, 0, 0, 0, 3);
	EXPECT_EQ(3, desc.MipLevels);
	// A palette picture, a blend graph, a render target.
	Graph_SetupFormatDesc(&desc, &setup, 8, 8, 0, 1, 4, 0, -1);
	EXPECT_EQ(4, desc.ColorBits);
	setup.BlendGraph = 1;
	Graph_SetupFormatDesc(&desc, &setup, 8, 8, 0, 0, 0, 0, -1);
	EXPECT_EQ(1, desc.BlendGraph);
	EXPECT_EQ(32, desc.ColorBits);
	EXPECT_EQ(1, desc.AlphaChannel);
	Graph_InitRenderTargetSetupParams(&setup, 32, 1);
	setup.RenderTargetMipLevels = 0;
	setup.MultiSampleCount = 4;
	Graph_SetupFormatDesc(&desc, &setup, 8, 8, 0, 0, 0, 0, -1);
	EXPECT_EQ(1, desc.RenderTarget);
	EXPECT_EQ(1, desc.AlphaChannel);
	EXPECT_EQ(1, desc.MipLevels);
	EXPECT_EQ(0, desc.Managed);
	EXPECT_EQ(4, desc.MultiSampleCount);
	EXPECT_EQ(37, Graph_TextureFormatIndexOf(&desc));

	// Software: a MEMIMG in the setup's or the screen's depth; drawable
	// unless a blend graph.
	GraphicsSystem.HardwareRendering = 0;
	Graph_InitSetupParams(&setup, 0, 0, 1);
	Graph_SetupFormatDesc(&desc, &setup, 8, 8, 1, 0, 0, 3, 5);
	EXPECT_EQ(0, desc.Hardware);
	EXPECT_EQ(1, desc.Software);
	EXPECT_EQ(16, desc.ColorBits);
	EXPECT_EQ(0, desc.BlockKind);
	EXPECT_EQ(0, desc.AlphaTest);
	EXPECT_EQ(0, desc.MipLevels);
	EXPECT_EQ(1, desc.RenderTarget);
	setup.BlendGraph = 1;
	Graph_SetupFormatDesc(&desc, &setup, 8, 8, 0, 0, 0, 0, -1);
	EXPECT_EQ(0, desc.RenderTarget);
	GraphicsSystem = saved;
}

TEST(GraphTransferClip, TransfersClippedToATilesPiece)
{
	// A piece at (100, 50) in the graph, 200 x 100, starting at (8, 4) in
	// its tile's texture.
	GraphTileDrawInfo entry;
	memset(&entry, 0, sizeof(entry));
	entry.GraphX = 100;
	entry.GraphY = 50;
	entry.Width = 200;
	entry.Height = 100;
	entry.TileX = 8;
	entry.TileY = 4;
	struct Case
	{
		int X, Y, Width, Height, Round;
		int Result;
		RECT Texture, Source;
	};
	const Case cases[] = {
	    // Inside the piece.
	    {110, 60, 20, 10, 0, 0, {18, 14, 38, 24}, {1000, 2000, 1020, 2010}},
	    // Starting before the piece and ending past it.
	    {90, 40, 300, 200, 0, 0, {8, 4, 208, 104}, {1010, 2010, 1210, 2110}},
	    // Ending exactly at the piece's start: they do not meet.
	    {80, 60, 20, 10, 0, -1, {}, {}},
	    {300, 60, 20, 10, 0, -1, {}, {}},
	    // Rounded up to multiples of 4.
	    {101, 51, 10, 10, 1, 0, {12, 8, 20, 16}, {1000, 2000, 1012, 2012}},
	};
	POINT origin = {1000, 2000};
	for (const Case &c : cases)
	{
		RECT texture = {}, source = {};
		ASSERT_EQ(c.Result,
		          Graph_ClipTransferToTile(&entry, &origin, c.Width, c.Height, c.X, c.Y, &texture, &source, c.Round))
		    << c.X << "," << c.Y;
		if (c.Result < 0)
			continue;
		EXPECT_TRUE(EqualRect(&c.Texture, &texture))
		    << texture.left << " " << texture.top << " " << texture.right << " " << texture.bottom;
		EXPECT_TRUE(EqualRect(&c.Source, &source))
		    << source.left << " " << source.top << " " << source.right << " " << source.bottom;
	}
	// The same against a picture's tile, which has no offset in its texture.
	GraphTextureTile tile = {NULL, 100, 50, 200, 100, 256, 128};
	RECT texture, source;
	ASSERT_EQ(0, Graph_ClipTransferToOrigTexture(&tile, &origin, 300, 200, 90, 40, &texture, &source, 0));
	RECT texture0 = {0, 0, 200, 100}, source0 = {1010, 2010, 1210, 2110};
	EXPECT_TRUE(EqualRect(&texture0, &texture));
	EXPECT_TRUE(EqualRect(&source0, &source));
}

TEST(GraphTiling, MipLevelSizes)
{
	int w = 0, h = 0;
	Graph_MipLevelSize(100, 8, 0, &w, &h);
	EXPECT_EQ(100, w);
	EXPECT_EQ(8, h);
	Graph_MipLevelSize(100, 8, 3, &w, &h);
	EXPECT_EQ(12, w);
	EXPECT_EQ(1, h);
	Graph_MipLevelSize(100, 8, 9, &w, NULL);
	EXPECT_EQ(1, w);
}

} // namespace
