// GraphRecordTest.cpp
// The life of graph records: derivation and the shared picture, deletion,
// the lost flag and the dump line, the keep filter, the tiles and draw
// entries of hardware pictures, and handles that outlived their graphics.

#include "GraphTestUtil.h"

#include "ZqTestLog.h"

#include <math.h>

namespace
{

class GraphRecords : public GraphTest
{
protected:
	// A 64 x 32 graph of the test pattern.
	int32_t PatternGraph(int width = 64, int height = 32)
	{
		BaseImageRecord image = GraphTest_MakeImage(width, height, GraphTest_Pattern);
		int32_t graph = CreateGraphForBaseImage(&image, NULL, 1, 0);
		Image_Release(&image);
		return graph;
	}
};

TEST_F(GraphRecords, DerivationChainsShareOnePictureUntilTheLastGraphGoes)
{
	int32_t base = PatternGraph();
	ASSERT_GE(base, 0);
	GraphOrigRecord *orig = Graph_RecordFromHandle(base, 0)->Orig;
	EXPECT_EQ(1, orig->RefCount);
	EXPECT_EQ(ZQ_GRAPH_SOFTFORMAT_16_ALPHA, orig->PixelFormat);

	int32_t a = CreateDerivedGraph(8, 4, 40, 20, base);
	ASSERT_GE(a, 0);
	// Past the right and bottom edges: cut to the source.
	int32_t b = CreateDerivedGraph(2, 2, 100, 100, a);
	ASSERT_GE(b, 0);
	EXPECT_EQ(3, orig->RefCount);
	GraphRecord *record = Graph_RecordFromHandle(b, 0);
	EXPECT_EQ(orig, record->Orig);
	EXPECT_EQ(10, record->UseX);
	EXPECT_EQ(6, record->UseY);
	EXPECT_EQ(10, record->SourceX);
	int width = 0, height = 0;
	ASSERT_EQ(0, GetGraphExtent(b, &width, &height));
	EXPECT_EQ(38, width);
	EXPECT_EQ(18, height);
	EXPECT_TRUE(GraphTest_PixelsAre(b, GraphTest_As(b, [](int x, int y) { return GraphTest_Pattern(x + 10, y + 6); })));

	// The picture outlives the graph that made it and goes with the last.
	int32_t lostA = -5, lostB = -5;
	ASSERT_EQ(0, SetGraphLostNotifyFlag(a, &lostA));
	ASSERT_EQ(0, SetGraphLostNotifyFlag(b, &lostB));
	EXPECT_EQ(0, lostA);
	int32_t blocks = Mem_GetAllocCount();
	EXPECT_EQ(0, Handle_Delete(base, 0, 0));
	EXPECT_EQ(2, orig->RefCount);
	EXPECT_TRUE(GraphTest_PixelsAre(b, GraphTest_As(b, [](int x, int y) { return GraphTest_Pattern(x + 10, y + 6); })));
	EXPECT_EQ(0, Handle_Delete(a, 0, 0));
	EXPECT_EQ(1, lostA);
	EXPECT_EQ(0, lostB);
	EXPECT_EQ(1, orig->RefCount);
	EXPECT_EQ(0, Handle_Delete(b, 0, 0));
	EXPECT_EQ(1, lostB);
	// Records, views, the picture and its pixels are gone.
	EXPECT_LT(Mem_GetAllocCount(), blocks - 3);
}

TEST_F(GraphRecords, DerivedRectanglesOutsideTheSourceAreRefused)
{
	int32_t base = PatternGraph();
	ASSERT_GE(base, 0);
	struct Case
	{
		int X, Y, Width, Height;
	};
	const Case cases[] = {{-1, 0, 4, 4}, {0, -1, 4, 4}, {64, 0, 4, 4}, {0, 32, 4, 4}, {0, 0, 0, 4},
	                      {0, 0, 4, 0},  {0, 0, -4, 4}, {0, 0, 4, -4}, {63, 31, 1, 1}};
	for (const Case &c : cases)
	{
		int32_t graph = CreateDerivedGraph(c.X, c.Y, c.Width, c.Height, base);
		if (c.X == 63)
		{
			EXPECT_GE(graph, 0) << "the last pixel";
			Handle_Delete(graph, 0, 0);
		}
		else
			EXPECT_EQ(-1, graph) << c.X << "," << c.Y << " " << c.Width << "x" << c.Height;
	}
	EXPECT_EQ(-1, CreateDerivedGraph_WithParams(1, 0, NAN, 0, 0.0f, 4, 4.0f, 4, 4.0f, base, 0));
	EXPECT_EQ(-1, CreateDerivedGraph(0, 0, 4, 4, base + 1)) << "no such source";
	EXPECT_EQ(1, Graph_RecordFromHandle(base, 0)->Orig->RefCount) << "a refused graph keeps no share";
	// The derivation itself checks nothing: a rectangle the picture cannot
	// show fails it and leaves the new graph without a picture or a share.
	int32_t bare = Handle_Allocate(ZQ_HANDLETYPE_GRAPH, 0, -1);
	ASSERT_GE(bare, 0);
	EXPECT_EQ(-1, Graph_InitDerived(bare, 0, 60, 60.0f, 0, 0.0f, 8, 8.0f, 4, 4.0f, base, 0));
	EXPECT_EQ(nullptr, Graph_RecordFromHandle(bare, 0)->Orig);
	EXPECT_EQ(1, Graph_RecordFromHandle(base, 0)->Orig->RefCount);
	Handle_Delete(bare, 0, 0);
	Handle_Delete(base, 0, 0);
}

TEST_F(GraphRecords, DeletionResetsTheDrawScreenAndTheDumpNamesNoFile)
{
	int32_t graph = PatternGraph();
	ASSERT_GE(graph, 0);
	int32_t derived = CreateDerivedGraph(3, 5, 7, 9, graph);
	size_t mark = TestLog_Mark();
	Graph_DumpHandle(&Graph_RecordFromHandle(derived, 0)->Header);
	char line[96];
	snprintf(line, sizeof(line), "Handle:0x%08x Size:7x9 UsePos:3,5 File:None\n", (unsigned)derived);
	EXPECT_EQ(line, TestLog_Since(mark));

	// The keep filter of mode changes and the end.
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	struct Keep
	{
		int Always, OnModeChange, Terminating, Kept;
	};
	const Keep keeps[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}};
	for (const Keep &k : keeps)
	{
		record->KeepAlways = k.Always;
		record->KeepOnModeChange = k.OnModeChange;
		GraphicsSystem.Terminating = k.Terminating;
		EXPECT_EQ(k.Kept, Graph_KeepOnModeChange(&record->Header));
	}
	GraphicsSystem.Terminating = 0;
	record->KeepAlways = record->KeepOnModeChange = 0;
	// Graphs made while mode changes keep them carry the flag.
	EXPECT_EQ(1, GetDeleteGraphsOnModeChange());
	SetDeleteGraphsOnModeChange(0);
	EXPECT_EQ(0, GetDeleteGraphsOnModeChange());
	int32_t kept = PatternGraph();
	SetDeleteGraphsOnModeChange(1);
	EXPECT_EQ(1, GetDeleteGraphsOnModeChange());
	int32_t plain = PatternGraph();
	EXPECT_EQ(1, Graph_KeepOnModeChange(&Graph_RecordFromHandle(kept, 0)->Header));
	EXPECT_EQ(0, Graph_KeepOnModeChange(&Graph_RecordFromHandle(plain, 0)->Header));
	Handle_Delete(kept, 0, 0);
	Handle_Delete(plain, 0, 0);

