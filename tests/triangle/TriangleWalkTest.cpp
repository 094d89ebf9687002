// The triangle rasterizer's set-up and walk: which pixels a triangle owns,
// clipping, texel addressing, the refusals, and that no input makes it
// write outside the clip rectangle or read outside its images.

#include "TriangleTestUtil.h"

#include "GuardedBuffer.h"

#include <algorithm>
#include <functional>

namespace
{

// Draws t in mode 2 adding 1 per visit onto zero, so each pixel counts how
// often the walk drew it.
void CountVisits(Img &dest, const Tri &t)
{
	MemImg_SetBlendMode(ZQ_MEMIMG_BLEND_ADD, 255);
	DrawFlat(dest, t, 1);
}

// Fails at the first pixel where the image differs from expected(x, y).
void ExpectImage(const Img &img, const std::function<uint32_t(int, int)> &expected, const char *what)
{
	for (int y = 0; y < img.M.Height; y++)
		for (int x = 0; x < img.M.Width; x++)
			if (img.Get(x, y) != expected(x, y))
			{
				ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << img.Get(x, y) << ", expected "
							  << expected(x, y);
				return;
			}
}

// Gives every pixel its own value: y * 16 + x + 1.
void Number(Img &image)
{
	for (int y = 0; y < image.M.Height; y++)
		for (int x = 0; x < image.M.Width; x++)
			image.Set(x, y, (uint32_t)(y * 16 + x + 1));
}

} // namespace

TEST(TriangleCoverage, RowsRunFromTheTopVertexToTheRowAboveTheBottomInAnyVertexOrder)
{
	TriangleState rs;
	const Tri base = MakeTri(0, 0, 10, 0, 0, 10);
	int order[3] = {0, 1, 2};
	do
	{
		Tri t = {{base.V[order[0]], base.V[order[1]], base.V[order[2]]}};
		Img dest(16, 16, ZQ_MEMIMG_KIND_XRGB8);
		dest.Fill(0);
		CountVisits(dest, t);
		ExpectImage(dest, [](int x, int y) { return y < 10 && x <= 10 - y ? 1u : 0u; }, "order");
	} while (std::next_permutation(order, order + 3));
}

TEST(TriangleCoverage, TheTwoTrianglesOfAQuadBothDrawTheirSharedEdge)
{
	TriangleState rs;
	Img dest(16, 16, ZQ_MEMIMG_KIND_R5G6B5);
	dest.Fill(0);
	CountVisits(dest, MakeTri(0, 0, 10, 0, 0, 10));
	CountVisits(dest, MakeTri(10, 0, 0, 10, 10, 10));
	ExpectImage(dest,
		[](int x, int y) { return y >= 10 || x > 10 ? 0u : x == 10 - y ? 2u : 1u; }, "quad");
}

TEST(TriangleCoverage, TheClipRectangleCutsSpansAndRows)
{
	TriangleState rs;
	rs.Clip(0, 0, 100, 50);
	Img dest(128, 64, ZQ_MEMIMG_KIND_XRGB8);
	dest.Fill(0);
	CountVisits(dest, MakeTri(90, 0, 120, 0, 105, 1)); // one row, 90 to 120
	CountVisits(dest, MakeTri(-5, 2, 3, 2, -1, 3));    // one row, -5 to 3
	ExpectImage(dest,
		[](int x, int y) { return (y == 0 && x >= 90 && x <= 99) || (y == 2 && x <= 3) ? 1u : 0u; }, "spans");

	// Any triangle clipped equals the unclipped one inside the rectangle.
	const Tri cases[] = {MakeTri(-20, -10, 140, 30, 40, 80), MakeTri(95, -3, 130, 60, 60, 45),
		MakeTri(-7, 49, 30, 49, 10, 70), MakeTri(99, 0, 99, 63, 127, 20)};
	for (const Tri &t : cases)
	{
		Img clipped(128, 64, ZQ_MEMIMG_KIND_XRGB8), whole(128, 64, ZQ_MEMIMG_KIND_XRGB8);
		clipped.Fill(0);
		whole.Fill(0);
		rs.Clip(0, 0, 100, 50);
		CountVisits(clipped, t);
		rs.Clip(0, 0, 128, 64);
		CountVisits(whole, t);
		ExpectImage(clipped, [&](int x, int y) { return x < 100 && y < 50 ? whole.Get(x, y) : 0u; }, "clipped");
	}
}

