// The Windows decoders under Wine: compressed WAVE through ACM, MP3 frames
// through ACM, MP3 decoded whole through DirectShow, and Media Foundation
// over the library's byte stream.

#include "SoundTestUtil.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"
#include "ZqUseCStrmBaseFilter.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

namespace
{

const int AcmOnly = 0x7F & ~ZQ_SOUNDCONV_SKIP_ACM;
const int Mp3AcmOnly = 0x7F & ~ZQ_SOUNDCONV_SKIP_MP3ACM;
const int DirectShowOnly = 0x7F & ~ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW;
const int MediaFoundationOnly = 0x7F & ~ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION;

class ConvertWin : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(SoundConv_LoadAcm(), 0);
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	}
};

// An ID3v2 tag: its head and a body of zeros.
std::vector<uint8_t> Mp3Id3v2(uint8_t version, uint8_t flags, uint32_t bodySize)
{
	std::vector<uint8_t> tag = {'I', 'D', '3', version, 0, flags, (uint8_t)((bodySize >> 21) & 0x7F),
	                            (uint8_t)((bodySize >> 14) & 0x7F), (uint8_t)((bodySize >> 7) & 0x7F),
	                            (uint8_t)(bodySize & 0x7F)};
	tag.resize(10 + bodySize, 0);
	return tag;
}

// The ID3v2 tags a file may carry in front, which the platform's parsers
// skip, one after another, to read what follows them: none; a version 2.2
// tag; a 2.3 one; a 2.4 one with its footer; a 2.3 one whose flags announce
// a footer, which the parsers skip whatever the version; two in a row, the
// first larger than 16 KB, so that its size takes three of the seven-bit
// bytes.
struct LeadingTags
{
	const char *Name;
	std::vector<uint8_t> Bytes;
};

std::vector<LeadingTags> LeadingTagForms()
{
	auto joined = [](std::vector<uint8_t> first, const std::vector<uint8_t> &second) {
		first.insert(first.end(), second.begin(), second.end());
		return first;
	};
	std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 45};
	return {
		{"", {}},
		{" behind an ID3v2.2 tag", Mp3Id3v2(2, 0, 33)},
		{" behind an ID3v2.3 tag", Mp3Id3v2(3, 0, 200)},
		{" behind an ID3v2.4 tag with a footer", joined(Mp3Id3v2(4, 0x10, 301), footer)},
		{" behind an ID3v2.3 tag that announces a footer", joined(Mp3Id3v2(3, 0x10, 57), std::vector<uint8_t>(10, 0))},
		{" behind two ID3v2 tags", joined(Mp3Id3v2(3, 0, 16389), Mp3Id3v2(4, 0, 7))},
	};
}

std::vector<uint8_t> BehindTags(const LeadingTags &tags, const std::vector<uint8_t> &bytes)
{
	std::vector<uint8_t> tagged = tags.Bytes;
	tagged.insert(tagged.end(), bytes.begin(), bytes.end());
	return tagged;
}

// The heads that the platform's parsers read as a RIFF WAVE: "RIFF" itself,
// and "AVF0", which they read the same way.
const char *const RiffHeadIds[] = {"RIFF", "AVF0"};

// Puts id in place of a RIFF file's "RIFF": true. A file with another head
// (an RF64 one) keeps it and is tried only as written: false with any id but
// "RIFF".
bool WithRiffHeadId(const char *id, std::vector<uint8_t> &bytes)
{
	if (bytes.size() < 4 || memcmp(bytes.data(), "RIFF", 4) != 0)
		return strcmp(id, "RIFF") == 0;
	memcpy(bytes.data(), id, 4);
	return true;
}

// A set-up that never returned.
const int SetupHangs = 1;

// What a converter set up on a thread of its own did: the set-up's result,
// and when it was set up, its decoder and the bytes it handed out.
struct SetupOutcome
{
	int Result;
	int Kind;
	std::vector<uint8_t> Decoded;
};

struct SetupRun
{
	TestConverter *Converter;
	int SkipFlags;
	SetupOutcome Outcome;
};

DWORD WINAPI RunSetup(void *parameter)
{
	SetupRun *run = (SetupRun *)parameter;
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	int result = run->Converter->Setup(run->SkipFlags);
	if (result == 0)
	{
		run->Outcome.Kind = run->Converter->Record.DecoderKind;
		run->Outcome.Decoded = run->Converter->ConvertAll();
	}
	run->Outcome.Result = result;
	CoUninitialize();
	return 0;
}

// Sets a converter over the bytes up and decodes it on a thread of its own,
// as a loading thread would, and waits for it, a generous 30 s unless told
// otherwise; the result is SetupHangs when the set-up has not returned by
// then (the thread and the converter it uses are then left alone).
SetupOutcome DecodeOnThread(const std::vector<uint8_t> &bytes, int skipFlags, DWORD deadlineMs = 30000)
{
	SetupRun *run = new SetupRun{new TestConverter(bytes), skipFlags, {SetupHangs, -1, {}}};
	HANDLE thread = CreateThread(NULL, 0, RunSetup, run, 0, NULL);
	if (thread == NULL || WaitForSingleObject(thread, deadlineMs) != WAIT_OBJECT_0)
		return {SetupHangs, -1, {}};
	CloseHandle(thread);
	SetupOutcome outcome = run->Outcome;
	delete run->Converter;
	delete run;
	return outcome;
}

int SetupOnThread(const std::vector<uint8_t> &bytes, int skipFlags, DWORD deadlineMs = 30000)
{
	return DecodeOnThread(bytes, skipFlags, deadlineMs).Result;
}

// ext24.wav (two channels of 24 bits, a frame of 6 bytes) with the block
// align set to blockAlign, its data cut to dataBytes when that is smaller.
// The WAVE and ACM decoders decline it; the platform's parsers, handed it,
// never return.
std::vector<uint8_t> WaveWithBlockAlign(uint16_t blockAlign, uint32_t dataBytes)
{
	std::vector<uint8_t> wave = SoundTest_ReadFile("ext24.wav");
	auto u32 = [&](size_t at) {
		return wave[at] | wave[at + 1] << 8 | wave[at + 2] << 16 | (uint32_t)wave[at + 3] << 24;
	};
	auto put32 = [&](size_t at, uint32_t value) {
		std::vector<uint8_t> bytes;
		SoundTest_Put32(bytes, value);
		std::copy(bytes.begin(), bytes.end(), wave.begin() + at);
	};
	size_t format = 0;
	for (size_t at = 12; at + 8 <= wave.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1))
	{
		if (memcmp(&wave[at], "fmt ", 4) == 0)
			format = at + 8;
		else if (memcmp(&wave[at], "data", 4) == 0 && format != 0)
		{
			if (dataBytes < u32(at + 4))
			{
				wave.resize(at + 8 + dataBytes);
				put32(at + 4, dataBytes);
				put32(4, (uint32_t)wave.size() - 8);
			}
			wave[format + 12] = (uint8_t)blockAlign;
			wave[format + 13] = (uint8_t)(blockAlign >> 8);
			return wave;
		}
	}
	return {};
}

const char *const DirectShowRefusal = u8"MP3 のデータではないため DirectShow での変換は行いません";
const char *const BlockAlignRefusal =
	u8"WAVE ファイルのブロックサイズがサンプルと合わないため Windows のデコーダーには渡しません";
const char *const ChunkRefusal =
	u8"WAVE ファイルのチャンクをたどっても data チャンクに届かないため Windows のデコーダーには渡しません";
const char *const RangeRefusal = u8"WAVE ファイルのチャンネル数、サンプリングレート、サンプルのビット数のいずれかが範囲外のため "
                                 u8"Windows のデコーダーには渡しません";
const char *const DataRefusal =
	u8"WAVE ファイルの data チャンクにサンプルが 1 ブロック分もないため Windows のデコーダーには渡しません";
const char *const AnyWaveRefusal = u8"Windows のデコーダーには渡しません";

// One chunk of a WAVE file: the size its head gives (which a damaged file
// need not hold to) and the body as it lies.
struct WaveChunk
{
	std::string Id;
	uint32_t Size;
	std::vector<uint8_t> Body;
};

