// GraphCreateTest.cpp
// Creating graphs in software: from a file, from memory, from a DIB and
// from a base image, blank, filled, the cached textures, blend and palette
// pictures, and loads on the loading threads.

#include "GraphTestUtil.h"

#include "GuardedBuffer.h"
#include "PngWriter.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <direct.h>

namespace
{

class GraphCreation : public GraphTest
{
};

const int W = 24, H = 16;

// The pattern as a PNG file image with an alpha channel that fades along x.
std::vector<uint8_t> PatternPng(void)
{
	PngSpec spec;
	spec.Width = W;
	spec.Height = H;
	spec.ColorType = 6;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++)
		{
			uint32_t c = GraphTest_Pattern(x, y);
			spec.Raw.insert(spec.Raw.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c, (uint8_t)(x * 10)});
		}
	return WritePng(spec);
}

uint32_t FadingPattern(int x, int y)
{
	return (GraphTest_Pattern(x, y) & 0xFFFFFF) | (uint32_t)(x * 10) << 24;
}

TEST_F(GraphCreation, EveryCreatorGivesThePicturesPixels)
{
	_mkdir("Picture");
	BaseImageRecord image = GraphTest_MakeImage(W, H, GraphTest_Pattern);
	GraphTest_WriteFile("Picture/pattern.bmp", GraphTest_BmpFile(image));
	std::vector<uint8_t> png = PatternPng();

	// From a file: the game's loader, plain and mirrored.
	int32_t file = LoadGraphFromFile("Picture/pattern.bmp", 0);
	ASSERT_GE(file, 0);
	int width = 0, height = 0;
	ASSERT_EQ(0, GetGraphExtent(file, &width, &height));
	EXPECT_EQ(W, width);
	EXPECT_EQ(H, height);
	EXPECT_EQ(ZQ_GRAPH_SOFTFORMAT_16, Graph_RecordFromHandle(file, 0)->Orig->PixelFormat);
	EXPECT_TRUE(GraphTest_PixelsAre(file, GraphTest_As(file, GraphTest_Pattern)));
	int32_t mirrored = Graph_LoadFileW(L"Picture/pattern.bmp", 1, 1, 0);
	EXPECT_TRUE(
	    GraphTest_PixelsAre(mirrored, GraphTest_As(mirrored, [](int x, int y) { return GraphTest_Pattern(W - 1 - x, y); })));

	// From memory, with its alpha channel, at 16 and 32 bits.
	GraphLoadParams load = GraphTest_LoadParams(0);
	int32_t memory16 = Graph_CreateFromMemory_WithParams(&load, 0, -1, png.data(), (int)png.size(), NULL, 0, 1, 0, 0);
	ASSERT_GE(memory16, 0);
	EXPECT_EQ(ZQ_GRAPH_SOFTFORMAT_16_ALPHA, Graph_RecordFromHandle(memory16, 0)->Orig->PixelFormat);
	EXPECT_TRUE(GraphTest_PixelsAre(memory16, GraphTest_As(memory16, FadingPattern)));
	load = GraphTest_LoadParams(32);
	int32_t memory32 = Graph_CreateFromMemory_WithParams(&load, 0, -1, png.data(), (int)png.size(), NULL, 0, 1, 0, 0);
	EXPECT_EQ(ZQ_GRAPH_SOFTFORMAT_32_ALPHA, Graph_RecordFromHandle(memory32, 0)->Orig->PixelFormat);
	EXPECT_TRUE(GraphTest_PixelsAre(memory32, FadingPattern));

	// From a DIB: a top-down 32-bit one.
	std::vector<uint8_t> bmp = GraphTest_BmpFile(image);
	const BITMAPINFO *info = (const BITMAPINFO *)(bmp.data() + 14);
	load = GraphTest_LoadParams(32);
	int32_t dib = Graph_CreateFromDib_WithParams(&load, 0, -1, info, bmp.data() + 54, NULL, NULL, 1, 0, 0);
	EXPECT_TRUE(GraphTest_PixelsAre(dib, GraphTest_Pattern));

	// From a base image, mirrored; the caller's image is mirrored back.
	load = GraphTest_LoadParams(32);
	int32_t based = Graph_CreateFromBaseImage_WithParams(&load, 0, -1, &image, NULL, 1, 1, 0, 0);
	EXPECT_TRUE(GraphTest_PixelsAre(based, [](int x, int y) { return GraphTest_Pattern(W - 1 - x, y); }));
	EXPECT_EQ(GraphTest_Pattern(0, 0), Image_ReadPixelArgb(&image, 0, 0));

	// Loading again into a graph: the same size replaces its pixels, another
	// size is refused and leaves it alone.
	BaseImageRecord white = GraphTest_MakeImage(W, H, [](int, int) { return 0xFFFFFFFFu; });
	BaseImageRecord small = GraphTest_MakeImage(W - 1, H, [](int, int) { return 0xFF000000u; });
	EXPECT_EQ(-1, Graph_CreateFromBaseImage_WithParams(&load, 1, based, &small, NULL, 1, 0, 0, 0));
	EXPECT_TRUE(GraphTest_PixelsAre(based, [](int x, int y) { return GraphTest_Pattern(W - 1 - x, y); }));
	EXPECT_EQ(0, Graph_CreateFromBaseImage_WithParams(&load, 1, based, &white, NULL, 1, 0, 0, 0));
	EXPECT_TRUE(GraphTest_PixelsAre(based, [](int, int) { return 0xFFFFFFFFu; }));
	// Each load from a file, memory or a base image left its restore source,
	// the reload of a graph.
	for (int32_t graph : {file, mirrored, memory16, memory32, based})
		EXPECT_NE(nullptr, Graph_RecordFromHandle(graph, 0)->RestoreSource) << graph;
	EXPECT_NE(nullptr, Graph_RecordFromHandle(file, 0)->RestoreSource->FileName);
	EXPECT_EQ(1, Graph_RecordFromHandle(mirrored, 0)->RestoreSource->Mirror);
	EXPECT_NE(nullptr, Graph_RecordFromHandle(memory16, 0)->RestoreSource->FileImage);
	EXPECT_NE(nullptr, Graph_RecordFromHandle(based, 0)->RestoreSource->Image);

	for (int32_t graph : {file, mirrored, memory16, memory32, dib, based})
		EXPECT_EQ(0, Handle_Delete(graph, 0, 0));
	for (BaseImageRecord *release : {&image, &white, &small})
		Image_Release(release);
}

