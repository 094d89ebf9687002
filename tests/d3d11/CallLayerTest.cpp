// The call layer on fakes: the libraries and the factory's fallbacks, device
// creation and its log, the adapter choice, the live counts and their dump,
// the loading-thread forms and the multisample check.

#include "D3D11TestUtil.h"

#include "ZqASyncLoad.h"

#include <thread>

namespace
{

// Checks the layer between the library and Direct3D by loading fake libraries, creating a factory
// and a device through them, and comparing the exact log text, the calls the fakes received and
// the references left at the end. The tests about start-up build a fresh fake system and clear the
// platform globals themselves, because they have no fixture, while the others use the fixture's
// ready device. Start-up has a fixed order: the Direct3D library, the DXGI library, the factory,
// the adapter list and then the device. Tables of cases switch single abilities of the fakes off
// to reach each fallback.
const char *const Success = "成功\n";
const char *const Failure = "失敗\n";

// Builds one expected log line: the text of an attempt followed directly by its outcome, which
// also ends the line.
std::string Step(const char *text, bool success)
{
	return std::string(text) + (success ? Success : Failure);
}

// The fake libraries loaded as at start-up.
void LoadFakeLibraries(void)
{
	// The Direct3D library goes first, because a failing DXGI load frees it again. A failed ASSERT
	// leaves just this helper, not the test that called it.
	ASSERT_EQ(0, D3D11_LoadDll());
	ASSERT_EQ(0, D3D11_Dxgi_LoadDll(0));
}

// Releases the objects before the libraries whose code they would run. The factory goes as well in
// the course of these three calls, which the tests check through its reference count.
void FreeFakeLibraries(void)
{
	D3D11_Dev_ReleaseAll();
	D3D11_FreeDll();
	D3D11_Dxgi_FreeDll(0);
}

RECT Rect(LONG left, LONG top, LONG right, LONG bottom)
{
	return RECT{left, top, right, bottom};
}

} // namespace

TEST(D3D11Libraries, WithoutDxgiTheDirect3DLibraryGoesToo)
{
	FakeD3D11System system;
	system.HasDxgiDll = 0;
	FakeD3D11Loader loader(&system);
	// The globals may still hold what an earlier test left there, and a library already noted as
	// loaded would change the events.
	D3D11Platform = D3D11PlatformObjects{};
	size_t mark = TestLog_Mark();
	EXPECT_EQ(0, D3D11_LoadDll());
	EXPECT_EQ(-1, D3D11_Dxgi_LoadDll(1));
	EXPECT_EQ(NULL, D3D11Platform.D3D11Dll);
	EXPECT_EQ(NULL, D3D11Platform.DxgiDll);
	EXPECT_EQ(std::vector<std::string>({"load d3d11.dll", "load dxgi.dll", "free d3d11.dll"}), system.Events);
	// The Direct3D library was freed, as the events show, but the log has no line for it.
	EXPECT_EQ("d3d11.dll の読み込み.... 成功\ndxgi.dll の読み込み.... 失敗\n", TestLog_Since(mark));

	// With both, each is freed once with its line.
	system.HasDxgiDll = 1;
	system.Events.clear();
	LoadFakeLibraries();
	mark = TestLog_Mark();
	EXPECT_EQ(0, D3D11_FreeDll());
	EXPECT_EQ(0, D3D11_Dxgi_FreeDll(1));
	// The second call finds no library loaded: it still returns 0, but adds neither a log line nor
	// an event.
	EXPECT_EQ(0, D3D11_Dxgi_FreeDll(1));
	EXPECT_EQ("d3d11.dll の解放 1\ndxgi.dll の解放 1\n", TestLog_Since(mark));
	EXPECT_EQ(std::vector<std::string>({"load d3d11.dll", "load dxgi.dll", "free d3d11.dll", "free dxgi.dll"}),
	          system.Events);
}

