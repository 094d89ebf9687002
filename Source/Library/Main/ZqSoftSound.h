// ZqSoftSound.h
// Soft sounds: PCM held in memory for the library's own processing (plain
// soft sounds), and soft-sound players, looping play buffers fed from a
// queue of PCM on every service pass. The pitch and length changes at load
// run over plain soft sounds: the time stretch changes the length and keeps
// the pitch, the resampler changes the length at the same rate and so moves
// the pitch.
//
// Formats are integer PCM of 8 or 16 bits (tag 1) or 32-bit float (tag 3).
// The players, their cursors and queues are guarded by the SoftSound handle
// type's lock.

#ifndef ZQ_SOFT_SOUND_H
#define ZQ_SOFT_SOUND_H

#include "ZqSound.h"

#include <stdint.h>

int32_t Sound_MakeSoftSound(int isPlayer, int channels, int bits, int rate, int64_t frames, int isFloat,
                            int32_t formatSource, int async);
int Sound_MakeSoftSoundBody(int32_t handle, int isPlayer, int channels, int bits, int rate, int64_t frames,
                            int isFloat, int32_t formatSource, int onLoadingThread);
// A plain soft sound; the handle or -1.
int32_t Sound_MakeSoftSoundWithFormat(int channels, int bits, int rate, int64_t frames, int isFloat);
int AddSoftSoundData(int32_t handle, int isPlayer, int channels, int bits, int rate, int isFloat, int64_t frames);
// A plain soft sound decoded from a file (path) or a file image in memory.
int32_t Sound_LoadSoftSound(const SoundLoadParams *params, const wchar_t *path, const void *image, int64_t size,
                            int async);
int Sound_LoadSoftSoundBody(const SoundLoadParams *params, int32_t handle, const wchar_t *path, const void *image,
                            int64_t size);
// Each output may be NULL; -1 for a player.
int Sound_GetSoftFormat(int32_t handle, int *channels, int *bits, int *rate, int *isFloat);
int64_t Sound_GetSoftSampleCount(int32_t handle);
int Sound_CopySoftSound(int32_t source, int32_t destination);
int Sound_SoftIntToFloat(int32_t source, int32_t destination);
int Sound_SoftFloatToInt(int32_t source, int32_t destination);
int Sound_RefillSoftPlayers(void);
int Sound_SetSoftPlayersPaused(int pause);
int Sound_DeleteSoftRecord(HandleHeader *record);

// Fills the destination, a plain soft sound of the source's format and
// another length, with the source read at the ratio of the two lengths by
// windowed-sinc interpolation. 0 or -1.
int SoftSound_Resample(int32_t source, int32_t destination);
// Fills the destination, a plain soft sound of the source's format and
// another length, with the source cut and joined at its periods so that
// its pitch stays. 0 or -1.
int SoftSound_TimeStretch(int32_t source, int32_t destination);

#endif
