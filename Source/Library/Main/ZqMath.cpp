// ZqMath.cpp
// Base functions: memory, 128-bit arithmetic, math, the sine table and the
// text settings.

#include "ZqMath.h"

#include <math.h>
#include <string.h>

namespace
{

// Supplies byte, wide-integer and floating-point primitives that mostly depend on nothing but
// their arguments. Division drives the private four-word helpers in a shift-and-subtract loop,
// while multiplication works on 32-bit halves. Two groups keep process-wide state: the sine table,
// which holds zeros until Math_InitSineTable fills it, and the text settings, where storing a CHAR
// encoding can change the other two settings as well.
const uint32_t SineTableLength = 65536;

float SineTable[SineTableLength];

int32_t CharSetSetting;
int32_t CharEncodingSetting;
int32_t WideEncodingSetting;

// ---- 128-bit helpers on four words, least significant first ----

// 1 when a < b, comparing from the most significant word.
bool U128Below(const uint32_t *a, const uint32_t *b)
{
	for (int i = 3; i >= 0; i--)
		if (a[i] != b[i])
			return a[i] < b[i];
	return false;
}

// The words go from the top down because each one takes the top bit of the word below it before
// that word is shifted.
void U128ShiftLeft1(uint32_t *v)
{
	v[3] = (v[3] << 1) | (v[2] >> 31);
	v[2] = (v[2] << 1) | (v[1] >> 31);
	v[1] = (v[1] << 1) | (v[0] >> 31);
	v[0] <<= 1;
}

void U128ShiftRight1(uint32_t *v)
{
	// Here the order runs upwards, since each word needs the lowest bit of the still unshifted
	// word above it.
	v[0] = (v[0] >> 1) | (v[1] << 31);
	v[1] = (v[1] >> 1) | (v[2] << 31);
	v[2] = (v[2] >> 1) | (v[3] << 31);
	v[3] >>= 1;
}

// a -= b, each word with the borrow out of the word below it.
void U128Subtract(uint32_t *a, const uint32_t *b)
{
	uint32_t borrow = 0;
	for (int i = 0; i < 4; i++)
	{
		// A subtraction that goes below zero wraps in 64 bits and sets bit 63, which becomes the
		// next borrow: 0 - 1 stores 0xFFFFFFFF and borrows 1.
		uint64_t difference = (uint64_t)a[i] - b[i] - borrow;
		a[i] = (uint32_t)difference;
		borrow = (uint32_t)(difference >> 63);
	}
}

} // namespace

// ---- Memory ----

int32_t Mem_Compare(const void *a, const void *b, uint32_t n)
{
	const uint8_t *x = (const uint8_t *)a;
	const uint8_t *y = (const uint8_t *)b;
	// The sign is the reverse of memcmp: comparing {2} with {1} gives -1.
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] > y[i] ? -1 : 1;
	return 0;
}

void Mem_Copy(void *destination, const void *source, uint32_t n)
{
	uint8_t *d = (uint8_t *)destination;
	const uint8_t *s = (const uint8_t *)source;
	for (uint32_t i = 0; i < n; i++)
		d[i] = s[i];
}

int Mem_MoveBytes(void *destination, const void *source, uint32_t n)
{
	uint8_t *d = (uint8_t *)destination;
	const uint8_t *s = (const uint8_t *)source;
	// Copying upwards to a lower address reads each source byte before it is overwritten;
	// otherwise the copy has to run downwards.
	if (d < s)
	{
		for (uint32_t i = 0; i < n; i++)
			d[i] = s[i];
	}
	else
	{
		for (uint32_t i = n; i > 0; i--)
			d[i - 1] = s[i - 1];
	}
	return 0;
}

void Mem_Fill(void *destination, uint32_t value, uint32_t n)
{
	uint8_t *d = (uint8_t *)destination;
	// The multiplication repeats the low byte in all four positions: 0xAB becomes 0xABABABAB.
	// Storing it through memcpy puts no alignment demand on the destination.
	uint32_t word = (value & 0xFF) * 0x01010101u;
	uint32_t words = n / 4;
	for (uint32_t i = 0; i < words; i++, d += 4)
		memcpy(d, &word, 4);
	// The word loop has already advanced d, so the one to three bytes left start at d[0]; n = 7 is
	// one word and three bytes.
	for (uint32_t i = 0; i < n % 4; i++)
		d[i] = (uint8_t)value;
}

void Mem_Fill32(void *destination, uint32_t value, uint32_t count)
{
	uint8_t *d = (uint8_t *)destination;
	for (uint32_t i = 0; i < count; i++, d += 4)
		memcpy(d, &value, 4);
}

// ---- 128-bit arithmetic ----

uint32_t *Math_MultiplyU64ToU128(const uint64_t *a, const uint64_t *b, uint32_t *product)
{
	uint64_t aLow = (uint32_t)*a, aHigh = *a >> 32;
	uint64_t bLow = (uint32_t)*b, bHigh = *b >> 32;

	uint64_t lowLow = aLow * bLow;
	uint64_t lowHigh = aLow * bHigh;
	uint64_t highLow = aHigh * bLow;
	uint64_t highHigh = aHigh * bHigh;

	// Word 1 collects the upper half of the lowest product and the lower
	// halves of the two middle ones; what overflows it carries into word 2.
	uint64_t middle = (lowLow >> 32) + (uint32_t)lowHigh + (uint32_t)highLow;
	// The sum cannot overflow, because the product of two 64-bit values is below 2^128. With a = b
	// = 2^32 + 1, middle is 2 and upper is 1, so the words are 1, 2, 1, 0.
	uint64_t upper = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);

	product[0] = (uint32_t)lowLow;
	product[1] = (uint32_t)middle;
	product[2] = (uint32_t)upper;
	product[3] = (uint32_t)(upper >> 32);
	return product;
}

