// ZqSoundWinWasapi.cpp
// The WASAPI output, mixed in software by the library, in shared or
// exclusive mode, with the device change it follows.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"

#include <new>

using namespace SoundWinPrivate;

// ---- WASAPI ----

// The notification client: it only notes a change of the default render
// device for the console role, which the message pump then follows.
class Zq_CMMNotificationClient final : public IMMNotificationClient
{
public:
	// The count starts at 1 for the reference held in NotificationClient; ReleaseWasapi gives that
	// one back. A registration holds its own reference on top.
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

	// The system calls in from its own threads, so the count changes through interlocked
	// operations.
	ULONG STDMETHODCALLTYPE AddRef(void) override
	{
		return (ULONG)InterlockedIncrement(&References);
	}

	ULONG STDMETHODCALLTYPE Release(void) override
	{
		// The new count is kept in a local, because after "delete this" the member can no longer
		// be read for the return value.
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
		// Just a flag is set here. Reopening the output from this point would unregister the
		// client inside its own callback, which the device API forbids;
		// SoundWin_ProcessDeviceChange does that work later.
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

// The device's friendly name.
const PROPERTYKEY FriendlyNameKey = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}},
                                     14};

// The exclusive-mode formats tried in turn: every rate with every sample
// form (bits, valid bits, float).
const uint32_t ExclusiveRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
const MixSampleForm ExclusiveForms[5] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};
// An index from 0 to 29 names a pair: index / 5 picks the rate and index % 5 the form. Index 13 is
// rate 2 (88200) with form 3 (32-bit integer).
const int ExclusiveFormatCount = 6 * 5;

// NULL while no client exists. ReleaseWasapi needs the same pointer for unregistering that was
// registered.
Zq_CMMNotificationClient *NotificationClient = NULL;

// Releases whatever part of an opening was reached, so it serves both a failed opening and a
// close. The play thread uses these objects without a lock, so it must have ended, or never have
// started, before this runs.
void ReleaseWasapi(void)
{
	SoundWasapiState &w = SoundWin.Wasapi;
	ReleaseCom(&w.RenderClient);
	ReleaseCom(&w.Clock);
	ReleaseCom(&w.Client);
	ReleaseCom(&w.Device);
	// Closed after the audio client is gone, since in exclusive mode the client signals this
	// event.
	if (w.Event != NULL)
	{
		SystemApiTable.CloseHandle(w.Event);
		w.Event = NULL;
	}
	// Unregistering needs the live enumerator, so it comes before the enumerator's release; our
	// own reference to the client goes last, so no callback can reach a deleted object.
	if (w.Enumerator != NULL && NotificationClient != NULL)
		w.Enumerator->UnregisterEndpointNotificationCallback(NotificationClient);
	ReleaseCom(&w.Enumerator);
	ReleaseCom(&NotificationClient);
}

// An exclusive-mode entry the mixer can write: 24 valid bits in a 32-bit
// container are the high bits of the container for the device, which the
// mixer does not write.
int IsExclusiveEntryUsable(int index)
{
	const MixSampleForm &form = ExclusiveForms[index % 5];
	// With five forms to a rate this rules out indexes 2, 7, 12, 17, 22 and 27.
	return !(form.bits == 32 && form.validBits == 24);
}

// A failed opening: everything released. Then platform buffers come next;
// or, for a failure of exclusive mode that shared mode may mend, the next
// attempt opens in shared mode.
int FailOpening(const wchar_t *message, WAVEFORMATEX *mixFormat, int retryShared)
{
	// The shared-mode format was allocated by the system for the caller, so a failed opening must
	// free it; exclusive mode passes NULL here.
	if (mixFormat != NULL)
		SystemApiTable.CoTaskMemFree(mixFormat);
	ReleaseWasapi();
	// Undoes the indent made at the start of SoundWin_OpenWasapi, so the message lands on the
	// outer level. A NULL message means the caller has already logged the error.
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
	// Undoes the value set at the start of the opening; a further attempt in shared mode sets it
	// to 1 again.
	Sound_GetState()->SoftwareMixing = 0;
	return -1;
}

