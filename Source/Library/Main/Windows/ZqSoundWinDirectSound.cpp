// ZqSoundWinDirectSound.cpp
// The DirectSound output: every play buffer a DirectSound buffer.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"

using namespace SoundWinPrivate;

// ---- DirectSound ----

namespace
{

// OutputObject is shared between the outputs and untyped. The cast holds only while DirectSound is
// the open output; the ASIO output, for one, stores a mere placeholder there.
inline IDirectSound *DirectSoundObject(void)
{
	return (IDirectSound *)SoundWin.OutputObject;
}

// The voice is set by DsCreate and cleared by DsRelease; the functions below treat NULL as "no
// buffer" and mostly answer -1.
inline IDirectSoundBuffer *Voice(SoundBufferRecord *buffer)
{
	return (IDirectSoundBuffer *)buffer->voice;
}

// Creates a secondary buffer with the play-buffer flags, or, refused, with
// volume and pan control only.
HRESULT CreateDsBuffer(const WAVEFORMATEX *format, uint32_t bytes, IDirectSoundBuffer **buffer)
{
	const DWORD location = SoundWin.Settings.DirectSoundSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
	// The caller's format is const, so cbSize is cleared in a copy; no extra format bytes are
	// passed on.
	WAVEFORMATEX copy = *format;
	copy.cbSize = 0;
	DSBUFFERDESC desc;
	Mem_Fill(&desc, 0, sizeof(desc));
	desc.dwSize = sizeof(desc);
	// Global focus keeps the buffer audible when another window is active. The three control flags
	// are what SetVolume, SetPan and SetFrequency require.
	desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
	               DSBCAPS_CTRLFREQUENCY | location;
	desc.dwBufferBytes = bytes;
	desc.lpwfxFormat = &copy;
	*buffer = NULL;
	HRESULT hr = DirectSoundObject()->CreateSoundBuffer(&desc, buffer, NULL);
	if (FAILED(hr))
	{
		// The second try gives up frequency control, global focus and the more exact play
		// position, but keeps the location flag.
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
	// With a source, its format and size replace the arguments: 1000 samples with a block of 4
	// bytes make a 4000-byte buffer. Only the layout is taken over; the sample data is not copied
	// here.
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
	// Sets up a one-channel emitter facing +z with +y up. Cone and ChannelAzimuths point into the
	// same record, so a record copied elsewhere would still refer to the old one. The radii 14 and
	// 2 are stored twice, in the emitter and in the record, and must agree.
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
	// Clearing the pointer makes a second call harmless and turns later calls on this record into
	// failures instead of uses of a released object.
	if (Voice(buffer) != NULL)
		Voice(buffer)->Release();
	buffer->voice = NULL;
	return 0;
}

int DsPlay(SoundBufferRecord *buffer, int loop)
{
	// Play starts from the buffer's current position, so playing from the beginning needs
	// DsSetPosition first.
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
	// Three results: 1 playing, 0 stopped, -1 no buffer or no status. Testing for nonzero alone
	// would count the error as playing.
	DWORD status = 0;
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->GetStatus(&status)))
		return -1;
	return (status & DSBSTATUS_PLAYING) != 0 ? 1 : 0;
}

int DsGetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write)
{
	// Positions are byte offsets. Either pointer may be NULL if the caller needs just one. If the
	// query fails, the zeros set here are reported.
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
	// The offset is in bytes and should fall on a whole sample block.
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
	// The buffer is a ring, so a range past its end comes back in two parts: offset 900 and size
	// 300 in a 1000-byte buffer give 100 bytes at the end and 200 at the start. Without a wrap,
	// second is NULL and its size 0. On failure the size outputs are left untouched.
	DWORD a = 0, b = 0;
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->Lock(offset, size, first, &a, second, &b, 0)))
		return -1;
	*firstSize = a;
	*secondSize = b;
	return 0;
}

int DsUnlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second, uint32_t secondSize)
{
	// Takes the same pointers that DsLock returned, with the number of bytes actually written to
	// each part.
	if (Voice(buffer) == NULL || FAILED(Voice(buffer)->Unlock(first, firstSize, second, secondSize)))
		return -1;
	return 0;
}

