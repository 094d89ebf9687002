// ZqUseCStrmBaseFilter.cpp
// MP3 decoding through a DirectShow graph, with the library's own filters:
//   - Zq_CMemStream: a block of memory read at any offset;
//   - Zq_CMemReader: a source filter whose one output pin serves the memory
//     stream to the decoder through IAsyncReader, as a byte stream of MPEG-1
//     audio;
//   - Zq_CSampleGrabber: a pass-through filter that accepts one kind of
//     media type, hands every sample to a callback and passes it on.
// The graph runs without a reference clock, so it decodes as fast as the
// decoder can, into the converter's PCM buffer.
//
// Objects of the library's classes live in the library's heap and are
// destroyed when their last reference goes. Pins are members of their
// filter and count their references on it.

#include "ZqUseCStrmBaseFilter.h"

#include "ZqGraphics.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSoundConvert.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"

#include <new>
#include <stddef.h>
#include <utility>

// The system's null renderer (its header is not part of the SDK headers used
// here; the GUID links from the DirectShow GUID library).
EXTERN_C const CLSID CLSID_NullRenderer;

namespace
{

// Byte positions travel in IAsyncReader sample times in these units.
const REFERENCE_TIME ByteTimeUnits = 10000000;

// Growth step of the PCM buffer.
const uint32_t PcmGrowthStep = 0x100000;

// ---- Objects in the library's heap ----

template <typename T, typename... Args> T *CreateObject(Args &&...args)
{
	void *memory = Mem_Allocate(sizeof(T), __FILE__, __LINE__);
	return memory != NULL ? new (memory) T(std::forward<Args>(args)...) : NULL;
}

// ---- Media types ----

void FreeMediaTypeFormat(AM_MEDIA_TYPE *type)
{
	if (type->pbFormat != NULL)
		SystemApiTable.CoTaskMemFree(type->pbFormat);
	type->pbFormat = NULL;
	type->cbFormat = 0;
	if (type->pUnk != NULL)
		type->pUnk->Release();
	type->pUnk = NULL;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE *dest, const AM_MEDIA_TYPE *source)
{
	*dest = *source;
	dest->pbFormat = NULL;
	if (source->cbFormat != 0 && source->pbFormat != NULL)
	{
		dest->pbFormat = (BYTE *)SystemApiTable.CoTaskMemAlloc(source->cbFormat);
		if (dest->pbFormat == NULL)
		{
			dest->cbFormat = 0;
			dest->pUnk = NULL;
			return E_OUTOFMEMORY;
		}
		Mem_Copy(dest->pbFormat, source->pbFormat, source->cbFormat);
	}
	else
		dest->cbFormat = 0;
	if (dest->pUnk != NULL)
		dest->pUnk->AddRef();
	return S_OK;
}

// A type fits a pattern when each of the pattern's major type, subtype and
// format type is GUID_NULL or the type's own.
bool TypeFits(const AM_MEDIA_TYPE *type, const AM_MEDIA_TYPE *pattern)
{
	return (pattern->majortype == GUID_NULL || pattern->majortype == type->majortype) &&
		(pattern->subtype == GUID_NULL || pattern->subtype == type->subtype) &&
		(pattern->formattype == GUID_NULL || pattern->formattype == type->formattype);
}

void CopyName(WCHAR *dest, size_t size, const WCHAR *source)
{
	size_t i = 0;
	for (; source != NULL && source[i] != 0 && i + 1 < size; i++)
		dest[i] = source[i];
	dest[i] = 0;
}

// ---- Reference-counted objects and enumerators ----

// Reference counting and QueryInterface of an object of the library's heap
// that implements Interface (and what Supports names besides IUnknown). The
// object is destroyed when its last reference goes.
template <typename Interface> class Zq_CUnknown : public Interface
{
	LONG RefCount;

protected:
	Zq_CUnknown() : RefCount(1)
	{
	}
	virtual bool Supports(REFIID iid) const = 0;

public:
	virtual ~Zq_CUnknown()
	{
	}
	STDMETHODIMP QueryInterface(REFIID iid, void **out) override
	{
		if (iid != IID_IUnknown && !Supports(iid))
		{
			*out = NULL;
			return E_NOINTERFACE;
		}
		*out = static_cast<Interface *>(this);
		AddRef();
		return S_OK;
	}
	STDMETHODIMP_(ULONG) AddRef() override
	{
		return InterlockedIncrement(&RefCount);
	}
	STDMETHODIMP_(ULONG) Release() override
	{
		ULONG count = InterlockedDecrement(&RefCount);
		if (count == 0)
		{
			this->~Zq_CUnknown();
			Mem_Free(this);
		}
		return count;
	}
};

// An enumerator of Count items with its position.
template <typename Interface> class Zq_CEnumBase : public Zq_CUnknown<Interface>
{
	const IID *Iid;

protected:
	ULONG Count;
	ULONG Position;

	Zq_CEnumBase(const IID *iid, ULONG count, ULONG position) : Iid(iid), Count(count), Position(position)
	{
	}
	bool Supports(REFIID iid) const override
	{
		return iid == *Iid;
	}

public:
	STDMETHODIMP Skip(ULONG count) override
	{
		if (count > Count - Position)
		{
			Position = Count;
			return S_FALSE;
		}
		Position += count;
		return S_OK;
	}
	STDMETHODIMP Reset() override
	{
		Position = 0;
		return S_OK;
	}
};

class Zq_CEnumPins : public Zq_CEnumBase<IEnumPins>
{
	IBaseFilter *Filter;
	IPin *Pins[2];

public:
	Zq_CEnumPins(IBaseFilter *filter, IPin *const *pins, ULONG count, ULONG position)
		: Zq_CEnumBase(&IID_IEnumPins, count, position), Filter(filter)
	{
		for (ULONG i = 0; i < count; i++)
			Pins[i] = pins[i];
		Filter->AddRef();
	}
	~Zq_CEnumPins() override
	{
		Filter->Release();
	}
	STDMETHODIMP Next(ULONG wanted, IPin **pins, ULONG *fetched) override
	{
		if (pins == NULL || (fetched == NULL && wanted != 1))
			return E_POINTER;
		ULONG n = 0;
		for (; n < wanted && Position < Count; n++)
		{
			pins[n] = Pins[Position++];
			pins[n]->AddRef();
		}
		if (fetched != NULL)
			*fetched = n;
		return n == wanted ? S_OK : S_FALSE;
	}
	STDMETHODIMP Clone(IEnumPins **copy) override
	{
		*copy = CreateObject<Zq_CEnumPins>(Filter, Pins, Count, Position);
		return *copy != NULL ? S_OK : E_OUTOFMEMORY;
	}
};

// Enumerates no type or one.
class Zq_CEnumMediaTypes : public Zq_CEnumBase<IEnumMediaTypes>
{
	IBaseFilter *Filter;
	AM_MEDIA_TYPE Type;

public:
	Zq_CEnumMediaTypes(IBaseFilter *filter, const AM_MEDIA_TYPE *type, ULONG position)
		: Zq_CEnumBase(&IID_IEnumMediaTypes, 0, position), Filter(filter), Type()
	{
		if (type != NULL && SUCCEEDED(CopyMediaType(&Type, type)))
			Count = 1;
		Filter->AddRef();
	}
	~Zq_CEnumMediaTypes() override
	{
		FreeMediaTypeFormat(&Type);
		Filter->Release();
	}
	STDMETHODIMP Next(ULONG wanted, AM_MEDIA_TYPE **types, ULONG *fetched) override
	{
		if (types == NULL || (fetched == NULL && wanted != 1))
			return E_POINTER;
		ULONG n = 0;
		for (; n < wanted && Position < Count; n++, Position++)
		{
			types[n] = (AM_MEDIA_TYPE *)SystemApiTable.CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
			if (types[n] == NULL || FAILED(CopyMediaType(types[n], &Type)))
			{
				if (types[n] != NULL)
					SystemApiTable.CoTaskMemFree(types[n]);
				break;
			}
		}
		if (fetched != NULL)
			*fetched = n;
		return n == wanted ? S_OK : S_FALSE;
	}
	STDMETHODIMP Clone(IEnumMediaTypes **copy) override
	{
		*copy = CreateObject<Zq_CEnumMediaTypes>(Filter, Count != 0 ? &Type : NULL, Position);
		return *copy != NULL ? S_OK : E_OUTOFMEMORY;
	}
};

// ---- Filters and pins ----

// What every filter of the library does alike: reference count, state,
// clock, graph and name. The concrete filter adds its pins.
class Zq_CBaseFilter : public Zq_CUnknown<IBaseFilter>
{
	IReferenceClock *Clock;
	IFilterGraph *Graph; // the graph holds the filter, not the other way round
	WCHAR Name[MAX_FILTER_NAME];

protected:
	FILTER_STATE State;
	IPin *Pins[2];
	ULONG PinCount;

