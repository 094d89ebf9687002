// ZqSoundWin.cpp
// The sound output: its choice and end, the sound thread, the WASAPI and
// DirectSound outputs, and the dispatch of the platform buffer operations.
//
// Of the other back ends (ASIO, waveOut, XAudio2, DirectMusic) only the
// entries the choice calls exist yet: each notes its call and answers as a
// back end that cannot be opened.

#include "ZqSoundWin.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSound.h"
#include "ZqStandIn.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <new>


namespace
{

SoundWinState SoundWin;

// ---- Back ends not written yet ----

int DirectMusicStandIn(void)
{
	StandIn_Record("SoundWin_StartDirectMusic");
	return SOUNDWIN_DIRECTMUSIC_NO_LOADER;
}

int AsioStandIn(void)
{
	StandIn_Record("SoundWin_OpenAsio");
	return -1;
}

int WaveOutStandIn(void)
{
	StandIn_Record("SoundWin_OpenWaveOut");
	return -1;
}

int XAudio2StandIn(void)
{
	StandIn_Record("SoundWin_OpenXAudio2");
	return -1;
}

void FinishXAudio2StandIn(void)
{
	StandIn_Record("SoundWin_FinishXAudio2");
}

void ListenerDefaultsStandIn(void)
{
	StandIn_Record("SoundWin_SetListenerDefaults");
}

int CloseStandIn(void)
{
	return 0;
}

const SoundOutputBackEnds LibraryBackEnds = {
	DirectMusicStandIn,      AsioStandIn,              WaveOutStandIn,       SoundWin_OpenWasapi,
	XAudio2StandIn,          SoundWin_OpenDirectSound, FinishXAudio2StandIn, SoundWin_FinishDirectSound,
	ListenerDefaultsStandIn, CloseStandIn,             CloseStandIn,         CloseStandIn,
	SoundWin_CloseWasapi,    CloseStandIn,             SoundWin_CloseDirectSound,
};

const SoundOutputBackEnds *BackEnds = &LibraryBackEnds;

// Opens a software-mixing back end with the switch set; on failure the
// switch and the setting that chose it are cleared.
int OpenSoftwareMixing(int (*open)(void), const wchar_t *message, int32_t *setting)
{
	SoundModuleState *sound = Sound_GetState();
	sound->SoftwareMixing = 1;
	Log_AddTextUtf16(message);
	Log_IncreaseIndent();
	int result = open();
	Log_DecreaseIndent();
	if (result != 0)
	{
		*setting = 0;
		sound->SoftwareMixing = 0;
		return -1;
	}
	return 0;
}

// The system functions the ASIO driver search needs.
int AsioApisBound(void)
{
	const SystemApiTableRecord &t = SystemApiTable;
	return t.CharLowerBuffW != NULL && t.RegOpenKeyW != NULL && t.RegEnumKeyW != NULL && t.RegOpenKeyExW != NULL &&
	       t.RegQueryValueExW != NULL && t.FindFirstFileW != NULL && t.FindClose != NULL &&
	       t.CLSIDFromString != NULL;
}

} // namespace

SoundWinState *SoundWin_GetState(void)
{
	return &SoundWin;
}

void SoundWin_SetOutputBackEnds(const SoundOutputBackEnds *backEnds)
{
	BackEnds = backEnds != NULL ? backEnds : &LibraryBackEnds;
}

void SoundWin_SetBufferPlatform(const SoundBufferPlatformFunctions *functions)
{
	SoundWin.Buffers = functions;
}

// ---- The output choice ----

