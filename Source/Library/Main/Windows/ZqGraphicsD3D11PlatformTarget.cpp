// ZqGraphicsD3D11PlatformTarget.cpp
// What the game draws into on Direct3D 11: render target 0 for a new draw
// screen, the depth buffer that goes with it, the shader render targets
// 1..7, the alpha-target flag and the blend graph.

#include "ZqGraphicsD3D11Platform.h"

#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Draw.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D11Texture.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"

#include <string.h>

namespace
{

// The graph bound to each shader render-target slot by this back end (the
// draw settings already name the new one when the body runs).
int32_t SlotGraphs[ZQ_D3D11_TARGET_COUNT];
// The surface drawn into by each slot, kept because the resolve on leaving the graph needs it
// after the draw settings have moved on.
int32_t SlotSurfaces[ZQ_D3D11_TARGET_COUNT];

GraphRecord *ValidGraph(int32_t handle)
{
	return handle > 0 ? Graph_RecordFromHandle(handle, 0) : NULL;
}

// A stored count of 0 means a single level, so mip 0 is valid for any graph.
int MipCount(const GraphOrigRecord *orig)
{
	return orig->Hard.MipLevels > 0 ? orig->Hard.MipLevels : 1;
}

// A graph's own depth texture and its view for a mip level.
void GraphDepth(const GraphRecord *graph, int mip, ID3D11Texture2D **texture, ID3D11DepthStencilView **view)
{
	// Texture and view are judged separately: with 3 mip levels, mip 3 gives the texture but a
	// NULL view. Callers that need a usable depth buffer must check both.
	D3D11TextureSet *set = D3D11_GraphFirstSet(graph);
	*texture = set != NULL ? set->DepthTexture : NULL;
	*view = set != NULL && set->DepthViews != NULL && mip >= 0 && mip < MipCount(graph->Orig) ? set->DepthViews[mip]
	                                                                                          : NULL;
}

bool GraphHandlesInUse(void)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH);
	return type != NULL && type->Initialized;
}

// Unbinds every pixel-shader view slot.
void UnbindAllViews(void)
{
	// Direct3D 11 does not allow a texture to be read through a shader view while it is bound for
	// output, so all slots are emptied before a new target is set.
	ID3D11ShaderResourceView *none[ZQ_D3D11_RESOURCE_SLOT_COUNT];
	memset(none, 0, sizeof(none));
	D3D11_State_SetShaderResources(0, ZQ_D3D11_RESOURCE_SLOT_COUNT, none);
}

} // namespace

// ---------------------------------------------------------------------------
// The decisions

D3D11TargetSource D3D11_ChooseTargetSource(int maskScreen, int shadowMap, int graph, int passedView,
                                           int subBackBuffer)
{
	// The first condition that holds wins, so a shadow map is chosen even when a sub back buffer
	// exists. The back buffer is the fallback and needs no flag.
	if (maskScreen)
		return ZQ_D3D11_TARGET_MASK;
	if (shadowMap)
		return ZQ_D3D11_TARGET_SHADOWMAP;
	if (graph)
		return ZQ_D3D11_TARGET_GRAPH;
	if (passedView)
		return ZQ_D3D11_TARGET_PASSED_VIEW;
	return subBackBuffer ? ZQ_D3D11_TARGET_SUB_BACK_BUFFER : ZQ_D3D11_TARGET_BACK_BUFFER;
}

