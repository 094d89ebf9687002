// The archive reader over archives made by the test writer: opened from
// real files under Wine, loaded into memory, or held in memory (copied or in
// place); lookups and directory changes, searches with their wildcards, and
// member streams with their seeks and asynchronous forms.

#include "ZqLib.h"

#include "../file/FileTestSupport.h"
#include "ArchiveWriter.h"
#include "ReaderSupport.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

// The exact text expected in the log, newline included. Tests compare it with everything logged
// since a mark, so a second or a missing log line fails them too.
const char DamagedInfoBlock[] = u8"アーカイブのファイル情報が壊れています\n";
const char DamagedMember[] = u8"アーカイブ内のファイルのデータが壊れています\n";

// The ways an archive is opened.
enum class OpenKind
{
	File,
	FileToMemory,
	MemoryCopy,
	MemoryInPlace,
	MemoryInPlaceSkip, // members unscrambled on each read
};

// Labels a case in SCOPED_TRACE, so that a failure inside the nested loops tells how the archive
// was opened. The default branch stands for MemoryInPlaceSkip.
const char *KindName(OpenKind kind)
{
	switch (kind)
	{
	case OpenKind::File: return "file";
	case OpenKind::FileToMemory: return "file to memory";
	case OpenKind::MemoryCopy: return "memory, copied";
	case OpenKind::MemoryInPlace: return "memory, in place";
	default: return "memory, in place, unscrambled on each read";
	}
}

// Holds one context per test: SetUp clears it, Open fills it, TearDown closes it. Open clears the
// context without closing it, so a test that opens several archives must close each one first.
// TearDown runs before the fields are destroyed, so Image and Folder still exist when the context
// is closed.
class ArchiveReader : public testing::Test
{
protected:
	// Opens image the given way; a memory open in place uses Image itself,
	// which must stay alive until the context is closed.
	int Open(OpenKind kind, const Bytes &image, const char *keyString = nullptr)
	{
		// The in-place kinds hand over the address of this block, so it must be a field and not a
		// local. Assigning it while a context is open in place would change or free the bytes
		// under that context.
		Image = image;
		Archive_ClearContext(&Context);
		switch (kind)
		{
		case OpenKind::File:
			// The path Write returns is a temporary that lives until the end of the full
			// expression, so c_str() stays valid for the whole call.
			return Archive_OpenFromFile(&Context, Folder.Write(L"test.zqa", image).c_str(), keyString);
		case OpenKind::FileToMemory:
			// The last argument is 0 here. The test that wants to see a load still pending passes
			// 1 and therefore calls the reader directly.
			return Archive_OpenFromFileToMemory(&Context, Folder.Write(L"test.zqa", image).c_str(), keyString, 0);
		case OpenKind::MemoryCopy:
			// The two numbers after the size are the copy flag and the flag for unscrambling on
			// each read: 1, 0 makes a copy, 0, 0 works in the caller's block, and 0, 1 works there
			// but leaves members scrambled until they are read.
			return Archive_OpenFromMemory(&Context, Image.data(), Image.size(), 1, 0, keyString, nullptr);
		case OpenKind::MemoryInPlace:
			return Archive_OpenFromMemory(&Context, Image.data(), Image.size(), 0, 0, keyString, nullptr);
		default:
			return Archive_OpenFromMemory(&Context, Image.data(), Image.size(), 0, 1, keyString, nullptr);
		}
	}

	void SetUp() override
	{
		// Gives TearDown a clear context to close even if the test body stops before its first
		// Open.
		Archive_ClearContext(&Context);
	}

	void TearDown() override
	{
		// Harmless after a test that has closed the context itself, because closing a clear
		// context returns 0 at once.
		Archive_Close(&Context);
	}

	TempFolder Folder;
	ArchiveContext Context;
	Bytes Image;
};

// Maps each path to the bytes a read must give. Directories are left out because ReadWholeMember
// answers -1 for them; an empty file stays in with empty data. Of the seven members of
// TreeMembers, six remain.
std::map<std::string, Bytes> FileContents(const std::vector<ArchiveWriterMember> &members)
{
	std::map<std::string, Bytes> files;
	for (const ArchiveWriterMember &m : members)
		if (!m.Directory)
			files[m.Path] = m.Data;
	return files;
}

// Crosses five ways of writing with five ways of opening, and reads all six files both
// synchronously and asynchronously in each pairing: 5 * 5 * 2 * 6 = 300 whole reads, besides the
// path checks.
TEST_F(ArchiveReader, ReadsEveryMemberWhicheverWayTheArchiveIsOpened)
{
	// The columns are What, KeyString, NoKey, PlainInfoBlock and Span.
	const ArchiveVariant variants[] = {
		{"default key", nullptr, false, false, 255},
		{"own key", "secret", false, false, 255},
		{"no key", nullptr, true, false, 255},
		{"plain information block", "k", false, true, 255},
		{"span of 8 KB", nullptr, false, false, 8},
	};
	std::vector<ArchiveWriterMember> members = TreeMembers();
	std::map<std::string, Bytes> expected = FileContents(members);
	for (const ArchiveVariant &v : variants)
	{
		// Written once per variant and kept const: it is the reference that Image is compared with
		// after each open and close.
		const Bytes image = WriteArchive(members, v.Options());
		for (OpenKind kind : {OpenKind::File, OpenKind::FileToMemory, OpenKind::MemoryCopy, OpenKind::MemoryInPlace,
				 OpenKind::MemoryInPlaceSkip})
		{
			SCOPED_TRACE(testing::Message() << v.What << ", " << KindName(kind));
			ASSERT_EQ(Open(kind, image, v.KeyString), 0);
			// A plain file open keeps no image of the archive in memory; the other four kinds must
			// offer one.
			EXPECT_EQ(Archive_GetMemoryImage(&Context) != nullptr, kind != OpenKind::File);
			// Shows that this kind really works in the caller's block, which gives the comparison
			// after the close its meaning. Without a key there is nothing to unscramble and the
			// block may stay equal, so that variant is left out.
			if (kind == OpenKind::MemoryInPlace && !v.NoKey)
			{
				EXPECT_NE(Image, image) << "members unscrambled in the caller's block";
			}
			for (int asynchronous = 0; asynchronous < 2; asynchronous++)
				for (const auto &file : expected)
				{
					Bytes data;
					ASSERT_EQ(ReadWholeMember(&Context, file.first.c_str(), data, asynchronous), 0) << file.first;
					EXPECT_EQ(data, file.second) << file.first;
				}
			// Letter case and either separator; a leading separator starts
			// at the root.
			Bytes data;
			EXPECT_EQ(ReadWholeMember(&Context, "IMG\\Sub/C.BIN", data), 0);
			// The [] of a map adds an empty entry for an unknown path, which the next kind's loop
			// would then try to read. A path used here must therefore be one of the tree's files.
			EXPECT_EQ(data, expected["img/sub/c.bin"]);
			EXPECT_EQ(ReadWholeMember(&Context, "\\img\\a.png", data), 0);
			EXPECT_EQ(data, expected["img/a.png"]);
			EXPECT_EQ(ReadWholeMember(&Context, "img/missing.png", data), -1);
			EXPECT_EQ(ReadWholeMember(&Context, "img/sub", data), -1) << "a directory is no file";

			// The close must come before the comparison, since an in-place open keeps the members
			// unscrambled in Image until then.
			EXPECT_EQ(Archive_Close(&Context), 0);
			EXPECT_EQ(Image, image) << "a caller's block is given back as it was";
		}

		// Another key does not open a scrambled archive; an archive without
		// scrambling opens with any.
		if (!v.PlainInfoBlock)
		{
			// Four of the five variants get here, and the one written without a key is the one
			// expected to open.
			EXPECT_EQ(Open(OpenKind::MemoryCopy, image, "another key"), v.NoKey ? 0 : -1) << v.What;
			Archive_Close(&Context);
		}
	}
}

