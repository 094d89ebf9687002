// ZqChar.cpp
// Text encodings, character and string conversion, the string functions
// over any encoding, and the printf and scanf engines.

#include "ZqChar.h"
#include "ZqWinAPI.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

namespace
{

// ---------------------------------------------------------------------------
// Code-page tables

struct CodePageTable
{
	int32_t Built;              // 1 once every entry is written
	uint16_t Forward[65536];    // character code -> UTF-16 unit (0: no character)
	uint16_t Reverse[65536];    // UTF-16 unit -> character code (0: none)
};

enum TableIndex
{
	TABLE_932, TABLE_936, TABLE_949, TABLE_950, TABLE_1252, TABLE_8859_15, TABLE_COUNT
};

CodePageTable CodePageTables[TABLE_COUNT];

// A table is built by the first thread that claims it; the others wait for
// its built flag, so every table is built exactly once.
int32_t TableClaimed[TABLE_COUNT];

int32_t TextInitialized;

CodePageTable *TableOf(TextEncodingId encoding)
{
	switch (encoding)
	{
	case ZQ_TEXTENC_SHIFTJIS: return &CodePageTables[TABLE_932];
	case ZQ_TEXTENC_GBK: return &CodePageTables[TABLE_936];
	case ZQ_TEXTENC_UHC: return &CodePageTables[TABLE_949];
	case ZQ_TEXTENC_BIG5: return &CodePageTables[TABLE_950];
	case ZQ_TEXTENC_WINDOWS_1252: return &CodePageTables[TABLE_1252];
	case ZQ_TEXTENC_ISO_8859_15: return &CodePageTables[TABLE_8859_15];
	default: return nullptr;
	}
}

bool IsUnicodeEncoding(TextEncodingId encoding)
{
	return encoding == ZQ_TEXTENC_UTF16LE || encoding == ZQ_TEXTENC_UTF16BE || encoding == ZQ_TEXTENC_UTF32LE ||
	       encoding == ZQ_TEXTENC_UTF32BE || encoding == ZQ_TEXTENC_UTF8;
}

inline bool IsShiftJisLead(uint32_t byte)
{
	return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The lead-byte rule of each double-byte code page.
inline bool IsLeadByte(uint32_t byte, TextEncodingId encoding)
{
	return encoding == ZQ_TEXTENC_SHIFTJIS ? IsShiftJisLead(byte) : (byte & 0x80) != 0;
}

// Bytes of a UTF-8 sequence by its lead byte; 0 for a byte that cannot lead.
inline int Utf8SequenceLength(uint32_t lead)
{
	if (lead < 0x80) return 1;
	if (lead < 0xC0) return 0;
	if (lead < 0xE0) return 2;
	if (lead < 0xF0) return 3;
	if (lead < 0xF8) return 4;
	if (lead < 0xFC) return 5;
	if (lead < 0xFE) return 6;
	return 0;
}

inline uint32_t Load16(const uint8_t *p, bool bigEndian)
{
	return bigEndian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

inline uint32_t Load32(const uint8_t *p, bool bigEndian)
{
	return bigEndian ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
	                 : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

inline void Store16(uint8_t *p, uint32_t unit, bool bigEndian)
{
	p[bigEndian ? 0 : 1] = (uint8_t)(unit >> 8);
	p[bigEndian ? 1 : 0] = (uint8_t)unit;
}

inline void Store32(uint8_t *p, uint32_t value, bool bigEndian)
{
	for (int i = 0; i < 4; i++)
		p[bigEndian ? 3 - i : i] = (uint8_t)(value >> (8 * i));
}

// What reading one character found.
enum ReadStatus
{
	READ_INVALID = -1, // unrecognised encoding or invalid UTF-8 lead byte
	READ_END = 0,      // the terminator, or a character cut short by it or by the count
	READ_CHAR = 1
};

// Reads one character. limit is the number of code units that may be read
// (negative: up to the terminator). A multi-unit character whose further
// units are the terminator or lie beyond the limit ends the string: nothing
// past the terminator or the count is ever read.
inline ReadStatus ReadChar(const uint8_t *p, TextEncodingId encoding, int limit, uint32_t *code, int *bytes, int *units)
{
	switch (encoding)
	{
	case ZQ_TEXTENC_SHIFTJIS: case ZQ_TEXTENC_GBK: case ZQ_TEXTENC_UHC: case ZQ_TEXTENC_BIG5:
	{
		uint32_t lead = p[0];
		if (lead == 0)
			return READ_END;
		if (IsLeadByte(lead, encoding))
		{
			if ((limit >= 0 && limit < 2) || p[1] == 0)
				return READ_END;
			*code = lead << 8 | p[1];
			*bytes = *units = 2;
			return READ_CHAR;
		}
		*code = lead;
		*bytes = *units = 1;
		return READ_CHAR;
	}
	case ZQ_TEXTENC_WINDOWS_1252: case ZQ_TEXTENC_ISO_8859_15: case ZQ_TEXTENC_ASCII:
		if (p[0] == 0)
			return READ_END;
		*code = p[0];
		*bytes = *units = 1;
		return READ_CHAR;
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
	{
		bool bigEndian = encoding == ZQ_TEXTENC_UTF16BE;
		uint32_t unit = Load16(p, bigEndian);
		if (unit == 0)
			return READ_END;
		if (unit >= 0xD800 && unit <= 0xDBFF)
		{
			if (limit >= 0 && limit < 2)
				return READ_END;
			uint32_t low = Load16(p + 2, bigEndian);
			if (low == 0)
				return READ_END;
			*code = (((unit & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
			*bytes = 4;
			*units = 2;
			return READ_CHAR;
		}
		*code = unit;
		*bytes = 2;
		*units = 1;
		return READ_CHAR;
	}
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
	{
		uint32_t value = Load32(p, encoding == ZQ_TEXTENC_UTF32BE);
		if (value == 0)
			return READ_END;
		*code = value;
		*bytes = 4;
		*units = 1;
		return READ_CHAR;
	}
	case ZQ_TEXTENC_UTF8:
	{
		uint32_t lead = p[0];
		if (lead == 0)
			return READ_END;
		int length = Utf8SequenceLength(lead);
		if (length == 0)
			return READ_INVALID;
		if (limit >= 0 && limit < length)
			return READ_END;
		static const uint8_t LeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
		uint32_t value = lead & LeadMask[length];
		for (int i = 1; i < length; i++)
		{
			if (p[i] == 0)
				return READ_END;
			value = value << 6 | (p[i] & 0x3F);
		}
		*code = value;
		*bytes = *units = length;
		return READ_CHAR;
	}
	default:
		return READ_INVALID;
	}
}

// Encodes one character into out (at most 6 bytes); returns its bytes, or
// 0 when the encoding cannot hold it.
inline int EncodeChar(uint32_t code, TextEncodingId encoding, uint8_t *out)
{
	switch (encoding)
	{
	case ZQ_TEXTENC_SHIFTJIS: case ZQ_TEXTENC_GBK: case ZQ_TEXTENC_UHC: case ZQ_TEXTENC_BIG5:
		if (code >= 256)
		{
			out[0] = (uint8_t)(code >> 8);
			out[1] = (uint8_t)code;
			return 2;
		}
		out[0] = (uint8_t)code;
		return 1;
	case ZQ_TEXTENC_WINDOWS_1252: case ZQ_TEXTENC_ISO_8859_15: case ZQ_TEXTENC_ASCII:
		out[0] = (uint8_t)code;
		return 1;
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
	{
		bool bigEndian = encoding == ZQ_TEXTENC_UTF16BE;
		if (code > 0x10FFFF)
			return 0;
		if (code <= 0xFFFF)
		{
			Store16(out, code, bigEndian);
			return 2;
		}
		Store16(out, 0xD800 | ((code - 0x10000) >> 10), bigEndian);
		Store16(out + 2, 0xDC00 | (code & 0x3FF), bigEndian);
		return 4;
	}
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
		Store32(out, code, encoding == ZQ_TEXTENC_UTF32BE);
		return 4;
	case ZQ_TEXTENC_UTF8:
	{
		if (code <= 0x7F)
		{
			out[0] = (uint8_t)code;
			return 1;
		}
		int length;
		uint8_t lead;
		if (code <= 0x7FF) { length = 2; lead = 0xC0; }
		else if (code <= 0xFFFF) { length = 3; lead = 0xE0; }
		else if (code <= 0x1FFFFF) { length = 4; lead = 0xF0; }
		else if (code <= 0x3FFFFFF) { length = 5; lead = 0xF8; }
		else if (code <= 0x7FFFFFFF) { length = 6; lead = 0xFC; }
		else return 0;
		for (int i = length - 1; i > 0; i--)
		{
			out[i] = (uint8_t)(0x80 | (code & 0x3F));
			code >>= 6;
		}
		out[0] = (uint8_t)(lead | code);
		return length;
	}
	default:
		return 0;
	}
}

// Decodes one code of the table's code page with the system; returns the
// number of UTF-16 units MultiByteToWideChar reported (terminator included).
int DecodeWithSystem(UINT codePage, uint32_t code, WCHAR *out)
{
	char bytes[3];
	if (code < 256)
	{
		bytes[0] = (char)code;
		bytes[1] = 0;
	}
	else
	{
		bytes[0] = (char)(code >> 8);
		bytes[1] = (char)code;
		bytes[2] = 0;
	}
	return SystemApiTable.MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, -1, out, 8);
}

void FillTable(CodePageTable &table, TextEncodingId encoding)
{
	EnsureSystemApisBound();
	if (SystemApiTable.MultiByteToWideChar == nullptr)
		return;

	bool singleByte = encoding == ZQ_TEXTENC_WINDOWS_1252 || encoding == ZQ_TEXTENC_ISO_8859_15;
	UINT codePage = singleByte ? 1252 : (UINT)encoding;
	uint32_t last = singleByte ? 255 : 65535;
	WCHAR out[8];
	for (uint32_t code = 0; code <= last; code++)
	{
		if (code >= 256)
		{
			if (encoding == ZQ_TEXTENC_SHIFTJIS ? !IsShiftJisLead(code >> 8) : (code & 0xFF) == 0)
				continue;
		}
		int result = DecodeWithSystem(codePage, code, out);
		bool success = encoding == ZQ_TEXTENC_SHIFTJIS || singleByte ? result != 0 : result == 2;
		if (!success)
			continue;
		table.Forward[code] = out[0];
		table.Reverse[out[0]] = (uint16_t)code;
	}

	if (encoding == ZQ_TEXTENC_ISO_8859_15)
	{
		static const uint16_t Replaced[8][2] = {
			{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
			{0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
		};
		for (const auto &entry : Replaced)
		{
			table.Forward[entry[0]] = entry[1];
			table.Reverse[entry[1]] = entry[0];
		}
	}
}

void BuildTable(TextEncodingId encoding)
{
	CodePageTable *table = TableOf(encoding);
	if (__atomic_load_n(&table->Built, __ATOMIC_ACQUIRE) != 0)
		return;
	int32_t *claim = &TableClaimed[table - CodePageTables];
	if (__atomic_exchange_n(claim, 1, __ATOMIC_ACQ_REL) == 0)
	{
		FillTable(*table, encoding);
		__atomic_store_n(&table->Built, 1, __ATOMIC_RELEASE);
		return;
	}
	// Another thread builds it: wait until it is complete.
	while (__atomic_load_n(&table->Built, __ATOMIC_ACQUIRE) == 0)
		Thread_Sleep(0);
}

void EnsureTable(TextEncodingId encoding)
{
	if (TableOf(encoding) != nullptr)
		BuildTable(encoding);
}

// ---------------------------------------------------------------------------
// String conversion

int CopySameEncoding(const uint8_t *source, int sourceCount, TextEncodingId encoding, uint8_t *destination,
                     int capacity)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return -1;
	if (destination != nullptr && capacity < unit)
		return 0;
	int copied = 0;
	while (sourceCount < 0 || copied < sourceCount)
	{
		const uint8_t *p = source + copied * unit;
		bool zero = true;
		for (int i = 0; i < unit; i++)
			zero = zero && p[i] == 0;
		if (zero)
			break;
		if (destination != nullptr)
		{
			if (copied * unit >= capacity - unit)
				break;
			memcpy(destination + copied * unit, p, unit);
		}
		copied++;
	}
	if (destination != nullptr)
		memset(destination + copied * unit, 0, unit);
	return (copied + 1) * unit;
}

// The dedicated converters: one loop per ordered pair among Shift-JIS and
// the Unicode forms (and into ASCII), built from a reader and a writer.
// A value the destination cannot hold is dropped; one that does not fit
// the capacity is skipped, so a later, shorter one can still be written.

enum ReadValueStatus
{
	VALUE_END,
	VALUE_DROPPED,
	VALUE_READ
};

template <TextEncodingId Source>
inline ReadValueStatus ReadValue(const uint8_t *p, int limit, uint32_t *value, int *bytes, int *units)
{
	uint32_t code;
	if (ReadChar(p, Source, limit, &code, bytes, units) != READ_CHAR)
		return VALUE_END;
	if (Source == ZQ_TEXTENC_SHIFTJIS)
	{
		code = CodePageTables[TABLE_932].Forward[code];
		if (code == 0)
			return VALUE_DROPPED;
	}
	*value = code;
	return VALUE_READ;
}

template <TextEncodingId Destination>
inline int EncodeValue(uint32_t value, uint8_t *out)
{
	if (Destination == ZQ_TEXTENC_SHIFTJIS)
	{
		if (value > 0xFFFF)
			return 0;
		uint32_t code = CodePageTables[TABLE_932].Reverse[value];
		if (code == 0)
			return 0;
		return EncodeChar(code, ZQ_TEXTENC_SHIFTJIS, out);
	}
	if (Destination == ZQ_TEXTENC_ASCII)
	{
		if (value > 255)
			return 0;
		out[0] = (uint8_t)value;
		return 1;
	}
	return EncodeChar(value, Destination, out);
}

// A source string read within its count of code units (negative: up to
// the terminator).
struct CountedSource
{
	const uint8_t *Next;
	int Count;
	int Consumed;

	// The units that may still be read: -1 for no limit, 0 once the count is used.
	int Limit() const { return Count < 0 ? -1 : Count - Consumed; }
	void Advance(int bytes, int units)
	{
		Next += bytes;
		Consumed += units;
	}
};

template <TextEncodingId Source, TextEncodingId Destination>
int ConvertDedicated(const uint8_t *source, int sourceCount, uint8_t *destination, int capacity)
{
	const int terminator = Destination == ZQ_TEXTENC_UTF16LE || Destination == ZQ_TEXTENC_UTF16BE ? 2
	                     : Destination == ZQ_TEXTENC_UTF32LE || Destination == ZQ_TEXTENC_UTF32BE ? 4 : 1;
	if (destination != nullptr && capacity < terminator)
		return 0;

	CountedSource in = {source, sourceCount, 0};
	int written = 0;
	while (in.Limit() != 0)
	{
		uint32_t value;
		int bytes, units;
		ReadValueStatus status = ReadValue<Source>(in.Next, in.Limit(), &value, &bytes, &units);
		if (status == VALUE_END)
			break;
		in.Advance(bytes, units);
		if (status == VALUE_DROPPED)
			continue;
		uint8_t encoded[8];
		int length = EncodeValue<Destination>(value, encoded);
		if (length == 0)
			continue;
		if (destination != nullptr)
		{
			if (written + length + terminator > capacity)
				continue;
			for (int i = 0; i < length; i++)
				destination[written + i] = encoded[i];
		}
		written += length;
	}
	if (destination != nullptr)
		memset(destination + written, 0, terminator);
	return written + terminator;
}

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
				__m128i units = zero;
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 0)], 0);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 1)], 1);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 2)], 2);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 3)], 3);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 4)], 4);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 5)], 5);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 6)], 6);
				units = _mm_insert_epi16(units, forward[_mm_extract_epi16(codes, 7)], 7);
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

