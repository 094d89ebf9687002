// ZqSoundWin.h
// The Windows half of the sound system: the one sound output and its
// choice at module start (WASAPI, ASIO or waveOut mixed in software by the
// library; DirectSound or XAudio2 playing each buffer as a platform
// buffer), the sound thread that services streams every 10 ms, and the
// platform half of the play buffers.
//
// The back ends are reached through two dispatch tables: the output back
// ends the choice opens and closes, and the buffer operations of the
// platform-buffer back end that is open.

#ifndef ZQ_SOUND_WIN_H
#define ZQ_SOUND_WIN_H

#include "ZqThread.h"
#include "ZqWinAPI.h"

#include <audioclient.h>
#include <dsound.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <stdint.h>

struct SoundBufferRecord;
struct FloatVector;
struct IXAudio2SourceVoice;
struct IXAudio2SubmixVoice;
struct IXAudio2MasteringVoice;
struct MusicRecord;

// ---- X3DAudio and XAudio2 records, in the layouts those libraries use ----

#pragma pack(push, 1)
struct SoundX3DVector
{
	float x;
	float y;
	float z;
};

struct SoundX3DCone
{
	float InnerAngle;
	float OuterAngle;
	float InnerVolume;
	float OuterVolume;
	float InnerLPF;
	float OuterLPF;
	float InnerReverb;
	float OuterReverb;
};

struct SoundX3DEmitter
{
	SoundX3DCone *Cone;
	SoundX3DVector OrientFront;
	SoundX3DVector OrientTop;
	SoundX3DVector Position;
	SoundX3DVector Velocity;
	float InnerRadius;
	float InnerRadiusAngle;
	uint32_t ChannelCount;
	float ChannelRadius;
	float *ChannelAzimuths;
	void *VolumeCurve;
	void *LFECurve;
	void *LPFDirectCurve;
	void *LPFReverbCurve;
	void *ReverbCurve;
	float CurveDistanceScaler;
	float DopplerScaler;
};

// The reverb parameters of XAudio2 2.8 (56 bytes); XAudio2 2.7 takes the
// first 52 of them.
struct SoundReverbParameters
{
	float WetDryMix;
	uint32_t ReflectionsDelay;
	uint8_t ReverbDelay;
	uint8_t RearDelay;
	uint8_t PositionLeft;
	uint8_t PositionRight;
	uint8_t PositionMatrixLeft;
	uint8_t PositionMatrixRight;
	uint8_t EarlyDiffusion;
	uint8_t LateDiffusion;
	uint8_t LowEQGain;
	uint8_t LowEQCutoff;
	uint8_t HighEQGain;
	uint8_t HighEQCutoff;
	float RoomFilterFreq;
	float RoomFilterMain;
	float RoomFilterHF;
	float ReflectionsGain;
	float ReverbGain;
	float DecayTime;
	float Density;
	float RoomSize;
	int32_t DisableLateField;
};

// The I3DL2 description of a reverb, from which the presets are converted.
struct SoundI3DL2Reverb
{
	float WetDryMix;
	int32_t Room;
	int32_t RoomHF;
	float RoomRolloffFactor;
	float DecayTime;
	float DecayHFRatio;
	int32_t Reflections;
	float ReflectionsDelay;
	int32_t Reverb;
	float ReverbDelay;
	float Diffusion;
	float Density;
	float HFReference;
};

struct SoundX3DDistanceCurvePoint
{
	float Distance;
	float DSPSetting;
};

struct SoundX3DDistanceCurve
{
	const SoundX3DDistanceCurvePoint *pPoints;
	uint32_t PointCount;
};

struct SoundX3DListener
{
	SoundX3DVector OrientFront;
	SoundX3DVector OrientTop;
	SoundX3DVector Position;
	SoundX3DVector Velocity;
	SoundX3DCone *pCone;
};

struct SoundX3DDspSettings
{
	float *pMatrixCoefficients;
	float *pDelayTimes;
	uint32_t SrcChannelCount;
	uint32_t DstChannelCount;
	float LPFDirectCoefficient;
	float LPFReverbCoefficient;
	float ReverbLevel;
	float DopplerFactor;
	float EmitterToListenerAngle;
	float EmitterToListenerDistance;
	float EmitterVelocityComponent;
	float ListenerVelocityComponent;
};
#pragma pack(pop)

