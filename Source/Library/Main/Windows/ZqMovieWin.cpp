// ZqMovieWin.cpp
// The Windows movie layer: the Media Foundation back end (a synchronous
// source reader decoding to IYUV) and the platform operations that serve
// both back ends.

#include "ZqMovieWin.h"

#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFileWin.h"
#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqUseCStrmBaseFilter.h"
#include "ZqWinAPI.h"

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <initializer_list>
#include <string.h>

namespace
{

// Set after the first successful MFStartup and cleared by Movie_TerminatePlatform, so that one
// shutdown answers one startup however many movies were opened.
int MediaFoundationStarted = 0;

// Media Foundation and DirectShow media times are in units of 100 ns; FrameTime, StopTime and
// MfDuration use the same unit. The play clock runs in microseconds.
const int64_t HundredNsPerSecond = 10000000;
// One frame at about 60 frames per second, used when a movie gives no usable rate.
const int64_t DefaultFrameTime = 166666;
const uint32_t CopyChunk = 1048576;

// Releases the interface if there is one and clears the pointer, so that a second call on the same
// field does nothing.
template <typename Interface> void ReleaseCom(Interface **object)
{
	if (*object != NULL)
		(*object)->Release();
	*object = NULL;
}

// a * b / c with a 128-bit product, the low 64 bits of the quotient; 0 for
// a divisor of 0.
uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c)
{
	uint32_t product[4];
	uint64_t quotient;
	Math_DivideU128ByU64(Math_MultiplyU64ToU128(&a, &b, product), &c, &quotient);
	return quotient;
}

inline bool ShadersUsable(void)
{
	return GraphicsSystem.ShadersUsable != 0;
}

// FilePath = path cut to the buffer, "/" turned into "\".
void SetFilePath(MovieRecord *movie, const wchar_t *path)
{
	// At most ZQ_MOVIE_PATH_LENGTH - 1 characters are copied, which leaves room for the
	// terminator.
	int i = 0;
	for (; path[i] != 0 && i < ZQ_MOVIE_PATH_LENGTH - 1; i++)
		movie->FilePath[i] = path[i] == L'/' ? L'\\' : path[i];
	movie->FilePath[i] = 0;
}

void DeleteTempCopy(MovieRecord *movie)
{
	// FilePath may be the user's own movie. The flag is what says that it names a temporary copy,
	// and deleting without this check would remove the original.
	if (!movie->TempFileMade)
		return;
	Api_DeleteFileW(movie->FilePath);
	movie->TempFileMade = 0;
}

} // namespace

// Copies an open file of the file-access table into a new temporary file
// (its path into FilePath, TempFileMade set) in chunks of 1 MiB; closes the
// file. 0, or -1 when no copy could be made (none is left behind then).
int Movie_CopyToTempFile(MovieRecord *movie, FileAccessHandle file, const wchar_t *extension)
{
	uint8_t *buffer = NULL;
	HANDLE copy = 0;
	int result = -1;
	// The size is found by seeking to the end. It stays -1 if the seek fails, and then no
	// temporary file is created.
	int64_t size = -1;
	if (File_StreamSeek((void *)file, 0, ZQ_SEEK_END) == 0)
		size = File_StreamTell((void *)file);
	File_StreamSeek((void *)file, 0, ZQ_SEEK_SET);
	// The order matters: the buffer comes before the file, so a failed allocation leaves no empty
	// file behind. Creating the file overwrites FilePath with the path of the copy.
	if (size >= 0 && (buffer = (uint8_t *)Mem_Allocate(CopyChunk, __FILE__, __LINE__)) != NULL &&
	    (copy = File_CreateTempFile(movie->FilePath, (int)sizeof(movie->FilePath), extension)) != 0)
	{
		movie->TempFileMade = 1;
		result = 0;
		for (int64_t left = size; left > 0;)
		{
			// The last chunk takes what is left: a file of 2621440 bytes goes over as 1048576,
			// 1048576 and 524288.
			uint32_t chunk = left > (int64_t)CopyChunk ? CopyChunk : (uint32_t)left;
			uint32_t read = File_StreamRead(buffer, 1, chunk, (void *)file);
			uint32_t written = 0;
			if (read > 0)
				File_PlatformWriteWrite(copy, buffer, read, &written);
			if (read != chunk || written != read)
				break;
			left -= chunk;
		}
		File_PlatformWriteClose(copy);
	}
	// The stream belongs to this function from the call on and is closed whether or not the copy
	// worked, so callers must not close it again.
	File_StreamClose((void *)file);
	Mem_Free(buffer);
	return result;
}

// ---------------------------------------------------------------------------
// Media Foundation

namespace
{

bool MediaFoundationBound(void)
{
	// Both DLLs and the entry points used for opening have to be present; without them
	// OpenMovieMediaFoundation gives up before it touches the file.
	const SystemApiTableRecord &t = SystemApiTable;
	return t.MfplatDll != NULL && t.MfreadwriteDll != NULL && t.MFStartup != NULL &&
	       t.MFCreateSourceReaderFromURL != NULL && t.MFCreateMediaType != NULL;
}

// How long a caller waits for Media Foundation to open a file. Under Wine
// the open of some damaged files never returns; a real one takes well
// under a second.
uint32_t PlatformOpenLimitMs = 10000;

// A source reader's creation run on a thread of its own, so that the
// caller can stop waiting for it. The caller and the thread each hold a
// reference; the last one out releases what the open made and frees the
// job. An abandoned open may return after the library has ended, or never:
// the job lives on the process heap, not the library's, and the thread
// calls only what was copied into the job when it was made.
struct ReaderOpenJob
{
	// 1 while the caller alone holds the job, 2 once a thread is about to run. Changed with an
	// interlocked operation because either side may be the last out.
	volatile LONG References;
	// Signalled by the thread after Result and Reader are written; the caller reads those two only
	// after a successful wait.
	HANDLE Done;
	HANDLE Heap;
	HRESULT Result;
	IMFSourceReader *Reader;
	HRESULT(WINAPI *Open)(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader);
	HRESULT(WINAPI *CoInitializeEx)(LPVOID reserved, DWORD flags);
	void(WINAPI *CoUninitialize)(void);
	BOOL(WINAPI *SetEvent)(HANDLE event);
	BOOL(WINAPI *CloseHandle)(HANDLE object);
	BOOL(WINAPI *HeapFree)(HANDLE heap, DWORD flags, LPVOID block);
	wchar_t Path[ZQ_MOVIE_PATH_LENGTH];
};

// Drops one reference, and the last holder cleans up. Reader is still set here when the caller did
// not take it over, as after a timeout, and is then released with the job.
void ReleaseReaderOpenJob(ReaderOpenJob *job)
{
	if (InterlockedDecrement(&job->References) != 0)
		return;
	if (job->Reader != NULL)
		job->Reader->Release();
	// Done is null when creating the event was what failed.
	if (job->Done != NULL)
		job->CloseHandle(job->Done);
	job->HeapFree(job->Heap, 0, job);
}

// Runs the open on its own thread. The order is what keeps it correct: store the results, signal,
// drop the reference, and only then leave COM.
DWORD WINAPI ReaderOpenMain(LPVOID parameter)
{
	ReaderOpenJob *job = (ReaderOpenJob *)parameter;
	// Taken out of the job beforehand, because the job may be gone after ReleaseReaderOpenJob
	// below.
	void(WINAPI *uninitialize)(void) = job->CoUninitialize;
	// Only a successful initialisation may be balanced by an uninitialise, hence the flag.
	bool com = SUCCEEDED(job->CoInitializeEx(NULL, COINIT_MULTITHREADED));
	IMFSourceReader *reader = NULL;
	job->Result = job->Open(job->Path, NULL, &reader);
	// On failure Reader stays null, so that cleanup does not release a pointer the open never
	// filled in.
	job->Reader = SUCCEEDED(job->Result) ? reader : NULL;
	job->SetEvent(job->Done);
	ReleaseReaderOpenJob(job);
	// Comes after the job's release because that may let go of the reader, which needs COM still
	// initialised on this thread.
	if (com)
		uninitialize();
	return 0;
}

// Keeps the DLL that holds the code at address loaded for good: an
// abandoned open still runs in it after the library lets it go.
void PinModuleOf(const void *address)
{
	HMODULE module = NULL;
	// FROM_ADDRESS makes the call treat the argument as an address inside the module and not as a
	// name. PIN keeps the module until the process ends, so the returned handle needs no release.
	GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCWSTR)address,
	                   &module);
}

