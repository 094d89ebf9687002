// ZqSoftSound.cpp
// Soft sounds and soft-sound players, the pitch and length changes at load,
// the windowed-sinc resampler and the time stretch.

#include "ZqSoftSound.h"

#include "ZqASyncLoad.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

namespace
{

inline HandleTypeRecord *SoftType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTSOUND);
}

// Unlike GetSoft, this does not ask for finished loads, so the make and load bodies can reach a
// record whose own load is still running.
inline SoftSoundRecord *FindSoft(int32_t handle)
{
	return (SoftSoundRecord *)Handle_FindRecord(SoftType(), handle);
}

// The record of a live soft sound once its loads have finished, or NULL.
SoftSoundRecord *GetSoft(int32_t handle)
{
	return (SoftSoundRecord *)Handle_GetLoadedRecord(SoftType(), handle, 0);
}

// A plain soft sound (not a player), or NULL.
SoftSoundRecord *GetPlain(int32_t handle)
{
	SoftSoundRecord *s = GetSoft(handle);
	return s != NULL && !s->isPlayer ? s : NULL;
}

// Guards the list of players. Does nothing while the handle type is not initialized, and
// UnlockSoft tests the same flag so that the two stay paired.
void LockSoft(void)
{
	if (SoftType()->Initialized)
		Thread_LockCriticalSection(&SoftType()->Lock, __FILE__, __LINE__);
}

void UnlockSoft(void)
{
	if (SoftType()->Initialized)
		Thread_UnlockCriticalSection(&SoftType()->Lock);
}

inline uint32_t RoundUpTo(uint64_t bytes, uint32_t block)
{
	// Rounds up to a multiple of block, with the sum in 64 bits: 10 bytes in blocks of 4 give 13 /
	// 4 * 4 = 12.
	return (uint32_t)((bytes + block - 1) / block * block);
}

// What a queued soft-sound make or load carries to the loading thread.
struct SoftQueued
{
	// Copied as raw bytes into the queue item. For a load from memory, image holds only the
	// address, so the caller's memory must stay valid until the loading thread has run the item.
	int32_t handle;
	int32_t isLoad;
	int32_t isPlayer, channels, bits, rate, isFloat, formatSource;
	int64_t frames;
	SoundLoadParams params;
	uint64_t image;
	int64_t size;
};

void RunSoftQueued(AsyncLoadItem *item)
{
	int offset = 0;
	SoftQueued q;
	// Block and string must be read in the order QueueSoft wrote them, because offset simply moves
	// on with each call.
	Mem_Copy(&q, Async_GetBlock(item->Params, &offset), sizeof(q));
	const wchar_t *path = Async_GetString(item->Params, &offset);
	int result = q.isLoad ? Sound_LoadSoftSoundBody(&q.params, q.handle, path, (const void *)(uintptr_t)q.image, q.size)
	                      : Sound_MakeSoftSoundBody(q.handle, q.isPlayer, q.channels, q.bits, q.rate, q.frames,
	                                                q.isFloat, q.formatSource, 1);
	HandleHeader *record = Handle_FindRecord(SoftType(), q.handle);
	if (record != NULL)
		record->AsyncLoadResult = result < 0 ? result : 0;
	// The load is ended before a failed handle is deleted; the error code has been stored in the
	// record by then.
	Handle_EndAsyncLoad(q.handle);
	if (result < 0)
		Handle_Delete(q.handle, 0, 0);
}

// Queues the work for a loading thread: 0, or -1 with nothing queued.
int QueueSoft(const SoftQueued &q, const wchar_t *path)
{
	// The calls with a NULL buffer only add up the size. The same two calls are repeated below on
	// the allocated item, so both passes must put the same values in the same order.
	int size = 0;
	if (Async_PutBlock(NULL, &size, &q, sizeof(q)) < 0 || Async_PutString(NULL, &size, path) < 0)
		return -1;
	AsyncLoadItem *item = Async_AllocItem(size);
	if (item == NULL)
		return -1;
	int offset = 0;
	Async_PutBlock(item->Params, &offset, &q, sizeof(q));
	Async_PutString(item->Params, &offset, path);
	item->Process = RunSoftQueued;
	return Sound_QueueHandleLoad(q.handle, item);
}

// A new soft-sound handle for a make or a load, once the window is active
// again; -1 while the module is not started.
int32_t AllocateSoft(void)
{
	if (!Sound_GetState()->Started)
		return -1;
	// Waited for before the handle exists, so no half-made handle is held during the wait.
	Window_WaitWhileInactive();
	return Handle_Allocate(ZQ_HANDLETYPE_SOFTSOUND, 0, -1);
}

// The handle of a make or load that succeeded, else deleted: -1.
int32_t KeepOrDelete(int32_t handle, int result)
{
	// For a queued request, 0 means only that it was queued; RunSoftQueued deletes the handle
	// itself if the work fails later.
	if (result == 0)
		return handle;
	Handle_Delete(handle, 0, 0);
	return -1;
}

} // namespace

// ---- Making and loading ----

int32_t Sound_MakeSoftSound(int isPlayer, int channels, int bits, int rate, int64_t frames, int isFloat,
                            int32_t formatSource, int async)
{
	int32_t handle = AllocateSoft();
	if (handle < 0)
		return -1;
	if (async)
	{
		// Zeroed, so isLoad stays 0 and RunSoftQueued takes the make branch.
		SoftQueued q = {};
		q.handle = handle;
		q.isPlayer = isPlayer;
		q.channels = channels;
		q.bits = bits;
		q.rate = rate;
		q.isFloat = isFloat;
		q.formatSource = formatSource;
		q.frames = frames;
		return KeepOrDelete(handle, QueueSoft(q, NULL));
	}
	return KeepOrDelete(handle,
	                    Sound_MakeSoftSoundBody(handle, isPlayer, channels, bits, rate, frames, isFloat, formatSource, 0));
}

