// ZqGraphics.cpp
// The graphics core: its state, its start and end, the default draw state,
// the software screens and the small entry points around the device, and
// the services of the core that are not written yet.

#include "ZqGraphics.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsWin.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqStandIn.h"
#include "ZqSystemWin.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

namespace
{

// No back end has started, the screen is 16-bit and there is no default
// light until graphics say otherwise.
GraphicsSystemState InitialGraphicsState(void)
{
	GraphicsSystemState state = {};
	state.ScreenColorBits = 16;
	state.MainWidth = 640;
	state.MainHeight = 480;
	state.Lights.DefaultLight = -1;
	return state;
}

// The six handle types of the graphics core, in their registration order.
struct GraphicsHandleType
{
	int TypeId;
	int RecordSize;
	int MaxCount;
	HandleCreateCallback Create;
	HandleDeleteCallback Delete;
	HandleDumpCallback Dump;
	const wchar_t *Name;
};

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

void RegisterHandleTypes(void)
{
	for (const GraphicsHandleType &type : HandleTypes)
		Handle_RegisterType(type.TypeId, type.RecordSize, type.MaxCount, type.Create, type.Delete, type.Dump,
		                    type.Name);
}

// Deletes what is left of each type.
void UnregisterHandleTypes(void)
{
	for (int typeId : HandleTypeEndOrder)
		Handle_UnregisterType(typeId);
}

void FreeBuffer(void **pointer, uint32_t *size)
{
	Mem_Free(*pointer);
	*pointer = NULL;
	*size = 0;
}

// The memory-image kind of the software screens.
int ScreenPixelKind(void)
{
	return GraphicsSystem.ScreenColorBits == 16 ? ZQ_MEMIMG_KIND_R5G6B5 : ZQ_MEMIMG_KIND_XRGB8;
}

// Sets the draw area directly, keeping the software renderer's clip in
// step.
void SetDrawArea(int width, int height)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	draw.DrawArea.left = 0;
	draw.DrawArea.top = 0;
	draw.DrawArea.right = width;
	draw.DrawArea.bottom = height;
	draw.DrawAreaF[0] = 0.0f;
	draw.DrawAreaF[1] = 0.0f;
	draw.DrawAreaF[2] = (float)width;
	draw.DrawAreaF[3] = (float)height;
	draw.DrawAreaEmpty = width <= 0 || height <= 0 ? 1 : 0;
	if (!GraphicsSystem.HardwareRendering)
		MemImg_SetClipRect(&draw.DrawArea);
}

void LoadIdentity(DoubleMatrix *d, FloatMatrix *f)
{
	Math_LoadIdentityMatrixD(d);
	Math_LoadIdentityMatrix(f);
}

} // namespace

GraphicsSystemState GraphicsSystem = InitialGraphicsState();
int32_t GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;

// ---------------------------------------------------------------------------
// Start and end

int Graphics_InitializeSystem(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	if (state.Started == 1)
		return 0;
	if (state.ScreenWidth == 0 || state.ScreenHeight == 0)
	{
		state.ScreenWidth = state.MainWidth = 640;
		state.ScreenHeight = state.MainHeight = 480;
		Math_SetDefaultAspectSize(640, 480);
	}
	if (state.ScreenColorBits == 0)
	{
		state.ScreenColorBits = 16;
		MemImg_SetScreenPixelKind(ZQ_MEMIMG_KIND_R5G6B5);
	}

	RegisterHandleTypes();
	if (SelectGraphicsApi() < 0)
	{
		UnregisterHandleTypes();
		return -1;
	}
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
	GraphicsSystemState &state = GraphicsSystem;
	Font_TerminateSystem();
	if (!state.Started)
		return 0;
	state.Terminating = 1;

	Mask_TerminateSystem();
	ZM1_DeleteAllModels();
	ZM1_DeleteAllModelBases();
	Live2DCubism_DeleteAllModels();

	Handle_DeleteAllOfType(ZQ_HANDLETYPE_GRAPH, Graph_KeepOnModeChange);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_SHADOWMAP, NULL);
	Screen_HardwareReleaseSysMemPools();
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_VERTEXBUFFER, NULL);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_INDEXBUFFER, NULL);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_SHADERCONSTANTBUFFER, NULL);
	Handle_DeleteAllOfType(ZQ_HANDLETYPE_SHADER, NULL);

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
	Mem_Free(state.GraphCreate.DividedHandles);
	state.GraphCreate.DividedHandles = NULL;
	state.GraphCreate.DividedCount = 0;
	for (GraphicsTempBuffer &buffer : state.TempBuffers)
		FreeBuffer(&buffer.Pointer, &buffer.Capacity);

	state.Terminating = 0;
	state.Started = 0;
	return 0;
}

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
	memset(&state.TextWorkScreen, 0, sizeof(state.TextWorkScreen));
	memset(&state.TextWorkScreenAlpha, 0, sizeof(state.TextWorkScreenAlpha));
	if (MemImg_Initialize(&state.TextWorkScreen, width, height, -1, 0, kind, 0, 0, 0, NULL) < 0 ||
	    MemImg_Initialize(&state.TextWorkScreenAlpha, width, height, -1, 0, kind, 0, 1, 0, NULL) < 0)
	{
		Log_AddTextUtf16(L"文字描画用の MEMIMG の作成に失敗しました\n");
		Screen_ReleaseSoftwareScreens();
		return -1;
	}

	const ColorData *color = MemImg_GetKindColorData(kind, 0, 0);
	uint32_t background = Color_EncodePixel(color, state.BackgroundRed, state.BackgroundGreen, state.BackgroundBlue,
	                                        state.BackgroundAlpha);
	MemImg_ClearRect(&state.SoftScreen, NULL, background);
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
	state.DrawImage = NULL;
	state.BlendImage = NULL;
	return 0;
}