TEST_F(ArchiveReader, RefusesWhatIsNoArchiveAndLeavesAnOpenContextAlone)
{
	Bytes image = WriteArchive(TreeMembers(), ArchiveWriterOptions());
	ASSERT_EQ(Open(OpenKind::MemoryCopy, image), 0);
	// Taken while the context is open, so that a field changed by either refused open below shows
	// up in the memcmp.
	ArchiveContext before = Context;
	// Calls the reader directly because the fixture's Open clears Context first, and there would
	// be no open context left to protect.
	EXPECT_EQ(Archive_OpenFromMemory(&Context, image.data(), image.size(), 1, 0, nullptr, nullptr), -1);
	EXPECT_EQ(Archive_OpenFromFile(&Context, Folder.Write(L"a.zqa", image).c_str(), nullptr), -1);
	EXPECT_EQ(memcmp(&before, &Context, sizeof(Context)), 0) << "an open context is not touched";
	EXPECT_EQ(Archive_Close(&Context), 0);
	EXPECT_EQ(Archive_Close(&Context), 0) << "a clear context closes at once";

	// Not archives: nothing is logged. Damaged ones are.
	Bytes wrongMagic = image, wrongVersion = image, wrongKey = image;
	// Each copy has a single byte changed, so a refusal can be put down to that byte alone.
	wrongMagic[1] = 'X';
	wrongVersion[2] = 7;
	struct Case
	{
		const char *What;
		Bytes Image;
		const char *Logged;
	};
	// The log separates two kinds of refusal. Three bytes, or a wrong mark or version, are turned
	// away silently. Forty bytes still carry the right mark and version but end just where the
	// code page field begins, so that counts as a damaged archive and is logged.
	const Case cases[] = {
		{"wrong magic", wrongMagic, ""},
		{"version 7", wrongVersion, ""},
		{"three bytes", Bytes(image.begin(), image.begin() + 3), ""},
		{"header cut short", Bytes(image.begin(), image.begin() + 40), DamagedInfoBlock},
		{"information block cut short", Bytes(image.begin(), image.end() - 10), DamagedInfoBlock},
	};
	for (const Case &c : cases)
		for (OpenKind kind : {OpenKind::File, OpenKind::FileToMemory, OpenKind::MemoryCopy})
		{
			SCOPED_TRACE(testing::Message() << c.What << ", " << KindName(kind));
			// The mark is taken anew for each case, so text logged by an earlier case is not
			// counted again.
			size_t mark = TestLog_Mark();
			EXPECT_EQ(Open(kind, c.Image), -1);
			EXPECT_EQ(TestLog_Since(mark), c.Logged);
			ArchiveContext clear;
			Archive_ClearContext(&clear);
			// A failed open must leave the context just as Archive_ClearContext does. Other tests
			// rely on this when they close or reopen Context after a refusal.
			EXPECT_EQ(memcmp(&clear, &Context, sizeof(Context)), 0);
		}
	EXPECT_EQ(Archive_OpenFromFile(&Context, (Folder / L"missing.zqa").c_str(), nullptr), -1);
}

// SJIS text: "ソフト" and "表示", both with a 0x5C second byte.
const char SjisSoft[] = "\x83\x5C\x83\x74\x83\x67";
const char SjisShow[] = "\x95\x5C\x8E\xA6";

// Builds one LZ coded file inside a directory and one plain file at the root. The name bytes are
// stored as given, so the caller must pass them in the code page the archive will be labelled
// with.
std::vector<ArchiveWriterMember> NamedMembers(const std::string &dir, const std::string &name)
{
	std::vector<ArchiveWriterMember> members(2);
	members[0].Path = dir + "/" + name;
	members[0].Data = MakeSampleData(3000, 9);
	members[0].Lz = true;
	members[1].Path = "top.bin";
	members[1].Data = TextBytes("top");
	return members;
}

// Overwrites the four bytes of the header's code page field at offset 40, in the machine's byte
// order. The names keep their old bytes, so only the label changes. The image must be at least 44
// bytes long.
void PatchCodePage(Bytes &image, uint32_t codePage)
{
	memcpy(&image[40], &codePage, 4);
}

// The names of a search's matches, converted to UTF-8.
std::vector<std::string> SearchNames(ArchiveContext *context, const void *pattern)
{
	std::vector<std::string> names;
	FileFindEntry entry;
	intptr_t find = Archive_FindFirst(context, pattern, &entry);
	if (find == -1)
		return names;
	// FindFirst has stepped past its match; the caller steps past the others.
	ArchiveSearch *search = (ArchiveSearch *)find;
	// The first match is already in entry, so it is stored before FindNext is asked. The step past
	// a match sits behind &&, so it is taken after a successful FindNext and not after the failing
	// one that ends the loop. Without it FindNext would return the same match forever.
	do
	{
		char utf8[1024];
		// A length of -1 converts the terminating zero as well, which push_back needs to find the
		// end of the name.
		WideCharToMultiByte(CP_UTF8, 0, entry.Name, -1, utf8, sizeof(utf8), NULL, NULL);
		names.push_back(utf8);
	} while (Archive_FindNext(search, &entry) == 0 && ++search->NextIndex != 0);
	EXPECT_EQ(Archive_FindClose(find), 0);
	return names;
}

