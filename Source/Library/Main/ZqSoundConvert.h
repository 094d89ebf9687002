// ZqSoundConvert.h
// Sound conversion: a converter reads a sound file through a StreamSource
// and hands out plain PCM. Set-up tries the decoders in a fixed order until
// one accepts the stream: WAVE (this module), Ogg Vorbis and Ogg Opus
// (ZqUseCLibOgg), then the Windows decoders (ZqSoundConvertWin: ACM, MP3
// through ACM, MP3 through DirectShow, Media Foundation). Every decoder
// offers the same operations: set up, one step into the work buffer, seek
// by sample, total output size and terminate.
//
// A converter is used by one thread at a time and takes no lock.

#ifndef ZQ_SOUND_CONVERT_H
#define ZQ_SOUND_CONVERT_H

#include "ZqFile.h"
#include "ZqSoundConvertWin.h"
#include "ZqUseCLibOgg.h"

#include <stdint.h>

// SoundConvertKind: the decoder a converter uses.
enum
{
	ZQ_SOUNDCONV_KIND_WAVE = 0,
	ZQ_SOUNDCONV_KIND_VORBIS = 1,
	ZQ_SOUNDCONV_KIND_OPUS = 2,
	ZQ_SOUNDCONV_KIND_ACM = 3,       // also MP3 decoded through ACM
	ZQ_SOUNDCONV_KIND_MEMORYPCM = 4, // MP3 decoded whole through DirectShow
	ZQ_SOUNDCONV_KIND_MEDIAFOUNDATION = 5
};

// SoundConvertSkipFlags: a set bit leaves that decoder out of the set-up.
enum
{
	ZQ_SOUNDCONV_SKIP_WAVE = 0x01,
	ZQ_SOUNDCONV_SKIP_VORBIS = 0x02,
	ZQ_SOUNDCONV_SKIP_OPUS = 0x04,
	ZQ_SOUNDCONV_SKIP_ACM = 0x08,
	ZQ_SOUNDCONV_SKIP_MP3ACM = 0x10,
	ZQ_SOUNDCONV_SKIP_MP3DIRECTSHOW = 0x20,
	ZQ_SOUNDCONV_SKIP_MEDIAFOUNDATION = 0x40
};

// The WAVE decoder's state.
struct WaveDecoderState
{
	uint8_t *FloatBuffer; // read block of 32-bit float data; NULL for PCM
	int64_t FloatBufferSize;
	int64_t LoopStart; // first loop of the "smpl" chunk, -1 = none
	int64_t LoopEnd;
	WAVEFORMATEX SourceFormat; // the file's own format
};

struct SoundConvertRecord
{
	int32_t IsSetUp;
	int32_t IsEnd;       // a step reported that no data is left
	int32_t DecoderKind; // SoundConvertKind
	StreamSource Source; // the caller's stream; every decoder reads through it
	int64_t FormatChunkPosition;
	int64_t FormatChunkSize;
	int64_t DataPosition;
	int64_t DataSize; // source bytes (WAVE, ACM, MP3) or output bytes (Ogg, Media Foundation)
	WAVEFORMATEX OutFormat; // the PCM handed out; the tag is always 1
	union
	{
		WaveDecoderState Wave;
		VorbisDecoderState Vorbis;
		OpusDecoderState Opus;
		AcmDecoderState Acm;
		MemoryPcmDecoderState MemoryPcm;
		MediaFoundationDecoderState MediaFoundation;
	} DecoderState;
	uint8_t *WorkBuffer; // one decoder step's output
	int64_t WorkBufferSize;
	int64_t WorkBufferFill;   // bytes not yet handed out
	int64_t WorkBufferOffset; // of the next byte to hand out
	int64_t OutPosition;      // output byte of the next byte to hand out
	int64_t LoopBytePosition; // the caller's loop point, 0 = none
	int32_t OggBytesPerSample; // 1 or 2
	int32_t VorbisVariant;     // non-zero: the two-step Vorbis open
};

// Set-up over a copy of the stream: 0, or -1 when no decoder accepts it.
int SoundConv_Setup(SoundConvertRecord *converter, const StreamSource *source, int skipFlags,
                    int oggBytesPerSample, int vorbisVariant);