// MFCreateSourceReaderFromURL, waited for at most PlatformOpenLimitMs.
// *timedOut is set when the open did not return in time: the reader it
// may still make is released when it does.
HRESULT CreateSourceReaderBounded(const wchar_t *path, IMFSourceReader **reader, bool *timedOut)
{
	*reader = NULL;
	*timedOut = false;
	SystemApiTableRecord &t = SystemApiTable;
	HANDLE heap = t.GetProcessHeap();
	// Zeroed memory matters: cleanup after an early failure relies on Reader and Done being null.
	ReaderOpenJob *job = (ReaderOpenJob *)t.HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(ReaderOpenJob));
	if (job == NULL)
		return E_OUTOFMEMORY;
	job->Heap = heap;
	job->Open = t.MFCreateSourceReaderFromURL;
	job->CoInitializeEx = t.CoInitializeEx;
	job->CoUninitialize = t.CoUninitialize;
	job->SetEvent = t.SetEvent;
	job->CloseHandle = t.CloseHandle;
	job->HeapFree = t.HeapFree;
	// The thread works on its own copy of the path, since the caller's string may be gone by the
	// time an abandoned open looks at it.
	Str_CopyBoundedW(job->Path, (int)sizeof(job->Path), path);
	job->References = 1;
	// Manual reset and initially unsignalled, so the signal also holds when the thread finishes
	// before the wait begins.
	job->Done = t.CreateEventA(NULL, TRUE, FALSE, NULL);
	HANDLE thread = NULL;
	if (job->Done != NULL)
	{
		// The thread's reference is counted before the thread exists. Counted afterwards, a fast
		// thread could drop the count to zero and free the job while the caller still uses it.
		job->References = 2;
		thread = t.CreateThread(NULL, 0, ReaderOpenMain, job, 0, NULL);
		if (thread == NULL)
			job->References = 1;
	}
	// Covers a failed event as well as a failed thread. The caller then holds the one reference,
	// so this release frees the job.
	if (thread == NULL)
	{
		ReleaseReaderOpenJob(job);
		return E_FAIL;
	}
	// Closing the handle does not stop the thread; its end is followed through Done.
	t.CloseHandle(thread);

	HRESULT result;
	if (t.WaitForSingleObject(job->Done, PlatformOpenLimitMs) == WAIT_OBJECT_0)
	{
		result = job->Result;
		*reader = job->Reader;
		// The reader now belongs to the caller. Left in the job, it would be released a second
		// time by the last holder.
		job->Reader = NULL;
	}
	else
	{
		*timedOut = true;
		result = E_FAIL;
		// The abandoned thread may still run code in the modules of the source reader, the Media
		// Foundation platform and COM, so each is pinned before this function returns.
		for (const void *code : {(const void *)job->Open, (const void *)t.MFStartup, (const void *)job->CoUninitialize})
			PinModuleOf(code);
		Log_FormatUtf16(L"Media Foundation のムービーファイルオープンが %d ms 以内に終わりませんでした : %s",
		                (int)PlatformOpenLimitMs, path);
	}
	// After a timeout this leaves the thread as the last holder, and it frees the job when the
	// open finally returns.
	ReleaseReaderOpenJob(job);
	return result;
}

// Also serves as the cleanup of a failed open, so it must cope with a half-filled record.
// OpenMovieMediaFoundation clears the buffer pointers first for that reason.
void ReleaseMediaFoundation(MovieRecord *movie)
{
	ReleaseCom(&movie->MfReader);
	ReleaseCom(&movie->MfNativeType);
	ReleaseCom(&movie->MfOutputType);
	Mem_Free(movie->MfFrameBuffer);
	Mem_Free(movie->MfYPlane);
	Mem_Free(movie->MfUVPlane);
	movie->MfFrameBuffer = movie->MfYPlane = movie->MfUVPlane = NULL;
	// The image used MfFrameBuffer as its pixels, so the pointer would dangle after the free.
	movie->FrameImage.Pixels = NULL;
}

inline uint32_t RoundUp(uint32_t value, uint32_t step)
{
	// The step need not be a power of two: 1080 in steps of 32 gives (1080 + 31) / 32 * 32 = 1088.
	return (value + step - 1) / step * step;
}

