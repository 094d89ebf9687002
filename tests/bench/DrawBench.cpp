// The common draw path against the bare blit it ends in: DrawGraphAt of a
// 40 x 40 graph, 10,000 times a frame, against MemImg_DrawImage of the
// same pixels to the same places; and the software present of a 1150 x 720
// 16-bit screen at 1:1 and stretched 1.5 times, in frames per second. The
// library runs in a window for these, without the vertical-blank wait so
// that the present's own cost shows.

#include "ZqLib.h"

#include <benchmark/benchmark.h>

namespace
{

// The library started in a window with a 40 x 40 graph, for one
// benchmark, and ended with it: a library left running at exit can fault
// in its end, and the next benchmark's start would find it running.
struct StartedGraph
{
	int32_t Graph = -1;

	StartedGraph()
	{
		ChangeWindowMode(1);
		Window_SetCaption("ZqDrawBench");
		SetScreenMode(1150, 720, 16, 60);
		SetWaitForVSync(0);
		// Timed on the software renderer, whichever back end the others left enabled.
		SetUseHardwareRendering(0);
		if (InitializeLibrary() < 0)
			return;
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
		BaseImageRecord image;
		Image_CreateXrgb8(40, 40, &image);
		for (int y = 0; y < 40; y++)
			for (int x = 0; x < 40; x++)
				Image_WritePixelRgba(&image, x, y, x * 6, y * 6, 128, 255);
		Graph = CreateGraphForBaseImage(&image, NULL, 1, 0);
		Image_Release(&image);
	}
	~StartedGraph()
	{
		TerminateLibrary();
	}
};

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
	LARGE_INTEGER rate;
	QueryPerformanceFrequency(&rate);
	return (double)(to.QuadPart - from.QuadPart) / (double)rate.QuadPart;
}

const int DrawsPerFrame = 10000;

void DrawPathVersusBlit(benchmark::State &state)
{
	StartedGraph started;
	int32_t graph = started.Graph;
	if (graph < 0)
	{
		state.SkipWithError("the library did not start");
		return;
	}
	MEMIMG *screen = &GraphicsSystem.SoftScreen;
	const MEMIMG *source = &Graph_RecordFromHandle(graph, 0)->Draw.Image;
	double path = 0, blit = 0;
	for (auto _ : state)
	{
		LARGE_INTEGER t0, t1, t2;
		QueryPerformanceCounter(&t0);
		for (int i = 0; i < DrawsPerFrame; i++)
			DrawGraphAt(i * 37 % 1110, i * 53 % 680, graph, 0);
		QueryPerformanceCounter(&t1);
		for (int i = 0; i < DrawsPerFrame; i++)
			MemImg_DrawImage(screen, source, i * 37 % 1110, i * 53 % 680, 0, NULL);
		QueryPerformanceCounter(&t2);
		path += Seconds(t0, t1);
		blit += Seconds(t1, t2);
	}
	double frames = (double)state.iterations();
	state.counters["PathNsPerDraw"] = path / frames / DrawsPerFrame * 1e9;
	state.counters["BlitNsPerDraw"] = blit / frames / DrawsPerFrame * 1e9;
	state.counters["PathOverBlit"] = path / blit;
}
BENCHMARK(DrawPathVersusBlit)->Unit(benchmark::kMillisecond);

void FlipScreenSoftware(benchmark::State &state)
{
	StartedGraph started;
	if (started.Graph < 0)
	{
		state.SkipWithError("the library did not start");
		return;
	}
	double scale = state.range(0) / 10.0;
	Window_SetScaleRate(scale, scale);
	System_PollMessages();
	for (auto _ : state)
		FlipScreen();
	state.counters["FramesPerSecond"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
	Window_SetScaleRate(1.0, 1.0);
	System_PollMessages();
}
BENCHMARK(FlipScreenSoftware)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