int SoundWin_InitializeOutput(void)
{
	EnsureSystemApisBound();
	if (SoundWin.OutputObject != NULL)
		return -1;
	SoundModuleState *sound = Sound_GetState();
	SoundOutputSettings &settings = SoundWin.Settings;
	for (;;)
	{
		if (sound->MidiMode == 1 || sound->MidiMode == 2)
		{
			settings.UseXAudio2 = 0;
			Log_AddTextUtf16(L"DirectSound8 の初期化を行います\n");
			Log_IncreaseIndent();
			int result = BackEnds->StartDirectMusic();
			Log_DecreaseIndent();
			if (result == SOUNDWIN_DIRECTMUSIC_NO_LOADER || result == SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE)
			{
				if (result == SOUNDWIN_DIRECTMUSIC_NO_LOADER)
				{
					Log_AddTextUtf16(L"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
					Log_AddTextUtf16(L"前バージョンでの初期化処理に移ります\n");
				}
				else
					Log_AddTextUtf16(L"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
				sound->MidiMode = 0;
				continue;
			}
			if (result != 0)
			{
				Sound_TerminateSystem();
				return -1;
			}
			break;
		}
		if (sound->MidiMode != 0)
			break;
		if (settings.UseAsio)
		{
			if (!AsioApisBound())
			{
				Log_AddTextUtf16(L"ASIO の使用に必要な API が使用できませんでした\n");
				settings.UseAsio = 0;
				continue;
			}
			if (OpenSoftwareMixing(BackEnds->OpenAsio, L"ASIO の初期化を行います\n", &settings.UseAsio) != 0)
				continue;
		}
		else if (settings.UseWaveOut)
		{
			if (OpenSoftwareMixing(BackEnds->OpenWaveOut, L"MME waveOut の初期化を行います\n", &settings.UseWaveOut) !=
			    0)
				continue;
		}
		else if (!settings.UsePlatformBuffers)
		{
			// A failed opening has cleared exclusive mode or set platform
			// buffers, so the next attempt goes on; one that did neither
			// still moves on to the platform buffers.
			int wasExclusive = settings.WasapiExclusive;
			if (BackEnds->OpenWasapi() != 0)
			{
				if (!settings.UsePlatformBuffers && !(wasExclusive && !settings.WasapiExclusive))
					settings.UsePlatformBuffers = 1;
				continue;
			}
		}
		else if (settings.UseXAudio2)
		{
			if (BackEnds->OpenXAudio2() != 0)
			{
				settings.UseXAudio2 = 0;
				continue;
			}
			break;
		}
		else
		{
			if (BackEnds->OpenDirectSound() != 0)
				return -1;
			break;
		}
		if (SoundWin.OutputObject == NULL)
			SoundWin.OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
		break;
	}

	if (!settings.UseAsio && !settings.UseWaveOut && settings.UsePlatformBuffers)
	{
		if (settings.UseXAudio2)
			BackEnds->FinishXAudio2();
		else
			BackEnds->FinishDirectSound();
	}
	BackEnds->SetListenerDefaults();
	return 0;
}

int SoundWin_IsOutputReady(void)
{
	return SoundWin.OutputObject != NULL ? 1 : 0;
}

int SoundWin_TerminateOutput(void)
{
	SoundModuleState *sound = Sound_GetState();
	const SoundOutputSettings &settings = SoundWin.Settings;
	if (sound->MidiMode == 1 || sound->MidiMode == 2)
		BackEnds->CloseDirectMusic();
	if (settings.UseWaveOut)
		BackEnds->CloseWaveOut();
	else if (settings.UseAsio)
		BackEnds->CloseAsio();
	else if (!settings.UsePlatformBuffers)
		BackEnds->CloseWasapi();
	else if (settings.UseXAudio2)
		BackEnds->CloseXAudio2();
	else
		BackEnds->CloseDirectSound();
	SoundWin.OutputObject = NULL;
	return 0;
}

// ---- The sound thread ----

int SoundWin_StartSoundThread(void)
{
	SoundWin.SoundThread.Handle = NULL;
	SoundWin.SoundThreadState = SOUNDWIN_THREAD_RUNNING;
	if (Window_GetProcessorCount() > 1 &&
	    Thread_CreateSuspended(&SoundWin.SoundThread, SoundWin_SoundThreadMain, NULL) == 0)
	{
		SystemApiTable.SetThreadPriority(SoundWin.SoundThread.Handle, THREAD_PRIORITY_TIME_CRITICAL);
		// The thread parks itself first; resuming it before then is retried.
		while (!Thread_Resume(&SoundWin.SoundThread))
			Thread_Sleep(0);
	}
	const SoundOutputSettings &settings = SoundWin.Settings;
	if (!settings.UseWaveOut && !settings.UseAsio && settings.UsePlatformBuffers)
	{
		if (settings.UseXAudio2)
		{
			Log_DecreaseIndent();
			Log_AddTextUtf16(L"XAudio2 の初期化は正常に終了しました\n");
		}
		else
			Log_AddTextUtf16(L"DirectSound の初期化は正常に終了しました\n");
	}
	return 0;
}

void SoundWin_SoundThreadMain(ThreadRecord *, void *)
{
	EnsureSystemApisBound();
	SoundModuleState *sound = Sound_GetState();
	while (SoundWin.SoundThreadState != SOUNDWIN_THREAD_STOP && sound->Started)
	{
		HandleTypeRecord *sounds = Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND);
		if (sounds->Initialized)
		{
			Thread_LockCriticalSection(&sounds->Lock, __FILE__, __LINE__);
			Sound_ProcessStreams();
			Sound_ProcessBufferCycles();
			Sound_PruneFinishedFromPlayList();
			Thread_UnlockCriticalSection(&sounds->Lock);
		}
		HandleTypeRecord *softSounds = Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTSOUND);
		if (softSounds->Initialized)
		{
			Thread_LockCriticalSection(&softSounds->Lock, __FILE__, __LINE__);
			Sound_RefillSoftPlayers();
			Thread_UnlockCriticalSection(&softSounds->Lock);
		}

		Thread_Sleep(10);
	}
	SoundWin.SoundThreadState = SOUNDWIN_THREAD_ENDED;
}

int SoundWin_StopSoundThread(void)
{
	if (!Thread_HasHandle(&SoundWin.SoundThread))
		return 0;
	SoundWin.SoundThreadState = SOUNDWIN_THREAD_STOP;
	// Handles and locks go after this returns, so the wait is for the
	// thread's own end, whatever the message pump reports meanwhile.
	while (SystemApiTable.WaitForSingleObject(SoundWin.SoundThread.Handle, 2) == WAIT_TIMEOUT)
		System_PollMessages();
	Thread_Close(&SoundWin.SoundThread);
	return 0;
}

// ---- WASAPI ----

// The notification client: it only notes a change of the default render
// device for the console role, which the message pump then follows.
class Zq_CMMNotificationClient final : public IMMNotificationClient
{
public:
	Zq_CMMNotificationClient() : References(1), Enumerator(NULL)
	{
	}

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
	{
		if (object == NULL)
			return E_POINTER;
		if (riid == __uuidof(IUnknown) || riid == __uuidof(IMMNotificationClient))
		{
			AddRef();
			*object = static_cast<IMMNotificationClient *>(this);
			return S_OK;
		}
		*object = NULL;
		return E_NOINTERFACE;
	}

	ULONG STDMETHODCALLTYPE AddRef(void) override
	{
		return (ULONG)InterlockedIncrement(&References);
	}

	ULONG STDMETHODCALLTYPE Release(void) override
	{
		LONG count = InterlockedDecrement(&References);
		if (count == 0)
		{
			if (Enumerator != NULL)
				Enumerator->Release();
			delete this;
		}
		return (ULONG)count;
	}

	HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override
	{
		return S_OK;
	}

	HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override
	{
		return S_OK;
	}

	HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override
	{
		return S_OK;
	}

	HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override
	{
		if (flow == eRender && role == eConsole)
			SoundWin_GetState()->Wasapi.DefaultDeviceChanged = 1;
		return S_OK;
	}

	HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override
	{
		return S_OK;
	}

private:
	volatile LONG References;
	IMMDeviceEnumerator *Enumerator; // released with the object; never set here
};

