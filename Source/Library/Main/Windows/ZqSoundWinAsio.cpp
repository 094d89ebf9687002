// ZqSoundWinAsio.cpp
// The ASIO output, mixed in software by the library: the driver list from
// the registry, and the one driver chosen.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

using namespace SoundWinPrivate;

// ---- ASIO ----
//
// Drivers are in-process COM servers listed under HKEY_LOCAL_MACHINE
// "software\asio"; only the chosen one is loaded. The driver calls
// SoundWin_AsioBufferSwitch on its own thread for every half-buffer of
// output channels 0 and 1, which the mixer fills one channel each.

namespace
{

// Indexed directly by the driver's sample type number, so the position of a row matters and the
// empty rows must stay. Each row holds the name, the stored bits, the valid bits and a float flag:
// index 24 is "ASIOSTInt32LSB16", 16 valid bits in a 32-bit word. An empty row has a NULL Name,
// which marks a number without a type.
const SoundAsioSampleType AsioSampleTypes[40] = {
	{"ASIOSTInt16MSB", 16, 16, 0},
	{"ASIOSTInt24MSB", 24, 24, 0},
	{"ASIOSTInt32MSB", 32, 32, 0},
	{"ASIOSTFloat32MSB", 32, 32, 1},
	{"ASIOSTFloat64MSB", 64, 64, 1},
	{},
	{},
	{},
	{"ASIOSTInt32MSB16", 32, 16, 0},
	{"ASIOSTInt32MSB18", 32, 18, 0},
	{"ASIOSTInt32MSB20", 32, 20, 0},
	{"ASIOSTInt32MSB24", 32, 24, 0},
	{},
	{},
	{},
	{},
	{"ASIOSTInt16LSB", 16, 16, 0},
	{"ASIOSTInt24LSB", 24, 24, 0},
	{"ASIOSTInt32LSB", 32, 32, 0},
	{"ASIOSTFloat32LSB", 32, 32, 1},
	{"ASIOSTFloat64LSB", 64, 64, 1},
	{},
	{},
	{},
	{"ASIOSTInt32LSB16", 32, 16, 0},
	{"ASIOSTInt32LSB18", 32, 18, 0},
	{"ASIOSTInt32LSB20", 32, 20, 0},
	{"ASIOSTInt32LSB24", 32, 24, 0},
	{},
	{},
	{},
	{},
	{"ASIOSTDSDInt8LSB1", 8, 8, 0},
	{"ASIOSTDSDInt8MSB1", 8, 8, 0},
	{},
	{},
	{},
	{},
	{},
	{},
};

// Together with AsioTypeFirstDsd this bounds the rows the mixer may use: 16 to 31.
const int32_t AsioTypeFirstLittleEndian = 16;
const int32_t AsioTypeFirstDsd = 32;

// ASIO has two success codes, and a test for ZQ_ASE_OK alone would take the other one for a
// failure.
inline int AsioSucceeded(ZqAsioError result)
{
	return result == ZQ_ASE_OK || result == ZQ_ASE_SUCCESS;
}

// Answers 0, "not supported", to whatever the driver asks. This agrees with the NULL
// bufferSwitchTimeInfo set in SoundWin_OpenAsio: the driver is left with the plain bufferSwitch
// callback.
long AsioMessage(long, long, void *, double *)
{
	return 0;
}

// Reads a string value into text (capacity in units, ending included);
// 0, or -1 when the value is missing or not a string.
int ReadRegistryText(HKEY key, const wchar_t *name, wchar_t *text, DWORD capacity)
{
	// One unit is held back because registry strings may be stored without an ending. With a
	// capacity of 129 at most 128 units are read, so the ending written below lands at index 128
	// at the latest. A longer value makes the query fail and gives -1.
	DWORD type = 0, size = (capacity - 1) * sizeof(wchar_t);
	if (Api_RegQueryValueExW(key, name, NULL, &type, (LPBYTE)text, &size) != ERROR_SUCCESS ||
	    (type != REG_SZ && type != REG_EXPAND_SZ))
		return -1;
	text[size / sizeof(wchar_t)] = L'\0';
	return 0;
}

// Opens the key of a class under HKEY_CLASSES_ROOT "clsid" whose lower-case
// name is clsidText: 0, or -1 when there is none.
int OpenClsidKey(const wchar_t *clsidText, int32_t number, HKEY *classKey)
{
	// Walks all class keys and compares lower-cased names, so the caller must have lowered
	// clsidText already. The first match ends the search, whether or not its key can be opened. On
	// success the caller owns classKey and closes it; number serves the log only.
	HKEY clsids;
	if (Api_RegOpenKeyW(HKEY_CLASSES_ROOT, L"clsid", &clsids) != ERROR_SUCCESS)
		return -1;
	int result = -1;
	wchar_t name[256];
	for (DWORD i = 0; Api_RegEnumKeyW(clsids, i, name, 256) == ERROR_SUCCESS; i++)
	{
		name[255] = L'\0';
		Api_CharLowerBuffW(name, (DWORD)Api_lstrlenW(name));
		if (Api_lstrcmpW(name, clsidText) != 0)
			continue;
		Log_FormatUtf16(L"ASIOドライバNo.%d のCLSIDの情報を発見しました", number);
		if (Api_RegOpenKeyExW(clsids, name, 0, KEY_READ, classKey) == ERROR_SUCCESS)
		{
			Log_FormatUtf16(L"ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました", number);
			result = 0;
		}
		break;
	}
	RegCloseKey(clsids);
	return result;
}

// Adds the driver of one sub-key of "software\asio" to the list; 0, or -1
// when the walk is to end.
int AddAsioDriver(HKEY asioKey, DWORD index)
{
	// The slot to fill is DriverCount, not the registry index, so skipped sub-keys leave no gap.
	// If index 0 names a missing DLL, the count stays 0 and the driver at index 1 goes into slot
	// 0.
	SoundAsioState &a = SoundWin.Asio;
	const int32_t number = a.DriverCount;
	wchar_t keyName[256];
	if (Api_RegEnumKeyW(asioKey, index, keyName, 256) != ERROR_SUCCESS)
		return -1;
	keyName[255] = L'\0';
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバキー名は %s です", number, keyName);
	HKEY driverKey;
	if (Api_RegOpenKeyExW(asioKey, keyName, 0, KEY_READ, &driverKey) != ERROR_SUCCESS)
		return -1;
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバキー階層の取得に成功しました", number);

	int result = -1;
	wchar_t clsidText[129];
	// NULL tells the cleanup at done which keys were opened. The variables are declared ahead of
	// the first goto because C++ forbids a jump past an initialisation.
	HKEY classKey = NULL, serverKey = NULL;
	wchar_t path[257];
	WIN32_FIND_DATAW found;
	HANDLE search;
	if (ReadRegistryText(driverKey, L"clsid", clsidText, 129) != 0)
		goto done;
	Api_CharLowerBuffW(clsidText, (DWORD)Api_lstrlenW(clsidText));
	Log_FormatUtf16(L"ASIOドライバNo.%d のCLSIDは %s です", number, clsidText);
	if (OpenClsidKey(clsidText, number, &classKey) != 0)
		goto done;
	if (Api_RegOpenKeyExW(classKey, L"InprocServer32", 0, KEY_READ, &serverKey) != ERROR_SUCCESS)
		goto done;
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバのパスキーの取得に成功しました", number);
	if (ReadRegistryText(serverKey, NULL, path, 257) != 0)
		goto done;
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバのパスは %s です", number, path);

	// From here on a failure skips just this driver and the walk goes on; a failure before this
	// point returns -1 and ends the whole enumeration.
	result = 0;
	search = Api_FindFirstFileW(path, &found);
	if (search == INVALID_HANDLE_VALUE)
	{
		Log_FormatUtf16(L"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", number);
		goto done;
	}
	// The search only proves that the path exists; its handle is not needed further.
	SystemApiTable.FindClose(search);
	if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
		goto done;
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバDllの存在が確認できました", number);
	if (FAILED(SystemApiTable.CLSIDFromString(clsidText, &a.DriverClsids[number])))
		goto done;
	// A driver without a description is listed under its registry key name.
	if (ReadRegistryText(driverKey, L"description", a.DriverNames[number], 129) != 0)
		Api_lstrcpynW(a.DriverNames[number], keyName, 256);
	a.Drivers[number] = NULL;
	// Counted last, so a driver that failed a check above leaves its half-filled slot outside the
	// list, to be overwritten by the next one.
	a.DriverCount++;
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバをリストに追加しました", number);

done:
	if (serverKey != NULL)
		RegCloseKey(serverKey);
	if (classKey != NULL)
		RegCloseKey(classKey);
	RegCloseKey(driverKey);
	return result;
}

// Stops nothing: disposes the driver's buffers when they exist, releases
// the driver and clears its slot.
void ReleaseAsioDriver(int32_t index)
{
	// BuffersCreated is one flag for the single loaded driver. The buffers go before Release, as
	// they belong to the driver object. An empty slot is left alone, which lets FailAsio run even
	// when loading itself failed. A running driver must be stopped by the caller first.
	SoundAsioState &a = SoundWin.Asio;
	Zq_IASIO *driver = a.Drivers[index];
	if (driver == NULL)
		return;
	if (a.BuffersCreated)
		driver->disposeBuffers();
	a.BuffersCreated = 0;
	driver->Release();
	a.Drivers[index] = NULL;
}

// Common exit for failures in SoundWin_OpenAsio after the driver is chosen: it undoes the load and
// the log indent, and returns -1 for the caller to pass on.
int FailAsio(int32_t index, const wchar_t *message)
{
	ReleaseAsioDriver(index);
	Log_DecreaseIndent();
	Log_AddLineUtf16(message);
	return -1;
}

// The index of the loaded driver, or -1.
int32_t LoadedAsioDriver(void)
{
	// SoundWin_OpenAsio fills one slot at most, so the first non-NULL pointer is the driver in
	// use.
	SoundAsioState &a = SoundWin.Asio;
	for (int32_t i = 0; i < SOUNDWIN_MAX_ASIO_DRIVERS; i++)
		if (a.Drivers[i] != NULL)
			return i;
	return -1;
}

} // namespace

