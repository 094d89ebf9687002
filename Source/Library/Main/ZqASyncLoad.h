// ZqASyncLoad.h
// Asynchronous loading. A loading call packs its parameters into a load
// item and registers it in a table of 32,768 items; one of 32 worker threads
// takes the oldest waiting item and runs its process function. Work that
// must run on the main thread is handed over as a MainThreadRequest and
// served by the main thread within 2 ms slices. The main thread can also
// force one item to finish at once on a 33rd, reserved thread.

#ifndef ZQ_ASYNCLOAD_H
#define ZQ_ASYNCLOAD_H

#include "ZqThread.h"

#include <stdint.h>
#include <wchar.h>

const int ZQ_ASYNC_WORKER_COUNT = 32;
const int ZQ_ASYNC_THREAD_COUNT = 33;     // the workers and the reserved thread
const int ZQ_ASYNC_RESERVED_SLOT = 32;
const int ZQ_ASYNC_ITEM_MAX = 32768;

struct AsyncLoadItem;
typedef void (*AsyncProcessFunction)(AsyncLoadItem *item);

// One load item: a head, then the packed parameters.
struct AsyncLoadItem
{
	int32_t SlotIndex;            // its place in the item table
	int32_t Running;              // a thread has taken it
	int *DeleteNotify;            // when set, the int becomes 1 when the item is removed
	int32_t RegisteredTime;       // System_GetTimeMs when registered
	AsyncProcessFunction Process; // run by the thread that takes the item
	unsigned char Params[1];      // the parameter area
};

// A call a loading thread hands to the main thread. Callers embed it at the
// start of their own record, which carries the call's arguments after it.
struct MainThreadRequest
{
	int32_t (*Callback)(MainThreadRequest *request); // run on the main thread
	int32_t SlotIndex;                               // the requesting thread's slot, filled when queued
	int32_t Result;                                  // the callback's result, 0 until served
};

int Async_Initialize(uint32_t mainThreadId);
int Async_Terminate(void);
int Async_IsMainThread(void);
int Async_StartThreads(int processorCount);
int Async_StopThreads(void);
int Async_SetThreadCount(int count);

// Parameter packing. Each call writes at *offset into target and advances
// *offset; with a NULL target only the offset advances (the sizing pass).
// Nothing is aligned. Texts are UTF-16; a text or block too long for the
// 16-bit length field is refused with -1 and a log line.
int Async_PutInt(void *target, int *offset, int32_t value);
int Async_PutInt64(void *target, int *offset, uint32_t low, uint32_t high);
int Async_PutString(void *target, int *offset, const wchar_t *text);
int Async_PutBlock(void *target, int *offset, const void *data, int size);
int32_t Async_GetInt(const void *source, int *offset);
int64_t Async_GetInt64(const void *source, int *offset);
// The text, or NULL for a NULL text.
const wchar_t *Async_GetString(const void *source, int *offset);
// The bytes of the block.
const void *Async_GetBlock(const void *source, int *offset);

// Items.
AsyncLoadItem *Async_AllocItem(int paramSize);
// An item packed by pack(target, offset) twice: once with a NULL target to
// measure, once into the item. NULL when pack refuses (returns false) or
// the item cannot be had.
template <typename Pack> AsyncLoadItem *Async_PackItem(Pack pack, AsyncProcessFunction process)
{
	int size = 0;
	if (!pack((void *)0, &size))
		return 0;
	AsyncLoadItem *item = Async_AllocItem(size);
	if (item == 0)
		return 0;
	int offset = 0;
	pack((void *)item->Params, &offset);
	item->Process = process;
	return item;
}
int Async_AddItem(AsyncLoadItem *item);
// 0; -1 for an empty slot; -2 when onlyIfIdle is set and a thread runs it.
int Async_DeleteItem(int index, int onlyIfIdle);
int Async_GetItemCount(void);
int Async_FinishItemNow(int index);

// Main-thread requests.
int32_t Async_RequestMainThreadCall(MainThreadRequest *request);
int Async_ServeMainThreadRequests(void);

// A call a loading thread hands to the main thread: the request's head,
// then the call with its arguments captured by value. Pointers among the
// arguments point into the caller's memory, which lives while the caller
// waits for the main thread.
template <typename Call> struct AsyncCallRequest : MainThreadRequest
{
	Call Function;
};

template <typename Call> int32_t Async_RunCallRequest(MainThreadRequest *request)
{
	return (int32_t) static_cast<AsyncCallRequest<Call> *>(request)->Function();
}

// With loadingThread 0 the call itself, here; otherwise the call run by the
// main thread in its message pump, this thread waiting meanwhile, and its
// result (-1 when the request is refused). The device wrappers' loading-
// thread forms are built on it.
template <typename Call> int32_t Async_CallOnMainThread(int loadingThread, Call call)
{
	if (!loadingThread)
		return (int32_t)call();
	AsyncCallRequest<Call> request{{Async_RunCallRequest<Call>, 0, 0}, call};
	return Async_RequestMainThreadCall(&request);
}

int Async_ResumeThreads(int extra);
void Async_ThreadMain(ThreadRecord *slot, void *userData);

#endif
