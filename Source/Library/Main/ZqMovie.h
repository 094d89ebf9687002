// ZqMovie.h
// Movies.
//
// So far only the calls the library's start and end, the window's
// activation handling and the graphs make; movies themselves come later.

#ifndef ZQ_MOVIE_H
#define ZQ_MOVIE_H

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

#endif