int Sound_MakeSoftSoundBody(int32_t handle, int isPlayer, int channels, int bits, int rate, int64_t frames,
                            int isFloat, int32_t formatSource, int)
{
	// A valid formatSource replaces all four format arguments. It has to be a plain soft sound,
	// since Sound_GetSoftFormat refuses players.
	if (formatSource >= 0 && Sound_GetSoftFormat(formatSource, &channels, &bits, &rate, &isFloat) != 0)
		return -1;
	return AddSoftSoundData(handle, isPlayer, channels, bits, rate, isFloat, frames);
}

int32_t Sound_MakeSoftSoundWithFormat(int channels, int bits, int rate, int64_t frames, int isFloat)
{
	return Sound_MakeSoftSound(0, channels, bits, rate, frames, isFloat, -1, 0);
}

// Gives an allocated handle its format and storage. A player gets an empty ring, a sound buffer
// and a place in the player list; a plain sound gets zeroed sample memory. On failure the handle
// is left for the caller to delete.
int AddSoftSoundData(int32_t handle, int isPlayer, int channels, int bits, int rate, int isFloat, int64_t frames)
{
	SoundModuleState *sound = Sound_GetState();
	SoftSoundRecord *s = FindSoft(handle);
	if (s == NULL || !sound->Started)
		return -1;
	// Float samples are 32 bits wide whatever the caller passed, so the block size below comes out
	// right.
	if (isFloat)
		bits = 32;
	// A format the conversions and the buffers can work on.
	if (channels < 1 || channels > 255 || rate <= 0 || (!isFloat && bits != 8 && bits != 16) || frames < 0)
		return -1;
	WAVEFORMATEX &f = s->format;
	f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
	f.nChannels = (WORD)channels;
	f.nSamplesPerSec = (DWORD)rate;
	f.wBitsPerSample = (WORD)bits;
	// Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame, and at 44100 Hz 176400 bytes a second.
	// With the channel limit of 255 the largest value is 1020, well inside a WORD.
	f.nBlockAlign = (WORD)(channels * bits / 8);
	f.nAvgBytesPerSec = (DWORD)rate * f.nBlockAlign;
	f.cbSize = 0;
	s->isPlayer = isPlayer ? 1 : 0;
	if (isPlayer)
	{
		RingBuf_Init(&s->ring);
		s->queuedFrames = 0;
		// One second of sound, which Sound_RefillSoftPlayers uses as a circle.
		uint32_t size = RoundUpTo(f.nAvgBytesPerSec, f.nBlockAlign);
		if (SoundBuf_Create(&s->buffer, size, &f, NULL, 0) != 0)
		{
			Log_AddLineUtf16(L"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました");
			return -1;
		}
		s->playerBufferSize = size;
		s->playerWriteCursor = 0;
		s->playerStarted = 0;
		// A thirty-second of a second in whole frames: 176400 * 8 / 256 is 5512 bytes, or 1378
		// frames of 4 bytes.
		s->playerChunk = RoundUpTo((uint64_t)f.nAvgBytesPerSec * 8 / 256, f.nBlockAlign);
		// Sound_RefillSoftPlayers and Sound_SetSoftPlayersPaused walk this list under the same
		// lock. The player is linked last, so they never meet one without a buffer size or chunk.
		LockSoft();
		Handle_ListInsertAfter(&sound->PlayerHead, &s->playerNode, handle, s);
		UnlockSoft();
		return 0;
	}
	uint64_t bytes = (uint64_t)frames * f.nBlockAlign;
	// At least one byte is requested, so that a sound of 0 frames still gets a pointer and NULL
	// can only mean failure. The limit keeps the size within 31 bits.
	void *samples = bytes <= 0x7FFFFFFF ? Mem_AllocZero(bytes > 0 ? (uint32_t)bytes : 1, __FILE__, __LINE__) : NULL;
	if (samples == NULL)
	{
		Log_AddLineUtf16(L"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData");
		return -1;
	}
	s->sampleCount = frames;
	s->samples = samples;
	return 0;
}

int32_t Sound_LoadSoftSound(const SoundLoadParams *params, const wchar_t *path, const void *image, int64_t size,
                            int async)
{
	// A path wins when both are given, since the load body looks at image only without one.
	if (params == NULL || (path == NULL && image == NULL))
		return -1;
	int32_t handle = AllocateSoft();
	if (handle < 0)
		return -1;
	if (async)
	{
		SoftQueued q = {};
		q.handle = handle;
		q.isLoad = 1;
		q.params = *params;
		q.image = (uint64_t)(uintptr_t)image;
		q.size = size;
		wchar_t fullPath[2048];
		// Made absolute now, because the file is opened later on another thread and a relative
		// path would depend on the current directory at that time.
		if (path != NULL)
			File_BuildFullPathW(path, fullPath, sizeof(fullPath), NULL);
		return KeepOrDelete(handle, QueueSoft(q, path != NULL ? fullPath : NULL));
	}
	return KeepOrDelete(handle, Sound_LoadSoftSoundBody(params, handle, path, image, size));
}

