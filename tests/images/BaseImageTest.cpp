// Base images: creation, views, fills, circles, single pixels, half
// floats, data sizes, mirroring, premultiplied alpha, rectangle copies and
// the module's start with its lookup tables.

#include "ImageTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The image as text: '#' where the 8-bit pixel is not 0.
std::vector<std::string> Picture(const BaseImageRecord &image)
{
	// Reads one byte per pixel, so the image must have an 8-bit format. Rows are stepped by Pitch
	// and cut at Width, so the padding of a 5-pixel row with pitch 8 never shows in the text.
	std::vector<std::string> rows;
	for (int y = 0; y < image.Height; y++)
	{
		std::string row;
		for (int x = 0; x < image.Width; x++)
			row += ((const uint8_t *)image.Pixels)[y * image.Pitch + x] ? '#' : '.';
		rows.push_back(row);
	}
	return rows;
}

uint8_t *Byte(BaseImageRecord &image, int x, int y)
{
	// The offset uses BytesPerPixel of the current format, so a call that changes the image's
	// format also changes which address a given x stands for.
	return (uint8_t *)image.Pixels + y * image.Pitch + x * image.Color.BytesPerPixel;
}

uint32_t Get32(BaseImageRecord &image, int x, int y)
{
	// Copied with memcpy, so the address need not be aligned. Four bytes are read whatever the
	// format says, so the image needs 4-byte pixels.
	uint32_t v;
	memcpy(&v, Byte(image, x, y), 4);
	return v;
}

// Starts and ends the module around each test that uses it. A second start without an end returns
// -1, so the test that checks starting and ending itself is a plain TEST outside this fixture.
class BaseImage : public testing::Test
{
protected:
	void SetUp() override
	{
		Image_InitializeSystem();
	}
	void TearDown() override
	{
		Image_TerminateSystem();
	}
};

} // namespace

TEST(BaseImageCreate, PitchFormatAndRefusedSizes)
{
	BaseImageRecord image;
	// Every byte is preset to 0x11, which separates the fields that creation writes (LevelCount
	// and CubeFaces become 0) from those it leaves alone.
	memset(&image, 0x11, sizeof(image));
	ASSERT_EQ(Image_CreateXrgb8(3, 2, &image), 0);
	EXPECT_EQ(image.Pitch, 12);
	EXPECT_EQ(image.Color.XMask, 0xFF000000u);
	EXPECT_EQ(image.LevelCount, 0);
	EXPECT_EQ(image.CubeFaces, 0);
	EXPECT_EQ(image.Color.Palette[0].Blue, 0x11) << "the preset keeps the palette";
	Image_Release(&image);
	BaseImageRecord zero = {};
	// The whole record is compared, so release must also clear the palette, which still held the
	// 0x11 bytes.
	EXPECT_EQ(memcmp(&image, &zero, sizeof(image)), 0);

	ASSERT_EQ(Image_CreatePal8(5, 2, &image, 1), 0);
	// Five one-byte pixels round up to a multiple of four: pitch 8.
	EXPECT_EQ(image.Pitch, 8);
	EXPECT_EQ(image.Color.AWidth, 8);
	EXPECT_EQ(image.Color.Palette[255].Alpha, 255);
	Image_Release(&image);

	ASSERT_EQ(Image_CreateArgbF32(3, 1, &image), 0);
	EXPECT_EQ(image.Pitch, 48);
	EXPECT_EQ(image.Color.BytesPerPixel, 16);
	EXPECT_EQ(image.Color.ChannelCount, 4);
	EXPECT_EQ(image.Color.FloatFlag, 1);
	EXPECT_EQ(image.Color.BitsPerPixel, 0);
	Image_Release(&image);

	ASSERT_EQ(Image_CreateArgb8(1, 1, &image), 0);
	Image_Release(&image);

	// Byte counts that do not fit, and negative sizes, fail like an
	// allocation failure.
	EXPECT_EQ(Image_CreateArgb8(70000, 70000, &image), -1);
	EXPECT_EQ(image.Pixels, nullptr);
	// Here a single row of 16-byte pixels already passes 31 bits. In the case before, the row of
	// 280000 bytes fits and only the product with 70000 rows is too large.
	EXPECT_EQ(Image_CreateArgbF32(0x7FFFFFFF, 1, &image), -1);
	EXPECT_EQ(image.Pixels, nullptr);
	EXPECT_EQ(Image_CreatePal8(-4, 4, &image, 0), -1);
	EXPECT_EQ(image.Pixels, nullptr);
}

