// ZqSoundBuffer.cpp
// The play buffers: the PCM blocks they share, and every operation on them,
// kept here under software mixing and handed to the output's platform half
// (ZqSoundWin) otherwise, with the software 3D calculation.

#include "ZqSound_.h"

#include "ZqMath.h"
#include "ZqMemory.h"

using namespace SoundPrivate;

namespace
{

// ---- Small helpers ----

// A level in hundredths of a decibel as a linear gain.
inline float LevelToGain(float level)
{
	// The divisor is 20 dB per factor of ten times the 100 steps of a decibel: -2000 gives 0.1,
	// and -600 gives about 0.501.
	return Math_PowF(10.0f, level / 2000.0f);
}

// The software-mixing pan factor of a pan value.
float PanToGain(int32_t pan)
{
	if (pan == 0)
		return 0.0f;
	// Both ends return exactly 1, because the formula below would stop at 0.99999 and leave a
	// trace of the far side.
	if (pan <= -10000)
		return -1.0f;
	if (pan >= 10000)
		return 1.0f;
	// The value is the share taken from the far side, and its sign says which way the sound leans.
	// A pan of -2000 lowers the far side to 0.1, so 0.9 is taken away and the result is -0.9.
	float lowered = 1.0f - LevelToGain((float)-(pan < 0 ? -pan : pan));
	return pan < 0 ? -lowered : lowered;
}

inline float VolumeToGain(int32_t volume)
{
	// -10000 and below is full silence. Through the formula it would still give a gain of 0.00001.
	return volume >= -9999 ? LevelToGain((float)volume) : 0.0f;
}

// A format a play buffer can hold.
int IsBufferFormatUsable(const WAVEFORMATEX *format, int softwareMixing)
{
	// A zero nBlockAlign must stop here, since frame counts and positions are found by dividing by
	// it.
	if (format == NULL || format->nChannels == 0 || format->nBlockAlign == 0 || format->nSamplesPerSec == 0)
		return 0;
	if (!softwareMixing)
		return 1;
	// The mixer reads whole samples of every channel inside each frame.
	uint32_t bits = format->wBitsPerSample;
	// Padding inside a frame is allowed, overlap is not: 24-bit stereo needs 6 bytes, so an
	// nBlockAlign of 6 or 8 passes and 4 fails.
	return (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
	       (uint32_t)format->nChannels * (bits / 8) <= format->nBlockAlign;
}

SoundWaveData *AllocWaveData(uint32_t byteSize)
{
	return SoundWaveData_Alloc(byteSize, 0);
}

void ReleaseWaveData(SoundBufferRecord *buffer)
{
	// The pointer is cleared first, so a second call on the same buffer drops no further
	// reference. The samples lie in the same allocation as the header, and one free by the last
	// holder returns both.
	SoundWaveData *wave = buffer->waveData;
	buffer->waveData = NULL;
	if (wave != NULL && --wave->refCount <= 0)
		Mem_Free(wave);
}

inline int NearlyEqual(float a, float b)
{
	// The tolerance is absolute, whatever the size of the values.
	float d = a - b;
	return d <= 0.001f && d >= -0.001f;
}

inline int SameVector(const FloatVector &a, const FloatVector &b)
{
	return NearlyEqual(a.x, b.x) && NearlyEqual(a.y, b.y) && NearlyEqual(a.z, b.z);
}

inline float Dot(const FloatVector &a, const FloatVector &b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A level of a gain product in hundredths of a decibel, clamped to
// -10000..0 and moved up to 0..10000.
int32_t GainToShiftedLevel(float gain)
{
	// Zero gain has no logarithm and goes straight to the floor. A gain of 0.5 gives -602 after
	// truncation, returned as 9398.
	int32_t level = gain > 0.0f ? (int32_t)(100.0f * 20.0f * (float)Math_Log10(gain)) : -10000;
	if (level < -10000)
		level = -10000;
	if (level > 0)
		level = 0;
	return level + 10000;
}

} // namespace

// ---- Play buffers ----

SoundWaveData *SoundWaveData_Alloc(uint32_t byteSize, int withStereoCopy)
{
	// The stereo copy is twice the data, at the next 16-byte boundary.
	uint64_t total = (uint64_t)sizeof(SoundWaveData) + 15 + byteSize + (withStereoCopy ? 15 + (uint64_t)byteSize * 2 : 0);
	// The sum is made in 64 bits so that a huge byteSize is refused here instead of wrapping round
	// to a small allocation.
	if (total > 0x7FFFFFFF)
		return NULL;
	SoundWaveData *wave = (SoundWaveData *)Mem_AllocZero((uint32_t)total, __FILE__, __LINE__);
	if (wave == NULL)
		return NULL;
	// Rounds the first address after the header up to a multiple of 16. The 15 spare bytes in the
	// total pay for this step, and the second 15 for the same rounding of the stereo copy.
	uintptr_t data = ((uintptr_t)(wave + 1) + 15) & ~(uintptr_t)15;
	wave->data = (uint8_t *)data;
	wave->stereoData = withStereoCopy ? (uint8_t *)((data + byteSize + 15) & ~(uintptr_t)15) : NULL;
	wave->byteSize = byteSize;
	// This first reference belongs to the caller.
	wave->refCount = 1;
	return wave;
}

SoundWaveData *SoundWaveData_AddRef(SoundWaveData *wave)
{
	wave->refCount++;
	return wave;
}

int SoundBuf_Create(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
                    SoundBufferRecord *source, int is3D)
{
	SoundBufferRecord *b = buffer;
	if (b->valid == 1)
		return -1;
	const int software = Sound.SoftwareMixing;
	// With a source, only the source's validity counts; byteSize and format are not used for the
	// new buffer's length or layout. Without one, the format must be usable and the size must fit
	// a signed 32-bit value.
	if (source != NULL ? source->valid != 1 : (!IsBufferFormatUsable(format, software) || byteSize > 0x7FFFFFFF))
		return -1;
	// Cleared before the platform call, because the failure branch below releases whatever this
	// field holds.
	b->waveData = NULL;
	b->reverbStopState = 0;
	b->reverbStopTime = 0;
	b->is3D = is3D;
	if (software)
	{
		if (source != NULL)
		{
			if (source->waveData == NULL)
				return -1;
			// The duplicate shares the samples themselves, so writing through one buffer changes
			// what the others play. Position, volume and pan stay separate.
			b->waveData = source->waveData;
			b->waveData->refCount++;
		}
		else if ((b->waveData = AllocWaveData(byteSize)) == NULL)
			return -1;
	}
	else if (SoundWin_BufCreate(b, byteSize, format, source, is3D) != 0)
	{
		// The platform may have taken its share of the wave data already.
		ReleaseWaveData(b);
		return -1;
	}

	// Play state is not taken from the source: a duplicate starts stopped, at frame 0.
	b->playing = 0;
	b->position = 0;
	b->nextFrame = 0;
	b->fracPosition = 0.0;
	b->resampling = 0;
	b->loop = 0;
	b->panGain = 0.0f;
	b->clockStarted = 0;
	b->clockStartFrame = 0;
	b->frequencyChanged = 0;
	b->volumeGain = 1.0f;
	b->onMixingList = 0;
	b->startDelay = 0;
	if (source != NULL)
	{
		b->pan = source->pan;
		Mem_Copy(b->channelVolume, source->channelVolume, sizeof(b->channelVolume));
		b->frequency = source->frequency;
		b->sampleCount = source->sampleCount;
		b->format = source->format;
	}
	else
	{
		b->pan = 0;
		for (int i = 0; i < 8; i++)
			b->channelVolume[i] = 0;
		b->frequency = -1;
		// An incomplete frame at the end is left out: 10 bytes with an nBlockAlign of 4 make 2
		// frames.
		b->sampleCount = (int32_t)(byteSize / format->nBlockAlign);
		b->format = *format;
	}

	if (is3D)
	{
		// Makes the first SoundBuf_Update3D do its work even if no 3D value has changed since
		// creation.
		b->needs3DRefresh = 1;
		if (!software && SoundWin_BufInit3D(b, source, is3D) != 0)
		{
			// The buffer is not valid yet and SoundBuf_Release would refuse it, so both halves are
			// undone by hand.
			SoundWin_BufRelease(b);
			ReleaseWaveData(b);
			return -1;
		}
		if (source != NULL)
		{
			b->position3D = source->position3D;
			b->front3D = source->front3D;
			b->top3D = source->top3D;
			b->velocity3D = source->velocity3D;
			Mem_Copy(b->cone3D, source->cone3D, sizeof(b->cone3D));
			b->radius3D = source->radius3D;
			b->innerRadius3D = source->innerRadius3D;
			b->gain3D = source->gain3D;
			b->pan3D = source->pan3D;
		}
		else
		{
			b->position3D = FloatVector{0.0f, 0.0f, 0.0f};
			b->front3D = FloatVector{0.0f, 0.0f, 1.0f};
			b->top3D = FloatVector{0.0f, 1.0f, 0.0f};
			b->velocity3D = FloatVector{0.0f, 0.0f, 0.0f};
			// Full gain and no 3D pan hold until SoundBuf_UpdateSoftware3D first computes them.
			b->gain3D = 1.0f;
			b->pan3D = 0.0f;
		}
	}
	// Set last, so that no failure path above leaves a half-built buffer marked valid.
	b->valid = 1;
	return 0;
}

int SoundBuf_Duplicate(SoundBufferRecord *buffer, SoundBufferRecord *source, int is3D)
{
	if (source == NULL)
		return -1;
	return SoundBuf_Create(buffer, (uint32_t)source->sampleCount * source->format.nBlockAlign, &source->format,
	                       source, is3D);
}

int SoundBuf_Release(SoundBufferRecord *buffer)
{
	if (buffer->valid != 1)
		return -1;
	// Off the mixing list before its data can go.
	if (buffer->playing == 1 || buffer->onMixingList)
		SoundBuf_Stop(buffer, 0);
	// The platform half goes first, while the wave data it may be using still exists.
	SoundWin_BufRelease(buffer);
	ReleaseWaveData(buffer);
	buffer->valid = 0;
	return 0;
}

int SoundBuf_Play(SoundBufferRecord *buffer, int loop)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	b->loop = loop;
	if (!Sound.SoftwareMixing)
		return SoundWin_BufPlay(b, loop);
	LockMixing();
	// A buffer already on the list keeps its place and its clock start; linking its node twice
	// would break the list.
	if (!b->onMixingList)
	{
		Handle_PtrListInsertAfter(&Sound.MixingHead, &b->mixingNode, b);
		b->onMixingList = 1;
		double outputRate = Sound.MixFormat.nSamplesPerSec;
		// Converts the output frames mixed so far into this buffer's frames. With 96000 mixed at
		// 48000 Hz and data at 44100 Hz this is 88200; from nextFrame 1000 the clock start becomes
		// 87200, so a device clock of 88200 later reads as frame 1000.
		double mixed = outputRate > 0.0 ? (double)Sound.Mix.mixedFrameCount * b->format.nSamplesPerSec / outputRate
		                                : 0.0;
		b->clockStartFrame = (int64_t)mixed - b->nextFrame;
		b->clockStarted = 1;
	}
	// A delay set before this call is dropped.
	b->startDelay = 0;
	b->playing = 1;
	UnlockMixing();
	return 0;
}

int SoundBuf_Stop(SoundBufferRecord *buffer, int stopReverb)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	if (!Sound.SoftwareMixing)
		return SoundWin_BufStop(b, stopReverb);
	// The mixer holds this lock for a whole block, so once it is taken no block is in progress and
	// the node can be unlinked.
	LockMixing();
	if (b->onMixingList)
	{
		Handle_PtrListUnlink(&b->mixingNode);
		b->onMixingList = 0;
	}
	// The position fields stay as they are, so a later SoundBuf_Play goes on from the same frame.
	b->playing = 0;
	UnlockMixing();
	return 0;
}

