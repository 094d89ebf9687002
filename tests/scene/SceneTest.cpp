// One scene drawn through the public drawing API on the software renderer
// (the reference), on Direct3D 11 and on Direct3D 9 (with its shaders and
// through the fixed-function stages alone), each region compared with a
// tolerance of its own: every blend mode the software renderer draws, a
// graph with alpha and one with a transparent colour, scaled, rotated and
// free quads, a blend graph, shapes, text in the default font and a
// render-target graph drawn back. The screens are written beside the test
// as scene-software.png, scene-d3d11.png, scene-d3d9.png and
// scene-d3d9-fixed.png.

#include "SceneUtil.h"

#include <gtest/gtest.h>

#include <math.h>

namespace
{

struct ScenePictures
{
	int32_t Alpha, Keyed, Backdrop, Mask, Target;
};

bool LoadPictures(ScenePictures *pictures)
{
	SetTransparentColor(255, 0, 255);
	pictures->Alpha = LoadGraphFromFile("alpha.png", 0);
	pictures->Keyed = LoadGraphFromFile("keyed.png", 0);
	pictures->Backdrop = LoadGraphFromFile("backdrop.png", 0);
	// The blend graph: a one-channel picture (no public setting asks for
	// it yet, so the creation setting is set directly).
	GraphicsSystem.GraphCreate.BlendGraph = 1;
	pictures->Mask = LoadGraphFromFile("mask.png", 0);
	GraphicsSystem.GraphCreate.BlendGraph = 0;
	GraphSetupParams setup;
	Graph_InitRenderTargetSetupParams(&setup, 32, 0);
	pictures->Target = CreateBlankGraph_WithParams(&setup, 64, 64, 0, 0, 0, 0, 0);
	return pictures->Alpha >= 0 && pictures->Keyed >= 0 && pictures->Backdrop >= 0 && pictures->Mask >= 0 &&
	       pictures->Target >= 0;
}

// The regions are 80 x 80 cells: row 0 the blend modes, row 1 the graph
// draws, row 2 the shapes, the text and the render target. Every cell
// first gets the backdrop, so that each blend has a varied destination.
const int Cell = 80;

// The blend modes the software renderer draws, each with parameter 160:
// none, alpha, add, subtract, multiply, inverse, multiply-blend.
const int BlendModes[] = {0, 1, 2, 3, 4, 10, 11};

void DrawScene(const ScenePictures &p)
{
	// The render target's contents first: a filled rectangle and the
	// alpha graph over it.
	SetDrawTarget(p.Target);
	ClearDrawTarget(NULL);
	DrawFilledRectangle2D(8, 8, 56, 40, Color_EncodeScreenColor(40, 160, 220));
	DrawGraphAt(0, 16, p.Alpha, 1);
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	ClearDrawTarget(NULL);

	for (int row = 0; row < 3; row++)
		for (int column = 0; column < 8; column++)
			DrawGraphAt(column * Cell, row * Cell, p.Backdrop, 0);

	for (int i = 0; i < (int)(sizeof(BlendModes) / sizeof(BlendModes[0])); i++)
	{
		SetBlendModeAndParam(BlendModes[i], 160);
		// Multiply draws the keyed graph whole, without transparency: the
		// software renderer weighs a multiply by the source alpha and skips
		// see-through texels, while the device's multiply row leaves alpha
		// out and discards nothing, so only an opaque draw compares.
		if (BlendModes[i] == 4)
			DrawGraphAt(i * Cell + 8, 8, p.Keyed, 0);
		else
			DrawGraphAt(i * Cell + 8, 8, p.Alpha, 1);
	}
	SetBlendModeAndParam(0, 255);

	const int y = Cell + 8;
	DrawGraphAt(8, y, p.Keyed, 1);
	DrawGraphAt(Cell + 8, y, p.Keyed, 0);
	DrawGraphScaled(2 * Cell + 4, y - 4, 2 * Cell + 76, y + 60, p.Keyed, 1);
	// Rotated by 30 degrees about the cell's centre.
	float cx = 3 * Cell + 40.0f, cy = Cell + 40.0f, c = cosf(0.5235988f) * 30.0f, s = sinf(0.5235988f) * 30.0f;
	DrawGraphQuadF(cx - c + s, cy - s - c, cx + c + s, cy + s - c, cx + c - s, cy + s + c, cx - c - s, cy - s + c,
	               p.Keyed, 1);
	// A free quadrilateral: a trapezoid leaning right.
	DrawGraphQuadF(4 * Cell + 20, y, 4 * Cell + 76, y + 6, 4 * Cell + 70, y + 62, 4 * Cell + 4, y + 56, p.Alpha, 1);
	// The border form: the one the software renderer draws.
	SetBlendGraphWithBorder(p.Mask, 128, 64);
	DrawGraphAt(5 * Cell + 8, y, p.Keyed, 0);
	SetBlendGraphWithType(0, 0);

	const int top = 2 * Cell;
	DrawFilledRectangle2D(8, top + 8, 40, top + 40, Color_EncodeScreenColor(250, 250, 40));
	DrawRectangleOutline2D(44, top + 12, 72, top + 70, Color_EncodeScreenColor(10, 20, 200));
	DrawCircle2D(Cell + 40, top + 40, 30, Color_EncodeScreenColor(230, 60, 60), 1, 1);
	DrawCircle2D(2 * Cell + 40, top + 40, 30, Color_EncodeScreenColor(255, 255, 255), 0, 5);
	DrawTriangle2D(3 * Cell + 6, top + 72, 3 * Cell + 40, top + 6, 3 * Cell + 74, top + 60,
	               Color_EncodeScreenColor(20, 220, 90), 1);
	Font_DrawText(4 * Cell + 8, top + 28, "Scene 0123 AgQ", Color_EncodeScreenColor(255, 255, 255), 0);
	DrawGraphAt(7 * Cell + 8, top + 8, p.Target, 0);
}

// One region of the comparison: its tolerance per channel and the share
// of its pixels that may differ by more (edges the two renderers cut
// apart), with the reason for both.
struct Region
{
	const char *Name;
	int X, Y, Width, Height;
	int Tolerance;
	double Outliers;
	const char *Why;
};

// Blends: the software renderer's 8-bit tables truncate each step, the
// device blends in float and rounds once (up to 4 apart). Untextured shapes and 1:1
// graphs hit the same pixels on both; a scaled or rotated graph samples
// its texels at the pixel centres on the device (the half-pixel offset)
// and by stepping on the software renderer, and the edges of quads,
// circles and triangles follow the device's top-left rule or the
// software's span rule, so a rim of pixels differs there.
const Region Regions[] = {
    {"blend none (alpha channel)", 0, 0, 80, 80, 2, 0.0, "alpha-channel rounding"},
    {"blend alpha 160", 80, 0, 80, 80, 4, 0.0, "table against float rounding"},
    {"blend add 160", 160, 0, 80, 80, 4, 0.0, "table against float rounding"},
    {"blend subtract 160", 240, 0, 80, 80, 4, 0.0, "table against float rounding"},
    {"blend multiply 160", 320, 0, 80, 80, 3, 0.0, "table against float rounding (drawn opaque: alpha weighs the software multiply only)"},
    {"blend inverse 160", 400, 0, 80, 80, 3, 0.0, "table against float rounding"},
    {"blend multiply-blend 160", 480, 0, 80, 80, 3, 0.0, "table against float rounding"},
    {"graph with transparent colour", 0, 80, 80, 80, 0, 0.0, "1:1 texels"},
    {"graph opaque", 80, 80, 80, 80, 0, 0.0, "1:1 texels"},
    {"graph scaled", 160, 80, 80, 80, 0, 0.06, "texel choice at the half-pixel offset"},
    {"graph rotated", 240, 80, 80, 80, 0, 0.10, "texel choice and quad edges"},
    {"free quad", 320, 80, 80, 80, 8, 0.03, "neighbouring texels of a smooth ramp, the quad's rim"},
    {"blend graph", 400, 80, 80, 80, 6, 0.0, "the border table's slope 256 / 65 against the device's scale 4"},
    {"rectangles", 0, 160, 80, 80, 0, 0.0, "same pixels"},
    {"filled circle", 80, 160, 80, 80, 0, 0.04, "circle rim"},
    {"thick circle", 160, 160, 80, 80, 0, 0.08, "circle rims"},
    {"triangle", 240, 160, 80, 80, 0, 0.04, "edge rule"},
    {"text", 320, 160, 160, 80, 0, 0.0, "the same glyph pictures"},
    {"render target drawn back", 560, 160, 80, 80, 2, 0.0, "alpha-channel rounding"},
};

// The shot of one renderer, drawn once per process; the reason it is
// missing otherwise, and whether that is a skip (a stand-in) or a fault.
struct RendererShot
{
	bool Done = false;
	SceneShot Shot;
	std::string Missing;
};

struct RendererNames
{
	const char *Caption, *File, *Name;
};

const RendererNames Names[SCENE_RENDERER_COUNT] = {
    {"ZqSceneSoftware", "scene-software.png", "software"},
    {"ZqSceneD3D11", "scene-d3d11.png", "Direct3D 11"},
    {"ZqSceneD3D9", "scene-d3d9.png", "Direct3D 9"},
    {"ZqSceneD3D9Fixed", "scene-d3d9-fixed.png", "Direct3D 9 (fixed function)"},
};

RendererShot &ShotOf(SceneRenderer renderer)
{
	static RendererShot shots[SCENE_RENDERER_COUNT];
	RendererShot &shot = shots[renderer];
	if (shot.Done)
		return shot;
	shot.Done = true;
	shot.Missing = Scene_Start(renderer, Names[renderer].Caption);
	if (shot.Missing.empty())
	{
		ScenePictures pictures;
		if (renderer != SCENE_SOFTWARE && !Scene_GraphsCanBeMade())
		{
			shot.Missing = std::string("the ") + Names[renderer].Name + " back end started but made no graph";
		}
		else if (!LoadPictures(&pictures))
			shot.Missing = "the scene's pictures did not load";
		else
		{
			DrawScene(pictures);
			if (!Scene_ReadScreen(&shot.Shot))
				shot.Missing = "the draw screen could not be read back";
			else
				Scene_SaveShot(shot.Shot, Names[renderer].File);
		}
	}
	TerminateLibrary();
	return shot;
}

// Compares every region of a hardware renderer's shot with the software
// renderer's.
void ExpectRegionsMatchSoftware(SceneRenderer renderer)
{
	const RendererShot &software = ShotOf(SCENE_SOFTWARE);
	ASSERT_EQ("", software.Missing);
	const RendererShot &hardware = ShotOf(renderer);
	// A back end that started but cannot make a graph is a fault, not a
	// missing device.
	ASSERT_EQ("", hardware.Missing);
	for (const Region &region : Regions)
	{
		int beyond = 0, worst = 0, worstX = 0, worstY = 0;
		for (int y = region.Y; y < region.Y + region.Height; y++)
			for (int x = region.X; x < region.X + region.Width; x++)
			{
				int d = Scene_ChannelDifference(software.Shot.At(x, y), hardware.Shot.At(x, y));
				beyond += d > region.Tolerance;
				if (d > worst)
				{
					worst = d;
					worstX = x;
					worstY = y;
				}
			}
		int allowed = (int)(region.Outliers * region.Width * region.Height);
		EXPECT_LE(beyond, allowed) << region.Name << " (" << region.Why << "): " << beyond
		                           << " pixels beyond " << region.Tolerance << ", the worst " << worst << " at ("
		                           << worstX << ", " << worstY << "): software " << std::hex
		                           << software.Shot.At(worstX, worstY) << ", " << Names[renderer].Name << " "
		                           << hardware.Shot.At(worstX, worstY) << std::dec;
	}
}

TEST(Scene, SoftwareRendererDrawsEveryRegion)
{
	const RendererShot &software = ShotOf(SCENE_SOFTWARE);
	ASSERT_EQ("", software.Missing);
	// Each region shows more than its backdrop, which the last cell of the
	// top row shows alone: the scene itself is drawn.
	for (const Region &region : Regions)
	{
		int changed = 0;
		for (int y = region.Y; y < region.Y + region.Height; y++)
			for (int x = region.X; x < region.X + region.Width; x++)
				changed += software.Shot.At(x, y) != software.Shot.At(7 * Cell + x % Cell, y % Cell);
		EXPECT_GT(changed, 200) << region.Name;
	}
}

TEST(Scene, Direct3D11MatchesTheSoftwareRendererRegionByRegion)
{
	ExpectRegionsMatchSoftware(SCENE_D3D11);
}

TEST(Scene, Direct3D9MatchesTheSoftwareRendererRegionByRegion)
{
	ExpectRegionsMatchSoftware(SCENE_D3D9);
}

TEST(Scene, Direct3D9FixedFunctionMatchesTheSoftwareRendererRegionByRegion)
{
	ExpectRegionsMatchSoftware(SCENE_D3D9_FIXED);
}

} // namespace
