// Handle values, slot choice, validation of stale handles, deferred
// deletion, the per-handle load count and the list helpers.

#include "ZqHandle.h"
#include "ZqSystemWin.h"

#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// Exercises the handle table through its library functions: tests register a small record type,
// allocate and delete handles, and compare the results with the bits of the handle value, the
// looked-up record and the type's own lists. Most tests go through a guard object that registers
// its type on construction and unregisters it on destruction. The delete callbacks append to one
// shared log, which each new guard clears, so a test reads its log before it builds another guard.
// Further tests cover the deferred queue, the count of pending loads and the bare list functions.
struct TestRecord
{
	// Must stay the first member: the callbacks and Record() cast between a HandleHeader pointer
	// and a TestRecord pointer.
	HandleHeader Header;
	// Payload with several uses: KeepOnce counts deletions in it, AcceptOdd filters by it, and the
	// resize test checks that it is carried over.
	int Value;
};

// The handles a test's delete callback saw, in order.
std::vector<int32_t> Deleted;

int RecordDeletion(HandleHeader *record)
{
	Deleted.push_back(record->Handle);
	return 0;
}

// Keeps a record the first time it is deleted (Value 0), frees it after.
int KeepOnce(HandleHeader *record)
{
	TestRecord *test = (TestRecord *)record;
	// The post-increment returns the old value: the first call sees 0 and returns 1 (keep), the
	// second sees 1 and returns 0 (free). A record allocated with another value would be freed the
	// first time.
	return test->Value++ == 0 ? 1 : 0;
}

// A deletion that takes a tick of the millisecond clock that the deferred
// pass keeps its budget by.
int SlowDeletion(HandleHeader *record)
{
	Deleted.push_back(record->Handle);
	int32_t start = System_GetTimeMs();
	// Waiting for the clock to change, not for a fixed time, makes each deletion cross at least
	// one tick, which the bound in the budget test rests on.
	while (System_GetTimeMs() == start)
		Sleep(0);
	return 0;
}

// A registered test type, unregistered (every handle deleted) at the end.
struct TestType
{
	int Id;
	TestType(int id, int maxCount, HandleDeleteCallback deleteCallback = RecordDeletion, const wchar_t *name = L"Test")
	    : Id(id)
	{
		// Cleared here and not in the destructor, so deletions made by unregistering can still be
		// read once the guard is gone.
		Deleted.clear();
		EXPECT_EQ(Handle_RegisterType(id, sizeof(TestRecord), maxCount, NULL, deleteCallback, NULL, name), 0);
	}
	~TestType()
	{
		Handle_UnregisterType(Id);
	}
	int32_t Allocate(int value = 0)
	{
		// The 0 starts the record without a pending load, and -1 asks for a fresh handle value
		// instead of reusing an old one.
		int32_t handle = Handle_Allocate(Id, 0, -1);
		if (handle >= 0)
			Record(handle)->Value = value;
		// A refused allocation is passed on as it is, so tests of the limit can compare it with
		// -1.
		return handle;
	}
	TestRecord *Record(int32_t handle)
	{
		// Looked up anew on each call, because a resize can move the record and leave an older
		// pointer stale.
		return (TestRecord *)Handle_Lookup(handle);
	}
};

int32_t IdOf(int32_t handle)
{
	// For (1 << 26) | (2 << 18) | 1 this gives 2, the ID between the type number and the slot
	// index.
	return (handle & ZQ_HANDLE_CHECK_MASK) >> ZQ_HANDLE_CHECK_SHIFT;
}

int32_t IndexOf(int32_t handle)
{
	return handle & ZQ_HANDLE_INDEX_MASK;
}

template <typename Function> int RunOnOtherThread(Function function)
{
	int result = 0;
	std::thread other([&] { result = function(); });
	// The join comes before the return, so the captured references stay valid and the result has
	// been written when it is read.
	other.join();
	return result;
}

