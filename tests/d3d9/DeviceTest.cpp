// Device set-up on fakes: the retries over colour depth, size and vertex
// processing, the Ex device, the presentation parameters, the multisample
// check, the format table with its log, the capability words and the
// back-buffer read-back timing.

#include "D3D9TestUtil.h"

#include "ZqWindow.h"

namespace
{

// Each test sets the fakes first, then runs StartDevice and reads what it left behind: the
// recorded creation attempts and device calls, the global graphics state and the log text written
// since a mark.
class D3D9DeviceSetup : public D3D9FakeTest
{
protected:
	void SetUp() override
	{
		// The plain object is chosen after the base set-up; the tests of the Ex path set
		// HasCreate9Ex back to 1 themselves before they call StartDevice.
		D3D9FakeTest::SetUp();
		System.HasCreate9Ex = 0;
	}

	// A plain substring search: it checks neither where the text stands nor how often. The newline
	// at the end of most expected texts pins the end of the log line, so a longer line that merely
	// starts alike does not match.
	static bool LogHas(const std::string &log, const std::string &line)
	{
		return log.find(line) != std::string::npos;
	}

	// Takes these formats away from one use.
	void Refuse(DWORD usage, const std::vector<D3DFORMAT> &formats)
	{
		// The lists are keyed by usage, so a format taken from textures (usage 0) can still be a
		// render target. The removal outlasts StartDevice, so a test with several rows has to
		// refill the lists before each one.
		for (D3DFORMAT format : formats)
			Direct3D.Formats[usage].erase(format);
	}
};

// The ladder has four rungs of two attempts each: the first try at 320 x 240, the same size at 32
// bits, 800 x 600 and 1024 x 768. Four queued failures use up the first two rungs, so the fifth
// attempt succeeds with hardware processing at 800 x 600; eight failures use up all of them and
// give -1.
TEST_F(D3D9DeviceSetup, FailedCreationsRetryAt32BitsThen800x600Then1024x768)
{
	const HRESULT F = D3DERR_NOTAVAILABLE;
	struct Case
	{
		const char *Name;
		// Used up in order, one per attempt. An attempt beyond the end of the list succeeds, so
		// {F, F} makes the third one work.
		std::vector<HRESULT> Results; // per attempt: hardware, then software
		int Result;
		int Width, Height;
		int Attempts;
		// The mode line reports a device made on a retry rung. It is missing when the first rung
		// worked, whether by hardware or software, and also when the last rung failed.
		bool ModeLogged;
	};
	const Case cases[] = {
		{"at once", {}, 0, 320, 240, 1, false},
		{"software processing", {F}, 0, 320, 240, 2, false},
		{"at 32 bits", {F, F}, 0, 320, 240, 3, true},
		{"at 800 x 600", {F, F, F, F}, 0, 800, 600, 5, true},
		{"at 1024 x 768", {F, F, F, F, F, F}, 0, 1024, 768, 7, true},
		{"never", {F, F, F, F, F, F, F, F}, -1, 1024, 768, 8, false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		// A retry changes the main size, so each row has to start from 320 x 240 again; otherwise
		// the row after 800 x 600 would begin at that size.
		Screen.Restore();
		Direct3D.Attempts.clear();
		Direct3D.CreateResults = c.Results;
		size_t mark = TestLog_Mark();
		ASSERT_EQ(c.Result, StartDevice());
		std::string log = TestLog_Since(mark);
		// The size is not rolled back on failure: after eight failed attempts the main size is
		// still the last one tried, 1024 x 768.
		EXPECT_EQ(c.Width, GraphicsSystem.MainWidth);
		EXPECT_EQ(c.Height, GraphicsSystem.MainHeight);
		ASSERT_EQ((size_t)c.Attempts, Direct3D.Attempts.size());
		const FakeD3D9CreateAttempt &last = Direct3D.Attempts.back();
		EXPECT_EQ((UINT)c.Width, last.Params.BackBufferWidth);
		EXPECT_EQ((UINT)c.Height, last.Params.BackBufferHeight);
		// Hardware (mixed) processing first, software after it failed.
		for (size_t n = 0; n < Direct3D.Attempts.size(); n++)
			EXPECT_EQ(n % 2 == 0 ? (DWORD)D3DCREATE_MIXED_VERTEXPROCESSING : (DWORD)D3DCREATE_SOFTWARE_VERTEXPROCESSING,
			          Direct3D.Attempts[n].Behaviour & 0xF0);
		std::string mode = "画面モードを " + std::to_string(c.Width) + " x " + std::to_string(c.Height) +
		                   " 32bit に変更して Direct3DDevice9 を作成しました\n";
		EXPECT_EQ(c.ModeLogged, LogHas(log, mode)) << log;
		// Hardware attempts have odd numbers, counted from one, so the parity of the attempt count
		// tells which kind succeeded: 5 attempts end with hardware processing, 2 with software.
		const char *outcome = c.Result < 0                            ? "Direct3DDevice9 の作成に失敗しました\n"
		                      : Direct3D.Attempts.size() % 2 == 1 ? "ハードウエア頂点演算を使用します\n"
		                                                          : "ソフトウエア頂点演算を使用します\n";
		EXPECT_TRUE(LogHas(log, outcome)) << log;
		D3D9Test_EndBackEnd();
	}
}

TEST_F(D3D9DeviceSetup, AFailedExDeviceRefusesExForTheNextObject)
{
	System.HasCreate9Ex = 1;
	// Only two failures are queued, so a third attempt would succeed. The result -2 after exactly
	// two attempts therefore shows that the Ex path gives up after hardware and software, without
	// walking through the other sizes.
	Direct3D.CreateResults = {E_FAIL, E_FAIL};
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-2, StartDevice());
	std::string log = TestLog_Since(mark);
	EXPECT_TRUE(LogHas(log, "IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex の作成に失敗しました\n"));
	EXPECT_EQ(1, D3D9Platform.ExRefused);
	EXPECT_EQ(2u, Direct3D.Attempts.size());
	EXPECT_EQ(1, Direct3D.Attempts[0].Ex);

	// The start-up's next round: a plain object and a plain device.
	ASSERT_EQ(0, D3D9_Direct3D9_Create());
	// HasCreate9Ex is still 1 at this point, so it is the refusal noted by the failed round that
	// leads to the plain object.
	EXPECT_EQ(0, D3D9_Direct3D9Ex_IsCreated());
	ASSERT_EQ(0, D3D9_SetupDevice());
	EXPECT_EQ(0, Direct3D.Attempts.back().Ex);
	// The frame latency belongs to the Ex interface. The count covers both rounds, so neither the
	// failed Ex device nor the plain one may have asked for it.
	EXPECT_EQ(0u, Device.CountOf("SetMaximumFrameLatency"));
}

TEST_F(D3D9DeviceSetup, AnExDeviceKeepsOneFrameQueued)
{
	System.HasCreate9Ex = 1;
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	// Both texts are matched as one string because the opening part ends without a newline and the
	// outcome is written on the same line.
	EXPECT_TRUE(LogHas(TestLog_Since(mark), "IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します\n"));
	EXPECT_EQ(1, Direct3D.Attempts[0].Ex);
	// Direct3D 9Ex takes a full-screen mode only for a full-screen device; a windowed one has to
	// be created without it.
	EXPECT_EQ(0, Direct3D.Attempts[0].HasFullScreenMode);
	ASSERT_EQ(1u, Device.CountOf("SetMaximumFrameLatency"));
	EXPECT_EQ(1u, Device.CallsOf("SetMaximumFrameLatency")[0].Values[0]);
	EXPECT_EQ(&Device, D3D9Platform.DeviceEx);
}

TEST_F(D3D9DeviceSetup, WindowedPresentationFollowsTheDesktopAndTheSettings)
{
	struct Case
	{
		const char *Name;
		D3DFORMAT Desktop;
		int NoVSync, ForceSoftware, MultiThreaded, KeepFpu;
		DWORD HalVs, HalPs;
		int Bits;
		DWORD Behaviour;
		UINT Interval;
	};
	// The third row pairs vertex shader 3.0 with pixel shader 1.4. Hardware processing needs both
	// at 2.0 or above, so the weak pixel shader alone moves the device to software vertex
	// processing.
	const DWORD Vs3 = D3DVS_VERSION(3, 0), Ps3 = D3DPS_VERSION(3, 0), Ps14 = D3DPS_VERSION(1, 4);
	const Case cases[] = {
		{"32-bit desktop", D3DFMT_X8R8G8B8, 0, 0, 0, 0, Vs3, Ps3, 32, D3DCREATE_MIXED_VERTEXPROCESSING,
		 D3DPRESENT_INTERVAL_ONE},
		{"16-bit desktop, no vertical sync", D3DFMT_R5G6B5, 1, 0, 0, 0, Vs3, Ps3, 16,
		 D3DCREATE_MIXED_VERTEXPROCESSING, D3DPRESENT_INTERVAL_IMMEDIATE},
		{"adapter below shader model 2", D3DFMT_X8R8G8B8, 0, 0, 0, 0, Vs3, Ps14, 32,
		 D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DPRESENT_INTERVAL_ONE},
		{"forced software processing, multithreaded, FPU kept", D3DFMT_X8R8G8B8, 0, 1, 1, 1, Vs3, Ps3, 32,
		 D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
		 D3DPRESENT_INTERVAL_ONE},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		Screen.Restore();
		Direct3D.Attempts.clear();
		Direct3D.DisplayMode.Format = c.Desktop;
		// The fake back buffer has a description of its own, which does not follow the display
		// mode, so the two are set together.
		Device.BackBuffer.Desc.Format = c.Desktop;
		Direct3D.HalCaps.VertexShaderVersion = c.HalVs;
		Direct3D.HalCaps.PixelShaderVersion = c.HalPs;
		GraphicsSystem.NoWaitForVSync = c.NoVSync;
		GraphicsSystem.ForceSoftwareVertexProcessing = c.ForceSoftware;
		GraphicsSystem.MultiThreadedDevice = c.MultiThreaded;
		GraphicsSystem.KeepFpuPrecision = c.KeepFpu;
		size_t mark = TestLog_Mark();
		ASSERT_EQ(0, StartDevice());
		ASSERT_EQ(1u, Direct3D.Attempts.size());
		const FakeD3D9CreateAttempt &a = Direct3D.Attempts[0];
		EXPECT_EQ(c.Behaviour, a.Behaviour);
		EXPECT_EQ(D3DDEVTYPE_HAL, a.Type);
		EXPECT_EQ(0u, a.Adapter);
		EXPECT_EQ(Window_GetMainHandle(), a.Focus);
		const D3DPRESENT_PARAMETERS &p = a.Params;
		EXPECT_EQ(c.Desktop, p.BackBufferFormat);
		EXPECT_EQ(TRUE, p.Windowed);
		EXPECT_EQ(D3DSWAPEFFECT_COPY, p.SwapEffect);
		EXPECT_EQ(320u, p.BackBufferWidth);
		EXPECT_EQ(240u, p.BackBufferHeight);
		EXPECT_EQ(1u, p.BackBufferCount);
		EXPECT_EQ(D3DMULTISAMPLE_NONE, p.MultiSampleType);
		EXPECT_EQ(FALSE, p.EnableAutoDepthStencil);
		EXPECT_EQ((DWORD)D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, p.Flags);
		EXPECT_EQ(c.Interval, p.PresentationInterval);
		EXPECT_EQ(Window_GetPresentTarget(), p.hDeviceWindow);
		EXPECT_EQ(c.Bits, GraphicsSystem.ScreenColorBits);
		// Shader models count only without forced software processing.
		EXPECT_EQ(c.ForceSoftware ? 0 : 1, D3D9Device.VertexShader30);
		// These flags follow the caps of the created device, which stay the same in all rows, and
		// not HalCaps. That is why the row with pixel shader 1.4 in HalCaps still expects 1 here,
		// although its device uses software vertex processing.
		EXPECT_EQ(c.ForceSoftware ? 0 : 1, D3D9Device.PixelShader20);
		std::string log = TestLog_Since(mark);
		EXPECT_TRUE(LogHas(log, c.Behaviour & D3DCREATE_MIXED_VERTEXPROCESSING
		                            ? "エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n"
		                            : "エミュレーション頂点シェーダーバージョンコード：300\n"))
			<< log;
		D3D9Test_EndBackEnd();
	}
	// The last row leaves both switches at 1, so they are put back by hand.
	GraphicsSystem.MultiThreadedDevice = 0;
	GraphicsSystem.KeepFpuPrecision = 0;
}

TEST_F(D3D9DeviceSetup, TheNewDeviceIsClearedAndPresentedThreeTimes)
{
	GraphicsSystem.BackgroundAlpha = 0x80, GraphicsSystem.BackgroundRed = 0x11;
	GraphicsSystem.BackgroundGreen = 0x22, GraphicsSystem.BackgroundBlue = 0x33;
	ASSERT_EQ(0, StartDevice());
	// The colour has been used by the time StartDevice returns, so the globals can go back to zero
	// before the checks; a failing check then leaves no colour behind.
	GraphicsSystem.BackgroundAlpha = GraphicsSystem.BackgroundRed = 0;
	GraphicsSystem.BackgroundGreen = GraphicsSystem.BackgroundBlue = 0;
	std::vector<std::string> sequence;
	// Only the calls whose order matters are kept, and of the render states only the depth switch.
	// Depth testing is set before the first clear, then come three pairs of clear and present, and
	// a last clear leaves the new back buffer filled before the swap chain is fetched.
	for (const FakeD3D9Call &call : Device.Calls)
		if (call.Method == "Clear" || call.Method == "Present" || call.Method == "GetSwapChain" ||
		    (call.Method == "SetRenderState" && call.Values[0] == D3DRS_ZENABLE))
			sequence.push_back(call.Method);
	EXPECT_EQ(std::vector<std::string>({"SetRenderState", "Clear", "Present", "Clear", "Present", "Clear", "Present",
	                                    "Clear", "GetSwapChain"}),
	          sequence);
	FakeD3D9Call clear = Device.CallsOf("Clear")[0];
	// Only the colour target is cleared. The device is made without an automatic depth buffer, and
	// Direct3D 9 fails a depth clear when none is bound.
	EXPECT_EQ((uint64_t)D3DCLEAR_TARGET, clear.Values[1]);
	EXPECT_EQ(0x80112233u, clear.Values[2]);
	// Each of Present's two rectangles takes five places in the record, a flag and four
	// coordinates, so the window is value 10.
	EXPECT_EQ((uint64_t)(uintptr_t)Window_GetPresentTarget(), Device.CallsOf("Present")[0].Values[10]);
	EXPECT_STREQ("DirectX 9", GraphicsSystem.ApiName);
	EXPECT_EQ(&Device.SwapChain, D3D9Platform.SwapChain);
	EXPECT_EQ(&Device.BackBuffer, D3D9Device.BackBuffer);
}

TEST_F(D3D9DeviceSetup, MultiSamplingIsLoweredToWhatTheAdapterTakesAndKeepsTheBackBufferUnlocked)
{
	GraphicsSystem.MultiSampleCount = 4;
	GraphicsSystem.MultiSampleQuality = 3;
	// The keys are format and sample count, the values the number of quality levels. Four samples
	// are not listed, so the count drops to 2. There the colour format has 2 levels and the depth
	// format 4; the smaller number wins, and as qualities count from zero, the wanted 3 becomes 1.
	Direct3D.MultiSampleLevels = {{{D3DFMT_X8R8G8B8, 2}, 2}, {{D3DFMT_D16, 2}, 4}};
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	const D3DPRESENT_PARAMETERS &p = Direct3D.Attempts[0].Params;
	EXPECT_EQ(D3DMULTISAMPLE_2_SAMPLES, p.MultiSampleType);
	EXPECT_EQ(1u, p.MultiSampleQuality);
	// Direct3D 9 allows multisampling only with the discard swap effect and without a lockable
	// back buffer, so both settings differ from the plain windowed case.
	EXPECT_EQ(D3DSWAPEFFECT_DISCARD, p.SwapEffect);
	EXPECT_EQ(0u, p.Flags);
	EXPECT_EQ(2, GraphicsSystem.MultiSampleCount);
	EXPECT_EQ(1, GraphicsSystem.MultiSampleQuality);
	EXPECT_TRUE(LogHas(TestLog_Since(mark), "フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n"));
	EXPECT_EQ(0u, Device.CountOf("CreateOffscreenPlainSurface")) << "no timing";
	EXPECT_EQ(0, D3D9Device.LockBackBufferDirect);
	D3D9Test_EndBackEnd();

	// Without shader model 2 there is no full-scene antialiasing at all.
	GraphicsSystem.MultiSampleCount = 4;
	// The wanted count was set again just before, because the first start lowered it to 2. This
	// time it must end at 0 in the global state too, not only in the presentation parameters.
	Direct3D.HalCaps.PixelShaderVersion = D3DPS_VERSION(1, 4);
	ASSERT_EQ(0, StartDevice());
	EXPECT_EQ(D3DMULTISAMPLE_NONE, Direct3D.Attempts.back().Params.MultiSampleType);
	EXPECT_EQ(0, GraphicsSystem.MultiSampleCount);
}

TEST_F(D3D9DeviceSetup, TheFormatTableTakesTheFirstSupportedCandidate)
{
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	std::string log = TestLog_Since(mark);
	const D3DFORMAT *f = D3D9Formats.Formats;
	// Pairs of table entry and chosen format on a 32-bit desktop with the fake's full format
	// lists. Entry 19 is expected to be zero, the mark of a row that found no format.
	const std::pair<int, D3DFORMAT> expected[] = {
		{0, D3DFMT_X8R8G8B8}, {1, D3DFMT_X8R8G8B8}, {2, D3DFMT_A8R8G8B8}, {4, D3DFMT_A8R8G8B8},
		{6, D3DFMT_R5G6B5},   {7, D3DFMT_X8R8G8B8}, {8, D3DFMT_A4R4G4B4}, {9, D3DFMT_A8R8G8B8},
		{10, D3DFMT_A1R5G5B5}, {11, D3DFMT_A8R8G8B8}, {12, D3DFMT_DXT1},  {16, D3DFMT_DXT5},
		{17, D3DFMT_A8R8G8B8}, {18, D3DFMT_A8R8G8B8}, {19, (D3DFORMAT)0}, {24, D3DFMT_A16B16G16R16},
		{26, D3DFMT_A32B32G32R32F}, {27, D3DFMT_A8R8G8B8}, {29, D3DFMT_R16F}, {31, D3DFMT_A8R8G8B8},
		{34, D3DFMT_G32R32F}, {35, D3DFMT_X1R5G5B5}, {36, D3DFMT_X8R8G8B8}, {37, D3DFMT_A8R8G8B8},
		{41, D3DFMT_L8},      {42, D3DFMT_L16},     {45, D3DFMT_A8L8},    {48, D3DFMT_G32R32F},
		{ZQ_D3D9_FORMAT_SCREEN_TARGET, D3DFMT_X8R8G8B8}, {ZQ_D3D9_FORMAT_MASK, D3DFMT_A8R8G8B8},
		{ZQ_D3D9_FORMAT_DEPTH16, D3DFMT_D16}, {ZQ_D3D9_FORMAT_DEPTH24, D3DFMT_D24X8},
		{ZQ_D3D9_FORMAT_DEPTH32, D3DFMT_D32},
	};
	for (const auto &e : expected)
		EXPECT_EQ(e.second, f[e.first]) << "entry " << e.first;
	for (const char *line :
	     {"画面のフォーマットは D3DFMT_X8R8G8B8 です\n", "16bit カラーフォーマットは D3DFMT_R5G6B5 です\n",
	      "ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です\n", "描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です\n",
	      "32bit Zバッファフォーマットは D3DFMT_D32 です\n",
	      "A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
	      "最大テクスチャサイズ　幅:8192 高さ:8192\n", "テクスチャステージテンポラリレジスタ：使用可\n",
	      "減算合成のハードウェア対応：ネイティブ\n", "ピクセルシェーダーバージョンコード：300\n"})
		EXPECT_TRUE(LogHas(log, line)) << line;
}

TEST_F(D3D9DeviceSetup, MissingFormatsFallBackOrFailTheSetUp)
{
	struct Case
	{
		const char *Name;
		// Zero asks for a plain texture format; the other values are the usage flags under which
		// the format is looked up.
		DWORD Usage;
		std::vector<D3DFORMAT> Refused;
		int Result;
		int Entry;
		D3DFORMAT Format;
		const char *Line;
	};
	// A row refuses as many formats as it takes to reach the outcome it wants. For 16-bit alpha,
	// A4R4G4B4 and A8R8G8B8 both have to go before the set-up fails with -1; without DXT5 alone
	// the entry falls back to A8R8G8B8 and the set-up goes on.
	const Case cases[] = {
		{"no DXT5", 0, {D3DFMT_DXT5}, 0, 16, D3DFMT_A8R8G8B8, "ＤＸＴ５テクスチャフォーマットは使えません\n"},
		{"no X8R8G8B8 texture", 0, {D3DFMT_X8R8G8B8}, 0, 7, D3DFMT_R5G6B5, "32bit カラーフォーマットは D3DFMT_R5G6B5 です\n"},
		{"no 16-bit integer channels", 0, {D3DFMT_A16B16G16R16}, 0, 24, (D3DFORMAT)0,
		 "使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n"},
		{"no 16-bit alpha format", 0, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, -1, 8, (D3DFORMAT)0,
		 "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
		{"no 8-bit target luminance", D3DUSAGE_RENDERTARGET, {D3DFMT_L8}, 0, 41, D3DFMT_A8L8,
		 "描画用１チャンネル整数 8 ビット型カラーフォーマットは D3DFMT_A8L8 です\n"},
		{"no 24-bit depth", D3DUSAGE_DEPTHSTENCIL, {D3DFMT_D24X8, D3DFMT_D32}, 0, ZQ_D3D9_FORMAT_DEPTH24, D3DFMT_D16,
		 "24bit Zバッファフォーマットは D3DFMT_D16 です\n"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		// The lists are refilled first, so that a row sees only its own refusals and not those of
		// the rows before it.
		Direct3D.SupportEveryFormat();
		Refuse(c.Usage, c.Refused);
		size_t mark = TestLog_Mark();
		EXPECT_EQ(c.Result, StartDevice());
		std::string log = TestLog_Since(mark);
		EXPECT_EQ(c.Format, D3D9Formats.Formats[c.Entry]);
		EXPECT_TRUE(LogHas(log, c.Line)) << log;
		// A missing required format ends the set-up right after its line.
		if (c.Result < 0)
		{
			// The line has to be the last text in the log: its position plus its length equals the
			// log's size only if nothing was written after it.
			EXPECT_EQ(log.size(), log.find(c.Line) + strlen(c.Line));
		}
		D3D9Test_EndBackEnd();
	}
}

TEST_F(D3D9DeviceSetup, A32BitDepthRowWithoutCandidatesHoldsNothingFromAnEarlierDevice)
{
	ASSERT_EQ(0, StartDevice());
	EXPECT_EQ(D3DFMT_D32, D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH32]);
	D3D9Test_EndBackEnd();
	// The table outlives the device, so the second start has to write zero over the D3DFMT_D32
	// left by the first. The set-up still succeeds, since a 32-bit depth format is not required.
	Direct3D.Formats[D3DUSAGE_DEPTHSTENCIL].clear();
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	EXPECT_EQ((D3DFORMAT)0, D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH32]);
	EXPECT_TRUE(LogHas(TestLog_Since(mark), "使用できる 32bit Zバッファフォーマットがありませんでした\n"));
	// The other rows end with 16 bits, taken without asking.
	EXPECT_EQ(D3DFMT_D16, D3D9Formats.Formats[ZQ_D3D9_FORMAT_DEPTH24]);
}

TEST_F(D3D9DeviceSetup, A16BitDesktopTakesThe16BitEntries)
{
	Direct3D.DisplayMode.Format = D3DFMT_R5G6B5;
	// With a 16-bit desktop the screen-dependent entries change along: entry 2 goes from A8R8G8B8
	// to A4R4G4B4, and the mask from A8R8G8B8 to A1R5G5B5.
	Device.BackBuffer.Desc.Format = D3DFMT_R5G6B5;
	ASSERT_EQ(0, StartDevice());
	const D3DFORMAT *f = D3D9Formats.Formats;
	EXPECT_EQ(16, GraphicsSystem.ScreenColorBits);
	EXPECT_EQ(D3DFMT_R5G6B5, f[0]);
	EXPECT_EQ(D3DFMT_A4R4G4B4, f[2]);
	EXPECT_EQ(D3DFMT_A1R5G5B5, f[5]);
	EXPECT_EQ(D3DFMT_R5G6B5, f[35]) << "the desktop's own 16-bit format first";
	EXPECT_EQ(D3DFMT_R5G6B5, f[ZQ_D3D9_FORMAT_SCREEN_TARGET]);
	EXPECT_EQ(D3DFMT_A1R5G5B5, f[ZQ_D3D9_FORMAT_MASK]);
}

TEST_F(D3D9DeviceSetup, CapabilityWordsComeFromTheDeviceCaps)
{
	D3DCAPS9 &caps = Device.Caps;
	// A width reported as 0 is replaced by 256, in the stored caps as well as in the global state.
	// The largest texture size is the smaller side, so 256 and 2048 give 256.
	caps.MaxTextureWidth = 0;
	caps.MaxTextureHeight = 2048;
	// More than the eight targets that can be used; the count is cut to 8.
	caps.NumSimultaneousRTs = 12;
	caps.TextureCaps = D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
	// This replaces the whole word, so the bits for blend operations and for the temporary stage
	// register are gone. Subtraction is therefore emulated and StageTempRegister is 0, while
	// separate alpha blending stays available.
	caps.PrimitiveMiscCaps = D3DPMISCCAPS_SEPARATEALPHABLEND;
	caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
	caps.MaxPrimitiveCount = 1000;
	caps.MaxVertexIndex = 2000;
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	const GraphicsSystemState &g = GraphicsSystem;
	EXPECT_EQ(256u, D3D9Device.Caps.MaxTextureWidth);
	EXPECT_EQ(256, g.TextureMaxWidth);
	EXPECT_EQ(2048, g.TextureMaxHeight);
	EXPECT_EQ(256, g.TextureMaxSize);
	EXPECT_EQ(8, g.RenderTargetCount);
	EXPECT_EQ(1, g.TexturePow2);
	EXPECT_EQ(0, g.TextureSquareOnly);
	EXPECT_EQ(1, g.TextureNonPow2Conditional);
	EXPECT_EQ(0, g.NativeSubtract);
	EXPECT_EQ(1, g.SeparateAlphaBlend);
	EXPECT_EQ(1000, g.MaxPrimitiveCount);
	EXPECT_EQ(2000, g.MaxVertexIndex);
	EXPECT_EQ(0, g.NoHalfPixelOffset);
	EXPECT_EQ(1, g.VertexColorBgra);
	EXPECT_EQ(1, g.YuvSurfaceCapable);
	EXPECT_EQ(8, D3D9Device.TextureStageCount);
	EXPECT_EQ(0, D3D9Device.StageTempRegister);
	// Vertex 3.0 with pixel 2.0 is no 3.0 pair.
	EXPECT_EQ(1, D3D9Device.VertexShader20);
	EXPECT_EQ(1, D3D9Device.PixelShader20);
	EXPECT_EQ(0, D3D9Device.VertexShader30);
	EXPECT_EQ(0, D3D9Device.PixelShader30);
	// The vertex-colour sources are sent by the first draw, whatever they are.
	EXPECT_EQ(255, D3D9State.DiffuseFromVertex);
	EXPECT_EQ(255, D3D9State.SpecularFromVertex);
	std::string log = TestLog_Since(mark);
	EXPECT_TRUE(LogHas(log, "Driver:fake.dll  Description:Fake Direct3D 9 adapter\n"));
	EXPECT_STREQ(L"Fake Direct3D 9 adapter", D3D9Device.Description);
	EXPECT_STREQ(L"fake.dll", D3D9Device.DriverName);
	EXPECT_TRUE(LogHas(log, "同時にレンダリングできるバッファの数:8\n"));
	EXPECT_TRUE(LogHas(log, "減算合成のハードウェア対応：エミュレート\n"));
}

TEST_F(D3D9DeviceSetup, UsableShaderVersionComesFromTheAdaptersHalCaps)
{
	EXPECT_EQ(0, D3D9_Hardware_GetUsableShaderVersion()) << "no Direct3D object";
	ASSERT_EQ(0, D3D9_LoadLibrary());
	ASSERT_EQ(0, D3D9_Direct3D9_Create());
	struct Case
	{
		DWORD Vs, Ps;
		int Force;
		int Version;
	};
	// The lower of the two shader versions decides: 3.0 with 2.0 gives 200. A pair with one half
	// below 2.0 gives 0, and so does forced software processing, even with two 3.0 shaders.
	const Case cases[] = {
		{D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 0, 300},
		{D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), 0, 200},
		{D3DVS_VERSION(2, 0), D3DPS_VERSION(1, 4), 0, 0},
		{D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 1, 0},
	};
	for (const Case &c : cases)
	{
		Direct3D.HalCaps.VertexShaderVersion = c.Vs;
		Direct3D.HalCaps.PixelShaderVersion = c.Ps;
		GraphicsSystem.ForceSoftwareVertexProcessing = c.Force;
		EXPECT_EQ(c.Version, D3D9_Hardware_GetUsableShaderVersion()) << std::hex << c.Vs << " " << c.Ps;
	}
}