TEST(BaseImageCreate, SubImageViews)
{
	BaseImageRecord image, view;
	ASSERT_EQ(Image_CreateXrgb8(5, 5, &image), 0);
	// The four numbers are left, top, right and bottom, with right and bottom exclusive: 1 to 3
	// gives width 2, 1 to 4 gives height 3. The view points into the image's own pixels, so only
	// the image is released.
	ASSERT_EQ(Image_MakeSubImage(&image, 1, 1, 3, 4, &view), 0);
	EXPECT_EQ(view.Width, 2);
	EXPECT_EQ(view.Height, 3);
	EXPECT_EQ(view.Pitch, image.Pitch);
	EXPECT_EQ(view.Pixels, (uint8_t *)image.Pixels + 4 + image.Pitch);
	// Left equal to right is an empty view and is refused. Further down, a right edge of 6 fails
	// on width 5, while 5 is still accepted.
	EXPECT_EQ(Image_MakeSubImage(&image, 2, 0, 2, 1, &view), -1);
	EXPECT_EQ(Image_MakeSubImage(&image, -1, 0, 2, 1, &view), -1);
	EXPECT_EQ(Image_MakeSubImage(&image, 0, 0, 6, 1, &view), -1);
	EXPECT_EQ(Image_MakeSubImage(&image, 0, 0, 5, 5, &view), 0);
	// An image with levels, or with block data, gives no view even for a rectangle that lies
	// inside it.
	image.LevelCount = 3;
	EXPECT_EQ(Image_MakeSubImage(&image, 0, 0, 1, 1, &view), -1);
	image.LevelCount = 0;
	image.Color.FormatKind = ZQ_COLOR_FORMAT_DXT1;
	EXPECT_EQ(Image_MakeSubImage(&image, 0, 0, 1, 1, &view), -1);
	image.Color.FormatKind = 0;
	Image_Release(&image);
}

