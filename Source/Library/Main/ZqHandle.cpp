// ZqHandle.cpp
// Handle types, handle records, deferred deletion and the per-handle count
// of asynchronous loads.

#include "ZqHandle.h"

#include "ZqASyncLoad.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"

namespace
{

// Time the message pump gives the deferred deletions per pass.
const int32_t DeferredDeleteBudgetMs = 2;

// Static storage starts zeroed, so a type counts as unregistered until Handle_RegisterType sets
// Initialized. The lock in each entry guards that type's slots, counts and lists.
HandleTypeRecord HandleTypes[ZQ_HANDLE_TYPE_COUNT];

// The type is read from the handle's own bits. It may be unregistered, so callers that go on to
// take the lock check Initialized first.
HandleTypeRecord *TypeOfHandle(int32_t handle)
{
	if (handle < 0)
		return NULL;
	return &HandleTypes[(handle & ZQ_HANDLE_TYPE_MASK) >> ZQ_HANDLE_TYPE_SHIFT];
}

int32_t ElapsedMs(int32_t start)
{
	// The mask keeps the difference positive when the clock wraps from 0x7FFFFFFF to 0: a start of
	// 0x7FFFFFFE and a time of 3 give 5.
	return (System_GetTimeMs() - start) & 0x7FFFFFFF;
}

// Deletes a record. The caller holds the type's lock heldDepth times (0 or
// 1); while the record's load runs on a loading thread, every one of those
// holds is given up, so that the load can end its count under the lock.
int DeleteRecord(HandleTypeRecord *type, HandleHeader *record, int heldDepth)
{
	// The lock is re-entrant. From here on this thread holds it heldDepth + 1 times, which is why
	// the loops below run to heldDepth inclusive.
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	if (record->AsyncLoadCount != 0)
	{
		// A load item that can be withdrawn ends the matter at once. The result -2, or a record
		// without an item number, means the load has to be waited for.
		int mustWait = 1;
		if (record->AsyncItemNumber >= 0 && Async_DeleteItem(record->AsyncItemNumber, 1) != -2)
			mustWait = 0;
		if (mustWait)
		{
			// The handle is copied while the lock is held, as the record may be freed as soon as
			// it is released.
			int32_t handle = record->Handle;
			for (int i = 0; i <= heldDepth; i++)
				Thread_UnlockCriticalSection(&type->Lock);
			// The lookup comes first, so a record that has gone is not read. The load may itself
			// need the main thread, so its requests are served here; waiting without that could
			// block both sides.
			while (Handle_FindRecord(type, handle) == record && record->AsyncLoadCount != 0)
			{
				Async_ServeMainThreadRequests();
				Thread_Sleep(0);
			}
			// The same number of holds is taken back, so the caller's own unlock still balances.
			for (int i = 0; i <= heldDepth; i++)
				Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
			// Another thread may have deleted it meanwhile.
			if (Handle_FindRecord(type, handle) != record)
			{
				Thread_UnlockCriticalSection(&type->Lock);
				return 0;
			}
		}
	}

	// A delete callback that returns 1 keeps the record. Nothing has been unlinked yet, but the
	// result is still 0, so a caller that needs to know must look the handle up again.
	if (type->Delete != NULL && type->Delete(record) == 1)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		return 0;
	}
	// Tells the holder of a registered variable that its handle is dead.
	if (record->DeleteNotify != NULL)
		*record->DeleteNotify = -1;

	Handle_ListUnlink(&record->ListNode);
	if (record->InDeferredList)
	{
		Handle_ListUnlink(&record->DeferredNode);
		type->DeferredCount--;
	}

