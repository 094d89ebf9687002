// ZqSoundWinXAudio2.cpp
// The XAudio2 output (2.8, or 2.7 through COM with X3DAudio): the engine,
// its reverb presets, and the play buffers as source voices.

#include "ZqSoundWin_.h"

#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqSound.h"
#include "ZqSystemWin.h"

#include <xaudio2.h>

using namespace SoundWinPrivate;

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
	// The lock exists before the object is handed to a voice, because OnBufferEnd and
	// OnVoiceProcessingPassStart take it on XAudio2's thread from their first call on.
	Thread_InitCriticalSection(&Lock);
}

SOUNDBUFFER_CALLBACK::~SOUNDBUFFER_CALLBACK()
{
	Thread_DeleteCriticalSection(&Lock);
}

// Takes over nextFrame, the frame that will be submitted next, as the reported position. With
// several pieces queued this is the end of the last submitted piece, not of the one that has just
// ended. The context is the record that OnVoiceProcessingPassStart put into the buffer's pContext.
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
// Both converters and the SetEffectParameters calls pass raw byte counts, so a field added to the
// structure has to stop the build here.
static_assert(sizeof(SoundReverbParameters) == Reverb28Size, "XAudio2 2.8 reverb layout");

// The XAudio2 2.7 engine and its reverb, registered as COM classes.
const CLSID AudioReverb27Clsid = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};

// Only the pointer is kept, so the string must stay valid until SoundWin_OpenXAudio2 has run. NULL
// selects XAudio2_8.dll.
const wchar_t *XAudio2DllName = NULL;

const float Pi = 3.14159265358979f;

// A missing DLL and a missing export both end as NULL in the function pointer, so callers test the
// pointer and need not know which of the two happened.
template <typename T> void LookUp(HMODULE dll, const char *name, T *function)
{
	*function = dll != NULL ? reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(dll, name))) : NULL;
}

// OutputObject carries no type of its own; Version tells which interface it is. The helper gives
// NULL for any other version, so a 2.7 engine is not called through the 2.8 interface.
inline IXAudio2 *Engine28(void)
{
	return SoundWin.XAudio2.Version == 8 ? (IXAudio2 *)SoundWin.OutputObject : NULL;
}

inline IXAudio27 *Engine27(void)
{
	return SoundWin.XAudio2.Version == 7 ? (IXAudio27 *)SoundWin.OutputObject : NULL;
}

// After a failed or closed output both voices are NULL, so the 2.7 branch, which also serves
// version 0, then yields NULL.
inline IXAudio2MasteringVoice *MasteringVoice(void)
{
	const SoundXAudio2State &x = SoundWin.XAudio2;
	return x.Version == 8 ? x.MasteringVoice28 : x.MasteringVoice27;
}

// The function pointers lead into the DLLs being freed, so they are cleared together with the
// handles. The engine must have been released before, since its code lives there too.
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

// Common way out of a failed SoundWin_OpenXAudio2: the engine is released first, then the DLL it
// runs from is freed. It also closes the log indentation opened at the start of the opening, and
// its -1 is returned straight to the caller.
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
	// Works out 2 * sin(pi * c / 6), the form XAudio2's filter takes. A coefficient of 1 gives 2 *
	// sin(30 degrees) = 1.0, the filter fully open; 0.5 gives about 0.518, and 0 gives 0.
	float sine, cosine;
	Math_SinCosF(coefficient * Pi / 6.0f, &sine, &cosine);
	return 2.0f * sine;
}

} // namespace

