// ZqArchive_.cpp
// The archive format and its codecs: LZ, Huffman, Base64, CRC-32, keys and
// scrambling, the coding stages of a stored file and the check of a decoded
// information block.

#include "ZqArchive_.h"

#include "ZqStandIn.h"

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
int LzDecodeBody(const uint8_t *in, const uint8_t *inEnd, uint8_t escape, uint8_t *out, uint8_t *const outEnd)
{
	uint8_t *const outStart = out;
	const uint64_t escapes = escape * 0x0101010101010101ull;
	uint64_t lastDistance = 0;

	for (;;)
	{
		// A run of literals, eight at a time while both sides have room: the
		// eight bytes are stored whole and the output advanced only up to the
		// first escape byte among them.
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
		if (code & 4)
		{
			if (in == inEnd)
				return -1;
			length |= (uint64_t)*in++ << 5;
		}
		length += 4;

		uint64_t distance;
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
		lastDistance = distance;

		if (distance > (uint64_t)(out - outStart) || length > (uint64_t)(outEnd - out))
			return -1;

		uint8_t *from = out - distance;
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

// Decodes size bytes of LSB-first coded data [in, inEnd) into out. 0 or -1.
int HuffmanDecodeData(const HuffmanTree &tree, const uint8_t *in, const uint8_t *inEnd, uint8_t *out, uint64_t size)
{
	const unsigned windowMask = (1 << HuffmanTableBits) - 1;
	uint8_t *const outEnd = out + size;
	uint64_t bits = 0;
	unsigned count = 0;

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
uint64_t CodeUnitSize(uint32_t codePage)
{
	switch (codePage)
	{
	case 1200:
	case 1201:
		return 2;
	case 32766:
	case 32767:
		return 4;
	default:
		return 1;
	}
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
	int64_t nameLength = TextByteLength(nameEntry + 4, copySize, CodeUnitSize(context->NameCodePage));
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
	uint64_t unitSize = CodeUnitSize(context->NameCodePage);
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

int Archive_Initialize(void)
{
	StandIn_Record("Archive_Initialize");
	return 0;
}

int Archive_Terminate(void)
{
	StandIn_Record("Archive_Terminate");
	return 0;
}
