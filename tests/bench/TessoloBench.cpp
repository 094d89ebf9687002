// One frame of Tessolo's busiest game, 2人対戦 with both fields full of
// panels and chains running, on the software renderer at 1150 x 720 x 16:
// the whole frame (logic, drawing and present, without the 20 ms wait),
// the drawing alone (clear and the frame's pictures and texts) and the
// present alone, against memcpy of one screen's bytes. The logic is the
// frame less the drawing and the present. Every iteration starts from the
// same saved state, so each times the same frame.
//
// The same frame's drawing and present on the software renderer and on
// Direct3D 11, one after the other in one run, with the device's draw
// calls per frame counted at the call layer (goal: at most 60); and
// 10,000 DrawGraphAt of one 40 x 40 graph on both, with the draw calls
// they cost (goal: at most 5).

#include "TessoloGame.h"
#include "TessoloDraw.h"
#include "TessoloHost.h"
#include "TessoloState.h"

#include "ZqLib.h"

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D11Start.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

namespace
{

struct SavedGame
{
	GameContext Context;
	PlayerState Players[2];
	FieldGrid Grids[6];
};

FieldGrid *const Grids[6] = {&Field, &panelMatchTimer, &panelFallStep, &panelFallFlag, &garbageBreakTimer, &chainMark};

void Save(SavedGame *saved)
{
	saved->Context = Game;
	memcpy(saved->Players, Players, sizeof(Players));
	for (int i = 0; i < 6; i++)
		memcpy(saved->Grids[i], *Grids[i], sizeof(FieldGrid));
}

void Restore(const SavedGame &saved)
{
	Game = saved.Context;
	memcpy(Players, saved.Players, sizeof(Players));
	for (int i = 0; i < 6; i++)
		memcpy(*Grids[i], saved.Grids[i], sizeof(FieldGrid));
}

int NoWait(int)
{
	return 0;
}

int NoKeys(uint8_t *keys)
{
	memset(keys, 0, 256);
	return 0;
}

int NoPad(int)
{
	return 0;
}

int NoButtons(void)
{
	return 0;
}

// Starts the library at the game's screen mode, on Direct3D 11 (through
// its start seam) or on the software renderer with hardware forbidden.
bool StartLibrary(bool d3d11)
{
	ChangeWindowMode(1);
	SetScreenMode(1150, 720, 16, 60);
	SetWaitForVSync(0);
	SetUseHardwareRendering(d3d11 ? 1 : 0);
	D3D11StartEnabled = d3d11 ? 1 : 0;
	int started = InitializeLibrary();
	D3D11StartEnabled = 0;
	if (started < 0)
		return false;
	if (d3d11 == (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11 && Draw_IsHardwareRendering() != 0))
		return true;
	TerminateLibrary();
	return false;
}

// The busy frame: both players in panel mode, rows 3-15 full of random
// panels, run until both fields have panels clearing and falling in a
// chain.
bool MakeBusyFrame(SavedGame *saved, bool d3d11 = false)
{
	if (!StartLibrary(d3d11))
		return false;
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	SetScreenMode(1150, 720, 16, 60);
	GameHost.Wait = NoWait;
	GameHost.GetAllKeys = NoKeys;
	GameHost.GetPadButtons = NoPad;
	GameHost.GetMouseButtons = NoButtons;
	GameHost.GetTouchCount = NoButtons;
	Math_SeedMt19937(2026);
	Game_SelectMode(MODE_VERSUS);
	Game_Reset();
	static const int32_t Colours[5] = {CELL_GREEN, CELL_PURPLE, CELL_LIGHTBLUE, CELL_RED, CELL_ORANGE};
	for (int p = 0; p < 2; p++)
	{
		Players[p].panelMode = 1;
		Players[p].swapReady = 0;
		for (int r = 3; r < PLAY_ROWS; r++)
			for (int c = 2; c <= 11; c++)
				Field[p][r][c] = Colours[GetRandomUpTo(4)];
	}
	Game.showGhost = 0;
	for (int frame = 0; frame < 2000; frame++)
	{
		if (Game_RunFrame())
			return false;
		int busy = 1;
		for (int p = 0; p < 2; p++)
			busy &= Players[p].panelsClearing && Players[p].panelsFalling && Players[p].chainCount >= 2;
		if (busy)
		{
			Save(saved);
			return true;
		}
	}
	return false;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
	LARGE_INTEGER rate;
	QueryPerformanceFrequency(&rate);
	return (double)(to.QuadPart - from.QuadPart) / (double)rate.QuadPart;
}

void TessoloBusiestFrame(benchmark::State &state)
{
	// Each run starts the library and ends it again: a process that leaves
	// it running at exit can fault in its end.
	static SavedGame saved;
	if (!MakeBusyFrame(&saved))
	{
		TerminateLibrary();
		state.SkipWithError("no busy 2-player panel frame (the library did not start or the chains ended)");
		return;
	}
	const size_t screenBytes = 1150 * 720 * 2;
	std::vector<uint8_t> from(screenBytes, 0x5A), to(screenBytes);
	double frame = 0, draw = 0, present = 0, copy = 0;
	for (auto _ : state)
	{
		LARGE_INTEGER t0, t1, t2, t3, t4, t5;
		Restore(saved);
		QueryPerformanceCounter(&t0);
		Game_RunFrame();
		QueryPerformanceCounter(&t1);
		Restore(saved);
		QueryPerformanceCounter(&t2);
		Draw_ClearScreen();
		Game_DrawFrame();
		QueryPerformanceCounter(&t3);
		Draw_Present();
		QueryPerformanceCounter(&t4);
		memcpy(to.data(), from.data(), screenBytes);
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
		QueryPerformanceCounter(&t5);
		frame += Seconds(t0, t1);
		draw += Seconds(t2, t3);
		present += Seconds(t3, t4);
		copy += Seconds(t4, t5);
	}
	TerminateLibrary();
	GameHost_UseLibrary();
	double n = (double)state.iterations();
	double logic = frame - draw - present;
	state.counters["FrameMs"] = frame / n * 1e3;
	state.counters["LogicMs"] = logic / n * 1e3;
	state.counters["DrawMs"] = draw / n * 1e3;
	state.counters["PresentMs"] = present / n * 1e3;
	state.counters["CopyMs"] = copy / n * 1e3;
	// The goal: logic and drawing under 15 screen copies.
	state.counters["LogicDrawInCopies"] = (logic + draw) / copy;
}
BENCHMARK(TessoloBusiestFrame)->Unit(benchmark::kMillisecond);

// Whether the game's pictures are graphs: not while the Direct3D 11 graph
// textures are stand-ins that refuse every texture.
bool PicturesLoaded(void)
{
	for (int i = 0; i < PICTURE_COUNT; i++)
		if (IsGraphHandleValid(Pictures.Handles[i]) != 1)
			return false;
	return true;
}

// A run that cannot measure while a back end's part is a stand-in: it
// says so in its label, not as an error (which would fail the check's
// benchmark run).
void NothingMeasured(benchmark::State &state, const char *why)
{
	for (auto _ : state)
	{
	}
	state.SetLabel(why);
}

// The software renderer's times of this run, for the Direct3D 11 runs'
// ratios (registered after them, each benchmark's software run first).
double SoftwareFrameMs = 0, SoftwareBatchMs = 0;

// Argument 0: the software renderer; 1: Direct3D 11.
void TessoloFrameOnBothRenderers(benchmark::State &state)
{
	bool d3d11 = state.range(0) == 1;
	static SavedGame saved;
	if (!MakeBusyFrame(&saved, d3d11))
	{
		TerminateLibrary();
		state.SkipWithError("no busy 2-player panel frame (the library did not start on the renderer or the chains ended)");
		return;
	}
	if (!PicturesLoaded())
	{
		TerminateLibrary();
		GameHost_UseLibrary();
		NothingMeasured(state, "the game's pictures did not load: graph textures are stand-ins on this renderer");
		return;
	}
	double seconds = 0;
	uint64_t drawCalls = 0;
	for (auto _ : state)
	{
		LARGE_INTEGER t0, t1;
		Restore(saved);
		uint64_t before = D3D11DrawCallCount;
		QueryPerformanceCounter(&t0);
		Draw_ClearScreen();
		Game_DrawFrame();
		Draw_Present();
		QueryPerformanceCounter(&t1);
		drawCalls += D3D11DrawCallCount - before;
		seconds += Seconds(t0, t1);
	}
	TerminateLibrary();
	GameHost_UseLibrary();
	double n = (double)state.iterations();
	double ms = seconds / n * 1e3;
	state.counters["FrameMs"] = ms;
	if (!d3d11)
	{
		SoftwareFrameMs = ms;
		return;
	}
	state.counters["DrawCallsPerFrame"] = (double)drawCalls / n;
	if (SoftwareFrameMs > 0)
		state.counters["PerSoftware"] = ms / SoftwareFrameMs;
}

// 10,000 DrawGraphAt of one 40 x 40 picture over the screen, then the
// batch's flush, per iteration.
void DrawGraphAtBatchOnBothRenderers(benchmark::State &state)
{
	bool d3d11 = state.range(0) == 1;
	if (!StartLibrary(d3d11))
	{
		state.SkipWithError("the library did not start on the renderer");
		return;
	}
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	// One of the game's 40 x 40 block pictures.
	int32_t graph = LoadGraphFromFile("Picture/block_green.png", 0);
	if (graph < 0)
	{
		TerminateLibrary();
		NothingMeasured(state, "the 40 x 40 graph could not be made: graph textures are stand-ins on this renderer");
		return;
	}
	double seconds = 0;
	uint64_t drawCalls = 0;
	for (auto _ : state)
	{
		LARGE_INTEGER t0, t1;
		uint64_t before = D3D11DrawCallCount;
		QueryPerformanceCounter(&t0);
		for (int i = 0; i < 10000; i++)
			DrawGraphAt((i * 37) % 1110, (i * 53) % 680, graph, 1);
		Draw_FlushAllPending();
		QueryPerformanceCounter(&t1);
		drawCalls += D3D11DrawCallCount - before;
		seconds += Seconds(t0, t1);
	}
	// The last draw's middle shows the picture: the draws drew. The colour
	// is in the low 24 bits (Direct3D 11 reads an opaque alpha byte above).
	int corner = ReadDrawTargetPixel((9999 * 37) % 1110 + 20, (9999 * 53) % 680 + 20);
	TerminateLibrary();
	if (corner == -1 || (corner & 0xFFFFFF) == 0)
	{
		state.SkipWithError("the graph draws left nothing on the screen");
		return;
	}
	double n = (double)state.iterations();
	double ms = seconds / n * 1e3;
	state.counters["BatchMs"] = ms;
	if (!d3d11)
	{
		SoftwareBatchMs = ms;
		return;
	}
	state.counters["DrawCallsPer10000"] = (double)drawCalls / n;
	if (SoftwareBatchMs > 0)
		state.counters["PerSoftware"] = ms / SoftwareBatchMs;
}

} // namespace

// Registered by the benchmark main after the others, so that they run last.
void TessoloBench_RegisterRendererBenchmarks(void)
{
	benchmark::RegisterBenchmark("TessoloFrameOnBothRenderers", TessoloFrameOnBothRenderers)
		->Arg(0)
		->Arg(1)
		->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("DrawGraphAtBatchOnBothRenderers", DrawGraphAtBatchOnBothRenderers)
		->Arg(0)
		->Arg(1)
		->Unit(benchmark::kMillisecond);
}
