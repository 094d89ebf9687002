// ZqGraphicsDrawSettings.cpp
// The draw settings: blend, colours, tests, sampling, the clip, draw targets,
// shader textures and blend graphs, saved and restored with the screen.

#include "ZqGraphics_.h"

#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqModel.h"
#include "ZqWindow.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Draw settings

namespace GraphicsPrivate
{

// Setters and draws pump while the window is inactive, unless the window
// code is handling its activation.
void WaitIfInactive(void)
{
	if (!Window_IsActive() && !Window_IsActivationRunning())
		Window_WaitWhileInactive();
}

} // namespace GraphicsPrivate

namespace
{

// The size of the draw screen in slot 0, at its mip level; -1 for a value
// without a picture.
int DrawScreenSize(int *width, int *height)
{
	// Slot 0 settles the size. The two named screens take the window screen's size, a graph the
	// size of the mip level bound to it, a shadow map its full size. The outputs are left unset on
	// the last return, so callers must test the result before reading them.
	const DrawSettings &draw = GraphicsSystem.Draw;
	int32_t target = draw.RenderTargets[0];
	if (target == ZQ_DRAWSCREEN_BACK || target == ZQ_DRAWSCREEN_TARGET)
	{
		*width = GraphicsSystem.ScreenWidth;
		*height = GraphicsSystem.ScreenHeight;
		return 0;
	}
	if (const GraphRecord *record = Graph_RecordFromHandle(target, 0))
		return Graph_MipLevelSize(record->Width, record->Height, draw.RenderTargetMips[0], width, height);
	if (const ShadowMapRecord *shadowMap = ShadowMap_RecordFromHandle(target, 0))
	{
		*width = shadowMap->Width;
		*height = shadowMap->Height;
		return 0;
	}
	return -1;
}

// A render-target graph the draw screen may become, or NULL.
GraphRecord *DrawTargetGraph(int32_t target)
{
	// Nothing is changed here, so SetDrawTarget can use this as a pure test before it touches any
	// state. Hardware rendering needs just the render-target format; software also needs a valid
	// image without alpha.
	GraphRecord *record = PictureGraph(target, 0);
	if (record == NULL || !record->Orig->Format.RenderTarget)
		return NULL;
	// The software renderer cannot draw into pictures with alpha.
	if (!GraphicsSystem.HardwareRendering &&
	    (!MemImg_IsValid(&record->Draw.Image) || record->Draw.Image.Base->UseAlpha))
		return NULL;
	return record;
}

// SetDrawTarget accepts these four values without looking up a graph. DrawScreenSize knows two of
// them by name, so -3 and -16 get a size there only if a handle lookup answers for them.
bool IsScreenId(int32_t target)
{
	return target == ZQ_DRAWSCREEN_BACK || target == -3 || target == ZQ_DRAWSCREEN_TARGET || target == -16;
}

} // namespace

// Empties both queues, the batched vertices and the deferred ZM1 draw. Setters call this before
// they change a value that queued draws depend on; otherwise geometry queued under the old setting
// would be drawn with the new one.
int Draw_FlushAllPending(void)
{
	Draw_HardwareRenderVertices(0);
	if (ZM1_IsDeferredDrawPending())
		ZM1_FlushDeferredDraw();
	return 0;
}

int SetBlendModeAndParam(int mode, int param)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	// The back ends' table has a row for each of modes 0-37 only.
	if (mode < 0 || mode >= ZQ_BLEND_MODE_COUNT)
		return -1;
	// Clamping comes before the comparison, so an out-of-range parameter that clamps to the
	// current value counts as no change.
	param = ClampByte(param);
	if (mode == draw.BlendMode && param == draw.BlendParam)
		return 0;
	WaitIfInactive();
	// A change of the parameter alone does not mark the state as changed; it reaches the hardware
	// through the factor colour update below.
	if (mode != draw.BlendMode)
		GraphicsSystem.StateChanged = 1;
	draw.BlendMode = mode;
	draw.BlendParam = param;
	// The software blender is kept up to date in both rendering modes, unlike the bright colour,
	// which goes to one side or the other.
	MemImg_SetBlendMode(mode, param);
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareUpdateFactorColor();
	return 0;
}

