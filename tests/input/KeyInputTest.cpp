// The text-input ring and the key-input line editor: cursor movement over
// lines and surrogate pairs, the selection, the character filters, the
// length limit in the CHAR encoding, clipboard copy, cut and paste.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

void DrainRing(void)
{
	wchar_t unit[2];
	while (Ime_GetOneChar(unit, 1) != 0)
	{
	}
	// A lone high surrogate stays behind: stock its pair and take both.
	if (Ime_GetState()->ReadIndex != Ime_GetState()->WriteIndex)
	{
		Ime_StockChar(0xDC00);
		Ime_GetOneChar(unit, 1);
	}
}

// A key input outside the table, with buffers from the library's heap.
class Entry
{
public:
	explicit Entry(int32_t maxLength, const std::wstring &text = L"", int32_t cursor = -1)
	{
		entry.MaxLength = maxLength;
		entry.Text = static_cast<wchar_t *>(Mem_AllocZero((uint32_t)(maxLength + 1) * sizeof(wchar_t), __FILE__, __LINE__));
		entry.CharTextCapacity = maxLength * 2 + 2;
		entry.CharText = static_cast<char *>(Mem_AllocZero((uint32_t)entry.CharTextCapacity, __FILE__, __LINE__));
		entry.Used = 1;
		Set(text, cursor < 0 ? (int32_t)text.size() : cursor);
	}

	~Entry()
	{
		Mem_Free(entry.Text);
		Mem_Free(entry.CharText);
	}

	void Set(const std::wstring &text, int32_t cursor, int32_t selectStart = -1, int32_t selectEnd = -1)
	{
		for (size_t i = 0; i <= text.size(); i++)
			entry.Text[i] = i < text.size() ? text[i] : 0;
		entry.Length = (int32_t)text.size();
		entry.Cursor = cursor;
		entry.SelectStart = selectStart;
		entry.SelectEnd = selectEnd;
		entry.DisplayStart = 0;
		entry.EndFlag = 0;
		entry.Cancelled = 0;
	}

	// Stocks the unit(s) and edits from the ring as the per-pass step does.
	void Key(const std::wstring &units, int shift = 0, int ctrl = 0)
	{
		for (wchar_t unit : units)
			Ime_StockChar(unit);
		wchar_t character[2];
		int count;
		while (!entry.EndFlag && (count = Ime_GetOneChar(character, 1)) != 0)
			Ime_EditKeyInput(&entry, character, count, shift, ctrl);
	}

	void Type(const std::wstring &text)
	{
		for (wchar_t unit : text)
			Key(std::wstring(1, unit));
	}

	std::wstring Text() const
	{
		return std::wstring(entry.Text, (size_t)entry.Length);
	}

	KeyInputEntry entry = {};
};

std::string Narrow(const std::wstring &text)
{
	std::string out;
	for (wchar_t unit : text)
	{
		if (unit == '\n')
			out += "\\n";
		else if (unit >= 0x20 && unit < 0x7F)
			out += (char)unit;
		else
		{
			char hex[8];
			snprintf(hex, sizeof(hex), "\\u%04X", (unsigned)unit);
			out += hex;
		}
	}
	return out;
}

const wchar_t Grin[] = L"\xD83D\xDE00"; // one character of two units

class KeyInputTest : public testing::Test
{
protected:
	void SetUp() override
	{
		DrainRing();
		Ime_GetState()->FullTextMode = 0;
	}
};

