// ZqMath.h
// Base functions: the library's own memory comparison, copy, move and fill,
// unsigned 128-bit multiplication and division, thin math functions, the
// sine table, and the three process-wide text settings. None of them takes a
// lock; all may be called from any thread.

#ifndef ZQ_MATH_H
#define ZQ_MATH_H

#include <stdint.h>

// ---- Memory (n counts bytes; n = 0 does nothing) ----

// Compares byte by byte as unsigned bytes up to the first difference:
// -1 when a's byte is the greater, 1 when it is the smaller, 0 when equal.
int32_t Mem_Compare(const void *a, const void *b, uint32_t n);
// Copies n bytes upwards; the blocks must not overlap.
void Mem_Copy(void *destination, const void *source, uint32_t n);
// Moves n bytes, correct for overlapping blocks. Returns 0.
int Mem_MoveBytes(void *destination, const void *source, uint32_t n);
// Fills n bytes with the low byte of value.
void Mem_Fill(void *destination, uint32_t value, uint32_t n);
// Stores the 32-bit value count times.
void Mem_Fill32(void *destination, uint32_t value, uint32_t count);

// ---- 128-bit arithmetic ----
// A 128-bit value is four 32-bit words, least significant first; a 64-bit
// operand is a uint64_t (two words, least significant first in memory).

// The full product of a and b into product[4]; returns product.
uint32_t *Math_MultiplyU64ToU128(const uint64_t *a, const uint64_t *b, uint32_t *product);
// The low 64 bits of dividend[4] / divisor into quotient; the remainder is
// dropped. A divisor of 0 gives the quotient 0. Returns quotient.
uint64_t *Math_DivideU128ByU64(const uint32_t *dividend, const uint64_t *divisor, uint64_t *quotient);
// The remainder of the 64-bit value divided by divisor.
uint32_t Math_Mod64By32(const uint64_t *value, uint32_t divisor);

// ---- Math (single-precision functions compute in double precision) ----

float Math_AcosF(float x);
double Math_Atan2(double y, double x);
int64_t Math_DoubleToInt64(double x);
float Math_ExpF(float x);
// Truncation toward zero; a value outside the i32 range (or NaN) gives
// -2147483648.
int32_t Math_TruncToInt(double x);
// Math_TruncToInt of four values.
void Math_FloatsToInts4(const float *values, int32_t *results);
double Math_Log10(double x);
float Math_PowF(float x, float y);
void Math_SinCosF(float angle, float *sine, float *cosine);
void Math_SinCos(double angle, double *sine, double *cosine);
float Math_SqrtF(float x);
double Math_Sqrt(double x);

// Fills the 65,536-entry sine table (one full turn). Returns 0.
int Math_InitSineTable(void);
// The sine table, read only.
const float *Math_GetSineTable(void);

// ---- Text settings ----
// 0 in any of them means that the defaults are not chosen yet.

int32_t Text_GetCharSet(void);
void Text_SetCharSet(int32_t charSet);
// Stores the CHAR encoding, chooses the character set that goes with it and
// defaults the WCHAR_T encoding to 1200 when that is still 0.
void Text_SetCharEncoding(int32_t encoding);
void Text_SetWideEncoding(int32_t encoding);
int32_t Text_GetCharEncoding(void);
int32_t Text_GetWideEncoding(void);

#endif
