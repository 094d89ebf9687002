// ZqTestD3D11.cpp
// The Direct3D 11 and DXGI fakes.

#include "ZqTestD3D11.h"

#include "ZqWinAPI.h"

#include <string.h>

namespace
{

// Turns a pointer into a number that fits a call's value list, so that tests can compare it with
// the address they hold. Null becomes 0.
uint64_t Value(const void *pointer)
{
	return (uint64_t)(uintptr_t)pointer;
}

// Follows the COM rule for returned interfaces: the reference is added before the pointer is
// handed out, and the receiver must release it. The callers cast to the wanted interface first,
// because the address stored in out has to be the one of that interface.
template <typename Interface> HRESULT HandOut(Interface *object, void **out)
{
	object->AddRef();
	*out = object;
	return S_OK;
}

// Bytes of one texel of the formats the tests use; 4 for any other.
size_t TexelBytes(DXGI_FORMAT format)
{
	// The result is the unit for every offset into an object's Data. A format added to a test with
	// a size other than 4 bytes needs a case here, or its storage is sized wrongly.
	switch (format)
	{
	case DXGI_FORMAT_R8_UNORM:
		return 1;
	case DXGI_FORMAT_R8G8_UNORM:
	case DXGI_FORMAT_R16_UNORM:
	case DXGI_FORMAT_R16_FLOAT:
	case DXGI_FORMAT_D16_UNORM:
	case DXGI_FORMAT_B5G6R5_UNORM:
	case DXGI_FORMAT_B5G5R5A1_UNORM:
	case DXGI_FORMAT_B4G4R4A4_UNORM:
		return 2;
	case DXGI_FORMAT_R16G16B16A16_UNORM:
	case DXGI_FORMAT_R16G16B16A16_FLOAT:
	case DXGI_FORMAT_R32G32_FLOAT:
		return 8;
	case DXGI_FORMAT_R32G32B32A32_FLOAT:
		return 16;
	default:
		return 4;
	}
}

// Bytes of a texture as the fake keeps it: rows packed.
size_t TextureBytes(DXGI_FORMAT format, UINT width, UINT height, UINT depth)
{
	// The cast makes the whole product size_t, so a large texture does not overflow a 32-bit UINT.
	// A 4 by 2 texture of DXGI_FORMAT_R8G8_UNORM takes 4 * 2 * 1 * 2 = 16 bytes. Only one mip
	// level is counted.
	return (size_t)width * height * depth * TexelBytes(format);
}

} // namespace

// ---------------------------------------------------------------------------
// Objects

FakeD3D11Object::FakeD3D11Object(FakeD3D11Device *device, const char *kind)
	: Kind(kind), Refs(1), Device(device), Resource(nullptr), BufferDesc(), Texture2DDesc(), Texture3DDesc()
{
	// The object starts with one reference, which belongs to whoever asked for it. Entering it in
	// Objects is what lets LiveObjectAt find it, and LiveObjects lets a test see whether
	// everything was released.
	Device->LiveObjects++;
	Device->Objects.insert(this);
}

FakeD3D11Object::~FakeD3D11Object()
{
	// Recorded before the resource is let go, so the log shows a view's release ahead of that of a
	// texture it was the last to hold. The address is the one recorded at creation, so the two
	// calls can be matched.
	Device->Record("Release" + Kind, {Value(Interface())});
	// Gives back the reference that MakeView took. This can delete the resource here and now,
	// which then records its own release.
	if (Resource != nullptr)
		Resource->Release();
	Device->LiveObjects--;
	// From here on LiveObjectAt no longer finds the object, and CheckLive counts a use of its
	// address as a use of a dead object.
	Device->Objects.erase(this);
}

// The class inherits many interfaces, and the pointer to each can have a different address within
// the same object. The Kind picks the interface the object was created as, so the result equals
// the pointer that the library received. Any kind not listed is taken as a sampler state, so a new
// kind needs its own test here.
const void *FakeD3D11Object::Interface(void)
{
	if (Kind == "Buffer")
		return static_cast<ID3D11Buffer *>(this);
	if (Kind == "Texture2D")
		return static_cast<ID3D11Texture2D *>(this);
	if (Kind == "Texture3D")
		return static_cast<ID3D11Texture3D *>(this);
	if (Kind == "ShaderResourceView")
		return static_cast<ID3D11ShaderResourceView *>(this);
	if (Kind == "RenderTargetView")
		return static_cast<ID3D11RenderTargetView *>(this);
	if (Kind == "DepthStencilView")
		return static_cast<ID3D11DepthStencilView *>(this);
	if (Kind == "InputLayout")
		return static_cast<ID3D11InputLayout *>(this);
	if (Kind == "VertexShader")
		return static_cast<ID3D11VertexShader *>(this);
	if (Kind == "GeometryShader")
		return static_cast<ID3D11GeometryShader *>(this);
	if (Kind == "PixelShader")
		return static_cast<ID3D11PixelShader *>(this);
	if (Kind == "BlendState")
		return static_cast<ID3D11BlendState *>(this);
	if (Kind == "DepthStencilState")
		return static_cast<ID3D11DepthStencilState *>(this);
	if (Kind == "RasterizerState")
		return static_cast<ID3D11RasterizerState *>(this);
	return static_cast<ID3D11SamplerState *>(this);
}

// A checked cast from the interface to the fake behind it. It gives null for a null pointer and
// for a resource that is not one of these fakes, so callers test the result. The pointer must
// refer to an object that still exists.
FakeD3D11Object *FakeD3D11_ObjectOf(ID3D11Resource *resource)
{
	return dynamic_cast<FakeD3D11Object *>(resource);
}