	// The index has to be read before the record is freed.
	int32_t index = record->Handle & ZQ_HANDLE_INDEX_MASK;
	Mem_Free(record);
	type->Slots[index] = NULL;
	type->Count--;
	if (type->Count == 0)
	{
		type->LowestIndex = 0;
		type->HighestIndex = 0;
	}
	else
	{
		// The bounds enclose the used slots. With 2, 5 and 9 in use, deleting 9 steps down over
		// the empty slots to 5. Count is above 0 here, so a used slot will be found.
		if (index == type->HighestIndex)
		{
			while (type->HighestIndex > 0 && type->Slots[type->HighestIndex] == NULL)
				type->HighestIndex--;
		}
		if (index == type->LowestIndex)
		{
			while (type->LowestIndex < type->MaxCount - 1 && type->Slots[type->LowestIndex] == NULL)
				type->LowestIndex++;
		}
	}
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

// Takes a record off the deferred list without deleting it.
void Unqueue(HandleTypeRecord *type, HandleHeader *record)
{
	// Clearing the flag lets Handle_Delete accept the record again and keeps DeleteRecord from
	// unlinking the node a second time.
	Handle_ListUnlink(&record->DeferredNode);
	record->InDeferredList = 0;
	type->DeferredCount--;
}

// The list operations both node kinds share.
template <typename Node> void InitList(Node *head, Node *tail)
{
	// Head and tail are sentinels without data, so linking and detaching need no special case for
	// an empty list or an end node.
	head->Data = NULL;
	head->Previous = NULL;
	head->Next = tail;
	tail->Data = NULL;
	tail->Previous = head;
	tail->Next = NULL;
}

// The new node takes over node->Next before that link is overwritten. The node given must not be
// the tail, which has no next node.
template <typename Node> void LinkAfter(Node *node, Node *newNode)
{
	newNode->Previous = node;
	newNode->Next = node->Next;
	node->Next->Previous = newNode;
	node->Next = newNode;
}

template <typename Node> void Detach(Node *node)
{
	node->Previous->Next = node->Next;
	node->Next->Previous = node->Previous;
}

// A free slot is sought in order of cost: the one the reused handle names, the one above the
// highest, the one below the lowest, then a scan. With 0 to 4 used and 2 freed, the next slot is
// 5, so gaps are filled once the top is reached.
int32_t ChooseSlot(const HandleTypeRecord *type, int32_t reuseHandle)
{
	if (reuseHandle >= 0)
	{
		int32_t index = reuseHandle & ZQ_HANDLE_INDEX_MASK;
		if (index < type->MaxCount && type->Slots[index] == NULL)
			return index;
	}
	// With no records both bounds are 0, and the next test would answer 1 instead of 0.
	if (type->Count == 0)
		return 0;
	if (type->HighestIndex + 1 < type->MaxCount)
		return type->HighestIndex + 1;
	if (type->LowestIndex >= 2)
		return type->LowestIndex - 1;
	for (int32_t index = 0; index < type->MaxCount; index++)
	{
		if (type->Slots[index] == NULL)
			return index;
	}
	return -1;
}

} // namespace

HandleTypeRecord *Handle_GetTypeRecord(int typeId)
{
	if (typeId < 0 || typeId >= ZQ_HANDLE_TYPE_COUNT)
		return NULL;
	return &HandleTypes[typeId];
}

