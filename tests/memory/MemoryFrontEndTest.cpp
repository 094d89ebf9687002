// The memory front end: routing, totals, resizing, dumps, the heap clock,
// and its lock against the log's.

#include "HeapTestSupport.h"

#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string.h>
#include <thread>

namespace
{

// Routing is read from the Heap field of the block's tag. The boundary is inclusive: 0x10000 bytes
// share the heap of the 16-byte block, and one byte more goes to the other heap.
TEST(MemoryFrontEnd, SmallAndLargeRequestsGoToTheirHeaps)
{
	void *tiny = Mem_Allocate(16, __FILE__, __LINE__);
	void *limit = Mem_Allocate(0x10000, __FILE__, __LINE__);
	void *above = Mem_Allocate(0x10001, __FILE__, __LINE__);
	void *huge = Mem_Allocate(5 << 20, __FILE__, __LINE__);
	ASSERT_TRUE(tiny && limit && above && huge);
	EXPECT_EQ(TagOf(limit)->Heap, TagOf(tiny)->Heap);
	EXPECT_NE(TagOf(above)->Heap, TagOf(tiny)->Heap);
	EXPECT_EQ(TagOf(huge)->Heap, TagOf(above)->Heap);
	EXPECT_EQ((uintptr_t)huge % 16, 0u);

	// A resize stays in the block's own heap, whatever the new size.
	void *grown = Mem_Reallocate(tiny, 0x20000, __FILE__, __LINE__);
	// As a new request 0x20000 bytes would be over the small heap's limit, so finding the block
	// there shows that the resize did not route again.
	ASSERT_NE(grown, nullptr);
	EXPECT_EQ(TagOf(grown)->Heap, TagOf(limit)->Heap);

	for (void *block : {grown, limit, above, huge})
		EXPECT_EQ(Mem_Free(block), 0);
	EXPECT_EQ(Mem_Check(), 0);
}

TEST(MemoryFrontEnd, TotalsFollowTheLiveBlocks)
{
	int32_t count = Mem_GetAllocCount();
	// The totals span the whole process, so the test works with differences from these starting
	// values. They count requested bytes, not block sizes: 10 and 20 add exactly 30.
	uint32_t total = Mem_GetAllocTotal();
	void *ten = Mem_Allocate(10, __FILE__, __LINE__);
	void *twenty = Mem_Allocate(20, __FILE__, __LINE__);
	EXPECT_EQ(Mem_GetAllocCount(), count + 2);
	EXPECT_EQ(Mem_GetAllocTotal(), total + 30);
	Mem_Free(ten);
	EXPECT_EQ(Mem_GetAllocCount(), count + 1);
	EXPECT_EQ(Mem_GetAllocTotal(), total + 20);

	twenty = Mem_Reallocate(twenty, 50, __FILE__, __LINE__);
	EXPECT_EQ(Mem_GetAllocCount(), count + 1);
	EXPECT_EQ(Mem_GetAllocTotal(), total + 50);
	Mem_Free(twenty);

	// A request of 0 bytes is a valid 1-byte block.
	void *empty = Mem_Allocate(0, __FILE__, __LINE__);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(GetAllocSize(empty, 0), 1u);
	EXPECT_EQ(Mem_GetAllocTotal(), total + 1);
	Mem_Free(empty);
	EXPECT_EQ(Mem_Free(nullptr), 0);
	EXPECT_EQ(Mem_GetAllocCount(), count);
	EXPECT_EQ(Mem_GetAllocTotal(), total);
}

TEST(MemoryFrontEnd, ZeroedAllocationAndResizeOfNull)
{
	uint8_t *dirty = (uint8_t *)Mem_Allocate(200, __FILE__, __LINE__);
	// Leaves non-zero bytes behind, so that a zeroed block reusing this memory cannot pass by
	// luck.
	memset(dirty, 0xCC, 200);
	Mem_Free(dirty);
	uint8_t *zeroed = (uint8_t *)Mem_AllocZero(200, __FILE__, __LINE__);
	ASSERT_NE(zeroed, nullptr);
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(zeroed[i], 0) << i;
	Mem_Free(zeroed);

	void *fresh = Mem_Reallocate(nullptr, 40, "fresh.cpp", 12);
	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(GetAllocSize(fresh, 0), 40u);
	EXPECT_STREQ(TagOf(fresh)->Name, "fresh.cpp");
	Mem_Free(fresh);
}

TEST(MemoryFrontEnd, ResizeToZeroFailsWithADumpAndKeepsTheBlock)
{
	uint8_t *block = (uint8_t *)Mem_Allocate(3, "keep/ResizeZero.cpp", 77);
	memcpy(block, "xyz", 3);
	int32_t count = Mem_GetAllocCount();
	uint32_t total = Mem_GetAllocTotal();
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Mem_Reallocate(block, 0, __FILE__, __LINE__), nullptr);
	std::string dump = TestLog_Since(mark);
	EXPECT_EQ(dump.compare(0, 19, "\nAlloc memory dump\n"), 0) << dump;
	// The dump shows the tail of the file name: of the 19 characters passed in, the last 17
	// remain. The data bytes 78 79 7a are "xyz" in hex.
	EXPECT_NE(dump.find("file:ep/ResizeZero.cpp  "), std::string::npos) << dump;
	EXPECT_NE(dump.find("data:[78 79 7a]\n"), std::string::npos) << dump;
	EXPECT_EQ(memcmp(block, "xyz", 3), 0);
	EXPECT_EQ(GetAllocSize(block, 0), 3u);
	EXPECT_EQ(Mem_GetAllocCount(), count);
	EXPECT_EQ(Mem_GetAllocTotal(), total);
	Mem_Free(block);
}