TEST_F(GraphCreation, FilesThatDoNotLoad)
{
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, LoadGraphFromFile("Picture/missing.png", 0));
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("missing.png がありません\n")) << log;
	EXPECT_NE(std::string::npos, log.find("画像ファイル ")) << log;

	// A file no loader decodes is tried as a movie.
	_mkdir("Picture");
	GraphTest_WriteFile("Picture/garbage.png", std::vector<uint8_t>(100, 0x5A));
	mark = TestLog_Mark();
	EXPECT_EQ(-1, LoadGraphFromFile("Picture/garbage.png", 0));
	log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("garbage.png \n")) << "tried as a movie: " << log;
	EXPECT_EQ(-1, LoadGraphFromFile(NULL, 0));

	// A damaged picture fails as a picture and is not tried as a movie: the
	// movie back ends' open may never return from it.
	{
		Watchdog watchdog("damaged picture");
		std::vector<uint8_t> png = PatternPng();
		GraphTest_WriteFile("Picture/cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 100));
		mark = TestLog_Mark();
		EXPECT_EQ(-1, LoadGraphFromFile("Picture/cut.png", 0));
		log = TestLog_Since(mark);
		EXPECT_NE(std::string::npos, log.find("ムービーファイルオープン処理時にエラーが発生しました")) << log;
		EXPECT_NE(std::string::npos, log.find("Image File Load Error")) << log;
	}
	GraphLoadParams load = GraphTest_LoadParams(0);
	uint8_t junk[16] = {};
	EXPECT_EQ(-1, Graph_CreateFromMemory_WithParams(&load, 0, -1, junk, sizeof(junk), NULL, 0, 1, 0, 0));

	// A picture whose pixels cannot go into its graph (a cube map has no
	// software picture) fails the creation and leaves no graph behind.
	BaseImageRecord cube = GraphTest_MakeImage(4, 4, GraphTest_Pattern);
	cube.CubeFaces = 6;
	int32_t graphs = Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Count;
	EXPECT_EQ(-1, CreateGraphForBaseImage(&cube, NULL, 1, 0));
	EXPECT_EQ(-1, Graph_CreateFromBaseImage_WithParams(&load, 0, -1, &cube, NULL, 1, 0, 0, 0));
	EXPECT_EQ(graphs, Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH)->Count);
	cube.CubeFaces = 0;
	Image_Release(&cube);
}