namespace
{

// The extensible format's sub-formats.
const GUID FloatSubFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID PcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// The device's friendly name.
const PROPERTYKEY FriendlyNameKey = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}},
                                     14};

// The exclusive-mode formats tried in turn: every rate with every sample
// form (bits, valid bits, float).
const uint32_t ExclusiveRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
struct ExclusiveSampleForm
{
	uint16_t bits;
	uint16_t validBits;
	int isFloat;
};
const ExclusiveSampleForm ExclusiveForms[5] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};
const int ExclusiveFormatCount = 6 * 5;

Zq_CMMNotificationClient *NotificationClient = NULL;

template <typename T> void ReleaseCom(T **object)
{
	if (*object != NULL)
		(*object)->Release();
	*object = NULL;
}

void ReleaseWasapi(void)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	ReleaseCom(&w.RenderClient);
	ReleaseCom(&w.Clock);
	ReleaseCom(&w.Client);
	ReleaseCom(&w.Device);
	if (w.Event != NULL)
	{
		SystemApiTable.CloseHandle(w.Event);
		w.Event = NULL;
	}
	if (w.Enumerator != NULL && NotificationClient != NULL)
		w.Enumerator->UnregisterEndpointNotificationCallback(NotificationClient);
	ReleaseCom(&w.Enumerator);
	ReleaseCom(&NotificationClient);
}

// The stereo extensible format of an exclusive-mode table entry.
WAVEFORMATEXTENSIBLE ExclusiveFormat(uint32_t rate, const ExclusiveSampleForm &form)
{
	WAVEFORMATEXTENSIBLE f;
	Mem_Fill(&f, 0, sizeof(f));
	f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
	f.Format.nChannels = 2;
	f.Format.nSamplesPerSec = rate;
	f.Format.wBitsPerSample = form.bits;
	f.Format.nBlockAlign = (WORD)(form.bits * 2 / 8);
	f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
	f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
	f.Samples.wValidBitsPerSample = form.validBits;
	f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
	f.SubFormat = form.isFloat ? FloatSubFormat : PcmSubFormat;
	return f;
}

// An exclusive-mode entry the mixer can write: 24 valid bits in a 32-bit
// container are the high bits of the container for the device, which the
// mixer does not write.
int IsExclusiveEntryUsable(int index)
{
	const ExclusiveSampleForm &form = ExclusiveForms[index % 5];
	return !(form.bits == 32 && form.validBits == 24);
}

// Publishes a device format to the mixer: 0, or -1 for a format the mixer
// cannot write.
int PublishMixFormat(const WAVEFORMATEX *format)
{
	WAVEFORMATEXTENSIBLE &f = SoundWin.MixingFormat;
	Mem_Fill(&f, 0, sizeof(f));
	uint32_t size = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22 ? sizeof(f)
	                                                                                     : sizeof(WAVEFORMATEX);
	Mem_Copy(&f, format, size);
	int isFloat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
	int32_t validBits = format->wBitsPerSample;
	if (size == sizeof(f))
	{
		isFloat = f.SubFormat == FloatSubFormat;
		if (f.Samples.wValidBitsPerSample != 0)
			validBits = f.Samples.wValidBitsPerSample;
	}
	SoundMixFormat &m = Sound_GetState()->MixFormat;
	m.formatTag = format->wFormatTag;
	m.nChannels = format->nChannels;
	m.nSamplesPerSec = format->nSamplesPerSec;
	m.avgBytesPerSec = format->nAvgBytesPerSec;
	m.nBlockAlign = format->nBlockAlign;
	m.wBitsPerSample = format->wBitsPerSample;
	m.extraSize = format->cbSize;
	m.validBits = validBits;
	m.isFloat = isFloat;
	return SoundMix_IsFormatWritable(&m) ? 0 : -1;
}

void LogMixFormat(void)
{
	const SoundMixFormat &format = Sound_GetState()->MixFormat;
	Log_FormatUtf16(L"チャンネル数  　   : %d ch", format.nChannels);
	Log_FormatUtf16(L"量子化ビット深度   : %d bit", format.wBitsPerSample);
	Log_FormatUtf16(L"有効ビット深度　   : %d bit", format.validBits);
	Log_FormatUtf16(L"サンプリングレート : %d Hz", format.nSamplesPerSec);
	Log_AddTextUtf16(format.isFloat ? L"データ形式         : 浮動小数点型" : L"データ形式         : 整数型");
}

// A failed opening: everything released. Then platform buffers come next;
// or, for a failure of exclusive mode that shared mode may mend, the next
// attempt opens in shared mode.
int FailOpening(const wchar_t *message, WAVEFORMATEX *mixFormat, int retryShared)
{
	if (mixFormat != NULL)
		SystemApiTable.CoTaskMemFree(mixFormat);
	ReleaseWasapi();
	Log_DecreaseIndent();
	if (message != NULL)
		Log_AddTextUtf16(message);
	if (retryShared)
	{
		Log_AddTextUtf16(L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
		SoundWin.Settings.WasapiExclusive = 0;
	}
	else
		SoundWin.Settings.UsePlatformBuffers = 1;
	Sound_GetState()->SoftwareMixing = 0;
	return -1;
}

int ActivateClient(void)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	if (FAILED(w.Device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, NULL, (void **)&w.Client)))
	{
		w.Client = NULL;
		return -1;
	}
	return 0;
}

// Mixes frames into a device block; channels past the first two are
// silent.
void MixIntoDevice(BYTE *data, UINT32 frames)
{
	const SoundMixFormat &format = Sound_GetState()->MixFormat;
	if (format.nChannels > 2)
		Mem_Fill(data, 0, frames * format.nBlockAlign);
	SoundMix_MixBlock(data, data + format.wBitsPerSample / 8, format.nBlockAlign, (int32_t)frames);
}

} // namespace

