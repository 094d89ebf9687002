// The pixel arithmetic: worked values of every blend mode, bright colour,
// transparent colour, alpha and blend image, through the unscaled blit and
// the scaled blit at 1:1; then every variant on random pixels against the
// reference rules, through the per-pixel path, the run table and the
// scaled path, with and without the vector rows.

#include "MemImgTestUtil.h"

namespace
{

const int NONE = -1;

struct WorkedCase
{
	const char *Name;
	int Kind;
	int Form;
	int Mode;
	int Param;
	uint32_t Bright;
	int Flag;
	int Weight; // the blend-graph weight, or NONE
	uint32_t Src; // a direct value, an alpha pixel, or a palette colour (index 7)
	uint32_t Dst;
	uint32_t Expected;
};

const int D = ZQ_MEMIMG_SOURCE_DIRECT, P = ZQ_MEMIMG_SOURCE_PALETTE, A = ZQ_MEMIMG_SOURCE_ALPHA;
const uint32_t W = 0xFFFFFF;

const WorkedCase Cases[] = {
	// Mode 1: /256 rounding down at 32 bits, the delta table toward zero at 16.
	{"alpha32 down", 1, D, 1, 128, W, 0, NONE, 0x00000000, 0x000001FF, 0x0000007F},
	{"alpha16 red", 0, D, 1, 128, W, 0, NONE, 0xF800, 0x0000, 0x7800},
	{"alpha16 toward zero", 0, D, 1, 128, W, 0, NONE, 0x0000, 0xF801, 0x8001},
	{"alpha p255 copies all 32 bits", 1, D, 1, 255, W, 0, NONE, 0xAB123456, 0xCD000000, 0xAB123456},
	{"alpha p0 draws nothing", 1, D, 1, 0, W, 0, NONE, 0xAB123456, 0xCD000000, 0xCD000000},
	// Mode 2: the packed add, its OR and its red carry in the fourth byte.
	{"add32", 1, D, 2, 255, W, 0, NONE, 0x00C08040, 0x00806060, 0x01FFE0A0},
	{"add32 blue saturates", 1, D, 2, 255, W, 0, NONE, 0x000000F0, 0x00000020, 0x000001FF},
	{"add32 low bits or", 1, D, 2, 255, W, 0, NONE, 0x00000101, 0x00000101, 0x00000102},
	{"add16", 0, D, 2, 255, W, 0, NONE, 0x0841, 0x0841, 0x0882},
	{"add p0 draws nothing", 1, D, 2, 0, W, 0, NONE, 0x00FFFFFF, 0x00101010, 0x00101010},
	{"add p0 palette", 0, P, 2, 0, W, 0, NONE, 0xFFFF, 0x1234, 0x1234},
	{"add p0 alpha", 1, A, 2, 0, W, 1, NONE, 0x80FFFFFF, 0x00101010, 0x00101010},
	// Mode 3: the packed subtract, 97 rather than 96.
	{"sub32", 1, D, 3, 255, W, 0, NONE, 0x00204060, 0x00806040, 0x00612000},
	{"sub32 borrow", 1, D, 3, 255, W, 0, NONE, 0x00010101, 0x00000000, 0x00010000},
	{"sub16", 0, D, 3, 255, W, 0, NONE, 0x0841, 0xFFFF, 0xFF9E},
	{"sub p0 draws nothing", 0, D, 3, 0, W, 0, NONE, 0xFFFF, 0x1234, 0x1234},
	// Mode 4 ignores the parameter.
	{"mul32", 1, D, 4, 0, W, 0, NONE, 0x00FF8000, 0x00FFFFFF, 0x00FE7F00},
	{"mul32 p255", 1, D, 4, 255, W, 0, NONE, 0x00FF8000, 0x00FFFFFF, 0x00FE7F00},
	{"mul16", 0, D, 4, 77, W, 0, NONE, 0xFFFF, 0xFFFF, 0xF7DE},
	// Modes 10 and 11.
	{"inverse", 1, D, 10, 255, W, 0, NONE, 0x00FF0000, 0x00000000, 0x0000FEFE},
	{"mulblend", 1, D, 11, 128, W, 0, NONE, 0x00808080, 0x00FFFFFF, 0x00BFBFBF},
	// Unsupported modes draw nothing.
	{"mode 7", 1, D, 7, 128, W, 0, NONE, 0x00FFFFFF, 0x00123456, 0x00123456},
	{"mode 12", 0, D, 12, 128, W, 0, NONE, 0xFFFF, 0x1234, 0x1234},
	// The bright colour: only its low 24 bits count.
	{"bright grey", 1, D, 0, 255, 0x808080, 0, NONE, 0x12FFFFFF, 0x34000000, 0x34808080},
	{"bright white", 1, D, 0, 255, 0xFFFFFF, 0, NONE, 0x12FFFFFF, 0x34000000, 0x12FFFFFF},
	{"bright white top byte", 1, D, 0, 255, 0xFFFFFFFF, 0, NONE, 0x12FFFFFF, 0x34000000, 0x12FFFFFF},
	// Alpha sources with the flag on: 0 skips, 255 copies all 32 bits.
	{"alpha 0 flag on", 1, A, 0, 255, W, 1, NONE, 0x00FFFFFF, 0x12345678, 0x12345678},
	{"alpha 255 flag on", 1, A, 0, 255, W, 1, NONE, 0xFF123456, 0x00000000, 0xFF123456},
	{"alpha 128 flag on", 1, A, 0, 255, W, 1, NONE, 0x80FF0000, 0x00000000, 0x007F0000},
	{"alpha 0 flag on mode 4", 1, A, 4, 255, W, 1, NONE, 0x00000000, 0x12345678, 0x12345678},
	// With the flag off every pixel is weighed by its alpha.
	{"alpha 0 flag off", 1, A, 0, 255, W, 0, NONE, 0x00FFFFFF, 0x12345678, 0x12345678},
	{"alpha 255 flag off", 1, A, 0, 255, W, 0, NONE, 0xFFFF0000, 0x00000000, 0x00FE0000},
	{"alpha 255 white flag off", 1, A, 0, 255, W, 0, NONE, 0xFFFFFFFF, 0x00000000, 0x00FEFEFE},
	{"alpha 128 flag off", 1, A, 0, 255, W, 0, NONE, 0x80FF0000, 0x00000000, 0x007F0000},
	{"alpha16 128 flag off", 0, A, 0, 255, W, 0, NONE, 0x0080F800, 0x0000, 0x7800},
	{"alpha 0 flag off mode 4", 1, A, 4, 255, W, 0, NONE, 0x00FFFFFF, 0x12345678, 0x12000000},
	{"alpha16 high byte ignored", 0, A, 0, 255, W, 0, NONE, 0xAB80F800, 0x0000, 0x7800},
	{"mulblend16 green fine", 0, A, 11, 100, W, 0, NONE, 0x00400020, 0x03E0, 0x0380},
	// The blend image.
	{"blend 128", 1, D, 0, 255, W, 0, 128, 0x00FFFFFF, 0x00000000, 0x007F7F7F},
	{"blend 0", 1, D, 0, 255, W, 0, 0, 0x00FFFFFF, 0x00123456, 0x00123456},
	{"blend 0 mode 4", 1, D, 4, 255, W, 0, 0, 0x00FFFFFF, 0x00123456, 0x00000000},
	{"blend p255 mixes by weight", 1, D, 1, 255, W, 0, 128, 0x00FFFFFF, 0x00000000, 0x007F7F7F},
	// Paletted sources look their colour up.
	{"palette copy", 1, P, 0, 255, W, 0, NONE, 0x00A0B0C0, 0x00000000, 0x00A0B0C0},
	{"palette16 alpha", 0, P, 1, 128, W, 0, NONE, 0xF800, 0x0000, 0x7800},
};

// Draws one source pixel onto one destination pixel, by the unscaled blit
// or by the scaled blit's own path (a mirrored 1:1 rectangle).
uint32_t DrawOne(const WorkedCase &c, bool scaled)
{
	RenderState state(c.Mode, c.Param, c.Bright);
	MemImg_BuildBlendGraphTable(128, 255); // the identity: weight = byte
	Img dst(1, 1, c.Kind);
	Img src(1, 1, c.Kind, c.Form == P, c.Form == A, 0, c.Form == P ? 99 : 0xEEEEEEEE);
	Img blend(1, 1, ZQ_MEMIMG_KIND_VALUE8);
	dst.Set(0, 0, c.Dst);
	if (c.Form == P)
	{
		src.Set(0, 0, 7);
		if (c.Kind == 1)
			((uint32_t *)src.Base()->Palette)[7] = c.Src;
		else
			((uint16_t *)src.Base()->Palette)[7] = (uint16_t)c.Src;
	}
	else
		src.Set(0, 0, c.Src);
	blend.Set(0, 0, c.Weight == NONE ? 0 : (uint32_t)c.Weight);
	const MEMIMG *b = c.Weight == NONE ? NULL : &blend.M;
	if (scaled)
	{
		RECT r = {1, 0, 0, 1};
		MemImg_DrawScaled(&dst.M, &src.M, &r, c.Flag, b);
	}
	else
		MemImg_DrawImage(&dst.M, &src.M, 0, 0, c.Flag, b);
	return dst.Get(0, 0);
}

TEST(Pixel, WorkedValuesAgreeInBothBlits)
{
	for (const WorkedCase &c : Cases)
	{
		EXPECT_EQ(DrawOne(c, false), c.Expected) << c.Name << " (unscaled)";
		EXPECT_EQ(DrawOne(c, true), c.Expected) << c.Name << " (scaled)";
	}
}

TEST(Pixel, TransparentColourComparesTheWholePixel)
{
	RenderState state;
	Img dst(3, 1, 1);
	Img src(3, 1, 1, 0, 0, 0, 0x00FF00FF);
	src.Set(0, 0, 0x00FF00FF);
	src.Set(1, 0, 0x01FF00FF); // differs in the fourth byte only
	src.Set(2, 0, 0x00112233);
	dst.Fill(0x55555555);
	MemImg_DrawImage(&dst.M, &src.M, 0, 0, 1, NULL);
	EXPECT_EQ(dst.All(), (std::vector<uint32_t>{0x55555555, 0x01FF00FF, 0x00112233}));

	// Off on the source, the transparent colour is drawn like any other.
	src.Base()->UseTransColor = 0;
	dst.Fill(0x55555555);
	MemImg_DrawImage(&dst.M, &src.M, 0, 0, 1, NULL);
	EXPECT_EQ(dst.Get(0, 0), 0x00FF00FFu);
}

// Every variant on random pixels: forms, modes (with one that draws
// nothing), parameters at their special values, bright colours, the flag
// and the blend image, through each path, against the reference.
TEST(Pixel, EveryVariantMatchesTheReference)
{
	const int modes[] = {0, 1, 2, 3, 4, 10, 11, 7};
	const int params[] = {0, 1, 128, 254, 255};
	const uint32_t brights[] = {0xFFFFFF, 0x80C040, 0x00FF7F};
	const int width = 23, height = 3;
	Random rnd(7);
	int checked = 0;
	for (int kind = 0; kind < 2; kind++)
		for (int form = 0; form < 3; form++)
		{
			// The source: every tenth pixel is the transparent colour; alpha
			// pixels take 0 (also in a run of six), 255 and values between.
			LayoutImage pixels(width, height, kind, form == P, form == A);
			uint32_t trans = form == P ? 5 : kind == 1 ? 0x00FF00FF : 0xF81F;
			std::vector<uint32_t> palette(256);
			for (int i = 0; i < 256; i++)
			{
				uint32_t v = rnd.Next();
				palette[i] = kind == 1 ? v & 0x00FFFFFF : v & 0xFFFF;
				pixels.R.Color.Palette[i] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), 0};
			}
			for (int y = 0; y < height; y++)
				for (int x = 0; x < width; x++)
				{
					uint32_t v = rnd.Next();
					if (form == P)
						v &= 0xFF;
					else if (form == A)
					{
						uint32_t alpha = (x % 4 == 0 || (y == 1 && x >= 5 && x <= 10)) ? 0 : (x % 4 == 1) ? 255 : v >> 24;
						v = kind == 1 ? (v & 0x00FFFFFF) | alpha << 24 : (v & 0xFF00FFFF) | alpha << 16;
					}
					else if (kind == 0)
						v &= 0xFFFF;
					pixels.Set(x, y, (x + y) % 10 == 3 && form != A ? trans : v);
				}
			// The run table only exists on an image set up with the extras.
			Img src(width, height, kind, form == P, form == A, 1, trans);
			ASSERT_GE(MemImg_BltFromBaseImage(&pixels.R, NULL, &src.M, 0, 0, width, height, 0, 0, 1), 0);
			ASSERT_EQ(src.Base()->RunTableValid, 1);
			if (form == P)
				for (int i = 0; i < 256; i++)
					palette[i] = kind == 1 ? ((uint32_t *)src.Base()->Palette)[i] : ((uint16_t *)src.Base()->Palette)[i];
			Img blend(width, height, ZQ_MEMIMG_KIND_VALUE8);
			for (int y = 0; y < height; y++)
				for (int x = 0; x < width; x++)
					blend.Set(x, y, rnd.Next() & 0xFF);
			Img dst(width, height, kind), before(width, height, kind);
			for (int y = 0; y < height; y++)
				for (int x = 0; x < width; x++)
					before.Set(x, y, kind == 1 ? rnd.Next() : rnd.Next() & 0xFFFF);
			MemImg_BuildBlendGraphTable(100, 60);