int Handle_RegisterType(int typeId, int recordSize, int maxCount, HandleCreateCallback create,
                        HandleDeleteCallback deleteCallback, HandleDumpCallback dump, const wchar_t *name)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	if (type == NULL || type->Initialized)
		return -1;
	// A record must begin with a HandleHeader, and its index must fit the handle's index bits.
	if (recordSize < (int)sizeof(HandleHeader) || maxCount <= 0 || maxCount > ZQ_HANDLE_INDEX_MASK + 1)
		return -1;

	// The ID counter survives both registering and unregistering, so that handles from an earlier
	// registration do not soon turn up again.
	int32_t idCounter = type->IdCounter;
	Mem_Fill(type, 0, sizeof(*type));
	type->IdCounter = idCounter;
	type->TypeBits = typeId << ZQ_HANDLE_TYPE_SHIFT;
	type->RecordSize = recordSize;
	type->MaxCount = maxCount;
	type->Create = create;
	type->Delete = deleteCallback;
	type->Dump = dump;
	type->Name = name;
	if (name != NULL)
	{
		EnsureDefaultEncodings();
		ConvertText(name, -1, Text_GetWideEncoding(), type->NameUtf16, sizeof(type->NameUtf16), ZQ_TEXTENC_UTF16LE);
	}

	type->Slots = (HandleHeader **)Mem_AllocZero((uint32_t)(sizeof(HandleHeader *) * maxCount), __FILE__, __LINE__);
	// Initialized is still 0 at this point, so a failed registration can be tried again.
	if (type->Slots == NULL)
		return -1;
	Handle_ListInit(&type->ListHead, &type->ListTail);
	Handle_ListInit(&type->DeferredHead, &type->DeferredTail);
	Thread_InitCriticalSection(&type->Lock);
	// Set last, once the slots, lists and lock are usable, because the other functions take this
	// flag as leave to use them.
	type->Initialized = 1;
	return 0;
}

int Handle_UnregisterType(int typeId)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	if (type == NULL || type->Initialized == 0)
		return -1;

	// Handles still queued for deferred deletion go too: nothing would free
	// them once the type has gone.
	for (;;)
	{
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
		if (type->DeferredCount == 0)
		{
			Thread_UnlockCriticalSection(&type->Lock);
			break;
		}
		// Records are queued behind the head, so the one before the tail has waited longest.
		HandleHeader *record = (HandleHeader *)type->DeferredTail.Previous->Data;
		int32_t handle = record->Handle;
		DeleteRecord(type, record, 1);
		// A record kept by its callback would be picked again on the next pass and the loop would
		// not end, so it leaves the queue.
		if (Handle_FindRecord(type, handle) == record && record->InDeferredList)
			Unqueue(type, record);
		Thread_UnlockCriticalSection(&type->Lock);
	}
	Handle_DeleteAllOfType(typeId, NULL);

	// The slots and the lock go last because the deletions above use them.
	Mem_Free(type->Slots);
	Thread_DeleteCriticalSection(&type->Lock);
	int32_t idCounter = type->IdCounter;
	Mem_Fill(type, 0, sizeof(*type));
	type->IdCounter = idCounter;
	return 0;
}

int32_t Handle_Allocate(int typeId, int byLoadingThread, int32_t reuseHandle)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	if (type == NULL || type->Initialized == 0)
		return -1;
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);

	if (type->Count == type->MaxCount)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		Log_FormatUtf16(L"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", type->NameUtf16,
		                type->MaxCount);
		return -1;
	}

	int32_t index = ChooseSlot(type, reuseHandle);
	// Zeroed memory gives the record no load, no callbacks and no queue membership to start with.
	HandleHeader *record =
	    index < 0 ? NULL : (HandleHeader *)Mem_AllocZero((uint32_t)type->RecordSize, __FILE__, __LINE__);
	if (record == NULL)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		Log_FormatUtf16(L"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", type->NameUtf16);
		return -1;
	}

	int32_t id;
	// A new ID makes the handle differ from an earlier one for the same slot, until the counter
	// has gone round. With a handle to reuse, its ID is taken over, so the old value comes back if
	// its slot was free.
	if (reuseHandle < 0)
	{
		type->IdCounter = (type->IdCounter + 1) % ZQ_HANDLE_ID_LIMIT;
		id = type->IdCounter;
	}
	else
	{
		id = (reuseHandle & ZQ_HANDLE_CHECK_MASK) >> ZQ_HANDLE_CHECK_SHIFT;
	}
	record->Id = id;
	record->RecordSize = type->RecordSize;
	record->Handle = (id << ZQ_HANDLE_CHECK_SHIFT) | type->TypeBits | index;
	// The load counts as running from the start, without an item number. It takes a
	// Handle_EndAsyncLoad call to release those waiting for the record.
	if (byLoadingThread)
	{
		record->AsyncLoadCount = 1;
		record->AsyncItemNumber = -1;
	}

	type->Slots[index] = record;
	type->Count++;
	if (type->Count == 1)
	{
		type->LowestIndex = index;
		type->HighestIndex = index;
	}
	else
	{
		if (index < type->LowestIndex)
			type->LowestIndex = index;
		if (index > type->HighestIndex)
			type->HighestIndex = index;
	}
	Handle_ListInsertAfter(&type->ListHead, &record->ListNode, record->Handle, record);

	// The callback runs under the lock, with the record already in its slot and list.
	if (type->Create != NULL)
		type->Create(record);
	// Read before unlocking, as another thread could delete the record right after.
	int32_t handle = record->Handle;
	Thread_UnlockCriticalSection(&type->Lock);
	return handle;
}