// Flat copies fill whole vectors where a span is long enough: every start,
// length and pixel alignment fills exactly its span, with and without the
// vector units, also against a guard page on either side of the image.
TEST(TriangleCoverage, FlatFillsCoverExactlyTheirSpans)
{
	TriangleState rs;
	const int width = 100;
	for (int vectors : {1, 0})
	{
		MemImg_SetUseVectorUnits(vectors);
		for (int kind : {ZQ_MEMIMG_KIND_R5G6B5, ZQ_MEMIMG_KIND_XRGB8})
			for (auto side : {GuardedBuffer::GuardEnd, GuardedBuffer::GuardFront})
				for (int skew : {0, 2})
				{
					const int bytes = kind == ZQ_MEMIMG_KIND_XRGB8 ? 4 : 2;
					GuardedBuffer memory((size_t)(width * bytes + skew), NULL, side);
					uint8_t *pixels = side == GuardedBuffer::GuardEnd ? memory.Data() + skew : memory.Data();
					OverImg dest(pixels, width, 1, kind);
					for (int first = 0; first < width - 1; first += 7)
						for (int last = first + 1; last < width; last += 1 + (last - first) / 5)
						{
							dest.Fill(0);
							DrawFlat(dest, MakeTri(first, 0, last, 0, first, 1), 0x5A5A5A5A);
							const uint32_t color = kind == ZQ_MEMIMG_KIND_XRGB8 ? 0x5A5A5A5Au : 0x5A5Au;
							ExpectImage(dest, [&](int x, int) { return x >= first && x <= last ? color : 0u; }, "fill");
						}
					DrawFlat(dest, MakeTri(0, 0, width - 1, 0, 0, 1), 1);
					EXPECT_EQ(dest.Get(width - 1, 0), 1u);
				}
	}
}

TEST(TriangleCoverage, TrianglesOutsideTheClipRectangleDrawNothing)
{
	TriangleState rs;
	rs.Clip(10, 10, 30, 30);
	Img dest(40, 40, ZQ_MEMIMG_KIND_XRGB8);
	dest.Fill(0);
	const Tri cases[] = {MakeTri(0, 0, 39, 0, 20, 9), MakeTri(0, 30, 39, 30, 20, 39), MakeTri(0, 0, 9, 20, 0, 39),
		MakeTri(30, 0, 39, 20, 30, 39), MakeTri(-8000, -8000, 8000, -8000, 0, 9)};
	for (const Tri &t : cases)
		CountVisits(dest, t);
	ExpectImage(dest, [](int, int) { return 0u; }, "outside");
}

// Rows above row 0 and columns left of column 0 round down: a triangle
// there draws exactly what the same triangle moved onto the image draws,
// and no row is visited twice.
TEST(TriangleCoverage, TrianglesReachingAboveAndLeftOfTheImageDrawLikeTheirMovedCopies)
{
	TriangleState rs;
	const Tri cases[] = {
		MakeTri(5, -3, 0, 4, 12, 10),    // left edge of two segments, middle vertex on the image
		MakeTri(5, -3, 12, 2, 0, 10),    // right edge of two segments
		MakeTri(3, -5, -4, -1, 9, 6),    // middle vertex above the image too
		MakeTri(-3, -1, 6, -1, 2, 5),    // flat top above the image
		MakeTri(-6, -2, -1, 9, 7, 3),    // left of column 0 as well
		MakeTri(-1, -7, -1, 8, -9, 0),   // mostly left of column 0
	};
	const int shift = 20;
	for (const Tri &t : cases)
	{
		Tri moved = t;
		for (auto &v : moved.V)
		{
			v.X += shift;
			v.Y += shift;
		}
		Img original(64, 64, ZQ_MEMIMG_KIND_XRGB8), shifted(64, 64, ZQ_MEMIMG_KIND_XRGB8);
		original.Fill(0);
		shifted.Fill(0);
		CountVisits(original, t);
		CountVisits(shifted, moved);
		ExpectImage(original,
			[&](int x, int y) { return x + shift < 64 && y + shift < 64 ? shifted.Get(x + shift, y + shift) : 0u; },
			"moved");
		for (uint32_t visits : shifted.All())
			ASSERT_LE(visits, 1u);
	}
}

