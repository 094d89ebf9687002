// ZqUseCStrmBaseFilterMp3.cpp
// MP3 decoding through a DirectShow graph, with the library's own filters:
//   - Zq_CMemStream: a block of memory read at any offset;
//   - Zq_CMemReader: a source filter whose one output pin serves the memory
//     stream to the decoder through IAsyncReader, as a byte stream of MPEG-1
//     audio;
//   - Zq_CSampleGrabber: a pass-through filter that accepts one kind of
//     media type, hands every sample to a callback and passes it on.
// The graph runs without a reference clock, so it decodes as fast as the
// decoder can, into the converter's PCM buffer.

#include "ZqUseCStrmBaseFilter_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSoundConvert.h"
#include "ZqSystemWin.h"

#include <stddef.h>

// The system's null renderer (its header is not part of the SDK headers used
// here; the GUID links from the DirectShow GUID library).
EXTERN_C const CLSID CLSID_NullRenderer;

using namespace StrmFilterPrivate;

namespace
{

// Byte positions travel in IAsyncReader sample times in these units.
const REFERENCE_TIME ByteTimeUnits = 10000000;

// Growth step of the PCM buffer.
const uint32_t PcmGrowthStep = 0x100000;

// ---- Memory stream and reader ----

class Zq_CMemStream
{
	const uint8_t *Data;
	uint32_t Size;

public:
	Zq_CMemStream(const void *data, uint32_t size) : Data((const uint8_t *)data), Size(size)
	{
	}
	uint32_t Length() const
	{
		return Size;
	}
	// Copies up to length bytes from position; returns how many.
	uint32_t Read(LONGLONG position, uint32_t length, void *buffer) const
	{
		if (position < 0 || position >= Size)
			return 0;
		uint32_t left = Size - (uint32_t)position;
		uint32_t count = length < left ? length : left;
		Mem_Copy(buffer, Data + position, count);
		return count;
	}
};

// A request of the decoder, answered at once and handed back in order.
struct ReaderRequest
{
	IMediaSample *Sample;
	DWORD_PTR User;
	HRESULT Result;
};

class Zq_CMemReaderPin : public Zq_CDualPin<IAsyncReader>
{
	const Zq_CMemStream *Stream;
	AM_MEDIA_TYPE Offered;
	LockRecord Lock; // the request queue
	ReaderRequest *Requests;
	uint32_t RequestCount;
	uint32_t RequestCapacity;
	int Flushing;

	// Fills the sample from the byte range its times name.
	HRESULT ReadSample(IMediaSample *sample)
	{
		REFERENCE_TIME start, stop;
		BYTE *buffer;
		if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&buffer)))
			return E_FAIL;
		LONGLONG position = start / ByteTimeUnits;
		LONGLONG length = (stop - start) / ByteTimeUnits;
		LONG size = sample->GetSize();
		if (length < 0 || length > size)
			return E_INVALIDARG;
		uint32_t read = Stream->Read(position, (uint32_t)length, buffer);
		sample->SetActualDataLength((LONG)read);
		return read == length ? S_OK : S_FALSE;
	}

