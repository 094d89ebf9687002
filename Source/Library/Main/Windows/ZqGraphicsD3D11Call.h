// ZqGraphicsD3D11Call.h
// The Direct3D 11 back end's call layer: the only code that touches a
// Direct3D 11 or DXGI interface. It loads "d3d11.dll" and "dxgi.dll",
// creates the factory and the device, and wraps every method the back end
// calls in a thin function that passes the method's result through and
// never logs.
//
// A wrapper whose name ends in _Async takes one more argument, the
// loading-thread flag. With the flag clear it is the plain call; with it set
// the call is handed to the main thread as a MainThreadRequest and the
// loading thread waits for its result (-1 when the queue refuses it).
//
// The create wrappers of the counted kinds add 1 to the kind's live count
// when the method succeeds; the release wrappers subtract 1 before they call
// Release. Only the main thread changes the counts.

#ifndef ZQ_GRAPHICSD3D11CALL_H
#define ZQ_GRAPHICSD3D11CALL_H

#include "ZqWinAPI.h"

#include <d3d11.h>
#include <dxgi1_6.h>

#include <stdint.h>

// ---------------------------------------------------------------------------
// The platform objects

struct D3D11PlatformObjects
{
	HMODULE D3D11Dll;
	HMODULE DxgiDll;
	IDXGIDevice1 *DxgiDevice;       // queried from the device
	IDXGIAdapter *Adapter;          // the adapter the device runs on
	IDXGIAdapter1 *Adapter1;        // each queried from the one before; kept, not used
	IDXGIAdapter2 *Adapter2;
	IDXGIAdapter3 *Adapter3;
	IDXGIAdapter4 *Adapter4;
	IDXGIFactory *Factory;          // every factory call goes here
	IDXGIFactory1 *Factory1;        // Factory itself when made by CreateDXGIFactory1; never released alone
	IDXGIFactory2 *Factory2;        // Factory itself when made by CreateDXGIFactory2; never released alone
	IDXGIFactory6 *Factory6;        // queried from the factory; NULL when it has none
	ID3D11Device *Device;
	ID3D11DeviceContext *Context;   // the immediate context
	int32_t FeatureLevel;           // D3D_FEATURE_LEVEL the device got
	int32_t AdapterIndex;           // the adapter chosen last; a re-creation starts from it
};

extern D3D11PlatformObjects D3D11Platform;

// The kinds of live object, in the order of the count dump.
enum D3D11ObjectKind
{
	D3D11_OBJECT_BUFFER = 0,
	D3D11_OBJECT_TEXTURE1D,       // nothing makes one; stays 0
	D3D11_OBJECT_TEXTURE2D,
	D3D11_OBJECT_TEXTURE3D,
	D3D11_OBJECT_SHADER_RESOURCE_VIEW,
	D3D11_OBJECT_RENDER_TARGET_VIEW,
	D3D11_OBJECT_DEPTH_STENCIL_VIEW,
	D3D11_OBJECT_INPUT_LAYOUT,
	D3D11_OBJECT_VERTEX_SHADER,
	D3D11_OBJECT_GEOMETRY_SHADER, // geometry shaders are not counted; stays 0
	D3D11_OBJECT_PIXEL_SHADER,
	D3D11_OBJECT_BLEND_STATE,
	D3D11_OBJECT_DEPTH_STENCIL_STATE,
	D3D11_OBJECT_RASTERIZER_STATE,
	D3D11_OBJECT_SAMPLER_STATE,
	D3D11_OBJECT_KIND_COUNT
};

struct D3D11LiveObjectCounts
{
	int32_t Counts[D3D11_OBJECT_KIND_COUNT];
};

extern D3D11LiveObjectCounts D3D11LiveObjects;

// The draw calls handed to the context (Draw and DrawIndexed) since the
// process started: the frame benchmark reads how many a frame costs.
extern uint64_t D3D11DrawCallCount;
// The swap-chain presents since the process started, likewise.
extern uint64_t D3D11PresentCallCount;

