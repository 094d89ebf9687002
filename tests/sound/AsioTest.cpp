// The ASIO output against the project's test driver: the drivers found in
// the registry, the opening steps, the sample types the mixer writes into
// the driver's one-channel buffers, the types it refuses, and the end.

#include "SoundMixTestUtil.h"
#include "TestAsioDriver.h"
#include "ZqLib.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <string.h>

#include <string>

namespace
{

// The parent of the three test keys. TearDown removes it by itself, after its subkeys are gone.
const wchar_t *const AsioKey = L"Software\\ASIO";
const wchar_t *const TestDriverKey = L"Software\\ASIO\\Zq Test ASIO";
const wchar_t *const MissingDriverKey = L"Software\\ASIO\\Zq Missing ASIO";
const wchar_t *const DirectoryDriverKey = L"Software\\ASIO\\Zq Directory ASIO";
// Upper case, as drivers register it: the search compares lower case.
const wchar_t *const TestClsidText = L"{5C1E2A9B-7F3D-4E61-9A0B-3D2F6C8E1A47}";
const wchar_t *const MissingClsidText = L"{5C1E2A9B-7F3D-4E61-9A0B-3D2F6C8E1A48}";
const wchar_t *const DirectoryClsidText = L"{5C1E2A9B-7F3D-4E61-9A0B-3D2F6C8E1A49}";

// Creates the key if it is missing and stores one string value; a NULL name writes the key's
// default value. The assertion returns from this helper alone, so after a failure the test is
// marked failed but Register still carries on with its next value.
void SetText(HKEY root, const std::wstring &key, const wchar_t *name, const std::wstring &value)
{
	HKEY k;
	ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL), ERROR_SUCCESS);
	// The size is in bytes and counts the closing null: a text of 4 characters is stored as (4 +
	// 1) * 2 = 10 bytes.
	RegSetValueExW(k, name, 0, REG_SZ, (const BYTE *)value.c_str(), (DWORD)((value.size() + 1) * sizeof(wchar_t)));
	RegCloseKey(k);
}

// Writes both halves of a driver's registration: its entry under the ASIO key, which names a
// CLSID, and the COM class entry through which that CLSID leads to the server DLL. With a NULL
// description the Description value is left out altogether.
void Register(const wchar_t *driverKey, const wchar_t *clsid, const std::wstring &server, const wchar_t *description)
{
	SetText(HKEY_LOCAL_MACHINE, driverKey, L"CLSID", clsid);
	if (description != NULL)
		SetText(HKEY_LOCAL_MACHINE, driverKey, L"Description", description);
	SetText(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32", NULL, server);
	// "Both" lets COM create the object directly in the single-threaded apartment that SetUp
	// enters.
	SetText(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32", L"ThreadingModel", L"Both");
}

// Results are ignored, so a key that is already gone does no harm. The registry test depends on
// this: it unregisters all three drivers itself, and TearDown then does so again.
void Unregister(const wchar_t *driverKey, const wchar_t *clsid)
{
	RegDeleteTreeW(HKEY_LOCAL_MACHINE, driverKey);
	RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsid).c_str());
}

std::wstring WorkDirectory()
{
	wchar_t directory[MAX_PATH];
	GetCurrentDirectoryW(MAX_PATH, directory);
	return directory;
}

