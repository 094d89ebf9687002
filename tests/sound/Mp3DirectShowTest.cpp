// MP3 decoding through Wine's DirectShow: files made at build time by sox and
// lame (see CMakeLists.txt), decoded into the converter's PCM buffer.

#include "SoundTestUtil.h"
#include "ZqLib.h"
#include "ZqSoundConvert.h"
#include "ZqTestLog.h"
#include "ZqUseCStrmBaseFilter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace
{

// A converter over bytes in memory; the PCM buffer is freed at the end.
struct Converter
{
	std::vector<uint8_t> Bytes;
	SoundConvertRecord Record;

	// One converter serves one decode and is not meant to be copied: a copy would share the PCM
	// pointer and the stream, and both destructors would release them.
	explicit Converter(const std::vector<uint8_t> &bytes) : Bytes(bytes)
	{
		// Zeroed before anything is set, so the PCM pointer starts as null; the failure tests
		// compare it with null after the call.
		memset(&Record, 0, sizeof(Record));
		Record.Source.Functions = *File_GetMemStreamTable();
		// Opened over the member copy, not the argument, so the bytes outlive a temporary such as
		// the one QuitWhileDecodingEnds passes in.
		Record.Source.Data = File_MemStreamOpen(Bytes.data(), (uint32_t)Bytes.size());
	}
	~Converter()
	{
		// The decoder hands over the PCM buffer with the record, so it is released here, also when
		// an ASSERT leaves the test early.
		Mem_Free(Record.DecoderState.MemoryPcm.Pcm);
		Record.Source.Functions.Close(Record.Source.Data);
	}
	const int16_t *Samples() const
	{
		return (const int16_t *)Record.DecoderState.MemoryPcm.Pcm;
	}
	size_t Frames() const
	{
		// A frame is two 16-bit samples, 4 bytes, so the count holds only for the format
		// ExpectCdFormat checks: 176400 bytes are 44100 frames.
		return Record.DecoderState.MemoryPcm.PcmSize / 4;
	}
};

// Sign changes of the left channel in frames [from, to).
int ZeroCrossings(const Converter &c, size_t from, size_t to)
{
	int count = 0;
	// Starts one frame late because each step looks back at the frame before. Zero counts as
	// positive, so -1, 0, 1 is one change. The range is not checked against Frames(); the caller
	// keeps it inside.
	for (size_t i = from + 1; i < to; i++)
		if ((c.Samples()[i * 2 - 2] < 0) != (c.Samples()[i * 2] < 0))
			count++;
	return count;
}

void ExpectCdFormat(const WAVEFORMATEX &f)
{
	EXPECT_EQ(f.wFormatTag, 1);
	EXPECT_EQ(f.nChannels, 2);
	EXPECT_EQ(f.nSamplesPerSec, 44100u);
	EXPECT_EQ(f.wBitsPerSample, 16);
	EXPECT_EQ(f.nBlockAlign, 4);
	EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
	EXPECT_EQ(f.cbSize, 0);
}

} // namespace

