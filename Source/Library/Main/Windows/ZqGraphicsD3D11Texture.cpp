// ZqGraphicsD3D11Texture.cpp
// Graph textures on Direct3D 11: creation and release of each tile's
// objects, and the checks of which images must be converted first.
// Transfers live in ZqGraphicsD3D11TextureTransfer.cpp, the read-back in
// ZqGraphicsD3D11TextureRead.cpp.

#include "ZqGraphicsD3D11Texture.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// Builds and tears down the Direct3D objects of a picture's tiles, finds their views for drawing,
// and decides which image formats need conversion. Creation settles one format and sample count
// for the whole picture, then fills each tile's set in a fixed order: textures, render-target
// views, depth, shader views, clearing. A set member that is NULL means "not made yet", so
// creation can be repeated and adds only what is absent, apart from the depth views, which are
// rebuilt. Release walks the same arrays using sizes taken from the picture's record, so the cube
// flag and the mip count must not change between the two.
const int32_t CubeFaces = 6;

// Also the array size of the texture, since Direct3D stores a cube as six array slices.
int FaceCount(const GraphOrigRecord *orig)
{
	return orig->Format.Cube ? CubeFaces : 1;
}

// A stored count of 0 or less is read as one level, so products and loops built on it never come
// out empty.
int MipCount(const GraphOrigRecord *orig)
{
	return orig->Hard.MipLevels > 0 ? orig->Hard.MipLevels : 1;
}

// The sample count of the screen: 1 without multisampling.
int ScreenSampleCount(void)
{
	return GraphicsSystem.MultiSampleCount > 1 ? GraphicsSystem.MultiSampleCount : 1;
}

// Used for both the multisampled and the plain texture of a tile; the two differ only in the
// sample description passed in, so size, levels, faces and format stay equal, as a resolve between
// them needs.
void FillTextureDesc(D3D11_TEXTURE2D_DESC *desc, const GraphTextureTile *tile, const GraphOrigRecord *orig,
                     DXGI_FORMAT format, DXGI_SAMPLE_DESC samples)
{
	memset(desc, 0, sizeof(*desc));
	desc->Width = (UINT)tile->TextureWidth;
	desc->Height = (UINT)tile->TextureHeight;
	desc->MipLevels = (UINT)MipCount(orig);
	desc->ArraySize = (UINT)FaceCount(orig);
	desc->Format = format;
	desc->SampleDesc = samples;
	desc->Usage = D3D11_USAGE_DEFAULT;
	// The bind flags are fixed at creation: without the render-target bit here, no target view
	// could be made later.
	desc->BindFlags = D3D11_BIND_SHADER_RESOURCE | (orig->Format.RenderTarget ? D3D11_BIND_RENDER_TARGET : 0);
	desc->MiscFlags = orig->Format.Cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
}

// The count must be the one the array was allocated with, faces times mip levels. Entries may be
// NULL after a creation that failed halfway, so each is tested before its release.
void FreeTargetViews(D3D11TextureSet *set, int count)
{
	if (set->TargetViews == NULL)
		return;
	for (int i = 0; i < count; i++)
		if (set->TargetViews[i] != NULL)
			D3D11_RenderTargetView_Release(set->TargetViews[i]);
	Mem_Free(set->TargetViews);
	set->TargetViews = NULL;
}

// Takes the number of mip levels alone as its count, because depth has no entry per cube face.
void FreeDepthViews(D3D11TextureSet *set, int count)
{
	if (set->DepthViews == NULL)
		return;
	for (int i = 0; i < count; i++)
		if (set->DepthViews[i] != NULL)
			D3D11_DepthStencilView_Release(set->DepthViews[i]);
	Mem_Free(set->DepthViews);
	set->DepthViews = NULL;
}