typedef int (*DedicatedConverter)(const uint8_t *, int, uint8_t *, int);

const TextEncodingId DedicatedEncodings[7] = {
	ZQ_TEXTENC_SHIFTJIS, ZQ_TEXTENC_UTF16LE, ZQ_TEXTENC_UTF16BE, ZQ_TEXTENC_UTF32LE,
	ZQ_TEXTENC_UTF32BE, ZQ_TEXTENC_UTF8, ZQ_TEXTENC_ASCII,
};

template <TextEncodingId Source>
DedicatedConverter DedicatedFor(int destinationIndex)
{
	switch (destinationIndex)
	{
	case 0: return ConvertDedicated<Source, ZQ_TEXTENC_SHIFTJIS>;
	case 1: return ConvertDedicated<Source, ZQ_TEXTENC_UTF16LE>;
	case 2: return ConvertDedicated<Source, ZQ_TEXTENC_UTF16BE>;
	case 3: return ConvertDedicated<Source, ZQ_TEXTENC_UTF32LE>;
	case 4: return ConvertDedicated<Source, ZQ_TEXTENC_UTF32BE>;
	case 5: return ConvertDedicated<Source, ZQ_TEXTENC_UTF8>;
	default: return ConvertDedicated<Source, ZQ_TEXTENC_ASCII>;
	}
}

int DedicatedIndex(TextEncodingId encoding)
{
	for (int i = 0; i < 7; i++)
		if (DedicatedEncodings[i] == encoding)
			return i;
	return -1;
}

// The converter of a pair, or NULL when the pair goes through the generic loop.
DedicatedConverter FindDedicated(TextEncodingId source, TextEncodingId destination)
{
	int from = DedicatedIndex(source);
	int to = DedicatedIndex(destination);
	if (from < 0 || from == 6 || to < 0)
		return nullptr;
	switch (from)
	{
	case 0: return DedicatedFor<ZQ_TEXTENC_SHIFTJIS>(to);
	case 1: return DedicatedFor<ZQ_TEXTENC_UTF16LE>(to);
	case 2: return DedicatedFor<ZQ_TEXTENC_UTF16BE>(to);
	case 3: return DedicatedFor<ZQ_TEXTENC_UTF32LE>(to);
	case 4: return DedicatedFor<ZQ_TEXTENC_UTF32BE>(to);
	default: return DedicatedFor<ZQ_TEXTENC_UTF8>(to);
	}
}

// Every other pair: read, map and write one character at a time. A
// character that does not fit ends the conversion.
int ConvertGeneric(const uint8_t *source, int sourceCount, TextEncodingId sourceEncoding, uint8_t *destination,
                   int capacity, TextEncodingId destinationEncoding)
{
	int terminator = destination != nullptr ? WriteCharCode(0, destinationEncoding, destination, capacity)
	                                        : WriteCharCodeUnbounded(0, destinationEncoding, nullptr);
	if (terminator == 0)
		return 0;

	CountedSource in = {source, sourceCount, 0};
	int written = 0;
	while (in.Limit() != 0)
	{
		uint32_t code;
		int bytes, units;
		if (ReadChar(in.Next, sourceEncoding, in.Limit(), &code, &bytes, &units) != READ_CHAR || code == 0)
			break;
		in.Advance(bytes, units);
		uint32_t mapped = MapCharCode(code, sourceEncoding, destinationEncoding);
		if (mapped == 0)
			continue;
		if (destination == nullptr)
		{
			int length = WriteCharCodeUnbounded(mapped, destinationEncoding, nullptr);
			if (length == 0)
				break;
			written += length;
			continue;
		}
		// Written only when it fits together with the terminator, so
		// nothing is left behind the terminator.
		uint8_t encoded[8];
		int length = EncodeChar(mapped, destinationEncoding, encoded);
		if (length == 0 || capacity - written < length + terminator)
			break;
		memcpy(destination + written, encoded, length);
		written += length;
		if (capacity - written <= terminator)
			break;
	}
	if (destination != nullptr)
		memset(destination + written, 0, terminator);
	return written + terminator;
}

} // namespace

// ---------------------------------------------------------------------------
// Encodings and characters

int GetCodeUnitSize(TextEncodingId encoding)
{
	return CodeUnitSize(encoding);
}

int CharByteCount(const void *text, TextEncodingId encoding)
{
	const uint8_t *p = static_cast<const uint8_t *>(text);
	switch (encoding)
	{
	case ZQ_TEXTENC_SHIFTJIS: case ZQ_TEXTENC_GBK: case ZQ_TEXTENC_UHC: case ZQ_TEXTENC_BIG5:
		return IsLeadByte(p[0], encoding) ? 2 : 1;
	case ZQ_TEXTENC_WINDOWS_1252: case ZQ_TEXTENC_ISO_8859_15: case ZQ_TEXTENC_ASCII:
		return 1;
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
	{
		uint32_t unit = Load16(p, encoding == ZQ_TEXTENC_UTF16BE);
		return unit >= 0xD800 && unit <= 0xDBFF ? 4 : 2;
	}
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
		return 4;
	case ZQ_TEXTENC_UTF8:
	{
		int length = Utf8SequenceLength(p[0]);
		return length == 0 ? -1 : length;
	}
	default:
		return -1;
	}
}

int GetCharByteCount(const void *text, TextEncodingId encoding)
{
	return CharByteCount(text, encoding);
}

uint32_t ReadCharCodeUnits(const void *text, TextEncodingId encoding, int *byteCount, int *unitCounter)
{
	uint32_t code;
	int bytes, units;
	switch (ReadChar(static_cast<const uint8_t *>(text), encoding, -1, &code, &bytes, &units))
	{
	case READ_CHAR:
		*byteCount = bytes;
		*unitCounter += units;
		return code;
	case READ_END:
		*byteCount = CodeUnitSize(encoding);
		return 0;
	default:
		*byteCount = 0;
		return 0;
	}
}

uint32_t ReadCharCode(const void *text, TextEncodingId encoding, int *byteCount)
{
	int units = 0;
	return ReadCharCodeUnits(text, encoding, byteCount, &units);
}

int WriteCharCode(uint32_t code, TextEncodingId encoding, void *destination, int capacity)
{
	uint8_t encoded[8];
	int length = EncodeChar(code, encoding, encoded);
	if (length == 0 || capacity < length)
		return 0;
	if (destination != nullptr)
		memcpy(destination, encoded, length);
	return length;
}

int EncodeCharCode(uint32_t code, TextEncodingId encoding, void *destination, int capacity)
{
	return WriteCharCode(code, encoding, destination, capacity);
}

int WriteCharCodeUnbounded(uint32_t code, TextEncodingId encoding, void *destination)
{
	uint8_t encoded[8];
	int length = EncodeChar(code, encoding, encoded);
	if (length != 0 && destination != nullptr)
		memcpy(destination, encoded, length);
	return length;
}

