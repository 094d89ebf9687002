// ZqGraphicsD3D11Call.cpp
// The Direct3D 11 call layer: libraries, factory, device, the thin
// wrappers, their loading-thread forms and the live-object counts.

#include "ZqGraphicsD3D11Call.h"

#include "ZqASyncLoad.h"
#include "ZqGraphics.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqLog.h"
#include "ZqWindow.h"

// Keeps the Direct3D 11 and DXGI objects of the program in D3D11Platform and puts a thin function
// around each call made on them. Start-up loads the two libraries, makes a factory, then picks the
// adapter under the window and makes the device and immediate context; D3D11_Dev_ReleaseAll and
// the two free functions undo this, objects before libraries. Device calls pass through
// CreateOnDevice and most context calls through OnContext, which cope with a device or context
// that does not exist. Creation and release keep the live-object counts that
// D3D11_DumpObjectCounts prints. The _Async forms hand the same work to Async_CallOnMainThread
// together with the caller's loadingThread value.
D3D11PlatformObjects D3D11Platform;
// Indexed by the D3D11_OBJECT_ kinds. A count is the number of references handed out by the
// creating wrappers less those given back through ReleaseCounted, so each creation needs exactly
// one counted release to return it to zero.
D3D11LiveObjectCounts D3D11LiveObjects;
// Running totals: nothing in this file sets them back to zero, so a per-frame figure is the
// difference between two readings.
uint64_t D3D11DrawCallCount = 0;
uint64_t D3D11PresentCallCount = 0;

namespace
{

// ---------------------------------------------------------------------------
// Counting

const int NOT_COUNTED = -1;

// A device method that makes an object: without a device the object is
// NULL and the call fails; with S_OK the kind's count goes up by one.
template <typename Object, typename Method>
HRESULT CreateOnDevice(int kind, Object **object, Method method)
{
	// Clearing the caller's pointer here means that a failed call without a device leaves no stale
	// pointer behind for a later release. object itself may be NULL, as it is for queries that
	// make nothing.
	if (D3D11Platform.Device == NULL)
	{
		if (object != NULL)
			*object = NULL;
		return DXGI_ERROR_INVALID_CALL;
	}
	HRESULT result = method(D3D11Platform.Device);
	// The test is for S_OK and not SUCCEEDED: Direct3D answers S_FALSE when it is only asked to
	// validate a description and makes no object, and counting that would leave the total one too
	// high.
	if (result == S_OK && kind != NOT_COUNTED)
		D3D11LiveObjects.Counts[kind]++;
	return result;
}

// The release half of CreateOnDevice, to be called with the same kind. The count drops by one for
// each call, whether or not the object dies, so a reference gained by AddRef or a Get method and
// released here would make the total too low.
template <typename Object> int ReleaseCounted(int kind, Object *object)
{
	// A NULL object leaves the count alone, so callers can release a slot that was not filled
	// without unbalancing the total.
	if (object == NULL)
		return 0;
	if (kind != NOT_COUNTED)
		D3D11LiveObjects.Counts[kind]--;
	object->Release();
	return 0;
}

// A context method; nothing without a context.
template <typename Method> void OnContext(Method method)
{
	// The method runs before this returns, which is why the wrappers can capture their arguments
	// by reference. Without a context the call is dropped without any sign to the caller.
	if (D3D11Platform.Context != NULL)
		method(D3D11Platform.Context);
}

// For the platform objects, which are not part of the live-object counts. Clearing the pointer
// makes a second call do nothing, so the failure path and the normal shutdown can both go through
// the same slots.
template <typename Interface> void ReleaseAndClear(Interface **object)
{
	if (*object != NULL)
		(*object)->Release();
	*object = NULL;
}

// ---------------------------------------------------------------------------
// Logging of the start-up steps

void LogStep(int log, const wchar_t *text)
{
	if (log)
		Log_AddTextUtf16(text);
}

// Ends the line that LogStep began and passes the outcome through, so a step can be logged and
// tested in one expression. With log 0 the outcome still comes back.
bool LogResult(int log, bool success)
{
	if (log)
		Log_AddTextUtf16(success ? L"成功\n" : L"失敗\n");
	return success;
}

// Nothing checks the address against Function, so the type given must match the exported
// function's parameters and calling convention exactly. A name that is not found has to be tested
// for by the caller before the call.
template <typename Function> Function LookupDllFunction(HMODULE dll, const char *name)
{
	return reinterpret_cast<Function>(reinterpret_cast<void *>(SystemApi_LookupFunction(dll, name)));
}

// CreateDXGIFactory2 takes a flags argument in front that the two older entry points do not have,
// hence two types.
typedef HRESULT(WINAPI *CreateFactory2Function)(UINT flags, REFIID iid, void **factory);
typedef HRESULT(WINAPI *CreateFactoryFunction)(REFIID iid, void **factory);

// One factory entry point: the address, then the factory. True when made.
template <typename Create>
bool CreateFactoryBy(int log, const char *entry, const wchar_t *lookupText, const wchar_t *createText, Create create)
{
	LogStep(log, lookupText);
	FARPROC address = SystemApi_LookupFunction(D3D11Platform.DxgiDll, entry);
	// create is reached only with an address that is not NULL, so the lambdas passed in need no
	// test of their own.
	if (!LogResult(log, address != NULL))
		return false;
	LogStep(log, createText);
	return LogResult(log, create(address));
}

// Each of the five pointers holds its own reference: the first from the enumeration, the others
// from QueryInterface. All five must be released even though they can stand for the same adapter.
void ReleaseAdapters(void)
{
	D3D11PlatformObjects &p = D3D11Platform;
	ReleaseAndClear(&p.Adapter4);
	ReleaseAndClear(&p.Adapter3);
	ReleaseAndClear(&p.Adapter2);
	ReleaseAndClear(&p.Adapter1);
	ReleaseAndClear(&p.Adapter);
}

// The failing end of device creation: nothing it made is kept.
int FailDeviceCreation(void)
{
	// The caller must already have written the text of the step that failed, because the failure
	// word logged here completes that line. Slots not yet filled are NULL and are passed over, so
	// this serves a failure at the adapter as well as one at the device. The factory and the
	// libraries stay as they are.
	D3D11PlatformObjects &p = D3D11Platform;
	Log_AddTextUtf16(L"失敗\n");
	ReleaseAndClear(&p.Context);
	ReleaseAndClear(&p.Device);
	ReleaseAdapters();
	ReleaseAndClear(&p.DxgiDevice);
	return -1;
}

// The adapter interfaces 1 to 4, each asked of the one before.
void QueryAdapterInterfaces(void)
{
	static const wchar_t *const texts[4] = {
		L"IDXGIAdapter1 を取得します.... ", L"IDXGIAdapter2 を取得します.... ",
		L"IDXGIAdapter3 を取得します.... ", L"IDXGIAdapter4 を取得します.... "};
	D3D11PlatformObjects &p = D3D11Platform;
	const IID *iids[4] = {&IID_IDXGIAdapter1, &IID_IDXGIAdapter2, &IID_IDXGIAdapter3, &IID_IDXGIAdapter4};
	// texts, iids and slots run in parallel: entry n of each belongs to the same interface, so a
	// new interface needs an entry in all three and a higher loop limit.
	IUnknown **slots[4] = {(IUnknown **)&p.Adapter1, (IUnknown **)&p.Adapter2, (IUnknown **)&p.Adapter3,
	                       (IUnknown **)&p.Adapter4};
	IUnknown *previous = p.Adapter;
	// A missing interface ends the chain. If IDXGIAdapter2 is refused, Adapter1 stays set,
	// Adapter2 becomes NULL and 3 and 4 are not asked for. A missing one is logged as a failure
	// but does not stop device creation.
	for (int n = 0; n < 4 && previous != NULL; n++)
	{
		Log_AddTextUtf16(texts[n]);
		if (FAILED(previous->QueryInterface(*iids[n], (void **)slots[n])))
			*slots[n] = NULL;
		LogResult(1, *slots[n] != NULL);
		previous = *slots[n];
	}
}

bool OutputHolds(const DXGI_OUTPUT_DESC &output, const RECT &window)
{
	const RECT &desk = output.DesktopCoordinates;
	// The right and bottom edges of both rectangles lie just outside the area, so equal edges
	// still count as inside: a window from 0 to 1920 fits a desktop from 0 to 1920.
	return window.left >= desk.left && window.top >= desk.top && window.right <= desk.right &&
	       window.bottom <= desk.bottom;
}

// True when one single output holds the whole window. A window spread over two outputs of the same
// adapter is not held and is left to the overlap measure in D3D11_ChooseAdapter.
bool AdapterHolds(const D3D11AdapterRecord &adapter, const RECT &window)
{
	for (int32_t n = 0; n < adapter.OutputCount; n++)
		if (OutputHolds(adapter.Outputs[n], window))
			return true;
	return false;
}

LONG Clamp(LONG value, LONG low, LONG high)
{
	return value < low ? low : value > high ? high : value;
}

// The area of the window inside the desktop of the adapter's last output
// attached to the desktop.
int64_t DesktopOverlap(const D3D11AdapterRecord &adapter, const RECT &window)
{
	// Starts empty, so an adapter with no output attached to the desktop ends with an area of 0
	// and cannot win the comparison.
	RECT desk = {0, 0, 0, 0};
	for (int32_t n = 0; n < adapter.OutputCount; n++)
		if (adapter.Outputs[n].AttachedToDesktop)
			desk = adapter.Outputs[n].DesktopCoordinates;
	RECT r = window;
	// An inverted window is flattened to zero width or height, since two negative sides would
	// otherwise multiply to a positive area.
	if (r.right < r.left)
		r.right = r.left;
	if (r.bottom < r.top)
		r.bottom = r.top;
	if (desk.right < desk.left || desk.bottom < desk.top)
		return 0;
	// Both edges are clamped into the desktop, so a window wholly to one side has both land on the
	// same edge and gives width 0. With a desktop of 0 to 1920, a window from 1800 to 2600 becomes
	// 1800 to 1920, 120 wide.
	r.left = Clamp(r.left, desk.left, desk.right);
	r.right = Clamp(r.right, desk.left, desk.right);
	r.top = Clamp(r.top, desk.top, desk.bottom);
	r.bottom = Clamp(r.bottom, desk.top, desk.bottom);
	// The cast comes before the multiplication so that the product is formed in 64 bits; LONG has
	// 32 on Windows.
	return (int64_t)(r.right - r.left) * (r.bottom - r.top);
}

// The multisample loop of one format: the count lowered until the format
// has quality levels for it. False with exact set or when the count reaches
// 1.
bool FindSampleCount(DXGI_FORMAT format, int *samples, UINT *levels, int exact)
{
	// Needs a device and a count above 1. Asked for 8 on a format that takes 4 at most, it tries
	// 8, 7, 6 and 5 without success and returns true with the count at 4. When lowering finds
	// nothing, the count is left at 1; with exact it is left as given.
	for (;;)
	{
		*levels = 0;
		// The levels are set to 0 before each query and tested after it, because a count that the
		// format does not support can be answered with S_OK and zero levels.
		if (D3D11Platform.Device->CheckMultisampleQualityLevels(format, (UINT)*samples, levels) == S_OK &&
		    *levels > 0)
			return true;
		if (exact)
			return false;
		*samples -= 1;
		if (*samples <= 1)
			return false;
	}
}

} // namespace

