// Graph textures and the platform decisions without a real device: the
// depth-buffer choice and the render-target order as tables, the float
// pixel read rule, the upload arithmetic of mip levels and block data,
// which images must be converted, and on the fake device a picture's
// objects, its edge repeat, block uploads and mip-level uploads.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Platform.h"
#include "ZqGraphicsD3D11Texture.h"
#include "ZqBaseImage.h"
#include "ZqHandle.h"
#include "ZqImageConvert.h"

#include <string.h>
#include <vector>

namespace
{

// ---------------------------------------------------------------------------
// Decisions

TEST(D3D11Platform, TheDepthBufferFollowsTheDrawScreenAndTheDepthGraph)
{
	// Screen and default depth buffer 320 x 240.
	struct Case
	{
		const char *Name;
		D3D11DepthInputs In;
		D3D11DepthSource Expected;
	};
	// Leaves the four trailing sizes out of the rows: the screen and the default depth buffer are
	// both 320 x 240 in each case.
	auto in = [](int shadow, int passed, int handles, int target, int tw, int th, int own, int depth, int dw,
	             int dh) {
		return D3D11DepthInputs{shadow, passed, handles, target, tw, th, own, depth, dw, dh, 320, 240, 320, 240};
	};
	// A drawing target accepts a depth graph at least as large in both directions, while the
	// screen wants the exact size, so 512 x 512 is turned down there. For a 128 x 128 target a 64
	// x 256 depth graph fails on the width alone; without own depth, and not being 320 x 240, the
	// target ends with none.
	const Case cases[] = {
	    {"shadow map", in(1, 1, 1, 1, 64, 64, 1, 1, 64, 64), ZQ_D3D11_DEPTH_SHADOWMAP},
	    {"passed view", in(0, 1, 1, 1, 64, 64, 1, 1, 64, 64), ZQ_D3D11_DEPTH_PASSED_VIEW},
	    {"no graph handles", in(0, 0, 0, 1, 64, 64, 1, 1, 64, 64), ZQ_D3D11_DEPTH_DEFAULT},
	    {"screen, screen-sized D", in(0, 0, 1, 0, 0, 0, 0, 1, 320, 240), ZQ_D3D11_DEPTH_DEPTH_GRAPH},
	    {"screen, larger D", in(0, 0, 1, 0, 0, 0, 0, 1, 512, 512), ZQ_D3D11_DEPTH_DEFAULT},
	    {"screen, no D", in(0, 0, 1, 0, 0, 0, 0, 0, 0, 0), ZQ_D3D11_DEPTH_DEFAULT},
	    {"T, smaller D, own depth", in(0, 0, 1, 1, 128, 128, 1, 1, 64, 64), ZQ_D3D11_DEPTH_TARGET_OWN},
	    {"T of the default size, smaller D", in(0, 0, 1, 1, 320, 240, 0, 1, 64, 64), ZQ_D3D11_DEPTH_DEFAULT},
	    {"T, D narrower", in(0, 0, 1, 1, 128, 128, 0, 1, 64, 256), ZQ_D3D11_DEPTH_NONE},
	    {"T, D shorter", in(0, 0, 1, 1, 128, 128, 1, 1, 256, 64), ZQ_D3D11_DEPTH_TARGET_OWN},
	    {"T, D as large", in(0, 0, 1, 1, 128, 128, 1, 1, 128, 128), ZQ_D3D11_DEPTH_DEPTH_GRAPH},
	    {"T, larger D", in(0, 0, 1, 1, 128, 128, 0, 1, 256, 256), ZQ_D3D11_DEPTH_DEPTH_GRAPH},
	    {"T, no D, own depth", in(0, 0, 1, 1, 128, 128, 1, 0, 0, 0), ZQ_D3D11_DEPTH_TARGET_OWN},
	    {"T, no D, nothing fits", in(0, 0, 1, 1, 128, 128, 0, 0, 0, 0), ZQ_D3D11_DEPTH_NONE},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Expected, D3D11_ChooseDepthSource(&c.In)) << c.Name;
}

TEST(D3D11Platform, RenderTargetZeroIsTakenInItsOrder)
{
	struct Case
	{
		int Mask, Shadow, Graph, Passed, Sub;
		D3D11TargetSource Expected;
	};
	// Each row switches off the winner of the row above and leaves everything after it on, so a
	// row proves that its source comes before all the later ones.
	const Case cases[] = {
	    {1, 1, 1, 1, 1, ZQ_D3D11_TARGET_MASK},         {0, 1, 1, 1, 1, ZQ_D3D11_TARGET_SHADOWMAP},
	    {0, 0, 1, 1, 1, ZQ_D3D11_TARGET_GRAPH},        {0, 0, 0, 1, 1, ZQ_D3D11_TARGET_PASSED_VIEW},
	    {0, 0, 0, 0, 1, ZQ_D3D11_TARGET_SUB_BACK_BUFFER}, {0, 0, 0, 0, 0, ZQ_D3D11_TARGET_BACK_BUFFER},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Expected, D3D11_ChooseTargetSource(c.Mask, c.Shadow, c.Graph, c.Passed, c.Sub))
		    << c.Mask << c.Shadow << c.Graph << c.Passed << c.Sub;
}

TEST(D3D11Platform, FloatPixelsAreClampedAndMissingChannelsReadAsOne)
{
	struct Case
	{
		DXGI_FORMAT Format;
		std::vector<uint8_t> Bytes;
		int Expected;
	};
	// Packs 16-bit patterns into the bytes of a pixel as they lie in memory, so the half floats
	// can be given by their bits.
	auto halves = [](std::vector<uint16_t> values) {
		std::vector<uint8_t> bytes(values.size() * 2);
		memcpy(bytes.data(), values.data(), bytes.size());
		return bytes;
	};
	auto floats = [](std::vector<float> values) {
		std::vector<uint8_t> bytes(values.size() * 4);
		memcpy(bytes.data(), values.data(), bytes.size());
		return bytes;
	};
	// Channels are cut, not rounded: 0.999 * 255 = 254.7 reads 0xFE and 0.25 * 255 = 63.75 reads
	// 0x3F. Alpha reads 255 in every row, even where the pixel stores 0.2 or 4. In the one-channel
	// formats green and blue are missing and read 255.
	const Case cases[] = {
	    // 1.5, 0.5, -0.25, 1.0: red past 1 reads 255, below 0 reads 0.
	    {DXGI_FORMAT_R16G16B16A16_FLOAT, halves({0x3E00, 0x3800, 0xB400, 0x3C00}), (int)0xFFFF7F00},
	    {DXGI_FORMAT_R32G32B32A32_FLOAT, floats({2.0f, 0.0f, 0.999f, 0.2f}), (int)0xFFFF00FE},
	    {DXGI_FORMAT_R32_FLOAT, floats({0.5f}), (int)0xFF7FFFFF},
	    {DXGI_FORMAT_R16_FLOAT, halves({0x3400}), (int)0xFF3FFFFF},
	    {DXGI_FORMAT_R8G8B8A8_UNORM, {1, 2, 3, 4}, (int)0xFF010203},
	};
	for (const Case &c : cases)
	{
		const ColorData *color = D3D11_GetFormatColorData(c.Format);
		ASSERT_NE(nullptr, color) << c.Format;
		EXPECT_EQ(c.Expected, D3D11_ReadPixelColor(color, c.Bytes.data())) << c.Format;
	}
	float nan;
	// A quiet NaN is built from its bits. It fails every ordinary comparison, so clamping by
	// comparisons alone could let it through to the integer conversion, which is undefined for it;
	// the result has to be 0.
	uint32_t bits = 0x7FC00000u;
	memcpy(&nan, &bits, sizeof(nan));
	EXPECT_EQ(0, D3D11_FloatChannelToByte(nan));
	EXPECT_EQ(254, D3D11_FloatChannelToByte(0.999f));
}

// ---------------------------------------------------------------------------
// Upload arithmetic

TEST(D3D11Texture, BlockLevelsUploadWholeBlocks)
{
	struct Case
	{
		int Width, Height, Level, Bits;
		D3D11BlockLevel Expected;
	};
	// The expected values are box right, box bottom, row pitch and byte count. Sides are first
	// halved per level and then rounded up to 4: 6 x 10 becomes 8 x 12, that is 2 x 3 blocks of 16
	// bytes, with a row pitch of 32 and 96 bytes in all.
	const Case cases[] = {
	    {64, 64, 0, 4, {64, 64, 128, 2048}}, // DXT1: 16 x 16 blocks of 8 bytes
	    {64, 64, 4, 4, {4, 4, 8, 8}},        // 4 x 4: one block
	    {64, 64, 6, 4, {4, 4, 8, 8}},        // 1 x 1: still one block
	    {64, 32, 1, 8, {32, 16, 128, 512}},  // DXT5: 8 x 4 blocks of 16 bytes
	    {6, 10, 0, 8, {8, 12, 32, 96}},      // a size off the block grid
	};
	for (const Case &c : cases)
	{
		D3D11BlockLevel got = D3D11_BlockLevelOf(c.Width, c.Height, c.Level, c.Bits);
		EXPECT_EQ(0, memcmp(&c.Expected, &got, sizeof(got)))
		    << c.Width << "x" << c.Height << " level " << c.Level << ": " << got.BoxRight << " " << got.BoxBottom
		    << " " << got.RowPitch << " " << got.Bytes;
	}
}

TEST(D3D11Texture, MipBoxesShrinkAndNeverCollapse)
{
	struct Case
	{
		RECT Rect;
		int Level;
		D3D11_BOX Expected;
	};
	// A box lists left, top, front, right, bottom, back. Level 1 of the one-pixel rectangle (4, 8,
	// 5, 9) halves to left 2 and right 2, which would be empty, so right is raised to 3; bottom
	// goes from 4 to 5 in the same way.
	const Case cases[] = {
	    {{0, 0, 64, 32}, 2, {0, 0, 0, 16, 8, 1}},
	    {{4, 8, 5, 9}, 0, {4, 8, 0, 5, 9, 1}},
	    {{4, 8, 5, 9}, 1, {2, 4, 0, 3, 5, 1}}, // a one-pixel rectangle stays one pixel
	    {{4, 8, 5, 9}, 3, {0, 1, 0, 1, 2, 1}},
	};
	for (const Case &c : cases)
	{
		D3D11_BOX got = D3D11_MipLevelBox(&c.Rect, c.Level);
		EXPECT_EQ(0, memcmp(&c.Expected, &got, sizeof(got)))
		    << c.Level << ": " << got.left << " " << got.top << " " << got.right << " " << got.bottom;
	}
}

TEST(D3D11Texture, EdgesRepeatOnlyWhereTheTransferEndsAtTheUsedPart)
{
	struct Case
	{
		RECT Dest;
		int TextureWidth, TextureHeight, UsedWidth, UsedHeight;
		int Column, Row;
	};
	// An edge repeats when the transfer ends exactly at the used size and the texture goes on
	// beyond it. In the first row 100 is the used width and 128 the texture's, so there is room
	// for column 100; a transfer ending at 90 leaves the picture's edge alone.
	const Case cases[] = {
	    {{0, 0, 100, 50}, 128, 64, 100, 50, 1, 1},
	    {{0, 0, 90, 40}, 128, 64, 100, 50, 0, 0},
	    {{10, 0, 100, 64}, 128, 64, 100, 64, 1, 0}, // the texture is all picture downwards
	    {{0, 0, 128, 50}, 128, 64, 128, 50, 0, 1},
	};
	for (const Case &c : cases)
	{
		// Starting from -1 shows that both results are written even when the answer is no.
		int column = -1, row = -1;
		D3D11_EdgeRepeats(&c.Dest, c.TextureWidth, c.TextureHeight, c.UsedWidth, c.UsedHeight, &column, &row);
		EXPECT_EQ(c.Column, column) << c.Dest.right;
		EXPECT_EQ(c.Row, row) << c.Dest.bottom;
	}
}

TEST(D3D11Texture, ReadRectanglesAreHeldToTheLevel)
{
	struct Case
	{
		// A pointer, because NULL is a valid request meaning the whole level.
		const RECT *Rect;
		int Result;
		RECT Expected;
	};
	// Against a 64 x 64 level, the corner rectangle is cut from 70 to 64, the one beyond starts at
	// 100 and has nothing left, and the empty one has equal left and right. The last two must fail
	// rather than give an empty rectangle.
	const RECT outside = {-5, -5, 1000, 1000}, inside = {10, 10, 20, 20}, beyond = {100, 0, 200, 10},
	           corner = {60, 60, 70, 70}, empty = {8, 8, 8, 9};
	const Case cases[] = {
	    {NULL, 0, {0, 0, 64, 64}},      {&outside, 0, {0, 0, 64, 64}}, {&inside, 0, inside},
	    {&beyond, -1, {}},              {&corner, 0, {60, 60, 64, 64}}, {&empty, -1, {}},
	};
	for (const Case &c : cases)
	{
		RECT got = {};
		EXPECT_EQ(c.Result, D3D11_ClampReadRect(c.Rect, 64, 64, &got));
		// On failure the output rectangle is not compared, so callers have no promise about it.
		if (c.Result == 0)
		{
			EXPECT_EQ(0, memcmp(&c.Expected, &got, sizeof(got))) << got.left << " " << got.top << " " << got.right
			                                                         << " " << got.bottom;
		}
	}
}

// ---------------------------------------------------------------------------
// A hand-made picture on the fake device

const int32_t FormatIndex = 37;

// A graph record with one tile, built by hand in place of the library's own graph creation, so
// that tests can choose the used size, texture size and mip count freely.
struct Picture
{
	GraphOrigRecord Orig = {};
	GraphTextureTile Tile = {};
	GraphTexturePlatform Block = {};

