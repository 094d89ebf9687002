// ZqGraphics.cpp
// The graphics core: its state, its start and end, the default draw state,
// the software screens and the small entry points around the device.

#include "ZqGraphics.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace
{

// No back end has started, the screen is 16-bit and there is no default
// light until graphics say otherwise.
GraphicsSystemState InitialGraphicsState(void)
{
	// The braces zero the fields that have no initialiser of their own, so the lines below hold
	// just the defaults that differ from 0. A field added to the state later starts at 0 unless it
	// gets a line here, which is why several flags are kept in a negated form, such as
	// NotUseHardware and NoWaitForVSync.
	GraphicsSystemState state = {};
	state.ScreenColorBits = 16;
	state.MainWidth = 640;
	state.MainHeight = 480;
	// Slot 0 is a usable light slot, so -1 marks "none" for both fields. Light_RecordFromHandle
	// refuses negative handles, which makes deleting a default light that was never made harmless,
	// and LastSlot at -1 lets the switch-off loop of Light_RefreshDeviceLights run zero times when
	// nothing has been sent.
	state.Lights.DefaultLight = -1;
	state.Lights.LastSlot = -1;
	return state;
}

// The six handle types of the graphics core, in their registration order.
struct GraphicsHandleType
{
	int TypeId;
	// The size a record is allocated with. Graph records can outgrow it: Graph_BuildTileDrawInfo
	// enlarges one through Handle_ResizeRecord when the graph covers more tiles than the record
	// holds inline, and the record may then move.
	int RecordSize;
	int MaxCount;
	HandleCreateCallback Create;
	HandleDeleteCallback Delete;
	// NULL where a type has nothing to dump; in the table below the graph type alone supplies a
	// function.
	HandleDumpCallback Dump;
	const wchar_t *Name;
};

// Index buffers use the vertex buffer's create and delete callbacks, and WriteBufferData treats
// both as a VertexBufferRecord too. IndexBufferRecord must therefore keep Platform, PlatformTail,
// Memory, ElementCount and ElementSize where VertexBufferRecord has them; moving one of these
// fields in a single struct would break the other type.
const GraphicsHandleType HandleTypes[] = {
	{ZQ_HANDLETYPE_GRAPH, sizeof(GraphRecord), 262144, Stub_ReturnZero, Graph_OnHandleDelete, Graph_DumpHandle,
	 L"Graph"},
	{ZQ_HANDLETYPE_SHADER, sizeof(ShaderRecord), 4096, Shader_InitRecord, Shader_ReleaseRecord, NULL, L"Shader"},
	{ZQ_HANDLETYPE_SHADERCONSTANTBUFFER, sizeof(ShaderConstantBufferRecord), 32768,
	 ShaderConstantBuffer_InitRecord, ShaderConstantBuffer_ReleaseRecord, NULL, L"ShaderConstantBuffer"},
	{ZQ_HANDLETYPE_VERTEXBUFFER, sizeof(VertexBufferRecord), 16384, VertexBuffer_InitRecord,
	 VertexBuffer_ReleaseRecord, NULL, L"VertexBuffer"},
	{ZQ_HANDLETYPE_INDEXBUFFER, sizeof(IndexBufferRecord), 16384, VertexBuffer_InitRecord,
	 VertexBuffer_ReleaseRecord, NULL, L"IndexBuffer"},
	{ZQ_HANDLETYPE_SHADOWMAP, sizeof(ShadowMapRecord), 8192, ShadowMap_InitRecord, ShadowMap_ReleaseRecord, NULL,
	 L"ShadowMap"},
};

// The end unregisters them in this order.
const int HandleTypeEndOrder[] = {ZQ_HANDLETYPE_SHADOWMAP, ZQ_HANDLETYPE_VERTEXBUFFER,
                                  ZQ_HANDLETYPE_INDEXBUFFER, ZQ_HANDLETYPE_SHADER,
                                  ZQ_HANDLETYPE_SHADERCONSTANTBUFFER, ZQ_HANDLETYPE_GRAPH};

// Runs before the back end is chosen, so an exit of Graphics_InitializeSystem after this point has
// to unregister the types again, either directly or through Graphics_TerminateSystem.
void RegisterHandleTypes(void)
{
	for (const GraphicsHandleType &type : HandleTypes)
		Handle_RegisterType(type.TypeId, type.RecordSize, type.MaxCount, type.Create, type.Delete, type.Dump,
		                    type.Name);
}

// Deletes what is left of each type.
void UnregisterHandleTypes(void)
{
	// Not the reverse of the registration order. Shadow maps go first because releasing one that
	// is being drawn calls ShadowMap_EndDraw, which binds the render targets saved before it, and
	// those may be graphs; graphs therefore go last.
	for (int typeId : HandleTypeEndOrder)
		Handle_UnregisterType(typeId);
}

// Takes the addresses so that pointer and size are cleared together. The growth tests compare
// against the size alone, so a size left standing beside a freed pointer would make the next draw
// after a restart use freed memory.
void FreeBuffer(void **pointer, uint32_t *size)
{
	Mem_Free(*pointer);
	*pointer = NULL;
	*size = 0;
}

// The memory-image kind of the software screens, and of every image made
// in the screen's kind: 16-bit for 16 colour bits, 32-bit for any other (an
// 8-bit screen draws in 32 bits).
int ScreenPixelKind(void)
{
	return GraphicsSystem.ScreenColorBits == 16 ? ZQ_MEMIMG_KIND_R5G6B5 : ZQ_MEMIMG_KIND_XRGB8;
}

// Changes the colour bits and the software renderer's pixel kind as one step. Writing
// ScreenColorBits alone would leave the renderer making images of the old kind. With 16 the kind
// becomes ZQ_MEMIMG_KIND_R5G6B5; with 8 or 32 it becomes ZQ_MEMIMG_KIND_XRGB8.
void SetScreenBits(int bits)
{
	GraphicsSystem.ScreenColorBits = bits;
	MemImg_SetScreenPixelKind(ScreenPixelKind());
}

// Sets the draw area directly, keeping the software renderer's clip in
// step.
void SetDrawArea(int width, int height)
{
	// A plain write of the area: unlike SetDrawClipRect it flushes no pending draws, does not
	// clamp to the draw screen and leaves the viewport matrices alone. It suits the default
	// set-up, where nothing has been drawn yet.
	DrawSettings &draw = GraphicsSystem.Draw;
	draw.DrawArea.left = 0;
	draw.DrawArea.top = 0;
	draw.DrawArea.right = width;
	draw.DrawArea.bottom = height;
	draw.DrawAreaF[0] = 0.0f;
	draw.DrawAreaF[1] = 0.0f;
	draw.DrawAreaF[2] = (float)width;
	draw.DrawAreaF[3] = (float)height;
	// An area without width or height counts as empty, and PrepareGraphDraw and PreparePrimitive
	// then answer 0 before touching the graph or the device.
	draw.DrawAreaEmpty = width <= 0 || height <= 0 ? 1 : 0;
	if (!GraphicsSystem.HardwareRendering)
		MemImg_SetClipRect(&draw.DrawArea);
}

// Transforms are kept twice, in double for the calculations and in float for the device. Both
// forms have to be written together, since the code that sends a matrix reads the float one
// without comparing it with the double.
void LoadIdentity(DoubleMatrix *d, FloatMatrix *f)
{
	Math_LoadIdentityMatrixD(d);
	Math_LoadIdentityMatrix(f);
}

} // namespace

// The one instance the functions of this module share. It is filled by a function call, so the
// constructor of a global in another source file can run earlier and still see it zeroed.
GraphicsSystemState GraphicsSystem = InitialGraphicsState();
int32_t GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;

// ---------------------------------------------------------------------------
// Start and end

int Graphics_InitializeSystem(void)
{
	// Brings the core up in order of dependence: screen size and colour bits, handle types, back
	// end, screens, default draw state, then tables, fonts and masks. A second call while started
	// returns 0 and changes nothing. On failure it undoes what it did and returns -1, so that
	// Screen_ApplyModeChange can set another mode and call it again.
	GraphicsSystemState &state = GraphicsSystem;
	if (state.Started == 1)
		return 0;
	// One missing dimension is enough to replace both: 800 x 0 becomes 640 x 480, not 800 x 480.
	// The main size and the default aspect are set with it so that the three stay in agreement.
	if (state.ScreenWidth == 0 || state.ScreenHeight == 0)
	{
		state.ScreenWidth = state.MainWidth = 640;
		state.ScreenHeight = state.MainHeight = 480;
		Math_SetDefaultAspectSize(640, 480);
	}
	if (state.ScreenColorBits == 0)
		SetScreenBits(16);

	RegisterHandleTypes();
	// Graphics_TerminateSystem cannot clean up at this point, because Started is still 0 and it
	// would return before reaching the handle types. They are the one thing made so far and are
	// unregistered by hand.
	if (SelectGraphicsApi() < 0)
	{
		UnregisterHandleTypes();
		return -1;
	}
	// Has to be set before the steps below. SetDrawTarget, which Draw_InitializeDefaultState
	// relies on, refuses to work while Started is 0, and so does the clean-up in
	// Graphics_TerminateSystem that the later failure exits depend on.
	state.Started = 1;

	if (state.HardwareRendering)
		Screen_HardwareResetDeviceState();
	else if (Screen_CreateSoftwareScreens() < 0)
	{
		// Nothing could draw: the start fails instead of leaving software
		// draws without an image.
		Graphics_TerminateSystem();
		return -1;
	}
	// Needs the software screens to exist already: it selects the draw target, and in software
	// that makes DrawImage point at SoftScreen, provided that image is valid.
	Draw_InitializeDefaultState();
	MemImg_InitializeTables();
	Font_InitializeSystem();
	Mask_InitializeSystem();
	if (Graphics_HardwareFinishInitialize() < 0)
	{
		Graphics_TerminateSystem();
		return -1;
	}

	// A cleared screen, shown a few times over.
	for (int i = 0; i < 6; i++)
	{
		// The platform's present function is called directly, with the timing kept by hand,
		// because Screen_PresentBase refuses while the library is not yet marked as started.
		// Shifting LastPresentTime into PreviousPresentTime before reading the counter leaves the
		// times of the last two presents in place when the loop ends. PresentCount is not raised
		// for these six.
		ClearDrawTarget(NULL);
		state.PresentInProgress = 1;
		Screen_PresentPlatform();
		state.PreviousPresentTime = state.LastPresentTime;
		state.PresentInProgress = 0;
		state.LastPresentTime = System_GetPerfCount();
	}
	return 0;
}

int Graphics_TerminateSystem(void)
{
	// Ends the core in an order that lets the release callbacks still work: users of graphs first,
	// then handles, then the lights, the handle types, the screens and the back end, and the plain
	// memory at the end. When the core is not started, the font module is still ended and 0 is
	// returned.
	GraphicsSystemState &state = GraphicsSystem;
	Font_TerminateSystem();
	if (!state.Started)
		return 0;
	// Read by Graph_KeepOnModeChange: while it is set, a graph survives the first sweep by
	// KeepAlways and no longer by KeepOnModeChange. The graphs spared there go when their handle
	// type is unregistered further down.
	state.Terminating = 1;

	Mask_TerminateSystem();
	ZM1_DeleteAllModels();
	ZM1_DeleteAllModelBases();
	Live2DCubism_DeleteAllModels();

	// Must happen while Started is 1 and the back end exists. Deleting the graph that is the draw
	// target makes Graph_OnHandleDelete call SetDrawTarget, which needs both to move drawing back
	// to the screen.
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_GRAPH, Graph_KeepOnModeChange);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_SHADOWMAP, NULL);
	Screen_HardwareReleaseSysMemPools();
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_VERTEXBUFFER, NULL);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_INDEXBUFFER, NULL);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_SHADERCONSTANTBUFFER, NULL);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_SHADER, NULL);

	// The default light is spared by the sweep and deleted by its own handle afterwards. The
	// handle is then set to -1, as a stale one could later be taken for the default light by
	// Light_DeleteAllButDefault.
	Light_DeleteAllButDefault();
	Light_Delete(state.Lights.DefaultLight);
	state.Lights.DefaultLight = -1;

	// The handle types go while the back end still exists: unregistering
	// deletes what is left of them, the graphs kept through mode changes
	// among them, and their device objects with them.
	UnregisterHandleTypes();
	Screen_ReleaseSoftwareScreens();
	Graphics_TerminatePlatform();

	FreeBuffer(&state.VertexWorkBuffer, &state.VertexWorkBufferSize);
	// The settings own this array. Pointer and count are cleared together because
	// Graph_InitSetupParamsFromSettings copies as many entries as the count says whenever both are
	// set.
	Mem_Free(state.GraphCreate.DividedHandles);
	state.GraphCreate.DividedHandles = NULL;
	state.GraphCreate.DividedCount = 0;
	for (GraphicsTempBuffer &buffer : state.TempBuffers)
		FreeBuffer(&buffer.Pointer, &buffer.Capacity);

	// Both flags fall last, after the callbacks that read them have run. With Started at 0,
	// Graphics_InitializeSystem does its full work again.
	state.Terminating = 0;
	state.Started = 0;
	return 0;
}

// Makes four images of the screen's size and pixel kind: the screen itself, an auxiliary one and
// two work images for text, the second of which has alpha. When one fails, those already made are
// released and -1 is returned; after the first failure there is nothing to release. Success leaves
// the screen cleared to the background colour and selected as the image software draws go to.
int Screen_CreateSoftwareScreens(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	int width = state.ScreenWidth, height = state.ScreenHeight, kind = ScreenPixelKind();
	if (MemImg_CreatePlain(&state.SoftScreen, width, height, kind) < 0)
	{
		Log_AddTextUtf16(L"仮画面用の MEMIMG の作成に失敗しました\n");
		return -1;
	}
	if (MemImg_CreatePlain(&state.SoftSubScreen, width, height, kind) < 0)
	{
		Log_AddTextUtf16(L"補助用の MEMIMG の作成に失敗しました\n");
		Screen_ReleaseSoftwareScreens();
		return -1;
	}
	// Both records are zeroed before the first is set up. If the first set-up fails, the second is
	// never tried, and Screen_ReleaseSoftwareScreens then finds an empty record instead of
	// whatever an earlier start left in it.
	memset(&state.TextWorkScreen, 0, sizeof(state.TextWorkScreen));
	memset(&state.TextWorkScreenAlpha, 0, sizeof(state.TextWorkScreenAlpha));
	if (MemImg_Initialize(&state.TextWorkScreen, width, height, -1, 0, kind, 0, 0, 0, NULL) < 0 ||
	    MemImg_Initialize(&state.TextWorkScreenAlpha, width, height, -1, 0, kind, 0, 1, 0, NULL) < 0)
	{
		Log_AddTextUtf16(L"文字描画用の MEMIMG の作成に失敗しました\n");
		Screen_ReleaseSoftwareScreens();
		return -1;
	}

	// The background is encoded with the colour data of the kind just created, because the clear
	// writes a raw pixel value: the same red, green and blue give a different number in 16 and in
	// 32 bits.
	const ColorData *color = MemImg_GetKindColorData(kind, 0, 0);
	uint32_t background = Color_EncodePixel(color, state.BackgroundRed, state.BackgroundGreen, state.BackgroundBlue,
	                                        state.BackgroundAlpha);
	MemImg_ClearRect(&state.SoftScreen, NULL, background);
	// Points into the state itself, so it stays good until the screens are released. RunDraw
	// refuses software draws while it is NULL.
	state.DrawImage = &state.SoftScreen;
	return 0;
}

int Screen_ReleaseSoftwareScreens(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	MemImg_Release(&state.SoftScreen);
	MemImg_Release(&state.SoftSubScreen);
	MemImg_Release(&state.TextWorkScreen);
	MemImg_Release(&state.TextWorkScreenAlpha);
	// These two do not own their image; they may point at a screen just released or into a graph.
	// Cleared, they make RunDraw refuse software draws instead of writing to memory that is gone.
	state.DrawImage = NULL;
	state.BlendImage = NULL;
	return 0;
}

int Draw_InitializeDefaultState(void)
{
	// Zeroes the settings, camera and transforms and writes the defaults that are not 0. Where a
	// value is written straight into the struct, the renderer in use is told of it separately. The
	// steps have an order: the draw target comes after the mask flag and the render-target slots,
	// the draw area after the target that gives its size, and the transforms last.
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	TransformState &transform = state.Transform;
	int hardware = state.HardwareRendering;

	// Two fields are carried over the zeroing. RequestedArea is then overwritten once
	// SetDrawTarget below asks for the full screen, while ModelWord keeps its old value for good.
	RECT requestedArea = draw.RequestedArea;
	int32_t modelWord = draw.ModelWord;
	memset(&draw, 0, sizeof(draw));
	draw.RequestedArea = requestedArea;
	draw.ModelWord = modelWord;
	memset(&state.Camera, 0, sizeof(state.Camera));

	for (int stage = 0; stage < 16; stage++)
		draw.TextureAddressU[stage] = draw.TextureAddressV[stage] = draw.TextureAddressW[stage] = 3;

	// -1 stands for no blend graph. The users of this field test for 1 or more, so 0 would be read
	// as none as well.
	draw.BlendGraph = -1;
	draw.AlphaTestMode = -1;
	draw.Depth2D = 0.2f;
	draw.ZEnable2D = draw.ZWrite2D = 0;
	draw.ZFunc2D = 4;
	draw.ZEnable3D = draw.ZWrite3D = 0;
	draw.ZFunc3D = 4;
	draw.FillMode = 3;
	state.Lights.Changed = 1;
	draw.MaxAnisotropy = 1;
	draw.DrawMode = 0;
	draw.BlendMode = 0;
	draw.BlendParam = 0;
	// The software renderer has to be told directly. SetBlendModeAndParam(0, 0) would find the
	// mode and parameter just written equal to the request and return before reaching it.
	if (!hardware)
		MemImg_SetBlendMode(0, 0);
	state.StateChanged = 1;

	state.GraphCreate.ColorBits = 0;
	state.GraphCreate.AlphaTest = 1;
	Image_SetTransparentColorMode(1);

	draw.BrightColor = 0xFFFFFF;
	if (hardware)
		Draw_HardwareUpdateFactorColor();
	else
		MemImg_SetBrightColor(draw.BrightColor);
	SetDrawAdditiveColor(0, 0, 0);

	draw.FogMode = 3;
	draw.FogColor = 0xFFFFFFFF;
	draw.FogStart = 0.0f;
	draw.FogEnd = 1500.0f;
	// Each fog value goes to the device behind a flush of its own, so that vertices still batched
	// are drawn with the fog they were queued under. The software renderer gets no fog calls here.
	if (hardware)
	{
		Draw_FlushAllPending();
		Draw_HardwareSetFogMode(draw.FogMode);
		Draw_FlushAllPending();
		Draw_HardwareSetFogColor(draw.FogColor);
		Draw_FlushAllPending();
		Draw_HardwareSetFogRange(draw.FogStart, draw.FogEnd);
	}

	// Set before SetDrawTarget below, which reads UseFlag, switches the mask off while the target
	// changes and then hands the value it read back to SetMaskScreenEnabled.
	MaskState.UseFlag = 1;
	MaskState.InEffect = 0;

	// SetDrawTarget presents the screen when the target it leaves is ZQ_DRAWSCREEN_TARGET. With
	// ZQ_DRAWSCREEN_BACK written here first, the selection below is a plain change of target and
	// shows no frame.
	draw.RenderTargets[0] = ZQ_DRAWSCREEN_BACK;
	draw.RenderTargetSurfaces[0] = 0;
	draw.RenderTargetMips[0] = 0;
	SetDrawTarget(ZQ_DRAWSCREEN_TARGET);
	// The draw screen's size was zeroed with the other settings and has just been filled in by
	// SetDrawTarget; asked for earlier, the area would come out empty.
	SetDrawArea(draw.DrawScreenWidth, draw.DrawScreenHeight);

	// The direction is normalised inside: (1, -1, 1) has length 1.732, so about (0.577, -0.577,
	// 0.577) is stored. Should the creation fail, DefaultLight becomes -1, which the deletion code
	// tolerates.
	state.Lights.DefaultLight = Light_CreateDirectional(FloatVector{1.0f, -1.0f, 1.0f});

	// Wipes the camera and area matrices that SetDrawTarget has just computed through
	// Camera_SetDrawScreenCamera. The transforms leave this function as identities with the valid
	// and sent flags at 0, so combined matrices are rebuilt and device matrices sent the next time
	// they are asked for.
	memset(&transform, 0, sizeof(transform));
	LoadIdentity(&transform.Projection2D, &transform.Projection2DF);
	LoadIdentity(&transform.World, &transform.WorldF);
	LoadIdentity(&transform.View, &transform.ViewF);
	LoadIdentity(&transform.Projection, &transform.ProjectionF);
	LoadIdentity(&transform.AreaViewport, &transform.AreaViewportF);
	LoadIdentity(&transform.AreaInverse, &transform.AreaInverseF);
	LoadIdentity(&transform.CameraViewport, &transform.CameraViewportF);
	LoadIdentity(&transform.Combined, &transform.CombinedF);
	LoadIdentity(&transform.CombinedInverse, &transform.CombinedInverseF);
	Math_LoadIdentityMatrixD(&transform.ProjectionSource);
	Math_LoadIdentityMatrixD(&transform.ViewProjectionViewport);
	Math_LoadIdentityMatrix(&transform.TextureTransform);

	transform.ProjectionKind = ZQ_PROJECTION_PERSPECTIVE;
	transform.Near = 10.0;
	transform.Far = 10000.0;
	transform.DotAspect = 1.0;
	// 60 degrees, as the f32 it was once stored in.
	transform.FieldOfView = (double)(float)(3.14159265358979323846 / 3.0);
	transform.OrthoSize = 1.0;

	state.Material.Diffuse = FloatColor{0.8f, 0.8f, 0.8f, 1.0f};
	state.Material.Ambient = FloatColor{0.0f, 0.0f, 0.0f, 0.0f};
	state.Material.Specular = FloatColor{0.8f, 0.8f, 0.8f, 0.0f};
	state.Material.Emissive = FloatColor{0.0f, 0.0f, 0.0f, 0.0f};
	state.Material.Power = 20.0f;
	state.MaterialChanged = 1;
	memset(&state.UserShaders, 0, sizeof(state.UserShaders));
	// Multiplies the draw screen's size in SetCameraProjectionCentreD, so 1 makes the viewport
	// exactly as large as the screen; the 0 left by the zeroing would collapse it to a point.
	draw.ViewportScale = 1.0f;
	state.StateChanged = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Small entry points

int SetUseHardwareRendering(int use)
{
	// The choice is made before the library starts and is refused with -1 afterwards, since the
	// back end is selected during the start. It is stored negated, so a zeroed state means
	// hardware is wanted.
	if (System_IsLibraryStarted())
		return -1;
	GraphicsSystem.NotUseHardware = use == 0 ? 1 : 0;
	return 0;
}

int Draw_IsHardwareRendering(void)
{
	// Before the start this reports what has been asked for; afterwards what the back end in use
	// really does, which can differ.
	if (!System_IsLibraryStarted())
		return GraphicsSystem.NotUseHardware ? 0 : 1;
	return GraphicsSystem.HardwareRendering;
}

int GetUsableShaderVersion(void)
{
	return Shader_HardwareGetUsableVersion();
}

int Draw_GetNoHalfPixelOffset(void)
{
	return GraphicsSystem.NoHalfPixelOffset;
}

int Draw_ReserveTempBuffer(int index, uint32_t size)
{
	// Makes sure buffer index holds at least size bytes. A large enough buffer is left alone: with
	// 4096 bytes in place a request for 1000 returns 0 at once. Growing may move the block, so
	// callers read TempBuffers[index].Pointer after this call and not before. When memory runs out
	// the old block and its capacity stay valid and -1 comes back.
	if (index < 0 || index >= ZQ_GRAPHICS_TEMP_BUFFERS)
		return -1;
	GraphicsTempBuffer &buffer = GraphicsSystem.TempBuffers[index];
	if (buffer.Capacity >= size)
		return 0;
	void *grown = Mem_Reallocate(buffer.Pointer, size, __FILE__, __LINE__);
	if (grown == NULL)
		return -1;
	buffer.Pointer = grown;
	buffer.Capacity = size;
	return 0;
}

int Draw_RefreshZBufferSetup(void)
{
	return Draw_HardwareSelectDepthStencil();
}

int GetUseGdiDrawing(void)
{
	return GraphicsSystem.UseGdiDrawing;
}

int SetUseGdiDrawing(int flag)
{
	GraphicsSystem.UseGdiDrawing = flag;
	// The dialog-box mode is first switched off and then on again for a non-zero flag, so setting
	// the flag twice applies the mode anew. With another back end, or without a device, the flag
	// is merely stored.
	if (GraphicsSystem.HardwareRendering && GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9 && Draw_HardwareDeviceExists())
	{
		Screen_HardwareSetDialogBoxMode(0);
		if (flag)
			Screen_HardwareSetDialogBoxMode(1);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Graph handles

namespace
{

// The cached textures: 0 until first asked for, then the handle, or -1
// after a failed creation or once the graph is deleted.
int WhiteTexture = 0;
int SsaoNoiseTexture = 0;

HandleTypeRecord *GraphType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_GRAPH);
}

// Graph creation on the main thread first waits while the window is
// inactive; the window module decides whether it may.
void WaitWhileInactive(int asyncFlag)
{
	// A non-zero asyncFlag throughout this code means the caller is on a loading thread. Waiting
	// for the window is left to the main thread.
	if (!asyncFlag)
		Window_WaitWhileInactive();
}

// 0 and negative wishes become -1, meaning no particular handle. Zeroed settings therefore ask for
// nothing. When called with asyncFlag, the new graph comes back with one load already counted,
// which the caller has to end with Handle_EndAsyncLoad.
int32_t AllocateGraph(int asyncFlag, int32_t requested)
{
	return Handle_Allocate(ZQ_HANDLETYPE_GRAPH, asyncFlag, requested > 0 ? requested : -1);
}

// The record of a graph that shows a picture, or NULL.
GraphRecord *PictureGraph(int32_t graph, int noWait)
{
	// A handle can be live without a picture: between allocation and creation, or after a failed
	// creation. The drawing and transfer code follows Orig without a check of its own, so it
	// fetches graphs through this function. With noWait 0 a pending load is finished first.
	GraphRecord *record = Graph_RecordFromHandle(graph, noWait);
	return record != NULL && record->Orig != NULL ? record : NULL;
}

// 1 when the graph shows the whole of its picture.
bool IsWholePicture(const GraphRecord *record)
{
	// A derived graph counts as well when it happens to cover the full picture. The fills use the
	// answer to decide whether a picture-wide operation is allowed; for a smaller piece it would
	// overwrite the neighbouring pieces that share the picture.
	const GraphOrigRecord *orig = record->Orig;
	return record->UseX == 0 && record->UseY == 0 && record->Width == orig->Width && record->Height == orig->Height;
}

int ClampByte(int value)
{
	return value < 0 ? 0 : value > 255 ? 255 : value;
}

// 0x00RRGGBB of a colour code's low 24 bits.
void SplitRgb(uint32_t color, int *red, int *green, int *blue)
{
	*red = (int)(color >> 16) & 0xFF;
	*green = (int)(color >> 8) & 0xFF;
	*blue = (int)color & 0xFF;
}

// Ends a load of the graph (storing its result when asked) and, when it
// failed, queues the graph for deletion; both under the type's lock, so
// that a waiter never sees the load ended and the graph not yet queued.
void FinishGraphLoad(int32_t graph, int result, bool storeResult, bool deleteOnFailure)
{
	// EndDividedLoads calls this while it already holds the same lock, so the lock must be one
	// that a thread can take twice. Keep that in mind before replacing it.
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	HandleHeader *header = Handle_FindRecord(type, graph);
	if (header != NULL && storeResult)
		header->AsyncLoadResult = result;
	// Queued before its load ends: a graph seen without a pending load is
	// already marked when it is going.
	if (result < 0 && deleteOnFailure)
		Handle_Delete(graph, 0, 1);
	Handle_EndAsyncLoad(graph);
	Thread_UnlockCriticalSection(&type->Lock);
}

// Registers a load item and counts it on the graphs. The type's lock keeps
// the item's loads from ending before they are counted. -1, with the item
// freed, when the table is full.
int RegisterLoadItem(AsyncLoadItem *item, const int32_t *graphs, int count)
{
	// On success the item belongs to the loading table and must not be touched by the caller. On
	// failure it has been freed here, so the caller frees nothing in either case.
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	if (Async_AddItem(item) < 0)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		Mem_Free(item);
		return -1;
	}
	// Negative entries are skipped because a divided load into existing graphs passes a base graph
	// of -1. The slot index stored with each graph lets Graph_RecordFromHandle run that very item
	// at once when somebody needs the graph early.
	for (int i = 0; i < count; i++)
		if (graphs[i] >= 0)
			Handle_BeginAsyncLoad(graphs[i], item->SlotIndex);
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

// Copies byte by byte since a packed block need not be aligned for T, which must be a plain data
// type. The offset moves on with each read, so blocks have to be read in exactly the order in
// which they were packed.
template <typename T> void ReadBlock(const void *params, int *offset, T *out)
{
	memcpy(out, Async_GetBlock(params, offset), sizeof(T));
}

void InitRequest(GraphCreateRequest *request)
{
	// After zeroing, the two handle fields need -1: Graph_CreateWithRequest allocates a graph for
	// values of 0 or less, and a base graph of 0 could not be told from an entry that was never
	// filled.
	memset(request, 0, sizeof(*request));
	request->Graph = -1;
	request->BaseGraph = -1;
}

// Frees the divided-graph array a set-up record owns.
void FreeSetupHandles(GraphSetupParams *setup)
{
	Mem_Free(setup->DividedHandles);
	setup->DividedHandles = NULL;
	setup->DividedCount = 0;
}

// Takes the graph off its picture; the last graph of a picture releases
// it.
void DetachPicture(GraphRecord *record)
{
	// The count on the picture is the number of graphs showing it. A base graph with four derived
	// pieces gives 5; deleting the base leaves 4, and the pixels stay until the fourth piece goes.
	// A graph without a picture is left as it is, so calling this twice does no harm.
	GraphOrigRecord *orig = record->Orig;
	if (orig == NULL)
		return;
	// In software the graph's own image is a view into the picture's image, made by
	// MemImg_DeriveSubImage. The view is given up first, while the image it refers to still
	// exists.
	if (!orig->Format.Hardware)
		MemImg_Release(&record->Draw.Image);
	orig->RefCount--;
	if (orig->RefCount <= 0)
	{
		// The movie belongs to the picture and not to the graph that opened it, so derived graphs
		// keep a movie running after the original handle has been deleted.
		if (orig->Movie != -1)
			Movie_DeleteHandle(orig->Movie);
		if (orig->Format.Hardware)
			Graph_HardwareReleaseOrigTextures(orig);
		else
			MemImg_Release(&orig->Image);
		// One call frees the tiles and their platform blocks too, as Graph_CreateOrig places them
		// behind the record in the same allocation.
		Mem_Free(orig);
	}
	record->Orig = NULL;
}

// Drops the graph's restore source.
void DropRestoreSource(int32_t graph)
{
	// With no file, no data, no image and a source graph of -1, the setter finds nothing to keep
	// and merely releases the old block. The final 1 stops it from waiting for loads, which
	// matters as this runs from the graph's delete callback.
	Graph_SetRestoreSource(&GraphicsSystem.GraphCreate.NoRestoreSource, graph, NULL, NULL, NULL, NULL, NULL, 0, NULL,
	                       0, NULL, NULL, 0, 0, 0, -1, 1);
}

int64_t RoundUp4(int64_t value)
{
	// 5 becomes 8 and 8 stays 8. The 64-bit type keeps values close to the top of the int range
	// from wrapping when 3 is added.
	return (value + 3) & ~(int64_t)3;
}

// A BaseImageRecord over a bitmap's bits, in the caller's colour format.
int DescribeBitmap(const ColorData *color, HBITMAP bitmap, BaseImageRecord *image)
{
	if (color == NULL || bitmap == NULL)
		return -1;
	// The record borrows the bitmap's memory: it must not be released as an image and is good just
	// as long as the bitmap exists. Bitmaps whose bits Windows does not expose report a NULL
	// bmBits and are refused.
	EnsureSystemApisBound();
	BITMAP info;
	if (SystemApiTable.GetObjectA(bitmap, sizeof(info), &info) == 0 || info.bmBits == NULL || info.bmWidth <= 0)
		return -1;
	memset(image, 0, sizeof(*image));
	image->Color = *color;
	image->Width = info.bmWidth;
	image->Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
	// DIB rows start on 4-byte boundaries. A row of 5 pixels at 3 bytes is 15 bytes long, and the
	// next row starts at byte 16.
	image->Pitch = (int32_t)RoundUp4(info.bmWidthBytes);
	image->Pixels = info.bmBits;
	// The format must fit the rows the bitmap has.
	if ((int64_t)color->BytesPerPixel * image->Width > image->Pitch || color->FormatKind != 0)
		return -1;
	return 0;
}

// The whole graph or a rectangle of it filled in software with one pixel
// value in the picture's own format, alpha included.
int SoftwareFill(GraphRecord *record, int x, int y, int width, int height, int red, int green, int blue, int alpha)
{
	MEMIMG *image = &record->Draw.Image;
	// A picture with a palette stores indices, and a colour cannot be written as one without a
	// search, so such pictures are refused.
	if (!MemImg_IsValid(image) || image->Base->UsePalette)
		return -1;
	// Kinds beyond ZQ_MEMIMG_KIND_XRGB8 carry a plain value per pixel and take red as that value,
	// ignoring the other components. For the colour kinds the four components are packed into the
	// picture's own format.
	uint32_t value = image->Base->PixelKind <= ZQ_MEMIMG_KIND_XRGB8
	                     ? Color_EncodePixel(image->Base->ColorData, red, green, blue, alpha)
	                     : (uint32_t)red;
	RECT rect = {x, y, x + width, y + height};
	return MemImg_ClearRect(image, &rect, value) < 0 ? -1 : 0;
}

// The size of a graph or a shadow map through the outputs given: the
// screen's for -2 and -4, a graph's own, or with texture set the size of
// its picture's first texture (its own without textures).
int ReportExtent(int32_t graph, bool texture, int *width, int *height)
{
	// The outputs are written at the end, so they keep their values when -1 is returned. With
	// texture set, a 300 x 200 picture kept in one 512 x 256 texture reports 512 x 256; without
	// it, 300 x 200. The screen values are tested before any handle lookup.
	int w, h;
	if (!texture && (graph == ZQ_DRAWSCREEN_BACK || graph == ZQ_DRAWSCREEN_TARGET))
	{
		w = GraphicsSystem.MainWidth;
		h = GraphicsSystem.MainHeight;
	}
	else if (const GraphRecord *record = Graph_RecordFromHandle(graph, 0))
	{
		const GraphOrigRecord *orig = record->Orig;
		bool tiles = texture && orig != NULL && orig->Format.Hardware && orig->Hard.TileCount > 0;
		w = tiles ? orig->Hard.Tiles[0].TextureWidth : record->Width;
		h = tiles ? orig->Hard.Tiles[0].TextureHeight : record->Height;
	}
	else if (const ShadowMapRecord *shadowMap = ShadowMap_RecordFromHandle(graph, 0))
	{
		w = shadowMap->Width;
		h = shadowMap->Height;
	}
	else
		return -1;
	if (width != NULL)
		*width = w;
	if (height != NULL)
		*height = h;
	return 0;
}

} // namespace

GraphRecord *Graph_RecordFromHandle(int32_t graph, int noWait)
{
	// With noWait the record is returned even while the graph is loading, so its picture may still
	// be missing. Without it the caller gets a finished graph or NULL. A returned pointer lasts
	// until something waits, loads or resizes; code that does so looks the record up again.
	HandleTypeRecord *type = GraphType();
	HandleHeader *header = Handle_FindRecord(type, graph);
	if (header == NULL || noWait)
		return (GraphRecord *)header;
	if (header->AsyncLoadCount == 0)
		return header->InDeferredList ? NULL : (GraphRecord *)header;
	// Until no load of the graph is pending: its one queued item is run at
	// once, several loads are waited for. A graph queued for deletion (a
	// failed load queues its graph) is gone. The record may move while a
	// load builds it, so it is looked up again each time, under the lock
	// the loads end under.
	for (;;)
	{
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
		header = Handle_FindRecord(type, graph);
		bool gone = header == NULL || header->InDeferredList;
		int32_t count = gone ? 0 : header->AsyncLoadCount;
		int32_t item = gone ? -1 : header->AsyncItemNumber;
		Thread_UnlockCriticalSection(&type->Lock);
		if (gone)
			return NULL;
		if (count == 0)
			return (GraphRecord *)header;
		// One load with a known item is run right here instead of waiting for its turn. If there
		// are several loads, no item, or the item cannot be run, the thread waits for the loads.
		// Should that fail as well the graph counts as unusable; otherwise the loop checks again
		// from the start.
		if ((count != 1 || item < 0 || Async_FinishItemNow(item) < 0) && Handle_WaitAsyncLoad(graph) < 0)
			return NULL;
	}
}

int GetGraphExtent(int32_t graph, int *width, int *height)
{
	return ReportExtent(graph, false, width, height);
}

int IsGraphHandleValid(int32_t graph)
{
	return Graph_RecordFromHandle(graph, 0) != NULL ? 1 : 0;
}

int Graph_CreateOrig(GraphSetupParams *setup, int32_t graph, int width, int height, int alphaChannel,
                     int palette, int paletteBits, int formatKind, int mipCount, int asyncFlag)
{
	// Gives an empty graph its picture: format, texture layout, one allocation for the records,
	// pixel memory or textures, and finally the draw information. When a step after the allocation
	// fails, the half-built picture stays linked to the graph; callers delete the graph, and the
	// delete callback releases it.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	if (record == NULL || record->Orig != NULL || width < 0 || height < 0)
		return -1;
	int hardware = GraphicsSystem.HardwareRendering;

	GraphFormatDesc desc;
	Graph_SetupFormatDesc(&desc, setup, width, height, alphaChannel, palette, paletteBits, formatKind, mipCount);

	GraphTextureTile layout[ZQ_GRAPH_TILE_MAX];
	int tileCount = 0;
	if (hardware)
	{
		// One texture of precisely the picture's size, without the rounding and splitting of
		// Graph_LayoutTextureTiles.
		if (setup->ExactSize)
		{
			tileCount = 1;
			layout[0] = GraphTextureTile{NULL, 0, 0, width, height, width, height};
		}
		else
		{
			// Formats made of 4 x 4 blocks need tile sizes that are multiples of 4, which the last
			// test passes on. When the block kind is 1 to 7 the list uses 4 as its smallest size.
			tileCount = Graph_LayoutTextureTiles(width, height, setup->MaxTextureSize,
			                                     desc.BlockKind >= 1 && desc.BlockKind <= 7, layout);
			if (tileCount < 0)
			{
				Log_FormatUtf16(L"テクスチャの分割数が多すぎます( %dx%d )", width, height);
				return -1;
			}
			// A render target has to be one texture, because it is bound to the device as a whole.
			// A size that would need several is refused.
			if (desc.RenderTarget && tileCount > 1)
				return -1;
		}
	}

	// One block holds the picture record, then the tiles, then a platform block per tile. In
	// software tileCount is 0 and the block is just the record. The pointers set up further down
	// rely on this order, and a single Mem_Free releases the lot.
	size_t size = sizeof(GraphOrigRecord) +
	              (size_t)tileCount * (sizeof(GraphTextureTile) + sizeof(GraphTexturePlatform));
	GraphOrigRecord *orig = (GraphOrigRecord *)Mem_AllocZero((uint32_t)size, __FILE__, __LINE__);
	if (orig == NULL)
	{
		Log_AddTextUtf16(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
		return -1;
	}
	record->Orig = orig;
	orig->Movie = -1;
	orig->Format = desc;
	orig->TransparentColor = setup->TransparentColor;
	orig->ExactSize = setup->ExactSize;
	orig->Width = width;
	orig->Height = height;
	orig->RefCount = 1;
	record->KeepAlways = setup->KeepAlways;
	record->KeepOnModeChange = setup->KeepOnModeChange;
	record->Width = width;
	record->Height = height;
	record->WidthF = (float)width;
	record->HeightF = (float)height;
	record->UseX = record->UseY = 0;
	record->UseXF = record->UseYF = 0.0f;

	if (!hardware)
	{
		if (desc.BlendGraph)
		{
			if (MemImg_Initialize(&orig->Image, width, height, -1, 0, ZQ_MEMIMG_KIND_VALUE8, 0, 0, 0, NULL) < 0)
			{
				Log_AddTextUtf16(L"ブレンド画像用メモリイメージの作成に失敗しました\n");
				return -1;
			}
		}
		else
		{
			int kind = desc.ColorBits == 16 ? ZQ_MEMIMG_KIND_R5G6B5 : ZQ_MEMIMG_KIND_XRGB8;
			// Software formats come in pairs, the one with alpha following the one without, so
			// adding 1 selects it.
			orig->PixelFormat = (kind == ZQ_MEMIMG_KIND_R5G6B5 ? ZQ_GRAPH_SOFTFORMAT_16 : ZQ_GRAPH_SOFTFORMAT_32) +
			                    (desc.AlphaChannel ? 1 : 0);
			// For palette pictures the key must be an index, and no palette has arrived yet.
			// 0xFFFF is a placeholder beyond the 256 entries; Graph_TransferImageRectCore replaces
			// it with the matching index once pixels and palette have been written.
			uint32_t transColor = 0xFFFF;
			if (!desc.Palette)
			{
				int red, green, blue;
				SplitRgb(GraphicsSystem.TransparentColor, &red, &green, &blue);
				transColor =
				    Color_EncodePixel(MemImg_GetKindColorData(kind, desc.AlphaChannel, 0), red, green, blue, 255);
			}
			if (MemImg_Initialize(&orig->Image, width, height, -1, transColor, kind, desc.Palette, desc.AlphaChannel,
			                      0, NULL) < 0)
			{
				Log_AddTextUtf16(L"メモリイメージの作成に失敗しました\n");
				return -1;
			}
		}
	}
	else
	{
		orig->PixelFormat = Graph_TextureFormatIndexOf(&desc);
		orig->Hard.MipLevels = desc.MipLevels;
		orig->Hard.TileCount = tileCount;
		// Tiles begin right behind the record, and the platform blocks right behind the last tile.
		// Each tile is given the address of its own block, so code holding a tile needs nothing
		// else to reach the texture.
		orig->Hard.Tiles = (GraphTextureTile *)(orig + 1);
		GraphTexturePlatform *blocks = (GraphTexturePlatform *)(orig->Hard.Tiles + tileCount);
		for (int i = 0; i < tileCount; i++)
		{
			orig->Hard.Tiles[i] = layout[i];
			orig->Hard.Tiles[i].Platform = &blocks[i];
		}
		// Depth belongs to render targets alone. 24 bits select kind 1 and 32 bits kind 2; any
		// other number falls back to kind 0.
		if (desc.RenderTarget && setup->RenderTargetDepth)
		{
			orig->DepthBuffer = 1;
			orig->DepthKind = setup->RenderTargetDepthBits == 24 ? 1 : setup->RenderTargetDepthBits == 32 ? 2 : 0;
		}
		if (Graph_HardwareCreateOrigTextures(orig, asyncFlag) < 0)
			return -1;
	}
	// Without this step the graph would own pixels but have nothing to draw from: it makes the
	// software view or the list of tile entries.
	return Graph_BuildTileDrawInfo(graph, 0, asyncFlag) < 0 ? -1 : 0;
}

int Graph_InitDerived(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                      int height, float fheight, int32_t source, int asyncFlag)
{
	// A graph cannot be derived from itself, as it must come in without a picture while the source
	// must have one. asyncFlag is passed as noWait, so a loading thread does not wait for loads
	// here.
	if (graph == source || Graph_RecordFromHandle(graph, asyncFlag) == NULL ||
	    PictureGraph(source, asyncFlag) == NULL)
		return -1;
	// Both again without waiting: a wait may have run deferred deletions.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	GraphRecord *parent = PictureGraph(source, 1);
	if (record == NULL || parent == NULL || record->Orig != NULL)
		return -1;
	// Nothing is copied: both graphs show the same picture, and drawing into one changes what the
	// other shows. The higher count keeps the picture alive when the source is deleted first.
	record->Orig = parent->Orig;
	record->Orig->RefCount++;

	// Shares the source's restore block. This call may look graphs up and wait, so both records
	// are fetched again behind it before a field is written.
	Graph_SetRestoreSourceFile(graph, NULL, 0, 0, 0, source, asyncFlag);
	record = Graph_RecordFromHandle(graph, 1);
	parent = PictureGraph(source, 1);
	// Two offsets are kept. UseX and UseY place the graph within the shared picture; SourceX and
	// SourceY place it within the image the picture was loaded from, which Graph_RestoreAll needs.
	// Both add up through chains: 10 into a graph that itself starts at 32 gives 42.
	record->SourceX = parent->SourceX + x;
	record->SourceY = parent->SourceY + y;
	record->SourceXF = parent->SourceXF + fx;
	record->SourceYF = parent->SourceYF + fy;
	record->UseX = parent->UseX + x;
	record->UseY = parent->UseY + y;
	record->UseXF = parent->UseXF + fx;
	record->UseYF = parent->UseYF + fy;
	record->Width = width;
	record->Height = height;
	record->WidthF = fwidth;
	record->HeightF = fheight;
	record->KeepAlways = parent->KeepAlways;
	record->KeepOnModeChange = parent->KeepOnModeChange;

	if (Graph_BuildTileDrawInfo(graph, floatFlag, asyncFlag) < 0)
	{
		// Leave the graph as it came: no picture, no restore source.
		DetachPicture(Graph_RecordFromHandle(graph, 1));
		DropRestoreSource(graph);
		return -1;
	}
	return 0;
}

int Graph_DeriveFrom(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                     int height, float fheight, int32_t source, int asyncFlag)
{
	// Validates and clips the rectangle against the source, then lets Graph_InitDerived do the
	// work. Integer and float forms are checked separately, and both must be valid even though one
	// alone is used for the tiles.
	const GraphRecord *parent = PictureGraph(source, asyncFlag);
	if (parent == NULL)
		return -1;
	// Empty rectangles are refused, like those starting outside the source.
	if (width <= 0 || height <= 0 || !(fwidth > 0.0f) || !(fheight > 0.0f))
		return -1;
	// Written as negated comparisons so that NaN, for which each comparison is false, is refused
	// together with the values out of range.
	if (x < 0 || y < 0 || x >= parent->Width || y >= parent->Height || !(fx >= 0.0f) || !(fy >= 0.0f) ||
	    !(fx < parent->WidthF) || !(fy < parent->HeightF))
		return -1;
	// A rectangle that starts inside but reaches past the edge is shortened: from a 100-pixel
	// source, x = 80 with width 50 gives a graph 20 wide. The 64-bit sum keeps a huge width from
	// wrapping round to a small number.
	if ((int64_t)x + width > parent->Width)
		width = parent->Width - x;
	if ((int64_t)y + height > parent->Height)
		height = parent->Height - y;
	if (fx + fwidth > parent->WidthF)
		fwidth = parent->WidthF - fx;
	if (fy + fheight > parent->HeightF)
		fheight = parent->HeightF - fy;
	return Graph_InitDerived(graph, floatFlag, x, fx, y, fy, width, fwidth, height, fheight, source, asyncFlag);
}

int32_t CreateDerivedGraph(int x, int y, int width, int height, int32_t source)
{
	return CreateDerivedGraph_WithParams(0, x, (float)x, y, (float)y, width, (float)width, height, (float)height,
	                                     source, 0);
}

int32_t CreateDerivedGraph_WithParams(int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                                      int height, float fheight, int32_t source, int asyncFlag)
{
	int32_t graph = AllocateGraph(asyncFlag, GraphicsSystem.GraphCreate.RequestedHandle);
	if (graph < 0)
		return -1;
	int result = Graph_DeriveFrom(graph, floatFlag, x, fx, y, fy, width, fwidth, height, fheight, source, asyncFlag);
	// A graph allocated with asyncFlag counts as loading from the start. The load is ended on
	// success and on failure, otherwise a later lookup would wait for it without end.
	if (asyncFlag)
		Handle_EndAsyncLoad(graph);
	if (result < 0)
	{
		Handle_Delete(graph, 0, 0);
		return -1;
	}
	return graph;
}

int Graph_OnHandleDelete(HandleHeader *header)
{
	// The delete callback of graph handles. It first moves the device away from the graph, then
	// gives up the picture, the owned blocks and the restore source, and at last tells the owner.
	// The order counts: released earlier, the picture could still be the image or surface being
	// drawn to.
	GraphRecord *record = (GraphRecord *)header;
	int32_t graph = header->Handle;
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;

	// Slot 0 is the draw screen whatever the number of render targets.
	int slots = state.RenderTargetCount < 1 ? 1 : state.RenderTargetCount > 8 ? 8 : state.RenderTargetCount;
	for (int slot = 0; slot < slots; slot++)
	{
		if (draw.RenderTargets[slot] != graph)
			continue;
		// The draw screen cannot be empty, so slot 0 goes back to the screen through the full
		// SetDrawTarget. The further slots are simply unbound, which makes sense for hardware
		// alone.
		if (slot == 0)
			SetDrawTarget(ZQ_DRAWSCREEN_TARGET);
		else if (state.HardwareRendering)
		{
			draw.RenderTargets[slot] = -1;
			draw.RenderTargetSurfaces[slot] = 0;
			draw.RenderTargetMips[slot] = 0;
			Draw_HardwareUpdateRenderTargetTextureFlag();
			Draw_HardwareSetShaderRenderTarget(slot, -1, 0, 0);
		}
	}
	// When the deleted graph served as the depth buffer, the back buffer's depth takes over,
	// provided the check accepts it for the current target. Before the start there is no device to
	// change.
	if (draw.DepthBufferGraph == graph && state.Started)
	{
		Window_WaitWhileInactive();
		if (Draw_HardwareCheckZBufferGraph(ZQ_DRAWSCREEN_BACK, NULL) >= 0)
		{
			draw.DepthBufferGraph = ZQ_DRAWSCREEN_BACK;
			Draw_HardwareSelectDepthStencil();
		}
	}

	DetachPicture(record);
	for (int i = 0; i < 2; i++)
	{
		Mem_Free(record->OwnedBlock[i]);
		record->OwnedBlock[i] = NULL;
		record->OwnedBlockSize[i] = 0;
	}
	DropRestoreSource(graph);
	// The flag belongs to the caller and is written at the moment of deletion. It must stay valid
	// until then, or be taken off with SetGraphLostNotifyFlag(graph, NULL).
	if (record->LostFlag != NULL)
		*record->LostFlag = 1;
	return 0;
}

int Graph_DumpHandle(HandleHeader *header)
{
	const GraphRecord *record = (const GraphRecord *)header;
	const wchar_t *file = record->RestoreSource != NULL ? record->RestoreSource->FileName : NULL;
	Log_FormatW(L"Handle:0x%08x Size:%dx%d UsePos:%d,%d File:%s", header->Handle, record->Width, record->Height,
	            record->UseX, record->UseY, file != NULL ? file : L"None");
	return 0;
}

int Graph_KeepOnModeChange(HandleHeader *header)
{
	// The filter for Handle_DeleteAllOfType: a non-zero answer spares the graph. During
	// Graphics_TerminateSystem the KeepOnModeChange wish no longer counts, but KeepAlways does.
	const GraphRecord *record = (const GraphRecord *)header;
	if (record->KeepAlways)
		return 1;
	return record->KeepOnModeChange && !GraphicsSystem.Terminating ? 1 : 0;
}

int Graph_SetRestoreSourceFile(int32_t graph, const wchar_t *fileName, int mirror, int premultiplied,
                               int transColorOff, int32_t sourceGraph, int asyncFlag)
{
	Graph_SetRestoreSource(&GraphicsSystem.GraphCreate.NoRestoreSource, graph, fileName, NULL, NULL, NULL, NULL, 0,
	                       NULL, 0, NULL, NULL, mirror, premultiplied, transColorOff, sourceGraph, asyncFlag);
	return 0;
}

int SetGraphLostNotifyFlag(int32_t graph, int32_t *flag)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, 0);
	if (record == NULL)
		return -1;
	// The address is kept and written again when the graph is deleted. It is cleared at once so
	// that the caller can poll it from now on without preparing it.
	record->LostFlag = flag;
	if (flag != NULL)
		*flag = 0;
	return 0;
}

