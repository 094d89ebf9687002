// Shared pieces of the heap tests: heaps over test-owned regions, a region
// source that records its calls, and the interception of fatal stops.

#ifndef HEAP_TEST_SUPPORT_H
#define HEAP_TEST_SUPPORT_H

#include "ZqHeap.h"

#include <stdint.h>
#include <string>
#include <vector>

// The user address of a small block, relative to its tag (tag + the user
// offset, rounded up to 16).
const uint32_t UserStartOffset = (HEAP_USER_OFFSET + 15) & ~15u;
// The Size of a used block whose need is 16 bytes.
const uint32_t SmallBlockSize = (UserStartOffset + 16 + 31) & ~15u;
// Where the first tag of an inline region stands, relative to the region.
const uint32_t RegionHeaderSize = (sizeof(HeapMemInfo) + 15) & ~15u;

MemTag *TagOf(void *user);
uint32_t IdOf(const MemTag *tag);

// A heap over one region that the test owns; auto-growth off.
struct TestHeap
{
	HeapRecord Heap;
	std::vector<uint8_t> Storage;
	uint8_t *Region = nullptr;
	uint32_t RegionSize = 0;
	std::vector<MemTag> TagRecords;
	std::vector<HeapMemInfo> RegionRecords;

	// The region's tag area is exactly tagAreaSize bytes.
	explicit TestHeap(uint32_t tagAreaSize, int method = HEAP_METHOD_TLSF, bool separate = false);
	~TestHeap();
	TestHeap(const TestHeap &) = delete;
	TestHeap &operator=(const TestHeap &) = delete;
};

// A region source over VirtualAlloc that records every request.
struct RecordingPages
{
	std::vector<uint32_t> Requests;
	int Allocations = 0;
	int Frees = 0;
	bool Fail = false;
};

int RecordingAllocate(void *userData, HeapRegionDesc *desc, uint32_t size);
void *RecordingAddress(void *userData, HeapRegionDesc *desc);
uint32_t RecordingSize(void *userData, HeapRegionDesc *desc);
int RecordingFree(void *userData, HeapRegionDesc *desc);

// While alive, fatal heap stops are counted instead of ending the process.
struct FatalStopCatcher
{
	FatalStopCatcher();
	~FatalStopCatcher();
	int Count() const;
};

std::string Hex16(const void *address);

#endif
