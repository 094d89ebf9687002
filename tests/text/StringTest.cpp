// The string functions over any encoding.

#include "TextTestUtil.h"

#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{

TEST(StrLength, CountsCodeUnits)
{
	// Lengths are in code units, not characters or bytes: the two-byte kana plus "a" gives 3 in
	// Shift-JIS, while in the four-byte encoding the emoji plus "a" gives 2.
	EXPECT_EQ(Str_Length(1200, L"ab"), 2u);
	EXPECT_EQ(Str_Length(932, (Enc(932, "あa") + '\0').c_str()), 3u);
	// Enc adds no terminator and std::string ends in a single zero byte, so a four-byte unit needs
	// four zeros appended by hand.
	EXPECT_EQ(Str_Length(32766, (Enc(32766, "😀a") + std::string(4, '\0')).data()), 2u);
	// This id yields 0 even though the text is not empty.
	EXPECT_EQ(Str_Length(1234, "abc"), 0u);
}

TEST(StrCopy, BoundedCountedAndAppended)
{
	wchar_t wide[8];
	wmemset(wide, L'#', 8);
	// The bound is in bytes and includes the terminator: 10 bytes are five wide units, so four
	// characters and the zero fit.
	Str_CopyBounded(1200, wide, 10, L"abcdef");
	EXPECT_STREQ(wide, L"abcd");
	wmemset(wide, L'#', 8);
	// One byte cannot hold even a terminator of two bytes, so the destination stays untouched.
	Str_CopyBounded(1200, wide, 1, L"abc");
	EXPECT_EQ(wide[0], L'#');

	char narrow[8];
	memset(narrow, '#', 8);
	// A short source is zero-filled up to the count; a source that fills the count gets no
	// terminator, as the next case shows.
	Str_CopyN(932, narrow, "ab", 4);
	EXPECT_EQ(std::string(narrow, 5), std::string("ab\0\0#", 5));
	memset(narrow, '#', 8);
	Str_CopyN(932, narrow, "abcdef", 4);
	EXPECT_EQ(std::string(narrow, 5), "abcd#");
	memset(narrow, '#', 8);
	// The smaller of the bound and the count wins, and the cut copy is not terminated.
	Str_CopyNBounded(932, narrow, 3, "abcdef", 6);
	EXPECT_EQ(std::string(narrow, 4), "abc#");

	char text[8] = "abcdef";
	// The bound covers the text already there: six characters and a terminator fill all 7 bytes,
	// so nothing is added. Below, 2 + 3 + 1 fills 6 exactly.
	Str_AppendBounded(932, text, 7, "xy");
	EXPECT_STREQ(text, "abcdef");
	char room[8] = "ab";
	Str_AppendBounded(932, room, 6, "xyz");
	EXPECT_STREQ(room, "abxyz");
	Str_Append(932, room, "!");
	EXPECT_STREQ(room, "abxyz!");
}

TEST(StrCopy, ReadsNothingPastTheTerminator)
{
	// Strings that end right before an inaccessible page, in units of 1, 2
	// and 4 bytes, measured and copied into room far larger than they are.
	const struct
	{
		TextEncodingId Encoding;
		// Built with an explicit length, because the embedded zero bytes would otherwise end the
		// literal early.
		std::string Text; // with its terminator
	} cases[] = {{932, std::string("path\0", 5)}, {1200, std::string("p\0a\0\0\0", 6)},
		{32766, std::string("p\0\0\0\0\0\0\0", 8)}};
	for (const auto &c : cases)
	{
		GuardedBuffer text(c.Text.size(), c.Text.data());
		int unit = CodeUnitSize(c.Encoding);
		// The terminator unit is not counted: 6 bytes in units of two give 3 - 1 = 2.
		uint32_t units = (uint32_t)(c.Text.size() / unit - 1);
		EXPECT_EQ(Str_Length(c.Encoding, text.Data()), units) << c.Encoding;
		char out[600];
		memset(out, '#', sizeof(out));
		Str_CopyBounded(c.Encoding, out, sizeof(out), text.Data());
		// The '#' right after the terminator shows that the bounded copy, unlike Str_CopyN, does
		// not zero-fill the remaining room.
		EXPECT_EQ(std::string(out, c.Text.size() + 1), c.Text + "#") << c.Encoding;
	}
}

TEST(StrCompare, UnitsAndCase)
{
	// Bytes compare unsigned: 0xE0 is 224 and beats 'A' at 65, where a signed char would be -32
	// and lose.
	EXPECT_EQ(Str_Compare(932, "\xE0", "A"), 1);
	EXPECT_EQ(Str_Compare(932, "ab", "abc"), -1);
	EXPECT_EQ(Str_Compare(1200, L"ab", L"ab"), 0);
	EXPECT_EQ(Str_CompareN(932, "abX", "abY", 2), 0);
	EXPECT_EQ(Str_CompareN(932, "a", "b", 0), 0);
	EXPECT_EQ(Str_CompareWithNarrow(1200, L"abc", "abc"), 0);
	// The narrow byte is widened to 0xFF and compared with the full unit 0x100; cutting the unit
	// to a byte would reverse the result.
	EXPECT_EQ(Str_CompareWithNarrow(1200, L"ab\x100", "ab\xff"), 1);
	EXPECT_EQ(Str_CompareNoCase(932, "Archive", "ARCHIVE"), 0);
	EXPECT_EQ(Str_CompareNoCase(65001, "é", "z"), 1);
	// Unfolded, 'a' (97) would be greater than 'B' (66), so -1 proves that case is folded before
	// ordering.
	EXPECT_EQ(Str_CompareNoCase(65001, "a", "B"), -1);
	EXPECT_EQ(Str_CompareNoCase(1200, L"abc", L"ab"), 1);
}