int SetGraphDeleteOnDeviceLost(int32_t graph, int flag)
{
	// Looked up without waiting, since the flag can be set on a graph that is still loading.
	// Graph_DeleteDeviceLostGraphs reads it.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	if (record == NULL)
		return -1;
	record->DeleteOnDeviceLost = flag != 0 ? 1 : 0;
	return 0;
}

namespace
{

// The fixed defaults both set-up initialisers share; the divided-graph
// array and its count are left as they are.
void ClearSetupParams(GraphSetupParams *setup)
{
	// Reads the old pointer before zeroing, so the record must have been zeroed or set up before
	// it comes here; Graph_GetWhiteTexture, for instance, clears its local one first. An
	// uninitialised record would carry a random pointer into FreeSetupHandles.
	int32_t *handles = setup->DividedHandles;
	int32_t count = setup->DividedCount;
	memset(setup, 0, sizeof(*setup));
	setup->DividedHandles = handles;
	setup->DividedCount = count;
	setup->TransparentColor = 0xFF00FF;
	setup->MipLevels = 1;
	setup->Reserved = 1;
	setup->NoAlphaCompanion = 1;
}

} // namespace

int Graph_InitSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel, int alphaTest)
{
	ClearSetupParams(setup);
	setup->ColorBits = colorBits;
	setup->AlphaTest = alphaTest;
	setup->AlphaChannel = alphaChannel;
	setup->Managed = 1;
	return 0;
}

int Graph_InitRenderTargetSetupParams(GraphSetupParams *setup, int colorBits, int alphaChannel)
{
	ClearSetupParams(setup);
	setup->ColorBits = colorBits;
	setup->AlphaChannel = alphaChannel;
	// Asked for as a render target: Graph_SetupFormatDesc then takes the alpha wish from
	// RenderTargetAlpha and ignores the alpha test, so both alpha fields are set alike.
	setup->RenderTarget = 1;
	setup->RenderTargetAlpha = alphaChannel;
	return 0;
}

int Graph_InitSetupParamsFromSettings(GraphSetupParams *setup)
{
	// Takes a snapshot of the global creation settings, so that a load still waiting in the queue
	// is not affected when the settings change. The record is overwritten without freeing what it
	// held; one that owns a divided-graph array must be emptied with FreeSetupHandles first.
	const GraphCreateSettings &s = GraphicsSystem.GraphCreate;
	memset(setup, 0, sizeof(*setup));
	setup->TransparentColor = GraphicsSystem.TransparentColor;
	setup->ColorBits = s.ColorBits;
	setup->BitsPerChannel = s.BitsPerChannel;
	setup->AlphaTest = s.AlphaTest;
	setup->AlphaChannel = s.AlphaChannel;
	setup->CubeMap = s.CubeMap;
	setup->BlendGraph = s.BlendGraph;
	setup->Managed = s.NotManaged ? 0 : 1;
	setup->PlatformFormat = s.PlatformFormat;
	setup->RenderTarget = s.RenderTarget;
	setup->RenderTargetAlpha = s.RenderTargetAlpha;
	setup->RenderTargetFloat = s.RenderTargetFloat;
	setup->RenderTargetDepth = s.RenderTargetNoDepth ? 0 : 1;
	setup->RenderTargetMipLevels = s.RenderTargetMipLevels;
	setup->RenderTargetChannels = s.RenderTargetChannels;
	setup->RenderTargetDepthBits = s.RenderTargetDepthBits;
	setup->MultiSampleCount = s.MultiSampleCount;
	setup->MultiSampleQuality = s.MultiSampleQuality;
	setup->MipLevels = s.MipLevels;
	setup->MaxTextureSize = s.MaxTextureSize;
	setup->Reserved = s.Reserved;
	setup->NoAlphaCompanion = s.NoAlphaCompanion;
	setup->NoPaletteTextures = s.NoPaletteTextures;
	setup->KeepOnModeChange = s.NoDeleteOnModeChange;
	setup->RequestedHandle = s.RequestedHandle;
	// The array is copied and belongs to the set-up record from here on. When memory runs out the
	// count stays 0, and the load goes on as if no handles had been requested.
	if (s.DividedHandles != NULL && s.DividedCount > 0)
	{
		uint32_t bytes = (uint32_t)s.DividedCount * 4;
		setup->DividedHandles = (int32_t *)Mem_Allocate(bytes, __FILE__, __LINE__);
		if (setup->DividedHandles == NULL)
			Log_FormatUtf16(L"分割画像グラフィックハンドル値指定用配列のメモリ %dbyte の確保に失敗しました", (int)bytes);
		else
		{
			memcpy(setup->DividedHandles, s.DividedHandles, bytes);
			setup->DividedCount = s.DividedCount;
		}
	}
	return 0;
}

int Graph_InitLoadParams(GraphLoadParams *load)
{
	const GraphCreateSettings &s = GraphicsSystem.GraphCreate;
	Image_InitLoadParams(&load->Image, 0);
	Movie_GetDefaultOpenParam(&load->Movie);
	Graph_InitSetupParamsFromSettings(&load->Setup);
	load->TransColorOff = s.TransColorOff;
	load->AlphaFromTransColor = s.AlphaFromTransColor;
	load->KeyFromTopLeft = s.KeyFromTopLeft;
	load->NoRestoreSource = s.NoRestoreSource;
	return 0;
}

int SetTransparentColor(int red, int green, int blue)
{
	// On an 8-bit screen the setting is ignored and still reported as success, whereas the getter
	// answers -1 there.
	if (Screen_GetColorBits() == 8)
		return 0;
	// Components are cut to their low 8 bits and not clamped: 256 becomes 0, unlike in
	// SetDrawBrightColor, where it becomes 255. The packed value is then handed to the three
	// places that keep a copy, namely the graphics core, the fonts and the image loader, so that
	// they agree.
	uint32_t color = (uint32_t)(red & 0xFF) << 16 | (uint32_t)(green & 0xFF) << 8 | (uint32_t)(blue & 0xFF);
	GraphicsSystem.TransparentColor = color;
	FontTransparentColor = color;
	Image_SetTransparentColor(color);
	return 0;
}

int GetTransparentColor(int *red, int *green, int *blue)
{
	if (Screen_GetColorBits() == 8)
		return -1;
	int r, g, b;
	SplitRgb(GraphicsSystem.TransparentColor, &r, &g, &b);
	if (red != NULL)
		*red = r;
	if (green != NULL)
		*green = g;
	if (blue != NULL)
		*blue = b;
	return 0;
}

int SetDeleteGraphsOnModeChange(int flag)
{
	GraphicsSystem.GraphCreate.NoDeleteOnModeChange = flag == 0 ? 1 : 0;
	return 0;
}