TEST_F(BaseImage, FillRectClipsAndRefuses)
{
	BaseImageRecord image;
	ASSERT_EQ(Image_CreatePal8(5, 3, &image, 0), 0);
	// The two sides are treated differently. A rectangle that starts left of or above the image is
	// clipped and succeeds, even if nothing remains (-20 with width 10). One that starts at or
	// past the right or bottom edge, or has no width or height, returns -1.
	struct
	{
		int X, Y, W, H, Result;
		// Only row 0 is compared. The case {3, -1, 9, 2} covers rows -1 and 0 and columns 3 to 11,
		// so columns 3 and 4 of row 0 are filled.
		const char *Row0;
	} cases[] = {
		{-2, 0, 10, 1, 0, "#####"},
		{-20, 0, 10, 1, 0, "....."},
		{5, 0, 1, 1, -1, "....."},
		{0, 3, 1, 1, -1, "....."},
		{1, 0, 0, 1, -1, "....."},
		{1, 0, 2, 0, -1, "....."},
		{3, -1, 9, 2, 0, "...##"},
		{0x7FFFFFF0, 0, 0x7FFFFFFF, 1, -1, "....."},
		{-0x7FFFFFF0, 0, 0x7FFFFFFF, 1, 0, "#####"},
	};
	// The last two cases test large numbers: 0x7FFFFFF0 + 0x7FFFFFFF does not fit in 32 bits,
	// while -0x7FFFFFF0 + 0x7FFFFFFF is 15, which covers the whole row.
	for (auto &t : cases)
	{
		Image_Fill(&image, 0, 0, 0, 0);
		EXPECT_EQ(Image_FillRect(&image, t.X, t.Y, t.W, t.H, 7, 0, 0, 0), t.Result) << t.X << "," << t.Y;
		EXPECT_EQ(Picture(image)[0], t.Row0) << t.X << "," << t.Y;
	}
	// On 8-bit pixels a fill stores its first value as the index itself and ignores the other
	// three. Circles and single pixel writes look up the nearest palette entry instead.
	Image_Fill(&image, 7, 1, 2, 3);
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 5; x++)
			EXPECT_EQ(*Byte(image, x, y), 7);
	// Height 9 from row 1 is clipped to rows 1 and 2; columns 1 and 2 become 0.
	EXPECT_EQ(Image_ClearRect(&image, 1, 1, 2, 9), 0);
	EXPECT_EQ(Picture(image)[1], "#..##");
	EXPECT_EQ(Picture(image)[2], "#..##");
	EXPECT_EQ(Image_ClearRect(&image, 0, 0, 0, 1), -1);
	Image_Release(&image);

	// Wider pixels store the encoded colour.
	ASSERT_EQ(Image_CreateArgb8(2, 2, &image), 0);
	Image_Fill(&image, 0x10, 0x20, 0x30, 0x40);
	EXPECT_EQ(Get32(image, 1, 1), 0x40102030u);
	Image_Release(&image);
	ColorData rgb24;
	Color_DefineRgb24(&rgb24);
	uint8_t bytes[12] = {};
	// The record is built by hand over a local array, which the test owns, so it is not passed to
	// Image_Release.
	image = {};
	image.Color = rgb24;
	image.Width = 2;
	image.Height = 2;
	image.Pitch = 6;
	image.Pixels = bytes;
	EXPECT_EQ(Image_FillRect(&image, 1, 1, 1, 1, 0x11, 0x22, 0x33, 0), 0);
	// Pixel (1, 1) starts at byte 1 * 6 + 1 * 3 = 9, and its bytes are stored blue first.
	const uint8_t want[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x22, 0x11};
	EXPECT_EQ(memcmp(bytes, want, 12), 0);
}

TEST_F(BaseImage, Circles)
{
	BaseImageRecord image;
	ASSERT_EQ(Image_CreatePal8(11, 11, &image, 0), 0);
	// Centre 5 and radius 4 reach from row 1 to row 9, so the border rows and columns stay empty.
	// The filled form spans each row between the outermost pixels of the outline.
	const std::vector<std::string> outline = {
		"...........", "....###....", "..##...##..", "..#.....#..", ".#.......#.", ".#.......#.",
		".#.......#.", "..#.....#..", "..##...##..", "....###....", "...........",
	};
	const std::vector<std::string> filled = {
		"...........", "....###....", "..#######..", "..#######..", ".#########.", ".#########.",
		".#########.", "..#######..", "..#######..", "....###....", "...........",
	};
	Image_Fill(&image, 0, 0, 0, 0);
	EXPECT_EQ(Image_DrawCircle(&image, 5, 5, 4, 255, 255, 255, 0, 0), 0);
	EXPECT_EQ(Picture(image), outline);
	EXPECT_EQ(*Byte(image, 5, 1), 255) << "the nearest palette entry to white";
	Image_Fill(&image, 0, 0, 0, 0);
	EXPECT_EQ(Image_DrawCircle(&image, 5, 5, 4, 255, 255, 255, 0, 1), 0);
	EXPECT_EQ(Picture(image), filled);

	// Radius 0 is one pixel; a centre outside draws only what falls inside.
	Image_Fill(&image, 0, 0, 0, 0);
	EXPECT_EQ(Image_DrawCircle(&image, 3, 2, 0, 255, 0, 0, 0, 1), 0);
	std::vector<std::string> pic = Picture(image);
	EXPECT_EQ(pic[2], "...#.......");
	EXPECT_EQ(pic[1] + pic[3], std::string(22, '.'));
	Image_Fill(&image, 0, 0, 0, 0);
	// The centre lies outside the image. Row 1 is 3 below it, where the filled circle reaches 3 to
	// each side: columns -5 to 1, of which 0 and 1 are visible. Row 2 is 4 below and reaches only
	// column -1.
	EXPECT_EQ(Image_DrawCircle(&image, -2, -2, 4, 255, 255, 255, 0, 1), 0);
	pic = Picture(image);
	EXPECT_EQ(pic[0], "##.........");
	EXPECT_EQ(pic[1], "##.........");
	EXPECT_EQ(pic[2], "...........");
	Image_Fill(&image, 0, 0, 0, 0);
	// A circle wholly outside draws nothing and still succeeds.
	EXPECT_EQ(Image_DrawCircle(&image, 100, 100, 4, 255, 255, 255, 0, 0), 0);
	EXPECT_EQ(Picture(image), std::vector<std::string>(11, "..........."));
	Image_Release(&image);
}

