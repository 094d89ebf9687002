// ZqGraphicsD3D9Platform.cpp
// The Direct3D 9 bodies of the device operations that read and fill what
// was drawn (clears, locks, pixel reads), choose what is drawn into (draw
// targets, shader targets, the depth surface), present, and the thin ones
// that flush and forward to the device-state cache or the shader constants
// (fog, lights, matrices, texture addressing, buffers and shaders, shadow
// maps). Graph textures are in ZqGraphicsD3D9PlatformTexture.cpp.

#include "ZqGraphicsD3D9Platform.h"

#include "ZqGraphicsD3D11Platform.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Pool.h"
#include "ZqGraphicsD3D9Texture.h"
#include "ZqGraphicsMath.h"
#include "ZqGraphicsWin.h"
#include "ZqMaskWin.h"
#include "ZqWindow.h"

#include "ZqHandle.h"
#include "ZqLog.h"
#include "ZqMemory.h"

#include <string.h>

namespace
{

// The pooled surface a lock of the draw screen holds until its unlock, or
// the surface locked directly.
struct DrawTargetLock
{
	// The surface whose UnlockRect ends the current lock. NULL means nothing is locked, which is
	// what D3D9_Hardware_UnlockDrawTarget tests first.
	IDirect3DSurface9 *Surface;
	int32_t PoolIndex;           // -1: locked directly
};

// One lock is held for the whole back end, so D3D9_Hardware_LockDrawTarget ends an earlier lock
// before it takes its own. A second record here would otherwise overwrite the first and leave its
// pooled surface locked and out of the pool.
DrawTargetLock HeldLock = {NULL, -1};

// The graph bound to each extra shader target by this back end.
int32_t SlotGraphs[ZQ_D3D9_RENDER_TARGET_COUNT];
// The face that goes with SlotGraphs at the same index. It is needed when the slot is left,
// because a multi-sampled graph is resolved into the face that was being drawn. It has meaning
// only while SlotGraphs holds a graph.
int32_t SlotFaces[ZQ_D3D9_RENDER_TARGET_COUNT];

GraphRecord *ValidGraph(int32_t handle)
{
	// Zero and negative values are filtered out before the lookup, since the target fields also
	// carry values such as -1 that are no handles. Callers take NULL as "not a graph" and go on to
	// the screen or to no target.
	return handle > 0 ? Graph_RecordFromHandle(handle, 0) : NULL;
}

ShadowMapRecord *ValidShadowMap(int32_t handle)
{
	return handle > 0 ? ShadowMap_RecordFromHandle(handle, 0) : NULL;
}

IDirect3DSurface9 *ScreenSurface(void)
{
	// The sub back buffer stands in for the device's back buffer as soon as its surface exists.
	// Drawing, clearing and locking of the screen go through this choice, so they stay on the same
	// surface.
	return D3D9SubBackBuffer.Surface != NULL ? D3D9SubBackBuffer.Surface : D3D9Device.BackBuffer;
}

// The draw screen's own surface: the shadow map's, the graph's of the
// current face, or the screen's.
IDirect3DSurface9 *DrawScreenSurface(void)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	if (ShadowMapRecord *map = ValidShadowMap(draw.RenderTargets[0]))
		return D3D9_GetShadowMapSurface(map);
	if (GraphRecord *graph = ValidGraph(draw.RenderTargets[0]))
		return D3D9_GetGraphSurface(graph, draw.RenderTargetSurfaces[0]);
	// Target values that name neither a shadow map nor a graph mean the screen, so a handle that
	// no longer resolves also ends here and not at NULL.
	return ScreenSurface();
}

// The draw texture goes; the stage set-up must be built again.
void DropDrawTexture(void)
{
	// A Direct3D 9 texture must not be sampled while it is also the render target, so both target
	// setters call this before they bind. Without it the graph drawn last could stay on a stage
	// while it is being drawn into.
	D3D9DrawSettingCache &cache = D3D9DrawCache;
	if (cache.Texture == NULL && !D3D9State.Force)
		return;
	// Vertices already queued were meant for the old texture, so they go out before the cache
	// entry changes. Under Force the flush is left out and the entry is reset even if it is
	// already NULL.
	if (!D3D9State.Force)
		Draw_FlushAllPending();
	if (cache.Texture != NULL)
		D3D9DrawCache.TexturesChanged = 1;
	cache.Texture = NULL;
	D3D9DrawCache.RebuildStages = 1;
	D3D9State.Changed = 1;
}

// The depth surface a graph owns, or NULL.
IDirect3DSurface9 *GraphDepth(const GraphRecord *graph)
{
	D3D9TextureSet *set = D3D9_GraphFirstSet(graph);
	return set != NULL ? set->Depth : NULL;
}

// Compared with the state cache's entry, which a new device forgets.
void SetDepthSurface(IDirect3DSurface9 *surface)
{
	D3D9DeviceState &s = D3D9State;
	// NULL is a valid value here (no depth surface), so the pointer alone cannot tell "none bound"
	// from "not known yet". DepthSurfaceKnown makes that difference, and a first call with NULL
	// still reaches the device.
	if (s.DepthSurfaceKnown && s.DepthSurface == surface && !s.Force)
		return;
	// Pending draws must be tested against the depth surface they were queued for, so they are
	// sent before the switch.
	Draw_FlushAllPending();
	D3D9_Dev_SetDepthStencilSurface(surface);
	s.DepthSurface = surface;
	s.DepthSurfaceKnown = 1;
}

void ReleaseLockTarget(IDirect3DSurface9 **target)
{
	if (*target != NULL)
		D3D9_ReleaseAndClear(target);
}