TEST_F(ArchiveReader, NamesAreReadInTheArchivesCodePage)
{
	const std::string soft = SjisSoft, show = std::string(SjisShow) + ".png";
	std::vector<ArchiveWriterMember> sjis = NamedMembers(soft, show);
	// The request differs from the stored path in its separator and in the case of the extension.
	// The SJIS bytes are the same, so a failed lookup points at how the 0x5C bytes are taken.
	const std::string sjisPath = soft + "\\" + std::string(SjisShow) + ".PNG";
	Bytes image932 = WriteArchive(sjis, ArchiveWriterOptions());

	// 932: a second byte of 0x5C is no separator.
	ASSERT_EQ(Open(OpenKind::File, image932), 0);
	EXPECT_EQ(Context.NameCodePage, 932u);
	Bytes data;
	EXPECT_EQ(ReadWholeMember(&Context, sjisPath.c_str(), data), 0);
	EXPECT_EQ(data, sjis[0].Data);
	EXPECT_EQ(SearchNames(&Context, (soft + "/*").c_str()), (std::vector<std::string>{u8"表示.png", ".", ".."}));
	Archive_Close(&Context);

	// 32765 is not among the code pages names may be in: read as 932.
	Bytes image32765 = image932;
	// Patches a copy, because image932 is needed unchanged for the 65001 label further down.
	PatchCodePage(image32765, 32765);
	ASSERT_EQ(Open(OpenKind::File, image32765), 0);
	EXPECT_EQ(Context.NameCodePage, 932u);
	EXPECT_EQ(ReadWholeMember(&Context, sjisPath.c_str(), data), 0);
	Archive_Close(&Context);

	// 65001.
	ArchiveWriterOptions utf8Options;
	// The other archives of this test leave CodePage at its default, which the reader reports as
	// 932.
	utf8Options.CodePage = 65001;
	std::vector<ArchiveWriterMember> utf8 = NamedMembers(u8"画像", u8"テスト.png");
	ASSERT_EQ(Open(OpenKind::File, WriteArchive(utf8, utf8Options)), 0);
	EXPECT_EQ(Context.NameCodePage, 65001u);
	EXPECT_EQ(ReadWholeMember(&Context, u8"画像/テスト.PNG", data), 0);
	EXPECT_EQ(data, utf8[0].Data);
	EXPECT_EQ(SearchNames(&Context, u8"画像\\*.png"), (std::vector<std::string>{u8"テスト.png"}));
	Archive_Close(&Context);

	// An archive held in memory always names in 932, whatever its header
	// says; from its file the same archive names in 65001 and the SJIS
	// path is not found.
	Bytes labelled65001 = image932;
	PatchCodePage(labelled65001, 65001);
	ASSERT_EQ(Open(OpenKind::File, labelled65001), 0);
	EXPECT_EQ(ReadWholeMember(&Context, sjisPath.c_str(), data), -1);
	Archive_Close(&Context);
	for (OpenKind kind : {OpenKind::MemoryCopy, OpenKind::MemoryInPlace})
	{
		ASSERT_EQ(Open(kind, labelled65001), 0);
		EXPECT_EQ(Context.NameCodePage, 932u);
		// The patched 65001 is not kept in the context's header either: the field reads 0 while
		// names are handled as 932.
		EXPECT_EQ(Context.Header.CodePage, 0u);
		EXPECT_EQ(ReadWholeMember(&Context, sjisPath.c_str(), data), 0);
		EXPECT_EQ(SearchNames(&Context, (soft + "\\*.PNG").c_str()), (std::vector<std::string>{u8"表示.png"}));
		Archive_Close(&Context);
	}
}

// The file entry a path leads to, by its name with letter case kept.
std::string FoundName(ArchiveContext *context, const char *path)
{
	const ArchiveDirEntry *dir = nullptr;
	const ArchiveFileEntry *found = Archive_FindFileEntry(context, path, &dir);
	if (found == nullptr)
		return "<none>";
	ArchiveFileEntry entry;
	// Copied out before use, so reading the fields does not depend on how the entry is aligned in
	// its table.
	memcpy(&entry, found, sizeof(entry));
	const uint8_t *name = context->NameTable + entry.NameOffset;
	// A name record begins with a 16-bit count, low byte first, of four-byte groups. They follow
	// at byte 4, and the name with its letter case kept comes after them. A count of 2 puts that
	// name at 4 + 4 * 2 = 12.
	return (const char *)name + 4 + 4 * (name[0] | name[1] << 8);
}

