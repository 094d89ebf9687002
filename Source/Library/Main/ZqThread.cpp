// ZqThread.cpp
// Critical sections that remember their last locker, and threads that park
// themselves until their owner resumes them.

#include "ZqThread.h"

#include "ZqChar.h"

#include <string.h>

// Wraps locks and threads over a table of system functions that is bound before use. A lock must
// be initialised before it is taken, and each lock call overwrites the note of its last locker. A
// created thread runs at once but parks itself before its function; the owner resumes it, and
// later closes the handle, waiting first if the thread must have ended.
int Thread_InitCriticalSection(LockRecord *lock)
{
	EnsureSystemApisBound();
	SystemApiTable.InitializeCriticalSection(&lock->Section);
	lock->FileName[0] = 0;
	return 0;
}

int Thread_DeleteCriticalSection(LockRecord *lock)
{
	EnsureSystemApisBound();
	SystemApiTable.DeleteCriticalSection(&lock->Section);
	return 0;
}

int Thread_LockCriticalSection(LockRecord *lock, const char *fileName, int line)
{
	EnsureSystemApisBound();
	DWORD threadId = SystemApiTable.GetCurrentThreadId();
	// The locker's details are written only after entry, because the section itself guards them.
	SystemApiTable.EnterCriticalSection(&lock->Section);
	if (fileName != NULL)
		Str_CopyBoundedA(lock->FileName, sizeof(lock->FileName), fileName);
	else
		lock->FileName[0] = 0;
	lock->Line = line;
	lock->ThreadId = threadId;
	return 0;
}

int Thread_UnlockCriticalSection(LockRecord *lock)
{
	EnsureSystemApisBound();
	SystemApiTable.LeaveCriticalSection(&lock->Section);
	return 0;
}

int Thread_SleepOnCondition(LockRecord *lock, CONDITION_VARIABLE *condition, uint32_t milliseconds)
{
	EnsureSystemApisBound();
	char fileName[sizeof(lock->FileName)];
	// Other threads may take the lock during the wait and overwrite these fields, so they are
	// saved beforehand and put back once the section is held again, after a timeout too.
	memcpy(fileName, lock->FileName, sizeof(fileName));
	int32_t line = lock->Line;
	uint32_t threadId = lock->ThreadId;
	int woken = SystemApiTable.SleepConditionVariableCS(condition, &lock->Section, milliseconds) ? 1 : 0;
	memcpy(lock->FileName, fileName, sizeof(fileName));
	lock->Line = line;
	lock->ThreadId = threadId;
	return woken;
}

int Thread_CreateSuspended(ThreadRecord *record, ThreadFunction function, void *userData)
{
	EnsureSystemApisBound();
	record->Function = function;
	record->UserData = userData;
	// The new thread reads this record, so it must stay at its address while the thread uses it.
	record->Handle = SystemApiTable.CreateThread(NULL, 0, Thread_Entry, record, 0, &record->Id);
	return record->Handle != NULL ? 0 : -1;
}

DWORD WINAPI Thread_Entry(void *parameter)
{
	ThreadRecord *record = (ThreadRecord *)parameter;
	Thread_SuspendCurrent();
	record->Function(record, record->UserData);
	// Ends the thread here, so the return below only satisfies the signature.
	SystemApiTable.ExitThread(0);
	return 0;
}

int Thread_Resume(ThreadRecord *record)
{
	EnsureSystemApisBound();
	// The system returns the previous suspend count. A result of 0 means the thread was not
	// suspended, perhaps because it had not parked yet; that resume has no effect and must be
	// repeated.
	return SystemApiTable.ResumeThread(record->Handle) != 0 ? 1 : 0;
}

void Thread_SuspendCurrent(void)
{
	EnsureSystemApisBound();
	SystemApiTable.SuspendThread(SystemApiTable.GetCurrentThread());
}

void Thread_SetPriority(ThreadRecord *record, int level)
{
	static const int Priorities[4] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
	                                  THREAD_PRIORITY_HIGHEST};
	// A level outside 0 to 3 leaves the priority unchanged; level 2 is normal.
	if (level < 0 || level > 3)
		return;
	EnsureSystemApisBound();
	SystemApiTable.SetThreadPriority(record->Handle, Priorities[level]);
}

int Thread_Close(ThreadRecord *record)
{
	EnsureSystemApisBound();
	int result = SystemApiTable.CloseHandle(record->Handle);
	// Clearing the handle makes a later wait-and-close return 0 at once.
	record->Handle = NULL;
	return result;
}

int Thread_WaitAndClose(ThreadRecord *record)
{
	if (record->Handle == NULL)
		return 0;
	EnsureSystemApisBound();
	// The wait has no time limit, so a thread still parked, or one waiting on its own record,
	// would block here forever.
	SystemApiTable.WaitForSingleObject(record->Handle, INFINITE);
	return Thread_Close(record);
}

int Thread_HasHandle(const ThreadRecord *record)
{
	return record->Handle != NULL ? 1 : 0;
}

uint32_t Thread_GetCurrentId(void)
{
	EnsureSystemApisBound();
	return SystemApiTable.GetCurrentThreadId();
}

void Thread_Sleep(uint32_t milliseconds)
{
	EnsureSystemApisBound();
	SystemApiTable.Sleep(milliseconds);
}
