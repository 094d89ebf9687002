// ZqSoundLoad.cpp
// Loading Sound handles: from files and file images, on a loading thread
// when asked, through a soft sound for a changed pitch or length, or as a
// stream; the loop text files, whole reads of files and streams, and WAVE
// images of PCM.

#include "ZqSound_.h"

#include "ZqASyncLoad.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSoftSound.h"

using namespace SoundPrivate;

// ---- Loading ----

namespace SoundPrivate
{

// The function table is copied by value, but Data only points at the caller's stream, so the
// stream must stay open while the source is in use. Closing it remains the caller's task.
StreamSource MemoryStreamSource(MemoryStream *stream)
{
	StreamSource source;
	source.Functions = *File_GetMemStreamTable();
	source.Data = stream;
	return source;
}

StreamSource FileStreamSource(FileAccessHandle file)
{
	StreamSource source;
	source.Functions = *File_GetFileStreamTable();
	source.Data = (void *)file;
	return source;
}

} // namespace SoundPrivate

namespace
{

// The loop points of the parameters; their results are not needed.
void ApplyLoopPoints(const SoundLoadParams *p, int32_t handle, int onLoadingThread)
{
	// A pair of times wins over a pair of samples when both are set, so at most one of the two
	// setters runs.
	if (!IsTimePairSet(p) || p->ignoreLoopPoints == 1)
	{
		if (IsSamplePairSet(p) && p->ignoreLoopPoints == 0)
			Sound_SetLoopSamples(p->loopStartSample, p->loopEndSample, handle, onLoadingThread);
	}
	else
		Sound_SetLoopTimes(p->loopStartMs, p->loopEndMs, handle, onLoadingThread);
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
	// This code is positive so that it can't be confused with the negative step codes of
	// Sound_LoadWithPitch. Both callers test for it before they test for a negative result.
	if (soft < 0)
		return 0x7FFFFFFF;
	int result = Sound_LoadWithPitch(handle, p, soft, bufferCount, onLoadingThread);
	// The soft sound is only a carrier for the decoded data, so it is deleted whether or not the
	// second step worked.
	Handle_Delete(soft, 0, 0);
	return result;
}

// The parameters of a queued load, packed as the loading thread reads them.
struct QueuedLoad
{
	SoundLoadParams params;
	int32_t handle;
	// 1 when the handle was made for this load; a failed load then deletes it. 0 leaves a handle
	// that existed before in place.
	int32_t newHandle;
	const wchar_t *path;
	// Only the address travels in the item, not the bytes, so the memory must stay valid until the
	// queued load has run.
	const void *image;
	int64_t size;
	int32_t bufferCount;
	int32_t share;
};

// Runs on the loading thread. The values must be read in exactly the order in which PackQueuedLoad
// puts them, because offset is the only thing that tells them apart.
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
	// A path selects the file load and NULL the image load. The last argument, 1, tells both that
	// they are already on a loading thread.
	int result = q.path != NULL
	                 ? Sound_LoadFileBody(&q.params, q.handle, q.path, q.bufferCount, q.share, 1)
	                 : LoadSoundMemByMemImageBase(&q.params, q.handle, q.image, q.size, q.bufferCount, q.share, 1);
	// The result is stored while the load is still counted, so that code waiting for the count to
	// drop finds it already set.
	HandleHeader *record = Handle_FindRecord(SoundType(), q.handle);
	if (record != NULL)
		record->AsyncLoadResult = result < 0 ? result : 0;
	Handle_EndAsyncLoad(q.handle);
	// The deletion must follow Handle_EndAsyncLoad: deleting a handle waits for its counted loads,
	// and this load would otherwise wait for itself.
	if (result < 0 && q.newHandle)
		Handle_Delete(q.handle, 0, 0);
}