int DsUpdateVolume(SoundBufferRecord *buffer)
{
	SoundBufferRecord *b = buffer;
	if (Voice(b) == NULL)
		return -1;
	// With more than two channels the left and right balancing is skipped: channel 0's volume goes
	// straight to DirectSound, limited to its range of -10000 to 0 in hundredths of a decibel. So
	// -12000 becomes -10000 and 500 becomes 0.
	if (b->format.nChannels > 2)
	{
		int32_t volume = b->channelVolume[0] < -10000 ? -10000 : b->channelVolume[0] > 0 ? 0 : b->channelVolume[0];
		Voice(b)->SetVolume(volume);
		Voice(b)->SetPan(b->pan);
		return 0;
	}
	// DirectSound takes one volume and one pan rather than two channel levels, so the left and
	// right levels and the record's own pan are merged into such a pair. Without 3D both levels
	// start equal and only the pan shifts them.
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

// Filled by position, so the order must follow the structure's fields. DsRelease, DsIsPlaying and
// DsUpdateVolume share one signature, and swapping them would still compile. The NULL entries are
// operations this output does not supply.
const SoundBufferPlatformFunctions DirectSoundBuffers = {
	DsCreate,     DsInit3D,      DsRelease, DsPlay,   DsStop,   DsIsPlaying,    DsGetPosition, DsSetPosition,
	DsGetFrequency, DsSetFrequency, DsUpdateVolume, NULL, DsLock, DsUnlock, NULL,
};

// Used up to the creation of the primary buffer, so the DirectSound object is all there is to
// release.
int FailDirectSound(const wchar_t *message)
{
	ReleaseOutputObject();
	Log_AddLineUtf16(message);
	return -1;
}

// Has the CALLBACK calling convention that the enumeration expects and hands over to
// SoundWin_LogDsDevice, which is declared without it.
BOOL CALLBACK LogDsDeviceCallback(GUID *guid, const wchar_t *description, const wchar_t *module, void *context)
{
	return SoundWin_LogDsDevice(guid, description, module, context);
}

} // namespace

float SoundWin_GainToDecibels(float gain)
{
	// Zero and negative gains have no logarithm and give the lowest finite float instead.
	// Otherwise a gain of 1 gives 0, and 0.1 gives -20.
	if (gain <= 0.0f)
		return -3.4028235e38f;
	return 20.0f * (float)Math_Log10(gain);
}

BOOL SoundWin_LogDsDevice(GUID *, const wchar_t *description, const wchar_t *module, void *)
{
	Log_FormatUtf16(L"Module Name : %15s   Description : %s ", module != NULL ? module : L"",
	                description != NULL ? description : L"");
	// TRUE asks DirectSound to go on to the next device; FALSE would end the enumeration.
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
	// Stored before Initialize, so that FailDirectSound can release it if a later step fails.
	SoundWin.OutputObject = ds;
	Log_AddTextUtf16(L"成功\n");
	Log_AddTextUtf16(L"引き続きインターフェースの初期化処理...  ");
	// An object made by CoCreateInstance must be initialised before other calls; NULL selects the
	// default device.
	HRESULT hr = ds->Initialize(NULL);
	if (FAILED(hr))
	{
		Log_AddTextUtf16(L"初期化に失敗しました\n");
		Log_FormatCp932("\x83\x47\x83\x89\x81\x5b\x83\x52\x81\x5b\x83\x68 %x", (unsigned)hr);
		return FailDirectSound(L"");
	}
	Log_AddTextUtf16(L"成功\n");
	// Priority level is required for the SetFormat call on the primary buffer below.
	if (FAILED(ds->SetCooperativeLevel(SystemApiTable.GetDesktopWindow(), DSSCL_PRIORITY)))
		return FailDirectSound(L"DirectSoundの協調レベルの設定に失敗しました\n");
	// A primary buffer must be described with size 0 and no format, which the zero fill provides;
	// its format is set separately afterwards.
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
	// Not fatal: the primary buffer then keeps the format it already has.
	if (FAILED(SoundWin.DsPrimary->SetFormat(&format)))
		Log_AddTextUtf16(L"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
	// Done last, so the buffer functions are installed only once the device is ready.
	SoundWin_SetBufferPlatform(&DirectSoundBuffers);
	return 0;
}

// Picks the best primary format the capability flags allow, with the rate capped at 44100. A
// 16-bit stereo device with a maximum of 48000 gets 44100 Hz, 4-byte blocks and 176400 bytes per
// second.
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
	// Starts a silent looping buffer, which keeps DirectSound's mixing active between sounds, then
	// logs the devices and capabilities. Failures here are only logged, since playback does not
	// depend on them.
	IDirectSound *ds = DirectSoundObject();
	WAVEFORMATEX format;
	Mem_Fill(&format, 0, sizeof(format));
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 1;
	format.nSamplesPerSec = 22050;
	format.wBitsPerSample = 16;
	format.nBlockAlign = 2;
	format.nAvgBytesPerSec = 44100;
	// 18000 bytes at 44100 bytes per second are about 0.41 seconds, repeated by the looping Play.
	// CreateDsBuffer leaves DsSilence NULL on failure, so closing skips it.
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
			// Zero is silence for 16-bit samples; an 8-bit format would need 128.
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
	// Only the system directory is searched, so a DLL of the same name beside the program is not
	// picked up.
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
		// The callback runs for each device before this call returns, so the DLL can be freed
		// further down. The capabilities are logged in this branch too, and are left out when the
		// function was not found.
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
	// The primary and silent buffers are stopped and released before the DirectSound object that
	// made them. The NULL checks allow for a silent buffer that was never created. Voices held by
	// play buffers are not released here; that is the work of DsRelease.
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