// Finds the IYUV layout of a buffer of length bytes: luma stride and rows,
// chroma stride and rows. false when none fits.
bool FindIyuvLayout(uint32_t width, uint32_t height, uint32_t length, uint32_t layout[4])
{
	// Alignments of luma width, luma height, chroma width and chroma height, from coarse to fine.
	// The coarse ones must come first: a tight layout would also fit into a padded buffer and put
	// the chroma planes in the wrong place.
	static const uint8_t Steps[5][4] = {{16, 32, 8, 16}, {16, 16, 8, 8}, {8, 8, 4, 4}, {4, 4, 2, 2}, {2, 2, 1, 1}};
	uint32_t cw = width / 2, ch = height / 2;
	for (const auto &step : Steps)
	{
		layout[0] = RoundUp(width, step[0]);
		layout[1] = RoundUp(height, step[1]);
		layout[2] = RoundUp(cw, step[2]);
		layout[3] = RoundUp(ch, step[3]);
		// For 1920x1080 the first two rows need 3133440 bytes (1088 luma rows). A tight buffer of
		// 3110400 bytes is too small for those, and the 8, 8, 4, 4 row matches it exactly with
		// 1080 luma and 540 chroma rows.
		uint64_t need = (uint64_t)layout[0] * layout[1] + 2 * (uint64_t)layout[2] * layout[3];
		if (need <= length)
			return true;
	}
	return false;
}

// Reads samples until the one of MfCurrentFrame and copies its planes into
// MfYPlane and MfUVPlane; 0, or -1.
int ReadPlanes(MovieRecord *movie)
{
	IMFSample *sample = NULL;
	IMFMediaBuffer *buffer = NULL;
	int result = -1;
	const DWORD video = (DWORD)MF_SOURCE_READER_FIRST_VIDEO_STREAM;
	uint64_t numerator = movie->MfFrameRateNumerator, denominator = movie->MfFrameRateDenominator;
	// Frames per second with 12 fractional bits: 30000/1001 becomes 122757. A zero denominator
	// gives a rate of 0.
	uint64_t rate = denominator != 0 ? numerator * 4096 / denominator : 0;
	// Samples before the wanted frame are decoded and dropped, so catching up by several frames
	// takes several reads within one call.
	while (movie->MfSampleFrame < movie->MfCurrentFrame)
	{
		ReleaseCom(&sample);
		DWORD flags = 0;
		LONGLONG time = 0;
		if (FAILED(movie->MfReader->ReadSample(video, 0, NULL, &flags, &time, &sample)))
			goto done;
		// The reader only reports a changed type here; any sample that came along is dropped and
		// reading goes on.
		if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)
		{
			ReleaseCom(&sample);
			continue;
		}
		if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == NULL)
			goto done;
		movie->MfSampleTime = time;
		// A quarter frame is added because sample times are rounded to 100 ns. At 30 fps frame 1
		// starts at 333333, which alone would compute to just under 1 and count as frame 0; with
		// 83333 added it gives 1.25, so frame 1.
		movie->MfSampleFrame = (int32_t)MulDiv64((uint64_t)(time + movie->FrameTime / 4), rate,
		                                         4096 * (uint64_t)HundredNsPerSecond);
	}
	// sample is still null when the loop did not run, that is, when the wanted frame had been read
	// before.
	if (sample == NULL || FAILED(sample->GetBufferByIndex(0, &buffer)))
		goto done;
	{
		BYTE *data = NULL;
		DWORD length = 0;
		if (FAILED(buffer->Lock(&data, NULL, &length)))
			goto done;
		uint32_t layout[4];
		if (!FindIyuvLayout(movie->MfVideoWidth, movie->MfVideoHeight, length, layout))
		{
			buffer->Unlock();
			goto done;
		}
		const uint8_t *luma = data;
		// IYUV stores the three planes one after another: luma, U, V. Both offsets use the padded
		// sizes from the layout and not the visible ones.
		const uint8_t *u = luma + (size_t)layout[0] * layout[1];
		const uint8_t *v = u + (size_t)layout[2] * layout[3];
		// Equal pitches allow one copy of the whole plane. Otherwise each row is copied by itself,
		// and the padding at its end is left behind.
		if ((int32_t)layout[0] == movie->MfYPitch)
			memcpy(movie->MfYPlane, luma, (size_t)movie->MfYPitch * movie->MfYHeight);
		else
			for (int y = 0; y < movie->MfYHeight; y++)
				memcpy(movie->MfYPlane + (size_t)y * movie->MfYPitch, luma + (size_t)y * layout[0],
				       (size_t)movie->MfYWidth);
		for (int y = 0; y < movie->MfUVHeight; y++)
		{
			uint8_t *out = movie->MfUVPlane + (size_t)y * movie->MfUVPitch;
			const uint8_t *uRow = u + (size_t)y * layout[2], *vRow = v + (size_t)y * layout[2];
			for (int x = 0; x < movie->MfUVWidth; x++)
			{
				// U and V are woven into one plane of byte pairs, so that they can be delivered as
				// a single two-channel graph.
				out[x * 2] = uRow[x];
				out[x * 2 + 1] = vRow[x];
			}
		}
		if (FAILED(buffer->Unlock()))
			goto done;
	}
	result = 0;
done:
	// Every exit passes here; ReleaseCom skips what was never obtained.
	ReleaseCom(&buffer);
	ReleaseCom(&sample);
	return result;
}

// The current frame delivered the way the graphics can show it.
void DeliverCurrentFrame(MovieRecord *movie)
{
	// With shaders the planes are delivered, without them the converted image. A form that has
	// already been delivered for this frame is not made again.
	if (ShadersUsable())
	{
		if (!movie->MfPlanesDelivered)
			ReadMovieFrameMediaFoundation(movie, 0, 1, 0);
	}
	else if (!movie->MfImageDelivered)
		ReadMovieFrameMediaFoundation(movie, 1, 0, 0);
}

void SetSoundPosition(MovieRecord *movie)
{
	// A handle of -1 means that the movie has no sound.
	if (movie->MfSoundHandle == -1)
		return;
	// A playing sound is stopped for the move and then started again from the new place; one that
	// is not playing just gets its position.
	if (movie->IsPlaying)
		Sound_Stop(movie->MfSoundHandle, 0);
	Sound_SetPlayPositionMs(movie->MfPlayTimeUs / 1000, movie->MfSoundHandle);
	if (movie->IsPlaying)
		Sound_Play(movie->MfSoundHandle, ZQ_MOVIE_PLAY_BACK, 0);
}

int64_t FrameStartUs(const MovieRecord *movie, int32_t frame)
{
	// A rate with numerator 0 is unknown, and dividing by it must be avoided. At 30000/1001, frame
	// 30 starts at 1001000 microseconds.
	if (movie->MfFrameRateNumerator == 0)
		return 0;
	return (int64_t)frame * movie->MfFrameRateDenominator * 1000000 / movie->MfFrameRateNumerator;
}

