// SoundMixTestUtil.h
// The sound module's lists, tables and mixer set up for software mixing
// without an output device, and play buffers made from sample values.

#ifndef ZQ_SOUND_MIX_TEST_UTIL_H
#define ZQ_SOUND_MIX_TEST_UTIL_H

#include "ZqSound.h"

#include <gtest/gtest.h>

#include <vector>

// A software-mixing output of the given form, mixing into test buffers.
class SoftwareMixing : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Publishes an output format; the work buffer is made for it.
	void SetOutput(int channels, int bits, int validBits, int isFloat, uint32_t rate = 44100);
	// A PCM buffer of the given frames (one value per channel and frame).
	SoundBufferRecord *MakeBuffer(int channels, int bits, uint32_t rate, const std::vector<int32_t> &values);
	// Mixes frames into an interleaved output block and returns it.
	std::vector<uint8_t> Mix(int32_t frames);
	// The block as 16-bit, 32-bit or float samples.
	static std::vector<int16_t> As16(const std::vector<uint8_t> &bytes);
	static std::vector<int32_t> As32(const std::vector<uint8_t> &bytes);
	static std::vector<float> AsFloat(const std::vector<uint8_t> &bytes);

	SoundModuleState *State;
	std::vector<SoundBufferRecord *> Buffers;
};

WAVEFORMATEX SoundTest_PcmFormat(int channels, int bits, uint32_t rate);

#endif