TEST(Mp3DirectShow, DecodesToneToPcm)
{
	std::vector<uint8_t> mp3 = SoundTest_ReadFile("tone.mp3");
	ASSERT_GT(mp3.size(), 1000u) << "tone.mp3 is made at build time";
	Converter c(mp3);
	ASSERT_EQ(SoundConv_DecodeMp3DirectShow(&c.Record), 0) << TestLog_Text();
	ExpectCdFormat(c.Record.OutFormat);
	EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_MEMORYPCM);
	// One second of output: 44100 frames of 4 bytes.
	EXPECT_EQ(c.Record.WorkBufferSize, 176400);
	EXPECT_EQ(c.Record.DecoderState.MemoryPcm.ReadPosition, 0u);

	// One second, give or take the decoder's delay and padding frames.
	EXPECT_NEAR((double)c.Frames(), 44100.0, 3000.0);
	EXPECT_LE(c.Record.DecoderState.MemoryPcm.PcmSize, c.Record.DecoderState.MemoryPcm.PcmCapacity);
	// A 440 Hz tone at 0.3 of full scale: 880 sign changes a second.
	size_t from = c.Frames() / 4, to = c.Frames() * 3 / 4;
	// Just the middle half is measured, away from the silence at the ends. With 44100 frames that
	// is 11025 to 33075, half a second, so about 440 changes give the rate of 880.
	double seconds = (double)(to - from) / 44100;
	EXPECT_NEAR(ZeroCrossings(c, from, to) / seconds, 880.0, 10.0);
	int peak = 0;
	// Runs over samples, not frames, so both channels count towards the peak.
	for (size_t i = from * 2; i < to * 2; i++)
		peak = std::max(peak, abs(c.Samples()[i]));
	// 0.3 * 32767 is about 9830, so peaks from 9231 to 10430 pass; lossy coding moves the peak a
	// little.
	EXPECT_NEAR(peak, 0.3 * 32767, 600);
}

TEST(Mp3DirectShow, LongDecodeGrowsTheBufferInOrder)
{
	std::vector<uint8_t> mp3 = SoundTest_ReadFile("sweep.mp3");
	ASSERT_GT(mp3.size(), 1000u) << "sweep.mp3 is made at build time";
	Converter c(mp3);
	ASSERT_EQ(SoundConv_DecodeMp3DirectShow(&c.Record), 0) << TestLog_Text();
	ExpectCdFormat(c.Record.OutFormat);
	uint32_t filled = c.Record.DecoderState.MemoryPcm.PcmSize;
	uint32_t capacity = c.Record.DecoderState.MemoryPcm.PcmCapacity;
	// More output than ten times the input shows that the first allocation was outgrown, without
	// which the checks below would prove nothing about growing.
	EXPECT_GT(filled, mp3.size() * 10);
	// The capacity starts at ten times the file size. A 100000-byte file would start at 1000000; 8
	// seconds need about 1411200 bytes, so one step gives 2048576.
	EXPECT_EQ((capacity - mp3.size() * 10) % 0x100000, 0u) << "grown in 1 MB steps";
	EXPECT_GE(capacity, filled);
	EXPECT_LT(capacity - filled, 0x100000u);
	EXPECT_NEAR((double)c.Frames(), 8 * 44100.0, 3000.0);

	// The sweep rises from 200 to 2000 Hz: every second has more sign
	// changes than the one before, so the samples are in order.
	int previous = 0;
	// Takes seconds 0 to 6, each shifted by 2000 frames to get past the decoder's delay. The last
	// window ends at frame 310700, well inside the shortest length accepted above, 349800.
	for (size_t second = 0; second + 1 < 8; second++)
	{
		int crossings = ZeroCrossings(c, second * 44100 + 2000, (second + 1) * 44100 + 2000);
		EXPECT_GT(crossings, previous) << "second " << second;
		previous = crossings;
	}
}

TEST(Mp3DirectShow, DataDirectShowCannotRenderFails)
{
	std::vector<uint8_t> noise(20000);
	// A fixed pattern rather than random bytes, so each run feeds the same data: byte 1 is 7, byte
	// 32 is 225.
	for (size_t i = 0; i < noise.size(); i++)
		noise[i] = (uint8_t)(i * 7 + (i >> 5));
	Converter c(noise);
	size_t mark = TestLog_Mark();
	// Counted after the converter is built, so what its stream holds is in both counts and a
	// difference can come only from the decode.
	int32_t blocks = Mem_GetAllocCount();
	EXPECT_EQ(SoundConv_DecodeMp3DirectShow(&c.Record), -1);
	EXPECT_NE(TestLog_Since(mark).find(u8"グラフの構築に失敗しました"), std::string::npos) << TestLog_Since(mark);
	EXPECT_EQ(c.Record.DecoderState.MemoryPcm.Pcm, nullptr);
	EXPECT_EQ(Mem_GetAllocCount(), blocks) << "nothing left allocated";
}

