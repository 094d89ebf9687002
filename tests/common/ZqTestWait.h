// ZqTestWait.h
// Waiting in tests for something another thread does.

#ifndef ZQ_TEST_WAIT_H
#define ZQ_TEST_WAIT_H

#include <windows.h>

// Waits up to two seconds for a condition, checking it every millisecond.
template <typename Condition> bool TestWaitFor(Condition condition)
{
	for (int i = 0; i < 2000; i++)
	{
		if (condition())
			return true;
		Sleep(1);
	}
	return condition();
}

// Runs a step of polling, a millisecond apart, until it returns true or the
// seconds of wall time have passed; whether it returned true.
template <typename Step> bool TestPollFor(int seconds, Step step)
{
	ULONGLONG end = GetTickCount64() + (ULONGLONG)seconds * 1000;
	while (!step())
	{
		if (GetTickCount64() >= end)
			return false;
		Sleep(1);
	}
	return true;
}

#endif