TEST(HandleValues, FirstHandleOfAFreshType)
{
	ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_GRAPH, sizeof(TestRecord), 262144, NULL, NULL, NULL, L"Graph"), 0);
	EXPECT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_GRAPH, sizeof(TestRecord), 262144, NULL, NULL, NULL, L"Graph"), -1);

	int32_t first = Handle_Allocate(ZQ_HANDLETYPE_GRAPH, 0, -1);
	// Type 1 sits from bit 26, ID 1 from bit 18, and slot 0 in the low bits. The ID is 1 only
	// while nothing earlier in the process has allocated a handle of this type, since the counter
	// outlives a registration.
	EXPECT_EQ(first, (1 << 26) | (1 << 18));
	HandleHeader *record = Handle_Lookup(first);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->Id, 1);
	EXPECT_EQ(record->Handle, first);
	EXPECT_EQ(record->RecordSize, (int)sizeof(TestRecord));
	EXPECT_EQ(record->AsyncLoadCount, 0);

	// A handle made on a loading thread has its load counted from the start.
	int32_t loading = Handle_Allocate(ZQ_HANDLETYPE_GRAPH, 1, -1);
	EXPECT_EQ(loading, (1 << 26) | (2 << 18) | 1);
	EXPECT_EQ(Handle_Lookup(loading)->AsyncLoadCount, 1);
	EXPECT_EQ(Handle_Lookup(loading)->AsyncItemNumber, -1);
	EXPECT_EQ(Handle_IsAsyncLoading(loading), 1);
	// No loader will end this load, so the count is reset by hand before the type is unregistered.
	Handle_Lookup(loading)->AsyncLoadCount = 0;

	EXPECT_EQ(Handle_UnregisterType(ZQ_HANDLETYPE_GRAPH), 0);
	EXPECT_EQ(Handle_Lookup(first), nullptr);
	EXPECT_EQ(Handle_UnregisterType(ZQ_HANDLETYPE_GRAPH), -1);
}

TEST(HandleValues, IdsWrapAfter254AndSurviveANewRegistration)
{
	{
		TestType type(21, 4);
		for (int i = 1; i <= 256; i++)
		{
			int32_t handle = type.Allocate();
			// The ID runs 1 to 254, then 0 for the 255th handle and 1 for the 256th. Deleting each
			// handle first keeps the slot at 0, so only the ID changes.
			ASSERT_EQ(IdOf(handle), i % 255) << "handle " << i;
			ASSERT_EQ(IndexOf(handle), 0);
			ASSERT_EQ(handle & ZQ_HANDLE_TYPE_MASK, 21 << 26);
			ASSERT_EQ(Handle_Delete(handle, 0, 0), 0);
		}
	}
	TestType again(21, 4);
	// The 256th handle above had ID 1, so the next one gets 2.
	EXPECT_EQ(IdOf(again.Allocate()), 2) << "the counter goes on after a new registration";
}

TEST(HandleValues, StaleHandleFailsAfterItsSlotIsReused)
{
	TestType type(22, 8);
	int32_t old = type.Allocate();
	ASSERT_EQ(Handle_Delete(old, 0, 0), 0);
	int32_t reused = type.Allocate();
	// The checks below mean something only if both handles share a slot and differ in the ID
	// alone.
	ASSERT_EQ(IndexOf(reused), IndexOf(old));
	ASSERT_NE(reused, old);

	int notify = 0;
	EXPECT_EQ(Handle_Lookup(old), nullptr);
	EXPECT_EQ(Handle_Delete(old, 0, 0), -1);
	EXPECT_EQ(Handle_Delete(old, 1, 0), -1);
	EXPECT_EQ(Handle_SetDeleteNotify(old, &notify), -1);
	EXPECT_EQ(Handle_IsAsyncLoading(old), -1);
	EXPECT_EQ(Handle_ResizeRecord(old, 256), -1);
	EXPECT_EQ(Handle_BeginAsyncLoad(old, 0), -1);
	ASSERT_NE(Handle_Lookup(reused), nullptr);

	// Other bits that do not name a live record.
	EXPECT_EQ(Handle_Lookup(-1), nullptr);
	EXPECT_EQ(Handle_Lookup((reused & ~ZQ_HANDLE_TYPE_MASK) | (23 << 26)), nullptr) << "type not registered";
	// The live handle is in slot 0, so setting these bits names slot 5, within the maximum of 8
	// but never allocated.
	EXPECT_EQ(Handle_Lookup(reused | 5), nullptr) << "free slot";
	EXPECT_EQ(Handle_Lookup(reused | 100), nullptr) << "index beyond the maximum";
	EXPECT_EQ(Handle_Delete(reused, 0, 0), 0);
	// Two entries show that the refused deletions of the stale handle did not reach the callback.
	EXPECT_EQ(Deleted, (std::vector<int32_t>{old, reused}));
}

