// OggReference.h
// Plain decoding loops over vorbisfile and opusfile, reading bytes held in
// memory: what the sound converters are compared with.

#ifndef ZQ_TEST_OGG_REFERENCE_H
#define ZQ_TEST_OGG_REFERENCE_H

#include <stdint.h>

#include <vector>

// The whole stream through ov_read with the given word size (1 unsigned,
// 2 signed little-endian) in reads of up to 4096 bytes, appended to out
// unless it is NULL; the bytes decoded, or -1 when the stream does not open.
int64_t OggRef_DecodeVorbis(const std::vector<uint8_t> &bytes, int wordSize, std::vector<uint8_t> *out);
// The stream from a sample on (op_pcm_seek) through op_read as 16-bit
// samples, the same way.
int64_t OggRef_DecodeOpus(const std::vector<uint8_t> &bytes, int64_t startSample, std::vector<uint8_t> *out);

// The same into a new vector.
std::vector<uint8_t> OggRef_DecodeVorbis(const std::vector<uint8_t> &bytes, int wordSize);
std::vector<uint8_t> OggRef_DecodeOpus(const std::vector<uint8_t> &bytes, int64_t startSample = 0);

#endif
