// ZqSoftImage.h
// Soft-image handles.
//
// So far only the calls the library's start and end and the screen-mode
// change make; soft images themselves come with the image module.

#ifndef ZQ_SOFT_IMAGE_H
#define ZQ_SOFT_IMAGE_H

int SoftImage_InitializeSystem(void);
int SoftImage_TerminateSystem(void);
int SoftImage_DeleteAll(void);

#endif
