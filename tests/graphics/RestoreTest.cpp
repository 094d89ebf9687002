// RestoreTest.cpp
// Graphs restored after a device loss from the source they were made from,
// and the deletion of the graphs flagged for it.

#include "GraphTestUtil.h"

#include <direct.h>

namespace
{

class Restore : public GraphTest
{
protected:
	// A fatal assertion leaves the test body at once, so the callback is dropped here as well;
	// otherwise a custom one could stay installed for the tests that follow.
	void TearDown() override
	{
		SetRestoreGraphCallback(NULL);
		GraphTest::TearDown();
	}
};

// Clears the graph's pixel memory directly, the NULL rectangle taking in the whole image, so a
// later match with the pattern shows that a restore rewrote it.
void Blacken(int32_t graph)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	MemImg_ClearRect(&record->Draw.Image, NULL, 0);
}

TEST_F(Restore, GraphsComeBackFromTheirSources)
{
	_mkdir("Picture");
	BaseImageRecord image = GraphTest_MakeImage(12, 9, GraphTest_Pattern, 0);
	GraphTest_WriteFile("Picture/restore.bmp", GraphTest_BmpFile(image));
	std::vector<uint8_t> bmp = GraphTest_BmpFile(image);

	int32_t file = LoadGraphFromFile("Picture/restore.bmp", 0);
	GraphLoadParams load = GraphTest_LoadParams(0);
	int32_t memory = Graph_CreateFromMemory_WithParams(&load, 0, -1, bmp.data(), (int)bmp.size(), NULL, 0, 1, 0, 0);
	int32_t based = CreateGraphForBaseImage(&image, NULL, 1, 0);
	// The pixels and the restore source are set by separate calls: the transfer fills the graph,
	// and the next call names the image as what to restore from.
	ASSERT_EQ(0, TransferBaseImageToGraph(&image, NULL, 0, 0, based, 0, 0));
	Graph_SetRestoreSource(NULL, based, NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, &image, NULL, 0, 0, 0, -1, 0);
	int32_t derived = CreateDerivedGraph(2, 3, 5, 4, file);
	for (int32_t graph : {file, memory, based, derived})
		ASSERT_GE(graph, 0);
	// Released before the restore runs, so the graph based on it has to come back without this
	// record; bmp stays in scope to the end of the test.
	Image_Release(&image);

	// A derived graph shares its parent's source, and keeps it alone.
	GraphRestoreSource *shared = Graph_RecordFromHandle(file, 0)->RestoreSource;
	ASSERT_NE(nullptr, shared);
	EXPECT_EQ(shared, Graph_RecordFromHandle(derived, 0)->RestoreSource);
	// One reference for the file's graph and one for the derived graph.
	EXPECT_EQ(2, shared->RefCount);
	// Sharing the block a graph already has keeps it alive.
	Graph_SetRestoreSource(NULL, derived, NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, 0, 0, derived, 0);
	EXPECT_EQ(shared, Graph_RecordFromHandle(derived, 0)->RestoreSource);
	// The call must leave the count as it was: 3 would keep the block after both graphs are gone,
	// and 1 would free it under the graph deleted last.
	EXPECT_EQ(2, shared->RefCount);

	for (int32_t graph : {file, memory, based})
		Blacken(graph);
	ASSERT_EQ(0, Graph_RunRestoreCallback());
	for (int32_t graph : {file, memory, based})
		EXPECT_TRUE(GraphTest_PixelsAre(graph, GraphTest_As(graph, GraphTest_Pattern))) << graph;
	// The derived graph starts at (2, 3) of its parent, so its last pixel (4, 3) shows the pattern
	// at (6, 6).
	EXPECT_TRUE(GraphTest_PixelsAre(derived, GraphTest_As(derived, [](int x, int y) {
		return GraphTest_Pattern(x + 2, y + 3);
	})));

	// A custom restore replaces the reload; NULL brings the default back.
	static int custom = 0;
	SetRestoreGraphCallback([] { custom++; });
	Blacken(file);
	Graph_RunRestoreCallback();
	EXPECT_EQ(1, custom);
	// The custom callback only counts, so the graph stays opaque black: the default reload did not
	// run beside it.
	EXPECT_EQ(0xFF000000u, GraphTest_Pixel(file, 1, 1));
	SetRestoreGraphCallback(NULL);
	Graph_RunRestoreCallback();
	EXPECT_EQ(1, custom);
	EXPECT_TRUE(GraphTest_PixelsAre(file, GraphTest_As(file, GraphTest_Pattern)));

	Handle_Delete(file, 0, 0);
	// Deleting the parent gives up only its own reference; the derived graph still holds the
	// block.
	EXPECT_EQ(1, Graph_RecordFromHandle(derived, 0)->RestoreSource->RefCount);
	for (int32_t graph : {memory, based, derived})
		Handle_Delete(graph, 0, 0);
}

TEST_F(Restore, GraphsFlaggedForDeviceLossAreDeleted)
{
	BaseImageRecord image = GraphTest_MakeImage(4, 4, GraphTest_Pattern, 0);
	int32_t kept = CreateGraphForBaseImage(&image, NULL, 1, 0);
	int32_t lost = CreateGraphForBaseImage(&image, NULL, 1, 0);
	Image_Release(&image);
	// The two graphs differ only in this flag, so it alone decides which of them is deleted.
	ASSERT_EQ(0, SetGraphDeleteOnDeviceLost(lost, 1));
	ASSERT_EQ(0, Graph_DeleteDeviceLostGraphs());
	EXPECT_EQ(nullptr, Graph_RecordFromHandle(lost, 0));
	EXPECT_NE(nullptr, Graph_RecordFromHandle(kept, 0));
	Handle_Delete(kept, 0, 0);
}

} // namespace