// No other interface can be had from these objects; the result is cleared and each request is
// refused.
HRESULT STDMETHODCALLTYPE FakeD3D11Object::QueryInterface(REFIID, void **object)
{
	*object = nullptr;
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeD3D11Object::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeD3D11Object::Release(void)
{
	// The count is kept in a local because the object may be gone by the time it is returned.
	LONG refs = --Refs;
	if (refs == 0)
		delete this;
	return (ULONG)refs;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDevice(ID3D11Device **device)
{
	// The caller receives a reference to the device and must release it.
	Device->AddRef();
	*device = Device;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Object::GetPrivateData(REFGUID, UINT *, void *)
{
	return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Object::SetPrivateData(REFGUID, UINT, const void *)
{
	return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Object::SetPrivateDataInterface(REFGUID, const IUnknown *)
{
	return E_NOTIMPL;
}

// Only the three resource kinds have a dimension of their own; for a view, shader or state object
// the answer is the unknown dimension.
void STDMETHODCALLTYPE FakeD3D11Object::GetType(D3D11_RESOURCE_DIMENSION *dimension)
{
	*dimension = Kind == "Buffer"      ? D3D11_RESOURCE_DIMENSION_BUFFER
	             : Kind == "Texture2D" ? D3D11_RESOURCE_DIMENSION_TEXTURE2D
	             : Kind == "Texture3D" ? D3D11_RESOURCE_DIMENSION_TEXTURE3D
	                                   : D3D11_RESOURCE_DIMENSION_UNKNOWN;
}

void STDMETHODCALLTYPE FakeD3D11Object::SetEvictionPriority(UINT)
{
}

UINT STDMETHODCALLTYPE FakeD3D11Object::GetEvictionPriority(void)
{
	return 0;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_BUFFER_DESC *desc)
{
	*desc = BufferDesc;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_TEXTURE2D_DESC *desc)
{
	*desc = Texture2DDesc;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_TEXTURE3D_DESC *desc)
{
	*desc = Texture3DDesc;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetResource(ID3D11Resource **resource)
{
	// The caller gets its own reference. An object that was made without a resource answers null,
	// and nothing is counted.
	if (Resource != nullptr)
		Resource->AddRef();
	*resource = Resource;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC *desc)
{
	// The description given at creation is not kept for this kind, so it reads back as zeros. The
	// same holds for the depth stencil view and the state objects below; only the render target
	// view returns what it was created with.
	memset(desc, 0, sizeof(*desc));
}

// Returns what CreateRenderTargetView stored, which is the caller's description if one was passed.
void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_RENDER_TARGET_VIEW_DESC *desc)
{
	*desc = TargetViewDesc;
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC *desc)
{
	memset(desc, 0, sizeof(*desc));
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_BLEND_DESC *desc)
{
	memset(desc, 0, sizeof(*desc));
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_DEPTH_STENCIL_DESC *desc)
{
	memset(desc, 0, sizeof(*desc));
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_RASTERIZER_DESC *desc)
{
	memset(desc, 0, sizeof(*desc));
}

void STDMETHODCALLTYPE FakeD3D11Object::GetDesc(D3D11_SAMPLER_DESC *desc)
{
	memset(desc, 0, sizeof(*desc));
}

// ---------------------------------------------------------------------------
// Context

std::vector<FakeCall> FakeD3D11Context::CallsOf(const std::string &method) const
{
	// Returns copies in the order of the calls, so the result stays good while further calls are
	// recorded.
	std::vector<FakeCall> calls;
	for (const FakeCall &call : Calls)
		if (call.Method == method)
			calls.push_back(call);
	return calls;
}

size_t FakeD3D11Context::CountOf(const std::string &method) const
{
	return CallsOf(method).size();
}

void FakeD3D11Context::CheckLive(const void *object)
{
	// Counts uses of an object that has already been released. Null passes, since it is how a slot
	// is unbound. The address is only compared with those of the live objects and not followed, so
	// it may well be stale.
	if (object != nullptr && (Device == nullptr || Device->LiveObjectAt(object) == nullptr))
		DeadObjectCalls++;
}

// The context keeps plain pointers to what is bound and takes no references. An object released
// between its binding and the draw is thus noticed here, at the draw that would have used it.
void FakeD3D11Context::CheckDraw(void)
{
	for (ID3D11RenderTargetView *view : BoundViews)
		CheckLive(view);
	CheckLive(VertexBuffer);
}

// A small software rasteriser for triangle lists. It takes x and y straight from the vertex buffer
// as pixel positions and writes one flat colour per triangle, without shaders, viewport, blending
// or depth, so tests can check which pixels a draw covers.
void FakeD3D11Context::FillTriangles(UINT count, UINT start)
{
	// The one vertex layout that is understood: x at byte 0, y at byte 4 and a 4-byte colour at
	// byte 16, 20 bytes in all. With any other stride nothing is painted.
	const UINT stride = 20;
	if (!KeepPixels || Device == nullptr || Topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST ||
	    VertexStride != stride || BoundViews.empty())
		return;
	// The bound addresses are looked up among the live objects before they are followed, so a
	// released view or buffer ends the fill.
	FakeD3D11Object *view = Device->LiveObjectAt(BoundViews[0]);
	FakeD3D11Object *buffer = Device->LiveObjectAt(VertexBuffer);
	FakeD3D11Object *target = view != nullptr ? FakeD3D11_ObjectOf(view->Resource) : nullptr;
	// The colour is written as 4 bytes, so the target's texels must have that size.
	if (buffer == nullptr || target == nullptr || target->Kind != "Texture2D" ||
	    TexelBytes(target->Texture2DDesc.Format) != 4)
		return;
	const int width = (int)target->Texture2DDesc.Width, height = (int)target->Texture2DDesc.Height;
	// Goes on only while three whole vertices are left. With start 0 and count 7, first takes the
	// values 0 and 3; at 6 the sum 9 exceeds 7 and the odd vertex is ignored.
	for (UINT first = start; first + 3 <= start + count; first += 3)
	{
		float x[3], y[3];
		uint32_t color = 0;
		for (UINT k = 0; k < 3; k++)
		{
			// With VertexOffset 40, first 3 and k 1, the vertex starts at 40 + 4 * 20 = 120.
			size_t at = VertexOffset + (size_t)(first + k) * stride;
			// A vertex that reaches past the end of the buffer ends the whole fill; triangles
			// already painted stay.
			if (at + stride > buffer->Data.size())
				return;
			memcpy(&x[k], &buffer->Data[at], sizeof(float));
			memcpy(&y[k], &buffer->Data[at + 4], sizeof(float));
			// The first vertex decides the colour of the triangle, and nothing is interpolated.
			if (k == 0)
				memcpy(&color, &buffer->Data[at + 16], sizeof(color));
		}
		// A pixel whose centre is on the inner side of all three edges.
		auto edge = [&](int a, int b, float px, float py) {
			// Twice the signed area of the triangle a, b, p; its sign tells on which side of the
			// edge from a to b the point lies. For a = (0, 0), b = (4, 0) and p = (0, 4) it is 4 *
			// 4 - 0 * 0 = 16.
			return (x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a]);
		};
		float area = edge(0, 1, x[2], y[2]);
		// Three points on one line cover no pixels. Without this test all three products below
		// would be 0 and the whole bounding box would be painted.
		if (area == 0.0f)
			continue;
		auto low = [](float a, float b, float c, int limit) {
			// The smallest of the three, cut to 0 through limit and rounded down: 2.7, 5 and 9
			// with limit 8 give 2.
			float m = a < b ? (a < c ? a : c) : (b < c ? b : c);
			return m < 0.0f ? 0 : m > (float)limit ? limit : (int)m;
		};
		auto high = [](float a, float b, float c, int limit) {
			// The largest of the three, as an exclusive end: 5.2 gives 6, and 7.5 with limit 8
			// gives 8 because 8.5 is beyond the limit. The clamping in both helpers keeps the
			// loops inside the target's Data.
			float m = a > b ? (a > c ? a : c) : (b > c ? b : c);
			return m < 0.0f ? 0 : m + 1.0f > (float)limit ? limit : (int)m + 1;
		};
		int left = low(x[0], x[1], x[2], width), right = high(x[0], x[1], x[2], width);
		int top = low(y[0], y[1], y[2], height), bottom = high(y[0], y[1], y[2], height);
		for (int py = top; py < bottom; py++)
			for (int px = left; px < right; px++)
			{
				// A pixel is tested at its centre, so pixel 0 is judged at 0.5.
				float cx = px + 0.5f, cy = py + 0.5f;
				// Multiplying by the area makes the test independent of the winding. In a triangle
				// of area -16, an inner point with an edge value of -4 gives 64, which is positive
				// as it would be for the opposite winding.
				float e0 = edge(0, 1, cx, cy) * area, e1 = edge(1, 2, cx, cy) * area, e2 = edge(2, 0, cx, cy) * area;
				// A centre exactly on an edge counts as inside. Two triangles that share such an
				// edge both paint the pixel, and the later one wins.
				if (e0 >= 0.0f && e1 >= 0.0f && e2 >= 0.0f)
					memcpy(&target->Data[((size_t)py * width + px) * 4], &color, 4);
			}
	}
}

void STDMETHODCALLTYPE FakeD3D11Context::ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT color[4])
{
	// Recorded before any check, so the call shows up even when the view is dead or no pixels are
	// kept.
	Record("ClearRenderTargetView", {Value(view)});
	CheckLive(view);
	FakeD3D11Object *object = Device != nullptr ? Device->LiveObjectAt(view) : nullptr;
	FakeD3D11Object *texture = object != nullptr ? FakeD3D11_ObjectOf(object->Resource) : nullptr;
	if (!KeepPixels || texture == nullptr || texture->Kind != "Texture2D" ||
	    TexelBytes(texture->Texture2DDesc.Format) != 4)
		return;
	uint8_t texel[4];
	for (int i = 0; i < 4; i++)
	{
		// Values outside 0 to 1 are clamped first, since converting them to a byte would otherwise
		// go out of range.
		float c = color[i] < 0.0f ? 0.0f : color[i] > 1.0f ? 1.0f : color[i];
		// Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which is
		// cut to 255.
		texel[i] = (uint8_t)(c * 255.0f + 0.5f);
	}
	// The whole texture is filled, whatever viewport is set.
	for (size_t at = 0; at + 4 <= texture->Data.size(); at += 4)
		memcpy(&texture->Data[at], texel, 4);
}

void STDMETHODCALLTYPE FakeD3D11Context::CopySubresourceRegion(ID3D11Resource *destination, UINT, UINT x, UINT y,
                                                               UINT, ID3D11Resource *source, UINT,
                                                               const D3D11_BOX *box)
{
	FakeD3D11Object *to = Device != nullptr ? Device->LiveObjectAt(destination) : nullptr;
	FakeD3D11Object *from = Device != nullptr ? Device->LiveObjectAt(source) : nullptr;
	// A null box stands for the whole source. When the source is not a live object, the box is
	// empty and the values recorded are zeros.
	D3D11_BOX whole = {0, 0, 0, from != nullptr ? from->Texture2DDesc.Width : 0,
	                   from != nullptr ? from->Texture2DDesc.Height : 0, 1};
	const D3D11_BOX &b = box != nullptr ? *box : whole;
	// The record holds the box actually used. A null box on a 64 by 32 source is noted as 0, 0,
	// 64, 32, so tests need not tell the two forms apart.
	Record("CopySubresourceRegion", {Value(destination), x, y, Value(source), b.left, b.top, b.right, b.bottom});
	CheckLive(destination);
	CheckLive(source);
	if (!KeepPixels || to == nullptr || from == nullptr || to->Kind != "Texture2D" || from->Kind != "Texture2D")
		return;
	size_t texel = TexelBytes(from->Texture2DDesc.Format);
	// Texels are copied as bytes without conversion, so both formats must have the same texel
	// size; otherwise only the record remains.
	if (texel != TexelBytes(to->Texture2DDesc.Format))
		return;
	const D3D11_TEXTURE2D_DESC &f = from->Texture2DDesc, &t = to->Texture2DDesc;
	// Copies texel by texel and stops at the edge of either texture. With a box from 2 to 6, x =
	// 10 and a target 12 wide, columns 2 and 3 land at 10 and 11, and column 4 would land at 12
	// and ends the row.
	for (UINT row = b.top; row < b.bottom && row < f.Height && y + row - b.top < t.Height; row++)
		for (UINT column = b.left; column < b.right && column < f.Width && x + column - b.left < t.Width; column++)
			memcpy(&to->Data[((size_t)(y + row - b.top) * t.Width + x + column - b.left) * texel],
			       &from->Data[((size_t)row * f.Width + column) * texel], texel);
}

void STDMETHODCALLTYPE FakeD3D11Context::ResolveSubresource(ID3D11Resource *destination, UINT,
                                                            ID3D11Resource *source, UINT, DXGI_FORMAT format)
{
	// The call is recorded and its two resources are checked, but no pixels are moved, so the
	// destination keeps its contents.
	Record("ResolveSubresource", {Value(destination), Value(source), (uint64_t)format});
	CheckLive(destination);
	CheckLive(source);
}

void STDMETHODCALLTYPE FakeD3D11Context::PSSetShaderResources(UINT start, UINT count,
                                                              ID3D11ShaderResourceView *const *views)
{
	// The values are start, count and then one address per slot, with 0 for an unbound slot. The
	// view for slot start + i is at index 2 + i.
	std::vector<uint64_t> values = {start, count};
	for (UINT i = 0; i < count; i++)
	{
		values.push_back((uint64_t)(uintptr_t)views[i]);
		CheckLive(views[i]);
	}
	Record("PSSetShaderResources", values);
}

void STDMETHODCALLTYPE FakeD3D11Context::VSSetShaderResources(UINT start, UINT count,
                                                              ID3D11ShaderResourceView *const *)
{
	// Only the range is kept; the views are neither recorded nor checked.
	Record("VSSetShaderResources", {start, count});
}

void STDMETHODCALLTYPE FakeD3D11Context::PSSetSamplers(UINT start, UINT count, ID3D11SamplerState *const *)
{
	Record("PSSetSamplers", {start, count});
}

void STDMETHODCALLTYPE FakeD3D11Context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
                                                            ID3D11DepthStencilView *depth)
{
	// The values are the count, the view addresses and last the depth view. When views is null
	// there are no addresses between, whatever the count says, so a test should read the depth
	// from the end of the list.
	std::vector<uint64_t> values = {count};
	for (UINT i = 0; i < count && views != nullptr; i++)
	{
		values.push_back((uint64_t)(uintptr_t)views[i]);
		CheckLive(views[i]);
	}
	values.push_back((uint64_t)(uintptr_t)depth);
	CheckLive(depth);
	Record("OMSetRenderTargets", values);
	// The new set replaces the old one completely. The pointers are stored without a reference, so
	// binding does not keep a view alive, and the later checks compare them with the live objects.
	BoundViews.clear();
	if (views != nullptr)
		BoundViews.assign(views, views + count);
	BoundDepth = depth;
}

void STDMETHODCALLTYPE FakeD3D11Context::OMGetRenderTargets(UINT count, ID3D11RenderTargetView **views,
                                                            ID3D11DepthStencilView **depth)
{
	Record("OMGetRenderTargets", {count});
	// Adds a reference if the object still exists and says whether it does. The address is looked
	// up first, so a view released while bound is reported as null and not followed.
	auto live = [&](void *object) -> bool {
		FakeD3D11Object *fake = Device != nullptr ? Device->LiveObjectAt(object) : nullptr;
		if (fake != nullptr)
			fake->AddRef();
		return fake != nullptr;
	};
	for (UINT i = 0; i < count && views != nullptr; i++)
	{
		// Slots beyond those that were bound are answered with null, so each slot of the caller's
		// array gets a defined value. The caller must release the views that are not null.
		ID3D11RenderTargetView *view = i < BoundViews.size() ? BoundViews[i] : nullptr;
		views[i] = view != nullptr && live(view) ? view : nullptr;
	}
	if (depth != nullptr)
		*depth = BoundDepth != nullptr && live(BoundDepth) ? BoundDepth : nullptr;
}

void STDMETHODCALLTYPE FakeD3D11Context::RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports)
{
	// Only the first viewport's size is noted, cut to whole numbers: a width of 640.5 is recorded
	// as 640. With a count of 0 the array is not read and both values are 0.
	Record("RSSetViewports", {count, count > 0 ? (uint64_t)viewports[0].Width : 0,
	                          count > 0 ? (uint64_t)viewports[0].Height : 0});
}

void FakeD3D11Context::Note(const char *method)
{
	Record(method, {});
}

void FakeD3D11Context::Record(const std::string &method, std::vector<uint64_t> values)
{
	// The call is stored before the device's observer sees it, so an observer that looks at Calls
	// finds the current call at the end. The reference it receives is good only until another call
	// is added to this list.
	Calls.push_back(FakeCall{method, std::move(values)});
	if (Device != nullptr && Device->Observer)
		Device->Observer(Calls.back());
}

HRESULT STDMETHODCALLTYPE FakeD3D11Context::QueryInterface(REFIID, void **object)
{
	*object = nullptr;
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeD3D11Context::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeD3D11Context::Release(void)
{
	// Reaching zero deletes nothing, because the context is a member of the device and lives as
	// long as the device does.
	return (ULONG)--Refs;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Context::Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type,
                                                UINT flags, D3D11_MAPPED_SUBRESOURCE *mapped)
{
	Record("Map", {Value(resource), subresource, (uint64_t)type, flags});
	FakeD3D11Object *object = FakeD3D11_ObjectOf(resource);
	// Cleared first, so that after a failure the caller has a null data pointer.
	memset(mapped, 0, sizeof(*mapped));
	if (FailMap || object == nullptr || object->Data.empty())
		return E_FAIL;
	// The caller writes directly into the object's storage. What it writes is therefore there at
	// once, and Unmap has nothing left to copy.
	mapped->pData = object->Data.data();
	mapped->RowPitch = (UINT)object->Data.size();
	mapped->DepthPitch = (UINT)object->Data.size();
	return S_OK;
}

void STDMETHODCALLTYPE FakeD3D11Context::Unmap(ID3D11Resource *resource, UINT subresource)
{
	Record("Unmap", {Value(resource), subresource});
}

void STDMETHODCALLTYPE FakeD3D11Context::UpdateSubresource(ID3D11Resource *resource, UINT subresource,
                                                           const D3D11_BOX *box, const void *data, UINT rowPitch,
                                                           UINT depthPitch)
{
	// Resource, subresource, whether a box is given and its left, top,
	// right and bottom, and the two pitches.
	Record("UpdateSubresource", {Value(resource), subresource, box != nullptr, box != nullptr ? box->left : 0,
	                             box != nullptr ? box->top : 0, box != nullptr ? box->right : 0,
	                             box != nullptr ? box->bottom : 0, rowPitch, depthPitch});
	FakeD3D11Object *object = FakeD3D11_ObjectOf(resource);
	if (object == nullptr || data == nullptr)
		return;
	if (object->Kind == "Buffer")
	{
		// For a buffer the box and the pitches play no part: the whole buffer is overwritten, so
		// data must hold at least as many bytes as the buffer was created with.
		memcpy(object->Data.data(), data, object->Data.size());
		return;
	}
	// A texture: the box's rows and slices. Block-compressed texels are
	// not kept.
	bool volume = object->Kind == "Texture3D";
	DXGI_FORMAT format = volume ? object->Texture3DDesc.Format : object->Texture2DDesc.Format;
	// Two ranges are needed because the DXGI numbering has uncompressed formats, such as
	// DXGI_FORMAT_B5G6R5_UNORM, between the BC5 and the BC6H formats. Compressed data comes in
	// blocks, which the row copy below cannot place.
	if (format >= DXGI_FORMAT_BC1_TYPELESS && format <= DXGI_FORMAT_BC5_SNORM)
		return;
	if (format >= DXGI_FORMAT_BC6H_TYPELESS && format <= DXGI_FORMAT_BC7_UNORM_SRGB)
		return;
	UINT width = volume ? object->Texture3DDesc.Width : object->Texture2DDesc.Width;
	UINT height = volume ? object->Texture3DDesc.Height : object->Texture2DDesc.Height;
	size_t texel = TexelBytes(volume ? object->Texture3DDesc.Format : object->Texture2DDesc.Format);
	D3D11_BOX whole = {0, 0, 0, width, height, 1};
	if (box == nullptr)
		box = &whole;
	// The source starts at the corner of the box, so its offset counts from front and top, while
	// the target offset counts from the start of the texture. With width 8, height 4 and 4-byte
	// texels, z 1, y 2 and left 3 give ((1 * 4 + 2) * 8 + 3) * 4 = 204. The box is not clipped
	// here, so it must lie inside the texture.
	for (UINT z = box->front; z < box->back; z++)
		for (UINT y = box->top; y < box->bottom; y++)
			memcpy(&object->Data[(((size_t)z * height + y) * width + box->left) * texel],
			       (const uint8_t *)data + (size_t)(z - box->front) * depthPitch + (size_t)(y - box->top) * rowPitch,
			       (size_t)(box->right - box->left) * texel);
}

void STDMETHODCALLTYPE FakeD3D11Context::Draw(UINT count, UINT start)
{
	Record("Draw", {count, start});
	CheckDraw();
	// Painting comes after the checks and follows the bindings in force at this moment.
	FillTriangles(count, start);
}

void STDMETHODCALLTYPE FakeD3D11Context::DrawIndexed(UINT count, UINT start, INT baseVertex)
{
	// The base vertex is widened with its sign, so -1 is recorded as the 64-bit value with all
	// bits set.
	Record("DrawIndexed", {count, start, (uint64_t)(int64_t)baseVertex});
	CheckDraw();
	std::vector<uint32_t> indices;
	FakeD3D11Object *buffer = FakeD3D11_ObjectOf(IndexBuffer);
	// The index size follows the bound format: 2 bytes for DXGI_FORMAT_R16_UINT and 4 for any
	// other.
	size_t size = IndexFormat == DXGI_FORMAT_R16_UINT ? 2 : 4;
	// The indices are copied at draw time, so refilling the buffer later does not alter what a
	// test sees. Reading stops at the end of the data: a 12-byte buffer of 2-byte indices yields
	// indices 0 to 5 at most. The base vertex is not added in.
	for (UINT i = start; buffer != nullptr && i < start + count && (i + 1) * size <= buffer->Data.size(); i++)
	{
		uint32_t index = 0;
		// Only size bytes are copied, so a 2-byte index fills the low half on a little-endian
		// machine and the zero set above supplies the rest.
		memcpy(&index, &buffer->Data[i * size], size);
		indices.push_back(index);
	}
	// One list is added per call, even an empty one, so DrawnIndices stays in step with the
	// recorded DrawIndexed calls. No pixels are painted for indexed draws.
	DrawnIndices.push_back(indices);
}

void STDMETHODCALLTYPE FakeD3D11Context::IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset)
{
	Record("IASetIndexBuffer", {Value(buffer), (uint64_t)format, offset});
	// Kept for DrawIndexed, which reads the indices through this pointer. No reference is taken.
	IndexBuffer = buffer;
	IndexFormat = format;
}

void STDMETHODCALLTYPE FakeD3D11Context::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers,
                                                            const UINT *strides, const UINT *offsets)
{
	Record("IASetVertexBuffers", {start, count, Value(count > 0 ? buffers[0] : nullptr), count > 0 ? strides[0] : 0,
	                              count > 0 ? offsets[0] : 0});
	// Only slot 0 is remembered, because CheckDraw and FillTriangles work with a single vertex
	// buffer. A call for other slots, or with a count of 0, is recorded and leaves the remembered
	// buffer as it was.
	if (start == 0 && count > 0)
	{
		VertexBuffer = buffers[0];
		VertexStride = strides[0];
		VertexOffset = offsets[0];
	}
}