	Picture(int usedWidth, int usedHeight, int textureWidth, int textureHeight, int mips)
	{
		Orig.Format.Hardware = 1;
		Orig.PixelFormat = FormatIndex;
		Orig.Width = usedWidth;
		Orig.Height = usedHeight;
		Orig.Movie = -1;
		Orig.Hard.MipLevels = mips;
		Orig.Hard.TileCount = 1;
		// The record points into this same object, so a copied Picture would still refer to the
		// tile of the first one. Tests keep it in place and pass its address.
		Orig.Hard.Tiles = &Tile;
		Tile.Platform = &Block;
		Tile.UsedWidth = usedWidth;
		Tile.UsedHeight = usedHeight;
		Tile.TextureWidth = textureWidth;
		Tile.TextureHeight = textureHeight;
	}

	// Fetches the tile's D3D11 objects. It is asked again after each create or release in the
	// tests that need the current pointers.
	D3D11TextureSet *Set(void)
	{
		return D3D11_TextureSetOf(&Tile);
	}
};

// Replaces the global format table with one that knows a single colour format and two depth
// formats, so results do not depend on what a device would report.
class D3D11TextureFakeTest : public D3D11FakeTest
{
protected:
	D3D11FormatTable SavedFormats;

	void SetUp() override
	{
		D3D11FakeTest::SetUp();
		SavedFormats = D3D11Formats;
		// All other entries stay zero, which is the unknown format; a test relies on this to ask
		// for a format that the device lacks.
		D3D11Formats = D3D11FormatTable{};
		D3D11Formats.Formats[FormatIndex] = DXGI_FORMAT_R8G8B8A8_UNORM;
		// The 16-bit depth texture is made with a plain depth format, which cannot carry a shader
		// view, while the 24-bit one is typeless and can be both depth target and shader resource.
		D3D11Formats.Depth[0] = {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_D16_UNORM};
		D3D11Formats.Depth[1] = {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
		                         DXGI_FORMAT_D24_UNORM_S8_UINT};
	}