TEST(Mp3DirectShow, QuitWhileDecodingEnds)
{
	Converter c(SoundTest_ReadFile("tone.mp3"));
	size_t mark = TestLog_Mark();
	// The quit flag, as WM_QUIT sets it: the pump reports the end.
	Window_SetQuitFlag(1);
	EXPECT_EQ(SoundConv_DecodeMp3DirectShow(&c.Record), -1);
	// Cleared straight after the call, since the flag is not tied to the converter and would reach
	// the tests that follow.
	Window_SetQuitFlag(0);
	EXPECT_NE(TestLog_Since(mark).find(u8"MP3変換の途中でソフトが終了しました"), std::string::npos);
	EXPECT_EQ(c.Record.DecoderState.MemoryPcm.Pcm, nullptr);
}

TEST(Mp3DirectShow, OutputFormatFromConnectedType)
{
	// A format of 14 bytes ends after nBlockAlign, one of 12 before it, so the first still gives a
	// sample size and the second does not. The bits come from align * 8 / channels, 4 * 8 / 2 =
	// 16, which is also why zero channels must be refused first.
	struct
	{
		GUID FormatType;
		uint32_t FormatSize;
		uint16_t Tag, Channels, BlockAlign;
		int Result;
		const char *Message;
	} cases[] = {
		{FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), 1, 2, 4, 0, NULL},
		{FORMAT_WaveFormatEx, 14, 1, 1, 2, 0, NULL},                       // no bits field: taken from the align
		{FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), 1, 0, 4, -1, u8"サポート外のオーディオフォーマットです。"},
		{FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), 3, 2, 8, -1, u8"サポート外のオーディオフォーマットです。"},
		{FORMAT_WaveFormatEx, 12, 1, 2, 4, -1, u8"サポート外のストリームフォーマットです。"},
		{FORMAT_VideoInfo, sizeof(WAVEFORMATEX), 1, 2, 4, -1, u8"サポート外のストリームフォーマットです。"},
	};
	for (auto &t : cases)
	{
		WAVEFORMATEX format = {};
		format.wFormatTag = t.Tag;
		format.nChannels = t.Channels;
		format.nSamplesPerSec = 22050;
		format.nBlockAlign = t.BlockAlign;
		format.wBitsPerSample = 99; // not read
		AM_MEDIA_TYPE type = {};
		type.majortype = MEDIATYPE_Audio;
		type.subtype = MEDIASUBTYPE_PCM;
		type.formattype = t.FormatType;
		// Only the stated size shrinks; the structure behind it is always whole, so a short case
		// tests the size check and not a short allocation.
		type.cbFormat = t.FormatSize;
		type.pbFormat = (BYTE *)&format;
		SoundConvertRecord record = {};
		size_t mark = TestLog_Mark();
		EXPECT_EQ(SoundConv_SetMp3OutputFormat(&record, &type), t.Result) << t.Channels;
		if (t.Result == 0)
		{
			EXPECT_EQ(record.OutFormat.wFormatTag, 1);
			EXPECT_EQ(record.OutFormat.nChannels, t.Channels);
			EXPECT_EQ(record.OutFormat.nSamplesPerSec, 22050u);
			// nAvgBytesPerSec is left at zero in the input, so this value has to be computed:
			// 22050 * 4 = 88200 for stereo.
			EXPECT_EQ(record.OutFormat.nAvgBytesPerSec, 22050u * t.BlockAlign);
			EXPECT_EQ(record.OutFormat.wBitsPerSample, t.BlockAlign * 8 / t.Channels);
		}
		else
			EXPECT_NE(TestLog_Since(mark).find(t.Message), std::string::npos) << TestLog_Since(mark);
	}
}