// Three drivers in the registry: the test driver, one whose DLL is missing
// and one whose path names a directory.
class AsioOutput : public SoftwareMixing
{
protected:
	// Registers the drivers before any test can enumerate them, then loads the test driver's DLL
	// directly for its two extra exports. COM loads the same path and so gets the same module,
	// which is why settings given through Configure reach the driver object that the library
	// creates.
	void SetUp() override
	{
		SoftwareMixing::SetUp();
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		std::wstring dll = WorkDirectory() + L"\\ZqTestAsioDriver.dll";
		Register(TestDriverKey, TestClsidText, dll, L"Zq Test ASIO Device");
		Register(MissingDriverKey, MissingClsidText, WorkDirectory() + L"\\NoSuchDriver.dll", NULL);
		Register(DirectoryDriverKey, DirectoryClsidText, WorkDirectory(), NULL);
		Dll = LoadLibraryW(dll.c_str());
		ASSERT_NE(Dll, nullptr);
		Configure = (TestAsio_ConfigureFunction)(void *)GetProcAddress(Dll, "TestAsio_Configure");
		GetRecord = (TestAsio_GetRecordFunction)(void *)GetProcAddress(Dll, "TestAsio_GetRecord");
		ASSERT_NE(Configure, nullptr);
		ASSERT_NE(GetRecord, nullptr);
		// Sample type 18, with buffer sizes from 64 to 2048 and 256 preferred; BufferSizeAndRate
		// expects exactly these limits. Tests change single fields afterwards, and Open hands the
		// result to the driver.
		Config = {18, 64, 2048, 256, 32, 0, 0};
		// The settings belong to the library's global state, so they are cleared on both sides of
		// a test to keep one test's choice out of the next.
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
	}
	void TearDown() override
	{
		// The output goes first, while COM is still initialized, because closing it releases the
		// driver object.
		SoundWin_TerminateOutput();
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
		Unregister(TestDriverKey, TestClsidText);
		Unregister(MissingDriverKey, MissingClsidText);
		Unregister(DirectoryDriverKey, DirectoryClsidText);
		// RegDeleteKeyW refuses a key that still has subkeys, so the entries of other drivers on
		// the machine would survive this.
		RegDeleteKeyW(HKEY_LOCAL_MACHINE, AsioKey);
		CoUninitialize();
		SoftwareMixing::TearDown();
	}
	SoundOutputSettings &Settings()
	{
		return SoundWin_GetState()->Settings;
	}
	// Opens the test driver through the output choice with these settings.
	int Open(int32_t bufferSize = 300, int32_t rate = 44100)
	{
		// The driver must know its settings before the output is opened, since they decide what it
		// reports and where it fails.
		Configure(&Config);
		SoundOutputSettings &s = Settings();
		s.UseAsio = 1;
		// A negative size means that no settings are given: the driver's preferred size is then
		// expected, and 44100 Hz whatever `rate` says.
		s.AsioSettingsGiven = bufferSize >= 0;
		s.AsioBufferSize = bufferSize;
		s.AsioSampleRate = rate;
		// The index is looked up by description, as other drivers may be listed ahead of the test
		// driver. Without a match it stays 0.
		int32_t found = SoundWin_EnumerateAsioDrivers();
		s.AsioDriverIndex = 0;
		for (int32_t i = 0; i < found; i++)
			if (wcscmp(SoundWin_GetState()->Asio.DriverNames[i], L"Zq Test ASIO Device") == 0)
				s.AsioDriverIndex = i;
		return SoundWin_InitializeOutput();
	}

	HMODULE Dll = NULL;
	TestAsio_ConfigureFunction Configure = NULL;
	TestAsio_GetRecordFunction GetRecord = NULL;
	TestAsioConfig Config;
};

// Reads a little-endian signed sample of 2 to 4 bytes. Shorter ones are shifted to the top and
// back down to spread the sign: -512000 in three bytes is 00 30 F8, read as 0x00F83000, shifted up
// to 0xF8300000 and back down to 0xFFF83000. The upward shift is done unsigned so that it cannot
// overflow.
int32_t ReadSample(const uint8_t *p, int bytes)
{
	int32_t v = 0;
	memcpy(&v, p, bytes);
	if (bytes < 4)
		v = (int32_t)((uint32_t)v << (32 - 8 * bytes)) >> (32 - 8 * bytes);
	return v;
}

} // namespace

TEST(AsioSampleTypes, TheMixerWritesLittleEndianPcmAndFloat32)
{
	// The range runs past both ends of the table, so out-of-range types must be answered with "not
	// usable" as well.
	for (int32_t type = -1; type <= 40; type++)
	{
		int usable = type == 16 || type == 17 || type == 18 || type == 19 || type == 24 || type == 27;
		EXPECT_EQ(SoundWin_IsAsioSampleTypeUsable(type), usable) << type;
	}
	EXPECT_STREQ(SoundWin_GetAsioSampleType(27)->Name, "ASIOSTInt32LSB24");
	EXPECT_EQ(SoundWin_GetAsioSampleType(27)->ValidBits, 24);
	// Two kinds of unknown type: 5 has an entry without a name, while 40 lies outside the table
	// and gives no entry at all.
	EXPECT_EQ(SoundWin_GetAsioSampleType(5)->Name, nullptr);
	EXPECT_EQ(SoundWin_GetAsioSampleType(40), nullptr);
}