	void TearDown() override
	{
		// The common buffer is released while the fake device is still there, and the saved format
		// table goes back for the tests that follow.
		D3D11_Texture_ReleaseCommonBuffer();
		D3D11Formats = SavedFormats;
		D3D11FakeTest::TearDown();
	}

	// Every UpdateSubresource: subresource, box left, top, right, bottom,
	// row pitch.
	std::vector<std::vector<uint64_t>> Uploads(void)
	{
		std::vector<std::vector<uint64_t>> out;
		for (const FakeCall &call : Device.Context.CallsOf("UpdateSubresource"))
			out.push_back({call.Values[1], call.Values[3], call.Values[4], call.Values[5], call.Values[6],
			               call.Values[7]});
		return out;
	}
};

// An ARGB image whose pixel (x, y) is red x, green y.
struct TestImage
{
	BaseImageRecord Image = {};

	TestImage(int width, int height)
	{
		EXPECT_EQ(0, Image_CreateArgb8(width, height, &Image));
		// Rows are stepped by the image's pitch, which may be wider than the pixels. Blue is 7 and
		// alpha 255 throughout, so a copied texel differs from the zeros of untouched texture
		// memory even at (0, 0).
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
				((uint32_t *)((uint8_t *)Image.Pixels + (size_t)y * Image.Pitch))[x] =
				    0xFF000000u | (uint32_t)(x & 0xFF) << 16 | (uint32_t)(y & 0xFF) << 8 | 7u;
	}
	~TestImage()
	{
		Image_Release(&Image);
	}
};

TEST_F(D3D11TextureFakeTest, ARenderTargetPictureGetsItsViewsAndStartsClearedToTransparentBlackAtDepthOne)
{
	Picture picture(64, 32, 64, 32, 2);
	picture.Orig.Format.RenderTarget = 1;
	picture.Orig.DepthBuffer = 1;
	ASSERT_EQ(0, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	D3D11TextureSet *set = picture.Set();
	ASSERT_NE(nullptr, set->Texture);
	EXPECT_EQ(nullptr, set->MultiSampleTexture);
	ASSERT_NE(nullptr, set->TargetViews);
	// Each of the two mip levels has its own render-target view and its own depth view, which is
	// also why two clears of each kind are expected.
	EXPECT_NE(nullptr, set->TargetViews[0]);
	EXPECT_NE(nullptr, set->TargetViews[1]);
	EXPECT_NE(nullptr, set->View);
	ASSERT_NE(nullptr, set->DepthViews);
	EXPECT_NE(nullptr, set->DepthViews[1]);
	EXPECT_EQ(nullptr, set->DepthView) << "a 16-bit depth texture cannot be sampled";
	FakeD3D11Object *texture = FakeD3D11_ObjectOf(set->Texture);
	EXPECT_EQ((UINT)(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET), texture->Texture2DDesc.BindFlags);
	EXPECT_EQ(2u, texture->Texture2DDesc.MipLevels);
	EXPECT_EQ(2u, Device.Context.CountOf("ClearRenderTargetView"));
	std::vector<FakeCall> depthClears = Device.Context.CallsOf("ClearDepthStencilView");
	ASSERT_EQ(2u, depthClears.size());
	// The fake records a float by its bits; 0x3F800000 is 1.0, the far end of the depth range.
	EXPECT_EQ(0x3F800000u, depthClears[0].Values[2]);

	// Made again, only what is missing is made.
	int creates = Device.CreateCalls;
	ASSERT_EQ(0, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	EXPECT_EQ(creates + 2, Device.CreateCalls) << "the depth views only, made anew";

	EXPECT_EQ(0, D3D11_Hardware_ReleaseGraphTexture(&picture.Orig));
	// The release must give back the remade depth views as well as the first ones; a leftover of
	// either would show up here.
	EXPECT_EQ(0, Device.LiveObjects);
	EXPECT_EQ(nullptr, set->TargetViews);
	EXPECT_EQ(nullptr, set->DepthViews);
}

TEST_F(D3D11TextureFakeTest, AFailedViewReportsAndKeepsWhatWasMadeForTheRelease)
{
	Picture picture(16, 16, 16, 16, 1);
	picture.Orig.Format.RenderTarget = 1;
	// The texture is the first object made and its render-target view the second, so this fails
	// the view after the texture has been created.
	Device.FailCreateAt = Device.CreateCalls + 2; // the render-target view
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	EXPECT_EQ("テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:28  SizeX:16  SizeY:16 \n",
	          TestLog_Since(mark));
	// The failure does not undo the earlier step: the texture stays in the set, and whoever called
	// create must still call release.
	EXPECT_NE(nullptr, picture.Set()->Texture);
	D3D11_Hardware_ReleaseGraphTexture(&picture.Orig);

	// A format the device lacks.
	picture.Orig.PixelFormat = 3;
	mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	EXPECT_EQ("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n", TestLog_Since(mark));
}

TEST_F(D3D11TextureFakeTest, ThePicturesLastColumnAndRowRepeatPastItsUsedPart)
{
	// The picture uses 100 x 4 of a 128 x 8 texture, which leaves room for a repeated edge to the
	// right and below.
	Picture picture(100, 4, 128, 8, 1);
	ASSERT_EQ(0, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	TestImage source(100, 4);
	const ColorData *color = D3D11_GetFormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
	RECT rect = {0, 0, 100, 4};
	ASSERT_EQ(0, Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&picture.Orig, &rect, &rect, picture.Set()->Texture,
	                                                                  128, 8, 100, 4, &source.Image, NULL, color, 0, 0,
	                                                                  0));
	// One upload carries picture and edge together: 101 columns and 5 rows, at 101 * 4 = 404 bytes
	// a row. Without the repeat, filtered drawing at the border would mix in the unused texels.
	EXPECT_EQ(std::vector<std::vector<uint64_t>>({{0, 0, 0, 101, 5, 101 * 4}}), Uploads());
	const std::vector<uint8_t> &texels = FakeD3D11_ObjectOf(picture.Set()->Texture)->Data;
	// Reads the four bytes of a texel from the fake's memory, where a row is the texture's full
	// 128 texels and not the 100 in use.
	auto texel = [&](int x, int y) {
		const uint8_t *p = &texels[((size_t)y * 128 + x) * 4];
		return std::vector<int>{p[0], p[1], p[2], p[3]};
	};
	EXPECT_EQ(std::vector<int>({99, 2, 7, 255}), texel(99, 2));
	EXPECT_EQ(texel(99, 2), texel(100, 2)) << "column 100 repeats column 99";
	EXPECT_EQ(texel(40, 3), texel(40, 4)) << "row 4 repeats row 3";
	EXPECT_EQ(texel(99, 3), texel(100, 4)) << "and the corner";
	// The repeat is one texel wide; column 101 keeps what the texture had before.
	EXPECT_EQ(std::vector<int>({0, 0, 0, 0}), texel(101, 2));
	D3D11_Hardware_ReleaseGraphTexture(&picture.Orig);
}

TEST_F(D3D11TextureFakeTest, BlockDataGoesUpAsItIsOrFailsWhereItCannotBePlaced)
{
	// The format has to be set before the picture is created, as the texture is made from it.
	D3D11Formats.Formats[FormatIndex] = DXGI_FORMAT_BC1_UNORM;
	Picture picture(64, 64, 64, 64, 1);
	ASSERT_EQ(0, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	// Only the fields an upload needs are filled in. The pixels belong to the vector below, so
	// this record must not go to Image_Release.
	BaseImageRecord block = {};
	block.Color.FormatKind = ZQ_COLOR_FORMAT_DXT1;
	block.Color.BitsPerPixel = 4;
	block.Width = block.Height = 64;
	// Enough for all three levels used later: 2048 + 512 + 128 = 2688 bytes of 4-bit blocks.
	std::vector<uint8_t> data(4096, 0x5A);
	block.Pixels = data.data();
	const ColorData *color = &block.Color;

	RECT whole = {0, 0, 64, 64};
	EXPECT_EQ(0, Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&picture.Orig, &whole, &whole, picture.Set()->Texture,
	                                                                  64, 64, 64, 64, &block, NULL, color, 0, 0, 0));
	EXPECT_EQ(std::vector<std::vector<uint64_t>>({{0, 0, 0, 64, 64, 128}}), Uploads());

	// A part of the texture cannot take block data: reported, nothing sent,
	// and the caller learns of it.
	RECT part = {0, 0, 32, 32};
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&picture.Orig, &part, &part, picture.Set()->Texture,
	                                                                   64, 64, 64, 64, &block, NULL, color, 0, 0, 0));
	EXPECT_EQ("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n", TestLog_Since(mark));
	EXPECT_EQ(1u, Uploads().size());

	// With mip levels the image must hold them all.
	picture.Orig.Hard.MipLevels = 3;
	block.LevelCount = 2;
	EXPECT_EQ(-1, D3D11_Texture_TransferImageMipMapped(&picture.Orig, &whole, &whole, picture.Set()->Texture, 64, 64,
	                                                   &block, NULL, color, 0, 0, 0));
	EXPECT_EQ(1u, Uploads().size());
	block.LevelCount = 3;
	EXPECT_EQ(0, D3D11_Texture_TransferImageMipMapped(&picture.Orig, &whole, &whole, picture.Set()->Texture, 64, 64,
	                                                  &block, NULL, color, 0, 0, 0));
	// The first entry is the upload from the beginning of the test. The other three are the levels
	// in order, each with half the side and half the row pitch of the one before.
	EXPECT_EQ(std::vector<std::vector<uint64_t>>(
	              {{0, 0, 0, 64, 64, 128}, {0, 0, 0, 64, 64, 128}, {1, 0, 0, 32, 32, 64}, {2, 0, 0, 16, 16, 32}}),
	          Uploads());
	// The record goes back to the level count its texture was created with before it is released.
	picture.Orig.Hard.MipLevels = 1;
	D3D11_Hardware_ReleaseGraphTexture(&picture.Orig);
}

TEST_F(D3D11TextureFakeTest, MipLevelsOfEachCubeFaceGoToTheirSubresources)
{
	Picture picture(8, 8, 8, 8, 3);
	picture.Orig.Format.Cube = 1;
	ASSERT_EQ(0, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
	EXPECT_EQ(6u, FakeD3D11_ObjectOf(picture.Set()->Texture)->Texture2DDesc.ArraySize);
	// Six 8 x 8 faces lie one below the other in memory: the image is allocated 48 rows high, then
	// described as 8 rows high with six faces. The allocation itself is unchanged, so it is still
	// released as one.
	TestImage faces(8, 48);
	faces.Image.Height = 8;
	faces.Image.CubeFaces = 6;
	const ColorData *color = D3D11_GetFormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);

	// A one-pixel-wide column still sends a pixel at every level.
	RECT column = {4, 0, 5, 8};
	ASSERT_EQ(0, D3D11_Texture_TransferImageMipMapped(&picture.Orig, &column, &column, picture.Set()->Texture, 8, 8,
	                                                  &faces.Image, NULL, color, 0, 0, 0));
	std::vector<std::vector<uint64_t>> expected;
	// Direct3D numbers subresources by face first, then by level: face * levels + level, so level
	// 1 of face 2 is 2 * 3 + 1 = 7.
	for (uint64_t face = 0; face < 6; face++)
	{
		expected.push_back({face * 3 + 0, 4, 0, 5, 8, 4});
		expected.push_back({face * 3 + 1, 2, 0, 3, 4, 4});
		expected.push_back({face * 3 + 2, 1, 0, 2, 2, 4});
	}
	EXPECT_EQ(expected, Uploads());
	D3D11_Hardware_ReleaseGraphTexture(&picture.Orig);
}

TEST_F(D3D11TextureFakeTest, OddSizedPicturesGetEveryMipLevel)
{
	// Sides that are not powers of two halve through the power-of-two work
	// block; 64- and 128-bit pixels halve channel by channel. Each level's
	// box: subresource, left, top, right, bottom, row pitch (the work
	// block's).
	struct Case
	{
		const char *Name;
		int Width, Height, TextureWidth, TextureHeight, Levels;
		DXGI_FORMAT Format;
		std::vector<std::vector<uint64_t>> Boxes;
	};
	// Sides halve downwards and stop at 1: 100, 50, 25, 12, 6, 3, 1, 1. The row pitch stays that
	// of the power-of-two work block at every level: 128 * 4 = 512 for the first case, 64 * 8 =
	// 512 for the half floats and 8 * 16 = 128 for the four floats.
	const Case cases[] = {
		{"100 x 100", 100, 100, 128, 128, 8, DXGI_FORMAT_R8G8B8A8_UNORM,
		 {{0, 0, 0, 100, 100, 512}, {1, 0, 0, 50, 50, 512}, {2, 0, 0, 25, 25, 512}, {3, 0, 0, 12, 12, 512},
		  {4, 0, 0, 6, 6, 512}, {5, 0, 0, 3, 3, 512}, {6, 0, 0, 1, 1, 512}, {7, 0, 0, 1, 1, 512}}},
		{"37 x 21", 37, 21, 64, 32, 7, DXGI_FORMAT_R8G8B8A8_UNORM,
		 {{0, 0, 0, 37, 21, 256}, {1, 0, 0, 18, 10, 256}, {2, 0, 0, 9, 5, 256}, {3, 0, 0, 4, 2, 256},
		  {4, 0, 0, 2, 1, 256}, {5, 0, 0, 1, 1, 256}, {6, 0, 0, 1, 1, 256}}},
		{"37 x 21, four half floats", 37, 21, 64, 32, 3, DXGI_FORMAT_R16G16B16A16_FLOAT,
		 {{0, 0, 0, 37, 21, 512}, {1, 0, 0, 18, 10, 512}, {2, 0, 0, 9, 5, 512}}},
		{"5 x 3, four floats", 5, 3, 8, 4, 4, DXGI_FORMAT_R32G32B32A32_FLOAT,
		 {{0, 0, 0, 5, 3, 128}, {1, 0, 0, 2, 1, 128}, {2, 0, 0, 1, 1, 128}, {3, 0, 0, 1, 1, 128}}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		Picture picture(c.Width, c.Height, c.TextureWidth, c.TextureHeight, c.Levels);
		ASSERT_EQ(0, D3D11_Hardware_CreateGraphTexture(&picture.Orig, 0));
		TestImage image(c.Width, c.Height);
		RECT rect = {0, 0, c.Width, c.Height};
		// Uploads reads the whole call list, so the calls of the case before have to go first.
		Device.Context.Calls.clear();
		EXPECT_EQ(0, D3D11_Texture_TransferImageMipMapped(&picture.Orig, &rect, &rect, picture.Set()->Texture,
		                                                  c.TextureWidth, c.TextureHeight, &image.Image, NULL,
		                                                  D3D11_GetFormatColorData(c.Format), 0, 0, 0));
		EXPECT_EQ(c.Boxes, Uploads());
		D3D11_Hardware_ReleaseGraphTexture(&picture.Orig);
	}

	// The halving of a 2 x 2 block of half floats and of floats: the mean
	// of each channel.
	const uint16_t halves[4][4] = {{0x3C00, 0x0000, 0x4000, 0x3C00},  // 1, 0, 2, 1
	                               {0x4000, 0x3C00, 0x4000, 0x3C00},  // 2, 1, 2, 1
	                               {0x4200, 0x4000, 0x4000, 0x3C00},  // 3, 2, 2, 1
	                               {0x4400, 0x4200, 0x4000, 0x3C00}}; // 4, 3, 2, 1
	// One output pixel of four half floats. Source rows are two such pixels, hence the pitch of 16
	// against 8 for the output. Red is (1 + 2 + 3 + 4) / 4 = 2.5, which is 0x4100.
	uint16_t halfOut[4] = {};
	ASSERT_EQ(0, Image_DownscaleHalf(D3D11_GetFormatColorData(DXGI_FORMAT_R16G16B16A16_FLOAT), halfOut, 8, halves, 16,
	                                 0, 0, 0, 0, 2, 2));
	EXPECT_EQ(std::vector<uint16_t>({0x4100, 0x3E00, 0x4000, 0x3C00}), std::vector<uint16_t>(halfOut, halfOut + 4))
	    << "2.5, 1.5, 2, 1";
	// Two channels per pixel: the first averages (1 + 2 + 3 + 6) / 4 = 3 and the second (-4 + 8 +
	// 0.5 + 0.5) / 4 = 1.25, so a negative value is averaged and not clamped. All of them are
	// exact in binary, which allows comparing for equality.
	const float floats[2][2][2] = {{{1.0f, -4.0f}, {2.0f, 8.0f}}, {{3.0f, 0.5f}, {6.0f, 0.5f}}};
	float floatOut[2] = {};
	ASSERT_EQ(0, Image_DownscaleHalf(D3D11_GetFormatColorData(DXGI_FORMAT_R32G32_FLOAT), floatOut, 8, floats, 16, 0,
	                                 0, 0, 0, 2, 2));
	EXPECT_EQ(std::vector<float>({3.0f, 1.25f}), std::vector<float>(floatOut, floatOut + 2));
}

TEST_F(D3D11TextureFakeTest, OnlyBlockKindsTheTextureDoesNotTakeAreConverted)
{
	// No texture is created for it: the check goes by the record's format fields and the format
	// table.
	Picture picture(16, 16, 16, 16, 1);
	struct Case
	{
		DXGI_FORMAT Format;
		int Hardware, Kind, AlphaKind;
		int Convert, ConvertAlpha;
	};
	// A kind is taken as it is only where it matches the texture's format exactly: DXT3 fits BC2
	// but DXT2 does not, and BC7 and its sRGB form are not interchangeable. Plain images and a
	// missing alpha image (-1) ask for no conversion. Without a hardware texture even DXT1 must be
	// converted.
	const Case cases[] = {
	    {DXGI_FORMAT_BC1_UNORM, 1, ZQ_COLOR_FORMAT_DXT1, -1, 0, 0},
	    {DXGI_FORMAT_BC3_UNORM, 1, ZQ_COLOR_FORMAT_DXT1, ZQ_COLOR_FORMAT_DXT5, 1, 0},
	    {DXGI_FORMAT_BC2_UNORM, 1, ZQ_COLOR_FORMAT_DXT2, ZQ_COLOR_FORMAT_DXT3, 1, 0},
	    {DXGI_FORMAT_BC3_UNORM, 1, ZQ_COLOR_FORMAT_DXT4, -1, 1, 0},
	    {DXGI_FORMAT_BC7_UNORM, 1, ZQ_COLOR_FORMAT_BC7, ZQ_COLOR_FORMAT_BC7_SRGB, 0, 1},
	    {DXGI_FORMAT_BC7_UNORM_SRGB, 1, ZQ_COLOR_FORMAT_BC7_SRGB, ZQ_COLOR_FORMAT_PLAIN, 0, 0},
	    {DXGI_FORMAT_BC1_UNORM, 0, ZQ_COLOR_FORMAT_DXT1, ZQ_COLOR_FORMAT_PLAIN, 1, 0},
	};
	for (const Case &c : cases)
	{
		D3D11Formats.Formats[FormatIndex] = c.Format;
		picture.Orig.Format.Hardware = (uint8_t)c.Hardware;
		// Both start at -1, so an answer that was not written would not match 0 or 1.
		int convert = -1, convertAlpha = -1;
		EXPECT_EQ(0, D3D11_Hardware_CheckImageNeedsConvert(&picture.Orig, c.Kind, &convert, c.AlphaKind, &convertAlpha));
		EXPECT_EQ(c.Convert, convert) << c.Format << " kind " << c.Kind;
		EXPECT_EQ(c.ConvertAlpha, convertAlpha) << c.Format << " alpha kind " << c.AlphaKind;
	}
}

TEST_F(D3D11FakeTest, ShadowMapSlotsWriteTheirMatricesAndParametersOrNeutralValues)
{
	// The refresh functions fill the standard constant buffers, so these have to exist first.
	ASSERT_EQ(0, D3D11_CreateStandardConstantBuffers());
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SHADOWMAP, 0, -1);
	ASSERT_GT(handle, 0);
	ShadowMapRecord *map = ShadowMap_RecordFromHandle(handle, 1);
	// Sixteen different values, so a matrix copied without being transposed cannot pass.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			map->LightViewProjection.m[r][c] = (float)(r * 4 + c);
	map->DepthAdjust = 0.25f;
	map->Gradation = 0.5f;
	int32_t slots[3];
	// The slots are global and are put back right after the two refreshes, before any assertion
	// that could leave the test early.
	memcpy(slots, GraphicsSystem.Draw.ShadowMapSlots, sizeof(slots));
	GraphicsSystem.Draw.ShadowMapSlots[0] = 0;
	GraphicsSystem.Draw.ShadowMapSlots[1] = handle;
	GraphicsSystem.Draw.ShadowMapSlots[2] = 0;

	ConstantBufferRecord *matrices = D3D11_Hardware_RefreshShadowMapMatrices();
	ConstantBufferRecord *params = D3D11_Hardware_RefreshShadowMapParams();
	memcpy(GraphicsSystem.Draw.ShadowMapSlots, slots, sizeof(slots));
	ASSERT_NE(nullptr, matrices);
	ASSERT_NE(nullptr, params);
	EXPECT_EQ(1, matrices->Dirty);
	EXPECT_EQ(1, params->Dirty);
	const D3D11ConstBufferVSOtherMatrix *other = (const D3D11ConstBufferVSOtherMatrix *)matrices->Data;
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
		{
			// Row and column trade places: element [0][1] of the buffer holds 4, which the map
			// stored at row 1, column 0.
			EXPECT_EQ((float)(c * 4 + r), other->ShadowMapLightViewProjectionMatrix[1][r][c]) << "transposed";
			// In an empty slot each row is (0, 0, 0, -1), so multiplying it by a position whose w
			// is 1 gives -1 in every component, whatever the position.
			EXPECT_EQ(c == 3 ? -1.0f : 0.0f, other->ShadowMapLightViewProjectionMatrix[0][r][c]) << "empty slot";
			EXPECT_EQ(c == 3 ? -1.0f : 0.0f, other->ShadowMapLightViewProjectionMatrix[2][r][c]) << "empty slot";
		}
	const D3D11ConstBufferPSShadowMap *shadow = (const D3D11ConstBufferPSShadowMap *)params->Data;
	// In order: depth adjustment, gradation, and the switches of three lights. Empty slots get 1
	// and 0 for the first two, slot 1 gets the map's own 0.25 and 0.5, and the light switches are
	// 1 in all three slots.
	const float expected[3][5] = {{1.0f, 0.0f, 1.0f, 1.0f, 1.0f}, {0.25f, 0.5f, 1.0f, 1.0f, 1.0f},
	                              {1.0f, 0.0f, 1.0f, 1.0f, 1.0f}};
	for (int slot = 0; slot < 3; slot++)
	{
		const D3D11ConstShadowMap &e = shadow->Data[slot];
		const float got[5] = {e.AdjustDepth, e.GradationParam, e.Enable_Light0, e.Enable_Light1, e.Enable_Light2};
		EXPECT_EQ(0, memcmp(expected[slot], got, sizeof(got))) << "slot " << slot;
	}
	// The handle was allocated by this test, so the test deletes it; the slots no longer refer to
	// it by then.
	EXPECT_EQ(0, Handle_Delete(handle, 0, 0));
}

} // namespace
