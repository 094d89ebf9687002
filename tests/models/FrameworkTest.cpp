// The Live2D framework port: strings with their hash and conversion
// caches, the JSON singletons, the id table and framework objects.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Checks the string class, JSON singletons, id table and model deletion, mostly by comparing
// Mem_GetAllocCount before and after a step. The count shows whether a text is stored inline,
// whether a conversion was cached and whether a release returned all its blocks. Objects handed to
// the framework for deletion are therefore built inside Mem_Allocate blocks instead of with plain
// new. Tests that use the JSON singletons run in the JsonStatics fixture, which creates them
// before the test body and releases them after it.
Zq_csmString *NewString(const char *text)
{
	// Placement new puts the object into a Mem_Allocate block, so it must be ended by an explicit
	// destructor call followed by Mem_Free, never by delete.
	return new (Mem_Allocate(sizeof(Zq_csmString), __FILE__, __LINE__)) Zq_csmString(text);
}

// The JSON singletons for the length of a test.
class JsonStatics : public testing::Test
{
protected:
	void SetUp() override
	{
		Live2DCubism_CreateJsonStatics();
	}
	void TearDown() override
	{
		Live2DCubism_ReleaseJsonStatics();
		// The release must also reset the static pointers, or later code could reach freed
		// singletons.
		EXPECT_EQ(nullptr, Zq_JsonValue::TrueValue);
		EXPECT_EQ(nullptr, Zq_JsonValue::ErrorValue);
		EXPECT_EQ(nullptr, Zq_JsonValue::EmptyKeyList);
	}
};

// Shared by all CountedModel objects, so a test sets it to 0 before it counts.
int Destroyed = 0;

// Counts destructor calls, which shows that deletion through the base type reaches the derived
// destructor.
struct CountedModel : Zq_CubismUserModel
{
	~CountedModel() override
	{
		Destroyed++;
	}
};

} // namespace

TEST(Live2DString, ShortTextsStayInline)
{
	struct Case
	{
		size_t Length;
		bool Inline;
	};
	// The lengths 62 and 63 sit on either side of the inline limit; from 63 on the text takes one
	// heap block.
	for (Case c : {Case{0, true}, Case{1, true}, Case{62, true}, Case{63, false}, Case{300, false}})
	{
		std::string text(c.Length, 'x');
		// Taken before the inner scope, so the check after that scope also proves that the
		// destructor gives the heap block back.
		int32_t blocks = Mem_GetAllocCount();
		{
			Zq_csmString s(text.c_str());
			EXPECT_EQ((int32_t)c.Length, s.GetLength());
			EXPECT_EQ(c.Inline, s.IsInline()) << c.Length;
			EXPECT_EQ(blocks + (c.Inline ? 0 : 1), Mem_GetAllocCount()) << c.Length;
			EXPECT_EQ(text, s.GetRawText());
			EXPECT_TRUE(s == text.c_str());
		}
		EXPECT_EQ(blocks, Mem_GetAllocCount());
	}
}

// The hash runs from the last byte to the first, multiplying by 31 at each step: "ab" is 98 * 31 +
// 97 = 3135. Bytes above 127 count as negative, so 0xC3 enters as -61. A sum of -1 is reported as
// -2, which keeps -1 out of the results.
TEST(Live2DString, HashesOfTheWorkedExamples)
{
	struct Case
	{
		const char *Text;
		int32_t Hash;
	};
	const Case cases[] = {
		{"", 0},
		{"a", 97},
		{"ab", 98 * 31 + 97},
		{"\xC3\xA9", -87 * 31 - 61}, // bytes read as signed
		{"Ci4yg4Py", -2},             // computes to -1
	};
	for (const Case &c : cases)
	{
		Zq_csmString s(c.Text);
		EXPECT_EQ(c.Hash, s.GetHash()) << c.Text;
		Zq_csmString assigned;
		// Assignment to an existing string must give the hash of the new text, not that of the
		// empty text it replaced.
		assigned = c.Text;
		EXPECT_EQ(c.Hash, assigned.GetHash());
		Zq_csmString copy(s);
		EXPECT_EQ(c.Hash, copy.GetHash());
		EXPECT_TRUE(copy == s);
	}
	Zq_csmString a("abc"), b("abd"), shorter("ab");
	EXPECT_FALSE(a == b);
	EXPECT_FALSE(a == shorter);
	EXPECT_FALSE(a == "abcd");
	// Self-assignment must not discard the text before copying it.
	a = a;
	EXPECT_TRUE(a == "abc");
	a.Clear();
	EXPECT_EQ(0, a.GetLength());
	EXPECT_STREQ("", a.GetRawText());
}

