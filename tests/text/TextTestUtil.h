// Helpers of the text tests: byte strings in any encoding, made with the
// system's own converters so that they do not depend on the code under test.

#ifndef ZQ_TEXT_TEST_UTIL_H
#define ZQ_TEXT_TEST_UTIL_H

#include "ZqLib.h"

#include <string>

// UTF-8 text in the given encoding, without a terminator.
std::string Enc(TextEncodingId encoding, const std::string &utf8);

// The inverse: bytes of the encoding (up to the first terminator unit) as UTF-8.
std::string Dec(TextEncodingId encoding, const void *bytes);

// Hex dump of bytes, for failure messages.
std::string Hex(const std::string &bytes);

#endif