// ---------------------------------------------------------------------------
// Libraries

int D3D11_LoadDll(void)
{
	// Comes before D3D11_Dxgi_LoadDll, which lets go of this library again when its own fails to
	// load.
	Log_AddTextUtf16(L"d3d11.dll の読み込み.... ");
	D3D11Platform.D3D11Dll = SystemApi_LoadDll("d3d11.dll");
	return LogResult(1, D3D11Platform.D3D11Dll != NULL) ? 0 : -1;
}

int D3D11_Dxgi_LoadDll(int log)
{
	LogStep(log, L"dxgi.dll の読み込み.... ");
	D3D11Platform.DxgiDll = SystemApi_LoadDll("dxgi.dll");
	if (D3D11Platform.DxgiDll != NULL)
	{
		LogResult(log, true);
		return 0;
	}
	// The two libraries are kept as a pair: without dxgi.dll no factory or adapter can be had, so
	// d3d11.dll is given up as well and a failed start leaves both handles NULL.
	SystemApi_FreeDll(D3D11Platform.D3D11Dll);
	D3D11Platform.D3D11Dll = NULL;
	LogResult(log, false);
	return -1;
}

int D3D11_Dxgi_FreeDll(int log)
{
	// Release the factory, adapters and swap chains before this, since their code lives in the
	// library. A second call finds the handle NULL and does nothing.
	if (D3D11Platform.DxgiDll == NULL)
		return 0;
	LogStep(log, L"dxgi.dll の解放 1\n");
	SystemApi_FreeDll(D3D11Platform.DxgiDll);
	D3D11Platform.DxgiDll = NULL;
	return 0;
}

int D3D11_FreeDll(void)
{
	// The device and its objects must be gone first, for the same reason as with dxgi.dll.
	if (D3D11Platform.D3D11Dll == NULL)
		return 0;
	Log_AddTextUtf16(L"d3d11.dll の解放 1\n");
	SystemApi_FreeDll(D3D11Platform.D3D11Dll);
	D3D11Platform.D3D11Dll = NULL;
	return 0;
}

// ---------------------------------------------------------------------------
// Factory

