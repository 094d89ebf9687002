// The test program's thread is the library's main thread: the loader is
// set up for it before the first test and ended after the last.

#include "ZqASyncLoad.h"

#include <gtest/gtest.h>

namespace
{

class LoaderEnvironment : public testing::Environment
{
public:
	void SetUp() override
	{
		ASSERT_EQ(Async_Initialize(GetCurrentThreadId()), 0);
	}

	void TearDown() override
	{
		EXPECT_EQ(Async_Terminate(), 0);
	}
};

testing::Environment *const Environment = testing::AddGlobalTestEnvironment(new LoaderEnvironment);

} // namespace
