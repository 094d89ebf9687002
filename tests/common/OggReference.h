// OggReference.h
// Plain decoding loops over vorbisfile and opusfile, reading bytes held in
// memory: what the sound converters are compared with.

#ifndef ZQ_TEST_OGG_REFERENCE_H
#define ZQ_TEST_OGG_REFERENCE_H

#include <stdint.h>

#include <vector>

// The whole stream through ov_read with the given word size (1 unsigned,
// 2 signed little-endian) in reads of up to 4096 bytes.
std::vector<uint8_t> OggRef_DecodeVorbis(const std::vector<uint8_t> &bytes, int wordSize);
// The stream from a sample on (op_pcm_seek) through op_read as 16-bit
// samples.
std::vector<uint8_t> OggRef_DecodeOpus(const std::vector<uint8_t> &bytes, int64_t startSample = 0);

#endif