int D3D11_Dxgi_CreateFactory(int log)
{
	D3D11PlatformObjects &p = D3D11Platform;
	// A factory from an earlier call is released first, because the slots below are overwritten
	// without a release.
	if (p.Factory != NULL)
		D3D11_Dxgi_ReleaseFactory();

	// Entry points are tried from newest to oldest. The result is ignored here because a failure
	// just means going on to the next one; p.Factory tells whether one was made.
	CreateFactoryBy(log, "CreateDXGIFactory2", L"API CreateDXGIFactory2 のアドレスを取得します.... ",
	                L"IDXGIFactory2 を作成します.... ", [&](FARPROC address) {
		                IDXGIFactory2 *factory = NULL;
		                CreateFactory2Function create = reinterpret_cast<CreateFactory2Function>(
		                    reinterpret_cast<void *>(address));
		                if (FAILED(create(0, IID_IDXGIFactory2, (void **)&factory)) || factory == NULL)
			                return false;
		                // Factory2 and Factory are the same object with a single reference between
		                // them. This is the one path that fills Factory2, so
		                // D3D11_Dxgi_CreateSwapChainForHwnd works only after it. Factory1 stays
		                // NULL here.
		                p.Factory2 = factory;
		                p.Factory = factory;
		                return true;
	                });
	if (p.Factory == NULL)
		CreateFactoryBy(log, "CreateDXGIFactory1", L"API CreateDXGIFactory1 のアドレスを取得します.... ",
		                L"IDXGIFactory1 を作成します.... ", [&](FARPROC address) {
			                IDXGIFactory1 *factory = NULL;
			                CreateFactoryFunction create = reinterpret_cast<CreateFactoryFunction>(
			                    reinterpret_cast<void *>(address));
			                if (FAILED(create(IID_IDXGIFactory1, (void **)&factory)) || factory == NULL)
				                return false;
			                // Again one reference under two names; D3D11_Dxgi_ReleaseFactory
			                // relies on this.
			                p.Factory1 = factory;
			                p.Factory = factory;
			                return true;
		                });
	// The last entry point is the one whose failure counts: with no factory at all the function
	// returns -1.
	if (p.Factory == NULL &&
	    !CreateFactoryBy(log, "CreateDXGIFactory", L"API CreateDXGIFactory のアドレスを取得します.... ",
	                     L"IDXGIFactory を作成します.... ", [&](FARPROC address) {
		                     IDXGIFactory *factory = NULL;
		                     CreateFactoryFunction create = reinterpret_cast<CreateFactoryFunction>(
		                         reinterpret_cast<void *>(address));
		                     if (FAILED(create(IID_IDXGIFactory, (void **)&factory)) || factory == NULL)
			                     return false;
		                     p.Factory = factory;
		                     return true;
	                     }))
		return -1;

	// The text speaks of an address, but this step is a query.
	LogStep(log, L"API CreateDXGIFactory6 のアドレスを取得します.... ");
	// Factory6 is optional and its absence still returns 0. It decides how D3D11_Api_CreateDevice
	// enumerates adapters: by GPU preference when present, by plain index otherwise.
	if (FAILED(p.Factory->QueryInterface(IID_IDXGIFactory6, (void **)&p.Factory6)))
		p.Factory6 = NULL;
	LogResult(log, p.Factory6 != NULL);
	return 0;
}

int D3D11_Dxgi_ReleaseFactory(void)
{
	D3D11PlatformObjects &p = D3D11Platform;
	// Factory carries the reference that Factory1 or Factory2 shares, so those two are cleared
	// without a release; releasing them as well would drop the object twice. Factory6 came from
	// QueryInterface and has a reference of its own.
	ReleaseAndClear(&p.Factory);
	p.Factory1 = NULL;
	p.Factory2 = NULL;
	ReleaseAndClear(&p.Factory6);
	return 0;
}

// ---------------------------------------------------------------------------
// Device

int D3D11_ChooseAdapter(const D3D11AdapterRecord *adapters, int count, int current, const RECT *window)
{
	// The current adapter wins whenever it still holds the whole window, even if an earlier one
	// does too, so the choice does not change needlessly. The range test comes first because
	// current is used as an index.
	if (current >= 0 && current < count && AdapterHolds(adapters[current], *window))
		return current;
	for (int i = 0; i < count; i++)
		if (AdapterHolds(adapters[i], *window))
			return i;
	// Here no output holds the window whole, so the largest overlap decides. With desktops 0 to
	// 1920 and 1920 to 3840 on two adapters and a window from 1800 to 2600, 600 high, the areas
	// are 120 x 600 = 72000 and 680 x 600 = 408000, and the second is chosen.
	int best = current;
	int64_t bestArea = 0;
	for (int i = 0; i < count; i++)
	{
		int64_t area = DesktopOverlap(adapters[i], *window);
		// The strict comparison gives ties to the lower index, and a window that overlaps nothing
		// keeps current.
		if (area > bestArea)
		{
			bestArea = area;
			best = i;
		}
	}
	return best;
}

