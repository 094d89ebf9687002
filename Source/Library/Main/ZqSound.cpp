// ZqSound.cpp
// The sound system's records and state, the play buffers, the module's
// start and end with its per-pass services, the Sound handles (loading,
// playing, streams and loop points), the Music handles with the current
// music, and the end of a sound capture. The software mixer is
// ZqSoundMix.cpp.

#include "ZqSound.h"

#include "ZqASyncLoad.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSoftSound.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <string.h>

namespace
{

SoundModuleState Sound;

const float Pi = 3.14159265358979f;

// ---- Small helpers ----

inline void LockMixing(void)
{
	Thread_LockCriticalSection(&Sound.MixingLock, __FILE__, __LINE__);
}

inline void UnlockMixing(void)
{
	Thread_UnlockCriticalSection(&Sound.MixingLock);
}

// A level in hundredths of a decibel as a linear gain.
inline float LevelToGain(float level)
{
	return Math_PowF(10.0f, level / 2000.0f);
}

// The software-mixing pan factor of a pan value.
float PanToGain(int32_t pan)
{
	if (pan == 0)
		return 0.0f;
	if (pan <= -10000)
		return -1.0f;
	if (pan >= 10000)
		return 1.0f;
	float lowered = 1.0f - LevelToGain((float)-(pan < 0 ? -pan : pan));
	return pan < 0 ? -lowered : lowered;
}

inline float VolumeToGain(int32_t volume)
{
	return volume >= -9999 ? LevelToGain((float)volume) : 0.0f;
}

// Bytes of one sample in the mixer's reading: 8, 16 and 24 bits as they
// are, any other width as its bytes.
inline int32_t SampleBytes(const WAVEFORMATEX &format)
{
	return format.wBitsPerSample / 8;
}

// A format a play buffer can hold.
int IsBufferFormatUsable(const WAVEFORMATEX *format, int softwareMixing)
{
	if (format == NULL || format->nChannels == 0 || format->nBlockAlign == 0 || format->nSamplesPerSec == 0)
		return 0;
	if (!softwareMixing)
		return 1;
	// The mixer reads whole samples of every channel inside each frame.
	uint32_t bits = format->wBitsPerSample;
	return (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
	       (uint32_t)format->nChannels * (bits / 8) <= format->nBlockAlign;
}

SoundWaveData *AllocWaveData(uint32_t byteSize)
{
	return SoundWaveData_Alloc(byteSize, 0);
}

void ReleaseWaveData(SoundBufferRecord *buffer)
{
	SoundWaveData *wave = buffer->waveData;
	buffer->waveData = NULL;
	if (wave != NULL && --wave->refCount <= 0)
		Mem_Free(wave);
}

inline int NearlyEqual(float a, float b)
{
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
	int32_t level = gain > 0.0f ? (int32_t)(100.0f * 20.0f * (float)Math_Log10(gain)) : -10000;
	if (level < -10000)
		level = -10000;
	if (level > 0)
		level = 0;
	return level + 10000;
}

} // namespace

SoundModuleState *Sound_GetState(void)
{
	return &Sound;
}

SoundWaveData *SoundWaveData_Alloc(uint32_t byteSize, int withStereoCopy)
{
	// The stereo copy is twice the data, at the next 16-byte boundary.
	uint64_t total = (uint64_t)sizeof(SoundWaveData) + 15 + byteSize + (withStereoCopy ? 15 + (uint64_t)byteSize * 2 : 0);
	if (total > 0x7FFFFFFF)
		return NULL;
	SoundWaveData *wave = (SoundWaveData *)Mem_AllocZero((uint32_t)total, __FILE__, __LINE__);
	if (wave == NULL)
		return NULL;
	uintptr_t data = ((uintptr_t)(wave + 1) + 15) & ~(uintptr_t)15;
	wave->data = (uint8_t *)data;
	wave->stereoData = withStereoCopy ? (uint8_t *)((data + byteSize + 15) & ~(uintptr_t)15) : NULL;
	wave->byteSize = byteSize;
	wave->refCount = 1;
	return wave;
}

SoundWaveData *SoundWaveData_AddRef(SoundWaveData *wave)
{
	wave->refCount++;
	return wave;
}

// ---- Module state ----

int Sound_InitRecord(HandleHeader *record)
{
	SoundRecord *sound = (SoundRecord *)record;
	for (int i = 0; i < 8; i++)
		sound->channelVolume[i] = 0;
	sound->pan = 0;
	sound->frequency = 0;
	sound->position3D = FloatVector{0.0f, 0.0f, 0.0f};
	sound->velocity3D = FloatVector{0.0f, 0.0f, 0.0f};
	sound->radius3D = 14.0f;
	sound->sourceCount = 0;
	sound->largeLead = 0;
	sound->onFinishDeleteList = 0;
	return 0;
}

int Sound_InitMusicRecord(HandleHeader *record)
{
	((MusicRecord *)record)->musicVolume = 255;
	return 0;
}

int Sound_InitializeLists(void)
{
	Thread_InitCriticalSection(&Sound.List3DLock);
	Thread_InitCriticalSection(&Sound.CycleLock);
	Thread_InitCriticalSection(&Sound.MixingLock);
	Thread_InitCriticalSection(&Sound.PlayingLock);
	Thread_InitCriticalSection(&Sound.StreamLock);
	Handle_ListInit(&Sound.List3DHead, &Sound.List3DTail);
	Handle_PtrListInit(&Sound.MixingHead, &Sound.MixingTail);
	Handle_ListInit(&Sound.PlayingHead, &Sound.PlayingTail);
	Handle_ListInit(&Sound.StreamHead, &Sound.StreamTail);
	Handle_ListInit(&Sound.PlayerHead, &Sound.PlayerTail);
	Handle_ListInit(&Sound.FinishDeleteHead, &Sound.FinishDeleteTail);
	Handle_ListInit(&Sound.CycleHead, &Sound.CycleTail);
	return 0;
}

int Sound_DeleteListLocks(void)
{
	Thread_DeleteCriticalSection(&Sound.List3DLock);
	Thread_DeleteCriticalSection(&Sound.CycleLock);
	Thread_DeleteCriticalSection(&Sound.PlayingLock);
	Thread_DeleteCriticalSection(&Sound.StreamLock);
	return 0;
}

int Sound_BuildTables(void)
{
	for (int i = 0; i < 65536; i++)
	{
		float sine, cosine;
		Math_SinCosF(2.0f * Pi * (float)i / 65536.0f, &sine, &cosine);
		Sound.SineTable[i] = (int16_t)(int32_t)(16384.0f * sine);
	}
	for (int k = 0; k < 256; k++)
		Sound.Table8To16[k] = (int16_t)(k * 257 - 32768);
	return 0;
}

int Sound_SetDefaultSettings(void)
{
	SoundListener &l = Sound.Listener;
	l.position = FloatVector{0.0f, 0.0f, 0.0f};
	l.front = FloatVector{0.0f, 0.0f, 1.0f};
	l.coneInnerAngle = 2.6179941f;
	l.coneOuterAngle = 5.7595868f;
	l.coneInnerVolume = 1.0f;
	l.coneOuterVolume = 0.75f;
	l.side = FloatVector{1.0f, 0.0f, 0.0f};

	SoundLoadParams &s = Sound.CreateSettings;
	s.create3D = 0;
	s.createKind = 0;
	s.pitchOn = 0;
	s.pitchRate = 1.0f;
	s.stretchOn = 0;
	s.stretchRate = 1.0f;
	s.loopStartMs = 0;
	s.loopStartSample = 0;
	s.loopEndMs = 0;
	s.loopEndSample = 0;
	s.ignoreLoopPoints = 0;
	s.skipFlags = 0;
	s.oggBytesPerSample = 2;
	s.vorbisVariant = 0;
	return 0;
}

int Sound_IsValidSourceKind(int kind)
{
	// Kind 1 gets no converter, so a stream of it would have no format.
	return kind == ZQ_STREAMSOURCE_DECODED || kind == ZQ_STREAMSOURCE_FILEIMAGE || kind == ZQ_STREAMSOURCE_STREAM;
}

// ---- Play buffers ----

int SoundBuf_Create(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
                    SoundBufferRecord *source, int is3D)
{
	SoundBufferRecord *b = buffer;
	if (b->valid == 1)
		return -1;
	const int software = Sound.SoftwareMixing;
	if (source != NULL ? source->valid != 1 : (!IsBufferFormatUsable(format, software) || byteSize > 0x7FFFFFFF))
		return -1;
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
		b->sampleCount = (int32_t)(byteSize / format->nBlockAlign);
		b->format = *format;
	}

	if (is3D)
	{
		b->needs3DRefresh = 1;
		if (!software && SoundWin_BufInit3D(b, source, is3D) != 0)
		{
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
			b->gain3D = 1.0f;
			b->pan3D = 0.0f;
		}
	}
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
	if (!b->onMixingList)
	{
		Handle_PtrListInsertAfter(&Sound.MixingHead, &b->mixingNode, b);
		b->onMixingList = 1;
		double outputRate = Sound.MixFormat.nSamplesPerSec;
		double mixed = outputRate > 0.0 ? (double)Sound.Mix.mixedFrameCount * b->format.nSamplesPerSec / outputRate
		                                : 0.0;
		b->clockStartFrame = (int64_t)mixed - b->nextFrame;
		b->clockStarted = 1;
	}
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
	LockMixing();
	if (b->onMixingList)
	{
		Handle_PtrListUnlink(&b->mixingNode);
		b->onMixingList = 0;
	}
	b->playing = 0;
	UnlockMixing();
	return 0;
}

int SoundBuf_IsPlaying(SoundBufferRecord *buffer)
{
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
		if (result != 2)
			return result;
		if (play != NULL)
			*play = (uint32_t)b->position * blockAlign;
		if (write != NULL)
			*write = (uint32_t)b->position * blockAlign;
		return 0;
	}
	uint32_t written = (uint32_t)b->position * blockAlign;
	uint32_t played = written;
	uint64_t devicePosition, deviceFrequency;
	const int32_t rate = (int32_t)b->format.nSamplesPerSec;
	if (b->playing && b->clockStarted && b->frequencyChanged == 0 && (b->frequency <= 0 || b->frequency == rate) &&
	    SoundWin_GetDeviceClock(&devicePosition, &deviceFrequency) == 0 && deviceFrequency != 0)
	{
		int64_t now = (int64_t)((double)rate * (double)devicePosition / (double)deviceFrequency);
		if (now < b->clockStartFrame)
			played = 0;
		else
		{
			int64_t elapsed = now - b->clockStartFrame;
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
	uint32_t frame = offset / b->format.nBlockAlign;
	if (frame >= (uint32_t)b->sampleCount || b->sampleCount <= 0)
		return -1;
	if (!Sound.SoftwareMixing)
		return SoundWin_BufSetPosition(b, offset);
	LockMixing();
	b->position = (int32_t)frame;
	b->nextFrame = (int32_t)frame;
	b->fracPosition = (double)frame;
	if (b->frequency < 0 || b->frequency == (int32_t)b->format.nSamplesPerSec)
		b->resampling = 0;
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
	b->frequency = frequency == 0 ? -1 : frequency;
	if (frequency > 0 && frequency != (int32_t)b->format.nSamplesPerSec)
	{
		b->resampling = 1;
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
	buffer->channelVolume[channel] = volume;
	return SoundBuf_UpdateVolume(buffer);
}

int SoundBuf_SetVolume(SoundBufferRecord *buffer, int32_t volume)
{
	if (buffer->valid != 1)
		return -1;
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
	int32_t wL = pan >= 0 ? 10000 - pan : 10000;
	int32_t wR = pan >= 0 ? 10000 : 10000 + pan;
	int32_t B = vL * wL / 10000, C = vR * wR / 10000;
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
		if (result != 2)
			return result == -1 ? -1 : 0;
	}
	if (b->waveData == NULL)
		return -1;
	// The regions stay inside the buffer's whole frames; an empty buffer
	// has one region of 0 bytes at its start.
	uint32_t end = (uint32_t)b->sampleCount * b->format.nBlockAlign;
	if (size > end || offset > end || (offset == end && end != 0))
		return -1;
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
	float dist = length > 1e-13f ? length : 1e-13f;
	float distanceFactor = b->radius3D < dist ? 0.0f : 1.0f - dist / b->radius3D;
	// At the listener's own position a sound has no direction: it counts as
	// straight ahead.
	FloatVector u = length > 0.0f ? FloatVector{d.x / dist, d.y / dist, d.z / dist} : l.front;
	float cosine = Dot(u, l.front);
	cosine = cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine;
	float angle = 2.0f * Math_AcosF(cosine);
	float cone;
	if (angle < l.coneInnerAngle)
		cone = l.coneInnerVolume;
	else if (angle > l.coneOuterAngle)
		cone = l.coneOuterVolume;
	else
		cone = l.coneInnerVolume + (angle - l.coneInnerAngle) / (l.coneOuterAngle - l.coneInnerAngle) *
		                               (l.coneOuterVolume - l.coneInnerVolume);
	b->gain3D = cone * distanceFactor;
	float s = Dot(u, l.side);
	b->pan3D = s > 0.8f ? 0.8f : s < -0.8f ? -0.8f : s;
	return SoundBuf_UpdateVolume(b);
}

// ---- Sound handles: shared helpers ----

namespace
{

// Set up by the start (lists and locks) and not yet taken down.
int ListsReady = 0;

inline HandleTypeRecord *SoundType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND);
}

