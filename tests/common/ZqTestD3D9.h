// ZqTestD3D9.h
// Fakes of Direct3D 9 for the back end's tests, and a loader that hands
// them out as "d3d9.dll" through the library's DLL loader.
//
// The Direct3D object answers the adapter queries as a test sets it up and
// notes every device creation with its parameters. The device notes every
// call it answers, with its values, and fails the calls a test picks; it
// makes real objects for every create method (surfaces with memory that
// locks, textures with their level surfaces, buffers, shaders and
// declarations), counted while they live. The Direct3D object, the device,
// its back buffer and its swap chain belong to the test and count their
// references; the objects a device makes are freed with their last
// reference, their memory kept until the device goes. A call on a released
// object of either kind is noted in the device's StaleCalls.

#ifndef ZQ_TEST_D3D9_H
#define ZQ_TEST_D3D9_H

#include "ZqTestD3D9Stubs.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <stdint.h>

// One call the fakes noted: the method and the values it was given.
struct FakeD3D9Call
{
	std::string Method;
	std::vector<uint64_t> Values;
};

class FakeD3D9Device;

// Notes a call on an object that was released, in the device's StaleCalls.
void FakeD3D9_NoteStale(FakeD3D9Device *device, const std::string &call);
// Keeps the memory of a freed object until its device goes, so that a later
// call on it is noted, not undefined, and its address is not handed out
// again; without a device the object goes at once.
void FakeD3D9_KeepFreed(FakeD3D9Device *device, const void *object, std::function<void()> destroy);

// Reference counting of a fake object. Objects a device made are freed
// with their last reference; the ones the test owns are not. Every call on
// a freed object, and on one the test owns while the library holds no
// reference to it, is noted as stale.
template <typename Stubs> class FakeD3D9Counted : public Stubs
{
public:
	LONG Refs = 1;
	FakeD3D9Device *Device = nullptr;
	bool Owned = true;              // freed with its last reference
	bool Freed = false;             // its last reference went

	virtual ~FakeD3D9Counted() = default;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef(void) override
	{
		// The fakes hand out what the test owns with a reference of their
		// own: only a freed object is wrong here.
		if (Freed)
			FakeD3D9_NoteStale(this->Device, "AddRef after the last Release");
		return (ULONG)++Refs;
	}
	ULONG STDMETHODCALLTYPE Release(void) override
	{
		Check("Release");
		if (Freed)
			return 0;
		LONG left = --Refs;
		if (left == 0 && Owned)
		{
			Freed = true;
			OnFree();
			FakeD3D9_KeepFreed(Device, this, [this] { delete this; });
		}
		return (ULONG)left;
	}

	// Whether a call now is on a released object: a freed one, or one the
	// test owns that the library holds no reference to.
	bool Stale(void) const
	{
		return Freed || (!Owned && Refs <= 1);
	}

protected:
	// Notes a call when it is on a released object.
	void Check(const char *method) const
	{
		if (Stale())
			FakeD3D9_NoteStale(Device, std::string(method) + (Freed ? " after the last Release"
			                                                        : " while the library holds no reference"));
	}
	// What freeing does besides keeping the memory: the counts, and the
	// objects this one holds.
	virtual void OnFree(void)
	{
	}
	void Note(const char *method) override
	{
		Check(method);
	}
};

class FakeD3D9Surface : public FakeD3D9Counted<FakeD3D9SurfaceStubs>
{
public:
	FakeD3D9Surface(FakeD3D9Device *device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage);

	D3DSURFACE_DESC Desc = {};
	// The pixels, rows packed (rows of 4 x 4 blocks for the DXT formats),
	// then a guard zone that only a write past the last row changes.
	std::vector<uint8_t> Data;
	UINT Pitch = 0;
	size_t Bytes = 0;               // the rows' own, before the guard

	// Whether nothing was written past the last row.
	bool GuardIntact(void) const;

	HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *desc) override;
	HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
	HRESULT STDMETHODCALLTYPE UnlockRect(void) override;

protected:
	void OnFree(void) override;
};

class FakeD3D9Texture : public FakeD3D9Counted<FakeD3D9TextureStubs>
{
public:
	FakeD3D9Texture(FakeD3D9Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
	                D3DPOOL pool);

	std::vector<FakeD3D9Surface *> Levels; // held by the texture

	DWORD STDMETHODCALLTYPE GetLevelCount(void) override;
	HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override;
	HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) override;
	HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
	HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override;

protected:
	void OnFree(void) override;
};

// The objects a device makes that the tests only count and release.
template <typename Stubs> class FakeD3D9Plain : public FakeD3D9Counted<Stubs>
{
public:
	explicit FakeD3D9Plain(FakeD3D9Device *device);

protected:
	void OnFree(void) override;
};

// A vertex or index buffer with memory that locks.
template <typename Stubs> class FakeD3D9Buffer : public FakeD3D9Plain<Stubs>
{
public:
	FakeD3D9Buffer(FakeD3D9Device *device, UINT length);
	std::vector<uint8_t> Data;
	HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void **data, DWORD flags) override;
	HRESULT STDMETHODCALLTYPE Unlock(void) override;

