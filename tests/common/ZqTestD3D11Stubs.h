// ZqTestD3D11Stubs.h
// Base classes of the Direct3D 11 and DXGI fakes (ZqTestD3D11.h): every
// method of each interface, answering as an object that cannot do it
// (E_NOTIMPL, 0, nothing) and noting its name. A fake derives from one and
// answers the methods its tests need itself; IUnknown's three methods are
// always its own.

#ifndef ZQ_TEST_D3D11_STUBS_H
#define ZQ_TEST_D3D11_STUBS_H

#include "ZqWinAPI.h"

#include <d3d11.h>
#include <dxgi1_6.h>

// Gives each Direct3D 11 and DXGI fake a full set of virtual methods, so that a class deriving
// from one of these bases can be instantiated after writing just IUnknown and the calls its tests
// look at. A call arrives through the COM interface pointer and is dispatched either to the fake's
// override or to the stub here, which passes its own name to Note and returns a fixed answer. Note
// is pure, so the deriving class decides whether the name is kept or dropped. The stubs hold no
// state and write through none of their pointer arguments. As Note lives in the deriving class, a
// stub must not be called from a base constructor or destructor.
class FakeD3D11DeviceStubs : public ID3D11Device
{
protected:
	// Called by every method the fake does not answer itself.
	virtual void Note(const char *method) = 0;

public:
	// FakeD3D11Device overrides this one, so the body here serves a fake that leaves buffers out.
	// The signature has to match the SDK's exactly, calling convention included; `override` turns
	// a mismatch into a compile error instead of a second, unrelated method beside a still pure
	// one.
	HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC *, const D3D11_SUBRESOURCE_DATA *,
	                                       ID3D11Buffer **) override
	{
		// The text must be spelled exactly like the method. It is the only thing that tells one
		// stub from another once noted, and lookups such as the context's CallsOf and CountOf go
		// by that string, so a typo would show up as a call that never happened.
		Note("CreateBuffer");
		// E_NOTIMPL is a failure code, so SUCCEEDED is false and FAILED is true. The out pointer
		// keeps whatever the caller had in it, so a caller has to go by the result and not by a
		// null test on a pointer it did not clear first.
		return E_NOTIMPL;
	}
	// FakeD3D11Device has no answer of its own for 1D textures, so with that fake the call ends
	// here: the name is noted, no object is made and LiveObjects has nothing to count.
	HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC *, const D3D11_SUBRESOURCE_DATA *,
	                                          ID3D11Texture1D **) override
	{
		Note("CreateTexture1D");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC *, const D3D11_SUBRESOURCE_DATA *,
	                                          ID3D11Texture2D **) override
	{
		Note("CreateTexture2D");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC *, const D3D11_SUBRESOURCE_DATA *,
	                                          ID3D11Texture3D **) override
	{
		Note("CreateTexture3D");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource *,
	                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC *, ID3D11ShaderResourceView **) override
	{
		Note("CreateShaderResourceView");
		return E_NOTIMPL;
	}
	// Unordered access views are not among the interfaces FakeD3D11Object implements, so a fake
	// that wants to answer this needs a new object type or another base on that class, not just an
	// override.
	HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource *,
	                                                    const D3D11_UNORDERED_ACCESS_VIEW_DESC *, ID3D11UnorderedAccessView **) override
	{
		Note("CreateUnorderedAccessView");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource *, const D3D11_RENDER_TARGET_VIEW_DESC *,
	                                                 ID3D11RenderTargetView **) override
	{
		Note("CreateRenderTargetView");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource *, const D3D11_DEPTH_STENCIL_VIEW_DESC *,
	                                                 ID3D11DepthStencilView **) override
	{
		Note("CreateDepthStencilView");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *, UINT, const void *, SIZE_T,
	                                            ID3D11InputLayout **) override
	{
		Note("CreateInputLayout");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateVertexShader(const void *, SIZE_T, ID3D11ClassLinkage *,
	                                             ID3D11VertexShader **) override
	{
		Note("CreateVertexShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void *, SIZE_T, ID3D11ClassLinkage *,
	                                               ID3D11GeometryShader **) override
	{
		Note("CreateGeometryShader");
		return E_NOTIMPL;
	}
	// Noted under its own full name. A fake that overrides CreateGeometryShader, as
	// FakeD3D11Device does, does not catch this variant, and a count of "CreateGeometryShader"
	// does not include it.
	HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void *, SIZE_T,
	                                                               const D3D11_SO_DECLARATION_ENTRY *, UINT, const UINT *, UINT, UINT, ID3D11ClassLinkage *, ID3D11GeometryShader **) override
	{
		Note("CreateGeometryShaderWithStreamOutput");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreatePixelShader(const void *, SIZE_T, ID3D11ClassLinkage *,
	                                            ID3D11PixelShader **) override
	{
		Note("CreatePixelShader");
		return E_NOTIMPL;
	}
	// Hull, domain and compute shaders all fail here for FakeD3D11Device, which makes vertex,
	// geometry and pixel shaders only. Code under test that treats those stages as optional takes
	// its path without them, whatever feature level the device reports.
	HRESULT STDMETHODCALLTYPE CreateHullShader(const void *, SIZE_T, ID3D11ClassLinkage *,
	                                           ID3D11HullShader **) override
	{
		Note("CreateHullShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateDomainShader(const void *, SIZE_T, ID3D11ClassLinkage *,
	                                             ID3D11DomainShader **) override
	{
		Note("CreateDomainShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateComputeShader(const void *, SIZE_T, ID3D11ClassLinkage *,
	                                              ID3D11ComputeShader **) override
	{
		Note("CreateComputeShader");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage **) override
	{
		Note("CreateClassLinkage");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC *, ID3D11BlendState **) override
	{
		Note("CreateBlendState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *,
	                                                  ID3D11DepthStencilState **) override
	{
		Note("CreateDepthStencilState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC *, ID3D11RasterizerState **) override
	{
		Note("CreateRasterizerState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC *, ID3D11SamplerState **) override
	{
		Note("CreateSamplerState");
		return E_NOTIMPL;
	}
	// With creation refused, a test using this stub has no query object to hand to the context's
	// Begin, End and GetData. Predicates and counters are refused in the same way below.
	HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC *, ID3D11Query **) override
	{
		Note("CreateQuery");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC *, ID3D11Predicate **) override
	{
		Note("CreatePredicate");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC *, ID3D11Counter **) override
	{
		Note("CreateCounter");
		return E_NOTIMPL;
	}
	// No deferred context can be had from here; the one context FakeD3D11Device offers is its own
	// Context member, through GetImmediateContext.
	HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT, ID3D11DeviceContext **) override
	{
		Note("CreateDeferredContext");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE, REFIID, void **) override
	{
		Note("OpenSharedResource");
		return E_NOTIMPL;
	}
	// The support bits behind the second argument are not touched. A caller that ignores the
	// result would test bits left over from its own variable, so it has to take the failure as
	// "format not supported".
	HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT, UINT *) override
	{
		Note("CheckFormatSupport");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT *) override
	{
		Note("CheckMultisampleQualityLevels");
		return E_NOTIMPL;
	}
	// There is no result to check and the structure is not filled in, so a caller sees the values
	// it put there before the call. Zeroing it first makes the answer read as no counters.
	void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO *) override
	{
		Note("CheckCounterInfo");
	}
	// The name, units and description lengths stay as the caller passed them. The usual two
	// passes, one for the lengths and one for the strings, must stop at the failed first pass.
	HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC *, D3D11_COUNTER_TYPE *, UINT *, LPSTR,
	                                       UINT *, LPSTR, UINT *, LPSTR, UINT *) override
	{
		Note("CheckCounter");
		return E_NOTIMPL;
	}
	// Each optional feature asked for fails, and the caller's feature structure is left as it was.
	// That reads as "feature absent" only if the caller checks the result or cleared the structure
	// beforehand.
	HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE, void *, UINT) override
	{
		Note("CheckFeatureSupport");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override
	{
		Note("GetPrivateData");
		return E_NOTIMPL;
	}
	// This is the device's own private data, where debug names are commonly put. The failure is
	// harmless to a caller that ignores it, but the value is not stored, so GetPrivateData cannot
	// give it back.
	HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override
	{
		Note("SetPrivateData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override
	{
		Note("SetPrivateDataInterface");
		return E_NOTIMPL;
	}
	// The one device stub with an answer that looks like a working device: a level has no failure
	// value. It is the same level FakeD3D11Device starts with in its Level field, so code sees
	// 11_0 by default with or without the override.
	D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override
	{
		Note("GetFeatureLevel");
		return D3D_FEATURE_LEVEL_11_0;
	}
	// Zero means that no creation flag is set, so a caller looking for the debug or the
	// single-threaded flag finds neither. FakeD3D11Device does not override this; the flags a test
	// wants to see are those in FakeD3D11System's DeviceFlags.
	UINT STDMETHODCALLTYPE GetCreationFlags() override
	{
		Note("GetCreationFlags");
		return 0;
	}
	// A working device answers S_OK here. E_NOTIMPL is a failure, so code that polls this with
	// FAILED takes the device for lost; a fake whose tests poll it must override it and return
	// S_OK while the device is meant to be alive.
	HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override
	{
		Note("GetDeviceRemovedReason");
		return E_NOTIMPL;
	}
	// Returns nothing and leaves the pointer alone, so a caller has no sign of failure except its
	// own null check on a pointer it cleared before the call. A fake that has a context must
	// override this, as FakeD3D11Device does.
	void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext **) override
	{
		Note("GetImmediateContext");
	}
	// Set fails and Get answers 0, so the pair agrees: no exception mode was accepted and none is
	// in force.
	HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT) override
	{
		Note("SetExceptionMode");
		return E_NOTIMPL;
	}
	UINT STDMETHODCALLTYPE GetExceptionMode() override
	{
		Note("GetExceptionMode");
		return 0;
	}
};

// Most context methods return void, so unlike with the device a caller cannot tell that nothing
// was done; the noted name is the only trace. The base is plain ID3D11DeviceContext, so the
// methods added by later context interfaces are not here. A state call that a fake leaves to these
// stubs is noted without its arguments, as Note takes just the name.
class FakeD3D11ContextStubs : public ID3D11DeviceContext
{
protected:
	// Called by every method the fake does not answer itself.
	virtual void Note(const char *method) = 0;

public:
	// The device pointer is not written and no reference is added. A caller that releases the
	// result must have set the pointer to null first, or it releases whatever the variable held.
	void STDMETHODCALLTYPE GetDevice(ID3D11Device **) override
	{
		Note("GetDevice");
	}
	HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override
	{
		Note("GetPrivateData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override
	{
		Note("SetPrivateData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override
	{
		Note("SetPrivateDataInterface");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE VSSetConstantBuffers(UINT, UINT, ID3D11Buffer *const *) override
	{
		Note("VSSetConstantBuffers");
	}
	void STDMETHODCALLTYPE PSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView *const *) override
	{
		Note("PSSetShaderResources");
	}
	// FakeD3D11Context overrides VSSetShader but not this one, so a pixel shader change is noted
	// by name alone: a test can count the changes or place them among other calls, not see which
	// shader was bound.
	void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader *, ID3D11ClassInstance *const *, UINT) override
	{
		Note("PSSetShader");
	}
	void STDMETHODCALLTYPE PSSetSamplers(UINT, UINT, ID3D11SamplerState *const *) override
	{
		Note("PSSetSamplers");
	}
	void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader *, ID3D11ClassInstance *const *, UINT) override
	{
		Note("VSSetShader");
	}
	void STDMETHODCALLTYPE DrawIndexed(UINT, UINT, INT) override
	{
		Note("DrawIndexed");
	}
	void STDMETHODCALLTYPE Draw(UINT, UINT) override
	{
		Note("Draw");
	}
	// The mapped structure stays unwritten, so pData must not be used after this failure. A fake
	// that accepts writes has to override Map and Unmap as a pair, since the bytes written between
	// the two need storage that this base does not have.
	HRESULT STDMETHODCALLTYPE Map(ID3D11Resource *, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE *) override
	{
		Note("Map");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE Unmap(ID3D11Resource *, UINT) override
	{
		Note("Unmap");
	}
	void STDMETHODCALLTYPE PSSetConstantBuffers(UINT, UINT, ID3D11Buffer *const *) override
	{
		Note("PSSetConstantBuffers");
	}
	void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout *) override
	{
		Note("IASetInputLayout");
	}
	void STDMETHODCALLTYPE IASetVertexBuffers(UINT, UINT, ID3D11Buffer *const *, const UINT *, const UINT *) override
	{
		Note("IASetVertexBuffers");
	}
	void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer *, DXGI_FORMAT, UINT) override
	{
		Note("IASetIndexBuffer");
	}
	// Instanced and indirect draws are noted under their own names and go no further.
	// FakeD3D11Context overrides Draw and DrawIndexed alone, so a count of "DrawIndexed" does not
	// include these, and they add no entry to its DrawnIndices.
	void STDMETHODCALLTYPE DrawIndexedInstanced(UINT, UINT, UINT, INT, UINT) override
	{
		Note("DrawIndexedInstanced");
	}
	void STDMETHODCALLTYPE DrawInstanced(UINT, UINT, UINT, UINT) override
	{
		Note("DrawInstanced");
	}
	void STDMETHODCALLTYPE GSSetConstantBuffers(UINT, UINT, ID3D11Buffer *const *) override
	{
		Note("GSSetConstantBuffers");
	}
	// Noted by name without the shader, so unbinding with null and binding a real one look the
	// same in the record.
	void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader *, ID3D11ClassInstance *const *, UINT) override
	{
		Note("GSSetShader");
	}
	void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) override
	{
		Note("IASetPrimitiveTopology");
	}
	void STDMETHODCALLTYPE VSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView *const *) override
	{
		Note("VSSetShaderResources");
	}
	void STDMETHODCALLTYPE VSSetSamplers(UINT, UINT, ID3D11SamplerState *const *) override
	{
		Note("VSSetSamplers");
	}
	// Begin and End leave no timing or counter state behind, so GetData below has nothing to
	// answer from.
	void STDMETHODCALLTYPE Begin(ID3D11Asynchronous *) override
	{
		Note("Begin");
	}
	void STDMETHODCALLTYPE End(ID3D11Asynchronous *) override
	{
		Note("End");
	}
	// The answer is E_NOTIMPL, neither S_OK nor the S_FALSE that means "not ready yet". A loop
	// that waits while the result is S_FALSE ends at once with its data unwritten, whereas one
	// that waits until the result is S_OK would never end.
	HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous *, void *, UINT, UINT) override
	{
		Note("GetData");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE SetPredication(ID3D11Predicate *, WINBOOL) override
	{
		Note("SetPredication");
	}
	void STDMETHODCALLTYPE GSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView *const *) override
	{
		Note("GSSetShaderResources");
	}
	void STDMETHODCALLTYPE GSSetSamplers(UINT, UINT, ID3D11SamplerState *const *) override
	{
		Note("GSSetSamplers");
	}
	// A fake that also answers OMGetRenderTargets has to override this and remember the views,
	// because the two share state and this base keeps none. FakeD3D11Context does so with
	// BoundViews and BoundDepth.
	void STDMETHODCALLTYPE OMSetRenderTargets(UINT, ID3D11RenderTargetView *const *,
	                                          ID3D11DepthStencilView *) override
	{
		Note("OMSetRenderTargets");
	}
	// Binding targets through this call does not reach an override of OMSetRenderTargets: the two
	// are separate virtual methods and neither stub calls the other. The targets such an override
	// remembers therefore stay those of the last plain OMSetRenderTargets.
	void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView *const *,
	                                                                 ID3D11DepthStencilView *, UINT, UINT, ID3D11UnorderedAccessView *const *, const UINT *) override
	{
		Note("OMSetRenderTargetsAndUnorderedAccessViews");
	}
	// The blend factor and sample mask are dropped along with the state object. Blend,
	// depth-stencil, rasterizer and scissor settings all come to these stubs in FakeD3D11Context,
	// so its record shows when they were set, not to what.
	void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState *, const FLOAT [4], UINT) override
	{
		Note("OMSetBlendState");
	}
	void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState *, UINT) override
	{
		Note("OMSetDepthStencilState");
	}
	void STDMETHODCALLTYPE SOSetTargets(UINT, ID3D11Buffer *const *, const UINT *) override
	{
		Note("SOSetTargets");
	}
	void STDMETHODCALLTYPE DrawAuto() override
	{
		Note("DrawAuto");
	}
	void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer *, UINT) override
	{
		Note("DrawIndexedInstancedIndirect");
	}
	void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer *, UINT) override
	{
		Note("DrawInstancedIndirect");
	}
	void STDMETHODCALLTYPE Dispatch(UINT, UINT, UINT) override
	{
		Note("Dispatch");
	}
	void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer *, UINT) override
	{
		Note("DispatchIndirect");
	}
	void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState *) override
	{
		Note("RSSetState");
	}
	void STDMETHODCALLTYPE RSSetViewports(UINT, const D3D11_VIEWPORT *) override
	{
		Note("RSSetViewports");
	}
	void STDMETHODCALLTYPE RSSetScissorRects(UINT, const D3D11_RECT *) override
	{
		Note("RSSetScissorRects");
	}
	// Overridden in FakeD3D11Context, where the destination, position and box are noted as well.
	// This body drops them all.
	void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource *, UINT, UINT, UINT, UINT, ID3D11Resource *,
	                                             UINT, const D3D11_BOX *) override
	{
		Note("CopySubresourceRegion");
	}
	// A whole-resource copy is just noted; it is not forwarded to CopySubresourceRegion. With
	// FakeD3D11Context, which overrides only the region copy, the destination's texels stay as
	// they were after this call, even while KeepPixels is set.
	void STDMETHODCALLTYPE CopyResource(ID3D11Resource *, ID3D11Resource *) override
	{
		Note("CopyResource");
	}
	void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource *, UINT, const D3D11_BOX *, const void *, UINT,
	                                         UINT) override
	{
		Note("UpdateSubresource");
	}
	void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer *, UINT, ID3D11UnorderedAccessView *) override
	{
		Note("CopyStructureCount");
	}
	// In a parameter list `const FLOAT [4]` is a plain pointer to the first component, so the 4 is
	// not checked by the compiler, and an override may spell it either way.
	void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView *, const FLOAT [4]) override
	{
		Note("ClearRenderTargetView");
	}
	void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView *, const UINT [4]) override
	{
		Note("ClearUnorderedAccessViewUint");
	}
	void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView *, const FLOAT [4]) override
	{
		Note("ClearUnorderedAccessViewFloat");
	}
	void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView *, UINT, FLOAT, UINT8) override
	{
		Note("ClearDepthStencilView");
	}
	// No lower mip level is computed; the name is all that comes of the call.
	void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView *) override
	{
		Note("GenerateMips");
	}
	// The value is not kept. After setting a minimum of 2.0, GetResourceMinLOD still answers 0,
	// which is also the default of a real resource, so a test cannot check the setting by reading
	// it back.
	void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource *, FLOAT) override
	{
		Note("SetResourceMinLOD");
	}
	FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource *) override
	{
		Note("GetResourceMinLOD");
		return 0;
	}
	void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource *, UINT, ID3D11Resource *, UINT, DXGI_FORMAT) override
	{
		Note("ResolveSubresource");
	}
	// FakeD3D11DeviceStubs refuses deferred contexts and FinishCommandList fails below, so these
	// fakes produce no command list to pass here.
	void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList *, WINBOOL) override
	{
		Note("ExecuteCommandList");
	}
	void STDMETHODCALLTYPE HSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView *const *) override
	{
		Note("HSSetShaderResources");
	}
	void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader *, ID3D11ClassInstance *const *, UINT) override
	{
		Note("HSSetShader");
	}
	void STDMETHODCALLTYPE HSSetSamplers(UINT, UINT, ID3D11SamplerState *const *) override
	{
		Note("HSSetSamplers");
	}
	void STDMETHODCALLTYPE HSSetConstantBuffers(UINT, UINT, ID3D11Buffer *const *) override
	{
		Note("HSSetConstantBuffers");
	}
	void STDMETHODCALLTYPE DSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView *const *) override
	{
		Note("DSSetShaderResources");
	}
	void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader *, ID3D11ClassInstance *const *, UINT) override
	{
		Note("DSSetShader");
	}
	void STDMETHODCALLTYPE DSSetSamplers(UINT, UINT, ID3D11SamplerState *const *) override
	{
		Note("DSSetSamplers");
	}
	void STDMETHODCALLTYPE DSSetConstantBuffers(UINT, UINT, ID3D11Buffer *const *) override
	{
		Note("DSSetConstantBuffers");
	}
	void STDMETHODCALLTYPE CSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView *const *) override
	{
		Note("CSSetShaderResources");
	}
	void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView *const *,
	                                                 const UINT *) override
	{
		Note("CSSetUnorderedAccessViews");
	}
	void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader *, ID3D11ClassInstance *const *, UINT) override
	{
		Note("CSSetShader");
	}
	void STDMETHODCALLTYPE CSSetSamplers(UINT, UINT, ID3D11SamplerState *const *) override
	{
		Note("CSSetSamplers");
	}
	void STDMETHODCALLTYPE CSSetConstantBuffers(UINT, UINT, ID3D11Buffer *const *) override
	{
		Note("CSSetConstantBuffers");
	}
	// From here to GetPredication and beyond, the state getters return void and fill in nothing.
	// Code that saves the pipeline state, changes it and restores it must clear its arrays before
	// asking: otherwise it would bind and release stray pointers instead of nulls.
	void STDMETHODCALLTYPE VSGetConstantBuffers(UINT, UINT, ID3D11Buffer **) override
	{
		Note("VSGetConstantBuffers");
	}
	void STDMETHODCALLTYPE PSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView **) override
	{
		Note("PSGetShaderResources");
	}
	// The last argument is both input and output, the room in the instance array and then the
	// number returned. It stays at the room the caller gave, so it must not be read as a count of
	// class instances.
	void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader **, ID3D11ClassInstance **, UINT *) override
	{
		Note("PSGetShader");
	}
	void STDMETHODCALLTYPE PSGetSamplers(UINT, UINT, ID3D11SamplerState **) override
	{
		Note("PSGetSamplers");
	}
	void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader **, ID3D11ClassInstance **, UINT *) override
	{
		Note("VSGetShader");
	}
	void STDMETHODCALLTYPE PSGetConstantBuffers(UINT, UINT, ID3D11Buffer **) override
	{
		Note("PSGetConstantBuffers");
	}
	void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout **) override
	{
		Note("IAGetInputLayout");
	}
	// The strides and offsets stay unwritten along with the buffers. FakeD3D11Context remembers
	// its vertex and index buffers for its draws but does not override these getters, so they
	// cannot be read back through the interface.
	void STDMETHODCALLTYPE IAGetVertexBuffers(UINT, UINT, ID3D11Buffer **, UINT *, UINT *) override
	{
		Note("IAGetVertexBuffers");
	}
	void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer **, DXGI_FORMAT *, UINT *) override
	{
		Note("IAGetIndexBuffer");
	}
	void STDMETHODCALLTYPE GSGetConstantBuffers(UINT, UINT, ID3D11Buffer **) override
	{
		Note("GSGetConstantBuffers");
	}
	void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader **, ID3D11ClassInstance **, UINT *) override
	{
		Note("GSGetShader");
	}
	void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY *) override
	{
		Note("IAGetPrimitiveTopology");
	}
	void STDMETHODCALLTYPE VSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView **) override
	{
		Note("VSGetShaderResources");
	}
	void STDMETHODCALLTYPE VSGetSamplers(UINT, UINT, ID3D11SamplerState **) override
	{
		Note("VSGetSamplers");
	}
	void STDMETHODCALLTYPE GetPredication(ID3D11Predicate **, WINBOOL *) override
	{
		Note("GetPredication");
	}
	void STDMETHODCALLTYPE GSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView **) override
	{
		Note("GSGetShaderResources");
	}
	void STDMETHODCALLTYPE GSGetSamplers(UINT, UINT, ID3D11SamplerState **) override
	{
		Note("GSGetSamplers");
	}
	// Neither the views nor the depth view are set to null here, unlike with a real context that
	// has nothing bound. FakeD3D11Context answers this itself from the views last bound.
	void STDMETHODCALLTYPE OMGetRenderTargets(UINT, ID3D11RenderTargetView **, ID3D11DepthStencilView **) override
	{
		Note("OMGetRenderTargets");
	}
	void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView **,
	                                                                 ID3D11DepthStencilView **, UINT, UINT, ID3D11UnorderedAccessView **) override
	{
		Note("OMGetRenderTargetsAndUnorderedAccessViews");
	}
	// All three outputs stay as they were: state, blend factor and sample mask. Restoring them
	// afterwards sets again whatever the caller had initialised them to.
	void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState **, FLOAT [4], UINT *) override
	{
		Note("OMGetBlendState");
	}
	void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState **, UINT *) override
	{
		Note("OMGetDepthStencilState");
	}
	void STDMETHODCALLTYPE SOGetTargets(UINT, ID3D11Buffer **) override
	{
		Note("SOGetTargets");
	}
	void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState **) override
	{
		Note("RSGetState");
	}
	// The count goes in as the room in the array and should come out as the number bound. Here it
	// is unchanged: a caller that passes 16 still reads 16 and would take all sixteen entries,
	// none of them written, for bound viewports. RSGetScissorRects behaves alike.
	void STDMETHODCALLTYPE RSGetViewports(UINT *, D3D11_VIEWPORT *) override
	{
		Note("RSGetViewports");
	}
	void STDMETHODCALLTYPE RSGetScissorRects(UINT *, D3D11_RECT *) override
	{
		Note("RSGetScissorRects");
	}
	void STDMETHODCALLTYPE HSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView **) override
	{
		Note("HSGetShaderResources");
	}
	void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader **, ID3D11ClassInstance **, UINT *) override
	{
		Note("HSGetShader");
	}
	void STDMETHODCALLTYPE HSGetSamplers(UINT, UINT, ID3D11SamplerState **) override
	{
		Note("HSGetSamplers");
	}
	void STDMETHODCALLTYPE HSGetConstantBuffers(UINT, UINT, ID3D11Buffer **) override
	{
		Note("HSGetConstantBuffers");
	}
	void STDMETHODCALLTYPE DSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView **) override
	{
		Note("DSGetShaderResources");
	}
	void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader **, ID3D11ClassInstance **, UINT *) override
	{
		Note("DSGetShader");
	}
	void STDMETHODCALLTYPE DSGetSamplers(UINT, UINT, ID3D11SamplerState **) override
	{
		Note("DSGetSamplers");
	}
	void STDMETHODCALLTYPE DSGetConstantBuffers(UINT, UINT, ID3D11Buffer **) override
	{
		Note("DSGetConstantBuffers");
	}
	void STDMETHODCALLTYPE CSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView **) override
	{
		Note("CSGetShaderResources");
	}
	void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView **) override
	{
		Note("CSGetUnorderedAccessViews");
	}
	void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader **, ID3D11ClassInstance **, UINT *) override
	{
		Note("CSGetShader");
	}
	void STDMETHODCALLTYPE CSGetSamplers(UINT, UINT, ID3D11SamplerState **) override
	{
		Note("CSGetSamplers");
	}
	void STDMETHODCALLTYPE CSGetConstantBuffers(UINT, UINT, ID3D11Buffer **) override
	{
		Note("CSGetConstantBuffers");
	}
	// Just a note in the record: this base has no bindings to reset, and FakeD3D11Context, which
	// does remember buffers, topology and targets, has no override of it. A test that needs them
	// unbound must have the code under test set null explicitly.
	void STDMETHODCALLTYPE ClearState() override
	{
		Note("ClearState");
	}
	// There is no queue to send off; the noted name lets a test check that a flush took place and
	// where it came among the other calls.
	void STDMETHODCALLTYPE Flush() override
	{
		Note("Flush");
	}
	// Answering "immediate" fits how FakeD3D11Device hands its context out, through
	// GetImmediateContext. It is unrelated to the GetType of resources, which reports a dimension
	// through a pointer.
	D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override
	{
		Note("GetType");
		return D3D11_DEVICE_CONTEXT_IMMEDIATE;
	}
	UINT STDMETHODCALLTYPE GetContextFlags() override
	{
		Note("GetContextFlags");
		return 0;
	}
	// Only a deferred context can finish a command list, so failing agrees with the type reported
	// by GetType. The list pointer is not cleared.
	HRESULT STDMETHODCALLTYPE FinishCommandList(WINBOOL, ID3D11CommandList **) override
	{
		Note("FinishCommandList");
		return E_NOTIMPL;
	}
};