TEST_F(D3D9DeviceSetup, ReadBackTimingLocksItsCopyForWritingAndFitsTheScreen)
{
	// On a 200 x 150 screen the timed area is a square of 128, the largest power of two that fits
	// into the height.
	Screen_SetMainSize(200, 150);
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	std::string log = TestLog_Since(mark);
	// Three passes: each a system-memory destination and, for the second
	// way, a render target and another system-memory surface.
	std::vector<FakeD3D9Call> surfaces = Device.CallsOf("CreateOffscreenPlainSurface");
	// Two system-memory surfaces in each of three passes.
	ASSERT_EQ(6u, surfaces.size());
	EXPECT_EQ(std::vector<uint64_t>({128, 128, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM}), surfaces[0].Values);
	EXPECT_EQ(3u, Device.CountOf("CreateRenderTarget"));
	EXPECT_EQ(3u, Device.CountOf("GetRenderTargetData"));
	// The destination is locked whole for writing; the back buffer and
	// the read-back surface for reading.
	std::vector<FakeD3D9Call> locks = Device.CallsOf("LockRect");
	// Three locks in each pass, in the order destination, back buffer, read-back surface; hence
	// the remainder by three in the loop.
	ASSERT_EQ(9u, locks.size());
	for (size_t n = 0; n < locks.size(); n++)
		EXPECT_EQ(n % 3 == 0 ? 0u : (uint64_t)D3DLOCK_READONLY, locks[n].Values[1]) << "lock " << n;
	EXPECT_EQ((uint64_t)(uintptr_t)&Device.BackBuffer, locks[1].Values[0]);
	// Values 0 and 1 are the surface and the flags; what follows is the mark that a rectangle was
	// given, then its four edges.
	EXPECT_EQ(std::vector<uint64_t>({1, 0, 0, 128, 128}),
	          std::vector<uint64_t>(locks[1].Values.begin() + 2, locks[1].Values.end()));
	EXPECT_TRUE(LogHas(log, "バックバッファロック転送の時間:"));
	// Which way is faster depends on the machine running the test, so either result is accepted as
	// long as the log agrees with the flag.
	EXPECT_TRUE(LogHas(log, D3D9Device.LockBackBufferDirect ? "バックバッファロックを使用します\n"
	                                                        : "バックバッファロックを使用しません\n"));
	D3D9Test_EndBackEnd();

	// A back buffer that cannot be locked leaves the copy.
	Device.Calls.clear();
	// Only locks of the back buffer fail. The other surfaces can still be locked, so the set-up
	// succeeds and falls back to the copy.
	Device.FailIf = [this](const FakeD3D9Call &call) {
		return call.Method == "LockRect" && call.Values[0] == (uint64_t)(uintptr_t)&Device.BackBuffer;
	};
	mark = TestLog_Mark();
	ASSERT_EQ(0, StartDevice());
	EXPECT_TRUE(LogHas(TestLog_Since(mark), "バックバッファはロックできません\n"));
	EXPECT_EQ(0, D3D9Device.LockBackBufferDirect);
}

