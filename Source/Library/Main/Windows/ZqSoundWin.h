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
class SOUNDBUFFER_CALLBACK;
struct IXAudio2SourceVoice;
struct IXAudio2SubmixVoice;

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

// The reverb parameters of XAudio2 2.8.
struct SoundReverbParameters
{
	float WetDryMix;
	uint32_t ReflectionsDelay;
	uint8_t ReverbDelay;
	uint8_t RearDelay;
	uint8_t SideDelay;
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
#pragma pack(pop)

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
