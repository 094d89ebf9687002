// Parameter packing, the item table, and the loading threads with the
// asynchronous-loading switch on: where loads run, how many threads wake,
// which item goes first, main-thread requests, forced items and deleting a
// handle whose load runs.

#include "ZqASyncLoad.h"
#include "ZqHandle.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"

#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(AsyncPacking, ItemsRoundTrip)
{
	const unsigned char block[3] = {0xAA, 0x00, 0x55};
	const wchar_t *name = L"画像.png";
	auto pack = [&](void *target, int *offset) {
		EXPECT_EQ(Async_PutInt(target, offset, -5), 0);
		EXPECT_EQ(Async_PutInt64(target, offset, 0x89ABCDEF, 0x01234567), 0);
		EXPECT_EQ(Async_PutString(target, offset, NULL), 0);
		EXPECT_EQ(Async_PutString(target, offset, L""), 0);
		EXPECT_EQ(Async_PutString(target, offset, name), 0);
		EXPECT_EQ(Async_PutBlock(target, offset, block, 3), 0);
		EXPECT_EQ(Async_PutInt(target, offset, 42), 0);
	};
	int size = 0;
	pack(NULL, &size);
	ASSERT_EQ(size, 4 + 8 + 2 + 4 + (2 * 6 + 4) + (3 + 2) + 4);

	AsyncLoadItem *item = Async_AllocItem(size);
	ASSERT_NE(item, nullptr);
	int written = 0;
	pack(item->Params, &written);
	EXPECT_EQ(written, size);
	const unsigned char *p = item->Params;
	EXPECT_EQ(memcmp(p + 4, "\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8), 0) << "low word first";
	EXPECT_EQ(memcmp(p + 12, "\x02\x00", 2), 0) << "NULL: the length field alone";
	EXPECT_EQ(memcmp(p + 14, "\x04\x00\x00\x00", 4), 0) << "empty: the length field and a terminator";
	EXPECT_EQ(memcmp(p + 18, "\x10\x00", 2), 0);

	int offset = 0;
	EXPECT_EQ(Async_GetInt(p, &offset), -5);
	EXPECT_EQ(Async_GetInt64(p, &offset), 0x0123456789ABCDEFLL);
	EXPECT_EQ(Async_GetString(p, &offset), nullptr);
	const wchar_t *empty = Async_GetString(p, &offset);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty[0], 0);
	EXPECT_STREQ(Async_GetString(p, &offset), name);
	EXPECT_EQ(memcmp(Async_GetBlock(p, &offset), block, 3), 0);
	EXPECT_EQ(Async_GetInt(p, &offset), 42);
	EXPECT_EQ(offset, size);
	Mem_Free(item);
}

TEST(AsyncPacking, TooLongForTheLengthFieldIsRefused)
{
	// The length field counts its own two bytes: 32765 characters fill it.
	std::wstring text(32765, L'x');
	std::vector<unsigned char> bytes(65533, 1);
	int offset = 0;
	EXPECT_EQ(Async_PutString(NULL, &offset, text.c_str()), 0);
	EXPECT_EQ(offset, 65534);
	offset = 0;
	EXPECT_EQ(Async_PutBlock(NULL, &offset, bytes.data(), 65533), 0);
	EXPECT_EQ(offset, 65535);

	text += L'x';
	bytes.push_back(1);
	size_t mark = TestLog_Mark();
	offset = 7;
	EXPECT_EQ(Async_PutString(NULL, &offset, text.c_str()), -1);
	EXPECT_EQ(Async_PutBlock(NULL, &offset, bytes.data(), 65534), -1);
	EXPECT_EQ(offset, 7) << "nothing is cut silently";
	EXPECT_EQ(TestLog_Since(mark), u8"非同期読み込みデータに格納する文字列が長すぎます( 32766 文字 )\n"
	                               u8"非同期読み込みデータに格納するデータが長すぎます( 65534 Byte )\n");
}

void DoNothing(AsyncLoadItem *)
{
}

TEST(AsyncItems, TheTableHolds32768Items)
{
	// No loading thread runs yet, so the items stay registered.
	std::vector<AsyncLoadItem *> items;
	for (int i = 0; i < ZQ_ASYNC_ITEM_MAX; i++)
	{
		AsyncLoadItem *item = Async_AllocItem(0);
		item->Process = DoNothing;
		ASSERT_EQ(Async_AddItem(item), 0);
		ASSERT_EQ(item->SlotIndex, i);
		items.push_back(item);
	}
	AsyncLoadItem *extra = Async_AllocItem(0);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Async_AddItem(extra), -1);
	EXPECT_EQ(TestLog_Since(mark), u8"非同期読み込みデータの数が許容量を越えました終了します\n");
	Mem_Free(extra);
	EXPECT_EQ(Async_GetItemCount(), ZQ_ASYNC_ITEM_MAX);

	// A freed slot below the high-water mark is found again.
	EXPECT_EQ(Async_DeleteItem(100, 0), 0);
	EXPECT_EQ(Async_DeleteItem(100, 0), -1);
	AsyncLoadItem *again = Async_AllocItem(0);
	again->Process = DoNothing;
	EXPECT_EQ(Async_AddItem(again), 0);
	EXPECT_EQ(again->SlotIndex, 100);

	for (int i = ZQ_ASYNC_ITEM_MAX - 1; i >= 0; i--)
		ASSERT_EQ(Async_DeleteItem(i, 1), 0);
	EXPECT_EQ(Async_GetItemCount(), 0);
	EXPECT_EQ(Async_DeleteItem(-1, 0), -1);
}