int GetDeleteGraphsOnModeChange(void)
{
	return GraphicsSystem.GraphCreate.NoDeleteOnModeChange ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Texture tiling and formats

namespace
{

// Indexed by the numbers Graph_TextureFormatIndexOf returns. Records 0 to 5, the palette formats,
// and record 23 stay zeroed and describe no colour layout.
struct TextureFormatTable
{
	ColorData Records[ZQ_TEXTURE_FORMAT_COUNT];
};

const TextureFormatTable &TextureFormats(void)
{
	// Built by the first call and constant afterwards. C++ guarantees that a static local is
	// initialised once even when two threads arrive together, so loading threads may call this
	// too.
	static const TextureFormatTable table = [] {
		TextureFormatTable t;
		memset(&t, 0, sizeof(t));
		ColorData *r = t.Records;
		Color_DefineFormat(&r[6], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
		Color_DefineFormat(&r[7], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
		Color_DefineFormat(&r[8], 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
		Color_DefineFormat(&r[9], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
		Color_DefineFormat(&r[10], 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
		r[11] = r[9];
		// Records 12 to 22 stand for block kinds 1 to 11. They copy the 32-bit format with alpha
		// and change the kind and the bits per pixel, where kind 1 takes 4 bits and the rest 8.
		for (int kind = 1; kind <= 11; kind++)
		{
			r[11 + kind] = r[9];
			r[11 + kind].FormatKind = (uint8_t)kind;
			r[11 + kind].BitsPerPixel = (uint8_t)(kind == 1 ? 4 : 8);
		}
		// 24-34: channel formats as count, bits per channel, float.
		const int channels[11][3] = {{4, 16, 0}, {4, 16, 1}, {4, 32, 1}, {1, 8, 0},  {1, 16, 0}, {1, 16, 1},
		                             {1, 32, 1}, {2, 8, 0},  {2, 16, 0}, {2, 16, 1}, {2, 32, 1}};
		for (int i = 0; i < 11; i++)
			Color_DefineFormat(&r[24 + i], 0, 0, 0, 0, 0, channels[i][0], channels[i][1], channels[i][2]);
		// The formats from 35 on are the render-target twins of earlier ones: 35, 36 and 37 repeat
		// 6, 7 and 9, and 38 to 48 repeat 24 to 34. Changing a record above therefore changes its
		// twin as well.
		r[35] = r[6];
		r[36] = r[7];
		r[37] = r[9];
		for (int i = 0; i < 11; i++)
			r[38 + i] = r[24 + i];
		return t;
	}();
	return table;
}

int DeviceMaxTextureSize(void)
{
	// The smaller of the two limits, because one maximum is used for splitting both axes.
	int width = GraphicsSystem.TextureMaxWidth, height = GraphicsSystem.TextureMaxHeight;
	return width < height ? width : height;
}

// One axis of a tile draw entry.
struct AxisPiece
{
	// InGraph counts from the graph's edge, InTile from the tile's edge, and Length is shared by
	// both. The integer and float forms describe the same piece; whichever the caller did not work
	// from is derived from the other.
	int32_t InGraph;
	int32_t InTile;
	int32_t Length;
	float InGraphF;
	float InTileF;
	float LengthF;
};

// Where the graph's range [useStart, useStart + useLength) meets the
// tile's [tileStart, tileStart + tileLength); the two overlap.
template <typename T>
void MeetAxis(T tileStart, T tileLength, T useStart, T useLength, T *inGraph, T *inTile, T *length)
{
	// An example with a tile covering 256 to 512. A graph using 200 to 500 starts before it, so
	// inTile is 0, inGraph is 56 and the length is 300 - 56 = 244. A graph using 300 to 400 starts
	// inside it, which gives inGraph 0, inTile 44 and the full length 100.
	if (useStart >= tileStart)
	{
		*inGraph = 0;
		*inTile = useStart - tileStart;
		*length = useStart + useLength > tileStart + tileLength ? tileLength - *inTile : useLength;
	}
	else
	{
		*inTile = 0;
		*inGraph = tileStart - useStart;
		*length = tileStart + tileLength <= useStart + useLength ? tileLength : useLength - *inGraph;
	}
}

void IntAxis(int32_t tileStart, int32_t tileLength, int32_t useStart, int32_t useLength, AxisPiece *piece)
{
	MeetAxis(tileStart, tileLength, useStart, useLength, &piece->InGraph, &piece->InTile, &piece->Length);
	piece->InGraphF = (float)piece->InGraph;
	piece->InTileF = (float)piece->InTile;
	piece->LengthF = (float)piece->Length;
}

void FloatAxis(int32_t tileStart, int32_t tileLength, float useStart, float useLength, AxisPiece *piece)
{
	MeetAxis((float)tileStart, (float)tileLength, useStart, useLength, &piece->InGraphF, &piece->InTileF,
	         &piece->LengthF);
	piece->InGraph = (int32_t)piece->InGraphF;
	piece->InTile = (int32_t)piece->InTileF;
	// The integer piece must reach every texel the float piece touches. With InTileF 10.5 and
	// LengthF 20.25 the piece starts at texel 10 and ends 20.75 texels later, so Length is rounded
	// up from 20 to 21. Remainders up to 0.01 count as rounding error, and the piece is not
	// allowed past the tile.
	float end = piece->LengthF + piece->InTileF - (float)piece->InTile;
	piece->Length = (int32_t)end;
	if (end - (float)piece->Length > 0.01f)
	{
		piece->Length++;
		if (piece->Length > tileLength - piece->InTile)
			piece->Length = tileLength - piece->InTile;
	}
}

bool Overlaps(float start, float length, float useStart, float useLength)
{
	// Ranges are half-open: a tile that ends at 256 does not meet a graph that starts there.
	return start < useStart + useLength && useStart < start + length;
}

} // namespace

int Graph_ListTextureTiles(int size, int32_t *list, int oneTexture, int powerOfTwo, int maxOverride, int blockFlag)
{
	(void)oneTexture;
	// Splits one axis of a picture into texture sizes and returns their number; list may be NULL
	// when the number is enough. -1 means a negative size, no known limit, or more pieces than an
	// axis may have. With blockFlag the smallest piece is 4, otherwise 1.
	const int64_t minimum = blockFlag ? 4 : 1;
	const int64_t maximum = maxOverride != 0 ? maxOverride : DeviceMaxTextureSize();
	if (size < 0 || maximum <= 0)
		return -1;
	int32_t tiles[ZQ_GRAPH_TILE_AXIS_MAX];
	int count = 0;
	int64_t rest = size;
	// True when a texture may have the picture's own size. Then a size within the limit takes a
	// single piece, rounded up to 4 for block formats, and the halving below is skipped.
	bool anySize = (!GraphicsSystem.TexturePow2 || GraphicsSystem.TextureNonPow2Conditional) && !powerOfTwo;

	if (anySize && rest <= maximum)
		tiles[count++] = (int32_t)(blockFlag ? RoundUp4(rest) : rest);
	else if (rest <= minimum)
		tiles[count++] = (int32_t)minimum;
	else
	{
		int64_t edge = maximum;
		while (edge > minimum && edge > rest)
			edge /= 2;
		// The largest halving of the maximum that does not exceed the size has been found. A size
		// of 256 fits it exactly; 300 stops at 256 as well and takes the next size up, so one
		// texture of 512 covers it.
		if (edge < maximum)
			tiles[count++] = (int32_t)(edge < rest ? edge * 2 : edge);
		else
		{
			// Sizes at or above the maximum are covered piece by piece. With a maximum of 1024, a
			// size of 2500 gives 1024 and 1024, leaving 452. The next piece is 256, leaving 196,
			// and since that is more than three quarters of 256 the piece is doubled to 512 and
			// the list ends at 1024, 1024, 512.
			for (;;)
			{
				if (count == ZQ_GRAPH_TILE_AXIS_MAX)
					return -1;
				tiles[count++] = (int32_t)edge;
				rest -= edge;
				if (rest <= 0)
					break;
				if (rest > edge * 3 / 4 && edge < maximum)
				{
					tiles[count - 1] = (int32_t)(edge * 2);
					break;
				}
				while (edge > rest && edge > minimum)
					edge /= 2;
			}
			// Two equal pieces at the end are joined into one when the limit allows it. This comes
			// up with the smallest size of block formats: a rest of 5 is covered by 4 and 4, which
			// become a single 8.
			if (count >= 2 && tiles[count - 1] == tiles[count - 2] && (int64_t)tiles[count - 1] * 2 <= maximum)
			{
				tiles[count - 2] *= 2;
				count--;
			}
		}
	}
	if (list != NULL)
		memcpy(list, tiles, sizeof(tiles[0]) * count);
	return count;
}

int Graph_LayoutTextureTiles(int width, int height, int maxOverride, int blockFlag, GraphTextureTile *tiles)
{
	// Lays out a grid from the splits of both axes, row by row. A square-only device then needs
	// the oblong textures cut up, and at the end the part of each texture that holds picture is
	// worked out. -1 means that one of the splits failed or that there would be too many tiles.
	int32_t xs[ZQ_GRAPH_TILE_AXIS_MAX], ys[ZQ_GRAPH_TILE_AXIS_MAX];
	int columns = Graph_ListTextureTiles(width, xs, 1, 0, maxOverride, blockFlag);
	int rows = Graph_ListTextureTiles(height, ys, 1, 0, maxOverride, blockFlag);
	if (columns < 0 || rows < 0 || columns * rows > ZQ_GRAPH_TILE_MAX)
		return -1;
	int count = 0;
	for (int j = 0, y = 0; j < rows; y += ys[j], j++)
		for (int i = 0, x = 0; i < columns; x += xs[i], i++)
			tiles[count++] = GraphTextureTile{NULL, x, y, 0, 0, xs[i], ys[j]};

	if (GraphicsSystem.TextureSquareOnly)
	{
		int listed = count;
		for (int k = 0; k < listed; k++)
		{
			int w = tiles[k].TextureWidth, h = tiles[k].TextureHeight;
			if (w == h || w <= 0 || h <= 0)
				continue;
			int side = w < h ? w : h;
			// An oblong texture becomes several squares of its shorter side. For a 300 x 200
			// picture the 512 x 256 texture turns into two of 256 x 256 at X 0 and 256. The first
			// square stays in its place in the list and the others are appended, which is why the
			// loop stops at the old count.
			int more = (w < h ? h / w : w / h) - 1;
			if (count + more > ZQ_GRAPH_TILE_MAX)
				return -1;
			tiles[k].TextureWidth = tiles[k].TextureHeight = side;
			for (int n = 1; n <= more; n++)
			{
				GraphTextureTile piece = tiles[k];
				if (w < h)
					piece.Y += side * n;
				else
					piece.X += side * n;
				tiles[count++] = piece;
			}
		}
	}
	for (int k = 0; k < count; k++)
	{
		// Tiles cut from a square split may lie wholly past the picture.
		int usedWidth = width - tiles[k].X, usedHeight = height - tiles[k].Y;
		// The texture may be larger than the picture's part in it. In the example of 300 pixels
		// over two squares, the used widths are 256 and 300 - 256 = 44.
		tiles[k].UsedWidth = usedWidth < 0 ? 0 : usedWidth < tiles[k].TextureWidth ? usedWidth : tiles[k].TextureWidth;
		tiles[k].UsedHeight =
		    usedHeight < 0 ? 0 : usedHeight < tiles[k].TextureHeight ? usedHeight : tiles[k].TextureHeight;
	}
	return count;
}

int Graph_SetupFormatDesc(GraphFormatDesc *desc, const GraphSetupParams *setup, int width, int height,
                          int alphaChannel, int palette, int paletteBits, int formatKind, int mipCount)
{
	// Reduces the creation parameters to the format that will really be made, settling wishes that
	// exclude one another. In hardware a blend graph wins over a render target, a render target
	// over a palette, and alpha over the alpha test; in software most of these fields are reset to
	// fixed values.
	memset(desc, 0, sizeof(*desc));
	desc->Hardware = GraphicsSystem.HardwareRendering ? 1 : 0;
	desc->Managed = (uint8_t)setup->Managed;
	desc->Cube = (uint8_t)setup->CubeMap;
	desc->MoviePicture = (uint8_t)setup->MoviePicture;
	desc->PlatformFormat = (uint32_t)setup->PlatformFormat;
	desc->BlockKind = (uint8_t)formatKind;

	// -1 leaves the number of levels to the set-up record, and -1 there asks for the full chain
	// down to 1 x 1: 256 x 64 takes eight halvings and so has 9 levels. The number is clamped
	// because it is stored in a byte.
	int levels = mipCount;
	if (levels == -1)
	{
		if (setup->MipLevels == -1)
		{
			levels = 1;
			for (int w = width, h = height; w > 1 || h > 1; levels++)
			{
				w = w / 2 < 1 ? 1 : w / 2;
				h = h / 2 < 1 ? 1 : h / 2;
			}
		}
		else
			levels = setup->MipLevels == 0 ? 1 : setup->MipLevels;
	}
	desc->MipLevels = (uint8_t)(levels < 0 ? 0 : levels > 255 ? 255 : levels);

	if (setup->RenderTarget)
	{
		desc->RenderTarget = 1;
		// Targets take alpha from their own setting and not from the image. Multi-level targets
		// get their real level count further down, in the hardware branch; the 1 here is a
		// starting value.
		desc->AlphaChannel = (uint8_t)setup->RenderTargetAlpha;
		desc->MipLevels = 1;
		desc->AlphaTest = 0;
		desc->BlendGraph = 0;
		desc->Managed = 0;
	}
	else
	{
		desc->RenderTarget = 0;
		desc->AlphaChannel = (uint8_t)alphaChannel;
		desc->AlphaTest = (uint8_t)setup->AlphaTest;
		desc->BlendGraph = (uint8_t)setup->BlendGraph;
	}

	if (desc->Hardware)
	{
		// 0 colour bits means free choice: 32 when alpha was requested, otherwise as many as the
		// screen has.
		desc->ColorBits = (uint8_t)(setup->ColorBits != 0 ? setup->ColorBits
		                                                  : alphaChannel == 1 ? 32 : Screen_GetColorBits());
		desc->ChannelCount = (uint8_t)setup->ChannelCount;
		desc->BitsPerChannel = (uint8_t)(setup->ChannelCount >= 1 ? setup->BitsPerChannel : 0);
		desc->FloatPixels = (uint8_t)setup->FloatPixels;
		desc->Software = 0;
		if (desc->AlphaChannel)
			desc->AlphaTest = 0;
		// Blend graphs have a fixed format, so the wishes handled so far are overwritten and the
		// render-target flag is withdrawn. The order of these branches is what gives them their
		// priority.
		if (desc->BlendGraph)
		{
			desc->ColorBits = 32;
			desc->AlphaTest = 0;
			desc->AlphaChannel = 1;
			desc->RenderTarget = 0;
		}
		else if (desc->RenderTarget)
		{
			desc->MipLevels = (uint8_t)(setup->RenderTargetMipLevels < 1 ? 1 : setup->RenderTargetMipLevels);
			desc->ChannelCount = (uint8_t)setup->RenderTargetChannels;
			desc->BitsPerChannel = (uint8_t)setup->BitsPerChannel;
			desc->FloatPixels = (uint8_t)setup->RenderTargetFloat;
			desc->MultiSampleCount = (uint8_t)setup->MultiSampleCount;
			desc->MultiSampleQuality = (uint8_t)setup->MultiSampleQuality;
		}
		else if (palette)
			desc->ColorBits = (uint8_t)(paletteBits == 4 ? 4 : 8);
	}
	else
	{
		// The software renderer has one level, no blocks and no cube maps, so these are cleared
		// whatever was asked for. RenderTarget becomes 1 for each graph that is no blend graph,
		// which is what lets DrawTargetGraph accept ordinary software graphs as draw screens.
		desc->BlockKind = 0;
		desc->ColorBits = (uint8_t)(setup->ColorBits != 0 ? setup->ColorBits : Screen_GetColorBits());
		desc->Palette = (uint8_t)(palette ? 1 : 0);
		desc->ChannelCount = desc->BitsPerChannel = desc->AlphaTest = desc->FloatPixels = 0;
		desc->Software = 1;
		desc->Managed = 0;
		desc->Cube = 0;
		desc->RenderTarget = desc->BlendGraph ? 0 : 1;
		desc->MipLevels = 0;
		desc->MultiSampleCount = desc->MultiSampleQuality = 0;
	}
	return 0;
}

int Graph_CreateOrigForImage(GraphSetupParams *setup, int32_t graph, const BaseImageRecord *image,
                             const BaseImageRecord *alphaImage, int useFlag, int asyncFlag)
{
	(void)useFlag;
	// Derives the format of a new picture from the image that will fill it: palette use, channel
	// layout, alpha and mip levels. No pixels are moved; Graph_CreateFromImages transfers them
	// afterwards.
	if (!GraphicsSystem.Started || image == NULL)
		return -1;
	WaitWhileInactive(asyncFlag);
	if (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height))
		return -1;
	setup->CubeMap = image->CubeFaces == 6 ? 1 : 0;

	const ColorData &color = image->Color;
	int palette = 0, paletteBits = 0;
	// One byte per pixel together with 8-8-8 masks marks an image whose masks describe its palette
	// entries. The palette is kept when the caller has not switched that off and no separate alpha
	// image comes along, and in software also requires a palette without alpha.
	if (color.FormatKind == 0 && color.ChannelCount == 0 && color.BytesPerPixel == 1 && color.RMask == 0xFF0000 &&
	    color.GMask == 0xFF00 && color.BMask == 0xFF && (GraphicsSystem.HardwareRendering || color.AMask == 0) &&
	    alphaImage == NULL && setup->NoPaletteTextures == 0)
	{
		palette = 1;
		paletteBits = 8;
	}

	// Channel details of the image go into a copy, so the caller's record stays usable for another
	// image. The copy's DividedHandles pointer is the caller's and is not freed here.
	GraphSetupParams own = *setup;
	if (color.ChannelCount != 0 && color.BitsPerChannel != 0)
	{
		own.BitsPerChannel = color.BitsPerChannel;
		if (own.RenderTarget)
		{
			own.RenderTargetChannels = color.ChannelCount;
			own.RenderTargetFloat = color.FloatFlag;
		}
		else
		{
			own.ChannelCount = color.ChannelCount;
			own.FloatPixels = color.FloatFlag;
		}
	}
	// For channel formats the fourth channel is the alpha; for masked formats a non-zero alpha
	// width tells. A separate alpha image forces alpha in either case. An image without a level
	// count passes -1, which leaves the levels to the set-up record.
	int imageAlpha = color.ChannelCount != 0 ? color.ChannelCount >= 4 : color.AWidth != 0;
	return Graph_CreateOrig(&own, graph, image->Width, image->Height, imageAlpha || alphaImage != NULL ? 1 : 0,
	                        palette, paletteBits, color.FormatKind, image->LevelCount != 0 ? image->LevelCount : -1,
	                        asyncFlag);
}

int Graph_TextureFormatIndexOf(const GraphFormatDesc *desc)
{
	// Turns a format into the index used by TextureFormats. The tests go from the most special to
	// the most general, and the first that fits decides: block kinds, one or two channels,
	// palettes, render targets, floats, wide channels, alpha, alpha test.
	int kind = desc->BlockKind, bits = desc->ColorBits, bpc = desc->BitsPerChannel;
	bool target = desc->RenderTarget != 0, floats = desc->FloatPixels != 0;
	if (kind >= 1 && kind <= 11)
		return 11 + kind;
	if (desc->ChannelCount == 1 || desc->ChannelCount == 2)
	{
		// One or two channels: bits per channel decide, or the colour bits
		// over the channels.
		int two = desc->ChannelCount == 2 ? 1 : 0;
		// An example: a render target with two 16-bit float channels has base 41 + 4 = 45, plus 2
		// for float, plus 0 for less than 32 bits, which makes 47. That is the twin of record 33,
		// two channels of 16 bits in float. Without bits per channel, 32 colour bits over two
		// channels count as 16.
		int64_t value = bpc != 0 ? bpc : bits >> two;
		int base = (target ? 41 : 27) + 4 * two;
		if (floats)
			return base + 2 + (value < 32 ? 0 : 1);
		return base + (value < 16 ? 0 : 1);
	}
	bool alpha = desc->AlphaChannel != 0, alphaTest = desc->AlphaTest != 0;
	if (bits == 4)
		return alpha ? 2 : alphaTest ? 4 : 0;
	if (bits == 8)
		return alpha ? 3 : alphaTest ? 5 : 1;
	// Decides between the narrower and the wider four-channel float format. Bits per channel
	// decide when given; otherwise fewer than 128 bits for the whole pixel counts as narrow.
	bool narrowFloat = bpc != 0 ? bpc < 32 : bits < 128;
	if (target)
	{
		if (floats)
			return narrowFloat ? 39 : 40;
		if (bpc > 8)
			return 38;
		if (alpha || alphaTest)
			return 37;
		return bits == 16 ? 35 : 36;
	}
	if (floats)
		return narrowFloat ? 25 : 26;
	if (bpc > 8)
		return 24;
	if (alpha)
		return bits == 16 ? 8 : 9;
	if (alphaTest)
		return bits == 16 ? 10 : 11;
	return bits == 16 ? 6 : 7;
}

const ColorData *Graph_GetTextureFormatColorData(int index)
{
	if (index < 0 || index >= ZQ_TEXTURE_FORMAT_COUNT)
		return NULL;
	return &TextureFormats().Records[index];
}

const ColorData *GetTextureColorFormat(int alphaChannel, int alphaTest, int bits32, int renderTarget)
{
	// Builds a minimal description and sends it through the same index function as real graphs, so
	// the answer matches what a graph with these properties gets. Alpha with 32 bits and no target
	// gives index 9; as a render target it gives 37.
	GraphFormatDesc desc;
	memset(&desc, 0, sizeof(desc));
	desc.AlphaChannel = (uint8_t)(alphaChannel != 0);
	desc.AlphaTest = (uint8_t)(alphaTest != 0);
	desc.ColorBits = (uint8_t)(bits32 ? 32 : 16);
	desc.RenderTarget = (uint8_t)(renderTarget != 0);
	return Graph_GetTextureFormatColorData(Graph_TextureFormatIndexOf(&desc));
}

int Graph_BuildTileDrawInfo(int32_t graph, int floatFlag, int asyncFlag)
{
	// Works out how the graph is drawn from its picture. In software that is a view of the
	// picture's image; in hardware it is one entry for each texture tile the graph touches, with
	// positions and texture coordinates ready to use. Has to run again whenever the graph's place
	// or size in the picture changes.
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	const GraphOrigRecord *orig = record->Orig;
	if (!orig->Format.Hardware)
		return MemImg_DeriveSubImage(&record->Draw.Image, &orig->Image, record->UseX, record->UseY, record->Width,
		                             record->Height) < 0
		           ? -1
		           : 0;

	float useX = floatFlag ? record->UseXF : (float)record->UseX;
	float useY = floatFlag ? record->UseYF : (float)record->UseY;
	float useWidth = floatFlag ? record->WidthF : (float)record->Width;
	float useHeight = floatFlag ? record->HeightF : (float)record->Height;
	int marked[ZQ_GRAPH_TILE_MAX];
	int count = 0;
	for (int i = 0; i < orig->Hard.TileCount && i < ZQ_GRAPH_TILE_MAX; i++)
	{
		const GraphTextureTile &tile = orig->Hard.Tiles[i];
		// Integer graphs are compared in 64-bit integers, as floats could no longer tell
		// neighbouring pixels apart in very large coordinates. Float graphs use the half-open test
		// of Overlaps.
		bool meets = floatFlag ? Overlaps((float)tile.X, (float)tile.UsedWidth, useX, useWidth) &&
		                             Overlaps((float)tile.Y, (float)tile.UsedHeight, useY, useHeight)
		                       : (int64_t)tile.X < (int64_t)record->UseX + record->Width &&
		                             record->UseX < (int64_t)tile.X + tile.UsedWidth &&
		                             (int64_t)tile.Y < (int64_t)record->UseY + record->Height &&
		                             record->UseY < (int64_t)tile.Y + tile.UsedHeight;
		if (meets)
			marked[count++] = i;
	}
	if (count == 0)
	{
		Log_AddTextUtf16(L"テクスチャ描画情報の作成に失敗しました\n");
		return -1;
	}
	// A few entries fit into the record itself. A graph over more tiles needs a longer record,
	// which is enlarged just once, as a size that is already sufficient is kept. orig stays valid
	// across the move because it is an allocation of its own.
	if (count > ZQ_GRAPH_TILE_DRAW_INLINE)
	{
		int needed = (int)(sizeof(GraphRecord) + sizeof(GraphTileDrawInfo) * (count - ZQ_GRAPH_TILE_DRAW_INLINE));
		if (record->Header.RecordSize < needed)
		{
			if (Handle_ResizeRecord(graph, needed) < 0)
			{
				Log_AddTextUtf16(L"画像描画情報格納用メモリの確保に失敗しました\n");
				return -1;
			}
			// The record may have moved.
			record = Graph_RecordFromHandle(graph, 1);
		}
	}
	record->Draw.Tiles.Count = count;
	GraphTileDrawInfo *entries = record->Draw.Tiles.Entries;
	float slope = record->HeightF / record->WidthF;
	for (int k = 0; k < count; k++)
	{
		GraphTextureTile *tile = &orig->Hard.Tiles[marked[k]];
		AxisPiece px, py;
		if (floatFlag)
		{
			FloatAxis(tile->X, tile->UsedWidth, record->UseXF, record->WidthF, &px);
			FloatAxis(tile->Y, tile->UsedHeight, record->UseYF, record->HeightF, &py);
		}
		else
		{
			IntAxis(tile->X, tile->UsedWidth, record->UseX, record->Width, &px);
			IntAxis(tile->Y, tile->UsedHeight, record->UseY, record->Height, &py);
		}
		GraphTileDrawInfo &entry = entries[k];
		entry.GraphX = px.InGraph;
		entry.GraphY = py.InGraph;
		entry.GraphXF = px.InGraphF;
		entry.GraphYF = py.InGraphF;
		entry.TileX = px.InTile;
		entry.TileY = py.InTile;
		entry.TileXF = px.InTileF;
		entry.TileYF = py.InTileF;
		entry.Width = px.Length;
		entry.Height = py.Length;
		entry.WidthF = px.LengthF;
		entry.HeightF = py.LengthF;
		float textureWidth = (float)tile->TextureWidth, textureHeight = (float)tile->TextureHeight;
		// Bit 0 of v means the right edge and bit 1 the bottom edge, so the order is top left, top
		// right, bottom left, bottom right. Positions are relative to the graph, texture
		// coordinates to the tile's full texture, including the part no picture covers.
		for (int v = 0; v < 4; v++)
		{
			float right = (v & 1) ? px.LengthF : 0.0f, down = (v & 2) ? py.LengthF : 0.0f;
			GraphTileVertex &vertex = entry.Vertices[v];
			vertex.X = px.InGraphF + right;
			vertex.Y = py.InGraphF + down;
			vertex.U = (px.InTileF + right) / textureWidth;
			vertex.V = (py.InTileF + down) / textureHeight;
			// 1 for corners on or above the line from the graph's bottom left to its top right.
			// For a graph of 100 x 50 the corner (100, 0) gives 0 <= 0 and counts, while (100, 50)
			// gives 50 <= 0 and does not.
			entry.OnAntiDiagonal[v] = vertex.Y <= record->HeightF - vertex.X * slope ? 1 : 0;
		}
		entry.Tile = tile;
	}
	return 0;
}

int Graph_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight)
{
	// Halves rounding down, with 1 as the smallest size: 200 x 50 at level 3 is 25 x 6. Level 0
	// and negative levels return the size unchanged.
	for (int i = 0; i < level; i++)
	{
		width = width / 2 < 1 ? 1 : width / 2;
		height = height / 2 < 1 ? 1 : height / 2;
	}
	if (outWidth != NULL)
		*outWidth = width;
	if (outHeight != NULL)
		*outHeight = height;
	return 0;
}

int IsGraphMultiSampleTarget(int32_t graph)
{
	const GraphRecord *record = PictureGraph(graph, 0);
	return record != NULL && record->Orig->Format.Hardware && record->Orig->Format.MultiSampleCount != 0 ? 1 : 0;
}

int GetGraphTextureExtent(int32_t graph, int *width, int *height)
{
	return ReportExtent(graph, true, width, height);
}

// ---------------------------------------------------------------------------
// Image transfer into graphs

namespace
{

// A block-format image addresses whole 4 x 4 blocks.
bool IsBlockFormat(const BaseImageRecord *image)
{
	return image->Color.FormatKind >= 1 && image->Color.FormatKind <= 7;
}

void RoundSizeToBlocks(BaseImageRecord *image)
{
	// Changes the record and not the pixels. A 5 x 5 block image really stores 8 x 8 texels, and
	// this makes the later bounds checks work on the stored size. It is applied to local copies of
	// the caller's image.
	if (IsBlockFormat(image))
	{
		image->Width = (int32_t)RoundUp4(image->Width);
		image->Height = (int32_t)RoundUp4(image->Height);
	}
}

// The rectangle (left, top, width x height) lies inside the image.
bool InsideImage(const BaseImageRecord *image, int64_t left, int64_t top, int64_t width, int64_t height)
{
	return left >= 0 && top >= 0 && left + width <= image->Width && top + height <= image->Height;
}

// The palette index of the transparent-colour setting in a palette
// picture, or 0.
uint32_t PaletteTransparentIndex(const MemImgBase *base)
{
	// Needed because a palette picture can express its transparent colour just as an index, and
	// that depends on the palette that arrived. The comparison leaves out the bits above the
	// colour. The first matching entry wins, and 0 is also the answer when none matches.
	int red, green, blue;
	SplitRgb(GraphicsSystem.TransparentColor, &red, &green, &blue);
	bool wide = base->PixelKind == ZQ_MEMIMG_KIND_XRGB8;
	uint32_t key = Color_EncodePixel(MemImg_GetKindColorData(base->PixelKind, 0, 0), red, green, blue, 255);
	uint32_t mask = wide ? 0xFFFFFF : 0xFFFF;
	for (uint32_t i = 0; i < 256; i++)
	{
		uint32_t entry = wide ? ((const uint32_t *)base->Palette)[i] : ((const uint16_t *)base->Palette)[i];
		if ((entry & mask) == (key & mask))
			return i;
	}
	return 0;
}

int32_t SaturatedAdd(int32_t a, int32_t b)
{
	// Lets a rectangle be made from a position and a size without wrapping. A right edge that
	// would pass the range stops at INT32_MAX, and the clipping in Graph_TransferImageRectCore
	// cuts it down afterwards.
	int64_t sum = (int64_t)a + b;
	return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

// One axis of a transfer clipped to a piece.
bool ClipAxis(int64_t pieceStart, int64_t pieceLength, int64_t tileOffset, int64_t origin, int64_t at,
              int64_t length, LONG *textureStart, LONG *textureEnd, LONG *sourceStart, LONG *sourceEnd, int round)
{
	// Finds the overlap of a transfer with one piece and gives it in two coordinate systems. With
	// a piece of length 44 at 256, a transfer of length 100 landing at 200 and an image origin of
	// 10, the texture range is 0 to 44 and the source range 66 to 110. Both ranges are equally
	// long. false means the two do not meet.
	if (at >= pieceStart + pieceLength || at + length <= pieceStart)
		return false;
	int64_t t0, t1, s0, s1;
	if (at < pieceStart)
	{
		t0 = 0;
		s0 = pieceStart - at;
	}
	else
	{
		t0 = at - pieceStart;
		s0 = 0;
	}
	if (pieceStart + pieceLength < at + length)
	{
		t1 = pieceLength;
		s1 = pieceStart + pieceLength - at;
	}
	else
	{
		t1 = at + length - pieceStart;
		s1 = length;
	}
	// The sums are formed in 64 bits and narrowed at the end. Rounding up to 4 applies to starts
	// and ends alike, so block transfers keep whole blocks.
	int64_t values[4] = {t0 + tileOffset, t1 + tileOffset, s0 + origin, s1 + origin};
	LONG *outs[4] = {textureStart, textureEnd, sourceStart, sourceEnd};
	for (int i = 0; i < 4; i++)
		*outs[i] = (LONG)(round ? RoundUp4(values[i]) : values[i]);
	return true;
}

} // namespace

int Graph_TransferImageRectCore(const RECT *rect, int destX, int destY, int32_t graph,
                                const BaseImageRecord *image, const BaseImageRecord *alphaImage, int blendGraph,
                                int useTransColor, int wholePicture, int asyncFlag)
{
	// The one way by which image pixels reach a graph. It checks and clips the rectangle, decodes
	// block formats the picture cannot take, and then writes in software or hands the part to the
	// device. With wholePicture the destination is the shared picture, otherwise just the graph's
	// part of it.
	if (!GraphicsSystem.Started || rect == NULL || image == NULL)
		return -1;
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	GraphOrigRecord *orig = record->Orig;

	// Works on copies of the two records, since the rounding and decoding below change size,
	// format and pixel pointer, and the caller's images must come back unchanged.
	BaseImageRecord source = *image, alpha;
	bool withAlpha = alphaImage != NULL && alphaImage->Pixels != NULL;
	if (withAlpha)
		alpha = *alphaImage;
	RoundSizeToBlocks(&source);
	if (withAlpha)
		RoundSizeToBlocks(&alpha);
	// A cube image needs a cube picture and the reverse; mixing the two is refused before anything
	// is written.
	if ((source.CubeFaces == 6) != (orig->Format.Cube != 0))
		return -1;

	int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
	if (IsBlockFormat(&source))
	{
		left = RoundUp4(left);
		top = RoundUp4(top);
		right = RoundUp4(right);
		bottom = RoundUp4(bottom);
	}
	int64_t width = right - left, height = bottom - top;
	// An empty rectangle is success with nothing to do, while one that misses the graph or leaves
	// the image is an error further down.
	if (width < 1 || height < 1)
		return 0;

	// Only the part that lands inside the graph (or the picture) is read;
	// it must lie inside the image.
	int64_t roomX = wholePicture ? orig->Width : record->Width, roomY = wholePicture ? orig->Height : record->Height;
	// Cut to the room right of and below the destination: with a graph 64 wide and destX 50, a
	// width of 32 becomes 14. A destination beyond the edge leaves no width at all and is refused
	// by the test that follows.
	if (width > roomX - destX)
		width = roomX - destX;
	if (height > roomY - destY)
		height = roomY - destY;
	if (destX < 0 || destY < 0 || width < 1 || height < 1 || !InsideImage(&source, left, top, width, height) ||
	    (withAlpha && !InsideImage(&alpha, left, top, width, height)))
		return -1;

	int convert = 0, convertAlpha = 0;
	if (!orig->Format.Hardware)
	{
		convert = IsBlockFormat(&source);
		convertAlpha = withAlpha && IsBlockFormat(&alpha);
	}
	else
		Graph_HardwareCheckImageNeedsConvert(orig, source.Color.FormatKind, &convert,
		                                     withAlpha ? alpha.Color.FormatKind : -1, &convertAlpha);
	bool decoded = false, decodedAlpha = false;
	int result = 0;
	if (convert)
	{
		// The pixel pointer tells whether decoding made new memory. Then it has to be released at
		// the end; otherwise the pixels are still the caller's and must be left alone. Success is
		// judged by the format kind, which is 0 after a complete decode.
		decoded = Image_DecodeBlockCompressed(&source, 0) == 0 && source.Pixels != image->Pixels;
		result = source.Color.FormatKind == 0 ? 0 : -1;
	}
	if (result == 0 && withAlpha && convertAlpha)
	{
		decodedAlpha = Image_DecodeBlockCompressed(&alpha, 0) == 0 && alpha.Pixels != alphaImage->Pixels;
		result = alpha.Color.FormatKind == 0 ? 0 : -1;
	}
	if (result < 0)
		Log_AddTextUtf16(L"標準イメージ用のメモリ確保に失敗しました\n");
	else if (!orig->Format.Hardware)
	{
		// The write goes to the picture's image and not to the graph's view, so the graph's offset
		// has to be added here, except when the whole picture is the destination.
		int64_t x = destX, y = destY;
		if (!wholePicture)
		{
			x += record->UseX;
			y += record->UseY;
		}
		result = MemImg_BltFromBaseImage(&source, withAlpha ? &alpha : NULL, &orig->Image, (int)left, (int)top,
		                                 (int)width, (int)height, (int)x, (int)y, useTransColor) < 0
		             ? -1
		             : 0;
		// The transfer may have brought another palette, in which the transparent colour can sit
		// at a different index, so the index is looked up again after each write.
		if (result == 0 && orig->Image.Base->UsePalette && orig->Image.Base->Palette != NULL)
			orig->Image.Base->TransColor = PaletteTransparentIndex(orig->Image.Base);
	}
	else
	{
		RECT cut = {(LONG)left, (LONG)top, (LONG)(left + width), (LONG)(top + height)};
		result = Graph_HardwareBltImageToGraph(&cut, destX, destY, graph, &source, withAlpha ? &alpha : NULL,
		                                       blendGraph, useTransColor, wholePicture, asyncFlag) < 0
		             ? -1
		             : 0;
	}
	if (decoded)
		Image_Release(&source);
	if (decodedAlpha)
		Image_Release(&alpha);
	return result;
}

int TransferBaseImageToGraph(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int x, int y,
                             int32_t graph, int useTransColor, int asyncFlag)
{
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL || image == NULL)
		return -1;
	// Remembers which part of the image the graph shows. Graph_RestoreAll passes these values back
	// to this function after a device loss, so the same part is loaded again.
	record->SourceX = x;
	record->SourceY = y;
	record->SourceXF = (float)x;
	record->SourceYF = (float)y;
	RECT rect = {x, y, SaturatedAdd(x, image->Width), SaturatedAdd(y, image->Height)};
	return Graph_TransferImageRectCore(&rect, 0, 0, graph, image, alphaImage, record->Orig->Format.BlendGraph,
	                                   useTransColor, 0, asyncFlag);
}

int TransferBaseImageRectToGraph(const BaseImageRecord *image, const BaseImageRecord *alphaImage,
                                 const RECT *rect, int destX, int destY, int32_t graph, int useTransColor,
                                 int asyncFlag)
{
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL || rect == NULL)
		return -1;
	// The image position that falls on the graph's own top left corner: a rectangle starting at 40
	// and placed at 10 gives 30. A restore from the full image then puts the pixels back where
	// they were.
	record->SourceX = SaturatedAdd(rect->left, -destX);
	record->SourceY = SaturatedAdd(rect->top, -destY);
	record->SourceXF = (float)record->SourceX;
	record->SourceYF = (float)record->SourceY;
	return Graph_TransferImageRectCore(rect, destX, destY, graph, image, alphaImage,
	                                   record->Orig->Format.BlendGraph, useTransColor, 0, asyncFlag);
}

namespace
{

// The image and alpha image of a transfer: the caller's, or its bitmaps
// described as images.
int TransferSources(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap, int bitmapFlag,
                    const BaseImageRecord **image, const BaseImageRecord **alphaImage, BaseImageRecord *bitmapImage,
                    BaseImageRecord *bitmapAlpha)
{
	// With bitmaps the caller's image pointers are redirected to the two records given, which
	// therefore have to live as long as the pointers are used. Without the bitmap flag the
	// pointers stay as they are.
	if (!bitmapFlag)
		return 0;
	if (DescribeBitmap(bitmapColor, bitmap, bitmapImage) < 0)
		return -1;
	*image = bitmapImage;
	*alphaImage = NULL;
	if (alphaBitmap != NULL)
	{
		if (DescribeBitmap(bitmapColor, alphaBitmap, bitmapAlpha) < 0)
			return -1;
		*alphaImage = bitmapAlpha;
	}
	return 0;
}

} // namespace

int TransferBitmapOrBaseImageToGraph(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                                     int bitmapFlag, const BaseImageRecord *image,
                                     const BaseImageRecord *alphaImage, int x, int y, int32_t graph)
{
	// Transfers first and records the restore source afterwards, so a failed transfer leaves the
	// graph with its old source. The source may be a bitmap or an image, whose pixels are copied
	// for the purpose.
	BaseImageRecord bitmapImage, bitmapAlpha;
	const GraphCreateSettings &settings = GraphicsSystem.GraphCreate;
	if (TransferSources(bitmapColor, bitmap, alphaBitmap, bitmapFlag, &image, &alphaImage, &bitmapImage,
	                    &bitmapAlpha) < 0 ||
	    TransferBaseImageToGraph(image, alphaImage, x, y, graph, settings.TransColorOff ? 0 : 1, 0) < 0)
		return -1;
	if (bitmapFlag)
		Graph_SetRestoreSource(&settings.NoRestoreSource, graph, NULL, bitmapColor, bitmap, alphaBitmap, NULL, 0,
		                       NULL, 0, NULL, NULL, 0, 0, settings.TransColorOff, -1, 0);
	else
		Graph_SetRestoreSource(&settings.NoRestoreSource, graph, NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, image,
		                       alphaImage, 0, 0, settings.TransColorOff, -1, 0);
	return 0;
}

int TransferBitmapOrBaseImageRectToGraph(const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                                         int bitmapFlag, const BaseImageRecord *image,
                                         const BaseImageRecord *alphaImage, const RECT *rect, int destX,
                                         int destY, int32_t graph)
{
	// Writes a part of the graph and leaves its restore source as it was, unlike the function for
	// whole images. After a device loss the graph comes back with the contents of that source.
	BaseImageRecord bitmapImage, bitmapAlpha;
	if (TransferSources(bitmapColor, bitmap, alphaBitmap, bitmapFlag, &image, &alphaImage, &bitmapImage,
	                    &bitmapAlpha) < 0)
		return -1;
	return TransferBaseImageRectToGraph(image, alphaImage, rect, destX, destY, graph,
	                                    GraphicsSystem.GraphCreate.TransColorOff ? 0 : 1, 0);
}

int TransferDividedImageToGraphs(const BaseImageRecord *image, const BaseImageRecord *alphaImage, int count,
                                 int columns, int rows, int columnStep, float columnStepF, int rowStep,
                                 float rowStepF, const int32_t *handles, int mirror, int useTransColor,
                                 int asyncFlag)
{
	// Fills graphs cut from one image in a regular grid, counted row by row. Asking for more
	// pieces than columns x rows is refused.
	if (!GraphicsSystem.Started || handles == NULL || count <= 0 || columns <= 0 || rows <= 0 ||
	    count > (int64_t)columns * rows)
		return -1;
	// Every graph is checked before any is written to.
	for (int i = 0; i < count; i++)
		if (PictureGraph(handles[i], asyncFlag) == NULL)
			return -1;
	const GraphOrigRecord *first = NULL;
	int sharing = 0;
	for (int i = 0; i < count; i++)
	{
		GraphRecord *record = PictureGraph(handles[i], 1);
		if (record == NULL)
			return -1;
		// With mirror the columns run backwards, since the image has been flipped as a whole: of 4
		// columns, piece 1 takes column 2. The rows keep their order.
		int column = i % columns, row = i / columns;
		if (mirror)
			column = columns - 1 - column;
		record->SourceX = (int32_t)((int64_t)column * columnStep);
		record->SourceY = (int32_t)((int64_t)row * rowStep);
		record->SourceXF = (float)column * columnStepF;
		record->SourceYF = (float)row * rowStepF;
		if (i == 0)
			first = record->Orig;
		if (record->Orig == first)
			sharing++;
	}
	// When the graphs all show the same picture, it is written once as a whole. Writing it piece
	// by piece would do the same work in many small transfers and leave out pixels between the
	// pieces.
	if (sharing == count)
	{
		RECT whole = {0, 0, first->Width, first->Height};
		return Graph_TransferImageRectCore(&whole, 0, 0, handles[0], image, alphaImage, first->Format.BlendGraph,
		                                   useTransColor, 1, asyncFlag) < 0
		           ? -1
		           : 0;
	}
	// Graphs with pictures of their own are written one at a time. One failure makes the result -1
	// but does not stop the others, so a caller that gets -1 may find some graphs already changed.
	int result = 0;
	for (int i = 0; i < count; i++)
	{
		const GraphRecord *record = PictureGraph(handles[i], 1);
		RECT rect = {record->SourceX, record->SourceY, SaturatedAdd(record->SourceX, record->Width),
		             SaturatedAdd(record->SourceY, record->Height)};
		if (Graph_TransferImageRectCore(&rect, 0, 0, handles[i], image, alphaImage, record->Orig->Format.BlendGraph,
		                                useTransColor, 0, asyncFlag) < 0)
			result = -1;
	}
	return result;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int32_t graph)
{
	const GraphRecord *record = PictureGraph(graph, 0);
	// The graph must have exactly the size of the rectangle; nothing is scaled or cut. Computed in
	// 64 bits so that extreme corners cannot produce a matching size by wrapping.
	if (record == NULL || record->Width != (int64_t)x2 - x1 || record->Height != (int64_t)y2 - y1)
		return -1;
	const DrawSettings &draw = GraphicsSystem.Draw;
	return Graph_CopyScreenRectToGraph(draw.RenderTargets[0], draw.RenderTargetSurfaces[0], draw.RenderTargetMips[0],
	                                   x1, y1, x2, y2, 0, 0, graph);
}

int Graph_CopyScreenRectToGraph(int32_t source, int surface, int mip, int x1, int y1, int x2, int y2, int destX,
                                int destY, int32_t graph)
{
	if (PictureGraph(graph, 0) == NULL)
		return -1;
	// NULL stands for the screen, whose size and image are then used. Looking up the source may
	// wait for its load, during which records can move, so the destination is fetched after it and
	// without another wait.
	GraphRecord *from = PictureGraph(source, 0);
	GraphRecord *dest = PictureGraph(graph, 1);
	if (dest == NULL)
		return -1;
	int64_t sourceWidth = from != NULL ? from->Width : GraphicsSystem.Draw.DrawScreenWidth;
	int64_t sourceHeight = from != NULL ? from->Height : GraphicsSystem.Draw.DrawScreenHeight;
	if (x1 < 0 || x1 >= x2 || x2 > sourceWidth || y1 < 0 || y1 >= y2 || y2 > sourceHeight || destX < 0 ||
	    destY < 0 || (int64_t)destX + (x2 - x1) > dest->Width || (int64_t)destY + (y2 - y1) > dest->Height)
		return -1;
	if (!dest->Orig->Format.Hardware)
	{
		const MEMIMG *image = from != NULL ? &from->Draw.Image : &GraphicsSystem.SoftScreen;
		RECT rect = {x1, y1, x2, y2};
		return MemImg_BltConvert(&dest->Draw.Image, image, &rect, destX, destY) < 0 ? -1 : 0;
	}
	return Graph_HardwareCopyDrawTargetToGraph(dest, from, source, surface, mip, (int)sourceWidth, (int)sourceHeight,
	                                           x1, y1, x2, y2, destX, destY) < 0
	           ? -1
	           : 0;
}

int Graph_ClipTransferToTile(const GraphTileDrawInfo *entry, const POINT *sourceOrigin, int width, int height,
                             int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4)
{
	// Works in graph coordinates, and the tile offset of the entry is added to reach the texture.
	// Graph_ClipTransferToOrigTexture does the same in picture coordinates, where a tile starts at
	// its own corner and needs no offset. -1 means that this tile has no part in the transfer and
	// can be skipped.
	if (!ClipAxis(entry->GraphX, entry->Width, entry->TileX, sourceOrigin->x, x, width, &textureRect->left,
	              &textureRect->right, &sourceRect->left, &sourceRect->right, roundTo4) ||
	    !ClipAxis(entry->GraphY, entry->Height, entry->TileY, sourceOrigin->y, y, height, &textureRect->top,
	              &textureRect->bottom, &sourceRect->top, &sourceRect->bottom, roundTo4))
		return -1;
	return 0;
}

int Graph_ClipTransferToOrigTexture(const GraphTextureTile *tile, const POINT *sourceOrigin, int width,
                                    int height, int x, int y, RECT *textureRect, RECT *sourceRect, int roundTo4)
{
	if (!ClipAxis(tile->X, tile->UsedWidth, 0, sourceOrigin->x, x, width, &textureRect->left, &textureRect->right,
	              &sourceRect->left, &sourceRect->right, roundTo4) ||
	    !ClipAxis(tile->Y, tile->UsedHeight, 0, sourceOrigin->y, y, height, &textureRect->top, &textureRect->bottom,
	              &sourceRect->top, &sourceRect->bottom, roundTo4))
		return -1;
	return 0;
}



// ---------------------------------------------------------------------------
// Graph creation and loading

namespace
{

// The request's pictures packed after it: the picture records themselves
// travel in the item, their pixels stay the caller's.
bool PackImages(void *target, int *offset, const GraphCreateRequest *request)
{
	return (request->Image == NULL ||
	        Async_PutBlock(target, offset, request->Image, (int)sizeof(BaseImageRecord)) == 0) &&
	       (request->AlphaImage == NULL ||
	        Async_PutBlock(target, offset, request->AlphaImage, (int)sizeof(BaseImageRecord)) == 0);
}

// Reads back what PackImages wrote into the two records and points the
// request at them.
void UnpackImages(const void *params, int *offset, GraphCreateRequest *request, BaseImageRecord *image,
                  BaseImageRecord *alphaImage)
{
	// The pointer that travelled in the request serves as a flag that an image was packed; the
	// record it named may no longer exist. It is replaced by the address of the caller's local
	// record, which must outlive the load.
	if (request->Image != NULL)
	{
		ReadBlock(params, offset, image);
		request->Image = image;
	}
	if (request->AlphaImage != NULL)
	{
		ReadBlock(params, offset, alphaImage);
		request->AlphaImage = alphaImage;
	}
}

// A single-graph load as an item for the loading threads.
int QueueGraphLoad(GraphCreateRequest *request)
{
	// The path is completed on the calling thread, so the load does not depend on which directory
	// is current when a loading thread gets to it.
	wchar_t fullPath[1024];
	const wchar_t *name = NULL;
	if (request->FileName != NULL)
	{
		File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
		name = fullPath;
	}
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) {
		    // The order request, name, images is the order in which Graph_LoadItemWorker reads.
		    // The request is copied byte for byte: memory images, DIB data and image pixels remain
		    // the caller's and must stay valid until the load has ended.
		    return Async_PutBlock(target, offset, request, (int)sizeof(*request)) == 0 &&
		           Async_PutString(target, offset, name) == 0 && PackImages(target, offset, request);
	    },
	    Graph_LoadItemWorker);
	if (item == NULL)
		return -1;
	return RegisterLoadItem(item, &request->Graph, 1);
}

// The white-filled or noise picture of a cached texture.
int32_t CreateCachedTexture(int *cache, BaseImageRecord *image, const GraphSetupParams &setup)
{
	// The load parameters come from the current settings, but the set-up part is replaced, so that
	// the user's creation settings do not alter an internal texture. The copied handle array is
	// freed before it is overwritten, as nothing would point to it afterwards.
	GraphCreateRequest request;
	InitRequest(&request);
	Graph_InitLoadParams(&request.Load);
	FreeSetupHandles(&request.Load.Setup);
	request.Load.Setup = setup;
	request.Image = image;
	request.UseFlag = 1;
	Window_WaitWhileInactive();
	int32_t graph = Graph_CreateWithRequest(&request, 0, 0);
	*cache = graph < 0 ? -1 : graph;
	if (graph >= 0)
	{
		// The cache variable is registered with the handle, so it changes by itself when the graph
		// is deleted and the next request makes a new one. The graph is also marked for deletion
		// on device loss and is thus made afresh instead of being restored.
		Handle_SetDeleteNotify(graph, cache);
		SetGraphDeleteOnDeviceLost(graph, 1);
	}
	Image_Release(image);
	return *cache;
}

// Pass 1 and 2 of turning the transparent colour into alpha: a 32-bit
// copy in which the transparent colour has alpha 0, and each transparent
// pixel next to an opaque one takes that pixel's colour.
int MakeAlphaFromTransColor(const BaseImageRecord *image, uint32_t transColor, BaseImageRecord *copy)
{
	if (Image_CreateArgb8(image->Width, image->Height, copy) < 0)
		return -1;
	bool ownAlpha = image->Color.AWidth != 0;
	// Compares the colour without its alpha, so a transparent-coloured pixel counts whatever alpha
	// it carries.
	auto isKey = [&](int x, int y) { return (Image_ReadPixelArgb(image, x, y) & 0xFFFFFF) == transColor; };
	for (int y = 0; y < image->Height; y++)
		for (int x = 0; x < image->Width; x++)
		{
			uint32_t argb = Image_ReadPixelArgb(image, x, y);
			int alpha = (argb & 0xFFFFFF) == transColor ? 0 : ownAlpha ? (int)(argb >> 24) : 255;
			Image_WritePixelRgba(copy, x, y, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, alpha);
		}
	const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
	for (int y = 0; y < image->Height; y++)
		for (int x = 0; x < image->Width; x++)
		{
			// The second pass gives transparent pixels at an edge the colour of an opaque
			// neighbour, still with alpha 0. Filtering then blends towards that colour and not
			// towards the key colour. As it reads the original image, the colour spreads by one
			// pixel and no further; with several opaque neighbours the one scanned last decides.
			if (isKey(x, y))
				continue;
			uint32_t argb = Image_ReadPixelArgb(image, x, y);
			for (int k = 0; k < 4; k++)
			{
				int nx = x + dx[k], ny = y + dy[k];
				if (nx >= 0 && ny >= 0 && nx < image->Width && ny < image->Height && isKey(nx, ny))
					Image_WritePixelRgba(copy, nx, ny, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 0);
			}
		}
	return 0;
}

} // namespace

int32_t LoadGraphFromFile(const char *path, int flag)
{
	return Graph_LoadFileA(path, flag == 0 ? 1 : 0, 0, 0);
}

int32_t Graph_LoadFileA(const char *path, int useFlag, int mirror, int movieFlag)
{
	// When the narrow and the wide setting are the same encoding, the path already consists of
	// wide units and is passed on as it is.
	TextEncodingId charEncoding = Text_CharEncoding(), wideEncoding = Text_WideEncoding();
	if (path == NULL || charEncoding == wideEncoding)
		return Graph_LoadFileW((const wchar_t *)path, useFlag, mirror, movieFlag);
	wchar_t buffer[512];
	wchar_t *wide = buffer;
	// Called without a target, the conversion returns the number of bytes it needs. Usual paths
	// fit the local buffer, and longer ones get a heap block.
	int bytes = ConvertText(path, -1, charEncoding, NULL, 0, wideEncoding);
	if (bytes > (int)sizeof(buffer))
	{
		wide = (wchar_t *)Mem_Allocate((uint32_t)bytes, __FILE__, __LINE__);
		if (wide == NULL)
			return -1;
	}
	ConvertText(path, -1, charEncoding, wide, bytes > (int)sizeof(buffer) ? bytes : (int)sizeof(buffer),
	            wideEncoding);
	int32_t graph = Graph_LoadFileW(wide, useFlag, mirror, movieFlag);
	// The block can go even though the load may still be queued: QueueGraphLoad has packed a copy
	// of the full path into the item.
	if (wide != buffer)
		Mem_Free(wide);
	return graph;
}

int32_t Graph_LoadFileW(const wchar_t *path, int useFlag, int mirror, int movieFlag)
{
	GraphCreateRequest request;
	InitRequest(&request);
	Graph_InitLoadParams(&request.Load);
	request.FileName = path;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	request.MovieFlag = movieFlag;
	return Graph_CreateWithRequest(&request, Async_IsLoadEnabled(), 0);
}

int32_t Graph_CreateFromMemory_WithParams(GraphLoadParams *load, int reuse, int32_t graph, const void *fileImage,
                                          int size, const void *alphaFileImage, int alphaSize, int useFlag,
                                          int mirror, int asyncSwitch)
{
	// The request takes a plain copy of load, and the data pointers are stored and not copied.
	// With asyncSwitch the function can return before the load has run, so the file images must
	// stay valid until the graph has finished loading.
	GraphCreateRequest request;
	InitRequest(&request);
	request.Load = *load;
	request.Reuse = reuse;
	request.Graph = graph;
	request.FileImage = fileImage;
	request.FileImageSize = size;
	request.AlphaFileImage = alphaFileImage;
	request.AlphaFileImageSize = alphaSize;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateWithRequest(&request, asyncSwitch, 0);
}

int32_t Graph_CreateFromDib_WithParams(GraphLoadParams *load, int reuse, int32_t graph, const BITMAPINFO *info,
                                       const void *bits, const BITMAPINFO *alphaInfo, const void *alphaBits,
                                       int useFlag, int mirror, int asyncSwitch)
{
	GraphCreateRequest request;
	InitRequest(&request);
	request.Load = *load;
	request.Reuse = reuse;
	request.Graph = graph;
	request.Dib = info;
	request.DibBits = bits;
	request.AlphaDib = alphaInfo;
	request.AlphaDibBits = alphaBits;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateWithRequest(&request, asyncSwitch, 0);
}

int32_t Graph_CreateFromBaseImage_WithParams(GraphLoadParams *load, int reuse, int32_t graph,
                                             BaseImageRecord *image, BaseImageRecord *alphaImage, int useFlag,
                                             int mirror, int asyncSwitch, int asyncFlag)
{
	GraphCreateRequest request;
	InitRequest(&request);
	request.Load = *load;
	request.Reuse = reuse;
	request.Graph = graph;
	request.Image = image;
	request.AlphaImage = alphaImage;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateWithRequest(&request, asyncSwitch, asyncFlag);
}

int32_t CreateGraphForBaseImage(BaseImageRecord *image, BaseImageRecord *alphaImage, int useFlag, int asyncFlag)
{
	// Makes a graph from an image without recording a restore source, which suits graphs that live
	// for a single draw, as in DrawBaseImageAt. After a device loss such a graph is passed over by
	// Graph_RestoreAll.
	WaitWhileInactive(asyncFlag);
	int32_t graph = AllocateGraph(asyncFlag, -1);
	if (graph < 0)
		return -1;
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	int result = Graph_CreateFromImages(&load, 0, graph, image, alphaImage, useFlag, asyncFlag);
	FreeSetupHandles(&load.Setup);
	// The load that the allocation counted is ended before the graph may be deleted. On a loading
	// thread the deletion is queued instead of carried out, as it is in FinishGraphLoad.
	if (asyncFlag)
		Handle_EndAsyncLoad(graph);
	if (result < 0)
	{
		Handle_Delete(graph, 0, asyncFlag);
		return -1;
	}
	return graph;
}

int32_t CreateBlankGraph_WithParams(GraphSetupParams *setup, int width, int height, int ignored, int palette,
                                    int paletteBits, int asyncSwitch, int asyncFlag)
{
	WaitWhileInactive(asyncFlag);
	int32_t graph = AllocateGraph(asyncFlag, setup->RequestedHandle);
	if (graph < 0)
		return -1;
	// Direct creation, either because no background loading was asked for or because this already
	// is a loading thread, which must not queue work for itself and wait for it.
	if (!asyncSwitch || asyncFlag)
	{
		int result = Graph_CreateOrig(setup, graph, width, height, setup->AlphaChannel, palette, paletteBits, 0, -1,
		                              asyncFlag);
		if (asyncFlag)
			Handle_EndAsyncLoad(graph);
		if (result < 0)
		{
			Handle_Delete(graph, 0, asyncFlag);
			return -1;
		}
		return graph;
	}
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) {
		    Async_PutBlock(target, offset, setup, (int)sizeof(*setup));
		    // The worker reads these seven by position: 0 to 2 are graph and size, 3 is carried
		    // along unused, 4 and 5 are the palette values and 6 is the alpha flag. Inserting a
		    // value here means changing the indices there.
		    const int32_t values[7] = {graph, width, height, ignored, palette, paletteBits, setup->AlphaChannel};
		    for (int32_t value : values)
			    Async_PutInt(target, offset, value);
		    return true;
	    },
	    Graph_BlankLoadItemWorker);
	if (item == NULL || RegisterLoadItem(item, &graph, 1) < 0)
	{
		Handle_Delete(graph, 0, 0);
		return -1;
	}
	return graph;
}

