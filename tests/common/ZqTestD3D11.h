// ZqTestD3D11.h
// Fakes of Direct3D 11 and DXGI for the back end's tests, and a loader that
// hands them out as "d3d11.dll" and "dxgi.dll" through the library's DLL
// loader.
//
// The device makes real C++ objects for every resource, view, shader and
// state (FakeD3D11Object), counted while they live; the context records
// every call, keeps the bytes written into buffers and textures, notes the
// indices of each indexed draw and counts calls given an object the device
// does not hold; on request it also keeps the pixels of clears, copies and
// flat-coloured 2D triangles. The DXGI fakes describe adapters and outputs
// as a test sets them up. Devices, contexts and the DXGI objects belong to
// the test and count their references; only the objects a device makes
// free themselves, and swap chains, which their factory keeps after their
// last reference to count the calls that still reach them.

#ifndef ZQ_TEST_D3D11_H
#define ZQ_TEST_D3D11_H

#include "ZqTestD3D11Stubs.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <stdint.h>

// One call the fakes noted: the method and the values it was given.
struct FakeCall
{
	std::string Method;
	std::vector<uint64_t> Values;
};

class FakeD3D11Device;

// A resource, view, shader, input layout or state object made by the fake
// device; it frees itself with its last reference.
class FakeD3D11Object : public ID3D11Buffer,
                        public ID3D11Texture2D,
                        public ID3D11Texture3D,
                        public ID3D11ShaderResourceView,
                        public ID3D11RenderTargetView,
                        public ID3D11DepthStencilView,
                        public ID3D11InputLayout,
                        public ID3D11VertexShader,
                        public ID3D11GeometryShader,
                        public ID3D11PixelShader,
                        public ID3D11BlendState,
                        public ID3D11DepthStencilState,
                        public ID3D11RasterizerState,
                        public ID3D11SamplerState
{
public:
	FakeD3D11Object(FakeD3D11Device *device, const char *kind);
	virtual ~FakeD3D11Object();
	// The interface pointer the device handed out for it.
	const void *Interface(void);

	std::string Kind;            // the create method's noun: "Buffer", "Texture2D", ...
	LONG Refs;
	FakeD3D11Device *Device;
	ID3D11Resource *Resource;    // a view's resource
	D3D11_BUFFER_DESC BufferDesc;
	D3D11_TEXTURE2D_DESC Texture2DDesc;
	D3D11_TEXTURE3D_DESC Texture3DDesc;
	D3D11_RENDER_TARGET_VIEW_DESC TargetViewDesc = {}; // as given to CreateRenderTargetView, else zeros
	std::vector<uint8_t> Data;   // a buffer's bytes; a texture's texels, rows packed

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	void STDMETHODCALLTYPE GetDevice(ID3D11Device **device) override;
	HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *size, void *data) override;
	HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void *data) override;
	HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *data) override;
	void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION *dimension) override;
	void STDMETHODCALLTYPE SetEvictionPriority(UINT priority) override;
	UINT STDMETHODCALLTYPE GetEvictionPriority(void) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC *desc) override;
	void STDMETHODCALLTYPE GetResource(ID3D11Resource **resource) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_RASTERIZER_DESC *desc) override;
	void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC *desc) override;
};

// The fake object behind an interface the fake device handed out.
FakeD3D11Object *FakeD3D11_ObjectOf(ID3D11Resource *resource);

class FakeD3D11Context : public FakeD3D11ContextStubs
{
public:
	LONG Refs = 0;
	FakeD3D11Device *Device = nullptr;
	std::vector<FakeCall> Calls;
	int FailMap = 0;                        // Map fails while set
	std::vector<std::vector<uint32_t>> DrawnIndices; // the indices of each DrawIndexed
	// Calls given an object the device does not hold (released, or never
	// made by it), and draws while a bound target or the vertex buffer is
	// such an object.
	int DeadObjectCalls = 0;
	// While set, the texels of 2D textures of 4-byte texels (taken as
	// R8G8B8A8) follow what is done to them: a clear fills the view's
	// texture, a copy copies the box, and a Draw of a triangle list of 2D
	// colour vertices (x, y, z, rhw, colour: 20 bytes) fills the pixel
	// centres each triangle covers in the target of slot 0 with the first
	// vertex's colour bytes as they are. Shaders, blending and the viewport
	// are not looked at.
	int KeepPixels = 0;