void STDMETHODCALLTYPE FakeD3D11Context::IASetInputLayout(ID3D11InputLayout *layout)
{
	Record("IASetInputLayout", {Value(layout)});
}

void STDMETHODCALLTYPE FakeD3D11Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
	Record("IASetPrimitiveTopology", {(uint64_t)topology});
	// FillTriangles paints only when this is a triangle list.
	Topology = topology;
}

void STDMETHODCALLTYPE FakeD3D11Context::VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *,
                                                     UINT count)
{
	Record("VSSetShader", {Value(shader), count});
}

void STDMETHODCALLTYPE FakeD3D11Context::VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers)
{
	// The same layout as in PSSetShaderResources: start, count and then one buffer address per
	// slot, so the buffer for slot start + i is at index 2 + i.
	std::vector<uint64_t> values = {start, count};
	for (UINT i = 0; i < count; i++)
		values.push_back(Value(buffers[i]));
	Record("VSSetConstantBuffers", values);
}

void STDMETHODCALLTYPE FakeD3D11Context::PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer *const *buffers)
{
	std::vector<uint64_t> values = {start, count};
	for (UINT i = 0; i < count; i++)
		values.push_back(Value(buffers[i]));
	Record("PSSetConstantBuffers", values);
}

void STDMETHODCALLTYPE FakeD3D11Context::ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags,
                                                               FLOAT depth, UINT8 stencil)
{
	uint32_t depthBits;
	// The depth is recorded as the bit pattern of the float, which keeps it exact in a list of
	// integers. A depth of 1.0 appears as 0x3F800000, so tests compare bits and not a rounded
	// number.
	memcpy(&depthBits, &depth, sizeof(depthBits));
	Record("ClearDepthStencilView", {Value(view), flags, depthBits, stencil});
}