uint64_t *Math_DivideU128ByU64(const uint32_t *dividend, const uint64_t *divisor, uint64_t *quotient)
{
	uint64_t q = 0;
	// A zero divisor would never pass the dividend, and the shift loop below would not end.
	if (*divisor == 0)
	{
		*quotient = 0;
		return quotient;
	}

	// Each round removes the largest shifted divisor that fits and sets its quotient bit. For 13 /
	// 3 the divisor passes at 24, steps back to 12 and sets bit 2; the 1 left is below 3, so the
	// quotient is 4.
	uint32_t remaining[4] = {dividend[0], dividend[1], dividend[2], dividend[3]};
	for (;;)
	{
		// Shift the divisor up until it passes the remaining dividend. A
		// divisor whose top bit has reached bit 127 cannot move further; it
		// is then the largest multiple that fits.
		uint32_t shifted[4] = {(uint32_t)*divisor, (uint32_t)(*divisor >> 32), 0, 0};
		int k = 0;
		bool passed = false;
		while (!U128Below(remaining, shifted))
		{
			k++;
			// k is already counted for a shift that is not made, so k - 1 is the true shift here
			// too, and no step back is needed.
			if (shifted[3] & 0x80000000u)
				break;
			U128ShiftLeft1(shifted);
			if (U128Below(remaining, shifted))
			{
				passed = true;
				break;
			}
		}
		if (k == 0)
			break;
		// Quotient bits from 64 up are not stored, but their multiples are still subtracted so
		// that the lower bits come out right.
		if (k - 1 < 64)
			q |= (uint64_t)1 << (k - 1);
		if (passed)
			U128ShiftRight1(shifted);
		U128Subtract(remaining, shifted);
	}

	*quotient = q;
	return quotient;
}

uint32_t Math_Mod64By32(const uint64_t *value, uint32_t divisor)
{
	// The divisor must not be 0. The remainder is below it, so the narrowing loses nothing.
	return (uint32_t)(*value % (uint64_t)divisor);
}

// ---- Math ----

float Math_AcosF(float x)
{
	return (float)acos((double)x);
}

double Math_Atan2(double y, double x)
{
	return atan2(y, x);
}

int64_t Math_DoubleToInt64(double x)
{
	return (int64_t)x;
}

float Math_ExpF(float x)
{
	return (float)exp((double)x);
}

int32_t Math_TruncToInt(double x)
{
	// NaN fails both comparisons.
	if (x > -2147483649.0 && x < 2147483648.0)
		return (int32_t)x;
	return INT32_MIN;
}

void Math_FloatsToInts4(const float *values, int32_t *results)
{
	for (int i = 0; i < 4; i++)
		results[i] = Math_TruncToInt(values[i]);
}

double Math_Log10(double x)
{
	return log10(x);
}

float Math_PowF(float x, float y)
{
	return (float)pow((double)x, (double)y);
}

void Math_SinCosF(float angle, float *sine, float *cosine)
{
	*sine = (float)sin((double)angle);
	*cosine = (float)cos((double)angle);
}

void Math_SinCos(double angle, double *sine, double *cosine)
{
	*sine = sin(angle);
	*cosine = cos(angle);
}

float Math_SqrtF(float x)
{
	return (float)sqrt((double)x);
}

double Math_Sqrt(double x)
{
	return sqrt(x);
}

int Math_InitSineTable(void)
{
	const float pi = 3.14159274f;
	for (uint32_t i = 0; i < SineTableLength; i += 2)
	{
		// The volatile floats force every step to round to single precision, so the entries do not
		// depend on wider intermediate results. Entry i is the sine of i * 2 * pi / 65536: entry
		// 16384 is a quarter turn, 1.0.
		volatile float angle0 = (float)i * pi;
		volatile float angle1 = (float)(i + 1) * pi;
		angle0 = angle0 * 2.0f;
		angle1 = angle1 * 2.0f;
		angle0 = angle0 * 1.52587890625e-05f;
		angle1 = angle1 * 1.52587890625e-05f;
		SineTable[i] = (float)sin((double)angle0);
		SineTable[i + 1] = (float)sin((double)angle1);
	}
	return 0;
}

const float *Math_GetSineTable(void)
{
	return SineTable;
}

// ---- Text settings ----

int32_t Text_GetCharSet(void)
{
	return CharSetSetting;
}

void Text_SetCharSet(int32_t charSet)
{
	CharSetSetting = charSet;
}

void Text_SetCharEncoding(int32_t encoding)
{
	CharEncodingSetting = encoding;
	switch (encoding)
	{
	case 932: CharSetSetting = 1; break;
	case 949: CharSetSetting = 2; break;
	case 950: CharSetSetting = 3; break;
	case 936: CharSetSetting = 4; break;
	case 1252: CharSetSetting = 5; break;
	case 32764: CharSetSetting = 6; break;
	case 65001: CharSetSetting = 7; break;
	default:
		// An encoding not listed keeps a character set chosen earlier, while a listed one replaces
		// it.
		if (CharSetSetting == 0)
			CharSetSetting = 1;
		break;
	}
	// Only an unset value is replaced, so a WCHAR_T encoding stored before this call survives it.
	if (WideEncodingSetting == 0)
		WideEncodingSetting = 1200;
}

void Text_SetWideEncoding(int32_t encoding)
{
	WideEncodingSetting = encoding;
}

int32_t Text_GetCharEncoding(void)
{
	return CharEncodingSetting;
}

int32_t Text_GetWideEncoding(void)
{
	return WideEncodingSetting;
}