int SoundBuf_IsPlaying(SoundBufferRecord *buffer)
{
	// -1 also counts as true in a condition, so callers must compare the result with 1.
	if (buffer->valid != 1)
		return -1;
	if (Sound.SoftwareMixing)
		return buffer->playing;
	return SoundWin_BufIsPlaying(buffer);
}

int SoundBuf_GetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	const uint32_t blockAlign = b->format.nBlockAlign;
	if (!Sound.SoftwareMixing)
	{
		int result = SoundWin_BufGetPosition(b, play, write);
		// An answer of 2 means the position kept in this record is the one to report, for both
		// cursors.
		if (result != 2)
			return result;
		if (play != NULL)
			*play = (uint32_t)b->position * blockAlign;
		if (write != NULL)
			*write = (uint32_t)b->position * blockAlign;
		return 0;
	}
	// The write cursor is how far the mixer has got. The play cursor starts out equal and is
	// replaced by what the device has really played when its clock can be used.
	uint32_t written = (uint32_t)b->position * blockAlign;
	uint32_t played = written;
	uint64_t devicePosition, deviceFrequency;
	const int32_t rate = (int32_t)b->format.nSamplesPerSec;
	// Clock time converts to frames only at one fixed rate. Once the frequency has been set,
	// earlier frames may have run at another speed, so the mixer's position is reported instead.
	if (b->playing && b->clockStarted && b->frequencyChanged == 0 && (b->frequency <= 0 || b->frequency == rate) &&
	    SoundWin_GetDeviceClock(&devicePosition, &deviceFrequency) == 0 && deviceFrequency != 0)
	{
		// Device ticks become frames of this buffer: position 480000 at 48000 ticks per second is
		// 10 seconds, or 441000 frames at 44100 Hz.
		int64_t now = (int64_t)((double)rate * (double)devicePosition / (double)deviceFrequency);
		// The buffer's first frames are mixed but have not reached the device yet.
		if (now < b->clockStartFrame)
			played = 0;
		else
		{
			int64_t elapsed = now - b->clockStartFrame;
			// With 1000 frames and 2500 elapsed, a looping buffer reports frame 500 and any other
			// its end, frame 1000. That end is an offset SoundBuf_SetPosition refuses.
			if (elapsed < b->sampleCount)
				played = (uint32_t)elapsed * blockAlign;
			else if (b->loop && b->sampleCount > 0)
				played = (uint32_t)(elapsed % b->sampleCount) * blockAlign;
			else
				played = (uint32_t)b->sampleCount * blockAlign;
		}
	}
	if (play != NULL)
		*play = played;
	if (write != NULL)
		*write = written;
	return 0;
}

