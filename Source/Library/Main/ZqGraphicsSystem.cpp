// ZqGraphicsSystem.cpp
// The graphics core: its state, its start and end, the default draw state,
// the software screens, the small entry points around the device and a few
// small helpers the library shares.

#include "ZqGraphics_.h"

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

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

namespace
{

// No back end has started, the screen is 16-bit and there is no default
// light until graphics say otherwise.
GraphicsSystemState InitialGraphicsState(void)
{
	// Every field that is not set below starts at zero. ScreenWidth and ScreenHeight are among
	// them, and StartGraphics takes a zero there as a size nobody has chosen yet.
	GraphicsSystemState state = {};
	state.ScreenColorBits = 16;
	state.MainWidth = 640;
	state.MainHeight = 480;
	state.Lights.DefaultLight = -1;
	state.Lights.LastSlot = -1;
	return state;
}

// The six handle types of the graphics core, in their registration order.
struct GraphicsHandleType
{
	int TypeId;
	// The size a record starts with. A graph's record can grow beyond it, because
	// Graph_BuildTileDrawInfo enlarges the record when a graph spans many tiles.
	int RecordSize;
	int MaxCount;
	HandleCreateCallback Create;
	HandleDeleteCallback Delete;
	HandleDumpCallback Dump;
	const wchar_t *Name;
};

// The index buffer row uses the vertex buffer's create and delete callbacks, so a change to either
// of those two has to work for both record types.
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

// StartGraphics calls this before it selects a back end. If the selection fails, it has to undo
// the registration itself, because Started is still 0 then.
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

// Pointer and size are reset together because Draw_ReserveTempBuffer judges by the capacity alone.
// A stale capacity of 4096 beside a null pointer would let a request for 1000 bytes succeed with
// no memory behind it.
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
	// Zero or negative extents count as empty, so 640 by 0 sets the flag.
	draw.DrawAreaEmpty = width <= 0 || height <= 0 ? 1 : 0;
	if (!GraphicsSystem.HardwareRendering)
		MemImg_SetClipRect(&draw.DrawArea);
}

// Each of these matrices is held in double and in single precision, and both copies are reset
// together so that they agree.
void LoadIdentity(DoubleMatrix *d, FloatMatrix *f)
{
	Math_LoadIdentityMatrixD(d);
	Math_LoadIdentityMatrix(f);
}

} // namespace

namespace GraphicsPrivate
{

// The memory image code keeps its own note of the screen's pixel kind. Writing ScreenColorBits
// directly would leave that note behind, so a change of depth goes through here.
void SetScreenBits(int bits)
{
	GraphicsSystem.ScreenColorBits = bits;
	MemImg_SetScreenPixelKind(ScreenPixelKind());
}

} // namespace GraphicsPrivate

// A function call sets this up, so a static initializer in another source file must not count on
// finding these values in place.
GraphicsSystemState GraphicsSystem = InitialGraphicsState();
int32_t GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;

// ---------------------------------------------------------------------------
// Start and end

namespace
{

// The start's steps, from the default screen size on.
int StartGraphics(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// One missing dimension replaces both: a screen of 800 by 0 becomes 640 by 480, not 800 by
	// 480.
	if (state.ScreenWidth == 0 || state.ScreenHeight == 0)
	{
		state.ScreenWidth = state.MainWidth = 640;
		state.ScreenHeight = state.MainHeight = 480;
		Math_SetDefaultAspectSize(640, 480);
	}
	if (state.ScreenColorBits == 0)
		SetScreenBits(16);

	RegisterHandleTypes();
	if (SelectGraphicsApi() < 0)
	{
		// Graphics_TerminateSystem would return at its Started test here and leave the types
		// registered, so they are removed directly.
		UnregisterHandleTypes();
		return -1;
	}
	// Set before the remaining steps so that a failure in them can be undone by
	// Graphics_TerminateSystem, which does little more than end the fonts while this is 0.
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
		// The old time is saved before the new one overwrites it. After the six rounds
		// PreviousPresentTime belongs to the fifth present and LastPresentTime to the sixth.
		state.PreviousPresentTime = state.LastPresentTime;
		state.PresentInProgress = 0;
		state.LastPresentTime = System_GetPerfCount();
	}
	return 0;
}

} // namespace