// Converts the I3DL2 description, whose levels are hundredths of a decibel and whose delays are
// seconds, to XAudio2's native form in decibels and milliseconds. The structure is zeroed first
// and fields without an I3DL2 counterpart get fixed values, so the result depends on the input
// alone.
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
	// The native reverb has one decay time and an equaliser instead of a ratio. With a ratio of 1
	// or more the high frequencies last longest, so their time becomes the decay time and the low
	// gain is reduced; otherwise the low time stays and the high gain is reduced.
	if (from->DecayHFRatio >= 1.0f)
	{
		// Gain 8 is the neutral step and 0 the lowest. A ratio of 2.0 gives -4 * 0.301 = -1.2, cut
		// to -1, so the low gain becomes 7; a ratio of 1.5 gives -0.7, cut to 0, and the gain
		// stays 8.
		int32_t k = (int32_t)(-4.0 * Math_Log10(from->DecayHFRatio));
		n.LowEQGain = (uint8_t)(k < -8 ? 0 : k < 0 ? k + 8 : 8);
		n.HighEQGain = 8;
		n.DecayTime = from->DecayTime * from->DecayHFRatio;
	}
	else
	{
		// The mirror case: a ratio of 0.54 gives 4 * -0.268 = -1.07, cut to -1, so the high gain
		// becomes 7.
		int32_t k = (int32_t)(4.0 * Math_Log10(from->DecayHFRatio));
		n.LowEQGain = 8;
		n.HighEQGain = (uint8_t)(k >= 0 ? 8 : k < -8 ? 0 : k + 8);
		n.DecayTime = from->DecayTime;
	}
	float reflections = from->ReflectionsDelay * 1000.0f;
	// Held between 1 and 299 milliseconds: a delay of 0.300 seconds comes out as 299.
	n.ReflectionsDelay = (uint32_t)(reflections < 1.0f ? 1.0f : reflections > 299.0f ? 299.0f : reflections);
	int32_t reverbDelay = (int32_t)(from->ReverbDelay * 1000.0f);
	// The upper limit is 84 milliseconds, so the first preset's 0.088 seconds, 88 milliseconds,
	// becomes 84. The clamp also keeps the value within the byte it is stored in.
	n.ReverbDelay = ClampByte(reverbDelay >= 85 ? 84 : reverbDelay, 0, 84);
	n.ReflectionsGain = (float)from->Reflections / 100.0f;
	n.ReverbGain = (float)from->Reverb / 100.0f;
	// Maps 0 to 100 percent onto the steps 0 to 15 and drops the fraction: 79 percent gives 11.85,
	// stored as 11.
	n.EarlyDiffusion = n.LateDiffusion = (uint8_t)(int32_t)(from->Diffusion * 15.0f / 100.0f);
	n.Density = from->Density;
	n.RoomFilterFreq = from->HFReference;
	n.WetDryMix = from->WetDryMix;
	n.DisableLateField = FALSE;
}

// The full structure is built on the stack and only its leading 52 bytes are copied, so the
// destination needs room for the 2.7 layout and no more.
void SoundWin_ReverbToNative27(const SoundI3DL2Reverb *from, void *to)
{
	SoundReverbParameters n;
	SoundWin_ReverbToNative28(from, &n);
	Mem_Copy(to, &n, Reverb27Size);
}

// Has an effect only on a later SoundWin_OpenXAudio2, which reads the name once while loading.
void SoundWin_SetXAudio2DllName(const wchar_t *name)
{
	XAudio2DllName = name;
}

