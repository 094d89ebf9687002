// ZqMaskWin.cpp
// The mask screen's halves in the Direct3D 11 and Direct3D 9 back ends.

#include "ZqMaskWin.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D9.h"
#include "ZqLog.h"
#include "ZqMask.h"

#include <string.h>

namespace
{

// The draw screen's graph, or NULL for a screen of the back end's own.
GraphRecord *TargetGraph(void)
{
	int32_t target = GraphicsSystem.Draw.RenderTargets[0];
	return target > 0 ? Graph_RecordFromHandle(target, 1) : NULL;
}

// While shadow-map drawing is set up, the shadow map in slot 0.
ShadowMapRecord *TargetShadowMap(void)
{
	// The flag decides how slot 0 is read: the same number goes to the shadow-map lookup here and
	// to the graph lookup in TargetGraph. The MaskApplyUse methods therefore ask here before they
	// try the graph.
	if (!GraphicsSystem.Draw.ShadowMapSetup)
		return NULL;
	return ShadowMap_RecordFromHandle(GraphicsSystem.Draw.RenderTargets[0], 1);
}

// Zero is the unknown format in both Direct3D versions and means that no usable one was found. The
// callers test this before they store sizes or create objects, so a failure here leaves the mask
// objects as they were.
bool CheckMaskFormats(int colorFormat, int channelFormat)
{
	if (colorFormat == 0)
	{
		Log_AddTextUtf16(L"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n");
		return false;
	}
	if (channelFormat == 0)
	{
		Log_AddTextUtf16(L"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした\n");
		return false;
	}
	return true;
}

// ---- Direct3D 11 ----

struct D3D11MaskObjects
{
	int32_t Width;
	int32_t Height;
	ID3D11Texture2D *ImageTexture;     // the mask values, one channel
	ID3D11ShaderResourceView *ImageView;
	D3D11TargetViews Screen;           // the work screen
	// Set by MaskBeginMaskedDraw and read by MaskEndMaskedDraw. The mask code overwrites or clears
	// these pointers without releasing them, unlike those in Screen and Previous, which it owns.
	D3D11TargetViews Destination;      // the draw screen of the masked draw
	D3D11TargetViews Previous;         // the work screen before a growth
};

D3D11MaskObjects D3D11Mask;

// Accepts a partly filled set, as a failed creation can leave one. The set is emptied afterwards,
// so a second release does nothing.
void D3D11ReleaseViews(D3D11TargetViews *views)
{
	if (views->Target != NULL)
		D3D11_RenderTargetView_Release(views->Target);
	if (views->View != NULL)
		D3D11_ShaderResourceView_Release(views->View);
	if (views->Texture != NULL)
		D3D11_Texture2D_Release(views->Texture);
	*views = D3D11TargetViews{};
}

// The cleared pointers also tell MaskCreateSurfaces to make the image again and to upload the mask
// into it.
void D3D11ReleaseImage(void)
{
	if (D3D11Mask.ImageView != NULL)
		D3D11_ShaderResourceView_Release(D3D11Mask.ImageView);
	if (D3D11Mask.ImageTexture != NULL)
		D3D11_Texture2D_Release(D3D11Mask.ImageTexture);
	D3D11Mask.ImageView = NULL;
	D3D11Mask.ImageTexture = NULL;
}

void D3D11UploadMask(int width, int height)
{
	// The box runs from the top left corner, with right and bottom exclusive: 640 by 480 covers
	// columns 0 to 639 and rows 0 to 479. MaskState.Buffer must hold that many rows at
	// MaskState.Pitch bytes, and the texture must be at least as large.
	D3D11_BOX box = {0, 0, 0, (UINT)width, (UINT)height, 1};
	D3D11_Ctx_UpdateSubresource_Async(D3D11Mask.ImageTexture, 0, &box, MaskState.Buffer, (UINT)MaskState.Pitch, 0,
	                                  0);
}

HRESULT D3D11CreateView(ID3D11Texture2D *texture, DXGI_FORMAT format, ID3D11ShaderResourceView **view)
{
	D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
	desc.Format = format;
	desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
	// The textures here have a single level. The count has to be set, since a view with zero
	// levels is not valid.
	desc.Texture2D.MipLevels = 1;
	return D3D11_Dev_CreateShaderResourceView_Async(texture, &desc, view, 0);
}

// Copies the rectangle of one texture into the same rectangle of another
// with the built-in blit: nearest, no blending.
void D3D11PlainCopy(const D3D11TargetViews &source, const RECT *rect, const D3D11TargetViews &dest)
{
	D3D11_ShaderBlt(source.Texture, source.View, rect, dest.Texture, dest.Target, rect, 0, 0, NULL, NULL, NULL, NULL,
	                NULL, NULL, NULL, NULL, 0);
}

// The back buffer, or the sub back buffer when there is one.
D3D11TargetViews D3D11BackBuffer(void)
{
	// MaskBeginMaskedDraw and MaskApplyUse both choose through here, so the copy and the bound
	// target agree on which buffer is the screen.
	return D3D11MaskState.SubBackBuffer.Texture != NULL ? D3D11MaskState.SubBackBuffer : D3D11MaskState.BackBuffer;
}

void D3D11ViewportToDrawArea(void)
{
	const float *area = GraphicsSystem.Draw.DrawAreaF;
	// Sent even when the cache holds it.
	int force = D3D11State.Force;
	// The earlier value is put back afterwards instead of zero, so a caller that is already
	// forcing state changes goes on doing so.
	D3D11State.Force = 1;
	D3D11_State_SetViewportRect(area[0], area[1], area[2], area[3]);
	D3D11State.Force = force;
}

// ---- Direct3D 9 ----

struct D3D9MaskObjects
{
	// The mask size rounded up to powers of two. Texture coordinates must be divided by these
	// values and not by the size of the mask.
	UINT TextureWidth;
	UINT TextureHeight;
	IDirect3DTexture9 *ImageTexture;   // the mask values in the texels' alpha
	IDirect3DTexture9 *ScreenTexture;  // the work screen
	// Level 0 of ScreenTexture. It holds a reference of its own, so it is released separately from
	// the texture.
	IDirect3DSurface9 *ScreenSurface;
	IDirect3DSurface9 *Destination;    // the draw screen of the masked draw
	IDirect3DTexture9 *PreviousImage;  // before a growth
	IDirect3DTexture9 *PreviousScreen;
	IDirect3DSurface9 *PreviousSurface;
};

D3D9MaskObjects D3D9Mask;

// The mask's references go back through the call layer, which counts
// them.
template <typename T> void D3D9Release(T **object)
{
	D3D9_ReleaseAndClear(object);
}

// Gives 1024 for 640, 512 for 480, 1024 for 1024 and 1 for 0. The second condition ends the loop
// at the highest bit; one more shift would make the value 0 and the loop would not end.
UINT PowerOfTwoAtLeast(int size)
{
	UINT value = 1;
	while (value < (UINT)size && value < 0x80000000u)
		value <<= 1;
	return value;
}

IDirect3DSurface9 *D3D9BackBuffer(void)
{
	return D3D9SubBackBuffer.Surface != NULL ? D3D9SubBackBuffer.Surface : D3D9Device.BackBuffer;
}

void D3D9ViewportToDrawArea(void)
{
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// Forced because Direct3D 9 changes the viewport itself when render target 0 is set, so a
	// cached rectangle may no longer be what the device uses.
	D3D9State.Force = 1;
	D3D9_State_SetViewportRect(area.left, area.top, area.right, area.bottom);
	D3D9State.Force = 0;
}

// A pre-transformed vertex with two texture coordinate pairs.
struct D3D9MaskVertex
{
	// The order and sizes must match the vertex format set in MaskEndMaskedDraw: position with
	// rhw, diffuse, specular and two coordinate pairs, 40 bytes in all.
	float X, Y, Z, Rhw;
	DWORD Diffuse;
	DWORD Specular;
	float U0, V0, U1, V1;
};

} // namespace