namespace
{

// A linear mapping of pixels to texels.
typedef int (*TexelOf)(int x, int y);

// The strip of a picture on a quadrangle, (0, 0), (size, 0), (0, size),
// (size, size), drawn as its two triangles with the texture coordinates
// (u(x, y), v(x, y)) at each corner: each pixel inside reads the texel at
// (u(x, y), v(x, y)), and the column and row at size are left.
void ExpectQuad(Img &dest, const Img &source, int size, TexelOf u, TexelOf v, const char *what)
{
	dest.Fill(0);
	Tri first = MakeTri(0, 0, size, 0, 0, size), second = MakeTri(size, 0, 0, size, size, size);
	for (Tri *t : {&first, &second})
		for (auto &corner : t->V)
		{
			corner.U = u(corner.X, corner.Y);
			corner.V = v(corner.X, corner.Y);
		}
	DrawMapped(dest, source, first);
	DrawMapped(dest, source, second);
	ExpectImage(dest, [&](int x, int y) { return x < size && y < size ? source.Get(u(x, y), v(x, y)) : 0u; }, what);
}

} // namespace

TEST(TriangleTexture, QuadsReadTheTexelsTheirMappingGives)
{
	TriangleState rs;
	const struct
	{
		const char *Name;
		int Size;
		bool Tall; // the 16 x 20 picture, else the 10 x 10 one
		TexelOf U;
		TexelOf V;
	} mappings[] = {
		// W x H texels on a quad of W x H pixels, texel for pixel.
		{"straight", 10, false, [](int x, int) { return x; }, [](int, int y) { return y; }},
		{"turned", 10, false, [](int, int y) { return y; }, [](int x, int) { return x; }},
		{"twice the size", 20, false, [](int x, int) { return x / 2; }, [](int, int y) { return y / 2; }},
		{"sheared", 16, true, [](int x, int) { return x; }, [](int x, int y) { return y + x / 8; }},
	};
	for (int kind : {ZQ_MEMIMG_KIND_R5G6B5, ZQ_MEMIMG_KIND_XRGB8})
	{
		Img source(10, 10, kind), tall(16, 20, kind), dest(24, 24, kind);
		Number(source);
		Number(tall);
		for (const auto &m : mappings)
			ExpectQuad(dest, m.Tall ? tall : source, m.Size, m.U, m.V, m.Name);
	}
}

// Steep texture gradients make u wrap around 32 bits within a span, so a
// span can start and end inside the source and leave it in between.
TEST(TriangleTexture, TexelStepsThatWrapAroundStayInsideTheSource)
{
	TriangleState rs;
	Random random(8192);
	for (auto side : {GuardedBuffer::GuardEnd, GuardedBuffer::GuardFront})
	{
		GuardedBuffer texels(8192 * 4, NULL, side);
		OverImg source(texels.Data(), 8192, 1, ZQ_MEMIMG_KIND_XRGB8);
		Img dest(48, 48, ZQ_MEMIMG_KIND_XRGB8);
		source.Fill(0x00ABCDEF);
		dest.Fill(0);
		for (int i = 0; i < 3000; i++)
		{
			Tri t;
			for (auto &v : t.V)
			{
				v.X = Between(random, -4, 52);
				v.Y = Between(random, -4, 52);
				v.U = Between(random, -8192, 8191);
				v.V = 0;
			}
			DrawMapped(dest, source, t);
		}
		for (uint32_t pixel : dest.All())
			ASSERT_TRUE(pixel == 0 || pixel == 0x00ABCDEFu);
	}
}