int SoundWin_OpenWasapi(void)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	SoundOutputSettings &settings = SoundWin.Settings;
	Log_AddTextUtf16(L"WASAPI の初期化を行います\n");
	Log_IncreaseIndent();
	Sound_GetState()->SoftwareMixing = 1;
	const int exclusive = settings.WasapiExclusive == 1;
	WAVEFORMATEX *mixFormat = NULL;
	WAVEFORMATEXTENSIBLE chosen;
	const WAVEFORMATEX *format = NULL;

	if (FAILED(SystemApiTable.CoCreateInstance(__uuidof(MMDeviceEnumerator), NULL, CLSCTX_ALL,
	                                           __uuidof(IMMDeviceEnumerator), (void **)&w.Enumerator)))
	{
		w.Enumerator = NULL;
		return FailOpening(L"IMMDeviceEnumerator の取得に失敗しました\n", NULL, 0);
	}
	NotificationClient = new (std::nothrow) Zq_CMMNotificationClient();
	if (NotificationClient != NULL)
		w.Enumerator->RegisterEndpointNotificationCallback(NotificationClient);
	if (FAILED(w.Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &w.Device)))
	{
		w.Device = NULL;
		return FailOpening(L"IMMDevice の取得に失敗しました\n", NULL, 0);
	}
	IPropertyStore *properties = NULL;
	if (SUCCEEDED(w.Device->OpenPropertyStore(STGM_READ, &properties)))
	{
		PROPVARIANT name;
		PropVariantInit(&name);
		if (SUCCEEDED(properties->GetValue(FriendlyNameKey, &name)) && name.vt == VT_LPWSTR && name.pwszVal != NULL)
		{
			Log_FormatUtf16(L"デバイス名 : %s", name.pwszVal);
			SystemApiTable.CoTaskMemFree(name.pwszVal);
		}
		properties->Release();
	}
	if (ActivateClient() != 0)
		return FailOpening(L"オーディオクライアントの取得に失敗しました\n", NULL, 0);

	REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
	w.Client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
	w.DefaultPeriod = defaultPeriod;
	w.MinimumPeriod = minimumPeriod;
	Log_FormatUtf16(L"デフォルト遅延時間 : %.3f ms", (double)defaultPeriod / 10000.0);
	Log_FormatUtf16(L"最小遅延時間       : %.3f ms", (double)minimumPeriod / 10000.0);
	if (settings.WasapiSettingsGiven && settings.WasapiPeriod >= 0)
		w.Period = settings.WasapiPeriod < minimumPeriod ? minimumPeriod : settings.WasapiPeriod;
	else
		w.Period = defaultPeriod;
	Log_FormatUtf16(L"遅延時間           : %.3f ms", (double)w.Period / 10000.0);

	int tableIndex = -1;
	if (exclusive)
	{
		const ExclusiveSampleForm plain = {16, 16, 0};
		chosen = ExclusiveFormat(settings.WasapiSettingsGiven && settings.WasapiSampleRate > 0
		                             ? (uint32_t)settings.WasapiSampleRate
		                             : 44100,
		                         plain);
		if (w.Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &chosen.Format, NULL) != S_OK)
		{
			Log_AddTextUtf16(L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます");
			for (tableIndex = 0; tableIndex < ExclusiveFormatCount; tableIndex++)
			{
				if (!IsExclusiveEntryUsable(tableIndex))
					continue;
				chosen = ExclusiveFormat(ExclusiveRates[tableIndex / 5], ExclusiveForms[tableIndex % 5]);
				if (w.Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &chosen.Format, NULL) == S_OK)
					break;
			}
			if (tableIndex >= ExclusiveFormatCount)
				return FailOpening(L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n", NULL, 1);
		}
		format = &chosen.Format;
	}
	else
	{
		if (FAILED(w.Client->GetMixFormat(&mixFormat)) || mixFormat == NULL)
			return FailOpening(L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n", NULL, 0);
		format = mixFormat;
	}
	if (PublishMixFormat(format) != 0)
		return FailOpening(L"ミキサーが書き込めないサウンドフォーマットです\n", mixFormat, exclusive);
	LogMixFormat();

	int formatChanged = 0, alignedOnce = 0;
	for (;;)
	{
		HRESULT hr = exclusive ? w.Client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
		                                              w.Period, w.Period, format, NULL)
		                       : w.Client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, w.Period, 0, format, NULL);
		if (SUCCEEDED(hr))
			break;
		if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED && !alignedOnce)
		{
			Log_AddTextUtf16(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED "
			                 L"エラーで失敗しました、遅延時間を調整します");
			UINT32 frames = 0;
			w.Client->GetBufferSize(&frames);
			Log_FormatUtf16(L"オーディオクライアントのバッファサンプル数 : %d sample", (int)frames);
			w.Period = SoundWin_AlignedPeriod(frames, format->nSamplesPerSec);
			Log_FormatUtf16(L"調整後の遅延時間   : %.1f μs ( %.3f ms )", (double)w.Period / 10.0,
			                (double)w.Period / 10000.0);
			alignedOnce = 1;
		}
		else
		{
			// Exclusive mode tries the next usable entry of the table.
			int next = tableIndex + 1;
			while (exclusive && next < ExclusiveFormatCount && !IsExclusiveEntryUsable(next))
				next++;
			if (!exclusive || next >= ExclusiveFormatCount)
			{
				Log_FormatUtf16(L"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", (unsigned)hr);
				return FailOpening(NULL, mixFormat, exclusive);
			}
			tableIndex = next;
			chosen = ExclusiveFormat(ExclusiveRates[tableIndex / 5], ExclusiveForms[tableIndex % 5]);
			format = &chosen.Format;
			formatChanged = 1;
			PublishMixFormat(format);
		}
		ReleaseCom(&w.Client);
		if (ActivateClient() != 0)
			return FailOpening(L"オーディオクライアントの再取得に失敗しました\n", mixFormat, exclusive);
	}
	if (FAILED(w.Client->GetService(__uuidof(IAudioClock), (void **)&w.Clock)))
	{
		w.Clock = NULL;
		return FailOpening(L"オーディオクロックの取得に失敗しました\n", mixFormat, 0);
	}
	if (formatChanged)
	{
		Log_AddTextUtf16(L"フォーマットに変更があったためフォーマット情報を再出力");
		LogMixFormat();
	}
	if (exclusive)
	{
		w.Event = SystemApiTable.CreateEventA(NULL, FALSE, FALSE, NULL);
		if (w.Event == NULL)
			return FailOpening(L"イベントオブジェクトの作成に失敗しました\n", mixFormat, 1);
		if (FAILED(w.Client->SetEventHandle(w.Event)))
			return FailOpening(L"イベントオブジェクトの設定に失敗しました\n", mixFormat, 1);
	}
	if (FAILED(w.Client->GetService(__uuidof(IAudioRenderClient), (void **)&w.RenderClient)))
	{
		w.RenderClient = NULL;
		return FailOpening(L"オーディオレンダラーの取得に失敗しました\n", mixFormat, exclusive);
	}
	UINT32 frames = 0;
	BYTE *data = NULL;
	if (FAILED(w.Client->GetBufferSize(&frames)) || frames == 0)
		return FailOpening(L"オーディオクライアントの初期化に失敗しました\n", mixFormat, 0);
	w.BufferFrames = frames;
	if (SUCCEEDED(w.RenderClient->GetBuffer(frames, &data)))
	{
		Mem_Fill(data, 0, frames * format->nBlockAlign);
		w.RenderClient->ReleaseBuffer(frames, 0);
	}
	if (Sound_AllocMixWork(Sound_GetState()->MixFormat.isFloat, (int32_t)frames) != 0)
		return FailOpening(L"自前ミキシング作業用バッファの確保に失敗しました\n", mixFormat, 0);
	w.Exclusive = exclusive;
	w.Running = 1;
	w.PlayThread = SystemApiTable.CreateThread(NULL, 0, SoundWin_WasapiThreadMain, NULL, 0, NULL);
	if (w.PlayThread == NULL)
	{
		w.Running = 0;
		return FailOpening(L"オーディオ再生用スレッドの作成に失敗しました\n", mixFormat, 0);
	}
	SystemApiTable.SetThreadPriority(w.PlayThread, THREAD_PRIORITY_TIME_CRITICAL);
	if (mixFormat != NULL)
		SystemApiTable.CoTaskMemFree(mixFormat);
	w.Client->Start();
	Log_AddTextUtf16(exclusive ? L"動作モード         : 排他モード" : L"動作モード         : 共有モード");
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"WASAPI の初期化は正常に終了しました\n");
	return 0;
}

