// ZqThread.h
// Thin wrappers over the system's critical sections and threads. A
// LockRecord remembers who took it last; a thread started through a
// ThreadRecord parks itself until its owner resumes it.

#ifndef ZQ_THREAD_H
#define ZQ_THREAD_H

#include "ZqWinAPI.h"

#include <stdint.h>

// The library's lock: a recursive critical section that also keeps the
// source position and thread of its last locker.
struct LockRecord
{
	CRITICAL_SECTION Section;
	char FileName[512]; // in the CHAR encoding, at most 511 characters
	int32_t Line;
	uint32_t ThreadId;
};

struct ThreadRecord;
typedef void (*ThreadFunction)(ThreadRecord *record, void *userData);

// A thread started through the wrappers. Owners embed it at the start of
// their own per-thread record.
struct ThreadRecord
{
	ThreadFunction Function;
	void *UserData;
	HANDLE Handle; // NULL when the record has no thread
	DWORD Id;
};

// Locks (all return 0).
int Thread_InitCriticalSection(LockRecord *lock);
int Thread_DeleteCriticalSection(LockRecord *lock);
int Thread_LockCriticalSection(LockRecord *lock, const char *fileName, int line);
int Thread_UnlockCriticalSection(LockRecord *lock);
// Waits on a condition variable with the lock held once by this thread: the
// lock is left for the wait and held again on return, still naming the
// locker that took it before the wait. 1 when woken, 0 when the time ran
// out (milliseconds may be INFINITE).
int Thread_SleepOnCondition(LockRecord *lock, CONDITION_VARIABLE *condition, uint32_t milliseconds);

// Threads.
int Thread_CreateSuspended(ThreadRecord *record, ThreadFunction function, void *userData);
DWORD WINAPI Thread_Entry(void *record);
int Thread_Resume(ThreadRecord *record);
void Thread_SuspendCurrent(void);
void Thread_SetPriority(ThreadRecord *record, int level);
int Thread_Close(ThreadRecord *record);
// Waits until the thread has ended, not only left its function, then
// closes its handle: the Thread_Close result, or 0 for a record without a
// thread. Nothing of the thread runs after it returns.
int Thread_WaitAndClose(ThreadRecord *record);
int Thread_HasHandle(const ThreadRecord *record);
uint32_t Thread_GetCurrentId(void);
void Thread_Sleep(uint32_t milliseconds);

#endif