	Zq_CBaseFilter() : Clock(NULL), Graph(NULL), Name(), State(State_Stopped), Pins(), PinCount(0)
	{
	}
	bool Supports(REFIID iid) const override
	{
		return iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter;
	}

public:
	~Zq_CBaseFilter() override
	{
		if (Clock != NULL)
			Clock->Release();
	}
	STDMETHODIMP GetClassID(CLSID *id) override
	{
		*id = GUID_NULL;
		return S_OK;
	}
	STDMETHODIMP Stop() override
	{
		State = State_Stopped;
		return S_OK;
	}
	STDMETHODIMP Pause() override
	{
		State = State_Paused;
		return S_OK;
	}
	STDMETHODIMP Run(REFERENCE_TIME) override
	{
		State = State_Running;
		return S_OK;
	}
	STDMETHODIMP GetState(DWORD, FILTER_STATE *state) override
	{
		*state = State;
		return S_OK;
	}
	STDMETHODIMP SetSyncSource(IReferenceClock *clock) override
	{
		if (clock != NULL)
			clock->AddRef();
		if (Clock != NULL)
			Clock->Release();
		Clock = clock;
		return S_OK;
	}
	STDMETHODIMP GetSyncSource(IReferenceClock **clock) override
	{
		*clock = Clock;
		if (Clock != NULL)
			Clock->AddRef();
		return S_OK;
	}
	STDMETHODIMP EnumPins(IEnumPins **pins) override
	{
		*pins = CreateObject<Zq_CEnumPins>(this, Pins, PinCount, 0);
		return *pins != NULL ? S_OK : E_OUTOFMEMORY;
	}
	STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override
	{
		for (ULONG i = 0; i < PinCount; i++)
		{
			LPWSTR pinId = NULL;
			if (SUCCEEDED(Pins[i]->QueryId(&pinId)))
			{
				bool same = SystemApiTable.lstrcmpW(pinId, id) == 0;
				SystemApiTable.CoTaskMemFree(pinId);
				if (same)
				{
					*pin = Pins[i];
					(*pin)->AddRef();
					return S_OK;
				}
			}
		}
		*pin = NULL;
		return VFW_E_NOT_FOUND;
	}
	STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override
	{
		CopyName(info->achName, MAX_FILTER_NAME, Name);
		info->pGraph = Graph;
		if (Graph != NULL)
			Graph->AddRef();
		return S_OK;
	}
	STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override
	{
		Graph = graph;
		CopyName(Name, MAX_FILTER_NAME, name);
		return S_OK;
	}
	STDMETHODIMP QueryVendorInfo(LPWSTR *) override
	{
		return E_NOTIMPL;
	}
};

// What every pin of the library does alike. Pins live inside their filter
// and count references on it. The defaults are those of an output pin.
class Zq_CBasePin : public IPin
{
protected:
	IBaseFilter *Filter;
	const WCHAR *Name;
	PIN_DIRECTION Direction;
	IPin *Peer;
	AM_MEDIA_TYPE Type; // of the connection

