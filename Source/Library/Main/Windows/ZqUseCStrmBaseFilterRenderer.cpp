// ZqUseCStrmBaseFilterRenderer.cpp
// The library's video renderer for movie graphs: a base video renderer
// that shows each sample when it is due on the graph's clock, and the
// movie renderer on it, which keeps the frames in memory for the movie
// update.

#include "ZqUseCStrmBaseFilter_.h"

#include "ZqGraphics.h"
#include "ZqMath.h"
#include "ZqSystemWin.h"

using namespace StrmFilterPrivate;

// ---- The base video renderer ----

namespace
{

// Video samples enter through the input pin on the streaming thread and go to Render, which first
// applies a format change the sample carries, then waits until the sample is due and last calls
// the derived class's DoRenderSample. The wait holds no lock; it is steered by the filter state,
// the flush flag and the graph clock, and an event wakes it when state or flush flag changes. The
// derived renderer stores each picture in its record S, whose buffers depend on the media type and
// are made again when that is set. RenderLock guards S between the streaming thread and the movie
// update, which reads S between MovieRender_Lock and MovieRender_Unlock.
class Zq_CBaseVideoRenderer;

// The renderer's one input pin: checks and takes the media type through
// the renderer and hands it every sample.
class Zq_CRendererInputPin : public Zq_CMemInputPin
{
	// Held without a reference: the pin is a member of this renderer and so cannot outlive it.
	Zq_CBaseVideoRenderer *Renderer;

public:
	Zq_CRendererInputPin(IBaseFilter *filter, Zq_CBaseVideoRenderer *renderer)
		: Zq_CMemInputPin(filter, L"In"), Renderer(renderer)
	{
	}

	STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
	STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
	STDMETHODIMP EndOfStream() override;
	STDMETHODIMP BeginFlush() override;
	STDMETHODIMP EndFlush() override;
	STDMETHODIMP Receive(IMediaSample *sample) override;
	STDMETHODIMP ReceiveCanBlock() override
	{
		// S_OK tells the upstream filter that Receive may block, as it does while WaitForSample
		// waits for the clock or for the run.
		return S_OK;
	}
};

// A video renderer: one input pin; each sample is rendered when it is due
// on the graph's clock while running, the first one at once while paused
// (further ones wait for the run). Seeking is passed to the upstream pin.
// Derived renderers check and take media types and render samples.
class Zq_CBaseVideoRenderer : public Zq_CBaseFilter, public IMediaSeeking
{
	Zq_CRendererInputPin Input;
	// Clock time at which the stream's time zero falls, as given to Run; a sample is due at
	// RunStart plus its own start time.
	REFERENCE_TIME RunStart;
	HANDLE StateChanged; // set on every change of state and on a flush
	int32_t Flushing;
	// Set once a sample has been let through in the paused state. A stop, a flush and a pause from
	// another state clear it, so that the next paused sample shows again.
	int32_t PausedSampleShown;