void LockSounds(void)
{
	HandleTypeRecord *type = SoundType();
	if (type->Initialized)
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
}

void UnlockSounds(void)
{
	HandleTypeRecord *type = SoundType();
	if (type->Initialized)
		Thread_UnlockCriticalSection(&type->Lock);
}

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
SoundRecord *GetSound(int32_t handle, int onLoadingThread)
{
	return (SoundRecord *)Handle_GetLoadedRecord(SoundType(), handle, onLoadingThread);
}

// The output is open and the handle names a sound.
SoundRecord *GetPlayableSound(int32_t handle)
{
	if (!SoundWin_IsOutputReady())
		return NULL;
	return GetSound(handle, 0);
}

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
int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
	if (c <= 0)
		return -1;
	int negative = (a < 0) != (b < 0);
	uint64_t ua = (uint64_t)(a < 0 ? -a : a), ub = (uint64_t)(b < 0 ? -b : b), uc = (uint64_t)c;
	uint32_t product[4];
	Math_MultiplyU64ToU128(&ua, &ub, product);
	uint64_t quotient;
	Math_DivideU128ByU64(product, &uc, &quotient);
	int64_t q = (int64_t)(quotient & 0x7FFFFFFFFFFFFFFFull);
	return negative ? -q : q;
}

void JoinList(LockRecord *lock, int32_t *flag, HandleListNode *head, HandleListNode *node, SoundRecord *sound)
{
	LockList(lock);
	if (!*flag)
	{
		Handle_ListInsertAfter(head, node, sound->header.Handle, sound);
		*flag = 1;
	}
	UnlockList(lock);
}

void LeaveList(LockRecord *lock, int32_t *flag, HandleListNode *node)
{
	LockList(lock);
	if (*flag)
	{
		Handle_ListUnlink(node);
		*flag = 0;
	}
	UnlockList(lock);
}

// Joins the cycle list (3D sounds) and the playing list after a play.
void JoinPlayLists(SoundRecord *s)
{
	if (s->is3D)
		JoinList(&Sound.CycleLock, &s->onCycleList, &Sound.CycleHead, &s->cycleNode, s);
	JoinList(&Sound.PlayingLock, &s->onPlayingList, &Sound.PlayingHead, &s->playingNode, s);
}

// Play type 0: pumps messages until the sound has finished or the program
// ends.
void WaitUntilFinished(int32_t handle)
{
	while (System_PollMessages() == 0 && Sound_IsPlaying(handle) == 1)
		Thread_Sleep(1);
}

// Whether a buffer plays: the layer's own flag under software mixing, else
// the platform's answer.
int BufferPlays(SoundBufferRecord *b)
{
	if (Sound.SoftwareMixing)
		return b->playing;
	return SoundWin_BufIsPlaying(b) == 1 ? 1 : 0;
}

// Copies the sound's settings into a play buffer.
void ApplySettings(SoundRecord *s, SoundBufferRecord *b)
{
	for (int i = 0; i < 8; i++)
		b->channelVolume[i] = s->channelVolume[i];
	b->pan = s->pan < -10000 ? -10000 : s->pan > 10000 ? 10000 : s->pan;
	if (b->valid)
		SoundBuf_UpdateVolume(b);
	SoundBuf_SetFrequency(b, s->frequency);
	if (s->is3D)
	{
		SoundBuf_Set3DPosition(b, &s->position3D);
		SoundBuf_Set3DRadius(b, s->radius3D);
		SoundBuf_Set3DVelocity(b, &s->velocity3D);
		if (b->valid && b->is3D && b->needs3DRefresh && SoundWin_BufUpdate3D(b) == 0)
			b->needs3DRefresh = 0;
	}
}

} // namespace

// ---- Module start and end ----

int Sound_InitializeSystem(void)
{
	if (Sound.Started)
		return -1;
	if (Sound.OutputRate == 0)
		Sound.OutputRate = 44100;
	if (Handle_RegisterType(ZQ_HANDLETYPE_SOUND, sizeof(SoundRecord), 32768, Sound_InitRecord, Sound_DeleteRecord,
	                        Sound_DumpHandle, L"Sound") != 0 ||
	    Handle_RegisterType(ZQ_HANDLETYPE_SOFTSOUND, sizeof(SoftSoundRecord), 8192, Stub_ReturnZero,
	                        Sound_DeleteSoftRecord, NULL, L"SoftSound") != 0 ||
	    Handle_RegisterType(ZQ_HANDLETYPE_MUSIC, sizeof(MusicRecord), 256, Sound_InitMusicRecord,
	                        Sound_DeleteMusicRecord, NULL, L"Music") != 0)
	{
		Sound_TerminateSystem();
		return -1;
	}
	Sound_InitializeLists();
	ListsReady = 1;
	Sound_BuildTables();
	Sound.Mix.mixedFrameCount = 0;
	if (SoundWin_InitializeOutput() < 0)
	{
		Sound_TerminateSystem();
		return -1;
	}
	Sound_SetDefaultSettings();
	Sound.Started = 1;
	Sound.CurrentMusic = 0;
	if (SoundWin_StartSoundThread() < 0)
	{
		Sound_TerminateSystem();
		return -1;
	}
	if (Sound.SoftwareMixing)
		Sound.Mix.limiterRelease = (int32_t)Sound.MixFormat.nSamplesPerSec / 2;
	if (Sound_InitializeBeep() < 0)
	{
		Sound_TerminateSystem();
		return -1;
	}
	return 0;
}

int Sound_TerminateSystem(void)
{
	Log_AddTextUtf16(L"サウンド関連の終了処理... ");
	SoundWin_StopSoundThread();
	Sound_TerminateBeep();
	Sound_EndCapture();
	if (Sound.Started)
	{
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_SOUND, Sound_SkipOwnedSound);
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_SOFTSOUND, Sound_SkipSoftPlayer);
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_SOFTSOUND, Sound_SkipPlainSoftSound);
	}
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_MUSIC, NULL);
	Handle_UnregisterType(ZQ_HANDLETYPE_SOUND);
	Handle_UnregisterType(ZQ_HANDLETYPE_SOFTSOUND);
	Handle_UnregisterType(ZQ_HANDLETYPE_MUSIC);
	// The locks were made by the start even when it failed later on.
	if (ListsReady)
		Sound_DeleteListLocks();
	if (SoundWin_TerminateOutput() < 0)
		return -1;
	if (ListsReady)
		Sound_ReleaseMixer();
	ListsReady = 0;
	Sound.Started = 0;
	Log_AddTextUtf16(L"完了\n");
	return 0;
}

int Sound_SkipOwnedSound(HandleHeader *record)
{
	return ((SoundRecord *)record)->libraryOwned;
}

int Sound_SkipSoftPlayer(HandleHeader *record)
{
	return ((SoftSoundRecord *)record)->isPlayer != 0 ? 1 : 0;
}

int Sound_SkipPlainSoftSound(HandleHeader *record)
{
	return ((SoftSoundRecord *)record)->isPlayer == 0 ? 1 : 0;
}

int Sound_DumpHandle(HandleHeader *record)
{
	SoundRecord *s = (SoundRecord *)record;
	if (s->isStream)
		Log_FormatUtf16(L"Handle:0x%08x Type:Stream SamplePerSec:%d BitsPerSample:%d Channels:%d", s->header.Handle,
		                (int)s->format.nSamplesPerSec, (int)s->format.wBitsPerSample, (int)s->format.nChannels);
	else
		Log_FormatUtf16(L"Handle:0x%08x Type:Normal SamplePerSec:%d BitsPerSample:%d Channels:%d Samples:%d",
		                s->header.Handle, (int)s->format.nSamplesPerSec, (int)s->format.wBitsPerSample,
		                (int)s->format.nChannels,
		                s->format.nBlockAlign != 0 ? (int)(s->pcmSize / s->format.nBlockAlign) : 0);
	return 0;
}

int Sound_DeleteRecord(HandleHeader *record)
{
	SoundRecord *s = (SoundRecord *)record;
	const int32_t handle = s->header.Handle;
	if (s->isStream)
		Sound_StopStream(handle, 0);
	else if (s->buffers[0].valid)
		Sound_Stop(handle, 0);
	if (ListsReady)
	{
		if (s->is3D)
		{
			LockList(&Sound.List3DLock);
			Handle_ListUnlink(&s->node3D);
			UnlockList(&Sound.List3DLock);
			LeaveList(&Sound.CycleLock, &s->onCycleList, &s->cycleNode);
		}
		LockList(&Sound.PlayingLock);
		if (s->onPlayingList)
		{
			Handle_ListUnlink(&s->playingNode);
			s->onPlayingList = 0;
		}
		if (s->onFinishDeleteList)
		{
			Handle_ListUnlink(&s->finishDeleteNode);
			s->onFinishDeleteList = 0;
		}
		UnlockList(&Sound.PlayingLock);
	}

	if (!s->isStream)
	{
		for (int i = 0; i < SOUND_MAX_BUFFERS; i++)
			if (s->buffers[i].valid)
				SoundBuf_Release(&s->buffers[i]);
		if (s->pcmRefCount != NULL && --*s->pcmRefCount <= 0)
		{
			Mem_Free(s->pcm);
			Mem_Free(s->pcmRefCount);
		}
		s->pcm = NULL;
		s->pcmRefCount = NULL;
		return 0;
	}

	if (s->bufferOwner != -1)
	{
		SoundRecord *owner = FindSound(s->bufferOwner);
		if (owner != NULL && owner->isStream)
		{
			owner->sharerCount--;
			if (owner->bufferUser == handle)
				owner->bufferUser = -1;
			if (owner != s && owner->deleteWhenUnshared == 1)
				Handle_Delete(s->bufferOwner, 0, 0);
		}
		s->bufferOwner = -1;
	}
	if (s->sharerCount != 0)
	{
		s->deleteWhenUnshared = 1;
		return 1;
	}
	if (ListsReady)
	{
		LockList(&Sound.StreamLock);
		Handle_ListUnlink(&s->streamNode);
		UnlockList(&Sound.StreamLock);
	}
	for (int i = 0; i < s->sourceCount; i++)
	{
		StreamSoundSource &src = s->sources[i];
		StreamSource convertStream = src.convert.Source;
		SoundConv_Terminate(&src.convert);
		if (s->sourceOwnsStream[i] == 1 && src.kind == ZQ_STREAMSOURCE_STREAM && convertStream.Functions.Close != NULL)
			convertStream.Functions.Close(convertStream.Data);
		if (src.stream.Data != NULL && src.stream.Functions.Close != NULL)
			src.stream.Functions.Close(src.stream.Data);
		src.stream.Data = NULL;
		Mem_Free(src.data);
		src.data = NULL;
	}
	s->sourceCount = 0;
	if (s->buffers[0].valid)
		SoundBuf_Release(&s->buffers[0]);
	return 0;
}

// ---- Per-pass services ----

int Sound_ProcessStreams(void)
{
	if (!SoundWin_IsOutputReady() || !ListsReady)
		return -1;
	LockSounds();
	LockList(&Sound.StreamLock);
	for (HandleListNode *node = Sound.StreamHead.Next; node != &Sound.StreamTail; node = node->Next)
	{
		SoundRecord *s = (SoundRecord *)node->Data;
		if (s->streamPrepared)
			Sound_RefillStream(node->Handle, 0);
	}
	UnlockList(&Sound.StreamLock);

	const int32_t now = System_GetTimeMs();
	for (int k = 0; k < 3; k++)
	{
		BeepRecord &beep = Sound.Beeps[k];
		if (beep.buffer.valid && SoundBuf_IsPlaying(&beep.buffer) > 0)
		{
			uint32_t play = 0;
			SoundBuf_GetPosition(&beep.buffer, &play, NULL);
			int32_t pos = (int32_t)(play / 2), w = beep.toneWritePos;
			int32_t ahead = pos < w ? w - pos : w - pos + 22050;
			if (ahead <= 5512)
				Sound_RefillBeep(k);
		}
		if (beep.volumeResetPending && (now - beep.volumeResetTime >= 16 || now < beep.volumeResetTime))
		{
			if (beep.buffer.valid)
			{
				beep.buffer.channelVolume[0] = 0;
				SoundBuf_UpdateVolume(&beep.buffer);
			}
			beep.volumeResetPending = 0;
			beep.volumeResetTime = 0;
		}
		if (beep.stopPending && (now - beep.stopTime >= 16 || now < beep.stopTime))
		{
			if (beep.buffer.valid)
				SoundBuf_Stop(&beep.buffer, 0);
			beep.stopPending = 0;
			beep.stopTime = 0;
		}
	}
	UnlockSounds();
	return 0;
}