int64_t SoundWin_AlignedPeriod(uint32_t frames, uint32_t rate)
{
	if (rate == 0)
		return 0;
	uint64_t a = 10000000, b = frames, quotient = 0, divisor = rate;
	uint32_t product[4];
	Math_MultiplyU64ToU128(&a, &b, product);
	Math_DivideU128ByU64(product, &divisor, &quotient);
	return (int64_t)quotient;
}

DWORD WINAPI SoundWin_WasapiThreadMain(void *)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	DWORD sleep = (DWORD)(w.Period / 20000);
	if (sleep < 1)
		sleep = 1;
	while (w.Running)
	{
		UINT32 frames = 0;
		BYTE *data = NULL;
		if (w.Exclusive)
		{
			if (SystemApiTable.WaitForSingleObject(w.Event, 2000) != WAIT_OBJECT_0 ||
			    FAILED(w.Client->GetBufferSize(&frames)))
				continue;
		}
		else
		{
			SystemApiTable.Sleep(sleep);
			UINT32 padding = 0;
			if (FAILED(w.Client->GetCurrentPadding(&padding)) || padding >= w.BufferFrames)
				continue;
			frames = w.BufferFrames - padding;
		}
		if (FAILED(w.RenderClient->GetBuffer(frames, &data)))
			continue;
		MixIntoDevice(data, frames);
		w.RenderClient->ReleaseBuffer(frames, 0);
	}
	return 0;
}

int SoundWin_CloseWasapi(void)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	w.Running = 0;
	if (w.PlayThread != NULL)
	{
		SystemApiTable.WaitForSingleObject(w.PlayThread, INFINITE);
		SystemApiTable.CloseHandle(w.PlayThread);
		w.PlayThread = NULL;
	}
	if (w.Client != NULL)
		w.Client->Stop();
	ReleaseWasapi();
	return 0;
}

int SoundWin_ProcessDeviceChange(void)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	SoundOutputSettings &settings = SoundWin.Settings;
	if (!w.DefaultDeviceChanged)
		return 0;
	w.DefaultDeviceChanged = 0;
	if (SoundWin.OutputObject == NULL || settings.UsePlatformBuffers || settings.UseAsio || settings.UseWaveOut)
		return 0;
	BackEnds->CloseWasapi();
	if (BackEnds->OpenWasapi() != 0)
	{
		// The play buffers are software buffers and stay so, mixed by nobody
		// until a later device change opens a device again.
		settings.UsePlatformBuffers = 0;
		Sound_GetState()->SoftwareMixing = 1;
	}
	return 0;
}

int SoundWin_GetDeviceClock(uint64_t *position, uint64_t *frequency)
{
	IAudioClock *clock = SoundWin.Wasapi.Clock;
	UINT64 p = 0, f = 0;
	if (clock == NULL || FAILED(clock->GetFrequency(&f)) || FAILED(clock->GetPosition(&p, NULL)))
		return -1;
	*position = p;
	*frequency = f;
	return 0;
}

// ---- DirectSound ----