// ---------------------------------------------------------------------------
// Libraries, factory and device

// "d3d11.dll": 0, or -1 when it cannot be loaded.
int D3D11_LoadDll(void);
// "dxgi.dll": 0, or -1 (with "d3d11.dll" freed as well). log: write the
// step to the log.
int D3D11_Dxgi_LoadDll(int log);
int D3D11_Dxgi_FreeDll(int log);
int D3D11_FreeDll(void);
// Makes the factory: CreateDXGIFactory2, then 1, then the first one; then
// asks it for IDXGIFactory6. -1 when no factory can be made.
int D3D11_Dxgi_CreateFactory(int log);
int D3D11_Dxgi_ReleaseFactory(void);
// Creates the device on the adapter that shows the main window; 0 or -1
// with everything it made released. The factory and the adapter records
// must exist.
int D3D11_Api_CreateDevice(void);
// Releases the context, the device, the adapters and the factory.
int D3D11_Dev_ReleaseAll(void);
// Writes the live counts to the log.
int D3D11_DumpObjectCounts(void);

struct D3D11AdapterRecord;
// The adapter that shows the window rectangle (screen coordinates): the
// current one when one of its outputs holds the rectangle, else the first
// adapter with such an output, else the adapter whose desktop overlaps the
// rectangle most; current when none overlaps it.
int D3D11_ChooseAdapter(const D3D11AdapterRecord *adapters, int count, int current, const RECT *window);

// ---------------------------------------------------------------------------
// Device wrappers

int D3D11_Dev_IsCreated(void);
HRESULT D3D11_Dev_CheckFormatSupport(DXGI_FORMAT format, UINT *support);
HRESULT D3D11_Dev_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state);
HRESULT D3D11_Dev_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                               ID3D11Buffer **buffer);
HRESULT D3D11_Dev_CreateBuffer_Async(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                     ID3D11Buffer **buffer, int loadingThread);
HRESULT D3D11_Dev_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc, ID3D11DepthStencilState **state);
HRESULT D3D11_Dev_CreateDepthStencilView(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                         ID3D11DepthStencilView **view);
HRESULT D3D11_Dev_CreateDepthStencilView_Async(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                               ID3D11DepthStencilView **view, int loadingThread);
HRESULT D3D11_Dev_CreateGeometryShader(const void *code, SIZE_T size, ID3D11GeometryShader **shader);
HRESULT D3D11_Dev_CreateGeometryShader_Async(const void *code, SIZE_T size, ID3D11GeometryShader **shader,
                                             int loadingThread);
HRESULT D3D11_Dev_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code,
                                    SIZE_T size, ID3D11InputLayout **layout);
HRESULT D3D11_Dev_CreatePixelShader(const void *code, SIZE_T size, ID3D11PixelShader **shader);
HRESULT D3D11_Dev_CreatePixelShader_Async(const void *code, SIZE_T size, ID3D11PixelShader **shader,
                                          int loadingThread);
HRESULT D3D11_Dev_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **state);
HRESULT D3D11_Dev_CreateRenderTargetView(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                         ID3D11RenderTargetView **view);
HRESULT D3D11_Dev_CreateRenderTargetView_Async(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                               ID3D11RenderTargetView **view, int loadingThread);
HRESULT D3D11_Dev_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **state);
HRESULT D3D11_Dev_CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                           ID3D11ShaderResourceView **view);
HRESULT D3D11_Dev_CreateShaderResourceView_Async(ID3D11Resource *resource,
                                                 const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                 ID3D11ShaderResourceView **view, int loadingThread);
HRESULT D3D11_Dev_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                  ID3D11Texture2D **texture);
HRESULT D3D11_Dev_CreateTexture2D_Async(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                        ID3D11Texture2D **texture, int loadingThread);
HRESULT D3D11_Dev_CreateTexture3D_Async(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                        ID3D11Texture3D **texture, int loadingThread);
HRESULT D3D11_Dev_CreateVertexShader(const void *code, SIZE_T size, ID3D11VertexShader **shader);
HRESULT D3D11_Dev_CreateVertexShader_Async(const void *code, SIZE_T size, ID3D11VertexShader **shader,
                                           int loadingThread);
