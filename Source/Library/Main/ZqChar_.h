// ZqChar_.h
// What the text module's files share: the code-page tables, the readers and
// writers of one character in every encoding, and the dedicated converters
// whose Shift-JIS to UTF-16LE form lives in ZqCharShiftJis.cpp.

#ifndef ZQ_CHAR__H
#define ZQ_CHAR__H

#include "ZqChar.h"

#include <stdint.h>

namespace TextPrivate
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

extern CodePageTable CodePageTables[TABLE_COUNT];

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

// The converter of one ordered pair of the dedicated encodings.
template <TextEncodingId Source, TextEncodingId Destination>
int ConvertDedicated(const uint8_t *source, int sourceCount, uint8_t *destination, int capacity);

template <>
int ConvertDedicated<ZQ_TEXTENC_SHIFTJIS, ZQ_TEXTENC_UTF16LE>(const uint8_t *source, int sourceCount,
                                                            uint8_t *destination, int capacity);

} // namespace TextPrivate

#endif
