// ZqASyncLoad.cpp
// The loading threads, the item table and the main-thread request queue.

#include "ZqASyncLoad.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"

#include <stddef.h>

namespace
{

// Time the main thread gives the queued requests per call.
const int32_t RequestBudgetMs = 2;
// Tries to wake one chosen thread before the wake policy gives up.
const int ResumeTries = 3;
// Items and blocks carry a 16-bit length that counts its own two bytes.
const uint32_t PackedLengthLimit = 0xFFFF;

struct AsyncThreadSlot
{
	ThreadRecord Thread;
	int32_t Ended;               // the thread has left its loop
	int32_t Busy;                // it runs an item
	int32_t Waiting;             // its main-thread request is queued and not yet served
	int32_t SuspendedForRequest; // it parked itself inside a main-thread request
	int32_t Suspended;           // it is parked (or about to park)
	int32_t SuspendTime;         // System_GetTimeMs when it last parked
	AsyncLoadItem *Item;         // the item in progress
};

struct AsyncLoaderState
{
	int32_t Initialized;
	uint32_t MainThreadId;
	volatile int32_t EndFlag;
	int32_t WorkerCount;
	int32_t ActiveCount;       // how many threads may run at once
	int32_t ActiveCountPreset; // a value given before the threads start, 0 for none
	AsyncThreadSlot Slots[ZQ_ASYNC_THREAD_COUNT];
	int32_t RunningCount;      // threads not parked
	LockRecord Lock;
	MainThreadRequest *Requests[ZQ_ASYNC_THREAD_COUNT];
	int32_t RequestCount;
	int32_t ParkedForRequestCount;
	AsyncLoadItem *Items[ZQ_ASYNC_ITEM_MAX];
	int32_t ItemCount;
	int32_t HighWater;         // one above the highest index in use
	volatile int32_t ForcedFlag;
	int32_t ForcedIndex;
};

AsyncLoaderState Loader;

void Lock(const char *file, int line)
{
	Thread_LockCriticalSection(&Loader.Lock, file, line);
}

void Unlock(void)
{
	Thread_UnlockCriticalSection(&Loader.Lock);
}

// Takes the loader lock unless the count has reached its limit; then logs
// the message and reports false without the lock.
bool LockBelowLimit(const int32_t &count, int32_t limit, const wchar_t *message)
{
	if (!Loader.Initialized)
		return false;
	Lock(__FILE__, __LINE__);
	if (count < limit)
		return true;
	Unlock();
	Log_AddTextUtf16(message);
	return false;
}

// Parks the calling thread's slot: marked under the lock, then suspended.
// A waker may see the mark before the thread has really suspended; its
// resume then reports 0 and it tries again.
void MarkParked(AsyncThreadSlot *slot)
{
	slot->Suspended = 1;
	slot->SuspendTime = System_GetTimeMs();
	Loader.RunningCount--;
}

// The worker to wake: one whose item waits longest, else the one parked
// longest; -1 for none.
int ChooseWorkerToWake(void)
{
	int best = -1;
	for (int i = 0; i < ZQ_ASYNC_WORKER_COUNT; i++)
	{
		AsyncThreadSlot *slot = &Loader.Slots[i];
		if (slot->Ended || !slot->Suspended || !slot->Busy || slot->SuspendedForRequest || slot->Item == NULL)
			continue;
		if (best < 0 || slot->Item->RegisteredTime < Loader.Slots[best].Item->RegisteredTime)
			best = i;
	}
	if (best >= 0)
		return best;
	for (int i = 0; i < ZQ_ASYNC_WORKER_COUNT; i++)
	{
		AsyncThreadSlot *slot = &Loader.Slots[i];
		if (slot->Ended || !slot->Suspended || slot->SuspendedForRequest)
			continue;
		if (best < 0 || slot->SuspendTime < Loader.Slots[best].SuspendTime)
			best = i;
	}
	return best;
}

// The oldest waiting item for a worker (on equal times the later index),
// or NULL.
AsyncLoadItem *ChooseItem(void)
{
	AsyncLoadItem *best = NULL;
	for (int i = 0; i < Loader.HighWater; i++)
	{
		AsyncLoadItem *item = Loader.Items[i];
		if (item == NULL || item->Running)
			continue;
		if (best == NULL || item->RegisteredTime <= best->RegisteredTime)
			best = item;
	}
	return best;
}

AsyncLoadItem *ItemAt(int index)
{
	if (index < 0 || index >= ZQ_ASYNC_ITEM_MAX)
		return NULL;
	return Loader.Items[index];
}

// Takes the loader lock and gives the item of the slot; NULL, without the
// lock, for an empty slot.
AsyncLoadItem *LockItem(int index)
{
	if (!Loader.Initialized)
		return NULL;
	Lock(__FILE__, __LINE__);
	AsyncLoadItem *item = ItemAt(index);
	if (item == NULL)
		Unlock();
	return item;
}

uint32_t TextUnits(const wchar_t *text)
{
	uint32_t units = 0;
	while (text[units] != 0)
		units++;
	return units;
}

uint16_t ReadLength(const void *source, int offset)
{
	uint16_t length;
	Mem_Copy(&length, (const unsigned char *)source + offset, sizeof(length));
	return length;
}

void Write(void *target, int offset, const void *data, uint32_t size)
{
	if (target != NULL)
		Mem_Copy((unsigned char *)target + offset, data, size);
}

} // namespace