	// Deleting the draw screen's graph makes the front-buffer target the
	// draw screen; the software renderer has no other render-target slots.
	GraphicsSystem.Draw.RenderTargets[0] = derived;
	EXPECT_EQ(0, Handle_Delete(derived, 0, 0));
	EXPECT_EQ(ZQ_DRAWSCREEN_TARGET, GetDrawTarget());
	EXPECT_EQ(0, SetGraphDeleteOnDeviceLost(graph, 5));
	EXPECT_EQ(1, Graph_RecordFromHandle(graph, 0)->DeleteOnDeviceLost);
	Handle_Delete(graph, 0, 0);
}

// A blank 32-bit graph, or a render target.
int32_t BlankGraph(int width, int height, int renderTarget = 0)
{
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	if (renderTarget)
		Graph_InitRenderTargetSetupParams(&setup, 32, 0);
	else
		Graph_InitSetupParams(&setup, 32, 0, 0);
	return CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
}

TEST_F(GraphRecords, HardwarePicturesAndTheirDrawEntries)
{
	// Hardware pictures without a back end: the tiles and draw entries are
	// those of a device with these rules.
	DeviceRules rules(256, 1, 0, 0, 1);
	// 600 wide is tiles of 256, 256, 64, 16 and 8; 300 high 256, 32, 8 and
	// 4: twenty tiles, so the record grows past its four entries.
	int32_t graph = BlankGraph(600, 300);
	ASSERT_GE(graph, 0);
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	ASSERT_EQ(20, record->Orig->Hard.TileCount);
	EXPECT_EQ(7, record->Orig->PixelFormat);
	ASSERT_EQ(20, record->Draw.Tiles.Count);
	EXPECT_GE(record->Header.RecordSize, (int)(sizeof(GraphRecord) + 16 * sizeof(GraphTileDrawInfo)));
	int rowWidth = 0, columnHeight = 0;
	for (int i = 0; i < 20; i++)
	{
		const GraphTileDrawInfo &entry = record->Draw.Tiles.Entries[i];
		EXPECT_EQ(&record->Orig->Hard.Tiles[i], entry.Tile);
		EXPECT_EQ(entry.Tile->X, entry.GraphX);
		if (i < 5)
			rowWidth += entry.Width;
		if (i % 5 == 0)
			columnHeight += entry.Height;
	}
	EXPECT_EQ(600, rowWidth);
	EXPECT_EQ(300, columnHeight);
	EXPECT_EQ(4, record->Orig->Hard.Tiles[19].UsedHeight);
	EXPECT_EQ(8, record->Orig->Hard.Tiles[19].UsedWidth);

	// A graph across the first two tiles: two entries whose lengths add up.
	int32_t across = CreateDerivedGraph(250, 10, 20, 20, graph);
	ASSERT_GE(across, 0);
	record = Graph_RecordFromHandle(across, 0);
	ASSERT_EQ(2, record->Draw.Tiles.Count);
	const GraphTileDrawInfo *e = record->Draw.Tiles.Entries;
	EXPECT_EQ(6, e[0].Width);
	EXPECT_EQ(14, e[1].Width);
	EXPECT_EQ(250, e[0].TileX);
	EXPECT_EQ(6, e[1].GraphX);
	EXPECT_EQ(0, e[1].TileX);
	EXPECT_EQ(10, e[1].TileY);
	EXPECT_FLOAT_EQ(250.0f / 256.0f, e[0].Vertices[0].U);
	EXPECT_FLOAT_EQ(1.0f, e[0].Vertices[1].U);
	EXPECT_FLOAT_EQ(30.0f / 256.0f, e[0].Vertices[3].V);
	EXPECT_FLOAT_EQ(20.0f, e[1].Vertices[3].X);
	// Above the anti-diagonal of the 20 x 20 graph: all of the left piece
	// but its bottom-right corner (6, 20); of the right piece only (6, 0)
	// and (20, 0).
	const uint8_t left[4] = {1, 1, 1, 0}, right[4] = {1, 1, 0, 0};
	EXPECT_EQ(0, memcmp(left, e[0].OnAntiDiagonal, 4));
	EXPECT_EQ(0, memcmp(right, e[1].OnAntiDiagonal, 4));

	// The float path: pieces of 5.5 and 4.5 pixels cover 6 and 5 whole
	// pixels of their tiles.
	int32_t floating = CreateDerivedGraph_WithParams(1, 250, 250.5f, 10, 10.0f, 10, 10.0f, 10, 10.0f, graph, 0);
	ASSERT_GE(floating, 0);
	e = Graph_RecordFromHandle(floating, 0)->Draw.Tiles.Entries;
	EXPECT_FLOAT_EQ(5.5f, e[0].WidthF);
	EXPECT_EQ(250, e[0].TileX);
	EXPECT_EQ(6, e[0].Width);
	EXPECT_FLOAT_EQ(5.5f, e[1].GraphXF);
	EXPECT_EQ(5, e[1].GraphX);
	EXPECT_FLOAT_EQ(4.5f, e[1].WidthF);
	EXPECT_EQ(5, e[1].Width);

	// One pixel: one tile, one entry. No pixels: no entry, no graph.
	int32_t dot = BlankGraph(1, 1);
	ASSERT_GE(dot, 0);
	EXPECT_EQ(1, Graph_RecordFromHandle(dot, 0)->Orig->Hard.TileCount);
	EXPECT_EQ(1, Graph_RecordFromHandle(dot, 0)->Draw.Tiles.Count);
	int textureWidth = 0;
	EXPECT_EQ(0, GetGraphTextureExtent(dot, &textureWidth, NULL));
	EXPECT_EQ(1, textureWidth);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, BlankGraph(0, 0));
	EXPECT_EQ("テクスチャ描画情報の作成に失敗しました\n", TestLog_Since(mark));
	// A render target must be one tile.
	EXPECT_EQ(-1, BlankGraph(600, 300, 1));
	int32_t target = BlankGraph(200, 100, 1);
	EXPECT_GE(target, 0);
	EXPECT_EQ(0, IsGraphMultiSampleTarget(target));
	for (int32_t g : {graph, across, floating, dot, target})
		Handle_Delete(g, 0, 0);
}

