// Locks that remember their last locker, parked threads, and the
// library-wide API lock.

#include "ZqThread.h"
#include "ZqWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Waits up to two seconds for a condition.
template <typename Condition>
bool WaitFor(Condition condition)
{
	for (int i = 0; i < 2000; i++)
	{
		if (condition())
			return true;
		Sleep(1);
	}
	return condition();
}

TEST(ThreadLock, RecursiveLockRecordsItsLastLockerAndExcludesOthers)
{
	LockRecord lock;
	EXPECT_EQ(Thread_InitCriticalSection(&lock), 0);
	EXPECT_STREQ(lock.FileName, "");

	EXPECT_EQ(Thread_LockCriticalSection(&lock, "first.cpp", 10), 0);
	EXPECT_EQ(Thread_LockCriticalSection(&lock, "second.cpp", 20), 0);
	EXPECT_STREQ(lock.FileName, "second.cpp");
	EXPECT_EQ(lock.Line, 20);
	EXPECT_EQ(lock.ThreadId, GetCurrentThreadId());

	// Another thread waits until both levels are given back.
	std::atomic<int> taken{0};
	std::thread other([&] {
		Thread_LockCriticalSection(&lock, "other.cpp", 30);
		taken = 1;
		Thread_UnlockCriticalSection(&lock);
	});
	Sleep(50);
	EXPECT_EQ(Thread_UnlockCriticalSection(&lock), 0);
	Sleep(50);
	EXPECT_EQ(taken, 0) << "one level is still held";
	Thread_UnlockCriticalSection(&lock);
	other.join();
	EXPECT_EQ(taken, 1);
	EXPECT_STREQ(lock.FileName, "other.cpp") << "the fields keep the last locker after the unlock";
	EXPECT_EQ(lock.Line, 30);
	EXPECT_NE(lock.ThreadId, GetCurrentThreadId());

	// A long path is cut to its first 511 characters.
	std::string longPath(600, 'p');
	longPath[510] = 'x';
	Thread_LockCriticalSection(&lock, longPath.c_str(), 40);
	Thread_UnlockCriticalSection(&lock);
	EXPECT_EQ(std::string(lock.FileName), longPath.substr(0, 511));

	EXPECT_EQ(Thread_DeleteCriticalSection(&lock), 0);
}

struct Worker
{
	ThreadRecord Record; // first, so the thread function reaches the worker
	std::atomic<int> Started{0};
	std::atomic<int> Release{0};
	ThreadRecord *SeenRecord = nullptr;
	void *SeenData = nullptr;
};

void WorkerFunction(ThreadRecord *record, void *userData)
{
	Worker *worker = reinterpret_cast<Worker *>(record);
	worker->SeenRecord = record;
	worker->SeenData = userData;
	worker->Started = 1;
	while (!worker->Release)
		Thread_Sleep(1);
}

TEST(ThreadRecords, ACreatedThreadRunsOnlyOnceResumed)
{
	Worker worker;
	int data = 7;
	ASSERT_EQ(Thread_CreateSuspended(&worker.Record, WorkerFunction, &data), 0);
	EXPECT_EQ(Thread_HasHandle(&worker.Record), 1);
	EXPECT_NE(worker.Record.Id, 0u);

	Sleep(100);
	EXPECT_EQ(worker.Started, 0) << "the thread parks itself before its function";

	// The first resume may come before the thread has parked; retry.
	ASSERT_TRUE(WaitFor([&] { return Thread_Resume(&worker.Record) == 1; }));
	ASSERT_TRUE(WaitFor([&] { return worker.Started == 1; }));
	EXPECT_EQ(worker.SeenRecord, &worker.Record);
	EXPECT_EQ(worker.SeenData, &data);

	EXPECT_EQ(Thread_Resume(&worker.Record), 0) << "a running thread is not suspended";
	worker.Release = 1;
	EXPECT_EQ(WaitForSingleObject(worker.Record.Handle, 5000), WAIT_OBJECT_0);
	DWORD exitCode = 1;
	GetExitCodeThread(worker.Record.Handle, &exitCode);
	EXPECT_EQ(exitCode, 0u);

	EXPECT_NE(Thread_Close(&worker.Record), 0);
	EXPECT_EQ(worker.Record.Handle, nullptr);
	EXPECT_EQ(Thread_HasHandle(&worker.Record), 0);
}

TEST(ThreadRecords, PriorityLevelsMapToTheSystemsAndOthersAreIgnored)
{
	Worker worker;
	ASSERT_EQ(Thread_CreateSuspended(&worker.Record, WorkerFunction, nullptr), 0);
	const int expected[4] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
	                         THREAD_PRIORITY_HIGHEST};
	for (int level = 0; level < 4; level++)
	{
		Thread_SetPriority(&worker.Record, level);
		EXPECT_EQ(GetThreadPriority(worker.Record.Handle), expected[level]) << level;
	}
	Thread_SetPriority(&worker.Record, 1);
	Thread_SetPriority(&worker.Record, 4);
	Thread_SetPriority(&worker.Record, -1);
	EXPECT_EQ(GetThreadPriority(worker.Record.Handle), THREAD_PRIORITY_BELOW_NORMAL);

	worker.Release = 1;
	ASSERT_TRUE(WaitFor([&] { return Thread_Resume(&worker.Record) == 1; }));
	EXPECT_EQ(WaitForSingleObject(worker.Record.Handle, 5000), WAIT_OBJECT_0);
	Thread_Close(&worker.Record);
	EXPECT_EQ(Thread_GetCurrentId(), GetCurrentThreadId());
}

TEST(ApiLock, RecursionWakesAWaiterOnlyAtTheLastLeave)
{
	ApiLock_Enter();
	ApiLock_Enter();
	std::atomic<int> taken{0};
	std::thread other([&] {
		ApiLock_Enter();
		taken = 1;
		ApiLock_Leave();
	});
	Sleep(100);
	ApiLock_Leave();
	Sleep(100);
	EXPECT_EQ(taken, 0);
	ApiLock_Leave();
	other.join();
	EXPECT_EQ(taken, 1);
}

TEST(ApiLock, WaitersGetTheLockInTheOrderTheyArrived)
{
	std::mutex orderLock;
	std::vector<int> order;
	ApiLock_Enter();

	// Each waiter starts only after the one before it has queued.
	const int waiters = 4;
	std::vector<std::thread> threads;
	for (int i = 0; i < waiters; i++)
	{
		threads.emplace_back([&, i] {
			ApiLock_Enter();
			{
				std::lock_guard<std::mutex> guard(orderLock);
				order.push_back(i);
			}
			ApiLock_Enter(); // the owner may enter again while others wait
			Sleep(5);
			ApiLock_Leave();
			ApiLock_Leave();
		});
		Sleep(150);
	}
	ApiLock_Leave();
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ApiLock, CloseIsHarmlessAndTheLockComesBack)
{
	ApiLock_Close();
	ApiLock_Close();
	ApiLock_Enter();
	ApiLock_Leave();
	std::thread other([] {
		ApiLock_Enter();
		ApiLock_Leave();
	});
	other.join();
	ApiLock_Close();
}

} // namespace