// A reader that refuses the IYUV type as asked (with attributes its own
// types lack) may still offer IYUV, or I420 with the same layout, among the
// stream's own types: that one becomes the output type. 0, or -1.
int UseNativePlanarType(MovieRecord *movie)
{
	const DWORD video = (DWORD)MF_SOURCE_READER_FIRST_VIDEO_STREAM;
	GUID i420 = MFVideoFormat_IYUV;
	// I420 differs from the IYUV GUID in its first field alone, which holds the four-character
	// code.
	i420.Data1 = MAKEFOURCC('I', '4', '2', '0');
	IMFMediaType *type = NULL;
	// The reader's own types are tried in its order until GetNativeMediaType fails past the last
	// one.
	for (DWORD i = 0; SUCCEEDED(movie->MfReader->GetNativeMediaType(video, i, &type)); i++)
	{
		GUID subtype = GUID_NULL;
		type->GetGUID(MF_MT_SUBTYPE, &subtype);
		if ((subtype == MFVideoFormat_IYUV || subtype == i420) &&
		    SUCCEEDED(movie->MfReader->SetCurrentMediaType(video, NULL, type)))
		{
			ReleaseCom(&movie->MfOutputType);
			// The reference in type moves into the record here, so it is not released in this
			// branch. Types that do not fit are released before the next turn.
			movie->MfOutputType = type;
			return 0;
		}
		ReleaseCom(&type);
	}
	return -1;
}

// Moves the play clock, works out the frame that is due, and seeks or steps to it. At the end it
// loops or halts. The callback runs in each case, also when the movie is halted and when the frame
// stays the same.
void UpdateMediaFoundation(MovieRecord *movie)
{
	if (!movie->IsHalted)
	{
		int64_t now = (int64_t)System_GetTimeUs();
		// The time since the last update is scaled and added, and the clock is then set to now. A
		// change of speed therefore affects only the time after it and causes no jump.
		movie->MfPlayTimeUs += Movie_ScaleBySpeed(now - movie->MfClockUs, movie->MfSpeed);
		movie->MfClockUs = now;
		// Frames per second with 16 fractional bits, the form handed to Movie_FrameAtTime; 30 fps
		// is 1966080.
		uint64_t rate = movie->MfFrameRateDenominator != 0
		                    ? (uint64_t)movie->MfFrameRateNumerator * 65536 / movie->MfFrameRateDenominator
		                    : 0;
		int32_t frame = Movie_FrameAtTime(movie->MfPlayTimeUs, rate);
		int32_t count = movie->MfFrameCount;
		bool loop = (movie->PlayType & ZQ_MOVIE_PLAY_LOOP_BIT) != 0;
		// Past the end a looping movie wraps and any other stays on its last frame: with 100
		// frames, frame 205 becomes 5 or 99.
		if (count > 0 && (frame >= count || frame < 0))
			frame = loop ? (int32_t)((uint32_t)frame % (uint32_t)count) : count - 1;
		if (frame != movie->MfCurrentFrame)
		{
			movie->NewFrame = 1;
			// The reader only runs forward, so an earlier frame, as after a loop, needs a seek.
			// The seek also sets the play time and the sound to that frame.
			if (frame < movie->MfCurrentFrame)
				Movie_SeekFramePlatform(movie, frame);
			else
			{
				int step = frame - movie->MfCurrentFrame;
				if (step == 2 && movie->FrameTime / 10 != 0)
				{
					int64_t q = (movie->FrameChangeTimeUs + movie->FrameTime / 100 - now) / (movie->FrameTime / 10);
					if (q < 2)
						step = 1;
				}
				Movie_StepFramesMediaFoundation(movie, step);
			}
			movie->FrameChangeTimeUs = now;
		}
		else if (frame >= count - 1 && !loop)
		{
			// On the last frame the movie keeps counting as playing until its sound has ended too,
			// so that a longer audio track is not cut off.
			if (movie->MfSoundHandle == -1 || Sound_IsPlaying(movie->MfSoundHandle) != 1)
			{
				movie->IsPlaying = 0;
				movie->IsHalted = 1;
			}
		}
	}
	else
		DeliverCurrentFrame(movie);
	if (movie->UpdateCallback != NULL)
		movie->UpdateCallback(movie, movie->CallbackValue);
}

} // namespace

int Movie_IsMediaFoundationStarted(void)
{
	return MediaFoundationStarted;
}

uint32_t Movie_SetPlatformOpenLimit(uint32_t milliseconds)
{
	// The previous limit is returned so that a caller can put it back afterwards.
	uint32_t previous = PlatformOpenLimitMs;
	PlatformOpenLimitMs = milliseconds;
	return previous;
}