// An audio client whose Initialize has failed is not used again, so the opening calls this once at
// first and again before every further Initialize. On failure the pointer is cleared, so the
// release code does not touch a stale one.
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
	// Left and right are interleaved: right starts one sample after left, and both advance by a
	// whole frame. For 16-bit stereo that is an offset of 2 and a step of 4 bytes; for six 32-bit
	// channels, 4 and 24.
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
	// Kept as a local because FailOpening may clear the setting. Passed on as retryShared, it
	// makes a failed exclusive opening ask for shared mode, and a failed shared one fall back to
	// platform buffers.
	const int exclusive = settings.WasapiExclusive == 1;
	WAVEFORMATEX *mixFormat = NULL;
	// In exclusive mode format points into this local, and in shared mode to mixFormat, so both
	// must stay alive until the last use of format.
	WAVEFORMATEXTENSIBLE chosen;
	const WAVEFORMATEX *format = NULL;

	if (FAILED(SystemApiTable.CoCreateInstance(__uuidof(MMDeviceEnumerator), NULL, CLSCTX_ALL,
	                                           __uuidof(IMMDeviceEnumerator), (void **)&w.Enumerator)))
	{
		w.Enumerator = NULL;
		return FailOpening(L"IMMDeviceEnumerator の取得に失敗しました\n", NULL, 0);
	}
	// Without a notification client the output still opens; it just gets no notice of a changed
	// default device.
	NotificationClient = new (std::nothrow) Zq_CMMNotificationClient();
	if (NotificationClient != NULL)
		w.Enumerator->RegisterEndpointNotificationCallback(NotificationClient);
	if (FAILED(w.Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &w.Device)))
	{
		w.Device = NULL;
		return FailOpening(L"IMMDevice の取得に失敗しました\n", NULL, 0);
	}
	// The name is for the log alone, so failing to read it does not stop the opening.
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

	// Periods are in units of 100 ns, so dividing by 10000 gives milliseconds: 100000 is 10 ms.
	REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
	w.Client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
	w.DefaultPeriod = defaultPeriod;
	w.MinimumPeriod = minimumPeriod;
	Log_FormatUtf16(L"デフォルト遅延時間 : %.3f ms", (double)defaultPeriod / 10000.0);
	Log_FormatUtf16(L"最小遅延時間       : %.3f ms", (double)minimumPeriod / 10000.0);
	// A given period below the device's minimum, 0 included, is raised to that minimum. A negative
	// one counts as not given and takes the default.
	if (settings.WasapiSettingsGiven && settings.WasapiPeriod >= 0)
		w.Period = settings.WasapiPeriod < minimumPeriod ? minimumPeriod : settings.WasapiPeriod;
	else
		w.Period = defaultPeriod;
	Log_FormatUtf16(L"遅延時間           : %.3f ms", (double)w.Period / 10000.0);

	// Stays -1 while the requested format is in use, so a later search through the table begins at
	// entry 0.
	int tableIndex = -1;
	if (exclusive)
	{
		const MixSampleForm plain = {16, 16, 0};
		chosen = StereoMixingFormat(settings.WasapiSettingsGiven && settings.WasapiSampleRate > 0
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
				chosen = StereoMixingFormat(ExclusiveRates[tableIndex / 5], ExclusiveForms[tableIndex % 5]);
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
	// MixIntoDevice takes its layout from the published format, not from this local pointer, so
	// the two must agree before mixing starts.
	if (PublishMixFormat(format) != 0)
		return FailOpening(L"ミキサーが書き込めないサウンドフォーマットです\n", mixFormat, exclusive);
	LogMixFormat();

	// alignedOnce is never reset, so the loop ends: one pass at most adjusts the period, and the
	// other failures either advance through the table or give up.
	int formatChanged = 0, alignedOnce = 0;
	for (;;)
	{
		// An event-driven exclusive stream needs the buffer duration and the period to be equal.
		// Shared mode requires a period of 0, and here it runs without an event.
		HRESULT hr = exclusive ? w.Client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
		                                              w.Period, w.Period, format, NULL)
		                       : w.Client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, w.Period, 0, format, NULL);
		if (SUCCEEDED(hr))
			break;
		if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED && !alignedOnce)
		{
			Log_AddLineUtf16(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED "
			                 L"エラーで失敗しました、遅延時間を調整します");
			// The failed client still reports the next aligned buffer size, so it must be asked
			// before it is released below.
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
			// From index 6 the next candidate is 7, whose 32/24 form is skipped, so 8 is tried.
			// This pass does not ask IsFormatSupported first; Initialize itself gives the answer.
			while (exclusive && next < ExclusiveFormatCount && !IsExclusiveEntryUsable(next))
				next++;
			if (!exclusive || next >= ExclusiveFormatCount)
			{
				Log_FormatUtf16(L"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", (unsigned)hr);
				return FailOpening(NULL, mixFormat, exclusive);
			}
			tableIndex = next;
			chosen = StereoMixingFormat(ExclusiveRates[tableIndex / 5], ExclusiveForms[tableIndex % 5]);
			format = &chosen.Format;
			formatChanged = 1;
			// The mixer must follow the new format, or it would write samples of the old size into
			// the device block.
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
		// An auto-reset event: a satisfied wait in the play thread consumes the signal, so one
		// signal leads to one refill. It must be set on the client before Start.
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
	// Fills the whole buffer with silence before the start, so the device has defined data to play
	// until the thread delivers its first block.
	if (SUCCEEDED(w.RenderClient->GetBuffer(frames, &data)))
	{
		Mem_Fill(data, 0, frames * format->nBlockAlign);
		w.RenderClient->ReleaseBuffer(frames, 0);
	}
	// Sized for a full device buffer, which is the most the thread mixes at once in either mode.
	if (Sound_AllocMixWork(Sound_GetState()->MixFormat.isFloat, (int32_t)frames) != 0)
		return FailOpening(L"自前ミキシング作業用バッファの確保に失敗しました\n", mixFormat, 0);
	// Both fields must be set before the thread is created: it leaves its loop at once if Running
	// is 0, and Exclusive picks how it waits.
	w.Exclusive = exclusive;
	w.Running = 1;
	w.PlayThread = SystemApiTable.CreateThread(NULL, 0, SoundWin_WasapiThreadMain, NULL, 0, NULL);
	if (w.PlayThread == NULL)
	{
		w.Running = 0;
		return FailOpening(L"オーディオ再生用スレッドの作成に失敗しました\n", mixFormat, 0);
	}
	SystemApiTable.SetThreadPriority(w.PlayThread, THREAD_PRIORITY_TIME_CRITICAL);
	// In shared mode format points to this memory, so it is freed after the last use of format.
	if (mixFormat != NULL)
		SystemApiTable.CoTaskMemFree(mixFormat);
	w.Client->Start();
	Log_AddLineUtf16(exclusive ? L"動作モード         : 排他モード" : L"動作モード         : 共有モード");
	Log_DecreaseIndent();
	Log_AddTextUtf16(L"WASAPI の初期化は正常に終了しました\n");
	return 0;
}

