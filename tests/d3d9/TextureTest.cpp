// Texture uploads, the default depth buffer, the colour look-up volume,
// the re-creation of handle objects and the system-memory pools of the
// Direct3D 9 back end, on the fake device.

#include "D3D9TestUtil.h"

#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D9Platform.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqTestAsync.h"

#include <atomic>

namespace
{

class D3D9Textures : public D3D9FakeTest
{
protected:
	std::vector<IUnknown *> Made;

	void SetUp() override
	{
		D3D9FakeTest::SetUp();
		AttachDevice();
		D3D9_ShaderConst_Reset(&D3D9ShaderConstants);
		D3D9SysMemSurfacePool.Count = 0;
		D3D9SysMemTexturePool.Count = 0;
	}

	void TearDown() override
	{
		D3D9_Hardware_ReleaseSysMemPools();
		for (IUnknown *object : Made)
			object->Release();
		D3D9_ReleaseAndClear(&D3D9DefaultDepthBuffer);
		D3D9_ReleaseAndClear(&D3D9ColorLookupVolume);
		D3D9Platform.Device = NULL;
		Device.Release();
		D3D9FakeTest::TearDown();
	}

	FakeD3D9Texture *MakeTexture(int width, int height, int levels, D3DFORMAT format)
	{
		IDirect3DTexture9 *texture = nullptr;
		Device.CreateTexture(width, height, levels, 0, format, D3DPOOL_DEFAULT, &texture, NULL);
		Made.push_back(texture);
		return (FakeD3D9Texture *)texture;
	}

	static D3D9TextureTarget Target(FakeD3D9Texture *texture, int width, int height, int levels, D3DFORMAT format)
	{
		D3D9TextureTarget t = {};
		t.Texture = texture;
		t.Format = format;
		t.Width = width;
		t.Height = height;
		t.Levels = levels;
		t.DestColor = D3D9_GetFormatColorData(D3DFMT_A8R8G8B8);
		return t;
	}

	static uint32_t Texel(FakeD3D9Texture *texture, int level, int x, int y)
	{
		const FakeD3D9Surface *s = texture->Levels[level];
		uint32_t value;
		memcpy(&value, s->Data.data() + (size_t)y * s->Pitch + (size_t)x * 4, 4);
		return value;
	}

	// The rectangles the fake locked, in order (after the surface, the
	// flags and the has-rectangle mark).
	std::vector<std::vector<uint64_t>> LockedRects(void) const
	{
		std::vector<std::vector<uint64_t>> rects;
		for (const FakeD3D9Call &call : Device.CallsOf("LockRect"))
			rects.push_back(std::vector<uint64_t>(call.Values.begin() + 3, call.Values.end()));
		return rects;
	}
};

// A 32-bit image whose pixel (x, y) is 0xFF000000 | y << 12 | x.
struct TestImage
{
	BaseImageRecord Image = {};
	std::vector<uint32_t> Pixels;

