// ZqGraphicsD3D9Call.cpp
// The Direct3D 9 call layer: the library, the Direct3D object, the device,
// the thin wrappers, their loading-thread forms and the live counts.

#include "ZqGraphicsD3D9Call.h"

#include "ZqASyncLoad.h"
#include "ZqGraphics.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqWindow.h"

// Every Direct3D 9 call here goes through the pointers in one global record, and a call whose
// object is missing gives a failure answer instead of dereferencing NULL. The order of use is
// library, Direct3D object, device; release runs the other way, since each step lives on the one
// before. Wrappers that hand out a reference raise a live count for its kind, and the counted
// release at the end lowers it, so what remains at device release can be logged. The forms ending
// in _Async do the same work but pass it to Async_CallOnMainThread with the caller's flag.
D3D9PlatformObjects D3D9Platform;
// One signed counter per object kind. They count references handed out, not distinct objects:
// fetching the same back buffer twice adds two and needs two counted releases.
D3D9LiveObjectCounts D3D9LiveObjects;
// Raised by the three draw wrappers inside their device call, so a draw tried without a device is
// not counted, while one the device rejects is.
uint64_t D3D9DrawCallCount = 0;
// Raised before the device or swap chain is checked, so unlike the draw count it also includes
// presents that could not be made.
uint64_t D3D9PresentCallCount = 0;

namespace
{

// A method of the Direct3D object; the failure answer without one.
template <typename Result, typename Method> Result OnDirect3D(Result none, Method method)
{
	// Result is deduced from the none argument alone, which is why callers with a non-HRESULT
	// answer cast it, as in (UINT)0 or (HMONITOR)NULL. The method runs before this returns, so
	// callers may capture by reference.
	return D3D9Platform.Direct3D != NULL ? method(D3D9Platform.Direct3D) : none;
}

// A device method; D3DERR_INVALIDCALL without a device.
template <typename Method> HRESULT OnDevice(Method method)
{
	// The device pointer is read at the moment the wrapper runs and is not captured by the
	// caller's lambda, so a call handed to another thread uses the device that exists when it is
	// carried out.
	return D3D9Platform.Device != NULL ? method(D3D9Platform.Device) : D3DERR_INVALIDCALL;
}

// A method that hands out a reference: with success the kind's count goes
// up by one. The slot is cleared first, so that a call that cannot be made
// leaves no stale pointer in it.
template <typename Object, typename Call> HRESULT Counted(int kind, Object **slot, Call call)
{
	// The old pointer is overwritten without a release, so a reference still held in the slot must
	// be given back before the call.
	if (slot != NULL)
		*slot = NULL;
	HRESULT result = call();
	// A success code alone is not enough: the count may rise only when a pointer really arrived,
	// because the release side skips NULL and would never lower it again.
	if (SUCCEEDED(result) && slot != NULL && *slot != NULL)
		D3D9LiveObjects.Counts[kind]++;
	return result;
}

// A device method that hands out a reference.
template <typename Object, typename Method> HRESULT CreateOnDevice(int kind, Object **slot, Method method)
{
	// The device check sits inside the counted call, so without a device the slot is still cleared
	// and D3DERR_INVALIDCALL comes back with no count changed.
	return Counted(kind, slot, [&] { return OnDevice(method); });
}

// A method of a texture, surface, buffer or swap chain; D3DERR_INVALIDCALL
// for NULL.
template <typename Object, typename Method> HRESULT OnObject(Object *object, Method method)
{
	return object != NULL ? method(object) : D3DERR_INVALIDCALL;
}

// The two entry points report failure differently: this one returns the object or NULL, the Ex one
// returns an HRESULT and fills a pointer. D3D9_Direct3D9_Create tests each in its own way.
typedef IDirect3D9 *(WINAPI *Direct3DCreate9Function)(UINT version);
typedef HRESULT(WINAPI *Direct3DCreate9ExFunction)(UINT version, IDirect3D9Ex **object);

// The caller supplies the signature and nothing compares it with the export, so the typedef must
// match the real function in parameters and calling convention. The result can be NULL and has to
// be tested before it is called.
template <typename Function> Function LookupD3D9Function(const char *name)
{
	return reinterpret_cast<Function>(reinterpret_cast<void *>(SystemApi_LookupFunction(D3D9Platform.Dll, name)));
}

// The windowed argument of the adapter's multisample queries.
BOOL MultiSampleQueriesWindowed(void)
{
	// The || binds tighter than the ?:, so either condition alone gives TRUE. FALSE needs both a
	// full-screen mode and a full-screen kind other than 0.
	return Window_IsWindowedMode() || Screen_GetFullScreenKind() == 0 ? TRUE : FALSE;
}

// Uses the Direct3D object without a check, so the caller must have made sure it exists. On
// success levels holds how many quality levels there are, which makes the valid qualities 0 to
// levels - 1.
bool QueryMultiSampleLevels(D3DFORMAT format, int count, DWORD *levels)
{
	*levels = 0;
	return SUCCEEDED(D3D9Platform.Direct3D->CheckDeviceMultiSampleType(
		0, D3DDEVTYPE_HAL, format, MultiSampleQueriesWindowed(), (D3DMULTISAMPLE_TYPE)count, levels));
}

// Indexed by object kind, so the order must follow the D3D9_OBJECT_ values. A kind added without a
// name here would leave a NULL entry, which the dump would pass to %s.
const wchar_t *const ObjectKindNames[D3D9_OBJECT_KIND_COUNT] = {
	L"IDirect3DSurface9",      L"IDirect3DTexture9",      L"IDirect3DCubeTexture9", L"IDirect3DVolumeTexture9",
	L"IDirect3DVertexBuffer9", L"IDirect3DIndexBuffer9",  L"IDirect3DVertexShader9", L"IDirect3DPixelShader9",
	L"IDirect3DVertexDeclaration9", L"IDirect3DSwapChain9"};

} // namespace