uint32_t ReadU32At(const std::vector<uint8_t> &bytes, size_t at)
{
	return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

// The chunks after "WAVE" of an intact RIFF or RF64 file; of an RF64 one
// without its "ds64", whose data size goes to the "data" chunk.
std::vector<WaveChunk> WaveChunks(const std::vector<uint8_t> &wave)
{
	std::vector<WaveChunk> chunks;
	uint32_t rf64DataSize = 0xFFFFFFFF;
	for (size_t at = 12; at + 8 <= wave.size();)
	{
		std::string id(wave.begin() + at, wave.begin() + at + 4);
		uint32_t size = ReadU32At(wave, at + 4);
		if (id == "ds64")
			rf64DataSize = ReadU32At(wave, at + 16);
		else if (id == "data" && size == 0xFFFFFFFF)
			size = rf64DataSize;
		size_t end = at + 8 + size < wave.size() ? at + 8 + size : wave.size();
		if (id != "ds64")
			chunks.push_back({id, size, std::vector<uint8_t>(wave.begin() + at + 8, wave.begin() + end)});
		at += 8 + (size_t)size + (size & 1);
	}
	return chunks;
}

WaveChunk *FindChunk(std::vector<WaveChunk> &chunks, const char *id)
{
	for (auto &chunk : chunks)
		if (chunk.Id == id)
			return &chunk;
	return nullptr;
}

// The chunks as a file again, each body padded to an even size: a RIFF
// file, or an RF64 one whose "ds64" gives the data size (its "data" head
// then says 0xFFFFFFFF) and holds a table of that many further chunk sizes.
std::vector<uint8_t> JoinWave(const std::vector<WaveChunk> &chunks, bool rf64, uint32_t ds64TableEntries = 0)
{
	std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
	const WaveChunk *data = nullptr;
	for (auto &chunk : chunks)
		if (chunk.Id == "data")
			data = &chunk;
	if (rf64)
	{
		memcpy(bytes.data(), "RF64", 4);
		std::vector<uint8_t> ds64;
		SoundTest_Put64(ds64, 0);
		SoundTest_Put64(ds64, data != nullptr ? data->Size : 0);
		SoundTest_Put64(ds64, 0);
		SoundTest_Put32(ds64, ds64TableEntries);
		for (uint32_t i = 0; i < ds64TableEntries; i++)
		{
			ds64.insert(ds64.end(), {'L', 'I', 'S', 'T'});
			SoundTest_Put64(ds64, 0x100000000ull + i);
		}
		bytes.insert(bytes.end(), {'d', 's', '6', '4'});
		SoundTest_Put32(bytes, (uint32_t)ds64.size());
		bytes.insert(bytes.end(), ds64.begin(), ds64.end());
	}
	for (auto &chunk : chunks)
	{
		bytes.insert(bytes.end(), chunk.Id.begin(), chunk.Id.end());
		SoundTest_Put32(bytes, rf64 && &chunk == data ? 0xFFFFFFFF : chunk.Size);
		bytes.insert(bytes.end(), chunk.Body.begin(), chunk.Body.end());
		if (chunk.Body.size() & 1)
			bytes.push_back(0);
	}
	uint32_t riffSize = rf64 ? 0xFFFFFFFF : (uint32_t)bytes.size() - 8;
	memcpy(bytes.data() + 4, &riffSize, 4);
	return bytes;
}

// A fixture's chunks with a "LIST" chunk of 26 bytes (an INFO comment) put
// before its data, as many writers place one.
std::vector<WaveChunk> WithListChunk(std::vector<WaveChunk> chunks)
{
	const char comment[] = "ZqLib fixture";
	std::vector<uint8_t> list = {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T'};
	SoundTest_Put32(list, sizeof(comment));
	list.insert(list.end(), comment, comment + sizeof(comment));
	for (size_t i = 0; i < chunks.size(); i++)
		if (chunks[i].Id == "data")
		{
			chunks.insert(chunks.begin() + i, WaveChunk{"LIST", (uint32_t)list.size(), list});
			break;
		}
	return chunks;
}

void Put16At(std::vector<uint8_t> &bytes, size_t at, uint16_t value)
{
	bytes[at] = (uint8_t)value;
	bytes[at + 1] = (uint8_t)(value >> 8);
}

void Put32At(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
	Put16At(bytes, at, (uint16_t)value);
	Put16At(bytes, at + 2, (uint16_t)(value >> 16));
}

// Offsets of the fields in a "fmt " body.
const size_t FormatChannels = 2, FormatRate = 4, FormatBytesPerSecond = 8, FormatBlockAlign = 12, FormatBits = 14,
             FormatExtraSize = 16, FormatValidBits = 18;

// A fixture's chunks with the "fmt " body grown to 19 bytes: one extra
// byte after the 18-byte head, as its extra size says.
std::vector<WaveChunk> WithOddFormat(std::vector<WaveChunk> chunks)
{
	WaveChunk &format = *FindChunk(chunks, "fmt ");
	format.Body.resize(18, 0);
	format.Body.resize(19, 0x5A);
	Put16At(format.Body, FormatExtraSize, 1);
	format.Size = 19;
	return chunks;
}

// A fixture's chunks with its plain "fmt " body written in the extensible
// form: the same counts, all bits valid, the front channels, and the tag as
// the sub-format.
std::vector<WaveChunk> AsExtensible(std::vector<WaveChunk> chunks)
{
	WaveChunk &format = *FindChunk(chunks, "fmt ");
	uint16_t tag = (uint16_t)(format.Body[0] | format.Body[1] << 8);
	uint16_t bits = (uint16_t)(format.Body[FormatBits] | format.Body[FormatBits + 1] << 8);
	format.Body.resize(16);
	Put16At(format.Body, 0, WAVE_FORMAT_EXTENSIBLE);
	SoundTest_Put16(format.Body, 22);
	SoundTest_Put16(format.Body, bits);
	SoundTest_Put32(format.Body, 3);
	SoundTest_Put32(format.Body, tag);
	const uint8_t rest[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
	format.Body.insert(format.Body.end(), rest, rest + sizeof(rest));
	format.Size = (uint32_t)format.Body.size();
	return chunks;
}

// A file with the pad byte after the odd body of its first chunk with the
// id taken out, as a writer that leaves pads out makes it.
std::vector<uint8_t> WithoutPadAfter(std::vector<uint8_t> bytes, const char *id)
{
	for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ReadU32At(bytes, at + 4) + (ReadU32At(bytes, at + 4) & 1))
		if (memcmp(&bytes[at], id, 4) == 0)
		{
			uint32_t size = ReadU32At(bytes, at + 4);
			if (size & 1)
				bytes.erase(bytes.begin() + at + 8 + size);
			break;
		}
	Put32At(bytes, 4, (uint32_t)bytes.size() - 8);
	return bytes;
}

// A fixture's chunks up to its "data" chunk, which keeps the first held
// bytes of its body and says it has size bytes.
std::vector<WaveChunk> WithDataCut(std::vector<WaveChunk> chunks, uint32_t size, size_t held)
{
	for (size_t i = 0; i < chunks.size(); i++)
		if (chunks[i].Id == "data")
		{
			chunks.resize(i + 1);
			chunks[i].Size = size;
			chunks[i].Body.resize(held);
			break;
		}
	return chunks;
}

// The WAVE fixtures the damaged files are made from, each with its chunks
// and whether it is written as RF64.
struct WaveSource
{
	const char *Name;
	std::vector<WaveChunk> Chunks;
	bool Rf64;
};

std::vector<WaveSource> WaveSources()
{
	std::vector<WaveChunk> msadpcm = WaveChunks(SoundTest_ReadFile("msadpcm.wav"));
	return {
		{"pcm8.wav with a LIST chunk", WithListChunk(WaveChunks(SoundTest_ReadFile("pcm8.wav"))), false},
		{"float32.wav with a LIST chunk", WithListChunk(WaveChunks(SoundTest_ReadFile("float32.wav"))), false},
		{"alaw.wav", WaveChunks(SoundTest_ReadFile("alaw.wav")), false},
		{"ulaw.wav", WaveChunks(SoundTest_ReadFile("ulaw.wav")), false},
		{"msadpcm.wav", msadpcm, false},
		{"ima.wav", WaveChunks(SoundTest_ReadFile("ima.wav")), false},
		{"rf64.wav", WaveChunks(SoundTest_ReadFile("rf64.wav")), true},
		{"msadpcm.wav as RF64", msadpcm, true},
	};
}

struct DamagedWave
{
	std::string Name;
	std::vector<uint8_t> Bytes;
	const char *Refusal; // the log line that says why
};

// Wine reports a process that a platform parser ended (an assertion in its
// Unix half) as one that exited with 0: the child that runs the damaged files
// ends with this code, and only after the last of them.
const int EveryDamagedWaveRefused = 42;

// Runs in a child process. Sets each damaged file up, as it is and behind
// each form of leading tags, and so again headed by each identifier the
// parsers read as "RIFF", on a thread of its own, with every decoder but
// the library's own WAVE decoder (which reads plain samples of any channel
// count itself), and a deadline of ten seconds (a refusal is a walk over a few
// bytes, but a loaded machine may stall a thread for a second); writes each
// file that was not refused with its log line to the standard error, and
// exits with EveryDamagedWaveRefused when there is none.
void RefuseDamagedWaves(const std::vector<DamagedWave> &rows)
{
	// The log file starts anew in each process: the child's goes elsewhere,
	// and an earlier child's is gone before the first mark.
	CreateDirectoryA("DamagedWaves", NULL);
	SetCurrentDirectoryA("DamagedWaves");
	DeleteFileA("Log.txt");
	int failed = 0;
	for (const char *id : RiffHeadIds)
		for (auto &tags : LeadingTagForms())
			for (auto &row : rows)
			{
				std::vector<uint8_t> bytes = row.Bytes;
				if (!WithRiffHeadId(id, bytes))
					continue;
				size_t mark = TestLog_Mark();
				int result = SetupOnThread(BehindTags(tags, bytes), ZQ_SOUNDCONV_SKIP_WAVE, 10000);
				bool logged = TestLog_Since(mark).find(row.Refusal) != std::string::npos;
				if (result != -1 || !logged)
				{
					failed++;
					fprintf(stderr, "%s%s%s: %s\n", row.Name.c_str(), tags.Name,
					        strcmp(id, "RIFF") == 0 ? "" : (std::string(", headed ") + id).c_str(),
					        result == SetupHangs ? "not refused within ten seconds"
					        : result != -1       ? "decoded"
					                             : "refused without its log line");
				}
			}
	fflush(stderr);
	exit(failed == 0 ? EveryDamagedWaveRefused : 1);
}

} // namespace

TEST_F(ConvertWin, AcmDecodesCompressedWaveFiles)
{
	struct
	{
		const char *Wave, *Raw;
		uint16_t Channels;
		uint32_t Rate;
		double Tolerance; // RMS on the 16-bit scale against sox's decoding
	} files[] = {
		{"ima.wav", "ima.raw", 1, 22050, 64.0},
		{"msadpcm.wav", "msadpcm.raw", 2, 22050, 64.0},
		{"ulaw.wav", "ulaw.raw", 1, 8000, 1.0},
	};
	for (auto &f : files)
	{
		SCOPED_TRACE(f.Wave);
		std::vector<uint8_t> wave = SoundTest_ReadFile(f.Wave);
		ASSERT_GT(wave.size(), 500u) << "made at build time";
		TestConverter c(wave);
		ASSERT_EQ(c.Setup(), 0);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_ACM) << "the WAVE decoder leaves it to ACM";
		EXPECT_EQ(c.Record.OutFormat.wFormatTag, 1);
		EXPECT_EQ(c.Record.OutFormat.nChannels, f.Channels);
		EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, f.Rate);
		EXPECT_EQ(c.Record.OutFormat.wBitsPerSample, 16);
		EXPECT_EQ(c.Record.DecoderState.Acm.TotalSamples, -1);
		std::vector<int16_t> raw = SoundTest_Int16(SoundTest_ReadFile(f.Raw));
		int64_t size = SoundConv_GetOutputSize(&c.Record);
		std::vector<int16_t> out = SoundTest_Int16(c.ConvertAll(1000));
		EXPECT_GE(size, (int64_t)out.size() * 2);
		EXPECT_NEAR((double)out.size(), (double)raw.size(), raw.size() * 0.05);
		EXPECT_LT(SoundTest_RmsDifference(out, raw), f.Tolerance);
	}
}