// Tries the 2.8 DLL first and turns to the 2.7 COM class only when that DLL cannot be loaded; a
// 2.8 engine that fails after loading ends the attempt with -1. On success the log indentation is
// left open, and the device details are read later by SoundWin_FinishXAudio2.
int SoundWin_OpenXAudio2(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	SoundModuleState *sound = Sound_GetState();
	Log_AddTextUtf16(L"XAudio2 の初期化を行います\n");
	Log_IncreaseIndent();
	// The state is emptied before anything is loaded, so that GiveUpXAudio2 can be called from any
	// failure below without touching values of an earlier opening.
	SoundWin.OutputObject = NULL;
	x.Version = 0;
	x.MasteringVoice27 = x.MasteringVoice28 = NULL;
	// The search is limited to the system directory, so a DLL of the same name beside the program
	// is not picked up.
	x.Dll = LoadLibraryExW(XAudio2DllName != NULL ? XAudio2DllName : L"XAudio2_8.dll", NULL,
	                       LOAD_LIBRARY_SEARCH_SYSTEM32);
	// Without a requested rate XAudio2 chooses it. XBufCreate applies the same rule to its submix
	// voices, and the two must stay equal because a submix voice feeds the mastering voice.
	const UINT32 rate = sound->OutputRate > 0 ? (UINT32)sound->OutputRate : XAUDIO2_DEFAULT_SAMPLERATE;
	if (x.Dll != NULL)
	{
		Log_AddTextUtf16(L"XAudio2_8.dll を使用します\n");
		// Only XAudio2Create is required here. Without CreateAudioReverb the creation of 3D
		// buffers fails, and without X3DAudioCalculate XBufUpdate3D returns -1, while plain
		// buffers still work.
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
		// Stored at once, together with the version, so that a failure of the mastering voice
		// below releases the engine through GiveUpXAudio2.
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
		// COM must be initialized on this thread by now; System_Initialize calls
		// System_InitializeCom before it starts the sound system.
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
		// The 2.7 object from COM is not usable until Initialize has succeeded, whereas
		// XAudio2Create of 2.8 returns an engine that is already initialized.
		HRESULT result = engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
		if (FAILED(result))
		{
			LogErrorCode(result);
			return GiveUpXAudio2();
		}
		Log_AddTextUtf16(L"成功\n");
		Log_AddTextUtf16(L"X3DAudio.DLL の読み込み中... ");
		// Version 2.7 has its 3D functions in a DLL of their own. Here its absence gives up the
		// whole output, even for programs that play no 3D sound.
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
	// The presets are converted once, in both layouts, so that creating a buffer or asking for a
	// preset is a plain copy. The count must match the table and the range check in
	// SoundWin_GetPresetReverbParams.
	for (int i = 0; i < 30; i++)
	{
		SoundWin_ReverbToNative28(&I3DL2Presets[i], &x.Presets28[i]);
		SoundWin_ReverbToNative27(&I3DL2Presets[i], x.Presets27[i]);
	}
	sound->ReverbAvailable = 1;
	// The buffer functions are installed last, when nothing can fail any more, so the buffer layer
	// does not get functions whose engine has been given up.
	SoundWin_SetBufferPlatform(SoundWin_GetXAudio2BufferFunctions());
	// The indentation closes with the start's last line.
	return 0;
}

// Second step after a successful opening: finds the speaker layout and channel count and prepares
// X3DAudio with them. XBufUpdate3D depends on all three.
void SoundWin_FinishXAudio2(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	SoundModuleState *sound = Sound_GetState();
	if (x.Version == 7)
	{
		XAUDIO2_DEVICE_DETAILS details = {};
		// If the query fails, the channel mask and the output channel count keep the values they
		// had.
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
		// Each pass clears the lowest set bit, so the count is the number of speakers in the mask:
		// 0x3 goes to 0x2 and then 0, two channels, and a 5.1 mask of 0x3F gives six.
		for (DWORD m = mask; m != 0; m &= m - 1)
			count++;
		sound->OutputChannelCount = count;
	}
	// Needs the final channel mask, hence its place at the end. The second argument is the speed
	// of sound, in metres per second when one world unit is a metre.
	if (x.X3DAudioInitialize != NULL)
		x.X3DAudioInitialize(x.ChannelMask, 343.5f, x.X3DInstance);
}

// Puts the listener at the origin without velocity, looking along +z with +y up; X3DAudio requires
// the two directions to be unit vectors at right angles.
void SoundWin_SetListenerDefaults(void)
{
	SoundXAudio2State &x = SoundWin.XAudio2;
	// The angles are radians: full volume within 150 degrees, falling to 0.75 beyond 330 degrees,
	// with the filter and reverb values shifting over the same span.
	x.ListenerCone = {2.6179941f, 5.7595868f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
	Mem_Fill(&x.Listener, 0, sizeof(x.Listener));
	x.Listener.OrientFront = {0.0f, 0.0f, 1.0f};
	x.Listener.OrientTop = {0.0f, 1.0f, 0.0f};
	// The listener points into the same state record, so the cone has to be linked again whenever
	// the listener is cleared as above.
	x.Listener.pCone = &x.ListenerCone;
}

// Goes from the inside out: mastering voice, engine, DLLs. Play buffers must have been released
// before, because a voice cannot be destroyed while others still send to it.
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
	// The buffer functions are withdrawn only if they are still the XAudio2 ones, so another
	// output's table is left in place.
	if (SoundWin.Buffers == SoundWin_GetXAudio2BufferFunctions())
		SoundWin_SetBufferPlatform(NULL);
	return 0;
}

// With a NULL destination the call only tells whether the preset could be given: 0 for yes, -1 for
// an index outside 0 to 29 or when XAudio2 is not in use. In the 2.8 layout the last field of the
// destination keeps its old value.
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

// The voices of both engine versions are held under this one interface type, so a method used
// through it has to have the same place and arguments in 2.7 and 2.8.
inline IXAudio2SourceVoice *SourceVoice(SoundBufferRecord *b)
{
	return (IXAudio2SourceVoice *)b->voice;
}

// The static cast first moves the pointer to the callback's interface base; only then is it
// reinterpreted. This relies on that base having the same virtual table layout as XAudio2's own
// interface.
inline IXAudio2VoiceCallback *AsPlatformCallback(SOUNDBUFFER_CALLBACK *callback)
{
	return reinterpret_cast<IXAudio2VoiceCallback *>(static_cast<Zq_IXAudio2VoiceCallback *>(callback));
}

// Writes each mono sample of frames first .. first + count twice into the
// stereo copy; samples of any whole byte width.
void CopyMonoToStereo(SoundBufferRecord *b, uint32_t offset, uint32_t size)
{
	// Without a stereo copy the voice reads the wave data directly and there is nothing to do.
	SoundWaveData *wave = b->waveData;
	const uint32_t bytes = b->format.wBitsPerSample / 8;
	if (wave == NULL || wave->stereoData == NULL || bytes == 0)
		return;
	// Sample i lands at twice its byte offset. For 16-bit samples, offset 100 and size 8 cover
	// samples 50 to 53, which fill bytes 200 to 215 of the copy.
	uint32_t first = offset / bytes, end = (offset + size) / bytes;
	// Cuts a range that reaches past the wave data, so neither the source nor the copy, twice as
	// long, is overrun.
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

// Also cleans up a half-built buffer, since each part is tested by itself. The source voice goes
// first: it sends to the submix voice and calls the callback object, and DestroyVoice returns only
// when XAudio2's thread has finished with it. The wave data is not released here but must outlive
// this call, as queued pieces point into it.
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
	// The exchange reads and clears the flag in one step, so a run-out is acted on once even if
	// the callback sets the flag at the same moment.
	if (b->voiceCallback != NULL && InterlockedExchange(&b->voiceCallback->RanOut, 0) != 0 && b->voice != NULL)
		SourceVoice(b)->Stop(0, XAUDIO2_COMMIT_NOW);
}

int XBufSetFrequency(SoundBufferRecord *b, int32_t frequency);
int XBufUpdateVolume(SoundBufferRecord *b);

// Builds the parts in the order they depend on each other: reverb and submix voice for a 3D
// buffer, then wave data, callback and source voice. With a source the new buffer is a duplicate
// that takes the source's format and shares its wave data; without one the format must not be
// NULL. Every failure after the first part goes through DestroyXAudio2Voices.
int XBufCreate(SoundBufferRecord *b, uint32_t byteSize, const WAVEFORMATEX *format, SoundBufferRecord *source,
               int is3D)
{
	SoundXAudio2State &x = XState();
	// Cleared before any check, so that a release after an early failure finds no stray pointers.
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
		// Version 2.8 has an exported function for the reverb, while in 2.7 the reverb is a COM
		// class of its own.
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
		// Recorded before the remaining steps, so that DestroyXAudio2Voices finds the voice if one
		// of them fails.
		b->submixVoice = submix;
		// The record keeps the 2.8 layout under either engine; the 2.7 engine is given the
		// separately stored 52-byte form, as the effect expects the exact size of its own version.
		Mem_Copy(&b->reverbParams, &x.Presets28[0], sizeof(b->reverbParams));
		if (x.Version == 8)
			submix->SetEffectParameters(0, &b->reverbParams, Reverb28Size);
		else
			submix->SetEffectParameters(0, x.Presets27[0], Reverb27Size);
		// The reverb costs processing time even in silence, so it stays off until XBufPlay enables
		// it.
		submix->DisableEffect(0);
	}
	// A plain mono buffer is played as stereo, so that XBufUpdateVolume can pan it by two channel
	// volumes. A 3D buffer stays mono, because the output matrix of XBufUpdate3D places it.
	const int stereoCopy = !is3D && voiceFormat.nChannels == 1;
	if (stereoCopy)
	{
		// From here on the voice's format differs from the buffer's: 16-bit mono at 44100 Hz gets
		// 4 bytes a frame and 176400 bytes a second. voiceChannels keeps the voice's count, while
		// the buffer's format still counts the caller's channels.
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
		// The duplicate holds its own reference, so the samples remain when the source buffer is
		// released first.
		b->waveData = SoundWaveData_AddRef(source->waveData);
	}
	else if ((b->waveData = SoundWaveData_Alloc(byteSize, stereoCopy)) == NULL)
	{
		DestroyXAudio2Voices(b);
		return -1;
	}

	b->voiceCallback = new SOUNDBUFFER_CALLBACK(b);
	// Both sends ask for a filter, because XBufUpdate3D sets a separate low-pass for the direct
	// path and for the reverb path. A plain buffer passes no list and goes to the mastering voice
	// by default.
	XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, (IXAudio2Voice *)MasteringVoice()},
	                                    {XAUDIO2_SEND_USEFILTER, (IXAudio2Voice *)b->submixVoice}};
	XAUDIO2_VOICE_SENDS sendList = {is3D ? 2u : 1u, sends};
	IXAudio2SourceVoice *voice = NULL;
	// The 2.0 is the highest frequency ratio the voice accepts, so a 44100 Hz wave can be played
	// at up to 88200 Hz.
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

