// The converter dispatch and the WAVE decoder: files the build made with sox
// and ffmpeg decoded sample-exact, and small hand-made files for the
// header's corner cases.

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <math.h>

namespace
{

// Only the WAVE decoder is tried.
const int WaveOnly = ~ZQ_SOUNDCONV_SKIP_WAVE & 0x7F;

// Samples run from -5000 in steps of 37 and wrap at 16 bits. As 37 is odd, no value repeats within
// 65536 samples, so data read from a wrong offset cannot match by chance.
std::vector<uint8_t> Pcm16Data(int frames, int channels)
{
	std::vector<uint8_t> data;
	for (int i = 0; i < frames * channels; i++)
		SoundTest_Put16(data, (uint16_t)(i * 37 - 5000));
	return data;
}

// The floats' bytes as they lie in memory, four to a value, to serve as the body of a "data" chunk
// of format tag 3.
std::vector<uint8_t> FloatData(const std::vector<float> &values)
{
	std::vector<uint8_t> data(values.size() * 4);
	memcpy(data.data(), values.data(), data.size());
	return data;
}

// The plain 16-byte format puts the samples at offset 44: 12 bytes of RIFF head, 8 + 16 of "fmt "
// and 8 of the "data" head. The data is taken as given, so a caller can pass a length that is no
// multiple of the 4-byte frame.
std::vector<uint8_t> StereoPcm16Wave(const std::vector<uint8_t> &data)
{
	return RiffWriter().Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16)).Chunk("data", data).Bytes();
}

} // namespace

TEST(ConvertWave, LosslessFilesDecodeSampleExact)
{
	struct
	{
		const char *Wave, *Raw;
		uint16_t Channels, Bits;
		uint32_t Rate;
	} files[] = {
		{"pcm8.wav", "pcm8.raw", 1, 8, 22050},     {"pcm16.wav", "pcm16.raw", 2, 16, 44100},
		{"pcm24.wav", "pcm24.raw", 2, 24, 44100},  {"pcm32.wav", "pcm32.raw", 2, 32, 44100},
		{"rf64.wav", "pcm16.raw", 2, 16, 44100},
	};
	// rf64.wav shares pcm16.raw with pcm16.wav: the container may change how the sizes are read,
	// but not one sample.
	for (auto &f : files)
	{
		SCOPED_TRACE(f.Wave);
		std::vector<uint8_t> raw = SoundTest_ReadFile(f.Raw);
		ASSERT_GT(raw.size(), 1000u) << "made at build time";
		TestConverter c(SoundTest_ReadFile(f.Wave));
		// No decoder is skipped here, so the next check also shows that the dispatch picks the
		// WAVE decoder for plain PCM when the others are available.
		ASSERT_EQ(c.Setup(), 0);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_WAVE);
		WAVEFORMATEX format;
		SoundConv_GetFormat(&c.Record, &format);
		EXPECT_EQ(format.wFormatTag, 1);
		EXPECT_EQ(format.nChannels, f.Channels);
		EXPECT_EQ(format.wBitsPerSample, f.Bits);
		EXPECT_EQ(format.nSamplesPerSec, f.Rate);
		// For pcm24.wav this is 2 * 24 / 8 = 6 bytes, and so 44100 * 6 = 264600 bytes a second.
		EXPECT_EQ(format.nBlockAlign, f.Channels * f.Bits / 8);
		EXPECT_EQ(format.nAvgBytesPerSec, f.Rate * format.nBlockAlign);
		EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), (int64_t)raw.size());
		// 7777 is a multiple of none of the 4, 6 and 8-byte frames here, so the output must not
		// depend on requests that end on a frame.
		EXPECT_TRUE(c.ConvertAll(7777) == raw);
		EXPECT_EQ(SoundConv_IsEnd(&c.Record), 1);

		void *whole = NULL;
		int64_t size = 0;
		// The record stands at its end from the conversion above; the whole conversion must still
		// give everything from the first sample. The buffer it hands back belongs to the caller,
		// who frees it with Mem_Free.
		ASSERT_EQ(SoundConv_ConvertWhole(&c.Record, &format, &whole, &size), 0);
		EXPECT_EQ(size, (int64_t)raw.size());
		EXPECT_EQ(memcmp(whole, raw.data(), raw.size()), 0);
		Mem_Free(whole);
	}
}