int Sound_LoadSoftSoundBody(const SoundLoadParams *params, int32_t handle, const wchar_t *path, const void *image,
                            int64_t size)
{
	StreamSource source;
	FileAccessHandle file = 0;
	MemoryStream *memory = NULL;
	if (path != NULL)
	{
		file = File_StreamOpen(path, 0, 0, 0);
		if (file == 0)
			return -1;
		// File and memory sources differ only in this function table and data pointer; the
		// conversion below is the same for both.
		source.Functions = *File_GetFileStreamTable();
		source.Data = (void *)file;
	}
	else
	{
		memory = size >= 0 && size <= 0x7FFFFFFF ? File_MemStreamOpen(image, (uint32_t)size) : NULL;
		if (memory == NULL)
			return -1;
		source.Functions = *File_GetMemStreamTable();
		source.Data = memory;
	}
	SoundConvertRecord converter;
	Mem_Fill(&converter, 0, sizeof(converter));
	WAVEFORMATEX format;
	void *pcm = NULL;
	int64_t pcmSize = 0;
	int result = -1;
	if (SoundConv_Setup(&converter, &source, params->skipFlags, params->oggBytesPerSample, params->vorbisVariant) != 0)
		Log_AddLineUtf16(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました");
	else if (SoundConv_ConvertWhole(&converter, &format, &pcm, &pcmSize) != 0)
		Log_AddLineUtf16(L"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました");
	else
		result = 0;
	// Done before the streams close, since the converter was set up to read through them. It also
	// runs after a failed setup or conversion.
	SoundConv_Terminate(&converter);
	if (file != 0)
		File_StreamClose((void *)file);
	if (memory != NULL)
		File_MemStreamClose(memory);
	if (result == 0)
	{
		// Only whole frames count: 10 bytes at 4 bytes a frame give 2 frames, and the last 2 bytes
		// are dropped.
		int64_t frames = format.nBlockAlign != 0 ? pcmSize / format.nBlockAlign : 0;
		// Also rejects formats soft sounds cannot hold, such as 24-bit PCM, and the load then
		// fails.
		result = AddSoftSoundData(handle, 0, format.nChannels, format.wBitsPerSample, (int)format.nSamplesPerSec,
		                          format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT, frames);
		// The sample memory was sized from the same frames and block size, so the copy fits
		// exactly.
		if (result == 0)
			Mem_Copy(FindSoft(handle)->samples, pcm, (uint32_t)(frames * format.nBlockAlign));
	}
	Mem_Free(pcm);
	return result;
}

// ---- Format, copies and conversions ----

int Sound_GetSoftFormat(int32_t handle, int *channels, int *bits, int *rate, int *isFloat)
{
	SoftSoundRecord *s = GetPlain(handle);
	if (s == NULL)
		return -1;
	if (channels != NULL)
		*channels = s->format.nChannels;
	if (bits != NULL)
		*bits = s->format.wBitsPerSample;
	if (rate != NULL)
		*rate = (int)s->format.nSamplesPerSec;
	if (isFloat != NULL)
		*isFloat = s->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	return 0;
}

// -1 for a player as well as for an invalid handle.
int64_t Sound_GetSoftSampleCount(int32_t handle)
{
	SoftSoundRecord *s = GetPlain(handle);
	return s != NULL ? s->sampleCount : -1;
}

int Sound_CopySoftSound(int32_t source, int32_t destination)
{
	// The rates are not compared: the samples are copied as they are and the destination keeps its
	// own rate.
	SoftSoundRecord *a = GetPlain(source), *b = GetPlain(destination);
	if (a == NULL || b == NULL || a->sampleCount != b->sampleCount || a->format.nChannels != b->format.nChannels ||
	    a->format.wBitsPerSample != b->format.wBitsPerSample || a->format.wFormatTag != b->format.wFormatTag)
		return -1;
	Mem_Copy(b->samples, a->samples, (uint32_t)(a->sampleCount * a->format.nBlockAlign));
	return 0;
}

namespace
{

// The pair of a conversion: plain soft sounds of equal length and channels,
// the integer side of 8 or 16 bits.
int CheckConversion(int32_t source, int32_t destination, int toFloat, SoftSoundRecord **from, SoftSoundRecord **to)
{
	SoftSoundRecord *a = GetPlain(source), *b = GetPlain(destination);
	if (a == NULL || b == NULL || a->sampleCount != b->sampleCount || a->format.nChannels != b->format.nChannels)
		return -1;
	const int aFloat = a->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	const int bFloat = b->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	// Exactly one side may be float: toFloat 1 needs integer to float, toFloat 0 the reverse. The
	// comparison requires toFloat to be 0 or 1.
	if (aFloat == toFloat || bFloat != toFloat)
		return -1;
	const SoftSoundRecord *integer = toFloat ? a : b;
	if (integer->format.wBitsPerSample != 8 && integer->format.wBitsPerSample != 16)
		return -1;
	*from = a;
	*to = b;
	return 0;
}

} // namespace

int Sound_SoftIntToFloat(int32_t source, int32_t destination)
{
	SoftSoundRecord *a, *b;
	if (CheckConversion(source, destination, 1, &a, &b) != 0)
		return -1;
	const int64_t count = a->sampleCount * a->format.nChannels;
	float *out = (float *)b->samples;
	if (a->format.wBitsPerSample == 8)
	{
		// The midpoint is 127 here, so 127 becomes 0, 255 becomes 1.0 and 0 becomes -127 / 128.
		// Sound_SoftFloatToInt uses the same midpoint, which lets unchanged samples return to
		// their old values.
		const uint8_t *in = (const uint8_t *)a->samples;
		for (int64_t i = 0; i < count; i++)
			out[i] = (float)((int)in[i] - 127) * 0.0078125f;
	}
	else
	{
		// Divides by 32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
		const int16_t *in = (const int16_t *)a->samples;
		for (int64_t i = 0; i < count; i++)
			out[i] = (float)in[i] * 0.000030517578125f;
	}
	return 0;
}

int Sound_SoftFloatToInt(int32_t source, int32_t destination)
{
	SoftSoundRecord *a, *b;
	if (CheckConversion(source, destination, 0, &a, &b) != 0)
		return -1;
	const int64_t count = a->sampleCount * a->format.nChannels;
	const float *in = (const float *)a->samples;
	if (b->format.wBitsPerSample == 8)
	{
		uint8_t *out = (uint8_t *)b->samples;
		for (int64_t i = 0; i < count; i++)
		{
			// 0.5 gives 191 and -1.0 gives -1, which is limited to 0. The limits come before the
			// cast, as converting an out-of-range float to an integer is undefined; fractions are
			// cut off.
			float v = in[i] * 128.0f + 127.0f;
			out[i] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)(int32_t)v;
		}
	}
	else
	{
		int16_t *out = (int16_t *)b->samples;
		for (int64_t i = 0; i < count; i++)
		{
			// 1.0 gives 32768, one more than an int16_t holds, and becomes 32767.
			float v = in[i] * 32768.0f;
			out[i] = v <= -32768.0f ? -32768 : v >= 32767.0f ? 32767 : (int16_t)(int32_t)v;
		}
	}
	return 0;
}

