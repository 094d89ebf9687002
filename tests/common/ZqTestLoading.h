// ZqTestLoading.h
// Work done on the library's loading threads in tests: jobs packed as load
// items, run while the main thread serves the loading threads' requests.

#ifndef ZQ_TEST_LOADING_H
#define ZQ_TEST_LOADING_H

#include "ZqASyncLoad.h"

#include <functional>

// A load item that runs the job (one job at a time); NULL when none can be
// had.
AsyncLoadItem *TestLoading_MakeItem(std::function<void()> job);
// Runs the job on a loading thread and serves the main-thread requests of
// the loading threads until no item is left; whether that took less than
// a minute.
bool TestLoading_Run(std::function<void()> job);
// On a loading thread: returns once the main thread has served a request,
// as the main thread does while it waits for a load.
void TestLoading_AwaitMainThreadWait(void);

#endif