int OpenMovieMediaFoundation(MovieRecord *movie, const wchar_t *path, int *width, int *height, int infoOnly,
                             int onLoadingThread)
{
	// Cleared before anything can fail, because the failure path frees these pointers.
	movie->FrameImage.Pixels = NULL;
	movie->MfFrameBuffer = movie->MfYPlane = movie->MfUVPlane = NULL;
	// -1 marks that no sample has been read. It lies below frame 0, so the first delivery reads
	// one.
	movie->MfSampleTime = movie->MfSampleFrame = -1;
	EnsureSystemApisBound();
	if (!MediaFoundationBound())
		return -1;
	if (!MediaFoundationStarted)
	{
		if (FAILED(SystemApiTable.MFStartup(MF_VERSION, MFSTARTUP_FULL)))
			return -1;
		MediaFoundationStarted = 1;
	}
	SetFilePath(movie, path);
	bool timedOut = false;
	if (FAILED(CreateSourceReaderBounded(movie->FilePath, &movie->MfReader, &timedOut)))
	{
		// -2 tells OpenMoviePlatform not to try DirectShow. Retrying with a temporary copy is left
		// out as well, since it could mean waiting the full limit again.
		if (timedOut)
			return -2;
		// Not a plain file (an archive member, say): read it from a copy.
		if (movie->TempFileMade)
			return -1;
		// Opened through the library's file access, which also reaches archive members.
		// Movie_CopyToTempFile then closes the file and points FilePath at the copy for the second
		// attempt.
		FileAccessHandle file = File_StreamOpen(path, 0, 1, 0);
		if (file == 0 || Movie_CopyToTempFile(movie, file, NULL) < 0)
			return -1;
		if (FAILED(CreateSourceReaderBounded(movie->FilePath, &movie->MfReader, &timedOut)))
		{
			movie->MfReader = NULL;
			DeleteTempCopy(movie);
			return timedOut ? -2 : -1;
		}
	}

	const DWORD video = (DWORD)MF_SOURCE_READER_FIRST_VIDEO_STREAM;
	UINT64 size = 0, rate = 0, aspect = 0;
	// Read before an output type is set, so this is the stream's own type with its real size.
	if (FAILED(movie->MfReader->GetCurrentMediaType(video, &movie->MfNativeType)) ||
	    FAILED(movie->MfNativeType->GetUINT64(MF_MT_FRAME_SIZE, &size)))
		goto fail;
	// The frame size attribute packs the width into the upper 32 bits and the height into the
	// lower 32.
	movie->MfVideoWidth = (uint32_t)(size >> 32);
	movie->MfVideoHeight = (uint32_t)size;
	// The upper limit keeps the buffer sizes below within 32 bits: 16384 x 16384 at 4 bytes is
	// 1073741824 bytes.
	if (movie->MfVideoWidth == 0 || movie->MfVideoHeight == 0 || movie->MfVideoWidth > 16384 ||
	    movie->MfVideoHeight > 16384)
		goto fail;
	// For a size query the work ends here: no output type, buffers or sound are made. The reader
	// stays in the record and goes with Movie_TerminatePlatformRecord.
	if (infoOnly)
	{
		if (width != NULL)
			*width = (int)movie->MfVideoWidth;
		if (height != NULL)
			*height = (int)movie->MfVideoHeight;
		movie->FrameImage.Width = (int)movie->MfVideoWidth;
		movie->FrameImage.Height = (int)movie->MfVideoHeight;
		return 0;
	}
	{
		// A missing rate is not an error: it stays 0, and FrameTime takes the default. A missing
		// pixel aspect counts as 1:1.
		if (FAILED(movie->MfNativeType->GetUINT64(MF_MT_FRAME_RATE, &rate)))
			rate = 0;
		if (FAILED(movie->MfNativeType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &aspect)))
			aspect = (1ULL << 32) | 1;
		movie->MfFrameRateNumerator = (uint32_t)(rate >> 32);
		movie->MfFrameRateDenominator = (uint32_t)rate;
		movie->MfPixelAspect[0] = (uint32_t)(aspect >> 32);
		movie->MfPixelAspect[1] = (uint32_t)aspect;
		PROPVARIANT duration;
		PropVariantInit(&duration);
		if (FAILED(movie->MfReader->GetPresentationAttribute((DWORD)MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
		                                                     &duration)))
			goto fail;
		// The duration is in 100 ns units and expected as an unsigned 64-bit value; any other
		// variant type counts as 0.
		movie->MfDuration = duration.vt == VT_UI8 ? (int64_t)duration.uhVal.QuadPart : 0;
		PropVariantClear(&duration);
		movie->StopTime = movie->MfDuration;
		uint64_t numerator = movie->MfFrameRateNumerator, denominator = movie->MfFrameRateDenominator;
		// Partial frames are dropped: 10 seconds at 30000/1001 is 100000000 * 30000 / (1001 *
		// 10000000) = 299. MulDiv64 keeps the product from overflowing, and a zero denominator
		// gives 0 frames.
		movie->MfFrameCount =
			(int32_t)(uint32_t)MulDiv64((uint64_t)movie->MfDuration, numerator, denominator * HundredNsPerSecond);

		if (FAILED(SystemApiTable.MFCreateMediaType(&movie->MfOutputType)) ||
		    FAILED(movie->MfOutputType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
		    FAILED(movie->MfOutputType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV)) ||
		    FAILED(movie->MfOutputType->SetUINT32(MF_MT_DEFAULT_STRIDE, movie->MfVideoWidth)) ||
		    FAILED(movie->MfOutputType->SetUINT64(MF_MT_FRAME_RATE, rate)) ||
		    FAILED(movie->MfOutputType->SetUINT64(MF_MT_FRAME_SIZE, size)) ||
		    FAILED(movie->MfOutputType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1)) ||
		    FAILED(movie->MfOutputType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, aspect)) ||
		    (FAILED(movie->MfReader->SetCurrentMediaType(video, NULL, movie->MfOutputType)) &&
		     UseNativePlanarType(movie) < 0))
			goto fail;
		// The length of one frame in 100 ns units: 30000/1001 gives 333666.
		movie->FrameTime = numerator != 0 ? (int64_t)(denominator * HundredNsPerSecond / numerator) : DefaultFrameTime;

		int w = (int)movie->MfVideoWidth, h = (int)movie->MfVideoHeight;
		// Four bytes per pixel, rounded up to a multiple of 16: a width of 1366 needs 5464 bytes
		// and gets 5472.
		int pitch = (w * 4 + 15) / 16 * 16;
		movie->MfSpeed = 1.0;
		movie->CopyMode = 0;
		movie->MfYWidth = w;
		movie->MfYHeight = h;
		movie->MfYPitch = (w + 15) / 16 * 16;
		movie->MfUVWidth = w / 2;
		movie->MfUVHeight = h / 2;
		// Half as many chroma samples at two bytes each take no more room than a luma row, so the
		// same pitch serves both planes.
		movie->MfUVPitch = movie->MfYPitch;
		movie->MfFrameBuffer = (uint8_t *)Mem_AllocZero((uint32_t)pitch * h, __FILE__, __LINE__);
		movie->MfYPlane = (uint8_t *)Mem_AllocZero((uint32_t)movie->MfYPitch * h, __FILE__, __LINE__);
		// The extra row keeps the buffer from being empty for a movie one pixel high, whose halved
		// height is 0.
		movie->MfUVPlane =
			(uint8_t *)Mem_AllocZero((uint32_t)movie->MfUVPitch * (movie->MfUVHeight + 1), __FILE__, __LINE__);
		if (movie->MfFrameBuffer == NULL || movie->MfYPlane == NULL || movie->MfUVPlane == NULL)
			goto fail;
		movie->FrameImage.Width = w;
		movie->FrameImage.Height = h;
		movie->FrameImage.Pitch = pitch;
		movie->FrameImage.Pixels = movie->MfFrameBuffer;
		// The pixels belong to MfFrameBuffer and are freed with it by ReleaseMediaFoundation, not
		// as part of the image.
		movie->FramePixelsBorrowed = 1;
		Color_DefineXrgb8(&movie->FrameImage.Color);
		movie->CurrentImage = &movie->FrameImage;
		if (width != NULL)
			*width = w;
		if (height != NULL)
			*height = h;

		SoundLoadParams params;
		Sound_GetDefaultLoadParam(&params);
		params.libraryOwned = 1;
		params.vorbisVariant = 1;
		params.skipFlags = -65;
		params.createKind = 3;
		// The sound is loaded from the same path as the picture, which is the temporary copy if
		// one was made. A result of -1 does not fail the open; the movie just plays silently.
		movie->MfSoundHandle = Sound_CreateFromFile(&params, movie->FilePath, 1, -1, 0, onLoadingThread);
		movie->MfImageDelivered = movie->MfPlanesDelivered = 0;
		movie->MfCurrentFrame = 0;
		// The first frame is delivered as part of opening, as planes when shaders are usable and
		// otherwise as an image.
		ReadMovieFrameMediaFoundation(movie, !ShadersUsable(), ShadersUsable(), onLoadingThread);
		return 0;
	}