TEST(TriangleTexture, TexelsOutsideTheSourceAreSkippedNotWrapped)
{
	TriangleState rs;
	Img source(10, 10, ZQ_MEMIMG_KIND_XRGB8), dest(16, 16, ZQ_MEMIMG_KIND_XRGB8);
	Number(source);
	dest.Fill(0xEEEEEE);
	// The quad reads u = x - 3 and v = y - 2.
	DrawMapped(dest, source, Mapped(MakeTri(0, 0, 12, 0, 0, 12), -3, -2));
	DrawMapped(dest, source, Mapped(MakeTri(12, 0, 0, 12, 12, 12), -3, -2));
	ExpectImage(dest,
		[&](int x, int y) {
			int u = x - 3, v = y - 2;
			return x <= 12 && y < 12 && u >= 0 && v >= 0 && u < 10 && v < 10 ? source.Get(u, v) : 0xEEEEEEu;
		},
		"skipped");
}

TEST(TriangleTexture, TheBlendImageIsReadUnderTheTexelAndMirrorsWithIt)
{
	TriangleState rs;
	Img source(10, 1, ZQ_MEMIMG_KIND_XRGB8), dest(12, 2, ZQ_MEMIMG_KIND_XRGB8), blend(10, 1, ZQ_MEMIMG_KIND_VALUE8);
	source.Fill(0xFFFFFF);
	for (int x = 0; x < 10; x++)
		blend.Set(x, 0, (uint32_t)(x * 20));
	dest.Fill(0);
	// u runs from 10 at column 0 down to 0 at column 10.
	Tri t = MakeTri(0, 0, 10, 0, 0, 2);
	t.V[0].U = 10;
	t.V[1].U = 0;
	t.V[2].U = 10;
	DrawMapped(dest, source, t, 0, &blend);
	for (int x = 1; x <= 10; x++)
	{
		uint32_t w = (uint32_t)(10 - x) * 20, c = (255 * w) >> 8;
		EXPECT_EQ(dest.Get(x, 0), c << 16 | c << 8 | c) << x;
	}
	EXPECT_EQ(dest.Get(0, 0), 0u); // u = 10 lies outside the source
}

TEST(TriangleSetUp, TrianglesWithoutAreaDrawNothing)
{
	TriangleState rs;
	Img dest(16, 16, ZQ_MEMIMG_KIND_XRGB8);
	dest.Fill(0);
	const Tri cases[] = {MakeTri(0, 0, 5, 5, 10, 10), MakeTri(3, 3, 3, 3, 9, 1), MakeTri(1, 4, 9, 4, 5, 4),
		MakeTri(4, 1, 4, 9, 4, 5), MakeTri(2, 2, 2, 2, 2, 2)};
	for (const Tri &t : cases)
		CountVisits(dest, t);
	ExpectImage(dest, [](int, int) { return 0u; }, "no area");
}