TEST_F(KeyInputTest, EditingKeysTable)
{
	enum : wchar_t
	{
		Copy = 3, Back = 8, Tab = 9, Enter = 13, Del = 0x10, End = 0x19, Home = 0x1A, Right = 0x1C,
		Left = 0x1D, Up = 0x1E, Down = 0x1F,
	};
	const std::wstring pair = Grin;
	struct Case
	{
		std::wstring text;
		int cursor, selectStart, selectEnd;
		wchar_t key;
		int shift, ctrl;
		std::wstring expectText;
		int expectCursor, expectStart, expectEnd;
	} cases[] = {
		// Up and Down keep the column; the first and last lines stay.
		{L"ab\ncd", 5, -1, -1, Up, 0, 0, L"ab\ncd", 2, -1, -1},
		{L"ab\ncd", 4, -1, -1, Up, 0, 0, L"ab\ncd", 1, -1, -1},
		{L"ab\ncd", 1, 0, 1, Up, 0, 0, L"ab\ncd", 1, -1, -1},
		{L"ab\ncd", 4, -1, -1, Down, 0, 0, L"ab\ncd", 4, -1, -1},
		{L"ab\ncd", 1, -1, -1, Down, 0, 0, L"ab\ncd", 4, -1, -1},
		{L"abc\nd", 3, -1, -1, Down, 0, 0, L"abc\nd", 5, -1, -1},
		{L"abcd\nx\nyz", 3, -1, -1, Down, 0, 0, L"abcd\nx\nyz", 6, -1, -1},
		{L"ab\ncd", 5, -1, -1, Up, 1, 0, L"ab\ncd", 2, 5, 2},
		// Up from a line start: the start of the previous line.
		{L"ab\ncd", 3, -1, -1, Up, 0, 0, L"ab\ncd", 0, -1, -1},
		{L"a\n\nb", 3, -1, -1, Up, 0, 0, L"a\n\nb", 2, -1, -1},
		{L"\nab", 1, -1, -1, Up, 0, 0, L"\nab", 0, -1, -1},
		// Home and End stay on the cursor's line; with Ctrl they go to the ends.
		{L"ab\ncd", 4, -1, -1, Home, 0, 0, L"ab\ncd", 3, -1, -1},
		{L"ab\ncd", 2, -1, -1, Home, 0, 0, L"ab\ncd", 0, -1, -1},
		{L"ab\ncd", 4, -1, -1, Home, 0, 1, L"ab\ncd", 0, -1, -1},
		{L"abc", 2, -1, -1, Home, 1, 1, L"abc", 0, 2, 0},
		{L"abc", 2, -1, -1, Home, 1, 0, L"abc", 0, 2, 0},
		{L"ab\ncd", 0, -1, -1, End, 0, 0, L"ab\ncd", 2, -1, -1},
		{L"ab\ncd", 0, -1, -1, End, 0, 1, L"ab\ncd", 5, -1, -1},
		{L"abc", 1, -1, -1, End, 1, 1, L"abc", 3, 1, 3},
		// Left and Right step over a surrogate pair as one character.
		{L"a" + pair + L"b", 1, -1, -1, Right, 0, 0, L"a" + pair + L"b", 3, -1, -1},
		{L"a" + pair + L"b", 3, -1, -1, Left, 0, 0, L"a" + pair + L"b", 1, -1, -1},
		{L"abc", 3, -1, -1, Right, 0, 0, L"abc", 3, -1, -1},
		{L"abc", 0, -1, -1, Left, 0, 0, L"abc", 0, -1, -1},
		{L"abcd", 3, -1, -1, Left, 1, 0, L"abcd", 2, 3, 2},
		{L"abcd", 2, 3, 2, Left, 1, 0, L"abcd", 1, 3, 1},
		{L"abcd", 1, 3, 1, Right, 0, 0, L"abcd", 2, -1, -1},
		// Typing over a selection replaces it.
		{L"abcd", 1, 3, 1, L'x', 0, 0, L"axd", 2, -1, -1},
		{L"abc", 1, -1, -1, L'x', 0, 0, L"axbc", 2, -1, -1},
		// Backspace and Delete, over pairs and selections.
		{L"abc", 2, -1, -1, Back, 0, 0, L"ac", 1, -1, -1},
		{L"abc", 0, -1, -1, Back, 0, 0, L"abc", 0, -1, -1},
		{L"a" + pair + L"b", 3, -1, -1, Back, 0, 0, L"ab", 1, -1, -1},
		{L"abcd", 3, 1, 3, Back, 0, 0, L"ad", 1, -1, -1},
		{L"abc", 1, -1, -1, Del, 0, 0, L"ac", 1, -1, -1},
		{L"a" + pair + L"b", 1, -1, -1, Del, 0, 0, L"ab", 1, -1, -1},
		{L"abc", 3, -1, -1, Del, 0, 0, L"abc", 3, -1, -1},
		{L"abcd", 1, 3, 1, Del, 0, 0, L"ad", 1, -1, -1},
		// Enter in a multi-line entry is a line feed; Tab does nothing.
		{L"ab", 1, -1, -1, Enter, 0, 0, L"a\nb", 2, -1, -1},
		{L"ab", 1, -1, -1, Tab, 0, 0, L"ab", 1, -1, -1},
		// The page-key codes are not editing keys: they enter as characters.
		{L"ab", 2, -1, -1, 0x17, 0, 0, L"ab\x17", 3, -1, -1},
	};
	Entry entry(64);
	entry.entry.MultiLine = 1;
	for (const Case &c : cases)
	{
		entry.Set(c.text, c.cursor, c.selectStart, c.selectEnd);
		entry.Key(std::wstring(1, c.key), c.shift, c.ctrl);
		std::string what = Narrow(c.text) + " cursor " + std::to_string(c.cursor) + " key " +
		                   std::to_string((int)c.key) + (c.shift ? " shift" : "") + (c.ctrl ? " ctrl" : "");
		EXPECT_EQ(Narrow(entry.Text()), Narrow(c.expectText)) << what;
		EXPECT_EQ(entry.entry.Cursor, c.expectCursor) << what;
		EXPECT_EQ(entry.entry.SelectStart, c.expectStart) << what;
		EXPECT_EQ(entry.entry.SelectEnd, c.expectEnd) << what;
		EXPECT_EQ(entry.entry.Text[entry.entry.Length], 0) << what;
		EXPECT_EQ(entry.entry.EndFlag, 0) << what;
	}
}

