// The call layer on fakes: the library and the Direct3D object with their
// log, the wrappers without objects, the live counts, the loading-thread
// forms, the multisample check and the cooperative-level test.

#include "D3D9TestUtil.h"

#include "ZqTestAsync.h"

namespace
{

// Ex and Plain end without a newline, so when the Ex attempt gives no object the Plain text
// follows on the same log line, and Success or an error message ends it. The creation test builds
// its expected logs from these pieces, which must match the back end's text byte for byte.
const char *const Ex = "IDirect3D9Ex オブジェクトを取得します.... ";
const char *const Plain = "IDirect3D9 オブジェクトを取得します.... ";
const char *const Success = "成功\n";

// Adds nothing to the fixture. TearDown releases what the back end holds, then expects zero live
// counts and each fake back at one reference, so a test that keeps a reference fails there even
// when its own checks pass.
class D3D9CallLayer : public D3D9FakeTest
{
};

TEST_F(D3D9CallLayer, TheLibraryLoadsOnceAndFreesWithItsLine)
{
	// The failed load must leave nothing behind that stops a later one, since the same test then
	// loads successfully.
	System.HasDll = 0;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D9_LoadLibrary());
	EXPECT_EQ("d3d9.dll の読み込みに失敗しました\n", TestLog_Since(mark));

	System.HasDll = 1;
	// Drops whatever the failed attempt noted, so the final comparison sees only the successful
	// load and its release.
	System.Events.clear();
	EXPECT_EQ(0, D3D9_LoadLibrary());
	// Repeating the load or the free still returns 0 but does no work: two calls of each give one
	// event of each and one log line.
	EXPECT_EQ(0, D3D9_LoadLibrary());
	mark = TestLog_Mark();
	EXPECT_EQ(0, D3D9_FreeLibrary());
	EXPECT_EQ(0, D3D9_FreeLibrary());
	EXPECT_EQ("d3d9.dll の解放 1\n", TestLog_Since(mark));
	EXPECT_EQ(std::vector<std::string>({"load d3d9.dll", "free d3d9.dll"}), System.Events);
}