TEST(AsyncItems, OnlyLoadingThreadsMayRequestMainThreadCalls)
{
	MainThreadRequest request = {};
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Async_RequestMainThreadCall(&request), -1);
	EXPECT_EQ(TestLog_Since(mark), u8"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n");
	EXPECT_EQ(Async_FinishItemNow(0), -1) << "no such item";
}

// ---------------------------------------------------------------------------
// A loader written the way the library's loaders use the threads: it loads
// an int into a handle's record, on the calling thread or on a loading
// thread. A load can be held at a gate until the test opens it.

const int ValueType = 19;
const int32_t AskMainThread = -1000;

struct ValueRecord
{
	HandleHeader Header;
	int32_t Value;
	DWORD Thread;
	int32_t Order;
	int32_t ItemTime;
	int32_t ItemIndex;
};

std::atomic<int> Running{0};
std::atomic<int> MostRunning{0};
std::atomic<int> Started{0};
std::atomic<int> Finished{0};
DWORD MainThread;

int32_t AnswerOnMainThread(MainThreadRequest *)
{
	return GetCurrentThreadId() == MainThread ? 77 : -77;
}

void LoadNow(ValueRecord *record, int32_t value)
{
	record->Thread = GetCurrentThreadId();
	if (value == AskMainThread)
	{
		MainThreadRequest request = {AnswerOnMainThread, 0, 0};
		value = Async_RequestMainThreadCall(&request);
	}
	record->Value = value;
}

void LoadProcess(AsyncLoadItem *item)
{
	int offset = 0;
	int32_t handle = Async_GetInt(item->Params, &offset);
	int32_t value = Async_GetInt(item->Params, &offset);
	HANDLE gate = (HANDLE)(intptr_t)Async_GetInt64(item->Params, &offset);
	ValueRecord *record = (ValueRecord *)Handle_Lookup(handle);

	int now = ++Running;
	int most = MostRunning;
	while (now > most && !MostRunning.compare_exchange_weak(most, now))
	{
	}
	Started++;
	if (gate != NULL)
		WaitForSingleObject(gate, INFINITE);
	record->Order = Finished++;
	record->ItemTime = item->RegisteredTime;
	record->ItemIndex = item->SlotIndex;
	LoadNow(record, value);
	Running--;
	Handle_EndAsyncLoad(handle);
}