TEST(ConvertWave, FloatSamplesBecomeTruncatedSixteenBitOnes)
{
	std::vector<uint8_t> rawBytes = SoundTest_ReadFile("float32.raw");
	ASSERT_GT(rawBytes.size(), 1000u);
	std::vector<float> raw(rawBytes.size() / 4);
	memcpy(raw.data(), rawBytes.data(), raw.size() * 4);
	TestConverter c(SoundTest_ReadFile("float32.wav"));
	ASSERT_EQ(c.Setup(), 0);
	EXPECT_EQ(c.Record.OutFormat.wBitsPerSample, 16);
	EXPECT_EQ(c.Record.OutFormat.nBlockAlign, 4);
	EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), (int64_t)raw.size() * 2) << "half the data";
	std::vector<int16_t> out = SoundTest_Int16(c.ConvertAll());
	ASSERT_EQ(out.size(), raw.size());
	// The cast drops the fraction towards zero: 1.7 becomes 1 and -1.7 becomes -1, where rounding
	// would give 2 and -2. This formula does not clamp: a sample of 1.0 would wrap to -32768 while
	// the converter gives 32767, so it holds only for a file that stays below full scale.
	for (size_t i = 0; i < raw.size(); i++)
		ASSERT_EQ(out[i], (int16_t)(int32_t)(raw[i] * 32768.0f)) << i;

	// Values at and beyond full scale clamp; NaN is silence.
	std::vector<float> edges = {1.0f, -1.0f, 2.5f, -3.0f, 0.5f, -0.5f, NAN, 0.99999f};
	TestConverter e(RiffWriter()
	                    .Chunk("fmt ", SoundTest_Format(3, 2, 8000, 8, 32, 1))
	                    .Chunk("data", FloatData(edges))
	                    .Bytes());
	ASSERT_EQ(e.Setup(WaveOnly), 0);
	void *whole = NULL;
	int64_t size = 0;
	WAVEFORMATEX format;
	ASSERT_EQ(SoundConv_ConvertWhole(&e.Record, &format, &whole, &size), 0);
	// Eight floats of 4 bytes become eight samples of 2. This stops the test on another size,
	// since the comparison below reads 16 bytes.
	ASSERT_EQ(size, 16);
	// 2.5 would be 81920 and clamps to 32767; -1.0 is exactly -32768 and needs no clamping;
	// 0.99999 gives 32767.67, cut to 32767.
	const int16_t expected[] = {32767, -32768, 32767, -32768, 16384, -16384, 0, 32767};
	EXPECT_EQ(memcmp(whole, expected, 16), 0);
	Mem_Free(whole);
}