protected:
	void OnFree(void) override;
};

typedef FakeD3D9Buffer<FakeD3D9VertexBufferStubs> FakeD3D9VertexBuffer;

// A volume texture of 32-bit texels with memory that locks (level 0).
class FakeD3D9VolumeTexture : public FakeD3D9Plain<FakeD3D9VolumeTextureStubs>
{
public:
	FakeD3D9VolumeTexture(FakeD3D9Device *device, UINT width, UINT height, UINT depth);
	UINT Width, Height, Depth;
	std::vector<uint8_t> Data;
	HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX *locked, const D3DBOX *box, DWORD flags) override;
	HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) override;

protected:
	void OnFree(void) override;
};
typedef FakeD3D9Buffer<FakeD3D9IndexBufferStubs> FakeD3D9IndexBuffer;

class FakeD3D9SwapChain : public FakeD3D9Counted<FakeD3D9SwapChainStubs>
{
public:
	int Presents = 0;                 // Present calls
	int Shown = 0;                    // the ones that succeeded
	HRESULT STDMETHODCALLTYPE Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty,
	                                  DWORD flags) override;
};

class FakeD3D9Device : public FakeD3D9Counted<FakeD3D9DeviceStubs>
{
public:
	FakeD3D9Device();
	~FakeD3D9Device();

	D3DCAPS9 Caps = {};               // what GetDeviceCaps answers
	FakeD3D9Surface BackBuffer;       // back buffer 0, held by the device
	FakeD3D9SwapChain SwapChain;
	// What TestCooperativeLevel answers. Not D3D_OK: the swap chain's
	// presents fail, with D3DERR_DRIVERINTERNALERROR when that is the
	// answer, else with D3DERR_DEVICELOST; D3DERR_DEVICELOST: the Direct3D
	// object makes no device. A device made is not lost (but see the
	// Direct3D object's DriverFailing).
	HRESULT CooperativeLevel = D3D_OK;
	bool FailSurfaceLevels = false;   // GetSurfaceLevel of its textures fails
	int LiveObjects = 0;              // objects the create methods made and not yet freed
	DWORD LastCreateThread = 0;       // the thread of the last create method
	std::vector<FakeD3D9Call> Calls;
	// The vertex bytes of every DrawPrimitiveUP, and the 16-bit indices of
	// every DrawIndexedPrimitiveUP, in order.
	std::vector<std::vector<uint8_t>> DrawnVertices;
	std::vector<std::vector<uint16_t>> DrawnIndices;
	// A call it answers fails (D3DERR_INVALIDCALL) when this says so.
	std::function<bool(const FakeD3D9Call &)> FailIf;
	// Calls on a released object, as they came: a method of the device, its
	// swap chain, its back buffer or the Direct3D object while the library
	// holds no reference to it (only the test's own), a method of an object
	// the device made after its last Release, and a method of the device
	// given such an object.
	std::vector<std::string> StaleCalls;
	// The objects freed so far: kept until the device goes.
	std::set<const void *> FreedObjects;
	std::vector<std::function<void()>> FreedDestroyers;

	// The calls of one method, in order, and their count.
	std::vector<FakeD3D9Call> CallsOf(const std::string &method) const;
	size_t CountOf(const std::string &method) const;
	// The last value of every call of a method whose first values are
	// prefix: ValuesOf("SetTextureStageState", {stage, D3DTSS_COLOROP}).
	std::vector<uint64_t> ValuesOf(const std::string &method, const std::vector<uint64_t> &prefix) const;
	// Notes a call of the device's own and answers S_OK, or
	// D3DERR_INVALIDCALL when FailIf says so; objects given to it are
	// checked for being released.
	HRESULT Record(const std::string &method, std::vector<uint64_t> values,
	               std::initializer_list<const void *> objects = {});
	// The same for a call of another object, which checks itself.
	HRESULT RecordObjectCall(const std::string &method, std::vector<uint64_t> values);

	// Caps of a shader model 3.0 device with everything the set-up reads.
	void SetShaderModel3Caps(void);