TEST_F(D3D9CallLayer, TheExObjectWhereTheSystemHasItElseThePlainOne)
{
	// The fields up to PlainNull set up the fakes, and the rest is what creation must return,
	// report and log. Refused goes to the back end's own ExRefused, not to the fake system.
	struct Case
	{
		const char *Name;
		int HasEx;
		HRESULT ExResult;
		int Refused;
		int HasPlain;
		int PlainNull;
		int Result;
		int IsEx;
		std::string Log;
	};
	// A missing Ex entry and a failing Ex call both log the Ex text before falling back. "Ex
	// refused" logs only the Plain text, because the Ex way is not tried at all. The two -1 cases
	// differ only in the message: no entry point, or an entry point that gives back null.
	const Case cases[] = {
		{"Ex", 1, S_OK, 0, 1, 0, 0, 1, std::string(Ex) + Success},
		{"no Ex entry", 0, S_OK, 0, 1, 0, 0, 0, std::string(Ex) + Plain + Success},
		{"Ex fails", 1, E_FAIL, 0, 1, 0, 0, 0, std::string(Ex) + Plain + Success},
		{"Ex refused", 1, S_OK, 1, 1, 0, 0, 0, std::string(Plain) + Success},
		{"no entry at all", 0, S_OK, 0, 0, 0, -1, 0,
		 std::string(Ex) + Plain + "Direct3DCreate9 APIのアドレス取得に失敗しました\n"},
		{"no object", 0, S_OK, 0, 1, 1, -1, 0,
		 std::string(Ex) + Plain + "IDirect3D9 オブジェクトの取得に失敗しました\n"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		System.HasCreate9Ex = c.HasEx;
		System.Create9ExResult = c.ExResult;
		System.HasCreate9 = c.HasPlain;
		System.Create9ReturnsNull = c.PlainNull;
		D3D9Platform.ExRefused = c.Refused;
		// Loaded anew for each case, because the loop frees the library at its end.
		ASSERT_EQ(0, D3D9_LoadLibrary());
		size_t mark = TestLog_Mark();
		EXPECT_EQ(c.Result, D3D9_Direct3D9_Create());
		EXPECT_EQ(c.Log, TestLog_Since(mark));
		EXPECT_EQ(c.Result == 0, D3D9_Direct3D9_IsCreated() == 1);
		EXPECT_EQ(c.IsEx, D3D9_Direct3D9Ex_IsCreated());
		// A second creation replaces the object; the release gives back
		// every reference.
		if (c.Result == 0)
		{
			EXPECT_EQ(0, D3D9_Direct3D9_Create());
			// The fake starts with one reference of its own, so 2 means the back end holds exactly
			// one. Without the release of the first object this would be 3.
			EXPECT_EQ(2, Direct3D.Refs);
			// Release returns 1 when it gave an object back and 0 when there was none, which the
			// next call and the failed cases show.
			EXPECT_EQ(1, D3D9_Direct3D9_Release());
		}
		EXPECT_EQ(0, D3D9_Direct3D9_Release());
		EXPECT_EQ(0, D3D9_Direct3D9_IsCreated());
		EXPECT_EQ(0, D3D9_Direct3D9Ex_IsCreated());
		D3D9_FreeLibrary();
		D3D9Platform.ExRefused = 0;
	}
}

TEST_F(D3D9CallLayer, WithoutObjectsTheWrappersFailAndLeaveNoPointer)
{
	// A made-up address that is never followed. It is not null, so the check below proves that the
	// failing wrapper itself wrote the null.
	IDirect3DTexture9 *texture = (IDirect3DTexture9 *)(uintptr_t)0x1234;
	EXPECT_EQ(D3DERR_INVALIDCALL, D3D9_Dev_CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, NULL));
	EXPECT_EQ(nullptr, texture);
	IDirect3DSurface9 *surface = (IDirect3DSurface9 *)(uintptr_t)0x1234;
	EXPECT_EQ(D3DERR_INVALIDCALL, D3D9_Texture_GetSurfaceLevel(NULL, 0, &surface));
	EXPECT_EQ(nullptr, surface);
	EXPECT_EQ(D3DERR_INVALIDCALL, D3D9_Dev_SetRenderState(D3DRS_ZENABLE, 1));
	EXPECT_EQ(D3DERR_INVALIDCALL, D3D9_Surface_LockRect(NULL, NULL, NULL, 0));
	EXPECT_EQ(D3DERR_INVALIDCALL, D3D9_Direct3D9_CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
	                                                               D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8));
	EXPECT_EQ(0u, D3D9_Direct3D9_GetAdapterModeCount(0, D3DFMT_R5G6B5));
	IDirect3DVertexBuffer9 *buffer = NULL;
	// The buffer form reports failure as -1, not as an HRESULT like the wrappers above. The last
	// argument 0 asks for a direct call on this thread.
	EXPECT_EQ(-1, D3D9_Dev_CreateVertexBuffer_Async(64, 0, 0, D3DPOOL_DEFAULT, &buffer, 0));
	EXPECT_EQ(0, D3D9_Dev_IsCreated());
	// With no device the answer is 0, the same as for a working one, so callers cannot use it to
	// learn whether a device exists.
	EXPECT_EQ(0, D3D9_Dev_TestCooperativeLevel());
	// Releasing null must not lower a count, or the check below would find -1.
	EXPECT_EQ(0, D3D9_Com_Release_Async((IDirect3DSurface9 *)NULL, 0));
	EXPECT_TRUE(D3D9Test_AllCountsZero());
}

TEST_F(D3D9CallLayer, LiveCountsFollowEveryReferenceHandedOut)
{
	AttachDevice();
	IDirect3DTexture9 *texture = NULL;
	// Two mip levels, so that level 1 exists for the next call.
	ASSERT_EQ(S_OK, D3D9_Dev_CreateTexture(16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, NULL));
	IDirect3DSurface9 *level = NULL;
	ASSERT_EQ(S_OK, D3D9_Texture_GetSurfaceLevel(texture, 1, &level));
	IDirect3DVertexBuffer9 *buffer = NULL;
	ASSERT_EQ(0, D3D9_Dev_CreateVertexBuffer_Async(64, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &buffer, 0));
	IDirect3DSwapChain9 *swapChain = NULL;
	ASSERT_EQ(S_OK, D3D9_Dev_GetSwapChain(0, &swapChain));
	EXPECT_EQ(1, D3D9LiveObjects.Counts[D3D9_OBJECT_TEXTURE]);
	EXPECT_EQ(1, D3D9LiveObjects.Counts[D3D9_OBJECT_SURFACE]);
	EXPECT_EQ(1, D3D9LiveObjects.Counts[D3D9_OBJECT_VERTEX_BUFFER]);
	EXPECT_EQ(1, D3D9LiveObjects.Counts[D3D9_OBJECT_SWAP_CHAIN]);
	EXPECT_EQ(4, D3D9_GetLiveObjectTotal());
	EXPECT_EQ(Device.CallsOf("CreateVertexBuffer")[0].Values[4], 0u) << "no shared handle";

	// A create the device refuses hands out nothing and counts nothing.
	Device.FailIf = [](const FakeD3D9Call &call) { return call.Method == "CreateRenderTarget"; };
	IDirect3DSurface9 *target = NULL;
	EXPECT_EQ(D3DERR_INVALIDCALL,
	          D3D9_Dev_CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, NULL));
	EXPECT_EQ(nullptr, target);
	EXPECT_EQ(4, D3D9_GetLiveObjectTotal());

	// What is left at the device's release is reported kind by kind.
	D3D9_ReleaseAndClear(&level);
	// Surface and swap chain are gone, which takes the total from 4 to 2 and leaves only the
	// texture and the vertex buffer to report.
	D3D9_ReleaseAndClear(&swapChain);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(0, D3D9_DumpObjectCounts());
	EXPECT_EQ("解放されていない Direct3D9 のオブジェクトがあります\nIDirect3DTexture9 : 1\nIDirect3DVertexBuffer9 : 1\n",
	          TestLog_Since(mark));
	// Takes the pointer by value, so texture keeps its old address and must not be used again.
	// D3D9_ReleaseAndClear takes the variable's address instead.
	EXPECT_EQ(0, D3D9_Com_Release_Async(texture, 0));
	D3D9_ReleaseAndClear(&buffer);
	mark = TestLog_Mark();
	EXPECT_EQ(0, D3D9_DumpObjectCounts());
	// With nothing left even the heading is missing.
	EXPECT_EQ("", TestLog_Since(mark));
	EXPECT_EQ(0, Device.LiveObjects);
}

