// The TLSF and list heaps: block placement, splitting, merging, regions,
// growth, resizing and IDs.

#include "HeapTestSupport.h"

#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>

namespace
{

// Turns the 0 that Heap_CheckGuards returns for undamaged guards into true.
bool GuardsIntact(const MemTag *tag)
{
	return Heap_CheckGuards(tag) == 0;
}

// Follows one block from a fresh region to its release and pins the exact tag contents on the way.
TEST(Heap, FreshRegionAndOneByteBlockPlacement)
{
	TestHeap t(4096);
	HeapRecord &heap = t.Heap;
	ASSERT_NE(heap.FirstTag, nullptr);
	// The region's own header comes first and the tags start behind it. The 4096 bytes counted
	// below are the tag area without that header.
	EXPECT_EQ((uint8_t *)heap.FirstTag, t.Region + RegionHeaderSize);
	EXPECT_EQ(heap.FreeTagNum, 1);
	EXPECT_EQ(heap.TotalFreeSize, 4096u);
	EXPECT_EQ(heap.FirstHeapMem->TagAreaSize, 4096u);
	EXPECT_EQ(heap.UseTagNum, 0);
	EXPECT_EQ(HeapErrorCheck(&heap), 0);

	// More than 16 bits on purpose: the tag keeps the low 16, so 0x12345 is read back as 0x2345.
	Heap_SetTime(&heap, 0x12345);
	MemTag *first = heap.FirstTag;
	uint8_t *user = (uint8_t *)Heap_Allocate(&heap, 1, 16, 0, "C:/a/long/path/to/AllocatingFile.cpp", 0x23456, 0);
	ASSERT_NE(user, nullptr);
	EXPECT_EQ(user, (uint8_t *)first + UserStartOffset);
	if (sizeof(void *) == 4)
	{
		// Fixes the distance from tag to user memory on 32-bit builds as a number, so a change in
		// the tag's layout is noticed.
		EXPECT_EQ(UserStartOffset, 96u);
	}
	EXPECT_EQ(TagOf(user), first) << "the back-distance word leads to the tag";

	EXPECT_EQ(first->MagicID, 0x4D454D44u);
	// The same value seen as bytes: the low byte 0x44 comes first in memory, so a memory view
	// shows DMEM.
	EXPECT_EQ(memcmp(first, "DMEM", 4), 0);
	// The end of the path is kept, cut to 17 characters, so the leading A of the file name is
	// lost.
	EXPECT_STREQ(first->Name, "llocatingFile.cpp");
	EXPECT_EQ(first->LineLow | ((first->Flags & MEMTAG_FLAG_LINE_HIGH) << 16), 0x23456u);
	EXPECT_EQ(first->Time, 0x2345);
	EXPECT_EQ(first->UserSize, 1u);
	EXPECT_EQ(first->Size, SmallBlockSize);
	// The block is the first in its region, so it has no lower neighbour, while the split-off
	// remainder adjoins it above.
	EXPECT_EQ(first->Flags & (MEMTAG_FLAG_USED | MEMTAG_FLAG_NEXT_ADJACENT | MEMTAG_FLAG_PREV_ADJACENT),
	          MEMTAG_FLAG_USED | MEMTAG_FLAG_NEXT_ADJACENT);
	EXPECT_EQ(IdOf(first), 1u) << "the region's free tag took ID 0";
	EXPECT_EQ(IdOf(first->Next), 2u) << "the remainder takes the next ID";
	EXPECT_STREQ(first->Next->Name, "Free");
	EXPECT_TRUE(GuardsIntact(first));
	EXPECT_TRUE(GuardsIntact(first->Next));
	EXPECT_EQ(GetAllocSize(user, 0), 1u);

	// No path gives "NoName"; a negative line is stored as 0; a larger
	// alignment is honoured.
	uint8_t *second = (uint8_t *)Heap_Allocate(&heap, 40, 64, 0, nullptr, -5, 0);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ((uintptr_t)second % 64, 0u);
	EXPECT_STREQ(TagOf(second)->Name, "NoName");
	EXPECT_EQ(TagOf(second)->LineLow, 0);
	EXPECT_EQ(TagOf(second)->Flags & MEMTAG_FLAG_LINE_HIGH, 0);
	EXPECT_EQ(HeapErrorCheck(&heap), 0);

	EXPECT_EQ(FreeMemory(user, 0), 0);
	EXPECT_EQ(FreeMemory(second, 0), 0);
	// Freeing null succeeds and does nothing.
	EXPECT_EQ(FreeMemory(nullptr, 0), 0);
	// One free tag with the full size again shows that both frees merged with their neighbours.
	EXPECT_EQ(heap.FreeTagNum, 1);
	EXPECT_EQ(heap.TotalFreeSize, 4096u);
	EXPECT_EQ(HeapErrorCheck(&heap), 0);
}

// A remainder too small to be a block of its own stays with the allocation. The two sizes lie 16
// bytes apart, on either side of that limit.
TEST(Heap, RemainderBelowTheSmallestBlockIsNotSplitOff)
{
	struct Case
	{
		uint32_t blockSize;
		bool split;
	} cases[] = {
		{SmallBlockSize + HEAP_MIN_BLOCK_SIZE - 16, false}, // the remainder would be 128 (143 at most)
		{SmallBlockSize + HEAP_MIN_BLOCK_SIZE, true},       // a remainder of 144 is split off
	};
	for (const Case &c : cases)
	{
		// The region is sized so that this single allocation leaves exactly the remainder under
		// test.
		TestHeap t(c.blockSize);
		void *user = Heap_Allocate(&t.Heap, 16, 0, 0, "split.cpp", 1, 0);
		ASSERT_NE(user, nullptr) << c.blockSize;
		MemTag *tag = TagOf(user);
		if (c.split)
		{
			EXPECT_EQ(tag->Size, SmallBlockSize);
			ASSERT_NE(tag->Next, nullptr);
			EXPECT_EQ((uint8_t *)tag->Next, (uint8_t *)tag + SmallBlockSize);
			EXPECT_EQ(tag->Next->Size, HEAP_MIN_BLOCK_SIZE);
			EXPECT_EQ(t.Heap.FreeTagNum, 1);
			EXPECT_EQ(t.Heap.TotalFreeSize, HEAP_MIN_BLOCK_SIZE);
		}
		else
		{
			// The 128 spare bytes stay in the block and count as used, so nothing is free.
			EXPECT_EQ(tag->Size, c.blockSize);
			EXPECT_EQ(tag->Next, nullptr);
			EXPECT_EQ(t.Heap.FreeTagNum, 0);
			EXPECT_EQ(t.Heap.TotalFreeSize, 0u);
		}
		EXPECT_EQ(t.Heap.TotalUseSize, tag->Size);
		EXPECT_EQ(HeapErrorCheck(&t.Heap), 0);
		FreeMemory(user, 0);
		// The free tag comes back in both cases, by merging after a split and by reusing the whole
		// block otherwise.
		EXPECT_EQ(t.Heap.FreeTagNum, 1);
	}
}

TEST(Heap, FreeingTheMiddleBlockMergesAllThree)
{
	TestHeap t(8192);
	void *a = Heap_Allocate(&t.Heap, 100, 0, 0, "m.cpp", 1, 0);
	void *b = Heap_Allocate(&t.Heap, 100, 0, 0, "m.cpp", 2, 0);
	void *c = Heap_Allocate(&t.Heap, 100, 0, 0, "m.cpp", 3, 0);
	void *d = Heap_Allocate(&t.Heap, 100, 0, 0, "m.cpp", 4, 0);
	MemTag *tagA = TagOf(a);
	// Added up before the frees, because the tags of b and c are absorbed by the merge and can't
	// be read afterwards.
	uint32_t spanned = TagOf(a)->Size + TagOf(b)->Size + TagOf(c)->Size;
	FreeMemory(a, 0);
	FreeMemory(c, 0);
	// Blocks a, c and the rest are free but separated by b and d, so nothing has merged yet.
	EXPECT_EQ(t.Heap.FreeTagNum, 3);
	FreeMemory(b, 0);
	EXPECT_EQ(t.Heap.FreeTagNum, 2);
	// The lowest tag survives a merge and takes over the sizes of those above it.
	EXPECT_EQ(tagA->Size, spanned);
	EXPECT_EQ(tagA->Next, TagOf(d));
	EXPECT_FALSE(tagA->Flags & MEMTAG_FLAG_USED);
	EXPECT_EQ(HeapErrorCheck(&t.Heap), 0);
	FreeMemory(d, 0);
	EXPECT_EQ(t.Heap.FreeTagNum, 1);
}

TEST(Heap, HeapAllocatedRegionsComeAndGo)
{
	RecordingPages pages;
	HeapRecord heap;
	// The alignment argument is 0, which selects the default of 16 checked below. Auto-growth is
	// on with a unit of 1 MB, and no region is given, so the first allocation must fetch one.
	ASSERT_EQ(Heap_Initialize(&heap, HEAP_METHOD_TLSF, 0, 1, 0x100000, &pages, RecordingAllocate, RecordingAddress,
	                          RecordingSize, RecordingFree, nullptr, 0, 0, 0, nullptr, 0, nullptr),
	          0);
	EXPECT_EQ(heap.Aligned, 16u);
	void *first = Heap_Allocate(&heap, 1000, 0, 0, "r.cpp", 1, 0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(GetAllocSize(first, 0), 1000u) << "the request after growth is the caller's";
	EXPECT_EQ(pages.Allocations, 1);
	EXPECT_TRUE(heap.FirstHeapMem->Flags & HEAPMEM_FLAG_HEAP_ALLOCATED);
	EXPECT_EQ(HeapErrorCheck(&heap), 0);

	// The region goes back the moment its only block is freed.
	FreeMemory(first, 0);
	EXPECT_EQ(pages.Frees, 1);
	EXPECT_EQ(heap.FirstHeapMem, nullptr);
	EXPECT_EQ(heap.FreeTagNum, 0);
	EXPECT_EQ(heap.TotalFreeSize, 0u);

	void *second = Heap_Allocate(&heap, 1000, 0, 0, "r.cpp", 2, 0);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(pages.Allocations, 2);

	// A region given by address stays when it empties; termination returns
	// only what the heap allocated itself.
	std::vector<uint8_t> given(4096 + 32);
	// The heap uses the vector's memory directly, so the vector has to outlive Heap_Terminate.
	EXPECT_EQ(Heap_AddRegion(&heap, given.data(), (uint32_t)given.size()), 0);
	EXPECT_EQ(Heap_AddRegion(&heap, given.data(), 0), -1);
	EXPECT_EQ(HeapErrorCheck(&heap), 0);
	// The second block is still in use here; termination succeeds all the same and gives its
	// region back.
	EXPECT_EQ(Heap_Terminate(&heap), 0);
	// One free from the emptied first region and one from termination. The vector's memory was not
	// handed to the free callback.
	EXPECT_EQ(pages.Frees, 2);
}

// Traced for a 4 MB unit: 4194304 + 1049584 + 31 is 5243919, rounded down to 5243904. The unit
// then halves to 2 MB and 1 MB, and after that the allocation gives up.
TEST(Heap, GrowthTriesHalvedUnitsDownToOneMegabyteThenFails)
{
	struct Case
	{
		uint32_t unit;
		std::vector<uint32_t> requests;
	} cases[] = {
		// need 1008 -> target 1008 + 1 MB; each request is (unit + target + 31) rounded down to 16.
		{4 << 20, {5243904, 3146752, 2098176}},
		{32 << 20, {34604032, 17826816, 9438208, 5243904, 3146752, 2098176}},
	};
	for (const Case &c : cases)
	{
		RecordingPages pages;
		// Each request is recorded and then refused, so the heap works through its whole list of
		// sizes.
		pages.Fail = true;
		HeapRecord heap;
		Heap_Initialize(&heap, HEAP_METHOD_TLSF, 16, 1, c.unit, &pages, RecordingAllocate, RecordingAddress,
		                RecordingSize, RecordingFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
		size_t mark = TestLog_Mark();
		EXPECT_EQ(Heap_Allocate(&heap, 1000, 0, 0, "g.cpp", 1, 0), nullptr);
		EXPECT_EQ(pages.Requests, c.requests);
		std::string expected;
		// One line for each refused request: three for the 4 MB unit and six for the 32 MB unit.
		for (size_t i = 0; i < c.requests.size(); i++)
			expected += u8"ヒープ用メモリの確保に失敗しました\n";
		EXPECT_EQ(TestLog_Since(mark), expected);
		Heap_Terminate(&heap);
	}

	// Without auto-growth nothing is asked for.
	RecordingPages pages;
	HeapRecord heap;
	Heap_Initialize(&heap, HEAP_METHOD_TLSF, 16, 0, 4 << 20, &pages, RecordingAllocate, RecordingAddress,
	                RecordingSize, RecordingFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
	EXPECT_EQ(Heap_Allocate(&heap, 1000, 0, 0, "g.cpp", 1, 0), nullptr);
	// The allocation fails without calling the callback at all.
	EXPECT_TRUE(pages.Requests.empty());
	Heap_Terminate(&heap);
}

TEST(Heap, ResizingKeepsThePointerWhenTheBlockCanGrowInPlace)
{
	TestHeap t(1 << 16);
	uint8_t *block = (uint8_t *)Heap_Allocate(&t.Heap, 64, 0, 0, "a.cpp", 1, 0);
	for (int i = 0; i < 64; i++)
		block[i] = (uint8_t)i;

	// Same size: the same pointer with a new stamp.
	uint32_t oldId = IdOf(TagOf(block));
	EXPECT_EQ(ReallocMemory(block, 0, 64, 0, "again.cpp", 9), block);
	// A resize counts as a new allocation for the ID, the file name and the line, even when the
	// size is unchanged.
	EXPECT_NE(IdOf(TagOf(block)), oldId);
	EXPECT_STREQ(TagOf(block)->Name, "again.cpp");
	EXPECT_EQ(TagOf(block)->LineLow, 9);

	// Growing into the free neighbour keeps the pointer and the bytes.
	EXPECT_EQ(ReallocMemory(block, 0, 1000, 0, "grow.cpp", 2), block);
	EXPECT_EQ(GetAllocSize(block, 0), 1000u);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(block[i], (uint8_t)i);
	// Fills the bytes gained by growing, so that the move below has to carry over all 1000 of
	// them.
	for (int i = 64; i < 1000; i++)
		block[i] = (uint8_t)(i * 7);
	EXPECT_EQ(HeapErrorCheck(&t.Heap), 0);

	// With a used block behind it, the block moves and keeps its bytes.
	void *behind = Heap_Allocate(&t.Heap, 32, 0, 0, "b.cpp", 1, 0);
	// The rest of the test depends on this: with a used block directly behind it, the first one
	// can't grow in place.
	ASSERT_EQ(TagOf(behind), TagOf(block)->Next);
	uint8_t *moved = (uint8_t *)ReallocMemory(block, 0, 3000, 0, "move.cpp", 3);
	ASSERT_NE(moved, nullptr);
	EXPECT_NE(moved, block);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(moved[i], (uint8_t)i);
	for (int i = 64; i < 1000; i++)
		ASSERT_EQ(moved[i], (uint8_t)(i * 7));
	// The moved block and the one behind it. The old copy was freed once its bytes had been
	// carried over.
	EXPECT_EQ(t.Heap.UseTagNum, 2);
	EXPECT_EQ(HeapErrorCheck(&t.Heap), 0);

	// Shrinking stays in place; size 0 fails and changes nothing.
	EXPECT_EQ(ReallocMemory(moved, 0, 10, 0, "shrink.cpp", 4), moved);
	EXPECT_EQ(ReallocMemory(moved, 0, 0, 0, "zero.cpp", 5), nullptr);
	EXPECT_EQ(GetAllocSize(moved, 0), 10u);
	// Unlike the C library's realloc, a null block is not treated as a new allocation.
	EXPECT_EQ(ReallocMemory(nullptr, 0, 10, 0, "null.cpp", 6), nullptr);
	EXPECT_EQ(HeapErrorCheck(&t.Heap), 0);
	FreeMemory(moved, 0);
	FreeMemory(behind, 0);
	EXPECT_EQ(t.Heap.FreeTagNum, 1);
}

TEST(Heap, IdsWrapAfter24Bits)
{
	TestHeap t(4096);
	// The last 24-bit value. The first block takes it and its remainder wraps to 0; the second
	// block is then cut from that remainder and takes 1.
	t.Heap.NextID = 0xFFFFFF;
	void *first = Heap_Allocate(&t.Heap, 16, 0, 0, "id.cpp", 1, 0);
	EXPECT_EQ(IdOf(TagOf(first)), 0xFFFFFFu);
	EXPECT_EQ(IdOf(TagOf(first)->Next), 0u);
	void *second = Heap_Allocate(&t.Heap, 16, 0, 0, "id.cpp", 2, 0);
	EXPECT_EQ(IdOf(TagOf(second)), 1u);
	FreeMemory(first, 0);
	FreeMemory(second, 0);
}

// The fourth argument of Heap_Allocate chooses the end: 0 places at the low end, 1 at the top.
TEST(Heap, ListMethodPlacesFromTheLowEndOrTheTop)
{
	for (bool separate : {false, true})
	{
		TestHeap t(8192, HEAP_METHOD_LIST, separate);
		HeapRecord &heap = t.Heap;
		uint8_t *areaEnd = heap.FirstHeapMem->TagAreaAddress + heap.FirstHeapMem->TagAreaSize;
		void *low = Heap_Allocate(&heap, 100, 0, 0, "low.cpp", 1, 0);
		void *top = Heap_Allocate(&heap, 100, 0, 1, "top.cpp", 2, 0);
		ASSERT_NE(low, nullptr);
		ASSERT_NE(top, nullptr);
		// A separate-info heap hands out the tag as its handle, so TagOf is used just for the
		// combined layout.
		MemTag *lowTag = separate ? (MemTag *)low : TagOf(low);
		MemTag *topTag = separate ? (MemTag *)top : TagOf(top);
		EXPECT_EQ(lowTag, heap.FirstTag) << separate;
		EXPECT_EQ(topTag, heap.LastTag) << separate;
		// The 100 bytes are rounded up to 112. The combined layout adds an end guard behind them,
		// while a separate-info block ends with the user memory itself.
		uint8_t *topEnd = topTag->UserAddress + 112 + (separate ? 0 : HEAP_GUARD_SIZE);
		EXPECT_EQ(topEnd, areaEnd) << "the top block ends at the region's end";
		EXPECT_EQ(heap.FreeTagNum, 1);
		EXPECT_EQ(HeapErrorCheck(&heap), 0);

		// The free list stays in address order through frees and merges.
		void *middle = Heap_Allocate(&heap, 200, 0, 0, "mid.cpp", 3, 0);
		EXPECT_EQ(FreeMemory(low, separate), 0);
		EXPECT_EQ(heap.FreeTagNum, 2);
		// The freed block has the lowest address, so it must become the head of the list, ahead of
		// the gap that was already there.
		EXPECT_EQ(heap.FirstFreeTag, heap.FirstTag);
		EXPECT_EQ(HeapErrorCheck(&heap), 0);
		EXPECT_EQ(FreeMemory(middle, separate), 0);
		EXPECT_EQ(FreeMemory(top, separate), 0);
		EXPECT_EQ(heap.FreeTagNum, 1);
		EXPECT_EQ(heap.TotalFreeSize, heap.FirstHeapMem->TagAreaSize);
		EXPECT_EQ(HeapErrorCheck(&heap), 0);
		if (separate)
		{
			// After the last merge a single free tag is left; the records of the absorbed tags
			// were given back.
			EXPECT_EQ(heap.SepTagArrayUseNum, 1);
		}
	}
}

// Random allocations, resizes and frees on every kind of heap, with the
// full check and the contents verified as they go.
TEST(Heap, RandomOperationsKeepEveryHeapConsistent)
{
	struct Config
	{
		int method;
		bool separate;
	} configs[] = {{HEAP_METHOD_TLSF, false}, {HEAP_METHOD_TLSF, true}, {HEAP_METHOD_LIST, false},
	               {HEAP_METHOD_LIST, true}};
	for (const Config &config : configs)
	{
		TestHeap t(1 << 18, config.method, config.separate);
		HeapRecord &heap = t.Heap;
		// A fixed seed for each configuration, so a failing step number can be reproduced.
		std::mt19937 random(config.method * 2 + config.separate);
		// What the test knows about a block: its handle, its size and the seed from which its
		// contents can be recomputed.
		struct Live
		{
			void *handle;
			uint32_t size;
			uint8_t seed;
		};
		std::vector<Live> live;
		auto userOf = [&](void *handle) {
			return config.separate ? ((MemTag *)handle)->UserAddress : (uint8_t *)handle;
		};
		// Byte i holds seed + i modulo 256, so contents that are shifted or taken from another
		// block are noticed.
		auto fill = [&](Live &block) {
			uint8_t *user = userOf(block.handle);
			for (uint32_t i = 0; i < block.size; i++)
				user[i] = (uint8_t)(block.seed + i);
		};
		// The size is passed in, because after a resize just the bytes common to both sizes can be
		// compared.
		auto verify = [&](const Live &block, uint32_t size) {
			uint8_t *user = userOf(block.handle);
			for (uint32_t i = 0; i < size; i++)
				if (user[i] != (uint8_t)(block.seed + i))
					return false;
			return true;
		};
		for (int step = 0; step < 1500; step++)
		{
			// Of ten values, 0 to 4 allocate, 5 to 7 free and 8 or 9 resize. With nothing live the
			// step allocates whatever was drawn.
			int action = random() % 10;
			if (action < 5 || live.empty())
			{
				// Mostly 1 to 300 bytes, and in about a quarter of the cases up to 6000, so that
				// small and large blocks mix.
				uint32_t size = 1 + random() % (random() % 4 == 0 ? 6000 : 300);
				int fromTop = config.method == HEAP_METHOD_LIST ? (int)(random() % 2) : 0;
				void *handle = Heap_Allocate(&heap, size, random() % 4 == 0 ? 64 : 0, fromTop, "rnd.cpp", step, 0);
				// A full heap is an accepted outcome. The step is skipped and the record of live
				// blocks stays right.
				if (handle == nullptr)
					continue;
				Live block{handle, size, (uint8_t)random()};
				fill(block);
				live.push_back(block);
			}
			else if (action < 8)
			{
				size_t index = random() % live.size();
				// Checked just before the free, so damage done by any step since the last fill is
				// found here.
				ASSERT_TRUE(verify(live[index], live[index].size)) << step;
				ASSERT_EQ(FreeMemory(live[index].handle, config.separate), 0);
				live.erase(live.begin() + index);
			}
			else
			{
				Live &block = live[random() % live.size()];
				uint32_t size = 1 + random() % 4000;
				void *resized = ReallocMemory(block.handle, config.separate, size, 0, "re.cpp", step);
				// A failed resize leaves the old block as it was, so its entry is kept unchanged.
				if (resized == nullptr)
					continue;
				Live changed{resized, size, block.seed};
				// Checked before the refill below, which would overwrite the evidence. Growing
				// from 300 to 4000 compares 300 bytes, shrinking from 4000 to 300 also 300.
				ASSERT_TRUE(verify(changed, std::min(size, block.size))) << step;
				block = changed;
				fill(block);
			}
			// Run after every completed step, so a failure names the operation that caused it.
			ASSERT_EQ(HeapErrorCheck(&heap), 0) << step;
			ASSERT_EQ(heap.UseTagNum, (int)live.size());
		}
		for (Live &block : live)
			FreeMemory(block.handle, config.separate);
		// With everything freed, whatever the order was, the blocks must have merged back into one
		// that covers the whole region.
		EXPECT_EQ(heap.FreeTagNum, 1);
		EXPECT_EQ(heap.TotalFreeSize, heap.FirstHeapMem->TagAreaSize);
		EXPECT_EQ(HeapErrorCheck(&heap), 0);
	}
}

} // namespace
