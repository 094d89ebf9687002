// Device set-up on fakes: the adapter report, the set-up and its failure,
// the capability words, the format table with its probe chains and log
// lines, a present whose resize of the window's buffers fails, the depth
// buffer, the toon volume texture and the re-creation of handle-owned
// objects.

#include "D3D11TestUtil.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqHandle.h"
#include "ZqMemory.h"
#include "ZqStandIn.h"

#include <algorithm>
#include <set>

#include <string.h>

namespace
{

// With a length of -1, WideCharToMultiByte counts the closing zero too, so one byte is cut off the
// result. A failed call returns 0 and gives an empty string.
std::string Utf8(const wchar_t *text)
{
	char buffer[512];
	int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), NULL, NULL);
	return std::string(buffer, length > 0 ? (size_t)length - 1 : 0);
}

// Support for sampling alone: a format with only this can fill a texture entry, but not one that
// is drawn to.
const UINT Texture = D3D11_FORMAT_SUPPORT_TEXTURE2D;
const UINT Target = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;

} // namespace

TEST_F(D3D11FakeTest, FormatTableTakesTheFirstSupportedFormatOfEachChain)
{
	// Puts the screen depth back at the end of the test, since the fixture resets the back end but
	// not the graphics core.
	SavedGraphicsState saved;
	GraphicsSystem.ScreenColorBits = 32;
	Device.SupportEveryFormat();
	struct Row
	{
		int Index;
		DXGI_FORMAT Format;
		std::string Line;
	};
	const std::string found = " です\n";
	// The rows stand in the order in which the probe logs, as the expected log is joined from them
	// below. DXT2 and DXT4 are reported as unusable even with every format supported, and their
	// entries hold R8G8B8A8 instead.
	const Row rows[] = {
		{6, DXGI_FORMAT_B5G6R5_UNORM, "16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM" + found},
		{7, DXGI_FORMAT_B8G8R8X8_UNORM, "32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM" + found},
		{8, DXGI_FORMAT_B4G4R4A4_UNORM, "アルファ付き 16bit カラーフォーマットは DXGI_FORMAT_B4G4R4A4_UNORM" + found},
		{9, DXGI_FORMAT_R8G8B8A8_UNORM, "アルファ付き 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM" + found},
		{10, DXGI_FORMAT_B5G5R5A1_UNORM, "アルファテスト用 16bit カラーフォーマットは DXGI_FORMAT_B5G5R5A1_UNORM" + found},
		{11, DXGI_FORMAT_R8G8B8A8_UNORM, "アルファテスト用 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM" + found},
		{12, DXGI_FORMAT_BC1_UNORM, "ＤＸＴ１テクスチャフォーマットは DXGI_FORMAT_BC1_UNORM" + found},
		{13, DXGI_FORMAT_R8G8B8A8_UNORM, "ＤＸＴ２テクスチャフォーマットは使えません\n"},
		{14, DXGI_FORMAT_BC2_UNORM, "ＤＸＴ３テクスチャフォーマットは DXGI_FORMAT_BC2_UNORM" + found},
		{15, DXGI_FORMAT_R8G8B8A8_UNORM, "ＤＸＴ４テクスチャフォーマットは使えません\n"},
		{16, DXGI_FORMAT_BC3_UNORM, "ＤＸＴ５テクスチャフォーマットは DXGI_FORMAT_BC3_UNORM" + found},
		{17, DXGI_FORMAT_BC7_UNORM, "BC7_UNORM テクスチャフォーマットは DXGI_FORMAT_BC7_UNORM" + found},
		{18, DXGI_FORMAT_BC7_UNORM_SRGB, "BC7_UNORM_SRGB テクスチャフォーマットは DXGI_FORMAT_BC7_UNORM_SRGB" + found},
		{24, DXGI_FORMAT_R16G16B16A16_UNORM, "ABGR 整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_UNORM" + found},
		{25, DXGI_FORMAT_R16G16B16A16_FLOAT,
		 "ABGR 浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_FLOAT" + found},
		{26, DXGI_FORMAT_R32G32B32A32_FLOAT,
		 "ABGR 浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32B32A32_FLOAT" + found},
		{27, DXGI_FORMAT_R8_UNORM, "１チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8_UNORM" + found},
		{28, DXGI_FORMAT_R16_UNORM, "１チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16_UNORM" + found},
		{29, DXGI_FORMAT_R16_FLOAT, "１チャンネル浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16_FLOAT" + found},
		{30, DXGI_FORMAT_R32_FLOAT, "１チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32_FLOAT" + found},
		{31, DXGI_FORMAT_R8G8_UNORM, "２チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8G8_UNORM" + found},
		{32, DXGI_FORMAT_R16G16_UNORM, "２チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_UNORM" + found},
		{33, DXGI_FORMAT_R16G16_FLOAT,
		 "２チャンネル浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_FLOAT" + found},
		{34, DXGI_FORMAT_R32G32_FLOAT,
		 "２チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32_FLOAT" + found},
		{35, DXGI_FORMAT_B5G6R5_UNORM, "描画用 16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM" + found},
		{36, DXGI_FORMAT_B8G8R8X8_UNORM, "描画用 32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM" + found},
		{37, DXGI_FORMAT_R8G8B8A8_UNORM, "描画用アルファ付き 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM" + found},
		{38, DXGI_FORMAT_R16G16B16A16_UNORM,
		 "描画用 ABGR 整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_UNORM" + found},
		{39, DXGI_FORMAT_R16G16B16A16_FLOAT,
		 "描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_FLOAT" + found},
		{40, DXGI_FORMAT_R32G32B32A32_FLOAT,
		 "描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32B32A32_FLOAT" + found},
		{41, DXGI_FORMAT_R8_UNORM, "描画用１チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8_UNORM" + found},
		{42, DXGI_FORMAT_R16_UNORM, "描画用１チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16_UNORM" + found},
		{43, DXGI_FORMAT_R16_FLOAT,
		 "描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16_FLOAT" + found},
		{44, DXGI_FORMAT_R32_FLOAT,
		 "描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32_FLOAT" + found},
		{45, DXGI_FORMAT_R8G8_UNORM, "描画用２チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8G8_UNORM" + found},
		{46, DXGI_FORMAT_R16G16_UNORM,
		 "描画用２チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_UNORM" + found},
		{47, DXGI_FORMAT_R16G16_FLOAT,
		 "描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_FLOAT" + found},
		{48, DXGI_FORMAT_R32G32_FLOAT,
		 "描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32_FLOAT" + found},
	};
	// The screen format and the three depth formats are logged before the table. The whole text is
	// compared, so a missing, extra or misplaced line fails as well as a wrong name.
	std::string log = "画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM" + found +
	                  "16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM" + found +
	                  "24bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT" + found +
	                  "32bit Zバッファフォーマットは DXGI_FORMAT_D32_FLOAT" + found;
	for (const Row &row : rows)
		log += row.Line;
	size_t mark = TestLog_Mark();
	D3D11_ProbeFormats();
	EXPECT_EQ(log, TestLog_Since(mark));
	for (const Row &row : rows)
		EXPECT_EQ(row.Format, D3D11Formats.Formats[row.Index]) << "index " << row.Index;
	// Entries 0 to 5 are filled and 19 to 23 stay unknown without a line in the log, so the log
	// comparison says nothing about them and they are checked here.
	for (int index : {0, 1, 2, 3, 4, 5})
		EXPECT_EQ(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11Formats.Formats[index]);
	for (int index : {19, 20, 21, 22, 23})
		EXPECT_EQ(DXGI_FORMAT_UNKNOWN, D3D11Formats.Formats[index]);
	// On a 32-bit screen this is the same format as entry 36, the 32-bit colour to draw to. The
	// next test has the case of a 16-bit screen.
	EXPECT_EQ(DXGI_FORMAT_B8G8R8X8_UNORM, D3D11Formats.Formats[ZQ_D3D11_FORMAT_SCREEN_TARGET]);
	EXPECT_EQ(DXGI_FORMAT_R8_UNORM, D3D11Formats.Formats[ZQ_D3D11_FORMAT_MASK]);
	EXPECT_EQ(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11Formats.Screen);
	// In Direct3D 11 a depth texture that shaders read too needs a typeless format: the depth view
	// and the shader view then each give the same bits a type of their own.
	EXPECT_EQ(DXGI_FORMAT_R24G8_TYPELESS, D3D11Formats.Depth[1].Texture);
	EXPECT_EQ(DXGI_FORMAT_R24_UNORM_X8_TYPELESS, D3D11Formats.Depth[1].ResourceView);
	EXPECT_EQ(DXGI_FORMAT_R32_TYPELESS, D3D11Formats.Depth[2].Texture);
	EXPECT_EQ(DXGI_FORMAT_R32_FLOAT, D3D11Formats.Depth[2].ResourceView);
}

