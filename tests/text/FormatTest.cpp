// The printf engine: one table keyed by encoding, capacity, format and
// arguments.

#include "TextTestUtil.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <limits>
#include <vector>

namespace
{

// Narrow calls take Shift-JIS for %s/%c and UTF-16LE for %S/%C; wide calls
// (2- and 4-byte encodings) the other way round.
const TextEncodingId NarrowArg = ZQ_TEXTENC_SHIFTJIS;
const TextEncodingId WideArg = ZQ_TEXTENC_UTF16LE;

// What one engine call produced, reduced to values that a table row can check after the output
// buffer is gone.
struct Formatted
{
	std::string Text;   // the output as UTF-8
	// Code units without the terminator, unlike the byte counts of ConvertText, which include it.
	int Units;          // the engine's result
	bool Consistent;    // the result counts exactly the units before the terminator
	bool InBounds;      // nothing written past the capacity
};

// Lets rows state the format and the expected text in UTF-8 whatever encoding is tested. The
// format is encoded before the call and the output decoded after it, while the arguments go
// through unchanged, so a row must pass strings in the encoding that its conversion reads.
template <typename... Args>
Formatted Fmt(TextEncodingId encoding, int capacity, const char *format, Args... args)
{
	int unit = CodeUnitSize(encoding);
	// Four zero bytes end the format even when its units are four bytes wide.
	std::string widened = Enc(encoding, format) + std::string(4, '\0');
	// The capacity is in code units, so it is scaled to bytes here. The 64 bytes after it belong
	// to the test and show an overrun without damaging other memory.
	std::vector<char> out(capacity * unit + 64, '\xCC');
	// The second argument is 1 for encodings with 2- or 4-byte units, which makes this a wide call
	// and swaps the meaning of %s and %S.
	int units = FormatText(encoding, unit > 1 ? 1 : 0, NarrowArg, WideArg, out.data(), capacity, widened.data(),
	                       args...);
	Formatted result;
	result.Text = Dec(encoding, out.data());
	result.Units = units;
	int bytes = 0;
	// Moves a whole unit at a time, because "a" in UTF-16LE is 61 00 and a search for a single
	// zero byte would stop inside it. The capacity bounds the search if no terminator was written.
	while (bytes < capacity * unit && std::string(out.data() + bytes, unit) != std::string(unit, '\0'))
		bytes += unit;
	// Catches a result that counts the terminator, or that gives the length the text would have
	// had without the cut.
	result.Consistent = bytes == units * unit;
	result.InBounds = true;
	for (size_t i = capacity * unit; i < out.size(); i++)
		result.InBounds = result.InBounds && out[i] == '\xCC';
	return result;
}

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

struct FormatCase
{
	const char *Expected;
	// Holds the call back until the loop reaches the row, and lets rows with different argument
	// types share one table.
	std::function<Formatted()> Run;
};

TEST(FormatTextCore, Table)
{
	// Static, so that the lambdas can use these strings without capturing them; the explicit zero
	// ends them for the engine.
	static const std::string sjisKanji = Enc(932, "漢字") + '\0';
	static const std::string sjisA = Enc(932, "あ") + '\0';
	const FormatCase cases[] = {
		// Literals, '%%' and abandoned conversions.
		{"100%", [] { return Fmt(932, 64, "100%%"); }},
		{"F", [] { return Fmt(932, 64, "%5F"); }},
		{"abc", [] { return Fmt(932, 64, "abc%"); }},
		{"Lf7", [] { return Fmt(932, 64, "%Lf%d", 7); }},
		{"5", [] { return Fmt(932, 64, "%n%Z%d", 5); }},
		{"-d", [] { return Fmt(932, 64, "%5-d", 1); }},
		{".3d", [] { return Fmt(932, 64, "%.5.3d", 1); }},
		{"5d", [] { return Fmt(932, 64, "%hl5d", 1); }},
		{"%d", [] { return Fmt(932, 64, "%5%d", 1); }},
		// Integers and their flags.
		{"+5", [] { return Fmt(932, 64, "%+d", 5); }},
		{" 5", [] { return Fmt(932, 64, "% d", 5); }},
		{"+5", [] { return Fmt(932, 64, "%+ d", 5); }},
		{"-0042", [] { return Fmt(932, 64, "%05d", -42); }},
		{"42   |", [] { return Fmt(932, 64, "%-05d|", 42); }},
		{"     007", [] { return Fmt(932, 64, "%08.3d", 7); }},
		{"42", [] { return Fmt(932, 64, "%*d", -5, 42); }},
		{"   42", [] { return Fmt(932, 64, "%*d", 5, 42); }},
		{"00", [] { return Fmt(932, 64, "%#o", 0); }},
		{"0x0", [] { return Fmt(932, 64, "%#x", 0); }},
		{"0", [] { return Fmt(932, 64, "%.0d", 0); }},
		{"0", [] { return Fmt(932, 64, "%d", 0); }},
		{"0XFF", [] { return Fmt(932, 64, "%#X", 255); }},
		{"5", [] { return Fmt(932, 64, "%+u", 5); }},
		{"4294967295", [] { return Fmt(932, 64, "%u", -1); }},
		{"-2147483648", [] { return Fmt(932, 64, "%d", INT32_MIN); }},
		{"1", [] { return Fmt(932, 64, "%hd", 65537); }},
		{"-1", [] { return Fmt(932, 64, "%hhd", 65535); }},
		{"1099511627776", [] { return Fmt(932, 64, "%I64d", (long long)1 << 40); }},
		{"-9223372036854775808", [] { return Fmt(932, 64, "%lld", std::numeric_limits<long long>::min()); }},
		{"18446744073709551615", [] { return Fmt(932, 64, "%llu", ~0ull); }},
		{"123456789abcdef", [] { return Fmt(932, 64, "%I64x", 0x123456789abcdefull); }},
		{"7 8", [] { return Fmt(932, 64, "%I32d %d", 7, 8); }},
		{"7 8", [] { return Fmt(932, 64, "%Id %ld", 7, 8); }},
		{"00001234", [] { return Fmt(932, 64, "%p", (void *)0x1234); }},
		{"0X00001234", [] { return Fmt(932, 64, "%#p", (void *)0x1234); }},
		// Characters and strings, converted between the argument encodings.
		{"A", [] { return Fmt(932, 64, "%c", 'A'); }},
		{"  A|A  |00A", [] { return Fmt(932, 64, "%3c|%-3c|%03c", 'A', 'A', 'A'); }},
		{"あ", [] { return Fmt(932, 64, "%C", L'あ'); }},
		{"あ", [] { return Fmt(932, 64, "%lc%lc", 0x82, 0xA0); }},
		{"aあb", [] { return Fmt(932, 64, "%S", L"aあ😀b"); }},
		{"漢字", [] { return Fmt(932, 64, "%ls", sjisKanji.c_str()); }},
		{"", [] { return Fmt(932, 64, "%5s", (const char *)nullptr); }},
		{"000ab", [] { return Fmt(932, 64, "%05s", "ab"); }},
		{"ab   |", [] { return Fmt(932, 64, "%-5s|", "ab"); }},
		{"abc", [] { return Fmt(932, 64, "%.3s", "abcdef"); }},
		{"→漢字←", [] { return Fmt(65001, 64, "→%s←", sjisKanji.c_str()); }},
		{"   あい|", [] { return Fmt(1200, 64, "%5s|", L"あい"); }},
		{"あ", [] { return Fmt(1200, 64, "%S", sjisA.c_str()); }},
		{"42-x😀", [] { return Fmt(32766, 64, "%d-%s", 42, L"x😀"); }},
		{"42-x😀", [] { return Fmt(32767, 64, "%d-%s", 42, L"x😀"); }},
		{"42-x", [] { return Fmt(1201, 64, "%d-%s", 42, L"x"); }},
		// Special values.
		{"1.#INF00", [] { return Fmt(932, 64, "%f", Inf); }},
		{"1.#INF00e+000", [] { return Fmt(932, 64, "%e", Inf); }},
		{"1.#INF00E+000", [] { return Fmt(932, 64, "%E", Inf); }},
		{"1.#INF", [] { return Fmt(932, 64, "%g", Inf); }},
		{"001.#INF00p+0", [] { return Fmt(932, 64, "%a", Inf); }},
		{"1", [] { return Fmt(932, 64, "%.0f", Inf); }},
		{"1.", [] { return Fmt(932, 64, "%#.0f", Inf); }},
		{"1.$", [] { return Fmt(932, 64, "%.1f", Inf); }},
		{"1.#J", [] { return Fmt(932, 64, "%.2f", Inf); }},
		{"1.#R", [] { return Fmt(932, 64, "%.2f", NaN); }},
		{"1.#QNAN0", [] { return Fmt(932, 64, "%f", NaN); }},
		{"1.#QNAN0", [] { return Fmt(932, 64, "%f", copysign(NaN, -1.0)); }},
		{"-1.#INF00", [] { return Fmt(932, 64, "%f", -Inf); }},
		{"  1.#INF00|", [] { return Fmt(932, 64, "%10f|", Inf); }},
		// Fixed notation and its rounding (strictly above a half).
		{"0.000000", [] { return Fmt(932, 64, "%f", -0.0); }},
		{"0", [] { return Fmt(932, 64, "%.0f", 0.5); }},
		{"1", [] { return Fmt(932, 64, "%.0f", 0.7); }},
		{"2", [] { return Fmt(932, 64, "%.0f", 2.5); }},
		{"0.12", [] { return Fmt(932, 64, "%.2f", 0.125); }},
		{"3.141593", [] { return Fmt(932, 64, "%f", 3.14159265); }},
		{"1234.568", [] { return Fmt(932, 64, "%.3f", 1234.5678); }},
		{"   -1.50|-1.50   |+0001.50", [] { return Fmt(932, 64, "%8.2f|%-8.2f|%+08.2f", -1.5, -1.5, 1.5); }},
		{"    3.14", [] { return Fmt(932, 64, "%*.*f", 8, 2, 3.14159); }},
		{"10.", [] { return Fmt(932, 64, "%#.0f", 10.0); }},
		// Exponent notation, three exponent digits.
		{"0.000000e+000", [] { return Fmt(932, 64, "%e", 0.0); }},
		{"1.000000e+000", [] { return Fmt(932, 64, "%e", 1.0); }},
		{"5.0e-001", [] { return Fmt(932, 64, "%.1e", 0.5); }},
		{"1.000000e+001", [] { return Fmt(932, 64, "%e", 9.9999999); }},
		{"1.234568E+004", [] { return Fmt(932, 64, "%E", 12345.678); }},
		{"-1.5e-300", [] { return Fmt(932, 64, "%.1e", -1.5e-300); }},
		// General notation.
		{"0", [] { return Fmt(932, 64, "%g", 0.0); }},
		{"100000", [] { return Fmt(932, 64, "%g", 100000.0); }},
		{"1e+006", [] { return Fmt(932, 64, "%g", 1e6); }},
		{"0.03125", [] { return Fmt(932, 64, "%g", 0.03125); }},
		{"1.23457e+008", [] { return Fmt(932, 64, "%g", 123456789.0); }},
		{"9.53674e-007", [] { return Fmt(932, 64, "%g", ldexp(1.0, -20)); }},
		{"1.00000", [] { return Fmt(932, 64, "%#g", 1.0); }},
		{"1.5e+010", [] { return Fmt(932, 64, "%g", 1.5e10); }},
		{"0.0001", [] { return Fmt(932, 64, "%g", 0.0001); }},
		{"1E-005", [] { return Fmt(932, 64, "%G", 1e-5); }},
		{"0.123457", [] { return Fmt(932, 64, "%g", 0.1234567); }},
		{"123.456", [] { return Fmt(932, 64, "%g", 123.456); }},
		{"1", [] { return Fmt(932, 64, "%.0g", 1.5); }},
		// Hexadecimal notation.
		{"0x0.000000p+0", [] { return Fmt(932, 64, "%a", 0.0); }},
		{"0x1.000000p+0", [] { return Fmt(932, 64, "%a", 1.0); }},
		{"0x1.800000p+1", [] { return Fmt(932, 64, "%a", 3.0); }},
		{"0x1.800000P+1", [] { return Fmt(932, 64, "%A", 3.0); }},
		{"0x1.000000p-1", [] { return Fmt(932, 64, "%a", 0.5); }},
		{"0x1p+0", [] { return Fmt(932, 64, "%.0a", 1.0); }},
		{"0x1.0p+1", [] { return Fmt(932, 64, "%.1a", 1.99999); }},
		// Capacity: the output is cut, never overrun, and always terminated.
		{"123", [] { return Fmt(932, 4, "%d", 123456); }},
		{"ab", [] { return Fmt(1200, 3, "abc"); }},
		{"", [] { return Fmt(932, 1, "abc"); }},
		{"a", [] { return Fmt(65001, 3, "aあb"); }},
		{"あ", [] { return Fmt(65001, 4, "%sb", sjisA.c_str()); }},
		{"1.", [] { return Fmt(932, 3, "%5.3f", 1.0); }},
		{"  ", [] { return Fmt(932, 3, "%7.3f", 1.0); }},
	};
	// Counts by index because rows have no names; the row number in a message is the position in
	// the table, from 0.
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
	{
		Formatted f = cases[i].Run();
		EXPECT_EQ(f.Text, cases[i].Expected) << "row " << i;
		// Checked apart from the text, since a cut output can read correctly while the returned
		// count is wrong.
		EXPECT_TRUE(f.Consistent) << "row " << i << ": result " << f.Units;
		EXPECT_TRUE(f.InBounds) << "row " << i;
	}
}

TEST(FormatTextCore, CapacityZeroAndUnknownEncodingWriteNothing)
{
	// Filled with a known text, so that even a lone terminator at the start would show.
	char out[8] = "xxxxxxx";
	// With no room for a terminator the buffer stays untouched, so callers cannot count on
	// terminated output at capacity 0.
	EXPECT_EQ(FormatText(932, 0, NarrowArg, WideArg, out, 0, "abc"), 0);
	EXPECT_EQ(FormatText(1234, 0, NarrowArg, WideArg, out, 8, "abc"), 0);
	EXPECT_STREQ(out, "xxxxxxx");
}

// Precision counts code units, so a two-byte character can be split; the
// character code 0 is written as one zero unit.
TEST(FormatTextCore, UnitsNotCharacters)
{
	std::string sjis = Enc(932, "あ") + '\0';
	char out[8];
	// あ is 82 A0 in Shift-JIS. The precision of 1 lets through 82 alone, and the bar follows it,
	// making 2 units.
	EXPECT_EQ(FormatText(932, 0, NarrowArg, WideArg, out, 8, "%.1s|", sjis.c_str()), 2);
	EXPECT_EQ(Hex(std::string(out, 3)), Hex("\x82|" + std::string(1, '\0')));
	// The zero counts as output: a, 0 and b make 3, though a C string function would see only the
	// a.
	EXPECT_EQ(FormatText(932, 0, NarrowArg, WideArg, out, 8, "a%cb", 0), 3);
	// The length is given because the literal contains a zero at which the string would otherwise
	// end.
	EXPECT_EQ(Hex(std::string(out, 4)), Hex(std::string("a\0b\0", 4)));
}

// A fixed-notation text longer than the engine's fixed number buffer.
TEST(FormatTextCore, LongFixedNotationIsSizedToTheValue)
{
	std::vector<char> out(4096);
	// Both conversions share one call, so the second one also shows that the output position is
	// right after the long first one.
	int length = FormatText(932, 0, NarrowArg, WideArg, out.data(), (int)out.size(), "%.1000f|%.1000e", 1e300, -0.5);
	std::string text(out.data());
	// Equal lengths mean that no zero lies inside the text and that the count is that of the
	// complete output.
	ASSERT_EQ(length, (int)text.size());
	size_t bar = text.find('|');
	// 1e300 has 301 digits before the point; the point and 1000 decimals put the bar at index
	// 1302.
	ASSERT_EQ(bar, 301u + 1 + 1000);
	EXPECT_EQ(text.substr(0, 3), "100");
	EXPECT_EQ(text.substr(bar + 1, 4), "-5.0");
	EXPECT_EQ(text.substr(text.size() - 5), "e-001");
	// After the bar come the sign, "5.", 1000 decimals and "e-001", 1008 characters in all, for a
	// total of 2311, well within the 4096 bytes.
	EXPECT_EQ(text.size(), bar + 1 + 1 + 2 + 1000 + 5);
}

TEST(FormatTextCore, LongFormatsAndArgumentsAreWidenedOnTheHeap)
{
	// Puts both conversions after a long literal run, so the arguments are read correctly only if
	// the format survives to its last characters.
	std::string format(3000, 'x');
	format += "%s%S";
	std::string arg(700, 'y');
	// Wide because %S in a narrow call reads UTF-16LE; each z becomes one byte in the output.
	std::wstring wide(700, L'z');
	std::vector<char> out(8192);
	int length = FormatText(932, 0, NarrowArg, WideArg, out.data(), (int)out.size(), format.c_str(), arg.c_str(),
	                        wide.c_str());
	// 4400 units plus the terminator fit in the 8192 bytes, so nothing is cut.
	EXPECT_EQ(length, 3000 + 700 + 700);
	EXPECT_EQ(std::string(out.data()), std::string(3000, 'x') + arg + std::string(700, 'z'));
}

TEST(FormatTextCore, Wrappers)
{
	char narrow[32];
	wchar_t wide[32];
	EXPECT_EQ(FormatTextA(narrow, 32, "%d/%s", 1, "a"), 3);
	EXPECT_STREQ(narrow, "1/a");
	// In a wide call %s reads the wide string and %S the narrow one. The capacity of 32 counts
	// characters, not bytes.
	EXPECT_EQ(FormatTextW(wide, 32, L"%d/%s/%S", 1, L"b", "c"), 5);
	EXPECT_STREQ(wide, L"1/b/c");
	// 2.25 is stored exactly, so its remainder at one decimal is precisely a half and is dropped,
	// giving 2.2. Zero padding to width 5 makes it 002.2.
	EXPECT_EQ(FormatTextUnboundedW(wide, L"%05.1f", 2.25), 5);
	EXPECT_STREQ(wide, L"002.2");
	// Takes no capacity, so the caller must supply a buffer large enough for the text and its
	// terminator.
	EXPECT_EQ(FormatTextUnbounded(65001, 0, NarrowArg, WideArg, narrow, "%x", 255), 2);
	EXPECT_STREQ(narrow, "ff");
}

} // namespace