TEST_F(GraphRecords, HandlesOfEndedGraphicsAreRefusedEverywhere)
{
	int32_t graph = PatternGraph(8, 8);
	ASSERT_GE(graph, 0);
	BaseImageRecord image = GraphTest_MakeImage(8, 8, GraphTest_Pattern);
	RECT rect = {0, 0, 8, 8};
	int32_t handles[1] = {graph};
	int32_t flag = 0;
	GraphLoadParams load = GraphTest_LoadParams(0);
	// Every entry point, as it answers a handle that is no graph.
	const std::vector<std::pair<const char *, std::function<int()>>> calls = {
	    {"GetGraphExtent", [&] { return GetGraphExtent(graph, NULL, NULL); }},
	    {"IsGraphHandleValid", [&] { return IsGraphHandleValid(graph) - 1; }},
	    {"GetGraphTextureExtent", [&] { return GetGraphTextureExtent(graph, NULL, NULL); }},
	    {"IsGraphMultiSampleTarget", [&] { return IsGraphMultiSampleTarget(graph) - 1; }},
	    {"CreateDerivedGraph", [&] { return CreateDerivedGraph(0, 0, 2, 2, graph); }},
	    {"FillGraph", [&] { return FillGraph(graph, 1, 2, 3, 4, 0); }},
	    {"FillGraphRect", [&] { return FillGraphRect(graph, 0, 0, 2, 2, 1, 2, 3, 4); }},
	    {"TransferBaseImageToGraph", [&] { return TransferBaseImageToGraph(&image, NULL, 0, 0, graph, 1, 0); }},
	    {"Graph_TransferImageRectCore",
	     [&] { return Graph_TransferImageRectCore(&rect, 0, 0, graph, &image, NULL, 0, 0, 0, 0); }},
	    {"TransferDividedImageToGraphs",
	     [&] { return TransferDividedImageToGraphs(&image, NULL, 1, 1, 1, 8, 8.0f, 8, 8.0f, handles, 0, 1, 0); }},
	    {"CopyDrawTargetToGraph", [&] { return CopyDrawTargetToGraph(0, 0, 8, 8, graph); }},
	    {"SetGraphLostNotifyFlag", [&] { return SetGraphLostNotifyFlag(graph, &flag); }},
	    {"SetGraphDeleteOnDeviceLost", [&] { return SetGraphDeleteOnDeviceLost(graph, 1); }},
	    {"Graph_CreateFromBaseImage_WithParams",
	     [&] { return Graph_CreateFromBaseImage_WithParams(&load, 1, graph, &image, NULL, 1, 0, 0, 0); }},
	    {"Handle_Delete", [&] { return Handle_Delete(graph, 0, 0); }},
	};
	for (int restart = 0; restart < 2; restart++)
	{
		// Graphics ended; then started again, as a screen-mode change does.
		EXPECT_EQ(0, Graphics_TerminateSystem());
		if (restart)
		{
			EXPECT_EQ(0, Graphics_InitializeSystem());
		}
		int32_t fresh = restart ? PatternGraph(8, 8) : -1;
		for (const auto &call : calls)
			EXPECT_EQ(-1, call.second()) << call.first << (restart ? " after a restart" : " after the end");
		Handle_Delete(fresh, 0, 0);
		if (!restart)
		{
			EXPECT_EQ(0, Graphics_InitializeSystem());
		}
	}
	Image_Release(&image);
}

} // namespace
