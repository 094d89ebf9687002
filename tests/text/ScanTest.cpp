// The scanf engine: tables keyed by encoding, input and format.

#include "TextTestUtil.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

namespace
{

const TextEncodingId NarrowArg = ZQ_TEXTENC_SHIFTJIS;
const TextEncodingId WideArg = ZQ_TEXTENC_UTF16LE;

template <typename... Args>
int Scan(TextEncodingId encoding, const char *source, const char *format, Args... args)
{
	std::string text = Enc(encoding, source) + std::string(4, '\0');
	std::string widened = Enc(encoding, format) + std::string(4, '\0');
	return ScanText(encoding, CodeUnitSize(encoding) > 1 ? 1 : 0, NarrowArg, WideArg, text.data(), widened.data(),
	                args...);
}

struct IntegerCase
{
	TextEncodingId Encoding;
	const char *Source;
	const char *Format;
	int Fields;
	int64_t Value; // stored through a 16-, 32- or 64-bit pointer by the format's length
};

TEST(ScanText, Integers)
{
	const IntegerCase cases[] = {
		{1200, "VID_045E&PID_028E", "VID_%4X", 1, 0x45E},
		{1200, "PID_028E", "PID_%4X", 1, 0x28E},
		{932, "-12abc", "%d", 1, -12},
		{932, "+12", "%d", 0, 0},
		{932, "", "%d", 0, 0},
		{932, "   ", "%d", 0, 0},
		{932, "12345", "%3d", 1, 123},
		{932, "-5", "%1d", 0, 0},
		{932, "0x1A", "%i", 1, 26},
		{932, "017", "%i", 1, 15},
		{932, "0", "%i", 1, 0},
		{932, "-0x10", "%i", 1, -16},
		{932, "0x", "%i", 0, 0},
		{932, "0x1A", "%x", 1, 0},
		{932, "777", "%o", 1, 511},
		{932, "70000", "%hd", 1, 4464},
		{932, "12345678901234", "%I64d", 1, 12345678901234},
		{932, "4294967297", "%ld", 1, 1},
		{932, "y5", "x%d", 1, 5},
		{932, "%5", "%%%d", 1, 5},
		{932, "1 2", "%*d%d", 1, 2},
		{932, "p5", "%p%d", 2, 5},
		{65001, "  \t\r\n42", "%u", 1, 42},
		{32767, "ab 99", "ab %d", 1, 99},
	};
	for (const IntegerCase &c : cases)
	{
		int16_t v16 = 0;
		int32_t v32 = 0;
		int64_t v64 = 0;
		int fields;
		int64_t value;
		if (strstr(c.Format, "%h") != nullptr)
			fields = Scan(c.Encoding, c.Source, c.Format, &v16), value = v16;
		else if (strstr(c.Format, "I64") != nullptr)
			fields = Scan(c.Encoding, c.Source, c.Format, &v64), value = v64;
		else
			fields = Scan(c.Encoding, c.Source, c.Format, &v32), value = v32;
		EXPECT_EQ(fields, c.Fields) << c.Source << " / " << c.Format;
		EXPECT_EQ(value, c.Value) << c.Source << " / " << c.Format;
	}
}

TEST(ScanText, Floats)
{
	const struct
	{
		const char *Source, *Format;
		int Fields;
		double Value;
	} cases[] = {
		{"1.5e3", "%f", 1, 1500.0},  {"1.5e3", "%lf", 1, 1500.0}, {".5", "%f", 1, 0.5},
		{"-2.5e-1", "%f", 1, -0.25}, {".", "%f", 0, 0.0},         {"+1", "%f", 0, 0.0},
		{"1.2.3", "%lf", 1, 1.2},    {"12345", "%3lf", 1, 123.0}, {"1e+2x", "%lf", 1, 100.0},
		{"0.1", "%lf", 1, 0.1},      {"2E1", "%G", 1, 20.0},
	};
	for (const auto &c : cases)
	{
		double d = 0.0;
		float f = 0.0f;
		bool isDouble = strchr(c.Format, 'l') != nullptr;
		int fields = isDouble ? Scan(932, c.Source, c.Format, &d) : Scan(932, c.Source, c.Format, &f);
		EXPECT_EQ(fields, c.Fields) << c.Source;
		if (isDouble)
		{
			EXPECT_DOUBLE_EQ(d, c.Value) << c.Source;
		}
		else
		{
			EXPECT_FLOAT_EQ(f, (float)c.Value) << c.Source;
		}
	}
	// A huge exponent is done at once: the scale stops changing.
	double d = 0.0;
	EXPECT_EQ(Scan(932, "1e999999999999999", "%lf", &d), 1);
	EXPECT_TRUE(isinf(d));
	EXPECT_EQ(Scan(932, "1e-999999999999999", "%lf", &d), 1);
	EXPECT_EQ(d, 0.0);
}

TEST(ScanText, StringsCharactersAndSets)
{
	const struct
	{
		const char *Source, *Format;
		int Fields;
		const char *First, *Second;
	} cases[] = {
		{"  hello world", "%s%s", 2, "hello", "world"},
		{"hello", "%3s%s", 2, "hel", "lo"},
		{"abcd", "%[a-c]%s", 2, "abc", "d"},
		{"x,y", "%[^,],%s", 2, "x", "y"},
		{"abc", "%[]%s", 2, "", "abc"},
		{"  ab", "%[a-c]", 1, "ab", ""},
		{"a-b]", "%[-a]%s", 2, "a-", "b]"},
		{"z", "%[a-c]", 1, "", ""},
		{"-12abc", "%d%s", 2, nullptr, "abc"},
		{"0X1A", "%i%s", 2, nullptr, "X1A"},
	};
	for (const auto &c : cases)
	{
		char first[32] = "", second[32] = "";
		int number = -1;
		int fields = c.First != nullptr ? Scan(932, c.Source, c.Format, first, second)
		                                : Scan(932, c.Source, c.Format, &number, second);
		EXPECT_EQ(fields, c.Fields) << c.Format;
		if (c.First != nullptr)
		{
			EXPECT_STREQ(first, c.First) << c.Format;
		}
		EXPECT_STREQ(second, c.Second) << c.Format;
	}

	// %c: no terminator, the field counts also at the end of the source.
	char chars[4] = "xxx";
	EXPECT_EQ(Scan(932, "ab", "%2c", chars), 1);
	EXPECT_STREQ(chars, "abx");
	EXPECT_EQ(Scan(932, "", "%c", chars), 1);
	EXPECT_STREQ(chars, "abx");

	// The end of the source ends only what needs a value: every %c after
	// it still counts, and a literal that meets the end lets the scan go on.
	const struct
	{
		const char *Source, *Format;
		int Fields;
	} atTheEnd[] = {
		{"", "%c%c", 2},
		{"ab", "%s%c", 2},
		{"ab", "%2c%c%c", 3},
		{"a", "%cxy%c", 2},
		{"a", "%c%%%c", 2},
		{"ab", "%s%d", 1},
		{"ab", "%s %c", 1},
	};
	for (const auto &c : atTheEnd)
	{
		char a[4] = "", b[4] = "", d[4] = "";
		EXPECT_EQ(Scan(932, c.Source, c.Format, a, b, d), c.Fields) << c.Source << " with " << c.Format;
	}

	// A narrow call with Shift-JIS text stores %S in the wide argument encoding.
	wchar_t wide[8];
	EXPECT_EQ(Scan(932, "あい x", "%S", wide), 1);
	EXPECT_STREQ(wide, L"あい");
	// A wide call stores %S in the narrow one.
	char narrow[8];
	EXPECT_EQ(Scan(1200, "漢字", "%S", narrow), 1);
	EXPECT_EQ(std::string(narrow), Enc(932, "漢字"));
	// A scan set stores in the scan's own encoding.
	wchar_t set[8];
	EXPECT_EQ(Scan(1200, "ああい", "%[あ]", set), 1);
	EXPECT_STREQ(set, L"ああ");
}

// A width never lets a character's units run past it.
TEST(ScanText, WidthBoundsMultiUnitCharacters)
{
	char buffer[4] = "zzz";
	EXPECT_EQ(Scan(1200, "あ", "%1C", buffer), 1);
	EXPECT_STREQ(buffer, "zzz");
	EXPECT_EQ(Scan(1200, "aあ", "%2S", buffer), 1);
	EXPECT_STREQ(buffer, "a");
}

// Literal runs and scan sets far longer than the engine's fixed buffers.
TEST(ScanText, LongLiteralsAndScanSets)
{
	std::string literal(600, 'a');
	int value = 0;
	EXPECT_EQ(Scan(932, (literal + "42").c_str(), (literal + "%d").c_str(), &value), 1);
	EXPECT_EQ(value, 42);

	std::string members, source;
	for (int i = 0; i < 2000; i++)
	{
		wchar_t c[2] = {(wchar_t)(0x4E00 + i), 0};
		char utf8[8];
		WideCharToMultiByte(CP_UTF8, 0, c, -1, utf8, sizeof(utf8), nullptr, nullptr);
		members += utf8;
		if (i % 100 == 99)
			source += utf8;
	}
	std::vector<wchar_t> out(64);
	EXPECT_EQ(Scan(1200, (source + "!").c_str(), ("%[" + members + "a-c]!").c_str(), out.data()), 1);
	EXPECT_EQ(wcslen(out.data()), 20u);
}

} // namespace