// The library's declaration of XAudio2's voice callback interface.
class Zq_IXAudio2VoiceCallback
{
public:
	virtual void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
	virtual void STDMETHODCALLTYPE OnVoiceProcessingPassEnd(void) = 0;
	virtual void STDMETHODCALLTYPE OnStreamEnd(void) = 0;
	virtual void STDMETHODCALLTYPE OnBufferStart(void *context) = 0;
	virtual void STDMETHODCALLTYPE OnBufferEnd(void *context) = 0;
	virtual void STDMETHODCALLTYPE OnLoopEnd(void *context) = 0;
	virtual void STDMETHODCALLTYPE OnVoiceError(void *context, HRESULT error) = 0;
};

// The voice callback of one XAudio2 play buffer, made with its source voice
// and deleted with it. It runs on XAudio2's processing thread and never
// calls the voice it serves: a one-shot buffer that has run out is marked
// stopped there and its voice is stopped by the next call on the buffer
// from outside. The callback and the position setter share nextFrame and
// position under Lock.
class SOUNDBUFFER_CALLBACK final : public Zq_IXAudio2VoiceCallback
{
public:
	explicit SOUNDBUFFER_CALLBACK(SoundBufferRecord *buffer);
	~SOUNDBUFFER_CALLBACK();
	SOUNDBUFFER_CALLBACK(const SOUNDBUFFER_CALLBACK &) = delete;
	SOUNDBUFFER_CALLBACK &operator=(const SOUNDBUFFER_CALLBACK &) = delete;
	// Submits the buffer's next chunks.
	void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
	void STDMETHODCALLTYPE OnVoiceProcessingPassEnd(void) override
	{
	}
	void STDMETHODCALLTYPE OnStreamEnd(void) override
	{
	}
	void STDMETHODCALLTYPE OnBufferStart(void *) override
	{
	}
	// The reported position: the end of what had been submitted.
	void STDMETHODCALLTYPE OnBufferEnd(void *context) override;
	void STDMETHODCALLTYPE OnLoopEnd(void *) override
	{
	}
	void STDMETHODCALLTYPE OnVoiceError(void *, HRESULT) override
	{
	}

	SoundBufferRecord *Buffer;
	LockRecord Lock;
	volatile LONG RanOut = 0; // a one-shot buffer ended: its voice awaits a stop
};

// ---- The ASIO driver interface, as drivers implement it ----

typedef long ZqAsioBool;
typedef long ZqAsioError;
typedef double ZqAsioSampleRate;

enum
{
	ZQ_ASE_OK = 0,
	ZQ_ASE_SUCCESS = 0x3f4847a0
};

struct ZqAsioSamples
{
	unsigned long hi;
	unsigned long lo;
};

struct ZqAsioClockSource
{
	long index;
	long associatedChannel;
	long associatedGroup;
	ZqAsioBool isCurrentSource;
	char name[32];
};

struct ZqAsioChannelInfo
{
	long channel;
	ZqAsioBool isInput;
	ZqAsioBool isActive;
	long channelGroup;
	long type; // the sample type
	char name[32];
};

struct ZqAsioBufferInfo
{
	ZqAsioBool isInput;
	long channelNum;
	void *buffers[2];
};

struct ZqAsioCallbacks
{
	void (*bufferSwitch)(long doubleBufferIndex, ZqAsioBool directProcess);
	void (*sampleRateDidChange)(ZqAsioSampleRate rate);
	long (*asioMessage)(long selector, long value, void *message, double *opt);
	void *(*bufferSwitchTimeInfo)(void *params, long doubleBufferIndex, ZqAsioBool directProcess);
};