int GetBlendModeAndParam(int *mode, int *param)
{
	if (mode != NULL)
		*mode = GraphicsSystem.Draw.BlendMode;
	if (param != NULL)
		*param = GraphicsSystem.Draw.BlendParam;
	return 0;
}

// The colour is kept packed as 0xRRGGBB, so 255, 128, 0 is stored as 0xFF8000. It is split again
// for the comparison, and an equal colour returns before anything is sent.
int SetDrawBrightColor(int red, int green, int blue)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	int oldRed, oldGreen, oldBlue;
	SplitRgb(draw.BrightColor, &oldRed, &oldGreen, &oldBlue);
	if (red == oldRed && green == oldGreen && blue == oldBlue)
		return 0;
	draw.BrightColor = (uint32_t)ClampByte(red) << 16 | (uint32_t)ClampByte(green) << 8 | (uint32_t)ClampByte(blue);
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareUpdateFactorColor();
	else
		MemImg_SetBrightColor(draw.BrightColor);
	return 0;
}

// The colour is kept twice, as the integers the getter returns and as floats scaled by 255, so 51
// is also stored as 0.2. The integers are stored as given, without clamping. In software mode the
// values are stored and nothing more is called.
int SetDrawAdditiveColor(int red, int green, int blue)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (red == draw.AddColor[0] && green == draw.AddColor[1] && blue == draw.AddColor[2])
		return 0;
	// Queued draws must go out with the old additive colour, so the flush comes before the first
	// store.
	Draw_FlushAllPending();
	const int values[3] = {red, green, blue};
	for (int i = 0; i < 3; i++)
	{
		draw.AddColor[i] = values[i];
		draw.AddColorF[i] = (float)values[i] / 255.0f;
	}
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareSetAddColor(red, green, blue);
	return 0;
}

int GetDrawAdditiveColor(int *red, int *green, int *blue)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	if (red != NULL)
		*red = draw.AddColor[0];
	if (green != NULL)
		*green = draw.AddColor[1];
	if (blue != NULL)
		*blue = draw.AddColor[2];
	return 0;
}

int SetDrawAlphaTestMode(int mode, int reference)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (mode == draw.AlphaTestMode && reference == draw.AlphaTestRef)
		return 0;
	WaitIfInactive();
	draw.AlphaTestMode = mode;
	draw.AlphaTestRef = ClampByte(reference);
	// The mode and reference are picked up through the changed-state flag, and hardware also
	// recomputes its factor colour from them.
	GraphicsSystem.StateChanged = 1;
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareUpdateFactorColor();
	return 0;
}

int SetDrawSamplingMode(int mode)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (mode == draw.DrawMode)
		return 0;
	draw.DrawMode = mode;
	GraphicsSystem.StateChanged = 1;
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareSetDrawMode(mode);
	return 0;
}

int SetFogEnabled(int on)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (on == draw.FogEnable)
		return 0;
	Draw_FlushAllPending();
	draw.FogEnable = on;
	GraphicsSystem.StateChanged = 1;
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareSetFogEnable(on);
	return 0;
}

// No device call is made here: the new value is stored and the state flag raised, after the queued
// draws have gone out under the old setting.
int SetZBufferEnabled3D(int on)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (on == draw.ZEnable3D)
		return 0;
	Draw_FlushAllPending();
	draw.ZEnable3D = on;
	GraphicsSystem.StateChanged = 1;
	return 0;
}

