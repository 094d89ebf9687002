// ZqGraphicsPace.h
// The pacing of presents to the display: the rule by which a wait for the
// vertical blank sleeps until shortly before the blank is due and then lets
// the display's own wait end it, over a clock that the library fills with
// the performance counter, Sleep and DirectDraw's wait (a test puts a clock
// of its own in). Every flip paces by it: the software flip always (unless
// the vertical sync is off), a device flip where the display reports no
// usable refresh rate, for there the device's present does not wait.

#ifndef ZQ_GRAPHICSPACE_H
#define ZQ_GRAPHICSPACE_H

#include <stdint.h>

// A refresh period that has not been measured.
const uint64_t ZQ_PACE_PERIOD_NOT_MEASURED = ~(uint64_t)0;

// The clock the waits read and sleep on.
struct ScreenPaceClock
{
	uint64_t (*Now)(void);                       // the count, in ticks
	uint64_t (*MsToTicks)(uint64_t milliseconds);
	void (*Sleep)(uint32_t milliseconds);
	void (*WaitForBlank)(void);                  // the display's wait for the start of a blank
};

// The library's clock; a test may put its own entries in and must put
// these back.
extern ScreenPaceClock ScreenPaceClockTable;
extern const ScreenPaceClock ScreenPaceLibraryClock;

// The display's timing as the waits keep it.
struct ScreenPaceTimes
{
	uint64_t Period;      // ticks between two blanks, or not measured
	uint64_t LastBlank;   // when the last wait ended
	int32_t PacedByClock; // the display tells no refresh rate: its blanks
	                      // come whenever asked, the frame time stands in
};

// One wait for the vertical blank: sleeps in 1 ms steps until 3 ms before
// the blank is due (4 ms after the last one while no period is measured),
// then lets the clock's WaitForBlank end it. Paced by the clock, a blank
// that came back more than 1 ms before the period had passed since the last
// one is followed by sleep until then, and the frame's end stands for the
// blank. A frame that is already late does not sleep. Notes the end in
// LastBlank.
void Screen_PaceToBlank(ScreenPaceTimes *times, const ScreenPaceClock *clock);

// The period the waits pace by, for the refresh rate the display reports
// and the measured period: the 60 Hz frame time for 0 or 1 Hz (no usable
// rate), else the measured period.
uint64_t Screen_PacingPeriod(int reportedRate, uint64_t measuredPeriod, const ScreenPaceClock *clock);

// Before a device's present: with the vertical sync on and a display paced
// by the clock, the wait for the blank the software flip makes; otherwise
// nothing (the device's present waits for the display's blank itself).
void Screen_PaceDeviceFlip(void);

// A device flip that shows nothing (the device is lost, or its window has
// nothing to present into) still keeps the display's pace: with the
// vertical sync on, the wait for the blank that the device's present would
// have made. A display paced by the clock had its wait already, in
// Screen_PaceDeviceFlip.
void Screen_PaceSkippedFlip(void);

// Something that keeps failing and is tried again from the frames (making
// a device or a swap chain again) is tried at most about once a second on
// the clock.
struct ScreenRetryPace
{
	int32_t Failed;   // the last try failed: the next one waits
	uint64_t LastTry; // when it was made, in the clock's ticks
};

// Whether a try may be made now: always after none or after one that
// worked, else once a second has passed since the last failed one.
int Screen_RetryDue(const ScreenRetryPace *pace, const ScreenPaceClock *clock);

// Notes a try that failed now: the next one is due a second later.
void Screen_RetryFailed(ScreenRetryPace *pace, const ScreenPaceClock *clock);

// Notes a try that worked: the next failure starts the pace anew.
void Screen_RetrySucceeded(ScreenRetryPace *pace);

#endif