	// The calls of one method, in order.
	std::vector<FakeCall> CallsOf(const std::string &method) const;
	size_t CountOf(const std::string &method) const;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
	                              D3D11_MAPPED_SUBRESOURCE *mapped) override;
	void STDMETHODCALLTYPE Unmap(ID3D11Resource *resource, UINT subresource) override;
	void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
	                                         const void *data, UINT rowPitch, UINT depthPitch) override;
	void STDMETHODCALLTYPE Draw(UINT count, UINT start) override;
	void STDMETHODCALLTYPE DrawIndexed(UINT count, UINT start, INT baseVertex) override;
	void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset) override;
	void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers,
	                                          const UINT *strides, const UINT *offsets) override;
	void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout *layout) override;
	void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
	void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances,
	                                   UINT count) override;
	void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers) override;
	void STDMETHODCALLTYPE PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers) override;
	void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth,
	                                             UINT8 stencil) override;
	// Noted with the view.
	void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT color[4]) override;
	// Noted with the destination, its x and y, the source and the box's
	// left, top, right and bottom (the whole source without a box).
	void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource *destination, UINT destinationSubresource, UINT x,
	                                             UINT y, UINT z, ID3D11Resource *source, UINT sourceSubresource,
	                                             const D3D11_BOX *box) override;
	void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource *destination, UINT destinationSubresource,
	                                          ID3D11Resource *source, UINT sourceSubresource,
	                                          DXGI_FORMAT format) override;
	// Noted with their start and count (views: count, then the views;
	// viewports: width and height of the first).
	void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count,
	                                            ID3D11ShaderResourceView *const *views) override;
	void STDMETHODCALLTYPE VSSetShaderResources(UINT start, UINT count,
	                                            ID3D11ShaderResourceView *const *views) override;
	void STDMETHODCALLTYPE PSSetSamplers(UINT start, UINT count, ID3D11SamplerState *const *samplers) override;
	void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
	                                          ID3D11DepthStencilView *depth) override;
	// The views last bound, with a reference each; a view the test has
	// freed since (the fake holds no reference of its own) comes back null.
	void STDMETHODCALLTYPE OMGetRenderTargets(UINT count, ID3D11RenderTargetView **views,
	                                          ID3D11DepthStencilView **depth) override;
	void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports) override;

protected:
	void Note(const char *method) override;
	void Record(const std::string &method, std::vector<uint64_t> values);

private:
	ID3D11Buffer *IndexBuffer = nullptr;
	DXGI_FORMAT IndexFormat = DXGI_FORMAT_UNKNOWN;
	ID3D11Buffer *VertexBuffer = nullptr;
	UINT VertexStride = 0, VertexOffset = 0;
	D3D11_PRIMITIVE_TOPOLOGY Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
	std::vector<ID3D11RenderTargetView *> BoundViews;
	ID3D11DepthStencilView *BoundDepth = nullptr;

	// Counts a call given an object the device does not hold.
	void CheckLive(const void *object);
	// A draw: its targets and vertex buffer checked, and with KeepPixels
	// the triangles filled.
	void CheckDraw(void);
	void FillTriangles(UINT count, UINT start);
};

class FakeDxgiDevice : public FakeDxgiDeviceStubs
{
public:
	LONG Refs = 0;
	UINT FrameLatency = 0;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override;

protected:
	void Note(const char *) override
	{
	}
};

class FakeD3D11Device : public FakeD3D11DeviceStubs
{
public:
	FakeD3D11Device();