public:
	Zq_CMemReaderPin(IBaseFilter *filter, const Zq_CMemStream *stream, const AM_MEDIA_TYPE *type)
		: Zq_CDualPin(filter, L"Output", PINDIR_OUTPUT, &IID_IAsyncReader), Stream(stream), Offered(*type),
		  Requests(NULL), RequestCount(0), RequestCapacity(0), Flushing(0)
	{
		Offered.pbFormat = NULL;
		Offered.cbFormat = 0;
		Offered.pUnk = NULL;
		Thread_InitCriticalSection(&Lock);
	}
	~Zq_CMemReaderPin() override
	{
		for (uint32_t i = 0; i < RequestCount; i++)
			Requests[i].Sample->Release();
		Mem_Free(Requests);
		Thread_DeleteCriticalSection(&Lock);
	}

	// IPin
	STDMETHODIMP Connect(IPin *receivePin, const AM_MEDIA_TYPE *type) override
	{
		return ConnectWithType(receivePin, type, &Offered);
	}
	STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override
	{
		return TypeFits(type, &Offered) ? S_OK : S_FALSE;
	}
	STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override
	{
		return EnumerateMediaType(Filter, &Offered, types);
	}

	// IAsyncReader
	STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *properties,
		IMemAllocator **actual) override
	{
		ALLOCATOR_PROPERTIES wanted = *properties, got;
		if (wanted.cbAlign == 0)
			wanted.cbAlign = 1;
		if (preferred != NULL && SUCCEEDED(preferred->SetProperties(&wanted, &got)))
		{
			preferred->AddRef();
			*actual = preferred;
			return S_OK;
		}
		IMemAllocator *allocator = NULL;
		HRESULT hr = SystemApiTable.CoCreateInstance(CLSID_MemoryAllocator, NULL, CLSCTX_INPROC_SERVER,
			IID_IMemAllocator, (void **)&allocator);
		if (FAILED(hr))
			return hr;
		hr = allocator->SetProperties(&wanted, &got);
		if (FAILED(hr))
		{
			allocator->Release();
			return hr;
		}
		*actual = allocator;
		return S_OK;
	}
	STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override
	{
		Thread_LockCriticalSection(&Lock, __FILE__, __LINE__);
		HRESULT hr = S_OK;
		if (Flushing)
			hr = VFW_E_WRONG_STATE;
		else if (RequestCount == RequestCapacity)
		{
			uint32_t capacity = RequestCapacity + 16;
			ReaderRequest *grown = (ReaderRequest *)Mem_Reallocate(Requests, capacity * sizeof(ReaderRequest),
				__FILE__, __LINE__);
			if (grown == NULL)
				hr = E_OUTOFMEMORY;
			else
			{
				Requests = grown;
				RequestCapacity = capacity;
			}
		}
		if (hr == S_OK)
		{
			sample->AddRef();
			Requests[RequestCount++] = {sample, user, ReadSample(sample)};
		}
		Thread_UnlockCriticalSection(&Lock);
		return hr;
	}
	STDMETHODIMP WaitForNext(DWORD, IMediaSample **sample, DWORD_PTR *user) override
	{
		Thread_LockCriticalSection(&Lock, __FILE__, __LINE__);
		HRESULT hr;
		if (RequestCount == 0)
		{
			// Every request is answered when it is made: none is pending.
			*sample = NULL;
			*user = 0;
			hr = Flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
		}
		else
		{
			*sample = Requests[0].Sample;
			*user = Requests[0].User;
			hr = Flushing ? VFW_E_WRONG_STATE : Requests[0].Result;
			Mem_MoveBytes(Requests, Requests + 1, (RequestCount - 1) * sizeof(ReaderRequest));
			RequestCount--;
		}
		Thread_UnlockCriticalSection(&Lock);
		return hr;
	}
	STDMETHODIMP SyncReadAligned(IMediaSample *sample) override
	{
		return ReadSample(sample);
	}
	STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
	{
		if (length < 0)
			return E_INVALIDARG;
		return Stream->Read(position, (uint32_t)length, buffer) == (uint32_t)length ? S_OK : S_FALSE;
	}
	STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
	{
		*total = *available = Stream->Length();
		return S_OK;
	}
	STDMETHODIMP BeginFlush() override
	{
		Flushing = 1;
		return S_OK;
	}
	STDMETHODIMP EndFlush() override
	{
		Flushing = 0;
		return S_OK;
	}
};

// A source filter whose output pin reads a memory stream.
class Zq_CMemReader : public Zq_CBaseFilter
{
	Zq_CMemReaderPin Output;

public:
	Zq_CMemReader(const Zq_CMemStream *stream, const AM_MEDIA_TYPE *type) : Output(this, stream, type)
	{
		Pins[0] = &Output;
		PinCount = 1;
	}
};

// ---- Sample grabber ----

typedef int (*SampleGrabberCallback)(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
	BOOL typeChanged, void *userData);

class Zq_CSampleGrabber;

