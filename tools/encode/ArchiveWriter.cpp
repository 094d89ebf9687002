// ArchiveWriter.cpp
// Writers for the library's archive format and codecs.

#include "ArchiveWriter.h"

#include <zlib.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>

// Builds whole archives and their compressed streams in memory, and sample data to fill them with.
// WriteArchive turns member paths into a tree and numbers its entries and directories breadth
// first. It then writes a 64-byte header, the member data, and last an information block of names,
// file entries and directory records. Each file goes through WriteStages, which applies LZ and
// then Huffman coding as asked, and is XORed with a key made from the archive key and its path.
// Offsets are settled before the tables are written, because entries and directories refer to each
// other.
const char *const WriterDefaultKeyString = "ZQARCKEY";

namespace
{

// Stores the low byte first and overwrites eight bytes that must already exist, so callers resize
// the buffer beforehand.
void Put64(Bytes &out, size_t at, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		out[at + i] = (uint8_t)(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// Huffman: the tree exactly as the format builds it, by plain scanning.

struct WriterTree
{
	// Nodes 0 to 255 are the byte values; 256 to 510 are the 255 joins that reduce them to one
	// root, node 510. A Parent of -1 means not joined yet, and in the end only the root keeps it.
	uint64_t Weight[511];
	int Parent[511];
	int Bit[511];
};

// Each round joins the two lightest nodes that have no parent. Weights of 0 take part too, so all
// 256 byte values get a code even when they do not occur.
void BuildWriterTree(const uint16_t *weights, WriterTree &tree)
{
	for (int i = 0; i < 511; i++)
	{
		tree.Weight[i] = i < 256 ? weights[i] : 0;
		tree.Parent[i] = -1;
		tree.Bit[i] = 0;
	}
	for (int node = 256; node < 511; node++)
	{
		int min[2] = {-1, -1};
		// The strict comparison picks the lowest index among equal weights. This tie rule shapes
		// the codes, so a decoder has to follow it: with all weights 0, nodes 0 and 1 form node
		// 256, then 2 and 3 form 257. Excluding min[0] keeps the second scan from choosing the
		// same node again.
		for (int k = 0; k < 2; k++)
			for (int i = 0; i < node; i++)
				if (tree.Parent[i] == -1 && i != min[0] && (min[k] == -1 || tree.Weight[i] < tree.Weight[min[k]]))
					min[k] = i;
		tree.Weight[node] = tree.Weight[min[0]] + tree.Weight[min[1]];
		tree.Parent[min[0]] = tree.Parent[min[1]] = node;
		tree.Bit[min[0]] = 0;
		tree.Bit[min[1]] = 1;
	}
}

int BitLength(uint64_t v)
{
	int n = 0;
	while (v != 0)
	{
		n++;
		v >>= 1;
	}
	return n;
}

// A size field: 6 bits of width - 1, then the value.
void PutSizeField(MsbBitWriter &writer, uint64_t value)
{
	// Zero still takes one bit, because the width is stored minus 1. The value 300 needs 9 bits,
	// so 8 goes into the six-bit field and nine bits follow.
	int width = std::max(BitLength(value), 1);
	writer.Put((uint64_t)(width - 1), 6);
	writer.Put(value, width);
}

void PutWeight(MsbBitWriter &writer, uint32_t magnitude, bool negative)
{
	// The width is rounded up to an even number from 2 to 16, so that half of it minus 1 fits
	// three bits. A magnitude of 5 needs 3 bits, gets 4, and is announced as 1.
	int width = std::max((BitLength(magnitude) + 1) / 2 * 2, 2);
	writer.Put((uint64_t)(width / 2 - 1), 3);
	writer.Put(negative ? 1 : 0, 1);
	writer.Put(magnitude, width);
}

// ---------------------------------------------------------------------------
// Archive layout.

bool IsLeadByte(uint32_t codePage, uint8_t b)
{
	switch (codePage)
	{
	case 932:
		// The gap between the two ranges matters: bytes 0xA1 to 0xDF are single-byte katakana in
		// this code page.
		return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
	case 936:
	case 949:
	case 950:
		return b >= 0x81 && b <= 0xFE;
	default:
		return false;
	}
}

// Gives the bytes per code unit. In each of the two pairs, the callers treat the odd number as
// big-endian.
size_t UnitSize(uint32_t codePage)
{
	return codePage == 1200 || codePage == 1201 ? 2 : codePage == 32766 || codePage == 32767 ? 4 : 1;
}

// ASCII a-z turned upper case, every other character unchanged.
std::string UpperName(const std::string &name, uint32_t codePage)
{
	std::string upper = name;
	size_t unit = UnitSize(codePage);
	bool bigEndian = codePage == 1201 || codePage == 32767;
	for (size_t i = 0; i + unit <= upper.size(); i += unit)
	{
		// The second byte of a double-byte character can lie in the range a-z, and changing it
		// would make another character. Both bytes are skipped, so 83 61 in code page 932 stays as
		// it is.
		if (unit == 1 && IsLeadByte(codePage, (uint8_t)upper[i]))
		{
			i++;
			continue;
		}
		// A unit is a letter only if its other bytes are zero. In little-endian UTF-16, 61 00
		// becomes 41 00, but 61 30 is a different character and is kept.
		size_t low = bigEndian ? i + unit - 1 : i;
		bool highZero = true;
		for (size_t b = i; b < i + unit; b++)
			if (b != low && upper[b] != 0)
				highZero = false;
		if (highZero && upper[low] >= 'a' && upper[low] <= 'z')
			upper[low] = (char)(upper[low] - 'a' + 'A');
	}
	return upper;
}

// Splits a member path at '/' (a byte of the path in any code page the
// tests use; UTF-16 and UTF-32 paths are split on whole units).
std::vector<std::string> SplitPath(const std::string &path, uint32_t codePage)
{
	std::vector<std::string> parts;
	size_t unit = UnitSize(codePage);
	std::string current;
	for (size_t i = 0; i + unit <= path.size(); i += unit)
	{
		std::string ch = path.substr(i, unit);
		std::string slash(unit, '\0');
		slash[codePage == 1201 || codePage == 32767 ? unit - 1 : 0] = '/';
		if (ch == slash)
		{
			parts.push_back(current);
			current.clear();
		}
		else
			current += ch;
	}
	// The rest is added even when empty, so the result has at least one part and a path ending in
	// '/' ends with an empty one.
	parts.push_back(current);
	return parts;
}

// Parents own their children through unique_ptr, so node addresses stay valid while the lists
// grow; WriteArchive keeps plain pointers to them. Member points into the caller's list and is
// null for the root and for directories known only from a longer path.
struct WriterNode
{
	std::string Name;
	bool Directory = true;
	const ArchiveWriterMember *Member = nullptr;
	std::vector<std::unique_ptr<WriterNode>> Children;
	WriterNode *Parent = nullptr;
	uint64_t EntryOffset = 0;
	uint64_t DirOffset = 0;
	uint64_t NameOffset = 0;
};

// Names are compared byte for byte, so "a" and "A" become two entries although their upper-case
// forms are equal.
WriterNode *FindOrAddChild(WriterNode *dir, const std::string &name)
{
	for (auto &child : dir->Children)
		if (child->Name == name)
			return child.get();
	dir->Children.push_back(std::make_unique<WriterNode>());
	WriterNode *child = dir->Children.back().get();
	child->Name = name;
	child->Parent = dir;
	return child;
}

void PutNameEntry(Bytes &names, const std::string &name, uint32_t codePage)
{
	std::string upper = UpperName(name, codePage);
	// Adding 4 before dividing leaves at least one zero byte after the name: "abc" takes 1 unit of
	// four bytes, "abcd" takes 2. The root's empty name takes 1, which makes an entry of 4 + 8 =
	// 12 bytes.
	uint32_t units = (uint32_t)(name.size() + 4) / 4;
	// The sum covers the upper-case form and wraps at 65536. Reading the bytes as unsigned keeps
	// those above 127 from being subtracted.
	uint16_t parity = 0;
	for (unsigned char c : upper)
		parity = (uint16_t)(parity + c);
	size_t at = names.size();
	names.resize(at + 4 + 8 * units, 0);
	names[at] = (uint8_t)units;
	names[at + 1] = (uint8_t)(units >> 8);
	names[at + 2] = (uint8_t)parity;
	names[at + 3] = (uint8_t)(parity >> 8);
	memcpy(&names[at + 4], upper.data(), upper.size());
	memcpy(&names[at + 4 + 4 * units], name.data(), name.size());
}

} // namespace

// Used counts the bits taken in the last byte and must be 8 while Out is empty, since Out.back()
// needs a byte. The highest of the count bits goes first: 5 in three bits at the start of a byte
// gives 0xA0.
void MsbBitWriter::Put(uint64_t value, int count)
{
	for (int i = count - 1; i >= 0; i--)
	{
		if (Used == 8)
		{
			Out.push_back(0);
			Used = 0;
		}
		if ((value >> i) & 1)
			Out.back() |= (uint8_t)(0x80 >> Used);
		Used++;
	}
}

Bytes WriteHuffman(const uint8_t *data, size_t size)
{
	uint64_t counts[256] = {};
	for (size_t i = 0; i < size; i++)
		counts[data[i]]++;
	uint64_t most = *std::max_element(counts, counts + 256);
	uint16_t weights[256];
	for (int i = 0; i < 256; i++)
	{
		uint64_t w = counts[i];
		// Weights have 16 bits, so larger counts are scaled until the highest is 65535. A byte
		// that occurs keeps at least 1: with a highest count of 131070, 10 becomes 5 and 1 is
		// raised from 0 to 1.
		if (most > 0xFFFF && w > 0)
			w = std::max<uint64_t>(1, w * 0xFFFF / most);
		weights[i] = (uint16_t)w;
	}

	WriterTree tree;
	BuildWriterTree(weights, tree);
	std::vector<uint8_t> codes[256];
	for (int leaf = 0; leaf < 256; leaf++)
	{
		// The walk from leaf to root yields the last bit of the code first, hence the reversal
		// afterwards.
		for (int node = leaf; tree.Parent[node] != -1; node = tree.Parent[node])
			codes[leaf].push_back((uint8_t)tree.Bit[node]);
		std::reverse(codes[leaf].begin(), codes[leaf].end());
	}
	// The coded length is stored ahead of the codes, so it has to be summed before the header is
	// written.
	uint64_t codedBits = 0;
	for (size_t i = 0; i < size; i++)
		codedBits += codes[data[i]].size();

	MsbBitWriter header;
	PutSizeField(header, size);
	PutSizeField(header, (codedBits + 7) / 8);
	for (int i = 0; i < 256; i++)
	{
		// Each weight is stored as the difference from the one before: 5, 8, 6 become 5, +3, -2.
		int diff = i == 0 ? weights[0] : (int)weights[i] - (int)weights[i - 1];
		PutWeight(header, (uint32_t)std::abs(diff), diff < 0);
	}

	// The codes, least significant bit of each byte first.
	Bytes out = header.Out;
	// The codes begin on a fresh byte; bits left over in the last header byte stay zero.
	size_t start = out.size();
	out.resize(start + (size_t)((codedBits + 7) / 8), 0);
	uint64_t bit = 0;
	for (size_t i = 0; i < size; i++)
		for (uint8_t b : codes[data[i]])
		{
			if (b)
				out[start + bit / 8] |= (uint8_t)(1 << (bit % 8));
			bit++;
		}
	return out;
}

// Strings under four bytes are lengthened by the default string. Even and odd positions feed
// separate CRC-32 sums, "ace" and "bd" for "abcde". All four bytes of the first and the low three
// of the second make the seven key bytes, which the caller must have room for.
void WriterMakeKey(const std::string &keyString, uint8_t *key)
{
	std::string s = keyString.size() < 4 ? keyString + WriterDefaultKeyString : keyString;
	std::string even, odd;
	for (size_t i = 0; i < s.size(); i++)
		(i % 2 == 0 ? even : odd) += s[i];
	uint32_t c1 = (uint32_t)crc32(0, (const Bytef *)even.data(), (uInt)even.size());
	uint32_t c2 = (uint32_t)crc32(0, (const Bytef *)odd.data(), (uInt)odd.size());
	for (int i = 0; i < 4; i++)
		key[i] = (uint8_t)(c1 >> (8 * i));
	for (int i = 0; i < 3; i++)
		key[4 + i] = (uint8_t)(c2 >> (8 * i));
}

// Applying the same key and phase again undoes this. The phase chooses the first key byte: 10
// starts at key[3].
void WriterScramble(uint8_t *data, size_t size, uint64_t phase, const uint8_t *key)
{
	for (size_t i = 0; i < size; i++)
		data[i] ^= key[(phase + i) % 7];
}

WriterCoding WriteStages(const Bytes &data, bool lz, bool huffman, uint8_t span)
{
	WriterCoding coding;
	// All ones marks a stage that was not applied.
	coding.LzSize = coding.HuffmanSize = ~0ull;
	Bytes input = data;
	if (lz)
	{
		input = WriteLz(data);
		coding.LzSize = input.size();
	}
	if (!huffman)
	{
		coding.Stored = input;
		return coding;
	}
	// Only the first and last part are Huffman coded when the input is longer than both together;
	// 255 always codes the whole. With a span of 1, an input of 5000 bytes has 2048 coded, and the
	// middle 2952 follow unchanged.
	size_t part = (size_t)span * 1024;
	if (span == 255 || input.size() <= 2 * part)
	{
		coding.Stored = WriteHuffman(input);
		coding.HuffmanSize = coding.Stored.size();
		return coding;
	}
	Bytes ends(input.begin(), input.begin() + part);
	ends.insert(ends.end(), input.end() - part, input.end());
	coding.Stored = WriteHuffman(ends);
	// The size is taken before the middle is appended, so it also tells where the uncoded bytes
	// begin.
	coding.HuffmanSize = coding.Stored.size();
	coding.Stored.insert(coding.Stored.end(), input.begin() + part, input.end() - part);
	return coding;
}

Bytes WriteArchive(const std::vector<ArchiveWriterMember> &members, const ArchiveWriterOptions &options)
{
	uint32_t codePage = options.CodePage;
	std::string keyString = options.KeyString.substr(0, 63);

	// The tree.
	WriterNode root;
	for (const ArchiveWriterMember &member : members)
	{
		std::vector<std::string> parts = SplitPath(member.Path, codePage);
		WriterNode *node = &root;
		for (const std::string &part : parts)
			node = FindOrAddChild(node, part);
		// A directory created for a longer path gets its own member's data here, wherever that
		// member stands in the list. If a path occurs twice, the later member counts.
		node->Directory = member.Directory;
		node->Member = &member;
	}

	// Breadth first: the root's own entry, then each directory's entries in
	// one run, in the order the directories are numbered.
	std::vector<WriterNode *> dirs{&root};
	std::vector<WriterNode *> entries{&root};
	// The list grows during the loop, so it is walked by index. A directory's children are
	// appended together, which lets its record name them by first entry and count alone.
	for (size_t d = 0; d < dirs.size(); d++)
	{
		dirs[d]->DirOffset = d * 32;
		for (auto &child : dirs[d]->Children)
		{
			entries.push_back(child.get());
			if (child->Directory)
				dirs.push_back(child.get());
		}
	}
	Bytes names;
	for (size_t e = 0; e < entries.size(); e++)
	{
		entries[e]->EntryOffset = e * 72;
		entries[e]->NameOffset = names.size();
		PutNameEntry(names, entries[e] == &root ? std::string() : entries[e]->Name, codePage);
	}

	// Member data, each file scrambled with its own key.
	Bytes archive(64, 0);
	std::map<const WriterNode *, WriterCoding> codings;
	std::map<const WriterNode *, uint64_t> dataOffsets;
	for (WriterNode *node : entries)
	{
		if (node->Directory)
			continue;
		const ArchiveWriterMember &member = *node->Member;
		WriterCoding coding = WriteStages(member.Data, member.Lz, member.Huffman, options.Span);
		if (!options.NoKey)
		{
			// The names run from the file up to the top directory without separators: "a/b.txt"
			// adds "B.TXT" and then "A". Scrambling starts at the plain size, which a reader finds
			// in the file entry.
			std::string fileKeyString = keyString;
			for (const WriterNode *n = node; n != &root; n = n->Parent)
				fileKeyString += UpperName(n->Name, codePage);
			uint8_t key[7];
			WriterMakeKey(fileKeyString.substr(0, 2040), key);
			WriterScramble(coding.Stored.data(), coding.Stored.size(), member.Data.size(), key);
		}
		// Data offsets count from the end of the header, so the first file has 0.
		dataOffsets[node] = archive.size() - 64;
		archive.insert(archive.end(), coding.Stored.begin(), coding.Stored.end());
		codings[node] = coding;
	}

	// The information block: names, file entries, directory records.
	Bytes block = names;
	uint64_t fileTable = block.size();
	block.resize(fileTable + entries.size() * 72, 0);
	for (size_t e = 0; e < entries.size(); e++)
	{
		const WriterNode *node = entries[e];
		size_t at = fileTable + e * 72;
		uint64_t time = node->Member ? node->Member->Time : 0;
		Put64(block, at, node->NameOffset);
		Put64(block, at + 8, node->Directory ? 0x10 : 0x20);
		Put64(block, at + 16, time);
		Put64(block, at + 24, time);
		Put64(block, at + 32, time);
		if (node->Directory)
		{
			Put64(block, at + 40, node->DirOffset);
			Put64(block, at + 48, 0);
			Put64(block, at + 56, ~0ull);
			Put64(block, at + 64, ~0ull);
		}
		else
		{
			const WriterCoding &coding = codings.at(node);
			Put64(block, at + 40, dataOffsets.at(node));
			Put64(block, at + 48, node->Member->Data.size());
			Put64(block, at + 56, coding.LzSize);
			Put64(block, at + 64, coding.HuffmanSize);
		}
	}
	uint64_t dirTable = block.size();
	block.resize(dirTable + dirs.size() * 32, 0);
	for (size_t d = 0; d < dirs.size(); d++)
	{
		const WriterNode *dir = dirs[d];
		size_t at = dirTable + d * 32;
		Put64(block, at, dir->EntryOffset);
		// The root has no parent, and 0 could not say so, since it is the root's own offset.
		Put64(block, at + 8, dir == &root ? ~0ull : dir->Parent->DirOffset);
		Put64(block, at + 16, dir->Children.size());
		// An empty directory also stores 0 here, which is the root's entry, so the count has to be
		// looked at first.
		Put64(block, at + 24, dir->Children.empty() ? 0 : dir->Children.front()->EntryOffset);
	}

	Bytes stored = block;
	if (!options.PlainInfoBlock)
		stored = WriteHuffman(WriteLz(block));
	if (!options.NoKey)
	{
		// The block uses the archive key alone and phase 0, because a reader needs it before
		// knowing any names or sizes.
		uint8_t key[7];
		WriterMakeKey(keyString, key);
		WriterScramble(stored.data(), stored.size(), 0, key);
	}

	uint64_t infoOffset = archive.size();
	archive.insert(archive.end(), stored.begin(), stored.end());
	archive[0] = 'Z';
	archive[1] = 'Q';
	archive[2] = 8;
	// This is the plain size; the stored form runs from infoOffset to the end of the archive. The
	// two table offsets below count within the plain block.
	EncodePut32(archive, 4, (uint32_t)block.size());
	Put64(archive, 8, 64);
	Put64(archive, 16, infoOffset);
	Put64(archive, 24, fileTable);
	Put64(archive, 32, dirTable);
	EncodePut32(archive, 40, codePage);
	EncodePut32(archive, 44, (options.NoKey ? 1 : 0) | (options.PlainInfoBlock ? 2 : 0));
	archive[48] = options.Span;
	return archive;
}

Bytes MakeSampleData(size_t size, uint64_t seed)
{
	static const char *const words[] = {"the ", "archive ", "member ", "picture ", "sound ", "texture ", " = ",
		"\r\n", "0x", "float4 ", "return ", "if (", ") {", "}\r\n", "\t", "width ", "height ", "pixel "};
	WriterRandom random(seed);
	Bytes out;
	// A run adds at most 4063 bytes, or slightly more when a word ends it, so this reserve covers
	// the overshoot past size.
	out.reserve(size + 4096);
	while (out.size() < size)
	{
		size_t length = 64 + (size_t)random.Below(4000);
		switch (random.Below(4))
		{
		case 0:
			for (size_t end = out.size() + length; out.size() < end;)
			{
				const char *word = words[random.Below(sizeof(words) / sizeof(words[0]))];
				out.insert(out.end(), word, word + strlen(word));
			}
			break;
		case 1:
			out.insert(out.end(), length, (uint8_t)random.Below(256));
			break;
		case 2:
			// Records of 16 bytes with slowly rising counters resemble their neighbours without
			// being equal to them.
			for (uint32_t i = 0; i < length / 16; i++)
			{
				uint32_t record[4] = {i, i * 3, (uint32_t)random.Below(16), 0x3F800000u};
				const uint8_t *bytes = (const uint8_t *)record;
				out.insert(out.end(), bytes, bytes + sizeof(record));
			}
			break;
		default:
			for (size_t i = 0; i < length / 4; i++)
				out.push_back((uint8_t)random.Next());
			break;
		}
	}
	// The last run may go past the requested size and is cut here; a size of 0 skips the loop and
	// gives an empty result.
	out.resize(size);
	return out;
}
