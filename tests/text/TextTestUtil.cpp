/*
 * Converts test strings between UTF-8 and the encodings under test, with UTF-16 as the pivot: Enc
 * widens its input and then writes target bytes, while Dec collects UTF-16 from the bytes and
 * narrows it. Unicode forms and ASCII are packed by hand so that byte order is explicit; other
 * encodings go through the system's code page converters. No state is kept between calls. Enc adds
 * no terminator, yet Dec reads until it meets one, so a caller must append a full zero unit before
 * passing Enc's bytes to Dec.
 */
#include "TextTestUtil.h"

#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{

// Joins surrogate pairs: D83D DE00 gives (0x3D << 10 | 0x200) + 0x10000 = 0x1F600. A high
// surrogate in last place has no partner and passes through as it is.
std::u32string CodePoints(const std::wstring &utf16)
{
	std::u32string result;
	for (size_t i = 0; i < utf16.size(); i++)
	{
		uint32_t unit = (uint16_t)utf16[i];
		if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size())
			result += (char32_t)((((unit & 0x3FF) << 10) | ((uint16_t)utf16[++i] & 0x3FF)) + 0x10000);
		else
			result += (char32_t)unit;
	}
	return result;
}

std::wstring Utf16(const std::string &utf8)
{
	// The first call only measures. With an explicit length no terminator is counted, and an empty
	// input yields 0 and so an empty string.
	int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
	std::wstring result(n, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &result[0], n);
	return result;
}

std::string Utf8(const std::wstring &utf16)
{
	int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), (int)utf16.size(), nullptr, 0, nullptr, nullptr);
	std::string result(n, '\0');
	WideCharToMultiByte(CP_UTF8, 0, utf16.data(), (int)utf16.size(), &result[0], n, nullptr, nullptr);
	return result;
}

// Encoding ids double as Windows code page numbers except for this one, which has to be
// translated.
UINT SystemCodePage(TextEncodingId encoding)
{
	return encoding == ZQ_TEXTENC_ISO_8859_15 ? 28605 : (UINT)encoding;
}

} // namespace

std::string Enc(TextEncodingId encoding, const std::string &utf8)
{
	std::wstring utf16 = Utf16(utf8);
	std::string out;
	switch (encoding)
	{
	case ZQ_TEXTENC_UTF8:
		return utf8;
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
		for (wchar_t c : utf16)
		{
			// Split by shifts, so the result does not depend on the host's byte order: U+3042
			// becomes 42 30 little-endian and 30 42 big-endian.
			char lo = (char)(c & 0xFF), hi = (char)((uint16_t)c >> 8);
			out += encoding == ZQ_TEXTENC_UTF16LE ? std::string{lo, hi} : std::string{hi, lo};
		}
		return out;
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
		for (char32_t c : CodePoints(utf16))
			for (int i = 0; i < 4; i++)
				out += (char)(c >> (8 * (encoding == ZQ_TEXTENC_UTF32LE ? i : 3 - i)));
		return out;
	case ZQ_TEXTENC_ASCII:
		// One byte per code point, keeping its low 8 bits with no replacement character: U+00E9
		// becomes E9.
		for (char32_t c : CodePoints(utf16))
			out += (char)c;
		return out;
	default:
	{
		UINT cp = SystemCodePage(encoding);
		int n = WideCharToMultiByte(cp, 0, utf16.data(), (int)utf16.size(), nullptr, 0, nullptr, nullptr);
		out.assign(n, '\0');
		WideCharToMultiByte(cp, 0, utf16.data(), (int)utf16.size(), &out[0], n, nullptr, nullptr);
		return out;
	}
	}
}

std::string Dec(TextEncodingId encoding, const void *bytes)
{
	const uint8_t *p = static_cast<const uint8_t *>(bytes);
	std::wstring utf16;
	switch (encoding)
	{
	case ZQ_TEXTENC_UTF8:
		return std::string(reinterpret_cast<const char *>(p));
	case ZQ_TEXTENC_UTF16LE: case ZQ_TEXTENC_UTF16BE:
		for (;; p += 2)
		{
			wchar_t c = encoding == ZQ_TEXTENC_UTF16LE ? (wchar_t)(p[0] | p[1] << 8) : (wchar_t)(p[1] | p[0] << 8);
			if (c == 0)
				break;
			utf16 += c;
		}
		return Utf8(utf16);
	case ZQ_TEXTENC_UTF32LE: case ZQ_TEXTENC_UTF32BE:
		for (;; p += 4)
		{
			// Assembled byte by byte, so the pointer needs no alignment.
			uint32_t c = encoding == ZQ_TEXTENC_UTF32LE ? (uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)
			                                            : (uint32_t)(p[3] | p[2] << 8 | p[1] << 16 | p[0] << 24);
			if (c == 0)
				break;
			// UTF-16 needs a pair here: 0x1F600 gives D800 | 0x3D and DC00 | 0x200. The low ten
			// bits need no subtraction, since 0x10000 has none set.
			if (c >= 0x10000)
			{
				utf16 += (wchar_t)(0xD800 | ((c - 0x10000) >> 10));
				utf16 += (wchar_t)(0xDC00 | (c & 0x3FF));
			}
			else
				utf16 += (wchar_t)c;
		}
		return Utf8(utf16);
	case ZQ_TEXTENC_ASCII:
		for (; *p != 0; p++)
			utf16 += (wchar_t)*p;
		return Utf8(utf16);
	default:
	{
		const char *text = reinterpret_cast<const char *>(p);
		UINT cp = SystemCodePage(encoding);
		int n = MultiByteToWideChar(cp, 0, text, (int)strlen(text), nullptr, 0);
		utf16.assign(n, L'\0');
		MultiByteToWideChar(cp, 0, text, (int)strlen(text), &utf16[0], n);
		return Utf8(utf16);
	}
	}
}

std::string Hex(const std::string &bytes)
{
	std::string out;
	char digits[4];
	for (unsigned char c : bytes)
	{
		// Two digits, a space and the terminator fill the four bytes exactly. The unsigned loop
		// variable keeps E0 from printing as FFFFFFE0.
		snprintf(digits, sizeof(digits), "%02X ", c);
		out += digits;
	}
	return out;
}