int SoundConv_GetFormat(const SoundConvertRecord *converter, WAVEFORMATEX *format);
// Total output bytes, or -1 when the decoder cannot tell.
int64_t SoundConv_GetOutputSize(SoundConvertRecord *converter);
// Copies up to count output bytes; returns the bytes copied.
int64_t SoundConv_Convert(SoundConvertRecord *converter, void *destination, int64_t count);
// Seeks to an output sample; -1 for a negative sample.
int SoundConv_SetSampleTime(SoundConvertRecord *converter, int64_t sample);
// The loop area in samples: 0, or -1 (both outputs -1) when there is none.
int SoundConv_GetLoopAreaInfo(const SoundConvertRecord *converter, int64_t *start, int64_t *end);
int SoundConv_SetLoopPosition(SoundConvertRecord *converter, int64_t sample);
int SoundConv_IsEnd(const SoundConvertRecord *converter);
// Everything in one block from Mem_Allocate that the caller frees.
int SoundConv_ConvertWhole(SoundConvertRecord *converter, WAVEFORMATEX *format, void **data, int64_t *size);
int SoundConv_Terminate(SoundConvertRecord *converter);

// What the decoders share: the converter's stream (the position, a seek
// from the start giving 0 or -1, a read giving the bytes read, the length
// with the position kept), the hand-out point moved to an output sample
// with the work buffer emptied, and the reading of RIFF chunk heads.
int64_t SoundConv_SourceTell(SoundConvertRecord *converter);
int SoundConv_SourceSeek(SoundConvertRecord *converter, int64_t position);
uint32_t SoundConv_SourceRead(SoundConvertRecord *converter, void *buffer, uint32_t size);
int64_t SoundConv_SourceLength(SoundConvertRecord *converter);
void SoundConv_MoveOutputTo(SoundConvertRecord *converter, int64_t sample);
uint32_t SoundConv_ReadU32(const uint8_t *bytes);
int SoundConv_IsChunkId(const uint8_t *bytes, const char *id);
// Walks the chunks from the stream's position until one with the id: 1
// with its head's 32-bit size (the stream at its body), 0 when the stream
// ends first. With a limit (else -1), the walk also ends once the position
// reaches it; with an RF64 data size (else -1), a "data" chunk met on the
// way is skipped by it.
int SoundConv_WalkToChunk(SoundConvertRecord *converter, const char *id, uint32_t *size, int64_t limit,
                          int64_t rf64DataSize);
// Reads the head of a RIFF or RF64 WAVE stream from the stream's position
// and walks on to its "fmt " chunk (in RF64 on from after "ds64", whose data
// size, never past the stream's end, stands for that of "data"): 1 with
// the chunk's size (the stream at its body), the RF64 data size (-1 for
// RIFF) and whether it is RF64; 0 for a WAVE whose chunks lead to no
// "fmt "; -1 for a stream that is no RIFF or RF64 WAVE. With platformIds,
// a head of "AVF0" counts as "RIFF" too, as the platform's parsers read it.
int SoundConv_WalkToWaveFormat(SoundConvertRecord *converter, int platformIds, uint32_t *size, int64_t *rf64DataSize,
                               int *rf64);
// Walks on from the "fmt " body at formatPosition, after the body and its
// pad byte, to the "data" chunk: 1 with its head's 32-bit size (the stream at
// its body), 0 when the stream ends first. With padOptional, an odd body
// whose pad byte leads nowhere is walked on from again right after the body.
int SoundConv_WalkFromFormatToData(SoundConvertRecord *converter, int64_t formatPosition, uint32_t formatSize,
                                   int64_t rf64DataSize, int padOptional, uint32_t *size);

// The Windows decoders' start and end, once per library run.
int SoundConv_InitializePlatform(void);
int SoundConv_TerminatePlatform(void);

// The WAVE decoder (RIFF and RF64; PCM and 32-bit float).
int SoundConv_SetupWave(SoundConvertRecord *converter);
int SoundConv_ConvertWave(SoundConvertRecord *converter);
int SoundConv_SetSampleTimeWave(SoundConvertRecord *converter, int64_t sample);
int64_t SoundConv_GetWaveOutputSize(const SoundConvertRecord *converter);
int SoundConv_TerminateWave(SoundConvertRecord *converter);

#endif