	// Returns a reference the caller must release, or NULL when the pin is unconnected or its peer
	// offers no IMediaSeeking.
	IMediaSeeking *UpstreamSeeking()
	{
		IPin *peer = Input.ConnectedPin();
		IMediaSeeking *seeking = NULL;
		if (peer == NULL || FAILED(peer->QueryInterface(IID_IMediaSeeking, (void **)&seeking)))
			return NULL;
		return seeking;
	}
	// Runs one seeking call on the upstream pin and drops the reference afterwards. Without an
	// upstream seeking interface the answer is E_NOTIMPL.
	template <typename Call> HRESULT Pass(Call call)
	{
		IMediaSeeking *seeking = UpstreamSeeking();
		if (seeking == NULL)
			return E_NOTIMPL;
		HRESULT hr = call(seeking);
		seeking->Release();
		return hr;
	}
	// Waits until the sample may be shown; false when it is not to be shown
	// (stopped or flushing).
	bool WaitForSample(IMediaSample *sample)
	{
		// Every wake only leads to a new look at state, flush flag and clock, so an early or stale
		// signal does no harm.
		for (;;)
		{
			if (Flushing || State == State_Stopped)
				return false;
			if (State == State_Paused)
			{
				if (!PausedSampleShown)
				{
					PausedSampleShown = 1;
					return true;
				}
				// The timeout has the state looked at again at least about every 50 ms, even
				// without a signal.
				SystemApiTable.WaitForSingleObject(StateChanged, 50);
				continue;
			}
			IReferenceClock *clock = NULL;
			REFERENCE_TIME start = 0, stop = 0;
			GetSyncSource(&clock);
			// Without a clock or a time stamp there is nothing to wait for, so the sample is shown
			// at once.
			if (clock == NULL || FAILED(sample->GetTime(&start, &stop)))
			{
				if (clock != NULL)
					clock->Release();
				return true;
			}
			REFERENCE_TIME now = 0;
			clock->GetTime(&now);
			clock->Release();
			// Times are in units of 100 ns. With RunStart 50000000, start 10000000 and now
			// 59600000, wait is 400000, which is 40 ms.
			REFERENCE_TIME wait = RunStart + start - now;
			// A late sample is still shown, not dropped.
			if (wait <= 0)
				return true;
			// 10000 units make one millisecond. The 1 added makes up for the truncating division:
			// a rest of 5000 units would otherwise give a timeout of 0 and a busy loop. The 40 ms
			// of the example become 41.
			SystemApiTable.WaitForSingleObject(StateChanged, (DWORD)(wait / 10000 + 1));
		}
	}

protected:
	LockRecord RenderLock; // around rendering and the hand-over

	Zq_CBaseVideoRenderer() : Input(this, this), RunStart(0), Flushing(0), PausedSampleShown(0)
	{
		// An auto-reset event, not signalled at first: one set releases one wait, and a set that
		// meets no waiter stays for the next one.
		StateChanged = SystemApiTable.CreateEventA(NULL, FALSE, FALSE, NULL);
		Thread_InitCriticalSection(&RenderLock);
		Pins[0] = &Input;
		PinCount = 1;
	}
	bool Supports(REFIID iid) const override
	{
		return iid == IID_IMediaSeeking || Zq_CBaseFilter::Supports(iid);
	}

public:
	~Zq_CBaseVideoRenderer() override
	{
		Thread_DeleteCriticalSection(&RenderLock);
		if (StateChanged != NULL)
			SystemApiTable.CloseHandle(StateChanged);
	}
	LockRecord &RenderLockRef()
	{
		return RenderLock;
	}
	// S_OK accepts the type; the callers take any other result as a refusal.
	virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
	virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *type) = 0;
	// Called with RenderLock held.
	virtual HRESULT DoRenderSample(IMediaSample *sample) = 0;

	// Takes one sample from the pin and blocks the streaming thread until it is shown or dropped.
	// A stopped renderer refuses it with VFW_E_WRONG_STATE.
	HRESULT Render(IMediaSample *sample)
	{
		if (sample == NULL)
			return E_POINTER;
		if (State == State_Stopped)
			return VFW_E_WRONG_STATE;
		AM_MEDIA_TYPE *changed = NULL;
		// GetMediaType gives S_OK and an allocated type only when the format changes with this
		// sample; the type must be freed here.
		if (sample->GetMediaType(&changed) == S_OK && changed != NULL)
		{
			HRESULT hr = CheckMediaType(changed);
			if (hr == S_OK)
			{
				// SetMediaType frees and replaces the buffers, so the movie update must not be
				// reading them meanwhile.
				Thread_LockCriticalSection(&RenderLock, __FILE__, __LINE__);
				SetMediaType(changed);
				Thread_UnlockCriticalSection(&RenderLock);
			}
			DeleteMediaType(changed);
			if (hr != S_OK)
				return hr;
		}
		// Waiting comes before the lock is taken, so the movie update can read the last frame
		// meanwhile. A sample dropped by a stop or a flush counts as success.
		if (!WaitForSample(sample))
			return S_OK;
		Thread_LockCriticalSection(&RenderLock, __FILE__, __LINE__);
		HRESULT hr = DoRenderSample(sample);
		Thread_UnlockCriticalSection(&RenderLock);
		return hr;
	}
	void SetFlushing(int flushing)
	{
		Flushing = flushing;
		// Lets the first sample after a seek in the paused state be shown, although one was shown
		// before the flush.
		PausedSampleShown = 0;
		SystemApiTable.SetEvent(StateChanged);
	}

