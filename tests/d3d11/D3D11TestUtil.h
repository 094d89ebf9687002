// D3D11TestUtil.h
// Shared pieces of the Direct3D 11 back end's tests: the library running in
// a window for the whole executable (the back-end choice still takes the
// software renderer; the tests reach the back end directly), a fixture that
// puts a fake device in place of the platform's, and running work on an
// asynchronous-loading thread.

#ifndef ZQ_D3D11_TEST_UTIL_H
#define ZQ_D3D11_TEST_UTIL_H

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Buffer.h"
#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D11Device.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsPace.h"
#include "ZqLib.h"
#include "ZqTestAsync.h"
#include "ZqTestD3D11.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include <string.h>

// A fake device and its context stand for the platform's while a test
// runs; the back end's caches start empty and are emptied again after it.
class D3D11FakeTest : public testing::Test
{
protected:
	FakeD3D11Device Device;

	void SetUp() override
	{
		ResetBackEnd();
		D3D11Platform.Device = &Device;
		D3D11Platform.Context = &Device.Context;
		D3D11Platform.FeatureLevel = D3D_FEATURE_LEVEL_11_0;
	}

	void TearDown() override
	{
		D3D11_ReleaseStandardConstantBuffers();
		D3D11_GeneralVertexBuffer_Release();
		D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
		D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
		D3D11_ReleaseDepthBuffer();
		D3D11_ReleaseFullValueVolumeTexture();
		EXPECT_EQ(0, Device.LiveObjects) << "objects of the fake device left";
		ResetBackEnd();
	}

	static void ResetBackEnd(void)
	{
		D3D11Platform = D3D11PlatformObjects{};
		D3D11State = D3D11DeviceState{};
		D3D11LiveObjects = D3D11LiveObjectCounts{};
		D3D11General = D3D11GeneralBuffers{};
		for (D3D11VertexLayout &layout : D3D11VertexLayouts)
			layout.InputLayout = NULL, layout.VertexShader = NULL;
	}
};

// Keeps the graphics core's capability words and screen depth for the
// test's length.
class SavedGraphicsState
{
public:
	SavedGraphicsState()
	{
		memcpy(&Saved, &GraphicsSystem, sizeof(Saved));
	}
	~SavedGraphicsState()
	{
		GraphicsSystem.TextureMaxWidth = Saved.TextureMaxWidth;
		GraphicsSystem.TextureMaxHeight = Saved.TextureMaxHeight;
		GraphicsSystem.TextureMaxSize = Saved.TextureMaxSize;
		GraphicsSystem.RenderTargetCount = Saved.RenderTargetCount;
		GraphicsSystem.MaxPrimitiveCount = Saved.MaxPrimitiveCount;
		GraphicsSystem.MaxVertexIndex = Saved.MaxVertexIndex;
		GraphicsSystem.VertexColorBgra = Saved.VertexColorBgra;
		GraphicsSystem.TexturePow2 = Saved.TexturePow2;
		GraphicsSystem.TextureNonPow2Conditional = Saved.TextureNonPow2Conditional;
		GraphicsSystem.TextureSquareOnly = Saved.TextureSquareOnly;
		GraphicsSystem.NativeSubtract = Saved.NativeSubtract;
		GraphicsSystem.SeparateAlphaBlend = Saved.SeparateAlphaBlend;
		GraphicsSystem.NoHalfPixelOffset = Saved.NoHalfPixelOffset;
		GraphicsSystem.ScreenColorBits = Saved.ScreenColorBits;
		memcpy(GraphicsSystem.DeviceDescription, Saved.DeviceDescription, sizeof(Saved.DeviceDescription));
	}

private:
	GraphicsSystemState Saved;
};

// While it lives, the presents pace by a clock of the test's: a count of
// microseconds that moves only when the test advances it (or a wait sleeps
// on it), and a count of the waits for the blank.
class FakePaceClock
{
public:
	static inline uint64_t Now = 0;
	static inline int Blanks = 0;

	FakePaceClock()
	{
		Now = 1000000;
		Blanks = 0;
		ScreenPaceClockTable = ScreenPaceClock{[]() { return Now; }, [](uint64_t ms) { return ms * 1000; },
		                                       [](uint32_t ms) { Now += (uint64_t)ms * 1000; }, []() { Blanks++; }};
	}
	~FakePaceClock()
	{
		ScreenPaceClockTable = ScreenPaceLibraryClock;
	}
	void Advance(uint64_t microseconds)
	{
		Now += microseconds;
	}
};

// No object of any counted kind alive.
inline bool D3D11AllCountsZero(void)
{
	for (int32_t count : D3D11LiveObjects.Counts)
		if (count != 0)
			return false;
	return true;
}

// The back end up on Wine's Direct3D 11 through its dispatch body, as the
// back-end choice will start it once drawing exists.
inline int D3D11StartOnDevice(void)
{
	D3D11Platform = D3D11PlatformObjects{};
	D3D11State = D3D11DeviceState{};
	D3D11StartEnabled = 1;
	int result = D3D11_Hardware_Initialize();
	D3D11StartEnabled = 0;
	if (result == 0)
		D3D11_Hardware_SetDefaultDeviceState();
	return result;
}

#endif
