// ZqSoundConvert.h
// Sound conversion: decoders that turn a sound stream into PCM.
//
// So far only the platform decoders' start and end, which the library's
// start and end call, and the parts of the converter record that the
// platform decoders fill; the decoders themselves come with the sound
// system.

#ifndef ZQ_SOUND_CONVERT_H
#define ZQ_SOUND_CONVERT_H

#include "ZqFile.h"

#include <stdint.h>

// Decoder kinds.
enum
{
	ZQ_SOUNDCONV_KIND_DIRECTSHOW = 4 // decoded whole into memory through DirectShow
};

// A PCM format, laid out as the system's WAVEFORMATEX.
#pragma pack(push, 1)
struct SoundWaveFormat
{
	uint16_t FormatTag;
	uint16_t Channels;
	uint32_t SamplesPerSec;
	uint32_t AvgBytesPerSec;
	uint16_t BlockAlign;
	uint16_t BitsPerSample;
	uint16_t ExtraSize;
};
#pragma pack(pop)

// The PCM a decoder produced in memory.
struct SoundConvertDirectShowWork
{
	uint8_t *PcmBuffer; // from Mem_Allocate; owned by the converter
	uint32_t PcmCapacity;
	uint32_t PcmFilled;
};

struct SoundConvertRecord
{
	StreamSource Stream;    // the source; Seek, Tell and Read are used
	SoundWaveFormat Format; // the output format
	int32_t DecoderKind;
	int64_t BytesPerSecond; // of the output
	SoundConvertDirectShowWork DirectShow;
};

int SoundConv_InitializePlatform(void);
int SoundConv_TerminatePlatform(void);

#endif
