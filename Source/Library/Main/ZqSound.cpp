// ZqSound.cpp
// The sound system's state, the helpers its files share on Sound handles,
// and the module's start and end with the hooks of the Sound handle type.
// Its other parts: the play buffers (ZqSoundBuffer.cpp), the per-pass
// services and BEEP buffers (ZqSoundService.cpp), Music handles and capture
// (ZqSoundMusic.cpp), loading (ZqSoundLoad.cpp), playing and settings
// (ZqSoundPlay.cpp), streams (ZqSoundStream.cpp) with their control and
// loop points (ZqSoundStreamControl.cpp), and the software mixer
// (ZqSoundMix.cpp).

#include "ZqSound_.h"

#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSoftSound.h"
#include "ZqSystemWin.h"

namespace SoundPrivate
{

// The one instance of the module's state: settings, lists with their locks, tables and mixer. Its
// lists link nodes embedded in the handle records, so a record has to leave its lists before its
// memory goes, which Sound_DeleteRecord sees to.
SoundModuleState Sound;

// Nonzero while the list locks exist. Sound_DeleteRecord and Sound_TerminateSystem test it, since
// either can run after a start that failed before the locks were made.
int ListsReady = 0;

} // namespace SoundPrivate

using namespace SoundPrivate;

namespace
{

const float Pi = 3.14159265358979f;

} // namespace

SoundModuleState *Sound_GetState(void)
{
	return &Sound;
}

// ---- Module state ----

int Sound_InitRecord(HandleHeader *record)
{
	// Sets only the fields listed here. The zero sourceCount matters to Sound_DeleteRecord, whose
	// loop over the sources then does nothing for a sound that never got any.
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

// Makes five locks for seven lists. The finish-delete list has none of its own: Sound_DeleteRecord
// changes it under PlayingLock, together with the playing list.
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

// To be called only once no record can be deleted any more, because Sound_DeleteRecord takes these
// locks. Sound_TerminateSystem therefore unregisters the handle types first.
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
	// One full turn is 65536 steps and 1.0 is 16384, so a 16-bit angle indexes the table directly.
	// Index 8192, an eighth of a turn, gives 0.7071 × 16384, cut to 11585.
	for (int i = 0; i < 65536; i++)
	{
		float sine, cosine;
		Math_SinCosF(2.0f * Pi * (float)i / 65536.0f, &sine, &cosine);
		Sound.SineTable[i] = (int16_t)(int32_t)(16384.0f * sine);
	}
	// Spreads unsigned 8-bit samples over the whole 16-bit range: 0 becomes -32768, 128 becomes
	// 128 and 255 becomes 32767. The midpoint 128 is thus slightly off zero.
	for (int k = 0; k < 256; k++)
		Sound.Table8To16[k] = (int16_t)(k * 257 - 32768);
	return 0;
}