uint32_t MapCharCode(uint32_t code, TextEncodingId source, TextEncodingId destination)
{
	__atomic_store_n(&TextInitialized, 1, __ATOMIC_RELAXED);
	if (source == destination || source == ZQ_TEXTENC_ASCII)
		return code;

	const CodePageTable *sourceTable = TableOf(source);
	const CodePageTable *destinationTable = TableOf(destination);
	if (sourceTable != nullptr)
	{
		if (destination == ZQ_TEXTENC_ASCII)
			return code <= 255 ? code : 0;
		if (code > 0xFFFF)
			return 0;
		uint32_t unit = sourceTable->Forward[code];
		if (IsUnicodeEncoding(destination))
			return unit;
		if (destinationTable != nullptr)
			return destinationTable->Reverse[unit];
		return 0;
	}
	if (IsUnicodeEncoding(source))
	{
		if (IsUnicodeEncoding(destination))
			return code;
		if (destination == ZQ_TEXTENC_ASCII)
			return code <= 255 ? code : 0;
		if (destinationTable != nullptr)
			return code > 0xFFFF ? 0 : destinationTable->Reverse[code];
		return 0;
	}
	return 0;
}

uint32_t ConvertCharCode(uint32_t code, TextEncodingId source, TextEncodingId destination)
{
	EnsureTable(source);
	EnsureTable(destination);
	return MapCharCode(code, source, destination);
}

int ConvertText(const void *source, int sourceCount, TextEncodingId sourceEncoding, void *destination,
                int destinationCapacity, TextEncodingId destinationEncoding)
{
	__atomic_store_n(&TextInitialized, 1, __ATOMIC_RELAXED);
	EnsureTable(sourceEncoding);
	EnsureTable(destinationEncoding);

	const uint8_t *from = static_cast<const uint8_t *>(source);
	uint8_t *to = static_cast<uint8_t *>(destination);
	if (sourceEncoding == destinationEncoding)
		return CopySameEncoding(from, sourceCount, sourceEncoding, to, destinationCapacity);
	DedicatedConverter converter = FindDedicated(sourceEncoding, destinationEncoding);
	if (converter != nullptr)
		return converter(from, sourceCount, to, destinationCapacity);
	return ConvertGeneric(from, sourceCount, sourceEncoding, to, destinationCapacity, destinationEncoding);
}

void *GetCharAddress(const void *text, TextEncodingId encoding, int index)
{
	if (index < 0 || CodeUnitSize(encoding) < 0)
		return nullptr;
	const uint8_t *p = static_cast<const uint8_t *>(text);
	for (int i = 0; i < index; i++)
	{
		uint32_t code;
		int bytes, units;
		if (ReadChar(p, encoding, -1, &code, &bytes, &units) != READ_CHAR)
			return nullptr;
		p += bytes;
	}
	return const_cast<uint8_t *>(p);
}

int GetCharCount(const void *text, TextEncodingId encoding)
{
	const uint8_t *p = static_cast<const uint8_t *>(text);
	int count = 0;
	uint32_t code;
	int bytes, units;
	while (ReadChar(p, encoding, -1, &code, &bytes, &units) == READ_CHAR)
	{
		p += bytes;
		count++;
	}
	return count;
}

int WidenToUtf32(const void *text, TextEncodingId encoding, uint32_t *destination)
{
	const uint8_t *p = static_cast<const uint8_t *>(text);
	int count = 0;
	uint32_t code;
	int bytes, units;
	while (ReadChar(p, encoding, -1, &code, &bytes, &units) == READ_CHAR && code != 0)
	{
		if (destination != nullptr)
			destination[count] = code;
		p += bytes;
		count++;
	}
	if (destination != nullptr)
		destination[count] = 0;
	return 4 * (count + 1);
}

void BuildCodePageTable932(void) { BuildTable(ZQ_TEXTENC_SHIFTJIS); }
void BuildCodePageTable936(void) { BuildTable(ZQ_TEXTENC_GBK); }
void BuildCodePageTable949(void) { BuildTable(ZQ_TEXTENC_UHC); }
void BuildCodePageTable950(void) { BuildTable(ZQ_TEXTENC_BIG5); }
void BuildCodePageTable1252(void) { BuildTable(ZQ_TEXTENC_WINDOWS_1252); }
void BuildCodePageTable8859_15(void) { BuildTable(ZQ_TEXTENC_ISO_8859_15); }

void EnsureDefaultEncodings(void)
{
	if (Text_GetCharSet() != 0)
		return;
	EnsureSystemApisBound();
	Text_SetWideEncoding(ZQ_TEXTENC_UTF16LE);

	UINT oem = SystemApiTable.GetOEMCP != nullptr ? SystemApiTable.GetOEMCP() : 0;
	int charSet;
	TextEncodingId encoding;
	switch (oem)
	{
	case 936: charSet = 4; encoding = ZQ_TEXTENC_GBK; break;
	case 949: charSet = 2; encoding = ZQ_TEXTENC_UHC; break;
	case 950: charSet = 3; encoding = ZQ_TEXTENC_BIG5; break;
	case 1252: charSet = 5; encoding = ZQ_TEXTENC_WINDOWS_1252; break;
	case 32764: charSet = 6; encoding = ZQ_TEXTENC_ISO_8859_15; break;
	default: charSet = 1; encoding = ZQ_TEXTENC_SHIFTJIS; break;
	}
	Text_SetCharSet(charSet);
	Text_SetCharEncoding(encoding);
}

void Text_MarkInitialized(void)
{
	__atomic_store_n(&TextInitialized, 1, __ATOMIC_RELAXED);
}

TextEncodingId Text_CharEncoding(void)
{
	TextEncodingId encoding = Text_GetCharEncoding();
	if (encoding == 0)
	{
		EnsureDefaultEncodings();
		encoding = Text_GetCharEncoding();
	}
	return encoding;
}

TextEncodingId Text_WideEncoding(void)
{
	TextEncodingId encoding = Text_GetWideEncoding();
	if (encoding == 0)
	{
		EnsureDefaultEncodings();
		encoding = Text_GetWideEncoding();
	}
	return encoding;
}

int File_SetWorkDirW(const wchar_t *path)
{
	TextEncodingId wide = Text_WideEncoding();
	EnsureSystemApisBound();
	WCHAR utf16[1024];
	ConvertText(path, -1, wide, utf16, sizeof(utf16), ZQ_TEXTENC_UTF16LE);
	return Api_SetCurrentDirectoryW(utf16) != 0 ? 0 : -1;
}

wchar_t *File_GetWorkDirW(wchar_t *buffer, int capacity)
{
	TextEncodingId wide = Text_WideEncoding();
	EnsureSystemApisBound();
	WCHAR utf16[1024];
	utf16[0] = 0;
	Api_GetCurrentDirectoryW(1024, utf16);
	utf16[1023] = 0;
	ConvertText(utf16, -1, ZQ_TEXTENC_UTF16LE, buffer, capacity, wide);
	return buffer;
}

// ---------------------------------------------------------------------------
// String functions

namespace
{

// One code unit as an unsigned number, read in memory order.
inline uint32_t UnitAt(const void *text, int index, int unit)
{
	const uint8_t *p = static_cast<const uint8_t *>(text) + index * unit;
	if (unit == 1)
		return p[0];
	if (unit == 2)
	{
		uint16_t value;
		memcpy(&value, p, 2);
		return value;
	}
	uint32_t value;
	memcpy(&value, p, 4);
	return value;
}

inline void CopyUnit(void *destination, int index, const void *source, int sourceIndex, int unit)
{
	memcpy(static_cast<uint8_t *>(destination) + index * unit, static_cast<const uint8_t *>(source) + sourceIndex * unit,
	       unit);
}

inline void ClearUnit(void *destination, int index, int unit)
{
	memset(static_cast<uint8_t *>(destination) + index * unit, 0, unit);
}

// The code units before the terminator, at most limit of them; no unit
// past the terminator (or past limit) is read. Every lock and memory tag
// copies a source path through this, so it reads whole units at a time.
template <typename Unit> uint32_t UnitsBefore(const void *text, uint32_t limit)
{
	const uint8_t *p = static_cast<const uint8_t *>(text);
	uint32_t count = 0;
	for (; count < limit; count++, p += sizeof(Unit))
	{
		Unit value;
		memcpy(&value, p, sizeof(Unit));
		if (value == 0)
			break;
	}
	return count;
}

uint32_t UnitsBefore(const void *text, uint32_t limit, int unit)
{
	if (unit == 1)
	{
		const void *end = memchr(text, 0, limit);
		return end != nullptr ? (uint32_t)(static_cast<const uint8_t *>(end) - static_cast<const uint8_t *>(text))
		                      : limit;
	}
	return unit == 2 ? UnitsBefore<uint16_t>(text, limit) : UnitsBefore<uint32_t>(text, limit);
}

inline int Sign(int64_t difference)
{
	return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

inline bool IsNumberSpace(uint32_t code)
{
	return (code >= 9 && code <= 13) || code == 32;
}

// The sign and the run of decimal digits after leading white space, as the
// number readers take them.
struct DecimalText
{
	bool Valid;                // a sign or a digit was found
	bool Negative;
	const uint8_t *FirstDigit; // the first digit after any leading zeros
	int Digits;                // all digits of the run, leading zeros included
	int SignificantDigits;     // digits from FirstDigit on
};

DecimalText ReadDecimalText(TextEncodingId encoding, const void *text)
{
	DecimalText result = {false, false, nullptr, 0, 0};
	const uint8_t *p = static_cast<const uint8_t *>(text);
	int bytes, units = 0;
	uint32_t code = ReadCharCodeUnits(p, encoding, &bytes, &units);
	while (code != 0 && IsNumberSpace(code))
	{
		p += bytes;
		code = ReadCharCodeUnits(p, encoding, &bytes, &units);
	}
	if (code == '+' || code == '-')
	{
		result.Negative = code == '-';
		p += bytes;
		code = ReadCharCodeUnits(p, encoding, &bytes, &units);
	}
	else if (code < '0' || code > '9')
		return result;
	result.Valid = true;
	while (code >= '0' && code <= '9')
	{
		if (result.FirstDigit == nullptr && code != '0')
			result.FirstDigit = p;
		if (result.FirstDigit != nullptr)
			result.SignificantDigits++;
		result.Digits++;
		p += bytes;
		code = ReadCharCodeUnits(p, encoding, &bytes, &units);
	}
	return result;
}

} // namespace

uint32_t Str_Length(TextEncodingId encoding, const void *text)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return 0;
	return UnitsBefore(text, 0xFFFFFFFFu / (uint32_t)unit, unit);
}

void Str_Copy(TextEncodingId encoding, void *destination, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return;
	int i = 0;
	while (UnitAt(source, i, unit) != 0)
	{
		CopyUnit(destination, i, source, i, unit);
		i++;
	}
	ClearUnit(destination, i, unit);
}

void Str_CopyBounded(TextEncodingId encoding, void *destination, int capacity, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0 || capacity < unit)
		return;
	int count = (int)UnitsBefore(source, (uint32_t)(capacity / unit - 1), unit);
	memmove(destination, source, (size_t)count * unit);
	ClearUnit(destination, count, unit);
}

void Str_CopyN(TextEncodingId encoding, void *destination, const void *source, int count)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0 || count <= 0)
		return;
	int i = 0;
	while (i < count && UnitAt(source, i, unit) != 0)
	{
		CopyUnit(destination, i, source, i, unit);
		i++;
	}
	for (; i < count; i++)
		ClearUnit(destination, i, unit);
}

void Str_CopyNBounded(TextEncodingId encoding, void *destination, int capacity, const void *source, int count)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return;
	if (count > capacity / unit)
		count = capacity / unit;
	Str_CopyN(encoding, destination, source, count);
}