TEST_F(AsioOutput, DriversComeFromTheRegistry)
{
	size_t mark = TestLog_Mark();
	ASSERT_EQ(SoundWin_EnumerateAsioDrivers(), 1);
	const SoundAsioState &a = SoundWin_GetState()->Asio;
	EXPECT_STREQ(a.DriverNames[0], L"Zq Test ASIO Device");
	EXPECT_TRUE(IsEqualGUID(a.DriverClsids[0], TestAsio_Clsid));
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find(u8"ASIOドライバの列挙を開始します"), std::string::npos);
	// Registered in upper case, logged in lower case.
	EXPECT_NE(log.find(u8"のCLSIDは {5c1e2a9b-7f3d-4e61-9a0b-3d2f6c8e1a47} です"), std::string::npos) << log;
	// The missing DLL is logged; the directory is left out silently.
	size_t missing = log.find(u8"のドライバDllの存在が確認できませんでした");
	EXPECT_NE(missing, std::string::npos);
	EXPECT_EQ(log.find(u8"のドライバDllの存在が確認できませんでした", missing + 1), std::string::npos);
	EXPECT_NE(log.find(u8"ASIOドライバの列挙が完了しました"), std::string::npos);

	Unregister(TestDriverKey, TestClsidText);
	Unregister(MissingDriverKey, MissingClsidText);
	Unregister(DirectoryDriverKey, DirectoryClsidText);
	// A new enumeration starts from nothing; the driver found before must not linger in the count.
	EXPECT_EQ(SoundWin_EnumerateAsioDrivers(), 0);
	mark = TestLog_Mark();
	Settings().UseAsio = 1;
	Settings().UsePlatformBuffers = 1; // WASAPI is not tried
	SoundWin_InitializeOutput();
	EXPECT_NE(TestLog_Since(mark).find(u8"ASIOドライバがみつかりませんでした"), std::string::npos);
	// The failed search switches the choice off in the settings themselves.
	EXPECT_EQ(Settings().UseAsio, 0);
}

TEST_F(AsioOutput, EachUsableSampleTypeGetsTheMix)
{
	struct Case
	{
		int32_t type;
		int bytes;
		// A 16-bit sample is scaled to the valid bits of the type: 1000 becomes 256000 with 24
		// valid bits and 65536000 with 32. Type 24 keeps 1000, as its 16 valid bits sit at the low
		// end of the 32-bit container.
		int32_t left, right; // of the samples 1000 and -2000
	} cases[] = {
		{16, 2, 1000, -2000},
		{17, 3, 1000 << 8, -2000 * 256},
		{18, 4, 1000 << 16, -2000 * 65536},
		{24, 4, 1000, -2000},
		{27, 4, 1000 << 8, -2000 * 256},
		{19, 4, 0, 0}, // float, below
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.type);
		std::vector<int32_t> values;
		// All 441 frames are alike and the buffer loops, so each captured frame must hold the same
		// pair wherever the loop stands.
		for (int i = 0; i < 441; i++)
			values.insert(values.end(), {1000, -2000});
		SoundBufferRecord *b = MakeBuffer(2, 16, 44100, values);
		ASSERT_EQ(SoundBuf_Play(b, 1), 0);
		Config.SampleType = c.type;
		size_t mark = TestLog_Mark();
		ASSERT_EQ(Open(), 0) << TestLog_Since(mark);
		EXPECT_NE(TestLog_Since(mark).find(u8"ASIO の初期化に成功しました"), std::string::npos);
		EXPECT_EQ(State->SoftwareMixing, 1);
		EXPECT_EQ(SoundWin_GetState()->OutputObject, SOUNDWIN_OUTPUT_PLACEHOLDER);
		EXPECT_EQ(State->MixFormat.nSamplesPerSec, 44100u);
		EXPECT_EQ(State->MixFormat.nChannels, 2);
		EXPECT_EQ(State->MixFormat.isFloat, c.type == 19);
		TestAsioRecord *r = GetRecord();
		EXPECT_EQ(r->BufferSize, 300);
		EXPECT_EQ(r->BufferChannels, 2);
		EXPECT_EQ(r->ChannelNumbers[0], 0);
		EXPECT_EQ(r->ChannelNumbers[1], 1);
		EXPECT_EQ(r->RequestedRate, 44100.0);
		// The driver switches buffers while the test waits. The 600 frames examined below span two
		// buffers of 300, so the capture has to be filled that far first.
		ASSERT_TRUE(TestWaitFor([&] { return r->Switches >= 4; }));
		EXPECT_GE(r->OutputReadies, 4);
		for (int frame = 0; frame < 600; frame += 37)
		{
			// Each channel has a buffer of its own, so one frame advances by a single sample, not
			// by two.
			const uint8_t *l = r->Capture[0] + frame * c.bytes, *rt = r->Capture[1] + frame * c.bytes;
			if (c.type == 19)
			{
				float fl, fr;
				memcpy(&fl, l, 4);
				memcpy(&fr, rt, 4);
				EXPECT_NEAR(fl, 1000.0f / 32768.0f, 1e-4f);
				EXPECT_NEAR(fr, -2000.0f / 32768.0f, 1e-4f);
			}
			else
			{
				EXPECT_EQ(ReadSample(l, c.bytes), c.left) << frame;
				EXPECT_EQ(ReadSample(rt, c.bytes), c.right) << frame;
			}
		}
		EXPECT_EQ(SoundWin_TerminateOutput(), 0);
		EXPECT_EQ(r->Stops, 1);
		EXPECT_EQ(r->Disposes, 1);
		EXPECT_EQ(r->Released, r->Created);
		// Otherwise this loop would still be playing in the next case and would be added to its
		// mix.
		SoundBuf_Stop(b, 0);
	}
}