// ---- Players ----

int Sound_RefillSoftPlayers(void)
{
	// Keeps each started player's buffer filled a little ahead of playback, taking frames from its
	// ring or writing silence when none are queued. It has to run often enough to catch the play
	// position inside the chunk before the write cursor.
	SoundModuleState *sound = Sound_GetState();
	if (!SoundWin_IsOutputReady() || !SoftType()->Initialized)
		return -1;
	LockSoft();
	for (HandleListNode *node = sound->PlayerHead.Next; sound->Started && node != &sound->PlayerTail;
	     node = node->Next)
	{
		SoftSoundRecord *p = (SoftSoundRecord *)node->Data;
		if (!p->playerStarted || !p->buffer.valid)
			continue;
		const uint32_t size = p->playerBufferSize, X = p->playerChunk, B = p->format.nBlockAlign;
		uint32_t pos = 0;
		if (SoundBuf_GetPosition(&p->buffer, &pos, NULL) != 0)
			continue;
		const uint32_t w = p->playerWriteCursor;
		// The start of the last chunk before the write cursor, going round the circle. With size
		// 176400 and chunk 5512, a cursor at 0 gives 170888.
		const uint32_t c = w >= X ? w - X : w + size - X;
		// Refills only once playback has entered the stretch from c to w. When that stretch wraps,
		// being past c or before w is enough, hence the second form of the test.
		if (!(c <= w ? pos >= c && pos <= w : pos >= c || pos <= w))
			continue;
		// One chunk plus what has been played since c, in whole frames, which puts the cursor
		// about two chunks ahead of pos. With w 5512, c 0 and pos 100 this is 5612 bytes or 1403
		// frames, so the cursor moves to 11124.
		uint32_t n = (X + (pos >= c ? pos - c : pos + size - c)) / B;
		// A short queue shortens the write instead of being padded. Only an empty queue keeps the
		// full n, which then becomes silence.
		if (n > (uint32_t)p->queuedFrames && p->queuedFrames > 0)
			n = (uint32_t)p->queuedFrames;
		void *regions[2];
		uint32_t sizes[2];
		// A range that runs past the end of the buffer comes back as two regions, the second one
		// at its start.
		if (n == 0 || SoundBuf_Lock(&p->buffer, w, n * B, &regions[0], &sizes[0], &regions[1], &sizes[1]) != 0)
			continue;
		// 8-bit silence is the midpoint the sample conversions use; for 16-bit and float samples
		// zero bytes are silence.
		const uint8_t silence = p->format.wBitsPerSample == 8 && p->format.wFormatTag == WAVE_FORMAT_PCM ? 127 : 0;
		for (int r = 0; r < 2; r++)
		{
			uint8_t *out = (uint8_t *)regions[r];
			if (out == NULL)
				continue;
			uint32_t frames = sizes[r] / B;
			uint32_t queued = frames < (uint32_t)p->queuedFrames ? frames : (uint32_t)p->queuedFrames;
			// queuedFrames goes down only when the ring really gave up the bytes, so the two
			// counts stay in step; otherwise the whole region becomes silence.
			if (queued > 0 && RingBuf_Read(&p->ring, out, (int32_t)(queued * B), 0) == 0)
				p->queuedFrames -= (int32_t)queued;
			else
				queued = 0;
			Mem_Fill(out + queued * B, silence, sizes[r] - queued * B);
		}
		SoundBuf_Unlock(&p->buffer, regions[0], sizes[0], regions[1], sizes[1]);
		// n * B was written from w on, so the cursor goes back by one buffer size when it passes
		// the end.
		uint32_t next = w + n * B;
		p->playerWriteCursor = next >= size ? next - size : next;
	}
	UnlockSoft();
	return 0;
}

int Sound_SetSoftPlayersPaused(int pause)
{
	SoundModuleState *sound = Sound_GetState();
	if (!sound->Started || !SoftType()->Initialized)
		return -1;
	LockSoft();
	for (HandleListNode *node = sound->PlayerHead.Next; node != &sound->PlayerTail; node = node->Next)
	{
		SoftSoundRecord *p = (SoftSoundRecord *)node->Data;
		SoundBufferRecord *b = &p->buffer;
		// With software mixing a valid buffer is enough; otherwise the buffer must also have a
		// voice.
		if (!b->valid || (!sound->SoftwareMixing && !SoundWin_BufHasVoice(b)))
			continue;
		if (pause)
		{
			// A player already paused gives -1 and is skipped. Otherwise a second pause would find
			// it stopped and overwrite pausedWhilePlaying with 0, and it would never resume.
			int playing = p->paused ? -1 : SoundBuf_IsPlaying(b);
			if (playing < 0)
				continue;
			p->paused = 1;
			p->pausedWhilePlaying = playing;
			if (playing)
				SoundBuf_Stop(b, 1);
		}
		else if (!p->playerStarted)
			p->paused = 0;
		else if (p->paused)
		{
			// Only a buffer that was playing when the pause came is started again, with its own
			// loop setting.
			if (p->pausedWhilePlaying)
				SoundBuf_Play(b, b->loop);
			p->paused = 0;
		}
	}
	UnlockSoft();
	return 0;
}

int Sound_DeleteSoftRecord(HandleHeader *record)
{
	SoftSoundRecord *s = (SoftSoundRecord *)record;
	if (s->isPlayer)
	{
		RingBuf_Terminate(&s->ring);
		if (s->buffer.valid)
			SoundBuf_Release(&s->buffer);
		// Next is NULL when creation failed before the player was linked into the list.
		if (s->playerNode.Next != NULL)
			Handle_ListUnlink(&s->playerNode);
		return 0;
	}
	Mem_Free(s->samples);
	s->samples = NULL;
	return 0;
}