void Graph_BlankLoadItemWorker(AsyncLoadItem *item)
{
	int offset = 0;
	GraphSetupParams setup;
	ReadBlock(item->Params, &offset, &setup);
	int32_t values[7];
	for (int32_t &value : values)
		value = Async_GetInt(item->Params, &offset);
	// Runs on a loading thread, hence the final 1, which keeps the creation from waiting. The
	// result is stored and the load ended in FinishGraphLoad, which also queues the graph for
	// deletion after a failure.
	int result =
	    Graph_CreateOrig(&setup, values[0], values[1], values[2], values[6], values[4], values[5], 0, -1, 1);
	FinishGraphLoad(values[0], result, true, true);
}

int FillGraph(int32_t graph, int red, int green, int blue, int alpha, int asyncFlag)
{
	// FillGraph and FillGraphRect call each other, but not endlessly: this one passes on graphs
	// that show just a part of their picture, and the other hands back calls that cover a whole
	// picture.
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	if (!IsWholePicture(record))
		return FillGraphRect(graph, 0, 0, record->Width, record->Height, red, green, blue, alpha);
	red = ClampByte(red);
	green = ClampByte(green);
	blue = ClampByte(blue);
	alpha = ClampByte(alpha);
	if (!record->Orig->Format.Hardware)
		return SoftwareFill(record, 0, 0, record->Width, record->Height, red, green, blue, alpha);
	int result = Graph_HardwareFillGraph(record, red, green, blue, alpha, asyncFlag);
	// A result of 2 sends the fill along a second route: an image of the graph's size is filled
	// and transferred like a loaded one. That route also replaces the graph's restore source with
	// the filled image.
	if (result == 2)
	{
		BaseImageRecord image;
		if (Image_CreateArgb8(record->Width, record->Height, &image) < 0)
			return -1;
		Image_Fill(&image, red, green, blue, alpha);
		result = TransferBitmapOrBaseImageToGraph(NULL, NULL, NULL, 0, &image, NULL, 0, 0, graph);
		Image_Release(&image);
	}
	return result < 0 ? -1 : 0;
}

int FillGraphRect(int32_t graph, int x, int y, int width, int height, int red, int green, int blue, int alpha)
{
	GraphRecord *record = PictureGraph(graph, 0);
	// The rectangle must lie inside the graph; it is refused and not clipped. An empty one is
	// accepted and changes nothing on the hardware path.
	if (record == NULL || x < 0 || y < 0 || width < 0 || height < 0 || (int64_t)x + width > record->Width ||
	    (int64_t)y + height > record->Height)
		return -1;
	red = ClampByte(red);
	green = ClampByte(green);
	blue = ClampByte(blue);
	alpha = ClampByte(alpha);
	bool whole = IsWholePicture(record);
	if (whole && x == 0 && y == 0 && width == record->Width && height == record->Height)
		return FillGraph(graph, red, green, blue, alpha, 0);
	if (!record->Orig->Format.Hardware)
		return SoftwareFill(record, x, y, width, height, red, green, blue, alpha);
	if (width == 0 || height == 0)
		return 0;
	// A hardware render target is filled by drawing into it, with the current draw settings saved
	// and put back around the draw. Width and height are read beforehand because SetDrawTarget may
	// wait, and the record can move meanwhile.
	if (record->Orig->Format.RenderTarget && whole)
	{
		int graphWidth = record->Width, graphHeight = record->Height;
		ScreenDrawSettings saved;
		Draw_SaveScreenSettings(&saved);
		SetDrawTarget(graph);
		SetDrawClipRect(0, 0, graphWidth, graphHeight);
		SetBlendModeAndParam(14, alpha);
		DrawFilledRectangle2D(x, y, x + width, y + height, Color_EncodeScreenColor(red, green, blue));
		Draw_RestoreScreenSettings(&saved);
		return 0;
	}
	// What is left are hardware graphs that cannot be drawn to, or that are a part of a picture.
	// They get an image of the rectangle's size, transferred to its place.
	BaseImageRecord image;
	if (Image_CreateArgb8(width, height, &image) < 0)
		return -1;
	Image_Fill(&image, red, green, blue, alpha);
	RECT rect = {0, 0, width, height};
	int result = TransferBitmapOrBaseImageRectToGraph(NULL, NULL, NULL, 0, &image, NULL, &rect, x, y, graph);
	Image_Release(&image);
	return result;
}

int32_t Graph_GetWhiteTexture(void)
{
	// The handle is reused while it is positive. After a failed creation the variable holds -1, so
	// the next call tries again.
	if (WhiteTexture > 0)
		return WhiteTexture;
	BaseImageRecord image;
	if (Image_CreateArgb8(8, 8, &image) < 0)
		return WhiteTexture = -1;
	memset(image.Pixels, 0xFF, (size_t)image.Pitch * image.Height);
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 16, 1, 0);
	return CreateCachedTexture(&WhiteTexture, &image, setup);
}

int32_t Graph_GetSsaoNoiseTexture(void)
{
	static const float Values[16] = {-0.572440565f, 0.197598547f,  0.575092912f,  -0.518322647f,
	                                 -0.26719141f,  0.373371482f,  0.570049047f,  0.168796256f,
	                                 -0.40046382f,  -0.727752805f, -0.899124384f, -0.234357566f,
	                                 -0.282206804f, 0.222607225f,  0.469521672f,  0.743825138f};
	if (SsaoNoiseTexture > 0)
		return SsaoNoiseTexture;
	BaseImageRecord image;
	if (Image_CreateArgbF32(4, 4, &image) < 0)
		return SsaoNoiseTexture = -1;
	for (int k = 0; k < 16; k++)
	{
		// Rows are found by the image's pitch in bytes and texels by 4 floats each: k = 6 is row
		// 1, column 2, eight floats into the row. The three colour channels get the same value and
		// alpha is 1.
		float *texel = (float *)((uint8_t *)image.Pixels + (intptr_t)(k / 4) * image.Pitch) + (k % 4) * 4;
		texel[0] = texel[1] = texel[2] = Values[k];
		texel[3] = 1.0f;
	}
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 32, 0, 0);
	setup.FloatPixels = 1;
	setup.ChannelCount = 4;
	setup.BitsPerChannel = 32;
	return CreateCachedTexture(&SsaoNoiseTexture, &image, setup);
}

int32_t Graph_CreateWithRequest(GraphCreateRequest *request, int asyncSwitch, int asyncFlag)
{
	// The common entry of graph creation. It finds or allocates the handle, then loads at once, or
	// queues the load, and tidies up after a failure. A new graph returns its handle, while a
	// reload into an existing graph returns 0; both return -1 on failure.
	WaitWhileInactive(asyncFlag);
	bool existed = true;
	if (request->Reuse == 0)
	{
		// Without reuse, a positive handle in the request is taken as a graph the caller has
		// already allocated. It then counts as existing, which matters for the load count below.
		if (request->Graph <= 0)
		{
			request->Graph = AllocateGraph(asyncFlag, request->Load.Setup.RequestedHandle);
			if (request->Graph < 0)
				return -1;
			existed = false;
		}
	}
	else if (Handle_IsAsyncLoading(request->Graph) == 1)
		return -1;
	int32_t graph = request->Graph;

	int result;
	if (asyncFlag)
	{
		// A graph allocated here on a loading thread already counts one load. A graph that existed
		// has none from this call, so it is added by hand to balance the one that FinishGraphLoad
		// ends.
		if (existed)
			Handle_BeginAsyncLoad(graph, -1);
		result = Graph_LoadWithRequest(request, 1);
	}
	else if (asyncSwitch)
	{
		// Once queued, the item owns the rest of the work and Graph_LoadItemWorker ends the load.
		// The caller receives a handle whose picture may still be missing; lookups that wait take
		// care of that.
		if (QueueGraphLoad(request) == 0)
			return request->Reuse ? 0 : graph;
		result = -1;
	}
	else
		result = Graph_LoadWithRequest(request, 0);

	if (asyncFlag)
		FinishGraphLoad(graph, result, false, request->Reuse == 0);
	else if (result < 0 && request->Reuse == 0)
		Handle_Delete(graph, 0, 0);
	if (result < 0)
	{
		if (request->Reuse == 0)
			request->Graph = -1;
		return -1;
	}
	return request->Reuse ? 0 : graph;
}

void Graph_LoadItemWorker(AsyncLoadItem *item)
{
	int offset = 0;
	GraphCreateRequest request;
	BaseImageRecord image, alphaImage;
	// Reads in the order in which QueueGraphLoad packed: request, name, images. The file name
	// pointer inside the request belonged to the calling thread and is replaced by the string
	// stored in the item.
	ReadBlock(item->Params, &offset, &request);
	request.FileName = Async_GetString(item->Params, &offset);
	UnpackImages(item->Params, &offset, &request, &image, &alphaImage);
	int result = Graph_LoadWithRequest(&request, 1);
	FinishGraphLoad(request.Graph, result, true, request.Reuse == 0);
}

int Graph_LoadWithRequest(GraphCreateRequest *request, int asyncFlag)
{
	// Tries the request as a still image first and as a movie when that fails. A movie needs a new
	// graph and a file or memory image; DIB and image requests end after the first attempt.
	GraphDecodedImages decoded;
	Graph_DecodeRequestImages(request, &decoded);
	if (decoded.Result >= 0)
	{
		int result = Graph_CreateFromImages(&request->Load, request->Reuse, request->Graph, decoded.UseImage,
		                                    decoded.UseAlphaImage, request->UseFlag, asyncFlag);
		// Recorded just after success, and before the images are released. An image of the
		// caller's that was mirrored in place is copied in its mirrored form;
		// Graph_ReleaseRequestImages turns it back afterwards.
		if (result == 0)
			Graph_SetRestoreSource(&request->Load.NoRestoreSource, request->Graph, request->FileName, NULL, NULL,
			                       NULL, request->FileImage, request->FileImageSize, request->AlphaFileImage,
			                       request->AlphaFileImageSize, request->Image, request->AlphaImage, request->Mirror,
			                       request->Load.Image.Premultiply, request->Load.TransColorOff, -1, asyncFlag);
		Graph_ReleaseRequestImages(request, &decoded);
		return result;
	}
	if (request->Reuse != 0 || (request->FileName == NULL && request->FileImage == NULL))
		return -1;
	if (request->FileName != NULL)
	{
		// Opened and closed just to tell a missing file from one that is neither an image nor a
		// movie, so that the log names the real cause.
		FileAccessHandle file = File_StreamOpen(request->FileName, 0, 0, 0);
		if (file == 0)
		{
			wchar_t fullPath[1024];
			File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
			Log_FormatUtf16(L"画像ファイル %s がありません", fullPath);
			return -1;
		}
		File_StreamClose((void *)file);
	}
	if (Graph_OpenMovie(request, request->Graph, request->FileName, request->FileImage, request->FileImageSize,
	                    request->UseFlag, request->MovieFlag, asyncFlag) < 0)
		return -1;
	// The movie has delivered no frame yet, so the picture is set to transparent black to keep
	// undefined texture contents off the screen.
	FillGraph(request->Graph, 0, 0, 0, 0, asyncFlag);
	return 0;
}

int Graph_DecodeRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded)
{
	// Result is negative for failure, 0 for an image with alpha image and positive for an image
	// alone. Owned tells whether the two records belong to this load or the request's own images
	// are used. The zeroing matters, as Graph_ReleaseRequestImages releases both owned records
	// even when no alpha image came.
	memset(decoded, 0, sizeof(*decoded));
	decoded->Result = -1;
	const ImageLoadParams *params = &request->Load.Image;
	bool withAlpha = false;
	if (request->FileName != NULL || request->FileImage != NULL)
	{
		decoded->Owned = 1;
		if (request->FileName != NULL)
			decoded->Result = Image_LoadWithAlpha(params, request->FileName, NULL, 0, 0, NULL, 0, 0, &decoded->Image,
			                                      request->Load.Setup.NoAlphaCompanion ? NULL : &decoded->AlphaImage,
			                                      0, request->Load.TransColorOff);
		else
			decoded->Result = Image_LoadWithAlpha(
			    params, NULL, request->FileImage, (uint32_t)request->FileImageSize, 1, request->AlphaFileImage,
			    (uint32_t)request->AlphaFileImageSize, 1, &decoded->Image,
			    request->AlphaFileImage != NULL ? &decoded->AlphaImage : NULL, 0, request->Load.TransColorOff);
		withAlpha = decoded->Result == 0;
	}
	else if (request->Dib != NULL)
	{
		decoded->Owned = 1;
		if (Image_CreateFromDib(request->Dib, request->DibBits, &decoded->Image, 1) >= 0)
		{
			decoded->Result = 1;
			withAlpha = request->AlphaDib != NULL && request->AlphaDibBits != NULL;
			// A DIB whose alpha part cannot be read counts as failed altogether, and the colour
			// image already made is released at once.
			if (withAlpha && Image_CreateFromDib(request->AlphaDib, request->AlphaDibBits, &decoded->AlphaImage, 1) < 0)
			{
				Image_Release(&decoded->Image);
				decoded->Result = -1;
			}
		}
	}
	else if (request->Image != NULL)
	{
		decoded->Result = 1;
		decoded->UseImage = request->Image;
		decoded->UseAlphaImage = request->AlphaImage;
	}
	if (decoded->Result < 0)
		return -1;
	if (decoded->Owned)
	{
		decoded->UseImage = &decoded->Image;
		decoded->UseAlphaImage = withAlpha ? &decoded->AlphaImage : NULL;
	}
	// Flipping works in place, and for a request that supplied its own images these are the
	// caller's pixels. That is why each successful decode has to be followed by
	// Graph_ReleaseRequestImages, which flips them back.
	if (request->Mirror == 1)
	{
		Image_FlipHorizontal(decoded->UseImage);
		if (decoded->UseAlphaImage != NULL)
			Image_FlipHorizontal(decoded->UseAlphaImage);
	}
	return 0;
}

int Graph_ReleaseRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded)
{
	if (decoded->Owned)
	{
		Image_Release(&decoded->Image);
		Image_Release(&decoded->AlphaImage);
	}
	else if (decoded->Result >= 0 && request->Mirror == 1)
	{
		// Flipping a second time restores the caller's image. The test on Result makes sure that
		// this happens only when the first flip took place.
		Image_FlipHorizontal(decoded->UseImage);
		if (decoded->UseAlphaImage != NULL)
			Image_FlipHorizontal(decoded->UseAlphaImage);
	}
	decoded->UseImage = decoded->UseAlphaImage = NULL;
	decoded->Result = -1;
	return 0;
}

int Graph_CreateFromImages(GraphLoadParams *load, int reuse, int32_t graph, BaseImageRecord *image,
                           BaseImageRecord *alphaImage, int useFlag, int asyncFlag)
{
	// Turns decoded images into the graph's picture. A new graph gets a picture made to fit the
	// image; with reuse the existing picture must already have the right size. The pixels are
	// transferred in both cases, and a failed transfer fails the whole call.
	if (image == NULL)
		return -1;
	BaseImageRecord working;
	bool useWorking = false;
	// Done for new pictures when the transparent colour is in use and the caller wants it as
	// alpha. Block-compressed images are left out, as their pixels cannot be read one by one. From
	// here on image refers to the working copy, which is released at the end.
	if (reuse == 0 && load->AlphaFromTransColor && !load->TransColorOff && !IsBlockFormat(image))
	{
		if (MakeAlphaFromTransColor(image, load->Setup.TransparentColor & 0xFFFFFF, &working) < 0)
			return -1;
		image = &working;
		useWorking = true;
	}
	Color_UpdateUnusedMask(&image->Color);
	if (alphaImage != NULL)
		Color_UpdateUnusedMask(&alphaImage->Color);

	int result = 0;
	if (reuse == 0)
	{
		if (load->KeyFromTopLeft && image->Width > 0 && image->Height > 0)
			load->Setup.TransparentColor = Image_ReadPixelArgb(image, 0, 0) & 0xFFFFFF;
		result = Graph_CreateOrigForImage(&load->Setup, graph, image, alphaImage, useFlag, asyncFlag);
	}
	else
	{
		// Reuse does not change the picture's size or format, so image and alpha image must match
		// the graph exactly.
		const GraphRecord *record = PictureGraph(graph, asyncFlag);
		if (record == NULL || record->Width != image->Width || record->Height != image->Height ||
		    (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height)))
			result = -1;
		else if (load->KeyFromTopLeft && image->Width > 0 && image->Height > 0)
			load->Setup.TransparentColor = Image_ReadPixelArgb(image, 0, 0) & 0xFFFFFF;
	}
	// A picture whose pixels did not arrive is no picture.
	if (result == 0)
		result = TransferBaseImageToGraph(image, alphaImage, 0, 0, graph, load->TransColorOff ? 0 : 1, asyncFlag) < 0
		             ? -1
		             : 0;
	if (useWorking)
		Image_Release(&working);
	return result;
}

// ---------------------------------------------------------------------------
// Divided graphs

namespace
{

// Ends the loads of a divided load's base graph and pieces, deleting the
// base graph (a new division keeps only the pieces) and, after a failure,
// the new pieces. The handles are read from handles, which need not be
// aligned.
void EndDividedLoads(const GraphCreateRequest *request, const void *handles, int result, bool storeResult)
{
	// Held over the whole loop, so that another thread cannot see some pieces finished and others
	// still loading.
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	bool fresh = request->Reuse == 0;
	// A new division passes -1 for the base graph even after success. Together with the delete
	// flag this is what removes it: the pieces hold references of their own to the picture and go
	// on without it.
	FinishGraphLoad(request->BaseGraph, fresh ? -1 : result, storeResult, fresh);
	for (int i = 0; i < request->PieceCount; i++)
	{
		int32_t piece;
		memcpy(&piece, (const uint8_t *)handles + (size_t)i * 4, 4);
		FinishGraphLoad(piece, result, storeResult, fresh && result < 0);
	}
	Thread_UnlockCriticalSection(&type->Lock);
}

// After a failed creation: the pieces and the base graph go, and the
// caller's entries become -1.
void DeletePieces(GraphCreateRequest *request, int allocated)
{
	// allocated is the number of valid entries at the front of the array; entries behind it hold
	// no graph of this request and are left alone.
	for (int i = 0; i < allocated; i++)
	{
		Handle_Delete(request->Handles[i], 0, 0);
		request->Handles[i] = -1;
	}
	Handle_Delete(request->BaseGraph, 0, 0);
	request->BaseGraph = -1;
}

int QueueDividedLoad(GraphCreateRequest *request)
{
	int count = request->PieceCount;
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) {
		    // The handles travel in the item as well, because the caller's array may be gone when
		    // the worker runs. The size test keeps count * 4 within the int that the packing
		    // function takes.
		    return Async_PutBlock(target, offset, request, (int)sizeof(*request)) == 0 &&
		           (int64_t)count * 4 <= INT32_MAX &&
		           Async_PutBlock(target, offset, request->Handles, count * 4) == 0 &&
		           Async_PutString(target, offset, request->FileName) == 0 && PackImages(target, offset, request);
	    },
	    Graph_DividedLoadItemWorker);
	if (item == NULL)
		return -1;
	// The load is counted on the pieces and on the base graph, so the base is appended as one more
	// entry. The array serves the registration alone and is freed right after it.
	int32_t *graphs = (int32_t *)Mem_Allocate((uint32_t)(count + 1) * 4, __FILE__, __LINE__);
	if (graphs == NULL)
	{
		// Frees an item that was never handed over. RegisterLoadItem frees it itself when it
		// fails, so the line below must not.
		Mem_Free(item);
		return -1;
	}
	memcpy(graphs, request->Handles, (size_t)count * 4);
	graphs[count] = request->BaseGraph;
	int result = RegisterLoadItem(item, graphs, count + 1);
	Mem_Free(graphs);
	return result;
}

} // namespace

int CreateDividedGraphsFromMemory(const void *fileImage, int size, int count, int columns, int rows,
                                  int pieceWidth, int pieceHeight, int32_t *handles, int useFlag, int mirror,
                                  const void *alphaFileImage, int alphaSize)
{
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	return Graph_CreateDividedFromMemory_WithParams(&load, 0, fileImage, size, count, columns, rows, 0, pieceWidth,
	                                                (float)pieceWidth, pieceHeight, (float)pieceHeight, handles,
	                                                useFlag, mirror, alphaFileImage, alphaSize, Async_IsLoadEnabled(),
	                                                0);
}

int Graph_CreateDividedFromMemory_WithParams(GraphLoadParams *load, int reuse, const void *fileImage, int size,
                                             int count, int columns, int rows, int floatFlag, int pieceWidth,
                                             float pieceWidthF, int pieceHeight, float pieceHeightF,
                                             int32_t *handles, int useFlag, int mirror,
                                             const void *alphaFileImage, int alphaSize, int asyncSwitch,
                                             int asyncFlag)
{
	// The steps between the pieces are not set here and stay 0, which Graph_DivideImage reads as
	// steps equal to the size of a piece, that is, pieces side by side.
	GraphCreateRequest request;
	InitRequest(&request);
	request.Load = *load;
	request.Reuse = reuse;
	request.FileImage = fileImage;
	request.FileImageSize = size;
	request.AlphaFileImage = alphaFileImage;
	request.AlphaFileImageSize = alphaSize;
	request.PieceCount = count;
	request.Columns = columns;
	request.Rows = rows;
	request.FloatFlag = floatFlag;
	request.PieceWidth = pieceWidth;
	request.PieceWidthF = pieceWidthF;
	request.PieceHeight = pieceHeight;
	request.PieceHeightF = pieceHeightF;
	request.Handles = handles;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	return Graph_CreateDividedWithRequest(&request, asyncSwitch, asyncFlag);
}

int Graph_CreateDividedWithRequest(GraphCreateRequest *request, int asyncSwitch, int asyncFlag)
{
	// Allocates a handle for each piece and one for a base graph that holds the complete picture,
	// then loads and divides it or queues that work. On success the base goes and the pieces keep
	// the picture alive. On failure of a new division the caller's entries become -1.
	WaitWhileInactive(asyncFlag);
	int count = request->PieceCount;
	int32_t *handles = request->Handles;
	if (count <= 0 || handles == NULL)
		return -1;
	request->BaseGraph = -1;

	if (request->Reuse == 0)
	{
		GraphSetupParams &setup = request->Load.Setup;
		// The requested handles are used when the list is long enough for all the pieces; a
		// shorter list is ignored as a whole and not applied in part.
		const int32_t *requested =
		    setup.DividedHandles != NULL && setup.DividedCount >= count ? setup.DividedHandles : NULL;
		for (int i = 0; i < count; i++)
			handles[i] = 0;
		for (int i = 0; i < count; i++)
		{
			handles[i] = AllocateGraph(asyncFlag, requested != NULL ? requested[i] : -1);
			if (handles[i] < 0)
			{
				// Graphs allocated on a loading thread count as loading. Their loads are ended
				// before DeletePieces deletes them, so that nothing is left waiting.
				if (asyncFlag)
					for (int k = 0; k < i; k++)
						Handle_EndAsyncLoad(handles[k]);
				DeletePieces(request, i);
				return -1;
			}
		}
		if (requested != NULL)
			FreeSetupHandles(&setup);
		request->BaseGraph = AllocateGraph(asyncFlag, -1);
		if (request->BaseGraph < 0)
		{
			if (asyncFlag)
				for (int k = 0; k < count; k++)
					Handle_EndAsyncLoad(handles[k]);
			DeletePieces(request, count);
			return -1;
		}
	}
	else
	{
		// Checked for all graphs before one is changed, so a refusal leaves every graph as it was.
		for (int i = 0; i < count; i++)
			if (Handle_IsAsyncLoading(handles[i]) == 1)
				return -1;
		if (asyncFlag)
			for (int i = 0; i < count; i++)
				Handle_BeginAsyncLoad(handles[i], -1);
	}

	int result;
	if (asyncSwitch && !asyncFlag)
	{
		// The caller gets its handles now and the pictures later. Graph_DividedLoadItemWorker
		// removes the base graph when it ends the loads.
		if (QueueDividedLoad(request) == 0)
			return 0;
		result = -1;
	}
	else
		result = Graph_LoadDividedWithRequest(request, asyncFlag);

	if (asyncFlag)
	{
		// On a loading thread the base graph and failed pieces are queued for deletion together
		// with ending their loads. The caller's entries are set to -1 after that, since
		// EndDividedLoads still reads the handles from them.
		EndDividedLoads(request, handles, result, false);
		if (result < 0 && request->Reuse == 0)
			for (int i = 0; i < count; i++)
				handles[i] = -1;
	}
	else if (request->Reuse == 0)
	{
		if (result < 0)
			DeletePieces(request, count);
		else
			Handle_Delete(request->BaseGraph, 0, 0);
	}
	return result < 0 ? -1 : 0;
}

void Graph_DividedLoadItemWorker(AsyncLoadItem *item)
{
	int offset = 0;
	GraphCreateRequest request;
	BaseImageRecord image, alphaImage;
	ReadBlock(item->Params, &offset, &request);
	// Points into the item at handles that need not be aligned for int32_t. The division wants a
	// real array, hence the copy. The loads are ended from the packed data, so this works even
	// when the copy could not be allocated.
	const void *packed = Async_GetBlock(item->Params, &offset);
	request.FileName = Async_GetString(item->Params, &offset);
	UnpackImages(item->Params, &offset, &request, &image, &alphaImage);
	int32_t *handles = (int32_t *)Mem_Allocate((uint32_t)request.PieceCount * 4, __FILE__, __LINE__);
	int result = -1;
	if (handles != NULL)
	{
		memcpy(handles, packed, (size_t)request.PieceCount * 4);
		request.Handles = handles;
		result = Graph_LoadDividedWithRequest(&request, 1);
	}
	EndDividedLoads(&request, packed, result, true);
	Mem_Free(handles);
}