// The WAVE decoder leaves the extensible format to the Windows decoders;
// Wine's ACM offers no conversion of it, its DirectShow does.
TEST_F(ConvertWin, ExtensibleFormatGoesToThePlatformDecoders)
{
	TestConverter c(SoundTest_ReadFile("ext24.wav"));
	ASSERT_EQ(c.Setup(), 0);
	EXPECT_NE(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_WAVE);
	EXPECT_EQ(c.Record.OutFormat.wFormatTag, 1);
	EXPECT_EQ(c.Record.OutFormat.nChannels, 2);
	EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, 44100u);
	std::vector<uint8_t> out = c.ConvertAll();
	if (c.Record.OutFormat.wBitsPerSample == 24)
		EXPECT_TRUE(out == SoundTest_ReadFile("pcm24.raw")) << "the same samples as the plain file";
	else
		EXPECT_EQ(out.size() / c.Record.OutFormat.nBlockAlign, 66150u / 6);
}

// Through Media Foundation, whose duration is in 100 ns: a length that is
// no whole number of them still gives every frame, and whole frames.
TEST_F(ConvertWin, MediaFoundationGivesEveryFrameOfAnExtensibleFile)
{
	TestConverter c(SoundTest_ReadFile("ext24odd.wav"));
	ASSERT_EQ(c.Setup(MediaFoundationOnly), 0);
	ASSERT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION);
	const int64_t frameBytes = c.Record.OutFormat.nBlockAlign;
	EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), 11111 * frameBytes);
	std::vector<uint8_t> out = c.ConvertAll();
	EXPECT_EQ((int64_t)out.size(), 11111 * frameBytes);
	if (c.Record.OutFormat.wBitsPerSample == 24)
	{
		EXPECT_TRUE(out == SoundTest_ReadFile("ext24odd.raw")) << "the same samples as sox reads";
	}
}

TEST_F(ConvertWin, AcmReadsTheFormatAfterABextChunkOnly)
{
	// A u-law file's format and data, rewritten with a chunk before "fmt ".
	std::vector<uint8_t> ulaw = SoundTest_ReadFile("ulaw.wav");
	ASSERT_GT(ulaw.size(), 500u);
	std::vector<uint8_t> fmt(ulaw.begin() + 20, ulaw.begin() + 20 + ulaw[16]);
	std::vector<uint8_t> data(1000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * 13);
	for (const char *first : {"bext", "LIST"})
	{
		SCOPED_TRACE(first);
		TestConverter c(RiffWriter().Chunk(first, std::vector<uint8_t>(34, 'b')).Chunk("fmt ", fmt).Chunk("data", data).Bytes());
		int isBext = first[0] == 'b';
		ASSERT_EQ(c.Setup(AcmOnly), isBext ? 0 : -1);
		if (isBext)
		{
			EXPECT_EQ(c.ConvertAll().size(), 2000u);
		}
	}
	// A format whose extra bytes are not all there is refused.
	std::vector<uint8_t> shortFormat = fmt;
	shortFormat.resize(18);
	shortFormat[16] = 40;
	TestConverter c(RiffWriter().Chunk("fmt ", shortFormat).Chunk("data", data).Bytes());
	EXPECT_EQ(c.Setup(AcmOnly), -1);
}

TEST_F(ConvertWin, AcmSeeksBackThroughTheLoopStream)
{
	std::vector<uint8_t> wave = SoundTest_ReadFile("ima.wav");
	TestConverter whole(wave);
	ASSERT_EQ(whole.Setup(AcmOnly), 0);
	std::vector<uint8_t> reference = whole.ConvertAll();
	ASSERT_GT(reference.size(), 8000u);

	TestConverter c(wave);
	ASSERT_EQ(c.Setup(AcmOnly), 0);
	AcmDecoderState &a = c.Record.DecoderState.Acm;
	uint8_t piece[500];
	// Without a loop point the loop stream stays where it is.
	ASSERT_EQ(SoundConv_Convert(&c.Record, piece, sizeof(piece)), 500);
	EXPECT_EQ(a.LoopStreamOutPosition, 0);
	EXPECT_EQ(a.LoopStreamSourcePosition, 0);

	// With one it decodes ahead, one block a step, until it is within
	// 10240 bytes of the point.
	const int64_t loopSample = 1000 + 10240 / 2 + 3000;
	SoundConv_SetLoopPosition(&c.Record, loopSample);
	EXPECT_EQ(c.Record.LoopBytePosition, loopSample * 2);
	while (c.Record.OutPosition < (int64_t)reference.size() - 1000)
		ASSERT_GT(SoundConv_Convert(&c.Record, piece, sizeof(piece)), 0);
	int64_t loopOut = a.LoopStreamOutPosition, loopSource = a.LoopStreamSourcePosition;
	EXPECT_GT(loopOut, 0);
	EXPECT_LE(loopOut, loopSample * 2);
	EXPECT_GE(loopOut, loopSample * 2 - 10240 - 20000);

	// Back to a point at or after the loop stream: it goes on from there.
	int64_t target = loopOut / 2 + 10;
	ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, target), 0);
	EXPECT_EQ(c.Record.OutPosition, target * 2);
	EXPECT_GE(a.SourceReadPosition, loopSource) << "not decoded from the start";
	std::vector<uint8_t> tail = c.ConvertAll(777);
	EXPECT_TRUE(tail == std::vector<uint8_t>(reference.begin() + target * 2, reference.end()));

	// Back before it: decoded again from the start.
	ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, 100), 0);
	tail = c.ConvertAll(777);
	EXPECT_TRUE(tail == std::vector<uint8_t>(reference.begin() + 200, reference.end()));
}