// ---------------------------------------------------------------------------
// Live counts

int D3D9_GetLiveObjectTotal(void)
{
	// The kinds are added with their signs, so a surplus of one in one kind and a deficit of one
	// in another give 0. The dump below looks at each kind by itself for that reason and can still
	// report such a pair.
	int total = 0;
	for (int32_t count : D3D9LiveObjects.Counts)
		total += count;
	return total;
}

// Reports leftovers without releasing anything, and returns 0 whether or not there were some.
// D3D9_Dev_Release calls it just before the device goes.
int D3D9_DumpObjectCounts(void)
{
	// The first pass only decides whether the heading is wanted, so a clean shutdown adds nothing
	// to the log. A negative count is reported as well, since the test is for nonzero.
	bool any = false;
	for (int32_t count : D3D9LiveObjects.Counts)
		any = any || count != 0;
	if (!any)
		return 0;
	Log_AddTextUtf16(L"解放されていない Direct3D9 のオブジェクトがあります\n");
	for (int kind = 0; kind < D3D9_OBJECT_KIND_COUNT; kind++)
		if (D3D9LiveObjects.Counts[kind] != 0)
			Log_FormatUtf16(L"%s : %d", ObjectKindNames[kind], D3D9LiveObjects.Counts[kind]);
	return 0;
}

// ---------------------------------------------------------------------------
// Library and object life

int D3D9_LoadLibrary(void)
{
	// A library already loaded is kept as it is, so repeated calls take no second load reference
	// and one D3D9_FreeLibrary is enough.
	if (D3D9Platform.Dll != NULL)
		return 0;
	D3D9Platform.Dll = SystemApi_LoadDll("d3d9.dll");
	if (D3D9Platform.Dll == NULL)
	{
		Log_AddTextUtf16(L"d3d9.dll の読み込みに失敗しました\n");
		return -1;
	}
	return 0;
}

// The Direct3D object and the device must be released first, as their code lives in this library.
// Clearing the handle makes a second call do nothing and lets D3D9_LoadLibrary load it afresh.
int D3D9_FreeLibrary(void)
{
	if (D3D9Platform.Dll != NULL)
	{
		Log_AddTextUtf16(L"d3d9.dll の解放 1\n");
		SystemApi_FreeDll(D3D9Platform.Dll);
		D3D9Platform.Dll = NULL;
	}
	return 0;
}