	TestImage(int width, int height)
	{
		Pixels.resize((size_t)width * height);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
				Pixels[(size_t)y * width + x] = 0xFF000000u | (uint32_t)y << 12 | (uint32_t)x;
		Image.Color = *D3D9_GetFormatColorData(D3DFMT_A8R8G8B8);
		Image.Width = width;
		Image.Height = height;
		Image.Pitch = width * 4;
		Image.Pixels = Pixels.data();
		Image.LevelCount = 1;
	}
};

TEST_F(D3D9Textures, LevelZeroCopiesTheEdgeIntoTheMargin)
{
	FakeD3D9Texture *texture = MakeTexture(128, 64, 1, D3DFMT_A8R8G8B8);
	D3D9TextureTarget target = Target(texture, 128, 64, 1, D3DFMT_A8R8G8B8);
	TestImage image(100, 60);
	D3D9TransferSource source = {&image.Image, NULL, 0, 0, 0};
	RECT rect = {0, 0, 100, 60};
	ASSERT_EQ(0, D3D9_TransferImageToTextureLevel0(&target, &source, &rect, &rect, 100, 60));
	EXPECT_EQ(std::vector<std::vector<uint64_t>>({{0, 0, 101, 61}}), LockedRects()) << "widened by one each way";
	EXPECT_EQ(image.Pixels[0], Texel(texture, 0, 0, 0));
	EXPECT_EQ(Texel(texture, 0, 99, 10), Texel(texture, 0, 100, 10));
	EXPECT_EQ(Texel(texture, 0, 40, 59), Texel(texture, 0, 40, 60));
	EXPECT_EQ(Texel(texture, 0, 99, 59), Texel(texture, 0, 100, 60));
	EXPECT_EQ(0u, Texel(texture, 0, 101, 0));

	// Through a pool surface: the rectangle goes over with UpdateSurface
	// and the surface comes back to the pool.
	ClearCalls();
	target.ThroughSysMem = 1;
	RECT part = {10, 10, 20, 20};
	ASSERT_EQ(0, D3D9_TransferImageToTextureLevel0(&target, &source, &part, &part, 100, 60));
	EXPECT_EQ(1u, Device.CountOf("CreateOffscreenPlainSurface"));
	EXPECT_EQ(1u, Device.CountOf("UpdateSurface"));
	EXPECT_EQ((uint64_t)D3DLOCK_DISCARD, Device.CallsOf("LockRect")[0].Values[1]);
	EXPECT_EQ(1, D3D9SysMemSurfacePool.Count);
	EXPECT_EQ(0, D3D9SysMemSurfacePool.Entries[0].InUse);
}

TEST_F(D3D9Textures, BlockTexturesTakeOnlyBlockImages)
{
	const D3DFORMAT dxt5 = (D3DFORMAT)MAKEFOURCC('D', 'X', 'T', '5');
	FakeD3D9Texture *texture = MakeTexture(8, 8, 4, dxt5);
	D3D9TextureTarget target = Target(texture, 8, 8, 4, dxt5);
	TestImage plain(8, 8);
	D3D9TransferSource source = {&plain.Image, NULL, 0, 0, 0};
	RECT rect = {0, 0, 8, 8};
	// A plain image into a block texture: refused, nothing written.
	ClearCalls();
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_TransferImageToTextureLevel0(&target, &source, &rect, &rect, 8, 8));
	EXPECT_EQ(-1, D3D9_TransferImageToTextureMips(&target, &source, &rect, &rect));
	EXPECT_EQ(0u, Device.CountOf("LockRect"));
	EXPECT_NE(std::string::npos,
	          TestLog_Since(mark).find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません"));

	// A DXT5 image of one level cannot make the chain: refused the same way.
	std::vector<uint8_t> blocks(64);
	for (size_t n = 0; n < blocks.size(); n++)
		blocks[n] = (uint8_t)(n + 1);
	BaseImageRecord block = {};
	block.Color.FormatKind = 5;
	block.Color.BitsPerPixel = 8;
	block.Width = block.Height = 8;
	block.Pixels = blocks.data();
	block.LevelCount = 1;
	source.Image = &block;
	EXPECT_EQ(-1, D3D9_TransferImageToTextureMips(&target, &source, &rect, &rect));
	// Level 0 of the whole texture goes in unchanged, a row of blocks at a
	// time.
	ASSERT_EQ(0, D3D9_TransferImageToTextureLevel0(&target, &source, &rect, &rect, 8, 8));
	const FakeD3D9Surface *level = texture->Levels[0];
	EXPECT_EQ(0, memcmp(level->Data.data(), blocks.data(), 32));
	EXPECT_EQ(0, memcmp(level->Data.data() + level->Pitch, blocks.data() + 32, 32));
}

// A DXT5 picture of 48 x 24 on a device whose textures stop at 16 is split
// into six tiles; each block of the picture holds its level and place. Each
// tile, in memory no larger than a device's (rows of blocks, a guard zone
// after the last), gets its own blocks and nothing is written past it: for
// level 0 alone and for a chain of two levels.
TEST_F(D3D9Textures, ABlockPictureSplitIntoTilesFillsEachTileWithItsOwnBlocks)
{
	const int width = 48, height = 24;
	GraphicsSystemState &g = GraphicsSystem;
	int32_t savedMaxWidth = g.TextureMaxWidth, savedMaxHeight = g.TextureMaxHeight;
	g.TextureMaxWidth = g.TextureMaxHeight = 16;
	GraphTextureTile tiles[ZQ_GRAPH_TILE_MAX];
	int count = Graph_LayoutTextureTiles(width, height, 0, 1, tiles);
	g.TextureMaxWidth = savedMaxWidth;
	g.TextureMaxHeight = savedMaxHeight;
	const int expected[6][4] = {{0, 0, 16, 16}, {16, 0, 16, 16}, {32, 0, 16, 16},
	                            {0, 16, 16, 8}, {16, 16, 16, 8}, {32, 16, 16, 8}};
	ASSERT_EQ(6, count);
	for (int i = 0; i < count; i++)
	{
		EXPECT_EQ(expected[i][0], tiles[i].X) << i;
		EXPECT_EQ(expected[i][1], tiles[i].Y) << i;
		EXPECT_EQ(expected[i][2], tiles[i].TextureWidth) << i;
		EXPECT_EQ(expected[i][3], tiles[i].TextureHeight) << i;
	}
	D3D9Formats.Formats[16] = D3DFMT_DXT5;

	for (int levels = 1; levels <= 2; levels++)
	{
		SCOPED_TRACE(levels);
		// Level k: (12 >> k) x (6 >> k) blocks of 16 bytes: level, column,
		// row, then 0xC0 + the byte's place.
		std::vector<uint8_t> bytes;
		for (int level = 0; level < levels; level++)
			for (int by = 0; by < (6 >> level); by++)
				for (int bx = 0; bx < (12 >> level); bx++)
					for (int n = 0; n < 16; n++)
						bytes.push_back((uint8_t)(n == 0 ? level : n == 1 ? bx : n == 2 ? by : 0xC0 + n));
		BaseImageRecord image = {};
		image.Color.FormatKind = 5;
		image.Color.BitsPerPixel = 8;
		image.Width = width;
		image.Height = height;
		image.Pixels = bytes.data();
		image.LevelCount = levels;

		GraphOrigRecord orig = {};
		GraphTexturePlatform platforms[ZQ_GRAPH_TILE_MAX] = {};
		orig.RefCount = 1;
		orig.Format.Hardware = 1;
		orig.Format.Managed = 1;
		orig.PixelFormat = 16;
		orig.Width = width;
		orig.Height = height;
		orig.Movie = -1;
		orig.Hard.MipLevels = levels;
		orig.Hard.TileCount = count;
		orig.Hard.Tiles = tiles;
		for (int i = 0; i < count; i++)
			tiles[i].Platform = &platforms[i];
		ASSERT_EQ(0, D3D9_Hardware_CreateGraphTexture(&orig, 0));
		int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_GRAPH, 0, -1);
		ASSERT_GE(handle, 0);
		GraphRecord *record = (GraphRecord *)Handle_Lookup(handle);
		record->Orig = &orig;
		record->Width = width;
		record->Height = height;

		RECT whole = {0, 0, width, height};
		EXPECT_EQ(0, D3D9_Hardware_BltImageToGraph(&whole, 0, 0, handle, &image, NULL, 0, 0, 1, 0));
		for (int i = 0; i < count; i++)
		{
			FakeD3D9Texture *texture = (FakeD3D9Texture *)D3D9_TextureSetOf(&tiles[i])->Texture;
			ASSERT_NE(nullptr, texture);
			ASSERT_EQ((size_t)levels, texture->Levels.size());
			for (int level = 0; level < levels; level++)
			{
				const FakeD3D9Surface *surface = texture->Levels[level];
				EXPECT_TRUE(surface->GuardIntact()) << "written past tile " << i << " level " << level;
				int across = (tiles[i].TextureWidth >> level) / 4, down = (tiles[i].TextureHeight >> level) / 4;
				for (int by = 0; by < down; by++)
					for (int bx = 0; bx < across; bx++)
					{
						const uint8_t *block = surface->Data.data() + (size_t)by * surface->Pitch + (size_t)bx * 16;
						EXPECT_EQ(level, block[0]);
						EXPECT_EQ((tiles[i].X >> level) / 4 + bx, block[1]) << "tile " << i << " block " << bx << "," << by;
						EXPECT_EQ((tiles[i].Y >> level) / 4 + by, block[2]) << "tile " << i << " block " << bx << "," << by;
						EXPECT_EQ(0xCF, block[15]);
					}
			}
		}
		D3D9_Hardware_ReleaseGraphTexture(&orig);
		record->Orig = NULL;
		Handle_Delete(handle, 0, 0);
	}
}