int SoundBuf_SetPosition(SoundBufferRecord *buffer, uint32_t offset)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	// Rounds down to a whole frame: with 4-byte frames, offset 4099 is frame 1024.
	uint32_t frame = offset / b->format.nBlockAlign;
	if (frame >= (uint32_t)b->sampleCount || b->sampleCount <= 0)
		return -1;
	if (!Sound.SoftwareMixing)
		return SoundWin_BufSetPosition(b, offset);
	LockMixing();
	b->position = (int32_t)frame;
	b->nextFrame = (int32_t)frame;
	b->fracPosition = (double)frame;
	// The new position is exactly on a frame, so at the data's own rate there is nothing left to
	// resample.
	if (b->frequency < 0 || b->frequency == (int32_t)b->format.nSamplesPerSec)
		b->resampling = 0;
	// The old clock start no longer fits the new position. SoundBuf_GetPosition uses the mixer's
	// position until SoundBuf_Play puts the buffer on the list again.
	b->clockStarted = 0;
	UnlockMixing();
	return 0;
}

int SoundBuf_GetFrequency(SoundBufferRecord *buffer, int32_t *frequency)
{
	if (buffer->valid != 1)
		return -1;
	if (!Sound.SoftwareMixing)
	{
		int result = SoundWin_BufGetFrequency(buffer, frequency);
		if (result != 2)
			return result;
	}
	*frequency = buffer->frequency > 0 ? buffer->frequency : (int32_t)buffer->format.nSamplesPerSec;
	return 0;
}

