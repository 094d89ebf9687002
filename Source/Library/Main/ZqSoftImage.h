// ZqSoftImage.h
// Soft images: base images kept in main memory by handle (type 2
// "SoftImage"), outside any graphics back end.

#ifndef ZQ_SOFTIMAGE_H
#define ZQ_SOFTIMAGE_H

#include "ZqBaseImage.h"
#include "ZqHandle.h"

// The record of a soft-image handle; it owns the image's pixel memory.
struct SoftImageRecord
{
	HandleHeader Header;
	BaseImageRecord Image;
};

// Registers the handle type; -1 when already registered or when the
// registration fails.
int SoftImage_InitializeSystem(void);
// Ends the handle type, deleting every soft image; -1 when not registered.
int SoftImage_TerminateSystem(void);
int SoftImage_DeleteAll(void);
// The delete callback: releases the handle's image.
int SoftImage_ReleaseRecord(HandleHeader *record);

#endif