TEST(TriangleSetUp, ImagesThatCannotBeDrawnTogetherDrawNothing)
{
	TriangleState rs;
	const Tri t = Mapped(MakeTri(0, 0, 8, 0, 0, 8));
	Img dest16(8, 8, ZQ_MEMIMG_KIND_R5G6B5), dest32(8, 8, ZQ_MEMIMG_KIND_XRGB8);
	Img source16(8, 8, ZQ_MEMIMG_KIND_R5G6B5), source32(8, 8, ZQ_MEMIMG_KIND_XRGB8);
	Img palettedDest(8, 8, ZQ_MEMIMG_KIND_XRGB8, 1), alphaDest(8, 8, ZQ_MEMIMG_KIND_XRGB8, 0, 1);
	Img value8(8, 8, ZQ_MEMIMG_KIND_VALUE8), unset;
	for (Img *img : {&dest16, &dest32, &palettedDest, &alphaDest, &value8})
		img->Fill(0);
	source16.Fill(0xFFFF);
	source32.Fill(0xFFFFFF);
	DrawMapped(dest16, source32, t);
	DrawMapped(dest32, source16, t);
	DrawMapped(palettedDest, source32, t);
	DrawMapped(alphaDest, source32, t);
	DrawMapped(dest32, unset, t);
	DrawMapped(unset, source32, t);
	DrawFlat(palettedDest, t, 0xFF);
	DrawFlat(alphaDest, t, 0xFF);
	DrawFlat(value8, t, 0xFF);
	MemImg_DrawTriangle(&dest32.M, NULL, NULL, 0, NULL, 0xFF);
	for (Img *img : {&dest16, &dest32, &palettedDest, &alphaDest, &value8})
		ExpectImage(*img, [](int, int) { return 0u; }, "refused");
}

TEST(TriangleSetUp, BlendModesWithoutLoopsDrawNothing)
{
	TriangleState rs;
	const Tri t = Mapped(MakeTri(0, 0, 8, 0, 0, 8));
	for (int kind : {ZQ_MEMIMG_KIND_R5G6B5, ZQ_MEMIMG_KIND_XRGB8})
	{
		Img dest(8, 8, kind), source(8, 8, kind);
		dest.Fill(0);
		source.Fill(0x1234);
		for (int mode : {5, 6, 7, 8, 9, 12, 100, -1, INT32_MIN})
		{
			rs.Set(mode, 128, 0xFFFFFF);
			DrawFlat(dest, t, 0x1234);
			DrawMapped(dest, source, t);
		}
		ExpectImage(dest, [](int, int) { return 0u; }, "no loops");
	}
}

TEST(TriangleSetUp, TheTransparencyFlagCountsOnlyWhileTheSourceKeyIsOn)
{
	TriangleState rs;
	const Tri t = Mapped(MakeTri(0, 0, 4, 0, 0, 4));
	Img source(4, 4, ZQ_MEMIMG_KIND_XRGB8, 0, 0, 0, 0x00FF00FF), dest(4, 4, ZQ_MEMIMG_KIND_XRGB8);
	source.Fill(0x00FF00FF);
	dest.Fill(0);
	DrawMapped(dest, source, t, 1);
	EXPECT_EQ(dest.Get(0, 0), 0u);
	source.M.Base->UseTransColor = 0;
	DrawMapped(dest, source, t, 1);
	EXPECT_EQ(dest.Get(0, 0), 0x00FF00FFu);
}

// The clip rectangle is cut to the image and the parameter to 0..255, so
// the caller's values cannot reach outside the pixels or a table row.
TEST(TriangleSafety, TheClipRectangleAndTheParameterAreKeptInRange)
{
	TriangleState rs;
	rs.Clip(-1000, -1000, 5000, 5000);
	for (auto side : {GuardedBuffer::GuardEnd, GuardedBuffer::GuardFront})
	{
		GuardedBuffer pixels(30 * 20 * 4, NULL, side);
		OverImg dest(pixels.Data(), 30, 20, ZQ_MEMIMG_KIND_XRGB8);
		Img source(8, 8, ZQ_MEMIMG_KIND_XRGB8);
		dest.Fill(0);
		source.Fill(0x010101);
		DrawFlat(dest, MakeTri(-50, -50, 100, -50, -50, 100), 0x020202);
		Tri t = MakeTri(-50, -50, 100, -50, -50, 100);
		for (auto &v : t.V)
			v.U = v.V = 4;
		DrawMapped(dest, source, t);
		ExpectImage(dest, [](int, int) { return 0x010101u; }, "clip");
	}

	rs.Clip(0, 0, 4096, 4096);
	const Tri t = Mapped(MakeTri(0, 0, 8, 0, 0, 8));
	for (int mode : {1, 2, 3, 4, 10, 11})
		for (auto pair : {std::make_pair(300, 255), std::make_pair(INT32_MAX, 255), std::make_pair(-7, 0),
				 std::make_pair(INT32_MIN, 0)})
		{
			std::vector<uint32_t> results[2];
			for (int i = 0; i < 2; i++)
			{
				Img dest(8, 8, ZQ_MEMIMG_KIND_R5G6B5), source(8, 8, ZQ_MEMIMG_KIND_R5G6B5);
				dest.Fill(R565(20, 40, 20));
				source.Fill(R565(7, 9, 30));
				rs.Set(mode, i == 0 ? pair.first : pair.second, 0xFFFFFF);
				DrawMapped(dest, source, t);
				DrawFlat(dest, MakeTri(0, 4, 8, 4, 4, 8), R565(3, 50, 9));
				results[i] = dest.All();
			}
			EXPECT_EQ(results[0], results[1]) << "mode " << mode << ", parameter " << pair.first;
		}
}