// A given size is brought into the driver's range: 5000 becomes 2048 and 10 becomes 64. 0 also
// counts as given and becomes 64; only -1 selects the preferred 256.
TEST_F(AsioOutput, BufferSizeAndRate)
{
	struct Case
	{
		int32_t requested, used;
	} cases[] = {{5000, 2048}, {10, 64}, {-1, 256}, {0, 64}, {1000, 1000}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.requested);
		ASSERT_EQ(Open(c.requested, 48000), 0);
		EXPECT_EQ(GetRecord()->BufferSize, c.used);
		EXPECT_EQ(SoundWin_GetState()->Asio.UsedSize, c.used);
		EXPECT_EQ(GetRecord()->RequestedRate, c.requested >= 0 ? 48000.0 : 44100.0);
		SoundWin_TerminateOutput();
	}

	// The driver's change of rate reaches the mixer's format.
	ASSERT_EQ(Open(), 0);
	SoundWin_AsioSampleRateChanged(96000.0);
	EXPECT_EQ(State->MixFormat.nSamplesPerSec, 96000u);
	// Two channels of 4 bytes make 8 bytes a frame. The rate is kept in two format records, and
	// both must follow the change.
	EXPECT_EQ(State->MixFormat.avgBytesPerSec, 96000u * 8);
	EXPECT_EQ(SoundWin_GetState()->MixingFormat.Format.nAvgBytesPerSec, 96000u * 8);
}

TEST_F(AsioOutput, FailuresReleaseTheDriverAndTheChoiceGoesOn)
{
	struct Case
	{
		const char *what;
		int32_t type, initFails, createFails;
		const char *message;
		// 0 in every case, because each failure comes before any buffers exist that could be
		// disposed of.
		int disposes;
	} cases[] = {
		{"Int16MSB", 0, 0, 0, u8"ミキサーが書き込めないサウンドフォーマットです", 0},
		{"Int32MSB", 2, 0, 0, u8"ミキサーが書き込めないサウンドフォーマットです", 0},
		{"Float64LSB", 20, 0, 0, u8"ミキサーが書き込めないサウンドフォーマットです", 0},
		{"Int32LSB18", 25, 0, 0, u8"ミキサーが書き込めないサウンドフォーマットです", 0},
		{"Int32LSB20", 26, 0, 0, u8"ミキサーが書き込めないサウンドフォーマットです", 0},
		{"DSDInt8LSB1", 32, 0, 0, u8"ミキサーが書き込めないサウンドフォーマットです", 0},
		{"init", 18, 1, 0, u8"ASIOの初期化に失敗しました", 0},
		{"createBuffers", 18, 0, 1, u8"ASIOのバッファー作成に失敗しました", 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		Config.SampleType = c.type;
		Config.InitFails = c.initFails;
		Config.CreateBuffersFails = c.createFails;
		Settings().UsePlatformBuffers = 1;
		SoundWin_SetOutputBackEnds(NULL);
		size_t mark = TestLog_Mark();
		// Without ASIO the choice goes on to the platform buffers; whether
		// they open here does not matter.
		Open();
		std::string log = TestLog_Since(mark);
		EXPECT_NE(log.find(c.message), std::string::npos) << log;
		EXPECT_EQ(log.find(u8"ASIO の初期化に成功しました"), std::string::npos);
		EXPECT_EQ(Settings().UseAsio, 0);
		// The driver object is created even in the cases that fail, so it must be released exactly
		// once and never started.
		EXPECT_EQ(GetRecord()->Created, 1);
		EXPECT_EQ(GetRecord()->Released, 1);
		EXPECT_EQ(GetRecord()->Disposes, c.disposes);
		EXPECT_EQ(GetRecord()->Starts, 0);
		SoundWin_TerminateOutput();
		memset(&Settings(), 0, sizeof(SoundOutputSettings));
	}
}