// ---------------------------------------------------------------------------
// Device

FakeD3D11Device::FakeD3D11Device()
{
	// The context needs its device to look up live objects and to reach the observer. Without this
	// link CheckLive would count every object that is not null as dead.
	Context.Device = this;
}

void FakeD3D11Device::Note(const char *method)
{
	Record(method, {});
}

// Finds the live object whose creation interface has this address, or null. It walks all live
// objects and compares addresses only, so any pointer may be passed, even one to a deleted object.
// A new object may later get the address of an old one and would then be found in its place.
FakeD3D11Object *FakeD3D11Device::LiveObjectAt(const void *pointer)
{
	for (FakeD3D11Object *object : Objects)
		if (object->Interface() == pointer)
			return object;
	return nullptr;
}

void FakeD3D11Device::Record(const std::string &method, std::vector<uint64_t> values)
{
	Calls.push_back(FakeCall{method, std::move(values)});
	// The context passes its calls to this same observer, so a test can follow the order across
	// both, although each keeps its own Calls list.
	if (Observer)
		Observer(Calls.back());
}

void FakeD3D11Device::SupportEveryFormat(void)
{
	const UINT all = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET |
	                 D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
	// Starts at 1, so DXGI_FORMAT_UNKNOWN stays unsupported, and includes
	// DXGI_FORMAT_B4G4R4A4_UNORM. Entries set before for these formats are overwritten.
	for (UINT format = 1; format <= DXGI_FORMAT_B4G4R4A4_UNORM; format++)
		FormatSupport[(DXGI_FORMAT)format] = all;
}

