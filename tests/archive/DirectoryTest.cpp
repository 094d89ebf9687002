// The archive-as-directory layer, the default file-access set, over real
// files and archives in a temporary folder under Wine: which archive serves
// a path, members against plain files, the remembered archive, the file
// operations and searches through the table, the current directory and the
// limit of open files.

#include "ZqLib.h"

#include "../file/FileTestSupport.h"
#include "ArchiveWriter.h"
#include "ReaderSupport.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class ArchiveDirectory : public testing::Test
{
protected:
	void SetUp() override
	{
		File_SetAccessTable(NULL);
		GetCurrentDirectoryW(MAX_PATH, StartDir);
	}

	void TearDown() override
	{
		SetCurrentDirectoryW(StartDir);
		Archive_Terminate();
	}

	std::wstring WriteArchiveFile(const std::wstring &name, const std::vector<ArchiveWriterMember> &members,
		const ArchiveWriterOptions &options = ArchiveWriterOptions())
	{
		return Folder.Write(name, WriteArchive(members, options));
	}

	TempFolder Folder;
	wchar_t StartDir[MAX_PATH];
};

std::vector<ArchiveWriterMember> Members(const std::vector<std::pair<std::string, std::string>> &files)
{
	std::vector<ArchiveWriterMember> members;
	for (const auto &f : files)
	{
		ArchiveWriterMember m;
		m.Path = f.first;
		m.Data = TextBytes(f.second);
		m.Lz = m.Data.size() > 20;
		members.push_back(m);
	}
	return members;
}

// Reads a whole file through the table's file stream, as a decoder does;
// "<none>" when it does not open. inArchive gets what slot 7 says.
std::string ReadThroughTable(const std::wstring &path, int *inArchive = nullptr)
{
	FileAccessHandle file = File_StreamOpen(path.c_str(), 0, 1, 0);
	if (file == 0)
		return "<none>";
	if (inArchive != nullptr)
		*inArchive = File_IsStreamInArchive(file);
	const StreamFunctions *stream = File_GetFileStreamTable();
	std::string text;
	char buffer[7];
	for (uint32_t n; (n = stream->Read(buffer, 1, sizeof(buffer), (void *)file)) != 0;)
		text.append(buffer, n);
	EXPECT_NE(stream->Eof((void *)file), 0);
	EXPECT_EQ(stream->Close((void *)file), 0);
	return text;
}

std::string Narrow(const std::wstring &text)
{
	return std::string(text.begin(), text.end());
}

// A path of the folder as a member path inside an archive at the root of
// its drive: without the drive, with forward slashes.
std::string BelowDrive(const std::wstring &path)
{
	std::string inner = Narrow(path.substr(3));
	for (char &c : inner)
		if (c == '\\')
			c = '/';
	return inner;
}

TEST_F(ArchiveDirectory, AMemberStandsInForItsFileAndWinsOverAPlainOne)
{
	std::wstring archive = WriteArchiveFile(L"pack.ZQA",
		Members({{"x/y.png", "the member x/y.png, long enough to be LZ-coded"}, {"a.png", "member a"}}));
	CreateDirectoryW((Folder / L"pack").c_str(), NULL);
	Folder.Write(L"pack\\a.png", TextBytes("plain a"));
	Folder.Write(L"plain.bin", TextBytes("plain file"));

	int inArchive = -1;
	EXPECT_EQ(ReadThroughTable(Folder / L"pack\\x\\y.png", &inArchive), "the member x/y.png, long enough to be LZ-coded");
	EXPECT_EQ(inArchive, 1);
	EXPECT_EQ(ReadThroughTable(Folder / L"PACK/X/Y.PNG"), "the member x/y.png, long enough to be LZ-coded");
	EXPECT_EQ(ReadThroughTable(Folder / L"pack\\a.png", &inArchive), "member a");
	EXPECT_EQ(ReadThroughTable(Folder / L"plain.bin", &inArchive), "plain file");
	EXPECT_EQ(inArchive, 0);
	EXPECT_EQ(ReadThroughTable(archive, &inArchive).substr(0, 2), "ZQ") << "the archive itself is a plain file";
	EXPECT_EQ(inArchive, 0);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(ReadThroughTable(Folder / L"pack\\missing.png"), "<none>");
	EXPECT_EQ(TestLog_Since(mark), "");

	// The closed member's archive stays open in the cache until the end.
	EXPECT_FALSE(DeleteFileW(archive.c_str()));
	EXPECT_EQ(Archive_Terminate(), 0);
	EXPECT_EQ(Archive_Terminate(), -1);
	EXPECT_TRUE(DeleteFileW(archive.c_str()));
}