// Needs d3d11.dll loaded, a factory made and D3D11Adapters filled. An earlier device must have
// been released, since the platform slots are overwritten without a release. D3D11_Dev_ReleaseAll
// drops the factory too, so a new one has to be made before the device can be created again.
int D3D11_Api_CreateDevice(void)
{
	D3D11PlatformObjects &p = D3D11Platform;
	if (p.D3D11Dll == NULL)
		return -1;
	if (Window_IsWindowedMode() || Screen_GetFullScreenKind() == 0)
		Window_EnableComposition(1);

	Log_AddTextUtf16(L"API D3D11CreateDevice のアドレスを取得します.... ");
	PFN_D3D11_CREATE_DEVICE create = LookupDllFunction<PFN_D3D11_CREATE_DEVICE>(p.D3D11Dll, "D3D11CreateDevice");
	// Nothing has been made at this point, so a plain return is enough; the failures after the
	// adapter step go through FailDeviceCreation.
	if (!LogResult(1, create != NULL))
		return -1;

	Log_AddTextUtf16(L"IDXGIAdapter を取得します.... ");
	RECT window;
	Window_GetClientScreenRect(&window);
	// The choice is stored and serves as the preferred adapter the next time. The same index picks
	// the record and, below, the real adapter, so D3D11Adapters must be listed in the order of the
	// enumeration used here.
	p.AdapterIndex = D3D11_ChooseAdapter(D3D11Adapters.Adapters, D3D11Adapters.Count, p.AdapterIndex, &window);
	HRESULT result =
	    p.Factory6 != NULL
	        ? D3D11_Dxgi_EnumAdapterByGpuPreference((UINT)p.AdapterIndex, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
	                                                IID_IDXGIAdapter, (void **)&p.Adapter)
	        : D3D11_Dxgi_EnumAdapters((UINT)p.AdapterIndex, &p.Adapter);
	if (FAILED(result) || p.Adapter == NULL)
		return FailDeviceCreation();
	Log_AddTextUtf16(L"成功\n");
	QueryAdapterInterfaces();

	Log_AddTextUtf16(L"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
	Log_AddTextUtf16(L"ID3D11Device オブジェクトを取得します.... ");
	const D3D_FEATURE_LEVEL levels[2] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
	D3D_FEATURE_LEVEL level = (D3D_FEATURE_LEVEL)0;
	// A given adapter requires D3D_DRIVER_TYPE_UNKNOWN; Direct3D rejects a hardware type together
	// with an adapter. The single-threaded flag turns off the device's own locking, so device and
	// context calls must not overlap between threads, which is what the _Async forms are there
	// for.
	if (create(p.Adapter, D3D_DRIVER_TYPE_UNKNOWN, NULL, D3D11_CREATE_DEVICE_SINGLETHREADED, levels, 2,
	           D3D11_SDK_VERSION, &p.Device, &level, &p.Context) != S_OK ||
	    p.Device == NULL || p.Context == NULL)
		return FailDeviceCreation();
	p.FeatureLevel = (int32_t)level;
	Log_AddTextUtf16(L"成功\n");

	Log_AddTextUtf16(L"IDXGIDevice1 を取得します.... ");
	// Not having this interface is logged but is no error: the device works without it and just
	// keeps the default frame latency.
	if (FAILED(p.Device->QueryInterface(IID_IDXGIDevice1, (void **)&p.DxgiDevice)))
		p.DxgiDevice = NULL;
	LogResult(1, p.DxgiDevice != NULL);
	if (p.DxgiDevice != NULL)
	{
		// Lets at most one finished frame wait in the queue, which shortens the delay between
		// input and picture; the DXGI default is 3.
		p.DxgiDevice->SetMaximumFrameLatency(1);
		Log_AddTextUtf16(L"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
	}
	return 0;
}

int D3D11_Dev_ReleaseAll(void)
{
	D3D11PlatformObjects &p = D3D11Platform;
	if (p.Context != NULL)
	{
		// Order matters: ClearState unbinds everything, so the context gives up its references to
		// bound objects, and Flush then carries out the destruction that Direct3D puts off. Both
		// need the context, so it is released after them.
		p.Context->ClearState();
		p.Context->Flush();
		ReleaseAndClear(&p.Context);
	}
	ReleaseAndClear(&p.DxgiDevice);
	ReleaseAndClear(&p.Device);
	ReleaseAdapters();
	// The factory goes last, after everything obtained through it. The live-object counts are not
	// touched here: whatever they still show was not released through its own wrapper.
	D3D11_Dxgi_ReleaseFactory();
	return 0;
}

int D3D11_DumpObjectCounts(void)
{
	// The lines stand in the order of the D3D11_OBJECT_ kinds and are picked by kind number, so a
	// new kind needs its line at the same position.
	static const wchar_t *const lines[D3D11_OBJECT_KIND_COUNT] = {
		L"ID3D11Buffer : %d",
		L"ID3D11Texture1D : %d",
		L"ID3D11Texture2D : %d",
		L"ID3D11Texture3D : %d",
		L"ID3D11ShaderResourceView : %d",
		L"ID3D11RenderTargetView : %d",
		L"ID3D11DepthStencilView : %d",
		L"ID3D11InputLayout : %d",
		L"ID3D11VertexShader : %d",
		NULL, // geometry shaders are not counted
		L"ID3D11PixelShader : %d",
		L"ID3D11BlendState : %d",
		L"ID3D11DepthStencilState : %d",
		L"ID3D11RasterizerState : %d",
		L"ID3D11SamplerState : %d",
	};
	Log_AddTextUtf16(L"Direct3D11 のオブジェクト数を出力\n");
	int total = 0;
	for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; kind++)
	{
		int32_t count = D3D11LiveObjects.Counts[kind];
		// Kinds at or below zero are left out of the list and of the total, so a count that went
		// negative does not show and does not lower the sum.
		if (lines[kind] == NULL || count <= 0)
			continue;
		Log_FormatUtf16(lines[kind], count);
		total += count;
	}
	Log_FormatUtf16(L"Direct3D11 のオブジェクト合計数 : %d", total);
	return 0;
}

// ---------------------------------------------------------------------------
// Device wrappers

int D3D11_Dev_IsCreated(void)
{
	return D3D11Platform.Device != NULL ? 1 : 0;
}

HRESULT D3D11_Dev_CheckFormatSupport(DXGI_FORMAT format, UINT *support)
{
	// Makes no object, so there is no pointer to clear and nothing to count. Without a device
	// support keeps the value it had, and the result must be tested before it is read.
	return CreateOnDevice(NOT_COUNTED, (void **)NULL,
	                      [&](ID3D11Device *device) { return device->CheckFormatSupport(format, support); });
}

HRESULT D3D11_Dev_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state)
{
	// Direct3D gives back the existing object, with one more reference, when a state of the same
	// description exists. The count still rises by one, so for state objects it tells references
	// and not distinct states.
	return CreateOnDevice(D3D11_OBJECT_BLEND_STATE, state,
	                      [&](ID3D11Device *device) { return device->CreateBlendState(desc, state); });
}

HRESULT D3D11_Dev_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                               ID3D11Buffer **buffer)
{
	// data can be NULL for a buffer that is filled later; an immutable buffer must have it, as its
	// content cannot change afterwards.
	return CreateOnDevice(D3D11_OBJECT_BUFFER, buffer,
	                      [&](ID3D11Device *device) { return device->CreateBuffer(desc, data, buffer); });
}

// The pattern of all the _Async forms: the lambda copies the arguments, but for a pointer that
// means the address alone. What desc, data and buffer point to must stay valid until the call has
// run, and the new object is written through the caller's own pointer.
HRESULT D3D11_Dev_CreateBuffer_Async(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                     ID3D11Buffer **buffer, int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreateBuffer(desc, data, buffer); });
}

HRESULT D3D11_Dev_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc, ID3D11DepthStencilState **state)
{
	return CreateOnDevice(D3D11_OBJECT_DEPTH_STENCIL_STATE, state,
	                      [&](ID3D11Device *device) { return device->CreateDepthStencilState(desc, state); });
}

HRESULT D3D11_Dev_CreateDepthStencilView(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                         ID3D11DepthStencilView **view)
{
	// A NULL desc asks for a view of the whole resource in the resource's own format, which works
	// only if that format is not typeless.
	return CreateOnDevice(D3D11_OBJECT_DEPTH_STENCIL_VIEW, view, [&](ID3D11Device *device) {
		return device->CreateDepthStencilView(resource, desc, view);
	});
}

HRESULT D3D11_Dev_CreateDepthStencilView_Async(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                               ID3D11DepthStencilView **view, int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreateDepthStencilView(resource, desc, view); });
}