// The sample count (in and out) lowered until both the format and a 16-bit
// depth buffer support it, and the quality (in and out) clamped to the
// levels of that count. With exact set, -1 and quality 0 instead of
// lowering the count.
int D3D11_Dev_CheckMultisampleParams(DXGI_FORMAT format, int *samples, int *quality, int exact);
int D3D11_Dev_CheckMultisampleParams_Async(DXGI_FORMAT format, int *samples, int *quality, int exact,
                                           int loadingThread);

// ---------------------------------------------------------------------------
// Immediate-context wrappers

void D3D11_Ctx_CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void D3D11_Ctx_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil);
void D3D11_Ctx_ClearDepthStencilView_Async(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil,
                                           int loadingThread);
void D3D11_Ctx_ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT color[4]);
void D3D11_Ctx_ClearRenderTargetView_Async(ID3D11RenderTargetView *view, const FLOAT color[4], int loadingThread);
void D3D11_Ctx_CopyResource(ID3D11Resource *destination, ID3D11Resource *source);
void D3D11_Ctx_CopySubresourceRegion(ID3D11Resource *destination, UINT destinationSub, UINT x, UINT y, UINT z,
                                     ID3D11Resource *source, UINT sourceSub, const D3D11_BOX *box);
void D3D11_Ctx_DSSetShader(ID3D11DomainShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void D3D11_Ctx_Draw(UINT count, UINT start);
void D3D11_Ctx_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
void D3D11_Ctx_GSSetShader(ID3D11GeometryShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void D3D11_Ctx_GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView *const *views);
void D3D11_Ctx_HSSetShader(ID3D11HullShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void D3D11_Ctx_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset);
void D3D11_Ctx_IASetInputLayout(ID3D11InputLayout *layout);
void D3D11_Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
void D3D11_Ctx_IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers, const UINT *strides,
                                  const UINT *offsets);
HRESULT D3D11_Ctx_Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE *mapped);
HRESULT D3D11_Ctx_Map_Async(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                            D3D11_MAPPED_SUBRESOURCE *mapped, int loadingThread);
// Unmap has only this form; the main thread calls it with the flag clear.
void D3D11_Ctx_Unmap_Async(ID3D11Resource *resource, UINT subresource, int loadingThread);
void D3D11_Ctx_OMSetBlendState(ID3D11BlendState *state, const FLOAT factor[4], UINT sampleMask);
void D3D11_Ctx_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT stencilRef);
// The views the device has bound, each with a reference the caller
// releases; all null without a context.
void D3D11_Ctx_OMGetRenderTargets(UINT count, ID3D11RenderTargetView **views, ID3D11DepthStencilView **depth);
void D3D11_Ctx_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views, ID3D11DepthStencilView *depth);
void D3D11_Ctx_PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers);
void D3D11_Ctx_PSSetSamplers(UINT start, UINT count, ID3D11SamplerState *const *samplers);
void D3D11_Ctx_PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void D3D11_Ctx_PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView *const *views);
void D3D11_Ctx_RSSetState(ID3D11RasterizerState *state);
void D3D11_Ctx_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports);
void D3D11_Ctx_ResolveSubresource(ID3D11Resource *destination, UINT destinationSub, ID3D11Resource *source,
                                  UINT sourceSub, DXGI_FORMAT format);
void D3D11_Ctx_UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box, const void *data,
                                 UINT rowPitch, UINT depthPitch);
void D3D11_Ctx_UpdateSubresource_Async(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                       const void *data, UINT rowPitch, UINT depthPitch, int loadingThread);
void D3D11_Ctx_VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers);
void D3D11_Ctx_VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void D3D11_Ctx_VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView *const *views);

// ---------------------------------------------------------------------------
// DXGI and resource wrappers

