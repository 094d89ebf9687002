// ZqHeap.cpp
// The TLSF / first-fit heap: regions, blocks, tags, guards, growth, and the
// consistency check and block dumps.

#include "ZqHeap.h"

#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"

#include <string.h>

namespace
{

// Hands out memory from large regions, each cut into blocks that a MemTag describes. Inline heaps
// keep the tag at the start of the block and return the user address; separate-info heaps keep
// tags in arrays given by the caller and return the tag itself. Every block is on the all-tags
// list and also on either the used list or the free structure, which share the same two link
// fields, so a block must leave one before it enters the other. An allocation picks a free block,
// splits it and stamps it, while a release merges it with free neighbours and may return an
// emptied region. The functions named Locked and the helpers they call expect the heap's lock to
// be held already.
const uint32_t OneMegabyte = 0x100000;
const int32_t AsciiEncoding = 32765;
const int32_t Utf16Encoding = 1200;

void (*FatalStopHook)(void);

// ---- Arithmetic ----

uintptr_t RoundUp(uintptr_t value, uintptr_t alignment)
{
	// A power of two can use masks: 20 rounded to 16 gives 35 & ~15 = 32. Other alignments need
	// the division: 50 rounded to 24 gives 73 / 24 * 24 = 72. Both paths are needed because a
	// caller's alignment above 16 is used unchanged.
	if ((alignment & (alignment - 1)) == 0)
		return (value + alignment - 1) & ~(alignment - 1);
	return (value + alignment - 1) / alignment * alignment;
}

uintptr_t RoundDown(uintptr_t value, uintptr_t alignment)
{
	if ((alignment & (alignment - 1)) == 0)
		return value & ~(alignment - 1);
	return value / alignment * alignment;
}

// Working in 64 bits lets callers detect a size that no longer fits in 32 bits: 0xFFFFFFF8 rounded
// to 16 becomes 0x100000000, where 32-bit arithmetic would wrap to 0.
uint64_t RoundUp64(uint64_t value, uint64_t alignment)
{
	return (value + alignment - 1) / alignment * alignment;
}

uint64_t RoundDown64(uint64_t value, uint64_t alignment)
{
	return value / alignment * alignment;
}

uint8_t *RoundUp16(uint8_t *address)
{
	return (uint8_t *)RoundUp((uintptr_t)address, 16);
}

// The index of the highest set bit; -1 for 0.
int MostSignificantBit(uint32_t value)
{
	// __builtin_clz is undefined for 0, so that value is answered separately.
	return value == 0 ? -1 : 31 - __builtin_clz(value);
}

// Divides each power-of-two range into 32 equal classes by taking the five bits below the highest
// one. Size 100 has its highest bit at 6, and (100 >> 1) & 31 = 18, so it belongs to class
// [6][18], which covers 100 and 101. Sizes below 32 all share second index 0.
int SecondLevelIndex(uint32_t size)
{
	int first = MostSignificantBit(size);
	return first >= 5 ? (int)((size >> (first - 5)) & 31) : 0;
}

// The value must not be 0, for which __builtin_ctz is undefined; callers test their bit masks
// first or rely on a set first-level bit meaning a non-empty second level.
int LowestSetBit(uint32_t value)
{
	return __builtin_ctz(value);
}

// ---- Tags ----

bool IsInline(const HeapRecord *heap)
{
	return heap->UseSeparateInfo == 0;
}

bool IsUsed(const MemTag *tag)
{
	return (tag->Flags & MEMTAG_FLAG_USED) != 0;
}

// The tag's own address is the block's address only in an inline heap. Address arithmetic on
// blocks has to go through here and BlockEnd to work for both layouts.
uint8_t *BlockStart(const MemTag *tag)
{
	return tag->Heap->UseSeparateInfo ? tag->AllocAddress : (uint8_t *)tag;
}

uint8_t *BlockEnd(const MemTag *tag)
{
	return BlockStart(tag) + tag->Size;
}

// Works for inline heaps only: the four bytes before the user address hold the distance back to
// the tag, as WriteBackDistance stored it. A stored distance is needed because alignment can push
// the user address further from the tag. The memcpy avoids an unaligned or wrongly typed read.
MemTag *TagOfUserPointer(void *pointer)
{
	uint8_t *user = (uint8_t *)pointer;
	uint32_t distance;
	memcpy(&distance, user - 4, 4);
	return (MemTag *)(user - distance);
}

// isTag tells which kind of pointer the caller holds. Blocks of separate-info heaps must be passed
// as tags, since no distance is stored in front of their user bytes.
MemTag *FindTag(void *pointer, int isTag)
{
	return isTag ? (MemTag *)pointer : TagOfUserPointer(pointer);
}

// UserAddress must be set before this runs, so it follows StampUsedTag.
void WriteBackDistance(MemTag *tag)
{
	uint32_t distance = (uint32_t)(tag->UserAddress - (uint8_t *)tag);
	memcpy(tag->UserAddress - 4, &distance, 4);
}

uint32_t TagLine(const MemTag *tag)
{
	return tag->LineLow | ((uint32_t)(tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16);
}

uint32_t TagId(const MemTag *tag)
{
	return tag->IDLow | ((uint32_t)tag->IDHigh << 16);
}

// IDs are 24-bit serial numbers, so 0xFFFFFF is followed by 0. Free blocks take a number as well,
// which leaves gaps between the IDs of successive allocations.
void SetTagId(HeapRecord *heap, MemTag *tag)
{
	uint32_t id = heap->NextID;
	heap->NextID = (id + 1) & 0xFFFFFF;
	tag->IDLow = (uint16_t)id;
	tag->IDHigh = (uint8_t)(id >> 16);
}

void SetTagName(MemTag *tag, const char *path)
{
	if (path == NULL)
	{
		Str_CopyBounded(AsciiEncoding, tag->Name, sizeof(tag->Name), "NoName");
		return;
	}
	// A path that is too long loses its beginning, not its end, so the file name at the end
	// survives in the dumps.
	uint32_t length = Str_LengthA(path);
	const char *tail = length > sizeof(tag->Name) - 1 ? path + length - (sizeof(tag->Name) - 1) : path;
	Str_CopyBoundedA(tag->Name, sizeof(tag->Name), tail);
}

void SetTagLine(MemTag *tag, int line)
{
	uint32_t value = line < 0 ? 0 : (uint32_t)line;
	tag->LineLow = (uint16_t)value;
	tag->Flags = (uint8_t)((tag->Flags & ~MEMTAG_FLAG_LINE_HIGH) | ((value >> 16) & MEMTAG_FLAG_LINE_HIGH));
}

// The used list and the list method's free list run through ListPrev and
// ListNext; these two keep a list's first and last tag up to date.
void ListInsertAfter(MemTag *&first, MemTag *&last, MemTag *tag, MemTag *after)
{
	// A NULL `after` means the head of the list. Both links of the tag are set first, because the
	// old successor is read from `after` before that link is overwritten.
	tag->ListPrev = after;
	tag->ListNext = after != NULL ? after->ListNext : first;
	if (tag->ListNext != NULL)
		tag->ListNext->ListPrev = tag;
	else
		last = tag;
	if (after != NULL)
		after->ListNext = tag;
	else
		first = tag;
}

void ListUnlink(MemTag *&first, MemTag *&last, MemTag *tag)
{
	if (tag->ListPrev != NULL)
		tag->ListPrev->ListNext = tag->ListNext;
	else
		first = tag->ListNext;
	if (tag->ListNext != NULL)
		tag->ListNext->ListPrev = tag->ListPrev;
	else
		last = tag->ListPrev;
	tag->ListPrev = tag->ListNext = NULL;
}

// A new free tag (a remainder or a new region). The neighbour bits are set
// by the caller beforehand and kept.
void StampFreeTag(HeapRecord *heap, MemTag *tag)
{
	tag->MagicID = MEMTAG_MAGIC_ID;
	// The used, user-tagged and line bits go, while the adjacency bits stay because they describe
	// the block's surroundings, not its contents. A tag in fresh memory therefore needs its Flags
	// set before this call.
	tag->Flags &= MEMTAG_FLAG_NEXT_ADJACENT | MEMTAG_FLAG_PREV_ADJACENT;
	Str_CopyBounded(AsciiEncoding, tag->Name, sizeof(tag->Name), "Free");
	tag->Heap = heap;
	tag->LineLow = 0;
	SetTagId(heap, tag);
	tag->Time = heap->Time;
	tag->UserAddress = NULL;
	tag->UserSize = 0;
	tag->ListPrev = NULL;
	tag->ListNext = NULL;
}

// Stamps a block as used and puts it on the used list, behind the nearest
// used tag before it in the all-tags list.
void StampUsedTag(HeapRecord *heap, MemTag *tag, uint8_t *userAddress, uint32_t userSize, const char *path,
                  int line, int userTagged)
{
	// The tag must already be in the all-tags list with UseHeapMem set and must be off the free
	// structure: the walk below follows Prev, the region's counter is raised, and ListPrev and
	// ListNext are overwritten.
	tag->MagicID = MEMTAG_MAGIC_ID;
	tag->Flags = (uint8_t)((tag->Flags & (MEMTAG_FLAG_NEXT_ADJACENT | MEMTAG_FLAG_PREV_ADJACENT)) |
	                       MEMTAG_FLAG_USED | (userTagged ? MEMTAG_FLAG_USER_TAGGED : 0));
	SetTagName(tag, path);
	tag->Heap = heap;
	SetTagLine(tag, line);
	SetTagId(heap, tag);
	tag->Time = heap->Time;
	tag->UserAddress = userAddress;
	tag->UserSize = userSize;

	// Skipping free tags backwards finds the used block that precedes this one, so the used list
	// keeps the order of the all-tags list. With none before it, the block becomes the first.
	MemTag *before = tag->Prev;
	while (before != NULL && !IsUsed(before))
		before = before->Prev;
	ListInsertAfter(heap->FirstUseTag, heap->LastUseTag, tag, before);

	heap->UseTagNum++;
	tag->UseHeapMem->UseMemTagCount++;
}

// ---- The all-tags list ----

void LinkTagAfter(HeapRecord *heap, MemTag *tag, MemTag *after)
{
	// Inserts only behind an existing tag; a new region's first tag goes to the head of the list
	// in AddRegionLocked instead.
	tag->Prev = after;
	tag->Next = after->Next;
	if (after->Next != NULL)
		after->Next->Prev = tag;
	else
		heap->LastTag = tag;
	after->Next = tag;
}

void UnlinkTag(HeapRecord *heap, MemTag *tag)
{
	if (tag->Prev != NULL)
		tag->Prev->Next = tag->Next;
	else
		heap->FirstTag = tag->Next;
	if (tag->Next != NULL)
		tag->Next->Prev = tag->Prev;
	else
		heap->LastTag = tag->Prev;
}

// ---- Free structure ----

void TlsfInsert(HeapRecord *heap, MemTag *tag)
{
	// The class is stored in the tag so that TlsfRemove can find the list without recomputing it.
	// The size must be final at this point, and a block has to be removed before its size changes,
	// or it would sit in the wrong class.
	int first = MostSignificantBit(tag->Size);
	int second = SecondLevelIndex(tag->Size);
	tag->FLI = (uint8_t)first;
	tag->SLI = (uint8_t)second;
	MemTag **head = &heap->FreeLists[first][second];
	tag->ListPrev = NULL;
	tag->ListNext = *head;
	if (*head != NULL)
		(*head)->ListPrev = tag;
	*head = tag;
	// The bits mirror which lists are non-empty, so a search can find a class with bit operations
	// instead of looking through the table.
	heap->SecondLevelBits[first] |= 1u << second;
	heap->FirstLevelBits |= 1u << first;
}

void TlsfRemove(HeapRecord *heap, MemTag *tag)
{
	int first = tag->FLI;
	int second = tag->SLI;
	if (tag->ListPrev != NULL)
		tag->ListPrev->ListNext = tag->ListNext;
	else
		heap->FreeLists[first][second] = tag->ListNext;
	if (tag->ListNext != NULL)
		tag->ListNext->ListPrev = tag->ListPrev;
	// An emptied list clears its second-level bit, and the first-level bit follows once the whole
	// row is empty. A bit left set would lead a later allocation to a NULL list head.
	if (heap->FreeLists[first][second] == NULL)
	{
		heap->SecondLevelBits[first] &= ~(1u << second);
		if (heap->SecondLevelBits[first] == 0)
			heap->FirstLevelBits &= ~(1u << first);
	}
	tag->ListPrev = tag->ListNext = NULL;
}

// List method: puts tag into the free list right after `after` (NULL: at
// the head).
void FreeListInsertAfter(HeapRecord *heap, MemTag *tag, MemTag *after)
{
	ListInsertAfter(heap->FirstFreeTag, heap->LastFreeTag, tag, after);
}

void FreeListUnlink(HeapRecord *heap, MemTag *tag)
{
	ListUnlink(heap->FirstFreeTag, heap->LastFreeTag, tag);
}

void RemoveFromFreeStructure(HeapRecord *heap, MemTag *tag)
{
	if (heap->Method == HEAP_METHOD_TLSF)
		TlsfRemove(heap, tag);
	else
		FreeListUnlink(heap, tag);
}

// ---- Separate-info records ----

MemTag *PopTagRecord(HeapRecord *heap)
{
	MemTag *tag = heap->SepFreeTagList;
	if (tag == NULL)
		return NULL;
	heap->SepFreeTagList = tag->Next;
	// The record is zeroed because its Next still points into the list of spare records. Spare
	// records are chained through Next alone.
	memset(tag, 0, sizeof(*tag));
	heap->SepTagArrayUseNum++;
	return tag;
}

void PushTagRecord(HeapRecord *heap, MemTag *tag)
{
	// Wiping the record removes the stamp of its old block, so everything still needed from the
	// tag must be read before this call.
	memset(tag, 0, sizeof(*tag));
	tag->Next = heap->SepFreeTagList;
	heap->SepFreeTagList = tag;
	heap->SepTagArrayUseNum--;
}

HeapMemInfo *PopRegionRecord(HeapRecord *heap)
{
	// Unlike a tag record, the region record comes back unwiped; AddRegionLocked clears it before
	// use.
	HeapMemInfo *info = heap->SepFreeHeapMemList;
	if (info == NULL)
		return NULL;
	heap->SepFreeHeapMemList = info->Next;
	heap->SepHeapMemArrayUseNum++;
	return info;
}

void PushRegionRecord(HeapRecord *heap, HeapMemInfo *info)
{
	memset(info, 0, sizeof(*info));
	info->Next = heap->SepFreeHeapMemList;
	heap->SepFreeHeapMemList = info;
	heap->SepHeapMemArrayUseNum--;
}

// ---- Locking and fatal errors ----

void LockHeap(HeapRecord *heap)
{
	Thread_LockCriticalSection(&heap->Lock, __FILE__, __LINE__);
}

void UnlockHeap(HeapRecord *heap)
{
	Thread_UnlockCriticalSection(&heap->Lock);
}

// After a fatal message: the block's dump line when one is given, then the
// stop.
void Fatal(const MemTag *dumpTag)
{
	// The dump reads the tag's fields and user bytes, so callers pass NULL when the magic check
	// failed and the tag can't be relied on. Control comes back here when a stop hook is
	// installed, which is why callers still return an error afterwards.
	if (dumpTag != NULL)
		Heap_DumpBlockLine((void *)dumpTag, 1);
	Heap_FatalStop();
}

unsigned long long AddressValue(const void *address)
{
	return (unsigned long long)(uintptr_t)address;
}

// ---- Allocation ----

void *AllocateLocked(HeapRecord *heap, uint32_t size, uint32_t alignment, int fromTop, const char *path, int line,
                     int userTagged, bool mayGrow);

// The alignment an operation uses.
uint32_t EffectiveAlignment(const HeapRecord *heap, uint32_t alignment)
{
	// 0 selects the heap's default and smaller values are raised to 16, so 4 becomes 16. Larger
	// values pass through unchanged even when they are not powers of two, such as 24.
	if (alignment == 0)
		return heap->Aligned;
	return alignment < 16 ? 16 : alignment;
}

// Turns the free block `tag` into a used block whose user bytes start at
// userStart; splits off what is left over.
void *TakeBlock(HeapRecord *heap, MemTag *tag, uint8_t *userStart, uint32_t userSize, uint32_t need,
                uint32_t alignment, int fromTop, const char *path, int line, int userTagged)
{
	bool isInline = IsInline(heap);
	// Either kind of split takes a tag record in a separate-info heap. Testing here, before
	// anything is changed, lets the call fail with the heap intact.
	if (!isInline && heap->SepFreeTagList == NULL)
		return NULL;
	uint8_t *start = BlockStart(tag);
	uint8_t *end = BlockEnd(tag);
	// A remainder smaller than this is not split off but stays part of the used block, whose Size
	// can therefore exceed what was asked for.
	uint32_t minimumSplit = isInline ? HEAP_MIN_BLOCK_SIZE : 16;

	if (heap->Method != HEAP_METHOD_TLSF && fromTop)
	{
		// Placement at the top: the free block keeps its lower part.
		uint8_t *newStart = isInline ? (uint8_t *)RoundDown((uintptr_t)(userStart - HEAP_USER_OFFSET), alignment)
		                             : userStart;
		// With an alignment above 16 the rounding can reach below the block;
		// then, as with too small a lower part, the whole block is used.
		if (newStart >= start + minimumSplit)
		{
			// The used part gets a tag of its own, while the free tag keeps its start and its
			// place in the free list. No free block appears or disappears, so FreeTagNum is
			// unchanged.
			MemTag *used = isInline ? (MemTag *)newStart : PopTagRecord(heap);
			if (!isInline)
				used->AllocAddress = userStart;
			// The new block directly follows the shortened free one and inherits its upper
			// neighbour. That neighbour's own previous-adjacent bit stays true, as it now refers
			// to this block.
			used->Flags = (uint8_t)(MEMTAG_FLAG_PREV_ADJACENT | (tag->Flags & MEMTAG_FLAG_NEXT_ADJACENT));
			used->Size = (uint32_t)(end - newStart);
			used->UseHeapMem = tag->UseHeapMem;
			LinkTagAfter(heap, used, tag);
			StampUsedTag(heap, used, userStart, userSize, path, line, userTagged);
			tag->Flags |= MEMTAG_FLAG_NEXT_ADJACENT;
			tag->Size = (uint32_t)(newStart - start);
			if (isInline)
			{
				// The rear guard's position depends on Size, so guards are written after both
				// sizes are final.
				Heap_WriteGuards(tag);
				Heap_WriteGuards(used);
				WriteBackDistance(used);
			}
			heap->TotalFreeSize -= used->Size;
			heap->TotalUseSize += used->Size;
			return isInline ? (void *)userStart : (void *)used;
		}
	}

	// Placement from the low end: the free block's tag becomes the used one.
	MemTag *freePrev = NULL;
	// The block leaves the free structure first, because StampUsedTag reuses the same links for
	// the used list.
	if (heap->Method == HEAP_METHOD_TLSF)
		TlsfRemove(heap, tag);
	else
	{
		// Remembers the place in the free list, so a remainder can be put back exactly there and
		// the list keeps the order of the all-tags list.
		freePrev = tag->ListPrev;
		FreeListUnlink(heap, tag);
	}
	StampUsedTag(heap, tag, userStart, userSize, path, line, userTagged);
	if (isInline)
		WriteBackDistance(tag);

	// An inline block leaves at least 16 bytes behind the rounded user bytes and starts the next
	// tag on a 16-byte boundary: user bytes ending at 0x1040 put the rest at 0x1050. A
	// separate-info block keeps its tag elsewhere, so the rest begins right behind the user bytes.
	uint8_t *rest = isInline ? (uint8_t *)RoundDown((uintptr_t)(userStart + need + 31), 16) : userStart + need;
	uint32_t remainder = (uint32_t)(end - rest);
	// A request from the top that reached this point takes the whole block without splitting. For
	// other requests, a remainder of exactly the minimum size is still split off.
	if (!fromTop && remainder >= minimumSplit)
	{
		MemTag *split = isInline ? (MemTag *)rest : PopTagRecord(heap);
		if (!isInline)
			split->AllocAddress = rest;
		split->Flags = (uint8_t)(MEMTAG_FLAG_PREV_ADJACENT | (tag->Flags & MEMTAG_FLAG_NEXT_ADJACENT));
		split->Size = remainder;
		split->UseHeapMem = tag->UseHeapMem;
		StampFreeTag(heap, split);
		LinkTagAfter(heap, split, tag);
		tag->Size = (uint32_t)(rest - start);
		tag->Flags |= MEMTAG_FLAG_NEXT_ADJACENT;
		if (heap->Method == HEAP_METHOD_TLSF)
			TlsfInsert(heap, split);
		else
			FreeListInsertAfter(heap, split, freePrev);
		if (isInline)
		{
			Heap_WriteGuards(tag);
			Heap_WriteGuards(split);
		}
	}
	else
		heap->FreeTagNum--;
	// By now tag->Size is only the used part if a split took place, so the remainder stays in the
	// free total. Without a split the whole block moves from one total to the other, and the count
	// of free blocks drops by one.
	heap->TotalFreeSize -= tag->Size;
	heap->TotalUseSize += tag->Size;
	return isInline ? (void *)userStart : (void *)tag;
}

int AddRegionLocked(HeapRecord *heap, void *address, uint32_t size)
{
	bool isInline = IsInline(heap);
	HeapRegionDesc desc;
	memset(&desc, 0, sizeof(desc));
	bool heapAllocated = false;
	uint8_t *regionAddress = (uint8_t *)address;
	uint32_t regionSize = size;

	if (address == NULL)
	{
		if (!heap->AutoGrowth)
			return -1;
		// The extra bytes make up for what aligning the region costs. A request of 0x100000
		// becomes 0x100010; if the memory then starts at an address ending in 8, both ends lose 8
		// bytes and 0x100000 remain usable. Anything below one megabyte is raised to it.
		uint64_t request = (((uint64_t)(size > OneMegabyte ? size : OneMegabyte)) + 31) & ~(uint64_t)15;
		if (isInline && request < HEAP_MIN_REGION_SIZE)
		{
			Log_FormatUtf16(L"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
			                (int)request, (int)HEAP_MIN_REGION_SIZE);
			return -1;
		}
		// The allocation callback takes a 32-bit size, so a larger request fails before the call.
		// The callback fills desc, which from then on identifies the region to the other
		// callbacks.
		if (request > 0xFFFFFFFFu || heap->RegionAllocate(heap->RegionUserData, &desc, (uint32_t)request) < 0)
		{
			Log_FormatUtf16(L"ヒープ用メモリの確保に失敗しました");
			return -1;
		}
		regionSize = heap->RegionSize(heap->RegionUserData, &desc);
		regionAddress = (uint8_t *)heap->RegionAddress(heap->RegionUserData, &desc);
		heapAllocated = true;
	}
	else if (size == 0)
		return -1;

	// Only the part between the rounded-up start and the rounded-down end is used, since every
	// block must start on a 16-byte boundary. The original address and size are still recorded.
	uint8_t *aligned = RoundUp16(regionAddress);
	uint8_t *alignedEnd = (uint8_t *)RoundDown((uintptr_t)(regionAddress + regionSize), 16);
	uint32_t usable = alignedEnd > aligned ? (uint32_t)(alignedEnd - aligned) : 0;
	HeapMemInfo *info = NULL;
	if (isInline && usable < HEAP_MIN_REGION_SIZE)
		Log_FormatUtf16(L"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です", (int)usable,
		                (int)HEAP_MIN_REGION_SIZE);
	else if (usable >= 16)
		info = isInline ? (HeapMemInfo *)aligned : PopRegionRecord(heap);
	// A separate-info heap needs a region record and a tag record together. If either is lacking,
	// the one taken is put back and memory obtained here is released, so a failed call leaves the
	// heap as it was.
	if (info == NULL || (!isInline && heap->SepFreeTagList == NULL))
	{
		if (info != NULL)
			PushRegionRecord(heap, info);
		if (heapAllocated)
			heap->RegionFree(heap->RegionUserData, &desc);
		return -1;
	}

	memset(info, 0, sizeof(*info));
	info->Address = regionAddress;
	info->Size = regionSize;
	info->AlignedAddress = aligned;
	info->AlignedSize = usable;
	// In an inline heap the region record occupies the start of the region, and blocks begin at
	// the next 16-byte boundary behind it. Otherwise the blocks may use the whole aligned range.
	info->TagAreaAddress = isInline ? aligned + ((sizeof(HeapMemInfo) + 15) & ~(size_t)15) : aligned;
	info->TagAreaSize = (uint32_t)RoundDown((uintptr_t)(regionAddress + regionSize - info->TagAreaAddress), 16);
	// This flag decides who releases the memory: regions obtained through the callback are given
	// back by the heap, those passed in by a caller are only detached.
	info->Flags = heapAllocated ? HEAPMEM_FLAG_HEAP_ALLOCATED : 0;
	if (heapAllocated)
		info->Desc = desc;
	// New regions go to the head of the list. Grow depends on this to find the region it has just
	// added.
	info->Next = heap->FirstHeapMem;
	if (info->Next != NULL)
		info->Next->Prev = info;
	heap->FirstHeapMem = info;

	MemTag *tag = isInline ? (MemTag *)info->TagAreaAddress : PopTagRecord(heap);
	if (!isInline)
		tag->AllocAddress = info->TagAreaAddress;
	// No adjacency bits are set, even if another region happens to border this one in memory.
	// Blocks of different regions are therefore never merged, although their tags follow each
	// other in the all-tags list.
	tag->Flags = 0;
	tag->Size = info->TagAreaSize;
	tag->UseHeapMem = info;
	StampFreeTag(heap, tag);
	if (isInline)
		Heap_WriteGuards(tag);
	// The region's lowest block keeps this tag for as long as the region exists: splits leave the
	// lower tag in place and merges absorb the upper one. SubHeapMemoryLocked starts from it.
	info->FirstTag = tag;
	tag->Prev = NULL;
	tag->Next = heap->FirstTag;
	if (tag->Next != NULL)
		tag->Next->Prev = tag;
	else
		heap->LastTag = tag;
	heap->FirstTag = tag;
	// The whole region starts as one free block, put at the head of the all-tags list and, with
	// the list method, at the head of the free list too, so both keep the same order.
	heap->FreeTagNum++;
	heap->TotalFreeSize += tag->Size;
	if (heap->Method == HEAP_METHOD_TLSF)
		TlsfInsert(heap, tag);
	else
		FreeListInsertAfter(heap, tag, NULL);
	return 0;
}

int SubHeapMemoryLocked(HeapRecord *heap, void *regionAddress)
{
	HeapMemInfo *info;
	// An inline heap recomputes the record's place with the rounding AddRegionLocked used, without
	// any search, so the address must be one that was added as a region. A separate-info heap
	// looks the address up.
	if (IsInline(heap))
		info = (HeapMemInfo *)RoundUp16((uint8_t *)regionAddress);
	else
	{
		info = heap->FirstHeapMem;
		while (info != NULL && info->Address != regionAddress)
			info = info->Next;
		if (info == NULL)
		{
			Log_FormatUtf16(L"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  "
			                L"HeapAddress:0x%016llx",
			                AddressValue(regionAddress));
			Fatal(NULL);
			return -1;
		}
	}

	MemTag *tag = info->FirstTag;
	// The region may go only if one free block covers all of it. The tests require a use count of
	// 0, a free first tag that belongs to the region, and a following tag that belongs to another
	// region or doesn't exist.
	if (info->UseMemTagCount != 0)
	{
		Log_FormatUtf16(L"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  "
		                L"HeapMemInfo->UseMemTagCount:%d",
		                info->UseMemTagCount);
		Fatal(NULL);
		return -1;
	}
	if (IsUsed(tag))
	{
		Log_FormatUtf16(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした");
		Fatal(tag);
		return -1;
	}
	if (tag->UseHeapMem != info)
	{
		Log_FormatUtf16(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と"
		                L"一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
		                AddressValue(tag->UseHeapMem), AddressValue(info));
		Fatal(tag);
		return -1;
	}
	if (tag->Next != NULL && tag->Next->UseHeapMem == info)
	{
		Log_FormatUtf16(L"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");
		Fatal(tag);
		return -1;
	}

	heap->TotalFreeSize -= tag->Size;
	heap->FreeTagNum--;
	UnlinkTag(heap, tag);
	RemoveFromFreeStructure(heap, tag);
	if (info->Prev != NULL)
		info->Prev->Next = info->Next;
	else
		heap->FirstHeapMem = info->Next;
	if (info->Next != NULL)
		info->Next->Prev = info->Prev;

	bool heapAllocated = (info->Flags & HEAPMEM_FLAG_HEAP_ALLOCATED) != 0;
	// The descriptor is copied because its record is about to vanish: it lies inside the region of
	// an inline heap, and PushRegionRecord wipes it in a separate-info heap.
	HeapRegionDesc desc = info->Desc;
	if (!IsInline(heap))
	{
		PushRegionRecord(heap, info);
		PushTagRecord(heap, tag);
	}
	// The release comes last, after every list has let go of the region, since an inline heap's
	// tag and region record lie in this memory.
	if (heapAllocated)
		heap->RegionFree(heap->RegionUserData, &desc);
	return 0;
}

void *Grow(HeapRecord *heap, uint32_t size, uint32_t need, uint32_t alignment, int fromTop, const char *path,
           int line, int userTagged)
{
	// Without automatic growth a request that finds no block simply fails, and the heap is left
	// unchanged.
	if (!heap->AutoGrowth)
		return NULL;

	uint32_t target = need;
	if (heap->Method == HEAP_METHOD_TLSF)
	{
		// Grow the target until it reaches the class above the request's,
		// whose every block holds the request.
		int first = MostSignificantBit(need);
		int second = SecondLevelIndex(need) + 1;
		if (second == 32)
		{
			first++;
			second = 0;
		}
		for (;;)
		{
			// Steps are one percent of the target, at least one megabyte. A request of 100 MB is
			// in second-level class 18 with classes 2 MB wide, so the target passes 101 MB and
			// stops at 102 MB, where class 19 begins.
			uint32_t step = target / 100 > OneMegabyte ? target / 100 : OneMegabyte;
			if ((uint64_t)target + step > 0xFFFFFFFFu)
				return NULL;
			target += step;
			if (MostSignificantBit(target) > first || SecondLevelIndex(target) >= second)
				break;
		}
	}

	uint32_t unit = heap->GrowthUnit;
	for (;;)
	{
		// Inside the loop this name hides the parameter; the allocation after the loop uses the
		// requested size again. The growth unit is added on top of the target so that later
		// requests find room too.
		uint64_t size = (uint64_t)unit + target;
		if (size <= 0xFFFFFFFFu && AddRegionLocked(heap, NULL, (uint32_t)size) == 0)
			break;
		// When memory is short, the surplus is halved and the request tried again. A unit of 16 MB
		// is tried as 16, 8, 4, 2 and 1 MB before the call gives up, while the target itself is
		// never reduced.
		unit /= 2;
		if (unit < OneMegabyte)
			return NULL;
	}

	// The new region serves the request; should it not, it goes back at
	// once instead of growing again.
	void *result = AllocateLocked(heap, size, alignment, fromTop, path, line, userTagged, false);
	// The head of the region list is the region just added. Its use count of 0 shows that nothing
	// was placed in it, so it can be returned. Passing false for mayGrow above prevents endless
	// growth.
	HeapMemInfo *grown = heap->FirstHeapMem;
	if (result == NULL && grown != NULL && grown->UseMemTagCount == 0)
		SubHeapMemoryLocked(heap, grown->Address);
	return result;
}

void *AllocateLocked(HeapRecord *heap, uint32_t size, uint32_t alignment, int fromTop, const char *path, int line,
                     int userTagged, bool mayGrow)
{
	if (size == 0)
		return NULL;
	bool isInline = IsInline(heap);
	uint32_t a = EffectiveAlignment(heap, alignment);
	// All searches work with the size rounded up to the alignment, so 20 bytes at alignment 16
	// need 32. The tag still records the original 20 as UserSize.
	uint64_t need64 = RoundUp64(size, a);
	if (need64 > 0xFFFFFFFFu)
		return NULL;
	uint32_t need = (uint32_t)need64;

	if (heap->Method == HEAP_METHOD_TLSF)
	{
		// Adds room for alignment and, in an inline heap, for the block's own overhead, because
		// the class search doesn't look at a block's address. In a separate-info heap, 32 bytes at
		// alignment 16 give 32 + 31 = 63, rounded down to 48.
		uint64_t search64 = RoundDown64((uint64_t)need + (isInline ? HEAP_MIN_BLOCK_SIZE : 0) + 2 * (uint64_t)a - 1, a);
		if (search64 > 0xFFFFFFFFu)
			return NULL;
		uint32_t search = (uint32_t)search64;
		int first = MostSignificantBit(search);
		// Blocks in the request's own class may be slightly too small, so the search starts one
		// class higher, where every block is large enough. For 48, class [5][16], it starts at
		// [5][17]. Past index 31 it moves to the next power of two.
		int second = SecondLevelIndex(search) + 1;
		if (second == 32)
		{
			first++;
			second = 0;
		}
		if (first >= 32)
			return NULL;

		// First look for a class at least this large within the same power of two. Only if there
		// is none does the search go on to higher powers, where every block fits and the lowest
		// set bits give the smallest class.
		uint32_t secondBits = heap->SecondLevelBits[first] & (~0u << second);
		if (secondBits == 0)
		{
			// Row 31 is the last one, and shifting by 32 below would be undefined.
			if (first == 31)
				return NULL;
			uint32_t firstBits = heap->FirstLevelBits & (~0u << (first + 1));
			if (firstBits == 0)
				return mayGrow ? Grow(heap, size, need, a, fromTop, path, line, userTagged) : NULL;
			first = LowestSetBit(firstBits);
			secondBits = heap->SecondLevelBits[first];
		}
		MemTag *tag = heap->FreeLists[first][LowestSetBit(secondBits)];

		uint8_t *userStart = isInline ? (uint8_t *)RoundUp((uintptr_t)tag + HEAP_USER_OFFSET, a)
		                              : (uint8_t *)RoundUp((uintptr_t)tag->AllocAddress, a);
		uint8_t *end = BlockEnd(tag);
		// A block from the chosen class should fit, so a failure here means that tags and class
		// tables disagree. The heap stops instead of handing out a block that is too small.
		if (end < userStart || (uint64_t)(end - userStart) < (uint64_t)need + (isInline ? HEAP_GUARD_SIZE : 0))
		{
			if (isInline)
				Log_FormatUtf16(L"TLSF カテゴリ構造エラー 2  MemTag->Size %d", (int)tag->Size);
			else
				Log_FormatUtf16(L"TLSF カテゴリ構造エラー 1  MemTag->Size %d", (int)tag->Size);
			Fatal(NULL);
			return NULL;
		}
		// TLSF places everything from the low end, so fromTop is passed on as 0.
		return TakeBlock(heap, tag, userStart, size, need, a, 0, path, line, userTagged);
	}

	if (heap->Method == HEAP_METHOD_LIST && !fromTop)
	{
		// Takes the first block that fits, following the all-tags order: the newest region first,
		// and rising addresses within a region.
		for (MemTag *tag = heap->FirstFreeTag; tag != NULL; tag = tag->ListNext)
		{
			uint8_t *userStart = isInline ? (uint8_t *)RoundUp((uintptr_t)tag + HEAP_USER_OFFSET, a)
			                              : (uint8_t *)RoundUp((uintptr_t)tag->AllocAddress, a);
			uint8_t *limit = BlockEnd(tag) - (isInline ? HEAP_GUARD_SIZE : 0);
			// Alignment can push the user address past the end of a small block. The subtraction
			// below would then wrap to a huge value and make the block look large enough.
			if (limit < userStart)
				continue;
			if (RoundDown((uintptr_t)(limit - userStart), a) >= need)
				return TakeBlock(heap, tag, userStart, size, need, a, 0, path, line, userTagged);
		}
		return mayGrow ? Grow(heap, size, need, a, fromTop, path, line, userTagged) : NULL;
	}

	if (heap->Method == HEAP_METHOD_LIST)
	{
		// A request from the top walks the free list backwards, which keeps such blocks apart from
		// those placed from the low end.
		for (MemTag *tag = heap->LastFreeTag; tag != NULL; tag = tag->ListPrev)
		{
			uint8_t *start = BlockStart(tag);
			uint8_t *userStart;
			if (isInline)
			{
				if ((uint64_t)tag->Size < (uint64_t)need + HEAP_USER_OFFSET + HEAP_GUARD_SIZE)
					continue;
				// The user bytes are placed so that they and the rear guard finish at the end of
				// the block, then moved down to the alignment. The following test rejects blocks
				// where this would run into the tag area.
				userStart = (uint8_t *)RoundDown((uintptr_t)(start + tag->Size - need - HEAP_GUARD_SIZE), a);
				if (userStart < start + HEAP_USER_OFFSET)
					continue;
			}
			else
			{
				if (tag->Size < need)
					continue;
				// With no tag or guard in the block, only the rounded size counts: a block at
				// 0x1000 of size 0x100 puts 0x40 bytes at 0x10C0.
				userStart = (uint8_t *)RoundDown((uintptr_t)(start + tag->Size - need), a);
				if (userStart < start)
					continue;
			}
			return TakeBlock(heap, tag, userStart, size, need, a, fromTop, path, line, userTagged);
		}
		return mayGrow ? Grow(heap, size, need, a, fromTop, path, line, userTagged) : NULL;
	}

	return NULL;
}

// Frees a used block: merges it with free neighbours (unless keepPlace),
// puts it into the free structure and gives an emptied heap-allocated
// region back.
void ReleaseBlock(HeapRecord *heap, MemTag *tag, bool keepPlace)
{
	// The counters treat the block as one more free block; each merge below then takes one off
	// again. Its size moves between the totals just once, because merging doesn't change the sum.
	heap->UseTagNum--;
	tag->UseHeapMem->UseMemTagCount--;
	heap->FreeTagNum++;
	heap->TotalUseSize -= tag->Size;
	heap->TotalFreeSize += tag->Size;
	tag->Flags &= ~MEMTAG_FLAG_USED;
	// Must come before any insertion into the free structure, which uses the same link fields.
	ListUnlink(heap->FirstUseTag, heap->LastUseTag, tag);

	bool isTlsf = heap->Method == HEAP_METHOD_TLSF;
	MemTag *block = tag;
	bool mergedDown = false;
	bool mergedUp = false;

	// The adjacency bit is tested first: Prev may be missing, or may belong to another region
	// whose memory doesn't continue here.
	if (!keepPlace && (tag->Flags & MEMTAG_FLAG_PREV_ADJACENT) && !IsUsed(tag->Prev))
	{
		MemTag *lower = tag->Prev;
		// With TLSF the lower block leaves its class before it grows and is inserted again at the
		// end. With the list method its position stays valid, so it isn't touched.
		if (isTlsf)
			TlsfRemove(heap, lower);
		lower->Size += tag->Size;
		UnlinkTag(heap, tag);
		// The merged block takes over the upper side of the absorbed one. Guards need no
		// rewriting: the front one belongs to the lower block and the rear one to the upper block,
		// and both are already in place.
		lower->Flags = (uint8_t)((lower->Flags & ~MEMTAG_FLAG_NEXT_ADJACENT) | (tag->Flags & MEMTAG_FLAG_NEXT_ADJACENT));
		if (!IsInline(heap))
			PushTagRecord(heap, tag);
		heap->FreeTagNum--;
		block = lower;
		mergedDown = true;
	}

	if ((block->Flags & MEMTAG_FLAG_NEXT_ADJACENT) && !IsUsed(block->Next))
	{
		MemTag *upper = block->Next;
		if (isTlsf)
			TlsfRemove(heap, upper);
		else
		{
			// The block takes the neighbour's place in the free list.
			MemTag *after = upper->ListNext;
			if (!mergedDown)
			{
				// The block wasn't in the free list yet, so it takes the upper block's predecessor
				// as well. After a merge downwards, the lower block already stands right before
				// the upper one and only the forward link has to skip it.
				block->ListPrev = upper->ListPrev;
				if (block->ListPrev != NULL)
					block->ListPrev->ListNext = block;
				else
					heap->FirstFreeTag = block;
			}
			block->ListNext = after;
			if (after != NULL)
				after->ListPrev = block;
			else
				heap->LastFreeTag = block;
		}
		block->Size += upper->Size;
		UnlinkTag(heap, upper);
		block->Flags = (uint8_t)((block->Flags & ~MEMTAG_FLAG_NEXT_ADJACENT) | (upper->Flags & MEMTAG_FLAG_NEXT_ADJACENT));
		if (!IsInline(heap))
			PushTagRecord(heap, upper);
		heap->FreeTagNum--;
		mergedUp = true;
	}

	if (isTlsf)
		TlsfInsert(heap, block);
	else if (!mergedDown && !mergedUp)
	{
		// Without a merge the block needs a new place in the free list: behind the nearest free
		// tag before it in the all-tags list, or at the head if there is none.
		MemTag *before = block->Prev;
		while (before != NULL && IsUsed(before))
			before = before->Prev;
		FreeListInsertAfter(heap, block, before);
	}

	HeapMemInfo *region = block->UseHeapMem;
	// keepPlace also holds back this release. ReallocMemory takes the block again at once, so its
	// region must survive the moment in which it looks empty.
	if (!keepPlace && region->UseMemTagCount == 0 && (region->Flags & HEAPMEM_FLAG_HEAP_ALLOCATED))
		SubHeapMemoryLocked(heap, region->Address);
}

} // namespace

// ---- Interface ----

void Heap_FatalStop(void)
{
	// An installed hook replaces the exit, and execution continues in the caller when it returns.
	// Without a hook the process ends with exit code -1.
	if (FatalStopHook != NULL)
	{
		FatalStopHook();
		return;
	}
	EnsureSystemApisBound();
	SystemApiTable.ExitProcess((UINT)-1);
}

void Heap_SetFatalStopHook(void (*hook)(void))
{
	FatalStopHook = hook;
}

int Heap_Initialize(HeapRecord *heap, int method, uint32_t alignment, int autoGrowth, uint32_t growthUnit,
                    void *userData, HeapRegionAllocateFunction allocate, HeapRegionAddressFunction address,
                    HeapRegionSizeFunction size, HeapRegionFreeFunction free, void *firstRegionAddress,
                    uint32_t firstRegionSize, int useSeparateInfo, int tagRecordCount, MemTag *tagRecords,
                    int regionRecordCount, HeapMemInfo *regionRecords)
{
	memset(heap, 0, sizeof(*heap));
	Thread_InitCriticalSection(&heap->Lock);
	heap->AutoGrowth = autoGrowth;
	heap->GrowthUnit = growthUnit;
	heap->RegionUserData = userData;
	heap->RegionAllocate = allocate;
	heap->RegionAddress = address;
	heap->RegionSize = size;
	heap->RegionFree = free;
	heap->Method = method;
	// The default alignment becomes a multiple of 16, because tags and region starts rely on that
	// boundary: 0 gives 16 and 20 gives 32.
	heap->Aligned = alignment == 0 ? 16 : (uint32_t)RoundUp(alignment, 16);
	heap->UseSeparateInfo = useSeparateInfo;

	if (useSeparateInfo)
	{
		// A separate-info heap can't create records by itself. The two arrays limit how many
		// blocks, free ones included, and how many regions it can have, and they must outlive the
		// heap.
		if (tagRecordCount <= 0 || regionRecordCount <= 0 || tagRecords == NULL || regionRecords == NULL)
			return -1;
		memset(tagRecords, 0, sizeof(MemTag) * tagRecordCount);
		memset(regionRecords, 0, sizeof(HeapMemInfo) * regionRecordCount);
		// Chains all records into the spare lists. The last record keeps the NULL from the memset
		// as its end mark.
		for (int i = 0; i < tagRecordCount - 1; i++)
			tagRecords[i].Next = &tagRecords[i + 1];
		for (int i = 0; i < regionRecordCount - 1; i++)
			regionRecords[i].Next = &regionRecords[i + 1];
		heap->SepTagArrayLength = tagRecordCount;
		heap->SepTagArray = tagRecords;
		heap->SepFreeTagList = tagRecords;
		heap->SepHeapMemArrayLength = regionRecordCount;
		heap->SepHeapMemArray = regionRecords;
		heap->SepFreeHeapMemList = regionRecords;
	}

	// A heap without a first region is valid but empty; it needs a later Heap_AddRegion or
	// automatic growth before it can serve anything.
	if (firstRegionAddress != NULL && firstRegionSize != 0)
		return Heap_AddRegion(heap, firstRegionAddress, firstRegionSize);
	return 0;
}

int Heap_Terminate(HeapRecord *heap)
{
	HeapMemInfo *info = heap->FirstHeapMem;
	while (info != NULL)
	{
		// The successor and the descriptor are read before the release, since an inline heap's
		// region record lies in the memory being released. Regions supplied by the caller stay
		// with the caller.
		HeapMemInfo *next = info->Next;
		if (info->Flags & HEAPMEM_FLAG_HEAP_ALLOCATED)
		{
			HeapRegionDesc desc = info->Desc;
			heap->RegionFree(heap->RegionUserData, &desc);
		}
		info = next;
	}
	// No lock is taken before this point, so no other thread may still be using the heap. Blocks
	// still in use are not reported, and their pointers become invalid.
	Thread_DeleteCriticalSection(&heap->Lock);
	memset(heap, 0, sizeof(*heap));
	return 0;
}

int Heap_AddRegion(HeapRecord *heap, void *address, uint32_t size)
{
	LockHeap(heap);
	int result = AddRegionLocked(heap, address, size);
	UnlockHeap(heap);
	return result;
}

int SubHeapMemory(HeapRecord *heap, void *regionAddress)
{
	LockHeap(heap);
	int result = SubHeapMemoryLocked(heap, regionAddress);
	UnlockHeap(heap);
	return result;
}

void *Heap_Allocate(HeapRecord *heap, uint32_t size, uint32_t alignment, int fromTop, const char *filePath, int line,
                    int userTagged)
{
	LockHeap(heap);
	void *result = AllocateLocked(heap, size, alignment, fromTop, filePath, line, userTagged, true);
	UnlockHeap(heap);
	return result;
}

int FreeMemory(void *pointer, int isTag)
{
	if (pointer == NULL)
		return 0;
	MemTag *tag = FindTag(pointer, isTag);
	// The magic must be checked before tag->Heap is used, because the heap and its lock are
	// reached only through the tag.
	if (tag->MagicID != MEMTAG_MAGIC_ID)
	{
		Log_FormatUtf16(L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
		                L"メモリが破壊されています");
		Fatal(NULL);
		return -1;
	}
	HeapRecord *heap = tag->Heap;
	LockHeap(heap);
	// The guards are compared before anything is merged, since writes past the user bytes may also
	// have damaged the tag that follows. Separate-info blocks carry no guards.
	if (IsInline(heap) && Heap_CheckGuards(tag) != 0)
	{
		Log_FormatUtf16(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが"
		                L"考えられます");
		Fatal(tag);
		UnlockHeap(heap);
		return -1;
	}
	if (!IsUsed(tag))
	{
		Log_FormatUtf16(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
		Fatal(tag);
		UnlockHeap(heap);
		return -1;
	}
	ReleaseBlock(heap, tag, false);
	UnlockHeap(heap);
	return 0;
}

void *ReallocMemory(void *pointer, int isTag, uint32_t newSize, uint32_t alignment, const char *filePath, int line)
{
	// A NULL pointer doesn't act as an allocation, because the heap to use is known only from the
	// block's tag.
	if (pointer == NULL)
		return NULL;
	MemTag *tag = FindTag(pointer, isTag);
	if (tag->MagicID != MEMTAG_MAGIC_ID)
	{
		Log_FormatUtf16(L"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
		                L"メモリが破壊されています");
		Fatal(NULL);
		return NULL;
	}
	HeapRecord *heap = tag->Heap;
	bool isInline = IsInline(heap);
	LockHeap(heap);
	void *result = NULL;
	uint32_t a = EffectiveAlignment(heap, alignment);
	uint64_t need = RoundUp64(newSize, a);

	// A size of 0 returns NULL without freeing the block, which remains valid. The same holds when
	// a larger block can't be found, so the caller must keep the old pointer until the call
	// succeeds.
	if (newSize == 0 || need > 0xFFFFFFFFu)
		result = NULL;
	else if (isInline && Heap_CheckGuards(tag) != 0)
	{
		Log_FormatUtf16(L"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したこと"
		                L"が考えられます");
		Fatal(tag);
	}
	else if (!IsUsed(tag))
	{
		Log_FormatUtf16(L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");
		Fatal(tag);
	}
	else if (newSize == tag->UserSize)
	{
		// The same size: a new stamp in place.
		tag->Flags = (uint8_t)((tag->Flags | MEMTAG_FLAG_USED) & ~MEMTAG_FLAG_USER_TAGGED);
		SetTagName(tag, filePath);
		SetTagLine(tag, line);
		SetTagId(heap, tag);
		tag->Time = heap->Time;
		result = pointer;
	}
	else
	{
		// Room is what lies between the user address and the rear guard, including padding beyond
		// the old user size. A block may therefore grow in place without touching its neighbour.
		uint64_t room = (uint64_t)(BlockEnd(tag) - (isInline ? HEAP_GUARD_SIZE : 0) - tag->UserAddress);
		bool upperFree = (tag->Flags & MEMTAG_FLAG_NEXT_ADJACENT) && !IsUsed(tag->Next);
		// A separate-info heap without a spare tag record cannot take the
		// block back in place; it moves (and fails there) instead.
		bool canResizeInPlace = isInline || heap->SepFreeTagList != NULL;
		// With room for 256 bytes at alignment 16, a new size of 100 needs 112 and stays in place,
		// and enough left-over space becomes a free block. If the room is too small, a free upper
		// neighbour is counted in.
		if (canResizeInPlace && (RoundDown64(room, a) >= need || (upperFree && RoundDown64(room + tag->Next->Size, a) >= need)))
		{
			uint8_t *userStart = tag->UserAddress;
			// Releasing with keepPlace absorbs a free upper neighbour but neither merges downwards
			// nor returns the region. TakeBlock can then use the same tag and user address, and
			// the user bytes stay where they are.
			ReleaseBlock(heap, tag, true);
			result = TakeBlock(heap, tag, userStart, newSize, (uint32_t)need, a, 0, filePath, line, 0);
		}
		else
		{
			void *moved = AllocateLocked(heap, newSize, a, 0, filePath, line, 0, true);
			if (moved != NULL)
			{
				uint8_t *destination = isInline ? (uint8_t *)moved : ((MemTag *)moved)->UserAddress;
				// A move happens only when room is below the rounded new size, so copying all of
				// it can't exceed the new block. It may carry over some padding behind the old
				// user bytes.
				Mem_Copy(destination, tag->UserAddress, (uint32_t)room);
				// FreeMemory locks the heap again while this function still holds it, so the lock
				// must let its owner enter twice.
				FreeMemory(pointer, isTag);
			}
			result = moved;
		}
	}
	UnlockHeap(heap);
	return result;
}

uint32_t GetAllocSize(void *pointer, int isTag)
{
	MemTag *tag = FindTag(pointer, isTag);
	if (tag->MagicID != MEMTAG_MAGIC_ID)
	{
		Log_FormatUtf16(L"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
		                L"メモリが破壊されています");
		Fatal(NULL);
		return 0;
	}
	if (!IsUsed(tag))
	{
		Log_FormatUtf16(L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
		Fatal(tag);
		return 0;
	}
	// Returns the size that was asked for, without rounding or a remainder left in the block: 20
	// stays 20 even if 32 bytes were reserved.
	return tag->UserSize;
}

int Heap_SetTime(HeapRecord *heap, uint32_t value)
{
	// Only the low 16 bits are kept, so 65537 becomes 1. Blocks copy the value when they are
	// stamped; existing stamps don't change.
	heap->Time = (uint16_t)value;
	return 0;
}

// ---- Checks and dumps ----

void Heap_WriteGuards(MemTag *tag)
{
	// Applies to inline heaps only, where the tag begins the block. One guard lies right behind
	// the tag and the other fills the block's last bytes, so Size must be set first.
	uint8_t *start = (uint8_t *)tag;
	memset(start + sizeof(MemTag), HEAP_GUARD_BYTE, HEAP_GUARD_SIZE);
	memset(start + tag->Size - HEAP_GUARD_SIZE, HEAP_GUARD_BYTE, HEAP_GUARD_SIZE);
}

int Heap_CheckGuards(const MemTag *tag)
{
	const uint8_t *front = (const uint8_t *)tag + sizeof(MemTag);
	const uint8_t *back = (const uint8_t *)tag + tag->Size - HEAP_GUARD_SIZE;
	for (uint32_t i = 0; i < HEAP_GUARD_SIZE; i++)
		if (front[i] != HEAP_GUARD_BYTE || back[i] != HEAP_GUARD_BYTE)
			return -1;
	return 0;
}

void Heap_DumpBlockLine(void *pointer, int isTag)
{
	const MemTag *tag = FindTag(pointer, isTag);
	// Blocks allocated with userTagged set are left out of every dump, including the one that
	// accompanies a fatal message.
	if (tag->Flags & MEMTAG_FLAG_USER_TAGGED)
		return;

	const int32_t capacity = 512;
	char line[capacity];
	int32_t length = FormatText(
		AsciiEncoding, 0, AsciiEncoding, Utf16Encoding, line, capacity,
		"\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%08x",
		(int)tag->Size, (double)((float)tag->Size * (1.0f / 1024.0f)), (int)tag->UserSize,
		(double)((float)tag->UserSize * (1.0f / 1024.0f)), (int)tag->Time, tag->Name, (int)TagLine(tag),
		(int)TagId(tag), (unsigned int)(uintptr_t)tag->UserAddress);
	length += FormatText(AsciiEncoding, 0, AsciiEncoding, Utf16Encoding, line + length, capacity - length,
	                     "  data:[");
	// Shows at most the first 16 user bytes. A free tag has a UserSize of 0, so its NULL user
	// address isn't read.
	uint32_t count = tag->UserSize < 16 ? tag->UserSize : 16;
	for (uint32_t i = 0; i < count; i++)
		length += FormatText(AsciiEncoding, 0, AsciiEncoding, Utf16Encoding, line + length, capacity - length,
		                     "%02x ", (unsigned int)tag->UserAddress[i]);
	if (count > 0)
		length--; // the final space makes way for the closing bracket
	FormatText(AsciiEncoding, 0, AsciiEncoding, Utf16Encoding, line + length, capacity - length, "]\n");
	Log_AddTextCp932(line);
}

int Heap_DumpUsedBlocks(HeapRecord *heap)
{
	LockHeap(heap);
	for (MemTag *tag = heap->FirstUseTag; tag != NULL; tag = tag->ListNext)
		Heap_DumpBlockLine(tag, 1);
	UnlockHeap(heap);
	return 0;
}

namespace
{

// The walk of HeapErrorCheck; false after the first failure (whose message
// has been written and whose stop has been called).
bool CheckHeapLocked(HeapRecord *heap)
{
	// Each step relies on the ones before it. Tags are validated before their sizes are added up,
	// and the lists are compared with the counters only after that, so the first message is the
	// one closest to the cause.
	bool isInline = IsInline(heap);

	// 1. Magic, place and guards of every tag.
	for (MemTag *tag = heap->FirstTag; tag != NULL; tag = tag->Next)
	{
		if (tag->MagicID != MEMTAG_MAGIC_ID)
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか"
			                L"、メモリが破壊されています");
			Fatal(NULL);
			return false;
		}
		HeapMemInfo *region = tag->UseHeapMem;
		uint8_t *place = BlockStart(tag);
		// The range is tested before the guards are read, because a tag outside its region can't
		// be expected to have readable guards.
		if (place < region->TagAreaAddress || place >= region->TagAreaAddress + region->TagAreaSize)
		{
			if (isInline)
				Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  "
				                L"Heap->UseSeparateInfo = FALSE");
			else
				Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  "
				                L"Heap->UseSeparateInfo = TRUE");
			Fatal(tag);
			return false;
		}
		if (isInline && Heap_CheckGuards(tag) != 0)
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生した"
			                L"ことが考えられます");
			Fatal(tag);
			return false;
		}
	}

