// ZqASyncLoad.h
// Asynchronous loading: the hand-over of calls from loading threads to the
// main thread.
//
// Only the request record and its entry point stand here so far; the
// loading threads and the item table come with the asynchronous-loading
// module itself.

#ifndef ZQ_ASYNCLOAD_H
#define ZQ_ASYNCLOAD_H

#include <stdint.h>

// A call a loading thread hands to the main thread. Callers embed it at the
// start of their own record, which carries the call's arguments after it.
struct MainThreadRequest
{
	int32_t (*Callback)(MainThreadRequest *request); // run on the main thread
	int32_t SlotIndex;                               // the requesting thread's slot, filled when queued
	int32_t Result;                                  // the callback's result, 0 until served
};

// Runs the request's callback on the main thread and returns its result;
// -1 when the caller is not a loading thread or the queue is full.
int Async_RequestMainThreadCall(MainThreadRequest *request);

#endif