	// Output pins: offers the type to the receiving pin.
	HRESULT ConnectWithType(IPin *receivePin, const AM_MEDIA_TYPE *requested, const AM_MEDIA_TYPE *offered)
	{
		if (receivePin == NULL)
			return E_POINTER;
		if (Peer != NULL)
			return VFW_E_ALREADY_CONNECTED;
		if (offered == NULL || (requested != NULL && !TypeFits(offered, requested)))
			return VFW_E_NO_ACCEPTABLE_TYPES;
		HRESULT hr = receivePin->ReceiveConnection(this, offered);
		if (FAILED(hr))
			return hr;
		hr = CopyMediaType(&Type, offered);
		if (FAILED(hr))
			return hr;
		Peer = receivePin;
		Peer->AddRef();
		return S_OK;
	}
	// Input pins: takes the connection the output pin offers.
	HRESULT AcceptConnection(IPin *connector, const AM_MEDIA_TYPE *type, const AM_MEDIA_TYPE *pattern)
	{
		if (connector == NULL || type == NULL)
			return E_POINTER;
		if (Peer != NULL)
			return VFW_E_ALREADY_CONNECTED;
		if (!TypeFits(type, pattern))
			return VFW_E_TYPE_NOT_ACCEPTED;
		HRESULT hr = CopyMediaType(&Type, type);
		if (FAILED(hr))
			return hr;
		Peer = connector;
		Peer->AddRef();
		return S_OK;
	}

public:
	Zq_CBasePin(IBaseFilter *filter, const WCHAR *name, PIN_DIRECTION direction)
		: Filter(filter), Name(name), Direction(direction), Peer(NULL), Type()
	{
	}
	virtual ~Zq_CBasePin()
	{
		if (Peer != NULL)
			Peer->Release();
		FreeMediaTypeFormat(&Type);
	}
	bool IsConnected() const
	{
		return Peer != NULL;
	}
	const AM_MEDIA_TYPE *ConnectedType() const
	{
		return Peer != NULL ? &Type : NULL;
	}
	STDMETHODIMP QueryInterface(REFIID iid, void **out) override
	{
		if (iid != IID_IUnknown && iid != IID_IPin)
		{
			*out = NULL;
			return E_NOINTERFACE;
		}
		*out = static_cast<IPin *>(this);
		AddRef();
		return S_OK;
	}
	STDMETHODIMP_(ULONG) AddRef() override
	{
		return Filter->AddRef();
	}
	STDMETHODIMP_(ULONG) Release() override
	{
		return Filter->Release();
	}
	STDMETHODIMP ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override
	{
		return E_UNEXPECTED;
	}
	STDMETHODIMP Disconnect() override
	{
		if (Peer == NULL)
			return S_FALSE;
		Peer->Release();
		Peer = NULL;
		FreeMediaTypeFormat(&Type);
		return S_OK;
	}
	STDMETHODIMP ConnectedTo(IPin **pin) override
	{
		*pin = Peer;
		if (Peer == NULL)
			return VFW_E_NOT_CONNECTED;
		Peer->AddRef();
		return S_OK;
	}
	STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override
	{
		if (Peer == NULL)
		{
			Mem_Fill(type, 0, sizeof(*type));
			return VFW_E_NOT_CONNECTED;
		}
		return CopyMediaType(type, &Type);
	}
	STDMETHODIMP QueryPinInfo(PIN_INFO *info) override
	{
		info->pFilter = Filter;
		Filter->AddRef();
		info->dir = Direction;
		CopyName(info->achName, MAX_PIN_NAME, Name);
		return S_OK;
	}
	STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override
	{
		*direction = Direction;
		return S_OK;
	}
	STDMETHODIMP QueryId(LPWSTR *id) override
	{
		size_t size = (size_t)SystemApiTable.lstrlenW(Name) + 1;
		*id = (LPWSTR)SystemApiTable.CoTaskMemAlloc(size * sizeof(WCHAR));
		if (*id == NULL)
			return E_OUTOFMEMORY;
		CopyName(*id, size, Name);
		return S_OK;
	}
	STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override
	{
		return E_NOTIMPL;
	}
	STDMETHODIMP EndOfStream() override
	{
		return E_UNEXPECTED;
	}
	STDMETHODIMP BeginFlush() override
	{
		return E_UNEXPECTED;
	}
	STDMETHODIMP EndFlush() override
	{
		return E_UNEXPECTED;
	}
	STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override
	{
		return S_OK;
	}
};

// A pin that also implements a second interface on the same object.
template <typename Second> class Zq_CDualPin : public Zq_CBasePin, public Second
{
	const IID *SecondIid;

protected:
	Zq_CDualPin(IBaseFilter *filter, const WCHAR *name, PIN_DIRECTION direction, const IID *secondIid)
		: Zq_CBasePin(filter, name, direction), SecondIid(secondIid)
	{
	}

public:
	STDMETHODIMP QueryInterface(REFIID iid, void **out) override
	{
		if (iid == *SecondIid)
		{
			*out = static_cast<Second *>(this);
			AddRef();
			return S_OK;
		}
		return Zq_CBasePin::QueryInterface(iid, out);
	}
	STDMETHODIMP_(ULONG) AddRef() override
	{
		return Zq_CBasePin::AddRef();
	}
	STDMETHODIMP_(ULONG) Release() override
	{
		return Zq_CBasePin::Release();
	}
};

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
		*types = CreateObject<Zq_CEnumMediaTypes>(Filter, &Offered, 0);
		return *types != NULL ? S_OK : E_OUTOFMEMORY;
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
	IPin *ConnectedPin() const
	{
		return Peer;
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
		*types = CreateObject<Zq_CEnumMediaTypes>(Filter, Input->ConnectedType(), 0);
		return *types != NULL ? S_OK : E_OUTOFMEMORY;
	}
};