// These are plain table lookups, so no fixture and no device are needed.
TEST(D3D9Formats, PixelLayoutsOfTheDirect3DFormats)
{
	struct Case
	{
		D3DFORMAT Format;
		int Bytes;
		// Colour formats are described by masks and leave the three channel fields at zero; the
		// channel formats do the reverse. A16B16G16R16F, for example, has no masks but 4 channels
		// of 16 bits, which makes its 8 bytes.
		uint32_t R, G, B, A;
		int Channels, Bits, Float;
	};
	const Case cases[] = {
		{D3DFMT_A8R8G8B8, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
		{D3DFMT_R5G6B5, 2, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
		{D3DFMT_A4R4G4B4, 2, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
		{D3DFMT_R3G3B2, 1, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
		{D3DFMT_A2B10G10R10, 4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
		{D3DFMT_R8G8B8, 3, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
		{D3DFMT_A16B16G16R16F, 8, 0, 0, 0, 0, 4, 16, 1},
		{D3DFMT_R32F, 4, 0, 0, 0, 0, 1, 32, 1},
		{D3DFMT_V8U8, 2, 0, 0, 0, 0, 2, 8, 0},
		{D3DFMT_G16R16, 4, 0, 0, 0, 0, 2, 16, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Format);
		const ColorData *color = D3D9_GetFormatColorData(c.Format);
		ASSERT_NE(nullptr, color);
		EXPECT_EQ(c.Bytes, color->BytesPerPixel);
		EXPECT_EQ(c.R, color->RMask);
		EXPECT_EQ(c.G, color->GMask);
		EXPECT_EQ(c.B, color->BMask);
		EXPECT_EQ(c.A, color->AMask);
		EXPECT_EQ(c.Channels, color->ChannelCount);
		EXPECT_EQ(c.Bits, color->BitsPerChannel);
		EXPECT_EQ(c.Float, color->FloatFlag);
	}
	// Equal pointers: both formats have two channels of 8 bits and share one entry, so the entry
	// alone cannot tell which of them was asked for.
	EXPECT_EQ(D3D9_GetFormatColorData(D3DFMT_A8L8), D3D9_GetFormatColorData(D3DFMT_V8U8));
	// Compressed and depth formats have no layout by pixel, so a caller has to be ready for a null
	// result.
	EXPECT_EQ(nullptr, D3D9_GetFormatColorData(D3DFMT_DXT1));
	EXPECT_EQ(nullptr, D3D9_GetFormatColorData(D3DFMT_D16));
}

} // namespace
