// Text encodings: reading, writing and converting characters and strings.

#include "TextTestUtil.h"

#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace
{

// Runs literal cases through the conversion functions and compares the bytes written and the
// counts returned. Inputs and expected bytes come from Bytes, for exact or malformed sequences,
// and from Enc, for readable text. Where a test must show that nothing was written past the
// result, the destination is filled with 0xCC first; GuardedBuffer does the same job for reads
// past a source. The tests of the default encodings and of the work directory change process-wide
// state, so they save it first and put it back at the end. This list feeds the tests that try all
// targets or all pairs.
const TextEncodingId AllEncodings[] = {
	ZQ_TEXTENC_SHIFTJIS, ZQ_TEXTENC_GBK, ZQ_TEXTENC_UHC, ZQ_TEXTENC_BIG5,
	ZQ_TEXTENC_WINDOWS_1252, ZQ_TEXTENC_UTF16LE, ZQ_TEXTENC_UTF16BE, ZQ_TEXTENC_UTF8,
	ZQ_TEXTENC_ISO_8859_15, ZQ_TEXTENC_ASCII, ZQ_TEXTENC_UTF32LE, ZQ_TEXTENC_UTF32BE,
};

// Kept apart from the small real capacities in the table: 1 is a buffer that holds one byte, while
// this value makes the loop pass a null buffer.
const int NoDestination = -1;

struct ConvertCase
{
	const char *Name;
	std::string Source;      // bytes without the terminator
	// -1 reads up to the terminator. Otherwise it is a byte count, and 0 reads nothing but still
	// yields a terminator.
	int SourceCount;
	TextEncodingId From;
	int Capacity;            // NoDestination: a size query
	TextEncodingId To;
	std::string Expected;    // bytes before the terminator
	// Counts bytes including the terminator, so empty text gives 2 in UTF-16 and 1 in UTF-8. 0
	// means that not even the terminator fitted or the target is unrecognised.
	int Result;
};

// Appends value by value, so zero bytes inside a sequence are kept; building the string from a
// literal would stop at the first one. Taking int lets callers write 0x80 to 0xFF without a
// narrowing error.
std::string Bytes(std::initializer_list<int> values)
{
	std::string out;
	for (int v : values)
		out += (char)v;
	return out;
}

TEST(ConvertText, Table)
{
	// The fitting rows show two different rules. Shift-JIS "AあB" into 3 bytes of UTF-8: A takes 1,
	// あ needs 3 and is skipped, B takes 1, and the terminator makes 3. The same text into 3 bytes
	// of GBK ends at あ, which needs 2 with only 1 left beside the terminator, so B is not tried
	// and the result is 2. Characters that the target cannot express are dropped and the
	// conversion goes on, but an invalid UTF-8 lead or a character cut by the terminator ends it.
	const ConvertCase cases[] = {
		{"empty 932 to 1200", "", -1, 932, 10, 1200, "", 2},
		{"empty size query", "", -1, 932, NoDestination, 1200, "", 2},
		{"capacity 1, UTF-16 target", "a", -1, 932, 1, 1200, "", 0},
		{"capacity 1, narrow target", "a", -1, 1200, 1, 65001, "", 1},
		{"skips what does not fit", Bytes({0x41, 0x82, 0xA0}), -1, 932, 3, 65001, "A", 2},
		{"both fit", Bytes({0x41, 0x82, 0xA0}), -1, 932, 5, 65001, Enc(65001, "Aあ"), 5},
		{"a later, shorter one still fits", Enc(932, "AあB"), -1, 932, 3, 65001, "AB", 3},
		{"generic loop ends at what does not fit", Enc(932, "AあB"), -1, 932, 3, 936, "A", 2},
		{"generic loop, room for all", Enc(932, "AあB"), -1, 932, 5, 936, Enc(936, "AあB"), 5},
		{"count 0 reads nothing", Bytes({0x82, 0xA0}), 0, 932, 10, 1200, "", 2},
		{"count 2 reads the character", Bytes({0x82, 0xA0}), 2, 932, 10, 1200, Enc(1200, "あ"), 4},
		{"count never read past", Bytes({0x82, 0xA0}), 1, 932, 10, 1200, "", 2},
		{"lead byte at the terminator", Bytes({0x41, 0x82}), -1, 932, 10, 1200, Enc(1200, "A"), 4},
		{"high surrogate at the terminator", Bytes({0x41, 0, 0x3D, 0xD8}), -1, 1200, 10, 65001, "A", 2},
		{"UTF-8 lead at the terminator", Bytes({0x41, 0xE3, 0x81}), -1, 65001, 10, 1200, Enc(1200, "A"), 4},
		{"surrogate pair to Shift-JIS dropped", Enc(1200, "a😀b"), -1, 1200, 10, 932, "ab", 3},
		{"surrogate pair to UTF-8", Enc(1200, "😀"), -1, 1200, 10, 65001, Enc(65001, "😀"), 5},
		{"surrogate pair to UTF-32BE", Enc(1200, "😀"), -1, 1200, 12, 32767, Bytes({0, 1, 0xF6, 0}), 8},
		{"six-byte UTF-8 to UTF-16 dropped", Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), -1, 65001, 10, 1200, "", 2},
		{"six-byte UTF-8 to UTF-32", Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), -1, 65001, 12, 32766,
		 Bytes({0, 0, 0, 4}), 8},
		{"invalid UTF-8 lead ends the text", Bytes({0x61, 0x80, 0x62}), -1, 65001, 10, 1200, Enc(1200, "a"), 4},
		{"overlong zero passes as value 0", Bytes({0x61, 0xC0, 0x80, 0x62}), -1, 65001, 10, 1200,
		 Bytes({0x61, 0, 0, 0, 0x62, 0}), 8},
		{"half-width katakana to ASCII via Unicode", Bytes({0xB1}), -1, 932, 10, 32765, "", 1},
		{"ASCII source passes codes to Shift-JIS", Bytes({0xB1}), -1, 32765, 10, 932, Bytes({0xB1}), 2},
		{"8859-15 A4 is the euro", Bytes({0xA4}), -1, 32764, 10, 1200, Enc(1200, "€"), 4},
		{"8859-15 80 is the euro too", Bytes({0x80}), -1, 32764, 10, 1200, Enc(1200, "€"), 4},
		{"euro back to 8859-15", Enc(1200, "€¤"), -1, 1200, 10, 32764, Bytes({0xA4, 0xA4}), 3},
		{"8859-15 A6 is S caron", Bytes({0xA6}), -1, 32764, 10, 65001, Enc(65001, "Š"), 3},
		{"1252 80 is the euro", Bytes({0x80}), -1, 1252, 10, 1200, Enc(1200, "€"), 4},
		{"euro back to 1252", Enc(1200, "€"), -1, 1200, 10, 1252, Bytes({0x80}), 2},
		{"1252 A4 stays the currency sign", Bytes({0xA4}), -1, 1252, 10, 65001, Enc(65001, "¤"), 3},
		{"same encoding copy is cut", Enc(1200, "abc"), -1, 1200, 6, 1200, Enc(1200, "ab"), 6},
		{"same encoding size query", Enc(1201, "abc"), -1, 1201, NoDestination, 1201, "", 8},
		{"same unrecognised encoding", "abc", -1, 1234, 10, 1234, "", -1},
		{"unrecognised target", "abc", -1, 932, 10, 1234, "", 0},
		{"unrecognised source", "abc", -1, 1234, 10, 1200, "", 2},
		{"Korean through the generic loop", Enc(1200, "한국어"), -1, 1200, 20, 949, Enc(949, "한국어"), 7},
		{"Big5 to UTF-16BE", Enc(950, "中文"), -1, 950, 20, 1201, Enc(1201, "中文"), 6},
		{"UTF-32LE to UTF-16BE", Enc(32766, "aé😀"), -1, 32766, 20, 1201, Enc(1201, "aé😀"), 10},
	};
	for (const ConvertCase &c : cases)
	{
		// Four zero bytes make a terminator for the widest code unit, UTF-32, and also stand
		// behind the rows that end in the middle of a character.
		std::string source = c.Source + std::string(4, '\0');
		char buffer[64];
		memset(buffer, 0xCC, sizeof(buffer));
		int result = ConvertText(source.data(), c.SourceCount, c.From, c.Capacity == NoDestination ? nullptr : buffer,
		                         c.Capacity, c.To);
		EXPECT_EQ(result, c.Result) << c.Name;
		// A size query has no output, so the returned count is all there is to compare.
		if (c.Capacity == NoDestination)
			continue;
		// Also keeps a result of -1 away from the string constructor below, where it would turn
		// into a huge length.
		if (result <= 0)
		{
			EXPECT_EQ(std::string(buffer, 4), std::string(4, '\xCC')) << c.Name << ": wrote something";
			continue;
		}
		// The terminator is one code unit of the target wide: 1, 2 or 4 zero bytes.
		int unit = CodeUnitSize(c.To);
		std::string written(buffer, result);
		EXPECT_EQ(Hex(written), Hex(c.Expected + std::string(unit, '\0'))) << c.Name;
		// The largest result in the table is 10, so this index stays inside the 64-byte buffer.
		EXPECT_EQ(buffer[result], '\xCC') << c.Name << ": wrote past the result";
	}
}

