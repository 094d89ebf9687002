// ZqMemory.cpp
// The memory front end over the small-block and large-block heaps.

#include "ZqMemory.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSystemWin.h"

namespace
{

// Serves allocations from two heaps, one for small and one for large requests, and keeps running
// totals of live blocks and bytes. An operation on a block takes one shared lock, created on first
// use, passes the request to the heap code and adjusts the totals, with optional tracing and
// checking around it. The first allocation sets the heaps up if Mem_Initialize has not run yet,
// and the heaps draw their pages from the page source functions at the end. Calls nest while the
// lock is held, so the lock has to be re-entrant.
const uint32_t SmallHeapGrowthUnit = 4 * 1024 * 1024;
const uint32_t LargeHeapGrowthUnit = 32 * 1024 * 1024;

struct MemoryFrontEndState
{
	LockRecord Lock;
	// Moves from 0 to 1 to 2 and never back. Only the thread whose exchange turns 0 into 1 creates
	// the lock; volatile makes a waiting thread read the value again each round.
	volatile LONG LockState; // 0 not created, 1 being created, 2 created
	int32_t Initialized;
	HeapRecord SmallHeap;
	HeapRecord LargeHeap;
	uint32_t TotalSize;
	int32_t BlockCount;
	// Debug switches; all stay 0 in this library.
	int32_t TraceAll;
	int32_t TotalsLine;
	int32_t CheckEach;
	int32_t TraceSize; // < 0 traces every operation, > 0 those of that size
};

MemoryFrontEndState Memory;

// Creates the memory lock on first use; a second thread arriving meanwhile
// waits until the first has finished creating it.
void EnsureMemoryLock(void)
{
	if (Memory.LockState == 2)
		return;
	// The exchange lets exactly one thread through to the creation. State 2 is set only after
	// Thread_InitCriticalSection has returned, so no waiter can enter a half-made lock.
	if (InterlockedCompareExchange(&Memory.LockState, 1, 0) == 0)
	{
		Thread_InitCriticalSection(&Memory.Lock);
		InterlockedExchange(&Memory.LockState, 2);
		return;
	}
	while (Memory.LockState != 2)
		Thread_Sleep(0);
}

void LockMemory(void)
{
	EnsureMemoryLock();
	Thread_LockCriticalSection(&Memory.Lock, __FILE__, __LINE__);
}

void UnlockMemory(void)
{
	Thread_UnlockCriticalSection(&Memory.Lock);
}

void TraceOperation(const wchar_t *prefix, void *pointer, uint32_t size)
{
	if (Memory.TraceSize < 0 || (Memory.TraceSize > 0 && (uint32_t)Memory.TraceSize == size) ||
	    Memory.TraceAll == 1)
	{
		Log_AddTextW(prefix);
		Heap_DumpBlockLine(pointer, 0);
	}
}

void AfterOperation(void)
{
	if (Memory.TotalsLine == 1)
		Mem_LogTotals();
	if (Memory.CheckEach == 1)
		Mem_Check();
}

} // namespace

void Mem_Lock(const char *fileName, int line)
{
	EnsureMemoryLock();
	Thread_LockCriticalSection(&Memory.Lock, fileName, line);
}

void Mem_Unlock(void)
{
	UnlockMemory();
}

void *Mem_Allocate(uint32_t size, const char *fileName, int line)
{
	return Mem_AllocateAligned(size, 0, fileName, line, 0);
}

void *Mem_AllocateAligned(uint32_t size, uint32_t alignment, const char *fileName, int line, int userTagged)
{
	LockMemory();
	if (!Memory.Initialized)
		Mem_Initialize();
	// A request of 0 bytes is raised to 1, because Mem_Free and Mem_ReallocateAligned take a block
	// size of 0 as a heap failure.
	if (size == 0)
		size = 1;
	HeapRecord *heap = size <= MEM_SMALL_BLOCK_LIMIT ? &Memory.SmallHeap : &Memory.LargeHeap;
	void *pointer = Heap_Allocate(heap, size, alignment, 0, fileName, line, userTagged);
	// The dump and the check run with the lock held and take it again themselves. The totals stay
	// as they were, since no block was handed out.
	if (pointer == NULL)
	{
		Mem_DumpAll();
		Mem_Check();
		UnlockMemory();
		return NULL;
	}
	TraceOperation(L"mem alloc  ", pointer, size);
	Memory.TotalSize += size;
	Memory.BlockCount++;
	AfterOperation();
	UnlockMemory();
	return pointer;
}

void *Mem_AllocZero(uint32_t size, const char *fileName, int line)
{
	uint8_t *pointer = (uint8_t *)Mem_AllocateAligned(size, 0, fileName, line, 0);
	if (pointer != NULL)
		Mem_Fill(pointer, 0, size);
	return pointer;
}

int Mem_Free(void *pointer)
{
	if (pointer == NULL)
		return 0;
	LockMemory();
	// The check runs while the block is still live, before anything about it changes.
	if (Memory.CheckEach == 1)
		Mem_Check();
	// A live block always holds at least one byte; 0 comes back only after a
	// fatal heap error whose stop was intercepted.
	uint32_t size = GetAllocSize(pointer, 0);
	if (size == 0)
	{
		UnlockMemory();
		return -1;
	}
	// Totals and trace come before FreeMemory, because the trace line is read from the block
	// itself.
	Memory.TotalSize -= size;
	Memory.BlockCount--;
	TraceOperation(L"mem free  ", pointer, size);
	FreeMemory(pointer, 0);
	if (Memory.TotalsLine == 1)
		Mem_LogTotals();
	UnlockMemory();
	return 0;
}