int Draw_InitializeDefaultState(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	DrawSettings &draw = state.Draw;
	TransformState &transform = state.Transform;
	int hardware = state.HardwareRendering;

	RECT requestedArea = draw.RequestedArea;
	int32_t modelWord = draw.ModelWord;
	memset(&draw, 0, sizeof(draw));
	draw.RequestedArea = requestedArea;
	draw.ModelWord = modelWord;
	memset(&state.Camera, 0, sizeof(state.Camera));

	for (int stage = 0; stage < 16; stage++)
		draw.TextureAddressU[stage] = draw.TextureAddressV[stage] = draw.TextureAddressW[stage] = 3;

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
	if (hardware)
	{
		Draw_FlushAllPending();
		Draw_HardwareSetFogMode(draw.FogMode);
		Draw_FlushAllPending();
		Draw_HardwareSetFogColor(draw.FogColor);
		Draw_FlushAllPending();
		Draw_HardwareSetFogRange(draw.FogStart, draw.FogEnd);
	}

	MaskState.UseFlag = 1;
	MaskState.InEffect = 0;

	draw.RenderTargets[0] = ZQ_DRAWSCREEN_BACK;
	draw.RenderTargetSurfaces[0] = 0;
	draw.RenderTargetMips[0] = 0;
	SetDrawTarget(ZQ_DRAWSCREEN_TARGET);
	SetDrawArea(draw.DrawScreenWidth, draw.DrawScreenHeight);

	state.Lights.DefaultLight = Light_CreateDirectional(FloatVector{1.0f, -1.0f, 1.0f});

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
	draw.ViewportScale = 1.0f;
	state.StateChanged = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Small entry points

int SetUseHardwareRendering(int use)
{
	if (System_IsLibraryStarted())
		return -1;
	GraphicsSystem.NotUseHardware = use == 0 ? 1 : 0;
	return 0;
}

int Draw_IsHardwareRendering(void)
{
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

int SetRestoreGraphCallback(void (*callback)(void))
{
	StandIn_Record("SetRestoreGraphCallback");
	GraphicsSystem.RestoreCallback = callback;
	GraphicsSystem.RestoreCallbackSet = 1;
	return 0;
}

int HasRestoreGraphCallback(void)
{
	return GraphicsSystem.RestoreCallbackSet ? 1 : 0;
}

int GetUseGdiDrawing(void)
{
	return GraphicsSystem.UseGdiDrawing;
}

int SetUseGdiDrawing(int flag)
{
	GraphicsSystem.UseGdiDrawing = flag;
	if (GraphicsSystem.HardwareRendering && GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9 && Draw_HardwareDeviceExists())
	{
		Screen_HardwareSetDialogBoxMode(0);
		if (flag)
			Screen_HardwareSetDialogBoxMode(1);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Screen mode and display information

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
	if (colorBits == 0)
		colorBits = 16;
	if (width <= 0 || height <= 0 || (colorBits != 8 && colorBits != 16 && colorBits != 32))
		return -1;
	if (!System_IsLibraryStarted())
	{
		GraphicsSystem.ScreenWidth = GraphicsSystem.MainWidth = width;
		GraphicsSystem.ScreenHeight = GraphicsSystem.MainHeight = height;
		GraphicsSystem.ScreenColorBits = colorBits;
		GraphicsSystem.RefreshRate = refreshRate;
		return 0;
	}
	return Screen_ApplyModeChange(width, height, colorBits, 0, refreshRate, 0);
}

int Screen_GetMainSize(int *width, int *height)
{
	int w = GraphicsSystem.ScreenWidth;
	int h = GraphicsSystem.ScreenHeight;
	if (w <= 0 || h <= 0)
	{
		w = 640;
		h = 480;
	}
	if (width != NULL)
		*width = w;
	if (height != NULL)
		*height = h;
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
	// Without display information the whole screen is the display.
	EnsureSystemApisBound();
	GraphicsSystem.FullScreenKind = 0;
	GraphicsSystem.FullScreenWidth = SystemApiTable.GetSystemMetrics(SM_CXSCREEN);
	GraphicsSystem.FullScreenHeight = SystemApiTable.GetSystemMetrics(SM_CYSCREEN);
	return 0;
}

int Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int forceAgain)
{
	StandIn_Record("Screen_ApplyModeChange");
	int currentWidth, currentHeight;
	Screen_GetMainSize(&currentWidth, &currentHeight);
	if (width < 0)
		width = currentWidth;
	if (height < 0)
		height = currentHeight;
	if (colorBits < 0)
		colorBits = Screen_GetColorBits();
	if (refreshRate < 0)
		refreshRate = GraphicsSystem.RefreshRate;
	if (width == currentWidth && height == currentHeight && colorBits == Screen_GetColorBits() &&
	    refreshRate == GraphicsSystem.RefreshRate && force == 0 && forceAgain == 0)
		return 0;

	GraphicsSystem.ModeChangeRunning = 1;
	GraphicsSystem.PreviousScreenWidth = currentWidth;
	GraphicsSystem.PreviousScreenHeight = currentHeight;
	SoftImage_DeleteAll();
	GraphicsSystem.ScreenWidth = GraphicsSystem.MainWidth = width;
	GraphicsSystem.ScreenHeight = GraphicsSystem.MainHeight = height;
	GraphicsSystem.ScreenColorBits = colorBits;
	GraphicsSystem.RefreshRate = refreshRate;
	GraphicsSystem.FullScreenKind = 0;
	if (System_IsLibraryStarted() || System_IsStartingUp())
	{
		Window_ApplyStyle(1);
		System_PollMessages();
	}
	GraphicsSystem.ModeChangeRunning = 0;
	return 0;
}

int Screen_DisplayToScreenPos(int, int, int *, int *)
{
	return -1;
}

int CollectDisplayInfo(void)
{
	return -1;
}

int Screen_GetDisplayModeCount(int monitor)
{
	if (GraphicsSystem.DisplayCount == 0 && CollectDisplayInfo() < 0)
		return -1;
	if (monitor < 0 || monitor >= GraphicsSystem.DisplayCount)
		return -1;
	return GraphicsSystem.Displays[monitor].ModeCount;
}

DisplayModeInfo *Screen_GetDisplayModeEntry(DisplayModeInfo *out, int index, int monitor)
{
	int count = Screen_GetDisplayModeCount(monitor);
	if (index < 0 || index >= count)
	{
		out->Width = out->Height = out->ColorBits = out->RefreshRate = -1;
		return out;
	}
	*out = GraphicsSystem.Displays[monitor].Modes[index];
	return out;
}

// ---------------------------------------------------------------------------
// Draw settings and drawing

int SetDrawTarget(int target)
{
	StandIn_Record("SetDrawTarget");
	DrawSettings &draw = GraphicsSystem.Draw;
	draw.RenderTargets[0] = target;
	draw.RenderTargetSurfaces[0] = 0;
	draw.RenderTargetMips[0] = 0;
	if (target == ZQ_DRAWSCREEN_BACK || target == ZQ_DRAWSCREEN_TARGET)
		Screen_GetMainSize(&draw.DrawScreenWidth, &draw.DrawScreenHeight);
	return 0;
}

int GetDrawTarget(void)
{
	return GraphicsSystem.Draw.RenderTargets[0];
}

int SetDrawAdditiveColor(int red, int green, int blue)
{
	StandIn_Record("SetDrawAdditiveColor");
	DrawSettings &draw = GraphicsSystem.Draw;
	draw.AddColor[0] = red;
	draw.AddColor[1] = green;
	draw.AddColor[2] = blue;
	return 0;
}

int SetDrawSamplingMode(int)
{
	return 0;
}

int ClearDrawTarget(const RECT *)
{
	StandIn_Record("ClearDrawTarget");
	return 0;
}

int Draw_FlushAllPending(void)
{
	StandIn_Record("Draw_FlushAllPending");
	return Draw_HardwareRenderVertices(0);
}

int Draw_SaveScreenSettings(ScreenDrawSettings *settings)
{
	settings->Saved = 1;
	return 0;
}

int Draw_RestoreScreenSettings(const ScreenDrawSettings *)
{
	return 0;
}

// ---------------------------------------------------------------------------
// Presentation

int Screen_PrepareAndFlip(void)
{
	StandIn_Record("Screen_PrepareAndFlip");
	return 0;
}

int GetWaitForVSync(void)
{
	return GraphicsSystem.NoWaitForVSync ? 0 : 1;
}

int SetWaitForVSync(int flag)
{
	GraphicsSystem.NoWaitForVSync = flag ? 0 : 1;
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
	if (!asyncFlag)
		Window_WaitWhileInactive();
}

int32_t AllocateGraph(int asyncFlag, int32_t requested)
{
	return Handle_Allocate(ZQ_HANDLETYPE_GRAPH, asyncFlag, requested > 0 ? requested : -1);
}

// The record of a graph that shows a picture, or NULL.
GraphRecord *PictureGraph(int32_t graph, int noWait)
{
	GraphRecord *record = Graph_RecordFromHandle(graph, noWait);
	return record != NULL && record->Orig != NULL ? record : NULL;
}

// 1 when the graph shows the whole of its picture.
bool IsWholePicture(const GraphRecord *record)
{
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
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	if (Async_AddItem(item) < 0)
	{
		Thread_UnlockCriticalSection(&type->Lock);
		Mem_Free(item);
		return -1;
	}
	for (int i = 0; i < count; i++)
		if (graphs[i] >= 0)
			Handle_BeginAsyncLoad(graphs[i], item->SlotIndex);
	Thread_UnlockCriticalSection(&type->Lock);
	return 0;
}

// Packs an item twice: once to measure, once to write. -1 when a part is
// refused (too long) or the item cannot be had.
template <typename Pack> AsyncLoadItem *PackLoadItem(Pack pack, AsyncProcessFunction process)
{
	int size = 0;
	if (!pack((void *)NULL, &size))
		return NULL;
	AsyncLoadItem *item = Async_AllocItem(size);
	if (item == NULL)
		return NULL;
	int offset = 0;
	pack((void *)item->Params, &offset);
	item->Process = process;
	return item;
}

template <typename T> void ReadBlock(const void *params, int *offset, T *out)
{
	memcpy(out, Async_GetBlock(params, offset), sizeof(T));
}

void InitRequest(GraphCreateRequest *request)
{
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
	GraphOrigRecord *orig = record->Orig;
	if (orig == NULL)
		return;
	if (!orig->Format.Hardware)
		MemImg_Release(&record->Draw.Image);
	orig->RefCount--;
	if (orig->RefCount <= 0)
	{
		if (orig->Movie != -1)
			Movie_DeleteHandle(orig->Movie);
		if (orig->Format.Hardware)
			Graph_HardwareReleaseOrigTextures(orig);
		else
			MemImg_Release(&orig->Image);
		Mem_Free(orig);
	}
	record->Orig = NULL;
}

// Drops the graph's restore source.
void DropRestoreSource(int32_t graph)
{
	Graph_SetRestoreSource(&GraphicsSystem.GraphCreate.NoRestoreSource, graph, NULL, NULL, NULL, NULL, NULL, 0, NULL,
	                       0, NULL, NULL, 0, 0, 0, -1, 1);
}

int64_t RoundUp4(int64_t value)
{
	return (value + 3) & ~(int64_t)3;
}

// A BaseImageRecord over a bitmap's bits, in the caller's colour format.
int DescribeBitmap(const ColorData *color, HBITMAP bitmap, BaseImageRecord *image)
{
	if (color == NULL || bitmap == NULL)
		return -1;
	EnsureSystemApisBound();
	BITMAP info;
	if (SystemApiTable.GetObjectA(bitmap, sizeof(info), &info) == 0 || info.bmBits == NULL || info.bmWidth <= 0)
		return -1;
	memset(image, 0, sizeof(*image));
	image->Color = *color;
	image->Width = info.bmWidth;
	image->Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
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
	if (!MemImg_IsValid(image) || image->Base->UsePalette)
		return -1;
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
		if (setup->ExactSize)
		{
			tileCount = 1;
			layout[0] = GraphTextureTile{NULL, 0, 0, width, height, width, height};
		}
		else
		{
			tileCount = Graph_LayoutTextureTiles(width, height, setup->MaxTextureSize,
			                                     desc.BlockKind >= 1 && desc.BlockKind <= 7, layout);
			if (tileCount < 0)
			{
				Log_FormatUtf16(L"テクスチャの分割数が多すぎます( %dx%d )", width, height);
				return -1;
			}
			if (desc.RenderTarget && tileCount > 1)
				return -1;
		}
	}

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
			orig->PixelFormat = (kind == ZQ_MEMIMG_KIND_R5G6B5 ? ZQ_GRAPH_SOFTFORMAT_16 : ZQ_GRAPH_SOFTFORMAT_32) +
			                    (desc.AlphaChannel ? 1 : 0);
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
		orig->Hard.Tiles = (GraphTextureTile *)(orig + 1);
		GraphTexturePlatform *blocks = (GraphTexturePlatform *)(orig->Hard.Tiles + tileCount);
		for (int i = 0; i < tileCount; i++)
		{
			orig->Hard.Tiles[i] = layout[i];
			orig->Hard.Tiles[i].Platform = &blocks[i];
		}
		if (desc.RenderTarget && setup->RenderTargetDepth)
		{
			orig->DepthBuffer = 1;
			orig->DepthKind = setup->RenderTargetDepthBits == 24 ? 1 : setup->RenderTargetDepthBits == 32 ? 2 : 0;
		}
		if (Graph_HardwareCreateOrigTextures(orig, asyncFlag) < 0)
			return -1;
	}
	return Graph_BuildTileDrawInfo(graph, 0, asyncFlag) < 0 ? -1 : 0;
}