int SetDrawTextureAddressUV(int modeU, int modeV, int stage)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	// Stage -1 stands for all sixteen stages, 0 to 15; a valid stage gives a range of one. Other
	// values are ignored and still return 0.
	int first = stage, last = stage;
	if (stage == -1)
	{
		first = 0;
		last = 15;
	}
	else if (stage < 0 || stage > 15)
		return 0;
	// One differing stage in the range is enough to go on. When all match, the costly flush is
	// avoided, which matters when Draw_RestoreScreenSettings calls this once per stage.
	bool equal = true;
	for (int i = first; i <= last; i++)
		equal = equal && draw.TextureAddressU[i] == modeU && draw.TextureAddressV[i] == modeV;
	if (equal)
		return 0;
	Draw_FlushAllPending();
	for (int i = first; i <= last; i++)
	{
		draw.TextureAddressU[i] = modeU;
		draw.TextureAddressV[i] = modeV;
	}
	GraphicsSystem.StateChanged = 1;
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareSetTextureAddressUV(stage, modeU, modeV);
	return 0;
}

// Sets the clip in draw screen pixels and derives the area's viewport matrices from it. Corners
// may come in any order and may lie outside the screen; right and bottom are exclusive, since
// equal edges count as empty.
int SetDrawClipRect(int x1, int y1, int x2, int y2)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	Draw_FlushAllPending();
	Mask_ClosePendingDraw();

	// A draw screen without a size keeps the area it has, requested and
	// clipped.
	int width, height;
	if (DrawScreenSize(&width, &height) < 0)
		return -1;
	// Stored as the caller gave it, before sorting and clamping, but after the size check, so a
	// failed call leaves both areas as they were.
	draw.RequestedArea = RECT{x1, y1, x2, y2};

	// Sorting has to precede clamping. On a 640 wide screen, x1 = 300 and x2 = -20 are swapped to
	// -20 and 300, then clamped to 0 and 300.
	if (x1 > x2)
	{
		int t = x1;
		x1 = x2;
		x2 = t;
	}
	if (y1 > y2)
	{
		int t = y1;
		y1 = y2;
		y2 = t;
	}
	x1 = x1 < 0 ? 0 : x1 > width ? width : x1;
	x2 = x2 < 0 ? 0 : x2 > width ? width : x2;
	y1 = y1 < 0 ? 0 : y1 > height ? height : y1;
	y2 = y2 < 0 ? 0 : y2 > height ? height : y2;
	draw.DrawArea = RECT{x1, y1, x2, y2};
	draw.DrawAreaF[0] = (float)x1;
	draw.DrawAreaF[1] = (float)y1;
	draw.DrawAreaF[2] = (float)x2;
	draw.DrawAreaF[3] = (float)y2;
	MemImg_SetClipRect(&draw.DrawArea);
	// A rectangle wholly off the screen collapses here: 700 to 800 on a 640 wide screen clamps to
	// 640 and 640. The return comes before the matrices, which keep the last non-empty area,
	// because a zero width or height would give a viewport without an inverse.
	if (x1 == x2 || y1 == y2)
	{
		draw.DrawAreaEmpty = 1;
		return 0;
	}
	draw.DrawAreaEmpty = 0;

	TransformState &transform = state.Transform;
	// The matrix takes the centre and size of the area: x from 100 to 300 gives centre 200 and
	// width 200.
	Math_ViewportMatrixD(&transform.AreaViewport, (x2 - x1) * 0.5 + x1, (y2 - y1) * 0.5 + y1, (double)(x2 - x1),
	                     (double)(y2 - y1));
	Math_InvertMatrixD(&transform.AreaInverse, &transform.AreaViewport);
	Math_MatrixDToF(&transform.AreaViewportF, &transform.AreaViewport);
	Math_MatrixDToF(&transform.AreaInverseF, &transform.AreaInverse);
	// Clearing these flags makes the next Draw_EnterMode3D send the projection again, since the
	// area it maps to has changed.
	transform.Mode2D = 0;
	transform.Applied3D = 0;
	transform.ProjectionSent = 0;
	if (state.HardwareRendering)
		Draw_HardwareSetClipRect();
	return 0;
}

