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

#endif