// ---- Pitch and length at load ----

int Sound_LoadWithPitch(int32_t handle, const SoundLoadParams *params, int32_t softSound, int bufferCount,
                        int onLoadingThread)
{
	// Builds a changed copy of a plain soft sound and creates the target sound from it. The work
	// is done in float. Raising the pitch by r means stretching to r times the length and
	// resampling back to the old length. The result is 0, or a negative code telling which step
	// failed.
	SoftSoundRecord *source = GetSoft(softSound);
	if (source == NULL || source->isPlayer)
		return -1;
	int channels = 0, bits = 0, rate = 0, isFloat = 0;
	Sound_GetSoftFormat(softSound, &channels, &bits, &rate, &isFloat);
	const int64_t n = source->sampleCount;
	// Handles of the work sounds, -1 for none; the loop at the end deletes whatever was made, on
	// success and failure alike.
	int32_t work[3] = {-1, -1, -1};
	int code = 0;
	int32_t f = Sound_MakeSoftSoundWithFormat(channels, 32, rate, n, 1);
	work[0] = f;
	int32_t result = f;
	if (f < 0 || (isFloat ? Sound_CopySoftSound(softSound, f) : Sound_SoftIntToFloat(softSound, f)) != 0)
		code = -1;
	if (code == 0 && params->pitchOn)
	{
		float r = params->pitchRate;
		if (r > 2.0f)
		{
			// Factors above 2 are taken off in octaves first. For 5.0 the loop runs twice, r going
			// to 2.5 and then 1.25, and the rest is left to the step below.
			int32_t g = Sound_MakeSoftSoundWithFormat(channels, 32, rate, (int64_t)((double)n * 2.0), 1);
			if (g < 0)
				code = -2;
			while (code == 0 && r > 2.0f)
			{
				// f is stretched into g and resampled back over itself, so it keeps n frames and
				// is ready for the next pass.
				if (SoftSound_TimeStretch(f, g) != 0 || SoftSound_Resample(g, f) != 0)
					code = -2;
				r *= 0.5f;
			}
			if (g >= 0)
				Handle_Delete(g, 0, 0);
		}
		if (code == 0)
		{
			int32_t g = Sound_MakeSoftSoundWithFormat(channels, 32, rate, (int64_t)((float)n * r), 1);
			work[1] = g;
			// A factor of 1 keeps the length: nothing to change then.
			if (g < 0 || (Sound_GetSoftSampleCount(g) != n &&
			              (SoftSound_TimeStretch(f, g) != 0 || SoftSound_Resample(g, f) != 0)))
				code = -3;
		}
	}
	if (code == 0 && params->stretchOn)
	{
		// Changes the length without the pitch, starting from f as the pitch step left it. An
		// equal length is copied, because SoftSound_TimeStretch refuses pairs of equal length.
		int32_t h = Sound_MakeSoftSoundWithFormat(channels, 32, rate, (int64_t)((float)n * params->stretchRate), 1);
		work[2] = h;
		if (h < 0)
			code = -4;
		else if (Sound_GetSoftSampleCount(h) == n ? Sound_CopySoftSound(f, h) != 0 : SoftSound_TimeStretch(f, h) != 0)
			code = -4;
		result = h;
	}
	SoftSoundRecord *done = code == 0 ? GetPlain(result) : NULL;
	if (code == 0 && done == NULL)
		code = -5;
	void *image = NULL;
	int64_t imageSize = 0;
	if (code == 0 && Sound_BuildWaveImage(&image, &imageSize, &done->format, 18, done->samples,
	                                      done->sampleCount * done->format.nBlockAlign) != 0)
		code = -6;
	if (code == 0)
	{
		// The samples already carry both changes; without these resets the creation call would
		// still be asked for them.
		SoundLoadParams p = *params;
		p.createKind = 0;
		p.pitchOn = 0;
		p.pitchRate = 1.0f;
		p.stretchOn = 0;
		p.stretchRate = 1.0f;
		if (Sound_CreateFromMemImage(&p, 0, handle, image, imageSize, bufferCount, -1, 0, onLoadingThread) < 0)
			code = -7;
	}
	Mem_Free(image);
	for (int i = 0; i < 3; i++)
		if (work[i] >= 0)
			Handle_Delete(work[i], 0, 0);
	return code;
}

// ---- Resampler ----