	// IUnknown, for both interfaces.
	STDMETHODIMP QueryInterface(REFIID iid, void **out) override
	{
		// Handled here because the base class would return the IBaseFilter part of the object,
		// which has a different method table.
		if (iid == IID_IMediaSeeking)
		{
			*out = static_cast<IMediaSeeking *>(this);
			AddRef();
			return S_OK;
		}
		return Zq_CBaseFilter::QueryInterface(iid, out);
	}
	// IBaseFilter and IMediaSeeking each bring their own IUnknown; this override makes both use
	// the filter's one reference count.
	STDMETHODIMP_(ULONG) AddRef() override
	{
		return Zq_CBaseFilter::AddRef();
	}
	STDMETHODIMP_(ULONG) Release() override
	{
		return Zq_CBaseFilter::Release();
	}

	// IMediaFilter
	STDMETHODIMP Stop() override
	{
		// The state is changed before the event is set, so that the woken streaming thread finds
		// the new state and gives up its sample.
		State = State_Stopped;
		PausedSampleShown = 0;
		SystemApiTable.SetEvent(StateChanged);
		return S_OK;
	}
	STDMETHODIMP Pause() override
	{
		// A repeated Pause keeps the flag, so it does not let a further sample through.
		if (State != State_Paused)
			PausedSampleShown = 0;
		State = State_Paused;
		SystemApiTable.SetEvent(StateChanged);
		return S_OK;
	}
	STDMETHODIMP Run(REFERENCE_TIME start) override
	{
		// Stored before the state becomes running, since WaitForSample computes with it as soon as
		// it sees that state.
		RunStart = start;
		State = State_Running;
		SystemApiTable.SetEvent(StateChanged);
		return S_OK;
	}

	// IMediaSeeking, passed upstream.
	STDMETHODIMP GetCapabilities(DWORD *c) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetCapabilities(c); });
	}
	STDMETHODIMP CheckCapabilities(DWORD *c) override
	{
		return Pass([&](IMediaSeeking *s) { return s->CheckCapabilities(c); });
	}
	STDMETHODIMP IsFormatSupported(const GUID *f) override
	{
		return Pass([&](IMediaSeeking *s) { return s->IsFormatSupported(f); });
	}
	STDMETHODIMP QueryPreferredFormat(GUID *f) override
	{
		return Pass([&](IMediaSeeking *s) { return s->QueryPreferredFormat(f); });
	}
	STDMETHODIMP GetTimeFormat(GUID *f) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetTimeFormat(f); });
	}
	STDMETHODIMP IsUsingTimeFormat(const GUID *f) override
	{
		return Pass([&](IMediaSeeking *s) { return s->IsUsingTimeFormat(f); });
	}
	STDMETHODIMP SetTimeFormat(const GUID *f) override
	{
		return Pass([&](IMediaSeeking *s) { return s->SetTimeFormat(f); });
	}
	STDMETHODIMP GetDuration(LONGLONG *d) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetDuration(d); });
	}
	STDMETHODIMP GetStopPosition(LONGLONG *p) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetStopPosition(p); });
	}
	STDMETHODIMP GetCurrentPosition(LONGLONG *p) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetCurrentPosition(p); });
	}
	STDMETHODIMP ConvertTimeFormat(LONGLONG *t, const GUID *tf, LONGLONG v, const GUID *sf) override
	{
		return Pass([&](IMediaSeeking *s) { return s->ConvertTimeFormat(t, tf, v, sf); });
	}
	STDMETHODIMP SetPositions(LONGLONG *c, DWORD cf, LONGLONG *st, DWORD sf) override
	{
		return Pass([&](IMediaSeeking *s) { return s->SetPositions(c, cf, st, sf); });
	}
	STDMETHODIMP GetPositions(LONGLONG *c, LONGLONG *st) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetPositions(c, st); });
	}
	STDMETHODIMP GetAvailable(LONGLONG *e, LONGLONG *l) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetAvailable(e, l); });
	}
	STDMETHODIMP SetRate(double r) override
	{
		return Pass([&](IMediaSeeking *s) { return s->SetRate(r); });
	}
	STDMETHODIMP GetRate(double *r) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetRate(r); });
	}
	STDMETHODIMP GetPreroll(LONGLONG *p) override
	{
		return Pass([&](IMediaSeeking *s) { return s->GetPreroll(p); });
	}
};