TEST(D3D11Factory, TheNewestEntryPointThatWorksMakesTheFactory)
{
	const char *const Lookup2 = "API CreateDXGIFactory2 のアドレスを取得します.... ";
	const char *const Create2 = "IDXGIFactory2 を作成します.... ";
	const char *const Lookup1 = "API CreateDXGIFactory1 のアドレスを取得します.... ";
	const char *const Create1 = "IDXGIFactory1 を作成します.... ";
	const char *const Lookup0 = "API CreateDXGIFactory のアドレスを取得します.... ";
	const char *const Create0 = "IDXGIFactory を作成します.... ";
	const char *const Query6 = "API CreateDXGIFactory6 のアドレスを取得します.... ";
	struct Case
	{
		const char *Name;
		// The Has fields say whether the library offers an entry point, the Result fields what it
		// returns when called. They differ in the log: a missing entry point has just its lookup
		// line, a failing one also has a creation line.
		int Has2, Has1, Has0;
		HRESULT Result2, Result1, Result0;
		int Has6;
		int Result;
		int MadeBy; // 2, 1, 0, or -1 for none
		std::string Log;
	};
	// The attempts go from entry point 2 to 1 to the plain one and stop at the first that works.
	// In "factory 2 fails" the create after a good lookup fails, so the log goes on with the
	// lookup of 1 and does not reach the plain one. The query for factory 6 comes last and is left
	// out when no factory was made.
	const Case cases[] = {
		{"all there", 1, 1, 1, S_OK, S_OK, S_OK, 1, 0, 2,
		 Step(Lookup2, true) + Step(Create2, true) + Step(Query6, true)},
		{"factory 2 fails", 1, 1, 1, E_FAIL, S_OK, S_OK, 1, 0, 1,
		 Step(Lookup2, true) + Step(Create2, false) + Step(Lookup1, true) + Step(Create1, true) + Step(Query6, true)},
		{"only the first", 0, 0, 1, S_OK, S_OK, S_OK, 0, 0, 0,
		 Step(Lookup2, false) + Step(Lookup1, false) + Step(Lookup0, true) + Step(Create0, true) +
		     Step(Query6, false)},
		{"none", 0, 0, 0, S_OK, S_OK, S_OK, 1, -1, -1,
		 Step(Lookup2, false) + Step(Lookup1, false) + Step(Lookup0, false)},
		{"all fail", 1, 1, 1, E_FAIL, E_FAIL, E_FAIL, 1, -1, -1,
		 Step(Lookup2, true) + Step(Create2, false) + Step(Lookup1, true) + Step(Create1, false) +
		     Step(Lookup0, true) + Step(Create0, false)},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		FakeD3D11System system;
		system.HasCreateFactory2 = c.Has2, system.HasCreateFactory1 = c.Has1, system.HasCreateFactory = c.Has0;
		system.Factory2Result = c.Result2, system.Factory1Result = c.Result1, system.FactoryResult = c.Result0;
		system.Factory.HasFactory6 = c.Has6;
		FakeD3D11Loader loader(&system);
		D3D11Platform = D3D11PlatformObjects{};
		LoadFakeLibraries();
		// Taken after the libraries are loaded, so their log lines stay out of the comparison.
		size_t mark = TestLog_Mark();
		EXPECT_EQ(c.Result, D3D11_Dxgi_CreateFactory(1));
		EXPECT_EQ(c.Log, TestLog_Since(mark));
		EXPECT_EQ(c.MadeBy >= 0, D3D11_Dxgi_HasFactory() == 1);
		EXPECT_EQ(c.MadeBy == 2, D3D11Platform.Factory2 != NULL);
		EXPECT_EQ(c.MadeBy == 1, D3D11Platform.Factory1 != NULL);
		// The case "none" sets Has6 although no factory is made; the answer must then be no.
		EXPECT_EQ(c.MadeBy >= 0 && c.Has6, D3D11_Dxgi_HasFactory6() == 1);

		// Making it again replaces it; releasing leaves no reference.
		if (c.MadeBy >= 0)
		{
			// The second create has to let go of the first factory, or the reference count below
			// would not come back to 0.
			EXPECT_EQ(0, D3D11_Dxgi_CreateFactory(0));
		}
		FreeFakeLibraries();
		EXPECT_EQ(0, system.Factory.Refs);
		EXPECT_EQ(NULL, D3D11Platform.Factory);
	}
}