TEST(MemoryFrontEnd, DumpOfNoLiveBlocks)
{
	ASSERT_EQ(Mem_GetAllocCount(), 0) << "every other test frees its blocks";
	size_t mark = TestLog_Mark();
	Mem_DumpAll();
	EXPECT_EQ(TestLog_Since(mark), "\nAlloc memory dump\n\tTotal size:0(0.000kb)  Alloc num:0\n\n");

	void *block = Mem_Allocate(1536, __FILE__, __LINE__);
	mark = TestLog_Mark();
	EXPECT_EQ(Mem_LogTotals(), 0);
	EXPECT_EQ(TestLog_Since(mark), "\tTotal size:1536(1.500kb)  Alloc num:1\n");
	Mem_Free(block);
}

TEST(MemoryFrontEnd, HeapClockStampsNewBlocks)
{
	EXPECT_EQ(Mem_UpdateHeapClock(), 0);
	uint16_t expected = (uint16_t)(System_GetTimeMs() / 1000);
	void *block = Mem_Allocate(8, __FILE__, __LINE__);
	// The subtraction is done in 16 bits so that it survives a wrap of the clock: a stamp of 65535
	// and an expected 0 give 1. One second of slack covers a second boundary passing between the
	// update and the reading.
	EXPECT_LE((uint16_t)(expected - TagOf(block)->Time), 1) << "the clock is in seconds";
	Mem_Free(block);
}

TEST(MemoryFrontEnd, TerminateReleasesTheHeapsAndUseStartsThemAgain)
{
	ASSERT_EQ(Mem_GetAllocCount(), 0);
	EXPECT_EQ(Mem_Terminate(), 0);
	// Ending twice is accepted, and the check passes with no heaps. The allocation below then
	// starts them without an explicit Mem_Initialize, which in turn succeeds on heaps already
	// running.
	EXPECT_EQ(Mem_Terminate(), 0);
	EXPECT_EQ(Mem_Check(), 0);
	void *block = Mem_Allocate(100, __FILE__, __LINE__);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(Mem_Check(), 0);
	Mem_Free(block);
	EXPECT_EQ(Mem_Initialize(), 0);
}