STDMETHODIMP Zq_CRendererInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
	if (type == NULL)
		return E_POINTER;
	// The type is checked before the connection is made, so a refused type leaves the pin as it
	// was.
	if (Renderer->CheckMediaType(type) != S_OK)
		return VFW_E_TYPE_NOT_ACCEPTED;
	// A pattern with GUID_NULL throughout restricts nothing; CheckMediaType has already made the
	// choice.
	static const AM_MEDIA_TYPE Any = {};
	HRESULT hr = AcceptConnection(connector, type, &Any);
	if (FAILED(hr))
		return hr;
	return Renderer->SetMediaType(type);
}

STDMETHODIMP Zq_CRendererInputPin::QueryAccept(const AM_MEDIA_TYPE *type)
{
	// NULL and every error of the check become S_FALSE, the plain no of this method.
	return type != NULL && Renderer->CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP Zq_CRendererInputPin::EndOfStream()
{
	return S_OK;
}

STDMETHODIMP Zq_CRendererInputPin::BeginFlush()
{
	Renderer->SetFlushing(1);
	return S_OK;
}

STDMETHODIMP Zq_CRendererInputPin::EndFlush()
{
	Renderer->SetFlushing(0);
	return S_OK;
}

STDMETHODIMP Zq_CRendererInputPin::Receive(IMediaSample *sample)
{
	return Renderer->Render(sample);
}

// The four-character-code media subtypes.
GUID FourCCSubtype(const char *code)
{
	GUID guid = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
	// The characters fill Data1 from the lowest byte up: "YV12" gives 0x32315659. The casts to
	// uint8_t keep a negative char from spreading its sign into the higher bytes.
	guid.Data1 = (DWORD)(uint8_t)code[0] | (DWORD)(uint8_t)code[1] << 8 | (DWORD)(uint8_t)code[2] << 16 |
		(DWORD)(uint8_t)code[3] << 24;
	return guid;
}

} // namespace

// ---- The movie renderer ----

// {71771540-2017-11CF-AE26-0020AFD79767}
static const CLSID CLSID_ZqMovieRender = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

// Keeps the frames of a movie graph in memory: RGB as it comes, YUV
// converted to XRGB and, with shaders usable, split into a luma and an
// interleaved chroma plane. The streaming thread renders under RenderLock;
// the movie update reads under it too.
class Zq_CMovieRender final : public Zq_CBaseVideoRenderer
{
public:
	MovieRenderState S;

	Zq_CMovieRender() : S()
	{
	}
	~Zq_CMovieRender() override
	{
		Mem_Free(S.FrameBuffer);
		// UVPlane points into this same block and must not be freed on its own.
		Mem_Free(S.YPlane);
		ReleaseXrgbImage();
	}
	STDMETHODIMP GetClassID(CLSID *id) override
	{
		*id = CLSID_ZqMovieRender;
		return S_OK;
	}