fail:
	// Reached with any mix of interfaces and buffers in place; the release handles the empty ones.
	ReleaseMediaFoundation(movie);
	// Nothing else reads the copy; the DirectShow attempt makes its own.
	DeleteTempCopy(movie);
	return -1;
}

// Brings the current frame into the forms asked for: plane graphs for shader drawing, an XRGB
// image otherwise. Decoding happens at most once per frame, since the planes stay in the record
// and the second form can be made from them later.
int ReadMovieFrameMediaFoundation(MovieRecord *movie, int toImage, int toPlanes, int onLoadingThread)
{
	if (movie->MfReader == NULL)
		return -1;
	// Each delivered flag stands for the current frame. If the forms asked for are already there,
	// nothing is read or converted.
	if (!(toPlanes && !movie->MfPlanesDelivered) && !(toImage && !movie->MfImageDelivered))
		return 0;
	if (movie->MfSampleFrame < movie->MfCurrentFrame && ReadPlanes(movie) < 0)
		return -1;
	// The planes need a shader version of at least 2.0 to be combined. Below that they are not
	// delivered, and their flag stays clear.
	if (toPlanes && GetUsableShaderVersion() >= 200)
	{
		Movie_DeliverPlaneGraph(&movie->YPlaneGraph, movie->MfYPlane, movie->MfYWidth, movie->MfYHeight,
		                        movie->MfYPitch, 1, onLoadingThread);
		Movie_DeliverPlaneGraph(&movie->UVPlaneGraph, movie->MfUVPlane, movie->MfUVWidth, movie->MfUVHeight,
		                        movie->MfUVPitch, 2, onLoadingThread);
		movie->MfPlanesDelivered = 1;
	}
	if (toImage && !movie->MfImageDelivered)
	{
		// The frame is dressed as a Theora slot so that the same conversion serves both back ends.
		// The slot only points at the record's planes and owns nothing.
		TheoraFrameSlot planes;
		memset(&planes, 0, sizeof(planes));
		planes.YPlane = movie->MfYPlane;
		planes.UVPlane = movie->MfUVPlane;
		planes.YWidth = movie->MfYWidth;
		planes.YHeight = movie->MfYHeight;
		planes.YPitch = movie->MfYPitch;
		// The conversion gets at least one chroma sample each way, as a movie one pixel wide or
		// high halves to 0.
		planes.UVWidth = movie->MfUVWidth > 0 ? movie->MfUVWidth : 1;
		planes.UVHeight = movie->MfUVHeight > 0 ? movie->MfUVHeight : 1;
		planes.UVPitch = movie->MfUVPitch;
		Movie_ConvertPlanesToXrgb(&planes, &movie->FrameImage);
		movie->MfImageDelivered = 1;
	}
	return 0;
}

int Movie_StepFramesMediaFoundation(MovieRecord *movie, int n)
{
	if (n <= 0)
		return 0;
	movie->MfCurrentFrame += n;
	// The last sample read can lie ahead of the frame counter when the stream leaves out frames.
	// Its picture then stays on show, and the flags must not be cleared.
	if (movie->MfSampleFrame >= movie->MfCurrentFrame)
		return 0;
	// Clearing the flags is what makes the next line read and deliver; with them set it would
	// return at once.
	movie->MfImageDelivered = movie->MfPlanesDelivered = 0;
	ReadMovieFrameMediaFoundation(movie, !ShadersUsable(), ShadersUsable(), 0);
	return 0;
}

// ---------------------------------------------------------------------------
// DirectShow