TEST(StrFind, WholeCharactersAndUnits)
{
	// The second byte of ソ is a backslash: the walk must not stop inside it.
	std::string sjis = Enc(932, "ソ\\") + '\0';
	EXPECT_EQ(Str_FindChar(932, sjis.c_str(), '\\'), sjis.c_str() + 2);
	EXPECT_EQ(Str_FindChar(932, "abc", 'z'), nullptr);
	const char *abc = "abc";
	EXPECT_EQ(Str_Find(932, abc, ""), abc);
	EXPECT_EQ(Str_Find(932, "", "c"), nullptr);
	EXPECT_EQ(Str_Find(932, abc, "bc"), abc + 1);
	EXPECT_EQ(Str_Find(932, abc, "cd"), nullptr);
	const wchar_t *wide = L"xyzyz";
	EXPECT_EQ(Str_FindW(wide, L"yz"), wide + 1);
	// Only the low 16 bits of the character are searched for, so 0x1007A finds 'z'.
	EXPECT_EQ(Str_FindCharW(wide, 0x10000 + L'z'), wide + 2);
}

TEST(StrCase, OnlyAsciiLetters)
{
	std::string utf8 = "äbÄZ";
	Str_ToUpper(65001, &utf8[0]);
	EXPECT_EQ(utf8, "äBÄZ");
	Str_ToLower(65001, &utf8[0]);
	EXPECT_EQ(utf8, "äbÄz");
	wchar_t wide[] = L"mIxé";
	Str_ToUpperW(wide);
	EXPECT_STREQ(wide, L"MIXé");
}

// The 32-bit conversion clamps to its limits, while the 64-bit one keeps the low 64 bits:
// 18446744073709551615 is 2^64 - 1 and becomes -1. Both skip leading white space, stop at the
// first non-digit and give 0 without digits.
TEST(StrNumbers, ToIntSaturatesAndToInt64Wraps)
{
	const struct
	{
		const char *Text;
		int32_t Int;
		int64_t Int64;
	} cases[] = {
		{"  -42xyz", -42, -42},
		{"+", 0, 0},
		{"x1", 0, 0},
		{"99999999999", INT32_MAX, 99999999999},
		{"-99999999999", INT32_MIN, -99999999999},
		{"2147483647", INT32_MAX, 2147483647},
		{"-2147483648", INT32_MIN, -2147483648LL},
		{"00000000000000007", 7, 7},
		{"18446744073709551615", INT32_MAX, -1},
		{"-1", -1, -1},
		{"\t\n\v\f\r 12", 12, 12},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(Str_ToInt(932, c.Text), c.Int) << c.Text;
		EXPECT_EQ(Str_ToInt64(932, c.Text), c.Int64) << c.Text;
		std::string wide = Enc(1201, c.Text) + std::string(2, '\0');
		EXPECT_EQ(Str_ToInt(1201, wide.data()), c.Int) << c.Text << " (UTF-16BE)";
	}
	// A run of 256 digits has a result of its own: plain wrapping of this number would not give
	// -1.
	EXPECT_EQ(Str_ToInt64(932, std::string(256, '1').c_str()), -1);
	EXPECT_EQ(Str_ToInt(932, nullptr), 0);
}

// The minus sign is written in every radix, so INT32_MIN in radix 16 is "-80000000" and not its
// two's complement digits. Its magnitude, 2^31, does not fit int32_t.
TEST(StrNumbers, FromIntRadixAndSign)
{
	const struct
	{
		int32_t Value;
		int Radix;
		const wchar_t *Expected;
	} cases[] = {
		{255, 16, L"ff"}, {-10, 10, L"-10"}, {0, 10, L"0"}, {35, 36, L"z"}, {5, 2, L"101"},
		{INT32_MIN, 10, L"-2147483648"}, {INT32_MIN, 16, L"-80000000"}, {INT32_MAX, 10, L"2147483647"},
	};
	for (const auto &c : cases)
	{
		wchar_t wide[40];
		EXPECT_STREQ(Str_FromIntW(c.Value, wide, c.Radix), c.Expected);
		char narrow[40];
		Str_FromInt(932, c.Value, narrow, c.Radix);
		char expected[40];
		WideCharToMultiByte(932, 0, c.Expected, -1, expected, sizeof(expected), nullptr, nullptr);
		EXPECT_STREQ(narrow, expected);
	}
}

TEST(StrWrappers, BindTheCurrentEncodings)
{
	char narrow[8];
	Str_CopyBoundedA(narrow, 4, "abcdef");
	EXPECT_STREQ(narrow, "abc");
	Str_AppendBoundedA(narrow, 6, "xyz");
	EXPECT_STREQ(narrow, "abcxy");
	EXPECT_EQ(Str_LengthA(narrow), 5u);
	EXPECT_EQ(Str_CompareA(narrow, "abcxy"), 0);
	wchar_t wide[8];
	Str_CopyW(wide, L"ab");
	Str_AppendW(wide, L"c");
	Str_AppendBoundedW(wide, 10, L"defg");
	EXPECT_STREQ(wide, L"abcd");
	// Bounds of the wide wrappers are bytes too: 4 bytes take "xy", with no terminator, and leave
	// "cd" standing.
	Str_CopyCountBoundedW(wide, 4, L"xyz", 5);
	EXPECT_EQ(std::wstring(wide, 4), L"xycd");
	EXPECT_EQ(Str_CompareW(L"a", L"b"), -1);
	EXPECT_EQ(Str_CompareNoCaseW(L"ABC", L"abc"), 0);
}

} // namespace