	void ReleaseXrgbImage()
	{
		if (S.XrgbImage == NULL)
			return;
		// Two allocations go: Image_Release drops what the image holds, Mem_Free the record
		// itself.
		Image_Release(S.XrgbImage);
		Mem_Free(S.XrgbImage);
		S.XrgbImage = NULL;
	}

	HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override
	{
		if (type == NULL)
			return E_POINTER;
		if (type->formattype != FORMAT_VideoInfo)
			return E_INVALIDARG;
		if (type->majortype != MEDIATYPE_Video)
			return E_FAIL;
		// The size is checked before the header is read, since pbFormat is only as long as
		// cbFormat says.
		if (type->cbFormat < sizeof(VIDEOINFOHEADER) || type->pbFormat == NULL)
			return E_FAIL;
		if (FormatOf(type->subtype) < 0)
			return E_FAIL;
		// A negative height is allowed and means rows stored from the top down. The limit of 16384
		// keeps the largest frame, 4 * 16384 * 16384 = 1073741824 bytes, within the 32-bit sizes
		// used for allocation.
		const BITMAPINFOHEADER &bitmap = ((const VIDEOINFOHEADER *)type->pbFormat)->bmiHeader;
		// Sizes the buffers can be made for.
		if (bitmap.biWidth <= 0 || bitmap.biWidth > 16384 || bitmap.biHeight == 0 || bitmap.biHeight > 16384 ||
			bitmap.biHeight < -16384)
			return E_FAIL;
		return S_OK;
	}

	// Derives the whole frame layout from the type and replaces all buffers. Frames kept so far
	// are lost, so callers that share S with another thread hold RenderLock.
	HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override
	{
		const VIDEOINFOHEADER *info = (const VIDEOINFOHEADER *)type->pbFormat;
		int format = FormatOf(type->subtype);
		if (format < 0 || info == NULL)
			return E_FAIL;
		S.SampleFormat = format;
		S.Width = info->bmiHeader.biWidth;
		S.BottomUp = info->bmiHeader.biHeight >= 0;
		S.Height = S.BottomUp ? info->bmiHeader.biHeight : -info->bmiHeader.biHeight;
		// The image has the old size, and AllocateBuffers makes a new one only when the pointer is
		// NULL.
		ReleaseXrgbImage();
		int w = S.Width, h = S.Height;
		S.IsYuv = 0;
		S.YWidth = S.YHeight = S.YPitch = S.UVWidth = S.UVHeight = S.UVPitch = 0;
		switch (format)
		{
		case ZQ_MOVIERENDER_RGB8:
			// RGB rows are padded to a multiple of 4 bytes: a width of 5 gives 8 bytes here, 12
			// with 16 bits per pixel and 16 with 24 bits.
			S.Pitch = (w + 3) / 4 * 4;
			break;
		case ZQ_MOVIERENDER_RGB555:
		case ZQ_MOVIERENDER_RGB565:
			S.Pitch = (2 * w + 3) / 4 * 4;
			break;
		case ZQ_MOVIERENDER_RGB24:
			S.Pitch = (3 * w + 3) / 4 * 4;
			break;
		case ZQ_MOVIERENDER_RGB32:
			S.Pitch = 4 * w;
			break;
		default:
			// FrameBuffer holds YUV frames after conversion, hence four bytes per pixel whatever
			// the sample's own layout.
			S.Pitch = 4 * w;
			S.IsYuv = 1;
			// The sign of the height gives the row order for RGB only; YUV rows are taken as
			// running from the top down.
			S.BottomUp = 0;
			S.SoftwareOnly = GetUsableShaderVersion() < 200;
			S.YWidth = S.YPitch = w;
			S.YHeight = h;
			S.UVWidth = format == ZQ_MOVIERENDER_NV11 ? w / 4 : w / 2;
			S.UVHeight = format == ZQ_MOVIERENDER_YV12 || format == ZQ_MOVIERENDER_NV12 ? h / 2 : h;
			// Each chroma position takes two interleaved bytes. NV12 at 640 x 480 gets 320 x 240
			// positions and a pitch of 640, YUY2 gets 320 x 480 with the same pitch.
			S.UVPitch = 2 * S.UVWidth;
			break;
		}
		if (format == ZQ_MOVIERENDER_RGB8)
		{
			const RGBQUAD *table = (const RGBQUAD *)((const uint8_t *)info + sizeof(VIDEOINFOHEADER));
			// The colour table follows the header and may be short: 64 bytes there fill 16
			// entries, and the rest stay zero from the fill before the copy.
			size_t room = type->cbFormat > sizeof(VIDEOINFOHEADER) ? type->cbFormat - sizeof(VIDEOINFOHEADER) : 0;
			Mem_Fill(S.SamplePalette, 0, sizeof(S.SamplePalette));
			Mem_Copy(S.SamplePalette, table, (uint32_t)(room < sizeof(S.SamplePalette) ? room : sizeof(S.SamplePalette)));
		}
		Mem_Free(S.FrameBuffer);
		Mem_Free(S.YPlane);
		// AllocateBuffers only fills in what is NULL, so the freed pointers must be cleared first.
		S.FrameBuffer = S.YPlane = S.UVPlane = NULL;
		S.FrameFilled = 0;
		AllocateBuffers();
		// The new buffers hold no picture yet, so a frame reported before must not be fetched any
		// more.
		S.NewFrame = 0;
		S.MediaTypeSet = 1;
		return S_OK;
	}

