// ZqTestLoading.cpp

#include "ZqTestLoading.h"

#include "ZqTestWait.h"

namespace
{

// Shared by all items, since RunJob ignores its argument: making a second item before the first
// has run replaces the first one's job.
std::function<void()> Job;

void RunJob(AsyncLoadItem *)
{
	Job();
}

int32_t NoWork(MainThreadRequest *)
{
	return 1;
}

} // namespace

AsyncLoadItem *TestLoading_MakeItem(std::function<void()> job)
{
	AsyncLoadItem *item = Async_AllocItem(0);
	if (item != NULL)
	{
		Job = job;
		item->Process = RunJob;
	}
	return item;
}

bool TestLoading_Run(std::function<void()> job)
{
	AsyncLoadItem *item = TestLoading_MakeItem(job);
	if (item == NULL || Async_AddItem(item) != 0)
		return false;
	// Requests are served on every poll, because a job waiting in TestLoading_AwaitMainThreadWait
	// cannot finish, nor the count reach 0, otherwise.
	return TestPollFor(60, [] {
		Async_ServeMainThreadRequests();
		return Async_GetItemCount() == 0;
	});
}

void TestLoading_AwaitMainThreadWait(void)
{
	MainThreadRequest request = {NoWork, 0, 0};
	Async_RequestMainThreadCall(&request);
}
