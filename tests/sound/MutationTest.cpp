// Thousands of damaged sound files (bytes changed, cut, header sizes
// replaced, bytes inserted or dropped; a fixed seed) decode or fail cleanly:
// no fault, no read past the file (it lies right before a guard page), no
// endless output, nothing left allocated.

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// DirectShow and Media Foundation are left out: they take whole
// milliseconds per file and read through the platform's own code.
const int SkipSlowDecoders = ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW | ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION;
// No damaged file of these may decode to more than this.
const int64_t OutputLimit = 64 << 20;

std::vector<uint8_t> Mutate(const std::vector<uint8_t> &source, std::mt19937 &random)
{
	std::vector<uint8_t> bytes = source;
	auto below = [&random](size_t n) { return n > 0 ? (size_t)(random() % n) : 0; };
	switch (random() % 5)
	{
	case 0: // a few bytes changed anywhere
		for (int i = 1 + (int)below(8); i > 0; i--)
			bytes[below(bytes.size())] = (uint8_t)random();
		break;
	case 1: // cut
		bytes.resize(below(bytes.size()));
		break;
	case 2: // a 32-bit field of the first bytes replaced, as a size would be
	{
		static const uint32_t Values[] = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000};
		size_t at = below(bytes.size() < 96 ? bytes.size() : 96) & ~(size_t)1;
		uint32_t value = random() % 2 ? Values[below(sizeof(Values) / sizeof(Values[0]))] : (uint32_t)random();
		for (int i = 0; i < 4 && at + i < bytes.size(); i++)
			bytes[at + i] = (uint8_t)(value >> (8 * i));
		break;
	}
	case 3: // bytes dropped
	{
		size_t at = below(bytes.size()), n = 1 + below(64);
		bytes.erase(bytes.begin() + at, bytes.begin() + (at + n < bytes.size() ? at + n : bytes.size()));
		break;
	}
	default: // bytes inserted
	{
		size_t at = below(bytes.size());
		std::vector<uint8_t> noise(1 + below(64));
		for (uint8_t &b : noise)
			b = (uint8_t)random();
		bytes.insert(bytes.begin() + at, noise.begin(), noise.end());
		break;
	}
	}
	return bytes;
}

// Ogg pages carry a CRC that makes the libraries drop a changed page: the
// CRCs are written anew, so that damaged packets reach the decoders too.
uint32_t OggCrc(const uint8_t *data, size_t size)
{
	uint32_t crc = 0;
	for (size_t i = 0; i < size; i++)
	{
		crc ^= (uint32_t)data[i] << 24;
		for (int bit = 0; bit < 8; bit++)
			crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
	}
	return crc;
}

void RewriteOggCrcs(std::vector<uint8_t> &bytes)
{
	for (size_t at = 0; at + 27 <= bytes.size();)
	{
		if (memcmp(bytes.data() + at, "OggS", 4) != 0)
		{
			at++;
			continue;
		}
		size_t segments = bytes[at + 26], size = 27 + segments;
		if (at + size > bytes.size())
			return;
		for (size_t i = 0; i < segments; i++)
			size += bytes[at + 27 + i];
		if (at + size > bytes.size())
			return;
		memset(bytes.data() + at + 22, 0, 4);
		uint32_t crc = OggCrc(bytes.data() + at, size);
		for (int i = 0; i < 4; i++)
			bytes[at + 22 + i] = (uint8_t)(crc >> (8 * i));
		at += size;
	}
}

// Everything a caller may do with a converter, on whatever was accepted.
void Exercise(const std::vector<uint8_t> &bytes, std::mt19937 &random)
{
	TestConverter c(bytes);
	if (c.Setup(SkipSlowDecoders) != 0)
		return;
	WAVEFORMATEX format;
	SoundConv_GetFormat(&c.Record, &format);
	int64_t start, end;
	SoundConv_GetLoopAreaInfo(&c.Record, &start, &end);
	SoundConv_GetOutputSize(&c.Record);
	SoundConv_SetLoopPosition(&c.Record, random() % 5000);

	std::vector<uint8_t> piece(4096);
	int64_t total = 0, got;
	while ((got = SoundConv_Convert(&c.Record, piece.data(), 1 + random() % 4096)) > 0 && total < OutputLimit)
		total += got;
	EXPECT_LT(total, OutputLimit);
	SoundConv_SetSampleTime(&c.Record, random() % 20000);
	while ((got = SoundConv_Convert(&c.Record, piece.data(), 4096)) > 0 && total < 2 * OutputLimit)
		total += got;

	void *whole = NULL;
	int64_t size;
	if (SoundConv_ConvertWhole(&c.Record, &format, &whole, &size) == 0)
		Mem_Free(whole);
}

} // namespace

TEST(ConvertMutation, DamagedFilesDecodeOrFailCleanly)
{
	struct
	{
		const char *File;
		int Count;
	} bases[] = {
		{"pcm8.wav", 600}, {"float32.wav", 300}, {"rf64.wav", 300}, {"ima.wav", 300},
		{"loop_start.ogg", 1000}, {"opus.opus", 1000}, {"mpeg2.mp3", 200},
	};
	ASSERT_EQ(SoundConv_LoadAcm(), 0);
	std::mt19937 random(20261214);
	int32_t blocks = Mem_GetAllocCount();
	for (auto &base : bases)
	{
		std::vector<uint8_t> source = SoundTest_ReadFile(base.File);
		ASSERT_GT(source.size(), 1000u) << base.File << " is made at build time";
		// The long WAVE files are cut short: their headers matter.
		if (strstr(base.File, ".wav") != NULL && source.size() > 12000)
			source.resize(12000);
		for (int i = 0; i < base.Count; i++)
		{
			SCOPED_TRACE(testing::Message() << base.File << " #" << i);
			std::vector<uint8_t> bytes = Mutate(source, random);
			if (memcmp(source.data(), "OggS", 4) == 0 && random() % 2)
				RewriteOggCrcs(bytes);
			Exercise(bytes, random);
			if (HasFatalFailure())
				return;
		}
	}
	EXPECT_EQ(Mem_GetAllocCount(), blocks) << "nothing left allocated";
}
