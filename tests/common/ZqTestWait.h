// ZqTestWait.h
// Waiting in tests for something another thread does.

#ifndef ZQ_TEST_WAIT_H
#define ZQ_TEST_WAIT_H

#include <windows.h>

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Waits for a condition, checking it every millisecond, for at most the
// seconds of wall time given (on a busy machine another thread may take a
// while to get there); whether it held.
template <typename Condition> bool TestWaitFor(Condition condition, int seconds = 30)
{
	ULONGLONG end = GetTickCount64() + (ULONGLONG)seconds * 1000;
	while (!condition())
	{
		if (GetTickCount64() >= end)
			return condition();
		Sleep(1);
	}
	return true;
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

// Ends the process, naming the case, when a case of a test makes no
// progress for two minutes: a hang fails at once, with its case, instead
// of holding the whole run until the test runner's time-out.
class Watchdog
{
public:
	explicit Watchdog(const char *what) : What_(what), Thread_([this] { Run(); })
	{
	}
	~Watchdog()
	{
		{
			std::lock_guard<std::mutex> hold(Mutex_);
			Done_ = true;
		}
		Wake_.notify_all();
		Thread_.join();
	}
	void Enter(int caseNumber)
	{
		std::lock_guard<std::mutex> hold(Mutex_);
		Case_ = caseNumber;
		Wake_.notify_all();
	}

private:
	void Run()
	{
		std::unique_lock<std::mutex> hold(Mutex_);
		while (!Done_)
		{
			int seen = Case_;
			if (!Wake_.wait_for(hold, std::chrono::minutes(2), [&] { return Done_ || Case_ != seen; }))
			{
				fprintf(stderr, "%s %d hangs\n", What_, seen);
				fflush(stderr);
				ExitProcess(3);
			}
		}
	}
	const char *What_;
	std::mutex Mutex_;
	std::condition_variable Wake_;
	int Case_ = -1;
	bool Done_ = false;
	std::thread Thread_;
};

#endif