int Graph_InitDerived(int32_t graph, int floatFlag, int x, float fx, int y, float fy, int width, float fwidth,
                      int height, float fheight, int32_t source, int asyncFlag)
{
	if (graph == source || Graph_RecordFromHandle(graph, asyncFlag) == NULL ||
	    PictureGraph(source, asyncFlag) == NULL)
		return -1;
	// Both again without waiting: a wait may have run deferred deletions.
	GraphRecord *record = Graph_RecordFromHandle(graph, 1);
	GraphRecord *parent = PictureGraph(source, 1);
	if (record == NULL || parent == NULL || record->Orig != NULL)
		return -1;
	record->Orig = parent->Orig;
	record->Orig->RefCount++;

	Graph_SetRestoreSourceFile(graph, NULL, 0, 0, 0, source, asyncFlag);
	record = Graph_RecordFromHandle(graph, 1);
	parent = PictureGraph(source, 1);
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
	const GraphRecord *parent = PictureGraph(source, asyncFlag);
	if (parent == NULL)
		return -1;
	// Empty rectangles are refused, like those starting outside the source.
	if (width <= 0 || height <= 0 || !(fwidth > 0.0f) || !(fheight > 0.0f))
		return -1;
	if (x < 0 || y < 0 || x >= parent->Width || y >= parent->Height || !(fx >= 0.0f) || !(fy >= 0.0f) ||
	    !(fx < parent->WidthF) || !(fy < parent->HeightF))
		return -1;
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
	record->LostFlag = flag;
	if (flag != NULL)
		*flag = 0;
	return 0;
}

