// ServicesTest.cpp
// The pure pieces of the system shell: random numbers, the clock
// conversions, the system-version codes, the style tables and the scale-rate
// rules; and the services that need a running library: the frame wait and
// clipboard text.

#include "ShellTestUtil.h"

#include "ZqLib.h"
#include "ZqStandIn.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(ShellServices, MersenneTwisterGivesThePublishedSequence)
{
	// The 1998 generator seeded with 4357: the first outputs and the first
	// of the second block.
	static const uint32_t Expected[10] = {2867219139u, 1585203162u, 3113124129u, 2953900839u, 2463794868u,
	                                      3482265796u, 1164297043u, 3598195569u, 589972756u,  4112233867u};
	Math_SeedMt19937(4357);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(Expected[i], Math_NextMt19937()) << "output " << i;
	for (int i = 10; i < 624; i++)
		Math_NextMt19937();
	EXPECT_EQ(1044672925u, Math_NextMt19937());
}

TEST(ShellServices, RandomUpToStaysInItsRange)
{
	Math_SeedMt19937(12345);
	int seen[6] = {};
	for (int i = 0; i < 600; i++)
	{
		EXPECT_EQ(0, GetRandomUpTo(0));
		int value = GetRandomUpTo(5);
		ASSERT_GE(value, 0);
		ASSERT_LE(value, 5);
		seen[value]++;
	}
	for (int value = 0; value < 6; value++)
		EXPECT_GT(seen[value], 0) << value;

	// The whole positive range is reached at its top as well.
	int high = 0;
	for (int i = 0; i < 1000; i++)
	{
		int value = GetRandomUpTo(0x7FFFFFFF);
		ASSERT_GE(value, 0);
		if (value > 0x70000000)
			high = 1;
	}
	EXPECT_EQ(1, high);
}

TEST(ShellServices, ClockConversionsAtTheCountsRate)
{
	System_ReadPerfFrequency();
	uint64_t rate = System_GetPerfCountRate();
	ASSERT_GT(rate, 0u);
	EXPECT_EQ(rate, System_MsToPerfCount(1000));
	EXPECT_EQ(rate * 16 / 1000, System_MsToPerfCount(16));
	EXPECT_EQ(1000000u, System_PerfCountToUs(rate));
	EXPECT_EQ(1000000000u, System_PerfCountToNs(rate));
	// Values whose products need more than 64 bits (at a counter rate below
	// 2^24, as the system's 10 MHz).
	ASSERT_LT(rate, (uint64_t)1 << 24);
	EXPECT_EQ(rate << 40, System_MsToPerfCount(1000ull << 40));
	EXPECT_EQ(1000000ull << 30, System_PerfCountToUs(rate << 30));
	EXPECT_EQ(1000000000ull << 20, System_PerfCountToNs(rate << 20));

	int32_t now = System_GetTimeMs();
	EXPECT_GE(now, 0);
	DateTimeRecord date;
	EXPECT_EQ(0, System_GetLocalDateTime(&date));
	EXPECT_GE(date.Year, 2000);
	EXPECT_GE(date.Month, 1);
	EXPECT_LE(date.Month, 12);
}

TEST(ShellServices, SystemVersionCodes)
{
	struct Case
	{
		int Platform, Major, Minor, Build;
		const wchar_t *Service;
		int Code;
		const wchar_t *Name;
	};
	static const Case Cases[] = {
		{0, 3, 10, 0, L"", 0x000, L"3.1"},      {1, 4, 0, 950, L"C", 0x001, L"95 OSR2"},
		{1, 4, 0, 950, L"", 0x001, L"95"},      {1, 4, 10, 2222, L"A", 0x002, L"98 SE"},
		{1, 4, 90, 3000, L"", 0x003, L"Me"},    {2, 3, 51, 1057, L"", 0x104, L"NT 3.51"},
		{2, 4, 0, 1381, L"", 0x105, L"4.0"},    {2, 5, 0, 2195, L"", 0x106, L"2000"},
		{2, 5, 1, 2600, L"", 0x107, L"XP"},     {2, 5, 2, 3790, L"", 0x107, L"XP"},
		{2, 6, 0, 6002, L"", 0x108, L"Vista"},  {2, 6, 1, 7601, L"", 0x109, L"7"},
		{2, 6, 2, 9200, L"", 0x10A, L"8"},      {2, 6, 3, 9600, L"", 0x10B, L"8.1"},
		{2, 6, 4, 9841, L"", 0x10C, L"10"},     {2, 10, 0, 19045, L"", 0x10C, L"10"},
		{2, 10, 0, 22000, L"", 0x10D, L"11"},
	};
	for (const Case &c : Cases)
	{
		wchar_t name[64];
		EXPECT_EQ(c.Code, Window_OsVersionFromNumbers(c.Platform, c.Major, c.Minor, c.Build, c.Service, name))
			<< c.Major << "." << c.Minor;
		EXPECT_STREQ(c.Name, name);
	}
}