// Runs after the buffer's format is set, since a new emitter takes its channel count from it. A
// duplicate copies the source's emitter and cone instead of the defaults.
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
		// The curves are static because the emitter keeps pointers to them for the life of the
		// buffer. Their distances are fractions of CurveDistanceScaler: with 14 the volume falls
		// evenly from 1 to 0 at 14 units, 0.5 at 7 units, and the reverb send peaks at 0.75 * 14 =
		// 10.5 units.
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
	// These two pointers must lead into this record. After the copy from a source they still point
	// into the source's, which may be released earlier.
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

// The 1 in reverbStopState tells XBufCycle that the reverb is on and has to be switched off some
// time after playback ends.
int XBufPlay(SoundBufferRecord *b, int)
{
	if (b->voice == NULL)
		return -1;
	// A run-out left over from the last playback is settled before the start; otherwise the next
	// XBufIsPlaying would find the flag and stop the voice just started.
	StopVoiceThatRanOut(b);
	// Set before Start, as the callback submits nothing while playing is 0.
	b->playing = 1;
	SourceVoice(b)->Start(0, XAUDIO2_COMMIT_NOW);
	if (b->submixVoice != NULL)
		((IXAudio2Voice *)b->submixVoice)->EnableEffect(0, XAUDIO2_COMMIT_NOW);
	b->reverbStopState = 1;
	b->reverbStopTime = 0;
	return 0;
}