int32_t LoadValue(int32_t value, HANDLE gate = NULL)
{
	int32_t handle = Handle_Allocate(ValueType, 0, -1);
	if (!Async_IsLoadEnabled())
	{
		LoadNow((ValueRecord *)Handle_Lookup(handle), value);
		return handle;
	}
	auto pack = [&](void *target, int *offset) {
		Async_PutInt(target, offset, handle);
		Async_PutInt(target, offset, value);
		Async_PutInt64(target, offset, (uint32_t)(uintptr_t)gate, (uint32_t)((uint64_t)(uintptr_t)gate >> 32));
	};
	int size = 0;
	pack(NULL, &size);
	AsyncLoadItem *item = Async_AllocItem(size);
	int offset = 0;
	pack(item->Params, &offset);
	item->Process = LoadProcess;
	// The type's lock keeps the load from ending before it is counted.
	HandleTypeRecord *type = Handle_GetTypeRecord(ValueType);
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	EXPECT_EQ(Async_AddItem(item), 0);
	Handle_BeginAsyncLoad(handle, item->SlotIndex);
	Thread_UnlockCriticalSection(&type->Lock);
	return handle;
}

// Waits as the message pump would: serving the loading threads' requests,
// which also wakes a thread that missed its wake while it was parking.
template <typename Condition> bool ServeUntil(Condition condition)
{
	return TestWaitFor([&] {
		Async_ServeMainThreadRequests();
		return condition();
	});
}

ValueRecord *Value(int32_t handle)
{
	return (ValueRecord *)Handle_Lookup(handle);
}

// Every thread of this process, suspended or not.
int ProcessThreadCount()
{
	DWORD self = GetCurrentProcessId();
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	int count = 0;
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
		if (entry.th32OwnerProcessID == self)
			count++;
	CloseHandle(snapshot);
	return count;
}

TEST(AsyncThreadLifetime, StoppingEndsEveryThreadTheStartMade)
{
	int before = ProcessThreadCount();
	for (int cycle = 0; cycle < 3; cycle++)
	{
		ASSERT_EQ(Async_StartThreads(4), 0);
		EXPECT_GT(ProcessThreadCount(), before);
		EXPECT_EQ(Async_StopThreads(), 0);
		EXPECT_EQ(ProcessThreadCount(), before) << "the stop returned before its threads had ended";
	}
}

// Stand-ins for the system calls at a loading thread's end. A thread that
// has left its function is held in ExitThread until the main thread waits
// on a thread's handle, so a stop that does not wait for the threads' own
// end returns with every one of them still there: the library's end then
// unbinds the system table under them and their exit calls address 0.
HANDLE ExitGate;
std::atomic<int> HeldExits{0};
decltype(&ExitThread) RealExitThread;
decltype(&WaitForSingleObject) RealWaitForSingleObject;

void WINAPI HeldExitThread(DWORD code)
{
	HeldExits++;
	WaitForSingleObject(ExitGate, INFINITE);
	RealExitThread(code);
}

DWORD WINAPI GateOpeningWait(HANDLE handle, DWORD milliseconds)
{
	if (GetThreadId(handle) != 0)
		SetEvent(ExitGate);
	return RealWaitForSingleObject(handle, milliseconds);
}

FARPROC HoldingLookup(HMODULE module, const char *name)
{
	FARPROC found = GetProcAddress(module, name);
	if (found != NULL && strcmp(name, "ExitThread") == 0)
	{
		RealExitThread = (decltype(RealExitThread))(void *)found;
		return (FARPROC)(void *)HeldExitThread;
	}
	if (found != NULL && strcmp(name, "WaitForSingleObject") == 0)
	{
		RealWaitForSingleObject = (decltype(RealWaitForSingleObject))(void *)found;
		return (FARPROC)(void *)GateOpeningWait;
	}
	return found;
}

HMODULE LoadSystemDll(const char *name)
{
	return LoadLibraryA(name);
}

void FreeSystemDll(HMODULE module)
{
	FreeLibrary(module);
}

const SystemApiLoader HoldingLoader = {LoadSystemDll, HoldingLookup, FreeSystemDll};

class AsyncThreadEnd : public testing::Test
{
protected:
	void SetUp() override
	{
		ExitGate = CreateEventW(NULL, TRUE, FALSE, NULL);
		HeldExits = 0;
		UnbindSystemApis();
		SystemApi_SetLoader(&HoldingLoader);
		EnsureSystemApisBound();
	}

