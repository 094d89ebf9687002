// ZqGraphicsD3D11TextureRead.cpp
// Reading graph textures back on Direct3D 11: one subresource copied into
// a mapped staging texture and described as an image, and the resolve of a
// multisampled tile into its texture.

#include "ZqGraphicsD3D11Texture.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqLog.h"

#include <string.h>

// Copies one level and face of a texture into memory the CPU can read, and resolves multisampled
// tiles into their plain texture. A read checks its arguments, holds the rectangle to the level,
// passes through an intermediate texture if the source is not plain, then copies to a staging
// texture and maps it. The image returned points straight into that mapping, so it is valid only
// until the unmap call, which must follow each successful read.
int D3D11_ClampReadRect(const RECT *rect, int width, int height, RECT *out)
{
	RECT r = rect != NULL ? *rect : RECT{0, 0, width, height};
	if (r.left < 0)
		r.left = 0;
	if (r.top < 0)
		r.top = 0;
	if (r.right > width)
		r.right = width;
	if (r.bottom > height)
		r.bottom = height;
	if (r.right <= r.left || r.bottom <= r.top)
		return -1;
	*out = r;
	return 0;
}

// On failure, stagingOut is NULL and imageOut is untouched, so the caller has nothing to release.
int D3D11_Texture_MapForRead(ID3D11Texture2D *texture, ID3D11ShaderResourceView *, int face, int mipLevel,
                             const RECT *rect, BaseImageRecord *imageOut, ID3D11Texture2D **stagingOut)
{
	*stagingOut = NULL;
	if (texture == NULL || !D3D11_Dev_IsCreated())
		return -1;
	D3D11_State_Flush();
	D3D11_TEXTURE2D_DESC desc;
	D3D11_Texture2D_GetDesc(texture, &desc);
	const ColorData *color = D3D11_GetFormatColorData(desc.Format);
	// Formats without a colour description cannot be presented as an image and are refused along
	// with levels or faces out of range.
	if (color == NULL || mipLevel < 0 || (UINT)mipLevel >= desc.MipLevels || face < 0 || (UINT)face >= desc.ArraySize)
		return -1;
	// Each level halves, rounds down and stops at 1: 100 x 60 at level 2 is 25 x 15.
	int width = (int)desc.Width, height = (int)desc.Height;
	for (int i = 0; i < mipLevel; i++)
	{
		width = width > 1 ? width / 2 : 1;
		height = height > 1 ? height / 2 : 1;
	}
	RECT area;
	if (D3D11_ClampReadRect(rect, width, height, &area) < 0)
		return -1;

	// A multisampled, mip-mapped or array texture is first brought into a
	// plain texture of the level's size.
	ID3D11Texture2D *source = texture, *single = NULL;
	D3D11_TEXTURE2D_DESC plain = desc;
	plain.Width = (UINT)width;
	plain.Height = (UINT)height;
	plain.MipLevels = 1;
	plain.ArraySize = 1;
	plain.SampleDesc.Count = 1;
	plain.SampleDesc.Quality = 0;
	plain.MiscFlags = 0;
	if (desc.SampleDesc.Count > 1 || desc.MipLevels > 1 || desc.ArraySize > 1)
	{
		plain.Usage = D3D11_USAGE_DEFAULT;
		plain.BindFlags = 0;
		plain.CPUAccessFlags = 0;
		if (D3D11_Dev_CreateTexture2D(&plain, NULL, &single) != S_OK)
		{
			Log_AddTextUtf16(L"ダウンサンプリング用テクスチャの作成に失敗しました\n");
			return -1;
		}
		// Levels of one face lie together: face 2, level 1 with 3 levels is 1 + 2 x 3 = 7.
		UINT subresource = (UINT)(mipLevel + face * (int)desc.MipLevels);
		// A region copy cannot change the sample count, so multisampled sources need a resolve.
		if (desc.SampleDesc.Count > 1)
			D3D11_Ctx_ResolveSubresource(single, 0, texture, subresource, desc.Format);
		else
			D3D11_Ctx_CopySubresourceRegion(single, 0, 0, 0, 0, texture, subresource, NULL);
		source = single;
	}

	// Staging textures may have no bind flags, and the read flag is what permits the map below.
	plain.Usage = D3D11_USAGE_STAGING;
	plain.BindFlags = 0;
	plain.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	ID3D11Texture2D *staging = NULL;
	if (D3D11_Dev_CreateTexture2D(&plain, NULL, &staging) != S_OK)
	{
		if (single != NULL)
			D3D11_Texture2D_Release(single);
		Log_AddTextUtf16(L"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
		return -1;
	}
	// A whole-resource copy demands equal size, levels and samples, which the intermediate step
	// has ensured.
	D3D11_Ctx_CopyResource(staging, source);
	if (single != NULL)
		D3D11_Texture2D_Release(single);
	D3D11_MAPPED_SUBRESOURCE mapped;
	memset(&mapped, 0, sizeof(mapped));
	// Without the do-not-wait flag, the map blocks until the copy has finished.
	if (D3D11_Ctx_Map(staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK || mapped.pData == NULL)
	{
		Log_AddTextUtf16(L"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
		D3D11_Texture2D_Release(staging);
		return -1;
	}

	memset(imageOut, 0, sizeof(*imageOut));
	imageOut->Color = *color;
	imageOut->Width = area.right - area.left;
	imageOut->Height = area.bottom - area.top;
	// The driver's row pitch can exceed width times bytes per pixel, so rows must be stepped by
	// it.
	imageOut->Pitch = (int32_t)mapped.RowPitch;
	// With pitch 256, 4-byte pixels, top 2 and left 10, the offset is 512 + 40 = 552 bytes.
	imageOut->Pixels = (uint8_t *)mapped.pData + (size_t)area.top * mapped.RowPitch +
	                   (size_t)area.left * color->BytesPerPixel;
	*stagingOut = staging;
	return 0;
}

// Clears the caller's pointer, so a second call does nothing.
int D3D11_Texture_UnmapRead(ID3D11Texture2D **staging)
{
	if (*staging == NULL)
		return 0;
	D3D11_Ctx_Unmap_Async(*staging, 0, 0);
	D3D11_Texture2D_Release(*staging);
	*staging = NULL;
	return 0;
}

// The same index addresses both textures, as they share their level and face layout.
int D3D11_Texture_ResolvePiece(D3D11TextureSet *set, int subresource, DXGI_FORMAT format)
{
	if (set == NULL || set->MultiSampleTexture == NULL || set->Texture == NULL)
		return -1;
	D3D11_State_Flush();
	D3D11_Ctx_ResolveSubresource(set->Texture, (UINT)subresource, set->MultiSampleTexture, (UINT)subresource, format);
	return 0;
}
