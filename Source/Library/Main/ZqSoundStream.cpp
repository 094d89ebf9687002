// ZqSoundStream.cpp
// Stream sounds: their sources, the looping buffer they play through (their
// own or one shared with another stream), and its refill from the sources
// while it plays, with the play position that follows it.

#include "ZqSound_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"

using namespace SoundPrivate;

// ---- Streams ----

namespace SoundPrivate
{

// Puts reading back to byte 0 of the first source. Clearing streamPrepared is what makes the next
// Sound_PrepareStream rewind the buffer and pre-fill it again; the buffer itself is not stopped
// here.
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

} // namespace SoundPrivate

namespace
{

// Refill amounts in 1/256 s (pre-fill and refill distance) and the lead
// threshold in 1/512 s, for a normal stream and one with a large lead.
inline uint32_t PrefillUnits(const SoundRecord *s)
{
	// This is 12.75 s for a large lead and 0.75 s otherwise, each a quarter second short of the
	// buffer size from StreamBufferBytes. That gap keeps the writer from catching up with the play
	// cursor.
	return s->largeLead ? 3264 : 192;
}

// 6144/512 is 12 s and 192/512 is 0.375 s. When less than this is left to play, RefillLocked
// writes the shortfall instead of its usual 1/8 s.
inline int64_t LeadThreshold(const SoundRecord *s)
{
	return s->largeLead ? 6144 : 192;
}

// The buffer size of a stream: 1 s, or 13 s with a large lead.
inline uint32_t StreamBufferBytes(const WAVEFORMATEX &format, int largeLead)
{
	// The product is taken in 64 bits because 13 s of a high-rate, many-channel format can exceed
	// 32 bits before the division.
	return RoundUpBlocks((uint64_t)format.nAvgBytesPerSec * (largeLead ? 3328 : 256) / 256, format.nBlockAlign);
}

// The buffer offset where the next byte of the target will go.
uint32_t NextWriteOffset(const SoundRecord *s, const StreamWriteTarget *t)
{
	// The second region starts at buffer offset 0, so written2 is already the offset there. In the
	// first region the sum may land exactly on the end: offset 176000 plus 400 written in a
	// 176400-byte buffer wraps to 0.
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
	// The unlock gets the lengths that were locked, not the bytes written, so a partly filled
	// target is still released whole.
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

// Chooses the region by the same test as TargetSpace, so bytes must not exceed the room that call
// returned; a larger count would underflow the unsigned remainder.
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
	// Only one link is followed. Sound_AddStreamSource lets a stream share a buffer only with a
	// stream that owns its own, so chains do not arise there. The result is NULL once the owner is
	// gone.
	return s->bufferOwner == -1 ? s : FindSound(s->bufferOwner);
}

// Records and a stream that may hold the stream-list lock below the Sound
// type's lock: the owner of a shared buffer.
int RefillLocked(SoundRecord *s)
{
	const int32_t handle = s->header.Handle;
	SoundBufferRecord *buffer = NULL;
	// A stream that is unprepared, or whose buffer another stream is using, has nothing to refill
	// and gives 0. Further down, -1 also covers a refill that is simply not due yet.
	if (!s->isStream || Sound_AcquireStreamBuffer(handle, s, &buffer, 0) != 0 || !s->streamPrepared)
		return 0;
	// This comes first so that a loop jump the play cursor has already passed is cleared.
	// Sound_StreamNextData can remember one jump at a time and refuses a second while the first is
	// pending.
	Sound_UpdateStreamPlayedPosition(handle, -1, 1);
	const uint32_t A = s->format.nAvgBytesPerSec, B = s->format.nBlockAlign, size = s->streamBufferSize;
	if (A == 0 || B == 0 || size == 0)
		return -1;
	uint32_t pos = 0;
	if (SoundBuf_GetPosition(buffer, &pos, NULL) != 0)
		return -1;
	uint32_t n;
	StreamWriteTarget target;
	// The value -800 in writeCursor marks a buffer with nothing written yet. It is tested before
	// any cast, since as an unsigned offset it would be far outside the buffer.
	const int prefill = s->writeCursor == -800;
	if (s->dataEnded)
	{
		uint32_t S = s->dataEndCursor, E = s->endPlayCursor;
		// E is where the play cursor stood when the end was found and S is where the silence
		// starts. The sound is over once the cursor has left the arc from E forward to S. With E
		// at 100000 and S at 20000, position 150000 is still playing and 30000 has ended. The test
		// has to run before the cursor gets round to E again.
		int ended = E < S ? (pos < E || pos > S) : S < E ? (S < pos && pos < E) : 1;
		if (ended)
		{
			SoundBuf_Stop(buffer, 0);
			// Clears what ResetReadingState clears except allSourcesPlayed, which
			// Sound_PreparePlayStream reads to notice a changed play type.
			s->dataEnded = 0;
			s->loopJumpPending = 0;
			s->sourceReadBytes = 0;
			s->playedBytes = 0;
			s->currentSourcePass = 0;
			s->currentSource = 0;
			s->streamPrepared = 0;
			return 0;
		}
		// While the last data plays out, silence keeps being added in 1/8 s steps, so older sound
		// left in the ring is not heard before the stop.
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
			// A stopped buffer is written just once, for the pre-fill. If data is already there,
			// it waits for playback to move on.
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
			// Both cursors are unwrapped so that w lies ahead of p. With a 176400-byte buffer at
			// 176400 bytes per second, a write cursor of 20000 and a play cursor of 170000, w
			// becomes 196400. The 26400 bytes between them are a lead of 76, which is 116 short of
			// 192, so n becomes 39964 bytes in 4-byte blocks.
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
		// A write longer than the ring would overwrite its own beginning.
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
			// A loopEndSample of -1 means no limit. With 4-byte blocks and an end at sample 44100
			// the limit is byte 176400, so at byte 170000 a step of 22048 is cut to 6400.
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
				// A negative result means an earlier jump has yet to be heard. Filling stops here,
				// and a later refill tries again.
				if (Sound_StreamNextData(s, &target, pos) < 0)
					break;
			}
			else
				// A converter that yields nothing without reporting its end
				// is asked again on the next refill.
				break;
			// Reaching the loop end closes this refill, and the next one starts with a step of 0
			// and makes the jump. The test also ends the loop when a jump lands at or beyond the
			// loop end, which would otherwise repeat without writing anything.
			if (s->currentSource == source && src->loopEndSample >= 0 &&
			    s->sourceReadBytes >= (int64_t)B * src->loopEndSample)
				break;
		}
		UnlockTarget(buffer, &target);
	}
	// The loop can stop before the target is full, so the write cursor moves by what was really
	// written. The next refill then continues exactly there.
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
		// The refill cursor trails the write cursor by the pre-fill distance, and a refill falls
		// due once the play cursor lies between the two. With the write cursor at 20000 in a
		// 176400-byte buffer and a distance of 132300, it wraps to 64100. In the normal case at
		// most 0.75 s plus 1/8 s is then ahead, which fits the 1 s buffer.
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
	// Sources may be added only while this stream is silent. If another stream is using a shared
	// buffer the acquire fails, and that stream's playback does not block the addition.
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