// The pixels of rect of a surface that cannot be locked: through a render
// target of the rectangle's size into a pooled system-memory surface,
// which stays locked until the unlock.
int LockThroughCopy(IDirect3DSurface9 *source, const RECT &rect, D3DFORMAT format, DWORD flags,
                    D3DLOCKED_RECT *locked)
{
	// The edges are half-open, so the size is a plain difference: a rect of {10, 20, 74, 52} gives
	// 64 x 32. Both surfaces get exactly this size because GetRenderTargetData needs source and
	// destination to match.
	UINT width = (UINT)(rect.right - rect.left), height = (UINT)(rect.bottom - rect.top);
	IDirect3DSurface9 *target = NULL;
	// The middle surface has no multi-sampling. GetRenderTargetData refuses a multi-sampled
	// source, while StretchRect resolves one as it copies, so this step lets the same path serve
	// multi-sampled graphs.
	if (D3D9_Dev_CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, NULL) != D3D_OK)
	{
		Log_AddTextUtf16(L"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
		return -1;
	}
	// The pooled surface may still be in use elsewhere, so the call waits up to the given time. A
	// negative index means none was obtained, and the render target made above must be released
	// before leaving.
	int index = D3D9_WaitSysMemSurface((int)width, (int)height, format, 0, ZQ_D3D9_POOL_WAIT_MS);
	if (index < 0)
	{
		Log_AddTextUtf16(L"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
		ReleaseLockTarget(&target);
		return -1;
	}
	IDirect3DSurface9 *pooled = D3D9SysMemSurfacePool.Entries[index].Surface;
	RECT whole = {0, 0, (LONG)width, (LONG)height};
	// The steps depend on one another and stop at the first failure: cut the rectangle out on the
	// device, bring it to system memory, then lock it. Both rectangles have the same size, so no
	// scaling or filtering takes place.
	if (D3D9_Dev_StretchRect(source, &rect, target, &whole, D3DTEXF_NONE) != D3D_OK ||
	    D3D9_Dev_GetRenderTargetData(target, pooled) != D3D_OK ||
	    D3D9_Surface_LockRect(pooled, locked, NULL, flags) != D3D_OK)
	{
		ReleaseLockTarget(&target);
		D3D9_ReturnSysMemSurface(index, 0);
		return -1;
	}
	// The pixels are in system memory by now, so the temporary render target can go at once. The
	// pooled surface stays out, and HeldLock carries its index to the unlock that gives it back.
	ReleaseLockTarget(&target);
	HeldLock.Surface = pooled;
	HeldLock.PoolIndex = index;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The decisions

D3D9DepthSource D3D9_ChooseDepthSource(const D3D9DepthInputs *in)
{
	// The order of the tests is the rule: shadow map first, then mask screen, then a graph target,
	// then the screen. A shadow map therefore keeps its own depth surface even if a depth graph
	// was chosen.
	if (in->ShadowMap)
		return ZQ_D3D9_DEPTH_SHADOWMAP;
	if (in->MaskScreen)
		return ZQ_D3D9_DEPTH_DEFAULT;
	if (in->HasTarget)
	{
		// Direct3D 9 needs a depth surface at least as large as the render target in both
		// directions. For a 640 x 480 target a depth graph of 800 x 600 is taken, but one of 800 x
		// 400 is passed over and the target's own depth is tried next.
		if (in->HasDepthGraph && in->DepthWidth >= in->TargetWidth && in->DepthHeight >= in->TargetHeight)
			return ZQ_D3D9_DEPTH_DEPTH_GRAPH;
		if (in->TargetHasDepth)
			return ZQ_D3D9_DEPTH_TARGET_OWN;
		// A target too large for the default buffer is drawn without depth. With a default of 640
		// x 480, a 1024 x 256 target without its own depth gets NONE, since one exceeding side is
		// enough.
		if (in->TargetWidth > in->DefaultWidth || in->TargetHeight > in->DefaultHeight)
			return ZQ_D3D9_DEPTH_NONE;
		return ZQ_D3D9_DEPTH_DEFAULT;
	}
	if (in->HasDepthGraph && in->DepthWidth >= in->ScreenWidth && in->DepthHeight >= in->ScreenHeight)
		return ZQ_D3D9_DEPTH_DEPTH_GRAPH;
	return ZQ_D3D9_DEPTH_DEFAULT;
}

// Finds the constant descriptions inside compiled shader code without copying them. It returns 0
// with a count of zero when the code has no leading comment, and -1 when the comment's sizes or
// offsets do not hold together. Descriptions points into the given code, so that memory must
// outlive the result.
int D3D9_ParseShaderConstantTable(const void *code, int size, D3D9ShaderConstantTable *out)
{
	out->Count = 0;
	out->Descriptions = NULL;
	const uint8_t *bytes = (const uint8_t *)code;
	// Bytes 0 to 3 are the version token and bytes 4 to 7 the token after it, whose low half
	// 0xFFFE marks a comment. Eight bytes must be present before those positions can be read.
	if (code == NULL || size < 8 || bytes[4] != 0xFE || bytes[5] != 0xFF)
		return 0; // no comment after the version token: no table
	// The comment's length in 32-bit words is the token's upper half; the
	// table lives inside it.
	const uint32_t commentEnd = 8 + 4 * (uint32_t)(bytes[6] | bytes[7] << 8);
	const uint32_t tableStart = 12;        // past the comment token and its "CTAB" tag
	const uint32_t descriptionStart = 40;  // past the table's 28-byte header
	const uint32_t descriptionSize = 20;
	// The comment must fit in the code and reach at least to the first description. A length of 28
	// words gives an end at 8 + 4 * 28 = 120; a length below 8 words ends before offset 40 and is
	// refused.
	if (commentEnd > (uint32_t)size || commentEnd < descriptionStart)
		return -1;
	uint32_t count;
	// Offset 24 is the count field, 12 bytes into the table. It is copied with memcpy because the
	// code pointer need not be aligned for a 32-bit read.
	memcpy(&count, bytes + 24, sizeof(count));
	// Dividing the room by the entry size avoids the overflow that count * 20 could have. With an
	// end at 120 there are 80 bytes of room, so 4 descriptions pass and 5 are refused.
	if (count > (commentEnd - descriptionStart) / descriptionSize)
		return -1;
	for (uint32_t i = 0; i < count; i++)
	{
		// Names are stored as offsets from the table's start, not from the code's. The range test
		// comes before the search for the terminator, so memchr starts inside the comment and its
		// length cannot wrap round.
		uint32_t name;
		memcpy(&name, bytes + descriptionStart + i * descriptionSize, sizeof(name));
		if (name >= commentEnd - tableStart)
			return -1;
		// The name must end inside the comment.
		if (memchr(bytes + tableStart + name, 0, commentEnd - tableStart - name) == NULL)
			return -1;
	}
	out->Count = count;
	out->Descriptions = count > 0 ? bytes + descriptionStart : NULL;
	return 0;
}

// ---------------------------------------------------------------------------
// Clears

int D3D9_Hardware_ClearDrawTarget(const RECT *rect)
{
	if (!D3D9_Dev_IsCreated())
		return 0;
	const GraphicsSystemState &g = GraphicsSystem;
	int32_t screen = g.Draw.RenderTargets[0];
	// A graph used as target may still be loading in the background, and its surface is needed
	// below, so the load is waited for first.
	if (screen > 0)
		Handle_WaitAsyncLoad(screen);
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	IDirect3DSurface9 *mask = D3D9_Hardware_MaskRenderSurface();
	IDirect3DSurface9 *own = DrawScreenSurface();
	// With a mask in use, drawing is directed at the mask surface. The clear is meant for the
	// screen's own surface, so that one is bound for the moment and the mask is put back
	// afterwards.
	if (mask != NULL && own != NULL)
		D3D9_State_SetRenderTarget(own, 0);
	int width = g.Draw.DrawScreenWidth > 0 ? g.Draw.DrawScreenWidth : g.ScreenWidth;
	int height = g.Draw.DrawScreenHeight > 0 ? g.Draw.DrawScreenHeight : g.ScreenHeight;
	// Direct3D limits Clear to the current viewport. It is opened to the whole draw screen first,
	// or a small drawing area would leave the rest uncleared; the drawing area's viewport is set
	// again at the end.
	D3D9_State_SetViewportRect(0, 0, width, height);
	D3DRECT area;
	if (rect != NULL)
		area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
	D3D9_Dev_Clear(rect != NULL ? 1 : 0, rect != NULL ? &area : NULL, D3DCLEAR_TARGET, D3D9_GetBackgroundColor(), 1.0f,
	               0);
	// Colour and depth are cleared by separate calls, because a depth clear fails when no depth
	// surface is bound and would take the colour clear down with it.
	if (D3D9DefaultDepthBuffer != NULL)
		D3D9_Dev_Clear(rect != NULL ? 1 : 0, rect != NULL ? &area : NULL, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
	if (mask != NULL)
		D3D9_State_SetRenderTarget(mask, 0);
	const RECT &drawArea = g.Draw.DrawArea;
	D3D9_State_SetViewportRect(drawArea.left, drawArea.top, drawArea.right, drawArea.bottom);
	return 0;
}

// ---------------------------------------------------------------------------
// Draw targets and the depth surface

int D3D9_Hardware_SetDrawTarget(int, int previousSurface, int, GraphRecord *graph, GraphRecord *previousGraph,
                                ShadowMapRecord *shadowMap, ShadowMapRecord *)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	DropDrawTexture();
	// The graph being left was drawn into its multi-sample surface, so the result is resolved into
	// its face before the target changes. Readers of its texture would otherwise see the old
	// picture.
	if (previousGraph != NULL && D3D9_GetGraphMultiSampleSurface(previousGraph) != NULL)
		D3D9_ResolveGraphMultiSample(previousGraph->Orig, 0, previousSurface);
	// While a mask is in use it takes the place of the requested target, and the graph or shadow
	// map passed in is not bound here.
	if (IDirect3DSurface9 *mask = D3D9_Hardware_MaskRenderSurface())
	{
		D3D9_State_SetRenderTarget(mask, 0);
		Draw_RefreshZBufferSetup();
		return 0;
	}
	IDirect3DSurface9 *target = NULL;
	if (shadowMap != NULL)
		target = D3D9_GetShadowMapSurface(shadowMap);
	else if (graph != NULL)
	{
		// The multi-sample surface is preferred over the plain face. What is drawn there reaches
		// the texture when the graph is left, through the resolve above.
		target = D3D9_GetGraphMultiSampleSurface(graph);
		if (target == NULL)
			target = D3D9_GetGraphSurface(graph, GraphicsSystem.Draw.RenderTargetSurfaces[0]);
	}
	if (target == NULL)
		target = ScreenSurface();
	D3D9_State_SetRenderTarget(target, 0);
	Draw_RefreshZBufferSetup();
	return 0;
}

int D3D9_Hardware_FinishSetDrawTarget(int target)
{
	D3D9_Dev_SetupPresentTimer(target == -4 ? 1 : 0);
	return 0;
}

int D3D9_Hardware_SetShaderRenderTarget(int slot, int graph, int surface, int)
{
	// Slot 0 is refused because the main target belongs to D3D9_Hardware_SetDrawTarget; this call
	// takes 1 up to ZQ_D3D9_RENDER_TARGET_COUNT - 1.
	if (!GraphicsSystem.ShadersUsable || !D3D9_Dev_IsCreated() || slot < 1 || slot >= ZQ_D3D9_RENDER_TARGET_COUNT)
		return -1;
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	DropDrawTexture();
	if (GraphRecord *held = ValidGraph(SlotGraphs[slot]))
		if (D3D9_GetGraphMultiSampleSurface(held) != NULL)
			D3D9_ResolveGraphMultiSample(held->Orig, 0, SlotFaces[slot]);
	GraphRecord *record = ValidGraph(graph);
	// A handle that is no graph empties the slot. Direct3D 9 accepts a NULL render target for the
	// extra slots, and SlotGraphs is zeroed so that the next call has nothing to resolve.
	if (record == NULL)
	{
		DrawSettings &draw = GraphicsSystem.Draw;
		SlotGraphs[slot] = 0;
		draw.RenderTargets[slot] = -1;
		draw.RenderTargetSurfaces[slot] = 0;
		D3D9_State_SetRenderTarget(NULL, slot);
		return 0;
	}
	// Only hardware graphs made as render targets can be bound. A refusal leaves the slot's
	// earlier binding and SlotGraphs as they were.
	if (record->Orig == NULL || !record->Orig->Format.Hardware || !record->Orig->Format.RenderTarget)
		return -1;
	IDirect3DSurface9 *target = D3D9_GetGraphMultiSampleSurface(record);
	if (target == NULL)
		target = D3D9_GetGraphSurface(record, surface);
	SlotGraphs[slot] = graph;
	SlotFaces[slot] = surface;
	return D3D9_State_SetRenderTarget(target, slot) < 0 ? -1 : 0;
}

// Gathers the sizes and the presence of depth surfaces, lets D3D9_ChooseDepthSource decide, and
// binds the surface that goes with the answer. The decision itself sees plain numbers and flags,
// no device objects.
int D3D9_Hardware_SelectDepthStencil(void)
{
	if (!D3D9_Dev_IsCreated())
		return 0;
	const GraphicsSystemState &g = GraphicsSystem;
	const DrawSettings &draw = g.Draw;
	ShadowMapRecord *shadowMap = ValidShadowMap(draw.RenderTargets[0]);
	GraphRecord *target = shadowMap == NULL ? ValidGraph(draw.RenderTargets[0]) : NULL;
	GraphRecord *depthGraph = ValidGraph(draw.DepthBufferGraph);
	D3D9DepthInputs in;
	memset(&in, 0, sizeof(in));
	in.ShadowMap = shadowMap != NULL;
	in.MaskScreen = D3D9_Hardware_MaskRenderSurface() != NULL;
	in.HasTarget = target != NULL;
	if (target != NULL)
	{
		in.TargetWidth = target->Width;
		in.TargetHeight = target->Height;
		in.TargetHasDepth = GraphDepth(target) != NULL;
	}
	// A graph chosen for depth counts only if it really owns a depth surface. Its sizes are filled
	// in regardless, which does no harm as they are read behind this flag.
	in.HasDepthGraph = depthGraph != NULL && GraphDepth(depthGraph) != NULL;
	if (depthGraph != NULL)
	{
		in.DepthWidth = depthGraph->Width;
		in.DepthHeight = depthGraph->Height;
	}
	in.ScreenWidth = draw.DrawScreenWidth > 0 ? draw.DrawScreenWidth : g.ScreenWidth;
	in.ScreenHeight = draw.DrawScreenHeight > 0 ? draw.DrawScreenHeight : g.ScreenHeight;
	D3DSURFACE_DESC desc;
	// Without a default buffer the two sizes stay 0 from the memset, so a graph target with no
	// other depth comes out as NONE.
	if (D3D9DefaultDepthBuffer != NULL && SUCCEEDED(D3D9_Surface_GetDesc(D3D9DefaultDepthBuffer, &desc)))
	{
		in.DefaultWidth = (int32_t)desc.Width;
		in.DefaultHeight = (int32_t)desc.Height;
	}
	IDirect3DSurface9 *surface = NULL;
	switch (D3D9_ChooseDepthSource(&in))
	{
	case ZQ_D3D9_DEPTH_SHADOWMAP:
		surface = shadowMap->Platform != NULL ? (IDirect3DSurface9 *)shadowMap->Platform[2] : NULL;
		break;
	case ZQ_D3D9_DEPTH_DEPTH_GRAPH:
		surface = GraphDepth(depthGraph);
		break;
	case ZQ_D3D9_DEPTH_TARGET_OWN:
		surface = GraphDepth(target);
		break;
	case ZQ_D3D9_DEPTH_DEFAULT:
		surface = D3D9DefaultDepthBuffer;
		break;
	default:
		break;
	}
	SetDepthSurface(surface);
	return 0;
}

int D3D9_Hardware_CheckZBufferGraph(int, GraphRecord *record)
{
	// NULL means that no graph is to supply the depth, which is a valid request. Otherwise the
	// graph must be a render target that owns a depth surface.
	if (record == NULL)
		return 0;
	return record->Orig != NULL && record->Orig->Format.RenderTarget && GraphDepth(record) != NULL ? 0 : -1;
}

int D3D9_Hardware_UpdateRenderTargetTextureFlag(void)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	bool extraTarget = false;
	// Both 0 and -1 stand for an empty slot. As soon as one extra target is bound the alpha flag
	// is taken as 0, whatever the main target is.
	for (int i = 1; i < ZQ_D3D9_RENDER_TARGET_COUNT; i++)
		if (draw.RenderTargets[i] != 0 && draw.RenderTargets[i] != -1)
			extraTarget = true;
	GraphRecord *graph = extraTarget ? NULL : ValidGraph(draw.RenderTargets[0]);
	int flag = graph != NULL && graph->Orig != NULL && graph->Orig->Format.AlphaChannel ? graph->Orig->Format.Hardware : 0;
	// The stages are rebuilt only when the flag differs, so repeated calls with the same targets
	// cost nothing later.
	if (draw.TargetHasAlpha != flag)
	{
		draw.TargetHasAlpha = flag;
		D3D9DrawCache.RebuildStages = 1;
		GraphicsSystem.StateChanged = 1;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Locks and pixel reads

int D3D9_Hardware_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int, GraphRecord *graph, int surface,
                                 int, int readOnly, int tile)
{
	if (!D3D9_Dev_IsCreated() || rect == NULL || image == NULL)
		return -1;
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	// Ends a lock that is still held; the call does nothing if there is none.
	D3D9_Hardware_UnlockDrawTarget();
	IDirect3DSurface9 *source = NULL;
	D3DFORMAT format;
	bool direct = false;
	RECT area = *rect;
	if (graph != NULL && graph->Orig != NULL && graph->Orig->Format.Hardware && graph->Orig->Hard.TileCount > 0)
	{
		GraphOrigRecord *orig = graph->Orig;
		if (tile < 0 || tile >= orig->Hard.TileCount)
			tile = 0;
		D3D9TextureSet *set = D3D9_TextureSetOf(&orig->Hard.Tiles[tile]);
		// A multi-sample surface holds what was drawn last and is read in place of the face, in
		// which case the face number is ignored. A face outside 0 to 5 leaves the source NULL, and
		// the call fails below.
		source = set->MultiSample != NULL ? set->MultiSample
		                                  : surface >= 0 && surface < 6 ? set->Faces[surface] : NULL;
		format = D3D9_GetOrigTextureFormat(orig);
		// The rectangle is the graph's: a derived graph lies inside its
		// picture.
		area = RECT{rect->left + graph->UseX, rect->top + graph->UseY, rect->right + graph->UseX,
		            rect->bottom + graph->UseY};
	}
	else
	{
		source = ScreenSurface();
		format = D3D9Formats.Formats[ZQ_D3D9_FORMAT_SCREEN_TARGET];
		direct = D3D9Device.LockBackBufferDirect != 0;
	}
	const ColorData *color = D3D9_GetFormatColorData(format);
	if (source == NULL || color == NULL || area.right <= area.left || area.bottom <= area.top)
		return -1;
	DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
	D3DLOCKED_RECT locked;
	// A direct lock is tried only for the screen and only if the device allows it. When it fails
	// the copy path takes over, so the caller sees an error only if both ways are closed.
	if (direct && D3D9_Surface_LockRect(source, &locked, &area, flags) == D3D_OK)
	{
		HeldLock.Surface = source;
		HeldLock.PoolIndex = -1;
	}
	else if (LockThroughCopy(source, area, format, flags, &locked) < 0)
		return -1;
	memset(image, 0, sizeof(*image));
	image->Color = *color;
	image->Width = rect->right - rect->left;
	image->Height = rect->bottom - rect->top;
	// Rows may be padded, so the caller has to step by this pitch and not by the width. The pixel
	// pointer belongs to the locked surface and is valid until the unlock.
	image->Pitch = locked.Pitch;
	image->Pixels = locked.pBits;
	return 0;
}

int D3D9_Hardware_UnlockDrawTarget(void)
{
	if (HeldLock.Surface == NULL)
		return 0;
	// The surface is unlocked before it goes back to the pool, so the next user does not receive a
	// locked one. With nothing held the function has already returned 0, which makes repeated
	// calls harmless.
	D3D9_Surface_UnlockRect(HeldLock.Surface);
	if (HeldLock.PoolIndex >= 0)
		D3D9_ReturnSysMemSurface(HeldLock.PoolIndex, 0);
	HeldLock.Surface = NULL;
	HeldLock.PoolIndex = -1;
	return 0;
}

int D3D9_Hardware_GetPixel(int x, int y)
{
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	const DrawSettings &draw = GraphicsSystem.Draw;
	// Right and bottom are exclusive, so adding 1 gives a rectangle of exactly one pixel, and the
	// first bytes of the locked image are that pixel.
	RECT rect = {x, y, x + 1, y + 1};
	BaseImageRecord image;
	if (Screen_LockDrawTarget(&rect, &image, -1, draw.RenderTargetSurfaces[0], draw.RenderTargetMips[0], 1, 0) < 0)
		return -1;
	// The pixel rules are those of every back end: float channels clamped,
	// 16- and 32-bit integer formats decoded.
	int color = D3D11_ReadPixelColor(&image.Color, image.Pixels);
	Screen_UnlockDrawTarget();
	return color == -1 ? (int)0xFF000000u : color;
}

// ---------------------------------------------------------------------------
// The present

int D3D9_Hardware_PresentFrame(void)
{
	if (!SystemApiTable.Bound)
		BindSystemApis();
	// Without a device only the present of a lost one goes on: it makes
	// the device again.
	if (!D3D9_Dev_IsCreated() && !D3D9Platform.DeviceLost)
		return -1;
	WindowModuleState window;
	Window_GetModuleState(&window);
	// An inactive window that has a picture for that state, not yet showing, skips the present and
	// still reports success.
	if (!window.Active && window.InactivePictureSet && !window.InactivePictureShowing)
		return 0;
	bool exclusive = !Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0;
	// The sub back buffer is asked for in windowed mode and in full screen, except for full screen
	// of kind 2. It has to come before the present, since ScreenSurface prefers it once it exists.
	if (!(exclusive && Screen_GetFullScreenKind() == 2))
		D3D9_CreateSubBackBuffer();
	return D3D9_PresentScreen();
}

// ---------------------------------------------------------------------------
// Draw settings

int D3D9_Hardware_SetBlendGraph(GraphRecord *blendGraph, int type, const int *params)
{
	if (!D3D9_Dev_IsCreated())
		return -1;
	D3D9TextureSet *set = D3D9_GraphFirstSet(blendGraph);
	// The blend applies only if the graph has a texture. Its size is taken from the first tile's
	// texture, which can differ from the size of the picture in it.
	if (set != NULL && set->Texture != NULL)
	{
		const GraphTextureTile &tile = blendGraph->Orig->Hard.Tiles[0];
		D3D9_Draw_SetBlendTexture(set->Texture, tile.TextureWidth, tile.TextureHeight);
		D3D9_Draw_SetBlendGraphType(type, params);
		return 0;
	}
	GraphicsSystem.Draw.BlendGraph = -1;
	D3D9DrawSettingCache &cache = D3D9DrawCache;
	// Switching off follows the same pattern as DropDrawTexture: flush what was queued with the
	// old blend texture, reset the entry, then mark the stages for rebuilding.
	if (cache.BlendTexture != NULL || D3D9State.Force)
	{
		if (!D3D9State.Force)
			Draw_FlushAllPending();
		cache.BlendTexture = NULL;
		cache.BlendWidth = cache.BlendHeight = 0;
		cache.BlendInvWidth = cache.BlendInvHeight = 0.0f;
		D3D9DrawCache.RebuildStages = 1;
		D3D9DrawCache.TexturesChanged = 1;
		D3D9State.Changed = 1;
	}
	return 0;
}

int D3D9_Hardware_SetAddColor(int, int, int)
{
	if (!D3D9State.Force)
		Draw_FlushAllPending();
	const float *add = GraphicsSystem.Draw.AddColorF;
	// The colour sits in the last three components and the first is left at zero. The arguments
	// are unused; the values come from the draw settings, which must be up to date before the
	// call.
	const float values[4] = {0.0f, add[0], add[1], add[2]};
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 22, values, 1, 1);
	return 0;
}

int D3D9_Hardware_RefreshProjectionMatrix(const FloatMatrix *)
{
	FloatMatrix product, transposed;
	Draw_DeviceProjection(&product);
	// The fixed pipeline takes the matrix as it is, while the vertex shader constants get it
	// transposed into four registers from 2 on. Both must be sent together, or shader and fixed
	// drawing would place vertices differently.
	D3D9_Dev_SetTransform(D3DTS_PROJECTION, (const D3DMATRIX *)&product);
	Math_TransposeMatrix(&transposed, &product);
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 0, 2, &transposed, 4, 1);
	return 0;
}