	// Makes whichever buffers are missing and leaves the others alone. A failed allocation leaves
	// NULL, and the next sample tries again through DoRenderSample.
	void AllocateBuffers()
	{
		// During the first SetMediaType MediaTypeSet is still 0, but Width is already set and lets
		// the call go on.
		if (!S.MediaTypeSet && S.Width == 0)
			return;
		if (S.IsYuv && S.XrgbImage == NULL)
		{
			S.XrgbImage = (BaseImageRecord *)Mem_AllocZero(sizeof(BaseImageRecord), __FILE__, __LINE__);
			if (S.XrgbImage != NULL && Image_CreateXrgb8(S.Width, S.Height, S.XrgbImage) < 0)
			{
				Mem_Free(S.XrgbImage);
				S.XrgbImage = NULL;
			}
		}
		if (S.FrameBuffer == NULL)
			S.FrameBuffer = (uint8_t *)Mem_AllocZero((uint32_t)S.Pitch * S.Height, __FILE__, __LINE__);
		if (S.YPlane == NULL && !S.SoftwareOnly && S.IsYuv)
		{
			// Both planes share one block, luma first. NV12 at 640 x 480 needs 307200 bytes of
			// luma and 153600 of chroma, so UVPlane starts at offset 307200.
			uint32_t luma = (uint32_t)S.YPitch * S.YHeight;
			S.YPlane = (uint8_t *)Mem_AllocZero(luma + (uint32_t)S.UVPitch * S.UVHeight, __FILE__, __LINE__);
			S.UVPlane = S.YPlane != NULL ? S.YPlane + luma : NULL;
		}
	}

