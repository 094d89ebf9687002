// ZqTestAsync.h
// Running work on an asynchronous-loading thread in tests, while the main
// thread serves the requests that work hands to it.

#ifndef ZQ_TEST_ASYNC_H
#define ZQ_TEST_ASYNC_H

#include "ZqASyncLoad.h"
#include "ZqTestWait.h"

#include <atomic>
#include <functional>

#include <string.h>

// Runs work on a loading thread and serves the main-thread requests until
// it is done; false when it did not finish within ten seconds.
inline bool TestAsync_RunOnLoadingThread(std::function<void()> work)
{
	struct Job
	{
		std::function<void()> Work;
		std::atomic<int> Done{0};
	} job;
	job.Work = work;
	AsyncLoadItem *item = Async_AllocItem((int)sizeof(Job *));
	if (item == NULL)
		return false;
	Job *pointer = &job;
	memcpy(item->Params, &pointer, sizeof(pointer));
	item->Process = [](AsyncLoadItem *loaded) {
		Job *running;
		memcpy(&running, loaded->Params, sizeof(running));
		running->Work();
		running->Done = 1;
	};
	if (Async_AddItem(item) < 0)
		return false;
	return TestPollFor(10, [&] {
		Async_ServeMainThreadRequests();
		return job.Done != 0;
	});
}

#endif