namespace
{

// The checks shared by the resampler and the time stretch: both plain soft
// sounds of one format and different lengths.
int CheckPair(int32_t source, int32_t destination, SoftSoundRecord **from, SoftSoundRecord **to)
{
	// Equal lengths fail here, so callers must handle the case of nothing to change themselves.
	SoftSoundRecord *a = GetPlain(source), *b = GetPlain(destination);
	if (a == NULL || b == NULL || a->sampleCount == b->sampleCount || a->format.wFormatTag != b->format.wFormatTag ||
	    a->format.nChannels != b->format.nChannels || a->format.nSamplesPerSec != b->format.nSamplesPerSec ||
	    a->format.wBitsPerSample != b->format.wBitsPerSample)
		return -1;
	*from = a;
	*to = b;
	return 0;
}

// A compiler vector type whose + and * work lane by lane. It wants 16-byte alignment, hence the
// memcpy in Load4 for addresses between frames.
typedef float Float4 __attribute__((vector_size(16)));

// Four floats from any address.
inline void Load4(Float4 *v, const float *p)
{
	__builtin_memcpy(v, p, sizeof(*v));
}

// The sum of a[k] × b[k] over n taps. The order of its additions is part
// of the result: taps 8m + t (t < 4) add into lane t of one sum, taps
// 8m + 4 + t into lane t of another, the two are added lane by lane and
// the lanes pairwise; the taps past the last whole eight follow one by
// one.
float Dot(const float *a, const float *b, int n)
{
	Float4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
	int k = 0;
	// 129 taps make 16 rounds of eight and leave one tap for the last loop; 128 taps leave none.
	for (; k + 8 <= n; k += 8)
	{
		Float4 a0, b0, a1, b1;
		Load4(&a0, a + k);
		Load4(&b0, b + k);
		Load4(&a1, a + k + 4);
		Load4(&b1, b + k + 4);
		s0 += a0 * b0;
		s1 += a1 * b1;
	}
	s0 += s1;
	float sum = (s0[0] + s0[1]) + (s0[2] + s0[3]);
	for (; k < n; k++)
		sum += a[k] * b[k];
	return sum;
}

#if defined(__x86_64__) || defined(__i386__)
typedef float Float8 __attribute__((vector_size(32)));

// Dot with eight lanes at once: the low four lanes are the first sum, the
// high four the second, so every addition is the one Dot makes.
__attribute__((target("avx"))) float DotAvx(const float *a, const float *b, int n)
{
	Float8 s = {0, 0, 0, 0, 0, 0, 0, 0};
	int k = 0;
	for (; k + 8 <= n; k += 8)
	{
		Float8 x, y;
		__builtin_memcpy(&x, a + k, sizeof(x));
		__builtin_memcpy(&y, b + k, sizeof(y));
		Float8 product = x * y;
		s += product;
	}
	// Splits the eight lanes into the two sums of Dot, which are then added in the same order.
	Float4 s0 = {s[0], s[1], s[2], s[3]}, s1 = {s[4], s[5], s[6], s[7]};
	s0 += s1;
	float sum = (s0[0] + s0[1]) + (s0[2] + s0[3]);
	for (; k < n; k++)
		sum += a[k] * b[k];
	return sum;
}

typedef float (*DotFunction)(const float *, const float *, int);

// Both functions add in the same order, so the choice is about speed and not about the sound.
DotFunction ChooseDot(void)
{
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx") ? DotAvx : Dot;
}
#endif

// The kernel's weight at a distance of x / 128 source frames, on the
// 16384 scale.
int32_t KernelWeight(int32_t x, const int16_t *sine)
{
	// The sinc part. x = 0 is taken apart because the division would be by 0. The mask wraps
	// negative indexes round the table, so x may have either sign.
	int32_t a = x == 0 ? 16384 : (int32_t)sine[(x * 256) & 0xFFFF] * 16384 / (402 * x);
	int32_t c = sine[(x * 65536 / 32896 + 16384) & 0xFFFF];
	// The window part: c = 16384 gives 16384, c = 0 gives 8192 and c = -16384 gives 0.
	int32_t w = c / 2 + 8192;
	return a * w / 16384;
}

// Weights of the 129 taps around a position with a fraction of frac / 128,
// tap k at (64 − k) frames before it, already scaled by 2^-14.
struct KernelTable
{
	// One row for each fraction, so a frame away from the ends needs no kernel arithmetic, only a
	// dot product. The last three columns are padding.
	float weights[128][132];
};

void BuildKernelTable(KernelTable *table)
{
	const int16_t *sine = Sound_GetState()->SineTable;
	for (int frac = 0; frac < 128; frac++)
	{
		// Tap 64 lies at distance frac, tap 0 at 8192 + frac and tap 128 at frac - 8192.
		for (int k = 0; k < 129; k++)
			table->weights[frac][k] = (float)KernelWeight((64 - k) * 128 + frac, sine) * (1.0f / 16384.0f);
		for (int k = 129; k < 132; k++)
			table->weights[frac][k] = 0.0f;
	}
}

// Resamples one channel of S contiguous frames into D frames written
// stride floats apart. The fraction of each position, v × 128 / D, is kept
// as a quotient and a remainder that step with v, without a division per
// frame.
void ResampleChannel(const float *in, int64_t S, float *out, int stride, int64_t D, const KernelTable *table)
{
#if defined(__x86_64__) || defined(__i386__)
	// Chosen once, at the first call.
	static const DotFunction dot = ChooseDot();
#else
	const DotFunction dot = Dot;
#endif
	const int16_t *sine = Sound_GetState()->SineTable;
	// One frame further: i by S / D whole frames and v by S mod D; v × 128
	// by 128 × (S mod D), that is by stepFrac and stepRest over D.
	const int64_t stepWhole = S / D, stepV = S % D;
	const int64_t stepFrac = stepV * 128 / D, stepRest = stepV * 128 % D;
	int64_t i = 0, v = 0;
	int32_t frac = 0;
	int64_t rest = 0; // v × 128 − frac × D
	for (int64_t k = 0; k < D; k++, out += stride)
	{
		// Between two source frames, frame i - 64 is more than 64 frames away and drops out,
		// leaving 128 taps instead of 129.
		const int64_t first = v > 0 ? i - 63 : i - 64;
		if (i - 64 >= 0 && i + 64 <= S - 1)
		{
			// Skips the weight of the dropped tap too, so that weights and samples still line up.
			const int skip = v > 0 ? 1 : 0;
			*out = dot(table->weights[frac] + skip, in + first, 129 - skip);
		}
		else
		{
			// Near the ends the taps are cut to the source.
			int64_t from = first < 0 ? 0 : first;
			int64_t to = i + 64 > S - 1 ? S - 1 : i + 64;
			float sum = 0.0f;
			for (int64_t t = from; t <= to; t++)
			{
				// The same distance the table row uses for this tap, worked out directly. Taps
				// outside the source add nothing, and the remaining weights are not scaled up.
				int32_t x = (int32_t)((i - t) * 128 + frac);
				sum += (float)KernelWeight(x, sine) * in[t] * (1.0f / 16384.0f);
			}
			*out = sum;
		}
		i += stepWhole;
		v += stepV;
		frac += (int32_t)stepFrac;
		rest += stepRest;
		// One carry is enough, as rest and stepRest are both below D.
		if (rest >= D)
		{
			rest -= D;
			frac++;
		}
		// A whole frame is 128 fractions, so moving one from v to i takes 128 off frac. In the
		// example above, frame 2 reaches v = 2 and frac = 128, which become i = 3, v = 0 and frac
		// = 0.
		if (v >= D)
		{
			v -= D;
			i++;
			frac -= 128;
		}
	}
}

int ResampleFloat(SoftSoundRecord *a, SoftSoundRecord *b)
{
	const int64_t S = a->sampleCount, D = b->sampleCount;
	const int channels = a->format.nChannels;
	float *out = (float *)b->samples;
	// With more than two channels this silence is the whole result, and 0 is returned.
	Mem_Fill(out, 0, (uint32_t)(D * b->format.nBlockAlign));
	if (channels != 1 && channels != 2)
		return 0;
	KernelTable *table = (KernelTable *)Mem_Allocate(sizeof(KernelTable), __FILE__, __LINE__);
	// One channel's source, contiguous, with room for the last taps' reads.
	float *work = channels == 1 ? NULL : (float *)Mem_Allocate((uint32_t)(S * sizeof(float) + 4), __FILE__, __LINE__);
	// Mono is read in place, so a NULL work buffer is a failure only for stereo.
	if (table == NULL || (channels == 2 && work == NULL))
	{
		Mem_Free(table);
		Mem_Free(work);
		return -1;
	}
	BuildKernelTable(table);
	const float *in = (const float *)a->samples;
	for (int c = 0; c < channels; c++)
	{
		const float *channelIn = in;
		if (channels == 2)
		{
			// The dot product needs the samples of one channel next to each other, but stereo is
			// stored left, right, left, right.
			for (int64_t t = 0; t < S; t++)
				work[t] = in[t * 2 + c];
			channelIn = work;
		}
		ResampleChannel(channelIn, S, out + c, channels, D, table);
	}
	Mem_Free(table);
	Mem_Free(work);
	return 0;
}

} // namespace