// A movie's frame goes into its picture: bytes straight across only when
// the two pixel layouts are the same, and only as far as the frame reaches.
TEST_F(GraphCreation, MovieFramesGoIntoTheirPictureByTheirFormat)
{
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 16, 0, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, 8, 8, 0, 0, 0, 0, 0);
	ASSERT_GE(graph, 0);
	ASSERT_EQ(ZQ_GRAPH_SOFTFORMAT_16, Graph_RecordFromHandle(graph, 0)->Orig->PixelFormat);
	ASSERT_EQ(0xF800u, Graph_RecordFromHandle(graph, 0)->Draw.Image.Base->ColorData->RMask) << "5-6-5";
	ASSERT_EQ(0, FillGraph(graph, 0, 0, 255, 255, 0));

	// A 5-5-5 frame of 6 x 4 red pixels, smaller than the movie says it is,
	// right before an inaccessible page.
	const int frameWidth = 6, frameHeight = 4;
	GuardedBuffer pixels(frameWidth * 2 * frameHeight);
	for (int i = 0; i < frameWidth * frameHeight; i++)
		((uint16_t *)pixels.Data())[i] = 0x7C00;
	BaseImageRecord frame;
	memset(&frame, 0, sizeof(frame));
	Color_DefineX1R5G5B5(&frame.Color);
	frame.Width = frameWidth;
	frame.Height = frameHeight;
	frame.Pitch = frameWidth * 2;
	frame.Pixels = pixels.Data();
	static MovieRecord movie;
	memset(&movie, 0, sizeof(movie));
	movie.Width = movie.Height = 8;
	movie.CurrentImage = &frame;
	movie.NewFrame = 1;
	movie.YPlaneGraph = movie.UVPlaneGraph = -1;
	EXPECT_EQ(0, Graph_MovieFrameCallback(&movie, graph));
	EXPECT_TRUE(GraphTest_PixelsAre(graph, [](int x, int y) {
		return x < frameWidth && y < frameHeight ? 0xFFFF0000u : 0xFF0000FFu;
	}));
	EXPECT_EQ(0, Handle_Delete(graph, 0, 0));
}