TEST(ConvertText, ACountedSourceEndingOnALeadByteIsNotReadPast)
{
	// The counted source ends on the first byte of a two- or three-byte
	// character, right before an inaccessible page: the converters stop
	// without reading the byte that is not there, into every target.
	const struct
	{
		// The UTF-8 entry holds two bytes of a three-byte character; the others hold a lone lead
		// byte.
		TextEncodingId From;
		std::string Text;
	} sources[] = {{932, "A\x82"}, {936, "A\x81"}, {949, "A\x81"}, {950, "A\x81"}, {65001, "A\xE3\x81"}};
	for (const auto &source : sources)
		for (TextEncodingId to : AllEncodings)
		{
			// Sized to the text alone, with no terminator, so that reading one byte beyond the
			// count touches the inaccessible page.
			GuardedBuffer text(source.Text.size(), source.Text.data());
			char out[32];
			int written = ConvertText(text.Data(), (int)source.Text.size(), source.From, out, sizeof(out), to);
			// The size query walks the same source and must stop at the same place. With a null
			// destination, the capacity of 0 does not limit the count.
			EXPECT_EQ(ConvertText(text.Data(), (int)source.Text.size(), source.From, nullptr, 0, to), written)
				<< source.From << " to " << to;
			if (to == ZQ_TEXTENC_UTF16LE)
			{
				// Just the A is left of the source: 41 00, then the terminator 00 00.
				EXPECT_EQ(Hex(std::string(out, written)), Hex(Enc(1200, "A") + std::string(2, '\0'))) << source.From;
			}
		}
}