TEST(ConvertWave, HeaderCornerCases)
{
	// A 16-byte format whose bit count disagrees with its block align.
	{
		// The block align wins over the bit count: 4 bytes for 2 channels are 16 bits a sample,
		// though the header says 8. A 16-byte format has no extra-size field either, so cbSize
		// must come out as 0 and not as bytes of the next chunk.
		TestConverter c(
			RiffWriter().Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 8)).Chunk("data", Pcm16Data(4, 2)).Bytes());
		ASSERT_EQ(c.Setup(WaveOnly), 0);
		EXPECT_EQ(c.Record.OutFormat.wBitsPerSample, 16);
		EXPECT_EQ(c.Record.OutFormat.cbSize, 0);
	}
	// A data chunk that ends in a partial frame.
	{
		std::vector<uint8_t> data = Pcm16Data(4, 2);
		// 14 bytes are three frames of 4 and half of a fourth; the size is rounded down to 12, so
		// that no half frame is handed out.
		data.resize(14);
		TestConverter c(StereoPcm16Wave(data));
		ASSERT_EQ(c.Setup(WaveOnly), 0);
		EXPECT_EQ(c.Record.DataSize, 12);
		EXPECT_EQ(c.ConvertAll().size(), 12u);
	}
	// A data chunk that claims more than the file holds: what is there plays.
	{
		std::vector<uint8_t> data = Pcm16Data(100, 2);
		std::vector<uint8_t> bytes = RiffWriter()
		                                 .Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16))
		                                 .ChunkWithSize("data", 0x7FFFFFF0, data)
		                                 .Bytes();
		TestConverter c(bytes);
		ASSERT_EQ(c.Setup(WaveOnly), 0);
		// 100 frames of 4 bytes: the size is cut to what follows the "data" head, not taken from
		// the claimed 0x7FFFFFF0.
		EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), 400);
		EXPECT_TRUE(c.ConvertAll() == data);
	}
	// An odd "fmt " body: the next chunk follows its pad byte; a file
	// without the pad is still read, the chunks after the body leading to
	// "data" where those after the pad lead nowhere.
	{
		std::vector<uint8_t> format = SoundTest_Format(1, 2, 44100, 4, 16, 1);
		// Byte 16 is the low byte of the extra size; with the one byte appended next, the 18-byte
		// format becomes a consistent one of 19.
		format[16] = 1;
		format.push_back(0x5A);
		std::vector<uint8_t> data = Pcm16Data(100, 2);
		for (int pad : {1, 0})
		{
			SCOPED_TRACE(pad ? "with the pad byte" : "without the pad byte");
			TestConverter c(RiffWriter().Chunk("fmt ", format, pad).Chunk("data", data).Bytes());
			ASSERT_EQ(c.Setup(WaveOnly), 0);
			EXPECT_EQ(c.Record.FormatChunkSize, 19);
			// 12 for the RIFF head, 8 + 19 for "fmt " and 8 for the "data" head: 48 with the pad
			// byte, 47 without. The chunk size above stays 19 in both cases, as a pad byte is not
			// counted in it.
			EXPECT_EQ(c.Record.DataPosition, 12 + 8 + 19 + pad + 8);
			EXPECT_TRUE(c.ConvertAll() == data);
		}
	}
	// RF64 whose "ds64" goes on with a table of further chunk sizes: the
	// walk goes on after the whole chunk, as its size says.
	{
		std::vector<uint8_t> data = Pcm16Data(100, 2);
		std::vector<uint8_t> ds64;
		SoundTest_Put64(ds64, 0);
		SoundTest_Put64(ds64, data.size());
		SoundTest_Put64(ds64, 100);
		// The fixed part ends with this count, at 28 bytes; two entries of 12 bytes make the chunk
		// 52. A walk that stepped over 28 bytes only would take the first "junk" for a chunk head
		// and lose its way before "fmt ".
		SoundTest_Put32(ds64, 2);
		for (int entry = 0; entry < 2; entry++)
		{
			ds64.insert(ds64.end(), {'j', 'u', 'n', 'k'});
			SoundTest_Put64(ds64, 0x100000000ull);
		}
		TestConverter c(RiffWriter("RF64")
		                    .Chunk("ds64", ds64)
		                    .Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16))
		                    .ChunkWithSize("data", 0xFFFFFFFF, data)
		                    .Bytes());
		ASSERT_EQ(c.Setup(WaveOnly), 0);
		EXPECT_EQ(c.Record.DataSize, (int64_t)data.size());
		EXPECT_TRUE(c.ConvertAll() == data);
	}
	// A format that no other decoder is asked for: the extensible one.
	{
		std::vector<uint8_t> format = SoundTest_Format(0xFFFE, 2, 44100, 6, 24, 1);
		// Nine 16-bit samples are 18 bytes, three whole frames of 6, so a partial frame cannot be
		// what makes the decoder decline.
		TestConverter c(RiffWriter().Chunk("fmt ", format).Chunk("data", Pcm16Data(3, 3)).Bytes());
		EXPECT_EQ(c.Setup(WaveOnly), -1);
	}
}