class Zq_CGrabberInputPin : public Zq_CDualPin<IMemInputPin>
{
	Zq_CGrabberOutputPin *Output;
	const AM_MEDIA_TYPE *Accepted;
	IMemAllocator *Allocator;
	SampleGrabberCallback *Callback;
	void **UserData;

public:
	Zq_CGrabberInputPin(IBaseFilter *filter, Zq_CGrabberOutputPin *output, const AM_MEDIA_TYPE *accepted,
		SampleGrabberCallback *callback, void **userData)
		: Zq_CDualPin(filter, L"Input", PINDIR_INPUT, &IID_IMemInputPin), Output(output), Accepted(accepted),
		  Allocator(NULL),
		  Callback(callback), UserData(userData)
	{
	}
	~Zq_CGrabberInputPin() override
	{
		if (Allocator != NULL)
			Allocator->Release();
	}
	IMemAllocator *CurrentAllocator() const
	{
		return Allocator;
	}

	// IPin
	STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override
	{
		return E_UNEXPECTED;
	}
	STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override
	{
		return AcceptConnection(connector, type, Accepted);
	}
	STDMETHODIMP Disconnect() override
	{
		if (Allocator != NULL)
			Allocator->Release();
		Allocator = NULL;
		return Zq_CBasePin::Disconnect();
	}
	STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override
	{
		return TypeFits(type, Accepted) ? S_OK : S_FALSE;
	}
	STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override
	{
		*types = CreateObject<Zq_CEnumMediaTypes>(Filter, (const AM_MEDIA_TYPE *)NULL, 0);
		return *types != NULL ? S_OK : E_OUTOFMEMORY;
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

	// IMemInputPin: the upstream filter brings its own allocator.
	STDMETHODIMP GetAllocator(IMemAllocator **allocator) override
	{
		*allocator = NULL;
		return VFW_E_NO_ALLOCATOR;
	}
	STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL) override
	{
		if (allocator == NULL)
			return E_POINTER;
		allocator->AddRef();
		if (Allocator != NULL)
			Allocator->Release();
		Allocator = allocator;
		Output->PassAllocator(allocator);
		return S_OK;
	}
	STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override
	{
		return E_NOTIMPL;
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
			{
				FreeMediaTypeFormat(changed);
				SystemApiTable.CoTaskMemFree(changed);
			}
			(*Callback)(sample, &start, &stop, typeChanged, *UserData);
		}
		IMemInputPin *next = Output->DownstreamInput();
		return next != NULL ? next->Receive(sample) : S_OK;
	}
	STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *processed) override
	{
		HRESULT hr = S_OK;
		long n = 0;
		for (; n < count && hr == S_OK; n++)
			hr = Receive(samples[n]);
		*processed = n;
		return hr;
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

	// The whole source in memory.
	StreamSource &source = converter->Source;
	source.Functions.Seek(source.Data, 0, ZQ_SEEK_END);
	int64_t size = source.Functions.Tell(source.Data);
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

// ---- The Media Foundation byte stream ----

namespace
{

// The worker looks at the quit request this often while no read comes.
const DWORD WorkerSliceMs = 16;

} // namespace

Zq_SoundConvertMFByteStream *Zq_SoundConvertMFByteStream::CreateByteStream(StreamSource *source, int64_t length)
{
	void *memory = Mem_Allocate(sizeof(Zq_SoundConvertMFByteStream), __FILE__, __LINE__);
	return memory != NULL ? new (memory) Zq_SoundConvertMFByteStream(source, length) : NULL;
}

Zq_SoundConvertMFByteStream::Zq_SoundConvertMFByteStream(StreamSource *source, int64_t length)
	: RefCount(1), ReadPending(0), PendingResult(NULL), ReadBuffer(NULL), ReadLength(0), BytesRead(0),
	  SourceStream(source), StreamLength(length), Attributes(NULL), WorkerThread(NULL), WorkerThreadId(0),
	  WakeEvent(NULL), QuitRequested(0), WorkerEnded(0)
{
	Thread_InitCriticalSection(&ObjectLock);
	if (SystemApiTable.MFCreateAttributes != NULL)
		SystemApiTable.MFCreateAttributes(&Attributes, 0);
}

Zq_SoundConvertMFByteStream::~Zq_SoundConvertMFByteStream()
{
	Close();
	if (Attributes != NULL)
		Attributes->Release();
	if (PendingResult != NULL)
		PendingResult->Release();
	Thread_DeleteCriticalSection(&ObjectLock);
}

HRESULT Zq_SoundConvertMFByteStream::StartWorker()
{
	WakeEvent = SystemApiTable.CreateEventA(NULL, FALSE, FALSE, NULL);
	if (WakeEvent == NULL)
		return E_FAIL;
	WorkerThread = SystemApiTable.CreateThread(NULL, 0, WorkerMain, this, 0, &WorkerThreadId);
	if (WorkerThread == NULL)
	{
		SystemApiTable.CloseHandle(WakeEvent);
		WakeEvent = NULL;
		return E_FAIL;
	}
	return S_OK;
}

DWORD WINAPI Zq_SoundConvertMFByteStream::WorkerMain(void *object)
{
	Zq_SoundConvertMFByteStream *self = (Zq_SoundConvertMFByteStream *)object;
	for (;;)
	{
		if (SystemApiTable.WaitForSingleObject(self->WakeEvent, WorkerSliceMs) == WAIT_TIMEOUT)
		{
			if (self->QuitRequested)
				break;
			continue;
		}
		Thread_LockCriticalSection(&self->ObjectLock, __FILE__, __LINE__);
		if (self->QuitRequested || !self->ReadPending)
		{
			Thread_UnlockCriticalSection(&self->ObjectLock);
			break;
		}
		StreamSource *source = self->SourceStream;
		self->BytesRead = source->Functions.Read(self->ReadBuffer, 1, self->ReadLength, source->Data);
		IMFAsyncResult *result = self->PendingResult;
		Thread_UnlockCriticalSection(&self->ObjectLock);
		SystemApiTable.MFInvokeCallback(result);
	}
	self->WorkerEnded = 1;
	return 0;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::QueryInterface(REFIID iid, void **out)
{
	if (out == NULL)
		return E_INVALIDARG;
	if (iid == IID_IUnknown || iid == IID_IMFByteStream)
	{
		*out = static_cast<IMFByteStream *>(this);
		AddRef();
		return S_OK;
	}
	if (iid == IID_IMFAttributes && Attributes != NULL)
	{
		*out = Attributes;
		Attributes->AddRef();
		return S_OK;
	}
	*out = NULL;
	return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Zq_SoundConvertMFByteStream::AddRef()
{
	return InterlockedIncrement(&RefCount);
}

STDMETHODIMP_(ULONG) Zq_SoundConvertMFByteStream::Release()
{
	LONG count = InterlockedDecrement(&RefCount);
	if (count == 0)
	{
		RefCount = 1;
		this->~Zq_SoundConvertMFByteStream();
		Mem_Free(this);
		return 0;
	}
	return (ULONG)count;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::GetCapabilities(DWORD *capabilities)
{
	if (capabilities == NULL)
		return E_POINTER;
	*capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::GetLength(QWORD *length)
{
	if (length == NULL)
		return E_POINTER;
	*length = (QWORD)StreamLength;
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::SetLength(QWORD)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::GetCurrentPosition(QWORD *position)
{
	if (position == NULL)
		return E_POINTER;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	*position = (QWORD)SourceStream->Functions.Tell(SourceStream->Data);
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::SetCurrentPosition(QWORD position)
{
	return Seek(msoBegin, (LONGLONG)position, 0, NULL);
}

STDMETHODIMP Zq_SoundConvertMFByteStream::IsEndOfStream(BOOL *end)
{
	if (end == NULL)
		return E_POINTER;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	*end = (uint64_t)SourceStream->Functions.Tell(SourceStream->Data) >= (uint64_t)StreamLength ? TRUE : FALSE;
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Read(BYTE *buffer, ULONG count, ULONG *read)
{
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	if (ReadPending)
	{
		Thread_UnlockCriticalSection(&ObjectLock);
		return E_FAIL;
	}
	ULONG got = SourceStream->Functions.Read(buffer, 1, count, SourceStream->Data);
	Thread_UnlockCriticalSection(&ObjectLock);
	if (read != NULL)
		*read = got;
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::BeginRead(BYTE *buffer, ULONG count, IMFAsyncCallback *callback,
                                                    IUnknown *state)
{
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	// Without a running worker nobody would ever finish the read.
	if (ReadPending || WorkerThread == NULL || WorkerEnded || QuitRequested)
	{
		Thread_UnlockCriticalSection(&ObjectLock);
		return E_FAIL;
	}
	HRESULT hr = SystemApiTable.MFCreateAsyncResult(NULL, callback, state, &PendingResult);
	if (FAILED(hr))
	{
		PendingResult = NULL;
		Thread_UnlockCriticalSection(&ObjectLock);
		return hr;
	}
	ReadBuffer = buffer;
	ReadLength = count;
	ReadPending = 1;
	BytesRead = 0;
	SystemApiTable.SetEvent(WakeEvent);
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::EndRead(IMFAsyncResult *result, ULONG *read)
{
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	if (!ReadPending || result == NULL || result != PendingResult)
	{
		Thread_UnlockCriticalSection(&ObjectLock);
		return E_FAIL;
	}
	if (read != NULL)
		*read = BytesRead;
	PendingResult->Release();
	PendingResult = NULL;
	ReadPending = 0;
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Write(const BYTE *, ULONG, ULONG *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::BeginWrite(const BYTE *, ULONG, IMFAsyncCallback *, IUnknown *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::EndWrite(IMFAsyncResult *, ULONG *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                               QWORD *position)
{
	if (origin != msoBegin && origin != msoCurrent)
		return E_INVALIDARG;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	if (!ReadPending)
	{
		SourceStream->Functions.Seek(SourceStream->Data, offset, origin == msoBegin ? ZQ_SEEK_SET : ZQ_SEEK_CUR);
		if (position != NULL)
			*position = (QWORD)SourceStream->Functions.Tell(SourceStream->Data);
	}
	Thread_UnlockCriticalSection(&ObjectLock);
	return S_OK;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Flush()
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_SoundConvertMFByteStream::Close()
{
	if (WorkerThread == NULL)
		return S_OK;
	Thread_LockCriticalSection(&ObjectLock, __FILE__, __LINE__);
	QuitRequested = 1;
	Thread_UnlockCriticalSection(&ObjectLock);
	// The worker itself may be the caller, through a callback of its own.
	if (SystemApiTable.GetCurrentThreadId() != WorkerThreadId)
		while (!WorkerEnded)
			SystemApiTable.Sleep(2);
	SystemApiTable.CloseHandle(WakeEvent);
	SystemApiTable.CloseHandle(WorkerThread);
	WakeEvent = NULL;
	WorkerThread = NULL;
	return S_OK;
}

// ---- The base video renderer ----

namespace
{

class Zq_CBaseVideoRenderer;

// The renderer's one input pin: checks and takes the media type through
// the renderer and hands it every sample.
class Zq_CRendererInputPin : public Zq_CDualPin<IMemInputPin>
{
	Zq_CBaseVideoRenderer *Renderer;
	IMemAllocator *Allocator;

public:
	Zq_CRendererInputPin(IBaseFilter *filter, Zq_CBaseVideoRenderer *renderer)
		: Zq_CDualPin(filter, L"In", PINDIR_INPUT, &IID_IMemInputPin), Renderer(renderer), Allocator(NULL)
	{
	}
	~Zq_CRendererInputPin() override
	{
		if (Allocator != NULL)
			Allocator->Release();
	}
	IPin *ConnectedPin() const
	{
		return Peer;
	}

	STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override
	{
		return E_UNEXPECTED;
	}
	STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
	STDMETHODIMP Disconnect() override
	{
		if (Allocator != NULL)
			Allocator->Release();
		Allocator = NULL;
		return Zq_CBasePin::Disconnect();
	}
	STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
	STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override
	{
		*types = CreateObject<Zq_CEnumMediaTypes>(Filter, (const AM_MEDIA_TYPE *)NULL, 0);
		return *types != NULL ? S_OK : E_OUTOFMEMORY;
	}
	STDMETHODIMP EndOfStream() override;
	STDMETHODIMP BeginFlush() override;
	STDMETHODIMP EndFlush() override;

	// The upstream filter brings its own allocator.
	STDMETHODIMP GetAllocator(IMemAllocator **allocator) override
	{
		*allocator = NULL;
		return VFW_E_NO_ALLOCATOR;
	}
	STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL) override
	{
		if (allocator == NULL)
			return E_POINTER;
		allocator->AddRef();
		if (Allocator != NULL)
			Allocator->Release();
		Allocator = allocator;
		return S_OK;
	}
	STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override
	{
		return E_NOTIMPL;
	}
	STDMETHODIMP Receive(IMediaSample *sample) override;
	STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *processed) override
	{
		HRESULT hr = S_OK;
		long n = 0;
		for (; n < count && hr == S_OK; n++)
			hr = Receive(samples[n]);
		*processed = n;
		return hr;
	}
	STDMETHODIMP ReceiveCanBlock() override
	{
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
	REFERENCE_TIME RunStart;
	HANDLE StateChanged; // set on every change of state and on a flush
	int32_t Flushing;
	int32_t PausedSampleShown;

	IMediaSeeking *UpstreamSeeking()
	{
		IPin *peer = Input.ConnectedPin();
		IMediaSeeking *seeking = NULL;
		if (peer == NULL || FAILED(peer->QueryInterface(IID_IMediaSeeking, (void **)&seeking)))
			return NULL;
		return seeking;
	}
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
				SystemApiTable.WaitForSingleObject(StateChanged, 50);
				continue;
			}
			IReferenceClock *clock = NULL;
			REFERENCE_TIME start = 0, stop = 0;
			GetSyncSource(&clock);
			if (clock == NULL || FAILED(sample->GetTime(&start, &stop)))
			{
				if (clock != NULL)
					clock->Release();
				return true;
			}
			REFERENCE_TIME now = 0;
			clock->GetTime(&now);
			clock->Release();
			REFERENCE_TIME wait = RunStart + start - now;
			if (wait <= 0)
				return true;
			SystemApiTable.WaitForSingleObject(StateChanged, (DWORD)(wait / 10000 + 1));
		}
	}

protected:
	LockRecord RenderLock; // around rendering and the hand-over

	Zq_CBaseVideoRenderer() : Input(this, this), RunStart(0), Flushing(0), PausedSampleShown(0)
	{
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
	virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
	virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *type) = 0;
	virtual HRESULT DoRenderSample(IMediaSample *sample) = 0;

	HRESULT Render(IMediaSample *sample)
	{
		if (sample == NULL)
			return E_POINTER;
		if (State == State_Stopped)
			return VFW_E_WRONG_STATE;
		AM_MEDIA_TYPE *changed = NULL;
		if (sample->GetMediaType(&changed) == S_OK && changed != NULL)
		{
			HRESULT hr = CheckMediaType(changed);
			if (hr == S_OK)
			{
				Thread_LockCriticalSection(&RenderLock, __FILE__, __LINE__);
				SetMediaType(changed);
				Thread_UnlockCriticalSection(&RenderLock);
			}
			FreeMediaTypeFormat(changed);
			SystemApiTable.CoTaskMemFree(changed);
			if (hr != S_OK)
				return hr;
		}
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
		PausedSampleShown = 0;
		SystemApiTable.SetEvent(StateChanged);
	}

	// IUnknown, for both interfaces.
	STDMETHODIMP QueryInterface(REFIID iid, void **out) override
	{
		if (iid == IID_IMediaSeeking)
		{
			*out = static_cast<IMediaSeeking *>(this);
			AddRef();
			return S_OK;
		}
		return Zq_CBaseFilter::QueryInterface(iid, out);
	}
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
		State = State_Stopped;
		PausedSampleShown = 0;
		SystemApiTable.SetEvent(StateChanged);
		return S_OK;
	}
	STDMETHODIMP Pause() override
	{
		if (State != State_Paused)
			PausedSampleShown = 0;
		State = State_Paused;
		SystemApiTable.SetEvent(StateChanged);
		return S_OK;
	}
	STDMETHODIMP Run(REFERENCE_TIME start) override
	{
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
	if (Renderer->CheckMediaType(type) != S_OK)
		return VFW_E_TYPE_NOT_ACCEPTED;
	static const AM_MEDIA_TYPE Any = {};
	HRESULT hr = AcceptConnection(connector, type, &Any);
	if (FAILED(hr))
		return hr;
	return Renderer->SetMediaType(type);
}

STDMETHODIMP Zq_CRendererInputPin::QueryAccept(const AM_MEDIA_TYPE *type)
{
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
		if (type->cbFormat < sizeof(VIDEOINFOHEADER) || type->pbFormat == NULL)
			return E_FAIL;
		if (FormatOf(type->subtype) < 0)
			return E_FAIL;
		const BITMAPINFOHEADER &bitmap = ((const VIDEOINFOHEADER *)type->pbFormat)->bmiHeader;
		// Sizes the buffers can be made for.
		if (bitmap.biWidth <= 0 || bitmap.biWidth > 16384 || bitmap.biHeight == 0 || bitmap.biHeight > 16384 ||
			bitmap.biHeight < -16384)
			return E_FAIL;
		return S_OK;
	}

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
		ReleaseXrgbImage();
		int w = S.Width, h = S.Height;
		S.IsYuv = 0;
		S.YWidth = S.YHeight = S.YPitch = S.UVWidth = S.UVHeight = S.UVPitch = 0;
		switch (format)
		{
		case ZQ_MOVIERENDER_RGB8:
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
			S.Pitch = 4 * w;
			S.IsYuv = 1;
			S.BottomUp = 0;
			S.SoftwareOnly = GetUsableShaderVersion() < 200;
			S.YWidth = S.YPitch = w;
			S.YHeight = h;
			S.UVWidth = format == ZQ_MOVIERENDER_NV11 ? w / 4 : w / 2;
			S.UVHeight = format == ZQ_MOVIERENDER_YV12 || format == ZQ_MOVIERENDER_NV12 ? h / 2 : h;
			S.UVPitch = 2 * S.UVWidth;
			break;
		}
		if (format == ZQ_MOVIERENDER_RGB8)
		{
			const RGBQUAD *table = (const RGBQUAD *)((const uint8_t *)info + sizeof(VIDEOINFOHEADER));
			size_t room = type->cbFormat > sizeof(VIDEOINFOHEADER) ? type->cbFormat - sizeof(VIDEOINFOHEADER) : 0;
			Mem_Fill(S.SamplePalette, 0, sizeof(S.SamplePalette));
			Mem_Copy(S.SamplePalette, table, (uint32_t)(room < sizeof(S.SamplePalette) ? room : sizeof(S.SamplePalette)));
		}
		Mem_Free(S.FrameBuffer);
		Mem_Free(S.YPlane);
		S.FrameBuffer = S.YPlane = S.UVPlane = NULL;
		S.FrameFilled = 0;
		AllocateBuffers();
		S.NewFrame = 0;
		S.MediaTypeSet = 1;
		return S_OK;
	}

	void AllocateBuffers()
	{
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
			uint32_t luma = (uint32_t)S.YPitch * S.YHeight;
			S.YPlane = (uint8_t *)Mem_AllocZero(luma + (uint32_t)S.UVPitch * S.UVHeight, __FILE__, __LINE__);
			S.UVPlane = S.YPlane != NULL ? S.YPlane + luma : NULL;
		}
	}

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
			size_t sourcePitch = S.IsYuv ? (size_t)S.XrgbImage->Pitch : (size_t)S.Pitch;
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
	uint64_t SampleBytes() const
	{
		uint64_t w = (uint64_t)S.Width, h = (uint64_t)S.Height;
		switch (S.SampleFormat)
		{
		case ZQ_MOVIERENDER_YV12:
		case ZQ_MOVIERENDER_NV12:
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
	Zq_CMovieRender *renderer = CreateObject<Zq_CMovieRender>();
	if (result != NULL)
		*result = renderer != NULL ? S_OK : E_OUTOFMEMORY;
	return renderer;
}

IBaseFilter *MovieRender_GetFilter(Zq_CMovieRender *renderer)
{
	return static_cast<IBaseFilter *>(renderer);
}

void MovieRender_Release(Zq_CMovieRender *renderer)
{
	if (renderer != NULL)
		static_cast<IBaseFilter *>(renderer)->Release();
}

MovieRenderState *MovieRender_Lock(Zq_CMovieRender *renderer)
{
	Thread_LockCriticalSection(&renderer->RenderLockRef(), __FILE__, __LINE__);
	return &renderer->S;
}

void MovieRender_Unlock(Zq_CMovieRender *renderer)
{
	Thread_UnlockCriticalSection(&renderer->RenderLockRef());
}

HRESULT MovieRender_CheckMediaType(Zq_CMovieRender *renderer, const AM_MEDIA_TYPE *type)
{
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
	MovieRender_Lock(renderer);
	HRESULT hr = renderer->DoRenderSample(sample);
	MovieRender_Unlock(renderer);
	return hr;
}