int Sound_ProcessBufferCycles(void)
{
	if (!SoundWin_IsOutputReady() || !ListsReady)
		return -1;
	LockList(&Sound.CycleLock);
	HandleListNode *node = Sound.CycleHead.Next;
	while (node != &Sound.CycleTail)
	{
		SoundRecord *s = (SoundRecord *)node->Data;
		int waiting = 0;
		if (!Sound.SoftwareMixing)
			for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
				if (s->buffers[i].valid && SoundWin_BufCycle(&s->buffers[i]) == 0)
					waiting = 1;
		if (s->bufferCount <= 0 || !waiting)
		{
			s->onCycleList = 0;
			Handle_ListUnlink(&s->cycleNode);
			node = Sound.CycleHead.Next;
			continue;
		}
		node = node->Next;
	}
	UnlockList(&Sound.CycleLock);
	return 0;
}

namespace
{

int IsSoundFinished(SoundRecord *s)
{
	if (s->isStream)
		return Sound_IsStreamPlaying(s->header.Handle) == 0;
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
	{
		SoundBufferRecord *b = &s->buffers[i];
		if (s->paused[i])
		{
			if (s->pausedWhilePlaying[i])
				return 0;
			continue;
		}
		if (!b->valid || BufferPlays(b))
			return 0;
	}
	return 1;
}

// A sound of the list that can be judged now: live, with no load pending.
SoundRecord *ListedSound(HandleListNode *node)
{
	SoundRecord *s = FindSound(node->Handle);
	return s != NULL && s->header.AsyncLoadCount == 0 ? s : NULL;
}

} // namespace

int Sound_PruneFinishedFromPlayList(void)
{
	if (!SoundWin_IsOutputReady() || !ListsReady)
		return -1;
	LockList(&Sound.PlayingLock);
	HandleListNode *node = Sound.PlayingHead.Next;
	while (node != &Sound.PlayingTail)
	{
		SoundRecord *s = ListedSound(node);
		if (s != NULL && IsSoundFinished(s))
		{
			s->onPlayingList = 0;
			Handle_ListUnlink(&s->playingNode);
			node = Sound.PlayingHead.Next;
			continue;
		}
		node = node->Next;
	}
	UnlockList(&Sound.PlayingLock);
	return 0;
}

int Sound_DeleteFinishedSounds(void)
{
	if (!SoundWin_IsOutputReady() || !ListsReady)
		return -1;
	HandleListNode *node = Sound.FinishDeleteHead.Next;
	while (node != &Sound.FinishDeleteTail)
	{
		SoundRecord *s = ListedSound(node);
		if (s != NULL && IsSoundFinished(s))
		{
			int32_t handle = node->Handle;
			// The delete hook unlinks the node.
			if (Handle_Delete(handle, 0, 0) != 0)
			{
				s->onFinishDeleteList = 0;
				Handle_ListUnlink(&s->finishDeleteNode);
			}
			node = Sound.FinishDeleteHead.Next;
			continue;
		}
		node = node->Next;
	}
	return 0;
}

int Sound_ProcessDeviceChange(void)
{
	SoundWin_ProcessDeviceChange();
	return 0;
}

// ---- BEEP buffers ----

int Sound_InitializeBeep(void)
{
	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 1;
	format.nSamplesPerSec = 44100;
	format.nAvgBytesPerSec = 88200;
	format.nBlockAlign = 2;
	format.wBitsPerSample = 16;
	for (int k = 0; k < 3; k++)
	{
		BeepRecord &beep = Sound.Beeps[k];
		if (beep.buffer.valid)
			return -1;
		beep.tonePattern = NULL;
		beep.toneIndex = 0;
		beep.toneWritePos = 0;
		beep.volumeResetPending = beep.volumeResetTime = 0;
		beep.stopPending = beep.stopTime = 0;
		if (SoundBuf_Create(&beep.buffer, 44100, &format, NULL, 0) != 0)
		{
			Log_AddTextUtf16(L"BEEP音用のサウンドバッファの作成に失敗しました\n");
			return -1;
		}
	}
	return 0;
}

int Sound_TerminateBeep(void)
{
	for (int k = 0; k < 3; k++)
	{
		BeepRecord &beep = Sound.Beeps[k];
		if (beep.buffer.valid)
			SoundBuf_Release(&beep.buffer);
		Mem_Free(beep.tonePattern);
		beep.tonePattern = NULL;
		beep.volumeResetPending = beep.volumeResetTime = 0;
		beep.stopPending = beep.stopTime = 0;
	}
	Sound.BeepActive = 0;
	Sound.ActiveBeep = 0;
	return 0;
}

int Sound_RefillBeep(int index)
{
	if (index < 0 || index > 2)
		return -1;
	BeepRecord &beep = Sound.Beeps[index];
	void *regions[2];
	uint32_t sizes[2];
	if (SoundBuf_Lock(&beep.buffer, (uint32_t)beep.toneWritePos * 2, 11024, &regions[0], &sizes[0], &regions[1],
	                  &sizes[1]) != 0)
	{
		Log_AddTextUtf16(L"BEEP音用のサウンドバッファのロックに失敗しました\n");
		return -1;
	}
	for (int r = 0; r < 2; r++)
	{
		int16_t *out = (int16_t *)regions[r];
		for (uint32_t i = 0; out != NULL && i < sizes[r] / 2; i++)
		{
			out[i] = beep.tonePattern != NULL && beep.toneLength > 0 ? beep.tonePattern[beep.toneIndex] : 0;
			if (++beep.toneWritePos >= 22050)
				beep.toneWritePos = 0;
			if (++beep.toneIndex >= beep.toneLength)
				beep.toneIndex = 0;
		}
	}
	if (beep.buffer.valid && !Sound.SoftwareMixing)
		SoundWin_BufUnlock(&beep.buffer, regions[0], sizes[0], regions[1], sizes[1]);
	return 0;
}

// ---- Music handles and capture ----
//
// The current music is a Music handle (MIDI, played by the output's
// DirectMusic or MCI half) or a sound handle.

namespace
{

MusicRecord *FindMusic(int32_t handle)
{
	return (MusicRecord *)Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_MUSIC), handle);
}

void ClearCurrentMusic(void)
{
	Sound.CurrentMusic = 0;
	Sound.CurrentMusicIsSound = 0;
}

// Stops the current music when it is a sound, and deletes that sound.
void StopCurrentSound(void)
{
	int32_t sound = Sound.CurrentMusic;
	Sound_Stop(sound, 0);
	Handle_Delete(sound, 0, 0);
	ClearCurrentMusic();
}

inline int CurrentMusicIsSound(void)
{
	return Sound.CurrentMusic != 0 && Sound.CurrentMusicIsSound == 1;
}

// The 28 + formatSize (16..18) bytes before a WAVE file's PCM: the RIFF,
// fmt and data chunk headers, the format with no extra bytes.
void WriteWaveHeader(uint8_t *header, const WAVEFORMATEX *format, int formatSize, uint32_t dataSize)
{
	uint32_t values[3] = {dataSize + (uint32_t)formatSize + 20, (uint32_t)formatSize, dataSize};
	Mem_Copy(header, "RIFF", 4);
	Mem_Copy(header + 4, &values[0], 4);
	Mem_Copy(header + 8, "WAVEfmt ", 8);
	Mem_Copy(header + 16, &values[1], 4);
	WAVEFORMATEX copy = *format;
	copy.cbSize = 0;
	Mem_Copy(header + 20, &copy, (uint32_t)formatSize);
	uint8_t *data = header + 20 + formatSize;
	Mem_Copy(data, "data", 4);
	Mem_Copy(data + 4, &values[2], 4);
}

} // namespace

int Sound_IsMusicPlaying(int32_t handle)
{
	if (!SoundWin_IsOutputReady())
		return -1;
	if (CurrentMusicIsSound())
		return Sound_IsPlaying(Sound.CurrentMusic);
	MusicRecord *music = FindMusic(handle);
	if (music == NULL)
		return -1;
	return SoundWin_IsMusicPlaying(music);
}

int Sound_ProcessAllMusic(void)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_MUSIC);
	if (!SoundWin_IsOutputReady() || type == NULL || !type->Initialized)
		return -1;
	if (type->Count == 0)
		return 0;
	// A step may delete handles: the highest index is read again each time.
	for (int32_t i = type->LowestIndex; i <= type->HighestIndex && i < type->MaxCount; i++)
	{
		MusicRecord *music = (MusicRecord *)type->Slots[i];
		if (music != NULL && music->musicPlaying && SoundWin_ProcessMusic(music) < 0)
			return -1;
	}
	return 0;
}

int Sound_StopMusic(int32_t handle)
{
	MusicRecord *music = FindMusic(handle);
	if (music == NULL)
		return -1;
	if (CurrentMusicIsSound())
	{
		StopCurrentSound();
		return 0;
	}
	SoundWin_GetState()->Midi.MciLoop = 0;
	if (SoundWin_StopMusic(music) < 0)
		return -1;
	music->musicPlaying = 0;
	music->musicPlayingState = 0;
	return 0;
}

int Sound_StopCurrentMusic(void)
{
	if (Sound.CurrentMusic == 0)
		return 0;
	if (CurrentMusicIsSound())
	{
		StopCurrentSound();
		return 0;
	}
	int32_t music = Sound.CurrentMusic;
	Sound_StopMusic(music);
	Handle_Delete(music, 0, 0);
	ClearCurrentMusic();
	return 0;
}

int Sound_DeleteMusicRecord(HandleHeader *record)
{
	MusicRecord *music = (MusicRecord *)record;
	if (Sound_IsMusicPlaying(record->Handle) == 1)
		Sound_StopMusic(record->Handle);
	if (SoundWin_ReleaseMusic(music) < 0)
		return -1;
	if (music->musicData != NULL)
	{
		Mem_Fill(music->musicData, 0, music->musicDataSize);
		Mem_Free(music->musicData);
		music->musicData = NULL;
		music->musicDataSize = 0;
	}
	return 0;
}

int Sound_EndCapture(void)
{
	if (!Sound.CaptureActive || Sound.CaptureFile == NULL)
		return -1;
	// The sizes are 32-bit: a capture past them keeps the largest whole
	// frame count that fits.
	uint64_t frames = Sound.CapturedFrames > 0 ? (uint64_t)Sound.CapturedFrames : 0;
	if (frames > (0xFFFFFFFFu - 38) / 4)
		frames = (0xFFFFFFFFu - 38) / 4;
	const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
	uint8_t header[46];
	WriteWaveHeader(header, &format, 18, (uint32_t)frames * 4);
	File_WriteOnlySeek(Sound.CaptureFile, 0, 0);
	File_WriteOnlyWrite(Sound.CaptureFile, header, sizeof(header), NULL);
	File_WriteOnlyClose(Sound.CaptureFile);
	Sound.CaptureFile = NULL;
	Sound.CaptureActive = 0;
	return 0;
}

// ---- Loading ----

namespace
{

inline int IsTimePairSet(const SoundLoadParams *p)
{
	return p->loopStartMs != p->loopEndMs;
}

inline int IsSamplePairSet(const SoundLoadParams *p)
{
	return p->loopStartSample != p->loopEndSample;
}

// The loop points of the parameters; their results are not needed.
void ApplyLoopPoints(const SoundLoadParams *p, int32_t handle, int onLoadingThread)
{
	if (!IsTimePairSet(p) || p->ignoreLoopPoints == 1)
	{
		if (IsSamplePairSet(p) && p->ignoreLoopPoints == 0)
			Sound_SetLoopSamples(p->loopStartSample, p->loopEndSample, handle, onLoadingThread);
	}
	else
		Sound_SetLoopTimes(p->loopStartMs, p->loopEndMs, handle, onLoadingThread);
}

StreamSource MemoryStreamSource(MemoryStream *stream)
{
	StreamSource source;
	source.Functions = *File_GetMemStreamTable();
	source.Data = stream;
	return source;
}

inline int IsPitchOrStretch(const SoundLoadParams *p)
{
	return p->pitchOn || p->stretchOn;
}

// Loads through a soft sound with the pitch or length changed: 0, or the
// negative step code.
int LoadThroughSoftSound(const SoundLoadParams *p, int32_t handle, const wchar_t *path, const void *image,
                         int64_t size, int bufferCount, int onLoadingThread)
{
	SoundLoadParams defaults;
	Sound_GetDefaultLoadParam(&defaults);
	int32_t soft = Sound_LoadSoftSound(&defaults, path, image, size, 0);
	if (soft < 0)
		return 0x7FFFFFFF;
	int result = Sound_LoadWithPitch(handle, p, soft, bufferCount, onLoadingThread);
	Handle_Delete(soft, 0, 0);
	return result;
}

// The parameters of a queued load, packed as the loading thread reads them.
struct QueuedLoad
{
	SoundLoadParams params;
	int32_t handle;
	int32_t newHandle;
	const wchar_t *path;
	const void *image;
	int64_t size;
	int32_t bufferCount;
	int32_t share;
};

void RunQueuedLoad(AsyncLoadItem *item)
{
	int offset = 0;
	QueuedLoad q;
	Mem_Copy(&q.params, Async_GetBlock(item->Params, &offset), sizeof(q.params));
	q.handle = Async_GetInt(item->Params, &offset);
	q.newHandle = Async_GetInt(item->Params, &offset);
	q.path = Async_GetString(item->Params, &offset);
	uint64_t image = (uint64_t)Async_GetInt64(item->Params, &offset);
	q.image = (const void *)(uintptr_t)image;
	q.size = Async_GetInt64(item->Params, &offset);
	q.bufferCount = Async_GetInt(item->Params, &offset);
	q.share = Async_GetInt(item->Params, &offset);
	int result = q.path != NULL
	                 ? Sound_LoadFileBody(&q.params, q.handle, q.path, q.bufferCount, q.share, 1)
	                 : LoadSoundMemByMemImageBase(&q.params, q.handle, q.image, q.size, q.bufferCount, q.share, 1);
	HandleHeader *record = Handle_FindRecord(SoundType(), q.handle);
	if (record != NULL)
		record->AsyncLoadResult = result < 0 ? result : 0;
	Handle_EndAsyncLoad(q.handle);
	if (result < 0 && q.newHandle)
		Handle_Delete(q.handle, 0, 0);
}

int PackQueuedLoad(void *target, const QueuedLoad &q)
{
	int offset = 0;
	uint64_t image = (uint64_t)(uintptr_t)q.image;
	if (Async_PutBlock(target, &offset, &q.params, sizeof(q.params)) < 0 || Async_PutInt(target, &offset, q.handle) < 0 ||
	    Async_PutInt(target, &offset, q.newHandle) < 0 || Async_PutString(target, &offset, q.path) < 0 ||
	    Async_PutInt64(target, &offset, (uint32_t)image, (uint32_t)(image >> 32)) < 0 ||
	    Async_PutInt64(target, &offset, (uint32_t)q.size, (uint32_t)((uint64_t)q.size >> 32)) < 0 ||
	    Async_PutInt(target, &offset, q.bufferCount) < 0 || Async_PutInt(target, &offset, q.share) < 0)
		return -1;
	return offset;
}

// Queues a load for a loading thread: 0, or -1 (nothing queued).
int QueueLoad(const QueuedLoad &q)
{
	int size = PackQueuedLoad(NULL, q);
	if (size < 0)
		return -1;
	AsyncLoadItem *item = Async_AllocItem(size);
	if (item == NULL)
		return -1;
	PackQueuedLoad(item->Params, q);
	item->Process = RunQueuedLoad;
	return Sound_QueueHandleLoad(q.handle, item);
}

} // namespace