TEST(HandleValues, SlotsAreTakenAtTheEndsOfTheUsedRangeFirst)
{
	TestType type(23, 4);
	int32_t h[4];
	for (int i = 0; i < 4; i++)
		h[i] = type.Allocate();
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(IndexOf(h[i]), i) << "the highest used index + 1";
	EXPECT_EQ(type.Allocate(), -1);

	Handle_Delete(h[0], 0, 0);
	Handle_Delete(h[1], 0, 0);
	// Slots 2 and 3 are in use and 3 is the last allowed, so the range cannot grow upwards and
	// slot 1 is taken.
	int32_t below = type.Allocate();
	EXPECT_EQ(IndexOf(below), 1) << "the lowest used index - 1";
	int32_t search = type.Allocate();
	EXPECT_EQ(IndexOf(search), 0) << "the first free slot";

	// A reused handle value takes its own slot and ID back.
	Handle_Delete(h[2], 0, 0);
	EXPECT_EQ(Handle_Allocate(23, 0, h[2]), h[2]);
	// With its slot taken, another slot is chosen but the ID stays.
	Handle_Delete(h[3], 0, 0);
	// The handle in slot 2 is live again and only slot 3 is free, so the result joins index 3 with
	// the ID of the requested value.
	int32_t moved = Handle_Allocate(23, 0, h[2]);
	EXPECT_EQ(IndexOf(moved), 3);
	EXPECT_EQ(IdOf(moved), IdOf(h[2]));
}

TEST(HandleValues, TheLimitMessageNamesTheType)
{
	TestType type(24, 2, RecordDeletion, L"Tester");
	EXPECT_GE(type.Allocate(), 0);
	EXPECT_GE(type.Allocate(), 0);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(type.Allocate(), -1);
	EXPECT_EQ(TestLog_Since(mark), u8"Testerハンドルの数が限界数( 2 )に達していて新たなハンドルを作成できません\n");
}

TEST(HandleDeferred, DeletionRunsOnlyOnTheMainThreadOldestFirst)
{
	TestType type(25, 8);
	int32_t a = type.Allocate(), b = type.Allocate(), c = type.Allocate();
	int notifyA = 0, notifyC = 0;
	Handle_SetDeleteNotify(a, &notifyA);
	Handle_SetDeleteNotify(c, &notifyC);

	EXPECT_EQ(Handle_Delete(a, 1, 0), 0);
	EXPECT_EQ(Handle_Delete(a, 1, 0), -1) << "already queued";
	EXPECT_EQ(Handle_Delete(a, 0, 0), -1) << "a queued handle is not deleted at once either";
	EXPECT_EQ(Handle_Delete(b, 0, 1), 0);
	// Both a and b were queued, although they set different arguments of Handle_Delete.
	EXPECT_EQ(Handle_GetTypeRecord(25)->DeferredCount, 2);

	EXPECT_EQ(RunOnOtherThread([] { return Handle_RunDeferredDeletes(1); }), -1);
	EXPECT_NE(Handle_Lookup(a), nullptr);
	EXPECT_TRUE(Deleted.empty());

	// One pass keeps to its time budget; a loaded machine may need more.
	for (int pass = 0; pass < 100 && Handle_GetTypeRecord(25)->DeferredCount != 0; pass++)
		EXPECT_EQ(Handle_RunDeferredDeletes(0), 0);
	EXPECT_EQ(Deleted, (std::vector<int32_t>{a, b}));
	// Deleting a record writes -1 to its notify variable; c was not deleted, so its variable keeps
	// 0.
	EXPECT_EQ(notifyA, -1);
	EXPECT_EQ(notifyC, 0);
	EXPECT_NE(Handle_Lookup(c), nullptr);
	EXPECT_EQ(Handle_GetTypeRecord(25)->DeferredCount, 0);
}

TEST(HandleDeferred, OnePassKeepsToItsTimeBudgetAndSkipsPendingLoads)
{
	TestType type(26, 64, SlowDeletion);
	int32_t loading = type.Allocate();
	Handle_BeginAsyncLoad(loading, -1);
	// Queued before the other twenty, so this handle is at the front and its pending load holds
	// them back too.
	Handle_Delete(loading, 1, 0);
	for (int i = 0; i < 20; i++)
		Handle_Delete(type.Allocate(), 1, 0);

	// The oldest queued handle has a load pending: the type waits.
	EXPECT_EQ(Handle_RunDeferredDeletes(0), 0);
	EXPECT_TRUE(Deleted.empty());
	Handle_EndAsyncLoad(loading);

	EXPECT_EQ(Handle_RunDeferredDeletes(0), 0);
	EXPECT_GE(Deleted.size(), 1u);
	// Two deletions take at least two ticks, which uses up the budget before a third can start.
	EXPECT_LE(Deleted.size(), 2u) << "each deletion takes a tick; the pass stops once 2 ms have passed";
	EXPECT_EQ(Deleted[0], loading);

	// With 1 the pass ignores the budget and empties the queue: the loading handle and the twenty
	// others make 21.
	EXPECT_EQ(Handle_RunDeferredDeletes(1), 0);
	EXPECT_EQ(Deleted.size(), 21u);
	EXPECT_EQ(Handle_GetTypeRecord(26)->Count, 0);
}