int Sound_SetDefaultSettings(void)
{
	SoundListener &l = Sound.Listener;
	// The listener starts at the origin, facing +z with +x to its side. The cone angles are in
	// radians: 150 degrees inside and 330 degrees outside.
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
	// Pitch and stretch are switched by their own flags; the rates of 1.0 stand for no change.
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

// ---- Sound handles: shared helpers ----

namespace
{

void JoinList(LockRecord *lock, int32_t *flag, HandleListNode *head, HandleListNode *node, SoundRecord *sound)
{
	LockList(lock);
	// The flag is tested under the lock, so two threads playing the same sound can't link its node
	// twice and corrupt the list.
	if (!*flag)
	{
		Handle_ListInsertAfter(head, node, sound->header.Handle, sound);
		*flag = 1;
	}
	UnlockList(lock);
}

} // namespace

namespace SoundPrivate
{

void LockSounds(void)
{
	HandleTypeRecord *type = SoundType();
	// Before the type is registered there is no lock to take, so the call does nothing.
	// UnlockSounds makes the same test to stay paired with it.
	if (type->Initialized)
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
}

void UnlockSounds(void)
{
	HandleTypeRecord *type = SoundType();
	if (type->Initialized)
		Thread_UnlockCriticalSection(&type->Lock);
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
	// The 0 makes this wait for a pending load, so it is not for use on a loading thread.
	return GetSound(handle, 0);
}

// a × b / c in 128-bit arithmetic, for non-negative a and b and positive c.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
	if (c <= 0)
		return -1;
	// The sign is taken off first and put back at the end, so the result is cut toward zero: -7 ×
	// 3 / 2 gives -10. A divisor of zero or less gives -1.
	int negative = (a < 0) != (b < 0);
	uint64_t ua = (uint64_t)(a < 0 ? -a : a), ub = (uint64_t)(b < 0 ? -b : b), uc = (uint64_t)c;
	uint32_t product[4];
	Math_MultiplyU64ToU128(&ua, &ub, product);
	uint64_t quotient;
	Math_DivideU128ByU64(product, &uc, &quotient);
	int64_t q = (int64_t)(quotient & 0x7FFFFFFFFFFFFFFFull);
	return negative ? -q : q;
}

// Counterpart of JoinList. A sound that is not on the list is left alone, so the call may be
// repeated.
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
	// The first lock is released before the second is taken; the two are not nested here.
	if (s->is3D)
		JoinList(&Sound.CycleLock, &s->onCycleList, &Sound.CycleHead, &s->cycleNode, s);
	JoinList(&Sound.PlayingLock, &s->onPlayingList, &Sound.PlayingHead, &s->playingNode, s);
}

// Play type 0: pumps messages until the sound has finished or the program
// ends.
void WaitUntilFinished(int32_t handle)
{
	// Any answer but 1, an error included, ends the wait, so a handle deleted meanwhile can't hang
	// the loop.
	while (System_PollMessages() == 0 && Sound_IsPlaying(handle) == 1)
		Thread_Sleep(1);
}

// Whether a buffer plays: the layer's own flag under software mixing, else
// the platform's answer.
int BufferPlays(SoundBufferRecord *b)
{
	if (Sound.SoftwareMixing)
		return b->playing;
	// A failed query counts as not playing.
	return SoundWin_BufIsPlaying(b) == 1 ? 1 : 0;
}

// Copies the sound's settings into a play buffer.
void ApplySettings(SoundRecord *s, SoundBufferRecord *b)
{
	for (int i = 0; i < 8; i++)
		b->channelVolume[i] = s->channelVolume[i];
	// Only the buffer's copy is limited; a pan of 12000 stays in the sound and reaches the buffer
	// as 10000.
	b->pan = s->pan < -10000 ? -10000 : s->pan > 10000 ? 10000 : s->pan;
	if (b->valid)
		SoundBuf_UpdateVolume(b);
	SoundBuf_SetFrequency(b, s->frequency);
	if (s->is3D)
	{
		SoundBuf_Set3DPosition(b, &s->position3D);
		SoundBuf_Set3DRadius(b, s->radius3D);
		SoundBuf_Set3DVelocity(b, &s->velocity3D);
		// The flag is cleared only when the update succeeds, so after a failure the buffer still
		// counts as needing one.
		if (b->valid && b->is3D && b->needs3DRefresh && SoundWin_BufUpdate3D(b) == 0)
			b->needs3DRefresh = 0;
	}
}

void ReleasePcm(SoundRecord *s)
{
	// Sounds can share one PCM block through a common count. With two holders the first release
	// leaves the count at 1 and the second frees both the block and the count. The pointers are
	// cleared either way, so a repeated call does nothing.
	if (s->pcmRefCount != NULL && --*s->pcmRefCount <= 0)
	{
		Mem_Free(s->pcm);
		Mem_Free(s->pcmRefCount);
	}
	s->pcm = NULL;
	s->pcmRefCount = NULL;
}

} // namespace SoundPrivate

// ---- Module start and end ----