int Sound_QueueHandleLoad(int32_t handle, AsyncLoadItem *item)
{
	// Counted before the item can run; no item number, so that a deletion
	// waits for the load instead of dropping an item that may be reused.
	if (Handle_BeginAsyncLoad(handle, -1) != 0)
	{
		Mem_Free(item);
		return -1;
	}
	if (Async_AddItem(item) != 0)
	{
		Mem_Free(item);
		Handle_EndAsyncLoad(handle);
		return -1;
	}
	return 0;
}

int Sound_GetDefaultLoadParam(SoundLoadParams *params)
{
	*params = Sound.CreateSettings;
	params->libraryOwned = 0;
	if (params->createKind == 0 && (IsTimePairSet(params) || IsSamplePairSet(params)) &&
	    params->ignoreLoopPoints == 0)
		params->createKind = ZQ_STREAMSOURCE_FILEIMAGE;
	return 0;
}

int32_t Sound_CreateHandle(int create3D, int libraryOwned, int onLoadingThread)
{
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SOUND, onLoadingThread, -1);
	if (handle < 0)
		return -1;
	SoundRecord *s = FindSound(handle);
	s->is3D = create3D ? 1 : 0;
	s->libraryOwned = libraryOwned ? 1 : 0;
	if (s->is3D)
	{
		LockList(&Sound.List3DLock);
		Handle_ListInsertAfter(&Sound.List3DHead, &s->node3D, handle, s);
		UnlockList(&Sound.List3DLock);
	}
	return handle;
}

int32_t Sound_CreateFromFile(const SoundLoadParams *params, const wchar_t *path, int bufferCount, int32_t share,
                             int async, int onLoadingThread)
{
	if (!SoundWin_IsOutputReady() || params == NULL || path == NULL)
		return -1;
	int32_t handle = Sound_CreateHandle(params->create3D, params->libraryOwned, onLoadingThread);
	if (handle < 0)
		return -1;
	wchar_t fullPath[2048];
	File_BuildFullPathW(path, fullPath, sizeof(fullPath), NULL);
	if (async && !onLoadingThread)
	{
		QueuedLoad q = {*params, handle, 1, fullPath, NULL, 0, bufferCount, share};
		if (QueueLoad(q) != 0)
		{
			Handle_Delete(handle, 0, 0);
			return -1;
		}
		return handle;
	}
	int result = Sound_LoadFileBody(params, handle, fullPath, bufferCount, share, onLoadingThread);
	// A handle made on a loading thread counts that load until here.
	if (onLoadingThread)
		Handle_EndAsyncLoad(handle);
	if (result != 0)
	{
		Handle_Delete(handle, 0, 0);
		return -1;
	}
	return handle;
}

int Sound_LoadFileBody(const SoundLoadParams *params, int32_t handle, const wchar_t *path, int bufferCount,
                       int32_t share, int onLoadingThread)
{
	SoundLoadParams p = *params;
	if (bufferCount > SOUND_MAX_BUFFERS)
		bufferCount = SOUND_MAX_BUFFERS;
	if (!IsTimePairSet(&p) && !IsSamplePairSet(&p) && p.ignoreLoopPoints == 0)
	{
		wchar_t loopPath[1536];
		int64_t start, end;
		Sound_BuildLoopFileName(path, loopPath, sizeof(loopPath));
		if (Sound_ParseLoopFile(loopPath, &start, &end) == 0)
		{
			p.loopStartSample = start;
			p.loopEndSample = end;
			if (p.createKind == 0)
				p.createKind = ZQ_STREAMSOURCE_FILEIMAGE;
		}
	}
	if (IsPitchOrStretch(&p))
	{
		int result = LoadThroughSoftSound(&p, handle, path, NULL, 0, bufferCount, onLoadingThread);
		if (result == 0x7FFFFFFF)
		{
			Log_FormatUtf16(L"Sound File Load Error 2 : %s", path);
			return -1;
		}
		if (result < 0)
		{
			Log_FormatUtf16(L"Sound File Setup Error %d : %s", -result, path);
			return -1;
		}
		return 0;
	}
	else if (p.createKind == 0)
	{
		void *image = NULL;
		int64_t size = 0;
		if (Sound_ReadWholeFile(path, &image, &size, 1) != 0)
		{
			Log_FormatUtf16(L"Sound File Load Error : %s", path);
			return -1;
		}
		if (onLoadingThread)
			Handle_BeginAsyncLoad(handle, -1);
		int result = LoadSoundMemByMemImageBase(&p, handle, image, size, bufferCount, -1, onLoadingThread);
		if (onLoadingThread)
			Handle_EndAsyncLoad(handle);
		Mem_Free(image);
		if (result != 0)
		{
			Log_FormatUtf16(L"Sound File Setup Error : %s", path);
			return -1;
		}
		return 0;
	}
	if (Sound_AddStreamFile(&p, path, 0, handle, p.createKind, share, onLoadingThread) != 0)
		return -1;
	Sound_PrepareStream(handle, onLoadingThread);
	ApplyLoopPoints(&p, handle, onLoadingThread);
	return 0;
}

int32_t Sound_CreateFromMemImage(const SoundLoadParams *params, int newHandle, int32_t handle, const void *image,
                                 int64_t size, int bufferCount, int32_t share, int async, int onLoadingThread)
{
	if (!SoundWin_IsOutputReady() || params == NULL || image == NULL)
		return -1;
	if (newHandle)
	{
		handle = Sound_CreateHandle(params->create3D, params->libraryOwned, onLoadingThread);
		if (handle < 0)
			return -1;
	}
	else if (FindSound(handle) == NULL)
		return -1;
	if (async && !onLoadingThread)
	{
		QueuedLoad q = {*params, handle, newHandle ? 1 : 0, NULL, image, size, bufferCount, share};
		if (QueueLoad(q) != 0)
		{
			if (newHandle)
				Handle_Delete(handle, 0, 0);
			return -1;
		}
		return newHandle ? handle : 0;
	}
	if (!newHandle && onLoadingThread)
		Handle_BeginAsyncLoad(handle, -1);
	int result = LoadSoundMemByMemImageBase(params, handle, image, size, bufferCount, share, onLoadingThread);
	// Ends the count raised above, or the one a new handle made on a loading
	// thread starts with.
	if (onLoadingThread)
		Handle_EndAsyncLoad(handle);
	if (result != 0)
	{
		if (newHandle)
			Handle_Delete(handle, 0, 0);
		return -1;
	}
	return newHandle ? handle : 0;
}