int SoundBuf_SetFrequency(SoundBufferRecord *buffer, int32_t frequency)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	// The mixer reads the position fields of a listed buffer under the lock.
	const int software = Sound.SoftwareMixing;
	if (software)
		LockMixing();
	// These fields are kept in every mode, so SoundBuf_GetFrequency can answer when the platform
	// half returns 2.
	b->frequency = frequency == 0 ? -1 : frequency;
	if (frequency > 0 && frequency != (int32_t)b->format.nSamplesPerSec)
	{
		b->resampling = 1;
		// Resampling steps through fractions of a frame, starting from the next whole one.
		b->fracPosition = b->nextFrame;
	}
	else
	{
		// Still between two frames: the mixer resamples until it lands on one.
		double d = b->fracPosition - b->nextFrame;
		if (d <= 0.0001 && d >= -0.0001)
			b->resampling = 0;
	}
	b->frequencyChanged = 1;
	if (software)
	{
		UnlockMixing();
		return 0;
	}
	return SoundWin_BufSetFrequency(b, frequency);
}

int SoundBuf_GetPan(SoundBufferRecord *buffer, int32_t *pan)
{
	if (buffer->valid != 1)
		return -1;
	*pan = buffer->pan;
	return 0;
}

int SoundBuf_SetPan(SoundBufferRecord *buffer, int32_t pan)
{
	if (buffer->valid != 1)
		return -1;
	// SoundBuf_CombineLevels depends on this range: a larger pan would make one of its weights
	// negative.
	buffer->pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
	return SoundBuf_UpdateVolume(buffer);
}

