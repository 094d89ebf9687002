// ZqUseCStrmBaseFilter.h
// DirectShow glue: MP3 data decoded to PCM in memory by running a filter
// graph of the library's own memory reader, whatever decoder DirectShow
// inserts, the library's sample grabber and the null renderer.

#ifndef ZQ_USE_C_STRM_BASE_FILTER_H
#define ZQ_USE_C_STRM_BASE_FILTER_H

#include "ZqWinAPI.h"

#include <dshow.h>

struct SoundConvertRecord;

// Decodes the converter's whole source stream into its PCM work area and
// sets its output format; 0, or -1 (logged) so that the next decoder can
// be tried. The PCM buffer stays with the converter on success.
int SoundConv_DecodeMp3DirectShow(SoundConvertRecord *converter);

// The grabber's callback: appends the sample's bytes to the converter's PCM
// buffer, growing it in 1 MB steps. Returns 0.
int SoundConv_Mp3GrabberCallback(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
	BOOL typeChanged, void *converter);

// The first pin of the filter with that direction, with a reference the
// caller releases; NULL when there is none.
IPin *SoundConv_GetPinByDirection(IBaseFilter *filter, PIN_DIRECTION direction);

// Takes the grabber's connected type as the converter's output format:
// 0, or -1 (logged) for a type that is not PCM in a WAVEFORMATEX block.
int SoundConv_SetMp3OutputFormat(SoundConvertRecord *converter, const AM_MEDIA_TYPE *type);

#endif