int LoadSoundMemByMemImageBase(const SoundLoadParams *params, int32_t handle, const void *image, int64_t size,
                               int bufferCount, int32_t share, int onLoadingThread)
{
	if (bufferCount > SOUND_MAX_BUFFERS || !SoundWin_IsOutputReady() || image == NULL || size < 0 ||
	    size > 0x7FFFFFFF || FindSound(handle) == NULL)
		return -1;
	SoundLoadParams p = *params;
	if (bufferCount < 1)
		bufferCount = 1;
	if (IsPitchOrStretch(&p))
	{
		int result = LoadThroughSoftSound(&p, handle, NULL, image, size, bufferCount, onLoadingThread);
		if (result == 0x7FFFFFFF)
		{
			Log_AddLineUtf16(L"LoadSoundMemByMemImageBase Error 1");
			return -1;
		}
		if (result < 0)
		{
			Log_FormatUtf16(L"LoadSoundMemByMemImageBase Error %d", -result);
			return -1;
		}
		return 0;
	}
	if (p.createKind == 0)
	{
		MemoryStream *memory = File_MemStreamOpen(image, (uint32_t)size);
		if (memory == NULL)
			return -1;
		StreamSource source = MemoryStreamSource(memory);
		SoundConvertRecord converter;
		Mem_Fill(&converter, 0, sizeof(converter));
		if (SoundConv_Setup(&converter, &source, p.skipFlags, p.oggBytesPerSample, p.vorbisVariant) != 0)
		{
			Log_AddLineUtf16(L"音声ファイルのＰＣＭへの変換に失敗しました");
			File_MemStreamClose(memory);
			return -1;
		}
		WAVEFORMATEX format;
		void *pcm = NULL;
		int64_t pcmSize = 0;
		if (SoundConv_ConvertWhole(&converter, &format, &pcm, &pcmSize) != 0)
		{
			Log_AddLineUtf16(L"音声ファイルを格納するメモリ領域の確保に失敗しました");
			SoundConv_Terminate(&converter);
			File_MemStreamClose(memory);
			return -1;
		}
		int64_t loopStart = -1, loopEnd = -1;
		if (!IsTimePairSet(&p) && !IsSamplePairSet(&p) && p.ignoreLoopPoints == 0)
			SoundConv_GetLoopAreaInfo(&converter, &loopStart, &loopEnd);
		SoundConv_Terminate(&converter);
		File_MemStreamClose(memory);

		int asStream = 0;
		if (loopStart >= 0 && loopEnd >= 0)
		{
			p.loopStartSample = loopStart;
			p.loopEndSample = loopEnd;
			asStream = 1;
		}
		else if (format.nAvgBytesPerSec == 0 || pcmSize / format.nAvgBytesPerSec > 180 ||
		         Sound_CreateBuffers(&format, (uint32_t)pcmSize, 0, bufferCount, handle, onLoadingThread) != 0)
			asStream = 1;
		if (asStream)
		{
			Mem_Free(pcm);
			p.createKind = ZQ_STREAMSOURCE_FILEIMAGE;
		}
		else
		{
			SoundRecord *s = FindSound(handle);
			s->frequency = (int32_t)format.nSamplesPerSec;
			int32_t *count = (int32_t *)Mem_Allocate(sizeof(int32_t), __FILE__, __LINE__);
			if (count == NULL)
			{
				Log_AddLineUtf16(L"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
				Mem_Free(pcm);
				return -1;
			}
			*count = 1;
			s->format = format;
			s->pcm = pcm;
			s->pcmSize = (uint32_t)pcmSize;
			s->pcmRefCount = count;
			for (int i = 0; i < s->bufferCount; i++)
			{
				void *regions[2];
				uint32_t sizes[2];
				if (SoundBuf_Lock(&s->buffers[i], 0, (uint32_t)pcmSize, &regions[0], &sizes[0], &regions[1],
				                  &sizes[1]) != 0)
				{
					Log_AddLineUtf16(L"サウンドデータの転送に失敗しました_1");
					return -1;
				}
				Mem_Copy(regions[0], pcm, sizes[0]);
				if (regions[1] != NULL)
					Mem_Copy(regions[1], (uint8_t *)pcm + sizes[0], sizes[1]);
				if (SoundBuf_Unlock(&s->buffers[i], regions[0], sizes[0], regions[1], sizes[1]) != 0)
				{
					Log_AddLineUtf16(L"サウンドデータの転送に失敗しました_2");
					return -1;
				}
			}
			ApplyLoopPoints(&p, handle, onLoadingThread);
			return 0;
		}
	}
	if (Sound_AddStreamMemImage(&p, image, size, 0, handle, p.createKind, share, onLoadingThread) != 0)
		return -1;
	Sound_PrepareStream(handle, onLoadingThread);
	ApplyLoopPoints(&p, handle, onLoadingThread);
	return 0;
}

int Sound_CreateBuffers(const WAVEFORMATEX *format, uint32_t byteSize, int stream, int bufferCount, int32_t handle,
                        int)
{
	SoundRecord *s = FindSound(handle);
	if (s == NULL)
		return -1;
	if (SoundBuf_Create(&s->buffers[0], byteSize, format, NULL, s->is3D) != 0)
	{
		Log_AddTextUtf16(stream ? L"ストリーム風サウンドバッファの作成に失敗しました\n"
		                        : L"DirectSoundBuffer の作成に失敗しました\n");
		return -1;
	}
	if (stream)
	{
		s->bufferCount = 1;
		s->isStream = 1;
		LockList(&Sound.StreamLock);
		Handle_ListInsertAfter(&Sound.StreamHead, &s->streamNode, handle, s);
		UnlockList(&Sound.StreamLock);
		return 0;
	}
	int count = 1;
	while (count < bufferCount && count < SOUND_MAX_BUFFERS &&
	       SoundBuf_Duplicate(&s->buffers[count], &s->buffers[0], s->is3D) == 0)
		count++;
	s->bufferCount = count;
	s->isStream = 0;
	return 0;
}

int Sound_ReadWholeFile(const wchar_t *path, void **block, int64_t *size, int logIfMissing)
{
	FileAccessHandle file = File_StreamOpen(path, 0, 0, 0);
	if (file == 0)
	{
		if (logIfMissing)
			Log_FormatUtf16(L"File Open Error : %s", path);
		return -1;
	}
	StreamSource source;
	source.Functions = *File_GetFileStreamTable();
	source.Data = (void *)file;
	int result = Sound_ReadWholeStream(&source, block, size);
	File_StreamClose((void *)file);
	if (result != 0)
		Log_FormatUtf16(L"File Load : Memory Alloc Error : %s", path);
	return result;
}

int Sound_ReadWholeStream(const StreamSource *stream, void **block, int64_t *size)
{
	const StreamFunctions &f = stream->Functions;
	f.Seek(stream->Data, 0, SEEK_END);
	int64_t length = f.Tell(stream->Data);
	f.Seek(stream->Data, 0, SEEK_SET);
	void *data = length >= 0 && length <= 0x7FFFFFFF
	                 ? Mem_Allocate(length > 0 ? (uint32_t)length : 1, __FILE__, __LINE__)
	                 : NULL;
	if (data == NULL)
	{
		Log_AddLineUtf16(L"ストリームの読み込みに必要なメモリの確保に失敗しました");
		return -1;
	}
	uint32_t read = length > 0 ? f.Read(data, 1, (uint32_t)length, stream->Data) : 0;
	*block = data;
	// A stream that delivers less than its length keeps what it gave.
	*size = read;
	return 0;
}

int Sound_BuildLoopFileName(const wchar_t *path, wchar_t *buffer, int bufferBytes)
{
	const int capacity = bufferBytes / (int)sizeof(wchar_t);
	if (capacity <= 0)
		return -1;
	int length = 0, dot = -1;
	for (; path[length] != 0; length++)
		if (path[length] == L'.')
			dot = length;
	int stem = dot >= 0 ? dot : length;
	const wchar_t suffix[] = L"_loop.txt";
	const int suffixLength = (int)(sizeof(suffix) / sizeof(wchar_t)) - 1;
	if (stem + suffixLength + 1 > capacity)
	{
		buffer[0] = 0;
		return -1;
	}
	Mem_Copy(buffer, path, (uint32_t)stem * sizeof(wchar_t));
	Mem_Copy(buffer + stem, suffix, (uint32_t)(suffixLength + 1) * sizeof(wchar_t));
	return 0;
}

namespace
{

// Reads a run of digits at or after position i: the value, or -1 when there
// is none (or it is too long to be a sample number). i moves past it.
int64_t ReadNumberAfter(const wchar_t *text, int length, int *i)
{
	while (*i < length && !(text[*i] >= L'0' && text[*i] <= L'9'))
		(*i)++;
	if (*i >= length)
		return -1;
	int64_t value = 0;
	int digits = 0;
	for (; *i < length && text[*i] >= L'0' && text[*i] <= L'9'; (*i)++)
	{
		if (++digits > 18)
			return -1;
		value = value * 10 + (text[*i] - L'0');
	}
	return value;
}

int StartsWith(const wchar_t *text, int length, int at, const wchar_t *word)
{
	for (int k = 0; word[k] != 0; k++)
		if (at + k >= length || text[at + k] != word[k])
			return 0;
	return 1;
}

int FindChar(const wchar_t *text, int length, int from, wchar_t c)
{
	for (int i = from; i < length; i++)
		if (text[i] == c)
			return i;
	return -1;
}

} // namespace

int Sound_ParseLoopFile(const wchar_t *path, int64_t *start, int64_t *end)
{
	void *block = NULL;
	int64_t size = 0;
	if (Sound_ReadWholeFile(path, &block, &size, 0) != 0)
		return -1;
	const uint8_t *bytes = (const uint8_t *)block;
	int result = -1;
	if (size > 2)
	{
		TextEncodingId encoding = ZQ_TEXTENC_SHIFTJIS;
		int skip = 0;
		if (bytes[0] == 0xFF && bytes[1] == 0xFE)
			encoding = ZQ_TEXTENC_UTF16LE, skip = 2;
		else if (bytes[0] == 0xFE && bytes[1] == 0xFF)
			encoding = ZQ_TEXTENC_UTF16BE, skip = 2;
		else if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
			encoding = ZQ_TEXTENC_UTF8, skip = 3;
		// 480 bytes of wide text are examined: 1024 bytes of the file give
		// more than that in every encoding.
		int64_t sourceBytes = size - skip < 1024 ? size - skip : 1024;
		int unitSize = encoding == ZQ_TEXTENC_UTF16LE || encoding == ZQ_TEXTENC_UTF16BE ? 2 : 1;
		wchar_t text[1100];
		int written = ConvertText(bytes + skip, (int)(sourceBytes / unitSize), encoding, text, sizeof(text),
		                          ZQ_TEXTENC_UTF16LE);
		int length = written > 2 ? written / 2 - 1 : 0;
		if (length > 240)
			length = 240;
		int i = FindChar(text, length, 0, L'L');
		if (i >= 0 && StartsWith(text, length, i, L"LOOPSTART"))
		{
			int at = FindChar(text, length, i, L'=');
			int64_t loopStart = at >= 0 ? ReadNumberAfter(text, length, &at) : -1;
			// A character must follow the digits; the next "L" after it
			// names the end or the length.
			int next = loopStart >= 0 && at < length ? FindChar(text, length, at + 1, L'L') : -1;
			int isEnd = next >= 0 && StartsWith(text, length, next, L"LOOPEND");
			int isLength = next >= 0 && StartsWith(text, length, next, L"LOOPLENGTH");
			if (isEnd || isLength)
			{
				int equals = FindChar(text, length, next, L'=');
				int64_t value = equals >= 0 ? ReadNumberAfter(text, length, &equals) : -1;
				int64_t loopEnd = value < 0 ? -1 : isLength ? loopStart + value : value;
				if (value >= 0 && loopStart < loopEnd)
				{
					*start = loopStart;
					*end = loopEnd;
					result = 0;
				}
			}
		}
	}
	Mem_Free(block);
	return result;
}

int Sound_BuildWaveImage(void **block, int64_t *size, const WAVEFORMATEX *format, int formatSize, const void *pcm,
                         int64_t pcmSize)
{
	if (formatSize < 16 || formatSize > 18 || pcmSize < 0)
		return -1;
	int64_t total = pcmSize + formatSize + 28;
	uint8_t *image = total <= 0x7FFFFFFF ? (uint8_t *)Mem_Allocate((uint32_t)total, __FILE__, __LINE__) : NULL;
	if (image == NULL)
	{
		Log_AddTextUtf16(L"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
		return -1;
	}
	const uint32_t dataSize = (uint32_t)pcmSize;
	WriteWaveHeader(image, format, formatSize, dataSize);
	if (pcmSize > 0)
		Mem_Copy(image + 28 + formatSize, pcm, dataSize);
	*block = image;
	*size = total;
	return 0;
}

// ---- Playing and settings ----

int Sound_Play(int32_t handle, int playType, int fromTop)
{
	if (!SoundWin_IsOutputReady())
		return -1;
	Window_WaitWhileInactive();
	SoundRecord *s = GetSound(handle, 0);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return Sound_PlayStream(handle, playType, fromTop);
	int prepared = Sound_PrepareNormalPlay(s, fromTop);
	if (prepared == 1)
		return 0;
	if (prepared != 0 || SoundBuf_Play(&s->buffers[s->currentBuffer], playType == ZQ_SOUNDPLAY_LOOP) != 0)
		return -1;
	JoinPlayLists(s);
	if (playType == ZQ_SOUNDPLAY_WAIT)
		WaitUntilFinished(handle);
	return 0;
}

int Sound_PlayStream(int32_t handle, int playType, int fromTop)
{
	// A pending load is waited for before the lock, which the load needs.
	GetSound(handle, 0);
	LockSounds();
	SoundRecord *s = FindSound(handle);
	SoundBufferRecord *buffer = NULL;
	if (s == NULL || !s->isStream || Sound_PreparePlayStream(handle, s, playType, fromTop, &buffer) != 0 ||
	    SoundBuf_Play(buffer, 1) != 0)
	{
		UnlockSounds();
		return -1;
	}
	JoinPlayLists(s);
	UnlockSounds();
	if (playType == ZQ_SOUNDPLAY_WAIT)
		WaitUntilFinished(handle);
	return 0;
}

int Sound_PrepareNormalPlay(SoundRecord *sound, int fromTop)
{
	SoundRecord *s = sound;
	if (s->bufferCount <= 0)
		return -1;
	uint32_t position = 0;
	SoundBuf_GetPosition(&s->buffers[s->currentBuffer], &position, NULL);
	s->currentBuffer = s->currentBuffer + 1 >= s->bufferCount ? 0 : s->currentBuffer + 1;
	SoundBufferRecord *b = &s->buffers[s->currentBuffer];
	if (!b->valid)
		return -1;
	if (SoundBuf_IsPlaying(b) == 1)
	{
		if (!fromTop)
			return 1;
		SoundBuf_Stop(b, 0);
	}
	SoundBuf_SetPosition(b, fromTop ? 0 : position);
	ApplySettings(s, b);
	return 0;
}

int Sound_Stop(int32_t handle, int playOut)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return Sound_StopStream(handle, playOut);
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
	{
		SoundBufferRecord *b = &s->buffers[i];
		int playing = SoundBuf_IsPlaying(b);
		if (!playOut)
		{
			s->paused[i] = 0;
			s->pausedWhilePlaying[i] = 0;
			if (playing < 0)
				return -1;
			if (playing == 1)
				SoundBuf_Stop(b, 1);
		}
		else if (playing == 1)
		{
			if (Sound.SoftwareMixing || Sound.ReverbAvailable)
				b->loop = 0;
			else
			{
				SoundBuf_Stop(b, 0);
				SoundBuf_Play(b, 0);
			}
		}
	}
	return 0;
}

int Sound_IsPlaying(int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return Sound_IsStreamPlaying(handle) == 1 ? 1 : 0;
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
	{
		if (s->paused[i] ? s->pausedWhilePlaying[i] : SoundBuf_IsPlaying(&s->buffers[i]) == 1)
			return 1;
	}
	return 0;
}

int Sound_SetAllSoundsPaused(int pause)
{
	if (!Sound.Started || !SoundWin_IsOutputReady())
		return -1;
	LockSounds();
	LockList(&Sound.PlayingLock);
	for (HandleListNode *node = Sound.PlayingHead.Next; node != &Sound.PlayingTail; node = node->Next)
	{
		SoundRecord *s = (SoundRecord *)node->Data;
		for (int i = 0; i < SOUND_MAX_BUFFERS; i++)
		{
			SoundBufferRecord *b = &s->buffers[i];
			if (!b->valid || (!Sound.SoftwareMixing && !SoundWin_BufHasVoice(b)))
				continue;
			if (pause)
			{
				if (s->paused[i])
					continue;
				int playing = Sound.SoftwareMixing ? b->playing : SoundWin_BufIsPlaying(b);
				if (playing < 0)
					continue;
				s->paused[i] = 1;
				s->pausedWhilePlaying[i] = playing ? 1 : 0;
				if (playing)
					SoundBuf_Stop(b, 1);
			}
			else if (s->paused[i])
			{
				if (s->pausedWhilePlaying[i])
					SoundBuf_Play(b, b->loop);
				s->paused[i] = 0;
			}
		}
	}
	UnlockList(&Sound.PlayingLock);
	if (Sound.BeepActive && Sound.Beeps[Sound.ActiveBeep].buffer.valid)
	{
		if (pause)
			SoundBuf_Stop(&Sound.Beeps[Sound.ActiveBeep].buffer, 0);
		else
			SoundBuf_Play(&Sound.Beeps[Sound.ActiveBeep].buffer, 1);
	}
	UnlockSounds();
	return 0;
}

namespace
{

// The buffer a sound's settings are read from: the current buffer of a
// normal sound, the buffer a stream plays through.
SoundBufferRecord *CurrentBuffer(int32_t handle, SoundRecord *s)
{
	if (!s->isStream)
		return &s->buffers[s->currentBuffer];
	SoundBufferRecord *b = NULL;
	return Sound_AcquireStreamBuffer(handle, s, &b, 0) == 0 ? b : NULL;
}

} // namespace

int Sound_SetVolume(int volume, int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	int32_t level = volume - 10000 < -10000 ? -10000 : volume - 10000;
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
		SoundBuf_SetVolume(&s->buffers[i], level);
	for (int i = 0; i < 8; i++)
		s->channelVolume[i] = level;
	return 0;
}

int Sound_GetChannelVolume(int channel, int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL || channel < 0 || channel > 7)
		return -1;
	SoundBufferRecord *b = CurrentBuffer(handle, s);
	int32_t volume = 0;
	if (b == NULL || SoundBuf_GetChannelVolume(b, channel, &volume) != 0)
		return -1;
	return volume + 10000;
}

