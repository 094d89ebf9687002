// SoundTestUtil.h
// Shared pieces of the sound tests: the files the build makes, a converter
// over bytes held next to a guard page, and a writer of small RIFF files.

#ifndef ZQ_SOUND_TEST_UTIL_H
#define ZQ_SOUND_TEST_UTIL_H

// The library's header brings the system headers in their order.
#include "ZqLib.h"

#include "GuardedBuffer.h"
#include "ZqSoundConvert.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> SoundTest_ReadFile(const char *name);

// Little-endian samples of a raw file.
std::vector<int16_t> SoundTest_Int16(const std::vector<uint8_t> &bytes);

// The root-mean-square difference of two 16-bit signals over their common
// length, on the 16-bit scale.
double SoundTest_RmsDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b);
// Sign changes a second of channel 0 of interleaved samples, over the
// middle half.
double SoundTest_CrossingsPerSecond(const std::vector<int16_t> &samples, int channels, int rate);

// A converter reading bytes that lie right before an inaccessible page, so
// that a read past their end faults.
class TestConverter
{
public:
	explicit TestConverter(const std::vector<uint8_t> &bytes);
	~TestConverter();
	TestConverter(const TestConverter &) = delete;
	TestConverter &operator=(const TestConverter &) = delete;

	int Setup(int skipFlags = 0, int oggBytesPerSample = 2, int vorbisVariant = 0);
	// Converts in steps of the given size until nothing more comes.
	std::vector<uint8_t> ConvertAll(int64_t step = 10000);
	SoundConvertRecord Record;

private:
	std::unique_ptr<GuardedBuffer> Bytes;
	StreamSource Source;
};

// Writes RIFF files chunk by chunk; the RIFF size is filled in by Bytes().
class RiffWriter
{
public:
	explicit RiffWriter(const char *id = "RIFF", const char *form = "WAVE");
	RiffWriter &Chunk(const char *id, const std::vector<uint8_t> &body, int pad = 1);
	// A chunk head with a size of its own, followed by the body as given.
	RiffWriter &ChunkWithSize(const char *id, uint32_t size, const std::vector<uint8_t> &body);
	std::vector<uint8_t> Bytes() const;

private:
	std::vector<uint8_t> Data;
};

// A "fmt " body.
std::vector<uint8_t> SoundTest_Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign,
                                      uint16_t bits, int withExtraSize = 0);
// A "smpl" body of the given size (at least 36) with one loop.
std::vector<uint8_t> SoundTest_Sampler(uint32_t loopStart, uint32_t loopEnd, uint32_t size = 60);
void SoundTest_Put16(std::vector<uint8_t> &bytes, uint16_t value);
void SoundTest_Put32(std::vector<uint8_t> &bytes, uint32_t value);
void SoundTest_Put64(std::vector<uint8_t> &bytes, uint64_t value);

#endif