TEST_F(D3D9CallLayer, LoadingThreadFormsRunOnTheMainThread)
{
	AttachDevice();
	DWORD mainThread = GetCurrentThreadId();
	IDirect3DTexture9 *texture = NULL;
	IDirect3DSurface9 *level = NULL;
	IDirect3DIndexBuffer9 *buffer = NULL;
	// The starting values differ from the expected ones, so a call that never ran shows up.
	HRESULT created = E_FAIL, got = E_FAIL;
	int bufferResult = -2;
	DWORD loadingThread = 0;
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] {
		loadingThread = GetCurrentThreadId();
		created = D3D9_Dev_CreateTexture_Async(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, NULL, 1);
		// Uses the texture from the line before, so each form has to finish on the main thread
		// before it returns to the loading thread.
		got = D3D9_Texture_GetSurfaceLevel_Async(texture, 0, &level, 1);
		bufferResult = D3D9_Dev_CreateIndexBuffer_Async(32, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &buffer, 1);
	}));
	// Without this the thread check on the device would prove nothing, as both ids could be the
	// same.
	EXPECT_NE(mainThread, loadingThread);
	EXPECT_EQ(S_OK, created);
	EXPECT_EQ(S_OK, got);
	EXPECT_EQ(0, bufferResult);
	EXPECT_EQ(mainThread, Device.LastCreateThread);
	EXPECT_EQ(3, D3D9_GetLiveObjectTotal());

	// The releases go the same way; the counts follow them there.
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] {
		D3D9_Com_Release_Async(level, 1);
		D3D9_Com_Release_Async(texture, 1);
		D3D9_Com_Release_Async(buffer, 1);
	}));
	EXPECT_EQ(0, D3D9_GetLiveObjectTotal());
	EXPECT_EQ(0, Device.LiveObjects);

	// The device went while the request waited: -1, nothing made.
	D3D9_Dev_Release();
	IDirect3DVertexBuffer9 *vertices = NULL;
	// Starts at 0, so the -1 can only come from the call.
	int late = 0;
	ASSERT_TRUE(TestAsync_RunOnLoadingThread(
		[&] { late = D3D9_Dev_CreateVertexBuffer_Async(32, 0, 0, D3DPOOL_DEFAULT, &vertices, 1); }));
	EXPECT_EQ(-1, late);
	EXPECT_EQ(nullptr, vertices);
}

