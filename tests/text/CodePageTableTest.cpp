// The first build of a code-page table, raced by several threads. The race
// runs in a fresh process (a death-test child), where no table is built yet.

#include "TextTestUtil.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Every thread converts as soon as all are ready; each must see the whole
// table, and ISO-8859-15 must never show a code-page-1252 character in one
// of its eight replaced entries. Exits with the number of wrong results.
void RaceFirstBuilds(void)
{
	// As in the library, the system API table is bound before any other
	// thread starts.
	EnsureSystemApisBound();
	const int threads = 8;
	std::atomic<int> ready{0};
	std::atomic<int> wrong{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; t++)
		workers.emplace_back([&] {
			ready++;
			while (ready < threads)
			{
			}
			if (ConvertCharCode(0xA4, ZQ_TEXTENC_ISO_8859_15, ZQ_TEXTENC_UTF16LE) != 0x20AC)
				wrong++;
			if (ConvertCharCode(0xB0A1, ZQ_TEXTENC_GBK, ZQ_TEXTENC_UTF16LE) != 0x554A) // 啊
				wrong++;
			if (ConvertCharCode(0x20AC, ZQ_TEXTENC_UTF16LE, ZQ_TEXTENC_ISO_8859_15) != 0xA4)
				wrong++;
		});
	for (std::thread &worker : workers)
		worker.join();
	exit(wrong);
}

TEST(CodePageTable, FirstUseFromManyThreadsSeesCompleteTables)
{
	for (int run = 0; run < 3; run++)
		EXPECT_EXIT(RaceFirstBuilds(), testing::ExitedWithCode(0), "");
}

} // namespace