TEST_F(ArchiveDirectory, ArchivesAreTriedFromTheOutermostDirectoryDown)
{
	// For <folder>\d\x.png: "C:.ZQA" (the drive's current directory, here
	// the folder), the levels of the folder's own path, "<folder>\D.ZQA",
	// then the plain file.
	ASSERT_TRUE(SetCurrentDirectoryW(Folder.Path.c_str()));
	std::wstring path = Folder / L"d\\x.png";
	std::wstring drive = WriteArchiveFile(L".ZQA", Members({{BelowDrive(path), "from C:.ZQA"}}));
	std::wstring level = WriteArchiveFile(L"d.ZQA", Members({{"x.png", "from d.ZQA"}}));
	CreateDirectoryW((Folder / L"d").c_str(), NULL);
	Folder.Write(L"d\\x.png", TextBytes("plain"));

	EXPECT_EQ(ReadThroughTable(path), "from C:.ZQA");
	Archive_Terminate();
	DeleteFileW(drive.c_str());
	EXPECT_EQ(ReadThroughTable(path), "from d.ZQA");
	Archive_Terminate();
	DeleteFileW(level.c_str());
	EXPECT_EQ(ReadThroughTable(path), "plain");

	// An archive one level further out wins over one further in.
	WriteArchiveFile(L"d.ZQA", Members({{"inner/x.png", "outer"}}));
	CreateDirectoryW((Folder / L"d\\inner").c_str(), NULL);
	WriteArchiveFile(L"d\\inner.ZQA", Members({{"x.png", "inner"}}));
	EXPECT_EQ(ReadThroughTable(Folder / L"d\\inner\\x.png"), "outer");
}

