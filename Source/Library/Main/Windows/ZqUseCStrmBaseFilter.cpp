// ZqUseCStrmBaseFilter.cpp
// The DirectShow glue's base: media types, the enumerators, and what every
// filter and pin of the library does alike. The filters built on it: the
// MP3 decoding graph's memory reader and sample grabber
// (ZqUseCStrmBaseFilterMp3.cpp) and the movie renderer
// (ZqUseCStrmBaseFilterRenderer.cpp); the Media Foundation byte stream is
// ZqUseCStrmBaseFilterByteStream.cpp.

#include "ZqUseCStrmBaseFilter_.h"

#include "ZqMath.h"
#include "ZqSystemWin.h"

using namespace StrmFilterPrivate;

// ---- Media types ----

namespace
{

// Copies at most size - 1 characters and ends dest with a zero in every case, so size must be at
// least 1. With size 4, "ABCDE" becomes "ABC". A NULL source gives an empty string.
void CopyName(WCHAR *dest, size_t size, const WCHAR *source)
{
	size_t i = 0;
	for (; source != NULL && source[i] != 0 && i + 1 < size; i++)
		dest[i] = source[i];
	dest[i] = 0;
}

} // namespace

namespace StrmFilterPrivate
{

// Frees what the type owns, not the structure itself. The fields are cleared afterwards, so a
// second call does nothing; a pin relies on this when it is disconnected and later destroyed.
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

// Only for a structure that itself came from CoTaskMemAlloc, such as those the enumerator's Next
// hands out. A type held as a member takes FreeMediaTypeFormat instead.
void DeleteMediaType(AM_MEDIA_TYPE *type)
{
	FreeMediaTypeFormat(type);
	SystemApiTable.CoTaskMemFree(type);
}

// Overwrites dest without freeing its old contents, so dest must own nothing beforehand. On
// success it owns its own format block and a reference on pUnk; on failure it owns neither.
HRESULT CopyMediaType(AM_MEDIA_TYPE *dest, const AM_MEDIA_TYPE *source)
{
	*dest = *source;
	// The structure assignment copied the source's pointer. Dropping it here keeps both types from
	// freeing the same block.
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

// GUID_NULL is a wildcard in the pattern only. A pattern with just a major type accepts every
// subtype and format of it, while a GUID_NULL in type matches only a GUID_NULL or a wildcard.
bool TypeFits(const AM_MEDIA_TYPE *type, const AM_MEDIA_TYPE *pattern)
{
	return (pattern->majortype == GUID_NULL || pattern->majortype == type->majortype) &&
		(pattern->subtype == GUID_NULL || pattern->subtype == type->subtype) &&
		(pattern->formattype == GUID_NULL || pattern->formattype == type->formattype);
}

} // namespace StrmFilterPrivate

// ---- Reference-counted objects and enumerators ----

namespace
{

// An enumerator of Count items with its position.
template <typename Interface> class Zq_CEnumBase : public Zq_CUnknown<Interface>
{
	// Points to the interface ID rather than copying it; the derived classes pass the address of a
	// global constant.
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
		// Comparing with the remainder avoids the wrap that Position + count could have for a
		// large count. With Count 2 and Position 1, Skip(1) moves to 2 and succeeds; Skip(2) also
		// stops at 2 but returns S_FALSE.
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

// Enumerates a filter's pins from its own copy of the pointer array, which has room for two, so
// count must not exceed 2.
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
		// One reference on the filter is enough to keep the stored pins valid, because pins share
		// their filter's reference count.
		Filter->AddRef();
	}
	~Zq_CEnumPins() override
	{
		Filter->Release();
	}
	STDMETHODIMP Next(ULONG wanted, IPin **pins, ULONG *fetched) override
	{
		// Without fetched the caller could not learn of a partial result, so that is allowed only
		// when one item is wanted.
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
		// Next(3) on two pins stores two pointers, sets fetched to 2 and returns S_FALSE. The
		// caller releases each pointer it received.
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
		// The base starts with a count of 0, raised only once the copy has succeeded, so a missing
		// type or a failed copy leaves an empty enumerator.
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
				// Leaving by break skips both increments, so the failed item is neither counted in
				// n nor passed over in Position.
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

} // namespace

// A NULL type is valid and gives an empty enumerator rather than an error.
HRESULT StrmFilterPrivate::EnumerateMediaType(IBaseFilter *filter, const AM_MEDIA_TYPE *type,
	IEnumMediaTypes **types)
{
	*types = CreateObject<Zq_CEnumMediaTypes>(filter, type, 0);
	return *types != NULL ? S_OK : E_OUTOFMEMORY;
}

// ---- Filters and pins ----

Zq_CBaseFilter::Zq_CBaseFilter() : Clock(NULL), Graph(NULL), Name(), State(State_Stopped), Pins(), PinCount(0)
{
}

bool Zq_CBaseFilter::Supports(REFIID iid) const
{
	return iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter;
}

Zq_CBaseFilter::~Zq_CBaseFilter()
{
	if (Clock != NULL)
		Clock->Release();
}

STDMETHODIMP Zq_CBaseFilter::GetClassID(CLSID *id)
{
	*id = GUID_NULL;
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::Stop()
{
	State = State_Stopped;
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::Pause()
{
	State = State_Paused;
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::Run(REFERENCE_TIME)
{
	State = State_Running;
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::GetState(DWORD, FILTER_STATE *state)
{
	*state = State;
	return S_OK;
}

// The new clock is referenced before the old one is released, so setting the same clock again
// cannot destroy it in between. NULL removes the clock.
STDMETHODIMP Zq_CBaseFilter::SetSyncSource(IReferenceClock *clock)
{
	if (clock != NULL)
		clock->AddRef();
	if (Clock != NULL)
		Clock->Release();
	Clock = clock;
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::GetSyncSource(IReferenceClock **clock)
{
	*clock = Clock;
	if (Clock != NULL)
		Clock->AddRef();
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::EnumPins(IEnumPins **pins)
{
	*pins = CreateObject<Zq_CEnumPins>(this, Pins, PinCount, 0);
	return *pins != NULL ? S_OK : E_OUTOFMEMORY;
}

// Compares id with the string each pin's QueryId returns and takes the first match. That string is
// allocated per call and is freed here whether or not it matches. The pin found carries a
// reference for the caller.
STDMETHODIMP Zq_CBaseFilter::FindPin(LPCWSTR id, IPin **pin)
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

STDMETHODIMP Zq_CBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
	CopyName(info->achName, MAX_FILTER_NAME, Name);
	info->pGraph = Graph;
	// The caller receives its own reference and has to release it.
	if (Graph != NULL)
		Graph->AddRef();
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
	// Stored without a reference: the graph holds its filters, so a reference back would keep both
	// alive for good. The destructor therefore releases the clock but not the graph.
	Graph = graph;
	CopyName(Name, MAX_FILTER_NAME, name);
	return S_OK;
}

STDMETHODIMP Zq_CBaseFilter::QueryVendorInfo(LPWSTR *)
{
	return E_NOTIMPL;
}

// The connecting side. A NULL requested accepts whatever is offered; otherwise requested serves as
// the pattern and may be partial. The other pin is asked first, and this pin records the type and
// Peer only after it agrees.
HRESULT Zq_CBasePin::ConnectWithType(IPin *receivePin, const AM_MEDIA_TYPE *requested, const AM_MEDIA_TYPE *offered)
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
	// A non-NULL Peer is what marks the pin as connected, so it is set last, once the type is in
	// place.
	Peer = receivePin;
	Peer->AddRef();
	return S_OK;
}

// The receiving counterpart of ConnectWithType, testing the connector's type against this pin's
// pattern. A failed copy leaves Peer NULL and the pin unconnected.
HRESULT Zq_CBasePin::AcceptConnection(IPin *connector, const AM_MEDIA_TYPE *type, const AM_MEDIA_TYPE *pattern)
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

// Filter is kept without a reference, since the pin's count is the filter's own and the filter
// would otherwise hold itself alive. The name is not copied either, so its string must outlive the
// pin.
Zq_CBasePin::Zq_CBasePin(IBaseFilter *filter, const WCHAR *name, PIN_DIRECTION direction)
	: Filter(filter), Name(name), Direction(direction), Peer(NULL), Type()
{
}

Zq_CBasePin::~Zq_CBasePin()
{
	if (Peer != NULL)
		Peer->Release();
	FreeMediaTypeFormat(&Type);
}

STDMETHODIMP Zq_CBasePin::QueryInterface(REFIID iid, void **out)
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

// Pins have no count of their own: a reference to a pin keeps the whole filter alive, and
// releasing the last one can destroy the filter together with its pins.
STDMETHODIMP_(ULONG) Zq_CBasePin::AddRef()
{
	return Filter->AddRef();
}

STDMETHODIMP_(ULONG) Zq_CBasePin::Release()
{
	return Filter->Release();
}

// By default a pin refuses incoming connections; one that accepts them has to override this.
STDMETHODIMP Zq_CBasePin::ReceiveConnection(IPin *, const AM_MEDIA_TYPE *)
{
	return E_UNEXPECTED;
}

STDMETHODIMP Zq_CBasePin::Disconnect()
{
	if (Peer == NULL)
		return S_FALSE;
	Peer->Release();
	Peer = NULL;
	FreeMediaTypeFormat(&Type);
	return S_OK;
}

STDMETHODIMP Zq_CBasePin::ConnectedTo(IPin **pin)
{
	*pin = Peer;
	if (Peer == NULL)
		return VFW_E_NOT_CONNECTED;
	Peer->AddRef();
	return S_OK;
}

STDMETHODIMP Zq_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type)
{
	if (Peer == NULL)
	{
		// The cleared type holds no pointers, so the caller can free it like a filled one.
		Mem_Fill(type, 0, sizeof(*type));
		return VFW_E_NOT_CONNECTED;
	}
	return CopyMediaType(type, &Type);
}

STDMETHODIMP Zq_CBasePin::QueryPinInfo(PIN_INFO *info)
{
	info->pFilter = Filter;
	Filter->AddRef();
	info->dir = Direction;
	CopyName(info->achName, MAX_PIN_NAME, Name);
	return S_OK;
}

STDMETHODIMP Zq_CBasePin::QueryDirection(PIN_DIRECTION *direction)
{
	*direction = Direction;
	return S_OK;
}

STDMETHODIMP Zq_CBasePin::QueryId(LPWSTR *id)
{
	// Counts characters including the final zero: a five-letter name gives 6, hence 12 bytes. The
	// caller frees the block with CoTaskMemFree.
	size_t size = (size_t)SystemApiTable.lstrlenW(Name) + 1;
	*id = (LPWSTR)SystemApiTable.CoTaskMemAlloc(size * sizeof(WCHAR));
	if (*id == NULL)
		return E_OUTOFMEMORY;
	CopyName(*id, size, Name);
	return S_OK;
}

STDMETHODIMP Zq_CBasePin::QueryInternalConnections(IPin **, ULONG *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_CBasePin::EndOfStream()
{
	return E_UNEXPECTED;
}

STDMETHODIMP Zq_CBasePin::BeginFlush()
{
	return E_UNEXPECTED;
}

STDMETHODIMP Zq_CBasePin::EndFlush()
{
	return E_UNEXPECTED;
}

STDMETHODIMP Zq_CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double)
{
	return S_OK;
}

Zq_CMemInputPin::Zq_CMemInputPin(IBaseFilter *filter, const WCHAR *name)
	: Zq_CDualPin(filter, name, PINDIR_INPUT, &IID_IMemInputPin), Allocator(NULL)
{
}

Zq_CMemInputPin::~Zq_CMemInputPin()
{
	if (Allocator != NULL)
		Allocator->Release();
}

STDMETHODIMP Zq_CMemInputPin::Connect(IPin *, const AM_MEDIA_TYPE *)
{
	return E_UNEXPECTED;
}

STDMETHODIMP Zq_CMemInputPin::Disconnect()
{
	// The allocator belongs to the connection, so it goes first, even if no peer is set; the base
	// then decides between S_OK and S_FALSE.
	if (Allocator != NULL)
		Allocator->Release();
	Allocator = NULL;
	return Zq_CBasePin::Disconnect();
}

STDMETHODIMP Zq_CMemInputPin::EnumMediaTypes(IEnumMediaTypes **types)
{
	// The pin offers no preferred types, which the connecting side sees as an empty list.
	return EnumerateMediaType(Filter, NULL, types);
}

STDMETHODIMP Zq_CMemInputPin::GetAllocator(IMemAllocator **allocator)
{
	*allocator = NULL;
	// The pin has no allocator to offer, so the connecting output pin must bring one and announce
	// it through NotifyAllocator.
	return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP Zq_CMemInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL)
{
	if (allocator == NULL)
		return E_POINTER;
	// Referenced before the old one is released, so being given the same allocator twice is
	// harmless. The read-only flag is ignored.
	allocator->AddRef();
	if (Allocator != NULL)
		Allocator->Release();
	Allocator = allocator;
	return S_OK;
}

STDMETHODIMP Zq_CMemInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *)
{
	return E_NOTIMPL;
}

STDMETHODIMP Zq_CMemInputPin::ReceiveMultiple(IMediaSample **samples, long count, long *processed)
{
	HRESULT hr = S_OK;
	long n = 0;
	// Samples go to Receive in order until one returns anything but S_OK. S_FALSE stops the loop
	// too and is passed back to the caller; a count of 0 gives S_OK.
	for (; n < count && hr == S_OK; n++)
		hr = Receive(samples[n]);
	*processed = n;
	return hr;
}