namespace
{

// The graph builder goes last, after the interfaces that were queried from it.
void ReleaseGraphInterfaces(MovieRecord *movie)
{
	ReleaseCom(&movie->BasicAudio);
	ReleaseCom(&movie->MediaSeeking);
	ReleaseCom(&movie->MediaControl);
	ReleaseCom(&movie->GraphBuilder);
}

void ReleaseDirectShow(MovieRecord *movie)
{
	ReleaseGraphInterfaces(movie);
	// After the graph: the renderer goes with the record's reference.
	MovieRender_Release(movie->RendererFilter);
	movie->RendererFilter = NULL;
}

// Common exit of a failed open: drops the graph, logs one line and returns -1 for the caller to
// pass on. The renderer filter stays in the record and is released with it by
// Movie_TerminatePlatformRecord.
int DirectShowFailed(MovieRecord *movie, const wchar_t *message, const wchar_t *path)
{
	ReleaseGraphInterfaces(movie);
	// One line of at most 255 characters.
	wchar_t text[256];
	// Messages without a path bring their own line break; with a path, one is added after it.
	int length = 0;
	for (const wchar_t *part : {message, path, path != NULL ? L"\n" : NULL})
		for (int i = 0; part != NULL && part[i] != 0 && length < 255; i++)
			text[length++] = part[i];
	// A text that was cut at 255 characters may have lost its line break, so the last character is
	// replaced by one.
	if (path != NULL && length == 255)
		text[254] = L'\n';
	text[length] = 0;
	Log_AddTextW(text);
	return -1;
}

// FrameImage's colour format for the renderer's sample format.
void DefineFrameFormat(MovieRecord *movie, const MovieRenderState *r)
{
	ColorData *color = &movie->FrameImage.Color;
	switch (r->SampleFormat)
	{
	case ZQ_MOVIERENDER_RGB24:
		Color_DefineRgb24(color);
		break;
	case ZQ_MOVIERENDER_RGB565:
		Color_DefineR5G6B5(color);
		break;
	case ZQ_MOVIERENDER_RGB555:
		Color_DefineX1R5G5B5(color);
		break;
	case ZQ_MOVIERENDER_RGB8:
		// The sample's palette is copied into the image with full alpha, since RGBQUAD entries
		// carry none.
		Color_DefinePal8(color, 0);
		for (int i = 0; i < 256; i++)
		{
			color->Palette[i].Blue = r->SamplePalette[i].rgbBlue;
			color->Palette[i].Green = r->SamplePalette[i].rgbGreen;
			color->Palette[i].Red = r->SamplePalette[i].rgbRed;
			color->Palette[i].Alpha = 255;
		}
		break;
	case ZQ_MOVIERENDER_RGB32:
		// The fourth byte counts as alpha only when the movie was opened to keep it; otherwise the
		// frame is treated as opaque XRGB.
		if (movie->OpenParams.MovieOpenKeepAlpha)
		{
			Color_DefineArgb8(color);
			break;
		}
		// fall through
	default:
		Color_DefineXrgb8(color);
		break;
	}
}

// Points FrameImage at the renderer's own buffer without copying. Both callers hold the renderer's
// lock, because its size, format and buffer belong to the filter.
void DescribeFrame(MovieRecord *movie, const MovieRenderState *r)
{
	movie->FrameImage.Width = r->Width;
	movie->FrameImage.Height = r->Height;
	movie->FrameImage.Pitch = r->Pitch;
	movie->FrameImage.Pixels = r->FrameBuffer;
	movie->FramePixelsBorrowed = 1;
	DefineFrameFormat(movie, r);
	movie->CurrentImage = &movie->FrameImage;
}

// The newest frame to the graph, and the stop or loop at the end. The
// renderer stays locked while the graph reads its buffers.
void UpdateDirectShow(MovieRecord *movie)
{
	MovieRenderState *r = MovieRender_Lock(movie->RendererFilter);
	if (r->NewFrame)
	{
		movie->NewFrame = 1;
		// Cleared while the lock is held, so that a frame arriving after the unlock raises the
		// flag again and is not missed.
		r->NewFrame = 0;
		// Without a callback nobody takes the picture, so it is not prepared; NewFrame is still
		// reported.
		if (movie->UpdateCallback != NULL)
		{
			// A renderer without a luma plane delivers RGB, which is described in place. Otherwise
			// the two planes go to their graphs, as with Media Foundation.
			if (r->FrameBuffer != NULL && r->YPlane == NULL)
			{
				DescribeFrame(movie, r);
				movie->UpdateCallback(movie, movie->CallbackValue);
			}
			else if (r->YPlane != NULL)
			{
				Movie_DeliverPlaneGraph(&movie->YPlaneGraph, r->YPlane, r->YWidth, r->YHeight, r->YPitch, 1, 0);
				Movie_DeliverPlaneGraph(&movie->UVPlaneGraph, r->UVPlane, r->UVWidth, r->UVHeight, r->UVPitch, 2, 0);
				movie->UpdateCallback(movie, movie->CallbackValue);
			}
		}
	}
	MovieRender_Unlock(movie->RendererFilter);
	if (movie->MediaSeeking == NULL || movie->MediaControl == NULL)
		return;
	LONGLONG position = 0;
	// Position and StopTime are both in 100 ns media time. A failed query counts as not yet at the
	// end.
	if (FAILED(movie->MediaSeeking->GetCurrentPosition(&position)) || position < movie->StopTime)
		return;
	if (movie->PlayType & ZQ_MOVIE_PLAY_LOOP_BIT)
	{
		// Looping seeks back to 0 and runs the graph again; the stop position is left as it was.
		LONGLONG start = 0;
		movie->MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, AM_SEEKING_NoPositioning);
		movie->MediaControl->Run();
	}
	else
	{
		movie->MediaControl->Pause();
		movie->IsPlaying = 0;
		movie->IsHalted = 1;
	}
}

} // namespace

int OpenMovieDirectShow(MovieRecord *movie, const wchar_t *path, int *width, int *height, int, int, int)
{
	movie->FrameImage.Pixels = NULL;
	EnsureSystemApisBound();
	if (FAILED(CreateComObjectOnMainThread(CLSID_FilterGraph, NULL, CLSCTX_INPROC, IID_IGraphBuilder,
	                                       (void **)&movie->GraphBuilder, NULL)))
	{
		movie->GraphBuilder = NULL;
		return DirectShowFailed(movie, L"CoCreateInstance Error : CLSID_FilterGraph\n", NULL);
	}
	HRESULT created = E_FAIL;
	movie->RendererFilter = MovieRender_Create(NULL, &created);
	// The renderer is added before RenderFile, which prefers filters already in the graph. That is
	// how the video ends up here and not in a window.
	if (movie->RendererFilter == NULL ||
	    FAILED(movie->GraphBuilder->AddFilter(MovieRender_GetFilter(movie->RendererFilter), L"MovieRenderer")))
		return DirectShowFailed(movie, L"Could not add renderer filter to graph!\n", NULL);
	if (FAILED(movie->GraphBuilder->QueryInterface(IID_IBasicAudio, (void **)&movie->BasicAudio)))
	{
		// Cleared after a failed query so that ReleaseGraphInterfaces does not release it.
		movie->BasicAudio = NULL;
		return DirectShowFailed(movie, L"QueryInterface Error : IID_IBasicAudio\n", NULL);
	}
	if (FAILED(movie->GraphBuilder->QueryInterface(IID_IMediaControl, (void **)&movie->MediaControl)))
	{
		movie->MediaControl = NULL;
		return DirectShowFailed(movie, L"QueryInterface Error : IID_IMediaControl\n", NULL);
	}
	if (FAILED(movie->GraphBuilder->QueryInterface(IID_IMediaSeeking, (void **)&movie->MediaSeeking)))
	{
		movie->MediaSeeking = NULL;
		return DirectShowFailed(movie, L"QueryInterface Error : IID_IMediaSeeking\n", NULL);
	}
	SetFilePath(movie, path);
	const wchar_t *openError = L"Movie File Open Error : ";
	FileAccessHandle file = File_StreamOpen(path, 0, 1, 0);
	if (file == 0)
		return DirectShowFailed(movie, openError, path);
	// DirectShow opens files by path and cannot see into an archive, so such a movie is first
	// copied to a temporary file.
	if (File_IsStreamInArchive(file) == 1)
	{
		if (movie->TempFileMade)
		{
			File_StreamClose((void *)file);
			return DirectShowFailed(movie, openError, path);
		}
		// The copy keeps the original extension, which DirectShow can use to choose a source
		// filter.
		wchar_t base[ZQ_MOVIE_PATH_LENGTH], extension[64];
		File_SplitNameExtW(movie->FilePath, base, (int)sizeof(base), extension, (int)sizeof(extension));
		if (Movie_CopyToTempFile(movie, file, extension[0] != 0 ? extension : NULL) < 0)
			return DirectShowFailed(movie, openError, path);
		if (FAILED(movie->GraphBuilder->RenderFile(movie->FilePath, NULL)))
		{
			DeleteTempCopy(movie);
			return DirectShowFailed(movie, openError, path);
		}
	}
	else
	{
		// A plain file was opened here only to learn that it exists and is not in an archive;
		// DirectShow then opens it by path itself.
		File_StreamClose((void *)file);
		if (FAILED(movie->GraphBuilder->RenderFile(movie->FilePath, NULL)))
			return DirectShowFailed(movie, openError, path);
	}

	LONGLONG stop = 0, frames = 0, duration = 0;
	movie->MediaSeeking->GetStopPosition(&stop);
	movie->StopTime = stop;
	// Switching to the frame format makes the same stop query return a frame count. Media time
	// must be set again afterwards, because later positions are given in it.
	if (SUCCEEDED(movie->MediaSeeking->SetTimeFormat(&TIME_FORMAT_FRAME)))
	{
		movie->MediaSeeking->GetStopPosition(&frames);
		movie->MediaSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
	}
	movie->MediaSeeking->GetDuration(&duration);
	int32_t count = (int32_t)frames;
	// A stop time of 100000000 with 300 frames gives 333333. When the frame count or duration is
	// 0, the default avoids a division by zero.
	movie->FrameTime = duration == 0 || count == 0 ? DefaultFrameTime : movie->StopTime / count;

	// The lock is held while the renderer's size and format are read; the copied values are used
	// after it.
	MovieRenderState *r = MovieRender_Lock(movie->RendererFilter);
	DescribeFrame(movie, r);
	MovieRender_Unlock(movie->RendererFilter);
	if (width != NULL)
		*width = movie->FrameImage.Width;
	if (height != NULL)
		*height = movie->FrameImage.Height;
	return 0;
}