// Tries the Ex object first and falls back to the plain one, so a failed Ex attempt is not an
// error. The library must be loaded already. Gives 0 with an object in place, or -1 with both
// object pointers NULL.
int D3D9_Direct3D9_Create(void)
{
	// Dropping the previous object first keeps a repeated call from leaking it, and makes sure
	// Direct3DEx is NULL if only the plain object can be made below. The device is not touched
	// here.
	D3D9_Direct3D9_Release();
	if (!D3D9Platform.ExRefused)
	{
		Log_AddTextUtf16(L"IDirect3D9Ex オブジェクトを取得します.... ");
		Direct3DCreate9ExFunction createEx = LookupD3D9Function<Direct3DCreate9ExFunction>("Direct3DCreate9Ex");
		IDirect3D9Ex *object = NULL;
		// The Ex entry point is absent on Windows versions before Vista, so a NULL lookup is an
		// expected case. It ends in the plain path below, just as a failing call does.
		if (createEx != NULL && SUCCEEDED(createEx(D3D_SDK_VERSION, &object)) && object != NULL)
		{
			// IDirect3D9Ex derives from IDirect3D9, so both pointers name one object and share its
			// single reference. Code that needs only the base interface can use Direct3D without
			// knowing which kind was made.
			D3D9Platform.Direct3DEx = object;
			D3D9Platform.Direct3D = object;
			Log_AddTextUtf16(L"成功\n");
			return 0;
		}
	}
	Log_AddTextUtf16(L"IDirect3D9 オブジェクトを取得します.... ");
	Direct3DCreate9Function create = LookupD3D9Function<Direct3DCreate9Function>("Direct3DCreate9");
	if (create == NULL)
	{
		Log_AddTextUtf16(L"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
		return -1;
	}
	D3D9Platform.Direct3D = create(D3D_SDK_VERSION);
	if (D3D9Platform.Direct3D == NULL)
	{
		Log_AddTextUtf16(L"IDirect3D9 オブジェクトの取得に失敗しました\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

// Gives the reference count that remains, so 0 means either that the object is gone or that there
// was none.
int D3D9_Direct3D9_Release(void)
{
	if (D3D9Platform.Direct3D == NULL)
		return 0;
	// Released once although two pointers may name the object, because only one reference was
	// taken. Both are cleared afterwards so that neither is left dangling.
	int count = (int)D3D9Platform.Direct3D->Release();
	D3D9Platform.Direct3D = NULL;
	D3D9Platform.Direct3DEx = NULL;
	return count;
}

int D3D9_Direct3D9_IsCreated(void)
{
	return D3D9Platform.Direct3D != NULL ? 1 : 0;
}

int D3D9_Direct3D9Ex_IsCreated(void)
{
	return D3D9Platform.Direct3DEx != NULL ? 1 : 0;
}

int D3D9_Dev_Release(void)
{
	// The swap chain is a reference taken from the device, so it goes while the device still lives
	// and before the leftovers are listed.
	D3D9_ReleaseAndClear(&D3D9Platform.SwapChain);
	if (D3D9Platform.Device != NULL)
	{
		D3D9_DumpObjectCounts();
		Log_AddTextUtf16(L"Direct3DDevice9 の解放 2\n");
		// Device and DeviceEx hold one reference between them when the device is an Ex one, so a
		// single release is right for either kind and both pointers are cleared after it.
		D3D9Platform.Device->Release();
		D3D9Platform.Device = NULL;
		D3D9Platform.DeviceEx = NULL;
	}
	return 0;
}

int D3D9_Dev_IsCreated(void)
{
	return D3D9Platform.Device != NULL ? 1 : 0;
}

// As a global without an initialiser this starts as NULL, which selects the device's own answer.
// When set, it replaces that answer, but it is asked only while a device exists.
HRESULT (*D3D9CooperativeLevelSeam)(void);

// Gives 0 when the device is usable or there is none, 2 while it is lost and cannot be made again
// yet, and 1 for any other failure. D3DERR_DEVICENOTRESET, for example, gives 1, so the caller can
// go on to re-creation.
int D3D9_Dev_TestCooperativeLevel(void)
{
	if (D3D9Platform.Device == NULL)
		return 0;
	HRESULT level = D3D9CooperativeLevelSeam != NULL ? D3D9CooperativeLevelSeam()
	                                                 : D3D9Platform.Device->TestCooperativeLevel();
	if (level == D3D_OK)
		return 0;
	// A device made while the display is still taken would fail, or come
	// back lost.
	return level == D3DERR_DEVICELOST ? 2 : 1;
}

// Acts only for a nonzero argument; zero returns 0 and leaves a timer that is already running as
// it is.
int D3D9_Dev_SetupPresentTimer(int enable)
{
	// The table's function pointers have to be bound before SetTimer is reached through it.
	EnsureSystemApisBound();
	// Setting a timer again with the same window and identifier replaces the old one, so repeated
	// calls restart the interval and do not add timers.
	if (enable)
		SystemApiTable.SetTimer(Window_GetMainHandle(), ZQ_FRONTBUFFER_TIMER_ID, ZQ_FRONTBUFFER_TIMER_MS,
		                        Screen_FrontBufferTimerProc);
	return 0;
}

// ---------------------------------------------------------------------------
// The Direct3D object

HRESULT D3D9_Direct3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              D3DFORMAT targetFormat, D3DFORMAT depthFormat)
{
	return OnDirect3D(D3DERR_INVALIDCALL, [&](IDirect3D9 *d3d) {
		return d3d->CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat);
	});
}

HRESULT D3D9_Direct3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                         D3DRESOURCETYPE resourceType, D3DFORMAT format)
{
	return OnDirect3D(D3DERR_INVALIDCALL, [&](IDirect3D9 *d3d) {
		return d3d->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
	});
}

HRESULT D3D9_Direct3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier)
{
	return OnDirect3D(D3DERR_INVALIDCALL,
	                  [&](IDirect3D9 *d3d) { return d3d->GetAdapterIdentifier(adapter, flags, identifier); });
}

HMONITOR D3D9_Direct3D9_GetAdapterMonitor(UINT adapter)
{
	return OnDirect3D((HMONITOR)NULL, [&](IDirect3D9 *d3d) { return d3d->GetAdapterMonitor(adapter); });
}

HRESULT D3D9_Direct3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps)
{
	return OnDirect3D(D3DERR_INVALIDCALL, [&](IDirect3D9 *d3d) { return d3d->GetDeviceCaps(adapter, type, caps); });
}

UINT D3D9_Direct3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
	// Without a Direct3D object the answer is 0 modes, so a caller that loops over the modes
	// simply makes no passes.
	return OnDirect3D((UINT)0, [&](IDirect3D9 *d3d) { return d3d->GetAdapterModeCount(adapter, format); });
}

HRESULT D3D9_Direct3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode)
{
	return OnDirect3D(D3DERR_INVALIDCALL, [&](IDirect3D9 *d3d) { return d3d->GetAdapterDisplayMode(adapter, mode); });
}