	void TearDown() override
	{
		UnbindSystemApis();
		SystemApi_SetLoader(nullptr);
		EnsureSystemApisBound();
		CloseHandle(ExitGate);
	}
};

TEST_F(AsyncThreadEnd, NoThreadOutlivesTheStop)
{
	int before = ProcessThreadCount();
	ASSERT_EQ(Async_StartThreads(4), 0);
	EXPECT_EQ(Async_StopThreads(), 0);
	int after = ProcessThreadCount();
	int held = HeldExits;
	// After a stop that did not wait, the held threads go and are waited
	// for here, before the stand-ins are taken away.
	SetEvent(ExitGate);
	while (ProcessThreadCount() > before)
		SwitchToThread();
	EXPECT_EQ(after, before);
	EXPECT_EQ(held, ZQ_ASYNC_THREAD_COUNT);
}

class AsyncThreads : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		MainThread = GetCurrentThreadId();
		ASSERT_EQ(Handle_RegisterType(ValueType, sizeof(ValueRecord), 64, NULL, NULL, NULL, L"Value"), 0);
		ASSERT_EQ(Async_StartThreads(4), 0);
	}

	static void TearDownTestSuite()
	{
		Async_SetLoadEnabled(0);
		EXPECT_EQ(Async_StopThreads(), 0);
		Handle_UnregisterType(ValueType);
	}

	void SetUp() override
	{
		Running = 0;
		MostRunning = 0;
		Started = 0;
		Finished = 0;
		Gate = CreateEventW(NULL, TRUE, FALSE, NULL);
		Async_SetLoadEnabled(1);
		// A thread that has marked itself parked may not have suspended yet;
		// a wake in that moment is lost until the next serving pass.
		Sleep(20);
	}

	void TearDown() override
	{
		SetEvent(Gate);
		EXPECT_TRUE(ServeUntil([] { return Async_GetItemCount() == 0; }));
		Handle_DeleteAllOfType(ValueType, NULL);
		CloseHandle(Gate);
		Async_SetThreadCount(3);
	}

	// Opens the gate from another thread after a pause.
	std::thread OpenGateLater()
	{
		return std::thread([this] {
			Sleep(50);
			SetEvent(Gate);
		});
	}

	HANDLE Gate;
};

TEST_F(AsyncThreads, WithTheSwitchOffLoadsRunOnTheCallingThread)
{
	Async_SetLoadEnabled(0);
	int32_t handle = LoadValue(7);
	EXPECT_EQ(Value(handle)->Value, 7);
	EXPECT_EQ(Value(handle)->Thread, MainThread);
	EXPECT_EQ(Handle_IsAsyncLoading(handle), 0);
	EXPECT_EQ(Async_GetItemCount(), 0);
	EXPECT_EQ(Started, 0) << "the threads stay parked";
}

TEST_F(AsyncThreads, WithTheSwitchOnLoadsRunOnALoadingThread)
{
	int32_t handle = LoadValue(9, Gate);
	EXPECT_EQ(Handle_IsAsyncLoading(handle), 1);
	EXPECT_EQ(Async_GetItemCount(), 1);
	EXPECT_TRUE(ServeUntil([] { return Started == 1; }));
	SetEvent(Gate);
	EXPECT_EQ(Handle_WaitAsyncLoad(handle), 0);
	EXPECT_EQ(Value(handle)->Value, 9);
	EXPECT_NE(Value(handle)->Thread, MainThread);
	EXPECT_EQ(Handle_IsAsyncLoading(handle), 0);
}

TEST_F(AsyncThreads, NoMoreThreadsRunThanTheActiveCount)
{
	Async_SetThreadCount(2);
	std::vector<int32_t> handles;
	for (int i = 0; i < 6; i++)
		handles.push_back(LoadValue(i, Gate));
	// A wake that reaches a thread between its parking mark and its
	// suspension is lost, and serving keeps only one fewer than the active
	// count going: wake as adding an item does until two run.
	EXPECT_TRUE(ServeUntil([] {
		Async_ResumeThreads(0);
		return Started == 2;
	}));
	Sleep(50);
	EXPECT_EQ(Started, 2) << "the other items wait for a running thread";
	SetEvent(Gate);
	for (int i = 0; i < 6; i++)
	{
		EXPECT_EQ(Handle_WaitAsyncLoad(handles[i]), 0);
		EXPECT_EQ(Value(handles[i])->Value, i);
	}
	EXPECT_EQ(MostRunning, 2);
}

