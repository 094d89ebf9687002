// ZqGraphicsD3D9Start.cpp
// The life of the Direct3D 9 back end: its start-up, the base device state
// and the pixel-centre measurement, the release before a re-creation and
// the re-creation after a lost device or a mode change, the re-send of the
// draw state, dialog-box mode, the sub back buffer and the end.

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Pool.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqGraphicsD3D9Texture.h"
#include "ZqGraphicsWin.h"

#include "ZqInput.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqModel.h"
#include "ZqWindow.h"

#include <initializer_list>

#include <string.h>

D3D9DrawSettingCache D3D9DrawCache;
D3D9VertexBatch D3D9Batch;
D3D9PixelCentreOffsets D3D9PixelCentre = {-0.5f, -0.5f};

namespace
{

// The batch memory: the three 2D buffers and the block the two 3D ones
// share.
uint8_t BatchMemory[4][ZQ_D3D9_BATCH_BUFFER_BYTES];

const float One = 1.0f;

void FillConstantVertexFields(uint8_t *buffer, int stride, int count, bool specular)
{
	for (int i = 0; i < count; i++)
	{
		uint8_t *v = buffer + (size_t)i * stride;
		memset(v + 8, 0, 4);
		memcpy(v + 12, &One, 4);
		if (specular)
			memset(v + 20, 0xFF, 4);
	}
}

// Sampler filters of a draw mode (MAG, MIN, MIP); false for a mode that
// leaves them.
bool DrawModeFilters(int mode, int filters[3])
{
	static const int Table[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
	                                {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
	                                {D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
	if (mode < 0 || mode > 2)
		return false;
	memcpy(filters, Table[mode], sizeof(Table[mode]));
	return true;
}

// The vertex-texture samplers' base state: clamped, point sampled, no
// mip levels.
void VertexTextureSamplerBase(void)
{
	for (int n = 0; n < 4; n++)
	{
		DWORD sampler = D3DVERTEXTEXTURESAMPLER0 + n;
		for (D3DSAMPLERSTATETYPE type : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
			D3D9_Dev_SetSamplerState(sampler, type, D3DTADDRESS_CLAMP);
		D3D9_Dev_SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
		D3D9_Dev_SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
		D3D9_Dev_SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
	}
}

void BaseSamplers(void)
{
	DrawSettings &d = GraphicsSystem.Draw;
	D3D9DeviceState &s = D3D9State;
	int filters[3];
	bool setFilters = DrawModeFilters(s.DrawMode, filters);
	for (int n = 0; n < ZQ_D3D9_SAMPLER_COUNT; n++)
	{
		int32_t *tables[3] = {d.TextureAddressU, d.TextureAddressV, d.TextureAddressW};
		for (int k = 0; k < 3; k++)
		{
			if (tables[k][n] == 0)
				tables[k][n] = D3DTADDRESS_CLAMP;
			s.Samplers[n].Values[ZQ_D3D9_SAMPLER_ADDRESSU + k] = tables[k][n];
			D3D9_Dev_SetSamplerState(n, (D3DSAMPLERSTATETYPE)(D3DSAMP_ADDRESSU + k), tables[k][n]);
		}
		for (int k = 0; k < 3 && setFilters; k++)
		{
			s.Samplers[n].Values[ZQ_D3D9_SAMPLER_MAG + k] = filters[k];
			D3D9_Dev_SetSamplerState(n, (D3DSAMPLERSTATETYPE)(D3DSAMP_MAGFILTER + k), filters[k]);
		}
		s.Samplers[n].Values[ZQ_D3D9_SAMPLER_ANISOTROPY] = 1;
	}
	s.AllSamplersAnisotropy = 1;
	VertexTextureSamplerBase();
}

// A new device holds its own defaults: every sampler state the cache
// keeps goes to it as the cache has it, and the vertex-texture samplers
// get their base state.
void ResendSamplerCache(void)
{
	static const D3DSAMPLERSTATETYPE Types[ZQ_D3D9_SAMPLER_STATE_COUNT] = {
		D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER, D3DSAMP_ADDRESSU,
		D3DSAMP_ADDRESSV,  D3DSAMP_ADDRESSW,  D3DSAMP_MAXANISOTROPY};
	const D3D9DeviceState &s = D3D9State;
	for (int n = 0; n < ZQ_D3D9_SAMPLER_COUNT; n++)
		for (int k = 0; k < ZQ_D3D9_SAMPLER_STATE_COUNT; k++)
			if (s.Samplers[n].Values[k] != 0 || k <= ZQ_D3D9_SAMPLER_MIP) // no address or anisotropy is 0
				D3D9_Dev_SetSamplerState(n, Types[k], (DWORD)s.Samplers[n].Values[k]);
	VertexTextureSamplerBase();
}

void BaseRenderStates(void)
{
	static const DWORD States[][2] = {
		{D3DRS_CULLMODE, D3DCULL_NONE},       {D3DRS_LIGHTING, TRUE},
		{D3DRS_SHADEMODE, D3DSHADE_FLAT},     {D3DRS_DITHERENABLE, FALSE},
		{D3DRS_SPECULARENABLE, TRUE},         {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
		{D3DRS_NORMALIZENORMALS, TRUE},       {D3DRS_FOGENABLE, FALSE},
		{D3DRS_FOGVERTEXMODE, D3DFOG_NONE},   {D3DRS_FOGCOLOR, 0},
		{D3DRS_FOGSTART, 0},                  {D3DRS_FOGEND, 0x3F800000},
	};
	for (const auto &state : States)
		D3D9_Dev_SetRenderState((D3DRENDERSTATETYPE)state[0], state[1]);
}

// The stage mirror as a new device holds it.
void ResetBlendCache(void)
{
	D3D9StageBlendRecord &b = D3D9State.Blend;
	memset(&b, 0, sizeof(b));
	for (int n = 0; n < ZQ_D3D9_STAGE_COUNT; n++)
	{
		D3D9StageBlendEntry &e = b.Stages[n];
		e.ColorOp = n == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
		e.AlphaOp = n == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
		e.ColorArg1 = e.AlphaArg1 = D3DTA_TEXTURE;
		e.ColorArg2 = e.AlphaArg2 = D3DTA_CURRENT;
		e.TexCoordIndex = n;
	}
	D3D9State.LastBlendStageCount = -1;
}

void BaseCacheValues(void)
{
	D3D9DeviceState &s = D3D9State;
	s.Lighting = 1;
	s.ShadeMode = D3DSHADE_FLAT;
	s.ZEnable = 1;
	s.ZWriteEnable = 0;
	s.ZFunc = D3DCMP_LESSEQUAL;
	s.DepthBias = 0;
	s.FillMode = D3DFILL_SOLID;
	s.CullMode = 0;
	s.SpecularEnable = 1;
	s.FogEnable = 0;
	s.FogVertexMode = D3DFOG_NONE;
	s.FogColor = 0;
	s.FogStart = 0.0f;
	s.FogEnd = 1.0f;
	s.Viewport = D3DVIEWPORT9{0, 0, (DWORD)GraphicsSystem.MainWidth, (DWORD)GraphicsSystem.MainHeight, 0.0f, 1.0f};
	s.DrawMode = ZQ_D3D9_DRAWMODE_INDIVIDUAL;
	s.RenderTargets[0] = D3D9Device.BackBuffer;
}

void BaseDrawCache(void)
{
	D3D9DrawSettingCache &c = D3D9DrawCache;
	memset(&c, 0, sizeof(c));
	c.Changed = 1;
	c.AlphaTestMode = -1;
	c.RebuildStages = 1;
}

} // namespace

void D3D9_Batch_Initialize(void)
{
	FillConstantVertexFields(BatchMemory[0], ZQ_D3D9_VERTEX_STRIDES[0], ZQ_D3D9_VERTEX_CAPACITIES[0], false);
	FillConstantVertexFields(BatchMemory[1], ZQ_D3D9_VERTEX_STRIDES[1], ZQ_D3D9_VERTEX_CAPACITIES[1], false);
	FillConstantVertexFields(BatchMemory[2], ZQ_D3D9_VERTEX_STRIDES[2], ZQ_D3D9_VERTEX_CAPACITIES[2], true);
	D3D9VertexBatch &b = D3D9Batch;
	b.Buffers[0] = BatchMemory[0];
	b.Buffers[1] = BatchMemory[1];
	b.Buffers[2] = BatchMemory[2];
	b.Buffers[3] = BatchMemory[3];
	b.Buffers[4] = BatchMemory[3];
	b.Kind = 0;
	b.SubKind = 1;
	b.PrimitiveType = D3DPT_TRIANGLELIST;
	b.Count = 0;
	b.Suppress = 0;
	b.Write = b.Buffers[1];
}

void D3D9_Draw_MarkChanged(void)
{
	D3D9DrawCache.Changed = 1;
	D3D9DrawCache.PreparedFlags = 0;
}

// ---------------------------------------------------------------------------
// Start-up

int D3D9_InitializeBackEnd(void)
{
	GraphicsSystem.HardwareRendering = 0;
	int result = -1;
	if (D3D9_LoadLibrary() == 0 && D3D9_DirectDraw_Create() == 0)
	{
		for (;;)
		{
			if (D3D9_Direct3D9_Create() < 0)
				break;
			result = D3D9_SetupDevice();
			if (result != -2)
				break;
		}
	}
	if (result == 0 && D3D9_CreateZBuffer() == 0 && D3D9_Shader_Initialize())
	{
		if (GraphicsSystem.ShadersUsable)
		{
			D3D9_VertexDecl_CreateAll();
			D3D9_CreateColorLookupVolume();
			if (!Window_IsWindowedMode() && Screen_GetFullScreenKind() != 0)
				D3D9_CreateSubBackBuffer();
		}
		// With shaders, Theora frames come as Y and UV plane graphs for the
		// YUV pass (the decoder makes no device surface).
		GraphicsSystem.YuvPlaneCapable = GraphicsSystem.ShadersUsable ? 1 : 0;
		GraphicsSystem.HardwareRendering = 1;
		return 0;
	}
	D3D9_TerminateBackEnd();
	return -1;
}

int D3D9_Hardware_Initialize(void)
{
	if (D3D9_InitializeBackEnd() < 0)
		return -1;
	D3D9_ShaderConst_Reset(&D3D9ShaderConstants);
	D3D9_ShaderConst_SelectSets(&D3D9ShaderConstants, 1);
	return 0;
}

int D3D9_Hardware_SetupBaseState(void)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	D3D9_Batch_Initialize();
	BaseSamplers();
	BaseRenderStates();
	D3DMATERIAL9 material;
	if (D3D9_Dev_GetMaterial(&material) == D3D_OK)
		memcpy(&D3D9State.Material, &material, sizeof(material));
	ResetBlendCache();
	BaseCacheValues();
	BaseDrawCache();
	D3D9Platform.SceneOpen = 0;
	D3D9_State_ReapplyAll();
	D3D9_EnsureSceneBegun();
	// The batch starts empty: a flush right after the start draws nothing.
	D3D9Batch.Count = 0;
	D3D9Batch.Write = D3D9Batch.Buffers[D3D9Batch.Kind * 3 + D3D9Batch.SubKind];
	return 0;
}

int D3D9_MeasurePixelCentre(int (*lit)(int x, int y))
{
	static const float Offsets[3] = {-0.5f, -0.1f, 0.0f};
	D3D9PixelCentre.B = -0.5f;
	for (int n = 0; n < 3; n++)
	{
		D3D9PixelCentre.A = Offsets[n];
		if (n == 2)
			break;
		int left = lit(5, 16), right = lit(26, 16);
		if (!left && right)
			break;
	}
	return 0;
}

namespace
{

// Draws the test circle and reads one pixel of it.
int CircleLit(int x, int y)
{
	DrawCircle2D(16, 16, 10, 0xFFFFFF, 1, 1);
	int pixel = ReadDrawTargetPixel(x, y);
	DrawRectangle2D(5, 5, 28, 28, D3D9_GetBackgroundColor() & 0xFFFFFF, 1);
	return pixel > 0 ? 1 : 0;
}

// The screen's size and colour depth, with the software renderer's pixel
// kind that goes with the depth.
void SetScreenMode(int width, int height, int bits)
{
	Screen_SetMainSize(width, height);
	GraphicsSystem.ScreenColorBits = bits;
	MemImg_SetScreenPixelKind(bits == 32 ? ZQ_MEMIMG_KIND_XRGB8 : ZQ_MEMIMG_KIND_R5G6B5);
}

} // namespace

int D3D9_Hardware_FinishInitialize(void)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	D3D9_State_ReapplyAll();
	return D3D9_MeasurePixelCentre(CircleLit);
}

// ---------------------------------------------------------------------------
// Release and end

int D3D9_TerminateBackEnd(void)
{
	// The models' vertex buffers live in the default pool of this device.
	ZM1_ReleaseAllVertexBuffers();
	D3D9_VertexDecl_ReleaseAll();
	D3D9_Shader_Terminate();
	D3D9_ReleaseAndClear(&D3D9DefaultDepthBuffer);
	D3D9_ReleaseAndClear(&D3D9SubBackBuffer.Surface);
	D3D9_ReleaseAndClear(&D3D9SubBackBuffer.Texture);
	D3D9_ReleaseAndClear(&D3D9Device.BackBuffer);
	D3D9_ReleaseAndClear(&D3D9ColorLookupVolume);
	D3D9_State_ForgetDeviceObjects();
	memset(D3D9State.RenderTargets, 0, sizeof(D3D9State.RenderTargets));
	ResetBlendCache();
	D3D9_Dev_Release();
	D3D9Platform.SceneOpen = 0;
	D3D9_Direct3D9_Release();
	D3D9_DirectDraw_Release();
	D3D9_FreeLibrary();
	GraphicsSystem.YuvPlaneCapable = 0;
	GraphicsSystem.HardwareRendering = 0;
	return 0;
}

int D3D9_Hardware_ReleaseAll(void)
{
	Mask_FreeScreenSurface();
	D3D9_ReleaseDeviceObjects();
	D3D9_TerminateBackEnd();
	// A device released on purpose (the game deactivated in exclusive full
	// screen) is not a lost one: no present makes it again behind the
	// user's back, the activation does. A re-creation, which releases
	// first, notes its own try.
	D3D9Platform.DeviceLost = 0;
	D3D9Platform.RecreatePace = ScreenRetryPace{};
	return 0;
}

int D3D9_Hardware_Terminate(void)
{
	D3D9_TerminateBackEnd();
	D3D9Platform.DeviceLost = 0;
	D3D9Platform.RecreatePace = ScreenRetryPace{};
	D3D9_ShaderCode_ReleasePackages();
	return 0;
}

// ---------------------------------------------------------------------------
// Re-creation

int D3D9_ReapplyDrawState(void)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	// The cached values go to the new device through their setters.
	D3D9DeviceState &s = D3D9State;
	D3D9DeviceState cached = s;
	D3D9DrawCache.Force = 1;
	s.Force = 1;
	D3D9DrawCache.RebuildStages = 1;
	// The base states first (what no setter keeps, NORMALIZENORMALS among
	// them), then every sampler as cached, then the cached states.
	BaseRenderStates();
	ResendSamplerCache();
	D3D9_State_SetCullMode(cached.CullMode);
	D3D9_State_SetDrawMode(cached.DrawMode);
	D3D9_State_SetShadeMode(cached.ShadeMode);
	D3D9_State_SetMaxAnisotropy(cached.Samplers[0].Values[ZQ_D3D9_SAMPLER_ANISOTROPY], -1);
	for (int n = 0; n < ZQ_D3D9_SAMPLER_COUNT; n++)
	{
		const int32_t *v = cached.Samplers[n].Values;
		D3D9_State_SetTextureAddressUVW(v[ZQ_D3D9_SAMPLER_ADDRESSU], v[ZQ_D3D9_SAMPLER_ADDRESSV],
		                                v[ZQ_D3D9_SAMPLER_ADDRESSW], n);
	}
	for (int n = 0; n < ZQ_D3D9_STAGE_COUNT; n++)
		if (cached.TextureTransformUse[n])
			D3D9_State_SetTextureTransform(1, &cached.TextureTransforms[n], n);
	D3D9_State_SetFogEnable(cached.FogEnable);
	D3D9_State_SetFogVertexMode(cached.FogVertexMode);
	D3D9_State_SetFogColor(cached.FogColor);
	D3D9_State_SetFogStartEnd(cached.FogStart, cached.FogEnd);
	D3D9_State_SetFogDensity(cached.FogDensity);
	D3D9_State_SetZEnable(cached.ZEnable);
	D3D9_State_SetZWriteEnable(cached.ZWriteEnable);
	D3D9_State_SetZFunc(cached.ZFunc);
	D3D9_State_SetDepthBias(cached.DepthBias);
	D3D9_State_SetFillMode(cached.FillMode);
	TransformState &t = GraphicsSystem.Transform;
	D3D9_State_SetWorldMatrix(&t.WorldF);
	D3D9_State_SetViewMatrix(&t.ViewF);
	D3D9_Hardware_RefreshProjectionMatrix(&t.ProjectionF);
	D3D9_State_SetMaterial(&cached.Material);
	D3D9_State_SetSpecularEnable(cached.SpecularEnable);
	D3D9_State_SetUseVertexDiffuseColor(cached.DiffuseFromVertex);
	D3D9_State_SetUseVertexSpecularColor(cached.SpecularFromVertex);
	uint32_t ambient = 0;
	for (int k = 0; k < 4; k++)
	{
		static const int Shifts[4] = {16, 8, 0, 24};
		ambient |= (uint32_t)(cached.Ambient[k] * 255.0f) << Shifts[k];
	}
	D3D9_State_SetAmbient(ambient);
	D3D9_State_SetLighting(cached.Lighting);
	for (int n = 0; n <= cached.HighestEnabledLight && n < ZQ_D3D9_LIGHT_COUNT; n++)
		if (cached.Lights[n].Type != 0)
		{
			D3D9_State_SetLightState(n, &cached.Lights[n]);
			D3D9_State_SetLightEnable(n, cached.LightEnabled[n]);
		}
	const RECT &area = GraphicsSystem.Draw.DrawArea;
	if (area.right > area.left && area.bottom > area.top)
	{
		D3D9_State_SetViewportRect(area.left, area.top, area.right, area.bottom);
		D3D9_State_SetScissorRect(&area);
	}
	D3D9_State_ResetTexCoordIndex();
	D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 0);
	D3D9DrawCache.RebuildStages = 1;
	D3D9_BuildAndApplyStageBlend(NULL, 0, 0, 1);
	D3D9DrawCache.Force = 0;
	s.Force = 0;
	D3D9_State_ReapplyAll();
	return 0;
}

int D3D9_Hardware_RecreateDevice(int change, int width, int height, int bits, int rate)
{
	GraphicsSystemState &g = GraphicsSystem;
	// A frame presented from the messages handled meanwhile (a repaint)
	// finds no device and no loss: it does not start a re-creation of its
	// own.
	D3D9Platform.DeviceLost = 0;
	if (g.BeforeRestoreCallback != NULL)
		g.BeforeRestoreCallback(g.BeforeRestoreData);
	if (!g.KeepDevice)
		D3D9_Hardware_ReleaseAll();
	if (change == 1)
	{
		SetScreenMode(width, height, bits);
		g.RefreshRate = rate;
	}
	else
	{
		Input_TerminateSystem();
		Input_InitializeSystem();
	}
	if (g.KeepDevice)
		return 0;
	// The creation's retries at other screen modes are the start-up's
	// way out: a re-creation that fails (the display still taken, say)
	// keeps the game's own mode, and a frame about a second later tries
	// again with it. The frames until then still wait for the blank: the
	// failure took the DirectDraw object with the rest, so they get one of
	// their own.
	int32_t width0 = g.ScreenWidth, height0 = g.ScreenHeight, bits0 = g.ScreenColorBits;
	int made = D3D9_InitializeBackEnd();
	// A device made counts as a failed try too until a frame shows on it:
	// when its presents fail as well (a driver in trouble asks for a new
	// device each time), the next try waits about a second all the same,
	// whether the failing present is a later frame's or one made from here
	// (the front-screen target shown again as the draw target is set, the
	// after-restore callback's).
	Screen_RetryFailed(&D3D9Platform.RecreatePace, &ScreenPaceClockTable);
	if (made < 0)
	{
		SetScreenMode(width0, height0, bits0);
		D3D9Platform.DeviceLost = 1;
		D3D9_DirectDraw_Create();
		return -1;
	}
	D3D9_Hardware_RecreateDeviceObjects();
	Mask_RecreateScreen();

	// Without a mode change the camera and the draw area stay as they were.
	TransformState &t = g.Transform;
	DoubleMatrix world = t.World, view = t.View, projection = t.Projection, viewport = t.CameraViewport;
	RECT area = g.Draw.DrawArea;
	int32_t targets[8], surfaces[8], mips[8];
	memcpy(targets, g.Draw.RenderTargets, sizeof(targets));
	memcpy(surfaces, g.Draw.RenderTargetSurfaces, sizeof(surfaces));
	memcpy(mips, g.Draw.RenderTargetMips, sizeof(mips));

	SetShaderRenderTarget(0, targets[0], 0, 0);
	D3D9_ReapplyDrawState();
	Graph_DeleteDeviceLostGraphs();
	Graph_RunRestoreCallback();
	if (g.AfterRestoreCallback != NULL)
		g.AfterRestoreCallback(g.AfterRestoreData);
	D3D9_State_ReapplyAll();
	ZM1_SetupAllVertexBuffers(0);
	g.Lights.ResendAll = 1;
	if (change != 1)
	{
		SetDrawClipRect(area.left, area.top, area.right, area.bottom);
		SetWorldMatrixD(&world);
		SetViewMatrixD(&view);
		SetProjectionMatrixD(&projection);
		SetViewportMatrixD(&viewport);
	}
	for (int n = 1; n < g.RenderTargetCount && n < 8; n++)
		if (targets[n] != 0)
			SetShaderRenderTarget(n, targets[n], surfaces[n], mips[n]);
	// Unless a frame showed meanwhile, the second until the next try runs
	// from the end of this one, as after a failed creation: a present
	// that failed above may have waited for the display.
	if (D3D9Platform.RecreatePace.Failed)
		Screen_RetryFailed(&D3D9Platform.RecreatePace, &ScreenPaceClockTable);
	return 0;
}

int D3D9_Hardware_RecreateDue(void)
{
	return Screen_RetryDue(&D3D9Platform.RecreatePace, &ScreenPaceClockTable);
}

int D3D9_Hardware_SetDialogBoxMode(int on)
{
	if (D3D9Platform.Device == NULL)
		return 0;
	D3D9_EnsureSceneEnded();
	D3D9_Dev_SetDialogBoxMode(on ? TRUE : FALSE);
	return 0;
}

int D3D9_Hardware_CreateSubBackBufferIfNeeded(void)
{
	return D3D9_CreateSubBackBuffer();
}

int D3D9_CreateSubBackBuffer(void)
{
	D3D9SubBackBufferRecord &sub = D3D9SubBackBuffer;
	if (sub.Surface != NULL)
		return 0;
	if (D3D9Platform.Device == NULL)
		return -1;
	Draw_FlushAllPending();
	D3D9_EnsureSceneEnded();
	GraphicsSystemState &g = GraphicsSystem;
	bool emulating = g.PixelFormatEmulation != 0;
	int samples = emulating ? 0 : g.MultiSampleCount, quality = emulating ? 0 : g.MultiSampleQuality;
	int width = g.MainWidth, height = g.MainHeight;
	D3DFORMAT format = D3D9Device.DisplayFormat;
	if (samples == 0)
	{
		if (g.TexturePow2)
		{
			int w = 1, h = 1;
			while (w < width)
				w <<= 1;
			while (h < height)
				h <<= 1;
			width = w;
			height = h;
		}
		if (D3D9_Dev_CreateTexture(width, height, 1, emulating ? 0 : D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
		                           &sub.Texture, NULL) != D3D_OK)
		{
			sub.Texture = NULL;
			Log_FormatUtf16(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
			                (int)format, width, height);
		}
		else if (D3D9_Texture_GetSurfaceLevel(sub.Texture, 0, &sub.Surface) != D3D_OK)
		{
			// The texture goes with the failure: the next present tries
			// again from nothing.
			sub.Surface = NULL;
			D3D9_ReleaseAndClear(&sub.Texture);
			Log_AddTextUtf16(L"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
			return -1;
		}
	}
	if (!emulating && sub.Surface == NULL)
	{
		if (D3D9_Dev_CreateRenderTarget(g.MainWidth, g.MainHeight, format, (D3DMULTISAMPLE_TYPE)samples, quality,
		                                FALSE, &sub.Surface, NULL) != D3D_OK)
		{
			sub.Surface = NULL;
			Log_AddTextUtf16(L"サブバックバッファの作成に失敗しました\n");
			return -1;
		}
	}
	if (!emulating && sub.Surface != NULL)
		D3D9_Dev_StretchRect(D3D9Device.BackBuffer, NULL, sub.Surface, NULL, D3DTEXF_NONE);
	sub.Width = width;
	sub.Height = height;
	sub.Format = format;
	D3D9_Dev_ColorFill(D3D9Device.BackBuffer, NULL, 0);
	if (!emulating && sub.Surface != NULL)
	{
		D3D9State.Force = 1;
		D3D9_State_SetRenderTarget(sub.Surface, 0);
		D3D9State.Force = 0;
	}
	return 0;
}
