// ArchiveWriter.h
// Writers for the library's archive format and codecs. The library only
// decodes; the shader packer, the tests and the benchmarks make their data
// with these, which follow the same format rules independently of the
// library's code (the CRC comes from zlib). Plain C++ over the LZ and Base64
// encoders of ZqEncode: it builds for the host as well as for Windows.

#ifndef ZQ_ARCHIVE_WRITER_H
#define ZQ_ARCHIVE_WRITER_H

#include "ZqEncode.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The tools' default key string (the library's documented default).
extern const char *const WriterDefaultKeyString;

// Packs fields most significant bit first, as the Huffman header has them.
struct MsbBitWriter
{
	Bytes Out;
	int Used = 8;
	void Put(uint64_t value, int count);
};

// A Huffman stream (weights from the byte counts, scaled to 16 bits).
Bytes WriteHuffman(const uint8_t *data, size_t size);
inline Bytes WriteHuffman(const Bytes &data)
{
	return WriteHuffman(data.data(), data.size());
}

// The 7-byte key of a key string, and the XOR scrambling.
void WriterMakeKey(const std::string &keyString, uint8_t *key);
void WriterScramble(uint8_t *data, size_t size, uint64_t phase, const uint8_t *key);

// The stored form of one file's data: LZ, then Huffman (whole, or the
// first and last span KB with the middle raw), not scrambled.
struct WriterCoding
{
	Bytes Stored;
	uint64_t LzSize;
	uint64_t HuffmanSize;
};
WriterCoding WriteStages(const Bytes &data, bool lz, bool huffman, uint8_t span);

struct ArchiveWriterMember
{
	std::string Path;      // components joined by '/', in the archive's code page
	Bytes Data;
	bool Directory = false;
	bool Lz = false;
	bool Huffman = false;
	uint64_t Time = 0;     // all three FILETIMEs
};

struct ArchiveWriterOptions
{
	std::string KeyString = WriterDefaultKeyString; // as given to the reader
	bool NoKey = false;
	bool PlainInfoBlock = false;
	uint32_t CodePage = 932;
	uint8_t Span = 255;
};

// A whole archive: header, member data, then the information block.
// Directories named in member paths are made as needed; entries keep the
// order they are given in.
Bytes WriteArchive(const std::vector<ArchiveWriterMember> &members, const ArchiveWriterOptions &options);

// A deterministic random source (xorshift64*), the same on every platform;
// named apart from ZqTestRandom.h's TestRandom, which the same test
// executable may use.
struct WriterRandom
{
	uint64_t State;

	explicit WriterRandom(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 1) {}
	uint64_t Next()
	{
		State ^= State >> 12;
		State ^= State << 25;
		State ^= State >> 27;
		return State * 0x2545F4914F6CDD1Dull;
	}
	// A value in [0, bound).
	uint64_t Below(uint64_t bound)
	{
		return Next() % bound;
	}
};

// Mixed sample data: text, runs of one byte, small binary records and
// random bytes, in chunks of varying length.
Bytes MakeSampleData(size_t size, uint64_t seed);

#endif