TEST_F(KeyInputTest, EnterAndEscapeEndASingleLineEntry)
{
	ImeStateRecord *ime = Ime_GetState();
	Entry entry(16, L"ab");
	ime->ActiveKeyInput = 12345;
	entry.Key(L"\r");
	EXPECT_EQ(entry.entry.EndFlag, 1);
	EXPECT_EQ(entry.entry.Cancelled, 0);
	EXPECT_EQ(ime->ActiveKeyInput, -1);
	EXPECT_EQ(entry.Text(), L"ab");

	// Esc is ignored unless cancelling is allowed; characters behind an end
	// stay in the ring.
	entry.Set(L"ab", 2);
	entry.Key(L"\x1B");
	EXPECT_EQ(entry.entry.EndFlag, 0);
	entry.entry.CancelAllowed = 1;
	entry.Key(L"\x1Bxy");
	EXPECT_EQ(entry.entry.EndFlag, 1);
	EXPECT_EQ(entry.entry.Cancelled, 1);
	EXPECT_EQ(entry.Text(), L"ab");
	wchar_t left[2];
	EXPECT_EQ(Ime_GetOneChar(left, 0), 1);
	EXPECT_EQ(left[0], L'x');
}

TEST_F(KeyInputTest, NumericAndByteWidthFilters)
{
	ASSERT_EQ(Text_CharEncoding(), ZQ_TEXTENC_SHIFTJIS);
	Entry numeric(16);
	numeric.entry.NumericOnly = 1;
	numeric.Type(L"-1.5.2a-");
	EXPECT_EQ(numeric.Text(), L"-1.52");
	numeric.Set(L"12", 2);
	numeric.Type(L"-");
	EXPECT_EQ(numeric.Text(), L"12");
	numeric.Set(L"12", 0);
	numeric.Type(L"-");
	EXPECT_EQ(numeric.Text(), L"-12");

	Entry single(16);
	single.entry.SingleByteOnly = 1;
	single.Type(L"aあb");
	EXPECT_EQ(single.Text(), L"ab");

	Entry wide(16);
	wide.entry.DoubleByteOnly = 1;
	wide.Type(L"aあbい");
	EXPECT_EQ(wide.Text(), L"あい");
}

