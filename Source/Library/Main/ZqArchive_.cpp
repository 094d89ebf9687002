// ZqArchive_.cpp
// The archive format and its codecs: LZ, Huffman, Base64, CRC-32, keys and
// scrambling, the coding stages of a stored file and the check of a decoded
// information block; the archive reader with its lookup, searches and
// member streams; the archive-as-directory file-access set.

#include "ZqArchive_.h"

#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace
{

// ---------------------------------------------------------------------------
// Unaligned little-endian access.

inline uint16_t Load16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t Load32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

inline uint64_t Load64(const uint8_t *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return v;
}

inline void Store64(uint8_t *p, uint64_t v)
{
	memcpy(p, &v, 8);
}

inline int LowestSetBit(uint64_t v)
{
	return __builtin_ctzll(v);
}

// ---------------------------------------------------------------------------
// CRC-32. Long runs are folded 64 bytes at a time with carry-less
// multiplication where the processor has it; the rest goes eight bytes per
// step through eight tables (table 0 is the classic byte table).

struct Crc32Tables
{
	uint32_t Table[8][256];
	bool Folding;

	Crc32Tables()
	{
		for (uint32_t i = 0; i < 256; i++)
		{
			uint32_t c = i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
			Table[0][i] = c;
		}
		for (uint32_t i = 0; i < 256; i++)
			for (int t = 1; t < 8; t++)
				Table[t][i] = (Table[t - 1][i] >> 8) ^ Table[0][Table[t - 1][i] & 0xFF];

		Folding = false;
#if defined(__x86_64__) || defined(__i386__)
		unsigned a, b, c, d;
		// PCLMULQDQ (ECX bit 1) and SSE2 (EDX bit 26).
		if (__get_cpuid(1, &a, &b, &c, &d))
			Folding = (c & (1u << 1)) != 0 && (d & (1u << 26)) != 0;
#endif
	}
};

const Crc32Tables &GetCrc32Tables()
{
	// Built on the first call, safely even when two threads make it.
	static const Crc32Tables tables;
	return tables;
}

#if defined(__x86_64__) || defined(__i386__)
#define ZQ_CRC_FOLD_TARGET __attribute__((target("pclmul,sse2")))

ZQ_CRC_FOLD_TARGET inline __m128i Crc32Load(const uint8_t *p)
{
	return _mm_loadu_si128((const __m128i *)p);
}

// x carried forward by the distance the constants k stand for, plus next.
ZQ_CRC_FOLD_TARGET inline __m128i Crc32FoldStep(__m128i x, __m128i k, __m128i next)
{
	return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds length bytes (a multiple of 16, at least 64) into the CRC register:
// four 128-bit lanes are carried forward by 512 bits per step, joined, and
// the 128-bit remainder is reduced to 32 bits (Barrett). The constants are
// powers of x modulo the bit-reflected polynomial.
ZQ_CRC_FOLD_TARGET uint32_t Crc32Fold(uint32_t crc, const uint8_t *p, size_t length)
{
	const __m128i fold4 = _mm_set_epi64x(0x1C6E41596ll, 0x154442BD4ll);
	const __m128i fold1 = _mm_set_epi64x(0x0CCAA009Ell, 0x1751997D0ll);
	const __m128i fold32 = _mm_set_epi64x(0, 0x163CD6124ll);
	const __m128i barrett = _mm_set_epi64x(0x1F7011641ll, 0x1DB710641ll);
	const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);

	__m128i x0 = _mm_xor_si128(Crc32Load(p), _mm_cvtsi32_si128((int)crc));
	__m128i x1 = Crc32Load(p + 16), x2 = Crc32Load(p + 32), x3 = Crc32Load(p + 48);
	p += 64;
	length -= 64;
	while (length >= 64)
	{
		x0 = Crc32FoldStep(x0, fold4, Crc32Load(p));
		x1 = Crc32FoldStep(x1, fold4, Crc32Load(p + 16));
		x2 = Crc32FoldStep(x2, fold4, Crc32Load(p + 32));
		x3 = Crc32FoldStep(x3, fold4, Crc32Load(p + 48));
		p += 64;
		length -= 64;
	}
	__m128i x = Crc32FoldStep(Crc32FoldStep(Crc32FoldStep(x0, fold1, x1), fold1, x2), fold1, x3);
	for (; length >= 16; p += 16, length -= 16)
		x = Crc32FoldStep(x, fold1, Crc32Load(p));

	x = _mm_xor_si128(_mm_clmulepi64_si128(x, fold1, 0x10), _mm_srli_si128(x, 8));
	x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), fold32, 0x00), _mm_srli_si128(x, 4));
	__m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10), low32);
	x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, barrett, 0x00));
	return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(x, 4));
}
#endif

// Runs the (uncomplemented) CRC register over length bytes.
uint32_t Crc32Update(uint32_t crc, const uint8_t *p, size_t length)
{
	const Crc32Tables &t = GetCrc32Tables();
#if defined(__x86_64__) || defined(__i386__)
	if (length >= 64 && t.Folding)
	{
		size_t n = length & ~(size_t)15;
		crc = Crc32Fold(crc, p, n);
		p += n;
		length -= n;
	}
#endif
	while (length >= 8)
	{
		uint32_t lo = Load32(p) ^ crc;
		uint32_t hi = Load32(p + 4);
		crc = t.Table[7][lo & 0xFF] ^ t.Table[6][(lo >> 8) & 0xFF] ^ t.Table[5][(lo >> 16) & 0xFF] ^ t.Table[4][lo >> 24] ^
			t.Table[3][hi & 0xFF] ^ t.Table[2][(hi >> 8) & 0xFF] ^ t.Table[1][(hi >> 16) & 0xFF] ^ t.Table[0][hi >> 24];
		p += 8;
		length -= 8;
	}
	while (length-- > 0)
		crc = t.Table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
	return crc;
}

// ---------------------------------------------------------------------------
// LZ.

// Decodes the body [in, inEnd) into exactly [out, outEnd). 0 or -1.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse2")))
#endif
int LzDecodeBody(const uint8_t *in, const uint8_t *inEnd, uint8_t escape, uint8_t *out, uint8_t *const outEnd)
{
	uint8_t *const outStart = out;
	uint64_t lastDistance = 0;
#if defined(__x86_64__) || defined(__i386__)
	const __m128i escapes16 = _mm_set1_epi8((char)escape);
#else
	const uint64_t escapes = escape * 0x0101010101010101ull;
#endif

	for (;;)
	{
		// A run of literals, sixteen (or, without vectors, eight) at a time
		// while both sides have room: the bytes are stored whole and the
		// output advanced only up to the first escape byte among them.
#if defined(__x86_64__) || defined(__i386__)
		while (inEnd - in >= 16 && outEnd - out >= 16)
		{
			__m128i x = _mm_loadu_si128((const __m128i *)in);
			_mm_storeu_si128((__m128i *)out, x);
			unsigned found = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, escapes16));
			if (found != 0)
			{
				int n = __builtin_ctz(found);
				in += n;
				out += n;
				break;
			}
			in += 16;
			out += 16;
		}
#else
		while (inEnd - in >= 8 && outEnd - out >= 8)
		{
			uint64_t word = Load64(in);
			uint64_t x = word ^ escapes;
			uint64_t found = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
			Store64(out, word);
			if (found != 0)
			{
				int n = LowestSetBit(found) >> 3;
				in += n;
				out += n;
				break;
			}
			in += 8;
			out += 8;
		}
#endif
		while (in < inEnd && *in != escape)
		{
			if (out == outEnd)
				return -1;
			*out++ = *in++;
		}
		if (in == inEnd)
			break;

		// An escape: a literal escape byte or a match.
		if (inEnd - in < 2)
			return -1;
		uint32_t code = in[1];
		in += 2;
		if (code == escape)
		{
			if (out == outEnd)
				return -1;
			*out++ = escape;
			continue;
		}
		if (code > escape)
			code--;

		uint64_t length = code >> 3;
		uint64_t distance;
		if (inEnd - in >= 5)
		{
			// Length byte and distance field without a branch on their
			// kinds: the four bytes ahead are read whole and cut to the
			// field.
			static const uint32_t FieldMask[4] = {0xFF, 0xFFFF, 0xFFFFFF, 0};
			static const uint8_t FieldBytes[4] = {1, 2, 3, 0};
			const uint64_t extended = (code >> 2) & 1;
			length = (length | ((uint64_t)in[0] << 5 & (0 - extended))) + 4;
			in += extended;
			const uint32_t kind = code & 3;
			const uint32_t field = Load32(in) & FieldMask[kind];
			in += FieldBytes[kind];
			distance = kind == 3 ? lastDistance + 1 : (uint64_t)field + 1;
		}
		else
		{
			if (code & 4)
			{
				if (in == inEnd)
					return -1;
				length |= (uint64_t)*in++ << 5;
			}
			length += 4;

			switch (code & 3)
			{
			case 0:
				if (inEnd - in < 1)
					return -1;
				distance = (uint64_t)in[0] + 1;
				in += 1;
				break;
			case 1:
				if (inEnd - in < 2)
					return -1;
				distance = (uint64_t)Load16(in) + 1;
				in += 2;
				break;
			case 2:
				if (inEnd - in < 3)
					return -1;
				distance = (uint64_t)(in[0] | in[1] << 8 | in[2] << 16) + 1;
				in += 3;
				break;
			default:
				distance = lastDistance + 1;
				break;
			}
		}
		lastDistance = distance;

		if (distance > (uint64_t)(out - outStart) || length > (uint64_t)(outEnd - out))
			return -1;

		uint8_t *from = out - distance;
#if defined(__x86_64__) || defined(__i386__)
		if (distance >= 16 && (uint64_t)(outEnd - out) >= length + 16)
		{
			// Sixteen bytes at a time, as below; most matches take one.
			uint8_t *end = out + length;
			_mm_storeu_si128((__m128i *)out, _mm_loadu_si128((const __m128i *)from));
			for (out += 16, from += 16; out < end; out += 16, from += 16)
				_mm_storeu_si128((__m128i *)out, _mm_loadu_si128((const __m128i *)from));
			out = end;
		}
		else
#endif
		if (distance >= 8 && (uint64_t)(outEnd - out) >= length + 8)
		{
			// Eight bytes at a time; the last store may run up to seven
			// bytes past the match, which later items overwrite.
			uint8_t *end = out + length;
			do
			{
				Store64(out, Load64(from));
				out += 8;
				from += 8;
			} while (out < end);
			out = end;
		}
		else
		{
			// Copy in blocks that double from the distance upwards: after
			// each block the repeated pattern is twice as long.
			while (length > 0)
			{
				uint64_t n = (uint64_t)(out - from);
				if (n > length)
					n = length;
				memcpy(out, from, (size_t)n);
				out += n;
				length -= n;
			}
		}
	}
	return out == outEnd ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Huffman.

constexpr int HuffmanLeaves = 256;
constexpr int HuffmanNodes = 511;
constexpr int HuffmanRoot = 510;
constexpr int HuffmanTableBits = 9;

struct HuffmanTree
{
	int16_t Child[2][HuffmanNodes];
	// Per 9-bit window (first bit in bit 0): the node reached, and in the
	// top bits the depth consumed to reach it.
	uint16_t Table[1 << HuffmanTableBits];
};

// Builds the tree from the 256 leaf weights: 255 times the two parentless
// nodes of least weight are joined (the lower index wins on equal weights),
// the lighter one under bit 0. The merged weights never decrease, so the
// leaves sorted by weight and index and the merged nodes in creation order
// form two queues whose fronts hold the two nodes to join.
void BuildHuffmanTree(const uint16_t *weights, HuffmanTree *tree)
{
	uint32_t leafOrder[HuffmanLeaves];
	for (int i = 0; i < HuffmanLeaves; i++)
		leafOrder[i] = (uint32_t)weights[i] << 8 | (uint32_t)i;
	// Insertion sort by weight then index; 256 keys.
	for (int i = 1; i < HuffmanLeaves; i++)
	{
		uint32_t key = leafOrder[i];
		int j = i - 1;
		while (j >= 0 && leafOrder[j] > key)
		{
			leafOrder[j + 1] = leafOrder[j];
			j--;
		}
		leafOrder[j + 1] = key;
	}

	uint64_t mergedWeight[HuffmanNodes - HuffmanLeaves];
	int leafNext = 0;
	int mergedNext = 0;
	for (int node = HuffmanLeaves; node < HuffmanNodes; node++)
	{
		int pick[2];
		uint64_t pickWeight[2];
		for (int k = 0; k < 2; k++)
		{
			bool leafLeft = leafNext < HuffmanLeaves;
			bool mergedLeft = mergedNext < node - HuffmanLeaves;
			// On equal weights the leaf wins: its index is lower.
			if (leafLeft && (!mergedLeft || (leafOrder[leafNext] >> 8) <= mergedWeight[mergedNext]))
			{
				pick[k] = (int)(leafOrder[leafNext] & 0xFF);
				pickWeight[k] = leafOrder[leafNext] >> 8;
				leafNext++;
			}
			else
			{
				pick[k] = HuffmanLeaves + mergedNext;
				pickWeight[k] = mergedWeight[mergedNext];
				mergedNext++;
			}
		}
		tree->Child[0][node] = (int16_t)pick[0];
		tree->Child[1][node] = (int16_t)pick[1];
		mergedWeight[node - HuffmanLeaves] = pickWeight[0] + pickWeight[1];
	}
	for (int i = 0; i < HuffmanLeaves; i++)
		tree->Child[0][i] = tree->Child[1][i] = -1;

	// The table names, for each window, the node its bits lead to from the
	// root: a leaf reached within 9 bits, else the node at depth 9.
	for (int window = 0; window < 1 << HuffmanTableBits; window++)
	{
		int node = HuffmanRoot;
		int depth = 0;
		while (node >= HuffmanLeaves && depth < HuffmanTableBits)
		{
			node = tree->Child[(window >> depth) & 1][node];
			depth++;
		}
		tree->Table[window] = (uint16_t)(node | depth << HuffmanTableBits);
	}
}

