// ZqASyncLoad.cpp
// Asynchronous loading.

#include "ZqASyncLoad.h"

int Async_RequestMainThreadCall(MainThreadRequest *request)
{
	// No loading threads run yet, so no caller can be one.
	(void)request;
	return -1;
}
