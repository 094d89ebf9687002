// GraphTransferTest.cpp
// Pixels into graphs: transfers of base images and bitmaps with their
// rectangles, keying, mirroring and premultiplied alpha, copies of the
// screen, and divided graphs cut from one picture.

#include "GraphTestUtil.h"

#include "PngWriter.h"
#include "ZqFont.h"
#include "ZqTestDib.h"
#include "ZqTestLog.h"

namespace
{

class GraphTransfer : public GraphTest
{
protected:
	// A blank 32-bit graph filled with one colour.
	int32_t Canvas(int width, int height, int alpha = 0, uint32_t fill = 0xFF000000u)
	{
		GraphSetupParams setup;
		memset(&setup, 0, sizeof(setup));
		Graph_InitSetupParams(&setup, 32, alpha, 0);
		int32_t graph = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
		FillGraph(graph, (fill >> 16) & 0xFF, (fill >> 8) & 0xFF, fill & 0xFF, fill >> 24, 0);
		return graph;
	}
};

TEST_F(GraphTransfer, RectanglesLandInTheGraphsPlaceAndStayInsideBothImages)
{
	int32_t canvas = Canvas(32, 32);
	int32_t window = CreateDerivedGraph(8, 8, 8, 8, canvas);
	ASSERT_GE(window, 0);
	BaseImageRecord image = GraphTest_MakeImage(16, 16, GraphTest_Pattern);

	// The whole image into the derived graph: cut at its edges.
	ASSERT_EQ(0, TransferBaseImageToGraph(&image, NULL, 0, 0, window, 0, 0));
	auto inWindow = [](int x, int y) { return x >= 8 && x < 16 && y >= 8 && y < 16; };
	EXPECT_TRUE(GraphTest_PixelsAre(canvas, [&](int x, int y) {
		return inWindow(x, y) ? GraphTest_Pattern(x - 8, y - 8) : 0xFF000000u;
	}));
	// A rectangle to a point of the derived graph; its source position is
	// the image point at the graph's (0, 0).
	RECT rect = {4, 4, 12, 12};
	ASSERT_EQ(0, TransferBaseImageRectToGraph(&image, NULL, &rect, 2, 3, window, 0, 0));
	GraphRecord *record = Graph_RecordFromHandle(window, 0);
	EXPECT_EQ(2, record->SourceX);
	EXPECT_EQ(1, record->SourceY);
	EXPECT_EQ(GraphTest_Pattern(4, 4), GraphTest_Pixel(window, 2, 3));
	EXPECT_EQ(GraphTest_Pattern(9, 8), GraphTest_Pixel(window, 7, 7));
	EXPECT_EQ(GraphTest_Pattern(1, 2), GraphTest_Pixel(window, 1, 2)) << "left as it was";

	// What is refused changes nothing.
	std::vector<uint32_t> before;
	for (int i = 0; i < 32 * 32; i++)
		before.push_back(GraphTest_Pixel(canvas, i % 32, i / 32));
	struct Case
	{
		RECT Rect;
		int X, Y, Result;
	};
	const Case cases[] = {
	    {{0, 0, 0, 8}, 0, 0, 0},        // empty
	    {{5, 5, 4, 9}, 0, 0, 0},        // reversed
	    {{0, 0, 4, 4}, 8, 0, -1},       // at the graph's right edge
	    {{0, 0, 4, 4}, 100, 100, -1},   // far outside the graph
	    {{0, 0, 4, 4}, -1, 0, -1},      // before its left edge
	    {{-2, 0, 4, 4}, 0, 0, -1},      // before the image
	    {{10, 10, 20, 20}, 0, 0, -1},   // past the image
	    {{14, 0, 17, 1}, 0, 0, -1},     // one pixel past the image
	    {{INT32_MAX - 2, 0, INT32_MAX, 4}, 0, 0, -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Result, TransferBaseImageRectToGraph(&image, NULL, &c.Rect, c.X, c.Y, window, 0, 0))
		    << c.Rect.left << "," << c.Rect.top << "," << c.Rect.right << "," << c.Rect.bottom;
	EXPECT_EQ(-1, TransferBaseImageToGraph(&image, NULL, 9, 0, window, 0, 0)) << "a source point past the image";
	BaseImageRecord narrow = GraphTest_MakeImage(2, 16, GraphTest_Pattern);
	EXPECT_EQ(-1, Graph_TransferImageRectCore(&rect, 0, 0, window, &image, &narrow, 0, 0, 0, 0))
	    << "an alpha image smaller than the rectangle";
	for (int i = 0; i < 32 * 32; i++)
		ASSERT_EQ(before[i], GraphTest_Pixel(canvas, i % 32, i / 32)) << i;

	// The whole picture: rectangle and point in the picture.
	RECT corner = {0, 0, 4, 4};
	ASSERT_EQ(0, Graph_TransferImageRectCore(&corner, 28, 28, window, &image, NULL, 0, 0, 1, 0));
	EXPECT_EQ(GraphTest_Pattern(3, 3), GraphTest_Pixel(canvas, 31, 31));

	Handle_Delete(window, 0, 0);
	Handle_Delete(canvas, 0, 0);
	Image_Release(&image);
	Image_Release(&narrow);
}

TEST_F(GraphTransfer, KeyingMirrorAndPremultipliedAlpha)
{
	// Magenta is the transparent colour; a picture with alpha gets alpha 0
	// there from an image without alpha, at 32 and at 16 bits.
	ASSERT_EQ(0, SetTransparentColor(255, 0, 255));
	EXPECT_EQ(0xFF00FFu, FontTransparentColor);
	int r = 0, g = 0, b = 0;
	EXPECT_EQ(0, GetTransparentColor(&r, &g, &b));
	EXPECT_EQ(255, r);
	EXPECT_EQ(0, g);
	EXPECT_EQ(255, b);
	auto keyed = [](int x, int y) { return (x + y) % 3 == 0 ? 0xFFFF00FFu : GraphTest_Pattern(x, y); };
	BaseImageRecord image = GraphTest_MakeImage(8, 8, keyed, 0);
	for (int bits : {32, 16})
	{
		GraphSetupParams setup;
		memset(&setup, 0, sizeof(setup));
		Graph_InitSetupParams(&setup, bits, 1, 0);
		int32_t graph = CreateBlankGraph_WithParams(&setup, 8, 8, 0, 0, 0, 0, 0);
		ASSERT_EQ(0, TransferBaseImageToGraph(&image, NULL, 0, 0, graph, 1, 0));
		EXPECT_TRUE(GraphTest_PixelsAre(graph, GraphTest_As(graph, [&](int x, int y) {
			return (x + y) % 3 == 0 ? 0x00FF00FFu : keyed(x, y);
		}))) << bits << " bits";
		Handle_Delete(graph, 0, 0);
	}
	// A picture without alpha is keyed when drawn: its transparent colour
	// is the setting's, and the transfer switches keying on.
	int32_t plain = Canvas(8, 8);
	ASSERT_EQ(0, TransferBaseImageToGraph(&image, NULL, 0, 0, plain, 1, 0));
	const MemImgBase *base = Graph_RecordFromHandle(plain, 0)->Draw.Image.Base;
	EXPECT_EQ(1, base->UseTransColor);
	EXPECT_EQ(0xFF00FFu, base->TransColor & 0xFFFFFF);
	ASSERT_EQ(0, SetTransparentColor(0, 0, 0));
	Handle_Delete(plain, 0, 0);

	// Loaded with premultiplied alpha: every colour scaled by its alpha.
	PngSpec spec;
	spec.Width = 4;
	spec.Height = 1;
	spec.ColorType = 6;
	spec.Raw = {200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0, 255, 255, 255, 51};
	std::vector<uint8_t> png = WritePng(spec);
	GraphLoadParams load = GraphTest_LoadParams(32);
	load.Image.Premultiply = 1;
	int32_t premultiplied =
	    Graph_CreateFromMemory_WithParams(&load, 0, -1, png.data(), (int)png.size(), NULL, 0, 1, 0, 0);
	ASSERT_GE(premultiplied, 0);
	const uint32_t expected[4] = {0xFFC86432u, 0x80643219u, 0x00000000u, 0x33333333u};
	for (int x = 0; x < 4; x++)
		EXPECT_NEAR((double)(expected[x] & 0xFF), (double)(GraphTest_Pixel(premultiplied, x, 0) & 0xFF), 1.0) << x;
	EXPECT_EQ(0x80u, GraphTest_Pixel(premultiplied, 1, 0) >> 24);
	// Mirrored: the same pixels from the right.
	int32_t mirrored =
	    Graph_CreateFromMemory_WithParams(&load, 0, -1, png.data(), (int)png.size(), NULL, 0, 1, 1, 0);
	for (int x = 0; x < 4; x++)
		EXPECT_EQ(GraphTest_Pixel(premultiplied, x, 0), GraphTest_Pixel(mirrored, 3 - x, 0)) << x;
	Handle_Delete(premultiplied, 0, 0);
	Handle_Delete(mirrored, 0, 0);
	Image_Release(&image);
}

TEST_F(GraphTransfer, BitmapsAndTheScreen)
{
	// A top-down 32-bit DIB section described as an image.
	void *bits = NULL;
	HBITMAP bitmap = TestDib_Create32(NULL, 8, 4, &bits);
	ASSERT_NE(nullptr, bitmap);
	for (int i = 0; i < 32; i++)
		((uint32_t *)bits)[i] = GraphTest_Pattern(i % 8, i / 8) & 0xFFFFFF;
	ColorData xrgb;
	Color_DefineXrgb8(&xrgb);
	int32_t canvas = Canvas(8, 4);
	StandIn_Clear();
	ASSERT_EQ(0, TransferBitmapOrBaseImageToGraph(&xrgb, bitmap, NULL, 1, NULL, NULL, 0, 0, canvas));
	EXPECT_TRUE(GraphTest_PixelsAre(canvas, GraphTest_Pattern));
	// The bitmap's pixels are kept as the restore source.
	const GraphRestoreSource *source = Graph_RecordFromHandle(canvas, 0)->RestoreSource;
	ASSERT_NE(nullptr, source);
	ASSERT_NE(nullptr, source->Image);
	EXPECT_EQ(8, source->Image->Width);
	EXPECT_NE(bits, source->Image->Pixels);
	EXPECT_EQ(0, memcmp(bits, source->Image->Pixels, 32 * 4));
	RECT rect = {6, 2, 8, 4};
	ASSERT_EQ(0, TransferBitmapOrBaseImageRectToGraph(&xrgb, bitmap, NULL, 1, NULL, NULL, &rect, 0, 0, canvas));
	EXPECT_EQ(GraphTest_Pattern(7, 3), GraphTest_Pixel(canvas, 1, 1));
	EXPECT_EQ(-1, TransferBitmapOrBaseImageToGraph(&xrgb, NULL, NULL, 1, NULL, NULL, 0, 0, canvas));
	ColorData wide = xrgb;
	wide.BytesPerPixel = 8;
	EXPECT_EQ(-1, TransferBitmapOrBaseImageToGraph(&wide, bitmap, NULL, 1, NULL, NULL, 0, 0, canvas))
	    << "a format wider than the bitmap's rows";
	DeleteObject(bitmap);

	// A rectangle of the draw screen (the software screen) into a graph of
	// its size, and from one graph into another.
	MEMIMG &screen = GraphicsSystem.SoftScreen;
	MemImg_ClearRect(&screen, NULL, 0x001F);
	int32_t copy = Canvas(4, 2);
	EXPECT_EQ(-1, CopyDrawTargetToGraph(0, 0, 4, 3, copy)) << "another size";
	ASSERT_EQ(0, CopyDrawTargetToGraph(10, 10, 14, 12, copy));
	EXPECT_TRUE(GraphTest_PixelsAre(copy, [](int, int) { return 0xFF0000F8u; })) << "5-bit blue widened";
	ASSERT_EQ(0, Graph_CopyScreenRectToGraph(canvas, 0, 0, 2, 1, 4, 3, 1, 0, copy));
	EXPECT_EQ(GraphTest_Pattern(2, 1), GraphTest_Pixel(copy, 1, 0));
	EXPECT_EQ(GraphTest_Pattern(3, 2), GraphTest_Pixel(copy, 2, 1));
	EXPECT_EQ(-1, Graph_CopyScreenRectToGraph(canvas, 0, 0, 2, 1, 4, 3, 3, 0, copy)) << "past the destination";
	EXPECT_EQ(-1, Graph_CopyScreenRectToGraph(canvas, 0, 0, 6, 1, 9, 3, 0, 0, copy)) << "past the source";
	Handle_Delete(copy, 0, 0);
	Handle_Delete(canvas, 0, 0);
}

// A 4 x 3 grid of 6 x 5 pieces: red counts the pieces across and rises
// inside each, green counts them down, blue rises down inside each.
uint32_t GridColor(int column, int row, int x, int y)
{
	return 0xFF000000u | (uint32_t)(column * 60 + x * 4) << 16 | (uint32_t)(row * 100) << 8 | (uint32_t)(y * 10);
}

std::vector<uint8_t> GridPng(int width = 24, int height = 15)
{
	PngSpec spec;
	spec.Width = width;
	spec.Height = height;
	spec.ColorType = 2;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
		{
			uint32_t c = GridColor(x / 6, y / 5, x % 6, y % 5);
			spec.Raw.insert(spec.Raw.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
		}
	return WritePng(spec);
}

class DividedGraphs : public GraphTest
{
protected:
	int Divide(const std::vector<uint8_t> &png, int count, int columns, int rows, int width, int height,
	           int32_t *handles, int mirror = 0, int columnStep = 0, int rowStep = 0)
	{
		GraphLoadParams load = GraphTest_LoadParams(32);
		GraphCreateRequest request;
		memset(&request, 0, sizeof(request));
		request.Load = load;
		request.Graph = request.BaseGraph = -1;
		request.FileImage = png.data();
		request.FileImageSize = (int)png.size();
		request.PieceCount = count;
		request.Columns = columns;
		request.Rows = rows;
		request.PieceWidth = width;
		request.PieceWidthF = (float)width;
		request.PieceHeight = height;
		request.PieceHeightF = (float)height;
		request.ColumnStep = columnStep;
		request.ColumnStepF = (float)columnStep;
		request.RowStep = rowStep;
		request.RowStepF = (float)rowStep;
		request.Handles = handles;
		request.Mirror = mirror;
		return Graph_CreateDividedWithRequest(&request, 0, 0);
	}
};

TEST_F(DividedGraphs, PiecesRowByRowAndMirroredFromTheRight)
{
	std::vector<uint8_t> png = GridPng();
	int32_t pieces[12], mirrored[12];
	ASSERT_EQ(0, Divide(png, 11, 4, 3, 6, 5, pieces));
	ASSERT_EQ(0, Divide(png, 11, 4, 3, 6, 5, mirrored, 1));
	const GraphOrigRecord *orig = Graph_RecordFromHandle(pieces[0], 0)->Orig;
	EXPECT_EQ(11, orig->RefCount) << "the base graph is gone; the pieces share its picture";
	for (int i = 0; i < 11; i++)
	{
		int column = i % 4, row = i / 4;
		EXPECT_EQ(orig, Graph_RecordFromHandle(pieces[i], 0)->Orig);
		EXPECT_TRUE(GraphTest_PixelsAre(pieces[i], [&](int x, int y) { return GridColor(column, row, x, y); })) << i;
		// The picture is mirrored and counted from the right: the same
		// pieces in the same order, each mirrored.
		EXPECT_TRUE(GraphTest_PixelsAre(mirrored[i], [&](int x, int y) { return GridColor(column, row, 5 - x, y); }))
		    << i;
	}
	// Refilled from a new image of the same layout: one transfer for pieces
	// sharing one picture; each piece's source position is its place.
	BaseImageRecord image = GraphTest_MakeImage(24, 15, GraphTest_Pattern);
	ASSERT_EQ(0, TransferDividedImageToGraphs(&image, NULL, 11, 4, 3, 6, 6.0f, 5, 5.0f, pieces, 0, 0, 0));
	EXPECT_EQ(12, Graph_RecordFromHandle(pieces[2], 0)->SourceX);
	EXPECT_EQ(5, Graph_RecordFromHandle(pieces[6], 0)->SourceY);
	EXPECT_TRUE(GraphTest_PixelsAre(pieces[6], [](int x, int y) { return GraphTest_Pattern(x + 12, y + 5); }));
	ASSERT_EQ(0, TransferDividedImageToGraphs(&image, NULL, 11, 4, 3, 6, 6.0f, 5, 5.0f, mirrored, 1, 0, 0));
	EXPECT_EQ(0, Graph_RecordFromHandle(mirrored[3], 0)->SourceX);
	EXPECT_TRUE(GraphTest_PixelsAre(mirrored[1], [](int x, int y) { return GraphTest_Pattern(x + 12, y); }));

	// Graphs of different pictures are refilled one by one; a bad handle
	// anywhere stops the refill before anything is written.
	int32_t mixed[3] = {pieces[0], mirrored[1], pieces[2]};
	BaseImageRecord white = GraphTest_MakeImage(24, 15, [](int, int) { return 0xFFFFFFFFu; });
	ASSERT_EQ(0, TransferDividedImageToGraphs(&white, NULL, 3, 3, 1, 6, 6.0f, 5, 5.0f, mixed, 0, 0, 0));
	EXPECT_EQ(0xFFFFFFFFu, GraphTest_Pixel(mirrored[1], 0, 0));
	EXPECT_EQ(GraphTest_Pattern(6, 0), GraphTest_Pixel(pieces[1], 0, 0)) << "not among the graphs";
	int32_t gone = CreateDerivedGraph(0, 0, 1, 1, pieces[0]);
	Handle_Delete(gone, 0, 0);
	mixed[2] = gone;
	EXPECT_EQ(-1, TransferDividedImageToGraphs(&image, NULL, 3, 3, 1, 6, 6.0f, 5, 5.0f, mixed, 0, 0, 0));
	EXPECT_EQ(0xFFFFFFFFu, GraphTest_Pixel(pieces[0], 0, 0));
	EXPECT_EQ(-1, TransferDividedImageToGraphs(&image, NULL, 3, 1, 2, 6, 6.0f, 5, 5.0f, mixed, 0, 0, 0));
	EXPECT_EQ(-1, TransferDividedImageToGraphs(&image, NULL, -3, -1, 3, 6, 6.0f, 5, 5.0f, mixed, 0, 0, 0));

	for (int i = 0; i < 11; i++)
	{
		Handle_Delete(pieces[i], 0, 0);
		Handle_Delete(mirrored[i], 0, 0);
	}
	Image_Release(&image);
	Image_Release(&white);
}

TEST_F(DividedGraphs, LayoutsThatDoNotFitAndSteps)
{
	std::vector<uint8_t> png = GridPng();
	int32_t handles[16];
	size_t mark = TestLog_Mark();
	// More pieces than the grid holds, a grid that runs past the picture,
	// negative counts and sizes.
	EXPECT_EQ(-1, Divide(png, 13, 4, 3, 6, 5, handles));
	EXPECT_EQ(-1, Divide(png, 4, -2, -2, 6, 5, handles));
	EXPECT_EQ(-1, Divide(png, -1, 4, 3, 6, 5, handles));
	EXPECT_EQ(-1, Divide(png, 12, 4, 3, 7, 5, handles));
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(-1, handles[i]);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定に"
	                                      "なってしまっています。 in CreateDivGraphFromGraphImage\n"))
	    << log;
	EXPECT_NE(std::string::npos, log.find("の分割読み込みに失敗しました\n")) << log;
	EXPECT_EQ(-1, Divide(png, 1, 1, 1, 0, 5, handles)) << "pieces of no width";
	EXPECT_EQ(-1, Divide(png, 1, 1, 1, 6, -5, handles));

	// Steps wider than the pieces leave gaps between them; the check goes
	// by the steps.
	ASSERT_EQ(0, Divide(png, 4, 4, 1, 3, 5, handles, 0, 6, 0));
	EXPECT_EQ(18, Graph_RecordFromHandle(handles[3], 0)->UseX);
	EXPECT_EQ(3, Graph_RecordFromHandle(handles[3], 0)->Width);
	for (int i = 0; i < 4; i++)
		Handle_Delete(handles[i], 0, 0);
	EXPECT_EQ(-1, Divide(png, 5, 5, 1, 3, 5, handles, 0, 6, 0)) << "the fifth step ends past the picture";

	// The built-in font's entry point.
	int32_t pieces[4];
	ASSERT_EQ(0, CreateDividedGraphsFromMemory(png.data(), (int)png.size(), 4, 2, 2, 6, 5, pieces, 1, 0, NULL, 0));
	int width = 0, height = 0;
	GetGraphExtent(pieces[3], &width, &height);
	EXPECT_EQ(6, width);
	EXPECT_EQ(5, height);
	for (int32_t piece : pieces)
		Handle_Delete(piece, 0, 0);
}

} // namespace
