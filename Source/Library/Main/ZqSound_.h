// ZqSound_.h
// What the sound module's files share: the module's state, the mixing
// lock, the lookups and locks of the Sound handles with their play lists,
// and the few helpers that loading, playing and streams use alike.

#ifndef ZQ_SOUND__H
#define ZQ_SOUND__H

#include "ZqSound.h"

#include "ZqFile.h"
#include "ZqThread.h"

#include <stdint.h>

namespace SoundPrivate
{

extern SoundModuleState Sound;

// Set up by the start (lists and locks) and not yet taken down.
extern int ListsReady;

// ---- The mixing lock and the mixer's reading ----

inline void LockMixing(void)
{
	Thread_LockCriticalSection(&Sound.MixingLock, __FILE__, __LINE__);
}

inline void UnlockMixing(void)
{
	Thread_UnlockCriticalSection(&Sound.MixingLock);
}

// Bytes of one sample in the mixer's reading: 8, 16 and 24 bits as they
// are, any other width as its bytes.
inline int32_t SampleBytes(const WAVEFORMATEX &format)
{
	return format.wBitsPerSample / 8;
}

// ---- Sound handles ----

inline HandleTypeRecord *SoundType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND);
}

// The Sound handle type's lock, while the type is registered.
void LockSounds(void);
void UnlockSounds(void);

inline void LockList(LockRecord *lock)
{
	Thread_LockCriticalSection(lock, __FILE__, __LINE__);
}

inline void UnlockList(LockRecord *lock)
{
	Thread_UnlockCriticalSection(lock);
}

// The record of a live sound handle, without waiting for its loads.
inline SoundRecord *FindSound(int32_t handle)
{
	return (SoundRecord *)Handle_FindRecord(SoundType(), handle);
}

// The record of a live sound handle once its asynchronous loads have
// finished (not waited for on a loading thread), or NULL.
SoundRecord *GetSound(int32_t handle, int onLoadingThread);

// The output is open and the handle names a sound.
SoundRecord *GetPlayableSound(int32_t handle);

inline uint32_t RoundDownBlocks(uint64_t bytes, uint32_t block)
{
	return (uint32_t)(bytes / block * block);
}

inline uint32_t RoundUpBlocks(uint64_t bytes, uint32_t block)
{
	return (uint32_t)((bytes + block - 1) / block * block);
}

// The forward distance from a to b in a ring of size bytes.
inline uint32_t Forward(uint32_t a, uint32_t b, uint32_t size)
{
	return b >= a ? b - a : b + size - a;
}

// pos lies on the way forward from `from` to `to`, both ends included.
inline int IsBetween(uint32_t pos, uint32_t from, uint32_t to)
{
	return from <= to ? pos >= from && pos <= to : pos >= from || pos <= to;
}

// a × b / c in 128-bit arithmetic, for non-negative a and b and positive c.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);

// Takes a sound off a list under the list's lock, when its flag says it is
// on it.
void LeaveList(LockRecord *lock, int32_t *flag, HandleListNode *node);

// Joins the cycle list (3D sounds) and the playing list after a play.
void JoinPlayLists(SoundRecord *s);

// Play type 0: pumps messages until the sound has finished or the program
// ends.
void WaitUntilFinished(int32_t handle);

// Whether a buffer plays: the layer's own flag under software mixing, else
// the platform's answer.
int BufferPlays(SoundBufferRecord *b);

// Copies the sound's settings into a play buffer.
void ApplySettings(SoundRecord *s, SoundBufferRecord *b);

// Gives up a normal sound's share of its PCM, freeing it with the last
// share.
void ReleasePcm(SoundRecord *s);

// ---- Loading and streams ----

inline int IsTimePairSet(const SoundLoadParams *p)
{
	return p->loopStartMs != p->loopEndMs;
}

inline int IsSamplePairSet(const SoundLoadParams *p)
{
	return p->loopStartSample != p->loopEndSample;
}

// The stream functions over an open memory stream or file.
StreamSource MemoryStreamSource(MemoryStream *stream);
StreamSource FileStreamSource(FileAccessHandle file);

// The 28 + formatSize (16..18) bytes before a WAVE file's PCM: the RIFF,
// fmt and data chunk headers, the format with no extra bytes.
void WriteWaveHeader(uint8_t *header, const WAVEFORMATEX *format, int formatSize, uint32_t dataSize);

// A stream read again from the start of its first source.
void ResetReadingState(SoundRecord *s);

} // namespace SoundPrivate

#endif