// Stores the new device in the global record without releasing one already there, so
// D3D9_Dev_Release has to come first. The full-screen mode is used for an Ex device only.
HRESULT D3D9_Direct3D9_CallCreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                        D3DPRESENT_PARAMETERS *params, D3DDISPLAYMODEEX *fullScreenMode, int ex)
{
	D3D9PlatformObjects &p = D3D9Platform;
	// This return comes before any assignment, so the stored device pointers stay as they were. A
	// failed creation further down sets them to NULL.
	if (p.Direct3D == NULL || (ex && p.Direct3DEx == NULL))
		return D3DERR_INVALIDCALL;
	HRESULT result;
	if (ex)
	{
		IDirect3DDevice9Ex *device = NULL;
		result = p.Direct3DEx->CreateDeviceEx(adapter, type, focus, behaviour, params, fullScreenMode, &device);
		// The result code decides, so after a failure both pointers are NULL and the wrappers
		// answer D3DERR_INVALIDCALL.
		p.DeviceEx = SUCCEEDED(result) ? device : NULL;
		p.Device = p.DeviceEx;
	}
	else
	{
		IDirect3DDevice9 *device = NULL;
		result = p.Direct3D->CreateDevice(adapter, type, focus, behaviour, params, &device);
		p.Device = SUCCEEDED(result) ? device : NULL;
		// Cleared explicitly so that calls which exist only on an Ex device, such as the frame
		// latency, see that this one lacks them.
		p.DeviceEx = NULL;
	}
	return result;
}

// Lowers count and quality in place to what the adapter supports. With stopAtFirstFailure the
// first unsupported count gives -1, quality 0 and count unchanged. Otherwise the search goes down
// one by one, and reaching 0, which means no multisampling, still counts as success. A count of 0
// or less on entry skips the loop and gives quality 0.
int D3D9_Direct3D9_CheckMultiSampleType(D3DFORMAT format, int *count, int *quality, int stopAtFirstFailure)
{
	if (D3D9Platform.Direct3D == NULL)
	{
		*quality = 0;
		return -1;
	}
	// The count must suit the colour format and a 16-bit depth buffer alike,
	// and the quality the levels both have at that very count.
	for (; *count > 0; *count -= 1)
	{
		DWORD colorLevels = 0, depthLevels = 0;
		// Both queries use the same count, and the depth one is skipped if colour already fails.
		// With 8 asked, and 4 the first count both formats accept, the loop fails at 8, 7, 6 and 5
		// and leaves count at 4.
		if (QueryMultiSampleLevels(format, *count, &colorLevels) &&
		    QueryMultiSampleLevels(D3DFMT_D16, *count, &depthLevels))
		{
			// The levels are a number of qualities, so the highest usable one is one less than the
			// smaller of the two. With 3 colour and 2 depth levels it is 1, and a requested
			// quality of 2 becomes 1 while 0 stays 0.
			int highest = (int)(colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
			// A query that succeeds with zero levels would give -1 here, which is no valid
			// quality.
			if (highest < 0)
				highest = 0;
			if (*quality > highest)
				*quality = highest;
			return 0;
		}
		if (stopAtFirstFailure)
		{
			*quality = 0;
			return -1;
		}
	}
	*quality = 0;
	// No count was accepted, so count is now 0 and the caller goes on without multisampling.
	return 0;
}

int D3D9_Direct3D9_CheckMultiSampleType_Async(D3DFORMAT format, int *count, int *quality, int stopAtFirstFailure,
                                              int info)
{
	// Only the value 1 asks for the hand-over; any other value does not. The lambda copies the two
	// pointers, not the integers, so the caller's variables must stay valid until the call has
	// run, and the results are written straight into them.
	return Async_CallOnMainThread(info == 1, [=] {
		return D3D9_Direct3D9_CheckMultiSampleType(format, count, quality, stopAtFirstFailure);
	});
}

// ---------------------------------------------------------------------------
// The device

HRESULT D3D9_Dev_BeginScene(void)
{
	return OnDevice([](IDirect3DDevice9 *d) { return d->BeginScene(); });
}

// Does not touch D3D9Platform.SceneOpen. D3D9_EnsureSceneEnded pairs this call with clearing the
// flag, so ending a scene directly would leave the flag out of step with the device.
HRESULT D3D9_Dev_EndScene(void)
{
	return OnDevice([](IDirect3DDevice9 *d) { return d->EndScene(); });
}

HRESULT D3D9_Dev_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->Clear(count, rects, flags, color, z, stencil); });
}

HRESULT D3D9_Dev_ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->ColorFill(surface, rect, color); });
}

HRESULT D3D9_Dev_ColorFill_Async(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color, int async)
{
	// The pattern of the _Async forms: [=] copies the arguments because the call may be carried
	// out elsewhere, while the lambdas inside the plain wrapper use [&] since they finish before
	// it returns. What a copied pointer refers to, here the rectangle, must stay valid until then.
	return Async_CallOnMainThread(async, [=] { return D3D9_Dev_ColorFill(surface, rect, color); });
}

HRESULT D3D9_Dev_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9 **texture, HANDLE *shared)
{
	// The slot is passed twice on purpose: the helper clears it and looks at it afterwards to
	// count, and the device call in between fills it.
	return CreateOnDevice(D3D9_OBJECT_CUBE_TEXTURE, texture, [&](IDirect3DDevice9 *d) {
		return d->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
	});
}

HRESULT D3D9_Dev_CreateCubeTexture_Async(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DCubeTexture9 **texture, HANDLE *shared, int async)
{
	return Async_CallOnMainThread(
		async, [=] { return D3D9_Dev_CreateCubeTexture(edge, levels, usage, format, pool, texture, shared); });
}