// Switches slot 0 to a new target in a fixed order: check, finish the old target, record the new
// one, bind it, then reset clip and camera to its full size. A caller's own clip or camera must
// therefore be set after this call.
int SetDrawTarget(int target)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	if (!state.Started)
		return -1;
	WaitIfInactive();

	// Nothing changes until the target has passed.
	if (draw.ShadowMapSetup)
	{
		// Between shadow map setup and this call, only a shadow map handle is accepted. A refused
		// handle leaves the setup flag set, so the caller can try again.
		if (ShadowMap_RecordFromHandle(target, 0) == NULL)
			return -1;
	}
	else if (!IsScreenId(target) && DrawTargetGraph(target) == NULL)
		return -1;

	int32_t previous = draw.RenderTargets[0];
	if (previous == ZQ_DRAWSCREEN_TARGET)
	{
		// What was drawn to the front screen is shown before it goes.
		if (state.HardwareRendering)
			Screen_HardwareCreateSubBackBufferIfNeeded();
		Screen_PresentBase();
	}
	if (draw.ShadowMapDrawing)
		ShadowMap_EndDraw();
	// The mask is switched off for the whole change and put back at the end, once the new target
	// and its clip are in place.
	int maskUse = MaskState.UseFlag;
	SetMaskScreenEnabled(0);
	int width = 0, height = 0;
	bool sized = GetGraphExtent(target, &width, &height) == 0;
	if (!draw.ShadowMapSetup && MaskState.Created && sized)
		Mask_PrepareScreen(1, width, height);

	// The old surface and mip level are read out first because the next lines overwrite them, and
	// the device binding below needs both the old and the new target.
	int previousSurface = draw.RenderTargetSurfaces[0], previousMip = draw.RenderTargetMips[0];
	draw.RenderTargets[0] = target;
	draw.RenderTargetSurfaces[0] = 0;
	draw.RenderTargetMips[0] = 0;
	if (sized)
	{
		draw.DrawScreenWidth = width;
		draw.DrawScreenHeight = height;
	}
	Draw_HardwareUpdateRenderTargetTextureFlag();

	// Waits above may have moved or deleted records: look both up again.
	GraphRecord *graph = Graph_RecordFromHandle(target, 1);
	// Stays 0 in software mode, so the failure branch at the end can be reached only by hardware
	// rendering.
	int bound = 0;
	if (state.HardwareRendering)
		bound = Draw_HardwareSetDrawTarget(target, previousSurface, previousMip, graph,
		                                   Graph_RecordFromHandle(previous, 1), ShadowMap_RecordFromHandle(target, 1),
		                                   ShadowMap_RecordFromHandle(previous, 1));
	else
		state.DrawImage = graph != NULL ? &graph->Draw.Image : MemImg_IsValid(&state.SoftScreen) ? &state.SoftScreen
		                                                                                            : NULL;

	// Uses the stored size, so a target whose extent could not be found is given the size of the
	// draw screen before it.
	SetDrawClipRect(0, 0, draw.DrawScreenWidth, draw.DrawScreenHeight);
	Camera_SetDrawScreenCamera();
	SetMaskScreenEnabled(maskUse);
	if (draw.ShadowMapSetup)
	{
		// Setup turns into drawing here. The next SetDrawTarget sees the drawing flag and calls
		// ShadowMap_EndDraw before it switches away.
		draw.ShadowMapSetup = 0;
		draw.ShadowMapDrawing = 1;
		draw.ShadowMapDrawn = target;
	}
	Draw_HardwareFinishSetDrawTarget(target);
	if (bound < 0)
	{
		// Kept as the draw target, but the device draws elsewhere until it
		// can be bound (a render target of another size in a further slot).
		Log_AddTextUtf16(L"描画先をデバイスに設定できませんでした\n");
		return -1;
	}
	return 0;
}

int GetDrawTarget(void)
{
	return GraphicsSystem.Draw.RenderTargets[0];
}