class Zq_CGrabberOutputPin : public Zq_CBasePin
{
	const Zq_CBasePin *Input;
	IMemInputPin *Downstream; // the peer's sample input

public:
	Zq_CGrabberOutputPin(IBaseFilter *filter, const Zq_CBasePin *input)
		: Zq_CBasePin(filter, L"Output", PINDIR_OUTPUT), Input(input), Downstream(NULL)
	{
	}
	~Zq_CGrabberOutputPin() override
	{
		if (Downstream != NULL)
			Downstream->Release();
	}
	IMemInputPin *DownstreamInput() const
	{
		return Downstream;
	}
	// The samples go on in the allocator the upstream filter chose.
	void PassAllocator(IMemAllocator *allocator)
	{
		if (Downstream != NULL && allocator != NULL)
			Downstream->NotifyAllocator(allocator, FALSE);
	}
	HRESULT ConnectTo(IPin *receivePin, const AM_MEDIA_TYPE *type, IMemAllocator *allocator)
	{
		HRESULT hr = ConnectWithType(receivePin, type, Input->ConnectedType());
		if (FAILED(hr))
			return hr;
		if (FAILED(Peer->QueryInterface(IID_IMemInputPin, (void **)&Downstream)))
		{
			Downstream = NULL;
			Disconnect();
			return VFW_E_NO_TRANSPORT;
		}
		PassAllocator(allocator);
		return S_OK;
	}
	STDMETHODIMP Connect(IPin *receivePin, const AM_MEDIA_TYPE *type) override;
	STDMETHODIMP Disconnect() override
	{
		if (Downstream != NULL)
			Downstream->Release();
		Downstream = NULL;
		return Zq_CBasePin::Disconnect();
	}
	STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override
	{
		const AM_MEDIA_TYPE *own = Input->ConnectedType();
		return own != NULL && TypeFits(type, own) ? S_OK : S_FALSE;
	}
	STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override
	{
		return EnumerateMediaType(Filter, Input->ConnectedType(), types);
	}
};

class Zq_CGrabberInputPin : public Zq_CMemInputPin
{
	Zq_CGrabberOutputPin *Output;
	const AM_MEDIA_TYPE *Accepted;
	SampleGrabberCallback *Callback;
	void **UserData;

public:
	Zq_CGrabberInputPin(IBaseFilter *filter, Zq_CGrabberOutputPin *output, const AM_MEDIA_TYPE *accepted,
		SampleGrabberCallback *callback, void **userData)
		: Zq_CMemInputPin(filter, L"Input"), Output(output), Accepted(accepted), Callback(callback),
		  UserData(userData)
	{
	}

	// IPin
	STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override
	{
		return AcceptConnection(connector, type, Accepted);
	}
	STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override
	{
		return TypeFits(type, Accepted) ? S_OK : S_FALSE;
	}
	STDMETHODIMP EndOfStream() override
	{
		IPin *next = Output->ConnectedPin();
		return next != NULL ? next->EndOfStream() : S_OK;
	}
	STDMETHODIMP BeginFlush() override
	{
		IPin *next = Output->ConnectedPin();
		return next != NULL ? next->BeginFlush() : S_OK;
	}
	STDMETHODIMP EndFlush() override
	{
		IPin *next = Output->ConnectedPin();
		return next != NULL ? next->EndFlush() : S_OK;
	}
	STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
	{
		IPin *next = Output->ConnectedPin();
		return next != NULL ? next->NewSegment(start, stop, rate) : S_OK;
	}

	// IMemInputPin: the upstream filter's allocator goes on downstream.
	STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override
	{
		HRESULT hr = Zq_CMemInputPin::NotifyAllocator(allocator, readOnly);
		if (SUCCEEDED(hr))
			Output->PassAllocator(allocator);
		return hr;
	}
	STDMETHODIMP Receive(IMediaSample *sample) override
	{
		if (sample == NULL)
			return E_POINTER;
		if (*Callback != NULL)
		{
			REFERENCE_TIME start = 0, stop = 0;
			sample->GetTime(&start, &stop);
			AM_MEDIA_TYPE *changed = NULL;
			BOOL typeChanged = sample->GetMediaType(&changed) == S_OK;
			if (changed != NULL)
				DeleteMediaType(changed);
			(*Callback)(sample, &start, &stop, typeChanged, *UserData);
		}
		IMemInputPin *next = Output->DownstreamInput();
		return next != NULL ? next->Receive(sample) : S_OK;
	}
	STDMETHODIMP ReceiveCanBlock() override
	{
		IMemInputPin *next = Output->DownstreamInput();
		return next != NULL ? next->ReceiveCanBlock() : S_FALSE;
	}
};

