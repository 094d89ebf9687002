// ZqChar.cpp
// Text encodings, character and string conversion and the string functions
// over any encoding. The Shift-JIS fast conversion is in ZqCharShiftJis.cpp,
// the printf and scanf engines in ZqCharFormat.cpp.

#include "ZqChar_.h"
#include "ZqWinAPI.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <math.h>
#include <string.h>

using namespace TextPrivate;

namespace TextPrivate
{

// Converts text between double-byte and single-byte code pages, the Unicode forms and ASCII, and
// runs string functions on text in whichever encoding the caller names. ConvertText is the main
// path: it makes sure the tables of both encodings are built, then copies, uses a converter
// specialised for the pair, or falls back to a loop over MapCharCode. The tables are shared by all
// threads and filled on first need, and the mapping code reads them without checking, so they must
// be built beforehand. The string functions at the end count in code units or step by characters,
// and their A and W forms take the encoding from the process-wide settings, which are chosen on
// first use.
CodePageTable CodePageTables[TABLE_COUNT];

} // namespace TextPrivate

namespace
{

// ---------------------------------------------------------------------------
// Code-page tables

// A table is built by the first thread that claims it; the others wait for
// its built flag, so every table is built exactly once.
int32_t TableClaimed[TABLE_COUNT];

int32_t TextInitialized;

// Returns null for the Unicode forms and ASCII, which need no table. Callers use that null both to
// skip building and to tell code pages from the other encodings.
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


// Decodes one code of the table's code page with the system; returns the
// number of UTF-16 units MultiByteToWideChar reported (terminator included).
int DecodeWithSystem(UINT codePage, uint32_t code, WCHAR *out)
{
	// Room for a lead byte, a trail byte and the terminator. The terminator is needed because the
	// length is passed as -1. Code 0x8140, for example, becomes the bytes 81 40 00.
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

// Asks the system to decode every candidate code and records the answer in both directions. Codes
// that are skipped or fail keep a zero entry, which the converters take as "no mapping". If the
// system function is not available, the whole table stays zero, yet BuildTable still marks it as
// built.
void FillTable(CodePageTable &table, TextEncodingId encoding)
{
	EnsureSystemApisBound();
	if (SystemApiTable.MultiByteToWideChar == nullptr)
		return;

	bool singleByte = encoding == ZQ_TEXTENC_WINDOWS_1252 || encoding == ZQ_TEXTENC_ISO_8859_15;
	// For the double-byte encodings the enumeration value is itself the Windows code page number.
	// ISO 8859-15 starts from page 1252 and has its differing codes replaced after the loop.
	UINT codePage = singleByte ? 1252 : (UINT)encoding;
	uint32_t last = singleByte ? 255 : 65535;
	WCHAR out[8];
	for (uint32_t code = 0; code <= last; code++)
	{
		if (code >= 256)
		{
			// Shift-JIS skips pairs whose high byte is not a lead byte. The other code pages skip
			// pairs with a zero low byte, since that zero would end the string after the first
			// byte.
			if (encoding == ZQ_TEXTENC_SHIFTJIS ? !IsShiftJisLead(code >> 8) : (code & 0xFF) == 0)
				continue;
		}
		int result = DecodeWithSystem(codePage, code, out);
		// The result counts the terminator, so 2 means exactly one UTF-16 unit. This rejects pairs
		// that are really two characters: 0x4142 decodes as "AB" and gives 3. Shift-JIS has
		// already been filtered by lead byte, so there a nonzero result is enough.
		bool success = encoding == ZQ_TEXTENC_SHIFTJIS || singleByte ? result != 0 : result == 2;
		if (!success)
			continue;
		table.Forward[code] = out[0];
		// Codes are visited in ascending order, so when several decode to the same unit the
		// highest one stays in Reverse.
		table.Reverse[out[0]] = (uint16_t)code;
	}

	if (encoding == ZQ_TEXTENC_ISO_8859_15)
	{
		// Pairs of ISO 8859-15 code and Unicode value. They must be applied after the loop to
		// override page 1252: Reverse[0x20AC], for example, was set to 0x80 there and becomes 0xA4
		// here.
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

// The encoding must be one that has a table, because the result of TableOf is used without a test;
// EnsureTable makes that test for arbitrary encodings.
void BuildTable(TextEncodingId encoding)
{
	CodePageTable *table = TableOf(encoding);
	// The acquire load pairs with the release store after FillTable, so a thread that sees the
	// flag set also sees the finished entries.
	if (__atomic_load_n(&table->Built, __ATOMIC_ACQUIRE) != 0)
		return;
	int32_t *claim = &TableClaimed[table - CodePageTables];
	// The exchange returns 0 to exactly one thread, which fills the table. Later arrivals get 1
	// and go on to the waiting loop.
	if (__atomic_exchange_n(claim, 1, __ATOMIC_ACQ_REL) == 0)
	{
		FillTable(*table, encoding);
		// Must stay after FillTable: setting the flag earlier would let waiting threads read a
		// half-filled table.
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
	// Copies code units as they are, without checking that they form valid characters. The source
	// count is in code units and the capacity in bytes. With a null destination nothing is written
	// and the result is the size the whole text needs.
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return -1;
	if (destination != nullptr && capacity < unit)
		return 0;
	int copied = 0;
	while (sourceCount < 0 || copied < sourceCount)
	{
		const uint8_t *p = source + copied * unit;
		// Testing the bytes one by one recognises a zero unit of any width and in either byte
		// order.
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
	// The size in bytes, terminator included: three UTF-16 units give (3 + 1) * 2 = 8.
	return (copied + 1) * unit;
}

// The dedicated converters: one loop per ordered pair among Shift-JIS and
// the Unicode forms (and into ASCII), built from a reader and a writer.
// A value the destination cannot hold is dropped; one that does not fit
// the capacity is skipped, so a later, shorter one can still be written.

enum ReadValueStatus
{
	VALUE_END,
	// The character was read but has no Unicode value. It still has to be stepped over, so this
	// differs from VALUE_END.
	VALUE_DROPPED,
	VALUE_READ
};

// Reads one character and brings it to a Unicode value. The Shift-JIS branch indexes table 932
// directly, so that table must be built already. For a dropped character the byte and unit counts
// are set, so the caller can advance, but the value is not.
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

// Writes one Unicode value in the destination encoding and returns its length in bytes, or 0 if
// the encoding cannot hold it. No substitute character is written.
template <TextEncodingId Destination>
inline int EncodeValue(uint32_t value, uint8_t *out)
{
	if (Destination == ZQ_TEXTENC_SHIFTJIS)
	{
		// Reverse is indexed by a 16-bit value, so a character such as U+1F600 has to be refused
		// before the lookup.
		if (value > 0xFFFF)
			return 0;
		uint32_t code = CodePageTables[TABLE_932].Reverse[value];
		if (code == 0)
			return 0;
		return EncodeChar(code, ZQ_TEXTENC_SHIFTJIS, out);
	}
	if (Destination == ZQ_TEXTENC_ASCII)
	{
		// The limit is 255, not 127: 0xE9 is written as the single byte E9, while 0x3042 is
		// dropped.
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
	// Counted in code units, like Count, whatever the number of bytes or characters read.
	int Consumed;

	// The units that may still be read: -1 for no limit, 0 once the count is used.
	int Limit() const { return Count < 0 ? -1 : Count - Consumed; }
	// Takes both measures because the pointer moves in bytes while the count is kept in code
	// units.
	void Advance(int bytes, int units)
	{
		Next += bytes;
		Consumed += units;
	}
};

} // namespace

namespace TextPrivate
{

// Converts through a Unicode value for a pair fixed at compile time. The source count is in code
// units, the capacity in bytes, and the result is the size in bytes with the terminator, or 0 if
// not even the terminator fits. A null destination turns the call into a measurement without a
// size limit.
template <TextEncodingId Source, TextEncodingId Destination>
int ConvertDedicated(const uint8_t *source, int sourceCount, uint8_t *destination, int capacity)
{
	const int terminator = Destination == ZQ_TEXTENC_UTF16LE || Destination == ZQ_TEXTENC_UTF16BE ? 2
	                     : Destination == ZQ_TEXTENC_UTF32LE || Destination == ZQ_TEXTENC_UTF32BE ? 4 : 1;
	if (destination != nullptr && capacity < terminator)
		return 0;

	CountedSource in = {source, sourceCount, 0};
	int written = 0;
	// With a count, the limit falls to 0 and ends the loop; without one it stays at -1 and the
	// loop runs until ReadValue reports the end.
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
			// Skips instead of stopping, so a truncated result need not be a prefix of the text.
			// With UTF-8 output and capacity 4, take "ab", a 3-byte character, then "c": the long
			// one needs 2 + 3 + 1 = 6 and is skipped, "c" needs 2 + 1 + 1 = 4 and is written.
			if (written + length + terminator > capacity)
				continue;
			for (int i = 0; i < length; i++)
				destination[written + i] = encoded[i];
		}
		written += length;
	}
	// The loop reserved these bytes in each size test, so the terminator fits after the last
	// character written.
	if (destination != nullptr)
		memset(destination + written, 0, terminator);
	return written + terminator;
}

} // namespace TextPrivate

namespace
{

// Parameters in order: source, source count in code units, destination, capacity in bytes.
typedef int (*DedicatedConverter)(const uint8_t *, int, uint8_t *, int);

// The positions matter: DedicatedFor and FindDedicated switch on them, so a change of order here
// must be repeated in both. ASCII comes last because it serves as a destination and not as a
// source.
const TextEncodingId DedicatedEncodings[7] = {
	ZQ_TEXTENC_SHIFTJIS, ZQ_TEXTENC_UTF16LE, ZQ_TEXTENC_UTF16BE, ZQ_TEXTENC_UTF32LE,
	ZQ_TEXTENC_UTF32BE, ZQ_TEXTENC_UTF8, ZQ_TEXTENC_ASCII,
};

// Turns the run-time destination index into a template instance. The default case stands for index
// 6, ASCII; FindDedicated has already refused a negative index.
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
	// Index 6 as a source is refused, so text from ASCII goes through the generic loop, as does
	// any pair involving a code page other than Shift-JIS.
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
	// Encoding the value 0 gives the terminator's width and also tests the destination encoding
	// and the capacity. When a destination is given, this already leaves an empty string in it.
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
		// A zero means that the destination has no such character; it is left out and the
		// conversion goes on.
		if (mapped == 0)
			continue;
		if (destination == nullptr)
		{
			// When measuring, lengths are added up without a limit, so the result is the capacity
			// that a full conversion needs.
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
		// Stops at the first character that does not fit, unlike ConvertDedicated, so the output
		// never continues past a gap. With capacity 4, two bytes written and a one-byte
		// terminator, a two-byte character needs 3 of the 2 bytes left and ends the loop.
		if (length == 0 || capacity - written < length + terminator)
			break;
		memcpy(destination + written, encoded, length);
		written += length;
		// No further character can fit once just the terminator's space is left, so the rest of
		// the source need not be read.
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

// Judges by the first code unit alone and does not look at what follows. Returns -1 for an unknown
// encoding.
int CharByteCount(const void *text, TextEncodingId encoding)
{
	const uint8_t *p = static_cast<const uint8_t *>(text);
	switch (encoding)
	{
	case ZQ_TEXTENC_SHIFTJIS: case ZQ_TEXTENC_GBK: case ZQ_TEXTENC_UHC: case ZQ_TEXTENC_BIG5:
		// A lead byte counts as two bytes even if the terminator comes right after it.
		return IsLeadByte(p[0], encoding) ? 2 : 1;
	case ZQ_TEXTENC_WINDOWS_1252: case ZQ_TEXTENC_ISO_8859_15: case ZQ_TEXTENC_ASCII:
		return 1;
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
	{
		uint32_t unit = Load16(p, encoding == ZQ_TEXTENC_UTF16BE);
		// A value from 0xD800 to 0xDBFF is the first half of a surrogate pair, so the character
		// takes two 16-bit units.
		return unit >= 0xD800 && unit <= 0xDBFF ? 4 : 2;
	}
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
		return 4;
	case ZQ_TEXTENC_UTF8:
	{
		int length = Utf8SequenceLength(p[0]);
		// A zero length marks a byte that cannot begin a UTF-8 sequence; callers of this function
		// see it as -1.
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

// Returns 0 both at the end and on unreadable input; the byte count tells them apart, being one
// code unit at the end and 0 for input that cannot be read. The unit counter is added to, not set,
// so the caller must initialise it.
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

// Writes the whole character or nothing, returning 0 in the second case. The capacity is checked
// even when the destination is null.
int WriteCharCode(uint32_t code, TextEncodingId encoding, void *destination, int capacity)
{
	// Encoding into a scratch buffer first gives the length before the destination is touched.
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

// The caller must guarantee the space, as no capacity is checked. With a null destination it
// returns the length alone.
int WriteCharCodeUnbounded(uint32_t code, TextEncodingId encoding, void *destination)
{
	uint8_t encoded[8];
	int length = EncodeChar(code, encoding, encoded);
	if (length != 0 && destination != nullptr)
		memcpy(destination, encoded, length);
	return length;
}

// Maps one code by way of Unicode, giving 0 when there is no counterpart. It does not build
// tables, so callers must do that first, as ConvertCharCode and ConvertText do. Shift-JIS 0x82A0
// goes through Forward to 0x3042, and the GBK table's Reverse turns that into 0xA4A2.
uint32_t MapCharCode(uint32_t code, TextEncodingId source, TextEncodingId destination)
{
	__atomic_store_n(&TextInitialized, 1, __ATOMIC_RELAXED);
	// ASCII codes pass unchanged into any destination, without a range check.
	if (source == destination || source == ZQ_TEXTENC_ASCII)
		return code;

	const CodePageTable *sourceTable = TableOf(source);
	const CodePageTable *destinationTable = TableOf(destination);
	if (sourceTable != nullptr)
	{
		// For ASCII the code itself is tested, not its Unicode value, so a single-byte code up to
		// 255 keeps its number.
		if (destination == ZQ_TEXTENC_ASCII)
			return code <= 255 ? code : 0;
		// The lookup table is indexed by 16-bit codes, so larger ones must be turned away first.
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
		// Reverse covers 16-bit values; characters above U+FFFF have no entry and count as
		// unmapped.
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

// The source count is in code units, negative meaning up to the terminator, while the capacity and
// the result are in bytes, terminator included. Passing a null destination first gives the size to
// allocate. A result of 0 means that not even the terminator could be written.
int ConvertText(const void *source, int sourceCount, TextEncodingId sourceEncoding, void *destination,
                int destinationCapacity, TextEncodingId destinationEncoding)
{
	__atomic_store_n(&TextInitialized, 1, __ATOMIC_RELAXED);
	// Both tables must be complete before a converter is chosen, because the loops read them
	// directly.
	EnsureTable(sourceEncoding);
	EnsureTable(destinationEncoding);

	const uint8_t *from = static_cast<const uint8_t *>(source);
	uint8_t *to = static_cast<uint8_t *>(destination);
	// Equal encodings need no mapping; the units are copied unchanged, so malformed text stays as
	// it is.
	if (sourceEncoding == destinationEncoding)
		return CopySameEncoding(from, sourceCount, sourceEncoding, to, destinationCapacity);
	DedicatedConverter converter = FindDedicated(sourceEncoding, destinationEncoding);
	if (converter != nullptr)
		return converter(from, sourceCount, to, destinationCapacity);
	return ConvertGeneric(from, sourceCount, sourceEncoding, to, destinationCapacity, destinationEncoding);
}

// Walks from the start, because characters may differ in width, so the cost grows with the index.
// For "ab", index 2 gives the address of the terminator and index 3 gives null.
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

// Counts characters, not code units, and stops at the terminator or at the first input that cannot
// be read.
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

// Stores each code as it was read, with no mapping: Shift-JIS 0x82A0 stays 0x82A0. There is no
// capacity argument, so the destination must hold the returned size, which a call with null gives
// beforehand. Two characters need 4 * (2 + 1) = 12 bytes.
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

// These wrappers allow a table to be built ahead of its first use; repeating a call just finds the
// flag set and returns.
void BuildCodePageTable932(void) { BuildTable(ZQ_TEXTENC_SHIFTJIS); }
void BuildCodePageTable936(void) { BuildTable(ZQ_TEXTENC_GBK); }
void BuildCodePageTable949(void) { BuildTable(ZQ_TEXTENC_UHC); }
void BuildCodePageTable950(void) { BuildTable(ZQ_TEXTENC_BIG5); }
void BuildCodePageTable1252(void) { BuildTable(ZQ_TEXTENC_WINDOWS_1252); }
void BuildCodePageTable8859_15(void) { BuildTable(ZQ_TEXTENC_ISO_8859_15); }

void EnsureDefaultEncodings(void)
{
	// A nonzero character set means the choice has been made, so settings made earlier are not
	// overwritten.
	if (Text_GetCharSet() != 0)
		return;
	EnsureSystemApisBound();
	Text_SetWideEncoding(ZQ_TEXTENC_UTF16LE);

	// If the system function is not bound, 0 selects the default case below, which is Shift-JIS.
	UINT oem = SystemApiTable.GetOEMCP != nullptr ? SystemApiTable.GetOEMCP() : 0;
	int charSet;
	TextEncodingId encoding;
	// Character set number and encoding are chosen together and must stay matched; OEM page 949,
	// for instance, gives set 2 with UHC.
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

// Zero stands for "not chosen yet". The setting is then read a second time, since
// EnsureDefaultEncodings stores its choice instead of returning it.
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

// The path arrives in the current wide encoding, which may differ from the UTF-16LE the system
// expects, hence the conversion. Returns 0 on success and -1 on failure.
int File_SetWorkDirW(const wchar_t *path)
{
	TextEncodingId wide = Text_WideEncoding();
	EnsureSystemApisBound();
	WCHAR utf16[1024];
	// The capacity is in bytes, so sizeof gives the right figure: 2048 for 1024 units.
	ConvertText(path, -1, wide, utf16, sizeof(utf16), ZQ_TEXTENC_UTF16LE);
	return Api_SetCurrentDirectoryW(utf16) != 0 ? 0 : -1;
}

// The capacity is the buffer's size in bytes, as it goes straight to ConvertText. The buffer is
// returned whether or not the system call succeeds.
wchar_t *File_GetWorkDirW(wchar_t *buffer, int capacity)
{
	TextEncodingId wide = Text_WideEncoding();
	EnsureSystemApisBound();
	WCHAR utf16[1024];
	// If the system call fails without writing, this leaves an empty string to convert.
	utf16[0] = 0;
	Api_GetCurrentDirectoryW(1024, utf16);
	// Guarantees a terminator, because the conversion below reads without a count.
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
	// The index is in code units. The wider units are read with memcpy, so the text need not be
	// aligned.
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
		// Single-byte units can use memchr, which returns null if there is no zero within the
		// limit.
		const void *end = memchr(text, 0, limit);
		return end != nullptr ? (uint32_t)(static_cast<const uint8_t *>(end) - static_cast<const uint8_t *>(text))
		                      : limit;
	}
	// Any size other than 1 or 2 is read as four bytes, so the unit must come from a successful
	// CodeUnitSize.
	return unit == 2 ? UnitsBefore<uint16_t>(text, limit) : UnitsBefore<uint32_t>(text, limit);
}

inline int Sign(int64_t difference)
{
	return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// Tab to carriage return (9 to 13) and the space.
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

// Scans by character, so it works in any encoding. For " -007x" it finds Negative true, three
// digits, one significant digit and FirstDigit at the 7. For "000" FirstDigit stays null, and a
// lone sign is valid with no digits, so callers must go by SignificantDigits before using
// FirstDigit.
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

// Counts code units, not characters or bytes; 0 for an unknown encoding.
uint32_t Str_Length(TextEncodingId encoding, const void *text)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return 0;
	// The limit keeps the byte offset within 32 bits: with 4-byte units it is 0x3FFFFFFF.
	return UnitsBefore(text, 0xFFFFFFFFu / (uint32_t)unit, unit);
}

// No bound is checked: the destination must have room for the source and its terminator.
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

// The capacity is in bytes. The result is always terminated, except that a capacity below one unit
// leaves the destination untouched.
void Str_CopyBounded(TextEncodingId encoding, void *destination, int capacity, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0 || capacity < unit)
		return;
	// One unit is set aside for the terminator: capacity 7 with 2-byte units gives 7 / 2 - 1 = 2
	// units of text.
	int count = (int)UnitsBefore(source, (uint32_t)(capacity / unit - 1), unit);
	// memmove allows source and destination to overlap.
	memmove(destination, source, (size_t)count * unit);
	ClearUnit(destination, count, unit);
}

// Writes exactly count units. "abc" with count 5 gives a, b, c and two zeros; with count 2 it
// gives a and b with no terminator, which the caller then has to add.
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
	// Reduces the count to the whole units that fit. As in Str_CopyN, text that fills the count
	// gets no terminator.
	if (count > capacity / unit)
		count = capacity / unit;
	Str_CopyN(encoding, destination, source, count);
}

void Str_Append(TextEncodingId encoding, void *destination, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return;
	// Str_Length counts units, so it is multiplied by the unit size to get the byte offset of the
	// old terminator, which the copy overwrites.
	Str_Copy(encoding, static_cast<uint8_t *>(destination) + Str_Length(encoding, destination) * unit, source);
}

// The capacity is that of the whole buffer, not of the space left. With capacity 8 and "abcde"
// present in 1-byte units, 3 bytes remain, enough for two more units and the terminator.
void Str_AppendBounded(TextEncodingId encoding, void *destination, int capacity, const void *source)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return;
	// Held in 64 bits because a length times the unit size could exceed an int.
	int64_t used = (int64_t)Str_Length(encoding, destination) * unit;
	if (used >= capacity - unit)
		return;
	Str_CopyBounded(encoding, static_cast<uint8_t *>(destination) + used, capacity - (int)used, source);
}

int Str_Compare(TextEncodingId encoding, const void *a, const void *b)
{
	return Str_CompareN(encoding, a, b, 0x7FFFFFFF);
}

// Compares code units as unsigned numbers and returns -1, 0 or 1. An unknown encoding gives 0, the
// same answer as for equal strings.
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
		// Both strings end here, so nothing beyond the terminators is read.
		if (x == 0)
			break;
	}
	return 0;
}

// Matches one narrow byte against one code unit with no conversion between encodings, which is
// enough for ASCII literals.
int Str_CompareWithNarrow(TextEncodingId encoding, const void *a, const char *narrow)
{
	int unit = CodeUnitSize(encoding);
	if (unit < 0)
		return 0;
	for (int i = 0;; i++)
	{
		uint32_t x = UnitAt(a, i, unit);
		// The cast keeps bytes above 127 from turning into huge values through sign extension.
		uint32_t y = (uint8_t)narrow[i];
		if (x != y)
			return x < y ? -1 : 1;
		if (x == 0)
			return 0;
	}
}

// Ignores case for the letters a to z alone. A difference in byte length is decided before the
// codes: in UTF-8 a one-byte "z" sorts before any two-byte character.
int Str_CompareNoCase(TextEncodingId encoding, const void *a, const void *b)
{
	if (CodeUnitSize(encoding) < 0)
		return 0;
	const uint8_t *pa = static_cast<const uint8_t *>(a);
	const uint8_t *pb = static_cast<const uint8_t *>(b);
	// One offset serves both strings, because the loop continues only after characters of equal
	// byte length.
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
		// A byte count of 0 means unreadable input; without a stop there the offset would no
		// longer move.
		if (x != y || m != k || x == 0 || y == 0 || m == 0)
		{
			if (m != k)
				return m < k ? -1 : 1;
			return x == y ? 0 : x < y ? -1 : 1;
		}
		offset += m;
	}
}

// Goes by whole characters, so a trail byte is not taken for a character: searching Shift-JIS text
// for 0x5C does not stop inside 0x835C. Searching for 0 gives null, not the terminator.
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

// Compares code units at each start position in turn. An empty search string matches at the start
// of the text, but an empty text gives null whatever is searched for.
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
			// The text ran out in the middle of a match; later starts have even fewer units left,
			// so the search can end.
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
		// The shift is added in unsigned arithmetic, where -32 wraps round correctly: 97 becomes
		// 65.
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

// Works in place and returns the same pointer, or null for an unknown encoding. Letters outside A
// to Z are not changed.
void *Str_ToLower(TextEncodingId encoding, void *text)
{
	return ChangeLetterCase(encoding, text, 'A', 32);
}

void *Str_ToUpper(TextEncodingId encoding, void *text)
{
	return ChangeLetterCase(encoding, text, 'a', -32);
}

// Leading white space and a sign are accepted, and reading stops at the first non-digit. Null text
// or text without a number gives 0, and values out of range are held at the nearest 32-bit limit.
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
	// Ten digits reach at most 9,999,999,999, which 64 bits hold easily, so the range can be
	// tested after the loop.
	int64_t value = 0;
	const uint8_t *p = number.FirstDigit;
	for (int i = 0; i < number.SignificantDigits; i++)
	{
		int bytes, units = 0;
		value = value * 10 + (ReadCharCodeUnits(p, encoding, &bytes, &units) - '0');
		p += bytes;
	}
	// The magnitude 2147483648 and anything above it become INT32_MIN; smaller ones can be negated
	// within the range.
	if (number.Negative)
		return value >= 0x80000000LL ? INT32_MIN : (int32_t)-value;
	return value >= 0x7FFFFFFFLL ? INT32_MAX : (int32_t)value;
}

// Unlike Str_ToInt this does not saturate: digits beyond the 64-bit range wrap round.
int64_t Str_ToInt64(TextEncodingId encoding, const void *text)
{
	if (text == nullptr || CodeUnitSize(encoding) < 0)
		return 0;
	DecimalText number = ReadDecimalText(encoding, text);
	if (!number.Valid)
		return 0;
	// This limit counts leading zeros too, so 256 zeros also give -1.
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
	// Negating in unsigned arithmetic stays defined for the most negative value.
	return (int64_t)(number.Negative ? 0 - value : value);
}

// There is no capacity argument. The longest result is radix 2 with a sign: 1 + 32 digits and the
// terminator, 34 characters in the given encoding. A negative number gets a minus sign in every
// radix, so -255 in radix 16 is "-ff".
void *Str_FromInt(TextEncodingId encoding, int32_t value, void *buffer, int radix)
{
	if (CodeUnitSize(encoding) < 0)
		return buffer;
	uint8_t *p = static_cast<uint8_t *>(buffer);
	if (radix < 2 || radix > 36)
	{
		// An unusable radix gives an empty string.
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
	// Radix 2 needs the most digits, 32 for a 32-bit magnitude.
	uint8_t digits[32];
	int count = 0;
	// The body runs at least once, so the value 0 gives "0" and not an empty string.
	do
	{
		digits[count++] = (uint8_t)(magnitude % radix);
		magnitude /= radix;
	} while (magnitude != 0);
	// Division yields the lowest digit first, so the digits are written from the end of the array.
	while (count > 0)
	{
		uint32_t digit = digits[--count];
		// 0x57 + 10 is 0x61, so digits from ten upwards become lower-case letters.
		p += WriteCharCodeUnbounded(digit < 10 ? 0x30 + digit : 0x57 + digit, encoding, p);
	}
	WriteCharCodeUnbounded(0, encoding, p);
	return buffer;
}

// The A forms fetch the narrow encoding on each call, so they follow a later change of the
// setting; the first use may choose the default.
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
// The capacity is in bytes here as well, not in wchar_t elements, so sizeof of an array is the
// right argument.
void Str_CopyBoundedW(wchar_t *destination, int capacity, const wchar_t *source)
{
	Str_CopyBounded(Text_WideEncoding(), destination, capacity, source);
}
// Capacity in bytes, count in code units. The result has no terminator if the source fills the
// count.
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
	// Only the low 16 bits of the code are searched for: 0xFFFF3042 finds 0x3042.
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