			for (int mode : modes)
				for (int param : params)
					for (uint32_t bright : brights)
						for (int flag = 0; flag < 2; flag++)
							for (int withBlend = 0; withBlend < 2; withBlend++)
								for (int path = 0; path < 4; path++)
								{
									// 0 per pixel, 1 per pixel without vectors, 2 run table
									// (a flag of 2 takes the per-pixel path otherwise), 3 scaled.
									RenderState state(mode, param, bright);
									MemImg_SetUseVectorUnits(path != 1);
									MemImg_BuildBlendGraphTable(100, 60);
									MemImg_BltConvert(&dst.M, &before.M, NULL, 0, 0);
									const MEMIMG *b = withBlend ? &blend.M : NULL;
									if (path == 3)
									{
										// Mirrored both ways at 1:1: pixel (x, y) shows (w-1-x, h-1-y).
										RECT r = {width, height, 0, 0};
										MemImg_DrawScaled(&dst.M, &src.M, &r, flag, b);
									}
									else
										MemImg_DrawImage(&dst.M, &src.M, 0, 0, path == 2 ? flag : flag * 2, b);
									PixelCase c = {kind, form, mode, param, bright, flag, withBlend, 0, trans,
										palette.data()};
									for (int y = 0; y < height; y++)
										for (int x = 0; x < width; x++)
										{
											int sx = path == 3 ? width - 1 - x : x, sy = path == 3 ? height - 1 - y : y;
											c.Weight = MemImgBlendGraphTable[blend.Get(sx, sy)];
											uint32_t expected = ReferencePixel(c, src.Get(sx, sy), before.Get(x, y));
											ASSERT_EQ(dst.Get(x, y), expected)
												<< "kind " << kind << " form " << form << " mode " << mode << " p "
												<< param << " bright " << std::hex << bright << std::dec << " flag "
												<< flag << " blend " << withBlend << " path " << path << " at " << x
												<< "," << y << " src " << std::hex << src.Get(sx, sy) << " dst "
												<< before.Get(x, y);
											checked++;
										}
								}
		}
	EXPECT_GT(checked, 100000);
}

} // namespace
