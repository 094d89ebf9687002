// VBlankTest.cpp
// The DirectDraw 7 vertical-blank timing with Wine's DirectDraw: the waits
// are spaced by the measured period less 3 ms (4 ms while none is
// measured), a very short period does not make them sleep forever, and
// without the object they return at once. A display that reports no usable
// refresh rate (this one reports 1 Hz, and Wine's blanks come as fast as
// they are asked for) is paced at the 60 Hz frame time.

#include "GraphicsTestUtil.h"

#include "ZqGraphicsD3D9.h"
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