// Works on plain numbers and flags only, leaving the caller to turn the answer into a texture and
// view. Sizes matter because a depth buffer that does not suit the target cannot be bound with it.
D3D11DepthSource D3D11_ChooseDepthSource(const D3D11DepthInputs *in)
{
	if (in->ShadowMap)
		return ZQ_D3D11_DEPTH_SHADOWMAP;
	if (in->PassedView)
		return ZQ_D3D11_DEPTH_PASSED_VIEW;
	if (!in->GraphHandles)
		return ZQ_D3D11_DEPTH_DEFAULT;
	if (!in->HasTarget)
	{
		// When drawing to the screen, the depth graph must match the screen size exactly;
		// otherwise the default buffer is used.
		bool screenSized = in->HasDepthGraph && in->DepthWidth == in->ScreenWidth && in->DepthHeight == in->ScreenHeight;
		return screenSized ? ZQ_D3D11_DEPTH_DEPTH_GRAPH : ZQ_D3D11_DEPTH_DEFAULT;
	}
	// For a graph target the depth graph only has to cover it: 1024 x 1024 serves a 640 x 480
	// target, but 1024 x 400 does not.
	if (in->HasDepthGraph && in->DepthWidth >= in->TargetWidth && in->DepthHeight >= in->TargetHeight)
		return ZQ_D3D11_DEPTH_DEPTH_GRAPH;
	if (in->TargetHasDepth)
		return ZQ_D3D11_DEPTH_TARGET_OWN;
	// The default buffer is the last resort and must fit exactly. A 256 x 256 target without its
	// own depth, next to a 640 x 480 default, gets no depth buffer at all.
	if (in->TargetWidth == in->DefaultWidth && in->TargetHeight == in->DefaultHeight)
		return ZQ_D3D11_DEPTH_DEFAULT;
	return ZQ_D3D11_DEPTH_NONE;
}

// ---------------------------------------------------------------------------
// Depth buffer

int D3D11_SelectDepthStencilWith(ID3D11Texture2D *passedTexture, ID3D11DepthStencilView *passedView)
{
	const GraphicsSystemState &g = GraphicsSystem;
	const DrawSettings &draw = g.Draw;
	int32_t screen = draw.RenderTargets[0];
	ShadowMapRecord *shadowMap = screen > 0 ? ShadowMap_RecordFromHandle(screen, 0) : NULL;
	bool handles = GraphHandlesInUse();
	// When the draw screen is a shadow map, its handle is not looked up as a graph as well.
	GraphRecord *target = handles && shadowMap == NULL ? ValidGraph(screen) : NULL;
	GraphRecord *depthGraph = handles ? ValidGraph(draw.DepthBufferGraph) : NULL;
	int mip = draw.RenderTargetMips[0];

	D3D11DepthInputs in;
	memset(&in, 0, sizeof(in));
	in.ShadowMap = shadowMap != NULL;
	in.PassedView = passedView != NULL;
	in.GraphHandles = handles;
	in.HasTarget = target != NULL;
	in.HasDepthGraph = depthGraph != NULL;
	ID3D11Texture2D *texture = NULL;
	ID3D11DepthStencilView *view = NULL;
	if (target != NULL)
	{
		in.TargetWidth = target->Width;
		in.TargetHeight = target->Height;
		// Texture and view stay in these locals for the case where the target's own depth is
		// chosen, so nothing may overwrite them before the switch.
		GraphDepth(target, mip, &texture, &view);
		in.TargetHasDepth = texture != NULL && view != NULL;
	}
	if (depthGraph != NULL)
	{
		in.DepthWidth = depthGraph->Width;
		in.DepthHeight = depthGraph->Height;
	}
	in.ScreenWidth = g.ScreenWidth;
	in.ScreenHeight = g.ScreenHeight;
	in.DefaultWidth = D3D11DefaultDepth.Width;
	in.DefaultHeight = D3D11DefaultDepth.Height;

	switch (D3D11_ChooseDepthSource(&in))
	{
	case ZQ_D3D11_DEPTH_SHADOWMAP:
		texture = (ID3D11Texture2D *)shadowMap->Platform[3];
		view = (ID3D11DepthStencilView *)shadowMap->Platform[4];
		break;
	case ZQ_D3D11_DEPTH_PASSED_VIEW:
		texture = passedTexture;
		view = passedView;
		break;
	case ZQ_D3D11_DEPTH_DEPTH_GRAPH:
		// The depth graph's view is picked by the mip level of the draw target.
		GraphDepth(depthGraph, mip, &texture, &view);
		break;
	case ZQ_D3D11_DEPTH_TARGET_OWN:
		break; // already taken above
	case ZQ_D3D11_DEPTH_DEFAULT:
		texture = D3D11DefaultDepth.Texture;
		view = D3D11DefaultDepth.View;
		break;
	default:
		// Cleared explicitly, because the target lookup above may have left a texture without a
		// view.
		texture = NULL;
		view = NULL;
		break;
	}
	D3D11_State_SetDepthStencilView(texture, view);
	return 0;
}