int Async_Initialize(uint32_t mainThreadId)
{
	if (Loader.Initialized)
		return -1;
	int32_t preset = Loader.ActiveCountPreset;
	Mem_Fill(&Loader, 0, sizeof(Loader));
	Loader.ActiveCountPreset = preset;
	Loader.WorkerCount = ZQ_ASYNC_WORKER_COUNT;
	Loader.ActiveCount = 1;
	Log_AddTextUtf16(L"非同期読み込み処理の初期化...");
	Thread_InitCriticalSection(&Loader.Lock);
	Log_AddTextUtf16(L"成功\n");
	Loader.MainThreadId = mainThreadId;
	Loader.Initialized = 1;
	return 0;
}

int Async_Terminate(void)
{
	if (!Loader.Initialized)
		return -1;
	Thread_DeleteCriticalSection(&Loader.Lock);
	Loader.Initialized = 0;
	return 0;
}

int Async_IsMainThread(void)
{
	return Loader.MainThreadId != 0 && Thread_GetCurrentId() == Loader.MainThreadId ? 1 : 0;
}

int Async_SetThreadCount(int count)
{
	Loader.ActiveCountPreset = count;
	if (!Loader.Initialized)
		return 0;
	Lock(__FILE__, __LINE__);
	if (count < 1)
		count = 1;
	if (count > Loader.WorkerCount)
		count = Loader.WorkerCount;
	Loader.ActiveCount = count;
	Unlock();
	return 0;
}

int Async_StartThreads(int processorCount)
{
	if (!Loader.Initialized)
		return -1;
	Loader.WorkerCount = ZQ_ASYNC_WORKER_COUNT;
	if (Loader.ActiveCountPreset != 0)
		Async_SetThreadCount(Loader.ActiveCountPreset);
	else
		Loader.ActiveCount = processorCount - 1 < 1 ? 1 : processorCount - 1;

	Mem_Fill(Loader.Slots, 0, sizeof(Loader.Slots));
	Loader.RunningCount = 0;
	for (int i = 0; i < ZQ_ASYNC_THREAD_COUNT; i++)
	{
		AsyncThreadSlot *slot = &Loader.Slots[i];
		if (Thread_CreateSuspended(&slot->Thread, Async_ThreadMain, slot) != 0)
			return -1;
		Thread_SetPriority(&slot->Thread, i < ZQ_ASYNC_WORKER_COUNT ? 1 : 2);
		slot->Suspended = 1;
		slot->SuspendTime = System_GetTimeMs();
	}
	// Give the threads time to reach their first suspension.
	Thread_Sleep(16);
	return 0;
}