// Long Shift-JIS text to UTF-16LE (converted runs at a time):
// characters that have no UTF-16 value are dropped, runs of lead-range
// bytes alternate lead and trail also across the converter's blocks, and a
// counted source, a terminator right before an inaccessible page and a
// destination too small for the whole text end it as the rules of one
// character at a time do.
TEST(ConvertText, LongShiftJisTextToUtf16MatchesCharacterByCharacter)
{
	std::string text;
	// A fixed seed gives the same text on every run, so a failure can be repeated.
	uint32_t seed = 11;
	auto next = [&seed](uint32_t below) {
		seed = seed * 1664525u + 1013904223u;
		// Drops the low eight bits, because the low bits of a generator modulo a power of two
		// repeat after short periods.
		return (seed >> 8) % below;
	};
	// Each step adds one or two bytes, so the text ends up 700 or 701 bytes long.
	while (text.size() < 700)
	{
		switch (next(6))
		{
		case 0: text += (char)(0x20 + next(0x5F)); break; // ASCII
		case 1: text += (char)(0xA1 + next(0x3F)); break; // half-width katakana
		case 2: // lead-range bytes as trails
			// The lead is 0x81 to 0x9F and the trail 0x81 to 0x9F or 0xE0 to 0xFC. Since the trail
			// could itself be a lead, a converter that loses its place by one byte pairs the whole
			// run wrongly.
			text += (char)(0x81 + next(0x1F));
			text += (char)(next(2) ? 0x81 + next(0x1F) : 0xE0 + next(0x1D));
			break;
		case 3: text += Bytes({0x85, 0x40 + (int)next(0x3F)}); break; // no character: dropped
		// Takes the values 4 and 5, so about a third of the steps add these pairs.
		default: text += Bytes({0x82 + (int)next(2), 0x9F + (int)next(0x50)}); break; // kana
		}
	}
	// The converter's reference: one character at a time by the lead-byte
	// rule, each mapped on its own.
	auto expected = [](const std::string &t, int count, int capacity) {
		std::string out;
		size_t end = count < 0 ? t.size() : (size_t)count;
		for (size_t i = 0; i < end;)
		{
			uint32_t lead = (uint8_t)t[i], code = lead;
			if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))
			{
				// A lead whose trail lies beyond the end stops the text; it is not converted on
				// its own.
				if (i + 1 >= end)
					break;
				code = lead << 8 | (uint8_t)t[i + 1];
				i++;
			}
			i++;
			uint32_t unit = ConvertCharCode(code, 932, 1200);
			// The 4 is two bytes for this character and two for the terminator. With capacity 131,
			// the last character is added at size 126, giving 128 bytes plus 2, the same 130 as
			// with capacity 130. As each character takes two bytes, once one does not fit no later
			// one can.
			if (unit != 0 && (int)out.size() + 4 <= capacity)
				out += Bytes({(int)(unit & 0xFF), (int)(unit >> 8)});
		}
		return out + std::string(2, '\0');
	};
	// The offsets move the character pairs against the start of the source, and some can start on
	// a trail byte, which is then read as a lead. Counts and offsets next to 64 and 128 put the
	// end on either side of a pair.
	for (size_t from : {0, 1, 5, 15, 63, 64, 65})
		for (int count : {-1, 0, 1, 64, 65, 66, 129, 130, 400, 613})
			for (int capacity : {2000, 1402, 1401, 262, 131, 130, 4})
			{
				std::string source = text.substr(from);
				if (count > (int)source.size())
					continue;
				// Adds exactly one terminator byte, the last readable one. A count of -1 must end
				// there, even if the byte before it is a lead.
				GuardedBuffer terminated(source.size() + 1, (source + '\0').data());
				// The 8 spare bytes keep the fill check in bounds when the output uses the full
				// capacity.
				std::vector<char> out(capacity + 8, '\xCC');
				int written = ConvertText(terminated.Data(), count, 932, out.data(), capacity, 1200);
				std::string want = expected(source, count, capacity);
				// Stops at the first mismatch, as one error would otherwise repeat through up to
				// 490 combinations.
				ASSERT_EQ(Hex(std::string(out.data(), written)), Hex(want)) << from << " " << count << " " << capacity;
				ASSERT_EQ(out[written], '\xCC') << "wrote past the result";
			}
}

