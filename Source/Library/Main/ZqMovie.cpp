// ZqMovie.cpp
// Movie handles: the open that picks a decoder, deletion, pause-all and
// resume-all, and the frame timing of Theora movies.

#include "ZqMovie.h"

#include "ZqFile.h"
#include "ZqImageLoad.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqMovieWin.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"

#include <string.h>

namespace
{

// Set only once the handle type is registered, so a failed start leaves it 0. It turns away a
// second start, a stop without a start, and pause-all or resume-all outside the module's life.
int Started = 0;
const MovieOpenParams DefaultOpenParams = {0, 0, 0};

inline HandleTypeRecord *MovieType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE);
}

// The record of a live movie handle once its loads have finished.
MovieRecord *GetMovie(int32_t handle)
{
	return (MovieRecord *)Handle_GetLoadedRecord(MovieType(), handle, 0);
}

// Closes the stream with the function family that opened it. Clearing the pointer makes a second
// call do nothing, which matters because a failed open closes the stream before the record is
// deleted.
void CloseStream(MovieRecord *movie)
{
	if (movie->Stream == NULL)
		return;
	if (movie->StreamIsMemory)
		File_MemStreamClose(movie->Stream);
	else
		File_StreamClose(movie->Stream);
	movie->Stream = NULL;
}

// Loads the Theora movie's Vorbis track as a stream sound; -1 without one.
int32_t LoadSoundTrack(const wchar_t *path, const void *image, int size, int onLoadingThread)
{
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	params.libraryOwned = 1;
	params.createKind = path != NULL ? 3 : 2;
	params.skipFlags = -3;
	params.vorbisVariant = 1;
	if (path != NULL)
		return Sound_CreateFromFile(&params, path, 1, -1, 0, onLoadingThread);
	return Sound_CreateFromMemImage(&params, 1, -1, image, size, 1, -1, 0, onLoadingThread);
}

// Tries the Theora decoder on the file, or on the memory image when path is NULL. A return of -1
// leaves no stream open, so Movie_OpenHandle can offer the same record to the platform back end.
int OpenTheora(MovieRecord *movie, const wchar_t *path, const void *image, int size, int *width, int *height,
               int infoOnly, int onLoadingThread)
{
	const StreamFunctions *functions;
	if (path != NULL)
	{
		FileAccessHandle file = File_StreamOpen(path, 0, 1, 0);
		if (file == 0)
			return -1;
		movie->Stream = (void *)file;
		movie->StreamIsMemory = 0;
		functions = File_GetFileStreamTable();
	}
	else
	{
		if (image == NULL || size <= 0 || (movie->Stream = File_MemStreamOpen(image, (uint32_t)size)) == NULL)
			return -1;
		movie->StreamIsMemory = 1;
		functions = File_GetMemStreamTable();
	}
	int noPlanes = movie->OpenParams.MovieOpenNoPlanes;
	movie->Theora = Movie_TheoraOpen(functions, movie->Stream, 20, noPlanes, noPlanes, NULL);
	if (movie->Theora == NULL)
	{
		movie->FrameShown = 0;
		CloseStream(movie);
		return -1;
	}

	TheoraMovieInfo info;
	Movie_TheoraGetInfo(movie->Theora, &info);
	movie->Width = info.Width;
	movie->Height = info.Height;
	if (width != NULL)
		*width = info.Width;
	if (height != NULL)
		*height = info.Height;
	movie->FrameRate = info.FrameRate;
	// Length is the time of one frame times the frame count: 250 frames at 25 per second give 40 *
	// 250 = 10000 ms.
	movie->LengthMs = (int32_t)(1000.0 / info.FrameRate * info.FrameCount);
	if (infoOnly)
		movie->SoundHandle = -1;
	else
	{
		movie->SoundHandle = LoadSoundTrack(path, image, size, onLoadingThread);
		movie->SoundLengthMs = movie->SoundHandle >= 0 ? (int32_t)Sound_GetLengthMs(movie->SoundHandle) : 0;
		// With a 12000 ms track on a 10000 ms movie this is 1, and AdvanceTheora then does not
		// restart the sound when the picture wraps. A movie without a track has length 0 here and
		// so gets 0.
		movie->SoundOutlastsMovie = movie->SoundLengthMs > movie->LengthMs ? 1 : 0;
	}
	movie->Speed = 1.0;
	movie->IsTheora = 1;
	// The image belongs to the decoder; the record only points at it and must not use it after
	// Movie_TheoraClose.
	movie->CurrentImage = Movie_TheoraGetImage(movie->Theora);
	movie->CopyMode = 0;
	return 0;
}