TEST_F(ConvertWin, Mp3FrameHeaders)
{
	struct
	{
		uint8_t Bytes[4];
		int Result, Version, Layer, Rate, Bitrate, Channels, Length, Samples;
	} cases[] = {
		{{0xFF, 0xFB, 0x90, 0x44}, 0, 0, 2, 44100, 128, 2, 417, 1152},   // MPEG-1 Layer III
		{{0xFF, 0xFB, 0x92, 0xC4}, 0, 0, 2, 44100, 128, 1, 418, 1152},   // padded, mono
		{{0xFF, 0xF3, 0xD4, 0x44}, 0, 1, 2, 24000, 144, 2, 432, 576},    // MPEG-2 Layer III at 144 kbit/s
		{{0xFF, 0xE3, 0x18, 0x44}, 0, 2, 2, 8000, 8, 2, 72, 576},        // MPEG 2.5 Layer III
		{{0xFF, 0xFD, 0x90, 0x44}, 0, 0, 1, 44100, 160, 2, 522, 1152},   // MPEG-1 Layer II
		{{0xFF, 0xFF, 0x80, 0x44}, 0, 0, 0, 44100, 256, 2, 276, 384},    // MPEG-1 Layer I
		{{0xFF, 0xEB, 0x90, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},             // reserved version
		{{0xFF, 0xF9, 0x90, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},             // reserved layer
		{{0xFF, 0xFB, 0xF0, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},             // bitrate index 15
		{{0xFF, 0xFB, 0x9C, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},             // rate index 3
		{{0xFE, 0xFB, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},             // no sync
		{{0xFF, 0xDB, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},
		{{0xFF, 0xFB, 0x00, 0x44}, 0, 0, 2, 44100, 0, 2, 0, 1152},       // free format: length 0
	};
	for (auto &t : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << (int)t.Bytes[1] << " " << (int)t.Bytes[2]);
		Mp3FrameInfo info = {};
		ASSERT_EQ(SoundConv_ParseMp3FrameHeader(t.Bytes, &info), t.Result);
		if (t.Result != 0)
			continue;
		EXPECT_EQ(info.VersionIndex, t.Version);
		EXPECT_EQ(info.LayerIndex, t.Layer);
		EXPECT_EQ(info.SampleRate, t.Rate);
		EXPECT_EQ(info.Bitrate, t.Bitrate);
		EXPECT_EQ(info.ChannelCount, t.Channels);
		EXPECT_EQ(info.FrameLength, t.Length);
		EXPECT_EQ(info.SamplesPerFrame, t.Samples);
	}
}

TEST_F(ConvertWin, Mp3ThroughAcm)
{
	struct
	{
		const char *File;
		uint16_t Channels;
		uint32_t Rate;
		int SamplesPerFrame;
		double Seconds;
	} files[] = {{"tone.mp3", 2, 44100, 1152, 1.0}, {"mpeg2.mp3", 1, 22050, 576, 1.0}};
	for (auto &f : files)
	{
		SCOPED_TRACE(f.File);
		std::vector<uint8_t> mp3 = SoundTest_ReadFile(f.File);
		ASSERT_GT(mp3.size(), 1000u);
		TestConverter c(mp3);
		ASSERT_EQ(c.Setup(0x7F & ~(ZQ_SOUNDCONV_SKIP_ACM | ZQ_SOUNDCONV_SKIP_MP3ACM)), 0);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_ACM);
		EXPECT_EQ(c.Record.OutFormat.nChannels, f.Channels);
		EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, f.Rate);
		const AcmDecoderState &a = c.Record.DecoderState.Acm;
		EXPECT_EQ(a.SourceFormat->wFormatTag, WAVE_FORMAT_MPEGLAYER3);
		EXPECT_EQ(a.TotalSamples % f.SamplesPerFrame, 0);
		EXPECT_EQ(c.Record.DataPosition, 0) << "lame writes no tag here";
		int64_t size = SoundConv_GetOutputSize(&c.Record);
		EXPECT_EQ(size, a.TotalSamples * c.Record.OutFormat.nBlockAlign);
		// The frames hold the tone plus the encoder's padding.
		EXPECT_NEAR((double)a.TotalSamples, f.Seconds * f.Rate, 4000.0);
		std::vector<int16_t> out = SoundTest_Int16(c.ConvertAll());
		EXPECT_LE((int64_t)out.size() * 2, size);
		EXPECT_NEAR((double)out.size() / f.Channels, f.Seconds * f.Rate, 4000.0);
		EXPECT_NEAR(SoundTest_CrossingsPerSecond(out, f.Channels, (int)f.Rate), 880.0, 10.0);
	}
}

TEST_F(ConvertWin, Mp3TagsAndLeadingFramesOfALowerRate)
{
	std::vector<uint8_t> tone = SoundTest_ReadFile("tone.mp3"), low = SoundTest_ReadFile("mpeg2.mp3");
	ASSERT_GT(tone.size(), 1000u);
	const int Mp3Only = 0x7F & ~ZQ_SOUNDCONV_SKIP_MP3ACM;

	// An ID3v2.4 tag with a footer: the frames start after both.
	std::vector<uint8_t> tagged = Mp3Id3v2(4, 0x10, 300);
	std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 44};
	tagged.insert(tagged.end(), footer.begin(), footer.end());
	tagged.insert(tagged.end(), tone.begin(), tone.end());
	// An ID3v1 tag at the end is no part of the data.
	std::vector<uint8_t> v1(128, ' ');
	v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
	tagged.insert(tagged.end(), v1.begin(), v1.end());
	{
		TestConverter c(tagged);
		ASSERT_EQ(c.Setup(Mp3Only), 0);
		EXPECT_EQ(c.Record.DataPosition, 320);
		EXPECT_EQ(c.Record.DataSize, (int64_t)tone.size());
	}

	// Frames of 22.05 kHz before those of 44.1 kHz: decoding starts at the
	// first frame of the highest rate.
	size_t lead = 0;
	for (int frame = 0; frame < 3; frame++)
	{
		Mp3FrameInfo info;
		ASSERT_EQ(SoundConv_ParseMp3FrameHeader(low.data() + lead, &info), 0);
		EXPECT_EQ(info.SampleRate, 22050);
		lead += info.FrameLength;
	}
	std::vector<uint8_t> mixed(low.begin(), low.begin() + lead);
	mixed.insert(mixed.end(), tone.begin(), tone.end());
	TestConverter c(mixed);
	ASSERT_EQ(c.Setup(Mp3Only), 0);
	EXPECT_EQ(c.Record.DataPosition, (int64_t)lead);
	EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, 44100u);
	EXPECT_EQ(c.Record.OutFormat.nChannels, 2);

	// A free-format frame declines.
	std::vector<uint8_t> free = tone;
	free[2] &= 0x0F;
	TestConverter f(free);
	EXPECT_EQ(f.Setup(Mp3Only), -1);
}

TEST_F(ConvertWin, WithoutAcmItsDecodersDecline)
{
	ASSERT_EQ(SoundConv_UnloadAcm(), 0);
	for (const char *file : {"ima.wav", "tone.mp3"})
	{
		TestConverter c(SoundTest_ReadFile(file));
		EXPECT_EQ(c.Setup(0x7F & ~(ZQ_SOUNDCONV_SKIP_ACM | ZQ_SOUNDCONV_SKIP_MP3ACM)), -1) << file;
	}
	EXPECT_EQ(SoundConv_LoadAcm(), 0);
}

TEST_F(ConvertWin, Mp3ThroughDirectShowIsHandedOutFromMemory)
{
	std::vector<uint8_t> mp3 = SoundTest_ReadFile("tone.mp3");
	TestConverter c(mp3);
	ASSERT_EQ(c.Setup(DirectShowOnly), 0);
	EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_MEMORYPCM);
	const MemoryPcmDecoderState &m = c.Record.DecoderState.MemoryPcm;
	std::vector<uint8_t> pcm(m.Pcm, m.Pcm + m.PcmSize);
	EXPECT_EQ(SoundConv_GetOutputSize(&c.Record), (int64_t)m.PcmSize);
	EXPECT_TRUE(c.ConvertAll(70000) == pcm);
	ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, 1000), 0);
	std::vector<uint8_t> tail = c.ConvertAll();
	EXPECT_TRUE(tail == std::vector<uint8_t>(pcm.begin() + 4000, pcm.end()));
	ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, m.PcmSize), 0);
	EXPECT_EQ(c.ConvertAll().size(), 0u) << "past the held PCM";
}

