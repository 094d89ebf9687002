// ZqMovie.h
// Movies.
//
// So far only the calls the library's start and end and the window's
// activation handling make; movies themselves come later.

#ifndef ZQ_MOVIE_H
#define ZQ_MOVIE_H

int Movie_InitializeSystem(void);
int Movie_TerminateSystem(void);
// The window became inactive or active again.
void Movie_PauseAll(void);
void Movie_ResumeAll(void);

#endif
