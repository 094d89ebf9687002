// SoundPlayTestUtil.h
// The sound module started on an output without a device: software mixing
// of 16-bit stereo at 44.1 kHz that the tests drive themselves, one block
// and one service pass at a time, with no sound thread running beside them.

#ifndef ZQ_SOUND_PLAY_TEST_UTIL_H
#define ZQ_SOUND_PLAY_TEST_UTIL_H

#include "ZqLib.h"
#include "ZqSoftSound.h"
#include "ZqSound.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

class SoundModule : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Mixes frames of output, then runs one stream service pass.
	std::vector<int16_t> Mix(int32_t frames);
	// Mixes blocks of 441 frames until the count is reached.
	std::vector<int16_t> MixFrames(int32_t frames);
};

// A WAVE file image of 16-bit PCM.
std::vector<uint8_t> PlayTest_Wave(const std::vector<int16_t> &samples, int channels, int rate);
// Stereo frames whose both samples are f(frame index).
std::vector<int16_t> PlayTest_Ramp(int32_t frames, int32_t modulo);
// Left channel of interleaved stereo.
std::vector<int16_t> PlayTest_Left(const std::vector<int16_t> &stereo);
void PlayTest_WriteFile(const wchar_t *name, const std::vector<uint8_t> &bytes);
void PlayTest_WriteFile(const wchar_t *name, const std::string &bytes);
// Sign changes per second of a mono signal over its middle half.
double PlayTest_Crossings(const float *samples, int64_t count, int channels, int rate);

#endif