TEST(ConvertWave, LoopAreaFromTheSamplerChunk)
{
	std::vector<uint8_t> fmt = SoundTest_Format(1, 2, 44100, 4, 16), data = Pcm16Data(50, 2);
	// A sampler chunk needs 60 bytes for its first loop, a head of 36 and an entry of 24, so the
	// 59-byte one counts as no loop at all. The file itself is still accepted.
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
		int64_t Start, End;
	} cases[] = {
		{"after data", RiffWriter().Chunk("fmt ", fmt).Chunk("data", data).Chunk("smpl", SoundTest_Sampler(10, 40)).Bytes(),
		 10, 40},
		{"before data", RiffWriter().Chunk("fmt ", fmt).Chunk("smpl", SoundTest_Sampler(3, 7)).Chunk("data", data).Bytes(),
		 3, 7},
		{"59 bytes", RiffWriter().Chunk("fmt ", fmt).Chunk("data", data).Chunk("smpl", SoundTest_Sampler(3, 7, 59)).Bytes(),
		 -1, -1},
		{"none", RiffWriter().Chunk("fmt ", fmt).Chunk("data", data).Bytes(), -1, -1},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		TestConverter c(t.Bytes);
		ASSERT_EQ(c.Setup(WaveOnly), 0);
		// Starting from 99 shows that the call writes both values even when it fails: without a
		// loop they become -1.
		int64_t start = 99, end = 99;
		EXPECT_EQ(SoundConv_GetLoopAreaInfo(&c.Record, &start, &end), t.Start < 0 ? -1 : 0);
		EXPECT_EQ(start, t.Start);
		EXPECT_EQ(end, t.End);
		// Looking for the sampler chunk, on either side of the data, must not move the place where
		// the samples are read from.
		EXPECT_TRUE(c.ConvertAll() == data);
	}

	// RF64: the data size comes from "ds64" (the "data" head says
	// 0xFFFFFFFF), and a sampler chunk after the data is still found.
	std::vector<uint8_t> ds64;
	SoundTest_Put64(ds64, 0);
	SoundTest_Put64(ds64, data.size());
	SoundTest_Put64(ds64, 50);
	SoundTest_Put32(ds64, 0);
	// The chunk after the data can only be reached by stepping over the 200 bytes that "ds64"
	// gives; a step of 0xFFFFFFFF would leave the file.
	TestConverter rf(RiffWriter("RF64")
	                     .Chunk("ds64", ds64)
	                     .Chunk("fmt ", fmt)
	                     .ChunkWithSize("data", 0xFFFFFFFF, data)
	                     .Chunk("smpl", SoundTest_Sampler(5, 25))
	                     .Bytes());
	ASSERT_EQ(rf.Setup(WaveOnly), 0);
	int64_t start, end;
	EXPECT_EQ(SoundConv_GetLoopAreaInfo(&rf.Record, &start, &end), 0);
	EXPECT_EQ(start, 5);
	EXPECT_EQ(end, 25);
	EXPECT_TRUE(rf.ConvertAll() == data);
}

