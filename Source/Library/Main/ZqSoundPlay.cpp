// ZqSoundPlay.cpp
// Playing, stopping and pausing Sound handles, and their settings: volume,
// pan, frequency, play position and length.

#include "ZqSound_.h"

#include "ZqWindow.h"

using namespace SoundPrivate;

// ---- Playing and settings ----

int Sound_Play(int32_t handle, int playType, int fromTop)
{
	// The order of checks matters: output first, then the wait while the window is inactive, and
	// only then the handle lookup, so the record is fetched after the wait and not held across it.
	if (!SoundWin_IsOutputReady())
		return -1;
	Window_WaitWhileInactive();
	SoundRecord *s = GetSound(handle, 0);
	if (s == NULL)
		return -1;
	if (s->isStream)
		return Sound_PlayStream(handle, playType, fromTop);
	// A result of 1 means the next buffer is already sounding and no restart was asked for. The
	// call then succeeds without joining the play lists again, and without waiting even for
	// ZQ_SOUNDPLAY_WAIT.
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
	// The record is looked up again under the lock, because the handle may have changed since the
	// load was waited for. The stream's buffer is started with looping on whatever the play type,
	// which goes to the prepare step instead.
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
	// The wait comes after the unlock, so the sounds lock is not held for the whole length of the
	// sound.
	if (playType == ZQ_SOUNDPLAY_WAIT)
		WaitUntilFinished(handle);
	return 0;
}

// Returns 0 when the buffer is ready to start, 1 when it is already playing and may go on, and -1
// on failure. Each call moves on to the next buffer, so repeated plays of one handle can overlap:
// with 3 buffers, current buffer 2 is followed by 0.
int Sound_PrepareNormalPlay(SoundRecord *sound, int fromTop)
{
	SoundRecord *s = sound;
	if (s->bufferCount <= 0)
		return -1;
	// The position is read before currentBuffer moves on, so that a play without fromTop continues
	// in the new buffer from where the previous one stands.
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

// Without playOut each buffer is stopped and its pause state cleared, so a later resume does not
// restart it. With playOut a playing buffer only loses its looping and runs on to its end.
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
		// A paused buffer counts by what it was doing when it was paused, so a sound that was
		// playing still reports 1 during a pause.
		if (s->paused[i] ? s->pausedWhilePlaying[i] : SoundBuf_IsPlaying(&s->buffers[i]) == 1)
			return 1;
	}
	return 0;
}

int Sound_SetAllSoundsPaused(int pause)
{
	if (!Sound.Started || !SoundWin_IsOutputReady())
		return -1;
	// The sounds lock is taken before the playing list's lock and released after it; other code
	// that needs both must keep this order or risk a deadlock.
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
				// A second pause must skip this buffer: it is already stopped, and reading its
				// state again would overwrite pausedWhilePlaying with 0 and lose the resume.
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
	// The active beep has its own buffer outside the playing list, so it is handled separately,
	// and it resumes looping.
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
	// Callers must check for NULL, which a stream gives when its buffer can't be acquired.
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
	// Callers count volume up from 0, while buffers take an attenuation up to 0: 7500 becomes
	// -2500, and anything below 0 is held at -10000. Sound_GetChannelVolume adds the 10000 back.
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
	// Normal buffers take a 32-bit offset. Without this check 0x100000000 would be cut to 0 and
	// silently rewind the sound.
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
	// Multiplying whole samples by the block size keeps the offset on a sample boundary: 1500 ms
	// at 44100 Hz with 4-byte blocks is 66150 samples, or 264600 bytes.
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
	// A block size of 0 is refused here because the division below would fail on it.
	if (s->isStream != 0 || s->format.nBlockAlign == 0)
		return -1;
	return (int64_t)(int32_t)(s->pcmSize / s->format.nBlockAlign);
}

int64_t Sound_GetLengthMs(int32_t handle)
{
	int64_t total = Sound_GetTotalSamples(handle, 0);
	// The lookup follows the count because a failed count already means -1, and the record is
	// needed only for its sample rate.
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