HRESULT D3D9_Dev_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                           DWORD quality, BOOL discard, IDirect3DSurface9 **surface,
                                           HANDLE *shared)
{
	// Depth, offscreen and render-target surfaces are all IDirect3DSurface9 and share one count,
	// as do surfaces taken from a texture or the back buffer. Each must be released under the
	// surface kind.
	return CreateOnDevice(D3D9_OBJECT_SURFACE, surface, [&](IDirect3DDevice9 *d) {
		return d->CreateDepthStencilSurface(width, height, format, samples, quality, discard, surface, shared);
	});
}

HRESULT D3D9_Dev_CreateDepthStencilSurface_Async(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
                                                 IDirect3DSurface9 **surface, HANDLE *shared, int async)
{
	return Async_CallOnMainThread(async, [=] {
		return D3D9_Dev_CreateDepthStencilSurface(width, height, format, samples, quality, discard, surface, shared);
	});
}

HRESULT D3D9_Dev_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9 **surface, HANDLE *shared)
{
	return CreateOnDevice(D3D9_OBJECT_SURFACE, surface, [&](IDirect3DDevice9 *d) {
		return d->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
	});
}

HRESULT D3D9_Dev_CreateOffscreenPlainSurface_Async(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                   IDirect3DSurface9 **surface, HANDLE *shared, int async)
{
	return Async_CallOnMainThread(
		async, [=] { return D3D9_Dev_CreateOffscreenPlainSurface(width, height, format, pool, surface, shared); });
}

HRESULT D3D9_Dev_CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **shader)
{
	return CreateOnDevice(D3D9_OBJECT_PIXEL_SHADER, shader,
	                      [&](IDirect3DDevice9 *d) { return d->CreatePixelShader(code, shader); });
}

HRESULT D3D9_Dev_CreatePixelShader_Async(const DWORD *code, IDirect3DPixelShader9 **shader, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Dev_CreatePixelShader(code, shader); });
}

HRESULT D3D9_Dev_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                    DWORD quality, BOOL lockable, IDirect3DSurface9 **surface, HANDLE *shared)
{
	return CreateOnDevice(D3D9_OBJECT_SURFACE, surface, [&](IDirect3DDevice9 *d) {
		return d->CreateRenderTarget(width, height, format, samples, quality, lockable, surface, shared);
	});
}

HRESULT D3D9_Dev_CreateRenderTarget_Async(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                          DWORD quality, BOOL lockable, IDirect3DSurface9 **surface,
                                          HANDLE *shared, int async)
{
	return Async_CallOnMainThread(async, [=] {
		return D3D9_Dev_CreateRenderTarget(width, height, format, samples, quality, lockable, surface, shared);
	});
}

HRESULT D3D9_Dev_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9 **texture, HANDLE *shared)
{
	return CreateOnDevice(D3D9_OBJECT_TEXTURE, texture, [&](IDirect3DDevice9 *d) {
		return d->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
	});
}

HRESULT D3D9_Dev_CreateTexture_Async(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, IDirect3DTexture9 **texture, HANDLE *shared, int async)
{
	return Async_CallOnMainThread(async, [=] {
		return D3D9_Dev_CreateTexture(width, height, levels, usage, format, pool, texture, shared);
	});
}

HRESULT D3D9_Dev_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                         IDirect3DVertexDeclaration9 **declaration)
{
	// Direct3D finds the end of the element array by its D3DDECL_END entry, as no length is
	// passed.
	return CreateOnDevice(D3D9_OBJECT_VERTEX_DECLARATION, declaration,
	                      [&](IDirect3DDevice9 *d) { return d->CreateVertexDeclaration(elements, declaration); });
}

HRESULT D3D9_Dev_CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **shader)
{
	return CreateOnDevice(D3D9_OBJECT_VERTEX_SHADER, shader,
	                      [&](IDirect3DDevice9 *d) { return d->CreateVertexShader(code, shader); });
}

HRESULT D3D9_Dev_CreateVertexShader_Async(const DWORD *code, IDirect3DVertexShader9 **shader, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Dev_CreateVertexShader(code, shader); });
}

HRESULT D3D9_Dev_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9 **texture,
                                     HANDLE *shared)
{
	return CreateOnDevice(D3D9_OBJECT_VOLUME_TEXTURE, texture, [&](IDirect3DDevice9 *d) {
		return d->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture, shared);
	});
}

// Unlike the texture and surface forms, the two buffer creators return 0 or -1, so the particular
// error code is lost. The reference is still counted inside the handed-over call.
int D3D9_Dev_CreateVertexBuffer_Async(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9 **buffer, int async)
{
	return Async_CallOnMainThread(async, [=] {
		HRESULT result = CreateOnDevice(D3D9_OBJECT_VERTEX_BUFFER, buffer, [&](IDirect3DDevice9 *d) {
			return d->CreateVertexBuffer(length, usage, fvf, pool, buffer, NULL);
		});
		return SUCCEEDED(result) ? 0 : -1;
	});
}