TEST_F(D3D11FakeTest, FormatChainsFallBackWhereTheDeviceRefuses)
{
	SavedGraphicsState saved;
	struct Case
	{
		const char *Name;
		std::vector<DXGI_FORMAT> Refused;              // not supported at all
		std::vector<std::pair<DXGI_FORMAT, UINT>> Support; // supported only so
		int ScreenBits;
		int Index;                                     // -1..-3: depth row 16, 24, 32 bits
		DXGI_FORMAT Format;
		std::string Line;
	};
	// A refused format sends its entry on to the next choice, which can be another entry's result.
	// Entry 7 is refused B8G8R8X8 and takes what entry 6 has, itself already moved from B5G6R5 to
	// B5G5R5A1. The depth rows work alike: 32 bits falls to 24, and to 16 when 24 is refused too.
	// A compressed format logged as unusable still leaves an uncompressed one in its entry, while
	// entries 24 and 35 end as unknown.
	const Case cases[] = {
		{"no B5G6R5", {DXGI_FORMAT_B5G6R5_UNORM}, {}, 32, 6, DXGI_FORMAT_B5G5R5A1_UNORM,
		 "16bit カラーフォーマットは DXGI_FORMAT_B5G5R5A1_UNORM です\n"},
		{"no 16-bit colour at all", {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM}, {}, 32, 6,
		 DXGI_FORMAT_R8G8B8A8_UNORM, "16bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\n"},
		{"32 bits take the 16-bit entry", {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B5G6R5_UNORM}, {}, 32, 7,
		 DXGI_FORMAT_B5G5R5A1_UNORM, "32bit カラーフォーマットは DXGI_FORMAT_B5G5R5A1_UNORM です\n"},
		{"no DXT1", {DXGI_FORMAT_BC1_UNORM}, {}, 32, 12, DXGI_FORMAT_B5G5R5A1_UNORM,
		 "ＤＸＴ１テクスチャフォーマットは使えません\n"},
		{"no DXT5", {DXGI_FORMAT_BC3_UNORM}, {}, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM,
		 "ＤＸＴ５テクスチャフォーマットは使えません\n"},
		{"a texture that cannot be drawn to", {}, {{DXGI_FORMAT_R16_UNORM, Texture}}, 32, 42,
		 DXGI_FORMAT_R16G16_UNORM, "描画用１チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_UNORM です\n"},
		{"no four-channel integer", {DXGI_FORMAT_R16G16B16A16_UNORM}, {}, 32, 24, DXGI_FORMAT_UNKNOWN,
		 "使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
		{"nothing to draw 16 bits to",
		 {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, {}, 32, 35,
		 DXGI_FORMAT_UNKNOWN, "使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
		{"a 16-bit screen draws to the 16-bit entry", {}, {}, 16, ZQ_D3D11_FORMAT_SCREEN_TARGET,
		 DXGI_FORMAT_B5G6R5_UNORM, ""},
		{"no 24-bit depth", {DXGI_FORMAT_D24_UNORM_S8_UINT}, {}, 32, -2, DXGI_FORMAT_D16_UNORM,
		 "24bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n"},
		{"no 32-bit depth", {DXGI_FORMAT_D32_FLOAT}, {}, 32, -3, DXGI_FORMAT_D24_UNORM_S8_UINT,
		 "32bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です\n"},
		{"neither", {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT}, {}, 32, -3, DXGI_FORMAT_D16_UNORM,
		 "32bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		GraphicsSystem.ScreenColorBits = c.ScreenBits;
		// Emptied first, so that nothing an earlier case refused or limited reaches this one.
		// After the refill, a format erased from the map counts as not supported.
		Device.FormatSupport.clear();
		Device.SupportEveryFormat();
		for (DXGI_FORMAT format : c.Refused)
			Device.FormatSupport.erase(format);
		for (const auto &support : c.Support)
			Device.FormatSupport[support.first] = support.second;
		size_t mark = TestLog_Mark();
		D3D11_ProbeFormats();
		std::string log = TestLog_Since(mark);
		// The depth indices -1, -2 and -3 become rows 0, 1 and 2; for -3 that is 3 - 1 = 2.
		EXPECT_EQ(c.Format, c.Index >= 0 ? D3D11Formats.Formats[c.Index] : D3D11Formats.Depth[-c.Index - 1].DepthView);
		// The probe logs the lines of the other entries as well, so the case's own line is only
		// searched for among them.
		EXPECT_NE(std::string::npos, log.find(c.Line)) << log;
	}
}

// No device is needed: the function gets only the level and writes the words of the graphics core,
// which are put back at the end.
TEST(D3D11Capabilities, FeatureLevelSetsTheCapabilityWords)
{
	SavedGraphicsState saved;
	struct Case
	{
		int Level;
		int MaxSize, Targets, MaxPrimitives, Bgra, Pow2;
	};
	// The 7 in the last column is the value put in before the call, so the 9_x levels leave that
	// word alone and 10_0 and above set it to 0. The unknown level keeps 300, 77, 5 and 7 in the
	// same way, but its 12 render targets are cut to 8.
	const Case cases[] = {
		{D3D_FEATURE_LEVEL_9_1, 2048, 1, 65535, 0, 7},
		{D3D_FEATURE_LEVEL_9_2, 2048, 1, 1048575, 0, 7},
		{D3D_FEATURE_LEVEL_9_3, 4096, 4, 1048575, 0, 7},
		{D3D_FEATURE_LEVEL_10_0, 8192, 8, 2147483647, 1, 0},
		{D3D_FEATURE_LEVEL_10_1, 8192, 8, 2147483647, 1, 0},
		{D3D_FEATURE_LEVEL_11_0, 16384, 8, 2147483647, 1, 0},
		{D3D_FEATURE_LEVEL_11_1, 16384, 8, 2147483647, 1, 0},
		{0x1234, 300, 12, 77, 5, 7}, // an unknown level changes only the fixed words
	};
	GraphicsSystemState &g = GraphicsSystem;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Level);
		// Unlikely values, with width and height different, so that a word left untouched can be
		// told from one that was written.
		g.TextureMaxWidth = 300, g.TextureMaxHeight = 400, g.RenderTargetCount = 12, g.MaxPrimitiveCount = 77;
		g.VertexColorBgra = 5, g.TexturePow2 = 7, g.TextureNonPow2Conditional = 0, g.TextureSquareOnly = 1;
		D3D11_SetCapabilities(c.Level);
		EXPECT_EQ(c.MaxSize, g.TextureMaxWidth);
		EXPECT_EQ(c.Level == 0x1234 ? 400 : c.MaxSize, g.TextureMaxHeight);
		// For the unknown level the single size comes out as 300, the width, and not as 400, the
		// height.
		EXPECT_EQ(c.MaxSize, g.TextureMaxSize);
		EXPECT_EQ(c.Targets > 8 ? 8 : c.Targets, g.RenderTargetCount);
		EXPECT_EQ(c.MaxPrimitives, g.MaxPrimitiveCount);
		EXPECT_EQ(c.Bgra, g.VertexColorBgra);
		EXPECT_EQ(c.Pow2, g.TexturePow2);
		EXPECT_EQ(c.Level == 0x1234 ? 0 : 1, g.TextureNonPow2Conditional);
		// The words from here on come out the same at every level, the unknown one included.
		EXPECT_EQ(0, g.TextureSquareOnly);
		EXPECT_EQ(1, g.NativeSubtract);
		EXPECT_EQ(1, g.SeparateAlphaBlend);
		EXPECT_EQ(65535, g.MaxVertexIndex);
		EXPECT_EQ(1, g.NoHalfPixelOffset);
	}
}

TEST(D3D11Adapters, EnumerationReportsEachAdapterAndOutputOnce)
{
	FakeD3D11System system;
	FakeDxgiAdapter *adapter = system.Factory.AddAdapter(L"Fake Adapter");
	// Shifting by 20 bits turns 256 into megabytes as a count of bytes, which the report shows as
	// 256MB again.
	adapter->Desc.DedicatedVideoMemory = (SIZE_T)256 << 20;
	adapter->AddOutput(L"\\\\.\\DISPLAY1", RECT{0, 0, 1920, 1080});
	adapter->AddOutput(L"\\\\.\\DISPLAY2", RECT{1920, 0, 3200, 1024});
	// A screen to the left of the first one has negative coordinates, which the report must print
	// with their sign.
	adapter->AddOutput(L"\\\\.\\DISPLAY3", RECT{-1280, 0, 0, 1024});
	FakeD3D11Loader loader(&system);
	// This test does not use the fixture, so the global records are emptied by hand. The adapter
	// list matters most: once it is filled, the enumeration does no work.
	D3D11Platform = D3D11PlatformObjects{};
	D3D11Adapters = D3D11AdapterList{};

	// Without a factory of the back end's, one of its own is made and
	// released again with "dxgi.dll".
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, D3D11_EnumerateAdapters());
	std::string log = TestLog_Since(mark);
	const char *const report = "IDXGIAdapter を列挙\n"
	                           "\tAdapter No.0 Desc:Fake Adapter  VRAM:256MB\n"
	                           "\t\tOutput Device No.0 Name:\\\\.\\DISPLAY1 ( 0, 0 )-( 1920, 1080 )\n"
	                           "\t\tOutput Device No.1 Name:\\\\.\\DISPLAY2 ( 1920, 0 )-( 3200, 1024 )\n"
	                           "\t\tOutput Device No.2 Name:\\\\.\\DISPLAY3 ( -1280, 0 )-( 0, 1024 )\n";
	EXPECT_NE(std::string::npos, log.find(report)) << log;
	EXPECT_EQ(1, D3D11Adapters.Count);
	EXPECT_EQ(3, D3D11Adapters.Adapters[0].OutputCount);
	// The call leaves nothing held: the library is freed as the last event, the platform's factory
	// pointer stays empty, and the references to factory, adapter and outputs are all given back.
	EXPECT_EQ("free dxgi.dll", system.Events.back());
	EXPECT_EQ(NULL, D3D11Platform.Factory);
	EXPECT_EQ(0, system.Factory.Refs);
	EXPECT_EQ(0, adapter->Refs);
	for (const auto &output : adapter->Outputs)
		EXPECT_EQ(0, output->Refs);

	// Once per process.
	mark = TestLog_Mark();
	// The list filled by the first call answers for the second, which succeeds without a log line.
	EXPECT_EQ(0, D3D11_EnumerateAdapters());
	EXPECT_EQ("", TestLog_Since(mark));
	// Emptied again, or a later test with its own fake adapter would meet this list and enumerate
	// nothing.
	D3D11Adapters = D3D11AdapterList{};
}

TEST(D3D11Setup, SetUpReportsTheDeviceAndAFailureKeepsNothing)
{
	SavedGraphicsState saved;
	FakeD3D11System system;
	system.Device.SupportEveryFormat();
	FakeDxgiAdapter *adapter = system.Factory.AddAdapter(L"Fake Adapter");
	// One output far larger than a real screen, so that the window lies on it wherever it stands.
	adapter->AddOutput(L"\\\\.\\DISPLAY1", RECT{-30000, -30000, 30000, 30000});
	FakeD3D11Loader loader(&system);
	D3D11Platform = D3D11PlatformObjects{};
	D3D11Adapters = D3D11AdapterList{};
	// Both libraries are loaded before the set-up, which makes its factory and device through
	// them.
	ASSERT_EQ(0, D3D11_LoadDll());
	ASSERT_EQ(0, D3D11_Dxgi_LoadDll(1));

	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, D3D11_SetupDevice());
	std::string log = TestLog_Since(mark);
	EXPECT_NE(std::string::npos, log.find("Graphics Device:Fake Adapter\n")) << log;
	EXPECT_NE(std::string::npos, log.find("使用する機能レベル:D3D_FEATURE_LEVEL_11_0\n"
	                                      "同時にレンダリングできるバッファの数:8\n"
	                                      "最大テクスチャサイズ　幅:16384 高さ:16384\n"))
	    << log;
	EXPECT_EQ("Fake Adapter", Utf8(GraphicsSystem.DeviceDescription));
	EXPECT_EQ(1, D3D11State.StateChanged);
	// The set-up also runs the format probe; entry 6 shows it, being filled without a call to the
	// probe from here.
	EXPECT_EQ(DXGI_FORMAT_B5G6R5_UNORM, D3D11Formats.Formats[6]);

	// The main window's entry, with a windowed swap chain of the screen's
	// size and its back buffer.
	const D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	EXPECT_EQ(1, main.InUse);
	EXPECT_EQ(1, main.MainTarget);
	EXPECT_EQ(Window_GetPresentTarget(), main.Window);
	const FakeCall *made = nullptr;
	// The fake factory lists its calls in order, and the loop keeps the last one of this name.
	for (const FakeCall &call : system.Factory.Calls)
		if (call.Method == "CreateSwapChainForHwnd")
			made = &call;
	ASSERT_NE(nullptr, made);
	EXPECT_EQ(std::vector<uint64_t>({(uint64_t)(uintptr_t)main.Window, (uint64_t)GraphicsSystem.MainWidth,
	                                 (uint64_t)GraphicsSystem.MainHeight, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 1}),
	          made->Values);
	EXPECT_EQ((UINT)GraphicsSystem.MainWidth, main.BackBufferDesc.Width);
	EXPECT_NE(nullptr, main.BackBufferTarget);
	// NULL names the main window here. Its swap chain was the only one, so none is left alive to
	// disturb the counts of the failures below.
	EXPECT_EQ(0, D3D11_WindowTarget_Remove(NULL, 0));
	EXPECT_EQ(0, system.Factory.LiveSwapChains);

	// A set-up that fails on the way, at the device or at the main window's
	// swap chain, keeps nothing it made.
	struct Failure
	{
		HRESULT Device, SwapChain;
	};
	// The first failure comes before there is a device, the second after it, when the device and
	// the factory both have to be undone. The test itself released neither after the successful
	// set-up above, so the zero counts cover those references too.
	for (Failure failure : {Failure{E_FAIL, S_OK}, Failure{S_OK, E_FAIL}})
	{
		system.CreateDeviceResult = failure.Device;
		system.Factory.SwapChainResult = failure.SwapChain;
		EXPECT_EQ(-1, D3D11_SetupDevice());
		EXPECT_EQ(NULL, D3D11Platform.Factory);
		EXPECT_EQ(NULL, D3D11Platform.Device);
		EXPECT_EQ(0, system.Factory.Refs);
		EXPECT_EQ(0, adapter->Refs);
		EXPECT_EQ(0, system.Device.Refs);
		EXPECT_EQ(0, D3D11WindowTargets.Entries[0].InUse);
		EXPECT_EQ(0, system.Factory.LiveSwapChains);
	}

	// The objects go before the libraries they came from.
	D3D11_Dev_ReleaseAll();
	D3D11_FreeDll();
	D3D11_Dxgi_FreeDll(0);
	D3D11Adapters = D3D11AdapterList{};
}