TEST(HandleDeferred, ARecordItsCallbackKeepsLeavesTheQueue)
{
	TestType type(27, 8, KeepOnce);
	int32_t kept = type.Allocate();
	Handle_Delete(kept, 1, 0);
	// Without the fix this pass never ends: the kept record stays first.
	EXPECT_EQ(Handle_RunDeferredDeletes(1), 0);
	ASSERT_NE(Handle_Lookup(kept), nullptr);
	EXPECT_EQ(Handle_Lookup(kept)->InDeferredList, 0);
	// Accepted because the handle has left the queue; the callback now finds Value 1 and lets the
	// record go.
	EXPECT_EQ(Handle_Delete(kept, 0, 0), 0);
	EXPECT_EQ(Handle_Lookup(kept), nullptr);
}

TEST(HandleDeferred, UnregisteringDeletesQueuedHandlesToo)
{
	int32_t queued;
	{
		TestType type(28, 8);
		queued = type.Allocate();
		Handle_Delete(queued, 1, 0);
	}
	EXPECT_EQ(Deleted, (std::vector<int32_t>{queued})) << "and the leak check finds no record";
}

int AcceptOdd(HandleHeader *record)
{
	// A filter returns 0 to accept a record and non-zero to refuse it: Value 3 gives 0 and is
	// deleted, Value 2 gives 1 and stays.
	return ((TestRecord *)record)->Value % 2 == 1 ? 0 : 1;
}

int AcceptNone(HandleHeader *)
{
	return 1;
}

TEST(HandleDelete, AllOfTypeDeletesWhatTheFilterAccepts)
{
	TestType type(29, 16);
	std::vector<int32_t> handles;
	for (int i = 0; i < 6; i++)
		handles.push_back(type.Allocate(i));
	// Its value 5 would pass the odd filter, so its survival below shows that queued handles are
	// skipped.
	Handle_Delete(handles[5], 1, 0);

	EXPECT_EQ(Handle_DeleteAllOfType(29, AcceptNone), 0);
	EXPECT_TRUE(Deleted.empty());
	EXPECT_EQ(Handle_DeleteAllOfType(29, AcceptOdd), 0);
	EXPECT_EQ(Deleted, (std::vector<int32_t>{handles[1], handles[3]})) << "the queued odd one is left to its queue";
	EXPECT_EQ(Handle_DeleteAllOfType(29, NULL), 0);
	EXPECT_EQ(Handle_GetTypeRecord(29)->Count, 1);
	EXPECT_NE(Handle_Lookup(handles[5]), nullptr);
	// Has to run before the next guard registers type 30.
	EXPECT_EQ(Handle_DeleteAllOfType(30, NULL), -1) << "type not registered";

	// A record its callback keeps is not picked again in the same call.
	TestType keeping(30, 4, KeepOnce);
	int32_t kept = keeping.Allocate();
	EXPECT_EQ(Handle_DeleteAllOfType(30, NULL), 0);
	EXPECT_NE(Handle_Lookup(kept), nullptr);
}

TEST(HandleRecord, ResizeMovesTheRecordAndRepairsItsLinks)
{
	TestType type(31, 8);
	int32_t a = type.Allocate(1), b = type.Allocate(2), c = type.Allocate(3);
	// Queuing b puts its record in two lists, the type's and the deferred one, and the resize must
	// repair both.
	Handle_Delete(b, 1, 0);
	EXPECT_EQ(Handle_ResizeRecord(b, sizeof(TestRecord)), 0);
	ASSERT_EQ(Handle_ResizeRecord(b, 4096), 0);

	TestRecord *record = type.Record(b);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->Value, 2);
	EXPECT_EQ(record->Header.RecordSize, 4096);
	HandleTypeRecord *manager = Handle_GetTypeRecord(31);
	std::vector<int32_t> listed;
	for (HandleListNode *node = manager->ListHead.Next; node != &manager->ListTail; node = node->Next)
	{
		// A node still pointing at the old memory would differ from the address the lookup gives.
		EXPECT_EQ(node->Data, (void *)Handle_Lookup(node->Handle));
		listed.push_back(node->Handle);
	}
	EXPECT_EQ(listed, (std::vector<int32_t>{c, b, a})) << "newest first";
	EXPECT_EQ(manager->DeferredHead.Next->Data, (void *)record);

	EXPECT_EQ(Handle_RunDeferredDeletes(0), 0);
	EXPECT_EQ(Deleted, (std::vector<int32_t>{b}));
}