// IDXGIObject's methods, which every DXGI stub below starts with.
template <typename Interface> class FakeDxgiObjectStubs : public Interface
{
protected:
	// Called by every method the fake does not answer itself.
	virtual void Note(const char *method) = 0;

public:
	// These four methods are written once in the template and take the vtable slots of whichever
	// interface is passed in. Interface is the newest version a fake supports; as each DXGI
	// version derives from the one before, its pointer also serves for the older ones. The
	// parameter must derive from IDXGIObject, or `override` fails to compile.
	HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override
	{
		Note("SetPrivateData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override
	{
		Note("SetPrivateDataInterface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override
	{
		Note("GetPrivateData");
		return E_NOTIMPL;
	}
	// None of the DXGI fakes overrides this, so the common walk from a device to its adapter and
	// on to the factory that made it does not get through. Code under test has to keep the factory
	// it created instead of looking it up this way.
	HRESULT STDMETHODCALLTYPE GetParent(REFIID, void **) override
	{
		Note("GetParent");
		return E_NOTIMPL;
	}
};

// Built on IDXGIFactory6 so that one object can stand for each factory version up to that one. The
// type alone would let a caller use the newest methods; which versions are offered is for the
// deriving fake's QueryInterface to limit, and FakeDxgiFactory has HasFactory6 for that.
class FakeDxgiFactoryStubs : public FakeDxgiObjectStubs<IDXGIFactory6>
{
public:
	// For a real factory, enumeration ends with DXGI_ERROR_NOT_FOUND. E_NOTIMPL ends a loop that
	// runs while calls succeed, but one that waits for the not-found code alone would not stop, so
	// a fake with adapters must override this.
	HRESULT STDMETHODCALLTYPE EnumAdapters(UINT, IDXGIAdapter **) override
	{
		Note("EnumAdapters");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override
	{
		Note("MakeWindowAssociation");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND *) override
	{
		Note("GetWindowAssociation");
		return E_NOTIMPL;
	}
	// The older way to make a swap chain fails, and FakeDxgiFactory leaves it so: its swap chains
	// come from CreateSwapChainForHwnd alone, and falling back to this call gets none.
	HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown *, DXGI_SWAP_CHAIN_DESC *, IDXGISwapChain **) override
	{
		Note("CreateSwapChain");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter **) override
	{
		Note("CreateSoftwareAdapter");
		return E_NOTIMPL;
	}
	// FakeDxgiFactory overrides EnumAdapters and EnumAdapterByGpuPreference but not this one, so a
	// caller that tries this version has to fall back to one of those to find an adapter.
	HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT, IDXGIAdapter1 **) override
	{
		Note("EnumAdapters1");
		return E_NOTIMPL;
	}
	// Zero is FALSE, which in DXGI means the set of adapters has changed since the factory was
	// made. Code that checks this regularly would make a new factory each time; a fake used with
	// such code needs an override that returns TRUE.
	WINBOOL STDMETHODCALLTYPE IsCurrent() override
	{
		Note("IsCurrent");
		return 0;
	}
	WINBOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override
	{
		Note("IsWindowedStereoEnabled");
		return 0;
	}
	HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown *, HWND, const DXGI_SWAP_CHAIN_DESC1 *,
	                                                 const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *, IDXGIOutput *, IDXGISwapChain1 **) override
	{
		Note("CreateSwapChainForHwnd");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown *, IUnknown *,
	                                                       const DXGI_SWAP_CHAIN_DESC1 *, IDXGIOutput *, IDXGISwapChain1 **) override
	{
		Note("CreateSwapChainForCoreWindow");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE, LUID *) override
	{
		Note("GetSharedResourceAdapterLuid");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD *) override
	{
		Note("RegisterStereoStatusWindow");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD *) override
	{
		Note("RegisterStereoStatusEvent");
		return E_NOTIMPL;
	}
	// Unregistering returns nothing. The matching Register calls fail without writing their
	// cookie, so a caller that respects that failure has no cookie to pass here.
	void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override
	{
		Note("UnregisterStereoStatus");
	}
	HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD *) override
	{
		Note("RegisterOcclusionStatusWindow");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD *) override
	{
		Note("RegisterOcclusionStatusEvent");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override
	{
		Note("UnregisterOcclusionStatus");
	}
	HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown *, const DXGI_SWAP_CHAIN_DESC1 *,
	                                                        IDXGIOutput *, IDXGISwapChain1 **) override
	{
		Note("CreateSwapChainForComposition");
		return E_NOTIMPL;
	}
	UINT STDMETHODCALLTYPE GetCreationFlags() override
	{
		Note("GetCreationFlags");
		return 0;
	}
	HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID, REFIID, void **) override
	{
		Note("EnumAdapterByLuid");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID, void **) override
	{
		Note("EnumWarpAdapter");
		return E_NOTIMPL;
	}
	// This is where support for tearing in windowed presents is asked. The failure leaves the
	// caller's flag unwritten, so it must start as FALSE for the feature to read as absent.
	HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE, void *, UINT) override
	{
		Note("CheckFeatureSupport");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT, DXGI_GPU_PREFERENCE, REFIID, void **) override
	{
		Note("EnumAdapterByGpuPreference");
		return E_NOTIMPL;
	}
};

