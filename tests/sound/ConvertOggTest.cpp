// Ogg Vorbis and Opus through the converters, against plain vorbisfile and
// opusfile loops over the same bytes (sample-exact) and against the tones
// the files were made from (within a tolerance).

#include "OggReference.h"
#include "SoundTestUtil.h"

#include <gtest/gtest.h>


namespace
{

const int VorbisOnly = 0x7F & ~ZQ_SOUNDCONV_SKIP_VORBIS;
const int OpusOnly = 0x7F & ~ZQ_SOUNDCONV_SKIP_OPUS;

} // namespace

TEST(ConvertOgg, VorbisDecodesAsVorbisfileDoes)
{
	std::vector<uint8_t> ogg = SoundTest_ReadFile("vorbis.ogg");
	ASSERT_GT(ogg.size(), 1000u) << "made at build time";
	std::vector<uint8_t> reference = OggRef_DecodeVorbis(ogg, 2);
	for (int variant = 0; variant < 2; variant++)
	{
		SCOPED_TRACE(variant);
		TestConverter c(ogg);
		ASSERT_EQ(c.Setup(0, 2, variant), 0);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_VORBIS);
		const WAVEFORMATEX &f = c.Record.OutFormat;
		EXPECT_EQ(f.wFormatTag, 1);
		EXPECT_EQ(f.nChannels, 2);
		EXPECT_EQ(f.nSamplesPerSec, 48000u);
		EXPECT_EQ(f.wBitsPerSample, 16);
		EXPECT_EQ(f.nBlockAlign, 4);
		EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
		EXPECT_EQ(c.Record.WorkBufferSize, 4096);
		EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), 24000 * 4);
		std::vector<uint8_t> out = c.ConvertAll(3333);
		EXPECT_TRUE(out == reference);
	}
	// Within the codec's error of the tone it was made from.
	std::vector<int16_t> source = SoundTest_Int16(SoundTest_ReadFile("tone48.raw"));
	EXPECT_LT(SoundTest_RmsDifference(SoundTest_Int16(reference), source), 300.0) << "of a 0.5-scale tone";
}

TEST(ConvertOgg, VorbisEightBitWordsAndSeeking)
{
	std::vector<uint8_t> ogg = SoundTest_ReadFile("vorbis.ogg");
	TestConverter c(ogg);
	ASSERT_EQ(c.Setup(VorbisOnly, 1), 0);
	EXPECT_EQ(c.Record.OutFormat.wBitsPerSample, 8);
	EXPECT_EQ(c.Record.OutFormat.nBlockAlign, 2);
	EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), 24000 * 2);
	std::vector<uint8_t> reference = OggRef_DecodeVorbis(ogg, 1);
	std::vector<uint8_t> out = c.ConvertAll();
	ASSERT_TRUE(out == reference);

	// A seek lands on the sample: the rest equals the whole decode's tail.
	for (int64_t sample : {12345, 0, 23900, 777})
	{
		SCOPED_TRACE(sample);
		ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, sample), 0);
		EXPECT_EQ(c.Record.OutPosition, sample * 2);
		std::vector<uint8_t> tail = c.ConvertAll(1000);
		EXPECT_TRUE(tail == std::vector<uint8_t>(reference.begin() + sample * 2, reference.end()));
	}
}

TEST(ConvertOgg, VorbisLoopComments)
{
	struct
	{
		const char *File;
		int64_t Start, End;
	} cases[] = {
		{"vorbis.ogg", 100, 300},    // start and length
		{"loop_start.ogg", 100, -2}, // start only: to the end of the stream
		{"loop_length.ogg", 0, 500}, // length only
		{"loop_zero.ogg", -1, -1},   // a length of 0 is no loop
		{"loop_lower.ogg", -1, -1},  // tags are case-sensitive
		{"loop_twice.ogg", 100, 107},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.File);
		TestConverter c(SoundTest_ReadFile(t.File));
		ASSERT_EQ(c.Setup(VorbisOnly), 0);
		int64_t start, end;
		int64_t expectedEnd = t.End == -2 ? SoundConv_GetOutputSize(&c.Record) / c.Record.OutFormat.nBlockAlign : t.End;
		EXPECT_EQ(SoundConv_GetLoopAreaInfo(&c.Record, &start, &end), t.Start < 0 ? -1 : 0);
		EXPECT_EQ(start, t.Start);
		EXPECT_EQ(end, expectedEnd);
	}
}

TEST(ConvertOgg, OpusDecodesAsOpusfileDoesAt48kHz)
{
	struct
	{
		const char *File, *Source;
	} files[] = {{"opus.opus", "tone48.raw"}, {"opus44.opus", NULL}};
	for (auto &t : files)
	{
		SCOPED_TRACE(t.File);
		std::vector<uint8_t> opus = SoundTest_ReadFile(t.File);
		ASSERT_GT(opus.size(), 1000u);
		TestConverter c(opus);
		ASSERT_EQ(c.Setup(), 0);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_OPUS);
		EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, 48000u) << "whatever the source's rate";
		EXPECT_EQ(c.Record.OutFormat.nChannels, 2);
		EXPECT_EQ(c.Record.OutFormat.nBlockAlign, 4);
		std::vector<uint8_t> reference = OggRef_DecodeOpus(opus);
		EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), (int64_t)reference.size()) << "4 bytes per stereo sample";
		std::vector<uint8_t> out = c.ConvertAll(5000);
		EXPECT_TRUE(out == reference);
		if (t.Source != NULL)
		{
			std::vector<int16_t> source = SoundTest_Int16(SoundTest_ReadFile(t.Source));
			EXPECT_LT(SoundTest_RmsDifference(SoundTest_Int16(out), source), 300.0);
		}

		// A seek gives nearly what opusfile gives after a seek to the same
		// sample (the decoder restarts from a pre-roll whose start depends
		// on where the stream was).
		ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, 10000), 0);
		EXPECT_EQ(c.Record.OutPosition, 10000 * 4);
		std::vector<uint8_t> tail = c.ConvertAll(777), expected = OggRef_DecodeOpus(opus, 10000);
		EXPECT_EQ(tail.size(), expected.size());
		EXPECT_LT(SoundTest_RmsDifference(SoundTest_Int16(tail), SoundTest_Int16(expected)), 20.0);
	}
}

TEST(ConvertOgg, OtherDataIsNoOggStream)
{
	for (int skip : {VorbisOnly, OpusOnly})
	{
		TestConverter wave(SoundTest_ReadFile("pcm16.wav"));
		EXPECT_EQ(wave.Setup(skip), -1);
		TestConverter vorbis(SoundTest_ReadFile(skip == OpusOnly ? "vorbis.ogg" : "opus.opus"));
		EXPECT_EQ(vorbis.Setup(skip), -1);
	}
}