TEST_F(GraphCreation, BlankGraphsAndFills)
{
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 32, 1, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, 16, 8, 0, 0, 0, 0, 0);
	ASSERT_GE(graph, 0);
	EXPECT_EQ(ZQ_GRAPH_SOFTFORMAT_32_ALPHA, Graph_RecordFromHandle(graph, 0)->Orig->PixelFormat);

	// Filled in the graph's own format, alpha included, whatever the draw
	// area and the blend mode of the screen.
	MemImg_SetBlendMode(1, 128);
	EXPECT_EQ(0, FillGraph(graph, 10, 20, 30, 300, 0));
	MemImg_SetBlendMode(0, 0);
	EXPECT_TRUE(GraphTest_PixelsAre(graph, [](int, int) { return 0xFF0A141Eu; }));
	EXPECT_EQ(0, FillGraphRect(graph, 2, 1, 3, 2, 255, 0, 0, 128));
	auto red = [](int x, int y) { return x >= 2 && x < 5 && y >= 1 && y < 3 ? 0x80FF0000u : 0xFF0A141Eu; };
	EXPECT_TRUE(GraphTest_PixelsAre(graph, red));
	EXPECT_EQ(0, FillGraphRect(graph, 16, 8, 0, 0, 1, 2, 3, 4)) << "an empty rectangle at the corner";
	const int refused[][4] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, -2, 2}, {0, 0, 2, -2},
	                          {15, 0, 2, 2}, {0, 7, 2, 2},  {1, 0, INT32_MAX, 1}};
	for (const int *r : refused)
		EXPECT_EQ(-1, FillGraphRect(graph, r[0], r[1], r[2], r[3], 0, 0, 255, 255))
		    << r[0] << "," << r[1] << " " << r[2] << "x" << r[3];
	EXPECT_TRUE(GraphTest_PixelsAre(graph, red));

	// A derived graph fills its own rectangle only.
	int32_t derived = CreateDerivedGraph(8, 4, 4, 4, graph);
	EXPECT_EQ(0, FillGraph(derived, 0, 0, 255, 255, 0));
	EXPECT_TRUE(GraphTest_PixelsAre(graph, [&](int x, int y) {
		return x >= 8 && x < 12 && y >= 4 ? 0xFF0000FFu : red(x, y);
	}));
	// A 16-bit picture gets 5-6-5 pixels.
	Graph_InitSetupParams(&setup, 16, 0, 0);
	int32_t small = CreateBlankGraph_WithParams(&setup, 4, 4, 0, 0, 0, 0, 0);
	EXPECT_EQ(0, FillGraph(small, 255, 0, 255, 255, 0));
	EXPECT_EQ(0xF81Fu, *(uint16_t *)Graph_RecordFromHandle(small, 0)->Draw.Image.Pixels);
	EXPECT_EQ(-1, CreateBlankGraph_WithParams(&setup, -1, 4, 0, 0, 0, 0, 0));
	for (int32_t g : {graph, derived, small})
		Handle_Delete(g, 0, 0);
}

TEST_F(GraphCreation, CachedTexturesComeBackAfterTheirDeletion)
{
	int32_t white = Graph_GetWhiteTexture();
	ASSERT_GE(white, 0);
	EXPECT_EQ(white, Graph_GetWhiteTexture());
	EXPECT_TRUE(GraphTest_PixelsAre(white, [](int, int) { return 0xFFFFFFFFu; }));
	EXPECT_EQ(1, Graph_RecordFromHandle(white, 0)->DeleteOnDeviceLost);
	Handle_Delete(white, 0, 0);
	int32_t again = Graph_GetWhiteTexture();
	EXPECT_GE(again, 0);
	EXPECT_NE(white, again);

	int32_t noise = Graph_GetSsaoNoiseTexture();
	ASSERT_GE(noise, 0);
	EXPECT_EQ(noise, Graph_GetSsaoNoiseTexture());
	int width = 0, height = 0;
	GetGraphExtent(noise, &width, &height);
	EXPECT_EQ(4, width);
	EXPECT_EQ(4, height);
	// Texel 1 holds 0.197598547 in each colour channel; the software
	// picture keeps it as a byte.
	uint32_t texel = GraphTest_Pixel(noise, 1, 0);
	EXPECT_EQ((texel >> 16) & 0xFF, texel & 0xFF);
	EXPECT_NEAR(0.197598547 * 255, (double)(texel & 0xFF), 1.0);
	Handle_Delete(again, 0, 0);
	Handle_Delete(noise, 0, 0);
}

TEST_F(GraphCreation, BlendAndPalettePictures)
{
	// A blend graph keeps one value per pixel, the red of its picture.
	GraphLoadParams load = GraphTest_LoadParams(32);
	load.Setup.BlendGraph = 1;
	BaseImageRecord image = GraphTest_MakeImage(8, 4, GraphTest_Pattern);
	int32_t blend = Graph_CreateFromBaseImage_WithParams(&load, 0, -1, &image, NULL, 1, 0, 0, 0);
	ASSERT_GE(blend, 0);
	const MEMIMG &values = Graph_RecordFromHandle(blend, 0)->Draw.Image;
	EXPECT_EQ(ZQ_MEMIMG_KIND_VALUE8, values.Base->PixelKind);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 8; x++)
			EXPECT_EQ((GraphTest_Pattern(x, y) >> 16) & 0xFF, values.Pixels[y * values.Base->Pitch + x]);
	Image_Release(&image);

	// An 8-bit palette picture stays one; its transparent colour is the
	// first palette entry of the transparent-colour setting (black).
	ASSERT_EQ(0, Image_CreatePal8(4, 4, &image, 0));
	image.Color.Palette[0] = {1, 2, 3, 0};
	image.Color.Palette[9] = {0, 0, 0, 0};
	for (int i = 0; i < 16; i++)
		((uint8_t *)image.Pixels)[(i / 4) * image.Pitch + i % 4] = (uint8_t)(i * 3);
	load = GraphTest_LoadParams(32);
	int32_t palette = Graph_CreateFromBaseImage_WithParams(&load, 0, -1, &image, NULL, 1, 0, 0, 0);
	ASSERT_GE(palette, 0);
	const MemImgBase *base = Graph_RecordFromHandle(palette, 0)->Orig->Image.Base;
	EXPECT_EQ(1, base->UsePalette);
	EXPECT_EQ(9u, base->TransColor);
	EXPECT_EQ(46, base->PaletteColorCount);
	EXPECT_EQ(15 * 3, base->Pixels[3 * base->Pitch + 3]);
	Image_Release(&image);
	Handle_Delete(blend, 0, 0);
	Handle_Delete(palette, 0, 0);
}

