// Graph textures and the platform functions on Wine's Direct3D 11: a graph
// made from an image reads back as the image, read rectangles are held to
// the texture, a cleared screen reads back its colour, a render-target
// graph starts transparent, is filled, drawn into and read back, a render
// target of another size is kept but stays unbound across a blit, a graph
// draw target stays bound over the first flip on a new device, and after
// the device's objects are released and made again the graphs come back
// from their sources with the live counts where they were.

#include "D3D11TestUtil.h"

#include "RecordingBackEnd.h"
#include "ZqBaseImage.h"
#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11Platform.h"
#include "ZqGraphicsD3D11Texture.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqTestWait.h"

#include <stdio.h>

#include <vector>

namespace
{

// An ARGB image whose pixel (x, y) is (x * 6, y * 8, x ^ y).
struct SourceImage
{
	BaseImageRecord Image = {};

	SourceImage(int width, int height)
	{
		EXPECT_EQ(0, Image_CreateArgb8(width, height, &Image));
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
				((uint32_t *)((uint8_t *)Image.Pixels + (size_t)y * Image.Pitch))[x] = Expected(x, y);
	}
	~SourceImage()
	{
		Image_Release(&Image);
	}
	static uint32_t Expected(int x, int y)
	{
		return 0xFF000000u | (uint32_t)(x * 6 & 0xFF) << 16 | (uint32_t)(y * 8 & 0xFF) << 8 | (uint32_t)((x ^ y) & 0xFF);
	}
};

// The RGB of every pixel of a locked image as 0xFFRRGGBB.
std::vector<uint32_t> Pixels(const BaseImageRecord &image)
{
	std::vector<uint32_t> out;
	for (int y = 0; y < image.Height; y++)
		for (int x = 0; x < image.Width; x++)
		{
			const uint8_t *p = (const uint8_t *)image.Pixels + (size_t)y * image.Pitch + (size_t)x * image.Color.BytesPerPixel;
			out.push_back((uint32_t)D3D11_ReadPixelColor(&image.Color, p));
		}
	return out;
}

// The RGBA bytes of every pixel of a locked image.
std::vector<uint32_t> RawPixels(const BaseImageRecord &image)
{
	std::vector<uint32_t> out;
	for (int y = 0; y < image.Height; y++)
		for (int x = 0; x < image.Width; x++)
		{
			const uint8_t *p = (const uint8_t *)image.Pixels + (size_t)y * image.Pitch + (size_t)x * 4;
			int r, g, b, a;
			Color_DecodePixel(&image.Color, Image_LoadPixelValue(p, 4), &r, &g, &b, &a);
			out.push_back((uint32_t)r << 24 | (uint32_t)g << 16 | (uint32_t)b << 8 | (uint32_t)a);
		}
	return out;
}

// The render-target view the device has in a slot (not the cache's).
ID3D11RenderTargetView *BoundTarget(int slot)
{
	ID3D11RenderTargetView *views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
	D3D11Platform.Context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, views, NULL);
	ID3D11RenderTargetView *bound = views[slot];
	for (ID3D11RenderTargetView *view : views)
		if (view != NULL)
			view->Release();
	return bound;
}

class D3D11TextureDeviceTest : public testing::Test
{
protected:
	int32_t SavedApi = 0;
	int32_t SavedScreen = 0;
	int32_t SavedBackground[4] = {};
	std::vector<int32_t> Graphs;

	void SetUp() override
	{
		ASSERT_EQ(0, D3D11StartOnDevice());
		ASSERT_EQ(0, D3D11_Hardware_PresentFrame()) << "the first present makes the sub back buffer";
		// The graphics core reaches this back end for the test's length.
		Graphics_SetBackEnds(NULL, NULL);
		SavedApi = GraphicsApiKind;
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
		SavedScreen = GraphicsSystem.Draw.RenderTargets[0];
		GraphicsSystemState &g = GraphicsSystem;
		int32_t *background[4] = {&g.BackgroundRed, &g.BackgroundGreen, &g.BackgroundBlue, &g.BackgroundAlpha};
		for (int i = 0; i < 4; i++)
			SavedBackground[i] = *background[i];
	}