	LONG Refs = 0;
	FakeD3D11Context Context;
	FakeDxgiDevice DxgiDevice;
	int HasDxgiDevice = 1;            // answers IDXGIDevice1
	D3D_FEATURE_LEVEL Level = D3D_FEATURE_LEVEL_11_0;
	int CreateCalls = 0;              // create methods called
	int FailCreateAt = 0;             // this create call (1, 2, ...) fails; 0 none
	int FailCreates = 0;              // every create fails while set
	int LiveObjects = 0;              // objects made and not yet freed
	std::set<FakeD3D11Object *> Objects; // the same objects
	// Support bits per format; a format not listed fails CheckFormatSupport.
	std::map<DXGI_FORMAT, UINT> FormatSupport;
	// Quality levels per format and sample count; 0 when not listed.
	std::map<std::pair<DXGI_FORMAT, UINT>, UINT> QualityLevels;
	std::vector<FakeCall> Calls;      // the device's calls; an object freed notes "Release<Kind>"
	DWORD LastCreateThread = 0;       // the thread of the last create method
	std::function<void()> OnCreate;   // run by every create method first
	// Sees every call the device and its context note, in order.
	std::function<void(const FakeCall &)> Observer;

	// Notes a call of the device (or of an object it made).
	void Record(const std::string &method, std::vector<uint64_t> values);
	// The live object behind an interface pointer it handed out, else null
	// (the pointer is compared, never followed).
	FakeD3D11Object *LiveObjectAt(const void *pointer);

	// Every format supported for 2D textures, render targets and depth.
	void SupportEveryFormat(void);

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
	                                       ID3D11Buffer **buffer) override;
	HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
	                                          ID3D11Texture2D **texture) override;
	HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
	                                          ID3D11Texture3D **texture) override;
	HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource *resource,
	                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
	                                                   ID3D11ShaderResourceView **view) override;
	HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource *resource,
	                                                 const D3D11_RENDER_TARGET_VIEW_DESC *desc,
	                                                 ID3D11RenderTargetView **view) override;
	HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource *resource,
	                                                 const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
	                                                 ID3D11DepthStencilView **view) override;
	HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
	                                            const void *code, SIZE_T size, ID3D11InputLayout **layout) override;
	HRESULT STDMETHODCALLTYPE CreateVertexShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
	                                             ID3D11VertexShader **shader) override;
	HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
	                                               ID3D11GeometryShader **shader) override;
	HRESULT STDMETHODCALLTYPE CreatePixelShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
	                                            ID3D11PixelShader **shader) override;
	HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state) override;
	HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
	                                                  ID3D11DepthStencilState **state) override;
	HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc,
	                                                ID3D11RasterizerState **state) override;
	HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **state) override;
	HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT *support) override;
	HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT *levels) override;
	D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel(void) override;
	void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext **context) override;

protected:
	void Note(const char *method) override;

private:
	// A new object of that kind, or NULL when this create is to fail.
	FakeD3D11Object *Make(const char *kind);
	// Notes a create call with its values and the object's address (0 for
	// none); the result of the call.
	HRESULT Made(const char *kind, std::vector<uint64_t> values, const void *object);
};

class FakeDxgiOutput : public FakeDxgiOutputStubs
{
public:
	LONG Refs = 0;
	DXGI_OUTPUT_DESC Desc = {};

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC *desc) override;

protected:
	void Note(const char *) override
	{
	}
};

class FakeDxgiAdapter : public FakeDxgiAdapterStubs
{
public:
	LONG Refs = 0;
	DXGI_ADAPTER_DESC Desc = {};
	std::vector<std::unique_ptr<FakeDxgiOutput>> Outputs;
	int Interfaces = 4;               // answers IDXGIAdapter1 up to this one

	// An output with that name and desktop rectangle.
	FakeDxgiOutput *AddOutput(const wchar_t *name, RECT desktop, BOOL attached = TRUE);

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput **output) override;
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC *desc) override;

protected:
	void Note(const char *) override
	{
	}
};

class FakeDxgiFactory;

// A swap chain of the fake factory, holding its device: one back buffer
// (a texture of the fake device) that ResizeBuffers makes anew. With its
// last reference it lets its back buffer and device go and is marked
// released; the factory keeps it, and counts every call that reaches it
// after that.
class FakeDxgiSwapChain : public FakeDxgiSwapChainStubs
{
public:
	FakeDxgiSwapChain(FakeDxgiFactory *factory, FakeD3D11Device *device, const DXGI_SWAP_CHAIN_DESC1 &desc,
	                  BOOL windowed);