int Graphics_InitializeSystem(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// A second call while graphics run changes nothing and reports success.
	if (state.Started == 1)
		return 0;
	// The setters and draws of the start do not wait while the window is
	// inactive: another window may take the activation meanwhile, and the
	// start (of the library or of a new screen mode) goes through.
	state.SetupInProgress = 1;
	int result = StartGraphics();
	// StartGraphics returns through here on failure as well as on success, so the flag cannot stay
	// set after a failed start.
	state.SetupInProgress = 0;
	return result;
}

int Graphics_TerminateSystem(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	// Fonts are ended before the Started test, so this happens even when graphics have not
	// started.
	Font_TerminateSystem();
	if (!state.Started)
		return 0;
	// Stays 1 through the whole teardown, including the delete callbacks that the handle deletions
	// run, and falls back to 0 together with Started.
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
	// The stored handle is now dead. Draw_InitializeDefaultState creates a new default light at
	// the next start.
	state.Lights.DefaultLight = -1;

	// The handle types go while the back end still exists: unregistering
	// deletes what is left of them, the graphs kept through mode changes
	// among them, and their device objects with them.
	UnregisterHandleTypes();
	Screen_ReleaseSoftwareScreens();
	Graphics_TerminatePlatform();

	FreeBuffer(&state.VertexWorkBuffer, &state.VertexWorkBufferSize);
	// The handle array belongs to the graphics state. Its pointer and count are cleared with it so
	// that the next start does not find a count without an array.
	Mem_Free(state.GraphCreate.DividedHandles);
	state.GraphCreate.DividedHandles = NULL;
	state.GraphCreate.DividedCount = 0;
	for (GraphicsTempBuffer &buffer : state.TempBuffers)
		FreeBuffer(&buffer.Pointer, &buffer.Capacity);

	state.Terminating = 0;
	// With Started back at 0, Graphics_InitializeSystem runs the full start again instead of
	// returning early.
	state.Started = 0;
	return 0;
}

int Screen_CreateSoftwareScreens(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	int width = state.ScreenWidth, height = state.ScreenHeight, kind = ScreenPixelKind();
	// If this first image fails, no other has been made yet and there is nothing to undo. The
	// later failures release the whole set.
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
	// Both records are zeroed before either is initialized. If the first one fails, the second is
	// not attempted, and the release then meets a zeroed record instead of old contents.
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
	// The background is stored as separate components and encoded for the current pixel kind here,
	// so the same setting works on 16-bit and 32-bit screens.
	uint32_t background = Color_EncodePixel(color, state.BackgroundRed, state.BackgroundGreen, state.BackgroundBlue,
	                                        state.BackgroundAlpha);
	MemImg_ClearRect(&state.SoftScreen, NULL, background);
	// Points into the global state, not at an allocation of its own. Screen_ReleaseSoftwareScreens
	// therefore clears the pointer and does not free it.
	state.DrawImage = &state.SoftScreen;
	return 0;
}

