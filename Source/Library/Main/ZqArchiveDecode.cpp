// ZqArchiveDecode.cpp
// The small codecs behind the archive format and the library's embedded
// data: the LZ decoder, the Huffman decoder with its bit reader, the Base64
// decoder with a size prefix and the standard CRC-32.

#include "ZqArchive_.h"
#include "ZqArchiveDecode.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using namespace ArchivePrivate;

namespace ArchivePrivate
{

const Crc32Tables &GetCrc32Tables()
{
	// Built on the first call, safely even when two threads make it.
	static const Crc32Tables tables;
	return tables;
}

} // namespace ArchivePrivate

namespace
{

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
