// SoundTestUtil.cpp

#include "SoundTestUtil.h"

#include "ZqTestFile.h"

#include <math.h>

// Supplies the sound tests with input and ways to judge output. RiffWriter and the Put functions
// build small wave files in memory, TestConverter runs the converter over a guarded copy of such
// bytes, and the remaining helpers turn the result into samples and measure it. Headers are
// assembled field by field, so a test can also write sizes that do not match the data.
std::vector<uint8_t> SoundTest_ReadFile(const char *name)
{
	return TestFile_Read(name);
}

double SoundTest_RmsDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
	size_t n = a.size() < b.size() ? a.size() : b.size();
	double sum = 0;
	for (size_t i = 0; i < n; i++)
		sum += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
	// With nothing to compare the result is huge, so a test for a small difference fails instead
	// of passing on empty output.
	return n > 0 ? sqrt(sum / n) : 1e9;
}

double SoundTest_CrossingsPerSecond(const std::vector<int16_t> &samples, int channels, int rate)
{
	// Leaving out the first and last quarter keeps the edges of the signal out of the count. A 440
	// Hz tone of 44100 frames is counted over frames 11025 to 33075, about 440 changes, which
	// scales to 880 a second.
	size_t frames = samples.size() / channels, from = frames / 4, to = frames * 3 / 4;
	int count = 0;
	for (size_t i = from + 1; i < to; i++)
		if ((samples[(i - 1) * channels] < 0) != (samples[i * channels] < 0))
			count++;
	return to > from ? count * (double)rate / (double)(to - from) : 0;
}

std::vector<int16_t> SoundTest_Int16(const std::vector<uint8_t> &bytes)
{
	std::vector<int16_t> samples(bytes.size() / 2);
	if (!samples.empty())
		memcpy(samples.data(), bytes.data(), samples.size() * 2);
	return samples;
}

TestConverter::TestConverter(const std::vector<uint8_t> &bytes)
	: Bytes(new GuardedBuffer(bytes.size(), bytes.data()))
{
	// Cleared first, so the destructor's SoundConv_Terminate finds zeros even if Setup was never
	// called.
	memset(&Record, 0, sizeof(Record));
	Source.Functions = *File_GetMemStreamTable();
	Source.Data = File_MemStreamOpen(Bytes->Data(), (uint32_t)bytes.size());
}

TestConverter::~TestConverter()
{
	// The converter goes before the stream it was set up to read from.
	SoundConv_Terminate(&Record);
	File_MemStreamClose(Source.Data);
}

int TestConverter::Setup(int skipFlags, int oggBytesPerSample, int vorbisVariant)
{
	return SoundConv_Setup(&Record, &Source, skipFlags, oggBytesPerSample, vorbisVariant);
}

std::vector<uint8_t> TestConverter::ConvertAll(int64_t step)
{
	std::vector<uint8_t> out;
	std::vector<uint8_t> piece((size_t)step);
	for (;;)
	{
		int64_t got = SoundConv_Convert(&Record, piece.data(), step);
		// Zero and negative results both end the loop, so a failure midway returns what was
		// converted up to then.
		if (got <= 0)
			break;
		out.insert(out.end(), piece.begin(), piece.begin() + got);
	}
	return out;
}

void SoundTest_Put16(std::vector<uint8_t> &bytes, uint16_t value)
{
	bytes.push_back((uint8_t)value);
	bytes.push_back((uint8_t)(value >> 8));
}

void SoundTest_Put32(std::vector<uint8_t> &bytes, uint32_t value)
{
	SoundTest_Put16(bytes, (uint16_t)value);
	SoundTest_Put16(bytes, (uint16_t)(value >> 16));
}

void SoundTest_Put64(std::vector<uint8_t> &bytes, uint64_t value)
{
	SoundTest_Put32(bytes, (uint32_t)value);
	SoundTest_Put32(bytes, (uint32_t)(value >> 32));
}

RiffWriter::RiffWriter(const char *id, const char *form)
{
	Data.insert(Data.end(), id, id + 4);
	SoundTest_Put32(Data, 0);
	Data.insert(Data.end(), form, form + 4);
}

RiffWriter &RiffWriter::Chunk(const char *id, const std::vector<uint8_t> &body, int pad)
{
	ChunkWithSize(id, (uint32_t)body.size(), body);
	// The pad byte is not counted in the chunk's size: a 3-byte body is written with size 3 and
	// takes 4 bytes.
	if (pad && (body.size() & 1))
		Data.push_back(0);
	return *this;
}

RiffWriter &RiffWriter::ChunkWithSize(const char *id, uint32_t size, const std::vector<uint8_t> &body)
{
	Data.insert(Data.end(), id, id + 4);
	SoundTest_Put32(Data, size);
	Data.insert(Data.end(), body.begin(), body.end());
	return *this;
}

std::vector<uint8_t> RiffWriter::Bytes() const
{
	std::vector<uint8_t> bytes = Data;
	// The RIFF size leaves out the id and the size field itself: with no chunks, 12 - 8 = 4. It is
	// set in a copy, so more chunks can be added afterwards.
	uint32_t size = (uint32_t)bytes.size() - 8;
	memcpy(bytes.data() + 4, &size, 4);
	return bytes;
}

std::vector<uint8_t> SoundTest_Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign,
                                      uint16_t bits, int withExtraSize)
{
	std::vector<uint8_t> body;
	SoundTest_Put16(body, tag);
	SoundTest_Put16(body, channels);
	SoundTest_Put32(body, rate);
	SoundTest_Put32(body, rate * blockAlign);
	SoundTest_Put16(body, blockAlign);
	SoundTest_Put16(body, bits);
	// The extra field makes the body 18 bytes instead of 16.
	if (withExtraSize)
		SoundTest_Put16(body, 0);
	return body;
}

std::vector<uint8_t> SoundTest_Sampler(uint32_t loopStart, uint32_t loopEnd, uint32_t size)
{
	std::vector<uint8_t> body(size, 0);
	if (size >= 40)
		body[28] = 1; // one loop
	// The first loop starts at byte 36, with its start and end at 44 and 48. A size from 40 to 51
	// therefore announces a loop whose positions are not filled in.
	if (size >= 52)
	{
		memcpy(body.data() + 44, &loopStart, 4);
		memcpy(body.data() + 48, &loopEnd, 4);
	}
	return body;
}