// A non-NULL result can still be an empty row, so callers check Name as well.
const SoundAsioSampleType *SoundWin_GetAsioSampleType(int32_t type)
{
	return type >= 0 && type < 40 ? &AsioSampleTypes[type] : NULL;
}

int SoundWin_IsAsioSampleTypeUsable(int32_t type)
{
	// The mixer writes little-endian PCM: big-endian words, DSD bits and the
	// widths it has no form for (18 and 20 valid bits, 64-bit float) are
	// not for it.
	const SoundAsioSampleType *t = SoundWin_GetAsioSampleType(type);
	if (t == NULL || t->Name == NULL || type < AsioTypeFirstLittleEndian || type >= AsioTypeFirstDsd)
		return 0;
	// Asks the mixer itself, with a stereo format built from the row. For "ASIOSTInt24LSB" the
	// block is 24 * 2 / 8 = 6 bytes. The 44100 only completes the format; the driver's real rate
	// is not settled yet at this stage.
	SoundMixFormat format = {};
	format.nChannels = 2;
	format.nSamplesPerSec = 44100;
	format.wBitsPerSample = (uint16_t)t->Bits;
	format.nBlockAlign = (uint16_t)(t->Bits * 2 / 8);
	format.validBits = t->ValidBits;
	format.isFloat = t->IsFloat;
	return SoundMix_IsFormatWritable(&format);
}