int Sound_InitializeSystem(void)
{
	if (Sound.Started)
		return -1;
	// A rate set before the start is kept.
	if (Sound.OutputRate == 0)
		Sound.OutputRate = 44100;
	if (Handle_RegisterType(ZQ_HANDLETYPE_SOUND, sizeof(SoundRecord), 32768, Sound_InitRecord, Sound_DeleteRecord,
	                        Sound_DumpHandle, L"Sound") != 0 ||
	    Handle_RegisterType(ZQ_HANDLETYPE_SOFTSOUND, sizeof(SoftSoundRecord), 8192, Stub_ReturnZero,
	                        Sound_DeleteSoftRecord, NULL, L"SoftSound") != 0 ||
	    Handle_RegisterType(ZQ_HANDLETYPE_MUSIC, sizeof(MusicRecord), 256, Sound_InitMusicRecord,
	                        Sound_DeleteMusicRecord, NULL, L"Music") != 0)
	{
		// ListsReady keeps the termination from deleting locks that were not made yet.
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
	// Set before the thread starts, so that a failure from here on makes Sound_TerminateSystem
	// delete the handles too.
	Sound.Started = 1;
	Sound.CurrentMusic = 0;
	if (SoundWin_StartSoundThread() < 0)
	{
		Sound_TerminateSystem();
		return -1;
	}
	if (Sound.SoftwareMixing)
		Sound.Mix.limiterRelease = (int32_t)Sound.MixFormat.nSamplesPerSec / 2;
	// Half a second in sample frames, for example 24000 at 48000 Hz.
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
	// The service thread stops first, so that it doesn't work on handles while they are deleted
	// below.
	SoundWin_StopSoundThread();
	Sound_TerminateBeep();
	Sound_EndCapture();
	if (Sound.Started)
	{
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_SOUND, Sound_SkipOwnedSound);
		// The two filters are complements, so the two passes together cover plain soft sounds and
		// players, one kind at a time.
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
	// The sample count above is in frames: 176400 bytes of 16-bit stereo, 4 bytes a frame, give
	// 44100. A block size of 0, as in a format not yet set, prints 0 instead of dividing.
	return 0;
}

// Stops the sound, takes it off the lists, then releases its PCM or stream sources. Returns 0 when
// done, or 1 when other streams still share this one's buffer; its sources and buffer then stay
// until a later call.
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
			// This node has no flag of its own, so every record with is3D set must be on the 3D
			// list.
			Handle_ListUnlink(&s->node3D);
			UnlockList(&Sound.List3DLock);
			LeaveList(&Sound.CycleLock, &s->onCycleList, &s->cycleNode);
		}
		// Both lists are left under a single hold of the lock that guards them.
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
		ReleasePcm(s);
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
			// Lets a deferred delete finish. If A is deleted while B and C share it, deleting B
			// leaves one sharer and A defers again; deleting C brings the count to 0 and A goes. A
			// stream that is its own owner only lowers its count and doesn't delete itself again.
			if (owner != s && owner->deleteWhenUnshared == 1)
				Handle_Delete(s->bufferOwner, 0, 0);
		}
		// Cleared so that a second pass after a deferral doesn't lower the owner's count twice.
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
		// Copied before the converter is ended, because the stream it reads is closed only
		// afterwards. It is closed here only if the sound owns it.
		StreamSource convertStream = src.convert.Source;
		SoundConv_Terminate(&src.convert);
		if (s->sourceOwnsStream[i] == 1 && src.kind == ZQ_STREAMSOURCE_STREAM && convertStream.Functions.Close != NULL)
			convertStream.Functions.Close(convertStream.Data);
		if (src.stream.Data != NULL && src.stream.Functions.Close != NULL)
			src.stream.Functions.Close(src.stream.Data);
		src.stream.Data = NULL;
		// Freed last, after the converter and the stream that may read from it are closed.
		Mem_Free(src.data);
		src.data = NULL;
	}
	s->sourceCount = 0;
	if (s->buffers[0].valid)
		SoundBuf_Release(&s->buffers[0]);
	return 0;
}