	// Stores one sample in the buffers and marks a new frame. A sample without data, or too short,
	// leaves the last frame in place and still returns S_OK.
	HRESULT DoRenderSample(IMediaSample *sample) override
	{
		if (sample == NULL)
			return E_POINTER;
		AllocateBuffers();
		BYTE *data = NULL;
		if (FAILED(sample->GetPointer(&data)) || data == NULL)
			return S_OK;
		// A sample shorter than its format is not rendered.
		if ((uint64_t)sample->GetActualDataLength() < SampleBytes())
			return S_OK;
		int w = S.Width, h = S.Height;
		// Without planes every sample goes to FrameBuffer. With planes only the first one after a
		// type change does, which spares the XRGB conversion for the later ones.
		if (S.FrameBuffer != NULL && (S.YPlane == NULL || !S.FrameFilled))
		{
			S.FrameFilled = 1;
			const uint8_t *source = data;
			if (S.IsYuv)
			{
				if (S.XrgbImage == NULL)
					return S_OK;
				ToXrgb(data, w, h);
				source = (const uint8_t *)S.XrgbImage->Pixels;
			}
			// The converted image has a pitch of its own, which may differ from that of
			// FrameBuffer.
			size_t sourcePitch = S.IsYuv ? (size_t)S.XrgbImage->Pitch : (size_t)S.Pitch;
			// Copying row by row turns bottom-up pictures over, so FrameBuffer always starts with
			// the top row: with h = 480, source row 0 goes to row 479.
			for (int r = 0; r < h; r++)
				Mem_Copy(S.FrameBuffer + (size_t)(S.BottomUp ? h - 1 - r : r) * S.Pitch, source + r * sourcePitch,
					(uint32_t)S.Pitch);
			S.NewFrame = 1;
		}
		if (S.YPlane != NULL)
		{
			ToPlanes(data, w, h);
			S.NewFrame = 1;
		}
		return S_OK;
	}

private:
	// Maps a subtype to the renderer's format number; -1 means the subtype is not supported.
	static int FormatOf(REFGUID subtype)
	{
		struct Entry
		{
			GUID Subtype;
			int Format;
		};
		const Entry table[] = {{MEDIASUBTYPE_RGB8, ZQ_MOVIERENDER_RGB8},     {MEDIASUBTYPE_RGB555, ZQ_MOVIERENDER_RGB555},
			{MEDIASUBTYPE_RGB565, ZQ_MOVIERENDER_RGB565}, {FourCCSubtype("NV11"), ZQ_MOVIERENDER_NV11},
			{FourCCSubtype("YVYU"), ZQ_MOVIERENDER_YVYU}, {FourCCSubtype("UYVY"), ZQ_MOVIERENDER_UYVY},
			{FourCCSubtype("YUY2"), ZQ_MOVIERENDER_YUY2}, {FourCCSubtype("NV12"), ZQ_MOVIERENDER_NV12},
			{FourCCSubtype("YV12"), ZQ_MOVIERENDER_YV12}, {MEDIASUBTYPE_RGB32, ZQ_MOVIERENDER_RGB32},
			{MEDIASUBTYPE_RGB24, ZQ_MOVIERENDER_RGB24}};
		for (const Entry &e : table)
			if (e.Subtype == subtype)
				return e.Format;
		return -1;
	}
	// The least number of bytes a sample must have, computed in 64 bits. It keeps the copies and
	// conversions from reading past the sample's data.
	uint64_t SampleBytes() const
	{
		uint64_t w = (uint64_t)S.Width, h = (uint64_t)S.Height;
		switch (S.SampleFormat)
		{
		case ZQ_MOVIERENDER_YV12:
		case ZQ_MOVIERENDER_NV12:
			// A full luma plane and two chroma planes' worth of quarter size: 640 x 480 gives
			// 460800 bytes.
			return w * h * 3 / 2;
		case ZQ_MOVIERENDER_NV11:
		case ZQ_MOVIERENDER_YUY2:
		case ZQ_MOVIERENDER_UYVY:
		case ZQ_MOVIERENDER_YVYU:
			return w * h * 2;
		default:
			return (uint64_t)S.Pitch * h;
		}
	}
	// Called for YUV formats only, with XrgbImage present; NV11 is the one left for the default
	// case.
	void ToXrgb(const void *data, int w, int h)
	{
		switch (S.SampleFormat)
		{
		case ZQ_MOVIERENDER_YV12: Image_Yv12ToXrgb32(data, w, h, S.XrgbImage); break;
		case ZQ_MOVIERENDER_NV12: Image_Nv12ToXrgb32(data, w, h, S.XrgbImage); break;
		case ZQ_MOVIERENDER_YUY2: Image_Yuy2ToXrgb32(data, w, h, S.XrgbImage); break;
		case ZQ_MOVIERENDER_UYVY: Image_UyvyToXrgb32(data, w, h, S.XrgbImage); break;
		case ZQ_MOVIERENDER_YVYU: Image_YvyuToXrgb32(data, w, h, S.XrgbImage); break;
		default: Image_Nv11ToXrgb32(data, w, h, S.XrgbImage); break;
		}
	}
	// Fills the planes with the sizes set by SetMediaType; here too the default case is NV11.
	void ToPlanes(const void *data, int w, int h)
	{
		switch (S.SampleFormat)
		{
		case ZQ_MOVIERENDER_YV12: Image_Yv12ToYuvPlanes(data, w, h, S.YPlane, S.UVPlane); break;
		case ZQ_MOVIERENDER_NV12: Image_Nv12ToYuvPlanes(data, w, h, S.YPlane, S.UVPlane); break;
		case ZQ_MOVIERENDER_YUY2: Image_Yuy2ToYuvPlanes(data, w, h, S.YPlane, S.UVPlane); break;
		case ZQ_MOVIERENDER_UYVY: Image_UyvyToYuvPlanes(data, w, h, S.YPlane, S.UVPlane); break;
		case ZQ_MOVIERENDER_YVYU: Image_YvyuToYuvPlanes(data, w, h, S.YPlane, S.UVPlane); break;
		default: Image_Nv11ToYuvPlanes(data, w, h, S.YPlane, S.UVPlane); break;
		}
	}
};