	// 2. Tag alignment.
	for (MemTag *tag = heap->FirstTag; tag != NULL; tag = tag->Next)
	{
		if ((uintptr_t)BlockStart(tag) % 16 != 0)
		{
			if (isInline)
				Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE");
			else
				Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE");
			Fatal(tag);
			return false;
		}
	}

	// 3. Totals.
	long long totalSize = 0;
	for (MemTag *tag = heap->FirstTag; tag != NULL; tag = tag->Next)
		totalSize += tag->Size;
	long long countedSize = (long long)heap->TotalUseSize + heap->TotalFreeSize;
	if (totalSize != countedSize)
	{
		Log_FormatUtf16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + "
		                L"Heap->TotalFreeSize ):%lld",
		                totalSize, countedSize);
		Fatal(NULL);
		return false;
	}
	// Blocks must fill every region without gaps, so the sum of their sizes has to match the tag
	// areas as well as the used and free totals.
	long long regionSize = 0;
	for (HeapMemInfo *info = heap->FirstHeapMem; info != NULL; info = info->Next)
		regionSize += info->TagAreaSize;
	if (totalSize != regionSize)
	{
		Log_FormatUtf16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
		                totalSize, regionSize);
		Fatal(NULL);
		return false;
	}

	// 4. Neighbour links.
	for (MemTag *tag = heap->FirstTag; tag != NULL; tag = tag->Next)
	{
		if (tag->Flags & MEMTAG_FLAG_PREV_ADJACENT)
		{
			// A missing neighbour counts as address NULL and so fails the comparison, because the
			// adjacency bit promises a block that ends exactly here.
			uint8_t *prevEnd = tag->Prev != NULL ? BlockEnd(tag->Prev) : NULL;
			if (prevEnd != BlockStart(tag))
			{
				if (isInline)
					Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + "
					                L"MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
					                AddressValue(prevEnd), AddressValue(tag));
				else
					Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress"
					                L" + MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx",
					                AddressValue(prevEnd), AddressValue(tag->AllocAddress));
				Fatal(tag);
				return false;
			}
		}
		if (tag->Flags & MEMTAG_FLAG_NEXT_ADJACENT)
		{
			uint8_t *nextStart = tag->Next != NULL ? BlockStart(tag->Next) : NULL;
			if (nextStart != BlockEnd(tag))
			{
				if (isInline)
				{
					Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( "
					                L"MemTag + MemTag->Size ):0x%016llx",
					                AddressValue(nextStart), AddressValue(BlockEnd(tag)));
					Fatal(tag);
				}
				else
				{
					Log_FormatUtf16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:"
					                L"0x%016llx  ( MemTag->AllocAddress + MemTag->Size ):0x%016llx",
					                AddressValue(nextStart), AddressValue(BlockEnd(tag)));
					Fatal(NULL);
				}
				return false;
			}
		}
	}

	// 5. Free blocks are always fully merged.
	for (MemTag *tag = heap->FirstTag; tag != NULL; tag = tag->Next)
	{
		if (IsUsed(tag))
			continue;
		// Two free blocks in a row are an error only if the adjacency bit joins them. At a region
		// border they are normal.
		if ((tag->Flags & MEMTAG_FLAG_PREV_ADJACENT) && tag->Prev != NULL && !IsUsed(tag->Prev))
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています");
			Fatal(tag);
			return false;
		}
		if ((tag->Flags & MEMTAG_FLAG_NEXT_ADJACENT) && tag->Next != NULL && !IsUsed(tag->Next))
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています");
			Fatal(tag);
			return false;
		}
	}

	// 6. Separate-info record counts.
	if (!isInline)
	{
		int tagNum = 0;
		for (MemTag *tag = heap->SepFreeTagList; tag != NULL; tag = tag->Next)
			tagNum++;
		// Spare records are counted one by one, so a record that was lost or returned twice shows
		// up as a difference.
		if (tagNum != heap->SepTagArrayLength - heap->SepTagArrayUseNum)
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( "
			                L"Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
			                tagNum, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
			Fatal(NULL);
			return false;
		}
		int regionNum = 0;
		for (HeapMemInfo *info = heap->SepFreeHeapMemList; info != NULL; info = info->Next)
			regionNum++;
		if (regionNum != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum)
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  "
			                L"HeapMemNum:%d  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
			                regionNum, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
			Fatal(NULL);
			return false;
		}
	}

	// 7. The used list.
	int useNum = 0;
	long long useSize = 0;
	for (MemTag *tag = heap->FirstUseTag; tag != NULL; tag = tag->ListNext)
	{
		if (!IsUsed(tag))
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました");
			Fatal(tag);
			return false;
		}
		useNum++;
		useSize += tag->Size;
	}
	if (useNum != heap->UseTagNum)
	{
		Log_FormatUtf16(L"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d", useNum,
		                heap->UseTagNum);
		Fatal(NULL);
		return false;
	}
	if (useSize != (long long)heap->TotalUseSize)
	{
		Log_FormatUtf16(L"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  "
		                L"Heap->TotalUseSize:%lld",
		                useSize, (long long)heap->TotalUseSize);
		Fatal(NULL);
		return false;
	}

	// 8. The free structure.
	int freeNum = 0;
	long long freeSize = 0;
	if (heap->Method == HEAP_METHOD_TLSF)
	{
		for (int i = 0; i < 32; i++)
		{
			// Only classes whose bits are set are visited. A free block in a class with a cleared
			// bit is therefore missed here and shows up as a difference in the counts below.
			if (!(heap->FirstLevelBits & (1u << i)))
				continue;
			if (heap->SecondLevelBits[i] == 0)
			{
				Log_FormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
				Fatal(NULL);
				return false;
			}
			for (int j = 0; j < 32; j++)
			{
				if (!(heap->SecondLevelBits[i] & (1u << j)))
					continue;
				if (heap->FreeLists[i][j] == NULL)
				{
					Log_FormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
					Fatal(NULL);
					return false;
				}
				for (MemTag *tag = heap->FreeLists[i][j]; tag != NULL; tag = tag->ListNext)
				{
					// A block's class is computed again from its size and compared with both the
					// list it is in and the class stored in its tag. A size changed without
					// removing the block first would show here.
					int msb = MostSignificantBit(tag->Size);
					int sli = SecondLevelIndex(tag->Size);
					if (msb != i || sli != j)
					{
						Log_FormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  "
						                L"SLI:%d  j:%d",
						                msb, i, sli, j);
						Fatal(NULL);
						return false;
					}
					if (tag->FLI != msb || tag->SLI != sli)
					{
						Log_FormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  "
						                L"MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d",
						                (int)tag->FLI, msb, (int)tag->SLI, sli);
						Fatal(NULL);
						return false;
					}
					if (IsUsed(tag))
					{
						Log_FormatUtf16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれ"
						                L"ていました");
						Fatal(tag);
						return false;
					}
					freeNum++;
					freeSize += tag->Size;
				}
			}
		}
	}
	else
	{
		for (MemTag *tag = heap->FirstFreeTag; tag != NULL; tag = tag->ListNext)
		{
			if (IsUsed(tag))
			{
				Log_FormatUtf16(L"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました");
				Fatal(tag);
				return false;
			}
			freeNum++;
			freeSize += tag->Size;
		}
	}
	if (freeNum != heap->FreeTagNum)
	{
		Log_FormatUtf16(L"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d",
		                freeNum, heap->FreeTagNum);
		Fatal(NULL);
		return false;
	}
	if (freeSize != (long long)heap->TotalFreeSize)
	{
		Log_FormatUtf16(L"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  "
		                L"Heap->TotalFreeSize:%lld",
		                freeSize, (long long)heap->TotalFreeSize);
		Fatal(NULL);
		return false;
	}

	// 9. User addresses of the used blocks.
	for (MemTag *tag = heap->FirstTag; tag != NULL; tag = tag->Next)
	{
		if (!IsUsed(tag))
			continue;
		// The measure is the heap's default alignment, not the one given with the individual
		// allocation, which the tag doesn't record.
		if ((uintptr_t)tag->UserAddress % heap->Aligned != 0)
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  "
			                L"MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
			                AddressValue(tag->UserAddress), heap->Aligned);
			Fatal(tag);
			return false;
		}
		// A separate-info block only has to keep its user address inside the region. For an inline
		// block, the distance stored before the user bytes must lead back to this very tag.
		if (!isInline)
		{
			HeapMemInfo *region = tag->UseHeapMem;
			if (tag->UserAddress < region->TagAreaAddress ||
			    tag->UserAddress >= region->TagAreaAddress + region->TagAreaSize)
			{
				Log_FormatUtf16(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
				                L"Heap->UseSeparateInfo = TRUE");
				Fatal(tag);
				return false;
			}
		}
		else if (TagOfUserPointer(tag->UserAddress) != tag)
		{
			Log_FormatUtf16(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
			                L"Heap->UseSeparateInfo = FALSE");
			Fatal(tag);
			return false;
		}
	}
	return true;
}

} // namespace

int HeapErrorCheck(HeapRecord *heap)
{
	// The lock is held for the whole walk, so other threads wait until every list has been
	// checked.
	LockHeap(heap);
	bool passed = CheckHeapLocked(heap);
	UnlockHeap(heap);
	return passed ? 0 : -1;
}