int Graph_LoadDividedWithRequest(GraphCreateRequest *request, int asyncFlag)
{
	// The same steps as for a single graph, without the attempt to open a movie. A failure to
	// decode is logged with the full path when there is a file name.
	GraphDecodedImages decoded;
	Graph_DecodeRequestImages(request, &decoded);
	wchar_t fullPath[1024];
	if (decoded.Result < 0)
	{
		if (request->FileName != NULL)
		{
			File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
			Log_FormatUtf16(L"画像ファイル %s のロードに失敗しました", fullPath);
		}
		return -1;
	}
	int result = Graph_DivideImage(&request->Load, request->Reuse, request->BaseGraph, decoded.UseImage,
	                               decoded.UseAlphaImage, request->PieceCount, request->Columns, request->Rows,
	                               request->FloatFlag, request->PieceWidth, request->PieceWidthF, request->PieceHeight,
	                               request->PieceHeightF, request->ColumnStep, request->ColumnStepF, request->RowStep,
	                               request->RowStepF, request->Handles, request->UseFlag, request->Mirror, asyncFlag);
	if (result == 0)
	{
		// The first piece gets the restore source itself, and the others share that block by
		// reference. A file cut into 100 pieces is thus remembered once, and Graph_RestoreAll can
		// recognise that the pieces belong together.
		const int32_t *noSource = &request->Load.NoRestoreSource;
		Graph_SetRestoreSource(noSource, request->Handles[0], request->FileName, NULL, NULL, NULL, request->FileImage,
		                       request->FileImageSize, request->AlphaFileImage, request->AlphaFileImageSize,
		                       request->Image, request->AlphaImage, request->Mirror, request->Load.Image.Premultiply,
		                       request->Load.TransColorOff, -1, asyncFlag);
		for (int i = 1; i < request->PieceCount; i++)
			Graph_SetRestoreSource(noSource, request->Handles[i], NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, NULL, NULL,
			                       0, 0, 0, request->Handles[0], asyncFlag);
	}
	else
	{
		File_BuildFullPathW(request->FileName != NULL ? request->FileName : L"", fullPath, sizeof(fullPath), NULL);
		Log_FormatUtf16(L"画像ファイル %s の分割読み込みに失敗しました", fullPath);
	}
	Graph_ReleaseRequestImages(request, &decoded);
	return result;
}

int Graph_DivideImage(GraphLoadParams *load, int reuse, int32_t baseGraph, BaseImageRecord *image,
                      BaseImageRecord *alphaImage, int count, int columns, int rows, int floatFlag,
                      int pieceWidth, float pieceWidthF, int pieceHeight, float pieceHeightF, int columnStep,
                      float columnStepF, int rowStep, float rowStepF, int32_t *handles, int useFlag, int mirror,
                      int asyncFlag)
{
	if (image == NULL || handles == NULL || count <= 0 || columns <= 0 || rows <= 0 ||
	    (int64_t)columns * rows < count)
		return -1;
	// A step of 0 means pieces without gaps. A step larger than the piece leaves margins between
	// the pieces, and a smaller one makes them overlap.
	int64_t stepX = columnStep != 0 ? columnStep : pieceWidth;
	int64_t stepY = rowStep != 0 ? rowStep : pieceHeight;
	float stepXF = columnStepF != 0.0f ? columnStepF : pieceWidthF;
	float stepYF = rowStepF != 0.0f ? rowStepF : pieceHeightF;

	if (reuse == 0)
	{
		if (Graph_CreateFromImages(load, 0, baseGraph, image, alphaImage, useFlag, asyncFlag) < 0)
			return -1;
		for (int i = 0; i < count; i++)
		{
			int column = i % columns, row = i / columns;
			// With mirror the first column is taken from the right end: with 4 columns and a step
			// of 32, column 0 starts at 96 and column 3 at 0. The image has been flipped, so the
			// pieces still come out in their original order.
			int64_t x = mirror ? stepX * (columns - 1) - stepX * column : stepX * column;
			float fx = mirror ? stepXF * (float)(columns - 1) - stepXF * (float)column : stepXF * (float)column;
			int64_t y = stepY * row;
			float fy = stepYF * (float)row;
			// The check goes by the steps, as stored layouts expect.
			if (x + stepX > image->Width || (row + 1) * stepY > image->Height)
			{
				Log_AddTextUtf16(L"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定に"
				                 L"なってしまっています。 in CreateDivGraphFromGraphImage\n");
				return -1;
			}
			if (Graph_DeriveFrom(handles[i], floatFlag, (int)x, fx, (int)y, fy, pieceWidth, pieceWidthF,
			                     pieceHeight, pieceHeightF, baseGraph, asyncFlag) < 0)
			{
				Log_AddTextUtf16(L"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
				return -1;
			}
		}
		return 0;
	}

	// With reuse the pieces keep their places, and just the pixels are written again. The whole
	// grid must fit the image, and handles[0] stands in for the pieces in the first check; the
	// transfer checks each of them.
	Color_UpdateUnusedMask(&image->Color);
	if (alphaImage != NULL)
		Color_UpdateUnusedMask(&alphaImage->Color);
	if (PictureGraph(handles[0], asyncFlag) == NULL || stepX * columns > image->Width ||
	    stepY * rows > image->Height ||
	    (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height)))
		return -1;
	if (load->KeyFromTopLeft && image->Width > 0 && image->Height > 0)
		load->Setup.TransparentColor = Image_ReadPixelArgb(image, 0, 0) & 0xFFFFFF;
	return TransferDividedImageToGraphs(image, alphaImage, count, columns, rows, (int)stepX, stepXF, (int)stepY,
	                                    stepYF, handles, mirror, load->TransColorOff ? 0 : 1, asyncFlag);
}

// ---------------------------------------------------------------------------
// Screen mode and display information

namespace
{

// The four values of a mode, and whether the screen is in it now.
struct ScreenMode
{
	int Width;
	int Height;
	int Bits;
	int Rate;
};

ScreenMode CurrentMode(void)
{
	// Takes the colour bits through Screen_GetColorBits, so an unset 0 reads as 16 and compares
	// equal to an explicit 16.
	const GraphicsSystemState &state = GraphicsSystem;
	return ScreenMode{state.ScreenWidth, state.ScreenHeight, Screen_GetColorBits(), state.RefreshRate};
}

bool SameMode(const ScreenMode &a, const ScreenMode &b)
{
	return a.Width == b.Width && a.Height == b.Height && a.Bits == b.Bits && a.Rate == b.Rate;
}

void ApplyMode(const ScreenMode &mode)
{
	// Writes the settings of a mode and leaves window and device alone. They take effect when
	// Graphics_InitializeSystem runs next.
	Screen_SetMainSize(mode.Width, mode.Height);
	GraphicsSystem.RefreshRate = mode.Rate;
	SetScreenBits(mode.Bits);
}

// The display's size: the primary monitor's, or the system's screen
// metrics without display information.
void DisplaySize(int *width, int *height)
{
	GraphicsSystemState &state = GraphicsSystem;
	if ((state.Displays != NULL || CollectDisplayInfo() == 0) && state.PrimaryDisplay < state.DisplayCount)
	{
		*width = state.Displays[state.PrimaryDisplay].Width;
		*height = state.Displays[state.PrimaryDisplay].Height;
		return;
	}
	EnsureSystemApisBound();
	*width = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	*height = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
}

// The default font's state, kept over a mode change.
struct DefaultFontState
{
	wchar_t Name[256];
	int Size;
	int Thickness;
	int FontType;
	int CharSet;
	int EdgeSize;
	int Italic;
	int Space;
};

} // namespace

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
	// Before the start the mode is merely stored. Afterwards the change is tried, and the outcome
	// is judged by comparing the mode before, the mode wanted and the mode now: 0 when the wanted
	// one is in place, -2 when the change ended in the 640 x 480, 16-bit fallback, and -1
	// otherwise, including when nothing changed.
	if (colorBits == 0)
		colorBits = 16;
	if (width <= 0 || height <= 0 || (colorBits != 8 && colorBits != 16 && colorBits != 32))
		return -1;
	if (!System_IsLibraryStarted())
	{
		ApplyMode(ScreenMode{width, height, colorBits, refreshRate});
		return 0;
	}
	ScreenMode before = CurrentMode();
	Screen_ApplyModeChange(width, height, colorBits, 0, refreshRate, 0);
	ScreenMode now = CurrentMode();
	if (SameMode(now, ScreenMode{width, height, colorBits, refreshRate}))
		return 0;
	if (SameMode(now, before))
		return -1;
	return SameMode(now, ScreenMode{640, 480, 16, 0}) ? -2 : -1;
}

int Screen_SetMainSize(int width, int height)
{
	GraphicsSystemState &state = GraphicsSystem;
	// ScreenWidth and ScreenHeight keep a 0 as "not chosen", which other code tests for, while the
	// main size gets the defaults, so that callers asking for it receive a usable number.
	state.ScreenWidth = width;
	state.ScreenHeight = height;
	state.MainWidth = width == 0 ? 640 : width;
	state.MainHeight = height == 0 ? 480 : height;
	Math_SetDefaultAspectSize(state.MainWidth, state.MainHeight);
	return 0;
}

int Screen_GetMainSize(int *width, int *height)
{
	if (width != NULL)
		*width = GraphicsSystem.MainWidth;
	if (height != NULL)
		*height = GraphicsSystem.MainHeight;
	return 0;
}

int Screen_GetColorBits(void)
{
	return GraphicsSystem.ScreenColorBits == 0 ? 16 : GraphicsSystem.ScreenColorBits;
}

int Screen_GetModeSettings(int *width, int *height, int *colorBits)
{
	if (width != NULL)
		*width = GraphicsSystem.ScreenWidth;
	if (height != NULL)
		*height = GraphicsSystem.ScreenHeight;
	if (colorBits != NULL)
		*colorBits = Screen_GetColorBits();
	return 0;
}

int Screen_GetFullScreenKind(void)
{
	return GraphicsSystem.FullScreenKind;
}

int Screen_IsExclusiveFullScreen(void)
{
	return !Window_IsWindowedMode() && GraphicsSystem.FullScreenKind != 0 ? 1 : 0;
}

int Screen_SetupFullScreenMode(void)
{
	// Records the display's own size, bits and rate for full screen and sets the full-screen kind
	// to 0. The collected display information is preferred; without it the values come from the
	// system metrics and the screen's device context.
	GraphicsSystemState &state = GraphicsSystem;
	if (state.ScreenWidth == 0 || state.ScreenHeight == 0)
		Screen_SetMainSize(640, 480);
	if (state.Displays == NULL)
		CollectDisplayInfo();
	if (state.ScreenColorBits == 0)
		SetScreenBits(16);
	state.FullScreenKind = 0;
	if (state.Displays != NULL && state.PrimaryDisplay < state.DisplayCount)
	{
		const DisplayInfo &display = state.Displays[state.PrimaryDisplay];
		state.FullScreenWidth = display.Width;
		state.FullScreenHeight = display.Height;
		state.FullScreenBits = display.ColorBits;
		state.FullScreenRate = display.RefreshRate;
		return 0;
	}
	EnsureSystemApisBound();
	state.FullScreenWidth = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	state.FullScreenHeight = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
	HDC dc = SystemApiTable.GetDC(NULL);
	if (dc != NULL)
	{
		// Windows reports colour depth as planes times bits per pixel, and the product covers both
		// kinds of device. The context is borrowed from the system and has to be released again.
		state.FullScreenBits = SystemApiTable.GetDeviceCaps(dc, PLANES) * SystemApiTable.GetDeviceCaps(dc, BITSPIXEL);
		state.FullScreenRate = SystemApiTable.GetDeviceCaps(dc, VREFRESH);
		SystemApiTable.ReleaseDC(NULL, dc);
	}
	return 0;
}

int Screen_ComputeFullScreenFitRect(void)
{
	// Finds the largest rectangle with the screen's proportions that fits the display, centred.
	// For 640 x 480 on 1920 x 1080 the full height gives a width of 640 * 1080 / 480 = 1440, so
	// the rectangle is (240, 0)-(1680, 1080).
	GraphicsSystemState &state = GraphicsSystem;
	int displayWidth, displayHeight;
	DisplaySize(&displayWidth, &displayHeight);
	if (state.ScreenWidth == 0)
		state.ScreenWidth = 640;
	if (state.ScreenHeight == 0)
		state.ScreenHeight = 480;
	int64_t screenWidth = state.ScreenWidth, screenHeight = state.ScreenHeight;
	int64_t fitWidth = screenWidth * displayHeight / screenHeight, fitHeight;
	if (fitWidth < displayWidth)
		fitHeight = displayHeight;
	else
	{
		// The full height would be too wide, so the width limits instead. On a display of 1280 x
		// 1024, a 640 x 360 screen becomes 1280 x 720 with bars of 152 above and below.
		fitWidth = displayWidth;
		fitHeight = screenHeight * displayWidth / screenWidth;
	}
	LONG left = (LONG)((displayWidth - fitWidth) / 2), top = (LONG)((displayHeight - fitHeight) / 2);
	state.FitRect = RECT{left, top, left + (LONG)fitWidth, top + (LONG)fitHeight};
	return 0;
}

int Screen_DisplayToScreenPos(int x, int y, int *screenX, int *screenY)
{
	// Undoes the placement of the fit rectangle. In the case of 640 x 480 on 1920 x 1080, the
	// display point (960, 540) gives (960 - 240) * 640 / 1440 = 320 and 540 * 480 / 1080 = 240.
	// Points in the bars give results outside the screen, such as negative ones, which the caller
	// has to expect.
	GraphicsSystemState &state = GraphicsSystem;
	x -= state.OutputMonitorRect.left;
	y -= state.OutputMonitorRect.top;
	Screen_ComputeFullScreenFitRect();
	const RECT &fit = state.FitRect;
	int64_t fitWidth = fit.right - fit.left, fitHeight = fit.bottom - fit.top;
	if (screenX != NULL)
		*screenX = fitWidth != 0 ? (int)((int64_t)(x - fit.left) * state.ScreenWidth / fitWidth) : 0;
	if (screenY != NULL)
		*screenY = fitHeight != 0 ? (int)((int64_t)(y - fit.top) * state.ScreenHeight / fitHeight) : 0;
	return 0;
}

int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain)
{
	// Ends the graphics core, applies the wanted mode and starts the core again, stepping back
	// through other modes when that fails. -1 for a value keeps the current one. Handles do not
	// survive; the default font's settings and the draw target are carried over by hand. Every
	// exit clears ModeChangeRunning.
	GraphicsSystemState &state = GraphicsSystem;
	state.ModeChangeRunning = 1;
	Draw_FlushAllPending();

	ScreenMode current = CurrentMode();
	ScreenMode wanted = {width == -1 ? current.Width : width, height == -1 ? current.Height : height,
	                     colorBits == -1 ? current.Bits : colorBits, refreshRate == -1 ? current.Rate : refreshRate};
	// Asking for the mode already set costs nothing, unless one of the force flags demands a full
	// restart.
	if (SameMode(wanted, current) && !force && !forceAgain)
	{
		state.ModeChangeRunning = 0;
		return 0;
	}

	Log_AddTextUtf16(L"画面モード変更処理を開始します\n");
	Log_IncreaseIndent();
	DefaultFontState font;
	bool fontSaved = false;
	// Ending the core also ends the font module, which would lose the default font's settings.
	// They are read out now and given back before the new start.
	if (state.Started && Font_IsHandleValid(-2))
	{
		int handle = Font_GetDefaultHandle();
		fontSaved = Font_GetStateToHandle(font.Name, &font.Size, &font.Thickness, handle, &font.FontType,
		                                  &font.CharSet, &font.EdgeSize, &font.Italic) >= 0;
		font.Space = Font_GetSpaceToHandle(handle);
	}
	ScreenMode remembered = current;
	state.PreviousScreenWidth = current.Width;
	state.PreviousScreenHeight = current.Height;

	int result = 0;
	// When the library is neither starting nor running there is nothing to rebuild, so the mode
	// stays as it is and the result is 0.
	if (!System_IsStartingUp() && !System_IsLibraryStarted())
		goto done;
	if (state.Started)
		Graphics_TerminateSystem();
	ApplyMode(wanted);
	state.FullScreenKind = 0;
	if (fontSaved)
	{
		Font_SetDefaultState(font.Name, font.Size, font.Thickness, font.FontType, font.CharSet, font.EdgeSize,
		                     font.Italic);
		Font_SetDefaultSpace(font.Space);
	}

	// The window takes the new size before the back end starts, so that the
	// back end sets up for the window as it will be shown.
	Window_ApplyStyle(1);
	if (Graphics_InitializeSystem() < 0)
	{
		// Step back to older and to standard modes until one starts.
		ScreenMode fallbacks[4];
		// Tried in this order: for 320 x 240 first 640 x 480 with the wanted depth, then the mode
		// before the change, then 640 x 480 in 16 and in 32 bits. At most four entries come
		// together, which is the size of the array.
		int count = 0;
		if (wanted.Width == 320 && wanted.Height == 240)
			fallbacks[count++] = ScreenMode{640, 480, wanted.Bits, wanted.Rate};
		fallbacks[count++] = remembered;
		fallbacks[count++] = ScreenMode{640, 480, 16, 0};
		fallbacks[count++] = ScreenMode{640, 480, 32, 0};
		int i = 0;
		for (; i < count; i++)
		{
			ApplyMode(fallbacks[i]);
			if (Graphics_InitializeSystem() == 0)
				break;
		}
		if (i == count)
		{
			Log_AddTextUtf16(L"予期せぬ画面モード変更不能現象が起きました2\n");
			result = -1;
			goto done;
		}
		// The window was styled for the mode that failed, so it is adjusted again to the one that
		// started.
		Window_ApplyStyle(1);
	}

	Log_DecreaseIndent();
	Log_AddTextUtf16(L"画面モード変更処理は正常に終了しました\n");
	System_PollMessages();
	{
		// The new device knows nothing of the old bindings, so slot 0 is bound again and the
		// further slots are cleared. The braces are needed: without them the jumps to done would
		// pass the initialisation of draw and target, which C++ does not allow.
		DrawSettings &draw = state.Draw;
		int32_t target = draw.RenderTargets[0];
		if (state.HardwareRendering)
		{
			SetShaderRenderTarget(0, target, draw.RenderTargetSurfaces[0], draw.RenderTargetMips[0]);
			for (int slot = 1; slot < state.RenderTargetCount && slot < 8; slot++)
				SetShaderRenderTarget(slot, -1, 0, 0);
		}
		else
			SetDrawTarget(target);
	}
	Window_ApplyDragAccept();
	state.ModeChangeRunning = 0;
	return 0;

done:
	// Every way out lowers the indentation and ends the change.
	Log_DecreaseIndent();
	state.ModeChangeRunning = 0;
	return result;
}

int Screen_GetDisplayModeCount(int monitor)
{
	GraphicsSystemState &state = GraphicsSystem;
	// The display list is collected on first use. -1 is returned when that fails or the monitor
	// does not exist.
	if (state.Displays == NULL && CollectDisplayInfo() < 0)
		return -1;
	if (monitor < 0 || monitor >= state.DisplayCount)
		return -1;
	return state.Displays[monitor].ModeCount;
}

DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor)
{
	// out is filled in every case: a bad index or monitor gives -1 in all four fields, so the
	// caller can test one of them instead of a separate result.
	int count = Screen_GetDisplayModeCount(monitor);
	if (count < 0 || index < 0 || index >= count)
		out->Width = out->Height = out->ColorBits = out->RefreshRate = -1;
	else
		*out = GraphicsSystem.Displays[monitor].Modes[index];
	return out;
}

const ColorData *Screen_GetSurfaceColorData(int index)
{
	static ColorData formats[5];
	static bool built = false;
	if (index < 0 || index > 4)
		return NULL;
	// The five formats are defined on the first valid call, and the returned pointer refers to the
	// shared table, so it must not be changed or freed. Index 0 is the 5-6-5 layout and index 4
	// the 32-bit layout with red in the upper bits.
	if (!built)
	{
		Color_DefineFormat(&formats[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
		Color_DefineFormat(&formats[1], 16, 0xF800, 0x07C0, 0x003E, 0, 0, 0, 0);
		Color_DefineFormat(&formats[2], 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
		Color_DefineFormat(&formats[3], 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
		Color_DefineFormat(&formats[4], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
		built = true;
	}
	return &formats[index];
}

// ---------------------------------------------------------------------------
// Draw settings

namespace
{

// Setters and draws pump while the window is inactive, unless the window
// code is handling its activation.
void WaitIfInactive(void)
{
	if (!Window_IsActive() && !Window_IsActivationRunning())
		Window_WaitWhileInactive();
}

// The size of the draw screen in slot 0, at its mip level; -1 for a value
// without a picture.
int DrawScreenSize(int *width, int *height)
{
	const DrawSettings &draw = GraphicsSystem.Draw;
	int32_t target = draw.RenderTargets[0];
	if (target == ZQ_DRAWSCREEN_BACK || target == ZQ_DRAWSCREEN_TARGET)
	{
		*width = GraphicsSystem.ScreenWidth;
		*height = GraphicsSystem.ScreenHeight;
		return 0;
	}
	// A graph may be bound at a mip level, and the draw screen then has that level's size: a 256 x
	// 256 graph at level 2 counts as 64 x 64.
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
	GraphRecord *record = PictureGraph(target, 0);
	if (record == NULL || !record->Orig->Format.RenderTarget)
		return NULL;
	// The software renderer cannot draw into pictures with alpha.
	if (!GraphicsSystem.HardwareRendering &&
	    (!MemImg_IsValid(&record->Draw.Image) || record->Draw.Image.Base->UseAlpha))
		return NULL;
	return record;
}

bool IsScreenId(int32_t target)
{
	// Two further values besides the screen's two names are accepted. Neither GetGraphExtent nor
	// DrawScreenSize knows a size for them, so after selecting one the draw screen keeps the size
	// and area it had.
	return target == ZQ_DRAWSCREEN_BACK || target == -3 || target == ZQ_DRAWSCREEN_TARGET || target == -16;
}

} // namespace

int Draw_FlushAllPending(void)
{
	// Called before state changes that batched draws depend on: those draws were issued under the
	// old state and would otherwise come out with the new one. A setter added later that affects
	// the device has to do the same.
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
	// Clamped before the comparison, so a request for 300 counts as 255 and returns early if 255
	// is already set.
	param = ClampByte(param);
	if (mode == draw.BlendMode && param == draw.BlendParam)
		return 0;
	WaitIfInactive();
	// A change of mode makes the device state be set again. A change of the parameter alone goes
	// by way of the factor colour, which is refreshed below.
	if (mode != draw.BlendMode)
		GraphicsSystem.StateChanged = 1;
	draw.BlendMode = mode;
	draw.BlendParam = param;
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

int SetDrawBrightColor(int red, int green, int blue)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	int oldRed, oldGreen, oldBlue;
	SplitRgb(draw.BrightColor, &oldRed, &oldGreen, &oldBlue);
	if (red == oldRed && green == oldGreen && blue == oldBlue)
		return 0;
	// The components are clamped when they are stored, so 300 becomes 255. The comparison above
	// uses the raw arguments, and a value out of range therefore always takes the full path.
	draw.BrightColor = (uint32_t)ClampByte(red) << 16 | (uint32_t)ClampByte(green) << 8 | (uint32_t)ClampByte(blue);
	if (GraphicsSystem.HardwareRendering)
		Draw_HardwareUpdateFactorColor();
	else
		MemImg_SetBrightColor(draw.BrightColor);
	return 0;
}

int SetDrawAdditiveColor(int red, int green, int blue)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (red == draw.AddColor[0] && green == draw.AddColor[1] && blue == draw.AddColor[2])
		return 0;
	// Flushed before the values change, as batched vertices still belong to the old colour. The
	// values are kept as given and also divided by 255 for the shaders: 51 becomes 0.2.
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
	// The reference is limited to a byte, while mode is stored without a check; -1 is the value
	// the default state uses.
	draw.AlphaTestRef = ClampByte(reference);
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
	int first = stage, last = stage;
	// -1 addresses all 16 stages at once. Any other stage out of range is ignored and reported as
	// success.
	if (stage == -1)
	{
		first = 0;
		last = 15;
	}
	else if (stage < 0 || stage > 15)
		return 0;
	// The early return needs every addressed stage to match, since a single different one among
	// the 16 is enough to need the update.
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

int SetDrawClipRect(int x1, int y1, int x2, int y2)
{
	// Sets the area that draws are limited to. Pending draws are flushed first, because they
	// belong to the old area. The corners may come in any order and may lie outside; the result is
	// sorted and cut to the draw screen. The area's viewport matrices and the device's clip follow
	// from it.
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	Draw_FlushAllPending();
	Mask_ClosePendingDraw();

	// A draw screen without a size keeps the area it has, requested and
	// clipped.
	int width, height;
	if (DrawScreenSize(&width, &height) < 0)
		return -1;
	// Keeps the corners as the caller gave them, before sorting and cutting, separate from the
	// area in effect.
	draw.RequestedArea = RECT{x1, y1, x2, y2};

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
	// On a 640 x 480 screen the corners (700, 10) and (100, 500) end up as the area (100,
	// 10)-(640, 480). An area wholly outside collapses to zero width or height at the edge and is
	// marked as empty.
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
	// An empty area stops here, leaving the matrices and the device clip as they were, since a
	// viewport without extent has no inverse. Draws are refused by the flag instead.
	if (x1 == x2 || y1 == y2)
	{
		draw.DrawAreaEmpty = 1;
		return 0;
	}
	draw.DrawAreaEmpty = 0;

	TransformState &transform = state.Transform;
	// Centre and size of the area: from 100 to 640 the centre is 370 and the width 540. The float
	// copies are made from the double ones afterwards.
	Math_ViewportMatrixD(&transform.AreaViewport, (x2 - x1) * 0.5 + x1, (y2 - y1) * 0.5 + y1, (double)(x2 - x1),
	                     (double)(y2 - y1));
	Math_InvertMatrixD(&transform.AreaInverse, &transform.AreaViewport);
	Math_MatrixDToF(&transform.AreaViewportF, &transform.AreaViewport);
	Math_MatrixDToF(&transform.AreaInverseF, &transform.AreaInverse);
	// The device projection depends on the area, so both modes are marked as not applied. The next
	// 2D or 3D draw then sends its matrices again.
	transform.Mode2D = 0;
	transform.Applied3D = 0;
	transform.ProjectionSent = 0;
	if (state.HardwareRendering)
		Draw_HardwareSetClipRect();
	return 0;
}

int SetDrawTarget(int target)
{
	// Changes where draws go. It checks the target, finishes what belongs to the old one, stores
	// the new one with its size, binds it, and then resets the draw area and the camera to suit
	// it. Code that wants to keep its own area or camera over the change must save them first, as
	// Draw_SaveScreenSettings does.
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	if (!state.Started)
		return -1;
	WaitIfInactive();

	// Nothing changes until the target has passed.
	if (draw.ShadowMapSetup)
	{
		// While a shadow map is being set up, a shadow map is the one target accepted, and graphs
		// and screens are refused.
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
	// Ending the shadow map binds the saved targets, which leads back into this function. That
	// does not recurse further, since ShadowMap_EndDraw clears ShadowMapDrawing before it sets a
	// target.
	if (draw.ShadowMapDrawing)
		ShadowMap_EndDraw();
	// The mask screen is switched off while the target changes and put back as it was at the end.
	// Its buffer is prepared in between for the new target's size.
	int maskUse = MaskState.UseFlag;
	SetMaskScreenEnabled(0);
	int width = 0, height = 0;
	bool sized = GetGraphExtent(target, &width, &height) == 0;
	if (!draw.ShadowMapSetup && MaskState.Created && sized)
		Mask_PrepareScreen(1, width, height);

	// The old surface and mip level are still needed by the hardware call below, but the state has
	// to show the new target before that call, so they are kept in locals.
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
	int bound = 0;
	if (state.HardwareRendering)
		bound = Draw_HardwareSetDrawTarget(target, previousSurface, previousMip, graph,
		                                   Graph_RecordFromHandle(previous, 1), ShadowMap_RecordFromHandle(target, 1),
		                                   ShadowMap_RecordFromHandle(previous, 1));
	else
		state.DrawImage = graph != NULL ? &graph->Draw.Image : MemImg_IsValid(&state.SoftScreen) ? &state.SoftScreen
		                                                                                            : NULL;

	SetDrawClipRect(0, 0, draw.DrawScreenWidth, draw.DrawScreenHeight);
	Camera_SetDrawScreenCamera();
	SetMaskScreenEnabled(maskUse);
	// Setting up a shadow map turns into drawing one at this point, once its target is in place.
	// The handle is kept so that ShadowMap_EndDraw can find the record.
	if (draw.ShadowMapSetup)
	{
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
	int count = state.RenderTargetCount < 1 ? 1 : state.RenderTargetCount > 8 ? 8 : state.RenderTargetCount;
	if (slot < 0 || slot >= count)
		return -1;
	// An ordinary binding to slot 0 is a change of the draw screen and goes through SetDrawTarget
	// with its checks. Just a cube face or a mip level of slot 0, and the further slots, are
	// handled below, which needs hardware.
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
			// At a mip level the draw screen is as small as that level. The size must be stored
			// before the view is reset, as area and camera are worked out from it.
			if (mipLevel > 0)
				Graph_MipLevelSize(width, height, mipLevel, &width, &height);
			draw.DrawScreenWidth = width;
			draw.DrawScreenHeight = height;
		}
	}
	Draw_HardwareUpdateRenderTargetTextureFlag();
	if (Draw_HardwareSetShaderRenderTarget(slot, target, surface, mipLevel) < 0)
		return -1;
	if (slot == 0)
		Draw_ResetViewForNewTarget();
	return 0;
}

int Draw_ResetViewForNewTarget(void)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	int width, height;
	// The full size of the graph is passed even at a mip level. SetDrawClipRect cuts it down to
	// the level's size, which it gets from DrawScreenSize.
	if (GetGraphExtent(draw.RenderTargets[0], &width, &height) == 0)
		SetDrawClipRect(0, 0, width, height);
	Camera_SetDrawScreenCamera();
	return 0;
}

int SetShaderTexture(int stage, int handle)
{
	if (stage < 0 || stage > 15)
		return -1;
	int32_t &slot = GraphicsSystem.Draw.ShaderTextures[stage];
	// A slot without texture holds 0, so clearing with -1 stores 0. An invalid handle is refused
	// and leaves the slot as it was.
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
		// Textures used by shaders do not pass through PrepareGraphDraw, so their movies are
		// advanced here. Textures that share a picture share its movie.
		const GraphRecord *record = handle > 0 ? PictureGraph(handle, 0) : NULL;
		if (record != NULL && record->Orig->Movie != -1)
			Movie_UpdateFrame(record->Orig->Movie, 0);
	}
	return 0;
}

int Draw_SetBlendGraphWithParams(int graph, int type, const int *params)
{
	// Sets or clears the graph that following draws are blended through. graph of 0 or less clears
	// it. The parameters are limited to bytes and stored in the settings together with the type;
	// an invalid handle returns -1 and leaves the old blend graph in place.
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
		// The software renderer looks the border up in a table that depends on both values, so the
		// table is rebuilt when they are set and not at each draw.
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
	// Variable arguments cannot be counted, so the type decides how many are read: a caller of
	// type 1 must pass two ints. With no graph none is read, and the parameters stay 0.
	int params[2] = {0, 0};
	va_list args;
	va_start(args, type);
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
	// Copies the settings that a temporary change of the draw target disturbs. It changes nothing
	// itself; Draw_RestoreScreenSettings puts them back. Of the draw area the sorted and cut form
	// is saved, not the corners the caller once asked for.
	const GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	const TransformState &transform = state.Transform;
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

int Draw_RestoreScreenSettings(const ScreenDrawSettings *settings)
{
	// Puts saved settings back in an order in which later steps are not undone by earlier ones.
	// SetDrawTarget resets draw area, world, view and projection, so these follow it. Settings
	// that are fixed once the library runs, such as the wait for the vertical sync, are restored
	// before the start alone.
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
	if (!started)
		state.NoWaitForVSync = settings->WaitForVSync ? 0 : 1;
	SetDrawTarget(settings->DrawScreen);
	if (!started)
		state.NotUseHardware = settings->UseHardware ? 0 : 1;
	SetDrawClipRect(settings->DrawArea.left, settings->DrawArea.top, settings->DrawArea.right,
	                settings->DrawArea.bottom);
	SetWorldMatrixD(&settings->World);
	SetViewMatrixD(&settings->View);
	// The projection is restored from its own parameters: an angle, a size or a matrix. A kind
	// outside these three leaves the projection as SetDrawTarget made it. Near, far and aspect
	// follow, and the projection is rebuilt after them.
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

void Draw_EnterMode3D(int keepWorld)
{
	// Brings the device matrices up to date for a 3D draw and sends just those marked as not sent.
	// It does nothing in software or when the 3D state is already in place. Draw_EnterMode2D is
	// its counterpart.
	GraphicsSystemState &state = GraphicsSystem;
	TransformState &transform = state.Transform;
	if (transform.Applied3D || !state.HardwareRendering)
		return;
	// A caller with its own world matrix on the device passes keepWorld. WorldSent then stays 0,
	// and so does Applied3D at the end, so the next draw without keepWorld sends the proper
	// matrix.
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
	// 2D and 3D share the device's projection. Batched 2D vertices have to be drawn before it is
	// replaced, and the 2D mode is marked as left so that the next 2D draw sets its own again.
	if (!transform.ProjectionSent)
	{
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
	transform.Applied3D = transform.WorldSent ? 1 : 0;
}

int Draw_ApplyFogEnable(void)
{
	return Draw_HardwareApplyFogEnable();
}

// ---------------------------------------------------------------------------
// Drawing

namespace
{

// The blend graph of the draw under way: its record for the hardware
// calls, and in software the blend image the front hands on.
GraphRecord *CurrentBlendGraph(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// In software the pointer is renewed at each draw, because the blend graph's record may have
	// moved since SetBlendGraphWithType stored its address. A blend graph deleted meanwhile gives
	// NULL.
	GraphRecord *blend = state.Draw.BlendGraph >= 1 ? PictureGraph(state.Draw.BlendGraph, 0) : NULL;
	if (!state.HardwareRendering)
		state.BlendImage = blend != NULL ? &blend->Draw.Image : NULL;
	return blend;
}

// Steps 2 to 8 of a graph draw: the empty draw area, the inactive window,
// the graph and its pending load, the blend graph, a movie frame and the
// 2D mode. 1 to go on, or the result to return.
int PrepareGraphDraw(int32_t graph, bool checkArea, GraphRecord **record, GraphRecord **blend)
{
	// The steps that may wait or run callbacks come first, and the record is looked up anew after
	// them without waiting. A record pointer from before such a step must not be used. Returning 0
	// for an empty draw area means success without drawing.
	GraphicsSystemState &state = GraphicsSystem;
	if (checkArea && state.Draw.DrawAreaEmpty)
		return 0;
	WaitIfInactive();
	if (PictureGraph(graph, 0) == NULL)
		return -1;
	*blend = CurrentBlendGraph();
	// The blend check comes after the lookup of the blend graph, which may have finished its load,
	// so the sizes compared are final.
	if (Graph_CheckBlendGraphUsable(PictureGraph(graph, 1)) < 0)
		return -1;
	GraphRecord *found = PictureGraph(graph, 1);
	if (found == NULL)
		return -1;
	if (found->Orig->Movie != -1)
	{
		Movie_UpdateFrame(found->Orig->Movie, 0);
		// The frame callback may have moved records.
		found = PictureGraph(graph, 1);
		if (found == NULL)
			return -1;
		if (*blend != NULL)
			*blend = CurrentBlendGraph();
	}
	*record = found;
	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	return 1;
}

// Steps 2, 3 and 8 of a primitive.
int PreparePrimitive(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	if (state.Draw.DrawAreaEmpty)
		return 0;
	WaitIfInactive();
	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	return 1;
}

// Every x of the rectangle into the draw area's columns, every y into its
// rows.
RECT ClampToDrawArea(RECT rect)
{
	// A rectangle beside the area collapses onto its edge: with an area from 0 to 640, one from
	// 700 to 800 becomes 640 to 640.
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	auto clamp = [](LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; };
	rect.left = clamp(rect.left, area.left, area.right);
	rect.right = clamp(rect.right, area.left, area.right);
	rect.top = clamp(rect.top, area.top, area.bottom);
	rect.bottom = clamp(rect.bottom, area.top, area.bottom);
	return rect;
}

RECT OrderedRect(int x1, int y1, int x2, int y2)
{
	return RECT{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// Steps 9 to 12: the route, the subtract emulation and the mask screen
// around the hardware or software call. The draw rectangle is computed only
// when the emulation or the mask screen needs it. Software draws need a
// draw image: without one (before start-up, after a failed mode change)
// they are refused.
template <typename Hardware, typename Software, typename Rectangle>
int RunDraw(bool hardwareRoute, Hardware hardware, Software software, Rectangle rectangle)
{
	// The draws pass their hardware call, software call and rectangle as functions, and one of the
	// two calls is run. Keeping the wrapping in one place means that a new kind of draw gets masks
	// and subtract emulation without code of its own.
	const GraphicsSystemState &state = GraphicsSystem;
	if (!hardwareRoute && state.DrawImage == NULL)
		return -1;
	// Blend mode 3 on a device that cannot subtract is replaced by three steps: invert, draw,
	// invert back.
	bool emulate = hardwareRoute && state.Draw.BlendMode == 3 && !state.NativeSubtract;
	bool masked = MaskState.InEffect != 0;
	if (!emulate && !masked)
		return hardwareRoute ? hardware() : software();

	RECT rect = rectangle();
	// The mask encloses the emulation and not the other way round, so that the inverting fills are
	// covered by the mask like the draw itself.
	if (masked)
		Mask_BeginMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	int result;
	if (emulate)
	{
		Draw_SubBlendEmulationBegin(&rect);
		result = hardware();
		Draw_SubBlendEmulationEnd(&rect);
	}
	else
		result = hardwareRoute ? hardware() : software();
	if (masked)
		Mask_EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
	return result;
}

int Truncate(float value)
{
	return Math_TruncToInt(value);
}

// The common body of DrawGraphAt and DrawGraphAtF.
int DrawGraphAtCore(int x, int y, float fx, float fy, int32_t graph, int transparent, int intCoords)
{
	// The route goes by the graph's own picture and not by the current renderer setting. The
	// rectangle is given as a function, as it is needed for masks and emulation alone.
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] { return Draw_HardwareDrawGraphAt(x, y, fx, fy, record, blend, transparent, intCoords); },
	    [&] { return Draw_SoftwareGraphAt(x, y, record, transparent); },
	    [&] { return ClampToDrawArea(RECT{x, y, x + record->Width, y + record->Height}); });
}

int DrawGraphScaledCore(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, int32_t graph,
                        int transparent, int intCoords)
{
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] {
		    return Draw_HardwareDrawGraphScaled(x1, y1, x2, y2, fx1, fy1, fx2, fy2, record, blend, transparent,
		                                        intCoords);
	    },
	    [&] { return Draw_SoftwareGraphScaled(x1, y1, x2, y2, record, transparent); },
	    [&] { return ClampToDrawArea(OrderedRect(x1, y1, x2, y2)); });
}

// The graph's validity and pending load, as the draws that hand on to
// another draw check it.
const GraphRecord *ValidGraph(int32_t graph)
{
	return PictureGraph(graph, 0);
}

} // namespace

int ClearDrawTarget(const RECT *rect)
{
	GraphicsSystemState &state = GraphicsSystem;
	Mask_ClosePendingDraw();
	// A rectangle with a negative left or top edge is taken as a request to clear everything.
	if (rect != NULL && (rect->left < 0 || rect->top < 0))
		rect = NULL;
	if (state.HardwareRendering)
		return Draw_HardwareClearDrawTarget(rect) < 0 ? -1 : 0;

	// The picture's own colour data encodes the background, since a graph used as draw screen may
	// have another pixel format than the software screen.
	GraphRecord *graph = PictureGraph(state.Draw.RenderTargets[0], 0);
	MEMIMG *target = graph != NULL ? &graph->Draw.Image : &state.SoftScreen;
	// Before start-up or after a failed mode change there is nothing to
	// clear.
	if (!MemImg_IsValid(target))
		return -1;
	uint32_t color = Color_EncodePixel(target->Base->ColorData, state.BackgroundRed, state.BackgroundGreen,
	                                   state.BackgroundBlue, state.BackgroundAlpha);
	return MemImg_ClearRect(target, rect, color) < 0 ? -1 : 0;
}

int DrawGraphAt(int x, int y, int32_t graph, int transparent)
{
	if (!System_IsLibraryStarted())
		return -1;
	return DrawGraphAtCore(x, y, (float)x, (float)y, graph, transparent, 1);
}

int DrawGraphAtF(float x, float y, int32_t graph, int transparent)
{
	return DrawGraphAtCore(Truncate(x), Truncate(y), x, y, graph, transparent, 0);
}

int DrawGraphScaled(int x1, int y1, int x2, int y2, int32_t graph, int transparent)
{
	return DrawGraphScaledCore(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2, graph, transparent, 1);
}

int DrawGraphScaledF(float x1, float y1, float x2, float y2, int32_t graph, int transparent)
{
	return DrawGraphScaledCore(Truncate(x1), Truncate(y1), Truncate(x2), Truncate(y2), x1, y1, x2, y2, graph,
	                           transparent, 0);
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int32_t graph,
                   int transparent)
{
	// The caller's corners go clockwise; the core takes them row by row.
	return Draw_GraphQuadFCore(x1, y1, x2, y2, x4, y4, x3, y3, graph, transparent, 0);
}

int Draw_GraphQuadFCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                        int32_t graph, int transparent, int option)
{
	// The corners are in rows: 1 top left, 2 top right, 3 bottom left, 4 bottom right.
	// DrawGraphQuadF takes them clockwise and swaps the last two before it calls this.
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] {
		    return Draw_HardwareDrawGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, record, blend, transparent, option);
	    },
	    [&] { return Draw_SoftwareGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, record, transparent); },
	    [&] {
		    const int xs[4] = {Truncate(x1), Truncate(x2), Truncate(x3), Truncate(x4)};
		    const int ys[4] = {Truncate(y1), Truncate(y2), Truncate(y3), Truncate(y4)};
		    RECT box = {xs[0], ys[0], xs[0], ys[0]};
		    for (int i = 1; i < 4; i++)
		    {
			    box.left = xs[i] < box.left ? xs[i] : box.left;
			    box.right = xs[i] > box.right ? xs[i] : box.right;
			    box.top = ys[i] < box.top ? ys[i] : box.top;
			    box.bottom = ys[i] > box.bottom ? ys[i] : box.bottom;
		    }
		    return box;
	    });
}