int Handle_Delete(int32_t handle, int deferFlag, int deferFlag2)
{
	HandleTypeRecord *type = TypeOfHandle(handle);
	if (type == NULL || type->Initialized == 0)
		return -1;
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *record = Handle_FindRecord(type, handle);
	// A handle already queued is refused, so it cannot enter the list twice.
	if (record == NULL || record->InDeferredList)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		return -1;
	}
	// Deferring just queues the record: it keeps its slot until Handle_RunDeferredDeletes reaches
	// it on the main thread.
	if (deferFlag != 0 || deferFlag2 != 0)
	{
		Handle_ListInsertAfter(&type->DeferredHead, &record->DeferredNode, handle, record);
		record->InDeferredList = 1;
		type->DeferredCount++;
		Thread_UnlockCriticalSection(&type->Lock);
		return 0;
	}
	int result = DeleteRecord(type, record, 1);
	Thread_UnlockCriticalSection(&type->Lock);
	return result;
}

int Handle_DeleteNow(HandleTypeRecord *type, HandleHeader *record)
{
	if (type == NULL || type->Initialized == 0)
		return -1;
	// Depth 0 says that the caller does not hold the lock. If it did, the lock would stay held
	// during the wait for a load, which could then not end its count.
	return DeleteRecord(type, record, 0);
}

int Handle_DeleteAllOfType(int typeId, HandleFilterCallback filter)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	if (type == NULL || type->Initialized == 0)
		return -1;

	// Each pass picks the first accepted record at or after the cursor, so a
	// record that survives (queued, or kept by its delete callback) is not
	// picked again.
	int32_t cursor = 0;
	for (;;)
	{
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
		HandleHeader *found = NULL;
		if (type->Count > 0)
		{
			// The search starts at the cursor or the lowest used slot, whichever is higher. A
			// record created behind the cursor meanwhile is therefore not deleted.
			int32_t index = cursor > type->LowestIndex ? cursor : type->LowestIndex;
			for (; index <= type->HighestIndex; index++)
			{
				HandleHeader *record = type->Slots[index];
				if (record != NULL && (filter == NULL || filter(record) == 0))
				{
					found = record;
					cursor = index + 1;
					break;
				}
			}
		}
		if (found == NULL)
		{
			Thread_UnlockCriticalSection(&type->Lock);
			return 0;
		}
		int32_t handle = found->Handle;
		Thread_UnlockCriticalSection(&type->Lock);

		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
		// The lock was released in between, so the record is looked up again by its handle. Queued
		// records are left to the deferred run.
		HandleHeader *record = Handle_FindRecord(type, handle);
		if (record != NULL && record->InDeferredList == 0)
			DeleteRecord(type, record, 1);
		Thread_UnlockCriticalSection(&type->Lock);
	}
}