TEST(ShellServices, StyleModes)
{
	static const uint32_t Styles[12] = {0x80CA0000, 0x80080000, 0x80080000, 0x80CA0000, 0x80080000, 0x80C80000,
	                                    0x80CA0000, 0x80CB0000, 0x81CB0000, 0x80CA0000, 0x80CB0000, 0x80C00000};
	static const uint32_t ExStyles[12] = {0x100, 0x100, 0, 0x80, 0x80, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100};
	for (uint32_t mode = 0; mode < 12; mode++)
	{
		EXPECT_EQ(Styles[mode], Window_GetModeStyle(mode, 1)) << mode;
		EXPECT_EQ(ExStyles[mode], Window_GetModeExStyle(mode, 1)) << mode;
		EXPECT_EQ((uint32_t)WS_POPUP, Window_GetModeStyle(mode, 0));
		EXPECT_EQ((uint32_t)WS_EX_TOPMOST, Window_GetModeExStyle(mode, 0));
		EXPECT_EQ(mode == 8 ? SW_SHOWMAXIMIZED : SW_SHOW, Window_GetModeShowCommand(mode));
	}
	EXPECT_EQ(-1, Window_SetStyleMode(12));
}

TEST(ShellServices, ScaleRateRules)
{
	double x, y;
	Window_SetScaleRate(2, 0);
	EXPECT_EQ(2.0, Window_GetScaleRate(&x, &y));
	EXPECT_EQ(2.0, y);
	Window_SetScaleRate(-1, -1);
	Window_GetScaleRate(&x, &y);
	EXPECT_EQ(1.0, x);
	EXPECT_EQ(1.0, y);
	Window_SetScaleRate(1.5, 2.5);
	Window_GetScaleRate(&x, &y);
	EXPECT_EQ(1.5, x);
	EXPECT_EQ(2.5, y);
	Window_SetScaleRate(0.5, -3);
	Window_GetScaleRate(&x, &y);
	EXPECT_EQ(0.5, x);
	EXPECT_EQ(0.5, y);
	Window_SetScaleRate(1, 1);
}

// A clock of the test's own for the thread that runs the wait: every
// reading moves it on by a step and a sleep by its milliseconds, at once.
// Other threads see the real functions.
struct FakeClock
{
	static DWORD Thread;
	static uint64_t Us;        // the clock, in microseconds
	static uint64_t Frequency; // of the performance counter
	static std::vector<uint64_t> Sleeps; // the clock at each sleep
	static decltype(SystemApiTable.QueryPerformanceCounter) RealCounter;
	static decltype(SystemApiTable.timeGetTime) RealTime;
	static decltype(SystemApiTable.Sleep) RealSleep;
	static const uint64_t StepUs = 10;

	static BOOL WINAPI Counter(LARGE_INTEGER *count)
	{
		if (GetCurrentThreadId() != Thread)
			return RealCounter(count);
		Us += StepUs;
		count->QuadPart = (LONGLONG)(Us * Frequency / 1000000);
		return TRUE;
	}
	static DWORD WINAPI Time(void)
	{
		if (GetCurrentThreadId() != Thread)
			return RealTime();
		Us += StepUs;
		return (DWORD)(Us / 1000);
	}
	static void WINAPI Sleeping(DWORD milliseconds)
	{
		if (GetCurrentThreadId() != Thread)
			return RealSleep(milliseconds);
		Sleeps.push_back(Us);
		Us += (uint64_t)milliseconds * 1000;
	}

	FakeClock()
	{
		Thread = GetCurrentThreadId();
		Us = 1000000;
		LARGE_INTEGER f;
		QueryPerformanceFrequency(&f);
		Frequency = (uint64_t)f.QuadPart;
		RealCounter = SystemApiTable.QueryPerformanceCounter;
		RealTime = SystemApiTable.timeGetTime;
		RealSleep = SystemApiTable.Sleep;
		SystemApiTable.QueryPerformanceCounter = Counter;
		SystemApiTable.timeGetTime = Time;
		SystemApiTable.Sleep = Sleeping;
	}
	~FakeClock()
	{
		SystemApiTable.QueryPerformanceCounter = RealCounter;
		SystemApiTable.timeGetTime = RealTime;
		SystemApiTable.Sleep = RealSleep;
	}
};
DWORD FakeClock::Thread;
uint64_t FakeClock::Us;
uint64_t FakeClock::Frequency;
std::vector<uint64_t> FakeClock::Sleeps;
decltype(SystemApiTable.QueryPerformanceCounter) FakeClock::RealCounter;
decltype(SystemApiTable.timeGetTime) FakeClock::RealTime;
decltype(SystemApiTable.Sleep) FakeClock::RealSleep;