int D3D9_Dev_CreateIndexBuffer_Async(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     IDirect3DIndexBuffer9 **buffer, int async)
{
	return Async_CallOnMainThread(async, [=] {
		HRESULT result = CreateOnDevice(D3D9_OBJECT_INDEX_BUFFER, buffer, [&](IDirect3DDevice9 *d) {
			return d->CreateIndexBuffer(length, usage, format, pool, buffer, NULL);
		});
		return SUCCEEDED(result) ? 0 : -1;
	});
}

HRESULT D3D9_Dev_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                      UINT startIndex, UINT primitiveCount)
{
	// The increment sits inside the lambda so that it happens only with a device, and before the
	// draw so that it does not depend on the result.
	return OnDevice([&](IDirect3DDevice9 *d) {
		D3D9DrawCallCount++;
		return d->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
	});
}

HRESULT D3D9_Dev_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                        UINT primitiveCount, const void *indices, D3DFORMAT indexFormat,
                                        const void *vertices, UINT stride)
{
	// Direct3D 9 clears the index buffer and vertex stream 0 during a draw from user memory, so
	// code that goes back to buffers must set both again.
	return OnDevice([&](IDirect3DDevice9 *d) {
		D3D9DrawCallCount++;
		return d->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices, indexFormat, vertices,
		                                 stride);
	});
}

// The count is in primitives, not vertices: 2 triangles of a triangle list read 6 vertices, a
// strip of 2 reads 4. Vertex stream 0 is unset afterwards.
HRESULT D3D9_Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride)
{
	return OnDevice([&](IDirect3DDevice9 *d) {
		D3D9DrawCallCount++;
		return d->DrawPrimitiveUP(type, count, vertices, stride);
	});
}

HRESULT D3D9_Dev_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **surface)
{
	// The device adds a reference on each call, even for the same back buffer, so every successful
	// call needs its own counted release.
	return CreateOnDevice(D3D9_OBJECT_SURFACE, surface,
	                      [&](IDirect3DDevice9 *d) { return d->GetBackBuffer(swapChain, index, type, surface); });
}

HRESULT D3D9_Dev_GetDepthStencilSurface(IDirect3DSurface9 **surface)
{
	// With no depth buffer set the device reports failure, and the caller finds NULL in its slot.
	return CreateOnDevice(D3D9_OBJECT_SURFACE, surface,
	                      [&](IDirect3DDevice9 *d) { return d->GetDepthStencilSurface(surface); });
}

HRESULT D3D9_Dev_GetDeviceCaps(D3DCAPS9 *caps)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->GetDeviceCaps(caps); });
}

HRESULT D3D9_Dev_GetMaterial(D3DMATERIAL9 *material)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->GetMaterial(material); });
}

HRESULT D3D9_Dev_GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest)
{
	// Direct3D accepts this copy only into a system-memory surface of the same size and format,
	// and not from a multisampled target.
	return OnDevice([&](IDirect3DDevice9 *d) { return d->GetRenderTargetData(target, dest); });
}

HRESULT D3D9_Dev_GetSwapChain(UINT index, IDirect3DSwapChain9 **swapChain)
{
	return CreateOnDevice(D3D9_OBJECT_SWAP_CHAIN, swapChain,
	                      [&](IDirect3DDevice9 *d) { return d->GetSwapChain(index, swapChain); });
}

HRESULT D3D9_Dev_LightEnable(DWORD index, BOOL enable)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->LightEnable(index, enable); });
}

HRESULT D3D9_Dev_Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty)
{
	// Counted outside the device check, so the number tells how often a present was asked for, not
	// how often one was shown.
	D3D9PresentCallCount++;
	return OnDevice([&](IDirect3DDevice9 *d) { return d->Present(source, dest, window, dirty); });
}

HRESULT D3D9_Dev_SetDepthStencilSurface(IDirect3DSurface9 *surface)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetDepthStencilSurface(surface); });
}

HRESULT D3D9_Dev_SetDialogBoxMode(BOOL enable)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetDialogBoxMode(enable); });
}

HRESULT D3D9_Dev_SetFVF(DWORD fvf)
{
	// An FVF code and a vertex declaration set the same device state, so this replaces a
	// declaration set earlier and D3D9_Dev_SetVertexDeclaration replaces the FVF.
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetFVF(fvf); });
}

HRESULT D3D9_Dev_SetIndices(IDirect3DIndexBuffer9 *buffer)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetIndices(buffer); });
}

HRESULT D3D9_Dev_SetLight(DWORD index, const D3DLIGHT9 *light)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetLight(index, light); });
}

HRESULT D3D9_Dev_SetMaterial(const D3DMATERIAL9 *material)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetMaterial(material); });
}

HRESULT D3D9_Dev_SetMaximumFrameLatency(UINT latency)
{
	// The method exists only on the Ex interface, so the shared device helper cannot be used. A
	// plain device gives D3DERR_INVALIDCALL, the same answer as no device.
	IDirect3DDevice9Ex *device = D3D9Platform.DeviceEx;
	return device != NULL ? device->SetMaximumFrameLatency(latency) : D3DERR_INVALIDCALL;
}

HRESULT D3D9_Dev_SetPixelShader(IDirect3DPixelShader9 *shader)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetPixelShader(shader); });
}

HRESULT D3D9_Dev_SetPixelShaderConstantB(UINT start, const BOOL *values, UINT count)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantB(start, values, count); });
}