int D3D11_Hardware_SelectDepthStencil(void)
{
	if (!D3D11_Dev_IsCreated())
		return 0;
	return D3D11_SelectDepthStencilWith(NULL, NULL);
}

// ---------------------------------------------------------------------------
// Draw targets

int D3D11_Hardware_SetDrawTarget(int, int previousSurface, int, GraphRecord *graph, GraphRecord *previousGraph,
                                 ShadowMapRecord *shadowMap, ShadowMapRecord *)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_State_Flush();
	// The texture and the views are let go before the new target is bound, since the new target
	// may be the graph last drawn from.
	D3D11_Draw_SetTexture(NULL, NULL);
	UnbindAllViews();
	// The target being left is resolved after the flush, so its plain texture holds everything
	// drawn when it is next read.
	D3D11TextureSet *previous = D3D11_GraphFirstSet(previousGraph);
	if (previous != NULL && previous->MultiSampleTexture != NULL)
		D3D11_Texture_ResolvePiece(previous, previousSurface, D3D11Formats.Formats[previousGraph->Orig->PixelFormat]);

	D3D11TargetViews mask;
	// The mask views are filled in only when this call returns 0, and they are read only in the
	// mask case below.
	bool maskScreen = D3D11_Hardware_MaskRenderTarget(&mask) == 0;
	D3D11TextureSet *set = D3D11_GraphFirstSet(graph);
	bool shadow = shadowMap != NULL && shadowMap->Platform != NULL && shadowMap->Platform[0] != NULL;
	ID3D11Texture2D *texture = NULL;
	ID3D11RenderTargetView *view = NULL;
	// No depth or target view is passed in on this route, hence the 0 for the passed view.
	switch (D3D11_ChooseTargetSource(maskScreen, shadow, set != NULL && set->Texture != NULL, 0,
	                                 D3D11SubBackBuffer.Texture != NULL))
	{
	case ZQ_D3D11_TARGET_MASK:
		texture = mask.Texture;
		view = mask.Target;
		break;
	case ZQ_D3D11_TARGET_SHADOWMAP:
		texture = (ID3D11Texture2D *)shadowMap->Platform[0];
		view = (ID3D11RenderTargetView *)shadowMap->Platform[2];
		break;
	case ZQ_D3D11_TARGET_GRAPH:
		// A multisampled graph is drawn through its multisampled texture; the plain one catches up
		// at the resolve when the graph is left.
		texture = set->MultiSampleTexture != NULL ? set->MultiSampleTexture : set->Texture;
		view = D3D11_TargetViewOf(graph->Orig, set, GraphicsSystem.Draw.RenderTargetSurfaces[0],
		                          GraphicsSystem.Draw.RenderTargetMips[0]);
		break;
	case ZQ_D3D11_TARGET_SUB_BACK_BUFFER:
	{
		D3D11SubBackBufferRecord &sub = D3D11SubBackBuffer;
		texture = sub.MultiSampleTexture != NULL ? sub.MultiSampleTexture : sub.Texture;
		view = sub.Target;
		break;
	}
	default:
		texture = D3D11WindowTargets.Entries[0].BackBuffer;
		view = D3D11WindowTargets.Entries[0].BackBufferTarget;
		break;
	}
	// A depth buffer of the old target's size would refuse the new target.
	D3D11_State_SetDepthStencilView(NULL, NULL);
	int result = D3D11_State_SetRenderTarget(texture, view, 0);
	// The depth choice reads target 0 from the draw settings, so these must already name the new
	// target. The result returned is that of binding the target, not of the depth choice.
	D3D11_SelectDepthStencilWith(NULL, NULL);
	return result;
}

