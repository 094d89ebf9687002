// ZqGraphicsD3D11Platform.cpp
// The Direct3D 11 bodies of the device operations that read and fill what
// was drawn (clears, fills, copies, pixel reads, locks) and the thin ones
// that flush and forward to the device-state cache (fog, lights, matrices,
// texture addressing, buffers and shaders, shadow-map constants). Draw
// targets and the depth-buffer choice are in
// ZqGraphicsD3D11PlatformTarget.cpp.

#include "ZqGraphicsD3D11Platform.h"

#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Constant.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D11Texture.h"
#include "ZqGraphicsMath.h"
#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// The staging texture of the lock in force.
ID3D11Texture2D *LockStaging;

// A graph handle's record after its pending load, NULL for anything else.
GraphRecord *ValidGraph(int32_t handle)
{
	// Only positive values are looked up. Zero and negative values give NULL, which
	// D3D11_Hardware_GetPixel passes on as "read the screen".
	return handle > 0 ? Graph_RecordFromHandle(handle, 0) : NULL;
}

// Both 0 and -1 mark an unused slot; clearing a slot above 0 in
// D3D11_Hardware_SetShaderRenderTarget writes -1. Other negative values, such as -6, count as
// occupied.
bool EmptySlot(int32_t value)
{
	return value == 0 || value == -1;
}

// The texture and view the game draws into when no graph is the target:
// the sub back buffer (its multisampled form resolved first) or the main
// window's back buffer.
void ScreenSource(ID3D11Texture2D **texture, ID3D11ShaderResourceView **view)
{
	D3D11SubBackBufferRecord &sub = D3D11SubBackBuffer;
	if (sub.Texture != NULL)
	{
		// The multisampled texture holds what was drawn, while the plain one is handed out for
		// reading. Without the resolve the caller would get the pixels of an earlier resolve.
		if (sub.MultiSampleTexture != NULL)
			D3D11_Ctx_ResolveSubresource(sub.Texture, 0, sub.MultiSampleTexture, 0, ZQ_D3D11_SCREEN_FORMAT);
		*texture = sub.Texture;
		*view = sub.View;
		return;
	}
	*texture = D3D11WindowTargets.Entries[0].BackBuffer;
	*view = D3D11WindowTargets.Entries[0].BackBufferView;
}

// Callers write through the returned pointer and then set Dirty on the record, so both are handed
// back. The record is NULL when the buffer does not exist; test the returned pointer before using
// either.
template <typename Buffer> Buffer *StandardBuffer(int index, ConstantBufferRecord **record)
{
	*record = D3D11StandardBuffers[index];
	return *record != NULL ? (Buffer *)(*record)->Data : NULL;
}

} // namespace

int D3D11_Hardware_DeviceExists(void)
{
	return D3D11_Dev_IsCreated();
}

// ---------------------------------------------------------------------------
// Clears and fills