// The order matters: the converter may read from the stream, and the stream reads from the block,
// so they go in that order. For ZQ_STREAMSOURCE_STREAM src->stream was left zeroed, so the
// caller's own stream is not closed here.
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
	// The source owns the block from here on, so EndSource frees it on either failure below and
	// the caller must not.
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

// Adds one source to a stream, making the stream's buffer with the first. On success closeNow
// tells the caller whether its stream may be closed: 0 means the converter goes on reading from it
// during playback, 1 means the data was copied.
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
		// The whole sound is decoded now and wrapped as a wave image, so playback costs no
		// decoding but the PCM stays in memory. From SetUpOverBlock on it is treated like a file
		// image.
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
			// Teardown runs from reader to data: converter, memory stream, then the encoded block.
			// The block variable is then reused for the wave image.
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
	// Loop points found in the file are used only if the caller gave none. They are returned
	// through params; the source's own loop fields are not set from them here.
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
	// All sources pass through one buffer without conversion between formats, so a later source
	// has to match the first one.
	if (index > 0 && Mem_Compare(&format, &s->format, sizeof(WAVEFORMATEX)) != 0)
	{
		EndSource(src);
		Log_AddLineUtf16(L"フォーマットの違う音声データは同時に使うことは出来ません");
		return -1;
	}
	// Later code divides by both values, for instance when counting samples and measuring the
	// lead, so a zero is refused before the stream is set up.
	if (format.nBlockAlign == 0 || format.nAvgBytesPerSec == 0)
	{
		EndSource(src);
		Log_AddLineUtf16(L"音声データのオープンに失敗しました");
		return -1;
	}
	if (index == 0)
	{
		s->format = format;
		// Sharing needs an owner that is itself a stream with its own valid buffer and the same
		// format. If any of this fails, the stream quietly gets its own buffer instead.
		SoundRecord *owner = share >= 0 && share != handle ? FindSound(share) : NULL;
		if (owner != NULL && owner->isStream && owner->bufferOwner == -1 && owner->buffers[0].valid &&
		    Mem_Compare(&owner->format, &format, sizeof(WAVEFORMATEX)) == 0)
		{
			// The list lock is needed because Sound_ProcessStreams walks this list. The new stream
			// is not prepared yet, so such a walk passes over it.
			LockList(&Sound.StreamLock);
			s->isStream = 1;
			s->bufferCount = 1;
			Handle_ListInsertAfter(&Sound.StreamHead, &s->streamNode, handle, s);
			UnlockList(&Sound.StreamLock);
			s->bufferOwner = share;
			owner->sharerCount++;
			// Size and lead come from the owner because they describe the shared buffer. The
			// cursor arithmetic would be wrong with values taken from this source.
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
		// The new buffer is empty, so the cursor goes back to the unwritten mark and reading to
		// the first source. The next preparation then pre-fills with the new lead.
		s->writeCursor = -800;
		ResetReadingState(s);
	}
	src->loopCount = loopCount;
	// The count goes up only after every step that can fail. A refused source therefore stays
	// outside the count, and its slot is cleared and used again by the next addition.
	s->sourceCount = index + 1;
	int64_t total = 0;
	for (int i = 0; i < s->sourceCount; i++)
	{
		int64_t bytes = SoundConv_GetOutputSize(&s->sources[i].convert);
		// A source whose output size is unknown or zero adds nothing, so the total can be smaller
		// than what will play.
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
	StreamSource source = FileStreamSource(file);
	int closeNow = 1;
	int result = Sound_AddStreamSource(params, &source, loopCount, handle, kind, &closeNow, share, onLoadingThread);
	if (result != 0)
	{
		// The file is closed on failure whatever closeNow says, since no source keeps it.
		File_StreamClose((void *)file);
		Log_FormatUtf16(L"Sound File Setup Error : %s", path);
		return -1;
	}
	if (closeNow)
		File_StreamClose((void *)file);
	else
	{
		SoundRecord *s = FindSound(handle);
		// The converter still reads from the open file, so this flag records that the file belongs
		// to the source just added.
		s->sourceOwnsStream[s->sourceCount - 1] = 1;
	}
	return 0;
}

int Sound_AddStreamMemImage(SoundLoadParams *params, const void *image, int64_t size, int loopCount,
                            int32_t handle, int kind, int32_t share, int onLoadingThread)
{
	// Sizes outside 0 to 0x7FFFFFFF are refused before the cast, which would otherwise cut them to
	// a wrong length.
	MemoryStream *memory = size >= 0 && size <= 0x7FFFFFFF ? File_MemStreamOpen(image, (uint32_t)size) : NULL;
	if (memory == NULL)
	{
		Log_AddTextUtf16(L"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
		return -1;
	}
	// The memory stream is closed before this function returns, so a source must not read from it
	// while playing. As a file image the data is copied into a block that the source keeps.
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

// Gives the buffer a sound plays through and, for streams, records the handle as its user in the
// holder's record. A success has that effect even for a mere query. If another stream is the user,
// take decides: zero fails, nonzero stops that stream first.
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
	// While another stream holds the shared buffer, any sound from it is not this stream's, so the
	// answer is 0.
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
	// These cases return 0 because there is nothing to prepare. A stream already prepared keeps
	// its pre-filled data, and a playing one must not be rewound.
	if (s == NULL || !s->isStream || s->streamPrepared || s->sourceCount == 0 ||
	    Sound_AcquireStreamBuffer(handle, s, &b, 0) != 0 || (!onLoadingThread && SoundBuf_IsPlaying(b) == 1))
		return 0;
	SoundBuf_SetPosition(b, 0);
	s->writeCursor = -800;
	s->refillCursor = -1;
	s->lastPlayCursor = 0;
	s->dataEnded = 0;
	// A seek only changes sourceReadBytes, and the converter is moved to that place here. For byte
	// 176400 with 4-byte blocks it goes to sample 44100.
	SoundConv_SetSampleTime(&s->sources[s->currentSource].convert, s->sourceReadBytes / s->format.nBlockAlign);
	LockSounds();
	// The flag is set under the lock and after the cursors, because Sound_ProcessStreams may
	// refill the stream as soon as it sees it. The call below then writes the pre-fill at once
	// instead of waiting for the next pass.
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
		// The converter may deliver less than asked, so the loop goes on until count is met, the
		// target is full or nothing more comes. A short total is how RefillLocked gets to the end
		// of a source.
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
	// 8-bit PCM is unsigned, so silence lies near the middle of 0 to 255, while 16-bit samples are
	// signed and rest at 0.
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

// Decides what follows when a source has run out: repeat it, go to the next one, start over or
// end. It returns -1 if that must wait for a pending jump. Otherwise the converter is
// repositioned, or silence is written after the final data.
int Sound_StreamNextData(SoundRecord *sound, StreamWriteTarget *target, uint32_t playCursor)
{
	SoundRecord *s = sound;
	const uint32_t B = s->format.nBlockAlign;
	s->currentSourcePass++;
	StreamSoundSource *src = &s->sources[s->currentSource];
	// The low byte is read as signed, so -1 stays endless. With a count of 2 the pass number
	// becomes 1 and then 2, each starting a repeat, and at 3 the next source follows: three plays
	// in all.
	const int32_t count = (int8_t)(src->loopCount & 0xFF);
	if (!s->skipRepeats && count == -1)
	{
		if (s->loopJumpPending)
			return -1;
		// Reading jumps now, but the listener gets there later. The buffer offset of the join is
		// kept so that Sound_UpdateStreamPlayedPosition can move the played position when the
		// cursor crosses it.
		s->sourceReadBytes = s->loopJumpTarget = (int64_t)B * src->loopStartSample;
		s->loopJumpPending = 1;
		s->loopJumpCursor = NextWriteOffset(s, target);
	}
	else if (!s->skipRepeats && s->currentSourcePass <= count)
		s->sourceReadBytes = 0;
	else
	{
		// Checked before the source index changes, so the retry on a later refill still finds the
		// last source current.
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
				// The index had run past the last source and is brought back so that it stays
				// usable. The two cursors saved here are what RefillLocked compares to tell when
				// the last data has been heard.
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

// Advances playedBytes by the distance the play cursor has moved since the last call; a negative
// playCursor means the buffer is asked. Whole turns of the ring cannot be seen, so it has to run
// at least once per turn.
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
	// With the last cursor at 100000, a jump at 110000 and the cursor now at 120000, 10000 bytes
	// lie before the join and 10000 after it. The played position becomes the jump target plus
	// 10000, instead of growing by 20000.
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