// Whether a file the Theora decoder refused may go to the platform back
// ends. Not an Ogg file (the decoder knows Ogg Theora and has found this
// one damaged), nor a picture (a damaged one: it failed to load as one),
// nor one that cannot be read: the back ends' open of such files may
// never return.
bool MayHandToPlatform(const wchar_t *path)
{
	FileAccessHandle file = File_StreamOpen(path, 0, 1, 0);
	if (file == 0)
		return false;
	unsigned char head[16];
	uint32_t read = File_StreamRead(head, 1, sizeof(head), (void *)file);
	File_StreamClose((void *)file);
	// The length test comes first because a file shorter than four bytes leaves the rest of head
	// unset.
	bool ogg = read >= 4 && memcmp(head, "OggS", 4) == 0;
	return read > 0 && !ogg && !Image_HasPictureSignature(head, read);
}

// The Theora part of the update: the frame due now by the clock.
void AdvanceTheora(MovieRecord *movie)
{
	TheoraMovieInfo info;
	Movie_TheoraGetInfo(movie->Theora, &info);
	int32_t count = info.FrameCount;
	int64_t now = (int64_t)System_GetTimeUs();
	// Only the time since the last update is scaled, so a change of speed affects the time from
	// here on and does not move what has already played.
	movie->PlayTimeUs += Movie_ScaleBySpeed(now - movie->ClockUs, movie->Speed);
	movie->ClockUs = now;

	int32_t frame = Movie_FrameAtTime(movie->PlayTimeUs, (uint64_t)Movie_ToFixed16(movie->FrameRate));
	bool loop = (movie->PlayType & ZQ_MOVIE_PLAY_LOOP_BIT) != 0;
	// Past the end of 300 frames, frame 305 becomes 5 in a looping movie and 299 otherwise.
	// PlayTimeUs itself is not wrapped here. The unsigned remainder also brings a negative frame
	// number into range.
	if (frame >= count || frame < 0)
		frame = loop ? (int32_t)((uint32_t)frame % (uint32_t)count) : count - 1;

	int32_t current = Movie_TheoraGetCurrentFrame(movie->Theora);
	if (frame != current)
	{
		movie->NewFrame = 1;
		int step;
		if (frame < current)
		{
			// The decoder is moved by a count of steps forward, so a wrap runs through the end:
			// from frame 298 to 3 of 300 is 300 - 298 + 3 = 5 steps.
			step = count - current + frame;
			if (!movie->SoundOutlastsMovie && movie->SoundHandle != -1)
				Sound_Play(movie->SoundHandle, 1, 1);
		}
		else
			step = frame - current;
		Movie_TheoraAdvance(movie->Theora, step);
		movie->FrameChangeTimeUs = now;
	}
	else if (frame == count - 1 && !loop)
	{
		// The last frame is already showing, but the movie ends only when its sound has stopped
		// too. IsHalted then keeps Movie_UpdateFrame from advancing it, and the cleared IsPlaying
		// keeps Movie_ResumeAll from starting it again.
		if (movie->SoundHandle == -1 || Sound_IsPlaying(movie->SoundHandle) != 1)
		{
			movie->IsPlaying = 0;
			movie->IsHalted = 1;
		}
	}
}

} // namespace

// ---------------------------------------------------------------------------
// Timing arithmetic

int64_t Movie_ToFixed16(double value)
{
	// 16.16 fixed point, truncated: 1.5 gives 98304 and 29.97 gives 1964113. Only the low 32 bits
	// are kept and sign-extended, so the value must lie from -32768 up to, but not including,
	// 32768.
	return (int64_t)(int32_t)(uint32_t)(int64_t)(value * 65536.0);
}

// The divisor is 65536 * 1000000, which removes the fixed-point scale and the microseconds
// together. At 30 frames per second (1966080), 2000000 us give frame 60. The product is 128 bits
// wide so long play times cannot overflow it, but the result keeps only 32 bits and can come out
// negative, which AdvanceTheora checks for.
int32_t Movie_FrameAtTime(int64_t playTimeUs, uint64_t frameRate16)
{
	if (playTimeUs < 0)
		return 0;
	uint64_t time = (uint64_t)playTimeUs;
	uint32_t product[4];
	uint64_t quotient;
	const uint64_t divisor = 65536000000ULL;
	Math_DivideU128ByU64(Math_MultiplyU64ToU128(&time, &frameRate16, product), &divisor, &quotient);
	return (int32_t)(uint32_t)quotient;
}