// Only data that starts like MP3 (an ID3v2 tag or an MPEG audio frame
// header) reaches the DirectShow decoder, which declares whatever it is given
// MPEG-1 audio: the platform's parser never returns on a damaged WAVE.
TEST_F(ConvertWin, OnlyDataThatStartsLikeMp3ReachesDirectShow)
{
	std::vector<uint8_t> tone = SoundTest_ReadFile("tone.mp3");
	ASSERT_GT(tone.size(), 1000u);
	ASSERT_EQ(tone[0], 0xFF);
	ASSERT_EQ(tone[1], 0xFB) << "MPEG-1 Layer III";

	// Frame headers with a reserved layer, bit-rate or sample-rate field,
	// no frame sync, too few bytes for a header.
	auto withHead = [&](std::vector<uint8_t> head) {
		std::vector<uint8_t> bytes = tone;
		std::copy(head.begin(), head.end(), bytes.begin());
		return bytes;
	};
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
	} refused[] = {
		{"layer 00", withHead({0xFF, 0xF9, tone[2], tone[3]})},
		{"bit-rate index 15", withHead({0xFF, 0xFB, (uint8_t)(0xF0 | (tone[2] & 0x0F)), tone[3]})},
		{"sample-rate index 3", withHead({0xFF, 0xFB, (uint8_t)(tone[2] | 0x0C), tone[3]})},
		{"no frame sync", withHead({0xFF, 0x1B})},
		{"too short", {0xFF, 0xFB, 0x90}},
	};
	for (auto &t : refused)
	{
		SCOPED_TRACE(t.Name);
		size_t mark = TestLog_Mark();
		EXPECT_EQ(SetupOnThread(t.Bytes, DirectShowOnly), -1);
		std::string log = TestLog_Since(mark);
		EXPECT_NE(log.find(DirectShowRefusal), std::string::npos) << log;
		EXPECT_EQ(log.find(u8"グラフの構築に失敗しました"), std::string::npos) << "never handed to DirectShow";
	}

	// MP3 files still reach it: from a frame header (MPEG-1 and MPEG-2
	// ones) and after an ID3v2 tag (with a footer in version 4).
	std::vector<uint8_t> tagged3 = Mp3Id3v2(3, 0, 200), tagged4 = Mp3Id3v2(4, 0x10, 300);
	tagged3.insert(tagged3.end(), tone.begin(), tone.end());
	std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 44};
	tagged4.insert(tagged4.end(), footer.begin(), footer.end());
	tagged4.insert(tagged4.end(), tone.begin(), tone.end());
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
		uint16_t Channels;
		uint32_t Rate;
	} accepted[] = {
		{"tone.mp3", tone, 2, 44100},
		{"mpeg2.mp3", SoundTest_ReadFile("mpeg2.mp3"), 1, 22050},
		{"ID3v2.3 tag", tagged3, 2, 44100},
		{"ID3v2.4 tag with a footer", tagged4, 2, 44100},
	};
	for (auto &t : accepted)
	{
		SCOPED_TRACE(t.Name);
		size_t mark = TestLog_Mark();
		TestConverter c(t.Bytes);
		ASSERT_EQ(c.Setup(DirectShowOnly), 0) << TestLog_Since(mark);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_MEMORYPCM);
		EXPECT_EQ(c.Record.OutFormat.nChannels, t.Channels);
		EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, t.Rate);
		EXPECT_NEAR(SoundTest_CrossingsPerSecond(SoundTest_Int16(c.ConvertAll()), t.Channels, (int)t.Rate), 880.0,
		            10.0);
		EXPECT_EQ(TestLog_Since(mark).find(DirectShowRefusal), std::string::npos);
	}
}

// A WAVE whose block align is not a frame of its samples reaches no
// platform decoder (neither platform parser returns on it): the whole chain
// refuses it, and in good time. (Intact WAVE files still reach Media
// Foundation: its tests below.)
TEST_F(ConvertWin, AWaveWithADamagedBlockAlignIsRefusedByEveryDecoder)
{
	struct
	{
		const char *Name;
		uint16_t BlockAlign;
		uint32_t DataBytes;
	} damaged[] = {
		{"block align larger than the data", 4096, 1200},
		{"block align 0xFFFF, all the data", 0xFFFF, 0xFFFFFFFF},
		{"block align of one channel", 3, 0xFFFFFFFF},
	};
	for (auto &t : damaged)
	{
		SCOPED_TRACE(t.Name);
		std::vector<uint8_t> wave = WaveWithBlockAlign(t.BlockAlign, t.DataBytes);
		ASSERT_FALSE(wave.empty()) << "made from ext24.wav, made at build time";
		size_t mark = TestLog_Mark();
		EXPECT_EQ(SetupOnThread(wave, 0), -1) << "refused, not left hanging";
		std::string log = TestLog_Since(mark);
		EXPECT_NE(log.find(BlockAlignRefusal), std::string::npos) << log;
		EXPECT_EQ(log.find(DirectShowRefusal), std::string::npos) << "refused before any platform decoder";
	}
}