int SetGraphDeleteOnDeviceLost(int32_t graph, int flag)
{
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
	setup->RenderTarget = 1;
	setup->RenderTargetAlpha = alphaChannel;
	return 0;
}

int Graph_InitSetupParamsFromSettings(GraphSetupParams *setup)
{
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
	if (Screen_GetColorBits() == 8)
		return 0;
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

struct TextureFormatTable
{
	ColorData Records[ZQ_TEXTURE_FORMAT_COUNT];
};

const TextureFormatTable &TextureFormats(void)
{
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
	int width = GraphicsSystem.TextureMaxWidth, height = GraphicsSystem.TextureMaxHeight;
	return width < height ? width : height;
}

// One axis of a tile draw entry.
struct AxisPiece
{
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
	return start < useStart + useLength && useStart < start + length;
}

} // namespace

int Graph_ListTextureTiles(int size, int32_t *list, int oneTexture, int powerOfTwo, int maxOverride, int blockFlag)
{
	(void)oneTexture;
	const int64_t minimum = blockFlag ? 4 : 1;
	const int64_t maximum = maxOverride != 0 ? maxOverride : DeviceMaxTextureSize();
	if (size < 0 || maximum <= 0)
		return -1;
	int32_t tiles[ZQ_GRAPH_TILE_AXIS_MAX];
	int count = 0;
	int64_t rest = size;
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
		if (edge < maximum)
			tiles[count++] = (int32_t)(edge < rest ? edge * 2 : edge);
		else
		{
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
		tiles[k].UsedWidth = usedWidth < 0 ? 0 : usedWidth < tiles[k].TextureWidth ? usedWidth : tiles[k].TextureWidth;
		tiles[k].UsedHeight =
		    usedHeight < 0 ? 0 : usedHeight < tiles[k].TextureHeight ? usedHeight : tiles[k].TextureHeight;
	}
	return count;
}