TEST_F(D3D9Textures, MadeChainsShiftTheRectanglePerLevel)
{
	FakeD3D9Texture *texture = MakeTexture(8, 8, 4, D3DFMT_A8R8G8B8);
	D3D9TextureTarget target = Target(texture, 8, 8, 4, D3DFMT_A8R8G8B8);
	TestImage image(8, 8);
	D3D9TransferSource source = {&image.Image, NULL, 0, 0, 0};
	struct Case
	{
		RECT Source, Dest;
		std::vector<std::vector<uint64_t>> Locked;
	} cases[] = {
		{{0, 0, 1, 1}, {2, 2, 3, 3}, {{2, 2, 3, 3}, {1, 1, 2, 2}, {0, 0, 1, 1}, {0, 0, 1, 1}}},
		{{0, 0, 4, 4}, {4, 0, 8, 4}, {{4, 0, 8, 4}, {2, 0, 4, 2}, {1, 0, 2, 1}, {0, 0, 1, 1}}},
	};
	for (const Case &c : cases)
	{
		ClearCalls();
		ASSERT_EQ(0, D3D9_TransferImageToTextureMips(&target, &source, &c.Source, &c.Dest));
		EXPECT_EQ(c.Locked, LockedRects());
	}
	// The halved levels average the level above.
	EXPECT_EQ(image.Pixels[0], Texel(texture, 0, 4, 0));
	EXPECT_NE(0u, Texel(texture, 2, 1, 0));
}