TEST(D3D11Device, CreationOnTheChosenAdapterWithItsLog)
{
	struct Case
	{
		const char *Name;
		int Interfaces;     // adapter interfaces 1..n answered
		int HasDxgiDevice;
		HRESULT DeviceResult;
		int HasFactory6;
		int Result;
		std::string Log;
	};
	// The pieces are put together in the order in which creation logs them: entry point, adapter,
	// newer adapter interfaces, feature level, device, frame latency.
	const std::string head = Step("API D3D11CreateDevice のアドレスを取得します.... ", true) +
	                         Step("IDXGIAdapter を取得します.... ", true);
	const std::string levels = "Direct3D 11 FeatureLevel 11_0 以上を対象とします\n";
	const std::string device = Step("ID3D11Device オブジェクトを取得します.... ", true);
	const std::string adapters = Step("IDXGIAdapter1 を取得します.... ", true) +
	                             Step("IDXGIAdapter2 を取得します.... ", true) +
	                             Step("IDXGIAdapter3 を取得します.... ", true) +
	                             Step("IDXGIAdapter4 を取得します.... ", true);
	const std::string latency = Step("IDXGIDevice1 を取得します.... ", true) +
	                            "IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n";
	// The adapter interfaces are asked for in rising order until one is refused: with two
	// answered, the third logs a failure and the fourth is not tried. A missing DXGI device costs
	// the latency setting but not the creation, so the result is still 0. A failed device ends the
	// log at its own line.
	const Case cases[] = {
		{"everything", 4, 1, S_OK, 1, 0, head + adapters + levels + device + latency},
		{"adapter 2 only", 2, 1, S_OK, 0, 0,
		 head + Step("IDXGIAdapter1 を取得します.... ", true) + Step("IDXGIAdapter2 を取得します.... ", true) +
		     Step("IDXGIAdapter3 を取得します.... ", false) + levels + device + latency},
		{"no DXGI device", 4, 0, S_OK, 1, 0,
		 head + adapters + levels + device + Step("IDXGIDevice1 を取得します.... ", false)},
		{"no device", 4, 1, E_FAIL, 1, -1,
		 head + adapters + levels + Step("ID3D11Device オブジェクトを取得します.... ", false)},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		FakeD3D11System system;
		system.Factory.HasFactory6 = c.HasFactory6;
		system.CreateDeviceResult = c.DeviceResult;
		system.Device.HasDxgiDevice = c.HasDxgiDevice;
		FakeDxgiAdapter *adapter = system.Factory.AddAdapter(L"Fake Adapter");
		adapter->Interfaces = c.Interfaces;
		// The output reaches 30000 units to every side of the origin, so the main window lies
		// inside it wherever the desktop puts it.
		adapter->AddOutput(L"\\\\.\\DISPLAY1", Rect(-30000, -30000, 30000, 30000));
		FakeD3D11Loader loader(&system);
		D3D11Platform = D3D11PlatformObjects{};
		D3D11Adapters = D3D11AdapterList{};
		LoadFakeLibraries();
		ASSERT_EQ(0, D3D11_Dxgi_CreateFactory(0));
		ASSERT_EQ(0, D3D11_EnumerateAdapters());
		// Listing the adapters has called the factory as well; clearing those calls leaves just
		// the lookup that device creation makes.
		system.Factory.Calls.clear();

		size_t mark = TestLog_Mark();
		EXPECT_EQ(c.Result, D3D11_Api_CreateDevice());
		EXPECT_EQ(c.Log, TestLog_Since(mark));
		ASSERT_EQ(1u, system.Factory.Calls.size());
		// With a factory 6 the adapter is asked for by GPU preference, otherwise by its plain
		// index.
		EXPECT_EQ(c.HasFactory6 ? "EnumAdapterByGpuPreference" : "EnumAdapters", system.Factory.Calls[0].Method);
		if (c.HasFactory6)
		{
			EXPECT_EQ((uint64_t)DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, system.Factory.Calls[0].Values[1]);
		}
		// Direct3D tries the levels in the order given, so 11_1 is preferred and 11_0 is the least
		// accepted.
		EXPECT_EQ(std::vector<D3D_FEATURE_LEVEL>({D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}),
		          system.RequestedLevels);
		// A device made with this flag must not be called from several threads at once, which is
		// why loading threads hand their calls to the main thread.
		EXPECT_EQ((UINT)D3D11_CREATE_DEVICE_SINGLETHREADED, system.DeviceFlags);
		EXPECT_EQ(static_cast<IDXGIAdapter *>(adapter), system.DeviceAdapter);
		// The latency is set to 1 just when both the device and its DXGI interface exist;
		// otherwise the fake keeps its 0.
		EXPECT_EQ(c.Result == 0 && c.HasDxgiDevice ? 1u : 0u, system.Device.DxgiDevice.FrameLatency);
		EXPECT_EQ(c.Result == 0, D3D11_Dev_IsCreated() == 1);
		if (c.Result == 0)
		{
			EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, D3D11Platform.FeatureLevel);
		}
		else
		{
			EXPECT_EQ(0, adapter->Refs) << "a failed creation keeps nothing";
		}

		FreeFakeLibraries();
		EXPECT_EQ(0, system.Device.Refs);
		EXPECT_EQ(0, system.Device.Context.Refs);
		EXPECT_EQ(0, system.Device.DxgiDevice.Refs);
		EXPECT_EQ(0, adapter->Refs);
		EXPECT_EQ(0, system.Factory.Refs);
		if (c.Result == 0)
		{
			// Direct3D 11 may put off destroying objects that are still bound or queued. Clearing
			// the state and flushing lets them go when the device is released.
			EXPECT_EQ(1u, system.Device.Context.CountOf("ClearState"));
			EXPECT_EQ(1u, system.Device.Context.CountOf("Flush"));
		}
	}
	// Empties the global list, which was filled from the last case's fake system; that system no
	// longer exists.
	D3D11Adapters = D3D11AdapterList{};
}