// Follows a code longer than the table from the depth-9 node to its leaf,
// bit by bit. The leaf, or -1 when the code runs past the data.
int HuffmanFinishLongCode(const HuffmanTree &tree, unsigned node, const uint8_t *&in, const uint8_t *inEnd,
	uint64_t &bits, unsigned &count)
{
	while (node >= HuffmanLeaves)
	{
		if (count == 0)
		{
			if (in == inEnd)
				return -1;
			bits = *in++;
			count = 8;
		}
		node = (unsigned)tree.Child[bits & 1][node];
		bits >>= 1;
		count--;
	}
	return (int)node;
}

// Two codes per lookup: for each 12-bit window, the leaf of a first code of
// up to 9 bits and, when the code after it also ends within the window,
// that one's leaf too. An entry holds the bits both take in its low bits
// (so that it shifts the bit buffer as it stands), the first leaf in bits
// 8-15, the second in bits 16-23 and the leaves it gives (1 or 2) from bit
// 24; 0 when the first code is longer than 9 bits, which the one-code
// table then decodes.
constexpr int HuffmanPairBits = 12;

void BuildHuffmanPairs(const HuffmanTree &tree, uint32_t *pairs)
{
	const unsigned windowMask = (1 << HuffmanTableBits) - 1;
	for (unsigned window = 0; window < 1u << HuffmanPairBits; window++)
	{
		unsigned first = tree.Table[window & windowMask];
		unsigned node = first & windowMask, depth = first >> HuffmanTableBits;
		if (node >= HuffmanLeaves)
		{
			pairs[window] = 0;
			continue;
		}
		unsigned second = tree.Table[(window >> depth) & windowMask];
		unsigned node2 = second & windowMask, depth2 = second >> HuffmanTableBits;
		if (node2 < HuffmanLeaves && depth + depth2 <= HuffmanPairBits)
			pairs[window] = (depth + depth2) | node << 8 | node2 << 16 | 2u << 24;
		else
			pairs[window] = depth | node << 8 | 1u << 24;
	}
}

