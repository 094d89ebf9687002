// Real files under Wine: the plain set through the file-access table and
// the file streams, searches, the current directory, temporary and
// write-only files, a caller's CHAR-form table, and File handles.

#include "ZqFile.h"

#include "ZqArchive_.h"

#include "ZqChar.h"
#include "ZqMath.h"
#include "ZqMemory.h"

#include "FileTestSupport.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <map>
#include <string.h>

namespace
{

// Fixture that gives each test its own folder and starts it on the default file-access table. That
// table, the system function table and the current directory belong to the whole process, so a
// test that changes one of them puts it back before it ends.
class PlainFiles : public testing::Test
{
protected:
	void SetUp() override
	{
		// NULL brings the default table back, whatever table an earlier test had installed.
		File_SetAccessTable(NULL);
	}

	TempFolder Folder;
};

// Reads through the file stream table, as a decoder does.
struct FileStream
{
	// 0 means the open failed; there is then nothing to read or close.
	FileAccessHandle Handle;
	const StreamFunctions *Functions = File_GetFileStreamTable();

	explicit FileStream(const std::wstring &path) : Handle(File_StreamOpen(path.c_str(), 0, 1, 0))
	{
	}
	// A failed ASSERT leaves the test early but still runs this, so the file is closed on that way
	// out too. A handle of 0 is skipped.
	~FileStream()
	{
		if (Handle != 0)
		{
			EXPECT_EQ(Functions->Close((void *)Handle), 0);
		}
	}
	uint32_t Read(void *buffer, uint32_t elementSize, uint32_t count)
	{
		return Functions->Read(buffer, elementSize, count, (void *)Handle);
	}
	int Seek(int64_t offset, int origin)
	{
		return Functions->Seek((void *)Handle, offset, origin);
	}
	int64_t Tell()
	{
		return Functions->Tell((void *)Handle);
	}
	int Eof()
	{
		return Functions->Eof((void *)Handle);
	}
};

TEST_F(PlainFiles, TheDefaultTableServesPlainFiles)
{
	EXPECT_EQ(File_GetAccessTable()->Open, ArchiveDir_Open) << "the archive-aware set, serving plain files too";
	// A failed open answers 0, while a failed search answers -1.
	EXPECT_EQ(File_StreamOpen((Folder / L"missing.bin").c_str(), 0, 1, 0), 0);

	FileStream file(Folder.Write(L"ten.bin", PatternBytes(10)));
	ASSERT_NE(file.Handle, 0);
	EXPECT_EQ(File_IsStreamInArchive(file.Handle), 0);
	EXPECT_EQ(file.Functions->IdleCheck((void *)file.Handle), 1);

	unsigned char buffer[16] = {};
	// Twelve bytes are asked for and ten exist, so two elements of four arrive. The position stops
	// at 8, not 10: the two odd bytes are not consumed.
	EXPECT_EQ(file.Read(buffer, 4, 3), 2u) << "only whole elements";
	EXPECT_EQ(memcmp(buffer, PatternBytes(10).data(), 8), 0);
	EXPECT_EQ(file.Tell(), 8);
	EXPECT_EQ(file.Eof(), 0);
	// Two bytes cannot fill an element, so nothing is delivered and Eof is set from here on. The
	// short read before this one had not set it.
	EXPECT_EQ(file.Read(buffer, 4, 3), 0u);
	EXPECT_NE(file.Eof(), 0);

	// A seek that succeeds clears the end-of-file state.
	EXPECT_EQ(file.Seek(4, ZQ_SEEK_SET), 0);
	EXPECT_EQ(file.Eof(), 0);
	EXPECT_EQ(file.Read(buffer, 4, 3), 1u) << "six bytes left: one element of four";
	EXPECT_EQ(file.Tell(), 8);
	EXPECT_EQ(buffer[0], PatternBytes(10)[4]);
	EXPECT_EQ(file.Read(buffer, 0, 3), 0u);

	// 2 x 0x80000001 is 2 in 32 bits: the size of a request does not wrap.
	file.Seek(0, ZQ_SEEK_SET);
	// The true size is 0x100000002 bytes. Cut to 32 bits it would be 2 and give one element; done
	// right, the whole file comes back as five. The ten bytes fit the buffer despite the huge
	// count.
	EXPECT_EQ(file.Read(buffer, 2, 0x80000001u), 5u);
	EXPECT_EQ(file.Tell(), 10);
}

TEST_F(PlainFiles, SeeksAreClampedToTheFile)
{
	FileStream file(Folder.Write(L"ten.bin", PatternBytes(10)));
	struct Case
	{
		int64_t Offset;
		int Origin;
		int64_t Expected;
	};
	// The cases share one stream, so the order matters: the third leaves the position at 7, the
	// next moves it by 2 to 9, and 9 more would be 18 but stops at 10. The most negative offset
	// then lands at 0.
	const Case cases[] = {
		{-5, ZQ_SEEK_SET, 0}, {15, ZQ_SEEK_SET, 10}, {-3, ZQ_SEEK_END, 7},
		{2, ZQ_SEEK_CUR, 9},  {9, ZQ_SEEK_CUR, 10},  {INT64_MIN, ZQ_SEEK_CUR, 0},
	};
	for (const Case &c : cases)
	{
		// A clamped seek still reports success, so only Tell shows where it ended.
		EXPECT_EQ(file.Seek(c.Offset, c.Origin), 0);
		EXPECT_EQ(file.Tell(), c.Expected) << c.Offset << " from origin " << c.Origin;
	}
	unsigned char byte;
	// Reading at the end sets the end-of-file state first, so that the refused seek below can be
	// seen to leave both it and the position alone.
	file.Seek(0, ZQ_SEEK_END);
	file.Read(&byte, 1, 1);
	EXPECT_EQ(file.Seek(3, 5), -1) << "no such origin";
	EXPECT_EQ(file.Tell(), 10);
	EXPECT_NE(file.Eof(), 0) << "a refused seek changes nothing";
}

TEST_F(PlainFiles, SearchesListNamesSizesAndTimes)
{
	Folder.Write(L"a.txt", PatternBytes(3));
	// 70000 does not fit in 16 bits, so a size cut to that width would show.
	Folder.Write(L"b.bin", PatternBytes(70000));
	CreateDirectoryW((Folder / L"sub").c_str(), NULL);
	SYSTEMTIME now;
	// Local time, because the entry's date fields are compared with it below.
	GetLocalTime(&now);

	const FileAccessTable *table = File_GetAccessTable();
	FileFindEntry entry;
	FileAccessHandle find = table->FindFirst((Folder / L"*").c_str(), &entry);
	ASSERT_NE(find, -1);
	std::map<std::wstring, FileFindEntry> found;
	// FindFirst has already filled the entry, so it is stored before FindNext is asked for
	// another.
	do
		found[entry.Name] = entry;
	while (table->FindNext(find, &entry) == 0);
	EXPECT_EQ(table->FindClose(find), 0);

	// The two files, the folder "sub", and the entries "." and "..". This stops the test on a
	// wrong count, because looking up a missing name in the map below would quietly add a blank
	// entry.
	ASSERT_EQ(found.size(), 5u);
	EXPECT_EQ(found.count(L"."), 1u);
	EXPECT_EQ(found[L"a.txt"].Size, 3u);
	EXPECT_EQ(found[L"a.txt"].IsDirectory, 0);
	EXPECT_EQ(found[L"b.bin"].Size, 70000u);
	EXPECT_EQ(found[L"sub"].IsDirectory, 1);
	EXPECT_EQ(found[L"a.txt"].LastWriteTime.Year, now.wYear);
	EXPECT_EQ(found[L"a.txt"].LastWriteTime.Month, now.wMonth);
	EXPECT_EQ(found[L"a.txt"].CreationTime.Year, now.wYear);

	// The entry may be NULL when only the existence of a match matters. One file fits the pattern,
	// so the next step finds no more.
	find = table->FindFirst((Folder / L"*.txt").c_str(), NULL);
	ASSERT_NE(find, -1);
	EXPECT_EQ(table->FindNext(find, NULL), -1);
	EXPECT_EQ(table->FindClose(find), 0);
	EXPECT_EQ(table->FindFirst((Folder / L"*.none").c_str(), &entry), -1);
	EXPECT_EQ(table->FindClose(-1), -1);
}

TEST_F(PlainFiles, TheCurrentDirectoryGoesThroughTheTable)
{
	wchar_t start[1536];
	// The size is in bytes here, while GetCurrentDirectoryW below counts characters. ASSERT is
	// used because the path is needed to go back at the end.
	ASSERT_EQ(File_GetCurrentDir(start, sizeof(start)), 0);
	wchar_t system[1536];
	GetCurrentDirectoryW(1536, system);
	EXPECT_STREQ(start, system);

	EXPECT_EQ(File_SetCurrentDir(Folder.Path.c_str()), 0);
	wchar_t now[1536];
	File_GetCurrentDir(now, sizeof(now));
	EXPECT_EQ(std::wstring(now), Folder.Path);
	wchar_t full[1536];
	// The path is resolved as text against the current directory: the slash is turned round and
	// "sub/.." cancels out, though no folder "sub" exists.
	File_BuildFullPathW(L"sub/../x.bin", full, sizeof(full), NULL);
	EXPECT_EQ(std::wstring(full), Folder / L"x.bin");
	char narrow[1536];
	File_BuildFullPath("y.bin", narrow, sizeof(narrow), NULL);
	// "y.bin" has five characters, so the sixth from the end must be the separator that joins it
	// to the directory.
	EXPECT_EQ(narrow[strlen(narrow) - 6], '\\');
	EXPECT_STREQ(narrow + strlen(narrow) - 5, "y.bin");
	// The current directory is shared by the process, so later tests would otherwise start in this
	// test's folder.
	File_SetCurrentDir(start);
}

// Takes the place of VirtualAlloc and answers as the system does when it has no memory. Its
// signature and calling convention must match the table slot.
LPVOID WINAPI NoPages(LPVOID, SIZE_T, DWORD, DWORD)
{
	return NULL;
}

TEST_F(PlainFiles, ANameTheNarrowPathCannotCopyOpensNothing)
{
	// Where the wide functions do not work, the wrappers copy the name
	// into a heap block; when the heap cannot have one they return 0, and
	// that is no file and no search (not a handle that fails later).
	EnsureSystemApisBound();
	// Saved after binding, so that the copy put back later holds usable function pointers.
	SystemApiTableRecord saved = SystemApiTable;
	std::wstring name(20 << 20, L'a'); // its narrow copy asks for 120 MB
	FileFindEntry entry;
	// A live block keeps a small-block region, with room for the file and
	// search records, while no page can be had.
	void *keeper = Mem_Allocate(64, __FILE__, __LINE__);
	// Sends the wrappers down the narrow path even on a system whose wide functions work.
	SystemApiTable.WideApiUsable = 0;
	SystemApiTable.VirtualAlloc = NoPages;
	FileAccessHandle file = File_PlainOpen(name.c_str(), 0, 1, 0);
	FileAccessHandle threaded = File_PlainOpen(name.c_str(), 1, 1, 0);
	FileAccessHandle search = File_PlainFindFirst(name.c_str(), &entry);
	// The real functions return before the block is freed and before any check runs, so that
	// neither has to work without pages. The results are therefore held in variables until then.
	SystemApiTable = saved;
	Mem_Free(keeper);
	EXPECT_EQ(file, 0);
	EXPECT_EQ(threaded, 0);
	EXPECT_EQ(search, -1);
	// Reached with a live handle only when a check above has failed; closing it keeps that failure
	// from leaking a file as well.
	if (file != 0)
		File_PlainClose(file);
	if (threaded != 0)
		File_PlainClose(threaded);
}

// The file name GetTempFileName made, before the extension was added.
std::wstring WithoutLastExtension(const std::wstring &path)
{
	// "a.tmp.mp4" gives "a.tmp". With no dot at all, rfind returns npos and the whole path comes
	// back.
	return path.substr(0, path.rfind(L'.'));
}

TEST_F(PlainFiles, TemporaryFilesAreNewAndLeaveNothingBehind)
{
	wchar_t plain[1536], withExtension[1536];
	HANDLE first = File_CreateTempFile(plain, sizeof(plain), NULL);
	// Failure is a handle of 0 here, not INVALID_HANDLE_VALUE.
	ASSERT_NE(first, (HANDLE)0);
	HANDLE second = File_CreateTempFile(withExtension, sizeof(withExtension), L"mp4");
	ASSERT_NE(second, (HANDLE)0);
	File_WriteOnlyClose(first);
	File_WriteOnlyClose(second);

	EXPECT_TRUE(FileExists(plain));
	std::wstring named = withExtension;
	EXPECT_EQ(named.substr(named.size() - 8), L".tmp.mp4");
	EXPECT_TRUE(FileExists(named));
	// GetTempFileName creates an empty file to reserve its name. Adding an extension names a
	// different file, so the first one has to be removed or it would stay behind.
	EXPECT_FALSE(FileExists(WithoutLastExtension(named))) << "the placeholder of the unique name is gone";
	WIN32_FILE_ATTRIBUTE_DATA data;
	GetFileAttributesExW(named.c_str(), GetFileExInfoStandard, &data);
	EXPECT_EQ(data.nFileSizeLow, 0u);
	DeleteFileW(plain);
	DeleteFileW(named.c_str());

	// The same without the wide system functions.
	SystemApiTable.WideApiUsable = 0;
	HANDLE narrow = File_CreateTempFile(withExtension, sizeof(withExtension), L"wav");
	// Switched back before the ASSERT, which could leave the test and keep the narrow path on for
	// later ones.
	SystemApiTable.WideApiUsable = 1;
	ASSERT_NE(narrow, (HANDLE)0);
	File_WriteOnlyClose(narrow);
	named = withExtension;
	EXPECT_EQ(named.substr(named.size() - 8), L".tmp.wav");
	EXPECT_TRUE(FileExists(named));
	EXPECT_FALSE(FileExists(WithoutLastExtension(named)));
	DeleteFileW(named.c_str());
}

// Moves by zero from the current place, which changes nothing but reports the full 64-bit
// position. File_WriteOnlySeek itself returns only success or failure.
int64_t FilePosition(HANDLE file)
{
	LARGE_INTEGER zero = {}, position;
	SetFilePointerEx(file, zero, &position, FILE_CURRENT);
	return position.QuadPart;
}

TEST_F(PlainFiles, AWaveHeaderIsRewrittenInAWriteOnlyFile)
{
	wchar_t path[1536];
	void *file = File_CreateTempFile(path, sizeof(path), L"wav");
	ASSERT_NE(file, nullptr);
	// The header is 46 bytes long, so that much is written first to hold its place; the samples
	// follow, and the real header later overwrites it.
	std::vector<unsigned char> placeholder(46, 0), samples = PatternBytes(1000);
	uint32_t written = 0;
	EXPECT_EQ(File_WriteOnlyWrite(file, placeholder.data(), 46, &written), 0);
	EXPECT_EQ(written, 46u);
	EXPECT_EQ(File_WriteOnlyWrite(file, samples.data(), 1000, NULL), 0);

	// Origins outside 0-2 count from the start; offsets use all 64 bits.
	EXPECT_EQ(File_WriteOnlySeek(file, 10, 5), 0);
	EXPECT_EQ(FilePosition(file), 10);
	// Cut to 32 bits this offset would be 16. Moving past the end does not lengthen the file
	// unless something is written there, so it still has 1046 bytes at the end.
	EXPECT_EQ(File_WriteOnlySeek(file, 0x100000010LL, ZQ_SEEK_SET), 0);
	EXPECT_EQ(FilePosition(file), 0x100000010LL);
	// 0x100000010 less 20 is 0xFFFFFFFC, so the step has to borrow across the 32-bit boundary.
	EXPECT_EQ(File_WriteOnlySeek(file, -20, ZQ_SEEK_CUR), 0);
	EXPECT_EQ(FilePosition(file), 0xFFFFFFFCLL);
	// Unlike the reading streams, which clamp to 0, this seek refuses a negative position.
	EXPECT_EQ(File_WriteOnlySeek(file, -1, ZQ_SEEK_SET), -1) << "before the start";

	// The literal is split before "data" because a hex escape takes in every hex digit that
	// follows, and "d" and "a" are hex digits. The last four bytes are 0x3E8, the 1000 bytes of
	// samples. The terminator is not part of the 46.
	const char header[] = "RIFF\x16\x04\x00\x00WAVEfmt \x12\x00\x00\x00\x01\x00\x02\x00\x44\xAC\x00\x00"
	                      "\x10\xB1\x02\x00\x04\x00\x10\x00\x00\x00" "data\xE8\x03\x00\x00";
	ASSERT_EQ(sizeof(header) - 1, 46u);
	EXPECT_EQ(File_WriteOnlySeek(file, 0, ZQ_SEEK_SET), 0);
	EXPECT_EQ(File_WriteOnlyWrite(file, header, 46, &written), 0);
	// Success is nonzero here, the opposite of the write and seek calls above.
	EXPECT_NE(File_WriteOnlyClose(file), 0);

	HANDLE check = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
	// Larger than the file should be, so that extra bytes would show up in the count.
	std::vector<unsigned char> bytes(2000);
	DWORD got = 0;
	ReadFile(check, bytes.data(), 2000, &got, NULL);
	ASSERT_EQ(got, 1046u);
	EXPECT_EQ(memcmp(bytes.data(), header, 46), 0);
	EXPECT_EQ(memcmp(bytes.data() + 46, samples.data(), 1000), 0);

	// A write the system refuses is reported.
	written = 7;
	// The handle was opened for reading only, so the system rejects the write. The count starts at
	// 7 to prove that a failed write sets it to 0.
	EXPECT_EQ(File_WriteOnlyWrite(check, header, 46, &written), -1);
	EXPECT_EQ(written, 0u);
	CloseHandle(check);
	DeleteFileW(path);
}

// A caller's table in the CHAR form that records what reaches it.
struct NarrowCalls
{
	std::string OpenedPath, ChangedTo, Pattern;
	int GetDirSize = 0;
	int64_t SoughtTo = 0;
} Narrow;

FileAccessHandle NarrowOpen(const char *path, int, int, int)
{
	Narrow.OpenedPath = path;
	// A made-up handle that is not 0, since 0 would mean a failed open. NarrowClose accepts only
	// this value, which shows that it passes through unchanged.
	return 42;
}
int NarrowClose(FileAccessHandle file)
{
	return file == 42 ? 0 : -1;
}
int64_t NarrowTell(FileAccessHandle)
{
	return 1234;
}
int NarrowSeek(FileAccessHandle, int64_t offset, int)
{
	Narrow.SoughtTo = offset;
	return 0;
}
uint32_t NarrowRead(void *, uint32_t, uint32_t count, FileAccessHandle)
{
	// Differs from the count asked for, so the test can tell the callback's answer from an echo of
	// the request.
	return count / 2;
}
int NarrowEof(FileAccessHandle)
{
	return 1;
}
int NarrowIdle(FileAccessHandle)
{
	return 1;
}
int NarrowChDir(const char *path)
{
	Narrow.ChangedTo = path;
	// Neither 0 nor -1, so the test can see that the callback's own result reaches the caller.
	return 5;
}
int NarrowGetDirWithSize(char *buffer, int size)
{
	Narrow.GetDirSize = size;
	// Copies ten bytes with the terminator and ignores the size, so a caller must have room for at
	// least those.
	strcpy(buffer, "C:\\narrow");
	return 9;
}
void FillEntry(FileFindEntryA *entry, const char *name)
{
	strcpy(entry->Name, name);
	entry->IsDirectory = 1;
	entry->Size = 77;
	entry->LastWriteTime.Year = 2001;
}
FileAccessHandle NarrowFindFirst(const char *pattern, FileFindEntryA *entry)
{
	Narrow.Pattern = pattern;
	FillEntry(entry, "first");
	return 99;
}
// Never reports an end, so a loop that runs until failure would not stop on this table.
int NarrowFindNext(FileAccessHandle, FileFindEntryA *entry)
{
	FillEntry(entry, "\x83\x65\x83\x58\x83\x67.txt");
	return 0;
}
int NarrowFindClose(FileAccessHandle find)
{
	return find == 99 ? 0 : -1;
}

TEST(CharTable, CallsAreConvertedToTheCallersEncoding)
{
	// The order must follow the table's slots. One is NULL, and GetDir below still returns 9, the
	// answer of NarrowGetDirWithSize, so the call is served by the form that takes a size.
	const FileAccessTableA narrow = {NarrowOpen,  NarrowClose, NarrowTell,           NarrowSeek,      NarrowRead,
	                                 NarrowEof,   NarrowIdle,  NarrowChDir,          NULL,            NarrowGetDirWithSize,
	                                 NarrowFindFirst, NarrowFindNext, NarrowFindClose};
	EXPECT_EQ(File_SetAccessTable(&narrow), 0);
	const FileAccessTable *table = File_GetAccessTable();
	EXPECT_EQ(table->IsInArchive, ArchiveDir_IsInArchive) << "slot 7 keeps what it held";

	FileAccessHandle file = File_StreamOpen(L"dir\\a.png", 0, 1, 0);
	EXPECT_EQ(file, 42);
	EXPECT_EQ(Narrow.OpenedPath, "dir\\a.png");
	const StreamFunctions *stream = File_GetFileStreamTable();
	EXPECT_EQ(stream->Tell((void *)file), 1234);
	EXPECT_EQ(stream->Seek((void *)file, 77, ZQ_SEEK_SET), 0);
	EXPECT_EQ(Narrow.SoughtTo, 77);
	// A NULL buffer will do because NarrowRead never touches it.
	EXPECT_EQ(stream->Read(NULL, 1, 10, (void *)file), 5u);
	EXPECT_EQ(stream->Eof((void *)file), 1);
	EXPECT_EQ(stream->Close((void *)file), 0);
	EXPECT_EQ(File_SetCurrentDir(L"D:\\x"), 5);
	EXPECT_EQ(Narrow.ChangedTo, "D:\\x");

	wchar_t directory[64];
	EXPECT_EQ(table->GetDir(directory), 9);
	EXPECT_STREQ(directory, L"C:\\narrow");
	EXPECT_EQ(Narrow.GetDirSize, 1536) << "never more than the buffer it writes into";
	// Twelve bytes hold six wide characters: five of the path and the terminator, so the name is
	// cut to "C:\na".
	EXPECT_EQ(File_GetCurrentDir(directory, 12), 9);
	EXPECT_EQ(Narrow.GetDirSize, 12);
	EXPECT_STREQ(directory, L"C:\\na");

	FileFindEntry entry;
	FileAccessHandle find = table->FindFirst(L"*.txt", &entry);
	EXPECT_EQ(find, 99);
	EXPECT_EQ(Narrow.Pattern, "*.txt");
	EXPECT_STREQ(entry.Name, L"first");
	EXPECT_EQ(entry.IsDirectory, 1);
	EXPECT_EQ(entry.Size, 77u);
	EXPECT_EQ(entry.LastWriteTime.Year, 2001);
	EXPECT_EQ(table->FindNext(find, &entry), 0);
	EnsureDefaultEncodings();
	// The bytes NarrowFindNext returns spell the expected name only in code page 932, so other
	// encodings skip the comparison.
	if (Text_GetCharEncoding() == 932)
	{
		EXPECT_STREQ(entry.Name, L"テスト.txt");
	}
	// NarrowFindNext writes through its pointer without a check, so the wrapper must hand it an
	// entry of its own when the caller gives none.
	EXPECT_EQ(table->FindNext(find, NULL), 0);
	EXPECT_EQ(table->FindClose(find), 0);

	// This test has no fixture to reset the table, so it does so itself.
	EXPECT_EQ(File_SetAccessTable(NULL), 0);
	EXPECT_EQ(File_GetAccessTable()->Open, ArchiveDir_Open);
}

TEST_F(PlainFiles, FileHandlesDumpAndReleaseWhatTheyHold)
{
	size_t mark = TestLog_Mark();
	ASSERT_EQ(File_Initialize(), 0);
	// A second start is refused and logs nothing: the text compared below holds a single line.
	EXPECT_EQ(File_Initialize(), -1);
	EXPECT_EQ(TestLog_Since(mark), u8"ファイルアクセス処理の初期化...成功\n");

	std::wstring path = Folder.Write(L"ten.bin", PatternBytes(10));
	int32_t normal = Handle_Allocate(ZQ_HANDLETYPE_FILE, 0, -1);
	ASSERT_GE(normal, 0);
	FileHandleRecord *record = (FileHandleRecord *)Handle_Lookup(normal);
	record->Kind = ZQ_FILEHANDLE_NORMAL;
	record->AccessHandle = File_StreamOpen(path.c_str(), 0, 1, 0);
	// The functions are copied into the record by value, and the handle becomes their data
	// pointer, so the record can be read without knowing what kind of stream it has.
	record->Stream.Functions = *File_GetFileStreamTable();
	record->Stream.Data = (void *)record->AccessHandle;
	record->Stream.Functions.Seek(record->Stream.Data, 3, ZQ_SEEK_SET);

	int32_t loaded = Handle_Allocate(ZQ_HANDLETYPE_FILE, 0, -1);
	FileHandleRecord *memory = (FileHandleRecord *)Handle_Lookup(loaded);
	memory->Kind = ZQ_FILEHANDLE_FULLYLOAD;
	// Marks the block as the record's own, to be freed with the handle; the test does not free it.
	memory->OwnsMemory = 1;
	memory->Size = 20;
	memory->Memory = Mem_Allocate(20, __FILE__, __LINE__);
	memory->Stream.Functions = *File_GetMemStreamTable();
	memory->Stream.Data = File_MemStreamOpen(memory->Memory, 20);
	memory->Stream.Functions.Seek(memory->Stream.Data, 5, ZQ_SEEK_SET);

	mark = TestLog_Mark();
	// No size was stored in the normal record, so the 10 in the dump has to come from the stream.
	// That is why the position is checked again afterwards.
	EXPECT_EQ(File_HandleDump(&record->Header), 0);
	EXPECT_EQ(File_HandleDump(&memory->Header), 0);
	char expected[200];
	snprintf(expected, sizeof(expected),
	         "Handle:0x%08x Type:Normal    FileSize:10 CurrentPos:3\n"
	         "Handle:0x%08x Type:FullyLoad FileSize:20 CurrentPos:5\n",
	         (unsigned)normal, (unsigned)loaded);
	EXPECT_EQ(TestLog_Since(mark), expected);
	EXPECT_EQ(record->Stream.Functions.Tell(record->Stream.Data), 3) << "the dump puts the position back";

	// The end of the module deletes both handles: the file is closed, the
	// stream and the block are freed (the leak check sees to those).
	EXPECT_FALSE(DeleteFileW(path.c_str())) << "still open";
	// Must come before the second delete: Windows refuses to delete the file while the record's
	// handle is open.
	EXPECT_EQ(File_Terminate(), 0);
	EXPECT_EQ(Handle_Lookup(normal), nullptr);
	EXPECT_TRUE(DeleteFileW(path.c_str()));
	// The module is already down, so a second end is refused, just as a second start was.
	EXPECT_EQ(File_Terminate(), -1);
}

} // namespace
