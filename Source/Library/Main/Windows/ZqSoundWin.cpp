// ZqSoundWin.cpp
// The sound output: its choice and end, the sound thread, the WASAPI,
// DirectSound, waveOut, ASIO and XAudio2 outputs, MIDI music through
// DirectMusic or MCI, and the dispatch of the platform buffer operations.

#include "ZqSoundWin.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"
#include "ZqWindow.h"

#include <dmusici.h>
#include <new>
#include <xaudio2.h>


namespace
{

SoundWinState SoundWin;

const SoundOutputBackEnds LibraryBackEnds = {
	SoundWin_StartDirectMusic,
	SoundWin_OpenAsio,
	SoundWin_OpenWaveOut,
	SoundWin_OpenWasapi,
	SoundWin_OpenXAudio2,
	SoundWin_OpenDirectSound,
	SoundWin_FinishXAudio2,
	SoundWin_FinishDirectSound,
	SoundWin_SetListenerDefaults,
	SoundWin_CloseDirectMusic,
	SoundWin_CloseWaveOut,
	SoundWin_CloseAsio,
	SoundWin_CloseWasapi,
	SoundWin_CloseXAudio2,
	SoundWin_CloseDirectSound,
};

const SoundOutputBackEnds *BackEnds = &LibraryBackEnds;

// Opens a software-mixing back end with the switch set; on failure the
// switch and the setting that chose it are cleared.
int OpenSoftwareMixing(int (*open)(void), const wchar_t *message, int32_t *setting)
{
	SoundModuleState *sound = Sound_GetState();
	sound->SoftwareMixing = 1;
	Log_AddLineUtf16(message);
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

// The output's IDirectSound or IXAudio2.
void ReleaseOutputObject(void)
{
	if (SoundWin.OutputObject != NULL)
		((IUnknown *)SoundWin.OutputObject)->Release();
	SoundWin.OutputObject = NULL;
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
	Log_AddLineUtf16(format.isFloat ? L"データ形式         : 浮動小数点型" : L"データ形式         : 整数型");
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
		Log_AddLineUtf16(message);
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
			Log_AddLineUtf16(L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます");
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
			Log_AddLineUtf16(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED "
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
		Log_AddLineUtf16(L"フォーマットに変更があったためフォーマット情報を再出力");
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
	Log_AddLineUtf16(exclusive ? L"動作モード         : 排他モード" : L"動作モード         : 共有モード");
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
	ReleaseOutputObject();
	Log_AddLineUtf16(message);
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
		Log_AddLineUtf16(L"無音バッファの作成に失敗しました");
	else if (ds != NULL)
	{
		void *a = NULL, *b = NULL;
		DWORD sa = 0, sb = 0;
		if (FAILED(SoundWin.DsSilence->Lock(0, 18000, &a, &sa, &b, &sb, 0)))
		{
			Log_AddLineUtf16(L"無音バッファのロックに失敗しました");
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
	ReleaseOutputObject();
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

// ---- waveOut ----
//
// Two buffers of FramesPerBuffer frames are in flight. The platform does
// not allow waveOut calls from inside the callback, so the callback only
// notes which header came back and wakes the feeder thread, which mixes
// into that header and writes it again.

namespace
{

int FailWaveOut(const wchar_t *message)
{
	Log_DecreaseIndent();
	Log_AddLineUtf16(message);
	return -1;
}

// Mixes a header's frames and hands it to the device again.
MMRESULT RefillWaveOutHeader(int index)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	WAVEHDR &header = w.Headers[index];
	uint8_t *data = (uint8_t *)header.lpData;
	SoundMix_MixBlock(data, data + 2, 4, w.FramesPerBuffer);
	return SystemApiTable.waveOutWrite(w.Device, &header, sizeof(WAVEHDR));
}

DWORD WINAPI WaveOutFeederMain(void *)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	for (;;)
	{
		SystemApiTable.WaitForSingleObject(w.Event, INFINITE);
		if (w.Closing)
			break;
		LONG done = InterlockedExchange(&w.Done, 0);
		for (int i = 0; i < 2; i++)
			if (done & (1 << i))
				RefillWaveOutHeader(i);
	}
	return 0;
}

void StopWaveOutFeeder(void)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	w.Closing = 1;
	if (w.Feeder != NULL)
	{
		SystemApiTable.SetEvent(w.Event);
		SystemApiTable.WaitForSingleObject(w.Feeder, INFINITE);
		SystemApiTable.CloseHandle(w.Feeder);
		w.Feeder = NULL;
	}
	if (w.Event != NULL)
	{
		SystemApiTable.CloseHandle(w.Event);
		w.Event = NULL;
	}
}

// Resets and closes the device, unpreparing the headers that were prepared,
// and frees their data.
void CloseWaveOutDevice(int preparedHeaders)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	StopWaveOutFeeder();
	SystemApiTable.waveOutReset(w.Device);
	for (int i = 0; i < preparedHeaders; i++)
		SystemApiTable.waveOutUnprepareHeader(w.Device, &w.Headers[i], sizeof(WAVEHDR));
	SystemApiTable.waveOutClose(w.Device);
	w.Device = NULL;
	Mem_Free(w.Data);
	w.Data = NULL;
}

} // namespace

int SoundWin_OpenWaveOut(void)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	const SoundOutputSettings &settings = SoundWin.Settings;
	Log_IncreaseIndent();
	w.Closing = 0;
	w.Done = 0;

	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 4;
	format.nSamplesPerSec =
		settings.WaveOutSettingsGiven && settings.WaveOutSampleRate > 0 ? (DWORD)settings.WaveOutSampleRate : 44100;
	format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
	w.FramesPerBuffer = settings.WaveOutSettingsGiven && settings.WaveOutFrames > 0
	                        ? settings.WaveOutFrames
	                        : (int32_t)(format.nSamplesPerSec / 30);

	WAVEFORMATEXTENSIBLE mixing = {};
	mixing.Format = format;
	mixing.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
	mixing.Format.cbSize = 22;
	mixing.Samples.wValidBitsPerSample = 16;
	mixing.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
	mixing.SubFormat = PcmSubFormat;
	PublishMixFormat(&mixing.Format);
	Log_FormatUtf16(L"チャンネル数  　   : %d ch", 2);
	Log_FormatUtf16(L"量子化ビット深度   : %d bit", 16);
	Log_FormatUtf16(L"有効ビット深度　   : %d bit", 16);
	Log_FormatUtf16(L"サンプリングレート : %d Hz", (int)format.nSamplesPerSec);
	Log_AddLineUtf16(L"データ形式         : 整数型");
	Log_FormatUtf16(L"遅延時間           : %.3f ms", (double)w.FramesPerBuffer / format.nSamplesPerSec * 1000.0);

	if (Sound_AllocMixWork(0, w.FramesPerBuffer) != 0)
		return FailWaveOut(L"自前ミキシング作業用バッファの確保に失敗しました\n");
	if (SystemApiTable.waveOutOpen(&w.Device, WAVE_MAPPER, &format, (DWORD_PTR)SoundWin_WaveOutProc, 0,
	                               CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
	{
		w.Device = NULL;
		return FailWaveOut(L"waveOutOpen が失敗しました\n");
	}

	const uint32_t bytes = (uint32_t)w.FramesPerBuffer * format.nBlockAlign;
	Mem_Fill(w.Headers, 0, sizeof(w.Headers));
	w.Data = (uint8_t *)Mem_AllocZero(bytes * 2, __FILE__, __LINE__);
	if (w.Data == NULL)
	{
		CloseWaveOutDevice(0);
		return FailWaveOut(L"waveOutWrite 用のバッファの確保に失敗しました\n");
	}
	for (int i = 0; i < 2; i++)
	{
		w.Headers[i].lpData = (LPSTR)(w.Data + bytes * i);
		w.Headers[i].dwBufferLength = bytes;
		w.Headers[i].dwLoops = 1;
	}
	for (int i = 0; i < 2; i++)
	{
		if (SystemApiTable.waveOutPrepareHeader(w.Device, &w.Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
		{
			CloseWaveOutDevice(i);
			return FailWaveOut(L"waveOutPrepareHeader が失敗しました\n");
		}
	}
	w.Event = SystemApiTable.CreateEventA(NULL, FALSE, FALSE, NULL);
	w.Feeder = w.Event != NULL ? SystemApiTable.CreateThread(NULL, 0, WaveOutFeederMain, NULL, 0, NULL) : NULL;
	if (w.Feeder == NULL)
	{
		CloseWaveOutDevice(2);
		return FailWaveOut(L"waveOut 用のスレッドの作成に失敗しました\n");
	}
	SystemApiTable.SetThreadPriority(w.Feeder, THREAD_PRIORITY_TIME_CRITICAL);
	for (int i = 0; i < 2; i++)
	{
		if (RefillWaveOutHeader(i) != MMSYSERR_NOERROR)
		{
			CloseWaveOutDevice(2);
			return FailWaveOut(L"waveOutWrite が失敗しました\n");
		}
	}
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"MME waveOut の初期化は正常に終了しました\n");
	SoundWin.OutputObject = SOUNDWIN_OUTPUT_PLACEHOLDER;
	return 0;
}

void CALLBACK SoundWin_WaveOutProc(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR parameter1, DWORD_PTR)
{
	SoundWaveOutState &w = SoundWin.WaveOut;
	if (w.Closing || message != WOM_DONE)
		return;
	int index = (WAVEHDR *)parameter1 == &w.Headers[0] ? 0 : 1;
	InterlockedOr(&w.Done, 1 << index);
	SystemApiTable.SetEvent(w.Event);
}

int SoundWin_CloseWaveOut(void)
{
	if (SoundWin.WaveOut.Device != NULL)
		CloseWaveOutDevice(2);
	return 0;
}

// ---- ASIO ----
//
// Drivers are in-process COM servers listed under HKEY_LOCAL_MACHINE
// "software\asio"; only the chosen one is loaded. The driver calls
// SoundWin_AsioBufferSwitch on its own thread for every half-buffer of
// output channels 0 and 1, which the mixer fills one channel each.

namespace
{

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

const int32_t AsioTypeFirstLittleEndian = 16;
const int32_t AsioTypeFirstDsd = 32;

inline int AsioSucceeded(ZqAsioError result)
{
	return result == ZQ_ASE_OK || result == ZQ_ASE_SUCCESS;
}

long AsioMessage(long, long, void *, double *)
{
	return 0;
}

// Reads a string value into text (capacity in units, ending included);
// 0, or -1 when the value is missing or not a string.
int ReadRegistryText(HKEY key, const wchar_t *name, wchar_t *text, DWORD capacity)
{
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

	result = 0;
	search = Api_FindFirstFileW(path, &found);
	if (search == INVALID_HANDLE_VALUE)
	{
		Log_FormatUtf16(L"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", number);
		goto done;
	}
	SystemApiTable.FindClose(search);
	if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
		goto done;
	Log_FormatUtf16(L"ASIOドライバNo.%d のドライバDllの存在が確認できました", number);
	if (FAILED(SystemApiTable.CLSIDFromString(clsidText, &a.DriverClsids[number])))
		goto done;
	if (ReadRegistryText(driverKey, L"description", a.DriverNames[number], 129) != 0)
		Api_lstrcpynW(a.DriverNames[number], keyName, 256);
	a.Drivers[number] = NULL;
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
	SoundAsioState &a = SoundWin.Asio;
	for (int32_t i = 0; i < SOUNDWIN_MAX_ASIO_DRIVERS; i++)
		if (a.Drivers[i] != NULL)
			return i;
	return -1;
}

} // namespace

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
	SoundAsioState &a = SoundWin.Asio;
	a.DriverCount = 0;
	Log_AddLineUtf16(L"ASIOドライバの列挙を開始します");
	HKEY asioKey;
	if (Api_RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asioKey) == ERROR_SUCCESS)
	{
		Log_AddLineUtf16(L"ASIOドライバのレジストリ階層を取得しました");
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
	SoundAsioState &a = SoundWin.Asio;
	const SoundOutputSettings &settings = SoundWin.Settings;
	Log_IncreaseIndent();
	if (SoundWin_EnumerateAsioDrivers() == 0)
	{
		Log_DecreaseIndent();
		Log_AddTextUtf16(L"ASIOドライバがみつかりませんでした\n");
		return -1;
	}
	int32_t index = settings.AsioDriverIndex;
	if (index < 0)
		index = 0;
	if (index >= a.DriverCount)
		index = a.DriverCount - 1;
	a.BuffersCreated = 0;

	Log_AddLineUtf16(L"ASIOドライバをロードします");
	Zq_IASIO *driver = NULL;
	const CLSID &clsid = a.DriverClsids[index];
	if (FAILED(SystemApiTable.CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, clsid, (void **)&driver)) ||
	    driver == NULL)
		return FailAsio(index, L"ASIOドライバのロードに失敗しました\n");
	a.Drivers[index] = driver;
	Log_AddLineUtf16(L"ASIOドライバをロードに成功しました");

	Log_AddLineUtf16(L"ASIOを初期化します");
	if (!driver->init(Window_GetMainHandle()))
		return FailAsio(index, L"ASIOの初期化に失敗しました\n");
	Log_AddLineUtf16(L"ASIOを初期化に成功しました");

	Log_AddLineUtf16(L"ASIOのバッファサイズを取得します");
	if (!AsioSucceeded(driver->getBufferSize(&a.MinimumSize, &a.MaximumSize, &a.PreferredSize, &a.Granularity)))
		return FailAsio(index, L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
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
	ZqAsioChannelInfo channel = {};
	channel.channel = 0;
	channel.isInput = 0;
	if (!AsioSucceeded(driver->getChannelInfo(&channel)))
		return FailAsio(index, L"ASIOのチャンネル情報の取得に失敗しました\n");
	Log_AddLineUtf16(L"ASIOのチャンネル情報の取得に成功しました");
	const SoundAsioSampleType *type = SoundWin_GetAsioSampleType(channel.type);
	wchar_t typeName[32] = L"";
	for (int i = 0; type != NULL && type->Name != NULL && type->Name[i] != '\0' && i < 31; i++)
		typeName[i] = (wchar_t)type->Name[i], typeName[i + 1] = L'\0';
	Log_FormatUtf16(L"\tフォーマットタイプ : %s", typeName);
	if (!SoundWin_IsAsioSampleTypeUsable(channel.type))
		return FailAsio(index, L"ミキサーが書き込めないサウンドフォーマットです\n");
	a.SampleType = channel.type;

	ZqAsioSampleRate rate = settings.AsioSettingsGiven ? (ZqAsioSampleRate)settings.AsioSampleRate : 44100.0;
	Log_FormatUtf16(L"ASIOのサンプルレートを %dHz に設定します", (int)rate);
	Log_AddLineUtf16(AsioSucceeded(driver->setSampleRate(rate)) ? L"ASIOのサンプルレートの設定に成功しました"
	                                                            : L"ASIOのサンプルレートの設定に失敗しました");
	Log_AddLineUtf16(L"ASIOのサンプルレートを取得します");
	if (!AsioSucceeded(driver->getSampleRate(&rate)) || !(rate >= 1.0 && rate < 4294967296.0))
		return FailAsio(index, L"ASIOのサンプルレートの取得に失敗しました\n");
	Log_AddLineUtf16(L"ASIOのサンプルレートの取得に成功しました");
	Log_FormatUtf16(L"\tサンプルレート : %.3f", rate);

	WAVEFORMATEXTENSIBLE &f = SoundWin.MixingFormat;
	Mem_Fill(&f, 0, sizeof(f));
	f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
	f.Format.nChannels = 2;
	f.Format.nSamplesPerSec = (DWORD)rate;
	f.Format.wBitsPerSample = (WORD)type->Bits;
	f.Format.nBlockAlign = (WORD)(type->Bits * 2 / 8);
	f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * f.Format.nSamplesPerSec;
	f.Format.cbSize = 22;
	f.Samples.wValidBitsPerSample = (WORD)type->ValidBits;
	f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
	f.SubFormat = type->IsFloat ? FloatSubFormat : PcmSubFormat;
	WAVEFORMATEXTENSIBLE published = f;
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
		a.BuffersCreated = 1;
		return FailAsio(index, L"ASIOのバッファー作成に失敗しました\n");
	}
	a.BuffersCreated = 1;
	Log_AddLineUtf16(L"ASIOのバッファの作成に成功しました");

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

void SoundWin_AsioBufferSwitch(long index, ZqAsioBool)
{
	SoundAsioState &a = SoundWin.Asio;
	int32_t loaded = LoadedAsioDriver();
	if (loaded < 0 || !a.BuffersCreated || (index != 0 && index != 1))
		return;
	SoundMix_MixBlock(a.BufferInfos[0].buffers[index], a.BufferInfos[1].buffers[index],
	                  SoundWin.MixingFormat.Format.wBitsPerSample / 8, a.UsedSize);
	a.Drivers[loaded]->outputReady();
}

void SoundWin_AsioSampleRateChanged(ZqAsioSampleRate rate)
{
	WAVEFORMATEXTENSIBLE &f = SoundWin.MixingFormat;
	if (!(rate >= 1.0 && rate < 4294967296.0))
		return;
	f.Format.nSamplesPerSec = (DWORD)rate;
	f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * f.Format.nSamplesPerSec;
	WAVEFORMATEXTENSIBLE published = f;
	PublishMixFormat(&published.Format);
}

int SoundWin_CloseAsio(void)
{
	int32_t index = LoadedAsioDriver();
	if (index >= 0)
	{
		SoundWin.Asio.Drivers[index]->stop();
		ReleaseAsioDriver(index);
	}
	return 0;
}

// ---- XAudio2 ----
//
// Every play buffer is a source voice fed from its SoundWaveData by the
// voice callback on XAudio2's processing thread; a 3D buffer also sends to
// a submix voice carrying a reverb. The callback never calls the voice it
// serves: a one-shot buffer that has run out is marked stopped there and
// its voice is stopped by the next call on the buffer from outside. The
// callback and the position setter share nextFrame under the callback
// object's lock.

SOUNDBUFFER_CALLBACK::SOUNDBUFFER_CALLBACK(SoundBufferRecord *buffer) : Buffer(buffer)
{
	Thread_InitCriticalSection(&Lock);
}

SOUNDBUFFER_CALLBACK::~SOUNDBUFFER_CALLBACK()
{
	Thread_DeleteCriticalSection(&Lock);
}

void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnBufferEnd(void *context)
{
	SoundBufferRecord *b = (SoundBufferRecord *)context;
	Thread_LockCriticalSection(&Lock, __FILE__, __LINE__);
	b->position = b->nextFrame;
	Thread_UnlockCriticalSection(&Lock);
}

namespace
{

// The I3DL2 presets in the order of the preset indices.
const SoundI3DL2Reverb I3DL2Presets[30] = {
	{100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},   // forest
	{100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f}, // default
	{100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},   // generic
	{100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},  // padded cell
	{100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},    // room
	{100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},   // bathroom
	{100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f}, // living room
	{100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},     // stone room
	{100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},   // auditorium
	{100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},    // concert hall
	{100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},      // cave
	{100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},    // arena
	{100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},  // hangar
	{100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f}, // carpeted hallway
	{100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},   // hallway
	{100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},   // stone corridor
	{100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},    // alley
	{100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},  // city
	{100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f}, // mountains
	{100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f}, // quarry
	{100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f}, // plain
	{100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},    // parking lot
	{100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},      // sewer pipe
	{100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},  // underwater
	{100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},    // small room
	{100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},  // medium room
	{100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f}, // large room
	{100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},  // medium hall
	{100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f}, // large hall
	{100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},          // plate
};

// The XAudio2 2.7 layout is the 2.8 one without its last field.
const uint32_t Reverb27Size = 52;
const uint32_t Reverb28Size = 56;
static_assert(sizeof(SoundReverbParameters) == Reverb28Size, "XAudio2 2.8 reverb layout");

// The XAudio2 2.7 engine and its reverb, registered as COM classes.
const CLSID AudioReverb27Clsid = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};

const wchar_t *XAudio2DllName = NULL;

const float Pi = 3.14159265358979f;

template <typename T> void LookUp(HMODULE dll, const char *name, T *function)
{
	*function = dll != NULL ? reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(dll, name))) : NULL;
}

inline IXAudio2 *Engine28(void)
{
	return SoundWin.XAudio2.Version == 8 ? (IXAudio2 *)SoundWin.OutputObject : NULL;
}

inline IXAudio27 *Engine27(void)
{
	return SoundWin.XAudio2.Version == 7 ? (IXAudio27 *)SoundWin.OutputObject : NULL;
}

inline IXAudio2MasteringVoice *MasteringVoice(void)
{
	const SoundXAudio2State &x = SoundWin.XAudio2;
	return x.Version == 8 ? x.MasteringVoice28 : x.MasteringVoice27;
}

void FreeXAudio2Dlls(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	if (x.Dll != NULL)
		FreeLibrary(x.Dll);
	if (x.X3DAudioDll != NULL)
		FreeLibrary(x.X3DAudioDll);
	x.Dll = NULL;
	x.X3DAudioDll = NULL;
	x.XAudio2Create = NULL;
	x.CreateAudioVolumeMeter = NULL;
	x.CreateAudioReverb = NULL;
	x.X3DAudioInitialize = NULL;
	x.X3DAudioCalculate = NULL;
}

int GiveUpXAudio2(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	ReleaseOutputObject();
	x.Version = 0;
	x.MasteringVoice27 = x.MasteringVoice28 = NULL;
	FreeXAudio2Dlls();
	Log_DecreaseIndent();
	return -1;
}

void LogErrorCode(HRESULT result)
{
	Log_AddTextUtf16(L"初期化に失敗しました\n");
	Log_FormatUtf16(L"エラーコード %x", (unsigned)result);
}

inline uint8_t ClampByte(int32_t v, int32_t low, int32_t high)
{
	return (uint8_t)(v < low ? low : v > high ? high : v);
}

inline SoundXAudio2State &XState(void)
{
	return SoundWin.XAudio2;
}

// The low-pass frequency of an X3DAudio filter coefficient.
inline float FilterFrequency(float coefficient)
{
	float sine, cosine;
	Math_SinCosF(coefficient * Pi / 6.0f, &sine, &cosine);
	return 2.0f * sine;
}

} // namespace

void SoundWin_ReverbToNative28(const SoundI3DL2Reverb *from, SoundReverbParameters *to)
{
	SoundReverbParameters &n = *to;
	Mem_Fill(&n, 0, sizeof(n));
	n.RearDelay = 5;
	n.PositionLeft = n.PositionRight = 6;
	n.PositionMatrixLeft = n.PositionMatrixRight = 27;
	n.RoomSize = 100.0f;
	n.LowEQCutoff = 4;
	n.HighEQCutoff = 6;
	n.RoomFilterMain = (float)from->Room / 100.0f;
	n.RoomFilterHF = (float)from->RoomHF / 100.0f;
	if (from->DecayHFRatio >= 1.0f)
	{
		int32_t k = (int32_t)(-4.0 * Math_Log10(from->DecayHFRatio));
		n.LowEQGain = (uint8_t)(k < -8 ? 0 : k < 0 ? k + 8 : 8);
		n.HighEQGain = 8;
		n.DecayTime = from->DecayTime * from->DecayHFRatio;
	}
	else
	{
		int32_t k = (int32_t)(4.0 * Math_Log10(from->DecayHFRatio));
		n.LowEQGain = 8;
		n.HighEQGain = (uint8_t)(k >= 0 ? 8 : k < -8 ? 0 : k + 8);
		n.DecayTime = from->DecayTime;
	}
	float reflections = from->ReflectionsDelay * 1000.0f;
	n.ReflectionsDelay = (uint32_t)(reflections < 1.0f ? 1.0f : reflections > 299.0f ? 299.0f : reflections);
	int32_t reverbDelay = (int32_t)(from->ReverbDelay * 1000.0f);
	n.ReverbDelay = ClampByte(reverbDelay >= 85 ? 84 : reverbDelay, 0, 84);
	n.ReflectionsGain = (float)from->Reflections / 100.0f;
	n.ReverbGain = (float)from->Reverb / 100.0f;
	n.EarlyDiffusion = n.LateDiffusion = (uint8_t)(int32_t)(from->Diffusion * 15.0f / 100.0f);
	n.Density = from->Density;
	n.RoomFilterFreq = from->HFReference;
	n.WetDryMix = from->WetDryMix;
	n.DisableLateField = FALSE;
}

void SoundWin_ReverbToNative27(const SoundI3DL2Reverb *from, void *to)
{
	SoundReverbParameters n;
	SoundWin_ReverbToNative28(from, &n);
	Mem_Copy(to, &n, Reverb27Size);
}

void SoundWin_SetXAudio2DllName(const wchar_t *name)
{
	XAudio2DllName = name;
}

int SoundWin_OpenXAudio2(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	SoundModuleState *sound = Sound_GetState();
	Log_AddTextUtf16(L"XAudio2 の初期化を行います\n");
	Log_IncreaseIndent();
	SoundWin.OutputObject = NULL;
	x.Version = 0;
	x.MasteringVoice27 = x.MasteringVoice28 = NULL;
	x.Dll = LoadLibraryExW(XAudio2DllName != NULL ? XAudio2DllName : L"XAudio2_8.dll", NULL,
	                       LOAD_LIBRARY_SEARCH_SYSTEM32);
	const UINT32 rate = sound->OutputRate > 0 ? (UINT32)sound->OutputRate : XAUDIO2_DEFAULT_SAMPLERATE;
	if (x.Dll != NULL)
	{
		Log_AddTextUtf16(L"XAudio2_8.dll を使用します\n");
		LookUp(x.Dll, "XAudio2Create", &x.XAudio2Create);
		LookUp(x.Dll, "CreateAudioVolumeMeter", &x.CreateAudioVolumeMeter);
		LookUp(x.Dll, "CreateAudioReverb", &x.CreateAudioReverb);
		LookUp(x.Dll, "X3DAudioInitialize", &x.X3DAudioInitialize);
		LookUp(x.Dll, "X3DAudioCalculate", &x.X3DAudioCalculate);
		Log_AddTextUtf16(L"XAudio2 インターフェースの取得と初期化を行います....  ");
		IXAudio2 *engine = NULL;
		HRESULT result = x.XAudio2Create != NULL ? x.XAudio2Create((void **)&engine, 0, XAUDIO2_DEFAULT_PROCESSOR)
		                                         : E_NOINTERFACE;
		if (FAILED(result) || engine == NULL)
		{
			LogErrorCode(result);
			return GiveUpXAudio2();
		}
		SoundWin.OutputObject = engine;
		x.Version = 8;
		Log_AddTextUtf16(L"成功 Ver2.8\n");
		if (FAILED(engine->CreateMasteringVoice(&x.MasteringVoice28, XAUDIO2_DEFAULT_CHANNELS, rate, 0, NULL, NULL,
		                                        AudioCategory_GameEffects)))
		{
			x.MasteringVoice28 = NULL;
			Log_AddTextUtf16(L"XAudio2MasteringVoiceの作成に失敗しました\n");
			return GiveUpXAudio2();
		}
	}
	else
	{
		Log_AddTextUtf16(L"XAudio2 インターフェースの取得を行います....  ");
		IXAudio27 *engine = NULL;
		if (FAILED(SystemApiTable.CoCreateInstance(__uuidof(XAudio27), NULL, CLSCTX_ALL, __uuidof(IXAudio27),
		                                           (void **)&engine)) ||
		    engine == NULL)
		{
			Log_AddTextUtf16(L"XAudio2インターフェースの取得に失敗しました\n");
			return GiveUpXAudio2();
		}
		SoundWin.OutputObject = engine;
		x.Version = 7;
		Log_FormatUtf16(L"成功 Ver2.%d\n", 7);
		Log_AddTextUtf16(L"引き続きインターフェースの初期化処理...  ");
		HRESULT result = engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
		if (FAILED(result))
		{
			LogErrorCode(result);
			return GiveUpXAudio2();
		}
		Log_AddTextUtf16(L"成功\n");
		Log_AddTextUtf16(L"X3DAudio.DLL の読み込み中... ");
		x.X3DAudioDll = LoadLibraryExW(L"X3DAudio1_7.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
		if (x.X3DAudioDll == NULL)
		{
			Log_AddTextUtf16(L"失敗、X3DAudio、XAudio2は使用しません\n");
			return GiveUpXAudio2();
		}
		Log_AddTextUtf16(L"成功\n");
		LookUp(x.X3DAudioDll, "X3DAudioInitialize", &x.X3DAudioInitialize);
		LookUp(x.X3DAudioDll, "X3DAudioCalculate", &x.X3DAudioCalculate);
		if (FAILED(engine->CreateMasteringVoice(&x.MasteringVoice27, XAUDIO2_DEFAULT_CHANNELS, rate, 0, 0, NULL)))
		{
			x.MasteringVoice27 = NULL;
			Log_AddTextUtf16(L"XAudio2MasteringVoiceの作成に失敗しました\n");
			return GiveUpXAudio2();
		}
	}
	for (int i = 0; i < 30; i++)
	{
		SoundWin_ReverbToNative28(&I3DL2Presets[i], &x.Presets28[i]);
		SoundWin_ReverbToNative27(&I3DL2Presets[i], x.Presets27[i]);
	}
	sound->ReverbAvailable = 1;
	SoundWin_SetBufferPlatform(SoundWin_GetXAudio2BufferFunctions());
	// The indentation closes with the start's last line.
	return 0;
}

void SoundWin_FinishXAudio2(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	SoundModuleState *sound = Sound_GetState();
	if (x.Version == 7)
	{
		XAUDIO2_DEVICE_DETAILS details = {};
		if (SUCCEEDED(Engine27()->GetDeviceDetails(0, &details)))
		{
			Log_IncreaseIndent();
			Log_FormatUtf16(L"Device Name : %s", details.DisplayName);
			Log_FormatUtf16(L"チャンネル数:%d", (int)details.OutputFormat.Format.nChannels);
			Log_FormatUtf16(L"ビット精度:%dbit", (int)details.OutputFormat.Format.wBitsPerSample);
			Log_FormatUtf16(L"サンプリングレート:%dHz", (int)details.OutputFormat.Format.nSamplesPerSec);
			Log_DecreaseIndent();
			x.ChannelMask = details.OutputFormat.dwChannelMask;
			sound->OutputChannelCount = details.OutputFormat.Format.nChannels;
		}
	}
	else if (x.Version == 8)
	{
		DWORD mask = 0;
		x.MasteringVoice28->GetChannelMask(&mask);
		x.ChannelMask = mask;
		int32_t count = 0;
		for (DWORD m = mask; m != 0; m &= m - 1)
			count++;
		sound->OutputChannelCount = count;
	}
	if (x.X3DAudioInitialize != NULL)
		x.X3DAudioInitialize(x.ChannelMask, 343.5f, x.X3DInstance);
}

void SoundWin_SetListenerDefaults(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	x.ListenerCone = {2.6179941f, 5.7595868f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
	Mem_Fill(&x.Listener, 0, sizeof(x.Listener));
	x.Listener.OrientFront = {0.0f, 0.0f, 1.0f};
	x.Listener.OrientTop = {0.0f, 1.0f, 0.0f};
	x.Listener.pCone = &x.ListenerCone;
}

int SoundWin_CloseXAudio2(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	if (x.MasteringVoice28 != NULL)
		x.MasteringVoice28->DestroyVoice();
	if (x.MasteringVoice27 != NULL)
		x.MasteringVoice27->DestroyVoice();
	x.MasteringVoice28 = x.MasteringVoice27 = NULL;
	ReleaseOutputObject();
	x.Version = 0;
	FreeXAudio2Dlls();
	if (SoundWin.Buffers == SoundWin_GetXAudio2BufferFunctions())
		SoundWin_SetBufferPlatform(NULL);
	return 0;
}

int SoundWin_GetPresetReverbParams(SoundReverbParameters *out, int preset)
{
	const SoundXAudio2State &x = SoundWin.XAudio2;
	if (!SoundWin.Settings.UseXAudio2 || x.Version == 0 || preset < 0 || preset >= 30)
		return -1;
	// WetDryMix through RoomSize: the 2.7 size, in either layout.
	if (out != NULL)
		Mem_Copy(out, x.Version == 8 ? (const void *)&x.Presets28[preset] : (const void *)x.Presets27[preset],
		         Reverb27Size);
	return 0;
}

// ---- XAudio2 play buffers ----

namespace
{

inline IXAudio2SourceVoice *SourceVoice(SoundBufferRecord *b)
{
	return (IXAudio2SourceVoice *)b->voice;
}

inline IXAudio2VoiceCallback *AsPlatformCallback(SOUNDBUFFER_CALLBACK *callback)
{
	return reinterpret_cast<IXAudio2VoiceCallback *>(static_cast<Zq_IXAudio2VoiceCallback *>(callback));
}

// Writes each mono sample of frames first .. first + count twice into the
// stereo copy; samples of any whole byte width.
void CopyMonoToStereo(SoundBufferRecord *b, uint32_t offset, uint32_t size)
{
	SoundWaveData *wave = b->waveData;
	const uint32_t bytes = b->format.wBitsPerSample / 8;
	if (wave == NULL || wave->stereoData == NULL || bytes == 0)
		return;
	uint32_t first = offset / bytes, end = (offset + size) / bytes;
	if (end * bytes > wave->byteSize)
		end = wave->byteSize / bytes;
	for (uint32_t i = first; i < end; i++)
	{
		const uint8_t *from = wave->data + i * bytes;
		uint8_t *to = wave->stereoData + i * bytes * 2;
		Mem_Copy(to, from, bytes);
		Mem_Copy(to + bytes, from, bytes);
	}
}

void DestroyXAudio2Voices(SoundBufferRecord *b)
{
	if (b->voice != NULL)
		SourceVoice(b)->DestroyVoice();
	if (b->submixVoice != NULL)
		((IXAudio2Voice *)b->submixVoice)->DestroyVoice();
	if (b->reverbEffect != NULL)
		b->reverbEffect->Release();
	delete b->voiceCallback;
	b->voice = NULL;
	b->submixVoice = NULL;
	b->reverbEffect = NULL;
	b->voiceCallback = NULL;
}

// Stops the voice of a one-shot buffer that ran out in the callback.
void StopVoiceThatRanOut(SoundBufferRecord *b)
{
	if (b->voiceCallback != NULL && InterlockedExchange(&b->voiceCallback->RanOut, 0) != 0 && b->voice != NULL)
		SourceVoice(b)->Stop(0, XAUDIO2_COMMIT_NOW);
}

int XBufSetFrequency(SoundBufferRecord *b, int32_t frequency);
int XBufUpdateVolume(SoundBufferRecord *b);

int XBufCreate(SoundBufferRecord *b, uint32_t byteSize, const WAVEFORMATEX *format, SoundBufferRecord *source,
               int is3D)
{
	SoundXAudio2State &x = XState();
	b->voice = NULL;
	b->submixVoice = NULL;
	b->reverbEffect = NULL;
	b->voiceCallback = NULL;
	if (SoundWin.OutputObject == NULL)
		return -1;
	WAVEFORMATEX voiceFormat = source != NULL ? source->format : *format;
	if (source != NULL)
		byteSize = (uint32_t)source->sampleCount * source->format.nBlockAlign;
	const uint32_t sampleBytes = voiceFormat.wBitsPerSample / 8;
	if (voiceFormat.nChannels == 0 || sampleBytes == 0 || voiceFormat.wBitsPerSample % 8 != 0)
		return -1;
	const UINT32 rate = Sound_GetState()->OutputRate > 0 ? (UINT32)Sound_GetState()->OutputRate
	                                                     : XAUDIO2_DEFAULT_SAMPLERATE;
	if (is3D)
	{
		HRESULT result = x.Version == 8
		                     ? (x.CreateAudioReverb != NULL ? x.CreateAudioReverb(&b->reverbEffect) : E_NOINTERFACE)
		                     : SystemApiTable.CoCreateInstance(AudioReverb27Clsid, NULL, CLSCTX_INPROC_SERVER,
		                                                       IID_IUnknown, (void **)&b->reverbEffect);
		if (FAILED(result) || b->reverbEffect == NULL)
		{
			b->reverbEffect = NULL;
			return -1;
		}
		XAUDIO2_EFFECT_DESCRIPTOR effect = {b->reverbEffect, TRUE, voiceFormat.nChannels};
		XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
		IXAudio2SubmixVoice *submix = NULL;
		result = x.Version == 8 ? Engine28()->CreateSubmixVoice(&submix, voiceFormat.nChannels, rate, 0, 0, NULL,
		                                                        &chain)
		                        : Engine27()->CreateSubmixVoice(&submix, voiceFormat.nChannels, rate, 0, 0, NULL,
		                                                        &chain);
		if (FAILED(result) || submix == NULL)
		{
			DestroyXAudio2Voices(b);
			return -1;
		}
		b->submixVoice = submix;
		Mem_Copy(&b->reverbParams, &x.Presets28[0], sizeof(b->reverbParams));
		if (x.Version == 8)
			submix->SetEffectParameters(0, &b->reverbParams, Reverb28Size);
		else
			submix->SetEffectParameters(0, x.Presets27[0], Reverb27Size);
		submix->DisableEffect(0);
	}
	const int stereoCopy = !is3D && voiceFormat.nChannels == 1;
	if (stereoCopy)
	{
		voiceFormat.nChannels = 2;
		voiceFormat.nBlockAlign = (WORD)(voiceFormat.wBitsPerSample * 2 / 8);
		voiceFormat.nAvgBytesPerSec = voiceFormat.nBlockAlign * voiceFormat.nSamplesPerSec;
	}
	b->voiceChannels = voiceFormat.nChannels;

	if (source != NULL)
	{
		if (source->waveData == NULL)
		{
			DestroyXAudio2Voices(b);
			return -1;
		}
		b->waveData = SoundWaveData_AddRef(source->waveData);
	}
	else if ((b->waveData = SoundWaveData_Alloc(byteSize, stereoCopy)) == NULL)
	{
		DestroyXAudio2Voices(b);
		return -1;
	}

	b->voiceCallback = new SOUNDBUFFER_CALLBACK(b);
	XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, (IXAudio2Voice *)MasteringVoice()},
	                                    {XAUDIO2_SEND_USEFILTER, (IXAudio2Voice *)b->submixVoice}};
	XAUDIO2_VOICE_SENDS sendList = {is3D ? 2u : 1u, sends};
	IXAudio2SourceVoice *voice = NULL;
	HRESULT result =
		x.Version == 8
			? Engine28()->CreateSourceVoice(&voice, &voiceFormat, 0, 2.0f, AsPlatformCallback(b->voiceCallback),
			                                is3D ? &sendList : NULL, NULL)
			: Engine27()->CreateSourceVoice(&voice, &voiceFormat, 0, 2.0f, AsPlatformCallback(b->voiceCallback),
			                                is3D ? &sendList : NULL, NULL);
	if (FAILED(result) || voice == NULL)
	{
		// The buffer layer gives the wave data back (SoundBuf_Create).
		DestroyXAudio2Voices(b);
		return -1;
	}
	b->voice = voice;
	if (source != NULL)
	{
		// The duplicate's own fields are set by the buffer layer after this;
		// its voice takes the source's volumes, pan and rate now.
		b->format = source->format;
		b->pan = source->pan;
		Mem_Copy(b->channelVolume, source->channelVolume, sizeof(b->channelVolume));
		XBufUpdateVolume(b);
		XBufSetFrequency(b, source->frequency > 0 ? source->frequency : 0);
	}
	return 0;
}

int XBufInit3D(SoundBufferRecord *b, SoundBufferRecord *source, int is3D)
{
	if (!is3D)
		return 0;
	if (source != NULL)
	{
		b->emitter = source->emitter;
		b->emitterCone = source->emitterCone;
		Mem_Copy(b->channelAzimuths, source->channelAzimuths, sizeof(b->channelAzimuths));
	}
	else
	{
		static const SoundX3DDistanceCurvePoint VolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
		static const SoundX3DDistanceCurvePoint LfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
		static const SoundX3DDistanceCurvePoint ReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
		static const SoundX3DDistanceCurve VolumeCurve = {VolumePoints, 2};
		static const SoundX3DDistanceCurve LfeCurve = {LfePoints, 3};
		static const SoundX3DDistanceCurve ReverbCurve = {ReverbPoints, 3};
		b->emitterCone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
		b->cone3D[0] = b->emitterCone.InnerAngle;
		b->cone3D[1] = b->emitterCone.OuterAngle;
		b->cone3D[2] = b->emitterCone.InnerVolume;
		b->cone3D[3] = b->emitterCone.OuterVolume;
		Mem_Fill(&b->emitter, 0, sizeof(b->emitter));
		b->emitter.OrientFront = {0.0f, 0.0f, 1.0f};
		b->emitter.OrientTop = {0.0f, 1.0f, 0.0f};
		b->emitter.InnerRadius = 2.0f;
		b->emitter.InnerRadiusAngle = 0.7853982f;
		b->emitter.ChannelCount = source != NULL ? source->format.nChannels : b->format.nChannels;
		b->emitter.ChannelRadius = 0.1f;
		Mem_Fill(b->channelAzimuths, 0, sizeof(b->channelAzimuths));
		b->emitter.VolumeCurve = (void *)&VolumeCurve;
		b->emitter.LFECurve = (void *)&LfeCurve;
		b->emitter.ReverbCurve = (void *)&ReverbCurve;
		b->emitter.CurveDistanceScaler = 14.0f;
		b->emitter.DopplerScaler = 1.0f;
	}
	b->emitter.Cone = &b->emitterCone;
	b->emitter.ChannelAzimuths = b->channelAzimuths;
	b->radius3D = 14.0f;
	b->innerRadius3D = 2.0f;
	return 0;
}

int XBufRelease(SoundBufferRecord *b)
{
	DestroyXAudio2Voices(b);
	return 0;
}

int XBufPlay(SoundBufferRecord *b, int)
{
	if (b->voice == NULL)
		return -1;
	StopVoiceThatRanOut(b);
	b->playing = 1;
	SourceVoice(b)->Start(0, XAUDIO2_COMMIT_NOW);
	if (b->submixVoice != NULL)
		((IXAudio2Voice *)b->submixVoice)->EnableEffect(0, XAUDIO2_COMMIT_NOW);
	b->reverbStopState = 1;
	b->reverbStopTime = 0;
	return 0;
}

int XBufStop(SoundBufferRecord *b, int stopReverb)
{
	if (b->voice == NULL)
		return -1;
	if (b->voiceCallback != NULL)
		InterlockedExchange(&b->voiceCallback->RanOut, 0);
	SourceVoice(b)->Stop(0, XAUDIO2_COMMIT_NOW);
	if (stopReverb && b->submixVoice != NULL)
		((IXAudio2Voice *)b->submixVoice)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
	b->playing = 0;
	return 0;
}

int XBufIsPlaying(SoundBufferRecord *b)
{
	StopVoiceThatRanOut(b);
	return b->playing;
}

int XBufHandBack(SoundBufferRecord *, uint32_t *, uint32_t *)
{
	return 2;
}

int XBufGetFrequency(SoundBufferRecord *, int32_t *)
{
	return 2;
}

int XBufLock(SoundBufferRecord *, uint32_t, uint32_t, void **, uint32_t *, void **, uint32_t *)
{
	return 2;
}

int XBufSetPosition(SoundBufferRecord *b, uint32_t offset)
{
	if (b->voice == NULL || b->voiceCallback == NULL)
		return -1;
	SOUNDBUFFER_CALLBACK *callback = b->voiceCallback;
	Thread_LockCriticalSection(&callback->Lock, __FILE__, __LINE__);
	b->position = b->nextFrame = (int32_t)(offset / b->format.nBlockAlign);
	Thread_UnlockCriticalSection(&callback->Lock);
	SourceVoice(b)->FlushSourceBuffers();
	return 0;
}

int XBufSetFrequency(SoundBufferRecord *b, int32_t frequency)
{
	if (b->voice == NULL)
		return -1;
	float ratio = frequency > 0 ? (float)frequency / (float)b->format.nSamplesPerSec : 1.0f;
	SourceVoice(b)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
	return 0;
}

int XBufUpdateVolume(SoundBufferRecord *b)
{
	if (b->voice == NULL)
		return -1;
	float gains[8];
	for (int i = 0; i < 8; i++)
		gains[i] = Math_PowF(10.0f, (float)b->channelVolume[i] / 2000.0f);
	if (b->format.nChannels <= 2)
	{
		if (b->format.nChannels == 1)
			gains[1] = gains[0];
		if (b->pan < 0)
			gains[1] *= Math_PowF(10.0f, (float)b->pan / 2000.0f);
		else if (b->pan > 0)
			gains[0] *= Math_PowF(10.0f, (float)-b->pan / 2000.0f);
	}
	UINT32 channels = b->voiceChannels < 8 ? b->voiceChannels : 8;
	SourceVoice(b)->SetChannelVolumes(channels, gains, XAUDIO2_COMMIT_NOW);
	return 0;
}

int XBufUpdate3D(SoundBufferRecord *b)
{
	SoundXAudio2State &x = XState();
	if (b->voice == NULL || x.X3DAudioCalculate == NULL)
		return -1;
	float matrix[256];
	SoundX3DDspSettings dsp = {};
	dsp.pMatrixCoefficients = matrix;
	dsp.SrcChannelCount = b->format.nChannels;
	dsp.DstChannelCount = (uint32_t)Sound_GetState()->OutputChannelCount;
	if (dsp.SrcChannelCount == 0 || dsp.DstChannelCount == 0 || dsp.SrcChannelCount * dsp.DstChannelCount > 256)
		return -1;
	UINT32 flags = 0x1 | 0x4 | 0x8 | 0x10 | 0x20; // matrix, LPF direct and reverb, reverb, Doppler
	if (x.ChannelMask & SPEAKER_LOW_FREQUENCY)
		flags |= 0x20000; // redirect to LFE
	x.X3DAudioCalculate(x.X3DInstance, &x.Listener, &b->emitter, flags, &dsp);

	IXAudio2SourceVoice *voice = SourceVoice(b);
	XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, FilterFrequency(dsp.LPFDirectCoefficient), 1.0f};
	XAUDIO2_FILTER_PARAMETERS reverb = {LowPassFilter, FilterFrequency(dsp.LPFReverbCoefficient), 1.0f};
	voice->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW);
	IXAudio2Voice *master = (IXAudio2Voice *)MasteringVoice();
	voice->SetOutputMatrix(master, dsp.SrcChannelCount, dsp.DstChannelCount, matrix, XAUDIO2_COMMIT_NOW);
	if (b->submixVoice != NULL)
	{
		float sendMatrix[64];
		uint32_t n = dsp.SrcChannelCount <= 8 ? dsp.SrcChannelCount : 8;
		for (uint32_t i = 0; i < n * n; i++)
			sendMatrix[i] = dsp.ReverbLevel;
		voice->SetOutputMatrix((IXAudio2Voice *)b->submixVoice, n, n, sendMatrix, XAUDIO2_COMMIT_NOW);
		voice->SetOutputFilterParameters((IXAudio2Voice *)b->submixVoice, &reverb, XAUDIO2_COMMIT_NOW);
	}
	voice->SetOutputFilterParameters(master, &direct, XAUDIO2_COMMIT_NOW);
	return 0;
}

