// ZqWindowApiLock.cpp
// The library-wide API lock: recursive per thread, handed to waiting
// threads in the order they arrived. It lives in the window's state.

#include "ZqWindow_.h"

#include "ZqMath.h"
#include "ZqThread.h"

using namespace WindowPrivate;

namespace
{

const LONG ApiLockCreating = 2; // ApiLockReady while the first caller creates the events

void EnsureApiLockReady(void)
{
	if (WindowState.ApiLockReady == 1)
		return;
	if (InterlockedCompareExchange(&WindowState.ApiLockReady, ApiLockCreating, 0) == 0)
	{
		for (int32_t i = 0; i < ApiLockQueueLength; i++)
			WindowState.ApiLockQueue[i].Event = SystemApiTable.CreateEventA(NULL, TRUE, FALSE, NULL);
		Thread_InitCriticalSection(&WindowState.ApiLockGuard);
		InterlockedExchange(&WindowState.ApiLockReady, 1);
		return;
	}
	while (WindowState.ApiLockReady != 1)
		Thread_Sleep(0);
}

// Takes the lock for `threadId`; the guard is held on entry and released.
void AcquireApiLock(uint32_t threadId)
{
	WindowState.ApiLockDepth++;
	WindowState.ApiLockHeld = 1;
	WindowState.ApiLockOwner = threadId;
	Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
}

} // namespace

void ApiLock_Enter(void)
{
	EnsureSystemApisBound();
	EnsureApiLockReady();
	uint32_t self = SystemApiTable.GetCurrentThreadId();

	for (;;)
	{
		Thread_LockCriticalSection(&WindowState.ApiLockGuard, __FILE__, __LINE__);
		ApiLockQueueEntry *queue = WindowState.ApiLockQueue;
		int32_t count = WindowState.ApiLockQueueCount;
		if (WindowState.ApiLockHeld == 1)
		{
			if (WindowState.ApiLockOwner == self)
			{
				AcquireApiLock(self);
				return;
			}
		}
		else if (count == 0)
		{
			AcquireApiLock(self);
			return;
		}
		else if (queue[0].ThreadId == self)
		{
			// Leave the queue; the slot's event goes to the place the move
			// frees at the end.
			if (count > 1)
			{
				HANDLE kept = queue[0].Event;
				Mem_Copy(&queue[0], &queue[1], (uint32_t)(count - 1) * sizeof(queue[0]));
				queue[count - 1].ThreadId = 0;
				queue[count - 1].Event = kept;
			}
			WindowState.ApiLockQueueCount--;
			AcquireApiLock(self);
			return;
		}

		// Join the queue, or poll while it is full.
		if (count >= ApiLockQueueLength)
		{
			Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
			SystemApiTable.Sleep(1);
			continue;
		}
		queue[count].ThreadId = self;
		HANDLE event = queue[count].Event;
		WindowState.ApiLockQueueCount++;
		Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
		SystemApiTable.WaitForSingleObject(event, INFINITE);
		SystemApiTable.ResetEvent(event);
	}
}

void ApiLock_Leave(void)
{
	EnsureSystemApisBound();
	Thread_LockCriticalSection(&WindowState.ApiLockGuard, __FILE__, __LINE__);
	HANDLE wake = NULL;
	if (WindowState.ApiLockDepth == 1)
	{
		WindowState.ApiLockHeld = 0;
		WindowState.ApiLockOwner = 0xFFFFFFFF;
		if (WindowState.ApiLockQueueCount > 0)
			wake = WindowState.ApiLockQueue[0].Event;
	}
	WindowState.ApiLockDepth--;
	Thread_UnlockCriticalSection(&WindowState.ApiLockGuard);
	if (wake != NULL)
	{
		SystemApiTable.SetEvent(wake);
		SystemApiTable.Sleep(0);
	}
}

void ApiLock_Close(void)
{
	EnsureSystemApisBound();
	if (WindowState.ApiLockReady != 1)
		return;
	WindowState.ApiLockReady = 0;
	for (int32_t i = 0; i < ApiLockQueueLength; i++)
	{
		if (WindowState.ApiLockQueue[i].Event != NULL)
			SystemApiTable.CloseHandle(WindowState.ApiLockQueue[i].Event);
		WindowState.ApiLockQueue[i].Event = NULL;
	}
	Thread_DeleteCriticalSection(&WindowState.ApiLockGuard);
}