int Async_StopThreads(void)
{
	if (!Loader.Initialized)
		return 0;
	Loader.EndFlag = 1;
	for (int i = 0; i < ZQ_ASYNC_WORKER_COUNT; i++)
	{
		AsyncThreadSlot *slot = &Loader.Slots[i];
		if (!Thread_HasHandle(&slot->Thread))
			continue;
		for (;;)
		{
			Lock(__FILE__, __LINE__);
			int32_t ended = slot->Ended;
			int32_t running = Loader.RunningCount;
			Unlock();
			if (ended)
				break;
			Async_ServeMainThreadRequests();
			if (running == 0)
				Async_ResumeThreads(0);
			Thread_Sleep(1);
		}
		// A thread that has marked its end still returns through its
		// entry, which calls the system once more: the end of the library
		// must not come before the thread's own end.
		Thread_WaitAndClose(&slot->Thread);
	}

	// The reserved thread ends with the workers: a later start makes a new
	// one, and the old one would otherwise stay parked for good. A wake
	// that comes before it has suspended itself is lost, so wake it until
	// it has gone.
	AsyncThreadSlot *reserved = &Loader.Slots[ZQ_ASYNC_RESERVED_SLOT];
	if (Thread_HasHandle(&reserved->Thread))
	{
		for (;;)
		{
			Lock(__FILE__, __LINE__);
			int32_t ended = reserved->Ended;
			Unlock();
			if (ended)
				break;
			Thread_Resume(&reserved->Thread);
			Thread_Sleep(1);
		}
		Thread_WaitAndClose(&reserved->Thread);
	}
	Loader.EndFlag = 0;
	return 0;
}

void Async_ThreadMain(ThreadRecord *record, void *userData)
{
	(void)record;
	AsyncThreadSlot *slot = (AsyncThreadSlot *)userData;
	const int reserved = slot == &Loader.Slots[ZQ_ASYNC_RESERVED_SLOT];
	while (Loader.EndFlag != 1)
	{
		AsyncLoadItem *item = NULL;
		if (reserved ? Loader.ForcedFlag != 0 : Loader.HighWater != 0)
		{
			Lock(__FILE__, __LINE__);
			item = reserved ? ItemAt(Loader.ForcedIndex) : ChooseItem();
			if (item == NULL)
			{
				if (reserved)
					Loader.ForcedFlag = 0;
				Unlock();
				if (!reserved)
					Async_ResumeThreads(1);
			}
			else
			{
				item->Running = 1;
				slot->Busy = 1;
				slot->Item = item;
				Unlock();

				item->Process(item);

				Lock(__FILE__, __LINE__);
				Async_DeleteItem(item->SlotIndex, 0);
				slot->Busy = 0;
				slot->Item = NULL;
				if (reserved)
					Loader.ForcedFlag = 0;
				Unlock();
				continue;
			}
		}
		Lock(__FILE__, __LINE__);
		MarkParked(slot);
		Unlock();
		Thread_SuspendCurrent();
	}
	Lock(__FILE__, __LINE__);
	slot->Ended = 1;
	Loader.RunningCount--;
	Unlock();
}

int Async_ResumeThreads(int extra)
{
	Lock(__FILE__, __LINE__);
	// Threads whose request has been served go on first.
	for (int i = 0; i < ZQ_ASYNC_THREAD_COUNT; i++)
	{
		AsyncThreadSlot *slot = &Loader.Slots[i];
		if (slot->Ended || !slot->Suspended || !slot->Busy || !slot->SuspendedForRequest || slot->Waiting)
			continue;
		if (Thread_Resume(&slot->Thread))
		{
			slot->SuspendedForRequest = 0;
			Loader.ParkedForRequestCount--;
			slot->Suspended = 0;
			Loader.RunningCount++;
			break;
		}
	}

	if (Loader.RunningCount < Loader.ActiveCount + extra)
	{
		int lastChoice = -1;
		int failedTries = 0;
		for (;;)
		{
			int choice = ChooseWorkerToWake();
			if (choice < 0)
				break;
			AsyncThreadSlot *slot = &Loader.Slots[choice];
			if (Thread_Resume(&slot->Thread))
			{
				slot->Suspended = 0;
				Loader.RunningCount++;
				break;
			}
			failedTries = choice == lastChoice ? failedTries + 1 : 1;
			lastChoice = choice;
			if (failedTries >= ResumeTries)
				break;
		}
	}
	Unlock();
	return 0;
}

int Async_PutInt(void *target, int *offset, int32_t value)
{
	Write(target, *offset, &value, sizeof(value));
	*offset += sizeof(value);
	return 0;
}

