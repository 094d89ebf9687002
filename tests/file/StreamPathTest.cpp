// Memory streams, and the path builders and splitters (pure text work; the
// current directory is given).

#include "ZqFile.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>
#include <string>

namespace
{

// Checks memory streams and path functions against small worked results. The stream tests open a
// fresh stream over these ten bytes, each equal to its own offset, and follow the position and the
// end flag through reads and seeks. The full-path helpers fill their output with '#' first, so
// that a missing terminator shows, and hand back the text for comparison. Output sizes are in
// bytes, for wide text too.
const unsigned char Ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Owns one stream for the length of a test and closes it when the test body ends, whichever checks
// fail.
struct MemStream
{
	MemoryStream *Stream = File_MemStreamOpen(Ten, sizeof(Ten));
	~MemStream()
	{
		File_MemStreamClose(Stream);
	}
	// Reads through the stream table and returns the number of elements, not of bytes.
	uint32_t Read(void *buffer, uint32_t elementSize, uint32_t count)
	{
		return File_GetMemStreamTable()->Read(buffer, elementSize, count, Stream);
	}
};

TEST(MemoryStream, AShortRestIsReadAsOneWholeElement)
{
	MemStream s;
	unsigned char buffer[16] = {};
	EXPECT_EQ(s.Read(buffer, 16, 1), 1u);
	EXPECT_EQ(memcmp(buffer, Ten, 10), 0);
	EXPECT_EQ(File_MemStreamTell(s.Stream), 10);
	// The short element used up the bytes but counted as whole, so the end flag stays clear until
	// the next read finds nothing.
	EXPECT_EQ(File_MemStreamEof(s.Stream), 0);
	EXPECT_EQ(s.Read(buffer, 16, 1), 0u);
	EXPECT_EQ(File_MemStreamEof(s.Stream), 1);
}

TEST(MemoryStream, OnlyWholeElementsAreReadWhileOneFits)
{
	MemStream s;
	unsigned char buffer[16] = {};
	// Twelve bytes are asked and ten are there: three elements take nine, and byte 9 stays for the
	// next read.
	EXPECT_EQ(s.Read(buffer, 3, 4), 3u);
	EXPECT_EQ(File_MemStreamTell(s.Stream), 9);
	EXPECT_EQ(s.Read(buffer, 3, 4), 1u) << "the last byte as one element";
	EXPECT_EQ(buffer[0], 9);
	EXPECT_EQ(File_MemStreamTell(s.Stream), 10);
}

TEST(MemoryStream, TheSizeOfARequestDoesNotWrap)
{
	MemStream s;
	unsigned char buffer[16] = {};
	// 2 x 0x80000001 is 2 in 32 bits.
	EXPECT_EQ(s.Read(buffer, 2, 0x80000001u), 5u);
	// A size wrapped to 2 would have given one element and left the position at 2.
	EXPECT_EQ(File_MemStreamTell(s.Stream), 10);
	EXPECT_EQ(File_MemStreamSeek(s.Stream, 0, ZQ_SEEK_SET), 0);
	// The product is 2 to the 32nd, which is 0 in 32 bits, so a wrapped size would read nothing.
	EXPECT_EQ(s.Read(buffer, 0x10000, 0x10000), 1u) << "the whole rest as one element";
	EXPECT_EQ(File_MemStreamSeek(s.Stream, 0, ZQ_SEEK_SET), 0);
	EXPECT_EQ(s.Read(buffer, 4, 0), 0u) << "no element asked, nothing read";
	EXPECT_EQ(File_MemStreamTell(s.Stream), 0);
}

TEST(MemoryStream, SeeksAreClampedToTheBlock)
{
	struct Case
	{
		int64_t Start, Offset;
		int Origin;
		int64_t Expected;
	};
	// Each row seeks to Start, then by Offset: 4 + 3 is 7 from the current position, 10 - 3 is 7
	// from the end. The unknown origin 7 goes to 0. At the 64-bit extremes the sum must not wrap:
	// 4 + INT64_MAX turned negative would end at 0 instead of 10.
	const Case cases[] = {
		{4, -5, ZQ_SEEK_SET, 0},        {4, 15, ZQ_SEEK_SET, 10},     {4, 3, ZQ_SEEK_CUR, 7},
		{4, -5, ZQ_SEEK_CUR, 0},        {4, -3, ZQ_SEEK_END, 7},      {4, 5, ZQ_SEEK_END, 10},
		{4, 3, 7, 0},                   {4, INT64_MIN, ZQ_SEEK_END, 0}, {4, INT64_MAX, ZQ_SEEK_CUR, 10},
	};
	MemStream s;
	for (const Case &c : cases)
	{
		File_MemStreamSeek(s.Stream, c.Start, ZQ_SEEK_SET);
		// A clamped seek still returns 0, so only the position tells where it ended.
		EXPECT_EQ(File_MemStreamSeek(s.Stream, c.Offset, c.Origin), 0);
		EXPECT_EQ(File_MemStreamTell(s.Stream), c.Expected) << c.Offset << " from origin " << c.Origin;
	}
	unsigned char buffer[16];
	// Sixteen single bytes are asked and ten are there; this shortfall raises the end flag, which
	// the short single element of the first test did not.
	s.Read(buffer, 1, sizeof(buffer));
	EXPECT_EQ(File_MemStreamEof(s.Stream), 1);
	File_MemStreamSeek(s.Stream, 0, ZQ_SEEK_END);
	EXPECT_EQ(File_MemStreamEof(s.Stream), 0) << "a seek clears the end flag";
	EXPECT_EQ(File_MemStreamIdleCheck(s.Stream), 1);
}

// The default outSize is the 512 two-byte units of the buffer. A path cut to fit still returns 0,
// so a cut shows only in the text.
std::wstring FullPath(const wchar_t *path, const wchar_t *currentDir = L"C:\\work", int outSize = 1024)
{
	wchar_t out[512];
	wmemset(out, L'#', 512);
	EXPECT_EQ(File_BuildFullPathW(path, out, outSize, currentDir), 0);
	return out;
}

TEST(FullPath, WideTable)
{
	struct Case
	{
		const wchar_t *Path, *CurrentDir, *Expected;
	};
	// A path with a drive ignores the current directory, even D:y, which counts from the drive's
	// root; a leading separator keeps only the current root. Climbing stops at the root: three
	// ".." steps from C:\work still leave C:\z, and a network path keeps its two leading
	// backslashes.
	const Case cases[] = {
		{NULL, L"C:\\work", L"C:\\work"},
		{L"", L"C:\\work", L"C:\\work"},
		{L".", L"C:\\work", L"C:\\work"},
		{L"a/b/../c.png", L"C:\\work", L"C:\\work\\a\\c.png"},
		{L"a\\\\b//./c", L"C:\\work", L"C:\\work\\a\\b\\c"},
		{L"a", L"C:\\", L"C:\\a"},
		{L"..\\..\\..\\z", L"C:\\work", L"C:\\z"},
		{L"..", L"C:\\", L"C:\\"},
		{L"\\x", L"C:\\work", L"C:\\x"},
		{L"/x/", L"D:\\w", L"D:\\x"},
		{L"D:y", L"C:\\work", L"D:\\y"},
		{L"D:/y//z/", L"C:\\work", L"D:\\y\\z"},
		{L"C:..", L"C:\\work", L"C:"},
		{L"C:\\..\\..\\a", L"C:\\work", L"C:\\a"},
		{L"Vol1:\\a", L"C:\\work", L"Vol1:\\a"},
		{L"\\\\srv\\share\\f", L"C:\\work", L"\\\\srv\\share\\f"},
		{L"//srv/share/f", L"C:\\work", L"\\\\srv\\share\\f"},
		{L"\\\\srv\\share\\..\\..\\..\\x", L"C:\\work", L"\\\\x"},
		{L"b", L"\\\\srv\\share", L"\\\\srv\\share\\b"},
		{L"..\\..\\..", L"\\\\srv\\share", L"\\\\"},
		{L"\\x", L"\\\\srv\\share", L"\\\\x"},
		{L"d\\\U0001F600\\..\\e", L"C:\\work", L"C:\\work\\d\\e"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(FullPath(c.Path, c.CurrentDir), c.Expected) << (c.Path ? c.Path : L"(null)");
}

TEST(FullPath, OutputIsCutBetweenWholeCharacters)
{
	EXPECT_EQ(FullPath(L"abc", L"C:", 10), L"C:\\a") << "five units with the terminator";
	// Fourteen bytes are seven units. The text and its terminator take six, and the one left
	// cannot hold a surrogate pair, so neither half is written; sixteen bytes give the eighth
	// unit.
	EXPECT_EQ(FullPath(L"ab\U0001F600", L"C:", 14), L"C:\\ab") << "the pair does not fit whole";
	EXPECT_EQ(FullPath(L"ab\U0001F600", L"C:", 16), L"C:\\ab\U0001F600");
	// Two bytes hold the terminator alone.
	EXPECT_EQ(FullPath(L"x", L"C:\\work", 2), L"");
}

std::string FullPathA(const char *path, const char *currentDir = "C:\\work")
{
	char out[256];
	memset(out, '#', sizeof(out));
	EXPECT_EQ(File_BuildFullPath(path, out, sizeof(out), currentDir), 0);
	return out;
}

TEST(FullPath, CharTableKeepsShiftJisCharactersWhole)
{
	// "\x95\x5C" is one character whose second byte is a backslash.
	struct Case
	{
		const char *Path, *CurrentDir, *Expected;
	};
	// A search byte by byte would take the second byte for a separator and cut the name in two. A
	// ".." has to drop both bytes together, and before a colon the character serves as a root
	// name.
	const Case cases[] = {
		{"\x95\x5C\\a", "C:\\work", "C:\\work\\\x95\x5C\\a"},
		{"\x95\x5C\\..\\x", "C:\\work", "C:\\work\\x"},
		{"..", "C:\\\x95\x5C", "C:"},
		{"a", "C:\\\x95\x5C", "C:\\\x95\x5C\\a"},
		{"\x83\x5C:x", "C:\\work", "\x83\x5C:\\x"},
		{"D:y/../z", "C:\\work", "D:\\z"},
		{"\\\\srv\\\x95\x5C\\..\\f", "C:\\work", "\\\\srv\\f"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(FullPathA(c.Path, c.CurrentDir), c.Expected) << c.Path;
}

TEST(SplitPath, NameDirectoryBaseAndExtension)
{
	struct Case
	{
		const wchar_t *Path, *Name, *Dir, *Base, *Ext;
	};
	// The separator between directory and name goes into neither, and a colon counts as one, so
	// C:file.tar.gz has the directory C. The extension starts after the last dot, which leaves
	// file.tar as the base.
	const Case cases[] = {
		{L"dir/sub\\name.ext", L"name.ext", L"dir/sub", L"name", L"ext"},
		{L"noext", L"noext", L"", L"noext", L""},
		{L"C:file.tar.gz", L"file.tar.gz", L"C", L"file.tar", L"gz"},
		{L"a\\\U0001F600.b", L"\U0001F600.b", L"a", L"\U0001F600", L"b"},
		{L"dir\\", L"", L"dir", L"", L""},
	};
	for (const Case &c : cases)
	{
		wchar_t name[64] = L"#", dir[64] = L"#", base[64] = L"#", ext[64] = L"#";
		EXPECT_EQ(File_SplitPathW(c.Path, name, sizeof(name), dir, sizeof(dir)), 0);
		EXPECT_STREQ(name, c.Name) << c.Path;
		EXPECT_STREQ(dir, c.Dir) << c.Path;
		EXPECT_EQ(File_SplitNameExtW(c.Path, base, sizeof(base), ext, sizeof(ext)), 0);
		EXPECT_STREQ(base, c.Base) << c.Path;
		EXPECT_STREQ(ext, c.Ext) << c.Path;
	}

	// Either output may be missing; the directory needs room for a unit
	// and its terminator.
	wchar_t dir[4] = L"#";
	EXPECT_EQ(File_SplitPathW(L"a\\b", NULL, 0, dir, 1), 0);
	EXPECT_STREQ(dir, L"#");
	wchar_t base[8];
	// Eight bytes are four units: three letters and the terminator.
	EXPECT_EQ(File_SplitNameExtW(L"long.name", base, 8, NULL, 0), 0);
	EXPECT_STREQ(base, L"lon") << "cut to fit";
}

} // namespace