// A chain of whole levels one after another, in the layout of a Direct3D
// format: each level one colour of its own, its row number added to the
// lowest byte.
struct TestChain
{
	BaseImageRecord Image = {};
	std::vector<uint8_t> Bytes;

	TestChain(D3DFORMAT format, int width, int height, const std::vector<uint32_t> &levelColours)
	{
		Image.Color = *D3D9_GetFormatColorData(format);
		int bytes = Image.Color.BytesPerPixel;
		for (size_t level = 0; level < levelColours.size(); level++)
		{
			int w = width >> level > 0 ? width >> level : 1, h = height >> level > 0 ? height >> level : 1;
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
					for (int k = 0; k < bytes; k++)
						Bytes.push_back((uint8_t)((levelColours[level] + (uint32_t)y) >> (8 * k)));
		}
		Image.Width = width;
		Image.Height = height;
		Image.Pitch = width * bytes;
		Image.Pixels = Bytes.data();
		Image.LevelCount = (int32_t)levelColours.size();
	}
};

TEST_F(D3D9Textures, ChainsOfAnotherLayoutOrSizeAreConvertedIntoTheirLevels)
{
	// Each level is written inside its own level: the rows after the last
	// texel of a level stay as they were (0xEE bytes).
	struct Case
	{
		const char *Name;
		D3DFORMAT ImageFormat;
		int ImageSize;
		std::vector<uint32_t> Colours;
		D3DFORMAT TextureFormat;
		int TextureSize;
		RECT Source, Dest;
		// Expected: the texels of the first row of level 0 and level 1
		// inside the destination (later rows add their row number where
		// the lowest byte survives the conversion), and one outside it that
		// keeps the fill.
		uint32_t Level0, Level1;
		bool RowsShow;
		int OutsideX, OutsideY;
	};
	const Case cases[] = {
		{"32-bit chain into a 16-bit texture", D3DFMT_A8R8G8B8, 8, {0xFFFF0000u, 0xFF00FF00u}, D3DFMT_R5G6B5, 8,
		 {0, 0, 8, 8}, {0, 0, 8, 8}, 0xF800u, 0x07E0u, false, -1, -1},
		{"24-bit chain into a 32-bit texture", D3DFMT_R8G8B8, 8, {0x00123456u, 0x00ABCDEFu}, D3DFMT_A8R8G8B8, 8,
		 {0, 0, 8, 8}, {0, 0, 8, 8}, 0xFF123456u, 0xFFABCDEFu, true, -1, -1},
		{"a chain larger than its texture part", D3DFMT_A8R8G8B8, 16, {0xFF102030u, 0xFF405060u}, D3DFMT_A8R8G8B8, 8,
		 {0, 0, 16, 16}, {0, 0, 8, 8}, 0xFF102030u, 0xFF405060u, true, -1, -1},
		{"a chain into the right half", D3DFMT_A8R8G8B8, 4, {0xFF0000F0u, 0xFF00FFF0u}, D3DFMT_A8R8G8B8, 8,
		 {0, 0, 4, 4}, {4, 0, 8, 4}, 0xFF0000F0u, 0xFF00FFF0u, true, 0, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		FakeD3D9Texture *texture = MakeTexture(c.TextureSize, c.TextureSize, 2, c.TextureFormat);
		for (FakeD3D9Surface *level : texture->Levels)
			memset(level->Data.data(), 0xEE, level->Data.size());
		D3D9TextureTarget target = Target(texture, c.TextureSize, c.TextureSize, 2, c.TextureFormat);
		target.DestColor = D3D9_GetFormatColorData(c.TextureFormat);
		TestChain chain(c.ImageFormat, c.ImageSize, c.ImageSize, c.Colours);
		D3D9TransferSource source = {&chain.Image, NULL, 0, 0, 0};
		ASSERT_EQ(0, D3D9_TransferImageToTextureMips(&target, &source, &c.Source, &c.Dest));
		int bytes = target.DestColor->BytesPerPixel;
		auto texel = [&](int level, int x, int y) {
			const FakeD3D9Surface *s = texture->Levels[level];
			uint32_t value = 0;
			memcpy(&value, s->Data.data() + (size_t)y * s->Pitch + (size_t)x * bytes, bytes);
			return value;
		};
		uint32_t last0 = (uint32_t)(c.Dest.bottom - 1 - c.Dest.top), last1 = (uint32_t)((c.Dest.bottom - c.Dest.top) / 2 - 1);
		EXPECT_EQ(c.Level0, texel(0, c.Dest.left, c.Dest.top));
		EXPECT_EQ(c.Level0 + (c.RowsShow ? last0 : 0), texel(0, c.Dest.right - 1, c.Dest.bottom - 1));
		EXPECT_EQ(c.Level1, texel(1, c.Dest.left / 2, c.Dest.top / 2));
		EXPECT_EQ(c.Level1 + (c.RowsShow ? last1 : 0), texel(1, c.Dest.right / 2 - 1, c.Dest.bottom / 2 - 1));
		if (c.OutsideX >= 0)
		{
			EXPECT_EQ(bytes == 2 ? 0xEEEEu : 0xEEEEEEEEu, texel(0, c.OutsideX, c.OutsideY)) << "left of the part";
			EXPECT_EQ(bytes == 2 ? 0xEEEEu : 0xEEEEEEEEu, texel(1, 0, 0)) << "left of the part";
		}
	}
	// A chain in the texture's own layout and size still goes in as it is.
	FakeD3D9Texture *texture = MakeTexture(8, 8, 2, D3DFMT_A8R8G8B8);
	D3D9TextureTarget target = Target(texture, 8, 8, 2, D3DFMT_A8R8G8B8);
	TestChain chain(D3DFMT_A8R8G8B8, 8, 8, {0xFF010203u, 0xFF040506u});
	D3D9TransferSource source = {&chain.Image, NULL, 0, 0, 0};
	RECT whole = {0, 0, 8, 8};
	ASSERT_EQ(0, D3D9_TransferImageToTextureMips(&target, &source, &whole, &whole));
	EXPECT_EQ(0xFF01020Au, Texel(texture, 0, 7, 7));
	EXPECT_EQ(0xFF040509u, Texel(texture, 1, 3, 3));
}

TEST_F(D3D9Textures, ImagesNeedConvertingUnlessTheirBlocksMatch)
{
	GraphOrigRecord orig = {};
	orig.Format.Hardware = 1;
	orig.Format.PlatformFormat = MAKEFOURCC('D', 'X', 'T', '3');
	struct Case
	{
		int Hardware, Kind, Alpha, Needs, AlphaNeeds;
	} cases[] = {{1, 3, -1, 0, 0}, {1, 1, 3, 1, 0}, {1, 0, 5, 0, 1}, {1, 7, -1, 0, 0}, {0, 7, 0, 1, 0}, {0, 0, 2, 0, 1}};
	for (const Case &c : cases)
	{
		orig.Format.Hardware = (uint8_t)c.Hardware;
		int needs = -1, alphaNeeds = -1;
		EXPECT_EQ(0, D3D9_Hardware_CheckImageNeedsConvert(&orig, c.Kind, &needs, c.Alpha, &alphaNeeds));
		EXPECT_EQ(c.Needs, needs) << c.Hardware << c.Kind;
		EXPECT_EQ(c.AlphaNeeds, alphaNeeds) << c.Hardware << c.Alpha;
	}
	EXPECT_EQ(0, D3D9_Hardware_CheckImageNeedsConvert(&orig, 1, NULL, -1, NULL));
}

TEST_F(D3D9Textures, DepthBufferSizeAndFormat)
{
	GraphicsSystemState &g = GraphicsSystem;
	int32_t set = g.ZBufferSizeSet, bitsSet = g.ZBufferBitDepthSet, bits = g.ZBufferBitDepth;
	D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH16] = D3DFMT_D16;
	D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH24] = D3DFMT_D24X8;
	g.ZBufferSizeSet = 0;
	g.ZBufferBitDepthSet = 1;
	g.ZBufferBitDepth = 24;
	ASSERT_EQ(0, D3D9_CreateZBuffer());
	FakeD3D9Call call = Device.CallsOf("CreateDepthStencilSurface").back();
	EXPECT_EQ(512u, call.Values[0]) << "the power of two over 320";
	EXPECT_EQ(256u, call.Values[1]);
	EXPECT_EQ((uint64_t)D3DFMT_D24X8, call.Values[2]);
	EXPECT_EQ(1u, Device.CountOf("SetDepthStencilSurface"));
	EXPECT_EQ((uint64_t)D3DCLEAR_ZBUFFER, Device.CallsOf("Clear").back().Values[1]);

	// A refused buffer: logged, -1, none kept.
	Device.FailIf = [](const FakeD3D9Call &c) { return c.Method == "CreateDepthStencilSurface"; };
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_CreateZBuffer());
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("Ｚバッファの作成に失敗しました"));
	EXPECT_EQ(nullptr, D3D9DefaultDepthBuffer);
	Device.FailIf = nullptr;
	g.ZBufferSizeSet = set;
	g.ZBufferBitDepthSet = bitsSet;
	g.ZBufferBitDepth = bits;
}