// Damaged WAVE files made from the fixtures, of the kinds that the platform's
// own parsers do not survive (under Wine they never return, or end the
// process), each refused before any platform decoder with its log line:
// chunks that no longer lead from "fmt " to "data" (a LIST or fact chunk
// whose size runs past the file, is halved or is 2; a "ds64" of the wrong
// size; an odd "fmt " without its pad byte); with the chunks intact, a format
// whose fields contradict each other, or whose counts or sample size are out
// of range; and data that holds no whole block. Each file is tried as it is
// and behind each form of leading ID3v2 tags, where the parsers find it too;
// and each RIFF file again headed "AVF0", which the parsers read as "RIFF".
TEST_F(ConvertWin, DamagedWaveFilesReachNoPlatformParser)
{
	std::vector<DamagedWave> rows;
	std::vector<WaveSource> sources = WaveSources();
	for (auto &source : sources)
	{
		ASSERT_NE(FindChunk(source.Chunks, "data"), nullptr) << source.Name << ", made at build time";
		uint32_t fileSize = (uint32_t)JoinWave(source.Chunks, source.Rf64).size();
		for (const char *id : {"LIST", "fact"})
		{
			if (FindChunk(source.Chunks, id) == nullptr)
				continue;
			uint32_t bodySize = (uint32_t)FindChunk(source.Chunks, id)->Body.size();
			struct
			{
				const char *Name;
				uint32_t Size;
			} sizes[] = {{"past the file", fileSize}, {"halved", bodySize / 2}, {"2", 2}};
			for (auto &size : sizes)
			{
				std::vector<WaveChunk> chunks = source.Chunks;
				FindChunk(chunks, id)->Size = size.Size;
				rows.push_back({std::string(source.Name) + ", " + id + " size " + size.Name,
				                JoinWave(chunks, source.Rf64), ChunkRefusal});
			}
		}
	}
	ASSERT_EQ(rows.size(), 27u) << "LIST in pcm8, float32 and rf64; fact in float32, the four codecs and RF64";

	// Format fields (offsets in the "fmt " body: 12 block align, 18 samples
	// per block) set against the samples, the chunks left intact.
	struct
	{
		const char *Source;
		size_t Offset;
		uint16_t Value;
		const char *What;
	} fields[] = {
		{"msadpcm.wav", 12, 0xFFFF, "block align 65535"},
		{"msadpcm.wav", 12, 1023, "block align a byte short"},
		{"msadpcm.wav", 18, 1013, "one sample a block more"},
		{"ima.wav", 12, 0xFFFF, "block align 65535"},
		{"ima.wav", 18, 504, "one sample a block less"},
		{"alaw.wav", 12, 2, "block align of two samples"},
		{"alaw.wav", 12, 0xFFFF, "block align 65535"},
		{"ulaw.wav", 12, 2, "block align of two samples"},
		{"pcm8.wav with a LIST chunk", 12, 5, "block align of five samples"},
		{"float32.wav with a LIST chunk", 12, 4, "block align of one channel"},
		{"rf64.wav", 12, 0xFFFF, "block align 65535"},
		{"msadpcm.wav as RF64", 12, 0xFFFF, "block align 65535"},
	};
	for (auto &f : fields)
		for (auto &source : sources)
			if (strcmp(source.Name, f.Source) == 0)
			{
				std::vector<WaveChunk> chunks = source.Chunks;
				Put16At(FindChunk(chunks, "fmt ")->Body, f.Offset, f.Value);
				rows.push_back(
					{std::string(f.Source) + ", " + f.What, JoinWave(chunks, source.Rf64), BlockAlignRefusal});
			}
	ASSERT_EQ(rows.size(), 27u + 12u);

	// Counts and sample sizes out of range, each with a block align (and
	// bytes a second) that match them, so that only the range refuses them;
	// and extensible formats whose sub-format is cut short or holds more
	// valid bits than its samples.
	struct Field
	{
		size_t Offset;
		uint32_t Value;
		int Bytes; // 2 or 4
	};
	struct
	{
		const char *Source, *What;
		std::vector<Field> Fields;
	} ranges[] = {
		{"ext24.wav", "9 channels", {{FormatChannels, 9, 2}, {FormatBlockAlign, 27, 2}, {FormatBytesPerSecond, 27 * 44100, 4}}},
		{"ext24.wav", "64 channels", {{FormatChannels, 64, 2}, {FormatBlockAlign, 192, 2}, {FormatBytesPerSecond, 192 * 44100, 4}}},
		{"ext24.wav", "255 channels", {{FormatChannels, 255, 2}, {FormatBlockAlign, 765, 2}, {FormatBytesPerSecond, 765 * 44100, 4}}},
		{"ext24.wav", "4096 channels", {{FormatChannels, 4096, 2}, {FormatBlockAlign, 12288, 2}, {FormatBytesPerSecond, 12288u * 44100, 4}}},
		{"float32.wav as extensible", "64 channels", {{FormatChannels, 64, 2}, {FormatBlockAlign, 256, 2}, {FormatBytesPerSecond, 256 * 44100, 4}}},
		{"float32.wav with a LIST chunk", "4096 channels", {{FormatChannels, 4096, 2}, {FormatBlockAlign, 16384, 2}, {FormatBytesPerSecond, 16384u * 44100, 4}}},
		{"pcm8.wav with a LIST chunk", "9 channels", {{FormatChannels, 9, 2}, {FormatBlockAlign, 9, 2}, {FormatBytesPerSecond, 9 * 22050, 4}}},
		{"gsm.wav", "9 channels", {{FormatChannels, 9, 2}}},
		{"float32.wav as extensible", "65528 bits", {{FormatBits, 65528, 2}, {FormatValidBits, 65528, 2}, {FormatBlockAlign, 16382, 2}, {FormatBytesPerSecond, 16382u * 44100, 4}}},
		{"float32.wav with a LIST chunk", "65528 bits", {{FormatBits, 65528, 2}, {FormatBlockAlign, 16382, 2}, {FormatBytesPerSecond, 16382u * 44100, 4}}},
		{"float32.wav with a LIST chunk", "16 bits", {{FormatBits, 16, 2}, {FormatBlockAlign, 4, 2}, {FormatBytesPerSecond, 4 * 44100, 4}}},
		{"pcm8.wav with a LIST chunk", "40 bits", {{FormatBits, 40, 2}, {FormatBlockAlign, 5, 2}, {FormatBytesPerSecond, 5 * 22050, 4}}},
		{"ext24.wav", "20 bits in 3 bytes", {{FormatBits, 20, 2}}},
		{"ext24.wav", "32 valid bits of 24", {{FormatValidBits, 32, 2}}},
		{"ext24.wav", "no sub-format", {{FormatExtraSize, 0, 2}}},
		{"alaw.wav", "16 bits", {{FormatBits, 16, 2}}},
		{"msadpcm.wav", "8 bits", {{FormatBits, 8, 2}}},
		{"ima.wav", "5 bits", {{FormatBits, 5, 2}}},
		{"ext24.wav", "a rate of 0", {{FormatRate, 0, 4}, {FormatBytesPerSecond, 0, 4}}},
		{"ext24.wav", "a rate of 400000", {{FormatRate, 400000, 4}, {FormatBytesPerSecond, 400000 * 6, 4}}},
		{"alaw.wav", "no bytes a second", {{FormatBytesPerSecond, 0, 4}}},
	};
	for (auto &r : ranges)
	{
		std::vector<WaveChunk> chunks;
		if (strcmp(r.Source, "ext24.wav") == 0 || strcmp(r.Source, "gsm.wav") == 0)
			chunks = WaveChunks(SoundTest_ReadFile(r.Source));
		else if (strcmp(r.Source, "float32.wav as extensible") == 0)
			chunks = AsExtensible(WaveChunks(SoundTest_ReadFile("float32.wav")));
		for (auto &source : sources)
			if (strcmp(source.Name, r.Source) == 0)
				chunks = source.Chunks;
		ASSERT_NE(FindChunk(chunks, "fmt "), nullptr) << r.Source;
		for (auto &field : r.Fields)
		{
			if (field.Bytes == 2)
				Put16At(FindChunk(chunks, "fmt ")->Body, field.Offset, (uint16_t)field.Value);
			else
				Put32At(FindChunk(chunks, "fmt ")->Body, field.Offset, field.Value);
		}
		rows.push_back({std::string(r.Source) + ", " + r.What, JoinWave(chunks, false), RangeRefusal});
	}
	ASSERT_EQ(rows.size(), 27u + 12u + 21u);

	// Data that holds no whole block: an empty "data" chunk, a file that
	// ends right after the "data" head, a block less one byte.
	for (const char *name : {"alaw.wav", "ulaw.wav", "msadpcm.wav"})
	{
		std::vector<WaveChunk> chunks = WaveChunks(SoundTest_ReadFile(name));
		ASSERT_NE(FindChunk(chunks, "data"), nullptr) << name;
		uint32_t size = FindChunk(chunks, "data")->Size;
		uint16_t blockAlign = FindChunk(chunks, "fmt ")->Body[FormatBlockAlign];
		blockAlign |= FindChunk(chunks, "fmt ")->Body[FormatBlockAlign + 1] << 8;
		rows.push_back({std::string(name) + ", empty data", JoinWave(WithDataCut(chunks, 0, 0), false), DataRefusal});
		rows.push_back(
			{std::string(name) + ", the file ending at the data head", JoinWave(WithDataCut(chunks, size, 0), false),
			 DataRefusal});
		if (blockAlign > 1)
			rows.push_back({std::string(name) + ", a block less a byte",
			                JoinWave(WithDataCut(chunks, blockAlign - 1u, blockAlign - 1u), false), DataRefusal});
	}
	ASSERT_EQ(rows.size(), 27u + 12u + 21u + 7u);

	// RF64 whose "ds64" size is not its 28 bytes (the platform's parser
	// skips the chunk by it); an odd "fmt " without its pad byte.
	for (auto &source : sources)
	{
		if (!source.Rf64)
			continue;
		std::vector<uint8_t> bytes = JoinWave(source.Chunks, true);
		ASSERT_EQ(memcmp(&bytes[12], "ds64", 4), 0);
		struct
		{
			const char *Name;
			uint32_t Size;
		} sizes[] = {{"29", 29}, {"40", 40}, {"past the file", (uint32_t)bytes.size()}};
		for (auto &size : sizes)
		{
			std::vector<uint8_t> damaged = bytes;
			Put32At(damaged, 16, size.Size);
			rows.push_back({std::string(source.Name) + ", ds64 size " + size.Name, damaged, ChunkRefusal});
		}
	}
	rows.push_back({"alaw.wav with a 19-byte format and no pad byte",
	                WithoutPadAfter(JoinWave(WithOddFormat(WaveChunks(SoundTest_ReadFile("alaw.wav"))), false), "fmt "),
	                ChunkRefusal});
	ASSERT_EQ(rows.size(), 27u + 12u + 21u + 7u + 7u);

	// A parser that ends the process would end the test run with it, so the
	// files go to a child process; it names on its standard error each file
	// that was not refused.
	EXPECT_EXIT(RefuseDamagedWaves(rows), testing::ExitedWithCode(EveryDamagedWaveRefused), "");
}

