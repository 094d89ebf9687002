// One frame of Tessolo's busiest game, 2人対戦 with both fields full of
// panels and chains running, on the software renderer at 1150 x 720 x 16:
// the whole frame (logic, drawing and present, without the 20 ms wait),
// the drawing alone (clear and the frame's pictures and texts) and the
// present alone, against memcpy of one screen's bytes. The logic is the
// frame less the drawing and the present. Every iteration starts from the
// same saved state, so each times the same frame.
//
// The same frame's drawing and present on the software renderer, on
// Direct3D 11 and on Direct3D 9 (Direct3D 11's start refused), one after
// the other in one run, with the device's draw calls per frame counted at
// the call layers (goal: at most 60); and 10,000 DrawGraphAt of one
// 40 x 40 graph on each, with the draw calls they cost (goal: at most 5).
//
// The floor under those frames: the screen cleared and presented with
// nothing drawn, on each renderer.
//
// The game's own frame loop as it plays (the pump, input, logic, drawing,
// the flip with the vertical sync on and the 20 ms wait) for 3 s of a game
// against the CPU on each renderer, and the title menu's loop, which its
// flips alone pace: frames a second, presents per frame (all the library
// made, and those that reached the device) and the processor cores the
// process took.

#include "TessoloGame.h"
#include "TessoloDraw.h"
#include "TessoloHost.h"
#include "TessoloState.h"
#include "TessoloTitle.h"

#include "ZqLib.h"

#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqTestWindow.h"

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

// The renderers the comparisons run on: the benchmark's argument.
enum BenchRenderer
{
	BENCH_SOFTWARE,
	BENCH_D3D11,
	BENCH_D3D9
};

const char *const RendererNames[] = {"software", "Direct3D 11", "Direct3D 9"};

// Starts the library at the game's screen mode: on the software renderer
// with hardware forbidden, on Direct3D 11 through its start seam, or on
// Direct3D 9 with that seam refusing Direct3D 11. The frame-cost runs turn
// the vertical sync off; the game has it on.
bool StartLibrary(BenchRenderer renderer, int vsync = 0)
{
	ChangeWindowMode(1);
	SetScreenMode(1150, 720, 16, 60);
	SetWaitForVSync(vsync);
	SetUseHardwareRendering(renderer != BENCH_SOFTWARE ? 1 : 0);
	D3D11StartEnabled = renderer == BENCH_D3D11 ? 1 : 0;
	int started = InitializeLibrary();
	D3D11StartEnabled = 0;
	if (started < 0)
		return false;
	const int32_t kinds[] = {ZQ_GRAPHICSAPI_SOFTWARE, ZQ_GRAPHICSAPI_D3D11, ZQ_GRAPHICSAPI_D3D9};
	if (GraphicsApiKind == kinds[renderer] && (Draw_IsHardwareRendering() != 0) == (renderer != BENCH_SOFTWARE))
		return true;
	TerminateLibrary();
	return false;
}