int D3D11_Hardware_ClearDrawTarget(const RECT *)
{
	if (!D3D11_Dev_IsCreated())
		return 0;
	const GraphicsSystemState &g = GraphicsSystem;
	const DrawSettings &draw = g.Draw;
	// Background channels run from 0 to 255 and the clear wants 0 to 1, so 51 becomes 0.2.
	const FLOAT color[4] = {g.BackgroundRed / 255.0f, g.BackgroundGreen / 255.0f, g.BackgroundBlue / 255.0f,
	                        g.BackgroundAlpha / 255.0f};
	// Slot 0 is cleared even when the count is 0, and a count of 12 is cut to 8, the most render
	// targets Direct3D 11 binds at once.
	int count = g.RenderTargetCount < 1 ? 1 : g.RenderTargetCount > 8 ? 8 : g.RenderTargetCount;
	for (int i = 0; i < count; i++)
	{
		int32_t handle = draw.RenderTargets[i];
		// Slot 0 is exempt from this test: 0 or -1 there means the screen, which the last two
		// branches below clear.
		if (i > 0 && EmptySlot(handle))
			continue;
		ID3D11RenderTargetView *view = NULL;
		ShadowMapRecord *shadowMap = handle > 0 ? ShadowMap_RecordFromHandle(handle, 0) : NULL;
		GraphRecord *graph = shadowMap == NULL ? ValidGraph(handle) : NULL;
		if (shadowMap == NULL && graph == NULL && handle > 0)
			continue; // a stale handle
		// Drawing issued before the clear has to reach the target first, or it would show up on
		// top of the cleared colour.
		D3D11_State_Flush();
		// Slot 2 of a shadow map's Platform array is its render-target view, as
		// D3D11_Hardware_CreateShadowMapTextures fills it. The value -6 clears whatever view the
		// state cache has bound in this slot, and the remaining cases fall back to the screen.
		if (shadowMap != NULL)
			view = shadowMap->Platform != NULL ? (ID3D11RenderTargetView *)shadowMap->Platform[2] : NULL;
		else if (graph != NULL)
			view = D3D11_TargetViewOf(graph->Orig, D3D11_GraphFirstSet(graph), draw.RenderTargetSurfaces[i],
			                          draw.RenderTargetMips[i]);
		else if (handle == -6)
			view = D3D11State.TargetViews[i];
		else if (D3D11SubBackBuffer.Target != NULL)
			view = D3D11SubBackBuffer.Target;
		else
			view = D3D11WindowTargets.Entries[0].BackBufferTarget;
		if (view != NULL)
			D3D11_Ctx_ClearRenderTargetView(view, color);
	}
	// 1.0 is the far end of the 0 to 1 depth range that D3D11_Hardware_SetClipRect puts in the
	// viewport. Only the depth flag is passed, so stencil values survive the clear.
	if (D3D11State.DepthView != NULL)
		D3D11_Ctx_ClearDepthStencilView(D3D11State.DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
	return 0;
}

int D3D11_Hardware_FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	// A graph that is not a hardware render target has no view to clear. The result 2 tells this
	// apart from the -1 for a missing device.
	if (graph == NULL || graph->Orig == NULL || !graph->Orig->Format.Hardware || !graph->Orig->Format.RenderTarget)
		return 2;
	D3D11_State_Flush();
	const FLOAT color[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
	// A graph may be split over several tiles, each with its own texture set, so one clear would
	// colour only part of it.
	for (int i = 0; i < graph->Orig->Hard.TileCount; i++)
	{
		D3D11TextureSet *set = D3D11_TextureSetOf(&graph->Orig->Hard.Tiles[i]);
		if (set->TargetViews != NULL && set->TargetViews[0] != NULL)
			D3D11_Ctx_ClearRenderTargetView(set->TargetViews[0], color);
	}
	return 0;
}

// There are two routes. A destination that is not a render target is filled by
// Graph_CopyLockedRectToGraph; a render target is drawn into with D3D11_ShaderBlt, reading from
// the source graph or, without one, from the screen.
int D3D11_Hardware_CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                         int mip, int, int, int x1, int y1, int x2, int y2, int destX, int destY)
{
	D3D11_State_Flush();
	if (dest == NULL || dest->Orig == NULL)
		return -1;
	RECT rect = {x1, y1, x2, y2};
	if (!dest->Orig->Format.RenderTarget)
		return Graph_CopyLockedRectToGraph(&rect, sourceHandle, surface, mip, dest->Header.Handle, destX, destY);
	ID3D11Texture2D *texture = NULL;
	ID3D11ShaderResourceView *view = NULL;
	// A source with no texture set means the screen is being copied, and ScreenSource also
	// resolves a multisampled sub back buffer first.
	if (D3D11TextureSet *set = D3D11_GraphFirstSet(source))
	{
		texture = set->Texture;
		view = set->View;
	}
	else
		ScreenSource(&texture, &view);
	D3D11TextureSet *to = D3D11_GraphFirstSet(dest);
	ID3D11RenderTargetView *target = D3D11_TargetViewOf(dest->Orig, to, 0, 0);
	if (to != NULL && to->Texture != NULL && target != NULL && texture != NULL)
	{
		// The placed rectangle has the source's size, so nothing is scaled: 10,20 to 110,70 copied
		// to 5,5 lands on 5,5 to 105,55.
		RECT placed = {destX, destY, destX + (x2 - x1), destY + (y2 - y1)};
		D3D11_ShaderBlt(texture, view, &rect, to->Texture, target, &placed, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL,
		                NULL, NULL, 0);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Pixel reads and locks

int D3D11_FloatChannelToByte(float value)
{
	// Written as a negated test so that NaN, which fails every ordered comparison, also gives 0
	// instead of reaching the integer conversion.
	if (!(value > 0.0f))
		return 0;
	if (value >= 1.0f)
		return 255;
	return (int)(value * 255.0f);
}

int D3D11_ReadPixelColor(const ColorData *color, const void *pixel)
{
	// Channels the format lacks keep 255. A two-channel float pixel of 0.5 and 0.0 therefore gives
	// 127, 0, 255 and the result 0xFF7F00FF.
	int rgba[4] = {255, 255, 255, 255};
	if (color->FloatFlag)
	{
		int channels = color->ChannelCount < 4 ? color->ChannelCount : 4;
		for (int c = 0; c < channels; c++)
		{
			float value;
			// Half floats are indexed as 16-bit values. Any other float width is read as 32-bit
			// channels 4 bytes apart, copied with memcpy so the pixel pointer needs no float
			// alignment.
			if (color->BitsPerChannel == 16)
				value = Color_HalfToFloat(((const uint16_t *)pixel)[c]);
			else
				memcpy(&value, (const uint8_t *)pixel + c * 4, sizeof(value));
			rgba[c] = D3D11_FloatChannelToByte(value);
		}
	}
	else if (color->BitsPerPixel == 16 || color->BitsPerPixel == 32)
	{
		uint32_t value = Image_LoadPixelValue((const uint8_t *)pixel, color->BytesPerPixel);
		Color_DecodePixel(color, value, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
	}
	else
		return -1;
	// The decoded alpha is dropped; the top byte is fixed at 0xFF.
	return (int)(0xFF000000u | (uint32_t)rgba[0] << 16 | (uint32_t)rgba[1] << 8 | (uint32_t)rgba[2]);
}

// Maps a rectangle of a graph, or of the screen when the graph is NULL or not in hardware, into
// the image record. The staging texture behind it stays in LockStaging until
// D3D11_Hardware_UnlockDrawTarget, so only one lock can be held at a time.
int D3D11_Hardware_LockDrawTarget(const RECT *rect, BaseImageRecord *image, GraphRecord *graph, int surface,
                                  int mip, int tile)
{
	D3D11_State_Flush();
	// LockStaging has room for one texture, so a lock still open is ended before the new one takes
	// its place.
	D3D11_Texture_UnmapRead(&LockStaging);
	ID3D11Texture2D *texture = NULL;
	ID3D11ShaderResourceView *view = NULL;
	// Worked on as a copy, because the graph offsets below must not alter the caller's rectangle.
	RECT area = *rect;
	if (graph != NULL && graph->Orig != NULL && graph->Orig->Format.Hardware)
	{
		// A tile number outside the graph falls back to tile 0 rather than indexing past the tile
		// array.
		if (tile < 0 || tile >= graph->Orig->Hard.TileCount)
			tile = 0;
		D3D11TextureSet *set = D3D11_TextureSetOf(&graph->Orig->Hard.Tiles[tile]);
		// The read uses the plain texture, so the piece wanted is resolved into it first. The
		// subresource index is surface x mip count + mip: with 4 mip levels, surface 2 and mip 1
		// give 9. A stored mip count of 0 counts as 1.
		if (set->MultiSampleTexture != NULL)
			D3D11_Texture_ResolvePiece(set, surface * (graph->Orig->Hard.MipLevels > 0 ? graph->Orig->Hard.MipLevels : 1) + mip,
			                           D3D11Formats.Formats[graph->Orig->PixelFormat]);
		texture = set->Texture;
		view = set->View;
		// The caller's rectangle is relative to the graph, which may start inside a larger
		// texture. With UseX at 64, columns 10 to 20 become 74 to 84.
		area.left += graph->UseX;
		area.right += graph->UseX;
		area.top += graph->UseY;
		area.bottom += graph->UseY;
	}
	else
		ScreenSource(&texture, &view);
	if (D3D11_Texture_MapForRead(texture, view, surface, mip, &area, image, &LockStaging) < 0)
	{
		Log_AddTextUtf16(L"描画対象バッファのロックに失敗しました\n");
		return -1;
	}
	return 0;
}

int D3D11_Hardware_UnlockDrawTarget(void)
{
	return D3D11_Texture_UnmapRead(&LockStaging);
}

// Locks a single pixel of draw target 0, decodes it and unlocks again, which also ends any lock
// the game still held through LockStaging.
int D3D11_Hardware_GetPixel(int x, int y)
{
	D3D11_State_Flush();
	const DrawSettings &draw = GraphicsSystem.Draw;
	GraphRecord *graph = ValidGraph(draw.RenderTargets[0]);
	RECT rect = {x, y, x + 1, y + 1};
	BaseImageRecord image;
	if (D3D11_Hardware_LockDrawTarget(&rect, &image, graph, draw.RenderTargetSurfaces[0], draw.RenderTargetMips[0],
	                                  0) < 0)
		return -1;
	// Decoded before the unlock, so that image.Pixels is read while the staging texture is still
	// mapped.
	int color = D3D11_ReadPixelColor(&image.Color, image.Pixels);
	D3D11_Hardware_UnlockDrawTarget();
	return color;
}

// ---------------------------------------------------------------------------
// Buffers, lights and shaders

int D3D11_Hardware_SetBufferHandleData(VertexBufferRecord *record, int start, const void *data, int count)
{
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return -1;
	// For a buffer the box is measured in bytes along its left and right edges, and the other two
	// axes must span 0 to 1. With 32-byte elements, start 10 and count 5 update bytes 320 up to
	// 480.
	D3D11_BOX box = {(UINT)(start * record->ElementSize), 0, 0, (UINT)((start + count) * record->ElementSize), 1, 1};
	D3D11_Ctx_UpdateSubresource((ID3D11Buffer *)record->Platform[0], 0, &box, data, 0, 0);
	return 0;
}

int D3D11_Hardware_ReleaseBufferHandle(VertexBufferRecord *record)
{
	// An already empty handle counts as released, and clearing the pointer below makes a second
	// call harmless.
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return 0;
	D3D11_Buffer_Release((ID3D11Buffer *)record->Platform[0]);
	record->Platform[0] = NULL;
	return 0;
}

int D3D11_Hardware_SetLightEnable(int index, int on)
{
	return D3D11_State_SetLightEnable(index, on);
}

int D3D11_Hardware_SetLightState(int index, const LightParams *params)
{
	return D3D11_State_SetLightState(index, params);
}

// Creates the device object for the given kind and stores it with a private copy of the bytecode.
// The record is filled in only once both exist, so a failure returns -1 and leaves its fields as
// they were.
int D3D11_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag)
{
	ShaderRecord *record = Shader_RecordFromHandle(handle, asyncFlag ? 1 : 0);
	int result = -1;
	void *object = NULL;
	if (record != NULL && code != NULL && size > 0)
	{
		HRESULT hr = E_FAIL;
		const wchar_t *failure = NULL;
		switch (kind)
		{
		case ZQ_SHADER_VERTEX:
			hr = D3D11_Dev_CreateVertexShader_Async(code, (SIZE_T)size, (ID3D11VertexShader **)&object, asyncFlag);
			failure = L"頂点シェーダーの作成に失敗しました\n";
			break;
		case ZQ_SHADER_PIXEL:
			hr = D3D11_Dev_CreatePixelShader_Async(code, (SIZE_T)size, (ID3D11PixelShader **)&object, asyncFlag);
			failure = L"ピクセルシェーダーの作成に失敗しました\n";
			break;
		case ZQ_SHADER_GEOMETRY:
			hr = D3D11_Dev_CreateGeometryShader_Async(code, (SIZE_T)size, (ID3D11GeometryShader **)&object,
			                                          asyncFlag);
			failure = L"ジオメトリシェーダーの作成に失敗しました\n";
			break;
		// An unknown kind leaves hr at E_FAIL and no message, so it fails without a log entry.
		default:
			break;
		}
		if (hr != S_OK)
		{
			if (failure != NULL)
				Log_AddTextUtf16(failure);
		}
		else if (void *copy = Mem_AllocZero((uint32_t)size, __FILE__, __LINE__))
		{
			// The record needs its own copy because the caller's block may be freed below or
			// reused after the call. Kind is kept so that D3D11_Hardware_ReleaseShader can pick
			// the matching release function.
			memcpy(copy, code, (size_t)size);
			record->Kind = kind;
			record->CodeSize = size;
			record->Code = copy;
			record->Platform[0] = object;
			result = 0;
		}
		else
		{
			Log_AddTextUtf16(L"メモリの確保に失敗しました");
			// A loading thread hands the release to the main thread, as it
			// did the creation.
			if (kind == ZQ_SHADER_VERTEX)
				D3D11_VertexShader_Release_Async((ID3D11VertexShader *)object, asyncFlag);
			else if (kind == ZQ_SHADER_PIXEL)
				D3D11_PixelShader_Release_Async((ID3D11PixelShader *)object, asyncFlag);
			else
				D3D11_GeometryShader_Release_Async((ID3D11GeometryShader *)object, asyncFlag);
		}
	}
	// With freeCode set, the block is freed on failure as well, so the caller gives it up whatever
	// the result.
	if (freeCode && code != NULL)
		Mem_Free(code);
	return result;
}

int D3D11_Hardware_ReleaseShader(ShaderRecord *record)
{
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return 0;
	void *object = record->Platform[0];
	// Platform holds an untyped pointer, so the stored kind decides which interface it is cast
	// back to.
	switch (record->Kind)
	{
	case ZQ_SHADER_VERTEX:
		D3D11_VertexShader_Release((ID3D11VertexShader *)object);
		break;
	case ZQ_SHADER_PIXEL:
		D3D11_PixelShader_Release((ID3D11PixelShader *)object);
		break;
	case ZQ_SHADER_GEOMETRY:
		D3D11_GeometryShader_Release((ID3D11GeometryShader *)object);
		break;
	default:
		break;
	}
	record->Platform[0] = NULL;
	return 0;
}

int D3D11_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record)
{
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return 0;
	// Unlike vertex buffers and shaders, Platform[0] here points to a ConstantBufferRecord rather
	// than straight to a device object.
	D3D11_ConstantBuffer_Release((ConstantBufferRecord *)record->Platform[0]);
	record->Platform[0] = NULL;
	return 0;
}

int D3D11_Hardware_GetUsableShaderVersion(void)
{
	if (!D3D11_Dev_IsCreated() || !GraphicsSystem.ShadersUsable)
		return 0;
	// The result is the shader model times 100. Feature level 11_0 and up gives 500, 10_0 and 10_1
	// give 400, and the 9_x levels give 300; 0 means shaders cannot be used.
	if (D3D11Platform.FeatureLevel >= D3D_FEATURE_LEVEL_11_0)
		return 500;
	return D3D11Platform.FeatureLevel >= D3D_FEATURE_LEVEL_10_0 ? 400 : 300;
}

// ---------------------------------------------------------------------------
// Draw settings forwarded to the state cache

int D3D11_Hardware_SetAddColor(int red, int green, int blue)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	// Drawing already issued must still use the old colour, so it goes out before the constants
	// change.
	D3D11_State_Flush();
	ConstantBufferRecord *record;
	if (D3D11ConstBufferPSBase *base = StandardBuffer<D3D11ConstBufferPSBase>(ZQ_D3D11_CB_PS_BASE, &record))
	{
		base->DrawAddColor[0] = red / 255.0f;
		base->DrawAddColor[1] = green / 255.0f;
		base->DrawAddColor[2] = blue / 255.0f;
		base->DrawAddColor[3] = 0.0f;
		// Writing the fields alone is not enough; Dirty marks the buffer's contents as changed.
		record->Dirty = 1;
	}
	return 0;
}