// Multiplies by the speed in 16.16 form and divides the scale out again: 10000 us at 0.5 is 10000
// * 32768 / 65536 = 5000. A speed of practically 1 returns the time untouched.
int64_t Movie_ScaleBySpeed(int64_t elapsedUs, double speed)
{
	if (speed >= 0.999999999 && speed <= 1.0000000001)
		return elapsedUs;
	int64_t factor = Movie_ToFixed16(speed);
	// The wide arithmetic is unsigned, so the sign is worked out first and put back at the end.
	// Subtracting from an unsigned 0 gives the magnitude even for the lowest int64_t, where a
	// signed negation would overflow.
	bool negative = (elapsedUs < 0) != (factor < 0);
	uint64_t a = elapsedUs < 0 ? 0 - (uint64_t)elapsedUs : (uint64_t)elapsedUs;
	uint64_t b = factor < 0 ? 0 - (uint64_t)factor : (uint64_t)factor;
	uint32_t product[4];
	uint64_t quotient;
	const uint64_t divisor = 65536;
	Math_DivideU128ByU64(Math_MultiplyU64ToU128(&a, &b, product), &divisor, &quotient);
	return negative ? -(int64_t)quotient : (int64_t)quotient;
}

// ---------------------------------------------------------------------------
// Module

int Movie_InitializeSystem(void)
{
	if (Started)
		return -1;
	if (Handle_RegisterType(ZQ_HANDLETYPE_MOVIE, sizeof(MovieRecord), 100, Movie_InitRecord, Movie_TerminateRecord,
	                        NULL, L"Movie") < 0)
		return -1;
	Started = 1;
	return 0;
}

int Movie_TerminateSystem(void)
{
	if (!Started)
		return -1;
	// The movies' readers and graphs go before Media Foundation shuts down.
	Handle_UnregisterType(ZQ_HANDLETYPE_MOVIE);
	Movie_TerminatePlatform();
	Started = 0;
	return 0;
}

void Movie_GetDefaultOpenParam(MovieOpenParams *params)
{
	*params = DefaultOpenParams;
}

// -1 stands for "no handle" in these fields. Movie_TerminateRecord deletes whatever differs from
// it, so a record whose open failed early must already hold these values.
int Movie_InitRecord(HandleHeader *record)
{
	MovieRecord *movie = (MovieRecord *)record;
	movie->YPlaneGraph = movie->UVPlaneGraph = -1;
	movie->SoundHandle = -1;
	movie->MfSoundHandle = -1;
	return 0;
}