// The intact fixtures (also with a LIST chunk, as RF64, in a codec the
// library does not know, with an odd "fmt " and its pad byte, with an odd
// "data" and its pad byte at the end of the file, with a "ds64" table) still
// decode through the decoder that took them before; and handed to the
// platform's parsers alone, they still reach them, and the parsers return.
TEST_F(ConvertWin, IntactWaveFilesKeepTheirDecoders)
{
	const int PlatformParsersOnly = 0x7F & ~(ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW | ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION);
	const int Declined = -1;
	std::vector<WaveChunk> pcm8 = WaveChunks(SoundTest_ReadFile("pcm8.wav"));
	std::vector<WaveChunk> float32 = WaveChunks(SoundTest_ReadFile("float32.wav"));
	std::vector<WaveChunk> msadpcm = WaveChunks(SoundTest_ReadFile("msadpcm.wav"));
	std::vector<WaveChunk> rf64 = WaveChunks(SoundTest_ReadFile("rf64.wav"));
	std::vector<WaveChunk> alaw = WaveChunks(SoundTest_ReadFile("alaw.wav"));
	struct
	{
		const char *Name;
		std::vector<uint8_t> Bytes;
		int Kind, PlatformKind; // with every decoder, and with the platform's parsers alone
		uint32_t Rate, BlockFrames; // a compressed block may pad the last frames
	} files[] = {
		{"pcm8.wav", SoundTest_ReadFile("pcm8.wav"), ZQ_SOUNDCONV_KIND_WAVE, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION,
		 22050, 1},
		{"pcm8.wav with a LIST chunk", JoinWave(WithListChunk(pcm8), false), ZQ_SOUNDCONV_KIND_WAVE,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 22050, 1},
		{"float32.wav with a LIST chunk", JoinWave(WithListChunk(float32), false), ZQ_SOUNDCONV_KIND_WAVE,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 44100, 1},
		{"rf64.wav", SoundTest_ReadFile("rf64.wav"), ZQ_SOUNDCONV_KIND_WAVE, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION,
		 44100, 1},
		{"alaw.wav", SoundTest_ReadFile("alaw.wav"), ZQ_SOUNDCONV_KIND_ACM, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 8000,
		 1},
		{"ulaw.wav", SoundTest_ReadFile("ulaw.wav"), ZQ_SOUNDCONV_KIND_ACM, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 8000,
		 1},
		{"msadpcm.wav", SoundTest_ReadFile("msadpcm.wav"), ZQ_SOUNDCONV_KIND_ACM, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION,
		 22050, 1012},
		// Media Foundation under Wine here decodes no IMA ADPCM.
		{"ima.wav", SoundTest_ReadFile("ima.wav"), ZQ_SOUNDCONV_KIND_ACM, Declined, 22050, 505},
		{"ext24.wav", SoundTest_ReadFile("ext24.wav"), ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 44100, 1},
		{"msadpcm.wav as RF64", JoinWave(msadpcm, true), ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 22050, 1012},
		{"gsm.wav", SoundTest_ReadFile("gsm.wav"), ZQ_SOUNDCONV_KIND_ACM, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 8000,
		 320},
		// An odd "fmt " body followed by its pad byte.
		{"pcm8.wav with a 19-byte format", JoinWave(WithOddFormat(pcm8), false), ZQ_SOUNDCONV_KIND_WAVE,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 22050, 1},
		{"alaw.wav with a 19-byte format", JoinWave(WithOddFormat(alaw), false), ZQ_SOUNDCONV_KIND_ACM,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 8000, 1},
		// An odd-sized "data" chunk that ends the file with its pad byte.
		{"alaw.wav with an odd number of samples", JoinWave(WithDataCut(alaw, 1999, 1999), false),
		 ZQ_SOUNDCONV_KIND_ACM, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 8000, 1},
		{"msadpcm.wav with a byte cut off its data", JoinWave(WithDataCut(msadpcm, 6143, 6143), false),
		 ZQ_SOUNDCONV_KIND_ACM, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 22050, 1012},
		// A "ds64" with a table of further chunk sizes.
		{"rf64.wav with a ds64 table entry", JoinWave(rf64, true, 1), ZQ_SOUNDCONV_KIND_WAVE,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 44100, 1},
		{"msadpcm.wav as RF64 with a ds64 table entry", JoinWave(msadpcm, true, 1), ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION,
		 ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION, 22050, 1012},
	};
	// These also behind each form of leading ID3v2 tags, which the platform's
	// parsers skip, and headed "AVF0" in place of "RIFF", which they read as
	// the same: to them (DirectShow takes the files first, as they start
	// like MP3), and to Media Foundation alone, they give the samples that
	// the parsers give of the file as written. (Only ACM reads IMA
	// ADPCM, and only at the start of a file; Wine's two parsers decode MS
	// ADPCM to different lengths, and float samples with dither.)
	const std::vector<std::string> behindTags = {"rf64.wav", "ext24.wav", "gsm.wav",
	                                             "alaw.wav with an odd number of samples"};
	for (auto &f : files)
	{
		SCOPED_TRACE(f.Name);
		ASSERT_GT(f.Bytes.size(), 400u) << "made at build time";
		size_t mark = TestLog_Mark();
		{
			TestConverter c(f.Bytes);
			ASSERT_EQ(c.Setup(), 0) << TestLog_Since(mark);
			EXPECT_EQ(c.Record.DecoderKind, f.Kind);
			EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, f.Rate);
			ASSERT_GT(c.Record.OutFormat.nBlockAlign, 0);
			// A quarter of a second of two tones.
			int64_t frames = (int64_t)c.ConvertAll().size() / c.Record.OutFormat.nBlockAlign;
			EXPECT_GE(frames, (int64_t)(f.Rate / 4 - f.BlockFrames));
			EXPECT_LE(frames, (int64_t)(f.Rate / 4 + f.BlockFrames));
		}
		{
			// A parser that never returns leaves its thread behind.
			SetupOutcome platform = DecodeOnThread(f.Bytes, PlatformParsersOnly, 10000);
			ASSERT_NE(platform.Result, SetupHangs) << "the platform's parsers never returned";
			EXPECT_EQ(platform.Result == 0 ? platform.Kind : Declined, f.PlatformKind);
			if (platform.Result == 0)
			{
				EXPECT_GT(platform.Decoded.size(), 0u);
			}
			bool alsoBehindTags = std::count(behindTags.begin(), behindTags.end(), f.Name) > 0;
			for (const char *id : RiffHeadIds)
				for (auto &tags : LeadingTagForms())
					for (int flags : {PlatformParsersOnly, MediaFoundationOnly})
					{
						std::vector<uint8_t> bytes = f.Bytes;
						bool asWritten = strcmp(id, "RIFF") == 0;
						if (!alsoBehindTags || (asWritten && tags.Bytes.empty()) || !WithRiffHeadId(id, bytes))
							continue;
						SCOPED_TRACE(std::string(tags.Name) + (asWritten ? "" : std::string(", headed ") + id) +
						             (flags == MediaFoundationOnly ? ", Media Foundation" : ""));
						SetupOutcome tagged = DecodeOnThread(BehindTags(tags, bytes), flags, 10000);
						EXPECT_NE(tagged.Result, SetupHangs) << "the platform's parsers never returned";
						EXPECT_EQ(tagged.Result, 0);
						EXPECT_TRUE(tagged.Decoded == platform.Decoded)
							<< tagged.Decoded.size() << " bytes against " << platform.Decoded.size();
					}
		}
		std::string log = TestLog_Since(mark);
		EXPECT_EQ(log.find(AnyWaveRefusal), std::string::npos) << log;
	}
}

