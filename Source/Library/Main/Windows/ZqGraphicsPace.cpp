// ZqGraphicsPace.cpp
// The pacing of presents to the display (see ZqGraphicsPace.h).

#include "ZqGraphicsPace.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"

namespace
{

// The time between two tries of something that keeps failing.
const uint64_t RetryIntervalMs = 1000;

// The frame rate the waits keep when the display tells no refresh rate.
const int FallbackRefreshRate = 60;

// Paced by the clock, a blank that came back well before the frame time
// since the previous one was none (Wine's DirectDraw returns from every
// wait at once): the rest of the frame time is slept too, less 1 ms so that
// a display that does give blanks is not made to miss one, and the frame's
// end stands for the blank.
void FinishFrameByClock(ScreenPaceTimes *times, const ScreenPaceClock *clock, uint64_t previous)
{
	uint64_t period = times->Period, slack = clock->MsToTicks(1);
	if (period == ZQ_PACE_PERIOD_NOT_MEASURED || period <= slack)
		return;
	if (clock->Now() - previous >= period - slack)
		return;
	while (clock->Now() - previous < period - slack)
		clock->Sleep(1);
	times->LastBlank = clock->Now();
}

} // namespace

const ScreenPaceClock ScreenPaceLibraryClock = {System_GetPerfCount, System_MsToPerfCount, Thread_Sleep,
                                                D3D9_DirectDraw_WaitForBlank};
ScreenPaceClock ScreenPaceClockTable = ScreenPaceLibraryClock;

void Screen_PaceToBlank(ScreenPaceTimes *times, const ScreenPaceClock *clock)
{
	// A period of 3 ms or less (a display above 330 Hz) leaves nothing to
	// sleep through.
	uint64_t margin = clock->MsToTicks(3);
	uint64_t threshold = times->Period == ZQ_PACE_PERIOD_NOT_MEASURED ? clock->MsToTicks(4)
	                     : times->Period > margin                    ? times->Period - margin
	                                                                 : 0;
	uint64_t previous = times->LastBlank;
	if (clock->Now() - previous >= threshold)
	{
		clock->WaitForBlank();
		times->LastBlank = clock->Now();
		clock->Sleep(0);
	}
	else
	{
		clock->Sleep(0);
		while (clock->Now() - previous < threshold)
			clock->Sleep(1);
		clock->WaitForBlank();
		times->LastBlank = clock->Now();
	}
	if (times->PacedByClock)
		FinishFrameByClock(times, clock, previous);
}

uint64_t Screen_PacingPeriod(int reportedRate, uint64_t measuredPeriod, const ScreenPaceClock *clock)
{
	if (reportedRate <= 1)
		return clock->MsToTicks(1000) / FallbackRefreshRate;
	return measuredPeriod;
}

void Screen_PaceDeviceFlip(void)
{
	if (!GraphicsSystem.NoWaitForVSync && D3D9_DirectDraw_IsPacedByClock())
		D3D9_DirectDraw_WaitVBlank();
}

void Screen_PaceSkippedFlip(void)
{
	if (!GraphicsSystem.NoWaitForVSync && !D3D9_DirectDraw_IsPacedByClock())
		D3D9_DirectDraw_WaitVBlank();
}

int Screen_RetryDue(const ScreenRetryPace *pace, const ScreenPaceClock *clock)
{
	return !pace->Failed || clock->Now() - pace->LastTry >= clock->MsToTicks(RetryIntervalMs);
}

void Screen_RetryFailed(ScreenRetryPace *pace, const ScreenPaceClock *clock)
{
	pace->Failed = 1;
	pace->LastTry = clock->Now();
}

void Screen_RetrySucceeded(ScreenRetryPace *pace)
{
	pace->Failed = 0;
	pace->LastTry = 0;
}