void Str_Append(TextEncodingId encoding, void *destination, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return;
	Str_Copy(encoding, static_cast<uint8_t *>(destination) + Str_Length(encoding, destination) * unit, source);
}

void Str_AppendBounded(TextEncodingId encoding, void *destination, int capacity, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return;
	int64_t used = (int64_t)Str_Length(encoding, destination) * unit;
	if (used >= capacity - unit)
		return;
	Str_CopyBounded(encoding, static_cast<uint8_t *>(destination) + used, capacity - (int)used, source);
}

int Str_Compare(TextEncodingId encoding, const void *a, const void *b)
{
	return Str_CompareN(encoding, a, b, 0x7FFFFFFF);
}

int Str_CompareN(TextEncodingId encoding, const void *a, const void *b, int count)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return 0;
	for (int i = 0; i < count; i++)
	{
		uint32_t x = UnitAt(a, i, unit);
		uint32_t y = UnitAt(b, i, unit);
		if (x != y)
			return x < y ? -1 : 1;
		if (x == 0)
			break;
	}
	return 0;
}

int Str_CompareWithNarrow(TextEncodingId encoding, const void *a, const char *narrow)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return 0;
	for (int i = 0;; i++)
	{
		uint32_t x = UnitAt(a, i, unit);
		uint32_t y = (uint8_t)narrow[i];
		if (x != y)
			return x < y ? -1 : 1;
		if (x == 0)
			return 0;
	}
}

int Str_CompareNoCase(TextEncodingId encoding, const void *a, const void *b)
{
	if (CodeUnitSize(encoding) < 0)
		return 0;
	const uint8_t *pa = static_cast<const uint8_t *>(a);
	const uint8_t *pb = static_cast<const uint8_t *>(b);
	int offset = 0;
	for (;;)
	{
		int m, k, units = 0;
		uint32_t x = ReadCharCodeUnits(pa + offset, encoding, &m, &units);
		uint32_t y = ReadCharCodeUnits(pb + offset, encoding, &k, &units);
		if (x >= 'a' && x <= 'z')
			x -= 32;
		if (y >= 'a' && y <= 'z')
			y -= 32;
		if (x != y || m != k || x == 0 || y == 0 || m == 0)
		{
			if (m != k)
				return m < k ? -1 : 1;
			return x == y ? 0 : x < y ? -1 : 1;
		}
		offset += m;
	}
}

void *Str_FindChar(TextEncodingId encoding, const void *text, uint32_t code)
{
	if (CodeUnitSize(encoding) < 0)
		return nullptr;
	const uint8_t *p = static_cast<const uint8_t *>(text);
	for (;;)
	{
		int bytes, units = 0;
		uint32_t found = ReadCharCodeUnits(p, encoding, &bytes, &units);
		if (found == 0)
			return nullptr;
		if (found == code)
			return const_cast<uint8_t *>(p);
		p += bytes;
	}
}

void *Str_Find(TextEncodingId encoding, const void *text, const void *sub)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0 || UnitAt(text, 0, unit) == 0)
		return nullptr;
	for (int start = 0;; start++)
	{
		for (int i = 0;; i++)
		{
			uint32_t wanted = UnitAt(sub, i, unit);
			if (wanted == 0)
				return static_cast<uint8_t *>(const_cast<void *>(text)) + start * unit;
			uint32_t have = UnitAt(text, start + i, unit);
			if (have == 0)
				return nullptr;
			if (have != wanted)
				break;
		}
		if (UnitAt(text, start + 1, unit) == 0)
			return nullptr;
	}
}

namespace
{

// Changes the ASCII letters from..from+25 to their other case in place.
void *ChangeLetterCase(TextEncodingId encoding, void *text, uint32_t from, int32_t shift)
{
	if (CodeUnitSize(encoding) < 0)
		return nullptr;
	uint8_t *p = static_cast<uint8_t *>(text);
	for (;;)
	{
		int bytes, units = 0;
		uint32_t code = ReadCharCodeUnits(p, encoding, &bytes, &units);
		if (code == 0)
			return text;
		if (code >= from && code < from + 26)
		{
			uint8_t encoded[8];
			// An overlong UTF-8 form is left alone: rewriting it would change the layout.
			if (EncodeChar(code + shift, encoding, encoded) == bytes)
				memcpy(p, encoded, bytes);
		}
		p += bytes;
	}
}

} // namespace

void *Str_ToLower(TextEncodingId encoding, void *text)
{
	return ChangeLetterCase(encoding, text, 'A', 32);
}

void *Str_ToUpper(TextEncodingId encoding, void *text)
{
	return ChangeLetterCase(encoding, text, 'a', -32);
}

int32_t Str_ToInt(TextEncodingId encoding, const void *text)
{
	if (text == nullptr || CodeUnitSize(encoding) < 0)
		return 0;
	DecimalText number = ReadDecimalText(encoding, text);
	if (!number.Valid || number.SignificantDigits == 0)
		return 0;
	// Saturates: more than ten significant digits are out of range anyway.
	if (number.SignificantDigits > 10)
		return number.Negative ? INT32_MIN : INT32_MAX;
	int64_t value = 0;
	const uint8_t *p = number.FirstDigit;
	for (int i = 0; i < number.SignificantDigits; i++)
	{
		int bytes, units = 0;
		value = value * 10 + (ReadCharCodeUnits(p, encoding, &bytes, &units) - '0');
		p += bytes;
	}
	if (number.Negative)
		return value >= 0x80000000LL ? INT32_MIN : (int32_t)-value;
	return value >= 0x7FFFFFFFLL ? INT32_MAX : (int32_t)value;
}

int64_t Str_ToInt64(TextEncodingId encoding, const void *text)
{
	if (text == nullptr || CodeUnitSize(encoding) < 0)
		return 0;
	DecimalText number = ReadDecimalText(encoding, text);
	if (!number.Valid)
		return 0;
	if (number.Digits >= 256)
		return -1;
	uint64_t value = 0;
	const uint8_t *p = number.FirstDigit;
	for (int i = 0; i < number.SignificantDigits; i++)
	{
		int bytes, units = 0;
		value = value * 10 + (ReadCharCodeUnits(p, encoding, &bytes, &units) - '0');
		p += bytes;
	}
	return (int64_t)(number.Negative ? 0 - value : value);
}

void *Str_FromInt(TextEncodingId encoding, int32_t value, void *buffer, int radix)
{
	if (CodeUnitSize(encoding) < 0)
		return buffer;
	uint8_t *p = static_cast<uint8_t *>(buffer);
	if (radix < 2 || radix > 36)
	{
		WriteCharCodeUnbounded(0, encoding, p);
		return buffer;
	}
	// The magnitude in unsigned arithmetic, so that the most negative value works too.
	uint32_t magnitude = (uint32_t)value;
	if (value < 0)
	{
		p += WriteCharCodeUnbounded('-', encoding, p);
		magnitude = 0u - magnitude;
	}
	uint8_t digits[32];
	int count = 0;
	do
	{
		digits[count++] = (uint8_t)(magnitude % radix);
		magnitude /= radix;
	} while (magnitude != 0);
	while (count > 0)
	{
		uint32_t digit = digits[--count];
		p += WriteCharCodeUnbounded(digit < 10 ? 0x30 + digit : 0x57 + digit, encoding, p);
	}
	WriteCharCodeUnbounded(0, encoding, p);
	return buffer;
}

uint32_t Str_LengthA(const char *text) { return Str_Length(Text_CharEncoding(), text); }
int Str_CompareA(const char *a, const char *b) { return Str_Compare(Text_CharEncoding(), a, b); }
void Str_CopyBoundedA(char *destination, int capacity, const char *source)
{
	Str_CopyBounded(Text_CharEncoding(), destination, capacity, source);
}
void Str_AppendBoundedA(char *destination, int capacity, const char *source)
{
	Str_AppendBounded(Text_CharEncoding(), destination, capacity, source);
}
void Str_CopyW(wchar_t *destination, const wchar_t *source) { Str_Copy(Text_WideEncoding(), destination, source); }
void Str_CopyBoundedW(wchar_t *destination, int capacity, const wchar_t *source)
{
	Str_CopyBounded(Text_WideEncoding(), destination, capacity, source);
}
void Str_CopyCountBoundedW(wchar_t *destination, int capacity, const wchar_t *source, int count)
{
	Str_CopyNBounded(Text_WideEncoding(), destination, capacity, source, count);
}
void Str_AppendW(wchar_t *destination, const wchar_t *source) { Str_Append(Text_WideEncoding(), destination, source); }
void Str_AppendBoundedW(wchar_t *destination, int capacity, const wchar_t *source)
{
	Str_AppendBounded(Text_WideEncoding(), destination, capacity, source);
}
int Str_CompareW(const wchar_t *a, const wchar_t *b) { return Str_Compare(Text_WideEncoding(), a, b); }
int Str_CompareNoCaseW(const wchar_t *a, const wchar_t *b) { return Str_CompareNoCase(Text_WideEncoding(), a, b); }
wchar_t *Str_FindCharW(const wchar_t *text, uint32_t code)
{
	return static_cast<wchar_t *>(Str_FindChar(Text_WideEncoding(), text, code & 0xFFFF));
}
wchar_t *Str_FindW(const wchar_t *text, const wchar_t *sub)
{
	return static_cast<wchar_t *>(Str_Find(Text_WideEncoding(), text, sub));
}
wchar_t *Str_ToUpperW(wchar_t *text) { return static_cast<wchar_t *>(Str_ToUpper(Text_WideEncoding(), text)); }
wchar_t *Str_FromIntW(int32_t value, wchar_t *buffer, int radix)
{
	return static_cast<wchar_t *>(Str_FromInt(Text_WideEncoding(), value, buffer, radix));
}

// ---------------------------------------------------------------------------
// The printf engine