TEST_F(D3D9Textures, ColourLookUpVolumeHoldsFullValueColours)
{
	ASSERT_EQ(0, D3D9_CreateColorLookupVolume());
	std::vector<FakeD3D9Call> made = Device.CallsOf("CreateVolumeTexture");
	ASSERT_EQ(2u, made.size());
	EXPECT_EQ((uint64_t)D3DPOOL_SYSTEMMEM, made[1].Values[6]);
	EXPECT_EQ(1u, Device.CountOf("VolumeTexture.LockBox"));
	EXPECT_EQ(1u, Device.CountOf("VolumeTexture.UnlockBox"));
	EXPECT_EQ(1u, Device.CountOf("UpdateTexture"));
	EXPECT_EQ(1, Device.LiveObjects) << "the source is released";

	// A failed lock releases both and says so.
	D3D9_ReleaseAndClear(&D3D9ColorLookupVolume);
	Device.FailIf = [](const FakeD3D9Call &c) { return c.Method == "VolumeTexture.LockBox"; };
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_CreateColorLookupVolume());
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("転送元用ボリュームテクスチャのロックに失敗しました"));
	EXPECT_EQ(0, Device.LiveObjects);
	Device.FailIf = nullptr;
}

TEST_F(D3D9Textures, ColourLookUpTexels)
{
	// The fake keeps the source's texels until it is released: catch them
	// on the way to UpdateTexture.
	std::vector<uint8_t> texels;
	Device.FailIf = [&](const FakeD3D9Call &c) {
		if (c.Method == "UpdateTexture")
			texels = ((FakeD3D9VolumeTexture *)(uintptr_t)c.Values[0])->Data;
		return false;
	};
	ASSERT_EQ(0, D3D9_CreateColorLookupVolume());
	Device.FailIf = nullptr;
	ASSERT_EQ((size_t)128 * 128 * 128 * 4, texels.size());
	auto texel = [&](int x, int y, int z) { return &texels[(((size_t)z * 128 + y) * 128 + x) * 4]; };
	EXPECT_EQ(0xFFFFFFFFu, *(const uint32_t *)texel(7, 7, 7)) << "the darkest corner is white";
	int r, g, b;
	Color_ToFullHsvValue(2 * 40, 2 * 20, 2 * 10, &r, &g, &b);
	const uint8_t *t = texel(40, 20, 10);
	EXPECT_EQ(b, t[0]);
	EXPECT_EQ(g, t[1]);
	EXPECT_EQ(r, t[2]);
	EXPECT_EQ(255, t[3]);
}