TEST_F(BaseImage, SinglePixels)
{
	BaseImageRecord image;
	ASSERT_EQ(Image_CreateArgbF32(2, 2, &image), 0);
	EXPECT_EQ(Image_WritePixelRgba(&image, 1, 1, 255, 128, 0, 51), 0);
	float f[4];
	memcpy(f, Byte(image, 1, 1), 16);
	EXPECT_FLOAT_EQ(f[0], 1.0f);
	EXPECT_FLOAT_EQ(f[1], 128 / 255.0f);
	EXPECT_FLOAT_EQ(f[3], 0.2f);
	// Values outside 0 to 1 show that reading multiplies by 255 without clamping: 0.5 gives 127.5
	// and so 127, 2.0 gives 510, -0.1 gives -25.5 and so -25.
	f[0] = 0.5f;
	f[1] = 2.0f;
	f[2] = -0.1f;
	memcpy(Byte(image, 1, 1), f, 16);
	int r, g, b, a;
	EXPECT_EQ(Image_ReadPixelRgba(&image, 1, 1, &r, &g, &b, &a), 0);
	EXPECT_EQ(r, 127);
	EXPECT_EQ(g, 510);
	EXPECT_EQ(b, -25) << "truncated towards zero";
	EXPECT_EQ(Image_ReadPixelRgba(&image, -1, 0, &r, &g, &b, &a), -1);
	EXPECT_EQ(Image_ReadPixelRgba(&image, 0, 2, &r, &g, &b, &a), -1);
	EXPECT_EQ(Image_WritePixelRgba(&image, 2, 0, 1, 1, 1, 1), -1);
	Image_Release(&image);

	// Half floats: two channels, so blue and alpha are not written.
	uint16_t halves[2] = {0x3C00, 0x3800};
	image = {};
	image.Color = ChannelFormat(2, 16, 1);
	image.Width = image.Height = 1;
	image.Pitch = 4;
	image.Pixels = halves;
	// Preset to -1, so that outputs for channels the format lacks can be seen to stay untouched.
	r = g = b = a = -1;
	EXPECT_EQ(Image_ReadPixelRgba(&image, 0, 0, &r, &g, &b, &a), 0);
	EXPECT_EQ(r, 255);
	EXPECT_EQ(g, 127);
	EXPECT_EQ(b, -1);
	EXPECT_EQ(a, -1);
	EXPECT_EQ(Image_WritePixelRgba(&image, 0, 0, 0, 255, 9, 9), 0);
	EXPECT_EQ(halves[0], 0);
	EXPECT_EQ(halves[1], 0x3C00);

	// Palette images read their entry and write the nearest index.
	ASSERT_EQ(Image_CreatePal8(2, 1, &image, 1), 0);
	// Alpha 0 is passed, yet the read below gives 255: only an index is stored, and alpha comes
	// from the palette entry.
	EXPECT_EQ(Image_WritePixelRgba(&image, 1, 0, 0, 255, 0, 0), 0);
	EXPECT_EQ(*Byte(image, 1, 0), 56);
	EXPECT_EQ(Image_ReadPixelRgba(&image, 1, 0, &r, &g, &b, &a), 0);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(g, 255);
	EXPECT_EQ(a, 255);
	Image_Release(&image);

	// 24-bit pixels write three bytes.
	uint8_t bytes[3] = {};
	image = {};
	Color_DefineRgb24(&image.Color);
	image.Width = image.Height = 1;
	image.Pitch = 3;
	image.Pixels = bytes;
	EXPECT_EQ(Image_WritePixelRgba(&image, 0, 0, 1, 2, 3, 4), 0);
	EXPECT_EQ(bytes[0], 3);
	EXPECT_EQ(bytes[2], 1);
	// A null pointer skips that channel.
	EXPECT_EQ(Image_ReadPixelRgba(&image, 0, 0, &r, NULL, NULL, NULL), 0);
	EXPECT_EQ(r, 1);
}