// Turns a frame count into a period in 100 ns units, frames * 10000000 / rate, through a 128-bit
// product. 480 frames at 48000 give 4800000000 / 48000 = 100000, or 10 ms. A rate of 0 gives 0
// instead of a division by zero.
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
	// Half the period in milliseconds: 100000 units give 5 ms, so shared mode tops up the buffer
	// about twice a period. Very short periods are held at 1 ms so that the loop does not spin.
	DWORD sleep = (DWORD)(w.Period / 20000);
	if (sleep < 1)
		sleep = 1;
	while (w.Running)
	{
		UINT32 frames = 0;
		BYTE *data = NULL;
		if (w.Exclusive)
		{
			// The timeout brings the loop back to its test of Running even if the device has
			// stopped signalling, so a close waits about 2 seconds at worst on this call. After a
			// signal the entire buffer is refilled.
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
			// Padding is what the device has yet to play. With a buffer of 960 frames and 480
			// still queued, 480 are mixed.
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
	// The order matters: the flag ends the loop, the wait makes sure the thread is out of the
	// client objects, and then they are stopped and released.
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
	// Cleared before the reopening, so a change that arrives meanwhile is kept for the next call.
	w.DefaultDeviceChanged = 0;
	// Without an open output, or with platform buffers, ASIO or waveOut in use, the notice is
	// dropped.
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

// Position divided by frequency is the stream time in seconds: 96000 at 48000 is 2 s. On failure
// -1 is returned and the outputs are left untouched.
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