TEST_F(GraphCreation, LoadsOnTheLoadingThreads)
{
	_mkdir("Picture");
	BaseImageRecord image = GraphTest_MakeImage(W, H, GraphTest_Pattern);
	GraphTest_WriteFile("Picture/pattern.bmp", GraphTest_BmpFile(image));
	std::vector<uint8_t> png = PatternPng();
	Async_SetLoadEnabled(1);

	// Many loads at once: each handle is there at once and waits for its
	// picture when asked.
	std::vector<int32_t> graphs;
	for (int i = 0; i < 12; i++)
		graphs.push_back(LoadGraphFromFile("Picture/pattern.bmp", 0));
	int32_t missing = LoadGraphFromFile("Picture/missing.bmp", 0);
	EXPECT_GE(missing, 0) << "a queued load has its handle before it fails";
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 32, 0, 0);
	int32_t blank = CreateBlankGraph_WithParams(&setup, 5, 6, 0, 0, 0, 1, 0);
	int32_t pieces[6];
	ASSERT_EQ(0, CreateDividedGraphsFromMemory(png.data(), (int)png.size(), 6, 3, 2, 8, 8, pieces, 1, 0, NULL, 0));
	for (int32_t piece : pieces)
		EXPECT_GE(piece, 0);
	GraphLoadParams load = GraphTest_LoadParams(32);
	int32_t based = Graph_CreateFromBaseImage_WithParams(&load, 0, -1, &image, NULL, 1, 1, 1, 0);

	for (int32_t graph : graphs)
	{
		ASSERT_GE(graph, 0);
		int width = 0;
		EXPECT_EQ(0, GetGraphExtent(graph, &width, NULL));
		EXPECT_EQ(W, width);
		EXPECT_TRUE(GraphTest_PixelsAre(graph, GraphTest_As(graph, GraphTest_Pattern)));
	}
	EXPECT_EQ(0, IsGraphHandleValid(missing)) << "a failed load leaves no graph";
	int width = 0, height = 0;
	EXPECT_EQ(0, GetGraphExtent(blank, &width, &height));
	EXPECT_EQ(5, width);
	EXPECT_EQ(6, height);
	EXPECT_TRUE(GraphTest_PixelsAre(pieces[5], GraphTest_As(pieces[5], [](int x, int y) { return FadingPattern(x + 16, y + 8); })));
	EXPECT_TRUE(GraphTest_PixelsAre(based, [](int x, int y) { return GraphTest_Pattern(W - 1 - x, y); }));
	EXPECT_TRUE(TestWaitFor([] { return Async_GetItemCount() == 0; }));
	EXPECT_EQ(GraphTest_Pattern(0, 0), Image_ReadPixelArgb(&image, 0, 0)) << "mirrored back";

	Async_SetLoadEnabled(0);
	graphs.insert(graphs.end(), {blank, based});
	graphs.insert(graphs.end(), pieces, pieces + 6);
	for (int32_t graph : graphs)
		EXPECT_EQ(0, Handle_Delete(graph, 0, 0));
	Image_Release(&image);
}

} // namespace