TEST_F(D3D9CallLayer, MultiSampleCheckLowersTheCountAndClampsTheQualityAtTheCountChosen)
{
	const D3DFORMAT F = D3DFMT_X8R8G8B8;
	struct Case
	{
		const char *Name;
		// Maps a format and sample count to its number of quality levels. A pair that is not
		// listed is unsupported.
		std::vector<std::pair<std::pair<D3DFORMAT, int>, DWORD>> Levels;
		int Count, Quality, Stop;
		int Result, CountAfter, QualityAfter;
	};
	// The highest quality is the smaller level count less one: with 8 and 2 levels, 7 becomes 1.
	// With Stop 0 the count falls until colour and depth formats both support it, and ending at 0
	// still returns 0. With Stop 1 the refusal at 4 returns -1 and keeps the count, though 2 would
	// work, but the quality becomes 0.
	const Case cases[] = {
		{"both support the count; the quality is below the levels", {{{F, 4}, 8}, {{D3DFMT_D16, 4}, 8}}, 4, 3, 0,
		 0, 4, 3},
		{"a quality above both levels is lowered to the fewer of them", {{{F, 4}, 8}, {{D3DFMT_D16, 4}, 2}}, 4, 7, 0,
		 0, 4, 1},
		// The depth buffer refuses 4: at 2 the colour format has 2 levels,
		// not the 8 it had at 4.
		{"the quality follows the count finally chosen",
		 {{{F, 4}, 8}, {{F, 2}, 2}, {{D3DFMT_D16, 2}, 4}}, 4, 5, 0, 0, 2, 1},
		{"no count is supported", {}, 4, 3, 0, 0, 0, 0},
		{"stop at the first refusal", {{{F, 2}, 4}, {{D3DFMT_D16, 2}, 4}}, 4, 3, 1, -1, 4, 0},
	};
	ASSERT_EQ(0, D3D9_LoadLibrary());
	ASSERT_EQ(0, D3D9_Direct3D9_Create());
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		Direct3D.MultiSampleLevels.clear();
		for (const auto &entry : c.Levels)
			Direct3D.MultiSampleLevels[entry.first] = entry.second;
		// Count and quality are both input and output, so each case works on copies.
		int count = c.Count, quality = c.Quality;
		EXPECT_EQ(c.Result, D3D9_Direct3D9_CheckMultiSampleType(F, &count, &quality, c.Stop));
		EXPECT_EQ(c.CountAfter, count);
		EXPECT_EQ(c.QualityAfter, quality);
	}

	// The loading-thread form goes to the main thread only for 1.
	Direct3D.MultiSampleLevels = {{{F, 2}, 1}, {{D3DFMT_D16, 2}, 1}};
	int count = 2, quality = 0, result = -2;
	ASSERT_TRUE(TestAsync_RunOnLoadingThread(
		[&] { result = D3D9_Direct3D9_CheckMultiSampleType_Async(F, &count, &quality, 0, 1); }));
	EXPECT_EQ(0, result);
	EXPECT_EQ(2, count);
	// Runs on the main thread with the values left from above, 2 and 0, which are supported and so
	// pass again.
	EXPECT_EQ(0, D3D9_Direct3D9_CheckMultiSampleType_Async(F, &count, &quality, 0, 2));
}

// Any result but D3D_OK means the device is lost; it can be made again
// unless another program still has the display.
TEST_F(D3D9CallLayer, AnyResultButOkMeansTheDeviceIsLost)
{
	AttachDevice();
	// Only D3DERR_DEVICELOST gives 2. The driver error stands for codes outside the lost and
	// not-reset pair and gives 1 like D3DERR_DEVICENOTRESET.
	const std::pair<HRESULT, int> cases[] = {
		{D3D_OK, 0}, {D3DERR_DEVICELOST, 2}, {D3DERR_DEVICENOTRESET, 1}, {D3DERR_DRIVERINTERNALERROR, 1}};
	for (const auto &c : cases)
	{
		Device.CooperativeLevel = c.first;
		EXPECT_EQ(c.second, D3D9_Dev_TestCooperativeLevel()) << std::hex << c.first;
	}
}

TEST_F(D3D9CallLayer, DeviceReleaseGivesBackTheSwapChainThenTheDevice)
{
	ASSERT_EQ(0, StartDevice());
	EXPECT_EQ(1, D3D9_Dev_IsCreated());
	// One reference is the fake's own and the other is held by the back end since the set-up.
	EXPECT_EQ(2, Device.SwapChain.Refs);
	// Given back before the device, in the same order as D3D9Test_EndBackEnd.
	D3D9_ReleaseAndClear(&D3D9Device.BackBuffer);
	size_t mark = TestLog_Mark();
	EXPECT_EQ(0, D3D9_Dev_Release());
	EXPECT_EQ("Direct3DDevice9 の解放 2\n", TestLog_Since(mark));
	EXPECT_EQ(1, Device.SwapChain.Refs);
	EXPECT_EQ(1, Device.Refs);
	EXPECT_EQ(nullptr, D3D9Platform.SwapChain);
	EXPECT_EQ(nullptr, D3D9Platform.DeviceEx);
	// TearDown calls D3D9_Dev_Release once more, which must find no device and leave the
	// references at one.
	EXPECT_EQ(0, D3D9_Dev_IsCreated());
}

} // namespace