int Sound_SetPan(int pan, int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
		SoundBuf_SetPan(&s->buffers[i], pan);
	s->pan = pan;
	return 0;
}

int Sound_GetPan(int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	SoundBufferRecord *b = CurrentBuffer(handle, s);
	int32_t pan = 0;
	if (b == NULL || SoundBuf_GetPan(b, &pan) != 0)
		return -1;
	return pan;
}

int Sound_SetFrequency(int frequency, int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	if (frequency == -1)
		frequency = 0;
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
		SoundBuf_SetFrequency(&s->buffers[i], frequency);
	s->frequency = frequency;
	return 0;
}

int Sound_GetFrequency(int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	SoundBufferRecord *b = CurrentBuffer(handle, s);
	int32_t frequency = 0;
	if (b == NULL || SoundBuf_GetFrequency(b, &frequency) != 0)
		return -1;
	return frequency;
}

int64_t Sound_GetPlayPosition(int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return Sound_GetStreamPlayPosition(handle);
	uint32_t position = 0;
	if (SoundBuf_GetPosition(&s->buffers[s->currentBuffer], &position, NULL) != 0)
		return -1;
	return position;
}

int Sound_SetPlayPosition(int64_t bytes, int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL || bytes < 0)
		return -1;
	if (s->isStream)
		return Sound_SetStreamPosition(bytes, handle);
	if (bytes > 0xFFFFFFFFll)
		return -1;
	return SoundBuf_SetPosition(&s->buffers[s->currentBuffer], (uint32_t)bytes);
}

int Sound_SetPlayPositionMs(int64_t ms, int32_t handle)
{
	SoundRecord *s = GetPlayableSound(handle);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return Sound_SetStreamPositionMs(ms, handle);
	int64_t samples = Sound_MsToSamples((int32_t)s->format.nSamplesPerSec, ms);
	return Sound_SetPlayPosition(samples * s->format.nBlockAlign, handle);
}

int64_t Sound_GetTotalSamples(int32_t handle, int onLoadingThread)
{
	if (!SoundWin_IsOutputReady())
		return -1;
	SoundRecord *s = GetSound(handle, onLoadingThread);
	if (s == NULL)
		return -1;
	if (s->isStream == 1)
		return s->totalSamples;
	if (s->isStream != 0 || s->format.nBlockAlign == 0)
		return -1;
	return (int64_t)(int32_t)(s->pcmSize / s->format.nBlockAlign);
}

int64_t Sound_GetLengthMs(int32_t handle)
{
	int64_t total = Sound_GetTotalSamples(handle, 0);
	SoundRecord *s = total >= 0 ? FindSound(handle) : NULL;
	if (s == NULL)
		return -1;
	return Sound_SamplesToMs((int32_t)s->format.nSamplesPerSec, total);
}

int64_t Sound_MsToSamples(int32_t samplesPerSec, int64_t ms)
{
	return MulDiv64(samplesPerSec, ms, 1000);
}

int64_t Sound_SamplesToMs(int32_t samplesPerSec, int64_t samples)
{
	// A rate of 0 has no time.
	return samplesPerSec > 0 ? MulDiv64(samples, 1000, samplesPerSec) : -1;
}

// ---- Streams ----

