// ZqSoundConvertWin.cpp
// The Windows sound decoders: ACM, MP3 through ACM, PCM decoded whole into
// memory (filled by the DirectShow MP3 decoder) and Media Foundation.

#include "ZqSoundConvertWin.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSoundConvert.h"
#include "ZqUseCStrmBaseFilter.h"

#include <mferror.h>
#include <string.h>

namespace
{

// Source bytes handed to ACM per conversion.
const uint32_t AcmSourceChunk = 2048;
// The loop stream stops this many output bytes before the loop point.
const int64_t LoopStreamLead = 10240;
// The largest "fmt " body the ACM decoder takes: the 18-byte head and
// the most extra bytes cbSize can announce.
const uint32_t MaxFormatSize = 18 + 0xFFFF;
// The first capacity of the Media Foundation sample copy.
const int32_t SampleBufferStart = 4096;
const int64_t HundredNsPerSecond = 10000000;

struct AcmFunctions
{
	HMODULE Dll;
	decltype(&::acmFormatSuggest) FormatSuggest;
	decltype(&::acmStreamOpen) StreamOpen;
	decltype(&::acmStreamClose) StreamClose;
	decltype(&::acmMetrics) Metrics;
	decltype(&::acmStreamPrepareHeader) StreamPrepareHeader;
	decltype(&::acmStreamConvert) StreamConvert;
	decltype(&::acmStreamUnprepareHeader) StreamUnprepareHeader;
	decltype(&::acmStreamSize) StreamSize;
};

struct ConvertWinState
{
	AcmFunctions Acm;
	int32_t MediaFoundationStarted;
};

ConvertWinState ConvertWin;

template <typename T> void BindFunction(HMODULE dll, const char *name, T *function, int *missing)
{
	*function = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
	if (*function == NULL)
		*missing = 1;
}

// ---- ACM ----

HACMSTREAM OpenAcmStream(AcmDecoderState &a, WAVEFORMATEX *out)
{
	HACMSTREAM stream = NULL;
	if (ConvertWin.Acm.StreamOpen(&stream, NULL, a.SourceFormat, out, NULL, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
		return NULL;
	return stream;
}

void CloseAcmStream(HACMSTREAM *stream)
{
	if (*stream != NULL)
		ConvertWin.Acm.StreamClose(*stream, 0);
	*stream = NULL;
}

// Releases everything an ACM or MP3 set-up made.
void ReleaseAcmState(AcmDecoderState &a)
{
	if (ConvertWin.Acm.StreamClose != NULL)
	{
		CloseAcmStream(&a.MainStream);
		CloseAcmStream(&a.LoopStream);
	}
	Mem_Free(a.SourceFormat);
	Mem_Free(a.LoopBuffer);
	Mem_Free(a.SourceData);
	a.SourceFormat = NULL;
	a.LoopBuffer = NULL;
	a.SourceData = NULL;
}

int DeclineAcm(AcmDecoderState &a)
{
	ReleaseAcmState(a);
	return -1;
}

void ClearAcmState(AcmDecoderState &a)
{
	Mem_Fill(&a, 0, sizeof(a));
	a.TotalSamples = -1;
}

// Converts one block of at most AcmSourceChunk source bytes from the
// stream's source position: 0 with the output bytes, or -1 when the header
// cannot be prepared.
int ConvertAcmBlock(AcmDecoderState &a, HACMSTREAM stream, int64_t *sourcePosition, uint8_t *destination,
                    uint32_t destinationSize, uint32_t *output)
{
	ACMSTREAMHEADER header;
	Mem_Fill(&header, 0, sizeof(header));
	header.cbStruct = sizeof(header);
	int64_t left = a.SourceDataSize - *sourcePosition;
	header.pbSrc = a.SourceData + *sourcePosition;
	header.cbSrcLength = left < (int64_t)AcmSourceChunk ? (DWORD)left : AcmSourceChunk;
	header.pbDst = destination;
	header.cbDstLength = destinationSize;
	*output = 0;
	if (ConvertWin.Acm.StreamPrepareHeader(stream, &header, 0) != 0)
		return -1;
	if (ConvertWin.Acm.StreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN) == 0)
	{
		// What a codec reports is kept inside what it was given.
		DWORD used = header.cbSrcLengthUsed < header.cbSrcLength ? header.cbSrcLengthUsed : header.cbSrcLength;
		*sourcePosition += used;
		*output = header.cbDstLengthUsed < destinationSize ? header.cbDstLengthUsed : destinationSize;
	}
	ConvertWin.Acm.StreamUnprepareHeader(stream, &header, 0);
	return 0;
}

// Reads the data into memory, opens both streams and allocates the loop
// buffer: 0, or -1.
int FinishAcmSetup(SoundConvertRecord *c, int64_t workBufferSize)
{
	AcmDecoderState &a = c->DecoderState.Acm;
	if (c->DataSize <= 0 || c->DataSize > 0x7FFFFFFF)
		return -1;
	a.SourceData = (uint8_t *)Mem_Allocate((uint32_t)c->DataSize, __FILE__, __LINE__);
	if (a.SourceData == NULL)
		return -1;
	SoundConv_SourceSeek(c, c->DataPosition);
	a.SourceDataSize = (int32_t)SoundConv_SourceRead(c, a.SourceData, (uint32_t)c->DataSize);
	a.SourceReadPosition = 0;
	SoundConv_SourceSeek(c, c->DataPosition);
	a.MainStream = OpenAcmStream(a, &c->OutFormat);
	if (a.MainStream == NULL)
		return -1;
	a.LoopStream = OpenAcmStream(a, &c->OutFormat);
	if (a.LoopStream == NULL)
		return -1;
	if (c->OutFormat.nBlockAlign == 0 || workBufferSize < c->OutFormat.nBlockAlign || workBufferSize > 0x7FFFFFFF)
		return -1;
	c->WorkBufferSize = workBufferSize;
	a.LoopBuffer = (uint8_t *)Mem_Allocate((uint32_t)workBufferSize, __FILE__, __LINE__);
	if (a.LoopBuffer == NULL)
		return -1;
	c->DecoderKind = ZQ_SOUNDCONV_KIND_ACM;
	return 0;
}

int SuggestPcm(SoundConvertRecord *c)
{
	Mem_Fill(&c->OutFormat, 0, sizeof(WAVEFORMATEX));
	c->OutFormat.wFormatTag = WAVE_FORMAT_PCM;
	return ConvertWin.Acm.FormatSuggest(NULL, c->DecoderState.Acm.SourceFormat, &c->OutFormat,
	                                    sizeof(WAVEFORMATEX), ACM_FORMATSUGGESTF_WFORMATTAG) == 0
	           ? 0
	           : -1;
}

// ---- MP3 ----

const int16_t Mp3Bitrates[5][16] = {
	{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // MPEG-1 Layer I
	{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // MPEG-1 Layer II
	{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // MPEG-1 Layer III
	{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},    // MPEG-2 and 2.5 Layer I
	{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},         // MPEG-2 and 2.5 Layer II, III
};

const int32_t Mp3Rates[3] = {44100, 48000, 32000};

// One pass over the frames.
struct Mp3Pass
{
	int64_t FirstFrame; // -1 while none
	Mp3FrameInfo First;
	int64_t TotalSamples;
	int64_t EndPosition;
	int32_t HighestRate;
	int32_t HitEnd; // the stream ended inside the walk
};

// Walks the frames of data[start, limit) (the stream's bytes up to its
// end in size): 0, or -1 when a header is malformed or, in the second pass,
// changes its channel count or rate.
int WalkMp3Frames(const uint8_t *data, int64_t size, int64_t start, int64_t limit, int secondPass,
                  int32_t wantedRate, Mp3Pass *pass)
{
	pass->FirstFrame = -1;
	pass->TotalSamples = 0;
	pass->EndPosition = start;
	pass->HitEnd = 0;
	int64_t position = start;
	for (;;)
	{
		// The next frame sync.
		for (;;)
		{
			if (position + 1 >= size)
			{
				pass->HitEnd = 1;
				return 0;
			}
			if (data[position] == 0xFF && (data[position + 1] & 0xE0) == 0xE0)
				break;
			position += data[position] == 0xFF ? 2 : 1;
		}
		if (position + 4 > size)
		{
			pass->HitEnd = 1;
			return 0;
		}
		Mp3FrameInfo info;
		if (SoundConv_ParseMp3FrameHeader(data + position, &info) != 0 || info.FrameLength <= 0)
			return -1;
		if (!secondPass)
		{
			if (pass->FirstFrame < 0)
			{
				pass->FirstFrame = position;
				pass->First = info;
			}
			if (info.SampleRate > pass->HighestRate)
				pass->HighestRate = info.SampleRate;
		}
		else if (pass->FirstFrame < 0)
		{
			if (info.SampleRate == wantedRate)
			{
				pass->FirstFrame = position;
				pass->First = info;
			}
		}
		else if (info.ChannelCount != pass->First.ChannelCount || info.SampleRate != pass->First.SampleRate)
			return -1;
		// Frames before the first one of the second pass are never decoded.
		if (!secondPass || pass->FirstFrame >= 0)
			pass->TotalSamples += info.SamplesPerFrame;
		int64_t next = position + info.FrameLength;
		pass->EndPosition = next < limit ? next : limit;
		if (next >= limit)
			return 0;
		position = next;
	}
}

// Whether the stream starts like MP3: with an ID3v2 tag, or with an MPEG
// audio frame header whose layer, bit-rate and sample-rate fields are valid.
// The stream is left at 0.
int StartsLikeMp3(SoundConvertRecord *c)
{
	uint8_t head[4];
	SoundConv_SourceSeek(c, 0);
	uint32_t got = SoundConv_SourceRead(c, head, sizeof(head));
	SoundConv_SourceSeek(c, 0);
	if (got >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
		return 1;
	Mp3FrameInfo info;
	return got == sizeof(head) && SoundConv_ParseMp3FrameHeader(head, &info) == 0;
}

// What a WAVE stream is for the platform's decoders: ACM's codecs and the
// WAVE parsers of Media Foundation and DirectShow, which may never return on
// a damaged file, or end the process over one. A WAVE reaches them only as
// the library reads it intact.
enum WaveCheckResult
{
	WaveCheckPassed,       // an intact WAVE, or no RIFF or RF64 WAVE at all
	WaveChunksBroken,      // its chunks do not lead from "fmt " to a "data" head
	WaveFormatOutOfRange,  // a count or sample size out of range, or a format cut short
	WaveFormatContradicts, // format fields that its format fixes disagree
	WaveDataTooShort,      // less than one whole block after the "data" head
};

// The tag that fixes the layout of a format: that of the sub-format for an
// extensible format of a known tag (which names it in the first field of a
// sub-format that is otherwise this), else the format's own.
uint32_t LayoutTag(const WAVEFORMATEXTENSIBLE &format)
{
	static const GUID KnownSubFormat = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
	if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
	    memcmp(&format.SubFormat.Data2, &KnownSubFormat.Data2, sizeof(GUID) - sizeof(KnownSubFormat.Data1)) == 0)
		return format.SubFormat.Data1;
	return format.Format.wFormatTag;
}

// Whether the counts of a format are in range: one to eight channels, a rate
// up to 384 kHz, bytes a second and a block size, every extra byte that the
// head announces inside the body, and bits per sample that the tag allows:
// whole bytes of integer samples up to 32 bits or of 32- or 64-bit floats,
// 8 for A-law and µ-law, 4 for MS ADPCM, 3 or 4 for IMA ADPCM; an extensible
// format holds its sub-format, and no more valid bits than its samples.
int WaveFormatInRange(const WAVEFORMATEXTENSIBLE &format, uint32_t bodySize)
{
	const WAVEFORMATEX &f = format.Format;
	if (bodySize < 16 || f.nChannels == 0 || f.nChannels > 8 || f.nSamplesPerSec == 0 ||
	    f.nSamplesPerSec > 384000 || f.nAvgBytesPerSec == 0 || f.nBlockAlign == 0)
		return 0;
	if (bodySize >= sizeof(WAVEFORMATEX) && sizeof(WAVEFORMATEX) + f.cbSize > bodySize)
		return 0;
	if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
	{
		const uint32_t extensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
		if (bodySize < sizeof(WAVEFORMATEXTENSIBLE) || f.cbSize < extensibleExtra ||
		    format.Samples.wValidBitsPerSample > f.wBitsPerSample)
			return 0;
	}
	uint32_t bits = f.wBitsPerSample;
	switch (LayoutTag(format))
	{
	case WAVE_FORMAT_PCM:
		return bits == 8 || bits == 16 || bits == 24 || bits == 32;
	case WAVE_FORMAT_IEEE_FLOAT:
		return bits == 32 || bits == 64;
	case WAVE_FORMAT_ALAW:
	case WAVE_FORMAT_MULAW:
		return bits == 8;
	case WAVE_FORMAT_ADPCM:
		return bits == 4;
	case WAVE_FORMAT_IMA_ADPCM:
		return bits == 3 || bits == 4;
	default:
		return 1;
	}
}

// Whether the block align of a format in range follows from its tag: for
// plain samples one frame, for A-law and µ-law one 8-bit sample a channel,
// for MS and IMA ADPCM the block that the samples per block in the extra
// bytes fill. Other formats pass.
int WaveBlockAlignAgrees(const WAVEFORMATEXTENSIBLE &format, uint32_t bodySize)
{
	const WAVEFORMATEX &f = format.Format;
	uint32_t channels = f.nChannels, blockAlign = f.nBlockAlign;
	// Both ADPCM formats give their samples per block right after the
	// WAVEFORMATEX head, where the extensible form has its own.
	uint32_t samplesPerBlock = format.Samples.wSamplesPerBlock;
	int hasSamplesPerBlock = bodySize >= 20 && f.cbSize >= 2;
	switch (LayoutTag(format))
	{
	case WAVE_FORMAT_PCM:
	case WAVE_FORMAT_IEEE_FLOAT:
	case WAVE_FORMAT_ALAW:
	case WAVE_FORMAT_MULAW:
		return channels * (f.wBitsPerSample / 8) == blockAlign;
	case WAVE_FORMAT_ADPCM:
		// A block starts with a head of 7 bytes a channel (predictor, delta
		// and two samples); every further sample takes 4 bits.
		return hasSamplesPerBlock && blockAlign >= 7 * channels &&
		       samplesPerBlock == (blockAlign - 7 * channels) * 2 / channels + 2;
	case WAVE_FORMAT_IMA_ADPCM:
		// A block starts with a head of 4 bytes a channel (a sample, the step
		// index and a spare byte); then 32-bit words of 4-bit (or 3-bit)
		// samples, channel by channel.
		return hasSamplesPerBlock && blockAlign >= 4 * channels &&
		       samplesPerBlock == (blockAlign - 4 * channels) * 8 / (f.wBitsPerSample * channels) + 1;
	default:
		return 1;
	}
}

// The format of a "fmt " body of bodySize bytes, of which the first
// min(bodySize, 40) are given, against the rule above.
WaveCheckResult CheckWaveFormat(const void *body, uint32_t bodySize)
{
	static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "the extensible format block is packed");
	WAVEFORMATEXTENSIBLE format;
	Mem_Fill(&format, 0, sizeof(format));
	Mem_Copy(&format, body, bodySize < sizeof(format) ? bodySize : (uint32_t)sizeof(format));
	if (!WaveFormatInRange(format, bodySize))
		return WaveFormatOutOfRange;
	if (!WaveBlockAlignAgrees(format, bodySize))
		return WaveFormatContradicts;
	return WaveCheckPassed;
}

// What the library reads of a RIFF or RF64 WAVE stream for the platform's
// decoders.
struct WaveLayout
{
	WAVEFORMATEXTENSIBLE Format; // the first bytes of the "fmt " body, the rest zero
	uint32_t FormatSize;         // the size of the whole body
	int64_t DataPosition;        // the body of "data"
	int64_t DataSize;            // its size as the head (or "ds64") says
	int64_t StreamLength;
};

// An ID3v2 tag's head: "ID3", the version and revision, the flags and the
// size of the body in four bytes of seven bits each; a footer, when the
// flags announce one, repeats the head after the body.
const int64_t Id3v2HeadSize = 10;
const uint8_t Id3v2FooterFlag = 0x10;

// Where the platform's parser looks for the stream's contents: past every
// ID3v2 tag in a row at the start, each its head, its body and a footer when
// its flags announce one (whatever its version). A head whose version or
// revision is 255, or whose size has a byte with the top bit set, is no
// tag; a tag that runs past the end hides whatever it holds, and the stream
// is then read from the start. 0 for a stream with no leading tag.
int64_t PositionBehindId3v2Tags(SoundConvertRecord *c, int64_t streamLength)
{
	int64_t position = 0;
	uint8_t head[Id3v2HeadSize];
	for (;;)
	{
		if (SoundConv_SourceSeek(c, position) != 0 || SoundConv_SourceRead(c, head, sizeof(head)) != sizeof(head) ||
		    head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] == 0xFF || head[4] == 0xFF ||
		    ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
			return position;
		int64_t tagSize = Id3v2HeadSize + (((int64_t)head[6] * 128 + head[7]) * 128 + head[8]) * 128 + head[9];
		if (head[5] & Id3v2FooterFlag)
			tagSize += Id3v2HeadSize;
		// The head was read, so that position + 10 is inside the stream.
		if (tagSize > streamLength - position)
			return 0;
		position += tagSize;
	}
}

// Follows the chunks of a WAVE stream as the library reads them, from the
// start (behind leading ID3v2 tags, where the platform's parser finds it, and
// with a head of "AVF0", which that parser reads as "RIFF") to "fmt " ("ds64"
// skipped by its own size) and on from its body and pad byte to the head of
// "data": 1 with the layout (positions from the start of the stream), 0 when
// the chunks lead nowhere, -1 for a stream that is no RIFF or RF64 WAVE. The
// stream is left at 0.
int ReadWaveLayout(SoundConvertRecord *c, WaveLayout *layout)
{
	uint32_t size = 0, dataSize = 0;
	int64_t rf64DataSize;
	int rf64;
	Mem_Fill(layout, 0, sizeof(*layout));
	layout->StreamLength = SoundConv_SourceLength(c);
	SoundConv_SourceSeek(c, PositionBehindId3v2Tags(c, layout->StreamLength));
	int found = SoundConv_WalkToWaveFormat(c, 1, &size, &rf64DataSize, &rf64);
	if (found > 0)
	{
		int64_t body = SoundConv_SourceTell(c);
		uint32_t wanted = size < sizeof(layout->Format) ? size : (uint32_t)sizeof(layout->Format);
		found = SoundConv_SourceRead(c, &layout->Format, wanted) == wanted &&
		        SoundConv_WalkFromFormatToData(c, body, size, rf64DataSize, 0, &dataSize);
		layout->FormatSize = size;
		layout->DataPosition = SoundConv_SourceTell(c);
		layout->DataSize = rf64 ? rf64DataSize : (int64_t)dataSize;
	}
	SoundConv_SourceSeek(c, 0);
	return found;
}

// The rule above over a whole stream: its chunks, its format, and at least
// one whole block after the "data" head. The stream is left at 0.
WaveCheckResult CheckWaveForPlatform(SoundConvertRecord *c)
{
	WaveLayout layout;
	int found = ReadWaveLayout(c, &layout);
	if (found < 0)
		return WaveCheckPassed;
	if (found == 0)
		return WaveChunksBroken;
	WaveCheckResult result = CheckWaveFormat(&layout.Format, layout.FormatSize);
	int64_t held = layout.StreamLength - layout.DataPosition;
	if (result == WaveCheckPassed && (layout.DataSize < held ? layout.DataSize : held) < layout.Format.Format.nBlockAlign)
		result = WaveDataTooShort;
	return result;
}

} // namespace

int64_t SoundConv_ParserStreamLength(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	int64_t position = SoundConv_SourceTell(c);
	WaveLayout layout;
	int found = ReadWaveLayout(c, &layout);
	SoundConv_SourceSeek(c, position);
	if (found > 0 && (layout.DataSize & 1) != 0 && layout.DataPosition + layout.DataSize + 1 == layout.StreamLength)
		return layout.StreamLength - 1;
	return layout.StreamLength;
}

namespace
{

// The log line of a refusal.
void LogWaveRefusal(WaveCheckResult result)
{
	switch (result)
	{
	case WaveChunksBroken:
		Log_AddLineUtf16(L"WAVE ファイルのチャンクをたどっても data チャンクに届かないため Windows のデコーダーには渡しません");
		break;
	case WaveFormatOutOfRange:
		Log_AddLineUtf16(L"WAVE ファイルのチャンネル数、サンプリングレート、サンプルのビット数のいずれかが範囲外のため Windows のデコーダーには渡しません");
		break;
	case WaveFormatContradicts:
		Log_AddLineUtf16(L"WAVE ファイルのブロックサイズがサンプルと合わないため Windows のデコーダーには渡しません");
		break;
	case WaveDataTooShort:
		Log_AddLineUtf16(L"WAVE ファイルの data チャンクにサンプルが 1 ブロック分もないため Windows のデコーダーには渡しません");
		break;
	default:
		break;
	}
}

// ---- Media Foundation ----

template <typename T> void ReleaseCom(T **object)
{
	if (*object != NULL)
		(*object)->Release();
	*object = NULL;
}

void ReleaseMediaFoundationObjects(MediaFoundationDecoderState &m)
{
	ReleaseCom(&m.SourceReader);
	ReleaseCom(&m.CurrentType);
	ReleaseCom(&m.RequestedType);
	ReleaseCom(&m.ByteStream);
}

int MediaFoundationBound(void)
{
	const SystemApiTableRecord &t = SystemApiTable;
	return t.MfplatDll != NULL && t.MfreadwriteDll != NULL && t.MFStartup != NULL &&
	       t.MFCreateSourceReaderFromByteStream != NULL && t.MFCreateMediaType != NULL &&
	       t.MFCreateAttributes != NULL && t.MFCreateAsyncResult != NULL && t.MFInvokeCallback != NULL &&
	       t.MFCreateWaveFormatExFromMFMediaType != NULL;
}

// A sample number as a time in 100-ns units, without overflow.
int64_t SampleToTime(int64_t sample, int64_t rate)
{
	return sample / rate * HundredNsPerSecond + sample % rate * HundredNsPerSecond / rate;
}

void SeekReader(IMFSourceReader *reader, int64_t time)
{
	PROPVARIANT position;
	Mem_Fill(&position, 0, sizeof(position));
	position.vt = VT_I8;
	position.hVal.QuadPart = time;
	reader->SetCurrentPosition(GUID_NULL, position);
}

// Makes the byte stream and the reader over the converter's stream and
// asks for PCM: 0, or -1 with whatever was made released.
int OpenMediaFoundationReader(SoundConvertRecord *c, int64_t streamSize)
{
	MediaFoundationDecoderState &m = c->DecoderState.MediaFoundation;
	m.ByteStream = Zq_SoundConvertMFByteStream::CreateByteStream(&c->Source, streamSize);
	if (m.ByteStream == NULL)
		return -1;
	m.ByteStream->StartWorker();
	const DWORD audio = (DWORD)MF_SOURCE_READER_FIRST_AUDIO_STREAM;
	if (FAILED(SystemApiTable.MFCreateSourceReaderFromByteStream(m.ByteStream, NULL, &m.SourceReader)) ||
	    FAILED(SystemApiTable.MFCreateMediaType(&m.RequestedType)) ||
	    FAILED(m.RequestedType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
	    FAILED(m.RequestedType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) ||
	    FAILED(m.SourceReader->SetCurrentMediaType(audio, NULL, m.RequestedType)) ||
	    FAILED(m.SourceReader->GetCurrentMediaType(audio, &m.CurrentType)) ||
	    FAILED(m.SourceReader->SetStreamSelection(audio, TRUE)))
	{
		ReleaseMediaFoundationObjects(m);
		return -1;
	}
	return 0;
}

// The reader's current output as a WAVEFORMATEX from CoTaskMemAlloc, or
// NULL.
WAVEFORMATEX *CurrentWaveFormat(MediaFoundationDecoderState &m)
{
	WAVEFORMATEX *format = NULL;
	UINT32 size = 0;
	if (FAILED(SystemApiTable.MFCreateWaveFormatExFromMFMediaType(m.CurrentType, &format, &size, 0)))
		return NULL;
	if (format != NULL && size < sizeof(PCMWAVEFORMAT))
	{
		SystemApiTable.CoTaskMemFree(format);
		return NULL;
	}
	return format;
}

} // namespace

// ---- ACM library ----

int SoundConv_LoadAcm(void)
{
	AcmFunctions &f = ConvertWin.Acm;
	if (f.Dll != NULL)
		return 0;
	// From the system directory only, never from beside the program.
	f.Dll = LoadLibraryExW(L"msacm32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
	if (f.Dll == NULL)
		return -1;
	int missing = 0;
	BindFunction(f.Dll, "acmFormatSuggest", &f.FormatSuggest, &missing);
	BindFunction(f.Dll, "acmStreamOpen", &f.StreamOpen, &missing);
	BindFunction(f.Dll, "acmStreamClose", &f.StreamClose, &missing);
	BindFunction(f.Dll, "acmMetrics", &f.Metrics, &missing);
	BindFunction(f.Dll, "acmStreamPrepareHeader", &f.StreamPrepareHeader, &missing);
	BindFunction(f.Dll, "acmStreamConvert", &f.StreamConvert, &missing);
	BindFunction(f.Dll, "acmStreamUnprepareHeader", &f.StreamUnprepareHeader, &missing);
	BindFunction(f.Dll, "acmStreamSize", &f.StreamSize, &missing);
	return missing ? -1 : 0;
}

int SoundConv_UnloadAcm(void)
{
	AcmFunctions &f = ConvertWin.Acm;
	if (f.Dll != NULL)
		FreeLibrary(f.Dll);
	Mem_Fill(&f, 0, sizeof(f));
	return 0;
}

int SoundConv_IsAcmUsable(void)
{
	const AcmFunctions &f = ConvertWin.Acm;
	return f.FormatSuggest != NULL && f.StreamOpen != NULL && f.StreamClose != NULL && f.Metrics != NULL &&
	       f.StreamPrepareHeader != NULL && f.StreamConvert != NULL && f.StreamUnprepareHeader != NULL &&
	       f.StreamSize != NULL;
}

// ---- Dispatch ----

int SoundConv_SetupPlatform(SoundConvertRecord *converter, const StreamSource *, int skipFlags)
{
	SoundConvertRecord *c = converter;
	const int platformDecoders = ZQ_SOUNDCONV_SKIP_ACM | ZQ_SOUNDCONV_SKIP_MP3ACM | ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW |
	                             ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION;
	if ((skipFlags & platformDecoders) == platformDecoders)
		return -1;
	// One rule for every decoder below: a WAVE that the library cannot read
	// intact, at the start or behind ID3v2 tags, reaches none of them.
	WaveCheckResult wave = CheckWaveForPlatform(c);
	if (wave != WaveCheckPassed)
	{
		LogWaveRefusal(wave);
		return -1;
	}
	if (!(skipFlags & ZQ_SOUNDCONV_SKIP_ACM))
	{
		if (SoundConv_SetupAcm(c) == 0)
			return 0;
		SoundConv_SourceSeek(c, 0);
	}
	if (!(skipFlags & ZQ_SOUNDCONV_SKIP_MP3ACM) && SoundConv_SetupMp3(c) == 0)
		return 0;
	if (!(skipFlags & ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW))
	{
		// The DirectShow decoder declares whatever it is given MPEG-1 audio,
		// and the system's parser may never return on other data (a damaged
		// WAVE file): it gets only what starts like MP3.
		if (!StartsLikeMp3(c))
			Log_AddLineUtf16(L"MP3 のデータではないため DirectShow での変換は行いません");
		else if (SoundConv_DecodeMp3DirectShow(c) == 0)
			return 0;
	}
	if (!(skipFlags & ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION))
	{
		if (SoundConv_SetupMediaFoundation(c) == 0)
			return 0;
		SoundConv_SourceSeek(c, 0);
	}
	return -1;
}

int SoundConv_ConvertPlatform(SoundConvertRecord *converter)
{
	switch (converter->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_ACM:
		return SoundConv_ConvertAcm(converter);
	case ZQ_SOUNDCONV_KIND_MEMORYPCM:
		return SoundConv_ConvertMemoryPcm(converter);
	case ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION:
		return SoundConv_ConvertMediaFoundation(converter);
	default:
		return -1;
	}
}

int SoundConv_SetSampleTimePlatform(SoundConvertRecord *converter, int64_t sample)
{
	switch (converter->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_ACM:
		return SoundConv_SetSampleTimeAcm(converter, sample);
	case ZQ_SOUNDCONV_KIND_MEMORYPCM:
		return SoundConv_SetSampleTimeMemoryPcm(converter, sample);
	case ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION:
		return SoundConv_SetSampleTimeMediaFoundation(converter, sample);
	default:
		return -1;
	}
}

int64_t SoundConv_GetPlatformOutputSize(SoundConvertRecord *converter)
{
	switch (converter->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_ACM:
		return SoundConv_GetAcmOutputSize(converter);
	case ZQ_SOUNDCONV_KIND_MEMORYPCM:
		return converter->DecoderState.MemoryPcm.PcmSize;
	case ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION:
	{
		// The stream's frames: its duration holds them rounded to 100 ns,
		// so the nearest whole frame count, in whole frames of output.
		uint64_t rate = (uint64_t)converter->OutFormat.nSamplesPerSec * 2;
		uint64_t duration = (uint64_t)converter->DecoderState.MediaFoundation.Duration;
		uint32_t product[4];
		uint64_t divisor = HundredNsPerSecond, halfFrames;
		Math_DivideU128ByU64(Math_MultiplyU64ToU128(&rate, &duration, product), &divisor, &halfFrames);
		return (int64_t)((halfFrames + 1) / 2 * converter->OutFormat.nBlockAlign);
	}
	default:
		return 0;
	}
}

int SoundConv_TerminatePlatformDecoder(SoundConvertRecord *converter)
{
	switch (converter->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_ACM:
		return SoundConv_TerminateAcm(converter);
	case ZQ_SOUNDCONV_KIND_MEMORYPCM:
		Mem_Free(converter->DecoderState.MemoryPcm.Pcm);
		converter->DecoderState.MemoryPcm.Pcm = NULL;
		return 0;
	case ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION:
		return SoundConv_TerminateMediaFoundation(converter);
	default:
		return 0;
	}
}

// ---- ACM decoder ----

int SoundConv_SetupAcm(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	AcmDecoderState &a = c->DecoderState.Acm;
	ClearAcmState(a);
	// Without the ACM library there is nothing to call.
	if (!SoundConv_IsAcmUsable())
		return -1;
	int64_t streamLength = SoundConv_SourceLength(c);
	uint8_t head[12];
	if (SoundConv_SourceRead(c, head, 12) != 12 || !SoundConv_IsChunkId(head, "RIFF") || !SoundConv_IsChunkId(head + 8, "WAVE"))
		return -1;
	if (SoundConv_SourceRead(c, head, 8) != 8)
		return -1;
	uint32_t size = SoundConv_ReadU32(head + 4);
	if (SoundConv_IsChunkId(head, "bext"))
	{
		// An odd body is followed by its pad byte.
		if (SoundConv_SourceSeek(c, SoundConv_SourceTell(c) + size + (size & 1)) != 0 ||
		    SoundConv_SourceRead(c, head, 8) != 8)
			return -1;
		size = SoundConv_ReadU32(head + 4);
	}
	if (!SoundConv_IsChunkId(head, "fmt ") || size > MaxFormatSize || (int64_t)size > streamLength - SoundConv_SourceTell(c))
		return -1;

	uint32_t formatSize = size < sizeof(WAVEFORMATEX) ? (uint32_t)sizeof(WAVEFORMATEX) : size;
	a.SourceFormat = (WAVEFORMATEX *)Mem_AllocZero(formatSize, __FILE__, __LINE__);
	if (a.SourceFormat == NULL)
		return -1;
	c->FormatChunkPosition = SoundConv_SourceTell(c);
	c->FormatChunkSize = size;
	if (SoundConv_SourceRead(c, a.SourceFormat, size) != size)
		return DeclineAcm(a);
	WAVEFORMATEX &format = *a.SourceFormat;
	if (size < sizeof(WAVEFORMATEX))
		format.cbSize = 0;
	// A codec reads cbSize extra bytes after the head, and divides by the
	// counts of the head: only a format that the platform decoders' rule
	// lets through reaches one.
	if (CheckWaveFormat(a.SourceFormat, size) != WaveCheckPassed)
		return DeclineAcm(a);
	if (format.wFormatTag == WAVE_FORMAT_PCM && size == 16)
	{
		format.wBitsPerSample = (WORD)(format.nBlockAlign / format.nChannels * 8);
		format.cbSize = 0;
	}

	// The data chunk, within the stream, after the format and its pad byte.
	if (!SoundConv_WalkFromFormatToData(c, c->FormatChunkPosition, c->FormatChunkSize, -1, 0, &size))
		return DeclineAcm(a);
	c->DataPosition = SoundConv_SourceTell(c);
	c->DataSize = size;
	if (c->DataSize > streamLength - c->DataPosition)
		c->DataSize = streamLength - c->DataPosition;

	if (SuggestPcm(c) != 0 || FinishAcmSetup(c, c->OutFormat.nAvgBytesPerSec) != 0)
		return DeclineAcm(a);
	return 0;
}

int SoundConv_ConvertAcm(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	AcmDecoderState &a = c->DecoderState.Acm;
	uint32_t output;
	if (c->LoopBytePosition != a.LoopStreamOutPosition)
	{
		if (a.LoopStreamOutPosition > c->LoopBytePosition)
		{
			CloseAcmStream(&a.LoopStream);
			a.LoopStream = OpenAcmStream(a, &c->OutFormat);
			a.LoopStreamSourcePosition = 0;
			a.LoopStreamOutPosition = 0;
		}
		if (a.LoopStream != NULL && a.LoopStreamOutPosition < c->LoopBytePosition - LoopStreamLead)
		{
			int64_t wanted = c->LoopBytePosition - a.LoopStreamOutPosition;
			uint32_t length = wanted < c->WorkBufferSize ? (uint32_t)wanted : (uint32_t)c->WorkBufferSize;
			if (ConvertAcmBlock(a, a.LoopStream, &a.LoopStreamSourcePosition, a.LoopBuffer, length, &output) != 0)
				return -1;
			a.LoopStreamOutPosition += output;
		}
	}
	if (a.SourceReadPosition >= a.SourceDataSize)
		return -1;
	if (ConvertAcmBlock(a, a.MainStream, &a.SourceReadPosition, c->WorkBuffer, (uint32_t)c->WorkBufferSize,
	                    &output) != 0)
		return -1;
	c->WorkBufferFill = output;
	if (output == 0)
	{
		a.SourceReadPosition = a.SourceDataSize;
		return -1;
	}
	return 0;
}

namespace
{

// Moves the hand-out point forward inside the work buffer.
void MoveInsideWorkBuffer(SoundConvertRecord *c, int64_t target)
{
	int64_t step = target - c->OutPosition;
	c->WorkBufferOffset += step;
	c->OutPosition += step;
	c->WorkBufferFill -= step;
}

} // namespace

int SoundConv_SetSampleTimeAcm(SoundConvertRecord *converter, int64_t sample)
{
	SoundConvertRecord *c = converter;
	AcmDecoderState &a = c->DecoderState.Acm;
	int64_t target = (int64_t)c->OutFormat.nBlockAlign * sample;
	if (target >= c->OutPosition && target <= c->OutPosition + c->WorkBufferFill)
	{
		MoveInsideWorkBuffer(c, target);
		return 0;
	}
	if (target < c->OutPosition)
	{
		if (target >= a.LoopStreamOutPosition && a.LoopStream != NULL)
		{
			HACMSTREAM swap = a.MainStream;
			a.MainStream = a.LoopStream;
			a.LoopStream = swap;
			a.SourceReadPosition = a.LoopStreamSourcePosition;
			c->OutPosition = a.LoopStreamOutPosition;
			CloseAcmStream(&a.LoopStream);
			a.LoopStream = OpenAcmStream(a, &c->OutFormat);
		}
		else
		{
			CloseAcmStream(&a.MainStream);
			a.MainStream = OpenAcmStream(a, &c->OutFormat);
			a.SourceReadPosition = 0;
			c->OutPosition = 0;
		}
		a.LoopStreamSourcePosition = 0;
		a.LoopStreamOutPosition = 0;
		c->WorkBufferFill = 0;
		c->WorkBufferOffset = 0;
		if (a.MainStream == NULL)
		{
			c->IsEnd = 1;
			return 0;
		}
	}
	while (c->OutPosition + c->WorkBufferFill < target)
	{
		c->OutPosition += c->WorkBufferFill;
		c->WorkBufferFill = 0;
		c->WorkBufferOffset = 0;
		if (SoundConv_ConvertAcm(c) != 0)
		{
			c->IsEnd = 1;
			c->WorkBufferFill = 0;
			return 0;
		}
	}
	MoveInsideWorkBuffer(c, target);
	return 0;
}

int64_t SoundConv_GetAcmOutputSize(SoundConvertRecord *converter)
{
	AcmDecoderState &a = converter->DecoderState.Acm;
	if (a.TotalSamples >= 0)
		return (int64_t)converter->OutFormat.nBlockAlign * a.TotalSamples;
	DWORD size = 0;
	if (ConvertWin.Acm.StreamSize(a.MainStream, (DWORD)converter->DataSize, &size, ACM_STREAMSIZEF_SOURCE) != 0)
		return -1;
	return size;
}

int SoundConv_TerminateAcm(SoundConvertRecord *converter)
{
	ReleaseAcmState(converter->DecoderState.Acm);
	return 0;
}

// ---- MP3 through ACM ----

int SoundConv_ParseMp3FrameHeader(const uint8_t *header, Mp3FrameInfo *info)
{
	if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
		return -2;
	int versionBits = (header[1] >> 3) & 3;
	int layerBits = (header[1] >> 1) & 3;
	int bitrateIndex = header[2] >> 4;
	int rateIndex = (header[2] >> 2) & 3;
	if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
		return -1;
	info->VersionIndex = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
	info->LayerIndex = 3 - layerBits;
	info->BitrateIndex = bitrateIndex;
	info->RateIndex = rateIndex;
	info->Padding = (header[2] >> 1) & 1;
	info->ChannelCount = (header[3] >> 6) == 3 ? 1 : 2;
	info->SampleRate = Mp3Rates[rateIndex] >> info->VersionIndex;
	int row = info->VersionIndex == 0 ? info->LayerIndex : info->LayerIndex == 0 ? 3 : 4;
	info->Bitrate = Mp3Bitrates[row][bitrateIndex];
	if (info->LayerIndex == 0)
	{
		info->FrameLength = (12000 * info->Bitrate / info->SampleRate + info->Padding) * 4;
		info->SamplesPerFrame = 384;
	}
	else if (info->LayerIndex == 2 && info->VersionIndex != 0)
	{
		// MPEG-2 and 2.5 Layer III frames hold half as many samples.
		info->FrameLength = 72000 * info->Bitrate / info->SampleRate + info->Padding;
		info->SamplesPerFrame = 576;
	}
	else
	{
		info->FrameLength = 144000 * info->Bitrate / info->SampleRate + info->Padding;
		info->SamplesPerFrame = 1152;
	}
	return 0;
}

int SoundConv_SetupMp3(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	AcmDecoderState &a = c->DecoderState.Acm;
	ClearAcmState(a);
	if (!SoundConv_IsAcmUsable())
		return -1;
	int64_t size = SoundConv_SourceLength(c);
	SoundConv_SourceSeek(c, 0);
	if (size <= 4 || size > 0x7FFFFFFF)
		return -1;

	// The whole stream is scanned in memory.
	uint8_t *data = (uint8_t *)Mem_Allocate((uint32_t)size, __FILE__, __LINE__);
	if (data == NULL)
		return -1;
	size = SoundConv_SourceRead(c, data, (uint32_t)size);

	int64_t start = 0;
	if (size >= 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3')
	{
		start = (((int64_t)data[6] * 128 + data[7]) * 128 + data[8]) * 128 + data[9] + 10;
		if (data[3] == 4 && (data[5] & 0x10))
			start += 10;
	}
	int64_t limit = size;
	if (size > 128 && data[size - 128] == 'T' && data[size - 127] == 'A' && data[size - 126] == 'G')
		limit = size - 128;

	Mp3Pass first = {}, second = {};
	int result = WalkMp3Frames(data, size, start, limit, 0, 0, &first);
	Mp3Pass *chosen = &first;
	if (result == 0 && !first.HitEnd && first.FirstFrame >= 0)
	{
		result = WalkMp3Frames(data, size, start, limit, 1, first.HighestRate, &second);
		// A walk that met the stream's end keeps the first frame it had.
		if (!(second.HitEnd && second.FirstFrame < 0))
			chosen = &second;
	}
	if (result != 0 || chosen->FirstFrame < 0)
	{
		Mem_Free(data);
		return -1;
	}
	Mp3FrameInfo info = chosen->First;
	c->DataPosition = chosen->FirstFrame;
	c->DataSize = chosen->EndPosition - chosen->FirstFrame;
	a.TotalSamples = chosen->TotalSamples;
	Mem_Free(data);
	if (c->DataSize <= 0)
		return -1;

	// The MPEG Layer-3 format, in a block as large as ACM's largest format.
	DWORD formatSize = 32;
	ConvertWin.Acm.Metrics(NULL, ACM_METRIC_MAX_SIZE_FORMAT, &formatSize);
	if (formatSize < sizeof(MPEGLAYER3WAVEFORMAT))
		formatSize = sizeof(MPEGLAYER3WAVEFORMAT);
	MPEGLAYER3WAVEFORMAT *mp3 = (MPEGLAYER3WAVEFORMAT *)Mem_AllocZero(formatSize, __FILE__, __LINE__);
	if (mp3 == NULL)
		return -1;
	mp3->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
	mp3->wfx.nChannels = (WORD)info.ChannelCount;
	mp3->wfx.nSamplesPerSec = (DWORD)info.SampleRate;
	mp3->wfx.nAvgBytesPerSec = (DWORD)(info.Bitrate * 1000 / 8);
	mp3->wfx.nBlockAlign = 1;
	mp3->wfx.wBitsPerSample = 0;
	mp3->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
	mp3->wID = MPEGLAYER3_ID_MPEG;
	mp3->fdwFlags = (DWORD)info.Padding;
	mp3->nBlockSize = (WORD)info.FrameLength;
	mp3->nFramesPerBlock = 1;
	mp3->nCodecDelay = 700;
	a.SourceFormat = &mp3->wfx;

	if (SuggestPcm(c) != 0 || FinishAcmSetup(c, (int64_t)(uint32_t)(c->OutFormat.nAvgBytesPerSec * 4u / 3u)) != 0)
		return DeclineAcm(a);
	return 0;
}

// ---- PCM in memory ----

int SoundConv_ConvertMemoryPcm(SoundConvertRecord *converter)
{
	MemoryPcmDecoderState &m = converter->DecoderState.MemoryPcm;
	if (m.ReadPosition >= m.PcmSize)
		return -1;
	uint32_t left = m.PcmSize - m.ReadPosition;
	uint32_t n = (int64_t)left < converter->WorkBufferSize ? left : (uint32_t)converter->WorkBufferSize;
	Mem_Copy(converter->WorkBuffer, m.Pcm + m.ReadPosition, n);
	converter->WorkBufferFill = n;
	m.ReadPosition += n;
	return 0;
}

int SoundConv_SetSampleTimeMemoryPcm(SoundConvertRecord *converter, int64_t sample)
{
	MemoryPcmDecoderState &m = converter->DecoderState.MemoryPcm;
	int64_t position = (int64_t)converter->OutFormat.nBlockAlign * sample;
	// Past the held PCM nothing is left to hand out.
	m.ReadPosition = position < (int64_t)m.PcmSize ? (uint32_t)position : m.PcmSize;
	SoundConv_MoveOutputTo(converter, sample);
	return 0;
}

// ---- Media Foundation ----

// Started once and left running until the process ends, apart from the
// movie module's start: shutting Media Foundation down and starting it
// again in one process, after sources that failed to open, crashes the
// platform's GStreamer-based sources (Wine 8).
int SoundConv_EnsureMediaFoundationStarted(void)
{
	if (ConvertWin.MediaFoundationStarted)
		return 0;
	if (SystemApiTable.MFStartup == NULL || FAILED(SystemApiTable.MFStartup(MF_VERSION, MFSTARTUP_FULL)))
		return -1;
	ConvertWin.MediaFoundationStarted = 1;
	return 0;
}

int SoundConv_SetupMediaFoundation(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	MediaFoundationDecoderState &m = c->DecoderState.MediaFoundation;
	EnsureSystemApisBound();
	if (!MediaFoundationBound())
		return -1;
	int64_t streamSize = SoundConv_ParserStreamLength(c);
	Mem_Fill(&m, 0, sizeof(m));
	if (streamSize <= 0 || SoundConv_EnsureMediaFoundationStarted() != 0)
		return -1;
	if (OpenMediaFoundationReader(c, streamSize) != 0)
		return -1;
	const DWORD audio = (DWORD)MF_SOURCE_READER_FIRST_AUDIO_STREAM;
	WAVEFORMATEX *format = CurrentWaveFormat(m);
	IMFSample *sample = NULL;
	DWORD flags = 0;
	LONGLONG time = 0;
	PROPVARIANT duration;
	Mem_Fill(&duration, 0, sizeof(duration));
	if (format == NULL || FAILED(m.SourceReader->ReadSample(audio, 0, NULL, &flags, &time, &sample)))
		goto Failed;
	if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)
	{
		ReleaseCom(&m.CurrentType);
		SystemApiTable.CoTaskMemFree(format);
		format = NULL;
		if (FAILED(m.SourceReader->GetCurrentMediaType(audio, &m.CurrentType)) ||
		    (format = CurrentWaveFormat(m)) == NULL)
			goto Failed;
	}
	SeekReader(m.SourceReader, 0);
	if (FAILED(m.SourceReader->GetPresentationAttribute((DWORD)MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
	                                                    &duration)) ||
	    duration.vt != VT_UI8)
		goto Failed;
	m.Duration = (int64_t)duration.uhVal.QuadPart;
	if (format->nChannels == 0 || format->wBitsPerSample < 8 || format->nSamplesPerSec == 0)
		goto Failed;
	m.SampleBufferCapacity = SampleBufferStart;
	m.SampleBuffer = (uint8_t *)Mem_Allocate(SampleBufferStart, __FILE__, __LINE__);
	if (m.SampleBuffer == NULL)
		goto Failed;
	m.SampleReadPosition = 0;
	m.SampleSize = 0;

	c->OutFormat.wFormatTag = WAVE_FORMAT_PCM;
	c->OutFormat.cbSize = 0;
	c->OutFormat.nChannels = format->nChannels;
	c->OutFormat.nSamplesPerSec = format->nSamplesPerSec;
	c->OutFormat.wBitsPerSample = format->wBitsPerSample;
	c->OutFormat.nBlockAlign = (WORD)(format->wBitsPerSample / 8 * format->nChannels);
	c->OutFormat.nAvgBytesPerSec = c->OutFormat.nBlockAlign * format->nSamplesPerSec;
	c->WorkBufferSize = (SampleBufferStart + c->OutFormat.nBlockAlign - 1) / c->OutFormat.nBlockAlign *
	                    c->OutFormat.nBlockAlign;
	c->DecoderKind = ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION;
	c->DataSize = SoundConv_GetPlatformOutputSize(c);
	SystemApiTable.CoTaskMemFree(format);
	ReleaseCom(&sample);
	return 0;

Failed:
	if (format != NULL)
		SystemApiTable.CoTaskMemFree(format);
	ReleaseCom(&sample);
	Mem_Free(m.SampleBuffer);
	m.SampleBuffer = NULL;
	ReleaseMediaFoundationObjects(m);
	return -1;
}

int SoundConv_ConvertMediaFoundation(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	MediaFoundationDecoderState &m = c->DecoderState.MediaFoundation;
	const DWORD audio = (DWORD)MF_SOURCE_READER_FIRST_AUDIO_STREAM;
	const int32_t blockAlign = c->OutFormat.nBlockAlign;
	while (m.SampleReadPosition >= m.SampleSize)
	{
		IMFSample *sample = NULL;
		DWORD flags = 0;
		LONGLONG time = 0;
		HRESULT hr = m.SourceReader->ReadSample(audio, 0, NULL, &flags, &time, &sample);
		if (FAILED(hr))
		{
			// A new reader at the current output position.
			ReleaseMediaFoundationObjects(m);
			int64_t streamSize = SoundConv_ParserStreamLength(c);
			if (OpenMediaFoundationReader(c, streamSize) != 0)
				return -1;
			SeekReader(m.SourceReader, SampleToTime(c->OutPosition / blockAlign, c->OutFormat.nSamplesPerSec));
			hr = m.SourceReader->ReadSample(audio, 0, NULL, &flags, &time, &sample);
			if (FAILED(hr))
				return -1;
		}
		if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)
		{
			ReleaseCom(&sample);
			continue;
		}
		if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == NULL)
		{
			ReleaseCom(&sample);
			return -1;
		}
		// Samples that start before the output position are dropped.
		uint64_t bytesPerSecond = c->OutFormat.nAvgBytesPerSec, stamp = time > 0 ? (uint64_t)time : 0;
		uint64_t divisor = HundredNsPerSecond, startByte;
		uint32_t product[4];
		Math_DivideU128ByU64(Math_MultiplyU64ToU128(&stamp, &bytesPerSecond, product), &divisor, &startByte);
		if ((int64_t)startByte < c->OutPosition)
		{
			ReleaseCom(&sample);
			continue;
		}
		IMFMediaBuffer *buffer = NULL;
		BYTE *bytes = NULL;
		DWORD length = 0;
		if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&bytes, NULL, &length)))
		{
			ReleaseCom(&buffer);
			ReleaseCom(&sample);
			return -1;
		}
		int failed = length == 0 || length > 0x7FFFFFFF;
		if (!failed && (int32_t)length > m.SampleBufferCapacity)
		{
			uint8_t *grown = (uint8_t *)Mem_Allocate(length + SampleBufferStart, __FILE__, __LINE__);
			if (grown == NULL)
				failed = 1;
			else
			{
				Mem_Free(m.SampleBuffer);
				m.SampleBuffer = grown;
				m.SampleBufferCapacity = (int32_t)length + SampleBufferStart;
			}
		}
		if (!failed)
		{
			Mem_Copy(m.SampleBuffer, bytes, length);
			// Only whole frames are handed out.
			m.SampleSize = (int32_t)(length / blockAlign * blockAlign);
			m.SampleReadPosition = 0;
		}
		if (FAILED(buffer->Unlock()))
			failed = 1;
		ReleaseCom(&buffer);
		ReleaseCom(&sample);
		if (failed)
			return -1;
	}
	int32_t left = m.SampleSize - m.SampleReadPosition;
	int32_t n = (int64_t)left < c->WorkBufferSize ? left : (int32_t)c->WorkBufferSize;
	Mem_Copy(c->WorkBuffer, m.SampleBuffer + m.SampleReadPosition, (uint32_t)n);
	c->WorkBufferFill = n;
	m.SampleReadPosition += n;
	return 0;
}

int SoundConv_SetSampleTimeMediaFoundation(SoundConvertRecord *converter, int64_t sample)
{
	SoundConvertRecord *c = converter;
	MediaFoundationDecoderState &m = c->DecoderState.MediaFoundation;
	SeekReader(m.SourceReader, SampleToTime(sample, c->OutFormat.nSamplesPerSec));
	m.SampleReadPosition = 0;
	m.SampleSize = 0;
	SoundConv_MoveOutputTo(c, sample);
	return 0;
}

int SoundConv_TerminateMediaFoundation(SoundConvertRecord *converter)
{
	MediaFoundationDecoderState &m = converter->DecoderState.MediaFoundation;
	ReleaseMediaFoundationObjects(m);
	Mem_Free(m.SampleBuffer);
	m.SampleBuffer = NULL;
	return 0;
}