TEST(D3D11Present, AFailedResizeKeepsABackBufferAndIsTriedAgainASecondLater)
{
	SavedGraphicsState saved;
	// Time stands still unless the test moves it or a wait sleeps on it, so the second between two
	// tries can be cut exactly in half.
	FakePaceClock clock;
	FakeD3D11System system;
	system.Device.SupportEveryFormat();
	system.Factory.AddAdapter(L"Fake Adapter")->AddOutput(L"\\\\.\\DISPLAY1", RECT{-30000, -30000, 30000, 30000});
	FakeD3D11Loader loader(&system);
	D3D11Adapters = D3D11AdapterList{};
	ASSERT_EQ(0, D3D11StartOnDevice());
	// A first present at the original size must succeed, so that the failure of the next one can
	// only come from the change of size.
	ASSERT_EQ(0, D3D11_Hardware_PresentFrame());
	const D3D11WindowTarget &main = D3D11WindowTargets.Entries[0];
	ASSERT_EQ(320u, main.BackBufferDesc.Width);

	// The window grows to 400 x 300; the swap chain refuses the first
	// resize. The window keeps a back buffer of the old size, which the
	// mask links to and the frame is shown in, and the present says it
	// failed.
	Window_SetScaleRate(1.25, 1.25);
	// Only one resize is refused, so the try a second later goes through. The scale of 1.25 turns
	// 320 x 240 into 400 x 300.
	system.Factory.FailResizes = 1;
	size_t mark = TestLog_Mark();
	system.Device.Context.Calls.clear();
	// The factory's calls are not cleared but counted, so that the calls of one present can be
	// read from this index on.
	size_t factoryCalls = system.Factory.Calls.size();
	EXPECT_EQ(-1, D3D11_Hardware_PresentFrame());
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("バックバッファのサイズ変更に失敗しました"));
	EXPECT_NE(nullptr, main.BackBufferTarget);
	// The size is read from the fake texture itself and not from the window's own record of it; a
	// missing buffer counts as 0.
	EXPECT_EQ(320u, main.BackBuffer != NULL ? FakeD3D11_ObjectOf(main.BackBuffer)->Texture2DDesc.Width : 0u);
	// DXGI refuses to resize while references to the back buffer are held, so the links to it have
	// to be dropped before the attempt and made again after it, whether it succeeded or not. A
	// link left over would point at a released object.
	EXPECT_EQ(main.BackBuffer, D3D11MaskState.BackBuffer.Texture);
	EXPECT_EQ(main.BackBufferView, D3D11MaskState.BackBuffer.View);
	EXPECT_EQ(main.BackBufferTarget, D3D11MaskState.BackBuffer.Target);
	bool drawnIntoBackBuffer = false;
	// The values looked for are one target, the window's back buffer, and no depth view.
	for (const FakeCall &call : system.Device.Context.CallsOf("OMSetRenderTargets"))
		drawnIntoBackBuffer |= call.Values == std::vector<uint64_t>({1, (uint64_t)(uintptr_t)main.BackBufferTarget, 0});
	EXPECT_TRUE(drawnIntoBackBuffer) << "the frame is copied into the old back buffer";
	std::vector<std::string> methods;
	for (size_t i = factoryCalls; i < system.Factory.Calls.size(); i++)
		methods.push_back(system.Factory.Calls[i].Method);
	// One try and then the present: the refused resize is not repeated within the frame, and it
	// does not keep the frame from being shown.
	EXPECT_EQ(std::vector<std::string>({"ResizeBuffers", "Present"}), methods);

	// Within the second after it the window keeps that back buffer: the
	// frame is shown in it, the present still says it failed, and the
	// resize waits.
	clock.Advance(500000);
	factoryCalls = system.Factory.Calls.size();
	// Half a second after the failure no ResizeBuffers may come, yet the result stays -1, since
	// the back buffer still has the wrong size.
	EXPECT_EQ(-1, D3D11_Hardware_PresentFrame());
	methods.clear();
	for (size_t i = factoryCalls; i < system.Factory.Calls.size(); i++)
		methods.push_back(system.Factory.Calls[i].Method);
	EXPECT_EQ(std::vector<std::string>({"Present"}), methods);
	EXPECT_EQ(320u, main.BackBufferDesc.Width);

	// A second after the failed one, the present resizes.
	clock.Advance(500000);
	factoryCalls = system.Factory.Calls.size();
	EXPECT_EQ(0, D3D11_Hardware_PresentFrame());
	EXPECT_EQ(400u, main.BackBufferDesc.Width);
	EXPECT_EQ(300u, main.BackBuffer != NULL ? FakeD3D11_ObjectOf(main.BackBuffer)->Texture2DDesc.Height : 0u);
	EXPECT_EQ(main.BackBufferTarget, D3D11MaskState.BackBuffer.Target);
	// The resize is the first call of this present, so the frame already goes out at 400 x 300.
	EXPECT_EQ("ResizeBuffers", system.Factory.Calls[factoryCalls].Method);

	// The window serves the whole executable, so its scale goes back to 1 for the tests that
	// follow.
	Window_SetScaleRate(1.0, 1.0);
	D3D11_Hardware_Terminate();
	EXPECT_EQ(0, system.Factory.LiveSwapChains);
	EXPECT_EQ(0, system.Device.LiveObjects);
	D3D11Adapters = D3D11AdapterList{};
}