namespace
{

// Formats of up to 1,007 characters are widened without an allocation.
const int WidenBufferBytes = 4096;
// Room the parser may look ahead past the widened text.
const int WidenPadBytes = 64;
const int StringBufferBytes = 512;
const int NumberBufferBytes = 1056;
// Upper bound of a number's text beside its precision: 309 integer digits of
// the largest double, sign, point, exponent.
const int NumberTextReserve = 352;

const char DigitChars[] = "0123456789abcdef0123456789ABCDEF";

const char NanTexts[7][8] = {"1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
const char InfinityTexts[6][8] = {"1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};

// A 32-bit copy of a string, in a fixed buffer when it fits.
struct WideText
{
	uint32_t Fixed[WidenBufferBytes / 4];
	uint32_t *Codes;
	bool Allocated;

	// Returns false when the allocation fails.
	bool Widen(const void *text, TextEncodingId encoding)
	{
		// Short texts are widened straight into the fixed buffer in one pass.
		const int fixedCodes = (WidenBufferBytes - WidenPadBytes) / 4;
		const uint8_t *p = static_cast<const uint8_t *>(text);
		int count = 0;
		uint32_t code;
		int bytes, units;
		const bool byteUnits = CodeUnitSize(encoding) == 1;
		for (;;)
		{
			// In every encoding of one-byte units, a byte 1-127 is a
			// character of its own with that code.
			while (byteUnits && count < fixedCodes && (uint32_t)p[0] - 1 < 0x7F)
				Fixed[count++] = *p++;
			if (count == fixedCodes || ReadChar(p, encoding, -1, &code, &bytes, &units) != READ_CHAR || code == 0)
				break;
			Fixed[count++] = code;
			p += bytes;
		}
		Allocated = false;
		Codes = Fixed;
		if (count < fixedCodes)
		{
			memset(Fixed + count, 0, 4 + WidenPadBytes);
			return true;
		}

		int size = WidenToUtf32(text, encoding, nullptr) + WidenPadBytes;
		Allocated = size > WidenBufferBytes;
		if (Allocated)
			Codes = static_cast<uint32_t *>(Mem_Allocate(size, __FILE__, __LINE__));
		if (Codes == nullptr)
			return false;
		memset(Codes, 0, size);
		WidenToUtf32(text, encoding, Codes);
		return true;
	}

	~WideText()
	{
		if (Allocated && Codes != nullptr)
			Mem_Free(Codes);
	}
};

// The output: a position inside a bounded buffer. Every character is
// written only when it fits together with the terminator.
struct Output
{
	uint8_t *Base;
	int Capacity; // bytes
	int Used;     // bytes
	int Terminator;
	TextEncodingId Encoding;

	int Left() const { return Capacity - Used; }
	bool Full() const { return Capacity - Used <= Terminator; }
};

// Writes one character; returns false when it did not fit or the output is
// now full. Single-unit characters (all digits, signs and padding) fail only
// on a full output, and nothing is written once it is full, so a sequence of
// them needs no further checks.
inline bool PutChar(Output &out, uint32_t code)
{
	if (code < 0x80 && out.Terminator == 1)
	{
		if (out.Left() < 2)
			return false;
		out.Base[out.Used++] = (uint8_t)code;
		return !out.Full();
	}
	uint8_t encoded[8];
	int length = EncodeChar(code, out.Encoding, encoded);
	if (length == 0 || out.Left() < length + out.Terminator)
		return false;
	memcpy(out.Base + out.Used, encoded, length);
	out.Used += length;
	return !out.Full();
}

// Writes a single-byte text character by character.
bool PutAscii(Output &out, const char *text, int length)
{
	for (int i = 0; i < length; i++)
		if (!PutChar(out, (uint8_t)text[i]))
			return false;
	return true;
}

int Text_PutRepeatedChar(Output &out, int count, uint32_t code)
{
	int before = out.Used;
	for (int i = 0; i < count; i++)
		if (!PutChar(out, code))
			break;
	return out.Used - before;
}

int Text_PutPaddedChar(Output &out, uint32_t code, bool zero, bool minus, int width)
{
	int before = out.Used;
	int pad = width > 1 ? width - 1 : 0;
	if (minus)
	{
		// A character that does not fit ends the conversion before its padding.
		if (PutChar(out, code))
			Text_PutRepeatedChar(out, pad, ' ');
	}
	else
	{
		Text_PutRepeatedChar(out, pad, zero ? '0' : ' ');
		PutChar(out, code);
	}
	return out.Used - before;
}

// Copies whole code units of a string in the output encoding.
void PutUnits(Output &out, const void *text, int count)
{
	int unit = CodeUnitSize(out.Encoding);
	int room = (out.Left() - out.Terminator) / unit;
	if (room <= 0)
		return;
	if (count > room)
		count = room;
	memcpy(out.Base + out.Used, text, count * unit);
	out.Used += count * unit;
}

int Text_FormatString(Output &out, const void *text, bool zero, bool minus, int width, int precision)
{
	int before = out.Used;
	int length = (int)Str_Length(out.Encoding, text);
	if (precision >= 0 && length > precision)
		length = precision;
	int pad = width > length ? width - length : 0;
	// A cut string leaves the output full, so the padding after it writes nothing.
	if (minus)
	{
		PutUnits(out, text, length);
		Text_PutRepeatedChar(out, pad, ' ');
	}
	else
	{
		Text_PutRepeatedChar(out, pad, zero ? '0' : ' ');
		PutUnits(out, text, length);
	}
	return out.Used - before;
}

int Text_FormatInteger(Output &out, uint64_t magnitude, bool negative, bool isSigned, int base, bool alternate,
                       bool zero, bool minus, bool plus, bool space, int width, int precision, bool precisionGiven,
                       bool upper)
{
	int before = out.Used;
	if (width < 0)
		width = 0;
	if (minus || precisionGiven)
		zero = false;
	if (precision < 0)
		precision = 1;

	char sign = 0;
	if (isSigned)
	{
		sign = negative ? '-' : plus ? '+' : space ? ' ' : 0;
		alternate = false;
	}

	// Digits, least significant first; 64-bit values go through the
	// remainder helper until they fit 32 bits.
	char digits[24];
	int digitCount = 0;
	const char *table = DigitChars + (upper ? 16 : 0);
	while (magnitude > 0xFFFFFFFFu)
	{
		digits[digitCount++] = table[Math_Mod64By32(&magnitude, (uint32_t)base)];
		magnitude /= (uint32_t)base;
	}
	for (uint32_t small = (uint32_t)magnitude; small != 0; small /= (uint32_t)base)
		digits[digitCount++] = table[small % (uint32_t)base];
	if (digitCount == 0 && precision == 0)
		digits[digitCount++] = '0';

	int zeros = precision > digitCount ? precision - digitCount : 0;
	char prefix[2];
	int prefixLength = 0;
	if (alternate && base == 8)
		prefix[prefixLength++] = '0';
	else if (alternate && base == 16)
	{
		prefix[prefixLength++] = '0';
		prefix[prefixLength++] = upper ? 'X' : 'x';
	}
	int pad = width - zeros - (sign != 0 ? 1 : 0) - prefixLength - digitCount;
	if (pad < 0)
		pad = 0;

	char reversed[24];
	for (int i = 0; i < digitCount; i++)
		reversed[i] = digits[digitCount - 1 - i];

	if (!minus && !zero)
		Text_PutRepeatedChar(out, pad, ' ');
	if (sign != 0)
		PutChar(out, sign);
	PutAscii(out, prefix, prefixLength);
	if (zero)
		Text_PutRepeatedChar(out, pad, '0');
	Text_PutRepeatedChar(out, zeros, '0');
	PutAscii(out, reversed, digitCount);
	if (minus)
		Text_PutRepeatedChar(out, pad, ' ');
	return out.Used - before;
}

enum DoubleClass
{
	DOUBLE_SIGNALLING_NAN,
	DOUBLE_QUIET_NAN,
	DOUBLE_NEGATIVE_INFINITY,
	DOUBLE_POSITIVE_INFINITY,
	DOUBLE_FINITE
};

DoubleClass Text_ClassifyDouble(double value)
{
	uint64_t bits;
	memcpy(&bits, &value, 8);
	if (((bits >> 52) & 0x7FF) != 0x7FF)
		return DOUBLE_FINITE;
	uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
	if (mantissa == 0)
		return (bits >> 63) != 0 ? DOUBLE_NEGATIVE_INFINITY : DOUBLE_POSITIVE_INFINITY;
	return (mantissa & 0x8000000000000ull) != 0 ? DOUBLE_QUIET_NAN : DOUBLE_SIGNALLING_NAN;
}

// fmod(x, 10) for x >= 0, without the library call in the common case.
inline double Mod10(double x)
{
	return x < 10.0 ? x : fmod(x, 10.0);
}

// trunc(x) for x >= 0 without the library call: below 2^52 through a
// 64-bit integer, which is exact; from 2^52 on every double is whole.
inline double Whole(double x)
{
	return x < 4503599627370496.0 ? (double)(int64_t)x : x;
}

// The fractional part of x >= 0 (exactly fmod(x, 1.0)).
inline double Fraction(double x)
{
	return x - Whole(x);
}

int AppendDigit(char *text, int length, int digit)
{
	text[length] = (char)('0' + digit);
	return length + 1;
}

int AppendExponent(char *text, int length, char letter, int exponent, int minimumDigits)
{
	text[length++] = letter;
	text[length++] = exponent < 0 ? '-' : '+';
	unsigned magnitude = exponent < 0 ? 0u - (unsigned)exponent : (unsigned)exponent;
	char digits[12];
	int count = 0;
	do
	{
		digits[count++] = (char)('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude != 0 || count < minimumDigits);
	while (count > 0)
		text[length++] = digits[--count];
	return length;
}

// Fills the text of the special values: the text cut to the precision and
// rounded up in its last place, and the zeros that follow it.
int Text_SpecialFloatText(char *text, bool nan, bool alternate, bool zeroFill, int precision)
{
	if (precision == 0)
	{
		text[0] = '1';
		if (!alternate)
			return 1;
		text[1] = '.';
		return 2;
	}
	int p = precision < 0 ? 6 : precision;
	int e = (p < (nan ? 5 : 4) ? p : (nan ? 5 : 4)) + 2;
	const char *row = nan ? NanTexts[e - 1] : InfinityTexts[e - 1];
	int length = (int)strlen(row);
	memcpy(text, row, length);
	if (zeroFill)
		for (int i = 0; i < p + 2 - e; i++)
			text[length++] = '0';
	return length;
}

int Text_SpecialExpText(char *text, bool nan, bool alternate, int precision, bool upper)
{
	int length = Text_SpecialFloatText(text, nan, alternate, true, precision);
	text[length++] = upper ? 'E' : 'e';
	memcpy(text + length, "+000", 4);
	return length + 4;
}

int Text_SpecialHexText(char *text, bool nan, bool alternate, int precision, bool upper)
{
	text[0] = '0';
	text[1] = '0';
	int length = 2 + Text_SpecialFloatText(text + 2, nan, alternate, true, precision);
	text[length++] = upper ? 'P' : 'p';
	text[length++] = '+';
	text[length++] = '0';
	return length;
}

int Text_DigitsFixed(char *text, double value, int precision, bool alternate)
{
	int p = precision < 0 ? 6 : precision;
	for (int pass = 0;; pass++)
	{
		double fraction = Fraction(value);
		double integer = value - fraction;
		int length = 0;
		if (value < 1.0)
			text[length++] = '0';
		else
		{
			// Least significant first, then turned around.
			for (double x = integer; x >= 1.0;)
			{
				double digit = Whole(Mod10(x));
				length = AppendDigit(text, length, (int)digit);
				x = (x - digit) / 10.0;
			}
			for (int i = 0; i < length / 2; i++)
			{
				char c = text[i];
				text[i] = text[length - 1 - i];
				text[length - 1 - i] = c;
			}
		}
		if (p > 0 || alternate)
			text[length++] = '.';
		double weight = 1.0;
		for (int i = 0; i < p; i++)
		{
			fraction *= 10.0;
			double digit = Whole(Mod10(fraction));
			fraction -= digit;
			length = AppendDigit(text, length, (int)digit);
			weight /= 10.0;
		}
		if (pass == 0 && Mod10(fraction * 10.0) > 5.0)
		{
			value += weight;
			continue;
		}
		return length;
	}
}

// Normalises value >= 0 to [1, 10) (0 stays 0) and returns the exponent.
double NormaliseDecimal(double value, int *exponent)
{
	*exponent = 0;
	if (value == 0.0)
		return value;
	while (value < 1.0)
	{
		value *= 10.0;
		(*exponent)--;
	}
	while (value >= 10.0)
	{
		value /= 10.0;
		(*exponent)++;
	}
	return value;
}

// 10 to the power n by repeated multiplication or division.
double PowerOfTen(int n)
{
	double result = 1.0;
	for (; n > 0; n--)
		result *= 10.0;
	for (; n < 0; n++)
		result /= 10.0;
	return result;
}

// The leading digit and count digits after it, rounded once in the last
// place (strictly above a half). Returns the exponent; digits[0] is the
// leading digit.
int GenerateDecimalDigits(double value, int count, char *digits)
{
	for (int pass = 0;; pass++)
	{
		int exponent;
		double mantissa = NormaliseDecimal(value, &exponent);
		double fraction = Fraction(mantissa);
		digits[0] = (char)(mantissa - fraction);
		for (int i = 1; i <= count; i++)
		{
			fraction *= 10.0;
			double digit = Whole(Mod10(fraction));
			fraction -= digit;
			digits[i] = (char)digit;
		}
		if (pass == 0 && Mod10(fraction * 10.0) > 5.0)
		{
			value += PowerOfTen(exponent - count);
			continue;
		}
		return exponent;
	}
}

int Text_DigitsExponent(char *text, double value, int precision, bool alternate, bool upper, char *digits)
{
	int p = precision < 0 ? 6 : precision;
	int exponent = GenerateDecimalDigits(value, p, digits);
	int length = AppendDigit(text, 0, digits[0]);
	if (p > 0 || alternate)
		text[length++] = '.';
	for (int i = 1; i <= p; i++)
		length = AppendDigit(text, length, digits[i]);
	return AppendExponent(text, length, upper ? 'E' : 'e', exponent, 3);
}

int Text_DigitsGeneral(char *text, double value, int precision, bool alternate, bool upper, char *digits)
{
	int p = precision < 0 ? 6 : precision == 0 ? 1 : precision;
	int exponent = GenerateDecimalDigits(value, p - 1, digits);
	int lastNonZero = -1;
	for (int i = 1; i < p; i++)
		if (digits[i] != 0)
			lastNonZero = i - 1;

	if (exponent >= 0 && exponent < p)
	{
		int fixed = alternate ? p - exponent - 1 : (lastNonZero - exponent + 1 > 0 ? lastNonZero - exponent + 1 : 0);
		return Text_DigitsFixed(text, value, fixed, alternate);
	}
	if (exponent >= -4 && exponent < 0)
	{
		int fixed = p - exponent - 1;
		if (!alternate && lastNonZero - exponent + 1 < fixed)
			fixed = lastNonZero - exponent + 1;
		return Text_DigitsFixed(text, value, fixed, alternate);
	}
	int shown = alternate ? p - 1 : lastNonZero + 1;
	int length = AppendDigit(text, 0, digits[0]);
	if (shown > 0 || alternate)
		text[length++] = '.';
	for (int i = 1; i <= shown; i++)
		length = AppendDigit(text, length, digits[i]);
	return AppendExponent(text, length, upper ? 'E' : 'e', exponent, 3);
}

int Text_DigitsHexFloat(char *text, double value, int precision, bool alternate, bool upper)
{
	int p = precision < 0 ? 6 : precision;
	const char *table = DigitChars + (upper ? 16 : 0);
	for (int pass = 0;; pass++)
	{
		int exponent = 0;
		double mantissa = value;
		if (mantissa != 0.0)
		{
			while (mantissa < 1.0)
			{
				mantissa *= 2.0;
				exponent--;
			}
			while (mantissa >= 2.0)
			{
				mantissa /= 2.0;
				exponent++;
			}
		}
		int length = 0;
		text[length++] = '0';
		text[length++] = 'x';
		text[length++] = mantissa != 0.0 ? '1' : '0';
		if (p > 0 || alternate)
			text[length++] = '.';
		double fraction = mantissa != 0.0 ? mantissa - 1.0 : 0.0;
		for (int i = 0; i < p; i++)
		{
			fraction *= 16.0;
			double digit = Whole(fraction);
			fraction -= digit;
			text[length++] = table[(int)digit];
		}
		if (pass == 0 && fmod(fraction * 16.0, 16.0) > 8.0)
		{
			value += ldexp(1.0, exponent - 4 * p);
			continue;
		}
		return AppendExponent(text, length, upper ? 'P' : 'p', exponent, 1);
	}
}

int Text_FormatDouble(Output &out, double value, uint32_t letter, bool alternate, bool zero, bool minus, bool plus,
                      bool space, int width, int precision)
{
	int before = out.Used;
	DoubleClass kind = Text_ClassifyDouble(value);
	bool special = kind != DOUBLE_FINITE;
	bool nan = kind == DOUBLE_SIGNALLING_NAN || kind == DOUBLE_QUIET_NAN;
	bool negative = kind == DOUBLE_NEGATIVE_INFINITY || (kind == DOUBLE_FINITE && value < 0.0);
	if (kind == DOUBLE_FINITE)
		value = fabs(value);
	if (width < 0)
		width = 0;
	if (minus)
		zero = false;
	bool upper = letter == 'E' || letter == 'G' || letter == 'A';

	// The number buffer holds the text and, behind it, the digits the decimal
	// generators produce; it is sized to the longest text the value can give
	// at this precision. When a large one cannot be allocated, the precision
	// is cut to what the fixed buffer holds.
	char fixedBuffer[NumberBufferBytes];
	char *text = fixedBuffer;
	int64_t textBytes = (int64_t)(precision < 0 ? 6 : precision) + NumberTextReserve;
	if (2 * textBytes > NumberBufferBytes)
	{
		text = 2 * textBytes <= 0x7FFFFFFF ? static_cast<char *>(Mem_Allocate((uint32_t)(2 * textBytes), __FILE__, __LINE__))
		                                   : nullptr;
		if (text == nullptr)
		{
			text = fixedBuffer;
			precision = NumberBufferBytes / 2 - NumberTextReserve;
			textBytes = NumberBufferBytes / 2;
		}
	}
	char *digits = text + textBytes;

	int length;
	if (special)
	{
		switch (letter)
		{
		case 'e': case 'E':
			length = Text_SpecialExpText(text, nan, alternate, precision, upper);
			break;
		case 'g': case 'G':
			length = Text_SpecialFloatText(text, nan, alternate, false,
			                               precision < 0 ? 5 : precision == 0 ? 0 : precision - 1);
			break;
		case 'a': case 'A':
			length = Text_SpecialHexText(text, nan, alternate, precision, upper);
			break;
		default:
			length = Text_SpecialFloatText(text, nan, alternate, true, precision);
			break;
		}
	}
	else
	{
		switch (letter)
		{
		case 'e': case 'E':
			length = Text_DigitsExponent(text, value, precision, alternate, upper, digits);
			break;
		case 'g': case 'G':
			length = Text_DigitsGeneral(text, value, precision, alternate, upper, digits);
			break;
		case 'a': case 'A':
			length = Text_DigitsHexFloat(text, value, precision, alternate, upper);
			break;
		default:
			length = Text_DigitsFixed(text, value, precision, alternate);
			break;
		}
	}

	char sign = negative ? '-' : plus ? '+' : space ? ' ' : 0;
	int pad = width - (sign != 0 ? 1 : 0) - length;
	if (pad < 0)
		pad = 0;
	if (!minus && !zero)
		Text_PutRepeatedChar(out, pad, ' ');
	if (sign != 0)
		PutChar(out, sign);
	if (zero)
		Text_PutRepeatedChar(out, pad, '0');
	PutAscii(out, text, length);
	if (minus)
		Text_PutRepeatedChar(out, pad, ' ');

	if (text != fixedBuffer)
		Mem_Free(text);
	return out.Used - before;
}

// Reads at most 1,024 decimal digits; the value wraps in 32 bits.
uint32_t Text_ParseDecimalRun(const uint32_t *codes, int *count)
{
	uint32_t value = 0;
	int i = 0;
	while (i < 1024 && codes[i] >= '0' && codes[i] <= '9')
		value = value * 10 + (codes[i++] - '0');
	*count = i;
	return value;
}

bool IsConversionLetter(uint32_t code)
{
	switch (code)
	{
	case 'c': case 'C': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'e': case 'E':
	case 'f': case 'g': case 'G': case 'a': case 'A': case 'p': case 's': case 'S': case 'n': case 'Z':
		return true;
	default:
		return false;
	}
}

enum LengthKind
{
	LENGTH_NONE = -1,
	LENGTH_H = 0,
	LENGTH_L = 1,
	LENGTH_LL = 2,
	LENGTH_W = 3,
	LENGTH_I = 4,
	LENGTH_I32 = 5,
	LENGTH_I64 = 6
};

struct ConversionSpec
{
	bool Space, Alternate, Plus, Minus, Zero;
	bool FlagsClosed;
	int Width;
	bool PrecisionGiven;
	int Precision;
	bool DotSeen;
	bool LengthSeen;
	int Length;
};

// Parses the codes after a '%'. Returns the index of the conversion letter,
// or of the code that abandons the conversion (*letter is then 0).
int ParseConversion(const uint32_t *codes, int i, ConversionSpec &spec, va_list &args, uint32_t *letter)
{
	spec = ConversionSpec{false, false, false, false, false, false, -1, false, -1, false, false, LENGTH_NONE};
	*letter = 0;
	for (;;)
	{
		uint32_t code = codes[i];
		switch (code)
		{
		case ' ': case '#': case '+': case '-':
			if (spec.FlagsClosed)
				return i;
			if (code == ' ') spec.Space = true;
			else if (code == '#') spec.Alternate = true;
			else if (code == '+') spec.Plus = true;
			else spec.Minus = true;
			i++;
			continue;
		case '*':
			if (spec.LengthSeen)
				return i;
			if (spec.DotSeen)
				spec.Precision = va_arg(args, int);
			else
				spec.Width = va_arg(args, int);
			i++;
			continue;
		case '.':
			if (spec.DotSeen)
				return i;
			spec.DotSeen = spec.FlagsClosed = spec.PrecisionGiven = true;
			spec.Precision = 0;
			i++;
			continue;
		case 'h':
			spec.Length = LENGTH_H;
			break;
		case 'l':
			if (codes[i + 1] == 'l')
			{
				spec.Length = LENGTH_LL;
				i++;
			}
			else
				spec.Length = LENGTH_L;
			break;
		case 'w':
			spec.Length = LENGTH_W;
			break;
		case 'I':
			if (codes[i + 1] == '3' && codes[i + 2] == '2')
			{
				spec.Length = LENGTH_I32;
				i += 2;
			}
			else if (codes[i + 1] == '6' && codes[i + 2] == '4')
			{
				spec.Length = LENGTH_I64;
				i += 2;
			}
			else
				spec.Length = LENGTH_I;
			break;
		default:
			if (code == '0' && !spec.FlagsClosed)
			{
				spec.Zero = true;
				i++;
				continue;
			}
			if (code >= '0' && code <= '9')
			{
				if (spec.LengthSeen)
					return i;
				int count;
				uint32_t value = Text_ParseDecimalRun(codes + i, &count);
				if (spec.DotSeen)
					spec.Precision = (int)value;
				else
				{
					spec.Width = (int)value;
					spec.FlagsClosed = true;
				}
				i += count;
				continue;
			}
			if (IsConversionLetter(code))
				*letter = code;
			return i;
		}
		// A length modifier closes the flags and counts as a seen '.'.
		spec.LengthSeen = spec.DotSeen = spec.FlagsClosed = true;
		i++;
	}
}

// The argument encoding of %c/%s (narrow argument encoding in a narrow call)
// and %C/%S (the other one).
inline TextEncodingId ArgumentEncoding(uint32_t letter, int wideFlag, TextEncodingId narrow, TextEncodingId wide)
{
	bool lower = letter == 'c' || letter == 's';
	return lower == (wideFlag == 0) ? narrow : wide;
}

void FormatCharArgument(Output &out, const ConversionSpec &spec, uint32_t letter, uint32_t code, int wideFlag,
                        TextEncodingId narrow, TextEncodingId wide)
{
	TextEncodingId encoding = ArgumentEncoding(letter, wideFlag, narrow, wide);
	int unit = CodeUnitSize(encoding);
	if (unit == 1)
		code &= 0xFF;
	else if (unit == 2)
		code &= 0xFFFF;
	if (encoding != out.Encoding)
		code = ConvertCharCode(code, encoding, out.Encoding);
	Text_PutPaddedChar(out, code, spec.Zero, spec.Minus, spec.Width);
}

void FormatStringArgument(Output &out, const ConversionSpec &spec, uint32_t letter, const void *text,
                          int wideFlag, TextEncodingId narrow, TextEncodingId wide)
{
	if (text == nullptr)
		return;
	int precision = spec.PrecisionGiven ? spec.Precision : -1;
	TextEncodingId encoding = ArgumentEncoding(letter, wideFlag, narrow, wide);
	if (encoding == out.Encoding)
	{
		Text_FormatString(out, text, spec.Zero, spec.Minus, spec.Width, precision);
		return;
	}
	int64_t size = ((int64_t)Str_Length(encoding, text) + 1) * CodeUnitSize(out.Encoding) * 8;
	uint8_t fixed[StringBufferBytes];
	uint8_t *converted = fixed;
	if (size > StringBufferBytes)
	{
		converted = size <= 0x7FFFFFFF ? static_cast<uint8_t *>(Mem_Allocate((uint32_t)size, __FILE__, __LINE__))
		                               : nullptr;
		if (converted == nullptr)
			return;
	}
	ConvertText(text, -1, encoding, converted, (int)size, out.Encoding);
	Text_FormatString(out, converted, spec.Zero, spec.Minus, spec.Width, precision);
	if (converted != fixed)
		Mem_Free(converted);
}

void FormatIntegerArgument(Output &out, const ConversionSpec &spec, uint32_t letter, va_list &args)
{
	bool isSigned = letter == 'd' || letter == 'i';
	bool wide64 = spec.Length == LENGTH_LL || spec.Length == LENGTH_I64;
	uint64_t magnitude;
	bool negative = false;
	int base = letter == 'o' ? 8 : letter == 'x' || letter == 'X' || letter == 'p' ? 16 : 10;
	int precision = spec.PrecisionGiven ? spec.Precision : -1;
	bool precisionGiven = spec.PrecisionGiven && spec.Precision >= 0;
	if (letter == 'p')
	{
		magnitude = (uintptr_t)va_arg(args, void *);
		precision = 8;
	}
	else if (isSigned)
	{
		int64_t value = wide64 ? va_arg(args, long long) : (int64_t)va_arg(args, int);
		if (spec.Length == LENGTH_H)
			value = (int16_t)value;
		negative = value < 0;
		magnitude = negative ? 0 - (uint64_t)value : (uint64_t)value;
	}
	else
	{
		magnitude = wide64 ? va_arg(args, unsigned long long) : (uint64_t)va_arg(args, unsigned int);
		if (spec.Length == LENGTH_H)
			magnitude = (uint16_t)magnitude;
	}
	Text_FormatInteger(out, magnitude, negative, isSigned, base, spec.Alternate, spec.Zero, spec.Minus,
	                   spec.Plus && isSigned, spec.Space && isSigned, spec.Width, precision,
	                   precisionGiven && letter != 'p', letter == 'X' || letter == 'p');
}

} // namespace

int FormatTextCore(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                   TextEncodingId wideArgEncoding, void *output, int capacity, const void *format, va_list args)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0 || capacity <= 0)
		return 0;
	Output out;
	out.Base = static_cast<uint8_t *>(output);
	out.Capacity = capacity > 0x7FFFFFFF / unit ? (0x7FFFFFFF / unit) * unit : capacity * unit;
	out.Used = 0;
	out.Terminator = unit;
	out.Encoding = encoding;

	WideText text;
	if (!text.Widen(format, encoding))
		return -1;

	va_list list;
	va_copy(list, args);
	const uint32_t *codes = text.Codes;
	for (int i = 0; codes[i] != 0 && !out.Full();)
	{
		uint32_t code = codes[i];
		if (code == '%' && codes[i + 1] == '%')
		{
			if (!PutChar(out, '%'))
				break;
			i += 2;
			continue;
		}
		if (code != '%')
		{
			if (!PutChar(out, code))
				break;
			i++;
			continue;
		}

		ConversionSpec spec;
		uint32_t letter;
		i = ParseConversion(codes, i + 1, spec, list, &letter);
		if (letter == 0)
		{
			// Abandoned: nothing is printed for it, and the code that
			// abandoned it is copied as literal text.
			if (codes[i] == 0 || !PutChar(out, codes[i]))
				break;
			i++;
			continue;
		}
		i++;
		switch (letter)
		{
		case 'c': case 'C':
			FormatCharArgument(out, spec, letter, (uint32_t)va_arg(list, int), wideFlag, narrowArgEncoding,
			                   wideArgEncoding);
			break;
		case 's': case 'S':
			FormatStringArgument(out, spec, letter, va_arg(list, const void *), wideFlag, narrowArgEncoding,
			                     wideArgEncoding);
			break;
		case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': case 'A':
			Text_FormatDouble(out, va_arg(list, double), letter, spec.Alternate, spec.Zero, spec.Minus, spec.Plus,
			                  spec.Space, spec.Width, spec.PrecisionGiven ? spec.Precision : -1);
			break;
		case 'n': case 'Z':
			break;
		default:
			FormatIntegerArgument(out, spec, letter, list);
			break;
		}
	}
	va_end(list);

	memset(out.Base + out.Used, 0, unit);
	return out.Used / unit;
}

int FormatTextUnboundedV(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                         TextEncodingId wideArgEncoding, void *output, const void *format, va_list args)
{
	return FormatTextCore(encoding, wideFlag, narrowArgEncoding, wideArgEncoding, output, 0x7FFFFFFF, format, args);
}

int FormatText(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
               TextEncodingId wideArgEncoding, void *output, int capacity, const void *format, ...)
{
	va_list args;
	va_start(args, format);
	int result = FormatTextCore(encoding, wideFlag, narrowArgEncoding, wideArgEncoding, output, capacity, format, args);
	va_end(args);
	return result;
}

int FormatTextUnbounded(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                        TextEncodingId wideArgEncoding, void *output, const void *format, ...)
{
	va_list args;
	va_start(args, format);
	int result = FormatTextUnboundedV(encoding, wideFlag, narrowArgEncoding, wideArgEncoding, output, format, args);
	va_end(args);
	return result;
}

int FormatTextA(char *output, int capacity, const char *format, ...)
{
	TextEncodingId narrow = Text_CharEncoding();
	TextEncodingId wide = Text_WideEncoding();
	va_list args;
	va_start(args, format);
	int result = FormatTextCore(narrow, 0, narrow, wide, output, capacity, format, args);
	va_end(args);
	return result;
}

int FormatTextW(wchar_t *output, int capacity, const wchar_t *format, ...)
{
	va_list args;
	va_start(args, format);
	int result = FormatTextListW(output, capacity, format, args);
	va_end(args);
	return result;
}

int FormatTextListW(wchar_t *output, int capacity, const wchar_t *format, va_list args)
{
	TextEncodingId narrow = Text_CharEncoding();
	TextEncodingId wide = Text_WideEncoding();
	return FormatTextCore(wide, 1, narrow, wide, output, capacity, format, args);
}

int FormatTextUnboundedW(wchar_t *output, const wchar_t *format, ...)
{
	TextEncodingId narrow = Text_CharEncoding();
	TextEncodingId wide = Text_WideEncoding();
	va_list args;
	va_start(args, format);
	int result = FormatTextUnboundedV(wide, 1, narrow, wide, output, format, args);
	va_end(args);
	return result;
}

// ---------------------------------------------------------------------------
// The scanf engine

namespace
{

const int ScanDigitLimit = 255;

inline bool IsScanSpace(uint32_t code)
{
	return code == 9 || code == 10 || code == 13 || code == 32;
}

inline int DigitValue(uint32_t code, int base)
{
	int value;
	if (code >= '0' && code <= '9')
		value = (int)(code - '0');
	else if (base == 16 && code >= 'a' && code <= 'f')
		value = (int)(code - 'a' + 10);
	else if (base == 16 && code >= 'A' && code <= 'F')
		value = (int)(code - 'A' + 10);
	else
		return -1;
	return value < base ? value : -1;
}

struct ScanState
{
	const uint32_t *Source;
	int Fields;
	bool Stopped; // the scan ends here
};

// The remaining width: -1 for none.
struct Width
{
	int Left;
	bool Allows() const { return Left != 0; }
	void Use() { if (Left > 0) Left--; }
};

// Reads the digits of one number; returns false when there were none.
bool ReadDigits(ScanState &scan, Width &width, int base, uint64_t *value)
{
	uint64_t result = 0;
	int count = 0;
	while (width.Allows() && count < ScanDigitLimit)
	{
		int digit = DigitValue(*scan.Source, base);
		if (digit < 0)
			break;
		result = result * (uint64_t)base + (uint64_t)digit;
		scan.Source++;
		width.Use();
		count++;
	}
	*value = result;
	return count > 0;
}

// Skips white space; false (and the scan stops) at the source's terminator.
bool SkipSourceSpace(ScanState &scan)
{
	scan.Source += Text_CountLeadingSpaces(scan.Source);
	if (*scan.Source == 0)
	{
		scan.Stopped = true;
		return false;
	}
	return true;
}

enum ScanLength
{
	SCAN_LENGTH_NONE,
	SCAN_LENGTH_SHORT,
	SCAN_LENGTH_LONG,
	SCAN_LENGTH_INT64
};

void StoreInteger(ScanState &scan, bool suppress, ScanLength length, uint64_t value, va_list &args)
{
	if (suppress)
		return;
	if (length == SCAN_LENGTH_INT64)
		*va_arg(args, int64_t *) = (int64_t)value;
	else if (length == SCAN_LENGTH_SHORT)
		*va_arg(args, int16_t *) = (int16_t)value;
	else
		*va_arg(args, int32_t *) = (int32_t)value;
	scan.Fields++;
}

void ScanInteger(ScanState &scan, uint32_t letter, bool suppress, int widthValue, ScanLength length, va_list &args)
{
	if (!SkipSourceSpace(scan))
		return;
	Width width = {widthValue};
	bool negative = false;
	if (*scan.Source == '-')
	{
		negative = true;
		scan.Source++;
		width.Use();
		if (!width.Allows())
		{
			scan.Stopped = true;
			return;
		}
	}
	int base = 10;
	if (letter == 'o' || letter == 'O')
		base = 8;
	else if (letter == 'x' || letter == 'X')
		base = 16;
	else if (letter == 'i' || letter == 'I')
	{
		if (scan.Source[0] == '0' && scan.Source[1] == 'x')
		{
			scan.Source += 2;
			width.Use();
			width.Use();
			if (*scan.Source == 0)
			{
				scan.Stopped = true;
				return;
			}
			base = 16;
		}
		else if (scan.Source[0] == '0')
			base = 8;
	}
	uint64_t value;
	if (!ReadDigits(scan, width, base, &value))
	{
		scan.Stopped = true;
		return;
	}
	StoreInteger(scan, suppress, length, negative ? 0 - value : value, args);
}

void ScanFloat(ScanState &scan, bool suppress, int widthValue, ScanLength length, va_list &args)
{
	if (!SkipSourceSpace(scan))
		return;
	Width width = {widthValue};
	bool negative = false;
	if (*scan.Source == '-' && width.Allows())
	{
		negative = true;
		scan.Source++;
		width.Use();
	}

	uint8_t integerDigits[ScanDigitLimit], fractionDigits[ScanDigitLimit];
	int integerCount = 0, fractionCount = 0, exponentCount = 0;
	bool inFraction = false, inExponent = false, exponentSignAllowed = false, exponentNegative = false;
	int64_t exponent = 0;
	while (width.Allows())
	{
		uint32_t code = *scan.Source;
		if (code >= '0' && code <= '9')
		{
			int digit = (int)(code - '0');
			if (inExponent)
			{
				if (exponentCount == ScanDigitLimit)
					break;
				exponent = (int64_t)((uint64_t)exponent * 10 + digit);
				exponentCount++;
				exponentSignAllowed = false;
			}
			else if (inFraction)
			{
				if (fractionCount == ScanDigitLimit)
					break;
				fractionDigits[fractionCount++] = (uint8_t)digit;
			}
			else
			{
				if (integerCount == ScanDigitLimit)
					break;
				integerDigits[integerCount++] = (uint8_t)digit;
			}
		}
		else if (code == '.' && !inFraction && !inExponent)
			inFraction = true;
		else if ((code == 'e' || code == 'E') && !inExponent)
			inExponent = exponentSignAllowed = true;
		else if ((code == '+' || code == '-') && exponentSignAllowed)
		{
			exponentNegative = code == '-';
			exponentSignAllowed = false;
		}
		else
			break;
		scan.Source++;
		width.Use();
	}
	if (integerCount == 0 && fractionCount == 0)
	{
		scan.Stopped = true;
		return;
	}

	double integer = 0.0, weight = 1.0;
	for (int i = integerCount - 1; i >= 0; i--)
	{
		integer += integerDigits[i] * weight;
		weight *= 10.0;
	}
	double fraction = 0.0;
	weight = 0.1;
	for (int i = 0; i < fractionCount; i++)
	{
		fraction += fractionDigits[i] * weight;
		weight /= 10.0;
	}
	if (negative)
	{
		integer = -integer;
		fraction = -fraction;
	}
	if (exponentNegative)
		exponent = -exponent;
	// Scaling stops once the scale cannot change any more, so a huge exponent
	// costs nothing.
	double scale = 1.0;
	for (int64_t i = 0; i < exponent && scale <= 1.0e308; i++)
		scale *= 10.0;
	for (int64_t i = 0; i > exponent && scale != 0.0; i--)
		scale /= 10.0;
	double value = (fraction + integer) * scale;
	if (suppress)
		return;
	if (length == SCAN_LENGTH_LONG)
		*va_arg(args, double *) = value;
	else
		*va_arg(args, float *) = (float)value;
	scan.Fields++;
}

// Writes one code into a string result in encoding E; returns its code
// units, or 0 when it would pass the width (it is then not consumed).
int PutScannedChar(uint32_t code, TextEncodingId scanEncoding, TextEncodingId encoding, uint8_t *destination,
                   int *written, int width)
{
	if (encoding != scanEncoding)
		code = ConvertCharCode(code, scanEncoding, encoding);
	uint8_t encoded[8];
	int bytes = EncodeChar(code, encoding, encoded);
	int unit = CodeUnitSize(encoding);
	int units = unit > 0 ? bytes / unit : 0;
	if (width > 0 && *written + units > width)
		return -1;
	if (destination != nullptr)
		memcpy(destination + *written * unit, encoded, bytes);
	*written += units;
	return units;
}

void ScanChars(ScanState &scan, TextEncodingId scanEncoding, TextEncodingId encoding, bool suppress, int widthValue,
               va_list &args)
{
	uint8_t *destination = suppress ? nullptr : va_arg(args, uint8_t *);
	int width = widthValue > 0 ? widthValue : 1;
	int written = 0;
	while (written < width)
	{
		uint32_t code = *scan.Source;
		if (code == 0)
			break;
		// A character that would pass the width is left for the next item.
		if (PutScannedChar(code, scanEncoding, encoding, destination, &written, width) < 0)
			break;
		scan.Source++;
	}
	scan.Fields++;
}

void ScanString(ScanState &scan, TextEncodingId scanEncoding, TextEncodingId encoding, bool suppress, int width,
                va_list &args)
{
	if (!SkipSourceSpace(scan))
		return;
	uint8_t *destination = suppress ? nullptr : va_arg(args, uint8_t *);
	int written = 0;
	for (;;)
	{
		uint32_t code = *scan.Source;
		if (code == 0)
			break;
		if (IsScanSpace(code))
			break;
		if (PutScannedChar(code, scanEncoding, encoding, destination, &written, width) < 0)
			break;
		scan.Source++;
		if (width > 0 && written >= width)
			break;
	}
	if (destination != nullptr)
		memset(destination + written * CodeUnitSize(encoding), 0, CodeUnitSize(encoding));
	scan.Fields++;
}

// A scan set is read straight from the format codes between '[' (or "[^")
// and ']', so a set of any size needs no buffer.
bool ScanSetContains(const uint32_t *first, const uint32_t *end, uint32_t code)
{
	bool previousIsMember = false;
	uint32_t previous = 0;
	for (const uint32_t *p = first; p < end;)
	{
		if (*p == '-' && previousIsMember && p + 1 < end)
		{
			uint32_t low = previous & 0xFF, high = p[1] & 0xFF;
			if (low > high)
			{
				uint32_t swap = low;
				low = high;
				high = swap;
			}
			if (code >= low && code <= high)
				return true;
			previousIsMember = false;
			p += 2;
			continue;
		}
		if (*p == code)
			return true;
		previous = *p;
		previousIsMember = true;
		p++;
	}
	return false;
}

// Parses the set at codes (just after '['); returns the index after ']',
// or -1 when the format ends first.
int ParseScanSet(const uint32_t *codes, int i, bool *negated, int *first, int *end)
{
	*negated = codes[i] == '^';
	if (*negated)
		i++;
	*first = i;
	if (codes[i] == ']')
	{
		*end = i;
		return i + 1;
	}
	while (codes[i] != ']')
	{
		if (codes[i] == 0)
			return -1;
		i++;
	}
	*end = i;
	return i + 1;
}

void ScanSet(ScanState &scan, TextEncodingId scanEncoding, const uint32_t *first, const uint32_t *end, bool negated,
             bool suppress, int width, va_list &args)
{
	uint8_t *destination = suppress ? nullptr : va_arg(args, uint8_t *);
	if (!SkipSourceSpace(scan))
		return;
	int unit = CodeUnitSize(scanEncoding);
	int bytes = 0;
	int taken = 0;
	for (;;)
	{
		uint32_t code = *scan.Source;
		if (code == 0)
			break;
		if (ScanSetContains(first, end, code) == negated)
			break;
		int length = WriteCharCodeUnbounded(code, scanEncoding, destination != nullptr ? destination + bytes : nullptr);
		bytes += length;
		scan.Source++;
		if (width > 0 && ++taken >= width)
			break;
	}
	if (destination != nullptr && unit > 0)
		memset(destination + bytes, 0, unit);
	scan.Fields++;
}

// Compares a literal run of the format with the source: one source code is
// consumed per literal code, also the first one that differs.
int MatchLiteral(ScanState &scan, const uint32_t *codes, int i)
{
	bool comparing = true;
	while (codes[i] != 0 && !IsScanSpace(codes[i]) && codes[i] != '%')
	{
		if (comparing)
		{
			uint32_t have = *scan.Source;
			if (have == 0)
				comparing = false;
			else
			{
				scan.Source++;
				comparing = have == codes[i];
			}
		}
		i++;
	}
	return i;
}

} // namespace

int Text_CountLeadingSpaces(const uint32_t *codes)
{
	int count = 0;
	while (IsScanSpace(codes[count]))
		count++;
	return count;
}

int ScanTextCore(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                 TextEncodingId wideArgEncoding, const void *text, const void *format, va_list args)
{
	WideText source, widened;
	if (!source.Widen(text, encoding) || !widened.Widen(format, encoding))
		return 0;

	va_list list;
	va_copy(list, args);
	ScanState scan = {source.Codes, 0, false};
	const uint32_t *codes = widened.Codes;
	int i = 0;
	// The end of the source ends nothing by itself: conversions that need a
	// value stop the scan there, while %c still counts and literals go on.
	while (codes[i] != 0 && !scan.Stopped)
	{
		uint32_t code = codes[i];
		if (IsScanSpace(code))
		{
			i += Text_CountLeadingSpaces(codes + i);
			SkipSourceSpace(scan);
			continue;
		}
		if (code != '%')
		{
			i = MatchLiteral(scan, codes, i);
			continue;
		}
		if (codes[i + 1] == '%')
		{
			// "%%" matches one '%' of the source as a literal.
			if (*scan.Source != 0)
				scan.Source++;
			i += 2;
			continue;
		}

		i++;
		bool suppress = false;
		if (codes[i] == '*')
		{
			suppress = true;
			i++;
		}
		if (codes[i] == 0)
			break;
		int width = -1;
		if (codes[i] >= '0' && codes[i] <= '9')
		{
			int count;
			width = (int)Text_ParseDecimalRun(codes + i, &count);
			i += count;
			if (width == 0 || codes[i] == 0)
				break;
		}
		ScanLength length = SCAN_LENGTH_NONE;
		if (codes[i] == 'h' || codes[i] == 'H')
		{
			length = SCAN_LENGTH_SHORT;
			i++;
		}
		else if (codes[i] == 'l' || codes[i] == 'L')
		{
			length = SCAN_LENGTH_LONG;
			i++;
		}
		else if (codes[i] == 'I' && codes[i + 1] == '6' && codes[i + 2] == '4')
		{
			length = SCAN_LENGTH_INT64;
			i += 3;
		}
		uint32_t letter = codes[i];
		if (letter == 0)
			break;
		i++;
		switch (letter)
		{
		case 'd': case 'D': case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'i': case 'I':
			ScanInteger(scan, letter, suppress, width, length, list);
			break;
		case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
			ScanFloat(scan, suppress, width, length, list);
			break;
		case 'c': case 'C':
			ScanChars(scan, encoding, ArgumentEncoding(letter, wideFlag, narrowArgEncoding, wideArgEncoding),
			          suppress, width, list);
			break;
		case 's': case 'S':
			ScanString(scan, encoding, ArgumentEncoding(letter, wideFlag, narrowArgEncoding, wideArgEncoding),
			           suppress, width, list);
			break;
		case '[':
		{
			bool negated;
			int first, end;
			if (length != SCAN_LENGTH_NONE)
			{
				scan.Stopped = true;
				break;
			}
			i = ParseScanSet(codes, i, &negated, &first, &end);
			if (i < 0)
			{
				scan.Stopped = true;
				break;
			}
			ScanSet(scan, encoding, codes + first, codes + end, negated, suppress, width, list);
			break;
		}
		default:
			// An unknown letter counts a field and is then matched as literal text.
			if (!suppress)
				scan.Fields++;
			i--;
			i = MatchLiteral(scan, codes, i);
			break;
		}
	}
	va_end(list);
	return scan.Fields;
}

int ScanText(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
             TextEncodingId wideArgEncoding, const void *text, const void *format, ...)
{
	va_list args;
	va_start(args, format);
	int result = ScanTextCore(encoding, wideFlag, narrowArgEncoding, wideArgEncoding, text, format, args);
	va_end(args);
	return result;
}
