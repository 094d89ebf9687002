// ZqSoundConvert.cpp
// The converter record, the dispatch over the decoders and the WAVE decoder.

#include "ZqSoundConvert.h"

#include "ZqMath.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// A step that neither fills the work buffer nor reports its end is tried
// again this many times in a row; then the converter counts as ended.
const int EmptyStepLimit = 16;

// A RIFF chunk head: the identifier and the 32-bit body size.
const int ChunkHeadSize = 8;

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is the packed 18-byte format block");

struct ConvertState
{
	int32_t PlatformStarted;
};

ConvertState Convert;

inline uint64_t ReadU64(const uint8_t *p)
{
	return (uint64_t)SoundConv_ReadU32(p) | ((uint64_t)SoundConv_ReadU32(p + 4) << 32);
}

// Reads exactly size bytes: 1, or 0 when the stream ends first.
int StreamReadAll(SoundConvertRecord *c, void *buffer, uint32_t size)
{
	return SoundConv_SourceRead(c, buffer, size) == size ? 1 : 0;
}

// The body size of a chunk as it is skipped: odd bodies carry a pad byte.
inline int64_t PaddedSize(uint64_t size)
{
	return (int64_t)(size + (size & 1));
}

// Moves the stream to the position: 1, or 0 when it cannot get there (a
// position past its end).
int SeekExactly(SoundConvertRecord *c, int64_t position)
{
	return SoundConv_SourceSeek(c, position) == 0 && SoundConv_SourceTell(c) == position;
}

// Takes the first loop of a "smpl" chunk whose head has just been read.
void ReadSamplerLoop(SoundConvertRecord *c, uint32_t size)
{
	if (size < 60)
		return;
	uint8_t body[60];
	if (!StreamReadAll(c, body, sizeof(body)))
		return;
	c->DecoderState.Wave.LoopStart = SoundConv_ReadU32(body + 44);
	c->DecoderState.Wave.LoopEnd = SoundConv_ReadU32(body + 48);
}

int DeclineWave(SoundConvertRecord *c)
{
	Mem_Free(c->DecoderState.Wave.FloatBuffer);
	c->DecoderState.Wave.FloatBuffer = NULL;
	return -1;
}

// The largest work buffer a WAVE converter allocates: one second of output,
// but no more than the data holds.
int64_t WaveWorkBufferSize(int64_t bytesPerSecond, int64_t dataSize, int64_t blockAlign)
{
	int64_t size = bytesPerSecond;
	int64_t roundedData = (dataSize + blockAlign - 1) / blockAlign * blockAlign;
	if (size > roundedData)
		size = roundedData;
	size = size / blockAlign * blockAlign;
	return size < blockAlign ? blockAlign : size;
}

} // namespace

// ---- Shared by the decoders ----

int64_t SoundConv_SourceTell(SoundConvertRecord *converter)
{
	return converter->Source.Functions.Tell(converter->Source.Data);
}

int SoundConv_SourceSeek(SoundConvertRecord *converter, int64_t position)
{
	return converter->Source.Functions.Seek(converter->Source.Data, position, ZQ_SEEK_SET);
}

uint32_t SoundConv_SourceRead(SoundConvertRecord *converter, void *buffer, uint32_t size)
{
	return converter->Source.Functions.Read(buffer, 1, size, converter->Source.Data);
}

int64_t SoundConv_SourceLength(SoundConvertRecord *converter)
{
	int64_t position = SoundConv_SourceTell(converter);
	converter->Source.Functions.Seek(converter->Source.Data, 0, ZQ_SEEK_END);
	int64_t length = SoundConv_SourceTell(converter);
	SoundConv_SourceSeek(converter, position);
	return length;
}

int SoundConv_WalkToChunk(SoundConvertRecord *c, const char *id, uint32_t *size, int64_t limit, int64_t rf64DataSize)
{
	uint8_t head[ChunkHeadSize];
	for (;;)
	{
		int64_t position = SoundConv_SourceTell(c);
		if (limit >= 0 && position >= limit)
			return 0;
		if (!StreamReadAll(c, head, ChunkHeadSize))
			return 0;
		*size = SoundConv_ReadU32(head + 4);
		if (SoundConv_IsChunkId(head, id))
			return 1;
		int64_t skip = (rf64DataSize >= 0 && SoundConv_IsChunkId(head, "data")) ? PaddedSize((uint64_t)rf64DataSize)
		                                                          : PaddedSize(*size);
		if (SoundConv_SourceSeek(c, position + ChunkHeadSize + skip) != 0)
			return 0;
		// A stream that cannot move there has ended.
		if (SoundConv_SourceTell(c) != position + ChunkHeadSize + skip)
			return 0;
	}
}