TEST(D3D11Volume, FullValueKeepsHueAndSaturation)
{
	struct Case
	{
		int In[3];
		int Out[3];
	};
	// Each channel is scaled by 255 / the largest one: 200, 100, 50 gives 255, 127.5 as 128 and
	// 63.75 as 64. Black has no largest channel to divide by and gives white, as the grey of 77
	// does, and 300 is limited to 255. A half does not always go up: the volume test below expects
	// 127 for 8 out of 16, so a change in the arithmetic can shift results by one.
	const Case cases[] = {
		{{200, 100, 50}, {255, 128, 64}}, {{10, 20, 30}, {85, 170, 255}}, {{0, 0, 0}, {255, 255, 255}},
		{{77, 77, 77}, {255, 255, 255}},  {{300, 0, 0}, {255, 0, 0}},     {{254, 0, 0}, {255, 0, 0}},
		{{200, 200, 100}, {255, 255, 128}}, {{100, 50, 50}, {255, 128, 128}}, {{0, 255, 128}, {0, 255, 128}},
	};
	for (const Case &c : cases)
	{
		int out[3];
		Color_ToFullHsvValue(c.In[0], c.In[1], c.In[2], &out[0], &out[1], &out[2]);
		EXPECT_EQ(std::vector<int>(c.Out, c.Out + 3), std::vector<int>(out, out + 3))
		    << c.In[0] << ", " << c.In[1] << ", " << c.In[2];
	}
}