int SoundBuf_GetChannelVolume(SoundBufferRecord *buffer, int channel, int32_t *volume)
{
	if (buffer->valid != 1 || channel < 0 || channel > 7)
		return -1;
	*volume = buffer->channelVolume[channel];
	return 0;
}

int SoundBuf_SetChannelVolume(SoundBufferRecord *buffer, int channel, int32_t volume)
{
	if (buffer->valid != 1 || channel < 0 || channel > 7)
		return -1;
	// Under software mixing a plain buffer takes its gain from channel 0 alone and a 3D buffer
	// from channels 0 and 1; the other channels are stored without effect on the gains.
	buffer->channelVolume[channel] = volume;
	return SoundBuf_UpdateVolume(buffer);
}

int SoundBuf_SetVolume(SoundBufferRecord *buffer, int32_t volume)
{
	if (buffer->valid != 1)
		return -1;
	// All eight are stored before the one update, so no mix of old and new levels is applied.
	for (int i = 0; i < 8; i++)
		buffer->channelVolume[i] = volume;
	return SoundBuf_UpdateVolume(buffer);
}

int SoundBuf_UpdateVolume(SoundBufferRecord *buffer)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	if (!Sound.SoftwareMixing)
		return SoundWin_BufUpdateVolume(b);
	if (!b->is3D)
	{
		b->volumeGain = VolumeToGain(b->channelVolume[0]);
		b->panGain = PanToGain(b->pan);
		return 0;
	}
	int32_t left, right, pan, volume;
	// The 3D result goes only into the gains. The stored volumes and pan stay untouched, so each
	// update starts again from the program's own settings.
	SoundBuf_Get3DLevels(b, &left, &right);
	SoundBuf_CombineLevels(left, right, b->pan, &pan, &volume);
	b->volumeGain = VolumeToGain(volume);
	b->panGain = PanToGain(pan);
	return 0;
}