STDMETHODIMP Zq_CGrabberOutputPin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *type)
{
	return ConnectTo(receivePin, type,
		Input->IsConnected() ? static_cast<const Zq_CGrabberInputPin *>(Input)->CurrentAllocator() : NULL);
}

// A pass-through filter: every sample of the accepted type goes to the
// callback with the user data, then on to the next filter.
class Zq_CSampleGrabber : public Zq_CBaseFilter
{
	AM_MEDIA_TYPE Accepted;
	SampleGrabberCallback Callback;
	void *UserData;
	Zq_CGrabberOutputPin Output;
	Zq_CGrabberInputPin Input;

public:
	Zq_CSampleGrabber()
		: Accepted(), Callback(NULL), UserData(NULL), Output(this, &Input),
		  Input(this, &Output, &Accepted, &Callback, &UserData)
	{
		Pins[0] = &Input;
		Pins[1] = &Output;
		PinCount = 2;
	}
	~Zq_CSampleGrabber() override
	{
		FreeMediaTypeFormat(&Accepted);
	}
	HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE *type)
	{
		if (Input.IsConnected())
			return VFW_E_ALREADY_CONNECTED;
		FreeMediaTypeFormat(&Accepted);
		return CopyMediaType(&Accepted, type);
	}
	HRESULT GetConnectedMediaType(AM_MEDIA_TYPE *type)
	{
		return Input.ConnectionMediaType(type);
	}
	HRESULT SetCallback(SampleGrabberCallback callback, void *userData)
	{
		Callback = callback;
		UserData = userData;
		return S_OK;
	}
};

// ---- The decoding graph ----

// Everything one decoding creates, released in one place.
struct Mp3Graph
{
	void *Source; // the whole source stream, from Mem_Allocate
	Zq_CMemStream *Stream;
	Zq_CMemReader *Reader;
	IBaseFilter *NullRenderer;
	IGraphBuilder *Graph;
	Zq_CSampleGrabber *Grabber;
	IMediaFilter *MediaFilter;
	IMediaControl *Control;
	IMediaEvent *Event;
	int Running;
};

void ReleaseMp3Graph(Mp3Graph *g)
{
	// A graph released while it runs keeps its streaming threads and with
	// them references to the filters, which then outlive the library; and
	// the callback must be done before the PCM buffer can go. So a graph
	// that ran is stopped first.
	if (g->Running)
		g->Control->Stop();
	if (g->Event != NULL)
		g->Event->Release();
	if (g->Control != NULL)
		g->Control->Release();
	if (g->MediaFilter != NULL)
		g->MediaFilter->Release();
	if (g->Graph != NULL)
		g->Graph->Release();
	if (g->Grabber != NULL)
		g->Grabber->Release();
	if (g->NullRenderer != NULL)
		g->NullRenderer->Release();
	if (g->Stream != NULL)
	{
		g->Stream->~Zq_CMemStream();
		Mem_Free(g->Stream);
	}
	if (g->Reader != NULL)
		g->Reader->Release();
	Mem_Free(g->Source);
}

