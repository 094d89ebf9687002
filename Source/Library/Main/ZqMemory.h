// ZqMemory.h
// The memory front end: the one allocation entry of the library. Requests
// of up to 64 KB go to the small-block heap, larger ones to the large-block
// heap; every block is tagged with the caller's source file and line.

#ifndef ZQ_MEMORY_H
#define ZQ_MEMORY_H

#include "ZqHeap.h"

#include <stdint.h>

// The largest request the small-block heap serves.
const uint32_t MEM_SMALL_BLOCK_LIMIT = 0x10000;

void *Mem_Allocate(uint32_t size, const char *fileName, int line);
void *Mem_AllocateAligned(uint32_t size, uint32_t alignment, const char *fileName, int line, int userTagged);
void *Mem_AllocZero(uint32_t size, const char *fileName, int line);
int Mem_Free(void *pointer);
void *Mem_Reallocate(void *pointer, uint32_t newSize, const char *fileName, int line);
void *Mem_ReallocateAligned(void *pointer, uint32_t newSize, uint32_t alignment, const char *fileName, int line);

// Writes the dump of live blocks to the log.
void Mem_DumpAll(void);
// 0, or -1 when a heap check reports failure.
int Mem_Check(void);
// Live block count and total user bytes; read without the lock.
int32_t Mem_GetAllocCount(void);
uint32_t Mem_GetAllocTotal(void);
// Writes the totals line.
int Mem_LogTotals(void);

int Mem_Initialize(void);
// The per-pass clock stamp: seconds (low 16 bits) into both heaps.
int Mem_UpdateHeapClock(void);
int Mem_Terminate(void);

// The memory lock, for the modules that must take it before a lock of
// their own (the log: the memory lock always comes before the log lock).
void Mem_Lock(const char *fileName, int line);
void Mem_Unlock(void);

// The page source of both heaps: fresh read-write pages from the system.
int Mem_PageSourceAllocate(void *userData, HeapRegionDesc *desc, uint32_t size);
int Mem_PageSourceFree(void *userData, HeapRegionDesc *desc);
void *Mem_PageSourceAddress(void *userData, HeapRegionDesc *desc);
uint32_t Mem_PageSourceSize(void *userData, HeapRegionDesc *desc);

#endif