TEST(D3D11Device, AdapterChoiceFollowsTheMainWindow)
{
	// Adapter 0 shows the left display, adapter 1 the middle one and a
	// right one that is not on the desktop; adapter 2 has no output.
	D3D11AdapterRecord adapters[3] = {};
	adapters[0].OutputCount = 1;
	adapters[0].Outputs[0].DesktopCoordinates = Rect(0, 0, 1920, 1080);
	adapters[0].Outputs[0].AttachedToDesktop = TRUE;
	adapters[1].OutputCount = 2;
	adapters[1].Outputs[0].DesktopCoordinates = Rect(1920, 0, 3840, 1080);
	adapters[1].Outputs[0].AttachedToDesktop = TRUE;
	// This output keeps the FALSE from the zeroed array, so it is not attached to the desktop, yet
	// a window that lies wholly inside it still chooses its adapter.
	adapters[1].Outputs[1].DesktopCoordinates = Rect(3840, 0, 5760, 1080);
	struct Case
	{
		const char *Name;
		RECT Window;
		int Current;
		int Chosen;
	};
	// For a window across two outputs the larger shared area wins: from x 1800 to 2000, 120
	// columns lie on the first and 80 on the second. With 100 on each, the earlier adapter wins
	// even over the current one. Without any overlap the current adapter stays. The inverted
	// window shares a width of -100 and a height of -100 with the first output, whose plain
	// product of 10000 would look like an overlap, so negative extents must not count.
	const Case cases[] = {
		{"inside the current adapter's output", Rect(2000, 100, 2400, 500), 1, 1},
		{"inside another adapter's output", Rect(100, 100, 500, 500), 1, 0},
		{"inside an output off the desktop", Rect(4000, 100, 4400, 500), 0, 1},
		{"across two, more on the first", Rect(1800, 100, 2000, 200), 1, 0},
		{"across two, more on the second", Rect(1900, 100, 2100, 200), 0, 1},
		{"across two, equally", Rect(1820, 0, 2020, 100), 1, 0},
		{"on no desktop", Rect(10000, 10000, 10100, 10100), 1, 1},
		{"turned inside out, off every output", Rect(1900, -50, 1800, -100), 2, 2},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Chosen, D3D11_ChooseAdapter(adapters, 3, c.Current, &c.Window)) << c.Name;
}