	HRESULT STDMETHODCALLTYPE TestCooperativeLevel(void) override;
	HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *caps) override;
	HRESULT STDMETHODCALLTYPE GetSwapChain(UINT index, IDirect3DSwapChain9 **swapChain) override;
	HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
	                                        IDirect3DSurface9 **surface) override;
	HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
	                                        D3DPOOL pool, IDirect3DTexture9 **texture, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
	                                            IDirect3DCubeTexture9 **texture, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
	                                              D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9 **texture,
	                                              HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
	                                             IDirect3DVertexBuffer9 **buffer, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
	                                            IDirect3DIndexBuffer9 **buffer, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
	                                             D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable,
	                                             IDirect3DSurface9 **surface, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
	                                                    D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
	                                                    IDirect3DSurface9 **surface, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
	                                                      IDirect3DSurface9 **surface, HANDLE *shared) override;
	HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
	                                                  IDirect3DVertexDeclaration9 **declaration) override;
	HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **shader) override;
	HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **shader) override;
	HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **surface) override;
	HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *material) override;
	HRESULT STDMETHODCALLTYPE BeginScene(void) override;
	HRESULT STDMETHODCALLTYPE EndScene(void) override;
	HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z,
	                                DWORD stencil) override;
	HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color) override;
	HRESULT STDMETHODCALLTYPE Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty) override;
	HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
	                                      const RECT *destRect, D3DTEXTUREFILTERTYPE filter) override;
	HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest) override;
	HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *source, const RECT *sourceRect,
	                                        IDirect3DSurface9 *dest, const POINT *destPoint) override;
	HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest) override;
	HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
	HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
	HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
	HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) override;
	HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override;
	HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *viewport) override;
	HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *rect) override;
	HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) override;
	HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *surface) override;
	HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *material) override;
	HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9 *light) override;
	HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override;
	HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override;
	HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) override;
	HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *shader) override;
	HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *shader) override;
	HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset,
	                                          UINT stride) override;
	HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *buffer) override;
	HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float *values, UINT count) override;
	HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int *values, UINT count) override;
	HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL *values, UINT count) override;
	HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float *values, UINT count) override;
	HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int *values, UINT count) override;
	HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL *values, UINT count) override;
	HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices,
	                                          UINT stride) override;
	HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
	                                                 UINT primitiveCount, const void *indices, D3DFORMAT format,
	                                                 const void *vertices, UINT stride) override;
	HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) override;
	HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override;

	// A create method's object, counted, with the call noted; NULL when
	// the call fails.
	template <typename Object, typename Interface, typename... Args>
	HRESULT Make(const char *method, std::vector<uint64_t> values, Interface **slot, Args... args);
};

// One device creation the Direct3D object was asked for.
struct FakeD3D9CreateAttempt
{
	int Ex;
	UINT Adapter;
	D3DDEVTYPE Type;
	HWND Focus;
	DWORD Behaviour;
	D3DPRESENT_PARAMETERS Params;
	int HasFullScreenMode;
};

class FakeDirect3D9 : public FakeD3D9Counted<FakeDirect3D9Stubs>
{
public:
	FakeDirect3D9();

	FakeD3D9Device Device;            // handed out by every creation that succeeds
	D3DDISPLAYMODE DisplayMode = {};  // the desktop's
	D3DCAPS9 HalCaps = {};            // the adapter's; the device's by default too
	UINT R5G6B5ModeCount = 1;
	// Supported formats by usage (0 for textures; D3DUSAGE_RENDERTARGET,
	// D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_QUERY_VERTEXTEXTURE).
	std::map<DWORD, std::set<D3DFORMAT>> Formats;
	std::set<D3DFORMAT> DepthMatches;
	// Multisample levels by format and count; refused when not listed.
	std::map<std::pair<D3DFORMAT, int>, DWORD> MultiSampleLevels;
	std::vector<HRESULT> CreateResults; // consumed per creation; S_OK once they run out
	HRESULT RefuseCreation = S_OK;      // not S_OK: every creation fails with it
	// A driver in trouble: every device made answers
	// D3DERR_DRIVERINTERNALERROR from TestCooperativeLevel and fails its
	// presents with it.
	bool DriverFailing = false;
	std::vector<FakeD3D9CreateAttempt> Attempts;
	HMONITOR Monitor = nullptr;
	std::string Driver = "fake.dll";
	std::string Description = "Fake Direct3D 9 adapter";

	// Every format the set-up asks about supported for every use.
	void SupportEveryFormat(void);

	HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags,
	                                               D3DADAPTER_IDENTIFIER9 *identifier) override;
	UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
	HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override;
	HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
	                                            D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
	HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
	                                                     WINBOOL windowed, D3DMULTISAMPLE_TYPE samples,
	                                                     DWORD *levels) override;
	HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
	                                                 D3DFORMAT targetFormat, D3DFORMAT depthFormat) override;
	HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override;
	HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override;
	HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
	                                       D3DPRESENT_PARAMETERS *params, IDirect3DDevice9 **device) override;
	HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
	                                         D3DPRESENT_PARAMETERS *params, D3DDISPLAYMODEEX *mode,
	                                         IDirect3DDevice9Ex **device) override;

private:
	HRESULT Create(int ex, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS *params,
	               int hasMode);
};

// What the fake "d3d9.dll" holds and answers.
struct FakeD3D9System
{
	int HasDll = 1;
	int HasCreate9 = 1, HasCreate9Ex = 1;
	HRESULT Create9ExResult = S_OK;
	int Create9ReturnsNull = 0;
	FakeDirect3D9 Direct3D;
	std::vector<std::string> Events;   // "load d3d9.dll", "Direct3DCreate9Ex", "free d3d9.dll", ...
};

// Puts the fake "d3d9.dll" in place while it lives; every other DLL loads
// from the system directory.
class FakeD3D9Loader
{
public:
	explicit FakeD3D9Loader(FakeD3D9System *system);
	~FakeD3D9Loader();
};

// A float as the fakes note it.
uint64_t FakeD3D9_FloatBits(float value);

#endif