TEST_F(AsyncThreads, TheOldestItemGoesFirstAndTheLaterIndexOnEqualTimes)
{
	Async_SetThreadCount(1);
	int32_t first = LoadValue(0, Gate);
	EXPECT_TRUE(ServeUntil([] { return Started == 1; }));
	std::vector<int32_t> handles;
	for (int i = 1; i <= 8; i++)
		handles.push_back(LoadValue(i));
	SetEvent(Gate);
	EXPECT_EQ(Handle_WaitAsyncLoad(first), 0);
	for (int32_t handle : handles)
		EXPECT_EQ(Handle_WaitAsyncLoad(handle), 0);

	std::sort(handles.begin(), handles.end(), [](int32_t a, int32_t b) { return Value(a)->Order < Value(b)->Order; });
	for (size_t i = 1; i < handles.size(); i++)
	{
		ValueRecord *before = Value(handles[i - 1]), *after = Value(handles[i]);
		EXPECT_TRUE(before->ItemTime < after->ItemTime ||
		            (before->ItemTime == after->ItemTime && before->ItemIndex > after->ItemIndex))
		    << "item " << before->ItemIndex << " at " << before->ItemTime << " ran before item " << after->ItemIndex
		    << " at " << after->ItemTime;
	}
}

TEST_F(AsyncThreads, ARequestRunsOnTheMainThreadWhileItsThreadWaits)
{
	int32_t handle = LoadValue(AskMainThread);
	EXPECT_EQ(Handle_WaitAsyncLoad(handle), 0) << "the wait serves the request";
	EXPECT_EQ(Value(handle)->Value, 77);
	EXPECT_NE(Value(handle)->Thread, MainThread);
}

TEST_F(AsyncThreads, AForcedItemRunsAtOnceOnTheReservedThread)
{
	Async_SetThreadCount(1);
	int32_t busy = LoadValue(1, Gate);
	EXPECT_TRUE(ServeUntil([] { return Started == 1; }));
	int32_t waiting = LoadValue(2);
	EXPECT_EQ(Async_GetItemCount(), 2);

	EXPECT_EQ(Async_FinishItemNow(Value(waiting)->Header.AsyncItemNumber), 0);
	EXPECT_EQ(Value(waiting)->Value, 2);
	EXPECT_NE(Value(waiting)->Thread, MainThread);
	EXPECT_EQ(Handle_IsAsyncLoading(busy), 1) << "the worker still holds the first item";
	EXPECT_EQ(Async_GetItemCount(), 1);

	// Forcing an item a worker runs waits until it is done.
	std::thread opener = OpenGateLater();
	EXPECT_EQ(Async_FinishItemNow(Value(busy)->Header.AsyncItemNumber), 0);
	opener.join();
	EXPECT_EQ(Value(busy)->Value, 1);
	EXPECT_NE(Value(busy)->Thread, Value(waiting)->Thread);
	EXPECT_EQ(Async_GetItemCount(), 0);
}

TEST_F(AsyncThreads, DeletingAHandleWaitsForItsRunningLoadAndWithdrawsAWaitingOne)
{
	Async_SetThreadCount(1);
	int32_t running = LoadValue(1, Gate);
	EXPECT_TRUE(ServeUntil([] { return Started == 1; }));
	int32_t waiting = LoadValue(2);

	EXPECT_EQ(Handle_Delete(waiting, 0, 0), 0);
	EXPECT_EQ(Async_GetItemCount(), 1) << "its item was withdrawn";

	// The load ends its count under the type's lock, which the deletion
	// must not keep while it waits.
	std::thread opener = OpenGateLater();
	EXPECT_EQ(Handle_Delete(running, 0, 0), 0);
	opener.join();
	EXPECT_EQ(Handle_Lookup(running), nullptr);
	EXPECT_EQ(Finished, 1) << "the withdrawn item never ran";
}

} // namespace
