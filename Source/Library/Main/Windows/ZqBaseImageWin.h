// ZqBaseImageWin.h
// The Windows half of the image module: the Windows Imaging Component
// factory that the platform picture loader works through.

#ifndef ZQ_BASEIMAGEWIN_H
#define ZQ_BASEIMAGEWIN_H

// Creates the imaging factory (a failure leaves it absent) and marks WIC
// as ready, which puts the platform loader last. Returns 0.
int Image_CreateWicFactory(void);
// Releases the factory; WIC stays marked ready. Returns 0.
int Image_ReleaseWicFactory(void);

#endif