TEST_F(ArchiveDirectory, TheRememberedArchiveServesLaterPathsUnderItsDirectory)
{
	WriteArchiveFile(L"pack.ZQA", Members({{"a.png", "a in pack"}, {"b.png", "b in pack"}}));
	EXPECT_EQ(ReadThroughTable(Folder / L"pack\\a.png"), "a in pack");

	// An archive standing in for the folder itself appears: paths under the
	// remembered archive's directory still go to it, others find the new one.
	std::wstring outer = Folder.Path + L".ZQA";
	Bytes image = WriteArchive(Members({{"pack/b.png", "b outside"}, {"other/c.png", "c outside"}}), ArchiveWriterOptions());
	HANDLE file = CreateFileW(outer.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	DWORD written;
	WriteFile(file, image.data(), (DWORD)image.size(), &written, NULL);
	CloseHandle(file);

	EXPECT_EQ(ReadThroughTable(Folder / L"pack\\b.png"), "b in pack");
	EXPECT_EQ(ReadThroughTable(Folder / L"other\\c.png"), "c outside");
	Archive_Terminate();
	EXPECT_EQ(ReadThroughTable(Folder / L"pack\\b.png"), "b outside") << "the walk finds the outermost";
	Archive_Terminate();
	DeleteFileW(outer.c_str());
}

TEST_F(ArchiveDirectory, FileOperationsOnMembersAndOnHandlesThatAreNone)
{
	WriteArchiveFile(L"pack.ZQA", Members({{"ten.bin", "0123456789"}}));
	const FileAccessTable *table = File_GetAccessTable();
	FileAccessHandle file = table->Open((Folder / L"pack\\ten.bin").c_str(), 0, 1, 0);
	ASSERT_NE(file, 0);
	EXPECT_EQ((uint32_t)file & 0xF0000000u, 0xF0000000u);
	char buffer[16] = {};
	EXPECT_EQ(table->Read(buffer, 4, 2, file), 2u);
	EXPECT_EQ(std::string(buffer, 8), "01234567");
	EXPECT_EQ(table->Read(buffer, 0, 2, file), 0u);
	EXPECT_EQ(table->Seek(file, 20, ZQ_SEEK_SET), 0);
	EXPECT_EQ(table->Tell(file), 10);
	EXPECT_EQ(table->Read(buffer, 1, 1, file), 0u);
	EXPECT_NE(table->Eof(file), 0);
	EXPECT_EQ(table->Seek(file, -4, ZQ_SEEK_END), 0);
	EXPECT_EQ(table->Eof(file), 0);
	EXPECT_EQ(table->Read(buffer, 3, 5, file), 1u) << "whole elements";
	EXPECT_EQ(std::string(buffer, 3), "678");
	EXPECT_EQ(table->IdleCheck(file), 1);
	EXPECT_EQ(table->Close(file), 0);

	// A closed handle, one that is no handle of the set, one out of range.
	for (FileAccessHandle none : {file, (FileAccessHandle)5, (FileAccessHandle)(intptr_t)0xF0008000u})
	{
		SCOPED_TRACE(none);
		EXPECT_EQ(table->Close(none), -1);
		EXPECT_EQ(table->Read(buffer, 1, 4, none), 0u) << "no file: no element";
		EXPECT_EQ(table->Tell(none), -1);
		EXPECT_EQ(table->Seek(none, 0, ZQ_SEEK_SET), -1);
		EXPECT_EQ(table->Eof(none), -1);
		EXPECT_EQ(table->IdleCheck(none), -1);
		EXPECT_EQ(table->IsInArchive(none), -1);
	}
}

TEST_F(ArchiveDirectory, TheEndKeepsArchivesThatOpenMembersStillReadFrom)
{
	WriteArchiveFile(L"pack.ZQA", Members({{"ten.bin", "0123456789"}}));
	WriteArchiveFile(L"other.ZQA", Members({{"o.bin", "other"}}));
	const FileAccessTable *table = File_GetAccessTable();
	FileAccessHandle member = table->Open((Folder / L"pack\\ten.bin").c_str(), 0, 1, 0);
	ASSERT_NE(member, 0);
	FileFindEntry entry;
	FileAccessHandle search = table->FindFirst((Folder / L"pack\\*.bin").c_str(), &entry);
	ASSERT_NE(search, -1);
	EXPECT_EQ(ReadThroughTable(Folder / L"other\\o.bin"), "other");

	// The end frees the archive no one holds; the held one stays readable.
	EXPECT_EQ(Archive_Terminate(), 0);
	EXPECT_TRUE(DeleteFileW((Folder / L"other.ZQA").c_str()));
	EXPECT_FALSE(DeleteFileW((Folder / L"pack.ZQA").c_str()));
	char buffer[10] = {};
	EXPECT_EQ(table->Read(buffer, 1, 10, member), 10u);
	EXPECT_EQ(std::string(buffer, 10), "0123456789");
	EXPECT_EQ(table->FindNext(search, &entry), -1);

	// A later archive takes a slot of its own: closing the old member
	// does not lower its count.
	WriteArchiveFile(L"third.ZQA", Members({{"t.bin", "third"}}));
	FileAccessHandle third = table->Open((Folder / L"third\\t.bin").c_str(), 0, 1, 0);
	ASSERT_NE(third, 0);
	EXPECT_EQ(table->FindClose(search), 0);
	EXPECT_EQ(table->Close(member), 0);
	EXPECT_TRUE(DeleteFileW((Folder / L"pack.ZQA").c_str())) << "the last user let the archive go";
	EXPECT_EQ(ArchiveDir_DropCachedArchives(0), 0);
	EXPECT_FALSE(DeleteFileW((Folder / L"third.ZQA").c_str())) << "third is still held by its member";
	memset(buffer, 0, sizeof(buffer));
	EXPECT_EQ(table->Read(buffer, 1, 5, third), 5u);
	EXPECT_EQ(std::string(buffer, 5), "third");
	EXPECT_EQ(table->Close(third), 0);
}

TEST_F(ArchiveDirectory, TheCurrentDirectoryChangeReportsFailure)
{
	const FileAccessTable *table = File_GetAccessTable();
	EXPECT_EQ(table->ChDir(Folder.Path.c_str()), 0);
	wchar_t now[MAX_PATH];
	EXPECT_EQ(table->GetDir(now), 0);
	EXPECT_EQ(std::wstring(now), Folder.Path);
	EXPECT_EQ(table->ChDir((Folder / L"missing").c_str()), -1);
	EXPECT_EQ(table->GetDirWithSize(now, sizeof(now)), 0);
	EXPECT_EQ(std::wstring(now), Folder.Path) << "unchanged";
	wchar_t small[4];
	EXPECT_EQ(table->GetDirWithSize(small, sizeof(small)), 0);
	EXPECT_EQ(std::wstring(small), Folder.Path.substr(0, 3));
}

std::vector<std::wstring> Search(const std::wstring &pattern)
{
	const FileAccessTable *table = File_GetAccessTable();
	std::vector<std::wstring> names;
	FileFindEntry entry;
	FileAccessHandle find = table->FindFirst(pattern.c_str(), &entry);
	if (find == -1)
		return names;
	do
		names.push_back(entry.Name);
	while (table->FindNext(find, &entry) == 0);
	EXPECT_EQ(table->FindClose(find), 0);
	return names;
}

TEST_F(ArchiveDirectory, ASearchUnderAnArchiveListsOnlyTheArchive)
{
	WriteArchiveFile(L"pack.ZQA", Members({{"img/a.png", "a"}, {"img/b.png", "b"}, {"c.txt", "c"}}));
	CreateDirectoryW((Folder / L"pack").c_str(), NULL);
	CreateDirectoryW((Folder / L"pack\\img").c_str(), NULL);
	Folder.Write(L"pack\\img\\plain.png", TextBytes("plain"));

	EXPECT_EQ(Search(Folder / L"pack\\img\\*"), (std::vector<std::wstring>{L"a.png", L"b.png", L".", L".."}));
	EXPECT_EQ(Search(Folder / L"pack\\*.txt"), (std::vector<std::wstring>{L"c.txt"}));
	EXPECT_EQ(Search(Folder / L"pack\\*.none"), std::vector<std::wstring>{});
	std::vector<std::wstring> plain = Search(Folder / L"*.ZQA");
	EXPECT_EQ(plain, std::vector<std::wstring>{L"pack.ZQA"});
	EXPECT_EQ(File_GetAccessTable()->FindClose(-1), -1);

	// The search held the archive; with it closed the archive is free.
	EXPECT_EQ(ArchiveDir_DropCachedArchives(0), 0);
	EXPECT_TRUE(DeleteFileW((Folder / L"pack.ZQA").c_str()));
}

TEST_F(ArchiveDirectory, WidePathsReachNamesInTheArchivesCodePage)
{
	// Shift-JIS names whose second bytes are backslashes, and UTF-8 names.
	std::vector<ArchiveWriterMember> sjis = Members({{"\x83\x5C\x83\x74\x83\x67/\x95\x5C\x8E\xA6.png", "sjis member"}});
	WriteArchiveFile(L"sjis.ZQA", sjis);
	ArchiveWriterOptions utf8;
	utf8.CodePage = 65001;
	WriteArchiveFile(L"utf8.ZQA", Members({{u8"画像/テスト.png", "utf-8 member"}}), utf8);

	EXPECT_EQ(ReadThroughTable(Folder / L"sjis\\ソフト\\表示.PNG"), "sjis member");
	EXPECT_EQ(Search(Folder / L"sjis\\ソフト\\*.png"), std::vector<std::wstring>{L"表示.png"});
	EXPECT_EQ(ReadThroughTable(Folder / L"utf8\\画像\\テスト.png"), "utf-8 member");
	EXPECT_EQ(Search(Folder / L"utf8\\画像\\*"), (std::vector<std::wstring>{L"テスト.png", L".", L".."}));
}

TEST_F(ArchiveDirectory, TheOpenAfterTheLastFreeSlotFailsOnceAndIsLogged)
{
	// The archive is put in the cache from memory under the path the
	// lookup will ask for, so that its members need no system file each.
	Bytes image = WriteArchive(Members({{"one.bin", "1"}}), ArchiveWriterOptions());
	wchar_t archivePath[MAX_PATH];
	File_BuildFullPathW((Folder / L"PACK.ZQA").c_str(), archivePath, sizeof(archivePath), NULL);
	int cached = ArchiveDir_OpenArchive(archivePath, image.data(), image.size(), 1, 0, -1, 0, 0);
	ASSERT_GE(cached, 0);

	const FileAccessTable *table = File_GetAccessTable();
	std::wstring path = Folder / L"pack\\one.bin";
	std::vector<FileAccessHandle> files;
	files.reserve(ZQ_ARCHIVEDIR_MAX_FILES);
	for (int i = 0; i < ZQ_ARCHIVEDIR_MAX_FILES; i++)
	{
		FileAccessHandle file = table->Open(path.c_str(), 0, 1, 0);
		ASSERT_NE(file, 0) << i;
		files.push_back(file);
	}
	EXPECT_EQ(table->IsInArchive(files.back()), 1);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(table->Open(path.c_str(), 0, 1, 0), 0);
	EXPECT_EQ(TestLog_Since(mark), u8"同時に開けるファイルの数が限界を超えました\n");

	// A slot freed is used again.
	EXPECT_EQ(table->Close(files[1234]), 0);
	files[1234] = table->Open(path.c_str(), 0, 1, 0);
	EXPECT_EQ(files[1234], (FileAccessHandle)(intptr_t)(0xF0000000u | 1234));
	for (FileAccessHandle file : files)
		EXPECT_EQ(table->Close(file), 0);
	EXPECT_EQ(ArchiveDir_ReleaseArchive(cached), 0);
	EXPECT_EQ(ArchiveDir_ReleaseArchive(cached), -1) << "no use left";
}

} // namespace
