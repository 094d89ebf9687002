// Memory images: set-up and pitch, the pixel-layout records, views and
// release, clearing, the converting copies with palettes, run tables and
// premultiplied alpha planes, and the lookup tables.

#include "MemImgTestUtil.h"

namespace
{

TEST(MemImgManager, PitchAndPitchShift)
{
	struct
	{
		int Kind, Width, GivenPitch, Pitch, Shift;
	} cases[] = {
		{0, 100, -1, 208, -1}, {0, 64, -1, 128, 7}, {0, 4, -1, 16, -1}, {1, 3, -1, 16, 4},
		{1, 10, 256, 256, 8},  {1, 10, 200, 200, -1}, {2, 1, -1, 16, -1}, {3, 8, -1, 16, 4},
	};
	for (auto &c : cases)
	{
		Img image(c.Width, 2, c.Kind, 0, 0, 0, 0, NULL, c.GivenPitch);
		EXPECT_EQ(image.Base()->Pitch, c.Pitch) << c.Kind << " " << c.Width;
		EXPECT_EQ(image.Base()->PitchShift, c.Shift) << c.Kind << " " << c.Width;
	}
	// A pitch below the bytes of a row would overlap rows: refused.
	MEMIMG head = {};
	EXPECT_EQ(MemImg_Initialize(&head, 10, 2, 16, 0, 1, 0, 0, 0, NULL), -1);
	EXPECT_EQ(MemImg_Initialize(&head, -1, 2, -1, 0, 1, 0, 0, 0, NULL), -1);
	EXPECT_EQ(MemImg_Initialize(&head, 1, 1, -1, 0, 4, 0, 0, 0, NULL), -1);
	EXPECT_EQ(head.Base, nullptr);
}

TEST(MemImgManager, FlagsAreNormalisedAndRecordsFollowTheKind)
{
	Img value8(4, 4, 2, 1, 1, 1);
	EXPECT_EQ(value8.Base()->UsePalette, 0);
	EXPECT_EQ(value8.Base()->UseAlpha, 0);
	EXPECT_EQ(value8.Base()->RunTable, nullptr); // kind 2 has no run table
	Img both(4, 4, 1, 1, 1);
	EXPECT_EQ(both.Base()->UsePalette, 1);
	EXPECT_EQ(both.Base()->UseAlpha, 0);
	EXPECT_EQ(both.Bytes(), 1);
	EXPECT_NE(both.Base()->Palette, nullptr);
	EXPECT_EQ((uint8_t *)both.Base()->PaletteCopy, (uint8_t *)both.Base()->Palette + 1024);

	struct
	{
		int Kind, Alpha, Palette, Bytes;
		uint32_t R, G, B, A, X;
	} records[] = {
		{0, 0, 0, 2, 0xF800, 0x07E0, 0x001F, 0, 0},
		{0, 1, 0, 4, 0xF800, 0x07E0, 0x001F, 0x00FF0000, 0xFF000000},
		{0, 0, 1, 1, 0xF800, 0x07E0, 0x001F, 0, 0},
		{1, 0, 0, 4, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000},
		{1, 1, 0, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
		{1, 1, 1, 1, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
		{2, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0},
		{3, 1, 1, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
	};
	for (auto &r : records)
	{
		const ColorData *c = MemImg_GetKindColorData(r.Kind, r.Alpha, r.Palette);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->BytesPerPixel, r.Bytes) << r.Kind << r.Alpha << r.Palette;
		EXPECT_EQ(c->BitsPerPixel, r.Bytes * 8) << r.Kind << r.Alpha << r.Palette;
		EXPECT_EQ(c->RMask, r.R);
		EXPECT_EQ(c->GMask, r.G);
		EXPECT_EQ(c->BMask, r.B);
		EXPECT_EQ(c->AMask, r.A);
		EXPECT_EQ(c->XMask, r.X) << r.Kind << r.Alpha << r.Palette;
		EXPECT_EQ(MemImg_GetKindColorData(r.Kind, r.Alpha, r.Palette), c); // shared
	}
	EXPECT_EQ(MemImg_GetKindColorData(4, 0, 0), nullptr);
}

TEST(MemImgManager, InitializeRefusesAHeadThatIsSetUp)
{
	Img image(8, 8, 1);
	MemImgBase *base = image.Base();
	uint8_t *pixels = image.M.Pixels;
	EXPECT_EQ(MemImg_Initialize(&image.M, 16, 16, -1, 0, 0, 0, 0, 0, NULL), -1);
	EXPECT_EQ(image.Base(), base);
	EXPECT_EQ(image.M.Pixels, pixels);
	EXPECT_EQ(image.M.Width, 8);
	EXPECT_EQ(base->Width, 8);
}

// A head left unset with a body gets that body back empty: its planes are
// made again at the new size, not reused at the old one.
TEST(MemImgManager, ABodyLeftOnAnUnsetHeadIsRebuiltAtTheNewSize)
{
	Img image(2, 2, 1, 0, 1, 1);
	ASSERT_NE(image.Base()->AlphaPlane, nullptr);
	image.M.InitMark = 0; // as a failed set-up used to leave it
	ASSERT_EQ(MemImg_Initialize(&image.M, 64, 64, -1, 0, 1, 0, 1, 1, NULL), 0);
	std::vector<uint8_t> pixels(64 * 64 * 4, 0x80);
	BaseImageRecord argb = BaseOver(*MemImg_GetKindColorData(1, 1, 0), 64, 64, 256, pixels.data());
	ASSERT_GE(MemImg_BltFromBaseImage(&argb, NULL, &image.M, 0, 0, 64, 64, 0, 0, 1), 0);
	EXPECT_EQ(image.Base()->AlphaPlaneValid, 1);
	EXPECT_EQ(image.Base()->RunTableValid, 1);
	EXPECT_EQ(Mem_Check(), 0); // nothing was written past a plane of the old size
}

TEST(MemImgManager, ViewsShareTheBodyAndTheLastReleaseFreesIt)
{
	Img source(100, 50, 0);
	source.Fill(0x1234);
	Img view;
	EXPECT_EQ(MemImg_DeriveSubImage(&view.M, &source.M, 60, 10, 40, 5), 0);
	EXPECT_EQ(source.Base()->UseCount, 2);
	EXPECT_EQ(view.M.Pixels, source.M.Pixels + 60 * 2 + 10 * source.Base()->Pitch);
	EXPECT_EQ(view.M.AlphaPixels, nullptr);

	// Out of the source, empty or not set up: the view stays as it was.
	MEMIMG before = view.M;
	const int refused[][4] = {{60, 10, 41, 5}, {-1, 0, 10, 10}, {0, -1, 10, 10}, {0, 0, 0, 10}, {0, 0, 10, -3},
		{0, 46, 10, 5}};
	for (auto &r : refused)
	{
		EXPECT_EQ(MemImg_DeriveSubImage(&view.M, &source.M, r[0], r[1], r[2], r[3]), -1);
		EXPECT_EQ(memcmp(&view.M, &before, sizeof(before)), 0);
	}
	EXPECT_EQ(source.Base()->UseCount, 2);

	// A view of a view: offsets add up.
	Img inner;
	ASSERT_EQ(MemImg_DeriveSubImage(&inner.M, &view.M, 1, 1, 2, 2), 0);
	EXPECT_EQ(inner.M.Pixels, view.M.Pixels + 2 + view.Base()->Pitch);
	EXPECT_EQ(source.Base()->UseCount, 3);

	// Deriving over a set-up view gives its old body back first.
	Img other(10, 10, 1);
	ASSERT_EQ(MemImg_DeriveSubImage(&inner.M, &other.M, 0, 0, 10, 10), 0);
	EXPECT_EQ(source.Base()->UseCount, 2);
	EXPECT_EQ(other.Base()->UseCount, 2);
	// And a view derived from itself keeps its body.
	ASSERT_EQ(MemImg_DeriveSubImage(&inner.M, &inner.M, 1, 1, 3, 3), 0);
	EXPECT_EQ(other.Base()->UseCount, 2);

	MemImg_Release(&source.M);
	EXPECT_EQ(MemImg_IsValid(&source.M), 0);
	EXPECT_EQ(view.Get(0, 0), 0x1234u); // the view keeps the pixels
	EXPECT_EQ(view.Base()->UseCount, 1);
	MemImg_Release(&source.M); // an unset head is left alone
	EXPECT_EQ(MemImg_IsValid(NULL), 0);
}

TEST(MemImgManager, CallersMemoryIsNeverFreed)
{
	std::vector<uint16_t> memory(16 * 4, 0xABCD);
	{
		Img image(16, 4, 0, 0, 0, 0, 0, memory.data());
		EXPECT_EQ(image.Base()->UserPixels, 1);
		EXPECT_EQ(image.M.Pixels, (uint8_t *)memory.data());
		image.Set(1, 0, 0x1111);
	}
	EXPECT_EQ(memory[1], 0x1111); // still ours, and written where it was
	EXPECT_EQ(memory[0], 0xABCD);
}

TEST(MemImgManager, ClearRect)
{
	Img image(6, 4, 1);
	image.Fill(0x11111111);
	RECT reversed = {4, 1, 2, 3};
	MemImg_ClearRect(&image.M, &reversed, 0x22);
	EXPECT_EQ(image.All(), std::vector<uint32_t>(24, 0x11111111));
	RECT past = {4, 2, 100, 100};
	MemImg_ClearRect(&image.M, &past, 0xAABBCCDD);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 6; x++)
			EXPECT_EQ(image.Get(x, y), x >= 4 && y >= 2 ? 0xAABBCCDDu : 0x11111111u) << x << "," << y;

	// One and two bytes a pixel take the low bytes of the value.
	Img small(3, 1, 2), mid(3, 1, 0);
	MemImg_ClearRect(&small.M, NULL, 0x1234);
	MemImg_ClearRect(&mid.M, NULL, 0x12345678);
	EXPECT_EQ(small.All(), std::vector<uint32_t>(3, 0x34));
	EXPECT_EQ(mid.All(), std::vector<uint32_t>(3, 0x5678));

	// Values whose bytes repeat, and values that only nearly do.
	const std::pair<int, uint32_t> fills[] = {{0, 0x12343434}, {0, 0x3400}, {0, 0}, {1, 0x7F7F7F7F}, {1, 0x7F7F7F00},
	                                          {1, 0}, {1, 0xFFFFFFFF}};
	for (const auto &fill : fills)
	{
		Img wide(37, 3, fill.first);
		wide.Fill(0x5555);
		MemImg_ClearRect(&wide.M, NULL, fill.second);
		uint32_t expected = fill.first == 0 ? fill.second & 0xFFFF : fill.second;
		EXPECT_EQ(wide.All(), std::vector<uint32_t>(37 * 3, expected)) << fill.first << " " << std::hex << fill.second;
	}
}

// A row of 3 transparent and 70 other pixels, and an alpha row, give the
// run codes of their classes; the alpha plane holds the premultiplied copy.
TEST(MemImgManager, RunTablesAndAlphaPlane)
{
	LayoutImage keyed(73, 1, 0, 0, 0);
	for (int x = 0; x < 73; x++)
		keyed.Set(x, 0, x < 3 ? 0xF81F : 0x1234);
	Img image(73, 1, 0, 0, 0, 1, 0xF81F);
	ASSERT_GE(MemImg_BltFromBaseImage(&keyed.R, NULL, &image.M, 0, 0, 73, 1, 0, 0, 1), 0);
	ASSERT_EQ(image.Base()->RunTableValid, 1);
	EXPECT_EQ(std::vector<uint8_t>(image.Base()->RunTable, image.Base()->RunTable + 4),
		(std::vector<uint8_t>{0x02, 0x7F, 0x45, 0xC0}));

	LayoutImage alpha(5, 1, 1, 0, 1);
	const uint32_t row[5] = {0x00FFFFFF, 0x00102030, 0x80FF8040, 0xFF102030, 0xFFFFFFFF};
	for (int x = 0; x < 5; x++)
		alpha.Set(x, 0, row[x]);
	Img argb(5, 1, 1, 0, 1, 1);
	ASSERT_GE(MemImg_BltFromBaseImage(&alpha.R, NULL, &argb.M, 0, 0, 5, 1, 0, 0, 1), 0);
	EXPECT_EQ(std::vector<uint8_t>(argb.Base()->RunTable, argb.Base()->RunTable + 4),
		(std::vector<uint8_t>{0x01, 0x80, 0x41, 0xC0}));
	ASSERT_EQ(argb.Base()->AlphaPlaneValid, 1);
	const uint32_t *plane = (const uint32_t *)argb.Base()->AlphaPlane;
	EXPECT_EQ(plane[2], 0x807F4020u); // floor(c * 128 / 256), alpha kept
	EXPECT_EQ(plane[3], 0xFF0F1F2Fu);
	EXPECT_EQ(plane[0], 0x00000000u);

	LayoutImage alpha16(2, 1, 0, 0, 1);
	alpha16.Set(0, 0, 0x0080FFFF);
	alpha16.Set(1, 0, 0xAB40F800);
	Img a16(2, 1, 0, 0, 1, 1);
	ASSERT_GE(MemImg_BltFromBaseImage(&alpha16.R, NULL, &a16.M, 0, 0, 2, 1, 0, 0, 1), 0);
	const uint32_t *plane16 = (const uint32_t *)a16.Base()->AlphaPlane;
	EXPECT_EQ(plane16[0], 0x00807BEFu); // (15, 31, 15), the top byte 0
	EXPECT_EQ(plane16[1], 0x00403800u); // red 31 * 64 / 256 = 7

	// Runs are cut at 64, and a copy that is not the whole image leaves
	// the table invalid.
	LayoutImage wide(200, 100, 1, 0, 0);
	Img big(200, 100, 1, 0, 0, 1, 0x12345678);
	ASSERT_GE(MemImg_BltFromBaseImage(&wide.R, NULL, &big.M, 0, 0, 200, 100, 0, 0, 1), 0);
	EXPECT_EQ(std::vector<uint8_t>(big.Base()->RunTable, big.Base()->RunTable + 5),
		(std::vector<uint8_t>{0x7F, 0x7F, 0x7F, 0x47, 0xC0}));
	ASSERT_GE(MemImg_BltFromBaseImage(&wide.R, NULL, &big.M, 0, 0, 200, 99, 0, 0, 1), 0);
	EXPECT_EQ(big.Base()->RunTableValid, 0);
}

TEST(MemImgManager, CopiesRefuseRectanglesOutsideEitherImage)
{
	LayoutImage base(8, 8, 1, 0, 0);
	Img image(4, 4, 1);
	image.Fill(0x77);
	const int rects[][6] = {{0, 0, 5, 4, 0, 0}, {0, 0, 4, 4, 1, 0}, {-1, 0, 4, 4, 0, 0}, {6, 6, 4, 4, 0, 0},
		{0, 0, 0, 4, 0, 0}};
	for (auto &r : rects)
		EXPECT_LT(MemImg_BltFromBaseImage(&base.R, NULL, &image.M, r[0], r[1], r[2], r[3], r[4], r[5], 0), 0);
	EXPECT_EQ(image.All(), std::vector<uint32_t>(16, 0x77));

	Img small(2, 2, 1);
	RECT outside = {3, 3, 5, 5};
	EXPECT_EQ(MemImg_BltConvert(&small.M, &image.M, &outside, 0, 0), -1);
	EXPECT_EQ(MemImg_BltConvert(&small.M, &image.M, NULL, 0, 0), -1); // 4 x 4 does not fit
	RECT corner = {2, 2, 4, 4};
	image.Set(3, 3, 0x99);
	EXPECT_GE(MemImg_BltConvert(&small.M, &image.M, &corner, 0, 0), 0);
	EXPECT_EQ(small.Get(1, 1), 0x99u);
}

TEST(MemImgManager, PalettedCopyFillsThePaletteAndItsCopy)
{
	for (int kind = 0; kind < 2; kind++)
	{
		ColorData layout;
		Color_DefinePal8Layout(&layout);
		std::vector<uint8_t> indices = {0, 3, 9, 2};
		BaseImageRecord pal = BaseOver(layout, 4, 1, 4, indices.data());
		pal.Color.Palette[9] = {0x12, 0x34, 0xFF, 0}; // blue, green, red
		Img image(4, 1, kind, 1, 0, 0, 0xFFFF);
		ASSERT_GE(MemImg_BltFromBaseImage(&pal, NULL, &image.M, 0, 0, 4, 1, 0, 0, 1), 0);
		EXPECT_EQ(image.Base()->PaletteColorCount, 10);
		EXPECT_EQ(image.All(), (std::vector<uint32_t>{0, 3, 9, 2}));
		uint32_t entry = kind == 1 ? ((uint32_t *)image.Base()->Palette)[9] : ((uint16_t *)image.Base()->Palette)[9];
		EXPECT_EQ(entry, kind == 1 ? 0x00FF3412u : (uint32_t)(0xF800 | (0x34 & 0xFC) << 3 | 0x12 >> 3));
		EXPECT_EQ(memcmp(image.Base()->Palette, image.Base()->PaletteCopy, kind == 1 ? 1024 : 512), 0);
		EXPECT_EQ(image.Base()->UseTransColor, 1);
		ASSERT_GE(MemImg_BltFromBaseImage(&pal, NULL, &image.M, 0, 0, 4, 1, 0, 0, 0), 0);
		EXPECT_EQ(image.Base()->UseTransColor, 0);
	}
}

// A copy into a single-value image either writes one value a pixel, red
// carrying it, or reports its failure and writes nothing.
TEST(MemImgManager, SingleValueCopiesWriteEveryPixelOrFail)
{
	ColorData layout;
	Color_DefineXrgb8(&layout);
	std::vector<uint32_t> pixels = {0x00FF0000, 0x00800000, 0x00000000, 0x0000FFFF};
	BaseImageRecord xrgb = BaseOver(layout, 4, 1, 16, pixels.data());
	for (int kind = 2; kind < 4; kind++)
	{
		Img image(4, 1, kind);
		image.Fill(0x5A5A);
		int result = MemImg_BltFromBaseImage(&xrgb, NULL, &image.M, 0, 0, 4, 1, 0, 0, 0);
		std::vector<uint32_t> values = image.All();
		if (result < 0)
		{
			EXPECT_EQ(values, std::vector<uint32_t>(4, kind == 2 ? 0x5A : 0x5A5A)) << kind;
			continue;
		}
		EXPECT_NE(values[0], values[2]) << kind;
		EXPECT_EQ(values[2], values[3]) << kind; // green and blue carry nothing
		EXPECT_EQ(values[2], 0u) << kind;
	}
}

TEST(MemImgManager, LookupTables)
{
	MemImg_InitializeTables();
	EXPECT_EQ(MemImgMulTable[128][255], 128);
	EXPECT_EQ(MemImgMulTable[255][77], 77);
	EXPECT_EQ(MemImgMulTable[100][200], 78);
	EXPECT_EQ(MemImgDeltaTable[255][256 - 255], -255);
	EXPECT_EQ(MemImgDeltaTable[200][256 - 100], -78); // toward zero, not -79
	EXPECT_EQ(MemImgDeltaTable[200][256 + 100], 78);
	EXPECT_EQ(MemImgDeltaTable[17][0], 0);

	struct
	{
		int Param, Range;
		std::vector<int> Probe, Expected; // entries at the probes
	} cases[] = {
		{128, 255, {0, 1, 100, 255}, {0, 1, 100, 255}},      // the identity
		{0, 100, {0, 50, 255}, {255, 255, 255}},            // all 255
		{128, 0, {0, 127, 128, 129, 255}, {0, 0, 128, 255, 255}},
		{255, 255, {0, 128, 254, 255}, {0, 0, 0, 1}},
		{-5, -1, {0, 255}, {255, 255}},                      // clamped, no division by zero
	};
	for (auto &c : cases)
	{
		MemImg_BuildBlendGraphTable(c.Param, c.Range);
		for (size_t i = 0; i < c.Probe.size(); i++)
			EXPECT_EQ(MemImgBlendGraphTable[c.Probe[i]], c.Expected[i]) << c.Param << "/" << c.Range << " at "
																		<< c.Probe[i];
	}
	MemImg_BuildBlendGraphTable(128, 255);
}

TEST(MemImgManager, StateSettersStoreTheirValues)
{
	RenderState state;
	MemImg_SetBlendMode(11, 300);
	EXPECT_EQ(MemImgBlendMode, 11);
	EXPECT_EQ(MemImgBlendParam, 300); // stored unchecked
	MemImg_SetBrightColor(0x12345678);
	EXPECT_EQ(MemImgBrightColor, 0x12345678u);
	RECT r = {1, 2, 3, 4};
	MemImg_SetClipRect(&r);
	EXPECT_EQ(MemImgClipRect.left, 1);
	EXPECT_EQ(MemImgClipRect.bottom, 4);
	EXPECT_EQ(MemImg_SetClipRect(NULL), -1);
	MemImg_SetScreenPixelKind(1);
	Img screen;
	ASSERT_EQ(MemImg_CreatePlain(&screen.M, 4, 4, -1), 0);
	EXPECT_EQ(screen.Base()->PixelKind, 1);
	MemImg_SetScreenPixelKind(0);
}

} // namespace
