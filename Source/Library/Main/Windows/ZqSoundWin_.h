// ZqSoundWin_.h
// What the sound output's files share: its state, the output back ends'
// table, the release of the output object, and the mixing format that the
// software-mixing outputs (WASAPI, waveOut, ASIO) publish to the mixer.

#ifndef ZQ_SOUND_WIN__H
#define ZQ_SOUND_WIN__H

#include "ZqSoundWin.h"

#include <stdint.h>

namespace SoundWinPrivate
{

extern SoundWinState SoundWin;

// The output back ends the choice opens and closes.
extern const SoundOutputBackEnds *BackEnds;

template <typename T> void ReleaseCom(T **object)
{
	if (*object != NULL)
		(*object)->Release();
	*object = NULL;
}

// The output's IDirectSound or IXAudio2.
void ReleaseOutputObject(void);

// One sample form of a stereo output: bits of the container, valid bits,
// float or integer.
struct MixSampleForm
{
	uint16_t bits;
	uint16_t validBits;
	int isFloat;
};

// The stereo extensible format of a rate and a sample form.
WAVEFORMATEXTENSIBLE StereoMixingFormat(uint32_t rate, const MixSampleForm &form);

// Publishes a device format to the mixer: 0, or -1 for a format the mixer
// cannot write.
int PublishMixFormat(const WAVEFORMATEX *format);

// Logs the published format.
void LogMixFormat(void);

} // namespace SoundWinPrivate

#endif