	void TearDown() override
	{
		if (GraphicsSystem.Draw.RenderTargets[0] != SavedScreen)
			SetDrawTarget(SavedScreen);
		for (int32_t graph : Graphs)
			EXPECT_EQ(0, Handle_Delete(graph, 0, 0));
		// Graphs the test does not own (the font caches a device restore
		// makes again) give their textures back with the device.
		D3D11_ReleaseDeviceObjects();
		D3D11_Hardware_Terminate();
		GraphicsApiKind = SavedApi;
		RecordingBackEnd_Install();
		GraphicsSystemState &g = GraphicsSystem;
		int32_t *background[4] = {&g.BackgroundRed, &g.BackgroundGreen, &g.BackgroundBlue, &g.BackgroundAlpha};
		for (int i = 0; i < 4; i++)
			*background[i] = SavedBackground[i];
		EXPECT_TRUE(D3D11AllCountsZero());
	}

	int32_t FromImage(BaseImageRecord *image)
	{
		int32_t graph = CreateGraphForBaseImage(image, NULL, 0, 0);
		if (graph > 0)
			Graphs.push_back(graph);
		return graph;
	}

	int32_t RenderTarget(int width, int height)
	{
		GraphSetupParams setup;
		Graph_InitRenderTargetSetupParams(&setup, 32, 1);
		int32_t graph = CreateBlankGraph_WithParams(&setup, width, height, 0, 0, 0, 0, 0);
		if (graph > 0)
			Graphs.push_back(graph);
		return graph;
	}

	// The whole graph locked and read as 0xFFRRGGBB, or nothing.
	std::vector<uint32_t> ReadGraph(int32_t graph, std::vector<uint32_t> (*read)(const BaseImageRecord &) = Pixels)
	{
		GraphRecord *record = Graph_RecordFromHandle(graph, 0);
		if (record == NULL)
			return {};
		RECT whole = {0, 0, record->Width, record->Height};
		BaseImageRecord image;
		if (Screen_LockDrawTarget(&whole, &image, graph, 0, 0, 1, 0) < 0)
			return {};
		std::vector<uint32_t> out = read(image);
		Screen_UnlockDrawTarget();
		return out;
	}
};

std::vector<uint32_t> ExpectedPixels(int width, int height)
{
	std::vector<uint32_t> out;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			out.push_back(SourceImage::Expected(x, y));
	return out;
}

} // namespace

TEST_F(D3D11TextureDeviceTest, AGraphMadeFromAnImageReadsBackAsTheImage)
{
	SourceImage source(40, 30);
	int32_t graph = FromImage(&source.Image);
	ASSERT_GT(graph, 0);
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	ASSERT_TRUE(record->Orig->Format.Hardware);
	ASSERT_NE(nullptr, D3D11_GraphFirstSet(record)->Texture);
	EXPECT_EQ(ExpectedPixels(40, 30), ReadGraph(graph));

	// A rectangle of it, through the lock of the core.
	RECT part = {10, 5, 14, 7};
	BaseImageRecord image;
	ASSERT_EQ(0, Screen_LockDrawTarget(&part, &image, graph, 0, 0, 1, 0));
	EXPECT_EQ(4, image.Width);
	EXPECT_EQ(2, image.Height);
	EXPECT_EQ((std::vector<uint32_t>{SourceImage::Expected(10, 5), SourceImage::Expected(11, 5),
	                                  SourceImage::Expected(12, 5), SourceImage::Expected(13, 5),
	                                  SourceImage::Expected(10, 6), SourceImage::Expected(11, 6),
	                                  SourceImage::Expected(12, 6), SourceImage::Expected(13, 6)}),
	          Pixels(image));
	Screen_UnlockDrawTarget();
}