void SoundBuf_Get3DLevels(const SoundBufferRecord *buffer, int32_t *left, int32_t *right)
{
	const SoundBufferRecord *b = buffer;
	float l = LevelToGain((float)b->channelVolume[0]);
	float r = LevelToGain((float)b->channelVolume[1]);
	// The sign runs opposite to the plain pan: a positive pan3D lowers the right side, while a
	// positive pan lowers the left. With full volumes, gain3D 1 and pan3D 0.5, left is 0 and right
	// is -602.
	if (b->pan3D < 0.0f)
		l *= 1.0f + b->pan3D;
	else if (b->pan3D > 0.0f)
		r *= 1.0f - b->pan3D;
	*left = GainToShiftedLevel(b->gain3D * l) - 10000;
	*right = GainToShiftedLevel(b->gain3D * r) - 10000;
}

void SoundBuf_CombineLevels(int32_t left, int32_t right, int32_t pan, int32_t *outPan, int32_t *outVolume)
{
	// Both sides' levels, raised to 0..10000 and weighted by the pan,
	// combined into one volume and one pan.
	int32_t vL = (left < -10000 ? -10000 : left > 0 ? 0 : left) + 10000;
	int32_t vR = (right < -10000 ? -10000 : right > 0 ? 0 : right) + 10000;
	// The pan weakens only the side it leans away from; the other keeps its full weight.
	int32_t wL = pan >= 0 ? 10000 - pan : 10000;
	int32_t wR = pan >= 0 ? 10000 : 10000 + pan;
	int32_t B = vL * wL / 10000, C = vR * wR / 10000;
	// The louder side gives the volume and the ratio of the two gives the pan. Levels 8000 and
	// 4000 give volume -2000 and pan -5000. The larger value is above 0 here, so the division is
	// defined; two silent sides fall into the equal case with volume -10000.
	if (B > C)
	{
		*outPan = -10000 - (int32_t)((-10000.0f / (float)B) * (float)C);
		*outVolume = B - 10000;
	}
	else if (B < C)
	{
		*outPan = 10000 - (int32_t)((10000.0f / (float)C) * (float)B);
		*outVolume = C - 10000;
	}
	else
	{
		*outPan = 0;
		*outVolume = B - 10000;
	}
}

int SoundBuf_Lock(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
                  void **second, uint32_t *secondSize)
{
	SoundBufferRecord *b = buffer;
	if (b->valid != 1)
		return -1;
	if (!Sound.SoftwareMixing)
	{
		int result = SoundWin_BufLock(b, offset, size, first, firstSize, second, secondSize);
		// Only -1 counts as failure. An answer of 2 goes on to the plain memory path, which needs
		// wave data.
		if (result != 2)
			return result == -1 ? -1 : 0;
	}
	if (b->waveData == NULL)
		return -1;
	// The regions stay inside the buffer's whole frames; an empty buffer
	// has one region of 0 bytes at its start.
	uint32_t end = (uint32_t)b->sampleCount * b->format.nBlockAlign;
	// After these checks end - offset cannot wrap below zero.
	if (size > end || offset > end || (offset == end && end != 0))
		return -1;
	// With 1000 bytes, offset 800 and size 300, the first region is the last 200 bytes and the
	// second the first 100 bytes of the data.
	uint32_t head = end - offset < size ? end - offset : size;
	*first = b->waveData->data + offset;
	*firstSize = head;
	*second = head < size ? b->waveData->data : NULL;
	*secondSize = size - head;
	return 0;
}

int SoundBuf_Unlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second, uint32_t secondSize)
{
	if (buffer->valid != 1)
		return -1;
	// The locked regions are the samples themselves, so there is nothing to write back.
	if (Sound.SoftwareMixing)
		return 0;
	int result = SoundWin_BufUnlock(buffer, first, firstSize, second, secondSize);
	return result == 2 ? 0 : result;
}

namespace
{

// Stores a new 3D value unless it is within 0.001 of the old one, then
// refreshes a playing buffer.
int Refresh3DAfterChange(SoundBufferRecord *buffer)
{
	// The flag is raised for a stopped buffer too, so the next SoundBuf_Update3D picks the change
	// up.
	buffer->needs3DRefresh = 1;
	if (buffer->valid == 1 && SoundBuf_IsPlaying(buffer) == 1)
		SoundBuf_Update3D(buffer, 0);
	return 0;
}

} // namespace