// Serves two passes: with a NULL target it only measures, and with the item's block it writes.
// Returns the byte count, or -1 when a value can't be put.
int PackQueuedLoad(void *target, const QueuedLoad &q)
{
	int offset = 0;
	// The address is widened to 64 bits first, so the item has one layout for both pointer sizes.
	// 0x123456789 goes in as low half 0x23456789 and high half 1.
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
	// The same values were measured just before, so this pass fills exactly the size that was
	// allocated.
	PackQueuedLoad(item->Params, q);
	item->Process = RunQueuedLoad;
	// The item is handed over here: on failure the callee has freed it, so it must not be freed
	// again.
	return Sound_QueueHandleLoad(q.handle, item);
}

} // namespace

// Takes ownership of item in every case: it is freed here when it can't be queued. The handle's
// count is raised first and lowered again if adding the item fails, so a failed call leaves the
// count as it was.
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
	// Kind 0 decodes the whole sound into plain buffers. Defaults that carry loop points are
	// switched to a stream instead, unless loop points are to be ignored.
	if (params->createKind == 0 && (IsTimePairSet(params) || IsSamplePairSet(params)) &&
	    params->ignoreLoopPoints == 0)
		params->createKind = ZQ_STREAMSOURCE_FILEIMAGE;
	return 0;
}