// ---------------------------------------------------------------------------
// Platform operations

int OpenMoviePlatform(MovieRecord *movie, const MovieOpenParams *, const wchar_t *path, int *width, int *height,
                      int mode, int infoOnly, int onLoadingThread)
{
	movie->TempFileMade = 0;
	int opened = OpenMovieMediaFoundation(movie, path, width, height, infoOnly, onLoadingThread);
	// A file whose open did not return in time is not tried again: DirectShow
	// reads it through the same decoders.
	if (opened != -1)
		return opened == 0 ? 0 : -1;
	movie->TempFileMade = 0;
	return OpenMovieDirectShow(movie, path, width, height, mode, infoOnly, onLoadingThread);
}

int Movie_PausePlatform(MovieRecord *movie, int)
{
	if (movie->MfReader != NULL)
	{
		// The last update before the stop, as for a Theora movie.
		Movie_UpdateFrame(movie->Header.Handle, 0);
		if (movie->MfSoundHandle != -1)
			Sound_Stop(movie->MfSoundHandle, 0);
		return 0;
	}
	// Neither back end has an open movie in this record.
	if (movie->MediaControl == NULL)
		return -1;
	movie->MediaControl->Pause();
	return 0;
}

int Movie_ResumePlatform(MovieRecord *movie, int, int)
{
	if (movie->MfReader != NULL)
	{
		DeliverCurrentFrame(movie);
		if (movie->MfSoundHandle != -1)
			Sound_Play(movie->MfSoundHandle, ZQ_MOVIE_PLAY_BACK, 0);
		// The clock restarts now, so the time spent paused is not counted. The play time goes back
		// to the start of the current frame, which the sound was left near.
		movie->MfClockUs = (int64_t)System_GetTimeUs();
		movie->MfPlayTimeUs = FrameStartUs(movie, movie->MfCurrentFrame);
		return 0;
	}
	if (movie->MediaControl != NULL)
		movie->MediaControl->Run();
	return 0;
}

int Movie_SeekFramePlatform(MovieRecord *movie, int frame)
{
	if (movie->MfReader != NULL)
	{
		// Frames outside 0 to MfFrameCount - 1 are refused before anything changes.
		if (frame < 0 || frame >= movie->MfFrameCount)
			return -1;
		// The middle of the frame: its start, rounded down to 100 ns, lies
		// in the frame before whenever it is not exact, and the reader
		// delivers the sample that holds the position.
		PROPVARIANT position;
		PropVariantInit(&position);
		position.vt = VT_I8;
		// At 30 fps frame 1 covers 333333 to 666666, and (1 * 2 + 1) * 10000000 / (2 * 30) gives
		// 500000, its middle.
		position.hVal.QuadPart = movie->MfFrameRateNumerator != 0
		                             ? (LONGLONG)(((uint64_t)frame * 2 + 1) * movie->MfFrameRateDenominator *
		                                          HundredNsPerSecond / (2 * (uint64_t)movie->MfFrameRateNumerator))
		                             : 0;
		if (FAILED(movie->MfReader->SetCurrentPosition(GUID_NULL, position)))
			return -1;
		movie->MfCurrentFrame = frame;
		movie->MfPlayTimeUs = FrameStartUs(movie, frame);
		// What was read before belongs to the old position. Setting the sample back to -1 makes
		// the next delivery read from the new one.
		movie->MfSampleTime = movie->MfSampleFrame = -1;
		movie->MfImageDelivered = movie->MfPlanesDelivered = 0;
		// Must follow the new MfPlayTimeUs, from which the sound position is taken.
		SetSoundPosition(movie);
		return 0;
	}
	if (movie->MediaSeeking != NULL)
	{
		// The half frame aims at the middle here too: with a FrameTime of 333333, frame 10 seeks
		// to 3499996.
		LONGLONG position = (LONGLONG)((double)movie->FrameTime * (frame + 0.5));
		movie->MediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, NULL,
		                                  AM_SEEKING_NoPositioning);
		return 0;
	}
	return -1;
}

int Movie_UpdatePlatform(MovieRecord *movie, int)
{
	if (movie->MfReader != NULL)
		UpdateMediaFoundation(movie);
	if (movie->GraphBuilder != NULL && movie->RendererFilter != NULL)
		UpdateDirectShow(movie);
	return 0;
}

int Movie_TerminatePlatformRecord(MovieRecord *movie)
{
	// Neither -1 (no sound) nor 0 (not set) is a handle to delete. The field is then cleared, so
	// that a second call deletes nothing.
	if (movie->MfSoundHandle > 0)
		Handle_Delete(movie->MfSoundHandle, 0, 0);
	movie->MfSoundHandle = 0;
	ReleaseMediaFoundation(movie);
	ReleaseDirectShow(movie);
	// The copy goes last: the reader and the graph held it open until now.
	DeleteTempCopy(movie);
	return 0;
}

int Movie_TerminatePlatform(void)
{
	if (MediaFoundationStarted)
	{
		// Cleared along with the shutdown, so that a movie opened later starts Media Foundation
		// again.
		MediaFoundationStarted = 0;
		SystemApiTable.MFShutdown();
	}
	return 0;
}