// Decodes size bytes of LSB-first coded data [in, inEnd) into out. 0 or -1.
// Long outputs first build the two-code table, which short ones would not
// repay.
int HuffmanDecodeData(const HuffmanTree &tree, const uint8_t *in, const uint8_t *inEnd, uint8_t *out, uint64_t size)
{
	const unsigned windowMask = (1 << HuffmanTableBits) - 1;
	uint8_t *const outEnd = out + size;
	uint64_t bits = 0;
	unsigned count = 0;

	if (size >= 16384)
	{
		uint32_t pairs[1 << HuffmanPairBits];
		BuildHuffmanPairs(tree, pairs);
		const unsigned pairMask = (1 << HuffmanPairBits) - 1;
		// Refilled to 56 bits or more, which hold four windows' worth of
		// codes; each round writes up to eight bytes.
		while (inEnd - in >= 8 && outEnd - out >= 8)
		{
			bits |= Load64(in) << count;
			in += (63 - count) >> 3;
			count |= 56;
			for (int k = 0; k < 4; k++)
			{
				uint32_t pair = pairs[bits & pairMask];
				if (pair == 0)
				{
					unsigned entry = tree.Table[bits & windowMask];
					unsigned depth = entry >> HuffmanTableBits;
					bits >>= depth;
					count -= depth;
					int leaf = HuffmanFinishLongCode(tree, entry & windowMask, in, inEnd, bits, count);
					if (leaf < 0)
						return -1;
					*out++ = (uint8_t)leaf;
					break;
				}
				out[0] = (uint8_t)(pair >> 8);
				out[1] = (uint8_t)(pair >> 16);
				out += pair >> 24;
				bits >>= pair & 63;
				count -= pair & 63;
			}
		}
	}

	// While at least 8 bytes are left on both sides: refill to 56 bits or
	// more, which hold six codes of up to 9 bits.
	while (inEnd - in >= 8 && outEnd - out >= 6)
	{
		bits |= Load64(in) << count;
		in += (63 - count) >> 3;
		count |= 56;
		for (int k = 0; k < 6; k++)
		{
			unsigned entry = tree.Table[bits & windowMask];
			unsigned node = entry & windowMask;
			unsigned depth = entry >> HuffmanTableBits;
			bits >>= depth;
			count -= depth;
			if (node >= HuffmanLeaves)
			{
				int leaf = HuffmanFinishLongCode(tree, node, in, inEnd, bits, count);
				if (leaf < 0)
					return -1;
				*out++ = (uint8_t)leaf;
				break;
			}
			*out++ = (uint8_t)node;
		}
	}

	// The rest, with every step checked against the end of the data.
	while (out < outEnd)
	{
		while (count <= 56 && in < inEnd)
		{
			bits |= (uint64_t)*in++ << count;
			count += 8;
		}
		unsigned entry = tree.Table[bits & windowMask];
		unsigned depth = entry >> HuffmanTableBits;
		if (depth > count)
			return -1; // the code runs past the data
		bits >>= depth;
		count -= depth;
		int leaf = HuffmanFinishLongCode(tree, entry & windowMask, in, inEnd, bits, count);
		if (leaf < 0)
			return -1;
		*out++ = (uint8_t)leaf;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Base64.

struct Base64Table
{
	uint8_t Value[256];

	Base64Table()
	{
		memset(Value, 0, sizeof(Value));
		for (int i = 0; i < 26; i++)
		{
			Value['A' + i] = (uint8_t)i;
			Value['a' + i] = (uint8_t)(26 + i);
		}
		for (int i = 0; i < 10; i++)
			Value['0' + i] = (uint8_t)(52 + i);
		Value['+'] = 62;
		Value['/'] = 63;
	}
};

const Base64Table &GetBase64Table()
{
	static const Base64Table table;
	return table;
}

// ---------------------------------------------------------------------------
// Format.

char DefaultKeyString[9] = "ZQARCKEY";

// Bytes per code unit of names stored in a code page.
uint64_t NameUnitSize(uint32_t codePage)
{
	int size = CodeUnitSize((TextEncodingId)codePage);
	return size > 0 ? (uint64_t)size : 1;
}

// Byte length of the 0-terminated text at p within limit bytes, counted in
// code units of unitSize; -1 when no terminator lies within the limit.
int64_t TextByteLength(const uint8_t *p, uint64_t limit, uint64_t unitSize)
{
	for (uint64_t i = 0; i + unitSize <= limit; i += unitSize)
	{
		bool zero = true;
		for (uint64_t b = 0; b < unitSize; b++)
			zero = zero && p[i + b] == 0;
		if (zero)
			return (int64_t)i;
	}
	return -1;
}

ArchiveFileEntry LoadFileEntry(const void *p)
{
	ArchiveFileEntry entry;
	memcpy(&entry, p, sizeof(entry));
	return entry;
}

ArchiveDirEntry LoadDirEntry(const void *p)
{
	ArchiveDirEntry dir;
	memcpy(&dir, p, sizeof(dir));
	return dir;
}

// True when [offset, offset + length) lies within size bytes.
bool RangeFits(uint64_t offset, uint64_t length, uint64_t size)
{
	return offset <= size && length <= size - offset;
}

// Checks the name entry at nameOffset of a block: both copies inside it and
// 0-terminated.
bool NameEntryFits(const uint8_t *block, uint64_t blockSize, uint64_t nameOffset, uint64_t unitSize)
{
	if (!RangeFits(nameOffset, 4, blockSize))
		return false;
	uint64_t copySize = 4 * (uint64_t)Load16(block + nameOffset);
	if (!RangeFits(nameOffset + 4, 2 * copySize, blockSize))
		return false;
	return TextByteLength(block + nameOffset + 4, copySize, unitSize) >= 0 &&
		TextByteLength(block + nameOffset + 4 + copySize, copySize, unitSize) >= 0;
}

// Appends an entry's upper-cased name to the key string being built, up to
// the usable size of the buffer; returns the new length.
uint32_t AppendUpperName(const ArchiveContext *context, const ArchiveFileEntry &entry, char *buffer, uint32_t length)
{
	const uint8_t *nameEntry = context->NameTable + entry.NameOffset;
	uint64_t copySize = 4 * (uint64_t)Load16(nameEntry);
	int64_t nameLength = TextByteLength(nameEntry + 4, copySize, NameUnitSize(context->NameCodePage));
	if (nameLength < 0)
		nameLength = 0;
	uint64_t room = ZQ_ARCHIVE_FILE_KEY_MAX - length;
	uint64_t n = (uint64_t)nameLength < room ? (uint64_t)nameLength : room;
	memcpy(buffer + length, nameEntry + 4, (size_t)n);
	return length + (uint32_t)n;
}

} // namespace

// ---------------------------------------------------------------------------
// Codecs.

uint64_t Archive_ReadBits(ArchiveBitReader *reader, int32_t count)
{
	count &= 255;
	uint64_t value = 0;
	for (int32_t i = 0; i < count; i++)
	{
		uint64_t bit = 0;
		if (reader->ByteIndex < reader->Size)
			bit = (reader->Data[reader->ByteIndex] >> (7 - reader->BitIndex)) & 1;
		else
			reader->Overrun = 1;
		value = value << 1 | bit;
		if (++reader->BitIndex == 8)
		{
			reader->BitIndex = 0;
			reader->ByteIndex++;
		}
	}
	return value;
}

uint32_t Archive_DecodeLz(const void *source, uint64_t sourceSize, void *destination, uint64_t destinationSize)
{
	const uint8_t *in = (const uint8_t *)source;
	if (in == NULL || sourceSize < 9)
		return ZQ_ARCHIVE_DECODE_FAILED;
	uint32_t decodedSize = Load32(in);
	uint32_t streamSize = Load32(in + 4);
	if (streamSize < 9 || streamSize > sourceSize)
		return ZQ_ARCHIVE_DECODE_FAILED;
	if (destination == NULL)
		return decodedSize;
	if (decodedSize > destinationSize)
		return ZQ_ARCHIVE_DECODE_FAILED;
	uint8_t *out = (uint8_t *)destination;
	if (LzDecodeBody(in + 9, in + streamSize, in[8], out, out + decodedSize) != 0)
		return ZQ_ARCHIVE_DECODE_FAILED;
	return decodedSize;
}

uint64_t Archive_DecodeHuffman(const void *source, uint64_t sourceSize, void *destination, uint64_t destinationSize)
{
	if (source == NULL)
		return ZQ_ARCHIVE_DECODE_FAILED64;
	ArchiveBitReader reader = {(const uint8_t *)source, sourceSize, 0, 0, 0};
	uint64_t decodedSize = Archive_ReadBits(&reader, (int32_t)Archive_ReadBits(&reader, 6) + 1);
	if (reader.Overrun)
		return ZQ_ARCHIVE_DECODE_FAILED64;
	if (destination == NULL)
		return decodedSize;
	if (decodedSize > destinationSize)
		return ZQ_ARCHIVE_DECODE_FAILED64;

	// The coded size, which decoding does not need.
	Archive_ReadBits(&reader, (int32_t)Archive_ReadBits(&reader, 6) + 1);

	// The weights: the first as it stands, each later one as a signed
	// difference from the one before, in 16-bit wrapping arithmetic.
	uint16_t weights[HuffmanLeaves];
	uint16_t weight = 0;
	for (int i = 0; i < HuffmanLeaves; i++)
	{
		int32_t width = ((int32_t)Archive_ReadBits(&reader, 3) + 1) * 2;
		uint64_t negative = Archive_ReadBits(&reader, 1);
		uint16_t value = (uint16_t)Archive_ReadBits(&reader, width);
		if (i == 0)
			weight = value;
		else if (negative)
			weight = (uint16_t)(weight - value);
		else
			weight = (uint16_t)(weight + value);
		weights[i] = weight;
	}
	if (reader.Overrun)
		return ZQ_ARCHIVE_DECODE_FAILED64;

	uint64_t dataStart = reader.ByteIndex + (reader.BitIndex != 0 ? 1 : 0);
	if (dataStart > sourceSize)
		return ZQ_ARCHIVE_DECODE_FAILED64;

	HuffmanTree tree;
	BuildHuffmanTree(weights, &tree);
	const uint8_t *in = (const uint8_t *)source;
	if (HuffmanDecodeData(tree, in + dataStart, in + sourceSize, (uint8_t *)destination, decodedSize) != 0)
		return ZQ_ARCHIVE_DECODE_FAILED64;
	return decodedSize;
}

uint32_t Archive_DecodeBase64(const char *text, uint64_t textLength, void *destination, uint64_t destinationSize)
{
	if (text == NULL || textLength < 6)
		return ZQ_ARCHIVE_DECODE_FAILED;
	const uint8_t *value = GetBase64Table().Value;
	const uint8_t *in = (const uint8_t *)text;
	uint32_t c[6];
	for (int i = 0; i < 6; i++)
		c[i] = value[in[i]];
	uint32_t size = (c[0] << 2 | c[1] >> 4) & 0xFF;
	size |= ((c[1] << 4 | c[2] >> 2) & 0xFF) << 8;
	size |= ((c[2] << 6 | c[3]) & 0xFF) << 16;
	size |= ((c[4] << 2 | c[5] >> 4) & 0xFF) << 24;
	if (destination == NULL)
		return size;

	uint64_t groups = size / 3;
	uint32_t rest = size % 3;
	uint64_t needed = 6 + groups * 4 + (rest == 0 ? 0 : rest + 1);
	if (size > destinationSize || needed > textLength)
		return ZQ_ARCHIVE_DECODE_FAILED;

	// Each group is read before its bytes are written, and the output stays
	// behind the input, so the destination may be the text itself.
	uint8_t *out = (uint8_t *)destination;
	in += 6;
	for (uint64_t g = 0; g < groups; g++)
	{
		uint32_t c0 = value[in[0]], c1 = value[in[1]], c2 = value[in[2]], c3 = value[in[3]];
		out[0] = (uint8_t)(c0 << 2 | c1 >> 4);
		out[1] = (uint8_t)(c1 << 4 | c2 >> 2);
		out[2] = (uint8_t)(c2 << 6 | c3);
		in += 4;
		out += 3;
	}
	if (rest > 0)
	{
		uint32_t c0 = value[in[0]], c1 = value[in[1]];
		uint32_t c2 = rest == 2 ? value[in[2]] : 0;
		out[0] = (uint8_t)(c0 << 2 | c1 >> 4);
		if (rest == 2)
			out[1] = (uint8_t)(c1 << 4 | c2 >> 2);
	}
	return size;
}

uint32_t Archive_Crc32(const void *data, size_t length)
{
	return ~Crc32Update(0xFFFFFFFFu, (const uint8_t *)data, length);
}

// ---------------------------------------------------------------------------
// Format.

const char *Archive_GetDefaultKeyString(void)
{
	return DefaultKeyString;
}

int Archive_SetDefaultKeyString(const char *keyString)
{
	if (keyString == NULL || strlen(keyString) != 8)
		return -1;
	for (int i = 0; i < 8; i++)
		if (keyString[i] < 'A' || keyString[i] > 'Z')
			return -1;
	memcpy(DefaultKeyString, keyString, 9);
	return 0;
}

void Archive_MakeKey(const void *keyString, size_t length, uint8_t *keyOut)
{
	const uint8_t *text = (const uint8_t *)keyString;
	if (text == NULL)
		length = 0;
	else if (length == 0)
		length = strlen((const char *)text);

	// A string shorter than 4 bytes is followed by the default key string.
	// The CRCs run over its even- and odd-position bytes.
	const uint8_t *tail = (const uint8_t *)DefaultKeyString;
	size_t total = length < 4 ? length + strlen(DefaultKeyString) : length;
	const Crc32Tables &t = GetCrc32Tables();
	uint32_t crc[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
	for (size_t i = 0; i < total; i++)
	{
		uint8_t b = i < length ? text[i] : tail[i - length];
		uint32_t &c = crc[i & 1];
		c = t.Table[0][(c ^ b) & 0xFF] ^ (c >> 8);
	}
	uint32_t even = ~crc[0];
	uint32_t odd = ~crc[1];
	for (int i = 0; i < 4; i++)
		keyOut[i] = (uint8_t)(even >> (8 * i));
	for (int i = 0; i < 3; i++)
		keyOut[4 + i] = (uint8_t)(odd >> (8 * i));
}

void Archive_Scramble(void *data, uint64_t length, uint64_t phase, const uint8_t *key)
{
	uint8_t *p = (uint8_t *)data;
	unsigned r = (unsigned)(phase % ZQ_ARCHIVE_KEY_SIZE);

	// The key repeats every 7 bytes, so 8 bytes starting at key position r
	// are followed by 8 starting at r + 1: one word per starting position.
	uint8_t repeated[ZQ_ARCHIVE_KEY_SIZE + 8];
	for (int i = 0; i < ZQ_ARCHIVE_KEY_SIZE + 8; i++)
		repeated[i] = key[i % ZQ_ARCHIVE_KEY_SIZE];
	uint64_t words[ZQ_ARCHIVE_KEY_SIZE];
	for (int i = 0; i < ZQ_ARCHIVE_KEY_SIZE; i++)
		words[i] = Load64(repeated + i);

	while (length >= 8)
	{
		Store64(p, Load64(p) ^ words[r]);
		p += 8;
		length -= 8;
		if (++r == ZQ_ARCHIVE_KEY_SIZE)
			r = 0;
	}
	while (length-- > 0)
	{
		*p++ ^= key[r];
		if (++r == ZQ_ARCHIVE_KEY_SIZE)
			r = 0;
	}
}

int Archive_CheckHeader(const ArchiveHeader *header)
{
	if (header->Magic[0] != 'Z' || header->Magic[1] != 'Q')
		return -1;
	return header->Version == ZQ_ARCHIVE_VERSION ? 0 : -1;
}

uint32_t Archive_CheckCodePage(uint32_t codePage)
{
	switch (codePage)
	{
	case 932:
	case 936:
	case 949:
	case 950:
	case 1200:
	case 1201:
	case 1252:
	case 32764:
	case 32766:
	case 32767:
	case 65001:
		return codePage;
	default:
		return ZQ_ARCHIVE_DEFAULT_CODE_PAGE;
	}
}

uint64_t Archive_GetStoredSize(const ArchiveFileEntry *entry, uint8_t span)
{
	bool lz = entry->LzSize != ZQ_ARCHIVE_NOT_CODED;
	uint64_t input = lz ? entry->LzSize : entry->Size;
	if (entry->HuffmanSize == ZQ_ARCHIVE_NOT_CODED)
		return input;
	uint64_t coded = (uint64_t)span * 2048;
	if (span == ZQ_ARCHIVE_SPAN_WHOLE || input <= coded)
		return entry->HuffmanSize;
	uint64_t middle = input - coded;
	if (entry->HuffmanSize > ZQ_ARCHIVE_NOT_CODED - 1 - middle)
		return ZQ_ARCHIVE_NOT_CODED;
	return entry->HuffmanSize + middle;
}

uint64_t Archive_GetDecodeWorkSize(const ArchiveFileEntry *entry)
{
	if (entry->LzSize != ZQ_ARCHIVE_NOT_CODED && entry->HuffmanSize != ZQ_ARCHIVE_NOT_CODED)
		return entry->LzSize;
	return 0;
}

int Archive_DecodeStored(const void *stored, uint64_t storedSize, const ArchiveFileEntry *entry, uint8_t span,
	void *work, uint64_t workSize, void *destination, uint64_t destinationSize)
{
	const uint8_t *in = (const uint8_t *)stored;
	uint64_t size = entry->Size;
	bool lz = entry->LzSize != ZQ_ARCHIVE_NOT_CODED;
	bool huffman = entry->HuffmanSize != ZQ_ARCHIVE_NOT_CODED;
	uint64_t input = lz ? entry->LzSize : size;
	if (size > destinationSize)
		return -1;

	if (!huffman)
	{
		if (input > storedSize)
			return -1;
		if (!lz)
		{
			if (size > 0)
				memcpy(destination, in, (size_t)size);
			return 0;
		}
		return Archive_DecodeLz(in, input, destination, size) == size ? 0 : -1;
	}

	// The Huffman stage rebuilds the LZ stream in the work buffer, or the
	// plain bytes in the destination.
	uint8_t *target = (uint8_t *)destination;
	if (lz)
	{
		if (work == NULL || workSize < input)
			return -1;
		target = (uint8_t *)work;
	}
	uint64_t huffmanSize = entry->HuffmanSize;
	if (huffmanSize > storedSize)
		return -1;
	uint64_t coded = (uint64_t)span * 2048;
	if (span == ZQ_ARCHIVE_SPAN_WHOLE || input <= coded)
	{
		if (Archive_DecodeHuffman(in, huffmanSize, target, input) != input)
			return -1;
	}
	else
	{
		// The first and last span × 1024 bytes were coded together; the
		// middle follows the Huffman stream unchanged.
		uint64_t part = coded / 2;
		uint64_t middle = input - coded;
		if (storedSize - huffmanSize < middle)
			return -1;
		if (Archive_DecodeHuffman(in, huffmanSize, target, coded) != coded)
			return -1;
		memmove(target + input - part, target + part, (size_t)part);
		memcpy(target + part, in + huffmanSize, (size_t)middle);
	}

	if (lz && Archive_DecodeLz(target, input, destination, size) != size)
		return -1;
	return 0;
}

int Archive_AttachInfoBlock(ArchiveContext *context, uint8_t *block, uint64_t blockSize, uint64_t archiveSize)
{
	const ArchiveHeader &header = context->Header;
	uint64_t fileTable = header.FileEntryTableOffset;
	uint64_t dirTable = header.DirTableOffset;
	if (block == NULL || fileTable > blockSize || dirTable > blockSize)
		return -1;
	uint64_t fileTableSize = blockSize - fileTable;
	uint64_t dirTableSize = blockSize - dirTable;
	uint64_t unitSize = NameUnitSize(context->NameCodePage);
	const uint8_t *files = block + fileTable;
	const uint8_t *dirs = block + dirTable;
	if (dirTableSize < sizeof(ArchiveDirEntry))
		return -1;
	ArchiveDirEntry dir = LoadDirEntry(dirs);
	if (dir.ParentOffset != ZQ_ARCHIVE_NO_PARENT)
		return -1;

	// Walk the tree depth first without a stack: a directory's record names
	// its parent and its own entry, which gives the place to go on from.
	// Each directory must name as parent the one it is listed in and as own
	// entry the entry that lists it, so every directory is entered once;
	// and no more entries may be listed than the table can hold, so the
	// walk is linear in the block's size.
	uint64_t dirOffset = 0;
	uint64_t index = 0;
	uint64_t entriesLeft = fileTableSize / sizeof(ArchiveFileEntry);
	if (dir.EntryCount > entriesLeft ||
		!RangeFits(dir.FirstEntryOffset, dir.EntryCount * sizeof(ArchiveFileEntry), fileTableSize))
		return -1;
	entriesLeft -= dir.EntryCount;
	for (;;)
	{
		if (index == dir.EntryCount)
		{
			if (dir.ParentOffset == ZQ_ARCHIVE_NO_PARENT)
				break;
			uint64_t ownEntry = dir.OwnEntryOffset;
			dirOffset = dir.ParentOffset;
			dir = LoadDirEntry(dirs + dirOffset);
			index = (ownEntry - dir.FirstEntryOffset) / sizeof(ArchiveFileEntry) + 1;
			continue;
		}

		uint64_t entryOffset = dir.FirstEntryOffset + index * sizeof(ArchiveFileEntry);
		ArchiveFileEntry entry = LoadFileEntry(files + entryOffset);
		if (!NameEntryFits(block, blockSize, entry.NameOffset, unitSize))
			return -1;
		if (entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
		{
			if (!RangeFits(entry.DataOffset, sizeof(ArchiveDirEntry), dirTableSize))
				return -1;
			ArchiveDirEntry child = LoadDirEntry(dirs + entry.DataOffset);
			if (child.ParentOffset != dirOffset || child.OwnEntryOffset != entryOffset)
				return -1;
			if (child.EntryCount > entriesLeft ||
				!RangeFits(child.FirstEntryOffset, child.EntryCount * sizeof(ArchiveFileEntry), fileTableSize))
				return -1;
			entriesLeft -= child.EntryCount;
			dirOffset = entry.DataOffset;
			dir = child;
			index = 0;
			continue;
		}

		uint64_t storedSize = Archive_GetStoredSize(&entry, header.HuffmanSpan);
		if (storedSize == ZQ_ARCHIVE_NOT_CODED ||
			!RangeFits(header.FileDataOffset, 0, archiveSize) ||
			!RangeFits(entry.DataOffset, storedSize, archiveSize - header.FileDataOffset))
			return -1;
		index++;
	}

	context->InfoBlock = block;
	context->InfoBlockSize = blockSize;
	context->NameTable = block;
	context->FileEntryTable = (ArchiveFileEntry *)(block + fileTable);
	context->DirTable = (ArchiveDirEntry *)(block + dirTable);
	context->CurrentDir = context->DirTable;
	return 0;
}

uint32_t Archive_BuildFileKeyString(const ArchiveContext *context, const ArchiveDirEntry *directory,
	const ArchiveFileEntry *entry, char *buffer)
{
	uint32_t length = (uint32_t)context->KeyStringLength;
	if (length > ZQ_ARCHIVE_KEY_STRING_MAX)
		length = ZQ_ARCHIVE_KEY_STRING_MAX;
	memcpy(buffer, context->KeyString, length);
	length = AppendUpperName(context, LoadFileEntry(entry), buffer, length);

	const uint8_t *files = (const uint8_t *)context->FileEntryTable;
	const uint8_t *dirs = (const uint8_t *)context->DirTable;
	ArchiveDirEntry dir = LoadDirEntry(directory);
	while (dir.ParentOffset != ZQ_ARCHIVE_NO_PARENT)
	{
		length = AppendUpperName(context, LoadFileEntry(files + dir.OwnEntryOffset), buffer, length);
		dir = LoadDirEntry(dirs + dir.ParentOffset);
	}
	buffer[length] = 0;
	return length;
}

// ===========================================================================
// Reader.

namespace
{

// The most one allocation can hold.
constexpr uint64_t MaxAllocation = 0xFFFFFFFFu;
// The most output one byte of an LZ body can give: a match of up to 8195
// bytes costs three bytes.
constexpr uint64_t LzMaxExpansion = 2732;

const wchar_t DamagedInfoBlockMessage[] = L"アーカイブのファイル情報が壊れています\n";
const wchar_t DamagedMemberMessage[] = L"アーカイブ内のファイルのデータが壊れています\n";

uint8_t *AllocateBytes(uint64_t size, int line)
{
	if (size > MaxAllocation)
		return NULL;
	return (uint8_t *)Mem_Allocate((uint32_t)size, __FILE__, line);
}

// One character of text in a code page: its code, or 0 at the end (the
// terminator, or a character that cannot be read). bytes receives its size.
uint32_t NextChar(const void *text, uint32_t codePage, int *bytes)
{
	uint32_t code = ReadCharCode(text, (TextEncodingId)codePage, bytes);
	if (code == 0 || *bytes <= 0)
	{
		*bytes = 0;
		return 0;
	}
	return code;
}

inline bool IsPathSeparator(uint32_t code)
{
	return code == '\\' || code == '/';
}

bool HasSeparator(const ArchiveContext *context, const void *text)
{
	const uint8_t *p = (const uint8_t *)text;
	int bytes;
	for (uint32_t code; (code = NextChar(p, context->NameCodePage, &bytes)) != 0; p += bytes)
		if (IsPathSeparator(code))
			return true;
	return false;
}

// Copies the first length bytes of text (whole characters that fit, with
// room for a terminator of one code unit) to out, capacity bytes.
void CopyNameText(const ArchiveContext *context, void *out, int capacity, const void *text, uint64_t length)
{
	int unit = (int)NameUnitSize(context->NameCodePage);
	uint8_t *o = (uint8_t *)out;
	const uint8_t *p = (const uint8_t *)text;
	uint64_t at = 0;
	while (at < length)
	{
		int bytes;
		if (NextChar(p + at, context->NameCodePage, &bytes) == 0 || at + bytes + unit > (uint64_t)capacity)
			break;
		at += bytes;
	}
	if (capacity >= unit)
	{
		memcpy(o, p, (size_t)at);
		memset(o + at, 0, (size_t)unit);
	}
}

ArchiveDirEntry *DirAtOffset(const ArchiveContext *context, uint64_t offset)
{
	return (ArchiveDirEntry *)((uint8_t *)context->DirTable + offset);
}

const ArchiveFileEntry *EntryAtOffset(const ArchiveContext *context, uint64_t offset)
{
	return (const ArchiveFileEntry *)((const uint8_t *)context->FileEntryTable + offset);
}

// Looks among the entries of a directory (its subdirectories, or its
// files) for the first whose upper-cased name equals the key: length, then
// parity, then the name's 32-bit words.
bool FindKeyInDir(const ArchiveContext *context, const ArchiveDirEntry *directory, const ArchiveNameKey *key,
	bool directories, uint64_t *entryOffset)
{
	if (key->Length == 0)
		return false;
	ArchiveDirEntry dir = LoadDirEntry(directory);
	for (uint64_t i = 0; i < dir.EntryCount; i++)
	{
		uint64_t offset = dir.FirstEntryOffset + i * sizeof(ArchiveFileEntry);
		ArchiveFileEntry entry = LoadFileEntry(EntryAtOffset(context, offset));
		if (((entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY) != 0) != directories)
			continue;
		const uint8_t *name = context->NameTable + entry.NameOffset;
		if (Load16(name) != key->Length || Load16(name + 2) != key->Parity ||
			memcmp(name + 4, key->Name, 4 * (size_t)key->Length) != 0)
			continue;
		*entryOffset = offset;
		return true;
	}
	return false;
}

bool ContextInUse(const ArchiveContext *context)
{
	return context->ArchiveFile != 0 || context->MemoryImage != NULL || context->InfoBlock != NULL ||
		context->PendingFile != 0;
}

void FinishPendingLoad(ArchiveContext *context)
{
	while (Archive_IdleCheck(context) == 0)
		Thread_Sleep(0);
}

// Takes the key string (the default for NULL), cut to 63 bytes, and makes
// the archive key.
void SetKeyString(ArchiveContext *context, const char *keyString)
{
	if (keyString == NULL)
		keyString = Archive_GetDefaultKeyString();
	size_t length = strlen(keyString);
	if (length > ZQ_ARCHIVE_KEY_STRING_MAX)
		length = ZQ_ARCHIVE_KEY_STRING_MAX;
	memcpy(context->KeyString, keyString, length);
	context->KeyString[length] = 0;
	context->KeyStringLength = (int32_t)length;
	Archive_MakeKey(context->KeyString, length, context->Key);
}

// Keeps the archive's path for the streams that reopen it; a path that
// does not fit whole is refused rather than cut.
int StorePath(ArchiveContext *context, const wchar_t *path)
{
	const size_t units = sizeof(context->Path) / sizeof(context->Path[0]);
	memset(context->Path, 0, sizeof(context->Path));
	if (path == NULL)
		return 0;
	size_t length = 0;
	while (path[length] != 0)
		if (++length >= units)
			return -1;
	memcpy(context->Path, path, length * sizeof(wchar_t));
	return 0;
}

uint64_t PlainFileSize(intptr_t file)
{
	int64_t position = File_PlainTell(file);
	File_PlainSeek(file, 0, ZQ_SEEK_END);
	int64_t size = File_PlainTell(file);
	File_PlainSeek(file, position, ZQ_SEEK_SET);
	return (uint64_t)size;
}

// Reads length bytes of a plain-set file in pieces one read can take.
uint64_t ReadPlain(intptr_t file, void *buffer, uint64_t length)
{
	const uint64_t piece = 1u << 30;
	uint64_t done = 0;
	while (done < length)
	{
		uint32_t want = (uint32_t)(length - done < piece ? length - done : piece);
		uint32_t got = File_PlainRead((uint8_t *)buffer + done, 1, want, file);
		done += got;
		if (got < want)
			break;
	}
	return done;
}

// The start of an open from a file: a clear context takes the path and the
// key, and the file is opened. The file, or 0 with the context left clear.
intptr_t BeginFileOpen(ArchiveContext *context, const wchar_t *path, const char *keyString)
{
	if (ContextInUse(context))
		return 0;
	memset(context, 0, sizeof(*context));
	intptr_t file = 0;
	if (path != NULL && StorePath(context, path) == 0)
		file = File_PlainOpen(path, 0, 1, 0);
	if (file == 0)
	{
		memset(context, 0, sizeof(*context));
		return 0;
	}
	SetKeyString(context, keyString);
	return file;
}

// Makes the information block as stored (already unscrambled; owned by the
// call, which frees or keeps it) the context's decoded block. A coded block
// is Huffman-decoded into its LZ stream, whose header must state the
// block's size before the block is allocated. 0, or -1 (logged).
int AttachStoredInfoBlock(ArchiveContext *context, uint8_t *stored, uint64_t storedSize, uint64_t archiveSize)
{
	uint64_t blockSize = context->Header.InfoBlockSize;
	uint8_t *block = stored;
	if (!(context->Header.Flags & ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK))
	{
		block = NULL;
		uint64_t lzSize = Archive_DecodeHuffman(stored, storedSize, NULL, 0);
		// Every decoded byte takes at least one bit of code.
		uint8_t *work = NULL;
		if (lzSize != ZQ_ARCHIVE_DECODE_FAILED64 && lzSize / 8 <= storedSize && lzSize >= 9 &&
			blockSize / LzMaxExpansion <= lzSize - 9)
			work = AllocateBytes(lzSize, __LINE__);
		if (work != NULL && Archive_DecodeHuffman(stored, storedSize, work, lzSize) == lzSize &&
			blockSize != ZQ_ARCHIVE_DECODE_FAILED && Archive_DecodeLz(work, lzSize, NULL, 0) == blockSize)
		{
			block = AllocateBytes(blockSize, __LINE__);
			if (block != NULL && Archive_DecodeLz(work, lzSize, block, blockSize) != blockSize)
			{
				Mem_Free(block);
				block = NULL;
			}
		}
		Mem_Free(work);
		Mem_Free(stored);
	}
	if (block == NULL || Archive_AttachInfoBlock(context, block, blockSize, archiveSize) != 0)
	{
		Mem_Free(block);
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	return 0;
}

// Where the stored information block lies in an archive of archiveSize
// bytes: a plain block of the block's size at its offset, a coded one from
// its offset to the end. False (logged) when that is not within the archive.
bool FindStoredInfoBlock(const ArchiveContext *context, uint64_t archiveSize, uint64_t *offset, uint64_t *storedSize)
{
	*offset = context->Header.InfoBlockOffset;
	*storedSize = *offset <= archiveSize ? archiveSize - *offset : 0;
	bool plain = (context->Header.Flags & ZQ_ARCHIVE_FLAG_PLAIN_INFO_BLOCK) != 0;
	if (*offset > archiveSize || (plain && context->Header.InfoBlockSize > *storedSize))
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return false;
	}
	if (plain)
		*storedSize = context->Header.InfoBlockSize;
	return true;
}

// Takes the stored information block out of an image of size bytes whose
// header the context holds: copied, unscrambled, decoded and checked.
int AttachInfoBlockFromImage(ArchiveContext *context, const uint8_t *image, uint64_t size)
{
	uint64_t offset, storedSize;
	if (!FindStoredInfoBlock(context, size, &offset, &storedSize))
		return -1;
	uint8_t *stored = AllocateBytes(storedSize, __LINE__);
	if (stored == NULL)
		return -1;
	memcpy(stored, image + offset, (size_t)storedSize);
	if (!context->NoKey)
		Archive_Scramble(stored, storedSize, 0, context->Key);
	return AttachStoredInfoBlock(context, stored, storedSize, size);
}

// The header fields every open takes the same way.
void TakeHeader(ArchiveContext *context)
{
	context->NoKey = (context->Header.Flags & ZQ_ARCHIVE_FLAG_NO_KEY) != 0;
	context->NameCodePage = Archive_CheckCodePage(context->Header.CodePage);
}

// Reads the rest of the header and the stored information block of an
// archive file whose first 4 bytes were read and checked, then decodes and
// checks the block. 0, or -1 (logged).
int ReadInfoBlockFromFile(ArchiveContext *context, intptr_t file)
{
	uint8_t *header = (uint8_t *)&context->Header;
	uint64_t fileSize = PlainFileSize(file);
	if (ReadPlain(file, header + 4, sizeof(ArchiveHeader) - 4) != sizeof(ArchiveHeader) - 4)
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	TakeHeader(context);
	uint64_t offset, storedSize;
	if (!FindStoredInfoBlock(context, fileSize, &offset, &storedSize))
		return -1;
	uint8_t *stored = AllocateBytes(storedSize, __LINE__);
	if (stored == NULL)
		return -1;
	if (File_PlainSeek(file, (int64_t)offset, ZQ_SEEK_SET) != 0 ||
		Archive_ReadAndUnscramble(stored, storedSize, file, context->NoKey ? NULL : context->Key, 0) != storedSize)
	{
		Mem_Free(stored);
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	return AttachStoredInfoBlock(context, stored, storedSize, fileSize);
}


// Whether the sizes of a coded member can come from its stored bytes: a
// Huffman code takes at least one bit per byte and an LZ body gives at most
// LzMaxExpansion bytes per byte. Damaged sizes thus never ask for buffers
// beyond what the data could fill.
bool CodedSizesPlausible(const ArchiveFileEntry &entry, uint8_t span)
{
	bool lz = entry.LzSize != ZQ_ARCHIVE_NOT_CODED;
	uint64_t input = lz ? entry.LzSize : entry.Size;
	if (entry.HuffmanSize != ZQ_ARCHIVE_NOT_CODED)
	{
		uint64_t coded = (uint64_t)span * 2048;
		if (span == ZQ_ARCHIVE_SPAN_WHOLE || input <= coded)
			coded = input;
		if (coded / 8 > entry.HuffmanSize)
			return false;
	}
	if (lz && (entry.LzSize < 9 || entry.Size / LzMaxExpansion > entry.LzSize - 9))
		return false;
	return entry.Size <= MaxAllocation && input <= MaxAllocation;
}

// Decodes a stream's member from its unscrambled stored bytes into the
// decoded buffer. 0, or -1 (logged).
int DecodeMember(ArchiveStream *stream, const uint8_t *stored, uint8_t *work)
{
	ArchiveFileEntry entry = LoadFileEntry(stream->Entry);
	if (Archive_DecodeStored(stored, stream->StoredSize, &entry, stream->Archive->Header.HuffmanSpan, work,
			Archive_GetDecodeWorkSize(&entry), stream->Decoded, stream->Size) != 0)
	{
		Log_AddTextUtf16(DamagedMemberMessage);
		return -1;
	}
	return 0;
}

void FinishPendingStream(ArchiveStream *stream)
{
	while (Archive_StreamIdleCheck(stream) == 0)
		Thread_Sleep(1);
}

// Frees what a stream holds and zeroes it.
void ReleaseStream(ArchiveStream *stream)
{
	Mem_Free(stream->Decoded);
	Mem_Free(stream->Temporary);
	if (stream->OwnFile != 0)
		File_PlainClose(stream->OwnFile);
	memset(stream, 0, sizeof(*stream));
}

// "." and ".." in a code page.
void EncodeDots(uint32_t codePage, int count, uint8_t *out, int capacity)
{
	int at = 0;
	for (int i = 0; i < count; i++)
		at += WriteCharCode('.', (TextEncodingId)codePage, out + at, capacity - at);
	WriteCharCode(0, (TextEncodingId)codePage, out + at, capacity - at);
}

void FileTimeToDateTime(uint64_t time, DateTimeRecord *out)
{
	FILETIME fileTime;
	fileTime.dwLowDateTime = (DWORD)time;
	fileTime.dwHighDateTime = (DWORD)(time >> 32);
	System_FileTimeToLocalDateTime(&fileTime, out);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and closing.

void Archive_ClearContext(ArchiveContext *context)
{
	memset(context, 0, sizeof(*context));
}

int Archive_CloseAndClear(ArchiveContext *context)
{
	Archive_Close(context);
	memset(context, 0, sizeof(*context));
	return 0;
}

int Archive_OpenFromFile(ArchiveContext *context, const wchar_t *path, const char *keyString)
{
	intptr_t file = BeginFileOpen(context, path, keyString);
	if (file == 0)
		return -1;

	uint8_t *header = (uint8_t *)&context->Header;
	int result = -1;
	if (ReadPlain(file, header, 4) == 4 && Archive_CheckHeader(&context->Header) == 0)
		result = ReadInfoBlockFromFile(context, file);
	if (result != 0)
	{
		File_PlainClose(file);
		memset(context, 0, sizeof(*context));
		return -1;
	}
	context->ArchiveFile = file;
	return 0;
}

int Archive_OpenFromFileToMemory(ArchiveContext *context, const wchar_t *path, const char *keyString, int leavePending)
{
	intptr_t file = BeginFileOpen(context, path, keyString);
	if (file == 0)
		return -1;
	uint64_t size = PlainFileSize(file);
	uint8_t *image = size >= 4 ? AllocateBytes(size, __LINE__) : NULL;
	int result = -1;
	if (image != NULL && ReadPlain(file, image, 4) == 4 && Archive_CheckHeader((const ArchiveHeader *)image) == 0)
	{
		if (size >= sizeof(ArchiveHeader) && ReadPlain(file, image + 4, size - 4) == size - 4)
		{
			memcpy(&context->Header, image, sizeof(ArchiveHeader));
			TakeHeader(context);
			result = AttachInfoBlockFromImage(context, image, size);
		}
		else
			Log_AddTextUtf16(DamagedInfoBlockMessage);
	}
	if (result != 0)
	{
		Mem_Free(image);
		File_PlainClose(file);
		memset(context, 0, sizeof(*context));
		return -1;
	}
	context->MemoryHeld = 1;
	context->MemoryImage = image;
	context->ImageSize = size;
	context->PendingLoad = 1;
	context->PendingFile = file;
	if (!leavePending)
		FinishPendingLoad(context);
	return 0;
}

int Archive_OpenFromMemory(ArchiveContext *context, void *data, uint64_t size, int copy, int skipUnscramble,
	const char *keyString, const wchar_t *path)
{
	if (ContextInUse(context) || data == NULL)
		return -1;
	memset(context, 0, sizeof(*context));
	if (StorePath(context, path) != 0 || size < 4 || Archive_CheckHeader((const ArchiveHeader *)data) != 0)
		return -1;
	if (size < sizeof(ArchiveHeader))
	{
		Log_AddTextUtf16(DamagedInfoBlockMessage);
		return -1;
	}
	SetKeyString(context, keyString);
	uint8_t *image = (uint8_t *)data;
	if (copy)
	{
		image = AllocateBytes(size, __LINE__);
		if (image == NULL)
		{
			memset(context, 0, sizeof(*context));
			return -1;
		}
		memcpy(image, data, (size_t)size);
		context->Copied = 1;
		context->CallersBlock = data;
	}
	else
	{
		context->CallersImage = 1;
		context->SkipUnscramble = skipUnscramble ? 1 : 0;
	}

	// Names of an archive held in memory are always code page 932.
	memcpy(&context->Header, image, sizeof(ArchiveHeader));
	context->Header.CodePage = 0;
	TakeHeader(context);
	context->NameCodePage = ZQ_ARCHIVE_DEFAULT_CODE_PAGE;
	if (AttachInfoBlockFromImage(context, image, size) != 0)
	{
		if (copy)
			Mem_Free(image);
		memset(context, 0, sizeof(*context));
		return -1;
	}
	context->MemoryHeld = 1;
	context->MemoryImage = image;
	context->ImageSize = size;
	if (!context->NoKey && !context->SkipUnscramble)
		Archive_UnscrambleAll(context, context->DirTable, NULL);
	return 0;
}

int Archive_Close(ArchiveContext *context)
{
	if (!ContextInUse(context))
		return 0;
	FinishPendingLoad(context);
	if (context->ArchiveFile != 0)
		File_PlainClose(context->ArchiveFile);
	if (context->MemoryImage != NULL)
	{
		if (!context->CallersImage)
			Mem_Free(context->MemoryImage);
		else if (!context->NoKey && !context->SkipUnscramble && context->InfoBlock != NULL)
			Archive_UnscrambleAll(context, context->DirTable, NULL); // gives the caller's block back as it was
	}
	Mem_Free(context->InfoBlock);
	memset(context, 0, sizeof(*context));
	return 0;
}

int Archive_IdleCheck(ArchiveContext *context)
{
	if (!context->PendingLoad)
		return 1;
	if (File_PlainIdleCheck(context->PendingFile) == 0)
		return 0;
	File_PlainClose(context->PendingFile);
	context->PendingFile = 0;
	context->PendingLoad = 0;
	if (!context->NoKey)
		Archive_UnscrambleAll(context, context->DirTable, NULL);
	return 1;
}

// ---------------------------------------------------------------------------
// Paths and lookup.

void Archive_MakeNameKey(const ArchiveContext *context, ArchiveNameKey *key, const void *text, uint32_t *consumed)
{
	uint32_t codePage = context->NameCodePage;
	int unit = (int)NameUnitSize(codePage);
	const uint8_t *p = (const uint8_t *)text;
	memset(key, 0, sizeof(*key));
	uint32_t length = 0;
	uint16_t parity = 0;
	for (;;)
	{
		int bytes;
		uint32_t code = NextChar(p + length, codePage, &bytes);
		if (code == 0 || IsPathSeparator(code))
			break;
		// ASCII letters in one code unit are upper-cased; every other
		// character is kept whole.
		uint8_t upper[8];
		const uint8_t *source = p + length;
		if (code >= 'a' && code <= 'z' && bytes == unit &&
			WriteCharCode(code - ('a' - 'A'), (TextEncodingId)codePage, upper, sizeof(upper)) == bytes)
			source = upper;
		for (int b = 0; b < bytes; b++)
		{
			if (length + b < ZQ_ARCHIVE_NAME_KEY_SIZE)
				key->Name[length + b] = source[b];
			parity = (uint16_t)(parity + source[b]);
		}
		length += (uint32_t)bytes;
	}
	key->Parity = parity;
	// The name and at least one zero byte in whole 32-bit words.
	key->Length = length + 4 <= ZQ_ARCHIVE_NAME_KEY_SIZE ? (uint16_t)((length + 4) / 4) : 0;
	if (consumed != NULL)
		*consumed = length;
}

int Archive_EnterSubdir(ArchiveContext *context, const ArchiveNameKey *key)
{
	if (context->InfoBlock == NULL)
		return -1;
	uint64_t offset;
	if (!FindKeyInDir(context, context->CurrentDir, key, true, &offset))
		return -1;
	context->CurrentDir = DirAtOffset(context, LoadFileEntry(EntryAtOffset(context, offset)).DataOffset);
	return 0;
}

int Archive_ChangeDir(ArchiveContext *context, const void *path, int restoreOnFailure, ArchiveNameKey *lastKey)
{
	FinishPendingLoad(context);
	if (context->InfoBlock == NULL || path == NULL)
		return -1;
	uint32_t codePage = context->NameCodePage;
	const uint8_t *p = (const uint8_t *)path;

	// The whole path ".", a single separator or "..".
	int b0, b1, b2;
	uint32_t c0 = NextChar(p, codePage, &b0);
	uint32_t c1 = c0 != 0 ? NextChar(p + b0, codePage, &b1) : 0;
	uint32_t c2 = c1 != 0 ? NextChar(p + b0 + b1, codePage, &b2) : 0;
	if (c0 == '.' && c1 == 0)
		return 0;
	if (IsPathSeparator(c0) && c1 == 0)
	{
		context->CurrentDir = context->DirTable;
		return 0;
	}
	if (c0 == '.' && c1 == '.' && c2 == 0)
	{
		ArchiveDirEntry dir = LoadDirEntry(context->CurrentDir);
		if (dir.ParentOffset == ZQ_ARCHIVE_NO_PARENT)
			return -1;
		context->CurrentDir = DirAtOffset(context, dir.ParentOffset);
		return 0;
	}

	ArchiveNameKey key;
	if (!HasSeparator(context, path))
	{
		Archive_MakeNameKey(context, &key, path, NULL);
		if (lastKey != NULL)
			*lastKey = key;
		return Archive_EnterSubdir(context, &key);
	}

	ArchiveDirEntry *saved = context->CurrentDir;
	uint32_t at = 0;
	for (;;)
	{
		uint32_t consumed;
		Archive_MakeNameKey(context, &key, p + at, &consumed);
		int bytes;
		if (consumed == 0)
		{
			// An empty component: a leading separator or two in a row.
			if (NextChar(p + at, codePage, &bytes) == 0)
				return 0;
			context->CurrentDir = context->DirTable;
			at += (uint32_t)bytes;
			continue;
		}
		if (lastKey != NULL)
			*lastKey = key;
		if (Archive_EnterSubdir(context, &key) != 0)
		{
			if (restoreOnFailure == 1)
				context->CurrentDir = saved;
			return -1;
		}
		at += consumed;
		if (NextChar(p + at, codePage, &bytes) == 0)
			return 0;
		at += (uint32_t)bytes;
		// A trailing separator ends the walk.
		if (NextChar(p + at, codePage, &bytes) == 0)
			return 0;
	}
}

const ArchiveFileEntry *Archive_FindFileEntry(ArchiveContext *context, const void *path,
	const ArchiveDirEntry **directoryOut)
{
	FinishPendingLoad(context);
	if (context->InfoBlock == NULL || path == NULL)
		return NULL;
	ArchiveDirEntry *saved = context->CurrentDir;
	ArchiveNameKey key;
	key.Length = 0;
	if (HasSeparator(context, path))
	{
		// The walk stops at the first component that is not a directory;
		// that one names the file.
		if (Archive_ChangeDir(context, path, 0, &key) == 0)
		{
			context->CurrentDir = saved;
			return NULL;
		}
	}
	else
		Archive_MakeNameKey(context, &key, path, NULL);

	const ArchiveFileEntry *found = NULL;
	uint64_t offset;
	if (FindKeyInDir(context, context->CurrentDir, &key, false, &offset))
	{
		found = EntryAtOffset(context, offset);
		if (directoryOut != NULL)
			*directoryOut = context->CurrentDir;
	}
	context->CurrentDir = saved;
	return found;
}

int Archive_LocateFile(ArchiveContext *context, uint32_t codePage, const void *path, uint32_t *offsetOut,
	uint32_t *sizeOut)
{
	uint8_t converted[4096];
	if (codePage != context->NameCodePage)
	{
		memset(converted, 0, 4);
		ConvertText(path, -1, (TextEncodingId)codePage, converted, sizeof(converted),
			(TextEncodingId)context->NameCodePage);
		path = converted;
	}
	FinishPendingLoad(context);
	const ArchiveFileEntry *found = Archive_FindFileEntry(context, path, NULL);
	if (found == NULL)
		return -1;
	ArchiveFileEntry entry = LoadFileEntry(found);
	uint64_t offset = context->Header.FileDataOffset + entry.DataOffset;
	if (offset > 0xFFFFFFFFu || entry.Size > 0xFFFFFFFFu)
		return -1;
	if (offsetOut != NULL)
		*offsetOut = (uint32_t)offset;
	if (sizeOut != NULL)
		*sizeOut = (uint32_t)entry.Size;
	return 0;
}

uint8_t *Archive_GetMemoryImage(ArchiveContext *context)
{
	FinishPendingLoad(context);
	return context->MemoryHeld ? context->MemoryImage : NULL;
}

// ---------------------------------------------------------------------------
// Searching.

int Archive_SplitFindPattern(const ArchiveContext *context, const void *pattern, void *nameOut, int nameSize,
	void *dirOut, int dirSize)
{
	const uint8_t *p = (const uint8_t *)pattern;
	int64_t last = -1;
	int lastBytes = 0;
	uint64_t length = 0;
	int bytes;
	for (uint32_t code; (code = NextChar(p + length, context->NameCodePage, &bytes)) != 0; length += bytes)
	{
		if (IsPathSeparator(code) || code == ':')
		{
			last = (int64_t)length;
			lastBytes = bytes;
		}
	}
	uint64_t nameStart = last < 0 ? 0 : (uint64_t)last + lastBytes;
	CopyNameText(context, nameOut, nameSize, p + nameStart, length - nameStart);
	uint64_t dirLength = last < 0 ? 0 : (uint64_t)last;
	// The directory part is copied only when it fits whole.
	if (dirLength + 1 >= (uint64_t)dirSize)
	{
		CopyNameText(context, dirOut, dirSize, p, 0);
		return -1;
	}
	CopyNameText(context, dirOut, dirSize, p, dirLength);
	return 0;
}

intptr_t Archive_FindFirst(ArchiveContext *context, const void *pattern, FileFindEntry *entryOut)
{
	FinishPendingLoad(context);
	if (context->InfoBlock == NULL || pattern == NULL)
		return -1;
	ArchiveSearch *search = (ArchiveSearch *)Mem_AllocZero(sizeof(ArchiveSearch), __FILE__, __LINE__);
	if (search == NULL)
		return -1;
	search->Archive = context;
	search->Directory = context->CurrentDir;
	uint8_t dir[ZQ_ARCHIVE_PATTERN_SIZE];
	TextEncodingId codePage = (TextEncodingId)context->NameCodePage;
	int result = Archive_SplitFindPattern(context, pattern, search->Pattern, sizeof(search->Pattern), dir, sizeof(dir));
	if (result == 0)
	{
		Str_ToUpper(codePage, search->Pattern);
		Str_ToUpper(codePage, dir);
		int first;
		if (NextChar(dir, context->NameCodePage, &first) != 0)
		{
			ArchiveDirEntry *saved = context->CurrentDir;
			result = Archive_ChangeDir(context, dir, 1, NULL);
			search->Directory = context->CurrentDir;
			context->CurrentDir = saved;
		}
	}
	if (result != 0 || Archive_FindNext(search, entryOut) != 0)
	{
		Mem_Free(search);
		return -1;
	}
	search->NextIndex++;
	return (intptr_t)search;
}

int Archive_FindNext(ArchiveSearch *search, FileFindEntry *entryOut)
{
	const ArchiveContext *context = search->Archive;
	ArchiveDirEntry dir = LoadDirEntry(search->Directory);
	uint64_t candidates = dir.EntryCount + (dir.ParentOffset == ZQ_ARCHIVE_NO_PARENT ? 1 : 2);
	uint8_t dots[2][16];
	EncodeDots(context->NameCodePage, 1, dots[0], sizeof(dots[0]));
	EncodeDots(context->NameCodePage, 2, dots[1], sizeof(dots[1]));
	for (; search->NextIndex < candidates; search->NextIndex++)
	{
		uint64_t i = search->NextIndex;
		if (i >= dir.EntryCount)
		{
			int dotCount = (int)(i - dir.EntryCount) + 1;
			if (Archive_MatchWildcard(context, dots[dotCount - 1], search->Pattern) != 0)
				continue;
			if (entryOut != NULL)
			{
				memset(entryOut, 0, sizeof(*entryOut));
				entryOut->Name[0] = entryOut->Name[dotCount - 1] = L'.';
				entryOut->IsDirectory = 1;
			}
			return 0;
		}
		ArchiveFileEntry entry = LoadFileEntry(EntryAtOffset(context, dir.FirstEntryOffset + i * sizeof(ArchiveFileEntry)));
		const uint8_t *name = context->NameTable + entry.NameOffset;
		if (Archive_MatchWildcard(context, name + 4, search->Pattern) != 0)
			continue;
		if (entryOut != NULL)
		{
			memset(entryOut, 0, sizeof(*entryOut));
			const uint8_t *kept = name + 4 + 4 * (size_t)Load16(name);
			ConvertText(kept, -1, (TextEncodingId)context->NameCodePage, entryOut->Name, sizeof(entryOut->Name),
				Text_WideEncoding());
			entryOut->IsDirectory = (int32_t)((entry.Attributes >> 4) & 1);
			entryOut->Size = entry.Size;
			FileTimeToDateTime(entry.CreationTime, &entryOut->CreationTime);
			FileTimeToDateTime(entry.LastWriteTime, &entryOut->LastWriteTime);
		}
		return 0;
	}
	return -1;
}

int Archive_FindClose(intptr_t search)
{
	if (search == -1 || search == 0)
		return -1;
	Mem_Free((void *)search);
	return 0;
}

int Archive_MatchWildcard(const ArchiveContext *context, const void *name, const void *pattern)
{
	uint32_t codePage = context->NameCodePage;
	const uint8_t *n = (const uint8_t *)name;
	const uint8_t *p = (const uint8_t *)pattern;
	for (;;)
	{
		int patternBytes, nameBytes;
		uint32_t pc = NextChar(p, codePage, &patternBytes);
		if (pc == '*')
		{
			while (pc == '*')
			{
				p += patternBytes;
				pc = NextChar(p, codePage, &patternBytes);
			}
			if (pc == 0)
				return 0;
			// On to the first occurrence of the next character, taken
			// literally; no later occurrence is ever tried.
			uint32_t nc;
			while ((nc = NextChar(n, codePage, &nameBytes)) != 0 && nc != pc)
				n += nameBytes;
			if (nc == 0)
				return -1;
		}
		uint32_t nc = NextChar(n, codePage, &nameBytes);
		if (pc == 0)
			return nc == 0 ? 0 : -1;
		if (nc == 0 || (pc != '?' && pc != nc))
			return -1;
		p += patternBytes;
		n += nameBytes;
	}
}

// ---------------------------------------------------------------------------
// Member streams.

int Archive_StreamOpen(ArchiveStream *stream, ArchiveContext *context, const void *path, int asynchronous)
{
	FinishPendingLoad(context);
	memset(stream, 0, sizeof(*stream));
	stream->Asynchronous = asynchronous;
	const ArchiveDirEntry *directory = NULL;
	const ArchiveFileEntry *found = Archive_FindFileEntry(context, path, &directory);
	if (found == NULL)
		return -1;
	ArchiveFileEntry entry = LoadFileEntry(found);
	uint8_t span = context->Header.HuffmanSpan;
	stream->Archive = context;
	stream->Entry = found;
	stream->Size = entry.Size;
	stream->DataStart = context->Header.FileDataOffset + entry.DataOffset;
	stream->StoredSize = Archive_GetStoredSize(&entry, span);
	stream->NoKey = context->NoKey;
	if (context->ArchiveFile != 0)
	{
		stream->OwnFile = File_PlainOpen(context->Path, 0, 1, 0);
		if (stream->OwnFile == 0)
		{
			memset(stream, 0, sizeof(*stream));
			return -1;
		}
	}
	if (!stream->NoKey)
	{
		char keyString[ZQ_ARCHIVE_FILE_KEY_BUFFER];
		uint32_t length = Archive_BuildFileKeyString(context, directory, found, keyString);
		Archive_MakeKey(keyString, length, stream->Key);
	}
	if (entry.LzSize == ZQ_ARCHIVE_NOT_CODED && entry.HuffmanSize == ZQ_ARCHIVE_NOT_CODED)
		return 0; // read in place

	if (!CodedSizesPlausible(entry, span))
	{
		Log_AddTextUtf16(DamagedMemberMessage);
		ReleaseStream(stream);
		return -1;
	}
	// The stored bytes are read straight from an image whose members were
	// unscrambled at opening, else brought into the temporary buffer, which
	// also holds the room the decoding works in.
	bool fromImage = context->MemoryHeld && (context->NoKey || !context->SkipUnscramble);
	uint64_t storedCopy = fromImage ? 0 : stream->StoredSize;
	stream->Decoded = AllocateBytes(stream->Size, __LINE__);
	stream->Temporary = AllocateBytes(storedCopy + Archive_GetDecodeWorkSize(&entry), __LINE__);
	if (stream->Decoded == NULL || stream->Temporary == NULL)
	{
		ReleaseStream(stream);
		return -1;
	}
	const uint8_t *stored = stream->Temporary;
	const uint8_t *key = stream->NoKey ? NULL : stream->Key;
	if (fromImage)
		stored = context->MemoryImage + stream->DataStart;
	else if (context->MemoryHeld)
	{
		memcpy(stream->Temporary, context->MemoryImage + stream->DataStart, (size_t)stream->StoredSize);
		if (key != NULL)
			Archive_Scramble(stream->Temporary, stream->StoredSize, stream->Size, key);
	}
	else
	{
		bool complete = File_PlainSeek(stream->OwnFile, (int64_t)stream->DataStart, ZQ_SEEK_SET) == 0;
		if (complete && asynchronous)
		{
			// Decoded when the stream is next used or asked whether it is idle.
			if (ReadPlain(stream->OwnFile, stream->Temporary, stream->StoredSize) == stream->StoredSize)
			{
				stream->Pending = ZQ_ARCHIVE_PENDING_DECODE;
				return 0;
			}
			complete = false;
		}
		if (!complete || Archive_ReadAndUnscramble(stream->Temporary, stream->StoredSize, stream->OwnFile, key,
							 stream->Size) != stream->StoredSize)
		{
			Log_AddTextUtf16(DamagedMemberMessage);
			ReleaseStream(stream);
			return -1;
		}
	}
	if (DecodeMember(stream, stored, stream->Temporary + storedCopy) != 0)
	{
		ReleaseStream(stream);
		return -1;
	}
	Mem_Free(stream->Temporary);
	stream->Temporary = NULL;
	return 0;
}

uint64_t Archive_StreamRead(ArchiveStream *stream, void *buffer, uint64_t length)
{
	FinishPendingStream(stream);
	if (stream->EndFlag)
		return 0;
	if (stream->Damaged || stream->Position >= stream->Size)
	{
		stream->EndFlag = 1;
		return 0;
	}
	uint64_t remaining = stream->Size - stream->Position;
	if (length > remaining)
		length = remaining;
	const ArchiveContext *context = stream->Archive;
	if (stream->Decoded != NULL)
		memcpy(buffer, stream->Decoded + stream->Position, (size_t)length);
	else if (context->MemoryHeld)
	{
		memcpy(buffer, context->MemoryImage + stream->DataStart + stream->Position, (size_t)length);
		if (context->SkipUnscramble && !stream->NoKey)
			Archive_Scramble(buffer, length, stream->Size + stream->Position, stream->Key);
	}
	else
	{
		uint64_t at = stream->DataStart + stream->Position;
		if ((uint64_t)File_PlainTell(stream->OwnFile) != at)
			File_PlainSeek(stream->OwnFile, (int64_t)at, ZQ_SEEK_SET);
		if (stream->Asynchronous)
		{
			length = ReadPlain(stream->OwnFile, buffer, length);
			if (!stream->NoKey)
			{
				stream->Pending = ZQ_ARCHIVE_PENDING_UNSCRAMBLE;
				stream->PendingPosition = stream->Position;
				stream->PendingDestination = buffer;
				stream->PendingLength = length;
			}
		}
		else
			length = Archive_ReadAndUnscramble(buffer, length, stream->OwnFile, stream->NoKey ? NULL : stream->Key,
				stream->Size + stream->Position);
	}
	stream->EndFlag = 0;
	stream->Position += length;
	return length;
}

int Archive_StreamSeek(ArchiveStream *stream, int64_t offset, int origin)
{
	FinishPendingStream(stream);
	uint64_t target;
	File_SeekTarget(stream->Position, stream->Size, offset,
		origin == ZQ_SEEK_CUR || origin == ZQ_SEEK_END ? origin : ZQ_SEEK_SET, &target);
	stream->Position = target;
	stream->EndFlag = 0;
	return 0;
}

int64_t Archive_StreamTell(ArchiveStream *stream)
{
	FinishPendingStream(stream);
	return (int64_t)stream->Position;
}

int Archive_StreamEof(ArchiveStream *stream)
{
	FinishPendingStream(stream);
	return stream->EndFlag ? -1 : 0;
}

int Archive_StreamIdleCheck(ArchiveStream *stream)
{
	if (!stream->Asynchronous || stream->Pending == ZQ_ARCHIVE_PENDING_NONE)
		return 1;
	if (stream->OwnFile != 0 && File_PlainIdleCheck(stream->OwnFile) == 0)
		return 0;
	if (stream->Pending == ZQ_ARCHIVE_PENDING_DECODE)
	{
		if (!stream->NoKey)
			Archive_Scramble(stream->Temporary, stream->StoredSize, stream->Size, stream->Key);
		if (DecodeMember(stream, stream->Temporary, stream->Temporary + stream->StoredSize) != 0)
			stream->Damaged = 1;
		Mem_Free(stream->Temporary);
		stream->Temporary = NULL;
	}
	else
		Archive_Scramble(stream->PendingDestination, stream->PendingLength, stream->Size + stream->PendingPosition,
			stream->Key);
	stream->Pending = ZQ_ARCHIVE_PENDING_NONE;
	return 1;
}

int Archive_StreamClose(ArchiveStream *stream)
{
	FinishPendingStream(stream);
	ReleaseStream(stream);
	return 0;
}

// ---------------------------------------------------------------------------
// Keys and the one-time unscrambling.

uint64_t Archive_ReadAndUnscramble(void *buffer, uint64_t length, intptr_t file, const uint8_t *key, uint64_t phase)
{
	if (phase == ~0ull)
		phase = (uint64_t)File_PlainTell(file);
	uint64_t read = ReadPlain(file, buffer, length);
	while (File_PlainIdleCheck(file) == 0)
		Thread_Sleep(1);
	if (key != NULL)
		Archive_Scramble(buffer, read, phase, key);
	return read;
}

int Archive_UnscrambleAll(ArchiveContext *context, const ArchiveDirEntry *directory, char *workBuffer)
{
	if (!context->MemoryHeld || context->NoKey || context->MemoryImage == NULL || context->InfoBlock == NULL)
		return -1;
	char local[ZQ_ARCHIVE_FILE_KEY_BUFFER];
	char *keyString = workBuffer != NULL ? workBuffer : local;

	// Depth first without a stack, as the tree was checked at opening: each
	// directory names its parent and its own entry there.
	const uint8_t *dirs = (const uint8_t *)context->DirTable;
	uint64_t startOffset = (uint64_t)((const uint8_t *)directory - dirs);
	uint64_t dirOffset = startOffset;
	ArchiveDirEntry dir = LoadDirEntry(directory);
	uint64_t index = 0;
	for (;;)
	{
		if (index == dir.EntryCount)
		{
			if (dirOffset == startOffset)
				break;
			uint64_t ownEntry = dir.OwnEntryOffset;
			dirOffset = dir.ParentOffset;
			dir = LoadDirEntry(dirs + dirOffset);
			index = (ownEntry - dir.FirstEntryOffset) / sizeof(ArchiveFileEntry) + 1;
			continue;
		}
		const ArchiveFileEntry *entryPointer = EntryAtOffset(context, dir.FirstEntryOffset + index * sizeof(ArchiveFileEntry));
		ArchiveFileEntry entry = LoadFileEntry(entryPointer);
		if (entry.Attributes & ZQ_ARCHIVE_ATTRIBUTE_DIRECTORY)
		{
			dirOffset = entry.DataOffset;
			dir = LoadDirEntry(dirs + dirOffset);
			index = 0;
			continue;
		}
		if (entry.Size != 0)
		{
			uint32_t length = Archive_BuildFileKeyString(context, DirAtOffset(context, dirOffset), entryPointer, keyString);
			uint8_t key[ZQ_ARCHIVE_KEY_SIZE];
			Archive_MakeKey(keyString, length, key);
			Archive_Scramble(context->MemoryImage + context->Header.FileDataOffset + entry.DataOffset,
				Archive_GetStoredSize(&entry, context->Header.HuffmanSpan), entry.Size, key);
		}
		index++;
	}
	return 0;
}

// ===========================================================================
// Archive-as-directory layer.

namespace
{

constexpr int FullPathUnits = 3072 / sizeof(wchar_t);
constexpr int InnerPathBytes = 1536;
constexpr int CachePathUnits = 520;
constexpr int OwnExtensionUnits = 64;
constexpr uintptr_t HandleIndexMask = 0x0FFFFFFF;

// An open file: a member of a cached archive, or a plain file.
struct ArchiveDirFileRecord
{
	int32_t InArchive;
	FileAccessHandle PlainFile;
	int32_t ArchiveIndex;
	ArchiveStream Stream;
};

struct ArchiveCacheEntry
{
	int32_t UseCount;  // the open files and searches that hold the archive
	int32_t Orphaned;  // outlived the layer's end: freed when its last user lets go
	ArchiveContext Context;
	wchar_t Path[CachePathUnits]; // as it was looked up
};

// What the layer's FindFirst returns.
struct ArchiveDirSearch
{
	int32_t InArchive;
	int32_t ArchiveIndex;
	intptr_t FindHandle; // an archive search, or the plain set's
};

struct ArchiveDirState
{
	ArchiveDirFileRecord *Files[ZQ_ARCHIVEDIR_MAX_FILES];
	int32_t FileCount;
	int32_t FreeFileHint;  // no slot below it is free
	ArchiveCacheEntry *Archives[ZQ_ARCHIVEDIR_MAX_ARCHIVES];
	int32_t ArchiveCount;
	// The last archive found: its path, the length of its directory part
	// (the path without the extension; 0 = none) and its cache slot.
	wchar_t RememberedPath[FullPathUnits];
	int32_t RememberedDirLength;
	int32_t RememberedIndex;
	LockRecord Lock;
	int32_t LockExists;
	int32_t Started;
	// Settings; nothing in the library changes them.
	int32_t PlainFilesFirst;
	int32_t KeepLetterCase;  // else paths are upper-cased and the extension is "ZQA"
	int32_t UseOwnExtension;
	wchar_t OwnExtension[OwnExtensionUnits];
	int32_t UseOwnKeyString;
	char OwnKeyString[ZQ_ARCHIVE_KEY_STRING_MAX + 1];
	int32_t LoadWholeArchive;
};

ArchiveDirState DirLayer;

const wchar_t TooManyFilesMessage[] = L"同時に開けるファイルの数が限界を超えました\n";
const wchar_t FileRecordMessage[] = L"ファイルの情報を格納するメモリの確保に失敗しました\n";

void LockLayer(void)
{
	Thread_LockCriticalSection(&DirLayer.Lock, __FILE__, __LINE__);
}

void UnlockLayer(void)
{
	Thread_UnlockCriticalSection(&DirLayer.Lock);
}

// Starts the layer on first use when the library start has not.
void EnsureLayerStarted(void)
{
	if (DirLayer.LockExists)
		return;
	Thread_InitCriticalSection(&DirLayer.Lock);
	DirLayer.LockExists = 1;
	ArchiveDir_DropCachedArchives(0);
	DirLayer.Started = 1;
}

// The record of a file handle, or NULL for a handle that is not one of the
// layer's or names an empty slot.
ArchiveDirFileRecord *FileRecord(FileAccessHandle file, int *indexOut)
{
	uintptr_t handle = (uintptr_t)file;
	uintptr_t index = handle & HandleIndexMask;
	if (((uint32_t)handle & ~(uint32_t)HandleIndexMask) != ZQ_ARCHIVEDIR_HANDLE_TAG || index >= ZQ_ARCHIVEDIR_MAX_FILES)
		return NULL;
	if (indexOut != NULL)
		*indexOut = (int)index;
	return DirLayer.Files[index];
}

bool SameText(const wchar_t *a, const wchar_t *b)
{
	for (; *a != 0 && *a == *b; a++, b++)
	{
	}
	return *a == *b;
}

// Compares two paths with ASCII letters in either case equal.
bool SamePathIgnoringCase(const wchar_t *a, const wchar_t *b)
{
	auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c; };
	for (; *a != 0 && fold(*a) == fold(*b); a++, b++)
	{
	}
	return fold(*a) == fold(*b);
}

// Copies text into a buffer of units units; false when it does not fit.
bool CopyWhole(wchar_t *out, int units, const wchar_t *text)
{
	int i = 0;
	for (; text[i] != 0; i++)
		if (i + 1 >= units)
			return false;
	memcpy(out, text, (i + 1) * sizeof(wchar_t));
	return true;
}

// Whether text begins with the first length units of prefix.
bool StartsWith(const wchar_t *text, const wchar_t *prefix, int length)
{
	for (int i = 0; i < length; i++)
		if (text[i] != prefix[i] || text[i] == 0)
			return false;
	return true;
}

inline bool IsWideSeparator(wchar_t c)
{
	return c == L'\\' || c == L'/';
}

// Closes a cached archive and clears its slot; the layer's lock is held.
void FreeCacheEntry(int index)
{
	ArchiveCacheEntry *entry = DirLayer.Archives[index];
	Archive_Close(&entry->Context);
	Mem_Free(entry);
	DirLayer.Archives[index] = NULL;
	DirLayer.ArchiveCount--;
}

int OpenArchiveMember(ArchiveDirFileRecord *record, const wchar_t *path, int asyncRead)
{
	int index;
	uint8_t inner[InnerPathBytes];
	if (ArchiveDir_FindArchiveForPath(path, &index, inner, sizeof(inner)) != 0)
		return -1;
	if (Archive_StreamOpen(&record->Stream, &DirLayer.Archives[index]->Context, inner, asyncRead) != 0)
	{
		ArchiveDir_ReleaseArchive(index);
		return -1;
	}
	record->InArchive = 1;
	record->ArchiveIndex = index;
	return 0;
}

int OpenPlainFile(ArchiveDirFileRecord *record, const wchar_t *path, int useReadAhead, int asyncRead)
{
	record->PlainFile = File_PlainOpen(path, useReadAhead, 1, asyncRead);
	if (record->PlainFile == 0)
		return -1;
	record->InArchive = 0;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The file-access set.

FileAccessHandle ArchiveDir_Open(const wchar_t *path, int useReadAhead, int blockRead, int asyncRead)
{
	(void)blockRead;
	EnsureLayerStarted();
	LockLayer();
	if (DirLayer.FileCount >= ZQ_ARCHIVEDIR_MAX_FILES)
	{
		UnlockLayer();
		Log_AddTextUtf16(TooManyFilesMessage);
		return 0;
	}
	int slot = DirLayer.FreeFileHint;
	while (DirLayer.Files[slot] != NULL)
		slot++;
	ArchiveDirFileRecord *record =
		(ArchiveDirFileRecord *)Mem_AllocZero(sizeof(ArchiveDirFileRecord), __FILE__, __LINE__);
	if (record == NULL)
	{
		UnlockLayer();
		Log_AddTextUtf16(FileRecordMessage);
		return 0;
	}
	DirLayer.Files[slot] = record;
	bool opened;
	if (DirLayer.PlainFilesFirst)
		opened = OpenPlainFile(record, path, useReadAhead, asyncRead) == 0 ||
			OpenArchiveMember(record, path, asyncRead) == 0;
	else
		opened = OpenArchiveMember(record, path, asyncRead) == 0 ||
			OpenPlainFile(record, path, useReadAhead, asyncRead) == 0;
	if (!opened)
	{
		Mem_Free(record);
		DirLayer.Files[slot] = NULL;
		UnlockLayer();
		return 0;
	}
	DirLayer.FileCount++;
	DirLayer.FreeFileHint = slot + 1;
	UnlockLayer();
	return (FileAccessHandle)((uintptr_t)slot | ZQ_ARCHIVEDIR_HANDLE_TAG);
}

int ArchiveDir_Close(FileAccessHandle file)
{
	EnsureLayerStarted();
	LockLayer();
	int index;
	ArchiveDirFileRecord *record = FileRecord(file, &index);
	if (record == NULL)
	{
		UnlockLayer();
		return -1;
	}
	if (record->InArchive)
	{
		ArchiveDir_ReleaseArchive(record->ArchiveIndex);
		Archive_StreamClose(&record->Stream);
	}
	else
		File_PlainClose(record->PlainFile);
	Mem_Free(record);
	DirLayer.Files[index] = NULL;
	DirLayer.FileCount--;
	if (index < DirLayer.FreeFileHint)
		DirLayer.FreeFileHint = index;
	UnlockLayer();
	return 0;
}

int64_t ArchiveDir_Tell(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamTell(&record->Stream) : File_PlainTell(record->PlainFile);
}

int ArchiveDir_Seek(FileAccessHandle file, int64_t offset, int origin)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamSeek(&record->Stream, offset, origin)
							 : File_PlainSeek(record->PlainFile, offset, origin);
}

uint32_t ArchiveDir_Read(void *buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return 0; // no file: no element read
	if (!record->InArchive)
		return File_PlainRead(buffer, elementSize, count, record->PlainFile);
	if (elementSize == 0)
		return 0;
	uint64_t bytes = Archive_StreamRead(&record->Stream, buffer, (uint64_t)elementSize * count);
	return (uint32_t)(bytes / elementSize);
}

int ArchiveDir_Eof(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamEof(&record->Stream) : File_PlainEof(record->PlainFile);
}

int ArchiveDir_IdleCheck(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	if (record == NULL)
		return -1;
	return record->InArchive ? Archive_StreamIdleCheck(&record->Stream) : File_PlainIdleCheck(record->PlainFile);
}

int ArchiveDir_IsInArchive(FileAccessHandle file)
{
	ArchiveDirFileRecord *record = FileRecord(file, NULL);
	return record == NULL ? -1 : record->InArchive;
}

int ArchiveDir_ChDir(const wchar_t *path)
{
	return File_SetWorkDirW(path) == 0 ? 0 : -1;
}

int ArchiveDir_GetDir(wchar_t *buffer)
{
	File_GetWorkDirW(buffer, 0x7fffffff);
	return 0;
}

int ArchiveDir_GetDirWithSize(wchar_t *buffer, int sizeInBytes)
{
	File_GetWorkDirW(buffer, sizeInBytes);
	return 0;
}

FileAccessHandle ArchiveDir_FindFirst(const wchar_t *pattern, FileFindEntry *entry)
{
	EnsureLayerStarted();
	ArchiveDirSearch *search = (ArchiveDirSearch *)Mem_AllocZero(sizeof(ArchiveDirSearch), __FILE__, __LINE__);
	if (search == NULL)
		return -1;
	// The archive search runs under the lock: it moves the shared context's
	// current directory for a moment, as opening a member does.
	LockLayer();
	int index;
	uint8_t inner[InnerPathBytes];
	if (ArchiveDir_FindArchiveForPath(pattern, &index, inner, sizeof(inner)) == 0)
	{
		search->InArchive = 1;
		search->ArchiveIndex = index;
		search->FindHandle = Archive_FindFirst(&DirLayer.Archives[index]->Context, inner, entry);
	}
	UnlockLayer();
	if (!search->InArchive)
		search->FindHandle = File_PlainFindFirst(pattern, entry);
	if (search->FindHandle == -1)
	{
		if (search->InArchive)
			ArchiveDir_ReleaseArchive(search->ArchiveIndex);
		Mem_Free(search);
		return -1;
	}
	return (FileAccessHandle)search;
}

int ArchiveDir_FindNext(FileAccessHandle find, FileFindEntry *entry)
{
	if (find == -1 || find == 0)
		return -1;
	ArchiveDirSearch *search = (ArchiveDirSearch *)find;
	if (!search->InArchive)
		return File_PlainFindNext(search->FindHandle, entry);
	ArchiveSearch *archiveSearch = (ArchiveSearch *)search->FindHandle;
	if (Archive_FindNext(archiveSearch, entry) != 0)
		return -1;
	archiveSearch->NextIndex++;
	return 0;
}

int ArchiveDir_FindClose(FileAccessHandle find)
{
	if (find == -1 || find == 0)
		return -1;
	ArchiveDirSearch *search = (ArchiveDirSearch *)find;
	if (search->InArchive)
	{
		Archive_FindClose(search->FindHandle);
		ArchiveDir_ReleaseArchive(search->ArchiveIndex);
	}
	else
		File_PlainFindClose(search->FindHandle);
	Mem_Free(search);
	return 0;
}

// ---------------------------------------------------------------------------
// Start and end.

int Archive_Initialize(void)
{
	if (DirLayer.LockExists)
		return -1;
	EnsureLayerStarted();
	return 0;
}

int Archive_Terminate(void)
{
	if (!DirLayer.Started)
		return -1;
	// Archives that open member files or searches still read from stay
	// until the last of them is closed, so that those handles keep working
	// (and their closes lower their own archive's count); the rest go now.
	ArchiveDir_DropCachedArchives(0);
	LockLayer();
	for (ArchiveCacheEntry *entry : DirLayer.Archives)
		if (entry != NULL)
			entry->Orphaned = 1;
	UnlockLayer();
	DirLayer.RememberedDirLength = 0;
	Thread_DeleteCriticalSection(&DirLayer.Lock);
	DirLayer.LockExists = 0;
	DirLayer.Started = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// The archive cache.

int ArchiveDir_OpenArchive(const wchar_t *path, void *image, uint64_t imageSize, int copy, int skipUnscramble, int index,
	int loadToMemory, int leavePending)
{
	EnsureLayerStarted();
	LockLayer();
	int result = -1;
	if (index >= 0 && index < ZQ_ARCHIVEDIR_MAX_ARCHIVES && DirLayer.Archives[index] != NULL &&
		SameText(DirLayer.Archives[index]->Path, path))
		result = index;
	for (int i = 0; result < 0 && i < ZQ_ARCHIVEDIR_MAX_ARCHIVES; i++)
		if (DirLayer.Archives[i] != NULL && SamePathIgnoringCase(DirLayer.Archives[i]->Path, path))
			result = i;
	if (result >= 0)
	{
		DirLayer.Archives[result]->UseCount++;
		UnlockLayer();
		return result;
	}

	if (DirLayer.ArchiveCount >= ZQ_ARCHIVEDIR_MAX_ARCHIVES)
		ArchiveDir_DropCachedArchives(0);
	ArchiveCacheEntry *entry = NULL;
	if (DirLayer.ArchiveCount < ZQ_ARCHIVEDIR_MAX_ARCHIVES)
		entry = (ArchiveCacheEntry *)Mem_AllocZero(sizeof(ArchiveCacheEntry), __FILE__, __LINE__);
	if (entry != NULL)
	{
		const char *keyString = DirLayer.UseOwnKeyString ? DirLayer.OwnKeyString : NULL;
		int opened;
		// A path too long for the cache is not used: it could not be
		// found there again.
		if (!CopyWhole(entry->Path, CachePathUnits, path))
			opened = -1;
		else if (image != NULL)
			opened = Archive_OpenFromMemory(&entry->Context, image, imageSize, copy, skipUnscramble, keyString, path);
		else if (loadToMemory == 1)
			opened = Archive_OpenFromFileToMemory(&entry->Context, path, keyString, leavePending);
		else
			opened = Archive_OpenFromFile(&entry->Context, path, keyString);
		if (opened == 0)
		{
			int slot = 0;
			while (DirLayer.Archives[slot] != NULL)
				slot++;
			entry->UseCount = 1;
			DirLayer.Archives[slot] = entry;
			DirLayer.ArchiveCount++;
			result = slot;
		}
		else
			Mem_Free(entry);
	}
	UnlockLayer();
	return result;
}

int ArchiveDir_ReleaseArchive(int index)
{
	EnsureLayerStarted();
	LockLayer();
	int result = -1;
	if (index >= 0 && index < ZQ_ARCHIVEDIR_MAX_ARCHIVES && DirLayer.Archives[index] != NULL &&
		DirLayer.Archives[index]->UseCount > 0)
	{
		ArchiveCacheEntry *entry = DirLayer.Archives[index];
		if (--entry->UseCount == 0 && entry->Orphaned)
			FreeCacheEntry(index);
		result = 0;
	}
	UnlockLayer();
	return result;
}

int ArchiveDir_DropCachedArchives(int all)
{
	EnsureLayerStarted();
	LockLayer();
	for (int i = 0; i < ZQ_ARCHIVEDIR_MAX_ARCHIVES; i++)
	{
		ArchiveCacheEntry *entry = DirLayer.Archives[i];
		if (entry == NULL || (!all && entry->UseCount > 0))
			continue;
		FreeCacheEntry(i);
	}
	UnlockLayer();
	return 0;
}

int ArchiveDir_FindArchiveForPath(const wchar_t *path, int *indexOut, void *innerOut, int innerSize)
{
	EnsureLayerStarted();
	LockLayer();
	// The full path, and an upper-cased text the inner path is taken from.
	wchar_t full[FullPathUnits];
	wchar_t upperCopy[FullPathUnits];
	File_BuildFullPathW(path, full, sizeof(full), NULL);
	const wchar_t *upper = full;
	if (!DirLayer.KeepLetterCase)
		Str_ToUpperW(full);
	else
	{
		memcpy(upperCopy, full, sizeof(full));
		Str_ToUpperW(upperCopy);
		upper = upperCopy;
	}

	int index = -1;
	int dirLength = 0;
	bool remembered = true;
	const int rememberedLength = DirLayer.RememberedDirLength;
	if (rememberedLength > 0 && StartsWith(full, DirLayer.RememberedPath, rememberedLength) &&
		IsWideSeparator(full[rememberedLength]))
	{
		// Every path under the remembered archive's directory goes to it.
		index = ArchiveDir_OpenArchive(DirLayer.RememberedPath, NULL, 0, 0, 0, DirLayer.RememberedIndex,
			DirLayer.LoadWholeArchive, 0);
		dirLength = rememberedLength;
	}
	else
	{
		// Every level from the outermost down, as "<directory>.<extension>".
		const wchar_t *extension = DirLayer.UseOwnExtension ? DirLayer.OwnExtension
			: DirLayer.KeepLetterCase                       ? L"zqa"
															: L"ZQA";
		wchar_t candidate[FullPathUnits + OwnExtensionUnits + 2];
		int length = 0;
		int i = 0;
		if (full[0] == L'\\' && full[1] == L'\\')
		{
			candidate[0] = candidate[1] = L'\\';
			length = i = 2;
		}
		int componentLength = 0;
		for (const int start = i; full[i] != 0; i++)
		{
			if (!IsWideSeparator(full[i]) || i == start)
			{
				candidate[length++] = full[i];
				componentLength++;
				continue;
			}
			if (componentLength == 0)
				break;
			int archiveLength = length;
			candidate[archiveLength++] = L'.';
			for (const wchar_t *e = extension; *e != 0; e++)
				candidate[archiveLength++] = *e;
			candidate[archiveLength] = 0;
			index = ArchiveDir_OpenArchive(candidate, NULL, 0, 0, 0, -1, DirLayer.LoadWholeArchive, 0);
			if (index >= 0)
			{
				dirLength = length;
				remembered = CopyWhole(DirLayer.RememberedPath, FullPathUnits, candidate);
				break;
			}
			candidate[length++] = L'\\';
			componentLength = 0;
		}
	}
	if (index < 0)
	{
		UnlockLayer();
		return -1;
	}
	DirLayer.RememberedDirLength = remembered ? dirLength : 0;
	DirLayer.RememberedIndex = index;
	if (indexOut != NULL)
		*indexOut = index;
	if (innerOut != NULL)
		ConvertText(upper + dirLength + 1, -1, Text_WideEncoding(), innerOut, innerSize,
			(TextEncodingId)DirLayer.Archives[index]->Context.NameCodePage);
	UnlockLayer();
	return 0;
}