int32_t Sound_CreateHandle(int create3D, int libraryOwned, int onLoadingThread)
{
	// On a loading thread the new handle starts with one load already counted, which the creating
	// function has to end.
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SOUND, onLoadingThread, -1);
	if (handle < 0)
		return -1;
	SoundRecord *s = FindSound(handle);
	s->is3D = create3D ? 1 : 0;
	s->libraryOwned = libraryOwned ? 1 : 0;
	if (s->is3D)
	{
		// The list of 3D sounds is shared by all handles, so the node is linked under its lock.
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
	// The full path is built before the load is queued, so a queued load and a direct one work
	// with the same path.
	File_BuildFullPathW(path, fullPath, sizeof(fullPath), NULL);
	// A call that already runs on a loading thread loads at once instead of queueing a second
	// item.
	if (async && !onLoadingThread)
	{
		QueuedLoad q = {*params, handle, 1, fullPath, NULL, 0, bufferCount, share};
		if (QueueLoad(q) != 0)
		{
			Handle_Delete(handle, 0, 0);
			return -1;
		}
		// Success here means only that the load was queued. If it fails later, RunQueuedLoad
		// deletes the handle.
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
	// Works on a copy, since the loop file may change the loop points and the kind of load.
	SoundLoadParams p = *params;
	if (bufferCount > SOUND_MAX_BUFFERS)
		bufferCount = SOUND_MAX_BUFFERS;
	// The loop text file is only a fallback: it is looked for when the parameters give neither
	// times nor samples and don't ask for loop points to be ignored.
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
	// A changed pitch or length takes precedence over createKind, so such a sound goes through the
	// soft sound even when a stream was asked for.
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
		// Counts a nested load around the image step; the count that the caller holds is left
		// untouched, as each raise here has its own end.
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
	// The loop points are set on the handle, so the stream must have been added to it first.
	ApplyLoopPoints(&p, handle, onLoadingThread);
	return 0;
}

int32_t Sound_CreateFromMemImage(const SoundLoadParams *params, int newHandle, int32_t handle, const void *image,
                                 int64_t size, int bufferCount, int32_t share, int async, int onLoadingThread)
{
	if (!SoundWin_IsOutputReady() || params == NULL || image == NULL)
		return -1;
	// A new handle is created here and deleted again on failure. A given handle must already exist
	// and survives a failed load; success is then reported as 0 instead of the handle.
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
	// Only an existing handle needs its count raised; raising it for a new one would leave a load
	// counted after the single end below.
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
	// Too many buffers are an error here, while Sound_LoadFileBody cuts the number down before
	// calling. The size limit keeps the later casts to 32 bits exact.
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
		// The record is cleared before SoundConv_Setup sees it, so no field holds leftover stack
		// data.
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
		// Loop points stored in the sound data itself count only when the parameters have none and
		// don't ask to ignore them.
		if (!IsTimePairSet(&p) && !IsSamplePairSet(&p) && p.ignoreLoopPoints == 0)
			SoundConv_GetLoopAreaInfo(&converter, &loopStart, &loopEnd);
		// The order matters: the loop points are read before the converter ends, and the converter
		// ends before the memory stream it reads from is closed.
		SoundConv_Terminate(&converter);
		File_MemStreamClose(memory);

		int asStream = 0;
		// Loop points in the data, a zero byte rate, a long sound or a failed buffer creation each
		// lead to a stream. The zero test protects the division. At 176400 bytes per second,
		// 31928399 bytes give 180 and stay in buffers, while 31928400 give 181 and are streamed.
		// Creating buffers comes last because it changes the record.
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
			// The decoded data is dropped, and control falls out of this block to the stream code
			// below, which starts again from the image.
			Mem_Free(pcm);
			p.createKind = ZQ_STREAMSOURCE_FILEIMAGE;
		}
		else
		{
			SoundRecord *s = FindSound(handle);
			s->frequency = (int32_t)format.nSamplesPerSec;
			// The count belongs with the PCM block and starts at 1 for this handle.
			int32_t *count = (int32_t *)Mem_Allocate(sizeof(int32_t), __FILE__, __LINE__);
			if (count == NULL)
			{
				Log_AddLineUtf16(L"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
				// The record doesn't hold the PCM yet, so it has to be freed here.
				Mem_Free(pcm);
				return -1;
			}
			*count = 1;
			s->format = format;
			// From here on the record holds the PCM, which is why the failure returns in the
			// transfer below don't free it.
			s->pcm = pcm;
			s->pcmSize = (uint32_t)pcmSize;
			s->pcmRefCount = count;
			for (int i = 0; i < s->bufferCount; i++)
			{
				void *regions[2];
				uint32_t sizes[2];
				// A lock may return its range in two parts. If the first holds 600 of 1000 bytes,
				// the second copy continues at pcm + 600; an undivided range has a NULL second
				// part.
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
	// Reached when a stream was asked for, and also when the buffer path above changed createKind
	// to a stream.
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
		// A stream has a single buffer whatever bufferCount says, and joins the list of streams
		// under that list's lock.
		s->bufferCount = 1;
		s->isStream = 1;
		LockList(&Sound.StreamLock);
		Handle_ListInsertAfter(&Sound.StreamHead, &s->streamNode, handle, s);
		UnlockList(&Sound.StreamLock);
		return 0;
	}
	// The first failed duplicate ends the loop without an error. If five buffers are wanted and
	// the third duplicate fails, indexes 0 to 2 exist and bufferCount becomes 3. A request below 1
	// still yields one buffer.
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
		// The loop file search passes 0, since a sound without such a file is normal and shouldn't
		// fill the log.
		if (logIfMissing)
			Log_FormatUtf16(L"File Open Error : %s", path);
		return -1;
	}
	StreamSource source = FileStreamSource(file);
	int result = Sound_ReadWholeStream(&source, block, size);
	File_StreamClose((void *)file);
	if (result != 0)
		Log_FormatUtf16(L"File Load : Memory Alloc Error : %s", path);
	return result;
}

// On success the block belongs to the caller, who releases it with Mem_Free. On failure neither
// output is written.
int Sound_ReadWholeStream(const StreamSource *stream, void **block, int64_t *size)
{
	const StreamFunctions &f = stream->Functions;
	f.Seek(stream->Data, 0, SEEK_END);
	int64_t length = f.Tell(stream->Data);
	f.Seek(stream->Data, 0, SEEK_SET);
	// A negative length or one above 0x7FFFFFFF takes the same exit as a failed allocation. An
	// empty stream still gets one byte, so success always yields a block, with a size of 0.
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
	// The size is given in bytes, but the checks below count characters.
	const int capacity = bufferBytes / (int)sizeof(wchar_t);
	if (capacity <= 0)
		return -1;
	int length = 0, dot = -1;
	for (; path[length] != 0; length++)
		if (path[length] == L'.')
			dot = length;
	// The suffix replaces the last extension: "bgm.ogg" has its dot at 3, giving "bgm_loop.txt". A
	// path without a dot gets the suffix appended.
	int stem = dot >= 0 ? dot : length;
	const wchar_t suffix[] = L"_loop.txt";
	const int suffixLength = (int)(sizeof(suffix) / sizeof(wchar_t)) - 1;
	// The stem, the nine suffix characters and the terminator must fit: a stem of 3 needs 13
	// characters.
	if (stem + suffixLength + 1 > capacity)
	{
		buffer[0] = 0;
		return -1;
	}
	Mem_Copy(buffer, path, (uint32_t)stem * sizeof(wchar_t));
	// One character more than the suffix is copied, which brings the terminator along.
	Mem_Copy(buffer + stem, suffix, (uint32_t)(suffixLength + 1) * sizeof(wchar_t));
	return 0;
}

namespace
{

// Reads a run of digits at or after position i: the value, or -1 when there
// is none (or it is too long to be a sample number). i moves past it.
int64_t ReadNumberAfter(const wchar_t *text, int length, int *i)
{
	// Everything that isn't a digit is skipped, including spaces and signs, so the text after an
	// equals sign may be padded.
	while (*i < length && !(text[*i] >= L'0' && text[*i] <= L'9'))
		(*i)++;
	if (*i >= length)
		return -1;
	int64_t value = 0;
	int digits = 0;
	for (; *i < length && text[*i] >= L'0' && text[*i] <= L'9'; (*i)++)
	{
		// Eighteen digits stay below 10^18, so neither the value nor the later sum of start and
		// length can overflow 64 bits.
		if (++digits > 18)
			return -1;
		value = value * 10 + (text[*i] - L'0');
	}
	return value;
}

int StartsWith(const wchar_t *text, int length, int at, const wchar_t *word)
{
	// The bound is tested before the character is read, so a word cut off by the end of the text
	// counts as no match.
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
		// Text without a byte order mark is read as Shift-JIS. The mark itself is skipped so that
		// it doesn't become part of the text.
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
		// The source length is passed in code units, hence the division. At most 1024 units are
		// converted, which leaves room in text for the terminator.
		int written = ConvertText(bytes + skip, (int)(sourceBytes / unitSize), encoding, text, sizeof(text),
		                          ZQ_TEXTENC_UTF16LE);
		// The result is taken as bytes including the terminator: 22 bytes make 10 characters.
		int length = written > 2 ? written / 2 - 1 : 0;
		if (length > 240)
			length = 240;
		// The first capital L in the text must begin LOOPSTART; an earlier one in other words
		// makes the file count as having no loop.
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
				// A length is turned into an end: LOOPSTART=1000 with LOOPLENGTH=5000 ends at
				// 6000, while LOOPEND=5000 ends at 5000.
				int64_t loopEnd = value < 0 ? -1 : isLength ? loopStart + value : value;
				// An empty or reversed loop is refused, and the outputs stay unwritten unless both
				// numbers are valid.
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

// On success the caller owns the new block. The format part may take 16 to 18 bytes.
int Sound_BuildWaveImage(void **block, int64_t *size, const WAVEFORMATEX *format, int formatSize, const void *pcm,
                         int64_t pcmSize)
{
	if (formatSize < 16 || formatSize > 18 || pcmSize < 0)
		return -1;
	// The fixed 28 bytes are the 12-byte RIFF header and two 8-byte chunk headers, so with a
	// format of 16 bytes the samples start at offset 44. The sum is made in 64 bits and checked
	// before it is narrowed.
	int64_t total = pcmSize + formatSize + 28;
	uint8_t *image = total <= 0x7FFFFFFF ? (uint8_t *)Mem_Allocate((uint32_t)total, __FILE__, __LINE__) : NULL;
	if (image == NULL)
	{
		Log_AddTextUtf16(L"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
		return -1;
	}
	const uint32_t dataSize = (uint32_t)pcmSize;
	WriteWaveHeader(image, format, formatSize, dataSize);
	// With no samples pcm isn't touched, and the image consists of the header alone.
	if (pcmSize > 0)
		Mem_Copy(image + 28 + formatSize, pcm, dataSize);
	*block = image;
	*size = total;
	return 0;
}
