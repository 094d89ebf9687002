// ZqCharFormat.cpp
// The printf and scanf engines over any encoding.

#include "ZqChar_.h"
#include "ZqMath.h"
#include "ZqMemory.h"

#include <math.h>
#include <string.h>

using namespace TextPrivate;

// ---------------------------------------------------------------------------
// The printf engine

namespace
{

// Formats of up to 1,007 characters are widened without an allocation.
const int WidenBufferBytes = 4096;
// Room the parser may look ahead past the widened text.
const int WidenPadBytes = 64;
// Bytes of the fixed buffer for a converted %s argument. At eight output units per source unit,
// terminator counted, a one-byte output fits 63 source units: (63 + 1) * 8 = 512.
const int StringBufferBytes = 512;
// Split in two halves of 528 bytes, one for the number's text and one for its raw digits. With the
// reserve below, precisions up to 528 - 352 = 176 need no allocation.
const int NumberBufferBytes = 1056;
// Upper bound of a number's text beside its precision: 309 integer digits of
// the largest double, sign, point, exponent.
const int NumberTextReserve = 352;

// Lower-case digits first; upper-case conversions index the same table from position 16.
const char DigitChars[] = "0123456789abcdef0123456789ABCDEF";

// Row e - 1 holds a text of e characters, already rounded in its last place, so the NaN text cut
// to five characters is "1.#QO". Text_SpecialFloatText picks the row by precision.
const char NanTexts[7][8] = {"1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
const char InfinityTexts[6][8] = {"1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};

// A 32-bit copy of a string, in a fixed buffer when it fits.
struct WideText
{
	// Holds 1,024 codes: at most 1,007 characters, the zero code and 16 more zero codes for
	// look-ahead.
	uint32_t Fixed[WidenBufferBytes / 4];
	// Points at Fixed or at a heap block, so readers need not know which; it is valid as long as
	// this object lives.
	uint32_t *Codes;
	// Set by Widen; tells the destructor that Codes is a heap block this object owns.
	bool Allocated;

	// Returns false when the allocation fails.
	bool Widen(const void *text, TextEncodingId encoding)
	{
		// Short texts are widened straight into the fixed buffer in one pass.
		const int fixedCodes = (WidenBufferBytes - WidenPadBytes) / 4;
		// The text is read once here and, when it proves too long for the fixed buffer, again from
		// its start by WidenToUtf32.
		const uint8_t *p = static_cast<const uint8_t *>(text);
		int count = 0;
		uint32_t code;
		int bytes, units;
		// Enables the short loop below. Its test subtracts 1 in unsigned arithmetic, so a zero
		// byte becomes 0xFFFFFFFF and fails together with the bytes from 0x80 on.
		const bool byteUnits = CodeUnitSize(encoding) == 1;
		for (;;)
		{
			// In every encoding of one-byte units, a byte 1-127 is a
			// character of its own with that code.
			while (byteUnits && count < fixedCodes && (uint32_t)p[0] - 1 < 0x7F)
				Fixed[count++] = *p++;
			// The count is tested first, so no character is read that has no room. Whatever
			// ReadChar does not report as a character ends the text just as the terminator does.
			if (count == fixedCodes || ReadChar(p, encoding, -1, &code, &bytes, &units) != READ_CHAR || code == 0)
				break;
			Fixed[count++] = code;
			p += bytes;
		}
		Allocated = false;
		Codes = Fixed;
		if (count < fixedCodes)
		{
			// Clears the zero code and the padding, 17 codes in all. At the largest count, 1,007,
			// this ends exactly at the buffer's 1,024th code.
			memset(Fixed + count, 0, 4 + WidenPadBytes);
			return true;
		}

		// Measures the whole text. The loop gave up at 1,008 characters, which need 4 * 1,009 + 64
		// = 4,100 bytes, so a text that gets here goes to the heap.
		int size = WidenToUtf32(text, encoding, nullptr) + WidenPadBytes;
		Allocated = size > WidenBufferBytes;
		if (Allocated)
			Codes = static_cast<uint32_t *>(Mem_Allocate(size, __FILE__, __LINE__));
		if (Codes == nullptr)
			return false;
		// Clearing the whole block also zeroes the padding behind the text, so a look-ahead past
		// the end reads zero codes.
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
	// The caller's buffer; it is written through but not owned.
	uint8_t *Base;
	// FormatTextCore makes this a whole number of code units.
	int Capacity; // bytes
	int Used;     // bytes
	// Bytes of one terminator unit, kept back from every write so that the end of the text can be
	// stored without a check.
	int Terminator;
	TextEncodingId Encoding;

	int Left() const { return Capacity - Used; }
	// Full means that just the terminator still fits: with one-byte units and a capacity of 4,
	// that is at Used = 3.
	bool Full() const { return Capacity - Used <= Terminator; }
};

// Writes one character; returns false when it did not fit or the output is
// now full. Single-unit characters (all digits, signs and padding) fail only
// on a full output, and nothing is written once it is full, so a sequence of
// them needs no further checks.
inline bool PutChar(Output &out, uint32_t code)
{
	// ASCII in an encoding of one-byte units is its own code, so it skips the encoder. It needs
	// two free bytes, one for itself and one for the terminator.
	if (code < 0x80 && out.Terminator == 1)
	{
		if (out.Left() < 2)
			return false;
		out.Base[out.Used++] = (uint8_t)code;
		return !out.Full();
	}
	// Encoded aside first, so that a character of several bytes is either stored whole or not at
	// all. A length of 0 means the output encoding cannot express it.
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
	// The cast keeps a char above 127 from turning into a huge code by sign extension.
	for (int i = 0; i < length; i++)
		if (!PutChar(out, (uint8_t)text[i]))
			return false;
	return true;
}

int Text_PutRepeatedChar(Output &out, int count, uint32_t code)
{
	// Returns bytes, taken from the change in Used, so the character that fills the output is
	// counted although PutChar returned false for it. A count of zero or less writes nothing.
	int before = out.Used;
	for (int i = 0; i < count; i++)
		if (!PutChar(out, code))
			break;
	return out.Used - before;
}

int Text_PutPaddedChar(Output &out, uint32_t code, bool zero, bool minus, int width)
{
	int before = out.Used;
	// The character itself takes one place of the width: width 5 gives four padding characters,
	// and width -1, meaning none given, gives none.
	int pad = width > 1 ? width - 1 : 0;
	if (minus)
	{
		// A character that does not fit ends the conversion before its padding.
		if (PutChar(out, code))
			Text_PutRepeatedChar(out, pad, ' ');
	}
	else
	{
		// Needs no check: if the padding fills the output, the PutChar after it writes nothing.
		// Zeros pad on the left only; with minus the padding is spaces.
		Text_PutRepeatedChar(out, pad, zero ? '0' : ' ');
		PutChar(out, code);
	}
	return out.Used - before;
}

// Copies whole code units of a string in the output encoding.
void PutUnits(Output &out, const void *text, int count)
{
	int unit = CodeUnitSize(out.Encoding);
	// Room in whole code units with the terminator already taken off, so the copy below can
	// neither split a unit nor use up the terminator's place.
	int room = (out.Left() - out.Terminator) / unit;
	if (room <= 0)
		return;
	if (count > room)
		count = room;
	memcpy(out.Base + out.Used, text, count * unit);
	out.Used += count * unit;
}

// Writes a string already in the output encoding. Width and precision count code units, not
// characters, and a negative precision sets no limit.
int Text_FormatString(Output &out, const void *text, bool zero, bool minus, int width, int precision)
{
	int before = out.Used;
	// The full length is measured before the precision cuts it, so the text must have its
	// terminator even when the precision is shorter.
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

// Builds the parts of the number first, then writes them in their printed order. The magnitude
// comes without a sign, so the digit loops work on unsigned values alone.
int Text_FormatInteger(Output &out, uint64_t magnitude, bool negative, bool isSigned, int base, bool alternate,
                       bool zero, bool minus, bool plus, bool space, int width, int precision, bool precisionGiven,
                       bool upper)
{
	int before = out.Used;
	// A negative width, whether the default -1 or one taken from a '*' argument, means no padding.
	if (width < 0)
		width = 0;
	// Left justification and an explicit precision both switch zero fill off; the padding is then
	// spaces.
	if (minus || precisionGiven)
		zero = false;
	// With no precision at least one digit is wanted. The value 0 yields no digits below, so its
	// '0' comes from this minimum through the zero fill.
	if (precision < 0)
		precision = 1;

	char sign = 0;
	if (isSigned)
	{
		// A minus wins over plus, and plus over space. Signed conversions also drop the '#'
		// prefix.
		sign = negative ? '-' : plus ? '+' : space ? ' ' : 0;
		alternate = false;
	}

	// Digits, least significant first; 64-bit values go through the
	// remainder helper until they fit 32 bits.
	char digits[24];
	// The longest case is a 64-bit value in octal with 22 digits, which fits the 24 places.
	int digitCount = 0;
	const char *table = DigitChars + (upper ? 16 : 0);
	while (magnitude > 0xFFFFFFFFu)
	{
		digits[digitCount++] = table[Math_Mod64By32(&magnitude, (uint32_t)base)];
		magnitude /= (uint32_t)base;
	}
	for (uint32_t small = (uint32_t)magnitude; small != 0; small /= (uint32_t)base)
		digits[digitCount++] = table[small % (uint32_t)base];
	// At precision 0 the zero fill adds nothing, so the value 0 gets its digit here.
	if (digitCount == 0 && precision == 0)
		digits[digitCount++] = '0';

	// Zeros the precision asks for: 42 at precision 5 has two digits and gets three zeros, giving
	// 00042.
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
	// What the width leaves after all other parts. For 255 with "%#010x" it is 10 - 0 - 0 - 2 - 2
	// = 6, which gives 0x000000ff.
	int pad = width - zeros - (sign != 0 ? 1 : 0) - prefixLength - digitCount;
	if (pad < 0)
		pad = 0;

	char reversed[24];
	for (int i = 0; i < digitCount; i++)
		reversed[i] = digits[digitCount - 1 - i];

	// Space padding stands before the sign and prefix, zero padding after them; otherwise the
	// zeros would separate the sign from its number.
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

// Signalling and quiet NaNs are told apart here, but Text_FormatDouble prints both alike.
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
	// The bits are copied out because reading a double through an integer pointer would break the
	// aliasing rules. An exponent field of eleven ones marks infinities and NaNs.
	uint64_t bits;
	memcpy(&bits, &value, 8);
	if (((bits >> 52) & 0x7FF) != 0x7FF)
		return DOUBLE_FINITE;
	uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
	if (mantissa == 0)
		return (bits >> 63) != 0 ? DOUBLE_NEGATIVE_INFINITY : DOUBLE_POSITIVE_INFINITY;
	// The top mantissa bit separates a quiet NaN from a signalling one.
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

// Takes a digit value 0 to 9 and returns the new length. There is no bounds check; the caller's
// buffer must have room.
int AppendDigit(char *text, int length, int digit)
{
	text[length] = (char)('0' + digit);
	return length + 1;
}

// Appends letter, sign and exponent, filled with zeros to minimumDigits: -5 with a minimum of 3
// and the letter e becomes e-005.
int AppendExponent(char *text, int length, char letter, int exponent, int minimumDigits)
{
	text[length++] = letter;
	text[length++] = exponent < 0 ? '-' : '+';
	// Negating as unsigned also holds for the smallest int, whose positive value an int cannot
	// represent.
	unsigned magnitude = exponent < 0 ? 0u - (unsigned)exponent : (unsigned)exponent;
	char digits[12];
	int count = 0;
	// Runs at least once, so an exponent of 0 still gives a digit. The digits come least
	// significant first and are turned around by the loop after it.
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
	// At precision 0 no letter of the special text is left: the result is 1, or 1. with the
	// alternate flag.
	if (precision == 0)
	{
		text[0] = '1';
		if (!alternate)
			return 1;
		text[1] = '.';
		return 2;
	}
	int p = precision < 0 ? 6 : precision;
	// e is the length of the cut text: the precision, capped at 5 for NaN or 4 for infinity, plus
	// the leading "1.". NaN at precision 3 gives e = 5 and so "1.#QO".
	int e = (p < (nan ? 5 : 4) ? p : (nan ? 5 : 4)) + 2;
	const char *row = nan ? NanTexts[e - 1] : InfinityTexts[e - 1];
	int length = (int)strlen(row);
	memcpy(text, row, length);
	// Fills up to p places after the point. NaN at precision 6 has e = 7 and gets 6 + 2 - 7 = 1
	// zero: 1.#QNAN0. The %g caller leaves the zeros off.
	if (zeroFill)
		for (int i = 0; i < p + 2 - e; i++)
			text[length++] = '0';
	return length;
}

int Text_SpecialExpText(char *text, bool nan, bool alternate, int precision, bool upper)
{
	// The mantissa part is always zero-filled, so infinity with a plain %e gives 1.#INF00e+000.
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

// Writes value >= 0 with p decimals. The first pass produces digits and checks the remainder; if
// that is above a half, one unit of the last place is added to the value and everything is
// produced again, so carries need no handling in the text.
int Text_DigitsFixed(char *text, double value, int precision, bool alternate)
{
	int p = precision < 0 ? 6 : precision;
	for (int pass = 0;; pass++)
	{
		double fraction = Fraction(value);
		double integer = value - fraction;
		int length = 0;
		// The digit loop would give nothing for a value below 1, so the leading 0 is written here.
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
		// The alternate flag keeps the point even when no decimals follow.
		if (p > 0 || alternate)
			text[length++] = '.';
		// Ends as one unit of the last decimal place, 0.01 for two decimals, which is the amount
		// rounding adds.
		double weight = 1.0;
		for (int i = 0; i < p; i++)
		{
			fraction *= 10.0;
			double digit = Whole(Mod10(fraction));
			fraction -= digit;
			length = AppendDigit(text, length, (int)digit);
			weight /= 10.0;
		}
		// Looks at the first dropped digit and what follows it. 0.96 at one decimal leaves about
		// 0.6, so 0.1 is added and the second pass writes 1.0. An exact half stays down: 1.5
		// without decimals gives 1. The pass test keeps the raised value from being rounded again.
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
	// Zero must leave here, since multiplying it by ten would never bring it to 1.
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
		// Digits are stored as values 0 to 9, not as characters; count + 1 entries are written.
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
			// One unit of the last place. For 9996 with count 2 the exponent is 3 and the
			// remainder 0.6, so 10 is added; the second pass reads 10006 as 1, 0, 0 with exponent
			// 4. Starting again is what corrects the exponent.
			value += PowerOfTen(exponent - count);
			continue;
		}
		return exponent;
	}
}

// digits is scratch space for at least p + 1 entries. The exponent has three digits or more.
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
	// Precision counts significant digits here, so 0 is raised to 1 and the generator is asked for
	// p - 1 digits after the leading one.
	int p = precision < 0 ? 6 : precision == 0 ? 1 : precision;
	int exponent = GenerateDecimalDigits(value, p - 1, digits);
	// Zero-based position after the leading digit of the last digit that is not zero; -1 when all
	// of them are zero. It decides how many trailing zeros are dropped.
	int lastNonZero = -1;
	for (int i = 1; i < p; i++)
		if (digits[i] != 0)
			lastNonZero = i - 1;

	// The form is chosen by the exponent after rounding: 999999.9 at precision 6 rounds to
	// exponent 6, no longer below p, and prints as 1e+006.
	if (exponent >= 0 && exponent < p)
	{
		// Decimals up to the last non-zero digit. For 1234.5 at precision 6 the exponent and
		// lastNonZero are both 3, so one decimal remains; with the alternate flag 6 - 3 - 1 = 2
		// remain, giving 1234.50.
		int fixed = alternate ? p - exponent - 1 : (lastNonZero - exponent + 1 > 0 ? lastNonZero - exponent + 1 : 0);
		return Text_DigitsFixed(text, value, fixed, alternate);
	}
	if (exponent >= -4 && exponent < 0)
	{
		// The zeros after the point add to the decimals needed. 0.00125 has exponent -3 and
		// lastNonZero 1, so 1 + 3 + 1 = 5 decimals show it in full, instead of the 8 that
		// precision 6 allows.
		int fixed = p - exponent - 1;
		if (!alternate && lastNonZero - exponent + 1 < fixed)
			fixed = lastNonZero - exponent + 1;
		return Text_DigitsFixed(text, value, fixed, alternate);
	}
	// Digits after the leading one: 1500000 at precision 6 has lastNonZero 0, so one is shown,
	// giving 1.5e+006.
	int shown = alternate ? p - 1 : lastNonZero + 1;
	int length = AppendDigit(text, 0, digits[0]);
	if (shown > 0 || alternate)
		text[length++] = '.';
	for (int i = 1; i <= shown; i++)
		length = AppendDigit(text, length, digits[i]);
	return AppendExponent(text, length, upper ? 'E' : 'e', exponent, 3);
}

// Scales the value by powers of two into [1, 2), so the leading digit is 1, or 0 for zero, and
// then takes one hexadecimal digit per step of 16.
int Text_DigitsHexFloat(char *text, double value, int precision, bool alternate, bool upper)
{
	int p = precision < 0 ? 6 : precision;
	const char *table = DigitChars + (upper ? 16 : 0);
	for (int pass = 0;; pass++)
	{
		int exponent = 0;
		double mantissa = value;
		// Zero skips the scaling, since doubling it would never end the loop.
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
			// One unit of the last place, each hexadecimal digit being four bits. 1.75 at
			// precision 0 leaves 12 of 16, so 1 is added; 2.75 then has exponent 1 and prints as
			// 0x1p+1.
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
	// A NaN gets no minus, and neither does -0.0, because it does not compare below 0.0.
	bool negative = kind == DOUBLE_NEGATIVE_INFINITY || (kind == DOUBLE_FINITE && value < 0.0);
	// The digit generators work on values from 0 up, so the sign is taken off here and written
	// separately.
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
	// Computed in 64 bits, since a precision near the int limit plus the reserve would overflow an
	// int.
	int64_t textBytes = (int64_t)(precision < 0 ? 6 : precision) + NumberTextReserve;
	if (2 * textBytes > NumberBufferBytes)
	{
		// Two halves of equal size. The size is checked before the cast, so a huge precision ends
		// in the fallback and not in a block that is too small.
		text = 2 * textBytes <= 0x7FFFFFFF ? static_cast<char *>(Mem_Allocate((uint32_t)(2 * textBytes), __FILE__, __LINE__))
		                                   : nullptr;
		if (text == nullptr)
		{
			text = fixedBuffer;
			// 528 - 352 = 176 digits, the most a half of the fixed buffer takes.
			precision = NumberBufferBytes / 2 - NumberTextReserve;
			textBytes = NumberBufferBytes / 2;
		}
	}
	// The second half; the decimal generators fill it while the text grows in the first.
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
			// %g counts significant digits and the special text counts places after the point, so
			// one is taken off: the default 6 becomes 5.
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
	// The text already holds its point and exponent, so sign and length are all that reduce the
	// padding.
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

	// Only a heap block is freed; after a failed allocation text points at the fixed buffer again.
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

// Of these, LENGTH_H, LENGTH_LL and LENGTH_I64 change how an integer argument is read; the others
// read an int. Character, string and floating conversions ignore the length.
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
	// Set by a width digit, a '.' or a length modifier. From then on a flag character abandons the
	// conversion and '0' counts as a digit.
	bool FlagsClosed;
	// -1 when none is given; a '*' argument may also make it negative.
	int Width;
	bool PrecisionGiven;
	int Precision;
	// Sends later numbers and '*' to the precision. A length modifier sets it too, so that a '.'
	// after one abandons the conversion.
	bool DotSeen;
	// Once set, digits and '*' abandon the conversion.
	bool LengthSeen;
	int Length;
};

// Parses the codes after a '%'. Returns the index of the conversion letter,
// or of the code that abandons the conversion (*letter is then 0).
int ParseConversion(const uint32_t *codes, int i, ConversionSpec &spec, va_list &args, uint32_t *letter)
{
	// Everything starts from unset, as the caller declares the spec without values.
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
			// The argument is taken while parsing, so a width or precision comes before the value
			// in the argument list. args is a reference, which lets the caller go on with the next
			// argument.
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
			// A '.' with no number after it means precision 0.
			spec.Precision = 0;
			i++;
			continue;
		case 'h':
			spec.Length = LENGTH_H;
			break;
		case 'l':
			// The first 'l' of "ll" is stepped over here and the second by the common step at the
			// end of the loop.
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
			// "I32" and "I64" count only when complete; otherwise the 'I' stands alone and the
			// codes after it are parsed on their own.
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
			// Before the flags are closed a '0' is the zero flag: "%05d" is zero fill with width
			// 5. In "%10d" the run starting at 1 takes the 0 as a digit of the width.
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
			// The terminator and unknown letters leave *letter at 0, which tells the caller to
			// treat codes[i] as plain text.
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
	// Narrow is chosen when both tests agree: %s in a narrow call (true, true) or %S in a wide
	// call (false, false).
	bool lower = letter == 'c' || letter == 's';
	return lower == (wideFlag == 0) ? narrow : wide;
}

void FormatCharArgument(Output &out, const ConversionSpec &spec, uint32_t letter, uint32_t code, int wideFlag,
                        TextEncodingId narrow, TextEncodingId wide)
{
	TextEncodingId encoding = ArgumentEncoding(letter, wideFlag, narrow, wide);
	int unit = CodeUnitSize(encoding);
	// A char argument arrives as an int and may be sign-extended: 0xE9 can come as 0xFFFFFFE9. The
	// mask brings back the code unit before it is converted.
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
	// A null string prints nothing, not even the padding its width asks for.
	if (text == nullptr)
		return;
	int precision = spec.PrecisionGiven ? spec.Precision : -1;
	TextEncodingId encoding = ArgumentEncoding(letter, wideFlag, narrow, wide);
	if (encoding == out.Encoding)
	{
		Text_FormatString(out, text, spec.Zero, spec.Minus, spec.Width, precision);
		return;
	}
	// Room for eight output units per source unit and for the terminator, in 64 bits so that a
	// long text cannot overflow the product.
	int64_t size = ((int64_t)Str_Length(encoding, text) + 1) * CodeUnitSize(out.Encoding) * 8;
	uint8_t fixed[StringBufferBytes];
	uint8_t *converted = fixed;
	if (size > StringBufferBytes)
	{
		converted = size <= 0x7FFFFFFF ? static_cast<uint8_t *>(Mem_Allocate((uint32_t)size, __FILE__, __LINE__))
		                               : nullptr;
		// Without memory the argument is left out and formatting goes on with the rest of the
		// format.
		if (converted == nullptr)
			return;
	}
	ConvertText(text, -1, encoding, converted, (int)size, out.Encoding);
	// Width and precision apply after the conversion, so they count units of the output encoding
	// and not of the argument's.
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
		// Pointers print in upper-case hexadecimal with at least eight digits, whatever precision
		// was given: 0x1234 becomes 00001234.
		magnitude = (uintptr_t)va_arg(args, void *);
		precision = 8;
	}
	else if (isSigned)
	{
		int64_t value = wide64 ? va_arg(args, long long) : (int64_t)va_arg(args, int);
		// Cut to 16 bits with the sign kept: 70000 prints as 70000 - 65536 = 4464.
		if (spec.Length == LENGTH_H)
			value = (int16_t)value;
		negative = value < 0;
		// Negated as unsigned, so the most negative 64-bit value gives the magnitude 2^63 without
		// overflow.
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
	// Returns before anything is written, so the output does not even get a terminator.
	if (unit < 0 || capacity <= 0)
		return 0;
	Output out;
	out.Base = static_cast<uint8_t *>(output);
	// Clamped to the largest whole number of units that an int holds in bytes; the unbounded calls
	// depend on this for units of two and four bytes.
	out.Capacity = capacity > 0x7FFFFFFF / unit ? (0x7FFFFFFF / unit) * unit : capacity * unit;
	out.Used = 0;
	out.Terminator = unit;
	out.Encoding = encoding;

	WideText text;
	// The one failure reported as -1; the output is still untouched.
	if (!text.Widen(format, encoding))
		return -1;

	// The helpers take the list by reference and move it on. A va_list parameter may have decayed
	// to a pointer where the type is an array, so they are given a local copy.
	va_list list;
	va_copy(list, args);
	const uint32_t *codes = text.Codes;
	// Formatting ends as soon as the output is full; conversions after that point do not read
	// their arguments.
	for (int i = 0; codes[i] != 0 && !out.Full();)
	{
		uint32_t code = codes[i];
		// Tested before parsing, so "%%" is a plain percent sign just when nothing stands between
		// the two.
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
		// i comes back at the letter or at the code that abandoned the conversion. In "%5q" that
		// is the q, which is then printed by itself.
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
		// Accepted as conversions, but they print nothing and take no argument.
		case 'n': case 'Z':
			break;
		default:
			FormatIntegerArgument(out, spec, letter, list);
			break;
		}
	}
	va_end(list);

	// There is room for this: at the start the capacity holds at least one unit, and each write
	// leaves one unit free.
	memset(out.Base + out.Used, 0, unit);
	return out.Used / unit;
}

int FormatTextUnboundedV(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                         TextEncodingId wideArgEncoding, void *output, const void *format, va_list args)
{
	// No bound protects the output here: the caller must provide a buffer for the whole result and
	// its terminator.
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
	// Asking for both encodings also settles them when they are still unset, so this works as the
	// first text call of a program.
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
	// The format and output are wide, so %s takes a wide string and %S a narrow one, the reverse
	// of FormatTextA.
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

// The most digits taken for one integer, or for each part of a floating number. Further digits
// stay in the source for the next item.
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
	// A digit too large for the base ends the number, as an 8 does in octal.
	return value < base ? value : -1;
}

struct ScanState
{
	// The next code to read. The conversions move it forward, and what one of them leaves is where
	// the next begins.
	const uint32_t *Source;
	int Fields;
	bool Stopped; // the scan ends here
};

// The remaining width: -1 for none.
struct Width
{
	int Left;
	// With no width Left stays at -1, so this holds and Use changes nothing.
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
		// Too many digits wrap modulo 2^64; no error is raised.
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
	// The stop is recorded in the state, so callers can simply return when this gives false.
	scan.Source += Text_CountLeadingSpaces(scan.Source);
	if (*scan.Source == 0)
	{
		scan.Stopped = true;
		return false;
	}
	return true;
}

// For integers the long form stores 32 bits like the plain one; for floating numbers it selects
// double over float.
enum ScanLength
{
	SCAN_LENGTH_NONE,
	SCAN_LENGTH_SHORT,
	SCAN_LENGTH_LONG,
	SCAN_LENGTH_INT64
};

void StoreInteger(ScanState &scan, bool suppress, ScanLength length, uint64_t value, va_list &args)
{
	// A suppressed field is read but takes no argument and is not counted.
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
		// The sign uses up one place of the width, so "%1d" on -5 has none left for a digit and
		// stops the scan.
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
		// Only the i conversions look for a prefix. "0x" costs two places of the width. A plain
		// leading 0 selects octal and is left in place as a digit, so "0" by itself still reads as
		// 0 and "017" as 15.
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
	// Negated in unsigned arithmetic; the stored type then takes the low bits.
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

	// The integer digits are kept because their weights are known only once the last one is read.
	uint8_t integerDigits[ScanDigitLimit], fractionDigits[ScanDigitLimit];
	int integerCount = 0, fractionCount = 0, exponentCount = 0;
	// A sign is accepted directly after the e and nowhere else: the first exponent digit or the
	// sign itself withdraws the permission.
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
				// Accumulated as unsigned so that a very long exponent wraps without signed
				// overflow.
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
	// An exponent or a point alone is no number. What was read up to here stays consumed.
	if (integerCount == 0 && fractionCount == 0)
	{
		scan.Stopped = true;
		return;
	}

	// Summed from the last digit with growing weights: 125 is 5 + 20 + 100.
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
	// For 1.5e3 the integer part is 1, the fraction 0.5 and the scale 1000, giving 1500.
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
	// The result is -1 here, with nothing stored and *written unchanged. The width counts units of
	// the target encoding, so one character may use several places.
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
	// Without a width one unit is read. White space is not skipped and no terminator is added, so
	// the destination needs exactly width units.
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
	// Done before the argument is taken, so a source that has ended leaves the destination
	// untouched.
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
	// The terminator comes on top of the width: "%5s" needs six units. Without a width the length
	// of the source word decides the size.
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
		// A '-' forms a range only between two members. First or last in the set, or right after a
		// range, it stands for itself: "a-c-e" holds a to c, '-' and e.
		if (*p == '-' && previousIsMember && p + 1 < end)
		{
			// Range ends are cut to their low byte, so a range covers codes up to 255; single
			// members are compared in full. Reversed ends are swapped below.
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
	// A ']' right after the opening gives an empty set. It matches nothing, and negated it matches
	// every code up to the end of the source.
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
	// Leading white space is skipped even when the set contains it.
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
		// Stops at a code outside the set or, when negated, at one inside it.
		if (ScanSetContains(first, end, code) == negated)
			break;
		// Stored in the encoding of the scanned text, with no conversion as for %s. With a null
		// destination the call just gives the length.
		int length = WriteCharCodeUnbounded(code, scanEncoding, destination != nullptr ? destination + bytes : nullptr);
		bytes += length;
		scan.Source++;
		// Here the width counts source characters, not code units, unlike in ScanString.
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
	// After a difference the rest of the run is passed over without touching the source, and the
	// scan goes on. "ab%d" on "ax7" takes a and x, then reads 7.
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
	// The terminator is not a space, so the count ends there at the latest.
	while (IsScanSpace(codes[count]))
		count++;
	return count;
}

int ScanTextCore(TextEncodingId encoding, int wideFlag, TextEncodingId narrowArgEncoding,
                 TextEncodingId wideArgEncoding, const void *text, const void *format, va_list args)
{
	WideText source, widened;
	// Both texts must be widened before anything is read; a failure returns 0 fields and leaves
	// the arguments alone.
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
			// White space in the format matches any amount in the source, even none. If the source
			// ends there, this also stops the scan.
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
			// A width of 0 ends the scan, as does a format that breaks off after the width.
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
			// A length modifier before a set is not supported and stops the scan.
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
			// The set is passed as a range inside the widened format, so that text must outlive
			// the call.
			ScanSet(scan, encoding, codes + first, codes + end, negated, suppress, width, list);
			break;
		}
		default:
			// An unknown letter counts a field and is then matched as literal text.
			if (!suppress)
				scan.Fields++;
			// Steps back so that the letter itself is the first code compared.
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