TEST_F(ArchiveReader, ChangesDirectoriesAndFindsFiles)
{
	ASSERT_EQ(Open(OpenKind::MemoryCopy, WriteArchive(TreeMembers(), ArchiveWriterOptions())), 0);
	ArchiveDirEntry *root = Context.CurrentDir;
	EXPECT_EQ(root, Context.DirTable);
	// Tells where the context stands without reading a directory name: a.png is found only from
	// img, and the root is known by its address. Anything else is "other". It relies on lookups
	// leaving CurrentDir alone, which is checked further down.
	auto current = [&]() { return FoundName(&Context, "a.png") == "a.png" ? "img" : Context.CurrentDir == root ? "root" : "other"; };

	struct Step
	{
		const char *Path;
		int Restore;
		int Result;
		const char *Current; // after the step
	};
	// The steps form one walk, each starting where the one before it ended, so they cannot be
	// reordered. For "/img//sub" the walk enters img, the empty component takes it back to the
	// root, and sub is not found there: the result is -1 with the root current.
	const Step steps[] = {
		{"..", 0, -1, "root"},          // no parent
		{"img", 0, 0, "img"},
		{".", 0, 0, "img"},
		{"..", 0, 0, "root"},
		{"img/sub/", 0, 0, "other"},    // a trailing separator ends the walk
		{"\\", 0, 0, "root"},
		{"img/nothing", 0, -1, "img"},  // stays at the last directory entered
		{"/img/sub/nothing", 1, -1, "img"}, // put back
		{"/img//sub", 0, -1, "root"},   // an empty component goes back to the root
		{"//IMG", 0, 0, "img"},
		{"readme.txt", 0, -1, "img"},   // not a directory
	};
	for (const Step &s : steps)
	{
		EXPECT_EQ(Archive_ChangeDir(&Context, s.Path, s.Restore, nullptr), s.Result) << s.Path;
		EXPECT_STREQ(current(), s.Current) << s.Path;
	}

	// The key of the last component handled.
	ArchiveNameKey key;
	// The key is filled in although the call fails, and the restore flag puts the current
	// directory back.
	Archive_ChangeDir(&Context, "\\img\\Nothing", 1, &key);
	// Length counts groups of four bytes: seven letters and a zero make eight bytes, so 2.
	EXPECT_EQ(key.Length, 2);
	EXPECT_EQ(memcmp(key.Name, "NOTHING\0", 8), 0);
	// The sum of the upper-case letters, here 535. That is more than one byte holds, so the sum
	// must not be cut to eight bits.
	EXPECT_EQ(key.Parity, 'N' + 'O' + 'T' + 'H' + 'I' + 'N' + 'G');
	uint32_t consumed = 0;
	Archive_MakeNameKey(&Context, &key, "abcd/e", &consumed);
	// The separator that ended the component is not counted.
	EXPECT_EQ(consumed, 4u);
	EXPECT_EQ(key.Length, 2) << "at least one zero byte";

	// Lookups start at the current directory and leave it where it was.
	Archive_ChangeDir(&Context, "\\", 0, nullptr);
	// The walk above ended in img, from where paths such as "img/a.png" and "readme.txt" would not
	// be found.
	const std::pair<const char *, const char *> lookups[] = {
		{"img/sub/b.bin", "b.bin"},
		{"IMG\\SUB\\B.BIN", "b.bin"},
		{"img/sub", "<none>"},          // a directory
		{"img/a.png/more", "a.png"},    // components after the file are not looked at
		{"a.png", "<none>"},
		{"readme.txt", "readme.txt"},
		{"empty", "<none>"},
	};
	for (const auto &l : lookups)
	{
		EXPECT_EQ(FoundName(&Context, l.first), l.second) << l.first;
		EXPECT_EQ(Context.CurrentDir, root);
	}
	Archive_ChangeDir(&Context, "img", 0, nullptr);
	EXPECT_EQ(FoundName(&Context, "sub/b.bin"), "b.bin");
	EXPECT_EQ(FoundName(&Context, "zero.txt"), "zero.txt");
}

TEST_F(ArchiveReader, WildcardsMatchWithoutBacktracking)
{
	// The members do not matter here; the context is needed for its code page. Opened from memory
	// it is 932, which makes 0x83 0x5C a single character.
	ASSERT_EQ(Open(OpenKind::MemoryCopy, WriteArchive(TreeMembers(), ArchiveWriterOptions())), 0);
	struct Case
	{
		const char *Name, *Pattern;
		int Result;
	};
	// A star runs to the first place where the next pattern character occurs and never tries a
	// later one. For "ABXB" and "A*B" it stops at index 1, the pattern ends there, and the
	// remaining "XB" makes the result -1.
	const Case cases[] = {
		{"A.PNG", "*.PNG", 0},
		{"ANYTHING", "*", 0},
		{"", "*", 0},
		{"ABC", "A**C", 0},
		{"AB", "A?", 0},
		{"A", "A?", -1},
		{"ABC", "ABC", 0},
		{"ABC", "AB", -1},
		{"AB", "ABC", -1},
		{"ABXB", "A*B", -1},      // the star stops at the first B
		{"ABAB", "*B", -1},
		{"A?C", "*?C", 0},        // after a star the next character is taken literally
		{"ABC", "*?C", -1},
		{"\x83\x5C.PNG", "?.PNG", 0}, // one character of two bytes
		{"\x83\x5C", "*\\", -1},  // its second byte is no backslash
	};
	for (const Case &c : cases)
		EXPECT_EQ(Archive_MatchWildcard(&Context, c.Name, c.Pattern), c.Result) << c.Name << " / " << c.Pattern;
}

TEST_F(ArchiveReader, SearchesListMatchesThenDotAndDotDot)
{
	std::vector<ArchiveWriterMember> members = TreeMembers();
	ASSERT_EQ(Open(OpenKind::File, WriteArchive(members, ArchiveWriterOptions())), 0);
	// Matches come in the order of the directory's entries, not sorted by name. The root has no
	// parent, so its list ends with "." and has no "..".
	EXPECT_EQ(SearchNames(&Context, "*"), (std::vector<std::string>{"readme.txt", "img", "empty", "."}));
	EXPECT_EQ(SearchNames(&Context, "img\\*"), (std::vector<std::string>{"a.png", "sub", "zero.txt", ".", ".."}));
	EXPECT_EQ(SearchNames(&Context, "img/*.PNG"), (std::vector<std::string>{"a.png"}));
	EXPECT_EQ(SearchNames(&Context, "img/sub/deeper/?.bin"), (std::vector<std::string>{"d.bin"}));
	// An empty list means FindFirst returned -1, since SearchNames stores at least one name
	// otherwise. A missing directory and a pattern without a match look the same to the caller.
	EXPECT_EQ(SearchNames(&Context, "nothing/*"), std::vector<std::string>{});
	EXPECT_EQ(SearchNames(&Context, "*.none"), std::vector<std::string>{});
	EXPECT_EQ(Context.CurrentDir, Context.DirTable) << "searches leave the current directory alone";

	FileFindEntry entry;
	intptr_t find = Archive_FindFirst(&Context, "img/*", &entry);
	ASSERT_NE(find, -1);
	EXPECT_STREQ(entry.Name, L"a.png");
	EXPECT_EQ(entry.IsDirectory, 0);
	EXPECT_EQ(entry.Size, 5000u);
	// Time is one 64-bit file time, split here into its low and high halves. It is converted to
	// local time because that is what the entry is expected to show.
	FILETIME fileTime = {(DWORD)members[1].Time, (DWORD)(members[1].Time >> 32)}, local;
	SYSTEMTIME time;
	FileTimeToLocalFileTime(&fileTime, &local);
	FileTimeToSystemTime(&local, &time);
	EXPECT_EQ(entry.LastWriteTime.Year, time.wYear);
	EXPECT_EQ(entry.LastWriteTime.Day, time.wDay);
	EXPECT_EQ(entry.LastWriteTime.Minute, time.wMinute);
	// The writer is given a single time per member, and the creation time is expected to show it
	// as well.
	EXPECT_EQ(entry.CreationTime.Month, time.wMonth);

	// FindNext leaves the index at its match; the caller steps past it.
	ArchiveSearch *search = (ArchiveSearch *)find;
	ASSERT_EQ(Archive_FindNext(search, &entry), 0);
	EXPECT_STREQ(entry.Name, L"sub");
	EXPECT_EQ(entry.IsDirectory, 1);
	ASSERT_EQ(Archive_FindNext(search, &entry), 0);
	EXPECT_STREQ(entry.Name, L"sub");
	// From sub, three steps pass over zero.txt and "." and land on "..".
	search->NextIndex += 3;
	ASSERT_EQ(Archive_FindNext(search, &entry), 0);
	EXPECT_STREQ(entry.Name, L"..");
	EXPECT_EQ(entry.IsDirectory, 1);
	EXPECT_EQ(entry.Size, 0u);
	// The dot entries stand for no stored member, so their time and size are zero.
	EXPECT_EQ(entry.LastWriteTime.Year, 0);
	search->NextIndex++;
	EXPECT_EQ(Archive_FindNext(search, &entry), -1);
	EXPECT_EQ(Archive_FindClose(find), 0);
}