// Stopping keeps the queued pieces and the position, so a later XBufPlay goes on from there. With
// stopReverb 0 the reverb tail rings out and XBufCycle disables the effect later.
int XBufStop(SoundBufferRecord *b, int stopReverb)
{
	if (b->voice == NULL)
		return -1;
	// The voice is stopped right here, so a pending run-out is dropped.
	if (b->voiceCallback != NULL)
		InterlockedExchange(&b->voiceCallback->RanOut, 0);
	SourceVoice(b)->Stop(0, XAUDIO2_COMMIT_NOW);
	if (stopReverb && b->submixVoice != NULL)
		((IXAudio2Voice *)b->submixVoice)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
	b->playing = 0;
	return 0;
}

// The callback clears playing when a one-shot buffer ends; this call is also where the idle voice
// is then actually stopped.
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

// Gives out no pointers and leaves all outputs untouched. The 2 differs from the 0 and -1 with
// which the working functions of this table report success and failure.
int XBufLock(SoundBufferRecord *, uint32_t, uint32_t, void **, uint32_t *, void **, uint32_t *)
{
	return 2;
}

// The offset is in bytes of the caller's format, not of the stereo copy: 1000 bytes of 16-bit mono
// are frame 500, which the callback then reads at byte 2000 of the copy.
int XBufSetPosition(SoundBufferRecord *b, uint32_t offset)
{
	if (b->voice == NULL || b->voiceCallback == NULL)
		return -1;
	SOUNDBUFFER_CALLBACK *callback = b->voiceCallback;
	Thread_LockCriticalSection(&callback->Lock, __FILE__, __LINE__);
	b->position = b->nextFrame = (int32_t)(offset / b->format.nBlockAlign);
	Thread_UnlockCriticalSection(&callback->Lock);
	// Drops queued pieces from the old position. It comes after the lock is let go, because the
	// callbacks take the same lock on XAudio2's thread and a voice call made under it could leave
	// both sides waiting.
	SourceVoice(b)->FlushSourceBuffers();
	return 0;
}

