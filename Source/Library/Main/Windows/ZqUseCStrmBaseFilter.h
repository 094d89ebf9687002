// ZqUseCStrmBaseFilter.h
// DirectShow glue: MP3 data decoded to PCM in memory by running a filter
// graph of the library's own memory reader, whatever decoder DirectShow
// inserts, the library's sample grabber and the null renderer. And the
// Media Foundation byte stream over a library stream that the Media
// Foundation sound decoder reads through.

#ifndef ZQ_USE_C_STRM_BASE_FILTER_H
#define ZQ_USE_C_STRM_BASE_FILTER_H

#include "ZqBaseImage.h"
#include "ZqThread.h"
#include "ZqWinAPI.h"

#include <dshow.h>
#include <stdint.h>

struct SoundConvertRecord;
struct StreamSource;

// Decodes the converter's whole source stream (as the platform's parsers are
// given it: SoundConv_ParserStreamLength) into its PCM work area and sets its
// output format; 0, or -1 (logged) so that the next decoder can be tried. The
// PCM buffer stays with the converter on success.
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

// A read-only, seekable IMFByteStream over a StreamSource it does not own.
// Synchronous reads run on the caller's thread, asynchronous ones on a
// worker thread of the object's own, one at a time. One lock guards every
// field and every use of the stream.
class Zq_SoundConvertMFByteStream : public IMFByteStream
{
public:
	// A new object with one reference, or NULL when memory runs out.
	static Zq_SoundConvertMFByteStream *CreateByteStream(StreamSource *source, int64_t length);
	// Starts the worker that serves BeginRead: S_OK or E_FAIL.
	HRESULT StartWorker();

	STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
	STDMETHODIMP_(ULONG) AddRef() override;
	STDMETHODIMP_(ULONG) Release() override;
	STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
	STDMETHODIMP GetLength(QWORD *length) override;
	STDMETHODIMP SetLength(QWORD length) override;
	STDMETHODIMP GetCurrentPosition(QWORD *position) override;
	STDMETHODIMP SetCurrentPosition(QWORD position) override;
	STDMETHODIMP IsEndOfStream(BOOL *end) override;
	STDMETHODIMP Read(BYTE *buffer, ULONG count, ULONG *read) override;
	STDMETHODIMP BeginRead(BYTE *buffer, ULONG count, IMFAsyncCallback *callback, IUnknown *state) override;
	STDMETHODIMP EndRead(IMFAsyncResult *result, ULONG *read) override;
	STDMETHODIMP Write(const BYTE *buffer, ULONG count, ULONG *written) override;
	STDMETHODIMP BeginWrite(const BYTE *buffer, ULONG count, IMFAsyncCallback *callback, IUnknown *state) override;
	STDMETHODIMP EndWrite(IMFAsyncResult *result, ULONG *written) override;
	STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags, QWORD *position) override;
	STDMETHODIMP Flush() override;
	STDMETHODIMP Close() override;

private:
	Zq_SoundConvertMFByteStream(StreamSource *source, int64_t length);
	virtual ~Zq_SoundConvertMFByteStream();
	static DWORD WINAPI WorkerMain(void *object);

	LONG RefCount;
	int32_t ReadPending;
	IMFAsyncResult *PendingResult;
	BYTE *ReadBuffer;
	ULONG ReadLength;
	ULONG BytesRead;
	StreamSource *SourceStream;
	int64_t StreamLength;
	IMFAttributes *Attributes;
	LockRecord ObjectLock;
	HANDLE WorkerThread;
	DWORD WorkerThreadId;
	HANDLE WakeEvent;
	volatile LONG QuitRequested;
	volatile LONG WorkerEnded;
};

// ---- The movie renderer ------------------------------------------------------

// Sample formats the movie renderer accepts.
enum MovieRenderFormat
{
	ZQ_MOVIERENDER_RGB24 = 0,
	ZQ_MOVIERENDER_RGB32 = 1,
	ZQ_MOVIERENDER_YV12 = 2,
	ZQ_MOVIERENDER_NV12 = 3,
	ZQ_MOVIERENDER_YUY2 = 4,
	ZQ_MOVIERENDER_UYVY = 5,
	ZQ_MOVIERENDER_YVYU = 6,
	ZQ_MOVIERENDER_NV11 = 7,
	ZQ_MOVIERENDER_RGB565 = 8,
	ZQ_MOVIERENDER_RGB555 = 9,
	ZQ_MOVIERENDER_RGB8 = 10
};

// What the renderer hands over: written by DirectShow's streaming thread,
// read by the movie update, both under the renderer's lock.
struct MovieRenderState
{
	int32_t MediaTypeSet;
	int32_t SoftwareOnly;  // no planes: shaders were not usable
	int32_t FrameFilled;
	int32_t IsYuv;
	BaseImageRecord *XrgbImage; // a YUV sample converted
	int32_t SampleFormat;  // MovieRenderFormat
	RGBQUAD SamplePalette[256];
	uint8_t *FrameBuffer;  // Pitch x Height, top row first
	uint8_t *YPlane;       // one block: the luma, then U, V pairs
	uint8_t *UVPlane;
	int32_t NewFrame;
	int32_t BottomUp;
	int32_t Width, Height, Pitch;
	int32_t YWidth, YHeight, YPitch;
	int32_t UVWidth, UVHeight, UVPitch;
};

class Zq_CMovieRender;

// A new renderer with one reference (the caller's), or NULL.
Zq_CMovieRender *MovieRender_Create(IUnknown *outer, HRESULT *result);
// Its filter interface (no reference added).
IBaseFilter *MovieRender_GetFilter(Zq_CMovieRender *renderer);
// Drops the caller's reference; once the graph has let go, that destroys it.
void MovieRender_Release(Zq_CMovieRender *renderer);
// The hand-over state with the renderer's lock held, and its release.
MovieRenderState *MovieRender_Lock(Zq_CMovieRender *renderer);
void MovieRender_Unlock(Zq_CMovieRender *renderer);
// The renderer's checks, for tests: S_OK or the refusal.
HRESULT MovieRender_CheckMediaType(Zq_CMovieRender *renderer, const AM_MEDIA_TYPE *type);
HRESULT MovieRender_SetMediaType(Zq_CMovieRender *renderer, const AM_MEDIA_TYPE *type);
HRESULT MovieRender_DoRenderSample(Zq_CMovieRender *renderer, IMediaSample *sample);

#endif