// Serves the normal end and also the failure paths of Screen_CreateSoftwareScreens, so it releases
// all four images however many of them were made.
int Screen_ReleaseSoftwareScreens(void)
{
	GraphicsSystemState &state = GraphicsSystem;
	MemImg_Release(&state.SoftScreen);
	MemImg_Release(&state.SoftSubScreen);
	MemImg_Release(&state.TextWorkScreen);
	MemImg_Release(&state.TextWorkScreenAlpha);
	// Both pointers may refer to an image that was just released, so neither is kept.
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

	// These two values have to outlive the reset. They are saved here and written back after the
	// memset; everything else in the draw settings starts from zero.
	RECT requestedArea = draw.RequestedArea;
	int32_t modelWord = draw.ModelWord;
	memset(&draw, 0, sizeof(draw));
	draw.RequestedArea = requestedArea;
	draw.ModelWord = modelWord;
	memset(&state.Camera, 0, sizeof(state.Camera));

	for (int stage = 0; stage < 16; stage++)
		draw.TextureAddressU[stage] = draw.TextureAddressV[stage] = draw.TextureAddressW[stage] = 3;

	// These fields use -1, not zero, as their default, so they have to be set after the memset.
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
	// The memory image code holds its own blend mode, and resetting the draw settings does not
	// reach it.
	if (!hardware)
		MemImg_SetBlendMode(0, 0);
	state.StateChanged = 1;

	state.GraphCreate.ColorBits = 0;
	state.GraphCreate.AlphaTest = 1;
	Image_SetTransparentColorMode(1);

	draw.BrightColor = 0xFFFFFF;
	// The brightness goes to whichever renderer is active: the hardware path is told to update its
	// factor colour, the software path receives the value.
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
		// A flush comes before each of the three fog setters, so that draws already queued go out
		// under the fog they were issued with. The software path keeps just the stored values.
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
	// The memset left DrawScreenWidth and DrawScreenHeight at 0, and SetDrawArea reads both on the
	// next line. The target has to be chosen first, or the draw area would be flagged empty.
	SetDrawTarget(ZQ_DRAWSCREEN_TARGET);
	SetDrawArea(draw.DrawScreenWidth, draw.DrawScreenHeight);

	state.Lights.DefaultLight = Light_CreateDirectional(FloatVector{1.0f, -1.0f, 1.0f});

	// An all-zero matrix would collapse every point to the origin, so each matrix gets an identity
	// after the memset.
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
	// These two exist here in double precision alone and the texture transform in single precision
	// alone, so they bypass the paired helper.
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
	draw.ViewportScale = 1.0f;
	// Raised again because the draw target, matrices and viewport scale were changed after the
	// first time.
	state.StateChanged = 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Small entry points

int SetUseHardwareRendering(int use)
{
	// Refused once the library has started. The wish is stored inverted: use 0 stores 1, any other
	// value stores 0.
	if (System_IsLibraryStarted())
		return -1;
	GraphicsSystem.NotUseHardware = use == 0 ? 1 : 0;
	return 0;
}

int Draw_IsHardwareRendering(void)
{
	// Before the start this reports what was asked for, afterwards what the start settled on. The
	// two can differ, so an early answer should not be kept.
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
	// A buffer grows here and does not shrink. With a capacity of 4096, a request for 1000 returns
	// at once, and a request for 8192 reallocates. Growth may move the memory, so callers have to
	// read Pointer again after a successful call.
	if (index < 0 || index >= ZQ_GRAPHICS_TEMP_BUFFERS)
		return -1;
	GraphicsTempBuffer &buffer = GraphicsSystem.TempBuffers[index];
	if (buffer.Capacity >= size)
		return 0;
	// The result goes into a separate variable so that a failed reallocation leaves the old
	// pointer and capacity in place and still matching.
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
	// Without a running Direct3D 9 device the flag is just stored.
	if (GraphicsSystem.HardwareRendering && GraphicsApiKind == ZQ_GRAPHICSAPI_D3D9 && Draw_HardwareDeviceExists())
	{
		// The mode is switched off first and then on again if wanted, so a repeated call with a
		// nonzero flag enters it afresh.
		Screen_HardwareSetDialogBoxMode(0);
		if (flag)
			Screen_HardwareSetDialogBoxMode(1);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Small helpers

int Stub_ReturnZero(HandleHeader *)
{
	// Fills the create slot of the Graph row in HandleTypes, so a new graph handle gets no
	// type-specific set-up there.
	return 0;
}

int Str_LengthU16(const wchar_t *text)
{
	// Counts wchar_t units, so on Windows a character stored as a surrogate pair counts as two.
	// The text must not be null and must end with a zero.
	int length = 0;
	while (text[length] != 0)
		length++;
	return length;
}

namespace
{

LONG ClampInto(LONG value, LONG low, LONG high)
{
	// Expects low to be no greater than high. The upper limit is tested first and would win if
	// they were reversed.
	if (value > high)
		return high;
	if (value < low)
		return low;
	return value;
}

} // namespace

int Draw_ClipRectToBounds(RECT *rect, const RECT *bounds)
{
	// A reversed rectangle is made empty before clamping: left 50 and right 20 become 50 and 50.
	if (rect->right < rect->left)
		rect->right = rect->left;
	if (rect->bottom < rect->top)
		rect->bottom = rect->top;
	// All four edges are clamped to both limits, so a rectangle wholly outside ends up empty on
	// the nearest edge. With bounds 0 to 640, a span of 700 to 800 becomes 640 to 640. The return
	// value is 0 even then, so callers have to test for emptiness themselves.
	rect->bottom = ClampInto(rect->bottom, bounds->top, bounds->bottom);
	rect->top = ClampInto(rect->top, bounds->top, bounds->bottom);
	rect->right = ClampInto(rect->right, bounds->left, bounds->right);
	rect->left = ClampInto(rect->left, bounds->left, bounds->right);
	return 0;
}