int D3D9_Hardware_SetClipRect(void)
{
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// An area without width or height is refused and the earlier viewport and scissor stay in
	// force.
	if (!D3D9_Dev_IsCreated() || area.right == area.left || area.bottom == area.top)
		return -1;
	D3D9_State_SetViewportRect(area.left, area.top, area.right, area.bottom);
	D3D9_State_SetScissorRect(&area);
	// The projection is sent again after the new area is set, and ProjectionSent then records that
	// the device already has it.
	D3D9_Hardware_RefreshProjectionMatrix(NULL);
	GraphicsSystem.Transform.ProjectionSent = 1;
	return 0;
}

int D3D9_Hardware_SetViewMatrix(const FloatMatrix *matrix)
{
	D3D9_State_SetViewMatrix(matrix);
	return 0;
}

int D3D9_Hardware_SetDrawMode(int mode)
{
	D3D9_State_SetDrawMode(mode);
	return 0;
}

int D3D9_Hardware_SetMaxAnisotropy(int value)
{
	D3D9_State_SetMaxAnisotropy(value, -1);
	return 0;
}

int D3D9_Hardware_SetTextureAddressUV(int modeU, int modeV, int sampler)
{
	D3D9_State_SetTextureAddressU(modeU, sampler);
	D3D9_State_SetTextureAddressV(modeV, sampler);
	return 0;
}