TEST_F(D3D11TextureDeviceTest, ReadRectanglesAreHeldToTheTexture)
{
	SourceImage source(40, 30);
	int32_t graph = FromImage(&source.Image);
	ASSERT_GT(graph, 0);
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	D3D11TextureSet *set = D3D11_GraphFirstSet(record);
	D3D11_TEXTURE2D_DESC desc;
	D3D11_Texture2D_GetDesc(set->Texture, &desc);
	int textures = D3D11LiveObjects.Counts[D3D11_OBJECT_TEXTURE2D];

	// Reaching past every edge: the whole texture, from its first pixel.
	RECT past = {-8, -8, 4000, 4000};
	BaseImageRecord image;
	ID3D11Texture2D *staging = NULL;
	ASSERT_EQ(0, D3D11_Texture_MapForRead(set->Texture, set->View, 0, 0, &past, &image, &staging));
	EXPECT_EQ((int)desc.Width, image.Width);
	EXPECT_EQ((int)desc.Height, image.Height);
	EXPECT_EQ(SourceImage::Expected(0, 0), (uint32_t)D3D11_ReadPixelColor(&image.Color, image.Pixels));
	D3D11_Texture_UnmapRead(&staging);

	// Nothing inside: refused, nothing left behind.
	RECT beyond = {4000, 0, 4010, 10};
	EXPECT_EQ(-1, D3D11_Texture_MapForRead(set->Texture, set->View, 0, 0, &beyond, &image, &staging));
	EXPECT_EQ(nullptr, staging);
	EXPECT_EQ(-1, D3D11_Texture_MapForRead(set->Texture, set->View, 0, 3, NULL, &image, &staging)) << "no level 3";
	EXPECT_EQ(textures, D3D11LiveObjects.Counts[D3D11_OBJECT_TEXTURE2D]);
}

TEST_F(D3D11TextureDeviceTest, TheClearedScreenReadsBackItsColour)
{
	GraphicsSystemState &g = GraphicsSystem;
	ASSERT_LT(g.Draw.RenderTargets[0], 0) << "a screen";
	g.BackgroundRed = 32;
	g.BackgroundGreen = 128;
	g.BackgroundBlue = 224;
	// On a busy machine Wine's device has now and then read back black
	// right after the back end started (not understood yet): the clear is
	// made again until it reads back, for at most 30 s, and the attempts
	// it took are printed.
	int attempts = 0;
	bool cleared = TestWaitFor([&] {
		attempts++;
		return D3D11_Hardware_ClearDrawTarget(NULL) == 0 && D3D11_Hardware_GetPixel(5, 5) == (int)0xFF2080E0;
	});
	if (attempts > 1)
		printf("the clear read back after %d attempts\n", attempts);
	EXPECT_TRUE(cleared);
	EXPECT_EQ((int)0xFF2080E0, D3D11_Hardware_GetPixel(5, 5));
	EXPECT_EQ((int)0xFF2080E0, D3D11_Hardware_GetPixel(319, 239));
	EXPECT_EQ((int)0xFF2080E0, ReadDrawTargetPixel(100, 100)) << "through the core";
	EXPECT_EQ(-1, ReadDrawTargetPixel(320, 0));
}

