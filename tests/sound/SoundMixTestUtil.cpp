// SoundMixTestUtil.cpp

#include "SoundMixTestUtil.h"

#include "ZqMemory.h"

#include <string.h>

// Runs the sound module's mixer into plain byte blocks, so tests can check exact samples. SetUp
// prepares the lists and tables and publishes a format through SetOutput, MakeBuffer adds play
// buffers filled with given values, and Mix returns a block that the As functions copy into typed
// samples. The format and limiter live in the module's shared state, so SetUp resets them and
// TearDown clears the format after releasing the buffers.
WAVEFORMATEX SoundTest_PcmFormat(int channels, int bits, uint32_t rate)
{
	WAVEFORMATEX f = {};
	f.wFormatTag = WAVE_FORMAT_PCM;
	f.nChannels = (WORD)channels;
	f.nSamplesPerSec = rate;
	f.wBitsPerSample = (WORD)bits;
	f.nBlockAlign = (WORD)(channels * bits / 8);
	f.nAvgBytesPerSec = rate * f.nBlockAlign;
	return f;
}

void SoftwareMixing::SetUp()
{
	State = Sound_GetState();
	Sound_InitializeLists();
	Sound_BuildTables();
	Sound_SetDefaultSettings();
	State->SoftwareMixing = 1;
	// This state outlives a test; a limiter left active by an earlier one would change the mixed
	// samples.
	State->Mix.mixedFrameCount = 0;
	State->Mix.limiterActive = 0;
	State->Mix.limiterCount = 0;
	State->Mix.limiterGain = 0.0f;
	SetOutput(2, 16, 16, 0);
}

void SoftwareMixing::TearDown()
{
	// Buffers are released while the list locks and the mixer still exist.
	for (SoundBufferRecord *b : Buffers)
	{
		SoundBuf_Release(b);
		delete b;
	}
	Buffers.clear();
	Sound_DeleteListLocks();
	Sound_ReleaseMixer();
	State->SoftwareMixing = 0;
	memset(&State->MixFormat, 0, sizeof(State->MixFormat));
}

void SoftwareMixing::SetOutput(int channels, int bits, int validBits, int isFloat, uint32_t rate)
{
	SoundMixFormat &f = State->MixFormat;
	f.formatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
	f.nChannels = (uint16_t)channels;
	f.nSamplesPerSec = rate;
	f.wBitsPerSample = (uint16_t)bits;
	// Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame, and at 44100 Hz 176400 bytes a second.
	f.nBlockAlign = (uint16_t)(channels * bits / 8);
	f.avgBytesPerSec = rate * f.nBlockAlign;
	f.validBits = validBits;
	f.isFloat = isFloat;
	// Half a second in frames: 22050 at 44100 Hz.
	State->Mix.limiterRelease = (int32_t)rate / 2;
	ASSERT_EQ(Sound_AllocMixWork(isFloat, 16), 0);
}

SoundBufferRecord *SoftwareMixing::MakeBuffer(int channels, int bits, uint32_t rate,
                                              const std::vector<int32_t> &values)
{
	SoundBufferRecord *b = new SoundBufferRecord();
	Buffers.push_back(b);
	WAVEFORMATEX format = SoundTest_PcmFormat(channels, bits, rate);
	uint32_t frames = (uint32_t)values.size() / channels;
	EXPECT_EQ(SoundBuf_Create(b, frames * format.nBlockAlign, &format, NULL, 0), 0);
	void *first, *second;
	uint32_t firstSize, secondSize;
	// Locking the whole buffer from offset 0 does not wrap, so all values go into the first part.
	EXPECT_EQ(SoundBuf_Lock(b, 0, frames * format.nBlockAlign, &first, &firstSize, &second, &secondSize), 0);
	uint8_t *p = (uint8_t *)first;
	for (int32_t v : values)
	{
		int bytes = bits / 8;
		// Low byte first: -2 at 24 bits becomes FE FF FF.
		for (int i = 0; i < bytes; i++)
			*p++ = (uint8_t)(v >> (8 * i));
	}
	SoundBuf_Unlock(b, first, firstSize, second, secondSize);
	return b;
}

std::vector<uint8_t> SoftwareMixing::Mix(int32_t frames)
{
	const SoundMixFormat &f = State->MixFormat;
	// The block is filled with a pattern first: what the mixer leaves shows.
	std::vector<uint8_t> block((size_t)frames * f.nBlockAlign, 0xAB);
	// The second pointer is one sample further on, 2 bytes at 16 bits, where the right channel of
	// the first frame starts.
	EXPECT_EQ(SoundMix_MixBlock(block.data(), block.data() + f.wBitsPerSample / 8, f.nBlockAlign, frames), 0);
	return block;
}

std::vector<int16_t> SoftwareMixing::As16(const std::vector<uint8_t> &bytes)
{
	std::vector<int16_t> v(bytes.size() / 2);
	memcpy(v.data(), bytes.data(), v.size() * 2);
	return v;
}

std::vector<int32_t> SoftwareMixing::As32(const std::vector<uint8_t> &bytes)
{
	std::vector<int32_t> v(bytes.size() / 4);
	memcpy(v.data(), bytes.data(), v.size() * 4);
	return v;
}

std::vector<float> SoftwareMixing::AsFloat(const std::vector<uint8_t> &bytes)
{
	std::vector<float> v(bytes.size() / 4);
	memcpy(v.data(), bytes.data(), v.size() * 4);
	return v;
}