TEST_F(D3D11FakeTest, VolumeTextureHoldsTheFullValueOfEveryColour)
{
	ASSERT_EQ(0, D3D11_CreateFullValueVolumeTexture());
	FakeD3D11Object *volume = FakeD3D11_ObjectOf(D3D11ToonVolume.Texture);
	ASSERT_NE(nullptr, volume);
	// With 128 steps to a side, texel n stands for the channel value 2n, so the volume is a table
	// looked up by colour at half the resolution of a byte.
	EXPECT_EQ(128u, volume->Texture3DDesc.Depth);
	EXPECT_EQ(DXGI_FORMAT_R8G8B8A8_UNORM, volume->Texture3DDesc.Format);
	EXPECT_EQ((UINT)D3D11_BIND_SHADER_RESOURCE, volume->Texture3DDesc.BindFlags);
	ASSERT_NE(nullptr, D3D11ToonVolume.View);
	// Four bytes a texel make rows of 128 * 4 = 512 bytes and slices of 128 * 512 = 65536. x is
	// red, y is green and z is blue, while the bytes of a texel lie as blue, green, red, alpha.
	auto texel = [&](int x, int y, int z) {
		const uint8_t *p = &volume->Data[(size_t)z * 65536 + (size_t)y * 512 + (size_t)x * 4];
		return std::vector<int>({p[0], p[1], p[2], p[3]});
	};
	EXPECT_EQ(std::vector<int>({255, 255, 255, 255}), texel(0, 0, 0));
	EXPECT_EQ(std::vector<int>({255, 255, 255, 255}), texel(7, 7, 7));
	EXPECT_EQ(std::vector<int>({0, 0, 255, 255}), texel(127, 0, 0));
	// This texel stands for (200, 100, 50), the first case of the conversion test: 255, 128, 64,
	// read here from blue to red.
	EXPECT_EQ(std::vector<int>({64, 128, 255, 255}), texel(100, 50, 25));
	EXPECT_EQ(std::vector<int>({0, 127, 255, 255}), texel(8, 4, 0)) << "(16, 8, 0) as bytes b, g, r, a";
	ASSERT_EQ(1u, Device.Context.CountOf("UpdateSubresource"));
	FakeCall upload = Device.Context.CallsOf("UpdateSubresource")[0];
	EXPECT_EQ(std::vector<uint64_t>({1, 0, 0, 128, 128, 512, 65536}),
	          std::vector<uint64_t>(upload.Values.begin() + 2, upload.Values.end()))
	    << "the whole box, rows of 512 bytes, slices of 65536";
	D3D11_ReleaseFullValueVolumeTexture();
	EXPECT_EQ(0, Device.LiveObjects);

	// A failed view: the message, and the texture goes again.
	Device.FailCreateAt = Device.CreateCalls + 2;
	size_t mark = TestLog_Mark();
	// The texture, the first creation of this call, succeeds and the view, the second, fails, so
	// there is one object to take back.
	EXPECT_EQ(-1, D3D11_CreateFullValueVolumeTexture());
	EXPECT_EQ("RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました\n",
	          TestLog_Since(mark));
	EXPECT_EQ(NULL, D3D11ToonVolume.Texture);
	EXPECT_EQ(0, Device.LiveObjects);
}

