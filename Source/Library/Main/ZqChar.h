// ZqChar.h
// Text: the twelve text encodings, reading, writing and converting
// characters and strings between them, the library's string functions over
// any encoding, and its own printf and scanf engines.
//
// Every string is an array of code units ended by a zero unit; its encoding
// travels beside it as a TextEncodingId.

#ifndef ZQ_CHAR_H
#define ZQ_CHAR_H

#include <stdarg.h>
#include <stdint.h>
#include <wchar.h>

typedef int32_t TextEncodingId;

// Code-page numbers of the system where one exists, and four of our own.
enum
{
	ZQ_TEXTENC_SHIFTJIS = 932,
	ZQ_TEXTENC_GBK = 936,
	ZQ_TEXTENC_UHC = 949,
	ZQ_TEXTENC_BIG5 = 950,
	ZQ_TEXTENC_WINDOWS_1252 = 1252,
	ZQ_TEXTENC_UTF16LE = 1200,
	ZQ_TEXTENC_UTF16BE = 1201,
	ZQ_TEXTENC_UTF8 = 65001,
	ZQ_TEXTENC_ISO_8859_15 = 32764,
	ZQ_TEXTENC_ASCII = 32765,
	ZQ_TEXTENC_UTF32LE = 32766,
	ZQ_TEXTENC_UTF32BE = 32767,
};

// ---------------------------------------------------------------------------
// Encodings and characters

// Bytes per code unit: 1, 2 or 4; -1 for an unrecognised encoding.
inline int CodeUnitSize(TextEncodingId encoding)
{
	switch (encoding)
	{
	case ZQ_TEXTENC_SHIFTJIS: case ZQ_TEXTENC_GBK: case ZQ_TEXTENC_UHC: case ZQ_TEXTENC_BIG5:
	case ZQ_TEXTENC_WINDOWS_1252: case ZQ_TEXTENC_ISO_8859_15: case ZQ_TEXTENC_ASCII: case ZQ_TEXTENC_UTF8:
		return 1;
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
		return 2;
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
		return 4;
	default:
		return -1;
	}
}
int GetCodeUnitSize(TextEncodingId encoding);

// Bytes of the character at text; -1 for an unrecognised encoding or an
// invalid UTF-8 lead byte.
int CharByteCount(const void *text, TextEncodingId encoding);
int GetCharByteCount(const void *text, TextEncodingId encoding);

// Reads the character at text. Returns 0 at the terminator (byteCount = the
// unit size) and at an invalid UTF-8 lead byte or unrecognised encoding
// (byteCount = 0); a character cut short by the terminator ends the string
// like the terminator does. Otherwise stores its bytes and adds the code
// units read to *unitCounter.
uint32_t ReadCharCodeUnits(const void *text, TextEncodingId encoding, int *byteCount, int *unitCounter);
uint32_t ReadCharCode(const void *text, TextEncodingId encoding, int *byteCount);

// Writes one character code; returns the bytes written, or 0 when it does
// not fit the capacity (bytes) or cannot be encoded. A NULL destination only
// tests. Writing code 0 writes one terminator unit.
int WriteCharCode(uint32_t code, TextEncodingId encoding, void *destination, int capacity);
int EncodeCharCode(uint32_t code, TextEncodingId encoding, void *destination, int capacity);
int WriteCharCodeUnbounded(uint32_t code, TextEncodingId encoding, void *destination);

// One character code from one encoding to another; 0 when it has none.
// MapCharCode uses the code-page tables as they stand; ConvertCharCode
// builds them first.
uint32_t MapCharCode(uint32_t code, TextEncodingId source, TextEncodingId destination);
uint32_t ConvertCharCode(uint32_t code, TextEncodingId source, TextEncodingId destination);

// Converts a string. sourceCount is in source code units, negative for "up
// to the terminator". Returns the bytes written including the terminator;
// with a NULL destination the bytes the whole conversion needs. 0 when the
// capacity cannot hold the terminator or the destination encoding is not
// recognised; -1 when both encodings are the same unrecognised value.
int ConvertText(const void *source, int sourceCount, TextEncodingId sourceEncoding,
                void *destination, int destinationCapacity, TextEncodingId destinationEncoding);

// The address of the character with that index (the terminator's for an
// index equal to the character count), or NULL.
void *GetCharAddress(const void *text, TextEncodingId encoding, int index);
int GetCharCount(const void *text, TextEncodingId encoding);

// Widens text to one 32-bit character code per character and a 0 value;
// returns 4 × (characters + 1). A NULL destination only measures.
int WidenToUtf32(const void *text, TextEncodingId encoding, uint32_t *destination);

void BuildCodePageTable932(void);
void BuildCodePageTable936(void);
void BuildCodePageTable949(void);
void BuildCodePageTable950(void);
void BuildCodePageTable1252(void);
void BuildCodePageTable8859_15(void);

