// ZqSoundStreamControl.cpp
// Stopping, preparing and seeking streams, the loop points of Sound
// handles, and the change of a normal sound into a stream.

#include "ZqSound_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"

using namespace SoundPrivate;

// ---- Stream control and loop points ----

int Sound_StopStream(int32_t handle, int mode)
{
	LockSounds();
	SoundRecord *s = FindSound(handle);
	SoundBufferRecord *b = NULL;
	int result = 0;
	if (s != NULL && s->isStream)
	{
		// The position is read while the buffer still plays, so the last stretch before the stop
		// is counted in playedBytes.
		Sound_UpdateStreamPlayedPosition(handle, -1, 0);
		if (Sound_AcquireStreamBuffer(handle, s, &b, 0) == 0)
		{
			// Mode 1 does not stop the buffer. Repeats are skipped and looping is turned off, so
			// the current source runs to its end, any further sources follow and the stream then
			// finishes in RefillLocked.
			if (mode == 1)
			{
				s->skipRepeats = 1;
				if (s->streamPlayType == ZQ_SOUNDPLAY_LOOP)
					s->streamPlayType = ZQ_SOUNDPLAY_BACK;
			}
			else
			{
				// A stream on a shared buffer gives it back here, so another sharer can acquire it
				// without taking it by force.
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

// Gets a stream ready to start. It returns 0 with the buffer set, 1 if the stream is already
// playing and need not restart, or -1. The buffer is stored only for 0, and starting it is left to
// the caller.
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
	// A stream that had played all its sources starts over when the play type differs from the
	// last one in bit 2. Data pre-filled under the old type could otherwise carry the wrong
	// ending.
	if (s->allSourcesPlayed && ((playType ^ s->streamPlayType) & 2) != 0)
		ResetReadingState(s);
	if (fromTop)
	{
		s->allSourcesPlayed = 0;
		// If nothing has been played, a pre-fill from the top is still good and is kept.
		if (s->playedBytes != 0)
			ResetReadingState(s);
	}
	// Play type and skipRepeats are set before the preparation because its pre-fill may already
	// reach the end of a short sound, where Sound_StreamNextData uses both to choose between
	// looping and ending.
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
	// Seeking works only with at most one source, since a byte position is not mapped across
	// several. A position equal to the total length is accepted.
	if (bytes >= 0 && B != 0 && bytes / B <= s->totalSamples && s->sourceCount <= 1)
	{
		s->currentSourcePass = 0;
		s->loopJumpPending = 0;
		s->currentSource = 0;
		// Nothing is decoded here. The cleared flag makes the next preparation move the converter
		// and fill the buffer anew.
		s->streamPrepared = 0;
		// A position inside a frame would shift every later frame.
		s->playedBytes = s->sourceReadBytes = bytes / B * B;
		result = 0;
	}
	UnlockSounds();
	// A stream that was playing is started again even after a refused position, since it had to be
	// stopped first; the result still reports the refusal.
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
	// The sample has to lie inside the sound, so for 44100 samples the last accepted value is
	// 44099. The value -1, which removes a loop point, is below any real length.
	if (s == NULL || Sound_GetTotalSamples(handle, onLoadingThread) <= sample)
		return NULL;
	// Removing a loop point needs no stream, so the sound is returned as it is and is not
	// converted.
	if (sample == -1)
		return s;
	if (!s->isStream)
	{
		// Sound_ConvertToStream works as a caller outside the loading thread, so a normal sound
		// still on that thread is refused instead.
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
	// The lookup comes before LockSounds so that a wait for a pending load does not happen with
	// the lock held. LoopTarget then finds the record again under the lock.
	if (sample < -1 || GetSound(handle, onLoadingThread) == NULL)
		return -1;
	LockSounds();
	SoundRecord *s = LoopTarget(sample, handle, onLoadingThread,
	                            L"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
	int result = -1;
	if (s != NULL && sample == -1)
	{
		s->sources[0].loopStartSample = 0;
		// A loopCount of 0 makes the source play through once, while the -1 set below makes
		// Sound_StreamNextData return to the loop start without limit.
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
		// Data beyond the new end is already in the buffer. With 4-byte blocks and an end at
		// sample 44100, reading past byte 176400 leads to a seek to the played position, which
		// drops the buffered data and reads again under the new limit.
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
	// The value -1 is a request to remove the point, not a time, so it is passed on before the
	// conversion to samples.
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
	// An empty or reversed range is refused before anything changes. The start is set first, and
	// it stays set if the end is then refused.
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
	// The conversion needs the decoded PCM that a normal sound keeps; without it there is nothing
	// to build the stream from.
	if (s->pcm == NULL || Sound_BuildWaveImage(&image, &imageSize, &s->format, 18, s->pcm, s->pcmSize) != 0)
	{
		Log_AddTextUtf16(L"ストリームサウンドハンドルの作成に失敗しました\n");
		return -1;
	}
	// These values are read before the sound is stopped and its buffers replaced, and are applied
	// to the new stream at the end.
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
	// The source has built its own block from the image by now, so the image can go whatever the
	// result was.
	Mem_Free(image);
	if (result != 0)
	{
		// Puts back the buffers, counts and format that the attempt may have overwritten, so the
		// handle goes on as a normal sound with its PCM still in place.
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
	// The stream plays from its source's block, so the old PCM is dropped together with the old
	// buffers, and only after success.
	ReleasePcm(s);
	s->pcmSize = 0;
	Sound_SetVolume(volume >= 0 ? volume : 10000, handle);
	if (position >= 0)
		Sound_SetPlayPosition(position, handle);
	Sound_SetFrequency(frequency, handle);
	Sound_SetPan(pan, handle);
	return 0;
}