void *Mem_Reallocate(void *pointer, uint32_t newSize, const char *fileName, int line)
{
	return Mem_ReallocateAligned(pointer, newSize, 0, fileName, line);
}

void *Mem_ReallocateAligned(void *pointer, uint32_t newSize, uint32_t alignment, const char *fileName, int line)
{
	if (pointer == NULL)
		return Mem_AllocateAligned(newSize, alignment, fileName, line, 0);
	LockMemory();
	uint32_t oldSize = GetAllocSize(pointer, 0);
	if (oldSize == 0)
	{
		UnlockMemory();
		return NULL;
	}
	void *resized = ReallocMemory(pointer, 0, newSize, alignment, fileName, line);
	// The totals change only on success; after a failed resize the old block still counts as live.
	if (resized == NULL)
	{
		Mem_DumpAll();
		UnlockMemory();
		return NULL;
	}
	Memory.TotalSize = Memory.TotalSize - oldSize + newSize;
	TraceOperation(L"mem realloc  ", resized, newSize);
	AfterOperation();
	UnlockMemory();
	return resized;
}

void Mem_DumpAll(void)
{
	LockMemory();
	Log_AddTextW(L"\n");
	Log_AddTextW(L"Alloc memory dump\n");
	if (Memory.Initialized)
	{
		Heap_DumpUsedBlocks(&Memory.SmallHeap);
		Heap_DumpUsedBlocks(&Memory.LargeHeap);
	}
	Mem_LogTotals();
	Log_AddTextW(L"\n");
	UnlockMemory();
}

int Mem_Check(void)
{
	LockMemory();
	int result = 0;
	if (Memory.Initialized)
	{
		if (HeapErrorCheck(&Memory.SmallHeap) != 0)
			result = -1;
		if (HeapErrorCheck(&Memory.LargeHeap) != 0)
			result = -1;
	}
	UnlockMemory();
	return result;
}

int32_t Mem_GetAllocCount(void)
{
	return Memory.BlockCount;
}

uint32_t Mem_GetAllocTotal(void)
{
	return Memory.TotalSize;
}

int Mem_LogTotals(void)
{
	LockMemory();
	int result = Log_FormatW(L"\tTotal size:%d(%.3fkb)  Alloc num:%d", (int)Memory.TotalSize,
	                         (double)((float)Memory.TotalSize * (1.0f / 1024.0f)), Memory.BlockCount);
	UnlockMemory();
	return result;
}

int Mem_Initialize(void)
{
	LockMemory();
	if (!Memory.Initialized)
	{
		Memory.Initialized = 1;
		Heap_Initialize(&Memory.SmallHeap, HEAP_METHOD_TLSF, 16, 1, SmallHeapGrowthUnit, NULL,
		                Mem_PageSourceAllocate, Mem_PageSourceAddress, Mem_PageSourceSize, Mem_PageSourceFree, NULL,
		                0, 0, 0, NULL, 0, NULL);
		Heap_Initialize(&Memory.LargeHeap, HEAP_METHOD_TLSF, 16, 1, LargeHeapGrowthUnit, NULL,
		                Mem_PageSourceAllocate, Mem_PageSourceAddress, Mem_PageSourceSize, Mem_PageSourceFree, NULL,
		                0, 0, 0, NULL, 0, NULL);
	}
	UnlockMemory();
	return 0;
}

int Mem_UpdateHeapClock(void)
{
	LockMemory();
	// Only the low 16 bits are kept, so the stamp wraps to 0 after 65535 seconds, a little over 18
	// hours.
	uint32_t seconds = (uint32_t)(System_GetTimeMs() / 1000) & 0xFFFF;
	Heap_SetTime(&Memory.SmallHeap, seconds);
	Heap_SetTime(&Memory.LargeHeap, seconds);
	UnlockMemory();
	return 0;
}

int Mem_Terminate(void)
{
	LockMemory();
	if (Memory.Initialized)
	{
		Memory.Initialized = 0;
		Heap_Terminate(&Memory.SmallHeap);
		Heap_Terminate(&Memory.LargeHeap);
	}
	UnlockMemory();
	return 0;
}

// ---- Page source ----

int Mem_PageSourceAllocate(void *, HeapRegionDesc *desc, uint32_t size)
{
	EnsureSystemApisBound();
	void *address = SystemApiTable.VirtualAlloc(NULL, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
	if (address == NULL)
		return -1;
	desc->Words[0] = (uintptr_t)address;
	// VirtualAlloc rounds a request up to whole pages, so the real region size is queried and
	// stored instead of the requested one. With 4096-byte pages, a request of 5000 bytes gives a
	// region of 8192.
	MEMORY_BASIC_INFORMATION info;
	if (SystemApiTable.VirtualQuery(address, &info, sizeof(info)) == 0)
	{
		SystemApiTable.VirtualFree(address, 0, MEM_RELEASE);
		return -1;
	}
	desc->Words[1] = (uintptr_t)info.RegionSize;
	return 0;
}

int Mem_PageSourceFree(void *, HeapRegionDesc *desc)
{
	EnsureSystemApisBound();
	// MEM_RELEASE demands a size of 0 and the very address VirtualAlloc returned, so Words[0] must
	// stay unchanged for the region's whole life.
	SystemApiTable.VirtualFree((void *)desc->Words[0], 0, MEM_RELEASE);
	return 0;
}

void *Mem_PageSourceAddress(void *, HeapRegionDesc *desc)
{
	return (void *)desc->Words[0];
}

uint32_t Mem_PageSourceSize(void *, HeapRegionDesc *desc)
{
	return (uint32_t)desc->Words[1];
}
