// ZqUseCStrmBaseFilter_.h
// What the DirectShow glue's files share: objects in the library's heap,
// the media type helpers, and the base classes of the library's filters and
// pins, whose bodies are in ZqUseCStrmBaseFilter.cpp.
//
// Objects of the library's classes live in the library's heap and are
// destroyed when their last reference goes. Pins are members of their
// filter and count their references on it.

#ifndef ZQ_USE_C_STRM_BASE_FILTER__H
#define ZQ_USE_C_STRM_BASE_FILTER__H

#include "ZqUseCStrmBaseFilter.h"

#include "ZqMemory.h"

#include <new>
#include <utility>

namespace StrmFilterPrivate
{

// ---- Objects in the library's heap ----

template <typename T, typename... Args> T *CreateObject(Args &&...args)
{
	void *memory = Mem_Allocate(sizeof(T), __FILE__, __LINE__);
	return memory != NULL ? new (memory) T(std::forward<Args>(args)...) : NULL;
}

// ---- Media types ----

void FreeMediaTypeFormat(AM_MEDIA_TYPE *type);
// Frees a media type the system allocated, with its format.
void DeleteMediaType(AM_MEDIA_TYPE *type);
HRESULT CopyMediaType(AM_MEDIA_TYPE *dest, const AM_MEDIA_TYPE *source);

// A type fits a pattern when each of the pattern's major type, subtype and
// format type is GUID_NULL or the type's own.
bool TypeFits(const AM_MEDIA_TYPE *type, const AM_MEDIA_TYPE *pattern);

// A new enumerator of a filter's pin that offers one type, or none for a
// NULL type: S_OK or E_OUTOFMEMORY.
HRESULT EnumerateMediaType(IBaseFilter *filter, const AM_MEDIA_TYPE *type, IEnumMediaTypes **types);

// ---- Reference-counted objects ----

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

	Zq_CBaseFilter();
	bool Supports(REFIID iid) const override;

public:
	~Zq_CBaseFilter() override;
	STDMETHODIMP GetClassID(CLSID *id) override;
	STDMETHODIMP Stop() override;
	STDMETHODIMP Pause() override;
	STDMETHODIMP Run(REFERENCE_TIME) override;
	STDMETHODIMP GetState(DWORD, FILTER_STATE *state) override;
	STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
	STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;
	STDMETHODIMP EnumPins(IEnumPins **pins) override;
	STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
	STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
	STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
	STDMETHODIMP QueryVendorInfo(LPWSTR *) override;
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
	HRESULT ConnectWithType(IPin *receivePin, const AM_MEDIA_TYPE *requested, const AM_MEDIA_TYPE *offered);
	// Input pins: takes the connection the output pin offers.
	HRESULT AcceptConnection(IPin *connector, const AM_MEDIA_TYPE *type, const AM_MEDIA_TYPE *pattern);

public:
	Zq_CBasePin(IBaseFilter *filter, const WCHAR *name, PIN_DIRECTION direction);
	virtual ~Zq_CBasePin();
	bool IsConnected() const
	{
		return Peer != NULL;
	}
	const AM_MEDIA_TYPE *ConnectedType() const
	{
		return Peer != NULL ? &Type : NULL;
	}
	IPin *ConnectedPin() const
	{
		return Peer;
	}
	STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
	STDMETHODIMP_(ULONG) AddRef() override;
	STDMETHODIMP_(ULONG) Release() override;
	STDMETHODIMP ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override;
	STDMETHODIMP Disconnect() override;
	STDMETHODIMP ConnectedTo(IPin **pin) override;
	STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
	STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
	STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
	STDMETHODIMP QueryId(LPWSTR *id) override;
	STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override;
	STDMETHODIMP EndOfStream() override;
	STDMETHODIMP BeginFlush() override;
	STDMETHODIMP EndFlush() override;
	STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override;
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

// An input pin that takes samples through IMemInputPin in the allocator
// the upstream filter brings. It offers no type; the concrete pin accepts
// the connection and receives the samples.
class Zq_CMemInputPin : public Zq_CDualPin<IMemInputPin>
{
	IMemAllocator *Allocator;

protected:
	Zq_CMemInputPin(IBaseFilter *filter, const WCHAR *name);

public:
	~Zq_CMemInputPin() override;
	IMemAllocator *CurrentAllocator() const
	{
		return Allocator;
	}

	// IPin
	STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override;
	STDMETHODIMP Disconnect() override;
	STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override;

	// IMemInputPin
	STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
	STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL) override;
	STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override;
	STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *processed) override;
};

} // namespace StrmFilterPrivate

#endif