int XBufUnlock(SoundBufferRecord *b, void *first, uint32_t firstSize, void *second, uint32_t secondSize)
{
	SoundWaveData *wave = b->waveData;
	if (wave == NULL || wave->stereoData == NULL)
		return 0;
	if (first != NULL)
		CopyMonoToStereo(b, (uint32_t)((uint8_t *)first - wave->data), firstSize);
	if (second != NULL)
		CopyMonoToStereo(b, (uint32_t)((uint8_t *)second - wave->data), secondSize);
	return 0;
}

int XBufCycle(SoundBufferRecord *b)
{
	if (XState().Version == 0 || b->submixVoice == NULL || b->reverbStopState == 0)
		return -1;
	if (b->playing == 1)
		return 0;
	if (b->reverbStopState == 1)
	{
		b->reverbStopState = 2;
		b->reverbStopTime = System_GetTimeMs();
		return 0;
	}
	int32_t now = System_GetTimeMs();
	int32_t elapsed = now >= b->reverbStopTime ? now - b->reverbStopTime : now - b->reverbStopTime + 2147483647;
	if (elapsed < 3000)
		return 0;
	b->reverbStopState = 0;
	((IXAudio2Voice *)b->submixVoice)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
	return -1;
}

const SoundBufferPlatformFunctions XAudio2BufferFunctions = {
	XBufCreate,   XBufInit3D,       XBufRelease,     XBufPlay,  XBufStop,  XBufIsPlaying,
	XBufHandBack, XBufSetPosition,  XBufGetFrequency, XBufSetFrequency, XBufUpdateVolume, XBufUpdate3D,
	XBufLock,     XBufUnlock,       XBufCycle,
};

} // namespace

