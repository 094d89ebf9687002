/*
 * Gives the heap tests memory they control and a way to carry on after a fatal stop. TestHeap
 * hands its own storage to Heap_Initialize, while the Recording functions act as a region source:
 * they share a RecordingPages through userData and pass the address and size along in the
 * descriptor's two words. FatalStopCatcher installs a hook that bumps a file-wide counter, so a
 * second catcher created meanwhile would reset the first one's count.
 */
#include "HeapTestSupport.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace
{

int FatalStops;

void CountFatalStop()
{
	FatalStops++;
}

} // namespace

MemTag *TagOf(void *user)
{
	uint32_t distance;
	// The four bytes before the user address hold the distance back to the tag.
	memcpy(&distance, (uint8_t *)user - 4, 4);
	return (MemTag *)((uint8_t *)user - distance);
}

uint32_t IdOf(const MemTag *tag)
{
	return tag->IDLow | ((uint32_t)tag->IDHigh << 16);
}

TestHeap::TestHeap(uint32_t tagAreaSize, int method, bool separate)
{
	RegionSize = separate ? tagAreaSize : RegionHeaderSize + tagAreaSize;
	// Room behind the region, so that a dump of a damaged block never reads
	// outside the storage.
	Storage.resize(RegionSize + 64 + 256);
	// Rounding up costs at most 15 of the 320 spare bytes.
	Region = (uint8_t *)(((uintptr_t)Storage.data() + 15) & ~(uintptr_t)15);
	if (separate)
	{
		TagRecords.resize(64);
		RegionRecords.resize(4);
	}
	Heap_Initialize(&Heap, method, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, Region, RegionSize,
	                separate ? 1 : 0, (int)TagRecords.size(), separate ? TagRecords.data() : nullptr,
	                (int)RegionRecords.size(), separate ? RegionRecords.data() : nullptr);
}

TestHeap::~TestHeap()
{
	Heap_Terminate(&Heap);
}

int RecordingAllocate(void *userData, HeapRegionDesc *desc, uint32_t size)
{
	RecordingPages *pages = (RecordingPages *)userData;
	pages->Requests.push_back(size);
	// Refused requests are recorded too, but add nothing to Allocations.
	if (pages->Fail)
		return -1;
	void *address = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
	if (address == nullptr)
		return -1;
	desc->Words[0] = (uintptr_t)address;
	desc->Words[1] = size;
	pages->Allocations++;
	return 0;
}

void *RecordingAddress(void *, HeapRegionDesc *desc)
{
	return (void *)desc->Words[0];
}

uint32_t RecordingSize(void *, HeapRegionDesc *desc)
{
	return (uint32_t)desc->Words[1];
}

int RecordingFree(void *userData, HeapRegionDesc *desc)
{
	((RecordingPages *)userData)->Frees++;
	// MEM_RELEASE demands a size of 0.
	VirtualFree((void *)desc->Words[0], 0, MEM_RELEASE);
	return 0;
}

FatalStopCatcher::FatalStopCatcher()
{
	FatalStops = 0;
	Heap_SetFatalStopHook(CountFatalStop);
}

FatalStopCatcher::~FatalStopCatcher()
{
	Heap_SetFatalStopHook(nullptr);
}

int FatalStopCatcher::Count() const
{
	return FatalStops;
}

std::string Hex16(const void *address)
{
	char text[32];
	snprintf(text, sizeof(text), "%016llx", (unsigned long long)(uintptr_t)address);
	return text;
}
