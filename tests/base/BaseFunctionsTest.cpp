// Base functions: memory operations, 128-bit arithmetic, math, the sine
// table and the text settings.

#include "ZqMath.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>
#include <string.h>
#include <vector>

namespace
{

// The tests call the base functions directly and compare their results with literals, with the C
// library or with the compiler's own 128-bit type. Both 128-bit tests go through Divide, which
// uses SplitU128 to lay out the dividend as four 32-bit words. The text test changes settings that
// outlive it, so it saves them first and puts them back at the end.
const double Pi = 3.14159265358979323846;
const double E = 2.71828182845904523536;

// The result is 1 when the first differing byte of a is the smaller, the opposite of memcmp's
// sign. Bytes compare as unsigned: 0x80 against 0x7f is 128 against 127 and gives -1, where signed
// chars would give 1.
TEST(BaseMemory, CompareReturnsTheReversedSignOfTheFirstUnsignedDifference)
{
	struct Case
	{
		const char *a, *b;
		uint32_t n;
		int32_t expected;
	} cases[] = {
		{"abc", "abd", 3, 1},   {"abd", "abc", 3, -1}, {"abd", "abc", 2, 0},
		{"abc", "xyz", 0, 0},   {"\x80", "\x7f", 1, -1}, {"\x7f", "\x80", 1, 1},
		{"same", "same", 4, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Mem_Compare(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
}

TEST(BaseMemory, MoveHandlesOverlapBothWays)
{
	char up[] = "0123456789";
	// The destination lies above the source, so a plain forward byte copy would spread the first
	// '0' over the range. Only indexes 1 to 8 are written; the final '9' stays.
	EXPECT_EQ(Mem_MoveBytes(up + 1, up, 8), 0);
	EXPECT_STREQ(up, "0012345679");

	char down[] = "0123456789";
	Mem_MoveBytes(down, down + 1, 9);
	EXPECT_STREQ(down, "1234567899");

	char copy[4] = {};
	Mem_Copy(copy, "abc", 3);
	EXPECT_STREQ(copy, "abc");
}

TEST(BaseMemory, FillUsesTheLowByteAndStopsAtN)
{
	uint8_t bytes[12];
	memset(bytes, 0x11, sizeof(bytes));
	// Guard bytes on both sides of the seven filled ones catch a write outside the range.
	Mem_Fill(bytes + 1, 0x1AB, 7);
	EXPECT_EQ(bytes[0], 0x11);
	for (int i = 1; i <= 7; i++)
		EXPECT_EQ(bytes[i], 0xAB) << i;
	EXPECT_EQ(bytes[8], 0x11);
	Mem_Fill(bytes, 0, 0);
	EXPECT_EQ(bytes[0], 0x11);

	uint32_t words[4] = {};
	// The count is in 32-bit words, not bytes: 3 fills words 0 to 2.
	Mem_Fill32(words, 0xDEADBEEF, 3);
	EXPECT_EQ(words[2], 0xDEADBEEFu);
	EXPECT_EQ(words[3], 0u);
}

// Least significant word first, the order in which the multiply also returns its product.
void SplitU128(uint64_t high, uint64_t low, uint32_t *words)
{
	words[0] = (uint32_t)low;
	words[1] = (uint32_t)(low >> 32);
	words[2] = (uint32_t)high;
	words[3] = (uint32_t)(high >> 32);
}

uint64_t Divide(uint64_t high, uint64_t low, uint64_t divisor)
{
	uint32_t dividend[4];
	SplitU128(high, low, dividend);
	// A nonzero start value makes the cases that expect 0 prove that the quotient was really
	// written.
	uint64_t quotient = 0x5555;
	EXPECT_EQ(Math_DivideU128ByU64(dividend, &divisor, &quotient), &quotient);
	return quotient;
}

TEST(Base128Bit, KnownProductsAndQuotients)
{
	uint64_t max = ~0ull;
	uint32_t product[4];
	EXPECT_EQ(Math_MultiplyU64ToU128(&max, &max, product), product);
	// (2^64 - 1)^2 is 2^128 - 2^65 + 1, so the low half is 1 and the high half is 2^64 - 2.
	EXPECT_EQ(product[0], 1u);
	EXPECT_EQ(product[1], 0u);
	EXPECT_EQ(product[2], 0xFFFFFFFEu);
	EXPECT_EQ(product[3], 0xFFFFFFFFu);

	struct Case
	{
		// The quotient is cut to 64 bits. In the 2^45 * 10^6 row the dividend is split at bit 64,
		// hence the right shift by 64 - 45 = 19; divided by 10^7 it is 2^45 / 10 =
		// 3518437208883.2, truncated.
		uint64_t high, low, divisor, quotient;
	} cases[] = {
		{64, 0, 5, 14757395258967641292ull},                       // 2^70 / 5, modulo 2^64
		{0, 100, 7, 14},
		{0, 5, 7, 0},
		{1000000ull >> 19, 1000000ull << 45, 10000000, 3518437208883ull}, // 2^45 * 10^6
		{1ull << 63, 0, 1, 0},                                    // 2^127: only the low 64 bits
		{~0ull, ~0ull, 3, 0x5555555555555555ull},                 // beyond 2^127
		{0, 12345, 0, 0},                                         // a divisor of 0 gives 0
	};
	for (const Case &c : cases)
		EXPECT_EQ(Divide(c.high, c.low, c.divisor), c.quotient) << c.high << ":" << c.low << " / " << c.divisor;

	// 4294967301 mod 10 is 1; using the low word alone would give 5.
	uint64_t value = (1ull << 32) + 5;
	EXPECT_EQ(Math_Mod64By32(&value, 10), 1u);
}

#if defined(__SIZEOF_INT128__)
TEST(Base128Bit, MatchTheCompilersNativeTypeOnRandomValues)
{
	// The fixed seed repeats the same values on each run, so a failing index can be reproduced.
	std::mt19937_64 random(12345);
	for (int i = 0; i < 20000; i++)
	{
		// Mix full-width values with short ones, so quotients of every
		// length occur.
		uint64_t a = random() >> (random() % 64);
		uint64_t b = random() >> (random() % 64);
		uint32_t product[4];
		Math_MultiplyU64ToU128(&a, &b, product);
		unsigned __int128 expected = (unsigned __int128)a * b;
		ASSERT_EQ(product[0], (uint32_t)expected);
		ASSERT_EQ(product[1], (uint32_t)(expected >> 32));
		ASSERT_EQ(product[2], (uint32_t)(expected >> 64));
		ASSERT_EQ(product[3], (uint32_t)(expected >> 96));

		uint64_t high = random() >> (random() % 65 == 64 ? 0 : random() % 64);
		uint64_t low = random();
		uint64_t divisor = random() >> (random() % 64);
		// Native division by 0 is undefined; the fixed cases above cover that divisor.
		if (divisor == 0)
			divisor = 1;
		unsigned __int128 dividend = ((unsigned __int128)high << 64) | low;
		// The cast drops the upper half of the native quotient, which is nonzero whenever high >=
		// divisor.
		ASSERT_EQ(Divide(high, low, divisor), (uint64_t)(dividend / divisor)) << i;
	}
}
#endif

TEST(BaseMath, FunctionsFollowTheStandardOnes)
{
	EXPECT_DOUBLE_EQ(Math_Atan2(1.0, 0.0), Pi / 2);
	EXPECT_DOUBLE_EQ(Math_Atan2(0.0, -1.0), Pi);
	EXPECT_FLOAT_EQ(Math_AcosF(0.0f), (float)(Pi / 2));
	EXPECT_FLOAT_EQ(Math_ExpF(1.0f), (float)E);
	EXPECT_FLOAT_EQ(Math_PowF(2.0f, 10.0f), 1024.0f);
	EXPECT_DOUBLE_EQ(Math_Log10(1000.0), 3.0);
	EXPECT_FLOAT_EQ(Math_SqrtF(2.25f), 1.5f);
	// NaN compares unequal even to itself, so an equality check could not pass.
	EXPECT_TRUE(isnan(Math_Sqrt(-1.0)));
	EXPECT_EQ(Math_DoubleToInt64(-2.7), -2);
	EXPECT_EQ(Math_DoubleToInt64(5e15 + 0.5), 5000000000000000ll);

	float sine, cosine;
	Math_SinCosF(0.5f, &sine, &cosine);
	EXPECT_FLOAT_EQ(sine, (float)sin(0.5));
	EXPECT_FLOAT_EQ(cosine, (float)cos(0.5));
	double sineD, cosineD;
	Math_SinCos(2.0, &sineD, &cosineD);
	EXPECT_DOUBLE_EQ(sineD, sin(2.0));
	EXPECT_DOUBLE_EQ(cosineD, cos(2.0));

	const float values[4] = {1.9f, -1.9f, 3e9f, -3e9f};
	int32_t results[4];
	Math_FloatsToInts4(values, results);
	EXPECT_EQ(results[0], 1);
	EXPECT_EQ(results[1], -1);
	EXPECT_EQ(results[2], INT32_MIN);
	EXPECT_EQ(results[3], INT32_MIN);
	// Both ends of the float range that fits: -2^31 is exact, and 2147483520 (2^31 - 128) is the
	// largest float below 2^31. NaN gives INT32_MIN, as out-of-range values do.
	const float edges[4] = {-2147483648.0f, 2147483520.0f, NAN, 0.0f};
	Math_FloatsToInts4(edges, results);
	EXPECT_EQ(results[0], INT32_MIN);
	EXPECT_EQ(results[1], 2147483520);
	EXPECT_EQ(results[2], INT32_MIN);
	EXPECT_EQ(results[3], 0);

	const struct
	{
		// Range is judged after truncation: 2147483647.9 still fits as INT32_MAX, while
		// 2147483648.0 does not and gives INT32_MIN.
		double Value;
		int32_t Expected;
	} truncations[] = {{2.9, 2}, {-2.9, -2}, {2147483647.9, INT32_MAX}, {-2147483648.9, INT32_MIN},
		{2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MIN}, {1e300, INT32_MIN}, {INFINITY, INT32_MIN},
		{-INFINITY, INT32_MIN}, {NAN, INT32_MIN}, {-0.5, 0}};
	for (const auto &t : truncations)
		EXPECT_EQ(Math_TruncToInt(t.Value), t.Expected) << t.Value;
}

TEST(BaseMath, SineTableCoversOneTurn)
{
	EXPECT_EQ(Math_InitSineTable(), 0);
	// A turn is 65536 steps, so entry 16384 is a quarter turn and 8192 is 45 degrees.
	const float *table = Math_GetSineTable();
	EXPECT_EQ(table[0], 0.0f);
	EXPECT_EQ(table[16384], 1.0f);
	EXPECT_EQ(table[49152], -1.0f);
	EXPECT_NEAR(table[32768], 0.0f, 1e-6f);
	EXPECT_NEAR(table[8192], (float)sin(Pi / 4), 1e-6f);
}

TEST(BaseText, CharEncodingChoosesTheCharSetAndDefaultsTheWideEncoding)
{
	int32_t savedCharSet = Text_GetCharSet();
	int32_t savedChar = Text_GetCharEncoding();
	int32_t savedWide = Text_GetWideEncoding();

	const std::pair<int32_t, int32_t> sets[] = {{932, 1},  {949, 2},   {950, 3},   {936, 4},
	                                            {1252, 5}, {32764, 6}, {65001, 7}};
	for (auto &set : sets)
	{
		// Zero counts as unset for both settings; clearing them shows what each encoding chooses
		// by itself.
		Text_SetCharSet(0);
		Text_SetWideEncoding(0);
		Text_SetCharEncoding(set.first);
		EXPECT_EQ(Text_GetCharEncoding(), set.first);
		EXPECT_EQ(Text_GetCharSet(), set.second) << set.first;
		EXPECT_EQ(Text_GetWideEncoding(), 1200);
	}

	// Another encoding keeps a chosen character set, or makes 0 into 1; a
	// wide encoding already set stays.
	Text_SetCharSet(3);
	// 1201 differs from the default 1200, so an overwrite would show.
	Text_SetWideEncoding(1201);
	Text_SetCharEncoding(1200);
	EXPECT_EQ(Text_GetCharSet(), 3);
	EXPECT_EQ(Text_GetWideEncoding(), 1201);
	Text_SetCharSet(0);
	Text_SetCharEncoding(1200);
	EXPECT_EQ(Text_GetCharSet(), 1);

	Text_SetCharSet(savedCharSet);
	Text_SetCharEncoding(savedChar);
	// Setting the encoding can replace the character set just restored and fill in an unset wide
	// encoding, so both are written after it.
	Text_SetCharSet(savedCharSet);
	Text_SetWideEncoding(savedWide);
}

} // namespace