const SoundBufferPlatformFunctions *SoundWin_GetXAudio2BufferFunctions(void)
{
	return &XAudio2BufferFunctions;
}

void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired)
{
	SoundBufferRecord *b = Buffer;
	SoundWaveData *wave = b->waveData;
	IXAudio2SourceVoice *voice = SourceVoice(b);
	if (wave == NULL || voice == NULL || !b->playing)
		return;
	const uint8_t *data = wave->stereoData != NULL ? wave->stereoData : wave->data;
	const uint32_t frameBytes = b->format.wBitsPerSample * b->voiceChannels / 8;
	const int32_t chunk = (int32_t)(b->format.nSamplesPerSec / 60) > 0 ? (int32_t)(b->format.nSamplesPerSec / 60) : 1;
	if (frameBytes == 0)
		return;
	Thread_LockCriticalSection(&Lock, __FILE__, __LINE__);
	for (uint32_t submitted = 0; submitted < bytesRequired;)
	{
		if (b->nextFrame >= b->sampleCount)
		{
			if (!b->loop)
			{
				// Out of data: the voice is stopped from outside, not here.
				b->playing = 0;
				InterlockedExchange(&RanOut, 1);
				break;
			}
			b->nextFrame = 0;
			if (b->sampleCount <= 0)
				break;
		}
		int32_t frames = b->sampleCount - b->nextFrame < chunk ? b->sampleCount - b->nextFrame : chunk;
		int32_t wanted = (int32_t)((bytesRequired - submitted) / frameBytes);
		if (wanted > 0 && frames > wanted)
			frames = wanted;
		XAUDIO2_BUFFER buffer = {};
		buffer.AudioBytes = (UINT32)frames * frameBytes;
		buffer.pAudioData = data + (size_t)b->nextFrame * frameBytes;
		buffer.pContext = b;
		if (FAILED(voice->SubmitSourceBuffer(&buffer, NULL)))
			break;
		b->nextFrame += frames;
		submitted += buffer.AudioBytes;
	}
	Thread_UnlockCriticalSection(&Lock);
}