int SetShaderRenderTarget(int slot, int target, int surface, int mipLevel)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	// The device's count is held to 1 to 8, so slot 0 is accepted even when the count is 0, and a
	// count of 12 still stops at slot 7.
	int count = state.RenderTargetCount < 1 ? 1 : state.RenderTargetCount > 8 ? 8 : state.RenderTargetCount;
	if (slot < 0 || slot >= count)
		return -1;
	// The plain case takes the full SetDrawTarget path with its checks, mask and shadow map
	// handling. What follows serves further slots, other surfaces and mip levels, and needs
	// hardware.
	if (slot == 0 && surface == 0 && mipLevel == 0)
		return SetDrawTarget(target);
	if (!state.HardwareRendering)
		return -1;
	draw.RenderTargets[slot] = target;
	draw.RenderTargetSurfaces[slot] = surface;
	draw.RenderTargetMips[slot] = mipLevel;
	if (slot == 0)
	{
		int width, height;
		if (GetGraphExtent(target, &width, &height) == 0)
		{
			// The extent found is that of the whole graph, so it is reduced to the chosen mip
			// level before it becomes the draw screen size.
			if (mipLevel > 0)
				Graph_MipLevelSize(width, height, mipLevel, &width, &height);
			draw.DrawScreenWidth = width;
			draw.DrawScreenHeight = height;
		}
	}
	Draw_HardwareUpdateRenderTargetTextureFlag();
	if (Draw_HardwareSetShaderRenderTarget(slot, target, surface, mipLevel) < 0)
		return -1;
	// Slot 0 alone decides the clip and camera; binding a further slot leaves the view untouched.
	if (slot == 0)
		Draw_ResetViewForNewTarget();
	return 0;
}

// The extent asked for here ignores the mip level, but SetDrawClipRect clamps it to the size of
// the level bound in slot 0, so the area still fits.
int Draw_ResetViewForNewTarget(void)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	int width, height;
	if (GetGraphExtent(draw.RenderTargets[0], &width, &height) == 0)
		SetDrawClipRect(0, 0, width, height);
	Camera_SetDrawScreenCamera();
	return 0;
}

// Only records the handle for the stage; no draw is flushed and no device call made. -1 clears the
// stage, which is stored as 0, and an unknown handle leaves the old one in place.
int SetShaderTexture(int stage, int handle)
{
	if (stage < 0 || stage > 15)
		return -1;
	int32_t &slot = GraphicsSystem.Draw.ShaderTextures[stage];
	if (handle == -1)
		slot = 0;
	else if (Graph_RecordFromHandle(handle, 0) != NULL || ShadowMap_RecordFromHandle(handle, 0) != NULL)
		slot = handle;
	else
		return -1;
	return 0;
}

int Draw_UpdateShaderTextureMovies(void)
{
	for (int32_t handle : GraphicsSystem.Draw.ShaderTextures)
	{
		// Empty stages hold 0 and are passed over, as are handles that give no picture, such as
		// shadow maps. A graph used in two stages has its movie updated twice.
		const GraphRecord *record = handle > 0 ? PictureGraph(handle, 0) : NULL;
		if (record != NULL && record->Orig->Movie != -1)
			Movie_UpdateFrame(record->Orig->Movie, 0);
	}
	return 0;
}

// Reads one entry of params for type 0, two for type 1 and none otherwise or when clearing. A
// graph of 0 or less clears the blend graph; an unknown positive handle returns before anything
// changes.
int Draw_SetBlendGraphWithParams(int graph, int type, const int *params)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	GraphRecord *record = NULL;
	if (graph > 0)
	{
		record = PictureGraph(graph, 0);
		if (record == NULL)
			return -1;
		draw.BlendGraph = graph;
	}
	else
		draw.BlendGraph = -1;

	int clamped[6] = {0, 0, 0, 0, 0, 0};
	if (record != NULL && type == 0)
		clamped[0] = ClampByte(params[0]);
	else if (record != NULL && type == 1)
	{
		clamped[0] = draw.BlendGraphBorderParam = ClampByte(params[0]);
		clamped[1] = draw.BlendGraphBorderRange = ClampByte(params[1]);
		// The software renderer works from a table built from the border values, so it must be
		// rebuilt whenever they are set.
		if (!state.HardwareRendering)
			MemImg_BuildBlendGraphTable(clamped[0], clamped[1]);
	}
	// Kept for the back ends, which send them again after a device change.
	draw.BlendGraphType = record != NULL ? type : 0;
	memcpy(draw.BlendGraphParams, clamped, sizeof(clamped));
	if (state.HardwareRendering)
		Draw_HardwareSetBlendGraph(record, type, clamped);
	else
		state.BlendImage = record != NULL ? &record->Draw.Image : NULL;
	return 0;
}