TEST_F(D3D11FakeTest, DepthBufferIsSixteenBitsAtTheScreenSize)
{
	// The probe does not run in this test, so the 16-bit row is filled in by hand.
	D3D11Formats.Depth[0] = D3D11DepthFormatRow{DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_D16_UNORM};
	int width = 0, height = 0;
	Screen_GetMainSize(&width, &height);
	StandIn_Clear();
	size_t mark = TestLog_Mark();
	ASSERT_EQ(0, D3D11_CreateDepthBuffer());
	EXPECT_EQ("深度バッファを作成します.... 成功\n", TestLog_Since(mark));
	FakeD3D11Object *texture = FakeD3D11_ObjectOf(D3D11DefaultDepth.Texture);
	ASSERT_NE(nullptr, texture);
	EXPECT_EQ((UINT)width, texture->Texture2DDesc.Width);
	EXPECT_EQ((UINT)height, texture->Texture2DDesc.Height);
	EXPECT_EQ(DXGI_FORMAT_D16_UNORM, texture->Texture2DDesc.Format);
	// Bound as a depth buffer only, so no shader view can be made of this texture.
	EXPECT_EQ((UINT)D3D11_BIND_DEPTH_STENCIL, texture->Texture2DDesc.BindFlags);
	EXPECT_EQ(16, D3D11DefaultDepth.Bits);
	// Creation also makes the new view the current one in the state, without a separate call to
	// set it.
	EXPECT_EQ(D3D11DefaultDepth.View, D3D11State.DepthView);
	ASSERT_EQ(1u, Device.Context.CountOf("ClearDepthStencilView"));
	FakeCall clear = Device.Context.CallsOf("ClearDepthStencilView")[0];
	EXPECT_EQ((uint64_t)(uintptr_t)D3D11DefaultDepth.View, clear.Values[0]);
	EXPECT_EQ((uint64_t)D3D11_CLEAR_DEPTH, clear.Values[1]);
	// These are the bits of 1.0f, the farthest depth. Only the depth flag is passed, as D16 has no
	// stencil part.
	EXPECT_EQ(0x3F800000u, clear.Values[2]);

	// A failed view leaves no texture behind.
	D3D11_ReleaseDepthBuffer();
	// Counted from the creations made so far: + 1 is the texture and + 2 is its view. The old
	// buffer was released first, so both are made anew.
	Device.FailCreateAt = Device.CreateCalls + 2;
	mark = TestLog_Mark();
	EXPECT_EQ(-1, D3D11_CreateDepthBuffer());
	// The opening words are logged before the attempt, so the failure's message ends the same line
	// on which the success would have stood.
	EXPECT_EQ("深度バッファを作成します.... 深度バッファ用 DepthStencilView の作成に失敗しました\n", TestLog_Since(mark));
	EXPECT_EQ(NULL, D3D11DefaultDepth.Texture);
	EXPECT_EQ(0, Device.LiveObjects);
}