TEST_F(D3D9Textures, BufferHandlesComeBackWithoutShaderSupport)
{
	// Software processing without vertex shaders: every live buffer handle
	// still gets its buffer and its data.
	D3D9Device.HardwareVertexProcessing = 0;
	D3D9Device.VertexShader20 = 0;
	struct Made
	{
		int TypeId, Type;
		int32_t Handle;
	} made[] = {{ZQ_HANDLETYPE_VERTEXBUFFER, 0, -1}, {ZQ_HANDLETYPE_VERTEXBUFFER, 1, -1},
	            {ZQ_HANDLETYPE_VERTEXBUFFER, 2, -1}, {ZQ_HANDLETYPE_INDEXBUFFER, 1, -1}};
	for (Made &m : made)
	{
		m.Handle = Handle_Allocate(m.TypeId, 0, -1);
		ASSERT_GE(m.Handle, 0);
		VertexBufferRecord *record = (VertexBufferRecord *)Handle_Lookup(m.Handle);
		record->Type = m.Type;
		record->ElementSize = 16;
		record->ElementCount = 4;
	}
	size_t mark = TestLog_Mark();
	EXPECT_EQ(0, D3D9_Hardware_RecreateDeviceObjects());
	std::vector<FakeD3D9Call> vertex = Device.CallsOf("CreateVertexBuffer");
	ASSERT_EQ(2u, vertex.size());
	EXPECT_EQ(64u, vertex[0].Values[0]);
	EXPECT_EQ(0x2D2u, vertex[0].Values[2]);
	EXPECT_EQ(0u, vertex[1].Values[2]);
	std::vector<FakeD3D9Call> index = Device.CallsOf("CreateIndexBuffer");
	ASSERT_EQ(1u, index.size());
	EXPECT_EQ((uint64_t)D3DFMT_INDEX32, index[0].Values[2]);
	// The type no device buffer serves is refused by name, not left silent.
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("頂点バッファの種類 2 は再作成できません"));
	for (Made &m : made)
	{
		VertexBufferRecord *record = (VertexBufferRecord *)Handle_Lookup(m.Handle);
		if (m.TypeId == ZQ_HANDLETYPE_VERTEXBUFFER && record->Platform[0] != NULL)
			D3D9_Com_Release_Async((IDirect3DVertexBuffer9 *)record->Platform[0], 0);
		else if (record->Platform[0] != NULL)
			D3D9_Com_Release_Async((IDirect3DIndexBuffer9 *)record->Platform[0], 0);
		EXPECT_EQ(m.Type == 2, record->Platform[0] == NULL);
		record->Platform[0] = NULL;
		Handle_Delete(m.Handle, 0, 0);
	}
}