Zq_CMovieRender *MovieRender_Create(IUnknown *, HRESULT *result)
{
	// The object starts with one reference, which belongs to the caller and goes back through
	// MovieRender_Release. The outer object in the first parameter is ignored.
	Zq_CMovieRender *renderer = CreateObject<Zq_CMovieRender>();
	if (result != NULL)
		*result = renderer != NULL ? S_OK : E_OUTOFMEMORY;
	return renderer;
}

IBaseFilter *MovieRender_GetFilter(Zq_CMovieRender *renderer)
{
	// Adds no reference: a caller that keeps the pointer must add its own.
	return static_cast<IBaseFilter *>(renderer);
}

void MovieRender_Release(Zq_CMovieRender *renderer)
{
	if (renderer != NULL)
		static_cast<IBaseFilter *>(renderer)->Release();
}

MovieRenderState *MovieRender_Lock(Zq_CMovieRender *renderer)
{
	// The record may be used only until MovieRender_Unlock. The streaming thread cannot store a
	// frame meanwhile, so the lock should be held briefly.
	Thread_LockCriticalSection(&renderer->RenderLockRef(), __FILE__, __LINE__);
	return &renderer->S;
}

void MovieRender_Unlock(Zq_CMovieRender *renderer)
{
	Thread_UnlockCriticalSection(&renderer->RenderLockRef());
}

HRESULT MovieRender_CheckMediaType(Zq_CMovieRender *renderer, const AM_MEDIA_TYPE *type)
{
	// Needs no lock, since the check reads only the type and not S.
	return renderer->CheckMediaType(type);
}

HRESULT MovieRender_SetMediaType(Zq_CMovieRender *renderer, const AM_MEDIA_TYPE *type)
{
	MovieRender_Lock(renderer);
	HRESULT hr = renderer->SetMediaType(type);
	MovieRender_Unlock(renderer);
	return hr;
}

HRESULT MovieRender_DoRenderSample(Zq_CMovieRender *renderer, IMediaSample *sample)
{
	// Renders at once under the lock, without the state check, format change and clock wait of
	// Render.
	MovieRender_Lock(renderer);
	HRESULT hr = renderer->DoRenderSample(sample);
	MovieRender_Unlock(renderer);
	return hr;
}
