// MovieUploadTest.cpp
// A Theora movie played into a movie graph on Wine's Direct3D 11 and 9: the
// decoder hands each frame over as a Y and a UV plane graph (one and two
// 8-bit channels), and the YUV pass turns them into the movie graph's
// picture. Each frame must be what the software YUV filter makes of the
// same plane graphs.

#include "FilterTestUtil.h"
#include "ZqMovie.h"
#include "ZqUseCLibOgg.h"

namespace
{

// The movie tests make the movie at build time in their own directory: 320
// x 240, 60 frames of four colour bars over eight blocks that spell the
// frame number in binary.
const char *const MoviePath = "../../movie/work/movie/pattern.ogv";
const int MovieWidth = 320, MovieHeight = 240;

// The frame number the blocks of the pattern spell (bit 0 at the left).
int FrameNumber(const Pixels &pixels)
{
	int number = 0;
	for (int bit = 0; bit < 8; bit++)
	{
		uint32_t p = pixels[(size_t)(MovieHeight * 5 / 6) * MovieWidth + bit * MovieWidth / 8 + MovieWidth / 16];
		if (FilterTest_Channel(p, 0) + FilterTest_Channel(p, 1) + FilterTest_Channel(p, 2) > 3 * 128)
			number |= 1 << bit;
	}
	return number;
}

class MovieUpload : public testing::TestWithParam<FilterTestRenderer>
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(FilterTest_StartLibrary(GetParam())) << "the hardware back end did not start";
	}

	void TearDown() override
	{
		FilterTest_EndLibrary();
	}
};

TEST_P(MovieUpload, TheoraFramesComeAsPlaneGraphsAndMatchTheSoftwareConversion)
{
	ASSERT_EQ(1, GraphicsSystem.YuvPlaneCapable);
	int32_t graph = LoadGraphFromFile(MoviePath, 0);
	ASSERT_GE(graph, 0) << MoviePath;
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	ASSERT_NE(nullptr, record);
	EXPECT_EQ(1, record->Orig->Format.RenderTarget) << "the YUV pass draws into the picture";
	MovieRecord *movie = Movie_GetHandleRecord(record->Orig->Movie);
	ASSERT_NE(nullptr, movie);
	ASSERT_EQ(1, movie->IsTheora);
	TheoraDecoderRecord *decoder = movie->Theora;

	// The software filter's conversion of the same plane graphs, into a
	// graph of the movie's size.
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 32, 1, 0);
	int32_t reference = CreateBlankGraph_WithParams(&setup, MovieWidth, MovieHeight, 0, 0, 0, 0, 0);
	ASSERT_GE(reference, 0);

	// Frames out of order, keyframes and others, each after a seek.
	for (int frame : {13, 37, 12, 59, 0})
	{
		SCOPED_TRACE(frame);
		Movie_TheoraSeek(decoder, frame);
		ASSERT_EQ(0, Graph_MovieFrameCallback(movie, graph));
		int32_t y = Movie_TheoraGetYGraph(decoder), uv = Movie_TheoraGetUVGraph(decoder);
		ASSERT_GE(y, 0);
		ASSERT_GE(uv, 0);
		EXPECT_EQ(1, decoder->PlanesReady);
		EXPECT_EQ(0, decoder->ImageReady) << "no frame converted on the processor";

		// The plane graphs hold the decoder's planes.
		const BaseImageRecord *yPlane = Movie_TheoraGetYPlane(decoder);
		const BaseImageRecord *uvPlane = Movie_TheoraGetUVPlane(decoder);
		Pixels yPixels = FilterTest_ReadBack(y), uvPixels = FilterTest_ReadBack(uv);
		ASSERT_EQ((size_t)(yPlane->Width * yPlane->Height), yPixels.size());
		ASSERT_EQ((size_t)(uvPlane->Width * uvPlane->Height), uvPixels.size());
		for (int row = 0; row < yPlane->Height; row += 7)
			for (int x = 0; x < yPlane->Width; x += 5)
				ASSERT_EQ(((const uint8_t *)yPlane->Pixels)[row * yPlane->Pitch + x],
				          FilterTest_Channel(yPixels[(size_t)row * yPlane->Width + x], 0))
				    << "Y at " << x << ", " << row;
		for (int row = 0; row < uvPlane->Height; row += 7)
			for (int x = 0; x < uvPlane->Width; x += 5)
			{
				const uint8_t *pair = (const uint8_t *)uvPlane->Pixels + row * uvPlane->Pitch + x * 2;
				uint32_t p = uvPixels[(size_t)row * uvPlane->Width + x];
				ASSERT_EQ(pair[0], FilterTest_Channel(p, 0)) << "U at " << x << ", " << row;
				ASSERT_EQ(pair[1], FilterTest_Channel(p, 1)) << "V at " << x << ", " << row;
			}

		// The YUV pass does the software's integer steps on exact floats:
		// the two agree to the byte.
		Pixels got = FilterTest_ReadBack(graph);
		GraphicsSystem.ShadersUsable = 0;
		int converted = Filter_ApplyToGraph(y, reference, ZQ_FILTER_Y2UV1TORGB, uv);
		GraphicsSystem.ShadersUsable = 1;
		ASSERT_EQ(0, converted);
		Pixels want = FilterTest_ReadBack(reference);
		EXPECT_EQ(frame, FrameNumber(want));
		EXPECT_TRUE(FilterTest_Near(got, want, 0, MovieWidth));
	}
	Handle_Delete(reference, 0, 0);
	Handle_Delete(graph, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(BothDirect3D, MovieUpload, testing::Values(FilterTestD3D11, FilterTestD3D9),
                         [](const testing::TestParamInfo<FilterTestRenderer> &info) {
	                         return std::string(info.param == FilterTestD3D11 ? "Direct3D11" : "Direct3D9");
                         });

} // namespace