int D3D9_Hardware_SetTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	D3D9_State_SetTextureTransform(use, matrix, stage);
	return 0;
}

int D3D9_Hardware_SetFogEnable(int flag)
{
	D3D9_State_SetFogEnable(flag);
	return 0;
}

int D3D9_Hardware_ApplyFogEnable(void)
{
	return D3D9_Hardware_SetFogEnable(GraphicsSystem.Draw.FogEnable);
}

int D3D9_Hardware_SetFogMode(int mode)
{
	D3D9_State_SetFogVertexMode(mode);
	return 0;
}

int D3D9_Hardware_SetFogColor(uint32_t color)
{
	D3D9_State_SetFogColor(color);
	return 0;
}

int D3D9_Hardware_SetFogRange(float start, float end)
{
	D3D9_State_SetFogStartEnd(start, end);
	return 0;
}

int D3D9_Hardware_SetLightEnable(int index, int on)
{
	return D3D9_State_SetLightEnable(index, on);
}

int D3D9_Hardware_SetLightState(int index, const LightParams *params)
{
	return D3D9_State_SetLightState(index, params);
}

// ---------------------------------------------------------------------------
// Buffers and shaders

namespace
{

// The shared body for vertex and index buffers; the template argument picks the Direct3D
// interface. A record without a device buffer returns 0, so the missing buffer is not an error
// here.
template <typename Buffer>
int WriteBuffer(VertexBufferRecord *record, int start, const void *data, int count, const wchar_t *failure)
{
	Buffer *buffer = record->Platform != NULL ? (Buffer *)record->Platform[0] : NULL;
	if (buffer == NULL)
		return 0;
	void *locked = NULL;
	UINT stride = (UINT)record->ElementSize;
	// Start and count are in elements and the lock wants bytes. With 32-byte elements, start 10
	// and count 4 lock 128 bytes from offset 320. The caller must keep the range inside the buffer
	// and supply count elements of data.
	if (D3D9_Buffer_Lock(buffer, (UINT)start * stride, (UINT)count * stride, &locked, 0) != D3D_OK)
	{
		Log_AddTextUtf16(failure);
		return -1;
	}
	memcpy(locked, data, (size_t)count * stride);
	D3D9_Buffer_Unlock(buffer);
	return 0;
}

} // namespace