TEST_F(D3D11FakeTest, LiveCountsFollowSuccessfulCreatesAndReleases)
{
	const D3D11_BUFFER_DESC bufferDesc = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
	D3D11_TEXTURE3D_DESC volumeDesc = {};
	volumeDesc.Width = volumeDesc.Height = volumeDesc.Depth = 2;
	const uint8_t code[4] = {};
	struct Case
	{
		const char *Name;
		// Also the index of the counter that the object moves; geometry shaders have none.
		int Kind; // -1: not counted
		// Creators and releasers work on IUnknown so that one loop can serve every kind; the casts
		// give each call the pointer type it expects.
		std::function<HRESULT(IUnknown **)> Create;
		std::function<void(IUnknown *)> Release;
	};
	const Case cases[] = {
		{"buffer", D3D11_OBJECT_BUFFER,
		 [&](IUnknown **out) { return D3D11_Dev_CreateBuffer(&bufferDesc, NULL, (ID3D11Buffer **)out); },
		 [](IUnknown *object) { D3D11_Buffer_Release((ID3D11Buffer *)object); }},
		{"volume texture", D3D11_OBJECT_TEXTURE3D,
		 [&](IUnknown **out) {
			 return D3D11_Dev_CreateTexture3D_Async(&volumeDesc, NULL, (ID3D11Texture3D **)out, 0);
		 },
		 [](IUnknown *object) { D3D11_Texture3D_Release((ID3D11Texture3D *)object); }},
		{"depth view", D3D11_OBJECT_DEPTH_STENCIL_VIEW,
		 [](IUnknown **out) { return D3D11_Dev_CreateDepthStencilView(NULL, NULL, (ID3D11DepthStencilView **)out); },
		 [](IUnknown *object) { D3D11_DepthStencilView_Release((ID3D11DepthStencilView *)object); }},
		{"input layout", D3D11_OBJECT_INPUT_LAYOUT,
		 [&](IUnknown **out) {
			 return D3D11_Dev_CreateInputLayout(NULL, 0, code, sizeof(code), (ID3D11InputLayout **)out);
		 },
		 [](IUnknown *object) { D3D11_InputLayout_Release((ID3D11InputLayout *)object); }},
		{"vertex shader", D3D11_OBJECT_VERTEX_SHADER,
		 [&](IUnknown **out) { return D3D11_Dev_CreateVertexShader(code, sizeof(code), (ID3D11VertexShader **)out); },
		 [](IUnknown *object) { D3D11_VertexShader_Release((ID3D11VertexShader *)object); }},
		{"geometry shader", -1,
		 [&](IUnknown **out) {
			 return D3D11_Dev_CreateGeometryShader(code, sizeof(code), (ID3D11GeometryShader **)out);
		 },
		 [](IUnknown *object) { D3D11_GeometryShader_Release((ID3D11GeometryShader *)object); }},
		{"pixel shader", D3D11_OBJECT_PIXEL_SHADER,
		 [&](IUnknown **out) { return D3D11_Dev_CreatePixelShader(code, sizeof(code), (ID3D11PixelShader **)out); },
		 [](IUnknown *object) { D3D11_PixelShader_Release((ID3D11PixelShader *)object); }},
		{"blend state", D3D11_OBJECT_BLEND_STATE,
		 [](IUnknown **out) { return D3D11_Dev_CreateBlendState(NULL, (ID3D11BlendState **)out); },
		 [](IUnknown *object) { D3D11_BlendState_Release((ID3D11BlendState *)object); }},
		{"depth-stencil state", D3D11_OBJECT_DEPTH_STENCIL_STATE,
		 [](IUnknown **out) { return D3D11_Dev_CreateDepthStencilState(NULL, (ID3D11DepthStencilState **)out); },
		 [](IUnknown *object) { D3D11_DepthStencilState_Release((ID3D11DepthStencilState *)object); }},
		{"rasterizer state", D3D11_OBJECT_RASTERIZER_STATE,
		 [](IUnknown **out) { return D3D11_Dev_CreateRasterizerState(NULL, (ID3D11RasterizerState **)out); },
		 [](IUnknown *object) { D3D11_RasterizerState_Release((ID3D11RasterizerState *)object); }},
		{"sampler state", D3D11_OBJECT_SAMPLER_STATE,
		 [](IUnknown **out) { return D3D11_Dev_CreateSamplerState(NULL, (ID3D11SamplerState **)out); },
		 [](IUnknown *object) { D3D11_SamplerState_Release((ID3D11SamplerState *)object); }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		IUnknown *object = NULL;
		// The failing create comes first, while the counts are 0, so counting an object before it
		// is known to exist would show at once.
		Device.FailCreates = 1;
		EXPECT_NE(S_OK, c.Create(&object));
		EXPECT_EQ(NULL, object);
		for (int32_t count : D3D11LiveObjects.Counts)
			EXPECT_EQ(0, count);

		Device.FailCreates = 0;
		ASSERT_EQ(S_OK, c.Create(&object));
		// The sum shows that no other counter moved; the counter of the object's own kind is
		// checked after it.
		int32_t total = 0;
		for (int32_t count : D3D11LiveObjects.Counts)
			total += count;
		EXPECT_EQ(c.Kind < 0 ? 0 : 1, total);
		if (c.Kind >= 0)
		{
			EXPECT_EQ(1, D3D11LiveObjects.Counts[c.Kind]);
		}
		c.Release(object);
		for (int32_t count : D3D11LiveObjects.Counts)
			EXPECT_EQ(0, count);
	}
	EXPECT_EQ(0, Device.LiveObjects);

	// Without a device nothing is made or counted.
	D3D11Platform.Device = NULL;
	// The pointer starts out as something other than NULL, so the check below proves that the
	// refused call cleared it.
	ID3D11Buffer *buffer = (ID3D11Buffer *)&bufferDesc;
	EXPECT_NE(S_OK, D3D11_Dev_CreateBuffer(&bufferDesc, NULL, &buffer));
	EXPECT_EQ(NULL, buffer);
	EXPECT_EQ(0, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);
}

TEST(D3D11Counts, DumpListsThePositiveCountsAndTheirSum)
{
	// This test has no fixture, so it clears the global counts before filling them and again at
	// the end.
	D3D11LiveObjects = D3D11LiveObjectCounts{};
	D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER] = 2;
	D3D11LiveObjects.Counts[D3D11_OBJECT_TEXTURE2D] = 1;
	// A negative count gets no line and is not taken off the sum: 2 + 1 + 4 gives 7, where
	// including it would give 6.
	D3D11LiveObjects.Counts[D3D11_OBJECT_INPUT_LAYOUT] = -1;
	D3D11LiveObjects.Counts[D3D11_OBJECT_SAMPLER_STATE] = 4;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(0, D3D11_DumpObjectCounts());
	EXPECT_EQ("Direct3D11 のオブジェクト数を出力\nID3D11Buffer : 2\nID3D11Texture2D : 1\nID3D11SamplerState : 4\n"
	          "Direct3D11 のオブジェクト合計数 : 7\n",
	          TestLog_Since(mark));
	D3D11LiveObjects = D3D11LiveObjectCounts{};
}

