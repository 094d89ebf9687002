// ZqMovie.h
// Movies.
//
// So far only the calls the library's start and end, the window's
// activation handling and the graphs make; movies themselves come later.

#ifndef ZQ_MOVIE_H
#define ZQ_MOVIE_H

#include "ZqBaseImage.h"

#include <stdint.h>

// The parameters a movie is opened with.
struct MovieOpenParams
{
	int32_t Settings[3];
};

int Movie_InitializeSystem(void);
int Movie_TerminateSystem(void);
// The window became inactive or active again.
void Movie_PauseAll(void);
void Movie_ResumeAll(void);

// The open parameters in force.
void Movie_GetDefaultOpenParam(MovieOpenParams *params);
// Deletes a movie handle; -1 for one that is not valid.
int Movie_DeleteHandle(int movie);

// What a movie tells the graph it feeds about its current frame.
struct MovieRecord
{
	int32_t Handle;
	int32_t Graph;                 // the graph the movie feeds
	int32_t Theora;                // a Theora movie, decoded by TheoraDecoder
	struct TheoraDecoderRecord *TheoraDecoder;
	int32_t FrameDelivered;        // the current frame reached the graph
	int32_t Width;
	int32_t Height;
	int32_t SideBySideAlpha;       // left half colour, right half alpha
	int32_t PlatformDecoder;       // Media Foundation or DirectShow
	int32_t PlatformAlpha;         // the platform decoder delivers alpha
	int32_t NeedsConvert;          // the frame must be converted, not copied
	int32_t NewFrame;              // a frame came since the last delivery
	BaseImageRecord Frame;         // the frame as an image, when held so
	int32_t FrameGraph;            // or as a graph with its companion, else -1
	int32_t FrameCompanionGraph;
	void (*UpdateCallback)(MovieRecord *movie, void *data);
	void *UpdateData;
};

// Opens a movie that feeds graph; its handle, or -1 (logged). The size
// goes to width and height.
int Movie_OpenHandle(int32_t graph, const MovieOpenParams *params, const wchar_t *fileName, const void *fileImage,
                     int size, int *width, int *height, int movieFlag, int reserved, int asyncFlag);
MovieRecord *Movie_GetHandleRecord(int movie);
int Movie_SetUpdateCallback(int movie, void (*callback)(MovieRecord *movie, void *data), void *data);
// Brings the movie to the frame due now and runs its update callback.
int Movie_UpdateFrame(int movie, int flag);

// Until movies play, a test hands the next Movie_OpenHandle the record it
// opens (NULL: opens fail again). The record stays the caller's.
void Movie_StandInSetNextOpen(MovieRecord *record);

#endif
