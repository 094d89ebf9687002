// ZqSoundService.cpp
// The sound system's per-pass services, run from the message pump or the
// sound thread: stream refills, buffer cycles, finished sounds and device
// changes; and the three BEEP tone buffers.

#include "ZqSound_.h"

#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"

using namespace SoundPrivate;

// ---- Per-pass services ----

int Sound_ProcessStreams(void)
{
	if (!SoundWin_IsOutputReady() || !ListsReady)
		return -1;
	// The Sound lock is taken before the stream-list lock, and Sound_RefillStream takes it again
	// inside the walk, so it has to allow nested locking by one thread. Keep this order in new
	// code, or two threads could wait on each other.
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
			// The buffer is a ring of 22050 two-byte samples. With the play cursor at sample 20000
			// and the write position at 1000, the lead is 1000 - 20000 + 22050 = 3050 samples.
			// That is within 5512, so another 5512 samples are written, and the lead stays well
			// under one turn.
			int32_t pos = (int32_t)(play / 2), w = beep.toneWritePos;
			int32_t ahead = pos < w ? w - pos : w - pos + 22050;
			if (ahead <= 5512)
				Sound_RefillBeep(k);
		}
		// The reset waits until 16 ms after it was requested. The second test covers a millisecond
		// clock that has wrapped below the stored time, which would otherwise hold the request
		// back for a very long time.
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
		// One buffer whose cycle returns 0 keeps the sound on the list for the next pass. With
		// software mixing nothing is cycled, so the list simply empties.
		if (s->bufferCount <= 0 || !waiting)
		{
			s->onCycleList = 0;
			Handle_ListUnlink(&s->cycleNode);
			// The walk starts again from the head because the unlinked node's Next can no longer
			// be relied on. Sounds that are still waiting get cycled again in the same pass.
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
	// Sound_IsStreamPlaying returns -1 for a missing sound, so comparing with 0 keeps that case
	// from counting as finished.
	if (s->isStream)
		return Sound_IsStreamPlaying(s->header.Handle) == 0;
	for (int i = 0; i < s->bufferCount && i < SOUND_MAX_BUFFERS; i++)
	{
		SoundBufferRecord *b = &s->buffers[i];
		// A buffer paused in mid-play holds the sound as unfinished, since it may resume. One
		// paused while it was silent does not count either way.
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
	// The record is looked up again by handle rather than taken from node->Data. A node that
	// yields NULL stays listed and is judged again on the next call.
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
			// The node lives inside the sound's record, so the handle is copied out before the
			// deletion and the walk resumes from the head, not from node->Next.
			int32_t handle = node->Handle;
			// The delete hook unlinks the node.
			if (Handle_Delete(handle, 0, 0) != 0)
			{
				// After a failed deletion the node is taken off by hand. Otherwise the restart
				// from the head would meet the same finished sound again without end.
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
	// Mono 16-bit at 44100 Hz gives 88200 bytes per second, so the 44100-byte buffer holds half a
	// second. Sound_ProcessStreams and Sound_RefillBeep rely on the resulting 22050 samples, and
	// the three must change together.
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
	// The lock may come back in two pieces at the end of the ring. From sample 20000, 2050 samples
	// fit before the end and 3462 go to the start, leaving toneWritePos at 3462.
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
			// Without a pattern silence is written. toneIndex carries over between calls, so the
			// wave continues in phase across refills.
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