// Fills the array of target views, one per face and mip level. A failure leaves the views made so
// far in the array, where a later call skips them and D3D11_Hardware_ReleaseGraphTexture finds
// them.
int CreateTargetViews(D3D11TextureSet *set, const GraphOrigRecord *orig, DXGI_FORMAT format, int multiSampled,
                      const GraphTextureTile *tile, int asyncFlag)
{
	int faces = FaceCount(orig), mips = MipCount(orig);
	if (set->TargetViews == NULL)
	{
		// Zeroed memory matters: the loop below takes a non-NULL entry as a finished view. A cube
		// with 3 levels gets 6 x 3 = 18 entries.
		set->TargetViews = (ID3D11RenderTargetView **)Mem_AllocZero(
		    (uint32_t)(sizeof(ID3D11RenderTargetView *) * faces * mips), __FILE__, __LINE__);
		if (set->TargetViews == NULL)
		{
			Log_AddTextUtf16(L"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n");
			return -1;
		}
	}
	// With multisampling, drawing goes to the multisampled texture; the plain one receives the
	// result only through a resolve.
	ID3D11Texture2D *resource = set->MultiSampleTexture != NULL ? set->MultiSampleTexture : set->Texture;
	for (int f = 0; f < faces; f++)
		for (int m = 0; m < mips; m++)
		{
			// Faces are the outer index, the same order as Direct3D subresources: face 2, level 1
			// of a cube with 3 levels is 2 x 3 + 1 = 7. D3D11_TargetViewOf computes the same
			// index.
			ID3D11RenderTargetView **view = &set->TargetViews[f * mips + m];
			if (*view != NULL)
				continue;
			D3D11_RENDER_TARGET_VIEW_DESC desc;
			memset(&desc, 0, sizeof(desc));
			desc.Format = format;
			if (orig->Format.Cube)
			{
				// A single face is addressed as an array of one slice starting at f, because
				// render-target views have no cube dimension.
				desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
				desc.Texture2DArray.MipSlice = (UINT)m;
				desc.Texture2DArray.FirstArraySlice = (UINT)f;
				desc.Texture2DArray.ArraySize = 1;
			}
			else if (multiSampled)
				desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
			else
			{
				desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
				desc.Texture2D.MipSlice = (UINT)m;
			}
			if (D3D11_Dev_CreateRenderTargetView_Async(resource, &desc, view, asyncFlag) != S_OK)
			{
				*view = NULL;
				Log_FormatUtf16(
				    L"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
				    (int)format, tile->TextureWidth, tile->TextureHeight);
				return -1;
			}
		}
	return 0;
}