// What is no WAVE behind leading ID3v2 tags goes on as before: MP3 behind
// each form of tags decodes to the samples of the file without them, through
// ACM and through DirectShow. And a WAVE that the platform's parsers never
// return on, after a head that they take for no tag (a size byte with its
// top bit set, a version or revision of 255) or inside a tag that runs past
// the end of the file, is not refused: the parsers do not read it either, so
// it goes on to DirectShow, as what starts like MP3, and they return.
TEST_F(ConvertWin, WhatIsNoWaveBehindLeadingTagsGoesOnAsBefore)
{
	std::vector<uint8_t> tone = SoundTest_ReadFile("tone.mp3");
	ASSERT_GT(tone.size(), 1000u);
	for (int flags : {0, DirectShowOnly})
	{
		SCOPED_TRACE(flags == 0 ? "every decoder" : "DirectShow");
		SetupOutcome plain = DecodeOnThread(tone, flags);
		ASSERT_EQ(plain.Result, 0);
		EXPECT_EQ(plain.Kind, flags == 0 ? ZQ_SOUNDCONV_KIND_ACM : ZQ_SOUNDCONV_KIND_MEMORYPCM);
		for (auto &tags : LeadingTagForms())
		{
			SCOPED_TRACE(std::string("tone.mp3") + tags.Name);
			SetupOutcome tagged = DecodeOnThread(BehindTags(tags, tone), flags);
			EXPECT_EQ(tagged.Result, 0);
			EXPECT_EQ(tagged.Kind, plain.Kind);
			EXPECT_TRUE(tagged.Decoded == plain.Decoded)
				<< tagged.Decoded.size() << " bytes against " << plain.Decoded.size();
		}
	}

	std::vector<uint8_t> damaged = WaveWithBlockAlign(4096, 1200);
	ASSERT_FALSE(damaged.empty()) << "made from ext24.wav, made at build time";
	std::vector<uint8_t> notSyncSafe = Mp3Id3v2(3, 0, 256), version255 = Mp3Id3v2(0xFF, 0, 100),
	                     revision255 = Mp3Id3v2(3, 0, 100), pastTheFile = Mp3Id3v2(3, 0, 0);
	// 0x80 in the last size byte: 256 with the top bit taken off, where the
	// WAVE lies.
	notSyncSafe[9] = 0x80;
	revision255[4] = 0xFF;
	uint32_t pastSize = (uint32_t)damaged.size() + 1;
	for (int i = 0; i < 4; i++)
		pastTheFile[6 + i] = (uint8_t)((pastSize >> (21 - 7 * i)) & 0x7F);
	struct
	{
		const char *Name;
		std::vector<uint8_t> Head;
	} heads[] = {
		{"a size byte with the top bit set", notSyncSafe},
		{"version 255", version255},
		{"revision 255", revision255},
		{"a tag one byte longer than the rest of the file", pastTheFile},
	};
	for (auto &h : heads)
	{
		SCOPED_TRACE(h.Name);
		std::vector<uint8_t> bytes = h.Head;
		bytes.insert(bytes.end(), damaged.begin(), damaged.end());
		size_t mark = TestLog_Mark();
		EXPECT_NE(SetupOnThread(bytes, ZQ_SOUNDCONV_SKIP_WAVE, 10000), SetupHangs)
			<< "the platform's parsers never returned";
		std::string log = TestLog_Since(mark);
		EXPECT_EQ(log.find(AnyWaveRefusal), std::string::npos) << log;
		EXPECT_EQ(log.find(DirectShowRefusal), std::string::npos) << log;
	}
}

TEST_F(ConvertWin, MediaFoundationDecodes)
{
	struct
	{
		const char *File, *Raw;
		uint16_t Channels;
		uint32_t Rate;
	} files[] = {{"pcm16.wav", "pcm16.raw", 2, 44100}, {"tone.mp3", NULL, 2, 44100}};
	for (auto &f : files)
	{
		SCOPED_TRACE(f.File);
		TestConverter c(SoundTest_ReadFile(f.File));
		ASSERT_EQ(c.Setup(MediaFoundationOnly), 0);
		EXPECT_EQ(c.Record.DecoderKind, ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION);
		EXPECT_EQ(c.Record.OutFormat.nChannels, f.Channels);
		EXPECT_EQ(c.Record.OutFormat.nSamplesPerSec, f.Rate);
		EXPECT_EQ(c.Record.OutFormat.wBitsPerSample, 16);
		EXPECT_EQ(c.Record.WorkBufferSize % c.Record.OutFormat.nBlockAlign, 0);
		EXPECT_GE(c.Record.WorkBufferSize, 4096);
		int64_t size = SoundConv_GetOutputSize(&c.Record);
		std::vector<uint8_t> out = c.ConvertAll(3000);
		EXPECT_NEAR((double)out.size(), (double)size, c.Record.OutFormat.nAvgBytesPerSec * 0.1);
		std::vector<int16_t> samples = SoundTest_Int16(out);
		if (f.Raw != NULL)
			EXPECT_TRUE(out == SoundTest_ReadFile(f.Raw)) << "PCM goes through unchanged";
		else
			EXPECT_NEAR(SoundTest_CrossingsPerSecond(samples, f.Channels, (int)f.Rate), 880.0, 10.0);

		// A seek into the middle of a decoded sample starts at the next
		// sample that begins at or after the target.
		ASSERT_EQ(SoundConv_SetSampleTime(&c.Record, 5000), 0);
		// (The decoder's time stamps of an MP3 need not start at 0.)
		std::vector<uint8_t> tail = c.ConvertAll(3000);
		EXPECT_GT(tail.size(), 0u);
		EXPECT_LT(tail.size(), out.size());
		if (f.Raw != NULL)
		{
			size_t start = out.size() - tail.size();
			EXPECT_GE(start, 5000u * 4);
			EXPECT_LT(start, 5000u * 4 + 44100);
			EXPECT_TRUE(tail == std::vector<uint8_t>(out.begin() + start, out.end()));
		}
	}
}

// The byte stream alone, over a memory stream.
TEST_F(ConvertWin, MediaFoundationByteStream)
{
	EnsureSystemApisBound();
	ASSERT_EQ(SoundConv_EnsureMediaFoundationStarted(), 0);
	std::vector<uint8_t> bytes(1000);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = (uint8_t)i;
	StreamSource source = {*File_GetMemStreamTable(), File_MemStreamOpen(bytes.data(), 1000)};
	Zq_SoundConvertMFByteStream *stream = Zq_SoundConvertMFByteStream::CreateByteStream(&source, 1000);
	ASSERT_NE(stream, nullptr);

	DWORD capabilities = 0;
	EXPECT_EQ(stream->GetCapabilities(&capabilities), S_OK);
	EXPECT_EQ(capabilities, 5u);
	EXPECT_EQ(stream->SetLength(5), E_NOTIMPL);
	EXPECT_EQ(stream->Write(NULL, 0, NULL), E_NOTIMPL);
	EXPECT_EQ(stream->BeginWrite(NULL, 0, NULL, NULL), E_NOTIMPL);
	EXPECT_EQ(stream->EndWrite(NULL, NULL), E_NOTIMPL);
	EXPECT_EQ(stream->Flush(), E_NOTIMPL);
	QWORD length = 0, position = 0;
	EXPECT_EQ(stream->GetLength(&length), S_OK);
	EXPECT_EQ(length, 1000u);

	IMFAttributes *attributes = NULL;
	ASSERT_EQ(stream->QueryInterface(IID_IMFAttributes, (void **)&attributes), S_OK);
	EXPECT_NE((void *)attributes, (void *)stream);
	attributes->Release();
	IUnknown *unknown = NULL;
	EXPECT_EQ(stream->QueryInterface(IID_IMFMediaSource, (void **)&unknown), E_NOINTERFACE);
	EXPECT_EQ(unknown, nullptr);
	EXPECT_EQ(stream->QueryInterface(IID_IUnknown, NULL), E_INVALIDARG);

	// Reads, seeks and the end.
	BYTE buffer[100];
	ULONG read = 0;
	BOOL end = TRUE;
	EXPECT_EQ(stream->Seek(msoBegin, 950, 0, &position), S_OK);
	EXPECT_EQ(position, 950u);
	EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
	EXPECT_FALSE(end);
	EXPECT_EQ(stream->Read(buffer, 100, &read), S_OK);
	EXPECT_EQ(read, 50u);
	EXPECT_EQ(buffer[0], (BYTE)950);
	EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
	EXPECT_TRUE(end);
	EXPECT_EQ(stream->Seek((MFBYTESTREAM_SEEK_ORIGIN)2, 0, 0, &position), E_INVALIDARG);
	EXPECT_EQ(stream->Seek(msoCurrent, -900, 0, &position), S_OK);
	EXPECT_EQ(position, 100u);

	// Without a worker an asynchronous read is refused, not left waiting.
	EXPECT_NE(stream->BeginRead(buffer, 10, NULL, NULL), S_OK);
	EXPECT_EQ(stream->Close(), S_OK);
	EXPECT_EQ(stream->Close(), S_OK) << "no worker to stop";
	EXPECT_EQ(stream->Release(), 0u);
	File_MemStreamClose(source.Data);
}