int Handle_RunDeferredDeletes(int repeat)
{
	if (!Async_IsMainThread())
		return -1;
	int32_t start = System_GetTimeMs();
	for (;;)
	{
		int32_t total = 0;
		for (int typeId = 0; typeId < ZQ_HANDLE_TYPE_COUNT; typeId++)
		{
			HandleTypeRecord *type = &HandleTypes[typeId];
			if (type->Initialized == 0 || type->DeferredCount == 0)
				continue;
			Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
			while (type->DeferredCount > 0)
			{
				HandleHeader *record = (HandleHeader *)type->DeferredTail.Previous->Data;
				// DeleteRecord would wait for this load, so the type's queue stops here and
				// continues on a later pass.
				if (record->AsyncLoadCount != 0)
					break;
				int32_t handle = record->Handle;
				DeleteRecord(type, record, 1);
				// A record its delete callback kept leaves the queue; it stays
				// live and can be deleted again later.
				if (Handle_FindRecord(type, handle) == record && record->InDeferredList)
					Unqueue(type, record);
				// The time is checked after a deletion, so a type whose oldest record is not
				// loading makes progress even when others have used up the budget.
				if (ElapsedMs(start) >= DeferredDeleteBudgetMs)
					break;
			}
			total += type->DeferredCount;
			Thread_UnlockCriticalSection(&type->Lock);
		}
		// With repeat the passes go on until the queues are empty. Serving requests in between
		// lets the loads that hold up a queue finish.
		if (!repeat || total == 0)
			return 0;
		Async_ServeMainThreadRequests();
	}
}

// Does not wait for a running load, unlike Handle_GetLoadedRecord.
HandleHeader *Handle_Lookup(int32_t handle)
{
	return Handle_FindRecord(TypeOfHandle(handle), handle);
}

int Handle_SetDeleteNotify(int32_t handle, int *notify)
{
	HandleHeader *record = Handle_Lookup(handle);
	if (record == NULL)
		return -1;
	// One variable per record: a second call replaces the first, and NULL ends the notice. The
	// variable must stay valid until the record is deleted.
	record->DeleteNotify = notify;
	return 0;
}

int Handle_ResizeRecord(int32_t handle, int newSize)
{
	HandleTypeRecord *type = TypeOfHandle(handle);
	HandleHeader *record = Handle_FindRecord(type, handle);
	if (record == NULL)
		return -1;
	if (newSize == record->RecordSize)
		return 0;
	if (newSize < (int)sizeof(HandleHeader))
		return -1;

	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	// Looked up again under the lock, since the record may have gone or moved since the first
	// lookup.
	record = Handle_FindRecord(type, handle);
	HandleHeader *moved = record == NULL ? NULL : (HandleHeader *)Mem_Reallocate(record, (uint32_t)newSize, __FILE__, __LINE__);
	if (moved == NULL)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		return -1;
	}
	moved->RecordSize = newSize;
	if (moved != record)
	{
		// The list nodes lie inside the record, so after a move the slot, the neighbours' links
		// and the nodes' Data still hold the old address. The deferred node is repaired only while
		// it is queued, as its links mean nothing otherwise. Record pointers kept elsewhere become
		// stale.
		type->Slots[handle & ZQ_HANDLE_INDEX_MASK] = moved;
		HandleListNode *nodes[2] = {&moved->ListNode, moved->InDeferredList ? &moved->DeferredNode : NULL};
		for (HandleListNode *node : nodes)
		{
			if (node == NULL)
				continue;
			node->Previous->Next = node;
			node->Next->Previous = node;
			node->Data = moved;
		}
	}
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

int Handle_BeginAsyncLoad(int32_t handle, int32_t itemNumber)
{
	HandleTypeRecord *type = TypeOfHandle(handle);
	if (type == NULL || type->Initialized == 0)
		return -1;
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *record = Handle_FindRecord(type, handle);
	if (record != NULL)
	{
		// Loads are counted, so several may overlap, but the item number is that of the latest one
		// alone.
		record->AsyncLoadCount++;
		record->AsyncItemNumber = itemNumber;
	}
	Thread_UnlockCriticalSection(&type->Lock);
	return record != NULL ? 0 : -1;
}