TEST_F(D3D11FakeTest, RecreationRemakesBufferAndShaderHandlesFromTheirCopies)
{
	// The handles are made bare and their records filled by hand, so before the re-creation there
	// are only the kept copies and no device objects.
	int32_t vertices = Handle_Allocate(ZQ_HANDLETYPE_VERTEXBUFFER, 0, -1);
	int32_t indices = Handle_Allocate(ZQ_HANDLETYPE_INDEXBUFFER, 0, -1);
	int32_t shader = Handle_Allocate(ZQ_HANDLETYPE_SHADER, 0, -1);
	ASSERT_GT(vertices, 0);
	ASSERT_GT(indices, 0);
	ASSERT_GT(shader, 0);
	VertexBufferRecord *vertexRecord = (VertexBufferRecord *)Handle_Lookup(vertices);
	vertexRecord->ElementSize = 28;
	vertexRecord->ElementCount = 3;
	// The copy must match the record's sizes: 28 bytes times 3 vertices is 84, the width the new
	// buffer is checked for below. The index copy is 2 * 6 = 12 bytes in the same way.
	vertexRecord->Memory = Mem_AllocZero(84, __FILE__, __LINE__);
	IndexBufferRecord *indexRecord = (IndexBufferRecord *)Handle_Lookup(indices);
	indexRecord->ElementSize = 2;
	indexRecord->ElementCount = 6;
	indexRecord->Memory = Mem_AllocZero(12, __FILE__, __LINE__);
	ShaderRecord *shaderRecord = (ShaderRecord *)Handle_Lookup(shader);
	shaderRecord->Kind = ZQ_SHADER_PIXEL;
	shaderRecord->Code = Mem_AllocZero(8, __FILE__, __LINE__);
	shaderRecord->CodeSize = 8;
	// Two pictures, one of them shown by a second, derived graph too.
	GraphSetupParams setup;
	Graph_InitSetupParams(&setup, 32, 0, 0);
	int32_t picture = CreateBlankGraph_WithParams(&setup, 16, 16, 0, 0, 0, 0, 0);
	// The derived graph shows an 8 x 8 part of the picture and shares its Orig record, so two
	// handles lead to one set of textures.
	int32_t derived = CreateDerivedGraph(0, 0, 8, 8, picture);
	int32_t other = CreateBlankGraph_WithParams(&setup, 16, 16, 0, 0, 0, 0, 0);
	ASSERT_GT(derived, 0);
	ASSERT_GT(other, 0);
	GraphOrigRecord *shared = Graph_RecordFromHandle(picture, 1)->Orig;
	ASSERT_EQ(shared, Graph_RecordFromHandle(derived, 1)->Orig);
	GraphOrigRecord *own = Graph_RecordFromHandle(other, 1)->Orig;

	// The index buffer cannot be made: its message, and it keeps none.
	Device.FailCreateAt = Device.CreateCalls + 2;
	// Direct3D 11 is the chosen interface only for the re-creation itself. The choice goes back at
	// once, as the handles were made under the software renderer and are deleted under it.
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D11;
	StandIn_Clear();
	size_t mark = TestLog_Mark();
	// The vertex buffer is the first creation and the index buffer the second, which is the one
	// that fails. The call still returns 0 and goes on to the shader: a handle that cannot be
	// remade is logged and left without its object.
	EXPECT_EQ(0, D3D11_RecreateDeviceObjects());
	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	EXPECT_EQ("インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n", TestLog_Since(mark));

	FakeD3D11Object *buffer = FakeD3D11_ObjectOf((ID3D11Buffer *)vertexRecord->Platform[0]);
	ASSERT_NE(nullptr, buffer);
	EXPECT_EQ(84u, buffer->BufferDesc.ByteWidth);
	EXPECT_EQ(D3D11_USAGE_DEFAULT, buffer->BufferDesc.Usage);
	EXPECT_EQ((UINT)D3D11_BIND_VERTEX_BUFFER, buffer->BufferDesc.BindFlags);
	EXPECT_EQ(NULL, indexRecord->Platform[0]);
	ASSERT_NE(nullptr, shaderRecord->Platform[0]);
	EXPECT_EQ(1u, std::count_if(Device.Calls.begin(), Device.Calls.end(),
	                            [](const FakeCall &call) { return call.Method == "CreatePixelShader"; }));
	// The kept copy goes up from its start through the core's own function.
	std::vector<std::vector<uint64_t>> writes;
	// A multiset, as a plain set would hide a picture whose textures were created twice.
	std::multiset<uint64_t> pictures;
	for (int32_t i = 0; i < StandIn_GetCount(); i++)
	{
		int32_t count = 0;
		const uint64_t *values = StandIn_GetValues(i, &count);
		if (strcmp(StandIn_GetName(i), "D3D11_Hardware_SetVertexBufferData") == 0)
			writes.emplace_back(values, values + count);
		if (strcmp(StandIn_GetName(i), "D3D11_Hardware_CreateGraphTexture") == 0)
			pictures.insert(values[0]);
	}
	// The values are the record, the start 0, the kept memory and 3 vertices: the whole copy in a
	// single write.
	EXPECT_EQ(std::vector<std::vector<uint64_t>>(
	              {{StandIn_Value((const void *)vertexRecord), 0, StandIn_Value(vertexRecord->Memory), 3}}),
	          writes);
	// A picture that two graphs show gets its textures once.
	EXPECT_EQ(1u, pictures.count(StandIn_Value((const void *)shared)));
	EXPECT_EQ(1u, pictures.count(StandIn_Value((const void *)own)));

	// The two objects are released by hand and their pointers cleared, so that the deletes below
	// find no device object in the records.
	D3D11_Buffer_Release((ID3D11Buffer *)vertexRecord->Platform[0]);
	D3D11_PixelShader_Release((ID3D11PixelShader *)shaderRecord->Platform[0]);
	vertexRecord->Platform[0] = shaderRecord->Platform[0] = NULL;
	EXPECT_EQ(0, Handle_Delete(vertices, 0, 0));
	EXPECT_EQ(0, Handle_Delete(indices, 0, 0));
	EXPECT_EQ(0, Handle_Delete(shader, 0, 0));
	// The derived graph goes before the picture whose Orig record it shares.
	for (int32_t graph : {derived, picture, other})
		EXPECT_EQ(0, Handle_Delete(graph, 0, 0));
}