// ---- DirectMusic and MCI ----
//
// MIDI music plays through MCI (MIDI mode 0) or through DirectMusic (modes
// 1 and 2), whose start also makes the DirectSound object the play buffers
// use.

namespace
{

inline IDirectMusicLoader8 *MidiLoader(void)
{
	return (IDirectMusicLoader8 *)SoundWin.Midi.Loader;
}

inline IDirectMusicPerformance8 *MidiPerformance(void)
{
	return (IDirectMusicPerformance8 *)SoundWin.Midi.Performance;
}

void ReleaseDirectMusic(void)
{
	ReleaseCom(&SoundWin.Midi.Performance);
	ReleaseCom(&SoundWin.Midi.Loader);
}

int FailDirectMusic(const wchar_t *message)
{
	Log_AddLineUtf16(message);
	if (MidiPerformance() != NULL)
		MidiPerformance()->CloseDown();
	ReleaseDirectMusic();
	return -1;
}

inline int IsDirectMusicMode(void)
{
	int mode = Sound_GetState()->MidiMode;
	return mode == 1 || mode == 2;
}

} // namespace

int SoundWin_StartDirectMusic(void)
{
	SoundMidiState &m = SoundWin.Midi;
	const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectMusicLoader, NULL, context, IID_IDirectMusicLoader8,
	                                           (void **)&m.Loader)))
	{
		m.Loader = NULL;
		return SOUNDWIN_DIRECTMUSIC_NO_LOADER;
	}
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectMusicPerformance, NULL, context,
	                                           IID_IDirectMusicPerformance8, (void **)&m.Performance)))
	{
		m.Performance = NULL;
		ReleaseDirectMusic();
		return SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE;
	}
	IDirectMusic *music = NULL;
	if (FAILED(SystemApiTable.CoCreateInstance(CLSID_DirectMusic, NULL, CLSCTX_INPROC_SERVER, IID_IDirectMusic2,
	                                           (void **)&music)))
		return FailDirectMusic(L"DirectMusic オブジェクトの取得に失敗しました\n");
	IDirectMusic8 *music8 = NULL;
	if (FAILED(music->QueryInterface(IID_IDirectMusic8, (void **)&music8)))
	{
		music->Release();
		return FailDirectMusic(L"DirectMusic8 オブジェクトの取得に失敗しました\n");
	}
	for (DWORD i = 0;; i++)
	{
		DMUS_PORTCAPS caps = {};
		caps.dwSize = sizeof(caps);
		if (music8->EnumPort(i, &caps) != S_OK)
			break;
		caps.wszDescription[DMUS_MAX_DESCRIPTION - 1] = L'\0';
		Log_FormatUtf16(L"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? L"Output port" : L"Input port",
		                (int)i, caps.wszDescription);
	}
	music8->Release();
	music->Release();

	DMUS_AUDIOPARAMS params = {};
	params.dwSize = sizeof(params);
	params.fInitNow = TRUE;
	params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
	params.dwFeatures = DMUS_AUDIOF_ALL;
	params.dwSampleRate = 44100;
	IDirectMusic *initMusic = NULL;
	IDirectSound *directSound = NULL;
	DWORD path = Sound_GetState()->MidiMode == 1 ? DMUS_APATH_SHARED_STEREOPLUSREVERB : DMUS_APATH_DYNAMIC_STEREO;
	if (FAILED(MidiPerformance()->InitAudio(&initMusic, &directSound, NULL, path, 64, DMUS_AUDIOF_ALL, &params)) ||
	    directSound == NULL)
		return FailDirectMusic(L"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
	// The performance keeps its own reference to the DirectMusic object.
	if (initMusic != NULL)
		initMusic->Release();
	SoundWin.OutputObject = directSound;
	return 0;
}

