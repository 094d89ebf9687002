// D3D9TestUtil.h
// Shared pieces of the Direct3D 9 back end's tests: a fixture that puts
// the fake "d3d9.dll" in place and gives the back end empty records, with
// the screen settings the device set-up changes put back afterwards.

#ifndef ZQ_D3D9_TEST_UTIL_H
#define ZQ_D3D9_TEST_UTIL_H

#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Pool.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqGraphicsD3D9Texture.h"
#include "ZqLib.h"
#include "ZqMemImg.h"
#include "ZqStandIn.h"
#include "ZqTestD3D9.h"
#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Empties every record of the back end.
inline void D3D9Test_ResetBackEnd(void)
{
	D3D9Platform = D3D9PlatformObjects{};
	D3D9LiveObjects = D3D9LiveObjectCounts{};
	D3D9Device = D3D9DeviceRecord{};
	D3D9Formats = D3D9FormatTable{};
	D3D9State = D3D9DeviceState{};
	D3D9SubBackBuffer = D3D9SubBackBufferRecord{};
	D3D9_ShaderConst_Reset(&D3D9ShaderConstants);
}

// Releases what the back end holds, as its end does.
inline void D3D9Test_EndBackEnd(void)
{
	D3D9_ReleaseAndClear(&D3D9Device.BackBuffer);
	D3D9_Dev_Release();
	D3D9_Direct3D9_Release();
	D3D9_FreeLibrary();
}

inline bool D3D9Test_AllCountsZero(void)
{
	for (int32_t count : D3D9LiveObjects.Counts)
		if (count != 0)
			return false;
	return true;
}

// The screen settings the device set-up writes.
struct D3D9TestScreen
{
	int32_t ScreenWidth, ScreenHeight, ColorBits, MultiSampleCount, MultiSampleQuality, NoWaitForVSync;
	int32_t ForceSoftware, ShadersUsable;

	static D3D9TestScreen Save(void)
	{
		const GraphicsSystemState &g = GraphicsSystem;
		return D3D9TestScreen{g.ScreenWidth,        g.ScreenHeight,   g.ScreenColorBits,
		                      g.MultiSampleCount,   g.MultiSampleQuality, g.NoWaitForVSync,
		                      g.ForceSoftwareVertexProcessing, g.ShadersUsable};
	}

	void Restore(void) const
	{
		GraphicsSystemState &g = GraphicsSystem;
		Screen_SetMainSize(ScreenWidth, ScreenHeight);
		g.ScreenColorBits = ColorBits;
		MemImg_SetScreenPixelKind(ColorBits == 32 ? ZQ_MEMIMG_KIND_XRGB8 : ZQ_MEMIMG_KIND_R5G6B5);
		g.MultiSampleCount = MultiSampleCount;
		g.MultiSampleQuality = MultiSampleQuality;
		g.NoWaitForVSync = NoWaitForVSync;
		g.ForceSoftwareVertexProcessing = ForceSoftware;
		g.ShadersUsable = ShadersUsable;
	}
};

// Draw settings of plain 2D drawing over a draw area of width x height:
// no blending, no depth, white, point sampling.
inline void D3D9Test_PlainDrawSettings(int width, int height)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	draw.BlendMode = 0;
	draw.BlendParam = 255;
	memset(draw.CustomBlendParams, 0, sizeof(draw.CustomBlendParams));
	draw.BrightColor = 0xFFFFFF;
	draw.AlphaTestMode = -1;
	draw.AlphaTestRef = 0;
	draw.DrawMode = 0;
	draw.CullMode = 0;
	draw.ZEnable2D = 0;
	draw.FillMode = D3DFILL_SOLID;
	draw.Depth2D = 0.2f;
	draw.TargetHasAlpha = 0;
	draw.VertexShader2D = 0;
	draw.StageSwitches[0] = draw.StageSwitches[1] = 0;
	draw.ShadowMapSlotCount = 0;
	draw.DrawArea = RECT{0, 0, width, height};
	const float area[4] = {0.0f, 0.0f, (float)width, (float)height};
	memcpy(draw.DrawAreaF, area, sizeof(area));
	GraphicsSystem.StateChanged = 1;
}

// The back end on the fakes. GraphicsApiKind is Direct3D 9 meanwhile, so
// that the state cache's flushes reach the recording back end, which notes
// them as "D3D9_Hardware_FlushVertices".
class D3D9FakeTest : public testing::Test
{
protected:
	FakeD3D9System System;
	FakeDirect3D9 &Direct3D = System.Direct3D;
	FakeD3D9Device &Device = System.Direct3D.Device;
	std::unique_ptr<FakeD3D9Loader> Loader;
	D3D9TestScreen Screen;
	int32_t SavedKind = 0;

	void SetUp() override
	{
		D3D9Test_ResetBackEnd();
		Screen = D3D9TestScreen::Save();
		Loader.reset(new FakeD3D9Loader(&System));
		SavedKind = GraphicsApiKind;
		GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
		StandIn_Clear();
	}

	void TearDown() override
	{
		D3D9Test_EndBackEnd();
		EXPECT_TRUE(D3D9Test_AllCountsZero()) << "references the back end did not give back";
		EXPECT_EQ(0, Device.LiveObjects) << "objects of the fake device left";
		EXPECT_EQ(0, Device.Refs - 1) << "references to the fake device left";
		EXPECT_EQ(0, Direct3D.Refs - 1) << "references to the fake Direct3D object left";
		EXPECT_EQ(1, Device.BackBuffer.Refs) << "references to the back buffer left";
		GraphicsApiKind = SavedKind;
		Screen.Restore();
		Loader.reset();
		D3D9Test_ResetBackEnd();
	}

	// The library, the Direct3D object and the device as the start-up
	// brings them up.
	int StartDevice(void)
	{
		if (D3D9_LoadLibrary() < 0 || D3D9_Direct3D9_Create() < 0)
			return -1;
		return D3D9_SetupDevice();
	}

	// A device in place without the set-up, for the state cache.
	void AttachDevice(void)
	{
		Device.AddRef();
		D3D9Platform.Device = &Device;
		D3D9Device.Caps = Device.Caps;
		D3D9Device.TextureStageCount = (int32_t)Device.Caps.MaxTextureBlendStages;
		D3D9Device.StageTempRegister = 1;
	}

	// The recorded flushes of the batch since the last clear.
	static int FlushCount(void)
	{
		int count = 0;
		for (int32_t n = 0; n < StandIn_GetCount(); n++)
			count += strcmp(StandIn_GetName(n), "D3D9_Hardware_FlushVertices") == 0;
		return count;
	}

	// Forgets what the device and the stand-ins noted so far.
	void ClearCalls(void)
	{
		Device.Calls.clear();
		StandIn_Clear();
	}
};

#endif