int D3D9_Hardware_SetVertexBufferData(VertexBufferRecord *record, int start, const void *data, int count)
{
	return WriteBuffer<IDirect3DVertexBuffer9>(record, start, data, count, L"頂点バッファのロックに失敗しました\n");
}

int D3D9_Hardware_SetIndexBufferData(IndexBufferRecord *record, int start, const void *data, int count)
{
	return WriteBuffer<IDirect3DIndexBuffer9>(record, start, data, count,
	                                         L"インデックスバッファのロックに失敗しました\n");
}

int D3D9_Hardware_ReleaseBufferHandle(VertexBufferRecord *record)
{
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return 0;
	// Vertex and index buffers share the record: the handle type tells them
	// apart.
	if ((record->Header.Handle & ZQ_HANDLE_TYPE_MASK) >> ZQ_HANDLE_TYPE_SHIFT == ZQ_HANDLETYPE_INDEXBUFFER)
		D3D9_Com_Release_Async((IDirect3DIndexBuffer9 *)record->Platform[0], 0);
	else
		D3D9_Com_Release_Async((IDirect3DVertexBuffer9 *)record->Platform[0], 0);
	// Emptying the slot turns a second release of the same record into a no-op.
	record->Platform[0] = NULL;
	return 0;
}

// Creates the device shader, then keeps a private copy of the code and its constant table in the
// record. The record's fields are filled in only when every step has worked; otherwise a shader
// already created is released again and -1 is returned.
int D3D9_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag)
{
	ShaderRecord *record = Shader_RecordFromHandle(handle, asyncFlag ? 1 : 0);
	void *object = NULL;
	int result = -1;
	D3D9ShaderConstantTable table = {0, NULL};
	if (record != NULL && code != NULL && size > 0)
	{
		if (kind == ZQ_SHADER_PIXEL)
		{
			if (D3D9_Dev_CreatePixelShader_Async((const DWORD *)code, (IDirect3DPixelShader9 **)&object, asyncFlag) !=
			    D3D_OK)
				Log_AddTextUtf16(L"ピクセルシェーダーの作成に失敗しました\n");
		}
		else if (kind == ZQ_SHADER_VERTEX)
		{
			if (D3D9_Dev_CreateVertexShader_Async((const DWORD *)code, (IDirect3DVertexShader9 **)&object, asyncFlag) !=
			    D3D_OK)
				Log_AddTextUtf16(L"頂点シェーダーの作成に失敗しました\n");
		}
		else
			Log_AddTextUtf16(L"対応していないタイプのシェーダーを作成しようとしました\n");
	}
	void *copy = NULL;
	if (object != NULL)
	{
		// The table's descriptions point into the code, and the caller's buffer may be freed
		// below. The parse therefore runs on the copy, which lives on in record->Code.
		copy = Mem_AllocZero((uint32_t)size, __FILE__, __LINE__);
		if (copy == NULL)
			Log_AddTextUtf16(L"メモリの確保に失敗しました");
		else
		{
			memcpy(copy, code, (size_t)size);
			if (D3D9_ParseShaderConstantTable(copy, size, &table) < 0)
			{
				Log_AddTextUtf16(L"シェーダーの定数情報が壊れています\n");
				Mem_Free(copy);
				copy = NULL;
			}
		}
	}
	// A copy exists only if the shader object was made, and that needs a valid record, so the
	// record can be used here without another test. Slot 0 takes the object, slot 1 the number of
	// constants and slot 2 their descriptions.
	if (copy != NULL)
	{
		record->Kind = kind;
		record->Code = copy;
		record->CodeSize = size;
		record->Platform[0] = object;
		record->Platform[1] = (void *)(uintptr_t)table.Count;
		record->Platform[2] = (void *)table.Descriptions;
		result = 0;
	}
	else if (object != NULL)
	{
		if (kind == ZQ_SHADER_PIXEL)
			D3D9_Com_Release_Async((IDirect3DPixelShader9 *)object, asyncFlag);
		else
			D3D9_Com_Release_Async((IDirect3DVertexShader9 *)object, asyncFlag);
	}
	// Ownership of the code passes with freeCode whatever the outcome, so it is freed on failures
	// too, including an unknown handle. The caller must not free it again.
	if (freeCode && code != NULL)
		Mem_Free(code);
	return result;
}