HRESULT D3D9_Dev_SetPixelShaderConstantF(UINT start, const float *values, UINT count)
{
	// The count is in registers of four floats, so a count of 2 reads 8 values. The integer form
	// also takes four values a register, while the BOOL form takes one.
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantF(start, values, count); });
}

HRESULT D3D9_Dev_SetPixelShaderConstantI(UINT start, const int *values, UINT count)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantI(start, values, count); });
}

HRESULT D3D9_Dev_SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetRenderState(state, value); });
}

HRESULT D3D9_Dev_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface)
{
	// Setting target 0 also resets the viewport to the whole new surface, so a smaller viewport
	// has to be set after this call, not before it.
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetRenderTarget(index, surface); });
}

HRESULT D3D9_Dev_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetSamplerState(sampler, type, value); });
}

HRESULT D3D9_Dev_SetScissorRect(const RECT *rect)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetScissorRect(rect); });
}

HRESULT D3D9_Dev_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetStreamSource(stream, buffer, offset, stride); });
}

HRESULT D3D9_Dev_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture)
{
	// The device keeps its own reference to a texture that is set, so releasing the caller's
	// reference does not free it until the stage gets another texture or NULL.
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetTexture(stage, texture); });
}

HRESULT D3D9_Dev_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetTextureStageState(stage, type, value); });
}

HRESULT D3D9_Dev_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetTransform(state, matrix); });
}

HRESULT D3D9_Dev_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetVertexDeclaration(declaration); });
}

HRESULT D3D9_Dev_SetVertexShader(IDirect3DVertexShader9 *shader)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetVertexShader(shader); });
}

HRESULT D3D9_Dev_SetVertexShaderConstantB(UINT start, const BOOL *values, UINT count)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantB(start, values, count); });
}

HRESULT D3D9_Dev_SetVertexShaderConstantF(UINT start, const float *values, UINT count)
{
	// As in the pixel form, start and count are in four-float registers: start 4 with count 1
	// writes register 4 from values[0] to values[3].
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantF(start, values, count); });
}

HRESULT D3D9_Dev_SetVertexShaderConstantI(UINT start, const int *values, UINT count)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantI(start, values, count); });
}

HRESULT D3D9_Dev_SetViewport(const D3DVIEWPORT9 *viewport)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->SetViewport(viewport); });
}

HRESULT D3D9_Dev_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                             const RECT *destRect, D3DTEXTUREFILTERTYPE filter)
{
	return OnDevice([&](IDirect3DDevice9 *d) { return d->StretchRect(source, sourceRect, dest, destRect, filter); });
}

HRESULT D3D9_Dev_UpdateSurface_Async(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                                     const POINT *destPoint, int async)
{
	return Async_CallOnMainThread(async, [=] {
		// This call has no plain form, so the device check stands inside the handed-over lambda.
		// The inner [&] refers to the copies the outer [=] made, which live as long as the outer
		// lambda runs.
		return OnDevice([&](IDirect3DDevice9 *d) { return d->UpdateSurface(source, sourceRect, dest, destPoint); });
	});
}

HRESULT D3D9_Dev_UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest)
{
	// Direct3D copies from a system-memory texture to one in the default pool, and only the
	// regions marked as changed in the source.
	return OnDevice([&](IDirect3DDevice9 *d) { return d->UpdateTexture(source, dest); });
}

HRESULT D3D9_Dev_UpdateTexture_Async(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Dev_UpdateTexture(source, dest); });
}

// ---------------------------------------------------------------------------
// Textures, surfaces, buffers and the swap chain

HRESULT D3D9_CubeTexture_GetCubeMapSurface_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                                 IDirect3DSurface9 **surface, int async)
{
	return Async_CallOnMainThread(async, [=] {
		// The count wraps the NULL check, so a missing cube texture still clears the slot. Both
		// lie inside the hand-over, which keeps the counter change together with the call that
		// causes it.
		return Counted(D3D9_OBJECT_SURFACE, surface, [&] {
			return OnObject(texture, [&](IDirect3DCubeTexture9 *t) { return t->GetCubeMapSurface(face, level, surface); });
		});
	});
}

HRESULT D3D9_CubeTexture_LockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                        D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags, int async)
{
	return Async_CallOnMainThread(async, [=] {
		// With a NULL texture the locked record is left unwritten, so its pointer may be used only
		// after the result has been checked. The matching unlock must name the same face and
		// level.
		return OnObject(texture, [&](IDirect3DCubeTexture9 *t) { return t->LockRect(face, level, locked, rect, flags); });
	});
}

HRESULT D3D9_CubeTexture_UnlockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                          int async)
{
	return Async_CallOnMainThread(async, [=] {
		return OnObject(texture, [&](IDirect3DCubeTexture9 *t) { return t->UnlockRect(face, level); });
	});
}

HRESULT D3D9_Texture_GetSurfaceLevel(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **surface)
{
	// The level surface is a reference of its own: it counts as a surface beside the texture's
	// count and needs its own release.
	return Counted(D3D9_OBJECT_SURFACE, surface, [&] {
		return OnObject(texture, [&](IDirect3DTexture9 *t) { return t->GetSurfaceLevel(level, surface); });
	});
}

HRESULT D3D9_Texture_GetSurfaceLevel_Async(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **surface,
                                           int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Texture_GetSurfaceLevel(texture, level, surface); });
}

