// Files served by a reader thread: the read-ahead cache filled when the
// thread has been idle, with the idle time-out in the test's hand;
// asynchronous reads; and what a threaded read or seek reports when the
// file pointer cannot be set.

#include "ZqFile.h"

#include "FileTestSupport.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>

namespace
{

// The reader's idle wait: it times out only when the test ticks.
HANDLE Tick;
std::atomic<int> WaitEntries{0};
std::atomic<bool> InsideWait{false};

DWORD TestReaderWait(HANDLE commandEvent, DWORD milliseconds)
{
	if (milliseconds == INFINITE)
		return WaitForSingleObject(commandEvent, INFINITE);
	EXPECT_EQ(milliseconds, 100u);
	HANDLE events[2] = {commandEvent, Tick};
	WaitEntries++;
	InsideWait = true;
	DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
	InsideWait = false;
	return result == WAIT_OBJECT_0 + 1 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

const size_t FileSize = 512 * 1024;
const size_t Block = 64 * 1024;

class ReaderThread : public testing::Test
{
protected:
	void SetUp() override
	{
		Tick = CreateEventW(NULL, FALSE, FALSE, NULL);
		File_SetReaderWaitFunction(TestReaderWait);
		Bytes = PatternBytes(FileSize);
		Path = Folder.Write(L"big.bin", Bytes);
	}

	void TearDown() override
	{
		File_SetReaderWaitFunction(NULL);
		CloseHandle(Tick);
	}

	// Lets the reader's idle time-out pass once and waits until it is back
	// in its wait.
	void IdlePause()
	{
		ASSERT_TRUE(TestWaitFor([] { return InsideWait.load(); }));
		int entries = WaitEntries;
		SetEvent(Tick);
		ASSERT_TRUE(TestWaitFor([&] { return WaitEntries > entries && InsideWait; }));
	}

	// Reads count bytes at the file's position and checks them.
	void ReadAndCheck(FileAccessHandle file, size_t count)
	{
		size_t at = (size_t)File_PlainTell(file);
		std::vector<unsigned char> buffer(count);
		ASSERT_EQ(File_PlainRead(buffer.data(), 1, (uint32_t)count, file), count);
		EXPECT_EQ(memcmp(buffer.data(), Bytes.data() + at, count), 0) << count << " bytes at " << at;
	}

	FileReaderState &Reader(FileAccessHandle file)
	{
		return ((PlainFileRecord *)file)->Platform.Reader;
	}

	TempFolder Folder;
	std::vector<unsigned char> Bytes;
	std::wstring Path;
};

TEST_F(ReaderThread, AnIdlePauseFillsTheCacheThatTheNextReadTakes)
{
	FileAccessHandle file = File_PlainOpen(Path.c_str(), 1, 1, 0);
	ASSERT_NE(file, 0);
	EXPECT_EQ(((PlainFileRecord *)file)->Size, FileSize);
	FileReaderState &reader = Reader(file);
	ASSERT_NE(reader.Cache, nullptr);

	ReadAndCheck(file, Block);
	EXPECT_EQ(reader.CachePosition, Block);
	EXPECT_EQ(reader.CacheCount, 0u) << "the first read goes straight to the file";

	IdlePause();
	EXPECT_EQ(reader.CachePosition, Block);
	EXPECT_EQ(reader.CacheCount, ZQ_FILE_READ_AHEAD_SIZE);

	ReadAndCheck(file, Block);
	EXPECT_EQ(reader.CachePosition, 2 * Block) << "served from the cache";
	EXPECT_EQ(reader.CacheCount, ZQ_FILE_READ_AHEAD_SIZE - Block);
	EXPECT_EQ(memcmp(reader.Cache, Bytes.data() + 2 * Block, reader.CacheCount), 0) << "the rest moved to the front";

	// A read larger than the cache takes the cache, then the file.
	IdlePause();
	EXPECT_EQ(reader.CacheCount, ZQ_FILE_READ_AHEAD_SIZE);
	ReadAndCheck(file, 200000);
	EXPECT_EQ(reader.CachePosition, 2 * Block + 200000);
	EXPECT_EQ(reader.CacheCount, 0u);

	// A seek empties the cache at the new position.
	EXPECT_EQ(File_PlainSeek(file, 300001, ZQ_SEEK_SET), 0);
	EXPECT_EQ(reader.CachePosition, 300001u);
	EXPECT_EQ(reader.CacheCount, 0u);
	ReadAndCheck(file, 1000);
	IdlePause();
	EXPECT_EQ(reader.CacheCount, ZQ_FILE_READ_AHEAD_SIZE);
	ReadAndCheck(file, FileSize - 301001);
	EXPECT_EQ(File_PlainRead(Bytes.data(), 1, 1, file), 0u);
	EXPECT_NE(File_PlainEof(file), 0);
	EXPECT_EQ(File_PlainClose(file), 0);
}

TEST_F(ReaderThread, AsynchronousReadsReturnAtOnceAndFinishInTheBackground)
{
	FileAccessHandle file = File_PlainOpen(Path.c_str(), 0, 1, 1);
	ASSERT_NE(file, 0);
	EXPECT_EQ(Reader(file).Cache, nullptr);
	std::vector<unsigned char> buffer(Block);
	EXPECT_EQ(File_PlainRead(buffer.data(), 4, Block / 4, file), Block / 4);
	EXPECT_TRUE(TestWaitFor([&] { return File_PlainIdleCheck(file) == 1; }));
	EXPECT_EQ(memcmp(buffer.data(), Bytes.data(), Block), 0);

	// The seek is handed over; the next read waits for it.
	EXPECT_EQ(File_PlainSeek(file, 4096, ZQ_SEEK_SET), 0);
	EXPECT_EQ(File_PlainRead(buffer.data(), 1, 100, file), 100u);
	EXPECT_TRUE(TestWaitFor([&] { return File_PlainIdleCheck(file) == 1; }));
	EXPECT_EQ(memcmp(buffer.data(), Bytes.data() + 4096, 100), 0);
	EXPECT_EQ(File_PlainClose(file), 0);
}

TEST_F(ReaderThread, AThreadedReadOrSeekReportsWhatHappened)
{
	FileAccessHandle file = File_PlainOpen(Path.c_str(), 1, 1, 0);
	ASSERT_NE(file, 0);
	PlainFileRecord *record = (PlainFileRecord *)file;
	std::vector<unsigned char> buffer(100);

	// Fewer bytes than asked are left in the file.
	record->Position = FileSize - 10;
	EXPECT_EQ(File_PlatformRead(buffer.data(), 1, 100, record), 10u);
	EXPECT_EQ(memcmp(buffer.data(), Bytes.data() + FileSize - 10, 10), 0);

	// A position the file pointer cannot take.
	const uint64_t impossible = 1ULL << 63;
	EXPECT_EQ(File_PlatformSeek(record, impossible), -1);
	record->Position = impossible;
	EXPECT_EQ(File_PlatformRead(buffer.data(), 1, 100, record), 0u) << "nothing read from the wrong place";
	record->Position = 0;
	EXPECT_EQ(File_PlainClose(file), 0);

	FileAccessHandle plain = File_PlainOpen(Path.c_str(), 0, 1, 0);
	EXPECT_EQ(File_PlatformSeek((PlainFileRecord *)plain, impossible), -1);
	EXPECT_EQ(File_PlainClose(plain), 0);
}

TEST_F(ReaderThread, AMissingFileFailsBeforeAnyThreadStarts)
{
	size_t mark = TestLog_Mark();
	EXPECT_EQ(File_PlainOpen((Folder / L"missing.bin").c_str(), 1, 1, 0), 0);
	EXPECT_EQ(File_PlainOpen((Folder / L"missing.bin").c_str(), 0, 1, 1), 0);
	EXPECT_EQ(TestLog_Since(mark), "");
}

} // namespace
