// ZqHandle.h
// The handle manager. Every object the library hands out is named by a
// HandleValue: a non-negative 32-bit integer holding the object's type, a
// check value and a slot index. Per type the manager keeps a table of slots
// pointing to records that start with a HandleHeader, creates, validates and
// deletes handles (at once, or queued for a deferred deletion that the main
// thread works off in 2 ms slices), and counts each handle's pending
// asynchronous loads.

#ifndef ZQ_HANDLE_H
#define ZQ_HANDLE_H

#include "ZqThread.h"

#include <stdint.h>
#include <wchar.h>

// The parts of a HandleValue. Bit 31 is always 0; -1 means "none".
const int32_t ZQ_HANDLE_TYPE_MASK = 0x7C000000;  // bits 26-30: the HandleTypeId
const int32_t ZQ_HANDLE_CHECK_MASK = 0x03FC0000; // bits 18-25: the record's ID
const int32_t ZQ_HANDLE_INDEX_MASK = 0x0003FFFF; // bits 0-17: the slot index
const int ZQ_HANDLE_TYPE_SHIFT = 26;
const int ZQ_HANDLE_CHECK_SHIFT = 18;
const int32_t ZQ_HANDLE_ID_LIMIT = 255;           // IDs run 0..254
const int ZQ_HANDLE_TYPE_COUNT = 32;

// HandleTypeId: the handle types. 9 (key input) and 11 (lights) keep tables
// of their own with the same layout; 10 belongs to network handles.
enum
{
	ZQ_HANDLETYPE_GRAPH = 1,
	ZQ_HANDLETYPE_SOFTIMAGE = 2,
	ZQ_HANDLETYPE_SOUND = 3,
	ZQ_HANDLETYPE_SOFTSOUND = 4,
	ZQ_HANDLETYPE_MUSIC = 5,
	ZQ_HANDLETYPE_MOVIE = 6,
	ZQ_HANDLETYPE_MASK = 7,
	ZQ_HANDLETYPE_FONT = 8,
	ZQ_HANDLETYPE_KEYINPUT = 9,
	ZQ_HANDLETYPE_NETWORK = 10,
	ZQ_HANDLETYPE_LIGHT = 11,
	ZQ_HANDLETYPE_SHADER = 12,
	ZQ_HANDLETYPE_MODELBASE = 13,
	ZQ_HANDLETYPE_MODEL = 14,
	ZQ_HANDLETYPE_VERTEXBUFFER = 15,
	ZQ_HANDLETYPE_INDEXBUFFER = 16,
	ZQ_HANDLETYPE_FILE = 17,
	ZQ_HANDLETYPE_SHADOWMAP = 18,
	ZQ_HANDLETYPE_SHADERCONSTANTBUFFER = 19,
	ZQ_HANDLETYPE_LIVE2DMODEL = 20
};

// A node of a doubly linked list of handles.
struct HandleListNode
{
	int32_t Handle;
	void *Data;
	HandleListNode *Previous;
	HandleListNode *Next;
};

// A node of a doubly linked list of pointers.
struct PtrListNode
{
	void *Data;
	PtrListNode *Previous;
	PtrListNode *Next;
};

typedef void (*HandleLoadFinishedCallback)(int32_t handle, void *data);

// The first part of every handle record; the type's own fields follow.
// Records are allocated zero-filled.
struct HandleHeader
{
	int32_t Id;                  // the check value, 0..254
	int32_t Handle;              // the record's own HandleValue
	int32_t RecordSize;          // bytes
	int *DeleteNotify;           // when set, the int becomes -1 on deletion
	int32_t AsyncLoadCount;      // loads queued for this handle and not finished
	int32_t AsyncItemNumber;     // the load item queued last, -1 for none
	int32_t AsyncLoadResult;     // the load's result (0 or negative), written by the load
	int32_t DeleteAfterLoad;     // queue for deletion when the last load finishes
	HandleLoadFinishedCallback LoadFinished;
	void *LoadFinishedData;
	HandleListNode ListNode;     // in the type's handle list
	int32_t InDeferredList;
	HandleListNode DeferredNode; // in the type's deferred-deletion list
};

typedef int (*HandleCreateCallback)(HandleHeader *record);
typedef int (*HandleDeleteCallback)(HandleHeader *record); // 1 keeps the record
typedef int (*HandleDumpCallback)(HandleHeader *record);
typedef int (*HandleFilterCallback)(HandleHeader *record); // 0 selects the record