HRESULT D3D9_Texture_LockRect_Async(IDirect3DTexture9 *texture, UINT level, D3DLOCKED_RECT *locked,
                                    const RECT *rect, DWORD flags, int async)
{
	return Async_CallOnMainThread(async, [=] {
		// A NULL rectangle locks the whole level. Rows lie Pitch bytes apart in the result, which
		// can be more than the width needs.
		return OnObject(texture, [&](IDirect3DTexture9 *t) { return t->LockRect(level, locked, rect, flags); });
	});
}

HRESULT D3D9_Texture_UnlockRect_Async(IDirect3DTexture9 *texture, UINT level, int async)
{
	return Async_CallOnMainThread(
		async, [=] { return OnObject(texture, [&](IDirect3DTexture9 *t) { return t->UnlockRect(level); }); });
}

HRESULT D3D9_VolumeTexture_LockBox_Async(IDirect3DVolumeTexture9 *texture, UINT level, D3DLOCKED_BOX *locked,
                                         const D3DBOX *box, DWORD flags, int async)
{
	return Async_CallOnMainThread(async, [=] {
		return OnObject(texture, [&](IDirect3DVolumeTexture9 *t) { return t->LockBox(level, locked, box, flags); });
	});
}

HRESULT D3D9_VolumeTexture_UnlockBox_Async(IDirect3DVolumeTexture9 *texture, UINT level, int async)
{
	return Async_CallOnMainThread(
		async, [=] { return OnObject(texture, [&](IDirect3DVolumeTexture9 *t) { return t->UnlockBox(level); }); });
}

HRESULT D3D9_Surface_GetDesc(IDirect3DSurface9 *surface, D3DSURFACE_DESC *desc)
{
	return OnObject(surface, [&](IDirect3DSurface9 *s) { return s->GetDesc(desc); });
}

HRESULT D3D9_Surface_LockRect(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
	return OnObject(surface, [&](IDirect3DSurface9 *s) { return s->LockRect(locked, rect, flags); });
}

HRESULT D3D9_Surface_LockRect_Async(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect,
                                    DWORD flags, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Surface_LockRect(surface, locked, rect, flags); });
}

HRESULT D3D9_Surface_UnlockRect(IDirect3DSurface9 *surface)
{
	return OnObject(surface, [](IDirect3DSurface9 *s) { return s->UnlockRect(); });
}

HRESULT D3D9_Surface_UnlockRect_Async(IDirect3DSurface9 *surface, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Surface_UnlockRect(surface); });
}

HRESULT D3D9_Buffer_Lock(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags)
{
	// Vertex and index buffers have no common interface with a Lock method, hence the pair of
	// overloads here and for the unlock. Offset 0 with size 0 locks the whole buffer.
	return OnObject(buffer, [&](IDirect3DVertexBuffer9 *b) { return b->Lock(offset, size, data, flags); });
}

HRESULT D3D9_Buffer_Lock(IDirect3DIndexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags)
{
	return OnObject(buffer, [&](IDirect3DIndexBuffer9 *b) { return b->Lock(offset, size, data, flags); });
}

HRESULT D3D9_Buffer_Lock_Async(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags,
                               int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Buffer_Lock(buffer, offset, size, data, flags); });
}

HRESULT D3D9_Buffer_Lock_Async(IDirect3DIndexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags,
                               int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Buffer_Lock(buffer, offset, size, data, flags); });
}

HRESULT D3D9_Buffer_Unlock(IDirect3DVertexBuffer9 *buffer)
{
	return OnObject(buffer, [](IDirect3DVertexBuffer9 *b) { return b->Unlock(); });
}

HRESULT D3D9_Buffer_Unlock(IDirect3DIndexBuffer9 *buffer)
{
	return OnObject(buffer, [](IDirect3DIndexBuffer9 *b) { return b->Unlock(); });
}

HRESULT D3D9_Buffer_Unlock_Async(IDirect3DVertexBuffer9 *buffer, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Buffer_Unlock(buffer); });
}

HRESULT D3D9_Buffer_Unlock_Async(IDirect3DIndexBuffer9 *buffer, int async)
{
	return Async_CallOnMainThread(async, [=] { return D3D9_Buffer_Unlock(buffer); });
}

HRESULT D3D9_SwapChain_Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty, DWORD flags)
{
	D3D9PresentCallCount++;
	// Presents through the stored swap chain and not the device, which allows flags to be passed.
	// If no swap chain was stored the answer is D3DERR_INVALIDCALL even though a device may exist.
	return OnObject(D3D9Platform.SwapChain,
	                [&](IDirect3DSwapChain9 *s) { return s->Present(source, dest, window, dirty, flags); });
}

// The counterpart of the counted creators: each call gives back one reference and lowers its kind
// by one, even if others keep the object alive. The kind must be the one it was created under, or
// one count stays too high and another too low. Gives the references left.
int D3D9_Com_ReleaseCounted_Async(int kind, IUnknown *object, int async)
{
	// A NULL object was never counted, so it leaves here before the count is touched.
	if (object == NULL)
		return 0;
	return Async_CallOnMainThread(async, [=] {
		D3D9LiveObjects.Counts[kind]--;
		return (int32_t)object->Release();
	});
}
