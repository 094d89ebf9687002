// ZqGraphicsD3D9PlatformTexture.cpp
// Graph textures on Direct3D 9: the device objects of each texture tile
// (texture, face surfaces, multisampled surface, own depth surface), their
// release, the transfer of images into them, the fill and the copies of the
// draw screen and of a movie frame into a graph.

#include "ZqGraphicsD3D9Platform.h"

#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Pool.h"
#include "ZqGraphicsD3D9Texture.h"
#include "ZqGraphicsWin.h"

#include "ZqHandle.h"
#include "ZqLog.h"
#include "ZqModel.h"
#include "ZqMovie.h"
#include "ZqUseCLibOgg.h"

#include <string.h>

namespace
{

// Explicit format codes 1-22.
const D3DFORMAT ExplicitFormats[] = {
	D3DFMT_R8G8B8,       D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8,       D3DFMT_R5G6B5,       D3DFMT_X1R5G5B5,
	D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4,      D3DFMT_R3G3B2,         D3DFMT_A8R3G3B2,     D3DFMT_X4R4G4B4,
	D3DFMT_A2B10G10R10,  D3DFMT_G16R16,        D3DFMT_A8B8G8R8,       D3DFMT_X8B8G8R8,     D3DFMT_A2R10G10B10,
	D3DFMT_A16B16G16R16, D3DFMT_R16F,          D3DFMT_G16R16F,        D3DFMT_A16B16G16R16F, D3DFMT_R32F,
	D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F,
};

// Sized from the table itself, so the bound in D3D9_ExplicitFormat follows when a format is
// appended.
const uint32_t ExplicitFormatCount = (uint32_t)(sizeof(ExplicitFormats) / sizeof(ExplicitFormats[0]));

// Gives at least 1: Direct3D reads a level count of 0 as a request for the full mip chain, and
// TransferToTile picks its transfer function by this number.
int LevelCount(const GraphOrigRecord *orig)
{
	return orig->Hard.MipLevels > 0 ? orig->Hard.MipLevels : 1;
}

// Bounds each use of D3D9TextureSet::Faces here: a plain texture fills Faces[0] and leaves the
// other five NULL.
int FaceCount(const GraphOrigRecord *orig)
{
	return orig->Format.Cube ? 6 : 1;
}

// Takes NULL, so callers can pass a graph's Orig unchecked. A software picture gives false even
// when its RenderTarget flag is set.
bool IsRenderTarget(const GraphOrigRecord *orig)
{
	return orig != NULL && orig->Format.Hardware && orig->Format.RenderTarget;
}

// Index 1 gives the 24-bit entry and 2 the 32-bit entry; any other value, 0 included, falls back
// to 16 bits. The entry is looked up in D3D9Formats, so the result is what that table holds for
// the device.
D3DFORMAT DepthFormat(int index)
{
	int entry = index == 1 ? ZQ_D3D9_FORMAT_DEPTH24 : index == 2 ? ZQ_D3D9_FORMAT_DEPTH32 : ZQ_D3D9_FORMAT_DEPTH16;
	return D3D9Formats.Formats[entry];
}

// Returns -1 so that a failing step can log and leave in one statement.
int Fail(const wchar_t *message)
{
	Log_AddTextUtf16(message);
	return -1;
}

// Step 2 of a tile's creation: the multisampled surface and the depth
// surface of a render-target tile.
int CreateTargetSurfaces(GraphOrigRecord *orig, const GraphTextureTile &tile, D3D9TextureSet *set, D3DFORMAT format,
                         int async)
{
	// Local copies, because the check below takes pointers to both and may lower them; the values
	// stored in orig stay as asked for.
	int count = orig->Format.MultiSampleCount, quality = orig->Format.MultiSampleQuality;
	if (count != 0)
		D3D9_Direct3D9_CheckMultiSampleType_Async(format, &count, &quality, 0, async);
	// The count is tested again after the check, since it may have become 0. A surface left from
	// an earlier call is kept, so a repeated creation adds just what is missing.
	if (count != 0 && set->MultiSample == NULL &&
	    D3D9_Dev_CreateRenderTarget_Async((UINT)tile.TextureWidth, (UINT)tile.TextureHeight, format,
	                                      (D3DMULTISAMPLE_TYPE)count, (DWORD)quality, FALSE, &set->MultiSample, NULL,
	                                      async) != D3D_OK)
	{
		set->MultiSample = NULL;
		return Fail(L"書き込み専用サーフェスの作成に失敗しました\n");
	}
	// Direct3D wants the depth surface to have the same multisampling as the colour surface. The
	// default depth buffer goes with the screen, so a picture needs its own when one of the two is
	// multisampled and the other is not: a screen count of 4 and a picture count of 0 compare as
	// true != false and give ownDepth. A picture that asks for a depth buffer gets one in either
	// case.
	bool screenMultiSampled = GraphicsSystem.MultiSampleCount != 0;
	bool ownDepth = orig->DepthBuffer || screenMultiSampled != (count != 0);
	// Unlike the colour surface, an old depth surface is dropped at each call, as the depth kind
	// or the need for one may have changed. The pointer is cleared at once so that a failure below
	// leaves no stale value.
	if (set->Depth != NULL)
		D3D9_Com_Release_Async(set->Depth, async);
	set->Depth = NULL;
	if (ownDepth && D3D9_Dev_CreateDepthStencilSurface_Async(
	                    (UINT)tile.TextureWidth, (UINT)tile.TextureHeight, DepthFormat(orig->DepthKind),
	                    (D3DMULTISAMPLE_TYPE)count, (DWORD)quality, FALSE, &set->Depth, NULL, async) != D3D_OK)
	{
		set->Depth = NULL;
		return Fail(L"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
	}
	return 0;
}

// Steps 3-5 of a tile's creation: the texture, its level-0 face surfaces
// and, for a render target, the fill with transparent black.
int CreateTileTexture(GraphOrigRecord *orig, const GraphTextureTile &tile, D3D9TextureSet *set, D3DFORMAT format,
                      int async)
{
	// Whatever was made before a failure stays in the set. A later call skips the texture and
	// faces that exist, and D3D9_Hardware_ReleaseGraphTexture frees a half-built set as well.
	bool target = orig->Format.RenderTarget != 0;
	DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
	// Direct3D 9 allows render targets in the default pool alone, so the Managed flag is ignored
	// for them.
	D3DPOOL pool = orig->Format.Managed && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
	UINT levels = (UINT)LevelCount(orig);
	if (set->Texture == NULL)
	{
		HRESULT result;
		if (orig->Format.Cube)
			result = D3D9_Dev_CreateCubeTexture_Async((UINT)tile.TextureWidth, levels, usage, format, pool,
			                                          (IDirect3DCubeTexture9 **)&set->Texture, NULL, async);
		else
			result = D3D9_Dev_CreateTexture_Async((UINT)tile.TextureWidth, (UINT)tile.TextureHeight, levels, usage,
			                                      format, pool, (IDirect3DTexture9 **)&set->Texture, NULL, async);
		if (result != D3D_OK)
		{
			// Cleared so that a later call tries again instead of taking the failed result for a
			// texture.
			set->Texture = NULL;
			return Fail(orig->Format.Cube ? L"キューブマップテクスチャの作成に失敗しました\n"
			                              : L"テクスチャの作成に失敗しました\n");
		}
	}
	// Each surface fetched here carries a COM reference of its own, apart from the texture's, and
	// has to be released separately.
	for (int face = 0; face < FaceCount(orig); face++)
	{
		if (set->Faces[face] != NULL)
			continue;
		if (orig->Format.Cube)
		{
			if (D3D9_CubeTexture_GetCubeMapSurface_Async((IDirect3DCubeTexture9 *)set->Texture, (D3DCUBEMAP_FACES)face,
			                                             0, &set->Faces[face], async) != D3D_OK)
			{
				set->Faces[face] = NULL;
				return Fail(L"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n");
			}
		}
		else if (D3D9_Texture_GetSurfaceLevel_Async((IDirect3DTexture9 *)set->Texture, 0, &set->Faces[face], async) !=
		         D3D_OK)
		{
			set->Faces[face] = NULL;
			return Fail(L"テクスチャのサーフェスアドレスの取得に失敗しました\n");
		}
	}
	// A new render target has undefined contents. The fill also runs when the texture already
	// existed, so calling the creation again wipes level 0 of each face.
	if (target)
		for (int face = 0; face < FaceCount(orig); face++)
			D3D9_Dev_ColorFill_Async(set->Faces[face], NULL, 0, async);
	return 0;
}

// The system-memory copy of a render-target transfer: one surface per face
// holding the converted source rectangle.
struct StagedFaces
{
	// Slots from Count on are NULL after StageFaces has begun; Count grows as surfaces are made,
	// so a staging that stopped halfway can be released too.
	IDirect3DSurface9 *Surfaces[6];
	int Count;
};

// Resetting Count makes a second call do nothing, and a caller that staged nothing may call this
// as long as it set Count to 0.
void ReleaseStaged(StagedFaces *staged, int async)
{
	for (int i = 0; i < staged->Count; i++)
		if (staged->Surfaces[i] != NULL)
			D3D9_Com_Release_Async(staged->Surfaces[i], async);
	staged->Count = 0;
}

// On failure the surfaces already made stay in staged, and the caller has to pass it to
// ReleaseStaged.
int StageFaces(const D3D9TextureTarget &t, const D3D9TransferSource &s, const RECT &sourceRect, int faces,
               StagedFaces *staged)
{
	memset(staged, 0, sizeof(*staged));
	// The source rectangle moved to the origin: a source from (10, 20) to (42, 52) gives surfaces
	// of 32 by 32.
	RECT local = {0, 0, sourceRect.right - sourceRect.left, sourceRect.bottom - sourceRect.top};
	for (int face = 0; face < faces; face++)
	{
		IDirect3DSurface9 *surface = NULL;
		if (D3D9_Dev_CreateOffscreenPlainSurface_Async((UINT)local.right, (UINT)local.bottom, t.Format,
		                                               D3DPOOL_SYSTEMMEM, &surface, NULL, t.Async) != D3D_OK)
			return Fail(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
		// Recorded before the lock, so that a failed lock still leaves the surface where the
		// caller's release finds it.
		staged->Surfaces[staged->Count++] = surface;
		D3DLOCKED_RECT locked;
		if (D3D9_Surface_LockRect_Async(surface, &locked, NULL, D3DLOCK_DISCARD, t.Async) != D3D_OK)
			return Fail(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
		// The converter reads the source rectangle and writes it from the
		// origin of the memory it is given: the surface's own.
		D3D9_ConvertImageFace(locked.pBits, locked.Pitch, &t, &s, face, &sourceRect);
		D3D9_Surface_UnlockRect_Async(surface, t.Async);
	}
	return 0;
}

// A tile's transfer into a texture that is no render target: a whole tile
// of a texture in the default pool goes through a pooled system-memory
// texture, the rest straight into the texture (through pooled surfaces
// when it is not managed).
int TransferToTile(GraphOrigRecord *orig, int tileIndex, D3D9TextureTarget t, const D3D9TransferSource &s,
                   const RECT &source, const RECT &dest)
{
	const GraphTextureTile &tile = orig->Hard.Tiles[tileIndex];
	D3D9TextureSet *set = D3D9_TextureSetOf(&tile);
	// Full means that the tile's used area is covered; the texture itself may be larger. With a
	// used width of 200 in a texture 256 wide, a dest from 0 to 200 is full and one from 0 to 199
	// is not.
	bool full = dest.left == 0 && dest.top == 0 && dest.right >= tile.UsedWidth && dest.bottom >= tile.UsedHeight;
	int poolIndex = -1;
	// A lent texture may still hold the pixels of its last user, so just a transfer that replaces
	// the whole used area goes through it. A managed texture can be locked directly and needs no
	// detour.
	if (full && !orig->Format.Managed)
	{
		// The key repeats the size, level count and format of the tile's texture, because
		// UpdateTexture needs source and destination to match. The wait may block for up to
		// ZQ_D3D9_POOL_WAIT_MS and gives a negative index when nothing came free.
		poolIndex = D3D9_WaitSysMemTexture(orig->Format.Cube, tile.TextureWidth, tile.TextureHeight, LevelCount(orig),
		                                   t.Format, t.Async, ZQ_D3D9_POOL_WAIT_MS);
		if (poolIndex < 0)
			return -1;
		// t is a copy, so pointing it at the pooled texture does not change the target that the
		// caller uses for the next tile.
		t.Texture = D3D9SysMemTexturePool.Entries[poolIndex].Texture;
		t.ThroughSysMem = 0;
	}
	else
		t.ThroughSysMem = orig->Format.Managed ? 0 : 1;
	int result = LevelCount(orig) < 2
	                 ? D3D9_TransferImageToTextureLevel0(&t, &s, &source, &dest, tile.UsedWidth, tile.UsedHeight)
	                 : D3D9_TransferImageToTextureMips(&t, &s, &source, &dest);
	if (poolIndex >= 0)
	{
		// The picture changes here and not before: a failed conversion skips the update and leaves
		// the old contents.
		if (result == 0 && D3D9_Dev_UpdateTexture_Async(t.Texture, set->Texture, t.Async) != D3D_OK)
			result = -1;
		// Given back on failure too; otherwise the entry would stay in use and count against the
		// lend limit of its key.
		D3D9_ReturnSysMemTexture(poolIndex, t.Async);
	}
	return result;
}

} // namespace

D3DFORMAT D3D9_ExplicitFormat(uint32_t code)
{
	if (code == 0)
		return D3DFMT_UNKNOWN;
	// The table starts at code 1: code 2 reads index 1, D3DFMT_A8R8G8B8, and code 22 the last
	// entry. From 23 on the number is passed through as a D3DFORMAT.
	return code <= ExplicitFormatCount ? ExplicitFormats[code - 1] : (D3DFORMAT)code;
}

D3D9TextureSet *D3D9_GraphFirstSet(const GraphRecord *graph)
{
	// The tests run in this order because each one relies on the pointer checked before it.
	if (graph == NULL || graph->Orig == NULL || !graph->Orig->Format.Hardware || graph->Orig->Hard.TileCount < 1)
		return NULL;
	return D3D9_TextureSetOf(&graph->Orig->Hard.Tiles[0]);
}

// Reaches the first tile alone, so a picture split over several tiles is not covered. The pointer
// is borrowed from the set: no reference is added, and the caller must not release it.
IDirect3DSurface9 *D3D9_GetGraphSurface(GraphRecord *graph, int surface)
{
	D3D9TextureSet *set = D3D9_GraphFirstSet(graph);
	if (set == NULL || surface < 0 || surface >= FaceCount(graph->Orig))
		return NULL;
	return set->Faces[surface];
}

// Also borrowed from the first tile's set. NULL means either that there are no textures or that
// the picture is not multisampled; CopyDrawTargetToGraph then goes on to the plain surface.
IDirect3DSurface9 *D3D9_GetGraphMultiSampleSurface(GraphRecord *graph)
{
	D3D9TextureSet *set = D3D9_GraphFirstSet(graph);
	return set != NULL ? set->MultiSample : NULL;
}

int D3D9_ResolveGraphMultiSample(GraphOrigRecord *orig, int tile, int face)
{
	if (orig == NULL || !orig->Format.Hardware || tile < 0 || tile >= orig->Hard.TileCount)
		return -1;
	D3D9TextureSet *set = D3D9_TextureSetOf(&orig->Hard.Tiles[tile]);
	// A face out of range is taken as face 0, whereas a tile out of range is an error.
	if (face < 0 || face >= FaceCount(orig))
		face = 0;
	// Nothing to resolve counts as success, so this may be called for pictures without
	// multisampling.
	if (set->MultiSample == NULL || set->Faces[face] == NULL)
		return 0;
	// StretchRect from a multisampled surface to a plain one averages the samples, which is why no
	// filter is asked for.
	return D3D9_Dev_StretchRect(set->MultiSample, NULL, set->Faces[face], NULL, D3DTEXF_NONE) == D3D_OK ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Creation and release

int D3D9_Hardware_CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag)
{
	// Returns 0 at once for a software picture, which has no device objects. On -1 the tiles done
	// so far keep their objects until the release.
	if (!D3D9_Dev_IsCreated() || orig == NULL)
		return -1;
	if (!orig->Format.Hardware)
		return 0;
	// The range test has to come first, as PixelFormat indexes the format table right after it.
	if (orig->PixelFormat < 0 || orig->PixelFormat >= ZQ_D3D9_FORMAT_ENTRY_COUNT ||
	    D3D9Formats.Formats[orig->PixelFormat] == D3DFMT_UNKNOWN)
		return Fail(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
	D3DFORMAT format = D3D9_GetOrigTextureFormat(orig);
	if (D3D9Platform.DeviceEx != NULL)
		orig->Format.Managed = 0; // the Ex device has no managed pool
	for (int i = 0; i < orig->Hard.TileCount; i++)
	{
		const GraphTextureTile &tile = orig->Hard.Tiles[i];
		D3D9TextureSet *set = D3D9_TextureSetOf(&tile);
		// Cube targets skip this step and so get neither a multisampled nor a depth surface.
		if (orig->Format.RenderTarget && !orig->Format.Cube &&
		    CreateTargetSurfaces(orig, tile, set, format, asyncFlag) < 0)
			return -1;
		if (CreateTileTexture(orig, tile, set, format, asyncFlag) < 0)
			return -1;
	}
	return 0;
}

// Pointers end up NULL, so a second call finds nothing to release and a new creation starts from
// an empty set.
int D3D9_Hardware_ReleaseGraphTexture(GraphOrigRecord *orig)
{
	if (orig == NULL || !orig->Format.Hardware)
		return 0;
	for (int i = 0; i < orig->Hard.TileCount; i++)
	{
		D3D9TextureSet *set = D3D9_TextureSetOf(&orig->Hard.Tiles[i]);
		for (IDirect3DSurface9 *&face : set->Faces)
			if (face != NULL)
				D3D9_ReleaseAndClear(&face);
		if (set->MultiSample != NULL)
			D3D9_ReleaseAndClear(&set->MultiSample);
		if (set->Depth != NULL)
			D3D9_ReleaseAndClear(&set->Depth);
		if (set->Texture != NULL)
		{
			// Both kinds of texture share one base pointer, so Format.Cube selects the type and
			// must still have the value it had at creation.
			if (orig->Format.Cube)
				D3D9_Com_Release_Async((IDirect3DCubeTexture9 *)set->Texture, 0);
			else
				D3D9_Com_Release_Async((IDirect3DTexture9 *)set->Texture, 0);
			set->Texture = NULL;
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Image transfer

int D3D9_Hardware_BltImageToGraph(const RECT *srcRect, int destX, int destY, int32_t graph,
                                  const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                  int useTransColor, int wholePicture, int asyncFlag)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	// Vertices queued earlier may refer to the picture as it is now, so they are drawn before its
	// pixels change. The deferred draws below are flushed on the synchronous path alone.
	D3D9_Hardware_FlushVertices(asyncFlag);
	if (!asyncFlag)
		ZM1_FlushDeferredDraw();
	// An empty rectangle succeeds without looking at the handle, yet the flushes above have
	// already happened.
	if (srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top)
		return 0;
	GraphRecord *record = Graph_RecordFromHandle(graph, asyncFlag ? 1 : 0);
	if (record == NULL || record->Orig == NULL || !record->Orig->Format.Hardware || image == NULL)
		return -1;
	GraphOrigRecord *orig = record->Orig;

	// Shared by all tiles; Texture, Width and Height are filled in per tile in the loop below.
	D3D9TextureTarget t;
	memset(&t, 0, sizeof(t));
	t.Cube = orig->Format.Cube;
	t.Format = D3D9_GetOrigTextureFormat(orig);
	t.Levels = LevelCount(orig);
	t.DestColor = D3D9_GetFormatColorData(t.Format);
	t.Async = asyncFlag;
	if (t.DestColor == NULL)
		t.DestColor = &image->Color; // a block texture takes block data as it is
	// A blend graph's value is read from its alpha by the stages: the
	// picture's red goes there.
	D3D9TransferSource s = {image, alphaImage, orig->TransparentColor, useTransColor, blendGraph ? 1 : 0};
	int roundTo4 = image->Color.FormatKind >= 1 && image->Color.FormatKind <= 5 ? 1 : 0;

	// Count is set even when nothing gets staged, because ReleaseStaged runs at the end on both
	// paths.
	StagedFaces staged;
	staged.Count = 0;
	bool target = orig->Format.RenderTarget != 0;
	int faces = image->CubeFaces == 6 ? 6 : 1;
	// A render target cannot be locked for writing like an ordinary texture, so its pixels are
	// converted once into system-memory surfaces, and each tile then copies its part with
	// UpdateSurface. For a srcRect starting at x = 10, a tile whose source starts at 74 reads the
	// staged surface from 64.
	if (target && StageFaces(t, s, *srcRect, faces, &staged) < 0)
	{
		ReleaseStaged(&staged, asyncFlag);
		return -1;
	}

	POINT origin = {srcRect->left, srcRect->top};
	int width = srcRect->right - srcRect->left, height = srcRect->bottom - srcRect->top;
	// wholePicture walks the tiles of the underlying picture, otherwise the tiles this graph
	// draws. The two can differ, as a graph may show just a part of the picture.
	int count = wholePicture ? orig->Hard.TileCount : record->Draw.Tiles.Count;
	int result = 0;
	for (int i = 0; i < count && result == 0; i++)
	{
		RECT dest, source;
		const GraphTextureTile *tile;
		// A negative result means that this tile gets nothing from the transfer, which is no
		// error.
		if (Graph_ClipTransferToPart(record, i, wholePicture, &origin, width, height, destX, destY, &dest, &source,
		                             roundTo4, &tile) < 0)
			continue;
		D3D9TextureSet *set = D3D9_TextureSetOf(tile);
		// Stops the whole transfer: tiles handled before this one keep their new pixels.
		if (set->Texture == NULL)
		{
			result = -1;
			break;
		}
		if (!target)
		{
			t.Texture = set->Texture;
			t.Width = tile->TextureWidth;
			t.Height = tile->TextureHeight;
			// The index comes from pointer subtraction, so tile has to point into
			// orig->Hard.Tiles.
			result = TransferToTile(orig, (int)(tile - orig->Hard.Tiles), t, s, source, dest);
			continue;
		}
		// The staged surfaces hold the source rectangle from their origin.
		RECT part = {source.left - srcRect->left, source.top - srcRect->top, source.right - srcRect->left,
		             source.bottom - srcRect->top};
		POINT at = {dest.left, dest.top};
		// Bounded by both counts: a six-face image on a plain picture copies its first face, and a
		// one-face image on a cube changes face 0 alone.
		for (int face = 0; face < staged.Count && face < FaceCount(orig); face++)
			if (D3D9_Dev_UpdateSurface_Async(staged.Surfaces[face], &part, set->Faces[face], &at, asyncFlag) !=
			        D3D_OK &&
			    !wholePicture)
			{
				Log_AddTextUtf16(L"描画可能テクスチャへの画像の転送に失敗しました\n");
				result = -1;
			}
		if (wholePicture && set->MultiSample != NULL && staged.Count > 0)
			D3D9_Dev_UpdateSurface_Async(staged.Surfaces[0], &part, set->MultiSample, &at, asyncFlag);
	}
	ReleaseStaged(&staged, asyncFlag);
	return result;
}

// ---------------------------------------------------------------------------
// Fill and copies

int D3D9_Hardware_FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	// 2 sets a picture that cannot be filled on the device apart from the -1 of a missing device,
	// so the caller can tell the two cases.
	if (graph == NULL || !IsRenderTarget(graph->Orig))
		return 2;
	// Each channel keeps its low 8 bits and is not clamped: 256 becomes 0 and 300 becomes 44.
	D3DCOLOR color = D3DCOLOR_ARGB(alpha & 255, red & 255, green & 255, blue & 255);
	for (int i = 0; i < graph->Draw.Tiles.Count; i++)
	{
		const GraphTileDrawInfo &entry = graph->Draw.Tiles.Entries[i];
		IDirect3DSurface9 *surface = D3D9_TextureSetOf(entry.Tile)->Faces[0];
		// The part of the tile that this graph shows, so other graphs sharing the texture are left
		// alone. TileX 16 with Width 64 fills columns 16 to 79.
		RECT rect = {entry.TileX, entry.TileY, entry.TileX + entry.Width, entry.TileY + entry.Height};
		if (surface != NULL)
			D3D9_Dev_ColorFill_Async(surface, &rect, color, asyncFlag);
	}
	return 0;
}

int D3D9_Hardware_CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                        int mip, int, int, int x1, int y1, int x2, int y2, int destX, int destY)
{
	// What is still queued must reach the draw target first, or the copy would miss it.
	Draw_FlushAllPending();
	if (dest == NULL || dest->Orig == NULL)
		return -1;
	RECT rect = {x1, y1, x2, y2};
	// StretchRect needs a render target as destination; other pictures take the slower way through
	// a locked read of the source.
	if (!IsRenderTarget(dest->Orig))
		return Graph_CopyLockedRectToGraph(&rect, sourceHandle, surface, mip, dest->Header.Handle, destX, destY);
	// The multisampled surface comes first because it can hold drawing not yet resolved into the
	// texture; surface is not looked at in that case. The screen's buffers are used just when
	// source is NULL, so a source graph without surfaces ends in -1 and not in a copy of the
	// screen.
	IDirect3DSurface9 *from = D3D9_GetGraphMultiSampleSurface(source);
	if (from == NULL && source != NULL)
		from = D3D9_GetGraphSurface(source, surface);
	if (from == NULL && source == NULL)
		from = D3D9SubBackBuffer.Surface != NULL ? D3D9SubBackBuffer.Surface : D3D9Device.BackBuffer;
	IDirect3DSurface9 *to = D3D9_GetGraphSurface(dest, 0);
	if (from == NULL || to == NULL)
		return -1;
	// Same size as the source, so nothing is scaled: x from 10 to 110 with destX 5 lands on 5 to
	// 105.
	RECT placed = {destX, destY, destX + (x2 - x1), destY + (y2 - y1)};
	// A refused copy leaves the graph as it was: the caller hears of it.
	return D3D9_Dev_StretchRect(from, &rect, to, &placed, D3DTEXF_NONE) == D3D_OK ? 0 : -1;
}

int D3D9_Hardware_UpdateGraphFromMovie(MovieRecord *movie, GraphRecord *graph)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	D3D9TextureSet *set = D3D9_GraphFirstSet(graph);
	IDirect3DSurface9 *frame =
	    movie != NULL && movie->IsTheora ? (IDirect3DSurface9 *)Movie_TheoraGetSurface(movie->Theora) : NULL;
	// With no frame or no plain texture to write to there is nothing to do, which counts as
	// success.
	if (set == NULL || set->Texture == NULL || frame == NULL || graph->Orig->Format.Cube)
		return 0;
	IDirect3DSurface9 *level = NULL;
	// The surface fetched here adds a reference, released after the copy.
	if (D3D9_Texture_GetSurfaceLevel_Async((IDirect3DTexture9 *)set->Texture, 0, &level, 0) != D3D_OK)
		return -1;
	// Used for source and destination alike, so the frame lands unscaled at the top left of the
	// first tile.
	RECT rect = {0, 0, movie->Width, movie->Height};
	D3D9_Dev_StretchRect(frame, &rect, level, &rect, D3DTEXF_NONE);
	D3D9_Com_Release_Async(level, 0);
	return 0;
}