int XBufSetFrequency(SoundBufferRecord *b, int32_t frequency)
{
	if (b->voice == NULL)
		return -1;
	// The ratio is relative to the wave's own rate: 22050 for a 44100 Hz wave gives 0.5. Zero or
	// less means the wave's own rate.
	float ratio = frequency > 0 ? (float)frequency / (float)b->format.nSamplesPerSec : 1.0f;
	SourceVoice(b)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
	return 0;
}

// Volumes and pan are hundredths of a decibel, turned into factors by 10^(v / 2000): 0 gives 1.0,
// -600 about 0.5 and -2000 gives 0.1.
int XBufUpdateVolume(SoundBufferRecord *b)
{
	if (b->voice == NULL)
		return -1;
	float gains[8];
	for (int i = 0; i < 8; i++)
		gains[i] = Math_PowF(10.0f, (float)b->channelVolume[i] / 2000.0f);
	if (b->format.nChannels <= 2)
	{
		// The mono sample plays on both channels of the stereo copy, so the right gain has to
		// start out equal to the left.
		if (b->format.nChannels == 1)
			gains[1] = gains[0];
		// Pan only weakens the far side: -1000 leaves the left gain alone and multiplies the right
		// by about 0.316.
		if (b->pan < 0)
			gains[1] *= Math_PowF(10.0f, (float)b->pan / 2000.0f);
		else if (b->pan > 0)
			gains[0] *= Math_PowF(10.0f, (float)-b->pan / 2000.0f);
	}
	UINT32 channels = b->voiceChannels < 8 ? b->voiceChannels : 8;
	SourceVoice(b)->SetChannelVolumes(channels, gains, XAUDIO2_COMMIT_NOW);
	return 0;
}