TEST_F(ArchiveReader, MemberSeeksStayWithinTheMember)
{
	ArchiveWriterOptions options;
	options.KeyString = "seek key";
	Bytes image = WriteArchive(TreeMembers(), options);
	// The tree is built anew on each call, so this relies on MakeSampleData giving the same bytes
	// for the same size and seed.
	const Bytes d = TreeMembers()[4].Data;
	const Bytes readme = TreeMembers()[0].Data;
	// Decoded whole, read in place from the file, from a held image, and
	// from an image unscrambled on each read.
	const std::pair<OpenKind, const char *> streams[] = {
		{OpenKind::File, "img/sub/deeper/d.bin"},
		{OpenKind::File, "readme.txt"},
		{OpenKind::MemoryInPlace, "readme.txt"},
		{OpenKind::MemoryInPlaceSkip, "readme.txt"},
	};
	for (const auto &s : streams)
	{
		SCOPED_TRACE(testing::Message() << KindName(s.first) << ", " << s.second);
		const Bytes &data = strcmp(s.second, "readme.txt") == 0 ? readme : d;
		const int64_t size = (int64_t)data.size();
		ASSERT_EQ(Open(s.first, image, "seek key"), 0);
		ArchiveStream stream;
		ASSERT_EQ(Archive_StreamOpen(&stream, &Context, s.second, 0), 0);
		uint8_t buffer[64];

		// A target past the end is cut to the end. Arriving there does not set the end mark; the
		// first read that gives 0 bytes does.
		EXPECT_EQ(Archive_StreamSeek(&stream, size + 10, ZQ_SEEK_SET), 0);
		EXPECT_EQ(Archive_StreamTell(&stream), size);
		EXPECT_EQ(Archive_StreamEof(&stream), 0);
		EXPECT_EQ(Archive_StreamRead(&stream, buffer, 10), 0u);
		EXPECT_EQ(Archive_StreamEof(&stream), -1);
		EXPECT_EQ(Archive_StreamRead(&stream, buffer, 10), 0u);

		EXPECT_EQ(Archive_StreamSeek(&stream, -3, ZQ_SEEK_END), 0);
		EXPECT_EQ(Archive_StreamEof(&stream), 0) << "a seek clears the end";
		EXPECT_EQ(Archive_StreamRead(&stream, buffer, 10), 3u) << "cut to what is left";
		EXPECT_EQ(memcmp(buffer, &data[data.size() - 3], 3), 0);
		// A short read of 3 bytes is not yet the end. A caller must read on until it gets 0, as
		// ReadWholeMember does, before Eof answers -1.
		EXPECT_EQ(Archive_StreamEof(&stream), 0);
		EXPECT_EQ(Archive_StreamRead(&stream, buffer, 10), 0u);
		EXPECT_EQ(Archive_StreamEof(&stream), -1);

		// Each seek starts where the last one ended. From 5, going back 100 stops at 0; INT64_MAX
		// from there stops at the size; INT64_MIN from the end stops at 0; then 7, and 2 further
		// gives 9. Reordering the rows changes the expected positions.
		const struct
		{
			int64_t Offset;
			int Origin;
			int64_t Expected;
		} seeks[] = {
			{5, 7, 5},                 // other origins count from the start
			{-100, ZQ_SEEK_CUR, 0},
			{INT64_MAX, ZQ_SEEK_CUR, size},
			{INT64_MIN, ZQ_SEEK_END, 0},
			{7, ZQ_SEEK_SET, 7},
			{2, ZQ_SEEK_CUR, 9},
		};
		for (const auto &k : seeks)
		{
			EXPECT_EQ(Archive_StreamSeek(&stream, k.Offset, k.Origin), 0);
			EXPECT_EQ(Archive_StreamTell(&stream), k.Expected) << k.Offset << " from " << k.Origin;
		}
		// Twelve bytes from position 9 end at 21, which still lies within the 29 bytes of
		// readme.txt, the shorter of the two members.
		EXPECT_EQ(Archive_StreamRead(&stream, buffer, 12), 12u);
		EXPECT_EQ(memcmp(buffer, &data[9], 12), 0);
		EXPECT_EQ(Archive_StreamTell(&stream), 21);
		EXPECT_EQ(Archive_StreamClose(&stream), 0);
		Archive_Close(&Context);
	}
}