// Finds the renderer the graph chose (the first filter with a connected
// input pin and no output pin), takes it out of the stream and connects
// what fed it to the null renderer instead. The renderer stays in the
// graph.
int SwapRenderer(IGraphBuilder *graph, IBaseFilter *nullRenderer)
{
	IEnumFilters *filters = NULL;
	if (FAILED(graph->EnumFilters(&filters)))
		return -1;
	IPin *feeder = NULL;
	IBaseFilter *filter = NULL;
	while (feeder == NULL && filters->Next(1, &filter, NULL) == S_OK)
	{
		IPin *input = SoundConv_GetPinByDirection(filter, PINDIR_INPUT);
		IPin *output = SoundConv_GetPinByDirection(filter, PINDIR_OUTPUT);
		IPin *peer = NULL;
		if (input != NULL && output == NULL && input->ConnectedTo(&peer) == S_OK)
		{
			graph->Disconnect(peer);
			graph->Disconnect(input);
			feeder = peer;
		}
		if (input != NULL)
			input->Release();
		if (output != NULL)
			output->Release();
		filter->Release();
	}
	filters->Release();
	if (feeder == NULL)
		return -1;
	IPin *nullInput = SoundConv_GetPinByDirection(nullRenderer, PINDIR_INPUT);
	HRESULT hr = nullInput != NULL ? graph->ConnectDirect(feeder, nullInput, NULL) : E_FAIL;
	if (nullInput != NULL)
		nullInput->Release();
	feeder->Release();
	return SUCCEEDED(hr) ? 0 : -1;
}

AM_MEDIA_TYPE MajorAndSubtype(const GUID &major, const GUID &subtype)
{
	AM_MEDIA_TYPE type = {};
	type.majortype = major;
	type.subtype = subtype;
	type.bFixedSizeSamples = TRUE;
	type.lSampleSize = 1;
	return type;
}

} // namespace

IPin *SoundConv_GetPinByDirection(IBaseFilter *filter, PIN_DIRECTION direction)
{
	IEnumPins *pins = NULL;
	if (FAILED(filter->EnumPins(&pins)))
		return NULL;
	IPin *pin = NULL, *found = NULL;
	while (found == NULL && pins->Next(1, &pin, NULL) == S_OK)
	{
		PIN_DIRECTION pinDirection;
		if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction)
			found = pin;
		else
			pin->Release();
	}
	pins->Release();
	return found;
}

int SoundConv_Mp3GrabberCallback(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *converter)
{
	MemoryPcmDecoderState &work = ((SoundConvertRecord *)converter)->DecoderState.MemoryPcm;
	if (work.Pcm == NULL)
		return 0;
	BYTE *data = NULL;
	long length = sample->GetActualDataLength();
	if (length <= 0 || FAILED(sample->GetPointer(&data)))
		return 0;
	uint64_t needed = (uint64_t)work.PcmSize + (uint64_t)length;
	uint64_t capacity = work.PcmCapacity;
	while (needed > capacity)
		capacity += PcmGrowthStep;
	if (capacity != work.PcmCapacity)
	{
		uint8_t *grown = capacity <= 0xFFFFFFFFu ? (uint8_t *)Mem_Allocate((uint32_t)capacity, __FILE__, __LINE__)
		                                         : NULL;
		if (grown == NULL)
		{
			// The decoding fails when the graph completes.
			Mem_Free(work.Pcm);
			work.Pcm = NULL;
			return 0;
		}
		Mem_Copy(grown, work.Pcm, work.PcmSize);
		Mem_Free(work.Pcm);
		work.Pcm = grown;
		work.PcmCapacity = (uint32_t)capacity;
	}
	Mem_Copy(work.Pcm + work.PcmSize, data, (uint32_t)length);
	work.PcmSize += (uint32_t)length;
	return 0;
}

int SoundConv_SetMp3OutputFormat(SoundConvertRecord *converter, const AM_MEDIA_TYPE *type)
{
	// Everything up to the block align must be there.
	if (type->formattype != FORMAT_WaveFormatEx || type->pbFormat == NULL ||
		type->cbFormat < offsetof(WAVEFORMATEX, wBitsPerSample))
	{
		Log_AddLineUtf16(L"サポート外のストリームフォーマットです。");
		return -1;
	}
	WAVEFORMATEX format;
	Mem_Fill(&format, 0, sizeof(format));
	Mem_Copy(&format, type->pbFormat, type->cbFormat < sizeof(format) ? type->cbFormat : sizeof(format));
	// Without channels there is no sample size to take.
	if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0)
	{
		Log_AddLineUtf16(L"サポート外のオーディオフォーマットです。");
		return -1;
	}
	WAVEFORMATEX &out = converter->OutFormat;
	out.wFormatTag = WAVE_FORMAT_PCM;
	out.nChannels = format.nChannels;
	out.nSamplesPerSec = format.nSamplesPerSec;
	out.nBlockAlign = format.nBlockAlign;
	out.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
	out.wBitsPerSample = (uint16_t)(format.nBlockAlign * 8 / format.nChannels);
	out.cbSize = 0;
	return 0;
}