namespace
{

inline IDirectSound *DirectSoundObject(void)
{
	return (IDirectSound *)SoundWin.OutputObject;
}

inline IDirectSoundBuffer *Voice(SoundBufferRecord *buffer)
{
	return (IDirectSoundBuffer *)buffer->voice;
}

// Creates a secondary buffer with the play-buffer flags, or, refused, with
// volume and pan control only.
HRESULT CreateDsBuffer(const WAVEFORMATEX *format, uint32_t bytes, IDirectSoundBuffer **buffer)
{
	const DWORD location = SoundWin.Settings.DirectSoundSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
	WAVEFORMATEX copy = *format;
	copy.cbSize = 0;
	DSBUFFERDESC desc;
	Mem_Fill(&desc, 0, sizeof(desc));
	desc.dwSize = sizeof(desc);
	desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
	               DSBCAPS_CTRLFREQUENCY | location;
	desc.dwBufferBytes = bytes;
	desc.lpwfxFormat = &copy;
	*buffer = NULL;
	HRESULT hr = DirectSoundObject()->CreateSoundBuffer(&desc, buffer, NULL);
	if (FAILED(hr))
	{
		desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | location;
		hr = DirectSoundObject()->CreateSoundBuffer(&desc, buffer, NULL);
	}
	if (FAILED(hr))
		*buffer = NULL;
	return hr;
}

int DsCreate(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format, SoundBufferRecord *source,
             int)
{
	if (DirectSoundObject() == NULL)
		return -1;
	const WAVEFORMATEX *f = source != NULL ? &source->format : format;
	uint32_t bytes = source != NULL ? (uint32_t)source->sampleCount * source->format.nBlockAlign : byteSize;
	IDirectSoundBuffer *voice = NULL;
	if (FAILED(CreateDsBuffer(f, bytes, &voice)))
		return -1;
	buffer->voice = voice;
	return 0;
}

int DsInit3D(SoundBufferRecord *buffer, SoundBufferRecord *, int)
{
	SoundX3DEmitter &e = buffer->emitter;
	Mem_Fill(&e, 0, sizeof(e));
	e.Cone = &buffer->emitterCone;
	e.OrientFront.z = 1.0f;
	e.OrientTop.y = 1.0f;
	e.ChannelCount = 1;
	e.InnerRadius = 2.0f;
	e.CurveDistanceScaler = 14.0f;
	e.DopplerScaler = 1.0f;
	e.ChannelAzimuths = buffer->channelAzimuths;
	buffer->radius3D = 14.0f;
	buffer->innerRadius3D = 2.0f;
	return 0;
}

int DsRelease(SoundBufferRecord *buffer)
{
	if (Voice(buffer) != NULL)
		Voice(buffer)->Release();
	buffer->voice = NULL;
	return 0;
}

int DsPlay(SoundBufferRecord *buffer, int loop)
{
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)))
		return -1;
	return 0;
}

int DsStop(SoundBufferRecord *buffer, int)
{
	if (Voice(buffer) == NULL)
		return -1;
	Voice(buffer)->Stop();
	return 0;
}

int DsIsPlaying(SoundBufferRecord *buffer)
{
	DWORD status = 0;
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->GetStatus(&status)))
		return -1;
	return (status & DSBSTATUS_PLAYING) != 0 ? 1 : 0;
}

int DsGetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write)
{
	DWORD p = 0, w = 0;
	if (Voice(buffer) == NULL)
		return -1;
	Voice(buffer)->GetCurrentPosition(&p, &w);
	if (play != NULL)
		*play = p;
	if (write != NULL)
		*write = w;
	return 0;
}

int DsSetPosition(SoundBufferRecord *buffer, uint32_t offset)
{
	if (Voice(buffer) == NULL)
		return -1;
	Voice(buffer)->SetCurrentPosition(offset);
	return 0;
}

int DsGetFrequency(SoundBufferRecord *buffer, int32_t *frequency)
{
	DWORD f = 0;
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->GetFrequency(&f)))
		return -1;
	*frequency = (int32_t)f;
	return 0;
}

int DsSetFrequency(SoundBufferRecord *buffer, int32_t frequency)
{
	if (Voice(buffer) == NULL)
		return -1;
	// 0 is the data's own rate.
	Voice(buffer)->SetFrequency(frequency > 0 ? (DWORD)frequency : DSBFREQUENCY_ORIGINAL);
	return 0;
}

int DsLock(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
           void **second, uint32_t *secondSize)
{
	DWORD a = 0, b = 0;
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->Lock(offset, size, first, &a, second, &b, 0)))
		return -1;
	*firstSize = a;
	*secondSize = b;
	return 0;
}

int DsUnlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second, uint32_t secondSize)
{
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->Unlock(first, firstSize, second, secondSize)))
		return -1;
	return 0;
}

int DsUpdateVolume(SoundBufferRecord *buffer)
{
	SoundBufferRecord *b = buffer;
	if (Voice(b) == NULL)
		return -1;
	if (b->format.nChannels > 2)
	{
		int32_t volume = b->channelVolume[0] < -10000 ? -10000 : b->channelVolume[0] > 0 ? 0 : b->channelVolume[0];
		Voice(b)->SetVolume(volume);
		Voice(b)->SetPan(b->pan);
		return 0;
	}
	int32_t left, right, pan, volume;
	if (b->is3D)
		SoundBuf_Get3DLevels(b, &left, &right);
	else
		left = right = b->channelVolume[0];
	SoundBuf_CombineLevels(left, right, b->pan, &pan, &volume);
	Voice(b)->SetPan(pan);
	Voice(b)->SetVolume(volume);
	return 0;
}

const SoundBufferPlatformFunctions DirectSoundBuffers = {
	DsCreate,     DsInit3D,      DsRelease, DsPlay,   DsStop,   DsIsPlaying,    DsGetPosition, DsSetPosition,
	DsGetFrequency, DsSetFrequency, DsUpdateVolume, NULL, DsLock, DsUnlock, NULL,
};

int FailDirectSound(const wchar_t *message)
{
	if (DirectSoundObject() != NULL)
		DirectSoundObject()->Release();
	SoundWin.OutputObject = NULL;
	Log_AddTextUtf16(message);
	return -1;
}

