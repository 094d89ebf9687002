// One frame of Tessolo's busiest game, 2人対戦 with both fields full of
// panels and chains running, on the software renderer at 1150 x 720 x 16:
// the whole frame (logic, drawing and present, without the 20 ms wait),
// the drawing alone (clear and the frame's pictures and texts) and the
// present alone, against memcpy of one screen's bytes. The logic is the
// frame less the drawing and the present. Every iteration starts from the
// same saved state, so each times the same frame.

#include "TessoloGame.h"
#include "TessoloDraw.h"
#include "TessoloHost.h"
#include "TessoloState.h"

#include "ZqLib.h"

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

// The busy frame: both players in panel mode, rows 3-15 full of random
// panels, run until both fields have panels clearing and falling in a
// chain.
bool MakeBusyFrame(SavedGame *saved)
{
	ChangeWindowMode(1);
	SetScreenMode(1150, 720, 16, 60);
	SetWaitForVSync(0);
	if (InitializeLibrary() < 0)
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

} // namespace