int SetBlendGraphWithType(int graph, int type, ...)
{
	if (type < 0 || type > 2)
		return -1;
	// Type 0 takes the blend ratio, type 1 the border parameter and range,
	// type 2 nothing; a clear (no graph) may come without any.
	const int counts[3] = {1, 2, 0};
	int params[2] = {0, 0};
	va_list args;
	va_start(args, type);
	// Arguments are read only when a graph is given, and only as many as the type has, because
	// reading a variadic argument that was not passed is undefined behaviour.
	for (int i = 0; graph > 0 && i < counts[type]; i++)
		params[i] = va_arg(args, int);
	va_end(args);
	return Draw_SetBlendGraphWithParams(graph, type, params);
}

int SetBlendGraphWithBorder(int graph, int borderParam, int borderRange)
{
	return SetBlendGraphWithType(graph, 1, borderParam, borderRange);
}

int Draw_SaveScreenSettings(ScreenDrawSettings *settings)
{
	const GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	const TransformState &transform = state.Transform;
	// Before the library starts, the rendering mode is not yet settled, so the requested one is
	// saved. That flag and the vsync flag are stored in the negative and are turned round here.
	settings->UseHardware = System_IsLibraryStarted() ? state.HardwareRendering : !state.NotUseHardware;
	settings->Background[0] = state.BackgroundRed;
	settings->Background[1] = state.BackgroundGreen;
	settings->Background[2] = state.BackgroundBlue;
	settings->Background[3] = state.BackgroundAlpha;
	settings->BlendMode = draw.BlendMode;
	settings->BlendParam = draw.BlendParam;
	settings->DrawMode = draw.DrawMode;
	settings->WaitForVSync = state.NoWaitForVSync ? 0 : 1;
	settings->DrawScreen = draw.RenderTargets[0];
	settings->View = transform.View;
	settings->CameraViewport = transform.CameraViewport;
	settings->World = transform.World;
	settings->ProjectionKind = transform.ProjectionKind;
	settings->FieldOfView = transform.FieldOfView;
	settings->OrthoSize = transform.OrthoSize;
	settings->ProjectionSource = transform.ProjectionSource;
	settings->Near = transform.Near;
	settings->Far = transform.Far;
	settings->DotAspect = transform.DotAspect;
	settings->DrawArea = draw.DrawArea;
	memcpy(settings->AddressU, draw.TextureAddressU, sizeof(settings->AddressU));
	memcpy(settings->AddressV, draw.TextureAddressV, sizeof(settings->AddressV));
	settings->CullMode = draw.CullMode;
	settings->MaxAnisotropy = draw.MaxAnisotropy;
	return 0;
}