int Graph_SetupFormatDesc(GraphFormatDesc *desc, const GraphSetupParams *setup, int width, int height,
                          int alphaChannel, int palette, int paletteBits, int formatKind, int mipCount)
{
	memset(desc, 0, sizeof(*desc));
	desc->Hardware = GraphicsSystem.HardwareRendering ? 1 : 0;
	desc->Managed = (uint8_t)setup->Managed;
	desc->Cube = (uint8_t)setup->CubeMap;
	desc->MoviePicture = (uint8_t)setup->MoviePicture;
	desc->PlatformFormat = (uint8_t)setup->PlatformFormat;
	desc->BlockKind = (uint8_t)formatKind;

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
		desc->ColorBits = (uint8_t)(setup->ColorBits != 0 ? setup->ColorBits
		                                                  : alphaChannel == 1 ? 32 : Screen_GetColorBits());
		desc->ChannelCount = (uint8_t)setup->ChannelCount;
		desc->BitsPerChannel = (uint8_t)(setup->ChannelCount >= 1 ? setup->BitsPerChannel : 0);
		desc->FloatPixels = (uint8_t)setup->FloatPixels;
		desc->Software = 0;
		if (desc->AlphaChannel)
			desc->AlphaTest = 0;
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
	if (!GraphicsSystem.Started || image == NULL)
		return -1;
	WaitWhileInactive(asyncFlag);
	if (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height))
		return -1;
	setup->CubeMap = image->CubeFaces == 6 ? 1 : 0;

	const ColorData &color = image->Color;
	int palette = 0, paletteBits = 0;
	if (color.FormatKind == 0 && color.ChannelCount == 0 && color.BytesPerPixel == 1 && color.RMask == 0xFF0000 &&
	    color.GMask == 0xFF00 && color.BMask == 0xFF && (GraphicsSystem.HardwareRendering || color.AMask == 0) &&
	    alphaImage == NULL && setup->NoPaletteTextures == 0)
	{
		palette = 1;
		paletteBits = 8;
	}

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
	int imageAlpha = color.ChannelCount != 0 ? color.ChannelCount >= 4 : color.AWidth != 0;
	return Graph_CreateOrig(&own, graph, image->Width, image->Height, imageAlpha || alphaImage != NULL ? 1 : 0,
	                        palette, paletteBits, color.FormatKind, image->LevelCount != 0 ? image->LevelCount : -1,
	                        asyncFlag);
}