TEST(Live2DString, ConversionsAreCachedInlineOrOnTheHeap)
{
	struct Case
	{
		std::string Text;
		std::wstring Wide;
		int CharBlocks; // heap blocks the CHAR conversion adds
		// Heap blocks the wide conversion adds. The wide cache holds 126 characters inline,
		// against 62 for CHAR, so 63 letters need a block for CHAR alone and 127 need one for
		// both.
		int WideBlocks;
	};
	const Case cases[] = {
		{"", L"", 0, 0},
		{"abc", L"abc", 0, 0},
		{std::string(62, 'q'), std::wstring(62, L'q'), 0, 0},
		{std::string(63, 'q'), std::wstring(63, L'q'), 1, 0},
		{std::string(126, 'q'), std::wstring(126, L'q'), 1, 0},
		{std::string(127, 'q'), std::wstring(127, L'q'), 1, 1},
		{"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C", 0, 0},
	};
	for (const Case &c : cases)
	{
		Zq_csmString s(c.Text.c_str());
		// Counted after construction, so the block of a long source text is already included.
		int32_t blocks = Mem_GetAllocCount();
		const wchar_t *wide = s.ToWideText();
		EXPECT_EQ(c.Wide, wide);
		// Compares pointers, not contents: the second call must return the cached buffer.
		EXPECT_EQ(wide, s.ToWideText()) << "converted once";
		EXPECT_EQ(blocks + c.WideBlocks, Mem_GetAllocCount()) << c.Text.size();
		const char *chars = s.ToCharCodeText();
		// The CHAR form of the Japanese text depends on the encoding in use, so for that row the
		// block count is checked but not the text.
		if (c.Text.find('\xE6') == std::string::npos)
		{
			EXPECT_EQ(c.Text, chars);
		}
		EXPECT_EQ(blocks + c.WideBlocks + c.CharBlocks, Mem_GetAllocCount()) << c.Text.size();
		// New text discards both caches (and the old text's block).
		s = "z";
		// The baseline included the old text's own block. From 63 bytes on, that one goes too and
		// the count ends one below the baseline.
		EXPECT_EQ(blocks - (c.Text.size() >= 63 ? 1 : 0), Mem_GetAllocCount());
		EXPECT_STREQ(L"z", s.ToWideText());
	}
}

TEST(Live2DString, AFailedConversionGivesTheEmptyText)
{
	TextEncodingId saved = Text_CharEncoding();
	Text_SetCharEncoding(12345); // an encoding nothing converts to
	Zq_csmString s("abc");
	EXPECT_STREQ("", s.ToCharCodeText());
	// Restored before the second read, when a fresh conversion could succeed. An empty result then
	// shows that the failure itself was cached, and other tests get their encoding back.
	Text_SetCharEncoding(saved);
	EXPECT_STREQ("", s.ToCharCodeText()) << "the result is cached";
}

TEST(Live2DString, TwoThreadsFillTheCachesOnce)
{
	std::vector<Zq_csmString *> strings;
	// The texts have at least 131 characters, past the 126 that fit inline, so every wide
	// conversion needs a heap block that can be counted.
	for (int i = 0; i < 200; i++)
		strings.push_back(NewString((std::string(130 + i % 50, 'a') + std::to_string(i)).c_str()));
	int32_t blocks = Mem_GetAllocCount();
	// One list per thread, so the threads share nothing but the strings under test.
	std::vector<const wchar_t *> seen[2];
	auto convert = [&](int which) {
		for (Zq_csmString *s : strings)
			seen[which].push_back(s->ToWideText());
	};
	std::thread other(convert, 1);
	convert(0);
	// The join must come before the comparisons, which read what the other thread wrote.
	other.join();
	EXPECT_EQ(seen[0], seen[1]) << "both threads got the same cached text";
	// 400 calls on 200 strings leave 200 blocks: a thread that loses the race must not leave a
	// second buffer behind.
	EXPECT_EQ(blocks + 200, Mem_GetAllocCount()) << "one heap block per string";
	for (Zq_csmString *s : strings)
	{
		s->~Zq_csmString();
		Mem_Free(s);
	}
}