BOOL CALLBACK LogDsDeviceCallback(GUID *guid, const wchar_t *description, const wchar_t *module, void *context)
{
	return SoundWin_LogDsDevice(guid, description, module, context);
}

} // namespace

float SoundWin_GainToDecibels(float gain)
{
	if (gain <= 0.0f)
		return -3.4028235e38f;
	return 20.0f * (float)Math_Log10(gain);
}

BOOL SoundWin_LogDsDevice(GUID *, const wchar_t *description, const wchar_t *module, void *)
{
	Log_FormatUtf16(L"Module Name : %15s   Description : %s ", module != NULL ? module : L"",
	                description != NULL ? description : L"");
	return TRUE;
}

int SoundWin_OpenDirectSound(void)
{
	Log_AddTextUtf16(L"DirectSound の初期化を行います\n");
	Log_AddTextUtf16(L"DirectSound インターフェースの取得を行います....  ");
	IDirectSound *ds = NULL;
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectSound, NULL, CLSCTX_ALL, IID_IDirectSound, (void **)&ds)) ||
	    ds == NULL)
		return FailDirectSound(L"DirectSoundインターフェースの取得に失敗しました\n");
	SoundWin.OutputObject = ds;
	Log_AddTextUtf16(L"成功\n");
	Log_AddTextUtf16(L"引き続きインターフェースの初期化処理...  ");
	HRESULT hr = ds->Initialize(NULL);
	if (FAILED(hr))
	{
		Log_AddTextUtf16(L"初期化に失敗しました\n");
		Log_FormatCp932("\x83\x47\x83\x89\x81\x5b\x83\x52\x81\x5b\x83\x68 %x", (unsigned)hr);
		return FailDirectSound(L"");
	}
	Log_AddTextUtf16(L"成功\n");
	if (FAILED(ds->SetCooperativeLevel(SystemApiTable.GetDesktopWindow(), DSSCL_PRIORITY)))
		return FailDirectSound(L"DirectSoundの協調レベルの設定に失敗しました\n");
	DSBUFFERDESC desc;
	Mem_Fill(&desc, 0, sizeof(desc));
	desc.dwSize = sizeof(desc);
	desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (SoundWin.Settings.DirectSoundSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
	if (FAILED(ds->CreateSoundBuffer(&desc, &SoundWin.DsPrimary, NULL)))
	{
		SoundWin.DsPrimary = NULL;
		return FailDirectSound(L"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
	}
	DSCAPS caps;
	Mem_Fill(&caps, 0, sizeof(caps));
	caps.dwSize = sizeof(caps);
	ds->GetCaps(&caps);
	WAVEFORMATEX format = SoundWin_PrimaryFormat(caps.dwFlags, caps.dwMaxSecondarySampleRate);
	if (FAILED(SoundWin.DsPrimary->SetFormat(&format)))
		Log_AddTextUtf16(L"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
	SoundWin_SetBufferPlatform(&DirectSoundBuffers);
	return 0;
}

WAVEFORMATEX SoundWin_PrimaryFormat(uint32_t capsFlags, uint32_t maxSecondaryRate)
{
	WAVEFORMATEX f;
	Mem_Fill(&f, 0, sizeof(f));
	f.wFormatTag = WAVE_FORMAT_PCM;
	f.nChannels = (capsFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
	f.wBitsPerSample = (capsFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
	f.nSamplesPerSec = maxSecondaryRate < 44100 ? maxSecondaryRate : 44100;
	f.nBlockAlign = (WORD)(f.nChannels * f.wBitsPerSample / 8);
	f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
	return f;
}

void SoundWin_FinishDirectSound(void)
{
	IDirectSound *ds = DirectSoundObject();
	WAVEFORMATEX format;
	Mem_Fill(&format, 0, sizeof(format));
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 1;
	format.nSamplesPerSec = 22050;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 2;
	format.nAvgBytesPerSec = 44100;
	if (ds != NULL && FAILED(CreateDsBuffer(&format, 18000, &SoundWin.DsSilence)))
		Log_AddTextUtf16(L"無音バッファの作成に失敗しました");
	else if (ds != NULL)
	{
		void *a = NULL, *b = NULL;
		DWORD sa = 0, sb = 0;
		if (FAILED(SoundWin.DsSilence->Lock(0, 18000, &a, &sa, &b, &sb, 0)))
		{
			Log_AddTextUtf16(L"無音バッファのロックに失敗しました");
			SoundWin.DsSilence->Release();
			SoundWin.DsSilence = NULL;
		}
		else
		{
			Mem_Fill(a, 0, sa);
			if (b != NULL)
				Mem_Fill(b, 0, sb);
			SoundWin.DsSilence->Unlock(a, sa, b, sb);
			SoundWin.DsSilence->Play(0, 0, DSBPLAY_LOOPING);
		}
	}
	if (ds == NULL)
		return;
	DSCAPS caps;
	Mem_Fill(&caps, 0, sizeof(caps));
	caps.dwSize = sizeof(caps);
	ds->GetCaps(&caps);
	Log_IncreaseIndent();
	Log_AddTextUtf16(L"DirectSound デバイスを列挙します\n");
	HMODULE dll = LoadLibraryExW(L"DSound.DLL", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
	typedef HRESULT(WINAPI * EnumerateFunction)(LPDSENUMCALLBACKW, void *);
	EnumerateFunction enumerate =
		dll != NULL ? (EnumerateFunction)(void *)GetProcAddress(dll, "DirectSoundEnumerateW") : NULL;
	if (dll == NULL)
		Log_AddTextUtf16(L"DSOUND.DLL のロードに失敗しました\n");
	else if (enumerate == NULL)
		Log_AddTextUtf16(L"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
	else
	{
		enumerate((LPDSENUMCALLBACKW)(void *)LogDsDeviceCallback, NULL);
		auto ok = [&](DWORD bit) { return (caps.dwFlags & bit) ? L"OK" : L"NO"; };
		Log_FormatUtf16(L"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
		                caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
		Log_FormatUtf16(L"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
		                caps.dwTotalHwMemBytes / 1024.0, caps.dwFreeHwMemBytes / 1024.0);
		Log_AddTextUtf16(L"利用可能サンプリング精度\n");
		Log_FormatUtf16(L"  Primary    16bit = %s  8bit = %s ", ok(DSCAPS_PRIMARY16BIT), ok(DSCAPS_PRIMARY8BIT));
		Log_FormatUtf16(L"  Secondary  16bit = %s  8bit = %s \n", ok(DSCAPS_SECONDARY16BIT),
		                ok(DSCAPS_SECONDARY8BIT));
		Log_AddTextUtf16(L"利用可能チャンネル\n");
		Log_FormatUtf16(L"  Primary    MONO = %s   STEREO = %s ", ok(DSCAPS_PRIMARYMONO), ok(DSCAPS_PRIMARYSTEREO));
		Log_FormatUtf16(L"  Secondary  MONO = %s   STEREO = %s \n", ok(DSCAPS_SECONDARYMONO),
		                ok(DSCAPS_SECONDARYSTEREO));
	}
	if (dll != NULL)
		FreeLibrary(dll);
	Log_DecreaseIndent();
}

int SoundWin_CloseDirectSound(void)
{
	if (SoundWin.DsPrimary != NULL)
	{
		SoundWin.DsPrimary->Stop();
		SoundWin.DsPrimary->Release();
		SoundWin.DsPrimary = NULL;
	}
	if (SoundWin.DsSilence != NULL)
	{
		SoundWin.DsSilence->Stop();
		SoundWin.DsSilence->Release();
		SoundWin.DsSilence = NULL;
	}
	if (DirectSoundObject() != NULL)
		DirectSoundObject()->Release();
	SoundWin.OutputObject = NULL;
	SoundWin_SetBufferPlatform(NULL);
	Log_AddTextUtf16(L"DirectSound の終了処理は正常に終了しました\n");
	return 0;
}

// ---- Platform half of the play buffers ----

namespace
{

inline const SoundBufferPlatformFunctions *Platform(void)
{
	return SoundWin.Buffers;
}

inline void CopyVector(SoundX3DVector *to, const FloatVector *from)
{
	to->x = from->x;
	to->y = from->y;
	to->z = from->z;
}

} // namespace

int SoundWin_BufCreate(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
                       SoundBufferRecord *source, int is3D)
{
	return Platform() != NULL ? Platform()->Create(buffer, byteSize, format, source, is3D) : -1;
}

int SoundWin_BufInit3D(SoundBufferRecord *buffer, SoundBufferRecord *source, int is3D)
{
	return Platform() != NULL ? Platform()->Init3D(buffer, source, is3D) : -1;
}

int SoundWin_BufRelease(SoundBufferRecord *buffer)
{
	// Under software mixing there is no platform voice to release.
	return Platform() != NULL && buffer->voice != NULL ? Platform()->Release(buffer) : 0;
}

int SoundWin_BufPlay(SoundBufferRecord *buffer, int loop)
{
	return Platform() != NULL ? Platform()->Play(buffer, loop) : -1;
}

int SoundWin_BufStop(SoundBufferRecord *buffer, int stopReverb)
{
	return Platform() != NULL ? Platform()->Stop(buffer, stopReverb) : -1;
}

int SoundWin_BufIsPlaying(SoundBufferRecord *buffer)
{
	return Platform() != NULL ? Platform()->IsPlaying(buffer) : -1;
}

int SoundWin_BufGetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write)
{
	return Platform() != NULL ? Platform()->GetPosition(buffer, play, write) : -1;
}

int SoundWin_BufSetPosition(SoundBufferRecord *buffer, uint32_t offset)
{
	return Platform() != NULL ? Platform()->SetPosition(buffer, offset) : -1;
}

int SoundWin_BufGetFrequency(SoundBufferRecord *buffer, int32_t *frequency)
{
	return Platform() != NULL ? Platform()->GetFrequency(buffer, frequency) : -1;
}

int SoundWin_BufSetFrequency(SoundBufferRecord *buffer, int32_t frequency)
{
	return Platform() != NULL ? Platform()->SetFrequency(buffer, frequency) : -1;
}

int SoundWin_BufUpdateVolume(SoundBufferRecord *buffer)
{
	return Platform() != NULL ? Platform()->UpdateVolume(buffer) : -1;
}

int SoundWin_BufUpdate3D(SoundBufferRecord *buffer)
{
	if (Platform() != NULL && Platform()->Update3D != NULL)
		return Platform()->Update3D(buffer);
	return SoundBuf_UpdateSoftware3D(buffer);
}

int SoundWin_BufLock(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
                     void **second, uint32_t *secondSize)
{
	return Platform() != NULL ? Platform()->Lock(buffer, offset, size, first, firstSize, second, secondSize) : -1;
}

int SoundWin_BufUnlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second,
                       uint32_t secondSize)
{
	return Platform() != NULL ? Platform()->Unlock(buffer, first, firstSize, second, secondSize) : -1;
}

int SoundWin_BufSet3DPosition(SoundBufferRecord *buffer, const FloatVector *position)
{
	CopyVector(&buffer->emitter.Position, position);
	return 0;
}

int SoundWin_BufSet3DRadius(SoundBufferRecord *buffer, float radius)
{
	buffer->emitter.CurveDistanceScaler = radius;
	return 0;
}

int SoundWin_BufSet3DVelocity(SoundBufferRecord *buffer, const FloatVector *velocity)
{
	CopyVector(&buffer->emitter.Velocity, velocity);
	return 0;
}

int SoundWin_BufHasVoice(const SoundBufferRecord *buffer)
{
	return buffer->voice != NULL ? 1 : 0;
}

int SoundWin_BufCycle(SoundBufferRecord *buffer)
{
	return Platform() != NULL && Platform()->Cycle != NULL ? Platform()->Cycle(buffer) : -1;
}