// ---------------------------------------------------------------------------
// Direct3D 11

int D3D11_Hardware_MaskCreateSurfaces(int width, int height)
{
	// What exists is kept and what is NULL is made, so the call can be repeated after a failure.
	// Existing objects are not resized: for a larger mask, MaskReleaseForGrow has to empty the
	// pointers first. A failure leaves the objects made so far in D3D11Mask, where the next call
	// or MaskReleaseSurfaces finds them.
	if (!CheckMaskFormats(D3D11MaskState.MaskColorFormat, D3D11MaskState.MaskChannelFormat))
		return -1;
	D3D11Mask.Width = width;
	D3D11Mask.Height = height;

	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = (UINT)width;
	desc.Height = (UINT)height;
	desc.MipLevels = 1;
	desc.ArraySize = 1;
	desc.SampleDesc.Count = 1;
	desc.Usage = D3D11_USAGE_DEFAULT;
	// A new texture or view gets the whole mask.
	bool upload = false;
	if (D3D11Mask.ImageTexture == NULL)
	{
		desc.Format = D3D11MaskState.MaskChannelFormat;
		desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
		if (FAILED(D3D11_Dev_CreateTexture2D_Async(&desc, NULL, &D3D11Mask.ImageTexture, 0)))
		{
			Log_AddTextUtf16(L"マスクイメージ用テクスチャの作成に失敗しました\n");
			return -1;
		}
		upload = true;
	}
	// A texture without a view means that an earlier call stopped before its upload, so making the
	// view asks for the upload as well.
	if (D3D11Mask.ImageView == NULL)
	{
		if (FAILED(D3D11CreateView(D3D11Mask.ImageTexture, D3D11MaskState.MaskChannelFormat, &D3D11Mask.ImageView)))
		{
			Log_AddTextUtf16(L"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
			return -1;
		}
		upload = true;
	}
	if (upload)
		D3D11UploadMask(width, height);

	D3D11TargetViews &screen = D3D11Mask.Screen;
	if (screen.Texture == NULL)
	{
		desc.Format = D3D11MaskState.ScreenFormat;
		// The work screen is drawn into during a masked draw and then sampled when it is copied
		// out, so it needs both bindings.
		desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
		if (FAILED(D3D11_Dev_CreateTexture2D_Async(&desc, NULL, &screen.Texture, 0)))
		{
			Log_AddTextUtf16(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
			return -1;
		}
	}
	if (screen.View == NULL && FAILED(D3D11CreateView(screen.Texture, D3D11MaskState.ScreenFormat, &screen.View)))
	{
		Log_AddTextUtf16(L"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
		return -1;
	}
	if (screen.Target == NULL)
	{
		D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
		targetDesc.Format = D3D11MaskState.ScreenFormat;
		targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
		if (FAILED(D3D11_Dev_CreateRenderTargetView_Async(screen.Texture, &targetDesc, &screen.Target, 0)))
		{
			Log_AddTextUtf16(L"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました\n");
			return -1;
		}
	}
	return 0;
}

// First of three steps in a growth: this, then MaskCreateSurfaces with the new size, then
// MaskCopyAfterGrow. The work screen moves to Previous because its picture exists nowhere else,
// while the mask image can be loaded again from MaskState.Buffer. A Previous left from an earlier
// growth is released first, or its references would be lost.
int D3D11_Hardware_MaskReleaseForGrow(void)
{
	D3D11ReleaseViews(&D3D11Mask.Previous);
	D3D11Mask.Previous = D3D11Mask.Screen;
	D3D11Mask.Screen = D3D11TargetViews{};
	D3D11ReleaseImage();
	return 0;
}

int D3D11_Hardware_MaskCopyAfterGrow(int oldWidth, int oldHeight)
{
	D3D11TargetViews &previous = D3D11Mask.Previous, &screen = D3D11Mask.Screen;
	if (D3D11Mask.ImageTexture != NULL)
		D3D11UploadMask(oldWidth, oldHeight);
	if (previous.Texture != NULL && screen.Texture != NULL)
	{
		RECT rect = {0, 0, oldWidth, oldHeight};
		D3D11PlainCopy(previous, &rect, screen);
		// Slots that still hold the old work screen are moved to the new one before the old one is
		// released; otherwise the cached state would name a texture the mask has given up.
		for (int slot = 0; slot < 8; slot++)
			if (D3D11State.TargetTextures[slot] == previous.Texture)
				D3D11_State_SetRenderTarget(screen.Texture, screen.Target, slot);
	}
	// Runs even when the copy was skipped, so no old work screen stays behind after a growth.
	D3D11ReleaseViews(&previous);
	return 0;
}

// Copies what the destination already shows into the work screen, so that the masked drawing
// blends over the real picture. MaskEndMaskedDraw should get the same rectangle, since the work
// screen is brought up to date only inside it.
int D3D11_Hardware_MaskBeginMaskedDraw(const RECT *rect)
{
	D3D11TargetViews &screen = D3D11Mask.Screen;
	if (!MaskState.InEffect || screen.Texture == NULL)
		return 0;
	GraphRecord *graph = TargetGraph();
	D3D11TargetViews destination = {};
	if (graph != NULL)
		D3D11_GetGraphTargetViews(graph, GraphicsSystem.Draw.RenderTargetSurfaces[0], &destination);
	else
		destination = D3D11BackBuffer();
	D3D11Mask.Destination = destination;
	D3D11PlainCopy(destination, rect, screen);
	return 0;
}

// Copies the rectangle of the work screen back to the destination kept by MaskBeginMaskedDraw.
// Reverse picks the second of the two mask shaders.
int D3D11_Hardware_MaskEndMaskedDraw(const RECT *rect)
{
	D3D11TargetViews &screen = D3D11Mask.Screen, &destination = D3D11Mask.Destination;
	// The same test as in MaskBeginMaskedDraw, so a pair is skipped as a whole as long as the mask
	// state does not change between the two calls.
	if (!MaskState.InEffect || screen.Texture == NULL)
		return 0;
	// The mask image lies over the screen texel for texel.
	D3D11_ShaderBlt(screen.Texture, screen.View, rect, destination.Texture, destination.Target, rect, 0, 0, NULL,
	                D3D11MaskState.MaskShaders[MaskState.Reverse ? 1 : 0], D3D11Mask.ImageTexture,
	                D3D11Mask.ImageView, rect, NULL, NULL, NULL, 0);
	return 0;
}

int D3D11_Hardware_MaskReleaseSurfaces(void)
{
	D3D11ReleaseViews(&D3D11Mask.Screen);
	D3D11ReleaseViews(&D3D11Mask.Previous);
	D3D11ReleaseImage();
	D3D11Mask.Destination = D3D11TargetViews{};
	return 0;
}

// Hands out the pointers without adding references, so they hold until the surfaces are released
// or grown. On -1 the caller's struct is left untouched.
int D3D11_Hardware_MaskRenderTarget(D3D11TargetViews *out)
{
	if (!MaskState.InEffect || D3D11Mask.Screen.Texture == NULL)
		return -1;
	*out = D3D11Mask.Screen;
	return 0;
}

int D3D11_Hardware_MaskApplyUse(void)
{
	// Pending drawing was meant for the target bound so far, so it must go out before the target
	// changes.
	Draw_FlushAllPending();
	D3D11TargetViews target = {};
	// The order of the tests is the priority: the work screen wins over the real target, and a
	// shadow map is looked for before a graph because both are read from slot 0.
	if (MaskState.InEffect && D3D11Mask.Screen.Texture != NULL)
		target = D3D11Mask.Screen;
	else if (ShadowMapRecord *shadowMap = TargetShadowMap())
		D3D11_GetShadowMapTargetViews(shadowMap, &target);
	else if (GraphRecord *graph = TargetGraph())
		D3D11_GetGraphTargetViews(graph, GraphicsSystem.Draw.RenderTargetSurfaces[0], &target);
	else
		target = D3D11BackBuffer();
	D3D11_State_SetRenderTarget(target.Texture, target.Target, 0);
	Draw_RefreshZBufferSetup();
	D3D11ViewportToDrawArea();
	return 0;
}

// ---------------------------------------------------------------------------
// Direct3D 9

int D3D9_Hardware_MaskCreateSurfaces(int width, int height)
{
	D3DFORMAT screenFormat = D3D9Formats.Formats[ZQ_D3D9_FORMAT_SCREEN_TARGET];
	D3DFORMAT alphaFormat = D3D9Formats.Formats[ZQ_D3D9_FORMAT_MASK];
	if (!CheckMaskFormats(screenFormat, alphaFormat))
		return -1;
	// A 640 by 480 mask gets 1024 by 512 textures. The margin to the right and below holds no mask
	// values.
	D3D9Mask.TextureWidth = PowerOfTwoAtLeast(width);
	D3D9Mask.TextureHeight = PowerOfTwoAtLeast(height);
	if (D3D9Mask.ImageTexture == NULL)
	{
		// Dynamic usage is what lets a texture in the default pool be locked, as the clearing
		// below and MaskUploadImageRect need.
		if (FAILED(D3D9_Dev_CreateTexture(D3D9Mask.TextureWidth, D3D9Mask.TextureHeight, 1, D3DUSAGE_DYNAMIC,
		                                  alphaFormat, D3DPOOL_DEFAULT, &D3D9Mask.ImageTexture, NULL)))
		{
			Log_AddTextUtf16(L"マスク用イメージテクスチャの作成に失敗しました\n");
			return -1;
		}
		// A new texture has undefined contents, and MaskUploadImageRect writes no further than the
		// mask itself, so the whole texture is cleared once here. Rows are cleared one at a time
		// because the pitch can be wider than the texels. If the lock fails, the clearing is
		// skipped and creation goes on.
		const ColorData *color = D3D9_GetFormatColorData(alphaFormat);
		D3DLOCKED_RECT locked;
		if (color != NULL && D3D9_Texture_LockRect_Async(D3D9Mask.ImageTexture, 0, &locked, NULL, 0, 0) == D3D_OK)
		{
			for (UINT y = 0; y < D3D9Mask.TextureHeight; y++)
				memset((uint8_t *)locked.pBits + (size_t)y * locked.Pitch, 0,
				       (size_t)color->BytesPerPixel * D3D9Mask.TextureWidth);
			D3D9_Texture_UnlockRect_Async(D3D9Mask.ImageTexture, 0, 0);
		}
	}
	if (D3D9Mask.ScreenTexture == NULL &&
	    FAILED(D3D9_Dev_CreateTexture(D3D9Mask.TextureWidth, D3D9Mask.TextureHeight, 1, D3DUSAGE_RENDERTARGET,
	                                  screenFormat, D3DPOOL_DEFAULT, &D3D9Mask.ScreenTexture, NULL)))
	{
		Log_AddTextUtf16(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
		return -1;
	}
	if (D3D9Mask.ScreenSurface == NULL)
		D3D9_Texture_GetSurfaceLevel(D3D9Mask.ScreenTexture, 0, &D3D9Mask.ScreenSurface);
	return 0;
}

// Called before MaskCreateSurfaces in a growth, as in the Direct3D 11 half. Ownership moves to the
// Previous pointers, and the NULLs left behind make MaskCreateSurfaces build new textures.
int D3D9_Hardware_MaskReleaseForGrow(void)
{
	D3D9Release(&D3D9Mask.PreviousImage);
	D3D9Release(&D3D9Mask.PreviousSurface);
	D3D9Release(&D3D9Mask.PreviousScreen);
	D3D9Mask.PreviousImage = D3D9Mask.ImageTexture;
	D3D9Mask.PreviousScreen = D3D9Mask.ScreenTexture;
	D3D9Mask.PreviousSurface = D3D9Mask.ScreenSurface;
	D3D9Mask.ImageTexture = NULL;
	D3D9Mask.ScreenTexture = NULL;
	D3D9Mask.ScreenSurface = NULL;
	return 0;
}

int D3D9_Hardware_MaskCopyAfterGrow(int oldWidth, int oldHeight)
{
	RECT rect = {0, 0, oldWidth, oldHeight};
	D3D9_Hardware_MaskUploadImageRect(&rect);
	D3D9Release(&D3D9Mask.PreviousImage);
	if (D3D9Mask.PreviousSurface != NULL && D3D9Mask.ScreenSurface != NULL)
	{
		D3D9_Dev_StretchRect(D3D9Mask.PreviousSurface, &rect, D3D9Mask.ScreenSurface, &rect, D3DTEXF_NONE);
		// Rebinding comes before the release below, so that no slot goes on naming the old
		// surface.
		for (int slot = 0; slot < 8; slot++)
			if (D3D9State.RenderTargets[slot] == D3D9Mask.PreviousSurface)
				D3D9_State_SetRenderTarget(D3D9Mask.ScreenSurface, slot);
	}
	D3D9Release(&D3D9Mask.PreviousSurface);
	D3D9Release(&D3D9Mask.PreviousScreen);
	return 0;
}

int D3D9_Hardware_MaskUploadImageRect(const RECT *rect)
{
	// A copy is clipped, so the caller's rectangle stays unchanged.
	RECT clipped = *rect;
	Draw_ClipRectToBounds(&clipped, &GraphicsSystem.Draw.DrawArea);
	// Only mask values that exist, into texels that exist.
	RECT bounds = {0, 0, MaskState.Width, MaskState.Height};
	if ((UINT)bounds.right > D3D9Mask.TextureWidth)
		bounds.right = (LONG)D3D9Mask.TextureWidth;
	if ((UINT)bounds.bottom > D3D9Mask.TextureHeight)
		bounds.bottom = (LONG)D3D9Mask.TextureHeight;
	Draw_ClipRectToBounds(&clipped, &bounds);
	// Nothing left to write counts as success, even when there is no texture yet; a missing
	// texture is an error just when there are values for it.
	if (clipped.left >= clipped.right || clipped.top >= clipped.bottom || MaskState.Buffer == NULL)
		return 0;
	if (D3D9Mask.ImageTexture == NULL)
		return -1;

	D3DLOCKED_RECT locked;
	// Locking a rectangle makes pBits point at its top left texel. Texel rows therefore count from
	// clipped.top, while mask rows count from the top of the mask: with a top of 100, mask row 102
	// goes to locked row 2.
	if (D3D9_Texture_LockRect_Async(D3D9Mask.ImageTexture, 0, &locked, &clipped, 0, 0) != D3D_OK)
		return -1;
	D3DFORMAT format = D3D9Formats.Formats[ZQ_D3D9_FORMAT_MASK];
	// Alpha lies in the last byte of a texel in all three formats: byte 3 of four, or the top bits
	// of byte 1 of two. Another format gives 0, and the loop writes nothing.
	int bytes = format == D3DFMT_A8R8G8B8 ? 4 : format == D3DFMT_A1R5G5B5 || format == D3DFMT_A4R4G4B4 ? 2 : 0;
	for (LONG y = clipped.top; bytes != 0 && y < clipped.bottom; y++)
	{
		const uint8_t *mask = MaskState.Buffer + (size_t)y * MaskState.Pitch;
		uint8_t *texel = (uint8_t *)locked.pBits + (size_t)(y - clipped.top) * locked.Pitch;
		for (LONG x = clipped.left; x < clipped.right; x++, texel += bytes)
		{
			// In a 32-bit texel the value is stored as it is. In a 16-bit one a value of 1 would
			// lose its bits, so it becomes 0xFF. That also sets colour bits in the same byte,
			// which do no harm because the masked draw takes just the alpha from this texture.
			uint8_t value = mask[x];
			// The 16-bit formats keep one or four bits of alpha: any value
			// that blocks must keep them set.
			texel[bytes - 1] = bytes == 4 ? value : value != 0 ? 0xFF : 0x00;
		}
	}
	D3D9_Texture_UnlockRect_Async(D3D9Mask.ImageTexture, 0, 0);
	return 0;
}

IDirect3DSurface9 *D3D9_Hardware_MaskRenderSurface(void)
{
	return MaskState.InEffect ? D3D9Mask.ScreenSurface : NULL;
}

int D3D9_Hardware_MaskBeginMaskedDraw(const RECT *rect)
{
	if (!MaskState.InEffect || D3D9Mask.ScreenSurface == NULL)
		return 0;
	GraphRecord *graph = TargetGraph();
	IDirect3DSurface9 *destination =
	    graph != NULL ? D3D9_GetGraphSurface(graph, GraphicsSystem.Draw.RenderTargetSurfaces[0]) : D3D9BackBuffer();
	// Kept for MaskEndMaskedDraw, which draws back to this same surface.
	D3D9Mask.Destination = destination;
	if (destination != NULL)
		D3D9_Dev_StretchRect(destination, rect, D3D9Mask.ScreenSurface, rect, D3DTEXF_NONE);
	return 0;
}

// Draws the rectangle of the work screen onto the destination as a textured quad, with an alpha
// comparison deciding which pixels pass; Reverse switches it between equal and not equal. The work
// screen is the render target again on return, ready for the next masked draw.
int D3D9_Hardware_MaskEndMaskedDraw(const RECT *rect)
{
	if (!MaskState.InEffect || D3D9Mask.ScreenSurface == NULL)
		return 0;
	D3D9_State_SetRenderTarget(D3D9Mask.Destination, 0);
	D3D9_EnsureSceneBegun();
	// The depth test is off for the quad, since its vertices lie at depth 0 and must not be held
	// back by the scene. The earlier setting returns after the draw.
	int zEnable = D3D9State.ZEnable;
	D3D9_State_SetZEnable(0);
	// The texture stages set below belong to the fixed-function pipeline, so no shader may stay
	// bound.
	D3D9_State_ResetVertexShader(0);
	D3D9_State_ResetPixelShader(0);
	// DrawPrimitiveUP leaves stream 0 unbound on the device. Clearing the buffer through the state
	// layer first keeps the cached state in line with that.
	D3D9_State_SetVertexBuffer(NULL, 0);
	D3D9_State_SetIndexBuffer(NULL);
	// Must follow the change of target, because Direct3D 9 then sets the viewport to the whole
	// surface.
	D3D9ViewportToDrawArea();

	// The frame-buffer blend keeps what the device has; colour from the
	// work screen, alpha from the mask.
	D3D9StageBlendRecord record = {1, 0, MaskState.Reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL, 0, 0, -1, -1, -1, -1, -1,
	                               -1, -1, 2, {}};
	record.Stages[0] = D3D9StageBlendEntry{D3D9Mask.ScreenTexture, 0, 0, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
	                                       D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
	record.Stages[1] = D3D9StageBlendEntry{D3D9Mask.ImageTexture, 1, 0, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
	                                       D3DTA_CURRENT, -1, D3DTOP_SELECTARG1};
	D3D9_State_ApplyStageBlendInfo(&record, 0, 0, 0);
	D3D9_State_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);

	// Direct3D 9 puts pixel centres on whole coordinates and texel centres on halves, so the quad
	// moves by half a pixel to match them one to one. With left 0, right 640 and a texture width
	// of 1024, x runs from -0.5 to 639.5 and u from 0 to 0.625; pixel 0 then samples at 0.5 /
	// 1024, the middle of texel 0.
	float left = (float)rect->left - 0.5f, top = (float)rect->top - 0.5f;
	float right = (float)rect->right - 0.5f, bottom = (float)rect->bottom - 0.5f;
	float width = (float)D3D9Mask.TextureWidth, height = (float)D3D9Mask.TextureHeight;
	float u1 = (float)rect->left / width, v1 = (float)rect->top / height;
	float u2 = (float)rect->right / width, v2 = (float)rect->bottom / height;
	// Strip order: top left, top right, bottom left, bottom right. Both coordinate pairs are equal
	// because the work screen and the mask image have the same size.
	D3D9MaskVertex vertices[4] = {
	    {left, top, 0.0f, 1.0f, 0xFFFFFFFF, 0, u1, v1, u1, v1},
	    {right, top, 0.0f, 1.0f, 0xFFFFFFFF, 0, u2, v1, u2, v1},
	    {left, bottom, 0.0f, 1.0f, 0xFFFFFFFF, 0, u1, v2, u1, v2},
	    {right, bottom, 0.0f, 1.0f, 0xFFFFFFFF, 0, u2, v2, u2, v2},
	};
	D3D9_Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(D3D9MaskVertex));
	GraphicsSystem.DrawCallsThisFrame++;
	// The scene is closed and opened again after the quad and before the work screen, just read as
	// a texture, becomes the target.
	D3D9_EnsureSceneEnded();
	D3D9_EnsureSceneBegun();
	D3D9_State_SetZEnable(zEnable);
	D3D9_State_SetRenderTarget(D3D9Mask.ScreenSurface, 0);
	D3D9ViewportToDrawArea();
	return 0;
}

int D3D9_Hardware_MaskReleaseSurfaces(void)
{
	D3D9Release(&D3D9Mask.ImageTexture);
	D3D9Release(&D3D9Mask.ScreenSurface);
	D3D9Release(&D3D9Mask.ScreenTexture);
	D3D9Release(&D3D9Mask.PreviousImage);
	D3D9Release(&D3D9Mask.PreviousSurface);
	D3D9Release(&D3D9Mask.PreviousScreen);
	D3D9Mask.Destination = NULL;
	return 0;
}

int D3D9_Hardware_MaskApplyUse(void)
{
	Draw_FlushAllPending();
	IDirect3DSurface9 *surface = NULL;
	if (MaskState.InEffect && D3D9Mask.ScreenSurface != NULL)
		surface = D3D9Mask.ScreenSurface;
	else if (ShadowMapRecord *shadowMap = TargetShadowMap())
		surface = D3D9_GetShadowMapSurface(shadowMap);
	else if (GraphRecord *graph = TargetGraph())
	{
		// A graph with a multisample surface is drawn through that one; its plain surface is the
		// fallback.
		surface = D3D9_GetGraphMultiSampleSurface(graph);
		if (surface == NULL)
			surface = D3D9_GetGraphSurface(graph, GraphicsSystem.Draw.RenderTargetSurfaces[0]);
	}
	else
		surface = D3D9BackBuffer();
	// The target comes first, as setting it resets the viewport. The depth setup and the draw area
	// are then brought in line with it.
	D3D9_State_SetRenderTarget(surface, 0);
	Draw_RefreshZBufferSetup();
	D3D9ViewportToDrawArea();
	return 0;
}
