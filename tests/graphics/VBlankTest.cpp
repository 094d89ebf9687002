// VBlankTest.cpp
// The DirectDraw 7 vertical-blank timing with Wine's DirectDraw: the waits
// are spaced by the measured period less 3 ms (4 ms while none is
// measured), a very short period does not make them sleep forever, and
// without the object they return at once. A display that reports no usable
// refresh rate (this one reports 1 Hz, and Wine's blanks come as fast as
// they are asked for) is paced at the 60 Hz frame time. The pacing rule
// over a fake clock, and the flips of all three renderers paced by it.

#include "GraphicsTestUtil.h"

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsPace.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

namespace
{

const uint64_t NotMeasured = ~(uint64_t)0;

// The performance-counter ticks that five waits in a row took at least.
uint64_t TicksOfFiveWaits(void)
{
	uint64_t start = System_GetPerfCount();
	for (int i = 0; i < 5; i++)
		D3D9_DirectDraw_WaitVBlank();
	return System_GetPerfCount() - start;
}

DWORD WINAPI FiveWaits(void *done)
{
	TicksOfFiveWaits();
	*(volatile LONG *)done = 1;
	return 0;
}

TEST(GraphicsVBlank, WaitsAreSpacedByTheRefreshPeriod)
{
	ASSERT_EQ(0, GraphicsTest_Start());
	ASSERT_NE(nullptr, D3D9_DirectDraw_GetObject());

	// The start measured the display: Wine's blanks come as fast as they
	// are asked for, so the period is the 5 ms pause between tries, if the
	// intervals agreed, or the 60 Hz frame time when the display reports no
	// refresh rate.
	uint64_t period = D3D9_DirectDraw_GetRefreshPeriod();
	EXPECT_TRUE(period == NotMeasured || period >= System_MsToPerfCount(4)) << period;

	// Each wait after the first sleeps until the threshold has passed since
	// the blank before.
	D3D9_DirectDraw_SetRefreshPeriod(NotMeasured);
	EXPECT_GE(TicksOfFiveWaits(), 4 * System_MsToPerfCount(4));
	D3D9_DirectDraw_SetRefreshPeriod(System_MsToPerfCount(20));
	EXPECT_GE(TicksOfFiveWaits(), 4 * System_MsToPerfCount(17));

	// A period of 3 ms or less leaves nothing to sleep through (it would
	// wrap below zero), so the waits go straight to the blank.
	D3D9_DirectDraw_SetRefreshPeriod(System_MsToPerfCount(2));
	volatile LONG done = 0;
	HANDLE thread = CreateThread(NULL, 0, FiveWaits, (void *)&done, 0, NULL);
	EXPECT_TRUE(TestWaitFor([&] { return done != 0; })) << "a wait with a 2 ms period did not return";
	if (done == 0)
		TerminateThread(thread, 1);
	CloseHandle(thread);

	D3D9_DirectDraw_MeasureVBlankPeriod();
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(GraphicsVBlank, ADisplayWithoutARefreshRateIsPacedAtSixtyHertz)
{
	const uint64_t frame = System_MsToPerfCount(1000) / 60;
	struct Case
	{
		int Rate; // as the display reports it
		uint64_t Measured, Paced;
	};
	const Case cases[] = {
		{1, System_MsToPerfCount(5), frame}, // Wine on Xvfb: the pause between tries
		{0, NotMeasured, frame},
		{1, System_MsToPerfCount(7), frame},
		{60, System_MsToPerfCount(16), System_MsToPerfCount(16)},
		{144, NotMeasured, NotMeasured},
	};
	for (const Case &c : cases)
		EXPECT_EQ(D3D9_DirectDraw_PacingPeriod(c.Rate, c.Measured), c.Paced) << c.Rate << " Hz, " << c.Measured;

	ASSERT_EQ(0, GraphicsTest_Start());
	HDC dc = GetDC(NULL);
	int rate = GetDeviceCaps(dc, VREFRESH);
	ReleaseDC(NULL, dc);
	if (rate > 1)
	{
		EXPECT_EQ(0, TerminateLibrary());
		GTEST_SKIP() << "this display reports " << rate << " Hz";
	}
	EXPECT_EQ(D3D9_DirectDraw_GetRefreshPeriod(), frame);
	// Each wait after the first lasts the frame time, less the 1 ms left for
	// a display that does give blanks.
	EXPECT_GE(TicksOfFiveWaits(), 4 * (frame - System_MsToPerfCount(1)));
	EXPECT_EQ(0, TerminateLibrary());
}

// A clock in microseconds that moves only when the waits sleep or wait for
// a blank, with a display whose blanks come at multiples of BlankPeriod, or
// whenever asked while it is 0 (Wine's on Xvfb).
struct FakeDisplay
{
	uint64_t Now;
	uint64_t BlankPeriod;
	uint64_t SleepLength; // what a 1 ms sleep takes (more on a busy machine)
	int Sleeps;           // sleeps of 1 ms or more
};

FakeDisplay Fake;

uint64_t FakeNow(void)
{
	return Fake.Now;
}

uint64_t FakeMsToTicks(uint64_t milliseconds)
{
	return milliseconds * 1000;
}

void FakeSleep(uint32_t milliseconds)
{
	if (milliseconds == 0)
		return;
	Fake.Now += milliseconds * Fake.SleepLength;
	Fake.Sleeps++;
}

void FakeBlank(void)
{
	if (Fake.BlankPeriod != 0)
		Fake.Now = (Fake.Now / Fake.BlankPeriod + 1) * Fake.BlankPeriod;
}

const ScreenPaceClock FakeClock = {FakeNow, FakeMsToTicks, FakeSleep, FakeBlank};

const uint64_t FakeFrame = 16667; // 60 Hz in the fake clock's microseconds

TEST(GraphicsVBlank, PacingRuleOverAFakeClock)
{
	struct Case
	{
		const char *Display;
		uint64_t Period;     // as measured, or not
		int32_t PacedByClock;
		uint64_t BlankPeriod;
		uint64_t SleepLength;
		uint64_t Work;       // what each frame does before its wait
		uint64_t Interval;   // from one wait's end to the next one's
		int SleepsPerFrame;
	};
	const Case cases[] = {
		// Wine on Xvfb: no refresh rate, blanks at once. Sleep to 3 ms
		// before the frame time, then on to 1 ms before it.
		{"no rate, idle", FakeFrame, 1, 0, 1000, 0, 16000, 16},
		{"no rate, 10 ms of work", FakeFrame, 1, 0, 1000, 10000, 16000, 6},
		{"no rate, busy machine", FakeFrame, 1, 0, 1700, 0, 17000, 10},
		{"no rate, late frame", FakeFrame, 1, 0, 1000, 20000, 20000, 0},
		// A 60 Hz display with blanks: its blank ends the wait.
		{"60 Hz, idle", FakeFrame, 0, FakeFrame, 1000, 0, FakeFrame, 14},
		{"60 Hz, late frame", FakeFrame, 0, FakeFrame, 1000, 20000, 2 * FakeFrame, 0},
		// No period measured: 4 ms after the last blank.
		{"not measured", ZQ_PACE_PERIOD_NOT_MEASURED, 0, 0, 1000, 0, 4000, 4},
		{"not measured, paced", ZQ_PACE_PERIOD_NOT_MEASURED, 1, 0, 1000, 0, 4000, 4},
		// 2 ms leaves nothing to sleep through, and the wait must end.
		{"500 Hz", 2000, 0, 0, 1000, 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		Fake = FakeDisplay{0, c.BlankPeriod, c.SleepLength, 0};
		ScreenPaceTimes times = {c.Period, 0, c.PacedByClock};
		for (int frame = 0; frame < 5; frame++)
		{
			uint64_t last = times.LastBlank;
			Fake.Sleeps = 0;
			Fake.Now += c.Work;
			Screen_PaceToBlank(&times, &FakeClock);
			EXPECT_EQ(c.Interval, times.LastBlank - last) << c.Display << ", frame " << frame;
			EXPECT_EQ(Fake.Now, times.LastBlank) << c.Display << ": the wait ends when it notes";
			EXPECT_EQ(c.SleepsPerFrame, Fake.Sleeps) << c.Display << ", frame " << frame;
		}
	}
}

// Every flip on a display paced by the clock waits out the frame time,
// the software flip's and a device's alike, unless the vertical sync is
// off; on a display with a refresh rate the device's present waits itself.
TEST(GraphicsVBlank, FlipsOfEveryRendererArePacedAlike)
{
	ASSERT_EQ(0, GraphicsTest_Start());
	ASSERT_NE(nullptr, D3D9_DirectDraw_GetObject());
	struct Case
	{
		int32_t Kind;
		int32_t PacedByClock;
		int32_t NoVSync;
		uint64_t Interval; // between two flips with 2 ms of drawing
		const char *Present;
	};
	const Case cases[] = {
		{ZQ_GRAPHICSAPI_SOFTWARE, 1, 0, 16000, nullptr},
		{ZQ_GRAPHICSAPI_D3D11, 1, 0, 16000, "D3D11_Hardware_PresentFrame"},
		{ZQ_GRAPHICSAPI_D3D9, 1, 0, 16000, "D3D9_Hardware_PresentFrame"},
		{ZQ_GRAPHICSAPI_D3D11, 1, 1, 2000, "D3D11_Hardware_PresentFrame"},
		{ZQ_GRAPHICSAPI_D3D9, 1, 1, 2000, "D3D9_Hardware_PresentFrame"},
		{ZQ_GRAPHICSAPI_D3D11, 0, 0, 2000, "D3D11_Hardware_PresentFrame"},
		{ZQ_GRAPHICSAPI_D3D9, 0, 0, 2000, "D3D9_Hardware_PresentFrame"},
	};
	ScreenPaceClockTable = FakeClock;
	D3D9_DirectDraw_SetRefreshPeriod(FakeFrame);
	for (const Case &c : cases)
	{
		GraphicsApiKind = c.Kind;
		GraphicsSystem.HardwareRendering = c.Kind != ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.NoWaitForVSync = c.NoVSync;
		D3D9_DirectDraw_SetPacedByClock(c.PacedByClock);
		Fake = FakeDisplay{0, 0, 1000, 0};
		FlipScreen(); // the first one starts the frame's time
		StandIn_Clear();
		for (int frame = 0; frame < 3; frame++)
		{
			uint64_t start = Fake.Now;
			Fake.Now += 2000;
			FlipScreen();
			EXPECT_EQ(c.Interval, Fake.Now - start) << "renderer " << c.Kind << ", paced " << c.PacedByClock
			                                       << ", no vsync " << c.NoVSync;
		}
		if (c.Present != nullptr)
		{
			EXPECT_EQ(std::vector<std::string>(3, c.Present), GraphicsTest_StandIns({c.Present}));
		}
	}
	ScreenPaceClockTable = ScreenPaceLibraryClock;
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	GraphicsSystem.HardwareRendering = 0;
	GraphicsSystem.NoWaitForVSync = 0;
	D3D9_DirectDraw_MeasureVBlankPeriod();
	EXPECT_EQ(0, TerminateLibrary());
}

TEST(GraphicsVBlank, WithoutTheObjectWaitsReturnAtOnce)
{
	ASSERT_EQ(nullptr, D3D9_DirectDraw_GetObject());
	D3D9_DirectDraw_SetRefreshPeriod(NotMeasured);
	// A thousand waits that slept 4 ms each would take four seconds.
	uint64_t start = System_GetPerfCount();
	for (int i = 0; i < 1000; i++)
		D3D9_DirectDraw_WaitVBlank();
	EXPECT_LT(System_GetPerfCount() - start, System_MsToPerfCount(2000));
	D3D9_DirectDraw_MeasureVBlankPeriod();
	EXPECT_EQ(NotMeasured, D3D9_DirectDraw_GetRefreshPeriod());
	EXPECT_EQ(0, D3D9_DirectDraw_Release());
}

} // namespace