// A driver object; its methods use the compiler's member calling convention.
class Zq_IASIO : public IUnknown
{
public:
	virtual ZqAsioBool init(void *systemHandle) = 0;
	virtual void getDriverName(char *name) = 0;
	virtual long getDriverVersion(void) = 0;
	virtual void getErrorMessage(char *text) = 0;
	virtual ZqAsioError start(void) = 0;
	virtual ZqAsioError stop(void) = 0;
	virtual ZqAsioError getChannels(long *inputs, long *outputs) = 0;
	virtual ZqAsioError getLatencies(long *input, long *output) = 0;
	virtual ZqAsioError getBufferSize(long *minimum, long *maximum, long *preferred, long *granularity) = 0;
	virtual ZqAsioError canSampleRate(ZqAsioSampleRate rate) = 0;
	virtual ZqAsioError getSampleRate(ZqAsioSampleRate *rate) = 0;
	virtual ZqAsioError setSampleRate(ZqAsioSampleRate rate) = 0;
	virtual ZqAsioError getClockSources(ZqAsioClockSource *clocks, long *count) = 0;
	virtual ZqAsioError setClockSource(long reference) = 0;
	virtual ZqAsioError getSamplePosition(ZqAsioSamples *position, ZqAsioSamples *timeStamp) = 0;
	virtual ZqAsioError getChannelInfo(ZqAsioChannelInfo *info) = 0;
	virtual ZqAsioError createBuffers(ZqAsioBufferInfo *infos, long channels, long bufferSize,
	                                  ZqAsioCallbacks *callbacks) = 0;
	virtual ZqAsioError disposeBuffers(void) = 0;
	virtual ZqAsioError controlPanel(void) = 0;
	virtual ZqAsioError future(long selector, void *option) = 0;
	virtual ZqAsioError outputReady(void) = 0;
};

// One ASIO sample type: its name, container and valid bits, float or not.
struct SoundAsioSampleType
{
	const char *Name;
	int32_t Bits;
	int32_t ValidBits;
	int32_t IsFloat;
};

// ---- The output back ends ----

// What the output choice calls of each back end. An open answers 0 or -1;
// DirectMusic's start answers 0, SOUNDWIN_DIRECTMUSIC_NO_LOADER or
// SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE when it could not begin, or -1 when
// a later step failed.
struct SoundOutputBackEnds
{
	int (*StartDirectMusic)(void);
	int (*OpenAsio)(void);
	int (*OpenWaveOut)(void);
	int (*OpenWasapi)(void);
	int (*OpenXAudio2)(void);
	int (*OpenDirectSound)(void);
	// The finishing steps of a platform-buffer output, and the X3DAudio
	// listener's defaults, which every output gets.
	void (*FinishXAudio2)(void);
	void (*FinishDirectSound)(void);
	void (*SetListenerDefaults)(void);
	int (*CloseDirectMusic)(void);
	int (*CloseWaveOut)(void);
	int (*CloseAsio)(void);
	int (*CloseWasapi)(void);
	int (*CloseXAudio2)(void);
	int (*CloseDirectSound)(void);
};

enum
{
	SOUNDWIN_DIRECTMUSIC_NO_LOADER = -2,
	SOUNDWIN_DIRECTMUSIC_NO_PERFORMANCE = -3
};

// The buffer operations of a platform-buffer back end (DirectSound or
// XAudio2). An answer of 2 hands the work back to the portable layer.
// Update3D is NULL where the software 3D calculation applies.
struct SoundBufferPlatformFunctions
{
	int (*Create)(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
	              SoundBufferRecord *source, int is3D);
	int (*Init3D)(SoundBufferRecord *buffer, SoundBufferRecord *source, int is3D);
	int (*Release)(SoundBufferRecord *buffer);
	int (*Play)(SoundBufferRecord *buffer, int loop);
	int (*Stop)(SoundBufferRecord *buffer, int stopReverb);
	int (*IsPlaying)(SoundBufferRecord *buffer);
	int (*GetPosition)(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write);
	int (*SetPosition)(SoundBufferRecord *buffer, uint32_t offset);
	int (*GetFrequency)(SoundBufferRecord *buffer, int32_t *frequency);
	int (*SetFrequency)(SoundBufferRecord *buffer, int32_t frequency);
	int (*UpdateVolume)(SoundBufferRecord *buffer);
	int (*Update3D)(SoundBufferRecord *buffer);
	int (*Lock)(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
	            void **second, uint32_t *secondSize);
	int (*Unlock)(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second, uint32_t secondSize);
	int (*Cycle)(SoundBufferRecord *buffer);
};

