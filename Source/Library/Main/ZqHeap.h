// ZqHeap.h
// The library's own allocator. A heap cuts memory regions into blocks; each
// block starts with a MemTag recording where and when it was allocated, and
// guard bytes around the user data catch overruns. Free blocks are found by
// two-level segregated fit (TLSF) or by first fit over an address-ordered
// list. Also the heap's consistency check and block dumps.

#ifndef ZQ_HEAP_H
#define ZQ_HEAP_H

#include "ZqThread.h"

#include <stdint.h>

struct HeapRecord;
struct HeapMemInfo;

// Free-block search methods.
enum
{
	HEAP_METHOD_LIST = 0,
	HEAP_METHOD_TLSF = 1
};

// MemTag flag bits.
enum
{
	MEMTAG_FLAG_LINE_HIGH = 0x03,       // bits 16-17 of the line
	MEMTAG_FLAG_USED = 0x04,            // the block is in use
	MEMTAG_FLAG_NEXT_ADJACENT = 0x08,   // Next is the adjacent block above, same region
	MEMTAG_FLAG_PREV_ADJACENT = 0x10,   // Prev is the adjacent block below, same region
	MEMTAG_FLAG_USER_TAGGED = 0x20      // left out of dumps
};

// HeapMemInfo flag bits.
enum
{
	HEAPMEM_FLAG_HEAP_ALLOCATED = 0x01 // the heap allocated the region itself
};

const uint32_t MEMTAG_MAGIC_ID = 0x4D454D44; // "DMEM" in memory order
const uint32_t HEAP_GUARD_SIZE = 16;
const uint8_t HEAP_GUARD_BYTE = 0xAA;

// A region as the region source describes it. The page source uses the
// first two words: address and size.
struct HeapRegionDesc
{
	uintptr_t Words[32 / sizeof(uintptr_t)];
};

// The tag of one block. In inline mode it stands at the start of the block.
struct MemTag
{
	uint32_t MagicID;
	char Name[18];       // last 17 characters of the source path, "NoName" or "Free"
	uint8_t Flags;       // MEMTAG_FLAG_*
	uint8_t FLI;         // TLSF class of a free block
	uint8_t SLI;
	uint8_t IDHigh;      // ID bits 16-23
	uint16_t IDLow;      // ID bits 0-15
	uint16_t Time;       // the heap's time when stamped
	uint16_t LineLow;    // line bits 0-15
	uint32_t Size;       // inline: bytes to the next block; separate: bytes of the block
	uint8_t *AllocAddress; // separate-info mode: the block's address
	uint8_t *UserAddress;
	uint32_t UserSize;
	MemTag *Prev;        // all-tags list
	MemTag *Next;
	MemTag *ListPrev;    // used list, or the free structure
	MemTag *ListNext;
	HeapRecord *Heap;
	HeapMemInfo *UseHeapMem; // the block's region
};

// One region.
struct HeapMemInfo
{
	uint8_t *Address;        // as allocated or given
	uint32_t Size;
	uint8_t *AlignedAddress; // start rounded up to 16
	uint32_t AlignedSize;    // usable size
	uint8_t *TagAreaAddress;
	uint32_t TagAreaSize;
	int32_t UseMemTagCount;  // used blocks in the region
	MemTag *FirstTag;
	HeapMemInfo *Prev;       // region list
	HeapMemInfo *Next;
	uint32_t Flags;          // HEAPMEM_FLAG_*
	HeapRegionDesc Desc;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MemTag) == 72, "the 32-bit tag layout");
static_assert(sizeof(HeapMemInfo) == 76, "the 32-bit region layout");
#endif

// Block layout in inline mode (every tag at a multiple of 16): the tag, 16
// guard bytes, filler up to the user address (the lowest multiple of the
// alignment at or above tag + HEAP_USER_OFFSET), the back-distance word at
// user address - 4, the user bytes, and 16 guard bytes at the block's end.
const uint32_t HEAP_USER_OFFSET = (uint32_t)sizeof(MemTag) + HEAP_GUARD_SIZE + 4;
// The smallest block a split leaves, and the worst-case overhead the TLSF
// search adds to a request.
const uint32_t HEAP_MIN_BLOCK_SIZE = 2 * (uint32_t)sizeof(MemTag);
// The smallest usable region in inline mode.
const uint32_t HEAP_MIN_REGION_SIZE = (((uint32_t)sizeof(HeapMemInfo) + 15) & ~15u) + HEAP_MIN_BLOCK_SIZE;

