// ZqMovieWin.h
// The Windows movie layer: movie files that are not Ogg Theora play through
// a Media Foundation source reader, or failing that through a DirectShow
// filter graph that renders into the library's own renderer filter. Each
// operation serves the back end the record holds.

#ifndef ZQ_MOVIE_WIN_H
#define ZQ_MOVIE_WIN_H

#include "ZqFile.h"
#include "ZqMovie.h"

// Media Foundation, then DirectShow; 0, or -1 when neither opens the file.
int OpenMoviePlatform(MovieRecord *movie, const MovieOpenParams *params, const wchar_t *path, int *width,
                      int *height, int mode, int infoOnly, int onLoadingThread);
// 0, -1 when Media Foundation refused the file, -2 (logged) when its open
// did not return within the limit below.
int OpenMovieMediaFoundation(MovieRecord *movie, const wchar_t *path, int *width, int *height, int infoOnly,
                             int onLoadingThread);
int OpenMovieDirectShow(MovieRecord *movie, const wchar_t *path, int *width, int *height, int mode, int infoOnly,
                        int onLoadingThread);
// Reads up to MfCurrentFrame and delivers it as asked; 0, or -1 when
// reading failed (the previous frame stays).
int ReadMovieFrameMediaFoundation(MovieRecord *movie, int toImage, int toPlanes, int onLoadingThread);
int Movie_StepFramesMediaFoundation(MovieRecord *movie, int n);

int Movie_PausePlatform(MovieRecord *movie, int flag);
int Movie_ResumePlatform(MovieRecord *movie, int playType, int flag);
int Movie_SeekFramePlatform(MovieRecord *movie, int frame);
int Movie_UpdatePlatform(MovieRecord *movie, int flag);
int Movie_TerminatePlatformRecord(MovieRecord *movie);
int Movie_TerminatePlatform(void);

// Copies an open file of the file-access table into a new temporary file
// with that extension (NULL: none); its path goes to FilePath and
// TempFileMade is set. Closes the file. 0, or -1 with no copy left.
int Movie_CopyToTempFile(MovieRecord *movie, FileAccessHandle file, const wchar_t *extension);

// Media Foundation was started by a movie open (and not yet shut down).
int Movie_IsMediaFoundationStarted(void);

// How long an open waits for Media Foundation's (10 s unless set); returns
// the previous limit. A test sets a short one.
uint32_t Movie_SetPlatformOpenLimit(uint32_t milliseconds);

#endif
