// Locks that remember their last locker, parked threads, and the
// library-wide API lock.

#include "ZqThread.h"
#include "ZqWindow.h"

#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

template <typename Condition>
bool WaitFor(Condition condition)
{
	return TestWaitFor(condition);
}

// Which of the test's threads has gone into a blocking call: the lock's
// EnterCriticalSection, or the wait of a thread queued for the API lock.
// Each test thread sets its number before it calls the lock.
thread_local int TestThreadNumber = -1;
std::mutex BlockedLock;
std::vector<int> Blocked; // thread numbers, in the order they blocked

void NoteBlocked(void)
{
	if (TestThreadNumber < 0)
		return;
	std::lock_guard<std::mutex> guard(BlockedLock);
	Blocked.push_back(TestThreadNumber);
}

size_t BlockedCount(void)
{
	std::lock_guard<std::mutex> guard(BlockedLock);
	return Blocked.size();
}

// The table's lock entry (Entries) or its endless waits (Waits), watched
// while one lives.
struct WatchBlocking
{
	enum Kind
	{
		Entries,
		Waits
	};
	static decltype(SystemApiTable.EnterCriticalSection) RealEnter;
	static decltype(SystemApiTable.WaitForSingleObject) RealWait;
	static void WINAPI Enter(LPCRITICAL_SECTION section)
	{
		NoteBlocked();
		RealEnter(section);
	}
	static DWORD WINAPI Wait(HANDLE handle, DWORD milliseconds)
	{
		if (milliseconds == INFINITE)
			NoteBlocked();
		return RealWait(handle, milliseconds);
	}
	explicit WatchBlocking(Kind kind)
	{
		EnsureSystemApisBound();
		Blocked.clear();
		RealEnter = SystemApiTable.EnterCriticalSection;
		RealWait = SystemApiTable.WaitForSingleObject;
		if (kind == Entries)
			SystemApiTable.EnterCriticalSection = Enter;
		else
			SystemApiTable.WaitForSingleObject = Wait;
	}
	~WatchBlocking()
	{
		SystemApiTable.EnterCriticalSection = RealEnter;
		SystemApiTable.WaitForSingleObject = RealWait;
	}
};
decltype(SystemApiTable.EnterCriticalSection) WatchBlocking::RealEnter;
decltype(SystemApiTable.WaitForSingleObject) WatchBlocking::RealWait;

// Whether a thread is suspended, asked without changing it.
bool IsSuspended(HANDLE thread)
{
	DWORD count = SuspendThread(thread);
	ResumeThread(thread);
	return count != (DWORD)-1 && count >= 1;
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
	{
		WatchBlocking watch(WatchBlocking::Entries);
		std::thread other([&] {
			TestThreadNumber = 0;
			Thread_LockCriticalSection(&lock, "other.cpp", 30);
			taken = 1;
			Thread_UnlockCriticalSection(&lock);
		});
		EXPECT_TRUE(WaitFor([] { return BlockedCount() == 1; })) << "the other thread is entering";
		EXPECT_EQ(Thread_UnlockCriticalSection(&lock), 0);
		EXPECT_EQ(TryEnterCriticalSection(&lock.Section), TRUE) << "still held here: entered again";
		LeaveCriticalSection(&lock.Section);
		EXPECT_EQ(taken, 0) << "one level is still held";
		Thread_UnlockCriticalSection(&lock);
		other.join();
	}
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

TEST(ThreadLock, SleepOnConditionLeavesTheLockForTheWaitAndKeepsItsLocker)
{
	LockRecord lock;
	CONDITION_VARIABLE condition;
	Thread_InitCriticalSection(&lock);
	InitializeConditionVariable(&condition);
	Thread_LockCriticalSection(&lock, "waiter.cpp", 1);
	EXPECT_EQ(Thread_SleepOnCondition(&lock, &condition, 0), 0) << "nobody wakes it";

	// The other thread can only take the lock while this one waits.
	int ready = 0;
	std::thread other([&] {
		Thread_LockCriticalSection(&lock, "other.cpp", 2);
		ready = 1;
		WakeConditionVariable(&condition);
		Thread_UnlockCriticalSection(&lock);
	});
	for (int i = 0; i < 50 && !ready; i++)
		Thread_SleepOnCondition(&lock, &condition, 100);
	EXPECT_EQ(ready, 1);
	EXPECT_STREQ(lock.FileName, "waiter.cpp") << "held again by the waiter";
	EXPECT_EQ(lock.Line, 1);
	EXPECT_EQ(lock.ThreadId, GetCurrentThreadId());
	Thread_UnlockCriticalSection(&lock);
	other.join();
	Thread_DeleteCriticalSection(&lock);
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

	ASSERT_TRUE(WaitFor([&] { return IsSuspended(worker.Record.Handle); }));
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

// Joins threads that finish; a thread that does not (the lock failed it)
// is left behind so that the test fails instead of hanging.
void JoinOrLeave(std::vector<std::thread> &threads, std::atomic<int> &finished)
{
	bool done = WaitFor([&] { return finished == (int)threads.size(); });
	for (std::thread &thread : threads)
		if (done)
			thread.join();
		else
			thread.detach();
	EXPECT_TRUE(done) << finished << " of " << threads.size() << " threads got the lock";
}

TEST(ApiLock, RecursionWakesAWaiterOnlyAtTheLastLeave)
{
	WatchBlocking watch(WatchBlocking::Waits);
	ApiLock_Enter();
	ApiLock_Enter();
	std::atomic<int> taken{0}, finished{0};
	std::vector<std::thread> threads;
	threads.emplace_back([&] {
		TestThreadNumber = 0;
		ApiLock_Enter();
		taken = 1;
		ApiLock_Leave();
		finished++;
	});
	EXPECT_TRUE(WaitFor([] { return BlockedCount() >= 1; })) << "the other thread queued";
	ApiLock_Leave();
	EXPECT_EQ(taken, 0);
	ApiLock_Leave();
	JoinOrLeave(threads, finished);
	EXPECT_EQ(taken, 1);
}

TEST(ApiLock, WaitersGetTheLockInTheOrderTheyArrived)
{
	WatchBlocking watch(WatchBlocking::Waits);
	std::mutex orderLock;
	std::vector<int> order;
	std::atomic<int> finished{0};
	ApiLock_Enter();

	// Each waiter starts only after the one before it has queued (is
	// waiting on its event).
	const int waiters = 4;
	std::vector<std::thread> threads;
	for (int i = 0; i < waiters; i++)
	{
		threads.emplace_back([&, i] {
			TestThreadNumber = i;
			ApiLock_Enter();
			{
				std::lock_guard<std::mutex> guard(orderLock);
				order.push_back(i);
			}
			ApiLock_Enter(); // the owner may enter again while others wait
			ApiLock_Leave();
			ApiLock_Leave();
			finished++;
		});
		if (!WaitFor([&] { return BlockedCount() == (size_t)i + 1; }))
		{
			ADD_FAILURE() << "waiter " << i << " did not queue";
			break;
		}
	}
	EXPECT_EQ(Blocked, (std::vector<int>{0, 1, 2, 3}));
	ApiLock_Leave();
	JoinOrLeave(threads, finished);
	std::lock_guard<std::mutex> guard(orderLock);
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