// Exponent 31 is an ordinary exponent here, so 0x7C00 is 65536 and not infinity. Exponent 0 keeps
// the implied leading one, so 0x8000 is -1/32768; only 0x0000 is exactly zero.
TEST(HalfFloat, ConversionsWithoutSpecialCases)
{
	struct
	{
		uint16_t Half;
		float Value;
	} toFloat[] = {
		{0x0000, 0.0f}, {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x3555, 0.333251953125f}, {0x7C00, 65536.0f},
		{0x8000, -1.0f / 32768.0f}, {0x0001, (1.0f + 1.0f / 1024) / 32768.0f},
	};
	for (auto &t : toFloat)
		EXPECT_EQ(Color_HalfToFloat(t.Half), t.Value) << std::hex << t.Half;
	// The mantissa is truncated: 70000 / 65536 is 1.0681, and 0.0681 * 1024 gives 69, or 0x45. For
	// 1e30 the exponent stops at 31 while the mantissa bits are kept. Values too small become 0,
	// and -0 loses its sign.
	struct
	{
		float Value;
		uint16_t Half;
	} toHalf[] = {
		{0.0f, 0}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.333333f, 0x3555}, {70000.0f, 0x7C45},
		{-0.0f, 0}, {1e-6f, 0}, {1e30f, 0x7E4F},
	};
	for (auto &t : toHalf)
		EXPECT_EQ(Color_FloatToHalf(t.Value), t.Half) << t.Value;
}

TEST(BaseImageSize, DataSizeByKindAndLevels)
{
	BaseImageRecord image = {};
	image.Width = 256;
	image.Height = 256;
	image.Color.FormatKind = ZQ_COLOR_FORMAT_DXT1;
	image.LevelCount = 9;
	// DXT1 takes 8 bytes for each 4x4 block: 64 * 64 * 8 = 32768 for the first level, then 8192,
	// 2048, 512, 128 and 32. The last three levels, 4x4, 2x2 and 1x1, still need a whole block of
	// 8 bytes each.
	EXPECT_EQ(Image_GetDataSize(&image), 43704);
	image.LevelCount = 1;
	EXPECT_EQ(Image_GetDataSize(&image), 32768);
	image.Color.FormatKind = ZQ_COLOR_FORMAT_DXT5;
	EXPECT_EQ(Image_GetDataSize(&image), 65536);
	image.Color.FormatKind = 8;
	EXPECT_EQ(Image_GetDataSize(&image), -1);
	image.Color.FormatKind = 0;
	// Plain formats are sized by pitch and height, not by width, and a LevelCount of 0 counts as
	// one level. Each further level is a quarter of the one before, rounded down: 3084, 771, 192.
	image.Pitch = 1028;
	image.Height = 3;
	image.LevelCount = 0;
	EXPECT_EQ(Image_GetDataSize(&image), 3084);
	image.LevelCount = 3;
	EXPECT_EQ(Image_GetDataSize(&image), 3084 + 771 + 192);
	// The product is 2^32, which would wrap to 0 in 32 bits.
	image.Pitch = 0x10000;
	image.Height = 0x10000;
	EXPECT_EQ(Image_GetDataSize(&image), -1) << "a size past 31 bits";
}