TEST(TriangleSafety, CoordinatesOutsideTheFixedPointRangeAreRefused)
{
	TriangleState rs;
	Img dest(16, 16, ZQ_MEMIMG_KIND_XRGB8), source(16, 16, ZQ_MEMIMG_KIND_XRGB8);
	dest.Fill(0);
	source.Fill(0x0A0B0C);
	const Tri inside = Mapped(MakeTri(0, 0, 16, 0, 0, 16));
	for (int i = 0; i < 3; i++)
		for (int field = 0; field < 4; field++)
			for (int32_t value : {8192, -8193, INT32_MAX, INT32_MIN})
			{
				Tri t = inside;
				int32_t *fields[4] = {&t.V[i].X, &t.V[i].Y, &t.V[i].U, &t.V[i].V};
				*fields[field] = value;
				DrawMapped(dest, source, t);
				if (field < 2)
					DrawFlat(dest, t, 0xFFFFFF);
			}
	ExpectImage(dest, [](int, int) { return 0u; }, "out of range");

	// A flat triangle does not read U and V.
	Tri flat = inside;
	flat.V[0].U = INT32_MIN;
	flat.V[2].V = 99999;
	DrawFlat(dest, flat, 0x123456);
	EXPECT_EQ(dest.Get(0, 0), 0x123456u);

	// The widest triangles of the range still cover the image: their edges
	// are 16383 pixels long.
	for (const Tri &t : {MakeTri(-8192, -8192, 8191, 0, 0, 8191), MakeTri(8191, 8191, -8192, 0, 0, -8192)})
	{
		dest.Fill(0);
		Tri mapped = t;
		for (auto &v : mapped.V)
			v.U = v.V = 8;
		DrawMapped(dest, source, mapped);
		ExpectImage(dest, [](int, int) { return 0x0A0B0Cu; }, "widest");
	}
	// An edge 16383 pixels wide over 16 rows reaches column 0 on row 8.
	dest.Fill(0);
	DrawFlat(dest, MakeTri(-8192, 0, 8191, 16, -8192, 16), 0x123456);
	ExpectImage(dest, [](int x, int y) { return y > 8 || (y == 8 && x == 0) ? 0x123456u : 0u; }, "wide edge");
}

TEST(TriangleSafety, FlatColoursOf16BitImagesKeepTheirLow16Bits)
{
	TriangleState rs;
	Img a(8, 8, ZQ_MEMIMG_KIND_R5G6B5), b(8, 8, ZQ_MEMIMG_KIND_R5G6B5);
	a.Fill(0);
	b.Fill(0);
	rs.Set(0, 255, 0x808080);
	DrawFlat(a, MakeTri(0, 0, 8, 0, 0, 8), 0xFFFFF800u);
	DrawFlat(b, MakeTri(0, 0, 8, 0, 0, 8), 0xF800u);
	EXPECT_EQ(a.All(), b.All());
	EXPECT_EQ(a.Get(0, 0), R565(15, 0, 0));
}