TEST(MemoryFrontEnd, RandomWorkloadKeepsContentsAndTotals)
{
	// The fixed seed repeats the same sequence in each run, so a failing step can be reproduced.
	std::mt19937 random(99);
	struct Live
	{
		uint8_t *pointer;
		uint32_t size;
	};
	std::vector<Live> live;
	int32_t count = Mem_GetAllocCount();
	uint64_t expectedTotal = Mem_GetAllocTotal();
	for (int step = 0; step < 3000; step++)
	{
		int action = random() % 10;
		if (action < 5 || live.empty())
		{
			// About one request in fifty is 0x10000 bytes or more, which brings in the large heap;
			// the rest stay below 5000 and may be 0.
			uint32_t size = random() % 50 == 0 ? 0x10000 + random() % 300000 : random() % 5000;
			uint8_t *block = (uint8_t *)Mem_Allocate(size, __FILE__, __LINE__);
			ASSERT_NE(block, nullptr);
			if (size == 0)
				size = 1;
			// The fill byte is the low byte of the size, so the contents can be checked later from
			// the size alone: 300 bytes are filled with 44.
			memset(block, (uint8_t)size, size);
			live.push_back({block, size});
			expectedTotal += size;
		}
		else if (action < 8)
		{
			size_t index = random() % live.size();
			Live block = live[index];
			for (uint32_t i = 0; i < block.size; i += 97)
				ASSERT_EQ(block.pointer[i], (uint8_t)block.size);
			Mem_Free(block.pointer);
			expectedTotal -= block.size;
			live.erase(live.begin() + index);
		}
		else
		{
			Live &block = live[random() % live.size()];
			uint32_t size = 1 + random() % 20000;
			uint8_t *resized = (uint8_t *)Mem_Reallocate(block.pointer, size, __FILE__, __LINE__);
			ASSERT_NE(resized, nullptr);
			// A resize preserves the smaller of the two sizes, still in the old size's pattern.
			// That has to be checked before the refill below.
			uint32_t kept = std::min(size, block.size);
			for (uint32_t i = 0; i < kept; i += 89)
				ASSERT_EQ(resized[i], (uint8_t)block.size);
			memset(resized, (uint8_t)size, size);
			// The old size is needed here, so this comes before the assignment through the
			// reference, which overwrites the entry in live.
			expectedTotal = expectedTotal - block.size + size;
			block = {resized, size};
		}
		ASSERT_EQ(Mem_GetAllocTotal(), (uint32_t)expectedTotal);
	}
	EXPECT_EQ(Mem_Check(), 0);
	for (Live &block : live)
		Mem_Free(block.pointer);
	EXPECT_EQ(Mem_GetAllocCount(), count);
	EXPECT_EQ(Mem_Check(), 0);
}

// One thread fails allocations, which dump to the log under the memory
// lock; the other logs long texts, which the log may allocate for under its
// own lock. With the two locks always taken in one order both finish.
TEST(MemoryFrontEnd, AllocatingAndLoggingThreadsDoNotDeadlock)
{
	std::atomic<int> finished{0};
	std::thread allocating([&] {
		for (int i = 0; i < 40; i++)
			EXPECT_EQ(Mem_Allocate(0xFFFFFFFFu, __FILE__, __LINE__), nullptr);
		finished++;
	});
	std::thread logging([&] {
		std::wstring text(3000, L'x');
		for (int i = 0; i < 40; i++)
		{
			Log_AddTextW(text.c_str());
			Log_FormatUtf16(L"%ls", L"y");
		}
		finished++;
	});
	// Polls instead of joining, since a join on a deadlocked thread would not return.
	for (int i = 0; i < 60000 && finished < 2; i++)
		Sleep(1);
	if (finished < 2)
	{
		ADD_FAILURE() << "the threads deadlocked";
		fflush(stdout);
		// Stuck threads can be neither joined nor destroyed while joinable, so the process ends
		// here with code 3. TerminateProcess does not flush the C streams, hence the flush before
		// it.
		TerminateProcess(GetCurrentProcess(), 3);
	}
	allocating.join();
	logging.join();
}

} // namespace