int DrawGraphQuadListF(const GraphQuadListParams *params)
{
	if (!System_IsLibraryStarted())
		return -1;
	GraphRecord *record, *blend;
	int go = PrepareGraphDraw(params->Graph, true, &record, &blend);
	if (go <= 0)
		return go;
	return RunDraw(
	    record->Orig->Format.Hardware != 0,
	    [&] { return Draw_HardwareDrawGraphQuadListF(params, record, blend); }, [] { return 0; },
	    [&] {
		    // Starts inside out, so the first corner sets all four sides. The result is widened by
		    // a pixel on each side, because truncation drops the fractions of the corners.
		    RECT box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
		    for (int i = 0; i < params->Count; i++)
			    for (const float *corner : params->Quads[i].Corners)
			    {
				    int x = Truncate(corner[0]), y = Truncate(corner[1]);
				    box.left = x < box.left ? x : box.left;
				    box.right = x > box.right ? x : box.right;
				    box.top = y < box.top ? y : box.top;
				    box.bottom = y > box.bottom ? y : box.bottom;
			    }
		    return RECT{box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
	    });
}

int DrawGraphRegion(int x, int y, int srcX, int srcY, int width, int height, int32_t graph, int transparent,
                    int mirrorX, int mirrorY)
{
	// Draws a part of a graph by placing the whole graph so that the part falls on the target and
	// narrowing the draw area to it. The area is written directly, without the flushes and the
	// camera work of SetDrawClipRect, and put back at the end.
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	if (width <= 0 || height <= 0)
		return -1;

	// The draw area narrowed to the region, without the other effects of
	// SetDrawClipRect.
	RECT kept = draw.DrawArea;
	float keptF[4];
	memcpy(keptF, draw.DrawAreaF, sizeof(keptF));
	RECT area = {x, y, x + width, y + height};
	Draw_ClipRectToBounds(&area, &kept);
	draw.DrawArea = area;
	if (!state.HardwareRendering)
		MemImg_SetClipRect(&area);
	draw.DrawAreaF[0] = (float)area.left;
	draw.DrawAreaF[1] = (float)area.top;
	draw.DrawAreaF[2] = (float)area.right;
	draw.DrawAreaF[3] = (float)area.bottom;

	int result;
	// The graph is shifted back by the source offset: for x = 100 and srcX = 32 it is drawn at 68,
	// so its column 32 lands on 100.
	if (!mirrorX && !mirrorY)
		result = DrawGraphAt(x - srcX, y - srcY, graph, transparent);
	else if (const GraphRecord *record = ValidGraph(graph))
	{
		int graphWidth = record->Width, graphHeight = record->Height;
		// When mirrored, the part is found from the opposite edge. With x = 100, srcX = 32, width
		// = 16 and a graph 128 wide, the mirrored graph goes to 100 + 32 + 16 - 128 = 20. Column
		// 47 then lands on 100 and column 32 on 115. The same holds for rows.
		int mirroredY = y + srcY + height - graphHeight;
		if (mirrorX)
			result = DrawGraphMirrored(x + srcX + width - graphWidth, mirrorY ? mirroredY : y - srcY, graph,
			                           transparent, mirrorX, mirrorY);
		else
			result = DrawGraphMirrored(x - srcX, mirroredY, graph, transparent, 0, mirrorY);
	}
	else
		result = -1;

	// With a mask in effect the area is put back through the full setter, which also closes a
	// pending masked draw. Otherwise the saved values, including the float copy, are simply
	// written back.
	if (MaskState.InEffect)
		SetDrawClipRect(kept.left, kept.top, kept.right, kept.bottom);
	else
	{
		draw.DrawArea = kept;
		memcpy(draw.DrawAreaF, keptF, sizeof(keptF));
		if (!state.HardwareRendering)
			MemImg_SetClipRect(&kept);
	}
	return result;
}

int DrawGraphRegionF(float x, float y, int srcX, int srcY, int width, int height, int32_t graph, int transparent,
                     int mirrorX, int mirrorY)
{
	const GraphRecord *record = ValidGraph(graph);
	if (record == NULL)
		return -1;
	// A graph over several tiles would need its part cut at the tile borders, so this shortcut is
	// for a single tile. The other cases go through a temporary derived graph below.
	if (record->Orig->Format.Hardware && record->Draw.Tiles.Count == 1)
	{
		// One texture tile: one quad straight from the tile.
		const GraphTileDrawInfo &entry = record->Draw.Tiles.Entries[0];
		float left = x, right = x + (float)width, top = y, bottom = y + (float)height;
		// Mirroring swaps the screen edges and leaves the texture coordinates as they are, so the
		// left edge of the part is drawn at the right.
		if (mirrorX)
		{
			float t = left;
			left = right;
			right = t;
		}
		if (mirrorY)
		{
			float t = top;
			top = bottom;
			bottom = t;
		}
		float textureWidth = (float)entry.Tile->TextureWidth, textureHeight = (float)entry.Tile->TextureHeight;
		// The tile offset comes on top of the source offset, because the graph may itself be a
		// part of its picture. With offset 0, srcX 32, width 16 and a texture 128 wide, u runs
		// from 0.25 to 0.375.
		float u1 = (float)(entry.TileX + srcX) / textureWidth, u2 = (float)(entry.TileX + srcX + width) / textureWidth;
		float v1 = (float)(entry.TileY + srcY) / textureHeight,
		      v2 = (float)(entry.TileY + srcY + height) / textureHeight;
		GraphQuad quad = {{{left, top, u1, v1}, {right, top, u2, v1}, {left, bottom, u1, v2}, {right, bottom, u2, v2}}};
		GraphQuadListParams params = {1, &quad, graph, transparent};
		return DrawGraphQuadListF(&params);
	}
	// The derived graph shares the picture, so making it copies no pixels. It is clipped to the
	// source, and a part that starts outside the source makes the call fail. It is deleted again
	// right after the draw.
	int32_t derived = CreateDerivedGraph(srcX, srcY, width, height, graph);
	if (derived < 0)
		return -1;
	int result = mirrorX || mirrorY ? DrawGraphMirroredF(x, y, derived, transparent, mirrorX, mirrorY)
	                                : DrawGraphAtF(x, y, derived, transparent);
	Handle_Delete(derived, 0, 0);
	return result;
}

int DrawGraphRegionScaledF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                           int32_t graph, int transparent)
{
	if (width <= 0 || height <= 0)
		return -1;
	int32_t derived = CreateDerivedGraph(srcX, srcY, width, height, graph);
	if (derived < 0)
		return -1;
	int result = DrawGraphScaledF(x1, y1, x2, y2, derived, transparent);
	Handle_Delete(derived, 0, 0);
	return result;
}

int DrawGraphMirrored(int x, int y, int32_t graph, int transparent, int mirrorX, int mirrorY)
{
	const GraphRecord *record = ValidGraph(graph);
	if (record == NULL)
		return -1;
	// Mirroring is a scaled draw with exchanged edges: a graph 64 wide at x = 10, mirrored
	// sideways, is drawn from 74 to 10. Width and height are read before the draw, which may move
	// the record.
	int w = record->Width, h = record->Height;
	if (!mirrorX && !mirrorY)
		return DrawGraphAt(x, y, graph, transparent);
	if (!mirrorX)
		return DrawGraphScaled(x, y + h, x + w, y, graph, transparent);
	if (mirrorY)
		return DrawGraphScaled(x + w, y + h, x, y, graph, transparent);
	return DrawGraphScaled(x + w, y, x, y + h, graph, transparent);
}

int DrawGraphMirroredF(float x, float y, int32_t graph, int transparent, int mirrorX, int mirrorY)
{
	const GraphRecord *record = ValidGraph(graph);
	if (record == NULL)
		return -1;
	float w = record->WidthF, h = record->HeightF;
	if (!mirrorX && !mirrorY)
		return DrawGraphAtF(x, y, graph, transparent);
	if (!mirrorX)
		return DrawGraphScaledF(x, y + h, x + w, y, graph, transparent);
	if (mirrorY)
		return DrawGraphScaledF(x + w, y + h, x, y, graph, transparent);
	return DrawGraphScaledF(x + w, y, x, y + h, graph, transparent);
}

int DrawBaseImageAt(int x, int y, BaseImageRecord *image)
{
	int32_t graph = CreateGraphForBaseImage(image, NULL, 1, 0);
	if (graph < 0)
		return -1;
	// Transparency is switched on when the image's format has alpha bits. The image is turned into
	// a graph for this one draw and thrown away, which is costly for something drawn in each
	// frame.
	int result = DrawGraphAt(x, y, graph, image->Color.AWidth != 0 ? 1 : 0);
	Handle_Delete(graph, 0, 0);
	return result;
}

int DrawVertexArray2D(const Vertex2D *vertices, int count, int primitiveType, int32_t graph, int transparent)
{
	// Draws a list of 2D vertices, with or without a graph. It has a hardware route alone: in
	// software, or with no vertices, it returns 0 and draws nothing. Bright colour and blend
	// parameter are worked into a copy of the vertices, so the caller's list stays unchanged.
	GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	WaitIfInactive();
	GraphRecord *record = NULL;
	if (graph != ZQ_DRAW_NO_GRAPH)
	{
		record = PictureGraph(graph, 0);
		if (record == NULL)
			return -1;
		if (record->Orig->Movie != -1)
		{
			Movie_UpdateFrame(record->Orig->Movie, 0);
			if ((record = PictureGraph(graph, 1)) == NULL)
				return -1;
		}
	}
	bool hardwareRoute = record != NULL ? record->Orig->Format.Hardware != 0 : state.HardwareRendering != 0;
	if (!hardwareRoute || count <= 0)
		return 0;

	// The back ends reorder colour bytes in place: they always get a copy,
	// in a work buffer that only grows.
	uint32_t bytes = (uint32_t)count * (uint32_t)sizeof(Vertex2D);
	if (bytes > state.VertexWorkBufferSize)
	{
		// The new block is allocated before the old one is freed, so a failure leaves a working
		// buffer. The old contents are not kept, as the buffer is filled anew for each call.
		void *grown = Mem_Allocate(bytes, __FILE__, __LINE__);
		if (grown == NULL)
			return -1;
		Mem_Free(state.VertexWorkBuffer);
		state.VertexWorkBuffer = grown;
		state.VertexWorkBufferSize = bytes;
	}
	Vertex2D *copy = (Vertex2D *)state.VertexWorkBuffer;
	memcpy(copy, vertices, bytes);
	int red, green, blue;
	SplitRgb(draw.BrightColor, &red, &green, &blue);
	// The blend parameter scales the vertices' alpha when a blend mode is set. Full bright colour
	// together with a parameter of 255 changes nothing, and the loop is skipped for speed.
	bool scaleAlpha = draw.BlendMode != 0 && draw.BlendParam != 255;
	if (red < 255 || green < 255 || blue < 255 || scaleAlpha)
		for (int i = 0; i < count; i++)
		{
			Vertex2D &v = copy[i];
			v.b = (uint8_t)MemImgMulTable[blue][v.b];
			v.g = (uint8_t)MemImgMulTable[green][v.g];
			v.r = (uint8_t)MemImgMulTable[red][v.r];
			if (draw.BlendMode != 0)
				v.a = (uint8_t)MemImgMulTable[draw.BlendParam][v.a];
		}

	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	return RunDraw(
	    true,
	    [&] {
		    return Draw_HardwareDrawPrimitive2D(copy, count, primitiveType, record, transparent, 0, 0, 0, 0);
	    },
	    [] { return 0; }, [&] { return draw.DrawArea; });
}

int DrawRectangle2D(int x1, int y1, int x2, int y2, uint32_t color, int fill)
{
	return fill ? DrawFilledRectangle2D(x1, y1, x2, y2, color) : DrawRectangleOutline2D(x1, y1, x2, y2, color);
}

int DrawFilledRectangle2D(int x1, int y1, int x2, int y2, uint32_t color)
{
	int go = PreparePrimitive();
	if (go <= 0)
		return go;
	return RunDraw(
	    GraphicsSystem.HardwareRendering != 0, [&] { return Draw_HardwareFillRectangle(x1, y1, x2, y2, color); },
	    [&] { return Draw_SoftwareFillRectangle(x1, y1, x2, y2, color); },
	    [&] { return ClampToDrawArea(RECT{x1, y1, x2, y2}); });
}

int DrawRectangleOutline2D(int x1, int y1, int x2, int y2, uint32_t color)
{
	int go = PreparePrimitive();
	if (go <= 0)
		return go;
	return RunDraw(
	    GraphicsSystem.HardwareRendering != 0,
	    [&] { return Draw_HardwareDrawRectangleOutline(x1, y1, x2, y2, color); },
	    [&] { return Draw_SoftwareRectangleOutline(x1, y1, x2, y2, color); },
	    [&] { return ClampToDrawArea(RECT{x1, y1, x2, y2}); });
}

int DrawCircle2D(int x, int y, int radius, uint32_t color, int fill, int thickness)
{
	if (GraphicsSystem.Draw.DrawAreaEmpty)
		return 0;
	WaitIfInactive();
	if (radius < 0)
		return 0;
	GraphicsSystemState &state = GraphicsSystem;
	if (state.HardwareRendering && !state.Transform.Mode2D)
		Draw_EnterMode2D();
	bool hardware = state.HardwareRendering != 0;
	// A thickness of 1 takes the thin-circle routines, which know the fill flag. Every other
	// thickness draws a ring, for which fill has no meaning and is not passed on.
	if (thickness == 1)
		return RunDraw(
		    hardware, [&] { return Draw_HardwareDrawCircle(x, y, radius, color, fill, 0, 0); },
		    [&] { return Draw_SoftwareCircle(x, y, radius, color, fill, 0, 0); },
		    [&] { return ClampToDrawArea(RECT{x - radius - 1, y - radius - 1, x + radius + 1, y + radius + 1}); });
	// Half the thickness lies outside the radius: radius 50 with thickness 5 reaches to 52. The
	// rectangle adds one pixel around that so that masks and emulation cover the edge.
	int outer = radius + thickness / 2;
	return RunDraw(
	    hardware, [&] { return Draw_HardwareDrawCircleThick(x, y, radius, color, thickness); },
	    [&] { return Draw_SoftwareCircleThick(x, y, radius, color, thickness); },
	    [&] { return ClampToDrawArea(RECT{x - outer - 1, y - outer - 1, x + outer + 1, y + outer + 1}); });
}

int DrawTriangle2D(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	int go = PreparePrimitive();
	if (go <= 0)
		return go;
	// A triangle is routed by the current renderer, as there is no graph whose format could
	// decide. Its rectangle spans the three corners and is limited to the draw area.
	return RunDraw(
	    GraphicsSystem.HardwareRendering != 0,
	    [&] { return Draw_HardwareDrawTriangle(x1, y1, x2, y2, x3, y3, color, fill); },
	    [&] { return Draw_SoftwareTriangle(x1, y1, x2, y2, x3, y3, color, fill); },
	    [&] {
		    RECT box = OrderedRect(x1, y1, x2, y2);
		    box.left = x3 < box.left ? x3 : box.left;
		    box.right = x3 > box.right ? x3 : box.right;
		    box.top = y3 < box.top ? y3 : box.top;
		    box.bottom = y3 > box.bottom ? y3 : box.bottom;
		    return ClampToDrawArea(box);
	    });
}

void Draw_EnterMode2D(void)
{
	// Switches the device's projection to the 2D one. Clearing Applied3D and ProjectionSent is
	// what makes the next Draw_EnterMode3D send the 3D projection again; without it a 3D draw
	// would use the 2D matrix.
	GraphicsSystemState &state = GraphicsSystem;
	TransformState &transform = state.Transform;
	if (!state.HardwareRendering || transform.Mode2D)
		return;
	Draw_FlushAllPending();
	transform.Mode2D = 1;
	transform.Applied3D = 0;
	transform.ProjectionSent = 0;
	Draw_HardwareRefreshProjectionMatrix(&transform.Projection2DF);
}

int Graph_CheckBlendGraphUsable(const GraphRecord *graph)
{
	const GraphicsSystemState &state = GraphicsSystem;
	if (state.HardwareRendering)
		return 0;
	// Without a blend graph every graph may be drawn.
	if (state.Draw.BlendGraph < 1)
		return 0;
	// The software renderer reads the blend graph pixel for pixel beside the graph, so the blend
	// graph must be at least as large in both directions. Hardware has no such limit.
	const GraphRecord *blend = PictureGraph(state.Draw.BlendGraph, 0);
	if (graph == NULL || blend == NULL || blend->Width < graph->Width || blend->Height < graph->Height)
		return -1;
	return 0;
}

namespace
{

// One half of the subtract emulation: a white fill of the rectangle in
// mode 3 at full strength under a white bright colour, which inverts the
// destination where the device cannot subtract.
void InvertRectForSubtract(const RECT *rect)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	uint32_t white = Color_EncodeScreenColor(255, 255, 255);
	// The bright colour is saved, set to white when it is not already, and put back at the end.
	// Mode and parameter are not put back here: the two callers set the mode they need next.
	uint32_t bright = draw.BrightColor;
	auto applyBright = [&](uint32_t color) {
		draw.BrightColor = color;
		if (state.HardwareRendering)
			Draw_HardwareUpdateFactorColor();
		else
			MemImg_SetBrightColor(color);
	};
	if (bright != 0xFFFFFF)
		applyBright(0xFFFFFF);
	// The settings are written directly instead of through SetBlendModeAndParam, so the renderers
	// are told by the same steps as there. The parameter 255 makes the inversion complete.
	if (draw.BlendMode != 3 || draw.BlendParam != 255)
	{
		WaitIfInactive();
		if (draw.BlendMode != 3)
		{
			draw.BlendMode = 3;
			state.StateChanged = 1;
		}
		draw.BlendParam = 255;
		MemImg_SetBlendMode(3, 255);
		if (state.HardwareRendering)
			Draw_HardwareUpdateFactorColor();
	}
	Draw_HardwareFillRectangle(rect->left, rect->top, rect->right, rect->bottom, white);
	if ((bright & 0xFFFFFF) != draw.BrightColor)
		applyBright(bright & 0xFFFFFF);
}

} // namespace

void Draw_SubBlendEmulationBegin(const RECT *rect)
{
	// The parameter is read first, because the inversion sets it to 255. The draw itself then runs
	// in mode 5 with the caller's strength, on the inverted destination.
	int param = GraphicsSystem.Draw.BlendParam;
	InvertRectForSubtract(rect);
	SetBlendModeAndParam(5, param);
}

void Draw_SubBlendEmulationEnd(const RECT *rect)
{
	// The second inversion turns the destination back: a pixel d that the draw left alone goes to
	// 255 - d and then to d again. Mode 3 is set at the end with the parameter from before, so the
	// settings are as the caller had them.
	int param = GraphicsSystem.Draw.BlendParam;
	InvertRectForSubtract(rect);
	SetBlendModeAndParam(3, param);
}

namespace
{

// The narrowest and the widest half-width of the points that a circle's
// midpoint walk draws k rows from its centre; false for none. Step 0 draws
// (r, 0) and (0, r); each later step x draws half-width y on row x and
// half-width x on row y.
bool CircleRowHalfWidths(int64_t r, int64_t last, int64_t k, int64_t *narrow, int64_t *wide)
{
	bool any = false;
	// Collects the extremes over the points found for this row. The flag decides the first time,
	// since the outputs come in uninitialised.
	auto take = [&](int64_t half) {
		*narrow = any && *narrow < half ? *narrow : half;
		*wide = any && *wide > half ? *wide : half;
		any = true;
	};
	if (k == 0)
		take(r);
	if (k == (r < 0 ? -r : r))
		take(0);
	if (r >= 1 && k >= 1)
	{
		if (k <= last)
			take(MemImg_CircleY(r, k));
		// The walk steps x up while y falls, and several steps can share one y. Those with y equal
		// to k begin after the last step whose y is at least k + 1 and end at the last step whose
		// y is at least k, so the first and the last of them give the extremes without walking the
		// circle.
		int64_t first = MemImg_CircleLastStepAtLeast(r, k + 1) + 1, end = MemImg_CircleLastStepAtLeast(r, k);
		first = first > 1 ? first : 1;
		end = end < last ? end : last;
		if (first <= end)
		{
			take(first);
			take(end);
		}
	}
	return any;
}

} // namespace

int Draw_ComputeThickCircleSpans(int cx, int cy, int radius, int thickness, ThickCircleSpanRow *table)
{
	// Fills one entry per screen row with the columns where the ring starts and ends outside and
	// where its hole starts and ends. The table is indexed by the absolute row, so it needs
	// draw-area bottom entries, and it must arrive zeroed, as the flags tell which columns are
	// set.
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	// Span ends are kept one pixel around the draw area, where they draw
	// the same and fit the table.
	const int64_t lowest = std::max<int64_t>((int64_t)area.left - 1, INT16_MIN);
	const int64_t highest = std::min<int64_t>(area.right, INT16_MAX);
	// Bits 1 and 2 of the flags mark the outer columns as set, bits 4 and 8 the inner ones. Until
	// its bit is set, a column's old value is ignored. Afterwards outer spans can only grow and
	// inner spans can only shrink.
	auto put = [&](bool isOuter, LONG y, int64_t left, int64_t right) {
		ThickCircleSpanRow &row = table[y];
		int16_t xl = (int16_t)std::min(std::max(left, lowest), highest);
		int16_t xr = (int16_t)std::min(std::max(right, lowest), highest);
		if (isOuter)
		{
			if (!(row.Flags & 1) || xl < row.OuterLeft)
				row.OuterLeft = xl;
			if (!(row.Flags & 2) || xr > row.OuterRight)
				row.OuterRight = xr;
			row.Flags |= 3;
		}
		else
		{
			if (!(row.Flags & 4) || xl > row.InnerLeft)
				row.InnerLeft = xl;
			if (!(row.Flags & 8) || xr < row.InnerRight)
				row.InnerRight = xr;
			row.Flags |= 12;
		}
	};
	int64_t half = thickness / 2;
	// The radii are chosen so that the ring is exactly as thick as asked: around radius 50,
	// thickness 5 gives 52 and 48, and thickness 4 gives 52 and 49, which are 5 and 4 pixels
	// counting both ends.
	int64_t radii[2] = {(int64_t)radius + half, thickness % 2 == 0 ? (int64_t)radius - half + 1 : radius - half};
	// The outer circle's points widen a row, the inner one's narrow its
	// hole; only the draw area's rows are worked out.
	for (int pass = 0; pass < 2; pass++)
	{
		bool isOuter = pass == 0;
		// Kept above INT32_MIN so that the negation for reach stays in range. The inner radius can
		// fall below 1 for thick rings, and then just the centre row and the rows at that distance
		// have points.
		int64_t r = std::min<int64_t>(std::max<int64_t>(radii[pass], INT32_MIN + 1), INT32_MAX);
		int64_t last = r >= 1 ? MemImg_CircleLastStep(r) : 0, reach = r < 0 ? -r : r;
		LONG top = (LONG)std::max<int64_t>(area.top, (int64_t)cy - reach);
		LONG bottom = (LONG)std::min<int64_t>(area.bottom, (int64_t)cy + reach + 1);
		for (LONG y = top; y < bottom; y++)
		{
			int64_t narrow, wide;
			if (CircleRowHalfWidths(r, last, y < cy ? (int64_t)cy - y : (int64_t)y - cy, &narrow, &wide))
				put(isOuter, y, cx - (isOuter ? wide : narrow), cx + (isOuter ? wide : narrow));
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// The software drawing front

int Draw_SoftwareCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7)
{
	MemImg_DrawCircle(GraphicsSystem.DrawImage, x, y, radius, color, fill, p6, p7);
	return 0;
}

int Draw_SoftwareCircleThick(int x, int y, int radius, uint32_t color, int thickness)
{
	GraphicsSystemState &state = GraphicsSystem;
	const RECT &area = state.Draw.DrawArea;
	// The table starts at screen row 0 and not at the top of the draw area, so rows above the area
	// are reserved as well and stay unused. An area that ends at or above row 0 needs no table and
	// draws nothing.
	uint32_t size = (uint32_t)(area.bottom > 0 ? area.bottom : 0) * (uint32_t)sizeof(ThickCircleSpanRow);
	if (Draw_ReserveTempBuffer(1, size) < 0)
		return -1;
	ThickCircleSpanRow *table = (ThickCircleSpanRow *)state.TempBuffers[1].Pointer;
	if (size == 0)
		return 0;
	memset(table, 0, size);
	Draw_ComputeThickCircleSpans(x, y, radius, thickness, table);
	MEMIMG *dest = state.DrawImage;
	for (int row = area.top; row < area.bottom; row++)
	{
		const ThickCircleSpanRow &span = table[row];
		if (span.Flags == 0)
			continue;
		// A row with a hole is drawn as two lines, left and right of it; a row whose inner span
		// has closed is drawn as one. The end column passed is one past the last pixel, hence the
		// + 1.
		if ((span.Flags & 12) != 0 && span.InnerLeft < span.InnerRight)
		{
			MemImg_DrawLine(dest, span.OuterLeft, row, span.InnerLeft + 1, row, color);
			MemImg_DrawLine(dest, span.InnerRight, row, span.OuterRight + 1, row, color);
		}
		else
			MemImg_DrawLine(dest, span.OuterLeft, row, span.OuterRight + 1, row, color);
	}
	return 0;
}

int Draw_SoftwareGraphScaled(int x1, int y1, int x2, int y2, const GraphRecord *graph, int transparent)
{
	RECT rect = {x1, y1, x2, y2};
	MemImg_DrawScaled(GraphicsSystem.DrawImage, &graph->Draw.Image, &rect, transparent, GraphicsSystem.BlendImage);
	return 0;
}

int Draw_SoftwareFillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	RECT rect = {x1, y1, x2, y2};
	MemImg_DrawFilledRect(GraphicsSystem.DrawImage, &rect, color);
	return 0;
}

int Draw_SoftwareGraphAt(int x, int y, const GraphRecord *graph, int transparent)
{
	MemImg_DrawImage(GraphicsSystem.DrawImage, &graph->Draw.Image, x, y, transparent, GraphicsSystem.BlendImage);
	return 0;
}

int Draw_SoftwareRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	// x2 and y2 lie just outside the rectangle, so the far edges are at x2 - 1 and y2 - 1. Each
	// line ends at the corner where the next one starts, and together they run once around.
	int p = GraphicsSystem.Draw.BlendParam;
	const LineRecord lines[4] = {{x1, y1, x2 - 1, y1, color, p},
	                             {x2 - 1, y1, x2 - 1, y2 - 1, color, p},
	                             {x2 - 1, y2 - 1, x1, y2 - 1, color, p},
	                             {x1, y2 - 1, x1, y1, color, p}};
	MemImg_DrawLines(GraphicsSystem.DrawImage, lines, 4);
	return 0;
}

int Draw_SoftwareGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, const GraphRecord *graph,
                           int transparent)
{
	// The texture corners are the graph's full width and height. Without a graph they are all 0
	// and the source is NULL.
	int w = graph != NULL ? graph->Width : 0, h = graph != NULL ? graph->Height : 0;
	const MemImgTriVertex corners[4] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
	const MEMIMG *source = graph != NULL ? &graph->Draw.Image : NULL;
	// Split along the diagonal from top-right to bottom-left.
	const MemImgTriVertex pieces[6] = {corners[0], corners[1], corners[2], corners[1], corners[2], corners[3]};
	Draw_SoftwareTrianglesInRange(GraphicsSystem.DrawImage, source, pieces, 2, transparent, GraphicsSystem.BlendImage,
	                              0);
	return 0;
}

int Draw_SoftwareGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            const GraphRecord *graph, int transparent)
{
	return Draw_SoftwareGraphQuad(Truncate(x1), Truncate(y1), Truncate(x2), Truncate(y2), Truncate(x3), Truncate(y3),
	                              Truncate(x4), Truncate(y4), graph, transparent);
}

int Draw_SoftwareTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	MEMIMG *dest = GraphicsSystem.DrawImage;
	// Just the value 1 fills; any other value draws the three edges. The fill uses the
	// textured-triangle routine with no source image and the plain colour.
	if (fill == 1)
	{
		const MemImgTriVertex corners[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
		Draw_SoftwareTrianglesInRange(dest, NULL, corners, 1, 0, GraphicsSystem.BlendImage, color);
		return 0;
	}
	int p = GraphicsSystem.Draw.BlendParam;
	const LineRecord lines[3] = {
	    {x1, y1, x2, y2, color, p}, {x2, y2, x3, y3, color, p}, {x3, y3, x1, y1, color, p}};
	MemImg_DrawLines(dest, lines, 3);
	return 0;
}

// ---------------------------------------------------------------------------
// Presentation and screen lock

int FlipScreen(void)
{
	return Screen_PresentBase();
}

int Screen_PrepareAndFlip(void)
{
	if (GraphicsSystem.HardwareRendering)
		Screen_HardwareCreateSubBackBufferIfNeeded();
	return Screen_PresentBase();
}

int Screen_PresentBase(void)
{
	// Shows the drawn frame and keeps the frame statistics: the times of the last two presents,
	// the number of presents, and the draw calls of the finished frame, whose counter starts again
	// at 0. Nothing is shown before the start or once the end has been requested. An open masked
	// draw is closed first so that it appears in the frame.
	GraphicsSystemState &state = GraphicsSystem;
	state.PresentInProgress = 1;
	if (!System_IsLibraryStarted() || System_IsEndRequested())
	{
		state.PresentInProgress = 0;
		return -1;
	}
	Mask_ClosePendingDraw();
	int result = Screen_PresentPlatform();
	state.PresentCount++;
	state.PreviousPresentTime = state.LastPresentTime;
	state.LastPresentTime = System_GetPerfCount();
	state.DrawCallsLastFrame = state.DrawCallsThisFrame;
	state.DrawCallsThisFrame = 0;
	state.PresentInProgress = 0;
	return result;
}

int GetWaitForVSync(void)
{
	return GraphicsSystem.NoWaitForVSync ? 0 : 1;
}

int SetWaitForVSync(int flag)
{
	if (System_IsLibraryStarted())
		return -1;
	GraphicsSystem.NoWaitForVSync = flag == 0 ? 1 : 0;
	return 0;
}

namespace
{

// The memory image behind a draw-screen value: a graph's (after its
// pending load) or the software screen.
MEMIMG *ScreenImageOf(int32_t target)
{
	if (GraphRecord *record = PictureGraph(target, 0))
		return &record->Draw.Image;
	return &GraphicsSystem.SoftScreen;
}

} // namespace