int D3D11_Dxgi_HasFactory(void);
int D3D11_Dxgi_HasFactory6(void);
HRESULT D3D11_Dxgi_EnumAdapters(UINT index, IDXGIAdapter **adapter);
HRESULT D3D11_Dxgi_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid,
                                              void **adapter);
HRESULT D3D11_Dxgi_MakeWindowAssociation(HWND window, UINT flags);
HRESULT D3D11_Dxgi_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **swapChain);
HRESULT D3D11_Dxgi_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
                                          const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullscreen, IDXGIOutput *output,
                                          IDXGISwapChain1 **swapChain);
HRESULT D3D11_Adapter_GetDesc(IDXGIAdapter *adapter, DXGI_ADAPTER_DESC *desc);
HRESULT D3D11_Adapter_EnumOutputs(IDXGIAdapter *adapter, UINT index, IDXGIOutput **output);
HRESULT D3D11_Output_GetDesc(IDXGIOutput *output, DXGI_OUTPUT_DESC *desc);
HRESULT D3D11_Output_WaitForVBlank(IDXGIOutput *output);
// Counted as a 2D texture.
HRESULT D3D11_SwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT index, ID3D11Texture2D **texture);
HRESULT D3D11_SwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **output);
HRESULT Com_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc);
HRESULT D3D11_SwapChain_Present(IDXGISwapChain *swapChain, UINT syncInterval, UINT flags);
HRESULT D3D11_SwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                      DXGI_FORMAT format, UINT flags);
HRESULT D3D11_SwapChain_SetFullscreenState(IDXGISwapChain *swapChain, BOOL fullscreen, IDXGIOutput *output);
HRESULT D3D11_SwapChain_GetFullscreenState(IDXGISwapChain *swapChain, BOOL *fullscreen);
void D3D11_Texture2D_GetDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc);
void D3D11_RenderTargetView_GetDesc(ID3D11RenderTargetView *view, D3D11_RENDER_TARGET_VIEW_DESC *desc);
void D3D11_View_GetResource(ID3D11View *view, ID3D11Resource **resource);

// ---------------------------------------------------------------------------
// Release wrappers: the kind's count down by 1, then Release; a NULL object
// is ignored. Each returns 0.

int D3D11_BlendState_Release(ID3D11BlendState *state);
int D3D11_Buffer_Release(ID3D11Buffer *buffer);
int D3D11_Buffer_Release_Async(ID3D11Buffer *buffer, int loadingThread);
int D3D11_DepthStencilState_Release(ID3D11DepthStencilState *state);
int D3D11_DepthStencilView_Release(ID3D11DepthStencilView *view);
int D3D11_DepthStencilView_Release_Async(ID3D11DepthStencilView *view, int loadingThread);
int D3D11_GeometryShader_Release(ID3D11GeometryShader *shader);
int D3D11_GeometryShader_Release_Async(ID3D11GeometryShader *shader, int loadingThread);
int D3D11_InputLayout_Release(ID3D11InputLayout *layout);
int D3D11_PixelShader_Release(ID3D11PixelShader *shader);
int D3D11_PixelShader_Release_Async(ID3D11PixelShader *shader, int loadingThread);
int D3D11_RasterizerState_Release(ID3D11RasterizerState *state);
int D3D11_RenderTargetView_Release(ID3D11RenderTargetView *view);
int D3D11_SamplerState_Release(ID3D11SamplerState *state);
int D3D11_ShaderResourceView_Release(ID3D11ShaderResourceView *view);
int D3D11_Texture2D_Release(ID3D11Texture2D *texture);
int D3D11_Texture2D_Release_Async(ID3D11Texture2D *texture, int loadingThread);
int D3D11_Texture3D_Release(ID3D11Texture3D *texture);
int D3D11_Texture3D_Release_Async(ID3D11Texture3D *texture, int loadingThread);
int D3D11_VertexShader_Release(ID3D11VertexShader *shader);
int D3D11_VertexShader_Release_Async(ID3D11VertexShader *shader, int loadingThread);
// Any interface, not counted (swap chains, outputs, adapters, ...).
int Com_Release(IUnknown *object);

#endif
