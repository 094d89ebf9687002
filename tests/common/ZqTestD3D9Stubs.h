// ZqTestD3D9Stubs.h
// Base classes of the Direct3D 9 fakes (ZqTestD3D9.h): every method of each
// interface, answering as an object that cannot do it (E_NOTIMPL, 0,
// nothing) and noting its name. A fake derives from one and answers the
// methods its tests need itself; IUnknown's three methods are always its
// own. The methods every resource and every texture shares are written
// once, in templates over the interface.

#ifndef ZQ_TEST_D3D9_STUBS_H
#define ZQ_TEST_D3D9_STUBS_H

#include "ZqWinAPI.h"

#include <d3d9.h>

// The base of every stub: the note of a method the fake does not answer.
template <typename Interface> class FakeD3D9NotedStubs : public Interface
{
protected:
	// Called by every method the fake does not answer itself.
	virtual void Note(const char *method) = 0;
};

// IDirect3DResource9's methods.
template <typename Interface> class FakeD3D9ResourceStubs : public FakeD3D9NotedStubs<Interface>
{
protected:
	using FakeD3D9NotedStubs<Interface>::Note;

public:
	// The parameters are left unnamed because the stub reads none of them and writes through none.
	// The caller's device pointer therefore keeps whatever it held before, so code under test has
	// to look at the result before it uses the pointer, and no reference is added that would need
	// a Release.
	HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9 **) override
	{
		// The plain name Note is found here only through the using line above. The base class
		// depends on Interface, and the compiler does not search a dependent base for an
		// unqualified name. The argument is a string literal, which lives as long as the program,
		// so an implementation of Note may keep the pointer without copying the text.
		Note("GetDevice");
		// E_NOTIMPL is 0x80004001. Its top bit is set, so as a signed HRESULT it is negative:
		// FAILED() is true and SUCCEEDED() is false.
		return E_NOTIMPL;
	}
	// Nothing is stored, so a later GetPrivateData with the same GUID fails as well. A fake that
	// has to give data back needs its own version of both methods, and of FreePrivateData if the
	// test removes the data.
	HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void *, DWORD, DWORD) override
	{
		Note("SetPrivateData");
		return E_NOTIMPL;
	}
	// Neither the buffer nor the size behind the last pointer is written, so a caller that asks
	// for the size first gets no size from this answer.
	HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void *, DWORD *) override
	{
		Note("GetPrivateData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override
	{
		Note("FreePrivateData");
		return E_NOTIMPL;
	}
	// Direct3D defines the result as the priority the resource had before. The stub drops the new
	// value and answers 0 each time: SetPriority(5) followed by SetPriority(7) gives 0 and 0, not
	// 0 and 5.
	DWORD STDMETHODCALLTYPE SetPriority(DWORD) override
	{
		Note("SetPriority");
		// DWORD() is a value-initialised DWORD, which is 0. The same form gives zero for the
		// enums, handles and float returned further down, so every non-HRESULT stub can be written
		// alike.
		return DWORD();
	}
	DWORD STDMETHODCALLTYPE GetPriority(void) override
	{
		Note("GetPriority");
		return DWORD();
	}
	// With no result to check, the caller cannot tell that nothing happened. The note is the only
	// trace of the call.
	void STDMETHODCALLTYPE PreLoad(void) override
	{
		Note("PreLoad");
	}
	// The zero returned here is not one of the named resource types, which start at
	// D3DRTYPE_SURFACE with the value 1. Code that switches on the type falls through to its
	// default case, so a fake whose type is inspected has to override this.
	D3DRESOURCETYPE STDMETHODCALLTYPE GetType(void) override
	{
		Note("GetType");
		return D3DRESOURCETYPE();
	}
};

// IDirect3DBaseTexture9's methods on top.
template <typename Interface> class FakeD3D9BaseTextureStubs : public FakeD3D9ResourceStubs<Interface>
{
protected:
	using FakeD3D9ResourceStubs<Interface>::Note;

public:
	// The level is not kept, so GetLOD still answers 0 after any SetLOD. Override the two together
	// if a test reads the level back.
	DWORD STDMETHODCALLTYPE SetLOD(DWORD) override
	{
		Note("SetLOD");
		return DWORD();
	}
	DWORD STDMETHODCALLTYPE GetLOD(void) override
	{
		Note("GetLOD");
		return DWORD();
	}
	// A count of 0 means that a loop over the levels runs no pass at all, although a real texture
	// has at least one level. A fake whose levels are walked has to answer its own count.
	DWORD STDMETHODCALLTYPE GetLevelCount(void) override
	{
		Note("GetLevelCount");
		return DWORD();
	}
	HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override
	{
		Note("SetAutoGenFilterType");
		return E_NOTIMPL;
	}
	// Zero is D3DTEXF_NONE in this enum, so unlike the zero from GetType it is a named value and
	// callers can take it for a real setting.
	D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType(void) override
	{
		Note("GetAutoGenFilterType");
		return D3DTEXTUREFILTERTYPE();
	}
	// No levels are filled in and no error can be returned. A test that cares about mipmaps can
	// see the request only through Note.
	void STDMETHODCALLTYPE GenerateMipSubLevels(void) override
	{
		Note("GenerateMipSubLevels");
	}
};

// The stubs of the object that lists adapters and creates devices. Building on IDirect3D9Ex covers
// the plain IDirect3D9 methods too, since the Ex interface derives from it, so one fake can be
// handed out under either type. The class stays abstract: Note and the three IUnknown methods are
// still pure, and a fake must supply all four before it can be instantiated.
class FakeDirect3D9Stubs : public FakeD3D9NotedStubs<IDirect3D9Ex>
{
protected:
	using FakeD3D9NotedStubs<IDirect3D9Ex>::Note;

public:
	HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override
	{
		Note("RegisterSoftwareDevice");
		return E_NOTIMPL;
	}
	// With 0 adapters, code that loops from 0 up to the count never reaches the other adapter
	// methods. Code that goes straight to D3DADAPTER_DEFAULT does reach them and gets their
	// failures instead.
	UINT STDMETHODCALLTYPE GetAdapterCount(void) override
	{
		Note("GetAdapterCount");
		return UINT();
	}
	HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9 *) override
	{
		Note("GetAdapterIdentifier");
		return E_NOTIMPL;
	}
	// The count of 0 fits EnumAdapterModes below, which fails for every index: a caller that
	// trusts the count asks for no mode.
	UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT) override
	{
		Note("GetAdapterModeCount");
		return UINT();
	}
	HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE *) override
	{
		Note("EnumAdapterModes");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE *) override
	{
		Note("GetAdapterDisplayMode");
		return E_NOTIMPL;
	}
	// The answer is a failure, so a caller using SUCCEEDED() sees the combination as unsupported.
	// It is not D3DERR_NOTAVAILABLE, though, so code that compares with that exact value takes
	// another branch. The same holds for the other Check methods of this class.
	HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, WINBOOL) override
	{
		Note("CheckDeviceType");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) override
	{
		Note("CheckDeviceFormat");
		return E_NOTIMPL;
	}
	// The quality level count behind the last pointer is not written. A caller that passes a
	// variable has to have set it beforehand or must ignore it after the failure.
	HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, WINBOOL, D3DMULTISAMPLE_TYPE, DWORD *) override
	{
		Note("CheckDeviceMultiSampleType");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override
	{
		Note("CheckDepthStencilMatch");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override
	{
		Note("CheckDeviceFormatConversion");
		return E_NOTIMPL;
	}
	// The caps structure is left as the caller passed it and is not cleared. A fake used by code
	// that reads caps should override this and fill the whole structure.
	HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9 *) override
	{
		Note("GetDeviceCaps");
		return E_NOTIMPL;
	}
	// HMONITOR() is a null handle, which is also what a caller would see for an adapter that has
	// no monitor to give.
	HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override
	{
		Note("GetAdapterMonitor");
		return HMONITOR();
	}
	// No device comes into being and the out pointer is not set to null. CreateDevice and
	// CreateDeviceEx do not forward to each other, so a fake that hands out a device has to
	// override each one its tests can reach.
	HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *, struct IDirect3DDevice9 **) override
	{
		Note("CreateDevice");
		return E_NOTIMPL;
	}
	// This stub does not go through GetAdapterModeCount. Overriding the plain method alone leaves
	// the Ex method at 0, and the note carries the Ex name, so the log shows which of the two was
	// called.
	UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT, const D3DDISPLAYMODEFILTER *) override
	{
		Note("GetAdapterModeCountEx");
		return UINT();
	}
	HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT, const D3DDISPLAYMODEFILTER *, UINT, D3DDISPLAYMODEEX *) override
	{
		Note("EnumAdapterModesEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT, D3DDISPLAYMODEEX *, D3DDISPLAYROTATION *) override
	{
		Note("GetAdapterDisplayModeEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *, D3DDISPLAYMODEEX *, struct IDirect3DDevice9Ex **) override
	{
		Note("CreateDeviceEx");
		return E_NOTIMPL;
	}
	// The LUID is not written, so a caller that ignores the result would compare or use whatever
	// its own variable held.
	HRESULT STDMETHODCALLTYPE GetAdapterLUID(UINT, LUID *) override
	{
		Note("GetAdapterLUID");
		return E_NOTIMPL;
	}
};

// The stubs of the device, again built on the Ex interface so that one object serves as
// IDirect3DDevice9 and as IDirect3DDevice9Ex. The class has no fields: no Set method is remembered
// by its Get method, and no Begin is matched with its End. A fake that models some state has to
// override every method that touches that state.
class FakeD3D9DeviceStubs : public FakeD3D9NotedStubs<IDirect3DDevice9Ex>
{
protected:
	using FakeD3D9NotedStubs<IDirect3DDevice9Ex>::Note;

public:
	// E_NOTIMPL is neither D3D_OK nor one of the lost-device codes. Code that waits here for
	// D3D_OK before it renders never gets it, so a fake that takes part in a frame loop needs its
	// own answer.
	HRESULT STDMETHODCALLTYPE TestCooperativeLevel(void) override
	{
		Note("TestCooperativeLevel");
		return E_NOTIMPL;
	}
	UINT STDMETHODCALLTYPE GetAvailableTextureMem(void) override
	{
		Note("GetAvailableTextureMem");
		return UINT();
	}
	HRESULT STDMETHODCALLTYPE EvictManagedResources(void) override
	{
		Note("EvictManagedResources");
		return E_NOTIMPL;
	}
	// The pointer to the parent object is not written and no reference is taken. A fake that does
	// answer this has to add a reference, because by COM rules the caller releases what it
	// receives.
	HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **) override
	{
		Note("GetDirect3D");
		return E_NOTIMPL;
	}
	// FakeDirect3D9Stubs notes the same text for its own GetDeviceCaps. Where several fakes write
	// to one log, their Note has to add which object was called if a test must tell them apart.
	HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *) override
	{
		Note("GetDeviceCaps");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT, D3DDISPLAYMODE *) override
	{
		Note("GetDisplayMode");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *) override
	{
		Note("GetCreationParameters");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface9 *) override
	{
		Note("SetCursorProperties");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE SetCursorPosition(int, int, DWORD) override
	{
		Note("SetCursorPosition");
	}
	// The result stands for the earlier visibility of the cursor, and the stub says FALSE every
	// time, even directly after ShowCursor(TRUE).
	WINBOOL STDMETHODCALLTYPE ShowCursor(WINBOOL) override
	{
		Note("ShowCursor");
		return WINBOOL();
	}
	HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *, IDirect3DSwapChain9 **) override
	{
		Note("CreateAdditionalSwapChain");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetSwapChain(UINT, IDirect3DSwapChain9 **) override
	{
		Note("GetSwapChain");
		return E_NOTIMPL;
	}
	// A real device starts with one implicit swap chain, so 0 is an answer that real code does not
	// expect. A loop over the chains simply does nothing.
	UINT STDMETHODCALLTYPE GetNumberOfSwapChains(void) override
	{
		Note("GetNumberOfSwapChains");
		return UINT();
	}
	// ResetEx has its own stub further down and does not come through here, so overriding Reset
	// alone leaves the Ex path failing.
	HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *) override
	{
		Note("Reset");
		return E_NOTIMPL;
	}
	// This is the four-parameter Present of the device. PresentEx, which adds the flags, and
	// Present of the swap chain are separate methods, yet the swap chain's stub notes the same
	// word as this one.
	HRESULT STDMETHODCALLTYPE Present(const RECT *, const RECT *, HWND, const RGNDATA *) override
	{
		Note("Present");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9 **) override
	{
		Note("GetBackBuffer");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT, D3DRASTER_STATUS *) override
	{
		Note("GetRasterStatus");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetDialogBoxMode(WINBOOL) override
	{
		Note("SetDialogBoxMode");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP *) override
	{
		Note("SetGammaRamp");
	}
	// The ramp is not filled, and since the method returns void the caller has no way to notice.
	// Code that reads the ramp afterwards sees its own earlier contents.
	void STDMETHODCALLTYPE GetGammaRamp(UINT, D3DGAMMARAMP *) override
	{
		Note("GetGammaRamp");
	}
	// The texture pointer is left alone, as in all the Create stubs below. A fake that answers
	// must store an object that already carries one reference for the caller. FakeD3D9TextureStubs
	// is the base meant for such an object, as its interface matches the out parameter.
	HRESULT STDMETHODCALLTYPE CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9 **, HANDLE *) override
	{
		Note("CreateTexture");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9 **, HANDLE *) override
	{
		Note("CreateVolumeTexture");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9 **, HANDLE *) override
	{
		Note("CreateCubeTexture");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9 **, HANDLE *) override
	{
		Note("CreateVertexBuffer");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9 **, HANDLE *) override
	{
		Note("CreateIndexBuffer");
		return E_NOTIMPL;
	}
	// CreateRenderTargetEx is answered separately at the end of the class, as are the Ex forms of
	// the depth-stencil and offscreen surfaces, so each creation path under test needs its own
	// override.
	HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, WINBOOL, IDirect3DSurface9 **, HANDLE *) override
	{
		Note("CreateRenderTarget");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, WINBOOL, IDirect3DSurface9 **, HANDLE *) override
	{
		Note("CreateDepthStencilSurface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *, const RECT *, IDirect3DSurface9 *, const POINT *) override
	{
		Note("UpdateSurface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *, IDirect3DBaseTexture9 *) override
	{
		Note("UpdateTexture");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *, IDirect3DSurface9 *) override
	{
		Note("GetRenderTargetData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT, IDirect3DSurface9 *) override
	{
		Note("GetFrontBufferData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *, const RECT *, IDirect3DSurface9 *, const RECT *, D3DTEXTUREFILTERTYPE) override
	{
		Note("StretchRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *, const RECT *, D3DCOLOR) override
	{
		Note("ColorFill");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9 **, HANDLE *) override
	{
		Note("CreateOffscreenPlainSurface");
		return E_NOTIMPL;
	}
	// The surface is neither stored nor referenced, so GetRenderTarget cannot return it. In a fake
	// that does store it, SetRenderTarget and GetRenderTarget have to agree on the index and on
	// who holds a reference.
	HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD, IDirect3DSurface9 *) override
	{
		Note("SetRenderTarget");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD, IDirect3DSurface9 **) override
	{
		Note("GetRenderTarget");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *) override
	{
		Note("SetDepthStencilSurface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **) override
	{
		Note("GetDepthStencilSurface");
		return E_NOTIMPL;
	}
	// No scene flag is kept. BeginScene twice in a row, or EndScene without a BeginScene, gives
	// the same answer as a correct pair, so a test of the pairing has to track it in its own
	// overrides or read it from the order of the notes.
	HRESULT STDMETHODCALLTYPE BeginScene(void) override
	{
		Note("BeginScene");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE EndScene(void) override
	{
		Note("EndScene");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Clear(DWORD, const D3DRECT *, DWORD, D3DCOLOR, float, DWORD) override
	{
		Note("Clear");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX *) override
	{
		Note("SetTransform");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX *) override
	{
		Note("GetTransform");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX *) override
	{
		Note("MultiplyTransform");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *) override
	{
		Note("SetViewport");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *) override
	{
		Note("GetViewport");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *) override
	{
		Note("SetMaterial");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *) override
	{
		Note("GetMaterial");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetLight(DWORD, const D3DLIGHT9 *) override
	{
		Note("SetLight");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetLight(DWORD, D3DLIGHT9 *) override
	{
		Note("GetLight");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE LightEnable(DWORD, WINBOOL) override
	{
		Note("LightEnable");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD, WINBOOL *) override
	{
		Note("GetLightEnable");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD, const float *) override
	{
		Note("SetClipPlane");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD, float *) override
	{
		Note("GetClipPlane");
		return E_NOTIMPL;
	}
	// The state and the value are dropped, and only the method name reaches Note. A test that
	// checks which state was set has to override this method, because the log would show two
	// different states as two equal entries.
	HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE, DWORD) override
	{
		Note("SetRenderState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE, DWORD *) override
	{
		Note("GetRenderState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9 **) override
	{
		Note("CreateStateBlock");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE BeginStateBlock(void) override
	{
		Note("BeginStateBlock");
		return E_NOTIMPL;
	}
	// BeginStateBlock has failed before this and nothing has been recorded, so there is no block
	// to return and the out pointer stays unwritten.
	HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **) override
	{
		Note("EndStateBlock");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *) override
	{
		Note("SetClipStatus");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *) override
	{
		Note("GetClipStatus");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetTexture(DWORD, IDirect3DBaseTexture9 **) override
	{
		Note("GetTexture");
		return E_NOTIMPL;
	}
	// The texture receives no AddRef here. A fake that keeps the pointer for GetTexture has to
	// decide about ownership itself, and has to accept null, which is how Direct3D callers unbind
	// a stage.
	HRESULT STDMETHODCALLTYPE SetTexture(DWORD, IDirect3DBaseTexture9 *) override
	{
		Note("SetTexture");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD *) override
	{
		Note("GetTextureStageState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override
	{
		Note("SetTextureStageState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD *) override
	{
		Note("GetSamplerState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override
	{
		Note("SetSamplerState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *) override
	{
		Note("ValidateDevice");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY *) override
	{
		Note("SetPaletteEntries");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY *) override
	{
		Note("GetPaletteEntries");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override
	{
		Note("SetCurrentTexturePalette");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *) override
	{
		Note("GetCurrentTexturePalette");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *) override
	{
		Note("SetScissorRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *) override
	{
		Note("GetScissorRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(WINBOOL) override
	{
		Note("SetSoftwareVertexProcessing");
		return E_NOTIMPL;
	}
	// WINBOOL() is FALSE, so the device reports hardware vertex processing whatever was passed to
	// SetSoftwareVertexProcessing.
	WINBOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing(void) override
	{
		Note("GetSoftwareVertexProcessing");
		return WINBOOL();
	}
	HRESULT STDMETHODCALLTYPE SetNPatchMode(float) override
	{
		Note("SetNPatchMode");
		return E_NOTIMPL;
	}
	// float() is 0.0f, the value that means N-patches are off, so code that saves and restores the
	// mode carries on with a harmless number.
	float STDMETHODCALLTYPE GetNPatchMode(void) override
	{
		Note("GetNPatchMode");
		return float();
	}
	// The draw methods look at neither the counts nor the pointers, so a draw with zero primitives
	// or a null vertex pointer is answered like any other. Checking arguments is the work of the
	// fake that overrides them.
	HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override
	{
		Note("DrawPrimitive");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override
	{
		Note("DrawIndexedPrimitive");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void *, UINT) override
	{
		Note("DrawPrimitiveUP");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void *, D3DFORMAT, const void *, UINT) override
	{
		Note("DrawIndexedPrimitiveUP");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9 *, IDirect3DVertexDeclaration9 *, DWORD) override
	{
		Note("ProcessVertices");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *, IDirect3DVertexDeclaration9 **) override
	{
		Note("CreateVertexDeclaration");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *) override
	{
		Note("SetVertexDeclaration");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **) override
	{
		Note("GetVertexDeclaration");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetFVF(DWORD) override
	{
		Note("SetFVF");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFVF(DWORD *) override
	{
		Note("GetFVF");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *, IDirect3DVertexShader9 **) override
	{
		Note("CreateVertexShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *) override
	{
		Note("SetVertexShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **) override
	{
		Note("GetVertexShader");
		return E_NOTIMPL;
	}
	// The count in the last parameter is in registers of four floats, so a fake that copies the
	// data has to take count times 4 values: a count of 3 means 12 floats.
	HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT, const float *, UINT) override
	{
		Note("SetVertexShaderConstantF");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT, float *, UINT) override
	{
		Note("GetVertexShaderConstantF");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT, const int *, UINT) override
	{
		Note("SetVertexShaderConstantI");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT, int *, UINT) override
	{
		Note("GetVertexShaderConstantI");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT, const WINBOOL *, UINT) override
	{
		Note("SetVertexShaderConstantB");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT, WINBOOL *, UINT) override
	{
		Note("GetVertexShaderConstantB");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetStreamSource(UINT, IDirect3DVertexBuffer9 *, UINT, UINT) override
	{
		Note("SetStreamSource");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetStreamSource(UINT, IDirect3DVertexBuffer9 **, UINT *, UINT *) override
	{
		Note("GetStreamSource");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT, UINT) override
	{
		Note("SetStreamSourceFreq");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT, UINT *) override
	{
		Note("GetStreamSourceFreq");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *) override
	{
		Note("SetIndices");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **) override
	{
		Note("GetIndices");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *, IDirect3DPixelShader9 **) override
	{
		Note("CreatePixelShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *) override
	{
		Note("SetPixelShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **) override
	{
		Note("GetPixelShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT, const float *, UINT) override
	{
		Note("SetPixelShaderConstantF");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT, float *, UINT) override
	{
		Note("GetPixelShaderConstantF");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT, const int *, UINT) override
	{
		Note("SetPixelShaderConstantI");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT, int *, UINT) override
	{
		Note("GetPixelShaderConstantI");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT, const WINBOOL *, UINT) override
	{
		Note("SetPixelShaderConstantB");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT, WINBOOL *, UINT) override
	{
		Note("GetPixelShaderConstantB");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float *, const D3DRECTPATCH_INFO *) override
	{
		Note("DrawRectPatch");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float *, const D3DTRIPATCH_INFO *) override
	{
		Note("DrawTriPatch");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override
	{
		Note("DeletePatch");
		return E_NOTIMPL;
	}
	// Callers may pass a null out pointer just to ask whether a query type is supported. This
	// failure tells them it is not, which normally sends them down their path without queries.
	HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE, IDirect3DQuery9 **) override
	{
		Note("CreateQuery");
		return E_NOTIMPL;
	}
	// From here to the end of the class come the methods that IDirect3DDevice9Ex adds. Code that
	// holds the object as a plain IDirect3DDevice9 cannot call them.
	HRESULT STDMETHODCALLTYPE SetConvolutionMonoKernel(UINT, UINT, float *, float *) override
	{
		Note("SetConvolutionMonoKernel");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ComposeRects(IDirect3DSurface9 *, IDirect3DSurface9 *, IDirect3DVertexBuffer9 *, UINT, IDirect3DVertexBuffer9 *, D3DCOMPOSERECTSOP, INT, INT) override
	{
		Note("ComposeRects");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE PresentEx(const RECT *, const RECT *, HWND, const RGNDATA *, DWORD) override
	{
		Note("PresentEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT *) override
	{
		Note("GetGPUThreadPriority");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT) override
	{
		Note("SetGPUThreadPriority");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE WaitForVBlank(UINT) override
	{
		Note("WaitForVBlank");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CheckResourceResidency(IDirect3DResource9 **, UINT32) override
	{
		Note("CheckResourceResidency");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT) override
	{
		Note("SetMaximumFrameLatency");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT *) override
	{
		Note("GetMaximumFrameLatency");
		return E_NOTIMPL;
	}
	// The Ex form of asking about device health also has success codes other than S_OK, such as
	// S_PRESENT_OCCLUDED. The stub gives none of them, so even a caller that tests with
	// SUCCEEDED() sees a device that is not usable.
	HRESULT STDMETHODCALLTYPE CheckDeviceState(HWND) override
	{
		Note("CheckDeviceState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateRenderTargetEx(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, WINBOOL, IDirect3DSurface9 **, HANDLE *, DWORD) override
	{
		Note("CreateRenderTargetEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurfaceEx(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9 **, HANDLE *, DWORD) override
	{
		Note("CreateOffscreenPlainSurfaceEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateDepthStencilSurfaceEx(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, WINBOOL, IDirect3DSurface9 **, HANDLE *, DWORD) override
	{
		Note("CreateDepthStencilSurfaceEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ResetEx(D3DPRESENT_PARAMETERS *, D3DDISPLAYMODEEX *) override
	{
		Note("ResetEx");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDisplayModeEx(UINT, D3DDISPLAYMODEEX *, D3DDISPLAYROTATION *) override
	{
		Note("GetDisplayModeEx");
		return E_NOTIMPL;
	}
};

// The stubs of a swap chain. Its interface derives straight from IUnknown and not from
// IDirect3DResource9, so the resource template does not fit and GetDevice is written out again
// here. The base is the plain interface, so a fake built on this class has no methods for
// IDirect3DSwapChain9Ex.
class FakeD3D9SwapChainStubs : public FakeD3D9NotedStubs<IDirect3DSwapChain9>
{
protected:
	using FakeD3D9NotedStubs<IDirect3DSwapChain9>::Note;

public:
	HRESULT STDMETHODCALLTYPE Present(const RECT *, const RECT *, HWND, const RGNDATA *, DWORD) override
	{
		Note("Present");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFrontBufferData(struct IDirect3DSurface9 *) override
	{
		Note("GetFrontBufferData");
		return E_NOTIMPL;
	}
	// The swap chain is the object itself, so the parameters lack the chain index that comes first
	// in the device's GetBackBuffer. Neither stub calls the other.
	HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT, D3DBACKBUFFER_TYPE, struct IDirect3DSurface9 **) override
	{
		Note("GetBackBuffer");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *) override
	{
		Note("GetRasterStatus");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *) override
	{
		Note("GetDisplayMode");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9 **) override
	{
		Note("GetDevice");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *) override
	{
		Note("GetPresentParameters");
		return E_NOTIMPL;
	}
};

// The stubs of a surface. The resource methods come from the template, with Interface set to
// IDirect3DSurface9, so that the template sits in a single line of inheritance and no second
// IUnknown base appears. What is added here is what a surface has beyond a resource.
class FakeD3D9SurfaceStubs : public FakeD3D9ResourceStubs<IDirect3DSurface9>
{
protected:
	using FakeD3D9ResourceStubs<IDirect3DSurface9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void **) override
	{
		Note("GetContainer");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *) override
	{
		Note("GetDesc");
		return E_NOTIMPL;
	}
	// The pitch and the bits pointer are not written. Code that copies pixels must stop at the
	// failure, because the structure still holds the caller's old contents.
	HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *, const RECT *, DWORD) override
	{
		Note("LockRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE UnlockRect(void) override
	{
		Note("UnlockRect");
		return E_NOTIMPL;
	}
	// No device context is created, so there is none for ReleaseDC to give back. A fake that
	// returns one has to override both.
	HRESULT STDMETHODCALLTYPE GetDC(HDC *) override
	{
		Note("GetDC");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override
	{
		Note("ReleaseDC");
		return E_NOTIMPL;
	}
};

// The stubs of a two-dimensional texture. Three layers of templates lie beneath it: the note, the
// resource methods and the methods common to textures. All of them end in the one Note that the
// fake implements, so a call to an inherited method such as GetLevelCount lands in the same log as
// LockRect.
class FakeD3D9TextureStubs : public FakeD3D9BaseTextureStubs<IDirect3DTexture9>
{
protected:
	using FakeD3D9BaseTextureStubs<IDirect3DTexture9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DSURFACE_DESC *) override
	{
		Note("GetLevelDesc");
		return E_NOTIMPL;
	}
	// No surface is handed out for any level, which agrees with the inherited level count of 0. A
	// fake that overrides one of the two normally needs the other as well.
	HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT, IDirect3DSurface9 **) override
	{
		Note("GetSurfaceLevel");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE LockRect(UINT, D3DLOCKED_RECT *, const RECT *, DWORD) override
	{
		Note("LockRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE UnlockRect(UINT) override
	{
		Note("UnlockRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT *) override
	{
		Note("AddDirtyRect");
		return E_NOTIMPL;
	}
};

// The stubs of a cube texture. Except for GetLevelDesc, the methods added here take a face, which
// is why they cannot share the bodies of FakeD3D9TextureStubs: an override has to match the
// parameter list of its interface exactly, or the override keyword stops the build.
class FakeD3D9CubeTextureStubs : public FakeD3D9BaseTextureStubs<IDirect3DCubeTexture9>
{
protected:
	using FakeD3D9BaseTextureStubs<IDirect3DCubeTexture9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DSURFACE_DESC *) override
	{
		Note("GetLevelDesc");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES, UINT, IDirect3DSurface9 **) override
	{
		Note("GetCubeMapSurface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES, UINT, D3DLOCKED_RECT *, const RECT *, DWORD) override
	{
		Note("LockRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES, UINT) override
	{
		Note("UnlockRect");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT *) override
	{
		Note("AddDirtyRect");
		return E_NOTIMPL;
	}
};

// The stubs of a volume texture. Locks and dirty regions are boxes here and the levels are
// IDirect3DVolume9 objects. This header has no stub class for that interface, so a fake that
// returns levels has to implement it in full.
class FakeD3D9VolumeTextureStubs : public FakeD3D9BaseTextureStubs<IDirect3DVolumeTexture9>
{
protected:
	using FakeD3D9BaseTextureStubs<IDirect3DVolumeTexture9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DVOLUME_DESC *) override
	{
		Note("GetLevelDesc");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT, IDirect3DVolume9 **) override
	{
		Note("GetVolumeLevel");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE LockBox(UINT, D3DLOCKED_BOX *, const D3DBOX *, DWORD) override
	{
		Note("LockBox");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE UnlockBox(UINT) override
	{
		Note("UnlockBox");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX *) override
	{
		Note("AddDirtyBox");
		return E_NOTIMPL;
	}
};

// The stubs of a vertex buffer. It is a resource but not a texture, so it builds on the resource
// template directly and has no level methods.
class FakeD3D9VertexBufferStubs : public FakeD3D9ResourceStubs<IDirect3DVertexBuffer9>
{
protected:
	using FakeD3D9ResourceStubs<IDirect3DVertexBuffer9>::Note;

public:
	// The data pointer is not set, so the caller has nowhere to write its vertices. A fake that
	// provides memory has to keep it valid until Unlock and should override the two together.
	HRESULT STDMETHODCALLTYPE Lock(UINT, UINT, void **, DWORD) override
	{
		Note("Lock");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Unlock(void) override
	{
		Note("Unlock");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC *) override
	{
		Note("GetDesc");
		return E_NOTIMPL;
	}
};

// The stubs of an index buffer. They differ from the vertex buffer's only in the interface and in
// the structure that GetDesc takes, but that structure is part of the signature, so the two
// classes cannot be one.
class FakeD3D9IndexBufferStubs : public FakeD3D9ResourceStubs<IDirect3DIndexBuffer9>
{
protected:
	using FakeD3D9ResourceStubs<IDirect3DIndexBuffer9>::Note;

public:
	HRESULT STDMETHODCALLTYPE Lock(UINT, UINT, void **, DWORD) override
	{
		Note("Lock");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Unlock(void) override
	{
		Note("Unlock");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC *) override
	{
		Note("GetDesc");
		return E_NOTIMPL;
	}
};

// The stubs of a vertex shader. Shaders derive straight from IUnknown and not from the resource
// interface, so they build on the note template and bring their own GetDevice.
class FakeD3D9VertexShaderStubs : public FakeD3D9NotedStubs<IDirect3DVertexShader9>
{
protected:
	using FakeD3D9NotedStubs<IDirect3DVertexShader9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9 **) override
	{
		Note("GetDevice");
		return E_NOTIMPL;
	}
	// Callers usually call this twice, first with a null buffer to learn the size and then with a
	// buffer of that size. The stub fails at the first step and leaves the size unwritten, so a
	// fake whose byte code is read has to support both steps.
	HRESULT STDMETHODCALLTYPE GetFunction(void *, UINT *) override
	{
		Note("GetFunction");
		return E_NOTIMPL;
	}
};

// The stubs of a pixel shader. The methods are the same as the vertex shader's, but the interfaces
// are unrelated types, so a pointer to one cannot stand in for the other in SetPixelShader or
// SetVertexShader.
class FakeD3D9PixelShaderStubs : public FakeD3D9NotedStubs<IDirect3DPixelShader9>
{
protected:
	using FakeD3D9NotedStubs<IDirect3DPixelShader9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9 **) override
	{
		Note("GetDevice");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFunction(void *, UINT *) override
	{
		Note("GetFunction");
		return E_NOTIMPL;
	}
};

// The stubs of a vertex declaration, which like the shaders is not a resource and so has no
// private data or priority methods.
class FakeD3D9VertexDeclarationStubs : public FakeD3D9NotedStubs<IDirect3DVertexDeclaration9>
{
protected:
	using FakeD3D9NotedStubs<IDirect3DVertexDeclaration9>::Note;

public:
	HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9 **) override
	{
		Note("GetDevice");
		return E_NOTIMPL;
	}
	// The last parameter counts elements, not bytes, unlike the size in GetFunction. Neither the
	// array nor the count is written here.
	HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *, UINT *) override
	{
		Note("GetDeclaration");
		return E_NOTIMPL;
	}
};

#endif