int D3D9_Hardware_ReleaseShader(ShaderRecord *record)
{
	if (record == NULL || record->Platform == NULL || record->Platform[0] == NULL)
		return 0;
	if (record->Kind == ZQ_SHADER_PIXEL)
		D3D9_Com_Release_Async((IDirect3DPixelShader9 *)record->Platform[0], 0);
	else
		D3D9_Com_Release_Async((IDirect3DVertexShader9 *)record->Platform[0], 0);
	record->Platform[0] = NULL;
	return 0;
}

int D3D9_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *)
{
	// Direct3D 9 passes shader constants through registers and has no constant buffer objects, so
	// there is nothing to release.
	return -1;
}

// ---------------------------------------------------------------------------
// Shadow maps

IDirect3DSurface9 *D3D9_GetShadowMapSurface(ShadowMapRecord *shadowMap)
{
	// Slot 1 is the surface of the texture in slot 0, the one drawn into; slot 2 holds the
	// matching depth surface.
	return shadowMap != NULL && shadowMap->Platform != NULL ? (IDirect3DSurface9 *)shadowMap->Platform[1] : NULL;
}

int D3D9_Hardware_CreateShadowMap(ShadowMapRecord *record)
{
	if (!D3D9_Dev_IsCreated() || record == NULL || record->Platform == NULL || record->Width <= 0 ||
	    record->Height <= 0)
		return -1;
	bool narrow = record->BitDepth == 16;
	// A 16-bit map takes format entry 43 or 42 depending on SecondFormat, and every other bit
	// depth takes entry 44. The depth surface follows the same split between 16 and 32 bits.
	record->FormatIndex = narrow ? (record->SecondFormat ? 43 : 42) : 44;
	record->DepthIndex = narrow ? 0 : 2;
	D3DFORMAT format = D3D9Formats.Formats[record->FormatIndex];
	if (format == D3DFMT_UNKNOWN)
	{
		Log_AddTextUtf16(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
		return -1;
	}
	void **objects = record->Platform;
	D3DFORMAT depth = D3D9Formats.Formats[narrow ? ZQ_D3D9_FORMAT_DEPTH16 : ZQ_D3D9_FORMAT_DEPTH32];
	// The depth surface and the texture are each made only if their slot is empty, so existing
	// objects are kept. A failure returns at once and leaves what was already made in the record
	// for D3D9_Hardware_ReleaseShadowMap.
	if (objects[2] == NULL &&
	    D3D9_Dev_CreateDepthStencilSurface_Async((UINT)record->Width, (UINT)record->Height, depth, D3DMULTISAMPLE_NONE,
	                                             0, FALSE, (IDirect3DSurface9 **)&objects[2], NULL, 0) != D3D_OK)
	{
		objects[2] = NULL;
		Log_AddTextUtf16(L"シャドウマップ用深度サーフェスの作成に失敗しました\n");
		return -1;
	}
	if (objects[0] == NULL)
	{
		// One mip level is enough since the map is drawn into directly, and Direct3D 9 accepts
		// render target textures only in the default pool.
		if (D3D9_Dev_CreateTexture_Async((UINT)record->Width, (UINT)record->Height, 1, D3DUSAGE_RENDERTARGET, format,
		                                 D3DPOOL_DEFAULT, (IDirect3DTexture9 **)&objects[0], NULL, 0) != D3D_OK)
		{
			objects[0] = NULL;
			Log_AddTextUtf16(L"シャドウマップ用テクスチャの作成に失敗しました\n");
			return -1;
		}
		if (D3D9_Texture_GetSurfaceLevel_Async((IDirect3DTexture9 *)objects[0], 0, (IDirect3DSurface9 **)&objects[1],
		                                       0) != D3D_OK)
		{
			objects[1] = NULL;
			Log_AddTextUtf16(L"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
			return -1;
		}
	}
	return 0;
}

int D3D9_Hardware_ReleaseShadowMap(ShadowMapRecord *record)
{
	if (record == NULL || record->Platform == NULL)
		return 0;
	void **objects = record->Platform;
	if (objects[2] != NULL)
		D3D9_ReleaseAndClear((IDirect3DSurface9 **)&objects[2]);
	// The surface belongs to the texture and holds its own reference, so both have to be released.
	if (objects[1] != NULL)
		D3D9_ReleaseAndClear((IDirect3DSurface9 **)&objects[1]);
	if (objects[0] != NULL)
		D3D9_ReleaseAndClear((IDirect3DTexture9 **)&objects[0]);
	return 0;
}

void D3D9_Hardware_RefreshShadowMapParams(void)
{
	float values[16];
	memset(values, 0, sizeof(values));
	for (int slot = 0; slot < 3; slot++)
	{
		int32_t handle = GraphicsSystem.Draw.ShadowMapSlots[slot];
		ShadowMapRecord *map = handle != 0 ? ShadowMap_RecordFromHandle(handle, 1) : NULL;
		// Each slot takes five floats in a row: depth adjust, gradation and three light factors.
		// Slot 2 starts at 10 and ends at 14, so the last of the 16 floats stays zero. The rows do
		// not line up with the four-float registers, and a shader has to read them in this packed
		// order.
		values[slot * 5] = map != NULL ? map->DepthAdjust : 1.0f;
		values[slot * 5 + 1] = map != NULL ? map->Gradation : 0.0f;
		// Every enabled light casts into every shadow map in use: the
		// graphics core keeps no per-light choice of maps.
		for (int light = 0; light < 3; light++)
			values[slot * 5 + 2 + light] = 1.0f;
	}
	D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_PS_FLOAT, 0, 18, values, 4, 1);
}

void D3D9_Hardware_RefreshShadowMapMatrices(void)
{
	for (int slot = 0; slot < 3; slot++)
	{
		int32_t handle = GraphicsSystem.Draw.ShadowMapSlots[slot];
		ShadowMapRecord *map = handle != 0 ? ShadowMap_RecordFromHandle(handle, 1) : NULL;
		float registers[4][4];
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++)
				registers[r][c] = map != NULL ? map->LightViewProjection.m[c][r] : (c == 3 ? -1.0f : 0.0f);
		// Four registers per slot: slot 0 starts at 44, slot 1 at 48 and slot 2 at 52.
		D3D9_ShaderConst_Write(&D3D9ShaderConstants, ZQ_D3D9_CONST_VS_FLOAT, 0, 44 + 4 * slot, registers, 4, 1);
	}
}

int D3D9_Hardware_RefreshShadowMapUse(int, int)
{
	// The index is refreshed before the stages are marked, so the rebuild that follows works with
	// the new one.
	D3D9_Shader_RefreshUseIndex();
	D3D9DrawCache.RebuildStages = 1;
	D3D9State.Changed = 1;
	return 0;
}

int D3D9_Hardware_EndShadowMapDraw(ShadowMapRecord *)
{
	D3D9_Shader_RefreshUseIndex();
	return 0;
}