// Built on IDXGIAdapter4, the newest version FakeDxgiAdapter can answer; its Interfaces field says
// how far up QueryInterface goes. FakeDxgiAdapter's Note is empty, so with that fake a call ending
// in one of these stubs leaves no trace and shows only in its result.
class FakeDxgiAdapterStubs : public FakeDxgiObjectStubs<IDXGIAdapter4>
{
public:
	HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput **) override
	{
		Note("EnumOutputs");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC *) override
	{
		Note("GetDesc");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER *) override
	{
		Note("CheckInterfaceSupport");
		return E_NOTIMPL;
	}
	// The versions are separate: FakeDxgiAdapter fills in GetDesc, while GetDesc1, GetDesc2 and
	// GetDesc3 still fail. Code that wants the flags found in the later structures, such as the
	// one marking a software adapter, must cope with not getting them.
	HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1 *) override
	{
		Note("GetDesc1");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2 *) override
	{
		Note("GetDesc2");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD *) override
	{
		Note("RegisterHardwareContentProtectionTeardownStatusEvent");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override
	{
		Note("UnregisterHardwareContentProtectionTeardownStatus");
	}
	// Budget and usage are not written. A caller that sizes its memory use by them needs a figure
	// of its own for when this fails, for example the memory size in the adapter's plain
	// description.
	HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT, DXGI_MEMORY_SEGMENT_GROUP,
	                                               DXGI_QUERY_VIDEO_MEMORY_INFO *) override
	{
		Note("QueryVideoMemoryInfo");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT, DXGI_MEMORY_SEGMENT_GROUP, UINT64) override
	{
		Note("SetVideoMemoryReservation");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD *) override
	{
		Note("RegisterVideoMemoryBudgetChangeNotificationEvent");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override
	{
		Note("UnregisterVideoMemoryBudgetChangeNotification");
	}
	HRESULT STDMETHODCALLTYPE GetDesc3(DXGI_ADAPTER_DESC3 *) override
	{
		Note("GetDesc3");
		return E_NOTIMPL;
	}
};

