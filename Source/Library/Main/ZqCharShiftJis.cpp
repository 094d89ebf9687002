// ZqCharShiftJis.cpp
// The fast conversion of Shift-JIS to UTF-16LE, the library's narrow text
// to its wide text.

#include "ZqChar_.h"

#include <emmintrin.h>

namespace TextPrivate
{

namespace
{

// Bytes before the first zero byte, and at most limit of them (negative:
// no limit). Whole 16-byte blocks are read from aligned addresses, so no
// read reaches into a page that the string's own bytes do not touch.
__attribute__((target("sse2"))) size_t ZeroFreeLength(const uint8_t *text, int limit)
{
	if (limit == 0)
		return 0;
	const __m128i zero = _mm_setzero_si128();
	const uint8_t *block = (const uint8_t *)((uintptr_t)text & ~(uintptr_t)15);
	// found holds the zero bytes of a block, bit 0 for the byte at length.
	uint32_t found =
		(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)block), zero)) >> (text - block);
	size_t length = 0, checked = (size_t)(block + 16 - text);
	while (found == 0 && (limit < 0 || checked < (size_t)limit))
	{
		length = checked;
		found = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)(text + checked)), zero));
		checked += 16;
	}
	length = found != 0 ? length + (size_t)__builtin_ctz(found) : checked;
	return limit >= 0 && length > (size_t)limit ? (size_t)limit : length;
}

// Whether the Shift-JIS table maps the bytes 1-127 to themselves, as the
// system's code page 932 does; asked once the table is built.
bool ShiftJisAsciiIsIdentity(void)
{
	static const bool identity = [] {
		const uint16_t *forward = CodePageTables[TABLE_932].Forward;
		for (uint32_t b = 1; b < 0x80; b++)
			if (forward[b] != b)
				return false;
		return true;
	}();
	return identity;
}

// Puts table[code] for the 16-bit codes of lanes Lane-7 of codes into the
// same lanes of units. A lane of an insert or an extract is a constant, so
// each lane is one step of its own, unrolled at compile time.
template <int Lane>
__attribute__((target("sse2"))) inline __m128i LookUpLanes(__m128i units, __m128i codes, const uint16_t *table)
{
	units = _mm_insert_epi16(units, table[_mm_extract_epi16(codes, Lane)], Lane);
	if constexpr (Lane < 7)
		units = LookUpLanes<Lane + 1>(units, codes, table);
	return units;
}