int SoftSound_Resample(int32_t source, int32_t destination)
{
	SoftSoundRecord *a, *b;
	// An empty side is refused because the destination length is a divisor and the source supplies
	// the taps. The size limit keeps the byte counts used below within 32 bits.
	if (CheckPair(source, destination, &a, &b) != 0 || a->sampleCount == 0 || b->sampleCount == 0 ||
	    (uint64_t)(a->sampleCount + b->sampleCount) * sizeof(float) > 0x7FFFFFF0)
		return -1;
	if (a->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
		return ResampleFloat(a, b);
	if (a->format.wFormatTag != WAVE_FORMAT_PCM || (a->format.wBitsPerSample != 8 && a->format.wBitsPerSample != 16))
		return -1;
	const int channels = a->format.nChannels, rate = (int)a->format.nSamplesPerSec;
	// Integer sounds go through two float copies, fa as long as the source and fb as long as the
	// destination, since the kernel works on floats only.
	int32_t fa = Sound_MakeSoftSoundWithFormat(channels, 32, rate, a->sampleCount, 1);
	if (fa < 0)
		return -1;
	int32_t fb = Sound_MakeSoftSoundWithFormat(channels, 32, rate, b->sampleCount, 1);
	if (fb < 0)
	{
		Handle_Delete(fa, 0, 0);
		return -1;
	}
	// Stops at the first failing step, so the destination is written only after a successful
	// resampling.
	int result = Sound_SoftIntToFloat(source, fa) == 0 && ResampleFloat(FindSoft(fa), FindSoft(fb)) == 0 &&
	                     Sound_SoftFloatToInt(fb, destination) == 0
	                 ? 0
	                 : -1;
	Handle_Delete(fa, 0, 0);
	Handle_Delete(fb, 0, 0);
	return result;
}

// ---- Time stretch ----

namespace
{

// The correlation of window samples at a and b; frames past the source
// read as silence and add nothing.
inline float Correlate(const float *a, const float *b, int32_t window)
{
	return Dot(a, b, window);
}

inline int32_t Correlate(const int16_t *a, const int16_t *b, int32_t window)
{
	int32_t sum = 0;
	for (int32_t k = 0; k < window; k++)
	{
		// Divides by 32768 rounding towards zero: the mask adds 32767 to negative products, so -1
		// gives 0 and not -1. Scaling each product before the addition keeps the sum small enough
		// for 32 bits.
		int32_t p = (int32_t)a[k] * b[k];
		sum += (p + ((p >> 31) & 32767)) >> 15;
	}
	return sum;
}

inline int32_t Correlate(const uint8_t *a, const uint8_t *b, int32_t window)
{
	int32_t sum = 0;
	for (int32_t k = 0; k < window; k++)
		sum += ((int32_t)a[k] - 128) * ((int32_t)b[k] - 128) / 128;
	return sum;
}

// For floats this overload is preferred to the template below, which would go through integers.
inline float Fade(float from, float to, int64_t i, int64_t L)
{
	return ((float)(L - i) * from + (float)i * to) / (float)L;
}

template <typename T> inline T Fade(T from, T to, int64_t i, int64_t L)
{
	// Moves from one sample to the other as i goes from 0 to L: 100 and 200 with L = 4 and i = 1
	// give (300 + 200) / 4 = 125.
	return (T)(((L - i) * (int64_t)from + i * (int64_t)to) / L);
}

struct StretchShape
{
	// Lengths of source and destination in frames, and their ratio S / D times 512.
	int64_t S, D, A;
	int32_t window, minLag, maxLag;
	int channels;
};

// Stretches one channel: x holds the source's S frames followed by silence
// enough for any read past them; the output goes to every channels-th
// sample of out from channel on.
template <typename T>
void StretchChannel(const T *x, T *out, int channel, const StretchShape &shape, T silence)
{
	const int64_t S = shape.S, D = shape.D, A = shape.A;
	const int ch = shape.channels;
	int64_t in = 0, o = 0;
	// Lags near the end may run past the destination; those samples are dropped.
	auto put = [&](int64_t at, T value) {
		if (at < D)
			out[at * ch + channel] = value;
	};
	while (o < D)
	{
		// A source used up before the destination is full leaves silence to the end. An empty
		// source gives nothing but silence.
		if (in >= S)
		{
			for (; o < D; o++)
				out[o * ch + channel] = silence;
			break;
		}
		// The greatest correlation above 0, the shortest lag on a tie.
		int64_t L = shape.minLag;
		// Starts at 0 and is beaten only by a greater value, so without a positive match, as in
		// silence, the shortest lag stands.
		decltype(Correlate(x, x, 0)) best = 0;
		for (int64_t lag = shape.minLag; lag <= shape.maxLag; lag++)
		{
			auto c = Correlate(x + in, x + in + lag, shape.window);
			if (c > best)
			{
				best = c;
				L = lag;
			}
		}
		if (D < S)
		{
			// Shortening: two stretches of L frames that resemble each other are faded into one,
			// so L frames disappear without a jump.
			for (int64_t i = 0; i < L; i++)
				put(o + i, Fade(x[in + i], x[in + L + i], i, L));
			int64_t n = L;
			if (o + L < D && in + 2 * L < S)
			{
				// Finds n so that L + n source frames give n output frames at the ratio A / 512.
				// For A = 768 and L = 100, q is 102400 and n is 200: 300 frames become 200. At A =
				// 512 the divisor would be 0, so a huge q stands in and the limits below cut it.
				int64_t q = A > 512 ? (L << 18) / (A - 512) : INT64_MAX / 4;
				n = (q + 256) / 512;
				// Frames to copy unchanged after the fade. For ratios above 2 it is negative:
				// nothing is copied, and o moves on by less than L, so the next pass overwrites
				// the end of this fade.
				int64_t c = n - L;
				if (in + 2 * L + c > S)
					c = S - 2 * L - in;
				if (o + L + c > D)
					c = D - o - L;
				n = L + c;
				for (int64_t j = 0; j < c; j++)
					put(o + L + j, x[in + 2 * L + j]);
				in += L + n;
				o += n;
			}
			else
			{
				in += 2 * L;
				o += L;
			}
		}
		else
		{
			// Lengthening: L frames are written as they are, then a fade from the following
			// stretch back to the first one. It ends where frame in + L continues, so L source
			// frames become 2 * L.
			for (int64_t i = 0; i < L; i++)
			{
				put(o + i, x[in + i]);
				put(o + L + i, Fade(x[in + L + i], x[in + i], i, L));
			}
			if (o + 2 * L < D && in + L < S)
			{
				// Here n source frames give L + n output frames. For A = 384 and L = 100, q is
				// 153600 and n is 300: 300 frames become 400. D is greater than S in this branch,
				// so A is at most 511 and the divisor at least 1.
				int64_t q = L * A * 512 / (512 - A);
				int64_t n = (q + 256) / 512;
				// Negative when the sound grows to more than twice its length; the next pass then
				// starts inside this fade and writes over its end.
				int64_t c = n - L;
				if (in + L + c > S)
					c = S - L - in;
				if (o + 2 * L + c > D)
					c = D - o - 2 * L;
				n = L + c;
				for (int64_t j = 0; j < c; j++)
					put(o + 2 * L + j, x[in + L + j]);
				in += n;
				o += L + n;
			}
			else
			{
				in += L;
				o += 2 * L;
			}
		}
	}
}

template <typename T> int Stretch(SoftSoundRecord *a, SoftSoundRecord *b, const StretchShape &shape, T silence)
{
	// Reads reach at most two lags and a window past the current frame.
	const int64_t pad = 2 * (int64_t)shape.maxLag + shape.window + 8;
	const uint64_t bytes = (uint64_t)(shape.S + pad) * sizeof(T);
	T *x = bytes <= 0x7FFFFFF0 ? (T *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__) : NULL;
	if (x == NULL)
		return -1;
	const T *in = (const T *)a->samples;
	// Each channel is stretched on its own copy and chooses its own lags.
	for (int c = 0; c < shape.channels; c++)
	{
		for (int64_t t = 0; t < shape.S; t++)
			x[t] = in[t * shape.channels + c];
		for (int64_t t = shape.S; t < shape.S + pad; t++)
			x[t] = silence;
		StretchChannel<T>(x, (T *)b->samples, c, shape, silence);
	}
	Mem_Free(x);
	return 0;
}

} // namespace

int SoftSound_TimeStretch(int32_t source, int32_t destination)
{
	SoftSoundRecord *a, *b;
	if (CheckPair(source, destination, &a, &b) != 0)
		return -1;
	const WAVEFORMATEX &f = a->format;
	const int isFloat = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	// For these formats and channel counts the destination keeps its contents and the result is 0.
	if ((f.wFormatTag != WAVE_FORMAT_PCM && !isFloat) || (!isFloat && f.wBitsPerSample != 8 && f.wBitsPerSample != 16) ||
	    (f.nChannels != 1 && f.nChannels != 2))
		return 0;
	StretchShape shape;
	shape.S = a->sampleCount;
	shape.D = b->sampleCount;
	shape.channels = f.nChannels;
	const double rate = f.nSamplesPerSec;
	// A window of 10 ms and lags of 5 to 20 ms: at 44100 Hz 441 frames, and 220 to 882.
	shape.window = (int32_t)(rate * 0.01);
	shape.minLag = (int32_t)(rate * 0.005);
	shape.maxLag = (int32_t)(rate * 0.02);
	// Below 200 Hz a lag of 0 would make no progress; an empty destination
	// has no ratio.
	if (shape.minLag < 1 || shape.D == 0)
		return -1;
	// 3000 frames into 2000 give 768. A value above 512 shortens the sound; equal lengths were
	// refused by CheckPair.
	shape.A = 512 * shape.S / shape.D;
	if (isFloat)
		return Stretch<float>(a, b, shape, 0.0f);
	if (f.wBitsPerSample == 16)
		return Stretch<int16_t>(a, b, shape, 0);
	// 128 is the midpoint that the 8-bit Correlate subtracts, so padding of this value adds
	// nothing to the sum.
	return Stretch<uint8_t>(a, b, shape, 128);
}