TEST(ConvertWave, SeekingAndTheEnd)
{
	std::vector<uint8_t> data = Pcm16Data(1000, 2);
	TestConverter c(StereoPcm16Wave(data));
	ASSERT_EQ(c.Setup(WaveOnly), 0);
	ASSERT_EQ(c.ConvertAll().size(), data.size());
	ASSERT_EQ(SoundConv_IsEnd(&c.Record), 1);
	uint8_t buffer[64];
	EXPECT_EQ(SoundConv_Convert(&c.Record, buffer, sizeof(buffer)), 0) << "after the end";

	// Within 15 bytes of the output position nothing moves and the end stays.
	EXPECT_EQ(SoundConv_SetSampleTime(&c.Record, 997), 0);
	// Sample 997 is byte 3988, 12 short of the output position 4000, so the call succeeds without
	// seeking.
	EXPECT_EQ(SoundConv_IsEnd(&c.Record), 1);
	// One sample earlier is byte 3984, 16 away, which is a real seek: it clears the end state and
	// leaves exactly four frames to read, however large the buffer.
	EXPECT_EQ(SoundConv_SetSampleTime(&c.Record, 996), 0);
	EXPECT_EQ(SoundConv_IsEnd(&c.Record), 0);
	EXPECT_EQ(SoundConv_Convert(&c.Record, buffer, sizeof(buffer)), 16);
	EXPECT_EQ(memcmp(buffer, data.data() + 996 * 4, 16), 0);

	EXPECT_EQ(SoundConv_SetSampleTime(&c.Record, 123), 0);
	EXPECT_EQ(SoundConv_Convert(&c.Record, buffer, 8), 8);
	EXPECT_EQ(memcmp(buffer, data.data() + 123 * 4, 8), 0);
	// The position counts output bytes and moves on with each conversion: 123 * 4 = 492, plus the
	// 8 just read, is 500.
	EXPECT_EQ(c.Record.OutPosition, 125 * 4);

	// Past the data nothing is left; a negative sample is refused.
	EXPECT_EQ(SoundConv_SetSampleTime(&c.Record, 5000000), 0);
	// The seek past the data succeeded; it is the conversion giving 0 bytes that tells the caller
	// nothing is left.
	EXPECT_EQ(SoundConv_Convert(&c.Record, buffer, 8), 0);
	EXPECT_EQ(SoundConv_IsEnd(&c.Record), 1);
	EXPECT_EQ(SoundConv_SetSampleTime(&c.Record, -1), -1);

	EXPECT_EQ(SoundConv_Terminate(&c.Record), 0);
	EXPECT_EQ(SoundConv_Terminate(&c.Record), -1) << "not set up any more";
	// A terminated record may still be asked for data and gives none, the same answer as at the
	// end of a stream.
	EXPECT_EQ(SoundConv_Convert(&c.Record, buffer, 8), 0);
}

