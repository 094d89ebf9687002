// The log file's exact bytes, in the working directory of the test run.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>

namespace
{

const std::string Mark = "\xEF\xBB\xBF";

class LogFile : public testing::Test
{
protected:
	// Starts a new run of the log: the old file goes.
	void SetUp() override
	{
		Log_TerminateFile();
		ASSERT_EQ(Log_InitializeFile(), 0);
	}

	static std::string ReadFile()
	{
		std::string bytes;
		FILE *file = fopen("Log.txt", "rb");
		if (file == nullptr)
			return "(no file)";
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
			bytes.append(buffer, n);
		fclose(file);
		return bytes;
	}

	// The file with every time prefix replaced by "T:".
	static std::string Contents()
	{
		return std::regex_replace(ReadFile(), std::regex("[0-9]+:"), "T:");
	}
};

TEST_F(LogFile, IndentsAndPrefixesEachLine)
{
	Log_IncreaseIndent();
	Log_IncreaseIndent();
	EXPECT_EQ(Log_AddTextW(L"abc\n"), 0);
	for (int i = 0; i < 3; i++)
		Log_DecreaseIndent();
	Log_IncreaseIndent();
	Log_AddTextW(L"one\n");
	Log_DecreaseIndent();
	Log_AddTextW(L"top\n");
	EXPECT_EQ(Contents(), Mark + "T:\t\tabc\r\nT:\tone\r\nT:top\r\n");
}

TEST_F(LogFile, PartialLinesAndLineFeeds)
{
	Log_AddTextW(L"ab");
	Log_AddTextW(L"cd\n");
	Log_AddTextW(L"x\n\ny\n");
	Log_AddTextW(L"\nz\n");
	Log_AddTextW(L"a\r\nb\nc\n");
	Log_AddTextW(L"");
	Log_AddTextW(L"end\n");
	EXPECT_EQ(Contents(), Mark + "T:abcd\r\nT:x\r\n\r\ny\r\nT:\r\nz\r\nT:a\r\nb\nc\nT:end\r\n");
}

TEST_F(LogFile, EveryEntryPointWritesUtf8)
{
	std::string sjis = "\x8A\xBF\x8E\x9A\n"; // 漢字 in Shift-JIS
	EXPECT_EQ(Log_AddTextUtf16(L"ＺＱライブラリ\n"), 0);
	EXPECT_EQ(Log_AddTextCp932(sjis.c_str()), 0);
	EXPECT_EQ(Log_AddTextA("narrow\n"), 0);
	EXPECT_EQ(Log_FormatW(L"%d-%s", 5, L"wide"), 0);
	EXPECT_EQ(Log_FormatUtf16(L"%s=%.1f", L"pi", 3.14159), 0);
	EXPECT_EQ(Log_FormatCp932("%s%d", sjis.substr(0, 4).c_str(), 7), 0);
	EXPECT_EQ(Contents(), Mark + "T:ＺＱライブラリ\r\nT:漢字\r\nT:narrow\r\nT:5-wide\r\nT:pi=3.1\r\nT:漢字7\r\n");
}

// Lines and formatted entries end their line exactly once: not again when
// the text ends it, and also when the formatted text fills its buffer.
TEST_F(LogFile, LinesEndOnce)
{
	Log_AddTextUtf16(L"step.... ");
	Log_AddLineUtf16(L"done");
	Log_AddLineUtf16(L"one");
	Log_AddLineUtf16(L"two\n");
	Log_FormatUtf16(L"No.%d\n", 3);
	Log_FormatW(L"%s\n", L"four");
	Log_FormatCp932("%d\n", 5);
	Log_FormatErrorUtf16(6, L"six\n");
	EXPECT_EQ(Contents(), Mark + "T:step.... done\r\nT:one\r\nT:two\r\nT:No.3\r\nT:four\r\nT:5\r\nT:six\r\n");

	Log_TerminateFile();
	ASSERT_EQ(Log_InitializeFile(), 0);
	std::wstring full(1200, L'f');
	Log_FormatUtf16(L"%s", full.c_str());
	Log_AddLineUtf16(L"next");
	EXPECT_TRUE(std::regex_match(Contents(), std::regex(Mark + "T:f{1000,1023}\r\nT:next\r\n"))) << Contents();
}

// A fatal error's message is one line, whether or not it ends with a line
// feed of its own; the process end is stood in for.
int ExitRequests = 0;

VOID WINAPI NoteExit(UINT)
{
	ExitRequests++;
}

TEST_F(LogFile, FatalErrorsEndTheirLineOnce)
{
	EnsureSystemApisBound();
	auto exitProcess = SystemApiTable.ExitProcess;
	SystemApiTable.ExitProcess = NoteExit;
	System_FatalError(L"ended\n");
	System_FatalError(L"open");
	SystemApiTable.ExitProcess = exitProcess;
	EXPECT_EQ(ExitRequests, 2);
	EXPECT_EQ(Contents(), Mark + "T:ended\r\nT:open\r\n");
}

TEST_F(LogFile, ErrorCodesMakeTheResult)
{
	EXPECT_EQ(Log_AddErrorUtf16(5, L"failed\n"), -1);
	EXPECT_EQ(Log_FormatErrorUtf16(3, L"code %d", 3), -1);
	EXPECT_EQ(Log_AddErrorUtf16(2, nullptr), -1);
	EXPECT_EQ(Log_AddTextW(nullptr), 0);
	EXPECT_EQ(Contents(), Mark + "T:failed\r\nT:code 3\r\n");
}

// A text far longer than the writer's pieces, with a surrogate pair on the
// border between two of them.
TEST_F(LogFile, LongTextsAreWrittenWhole)
{
	std::wstring text = L"x" + std::wstring(505, L'a') + L"😀" + std::wstring(3000, L'b') + L"\n";
	Log_AddTextW(text.c_str());
	EXPECT_EQ(Contents(), Mark + "T:x" + std::string(505, 'a') + "😀" + std::string(3000, 'b') + "\r\n");
}

TEST_F(LogFile, ANewRunReplacesTheFile)
{
	Log_AddTextW(L"old\n");
	Log_TerminateFile();
	Log_AddTextW(L"new\n"); // the first write starts the log again
	EXPECT_EQ(Contents(), Mark + "T:new\r\n");
}

TEST_F(LogFile, TimePrefixCountsFromTheStart)
{
	// Let 60 ms of the library's clock pass.
	int32_t start = System_GetTimeMs();
	while (System_GetTimeMs() - start < 60)
		Sleep(1);
	Log_AddTextW(L"later\n");
	std::smatch match;
	std::string bytes = ReadFile();
	ASSERT_TRUE(std::regex_search(bytes, match, std::regex("^\xEF\xBB\xBF([0-9]+):later\r\n$")));
	int ms = std::stoi(match[1]);
	EXPECT_GE(ms, 50);
	EXPECT_LT(ms, 10000);
}

TEST_F(LogFile, NothingIsWrittenWithoutTheMultimediaLibrary)
{
	HMODULE winmm = SystemApiTable.WinmmDll;
	SystemApiTable.WinmmDll = nullptr;
	EXPECT_EQ(Log_AddTextW(L"lost\n"), 0);
	SystemApiTable.WinmmDll = winmm;
	Log_AddTextW(L"kept\n");
	EXPECT_EQ(Contents(), Mark + "T:kept\r\n");
}

TEST(ScreenLog, StaysOffWithoutAWindow)
{
	EXPECT_EQ(Log_InitScreenLog(), -1);
	EXPECT_EQ(Log_IsScreenLogUsed(), 0);
	EXPECT_EQ(Log_CreateScreenLogFont(), 0);
	Log_DrawScreenLog();
	EXPECT_EQ(Log_TermScreenLog(), 0);
}

} // namespace