	LONG Refs = 1;
	int Released = 0;
	FakeDxgiFactory *Factory;
	FakeD3D11Device *Device;
	DXGI_SWAP_CHAIN_DESC1 Desc;
	BOOL Windowed;
	FakeD3D11Object *BackBuffer = nullptr;
	HRESULT PresentResult = S_OK;     // what Present answers
	int FailGetBuffer = 0;            // GetBuffer fails while set

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override;
	HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID iid, void **surface) override;
	// Full screen is refused behind another window: the swap chain stays
	// windowed and the answer is the factory's SwitchRefusal.
	HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL fullscreen, IDXGIOutput *output) override;
	HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL *fullscreen, IDXGIOutput **output) override;
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC *desc) override;
	// Refused while the back buffer is still held elsewhere, as DXGI does.
	HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
	                                        UINT flags) override;
	// The first output of the factory's first adapter.
	HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput **output) override;

protected:
	void Note(const char *method) override;

private:
	void MakeBackBuffer(void);
	// Counts a call on it once released.
	void Touch(void);
};

class FakeDxgiFactory : public FakeDxgiFactoryStubs
{
public:
	LONG Refs = 0;
	std::vector<std::unique_ptr<FakeDxgiAdapter>> Adapters;
	int HasFactory6 = 1;
	// The factory's calls and those of the swap chains it made.
	std::vector<FakeCall> Calls;
	HRESULT SwapChainResult = S_OK;   // what CreateSwapChainForHwnd answers
	// Another window is in front: a swap chain asked for in full screen is
	// made windowed and CreateSwapChainForHwnd answers DXGI_STATUS_OCCLUDED.
	int Occluded = 0;
	// What SetFullscreenState answers when it refuses full screen behind
	// another window: an error, or DXGI_STATUS_MODE_CHANGE_IN_PROGRESS, a
	// success code.
	HRESULT SwitchRefusal = DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
	int FailResizes = 0;              // the next this many ResizeBuffers of its swap chains fail
	int MadeSwapChains = 0;           // swap chains made
	int ReleasedSwapChains = 0;       // swap chains freed by their last reference
	int LiveSwapChains = 0;           // swap chains made and not yet freed
	int CallsOnReleased = 0;          // calls that reached one of its swap chains after its last reference
	int Presented = 0;                // presents of its swap chains that succeeded
	// Every swap chain made with it, the released ones too.
	std::vector<std::unique_ptr<FakeDxgiSwapChain>> SwapChains;

	FakeDxgiAdapter *AddAdapter(const wchar_t *description);

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
	ULONG STDMETHODCALLTYPE AddRef(void) override;
	ULONG STDMETHODCALLTYPE Release(void) override;
	HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter **adapter) override;
	HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid,
	                                                     void **adapter) override;
	HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override;
	HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown *device, HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
	                                                 const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullscreen,
	                                                 IDXGIOutput *output, IDXGISwapChain1 **swapChain) override;

protected:
	void Note(const char *method) override;
};

// What the fake "d3d11.dll" and "dxgi.dll" hold and answer.
struct FakeD3D11System
{
	int HasD3D11Dll = 1;
	int HasDxgiDll = 1;
	// Each factory entry point: present, and the result of a call.
	int HasCreateFactory2 = 1, HasCreateFactory1 = 1, HasCreateFactory = 1, HasCreateDevice = 1;
	HRESULT Factory2Result = S_OK, Factory1Result = S_OK, FactoryResult = S_OK, CreateDeviceResult = S_OK;
	FakeDxgiFactory Factory;
	FakeD3D11Device Device;
	std::vector<std::string> Events;   // "load d3d11.dll", "free dxgi.dll", "CreateDXGIFactory2", ...
	IDXGIAdapter *DeviceAdapter = nullptr; // the adapter D3D11CreateDevice was given
	UINT DeviceFlags = 0;
	std::vector<D3D_FEATURE_LEVEL> RequestedLevels;
};

// While it lives, "d3d11.dll" and "dxgi.dll" are the fakes of `system`;
// every other DLL is the system's.
class FakeD3D11Loader
{
public:
	explicit FakeD3D11Loader(FakeD3D11System *system);
	~FakeD3D11Loader();
};

#endif
