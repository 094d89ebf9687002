// ZqChar.h
// Text encodings and the encoding-aware string and format functions.
//
// TEMPORARY: only the few functions the runtime core needs so far, in
// simple forms. The module's full implementation (every encoding, the
// library's own format engine) replaces this file whole.

#ifndef ZQ_CHAR_H
#define ZQ_CHAR_H

#include <stdarg.h>
#include <stdint.h>

// Bytes per code unit of an encoding: 1, 2 or 4, or -1 when unknown.
int32_t CodeUnitSize(int32_t encoding);

// Chooses the CHAR and WCHAR_T encodings when none are chosen yet.
void EnsureDefaultEncodings(void);

// Code units before the terminator.
uint32_t Str_Length(int32_t encoding, const void *s);
// Copies at most capacity / unit - 1 units and always a terminator within
// the capacity (nothing when the capacity is below one unit).
void Str_CopyBounded(int32_t encoding, void *destination, uint32_t capacity, const void *source);

uint32_t Str_LengthA(const char *s);
void Str_CopyBoundedA(char *destination, uint32_t capacity, const char *source);

// Formats into output (capacity in code units, terminator included) and
// returns the code units written without the terminator.
int FormatTextCore(int32_t encoding, int32_t wideFlag, int32_t narrowArgEncoding, int32_t wideArgEncoding,
                   void *output, int32_t capacity, const void *format, va_list args);
int FormatText(int32_t encoding, int32_t wideFlag, int32_t narrowArgEncoding, int32_t wideArgEncoding,
               void *buffer, int32_t capacity, const void *format, ...);

#endif