// Sizes read from a header are checked against the data: none of these may
// crash, hang or read outside the file.
TEST(ConvertWave, HeaderSizesAreChecked)
{
	// 64 frames of 4 bytes: the 256 bytes that the PCM rows below expect, and the 128 of the float
	// rows, whose samples shrink from 4 bytes to 2.
	std::vector<uint8_t> data = Pcm16Data(64, 2);
	std::vector<uint8_t> ds64Huge;
	SoundTest_Put64(ds64Huge, 0);
	// Read as a signed 64-bit number this is -16, so a check that only looks for sizes larger than
	// the file would let it pass. The data must come out as the 256 bytes present.
	SoundTest_Put64(ds64Huge, 0xFFFFFFFFFFFFFFF0ull);
	SoundTest_Put64(ds64Huge, 0);
	SoundTest_Put32(ds64Huge, 0);
	std::vector<uint8_t> floatAvgZero = SoundTest_Format(3, 2, 8000, 8, 32, 1);
	// Offset 8 of the format holds the bytes per second. The float rows set it to 0 and to
	// 0xFFFFFFFF and still expect 128 bytes, so the output size must not follow from this field.
	memset(floatAvgZero.data() + 8, 0, 4);
	std::vector<uint8_t> floatAvgHuge = SoundTest_Format(3, 1, 8000, 4, 32, 1);
	memset(floatAvgHuge.data() + 8, 0xFF, 4);
	std::vector<uint8_t> pcmAvgZero = SoundTest_Format(1, 2, 44100, 4, 16);
	memset(pcmAvgZero.data() + 8, 0, 4);
	std::vector<uint8_t> cut = StereoPcm16Wave(data);
	// The "data" head lies at bytes 36 to 43; the cut leaves its id but none of its size.
	cut.resize(40);
	// The row with a block align too small uses the 18-byte format on purpose: with a 16-byte one
	// the bit count may be taken from the block align, as HeaderCornerCases shows.
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
		int Result;
		int64_t Output; // bytes that come out
	} cases[] = {
		{"no channels", RiffWriter().Chunk("fmt ", SoundTest_Format(1, 0, 44100, 4, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"no block align", RiffWriter().Chunk("fmt ", SoundTest_Format(1, 2, 44100, 0, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"no rate", RiffWriter().Chunk("fmt ", SoundTest_Format(1, 2, 0, 4, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"block align too small", RiffWriter().Chunk("fmt ", SoundTest_Format(1, 2, 44100, 2, 16, 1)).Chunk("data", data).Bytes(), -1, 0},
		{"short format", RiffWriter().Chunk("fmt ", std::vector<uint8_t>(12, 1)).Chunk("data", data).Bytes(), -1, 0},
		{"huge format chunk", RiffWriter().ChunkWithSize("fmt ", 0xFFFFFFF0, SoundTest_Format(1, 2, 44100, 4, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"huge chunk before format", RiffWriter().ChunkWithSize("LIST", 0xFFFFFFFE, {}).Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"huge 64-bit data size", RiffWriter("RF64").Chunk("ds64", ds64Huge).Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16)).ChunkWithSize("data", 0xFFFFFFFF, data).Bytes(), 0, 256},
		{"short ds64", RiffWriter("RF64").Chunk("ds64", std::vector<uint8_t>(10, 0)).Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"ds64 past the file", RiffWriter("RF64").ChunkWithSize("ds64", 0x7FFFFFF0, std::vector<uint8_t>(28, 0)).Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16)).Chunk("data", data).Bytes(), -1, 0},
		{"float without bytes per second", RiffWriter().Chunk("fmt ", floatAvgZero).Chunk("data", data).Bytes(), 0, 128},
		{"float with huge bytes per second", RiffWriter().Chunk("fmt ", floatAvgHuge).Chunk("data", data).Bytes(), 0, 128},
		{"pcm without bytes per second", RiffWriter().Chunk("fmt ", pcmAvgZero).Chunk("data", data).Bytes(), 0, 256},
		{"float of 16 bits", RiffWriter().Chunk("fmt ", SoundTest_Format(3, 2, 44100, 4, 16, 1)).Chunk("data", data).Bytes(), -1, 0},
		{"no data chunk", RiffWriter().Chunk("fmt ", SoundTest_Format(1, 2, 44100, 4, 16)).Bytes(), -1, 0},
		{"cut in a chunk head", cut, -1, 0},
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(t.Name);
		// Counted before the converter exists and compared after the inner block has destroyed it,
		// so a refused set-up must give back its memory as well as a successful one.
		int32_t blocks = Mem_GetAllocCount();
		{
			TestConverter c(t.Bytes);
			ASSERT_EQ(c.Setup(WaveOnly), t.Result);
			if (t.Result == 0)
			{
				// Pieces of 3 bytes are smaller than a 4-byte frame and no multiple of a 2-byte
				// one, yet nothing may be lost or added.
				EXPECT_EQ((int64_t)c.ConvertAll(3).size(), t.Output);
				// A sample number far beyond 32 bits: its byte offset must neither wrap back into
				// the data nor make the seek fail.
				EXPECT_EQ(SoundConv_SetSampleTime(&c.Record, 0x7FFFFFFFFFFFll), 0);
				EXPECT_EQ(c.ConvertAll().size(), 0u);
			}
		}
		EXPECT_EQ(Mem_GetAllocCount(), blocks) << "nothing left allocated";
	}
}

TEST(ConvertWave, NoDecoderAcceptsOtherData)
{
	std::vector<uint8_t> text(3000, 'x');
	TestConverter c(text);
	// A set-up that every decoder tried has declined leaves the record marked as not set up, and
	// the loop query below then answers -1 instead of using decoder state.
	EXPECT_EQ(c.Setup(ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW | ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION), -1);
	EXPECT_EQ(c.Record.IsSetUp, 0);
	int64_t start, end;
	EXPECT_EQ(SoundConv_GetLoopAreaInfo(&c.Record, &start, &end), -1);
}

TEST(ConvertWave, PlatformStartsOnce)
{
	// The test main does not start the library: the first start is ours.
	ASSERT_EQ(SoundConv_InitializePlatform(), 0);
	// Starts are not counted: the second one is refused and changes nothing, so ACM stays usable
	// and a single terminate below stops the platform.
	EXPECT_EQ(SoundConv_InitializePlatform(), -1);
	EXPECT_EQ(SoundConv_IsAcmUsable(), 1);
	EXPECT_EQ(SoundConv_TerminatePlatform(), 0);
	EXPECT_EQ(SoundConv_TerminatePlatform(), -1);
	EXPECT_EQ(SoundConv_IsAcmUsable(), 0);
}