// Built on the first IDXGIOutput, so the later output versions have no methods here.
// FakeDxgiOutput answers GetDesc itself and drops the names of the rest through its empty Note.
class FakeDxgiOutputStubs : public FakeDxgiObjectStubs<IDXGIOutput>
{
public:
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC *) override
	{
		Note("GetDesc");
		return E_NOTIMPL;
	}
	// Modes are usually fetched in two calls, one with a null array for the count and one for the
	// list. The count is not written even in the first, so the caller must stop at that failure
	// and not allocate by the number it holds.
	HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT, UINT, UINT *, DXGI_MODE_DESC *) override
	{
		Note("GetDisplayModeList");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE FindClosestMatchingMode(const DXGI_MODE_DESC *, DXGI_MODE_DESC *, IUnknown *) override
	{
		Note("FindClosestMatchingMode");
		return E_NOTIMPL;
	}
	// Returns at once instead of blocking, so a loop paced by the vertical blank runs at full
	// speed and has to take the failure into account.
	HRESULT STDMETHODCALLTYPE WaitForVBlank() override
	{
		Note("WaitForVBlank");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE TakeOwnership(IUnknown *, WINBOOL) override
	{
		Note("TakeOwnership");
		return E_NOTIMPL;
	}
	void STDMETHODCALLTYPE ReleaseOwnership() override
	{
		Note("ReleaseOwnership");
	}
	HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES *) override
	{
		Note("GetGammaControlCapabilities");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetGammaControl(const DXGI_GAMMA_CONTROL *) override
	{
		Note("SetGammaControl");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetGammaControl(DXGI_GAMMA_CONTROL *) override
	{
		Note("GetGammaControl");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetDisplaySurface(IDXGISurface *) override
	{
		Note("SetDisplaySurface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData(IDXGISurface *) override
	{
		Note("GetDisplaySurfaceData");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *) override
	{
		Note("GetFrameStatistics");
		return E_NOTIMPL;
	}
};

// Built on IDXGISwapChain1, the type CreateSwapChainForHwnd hands out, so the methods of later
// versions, such as the one giving a waitable object, do not exist here. FakeDxgiSwapChain
// overrides the calls that need its back buffer, device or window state, and the rest fall through
// to these.
class FakeDxgiSwapChainStubs : public FakeDxgiObjectStubs<IDXGISwapChain1>
{
public:
	HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void **) override
	{
		Note("GetDevice");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Present(UINT, UINT) override
	{
		Note("Present");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetBuffer(UINT, REFIID, void **) override
	{
		Note("GetBuffer");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL, IDXGIOutput *) override
	{
		Note("SetFullscreenState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL *, IDXGIOutput **) override
	{
		Note("GetFullscreenState");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC *) override
	{
		Note("GetDesc");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT, UINT, UINT, DXGI_FORMAT, UINT) override
	{
		Note("ResizeBuffers");
		return E_NOTIMPL;
	}
	// FakeDxgiSwapChain leaves this alone, so changing the display mode or window size through it
	// fails, and its buffers change size only through ResizeBuffers.
	HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC *) override
	{
		Note("ResizeTarget");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput **) override
	{
		Note("GetContainingOutput");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *) override
	{
		Note("GetFrameStatistics");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *) override
	{
		Note("GetLastPresentCount");
		return E_NOTIMPL;
	}
	// FakeDxgiSwapChain holds its DXGI_SWAP_CHAIN_DESC1 but overrides just GetDesc, so the
	// description has to be read in the older form; this call fails without writing.
	HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1 *) override
	{
		Note("GetDesc1");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC *) override
	{
		Note("GetFullscreenDesc");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetHwnd(HWND *) override
	{
		Note("GetHwnd");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID, void **) override
	{
		Note("GetCoreWindow");
		return E_NOTIMPL;
	}
	// Not the same path as Present: the stub does not call it, so for FakeDxgiSwapChain a Present1
	// does not answer with PresentResult. Code whose presents are to be counted by a test has to
	// use Present.
	HRESULT STDMETHODCALLTYPE Present1(UINT, UINT, const DXGI_PRESENT_PARAMETERS *) override
	{
		Note("Present1");
		return E_NOTIMPL;
	}
	// A plain BOOL with no failure value; FALSE says that stereo content cannot be shown in mono
	// for a while.
	WINBOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override
	{
		Note("IsTemporaryMonoSupported");
		return FALSE;
	}
	HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput **) override
	{
		Note("GetRestrictToOutput");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA *) override
	{
		Note("SetBackgroundColor");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA *) override
	{
		Note("GetBackgroundColor");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION) override
	{
		Note("SetRotation");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION *) override
	{
		Note("GetRotation");
		return E_NOTIMPL;
	}
};

// Stands for the DXGI side of a device. FakeD3D11Device does not derive from it but holds a
// separate FakeDxgiDevice, offered while HasDxgiDevice is set. That fake overrides
// SetMaximumFrameLatency and has an empty Note, so the other calls fail without a record.
class FakeDxgiDeviceStubs : public FakeDxgiObjectStubs<IDXGIDevice1>
{
public:
	// FakeDxgiDevice does not override this, so the adapter behind a device cannot be found from
	// the device; a test that wants to know which adapter was chosen reads DeviceAdapter in
	// FakeD3D11System.
	HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter **) override
	{
		Note("GetAdapter");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateSurface(const DXGI_SURFACE_DESC *, UINT, DXGI_USAGE,
	                                        const DXGI_SHARED_RESOURCE *, IDXGISurface **) override
	{
		Note("CreateSurface");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE QueryResourceResidency(IUnknown *const *, DXGI_RESIDENCY *, UINT) override
	{
		Note("QueryResourceResidency");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT) override
	{
		Note("SetGPUThreadPriority");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT *) override
	{
		Note("GetGPUThreadPriority");
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT) override
	{
		Note("SetMaximumFrameLatency");
		return E_NOTIMPL;
	}
	// The latency is not written here. FakeDxgiDevice keeps the value set in its public
	// FrameLatency field, which a test reads directly instead of asking through the interface.
	HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT *) override
	{
		Note("GetMaximumFrameLatency");
		return E_NOTIMPL;
	}
};

#endif