int SoundConv_WalkToWaveFormat(SoundConvertRecord *converter, int platformIds, uint32_t *size, int64_t *rf64DataSize,
                               int *rf64)
{
	SoundConvertRecord *c = converter;
	int64_t streamLength = SoundConv_SourceLength(c);
	uint8_t head[12];
	*rf64DataSize = -1;
	*rf64 = 0;
	if (!StreamReadAll(c, head, 12) || !SoundConv_IsChunkId(head + 8, "WAVE"))
		return -1;
	if (SoundConv_IsChunkId(head, "RF64"))
		*rf64 = 1;
	else if (!SoundConv_IsChunkId(head, "RIFF") && !(platformIds && SoundConv_IsChunkId(head, "AVF0")))
		return -1;

	// RF64: the data size is the 64-bit one of "ds64".
	if (*rf64)
	{
		uint8_t ds64[28];
		if (!SoundConv_WalkToChunk(c, "ds64", size, -1, -1) || *size < 28)
			return 0;
		int64_t body = SoundConv_SourceTell(c);
		if (!StreamReadAll(c, ds64, 28))
			return 0;
		// Never beyond the stream, so that positions past it cannot overflow.
		uint64_t dataSize = ReadU64(ds64 + 8);
		uint64_t limit = streamLength >= 0 ? (uint64_t)streamLength : (uint64_t)1 << 40;
		*rf64DataSize = (int64_t)(dataSize < limit ? dataSize : limit);
		// The chunk may go on with a table of further sizes: the walk goes
		// on after the whole chunk, as its own size has it.
		if (!SeekExactly(c, body + PaddedSize(*size)))
			return 0;
	}
	return SoundConv_WalkToChunk(c, "fmt ", size, -1, *rf64DataSize);
}

int SoundConv_WalkFromFormatToData(SoundConvertRecord *converter, int64_t formatPosition, uint32_t formatSize,
                                   int64_t rf64DataSize, int padOptional, uint32_t *size)
{
	SoundConvertRecord *c = converter;
	if (SeekExactly(c, formatPosition + PaddedSize(formatSize)) &&
	    SoundConv_WalkToChunk(c, "data", size, -1, rf64DataSize))
		return 1;
	// A writer that left out the pad byte after an odd body: the chunk
	// heads then start right after it.
	if (padOptional && (formatSize & 1) != 0 && SeekExactly(c, formatPosition + formatSize) &&
	    SoundConv_WalkToChunk(c, "data", size, -1, rf64DataSize))
		return 1;
	return 0;
}

void SoundConv_MoveOutputTo(SoundConvertRecord *converter, int64_t sample)
{
	converter->OutPosition = (int64_t)converter->OutFormat.nBlockAlign * sample;
	converter->WorkBufferFill = 0;
	converter->WorkBufferOffset = 0;
}

