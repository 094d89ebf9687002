// Helpers of the archive tests: a tree of members with every coding, ways
// of writing an archive, and reading a whole member through the reader.

#ifndef ZQ_TEST_READER_SUPPORT_H
#define ZQ_TEST_READER_SUPPORT_H

#include "ZqLib.h"

#include "ArchiveWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

inline Bytes TextBytes(const std::string &s)
{
	return Bytes(s.begin(), s.end());
}

// Nested directories, an empty directory, an empty file and every
// combination of coding stages; d.bin is long enough for a Huffman span to
// leave a raw middle.
inline std::vector<ArchiveWriterMember> TreeMembers()
{
	std::vector<ArchiveWriterMember> members(7);
	members[0].Path = "readme.txt";
	members[0].Data = TextBytes("plain member, stored as it is");
	members[1].Path = "img/a.png";
	members[1].Data = MakeSampleData(5000, 1);
	members[1].Lz = true;
	members[2].Path = "img/sub/b.bin";
	members[2].Data = MakeSampleData(7000, 2);
	members[2].Huffman = true;
	members[3].Path = "img/sub/c.bin";
	members[3].Data = MakeSampleData(30000, 3);
	members[3].Lz = members[3].Huffman = true;
	members[4].Path = "img/sub/deeper/d.bin";
	members[4].Data = MakeSampleData(40000, 4);
	members[4].Huffman = true;
	members[5].Path = "empty";
	members[5].Directory = true;
	members[6].Path = "img/zero.txt";
	for (size_t i = 0; i < members.size(); i++)
		members[i].Time = 0x01D0000000000000ull + i * 86400ull * 10000000ull;
	return members;
}

// One way of writing an archive, for tables of cases.
struct ArchiveVariant
{
	const char *What;
	const char *KeyString; // given at writing and at opening; nullptr = the default
	bool NoKey, PlainInfoBlock;
	uint8_t Span;

	ArchiveWriterOptions Options() const
	{
		ArchiveWriterOptions options;
		if (KeyString != nullptr)
			options.KeyString = KeyString;
		options.NoKey = NoKey;
		options.PlainInfoBlock = PlainInfoBlock;
		options.Span = Span;
		return options;
	}
};

// Reads a whole member of an open archive through a member stream, in
// pieces; an asynchronous stream is waited for before each piece is used.
// -1 when the stream does not open.
inline int ReadWholeMember(ArchiveContext *context, const void *path, Bytes &out, int asynchronous = 0,
	size_t piece = 3000)
{
	ArchiveStream stream;
	if (Archive_StreamOpen(&stream, context, path, asynchronous) != 0)
		return -1;
	out.clear();
	Bytes buffer(piece);
	for (;;)
	{
		uint64_t n = Archive_StreamRead(&stream, buffer.data(), piece);
		while (Archive_StreamIdleCheck(&stream) == 0)
		{
		}
		if (n == 0)
			break;
		out.insert(out.end(), buffer.begin(), buffer.begin() + (ptrdiff_t)n);
	}
	EXPECT_NE(Archive_StreamEof(&stream), 0);
	EXPECT_EQ(Archive_StreamClose(&stream), 0);
	return 0;
}

#endif