TEST_F(BaseImage, FlipHorizontal)
{
	uint8_t bytes[2][9] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
	BaseImageRecord image = {};
	Color_DefineRgb24(&image.Color);
	image.Width = 3;
	image.Height = 2;
	image.Pitch = 9;
	image.Pixels = bytes;
	EXPECT_EQ(Image_FlipHorizontal(&image), 0);
	// Whole pixels change places while the three bytes inside each keep their order, so the middle
	// pixel of an odd width stays as it is.
	const uint8_t want[2][9] = {{7, 8, 9, 4, 5, 6, 1, 2, 3}, {16, 17, 18, 13, 14, 15, 10, 11, 12}};
	EXPECT_EQ(memcmp(bytes, want, sizeof(want)), 0);
	image.Width = 0;
	EXPECT_EQ(Image_FlipHorizontal(&image), -1);
}

TEST_F(BaseImage, MakePremultiplied)
{
	BaseImageRecord image;
	ASSERT_EQ(Image_CreateArgb8(2, 1, &image), 0);
	// Each colour becomes colour * alpha / 255, rounded down, and alpha is kept. With alpha 0x80,
	// 0xFF gives 0x80, 0x80 gives 0x40 and 0x40 gives 0x20.
	uint32_t pixels[2] = {0x80FF8040u, 0x00FFFFFFu};
	memcpy(image.Pixels, pixels, 8);
	EXPECT_EQ(Image_MakePremultiplied(&image), 0);
	EXPECT_EQ(Get32(image, 0, 0), 0x80804020u);
	EXPECT_EQ(Get32(image, 1, 0), 0x00000000u);
	Image_Release(&image);

	// Without alpha nothing changes.
	ASSERT_EQ(Image_CreateXrgb8(1, 1, &image), 0);
	// The top byte is 0x80 here too, but the format does not declare it as alpha.
	memcpy(image.Pixels, pixels, 4);
	EXPECT_EQ(Image_MakePremultiplied(&image), 0);
	EXPECT_EQ(Get32(image, 0, 0), 0x80FF8040u);
	Image_Release(&image);

	// Another layout with alpha becomes ARGB8 first.
	ASSERT_EQ(Image_CreatePal8(2, 1, &image, 1), 0);
	// Entries are stored blue, green, red, alpha, so this is the colour 0x80FF8040 of the first
	// case and must give the same result.
	image.Color.Palette[3] = {0x40, 0x80, 0xFF, 0x80};
	*Byte(image, 0, 0) = 3;
	*Byte(image, 1, 0) = 255;
	EXPECT_EQ(Image_MakePremultiplied(&image), 0);
	EXPECT_EQ(image.Color.BytesPerPixel, 4);
	EXPECT_EQ(image.Color.AMask, 0xFF000000u);
	EXPECT_EQ(Get32(image, 0, 0), 0x80804020u);
	EXPECT_EQ(Get32(image, 1, 0), 0xFFFFFFFFu);
	Image_Release(&image);
}