// A size query gives what the conversion writes, for every pair.
TEST(ConvertText, SizeQueryMatchesConversionForEveryPair)
{
	for (TextEncodingId from : AllEncodings)
		for (TextEncodingId to : AllEncodings)
		{
			// The first four characters exist in all these encodings; the euro sign does not, so
			// pairs that drop it are covered too.
			std::string source = Enc(from, "Ab1 €") + std::string(4, '\0');
			char buffer[64];
			int needed = ConvertText(source.data(), -1, from, nullptr, 0, to);
			int written = ConvertText(source.data(), -1, from, buffer, sizeof(buffer), to);
			EXPECT_EQ(needed, written) << from << " to " << to;
			// At least four characters must survive. Without this bound, a query and a conversion
			// that both gave only a terminator would still agree.
			EXPECT_GE(written, 4 * CodeUnitSize(to)) << from << " to " << to;
		}
}

TEST(ConvertText, JapaneseRoundTripsThroughEveryUnicodeForm)
{
	const char *text = "かな漢字ｶﾀｶﾅ、ＡＢＣ123";
	std::string sjis = Enc(932, text) + '\0';
	for (TextEncodingId form : {1200, 1201, 32766, 32767, 65001})
	{
		char wide[256], back[256];
		ConvertText(sjis.data(), -1, 932, wide, sizeof(wide), form);
		// Checks the middle form by itself, since a wrong mapping that is undone on the way back
		// would leave the round trip intact.
		EXPECT_EQ(Dec(form, wide), text) << form;
		ConvertText(wide, -1, form, back, sizeof(back), 932);
		EXPECT_STREQ(back, sjis.c_str()) << form;
	}
}