TEST(TriangleSafety, BlendImagesThatDoNotCoverTheSourceAreRefused)
{
	TriangleState rs;
	const Tri t = Mapped(MakeTri(0, 0, 10, 0, 0, 10));
	Img source(10, 10, ZQ_MEMIMG_KIND_XRGB8), dest(10, 10, ZQ_MEMIMG_KIND_XRGB8);
	source.Fill(0xFFFFFF);
	Img narrow(9, 10, ZQ_MEMIMG_KIND_VALUE8), low(10, 9, ZQ_MEMIMG_KIND_VALUE8), wide(10, 10, ZQ_MEMIMG_KIND_R5G6B5),
		unset;
	for (const Img *blend : {&narrow, &low, &wide, &unset})
	{
		dest.Fill(0);
		DrawMapped(dest, source, t, 0, blend);
		ExpectImage(dest, [](int, int) { return 0u; }, "refused blend image");
	}
	// One of exactly the source's size, ending at a guard page, is read.
	GuardedBuffer bytes(100);
	memset(bytes.Data(), 255, 100);
	OverImg exact(bytes.Data(), 10, 10, ZQ_MEMIMG_KIND_VALUE8);
	dest.Fill(0);
	DrawMapped(dest, source, t, 0, &exact);
	EXPECT_EQ(dest.Get(0, 0), 0xFEFEFEu);
}

// Random triangles, many shifted outside the image or the fixed-point range,
// with random texture coordinates and every blend mode: every image sits
// against a guard page, and nothing outside the clip rectangle changes.
TEST(TriangleSafety, RandomTrianglesNeverWriteOutsideTheClipNorReadOutsideTheSource)
{
	TriangleState rs;
	Random random(16);
	const int width = 37, height = 23;
	const int modes[] = {0, 1, 2, 3, 4, 10, 11};
	for (int round = 0; round < 12; round++)
	{
		const int kind = round & 1 ? ZQ_MEMIMG_KIND_XRGB8 : ZQ_MEMIMG_KIND_R5G6B5;
		const auto side = round & 2 ? GuardedBuffer::GuardFront : GuardedBuffer::GuardEnd;
		const int form = round / 4, palette = form == 1, alpha = form == 2;
		GuardedBuffer destBytes((size_t)width * height * 4, NULL, side);
		GuardedBuffer sourceBytes((size_t)width * height * BytesOf(kind, palette, alpha), NULL, side);
		GuardedBuffer blendBytes((size_t)width * height, NULL, side);
		OverImg dest(destBytes.Data(), width, height, kind);
		OverImg source(sourceBytes.Data(), width, height, kind, palette, alpha, 3);
		OverImg blend(blendBytes.Data(), width, height, ZQ_MEMIMG_KIND_VALUE8);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
			{
				dest.Set(x, y, 0x5A5A);
				source.Set(x, y, palette ? (uint32_t)random.Below(256) : random.Next());
				blend.Set(x, y, random.Next() & 0xFF);
			}
		const RECT clip = {3, 2, width - 4, height - 5};
		rs.Clip(clip.left, clip.top, clip.right, clip.bottom);
		for (int i = 0; i < 600; i++)
		{
			const int reach = random.Below(3) == 0 ? 20000 : random.Below(2) == 0 ? 9000 : 60;
			Tri t;
			for (auto &v : t.V)
			{
				v.X = Between(random, -reach, reach);
				v.Y = Between(random, -reach, reach);
				v.U = Between(random, -reach, reach);
				v.V = Between(random, -reach, reach);
			}
			rs.Set(modes[random.Below(7)], random.Below(256), random.Below(2) ? 0xFFFFFF : random.Next());
			int transFlag = random.Below(2);
			if (random.Below(3) == 0)
				DrawFlat(dest, t, random.Next());
			else
				DrawMapped(dest, source, t, transFlag, random.Below(2) ? &blend : NULL);
		}
		ExpectImage(dest,
			[&](int x, int y) {
				bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
				return inside ? dest.Get(x, y) : 0x5A5Au;
			},
			"outside the clip");
	}
}