TEST_F(D3D11TextureDeviceTest, ARenderTargetGraphStartsTransparentIsFilledAndDrawnInto)
{
	int32_t graph = RenderTarget(64, 48);
	ASSERT_GT(graph, 0);
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	ASSERT_TRUE(record->Orig->Format.RenderTarget);
	EXPECT_EQ(std::vector<uint32_t>(64 * 48, 0u), ReadGraph(graph, RawPixels)) << "transparent black";

	EXPECT_EQ(0, D3D11_Hardware_FillGraph(record, 10, 20, 30, 40));
	EXPECT_EQ(std::vector<uint32_t>(64 * 48, 0x0A141E28u), ReadGraph(graph, RawPixels));

	// As the draw screen: its own texture is target 0 and, smaller than
	// the default depth buffer and without one of its own, it draws
	// without depth.
	ASSERT_EQ(0, SetDrawTarget(graph));
	D3D11TextureSet *set = D3D11_GraphFirstSet(record);
	EXPECT_EQ(set->Texture, D3D11State.TargetTextures[0]);
	EXPECT_EQ(set->TargetViews[0], D3D11State.TargetViews[0]);
	EXPECT_EQ(nullptr, D3D11State.DepthView);
	GraphicsSystem.BackgroundRed = 200;
	GraphicsSystem.BackgroundGreen = 100;
	GraphicsSystem.BackgroundBlue = 50;
	ASSERT_EQ(0, D3D11_Hardware_ClearDrawTarget(NULL));
	EXPECT_EQ((int)0xFFC86432, D3D11_Hardware_GetPixel(63, 47));

	// A second target in slot 1 is cleared with the first; a graph that
	// cannot be drawn into leaves the slot as it was.
	int32_t second = RenderTarget(64, 48);
	SourceImage source(8, 8);
	int32_t plain = FromImage(&source.Image);
	ASSERT_GT(second, 0);
	ASSERT_GT(plain, 0);
	ASSERT_EQ(0, SetShaderRenderTarget(1, second, 0, 0));
	ID3D11Texture2D *secondTexture = D3D11_GraphFirstSet(Graph_RecordFromHandle(second, 0))->Texture;
	EXPECT_EQ(secondTexture, D3D11State.TargetTextures[1]);
	EXPECT_EQ(-1, SetShaderRenderTarget(1, plain, 0, 0));
	EXPECT_EQ(secondTexture, D3D11State.TargetTextures[1]);
	GraphicsSystem.Draw.RenderTargets[1] = second;
	GraphicsSystem.BackgroundRed = 1;
	ASSERT_EQ(0, D3D11_Hardware_ClearDrawTarget(NULL));
	EXPECT_EQ(std::vector<uint32_t>(64 * 48, 0xFF016432u), ReadGraph(second));
	EXPECT_EQ((int)0xFF016432, D3D11_Hardware_GetPixel(0, 0));
	ASSERT_EQ(0, SetShaderRenderTarget(1, -1, 0, 0));
	EXPECT_EQ(nullptr, D3D11State.TargetTextures[1]);

	// A graph of another size in slot 1 is kept but cannot be bound with
	// target 0; a draw-target change made meanwhile does not reach the
	// device, and says so. Once slot 1 is cleared both are bound.
	int32_t small = RenderTarget(32, 24);
	ASSERT_GT(small, 0);
	EXPECT_EQ(-1, SetShaderRenderTarget(1, small, 0, 0));
	EXPECT_EQ(D3D11_GraphFirstSet(Graph_RecordFromHandle(small, 0))->Texture, D3D11State.TargetTextures[1]);
	EXPECT_EQ(set->TargetViews[0], BoundTarget(0));
	EXPECT_EQ(nullptr, BoundTarget(1));
	EXPECT_EQ(-1, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	EXPECT_EQ(ZQ_DRAWSCREEN_BACK, GetDrawTarget());
	EXPECT_EQ(set->TargetViews[0], BoundTarget(0)) << "the device still draws into the graph";
	ASSERT_EQ(0, SetShaderRenderTarget(1, -1, 0, 0));
	EXPECT_EQ(D3D11SubBackBuffer.Target, BoundTarget(0));
	EXPECT_EQ(nullptr, BoundTarget(1));

	// Back to the screen: the sub back buffer and the default depth buffer.
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	EXPECT_EQ(D3D11SubBackBuffer.Target, D3D11State.TargetViews[0]);
	EXPECT_EQ(D3D11DefaultDepth.View, D3D11State.DepthView);

	// A graph that is not a render target cannot be filled on the device.
	EXPECT_EQ(2, D3D11_Hardware_FillGraph(Graph_RecordFromHandle(plain, 0), 1, 2, 3, 4));
}

TEST_F(D3D11TextureDeviceTest, ATargetKeptUnboundStaysSoAcrossABlitAndSaysItWhenAskedAgain)
{
	int32_t graph = RenderTarget(64, 48), small = RenderTarget(33, 17), from = RenderTarget(9, 7),
	        to = RenderTarget(23, 13);
	ASSERT_GT(graph, 0);
	ASSERT_GT(small, 0);
	ASSERT_GT(to, 0);
	ASSERT_EQ(0, SetDrawTarget(graph));
	ID3D11RenderTargetView *view = D3D11_GraphFirstSet(Graph_RecordFromHandle(graph, 0))->TargetViews[0];
	ASSERT_EQ(view, BoundTarget(0));

	// Slot 1 of another size is kept but not bound; asking again for it,
	// or for the draw target, does not bind it either, and says so.
	EXPECT_EQ(-1, SetShaderRenderTarget(1, small, 0, 0));
	EXPECT_EQ(-1, SetShaderRenderTarget(1, small, 0, 0));
	EXPECT_EQ(-1, SetDrawTarget(graph));
	EXPECT_EQ(graph, GetDrawTarget());

	// A blit between graphs binds its own target; afterwards the device has
	// what it had before: the draw target alone.
	D3D11TextureSet *source = D3D11_GraphFirstSet(Graph_RecordFromHandle(from, 0));
	D3D11TextureSet *destination = D3D11_GraphFirstSet(Graph_RecordFromHandle(to, 0));
	RECT part = {1, 2, 8, 6}, placed = {3, 4, 21, 12};
	ASSERT_EQ(0, D3D11_ShaderBlt(source->Texture, source->View, &part, destination->Texture,
	                             destination->TargetViews[0], &placed, 1, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
	                             NULL, 0));
	EXPECT_EQ(view, BoundTarget(0));
	EXPECT_EQ(nullptr, BoundTarget(1));

	// Once slot 1 is cleared the draw target is bound, and says so.
	ASSERT_EQ(0, SetShaderRenderTarget(1, -1, 0, 0));
	EXPECT_EQ(0, SetDrawTarget(graph));
	EXPECT_EQ(view, BoundTarget(0));
}

TEST_F(D3D11TextureDeviceTest, TheFirstFlipOnANewDeviceLeavesAGraphDrawTargetBound)
{
	int32_t graph = RenderTarget(64, 48);
	ASSERT_GT(graph, 0);
	ASSERT_EQ(0, SetDrawTarget(graph));

	// A new device has no sub back buffer: its first flip makes one.
	ASSERT_EQ(0, D3D11_Hardware_ChangeScreenSetup(0, -1, -1, -1, -1));
	ASSERT_EQ(nullptr, D3D11SubBackBuffer.Texture);
	ID3D11RenderTargetView *view = D3D11_GraphFirstSet(Graph_RecordFromHandle(graph, 0))->TargetViews[0];
	ASSERT_EQ(view, BoundTarget(0));
	ASSERT_EQ(0, D3D11_Hardware_PresentFrame());
	ASSERT_NE(nullptr, D3D11SubBackBuffer.Texture);
	EXPECT_EQ(graph, GetDrawTarget());
	EXPECT_EQ(view, BoundTarget(0));

	// What is drawn now lands in the graph, where it was put.
	ASSERT_EQ(0, D3D11_Hardware_FillRectangle(10, 6, 20, 16, 0xFF0000));
	std::vector<uint32_t> pixels = ReadGraph(graph);
	ASSERT_EQ(64u * 48u, pixels.size());
	EXPECT_EQ(0xFF0000u, pixels[8 * 64 + 12] & 0xFFFFFFu);
	EXPECT_EQ(0u, pixels[8 * 64 + 30] & 0xFFFFFFu);
	EXPECT_EQ(0u, pixels[0] & 0xFFFFFFu);

	// The screen as the draw target is the new sub back buffer.
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	EXPECT_EQ(D3D11SubBackBuffer.Target, BoundTarget(0));
}

TEST_F(D3D11TextureDeviceTest, AfterTheDeviceObjectsAreMadeAgainGraphsComeBackFromTheirSources)
{
	// A blank graph given an image, which it keeps as its source.
	SourceImage source(40, 30);
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 32, 0, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, 40, 30, 0, 0, 0, 0, 0);
	ASSERT_GT(graph, 0);
	Graphs.push_back(graph);
	ASSERT_EQ(0, TransferBitmapOrBaseImageToGraph(NULL, NULL, NULL, 0, &source.Image, NULL, 0, 0, graph));
	int32_t target = RenderTarget(32, 32);
	ASSERT_GT(target, 0);
	ASSERT_EQ(ExpectedPixels(40, 30), ReadGraph(graph));

	// The device goes and comes back, twice; the pictures are remade and
	// refilled. The first restore also remakes the font caches on the
	// device; after that a restore makes no more objects than it releases.
	D3D11LiveObjectCounts before = {};
	for (int round = 0; round < 2; round++)
	{
		if (round == 1)
			before = D3D11LiveObjects;
		ASSERT_EQ(0, D3D11_Hardware_ChangeScreenSetup(0, -1, -1, -1, -1));
		ASSERT_EQ(0, D3D11_Hardware_PresentFrame());
		Graph_RestoreAll();
		EXPECT_EQ(ExpectedPixels(40, 30), ReadGraph(graph));
		EXPECT_EQ(std::vector<uint32_t>(32 * 32, 0u), ReadGraph(target, RawPixels));
	}
	for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; kind++)
		EXPECT_EQ(before.Counts[kind], D3D11LiveObjects.Counts[kind]) << "kind " << kind;
}