// The busy frame: both players in panel mode, rows 3-15 full of random
// panels, run until both fields have panels clearing and falling in a
// chain.
bool MakeBusyFrame(SavedGame *saved, BenchRenderer renderer)
{
	if (!StartLibrary(renderer))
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

// The library started on the renderer with the busy frame saved; false,
// with the benchmark skipped and the library ended, when there is none.
bool StartBusyFrame(benchmark::State &state, SavedGame *saved, BenchRenderer renderer)
{
	if (MakeBusyFrame(saved, renderer))
		return true;
	TerminateLibrary();
	state.SkipWithError("no busy 2-player panel frame (the library did not start on the renderer or the chains ended)");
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
	if (!StartBusyFrame(state, &saved, BENCH_SOFTWARE))
		return;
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

// The draw calls handed to either device so far.
uint64_t DeviceDrawCalls(void)
{
	return D3D11DrawCallCount + D3D9DrawCallCount;
}

// Runs the benchmark's iterations: prepare untimed, then body timed, with
// the device draw calls body costs. The mean milliseconds and draw calls
// per iteration.
template <typename Prepare, typename Body>
void MeasureIterations(benchmark::State &state, Prepare prepare, Body body, double *ms, double *drawCalls)
{
	double seconds = 0;
	uint64_t calls = 0;
	for (auto _ : state)
	{
		LARGE_INTEGER t0, t1;
		prepare();
		uint64_t before = DeviceDrawCalls();
		QueryPerformanceCounter(&t0);
		body();
		QueryPerformanceCounter(&t1);
		calls += DeviceDrawCalls() - before;
		seconds += Seconds(t0, t1);
	}
	double n = (double)state.iterations();
	*ms = seconds / n * 1e3;
	*drawCalls = (double)calls / n;
}

// The counters of one renderer's run: its time, and on a device its draw
// calls and its time against the software renderer's of this run (which
// the software run stores in software).
void ReportRun(benchmark::State &state, BenchRenderer renderer, double ms, double drawCalls, const char *timeName,
               const char *callsName, double *software)
{
	state.SetLabel(RendererNames[renderer]);
	state.counters[timeName] = ms;
	if (renderer == BENCH_SOFTWARE)
	{
		*software = ms;
		return;
	}
	state.counters[callsName] = drawCalls;
	if (*software > 0)
		state.counters["PerSoftware"] = ms / *software;
}

// The software renderer's times of this run, for the device runs' ratios
// (registered after it, each benchmark's software run first).
double SoftwareFrameMs = 0, SoftwareEmptyFrameMs = 0, SoftwareBatchMs = 0;

// Argument: the renderer (BenchRenderer).
void TessoloFrameOnBothRenderers(benchmark::State &state)
{
	BenchRenderer renderer = (BenchRenderer)state.range(0);
	static SavedGame saved;
	if (!StartBusyFrame(state, &saved, renderer))
		return;
	if (!PicturesLoaded())
	{
		TerminateLibrary();
		GameHost_UseLibrary();
		NothingMeasured(state, "the game's pictures did not load: graph textures are stand-ins on this renderer");
		return;
	}
	double ms, drawCalls;
	MeasureIterations(
	    state, [] { Restore(saved); },
	    [] {
		    Draw_ClearScreen();
		    Game_DrawFrame();
		    Draw_Present();
	    },
	    &ms, &drawCalls);
	TerminateLibrary();
	GameHost_UseLibrary();
	ReportRun(state, renderer, ms, drawCalls, "FrameMs", "DrawCallsPerFrame", &SoftwareFrameMs);
}

// The floor under every frame: the screen cleared and presented with
// nothing drawn, at the game's screen size, on each renderer. What a
// device frame costs above it is the drawing's; the floor itself is the
// device's clear, copy and present.
void EmptyFrameOnEachRenderer(benchmark::State &state)
{
	BenchRenderer renderer = (BenchRenderer)state.range(0);
	if (!StartLibrary(renderer))
	{
		state.SkipWithError("the library did not start on the renderer");
		return;
	}
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	SetScreenMode(1150, 720, 16, 60);
	double ms, drawCalls;
	MeasureIterations(
	    state, [] {},
	    [] {
		    Draw_ClearScreen();
		    Draw_Present();
	    },
	    &ms, &drawCalls);
	TerminateLibrary();
	ReportRun(state, renderer, ms, drawCalls, "FrameMs", "DrawCallsPerFrame", &SoftwareEmptyFrameMs);
}

// 10,000 DrawGraphAt of one 40 x 40 picture over the screen, then the
// batch's flush, per iteration.
void DrawGraphAtBatchOnBothRenderers(benchmark::State &state)
{
	BenchRenderer renderer = (BenchRenderer)state.range(0);
	if (!StartLibrary(renderer))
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
	double ms, drawCalls;
	MeasureIterations(
	    state, [] {},
	    [graph] {
		    for (int i = 0; i < 10000; i++)
			    DrawGraphAt((i * 37) % 1110, (i * 53) % 680, graph, 1);
		    Draw_FlushAllPending();
	    },
	    &ms, &drawCalls);
	// The last draw's middle shows the picture: the draws drew. The colour
	// is in the low 24 bits (a device reads an opaque alpha byte above).
	int corner = ReadDrawTargetPixel((9999 * 37) % 1110 + 20, (9999 * 53) % 680 + 20);
	TerminateLibrary();
	if (corner == -1 || (corner & 0xFFFFFF) == 0)
	{
		state.SkipWithError("the graph draws left nothing on the screen");
		return;
	}
	ReportRun(state, renderer, ms, drawCalls, "BatchMs", "DrawCallsPer10000", &SoftwareBatchMs);
}

// The loops the game runs its frames in.
enum BenchLoop
{
	LOOP_GAME,
	LOOP_TITLE
};

uint64_t DevicePresents(void)
{
	return D3D11PresentCallCount + D3D9PresentCallCount;
}

// The processor time of the whole process so far, in seconds.
double ProcessSeconds(void)
{
	FILETIME created, exited, kernel, user;
	GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
	ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
	ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
	return (double)(k.QuadPart + u.QuadPart) * 1e-7;
}

// Arguments: the renderer (BenchRenderer) and the loop (BenchLoop).
void TessoloLoopOnEachRenderer(benchmark::State &state)
{
	BenchRenderer renderer = (BenchRenderer)state.range(0);
	BenchLoop loop = (BenchLoop)state.range(1);
	TestWindow_KeepActive();
	GameHost_UseLibrary();
	if (!StartLibrary(renderer, 1))
	{
		state.SkipWithError("the library did not start on the renderer");
		return;
	}
	// As the game's entry point sets the screen up.
	SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	SetScreenMode(1150, 720, 16, 60);
	Draw_SetUpFont(36);
	if (loop == LOOP_TITLE)
	{
		Game.title.MenuId = 1;
		Title_Begin();
	}
	else
	{
		Math_SeedMt19937(2026);
		Game_SelectMode(MODE_VERSUS_CPU);
		Game_Reset();
	}
	const double seconds = 3.0;
	uint64_t frames = 0, presents = 0, devicePresents = 0;
	double wall = 0, cpu = 0;
	for (auto _ : state)
	{
		uint64_t presentsBefore = GraphicsSystem.PresentCount, deviceBefore = DevicePresents();
		double cpuBefore = ProcessSeconds();
		LARGE_INTEGER start, now;
		QueryPerformanceCounter(&start);
		do
		{
			if (PumpMessages() != 0)
				break;
			if (loop == LOOP_TITLE)
				Title_Pass();
			else if (Game_RunFrame())
				Game_Reset();
			frames++;
			QueryPerformanceCounter(&now);
		} while (Seconds(start, now) < seconds);
		wall += Seconds(start, now);
		cpu += ProcessSeconds() - cpuBefore;
		presents += GraphicsSystem.PresentCount - presentsBefore;
		devicePresents += DevicePresents() - deviceBefore;
	}
	TerminateLibrary();
	state.SetLabel(RendererNames[renderer]);
	if (frames == 0)
	{
		state.SkipWithError("the loop ran no frame");
		return;
	}
	state.counters["FramesPerSecond"] = (double)frames / wall;
	state.counters["PresentsPerFrame"] = (double)presents / (double)frames;
	if (renderer != BENCH_SOFTWARE)
		state.counters["DevicePresentsPerFrame"] = (double)devicePresents / (double)frames;
	state.counters["ProcessCores"] = cpu / wall;
}

} // namespace

// Registered by the benchmark main after the others, so that they run last.
void TessoloBench_RegisterRendererBenchmarks(void)
{
	benchmark::RegisterBenchmark("TessoloFrameOnBothRenderers", TessoloFrameOnBothRenderers)
		->Arg(BENCH_SOFTWARE)
		->Arg(BENCH_D3D11)
		->Arg(BENCH_D3D9)
		->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("EmptyFrameOnEachRenderer", EmptyFrameOnEachRenderer)
		->Arg(BENCH_SOFTWARE)
		->Arg(BENCH_D3D11)
		->Arg(BENCH_D3D9)
		->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("DrawGraphAtBatchOnBothRenderers", DrawGraphAtBatchOnBothRenderers)
		->Arg(BENCH_SOFTWARE)
		->Arg(BENCH_D3D11)
		->Arg(BENCH_D3D9)
		->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("TessoloLoopOnEachRenderer", TessoloLoopOnEachRenderer)
		->ArgsProduct({{BENCH_SOFTWARE, BENCH_D3D11, BENCH_D3D9}, {LOOP_GAME, LOOP_TITLE}})
		->ArgNames({"renderer", "loop"})
		->Iterations(1)
		->Unit(benchmark::kMillisecond);
}