// Goes through the public setters where they exist, so unchanged values return early and changed
// ones reach the device. Fields without a setter here are written directly, with the follow-up
// call or flag each needs.
int Draw_RestoreScreenSettings(const ScreenDrawSettings *settings)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	TransformState &transform = state.Transform;
	bool started = System_IsLibraryStarted() != 0;
	state.BackgroundRed = settings->Background[0];
	state.BackgroundGreen = settings->Background[1];
	state.BackgroundBlue = settings->Background[2];
	state.BackgroundAlpha = settings->Background[3];
	state.BackgroundColorSet = 1;
	SetBlendModeAndParam(settings->BlendMode, settings->BlendParam);
	SetDrawSamplingMode(settings->DrawMode);
	// Vsync and hardware use are restored only before the library starts; afterwards the running
	// values stay.
	if (!started)
		state.NoWaitForVSync = settings->WaitForVSync ? 0 : 1;
	// Must come before the clip and the matrices: switching the target resets the clip to the full
	// screen and sets the screen's camera, which would overwrite them.
	SetDrawTarget(settings->DrawScreen);
	if (!started)
		state.NotUseHardware = settings->UseHardware ? 0 : 1;
	SetDrawClipRect(settings->DrawArea.left, settings->DrawArea.top, settings->DrawArea.right,
	                settings->DrawArea.bottom);
	SetWorldMatrixD(&settings->World);
	SetViewMatrixD(&settings->View);
	// Each kind restores just the value it is built from: the angle, the height or the source
	// matrix. An unknown kind keeps the current projection.
	switch (settings->ProjectionKind)
	{
	case ZQ_PROJECTION_PERSPECTIVE:
		transform.ProjectionKind = ZQ_PROJECTION_PERSPECTIVE;
		transform.FieldOfView = settings->FieldOfView;
		Camera_RebuildProjection();
		break;
	case ZQ_PROJECTION_ORTHOGRAPHIC:
		transform.ProjectionKind = ZQ_PROJECTION_ORTHOGRAPHIC;
		transform.OrthoSize = settings->OrthoSize;
		Camera_RebuildProjection();
		break;
	case ZQ_PROJECTION_MATRIX:
		transform.ProjectionKind = ZQ_PROJECTION_MATRIX;
		transform.ProjectionSource = settings->ProjectionSource;
		Camera_RebuildProjection();
		break;
	default:
		break;
	}
	transform.Near = settings->Near;
	transform.Far = settings->Far;
	Camera_RebuildProjection();
	transform.DotAspect = settings->DotAspect;
	Camera_RebuildProjection();
	SetViewportMatrixD(&settings->CameraViewport);
	for (int stage = 0; stage < 16; stage++)
		SetDrawTextureAddressUV(settings->AddressU[stage], settings->AddressV[stage], stage);
	if (draw.CullMode != settings->CullMode)
	{
		draw.CullMode = settings->CullMode;
		state.StateChanged = 1;
	}
	if (draw.MaxAnisotropy != settings->MaxAnisotropy)
	{
		draw.MaxAnisotropy = settings->MaxAnisotropy;
		state.StateChanged = 1;
		if (state.HardwareRendering)
			Draw_HardwareSetMaxAnisotropy(settings->MaxAnisotropy);
	}
	return 0;
}

// Sends the matrices that have not been sent since they last changed, and does nothing once all
// are applied or in software mode. The sent flags are what setters such as SetDrawClipRect clear
// to have a matrix sent again.
void Draw_EnterMode3D(int keepWorld)
{
	GraphicsSystemState &state = GraphicsSystem;
	TransformState &transform = state.Transform;
	if (transform.Applied3D || !state.HardwareRendering)
		return;
	if (!transform.WorldSent && !keepWorld)
	{
		Draw_HardwareSetWorldMatrixState(&transform.WorldF);
		transform.WorldSent = 1;
	}
	if (!transform.ViewSent)
	{
		Draw_HardwareSetViewMatrixState(&transform.ViewF);
		transform.ViewSent = 1;
	}
	if (!transform.ProjectionSent)
	{
		// Queued vertices must be drawn before the projection is replaced, and leaving 2D mode is
		// recorded at the same point.
		Draw_FlushAllPending();
		transform.Mode2D = 0;
		Draw_HardwareRefreshProjectionMatrix(&transform.ProjectionF);
		transform.ProjectionSent = 1;
	}
	if (!transform.TextureTransformSent)
	{
		Draw_HardwareSetTextureTransform(transform.TextureTransformUse, &transform.TextureTransform, -1);
		transform.TextureTransformSent = 1;
	}
	// With keepWorld set and the world matrix still unsent, this stays 0, so a later call without
	// keepWorld gets past the early return and sends it.
	transform.Applied3D = transform.WorldSent ? 1 : 0;
}

int Draw_ApplyFogEnable(void)
{
	return Draw_HardwareApplyFogEnable();
}