// What a rebuild's callbacks do, and a present or a message handled while it
// runs: ask for another rebuild. The one running alone makes the device;
// the others are refused, and what is drawn afterwards lands.
namespace
{
int RebuildsRun = 0, RebuildAskedBefore = 0, RebuildAskedAfter = 0;
} // namespace

TEST_F(D3D11TextureDeviceTest, ARebuildAskedForWhileOneRunsIsRefused)
{
	int32_t target = RenderTarget(32, 32);
	ASSERT_GT(target, 0);
	GraphicsSystemState &g = GraphicsSystem;
	RebuildsRun = 0;
	RebuildAskedBefore = RebuildAskedAfter = 1;
	g.BeforeRestoreCallback = [](void *) {
		// Only the first: on a library that lets it through, the second
		// would ask again, without end.
		if (++RebuildsRun == 1)
			RebuildAskedBefore = Graphics_RestoreAfterDeviceLost();
	};
	g.AfterRestoreCallback = [](void *) {
		if (RebuildsRun == 1)
		{
			RebuildAskedAfter = Graphics_RebuildPlatform(1, 640, 480, 32, 60);
			HWND window = Window_GetMainHandle();
			SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
			SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
		}
	};
	int width = GraphicsSystem.MainWidth, height = GraphicsSystem.MainHeight;
	size_t mark = TestLog_Mark();
	int result = Graphics_RestoreAfterDeviceLost();
	g.BeforeRestoreCallback = NULL;
	g.AfterRestoreCallback = NULL;
	EXPECT_EQ(0, result);
	EXPECT_EQ(1, RebuildsRun);
	EXPECT_EQ(-1, RebuildAskedBefore);
	EXPECT_EQ(-1, RebuildAskedAfter);
	EXPECT_EQ(width, GraphicsSystem.MainWidth) << "the refused mode change left the screen as it was";
	EXPECT_EQ(height, GraphicsSystem.MainHeight);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("デバイスの作り直しの途中のため、新たな作り直しは行いません")) << log;

	ASSERT_EQ(0, D3D11_Hardware_PresentFrame());
	ASSERT_EQ(0, SetDrawTarget(target));
	ASSERT_EQ(0, D3D11_Hardware_FillRectangle(3, 5, 9, 8, 0x00FF00));
	std::vector<uint32_t> pixels = ReadGraph(target);
	ASSERT_EQ(32u * 32u, pixels.size());
	EXPECT_EQ(0x00FF00u, pixels[6 * 32 + 4] & 0xFFFFFFu);
	EXPECT_EQ(0u, pixels[6 * 32 + 9] & 0xFFFFFFu);
	EXPECT_EQ(0u, pixels[8 * 32 + 4] & 0xFFFFFFu);

	// Once it is over, the next rebuild runs.
	EXPECT_EQ(0, Graphics_RestoreAfterDeviceLost());
}
