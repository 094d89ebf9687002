// Sounds and loading threads: handles made on a loading thread end their
// load, and the operations that wait for a pending load of a handle do so
// without the lock that the load needs to end. Each case runs under a
// deadline, since the faults these guard against are hangs.

#include "SoundPlayTestUtil.h"

#include "ZqTestLoading.h"
#include "ZqTestWait.h"

namespace
{

class SoundLoading : public SoundModule
{
protected:
	void SetUp() override
	{
		SoundModule::SetUp();
		ASSERT_EQ(Async_Initialize(GetCurrentThreadId()), 0);
		ASSERT_EQ(Async_StartThreads(2), 0);
		Wave = PlayTest_Wave(PlayTest_Ramp(4410, 1000), 2, 44100);
		PlayTest_WriteFile(L"loading.wav", Wave);
		Sound_GetDefaultLoadParam(&Params);
	}
	void TearDown() override
	{
		EXPECT_EQ(Async_StopThreads(), 0);
		EXPECT_EQ(Async_Terminate(), 0);
		SoundModule::TearDown();
	}
	// Queues a load of the handle the way the module queues its loads: the
	// handle counts it at once, and it ends on a loading thread, once the
	// main thread waits for it.
	static void QueueLoad(int32_t handle)
	{
		AsyncLoadItem *item = TestLoading_MakeItem([handle] {
			TestLoading_AwaitMainThreadWait();
			Handle_EndAsyncLoad(handle);
		});
		ASSERT_EQ(Sound_QueueHandleLoad(handle, item), 0);
		ASSERT_EQ(Handle_IsAsyncLoading(handle), 1);
	}

	// Lives until the fixture is gone: a hang in the end of the loading
	// threads is caught too.
	Watchdog Guard{"sound loading, case"};
	std::vector<uint8_t> Wave;
	SoundLoadParams Params;
};

TEST_F(SoundLoading, HandlesMadeOnALoadingThreadEndTheirLoad)
{
	int32_t fromFile = -1, fromMemory = -1;
	Guard.Enter(1);
	ASSERT_TRUE(TestLoading_Run([&] {
		fromFile = Sound_CreateFromFile(&Params, L"loading.wav", 1, -1, 0, 1);
		fromMemory = Sound_CreateFromMemImage(&Params, 1, -1, Wave.data(), (int64_t)Wave.size(), 1, -1, 0, 1);
	}));
	for (int32_t handle : {fromFile, fromMemory})
	{
		ASSERT_GE(handle, 0);
		EXPECT_EQ(Handle_IsAsyncLoading(handle), 0) << "the load is over";
	}
	Guard.Enter(2);
	EXPECT_EQ(Sound_Play(fromFile, ZQ_SOUNDPLAY_BACK, 0), 0);
	EXPECT_EQ(Sound_Stop(fromFile, 0), 0);
	EXPECT_EQ(Handle_Delete(fromFile, 0, 0), 0);
	EXPECT_EQ(Handle_Delete(fromMemory, 0, 0), 0);

	// A failed load deletes its handle without waiting for itself.
	Guard.Enter(3);
	std::vector<uint8_t> junk(Wave.begin(), Wave.begin() + 30);
	int32_t failed = 0;
	ASSERT_TRUE(TestLoading_Run([&] {
		failed = Sound_CreateFromMemImage(&Params, 1, -1, junk.data(), (int64_t)junk.size(), 1, -1, 0, 1);
	}));
	EXPECT_EQ(failed, -1);
}

TEST_F(SoundLoading, WaitsForAPendingLoadOutsideTheSoundLock)
{
	int32_t handle = Sound_CreateFromMemImage(&Params, 1, -1, Wave.data(), (int64_t)Wave.size(), 1, -1, 0, 0);
	ASSERT_GE(handle, 0);

	// The loop setters: the sound becomes a stream looping 100..2000.
	Guard.Enter(1);
	QueueLoad(handle);
	EXPECT_EQ(Sound_SetLoopSamples(100, 2000, handle, 0), 0);
	EXPECT_EQ(Handle_IsAsyncLoading(handle), 0);
	SoundRecord *s = (SoundRecord *)Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND), handle);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->isStream, 1);
	EXPECT_EQ(s->sources[0].loopStartSample, 100);
	EXPECT_EQ(s->sources[0].loopEndSample, 2000);

	// Playing a stream.
	Guard.Enter(2);
	QueueLoad(handle);
	EXPECT_EQ(Sound_PlayStream(handle, ZQ_SOUNDPLAY_BACK, 1), 0);
	EXPECT_EQ(Sound_IsPlaying(handle), 1);
	EXPECT_EQ(Sound_Stop(handle, 0), 0);
	EXPECT_TRUE(TestPollFor(60, [] { return Async_GetItemCount() == 0; }));
	EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

} // namespace