int Screen_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int graph, int surface, int mip, int readOnly,
                          int tile)
{
	// Gives the caller direct access to the pixels of a rectangle of a draw screen or graph. -1 as
	// graph means the current draw target with its surface and level; for another graph, -1 as
	// surface or level means 0. Each successful lock is to be followed by Screen_UnlockDrawTarget.
	GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	int32_t target = graph;
	if (graph == -1)
	{
		target = draw.RenderTargets[0];
		surface = draw.RenderTargetSurfaces[0];
		mip = draw.RenderTargetMips[0];
	}
	else
	{
		surface = surface == -1 ? 0 : surface;
		mip = mip == -1 ? 0 : mip;
	}

	GraphRecord *record = PictureGraph(target, 0);
	int width = draw.DrawScreenWidth, height = draw.DrawScreenHeight;
	if (record != NULL)
		Graph_MipLevelSize(record->Width, record->Height, mip, &width, &height);
	// The rectangle must be non-empty and lie fully inside; it is not clipped, because the caller
	// works out addresses from the size it asked for.
	if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
	    rect->top >= rect->bottom || rect->bottom > height)
		return -1;

	if (state.HardwareRendering)
	{
		if (Screen_HardwareLockDrawTarget(rect, image, target, record, surface, mip, readOnly, tile) < 0)
			return -1;
	}
	else
	{
		// The draw screen's size is a graph's while one is the draw
		// screen: the rectangle must lie in the image locked.
		const MEMIMG *source = record != NULL ? &record->Draw.Image : &state.SoftScreen;
		if (!MemImg_IsValid(source) || rect->right > source->Width || rect->bottom > source->Height)
			return -1;
		// No copy is made: the record describes the live pixels, writes show at once, and it must
		// not be released as an image. The pitch is that of the whole picture. At 2 bytes per
		// pixel and a pitch of 1280, the corner (10, 2) starts at byte 20 + 2560 = 2580.
		const ColorData *color = source->Base->ColorData;
		memset(image, 0, sizeof(*image));
		image->Color = *color;
		image->Pitch = source->Base->Pitch;
		image->Pixels = source->Pixels + (intptr_t)rect->left * color->BytesPerPixel + (intptr_t)rect->top * image->Pitch;
		image->Width = rect->right - rect->left;
		image->Height = rect->bottom - rect->top;
	}
	state.ScreenLocked = 1;
	return 0;
}

int Screen_UnlockDrawTarget(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// Without a lock in place nothing happens, so an extra call does no harm.
	if (state.ScreenLocked)
	{
		if (state.HardwareRendering)
			Screen_HardwareUnlockDrawTarget();
		state.ScreenLocked = 0;
	}
	return 0;
}

int ReadDrawTargetPixel(int x, int y)
{
	// Returns the raw pixel value in the screen's format and not separate colours. -1 is returned
	// for points outside the draw screen.
	GraphicsSystemState &state = GraphicsSystem;
	const DrawSettings &draw = state.Draw;
	if (x < 0 || y < 0 || x >= draw.DrawScreenWidth || y >= draw.DrawScreenHeight)
		return -1;
	if (state.HardwareRendering)
		return Draw_HardwareGetPixel(x, y);
	const MEMIMG *image = ScreenImageOf(draw.RenderTargets[0]);
	// The draw screen's size may outlive its image (a failed mode change).
	if (!MemImg_IsValid(image) || x >= image->Width || y >= image->Height)
		return -1;
	const uint8_t *row = image->Pixels + (intptr_t)y * image->Base->Pitch;
	int bytes = image->Base->ColorData->BytesPerPixel;
	// The value is read when the screen's depth and the image's bytes per pixel agree. An image of
	// another layout gives -1 instead of bytes put together wrongly.
	if (state.ScreenColorBits == 16 && bytes == 2)
		return ((const uint16_t *)row)[x];
	if (state.ScreenColorBits == 32 && bytes == 4)
		return (int)((const uint32_t *)row)[x];
	return -1;
}

// ---------------------------------------------------------------------------
// Restore after device loss

namespace
{

void ReleaseRestoreSource(GraphRestoreSource *source)
{
	// Pieces of a divided graph share one block, and the last to let go frees it. Names, data and
	// images lie inside the same allocation, so there is nothing else to free.
	if (source != NULL && --source->RefCount <= 0)
		Mem_Free(source);
}

// Room for an image record and its pixels (with the mip chain) in a block.
uint32_t ImageCopySize(const BaseImageRecord *image)
{
	return image != NULL ? (uint32_t)sizeof(BaseImageRecord) + (uint32_t)Image_GetDataSize(image) : 0;
}

BaseImageRecord *CopyImageInto(uint8_t **at, const BaseImageRecord *image)
{
	if (image == NULL)
		return NULL;
	// The copy's pixel pointer is turned to the bytes right behind the record, so the copy stands
	// on its own. The position then moves on by the size rounded up to 8, 13 bytes counting as 16,
	// so that a second record starts aligned. The caller must have reserved the same rounded
	// sizes.
	BaseImageRecord *copy = (BaseImageRecord *)*at;
	*copy = *image;
	copy->Pixels = *at + sizeof(BaseImageRecord);
	uint32_t size = (uint32_t)Image_GetDataSize(image);
	memcpy(copy->Pixels, image->Pixels, size);
	*at += sizeof(BaseImageRecord) + ((size + 7) & ~7u);
	return copy;
}

// A new block holding the source, with reference count 1; NULL (logged)
// when memory runs out.
GraphRestoreSource *MakeRestoreSource(const wchar_t *fileName, const void *fileImage, int size,
                                      const void *alphaFileImage, int alphaSize, const BaseImageRecord *image,
                                      const BaseImageRecord *alphaImage)
{
	// A source is a file name, a file in memory or an image with its pixels, tried in that order,
	// and it is stored in one block behind the record. File names are kept as full paths and
	// memory as a copy, so the caller's buffers may go.
	wchar_t fullPath[1024];
	uint64_t extra = 0;
	if (fileName != NULL)
	{
		File_BuildFullPathW(fileName, fullPath, (int)sizeof(fullPath), NULL);
		extra = ((uint64_t)Str_LengthU16(fullPath) + 1) * sizeof(wchar_t);
	}
	else if (fileImage != NULL)
		extra = (uint64_t)(size > 0 ? size : 0) + (alphaFileImage != NULL && alphaSize > 0 ? alphaSize : 0);
	else
		extra = (uint64_t)((ImageCopySize(image) + 7) & ~7u) + ((ImageCopySize(alphaImage) + 7) & ~7u);
	// Summed in 64 bits, so two large images cannot wrap to a small total. Beyond 0x7FFFFFFF bytes
	// the request is treated like a failed allocation, and the graph simply has no restore source.
	uint64_t total = ((sizeof(GraphRestoreSource) + 7) & ~(size_t)7) + extra;
	GraphRestoreSource *source =
	    total <= 0x7FFFFFFF ? (GraphRestoreSource *)Mem_AllocZero((uint32_t)total, __FILE__, __LINE__) : NULL;
	if (source == NULL)
	{
		Log_AddTextUtf16(fileName != NULL    ? L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"
		                 : fileImage != NULL ? L"転送する画像データを保存するメモリ領域の確保に失敗しました\n"
		                                     : L"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
		return NULL;
	}
	uint8_t *at = (uint8_t *)source + ((sizeof(GraphRestoreSource) + 7) & ~(size_t)7);
	if (fileName != NULL)
	{
		source->FileName = (wchar_t *)at;
		memcpy(at, fullPath, (size_t)extra);
	}
	else if (fileImage != NULL)
	{
		source->FileImage = at;
		source->FileImageSize = size;
		memcpy(at, fileImage, (size_t)size);
		if (alphaFileImage != NULL && alphaSize > 0)
		{
			// The alpha file follows directly behind the colour file in the block. It is raw data
			// read by a decoder, so no alignment is needed between them.
			source->AlphaFileImage = at + size;
			source->AlphaFileImageSize = alphaSize;
			memcpy(at + size, alphaFileImage, (size_t)alphaSize);
		}
	}
	else
	{
		source->Image = CopyImageInto(&at, image);
		source->AlphaImage = CopyImageInto(&at, alphaImage);
	}
	source->RefCount = 1;
	return source;
}

// The pictures the last restore from a file or from memory decoded, kept
// for the next graph of the same source.
struct RestoreCache
{
	// The source is remembered by address to compare the next one against. It stays valid because
	// the graphs that hold it are not deleted while the restore is running.
	const GraphRestoreSource *Source;
	int Loaded;
	int WithAlpha;
	BaseImageRecord Image;
	BaseImageRecord AlphaImage;
};

void ReleaseRestoreCache(RestoreCache *cache)
{
	if (cache->Loaded)
	{
		Image_Release(&cache->Image);
		if (cache->WithAlpha)
			Image_Release(&cache->AlphaImage);
	}
	memset(cache, 0, sizeof(*cache));
}

// Whether the cached pictures came from a source equal to this one.
bool SameFileSource(const GraphRestoreSource *a, const GraphRestoreSource *b)
{
	// File sources are compared by name, so graphs loaded separately from the same file also share
	// one decode. Mirror and premultiplication change the pixels and have to match too.
	return Str_CompareW(a->FileName, b->FileName) == 0 && a->Mirror == b->Mirror &&
	       a->Premultiplied == b->Premultiplied;
}

bool SameMemorySource(const GraphRestoreSource *a, const GraphRestoreSource *b)
{
	// Compares addresses and not contents. Each restore block holds its own copy of the data, so
	// equal addresses mean the same shared block, as among the pieces of one division.
	return a->FileImage == b->FileImage && a->AlphaFileImage == b->AlphaFileImage && a->Mirror == b->Mirror &&
	       a->Premultiplied == b->Premultiplied;
}

// Decodes a file or memory source into the cache, unless it holds that
// source already; -1 (logged) when it cannot be decoded.
int LoadRestoreSource(RestoreCache *cache, const GraphRestoreSource *source)
{
	bool file = source->FileName != NULL;
	if (cache->Loaded && (file ? SameFileSource(cache->Source, source) : SameMemorySource(cache->Source, source)))
		return 0;
	ReleaseRestoreCache(cache);
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	params.Premultiply = source->Premultiplied;
	int result = file ? Image_LoadWithAlpha(&params, source->FileName, NULL, 0, 0, NULL, 0, 0, &cache->Image,
	                                        &cache->AlphaImage, source->Mirror, source->TransColorOff)
	                  : Image_LoadWithAlpha(&params, NULL, source->FileImage, (uint32_t)source->FileImageSize, 1,
	                                        source->AlphaFileImage, (uint32_t)source->AlphaFileImageSize, 1,
	                                        &cache->Image, source->AlphaFileImage != NULL ? &cache->AlphaImage : NULL,
	                                        source->Mirror, source->TransColorOff);
	if (result < 0)
	{
		if (file)
			Log_FormatUtf16(L"Image File Load Error : %s\n", source->FileName);
		else
			Log_AddTextUtf16(L"メモリからの画像データのローができませんでした\n");
		return -1;
	}
	cache->Source = source;
	cache->Loaded = 1;
	// 0 from the loader means that an alpha image came along. The flag decides later whether the
	// alpha record is used and released.
	cache->WithAlpha = result == 0;
	return 0;
}

} // namespace

void Graph_SetRestoreSource(const int32_t *noRestoreSource, int32_t graph, const wchar_t *fileName,
                            const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                            const void *fileImage, int size, const void *alphaFileImage, int alphaSize,
                            const BaseImageRecord *image, const BaseImageRecord *alphaImage, int mirror,
                            int premultiplied, int transColorOff, int32_t sourceGraph, int asyncFlag)
{
	// Replaces what a graph remembers about where its pixels came from. A missing graph is
	// silently passed over. Nothing is returned, since a graph without a restore source still
	// works; it is just not refilled after a device loss.
	if (Graph_RecordFromHandle(graph, asyncFlag) == NULL)
		return;
	// The lookup is made for its waiting alone: the source graph must have finished loading, or
	// its restore block might not exist yet. Afterwards both records are fetched without waiting.
	if (!asyncFlag && sourceGraph >= 0)
		Graph_RecordFromHandle(sourceGraph, 0);
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	const GraphRecord *shared = sourceGraph >= 0 ? Graph_RecordFromHandle(sourceGraph, 1) : NULL;

	BaseImageRecord bitmapImage, bitmapAlpha;
	if (bitmap != NULL && DescribeBitmap(bitmapColor, bitmap, &bitmapImage) == 0)
	{
		image = &bitmapImage;
		alphaImage = alphaBitmap != NULL && DescribeBitmap(bitmapColor, alphaBitmap, &bitmapAlpha) == 0 ? &bitmapAlpha
		                                                                                               : NULL;
	}

	// The new block is had before the old one goes: they may be one block.
	GraphRestoreSource *source = NULL;
	// First the switch that forbids sources, then sharing with another graph, then a block of its
	// own. When none applies the source is NULL, and the release below leaves the graph without
	// one.
	if (noRestoreSource != NULL && *noRestoreSource != 0)
		source = NULL;
	else if (shared != NULL)
	{
		source = shared->RestoreSource;
		if (source != NULL)
			source->RefCount++;
	}
	else if (fileName != NULL || fileImage != NULL || image != NULL)
	{
		source = MakeRestoreSource(fileName, fileImage, size, alphaFileImage, alphaSize, image, alphaImage);
		if (source != NULL)
		{
			source->Mirror = mirror;
			source->Premultiplied = premultiplied;
			source->TransColorOff = transColorOff;
		}
		// A wait inside may not run, but the record is looked up again all
		// the same.
		record = Graph_RecordFromHandle(graph, 1);
		if (record == NULL)
		{
			ReleaseRestoreSource(source);
			return;
		}
	}
	ReleaseRestoreSource(record->RestoreSource);
	record->RestoreSource = source;
}

int SetRestoreGraphCallback(void (*callback)(void))
{
	// NULL brings back the default, Graph_RestoreAll. The second field remembers whether the
	// callback is the user's own, as the pointer is set either way.
	GraphicsSystem.RestoreCallback = callback != NULL ? callback : Graph_RestoreAll;
	GraphicsSystem.RestoreCallbackSet = callback != NULL ? 1 : 0;
	return 0;
}

int HasRestoreGraphCallback(void)
{
	return GraphicsSystem.RestoreCallbackSet ? 1 : 0;
}

int Graph_RunRestoreCallback(void)
{
	// Background loading is switched off for the duration, so that loads started by a callback are
	// complete when it returns, and then put back to what it was. Fonts are made again after the
	// graphs.
	int loading = Async_IsLoadEnabled();
	Async_SetLoadEnabled(0);
	if (GraphicsSystem.RestoreCallback != NULL)
		GraphicsSystem.RestoreCallback();
	else
		Graph_RestoreAll();
	Font_RecreateAllHandles();
	Async_SetLoadEnabled(loading);
	return 0;
}

void Graph_RestoreAll(void)
{
	Log_AddTextUtf16(L"グラフィックを復帰します\n");
	// Fills the graphs again from their restore sources. The first loop clears the marks on the
	// pictures, the second transfers. Graphs without a source or a picture are passed over, and a
	// source that fails to decode skips its graph without stopping the rest.
	HandleTypeRecord *type = GraphType();
	if (type != NULL && type->Initialized && type->Count > 0)
	{
		for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
		{
			GraphRecord *record = (GraphRecord *)type->Slots[i];
			if (record != NULL && record->Orig != NULL)
				record->Orig->Restored = 0;
		}
		RestoreCache fromFile = {}, fromMemory = {};
		for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
		{
			GraphRecord *record = (GraphRecord *)type->Slots[i];
			if (record == NULL || record->Orig == NULL || record->RestoreSource == NULL || record->Orig->Restored)
				continue;
			const GraphRestoreSource *source = record->RestoreSource;
			int32_t graph = record->Header.Handle;
			const BaseImageRecord *image, *alphaImage;
			if (source->FileName != NULL || source->FileImage != NULL)
			{
				// One cache each for files and for memory. Pieces of a division usually sit next
				// to one another in the table, so a file is decoded once for the whole run and not
				// once per piece.
				RestoreCache *cache = source->FileName != NULL ? &fromFile : &fromMemory;
				if (LoadRestoreSource(cache, source) < 0)
					continue;
				image = &cache->Image;
				alphaImage = cache->WithAlpha ? &cache->AlphaImage : NULL;
			}
			else if (source->Image != NULL)
			{
				image = source->Image;
				alphaImage = source->AlphaImage;
			}
			else
				continue;

			int format = record->Orig->PixelFormat;
			// Format indices 12 to 18 are block kinds 1 to 7. Their pictures are refilled as a
			// whole, and the mark then makes other graphs with the same picture skip the work. The
			// remaining formats are filled graph by graph, each from its own place in the source
			// image.
			if (format >= 12 && format <= 18)
			{
				RECT whole = {0, 0, image->Width, image->Height};
				Graph_TransferImageRectCore(&whole, 0, 0, graph, image, alphaImage, 0, 0, 1, 0);
				if ((record = Graph_RecordFromHandle(graph, 1)) != NULL && record->Orig != NULL)
					record->Orig->Restored = 1;
			}
			else
				TransferBaseImageToGraph(image, alphaImage, record->SourceX, record->SourceY, graph,
				                         GraphicsSystem.GraphCreate.TransColorOff ? 0 : 1, 0);
		}
		ReleaseRestoreCache(&fromFile);
		ReleaseRestoreCache(&fromMemory);
	}
	Log_AddTextUtf16(L"グラフィックの復帰が完了しました\n");
}

int Graph_DeleteDeviceLostGraphs(void)
{
	HandleTypeRecord *type = GraphType();
	if (type == NULL || !type->Initialized || type->Count == 0)
		return 0;
	// The slot is read anew in each round, so a graph that vanished through an earlier deletion is
	// found as NULL and passed over.
	for (int32_t i = type->LowestIndex; i <= type->HighestIndex; i++)
	{
		const GraphRecord *record = (const GraphRecord *)type->Slots[i];
		if (record != NULL && record->Orig != NULL && record->DeleteOnDeviceLost)
			Handle_Delete(record->Header.Handle, 0, 0);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Movie graphs

int Graph_OpenMovie(GraphCreateRequest *request, int32_t graph, const wchar_t *fileName, const void *fileImage,
                    int size, int useFlag, int movieFlag, int asyncFlag)
{
	(void)useFlag;
	// Turns a new graph into one that shows a movie. The movie is opened first, because its size
	// and kind decide the format of the picture; then the picture is made and the two are tied
	// together through Orig->Movie and the frame callback.
	GraphicsSystemState &state = GraphicsSystem;
	int width = 0, height = 0;
	int movie = Movie_OpenHandle(graph, &request->Load.Movie, fileName, fileImage, size, &width, &height, movieFlag, 0,
	                             asyncFlag);
	if (movie < 0)
	{
		Log_FormatUtf16(L"Image File Load Error : %s \n", fileName != NULL ? fileName : L"");
		return -1;
	}
	const MovieRecord *record = Movie_GetHandleRecord(movie);
	bool sideBySide = record != NULL && record->OpenParams.MovieOpenHalfAlpha;
	bool decoderAlpha = record != NULL && !record->IsTheora && record->OpenParams.MovieOpenKeepAlpha;

	GraphSetupParams &setup = request->Load.Setup;
	setup.ColorBits = Screen_GetColorBits();
	setup.AlphaChannel = decoderAlpha || sideBySide ? 1 : 0;
	setup.ChannelCount = 0;
	setup.BitsPerChannel = 0;
	setup.AlphaTest = 0;
	setup.CubeMap = 0;
	setup.Managed = 0;
	setup.MipLevels = 0;
	setup.PlatformFormat = 0;
	setup.MoviePicture = 1;
	setup.Reserved = 1;
	// Where the device converts the movie's frames itself, the picture has to be a render target,
	// since the frames are drawn into it. Otherwise frames are copied in and an ordinary picture
	// will do.
	bool onDevice = record != NULL && ((record->IsTheora && state.YuvSurfaceCapable) ||
	                                   (!sideBySide && !decoderAlpha && state.YuvPlaneCapable));
	if (onDevice)
	{
		setup.RenderTargetAlpha = setup.RenderTargetFloat = setup.RenderTargetDepth = 0;
		setup.RenderTargetMipLevels = setup.RenderTargetChannels = setup.RenderTargetDepthBits = 0;
		setup.MultiSampleCount = setup.MultiSampleQuality = 0;
		setup.RenderTarget = 1;
	}
	// Colour on the left, alpha on the right: the graph shows the left half.
	if (sideBySide)
		width /= 2;
	if (Graph_CreateOrig(&setup, graph, width, height, setup.AlphaChannel, 0, 0, 0, -1, asyncFlag) < 0)
	{
		Log_FormatUtf16(L"Graph Handle Setup Error : %s\n", fileName != NULL ? fileName : L"");
		// Until the movie is stored in the picture nobody else knows it, so it has to be deleted
		// by hand here. From the assignment below on, DetachPicture deletes it together with the
		// picture.
		Movie_DeleteHandle(movie);
		return -1;
	}
	Graph_RecordFromHandle(graph, 1)->Orig->Movie = movie;
	// The callback gets the handle and not the record, which may move or be deleted while the
	// movie plays.
	Movie_SetUpdateCallback(movie, Graph_MovieFrameCallback, graph);
	return 0;
}

namespace
{

// Pixels of one layout are the same bytes in the other: a frame may be
// copied into the picture row by row.
bool SamePixelLayout(const ColorData &a, const ColorData &b)
{
	// Formats of 8 bits or fewer are excluded: their pixels may be palette indices, and the same
	// index can mean different colours in two palettes.
	return a.FormatKind == b.FormatKind && a.ChannelCount == b.ChannelCount && a.FloatFlag == b.FloatFlag &&
	       a.BitsPerPixel == b.BitsPerPixel && a.BytesPerPixel == b.BytesPerPixel && a.RMask == b.RMask &&
	       a.GMask == b.GMask && a.BMask == b.BMask && a.AMask == b.AMask && a.BitsPerPixel > 8;
}

} // namespace

int Graph_MovieFrameCallback(MovieRecord *movie, int32_t graph)
{
	// Brings the movie's current frame into the graph's picture. By format and device it copies
	// rows, converts in software, updates from a surface, runs the conversion filter, or transfers
	// an image. The early exits leave NewFrame set, so the frame is tried again at the next call.
	GraphicsSystemState &state = GraphicsSystem;
	GraphRecord *record = PictureGraph(graph, 0);
	if (record == NULL || movie == NULL)
		return 0;
	bool hardware = record->Orig->Format.Hardware != 0;
	void *surface = NULL;
	bool newFrame = movie->NewFrame != 0;
	if (movie->IsTheora)
	{
		surface = hardware ? Movie_TheoraGetSurface(movie->Theora) : NULL;
		bool planes = hardware && surface == NULL && state.YuvPlaneCapable && !movie->CopyMode;
		// The three flags ask for the frame as a converted image, as Y and UV planes, or as a
		// device surface, and exactly one of them is set. A surface is preferred; planes need a
		// capable device.
		newFrame = Movie_TheoraFetchFrame(movie->Theora, surface == NULL && !planes, planes, surface != NULL,
		                                  NULL) > 0;
		if ((record = PictureGraph(graph, 1)) == NULL)
			return 0;
	}
	// Without a new frame there is still work to do if the current one has not been shown yet, as
	// after opening the movie.
	if (!newFrame && movie->FrameShown)
		return 0;
	int width = movie->Width, height = movie->Height;

	if (!hardware)
	{
		MEMIMG &image = record->Orig->Image;
		if (!MemImg_IsValid(&image) || movie->CurrentImage == NULL || movie->CurrentImage->Pixels == NULL)
			return 0;
		// The frame as delivered, which may differ from the movie's size
		// and the picture's: as far as both reach.
		const BaseImageRecord &frame = *movie->CurrentImage;
		int bytes = image.Base->ColorData->BytesPerPixel;
		int frameWidth = movie->OpenParams.MovieOpenHalfAlpha ? frame.Width / 2 : frame.Width;
		int columns = frameWidth < record->Width ? frameWidth : record->Width;
		int rows = frame.Height < record->Height ? frame.Height : record->Height;
		if (columns <= 0 || rows <= 0)
			return 0;
		if (SamePixelLayout(frame.Color, *image.Base->ColorData) && !movie->CopyMode &&
		    !movie->OpenParams.MovieOpenHalfAlpha)
		{
			// Rows straight into the picture.
			for (int y = 0; y < rows; y++)
				memcpy(image.Pixels + (intptr_t)y * image.Base->Pitch,
				       (const uint8_t *)frame.Pixels + (intptr_t)y * frame.Pitch, (size_t)columns * bytes);
		}
		else if (movie->OpenParams.MovieOpenHalfAlpha)
		{
			// Colour and alpha lie side by side in one frame. Two descriptions of the same pixels
			// are made, one for the left half and one that starts at the middle column, and the
			// transfer joins them.
			BaseImageRecord alpha = frame;
			alpha.Pixels = (uint8_t *)frame.Pixels + (intptr_t)frameWidth * frame.Color.BytesPerPixel;
			alpha.Width = frameWidth;
			BaseImageRecord colour = frame;
			colour.Width = frameWidth;
			MemImg_BltFromBaseImage(&colour, &alpha, &image, 0, 0, columns, rows, 0, 0, 0);
		}
		else
			MemImg_BltFromBaseImage(&frame, NULL, &image, 0, 0, columns, rows, 0, 0, 0);
	}
	else if (movie->IsTheora && !movie->OpenParams.MovieOpenHalfAlpha && surface != NULL)
		Graph_HardwareUpdateFromMovie(movie, record);
	else if (movie->IsTheora && !movie->CopyMode && state.YuvPlaneCapable)
	{
		int32_t yGraph = Movie_TheoraGetYGraph(movie->Theora);
		int32_t uvGraph = Movie_TheoraGetUVGraph(movie->Theora);
		if (movie->OpenParams.MovieOpenHalfAlpha)
			Filter_ApplyRectToGraph(yGraph, graph, 0, 0, width / 2, height, 0, 0, 16, uvGraph);
		else
			Filter_ApplyToGraph(yGraph, graph, 14, uvGraph);
	}
	else if (movie->YPlaneGraph >= 0)
		Filter_ApplyToGraph(movie->YPlaneGraph, graph, 14, movie->UVPlaneGraph);
	else if (movie->CurrentImage != NULL && movie->CurrentImage->Pixels != NULL)
	{
		// The rectangle is the graph's part of the picture, so a derived graph gets the matching
		// part of the frame. For half-alpha movies a second description starting at the middle
		// column supplies the alpha.
		RECT rect = {record->UseX, record->UseY, record->UseX + record->Width, record->UseY + record->Height};
		BaseImageRecord alpha = *movie->CurrentImage;
		if (movie->OpenParams.MovieOpenHalfAlpha)
		{
			alpha.Pixels = (uint8_t *)alpha.Pixels + (intptr_t)(alpha.Width / 2) * alpha.Color.BytesPerPixel;
			alpha.Width /= 2;
		}
		Graph_TransferImageRectCore(&rect, 0, 0, graph, movie->CurrentImage, movie->OpenParams.MovieOpenHalfAlpha ? &alpha : NULL, 0, 0, 0,
		                            0);
	}
	movie->FrameShown = 1;
	movie->NewFrame = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// Camera, projection and transforms

namespace
{

enum TransformSlot
{
	TRANSFORM_WORLD,
	TRANSFORM_VIEW,
	TRANSFORM_CAMERA_VIEWPORT,
	TRANSFORM_PROJECTION
};

// Below this squared length a direction counts as none.
const double ZQ_CAMERA_MIN_SQUARED = 0.0000001;

const DoubleVector ZQ_CAMERA_FAILED = {-1.0, -1.0, -1.0};

double SquaredLength(const DoubleVector &v)
{
	return v.x * v.x + v.y * v.y + v.z * v.z;
}

DoubleVector Widen(const FloatVector &v)
{
	return DoubleVector{(double)v.x, (double)v.y, (double)v.z};
}

// The common steps of the matrix setters; exactly one of the two forms is
// given.
int ApplyTransform(TransformSlot slot, const DoubleMatrix *matrixD, const FloatMatrix *matrixF)
{
	// Stores a matrix in both precisions, rebuilds the matrices that depend on it, and sends it to
	// the device. Whichever form comes in is kept exactly, and the other is converted from it.
	TransformState &t = GraphicsSystem.Transform;
	// What is batched was meant for the old matrices.
	Draw_FlushAllPending();

	DoubleMatrix *storeD = &t.World;
	FloatMatrix *storeF = &t.WorldF;
	switch (slot)
	{
	case TRANSFORM_WORLD:
		break;
	case TRANSFORM_VIEW:
		storeD = &t.View;
		storeF = &t.ViewF;
		break;
	case TRANSFORM_CAMERA_VIEWPORT:
		storeD = &t.CameraViewport;
		storeF = &t.CameraViewportF;
		break;
	case TRANSFORM_PROJECTION:
		storeD = &t.Projection;
		storeF = &t.ProjectionF;
		break;
	}
	if (matrixD != NULL)
	{
		*storeD = *matrixD;
		Math_MatrixDToF(storeF, storeD);
	}
	else
	{
		*storeF = *matrixF;
		Math_MatrixFToD(storeD, storeF);
	}
	// The combined matrices are out of date from here on and are rebuilt at once, so the
	// projection functions and the culling test can read them without checking.
	t.CombinedValid = 0;
	Camera_RefreshCombinedMatrices();

	if (!GraphicsSystem.HardwareRendering)
		return 0;
	switch (slot)
	{
	case TRANSFORM_WORLD:
		Draw_HardwareSetWorldMatrix(storeF);
		t.WorldSent = 1;
		break;
	case TRANSFORM_VIEW:
		Draw_HardwareSetViewMatrix(storeF);
		t.ViewSent = 1;
		break;
	case TRANSFORM_CAMERA_VIEWPORT:
		// The back end rebuilds its device projection from the state.
		Draw_HardwareRefreshProjectionMatrix(storeF);
		break;
	case TRANSFORM_PROJECTION:
		// The device holds either the 2D or the 3D projection. Setting the 3D one ends the 2D
		// mode, so the next 2D draw sets its own again.
		Draw_FlushAllPending();
		t.Mode2D = 0;
		t.ProjectionSent = 1;
		Draw_HardwareRefreshProjectionMatrix(storeF);
		break;
	}
	return 0;
}

// The plane through point whose normal is u x v.
void PlaneFromEdges(FrustumPlane *plane, const DoubleVector &point, const DoubleVector &to1,
                    const DoubleVector &to2)
{
	// The order of the two edge points decides which way the plane faces, since swapping them
	// turns the normal round.
	DoubleVector u, v, normal;
	Math_SubtractVectorD(&u, &to1, &point);
	Math_SubtractVectorD(&v, &to2, &point);
	Math_CrossProductD(&normal, &u, &v);
	Math_PlaneFromPointNormalD(plane, &point, &normal);
}

} // namespace

int SetWorldMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_WORLD, matrix, NULL);
}

int SetWorldMatrixF(const FloatMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_WORLD, NULL, matrix);
}

int SetViewMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_VIEW, matrix, NULL);
}

int SetViewMatrixF(const FloatMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_VIEW, NULL, matrix);
}

int SetViewportMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_CAMERA_VIEWPORT, matrix, NULL);
}

int Camera_ApplyProjectionMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_PROJECTION, matrix, NULL);
}

int SetProjectionMatrixD(const DoubleMatrix *matrix)
{
	TransformState &t = GraphicsSystem.Transform;
	// The matrix becomes the source of the projection, with the kind saying so.
	// Camera_RebuildProjection then passes it on unchanged instead of computing one from angle,
	// near and far.
	t.ProjectionKind = ZQ_PROJECTION_MATRIX;
	t.ProjectionSource = *matrix;
	return Camera_RebuildProjection();
}

int Camera_RebuildProjection(void)
{
	// Computes the projection anew from kind, angle or size, near, far and the draw screen's
	// proportions, and applies it. It has to run after a change to one of these. On a 640 x 480
	// screen with a dot aspect of 1 the aspect is 480 / 640 = 0.75.
	TransformState &t = GraphicsSystem.Transform;
	const DrawSettings &draw = GraphicsSystem.Draw;
	double aspect = 1.0;
	if (t.ProjectionKind != ZQ_PROJECTION_MATRIX)
	{
		// A negative aspect makes the builders take the default one.
		aspect = draw.DrawScreenWidth > 0 && draw.DrawScreenHeight > 0
		             ? (double)draw.DrawScreenHeight / (double)draw.DrawScreenWidth * t.DotAspect
		             : -1.0;
	}
	// A refused parameter set leaves the source as it was.
	if (t.ProjectionKind == ZQ_PROJECTION_PERSPECTIVE)
		Math_PerspectiveMatrixD(&t.ProjectionSource, t.FieldOfView, t.Near, t.Far, aspect);
	else if (t.ProjectionKind == ZQ_PROJECTION_ORTHOGRAPHIC)
		Math_OrthoMatrixD(&t.ProjectionSource, t.OrthoSize, t.Near, t.Far, aspect);
	DoubleMatrix source = t.ProjectionSource;
	return Camera_ApplyProjectionMatrixD(&source);
}

int SetCameraEyeTargetUp(FloatVector eye, FloatVector target, FloatVector up)
{
	return SetCameraEyeTargetUpD(Widen(eye), Widen(target), Widen(up));
}

int SetCameraEyeTargetUpD(DoubleVector eye, DoubleVector target, DoubleVector up)
{
	CameraRecord &camera = GraphicsSystem.Camera;
	// The up vector need not be at a right angle to the view. Two cross products remove its part
	// along the view direction: for the direction (0, 0, 1) and up (0, 1, 0) the side is (-1, 0,
	// 0) and the true up is (0, 1, 0) again. The checks come before the first write, so a refused
	// camera leaves the old one in place.
	DoubleVector direction, side, trueUp;
	Math_SubtractVectorD(&direction, &target, &eye);
	Math_CrossProductD(&side, &direction, &up);
	Math_CrossProductD(&trueUp, &side, &direction);
	// Without a view direction, or with up along it, there is no camera.
	if (SquaredLength(direction) < ZQ_CAMERA_MIN_SQUARED || SquaredLength(trueUp) < ZQ_CAMERA_MIN_SQUARED)
		return -1;
	Math_NormalizeVectorD(&trueUp, &trueUp);

	camera.Set = 1;
	camera.Eye = eye;
	camera.Target = target;
	camera.Up = trueUp;
	DoubleMatrix view;
	Math_LookAtMatrixD(&view, &eye, &target, &trueUp);
	// The angles are read from the view matrix in the transform state, so the matrix has to be set
	// before Camera_UpdateAnglesFromView is called.
	SetViewMatrixD(&view);
	camera.View = view;
	Camera_UpdateAnglesFromView();
	return 0;
}

int SetCameraProjectionCentreD(double x, double y)
{
	// Moves the vanishing point to a place on the draw screen. The viewport keeps the screen's
	// size times ViewportScale, and just its centre changes.
	CameraRecord &camera = GraphicsSystem.Camera;
	const DrawSettings &draw = GraphicsSystem.Draw;
	camera.CentreX = x;
	camera.CentreY = y;
	float width = (float)draw.DrawScreenWidth * draw.ViewportScale;
	float height = (float)draw.DrawScreenHeight * draw.ViewportScale;
	DoubleMatrix viewport;
	Math_ViewportMatrixD(&viewport, x, y, (double)width, (double)height);
	return SetViewportMatrixD(&viewport);
}

int Camera_SetDrawScreenCamera(void)
{
	// Sets up the camera in which 3D positions on the plane z = 0 coincide with the pixels of the
	// draw screen. World, view, projection and viewport are all replaced, so a camera set by the
	// user is gone after each change of the draw target.
	TransformState &t = GraphicsSystem.Transform;
	int width = GraphicsSystem.Draw.DrawScreenWidth, height = GraphicsSystem.Draw.DrawScreenHeight;

	t.DotAspect = 1.0;
	Camera_RebuildProjection();
	FloatMatrix identity;
	Math_LoadIdentityMatrix(&identity);
	SetWorldMatrixF(&identity);
	SetCameraProjectionCentreD((double)width * 0.5, (double)height * 0.5);

	// The distance at which a 60-degree view spans the (even) height.
	float distance = (float)(height / 2) / 0.57735026f;
	float centreX = (float)width * 0.5f, centreY = (float)height * 0.5f;
	SetCameraEyeTargetUp(FloatVector{centreX, centreY, -distance}, FloatVector{centreX, centreY, 1.0f - distance},
	                     FloatVector{0.0f, 1.0f, 0.0f});

	t.ProjectionKind = ZQ_PROJECTION_PERSPECTIVE;
	t.FieldOfView = (double)(float)(3.14159265358979323846 / 3.0);
	Camera_RebuildProjection();
	t.Near = (double)(distance * 0.1f + 0.0f);
	t.Far = (double)(distance + 20000.0f);
	return Camera_RebuildProjection();
}

