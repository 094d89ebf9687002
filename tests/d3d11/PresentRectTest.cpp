// Where the frame present puts the screen in the back buffer: the
// full-screen kinds, the 320 x 240 emulation, scale rates, the centring
// frame, the tool bar, and the overhang past the back buffer cut from both
// rectangles.

#include "ZqGraphicsD3D11Start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::vector<long> Sides(const RECT &r)
{
	return {r.left, r.top, r.right, r.bottom};
}

} // namespace

TEST(D3D11PresentRects, Table)
{
	D3D11PresentInputs base = {};
	base.ScreenWidth = 640, base.ScreenHeight = 480;
	base.BackBufferWidth = 1280, base.BackBufferHeight = 960;
	base.Windowed = 1;
	base.ScaleX = base.ScaleY = 1.0;
	base.FitRect = RECT{160, 0, 1120, 720};
	struct Case
	{
		std::string Name;
		D3D11PresentInputs In;
		std::vector<long> Source, Destination;
	};
	std::vector<Case> cases;
	auto with = [&](const char *name, auto change, std::vector<long> source, std::vector<long> destination) {
		D3D11PresentInputs in = base;
		change(in);
		cases.push_back({name, in, source, destination});
	};
	with("1:1", [](D3D11PresentInputs &) {}, {0, 0, 640, 480}, {0, 0, 640, 480});
	with("scaled 2x", [](D3D11PresentInputs &in) { in.ScaleX = in.ScaleY = 2.0; }, {0, 0, 640, 480},
	     {0, 0, 1280, 960});
	with("full screen kind 2", [](D3D11PresentInputs &in) { in.Windowed = 0, in.FullScreenKind = 2; },
	     {0, 0, 640, 480}, {0, 0, 640, 480});
	for (int kind : {0, 1, 3})
		with(("full screen kind " + std::to_string(kind)).c_str(),
		     [kind](D3D11PresentInputs &in) { in.Windowed = 0, in.FullScreenKind = kind; }, {0, 0, 640, 480},
		     {160, 0, 1120, 720});
	with("320 x 240", [](D3D11PresentInputs &in) { in.Emulation320x240 = 1, in.ScaleX = 1.5; }, {0, 0, 320, 240},
	     {0, 0, 960, 480});
	// Centred in a frame that starts at 100: the frame's own left is
	// added, not subtracted inside the halving.
	with("frame", [](D3D11PresentInputs &in) {
		in.FrameUsed = 1, in.FrameLeft = 100, in.FrameTop = 20, in.FrameWidth = 1000, in.FrameHeight = 900;
	}, {0, 0, 640, 480}, {280, 230, 920, 710});
	with("tool bar above", [](D3D11PresentInputs &in) {
		in.ToolbarUsed = 1, in.ToolbarBelow = 1, in.ToolbarHeight = 28;
	}, {0, 0, 640, 480}, {0, 28, 640, 508});
	with("tool bar, bottom aligned", [](D3D11PresentInputs &in) {
		in.ToolbarUsed = 1, in.ToolbarClientHeight = 500;
	}, {0, 0, 640, 480}, {0, 20, 640, 500});
	// Past the back buffer: 1600 wide into 1280 cuts a fifth of the source.
	with("overhang", [](D3D11PresentInputs &in) { in.ScaleX = 2.5, in.ScaleY = 2.5; }, {0, 0, 512, 384},
	     {0, 0, 1280, 960});
	with("full screen overhang", [](D3D11PresentInputs &in) {
		in.Windowed = 0, in.FullScreenKind = 2, in.BackBufferWidth = 320, in.BackBufferHeight = 480;
	}, {0, 0, 320, 480}, {0, 0, 320, 480});

	for (const Case &c : cases)
	{
		RECT source, destination;
		D3D11_ComputePresentRects(&c.In, &source, &destination);
		EXPECT_EQ(c.Source, Sides(source)) << c.Name;
		EXPECT_EQ(c.Destination, Sides(destination)) << c.Name;
	}
}