HRESULT D3D11_Dev_CreateGeometryShader(const void *code, SIZE_T size, ID3D11GeometryShader **shader)
{
	// Passes NOT_COUNTED, as D3D11_GeometryShader_Release does. The two must agree, or the count
	// of that kind would drift.
	return CreateOnDevice(NOT_COUNTED, shader, [&](ID3D11Device *device) {
		return device->CreateGeometryShader(code, size, NULL, shader);
	});
}

HRESULT D3D11_Dev_CreateGeometryShader_Async(const void *code, SIZE_T size, ID3D11GeometryShader **shader,
                                             int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreateGeometryShader(code, size, shader); });
}

HRESULT D3D11_Dev_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code,
                                    SIZE_T size, ID3D11InputLayout **layout)
{
	// code is the compiled vertex shader that the layout will serve: Direct3D checks the elements
	// against its input signature and fails if the shader reads an input that they lack.
	return CreateOnDevice(D3D11_OBJECT_INPUT_LAYOUT, layout, [&](ID3D11Device *device) {
		return device->CreateInputLayout(elements, count, code, size, layout);
	});
}

HRESULT D3D11_Dev_CreatePixelShader(const void *code, SIZE_T size, ID3D11PixelShader **shader)
{
	return CreateOnDevice(D3D11_OBJECT_PIXEL_SHADER, shader,
	                      [&](ID3D11Device *device) { return device->CreatePixelShader(code, size, NULL, shader); });
}

HRESULT D3D11_Dev_CreatePixelShader_Async(const void *code, SIZE_T size, ID3D11PixelShader **shader,
                                          int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreatePixelShader(code, size, shader); });
}

HRESULT D3D11_Dev_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **state)
{
	return CreateOnDevice(D3D11_OBJECT_RASTERIZER_STATE, state,
	                      [&](ID3D11Device *device) { return device->CreateRasterizerState(desc, state); });
}

HRESULT D3D11_Dev_CreateRenderTargetView(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                         ID3D11RenderTargetView **view)
{
	return CreateOnDevice(D3D11_OBJECT_RENDER_TARGET_VIEW, view, [&](ID3D11Device *device) {
		return device->CreateRenderTargetView(resource, desc, view);
	});
}

HRESULT D3D11_Dev_CreateRenderTargetView_Async(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                               ID3D11RenderTargetView **view, int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreateRenderTargetView(resource, desc, view); });
}

HRESULT D3D11_Dev_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **state)
{
	return CreateOnDevice(D3D11_OBJECT_SAMPLER_STATE, state,
	                      [&](ID3D11Device *device) { return device->CreateSamplerState(desc, state); });
}

HRESULT D3D11_Dev_CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                           ID3D11ShaderResourceView **view)
{
	return CreateOnDevice(D3D11_OBJECT_SHADER_RESOURCE_VIEW, view, [&](ID3D11Device *device) {
		return device->CreateShaderResourceView(resource, desc, view);
	});
}

HRESULT D3D11_Dev_CreateShaderResourceView_Async(ID3D11Resource *resource,
                                                 const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                 ID3D11ShaderResourceView **view, int loadingThread)
{
	return Async_CallOnMainThread(loadingThread,
	                        [=] { return D3D11_Dev_CreateShaderResourceView(resource, desc, view); });
}

HRESULT D3D11_Dev_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                  ID3D11Texture2D **texture)
{
	// data, when given, is an array with one entry for each subresource, mip levels within array
	// slices: 2 slices of 3 levels need 6 entries.
	return CreateOnDevice(D3D11_OBJECT_TEXTURE2D, texture,
	                      [&](ID3D11Device *device) { return device->CreateTexture2D(desc, data, texture); });
}

HRESULT D3D11_Dev_CreateTexture2D_Async(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                        ID3D11Texture2D **texture, int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreateTexture2D(desc, data, texture); });
}

HRESULT D3D11_Dev_CreateTexture3D_Async(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                        ID3D11Texture3D **texture, int loadingThread)
{
	// Volume textures have no direct wrapper, so this calls CreateOnDevice itself. The inner
	// lambda refers to the copies that the outer one holds, which live as long as the call runs.
	return Async_CallOnMainThread(loadingThread, [=] {
		return CreateOnDevice(D3D11_OBJECT_TEXTURE3D, texture,
		                      [&](ID3D11Device *device) { return device->CreateTexture3D(desc, data, texture); });
	});
}

HRESULT D3D11_Dev_CreateVertexShader(const void *code, SIZE_T size, ID3D11VertexShader **shader)
{
	return CreateOnDevice(D3D11_OBJECT_VERTEX_SHADER, shader, [&](ID3D11Device *device) {
		return device->CreateVertexShader(code, size, NULL, shader);
	});
}

HRESULT D3D11_Dev_CreateVertexShader_Async(const void *code, SIZE_T size, ID3D11VertexShader **shader,
                                           int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Dev_CreateVertexShader(code, size, shader); });
}

// samples and quality are both input and output. A count of 1 or less becomes 1 with quality 0 and
// returns 0. Without a device a higher count is left as it is and returns -1. With exact the asked
// count is taken or refused; without it the function settles on the highest count found by
// stepping down and returns 0.
int D3D11_Dev_CheckMultisampleParams(DXGI_FORMAT format, int *samples, int *quality, int exact)
{
	if (*samples <= 1 || D3D11Platform.Device == NULL)
	{
		*samples = *samples < 1 ? 1 : *samples;
		*quality = 0;
		return *samples == 1 ? 0 : -1;
	}
	// Colour and depth must both take the count: lowering it for the depth
	// buffer asks the colour format again, so the quality is clamped to the
	// levels of the count finally chosen.
	UINT colorLevels = 0, depthLevels = 0;
	for (;;)
	{
		// found is a working copy, so that a failed search with exact leaves the caller's count as
		// it was.
		int found = *samples;
		if (!FindSampleCount(format, &found, &colorLevels, exact))
			break;
		*samples = found;
		if (!FindSampleCount(DXGI_FORMAT_D16_UNORM, &found, &depthLevels, exact))
			break;
		// Equal counts mean that the depth format accepted what the colour format chose. Asked for
		// 8 where colour takes 8 but depth only 4, the first pass ends with 8 against 4; the
		// second starts at 4, and if both accept it the loop ends there. Each further pass starts
		// lower, so the loop cannot run for ever.
		if (found == *samples)
		{
			// Levels are a number of levels and the quality is an index from 0, so the top is one
			// less. With 4 colour and 2 depth levels the highest quality valid for both is 1.
			int top = (int)(colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
			if (*quality > top)
				*quality = top;
			if (*quality < 0)
				*quality = 0;
			return 0;
		}
		*samples = found;
	}
	*quality = 0;
	// With exact the failure is reported and the count stays as asked. Otherwise having no
	// multisampling is an acceptable answer: 1 sample, quality 0, return value 0.
	if (exact)
		return -1;
	*samples = 1;
	return 0;
}

int D3D11_Dev_CheckMultisampleParams_Async(DXGI_FORMAT format, int *samples, int *quality, int exact,
                                           int loadingThread)
{
	return Async_CallOnMainThread(loadingThread,
	                        [=] { return D3D11_Dev_CheckMultisampleParams(format, samples, quality, exact); });
}

// ---------------------------------------------------------------------------
// Immediate-context wrappers

void D3D11_Ctx_CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
	OnContext([&](ID3D11DeviceContext *context) { context->CSSetShader(shader, instances, count); });
}