TEST_F(ArchiveReader, AsynchronousStreamsFinishTheirWorkWhenAskedOrUsed)
{
	std::vector<ArchiveWriterMember> members = TreeMembers();
	ASSERT_EQ(Open(OpenKind::File, WriteArchive(members, ArchiveWriterOptions())), 0);

	// A coded member is read at opening and decoded later.
	ArchiveStream stream;
	ASSERT_EQ(Archive_StreamOpen(&stream, &Context, "img/sub/c.bin", 1), 0);
	EXPECT_EQ(stream.Pending, ZQ_ARCHIVE_PENDING_DECODE);
	// A result of 1 means the work is finished, while 0 would ask the caller to try again, as the
	// waiting loop in ReadWholeMember does.
	EXPECT_EQ(Archive_StreamIdleCheck(&stream), 1);
	EXPECT_EQ(stream.Pending, ZQ_ARCHIVE_PENDING_NONE);
	// Decoded holds the whole plain member once nothing is pending, without a single read having
	// been made.
	EXPECT_EQ(memcmp(stream.Decoded, members[3].Data.data(), members[3].Data.size()), 0);
	Archive_StreamClose(&stream);

	// An in-place read hands over the bytes as stored; they are
	// unscrambled by the idle check, or by the next use of the stream.
	ASSERT_EQ(Archive_StreamOpen(&stream, &Context, "readme.txt", 1), 0);
	uint8_t first[8], second[8];
	ASSERT_EQ(Archive_StreamRead(&stream, first, 8), 8u);
	// The archive has the default key, so the stored bytes differ from the plain ones. The buffer
	// must stay alive after the read, because the later unscrambling writes into it.
	EXPECT_NE(memcmp(first, members[0].Data.data(), 8), 0);
	EXPECT_EQ(Archive_StreamIdleCheck(&stream), 1);
	EXPECT_EQ(memcmp(first, members[0].Data.data(), 8), 0);
	ASSERT_EQ(Archive_StreamRead(&stream, second, 8), 8u);
	// This call is more than a check. It is the next use of the stream, and so it finishes the
	// second buffer before the comparison below; without it that buffer could still hold scrambled
	// bytes.
	EXPECT_EQ(Archive_StreamTell(&stream), 16);
	EXPECT_EQ(memcmp(second, members[0].Data.data() + 8, 8), 0);
	Archive_StreamClose(&stream);
}

TEST_F(ArchiveReader, AnArchiveLoadedIntoMemoryFinishesItsLoadOnFirstUse)
{
	std::vector<ArchiveWriterMember> members = TreeMembers();
	Bytes image = WriteArchive(members, ArchiveWriterOptions());
	std::wstring path = Folder.Write(L"pending.zqa", image);
	// Called directly because the fixture's Open passes 0 as the last argument, which asks for no
	// deferred load.
	ASSERT_EQ(Archive_OpenFromFileToMemory(&Context, path.c_str(), nullptr, 1), 0);
	EXPECT_EQ(Context.PendingLoad, 1);
	EXPECT_EQ(Archive_IdleCheck(&Context), 1);
	EXPECT_EQ(Context.PendingLoad, 0);
	EXPECT_TRUE(DeleteFileW(path.c_str())) << "the file is closed once the load is finished";

	// An uncoded member straight from the image.
	uint32_t offset = 0, size = 0;
	// The offset counts from the start of the image, so it can be added to the pointer from
	// Archive_GetMemoryImage.
	ASSERT_EQ(Archive_LocateFile(&Context, 932, "readme.txt", &offset, &size), 0);
	EXPECT_EQ(size, members[0].Data.size());
	const uint8_t *held = Archive_GetMemoryImage(&Context);
	EXPECT_EQ(Bytes(held + offset, held + offset + size), members[0].Data);
	// Code page 1200 is UTF-16, so the path is passed as wide characters through the same untyped
	// parameter.
	const wchar_t utf16[] = L"IMG/ZERO.TXT";
	EXPECT_EQ(Archive_LocateFile(&Context, 1200, utf16, &offset, &size), 0) << "the path is converted";
	EXPECT_EQ(size, 0u);
	EXPECT_EQ(Archive_LocateFile(&Context, 932, "img/none.txt", &offset, &size), -1);
}

TEST_F(ArchiveReader, ADamagedMemberFailsAloneAndIsLogged)
{
	std::vector<ArchiveWriterMember> members = TreeMembers();
	ArchiveWriterOptions options;
	// Without scrambling or compression, the bytes in the file are the values themselves and can
	// be patched directly.
	options.NoKey = options.PlainInfoBlock = true;
	Bytes image = WriteArchive(members, options);

	// Where c.bin's stored bytes and its entry lie.
	ArchiveContext probe;
	Archive_ClearContext(&probe);
	ASSERT_EQ(Archive_OpenFromMemory(&probe, image.data(), image.size(), 1, 0, nullptr, nullptr), 0);
	const ArchiveFileEntry *found = Archive_FindFileEntry(&probe, "img/sub/c.bin", nullptr);
	ASSERT_NE(found, nullptr);
	ArchiveFileEntry entry;
	// The entry found lies in the probe's own information block, so it is copied before the probe
	// is closed.
	memcpy(&entry, found, sizeof(entry));
	// The distance of the entry from the start of the block is the same in memory and in the file
	// because the block is not compressed. Adding the block's offset gives the position in the
	// image.
	size_t entryAt = (size_t)(probe.Header.InfoBlockOffset + ((const uint8_t *)found - probe.InfoBlock));
	size_t dataAt = (size_t)(probe.Header.FileDataOffset + entry.DataOffset);
	Archive_Close(&probe);

	struct Damage
	{
		const char *What;
		size_t At;
		uint64_t Value;
		// When set, the byte at At is XORed with Value, which changes it whatever it was.
		// Otherwise the eight bytes at At are replaced by Value.
		bool Byte;
	};
	// Offsets 48 and 56 within an entry are its plain size and its LZ size. The false sizes are
	// 2^40 bytes and 2^31 bytes, for a member of 30000.
	const Damage damages[] = {
		{"coded bytes", dataAt + 200, 0x5A, true},
		{"Huffman header", dataAt, 0xFF, true},
		{"plain size claiming a terabyte", entryAt + 48, 1ull << 40, false},
		{"LZ size larger than its Huffman stream can give", entryAt + 56, 1ull << 31, false},
	};
	for (const Damage &d : damages)
		for (OpenKind kind : {OpenKind::File, OpenKind::MemoryCopy})
		{
			SCOPED_TRACE(testing::Message() << d.What << ", " << KindName(kind));
			Bytes damaged = image;
			if (d.Byte)
				damaged[d.At] ^= (uint8_t)d.Value;
			else
				memcpy(&damaged[d.At], &d.Value, 8);
			// The open succeeds, since damage of this kind is found when the member itself is
			// opened. This is what lets the other members stay readable.
			ASSERT_EQ(Open(kind, damaged), 0);
			size_t mark = TestLog_Mark();
			Bytes data;
			EXPECT_EQ(ReadWholeMember(&Context, "img/sub/c.bin", data), -1);
			EXPECT_EQ(TestLog_Since(mark), DamagedMember);
			EXPECT_EQ(ReadWholeMember(&Context, "img/a.png", data), 0);
			EXPECT_EQ(data, members[1].Data);
			Archive_Close(&Context);
		}
}