uint32_t SoundConv_ReadU32(const uint8_t *bytes)
{
	return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

int SoundConv_IsChunkId(const uint8_t *bytes, const char *id)
{
	return bytes[0] == (uint8_t)id[0] && bytes[1] == (uint8_t)id[1] && bytes[2] == (uint8_t)id[2] &&
	       bytes[3] == (uint8_t)id[3];
}

// ---- Dispatch ----

int SoundConv_Setup(SoundConvertRecord *converter, const StreamSource *source, int skipFlags,
                    int oggBytesPerSample, int vorbisVariant)
{
	SoundConvertRecord *c = converter;
	c->IsSetUp = 0;
	c->OggBytesPerSample = oggBytesPerSample;
	c->VorbisVariant = vorbisVariant;
	c->Source = *source;
	c->LoopBytePosition = 0;
	c->WorkBuffer = NULL;
	SoundConv_SourceSeek(c, 0);

	int accepted = 0;
	if (!(skipFlags & ZQ_SOUNDCONV_SKIP_WAVE))
	{
		if (SoundConv_SetupWave(c) == 0)
			accepted = 1;
		else
			SoundConv_SourceSeek(c, 0);
	}
	if (!accepted && !(skipFlags & ZQ_SOUNDCONV_SKIP_VORBIS))
	{
		if (SoundConv_SetupVorbis(c) == 0)
			accepted = 1;
		else
			SoundConv_SourceSeek(c, 0);
	}
	if (!accepted && !(skipFlags & ZQ_SOUNDCONV_SKIP_OPUS))
	{
		if (SoundConv_SetupOpus(c) == 0)
			accepted = 1;
		else
			SoundConv_SourceSeek(c, 0);
	}
	if (!accepted && SoundConv_SetupPlatform(c, source, skipFlags) == 0)
		accepted = 1;
	if (!accepted)
		return -1;

	c->IsSetUp = 0;
	c->IsEnd = 0;
	c->WorkBuffer = NULL;
	if (c->WorkBufferSize > 0 && c->WorkBufferSize <= 0x7FFFFFFF)
		c->WorkBuffer = (uint8_t *)Mem_Allocate((uint32_t)c->WorkBufferSize, __FILE__, __LINE__);
	if (c->WorkBuffer == NULL)
	{
		// Terminate needs the set-up mark to end the decoder.
		c->IsSetUp = 1;
		SoundConv_Terminate(c);
		return -1;
	}
	c->WorkBufferFill = 0;
	c->WorkBufferOffset = 0;
	c->OutPosition = 0;
	c->IsSetUp = 1;
	return 0;
}

int SoundConv_GetFormat(const SoundConvertRecord *converter, WAVEFORMATEX *format)
{
	Mem_Copy(format, &converter->OutFormat, sizeof(WAVEFORMATEX));
	return 0;
}

int64_t SoundConv_GetOutputSize(SoundConvertRecord *converter)
{
	if (converter->IsSetUp == 0)
		return -1;
	switch (converter->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_WAVE:
		return SoundConv_GetWaveOutputSize(converter);
	case ZQ_SOUNDCONV_KIND_VORBIS:
		return SoundConv_GetVorbisOutputSize(converter);
	case ZQ_SOUNDCONV_KIND_OPUS:
		return SoundConv_GetOpusOutputSize(converter);
	default:
		return SoundConv_GetPlatformOutputSize(converter);
	}
}

namespace
{

// One decoder step: 0 with the work buffer filled, or -1 at the end.
int RunStep(SoundConvertRecord *c)
{
	switch (c->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_WAVE:
		return SoundConv_ConvertWave(c);
	case ZQ_SOUNDCONV_KIND_VORBIS:
		return SoundConv_ConvertVorbis(c);
	case ZQ_SOUNDCONV_KIND_OPUS:
		return SoundConv_ConvertOpus(c);
	default:
		return SoundConv_ConvertPlatform(c);
	}
}

} // namespace

int64_t SoundConv_Convert(SoundConvertRecord *converter, void *destination, int64_t count)
{
	SoundConvertRecord *c = converter;
	if (c->IsSetUp == 0 || c->IsEnd == 1 || count <= 0)
		return 0;
	uint8_t *out = (uint8_t *)destination;
	int64_t copied = 0;
	int emptySteps = 0;
	while (count > 0)
	{
		if (c->WorkBufferFill <= 0)
		{
			c->WorkBufferFill = 0;
			c->WorkBufferOffset = 0;
			if (emptySteps >= EmptyStepLimit || RunStep(c) != 0)
			{
				c->WorkBufferFill = 0;
				c->IsEnd = 1;
				break;
			}
			// A decoder never hands out more than its work buffer holds.
			if (c->WorkBufferFill > c->WorkBufferSize)
				c->WorkBufferFill = c->WorkBufferSize;
			if (c->WorkBufferFill <= 0)
			{
				emptySteps++;
				continue;
			}
			emptySteps = 0;
		}
		int64_t n = count < c->WorkBufferFill ? count : c->WorkBufferFill;
		memcpy(out, c->WorkBuffer + c->WorkBufferOffset, (size_t)n);
		out += n;
		copied += n;
		count -= n;
		c->WorkBufferFill -= n;
		c->WorkBufferOffset += n;
		c->OutPosition += n;
	}
	return copied;
}

int SoundConv_SetSampleTime(SoundConvertRecord *converter, int64_t sample)
{
	SoundConvertRecord *c = converter;
	if (c->IsSetUp == 0 || sample < 0 || sample > INT64_MAX / 0x10000)
		return -1;
	int64_t target = (int64_t)c->OutFormat.nBlockAlign * sample;
	int64_t distance = target - c->OutPosition;
	if (distance >= -15 && distance <= 15)
		return 0;
	int result;
	switch (c->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_WAVE:
		result = SoundConv_SetSampleTimeWave(c, sample);
		break;
	case ZQ_SOUNDCONV_KIND_VORBIS:
		result = SoundConv_SetSampleTimeVorbis(c, sample);
		break;
	case ZQ_SOUNDCONV_KIND_OPUS:
		result = SoundConv_SetSampleTimeOpus(c, sample);
		break;
	default:
		result = SoundConv_SetSampleTimePlatform(c, sample);
		break;
	}
	c->IsEnd = 0;
	return result;
}

int SoundConv_GetLoopAreaInfo(const SoundConvertRecord *converter, int64_t *start, int64_t *end)
{
	if (start != NULL)
		*start = -1;
	if (end != NULL)
		*end = -1;
	if (converter->IsSetUp == 0)
		return -1;
	int64_t loopStart, loopEnd;
	switch (converter->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_WAVE:
		loopStart = converter->DecoderState.Wave.LoopStart;
		loopEnd = converter->DecoderState.Wave.LoopEnd;
		break;
	case ZQ_SOUNDCONV_KIND_VORBIS:
		return SoundConv_GetVorbisLoopAreaInfo(converter, start, end);
	default:
		return -1;
	}
	if (loopStart < 0 || loopEnd < 0)
		return -1;
	if (start != NULL)
		*start = loopStart;
	if (end != NULL)
		*end = loopEnd;
	return 0;
}

int SoundConv_SetLoopPosition(SoundConvertRecord *converter, int64_t sample)
{
	converter->LoopBytePosition = (int64_t)converter->OutFormat.nBlockAlign * sample;
	return 0;
}

int SoundConv_IsEnd(const SoundConvertRecord *converter)
{
	return converter->IsEnd;
}

int SoundConv_ConvertWhole(SoundConvertRecord *converter, WAVEFORMATEX *format, void **data, int64_t *size)
{
	SoundConvertRecord *c = converter;
	int64_t total = SoundConv_GetOutputSize(c);
	if (total < 0 || total > 0x7FFFFFFF)
		return -1;
	// An empty sound still gets a block of its own.
	uint8_t *block = (uint8_t *)Mem_Allocate(total > 0 ? (uint32_t)total : 1, __FILE__, __LINE__);
	if (block == NULL)
		return -1;
	SoundConv_SetSampleTime(c, 0);
	int64_t filled;
	if (c->DecoderKind == ZQ_SOUNDCONV_KIND_WAVE && c->DecoderState.Wave.FloatBuffer == NULL)
	{
		// A cut file holds less than its header says: only what was read
		// counts.
		SoundConv_SourceSeek(c, c->DataPosition);
		filled = total > 0 ? c->Source.Functions.Read(block, 1, (uint32_t)total, c->Source.Data) : 0;
	}
	else
		filled = SoundConv_Convert(c, block, total);
	Mem_Copy(format, &c->OutFormat, sizeof(WAVEFORMATEX));
	*data = block;
	*size = filled;
	return 0;
}

int SoundConv_Terminate(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	if (c->IsSetUp == 0)
		return -1;
	Mem_Free(c->WorkBuffer);
	c->WorkBuffer = NULL;
	switch (c->DecoderKind)
	{
	case ZQ_SOUNDCONV_KIND_WAVE:
		SoundConv_TerminateWave(c);
		break;
	case ZQ_SOUNDCONV_KIND_VORBIS:
		SoundConv_TerminateVorbis(c);
		break;
	case ZQ_SOUNDCONV_KIND_OPUS:
		SoundConv_TerminateOpus(c);
		break;
	default:
		SoundConv_TerminatePlatformDecoder(c);
		break;
	}
	c->IsSetUp = 0;
	return 0;
}

int SoundConv_InitializePlatform(void)
{
	if (Convert.PlatformStarted)
		return -1;
	if (SoundConv_LoadAcm() != 0)
		return -1;
	Convert.PlatformStarted = 1;
	return 0;
}

int SoundConv_TerminatePlatform(void)
{
	if (!Convert.PlatformStarted)
		return -1;
	SoundConv_UnloadAcm();
	Convert.PlatformStarted = 0;
	return 0;
}

// ---- WAVE ----

int SoundConv_SetupWave(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	WaveDecoderState &w = c->DecoderState.Wave;
	w.FloatBuffer = NULL;
	w.LoopStart = -1;
	w.LoopEnd = -1;

	int64_t streamLength = SoundConv_SourceLength(c);
	int64_t afterWave = SoundConv_SourceTell(c) + 12;
	uint32_t size;
	int64_t rf64DataSize;
	int rf64;
	if (SoundConv_WalkToWaveFormat(c, 0, &size, &rf64DataSize, &rf64) <= 0)
		return -1;
	c->FormatChunkPosition = SoundConv_SourceTell(c);
	c->FormatChunkSize = size;
	Mem_Fill(&c->DecoderState, 0, sizeof(c->DecoderState));
	Mem_Fill(&c->OutFormat, 0, sizeof(WAVEFORMATEX));
	w.LoopStart = -1;
	w.LoopEnd = -1;
	// Only the first 18 bytes of the body matter; a body shorter than the
	// 16 of a plain PCM format is no format at all.
	uint32_t bodyRead = size < sizeof(WAVEFORMATEX) ? size : (uint32_t)sizeof(WAVEFORMATEX);
	if (size < 16 || !StreamReadAll(c, &w.SourceFormat, bodyRead))
		return -1;
	const WAVEFORMATEX &source = w.SourceFormat;
	if (source.nChannels == 0 || source.nBlockAlign == 0 || source.nSamplesPerSec == 0)
		return DeclineWave(c);

	if (source.wFormatTag == WAVE_FORMAT_PCM)
	{
		Mem_Copy(&c->OutFormat, &source, bodyRead);
		if (size == 16)
		{
			c->OutFormat.wBitsPerSample = (WORD)(source.nBlockAlign / source.nChannels * 8);
			c->OutFormat.cbSize = 0;
		}
		// Frames must be whole samples of every channel, as the mixer and
		// the buffers read them.
		uint32_t bits = c->OutFormat.wBitsPerSample;
		if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
		    (uint32_t)source.nChannels * bits / 8 != source.nBlockAlign)
			return DeclineWave(c);
		c->OutFormat.nAvgBytesPerSec = source.nSamplesPerSec * source.nBlockAlign;
		if (c->OutFormat.nAvgBytesPerSec / source.nBlockAlign != source.nSamplesPerSec)
			return DeclineWave(c);
	}
	else if (source.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
	{
		if (source.wBitsPerSample != 32 || source.nBlockAlign != 4u * source.nChannels ||
		    (uint64_t)source.nSamplesPerSec * 2 * source.nChannels > 0x7FFFFFFF)
			return DeclineWave(c);
		c->OutFormat.wFormatTag = WAVE_FORMAT_PCM;
		c->OutFormat.nChannels = source.nChannels;
		c->OutFormat.nSamplesPerSec = source.nSamplesPerSec;
		c->OutFormat.wBitsPerSample = 16;
		c->OutFormat.nBlockAlign = (WORD)(2 * source.nChannels);
		c->OutFormat.nAvgBytesPerSec = c->OutFormat.nBlockAlign * source.nSamplesPerSec;
	}
	else
		return DeclineWave(c);
	if (size < sizeof(WAVEFORMATEX))
		w.SourceFormat.cbSize = 0;

	if (!SoundConv_WalkFromFormatToData(c, c->FormatChunkPosition, size, rf64DataSize, 1, &size))
		return DeclineWave(c);
	c->DataPosition = SoundConv_SourceTell(c);
	// The data size as the header has it, but never past the stream's end.
	int64_t dataSize = rf64 ? rf64DataSize : (int64_t)size;
	if (streamLength >= c->DataPosition && dataSize > streamLength - c->DataPosition)
		dataSize = streamLength - c->DataPosition;
	// Whole frames of the file's own format (for float data also whole
	// frames of the output).
	c->DataSize = dataSize / source.nBlockAlign * source.nBlockAlign;
	if (source.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
	{
		// Source data of the same number of frames as the work buffer.
		int64_t floatSize = WaveWorkBufferSize(source.nAvgBytesPerSec, c->DataSize, source.nBlockAlign);
		w.FloatBufferSize = floatSize;
		c->WorkBufferSize = floatSize / source.nBlockAlign * c->OutFormat.nBlockAlign;
		w.FloatBuffer = (uint8_t *)Mem_Allocate((uint32_t)floatSize, __FILE__, __LINE__);
		if (w.FloatBuffer == NULL)
			return -1;
	}
	else
		c->WorkBufferSize = WaveWorkBufferSize(c->OutFormat.nAvgBytesPerSec, c->DataSize, c->OutFormat.nBlockAlign);

	// "smpl" after the data first, then before it.
	int found = 0;
	int64_t dataBody = rf64 ? rf64DataSize : (int64_t)size;
	if (SoundConv_SourceSeek(c, c->DataPosition + PaddedSize((uint64_t)dataBody)) == 0 &&
	    SoundConv_SourceTell(c) == c->DataPosition + PaddedSize((uint64_t)dataBody))
		found = SoundConv_WalkToChunk(c, "smpl", &size, -1, rf64DataSize);
	if (!found && SoundConv_SourceSeek(c, afterWave) == 0)
		found = SoundConv_WalkToChunk(c, "smpl", &size, c->DataPosition, rf64DataSize);
	if (found)
		ReadSamplerLoop(c, size);

	SoundConv_SourceSeek(c, c->DataPosition);
	c->DecoderKind = ZQ_SOUNDCONV_KIND_WAVE;
	return 0;
}

int SoundConv_ConvertWave(SoundConvertRecord *converter)
{
	SoundConvertRecord *c = converter;
	WaveDecoderState &w = c->DecoderState.Wave;
	int64_t read = SoundConv_SourceTell(c) - c->DataPosition;
	int64_t left = c->DataSize - read;
	if (read < 0 || left <= 0)
		return -1;
	if (w.FloatBuffer == NULL)
	{
		int64_t n = left < c->WorkBufferSize ? left : c->WorkBufferSize;
		uint32_t got = c->Source.Functions.Read(c->WorkBuffer, 1, (uint32_t)n, c->Source.Data);
		if (got == 0)
			return -1;
		c->WorkBufferFill = got;
		return 0;
	}
	int64_t n = left < w.FloatBufferSize ? left : w.FloatBufferSize;
	uint32_t got = c->Source.Functions.Read(w.FloatBuffer, 1, (uint32_t)n, c->Source.Data);
	if (got == 0)
		return -1;
	uint32_t channels = w.SourceFormat.nChannels;
	uint32_t frames = got / w.SourceFormat.nBlockAlign;
	const float *in = (const float *)w.FloatBuffer;
	int16_t *out = (int16_t *)c->WorkBuffer;
	for (uint32_t i = 0; i < frames * channels; i++)
	{
		float v = in[i] * 32768.0f;
		// NaN compares false both ways and becomes silence.
		int32_t s = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : v == v ? (int32_t)v : 0;
		out[i] = (int16_t)s;
	}
	c->WorkBufferFill = (int64_t)frames * c->OutFormat.nBlockAlign;
	return 0;
}

int SoundConv_SetSampleTimeWave(SoundConvertRecord *converter, int64_t sample)
{
	SoundConvertRecord *c = converter;
	// A sample past the data leaves the stream at its end.
	int64_t blockAlign = c->DecoderState.Wave.SourceFormat.nBlockAlign;
	int64_t offset = sample < c->DataSize / blockAlign ? blockAlign * sample : c->DataSize;
	SoundConv_SourceSeek(c, c->DataPosition + offset);
	SoundConv_MoveOutputTo(c, sample);
	return 0;
}

int64_t SoundConv_GetWaveOutputSize(const SoundConvertRecord *converter)
{
	const WAVEFORMATEX &source = converter->DecoderState.Wave.SourceFormat;
	if (source.wFormatTag == WAVE_FORMAT_PCM)
		return converter->DataSize;
	if (source.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
		return converter->DataSize / (source.wBitsPerSample / 16);
	return -1;
}

int SoundConv_TerminateWave(SoundConvertRecord *converter)
{
	Mem_Free(converter->DecoderState.Wave.FloatBuffer);
	converter->DecoderState.Wave.FloatBuffer = NULL;
	return 0;
}