// flags chooses between depth, stencil or both; depth must lie between 0 and 1.
void D3D11_Ctx_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil)
{
	OnContext([&](ID3D11DeviceContext *context) { context->ClearDepthStencilView(view, flags, depth, stencil); });
}

void D3D11_Ctx_ClearDepthStencilView_Async(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil,
                                           int loadingThread)
{
	// The lambda returns 0 because the wrapped function is void while the calls handed to
	// Async_CallOnMainThread yield a value. The other void forms do the same.
	Async_CallOnMainThread(loadingThread, [=] {
		D3D11_Ctx_ClearDepthStencilView(view, flags, depth, stencil);
		return 0;
	});
}

void D3D11_Ctx_ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT color[4])
{
	OnContext([&](ID3D11DeviceContext *context) { context->ClearRenderTargetView(view, color); });
}

void D3D11_Ctx_ClearRenderTargetView_Async(ID3D11RenderTargetView *view, const FLOAT color[4], int loadingThread)
{
	// color is a pointer in spite of the array notation, so the four floats are not copied into
	// the lambda and must outlive the call.
	Async_CallOnMainThread(loadingThread, [=] {
		D3D11_Ctx_ClearRenderTargetView(view, color);
		return 0;
	});
}

void D3D11_Ctx_CopyResource(ID3D11Resource *destination, ID3D11Resource *source)
{
	// Direct3D requires two different resources of the same type and size with compatible formats;
	// use the region copy for parts.
	OnContext([&](ID3D11DeviceContext *context) { context->CopyResource(destination, source); });
}

void D3D11_Ctx_CopySubresourceRegion(ID3D11Resource *destination, UINT destinationSub, UINT x, UINT y, UINT z,
                                     ID3D11Resource *source, UINT sourceSub, const D3D11_BOX *box)
{
	OnContext([&](ID3D11DeviceContext *context) {
		// A NULL box copies the whole source subresource. x, y and z give the corner in the
		// destination; the box is in source coordinates.
		context->CopySubresourceRegion(destination, destinationSub, x, y, z, source, sourceSub, box);
	});
}

void D3D11_Ctx_DSSetShader(ID3D11DomainShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
	OnContext([&](ID3D11DeviceContext *context) { context->DSSetShader(shader, instances, count); });
}

void D3D11_Ctx_Draw(UINT count, UINT start)
{
	OnContext([&](ID3D11DeviceContext *context) {
		// Counted inside the lambda, so a draw dropped for want of a context does not raise the
		// total.
		D3D11DrawCallCount++;
		context->Draw(count, start);
	});
}

void D3D11_Ctx_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex)
{
	OnContext([&](ID3D11DeviceContext *context) {
		D3D11DrawCallCount++;
		// baseVertex is added to each index before the vertex is fetched: index 2 with baseVertex
		// 100 reads vertex 102.
		context->DrawIndexed(indexCount, startIndex, baseVertex);
	});
}

void D3D11_Ctx_GSSetShader(ID3D11GeometryShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
	OnContext([&](ID3D11DeviceContext *context) { context->GSSetShader(shader, instances, count); });
}

void D3D11_Ctx_GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView *const *views)
{
	OnContext([&](ID3D11DeviceContext *context) { context->GSSetShaderResources(start, count, views); });
}

void D3D11_Ctx_HSSetShader(ID3D11HullShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
	OnContext([&](ID3D11DeviceContext *context) { context->HSSetShader(shader, instances, count); });
}

void D3D11_Ctx_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset)
{
	OnContext([&](ID3D11DeviceContext *context) { context->IASetIndexBuffer(buffer, format, offset); });
}

void D3D11_Ctx_IASetInputLayout(ID3D11InputLayout *layout)
{
	OnContext([&](ID3D11DeviceContext *context) { context->IASetInputLayout(layout); });
}

void D3D11_Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
	OnContext([&](ID3D11DeviceContext *context) { context->IASetPrimitiveTopology(topology); });
}

void D3D11_Ctx_IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers, const UINT *strides,
                                  const UINT *offsets)
{
	// buffers, strides and offsets are parallel arrays of count entries, with strides and offsets
	// in bytes.
	OnContext(
	    [&](ID3D11DeviceContext *context) { context->IASetVertexBuffers(start, count, buffers, strides, offsets); });
}

HRESULT D3D11_Ctx_Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE *mapped)
{
	// Unlike the void wrappers this reports the missing context, since the caller is about to
	// write through mapped, which is left unfilled in that case. Test the result before using the
	// pointer.
	if (D3D11Platform.Context == NULL)
		return DXGI_ERROR_INVALID_CALL;
	return D3D11Platform.Context->Map(resource, subresource, type, flags, mapped);
}

HRESULT D3D11_Ctx_Map_Async(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                            D3D11_MAPPED_SUBRESOURCE *mapped, int loadingThread)
{
	return Async_CallOnMainThread(loadingThread, [=] { return D3D11_Ctx_Map(resource, subresource, type, flags, mapped); });
}

// Each successful map needs one unmap with the same resource and subresource before the GPU can
// use the resource again.
void D3D11_Ctx_Unmap_Async(ID3D11Resource *resource, UINT subresource, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] {
		OnContext([&](ID3D11DeviceContext *context) { context->Unmap(resource, subresource); });
		return 0;
	});
}

void D3D11_Ctx_OMSetBlendState(ID3D11BlendState *state, const FLOAT factor[4], UINT sampleMask)
{
	// A NULL state restores the default blending, and a NULL factor stands for 1, 1, 1, 1.
	OnContext([&](ID3D11DeviceContext *context) { context->OMSetBlendState(state, factor, sampleMask); });
}

void D3D11_Ctx_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT stencilRef)
{
	OnContext([&](ID3D11DeviceContext *context) { context->OMSetDepthStencilState(state, stencilRef); });
}

void D3D11_Ctx_OMGetRenderTargets(UINT count, ID3D11RenderTargetView **views, ID3D11DepthStencilView **depth)
{
	// The outputs are cleared first so that they are defined even without a context. Direct3D adds
	// a reference to each view it returns; the caller must release them, and since this gain is
	// not counted, Com_Release is the fitting call.
	for (UINT i = 0; i < count; i++)
		views[i] = NULL;
	if (depth != NULL)
		*depth = NULL;
	OnContext([&](ID3D11DeviceContext *context) { context->OMGetRenderTargets(count, views, depth); });
}