int SoundWin_CloseDirectMusic(void)
{
	IDirectMusicPerformance8 *performance = MidiPerformance();
	if (performance != NULL)
	{
		performance->Stop(NULL, NULL, 0, 0);
		performance->CloseDown();
	}
	ReleaseDirectMusic();
	// The reference to the DirectSound object that the start was handed.
	if (SoundWin.OutputObject != NULL && SoundWin.OutputObject != SOUNDWIN_OUTPUT_PLACEHOLDER &&
	    !SoundWin.Settings.UsePlatformBuffers)
		((IUnknown *)SoundWin.OutputObject)->Release();
	SoundWin.OutputObject = NULL;
	return 0;
}

int SoundWin_IsMusicPlaying(MusicRecord *music)
{
	switch (Sound_GetState()->MidiMode)
	{
	case 0:
		return SoundWin.Midi.MciPlaying;
	case 1:
	case 2:
		return music->musicPlaying;
	default:
		return -1;
	}
}

int SoundWin_ProcessMusic(MusicRecord *music)
{
	if (!IsDirectMusicMode() || MidiPerformance() == NULL || music->musicSegment == NULL)
		return 0;
	HRESULT answer = MidiPerformance()->IsPlaying((IDirectMusicSegment *)music->musicSegment, NULL);
	int playing = answer != S_FALSE;
	if (music->musicPlayingState)
		music->musicPlaying = playing;
	else if (playing)
		music->musicPlayingState = 1;
	return 0;
}

