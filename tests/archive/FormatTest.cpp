// The archive format: keys, scrambling, the coding stages of a stored file,
// the check of the information block, and whole archives made by the test
// writer, opened and read back the way the archive reader does, intact and
// damaged.

#include "ZqLib.h"

#include "../file/FileTestSupport.h"
#include "ArchiveWriter.h"
#include "GuardedBuffer.h"
#include "ReaderSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Nothing a test archive holds is larger; a damaged size beyond it fails.
constexpr uint64_t TestSizeLimit = 64u << 20;

Bytes ToBytesOf(const std::string &s)
{
	return Bytes(s.begin(), s.end());
}

// Rebuilds the seven-byte key with zlib alone: the CRC-32 of the even-indexed bytes fills bytes 0
// to 3, lowest byte first, and the CRC-32 of the odd-indexed bytes fills 4 to 6, its top byte
// dropped. The caller splits the string, so the split is checked independently of the code under
// test.
void ExpectKey(const uint8_t *key, const std::string &evenBytes, const std::string &oddBytes)
{
	uint32_t c1 = (uint32_t)crc32(0, (const Bytef *)evenBytes.data(), (uInt)evenBytes.size());
	uint32_t c2 = (uint32_t)crc32(0, (const Bytef *)oddBytes.data(), (uInt)oddBytes.size());
	uint8_t expected[7] = {(uint8_t)c1, (uint8_t)(c1 >> 8), (uint8_t)(c1 >> 16), (uint8_t)(c1 >> 24), (uint8_t)c2,
		(uint8_t)(c2 >> 8), (uint8_t)(c2 >> 16)};
	EXPECT_EQ(memcmp(key, expected, 7), 0);
}

// ---------------------------------------------------------------------------
// Opening an archive image the way the reader does: header, keys, the
// information block unscrambled, decoded and checked; every buffer exactly
// sized and guarded.

struct TestArchive
{
	// The tables in the context are read long after OpenImage returns, so the decoded block is
	// owned here beside it. Moving the unique_ptr does not move the buffer.
	ArchiveContext Context;
	std::unique_ptr<GuardedBuffer> Block;
	// Borrowed, not owned: ReadMember copies stored bytes from it, so the image must outlive this
	// object.
	const Bytes *Image = nullptr;
};

// Returns 0, or -1 as soon as a step fails. A null keyString means the default key string. Block
// is filled only on success, so a refused archive must not be handed to ReadMember or
// ForEachEntry.
int OpenImage(const Bytes &image, const char *keyString, TestArchive &archive)
{
	ArchiveContext &c = archive.Context;
	// Clears every pointer, so after a refusal the tests can see that InfoBlock and DirTable are
	// still null.
	memset(&c, 0, sizeof(c));
	archive.Image = &image;
	if (image.size() < sizeof(ArchiveHeader))
		return -1;
	memcpy(&c.Header, image.data(), sizeof(ArchiveHeader));
	if (Archive_CheckHeader(&c.Header) != 0)
		return -1;
	c.NameCodePage = Archive_CheckCodePage(c.Header.CodePage);
	const char *key = keyString != nullptr ? keyString : Archive_GetDefaultKeyString();
	// A longer key string is cut, not refused. The length is stored separately and is what the key
	// is made from.
	c.KeyStringLength = (int32_t)std::min<size_t>(strlen(key), ZQ_ARCHIVE_KEY_STRING_MAX);
	memcpy(c.KeyString, key, (size_t)c.KeyStringLength);
	c.NoKey = (c.Header.Flags & ZQ_ARCHIVE_FLAG_NO_KEY) != 0;
	Archive_MakeKey(c.KeyString, (size_t)c.KeyStringLength, c.Key);

	uint64_t blockSize = c.Header.InfoBlockSize;
	uint64_t offset = c.Header.InfoBlockOffset;
	// The size limit keeps a damaged header from causing a huge allocation, and the offset check
	// keeps the subtraction below from wrapping. An offset equal to the image size passes and
	// gives an empty stored block.
	if (blockSize > TestSizeLimit || offset > image.size())
		return -1;
	// The stored block has no size of its own in the header: it runs from its offset to the end of
	// the image. Working on a copy leaves the image scrambled as it was.
	GuardedBuffer stored(image.size() - (size_t)offset, image.data() + offset);
	// The information block is unscrambled from phase 0, whereas members start from a phase equal
	// to their plain size.
	if (!c.NoKey)
		Archive_Scramble(stored.Data(), stored.Size(), 0, c.Key);
	auto block = std::make_unique<GuardedBuffer>((size_t)blockSize);
	// The plain flag skips only the decoding; with a key in use the block has already been
	// unscrambled above. Extra bytes after the announced size are tolerated, missing ones are not.
	if (c.Header.Flags & ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK)
	{
		if (stored.Size() < blockSize)
			return -1;
		memcpy(block->Data(), stored.Data(), (size_t)blockSize);
	}
	else
	{
		// With a null destination the decoder only reports the decoded size, here the length of
		// the LZ stream, which sizes the work buffer.
		uint64_t lzSize = Archive_DecodeHuffman(stored.Data(), stored.Size(), nullptr, 0);
		if (lzSize > TestSizeLimit)
			return -1;
		// The block has no file entry, so one is made up for it: both stages used, Huffman over
		// the whole length, and all remaining bytes counted as the Huffman stream.
		ArchiveFileEntry coding = {};
		coding.Size = blockSize;
		coding.LzSize = lzSize;
		coding.HuffmanSize = stored.Size();
		GuardedBuffer work((size_t)lzSize);
		if (Archive_DecodeStored(stored.Data(), stored.Size(), &coding, ZQ_ARCHIVE_SPAN_WHOLE, work.Data(), work.Size(),
				block->Data(), blockSize) != 0)
			return -1;
	}
	// The image size goes along because the tables are also checked against it: member data
	// pointing beyond the archive has to be refused here, before ReadMember uses the offsets.
	if (Archive_AttachInfoBlock(&c, block->Data(), blockSize, image.size()) != 0)
		return -1;
	archive.Block = std::move(block);
	return 0;
}