int D3D11_Hardware_SetDrawMode(int mode)
{
	D3D11_State_SetDrawMode(mode);
	return 0;
}

int D3D11_Hardware_SetFogColor(uint32_t color)
{
	D3D11_State_SetFogColor(color);
	return 0;
}

int D3D11_Hardware_SetFogRange(float start, float end)
{
	D3D11_State_SetFogRange(start, end);
	return 0;
}

int D3D11_Hardware_SetFogEnable(int flag)
{
	D3D11_State_SetFogEnable(flag);
	return 0;
}

int D3D11_Hardware_SetFogMode(int mode)
{
	D3D11DeviceState &s = D3D11State;
	// D3D11_State_MustSend is told whether the mode is unchanged. When nothing has to be sent, the
	// call returns before the flush and leaves pending drawing alone.
	if (!D3D11_Dev_IsCreated() || !D3D11_State_MustSend(s.FogMode == mode))
		return 0;
	D3D11_State_Flush();
	s.FogMode = mode;
	s.StateChanged = 1;
	return 0;
}

int D3D11_Hardware_ApplyFogEnable(void)
{
	// Sends the flag held in the draw settings again, without changing it.
	return D3D11_Hardware_SetFogEnable(GraphicsSystem.Draw.FogEnable);
}

int D3D11_Hardware_SetTextureAddressUV(int modeU, int modeV, int stage)
{
	// The modes are cast, not translated, so callers must pass Direct3D 11 address-mode values.
	D3D11_State_SetTextureAddressU((D3D11_TEXTURE_ADDRESS_MODE)modeU, stage);
	D3D11_State_SetTextureAddressV((D3D11_TEXTURE_ADDRESS_MODE)modeV, stage);
	return 0;
}