int Graph_TextureFormatIndexOf(const GraphFormatDesc *desc)
{
	int kind = desc->BlockKind, bits = desc->ColorBits, bpc = desc->BitsPerChannel;
	bool target = desc->RenderTarget != 0, floats = desc->FloatPixels != 0;
	if (kind >= 1 && kind <= 11)
		return 11 + kind;
	if (desc->ChannelCount == 1 || desc->ChannelCount == 2)
	{
		// One or two channels: bits per channel decide, or the colour bits
		// over the channels.
		int two = desc->ChannelCount == 2 ? 1 : 0;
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
		for (int v = 0; v < 4; v++)
		{
			float right = (v & 1) ? px.LengthF : 0.0f, down = (v & 2) ? py.LengthF : 0.0f;
			GraphTileVertex &vertex = entry.Vertices[v];
			vertex.X = px.InGraphF + right;
			vertex.Y = py.InGraphF + down;
			vertex.U = (px.InTileF + right) / textureWidth;
			vertex.V = (py.InTileF + down) / textureHeight;
			entry.OnAntiDiagonal[v] = vertex.Y <= record->HeightF - vertex.X * slope ? 1 : 0;
		}
		entry.Tile = tile;
	}
	return 0;
}

int Graph_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight)
{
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
	int64_t sum = (int64_t)a + b;
	return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

// One axis of a transfer clipped to a piece.
bool ClipAxis(int64_t pieceStart, int64_t pieceLength, int64_t tileOffset, int64_t origin, int64_t at,
              int64_t length, LONG *textureStart, LONG *textureEnd, LONG *sourceStart, LONG *sourceEnd, int round)
{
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
	if (!GraphicsSystem.Started || rect == NULL || image == NULL)
		return -1;
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	GraphOrigRecord *orig = record->Orig;

	BaseImageRecord source = *image, alpha;
	bool withAlpha = alphaImage != NULL && alphaImage->Pixels != NULL;
	if (withAlpha)
		alpha = *alphaImage;
	RoundSizeToBlocks(&source);
	if (withAlpha)
		RoundSizeToBlocks(&alpha);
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
	if (width < 1 || height < 1)
		return 0;

	// Only the part that lands inside the graph (or the picture) is read;
	// it must lie inside the image.
	int64_t roomX = wholePicture ? orig->Width : record->Width, roomY = wholePicture ? orig->Height : record->Height;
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
		if (result == 0 && orig->Image.Base->UsePalette && orig->Image.Base->Palette != NULL)
			orig->Image.Base->TransColor = PaletteTransparentIndex(orig->Image.Base);
	}
	else
	{
		RECT cut = {(LONG)left, (LONG)top, (LONG)(left + width), (LONG)(top + height)};
		result = Graph_HardwareBltImageToGraph(&cut, destX, destY, record, &source, withAlpha ? &alpha : NULL,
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
	if (sharing == count)
	{
		RECT whole = {0, 0, first->Width, first->Height};
		return Graph_TransferImageRectCore(&whole, 0, 0, handles[0], image, alphaImage, first->Format.BlendGraph,
		                                   useTransColor, 1, asyncFlag) < 0
		           ? -1
		           : 0;
	}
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
	wchar_t fullPath[1024];
	const wchar_t *name = NULL;
	if (request->FileName != NULL)
	{
		File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
		name = fullPath;
	}
	AsyncLoadItem *item = PackLoadItem(
	    [&](void *target, int *offset) {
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
	TextEncodingId charEncoding = Text_CharEncoding(), wideEncoding = Text_WideEncoding();
	if (path == NULL || charEncoding == wideEncoding)
		return Graph_LoadFileW((const wchar_t *)path, useFlag, mirror, movieFlag);
	wchar_t buffer[512];
	wchar_t *wide = buffer;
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
	WaitWhileInactive(asyncFlag);
	int32_t graph = AllocateGraph(asyncFlag, -1);
	if (graph < 0)
		return -1;
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	int result = Graph_CreateFromImages(&load, 0, graph, image, alphaImage, useFlag, asyncFlag);
	FreeSetupHandles(&load.Setup);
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
	AsyncLoadItem *item = PackLoadItem(
	    [&](void *target, int *offset) {
		    Async_PutBlock(target, offset, setup, (int)sizeof(*setup));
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
	int result =
	    Graph_CreateOrig(&setup, values[0], values[1], values[2], values[6], values[4], values[5], 0, -1, 1);
	FinishGraphLoad(values[0], result, true, true);
}

int FillGraph(int32_t graph, int red, int green, int blue, int alpha, int asyncFlag)
{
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
	WaitWhileInactive(asyncFlag);
	bool existed = true;
	if (request->Reuse == 0)
	{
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
		if (existed)
			Handle_BeginAsyncLoad(graph, -1);
		result = Graph_LoadWithRequest(request, 1);
	}
	else if (asyncSwitch)
	{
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
	ReadBlock(item->Params, &offset, &request);
	request.FileName = Async_GetString(item->Params, &offset);
	UnpackImages(item->Params, &offset, &request, &image, &alphaImage);
	int result = Graph_LoadWithRequest(&request, 1);
	FinishGraphLoad(request.Graph, result, true, request.Reuse == 0);
}

int Graph_LoadWithRequest(GraphCreateRequest *request, int asyncFlag)
{
	GraphDecodedImages decoded;
	Graph_DecodeRequestImages(request, &decoded);
	if (decoded.Result >= 0)
	{
		int result = Graph_CreateFromImages(&request->Load, request->Reuse, request->Graph, decoded.UseImage,
		                                    decoded.UseAlphaImage, request->UseFlag, asyncFlag);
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
	FillGraph(request->Graph, 0, 0, 0, 0, asyncFlag);
	return 0;
}

int Graph_DecodeRequestImages(const GraphCreateRequest *request, GraphDecodedImages *decoded)
{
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
	if (image == NULL)
		return -1;
	BaseImageRecord working;
	bool useWorking = false;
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
	HandleTypeRecord *type = GraphType();
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	bool fresh = request->Reuse == 0;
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
	AsyncLoadItem *item = PackLoadItem(
	    [&](void *target, int *offset) {
		    return Async_PutBlock(target, offset, request, (int)sizeof(*request)) == 0 &&
		           (int64_t)count * 4 <= INT32_MAX &&
		           Async_PutBlock(target, offset, request->Handles, count * 4) == 0 &&
		           Async_PutString(target, offset, request->FileName) == 0 && PackImages(target, offset, request);
	    },
	    Graph_DividedLoadItemWorker);
	if (item == NULL)
		return -1;
	int32_t *graphs = (int32_t *)Mem_Allocate((uint32_t)(count + 1) * 4, __FILE__, __LINE__);
	if (graphs == NULL)
	{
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
	WaitWhileInactive(asyncFlag);
	int count = request->PieceCount;
	int32_t *handles = request->Handles;
	if (count <= 0 || handles == NULL)
		return -1;
	request->BaseGraph = -1;

	if (request->Reuse == 0)
	{
		GraphSetupParams &setup = request->Load.Setup;
		const int32_t *requested =
		    setup.DividedHandles != NULL && setup.DividedCount >= count ? setup.DividedHandles : NULL;
		for (int i = 0; i < count; i++)
			handles[i] = 0;
		for (int i = 0; i < count; i++)
		{
			handles[i] = AllocateGraph(asyncFlag, requested != NULL ? requested[i] : -1);
			if (handles[i] < 0)
			{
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
		if (QueueDividedLoad(request) == 0)
			return 0;
		result = -1;
	}
	else
		result = Graph_LoadDividedWithRequest(request, asyncFlag);

	if (asyncFlag)
	{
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
// Services of later parts of the core

void Graph_SetRestoreSource(const int32_t *noRestoreSource, int32_t graph, const wchar_t *fileName,
                            const ColorData *bitmapColor, HBITMAP bitmap, HBITMAP alphaBitmap,
                            const void *fileImage, int size, const void *alphaFileImage, int alphaSize,
                            const BaseImageRecord *image, const BaseImageRecord *alphaImage, int mirror,
                            int premultiplied, int transColorOff, int32_t sourceGraph, int asyncFlag)
{
	(void)bitmapColor;
	(void)alphaFileImage;
	(void)alphaSize;
	StandIn_RecordCall("Graph_SetRestoreSource", noRestoreSource != NULL ? *noRestoreSource : 0, graph,
	                   (const void *)fileName, (const void *)bitmap, (const void *)alphaBitmap, fileImage, size,
	                   (const void *)image, (const void *)alphaImage, mirror, premultiplied, transColorOff,
	                   sourceGraph, asyncFlag);
}

int Graph_OpenMovie(GraphCreateRequest *request, int32_t graph, const wchar_t *fileName, const void *fileImage,
                    int size, int useFlag, int movieFlag, int asyncFlag)
{
	StandIn_RecordCall("Graph_OpenMovie", (const void *)request, graph, (const void *)fileName, fileImage, size,
	                   useFlag, movieFlag, asyncFlag);
	return -1;
}

int SetDrawClipRect(int x1, int y1, int x2, int y2)
{
	StandIn_RecordCall("SetDrawClipRect", x1, y1, x2, y2);
	return 0;
}

int SetBlendModeAndParam(int mode, int param)
{
	StandIn_RecordCall("SetBlendModeAndParam", mode, param);
	return 0;
}

int DrawFilledRectangle2D(int x1, int y1, int x2, int y2, uint32_t color)
{
	StandIn_RecordCall("DrawFilledRectangle2D", x1, y1, x2, y2, color);
	return 0;
}

ShadowMapRecord *ShadowMap_RecordFromHandle(int32_t handle, int)
{
	return (ShadowMapRecord *)Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_SHADOWMAP), handle);
}

int DrawGraphAt(int, int, int32_t, int)
{
	return -1;
}

int DrawGraphScaled(int, int, int, int, int32_t, int)
{
	return -1;
}

// ---------------------------------------------------------------------------
// Shader, buffer and shadow-map handles: none is created yet.

int Shader_InitRecord(HandleHeader *)
{
	StandIn_Record("Shader_InitRecord");
	return 0;
}

int Shader_ReleaseRecord(HandleHeader *)
{
	StandIn_Record("Shader_ReleaseRecord");
	return 0;
}

int ShaderConstantBuffer_InitRecord(HandleHeader *)
{
	StandIn_Record("ShaderConstantBuffer_InitRecord");
	return 0;
}

int ShaderConstantBuffer_ReleaseRecord(HandleHeader *)
{
	StandIn_Record("ShaderConstantBuffer_ReleaseRecord");
	return 0;
}

int VertexBuffer_InitRecord(HandleHeader *)
{
	StandIn_Record("VertexBuffer_InitRecord");
	return 0;
}

int VertexBuffer_ReleaseRecord(HandleHeader *)
{
	StandIn_Record("VertexBuffer_ReleaseRecord");
	return 0;
}

int ShadowMap_InitRecord(HandleHeader *)
{
	StandIn_Record("ShadowMap_InitRecord");
	return 0;
}

int ShadowMap_ReleaseRecord(HandleHeader *)
{
	StandIn_Record("ShadowMap_ReleaseRecord");
	return 0;
}

// ---------------------------------------------------------------------------
// Lights: none is created yet.

int Light_CreateDirectional(FloatVector)
{
	StandIn_Record("Light_CreateDirectional");
	return -1;
}

int Light_Delete(int)
{
	StandIn_Record("Light_Delete");
	return -1;
}

int Light_DeleteAllButDefault(void)
{
	StandIn_Record("Light_DeleteAllButDefault");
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