int SoundBuf_Set3DPosition(SoundBufferRecord *buffer, const FloatVector *position)
{
	if (!buffer->is3D)
		return -1;
	// The comparison is with the last stored value, so small steps add up: three moves of 0.0004
	// along one axis are taken over at the third.
	if (SameVector(buffer->position3D, *position))
		return 0;
	buffer->position3D = *position;
	SoundWin_BufSet3DPosition(buffer, position);
	return Refresh3DAfterChange(buffer);
}

int SoundBuf_Set3DVelocity(SoundBufferRecord *buffer, const FloatVector *velocity)
{
	if (!buffer->is3D)
		return -1;
	if (SameVector(buffer->velocity3D, *velocity))
		return 0;
	// Velocity plays no part in SoundBuf_UpdateSoftware3D, which works from position and radius.
	buffer->velocity3D = *velocity;
	SoundWin_BufSet3DVelocity(buffer, velocity);
	return Refresh3DAfterChange(buffer);
}

int SoundBuf_Set3DRadius(SoundBufferRecord *buffer, float radius)
{
	if (!buffer->is3D)
		return -1;
	if (NearlyEqual(buffer->radius3D, radius))
		return 0;
	buffer->radius3D = radius;
	SoundWin_BufSet3DRadius(buffer, radius);
	return Refresh3DAfterChange(buffer);
}

int SoundBuf_Update3D(SoundBufferRecord *buffer, int force)
{
	if (!buffer->is3D || buffer->valid != 1)
		return -1;
	if (!force && !buffer->needs3DRefresh)
		return 0;
	int result = SoundWin_BufUpdate3D(buffer);
	// After a failure the flag stays set, and the next unforced call tries again.
	if (result == 0)
		buffer->needs3DRefresh = 0;
	return result;
}

int SoundBuf_UpdateSoftware3D(SoundBufferRecord *buffer)
{
	SoundBufferRecord *b = buffer;
	const SoundListener &l = Sound.Listener;
	FloatVector d = {b->position3D.x - l.position.x, b->position3D.y - l.position.y, b->position3D.z - l.position.z};
	float length = Math_VectorLength(d);
	// The tiny floor keeps the divisions below defined when the sound sits on the listener.
	float dist = length > 1e-13f ? length : 1e-13f;
	// The level falls in a straight line to 0 at the radius: radius 100 at distance 25 gives 0.75.
	// A radius of 0 takes the first branch and is silent.
	float distanceFactor = b->radius3D < dist ? 0.0f : 1.0f - dist / b->radius3D;
	// At the listener's own position a sound has no direction: it counts as
	// straight ahead.
	FloatVector u = length > 0.0f ? FloatVector{d.x / dist, d.y / dist, d.z / dist} : l.front;
	float cosine = Dot(u, l.front);
	// Rounding can push the product slightly past 1, where the arc cosine is undefined.
	cosine = cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine;
	// Doubled because the cone angles are compared as full widths: a sound 30 degrees off the
	// front counts as 60.
	float angle = 2.0f * Math_AcosF(cosine);
	float cone;
	// Between the two angles the volume is interpolated: with angles 1 and 3, volumes 1.0 and 0.5,
	// an angle of 2 gives 0.75.
	if (angle < l.coneInnerAngle)
		cone = l.coneInnerVolume;
	else if (angle > l.coneOuterAngle)
		cone = l.coneOuterVolume;
	else
		cone = l.coneInnerVolume + (angle - l.coneInnerAngle) / (l.coneOuterAngle - l.coneInnerAngle) *
		                               (l.coneOuterVolume - l.coneInnerVolume);
	b->gain3D = cone * distanceFactor;
	float s = Dot(u, l.side);
	// The cap leaves the weaker side a fifth of its gain, so a sound directly to one side is still
	// heard on both.
	b->pan3D = s > 0.8f ? 0.8f : s < -0.8f ? -0.8f : s;
	// gain3D and pan3D take effect only through this call, which combines them with the buffer's
	// own volumes and pan.
	return SoundBuf_UpdateVolume(b);
}
