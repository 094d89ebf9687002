// ZqTestLog.cpp
// Reads the log file in either of the two forms the log can write: UTF-8 or
// UTF-16LE, each with its byte-order mark.

#include "ZqTestLog.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace
{

std::string Utf16ToUtf8(const std::wstring &text)
{
	if (text.empty())
		return std::string();
	// The first call only measures. The length is passed explicitly, so no terminator is counted
	// or written into the result.
	int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
	std::string result(bytes, '\0');
	WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &result[0], bytes, NULL, NULL);
	return result;
}

std::string ReadFileUtf8(const char *name)
{
	std::ifstream file(name, std::ios::binary);
	std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFF && (unsigned char)raw[1] == 0xFE)
	{
		// The mark's two bytes are left out and an odd last byte is dropped: FF FE 41 00 0A gives
		// the single unit 0x0041.
		std::wstring wide((raw.size() - 2) / 2, L'\0');
		for (size_t i = 0; i < wide.size(); i++)
			wide[i] = (wchar_t)((unsigned char)raw[2 + 2 * i] | ((unsigned char)raw[3 + 2 * i] << 8));
		return Utf16ToUtf8(wide);
	}
	if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
		return raw.substr(3);
	return raw;
}

} // namespace

std::string TestLog_Text()
{
	std::string raw = ReadFileUtf8("Log.txt");
	std::string text;
	bool lineStart = true;
	for (size_t i = 0; i < raw.size(); i++)
	{
		if (lineStart)
		{
			// Digits count as a prefix only when a colon follows: "120:ok" becomes "ok", while "42
			// items" stays whole. For an empty line, "120:\n", i lands on the line feed, which the
			// code below still copies, so the next line's prefix is recognised too.
			size_t digits = i;
			while (digits < raw.size() && raw[digits] >= '0' && raw[digits] <= '9')
				digits++;
			if (digits > i && digits < raw.size() && raw[digits] == ':')
				i = digits + 1;
			lineStart = false;
			if (i >= raw.size())
				break;
		}
		// Only a CR directly before LF is dropped; a lone one is kept.
		if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
			continue;
		text += raw[i];
		if (raw[i] == '\n')
			lineStart = true;
	}
	return text;
}

// Counts bytes of the cleaned text, not of the file, so a mark is only good for TestLog_Since.
size_t TestLog_Mark()
{
	return TestLog_Text().size();
}

std::string TestLog_Since(size_t mark)
{
	std::string text = TestLog_Text();
	// A log now shorter than the mark is returned whole.
	return mark <= text.size() ? text.substr(mark) : text;
}