// The offset counts bytes from the start of the table, not entries. The record is copied out, so
// it need not be aligned, and nothing is bounds-checked: the block must have passed OpenImage.
ArchiveFileEntry EntryAt(const ArchiveContext &c, uint64_t offset)
{
	ArchiveFileEntry entry;
	memcpy(&entry, (const uint8_t *)c.FileEntryTable + offset, sizeof(entry));
	return entry;
}

// Takes a byte offset like EntryAt; offset 0 is the root directory.
ArchiveDirEntry DirAt(const ArchiveContext &c, uint64_t offset)
{
	ArchiveDirEntry dir;
	memcpy(&dir, (const uint8_t *)c.DirTable + offset, sizeof(dir));
	return dir;
}

// The name of an entry with its letter case kept.
std::string KeptName(const ArchiveContext &c, const ArchiveFileEntry &entry)
{
	// A name record starts with a 16-bit count of four-byte groups, has a head of four bytes and
	// then holds two copies of the name, the second with its case kept. A count of 2 makes each
	// copy 8 bytes, so the kept name starts at byte 12.
	const uint8_t *name = c.NameTable + entry.NameOffset;
	size_t copySize = 4 * (size_t)(name[0] | name[1] << 8);
	const uint8_t *kept = name + 4 + copySize;
	// In code page 1200 a single zero byte is half of a character, so the end is a zero pair. The
	// scan also stops at the end of the copy if no terminator is found.
	size_t unit = c.NameCodePage == 1200 ? 2 : 1;
	size_t length = 0;
	while (length < copySize && (kept[length] != 0 || (unit == 2 && kept[length + 1] != 0)))
		length += unit;
	return std::string((const char *)kept, length);
}

