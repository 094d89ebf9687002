// ZqSoundConvertWin.h
// The Windows sound decoders, tried after the WAVE and Ogg decoders, in this
// order: ACM (any RIFF WAVE the Audio Compression Manager can turn into
// PCM), MP3 scanned frame by frame and decoded by the ACM MPEG Layer-3
// codec, MP3 decoded whole through DirectShow (ZqUseCStrmBaseFilter), and a
// Media Foundation source reader over the library's byte stream.

#ifndef ZQ_SOUND_CONVERT_WIN_H
#define ZQ_SOUND_CONVERT_WIN_H

#include "ZqWinAPI.h"

#include <mmreg.h>
#include <msacm.h>
#include <stdint.h>

struct SoundConvertRecord;
struct StreamSource;
class Zq_SoundConvertMFByteStream;

// ACM and MP3 through ACM.
struct AcmDecoderState
{
	WAVEFORMATEX *SourceFormat; // the "fmt " body, or the MPEG Layer-3 format of an MP3 file
	HACMSTREAM MainStream;      // fills the work buffer
	HACMSTREAM LoopStream;      // decodes ahead toward the caller's loop point
	uint8_t *SourceData;        // all of the compressed data
	int32_t SourceDataSize;
	int64_t SourceReadPosition; // source bytes consumed by MainStream
	int64_t TotalSamples;       // known for MP3, else -1
	int64_t LoopStreamSourcePosition;
	int64_t LoopStreamOutPosition;
	uint8_t *LoopBuffer; // scratch output of LoopStream
};

// PCM decoded whole into memory (MP3 through DirectShow).
struct MemoryPcmDecoderState
{
	uint8_t *Pcm;
	uint32_t PcmCapacity;
	uint32_t PcmSize;      // bytes held
	uint32_t ReadPosition; // next byte to hand out
};

// A Media Foundation source reader.
struct MediaFoundationDecoderState
{
	IMFSourceReader *SourceReader;
	IMFMediaType *CurrentType;
	IMFMediaType *RequestedType;
	Zq_SoundConvertMFByteStream *ByteStream;
	int64_t Duration; // 100-ns units
	int32_t SampleBufferCapacity;
	uint8_t *SampleBuffer; // the bytes of the last decoded sample
	int32_t SampleReadPosition;
	int32_t SampleSize;
};

// One parsed MPEG audio frame header.
struct Mp3FrameInfo
{
	int32_t LayerIndex;   // 0 Layer I, 1 Layer II, 2 Layer III
	int32_t VersionIndex; // 0 MPEG-1, 1 MPEG-2, 2 MPEG 2.5
	int32_t BitrateIndex;
	int32_t RateIndex;
	int32_t Padding;
	int32_t ChannelCount;
	int32_t SampleRate; // Hz
	int32_t Bitrate;    // kbit/s
	int32_t FrameLength; // bytes
	int32_t SamplesPerFrame;
};

// "msacm32.dll": 0 once loaded (also when it already was), -1 when the
// library or a function is missing.
int SoundConv_LoadAcm(void);
int SoundConv_UnloadAcm(void);
// 1 while all eight ACM functions are bound.
int SoundConv_IsAcmUsable(void);

// The dispatch over the four decoders, by skip flags and by DecoderKind.
int SoundConv_SetupPlatform(SoundConvertRecord *converter, const StreamSource *source, int skipFlags);
int SoundConv_ConvertPlatform(SoundConvertRecord *converter);
int SoundConv_SetSampleTimePlatform(SoundConvertRecord *converter, int64_t sample);
int64_t SoundConv_GetPlatformOutputSize(SoundConvertRecord *converter);
int SoundConv_TerminatePlatformDecoder(SoundConvertRecord *converter);

// ACM.
int SoundConv_SetupAcm(SoundConvertRecord *converter);
int SoundConv_ConvertAcm(SoundConvertRecord *converter);
int SoundConv_SetSampleTimeAcm(SoundConvertRecord *converter, int64_t sample);
int64_t SoundConv_GetAcmOutputSize(SoundConvertRecord *converter);
int SoundConv_TerminateAcm(SoundConvertRecord *converter);

// MP3 through ACM. The header parse answers 0, -1 for a reserved field or
// -2 when the bytes are no frame sync.
int SoundConv_ParseMp3FrameHeader(const uint8_t *header, Mp3FrameInfo *info);
int SoundConv_SetupMp3(SoundConvertRecord *converter);

// PCM in memory.
int SoundConv_ConvertMemoryPcm(SoundConvertRecord *converter);
int SoundConv_SetSampleTimeMemoryPcm(SoundConvertRecord *converter, int64_t sample);

// The length of the stream as the platform's parsers (Media Foundation's,
// and DirectShow's for what starts like MP3) are given it: of a WAVE, at the
// start or behind ID3v2 tags, whose odd-sized "data" chunk is the last one,
// without the pad byte that ends the file (it holds nothing, and Wine's
// parsers never return on such a file of a compressed format); else the whole
// stream. The stream's position is kept.
int64_t SoundConv_ParserStreamLength(SoundConvertRecord *converter);

// Media Foundation.
int SoundConv_SetupMediaFoundation(SoundConvertRecord *converter);
int SoundConv_ConvertMediaFoundation(SoundConvertRecord *converter);
int SoundConv_SetSampleTimeMediaFoundation(SoundConvertRecord *converter, int64_t sample);
int SoundConv_TerminateMediaFoundation(SoundConvertRecord *converter);

// Media Foundation is started for the sound decoders by the first one that
// needs it, apart from the movie module's start, and left running until
// the process ends: 0 once started, -1 when MFStartup fails.
int SoundConv_EnsureMediaFoundationStarted(void);

#endif