const OpenKind EveryKind[] = {OpenKind::File, OpenKind::FileToMemory, OpenKind::MemoryCopy, OpenKind::MemoryInPlace,
	OpenKind::MemoryInPlaceSkip};

const char CodedMember[] = u8"アーカイブ内の圧縮されたファイルは直接参照できません\n";

// Where a member's entry lies in an archive image (whose information block
// is stored without compression), and the entry itself.
size_t EntryPosition(const Bytes &image, const char *keyString, const char *path, ArchiveFileEntry *entryOut)
{
	// The open takes a pointer without const; the copy flag of 1 has the reader work on a block of
	// its own.
	ArchiveContext probe;
	Archive_ClearContext(&probe);
	EXPECT_EQ(Archive_OpenFromMemory(&probe, (void *)image.data(), image.size(), 1, 0, keyString, nullptr), 0);
	const ArchiveFileEntry *found = Archive_FindFileEntry(&probe, path, nullptr);
	EXPECT_NE(found, nullptr) << path;
	if (found == nullptr)
		return 0;
	memcpy(entryOut, found, sizeof(*entryOut));
	// Valid only for an uncompressed information block, where distances in memory equal those in
	// the file.
	size_t at = (size_t)(probe.Header.InfoBlockOffset + ((const uint8_t *)found - probe.InfoBlock));
	Archive_Close(&probe);
	return at;
}

// Changes a 64-bit field of an information block scrambled at phase 0: the
// stored bytes are XORed with the old and the new value.
void ChangeField(Bytes &image, size_t at, uint64_t oldValue, uint64_t newValue)
{
	// A stored byte is the plain byte XORed with a key byte, so XORing it with old and new leaves
	// the new value under the same key. Changing 1001 (0x3E9) to 1006 (0x3EE) gives a change of
	// 0x07, which touches just the lowest byte. The old value must be the true one, or the field
	// ends up with something else.
	uint64_t change = oldValue ^ newValue;
	for (int i = 0; i < 8; i++)
		image[at + i] ^= (uint8_t)(change >> (8 * i));
}

TEST_F(ArchiveReader, EmptyCodedMembersOfAKeyedArchiveReadAsNothingInEveryMode)
{
	// An empty member coded with LZ, Huffman or both still stores its
	// coder's header, scrambled like any other stored bytes.
	// Path, data, directory, LZ, Huffman.
	const std::vector<ArchiveWriterMember> members = {
		{"empty.lz", {}, false, true, false},
		{"dir/empty.huf", {}, false, false, true},
		{"dir/empty.both", {}, false, true, true},
		{"dir/after.bin", MakeSampleData(1234, 5), false, true, false},
		{"plain.txt", TextBytes("an uncoded neighbour")},
	};
	// The cast gives both elements of the list the same type; a bare nullptr beside a string
	// literal would not compile here.
	for (const char *keyString : {(const char *)nullptr, "own key"})
	{
		ArchiveWriterOptions options;
		if (keyString != nullptr)
			options.KeyString = keyString;
		const Bytes image = WriteArchive(members, options);
		for (OpenKind kind : EveryKind)
		{
			SCOPED_TRACE(testing::Message() << (keyString ? keyString : "default key") << ", " << KindName(kind));
			ASSERT_EQ(Open(kind, image, keyString), 0);
			size_t mark = TestLog_Mark();
			for (int asynchronous = 0; asynchronous < 2; asynchronous++)
				for (const ArchiveWriterMember &m : members)
				{
					// Filled beforehand, so that a read which succeeds without emptying the output
					// does not pass for an empty member.
					Bytes data = TextBytes("not read");
					EXPECT_EQ(ReadWholeMember(&Context, m.Path.c_str(), data, asynchronous), 0) << m.Path;
					EXPECT_EQ(data, m.Data) << m.Path;
				}
			EXPECT_EQ(TestLog_Since(mark), "");
			EXPECT_EQ(Archive_Close(&Context), 0);
			EXPECT_EQ(Image, image) << "a caller's block is given back as it was";
		}
	}
}

TEST_F(ArchiveReader, AStoredRangeOverItsNeighbourIsRefusedInEveryMode)
{
	// Members stored back to back, of odd sizes; d.bin's Huffman span leaves
	// a raw middle, so the header's span byte decides its stored length.
	// Path, data, directory, LZ, Huffman.
	const std::vector<ArchiveWriterMember> members = {
		{"a.bin", MakeSampleData(1001, 11)},
		{"b.bin", MakeSampleData(777, 12)},
		{"sub/c.bin", MakeSampleData(3001, 13), false, true, false},
		{"sub/d.bin", MakeSampleData(5003, 14), false, false, true},
		{"sub/e.bin", MakeSampleData(51, 15)},
		{"sub/f.bin", MakeSampleData(4001, 16)},
	};
	ArchiveWriterOptions options;
	options.PlainInfoBlock = true;
	// A span this small leaves a raw middle in d.bin, although it has only 5003 bytes.
	options.Span = 1;
	const Bytes image = WriteArchive(members, options);
	ArchiveFileEntry a, b, c;
	// Positions and old values come from the intact image; the damages below need both to change a
	// scrambled field.
	size_t aAt = EntryPosition(image, nullptr, "a.bin", &a);
	size_t bAt = EntryPosition(image, nullptr, "b.bin", &b);
	size_t cAt = EntryPosition(image, nullptr, "sub/c.bin", &c);
	// The damages are only a few bytes wide, so a gap between members could absorb them. With
	// none, growing a.bin from 1001 to 1006 bytes claims the first five bytes of b.bin.
	ASSERT_EQ(a.DataOffset + a.Size, b.DataOffset) << "stored back to back";

	struct Damage
	{
		const char *What;
		std::function<void(Bytes &)> Apply;
	};
	// Within an entry, offset 40 is the data offset, 48 the plain size and 56 the LZ size. For
	// c.bin the LZ size is the one changed, since that is its stored length.
	const Damage damages[] = {
		{"a.bin's size grown over b.bin", [&](Bytes &i) { ChangeField(i, aAt + 48, a.Size, a.Size + 5); }},
		{"b.bin's offset moved back into a.bin", [&](Bytes &i) { ChangeField(i, bAt + 40, b.DataOffset, b.DataOffset - 3); }},
		{"c.bin's LZ size grown over d.bin", [&](Bytes &i) { ChangeField(i, cAt + 56, c.LzSize, c.LzSize + 7); }},
		{"a span byte that lengthens d.bin's raw middle", [&](Bytes &i) { i[48] = 0; }},
	};
	for (OpenKind kind : EveryKind)
	{
		SCOPED_TRACE(KindName(kind));
		// Intact, the neighbours open and read as they were written.
		ASSERT_EQ(Open(kind, image), 0);
		for (const ArchiveWriterMember &m : members)
		{
			Bytes data;
			EXPECT_EQ(ReadWholeMember(&Context, m.Path.c_str(), data), 0) << m.Path;
			EXPECT_EQ(data, m.Data) << m.Path;
		}
		Archive_Close(&Context);

		for (const Damage &d : damages)
		{
			SCOPED_TRACE(d.What);
			Bytes damaged = image;
			d.Apply(damaged);
			size_t mark = TestLog_Mark();
			// Overlapping ranges are refused at the open, for the whole archive, unlike damaged
			// coded bytes, which fail one member later.
			EXPECT_EQ(Open(kind, damaged), -1);
			EXPECT_EQ(TestLog_Since(mark), DamagedInfoBlock);
			EXPECT_EQ(Image, damaged) << "a caller's block is left as it was";
			ArchiveContext clear;
			Archive_ClearContext(&clear);
			EXPECT_EQ(memcmp(&clear, &Context, sizeof(Context)), 0);
			Archive_Close(&Context);
		}
	}
}

