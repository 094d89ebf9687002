// ZqEncode.cpp
// The LZ and Base64 encoders.

#include "ZqEncode.h"

#include <string.h>

#include <algorithm>

namespace
{

// ---------------------------------------------------------------------------
// LZ: greedy matching over hash chains; a match pays for itself or is not
// taken.

constexpr size_t LzMinLength = 4;
// The length field has 13 bits, 5 in the code byte and 8 in the extra byte, so it reaches 8191;
// lengths are stored less 4.
constexpr size_t LzMaxLength = 8191 + 4;
// Distances are stored less 1 in at most three bytes, so 2^24 is the farthest that fits.
constexpr size_t LzMaxDistance = size_t(1) << 24;
constexpr int LzHashBits = 16;
constexpr int LzChainLimit = 32;

// Reads four bytes at p, so callers first check that four remain.
uint32_t LzHash(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return (v * 2654435761u) >> (32 - LzHashBits);
}

// The two ranges may overlap: a match longer than its distance repeats its own output, which is
// how a run of one byte is coded.
size_t MatchLength(const uint8_t *a, const uint8_t *b, size_t limit)
{
	size_t n = 0;
	while (n < limit && a[n] == b[n])
		n++;
	return n;
}

// Bytes a match costs: escape, code, optional length byte, distance field.
size_t LzMatchCost(size_t length, size_t distance, size_t lastDistance)
{
	size_t cost = 2 + (length - 4 >= 32 ? 1 : 0);
	if (distance == lastDistance + 1)
		return cost;
	return cost + (distance - 1 < 0x100 ? 1 : distance - 1 < 0x10000 ? 2 : 3);
}

void LzPutMatch(Bytes &out, uint8_t escape, size_t length, size_t distance, size_t lastDistance)
{
	// For length 40 at distance 300 the length field is 36: its low 5 bits give 4 << 3 = 32, the
	// extended flag makes 36 and kind 1 makes 37. The extra byte is 36 >> 5 = 1, and the distance
	// field 299 follows as 0x2B 0x01.
	size_t lengthField = length - 4;
	uint32_t code = (uint32_t)(lengthField & 31) << 3;
	bool extended = lengthField >= 32;
	if (extended)
		code |= 4;
	uint32_t kind;
	size_t field = distance - 1;
	// Kind 3 writes no distance. It is refused where it would make the code 255, since the shift
	// past the escape below would wrap that to 0.
	if (distance == lastDistance + 1 && (code | 3) != 255)
		kind = 3;
	else
		kind = field < 0x100 ? 0 : field < 0x10000 ? 1 : 2;
	code |= kind;
	out.push_back(escape);
	// Codes from the escape upward move up by one, so a code byte never equals the escape; an
	// escape pair is left to mean the literal byte.
	out.push_back((uint8_t)(code < escape ? code : code + 1));
	if (extended)
		out.push_back((uint8_t)(lengthField >> 5));
	for (uint32_t i = 0; kind != 3 && i <= kind; i++)
		out.push_back((uint8_t)(field >> (8 * i)));
}

} // namespace

void EncodePut16(Bytes &out, size_t at, uint16_t value)
{
	out[at] = (uint8_t)value;
	out[at + 1] = (uint8_t)(value >> 8);
}

void EncodePut32(Bytes &out, size_t at, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		out[at + i] = (uint8_t)(value >> (8 * i));
}

Bytes WriteLz(const uint8_t *data, size_t size)
{
	size_t counts[256] = {};
	for (size_t i = 0; i < size; i++)
		counts[data[i]]++;
	uint8_t escape = (uint8_t)(std::min_element(counts, counts + 256) - counts);

	Bytes out(9, 0);
	out.reserve(size + size / 64 + 16);
	std::vector<int64_t> head((size_t)1 << LzHashBits, -1);
	std::vector<int64_t> previous(size, -1);
	size_t lastDistance = 0;
	// The last three positions are not indexed, as the hash needs four bytes.
	auto insert = [&](size_t at) {
		if (at + 4 <= size)
		{
			uint32_t h = LzHash(data + at);
			previous[at] = head[h];
			head[h] = (int64_t)at;
		}
	};

	size_t pos = 0;
	while (pos < size)
	{
		size_t bestLength = 0, bestDistance = 0;
		ptrdiff_t bestGain = 0;
		size_t limit = std::min(LzMaxLength, size - pos);
		auto consider = [&](size_t distance) {
			size_t length = MatchLength(data + pos, data + pos - distance, limit);
			if (length < LzMinLength)
				return;
			ptrdiff_t gain = (ptrdiff_t)length - (ptrdiff_t)LzMatchCost(length, distance, lastDistance);
			// The gain must be above zero: length 4 at distance 300 costs 4 bytes and is passed
			// over, while at distance 5 it costs 3 and is taken.
			if (gain > bestGain)
			{
				bestGain = gain;
				bestLength = length;
				bestDistance = distance;
			}
		};
		if (limit >= LzMinLength)
		{
			if (lastDistance + 1 <= pos)
				consider(lastDistance + 1);
			int64_t candidate = head[LzHash(data + pos)];
			for (int chain = 0; candidate >= 0 && chain < LzChainLimit; chain++)
			{
				size_t distance = pos - (size_t)candidate;
				// Chains run from the newest position to older ones, so the rest would be farther
				// still.
				if (distance > LzMaxDistance)
					break;
				consider(distance);
				candidate = previous[(size_t)candidate];
			}
		}
		if (bestLength > 0)
		{
			LzPutMatch(out, escape, bestLength, bestDistance, lastDistance);
			lastDistance = bestDistance;
			// Positions inside the match are indexed too, so later matches can start there.
			for (size_t i = 0; i < bestLength; i++)
				insert(pos + i);
			pos += bestLength;
		}
		else
		{
			out.push_back(data[pos]);
			if (data[pos] == escape)
				out.push_back(escape);
			insert(pos);
			pos++;
		}
	}
	// The sizes are known only now; the second one counts the 9 header bytes.
	EncodePut32(out, 0, (uint32_t)size);
	EncodePut32(out, 4, (uint32_t)out.size());
	out[8] = escape;
	return out;
}

std::string WriteBase64(const uint8_t *data, size_t size)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string text;
	auto group = [&](const uint8_t *b, size_t n, size_t chars) {
		uint32_t v = (uint32_t)b[0] << 16 | (n > 1 ? (uint32_t)b[1] << 8 : 0) | (n > 2 ? b[2] : 0);
		for (size_t c = 0; c < chars; c++)
			text += alphabet[(v >> (18 - 6 * c)) & 63];
	};
	uint8_t prefix[4] = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
	// The four size bytes are coded apart from the data, as 4 + 2 characters, so the data starts
	// on a fresh group.
	group(prefix, 3, 4);
	group(prefix + 3, 1, 2);
	size_t i = 0;
	for (; i + 3 <= size; i += 3)
		group(data + i, 3, 4);
	// One leftover byte gives 2 characters, two give 3.
	if (size - i > 0)
		group(data + i, size - i, size - i + 1);
	return text;
}