typedef int (*HeapRegionAllocateFunction)(void *userData, HeapRegionDesc *desc, uint32_t size);
typedef void *(*HeapRegionAddressFunction)(void *userData, HeapRegionDesc *desc);
typedef uint32_t (*HeapRegionSizeFunction)(void *userData, HeapRegionDesc *desc);
typedef int (*HeapRegionFreeFunction)(void *userData, HeapRegionDesc *desc);

struct HeapRecord
{
	int32_t AutoGrowth;
	uint32_t GrowthUnit;
	void *RegionUserData;
	HeapRegionAllocateFunction RegionAllocate;
	HeapRegionAddressFunction RegionAddress;
	HeapRegionSizeFunction RegionSize;
	HeapRegionFreeFunction RegionFree;
	int32_t Method;          // HEAP_METHOD_*; any other value fails every allocation
	uint32_t Aligned;        // default alignment, a multiple of 16
	uint32_t NextID;         // 24 bits
	uint16_t Time;

	int32_t UseSeparateInfo;
	int32_t SepTagArrayLength;
	int32_t SepTagArrayUseNum;
	MemTag *SepTagArray;
	MemTag *SepFreeTagList;
	int32_t SepHeapMemArrayLength;
	int32_t SepHeapMemArrayUseNum;
	HeapMemInfo *SepHeapMemArray;
	HeapMemInfo *SepFreeHeapMemList;

	HeapMemInfo *FirstHeapMem; // region list, newest first

	int32_t FreeTagNum;
	uint32_t TotalFreeSize;
	MemTag *FirstTag;          // all-tags list
	MemTag *LastTag;
	int32_t UseTagNum;
	uint32_t TotalUseSize;
	MemTag *FirstUseTag;       // used list
	MemTag *LastUseTag;

	LockRecord Lock;

	uint32_t FirstLevelBits;
	uint32_t SecondLevelBits[32];
	MemTag *FreeLists[32][32];

	MemTag *FirstFreeTag;      // list method
	MemTag *LastFreeTag;
};

int Heap_Initialize(HeapRecord *heap, int method, uint32_t alignment, int autoGrowth, uint32_t growthUnit,
                    void *userData, HeapRegionAllocateFunction allocate, HeapRegionAddressFunction address,
                    HeapRegionSizeFunction size, HeapRegionFreeFunction free, void *firstRegionAddress,
                    uint32_t firstRegionSize, int useSeparateInfo, int tagRecordCount, MemTag *tagRecords,
                    int regionRecordCount, HeapMemInfo *regionRecords);
int Heap_Terminate(HeapRecord *heap);
int Heap_AddRegion(HeapRecord *heap, void *address, uint32_t size);
int SubHeapMemory(HeapRecord *heap, void *regionAddress);
// Inline mode returns a user pointer, separate-info mode a tag record.
void *Heap_Allocate(HeapRecord *heap, uint32_t size, uint32_t alignment, int fromTop, const char *filePath, int line,
                    int userTagged);
int FreeMemory(void *pointer, int isTag);
void *ReallocMemory(void *pointer, int isTag, uint32_t newSize, uint32_t alignment, const char *filePath, int line);
uint32_t GetAllocSize(void *pointer, int isTag);
int Heap_SetTime(HeapRecord *heap, uint32_t value);

// Checks and dumps.
void Heap_WriteGuards(MemTag *tag);
int Heap_CheckGuards(const MemTag *tag);
void Heap_DumpBlockLine(void *pointer, int isTag);
int Heap_DumpUsedBlocks(HeapRecord *heap);
int HeapErrorCheck(HeapRecord *heap);

// Every fatal heap error ends here after its message: the process stops
// without running any further heap or library code. A hook installed with
// Heap_SetFatalStopHook runs instead of the stop; when it returns, the
// failing operation returns its failure value (NULL, -1, or 0 for
// GetAllocSize) with every lock released.
void Heap_FatalStop(void);
void Heap_SetFatalStopHook(void (*hook)(void));

#endif
