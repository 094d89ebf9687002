// ZqMovie.h
// Movies: handle type 6 "Movie". A movie feeds one graph with its frames.
// Ogg Theora files play through the library's own Theora decoder with their
// Vorbis sound track as a sound handle; other files open through the
// platform layer (Media Foundation, then DirectShow). Movies open halted on
// frame 0; a movie that was playing when the window lost activation plays
// on when it comes back.

#ifndef ZQ_MOVIE_H
#define ZQ_MOVIE_H

#include "ZqBaseImage.h"
#include "ZqHandle.h"

#include <stdint.h>

struct TheoraDecoderRecord;
struct IMFSourceReader;
struct IMFMediaType;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;
class Zq_CMovieRender;

// The parameters a movie is opened with.
struct MovieOpenParams
{
	int32_t MovieOpenHalfAlpha; // the right half of each frame is the alpha of the left half
	int32_t MovieOpenKeepAlpha; // keep the alpha channel of 32-bit DirectShow frames
	int32_t MovieOpenNoPlanes;  // never deliver Theora frames as plane graphs
};

// Play types of a movie (the sound play types).
enum MoviePlayType
{
	ZQ_MOVIE_PLAY_BACK = 1,
	ZQ_MOVIE_PLAY_LOOP = 3,
	ZQ_MOVIE_PLAY_LOOP_BIT = 2
};

// Length of the platform layer's path buffer, in characters.
enum
{
	ZQ_MOVIE_PATH_LENGTH = 1536
};

// The record of a movie handle.
struct MovieRecord
{
	HandleHeader Header;

	int32_t GraphHandle;   // the graph the movie feeds
	int32_t PlayType;      // MoviePlayType
	int32_t IsTheora;
	TheoraDecoderRecord *Theora;
	int64_t ClockUs;       // clock reading at the last update
	int64_t PlayTimeUs;    // speed-scaled play time
	int32_t LengthMs;
	void *Stream;          // what the Theora decoder reads; NULL when none
	int32_t StreamIsMemory;
	double FrameRate;
	int32_t SoundOutlastsMovie;
	int32_t FrameShown;    // the graph's callback showed a frame
	int32_t SoundHandle;   // the sound track; -1 none
	int32_t SoundLengthMs;
	double Speed;
	int64_t FrameChangeTimeUs;
	int64_t StopTime;      // end of the movie, 100-ns units
	int32_t Width;
	int32_t Height;
	MovieOpenParams OpenParams;
	int32_t IsPlaying;
	int32_t IsHalted;
	int32_t CopyMode;
	BaseImageRecord FrameImage; // the frame of a platform movie
	int32_t FramePixelsBorrowed;
	int32_t NewFrame;
	BaseImageRecord *CurrentImage;
	int32_t YPlaneGraph;   // plane graphs of a platform movie; -1 none
	int32_t UVPlaneGraph;
	int (*UpdateCallback)(MovieRecord *movie, int32_t value);
	int32_t CallbackValue;

	// Media Foundation
	IMFSourceReader *MfReader;
	IMFMediaType *MfNativeType;
	IMFMediaType *MfOutputType;
	uint32_t MfVideoWidth;
	uint32_t MfVideoHeight;
	uint32_t MfFrameRateNumerator;
	uint32_t MfFrameRateDenominator;
	uint32_t MfPixelAspect[2];
	int64_t MfSampleTime;
	int32_t MfSampleFrame;
	int64_t MfDuration;
	int32_t MfFrameCount;
	uint8_t *MfFrameBuffer;
	int32_t MfCurrentFrame;
	int64_t MfClockUs;
	int64_t MfPlayTimeUs;
	int32_t MfSoundHandle;
	double MfSpeed;
	uint8_t *MfYPlane;
	uint8_t *MfUVPlane;
	int32_t MfYWidth, MfYHeight, MfYPitch;
	int32_t MfUVWidth, MfUVHeight, MfUVPitch;
	int32_t MfImageDelivered;
	int32_t MfPlanesDelivered;

	// DirectShow
	IGraphBuilder *GraphBuilder;
	IMediaControl *MediaControl;
	IMediaSeeking *MediaSeeking;
	IBasicAudio *BasicAudio;
	Zq_CMovieRender *RendererFilter;

	// Both platform back ends
	int64_t FrameTime;     // one frame, 100-ns units
	int32_t TempFileMade;
	wchar_t FilePath[ZQ_MOVIE_PATH_LENGTH];
};

int Movie_InitializeSystem(void);
int Movie_TerminateSystem(void);
void Movie_GetDefaultOpenParam(MovieOpenParams *params);

// Opens a movie that feeds graph, from a file (path) or a file image in
// memory (path NULL); its handle, or -1 (logged). width and height get the
// picture size when not NULL. mode goes to the DirectShow open; with
// infoOnly the Theora sound track is not loaded.
int32_t Movie_OpenHandle(int32_t graph, const MovieOpenParams *params, const wchar_t *path, const void *image,
                         int size, int *width, int *height, int mode, int infoOnly, int onLoadingThread);
int Movie_DeleteHandle(int32_t movie);
// The record of a live movie handle, or NULL.
MovieRecord *Movie_GetHandleRecord(int32_t movie);
int Movie_SetUpdateCallback(int32_t movie, int (*callback)(MovieRecord *movie, int32_t value), int32_t value);
// Brings the movie to the frame due now and runs its update callback.
int Movie_UpdateFrame(int32_t movie, int flag);
// The window lost or regained activation: halt every movie, and play on
// those that were playing.
int Movie_PauseAll(void);
int Movie_ResumeAll(void);
// The graphics back end releases its device objects.
int Movie_ReleaseSurface(int32_t movie);

int Movie_InitRecord(HandleHeader *record);
int Movie_TerminateRecord(HandleHeader *record);

// The 16.16 value of a rate or factor (truncated), and the frame shown
// playTimeUs into a movie of that 16.16 frame rate.
int64_t Movie_ToFixed16(double value);
int32_t Movie_FrameAtTime(int64_t playTimeUs, uint64_t frameRate16);
// elapsedUs scaled by a speed factor; factors within a billionth of 1.0
// leave it as it is.
int64_t Movie_ScaleBySpeed(int64_t elapsedUs, double speed);

#endif