void D3D11_Ctx_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views, ID3D11DepthStencilView *depth)
{
	// Binding replaces all targets at once: slots from count upwards are unbound, and a NULL depth
	// unbinds the depth buffer.
	OnContext([&](ID3D11DeviceContext *context) { context->OMSetRenderTargets(count, views, depth); });
}

void D3D11_Ctx_PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers)
{
	OnContext([&](ID3D11DeviceContext *context) { context->PSSetConstantBuffers(start, count, buffers); });
}

void D3D11_Ctx_PSSetSamplers(UINT start, UINT count, ID3D11SamplerState *const *samplers)
{
	OnContext([&](ID3D11DeviceContext *context) { context->PSSetSamplers(start, count, samplers); });
}

void D3D11_Ctx_PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
	OnContext([&](ID3D11DeviceContext *context) { context->PSSetShader(shader, instances, count); });
}

void D3D11_Ctx_PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView *const *views)
{
	// A resource still bound as a render target cannot be read at the same time; Direct3D binds
	// NULL in its place. Change the targets before binding their texture here.
	OnContext([&](ID3D11DeviceContext *context) { context->PSSetShaderResources(start, count, views); });
}

void D3D11_Ctx_RSSetState(ID3D11RasterizerState *state)
{
	OnContext([&](ID3D11DeviceContext *context) { context->RSSetState(state); });
}

void D3D11_Ctx_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports)
{
	OnContext([&](ID3D11DeviceContext *context) { context->RSSetViewports(count, viewports); });
}

void D3D11_Ctx_ResolveSubresource(ID3D11Resource *destination, UINT destinationSub, ID3D11Resource *source,
                                  UINT sourceSub, DXGI_FORMAT format)
{
	OnContext([&](ID3D11DeviceContext *context) {
		// Turns a multisampled source into a single-sampled destination of the same size; format
		// says how to read the two when they are typeless.
		context->ResolveSubresource(destination, destinationSub, source, sourceSub, format);
	});
}

void D3D11_Ctx_UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box, const void *data,
                                 UINT rowPitch, UINT depthPitch)
{
	OnContext([&](ID3D11DeviceContext *context) {
		// A NULL box writes the whole subresource. rowPitch is the distance in bytes between rows
		// of data, so a tightly packed image 256 wide with 4 bytes a pixel has 1024.
		context->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
	});
}

void D3D11_Ctx_UpdateSubresource_Async(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                       const void *data, UINT rowPitch, UINT depthPitch, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] {
		D3D11_Ctx_UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
		return 0;
	});
}

void D3D11_Ctx_VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers)
{
	OnContext([&](ID3D11DeviceContext *context) { context->VSSetConstantBuffers(start, count, buffers); });
}

void D3D11_Ctx_VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
	OnContext([&](ID3D11DeviceContext *context) { context->VSSetShader(shader, instances, count); });
}

void D3D11_Ctx_VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView *const *views)
{
	OnContext([&](ID3D11DeviceContext *context) { context->VSSetShaderResources(start, count, views); });
}

// ---------------------------------------------------------------------------
// DXGI and resource wrappers

int D3D11_Dxgi_HasFactory(void)
{
	return D3D11Platform.Factory != NULL ? 1 : 0;
}

int D3D11_Dxgi_HasFactory6(void)
{
	return D3D11Platform.Factory6 != NULL ? 1 : 0;
}

HRESULT D3D11_Dxgi_EnumAdapters(UINT index, IDXGIAdapter **adapter)
{
	*adapter = NULL;
	// The output is cleared before this test, so the caller finds NULL after a failure. An index
	// past the last adapter gives DXGI_ERROR_NOT_FOUND, which is how an enumeration loop ends.
	if (D3D11Platform.Factory == NULL)
		return DXGI_ERROR_INVALID_CALL;
	return D3D11Platform.Factory->EnumAdapters(index, adapter);
}

HRESULT D3D11_Dxgi_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid,
                                              void **adapter)
{
	*adapter = NULL;
	// Works only with Factory6; D3D11_Dxgi_HasFactory6 tells beforehand. The order of the adapters
	// depends on preference, so an index from here need not name the same adapter in
	// D3D11_Dxgi_EnumAdapters.
	if (D3D11Platform.Factory6 == NULL)
		return DXGI_ERROR_INVALID_CALL;
	return D3D11Platform.Factory6->EnumAdapterByGpuPreference(index, preference, iid, adapter);
}

HRESULT D3D11_Dxgi_MakeWindowAssociation(HWND window, UINT flags)
{
	if (D3D11Platform.Factory == NULL)
		return DXGI_ERROR_INVALID_CALL;
	return D3D11Platform.Factory->MakeWindowAssociation(window, flags);
}

HRESULT D3D11_Dxgi_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **swapChain)
{
	*swapChain = NULL;
	if (D3D11Platform.Factory == NULL || D3D11Platform.Device == NULL)
		return DXGI_ERROR_INVALID_CALL;
	return D3D11Platform.Factory->CreateSwapChain(D3D11Platform.Device, desc, swapChain);
}

HRESULT D3D11_Dxgi_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
                                          const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullscreen, IDXGIOutput *output,
                                          IDXGISwapChain1 **swapChain)
{
	*swapChain = NULL;
	// Factory2 is set only when CreateDXGIFactory2 succeeded. After a fallback to an older factory
	// this fails, and D3D11_Dxgi_CreateSwapChain is the way that remains.
	if (D3D11Platform.Factory2 == NULL || D3D11Platform.Device == NULL)
		return DXGI_ERROR_INVALID_CALL;
	return D3D11Platform.Factory2->CreateSwapChainForHwnd(D3D11Platform.Device, window, desc, fullscreen, output,
	                                                      swapChain);
}

// From here on the wrappers call straight through the object they are given, without a NULL test,
// so the caller must hold a valid one.
HRESULT D3D11_Adapter_GetDesc(IDXGIAdapter *adapter, DXGI_ADAPTER_DESC *desc)
{
	return adapter->GetDesc(desc);
}

HRESULT D3D11_Adapter_EnumOutputs(IDXGIAdapter *adapter, UINT index, IDXGIOutput **output)
{
	// The output comes back with a reference of its own, for the caller to release; it is not one
	// of the counted kinds.
	return adapter->EnumOutputs(index, output);
}

HRESULT D3D11_Output_GetDesc(IDXGIOutput *output, DXGI_OUTPUT_DESC *desc)
{
	return output->GetDesc(desc);
}

HRESULT D3D11_Output_WaitForVBlank(IDXGIOutput *output)
{
	// Blocks the calling thread until the output's next vertical blank.
	return output->WaitForVBlank();
}