// Sound thread states.
enum
{
	SOUNDWIN_THREAD_RUNNING = 0,
	SOUNDWIN_THREAD_STOP = 1,
	SOUNDWIN_THREAD_ENDED = 2
};

// The output settings; all 0 unless set before the module starts.
struct SoundOutputSettings
{
	int32_t UseAsio;
	int32_t AsioDriverIndex;
	int32_t AsioSettingsGiven;
	int32_t AsioBufferSize;
	int32_t AsioSampleRate;
	int32_t UseWaveOut;
	int32_t WaveOutSettingsGiven;
	int32_t WaveOutFrames;
	int32_t WaveOutSampleRate;
	int32_t UsePlatformBuffers; // also set by a WASAPI opening that failed
	int32_t UseXAudio2;
	int32_t WasapiExclusive; // cleared by an exclusive opening that failed
	int32_t WasapiSettingsGiven;
	int64_t WasapiPeriod; // 100-ns units
	int32_t WasapiSampleRate;
	int32_t DirectSoundSoftwareBuffers;
};

// The WASAPI output's objects.
struct SoundWasapiState
{
	IMMDeviceEnumerator *Enumerator;
	IMMDevice *Device;
	IAudioClient *Client;
	IAudioClock *Clock;
	IAudioRenderClient *RenderClient;
	HANDLE Event;
	HANDLE PlayThread;
	volatile LONG Running;
	int64_t DefaultPeriod;
	int64_t MinimumPeriod;
	int64_t Period;
	uint32_t BufferFrames;
	int32_t Exclusive; // the open client runs in exclusive mode
	volatile LONG DefaultDeviceChanged;
};

const int32_t SOUNDWIN_MAX_ASIO_DRIVERS = 32;

// The ASIO output: the drivers found, the one loaded, its buffers.
struct SoundAsioState
{
	int32_t DriverCount;
	wchar_t DriverNames[SOUNDWIN_MAX_ASIO_DRIVERS][256];
	CLSID DriverClsids[SOUNDWIN_MAX_ASIO_DRIVERS];
	Zq_IASIO *Drivers[SOUNDWIN_MAX_ASIO_DRIVERS];
	long MinimumSize;
	long MaximumSize;
	long PreferredSize;
	long UsedSize;
	long Granularity;
	int32_t SampleType;
	int32_t BuffersCreated;
	ZqAsioBufferInfo BufferInfos[2]; // output channels 0 and 1
	ZqAsioCallbacks Callbacks;
};

// The waveOut output. Its callback only notes which header came back; the
// feeder thread mixes into it and writes it again.
struct SoundWaveOutState
{
	int32_t FramesPerBuffer;
	HWAVEOUT Device;
	WAVEHDR Headers[2];
	uint8_t *Data; // both headers' data, buffer 0 first
	volatile LONG Closing;
	volatile LONG Done; // bit i: header i has come back
	HANDLE Event;
	HANDLE Feeder;
};

// The XAudio2 output.
struct SoundXAudio2State
{
	HMODULE Dll; // XAudio2_8.dll
	HRESULT(WINAPI *XAudio2Create)(void **engine, UINT32 flags, UINT32 processor);
	HRESULT(WINAPI *CreateAudioVolumeMeter)(IUnknown **meter);
	HRESULT(WINAPI *CreateAudioReverb)(IUnknown **reverb);
	HRESULT(__cdecl *X3DAudioInitialize)(UINT32 channelMask, float speedOfSound, uint8_t *instance);
	void(__cdecl *X3DAudioCalculate)(const uint8_t *instance, const SoundX3DListener *listener,
	                                 const SoundX3DEmitter *emitter, UINT32 flags, SoundX3DDspSettings *settings);
	HMODULE X3DAudioDll; // X3DAudio1_7.dll
	int32_t Version;     // 8 or 7 while an engine runs
	IXAudio2MasteringVoice *MasteringVoice28;
	IXAudio2MasteringVoice *MasteringVoice27;
	DWORD ChannelMask;
	uint8_t X3DInstance[20];
	SoundX3DListener Listener;
	SoundX3DCone ListenerCone;
	uint8_t Presets27[30][52];
	SoundReverbParameters Presets28[30];
};