// Chooses the CHAR and WCHAR_T encodings and the character set from the
// system once, when none is chosen yet.
void EnsureDefaultEncodings(void);
void Text_MarkInitialized(void);

// The CHAR and WCHAR_T encodings, chosen first when still unset.
TextEncodingId Text_CharEncoding(void);
TextEncodingId Text_WideEncoding(void);

// The process's current directory, for WCHAR_T paths.
int File_SetWorkDirW(const wchar_t *path);
wchar_t *File_GetWorkDirW(wchar_t *buffer, int capacity);

// ---------------------------------------------------------------------------
// String functions. Counts are in code units, capacities in bytes.

uint32_t Str_Length(TextEncodingId encoding, const void *text);
void Str_Copy(TextEncodingId encoding, void *destination, const void *source);
void Str_CopyBounded(TextEncodingId encoding, void *destination, int capacity, const void *source);
void Str_CopyN(TextEncodingId encoding, void *destination, const void *source, int count);
void Str_CopyNBounded(TextEncodingId encoding, void *destination, int capacity, const void *source, int count);
void Str_Append(TextEncodingId encoding, void *destination, const void *source);
void Str_AppendBounded(TextEncodingId encoding, void *destination, int capacity, const void *source);
int Str_Compare(TextEncodingId encoding, const void *a, const void *b);
int Str_CompareN(TextEncodingId encoding, const void *a, const void *b, int count);
int Str_CompareWithNarrow(TextEncodingId encoding, const void *a, const char *narrow);
int Str_CompareNoCase(TextEncodingId encoding, const void *a, const void *b);
void *Str_FindChar(TextEncodingId encoding, const void *text, uint32_t code);
void *Str_Find(TextEncodingId encoding, const void *text, const void *sub);
void *Str_ToLower(TextEncodingId encoding, void *text);
void *Str_ToUpper(TextEncodingId encoding, void *text);
int32_t Str_ToInt(TextEncodingId encoding, const void *text);
int64_t Str_ToInt64(TextEncodingId encoding, const void *text);
void *Str_FromInt(TextEncodingId encoding, int32_t value, void *buffer, int radix);

// The same bound to the CHAR (A) or WCHAR_T (W) encoding.
uint32_t Str_LengthA(const char *text);
int Str_CompareA(const char *a, const char *b);
void Str_CopyBoundedA(char *destination, int capacity, const char *source);
void Str_AppendBoundedA(char *destination, int capacity, const char *source);
void Str_CopyW(wchar_t *destination, const wchar_t *source);
void Str_CopyBoundedW(wchar_t *destination, int capacity, const wchar_t *source);
void Str_CopyCountBoundedW(wchar_t *destination, int capacity, const wchar_t *source, int count);
void Str_AppendW(wchar_t *destination, const wchar_t *source);
void Str_AppendBoundedW(wchar_t *destination, int capacity, const wchar_t *source);
int Str_CompareW(const wchar_t *a, const wchar_t *b);
int Str_CompareNoCaseW(const wchar_t *a, const wchar_t *b);
wchar_t *Str_FindCharW(const wchar_t *text, uint32_t code);
wchar_t *Str_FindW(const wchar_t *text, const wchar_t *sub);
wchar_t *Str_ToUpperW(wchar_t *text);
wchar_t *Str_FromIntW(int32_t value, wchar_t *buffer, int radix);

// ---------------------------------------------------------------------------
// Formatting and scanning over any encoding.
//
// The format and the output share one encoding; capacity is in code units
// of it. The wide flag picks the argument encodings of %c/%s (narrow
// argument encoding in a narrow call, wide in a wide call) and %C/%S (the
// other one). The result is the code units written without the terminator.

int FormatTextCore(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                   TextEncodingId wideArgEncoding, void *output, int capacity, const void *format, va_list args);
int FormatTextUnboundedV(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                         TextEncodingId wideArgEncoding, void *output, const void *format, va_list args);
int FormatText(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
               TextEncodingId wideArgEncoding, void *output, int capacity, const void *format, ...);
int FormatTextUnbounded(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                        TextEncodingId wideArgEncoding, void *output, const void *format, ...);
int FormatTextA(char *output, int capacity, const char *format, ...);
int FormatTextW(wchar_t *output, int capacity, const wchar_t *format, ...);
int FormatTextListW(wchar_t *output, int capacity, const wchar_t *format, va_list args);
int FormatTextUnboundedW(wchar_t *output, const wchar_t *format, ...);

// Reads fields out of text by a scanf format; returns the fields counted.
int ScanTextCore(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                 TextEncodingId wideArgEncoding, const void *text, const void *format, va_list args);
int ScanText(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
             TextEncodingId wideArgEncoding, const void *text, const void *format, ...);

// Number of white-space codes (tab, line feed, carriage return, space) at codes.
int Text_CountLeadingSpaces(const uint32_t *codes);

#endif