int SoundConv_DecodeMp3DirectShow(SoundConvertRecord *converter)
{
	EnsureSystemApisBound();
	MemoryPcmDecoderState &work = converter->DecoderState.MemoryPcm;
	work.Pcm = NULL;
	work.PcmCapacity = 0;
	work.PcmSize = 0;
	work.ReadPosition = 0;
	Mp3Graph g = {};
	const wchar_t *message = NULL;
	HRESULT hr;

	// The whole source in memory (of a WAVE behind ID3v2 tags, which starts
	// like MP3, without a pad byte that ends the file).
	StreamSource &source = converter->Source;
	int64_t size = SoundConv_ParserStreamLength(converter);
	source.Functions.Seek(source.Data, 0, ZQ_SEEK_SET);
	if (size < 0 || size > 0x7FFFFFFF || (g.Source = Mem_Allocate((uint32_t)size, __FILE__, __LINE__)) == NULL)
		goto Failed;
	size = size == 0 ? 0 : source.Functions.Read(g.Source, 1, (uint32_t)size, source.Data);

	{
		g.Stream = CreateObject<Zq_CMemStream>(g.Source, (uint32_t)size);
		if (g.Stream == NULL)
		{
			message = L"MP3変換用 Zq_CMemStream の作成に失敗しました";
			goto Failed;
		}
		AM_MEDIA_TYPE streamType = MajorAndSubtype(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
		g.Reader = CreateObject<Zq_CMemReader>(g.Stream, &streamType);
		if (g.Reader == NULL)
		{
			message = L"MP3変換用 Zq_CMemReader の作成に失敗しました";
			goto Failed;
		}
	}

	hr = SystemApiTable.CoCreateInstance(CLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
		(void **)&g.NullRenderer);
	if (FAILED(hr))
	{
		SystemApiTable.CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		hr = SystemApiTable.CoCreateInstance(CLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
			(void **)&g.NullRenderer);
		if (FAILED(hr))
		{
			g.NullRenderer = NULL;
			message = L"MP3変換用 NullRender の作成に失敗しました";
			goto Failed;
		}
	}
	hr = SystemApiTable.CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC, IID_IGraphBuilder,
		(void **)&g.Graph);
	if (FAILED(hr))
	{
		g.Graph = NULL;
		message = L"MP3変換用 IGraphBuilder の作成に失敗しました";
		goto Failed;
	}

	g.Grabber = CreateObject<Zq_CSampleGrabber>();
	if (g.Grabber == NULL)
	{
		message = L"MP3変換用 Zq_CSampleGrabber の作成に失敗しました";
		goto Failed;
	}
	{
		AM_MEDIA_TYPE pcm = MajorAndSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
		if (FAILED(g.Grabber->SetAcceptedMediaType(&pcm)))
		{
			message = L"サンプルグラバフィルタのメディアタイプの設定に失敗しました";
			goto Failed;
		}
	}
	if (FAILED(g.Graph->AddFilter(g.Grabber, L"SampleGrabber")))
	{
		message = L"サンプルグラバフィルタのグラフへの追加に失敗しました";
		goto Failed;
	}
	if (FAILED(g.Graph->AddFilter(g.Reader, L"MemFile")))
	{
		message = L"メモリファイルフィルタのグラフへの追加に失敗しました";
		goto Failed;
	}
	{
		IPin *readerOutput = SoundConv_GetPinByDirection(g.Reader, PINDIR_OUTPUT);
		hr = readerOutput != NULL ? g.Graph->Render(readerOutput) : E_FAIL;
		if (readerOutput != NULL)
			readerOutput->Release();
		if (FAILED(hr))
		{
			message = L"グラフの構築に失敗しました";
			goto Failed;
		}
	}
	if (FAILED(g.Graph->AddFilter(g.NullRenderer, L"File Renderer")))
	{
		message = L"ヌルレンダラーフィルタのグラフへの追加に失敗しました";
		goto Failed;
	}
	if (SwapRenderer(g.Graph, g.NullRenderer) != 0)
	{
		message = L"既存レンダラーをNullレンダラーと交換する処理が失敗しました";
		goto Failed;
	}
	{
		AM_MEDIA_TYPE connected;
		if (FAILED(g.Grabber->GetConnectedMediaType(&connected)))
		{
			message = L"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
			goto Failed;
		}
		int formatResult = SoundConv_SetMp3OutputFormat(converter, &connected);
		FreeMediaTypeFormat(&connected);
		if (formatResult != 0)
			goto Failed; // logged
	}
	if (FAILED(g.Grabber->SetCallback(SoundConv_Mp3GrabberCallback, converter)))
	{
		message = L"コールバック関数を設定できません";
		goto Failed;
	}

	// Room for ten times the compressed size, a typical MP3 expansion.
	if ((uint64_t)size * 10 <= 0xFFFFFFFFu)
		work.Pcm = (uint8_t *)Mem_Allocate((uint32_t)size * 10, __FILE__, __LINE__);
	if (work.Pcm == NULL)
	{
		message = L"PCMデータを格納するメモリ領域の確保に失敗しました";
		goto Failed;
	}
	work.PcmCapacity = (uint32_t)size * 10;

	if (FAILED(g.Graph->QueryInterface(IID_IMediaFilter, (void **)&g.MediaFilter)))
	{
		g.MediaFilter = NULL;
		message = L"IMediaFilter の取得に失敗しました";
		goto Failed;
	}
	g.MediaFilter->SetSyncSource(NULL);
	if (FAILED(g.Graph->QueryInterface(IID_IMediaControl, (void **)&g.Control)))
	{
		g.Control = NULL;
		message = L"IMediaControl の取得に失敗しました";
		goto Failed;
	}
	if (FAILED(g.Graph->QueryInterface(IID_IMediaEvent, (void **)&g.Event)))
	{
		g.Event = NULL;
		message = L"IMediaEvent の取得に失敗しました";
		goto Failed;
	}

	g.Running = 1;
	if (FAILED(g.Control->Run()))
	{
		message = L"MP3変換の途中でエラーが発生しました";
		goto Failed;
	}
	if (System_PollMessages() != 0)
	{
		message = L"MP3変換の途中でソフトが終了しました";
		goto Failed;
	}
	for (;;)
	{
		long code = 0;
		hr = g.Event->WaitForCompletion(100, &code);
		if (hr == S_OK && code == EC_COMPLETE)
		{
			if (work.Pcm == NULL)
			{
				message = L"PCMデータを格納するメモリ領域の再確保に失敗しました";
				goto Failed;
			}
			break;
		}
		if (hr == S_OK && code == EC_ERRORABORT)
		{
			message = L"MP3変換の途中でエラーが発生しました";
			goto Failed;
		}
		if (System_PollMessages() != 0)
		{
			message = L"MP3変換の途中でソフトが終了しました";
			goto Failed;
		}
	}

	// Handed out one second at a time.
	if (converter->OutFormat.nAvgBytesPerSec == 0)
	{
		message = L"サポート外のオーディオフォーマットです。";
		goto Failed;
	}
	converter->DecoderKind = ZQ_SOUNDCONV_KIND_MEMORYPCM;
	converter->WorkBufferSize = converter->OutFormat.nAvgBytesPerSec;
	ReleaseMp3Graph(&g);
	return 0;

Failed:
	if (message != NULL)
		Log_AddLineUtf16(message);
	ReleaseMp3Graph(&g);
	Mem_Free(work.Pcm);
	work.Pcm = NULL;
	work.PcmCapacity = 0;
	work.PcmSize = 0;
	return -1;
}
