// SoundPlayTestUtil.cpp

#include "SoundPlayTestUtil.h"

#include "ZqSoundWin.h"
#include "ZqTestSound.h"

#include <string.h>

// Starts and stops the sound module around each case and gives the cases their input and output.
// Mix stands in for the output device and the service thread: it pulls one block from the mixer
// and then lets the streams refill. The wave and ramp helpers build images whose samples can be
// computed from the frame index.
void SoundModule::SetUp()
{
	ASSERT_EQ(TestSound_Start(), 0);
}

void SoundModule::TearDown()
{
	EXPECT_EQ(TestSound_Stop(), 0);
}

std::vector<int16_t> SoundModule::Mix(int32_t frames)
{
	std::vector<int16_t> out((size_t)frames * 2);
	// Left and right start one sample apart and advance by 4 bytes, which interleaves them. The
	// refill comes after the block, once the play cursors have moved.
	SoundMix_MixBlock(out.data(), out.data() + 1, 4, frames);
	Sound_ProcessStreams();
	return out;
}

std::vector<int16_t> SoundModule::MixFrames(int32_t frames)
{
	std::vector<int16_t> all;
	while ((int32_t)all.size() < frames * 2)
	{
		// Two values make a frame, so half the size is what is done: 1000 frames become blocks of
		// 441, 441 and 118.
		int32_t left = frames - (int32_t)all.size() / 2;
		std::vector<int16_t> block = Mix(left < 441 ? left : 441);
		all.insert(all.end(), block.begin(), block.end());
	}
	return all;
}

std::vector<uint8_t> PlayTest_Wave(const std::vector<int16_t> &samples, int channels, int rate)
{
	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = (WORD)channels;
	format.nSamplesPerSec = (DWORD)rate;
	format.wBitsPerSample = 16;
	format.nBlockAlign = (WORD)(channels * 2);
	format.nAvgBytesPerSec = (DWORD)rate * format.nBlockAlign;
	void *block = NULL;
	int64_t size = 0;
	std::vector<uint8_t> bytes;
	// The data size is in bytes. On failure the returned vector is empty.
	if (Sound_BuildWaveImage(&block, &size, &format, 18, samples.data(), (int64_t)samples.size() * 2) == 0)
	{
		bytes.assign((uint8_t *)block, (uint8_t *)block + size);
		Mem_Free(block);
	}
	return bytes;
}

std::vector<int16_t> PlayTest_Ramp(int32_t frames, int32_t modulo)
{
	std::vector<int16_t> samples((size_t)frames * 2);
	for (int32_t i = 0; i < frames; i++)
		samples[i * 2] = samples[i * 2 + 1] = (int16_t)(i % modulo + 1);
	return samples;
}

std::vector<int16_t> PlayTest_Left(const std::vector<int16_t> &stereo)
{
	std::vector<int16_t> left(stereo.size() / 2);
	for (size_t i = 0; i < left.size(); i++)
		left[i] = stereo[i * 2];
	return left;
}

void PlayTest_WriteFile(const wchar_t *name, const std::vector<uint8_t> &bytes)
{
	HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	DWORD written = 0;
	WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
	CloseHandle(file);
}

void PlayTest_WriteFile(const wchar_t *name, const std::string &bytes)
{
	PlayTest_WriteFile(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

double PlayTest_Crossings(const float *samples, int64_t count, int channels, int rate)
{
	// A sine crosses twice per period, so 440 Hz gives about 880. At least two frames are needed,
	// or the span is zero.
	int64_t from = count / 4, to = count * 3 / 4, changes = 0;
	for (int64_t i = from + 1; i < to; i++)
		if ((samples[(i - 1) * channels] < 0) != (samples[i * channels] < 0))
			changes++;
	return (double)changes * rate / (double)(to - from);
}