void Camera_RefreshCombinedMatrices(void)
{
	TransformState &t = GraphicsSystem.Transform;
	const DrawSettings &draw = GraphicsSystem.Draw;
	if (t.CombinedValid == 1)
		return;
	// Vectors are multiplied from the left, so the order is world, view, projection, viewport. The
	// product without the world matrix is kept as well. Nothing is done while the result is still
	// marked valid.
	Math_MultiplyMatrixD(&t.ViewProjectionViewport, &t.View, &t.Projection);
	Math_MultiplyMatrixD(&t.ViewProjectionViewport, &t.ViewProjectionViewport, &t.CameraViewport);
	Math_MultiplyMatrixD(&t.Combined, &t.World, &t.ViewProjectionViewport);
	Math_MatrixDToF(&t.CombinedF, &t.Combined);
	// The inverse belongs to the old product and is marked invalid before the corners are
	// computed, since Camera_UnprojectFromScreenD would otherwise reuse it.
	t.InverseValid = 0;
	t.CombinedValid = 1;

	// Without a draw area there is no frustum. With all plane values 0, no point lies on the
	// negative side, so Camera_IsBoxOutsideFrustum answers that nothing is outside.
	if (draw.DrawArea.left == draw.DrawArea.right || draw.DrawArea.top == draw.DrawArea.bottom)
	{
		memset(t.FrustumCorners, 0, sizeof(t.FrustumCorners));
		memset(t.FrustumPlanes, 0, sizeof(t.FrustumPlanes));
		return;
	}
	double left = draw.DrawAreaF[0], top = draw.DrawAreaF[1], right = draw.DrawAreaF[2], bottom = draw.DrawAreaF[3];
	DoubleVector *p = t.FrustumCorners;
	// The corners of the draw area at depth 0 and 1, taken back through the inverse: bit 0 of i is
	// right, bit 1 bottom and bit 2 far. As the inverse includes the world matrix, corners and
	// planes are in the coordinates points have before it is applied.
	for (int i = 0; i < 8; i++)
	{
		DoubleVector screen = {(i & 1) ? right : left, (i & 2) ? bottom : top, (i & 4) ? 1.0 : 0.0};
		p[i] = Camera_UnprojectFromScreenD(screen);
	}
	FrustumPlane *plane = t.FrustumPlanes;
	// The three points of each plane are ordered so that its inside is on the positive side. The
	// culling test counts negative values as outside, so points must not be swapped in one line
	// alone.
	PlaneFromEdges(&plane[0], p[0], p[4], p[2]); // left
	PlaneFromEdges(&plane[1], p[1], p[3], p[5]); // right
	PlaneFromEdges(&plane[2], p[2], p[6], p[3]); // bottom
	PlaneFromEdges(&plane[3], p[0], p[1], p[4]); // top
	PlaneFromEdges(&plane[4], p[0], p[2], p[1]); // near
	PlaneFromEdges(&plane[5], p[4], p[5], p[6]); // far
}

void Camera_UpdateAnglesFromView(void)
{
	const double halfPi = 1.5707963267948966;
	// Finds the three angles that produce the current view matrix by undoing the rotations one
	// after another. The third column holds the view direction, from which come the horizontal and
	// the vertical angle; the twist is what remains when both are undone.
	const DoubleMatrix &view = GraphicsSystem.Transform.View;
	const double(&v)[4][4] = view.m;
	CameraRecord &camera = GraphicsSystem.Camera;
	double horizontal, vertical, twist;

	// The direction has almost no horizontal part, so the horizontal angle is undefined. It is set
	// to 0 and the whole turn counted as twist. A negative y component means looking down and
	// gives a vertical angle of plus 90 degrees.
	if (v[0][2] > -0.00000001 && v[0][2] < 0.00000001 && v[2][2] > -0.00000001 && v[2][2] < 0.00000001)
	{
		// Looking straight up or down.
		horizontal = 0.0;
		if (v[1][2] < 0.0)
		{
			vertical = halfPi;
			twist = Math_Atan2(-v[0][1], v[2][1]);
		}
		else
		{
			vertical = -halfPi;
			twist = Math_Atan2(-v[0][1], -v[2][1]);
		}
	}
	else
	{
		// A negative entry here means that the camera is upside down. The horizontal angle is then
		// taken from the opposite direction, and the vertical one goes beyond 90 degrees to make
		// up for it.
		horizontal = v[1][1] < 0.0 ? Math_Atan2(-v[0][2], -v[2][2]) : Math_Atan2(v[0][2], v[2][2]);
		double s, c;
		Math_SinCos(-horizontal, &s, &c);
		double x = c * v[2][0] - s * v[0][0];
		double z = s * v[2][0] + c * v[0][0];
		double y = c * v[2][2] - s * v[0][2];
		if (v[1][1] < 0.0)
			vertical = v[1][2] > 0.0 ? -Math_Atan2(-y, v[1][2]) - halfPi : Math_Atan2(-y, -v[1][2]) + halfPi;
		else
			vertical = Math_Atan2(-v[1][2], y);
		double s2, c2;
		Math_SinCos(-vertical, &s2, &c2);
		twist = Math_Atan2(c2 * v[1][0] - s2 * x, z);
	}
	camera.HorizontalAngle = horizontal;
	camera.VerticalAngle = vertical;
	camera.TwistAngle = twist;
}

DoubleVector Camera_UnprojectFromScreenD(DoubleVector screen)
{
	TransformState &t = GraphicsSystem.Transform;
	// The inverse is computed when first needed and kept until the combined matrix changes. If no
	// inverse exists, the point (-1, -1, -1) is returned and the flag stays 0.
	if (t.InverseValid == 0)
	{
		if (Math_InvertMatrixD(&t.CombinedInverse, &t.Combined) < 0)
			return ZQ_CAMERA_FAILED;
		Math_MatrixDToF(&t.CombinedInverseF, &t.CombinedInverse);
		t.InverseValid = 1;
	}
	DoubleVector out;
	double w;
	Math_TransformVector4D(&out, &w, &screen, 1.0, &t.CombinedInverse);
	if (w == 0.0)
		return ZQ_CAMERA_FAILED;
	// The division by w undoes the perspective. z of the screen point is the depth between 0 at
	// the near plane and 1 at the far plane.
	double k = 1.0 / w;
	return DoubleVector{out.x * k, out.y * k, out.z * k};
}

DoubleVector Camera_ProjectToScreenD(DoubleVector position)
{
	DoubleVector out;
	double w;
	Math_TransformVector4D(&out, &w, &position, 1.0, &GraphicsSystem.Transform.Combined);
	// A point on the eye plane has no screen position.
	if (w == 0.0)
		return ZQ_CAMERA_FAILED;
	double k = 1.0 / w;
	return DoubleVector{out.x * k, out.y * k, out.z * k};
}

int Camera_IsBoxOutsideFrustum(const FloatVector *corners)
{
	static const int planeBits[6] = {2, 1, 8, 4, 32, 16}; // left, right, bottom, top, near, far
	const FrustumPlane *planes = GraphicsSystem.Transform.FrustumPlanes;
	// Each corner gets a bit for every plane it lies outside of, and the bits are combined with
	// AND. Codes 2 and 3 leave 2, so the whole box lies beyond the left plane and is outside. A
	// box whose corners lie beyond different planes leaves 0 and counts as visible, even if it
	// misses the view, so the answer errs towards drawing.
	int common = 0xFF;
	for (int i = 0; i < 8; i++)
	{
		DoubleVector p = Widen(corners[i]);
		int code = 0;
		for (int k = 0; k < 6; k++)
			if (planes[k].a * p.x + planes[k].b * p.y + planes[k].c * p.z + planes[k].d < 0.0)
				code |= planeBits[k];
		if (code == 0)
			return 0;
		common &= code;
	}
	return common != 0 ? 1 : 0;
}

int Draw_SetDeviceWorldMatrix(const FloatMatrix *matrix)
{
	TransformState &t = GraphicsSystem.Transform;
	Draw_HardwareSetWorldMatrixState(matrix);
	// The device now holds a matrix that differs from the one in the state. Marked as not sent,
	// the state's matrix goes back to the device with the next Draw_EnterMode3D that does not keep
	// the world matrix.
	t.WorldSent = 0;
	t.Applied3D = 0;
	return 0;
}

int Draw_SetDeviceTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	TransformState &t = GraphicsSystem.Transform;
	Draw_HardwareSetTextureTransform(use, matrix, stage);
	// The same marking as for the world matrix, so that the state's own texture transform is sent
	// again before the next 3D draw.
	t.TextureTransformSent = 0;
	t.Applied3D = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// Lights

namespace
{

const int32_t ZQ_LIGHT_TYPE_BITS = ZQ_HANDLETYPE_LIGHT << 26;
const int32_t ZQ_LIGHT_DEVICE_SLOTS = 256;

void MarkLightsChanged(void)
{
	// The first flag makes Light_RefreshDeviceLights send the lights again, the second makes the
	// draw state be set anew. Changes to the table need both.
	GraphicsSystem.Lights.Changed = 1;
	GraphicsSystem.StateChanged = 1;
}

int32_t LightIndex(int light)
{
	return light & ZQ_HANDLE_INDEX_MASK;
}

void FreeLight(int32_t index)
{
	LightTable &table = GraphicsSystem.Lights;
	table.Count--;
	Mem_Free(table.Records[index]);
	table.Records[index] = NULL;
	// Freeing the highest light lets the range shrink past holes left earlier. With lights 0, 1
	// and 2, freeing 1 leaves the range at 3; freeing 2 then takes it down to 1.
	if (index == table.UsedRange - 1)
	{
		// The range ends one past the highest light still in use.
		if (table.Count == 0)
			table.UsedRange = 0;
		else
			while (table.UsedRange > 0 && table.Records[table.UsedRange - 1] == NULL)
				table.UsedRange--;
	}
	MarkLightsChanged();
}

} // namespace

LightRecord *Light_RecordFromHandle(int light)
{
	// A handle consists of an index, a check number and the type. The check number is compared
	// with the record's, so a handle to a deleted light is refused although another light may have
	// taken its index.
	if (light < 0 || (light & ZQ_HANDLE_TYPE_MASK) != ZQ_LIGHT_TYPE_BITS)
		return NULL;
	int32_t index = LightIndex(light);
	if (index >= ZQ_LIGHT_MAX)
		return NULL;
	LightRecord *record = GraphicsSystem.Lights.Records[index];
	if (record == NULL || (record->Id << ZQ_HANDLE_CHECK_SHIFT) != (light & ZQ_HANDLE_CHECK_MASK))
		return NULL;
	return record;
}

int Light_Create(void)
{
	LightTable &table = GraphicsSystem.Lights;
	// New lights go to the end of the used range. The search for a hole starts when the range has
	// reached the limit, which keeps creation quick and lets an index rest before it is used
	// again.
	int32_t index = table.UsedRange;
	if (index == ZQ_LIGHT_MAX)
	{
		for (index = 0; index < ZQ_LIGHT_MAX && table.Records[index] != NULL; index++)
		{
		}
		if (index == ZQ_LIGHT_MAX)
		{
			Log_AddTextUtf16(L"ライトの数が上限に達しているため作成できません\n");
			return -1;
		}
	}
	LightRecord *record = (LightRecord *)Mem_AllocZero(sizeof(LightRecord), __FILE__, __LINE__);
	if (record == NULL)
	{
		Log_AddTextUtf16(L"ライト用のメモリの確保に失敗しました\n");
		return -1;
	}
	table.Records[index] = record;

	LightParams &params = record->Params;
	params.Diffuse = FloatColor{1.0f, 1.0f, 1.0f, 1.0f};
	params.Specular = FloatColor{1.0f, 1.0f, 1.0f, 1.0f};
	params.Ambient = FloatColor{0.33f, 0.33f, 0.33f, 0.33f};
	params.Range = 2000.0f;
	params.Falloff = 1.0f;
	params.Attenuation0 = 0.1f;
	params.Theta = 2.0f;
	params.Phi = 2.0f;
	record->DeviceSlot = -1;

	record->Id = table.IdCounter;
	// The check number runs from 0 to 254 and starts again at 0, so that it fits its bits in the
	// handle.
	table.IdCounter = table.IdCounter + 1 == 255 ? 0 : table.IdCounter + 1;
	record->Handle = index | (record->Id << ZQ_HANDLE_CHECK_SHIFT) | ZQ_LIGHT_TYPE_BITS;
	table.Count++;
	if (index == table.UsedRange)
		table.UsedRange++;

	record->Enabled = 1;
	record->Changed = 1;
	MarkLightsChanged();
	return record->Handle;
}

int Light_CreateDirectional(FloatVector direction)
{
	float squared = Math_DotProduct(&direction, &direction);
	// The negated comparison refuses a zero vector and a NaN alike, before a light is created that
	// would have to be deleted again.
	if (!(squared > 0.0f))
	{
		Log_AddTextUtf16(L"ライトの向きが長さ 0 のベクトルです\n");
		return -1;
	}
	int light = Light_Create();
	// If the creation failed, light is -1, for which the lookup returns NULL, so one test covers
	// both cases. Type 3 is the directional kind.
	LightRecord *record = Light_RecordFromHandle(light);
	if (record == NULL)
		return -1;
	float length = Math_SqrtF(squared);
	record->Params.Type = 3;
	record->Params.Direction = FloatVector{direction.x / length, direction.y / length, direction.z / length};
	return light;
}

int Light_Delete(int light)
{
	if (Light_RecordFromHandle(light) == NULL)
		return -1;
	FreeLight(LightIndex(light));
	return 0;
}

int Light_DeleteAllButDefault(void)
{
	LightTable &table = GraphicsSystem.Lights;
	// FreeLight may shorten the range while the loop runs. The bound is read anew in each round,
	// so the loop then simply ends earlier.
	for (int32_t index = 0; index < table.UsedRange; index++)
	{
		LightRecord *record = table.Records[index];
		if (record != NULL && record->Handle != table.DefaultLight)
			FreeLight(index);
	}
	return 0;
}

int Light_RefreshDeviceLights(void)
{
	// Packs the enabled lights into consecutive device slots starting at 0, since shaders and the
	// device expect them without gaps. Lights already in the right slot and unchanged are not sent
	// again. Nothing is sent when neither flag asks for it.
	LightTable &table = GraphicsSystem.Lights;
	Light_HardwareSetLighting(GraphicsSystem.LightingOff == 0 ? 1 : 0);
	if (!table.Changed && !table.ResendAll)
		return 0;

	int32_t previous = table.LastSlot;
	table.PackedCount = 0;
	table.LastSlot = -1;
	// Directional lights first, then spot lights, then point lights.
	static const int32_t typeOrder[3] = {3, 2, 1};
	for (int32_t type : typeOrder)
	{
		// Counts the lights met so far in this pass, so the scan over the table can stop once the
		// last existing light has been seen.
		int32_t seen = 0;
		for (int32_t index = 0; index < ZQ_LIGHT_MAX && seen < table.Count; index++)
		{
			LightRecord *record = table.Records[index];
			if (record == NULL)
				continue;
			seen++;
			if (!record->Enabled || record->Params.Type != type)
				continue;
			int32_t slot = table.PackedCount;
			// The slot map has room for 256 entries. Lights beyond that are still counted and
			// handed to the back end but get no entry.
			if (slot < ZQ_LIGHT_DEVICE_SLOTS)
				table.SlotMap[slot] = index;
			if (record->DeviceSlot != slot || record->Changed == 1 || table.ResendAll)
			{
				record->DeviceSlot = slot;
				record->Changed = 0;
				Light_HardwareSetLightState(slot, &record->Params);
				Light_HardwareSetLightEnable(slot, 1);
			}
			table.LastSlot = slot;
			table.PackedCount++;
		}
	}
	// Slots used last time and no longer needed are switched off: after slots 0 to 4, a new last
	// slot of 2 leaves 3 and 4 to be disabled. Otherwise the device would go on lighting with
	// deleted lights.
	for (int32_t slot = table.LastSlot + 1; slot <= previous; slot++)
		Light_HardwareSetLightEnable(slot, 0);

	table.Changed = 0;
	table.ResendAll = 0;
	GraphicsSystem.StateChanged = 1;
	ShadowMap_HardwareRefreshParams();
	return 0;
}

int SetLightingEnabled(int on)
{
	GraphicsSystem.LightingOff = on == 0 ? 1 : 0;
	Light_HardwareSetLighting(on);
	MarkLightsChanged();
	return 0;
}

// ---------------------------------------------------------------------------
// Shader, buffer and shadow-map handles

namespace
{

// The record of a live handle of the type; on the main thread it first
// waits for the handle's pending loads unless noWait is set.
HandleHeader *LookUpWaiting(int typeId, int32_t handle, int noWait)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	// The counterpart of Graph_RecordFromHandle for the other handle types. A single load with a
	// known item is run at once, otherwise the thread waits. The record is looked up again
	// afterwards, because loading may have moved or deleted it.
	HandleHeader *header = Handle_FindRecord(type, handle);
	if (header == NULL || noWait || header->AsyncLoadCount == 0)
		return header;
	if (header->AsyncLoadCount == 1 && header->AsyncItemNumber >= 0)
	{
		if (Async_FinishItemNow(header->AsyncItemNumber) < 0)
			return NULL;
	}
	else if (Handle_WaitAsyncLoad(handle) < 0)
		return NULL;
	return Handle_FindRecord(type, handle);
}

int SetUserShaderSlot(int32_t *slot, int32_t shader, int kind)
{
	// 0 or less clears the slot. A shader of the wrong kind is refused and the slot keeps its old
	// value, so a pixel shader cannot end up in the vertex slot.
	if (shader <= 0)
	{
		*slot = 0;
		return 0;
	}
	ShaderRecord *record = Shader_RecordFromHandle(shader, 0);
	if (record == NULL || record->Kind != kind)
		return -1;
	*slot = shader;
	return 0;
}

int WriteBufferData(int typeId, int start, const void *data, int count, int32_t buffer)
{
	// Writes elements to the device buffer and then to the copy in memory. start and count are in
	// elements, not bytes, and must stay within the buffer; nothing is clipped. When the device
	// write fails, the copy is left as it was, so both keep agreeing.
	VertexBufferRecord *record = (VertexBufferRecord *)LookUpWaiting(typeId, buffer, 0);
	if (record == NULL)
		return -1;
	if (start < 0 || count < 0 || (int64_t)start + count > record->ElementCount || (count > 0 && data == NULL))
		return -1;
	int result = typeId == ZQ_HANDLETYPE_VERTEXBUFFER ? VertexBuffer_HardwareWriteData(record, start, data, count)
	                                                  : IndexBuffer_HardwareWriteData(record, start, data, count);
	if (result < 0)
		return -1;
	// The copy keeps what the device holds, to rebuild it after a loss.
	uint8_t *target = (uint8_t *)record->Memory + (size_t)start * (size_t)record->ElementSize;
	// The caller may have edited the copy in place and pass its address. Then the bytes are
	// already there and there is nothing to copy.
	if (target != data)
		Mem_Copy(target, data, (uint32_t)((size_t)count * (size_t)record->ElementSize));
	return 0;
}

// The light's axes into both matrices; 0, or -1 for a zero direction.
int ApplyLightDirection(ShadowMapRecord *record, FloatVector direction)
{
	// Builds three axes at right angles with the light's direction as the third. The first comes
	// from the cross product of the world's up axis and the direction. For a light straight down,
	// (0, -1, 0), that product is zero, so the x axis is used instead, giving the axes (0, 0, -1)
	// and (1, 0, 0).
	FloatVector d = Math_NormalizeVector(direction);
	if (Math_DotProduct(&direction, &direction) < 0.0000001f)
		return -1;
	FloatVector a = {d.z, 0.0f, -d.x}; // (0, 1, 0) x d
	if (a.x * a.x + a.y * a.y + a.z * a.z <= 0.0000001f)
		a = FloatVector{0.0f, -d.z, d.y}; // (1, 0, 0) x d: the light points straight up or down
	FloatVector b = {d.y * a.z - d.z * a.y, d.z * a.x - d.x * a.z, d.x * a.y - d.y * a.x};
	FloatVector axisB = Math_NormalizeVector(b);
	FloatVector axisA = Math_NormalizeVector(a);
	FloatMatrix *targets[2] = {&record->LightRotation, &record->LightView};
	for (FloatMatrix *m : targets)
	{
		// The axes are stored as columns, so multiplying a position from the left gives its
		// coordinates along them. The rotation matrix stays like this, while the view matrix also
		// gets a translation from ShadowMap_RefreshMatrices.
		m->m[0][0] = axisA.x;
		m->m[1][0] = axisA.y;
		m->m[2][0] = axisA.z;
		m->m[0][1] = axisB.x;
		m->m[1][1] = axisB.y;
		m->m[2][1] = axisB.z;
		m->m[0][2] = d.x;
		m->m[1][2] = d.y;
		m->m[2][2] = d.z;
	}
	record->LightDirection = direction;
	// While the map is being drawn the matrices are in use, so they are brought up to date at
	// once. Otherwise the axes alone are stored here.
	if (record->Drawing)
		ShadowMap_RefreshMatrices(record);
	return 0;
}

} // namespace

int Shader_InitRecord(HandleHeader *header)
{
	ShaderRecord *record = (ShaderRecord *)header;
	// The platform data lies at the end of the same record, so it is allocated and freed with it.
	// The buffer, constant-buffer and shadow-map callbacks do the same.
	record->Platform = record->PlatformTail;
	return 0;
}

int Shader_ReleaseRecord(HandleHeader *header)
{
	ShaderRecord *record = (ShaderRecord *)header;
	UserShaderSlots &slots = GraphicsSystem.UserShaders;
	// A deleted shader must not stay selected, so the three user slots are checked and cleared
	// before the device object goes.
	int32_t *all[3] = {&slots.Vertex, &slots.Geometry, &slots.Pixel};
	for (int32_t *slot : all)
		if (*slot == header->Handle)
			*slot = 0;
	Mem_Free(record->Code);
	record->Code = NULL;
	record->CodeSize = 0;
	Shader_HardwareRelease(record);
	return 0;
}

int ShaderConstantBuffer_InitRecord(HandleHeader *header)
{
	ShaderConstantBufferRecord *record = (ShaderConstantBufferRecord *)header;
	record->Platform = record->PlatformTail;
	return 0;
}

int ShaderConstantBuffer_ReleaseRecord(HandleHeader *header)
{
	Shader_HardwareReleaseConstantBuffer((ShaderConstantBufferRecord *)header);
	return 0;
}

int VertexBuffer_InitRecord(HandleHeader *header)
{
	VertexBufferRecord *record = (VertexBufferRecord *)header;
	record->Platform = record->PlatformTail;
	return 0;
}

int VertexBuffer_ReleaseRecord(HandleHeader *header)
{
	VertexBufferRecord *record = (VertexBufferRecord *)header;
	// The device object goes first, then the memory copy kept for rebuilding it. Index buffers
	// pass through here too, under the vertex buffer's record type.
	Draw_HardwareReleaseBufferHandle(record);
	Mem_Free(record->Memory);
	record->Memory = NULL;
	return 0;
}

int ShadowMap_InitRecord(HandleHeader *header)
{
	ShadowMapRecord *record = (ShadowMapRecord *)header;
	// Width and height of -1 mark a map that has not been created yet. The matrices arrive zeroed
	// and get their corner element here, and ApplyLightDirection fills in the axes for a light
	// shining straight down.
	record->Width = -1;
	record->Height = -1;
	record->Platform = record->PlatformTail;
	record->DepthAdjust = 0.002f;
	record->Blur = 0;
	record->Gradation = 0.0007f;
	record->LightView.m[3][3] = 1.0f;
	record->LightProjection.m[3][3] = 1.0f;
	record->LightRotation.m[3][3] = 1.0f;
	Math_MultiplyMatrix(&record->LightViewProjection, &record->LightView, &record->LightProjection);
	ApplyLightDirection(record, FloatVector{0.0f, -1.0f, 0.0f});
	return 0;
}

int ShadowMap_ReleaseRecord(HandleHeader *header)
{
	ShadowMapRecord *record = (ShadowMapRecord *)header;
	DrawSettings &draw = GraphicsSystem.Draw;
	// A map in use is taken out of each slot that holds it, and the device's parameters are
	// refreshed so that no shader reads from it. Next a draw into the map that is under way is
	// ended, and the device object is released at the end.
	for (int slot = 0; slot < 3; slot++)
	{
		if (draw.ShadowMapSlots[slot] != header->Handle)
			continue;
		draw.ShadowMapSlotCount--;
		draw.ShadowMapSlots[slot] = 0;
		ShadowMap_HardwareRefreshUse(slot, 0);
		ShadowMap_HardwareRefreshMatrices();
		Light_RefreshDeviceLights();
		ShadowMap_HardwareRefreshParams();
	}
	if (record->Drawing)
		ShadowMap_EndDraw();
	ShadowMap_HardwareRelease(record);
	if (record->LostFlag != NULL)
		*record->LostFlag = 1;
	return 0;
}

int Shader_CreateFromImage_WithParams(int kind, void *code, int size, int freeCode, int asyncFlag,
                                      int onLoadingThread)
{
	// Creates the handle and then the shader, at once or on a loading thread. Failures of both
	// ways meet at the bottom, where a pending load is ended and the handle deleted.
	if (Draw_HardwareDeviceExists() == 0 || !GraphicsSystem.ShadersUsable)
		return -1;
	if (!GraphicsSystem.Started)
		return -1;
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SHADER, onLoadingThread, -1);
	if (handle < 0)
		return -1;

	if (asyncFlag && !onLoadingThread)
	{
		AsyncLoadItem *item = Async_PackItem(
		    [&](void *target, int *offset) {
			    // The address of the code travels as two 32-bit halves and is put together again
			    // by the worker. The code itself is not copied, so it must stay valid until the
			    // worker has run.
			    uint64_t pointer = (uint64_t)(uintptr_t)code;
			    return Async_PutInt(target, offset, handle) == 0 && Async_PutInt(target, offset, kind) == 0 &&
			           Async_PutInt64(target, offset, (uint32_t)pointer, (uint32_t)(pointer >> 32)) == 0 &&
			           Async_PutInt(target, offset, size) == 0 && Async_PutInt(target, offset, freeCode) == 0;
		    },
		    Shader_CreateAsyncWorker);
		// A full table gives a negative number. The item still belongs to this function then and
		// is freed, and the common failure exit deletes the handle.
		int number = item != NULL ? Async_AddItem(item) : -1;
		if (number >= 0)
		{
			Handle_BeginAsyncLoad(handle, number);
			return handle;
		}
		Mem_Free(item);
	}
	else if (Shader_HardwareCreateFromCode(handle, kind, code, size, freeCode, onLoadingThread) >= 0)
	{
		if (onLoadingThread)
			Handle_EndAsyncLoad(handle);
		return handle;
	}

	if (onLoadingThread)
		Handle_EndAsyncLoad(handle);
	Handle_Delete(handle, 0, onLoadingThread);
	return -1;
}

int CreatePixelShaderFromMemory(void *code, int size)
{
	return Shader_CreateFromImage_WithParams(ZQ_SHADER_PIXEL, code, size, 0, Async_IsLoadEnabled(), 0);
}

void Shader_CreateAsyncWorker(AsyncLoadItem *item)
{
	int offset = 0;
	// The values come out in the order in which they were packed: handle, kind, code address, size
	// and the flag for freeing the code.
	int32_t handle = Async_GetInt(item->Params, &offset);
	int kind = Async_GetInt(item->Params, &offset);
	void *code = (void *)(uintptr_t)Async_GetInt64(item->Params, &offset);
	int size = Async_GetInt(item->Params, &offset);
	int freeCode = Async_GetInt(item->Params, &offset);
	int result = Shader_HardwareCreateFromCode(handle, kind, code, size, freeCode, 1);
	HandleHeader *header = Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_SHADER), handle);
	if (header != NULL)
		header->AsyncLoadResult = result;
	// The result is stored before the load is ended, so a thread waiting for it finds the right
	// value. A failed shader is deleted after that.
	Handle_EndAsyncLoad(handle);
	if (result < 0)
		Handle_Delete(handle, 0, 0);
}

ShaderRecord *Shader_RecordFromHandle(int32_t handle, int noWait)
{
	return (ShaderRecord *)LookUpWaiting(ZQ_HANDLETYPE_SHADER, handle, noWait);
}

ShadowMapRecord *ShadowMap_RecordFromHandle(int32_t handle, int noWait)
{
	return (ShadowMapRecord *)LookUpWaiting(ZQ_HANDLETYPE_SHADOWMAP, handle, noWait);
}

int SetUserVertexShader(int32_t shader)
{
	return SetUserShaderSlot(&GraphicsSystem.UserShaders.Vertex, shader, ZQ_SHADER_VERTEX);
}

int SetUserPixelShader(int32_t shader)
{
	return SetUserShaderSlot(&GraphicsSystem.UserShaders.Pixel, shader, ZQ_SHADER_PIXEL);
}

int VertexBuffer_WriteData(int start, const void *data, int count, int32_t buffer)
{
	return WriteBufferData(ZQ_HANDLETYPE_VERTEXBUFFER, start, data, count, buffer);
}

int IndexBuffer_WriteData(int start, const void *data, int count, int32_t buffer)
{
	return WriteBufferData(ZQ_HANDLETYPE_INDEXBUFFER, start, data, count, buffer);
}

int ShadowMap_SetLightDirection(int32_t shadowMap, FloatVector direction)
{
	ShadowMapRecord *record = ShadowMap_RecordFromHandle(shadowMap, 0);
	if (record == NULL)
		return -1;
	return ApplyLightDirection(record, direction);
}

int ShadowMap_RefreshMatrices(ShadowMapRecord *record)
{
	// Fits the light's projection tightly around the eight corners of the map's area. The corners
	// are turned into the light's axes, their extremes give the box, and view and projection are
	// set so that the box fills the map. The starting values are beyond any sensible coordinate,
	// so the first corner replaces them.
	FloatVector low = {1.0e8f, 1.0e8f, 1.0e8f}, high = {-1.0e8f, -1.0e8f, -1.0e8f};
	const FloatVector *corners = record->Corners[record->UseFirstCorners != 0 ? 0 : 1];
	for (int i = 0; i < 8; i++)
	{
		FloatVector p;
		Math_TransformVectorNoTranslate(&p, &corners[i], &record->LightRotation);
		low.x = p.x < low.x ? p.x : low.x;
		low.y = p.y < low.y ? p.y : low.y;
		low.z = p.z < low.z ? p.z : low.z;
		high.x = p.x > high.x ? p.x : high.x;
		high.y = p.y > high.y ? p.y : high.y;
		high.z = p.z > high.z ? p.z : high.z;
	}
	// A box without extent along an axis of the light has no projection.
	if (!(high.x - low.x > 0.0f) || !(high.y - low.y > 0.0f) || !(high.z - low.z > 0.0f))
		return -1;

	// The centre of the box goes to 0 in x and y, and its nearest point to 0 in depth. For x from
	// -10 to 30 the offset is -10 and the scale 2 / 40, so the ends land on -1 and 1. Depth is
	// scaled to run from 0 to 1.
	record->LightView.m[3][0] = -(high.x + low.x) * 0.5f;
	record->LightView.m[3][1] = -(high.y + low.y) * 0.5f;
	record->LightView.m[3][2] = -low.z;
	record->LightProjection.m[0][0] = 2.0f / (high.x - low.x);
	record->LightProjection.m[1][1] = 2.0f / (high.y - low.y);
	record->LightProjection.m[2][2] = 1.0f / (high.z - low.z);
	Math_MultiplyMatrix(&record->LightViewProjection, &record->LightView, &record->LightProjection);

	// The matrices also become the current camera, so what is drawn next is seen from the light.
	// ShadowMap_EndDraw puts the former camera back.
	SetViewMatrixF(&record->LightView);
	TransformState &t = GraphicsSystem.Transform;
	t.ProjectionKind = ZQ_PROJECTION_MATRIX;
	Math_MatrixFToD(&t.ProjectionSource, &record->LightProjection);
	Camera_RebuildProjection();
	return 0;
}

int ShadowMap_EndDraw(void)
{
	// Ends drawing into a shadow map and returns targets, mask, fog and camera to what was saved
	// when it began. -1 means that no map is being drawn. If the map's record has vanished, the
	// drawing flag alone is cleared, as the saved values went with it.
	DrawSettings &draw = GraphicsSystem.Draw;
	if (!draw.ShadowMapDrawing)
		return -1;
	int32_t handle = draw.ShadowMapDrawn;
	ShadowMapRecord *record = ShadowMap_RecordFromHandle(handle, 0);
	if (record == NULL)
	{
		draw.ShadowMapDrawing = 0;
		return -1;
	}
	if (!record->Drawing)
		return -1;
	// Cleared before the targets are bound again: binding slot 0 can go through SetDrawTarget,
	// which ends a shadow map still marked as being drawn and would come back here.
	record->Drawing = 0;
	draw.ShadowMapDrawing = 0;
	draw.ShadowMapDrawn = 0;

	// The targets come first because setting the draw target resets the camera. The saved camera
	// and projection are put back after that, or they would be lost again.
	for (int slot = 0; slot < 8; slot++)
		SetShaderRenderTarget(slot, record->SavedTargets[slot], record->SavedSurfaces[slot], record->SavedMips[slot]);
	SetMaskScreenEnabled(record->SavedMaskUse);
	SetFogEnabled(record->SavedFogEnable);

	const ShadowMapSavedCamera &saved = record->Saved;
	CameraRecord &camera = GraphicsSystem.Camera;
	camera.Eye = saved.Eye;
	camera.Target = saved.Target;
	camera.Up = saved.Up;
	camera.HorizontalAngle = saved.HorizontalAngle;
	camera.VerticalAngle = saved.VerticalAngle;
	camera.TwistAngle = saved.TwistAngle;
	camera.View = saved.View;
	SetViewMatrixD(&saved.View);
	SetCameraProjectionCentreD(saved.CentreX, saved.CentreY);

	TransformState &t = GraphicsSystem.Transform;
	// The parameters are written back without a rebuild, and the saved source matrix is then
	// applied directly, so the projection is the same as before and not a newly computed one.
	t.ProjectionKind = saved.ProjectionKind;
	t.Near = saved.Near;
	t.Far = saved.Far;
	t.DotAspect = saved.DotAspect;
	t.FieldOfView = saved.FieldOfView;
	t.OrthoSize = saved.OrthoSize;
	t.ProjectionSource = saved.ProjectionSource;
	Camera_ApplyProjectionMatrixD(&saved.ProjectionSource);

	ShadowMap_HardwareEndDraw(record);
	// The blur works on the finished map, so it follows the device's end of drawing.
	if (record->Blur > 0)
		Filter_ApplyInPlace(handle, 1, 8, record->Blur);
	return 0;
}

// ---------------------------------------------------------------------------
// Small helpers

int Stub_ReturnZero(HandleHeader *)
{
	return 0;
}

int Str_LengthU16(const wchar_t *text)
{
	int length = 0;
	while (text[length] != 0)
		length++;
	return length;
}

namespace
{

LONG ClampInto(LONG value, LONG low, LONG high)
{
	if (value > high)
		return high;
	if (value < low)
		return low;
	return value;
}

} // namespace

int Draw_ClipRectToBounds(RECT *rect, const RECT *bounds)
{
	// A rectangle given inside out becomes an empty one at its left or top edge. All four sides
	// are then pulled into the bounds, so one that lies outside collapses onto the nearest edge:
	// from 700 to 800 within 0 to 640 becomes 640 to 640. DrawGraphRegion uses this to narrow its
	// draw area.
	if (rect->right < rect->left)
		rect->right = rect->left;
	if (rect->bottom < rect->top)
		rect->bottom = rect->top;
	rect->bottom = ClampInto(rect->bottom, bounds->top, bounds->bottom);
	rect->top = ClampInto(rect->top, bounds->top, bounds->bottom);
	rect->right = ClampInto(rect->right, bounds->left, bounds->right);
	rect->left = ClampInto(rect->left, bounds->left, bounds->right);
	return 0;
}