HRESULT D3D11_SwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT index, ID3D11Texture2D **texture)
{
	HRESULT result = swapChain->GetBuffer(index, IID_ID3D11Texture2D, (void **)texture);
	// The back buffer belongs to the swap chain, but the reference gained here is counted as a 2D
	// texture so that D3D11_Texture2D_Release balances it.
	if (result == S_OK)
		D3D11LiveObjects.Counts[D3D11_OBJECT_TEXTURE2D]++;
	return result;
}

HRESULT D3D11_SwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **output)
{
	return swapChain->GetContainingOutput(output);
}

HRESULT Com_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc)
{
	return swapChain->GetDesc(desc);
}

HRESULT D3D11_SwapChain_Present(IDXGISwapChain *swapChain, UINT syncInterval, UINT flags)
{
	// Counted before the call, so presents that fail or report an occluded window are in the total
	// as well.
	D3D11PresentCallCount++;
	return swapChain->Present(syncInterval, flags);
}

HRESULT D3D11_SwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                      DXGI_FORMAT format, UINT flags)
{
	// DXGI refuses to resize while references to the back buffers remain. Release the textures
	// from D3D11_SwapChain_GetBuffer and their views, and unbind them from the context, before
	// calling this.
	return swapChain->ResizeBuffers(count, width, height, format, flags);
}

HRESULT D3D11_SwapChain_SetFullscreenState(IDXGISwapChain *swapChain, BOOL fullscreen, IDXGIOutput *output)
{
	// output must be NULL when fullscreen is FALSE; with TRUE a NULL output lets DXGI choose one.
	return swapChain->SetFullscreenState(fullscreen, output);
}

HRESULT D3D11_SwapChain_GetFullscreenState(IDXGISwapChain *swapChain, BOOL *fullscreen)
{
	// NULL for the second argument means that no output is returned, so there is no reference to
	// release.
	return swapChain->GetFullscreenState(fullscreen, NULL);
}

void D3D11_Texture2D_GetDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc)
{
	texture->GetDesc(desc);
}

void D3D11_RenderTargetView_GetDesc(ID3D11RenderTargetView *view, D3D11_RENDER_TARGET_VIEW_DESC *desc)
{
	view->GetDesc(desc);
}

void D3D11_View_GetResource(ID3D11View *view, ID3D11Resource **resource)
{
	// Adds a reference to the resource, which the caller must release apart from the view itself.
	view->GetResource(resource);
}

// ---------------------------------------------------------------------------
// Release wrappers

int D3D11_BlendState_Release(ID3D11BlendState *state)
{
	return ReleaseCounted(D3D11_OBJECT_BLEND_STATE, state);
}

int D3D11_Buffer_Release(ID3D11Buffer *buffer)
{
	// The value returned by these release functions is 0 in each case, not the reference count
	// that remains.
	return ReleaseCounted(D3D11_OBJECT_BUFFER, buffer);
}

int D3D11_Buffer_Release_Async(ID3D11Buffer *buffer, int loadingThread)
{
	// The lambda holds a copy of the pointer, so the caller can clear its own variable, but it
	// must not use the buffer after this call. The result of the release is dropped and 0
	// returned.
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_Buffer_Release(buffer); });
	return 0;
}

int D3D11_DepthStencilState_Release(ID3D11DepthStencilState *state)
{
	return ReleaseCounted(D3D11_OBJECT_DEPTH_STENCIL_STATE, state);
}

int D3D11_DepthStencilView_Release(ID3D11DepthStencilView *view)
{
	return ReleaseCounted(D3D11_OBJECT_DEPTH_STENCIL_VIEW, view);
}

int D3D11_DepthStencilView_Release_Async(ID3D11DepthStencilView *view, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_DepthStencilView_Release(view); });
	return 0;
}

int D3D11_GeometryShader_Release(ID3D11GeometryShader *shader)
{
	return ReleaseCounted(NOT_COUNTED, shader);
}

int D3D11_GeometryShader_Release_Async(ID3D11GeometryShader *shader, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_GeometryShader_Release(shader); });
	return 0;
}

int D3D11_InputLayout_Release(ID3D11InputLayout *layout)
{
	return ReleaseCounted(D3D11_OBJECT_INPUT_LAYOUT, layout);
}

int D3D11_PixelShader_Release(ID3D11PixelShader *shader)
{
	return ReleaseCounted(D3D11_OBJECT_PIXEL_SHADER, shader);
}

int D3D11_PixelShader_Release_Async(ID3D11PixelShader *shader, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_PixelShader_Release(shader); });
	return 0;
}

int D3D11_RasterizerState_Release(ID3D11RasterizerState *state)
{
	return ReleaseCounted(D3D11_OBJECT_RASTERIZER_STATE, state);
}

int D3D11_RenderTargetView_Release(ID3D11RenderTargetView *view)
{
	return ReleaseCounted(D3D11_OBJECT_RENDER_TARGET_VIEW, view);
}

int D3D11_SamplerState_Release(ID3D11SamplerState *state)
{
	return ReleaseCounted(D3D11_OBJECT_SAMPLER_STATE, state);
}

int D3D11_ShaderResourceView_Release(ID3D11ShaderResourceView *view)
{
	return ReleaseCounted(D3D11_OBJECT_SHADER_RESOURCE_VIEW, view);
}

int D3D11_Texture2D_Release(ID3D11Texture2D *texture)
{
	// Serves textures made by D3D11_Dev_CreateTexture2D and back buffers from
	// D3D11_SwapChain_GetBuffer alike, as both raise the same count.
	return ReleaseCounted(D3D11_OBJECT_TEXTURE2D, texture);
}

int D3D11_Texture2D_Release_Async(ID3D11Texture2D *texture, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_Texture2D_Release(texture); });
	return 0;
}

int D3D11_Texture3D_Release(ID3D11Texture3D *texture)
{
	return ReleaseCounted(D3D11_OBJECT_TEXTURE3D, texture);
}

int D3D11_Texture3D_Release_Async(ID3D11Texture3D *texture, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_Texture3D_Release(texture); });
	return 0;
}

int D3D11_VertexShader_Release(ID3D11VertexShader *shader)
{
	return ReleaseCounted(D3D11_OBJECT_VERTEX_SHADER, shader);
}

int D3D11_VertexShader_Release_Async(ID3D11VertexShader *shader, int loadingThread)
{
	Async_CallOnMainThread(loadingThread, [=] { return D3D11_VertexShader_Release(shader); });
	return 0;
}

// For references that were not counted when gained, such as adapters, outputs or the results of
// the Get calls. Using it on an object from a counted creation would leave that kind's count one
// too high.
int Com_Release(IUnknown *object)
{
	if (object != NULL)
		object->Release();
	return 0;
}