int Movie_TerminateRecord(HandleHeader *record)
{
	MovieRecord *movie = (MovieRecord *)record;
	if (movie->YPlaneGraph != -1)
		Handle_Delete(movie->YPlaneGraph, 0, 0);
	if (movie->UVPlaneGraph != -1)
		Handle_Delete(movie->UVPlaneGraph, 0, 0);
	movie->YPlaneGraph = movie->UVPlaneGraph = -1;
	Movie_TerminatePlatformRecord(movie);
	if (movie->IsTheora)
	{
		// The decoder reads through the stream, so it is closed before the stream is.
		Movie_TheoraClose(movie->Theora);
		CloseStream(movie);
		if (movie->SoundHandle != -1)
			Handle_Delete(movie->SoundHandle, 0, 0);
		movie->SoundHandle = 0;
		movie->Theora = NULL;
		movie->IsTheora = 0;
	}
	if (movie->FrameImage.Pixels != NULL)
	{
		// Borrowed pixels belong to someone else; only the pointer is dropped.
		if (!movie->FramePixelsBorrowed)
			Mem_Free(movie->FrameImage.Pixels);
		movie->FrameImage.Pixels = NULL;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Handles

int32_t Movie_OpenHandle(int32_t graph, const MovieOpenParams *params, const wchar_t *path, const void *image,
                         int size, int *width, int *height, int mode, int infoOnly, int onLoadingThread)
{
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_MOVIE, onLoadingThread, -1);
	if (handle < 0)
		return -1;
	// GetMovie gives a record only after its loads have finished, so the record still being opened
	// is looked up directly.
	MovieRecord *movie = (MovieRecord *)Handle_FindRecord(MovieType(), handle);
	if (movie == NULL)
		return -1;
	movie->GraphHandle = graph;
	movie->OpenParams = params != NULL ? *params : DefaultOpenParams;

	// Theora comes first. The platform back end takes only a path, so a memory image the Theora
	// decoder refuses has failed for good.
	if (OpenTheora(movie, path, image, size, width, height, infoOnly, onLoadingThread) < 0)
	{
		const wchar_t *failure = NULL;
		if (path == NULL)
			failure = L"ムービーファイルオープン処理時に失敗しました";
		else if (!MayHandToPlatform(path) ||
		         OpenMoviePlatform(movie, &movie->OpenParams, path, width, height, mode, infoOnly,
		                           onLoadingThread) < 0)
			failure = L"ムービーファイルオープン処理時にエラーが発生しました";
		if (failure != NULL)
		{
			Log_AddLineUtf16(failure);
			if (onLoadingThread)
				Handle_EndAsyncLoad(handle);
			Movie_DeleteHandle(handle);
			return -1;
		}
		movie->Width = movie->FrameImage.Width;
		movie->Height = movie->FrameImage.Height;
		movie->CurrentImage = &movie->FrameImage;
	}
	// Either decoder leaves the movie at rest. With IsPlaying 0, Movie_ResumeAll passes over it
	// until something has started it.
	movie->NewFrame = 0;
	movie->IsHalted = 1;
	movie->IsPlaying = 0;
	movie->PlayType = ZQ_MOVIE_PLAY_BACK;
	// The load is ended last, when every field is set, because GetMovie may hand the record out
	// from then on.
	if (onLoadingThread)
		Handle_EndAsyncLoad(handle);
	return handle;
}

int Movie_DeleteHandle(int32_t movie)
{
	return Handle_Delete(movie, 0, 0);
}

MovieRecord *Movie_GetHandleRecord(int32_t movie)
{
	return GetMovie(movie);
}

// The callback runs from Movie_UpdateFrame for Theora movies only, after any advance and also
// while the movie is halted. Its result is ignored, and NULL removes it.
int Movie_SetUpdateCallback(int32_t movie, int (*callback)(MovieRecord *movie, int32_t value), int32_t value)
{
	MovieRecord *record = GetMovie(movie);
	if (record == NULL)
		return -1;
	record->UpdateCallback = callback;
	record->CallbackValue = value;
	return 0;
}

int Movie_ReleaseSurface(int32_t movie)
{
	MovieRecord *record = GetMovie(movie);
	if (record == NULL)
		return -1;
	if (record->IsTheora)
		Movie_TheoraMarkSurfaceLost(record->Theora);
	return 0;
}

int Movie_UpdateFrame(int32_t movie, int flag)
{
	MovieRecord *record = GetMovie(movie);
	if (record == NULL)
		return -1;
	if (!record->IsTheora)
	{
		Movie_UpdatePlatform(record, flag);
		return 0;
	}
	if (!record->IsHalted)
		AdvanceTheora(record);
	if (record->UpdateCallback != NULL)
		record->UpdateCallback(record, record->CallbackValue);
	return 0;
}

// ---------------------------------------------------------------------------
// Pause and resume with the window

namespace
{

// Runs the action on every live movie, lowest slot first.
template <typename Action> void ForEachMovie(Action action)
{
	HandleTypeRecord *type = MovieType();
	if (type->Count == 0)
		return;
	for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
	{
		MovieRecord *movie = (MovieRecord *)type->Slots[i];
		// The record is fetched again by its handle, so a movie GetMovie does not give out is
		// skipped.
		if (movie != NULL && (movie = GetMovie(movie->Header.Handle)) != NULL)
			action(movie);
	}
}

} // namespace

// IsPlaying is left as it is: halted but still playing is the state by which Movie_ResumeAll knows
// which movies to start again. A platform movie that fails to pause stays unhalted.
int Movie_PauseAll(void)
{
	if (!Started)
		return -1;
	ForEachMovie([](MovieRecord *movie) {
		if (movie->IsHalted)
			return;
		if (movie->IsTheora)
		{
			// The last update first: it may end a movie whose sound still
			// plays out, or restart a looping movie's sound, neither of
			// which may follow the stop.
			Movie_UpdateFrame(movie->Header.Handle, 0);
			if (movie->SoundHandle != -1)
				Sound_Stop(movie->SoundHandle, 0);
			movie->IsHalted = 1;
		}
		else if (Movie_PausePlatform(movie, 1) == 0)
			movie->IsHalted = 1;
	});
	return 0;
}

int Movie_ResumeAll(void)
{
	if (!Started)
		return -1;
	ForEachMovie([](MovieRecord *movie) {
		if (!movie->IsHalted || !movie->IsPlaying)
			return;
		int playType = movie->PlayType != 0 ? movie->PlayType : ZQ_MOVIE_PLAY_BACK;
		movie->NewFrame = 0;
		movie->IsHalted = 0;
		movie->PlayType = playType;
		movie->IsPlaying = 1;
		if (movie->IsTheora)
		{
			// The clock starts afresh so that the time spent paused does not count as play time.
			movie->ClockUs = (int64_t)System_GetTimeUs();
			// Play time is set back to the start of the frame on show: frame 50 at 25 per second
			// gives 2000000 us. This also drops the full passes a looping movie has added up.
			movie->PlayTimeUs = (int64_t)(1000000.0 / movie->FrameRate * Movie_TheoraGetCurrentFrame(movie->Theora));
			// A sound longer than the movie gets the movie's own play type, since AdvanceTheora
			// never restarts it; a shorter one is restarted there at each wrap.
			if (movie->SoundHandle != -1)
				Sound_Play(movie->SoundHandle, movie->SoundOutlastsMovie ? playType : ZQ_MOVIE_PLAY_BACK, 0);
		}
		else
			Movie_ResumePlatform(movie, playType, 1);
	});
	return 0;
}