// DirectMusic, and the MCI music state.
struct SoundMidiState
{
	IUnknown *Loader;      // IDirectMusicLoader8
	IUnknown *Performance; // IDirectMusicPerformance8
	int32_t MciPlaying;
	int32_t MciLoop;
	UINT MciDeviceId;
	int32_t TempFileExists;
	wchar_t TempFilePath[MAX_PATH];
};

// The Windows half's global state.
struct SoundWinState
{
	void *OutputObject; // the IDirectSound or IXAudio2, the placeholder 1, or NULL
	SoundOutputSettings Settings;
	WAVEFORMATEXTENSIBLE MixingFormat; // of a software-mixing output
	SoundWasapiState Wasapi;
	ThreadRecord SoundThread;
	volatile LONG SoundThreadState;
	const SoundBufferPlatformFunctions *Buffers; // of the platform-buffer back end
	IDirectSoundBuffer *DsPrimary;
	IDirectSoundBuffer *DsSilence; // plays silence to keep the device running
	SoundAsioState Asio;
	SoundWaveOutState WaveOut;
	SoundXAudio2State XAudio2;
	SoundMidiState Midi;
};

// The placeholder output object of the software-mixing outputs.
#define SOUNDWIN_OUTPUT_PLACEHOLDER (reinterpret_cast<void *>(static_cast<intptr_t>(1)))

SoundWinState *SoundWin_GetState(void);

// ---- Output choice, sound thread, end ----

// Chooses and opens the output: 0, or -1 when none could be opened or one
// is already open.
int SoundWin_InitializeOutput(void);
// Starts the sound thread where there is more than one processor; 0.
int SoundWin_StartSoundThread(void);
void SoundWin_SoundThreadMain(ThreadRecord *record, void *userData);
// Asks the sound thread to stop and waits until it has ended; 0.
int SoundWin_StopSoundThread(void);
// Closes what the choice opened; 0.
int SoundWin_TerminateOutput(void);
int SoundWin_IsOutputReady(void);

// Installs the output back ends the choice uses; NULL brings back the
// library's own.
void SoundWin_SetOutputBackEnds(const SoundOutputBackEnds *backEnds);
// Installs the buffer operations of a platform-buffer back end; NULL
// leaves none (every operation then fails).
void SoundWin_SetBufferPlatform(const SoundBufferPlatformFunctions *functions);

// ---- WASAPI ----
// The WASAPI output: exclusive mode (event-driven, a format from a table)
// when the setting asks for it, else shared mode in the mix format with a
// play thread that polls the padding twice per device period. A change of
// the default device is noted and followed on the next pump pass.
int SoundWin_OpenWasapi(void);
int SoundWin_CloseWasapi(void);
DWORD WINAPI SoundWin_WasapiThreadMain(void *parameter);
// The audio clock: 0 with its position and frequency, -1 without one.
int SoundWin_GetDeviceClock(uint64_t *position, uint64_t *frequency);
// After a change of the default device: closes WASAPI and opens it again.
int SoundWin_ProcessDeviceChange(void);
// The period of a device buffer of that many frames, in 100-ns units.
int64_t SoundWin_AlignedPeriod(uint32_t frames, uint32_t rate);

// ---- DirectSound ----
// Every play buffer a DirectSound buffer; 3D through the software
// calculation; a silent looping buffer keeps the device running.
int SoundWin_OpenDirectSound(void);
void SoundWin_FinishDirectSound(void);
int SoundWin_CloseDirectSound(void);
// The primary buffer's format for the device's capabilities.
WAVEFORMATEX SoundWin_PrimaryFormat(uint32_t capsFlags, uint32_t maxSecondaryRate);
// 20 log10(gain); the lowest float for a gain of 0.
float SoundWin_GainToDecibels(float gain);
BOOL SoundWin_LogDsDevice(GUID *guid, const wchar_t *description, const wchar_t *module, void *context);