int D3D11_Hardware_SetTextureTransform(int use, const FloatMatrix *matrix)
{
	D3D11_State_SetTextureTransform(use, matrix);
	return 0;
}

int D3D11_Hardware_SetViewMatrix(const FloatMatrix *matrix)
{
	// Flushed here so that drawing issued earlier keeps the old view matrix; the world matrix
	// below follows the same order.
	D3D11_State_Flush();
	D3D11_State_SetViewMatrix(matrix);
	return 0;
}

int D3D11_Hardware_SetWorldMatrix(const FloatMatrix *matrix)
{
	D3D11_State_Flush();
	D3D11_State_SetWorldMatrix(matrix);
	return 0;
}

// The matrix passed in is ignored and the projection is taken afresh from Draw_DeviceProjection,
// which is why D3D11_Hardware_SetClipRect can pass NULL.
int D3D11_Hardware_RefreshProjectionMatrix(const FloatMatrix *)
{
	FloatMatrix product;
	Draw_DeviceProjection(&product);
	D3D11_State_SetProjectionMatrix(&product);
	return 0;
}

int D3D11_Hardware_SetClipRect(void)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	const RECT &area = draw.DrawArea;
	// An empty or inverted draw area is refused before anything is sent, leaving the previous
	// viewport and matrices in force.
	if (!D3D11_Dev_IsCreated() || area.right <= area.left || area.bottom <= area.top)
		return -1;
	// The area's edges become a corner and a size: 10,20 to 650,500 gives a 640 x 480 viewport at
	// 10,20.
	D3D11_VIEWPORT viewport = {(FLOAT)area.left, (FLOAT)area.top, (FLOAT)(area.right - area.left),
	                           (FLOAT)(area.bottom - area.top), 0.0f, 1.0f};
	D3D11_State_SetViewport(&viewport);
	// The projection and the anti-viewport matrix are renewed together with the viewport, so that
	// none of the three is left over from the previous area.
	D3D11_Hardware_RefreshProjectionMatrix(NULL);
	D3D11_State_SetAntiViewportMatrix(&GraphicsSystem.Transform.AreaInverseF);
	return 0;
}