int32_t SoundWin_EnumerateAsioDrivers(void)
{
	// The list is rebuilt from slot 0, and each slot used has its driver pointer set to NULL
	// without a release, so call this before a driver is loaded, as SoundWin_OpenAsio does.
	SoundAsioState &a = SoundWin.Asio;
	a.DriverCount = 0;
	Log_AddLineUtf16(L"ASIOドライバの列挙を開始します");
	HKEY asioKey;
	if (Api_RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asioKey) == ERROR_SUCCESS)
	{
		Log_AddLineUtf16(L"ASIOドライバのレジストリ階層を取得しました");
		// The work is done in the condition: the loop ends when the list is full or AddAsioDriver
		// returns -1, which includes running out of sub-keys.
		for (DWORD i = 0; a.DriverCount < SOUNDWIN_MAX_ASIO_DRIVERS && AddAsioDriver(asioKey, i) == 0; i++)
		{
		}
		RegCloseKey(asioKey);
	}
	Log_AddLineUtf16(L"ASIOドライバの列挙が完了しました");
	return a.DriverCount;
}

int SoundWin_OpenAsio(void)
{
	// Brings up one driver in the order ASIO needs: load, init, buffer size, sample type, sample
	// rate, buffers, start. Each failure after the choice of driver goes through FailAsio, so -1
	// leaves no driver loaded.
	SoundAsioState &a = SoundWin.Asio;
	const SoundOutputSettings &settings = SoundWin.Settings;
	Log_IncreaseIndent();
	if (SoundWin_EnumerateAsioDrivers() == 0)
	{
		Log_DecreaseIndent();
		Log_AddTextUtf16(L"ASIOドライバがみつかりませんでした\n");
		return -1;
	}
	// An index outside the list is moved to its nearest end: with 3 drivers, -1 becomes 0 and 5
	// becomes 2.
	int32_t index = settings.AsioDriverIndex;
	if (index < 0)
		index = 0;
	if (index >= a.DriverCount)
		index = a.DriverCount - 1;
	// Cleared before the first possible FailAsio; a leftover 1 would make it dispose buffers this
	// driver never created.
	a.BuffersCreated = 0;

	Log_AddLineUtf16(L"ASIOドライバをロードします");
	Zq_IASIO *driver = NULL;
	const CLSID &clsid = a.DriverClsids[index];
	// ASIO drivers have no common interface id: the class id is passed as the interface id too.
	if (FAILED(SystemApiTable.CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, clsid, (void **)&driver)) ||
	    driver == NULL)
		return FailAsio(index, L"ASIOドライバのロードに失敗しました\n");
	// Stored at once so that the failure paths below can find and release it.
	a.Drivers[index] = driver;
	Log_AddLineUtf16(L"ASIOドライバをロードに成功しました");

	Log_AddLineUtf16(L"ASIOを初期化します");
	// Unlike the other calls, init returns a boolean, where nonzero means success, so
	// AsioSucceeded does not apply.
	if (!driver->init(Window_GetMainHandle()))
		return FailAsio(index, L"ASIOの初期化に失敗しました\n");
	Log_AddLineUtf16(L"ASIOを初期化に成功しました");

	Log_AddLineUtf16(L"ASIOのバッファサイズを取得します");
	if (!AsioSucceeded(driver->getBufferSize(&a.MinimumSize, &a.MaximumSize, &a.PreferredSize, &a.Granularity)))
		return FailAsio(index, L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
	// A negative setting means the driver's preferred size. Other values are limited to the
	// driver's range: a request of 64 with a minimum of 128 gives 128, and so does 0. The minimum
	// is applied last and wins.
	if (settings.AsioSettingsGiven && settings.AsioBufferSize >= 0)
	{
		a.UsedSize = settings.AsioBufferSize;
		if (a.UsedSize > a.MaximumSize)
			a.UsedSize = a.MaximumSize;
		if (a.UsedSize < a.MinimumSize)
			a.UsedSize = a.MinimumSize;
	}
	else
		a.UsedSize = a.PreferredSize;
	Log_AddLineUtf16(L"ASIOのバッファサイズの取得に成功しました");
	Log_FormatUtf16(L"\t最小バッファサイズ   : %d", (int)a.MinimumSize);
	Log_FormatUtf16(L"\t最大バッファサイズ   : %d", (int)a.MaximumSize);
	Log_FormatUtf16(L"\t優先バッファサイズ   : %d", (int)a.PreferredSize);
	Log_FormatUtf16(L"\tバッファサイズの粒度 : %d", (int)a.Granularity);
	Log_FormatUtf16(L"\t使用するバッファサイズ : %d", (int)a.UsedSize);
	if (a.UsedSize <= 0)
		return FailAsio(index, L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");

	Mem_Fill(a.BufferInfos, 0, sizeof(a.BufferInfos));
	for (int i = 0; i < 2; i++)
	{
		a.BufferInfos[i].isInput = 0;
		a.BufferInfos[i].channelNum = i;
	}
	Log_AddLineUtf16(L"ASIOのチャンネル情報を取得します");
	// Only output channel 0 is queried; its sample type is used for both channels.
	ZqAsioChannelInfo channel = {};
	channel.channel = 0;
	channel.isInput = 0;
	if (!AsioSucceeded(driver->getChannelInfo(&channel)))
		return FailAsio(index, L"ASIOのチャンネル情報の取得に失敗しました\n");
	Log_AddLineUtf16(L"ASIOのチャンネル情報の取得に成功しました");
	const SoundAsioSampleType *type = SoundWin_GetAsioSampleType(channel.type);
	// Widens the name by hand, at most 31 characters plus the ending. An unknown type logs an
	// empty name and is refused just below.
	wchar_t typeName[32] = L"";
	for (int i = 0; type != NULL && type->Name != NULL && type->Name[i] != '\0' && i < 31; i++)
		typeName[i] = (wchar_t)type->Name[i], typeName[i + 1] = L'\0';
	Log_FormatUtf16(L"\tフォーマットタイプ : %s", typeName);
	// Passing this test also means type is not NULL, which the uses of type further down rely on.
	if (!SoundWin_IsAsioSampleTypeUsable(channel.type))
		return FailAsio(index, L"ミキサーが書き込めないサウンドフォーマットです\n");
	a.SampleType = channel.type;

	ZqAsioSampleRate rate = settings.AsioSettingsGiven ? (ZqAsioSampleRate)settings.AsioSampleRate : 44100.0;
	Log_FormatUtf16(L"ASIOのサンプルレートを %dHz に設定します", (int)rate);
	// A refused rate is only logged. The rate read back next is the one that counts: if 48000 is
	// refused and the driver stays at 44100, mixing runs at 44100.
	Log_AddLineUtf16(AsioSucceeded(driver->setSampleRate(rate)) ? L"ASIOのサンプルレートの設定に成功しました"
	                                                            : L"ASIOのサンプルレートの設定に失敗しました");
	Log_AddLineUtf16(L"ASIOのサンプルレートを取得します");
	// The range is written as a negated test so that NaN fails too; the upper limit is 2^32, which
	// keeps the cast to DWORD in range.
	if (!AsioSucceeded(driver->getSampleRate(&rate)) || !(rate >= 1.0 && rate < 4294967296.0))
		return FailAsio(index, L"ASIOのサンプルレートの取得に失敗しました\n");
	Log_AddLineUtf16(L"ASIOのサンプルレートの取得に成功しました");
	Log_FormatUtf16(L"\tサンプルレート : %.3f", rate);

	WAVEFORMATEXTENSIBLE published =
		StereoMixingFormat((DWORD)rate, {(uint16_t)type->Bits, (uint16_t)type->ValidBits, type->IsFloat});
	PublishMixFormat(&published.Format);

	Log_AddLineUtf16(L"ASIOのバッファを作成します");
	a.Callbacks.bufferSwitch = SoundWin_AsioBufferSwitch;
	a.Callbacks.sampleRateDidChange = SoundWin_AsioSampleRateChanged;
	a.Callbacks.asioMessage = AsioMessage;
	a.Callbacks.bufferSwitchTimeInfo = NULL;
	// The mixer's work buffer exists before the driver may call back.
	if (Sound_AllocMixWork(type->IsFloat, a.UsedSize) != 0)
		return FailAsio(index, L"自前ミキシング作業用バッファの確保に失敗しました\n");
	if (!AsioSucceeded(driver->createBuffers(a.BufferInfos, 2, a.UsedSize, &a.Callbacks)) ||
	    a.BufferInfos[0].buffers[0] == NULL || a.BufferInfos[0].buffers[1] == NULL ||
	    a.BufferInfos[1].buffers[0] == NULL || a.BufferInfos[1].buffers[1] == NULL)
	{
		// Set on failure as well, so that FailAsio calls disposeBuffers even when the driver
		// reported success but left a buffer pointer NULL.
		a.BuffersCreated = 1;
		return FailAsio(index, L"ASIOのバッファー作成に失敗しました\n");
	}
	// Must precede start, since SoundWin_AsioBufferSwitch returns without mixing while this is 0.
	a.BuffersCreated = 1;
	Log_AddLineUtf16(L"ASIOのバッファの作成に成功しました");

	// The driver itself lives in Asio.Drivers; OutputObject only gets a non-NULL mark, which is
	// taken back if start fails.
	SoundWin.OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
	Log_AddLineUtf16(L"ASIOのサウンドの再生を開始します");
	if (!AsioSucceeded(driver->start()))
	{
		SoundWin.OutputObject = NULL;
		return FailAsio(index, L"ASIOのサウンドの再生の開始に失敗しました\n");
	}
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"ASIO の初期化に成功しました\n");
	return 0;
}