TEST_F(KeyInputTest, LengthLimitEvictsFromTheEndInShiftJis)
{
	ASSERT_EQ(Text_CharEncoding(), ZQ_TEXTENC_SHIFTJIS);
	Entry entry(4, L"abc");
	entry.Type(L"d");
	EXPECT_EQ(entry.Text(), L"abcd");
	entry.Type(L"e"); // no room: "d" makes way
	EXPECT_EQ(entry.Text(), L"abce");

	entry.Set(L"abc", 3);
	entry.Type(L"あ"); // two bytes: "c" goes first
	EXPECT_EQ(entry.Text(), L"abあ");
	EXPECT_EQ(entry.entry.Cursor, 3);

	// Typing in the middle removes from the end and keeps the cursor.
	entry.Set(L"abcd", 1);
	entry.Type(L"x");
	EXPECT_EQ(entry.Text(), L"axbc");
	EXPECT_EQ(entry.entry.Cursor, 2);

	// In full-text mode a full entry takes nothing more at its end.
	Ime_GetState()->FullTextMode = 1;
	entry.Set(L"abcd", 4);
	entry.Type(L"x");
	EXPECT_EQ(entry.Text(), L"abcd");
	entry.Set(L"abcd", 1);
	entry.Type(L"x");
	EXPECT_EQ(entry.Text(), L"axbc");
	Ime_GetState()->FullTextMode = 0;

	// A character longer than the whole limit is dropped.
	Entry tiny(1, L"a");
	tiny.Type(L"あ");
	EXPECT_EQ(tiny.Text(), L"a");
}

TEST_F(KeyInputTest, CharactersWithoutCharBytesStillFitTheBuffer)
{
	// Shift-JIS has no emoji, so they measure 0 bytes; the entry must still
	// hold no more units than its buffer.
	ASSERT_EQ(Text_CharEncoding(), ZQ_TEXTENC_SHIFTJIS);
	Entry entry(4);
	for (int i = 0; i < 5; i++)
	{
		entry.Key(L"\x1D\x1D\x1D\x1D"); // left to the start
		entry.Key(Grin);
	}
	EXPECT_EQ(entry.entry.Length, 4);
	EXPECT_EQ(entry.Text(), std::wstring(Grin) + Grin);
	EXPECT_EQ(entry.entry.Text[4], 0);
}

class ClipboardTest : public KeyInputTest
{
protected:
	static void SetClipboard(const wchar_t *text)
	{
		ASSERT_EQ(System_WriteClipboardText(text), 0);
	}

	static std::wstring Clipboard(void)
	{
		wchar_t buffer[256] = {};
		if (System_ReadClipboardText(buffer, sizeof(buffer)) != 0)
			return L"<none>";
		return buffer;
	}
};

TEST_F(ClipboardTest, PasteDropsLineEndsOfASingleLineEntry)
{
	Entry entry(32, L"ab", 1);
	SetClipboard(L"x\r\ny");
	entry.Key(L"\x16");
	EXPECT_EQ(entry.Text(), L"axyb");
	EXPECT_EQ(entry.entry.Cursor, 3);
	EXPECT_EQ(entry.entry.EndFlag, 0);
}

TEST_F(ClipboardTest, PasteKeepsEachLineEndOnceInAMultiLineEntry)
{
	Entry entry(32);
	entry.entry.MultiLine = 1;
	SetClipboard(L"x\r\ny\rz\nw");
	entry.Key(L"\x16");
	EXPECT_EQ(Narrow(entry.Text()), Narrow(L"x\ny\nz\nw"));
	SetClipboard(Grin);
	entry.Key(L"\x16");
	EXPECT_EQ(entry.entry.Length, 9);
}