TEST_F(ArchiveReader, LocateFileGivesOnlyUncodedMembersWithinTheImage)
{
	// Path, data, directory, LZ, Huffman.
	const std::vector<ArchiveWriterMember> members = {
		{"first.txt", TextBytes("thirteen byte")},
		{"dir/plain.bin", MakeSampleData(1001, 21)},
		{"dir/lz.bin", MakeSampleData(2003, 22), false, true, false},
		{"dir/huffman.bin", MakeSampleData(2005, 23), false, false, true},
		{"dir/both.bin", MakeSampleData(2007, 24), false, true, true},
		{"dir/empty.lz", {}, false, true, false},
	};
	ArchiveWriterOptions options;
	options.PlainInfoBlock = true;
	const Bytes image = WriteArchive(members, options);

	// A coded member's plain size grown to nearly 4 GiB: its stored bytes
	// stay where they were, so the archive opens.
	ArchiveFileEntry lz;
	size_t lzAt = EntryPosition(image, nullptr, "dir/lz.bin", &lz);
	Bytes grown = image;
	// The new size still fits in 32 bits, so the refusal below cannot come from a size too large
	// for the output parameter.
	ChangeField(grown, lzAt + 48, lz.Size, 0xFFFFFF00u);

	for (OpenKind kind : EveryKind)
	{
		SCOPED_TRACE(KindName(kind));
		ASSERT_EQ(Open(kind, image), 0);
		uint32_t offset = 0, size = 0;
		ASSERT_EQ(Archive_LocateFile(&Context, 932, "DIR\\PLAIN.BIN", &offset, &size), 0);
		// Member data starts at byte 64, and the 13 bytes of first.txt come before this member.
		EXPECT_EQ(offset, 64u + 13u);
		EXPECT_EQ(size, 1001u);
		const uint8_t *held = Archive_GetMemoryImage(&Context);
		// A file open holds no image, and with unscrambling on each read the held bytes are still
		// scrambled. The offset and size are given in both cases, but the bytes are not compared.
		if (held != nullptr && kind != OpenKind::MemoryInPlaceSkip)
		{
			EXPECT_EQ(Bytes(held + offset, held + offset + size), members[1].Data);
		}
		for (const char *path : {"dir/lz.bin", "dir/huffman.bin", "dir/both.bin", "dir/empty.lz"})
		{
			size_t mark = TestLog_Mark();
			// Values that a refused call must leave as they are.
			offset = size = 7;
			EXPECT_EQ(Archive_LocateFile(&Context, 932, path, &offset, &size), -1) << path;
			EXPECT_EQ(TestLog_Since(mark), CodedMember) << path;
			EXPECT_EQ(offset, 7u);
			EXPECT_EQ(size, 7u);
		}
		Archive_Close(&Context);

		ASSERT_EQ(Open(kind, grown), 0);
		size_t mark = TestLog_Mark();
		EXPECT_EQ(Archive_LocateFile(&Context, 932, "dir/lz.bin", &offset, &size), -1);
		EXPECT_EQ(TestLog_Since(mark), CodedMember);
		Archive_Close(&Context);
	}

	// A range that no longer lies in the image, whatever its size was when
	// the archive was opened, is not handed out either.
	for (OpenKind kind : {OpenKind::FileToMemory, OpenKind::MemoryCopy, OpenKind::MemoryInPlace})
	{
		SCOPED_TRACE(KindName(kind));
		ASSERT_EQ(Open(kind, image), 0);
		// Points into the open context's own table, so the const is cast away and the size can be
		// changed after the checks of the open have passed.
		ArchiveFileEntry *entry = (ArchiveFileEntry *)Archive_FindFileEntry(&Context, "dir/plain.bin", nullptr);
		ASSERT_NE(entry, nullptr);
		// The largest size that still ends at the image's end, for a member starting at byte 77.
		uint64_t fits = Context.ImageSize - (64 + 13);
		uint32_t offset = 0, size = 0;
		// The first size is one byte too long. The second, added to the offset 77 in 32 bits,
		// would wrap round to 76 and seem to fit, so the range must be checked without such a
		// wrap.
		for (uint64_t grownSize : {fits + 1, (uint64_t)0xFFFFFFFFu})
		{
			entry->Size = grownSize;
			size_t mark = TestLog_Mark();
			EXPECT_EQ(Archive_LocateFile(&Context, 932, "dir/plain.bin", &offset, &size), -1) << grownSize;
			EXPECT_EQ(TestLog_Since(mark), DamagedInfoBlock);
		}
		entry->Size = fits;
		EXPECT_EQ(Archive_LocateFile(&Context, 932, "dir/plain.bin", &offset, &size), 0) << "up to the image's end";
		EXPECT_EQ(size, fits);
		// Puts the true size back, so that the context is closed with the table it was opened
		// with.
		entry->Size = 1001;
		Archive_Close(&Context);
	}
}

} // namespace