TEST_F(BaseImage, BlitRectClipsBothSides)
{
	BaseImageRecord src, dst;
	ASSERT_EQ(Image_CreateXrgb8(4, 4, &src), 0);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
		{
			// The low byte numbers the source pixels 0 to 15 row by row, so a wanted value names
			// the pixel it came from.
			uint32_t v = 0xFF000000u | (uint32_t)(y * 4 + x);
			memcpy(Byte(src, x, y), &v, 4);
		}
	ASSERT_EQ(Image_CreateArgb8(3, 3, &dst), 0);
	// Clipping one side moves the other along. With SrcX -1, source column 0 lands in destination
	// column 1; with DstX -1, source column 1 lands in destination column 0. A blit with nothing
	// left to copy returns 0.
	struct
	{
		int SrcX, SrcY, W, H, DstX, DstY;
		uint32_t Want[9]; // 0xEE: untouched
	} cases[] = {
		{0, 0, 4, 4, 0, 0, {0, 1, 2, 4, 5, 6, 8, 9, 10}},
		{-1, 0, 2, 1, 0, 0, {0xEE, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
		{0, 0, 2, 2, -1, 1, {0xEE, 0xEE, 0xEE, 1, 0xEE, 0xEE, 5, 0xEE, 0xEE}},
		{3, 3, 5, 5, 2, 2, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 15}},
		{0, 0, 4, 4, 3, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
	};
	for (auto &t : cases)
	{
		for (int i = 0; i < 9; i++)
		{
			uint32_t v = 0xEE;
			memcpy(Byte(dst, i % 3, i / 3), &v, 4);
		}
		EXPECT_EQ(Image_BlitRect(t.SrcX, t.SrcY, t.W, t.H, t.DstX, t.DstY, &src, &dst), 0);
		for (int i = 0; i < 9; i++)
		{
			uint32_t want = t.Want[i] == 0xEE ? 0xEE : 0xFF000000u | t.Want[i];
			EXPECT_EQ(Get32(dst, i % 3, i / 3), want) << "case " << (&t - cases) << " pixel " << i;
		}
	}
	// The position is the one in the destination: source pixel (1, 1), number 5, lands at (2, 2).
	EXPECT_EQ(Image_BlitWhole(1, 1, &src, &dst), 0);
	EXPECT_EQ(Get32(dst, 2, 2), 0xFF000005u);

	// A conversion the blitter refuses is a failure, not a success.
	BaseImageRecord pal;
	ASSERT_EQ(Image_CreatePal8(2, 2, &pal, 0), 0);
	EXPECT_EQ(Image_BlitWhole(0, 0, &src, &pal), 0) << "nearest colours";
	EXPECT_EQ(Image_BlitWhole(0, 0, &pal, &pal), 0);
	uint8_t grey[4] = {1, 2, 3, 4};
	BaseImageRecord channel = {};
	channel.Color = ChannelFormat(1, 8, 0);
	channel.Width = channel.Height = 2;
	channel.Pitch = 2;
	channel.Pixels = grey;
	EXPECT_EQ(Image_BlitWhole(0, 0, &channel, &pal), -1);
	Image_Release(&pal);

	// Block data the library does not decode (BC7) cannot be copied.
	src.Color.FormatKind = ZQ_COLOR_FORMAT_BC7;
	EXPECT_EQ(Image_BlitWhole(0, 0, &src, &dst), -1);
	src.Color.FormatKind = 0;
	Image_Release(&src);
	Image_Release(&dst);
}

TEST(BaseImageModule, StartEndAndTables)
{
	ASSERT_EQ(Image_InitializeSystem(), 0);
	EXPECT_EQ(Image_InitializeSystem(), -1);
	// The pointer is moved to the middle so that the table can be indexed from -512 to 767, which
	// clamps sums below 0 or above 255 without a comparison.
	const uint8_t *clamp = YuvConversionTables.Clamp + 512;
	EXPECT_EQ(clamp[-512], 0);
	EXPECT_EQ(clamp[-1], 0);
	EXPECT_EQ(clamp[0], 0);
	EXPECT_EQ(clamp[200], 200);
	EXPECT_EQ(clamp[255], 255);
	EXPECT_EQ(clamp[767], 255);
	EXPECT_EQ(YuvConversionTables.Luma[16], 0);
	// Luma entries are a factor times the value less 16, chroma entries a factor times the
	// distance from 128. The green entries are positive at 0, where the red and blue ones count
	// upwards from 128.
	EXPECT_EQ(YuvConversionTables.Luma[235], 19070 * 219);
	EXPECT_EQ(YuvConversionTables.VToRed[255], 26148 * 127);
	EXPECT_EQ(YuvConversionTables.UToGreen[0], 6406 * 128);
	EXPECT_EQ(YuvConversionTables.VToGreen[0], 13320 * 128);
	EXPECT_EQ(YuvConversionTables.UToBlue[128], 0);
	// Steps of 15 and 17 both hit 0 and 255 exactly, so the table edges are covered.
	for (int i = 0; i < 256; i += 15)
		for (int j = 0; j < 256; j += 17)
		{
			EXPECT_EQ(Image_AlphaMultiplyTable[i][j], i * j / 255);
			EXPECT_EQ(Image_AlphaMultiplyTable[i][j], Image_AlphaMultiplyTable[j][i]);
			// Dividing by alpha 0 gives 0, and a colour greater than its alpha is capped: 255 * 30
			// / 17 is 450, stored as 255.
			int divided = j == 0 ? 0 : 255 * i / j;
			EXPECT_EQ(Image_AlphaDivideTable[i][j], divided > 255 ? 255 : divided);
		}
	EXPECT_EQ(Image_TerminateSystem(), 0);
	EXPECT_EQ(Image_TerminateSystem(), -1);
}

TEST(BaseImageRefusals, BlockDataAndMissingPixels)
{
	uint8_t blocks[64] = {};
	BaseImageRecord image = {};
	Color_DefineArgb8(&image.Color);
	// Masks and pixel size still describe ordinary ARGB8, so only FormatKind tells these functions
	// to refuse.
	image.Color.FormatKind = ZQ_COLOR_FORMAT_BC7;
	image.Color.BitsPerPixel = 8;
	image.Width = 4;
	image.Height = 4;
	image.Pixels = blocks;
	int r;
	EXPECT_EQ(Image_ReadPixelRgba(&image, 0, 0, &r, &r, &r, &r), -1);
	EXPECT_EQ(Image_WritePixelRgba(&image, 0, 0, 1, 1, 1, 1), -1);
	EXPECT_EQ(Image_MakePremultiplied(&image), -1);
	EXPECT_EQ(Image_Fill(&image, 1, 1, 1, 1), -1);
	EXPECT_EQ(Image_FillRect(&image, 0, 0, 4, 4, 1, 1, 1, 1), -1);
	EXPECT_EQ(Image_ClearRect(&image, 0, 0, 4, 4), -1);
	EXPECT_EQ(Image_DrawCircle(&image, 1, 1, 1, 1, 1, 1, 1, 1), -1);
	EXPECT_EQ(Image_FlipHorizontal(&image), -1);
	// A refused call must leave the pixel memory as it was.
	for (uint8_t b : blocks)
		EXPECT_EQ(b, 0);

	// So is an image that has no pixel memory, such as a header-only load.
	Color_DefineArgb8(&image.Color);
	image.Pixels = NULL;
	EXPECT_EQ(Image_Fill(&image, 1, 1, 1, 1), -1);
	EXPECT_EQ(Image_FillRect(&image, 0, 0, 4, 4, 1, 1, 1, 1), -1);
	EXPECT_EQ(Image_DrawCircle(&image, 1, 1, 1, 1, 1, 1, 1, 0), -1);
	EXPECT_EQ(Image_ReadPixelRgba(&image, 0, 0, &r, &r, &r, &r), -1);
	// -1 cannot be mistaken for an index, since 0 is a valid highest index.
	Color_DefinePal8(&image.Color, 0);
	EXPECT_EQ(Image_FindMaxPaletteIndex(&image), -1);
}