// Lets X3DAudio work out the levels, filters and Doppler factor from listener and emitter, then
// applies them to the voice's direct and reverb sends. SoundWin_FinishXAudio2 and
// SoundWin_SetListenerDefaults must have prepared the 3D state.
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
	// The table on the stack holds 256 factors, one for each pair of source and output channel,
	// and X3DAudio writes it without knowing its size.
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
	// X3DAudio fills the table in the order SetOutputMatrix reads it, so it is passed on
	// unchanged.
	voice->SetOutputMatrix(master, dsp.SrcChannelCount, dsp.DstChannelCount, matrix, XAUDIO2_COMMIT_NOW);
	if (b->submixVoice != NULL)
	{
		float sendMatrix[64];
		// The submix voice was created with the buffer's channel count, so its matrix is square.
		// Eight channels fill the 64 entries, each with the same reverb level.
		uint32_t n = dsp.SrcChannelCount <= 8 ? dsp.SrcChannelCount : 8;
		for (uint32_t i = 0; i < n * n; i++)
			sendMatrix[i] = dsp.ReverbLevel;
		voice->SetOutputMatrix((IXAudio2Voice *)b->submixVoice, n, n, sendMatrix, XAUDIO2_COMMIT_NOW);
		voice->SetOutputFilterParameters((IXAudio2Voice *)b->submixVoice, &reverb, XAUDIO2_COMMIT_NOW);
	}
	voice->SetOutputFilterParameters(master, &direct, XAUDIO2_COMMIT_NOW);
	return 0;
}

// Brings the stereo copy up to date with what was written, as that copy is what the voice plays.
// The two parts must be pointers into the wave data, because their offsets are taken from its
// start.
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

// Called repeatedly, it switches the reverb off about three seconds after playback ends. State 1
// waits for the end, state 2 counts from the noted time, and 0 means done. It returns 0 while
// further calls are needed and -1 when there is nothing left to do.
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
	// System_GetTimeMs starts again at 0 after 2147483647. With a stop at 2147483000 and a present
	// time of 500, the difference of -2147482500 becomes 1147 milliseconds.
	int32_t elapsed = now >= b->reverbStopTime ? now - b->reverbStopTime : now - b->reverbStopTime + 2147483647;
	if (elapsed < 3000)
		return 0;
	b->reverbStopState = 0;
	((IXAudio2Voice *)b->submixVoice)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
	return -1;
}

// The entries are matched by position, so their order has to follow the structure's declaration.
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

// Feeds the voice on XAudio2's thread before each pass, submitting pieces until the requested
// bytes are covered. XAudio2 reads the samples in place, so the wave data must stay alive while
// the voice exists.
void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired)
{
	SoundBufferRecord *b = Buffer;
	SoundWaveData *wave = b->waveData;
	IXAudio2SourceVoice *voice = SourceVoice(b);
	if (wave == NULL || voice == NULL || !b->playing)
		return;
	const uint8_t *data = wave->stereoData != NULL ? wave->stereoData : wave->data;
	// Uses the voice's channel count, not the buffer's, since for plain mono the data comes from
	// the stereo copy: 16-bit gives 4 bytes a frame.
	const uint32_t frameBytes = b->format.wBitsPerSample * b->voiceChannels / 8;
	// A piece is at most a sixtieth of a second, 735 frames at 44100 Hz, and at least one frame
	// for very low rates.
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
			// An empty looping buffer would otherwise go round here forever without submitting a
			// byte.
			if (b->sampleCount <= 0)
				break;
		}
		int32_t frames = b->sampleCount - b->nextFrame < chunk ? b->sampleCount - b->nextFrame : chunk;
		// Limits the piece to what this pass still needs: 1764 bytes at 4 bytes a frame are 441
		// frames instead of 735. When less than one frame is missing the limit is skipped, so the
		// loop still moves on.
		int32_t wanted = (int32_t)((bytesRequired - submitted) / frameBytes);
		if (wanted > 0 && frames > wanted)
			frames = wanted;
		XAUDIO2_BUFFER buffer = {};
		buffer.AudioBytes = (UINT32)frames * frameBytes;
		buffer.pAudioData = data + (size_t)b->nextFrame * frameBytes;
		buffer.pContext = b;
		// On failure, a full queue for example, nextFrame is not advanced, so the next pass offers
		// the same frames again.
		if (FAILED(voice->SubmitSourceBuffer(&buffer, NULL)))
			break;
		b->nextFrame += frames;
		submitted += buffer.AudioBytes;
	}
	Thread_UnlockCriticalSection(&Lock);
}