TEST_F(ClipboardTest, CopyAndCutTheSelection)
{
	Entry entry(32, L"hello", 4);
	entry.entry.SelectStart = 4;
	entry.entry.SelectEnd = 1;
	entry.Key(L"\x03");
	EXPECT_EQ(Clipboard(), L"ell");
	EXPECT_EQ(entry.Text(), L"hello");

	entry.Set(L"hello", 0, 0, 2);
	entry.Key(L"\x18");
	EXPECT_EQ(Clipboard(), L"he");
	EXPECT_EQ(entry.Text(), L"llo");
	EXPECT_EQ(entry.entry.Cursor, 0);

	// Shift+Delete cuts too.
	entry.Set(L"hello", 5, 5, 3);
	entry.Key(L"\x10", 1);
	EXPECT_EQ(Clipboard(), L"lo");
	EXPECT_EQ(entry.Text(), L"hel");
}

TEST(InputRing, HoldsTenTwentyFourUnits)
{
	DrainRing();
	// Wrap the indices first so the full ring crosses the array's end.
	for (int i = 0; i < 700; i++)
		Ime_StockChar(L'.');
	DrainRing();
	for (int i = 0; i < 1024; i++)
		ASSERT_EQ(Ime_StockChar((wchar_t)(L'A' + i % 26)), 0) << i;
	EXPECT_EQ(Ime_IsInputRingFull(), 1);
	EXPECT_EQ(Ime_StockChar(L'!'), -1);
	wchar_t out[2];
	for (int i = 0; i < 1024; i++)
	{
		ASSERT_EQ(Ime_GetOneChar(out, 1), 1);
		ASSERT_EQ(out[0], (wchar_t)(L'A' + i % 26)) << i;
	}
	EXPECT_EQ(Ime_GetOneChar(out, 1), 0);
	EXPECT_EQ(Ime_IsInputRingFull(), 0);
}

TEST(InputRing, SurrogatePairWaitsForItsSecondUnit)
{
	DrainRing();
	wchar_t out[2] = {1, 1};
	Ime_StockChar(0xD83D);
	EXPECT_EQ(Ime_GetOneChar(out, 1), 0);
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0);
	Ime_StockChar(0xDE00);
	Ime_StockChar(L'z');
	EXPECT_EQ(Ime_GetOneChar(out, 0), 2); // peek
	EXPECT_EQ(Ime_GetOneChar(out, 1), 2);
	EXPECT_EQ(out[0], 0xD83D);
	EXPECT_EQ(out[1], 0xDE00);
	EXPECT_EQ(Ime_GetOneChar(out, 1), 1);
	EXPECT_EQ(out[0], L'z');
}

TEST(ImeText, CountsCharactersAndFindsPairHalves)
{
	std::wstring text = std::wstring(L"a") + Grin + L"b";
	EXPECT_EQ(Ime_CountChars(text.c_str(), 4), 3);
	EXPECT_EQ(Ime_CountChars(text.c_str(), 2), 2);
	EXPECT_EQ(Ime_CountChars(text.c_str(), 100), 3);
	EXPECT_EQ(Ime_CountChars(text.c_str(), -1), 0);
	const int parts[] = {0, 1, 2, 0, -1, -1};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(Ime_SurrogatePart(text.c_str(), i), parts[i]) << i;
	EXPECT_EQ(Ime_SurrogatePart(text.c_str(), -1), -1);

	for (wchar_t code : {0x10, 0x1D, 0x1C, 0x1E, 0x1F, 0x1A, 0x19, 0x17, 0x15})
		EXPECT_EQ(Ime_IsControlCode(code), 1) << (int)code;
	for (wchar_t code : {0, 3, 8, 13, 0x16, 0x1B, 0x41})
		EXPECT_EQ(Ime_IsControlCode(code), 0) << (int)code;
}

} // namespace
