// ZqSound.cpp
// The sound system's records and state, the play buffers and the software
// mixer. The module's start and end and its handle operations are not
// written yet: their entry points note their calls and do nothing.

#include "ZqSound.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqStandIn.h"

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
	SoundWaveData *wave =
		(SoundWaveData *)Mem_AllocZero((uint32_t)sizeof(SoundWaveData) + 15 + byteSize, __FILE__, __LINE__);
	if (wave == NULL)
		return NULL;
	uintptr_t data = ((uintptr_t)(wave + 1) + 15) & ~(uintptr_t)15;
	wave->data = (uint8_t *)data;
	wave->stereoData = NULL;
	wave->byteSize = byteSize;
	wave->refCount = 1;
	return wave;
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

// ---- Module entry points ----

int Sound_InitializeSystem(void)
{
	StandIn_Record("Sound_InitializeSystem");
	return 0;
}

int Sound_TerminateSystem(void)
{
	StandIn_Record("Sound_TerminateSystem");
	return 0;
}

void Sound_StopCurrentMusic(void)
{
	StandIn_Record("Sound_StopCurrentMusic");
}

void Sound_ProcessStreams(void)
{
	StandIn_Record("Sound_ProcessStreams");
}

void Sound_RefillSoftPlayers(void)
{
	StandIn_Record("Sound_RefillSoftPlayers");
}

void Sound_ProcessBufferCycles(void)
{
	StandIn_Record("Sound_ProcessBufferCycles");
}

void Sound_PruneFinishedFromPlayList(void)
{
	StandIn_Record("Sound_PruneFinishedFromPlayList");
}

void Sound_DeleteFinishedSounds(void)
{
	StandIn_Record("Sound_DeleteFinishedSounds");
}

void Sound_ProcessAllMusic(void)
{
	StandIn_Record("Sound_ProcessAllMusic");
}

void Sound_ProcessDeviceChange(void)
{
	StandIn_Record("Sound_ProcessDeviceChange");
}

void Sound_SetAllSoundsPaused(int)
{
	StandIn_Record("Sound_SetAllSoundsPaused");
}

void Sound_SetSoftPlayersPaused(int)
{
	StandIn_Record("Sound_SetSoftPlayersPaused");
}