// The manager of one handle type. Modules read it to validate their handles
// inline (Handle_FindRecord) and take its lock around work on their records.
struct HandleTypeRecord
{
	int32_t Initialized;
	HandleHeader **Slots;        // one record pointer per slot, NULL when free
	HandleListNode ListHead;     // the type's handles, newest first
	HandleListNode ListTail;
	int32_t TypeBits;            // id << 26
	int32_t RecordSize;
	int32_t MaxCount;            // number of slots
	int32_t Count;               // live handles
	int32_t LowestIndex;         // both 0 while the type is empty
	int32_t HighestIndex;
	int32_t IdCounter;           // 0..254, kept across a new registration
	LockRecord Lock;
	HandleCreateCallback Create;
	HandleDeleteCallback Delete;
	HandleDumpCallback Dump;
	const wchar_t *Name;         // the caller's text, in the WCHAR_T encoding
	wchar_t NameUtf16[64];       // its UTF-16LE copy, used in messages
	int32_t DeferredCount;
	HandleListNode DeferredHead; // queued for deferred deletion, newest first
	HandleListNode DeferredTail;
};

// The manager of a type id (0..31), or NULL for an id outside that range.
HandleTypeRecord *Handle_GetTypeRecord(int typeId);

// One walk over the records of a handle type, lowest slot first.
template <typename Record, typename Visit> void ForEachRecord(int typeId, Visit visit)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	if (type == NULL || !type->Initialized || type->Count == 0)
		return;
	for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
		if (type->Slots[i] != NULL)
			visit((Record *)type->Slots[i]);
}

// The validity test every module repeats inline: the record of handle when
// it is a live handle of that type, else NULL. Takes no lock.
inline HandleHeader *Handle_FindRecord(const HandleTypeRecord *type, int32_t handle)
{
	if (type == NULL || type->Initialized == 0 || handle < 0 || (handle & ZQ_HANDLE_TYPE_MASK) != type->TypeBits)
		return NULL;
	int32_t index = handle & ZQ_HANDLE_INDEX_MASK;
	if (index >= type->MaxCount)
		return NULL;
	HandleHeader *record = type->Slots[index];
	if (record == NULL || (record->Id << ZQ_HANDLE_CHECK_SHIFT) != (handle & ZQ_HANDLE_CHECK_MASK))
		return NULL;
	return record;
}

// Types.
int Handle_RegisterType(int typeId, int recordSize, int maxCount, HandleCreateCallback create,
                        HandleDeleteCallback deleteCallback, HandleDumpCallback dump, const wchar_t *name);
int Handle_UnregisterType(int typeId);

// Handles.
int32_t Handle_Allocate(int typeId, int byLoadingThread, int32_t reuseHandle);
int Handle_Delete(int32_t handle, int deferFlag, int deferFlag2);
// Deletes a record at once. Call it without holding the type's lock.
int Handle_DeleteNow(HandleTypeRecord *type, HandleHeader *record);
int Handle_DeleteAllOfType(int typeId, HandleFilterCallback filter);
// Works off the deferred deletions on the main thread: about 2 ms per call,
// or until nothing is queued with the repeat flag.
int Handle_RunDeferredDeletes(int repeat);
HandleHeader *Handle_Lookup(int32_t handle);
int Handle_SetDeleteNotify(int32_t handle, int *notify);
int Handle_ResizeRecord(int32_t handle, int newSize);

// Asynchronous loads of a handle.
int Handle_BeginAsyncLoad(int32_t handle, int32_t itemNumber);
int Handle_EndAsyncLoad(int32_t handle);
int Handle_IsAsyncLoading(int32_t handle);
int Handle_WaitAsyncLoad(int32_t handle);
// The record of a live handle of the type once its asynchronous loads have
// finished, or NULL when the handle is not live (or vanished while its
// load ran). The main thread finishes the handle's one known load item at
// once, else waits for its loads; a loading thread (onLoadingThread set)
// gets the record as it is. The load ends its count under the type's lock,
// so a caller must not hold that lock here: wait first, then lock.
HandleHeader *Handle_GetLoadedRecord(const HandleTypeRecord *type, int32_t handle, int onLoadingThread);

// List helpers.
void Handle_ListInit(HandleListNode *head, HandleListNode *tail);
void Handle_ListInsertAfter(HandleListNode *node, HandleListNode *newNode, int32_t handle, void *data);
void Handle_ListUnlink(HandleListNode *node);
void Handle_PtrListInit(PtrListNode *head, PtrListNode *tail);
void Handle_PtrListInsertAfter(PtrListNode *node, PtrListNode *newNode, void *data);
void Handle_PtrListUnlink(PtrListNode *node);

#endif