int Async_PutInt64(void *target, int *offset, uint32_t low, uint32_t high)
{
	Write(target, *offset, &low, sizeof(low));
	Write(target, *offset + 4, &high, sizeof(high));
	*offset += 8;
	return 0;
}

int Async_PutString(void *target, int *offset, const wchar_t *text)
{
	uint32_t length = 2;
	if (text != NULL)
	{
		uint32_t units = TextUnits(text);
		if (units > (PackedLengthLimit - 4) / 2)
		{
			Log_FormatUtf16(L"非同期読み込みデータに格納する文字列が長すぎます( %u 文字 )", units);
			return -1;
		}
		length = units * 2 + 4;
	}
	uint16_t field = (uint16_t)length;
	Write(target, *offset, &field, sizeof(field));
	if (text != NULL)
		Write(target, *offset + 2, text, length - 2);
	*offset += (int)length;
	return 0;
}

int Async_PutBlock(void *target, int *offset, const void *data, int size)
{
	if (size < 0 || (uint32_t)size > PackedLengthLimit - 2)
	{
		Log_FormatUtf16(L"非同期読み込みデータに格納するデータが長すぎます( %d Byte )", size);
		return -1;
	}
	uint16_t field = (uint16_t)(size + 2);
	Write(target, *offset, &field, sizeof(field));
	Write(target, *offset + 2, data, (uint32_t)size);
	*offset += size + 2;
	return 0;
}

int32_t Async_GetInt(const void *source, int *offset)
{
	int32_t value;
	Mem_Copy(&value, (const unsigned char *)source + *offset, sizeof(value));
	*offset += sizeof(value);
	return value;
}

int64_t Async_GetInt64(const void *source, int *offset)
{
	uint32_t low = (uint32_t)Async_GetInt(source, offset);
	uint32_t high = (uint32_t)Async_GetInt(source, offset);
	return (int64_t)(((uint64_t)high << 32) | low);
}

const wchar_t *Async_GetString(const void *source, int *offset)
{
	uint16_t length = ReadLength(source, *offset);
	const wchar_t *text = (const wchar_t *)((const unsigned char *)source + *offset + 2);
	*offset += length;
	return length == 2 ? NULL : text;
}

const void *Async_GetBlock(const void *source, int *offset)
{
	uint16_t length = ReadLength(source, *offset);
	const void *data = (const unsigned char *)source + *offset + 2;
	*offset += length;
	return data;
}

AsyncLoadItem *Async_AllocItem(int paramSize)
{
	int size = (int)offsetof(AsyncLoadItem, Params) + (paramSize > 0 ? paramSize : 0);
	AsyncLoadItem *item = (AsyncLoadItem *)Mem_Allocate((uint32_t)size, __FILE__, __LINE__);
	if (item == NULL)
		Log_FormatUtf16(L"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", size);
	return item;
}

int Async_AddItem(AsyncLoadItem *item)
{
	if (!LockBelowLimit(Loader.ItemCount, ZQ_ASYNC_ITEM_MAX, L"非同期読み込みデータの数が許容量を越えました終了します\n"))
		return -1;
	int index = Loader.HighWater;
	if (index >= ZQ_ASYNC_ITEM_MAX)
	{
		index = 0;
		while (Loader.Items[index] != NULL)
			index++;
	}
	item->SlotIndex = index;
	item->Running = 0;
	item->DeleteNotify = NULL;
	item->RegisteredTime = System_GetTimeMs();
	Loader.Items[index] = item;
	if (index == Loader.HighWater)
		Loader.HighWater++;
	Loader.ItemCount++;
	Async_ResumeThreads(0);
	Unlock();
	return 0;
}

int Async_DeleteItem(int index, int onlyIfIdle)
{
	AsyncLoadItem *item = LockItem(index);
	if (item == NULL)
		return -1;
	if (onlyIfIdle && item->Running)
	{
		Unlock();
		return -2;
	}
	if (item->DeleteNotify != NULL)
		*item->DeleteNotify = 1;
	Loader.ItemCount--;
	Loader.Items[index] = NULL;
	if (index + 1 == Loader.HighWater)
	{
		int mark = index;
		while (mark > 0 && Loader.Items[mark - 1] == NULL)
			mark--;
		Loader.HighWater = mark;
	}
	Mem_Free(item);
	Unlock();
	return 0;
}

