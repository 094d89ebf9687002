// The main function shared by every test executable. The graphics core
// reaches the recording back end (RecordingBackEnd.h) in place of the
// library's Direct3D back ends, and Direct3D 11 does not start unless a test
// asks for it. After the tests it checks that no block is left in the
// library's heaps (a leak fails the run and the leaked blocks are listed)
// and that no sound stream is left open. Only a run in which at least one
// test ran and every test passed ends with the line that the CTest wrapper
// (run-test.sh) looks for.

#include "RecordingBackEnd.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqTestExit.h"
#include "ZqTestLog.h"
#include "ZqTestThreads.h"

#include "ZqMemory.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

static int RunTests(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	RecordingBackEnd_Install();
	// Direct3D 11 starts only in the tests that ask for it.
	D3D11StartEnabled = 0;
	int result = RUN_ALL_TESTS();

	int32_t blocks = Mem_GetAllocCount();
	if (blocks != 0)
	{
		size_t mark = TestLog_Mark();
		Mem_DumpAll();
		fprintf(stderr, "LEAK CHECK FAILED: %d block(s), %u byte(s) left in the library's heaps:%s", (int)blocks,
		        (unsigned)Mem_GetAllocTotal(), TestLog_Since(mark).c_str());
		return 1;
	}
	// A sound stream or DirectSound device still open when the process
	// ends is killed with it, and Wine 8 then now and then crashes the
	// process on the way out (status 139): whatever sound the library
	// opened, its end must have closed. Threads that cannot be listed fail
	// the check too.
	std::string running;
	for (const std::string &name : TestThreads_Names())
		if (name == "winepulse_timer_loop" || name == "wine_dsound_mixer" || name == ZQ_TEST_THREADS_UNREADABLE)
			running += " " + name;
	if (!running.empty())
	{
		fprintf(stderr, "SOUND CHECK FAILED: threads of open sound streams left running:%s\n", running.c_str());
		return 1;
	}
	// The run's last line: tests/run-test.sh passes only a run that wrote
	// it (a process that a signal ended exits with 0 under Wine). A run in
	// which no test ran (a filter that names none, say after a rename)
	// passed nothing.
	const testing::UnitTest &run = *testing::UnitTest::GetInstance();
	int ran = run.test_to_run_count() - run.skipped_test_count();
	if (result == 0 && ran == 0)
	{
		fprintf(stderr, "ZqTest: no test ran\n");
		return 1;
	}
	if (result == 0)
		printf("ZqTest: the run ended, every test passed\n");
	return result;
}

int main(int argc, char **argv)
{
	return ZqTestExit(RunTests(argc, argv));
}