// The index selects which half of the double buffer to fill. The sample width is passed in bytes,
// so 32-bit samples give 4, and UsedSize counts samples per channel. Calls that come without a
// loaded driver or created buffers are ignored.
void SoundWin_AsioBufferSwitch(long index, ZqAsioBool)
{
	SoundAsioState &a = SoundWin.Asio;
	int32_t loaded = LoadedAsioDriver();
	if (loaded < 0 || !a.BuffersCreated || (index != 0 && index != 1))
		return;
	SoundMix_MixBlock(a.BufferInfos[0].buffers[index], a.BufferInfos[1].buffers[index],
	                  SoundWin.MixingFormat.Format.wBitsPerSample / 8, a.UsedSize);
	// Comes after mixing because it tells the driver that this half is complete. The result is
	// ignored, as support for the call is optional in ASIO.
	a.Drivers[loaded]->outputReady();
}

void SoundWin_AsioSampleRateChanged(ZqAsioSampleRate rate)
{
	// An unusable rate, NaN included, keeps the old format. Otherwise only the rate and the value
	// derived from it change: 48000 Hz with 8-byte blocks gives 384000 bytes per second.
	WAVEFORMATEXTENSIBLE &f = SoundWin.MixingFormat;
	if (!(rate >= 1.0 && rate < 4294967296.0))
		return;
	f.Format.nSamplesPerSec = (DWORD)rate;
	f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * f.Format.nSamplesPerSec;
	// A copy is passed, so the argument does not point into SoundWin.MixingFormat itself.
	WAVEFORMATEXTENSIBLE published = f;
	PublishMixFormat(&published.Format);
}

int SoundWin_CloseAsio(void)
{
	// The driver is stopped before its buffers are disposed, so that it no longer plays from them.
	// With no driver loaded there is nothing to do, and the result is 0 either way.
	int32_t index = LoadedAsioDriver();
	if (index >= 0)
	{
		SoundWin.Asio.Drivers[index]->stop();
		ReleaseAsioDriver(index);
	}
	return 0;
}