// Makes the depth texture if it is absent and always rebuilds its views. The sample description
// must be that of the colour target, since Direct3D requires both to agree when they are bound
// together.
int CreateDepth(D3D11TextureSet *set, const GraphOrigRecord *orig, const GraphTextureTile *tile,
                DXGI_SAMPLE_DESC samples, int asyncFlag)
{
	int mips = MipCount(orig);
	// A depth kind outside 0 to 2 falls back to row 0, which keeps the table access in range.
	// CreateResourceViews picks its row by the same rule, so texture and view formats match.
	const D3D11DepthFormatRow &row = D3D11Formats.Depth[orig->DepthKind >= 0 && orig->DepthKind < 3 ? orig->DepthKind : 0];
	// The old views go first because the array is allocated anew below; otherwise its pointer
	// would be overwritten and the views lost.
	FreeDepthViews(set, mips);
	if (set->DepthTexture == NULL)
	{
		D3D11_TEXTURE2D_DESC desc;
		memset(&desc, 0, sizeof(desc));
		desc.Width = (UINT)tile->TextureWidth;
		desc.Height = (UINT)tile->TextureHeight;
		desc.MipLevels = (UINT)mips;
		desc.ArraySize = 1;
		desc.Format = row.Texture;
		desc.SampleDesc = samples;
		desc.Usage = D3D11_USAGE_DEFAULT;
		// A texture typed D16_UNORM cannot be bound for sampling, so the shader flag is requested
		// only for the other formats.
		desc.BindFlags = D3D11_BIND_DEPTH_STENCIL | (row.Texture == DXGI_FORMAT_D16_UNORM ? 0 : D3D11_BIND_SHADER_RESOURCE);
		if (D3D11_Dev_CreateTexture2D_Async(&desc, NULL, &set->DepthTexture, asyncFlag) != S_OK)
		{
			// Second try as a pure depth target, for devices that refuse the combined binding.
			// Sampling is then impossible, which CreateResourceViews tolerates.
			desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
			if (D3D11_Dev_CreateTexture2D_Async(&desc, NULL, &set->DepthTexture, asyncFlag) != S_OK)
			{
				set->DepthTexture = NULL;
				Log_AddTextUtf16(L"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
				return -1;
			}
		}
	}
	set->DepthViews = (ID3D11DepthStencilView **)Mem_AllocZero((uint32_t)(sizeof(ID3D11DepthStencilView *) * mips),
	                                                           __FILE__, __LINE__);
	if (set->DepthViews == NULL)
	{
		Log_AddTextUtf16(L"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n");
		return -1;
	}
	for (int m = 0; m < mips; m++)
	{
		D3D11_DEPTH_STENCIL_VIEW_DESC desc;
		memset(&desc, 0, sizeof(desc));
		// The view format comes from its own table column, as it may differ from the format of the
		// texture itself.
		desc.Format = row.DepthView;
		if (samples.Count > 1)
			desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
		else
		{
			desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
			desc.Texture2D.MipSlice = (UINT)m;
		}
		if (D3D11_Dev_CreateDepthStencilView_Async(set->DepthTexture, &desc, &set->DepthViews[m], asyncFlag) != S_OK)
		{
			set->DepthViews[m] = NULL;
			Log_AddTextUtf16(L"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
			return -1;
		}
	}
	return 0;
}

// Makes the view that shaders sample the picture through and, where possible, one for its depth.
// The picture's view is required; the depth view is optional and its failure does not fail the
// call.
int CreateResourceViews(D3D11TextureSet *set, const GraphOrigRecord *orig, DXGI_FORMAT format,
                        const GraphTextureTile *tile, int asyncFlag)
{
	if (set->View == NULL)
	{
		D3D11_SHADER_RESOURCE_VIEW_DESC desc;
		memset(&desc, 0, sizeof(desc));
		desc.Format = format;
		if (orig->Format.Cube)
		{
			desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
			// A count of -1 means every level from the most detailed one down.
			desc.TextureCube.MipLevels = (UINT)-1;
		}
		else
		{
			desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
			desc.Texture2D.MipLevels = (UINT)-1;
		}
		if (D3D11_Dev_CreateShaderResourceView_Async(set->Texture, &desc, &set->View, asyncFlag) != S_OK)
		{
			set->View = NULL;
			Log_FormatUtf16(L"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
			                (int)format, tile->TextureWidth, tile->TextureHeight);
			return -1;
		}
	}
	const D3D11DepthFormatRow &row = D3D11Formats.Depth[orig->DepthKind >= 0 && orig->DepthKind < 3 ? orig->DepthKind : 0];
	// Relies on CreateDepth having run before. D16 is skipped since its texture was made without
	// the shader flag; after any failure DepthView stays NULL.
	if (set->DepthTexture != NULL && set->DepthView == NULL && row.Texture != DXGI_FORMAT_D16_UNORM)
	{
		D3D11_SHADER_RESOURCE_VIEW_DESC desc;
		memset(&desc, 0, sizeof(desc));
		desc.Format = row.ResourceView;
		desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
		desc.Texture2D.MipLevels = (UINT)-1;
		if (D3D11_Dev_CreateShaderResourceView_Async(set->DepthTexture, &desc, &set->DepthView, asyncFlag) != S_OK)
			set->DepthView = NULL;
	}
	return 0;
}

// A render-target picture starts transparent black with depth 1.
void ClearNewTargets(D3D11TextureSet *set, const GraphOrigRecord *orig, int asyncFlag)
{
	static const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	int views = FaceCount(orig) * MipCount(orig);
	// The array is tested inside the loop condition because a picture on a shared texture can have
	// no target views at all.
	for (int i = 0; set->TargetViews != NULL && i < views; i++)
		if (set->TargetViews[i] != NULL)
			D3D11_Ctx_ClearRenderTargetView_Async(set->TargetViews[i], black, asyncFlag);
	// Only the depth flag is passed, so the stencil value of 0 has no effect.
	for (int i = 0; set->DepthViews != NULL && i < MipCount(orig); i++)
		if (set->DepthViews[i] != NULL)
			D3D11_Ctx_ClearDepthStencilView_Async(set->DepthViews[i], D3D11_CLEAR_DEPTH, 1.0f, 0, asyncFlag);
}

// Makes what is missing of one tile's objects.
int CreateTileObjects(GraphOrigRecord *orig, GraphTextureTile *tile, DXGI_FORMAT format, DXGI_SAMPLE_DESC samples,
                      int asyncFlag)
{
	D3D11TextureSet *set = D3D11_TextureSetOf(tile);
	D3D11_TEXTURE2D_DESC desc;
	if (orig->SharedTexture != NULL)
		set->Texture = (ID3D11Texture2D *)orig->SharedTexture;
	else
	{
		// The extra texture exists only above one sample; set->Texture below is made in either
		// case, because the shader view is made on it.
		if (samples.Count > 1 && set->MultiSampleTexture == NULL)
		{
			FillTextureDesc(&desc, tile, orig, format, samples);
			if (D3D11_Dev_CreateTexture2D_Async(&desc, NULL, &set->MultiSampleTexture, asyncFlag) != S_OK)
			{
				set->MultiSampleTexture = NULL;
				Log_AddTextUtf16(L"マルチサンプルテクスチャの作成に失敗しました\n");
				return -1;
			}
		}
		if (set->Texture == NULL)
		{
			FillTextureDesc(&desc, tile, orig, format, DXGI_SAMPLE_DESC{1, 0});
			if (D3D11_Dev_CreateTexture2D_Async(&desc, NULL, &set->Texture, asyncFlag) != S_OK)
			{
				set->Texture = NULL;
				Log_AddTextUtf16(L"テクスチャの作成に失敗しました\n");
				return -1;
			}
		}
		// Comes after the textures, as the views are made on whichever of the two is the drawing
		// target.
		if (orig->Format.RenderTarget && CreateTargetViews(set, orig, format, samples.Count > 1, tile, asyncFlag) < 0)
			return -1;
	}

	// A picture gets its own depth when it asks for it or when its sampling differs in kind from
	// the screen's. Screen 4 and picture 1, or screen 1 and picture 4, both need one; with 1 and 1
	// only DepthBuffer decides.
	int screenSamples = ScreenSampleCount(), ownSamples = (int)samples.Count;
	bool depthNeeded = orig->DepthBuffer || (screenSamples == 1 && ownSamples != 1) ||
	                   (screenSamples > 1 && ownSamples == 1);
	if (depthNeeded && orig->Format.RenderTarget)
	{
		if (CreateDepth(set, orig, tile, samples, asyncFlag) < 0)
			return -1;
	}
	else
		FreeDepthViews(set, MipCount(orig));

	// Placed after the depth step, since it looks at set->DepthTexture to decide on the depth
	// view.
	if (CreateResourceViews(set, orig, format, tile, asyncFlag) < 0)
		return -1;
	// Clearing comes last, when all views exist. It also runs when nothing new was made, so
	// repeating creation on a render-target picture wipes its contents.
	if (orig->Format.RenderTarget)
		ClearNewTargets(set, orig, asyncFlag);
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Tiles and their views

D3D11TextureSet *D3D11_GraphFirstSet(const GraphRecord *graph)
{
	// The tile count is tested too, so Tiles[0] is read only when there is such a tile.
	if (graph == NULL || graph->Orig == NULL || !graph->Orig->Format.Hardware || graph->Orig->Hard.TileCount < 1)
		return NULL;
	return D3D11_TextureSetOf(&graph->Orig->Hard.Tiles[0]);
}

// Out-of-range faces and levels give NULL instead of reading past the array. The record must not
// be NULL once the set has target views.
ID3D11RenderTargetView *D3D11_TargetViewOf(const GraphOrigRecord *orig, const D3D11TextureSet *set, int face,
                                           int mip)
{
	if (set == NULL || set->TargetViews == NULL)
		return NULL;
	int faces = FaceCount(orig), mips = MipCount(orig);
	if (face < 0 || face >= faces || mip < 0 || mip >= mips)
		return NULL;
	return set->TargetViews[face * mips + mip];
}

// Hands out borrowed pointers; no reference is added. Success needs only the texture: Target is
// NULL for a picture that is no render target or a surface outside its faces. For a multisampled
// picture, Target draws into the multisampled texture while Texture is the plain one.
int D3D11_GetGraphTargetViews(GraphRecord *graph, int surface, D3D11TargetViews *out)
{
	*out = D3D11TargetViews{};
	D3D11TextureSet *set = D3D11_GraphFirstSet(graph);
	if (set == NULL || set->Texture == NULL)
		return -1;
	out->Texture = set->Texture;
	out->View = set->View;
	out->Target = D3D11_TargetViewOf(graph->Orig, set, surface, 0);
	return 0;
}

// The platform slots are read by position: 0 texture, 1 shader view, 2 target view. Only slot 0
// must be set, and the pointers are borrowed here as well.
int D3D11_GetShadowMapTargetViews(ShadowMapRecord *shadowMap, D3D11TargetViews *out)
{
	*out = D3D11TargetViews{};
	if (shadowMap == NULL || shadowMap->Platform == NULL || shadowMap->Platform[0] == NULL)
		return -1;
	out->Texture = (ID3D11Texture2D *)shadowMap->Platform[0];
	out->View = (ID3D11ShaderResourceView *)shadowMap->Platform[1];
	out->Target = (ID3D11RenderTargetView *)shadowMap->Platform[2];
	return 0;
}

// ---------------------------------------------------------------------------
// Creation and release

int D3D11_Hardware_CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag)
{
	// A missing device is an error, while a picture without hardware textures below is a success
	// with nothing to do.
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (orig == NULL || !orig->Format.Hardware)
		return 0;

	DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
	// One sample is the starting point and stays in force for shared textures, cubes and feature
	// levels below 10.0.
	DXGI_SAMPLE_DESC samples = {1, 0};
	if (orig->SharedTexture == NULL)
	{
		// The index is checked before the table is read; a bad index and a format unknown to the
		// device end in the same error.
		if (orig->PixelFormat >= 0 && orig->PixelFormat < ZQ_D3D11_FORMAT_ENTRY_COUNT)
			format = D3D11Formats.Formats[orig->PixelFormat];
		if (format == DXGI_FORMAT_UNKNOWN)
		{
			Log_AddTextUtf16(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
			return -1;
		}
		if (orig->Format.MultiSampleCount > 1 && !orig->Format.Cube &&
		    D3D11Platform.FeatureLevel >= D3D_FEATURE_LEVEL_10_0)
		{
			// Copies are passed by address and read back, so the device check can adjust them
			// without changing the record. If the count comes back as 1 or less, the result is {1,
			// 0}.
			int count = orig->Format.MultiSampleCount, quality = orig->Format.MultiSampleQuality;
			D3D11_Dev_CheckMultisampleParams_Async(format, &count, &quality, 0, asyncFlag);
			samples.Count = (UINT)(count > 1 ? count : 1);
			samples.Quality = (UINT)(count > 1 ? quality : 0);
		}
	}
	else
	{
		// A shared texture already has a format, and the views must fit it, so the picture's own
		// PixelFormat is not consulted.
		D3D11_TEXTURE2D_DESC desc;
		D3D11_Texture2D_GetDesc((ID3D11Texture2D *)orig->SharedTexture, &desc);
		format = desc.Format;
	}

	// The first failing tile ends the call and nothing is undone. Objects already made stay in
	// their sets until they are released or creation is tried again.
	for (int i = 0; i < orig->Hard.TileCount; i++)
		if (CreateTileObjects(orig, &orig->Hard.Tiles[i], format, samples, asyncFlag) < 0)
			return -1;
	return 0;
}

// Each pointer is set to NULL after its release, so a second call finds nothing to do and creation
// can start afresh.
int D3D11_Hardware_ReleaseGraphTexture(GraphOrigRecord *orig)
{
	if (orig == NULL || !orig->Format.Hardware)
		return 0;
	int views = FaceCount(orig) * MipCount(orig);
	for (int i = 0; i < orig->Hard.TileCount; i++)
	{
		D3D11TextureSet *set = D3D11_TextureSetOf(&orig->Hard.Tiles[i]);
		FreeTargetViews(set, views);
		// Shader views may still sit in a slot or in the draw state, so they go through the
		// unbinding release instead of a plain one.
		if (set->View != NULL)
			D3D11_ReleaseViewUnbinding(set->View);
		set->View = NULL;
		if (set->MultiSampleTexture != NULL)
			D3D11_Texture2D_Release(set->MultiSampleTexture);
		set->MultiSampleTexture = NULL;
		// The shared texture was only borrowed by CreateTileObjects, so the pointer is dropped
		// without a release.
		if (set->Texture != NULL && set->Texture != (ID3D11Texture2D *)orig->SharedTexture)
			D3D11_Texture2D_Release(set->Texture);
		set->Texture = NULL;
		FreeDepthViews(set, MipCount(orig));
		if (set->DepthView != NULL)
			D3D11_ReleaseViewUnbinding(set->DepthView);
		set->DepthView = NULL;
		if (set->DepthTexture != NULL)
			D3D11_Texture2D_Release(set->DepthTexture);
		set->DepthTexture = NULL;
	}
	return 0;
}

// The release comes last, after every slot and both draw-state entries have let go of the view.
int D3D11_ReleaseViewUnbinding(ID3D11ShaderResourceView *view)
{
	if (view == NULL)
		return 0;
	int cleared = 0;
	for (int i = 0; i < ZQ_D3D11_RESOURCE_SLOT_COUNT; i++)
	{
		if (D3D11State.ResourceViews[i] != view)
			continue;
		// The flush runs once, ahead of the first slot change; further slots holding the same view
		// skip it.
		if (cleared++ == 0)
			D3D11_State_Flush();
		ID3D11ShaderResourceView *none = NULL;
		D3D11_State_SetShaderResources(i, 1, &none);
	}
	// The draw state must not keep a view that is going, bound or not.
	if (cleared != 0 || D3D11Draw.TextureView == view)
		D3D11_Draw_SetTexture(NULL, NULL);
	// Tested apart from the main texture, since one view can be in use in both places.
	if (D3D11Draw.BlendTextureView == view)
		D3D11_Draw_SetBlendTexture(NULL, NULL, 0, 0);
	D3D11_ShaderResourceView_Release(view);
	return 0;
}

// ---------------------------------------------------------------------------
// Conversion checks

int D3D11_IsDeviceBlockKind(int kind)
{
	// DXT2 and DXT4 are absent on purpose: NeedsConvert sends them to conversion as well.
	return kind == ZQ_COLOR_FORMAT_DXT1 || kind == ZQ_COLOR_FORMAT_DXT3 || kind == ZQ_COLOR_FORMAT_DXT5 ||
	       kind == ZQ_COLOR_FORMAT_BC7 || kind == ZQ_COLOR_FORMAT_BC7_SRGB;
}

namespace
{

// Whether an image of that kind must be converted for a texture of that
// format (UNKNOWN: the picture has no textures).
int NeedsConvert(int kind, DXGI_FORMAT format, bool hasTextures)
{
	// The range tests depend on the order of the constants: plain kinds up to PLAIN, then the
	// block kinds ending at BC7_SRGB. Plain images answer 0 here.
	if (kind <= ZQ_COLOR_FORMAT_PLAIN)
		return 0;
	if (kind > ZQ_COLOR_FORMAT_BC7_SRGB)
		return 1;
	// Without textures there is nothing that could take block data directly.
	if (!hasTextures)
		return 1;
	// Block data passes only when kind and texture format match exactly; BC7 data for an sRGB BC7
	// texture is still converted.
	switch (kind)
	{
	case ZQ_COLOR_FORMAT_DXT1:
		return format != DXGI_FORMAT_BC1_UNORM;
	case ZQ_COLOR_FORMAT_DXT3:
		return format != DXGI_FORMAT_BC2_UNORM;
	case ZQ_COLOR_FORMAT_DXT5:
		return format != DXGI_FORMAT_BC3_UNORM;
	case ZQ_COLOR_FORMAT_BC7:
		return format != DXGI_FORMAT_BC7_UNORM;
	case ZQ_COLOR_FORMAT_BC7_SRGB:
		return format != DXGI_FORMAT_BC7_UNORM_SRGB;
	default:
		return 1; // DXT2 and DXT4: premultiplied, always converted
	}
}

} // namespace

int D3D11_Hardware_CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                          int alphaKind, int *alphaNeedsConvert)
{
	// A NULL record is allowed and counts as a picture without textures, so every block kind then
	// needs conversion.
	bool hasTextures = orig != NULL && orig->Format.Hardware;
	DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
	if (hasTextures && orig->PixelFormat >= 0 && orig->PixelFormat < ZQ_D3D11_FORMAT_ENTRY_COUNT)
		format = D3D11Formats.Formats[orig->PixelFormat];
	if (imageNeedsConvert != NULL)
		*imageNeedsConvert = NeedsConvert(imageKind, format, hasTextures);
	// A negative kind stands for no alpha image and gives 0. Either output pointer may be NULL.
	if (alphaNeedsConvert != NULL)
		*alphaNeedsConvert = alphaKind < 0 ? 0 : NeedsConvert(alphaKind, format, hasTextures);
	return 0;
}
