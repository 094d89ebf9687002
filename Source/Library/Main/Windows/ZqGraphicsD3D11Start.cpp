// ZqGraphicsD3D11Start.cpp
// Start-up and end of the Direct3D 11 back end, the table of output
// windows with their swap chains, full-screen switching, the sub back
// buffer and the screen-mode change.

#include "ZqGraphicsD3D11Start.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Shaders3D.h"
#include "ZqGraphicsD3D11ShadersModel.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsD3D11StateObjects.h"
#include "ZqGraphicsD3D11Texture.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMaskWin.h"
#include "ZqModel.h"
#include "ZqMovie.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <string.h>

// Entry 0 is the one the rest of the code treats as the main window: full-screen switching, the
// mask link and the sub back buffer all read it directly.
D3D11WindowTargetTable D3D11WindowTargets;
D3D11SubBackBufferRecord D3D11SubBackBuffer;
D3D11BatchState D3D11Batch;
// Zero makes D3D11_Hardware_Initialize return -1 before a DLL is loaded or a device is made.
int32_t D3D11StartEnabled = 1;

namespace
{

void BindApis(void)
{
	// The Bound flag makes repeated calls cheap, so an entry point can call this without knowing
	// whether another one did so before.
	if (!SystemApiTable.Bound)
		BindSystemApis();
}

// Pairs the release with clearing the pointer, so running a clean-up twice cannot release the same
// object a second time. The pointer is handed on without a NULL test, so half-filled records reach
// the release function with NULL.
template <typename Object> void ReleaseInto(Object **object, int (*release)(Object *))
{
	release(*object);
	*object = NULL;
}

void ReleaseCom(IUnknown **object)
{
	Com_Release(*object);
	*object = NULL;
}

// Everything an entry holds, released; the entry stays in the table.
void ReleaseEntryObjects(D3D11WindowTarget &entry)
{
	// Only object pointers are cleared here. Window, MainTarget and LostSlot stay, and
	// D3D11_WindowTarget_Recreate relies on that to build a new swap chain for the same window.
	ReleaseInto(&entry.BackBufferView, D3D11_ShaderResourceView_Release);
	ReleaseInto(&entry.BackBufferTarget, D3D11_RenderTargetView_Release);
	ReleaseInto(&entry.BackBuffer, D3D11_Texture2D_Release);
	ReleaseCom((IUnknown **)&entry.Output);
	ReleaseCom((IUnknown **)&entry.Output1);
	ReleaseInto(&entry.ExtraView, D3D11_ShaderResourceView_Release);
	ReleaseInto(&entry.ExtraTexture, D3D11_Texture2D_Release);
	ReleaseCom(&entry.ExtraObject);
	// The swap chain goes last, after the views, the back buffer and the outputs that were
	// obtained from it.
	ReleaseCom((IUnknown **)&entry.SwapChain);
}

bool ValidIndex(int index)
{
	return index >= 0 && index < ZQ_D3D11_WINDOW_TARGET_COUNT;
}

// The render-target slot the entry's back buffer is bound to, or -1.
int BoundSlot(const D3D11WindowTarget &entry)
{
	// The NULL test matters: unused slots hold NULL too, so an entry without a back buffer would
	// otherwise match the first empty slot.
	for (int i = 0; i < ZQ_D3D11_TARGET_COUNT; i++)
		if (entry.BackBuffer != NULL && D3D11State.TargetTextures[i] == entry.BackBuffer)
			return i;
	return -1;
}

// Accepts the -1 of BoundSlot and then does nothing, so callers need no test of their own.
// RebindSlot follows the same rule.
void UnbindSlot(int slot)
{
	if (slot >= 0)
		D3D11_State_SetRenderTarget(NULL, NULL, slot);
}

void RebindSlot(int slot, const D3D11WindowTarget &entry)
{
	if (slot >= 0)
		D3D11_State_SetRenderTarget(entry.BackBuffer, entry.BackBufferTarget, slot);
}

// The sample count and quality of the screen: the core's setting adjusted
// to the device, or one sample.
DXGI_SAMPLE_DESC ScreenSamples(void)
{
	// One sample with quality 0 is the answer for a setting below 2 and for devices under feature
	// level 10.0.
	DXGI_SAMPLE_DESC samples = {1, 0};
	GraphicsSystemState &g = GraphicsSystem;
	if (g.MultiSampleCount >= 2 && D3D11Platform.FeatureLevel >= D3D_FEATURE_LEVEL_10_0)
	{
		int count = g.MultiSampleCount, quality = g.MultiSampleQuality;
		D3D11_Dev_CheckMultisampleParams(ZQ_D3D11_SCREEN_FORMAT, &count, &quality, 0);
		// The adjusted values are written back into the core's settings, so the swap chain and the
		// multisample sub back buffer, which both ask here, start from the same numbers. A later
		// call begins with the adjusted count, not the one first requested.
		g.MultiSampleCount = count;
		g.MultiSampleQuality = quality;
		samples.Count = (UINT)count;
		samples.Quality = (UINT)quality;
	}
	return samples;
}

// The mask state holds copies of these pointers, not a link to the records. Whatever replaces or
// releases the main back buffer or the sub back buffer has to call this again, or the mask would
// go on using released objects.
void LinkMaskBackBuffer(void)
{
	const D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	D3D11MaskState.BackBuffer = D3D11TargetViews{main.BackBuffer, main.BackBufferView, main.BackBufferTarget};
	D3D11MaskState.SubBackBuffer =
	    D3D11TargetViews{D3D11SubBackBuffer.Texture, D3D11SubBackBuffer.View, D3D11SubBackBuffer.Target};
	D3D11MaskState.ScreenFormat = ZQ_D3D11_SCREEN_FORMAT;
}

int CreateBatchBuffer(void)
{
	Log_AddTextUtf16(L"標準描画用の頂点バッファの作成.... ");
	D3D11_BUFFER_DESC desc;
	memset(&desc, 0, sizeof(desc));
	desc.ByteWidth = ZQ_D3D11_BATCH_BYTES;
	// Dynamic usage with CPU write access is what lets D3D11_Batch_Reset map the buffer with
	// WRITE_DISCARD; a default-usage buffer could not be mapped that way.
	desc.Usage = D3D11_USAGE_DYNAMIC;
	desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
	if (D3D11_Dev_CreateBuffer(&desc, NULL, &D3D11Batch.Buffer) != S_OK)
	{
		// Cleared on failure because D3D11_Batch_Reset and ReleaseBatchBuffer both take a non-NULL
		// pointer as a buffer that exists.
		D3D11Batch.Buffer = NULL;
		Log_AddTextUtf16(L"失敗\n");
		return -1;
	}
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

void ReleaseBatchBuffer(void)
{
	// The batch buffer normally stays mapped between uses, so it may still be mapped when the end
	// comes and is unmapped before its release.
	if (D3D11Batch.Buffer != NULL && D3D11Batch.Mapped != NULL)
		D3D11_Ctx_Unmap_Async(D3D11Batch.Buffer, 0, 0);
	// The state cache must not go on naming a buffer that is about to be released. If both
	// pointers are NULL the assignment changes nothing.
	if (D3D11State.VertexBuffer == D3D11Batch.Buffer)
		D3D11State.VertexBuffer = NULL;
	D3D11_Buffer_Release(D3D11Batch.Buffer);
	D3D11Batch = D3D11BatchState{};
}

// Fills a ColorData for a DXGI format; false for a format without one.
bool DefineFormatColor(DXGI_FORMAT format, ColorData *color)
{
	// A row describes its format in one of two ways: by colour masks with the three channel fields
	// zero, or by channel count, bits per channel and a float flag with the masks zero.
	struct Row
	{
		DXGI_FORMAT Format;
		int Bits;
		uint32_t R, G, B, A;
		int Channels, ChannelBits, Float;
	};
	// In the channel rows Bits is the product of the other two: four channels of 16 bits give 64,
	// two of 8 give 16. In the mask rows the masks show the bit order: 0xF800, 0x07E0 and 0x001F
	// split 16 bits into 5 red, 6 green and 5 blue.
	const Row rows[] = {
		{DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
		{DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
		{DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
		{DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, 0, 0},
		{DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0},
		{DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0, 0, 0},
		{DXGI_FORMAT_R16G16B16A16_UNORM, 64, 0, 0, 0, 0, 4, 16, 0},
		{DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 0, 0, 0, 0, 4, 16, 1},
		{DXGI_FORMAT_R32G32B32A32_FLOAT, 128, 0, 0, 0, 0, 4, 32, 1},
		{DXGI_FORMAT_R8_UNORM, 8, 0, 0, 0, 0, 1, 8, 0},
		{DXGI_FORMAT_R16_UNORM, 16, 0, 0, 0, 0, 1, 16, 0},
		{DXGI_FORMAT_R16_FLOAT, 16, 0, 0, 0, 0, 1, 16, 1},
		{DXGI_FORMAT_R32_FLOAT, 32, 0, 0, 0, 0, 1, 32, 1},
		{DXGI_FORMAT_R8G8_UNORM, 16, 0, 0, 0, 0, 2, 8, 0},
		{DXGI_FORMAT_R16G16_UNORM, 32, 0, 0, 0, 0, 2, 16, 0},
		{DXGI_FORMAT_R16G16_FLOAT, 32, 0, 0, 0, 0, 2, 16, 1},
		{DXGI_FORMAT_R32G32_FLOAT, 64, 0, 0, 0, 0, 2, 32, 1},
	};
	for (const Row &row : rows)
		if (row.Format == format)
		{
			Color_DefineFormat(color, row.Bits, row.R, row.G, row.B, row.A, row.Channels, row.ChannelBits,
			                   row.Float);
			return true;
		}
	// The ColorData is left untouched here, so the caller must not use it after a false result.
	return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Start and end

int D3D11_Batch_Reset(void)
{
	D3D11BatchState &batch = D3D11Batch;
	// The count is reset before the checks, so even a failed call leaves no vertices counted.
	batch.VertexCount = 0;
	if (batch.Buffer == NULL)
		return -1;
	// A buffer that is already mapped is reused from its start without a new map. After an unmap,
	// WRITE_DISCARD supplies fresh memory, so the GPU can still read the earlier vertices while
	// new ones are written.
	if (batch.Mapped == NULL)
	{
		D3D11_MAPPED_SUBRESOURCE mapped;
		memset(&mapped, 0, sizeof(mapped));
		if (D3D11_Ctx_Map(batch.Buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK)
			return -1;
		batch.Mapped = (uint8_t *)mapped.pData;
	}
	batch.Cursor = batch.Mapped;
	return 0;
}

// Builds the back end in stages, each needing the ones before: DLLs and device, then buffers,
// shaders and layouts, then the blit pass and depth buffer, last the sub back buffer. A failing
// stage calls D3D11_TerminateBackEnd, which therefore has to cope with a start that got only part
// of the way.
int D3D11_InitializeBackEnd(void)
{
	if (D3D11_LoadDll() < 0 || D3D11_Dxgi_LoadDll(1) < 0 || D3D11_SetupDevice() < 0)
	{
		D3D11_TerminateBackEnd();
		return -1;
	}
	if (CreateBatchBuffer() < 0 || D3D11_CreateBaseShaders() < 0 || D3D11_CreateStandardConstantBuffers() < 0 ||
	    D3D11_CreateBaseInputLayouts() < 0)
	{
		D3D11_TerminateBackEnd();
		return -1;
	}
	// The result is not tested, so a failure here does not stop the start.
	D3D11_CreateFullValueVolumeTexture();
	if (D3D11_ShaderBlt_Initialize() < 0 || D3D11_CreateDepthBuffer() < 0)
	{
		D3D11_TerminateBackEnd();
		return -1;
	}
	// The sub back buffer is made at start only in full screen with a kind other than 0. It comes
	// after D3D11_ShaderBlt_Initialize because D3D11_CreateSubBackBuffer may copy the current
	// picture with that pass.
	bool scaledFullScreen = !Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0;
	if (scaledFullScreen && D3D11_CreateSubBackBuffer() < 0)
	{
		D3D11_TerminateBackEnd();
		return -1;
	}
	LinkMaskBackBuffer();
	// Movie frames come as Y and UV plane graphs, which the YUV pass turns
	// into the picture.
	GraphicsSystem.YuvPlaneCapable = 1;
	// Both flags are set at the very end, so they stay unset after a failed start;
	// D3D11_TerminateBackEnd clears them again.
	GraphicsSystem.HardwareRendering = 1;
	return 0;
}

int D3D11_Hardware_Initialize(void)
{
	if (!D3D11StartEnabled)
		return -1;
	return D3D11_InitializeBackEnd() < 0 ? -1 : 0;
}

int D3D11_Hardware_FinishInitialize(void)
{
	D3D11_State_ReapplyAll();
	D3D11_Hardware_ClearDrawTarget(NULL);
	strncpy(GraphicsSystem.ApiName, "DirectX 11", sizeof(GraphicsSystem.ApiName) - 1);
	return 0;
}

// Takes the back end down from the objects made on the device to the device itself, then the
// factory and the DLLs, and finally empties the state cache. It serves the normal end, the
// screen-mode change and the failure paths of D3D11_InitializeBackEnd.
int D3D11_TerminateBackEnd(void)
{
	D3D11DeviceState &state = D3D11State;
	// The models' buffers belong to this device: they go before it does.
	ZM1_ReleaseAllVertexBuffers();
	D3D11_ShaderBlt_Terminate();
	D3D11_ReleaseSamplerStates();
	D3D11_ReleaseRasterizerStates();
	D3D11_ReleaseDepthStencilStates();
	D3D11_ReleaseBlendStates();
	D3D11_GeneralVertexBuffer_Release();
	D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
	D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
	ReleaseBatchBuffer();
	D3D11_ReleaseBaseInputLayouts();
	D3D11_ReleaseModelInputLayouts();
	D3D11_ReleaseShaders();
	D3D11_ReleaseStandardConstantBuffers();
	D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	// DXGI requires a swap chain to leave full screen before it is released, so this precedes the
	// loop that removes the window entries.
	if (main.Fullscreen && main.SwapChain != NULL)
		D3D11_SwapChain_SetFullscreenState(main.SwapChain, FALSE, NULL);
	main.Fullscreen = 0;
	D3D11WindowTargets.Fullscreen = 0;
	D3D11_ReleaseDepthBuffer();
	D3D11_ReleaseSubBackBuffer();
	D3D11_ReleaseFullValueVolumeTexture();
	D3D11_Texture_ReleaseCommonBuffer();
	// Removal goes by index with a NULL window. It must come before the device and the factory are
	// released, since the entries hold their swap chains and views.
	for (int i = 0; i < ZQ_D3D11_WINDOW_TARGET_COUNT; i++)
		if (D3D11WindowTargets.Entries[i].InUse)
			D3D11_WindowTarget_Remove(NULL, i);
	D3D11_Dev_ReleaseAll();
	D3D11_Dxgi_ReleaseFactory();
	// The DLLs are freed after the last release call, because those calls still run code inside
	// them.
	D3D11_FreeDll();
	D3D11_Dxgi_FreeDll(1);

	// The cache names objects of the device that is gone. Left in place, the pointers would
	// describe bindings the next device does not have.
	memset(state.ResourceViews, 0, sizeof(state.ResourceViews));
	state.VertexShader = NULL;
	state.PixelShader = NULL;
	state.GeometryShader = NULL;
	state.InputLayout = NULL;
	state.IndexBuffer = NULL;
	state.IndexFormat = DXGI_FORMAT_R16_UINT;
	state.VertexBuffer = NULL;
	memset(state.VSConstantBuffers, 0, sizeof(state.VSConstantBuffers));
	memset(state.PSConstantBuffers, 0, sizeof(state.PSConstantBuffers));
	memset(state.TargetTextures, 0, sizeof(state.TargetTextures));
	memset(state.TargetViews, 0, sizeof(state.TargetViews));
	memset(state.TargetDescs, 0, sizeof(state.TargetDescs));
	state.DepthTexture = NULL;
	state.DepthView = NULL;
	memset(&state.DepthDesc, 0, sizeof(state.DepthDesc));
	// Lights and material are plain values, not device objects, but they are cleared as well.
	// D3D11_Hardware_ChangeScreenSetup copies them beforehand for that reason.
	memset(state.LightEnable, 0, sizeof(state.LightEnable));
	memset(state.Lights, 0, sizeof(state.Lights));
	memset(&state.Material, 0, sizeof(state.Material));
	LinkMaskBackBuffer();
	GraphicsSystem.YuvPlaneCapable = 0;
	GraphicsSystem.HardwareRendering = 0;
	return 0;
}

int D3D11_Hardware_Terminate(void)
{
	D3D11_TerminateBackEnd();
	// The shader packages are released here and not in D3D11_TerminateBackEnd, so the device
	// rebuild of a mode change does not pass through these three calls.
	D3D11_ReleaseShaderPackageBase();
	D3D11_ReleaseShaderPackage3D();
	D3D11_ReleaseModelShaderPackage();
	return 0;
}

int D3D11_ReleaseDeviceObjects(void)
{
	ForEachRecord<GraphRecord>(ZQ_HANDLETYPE_GRAPH, [](GraphRecord *graph) {
		if (graph->Orig != NULL)
		{
			Graph_HardwareReleaseOrigTextures(graph->Orig);
			// Movie numbers start at 0, so 0 is a movie like the others and a negative value means
			// the graph has none.
			if (graph->Orig->Movie >= 0)
				Movie_ReleaseSurface(graph->Orig->Movie);
		}
	});
	ForEachRecord<ShadowMapRecord>(ZQ_HANDLETYPE_SHADOWMAP, D3D11_Hardware_ReleaseShadowMap);
	ForEachRecord<VertexBufferRecord>(ZQ_HANDLETYPE_VERTEXBUFFER, D3D11_Hardware_ReleaseBufferHandle);
	// Index buffers use the same record type and release function as vertex buffers; only the
	// handle type differs.
	ForEachRecord<VertexBufferRecord>(ZQ_HANDLETYPE_INDEXBUFFER, D3D11_Hardware_ReleaseBufferHandle);
	ForEachRecord<ShaderRecord>(ZQ_HANDLETYPE_SHADER, D3D11_Hardware_ReleaseShader);
	D3D11DeviceState &state = D3D11State;
	memset(state.ResourceViews, 0, sizeof(state.ResourceViews));
	state.VertexShader = NULL;
	state.PixelShader = NULL;
	state.InputLayout = NULL;
	state.VertexBuffer = NULL;
	memset(state.TargetTextures, 0, sizeof(state.TargetTextures));
	memset(state.TargetViews, 0, sizeof(state.TargetViews));
	memset(state.TargetDescs, 0, sizeof(state.TargetDescs));
	state.DepthTexture = NULL;
	state.DepthView = NULL;
	return 0;
}

int D3D11_Hardware_ReleaseDevice(void)
{
	// Mask surfaces and the objects behind handles go first, while the device that made them still
	// exists; the back end follows.
	D3D11_Hardware_MaskReleaseSurfaces();
	D3D11_ReleaseDeviceObjects();
	return D3D11_TerminateBackEnd();
}

namespace
{

// The cached values that the back end's end clears but a new device takes
// over from the old one.
struct KeptDeviceValues
{
	MaterialParams Material;
	LightParams Lights[ZQ_D3D11_LIGHT_COUNT];
	int32_t LightEnable[ZQ_D3D11_LIGHT_COUNT];
};

// After a new device: the graphics core's draw target, draw settings,
// graphs, draw area and matrices reach it as they were on the old one.
int RestoreOnNewDevice(int setMode, const KeptDeviceValues &kept)
{
	GraphicsSystemState &g = GraphicsSystem;
	// Device objects come first because the steps below bind and draw with them. On failure the
	// function stops here, before the kept material and lights are put back.
	if (D3D11_RecreateDeviceObjects() < 0)
		return -1;
	D3D11DeviceState &state = D3D11State;
	state.Material = kept.Material;
	memcpy(state.Lights, kept.Lights, sizeof(state.Lights));
	memcpy(state.LightEnable, kept.LightEnable, sizeof(state.LightEnable));
	Mask_RecreateScreen();

	TransformState &t = g.Transform;
	// Targets, area and matrices are copied before anything is set again, because the calls and
	// user callbacks below work on the same graphics core state and could overwrite what has to be
	// restored.
	DoubleMatrix world = t.World, view = t.View, projection = t.Projection, viewport = t.CameraViewport;
	RECT area = g.Draw.DrawArea;
	int32_t targets[8], surfaces[8], mips[8];
	memcpy(targets, g.Draw.RenderTargets, sizeof(targets));
	memcpy(surfaces, g.Draw.RenderTargetSurfaces, sizeof(surfaces));
	memcpy(mips, g.Draw.RenderTargetMips, sizeof(mips));

	// The old device's views are gone from the cache: the draw target is
	// set again before anything is re-sent.
	SetShaderRenderTarget(0, targets[0], 0, 0);
	// Draw settings follow the render target, and the user's callback comes later still, so it
	// runs with a target and settings already in place.
	D3D11_RestoreDrawSettings();
	Graph_DeleteDeviceLostGraphs();
	Graph_RunRestoreCallback();
	if (g.AfterRestoreCallback != NULL)
		g.AfterRestoreCallback(g.AfterRestoreData);
	ZM1_SetupAllVertexBuffers(0);
	g.Lights.ResendAll = 1;
	// With setMode the old draw area and matrices are not put back. Without it, the case of a
	// rebuilt device with an unchanged mode, they return exactly as copied above.
	if (!setMode)
	{
		SetDrawClipRect(area.left, area.top, area.right, area.bottom);
		SetWorldMatrixD(&world);
		SetViewMatrixD(&view);
		SetProjectionMatrixD(&projection);
		SetViewportMatrixD(&viewport);
	}
	// Starts at 1 because slot 0 was set above, and stops at 8, the length of the copied arrays. A
	// target of 0 means the slot was unused.
	for (int n = 1; n < g.RenderTargetCount && n < 8; n++)
		if (targets[n] != 0)
			SetShaderRenderTarget(n, targets[n], surfaces[n], mips[n]);
	return 0;
}

} // namespace

// Rebuilds the whole device, with new screen values if setMode is set and with the present ones if
// not. On failure -1 is returned and, where the back end could not start, it has already been
// taken down.
int D3D11_Hardware_ChangeScreenSetup(int setMode, int width, int height, int colorBits, int refreshRate)
{
	GraphicsSystemState &g = GraphicsSystem;
	// Every change makes a new device: the old one goes with all it holds.
	KeptDeviceValues kept;
	// These copies must precede D3D11_Hardware_ReleaseDevice, which ends in D3D11_TerminateBackEnd
	// and zeroes the originals.
	kept.Material = D3D11State.Material;
	memcpy(kept.Lights, D3D11State.Lights, sizeof(kept.Lights));
	memcpy(kept.LightEnable, D3D11State.LightEnable, sizeof(kept.LightEnable));
	// The callback runs while the old device and its objects still exist.
	if (g.BeforeRestoreCallback != NULL)
		g.BeforeRestoreCallback(g.BeforeRestoreData);
	D3D11_Hardware_ReleaseDevice();
	if (setMode)
	{
		// The size changes only if both numbers are positive. It is stored before
		// D3D11_InitializeBackEnd, which may create a sub back buffer from MainWidth and
		// MainHeight.
		if (width > 0 && height > 0)
		{
			g.ScreenWidth = g.MainWidth = width;
			g.ScreenHeight = g.MainHeight = height;
		}
		if (colorBits > 0)
			g.ScreenColorBits = colorBits;
		// Unlike the colour depth, 0 is accepted: the swap chain creation turns a rate of 0 into
		// 60. A negative rate keeps the present one.
		if (refreshRate >= 0)
			g.RefreshRate = refreshRate;
	}
	if (D3D11_InitializeBackEnd() < 0)
		return -1;
	return RestoreOnNewDevice(setMode, kept);
}

// ---------------------------------------------------------------------------
// Output windows

int D3D11_WindowTarget_Add(HWND window, int isMainTarget)
{
	// The window functions must be bound before the sweep below calls IsWindow. In an empty table
	// the first window added gets entry 0, so the main window has to be added first.
	BindApis();
	D3D11WindowTargetTable &table = D3D11WindowTargets;
	int freeIndex = -1;
	for (int i = 0; i < ZQ_D3D11_WINDOW_TARGET_COUNT; i++)
	{
		D3D11WindowTarget &entry = table.Entries[i];
		// A window already in the table gets its existing index back; isMainTarget is then ignored
		// and nothing is rebuilt.
		if (entry.InUse && entry.Window == window)
			return i;
		if (!entry.InUse && freeIndex < 0)
			freeIndex = i;
	}
	// Entries of windows that are gone are swept out; the main window's
	// entry stays, the present skips it while its window is gone.
	for (int i = 1; i < ZQ_D3D11_WINDOW_TARGET_COUNT; i++)
		if (table.Entries[i].InUse && !SystemApiTable.IsWindow(table.Entries[i].Window))
		{
			D3D11_WindowTarget_Remove(NULL, i);
			if (freeIndex < 0)
				freeIndex = i;
		}
	// Reached with no index when all entries belong to windows that still exist, or when the one
	// stale entry is number 0, which the sweep passes over.
	if (freeIndex < 0)
		return -1;
	D3D11WindowTarget &entry = table.Entries[freeIndex];
	entry = D3D11WindowTarget{};
	// Window and MainTarget must be set before the swap chain is created, since the creation reads
	// both from the entry.
	entry.Window = window;
	entry.MainTarget = isMainTarget;
	if (D3D11_WindowTarget_CreateSwapChain(freeIndex) < 0 || D3D11_WindowTarget_SetupBuffers(freeIndex) < 0)
	{
		// D3D11_WindowTarget_Remove would refuse this entry, as InUse is not set yet, so the
		// objects are released directly and the count stays untouched.
		ReleaseEntryObjects(entry);
		entry = D3D11WindowTarget{};
		return -1;
	}
	entry.InUse = 1;
	table.Count++;
	if (freeIndex == 0)
		LinkMaskBackBuffer();
	return freeIndex;
}

int D3D11_WindowTarget_Remove(HWND window, int index)
{
	D3D11WindowTargetTable &table = D3D11WindowTargets;
	// A window handle takes precedence over the index, which is then searched for. If the window
	// is not found, index stays -1 and the range test below rejects it.
	if (window != NULL)
	{
		index = -1;
		for (int i = 0; i < ZQ_D3D11_WINDOW_TARGET_COUNT && index < 0; i++)
			if (table.Entries[i].InUse && table.Entries[i].Window == window)
				index = i;
	}
	if (!ValidIndex(index) || !table.Entries[index].InUse)
		return -1;
	D3D11WindowTarget &entry = table.Entries[index];
	ReleaseEntryObjects(entry);
	entry = D3D11WindowTarget{};
	table.Count--;
	if (index == 0)
		LinkMaskBackBuffer();
	return 0;
}

int D3D11_WindowTarget_CreateSwapChain(int index)
{
	if (!ValidIndex(index))
		return -1;
	GraphicsSystemState &g = GraphicsSystem;
	D3D11WindowTarget &entry = D3D11WindowTargets.Entries[index];
	int width, height;
	BOOL windowed = TRUE;
	// The main target takes its size from the graphics core and may be full screen; other windows
	// take the size of their client area and are always windowed.
	if (entry.MainTarget)
	{
		if (!Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0)
		{
			// Called before the two sizes are read, since it settles the full-screen width and
			// height.
			Screen_SetupFullScreenMode();
			width = g.FullScreenWidth;
			height = g.FullScreenHeight;
			windowed = FALSE;
			Log_FormatUtf16(L"[フルスクリーンモード %dx%d]", width, height);
		}
		else
		{
			width = g.MainWidth;
			height = g.MainHeight;
			WindowModuleState window;
			Window_GetModuleState(&window);
			// The client rectangle is used for the log only; the swap chain gets MainWidth by
			// MainHeight even if the window has another size.
			const RECT &client = window.ClientRect;
			Log_FormatUtf16(L"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", width, height, (int)client.left,
			                (int)client.top, (int)client.right, (int)client.bottom);
		}
	}
	else
	{
		RECT client = {0, 0, 0, 0}, frame = {0, 0, 0, 0};
		SystemApiTable.GetClientRect(entry.Window, &client);
		SystemApiTable.GetWindowRect(entry.Window, &frame);
		width = client.right - client.left;
		height = client.bottom - client.top;
		Log_FormatUtf16(L"[ウインドウモード %dx%d ( %d, %d )-( %d, %d ) Not Main Target]", width, height,
		                (int)frame.left, (int)frame.top, (int)frame.right, (int)frame.bottom);
	}
	entry.Fullscreen = windowed ? 0 : 1;
	D3D11WindowTargets.Fullscreen = entry.Fullscreen;
	DXGI_SAMPLE_DESC samples = ScreenSamples();
	// The rate is passed to DXGI as a fraction over 1, so a setting of 0 becomes 60/1 and 75
	// becomes 75/1.
	UINT rate = (UINT)(g.RefreshRate != 0 ? g.RefreshRate : 60);

	// Every success code comes with a swap chain that works and is kept:
	// DXGI_STATUS_OCCLUDED (full screen asked while another window is in
	// front) with one made windowed.
	HRESULT result;
	if (D3D11Platform.Factory2 != NULL)
	{
		Log_AddTextUtf16(L"IDXGISwapChain2 を作成します.... ");
		DXGI_SWAP_CHAIN_DESC1 desc;
		memset(&desc, 0, sizeof(desc));
		desc.Width = (UINT)width;
		desc.Height = (UINT)height;
		desc.Format = ZQ_D3D11_SCREEN_FORMAT;
		desc.SampleDesc = samples;
		// Both usages are needed because D3D11_WindowTarget_SetupBuffers makes a shader resource
		// view and a render target view on the back buffer.
		desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
		desc.BufferCount = 2;
		desc.Scaling = DXGI_SCALING_STRETCH;
		// The discard model accepts the multisample counts in SampleDesc, which the flip models do
		// not.
		desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
		desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
		desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
		DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullscreen;
		memset(&fullscreen, 0, sizeof(fullscreen));
		fullscreen.RefreshRate = {rate, 1};
		fullscreen.Windowed = windowed;
		IDXGISwapChain1 *swapChain = NULL;
		result = D3D11_Dxgi_CreateSwapChainForHwnd(entry.Window, &desc, &fullscreen, NULL, &swapChain);
		entry.SwapChain = SUCCEEDED(result) ? swapChain : NULL;
	}
	else
	{
		Log_AddTextUtf16(L"IDXGISwapChain を作成します.... ");
		DXGI_SWAP_CHAIN_DESC desc;
		memset(&desc, 0, sizeof(desc));
		desc.BufferDesc.Width = (UINT)width;
		desc.BufferDesc.Height = (UINT)height;
		desc.BufferDesc.RefreshRate = {rate, 1};
		desc.BufferDesc.Format = ZQ_D3D11_SCREEN_FORMAT;
		desc.SampleDesc = samples;
		desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
		desc.BufferCount = 2;
		desc.OutputWindow = entry.Window;
		desc.Windowed = windowed;
		desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
		desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
		IDXGISwapChain *swapChain = NULL;
		result = D3D11_Dxgi_CreateSwapChain(&desc, &swapChain);
		entry.SwapChain = SUCCEEDED(result) ? swapChain : NULL;
	}
	const wchar_t *resultFormat = D3D11Platform.Factory2 != NULL
	                                  ? L"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x"
	                                  : L"IDXGIFactory->CreateSwapChain の戻り値：0x%08x";
	if (entry.SwapChain != NULL)
	{
		// Stops DXGI from handling Alt+Enter and window changes by itself, so that
		// D3D11_SwitchFullscreen remains the place where the mode and the stored flags change
		// together.
		D3D11_Dxgi_MakeWindowAssociation(entry.Window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
		Log_AddTextUtf16(L"成功\n");
		Log_FormatUtf16(resultFormat, (unsigned)result);
		// The description is read back because the swap chain may differ from the request, above
		// all in Windowed.
		HRESULT described = Com_GetDesc(entry.SwapChain, &entry.SwapChainDesc);
		// Full screen refused (another window is in front): the swap chain
		// is windowed, and so are the states, so that the switch made when
		// the window comes to the front enters full screen on it.
		if (result != S_OK && entry.Fullscreen && SUCCEEDED(described) && entry.SwapChainDesc.Windowed)
		{
			entry.Fullscreen = 0;
			D3D11WindowTargets.Fullscreen = 0;
		}
		Log_AddTextUtf16(L"IDXGIOutput を取得します.... ");
		// The output is kept for D3D11_SwitchFullscreen. Without one the whole creation counts as
		// failed, and the swap chain is released again at the end of the function.
		result = D3D11_SwapChain_GetContainingOutput(entry.SwapChain, &entry.Output);
		if (result == S_OK)
		{
			// The result is not tested: on a system without IDXGIOutput1 the pointer is NULL and
			// the function still succeeds.
			entry.Output->QueryInterface(__uuidof(IDXGIOutput1), (void **)&entry.Output1);
			Log_AddTextUtf16(L"成功\n");
			return 0;
		}
		entry.Output = NULL;
	}
	// The logged code is that of the step that failed, because result is reused for the output
	// query.
	Log_FormatUtf16(L"失敗 エラーコード：0x%08x", (unsigned)result);
	ReleaseEntryObjects(entry);
	return -1;
}

// Fetches buffer 0 and makes its two views. After a failure the parts already made stay in the
// entry, and the caller has to release them.
int D3D11_WindowTarget_SetupBuffers(int index)
{
	if (!ValidIndex(index) || D3D11WindowTargets.Entries[index].SwapChain == NULL)
		return -1;
	D3D11WindowTarget &entry = D3D11WindowTargets.Entries[index];
	if (D3D11_SwapChain_GetBuffer(entry.SwapChain, 0, &entry.BackBuffer) != S_OK)
	{
		entry.BackBuffer = NULL;
		Log_AddTextUtf16(L"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
		return -1;
	}
	// The size kept here later limits the copy into the sub back buffer.
	D3D11_Texture2D_GetDesc(entry.BackBuffer, &entry.BackBufferDesc);
	if (D3D11_Dev_CreateShaderResourceView(entry.BackBuffer, NULL, &entry.BackBufferView) != S_OK)
	{
		entry.BackBufferView = NULL;
		Log_AddTextUtf16(L"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
		return -1;
	}
	if (D3D11_Dev_CreateRenderTargetView(entry.BackBuffer, NULL, &entry.BackBufferTarget) != S_OK)
	{
		entry.BackBufferTarget = NULL;
		Log_AddTextUtf16(L"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
		return -1;
	}
	if (index == 0)
		LinkMaskBackBuffer();
	return 0;
}

// Drops the references to the back buffer but keeps the swap chain, which is the state a resize
// needs.
int D3D11_WindowTarget_ReleaseBuffers(int index)
{
	if (!ValidIndex(index))
		return -1;
	D3D11WindowTarget &entry = D3D11WindowTargets.Entries[index];
	ReleaseInto(&entry.BackBufferView, D3D11_ShaderResourceView_Release);
	ReleaseInto(&entry.BackBufferTarget, D3D11_RenderTargetView_Release);
	ReleaseInto(&entry.BackBuffer, D3D11_Texture2D_Release);
	// The mask must not keep the views that went.
	if (index == 0)
		LinkMaskBackBuffer();
	return 0;
}

int D3D11_WindowTarget_ResizeBuffers(int index, int width, int height)
{
	if (width <= 0 || height <= 0 || !ValidIndex(index) || D3D11WindowTargets.Entries[index].SwapChain == NULL)
		return -1;
	D3D11WindowTarget &entry = D3D11WindowTargets.Entries[index];
	// The slot has to be found before the release, because BoundSlot recognises it by the back
	// buffer pointer.
	int slot = BoundSlot(entry);
	// DXGI refuses to resize while references to the old buffers remain, so the buffer is unbound
	// first and its views and texture are released next.
	UnbindSlot(slot);
	D3D11_WindowTarget_ReleaseBuffers(index);
	bool resized =
	    D3D11_SwapChain_ResizeBuffers(entry.SwapChain, 2, (UINT)width, (UINT)height, ZQ_D3D11_SCREEN_FORMAT, 0) == S_OK;
	if (!resized)
		Log_AddTextUtf16(L"バックバッファのサイズ変更に失敗しました\n");
	if (!resized || D3D11_WindowTarget_SetupBuffers(index) < 0)
	{
		// The window keeps a back buffer: the swap chain's own again (a
		// refused resize leaves it as it was) or, failing that, one of a
		// swap chain made anew. The caller may try the resize again.
		D3D11_WindowTarget_ReleaseBuffers(index);
		if (D3D11_WindowTarget_SetupBuffers(index) < 0)
		{
			// The swap chain made anew takes the slot, now or, should
			// that fail, at a later try.
			entry.LostSlot = slot + 1;
			D3D11_WindowTarget_Recreate(index);
		}
		if (entry.BackBuffer != NULL)
			RebindSlot(slot, entry);
		// Returned even if a back buffer is in place again, since the requested size was not
		// reached.
		return -1;
	}
	RebindSlot(slot, entry);
	return 0;
}

int D3D11_WindowTarget_Recreate(int index)
{
	if (!ValidIndex(index) || !D3D11WindowTargets.Entries[index].InUse)
		return -1;
	D3D11WindowTarget &entry = D3D11WindowTargets.Entries[index];
	int slot = BoundSlot(entry);
	UnbindSlot(slot);
	// LostSlot stores the slot plus one, so 0 means none: slot 0 is kept as 1, and -1 becomes 0.
	// It is consulted when no back buffer is bound, as after a failed resize or an earlier failed
	// attempt.
	if (slot < 0)
		slot = entry.LostSlot - 1;
	if (entry.Fullscreen && entry.SwapChain != NULL)
		D3D11_SwapChain_SetFullscreenState(entry.SwapChain, FALSE, NULL);
	// The entry remains in use through all of this, so a failed attempt can be repeated with the
	// same index.
	ReleaseEntryObjects(entry);
	if (D3D11_WindowTarget_CreateSwapChain(index) < 0 || D3D11_WindowTarget_SetupBuffers(index) < 0)
	{
		ReleaseEntryObjects(entry);
		// The slot is kept for the swap chain a later try makes.
		entry.LostSlot = slot + 1;
		if (index == 0)
			LinkMaskBackBuffer();
		return -1;
	}
	entry.LostSlot = 0;
	// A slot kept over the loss is taken only while it is still empty: a
	// target bound there since (a graph drawn into) stays.
	if (slot >= 0 && D3D11State.TargetTextures[slot] == NULL)
		RebindSlot(slot, entry);
	return 0;
}

int D3D11_SwitchFullscreen(int enter)
{
	D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	// Any nonzero argument becomes 1, so it can be compared with the stored flag and with the
	// state DXGI reports.
	int on = enter ? 1 : 0;
	if (main.SwapChain == NULL || D3D11WindowTargets.Fullscreen == on)
		return 0;
	// An output may be named only when entering full screen; DXGI requires NULL when leaving it.
	HRESULT result = D3D11_SwapChain_SetFullscreenState(main.SwapChain, on ? TRUE : FALSE, on ? main.Output : NULL);
	// A switch can be refused (another window in front, a switch still under
	// way), with DXGI_STATUS_MODE_CHANGE_IN_PROGRESS among the success codes:
	// the swap chain's own state tells. Refused, the states stay as they were
	// and the next activation asks again.
	BOOL now = FALSE;
	// Three ways to fail: the call itself, the query, or a reported state other than the one asked
	// for. A success code with now still FALSE while entering therefore returns -1 and leaves both
	// flags at 0.
	if (FAILED(result) || FAILED(D3D11_SwapChain_GetFullscreenState(main.SwapChain, &now)) || (now ? 1 : 0) != on)
	{
		Log_FormatUtf16(on ? L"フルスクリーンモードへの切り替えに失敗しました  戻り値：0x%08x\n"
		                   : L"ウインドウモードへの切り替えに失敗しました  戻り値：0x%08x\n",
		                (unsigned)result);
		return -1;
	}
	D3D11WindowTargets.Fullscreen = on;
	main.Fullscreen = on;
	return 0;
}

// ---------------------------------------------------------------------------
// The sub back buffer

int D3D11_CreateSubBackBuffer(void)
{
	D3D11SubBackBufferRecord &sub = D3D11SubBackBuffer;
	// An existing sub back buffer is kept as it is, whatever size the screen has now, so a change
	// of size needs D3D11_ReleaseSubBackBuffer first.
	if (sub.Texture != NULL)
		return 0;
	if (!D3D11_Dev_IsCreated())
		return -1;
	D3D11_State_Flush();
	GraphicsSystemState &g = GraphicsSystem;
	int width = g.MainWidth, height = g.MainHeight;
	D3D11_TEXTURE2D_DESC desc;
	memset(&desc, 0, sizeof(desc));
	desc.Width = (UINT)width;
	desc.Height = (UINT)height;
	desc.MipLevels = desc.ArraySize = 1;
	desc.Format = ZQ_D3D11_SCREEN_FORMAT;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
	// Shared failure path: its format strings take the format, width and height in that order, and
	// the release drops whatever was made so far. The failing pointer is set to NULL before each
	// call so that the release does not take it for an object.
	auto fail = [&](const wchar_t *format) {
		Log_FormatUtf16(format, (int)ZQ_D3D11_SCREEN_FORMAT, width, height);
		D3D11_ReleaseSubBackBuffer();
		return -1;
	};
	// With multisampling two textures are made: the target view goes on the multisample one, while
	// the shader resource view is always on the one-sample texture.
	if (g.MultiSampleCount >= 2 && D3D11Platform.FeatureLevel >= D3D_FEATURE_LEVEL_10_0)
	{
		desc.SampleDesc = ScreenSamples();
		if (D3D11_Dev_CreateTexture2D(&desc, NULL, &sub.MultiSampleTexture) != S_OK)
		{
			sub.MultiSampleTexture = NULL;
			return fail(L"サブバックバッファマルチサンプリング用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  "
			            L"SizeY:%d \n");
		}
	}
	// The same description is reused, so the sample values must go back to one before the plain
	// texture is created.
	desc.SampleDesc = {1, 0};
	if (D3D11_Dev_CreateTexture2D(&desc, NULL, &sub.Texture) != S_OK)
	{
		sub.Texture = NULL;
		return fail(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n");
	}
	ID3D11Texture2D *drawn = sub.MultiSampleTexture != NULL ? sub.MultiSampleTexture : sub.Texture;
	D3D11_RENDER_TARGET_VIEW_DESC targetDesc;
	memset(&targetDesc, 0, sizeof(targetDesc));
	targetDesc.Format = ZQ_D3D11_SCREEN_FORMAT;
	// The view dimension has to match the texture chosen as drawn; a plain 2D view on a
	// multisample texture would be rejected.
	targetDesc.ViewDimension =
	    sub.MultiSampleTexture != NULL ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
	if (D3D11_Dev_CreateRenderTargetView(drawn, &targetDesc, &sub.Target) != S_OK)
	{
		sub.Target = NULL;
		return fail(L"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n");
	}
	if (D3D11_Dev_CreateShaderResourceView(sub.Texture, NULL, &sub.View) != S_OK)
	{
		sub.View = NULL;
		return fail(L"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n");
	}
	sub.Width = width;
	sub.Height = height;

	// What the back buffer shows carries over into the sub back buffer.
	D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	if (main.BackBuffer != NULL)
	{
		// The smaller size in each direction gives a copy without scaling: a back buffer of
		// 800x600 and a sub back buffer of 640x480 share 640x480.
		LONG w = (LONG)(main.BackBufferDesc.Width < desc.Width ? main.BackBufferDesc.Width : desc.Width);
		LONG h = (LONG)(main.BackBufferDesc.Height < desc.Height ? main.BackBufferDesc.Height : desc.Height);
		RECT overlap = {0, 0, w, h};
		D3D11_ShaderBlt(main.BackBuffer, main.BackBufferView, &overlap, sub.Texture, sub.Target, &overlap, 0, 0,
		                NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0);
		const FLOAT clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		// The back buffer is cleared after its picture has been copied, never before, or the copy
		// would be empty.
		D3D11_Ctx_ClearRenderTargetView(main.BackBufferTarget, clear);
	}
	LinkMaskBackBuffer();
	// The sub back buffer takes the back buffer's place as the screen drawn
	// into: slot 0 moves to it where it held the back buffer (or nothing
	// yet). A graph, shadow map or mask screen being drawn into keeps it.
	ID3D11Texture2D *target = D3D11State.TargetTextures[0];
	if (target == NULL || target == main.BackBuffer)
	{
		// Force is raised for this one binding and then returns to its former value, so a caller
		// that had set it keeps it.
		int force = D3D11State.Force;
		D3D11State.Force = 1;
		D3D11_State_SetRenderTarget(drawn, sub.Target, 0);
		D3D11State.Force = force;
	}
	return 0;
}

int D3D11_ReleaseSubBackBuffer(void)
{
	D3D11SubBackBufferRecord &sub = D3D11SubBackBuffer;
	ReleaseInto(&sub.View, D3D11_ShaderResourceView_Release);
	ReleaseInto(&sub.Target, D3D11_RenderTargetView_Release);
	ReleaseInto(&sub.MultiSampleTexture, D3D11_Texture2D_Release);
	ReleaseInto(&sub.Texture, D3D11_Texture2D_Release);
	// Resetting the record also clears Width and Height, and the mask is linked again so that it
	// holds no released view.
	sub = D3D11SubBackBufferRecord{};
	LinkMaskBackBuffer();
	return 0;
}

int D3D11_Hardware_CreateSubBackBufferIfNeeded(void)
{
	// The same condition as at start-up: windowed mode and full-screen kind 0 need no sub back
	// buffer, and that counts as success.
	if (!Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0)
		return D3D11_CreateSubBackBuffer();
	return 0;
}

const ColorData *D3D11_GetFormatColorData(DXGI_FORMAT format)
{
	// Built on first use, one record per format code.
	static ColorData colors[256];
	static uint8_t known[256];
	// The unsigned cast turns negative codes into large numbers, so one comparison keeps both
	// arrays in bounds.
	if ((unsigned)format >= 256u)
		return NULL;
	// known is 0 for a format not yet looked up, 1 for a built record and 2 for a format without a
	// row, so an unsupported format is searched for once. The returned pointer refers to static
	// storage and must not be freed.
	if (known[format] == 0)
		known[format] = DefineFormatColor(format, &colors[format]) ? 1 : 2;
	return known[format] == 1 ? &colors[format] : NULL;
}