TEST_F(JsonStatics, SingletonsAnswerAsTheirTypes)
{
	Zq_JsonBoolean *yes = Zq_JsonValue::TrueValue, *no = Zq_JsonValue::FalseValue;
	Zq_JsonError *error = Zq_JsonValue::ErrorValue;
	Zq_JsonNullValue *null = Zq_JsonValue::NullValue;
	ASSERT_NE(nullptr, yes);
	ASSERT_NE(nullptr, no);
	ASSERT_NE(nullptr, error);
	ASSERT_NE(nullptr, null);
	EXPECT_STREQ("true", yes->ToRawText());
	EXPECT_STREQ("false", no->ToCharCodeText());
	EXPECT_STREQ(L"true", yes->ToWideText());
	// The fallback is the opposite of the expected answer, so returning the fallback by mistake
	// would fail.
	EXPECT_TRUE(yes->ToBoolOr(false));
	EXPECT_FALSE(no->ToBoolOr(true));
	EXPECT_TRUE(no->EqualsBool(false));
	EXPECT_FALSE(no->EqualsBool(true));
	EXPECT_STREQ("ERROR", error->ToRawText());
	EXPECT_STREQ("Zq_JsonNullValue", null->ToRawText());

	struct Kinds
	{
		Zq_JsonValue *Value;
		bool Error, Null, Bool, String, Static;
	};
	// The error value also counts as a string, while the Boolean and null do not. All three are
	// static.
	for (const Kinds &k : {Kinds{yes, false, false, true, false, true}, Kinds{error, true, false, false, true, true},
	                       Kinds{null, false, true, false, false, true}})
	{
		EXPECT_EQ(k.Error, k.Value->IsErrorValue());
		EXPECT_EQ(k.Null, k.Value->IsNullValue());
		EXPECT_EQ(k.Bool, k.Value->IsBoolValue());
		EXPECT_EQ(k.String, k.Value->IsStringValue());
		EXPECT_EQ(k.Static, k.Value->IsStaticValue());
		EXPECT_FALSE(k.Value->IsFloatValue() || k.Value->IsArrayValue() || k.Value->IsMapValue());
		// None of these values is a number or an array, so the conversions must hand back the
		// caller's fallback unchanged.
		EXPECT_EQ(7, k.Value->ToIntOr(7));
		EXPECT_EQ(2.5f, k.Value->ToFloatOr(2.5f));
		EXPECT_EQ(0, k.Value->ElementCount());
		EXPECT_EQ(nullptr, k.Value->ToArrayOr(nullptr));
		// Values without keys answer with the shared empty list rather than null, so a caller can
		// read its size without a check.
		EXPECT_EQ(Zq_JsonValue::EmptyKeyList, k.Value->KeyList());
		EXPECT_FALSE(k.Value->EqualsInt(0) || k.Value->EqualsFloat(0.0f));
	}
	EXPECT_EQ(0, Zq_JsonValue::EmptyKeyList->GetSize());
	EXPECT_TRUE(error->EqualsChars("ERROR"));
	// A prefix must not match, so the comparison has to cover the full length.
	EXPECT_FALSE(error->EqualsChars("ERRO"));
	EXPECT_TRUE(error->EqualsString(Zq_csmString("ERROR")));
	EXPECT_FALSE(yes->EqualsChars("true")) << "a Boolean is no string";
}

TEST_F(JsonStatics, ElementAccessOnAnyValueGivesAnError)
{
	Zq_JsonValue *values[] = {Zq_JsonValue::TrueValue, Zq_JsonValue::ErrorValue, Zq_JsonValue::NullValue};
	for (Zq_JsonValue *value : values)
	{
		// Access by name gives an error with its own message, while access by index or key returns
		// the shared ErrorValue. The checks after the loop make sure that message was not written
		// into the shared object.
		Zq_JsonValue *byName = value->AtName("key");
		ASSERT_NE(nullptr, byName);
		EXPECT_TRUE(byName->IsErrorValue());
		EXPECT_STREQ("Zq_JsonError:type mismatch", byName->ToRawText());
		EXPECT_EQ(Zq_JsonValue::ErrorValue, value->AtIndex(3));
		EXPECT_EQ(Zq_JsonValue::ErrorValue, value->AtKey(Zq_csmString("k")));
	}
	// No shared value's text changes.
	EXPECT_STREQ("ERROR", Zq_JsonValue::ErrorValue->ToRawText());
	EXPECT_STREQ("true", Zq_JsonValue::TrueValue->ToRawText());
}

TEST(Live2DFramework, IdTablesFreeTheirStrings)
{
	int32_t blocks = Mem_GetAllocCount();
	Live2DIdTable *table = Live2DCubism_CreateIdTable();
	ASSERT_NE(nullptr, table);
	EXPECT_EQ(0, table->Count);
	EXPECT_EQ(nullptr, table->Slots[ZQ_LIVE2D_ID_SLOTS - 1]);
	// A new table is a single block with its slots null and its count 0.
	EXPECT_EQ(blocks + 1, Mem_GetAllocCount());
	Live2DCubism_DeleteIdTable(table);
	EXPECT_EQ(blocks, Mem_GetAllocCount()) << "an empty table frees only itself";

	table = Live2DCubism_CreateIdTable();
	table->Slots[0] = NewString("ParamAngleX");
	// Slot 1 stays null within the count of 3, so deletion has to skip gaps. This 80-character
	// text owns a heap block of its own, which is returned only if the string's destructor runs
	// before its memory is freed.
	table->Slots[2] = NewString(std::string(80, 'p').c_str());
	table->Count = 3;
	Live2DCubism_DeleteIdTable(table);
	// Null is accepted and must not change the block count.
	Live2DCubism_DeleteIdTable(nullptr);
	EXPECT_EQ(blocks, Mem_GetAllocCount());
}

TEST(Live2DFramework, FrameworkModelsAreDestroyedAndFreed)
{
	int32_t blocks = Mem_GetAllocCount();
	Destroyed = 0;
	// Allocated with Mem_Allocate because the deletion has to give the block back to the same
	// allocator; the final count checks this.
	CountedModel *model = new (Mem_Allocate(sizeof(CountedModel), __FILE__, __LINE__)) CountedModel;
	Live2DCubism_DeleteFrameworkModel(model);
	Live2DCubism_DeleteFrameworkModel(nullptr);
	// Exactly one destructor call: the model is destroyed once and the null call destroys nothing.
	EXPECT_EQ(1, Destroyed);
	EXPECT_EQ(blocks, Mem_GetAllocCount());
	Live2DCubism_ReleaseRenderer();
}