// ---------------------------------------------------------------------------
// The pools

TEST_F(D3D9Textures, PoolLendsSixteenOfAKeyAndReusesWhatComesBack)
{
	int lent[16];
	for (int n = 0; n < 16; n++)
		ASSERT_EQ(n, lent[n] = D3D9_GetSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0));
	EXPECT_EQ(-1, D3D9_GetSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0)) << "a seventeenth";
	EXPECT_EQ(16, D3D9_GetSysMemSurface(32, 16, D3DFMT_A8R8G8B8, 0)) << "another key";
	// The bounded wait gives up.
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_WaitSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0, 0));
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("システムメモリ上の転送用オブジェクトが空きませんでした"));
	// One given back is lent again without a new surface.
	D3D9_ReturnSysMemSurface(lent[5], 0);
	size_t made = Device.CountOf("CreateOffscreenPlainSurface");
	EXPECT_EQ(5, D3D9_WaitSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0, 0));
	EXPECT_EQ(made, Device.CountOf("CreateOffscreenPlainSurface"));
	EXPECT_EQ(2, D3D9SysMemSurfacePool.Entries[5].UseCount);

	// Textures: the key takes the cube flag and the level count too.
	EXPECT_EQ(0, D3D9_GetSysMemTexture(0, 64, 64, 1, D3DFMT_A8R8G8B8, 0));
	EXPECT_EQ(1, D3D9_GetSysMemTexture(0, 64, 64, 2, D3DFMT_A8R8G8B8, 0));
	EXPECT_EQ(2, D3D9_GetSysMemTexture(1, 64, 64, 1, D3DFMT_A8R8G8B8, 0));
	EXPECT_EQ(1u, Device.CountOf("CreateCubeTexture"));
}

TEST_F(D3D9Textures, AWaitOnTheMainThreadTakesTheEntryALoadingThreadGivesBack)
{
	int lent[16];
	for (int n = 0; n < 16; n++)
		ASSERT_EQ(n, lent[n] = D3D9_GetSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0));
	// A loading thread gives entry 3 back: through a request that only the
	// main thread can run, while the main thread waits for an entry.
	struct Job
	{
		int Index;
		std::atomic<int> Done{0};
	} job;
	job.Index = lent[3];
	AsyncLoadItem *item = Async_AllocItem((int)sizeof(Job *));
	ASSERT_NE(nullptr, item);
	Job *pointer = &job;
	memcpy(item->Params, &pointer, sizeof(pointer));
	item->Process = [](AsyncLoadItem *loaded) {
		Job *running;
		memcpy(&running, loaded->Params, sizeof(running));
		D3D9_ReturnSysMemSurface(running->Index, 1);
		running->Done = 1;
	};
	ASSERT_GE(Async_AddItem(item), 0);
	EXPECT_EQ(lent[3], D3D9_WaitSysMemSurface(32, 32, D3DFMT_A8R8G8B8, 0, 20000));
	EXPECT_TRUE(TestPollFor(10, [&] {
		Async_ServeMainThreadRequests();
		return job.Done != 0;
	}));
}

TEST_F(D3D9Textures, TrimReleasesEntriesIdleTwoSecondsOnTheWrappingClock)
{
	struct Case
	{
		int32_t Returned, Now;
		bool Released;
	} cases[] = {
		{1000, 3000, true},
		{1000, 2999, false},
		{0x7FFFF000, 0x00000400, true}, // the clock wrapped 5120 ms ago
		{0x7FFFFF00, 0x00000100, false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Returned);
		int index = D3D9_GetSysMemSurface(16, 16, D3DFMT_A8R8G8B8, 0);
		ASSERT_GE(index, 0);
		D3D9_ReturnSysMemSurface(index, 0);
		D3D9SysMemSurfacePool.Entries[index].ReturnTime = c.Returned;
		EXPECT_EQ(0, D3D9_ReleaseIdleSysMemSurfacesAt(c.Now));
		EXPECT_EQ(!c.Released, D3D9SysMemSurfacePool.Entries[index].Used != 0);
		D3D9_ReleaseSysMemSurfaces(0);
	}
	// An entry still lent is never trimmed.
	int lent = D3D9_GetSysMemSurface(16, 16, D3DFMT_A8R8G8B8, 0);
	D3D9_ReleaseIdleSysMemSurfacesAt(System_GetTimeMs() + 100000);
	EXPECT_EQ(1, D3D9SysMemSurfacePool.Entries[lent].Used);
}

