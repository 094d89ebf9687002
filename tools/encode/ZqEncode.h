// ZqEncode.h
// The encoders of the library's LZ format and of its Base64 text with a
// size prefix. The library only decodes these; the build (the built-in
// font's data) and the tests and benchmarks make their data with this one
// writer, which follows the format rules independently of the library's
// decoders. Plain C++: it builds for the host as well as for Windows.

#ifndef ZQ_ENCODE_H
#define ZQ_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// An LZ stream (9-byte header, escape = the least frequent byte value).
Bytes WriteLz(const uint8_t *data, size_t size);
inline Bytes WriteLz(const Bytes &data)
{
	return WriteLz(data.data(), data.size());
}

// Base64 text with the 6-character size prefix, no padding.
std::string WriteBase64(const uint8_t *data, size_t size);

// Little-endian stores into a byte vector that already has the room.
void EncodePut16(Bytes &out, size_t at, uint16_t value);
void EncodePut32(Bytes &out, size_t at, uint32_t value);

#endif