// Converts Shift-JIS to UTF-16LE up to the first zero byte or the count,
// when the destination has room for every character of that (at most one
// unit per source byte) and the terminator, so that no character is
// checked against the end or the capacity. Where eight two-byte characters
// or eight ASCII bytes stand in a row they go at once, unless one of them
// has no UTF-16 value. A lead byte whose trail would lie past the part is
// left to the caller's loop. Advances *source and returns the bytes
// written.
__attribute__((target("sse2"))) int ConvertShiftJisRuns(const uint8_t **source, int sourceCount,
                                                        uint8_t *destination, int capacity)
{
	const uint16_t *forward = CodePageTables[TABLE_932].Forward;
	const uint8_t *p = *source;
	const uint8_t *const end = p + ZeroFreeLength(p, sourceCount);
	if ((int64_t)capacity < 2 * (int64_t)(end - p) + 2)
		return 0;
	const bool asciiIdentity = ShiftJisAsciiIsIdentity();
	const __m128i zero = _mm_setzero_si128();
	const __m128i firstLow = _mm_set1_epi8((char)0x81), firstSpan = _mm_set1_epi8(0x9F - 0x81);
	const __m128i secondLow = _mm_set1_epi8((char)0xE0), secondSpan = _mm_set1_epi8(0xFC - 0xE0);
	uint8_t *out = destination;
	while (end - p >= 2)
	{
		uint32_t lead = p[0];
		if (!IsShiftJisLead(lead))
		{
			if (lead < 0x80 && asciiIdentity && end - p >= 8)
			{
				__m128i x = _mm_loadl_epi64((const __m128i *)p);
				if ((_mm_movemask_epi8(x) & 0xFF) == 0)
				{
					_mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi8(x, zero));
					out += 16;
					p += 8;
					continue;
				}
			}
			uint32_t unit = forward[lead];
			out[0] = (uint8_t)unit;
			out[1] = (uint8_t)(unit >> 8);
			out += unit != 0 ? 2 : 0;
			p++;
			continue;
		}
		// The two-byte characters that follow in a row: every even byte
		// of the next sixteen a lead.
		int pairs = 1;
		if (end - p >= 16)
		{
			__m128i x = _mm_loadu_si128((const __m128i *)p);
			__m128i a = _mm_sub_epi8(x, firstLow), b = _mm_sub_epi8(x, secondLow);
			__m128i in = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(a, firstSpan), a),
			                          _mm_cmpeq_epi8(_mm_min_epu8(b, secondSpan), b));
			uint32_t leads = (uint32_t)_mm_movemask_epi8(in) & 0x5555;
			if (leads == 0x5555)
			{
				__m128i codes = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
				__m128i units = LookUpLanes<0>(zero, codes, forward);
				if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)) == 0)
				{
					_mm_storeu_si128((__m128i *)out, units);
					out += 16;
					p += 16;
					continue;
				}
			}
			else
				pairs = __builtin_ctz(~leads & 0x5555) / 2;
		}
		for (int k = 0; k < pairs; k++, p += 2)
		{
			uint32_t unit = forward[(uint32_t)p[0] << 8 | p[1]];
			out[0] = (uint8_t)unit;
			out[1] = (uint8_t)(unit >> 8);
			out += unit != 0 ? 2 : 0;
		}
	}
	*source = p;
	return (int)(out - destination);
}

} // namespace

// The most common pair, the library's narrow text to its wide text, as a
// tight loop of its own; it gives the same results as the general loop.
template <>
int ConvertDedicated<ZQ_TEXTENC_SHIFTJIS, ZQ_TEXTENC_UTF16LE>(const uint8_t *source, int sourceCount,
                                                            uint8_t *destination, int capacity)
{
	static const struct LeadTable
	{
		uint8_t IsLead[256];
		LeadTable()
		{
			for (int i = 0; i < 256; i++)
				IsLead[i] = IsShiftJisLead(i) ? 1 : 0;
		}
	} leads;
	const uint16_t *forward = CodePageTables[TABLE_932].Forward;
	if (destination != nullptr && capacity < 2)
		return 0;
	// Without a count, the end is the terminator alone.
	const uint8_t *end = sourceCount >= 0 ? source + sourceCount : nullptr;
	int written = destination != nullptr ? ConvertShiftJisRuns(&source, sourceCount, destination, capacity) : 0;
	for (;;)
	{
		if (end != nullptr && source >= end)
			break;
		uint32_t lead = source[0];
		uint32_t code;
		if (leads.IsLead[lead] == 0)
		{
			if (lead == 0)
				break;
			code = lead;
			source++;
		}
		else
		{
			// A counted source may end on the lead byte: its trail is
			// then not there to be read.
			if (end != nullptr && end - source < 2)
				break;
			uint32_t trail = source[1];
			if (trail == 0)
				break;
			code = lead << 8 | trail;
			source += 2;
		}
		uint32_t unit = forward[code];
		if (unit == 0)
			continue;
		if (destination != nullptr)
		{
			if (written + 4 > capacity)
				continue;
			destination[written] = (uint8_t)unit;
			destination[written + 1] = (uint8_t)(unit >> 8);
		}
		written += 2;
	}
	if (destination != nullptr)
		destination[written] = destination[written + 1] = 0;
	return written + 2;
}

} // namespace TextPrivate