// ---------------------------------------------------------------------------
// Shadow maps

int D3D11_Hardware_CreateShadowMapTextures(ShadowMapRecord *record, int asyncFlag)
{
	// The Platform slots are 0 colour texture, 1 shader view, 2 render-target view, 3 depth
	// texture and 4 depth view. Each step runs only if its slot is empty, so a call after a
	// failure keeps what was made and carries on with the missing objects.
	if (record == NULL || record->Platform == NULL || record->Width <= 0 || record->Height <= 0)
		return -1;
	bool narrow = record->BitDepth == 16;
	// Every bit depth other than 16 takes the same wide row, and SecondFormat matters only for
	// 16-bit maps.
	record->FormatIndex = narrow ? (record->SecondFormat ? 43 : 42) : 44;
	record->DepthIndex = narrow ? 0 : 2;
	DXGI_FORMAT format = D3D11Formats.Formats[record->FormatIndex];
	if (format == DXGI_FORMAT_UNKNOWN)
	{
		Log_AddTextUtf16(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
		return -1;
	}
	const D3D11DepthFormatRow &depth = D3D11Formats.Depth[record->DepthIndex];
	void **objects = record->Platform;
	D3D11_TEXTURE2D_DESC desc;
	memset(&desc, 0, sizeof(desc));
	desc.Width = (UINT)record->Width;
	desc.Height = (UINT)record->Height;
	desc.MipLevels = 1;
	desc.ArraySize = 1;
	desc.SampleDesc.Count = 1;
	desc.Usage = D3D11_USAGE_DEFAULT;
	if (objects[3] == NULL)
	{
		desc.Format = depth.Texture;
		desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
		if (D3D11_Dev_CreateTexture2D_Async(&desc, NULL, (ID3D11Texture2D **)&objects[3], asyncFlag) != S_OK)
		{
			// Reset to NULL because the next call decides by this slot whether the texture still
			// has to be made.
			objects[3] = NULL;
			Log_AddTextUtf16(L"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
			return -1;
		}
	}
	if (objects[4] == NULL)
	{
		D3D11_DEPTH_STENCIL_VIEW_DESC view;
		memset(&view, 0, sizeof(view));
		// The row has separate formats for texture and view, since a depth texture may be typeless
		// while its view may not.
		view.Format = depth.DepthView;
		view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
		if (D3D11_Dev_CreateDepthStencilView_Async((ID3D11Texture2D *)objects[3], &view,
		                                           (ID3D11DepthStencilView **)&objects[4], asyncFlag) != S_OK)
		{
			objects[4] = NULL;
			Log_AddTextUtf16(L"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
			return -1;
		}
	}
	if (objects[0] == NULL)
	{
		// The description is reused with only format and binding changed, so the colour and depth
		// textures keep the same size and sample count, as targets bound together must.
		desc.Format = format;
		// Bound both ways because the map is first drawn into and later read by shaders.
		desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
		if (D3D11_Dev_CreateTexture2D_Async(&desc, NULL, (ID3D11Texture2D **)&objects[0], asyncFlag) != S_OK)
		{
			objects[0] = NULL;
			Log_AddTextUtf16(L"シャドウマップ用テクスチャの作成に失敗しました\n");
			return -1;
		}
	}
	if (objects[2] == NULL)
	{
		D3D11_RENDER_TARGET_VIEW_DESC view;
		memset(&view, 0, sizeof(view));
		view.Format = format;
		view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
		if (D3D11_Dev_CreateRenderTargetView_Async((ID3D11Texture2D *)objects[0], &view,
		                                           (ID3D11RenderTargetView **)&objects[2], asyncFlag) != S_OK)
		{
			objects[2] = NULL;
			Log_FormatUtf16(L"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
			                (int)format, record->Width, record->Height);
			return -1;
		}
	}
	if (objects[1] == NULL)
	{
		D3D11_SHADER_RESOURCE_VIEW_DESC view;
		memset(&view, 0, sizeof(view));
		view.Format = format;
		view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
		// This count cannot stay at the zero left by memset, as a shader view must cover at least
		// one level.
		view.Texture2D.MipLevels = 1;
		if (D3D11_Dev_CreateShaderResourceView_Async((ID3D11Texture2D *)objects[0], &view,
		                                             (ID3D11ShaderResourceView **)&objects[1], asyncFlag) != S_OK)
		{
			objects[1] = NULL;
			Log_FormatUtf16(L"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
			                (int)format, record->Width, record->Height);
			return -1;
		}
	}
	return 0;
}

ConstantBufferRecord *D3D11_Hardware_RefreshShadowMapParams(void)
{
	ConstantBufferRecord *record;
	D3D11ConstBufferPSShadowMap *buffer =
	    StandardBuffer<D3D11ConstBufferPSShadowMap>(ZQ_D3D11_CB_PS_SHADOWMAP, &record);
	// NULL tells the caller that no buffer was refreshed.
	if (!D3D11_Dev_IsCreated() || buffer == NULL)
		return NULL;
	for (int slot = 0; slot < 3; slot++)
	{
		D3D11ConstShadowMap &entry = buffer->Data[slot];
		int32_t handle = GraphicsSystem.Draw.ShadowMapSlots[slot];
		ShadowMapRecord *map = handle != 0 ? ShadowMap_RecordFromHandle(handle, 1) : NULL;
		// Empty slots are written too, so that no values of a map used earlier stay in the buffer.
		entry.AdjustDepth = map != NULL ? map->DepthAdjust : 1.0f;
		entry.GradationParam = map != NULL ? map->Gradation : 0.0f;
		// Every enabled light casts into every shadow map in use: the
		// graphics core keeps no per-light choice of maps.
		entry.Enable_Light0 = 1.0f;
		entry.Enable_Light1 = 1.0f;
		entry.Enable_Light2 = 1.0f;
	}
	record->Dirty = 1;
	return record;
}

ConstantBufferRecord *D3D11_Hardware_RefreshShadowMapMatrices(void)
{
	ConstantBufferRecord *record;
	D3D11ConstBufferVSOtherMatrix *buffer =
	    StandardBuffer<D3D11ConstBufferVSOtherMatrix>(ZQ_D3D11_CB_VS_OTHERMATRIX, &record);
	if (!D3D11_Dev_IsCreated() || buffer == NULL)
		return NULL;
	for (int slot = 0; slot < 3; slot++)
	{
		int32_t handle = GraphicsSystem.Draw.ShadowMapSlots[slot];
		ShadowMapRecord *map = handle != 0 ? ShadowMap_RecordFromHandle(handle, 1) : NULL;
		float (*registers)[4] = buffer->ShadowMapLightViewProjectionMatrix[slot];
		// The matrix is stored transposed, register r holding column r, so a translation in
		// m[3][0] lands in registers[0][3]. An empty slot gets 0, 0, 0, -1 in every register,
		// which gives -1 for all four components of a position whose w is 1.
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++)
				registers[r][c] = map != NULL ? map->LightViewProjection.m[c][r] : (c == 3 ? -1.0f : 0.0f);
	}
	record->Dirty = 1;
	return record;
}

// Both arguments are ignored. Nothing is bound here; the two flags ask for a new shader selection
// and mark the device state as changed.
int D3D11_Hardware_RefreshShadowMapUse(int, int)
{
	D3D11Draw.SelectionNeeded = 1;
	D3D11State.StateChanged = 1;
	return 0;
}