// Calls visit for every entry below the directory record at dirOffset, with
// its path (names joined by separator), depth first.
void ForEachEntry(const ArchiveContext &c, uint64_t dirOffset, const std::string &prefix, const std::string &separator,
	const std::function<void(const ArchiveDirEntry *, const ArchiveFileEntry *, const std::string &)> &visit)
{
	// The recursion has no depth or loop check of its own. It ends because opening refuses
	// directories that lead back to the root or name a wrong parent.
	ArchiveDirEntry dir = DirAt(c, dirOffset);
	for (uint64_t i = 0; i < dir.EntryCount; i++)
	{
		uint64_t offset = dir.FirstEntryOffset + i * sizeof(ArchiveFileEntry);
		ArchiveFileEntry entry = EntryAt(c, offset);
		std::string path = prefix + KeptName(c, entry);
		// The visitor gets pointers to the records inside the block, not copies, since
		// Archive_BuildFileKeyString is called with them. They are valid only as long as the
		// block.
		visit((const ArchiveDirEntry *)((const uint8_t *)c.DirTable + dirOffset),
			(const ArchiveFileEntry *)((const uint8_t *)c.FileEntryTable + offset), path);
		// DataOffset has two meanings: for a directory it is the byte offset of its record in the
		// directory table, for a file the offset of its data. A directory is visited before its
		// contents.
		if (entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
			ForEachEntry(c, entry.DataOffset, path + separator, separator, visit);
	}
}

// Reads one member: its stored bytes copied out of the image, unscrambled
// with its own key, decoded into an exactly-sized buffer.
int ReadMember(const TestArchive &archive, const ArchiveDirEntry *dir, const ArchiveFileEntry *entryPointer, Bytes &out)
{
	const ArchiveContext &c = archive.Context;
	ArchiveFileEntry entry;
	// The copy serves for reading fields; the original pointer is still needed to build the key
	// string.
	memcpy(&entry, entryPointer, sizeof(entry));
	uint64_t storedSize = Archive_GetStoredSize(&entry, c.Header.HuffmanSpan);
	uint64_t workSize = Archive_GetDecodeWorkSize(&entry);
	// All three sizes come from the entry and may be damaged, so they are limited before any
	// buffer is allocated.
	if (storedSize > TestSizeLimit || workSize > TestSizeLimit || entry.Size > TestSizeLimit)
		return -1;
	// No range check is made here; the copy relies on OpenImage having refused entries whose data
	// lies beyond the image.
	GuardedBuffer stored((size_t)storedSize, archive.Image->data() + c.Header.FileDataOffset + entry.DataOffset);
	if (!c.NoKey)
	{
		char keyString[ZQ_ARCHIVE_FILE_KEY_BUFFER];
		uint32_t length = Archive_BuildFileKeyString(&c, dir, entryPointer, keyString);
		uint8_t key[ZQ_ARCHIVE_KEY_SIZE];
		Archive_MakeKey(keyString, length, key);
		// The phase is the plain size, not the stored one. A damaged Size therefore also shifts
		// the key and garbles the stored bytes.
		Archive_Scramble(stored.Data(), stored.Size(), entry.Size, key);
	}
	GuardedBuffer work((size_t)workSize);
	GuardedBuffer plain((size_t)entry.Size);
	if (Archive_DecodeStored(stored.Data(), stored.Size(), &entry, c.Header.HuffmanSpan, work.Data(), workSize,
			plain.Data(), entry.Size) != 0)
		return -1;
	// Reached only after a full decode, so on failure out keeps what it held before.
	out.assign(plain.Data(), plain.Data() + plain.Size());
	return 0;
}

// Every member read back, by path; directories map to "<dir>".
std::map<std::string, Bytes> ReadAll(const TestArchive &archive, const std::string &separator = "/")
{
	std::map<std::string, Bytes> found;
	ForEachEntry(archive.Context, 0, "", separator,
		[&](const ArchiveDirEntry *dir, const ArchiveFileEntry *entry, const std::string &path) {
			// Directories and failures become marker texts, so one comparison of maps shows
			// missing, extra, unreadable and wrong members alike.
			if (entry->Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
				found[path] = ToBytesOf("<dir>");
			else if (ReadMember(archive, dir, entry, found[path]) != 0)
				found[path] = ToBytesOf("<failed>");
		});
	return found;
}


// ---------------------------------------------------------------------------

TEST(ArchiveKey, MakesKeysFromTheEvenAndOddBytes)
{
	uint8_t key[7];
	// Length 0 means the string runs to its terminator.
	Archive_MakeKey("ABCDEF", 0, key);
	ExpectKey(key, "ACE", "BDF");
	// An explicit length takes zero bytes as part of the key: indexes 0, 2, 4, 6, 8 give A, C, E,
	// zero, H, and the odd ones B, D, F, G.
	Archive_MakeKey("ABCDEF\0GH", 9, key);
	ExpectKey(key, std::string("ACE\0H", 5), "BDFG");

	// Shorter than 4 bytes: the default key string follows.
	std::string def = Archive_GetDefaultKeyString();
	EXPECT_EQ(def, "ZQARCKEY");
	uint8_t expected[7];
	// "k" has to give the same key as "kZQARCKEY", and the empty string the same as the default
	// string alone.
	Archive_MakeKey("k", 0, key);
	Archive_MakeKey(("k" + def).c_str(), 0, expected);
	EXPECT_EQ(memcmp(key, expected, 7), 0);
	Archive_MakeKey("", 0, key);
	Archive_MakeKey(def.c_str(), 0, expected);
	EXPECT_EQ(memcmp(key, expected, 7), 0);

	// The writer's keys, made with zlib's CRC, agree.
	std::string longKey(2040, 'x');
	// Steps of 7 through 26 letters (A, H, O, V, C...) make the even and odd halves differ. With
	// one repeated letter both CRCs would be equal and swapped halves would go unnoticed.
	for (size_t i = 0; i < longKey.size(); i++)
		longKey[i] = (char)('A' + i * 7 % 26);
	// "abc" is one byte under the length from which the default string is no longer added, "abcd"
	// is exactly at it.
	for (const std::string &s : {std::string("abc"), std::string("abcd"), std::string("secret"), longKey})
	{
		Archive_MakeKey(s.data(), s.size(), key);
		WriterMakeKey(s, expected);
		EXPECT_EQ(memcmp(key, expected, 7), 0) << s.size();
	}
}

TEST(ArchiveKey, DefaultKeyStringIsASettingOfEightCapitals)
{
	// One letter short, one too many, lower case, a digit and null; the next check shows that a
	// refused value leaves the setting alone.
	for (const char *bad : {"ZQARCKE", "ZQARCKEYS", "zqarckey", "ZQARCKE1", (const char *)nullptr})
		EXPECT_EQ(Archive_SetDefaultKeyString(bad), -1);
	EXPECT_STREQ(Archive_GetDefaultKeyString(), "ZQARCKEY");

	uint8_t before[7], after[7];
	// A one-letter key takes in the default string, so a change of the setting must show in its
	// key.
	Archive_MakeKey("k", 0, before);
	ASSERT_EQ(Archive_SetDefaultKeyString("ABCDEFGH"), 0);
	EXPECT_STREQ(Archive_GetDefaultKeyString(), "ABCDEFGH");
	Archive_MakeKey("k", 0, after);
	EXPECT_NE(memcmp(before, after, 7), 0);
	// The setting outlives this test, and others expect key strings that begin with ZQARCKEY, so
	// it has to be put back.
	ASSERT_EQ(Archive_SetDefaultKeyString("ZQARCKEY"), 0);
}

TEST(ArchiveScramble, XorsWithTheKeyFromThePhaseAndUndoesItself)
{
	const uint8_t key[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
	Bytes data = MakeSampleData(64, 4);
	// With seven key bytes, phase 7 is back at the first byte and 13 starts at byte 6. The last
	// phase starts at byte 5 (2^40 mod 7 is 2, plus 3); cut to 32 bits it would start at 3, so the
	// loss would show.
	for (uint64_t phase : {0ull, 1ull, 6ull, 7ull, 13ull, (1ull << 40) + 3})
		for (size_t length = 0; length <= data.size(); length++)
		{
			Bytes mine = data, theirs = data;
			Archive_Scramble(mine.data(), length, phase, key);
			WriterScramble(theirs.data(), length, phase, key);
			// Compares all 64 bytes, so a change beyond the given length is caught as well.
			ASSERT_EQ(mine, theirs) << phase << " " << length;
			Archive_Scramble(mine.data(), length, phase, key);
			ASSERT_EQ(mine, data);
		}
}

TEST(ArchiveStages, AHuffmanSpanCodesTheEndsAndKeepsTheMiddle)
{
	// 100 KB, span 8, no LZ: the Huffman stream of the first and last 8 KB,
	// then the middle 84 KB unchanged.
	Bytes data = MakeSampleData(100 * 1024, 8);
	// The arguments after the data switch LZ off and Huffman on, then give the span in KB.
	WriterCoding coding = WriteStages(data, false, true, 8);
	ArchiveFileEntry entry = {};
	entry.Size = data.size();
	// Marks the LZ stage as unused; a size here would make the decoder expect an LZ stream.
	entry.LzSize = ZQ_ARCHIVE_NOT_CODED;
	entry.HuffmanSize = coding.HuffmanSize;
	// 100 KB less 8 KB at each end leaves 84 KB, stored as it is and therefore added to the size
	// of the Huffman stream.
	ASSERT_EQ(Archive_GetStoredSize(&entry, 8), coding.HuffmanSize + 84 * 1024);
	ASSERT_EQ(coding.Stored.size(), coding.HuffmanSize + 84 * 1024);
	EXPECT_TRUE(std::equal(data.begin() + 8192, data.end() - 8192, coding.Stored.begin() + (ptrdiff_t)coding.HuffmanSize));
	// The stream covers both ends joined together, 2 * 8192 = 16384 bytes.
	EXPECT_EQ(Archive_DecodeHuffman(coding.Stored.data(), coding.HuffmanSize, nullptr, 0), 16384u);
	GuardedBuffer out(data.size());
	// With a single stage there is no intermediate result, so no work buffer is passed.
	ASSERT_EQ(Archive_DecodeStored(coding.Stored.data(), coding.Stored.size(), &entry, 8, nullptr, 0, out.Data(), out.Size()), 0);
	EXPECT_TRUE(memcmp(out.Data(), data.data(), data.size()) == 0);

	// 10 KB with span 8 is coded whole (10240 <= 16384).
	Bytes small(data.begin(), data.begin() + 10240);
	coding = WriteStages(small, false, true, 8);
	entry.Size = small.size();
	entry.HuffmanSize = coding.HuffmanSize;
	EXPECT_EQ(Archive_GetStoredSize(&entry, 8), coding.HuffmanSize);
	EXPECT_EQ(Archive_DecodeHuffman(coding.Stored.data(), coding.Stored.size(), nullptr, 0), 10240u);
}

TEST(ArchiveStages, DecodesEveryCombinationOfStages)
{
	Bytes sample = MakeSampleData(100000, 12);
	for (int stages = 0; stages < 4; stages++)
		for (uint8_t span : {(uint8_t)255, (uint8_t)0, (uint8_t)1, (uint8_t)8})
			// 2500 bytes with span 1: the two coded ends overlap on the way back.
			for (size_t size : {0, 5, 2500, 100000})
			{
				// Bit 0 of the counter selects LZ and bit 1 Huffman, so 0 to 3 gives neither, each
				// alone, and both.
				bool lz = stages & 1, huffman = stages & 2;
				SCOPED_TRACE(testing::Message() << "lz " << lz << " huffman " << huffman << " span " << (int)span << " size " << size);
				Bytes data(sample.begin(), sample.begin() + (ptrdiff_t)size);
				WriterCoding coding = WriteStages(data, lz, huffman, span);
				ArchiveFileEntry entry = {};
				entry.Size = size;
				entry.LzSize = coding.LzSize;
				entry.HuffmanSize = coding.HuffmanSize;
				// For Huffman alone with span 1 and 2500 bytes, 2048 bytes are coded and the 452
				// in the middle are added unchanged.
				ASSERT_EQ(Archive_GetStoredSize(&entry, span), coding.Stored.size());
				uint64_t workSize = Archive_GetDecodeWorkSize(&entry);
				// Only with both stages does the LZ stream need a place between the two decoders.
				EXPECT_EQ(workSize, lz && huffman ? coding.LzSize : 0);

				GuardedBuffer stored(coding.Stored.size(), coding.Stored.data());
				GuardedBuffer work((size_t)workSize);
				GuardedBuffer out(size);
				ASSERT_EQ(Archive_DecodeStored(stored.Data(), stored.Size(), &entry, span, work.Data(), workSize, out.Data(), size), 0);
				EXPECT_TRUE(memcmp(out.Data(), data.data(), size) == 0);

				// The refusal checks below subtract one from the size, which would wrap for an
				// empty file.
				if (size == 0)
					continue;
				EXPECT_EQ(Archive_DecodeStored(stored.Data(), stored.Size(), &entry, span, work.Data(), workSize, out.Data(), size - 1), -1)
					<< "destination too small";
				if (lz || huffman)
				{
					// Dropping the first byte leaves the end of the range at the end of the
					// guarded buffer, so a decoder trusting the entry's sizes over the given
					// length would run past it.
					EXPECT_EQ(Archive_DecodeStored(stored.Data() + 1, stored.Size() - 1, &entry, span, work.Data(), workSize, out.Data(), size), -1)
						<< "stored data cut short";
				}
				if (workSize > 0)
				{
					EXPECT_EQ(Archive_DecodeStored(stored.Data(), stored.Size(), &entry, span, work.Data(), workSize - 1, out.Data(), size), -1)
						<< "work buffer too small";
				}
			}
}

TEST(ArchiveFormat, CodePagesOutsideTheListReadAs932)
{
	for (uint32_t page : {932u, 936u, 949u, 950u, 1200u, 1201u, 1252u, 32764u, 32766u, 32767u, 65001u})
		EXPECT_EQ(Archive_CheckCodePage(page), page);
	// 32765 lies between two accepted pages and 65000 just below one, so a test for ranges instead
	// of single values would fail here.
	for (uint32_t page : {0u, 437u, 32765u, 1250u, 65000u})
		EXPECT_EQ(Archive_CheckCodePage(page), 932u);
}

TEST(ArchiveFormat, ChecksMagicAndVersion)
{
	ArchiveHeader header = {};
	memcpy(header.Magic, "ZQ", 2);
	header.Version = 8;
	EXPECT_EQ(Archive_CheckHeader(&header), 0);
	header.Version = 7;
	EXPECT_EQ(Archive_CheckHeader(&header), -1);
	// Restores the good version, so that only the magic can cause the next refusal. The letters
	// are case-sensitive.
	header.Version = 8;
	header.Magic[1] = 'q';
	EXPECT_EQ(Archive_CheckHeader(&header), -1);
}

// Builds the same kind of map as ReadAll. Parent directories are derived from the paths:
// "img/sub/deeper/d.bin" adds "img", "img/sub" and "img/sub/deeper", even where no member names
// them.
std::map<std::string, Bytes> Expected(const std::vector<ArchiveWriterMember> &members)
{
	std::map<std::string, Bytes> expected;
	for (const ArchiveWriterMember &m : members)
	{
		expected[m.Path] = m.Directory ? ToBytesOf("<dir>") : m.Data;
		for (size_t slash = m.Path.find('/'); slash != std::string::npos; slash = m.Path.find('/', slash + 1))
			expected[m.Path.substr(0, slash)] = ToBytesOf("<dir>");
	}
	return expected;
}

TEST(ArchiveFormat, OpensArchivesWithAndWithoutScrambling)
{
	// After the description come the key string, no scrambling, plain information block, and the
	// Huffman span.
	const ArchiveVariant variants[] = {
		{"default key", nullptr, false, false, 255},
		{"own key", "secret", false, false, 255},
		{"one-character key", "k", false, false, 255},
		{"key string cut to 63 bytes", "0123456789012345678901234567890123456789012345678901234567890123456789", false, false, 255},
		{"no key", nullptr, true, false, 255},
		{"plain information block", "secret", false, true, 255},
		{"span of 1 KB", nullptr, false, false, 1},
	};
	std::vector<ArchiveWriterMember> members = TreeMembers();
	for (const ArchiveVariant &v : variants)
	{
		SCOPED_TRACE(v.What);
		Bytes image = WriteArchive(members, v.Options());

		TestArchive archive;
		ASSERT_EQ(OpenImage(image, v.KeyString, archive), 0);
		// A freshly opened archive stands in the root, the first record of the directory table.
		EXPECT_EQ(archive.Context.CurrentDir, archive.Context.DirTable);
		EXPECT_EQ(ReadAll(archive), Expected(members));

		ForEachEntry(archive.Context, 0, "", "/", [&](const ArchiveDirEntry *, const ArchiveFileEntry *entry, const std::string &path) {
			if (path == "img/sub/deeper/d.bin")
			{
				// Ties this check to the order of TreeMembers: index 4 must stay the member with
				// this path.
				EXPECT_EQ(entry->LastWriteTime, members[4].Time);
				EXPECT_EQ(entry->Size, 40000u);
			}
		});

		// Opened with another key the information block does not decode;
		// an archive without scrambling opens with any key.
		TestArchive other;
		if (v.NoKey)
		{
			EXPECT_EQ(OpenImage(image, "another key", other), 0);
		}
		else if (!v.PlainInfoBlock)
		{
			EXPECT_EQ(OpenImage(image, "another key", other), -1);
		}
	}
}

TEST(ArchiveFormat, FileKeysFollowTheFilesPlace)
{
	// Contents, sizes and names (apart from case) are the same, so any difference in the stored
	// bytes must come from the directories in the key string.
	std::vector<ArchiveWriterMember> members(3);
	members[0].Path = "Dir/Sub/file.txt";
	members[1].Path = "other/file.txt";
	members[2].Path = "File.txt";
	for (ArchiveWriterMember &m : members)
		m.Data = ToBytesOf("same contents, same name");
	ArchiveWriterOptions options;
	options.KeyString = "secret";
	Bytes image = WriteArchive(members, options);
	TestArchive archive;
	ASSERT_EQ(OpenImage(image, "secret", archive), 0);

	std::map<std::string, std::string> keyStrings;
	ForEachEntry(archive.Context, 0, "", "/", [&](const ArchiveDirEntry *dir, const ArchiveFileEntry *entry, const std::string &path) {
		char buffer[ZQ_ARCHIVE_FILE_KEY_BUFFER];
		uint32_t length = Archive_BuildFileKeyString(&archive.Context, dir, entry, buffer);
		keyStrings[path] = std::string(buffer, length);
		// The string is terminated, but the returned length does not count the terminator.
		EXPECT_EQ(buffer[length], 0);
	});
	// Archive key, name in capitals, then the directories from the innermost outwards, with no
	// separators: secret + FILE.TXT + SUB + DIR. Reader and writer must agree on this exactly, or
	// members no longer decode.
	EXPECT_EQ(keyStrings["Dir/Sub/file.txt"], "secretFILE.TXTSUBDIR");
	EXPECT_EQ(keyStrings["other/file.txt"], "secretFILE.TXTOTHER");
	EXPECT_EQ(keyStrings["File.txt"], "secretFILE.TXT");
	EXPECT_EQ(keyStrings["Dir"], "secretDIR");

	// The same bytes under another directory are stored differently.
	std::map<std::string, Bytes> stored;
	ForEachEntry(archive.Context, 0, "", "/", [&](const ArchiveDirEntry *, const ArchiveFileEntry *entry, const std::string &path) {
		// Takes the bytes straight from the image, still scrambled. Size serves as the stored
		// length because these members ask for no coding stage.
		const uint8_t *p = image.data() + archive.Context.Header.FileDataOffset + entry->DataOffset;
		stored[path] = Bytes(p, p + entry->Size);
	});
	EXPECT_NE(stored["Dir/Sub/file.txt"], stored["other/file.txt"]);
	EXPECT_EQ(ReadAll(archive), Expected(members));
}

TEST(ArchiveFormat, FileKeyStringsStopAt2040Bytes)
{
	// Twelve directories of 200 characters: the names pass the limit.
	std::string path;
	// 12 * 200 = 2400 characters of directory names alone. Each directory has its own letter, a to
	// l, so the key string shows which end it starts from.
	for (int i = 0; i < 12; i++)
		path += std::string(200, (char)('a' + i)) + "/";
	std::vector<ArchiveWriterMember> members(1);
	members[0].Path = path + "deep.bin";
	members[0].Data = MakeSampleData(3000, 6);
	members[0].Lz = true;
	Bytes image = WriteArchive(members, ArchiveWriterOptions());
	TestArchive archive;
	ASSERT_EQ(OpenImage(image, nullptr, archive), 0);
	// The checks sit in a callback that returns early for other paths; without this flag the test
	// would pass if the member were never visited.
	bool seen = false;
	ForEachEntry(archive.Context, 0, "", "/", [&](const ArchiveDirEntry *dir, const ArchiveFileEntry *entry, const std::string &p) {
		if (p != members[0].Path)
			return;
		seen = true;
		char buffer[ZQ_ARCHIVE_FILE_KEY_BUFFER];
		uint32_t length = Archive_BuildFileKeyString(&archive.Context, dir, entry, buffer);
		// The archive key and the file name take 16 bytes, leaving 2024: ten whole directory names
		// and 24 bytes of the eleventh.
		EXPECT_EQ(length, (uint32_t)ZQ_ARCHIVE_FILE_KEY_MAX);
		EXPECT_EQ(std::string(buffer, 16), "ZQARCKEYDEEP.BIN");
		EXPECT_EQ(buffer[16], 'L') << "innermost directory first";
		Bytes data;
		// Succeeds only if the writer cut its key string at the same byte.
		ASSERT_EQ(ReadMember(archive, dir, entry, data), 0);
		EXPECT_EQ(data, members[0].Data);
	});
	EXPECT_TRUE(seen);
}

TEST(ArchiveFormat, NamesInUtf16KeepWholeCharactersInKeys)
{
	// UTF-16 names hold zero bytes; their lengths count whole units.
	auto wide = [](const std::string &s) {
		// Puts a zero byte after each ASCII character, which is its little-endian UTF-16 form. The
		// zero must be added as part of a sized string, since a C string would end there.
		std::string w;
		for (char c : s)
			w += std::string{c, '\0'};
		return w;
	};
	std::vector<ArchiveWriterMember> members(2);
	members[0].Path = wide("Dir/file.txt");
	members[0].Data = MakeSampleData(2000, 7);
	members[0].Huffman = true;
	members[1].Path = wide("top.bin");
	members[1].Data = ToBytesOf("top");
	ArchiveWriterOptions options;
	options.CodePage = 1200;
	Bytes image = WriteArchive(members, options);
	TestArchive archive;
	ASSERT_EQ(OpenImage(image, nullptr, archive), 0);
	EXPECT_EQ(archive.Context.NameCodePage, 1200u);
	std::map<std::string, Bytes> expected = {{wide("Dir"), ToBytesOf("<dir>")}, {wide("Dir/file.txt"), members[0].Data},
		{wide("top.bin"), members[1].Data}};
	// Paths are joined byte by byte, so the separator has to be two bytes wide too.
	EXPECT_EQ(ReadAll(archive, wide("/")), expected);
	ForEachEntry(archive.Context, 0, "", wide("/"), [&](const ArchiveDirEntry *dir, const ArchiveFileEntry *entry, const std::string &p) {
		char buffer[ZQ_ARCHIVE_FILE_KEY_BUFFER];
		uint32_t length = Archive_BuildFileKeyString(&archive.Context, dir, entry, buffer);
		if (p == wide("Dir/file.txt"))
		{
			// The archive's own key string stays in single bytes; only the names from the table
			// contribute two-byte units.
			EXPECT_EQ(std::string(buffer, length), "ZQARCKEY" + wide("FILE.TXTDIR"));
		}
	});
}

// Offsets of the records of a plain, unscrambled information block.
struct BlockMap
{
	// All positions below count from the start of this image, so a test can patch a copy directly.
	Bytes Image;
	size_t Block;      // where the block starts in the image
	size_t FileTable;  // in the image
	size_t DirTable;   // in the image
	std::map<std::string, size_t> Entries; // kept name -> entry position in the image
};

// Writes the archive without scrambling or coding, so that the block's records lie readable in the
// image and a patched field reaches the checks as patched.
BlockMap MapBlock(const std::vector<ArchiveWriterMember> &members)
{
	ArchiveWriterOptions options;
	options.NoKey = options.PlainInfoBlock = true;
	BlockMap map;
	map.Image = WriteArchive(members, options);
	ArchiveHeader header;
	memcpy(&header, map.Image.data(), sizeof(header));
	map.Block = (size_t)header.InfoBlockOffset;
	map.FileTable = map.Block + (size_t)header.FileEntryTableOffset;
	map.DirTable = map.Block + (size_t)header.DirTableOffset;
	// Relies on the directory table following directly after the file entries, with its start
	// marking their end.
	for (size_t at = map.FileTable; at < map.DirTable; at += sizeof(ArchiveFileEntry))
	{
		ArchiveFileEntry entry;
		memcpy(&entry, &map.Image[at], sizeof(entry));
		const uint8_t *name = &map.Image[map.Block + (size_t)entry.NameOffset];
		// Skips the head and the first copy of the name, as KeptName does. The key is the bare
		// name without its path, so names looked up here must be unique in the tree.
		map.Entries[(const char *)name + 4 + 4 * (name[0] | name[1] << 8)] = at;
	}
	return map;
}

// Writes in the machine's byte order at any alignment; all 8 bytes must lie within the image.
void Put64At(Bytes &image, size_t at, uint64_t value)
{
	memcpy(&image[at], &value, 8);
}

TEST(ArchiveFormat, RefusesDamagedInformationBlocks)
{
	std::vector<ArchiveWriterMember> members = TreeMembers();
	BlockMap map = MapBlock(members);
	TestArchive intact;
	// The undamaged image has to open, or the refusals below would prove nothing.
	ASSERT_EQ(OpenImage(map.Image, nullptr, intact), 0);

	ArchiveDirEntry img;
	size_t imgEntry = map.Entries.at("img");
	uint64_t imgRecord;
	// Byte 40 of an entry is DataOffset, for a directory the offset of its record; adding the
	// table's position gives the place in the image.
	memcpy(&imgRecord, &map.Image[imgEntry + 40], 8);
	memcpy(&img, &map.Image[map.DirTable + (size_t)imgRecord], sizeof(img));
	size_t imgDir = map.DirTable + (size_t)imgRecord;
	size_t aEntry = map.Entries.at("a.png");
	uint64_t nameOffset;
	memcpy(&nameOffset, &map.Image[aEntry], 8);
	size_t aName = map.Block + (size_t)nameOffset;
	uint64_t emptyRecord;
	memcpy(&emptyRecord, &map.Image[map.Entries.at("empty") + 40], 8);
	size_t emptyDir = map.DirTable + (size_t)emptyRecord;
	// Relative to the file-entry table, because that is how a directory record gives its first
	// entry.
	uint64_t readmeEntry = map.Entries.at("readme.txt") - map.FileTable;

	struct Damage
	{
		const char *What;
		std::function<void(Bytes &)> Apply;
	};
	// Fields are patched by byte offset, so a changed record layout needs new numbers here. In a
	// directory record, 0 is the own entry, 8 the parent, 16 the entry count and 24 the first
	// entry. The overflowing count is 2^61 - 1: times 72 bytes per entry it wraps to 2^64 - 72, so
	// adding the first offset can give an end that looks small enough.
	const Damage damages[] = {
		{"directory table beyond the block", [&](Bytes &b) { Put64At(b, 32, 1u << 20); }},
		{"file-entry table beyond the block", [&](Bytes &b) { Put64At(b, 24, 1u << 20); }},
		{"root with a parent", [&](Bytes &b) { Put64At(b, map.DirTable + 8, 0); }},
		{"directory naming another parent", [&](Bytes &b) { Put64At(b, imgDir + 8, imgRecord); }},
		{"directory entry leading back to the root", [&](Bytes &b) { Put64At(b, imgEntry + 40, 0); }},
		{"directory record beyond the table", [&](Bytes &b) { Put64At(b, imgEntry + 40, 1u << 20); }},
		{"directory naming another own entry", [&](Bytes &b) { Put64At(b, imgDir, img.OwnEntryOffset + 72); }},
		{"more entries than the table holds", [&](Bytes &b) { Put64At(b, imgDir + 16, 1u << 30); }},
		{"entry count that overflows", [&](Bytes &b) { Put64At(b, imgDir + 16, ~0ull / 8); }},
		{"entries beyond the table", [&](Bytes &b) { Put64At(b, imgDir + 24, 1u << 20); }},
		{"name beyond the block", [&](Bytes &b) { Put64At(b, aEntry, 1u << 20); }},
		{"name longer than the block", [&](Bytes &b) { b[aName] = 0xFF; b[aName + 1] = 0xFF; }},
		{"name without a terminator", [&](Bytes &b) { memset(&b[aName + 4], 'A', 8); }},
		{"member data beyond the archive", [&](Bytes &b) { Put64At(b, aEntry + 40, map.Image.size()); }},
		{"member data offset that overflows", [&](Bytes &b) { Put64At(b, aEntry + 40, ~0ull - 8); }},
		{"LZ size beyond the archive", [&](Bytes &b) { Put64At(b, aEntry + 56, 1ull << 62); }},
		{"file data offset beyond the archive", [&](Bytes &b) { Put64At(b, 8, ~0ull); }},
		{"a member listed in two directories", [&](Bytes &b) {
			 // Every offset stays valid by itself; the block is wrong only because the entry now
			 // belongs to two directories.
			 Put64At(b, emptyDir + 16, 1);
			 Put64At(b, emptyDir + 24, readmeEntry);
		 }},
	};
	for (const Damage &d : damages)
	{
		SCOPED_TRACE(d.What);
		// Each damage gets a fresh copy, so that a refusal can be put down to that one change.
		Bytes image = map.Image;
		d.Apply(image);
		TestArchive archive;
		EXPECT_EQ(OpenImage(image, nullptr, archive), -1);
		// Attaching must therefore set no pointer before all its checks have passed.
		EXPECT_EQ(archive.Context.InfoBlock, nullptr) << "the context is left as it was";
		EXPECT_EQ(archive.Context.DirTable, nullptr);
	}
}

// Counts of what the reader made of damaged archives.
struct ReaderOutcome
{
	int Opened = 0, Refused = 0, MembersRead = 0, MembersRefused = 0, Listed = 0;
};

// Every member path, a few searches and every listed name of an open
// archive, through the reader's own streams and searches.
void ReadEverything(ArchiveContext *context, const std::vector<ArchiveWriterMember> &members, int asynchronous,
	ReaderOutcome &outcome)
{
	for (const ArchiveWriterMember &m : members)
	{
		Bytes data;
		(ReadWholeMember(context, m.Path.c_str(), data, asynchronous) == 0 ? outcome.MembersRead : outcome.MembersRefused)++;
	}
	// Covers the root, a subdirectory, an extension in the other letter case, and a wildcard in
	// the directory part.
	for (const char *pattern : {"*", "img/*", "img/sub/*.BIN", "?MPTY/*"})
	{
		FileFindEntry entry;
		intptr_t find = Archive_FindFirst(context, pattern, &entry);
		if (find == -1)
			continue;
		// The search handle is a pointer to the search itself; the cast lets the loop condition
		// advance NextIndex after each further hit.
		ArchiveSearch *search = (ArchiveSearch *)find;
		do
		{
			outcome.Listed++;
			char name[300];
			WideCharToMultiByte(932, 0, entry.Name, -1, name, sizeof(name), NULL, NULL);
			Bytes data;
			// The result is not counted: a listed name may well fail to read, and what matters is
			// that trying does no harm.
			ReadWholeMember(context, name, data, asynchronous);
		} while (Archive_FindNext(search, &entry) == 0 && ++search->NextIndex != 0);
		Archive_FindClose(find);
	}
}

// Opens a damaged image through the reader: held in place in a guarded
// block that must come back unchanged at the close, and now and then from
// a file with asynchronous streams.
void OpenThroughReader(const Bytes &image, const std::vector<ArchiveWriterMember> &members, const TempFolder *folder,
	ReaderOutcome &outcome)
{
	GuardedBuffer block(image.size(), image.data());
	ArchiveContext context;
	// The context starts out uninitialised and has to be cleared before the first open.
	Archive_ClearContext(&context);
	if (Archive_OpenFromMemory(&context, block.Data(), block.Size(), 0, 0, nullptr, nullptr) != 0)
		outcome.Refused++;
	else
	{
		outcome.Opened++;
		ReadEverything(&context, members, 0, outcome);
		Archive_Close(&context);
	}
	// Checked after the close, and also when the open was refused, since the reader works inside
	// the caller's block and has to undo its changes on both paths.
	ASSERT_EQ(memcmp(block.Data(), image.data(), image.size()), 0) << "the caller's block is given back as it was";

	// Reuses the context without clearing it again, so both a close and a refused open must leave
	// it ready for another open. This pass adds to the member counts but not to Opened or Refused.
	if (folder != nullptr && Archive_OpenFromFile(&context, folder->Write(L"damaged.zqa", image).c_str(), nullptr) == 0)
	{
		ReadEverything(&context, members, 1, outcome);
		Archive_Close(&context);
	}
}

TEST(ArchiveFormat, DamagedArchivesOpenOrFailCleanly)
{
	// Thousands of archives with random damage, opened and read into
	// guarded, exactly-sized buffers, and opened and read by the reader
	// itself: none may crash or touch memory outside them.
	std::vector<ArchiveWriterMember> members = TreeMembers();
	std::vector<Bytes> originals;
	ArchiveWriterOptions coded;
	originals.push_back(WriteArchive(members, coded));
	ArchiveWriterOptions plain;
	plain.NoKey = plain.PlainInfoBlock = true;
	originals.push_back(WriteArchive(members, plain));
	ArchiveWriterOptions spanned;
	spanned.PlainInfoBlock = true;
	spanned.Span = 1;
	originals.push_back(WriteArchive(members, spanned));

	// A fixed seed makes each run damage the same bytes, so a failure can be repeated.
	WriterRandom random(20240611);
	int opened = 0, refused = 0, membersRead = 0, membersRefused = 0;
	ReaderOutcome outcome;
	TempFolder folder;
	for (int i = 0; i < 4000; i++)
	{
		Bytes image = originals[i % originals.size()];
		ArchiveHeader header;
		// Read before the damage is done, so the block offset used to aim it is the true one.
		memcpy(&header, image.data(), sizeof(header));
		size_t block = (size_t)header.InfoBlockOffset;
		switch (random.Below(5))
		{
		case 0: // a few bytes anywhere
			// The value XORed in is 1 to 255, never 0, so each step really changes its byte.
			for (int n = 1 + (int)random.Below(4); n > 0; n--)
				image[(size_t)random.Below(image.size())] ^= (uint8_t)(1 + random.Below(255));
			break;
		case 1: // the header
			image[(size_t)random.Below(64)] = (uint8_t)random.Next();
			break;
		case 2: // cut short
			// The new size is anything from 0 to one byte less, including images too short for a
			// header.
			image.resize((size_t)random.Below(image.size()));
			break;
		case 3: // a 64-bit field of the information block
			for (int n = 1 + (int)random.Below(2); n > 0; n--)
			{
				// Picks whole 8-byte fields counted from the block's start: a block of 100 bytes
				// has 12, the last at 88, so the write never passes the end.
				size_t at = block + (size_t)random.Below((image.size() - block) / 8) * 8;
				// Besides random and extreme values, small numbers are offered that can pass for
				// real offsets and counts and so get further into the checks.
				uint64_t values[] = {random.Next(), random.Below(4096), ~0ull, 0, random.Below(1u << 20)};
				Put64At(image, at, values[random.Below(5)]);
			}
			break;
		default: // member data
			// Stays between the 64-byte header and the block, so the tables remain intact and the
			// damage reaches the member decoders.
			for (int n = 1 + (int)random.Below(8); n > 0; n--)
				image[64 + (size_t)random.Below(block - 64)] ^= (uint8_t)(1 + random.Below(255));
			break;
		}

		// Every 32nd image, 125 of the 4000, also goes through a file, which costs more than
		// memory.
		OpenThroughReader(image, members, i % 32 == 0 ? &folder : nullptr, outcome);

		TestArchive archive;
		if (OpenImage(image, nullptr, archive) != 0)
		{
			refused++;
			continue;
		}
		opened++;
		ForEachEntry(archive.Context, 0, "", "/", [&](const ArchiveDirEntry *dir, const ArchiveFileEntry *entry, const std::string &) {
			if (entry->Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
				return;
			Bytes data;
			(ReadMember(archive, dir, entry, data) == 0 ? membersRead : membersRefused)++;
		});
	}
	// Each outcome has to occur at least once; if all images were refused, or none, the loop would
	// have tested only half of the paths.
	EXPECT_GT(opened, 0);
	EXPECT_GT(refused, 0);
	EXPECT_GT(membersRead, 0);
	EXPECT_GT(membersRefused, 0);
	EXPECT_GT(outcome.Opened, 0);
	EXPECT_GT(outcome.Refused, 0);
	EXPECT_GT(outcome.MembersRead, 0);
	EXPECT_GT(outcome.MembersRefused, 0);
	EXPECT_GT(outcome.Listed, 0);
}

} // namespace