TEST_F(D3D9Textures, FullPoolsAndFailedCreations)
{
	// Every entry used and lent: a new key gets nothing.
	D3D9SysMemSurfacePoolRecord &pool = D3D9SysMemSurfacePool;
	for (D3D9SysMemSurfaceEntry &e : pool.Entries)
	{
		e.Used = e.InUse = 1;
		e.Width = 1;
		e.Format = D3DFMT_A8R8G8B8;
	}
	pool.Count = ZQ_D3D9_POOL_SIZE;
	EXPECT_EQ(-1, D3D9_GetSysMemSurface(8, 8, D3DFMT_A8R8G8B8, 0));
	// One given back makes room: it is freed for the new key.
	D3D9_ReturnSysMemSurface(100, 0);
	EXPECT_EQ(100, D3D9_GetSysMemSurface(8, 8, D3DFMT_A8R8G8B8, 0));
	EXPECT_EQ(8, pool.Entries[100].Width);
	D3D9_ReleaseAndClear(&pool.Entries[100].Surface);
	memset(&pool, 0, sizeof(pool));

	// A creation failing twice gives -1; the pool list is logged with the
	// first failure of the process only.
	Device.FailIf = [](const FakeD3D9Call &c) { return c.Method == "CreateTexture"; };
	D3D9_GetSysMemTexture(0, 8, 8, 1, D3DFMT_A8R8G8B8, 0);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_GetSysMemTexture(0, 8, 8, 1, D3DFMT_A8R8G8B8, 0));
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("メモリテクスチャの作成に失敗しました"));
	EXPECT_EQ(std::string::npos, log.find("非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数"));
	EXPECT_EQ(0, D3D9SysMemTexturePool.Count);
	Device.FailIf = nullptr;
}

TEST_F(D3D9Textures, DeviceReleaseKeepsLentEntriesAndRecreationRefillsThem)
{
	int lent = D3D9_GetSysMemSurface(16, 16, D3DFMT_A8R8G8B8, 0);
	int idle = D3D9_GetSysMemSurface(16, 8, D3DFMT_A8R8G8B8, 0);
	int texture = D3D9_GetSysMemTexture(0, 16, 16, 1, D3DFMT_A8R8G8B8, 0);
	D3D9_ReturnSysMemSurface(idle, 0);
	D3D9_ReleaseDeviceObjects();
	EXPECT_EQ(0, Device.LiveObjects);
	EXPECT_EQ(1, D3D9SysMemSurfacePool.Entries[lent].InUse);
	EXPECT_EQ(0, D3D9SysMemSurfacePool.Entries[idle].Used);
	EXPECT_EQ(nullptr, D3D9SysMemSurfacePool.Entries[lent].Surface);
	D3D9_Hardware_RecreateDeviceObjects();
	EXPECT_NE(nullptr, D3D9SysMemSurfacePool.Entries[lent].Surface);
	EXPECT_NE(nullptr, D3D9SysMemTexturePool.Entries[texture].Texture);
	EXPECT_EQ(1, D3D9LiveObjects.Counts[D3D9_OBJECT_SURFACE]);
	EXPECT_EQ(1, D3D9LiveObjects.Counts[D3D9_OBJECT_TEXTURE]);
}

} // namespace

namespace
{

// What the test circle lights at (5, 16) and (26, 16) for each offset A
// tried, in order.
struct CircleAnswers
{
	std::vector<std::pair<bool, bool>> Lit;
	size_t Draws = 0;
};

CircleAnswers Answers;

int AnswerLit(int x, int)
{
	size_t attempt = Answers.Draws / 2;
	Answers.Draws++;
	const std::pair<bool, bool> &lit = Answers.Lit[attempt < Answers.Lit.size() ? attempt : Answers.Lit.size() - 1];
	return x == 5 ? lit.first : lit.second;
}

TEST(D3D9PixelCentre, OffsetAFollowsTheTestCircle)
{
	struct Case
	{
		std::vector<std::pair<bool, bool>> Lit;
		float A;
	} cases[] = {
		{{{false, true}}, -0.5f},                 // pixels 6 to 26 lit
		{{{true, true}, {false, true}}, -0.1f},   // one too far left at -0.5
		{{{false, false}, {true, true}}, 0.0f},   // wrong both times
	};
	for (const Case &c : cases)
	{
		Answers = CircleAnswers{c.Lit};
		EXPECT_EQ(0, D3D9_MeasurePixelCentre(AnswerLit));
		EXPECT_EQ(c.A, D3D9PixelCentre.A);
		EXPECT_EQ(-0.5f, D3D9PixelCentre.B);
	}
}

} // namespace