TEST_F(D3D11FakeTest, LoadingThreadFormsHandTheCallToTheMainThread)
{
	const D3D11_BUFFER_DESC desc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
	const DWORD mainThread = GetCurrentThreadId();

	// The flag clear: the plain call.
	ID3D11Buffer *direct = NULL;
	// With the last argument 0 the call runs at once on the calling thread.
	EXPECT_EQ(S_OK, D3D11_Dev_CreateBuffer_Async(&desc, NULL, &direct, 0));
	EXPECT_EQ(mainThread, Device.LastCreateThread);

	// Set on a loading thread: run by the main thread, counted there.
	HRESULT result = E_FAIL;
	ID3D11Buffer *queued = NULL;
	DWORD loadingThread = 0;
	// The lambda writes to local variables by reference; the checks after it can read them because
	// the call comes back once the lambda has finished.
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] {
		loadingThread = GetCurrentThreadId();
		result = D3D11_Dev_CreateBuffer_Async(&desc, NULL, &queued, 1);
		// These bytes live on the loading thread's stack, so the update has to be carried out
		// before the lambda ends.
		const uint8_t data[16] = {1, 2, 3};
		D3D11_Ctx_UpdateSubresource_Async(queued, 0, NULL, data, 0, 0, 1);
	}));
	EXPECT_NE(mainThread, loadingThread);
	EXPECT_EQ(S_OK, result);
	EXPECT_EQ(mainThread, Device.LastCreateThread);
	ASSERT_NE(nullptr, queued);
	EXPECT_EQ(3, FakeD3D11_ObjectOf(queued)->Data[2]) << "the void form ran too";
	// Two buffers are alive here, the direct one and the queued one; the release below goes
	// through the main thread too and leaves one.
	EXPECT_EQ(2, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);
	ASSERT_TRUE(TestAsync_RunOnLoadingThread([&] { D3D11_Buffer_Release_Async(queued, 1); }));
	EXPECT_EQ(1, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);

	// Set on a thread that is not a loading thread: refused, not called.
	int calls = Device.CreateCalls;
	ID3D11Buffer *refused = NULL;
	size_t mark = TestLog_Mark();
	// The thread is joined before anything is checked. The result still holds S_OK from the
	// earlier create, so the -1 must come from this call.
	std::thread([&] { result = D3D11_Dev_CreateBuffer_Async(&desc, NULL, &refused, 1); }).join();
	EXPECT_EQ(-1, result);
	EXPECT_EQ(NULL, refused);
	// The refusal comes before the device is reached, so the create count stays as it was.
	EXPECT_EQ(calls, Device.CreateCalls);
	EXPECT_EQ(1, D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER]);
	EXPECT_EQ("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n", TestLog_Since(mark));

	D3D11_Buffer_Release(direct);
}