namespace
{

// Refill amounts in 1/256 s (pre-fill and refill distance) and the lead
// threshold in 1/512 s, for a normal stream and one with a large lead.
inline uint32_t PrefillUnits(const SoundRecord *s)
{
	return s->largeLead ? 3264 : 192;
}

inline int64_t LeadThreshold(const SoundRecord *s)
{
	return s->largeLead ? 6144 : 192;
}

// The buffer size of a stream: 1 s, or 13 s with a large lead.
inline uint32_t StreamBufferBytes(const WAVEFORMATEX &format, int largeLead)
{
	return RoundUpBlocks((uint64_t)format.nAvgBytesPerSec * (largeLead ? 3328 : 256) / 256, format.nBlockAlign);
}

void ResetReadingState(SoundRecord *s)
{
	s->loopJumpPending = 0;
	s->allSourcesPlayed = 0;
	s->sourceReadBytes = 0;
	s->playedBytes = 0;
	s->currentSourcePass = 0;
	s->currentSource = 0;
	s->streamPrepared = 0;
}

// The buffer offset where the next byte of the target will go.
uint32_t NextWriteOffset(const SoundRecord *s, const StreamWriteTarget *t)
{
	if (t->left1 > 0 || t->region2 == NULL)
	{
		uint32_t offset = t->offset + t->written1;
		return offset >= s->streamBufferSize ? offset - s->streamBufferSize : offset;
	}
	return t->written2;
}

// Locks count bytes at offset into a target.
int LockTarget(SoundBufferRecord *b, uint32_t offset, uint32_t count, StreamWriteTarget *t)
{
	void *first = NULL, *second = NULL;
	uint32_t firstSize = 0, secondSize = 0;
	if (SoundBuf_Lock(b, offset, count, &first, &firstSize, &second, &secondSize) != 0)
		return -1;
	t->offset = offset;
	t->region1 = (uint8_t *)first;
	t->region2 = (uint8_t *)second;
	t->length1 = t->left1 = firstSize;
	t->length2 = t->left2 = second != NULL ? secondSize : 0;
	t->written1 = t->written2 = 0;
	return 0;
}

void UnlockTarget(SoundBufferRecord *b, const StreamWriteTarget *t)
{
	SoundBuf_Unlock(b, t->region1, t->length1, t->region2, t->length2);
}

// The place in the target for the next n bytes at most: a pointer and the
// size, or NULL when it is full.
uint8_t *TargetSpace(StreamWriteTarget *t, uint32_t *room)
{
	if (t->left1 > 0)
	{
		*room = t->left1;
		return t->region1 + t->written1;
	}
	if (t->left2 > 0)
	{
		*room = t->left2;
		return t->region2 + t->written2;
	}
	*room = 0;
	return NULL;
}

void TargetAdvance(StreamWriteTarget *t, uint32_t bytes)
{
	if (t->left1 > 0)
	{
		t->written1 += bytes;
		t->left1 -= bytes;
	}
	else
	{
		t->written2 += bytes;
		t->left2 -= bytes;
	}
}

inline uint32_t TargetLeft(const StreamWriteTarget *t)
{
	return t->left1 + t->left2;
}

// The stream's holder of the buffer, which the buffer's owner records.
SoundRecord *BufferHolderRecord(SoundRecord *s)
{
	return s->bufferOwner == -1 ? s : FindSound(s->bufferOwner);
}

// Records and a stream that may hold the stream-list lock below the Sound
// type's lock: the owner of a shared buffer.
int RefillLocked(SoundRecord *s)
{
	const int32_t handle = s->header.Handle;
	SoundBufferRecord *buffer = NULL;
	if (!s->isStream || Sound_AcquireStreamBuffer(handle, s, &buffer, 0) != 0 || !s->streamPrepared)
		return 0;
	Sound_UpdateStreamPlayedPosition(handle, -1, 1);
	const uint32_t A = s->format.nAvgBytesPerSec, B = s->format.nBlockAlign, size = s->streamBufferSize;
	if (A == 0 || B == 0 || size == 0)
		return -1;
	uint32_t pos = 0;
	if (SoundBuf_GetPosition(buffer, &pos, NULL) != 0)
		return -1;
	uint32_t n;
	StreamWriteTarget target;
	const int prefill = s->writeCursor == -800;
	if (s->dataEnded)
	{
		uint32_t S = s->dataEndCursor, E = s->endPlayCursor;
		int ended = E < S ? (pos < E || pos > S) : S < E ? (S < pos && pos < E) : 1;
		if (ended)
		{
			SoundBuf_Stop(buffer, 0);
			s->dataEnded = 0;
			s->loopJumpPending = 0;
			s->sourceReadBytes = 0;
			s->playedBytes = 0;
			s->currentSourcePass = 0;
			s->currentSource = 0;
			s->streamPrepared = 0;
			return 0;
		}
		n = RoundDownBlocks(A / 8, B);
		if (prefill || !IsBetween(pos, (uint32_t)s->refillCursor, (uint32_t)s->writeCursor))
			return -1;
		if (LockTarget(buffer, (uint32_t)s->writeCursor, n, &target) != 0)
			return -1;
		Sound_WriteSilence(s, &target, n);
		UnlockTarget(buffer, &target);
	}
	else
	{
		if (SoundBuf_IsPlaying(buffer) != 1)
		{
			if (!prefill)
				return 0;
			n = RoundDownBlocks((uint64_t)A * PrefillUnits(s) / 256, B);
		}
		else
		{
			if (prefill)
				return -1;
			n = RoundDownBlocks(A / 8, B);
			if (!IsBetween(pos, (uint32_t)s->refillCursor, (uint32_t)s->writeCursor))
				return -1;
			uint64_t w = (uint32_t)s->writeCursor, p = pos;
			if (w < (uint32_t)s->refillCursor)
			{
				if (p < w)
					p += size;
				w += size;
			}
			int64_t lead = (int64_t)((w - p) * 512 / A);
			if (lead < LeadThreshold(s))
				n = RoundDownBlocks((uint64_t)(LeadThreshold(s) - lead) * A / 512, B);
		}
		if (n > size)
			n = RoundDownBlocks(size, B);
		if (n == 0 || LockTarget(buffer, prefill ? 0 : (uint32_t)s->writeCursor, n, &target) != 0)
			return -1;
		while (!s->dataEnded && TargetLeft(&target) > 0)
		{
			const int source = s->currentSource;
			StreamSoundSource *src = &s->sources[source];
			int64_t step = TargetLeft(&target);
			int reachesLoopEnd = 0;
			if (src->loopEndSample >= 0)
			{
				int64_t limit = (int64_t)B * src->loopEndSample;
				if (s->sourceReadBytes + step > limit)
				{
					step = limit - s->sourceReadBytes > 0 ? limit - s->sourceReadBytes : 0;
					reachesLoopEnd = 1;
				}
			}
			int64_t written = step > 0 ? Sound_CopyStreamData(&target, &src->convert, step) : 0;
			if (written > 0)
				s->sourceReadBytes += written;
			else if (SoundConv_IsEnd(&src->convert) || reachesLoopEnd)
			{
				if (Sound_StreamNextData(s, &target, pos) < 0)
					break;
			}
			else
				// A converter that yields nothing without reporting its end
				// is asked again on the next refill.
				break;
			if (s->currentSource == source && src->loopEndSample >= 0 &&
			    s->sourceReadBytes >= (int64_t)B * src->loopEndSample)
				break;
		}
		UnlockTarget(buffer, &target);
	}
	const uint32_t written = n - TargetLeft(&target);
	if (prefill)
	{
		s->writeCursor = (int32_t)written;
		s->refillCursor = 0;
	}
	else
	{
		uint32_t w = (uint32_t)s->writeCursor + written;
		if (w >= size)
			w -= size;
		s->writeCursor = (int32_t)w;
		int64_t refill = (int64_t)w - RoundUpBlocks((uint64_t)A * PrefillUnits(s) / 256, B);
		while (refill < 0)
			refill += size;
		s->refillCursor = (int32_t)refill;
	}
	return 0;
}

// A normal sound made a stream, or a source of a stream being added: the
// checks of a further source.
int CheckFurtherSource(int32_t handle, SoundRecord *s)
{
	if (!s->isStream)
	{
		Log_AddTextUtf16(L"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
		return -1;
	}
	SoundBufferRecord *b = NULL;
	if (Sound_AcquireStreamBuffer(handle, s, &b, 0) == 0 && SoundBuf_IsPlaying(b) == 1)
	{
		Log_AddTextUtf16(L"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
		return -1;
	}
	if (s->sourceCount >= 3)
	{
		Log_AddTextUtf16(L"ストリーム風サウンドの制御データ領域がいっぱいです\n");
		return -1;
	}
	return 0;
}

void EndSource(StreamSoundSource *src)
{
	SoundConv_Terminate(&src->convert);
	if (src->stream.Data != NULL)
		src->stream.Functions.Close(src->stream.Data);
	src->stream.Data = NULL;
	Mem_Free(src->data);
	src->data = NULL;
}

// Sets up a source's converter over a block it keeps, through a memory
// stream: 0 or -1 (the block is freed).
int SetUpOverBlock(StreamSoundSource *src, void *block, int64_t size, const SoundLoadParams *p)
{
	src->data = block;
	src->dataSize = size;
	MemoryStream *memory = File_MemStreamOpen(block, (uint32_t)size);
	if (memory != NULL)
	{
		src->stream = MemoryStreamSource(memory);
		if (SoundConv_Setup(&src->convert, &src->stream, p->skipFlags, p->oggBytesPerSample, p->vorbisVariant) == 0)
			return 0;
	}
	Log_AddLineUtf16(L"音声データのオープンに失敗しました");
	EndSource(src);
	return -1;
}

} // namespace

int Sound_AddStreamSource(SoundLoadParams *params, const StreamSource *stream, int loopCount, int32_t handle,
                          int kind, int *closeNow, int32_t share, int onLoadingThread)
{
	if (!SoundWin_IsOutputReady() || !Sound_IsValidSourceKind(kind))
		return -1;
	SoundRecord *s = GetSound(handle, onLoadingThread);
	if (s == NULL || (s->sourceCount > 0 && CheckFurtherSource(handle, s) != 0))
		return -1;
	const int index = s->sourceCount;
	StreamSoundSource *src = &s->sources[index];
	Mem_Fill(src, 0, sizeof(*src));
	src->kind = kind;
	src->loopEndSample = -1;
	stream->Functions.Seek(stream->Data, 0, SEEK_SET);
	const SoundLoadParams *p = params;
	if (kind == ZQ_STREAMSOURCE_STREAM)
	{
		if (SoundConv_Setup(&src->convert, stream, p->skipFlags, p->oggBytesPerSample, p->vorbisVariant) != 0)
		{
			Log_AddLineUtf16(L"音声データのオープンに失敗しました");
			return -1;
		}
		*closeNow = 0;
	}
	else
	{
		void *block = NULL;
		int64_t size = 0;
		if (Sound_ReadWholeStream(stream, &block, &size) != 0)
		{
			Log_AddLineUtf16(L"音声データの読み込みに失敗しました");
			return -1;
		}
		if (kind == ZQ_STREAMSOURCE_DECODED)
		{
			MemoryStream *memory = File_MemStreamOpen(block, (uint32_t)size);
			SoundConvertRecord whole;
			Mem_Fill(&whole, 0, sizeof(whole));
			StreamSource wholeSource = MemoryStreamSource(memory);
			WAVEFORMATEX format;
			void *pcm = NULL;
			int64_t pcmSize = 0;
			int decoded = memory != NULL &&
			              SoundConv_Setup(&whole, &wholeSource, p->skipFlags, p->oggBytesPerSample,
			                              p->vorbisVariant) == 0 &&
			              SoundConv_ConvertWhole(&whole, &format, &pcm, &pcmSize) == 0;
			SoundConv_Terminate(&whole);
			if (memory != NULL)
				File_MemStreamClose(memory);
			Mem_Free(block);
			block = NULL;
			if (!decoded)
			{
				Log_AddLineUtf16(L"音声データの変換に失敗しました");
				return -1;
			}
			int built = Sound_BuildWaveImage(&block, &size, &format, 18, pcm, pcmSize);
			Mem_Free(pcm);
			if (built != 0)
				return -1;
		}
		if (SetUpOverBlock(src, block, size, p) != 0)
			return -1;
		*closeNow = 1;
	}
	if (kind != ZQ_STREAMSOURCE_DECODED && !IsSamplePairSet(p) && !IsTimePairSet(p) && p->ignoreLoopPoints == 0)
	{
		int64_t start, end;
		if (SoundConv_GetLoopAreaInfo(&src->convert, &start, &end) == 0)
		{
			params->loopStartSample = start;
			params->loopEndSample = end;
		}
	}

	WAVEFORMATEX format;
	SoundConv_GetFormat(&src->convert, &format);
	if (index > 0 && Mem_Compare(&format, &s->format, sizeof(WAVEFORMATEX)) != 0)
	{
		EndSource(src);
		Log_AddLineUtf16(L"フォーマットの違う音声データは同時に使うことは出来ません");
		return -1;
	}
	if (format.nBlockAlign == 0 || format.nAvgBytesPerSec == 0)
	{
		EndSource(src);
		Log_AddLineUtf16(L"音声データのオープンに失敗しました");
		return -1;
	}
	if (index == 0)
	{
		s->format = format;
		SoundRecord *owner = share >= 0 && share != handle ? FindSound(share) : NULL;
		if (owner != NULL && owner->isStream && owner->bufferOwner == -1 && owner->buffers[0].valid &&
		    Mem_Compare(&owner->format, &format, sizeof(WAVEFORMATEX)) == 0)
		{
			LockList(&Sound.StreamLock);
			s->isStream = 1;
			s->bufferCount = 1;
			Handle_ListInsertAfter(&Sound.StreamHead, &s->streamNode, handle, s);
			UnlockList(&Sound.StreamLock);
			s->bufferOwner = share;
			owner->sharerCount++;
			s->streamBufferSize = owner->streamBufferSize;
			s->largeLead = owner->largeLead;
		}
		else
		{
			s->largeLead = kind == ZQ_STREAMSOURCE_STREAM;
			uint32_t size = StreamBufferBytes(format, s->largeLead);
			Sound_CreateBuffers(&format, size, 1, 1, handle, onLoadingThread);
			if (!s->isStream)
			{
				// No buffer: the stream cannot play.
				EndSource(src);
				return -1;
			}
			s->bufferOwner = -1;
			s->streamBufferSize = size;
			s->frequency = (int32_t)format.nSamplesPerSec;
		}
		s->sharerCount = 0;
		s->bufferUser = -1;
		s->deleteWhenUnshared = 0;
	}
	else if (kind == ZQ_STREAMSOURCE_STREAM && !s->largeLead && s->bufferOwner == -1 && s->sharerCount == 0)
	{
		// A source read while playing needs the large lead: the buffer grows
		// to hold its pre-fill. A stream sharing a buffer keeps the normal
		// lead, which its buffer holds. The buffer is made again where it
		// lives, since the platform keeps its address (the XAudio2 voice
		// callback and the 3D emitter); when the larger one cannot be had,
		// the stream keeps the normal lead in a buffer of the old size.
		SoundBufferRecord *b = &s->buffers[0];
		SoundBuf_Release(b);
		uint32_t size = StreamBufferBytes(s->format, 1);
		const int grown = SoundBuf_Create(b, size, &s->format, NULL, s->is3D) == 0;
		if (!grown)
		{
			size = s->streamBufferSize;
			if (SoundBuf_Create(b, size, &s->format, NULL, s->is3D) != 0)
			{
				EndSource(src);
				Log_AddTextUtf16(L"ストリーム風サウンドバッファの作成に失敗しました\n");
				return -1;
			}
		}
		s->streamBufferSize = size;
		s->largeLead = grown;
		s->writeCursor = -800;
		ResetReadingState(s);
	}
	src->loopCount = loopCount;
	s->sourceCount = index + 1;
	int64_t total = 0;
	for (int i = 0; i < s->sourceCount; i++)
	{
		int64_t bytes = SoundConv_GetOutputSize(&s->sources[i].convert);
		if (bytes > 0)
			total += bytes / s->format.nBlockAlign;
	}
	s->totalSamples = total;
	return 0;
}

int Sound_AddStreamFile(SoundLoadParams *params, const wchar_t *path, int loopCount, int32_t handle, int kind,
                        int32_t share, int onLoadingThread)
{
	FileAccessHandle file = File_StreamOpen(path, 0, 0, 0);
	if (file == 0)
	{
		Log_FormatUtf16(L"Sound File Open Error : %s", path);
		return -1;
	}
	StreamSource source;
	source.Functions = *File_GetFileStreamTable();
	source.Data = (void *)file;
	int closeNow = 1;
	int result = Sound_AddStreamSource(params, &source, loopCount, handle, kind, &closeNow, share, onLoadingThread);
	if (result != 0)
	{
		File_StreamClose((void *)file);
		Log_FormatUtf16(L"Sound File Setup Error : %s", path);
		return -1;
	}
	if (closeNow)
		File_StreamClose((void *)file);
	else
	{
		SoundRecord *s = FindSound(handle);
		s->sourceOwnsStream[s->sourceCount - 1] = 1;
	}
	return 0;
}

int Sound_AddStreamMemImage(SoundLoadParams *params, const void *image, int64_t size, int loopCount,
                            int32_t handle, int kind, int32_t share, int onLoadingThread)
{
	MemoryStream *memory = size >= 0 && size <= 0x7FFFFFFF ? File_MemStreamOpen(image, (uint32_t)size) : NULL;
	if (memory == NULL)
	{
		Log_AddTextUtf16(L"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
		return -1;
	}
	if (kind == ZQ_STREAMSOURCE_STREAM)
		kind = ZQ_STREAMSOURCE_FILEIMAGE;
	StreamSource source = MemoryStreamSource(memory);
	int closeNow = 1;
	int result = Sound_AddStreamSource(params, &source, loopCount, handle, kind, &closeNow, share, onLoadingThread);
	File_MemStreamClose(memory);
	if (result != 0)
	{
		Log_AddTextUtf16(L"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
		return -1;
	}
	return 0;
}

int Sound_AcquireStreamBuffer(int32_t handle, SoundRecord *sound, SoundBufferRecord **buffer, int take)
{
	SoundRecord *s = sound;
	if (!s->isStream)
	{
		*buffer = &s->buffers[0];
		return 0;
	}
	SoundRecord *holder = BufferHolderRecord(s);
	if (holder == NULL || !holder->isStream)
		return -1;
	if (holder->bufferUser != -1 && holder->bufferUser != handle)
	{
		if (!take)
			return -1;
		Sound_StopStream(holder->bufferUser, 0);
	}
	holder->bufferUser = handle;
	*buffer = &holder->buffers[0];
	return 0;
}

int Sound_IsStreamPlaying(int32_t handle)
{
	SoundRecord *s = FindSound(handle);
	if (s == NULL)
		return -1;
	SoundBufferRecord *b = NULL;
	if (Sound_AcquireStreamBuffer(handle, s, &b, 0) != 0)
		return 0;
	return SoundBuf_IsPlaying(b) == 1 ? 1 : 0;
}

int Sound_PrepareStream(int32_t handle, int onLoadingThread)
{
	if (!Sound.Started || !SoundWin_IsOutputReady())
		return -1;
	SoundRecord *s = GetSound(handle, onLoadingThread);
	SoundBufferRecord *b = NULL;
	if (s == NULL || !s->isStream || s->streamPrepared || s->sourceCount == 0 ||
	    Sound_AcquireStreamBuffer(handle, s, &b, 0) != 0 || (!onLoadingThread && SoundBuf_IsPlaying(b) == 1))
		return 0;
	SoundBuf_SetPosition(b, 0);
	s->writeCursor = -800;
	s->refillCursor = -1;
	s->lastPlayCursor = 0;
	s->dataEnded = 0;
	SoundConv_SetSampleTime(&s->sources[s->currentSource].convert, s->sourceReadBytes / s->format.nBlockAlign);
	LockSounds();
	s->streamPrepared = 1;
	UnlockSounds();
	Sound_RefillStream(handle, onLoadingThread);
	return 0;
}

int Sound_RefillStream(int32_t handle, int)
{
	LockSounds();
	SoundRecord *s = FindSound(handle);
	int result = s != NULL ? RefillLocked(s) : 0;
	UnlockSounds();
	return result;
}

int64_t Sound_CopyStreamData(StreamWriteTarget *target, SoundConvertRecord *converter, int64_t count)
{
	int64_t total = 0;
	while (count > 0)
	{
		uint32_t room;
		uint8_t *place = TargetSpace(target, &room);
		if (place == NULL)
			break;
		int64_t want = count < room ? count : room;
		int64_t got = SoundConv_Convert(converter, place, want);
		if (got <= 0)
			break;
		TargetAdvance(target, (uint32_t)got);
		total += got;
		count -= got;
	}
	return total;
}

int Sound_WriteSilence(const SoundRecord *sound, StreamWriteTarget *target, uint32_t count)
{
	const uint8_t silence = sound->format.wBitsPerSample == 8 ? 127 : 0;
	while (count > 0)
	{
		uint32_t room;
		uint8_t *place = TargetSpace(target, &room);
		if (place == NULL)
			break;
		uint32_t n = count < room ? count : room;
		Mem_Fill(place, silence, n);
		TargetAdvance(target, n);
		count -= n;
	}
	return 0;
}

int Sound_StreamNextData(SoundRecord *sound, StreamWriteTarget *target, uint32_t playCursor)
{
	SoundRecord *s = sound;
	const uint32_t B = s->format.nBlockAlign;
	s->currentSourcePass++;
	StreamSoundSource *src = &s->sources[s->currentSource];
	const int32_t count = (int8_t)(src->loopCount & 0xFF);
	if (!s->skipRepeats && count == -1)
	{
		if (s->loopJumpPending)
			return -1;
		s->sourceReadBytes = s->loopJumpTarget = (int64_t)B * src->loopStartSample;
		s->loopJumpPending = 1;
		s->loopJumpCursor = NextWriteOffset(s, target);
	}
	else if (!s->skipRepeats && s->currentSourcePass <= count)
		s->sourceReadBytes = 0;
	else
	{
		if (s->currentSource == s->sourceCount - 1 && s->streamPlayType == ZQ_SOUNDPLAY_LOOP && s->loopJumpPending)
			return -1;
		s->currentSourcePass = 0;
		s->currentSource++;
		if (s->currentSource >= s->sourceCount)
		{
			s->allSourcesPlayed = 1;
			if (s->streamPlayType == ZQ_SOUNDPLAY_LOOP)
			{
				s->currentSource = 0;
				s->loopJumpTarget = 0;
				s->loopJumpPending = 1;
				s->loopJumpCursor = NextWriteOffset(s, target);
				s->sourceReadBytes = 0;
			}
			else
			{
				s->currentSource = s->sourceCount - 1;
				s->dataEnded = 1;
				s->dataEndCursor = NextWriteOffset(s, target);
				s->endPlayCursor = playCursor;
				Sound_WriteSilence(s, target, RoundDownBlocks(s->format.nAvgBytesPerSec / 8, B));
				return 0;
			}
		}
		else
			s->sourceReadBytes = 0;
	}
	SoundConv_SetSampleTime(&s->sources[s->currentSource].convert, s->sourceReadBytes / B);
	return 0;
}

int Sound_UpdateStreamPlayedPosition(int32_t handle, int64_t playCursor, int)
{
	SoundRecord *s = FindSound(handle);
	SoundBufferRecord *b = NULL;
	if (s == NULL || !s->isStream || !s->streamPrepared || Sound_AcquireStreamBuffer(handle, s, &b, 0) != 0)
		return 0;
	uint32_t pos = 0;
	if (playCursor >= 0)
		pos = (uint32_t)playCursor;
	else if (SoundBuf_GetPosition(b, &pos, NULL) != 0)
		return 0;
	const uint32_t last = s->lastPlayCursor, size = s->streamBufferSize;
	if (pos == last || size == 0)
		return 0;
	uint32_t moved = Forward(last, pos, size);
	uint32_t toJump = Forward(last, s->loopJumpCursor, size);
	if (s->loopJumpPending && toJump > 0 && toJump <= moved)
	{
		s->playedBytes = s->loopJumpTarget + Forward(s->loopJumpCursor, pos, size);
		s->loopJumpPending = 0;
	}
	else
		s->playedBytes += moved;
	s->lastPlayCursor = pos;
	return 0;
}

int64_t Sound_GetStreamPlayPosition(int32_t handle)
{
	LockSounds();
	SoundRecord *s = FindSound(handle);
	int64_t result = -1;
	if (s != NULL)
	{
		Sound_UpdateStreamPlayedPosition(handle, -1, 0);
		result = s->playedBytes;
	}
	UnlockSounds();
	return result;
}

// ---- Stream control and loop points ----

int Sound_StopStream(int32_t handle, int mode)
{
	LockSounds();
	SoundRecord *s = FindSound(handle);
	SoundBufferRecord *b = NULL;
	int result = 0;
	if (s != NULL && s->isStream)
	{
		Sound_UpdateStreamPlayedPosition(handle, -1, 0);
		if (Sound_AcquireStreamBuffer(handle, s, &b, 0) == 0)
		{
			if (mode == 1)
			{
				s->skipRepeats = 1;
				if (s->streamPlayType == ZQ_SOUNDPLAY_LOOP)
					s->streamPlayType = ZQ_SOUNDPLAY_BACK;
			}
			else
			{
				SoundRecord *owner = s->bufferOwner != -1 ? FindSound(s->bufferOwner) : NULL;
				if (owner != NULL && owner->isStream)
					owner->bufferUser = -1;
				int playing = SoundBuf_IsPlaying(b);
				if (playing < 0)
					result = -1;
				else if (playing == 1)
				{
					SoundBuf_Stop(b, 1);
					s->paused[0] = 0;
					s->pausedWhilePlaying[0] = 0;
				}
			}
		}
	}
	UnlockSounds();
	return result;
}

int Sound_PreparePlayStream(int32_t handle, SoundRecord *sound, int playType, int fromTop,
                            SoundBufferRecord **buffer)
{
	SoundRecord *s = sound;
	SoundBufferRecord *b = NULL;
	if (Sound_AcquireStreamBuffer(handle, s, &b, 1) != 0)
		return -1;
	if (!fromTop && SoundBuf_IsPlaying(b) == 1)
		return 1;
	Sound_StopStream(handle, 0);
	// Stopping gave the buffer up: it is this stream's again.
	if (Sound_AcquireStreamBuffer(handle, s, &b, 1) != 0)
		return -1;
	if (s->allSourcesPlayed && ((playType ^ s->streamPlayType) & 2) != 0)
		ResetReadingState(s);
	if (fromTop)
	{
		s->allSourcesPlayed = 0;
		if (s->playedBytes != 0)
			ResetReadingState(s);
	}
	s->streamPlayType = playType;
	s->skipRepeats = 0;
	Sound_PrepareStream(handle, 0);
	SoundBuf_SetVolume(b, s->channelVolume[0]);
	ApplySettings(s, b);
	*buffer = b;
	return 0;
}

int Sound_SeekStream(int64_t bytes, int32_t handle, int onLoadingThread)
{
	SoundRecord *s = GetSound(handle, onLoadingThread);
	if (s == NULL || !s->isStream)
		return -1;
	int wasPlaying = Sound_IsStreamPlaying(handle) == 1;
	Sound_StopStream(handle, 0);
	if (!Sound.Started || !SoundWin_IsOutputReady())
		return -1;
	int result = -1;
	LockSounds();
	const uint32_t B = s->format.nBlockAlign;
	if (bytes >= 0 && B != 0 && bytes / B <= s->totalSamples && s->sourceCount <= 1)
	{
		s->currentSourcePass = 0;
		s->loopJumpPending = 0;
		s->currentSource = 0;
		s->streamPrepared = 0;
		// A position inside a frame would shift every later frame.
		s->playedBytes = s->sourceReadBytes = bytes / B * B;
		result = 0;
	}
	UnlockSounds();
	if (wasPlaying)
		Sound_PlayStream(handle, s->streamPlayType, 0);
	return result;
}

int Sound_SetStreamPosition(int64_t bytes, int32_t handle)
{
	return Sound_SeekStream(bytes, handle, 0);
}

int Sound_SetStreamPositionMs(int64_t ms, int32_t handle)
{
	SoundRecord *s = GetSound(handle, 0);
	if (s == NULL)
		return -1;
	int64_t samples = Sound_MsToSamples((int32_t)s->format.nSamplesPerSec, ms);
	return Sound_SetStreamPosition(samples * s->format.nBlockAlign, handle);
}

namespace
{

// The common steps of both loop setters, run under the Sound type lock
// once a pending load has been waited for: the sound, turned into a
// stream, with one source; NULL after a refusal.
SoundRecord *LoopTarget(int64_t sample, int32_t handle, int onLoadingThread, const wchar_t *manySources)
{
	SoundRecord *s = FindSound(handle);
	if (s == NULL || Sound_GetTotalSamples(handle, onLoadingThread) <= sample)
		return NULL;
	if (sample == -1)
		return s;
	if (!s->isStream)
	{
		if (onLoadingThread || Sound_ConvertToStream(handle) != 0)
			return NULL;
		s = FindSound(handle);
		if (s == NULL)
			return NULL;
	}
	if (s->sourceCount >= 2)
	{
		Log_AddLineUtf16(manySources);
		return NULL;
	}
	return s;
}

} // namespace

int Sound_SetLoopStartSample(int64_t sample, int32_t handle, int onLoadingThread)
{
	if (sample < -1 || GetSound(handle, onLoadingThread) == NULL)
		return -1;
	LockSounds();
	SoundRecord *s = LoopTarget(sample, handle, onLoadingThread,
	                            L"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
	int result = -1;
	if (s != NULL && sample == -1)
	{
		s->sources[0].loopStartSample = 0;
		s->sources[0].loopCount = 0;
		result = 0;
	}
	else if (s != NULL)
	{
		s->sources[0].loopStartSample = sample;
		SoundConv_SetLoopPosition(&s->sources[0].convert, sample);
		s->sources[0].loopCount = -1;
		result = 0;
	}
	UnlockSounds();
	return result;
}

int Sound_SetLoopEndSample(int64_t sample, int32_t handle, int onLoadingThread)
{
	if (sample < -1 || GetSound(handle, onLoadingThread) == NULL)
		return -1;
	LockSounds();
	SoundRecord *s =
		LoopTarget(sample, handle, onLoadingThread,
	               L"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
	int result = -1;
	if (s != NULL && sample == -1)
	{
		s->sources[0].loopEndSample = -1;
		result = 0;
	}
	else if (s != NULL)
	{
		s->sources[0].loopEndSample = sample;
		if (s->sourceReadBytes > (int64_t)s->format.nBlockAlign * sample)
		{
			Sound_UpdateStreamPlayedPosition(handle, -1, onLoadingThread);
			Sound_SeekStream(s->playedBytes, handle, onLoadingThread);
		}
		result = 0;
	}
	UnlockSounds();
	return result;
}

int Sound_SetLoopStartTime(int64_t ms, int32_t handle, int onLoadingThread)
{
	if (ms == -1)
		return Sound_SetLoopStartSample(-1, handle, onLoadingThread);
	SoundRecord *s = GetSound(handle, onLoadingThread);
	if (s == NULL)
		return -1;
	return Sound_SetLoopStartSample(Sound_MsToSamples((int32_t)s->format.nSamplesPerSec, ms), handle,
	                                onLoadingThread);
}

int Sound_SetLoopEndTime(int64_t ms, int32_t handle, int onLoadingThread)
{
	if (ms == -1)
		return Sound_SetLoopEndSample(-1, handle, onLoadingThread);
	SoundRecord *s = GetSound(handle, onLoadingThread);
	if (s == NULL)
		return -1;
	return Sound_SetLoopEndSample(Sound_MsToSamples((int32_t)s->format.nSamplesPerSec, ms), handle,
	                              onLoadingThread);
}

int Sound_SetLoopSamples(int64_t start, int64_t end, int32_t handle, int onLoadingThread)
{
	if (!(start < end))
		return -1;
	if (Sound_SetLoopStartSample(start, handle, onLoadingThread) != 0)
		return -1;
	return Sound_SetLoopEndSample(end, handle, onLoadingThread);
}

int Sound_SetLoopTimes(int64_t start, int64_t end, int32_t handle, int onLoadingThread)
{
	if (!(start < end))
		return -1;
	if (Sound_SetLoopStartTime(start, handle, onLoadingThread) != 0)
		return -1;
	return Sound_SetLoopEndTime(end, handle, onLoadingThread);
}

int Sound_ConvertToStream(int32_t handle)
{
	SoundRecord *s = GetSound(handle, 0);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return 0;
	void *image = NULL;
	int64_t imageSize = 0;
	if (s->pcm == NULL || Sound_BuildWaveImage(&image, &imageSize, &s->format, 18, s->pcm, s->pcmSize) != 0)
	{
		Log_AddTextUtf16(L"ストリームサウンドハンドルの作成に失敗しました\n");
		return -1;
	}
	const int volume = Sound_GetChannelVolume(0, handle);
	const int64_t position = Sound_GetPlayPosition(handle);
	const int frequency = s->frequency;
	const int pan = s->pan;
	Sound_Stop(handle, 0);

	// The stream is made in the same record beside the normal sound's
	// buffers, which go only once it stands: a failure keeps the sound.
	SoundBufferRecord saved[SOUND_MAX_BUFFERS];
	Mem_Copy(saved, s->buffers, sizeof(saved));
	const int32_t savedCount = s->bufferCount, savedCurrent = s->currentBuffer;
	const WAVEFORMATEX savedFormat = s->format;
	Mem_Fill(s->buffers, 0, sizeof(s->buffers));
	s->bufferCount = 0;
	s->currentBuffer = 0;

	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	params.create3D = s->is3D;
	params.libraryOwned = s->libraryOwned;
	int result = Sound_AddStreamMemImage(&params, image, imageSize, 0, handle, ZQ_STREAMSOURCE_DECODED, -1, 0);
	Mem_Free(image);
	if (result != 0)
	{
		Mem_Copy(s->buffers, saved, sizeof(saved));
		s->bufferCount = savedCount;
		s->currentBuffer = savedCurrent;
		s->format = savedFormat;
		s->isStream = 0;
		Log_AddTextUtf16(L"ストリームサウンドハンドルの作成に失敗しました\n");
		return -1;
	}
	for (int i = 0; i < savedCount; i++)
		if (saved[i].valid)
			SoundBuf_Release(&saved[i]);
	if (s->pcmRefCount != NULL && --*s->pcmRefCount <= 0)
	{
		Mem_Free(s->pcm);
		Mem_Free(s->pcmRefCount);
	}
	s->pcm = NULL;
	s->pcmRefCount = NULL;
	s->pcmSize = 0;
	Sound_SetVolume(volume >= 0 ? volume : 10000, handle);
	if (position >= 0)
		Sound_SetPlayPosition(position, handle);
	Sound_SetFrequency(frequency, handle);
	Sound_SetPan(pan, handle);
	return 0;
}