int SoundWin_StopMusic(MusicRecord *music)
{
	EnsureSystemApisBound();
	SoundMidiState &m = SoundWin.Midi;
	if (Sound_GetState()->MidiMode == 0)
	{
		Sound_OnMidiNotify();
		for (int i = 0; i < 5; i++)
			System_PollMessages();
	}
	else if (IsDirectMusicMode() && MidiPerformance() != NULL && music->musicSegment != NULL)
		MidiPerformance()->StopEx(music->musicSegment, 0, 0);
	if (m.TempFileExists)
	{
		Api_DeleteFileW(m.TempFilePath);
		m.TempFileExists = 0;
	}
	return 0;
}

int SoundWin_ReleaseMusic(MusicRecord *music)
{
	if (music->musicSegment == NULL)
		return 0;
	IDirectMusicSegment8 *segment = (IDirectMusicSegment8 *)music->musicSegment;
	if (MidiPerformance() != NULL)
		segment->Unload(MidiPerformance());
	if (MidiLoader() != NULL)
		MidiLoader()->ReleaseObjectByUnknown(segment);
	segment->Release();
	music->musicSegment = NULL;
	return 0;
}

int Sound_OnMidiNotify(void)
{
	EnsureSystemApisBound();
	SoundMidiState &m = SoundWin.Midi;
	if (m.MciLoop == 1)
	{
		MCI_PLAY_PARMS play = {};
		play.dwCallback = (DWORD_PTR)Window_GetMainHandle();
		play.dwFrom = 0;
		SystemApiTable.mciSendCommandW(m.MciDeviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM, (DWORD_PTR)&play);
		m.MciPlaying = 1;
	}
	else if (m.MciPlaying)
	{
		SystemApiTable.mciSendCommandW(m.MciDeviceId, MCI_CLOSE, 0, 0);
		m.MciPlaying = 0;
	}
	return 0;
}