TEST_F(D3D11FakeTest, MultisampleCountFallsToWhatColourAndDepthBothTake)
{
	const DXGI_FORMAT color = DXGI_FORMAT_R8G8B8A8_UNORM, depth = DXGI_FORMAT_D16_UNORM;
	struct Level
	{
		DXGI_FORMAT Format;
		UINT Samples;
		// The number of quality levels the device reports; valid qualities run from 0 to one less.
		// A pair of format and sample count that is not listed counts as not supported.
		UINT Levels;
	};
	struct Case
	{
		const char *Name;
		std::vector<Level> Levels;
		int Samples, Quality, Exact;
		int Result, ResultSamples, ResultQuality;
	};
	// The count goes down until both formats take it, and the quality is then limited by the
	// smaller number of levels. In "format takes only 4", the colour format lacks 8 samples, so
	// the count drops to 4, and with 8 and 4 levels the quality 9 becomes 3. With Exact set
	// nothing is lowered: the call fails, leaves the 8 samples and sets the quality to 0. When
	// nothing fits, one sample with quality 0 is still a success.
	const Case cases[] = {
		{"one sample", {}, 1, 5, 0, 0, 1, 0},
		{"format takes only 4", {{color, 4, 8}, {depth, 8, 4}, {depth, 4, 4}}, 8, 9, 0, 0, 4, 3},
		{"exact and not taken", {{color, 4, 8}, {depth, 8, 4}}, 8, 9, 1, -1, 8, 0},
		{"exact and taken", {{color, 8, 2}, {depth, 8, 4}}, 8, 0, 1, 0, 8, 0},
		{"quality within the levels", {{color, 4, 8}, {depth, 4, 8}}, 4, 2, 0, 0, 4, 2},
		// The depth buffer lowers the count: the quality follows the colour
		// levels of the lower count, not those of the higher one.
		{"depth lowers the count", {{color, 8, 16}, {color, 4, 2}, {depth, 4, 8}}, 8, 15, 0, 0, 4, 1},
		{"nothing taken", {}, 8, 3, 0, 0, 1, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		// The cases share the fixture's device, so levels left from the case before would add
		// support that this one does not list.
		Device.QualityLevels.clear();
		for (const Level &level : c.Levels)
			Device.QualityLevels[{level.Format, level.Samples}] = level.Levels;
		// The count and the quality go in as wishes and come out as what is possible, so copies
		// are passed and the table stays as it is.
		int samples = c.Samples, quality = c.Quality;
		EXPECT_EQ(c.Result, D3D11_Dev_CheckMultisampleParams(color, &samples, &quality, c.Exact));
		EXPECT_EQ(c.ResultSamples, samples);
		EXPECT_EQ(c.ResultQuality, quality);
	}

	// The loading-thread form answers the same.
	Device.QualityLevels = {{{color, 2}, 1}, {{depth, 2}, 1}};
	// The result starts at 1, which no case above returns, so a 0 shows that the loading thread
	// delivered an answer. Four samples fall to 2, and the single level there leaves just quality
	// 0.
	int samples = 4, quality = 3, result = 1;
	ASSERT_TRUE(
	    TestAsync_RunOnLoadingThread([&] { result = D3D11_Dev_CheckMultisampleParams_Async(color, &samples, &quality, 0, 1); }));
	EXPECT_EQ(0, result);
	EXPECT_EQ(2, samples);
	EXPECT_EQ(0, quality);
}