int Handle_EndAsyncLoad(int32_t handle)
{
	HandleTypeRecord *type = TypeOfHandle(handle);
	if (type == NULL || type->Initialized == 0)
		return -1;
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *record = Handle_FindRecord(type, handle);
	// An end without a matching begin is refused, so the count does not drop below 0.
	if (record == NULL || record->AsyncLoadCount <= 0)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		return -1;
	}
	record->AsyncLoadCount--;
	if (record->AsyncLoadCount == 0)
	{
		// The callback and the deletion wait for the last load to end. The deletion is deferred
		// because this may be a loading thread, while the queue is worked off on the main thread.
		if (record->LoadFinished != NULL)
			record->LoadFinished(handle, record->LoadFinishedData);
		if (record->DeleteAfterLoad)
			Handle_Delete(handle, 1, 0);
	}
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

int Handle_IsAsyncLoading(int32_t handle)
{
	HandleHeader *record = Handle_Lookup(handle);
	if (record == NULL)
		return -1;
	return record->AsyncLoadCount != 0 ? 1 : 0;
}

int Handle_WaitAsyncLoad(int32_t handle)
{
	// Limited to the main thread because the wait below serves that thread's requests.
	if (!Async_IsMainThread())
		return -1;
	HandleTypeRecord *type = TypeOfHandle(handle);
	if (type == NULL || type->Initialized == 0)
		return -1;
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *record = Handle_FindRecord(type, handle);
	int32_t count = record != NULL ? record->AsyncLoadCount : 0;
	Thread_UnlockCriticalSection(&type->Lock);
	if (record == NULL)
		return -1;
	if (count == 0)
		return 0;
	// The load may fail and delete the handle meanwhile.
	while (Handle_FindRecord(type, handle) == record && record->AsyncLoadCount != 0)
	{
		Async_ServeMainThreadRequests();
		Thread_Sleep(1);
	}
	// The result is 0 even if the handle was deleted during the wait, so callers must look it up
	// again before using the record.
	return 0;
}

HandleHeader *Handle_GetLoadedRecord(const HandleTypeRecord *type, int32_t handle, int onLoadingThread)
{
	HandleHeader *record = Handle_FindRecord(type, handle);
	// A loading thread gets the record as it is: waiting for the load it is carrying out itself
	// would not end.
	if (record == NULL || onLoadingThread || record->AsyncLoadCount == 0)
		return record;
	// The item may have run meanwhile: the wait after it settles the count.
	if (record->AsyncLoadCount <= 1 && record->AsyncItemNumber >= 0)
		Async_FinishItemNow(record->AsyncItemNumber);
	// The wait fails off the main thread, so other threads get NULL for a record still loading
	// unless they pass onLoadingThread.
	if (Handle_WaitAsyncLoad(handle) < 0)
		return NULL;
	return Handle_FindRecord(type, handle);
}

void Handle_ListInit(HandleListNode *head, HandleListNode *tail)
{
	InitList(head, tail);
	// The sentinels carry -1, which is not a valid handle.
	head->Handle = -1;
	tail->Handle = -1;
}

void Handle_ListInsertAfter(HandleListNode *node, HandleListNode *newNode, int32_t handle, void *data)
{
	newNode->Handle = handle;
	newNode->Data = data;
	LinkAfter(node, newNode);
}

void Handle_ListUnlink(HandleListNode *node)
{
	// The node needs to be linked, since both neighbours are written through. Its own links are
	// then cleared.
	Detach(node);
	node->Previous = NULL;
	node->Next = NULL;
}

void Handle_PtrListInit(PtrListNode *head, PtrListNode *tail)
{
	InitList(head, tail);
}

void Handle_PtrListInsertAfter(PtrListNode *node, PtrListNode *newNode, void *data)
{
	newNode->Data = data;
	LinkAfter(node, newNode);
}

void Handle_PtrListUnlink(PtrListNode *node)
{
	// The node's own links are left as they were, unlike in Handle_ListUnlink.
	Detach(node);
}