struct WriteCase
{
	uint32_t Code;
	TextEncodingId Encoding;
	int Capacity;
	std::string Expected; // empty: returns 0
};

TEST(WriteCharCode, Table)
{
	// U+1F600 shows the surrogate arithmetic: less 0x10000 it is 0xF600, whose top ten bits 0x3D
	// give D83D and low ten bits 0x200 give DE00, stored in the byte order of the encoding. UTF-16
	// refuses codes above 0x10FFFF, but UTF-8 goes on to six bytes and 0x7FFFFFFF. Single-byte
	// 1252 keeps the low byte, so 0x1E9 becomes E9, and a lone surrogate is written unchanged.
	const WriteCase cases[] = {
		{0x110000, 1200, 8, ""},
		{0x110000, 65001, 8, Bytes({0xF4, 0x90, 0x80, 0x80})},
		{0x7FFFFFFF, 65001, 8, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
		{0x80000000, 65001, 8, ""},
		{0x1E9, 1252, 8, Bytes({0xE9})},
		{0x82A0, 932, 8, Bytes({0x82, 0xA0})},
		{0x82A0, 932, 1, ""},
		{0x1F600, 1200, 8, Bytes({0x3D, 0xD8, 0x00, 0xDE})},
		{0x1F600, 1201, 8, Bytes({0xD8, 0x3D, 0xDE, 0x00})},
		{0x1F600, 1200, 3, ""},
		{0xD800, 1200, 8, Bytes({0x00, 0xD8})},
		{0x12345678, 32767, 8, Bytes({0x12, 0x34, 0x56, 0x78})},
		{0, 32766, 8, Bytes({0, 0, 0, 0})},
		{0x41, 1234, 8, ""},
	};
	for (const WriteCase &c : cases)
	{
		char buffer[8];
		int written = WriteCharCode(c.Code, c.Encoding, buffer, c.Capacity);
		EXPECT_EQ(Hex(std::string(buffer, written)), Hex(c.Expected)) << std::hex << c.Code << " in " << std::dec
		                                                              << c.Encoding;
		// Unlike a size query to ConvertText, the capacity still counts with a null destination:
		// 0x82A0 with capacity 1 gives 0 here too.
		EXPECT_EQ(WriteCharCode(c.Code, c.Encoding, nullptr, c.Capacity), written) << "size test, " << c.Encoding;
	}
	char buffer[8];
	EXPECT_EQ(WriteCharCodeUnbounded(0x3042, 65001, buffer), 3);
	// Without a capacity, a code that the encoding cannot hold is still refused.
	EXPECT_EQ(WriteCharCodeUnbounded(0x110000, 1200, buffer), 0);
}

TEST(ConvertCharCode, Table)
{
	const struct
	{
		uint32_t Code;
		TextEncodingId From, To;
		// 0 stands for no counterpart or an unrecognised encoding. Unicode forms take and give
		// code points, not their bytes: 0x3042 goes in as UTF-8 without being encoded. Byte
		// encodings meet through Unicode, so 8859-15 A4 becomes 20AC and then 80 in 1252.
		uint32_t Expected;
	} cases[] = {
		{0xB1, 932, 32765, 0xB1},      // code pages pass bytes to ASCII without a table
		{0x82A0, 932, 32765, 0},
		{0xB1, 32765, 932, 0xB1},      // ASCII passes every code
		{0x82A0, 932, 1200, 0x3042},
		{0x3042, 65001, 932, 0x82A0},
		{0x20AC, 1200, 32764, 0xA4},
		{0xA4, 32764, 1252, 0x80},
		{0x1F600, 1200, 932, 0},
		{0x1F600, 65001, 32767, 0x1F600},
		{0x41, 1234, 1200, 0},
		{0x41, 1200, 1234, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ConvertCharCode(c.Code, c.From, c.To), c.Expected) << std::hex << c.Code << " " << std::dec << c.From
		                                                             << " to " << c.To;
}

TEST(CharByteCount, Table)
{
	// The length comes from the first code unit alone; the missing trail bytes are zero and are
	// not checked. Byte order decides the UTF-16 rows: 3D D8 is the high surrogate D83D in
	// little-endian, hence 4, but the plain unit 3DD8 in big-endian, hence 2.
	const struct
	{
		std::string Text;
		TextEncodingId Encoding;
		int Expected;
	} cases[] = {
		{Bytes({0x80}), 65001, -1}, {Bytes({0xFE}), 65001, -1}, {Bytes({0xC3}), 65001, 2},
		{Bytes({0xFC}), 65001, 6},  {Bytes({0x81}), 932, 2},    {Bytes({0xA0}), 932, 1},
		{Bytes({0x80}), 936, 2},    {Bytes({0x80}), 1252, 1},   {Bytes({0x3D, 0xD8}), 1200, 4},
		{Bytes({0xD8, 0x3D}), 1201, 4}, {Bytes({0x3D, 0xD8}), 1201, 2}, {Bytes({0x41}), 32767, 4},
		{Bytes({0x41}), 1234, -1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(CharByteCount((c.Text + std::string(4, '\0')).data(), c.Encoding), c.Expected)
			<< Hex(c.Text) << " in " << c.Encoding;
}

TEST(ReadCharCodeUnits, CountsUnitsAndStopsAtTheEnd)
{
	std::string text = Enc(932, "Aあ") + '\0';
	// The unit count is added to by each call and must start at 0, while the byte count is
	// overwritten.
	int bytes, units = 0;
	EXPECT_EQ(ReadCharCodeUnits(text.data(), 932, &bytes, &units), 0x41u);
	EXPECT_EQ(ReadCharCodeUnits(text.data() + 1, 932, &bytes, &units), 0x82A0u);
	EXPECT_EQ(bytes, 2);
	EXPECT_EQ(units, 3);
	EXPECT_EQ(ReadCharCodeUnits(text.data() + 3, 932, &bytes, &units), 0u);
	// The terminator has a length of 1, which tells it apart from an invalid lead: that also reads
	// as 0, but with a length of 0.
	EXPECT_EQ(bytes, 1);

	std::string pair = Enc(1200, "😀") + std::string(2, '\0');
	units = 0;
	EXPECT_EQ(ReadCharCodeUnits(pair.data(), 1200, &bytes, &units), 0x1F600u);
	EXPECT_EQ(units, 2);

	std::string invalid = Bytes({0xBF, 0});
	EXPECT_EQ(ReadCharCodeUnits(invalid.data(), 65001, &bytes, &units), 0u);
	EXPECT_EQ(bytes, 0);
}

TEST(WidenToUtf32, StopsAtInvalidLeadAndKeepsCodePageCodes)
{
	uint32_t out[8];
	// The literal is split because b is a hex digit and would join the escape. The result is in
	// bytes with the terminator: one character and the zero make 8.
	EXPECT_EQ(WidenToUtf32("a\x80" "b", 65001, out), 8);
	EXPECT_EQ(out[0], 0x61u);
	EXPECT_EQ(out[1], 0u);
	std::string sjis = Enc(932, "Aあ") + '\0';
	EXPECT_EQ(WidenToUtf32(sjis.data(), 932, out), 12);
	// The code stays in its own code page: 0x82A0, not the code point 0x3042.
	EXPECT_EQ(out[1], 0x82A0u);
	EXPECT_EQ(WidenToUtf32("abc", 1234, nullptr), 4);
	// An overlong zero ends the text here, whereas ConvertText passes it on as value 0 and
	// continues.
	EXPECT_EQ(WidenToUtf32("a\xC0\x80" "b", 65001, nullptr), 8);
}

TEST(GetCharAddress, IndexesWholeCharacters)
{
	std::string sjis = Enc(932, "aあb") + '\0';
	const char *s = sjis.data();
	EXPECT_EQ(GetCharAddress(s, 932, 0), s);
	// a is at offset 0, あ at 1 and 2, b at 3 and the terminator at 4. The index equal to the
	// character count gives the terminator's address; anything beyond gives null.
	EXPECT_EQ(GetCharAddress(s, 932, 2), s + 3);
	EXPECT_EQ(GetCharAddress(s, 932, 3), s + 4);
	EXPECT_EQ(GetCharAddress(s, 932, 4), nullptr);
	EXPECT_EQ(GetCharAddress(s, 932, -1), nullptr);
	EXPECT_EQ(GetCharAddress("", 932, 0), (void *)"");
	EXPECT_EQ(GetCharAddress("a\x80" "b", 65001, 2), nullptr);
	EXPECT_EQ(GetCharAddress(s, 1234, 0), nullptr);
	EXPECT_EQ(GetCharCount(s, 932), 3);
	EXPECT_EQ(GetCharCount("ab\xFF" "cd", 65001), 2);
}

// The defaults come from the system's OEM code page.
TEST(EnsureDefaultEncodings, ChoosesFromTheOemCodePage)
{
	// Static because the fake is a plain function without captures and can reach no automatic
	// variable.
	static UINT oem;
	struct Fake
	{
		static UINT WINAPI GetOEMCP() { return oem; }
	};
	SystemApiTableRecord saved = SystemApiTable;
	int charSet = Text_GetCharSet(), narrow = Text_GetCharEncoding(), wide = Text_GetWideEncoding();

	const struct
	{
		UINT Oem;
		int Narrow, CharSet;
	} cases[] = {{437, 932, 1}, {65001, 932, 1}, {949, 949, 2}, {936, 936, 4}, {950, 950, 3}, {1252, 1252, 5}};
	EnsureSystemApisBound();
	SystemApiTable.GetOEMCP = Fake::GetOEMCP;
	for (const auto &c : cases)
	{
		oem = c.Oem;
		// Character set 0 marks the defaults as not chosen, so that the next call chooses again
		// for this row.
		Text_SetCharSet(0);
		EnsureDefaultEncodings();
		EXPECT_EQ(Text_GetCharEncoding(), c.Narrow) << c.Oem;
		EXPECT_EQ(Text_GetCharSet(), c.CharSet) << c.Oem;
		EXPECT_EQ(Text_GetWideEncoding(), 1200) << c.Oem;
		// Once chosen, they stay.
		oem = 949;
		// The fake now reports 949, so a second choice would change the narrow encoding of all
		// rows but the 949 one.
		EnsureDefaultEncodings();
		EXPECT_EQ(Text_GetCharEncoding(), c.Narrow) << c.Oem;
	}

	SystemApiTable = saved;
	Text_SetWideEncoding(wide);
	Text_SetCharEncoding(narrow);
	Text_SetCharSet(charSet);
}

TEST(WorkDirectory, RoundTripsAWidePath)
{
	wchar_t before[1024], now[1024];
	File_GetWorkDirW(before, sizeof(before));
	wchar_t temp[MAX_PATH];
	GetTempPathW(MAX_PATH, temp);
	ASSERT_EQ(File_SetWorkDirW(temp), 0);
	File_GetWorkDirW(now, sizeof(now));
	wchar_t expected[MAX_PATH];
	// Compared with what the system reports rather than with the temp path, which ends in a
	// backslash that the current directory may lack.
	GetCurrentDirectoryW(MAX_PATH, expected);
	EXPECT_STREQ(now, expected);
	// The size is in bytes: 8 bytes are four wide characters, three of the path and the
	// terminator.
	File_GetWorkDirW(now, 8);
	EXPECT_EQ(wcslen(now), 3u);
	EXPECT_EQ(File_SetWorkDirW(L"Z:\\no\\such\\directory\\here"), -1);
	// The work directory belongs to the whole process, so later tests would otherwise run in the
	// temp directory.
	ASSERT_EQ(File_SetWorkDirW(before), 0);
}

} // namespace