// ---- waveOut ----
int SoundWin_OpenWaveOut(void);
int SoundWin_CloseWaveOut(void);
void CALLBACK SoundWin_WaveOutProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                                   DWORD_PTR parameter2);

// ---- ASIO ----
// The sample types by the driver's type value (0..39); rows without a name
// are types the library does not know.
const SoundAsioSampleType *SoundWin_GetAsioSampleType(int32_t type);
// 1 when the mixer can write the type into a driver's buffers.
int SoundWin_IsAsioSampleTypeUsable(int32_t type);
// Lists the drivers of the registry into the ASIO state; their count.
int32_t SoundWin_EnumerateAsioDrivers(void);
int SoundWin_OpenAsio(void);
int SoundWin_CloseAsio(void);
void SoundWin_AsioBufferSwitch(long index, ZqAsioBool directProcess);
void SoundWin_AsioSampleRateChanged(ZqAsioSampleRate rate);

// ---- XAudio2 ----
int SoundWin_OpenXAudio2(void);
void SoundWin_FinishXAudio2(void);
void SoundWin_SetListenerDefaults(void);
int SoundWin_CloseXAudio2(void);
void SoundWin_ReverbToNative28(const SoundI3DL2Reverb *from, SoundReverbParameters *to);
void SoundWin_ReverbToNative27(const SoundI3DL2Reverb *from, void *to);
// -1 unless XAudio2 is the output; else 0, copying the preset (0..29) of the
// running engine's layout when out is given.
int SoundWin_GetPresetReverbParams(SoundReverbParameters *out, int preset);
// The buffer operations of the XAudio2 output.
const SoundBufferPlatformFunctions *SoundWin_GetXAudio2BufferFunctions(void);
// For tests: the XAudio2 2.8 DLL's name (NULL: "XAudio2_8.dll"); a name
// that does not load makes the opening take XAudio2 2.7.
void SoundWin_SetXAudio2DllName(const wchar_t *name);

// ---- DirectMusic and MCI ----
int SoundWin_StartDirectMusic(void);
int SoundWin_CloseDirectMusic(void);
int SoundWin_IsMusicPlaying(MusicRecord *music);
int SoundWin_ProcessMusic(MusicRecord *music);
int SoundWin_StopMusic(MusicRecord *music);
int SoundWin_ReleaseMusic(MusicRecord *music);

// ---- Platform half of the play buffers ----
int SoundWin_BufCreate(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
                       SoundBufferRecord *source, int is3D);
int SoundWin_BufInit3D(SoundBufferRecord *buffer, SoundBufferRecord *source, int is3D);
int SoundWin_BufRelease(SoundBufferRecord *buffer);
int SoundWin_BufPlay(SoundBufferRecord *buffer, int loop);
int SoundWin_BufStop(SoundBufferRecord *buffer, int stopReverb);
int SoundWin_BufIsPlaying(SoundBufferRecord *buffer);
int SoundWin_BufGetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write);
int SoundWin_BufSetPosition(SoundBufferRecord *buffer, uint32_t offset);
int SoundWin_BufGetFrequency(SoundBufferRecord *buffer, int32_t *frequency);
int SoundWin_BufSetFrequency(SoundBufferRecord *buffer, int32_t frequency);
int SoundWin_BufUpdateVolume(SoundBufferRecord *buffer);
int SoundWin_BufUpdate3D(SoundBufferRecord *buffer);
int SoundWin_BufLock(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
                     void **second, uint32_t *secondSize);
int SoundWin_BufUnlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second,
                       uint32_t secondSize);
int SoundWin_BufSet3DPosition(SoundBufferRecord *buffer, const FloatVector *position);
int SoundWin_BufSet3DRadius(SoundBufferRecord *buffer, float radius);
int SoundWin_BufSet3DVelocity(SoundBufferRecord *buffer, const FloatVector *velocity);
int SoundWin_BufHasVoice(const SoundBufferRecord *buffer);
int SoundWin_BufCycle(SoundBufferRecord *buffer);

#endif