struct FinishedCall
{
	int32_t Handle = -1;
	int Calls = 0;
};

void OnLoadFinished(int32_t handle, void *data)
{
	FinishedCall *call = (FinishedCall *)data;
	call->Handle = handle;
	// Counted, so that a second call for the same load would show.
	call->Calls++;
}

TEST(HandleAsyncLoad, TheCountEndsWithTheCallbackAndTheDeletionAfterLoad)
{
	TestType type(20, 8);
	int32_t handle = type.Allocate();
	// This pointer is used to the end of the test, which works because nothing resizes the record
	// and its deletion is only queued until the last pass.
	HandleHeader *record = Handle_Lookup(handle);
	FinishedCall call;
	record->LoadFinished = OnLoadFinished;
	record->LoadFinishedData = &call;
	record->DeleteAfterLoad = 1;

	EXPECT_EQ(Handle_IsAsyncLoading(handle), 0);
	EXPECT_EQ(Handle_WaitAsyncLoad(handle), 0);
	EXPECT_EQ(Handle_BeginAsyncLoad(handle, 5), 0);
	EXPECT_EQ(Handle_BeginAsyncLoad(handle, 6), 0);
	EXPECT_EQ(record->AsyncLoadCount, 2);
	// Loads are counted, but only the latest item number is kept.
	EXPECT_EQ(record->AsyncItemNumber, 6);
	EXPECT_EQ(Handle_IsAsyncLoading(handle), 1);
	EXPECT_EQ(RunOnOtherThread([&] { return Handle_WaitAsyncLoad(handle); }), -1);

	EXPECT_EQ(Handle_EndAsyncLoad(handle), 0);
	EXPECT_EQ(call.Calls, 0);
	// The count goes from 2 to 1 to 0, and only reaching 0 runs the callback and queues the
	// deletion.
	EXPECT_EQ(Handle_EndAsyncLoad(handle), 0);
	EXPECT_EQ(call.Calls, 1);
	EXPECT_EQ(call.Handle, handle);
	EXPECT_EQ(record->InDeferredList, 1) << "queued for deletion after its load";
	EXPECT_EQ(Handle_EndAsyncLoad(handle), -1) << "no load is pending";

	EXPECT_EQ(Handle_RunDeferredDeletes(1), 0);
	EXPECT_EQ(Handle_Lookup(handle), nullptr);
}

TEST(HandleList, NodesLinkAndUnlink)
{
	HandleListNode head, tail, a, b;
	Handle_ListInit(&head, &tail);
	EXPECT_EQ(head.Next, &tail);
	EXPECT_EQ(tail.Previous, &head);
	EXPECT_EQ(head.Handle, -1);
	Handle_ListInsertAfter(&head, &a, 7, &a);
	// Inserting after the head puts b in front of a, giving head, b, a, tail.
	Handle_ListInsertAfter(&head, &b, 8, &b);
	EXPECT_EQ(head.Next, &b);
	EXPECT_EQ(b.Next, &a);
	EXPECT_EQ(a.Next, &tail);
	EXPECT_EQ(tail.Previous, &a);
	EXPECT_EQ(b.Handle, 8);
	Handle_ListUnlink(&b);
	EXPECT_EQ(head.Next, &a);
	EXPECT_EQ(a.Previous, &head);
	// Unlinking clears this node's links, unlike the pointer list below, so a walk must read Next
	// before it unlinks a node.
	EXPECT_EQ(b.Next, nullptr);

	PtrListNode pHead, pTail, p;
	int data;
	Handle_PtrListInit(&pHead, &pTail);
	Handle_PtrListInsertAfter(&pHead, &p, &data);
	EXPECT_EQ(pHead.Next, &p);
	EXPECT_EQ(p.Data, &data);
	Handle_PtrListUnlink(&p);
	EXPECT_EQ(pHead.Next, &pTail);
	EXPECT_EQ(pTail.Previous, &pHead);
	EXPECT_EQ(p.Next, &pTail) << "a pointer node keeps its own links";
}

} // namespace