void Sound_OnMidiNotify(void)
{
	StandIn_Record("Sound_OnMidiNotify");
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
		return -1;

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
	// Both sides' levels after the 3D pan, weighted by the pan, combined
	// into one volume and one pan.
	float left = LevelToGain((float)b->channelVolume[0]);
	float right = LevelToGain((float)b->channelVolume[1]);
	if (b->pan3D < 0.0f)
		left *= 1.0f + b->pan3D;
	else if (b->pan3D > 0.0f)
		right *= 1.0f - b->pan3D;
	int32_t vL = GainToShiftedLevel(b->gain3D * left);
	int32_t vR = GainToShiftedLevel(b->gain3D * right);
	int32_t wL = b->pan >= 0 ? 10000 - b->pan : 10000;
	int32_t wR = b->pan >= 0 ? 10000 : 10000 + b->pan;
	int32_t B = vL * wL / 10000, C = vR * wR / 10000;
	int32_t pan, volume;
	if (B > C)
	{
		pan = -10000 - (int32_t)((-10000.0f / (float)B) * (float)C);
		volume = B - 10000;
	}
	else if (B < C)
	{
		pan = 10000 - (int32_t)((10000.0f / (float)C) * (float)B);
		volume = C - 10000;
	}
	else
	{
		pan = 0;
		volume = B - 10000;
	}
	b->volumeGain = VolumeToGain(volume);
	b->panGain = PanToGain(pan);
	return 0;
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
	// The regions stay inside the buffer's whole frames.
	uint32_t end = (uint32_t)b->sampleCount * b->format.nBlockAlign;
	if (offset >= end || size > end)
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

// ---- Software mixer ----

namespace
{

// How one buffer's samples are added to the work buffer.
enum WorkKind
{
	WORK_INT_PLAIN = 0, // integer cells, no gains
	WORK_INT_GAIN = 1,  // integer cells with gains
	WORK_FLOAT = 2      // float cells, gains always
};

// One sample on the 16-bit scale; the byte widths other than 16 and 24 go
// through the 8-to-16-bit table.
template <int Bytes> inline int32_t ReadSample(const uint8_t *p, const int16_t *table);

template <> inline int32_t ReadSample<1>(const uint8_t *p, const int16_t *table)
{
	return table[p[0]];
}

template <> inline int32_t ReadSample<2>(const uint8_t *p, const int16_t *)
{
	return *(const int16_t *)p;
}

template <> inline int32_t ReadSample<3>(const uint8_t *p, const int16_t *)
{
	return (int16_t)(uint16_t)(p[1] | (p[2] << 8));
}

// The work buffer's cells: integers, or floats for a float output.
template <int Work> struct CellOf
{
	typedef int32_t Type;
};
template <> struct CellOf<WORK_FLOAT>
{
	typedef float Type;
};

template <int Work> inline void AddDirect(typename CellOf<Work>::Type &cell, int32_t s, float gain)
{
	if (Work == WORK_FLOAT)
		cell += (float)s * gain;
	else if (Work == WORK_INT_GAIN)
		cell += (int32_t)((float)s * gain);
	else
		cell += s;
}

template <int Work> inline void AddInterpolated(typename CellOf<Work>::Type &cell, double value, float gain)
{
	if (Work == WORK_FLOAT)
		cell += (float)value * gain;
	else if (Work == WORK_INT_GAIN)
		cell += (int32_t)(value * (double)gain);
	else
		cell += (int32_t)value;
}

// What one buffer's pass needs, read once at the start of its turn.
struct MixSource
{
	const uint8_t *data;
	int32_t frameBytes;  // channels × sample bytes
	int32_t rightOffset; // of the right sample in a frame: 0 for mono
	int32_t sampleCount;
	int32_t loop;
	float left;
	float right;
	const int16_t *table;
};

// The offset of the right sample in a frame: a mono buffer gives its one
// sample to both sides. Channels 0 stands for any layout, read at run time.
template <int Bytes, int Channels> inline int32_t RightOffset(const MixSource &s)
{
	return Channels == 0 ? s.rightOffset : Channels == 1 ? 0 : Bytes;
}

// Adds count frames from frame on, without any end test.
template <int Bytes, int Channels, int Work>
void MixDirectRun(const MixSource &s, int32_t frame, void *cells, int32_t out, int32_t count)
{
	typedef typename CellOf<Work>::Type Cell;
	const int32_t step = Channels == 0 ? s.frameBytes : Channels * Bytes;
	const int32_t right = RightOffset<Bytes, Channels>(s);
	const int16_t *table = s.table;
	const float leftGain = s.left, rightGain = s.right;
	const uint8_t *__restrict p = s.data + (intptr_t)frame * step;
	Cell *__restrict c = (Cell *)cells + (intptr_t)out * 2;
	int32_t i = 0;
	// Four frames a round, which the compiler can work on side by side.
	for (; i + 4 <= count; i += 4, p += 4 * step, c += 8)
	{
		AddDirect<Work>(c[0], ReadSample<Bytes>(p, table), leftGain);
		AddDirect<Work>(c[1], ReadSample<Bytes>(p + right, table), rightGain);
		AddDirect<Work>(c[2], ReadSample<Bytes>(p + step, table), leftGain);
		AddDirect<Work>(c[3], ReadSample<Bytes>(p + step + right, table), rightGain);
		AddDirect<Work>(c[4], ReadSample<Bytes>(p + 2 * step, table), leftGain);
		AddDirect<Work>(c[5], ReadSample<Bytes>(p + 2 * step + right, table), rightGain);
		AddDirect<Work>(c[6], ReadSample<Bytes>(p + 3 * step, table), leftGain);
		AddDirect<Work>(c[7], ReadSample<Bytes>(p + 3 * step + right, table), rightGain);
	}
	for (; i < count; i++, p += step, c += 2)
	{
		AddDirect<Work>(c[0], ReadSample<Bytes>(p, table), leftGain);
		AddDirect<Work>(c[1], ReadSample<Bytes>(p + right, table), rightGain);
	}
}

// Direct mixing from nextFrame: 1 when a one-shot buffer ended.
template <int Bytes, int Channels, int Work>
int MixDirect(SoundBufferRecord *b, const MixSource &s, void *cells, int32_t out, int32_t frames)
{
	int32_t frame = b->nextFrame;
	while (out < frames)
	{
		int32_t run = frames - out < s.sampleCount - frame ? frames - out : s.sampleCount - frame;
		MixDirectRun<Bytes, Channels, Work>(s, frame, cells, out, run);
		out += run;
		frame += run;
		if (frame >= s.sampleCount)
		{
			if (!s.loop)
				return 1;
			frame = 0;
		}
	}
	b->nextFrame = frame;
	b->position = frame;
	return 0;
}

struct StereoValue
{
	int32_t l;
	int32_t r;
};

template <int Bytes, int Channels> inline StereoValue ReadFrame(const MixSource &s, int32_t frame)
{
	const int32_t step = Channels == 0 ? s.frameBytes : Channels * Bytes;
	const uint8_t *p = s.data + (intptr_t)frame * step;
	StereoValue v = {ReadSample<Bytes>(p, s.table), ReadSample<Bytes>(p + RightOffset<Bytes, Channels>(s), s.table)};
	return v;
}

// The frame after one: frame 0 past the end of a looping buffer, silence
// past the end of a one-shot buffer.
template <int Bytes, int Channels> inline StereoValue FrameAfter(const MixSource &s, int32_t frame)
{
	if (frame + 1 < s.sampleCount)
		return ReadFrame<Bytes, Channels>(s, frame + 1);
	if (s.loop)
		return ReadFrame<Bytes, Channels>(s, 0);
	StereoValue silence = {0, 0};
	return silence;
}

// Interpolated mixing at the buffer's own rate: 1 when a one-shot buffer
// ended.
template <int Bytes, int Channels, int Work>
int MixInterpolated(SoundBufferRecord *b, const MixSource &s, void *cells, int32_t out, int32_t frames, double step)
{
	typedef typename CellOf<Work>::Type Cell;
	int32_t current = b->nextFrame;
	double f = b->fracPosition - current;
	if (!(f >= 0.0 && f < 1.0))
		f = 0.0;
	const float leftGain = s.left, rightGain = s.right;
	const int32_t sampleCount = s.sampleCount;
	const int loop = s.loop;
	Cell *__restrict cell = (Cell *)cells + (intptr_t)out * 2;
	StereoValue c = ReadFrame<Bytes, Channels>(s, current);
	StereoValue n = FrameAfter<Bytes, Channels>(s, current);
	// The current frame and the step to the next one, per side.
	double cl = c.l, cr = c.r, dl = n.l - c.l, dr = n.r - c.r;
	for (; out < frames; out++, cell += 2)
	{
		AddInterpolated<Work>(cell[0], dl * f + cl, leftGain);
		AddInterpolated<Work>(cell[1], dr * f + cr, rightGain);
		f += step;
		if (f < 1.0)
			continue;
		do
		{
			f -= 1.0;
			if (current + 1 < sampleCount)
				current++;
			else if (loop)
				current = 0;
			else
				return 1;
			c = n;
			n = FrameAfter<Bytes, Channels>(s, current);
		} while (f >= 1.0);
		cl = c.l;
		cr = c.r;
		dl = n.l - c.l;
		dr = n.r - c.r;
	}
	b->nextFrame = current;
	b->position = current;
	b->fracPosition = current + f;
	return 0;
}

typedef int (*DirectMixer)(SoundBufferRecord *, const MixSource &, void *, int32_t, int32_t);
typedef int (*InterpolatedMixer)(SoundBufferRecord *, const MixSource &, void *, int32_t, int32_t, double);

// [sample bytes 1, 2, 3][channels: more than two, one, two][work kind]
#define ZQ_MIXERS_OF(Mixer, Bytes, Channels) {Mixer<Bytes, Channels, 0>, Mixer<Bytes, Channels, 1>, Mixer<Bytes, Channels, 2>}
#define ZQ_MIXERS_OF_WIDTH(Mixer, Bytes) \
	{ZQ_MIXERS_OF(Mixer, Bytes, 0), ZQ_MIXERS_OF(Mixer, Bytes, 1), ZQ_MIXERS_OF(Mixer, Bytes, 2)}
const DirectMixer DirectMixers[3][3][3] = {ZQ_MIXERS_OF_WIDTH(MixDirect, 1), ZQ_MIXERS_OF_WIDTH(MixDirect, 2),
                                           ZQ_MIXERS_OF_WIDTH(MixDirect, 3)};
const InterpolatedMixer InterpolatedMixers[3][3][3] = {ZQ_MIXERS_OF_WIDTH(MixInterpolated, 1),
                                                       ZQ_MIXERS_OF_WIDTH(MixInterpolated, 2),
                                                       ZQ_MIXERS_OF_WIDTH(MixInterpolated, 3)};
#undef ZQ_MIXERS_OF_WIDTH
#undef ZQ_MIXERS_OF

// A one-shot buffer that reached its end leaves the list.
void EndBuffer(SoundBufferRecord *b)
{
	b->position = b->sampleCount;
	b->nextFrame = b->sampleCount;
	b->fracPosition = b->sampleCount;
	b->playing = 0;
	b->onMixingList = 0;
	Handle_PtrListUnlink(&b->mixingNode);
}

void MixBuffer(SoundBufferRecord *b, void *cells, int32_t frames, int workFloat)
{
	const SoundMixFormat &out = Sound.MixFormat;
	int32_t start = 0;
	while (start < frames && b->startDelay > 0)
	{
		b->startDelay--;
		start++;
	}
	MixSource s;
	s.sampleCount = b->sampleCount;
	s.loop = b->loop;
	if (b->waveData == NULL || s.sampleCount <= 0)
	{
		EndBuffer(b);
		return;
	}
	// A buffer that ended and was played again without a new position.
	if (b->nextFrame < 0 || b->nextFrame >= s.sampleCount)
	{
		if (!s.loop)
		{
			EndBuffer(b);
			return;
		}
		b->nextFrame = 0;
		b->fracPosition = 0.0;
	}
	if (start >= frames)
		return;

	float v = b->volumeGain, p = b->panGain;
	float left = v, right = v;
	if (p > 0.0f)
		left = v * (1.0f - p);
	else if (p < 0.0f)
		right = v * (1.0f + p);
	int work;
	if (workFloat)
	{
		work = WORK_FLOAT;
		left *= 1.0f / 32768.0f;
		right *= 1.0f / 32768.0f;
	}
	else
		work = (v == 1.0f && p == 0.0f) ? WORK_INT_PLAIN : WORK_INT_GAIN;
	s.left = left;
	s.right = right;
	s.data = b->waveData->data;
	s.table = Sound.Table8To16;
	const int32_t bytes = SampleBytes(b->format);
	const int32_t channels = b->format.nChannels;
	s.frameBytes = channels * bytes;
	s.rightOffset = channels == 1 ? 0 : bytes;
	// Samples of other widths are read by their first byte, at their own
	// spacing.
	const int width = bytes == 2 ? 1 : bytes == 3 ? 2 : 0;
	const int layout = bytes != 1 && width == 0 ? 0 : channels == 1 ? 1 : channels == 2 ? 2 : 0;

	const uint32_t rate = b->format.nSamplesPerSec;
	if (b->resampling == 0 && rate != out.nSamplesPerSec)
	{
		b->resampling = 1;
		b->fracPosition = b->nextFrame;
	}
	int ended;
	if (b->resampling == 0)
		ended = DirectMixers[width][layout][work](b, s, cells, start, frames);
	else
	{
		double step = b->frequency > 0 ? ((double)rate / out.nSamplesPerSec) * ((double)b->frequency / rate)
		                                : (double)rate / out.nSamplesPerSec;
		ended = InterpolatedMixers[width][layout][work](b, s, cells, start, frames, step);
	}
	if (ended)
		EndBuffer(b);
}

// Keeps every sample inside the output range: an overflowing frame lands on
// the bound, and the gain climbs back to 1 over limiterRelease frames.
template <typename Cell> void Limit(Cell *cells, int32_t frames, Cell low, Cell high)
{
	SoundMixState &m = Sound.Mix;
	const float release = m.limiterRelease > 0 ? (float)m.limiterRelease : 1.0f;
	for (int32_t i = 0; i < frames; i++)
	{
		Cell left = cells[i * 2], right = cells[i * 2 + 1];
		float g = m.limiterActive ? (1.0f - m.limiterGain) * (float)m.limiterCount / release + m.limiterGain : 1.0f;
		Cell l = left, r = right;
		if (m.limiterActive)
		{
			l = (Cell)(left * g);
			r = (Cell)(right * g);
		}
		int overflow = 0;
		if (l > high || l < low)
		{
			m.limiterGain = (float)(l > high ? high : low) / (float)left;
			m.limiterActive = 1;
			m.limiterCount = 0;
			g = m.limiterGain;
			r = (Cell)(right * g);
			overflow = 1;
		}
		if (r > high || r < low)
		{
			m.limiterGain = (float)(r > high ? high : low) / (float)right;
			m.limiterActive = 1;
			m.limiterCount = 0;
			g = m.limiterGain;
			overflow = 1;
		}
		if (!overflow && !m.limiterActive)
			continue;
		cells[i * 2] = (Cell)(left * g);
		cells[i * 2 + 1] = (Cell)(right * g);
		if (++m.limiterCount >= m.limiterRelease)
		{
			m.limiterActive = 0;
			m.limiterCount = 0;
		}
	}
}

// The sample forms of the output, one writer per form.
enum OutputForm
{
	OUT_NONE,
	OUT_FLOAT,
	OUT_INT16,
	OUT_INT24_IN32,
	OUT_INT24,
	OUT_INT32
};

int GetOutputForm(const SoundMixFormat &f)
{
	if (f.isFloat)
		return f.wBitsPerSample == 32 ? OUT_FLOAT : OUT_NONE;
	switch (f.validBits)
	{
	case 16:
		return f.wBitsPerSample == 16 || f.wBitsPerSample == 32 ? OUT_INT16 : OUT_NONE;
	case 24:
		return f.wBitsPerSample == 32 ? OUT_INT24_IN32 : f.wBitsPerSample == 24 ? OUT_INT24 : OUT_NONE;
	case 32:
		return f.wBitsPerSample == 32 ? OUT_INT32 : OUT_NONE;
	default:
		return OUT_NONE;
	}
}

inline void WriteInt24(uint8_t *p, int32_t v)
{
	p[0] = 0;
	p[1] = (uint8_t)v;
	p[2] = (uint8_t)(v >> 8);
}

template <int Form>
void WriteOutput(const void *cells, int32_t frames, uint8_t *channel0, uint8_t *channel1, int32_t stride, int mono)
{
	for (int32_t i = 0; i < frames; i++, channel0 += stride, channel1 += stride)
	{
		if (Form == OUT_FLOAT)
		{
			float l = ((const float *)cells)[i * 2], r = ((const float *)cells)[i * 2 + 1];
			if (mono)
				*(float *)channel0 = (l + r) * 0.5f;
			else
			{
				*(float *)channel0 = l;
				*(float *)channel1 = r;
			}
			continue;
		}
		int32_t l = ((const int32_t *)cells)[i * 2], r = ((const int32_t *)cells)[i * 2 + 1];
		if (mono)
			l = (l + r) >> 1;
		if (Form == OUT_INT16)
		{
			*(int16_t *)channel0 = (int16_t)l;
			if (!mono)
				*(int16_t *)channel1 = (int16_t)r;
		}
		else if (Form == OUT_INT24_IN32)
		{
			*(uint32_t *)channel0 = ((uint32_t)l & 0xFFFF) << 8;
			if (!mono)
				*(uint32_t *)channel1 = ((uint32_t)r & 0xFFFF) << 8;
		}
		else if (Form == OUT_INT24)
		{
			WriteInt24(channel0, l);
			if (!mono)
				WriteInt24(channel1, r);
		}
		else
		{
			*(uint32_t *)channel0 = (uint32_t)(int32_t)(int16_t)l << 16;
			if (!mono)
				*(uint32_t *)channel1 = (uint32_t)(int32_t)(int16_t)r << 16;
		}
	}
}

void WriteBlock(const void *cells, int32_t frames, uint8_t *channel0, uint8_t *channel1, int32_t stride)
{
	const SoundMixFormat &f = Sound.MixFormat;
	const int mono = f.nChannels == 1;
	switch (GetOutputForm(f))
	{
	case OUT_FLOAT:
		WriteOutput<OUT_FLOAT>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT16:
		WriteOutput<OUT_INT16>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT24_IN32:
		WriteOutput<OUT_INT24_IN32>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT24:
		WriteOutput<OUT_INT24>(cells, frames, channel0, channel1, stride, mono);
		break;
	case OUT_INT32:
		WriteOutput<OUT_INT32>(cells, frames, channel0, channel1, stride, mono);
		break;
	default:
		break;
	}
}

// Mixes, limits and writes frames that fit in the work buffer.
void MixPiece(uint8_t *channel0, uint8_t *channel1, int32_t stride, int32_t frames)
{
	SoundMixState &m = Sound.Mix;
	memset(m.mixWork, 0, (size_t)frames * 8);
	PtrListNode *node = Sound.MixingHead.Next;
	while (node != NULL && node != &Sound.MixingTail)
	{
		PtrListNode *next = node->Next;
		MixBuffer((SoundBufferRecord *)node->Data, m.mixWork, frames, m.mixFloat);
		node = next;
	}
	if (m.mixFloat)
		Limit<float>((float *)m.mixWork, frames, -1.0f, 1.0f);
	else
		Limit<int32_t>((int32_t *)m.mixWork, frames, -32768, 32767);
	WriteBlock(m.mixWork, frames, channel0, channel1, stride);
	m.mixedFrameCount += (uint64_t)frames;
}

} // namespace

int SoundMix_MixBlock(void *channel0, void *channel1, int32_t stride, int32_t frames)
{
	if (!Sound.SoftwareMixing)
		return -1;
	if (frames <= 0)
		return 0;
	LockMixing();
	SoundMixState &m = Sound.Mix;
	if (m.mixWorkCapacity < frames && (uint64_t)frames * 8 <= 0x7FFFFFFF)
	{
		// A failed growth keeps the old buffer; the block is then mixed in
		// pieces of what it holds.
		void *grown = Mem_Reallocate(m.mixWork, (uint32_t)frames * 8, __FILE__, __LINE__);
		if (grown != NULL)
		{
			m.mixWork = grown;
			m.mixWorkCapacity = frames;
		}
	}
	int result = 0;
	uint8_t *out0 = (uint8_t *)channel0, *out1 = (uint8_t *)channel1;
	if (m.mixWork == NULL || m.mixWorkCapacity <= 0)
	{
		// Without any work buffer the block is silence.
		static const int32_t Silence[2 * 64] = {};
		for (int32_t done = 0; done < frames; done += 64)
		{
			int32_t n = frames - done < 64 ? frames - done : 64;
			WriteBlock(Silence, n, out0 + (intptr_t)done * stride, out1 + (intptr_t)done * stride, stride);
		}
		result = -1;
	}
	else
	{
		for (int32_t done = 0; done < frames;)
		{
			int32_t n = frames - done < m.mixWorkCapacity ? frames - done : m.mixWorkCapacity;
			MixPiece(out0 + (intptr_t)done * stride, out1 + (intptr_t)done * stride, stride, n);
			done += n;
		}
	}
	UnlockMixing();
	return result;
}

int SoundMix_IsFormatWritable(const SoundMixFormat *format)
{
	if (format->nChannels == 0 || format->nSamplesPerSec == 0 || GetOutputForm(*format) == OUT_NONE)
		return 0;
	// Channel 0, and channel 1 unless mono, inside each frame.
	uint32_t written = (format->nChannels == 1 ? 1u : 2u) * (format->wBitsPerSample / 8u);
	return written <= format->nBlockAlign;
}

int Sound_AllocMixWork(int isFloat, int32_t frames)
{
	void *work = frames > 0 && (uint64_t)frames * 8 <= 0x7FFFFFFF
	                 ? Mem_AllocZero((uint32_t)frames * 8, __FILE__, __LINE__)
	                 : NULL;
	if (work == NULL)
	{
		Log_AddTextUtf16(L"自前ミキシング処理用のメモリの確保に失敗しました\n");
		return -1;
	}
	LockMixing();
	Mem_Free(Sound.Mix.mixWork);
	Sound.Mix.mixWork = work;
	Sound.Mix.mixWorkCapacity = frames;
	Sound.Mix.mixFloat = isFloat ? 1 : 0;
	UnlockMixing();
	return 0;
}

int Sound_ReleaseMixer(void)
{
	Mem_Free(Sound.Mix.mixWork);
	Sound.Mix.mixWork = NULL;
	Sound.Mix.mixWorkCapacity = 0;
	Thread_DeleteCriticalSection(&Sound.MixingLock);
	return 0;
}
