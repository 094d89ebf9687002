// ZqGraphicsD3D11Shaders.cpp
// The built-in shaders of the Direct3D 11 back end: unpacking the base
// packages, the base-table shader objects and input layouts, and the
// shader blit.

#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqGraphicsD3D11ShadersModel.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <float.h>
#include <string.h>

// Turns the unpacked shader code into Direct3D objects and uses them to draw textured rectangles
// from one texture to another. D3D11_CreateBaseShaders loads the code tables that
// D3D11_CreateBaseInputLayouts also reads, so the shaders come first. A blit further needs the
// state objects of D3D11_ShaderBlt_Initialize. It sets the device directly without telling the
// cache in D3D11State, then puts back what the cache holds, so that later cached draws still find
// the state they expect.
D3D11BaseShaders D3D11Shaders;
// State objects owned by the blit: filled slot by slot in D3D11_ShaderBlt_Initialize and emptied
// in D3D11_ShaderBlt_Terminate.
D3D11BlitStates D3D11Blit;

namespace
{

// ---------------------------------------------------------------------------
// Input layouts

// A vertex of the blit: clip-space position and two coordinate pairs; or
// eight pairs.
struct BlitVertex
{
	// The field order must follow D3D11_GetBlitInputElements: position at byte 0, the pairs at 8
	// and 16.
	float X, Y;
	float U0, V0;
	float U1, V1;
};

struct Blit8Vertex
{
	float X, Y;
	float Uv[8][2];
};

// These sizes are also the strides given to the device; padding or a new field would make it read
// the wrong bytes.
static_assert(sizeof(BlitVertex) == 24 && sizeof(Blit8Vertex) == 72, "blit vertices");

// Direct3D checks the elements against the input signature in the vertex shader's code, so the
// code of the matching shader is needed. Code that was never unpacked counts as a failure like any
// other: the slot becomes NULL, the message is logged and -1 returned.
int CreateLayout(const D3D11_INPUT_ELEMENT_DESC *elements, int count, const ShaderCode &code,
                 ID3D11InputLayout **layout, const wchar_t *failure)
{
	if (code.Code == NULL ||
	    D3D11_Dev_CreateInputLayout(elements, (UINT)count, code.Code, code.Size, layout) != S_OK)
	{
		*layout = NULL;
		Log_AddTextUtf16(failure);
		return -1;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Shader objects

// The index of the first slot that could not be made, or -1 when all were.
template <typename Object>
int CreateShaders(const ShaderCode *codes, Object **objects, int count,
                  HRESULT (*create)(const void *, SIZE_T, Object **))
{
	// Stops at the first failure. Objects made before it stay in their slots for the caller to
	// release, and the slots after it are not touched.
	for (int i = 0; i < count; i++)
		if (codes[i].Code == NULL || create(codes[i].Code, codes[i].Size, &objects[i]) != S_OK)
		{
			objects[i] = NULL;
			return i;
		}
	return -1;
}

template <typename Object> void ReleaseShaders(Object **objects, int count, int (*release)(Object *))
{
	for (int i = 0; i < count; i++)
	{
		// Empty slots go through the release call too; clearing each slot afterwards keeps a
		// second run from releasing an object twice.
		release(objects[i]);
		objects[i] = NULL;
	}
}

// A group of the base table, its objects and its failure message.
struct BaseGroup
{
	// Index in the base table of the group's first shader.
	int First;
	int Count;
	int Vertex;       // vertex shaders, else pixel shaders
	// Untyped so that one table can hold both kinds; Vertex decides which type it is cast back to,
	// so the two must agree.
	void **Objects;
	// A format with one %d, which receives the failing slot.
	const wchar_t *Failure;
};

// The number logged counts from the start of the group: if the textured shader at table index 25
// fails, the message says 3, as that group starts at 22.
int CreateBaseGroup(const BaseGroup &group)
{
	const ShaderCode *codes = D3D11_GetBaseShaderCodes() + group.First;
	int failed =
	    group.Vertex
	        ? CreateShaders(codes, (ID3D11VertexShader **)group.Objects, group.Count, D3D11_Dev_CreateVertexShader)
	        : CreateShaders(codes, (ID3D11PixelShader **)group.Objects, group.Count, D3D11_Dev_CreatePixelShader);
	if (failed < 0)
		return 0;
	Log_FormatUtf16(group.Failure, failed);
	return -1;
}

// Copies the pointers without taking a reference, so it has to run again whenever the two mask
// shaders are made or released; otherwise the mask state would keep pointers to freed objects.
void LinkMaskState(void)
{
	D3D11MaskState.MaskShaders[0] = D3D11Shaders.MaskPS;
	D3D11MaskState.MaskShaders[1] = D3D11Shaders.MaskReversePS;
}

// ---------------------------------------------------------------------------
// The blit

void TextureSize(ID3D11Texture2D *texture, float *width, float *height)
{
	D3D11_TEXTURE2D_DESC desc;
	// With no texture the description stays zero, so the size comes out as 0 x 0, which the
	// callers' divisions test for.
	memset(&desc, 0, sizeof(desc));
	if (texture != NULL)
		D3D11_Texture2D_GetDesc(texture, &desc);
	*width = (float)desc.Width;
	*height = (float)desc.Height;
}

// A rectangle as floats; NULL is the whole texture.
void RectOrWhole(const RECT *rect, float width, float height, float out[4])
{
	if (rect == NULL)
	{
		out[0] = out[1] = 0.0f;
		out[2] = width;
		out[3] = height;
		return;
	}
	out[0] = (float)rect->left;
	out[1] = (float)rect->top;
	out[2] = (float)rect->right;
	out[3] = (float)rect->bottom;
}

float ClipX(float x, float width)
{
	// Maps pixels 0 to width onto -1 to 1: x 160 of 640 gives 0.25 * 2 - 1 = -0.5. A zero width
	// gives the left edge instead of a division by zero.
	return width > 0.0f ? x / width * 2.0f - 1.0f : -1.0f;
}

float ClipY(float y, float height)
{
	// Negated because pixel rows count downwards and clip space upwards: y 120 of 480 gives 0.5,
	// and row 0 gives 1.
	return height > 0.0f ? -(y / height * 2.0f - 1.0f) : 1.0f;
}

// Copies the vertices into the general vertex buffer; -1 when it cannot be
// grown or mapped.
int UploadVertices(const void *vertices, int bytes)
{
	// Must come before the buffer pointer is read below, since growing may replace the buffer.
	if (D3D11_GeneralVertexBuffer_Reserve(bytes) < 0)
		return -1;
	D3D11_MAPPED_SUBRESOURCE mapped;
	memset(&mapped, 0, sizeof(mapped));
	// Discarding gives fresh memory while the GPU may still read the old contents. Nothing written
	// earlier survives, so the vertices start at byte 0 and the blit draws from vertex 0.
	if (D3D11_Ctx_Map(D3D11General.VertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK)
		return -1;
	memcpy(mapped.pData, vertices, (size_t)bytes);
	D3D11_Ctx_Unmap_Async(D3D11General.VertexBuffer, 0, 0);
	return 0;
}

// The device state the blit changed, put back as the cache holds it; the
// render targets through the cache's own apply step, which keeps the
// binding taken before the blit while the cached targets cannot be bound.
void RestoreAfterBlit(int samplersTouched, D3D11BoundTargets *targets)
{
	// Everything except the render targets is read from the cache, not the device; this works
	// because the blit never writes its own settings into the cache.
	const D3D11DeviceState &state = D3D11State;
	UINT stride = (UINT)state.VertexStride, offset = 0;
	ID3D11Buffer *buffer = state.VertexBuffer;
	D3D11_Ctx_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
	D3D11_Ctx_VSSetShader(state.VertexShader, NULL, 0);
	D3D11_Ctx_PSSetShader(state.PixelShader, NULL, 0);
	D3D11_Ctx_IASetInputLayout(state.InputLayout);
	D3D11_Ctx_IASetPrimitiveTopology((D3D11_PRIMITIVE_TOPOLOGY)state.Topology);
	const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	D3D11_Ctx_OMSetBlendState(state.Blend, factor, 0xFFFFFFFF);
	D3D11_Ctx_OMSetDepthStencilState(state.DepthStencil, 0);
	D3D11_Ctx_RSSetState(state.Rasterizer);
	// Three is the most samplers a blit sets. Slots past samplersTouched were not changed and are
	// left alone.
	ID3D11SamplerState *samplers[3];
	for (int i = 0; i < samplersTouched; i++)
		samplers[i] = state.Samplers[i].Object;
	D3D11_Ctx_PSSetSamplers(0, (UINT)samplersTouched, samplers);
	// The targets go back before the shader resources. Direct3D refuses a view of a texture still
	// bound for output, so a cached view of the blit's destination would otherwise end up as NULL.
	D3D11_State_RestoreBoundTargets(targets);
	D3D11_Ctx_RSSetViewports(1, &state.Viewport);
	// All three slots are set even after a blit with one texture, because binding the destination
	// as a target can itself have unbound a view of it from any slot.
	D3D11_Ctx_PSSetShaderResources(0, 3, state.ResourceViews);
}

} // namespace

// ---------------------------------------------------------------------------
// Shader objects

int D3D11_CreateVertexShaders(const ShaderCode *codes, ID3D11VertexShader **objects, int count)
{
	// CreateShaders answers -1 for success and a slot index for failure, so the sign is turned
	// round here. After a failure the shaders already made remain in objects.
	return CreateShaders(codes, objects, count, D3D11_Dev_CreateVertexShader) < 0 ? 0 : -1;
}

int D3D11_CreatePixelShaders(const ShaderCode *codes, ID3D11PixelShader **objects, int count)
{
	return CreateShaders(codes, objects, count, D3D11_Dev_CreatePixelShader) < 0 ? 0 : -1;
}

int D3D11_CreateBaseShaders(void)
{
	// The creation below overwrites the slots without releasing them, so a repeated call must
	// empty them first.
	D3D11_ReleaseShaders();
	Log_AddTextUtf16(L"シェーダーコード関係の初期化.... ");
	// Set ahead of the work and taken back on each failing path below.
	GraphicsSystem.ShadersUsable = 1;
	// Returns at once when the packages are already loaded, so making the shaders again doesn't
	// unpack them again.
	if (!D3D11_LoadShaderPackageBase())
	{
		Log_AddTextUtf16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
		GraphicsSystem.ShadersUsable = 0;
		return -1;
	}
	D3D11BaseShaders &shaders = D3D11Shaders;
	const wchar_t *mask = L"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n";
	const wchar_t *reverse = L"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n";
	// The groups follow the order of the base table. A single shader is passed as the address of
	// its field, an array of one. Each count must match the one used in D3D11_ReleaseShaders, or
	// objects would be missed.
	const BaseGroup groups[] = {
		{D3D11_BASE_VS_BATCH, 8, 1, (void **)shaders.BatchVS,
		 L"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
		{D3D11_BASE_PS_UNTEXTURED, ZQ_D3D11_UNTEXTURED_PS_COUNT, 0, (void **)shaders.UntexturedPS,
		 L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました\n"},
		{D3D11_BASE_PS_TEXTURED, ZQ_D3D11_TEXTURED_PS_COUNT, 0, (void **)shaders.TexturedPS,
		 L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました\n"},
		{D3D11_BASE_PS_MASK, 1, 0, (void **)&shaders.MaskPS, mask},
		{D3D11_BASE_PS_MASK_REVERSE, 1, 0, (void **)&shaders.MaskReversePS, reverse},
		{D3D11_BASE_PS_MASK_CHANNEL, 4, 0, (void **)shaders.MaskVariantPS, mask},
		{D3D11_BASE_PS_MASK_CHANNEL_REVERSE, 4, 0, (void **)shaders.MaskReverseVariantPS, reverse},
		{D3D11_BASE_VS_BLIT, 1, 1, (void **)&shaders.BlitVS,
		 L"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
		{D3D11_BASE_VS_BLIT8, 1, 1, (void **)&shaders.Blit8VS,
		 L"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
		{D3D11_BASE_PS_BLIT, 1, 0, (void **)&shaders.BlitPS,
		 L"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
	};
	// A failure leaves the earlier groups' objects in place until the next D3D11_ReleaseShaders,
	// and the vertex layouts and mask state stay unlinked.
	for (const BaseGroup &group : groups)
		if (CreateBaseGroup(group) < 0)
		{
			GraphicsSystem.ShadersUsable = 0;
			return -1;
		}
	// The layouts borrow the batch shaders; D3D11Shaders remains the owner.
	for (int i = 0; i < ZQ_D3D11_VERTEX_LAYOUT_COUNT; i++)
		D3D11VertexLayouts[i].VertexShader = shaders.BatchVS[i];
	LinkMaskState();
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

int D3D11_ReleaseShaders(void)
{
	// Releases the 3D and model shader objects along with the base ones. The unpacked code and the
	// input layouts are kept, so shaders can be made again from the same tables.
	D3D11BaseShaders &shaders = D3D11Shaders;
	ReleaseShaders(shaders.BatchVS, 8, D3D11_VertexShader_Release);
	ReleaseShaders(shaders.UntexturedPS, ZQ_D3D11_UNTEXTURED_PS_COUNT, D3D11_PixelShader_Release);
	ReleaseShaders(shaders.TexturedPS, ZQ_D3D11_TEXTURED_PS_COUNT, D3D11_PixelShader_Release);
	ReleaseShaders(&shaders.MaskPS, 1, D3D11_PixelShader_Release);
	ReleaseShaders(&shaders.MaskReversePS, 1, D3D11_PixelShader_Release);
	ReleaseShaders(shaders.MaskVariantPS, 4, D3D11_PixelShader_Release);
	ReleaseShaders(shaders.MaskReverseVariantPS, 4, D3D11_PixelShader_Release);
	ReleaseShaders(&shaders.BlitVS, 1, D3D11_VertexShader_Release);
	ReleaseShaders(&shaders.Blit8VS, 1, D3D11_VertexShader_Release);
	ReleaseShaders(&shaders.BlitPS, 1, D3D11_PixelShader_Release);
	D3D11_Release3DShaderObjects();
	D3D11_ReleaseModelShaderObjects();
	// Only cleared, not released: these are the same objects that were just released through
	// BatchVS.
	for (D3D11VertexLayout &layout : D3D11VertexLayouts)
		layout.VertexShader = NULL;
	// Run again now that the mask shaders are NULL, so the mask state drops its copies.
	LinkMaskState();
	// The slots are emptied either way; -1 only tells that there is no device.
	return D3D11_Dev_IsCreated() ? 0 : -1;
}

int D3D11_UsesAlphaTestShader(int enabled, int comparison)
{
	// Comparison 5 gives 0 even with the test enabled, so (1, 5) and (0, 3) give 0 while (1, 3)
	// gives 1. The result is exactly 0 or 1 and so fits the variant term of the shader index.
	return enabled && comparison != 5 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Input layouts

int D3D11_CreateBaseInputLayouts(void)
{
	D3D11_ReleaseBaseInputLayouts();
	Log_AddTextUtf16(L"各種 ID3D11InputLayout の作成.... ");
	// Before the packages are loaded these slots hold no code, and the first CreateLayout fails.
	const ShaderCode *codes = D3D11_GetBaseShaderCodes();
	// The longest lists, batch layout 6 and the eight-pair blit, use 9 of these.
	D3D11_INPUT_ELEMENT_DESC elements[12];
	for (int i = 0; i < ZQ_D3D11_VERTEX_LAYOUT_COUNT; i++)
	{
		// The colour order is fixed into the layout here; if VertexColorBgra changes, the layouts
		// have to be made again.
		int count = D3D11_GetBatchInputElements(i, GraphicsSystem.VertexColorBgra, elements);
		// Layout i is checked against batch vertex shader i, so the element lists and the shaders
		// must keep the same order.
		if (CreateLayout(elements, count, codes[D3D11_BASE_VS_BATCH + i], &D3D11VertexLayouts[i].InputLayout,
		                 L"標準描画用の ID3D11InputLayout の作成に失敗\n") < 0)
			return -1;
	}
	int count = D3D11_GetBlitInputElements(0, elements);
	if (CreateLayout(elements, count, codes[D3D11_BASE_VS_BLIT], &D3D11Shaders.BlitLayout,
	                 L"単純転送用の ID3D11InputLayout の作成に失敗\n") < 0)
		return -1;
	count = D3D11_GetBlitInputElements(1, elements);
	if (CreateLayout(elements, count, codes[D3D11_BASE_VS_BLIT8], &D3D11Shaders.Blit8Layout,
	                 L"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n") < 0)
		return -1;
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

int D3D11_ReleaseBaseInputLayouts(void)
{
	for (D3D11VertexLayout &layout : D3D11VertexLayouts)
	{
		D3D11_InputLayout_Release(layout.InputLayout);
		layout.InputLayout = NULL;
	}
	D3D11_InputLayout_Release(D3D11Shaders.BlitLayout);
	D3D11_InputLayout_Release(D3D11Shaders.Blit8Layout);
	D3D11Shaders.BlitLayout = D3D11Shaders.Blit8Layout = NULL;
	return D3D11_Dev_IsCreated() ? 0 : -1;
}

// ---------------------------------------------------------------------------
// The shader blit

int D3D11_ShaderBlt_Initialize(void)
{
	// Each object is made only if its slot is NULL, so a call after a partial failure carries on
	// with what is missing, and a repeated call leaks nothing.
	D3D11BlitStates &blit = D3D11Blit;
	Log_AddTextUtf16(L"画像の単純転送処理の初期化... ");

	D3D11_BLEND_DESC blend;
	memset(&blend, 0, sizeof(blend));
	// Source times one plus destination times zero: the pixel is replaced, alpha included.
	D3D11_RENDER_TARGET_BLEND_DESC copy = {TRUE,
	                                       D3D11_BLEND_ONE,
	                                       D3D11_BLEND_ZERO,
	                                       D3D11_BLEND_OP_ADD,
	                                       D3D11_BLEND_ONE,
	                                       D3D11_BLEND_ZERO,
	                                       D3D11_BLEND_OP_ADD,
	                                       D3D11_COLOR_WRITE_ENABLE_ALL};
	// The alpha channel is weighted by source alpha as well: alpha 0.5 drawn over alpha 1 leaves
	// 0.25 + 0.5 = 0.75.
	D3D11_RENDER_TARGET_BLEND_DESC alpha = {TRUE,
	                                        D3D11_BLEND_SRC_ALPHA,
	                                        D3D11_BLEND_INV_SRC_ALPHA,
	                                        D3D11_BLEND_OP_ADD,
	                                        D3D11_BLEND_SRC_ALPHA,
	                                        D3D11_BLEND_INV_SRC_ALPHA,
	                                        D3D11_BLEND_OP_ADD,
	                                        D3D11_COLOR_WRITE_ENABLE_ALL};
	// All eight entries are filled, but with IndependentBlendEnable left at zero Direct3D applies
	// the first to every target.
	for (D3D11_RENDER_TARGET_BLEND_DESC &target : blend.RenderTarget)
		target = copy;
	if (blit.CopyBlend == NULL && D3D11_Dev_CreateBlendState(&blend, &blit.CopyBlend) != S_OK)
	{
		blit.CopyBlend = NULL;
		Log_AddTextUtf16(L"単純転送用の ID3D11BlendState の作成に失敗しました\n");
		return -1;
	}
	for (D3D11_RENDER_TARGET_BLEND_DESC &target : blend.RenderTarget)
		target = alpha;
	if (blit.AlphaBlend == NULL && D3D11_Dev_CreateBlendState(&blend, &blit.AlphaBlend) != S_OK)
	{
		blit.AlphaBlend = NULL;
		Log_AddTextUtf16(L"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n");
		return -1;
	}

	D3D11_SAMPLER_DESC sampler;
	memset(&sampler, 0, sizeof(sampler));
	sampler.MaxAnisotropy = 16;
	sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
	sampler.MinLOD = -FLT_MAX;
	sampler.MaxLOD = FLT_MAX;
	struct SamplerKind
	{
		ID3D11SamplerState **Object;
		D3D11_FILTER Filter;
		D3D11_TEXTURE_ADDRESS_MODE Address;
		const wchar_t *Failure;
	};
	const SamplerKind samplers[3] = {
		{&blit.PointSampler, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
		 L"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
		{&blit.LinearSampler, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP,
		 L"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
		{&blit.PointWrapSampler, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP,
		 L"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
	};
	for (const SamplerKind &kind : samplers)
	{
		sampler.Filter = kind.Filter;
		// One description serves all three samplers; only the filter and the address mode differ
		// between them.
		sampler.AddressU = sampler.AddressV = sampler.AddressW = kind.Address;
		if (*kind.Object == NULL && D3D11_Dev_CreateSamplerState(&sampler, kind.Object) != S_OK)
		{
			*kind.Object = NULL;
			Log_AddTextUtf16(kind.Failure);
			return -1;
		}
	}

	D3D11_RASTERIZER_DESC rasterizer;
	memset(&rasterizer, 0, sizeof(rasterizer));
	rasterizer.FillMode = D3D11_FILL_SOLID;
	// Clockwise triangles are front faces here, as FrontCounterClockwise stays zero. The corner
	// order in D3D11_ShaderBlt is clockwise, so a destination whose right lies left of its left
	// edge is culled and draws nothing; mirroring has to come from the source rectangle.
	rasterizer.CullMode = D3D11_CULL_BACK;
	rasterizer.DepthClipEnable = TRUE;
	if (blit.Rasterizer == NULL && D3D11_Dev_CreateRasterizerState(&rasterizer, &blit.Rasterizer) != S_OK)
	{
		blit.Rasterizer = NULL;
		Log_AddTextUtf16(L"単純転送用の ID3D11RasterizerState の作成に失敗しました\n");
		return -1;
	}
	D3D11_DEPTH_STENCIL_DESC depth;
	D3D11_FillDepthStencilDesc(&depth, D3D11_COMPARISON_ALWAYS);
	if (blit.DepthStencil == NULL && D3D11_Dev_CreateDepthStencilState(&depth, &blit.DepthStencil) != S_OK)
	{
		blit.DepthStencil = NULL;
		Log_AddTextUtf16(L"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

int D3D11_ShaderBlt_Terminate(void)
{
	D3D11BlitStates &blit = D3D11Blit;
	D3D11_BlendState_Release(blit.CopyBlend);
	D3D11_BlendState_Release(blit.AlphaBlend);
	D3D11_SamplerState_Release(blit.PointSampler);
	D3D11_SamplerState_Release(blit.LinearSampler);
	D3D11_SamplerState_Release(blit.PointWrapSampler);
	D3D11_RasterizerState_Release(blit.Rasterizer);
	D3D11_DepthStencilState_Release(blit.DepthStencil);
	// Clears every slot after the releases, so that D3D11_ShaderBlt_Initialize makes the objects
	// anew.
	blit = D3D11BlitStates{};
	return 0;
}

int D3D11_ShaderBlt(ID3D11Texture2D *srcTexture, ID3D11ShaderResourceView *srcView, const RECT *srcRect,
                    ID3D11Texture2D *dstTexture, ID3D11RenderTargetView *dstTarget, const RECT *dstRect, int linear,
                    int alphaBlend, ID3D11VertexShader *vertexShader, ID3D11PixelShader *pixelShader,
                    ID3D11Texture2D *secondTexture, ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                    const FilterPassVertex *quad, ID3D11Texture2D *thirdTexture,
                    ID3D11ShaderResourceView *thirdView, int thirdWrap)
{
	// Both failing exits, this one and the vertex upload, come before the blit sets any state, so
	// a failed blit has nothing to restore.
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_State_Flush();
	float srcWidth, srcHeight, dstWidth, dstHeight, secondWidth, secondHeight;
	TextureSize(srcTexture, &srcWidth, &srcHeight);
	TextureSize(dstTexture, &dstWidth, &dstHeight);
	TextureSize(secondTexture, &secondWidth, &secondHeight);

	// Corners top-left, top-right, bottom-left, bottom-right.
	BlitVertex vertices[4];
	Blit8Vertex vertices8[4];
	// Without a quad the corners come from the rectangles; with one, the rectangles are ignored
	// and eight coordinate pairs are used.
	if (quad == NULL)
	{
		float src[4], dst[4], second[4];
		RectOrWhole(srcRect, srcWidth, srcHeight, src);
		RectOrWhole(dstRect, dstWidth, dstHeight, dst);
		RectOrWhole(secondRect, secondWidth, secondHeight, second);
		for (int i = 0; i < 4; i++)
		{
			// Bit 0 of i picks the right side and bit 1 the bottom: 1 is top-right, 2 is
			// bottom-left, 3 is bottom-right.
			int right = i & 1, bottom = i >> 1;
			BlitVertex &v = vertices[i];
			v.X = ClipX(dst[right ? 2 : 0], dstWidth);
			v.Y = ClipY(dst[bottom ? 3 : 1], dstHeight);
			// Pixels become a share of the texture: a right edge of 320 in a texture 640 wide
			// gives 0.5.
			v.U0 = srcWidth > 0.0f ? src[right ? 2 : 0] / srcWidth : 0.0f;
			v.V0 = srcHeight > 0.0f ? src[bottom ? 3 : 1] / srcHeight : 0.0f;
			v.U1 = secondTexture != NULL && secondWidth > 0.0f ? second[right ? 2 : 0] / secondWidth : 0.0f;
			v.V1 = secondTexture != NULL && secondHeight > 0.0f ? second[bottom ? 3 : 1] / secondHeight : 0.0f;
		}
	}
	else
		for (int i = 0; i < 4; i++)
		{
			// Quad positions are in destination pixels, while its coordinate pairs are copied as
			// they are and must already be texture coordinates.
			vertices8[i].X = ClipX(quad[i].X, dstWidth);
			vertices8[i].Y = ClipY(quad[i].Y, dstHeight);
			memcpy(vertices8[i].Uv, quad[i].Uv, sizeof(vertices8[i].Uv));
		}
	int stride = quad != NULL ? (int)sizeof(Blit8Vertex) : (int)sizeof(BlitVertex);
	// Four vertices take 96 bytes, or 288 with eight pairs.
	if (UploadVertices(quad != NULL ? (const void *)vertices8 : (const void *)vertices, stride * 4) < 0)
		return -1;

	const D3D11BlitStates &blit = D3D11Blit;
	D3D11BoundTargets bound;
	// Taken before the next call replaces the targets; RestoreAfterBlit hands this record back.
	D3D11_State_SaveBoundTargets(&bound);
	// Set before the source views, because a source that is still the current target could not be
	// bound for reading. No depth buffer is attached.
	D3D11_Ctx_OMSetRenderTargets(1, &dstTarget, NULL);
	ID3D11ShaderResourceView *views[3] = {srcView, secondView, thirdView};
	// A third texture makes all three slots count, even if the second is NULL.
	D3D11_Ctx_PSSetShaderResources(0, thirdTexture != NULL ? 3 : secondTexture != NULL ? 2 : 1, views);
	// Covers the whole destination, matching the size that ClipX and ClipY divide by; the vertices
	// alone limit the drawn area.
	D3D11_VIEWPORT viewport = {0.0f, 0.0f, dstWidth, dstHeight, 0.0f, 1.0f};
	D3D11_Ctx_RSSetViewports(1, &viewport);
	ID3D11SamplerState *filtered = linear ? blit.LinearSampler : blit.PointSampler;
	// Only the low byte of thirdWrap counts, so 0x100 acts as 0. Wrapping is always point-sampled,
	// whatever linear says.
	ID3D11SamplerState *samplers[3] = {filtered, filtered,
	                                   (thirdWrap & 0xFF) != 0 ? blit.PointWrapSampler : filtered};
	int samplersTouched = thirdTexture != NULL ? 3 : secondTexture != NULL ? 2 : 1;
	D3D11_Ctx_PSSetSamplers(0, (UINT)samplersTouched, samplers);
	D3D11_Ctx_RSSetState(blit.Rasterizer);
	D3D11_Ctx_OMSetDepthStencilState(blit.DepthStencil, 0);
	const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	D3D11_Ctx_OMSetBlendState(alphaBlend ? blit.AlphaBlend : blit.CopyBlend, factor, 0xFFFFFFFF);
	D3D11_Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
	// The layout follows the uploaded vertex type, so a caller's own vertex shader must accept the
	// inputs that go with its choice of quad.
	D3D11_Ctx_IASetInputLayout(quad != NULL ? D3D11Shaders.Blit8Layout : D3D11Shaders.BlitLayout);
	D3D11_Ctx_PSSetShader(pixelShader != NULL ? pixelShader : D3D11Shaders.BlitPS, NULL, 0);
	D3D11_Ctx_VSSetShader(vertexShader != NULL ? vertexShader : quad != NULL ? D3D11Shaders.Blit8VS : D3D11Shaders.BlitVS,
	                      NULL, 0);
	UINT strides[1] = {(UINT)stride}, offsets[1] = {0};
	D3D11_Ctx_IASetVertexBuffers(0, 1, &D3D11General.VertexBuffer, strides, offsets);
	// The four corners form a strip of two triangles.
	D3D11_Ctx_Draw(4, 0);
	GraphicsSystem.DrawCallsThisFrame++;

	// Needed on this path because the cache was not told of any change above; without it the next
	// cached draw would run with the blit's shaders and target.
	RestoreAfterBlit(samplersTouched, &bound);
	return 0;
}