int D3D11_Hardware_SetShaderRenderTarget(int slot, int graph, int surface, int mip)
{
	if (!GraphicsSystem.ShadersUsable || !D3D11_Dev_IsCreated() || slot < 0 || slot >= ZQ_D3D11_TARGET_COUNT)
		return -1;
	D3D11_State_Flush();
	D3D11_Draw_SetTexture(NULL, NULL);
	DrawSettings &draw = GraphicsSystem.Draw;
	GraphRecord *record = ValidGraph(graph);
	// A graph that cannot be a hardware target is refused before the slot's binding or records
	// change.
	if (record != NULL && !(record->Orig->Format.Hardware && record->Orig->Format.RenderTarget))
		return -1;
	// The remembered handle counts only while the slot has a texture bound, and looking it up
	// again gives NULL if the graph has since been deleted.
	GraphRecord *held = D3D11State.TargetTextures[slot] != NULL ? ValidGraph(SlotGraphs[slot]) : NULL;
	D3D11TextureSet *heldSet = D3D11_GraphFirstSet(held);
	if (heldSet != NULL && heldSet->MultiSampleTexture != NULL)
		D3D11_Texture_ResolvePiece(heldSet, SlotSurfaces[slot], D3D11Formats.Formats[held->Orig->PixelFormat]);
	D3D11TextureSet *set = D3D11_GraphFirstSet(record);
	if (set != NULL && set->Texture != NULL)
	{
		ID3D11Texture2D *texture = set->MultiSampleTexture != NULL ? set->MultiSampleTexture : set->Texture;
		// The slot keeps the graph even while its size keeps it unbound.
		int bound = D3D11_State_SetRenderTarget(texture, D3D11_TargetViewOf(record->Orig, set, surface, mip), slot);
		SlotGraphs[slot] = graph;
		SlotSurfaces[slot] = surface;
		// The depth buffer follows target 0, so only a change to that slot calls for a new depth
		// setup.
		if (slot == 0)
			Draw_RefreshZBufferSetup();
		return bound < 0 ? -1 : 0;
	}
	// Reached when the graph is not valid, which empties the slot. Slot 0 keeps its handle because
	// it still names the draw screen, while the others get -1, the mark of an empty slot.
	SlotGraphs[slot] = 0;
	draw.RenderTargets[slot] = slot == 0 ? draw.RenderTargets[slot] : -1;
	draw.RenderTargetSurfaces[slot] = 0;
	draw.RenderTargetMips[slot] = 0;
	D3D11_State_SetRenderTarget(NULL, NULL, slot);
	return 0;
}

int D3D11_Hardware_UpdateRenderTargetTextureFlag(void)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	bool flag = true;
	// Any graph in slots 1 and up rules the flag out; both 0 and -1 count as empty.
	for (int i = 1; i < ZQ_D3D11_TARGET_COUNT; i++)
		if (draw.RenderTargets[i] != 0 && draw.RenderTargets[i] != -1)
			flag = false;
	int32_t screen = draw.RenderTargets[0];
	GraphRecord *graph = flag && screen > 0 ? Graph_RecordFromHandle(screen, 0) : NULL;
	flag = graph != NULL && graph->Orig != NULL && graph->Orig->Format.AlphaChannel && graph->Orig->Format.Hardware;
	// Acts only on a change, so repeated calls do not force a new shader selection each time.
	if ((draw.TargetHasAlpha != 0) != flag)
	{
		draw.TargetHasAlpha = flag ? 1 : 0;
		D3D11Draw.SelectionNeeded = 1;
		GraphicsSystem.StateChanged = 1;
	}
	return 0;
}

int D3D11_Hardware_SetBlendGraph(GraphRecord *blendGraph, int type, const int *params)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11TextureSet *set = D3D11_GraphFirstSet(blendGraph);
	if (set != NULL && set->Texture != NULL)
	{
		// The size handed on is that of the first tile's texture, not the graph's own width and
		// height.
		const GraphTextureTile &tile = blendGraph->Orig->Hard.Tiles[0];
		D3D11_Draw_SetBlendTexture(set->Texture, set->View, tile.TextureWidth, tile.TextureHeight);
		D3D11_Draw_SetBlendGraphParam(type, params);
		return 0;
	}
	// Without a usable texture the blend graph is switched off: type and params are ignored, the
	// setting is reset to -1, and both flags are raised so that the change is noticed.
	GraphicsSystem.Draw.BlendGraph = -1;
	D3D11_Draw_SetBlendTexture(NULL, NULL, 0, 0);
	D3D11Draw.TextureChanged = 1;
	D3D11State.StateChanged = 1;
	return 0;
}