int Async_GetItemCount(void)
{
	if (!Loader.Initialized)
		return 0;
	Lock(__FILE__, __LINE__);
	int count = Loader.ItemCount;
	Unlock();
	return count;
}

int Async_FinishItemNow(int index)
{
	if (!Async_IsMainThread())
		return -1;
	AsyncLoadItem *item = LockItem(index);
	if (item == NULL)
		return -1;

	if (item->Running)
	{
		// A worker runs it: wait until it is removed.
		volatile int removed = 0;
		item->DeleteNotify = (int *)&removed;
		Unlock();
		while (removed == 0)
		{
			Async_ServeMainThreadRequests();
			Thread_Sleep(0);
		}
		return 0;
	}

	AsyncThreadSlot *reserved = &Loader.Slots[ZQ_ASYNC_RESERVED_SLOT];
	item->Running = 1;
	Loader.ForcedIndex = index;
	Loader.ForcedFlag = 1;
	reserved->Suspended = 0;
	Loader.RunningCount++;
	Unlock();
	while (!Thread_Resume(&reserved->Thread))
		Thread_Sleep(0);

	for (;;)
	{
		Lock(__FILE__, __LINE__);
		int done = Loader.ForcedFlag == 0 && reserved->Suspended;
		Unlock();
		if (done || System_PollMessages() != 0)
			break;
		Async_ServeMainThreadRequests();
		Thread_Sleep(1);
	}
	return 0;
}

int32_t Async_RequestMainThreadCall(MainThreadRequest *request)
{
	if (!LockBelowLimit(Loader.RequestCount, ZQ_ASYNC_THREAD_COUNT,
	                    L"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します\n"))
		return -1;
	uint32_t threadId = Thread_GetCurrentId();
	int index = -1;
	for (int i = 0; i < ZQ_ASYNC_THREAD_COUNT && index < 0; i++)
	{
		if (Thread_HasHandle(&Loader.Slots[i].Thread) && Loader.Slots[i].Thread.Id == threadId)
			index = i;
	}
	if (index < 0)
	{
		Unlock();
		Log_AddTextUtf16(L"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n");
		return -1;
	}

	AsyncThreadSlot *slot = &Loader.Slots[index];
	request->Result = 0;
	request->SlotIndex = index;
	Loader.Requests[Loader.RequestCount++] = request;
	slot->Waiting = 1;
	// Let another thread go on working while this one waits.
	Async_ResumeThreads(1);
	MarkParked(slot);
	slot->SuspendedForRequest = 1;
	Loader.ParkedForRequestCount++;
	Unlock();
	Thread_SuspendCurrent();
	return request->Result;
}

int Async_ServeMainThreadRequests(void)
{
	if (!Loader.Initialized || !Async_IsMainThread())
		return -1;
	Lock(__FILE__, __LINE__);
	if (Loader.RequestCount > 0)
	{
		int32_t start = System_GetTimeMs();
		int served = 0;
		while (served < Loader.RequestCount && ((System_GetTimeMs() - start) & 0x7FFFFFFF) <= RequestBudgetMs)
		{
			MainThreadRequest *request = Loader.Requests[served++];
			request->Result = request->Callback(request);
			Loader.Slots[request->SlotIndex].Waiting = 0;
			Async_ResumeThreads(0);
		}
		Loader.RequestCount -= served;
		Mem_MoveBytes(Loader.Requests, Loader.Requests + served, (uint32_t)(sizeof(Loader.Requests[0]) * Loader.RequestCount));
	}

	// Keep the loading threads busy, one fewer than may run so that the main
	// thread keeps a processor.
	if (Loader.ItemCount > 0)
	{
		int wanted = Loader.ActiveCount - 1 < 1 ? 1 : Loader.ActiveCount - 1;
		if (Loader.ItemCount < wanted)
			wanted = Loader.ItemCount;
		for (int missing = wanted - Loader.RunningCount; missing > 0; missing--)
			Async_ResumeThreads(0);
	}
	Unlock();
	return 0;
}