TEST(ShellServices, FrameWaitPumpsThenSpins)
{
	ASSERT_EQ(0, ShellTest_Start());
	struct Case
	{
		int Ms;
		bool Pumps;
	};
	// A negative wait is no wait; 4 ms or less only spins; a longer one
	// pumps and sleeps until 4 ms are left, then spins to the end.
	static const Case Cases[] = {{-5, false}, {0, false}, {3, false}, {4, false}, {20, true}};
	// A pump pass shows in the work-surface trim, a stand-in of Direct3D 9:
	// the passes run as if that back end drew, to the back buffer.
	ASSERT_EQ(0, SetDrawTarget(ZQ_DRAWSCREEN_BACK));
	int32_t kind = GraphicsApiKind;
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	for (const Case &c : Cases)
	{
		StandIn_Clear();
		FakeClock clock;
		FakeClock::Sleeps.clear();
		uint64_t start = FakeClock::Us;
		EXPECT_EQ(0, WaitMilliseconds(c.Ms));
		uint64_t waited = FakeClock::Us - start, wanted = c.Ms > 0 ? (uint64_t)c.Ms * 1000 : 0;
		EXPECT_GE(waited, wanted) << c.Ms;
		EXPECT_LE(waited, wanted + 2 * FakeClock::StepUs) << c.Ms << ": the spin ends at the first reading past it";
		EXPECT_EQ(c.Pumps, StandIn_GetCount() > 0) << c.Ms;
		EXPECT_EQ(c.Pumps, !FakeClock::Sleeps.empty()) << c.Ms;
		if (!FakeClock::Sleeps.empty())
		{
			// The pump's own readings may carry the last sleep a little past
			// the point where 4 ms are left, never far.
			EXPECT_LT(FakeClock::Sleeps.back() - start, wanted - 3000) << "the last 4 ms are spun, not slept";
		}
	}
	GraphicsApiKind = kind;

	// Once the program quits, the wait returns at its first pump, before
	// any sleep.
	PostQuitMessage(0);
	{
		FakeClock clock;
		FakeClock::Sleeps.clear();
		EXPECT_EQ(0, WaitMilliseconds(1000));
		EXPECT_TRUE(FakeClock::Sleeps.empty());
	}
	EXPECT_EQ(0, TerminateLibrary());
}

int PeriodsBegun, PeriodsEnded;

MMRESULT WINAPI CountPeriodBegin(UINT)
{
	PeriodsBegun++;
	return TIMERR_NOERROR;
}

MMRESULT WINAPI CountPeriodEnd(UINT)
{
	PeriodsEnded++;
	return TIMERR_NOERROR;
}

TEST(ShellServices, TheTimerResolutionIsRaisedOnceAndLoweredOnce)
{
	// Start-up asks for the fine period twice (the timer test and the
	// system information); the end gives it back once: one request stands.
	EnsureSystemApisBound();
	PeriodsBegun = PeriodsEnded = 0;
	SystemApiTable.timeBeginPeriod = CountPeriodBegin;
	SystemApiTable.timeEndPeriod = CountPeriodEnd;
	ASSERT_EQ(0, ShellTest_Start());
	EXPECT_EQ(PeriodsBegun, 1);
	EXPECT_EQ(PeriodsEnded, 0);
	EXPECT_EQ(0, TerminateLibrary()); // also unbinds the table, and the counters with it
	EXPECT_EQ(PeriodsBegun, 1);
	EXPECT_EQ(PeriodsEnded, 1);
}

DWORD WINAPI HoldClipboard(void *events)
{
	HANDLE *pair = (HANDLE *)events;
	OpenClipboard(NULL);
	SetEvent(pair[0]);
	WaitForSingleObject(pair[1], INFINITE);
	CloseClipboard();
	return 0;
}

TEST(ShellServices, ClipboardText)
{
	ASSERT_EQ(0, ShellTest_Start());
	EXPECT_EQ(0, System_WriteClipboardText(L"ゲーム"));
	wchar_t buffer[16];
	// Without a buffer: the text's bytes with the terminator, plus one.
	EXPECT_EQ((int)(4 * sizeof(wchar_t)) + 1, System_ReadClipboardText(NULL, 0));
	EXPECT_EQ(0, System_ReadClipboardText(buffer, sizeof(buffer)));
	EXPECT_STREQ(L"ゲーム", buffer);
	EXPECT_EQ(0, System_ReadClipboardText(buffer, 2 * sizeof(wchar_t)));
	EXPECT_STREQ(L"ゲ", buffer);

	// While another thread holds the clipboard, writing fails and the old
	// text stays.
	HANDLE events[2] = {CreateEventW(NULL, TRUE, FALSE, NULL), CreateEventW(NULL, TRUE, FALSE, NULL)};
	HANDLE holder = CreateThread(NULL, 0, HoldClipboard, events, 0, NULL);
	WaitForSingleObject(events[0], INFINITE);
	EXPECT_EQ(-1, System_WriteClipboardText(L"lost"));
	EXPECT_EQ(-1, System_ReadClipboardText(buffer, sizeof(buffer)));
	SetEvent(events[1]);
	WaitForSingleObject(holder, INFINITE);
	CloseHandle(holder);
	CloseHandle(events[0]);
	CloseHandle(events[1]);
	EXPECT_EQ(0, System_ReadClipboardText(buffer, sizeof(buffer)));
	EXPECT_STREQ(L"ゲーム", buffer);
	EXPECT_EQ(0, TerminateLibrary());
}

} // namespace