// The step shared by the Create methods: it notes the calling thread, runs the test's hook and
// decides whether this creation fails. The caller passes the result on to Made, which records it.
FakeD3D11Object *FakeD3D11Device::Make(const char *kind)
{
	LastCreateThread = GetCurrentThreadId();
	// The hook runs before the failure switches are read, so it can still make this very creation
	// fail.
	if (OnCreate)
		OnCreate();
	// Failed creations are counted too, and the count is raised before the comparison.
	// FailCreateAt = 3 therefore makes the third creation fail and lets the fourth through.
	++CreateCalls;
	if (FailCreates || CreateCalls == FailCreateAt)
		return nullptr;
	return new FakeD3D11Object(this, kind);
}

HRESULT FakeD3D11Device::Made(const char *kind, std::vector<uint64_t> values, const void *object)
{
	// The new object's address is the last value of each Create record, and 0 marks a failure. A
	// buffer of 256 bytes is recorded as 256, its usage, its bind flags and the address.
	values.push_back(Value(object));
	Record(std::string("Create") + kind, std::move(values));
	return object != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::QueryInterface(REFIID iid, void **object)
{
	*object = nullptr;
	// The DXGI device is given only while HasDxgiDevice is set, so a test can play a system
	// without it. No other interface is offered.
	if (iid == IID_IDXGIDevice1 && HasDxgiDevice)
		return HandOut(static_cast<IDXGIDevice1 *>(&DxgiDevice), object);
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeD3D11Device::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeD3D11Device::Release(void)
{
	// Nothing is deleted at zero. The device belongs to the test, which can go on reading its
	// records after the library has let go of it.
	return (ULONG)--Refs;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *,
                                                        ID3D11Buffer **buffer)
{
	FakeD3D11Object *object = Make("Buffer");
	*buffer = object;
	if (object != nullptr)
	{
		object->BufferDesc = *desc;
		// The storage starts as zeros, whatever initial data the caller passes, and its size is
		// the limit that Map, UpdateSubresource and the draws go by.
		object->Data.assign(desc->ByteWidth, 0);
	}
	return Made("Buffer", {desc->ByteWidth, (uint64_t)desc->Usage, desc->BindFlags}, *buffer);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc,
                                                           const D3D11_SUBRESOURCE_DATA *, ID3D11Texture2D **texture)
{
	FakeD3D11Object *object = Make("Texture2D");
	*texture = object;
	if (object != nullptr)
	{
		object->Texture2DDesc = *desc;
		// The first level with a depth of 1, rows packed. The pixel methods compute their offsets
		// from this layout, so it must not change without them.
		object->Data.assign(TextureBytes(desc->Format, desc->Width, desc->Height, 1), 0);
	}
	return Made("Texture2D", {desc->Width, desc->Height, (uint64_t)desc->Format, desc->BindFlags}, *texture);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc,
                                                           const D3D11_SUBRESOURCE_DATA *, ID3D11Texture3D **texture)
{
	FakeD3D11Object *object = Make("Texture3D");
	*texture = object;
	if (object != nullptr)
	{
		object->Texture3DDesc = *desc;
		// As for a 2D texture, but with the slices one after another, which is how
		// UpdateSubresource addresses them.
		object->Data.assign(TextureBytes(desc->Format, desc->Width, desc->Height, desc->Depth), 0);
	}
	return Made("Texture3D", {desc->Width, desc->Height, desc->Depth, (uint64_t)desc->Format}, *texture);
}

namespace
{

// A view keeps its resource.
template <typename View> View *MakeView(FakeD3D11Object *object, ID3D11Resource *resource)
{
	// When Make refused the object, the resource's count stays as it was, so a failed view leaks
	// no reference.
	if (object == nullptr)
		return nullptr;
	// The view holds a reference from here until its destructor releases it, so the texture
	// outlives the caller's own release as long as the view exists.
	object->Resource = resource;
	if (resource != nullptr)
		resource->AddRef();
	return object;
}

} // namespace

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateShaderResourceView(ID3D11Resource *resource,
                                                                    const D3D11_SHADER_RESOURCE_VIEW_DESC *,
                                                                    ID3D11ShaderResourceView **view)
{
	*view = MakeView<ID3D11ShaderResourceView>(Make("ShaderResourceView"), resource);
	return Made("ShaderResourceView", {Value(resource)}, *view);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateRenderTargetView(ID3D11Resource *resource,
                                                                  const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                                  ID3D11RenderTargetView **view)
{
	FakeD3D11Object *object = Make("RenderTargetView");
	// The description is kept for GetDesc. With a null desc, the object's own initial one stays.
	if (object != nullptr && desc != nullptr)
		object->TargetViewDesc = *desc;
	*view = MakeView<ID3D11RenderTargetView>(object, resource);
	return Made("RenderTargetView", {Value(resource)}, *view);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateDepthStencilView(ID3D11Resource *resource,
                                                                  const D3D11_DEPTH_STENCIL_VIEW_DESC *,
                                                                  ID3D11DepthStencilView **view)
{
	*view = MakeView<ID3D11DepthStencilView>(Make("DepthStencilView"), resource);
	return Made("DepthStencilView", {Value(resource)}, *view);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *, UINT, const void *,
                                                             SIZE_T, ID3D11InputLayout **layout)
{
	*layout = Make("InputLayout");
	// The element list and the shader code are not looked at, so a faulty layout is accepted like
	// any other. The record holds only the address of the new object, and the same goes for the
	// shaders and state objects below.
	return Made("InputLayout", {}, *layout);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateVertexShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                              ID3D11VertexShader **shader)
{
	*shader = Make("VertexShader");
	return Made("VertexShader", {}, *shader);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateGeometryShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                                ID3D11GeometryShader **shader)
{
	*shader = Make("GeometryShader");
	return Made("GeometryShader", {}, *shader);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreatePixelShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                             ID3D11PixelShader **shader)
{
	*shader = Make("PixelShader");
	return Made("PixelShader", {}, *shader);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateBlendState(const D3D11_BLEND_DESC *, ID3D11BlendState **state)
{
	*state = Make("BlendState");
	// Each call makes a new object, even for a description used before, so the number of creations
	// shows whether the caller reuses its state objects.
	return Made("BlendState", {}, *state);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *,
                                                                   ID3D11DepthStencilState **state)
{
	*state = Make("DepthStencilState");
	return Made("DepthStencilState", {}, *state);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC *,
                                                                 ID3D11RasterizerState **state)
{
	*state = Make("RasterizerState");
	return Made("RasterizerState", {}, *state);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CreateSamplerState(const D3D11_SAMPLER_DESC *, ID3D11SamplerState **state)
{
	*state = Make("SamplerState");
	return Made("SamplerState", {}, *state);
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CheckFormatSupport(DXGI_FORMAT format, UINT *support)
{
	Record("CheckFormatSupport", {(uint64_t)format});
	// A format that the test has not entered is answered with failure and no support bits, so
	// support has to be switched on by entering it or with SupportEveryFormat.
	auto found = FormatSupport.find(format);
	*support = found != FormatSupport.end() ? found->second : 0;
	return found != FormatSupport.end() ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE FakeD3D11Device::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples,
                                                                         UINT *levels)
{
	Record("CheckMultisampleQualityLevels", {(uint64_t)format, samples});
	// An unlisted pair of format and sample count succeeds with 0 levels, the Direct3D way of
	// saying that the combination is not available.
	auto found = QualityLevels.find({format, samples});
	*levels = found != QualityLevels.end() ? found->second : 0;
	return S_OK;
}

D3D_FEATURE_LEVEL STDMETHODCALLTYPE FakeD3D11Device::GetFeatureLevel(void)
{
	return Level;
}

void STDMETHODCALLTYPE FakeD3D11Device::GetImmediateContext(ID3D11DeviceContext **context)
{
	// The context is the device's own member, handed out with a reference that the caller must
	// release.
	Context.AddRef();
	*context = &Context;
}

// ---------------------------------------------------------------------------
// DXGI

HRESULT STDMETHODCALLTYPE FakeDxgiDevice::QueryInterface(REFIID, void **object)
{
	*object = nullptr;
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeDxgiDevice::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeDxgiDevice::Release(void)
{
	return (ULONG)--Refs;
}

HRESULT STDMETHODCALLTYPE FakeDxgiDevice::SetMaximumFrameLatency(UINT latency)
{
	// Kept so that a test can read which latency was asked for last.
	FrameLatency = latency;
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDxgiOutput::QueryInterface(REFIID, void **object)
{
	*object = nullptr;
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeDxgiOutput::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeDxgiOutput::Release(void)
{
	return (ULONG)--Refs;
}

HRESULT STDMETHODCALLTYPE FakeDxgiOutput::GetDesc(DXGI_OUTPUT_DESC *desc)
{
	*desc = Desc;
	return S_OK;
}

FakeDxgiOutput *FakeDxgiAdapter::AddOutput(const wchar_t *name, RECT desktop, BOOL attached)
{
	Outputs.emplace_back(new FakeDxgiOutput());
	// The pointer stays good when more outputs are added, because each output is allocated on its
	// own and the list only holds on to it.
	FakeDxgiOutput *output = Outputs.back().get();
	// At most 31 characters are copied, which leaves the last place of the 32-character name for
	// its terminator.
	wcsncpy(output->Desc.DeviceName, name, 31);
	output->Desc.DesktopCoordinates = desktop;
	output->Desc.AttachedToDesktop = attached;
	return output;
}

HRESULT STDMETHODCALLTYPE FakeDxgiAdapter::QueryInterface(REFIID iid, void **object)
{
	*object = nullptr;
	const IID *levels[4] = {&IID_IDXGIAdapter1, &IID_IDXGIAdapter2, &IID_IDXGIAdapter3, &IID_IDXGIAdapter4};
	if (iid == IID_IDXGIAdapter || iid == IID_IUnknown)
		return HandOut(static_cast<IDXGIAdapter *>(this), object);
	// Interfaces tells how many of the newer adapter interfaces exist. With 2, the requests for
	// IDXGIAdapter1 and IDXGIAdapter2 succeed while 3 and 4 are refused, as on an older system.
	// The pointer to IDXGIAdapter4 serves for all of them because each of these interfaces extends
	// the one before.
	for (int i = 0; i < 4 && i < Interfaces; i++)
		if (iid == *levels[i])
			return HandOut(static_cast<IDXGIAdapter4 *>(this), object);
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeDxgiAdapter::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeDxgiAdapter::Release(void)
{
	return (ULONG)--Refs;
}

HRESULT STDMETHODCALLTYPE FakeDxgiAdapter::EnumOutputs(UINT index, IDXGIOutput **output)
{
	*output = nullptr;
	// This code is how DXGI marks the end of the list, so a caller that counts up from 0 stops
	// here.
	if (index >= Outputs.size())
		return DXGI_ERROR_NOT_FOUND;
	return HandOut(static_cast<IDXGIOutput *>(Outputs[index].get()), (void **)output);
}

HRESULT STDMETHODCALLTYPE FakeDxgiAdapter::GetDesc(DXGI_ADAPTER_DESC *desc)
{
	*desc = Desc;
	return S_OK;
}

void FakeDxgiFactory::Note(const char *method)
{
	Calls.push_back(FakeCall{method, {}});
}

FakeDxgiAdapter *FakeDxgiFactory::AddAdapter(const wchar_t *description)
{
	Adapters.emplace_back(new FakeDxgiAdapter());
	FakeDxgiAdapter *adapter = Adapters.back().get();
	// Up to 127 characters, which leaves the last place of the 128-character description for the
	// terminator.
	wcsncpy(adapter->Desc.Description, description, 127);
	return adapter;
}

HRESULT STDMETHODCALLTYPE FakeDxgiFactory::QueryInterface(REFIID iid, void **object)
{
	*object = nullptr;
	// Clearing HasFactory6 makes the library do without EnumAdapterByGpuPreference, so a test can
	// exercise the plain enumeration.
	if (iid == IID_IDXGIFactory6 && HasFactory6)
		return HandOut(static_cast<IDXGIFactory6 *>(this), object);
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeDxgiFactory::AddRef(void)
{
	return (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeDxgiFactory::Release(void)
{
	return (ULONG)--Refs;
}

HRESULT STDMETHODCALLTYPE FakeDxgiFactory::EnumAdapters(UINT index, IDXGIAdapter **adapter)
{
	// Recorded before the range check, so the call that runs off the end of the list is noted as
	// well. With two adapters, a full enumeration leaves the indices 0, 1 and 2.
	Calls.push_back(FakeCall{"EnumAdapters", {index}});
	*adapter = nullptr;
	if (index >= Adapters.size())
		return DXGI_ERROR_NOT_FOUND;
	return HandOut(static_cast<IDXGIAdapter *>(Adapters[index].get()), (void **)adapter);
}

HRESULT STDMETHODCALLTYPE FakeDxgiFactory::EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference,
                                                                      REFIID iid, void **adapter)
{
	Calls.push_back(FakeCall{"EnumAdapterByGpuPreference", {index, (uint64_t)preference}});
	*adapter = nullptr;
	if (index >= Adapters.size())
		return DXGI_ERROR_NOT_FOUND;
	// The preference is only recorded and does not change the order. The adapter decides whether
	// it offers the requested interface, so this can fail with E_NOINTERFACE even for a valid
	// index.
	return Adapters[index]->QueryInterface(iid, adapter);
}

HRESULT STDMETHODCALLTYPE FakeDxgiFactory::MakeWindowAssociation(HWND window, UINT flags)
{
	Calls.push_back(FakeCall{"MakeWindowAssociation", {Value(window), flags}});
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDxgiFactory::CreateSwapChainForHwnd(IUnknown *device, HWND window,
                                                                  const DXGI_SWAP_CHAIN_DESC1 *desc,
                                                                  const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullscreen,
                                                                  IDXGIOutput *, IDXGISwapChain1 **swapChain)
{
	// Without a full-screen description the swap chain is windowed, as in DXGI.
	BOOL windowed = fullscreen != nullptr ? fullscreen->Windowed : TRUE;
	Calls.push_back(FakeCall{"CreateSwapChainForHwnd",
	                         {Value(window), desc->Width, desc->Height, (uint64_t)desc->Format, desc->BufferCount,
	                          (uint64_t)windowed}});
	*swapChain = nullptr;
	FakeD3D11Device *fakeDevice = dynamic_cast<FakeD3D11Device *>(device);
	// A failure set by the test goes before the check of the device, so the caller sees exactly
	// that code. A device that is not the fake one is refused as an invalid call.
	if (FAILED(SwapChainResult) || fakeDevice == nullptr)
		return FAILED(SwapChainResult) ? SwapChainResult : DXGI_ERROR_INVALID_CALL;
	// Full screen cannot be had behind another window: the swap chain works,
	// windowed, and the answer says why.
	HRESULT result = SwapChainResult;
	// DXGI_STATUS_OCCLUDED is a success code: the caller gets a working swap chain along with it
	// and has to compare the code itself to learn that full screen was not reached.
	if (Occluded && !windowed)
	{
		windowed = TRUE;
		result = DXGI_STATUS_OCCLUDED;
	}
	*swapChain = new FakeDxgiSwapChain(this, fakeDevice, *desc, windowed);
	return result;
}

FakeDxgiSwapChain::FakeDxgiSwapChain(FakeDxgiFactory *factory, FakeD3D11Device *device,
                                     const DXGI_SWAP_CHAIN_DESC1 &desc, BOOL windowed)
	: Factory(factory), Device(device), Desc(desc), Windowed(windowed)
{
	// The factory keeps the swap chain in its list, so the object is still there after its last
	// release and a late call can be counted. The two counters tell apart how many were made and
	// how many are still in use.
	Factory->SwapChains.emplace_back(this);
	Factory->MadeSwapChains++;
	Factory->LiveSwapChains++;
	Device->AddRef();
	// Comes last, because the back buffer is built from Device and Desc.
	MakeBackBuffer();
}

// Each interface method calls this first. Once the last reference is gone, any further call is
// counted in the factory, where a test can check that there were none.
void FakeDxgiSwapChain::Touch(void)
{
	if (Released)
		Factory->CallsOnReleased++;
}

void FakeDxgiSwapChain::MakeBackBuffer(void)
{
	// Made directly and not through Make, so it neither counts as a creation nor fails with the
	// creation switches, and no Create call is recorded. The swap chain owns the first reference.
	BackBuffer = new FakeD3D11Object(Device, "Texture2D");
	D3D11_TEXTURE2D_DESC &texture = BackBuffer->Texture2DDesc;
	texture.Width = Desc.Width;
	texture.Height = Desc.Height;
	texture.MipLevels = 1;
	texture.ArraySize = 1;
	texture.Format = Desc.Format;
	texture.SampleDesc = Desc.SampleDesc;
	texture.Usage = D3D11_USAGE_DEFAULT;
	texture.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
	BackBuffer->Data.assign(TextureBytes(Desc.Format, Desc.Width, Desc.Height, 1), 0);
}

void FakeDxgiSwapChain::Note(const char *method)
{
	Touch();
	Factory->Calls.push_back(FakeCall{method, {}});
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::QueryInterface(REFIID, void **object)
{
	Touch();
	*object = nullptr;
	return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeDxgiSwapChain::AddRef(void)
{
	Touch();
	return Released ? 0 : (ULONG)++Refs;
}

ULONG STDMETHODCALLTYPE FakeDxgiSwapChain::Release(void)
{
	Touch();
	// A release too many is counted by Touch and otherwise ignored, so the count cannot drop below
	// zero.
	if (Released)
		return 0;
	LONG refs = --Refs;
	if (refs == 0)
	{
		// The back buffer goes before the device reference, because its destructor still records
		// into the device. If the library holds a reference to the buffer or to a view of it, the
		// buffer lives on and shows up in LiveObjects.
		BackBuffer->Release();
		BackBuffer = nullptr;
		Device->Release();
		Factory->LiveSwapChains--;
		Factory->ReleasedSwapChains++;
		// Only marks the object as released; the object itself remains.
		Released = 1;
	}
	return (ULONG)refs;
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::Present(UINT syncInterval, UINT flags)
{
	Touch();
	Factory->Calls.push_back(FakeCall{"Present", {syncInterval, flags}});
	if (Released)
		return DXGI_ERROR_INVALID_CALL;
	// Presented counts the successful calls, while the factory's Calls holds every attempt.
	if (SUCCEEDED(PresentResult))
		Factory->Presented++;
	return PresentResult;
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::GetBuffer(UINT index, REFIID iid, void **surface)
{
	Touch();
	*surface = nullptr;
	if (Released || FailGetBuffer)
		return DXGI_ERROR_INVALID_CALL;
	// There is a single back buffer to be had, as a 2D texture, whatever buffer count was asked
	// for.
	if (index != 0 || iid != IID_ID3D11Texture2D)
		return E_NOINTERFACE;
	// The reference handed out here must be released before ResizeBuffers, which refuses to work
	// while it is held.
	return HandOut(static_cast<ID3D11Texture2D *>(BackBuffer), surface);
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::SetFullscreenState(WINBOOL fullscreen, IDXGIOutput *)
{
	Touch();
	Factory->Calls.push_back(FakeCall{"SetFullscreenState", {(uint64_t)fullscreen}});
	if (Released)
		return DXGI_ERROR_INVALID_CALL;
	// Going full screen while occluded is answered with the result chosen by the test, and the
	// mode stays as it was. Going back to a window is not affected.
	if (fullscreen && Factory->Occluded)
		return Factory->SwitchRefusal;
	Windowed = !fullscreen;
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::GetFullscreenState(WINBOOL *fullscreen, IDXGIOutput **output)
{
	Touch();
	Factory->Calls.push_back(FakeCall{"GetFullscreenState", {}});
	// Cleared before the first return, so the caller does not find an old pointer there after a
	// failure.
	if (output != nullptr)
		*output = nullptr;
	if (Released)
		return DXGI_ERROR_INVALID_CALL;
	if (fullscreen != nullptr)
		*fullscreen = !Windowed;
	// The output full screen is on, when asked for and in full screen.
	if (output != nullptr && !Windowed)
		return GetContainingOutput(output);
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC *desc)
{
	Touch();
	// The older description has fields with no source in the kept one, such as the refresh rate
	// and the window; they read as zero.
	memset(desc, 0, sizeof(*desc));
	desc->BufferDesc.Width = Desc.Width;
	desc->BufferDesc.Height = Desc.Height;
	desc->BufferDesc.Format = Desc.Format;
	desc->SampleDesc = Desc.SampleDesc;
	desc->BufferUsage = Desc.BufferUsage;
	desc->BufferCount = Desc.BufferCount;
	desc->Windowed = Windowed;
	desc->SwapEffect = Desc.SwapEffect;
	desc->Flags = Desc.Flags;
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::ResizeBuffers(UINT count, UINT width, UINT height,
                                                           DXGI_FORMAT format, UINT flags)
{
	Touch();
	Factory->Calls.push_back(FakeCall{"ResizeBuffers", {count, width, height, (uint64_t)format, flags}});
	if (Released)
		return DXGI_ERROR_INVALID_CALL;
	// Counts down: with FailResizes = 2 the next two calls fail and the third goes on to the real
	// checks. A failed call leaves the size and the back buffer as they were.
	if (Factory->FailResizes > 0)
	{
		Factory->FailResizes--;
		return DXGI_ERROR_INVALID_CALL;
	}
	// DXGI's rule for resizing: all outside references to the back buffer must be gone. One
	// reference is the swap chain's own; a second means that the library still holds the buffer or
	// a view of it.
	if (BackBuffer->Refs > 1)
		return DXGI_ERROR_INVALID_CALL;
	// A count of 0 keeps the present number of buffers, and DXGI_FORMAT_UNKNOWN below keeps the
	// present format.
	Desc.BufferCount = count != 0 ? count : Desc.BufferCount;
	Desc.Width = width;
	Desc.Height = height;
	Desc.Format = format != DXGI_FORMAT_UNKNOWN ? format : Desc.Format;
	// The old buffer is deleted here, since no one else holds it. The new one starts as zeros, and
	// pointers to the old one are dead.
	BackBuffer->Release();
	MakeBackBuffer();
	return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDxgiSwapChain::GetContainingOutput(IDXGIOutput **output)
{
	Touch();
	*output = nullptr;
	// The first output of the first adapter stands for the monitor the window is on, so a test has
	// to add both before a monitor can be found.
	if (Factory->Adapters.empty() || Factory->Adapters[0]->Outputs.empty())
		return DXGI_ERROR_NOT_FOUND;
	return HandOut(static_cast<IDXGIOutput *>(Factory->Adapters[0]->Outputs[0].get()), (void **)output);
}

// ---------------------------------------------------------------------------
// The fake libraries

namespace
{

// The fake entry points are plain functions with no argument for a context, so they find the
// test's settings through this pointer. Only one system can be active at a time.
FakeD3D11System *ActiveSystem;
// Only the addresses of these bytes are used, as module handles that can be told apart from each
// other and from those of real DLLs. They must not be passed to the system's own module functions.
uint8_t FakeD3D11Module, FakeDxgiModule;
const SystemApiLoader *SystemLoader;

HMODULE FakeModule(uint8_t *marker)
{
	return reinterpret_cast<HMODULE>(marker);
}

HRESULT WINAPI FakeCreateDXGIFactory2(UINT, REFIID iid, void **factory)
{
	ActiveSystem->Events.push_back("CreateDXGIFactory2");
	*factory = nullptr;
	// The result set by the test comes first; only when that is a success does a wrong interface
	// id matter. The two older functions below follow the same order, so a test can make each fail
	// by itself and watch the fallback in Events.
	if (FAILED(ActiveSystem->Factory2Result) || iid != IID_IDXGIFactory2)
		return FAILED(ActiveSystem->Factory2Result) ? ActiveSystem->Factory2Result : E_NOINTERFACE;
	return HandOut(static_cast<IDXGIFactory2 *>(&ActiveSystem->Factory), factory);
}

HRESULT WINAPI FakeCreateDXGIFactory1(REFIID iid, void **factory)
{
	ActiveSystem->Events.push_back("CreateDXGIFactory1");
	*factory = nullptr;
	if (FAILED(ActiveSystem->Factory1Result) || iid != IID_IDXGIFactory1)
		return FAILED(ActiveSystem->Factory1Result) ? ActiveSystem->Factory1Result : E_NOINTERFACE;
	return HandOut(static_cast<IDXGIFactory1 *>(&ActiveSystem->Factory), factory);
}

HRESULT WINAPI FakeCreateDXGIFactory(REFIID iid, void **factory)
{
	ActiveSystem->Events.push_back("CreateDXGIFactory");
	*factory = nullptr;
	if (FAILED(ActiveSystem->FactoryResult) || iid != IID_IDXGIFactory)
		return FAILED(ActiveSystem->FactoryResult) ? ActiveSystem->FactoryResult : E_NOINTERFACE;
	return HandOut(static_cast<IDXGIFactory *>(&ActiveSystem->Factory), factory);
}

HRESULT WINAPI FakeD3D11CreateDevice(IDXGIAdapter *adapter, D3D_DRIVER_TYPE, HMODULE, UINT flags,
                                     const D3D_FEATURE_LEVEL *levels, UINT levelCount, UINT,
                                     ID3D11Device **device, D3D_FEATURE_LEVEL *level, ID3D11DeviceContext **context)
{
	FakeD3D11System &system = *ActiveSystem;
	system.Events.push_back("D3D11CreateDevice");
	// Kept for comparison only, without a reference.
	system.DeviceAdapter = adapter;
	system.DeviceFlags = flags;
	// The levels are copied because the caller's array may be gone when the test looks at them.
	system.RequestedLevels.assign(levels, levels + levelCount);
	*device = nullptr;
	*context = nullptr;
	// On failure both interfaces are null, and level is not written.
	if (FAILED(system.CreateDeviceResult))
		return system.CreateDeviceResult;
	system.Device.AddRef();
	*device = &system.Device;
	// Device and context each carry a reference for the caller, which must release both.
	system.Device.GetImmediateContext(context);
	*level = system.Device.Level;
	return S_OK;
}

HMODULE LoadFake(const char *dllName)
{
	// The name is compared without regard to case, as Windows does for file names. The attempt is
	// noted even if the DLL is set as absent, so a test can see that it was tried.
	if (_stricmp(dllName, "d3d11.dll") == 0)
	{
		ActiveSystem->Events.push_back("load d3d11.dll");
		return ActiveSystem->HasD3D11Dll ? FakeModule(&FakeD3D11Module) : nullptr;
	}
	if (_stricmp(dllName, "dxgi.dll") == 0)
	{
		ActiveSystem->Events.push_back("load dxgi.dll");
		return ActiveSystem->HasDxgiDll ? FakeModule(&FakeDxgiModule) : nullptr;
	}
	// Other DLLs are really loaded, so the rest of the library works as usual under the fake
	// loader.
	return SystemLoader->Load(dllName);
}

template <typename Function> FARPROC EntryPoint(int present, Function function)
{
	// A cleared switch gives null, just as GetProcAddress does for a function that an older DLL
	// lacks.
	return present ? reinterpret_cast<FARPROC>(reinterpret_cast<void *>(function)) : nullptr;
}

FARPROC LookupFake(HMODULE module, const char *name)
{
	FakeD3D11System &system = *ActiveSystem;
	if (module == FakeModule(&FakeDxgiModule))
	{
		if (strcmp(name, "CreateDXGIFactory2") == 0)
			return EntryPoint(system.HasCreateFactory2, FakeCreateDXGIFactory2);
		if (strcmp(name, "CreateDXGIFactory1") == 0)
			return EntryPoint(system.HasCreateFactory1, FakeCreateDXGIFactory1);
		if (strcmp(name, "CreateDXGIFactory") == 0)
			return EntryPoint(system.HasCreateFactory, FakeCreateDXGIFactory);
		// Names that the fake DLL does not know end here. They must not reach the system's lookup,
		// because the handle is not a real module.
		return nullptr;
	}
	if (module == FakeModule(&FakeD3D11Module))
		return strcmp(name, "D3D11CreateDevice") == 0 ? EntryPoint(system.HasCreateDevice, FakeD3D11CreateDevice)
		                                               : nullptr;
	return SystemLoader->Lookup(module, name);
}

void FreeFake(HMODULE module)
{
	// The fake handles are only noted and must be kept away from the system's free function; every
	// other module goes back to the loader it came from.
	if (module == FakeModule(&FakeD3D11Module))
		ActiveSystem->Events.push_back("free d3d11.dll");
	else if (module == FakeModule(&FakeDxgiModule))
		ActiveSystem->Events.push_back("free dxgi.dll");
	else
		SystemLoader->Free(module);
}

const SystemApiLoader FakeLoader = {LoadFake, LookupFake, FreeFake};

} // namespace

FakeD3D11Loader::FakeD3D11Loader(FakeD3D11System *system)
{
	// Every other DLL from the system directory, as the library's own
	// loader does.
	static const SystemApiLoader systemDirectory = {
		[](const char *name) -> HMODULE { return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); },
		[](HMODULE module, const char *name) -> FARPROC { return GetProcAddress(module, name); },
		[](HMODULE module) { FreeLibrary(module); }};
	// Both pointers are set before the loader is put in place, because the fake functions follow
	// them without a check. The system belongs to the test and must outlive this object.
	SystemLoader = &systemDirectory;
	ActiveSystem = system;
	SystemApi_SetLoader(&FakeLoader);
}

FakeD3D11Loader::~FakeD3D11Loader()
{
	// Taken out before ActiveSystem is cleared, so that no lookup can reach the fake functions
	// when their system is gone.
	SystemApi_SetLoader(nullptr);
	ActiveSystem = nullptr;
}
