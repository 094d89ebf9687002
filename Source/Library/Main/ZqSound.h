// ZqSound.h
// The sound system: the records behind the Sound, SoftSound and Music
// handles and the module's state; the play buffers, through which all sound
// code starts, stops, positions, fills and shapes what it plays; and the
// software mixer that the WASAPI, ASIO and waveOut outputs call for every
// block they hand to the device.
//
// A play buffer works in one of two modes, fixed when the output starts:
// under software mixing it is plain memory (a SoundWaveData block) whose
// play state this module keeps and the mixer reads; with DirectSound or
// XAudio2 every operation goes to the platform half (ZqSoundWin), which may
// answer 2 to hand the work back.
//
// Sound handles are normal sounds, whose whole PCM sits in up to ten play
// buffers so that a sound can overlap itself, or streams, which play through
// one looping buffer refilled from up to three sources while they play. The
// per-pass services (stream refill, buffer cycles, finished sounds) run from
// the message pump or, with more than one processor, from the sound thread.
//
// The current music is a Music handle (MIDI, played by the output's
// DirectMusic or MCI half) or a sound handle.
//
// Lock order: the Sound handle type's lock before the stream-list lock. The
// mixer holds the mixing lock for a whole block; play, stop and position
// changes of software buffers take the same lock.

#ifndef ZQ_SOUND_H
#define ZQ_SOUND_H

#include "ZqASyncLoad.h"
#include "ZqGraphicsMath.h"
#include "ZqHandle.h"
#include "ZqRingBuffer.h"
#include "ZqSoundConvert.h"
#include "ZqSoundWin.h"

#include <stdint.h>

// StreamSourceKind: how a stream source is read. There is no kind 1.
enum
{
	ZQ_STREAMSOURCE_DECODED = 0,   // decoded whole when added, kept as a WAVE image in memory
	ZQ_STREAMSOURCE_FILEIMAGE = 2, // the file read whole into memory, decoded while playing
	ZQ_STREAMSOURCE_STREAM = 3     // decoded straight from the caller's stream while playing
};

// SoundPlayType: 0 plays and waits until the sound has finished, 1 returns
// at once, 3 loops.
enum
{
	ZQ_SOUNDPLAY_WAIT = 0,
	ZQ_SOUNDPLAY_BACK = 1,
	ZQ_SOUNDPLAY_LOOP = 3
};

// The PCM block a play buffer and its duplicates share.
struct SoundWaveData
{
	uint8_t *data;       // at a 16-byte boundary past the header fields
	uint8_t *stereoData; // a stereo copy of mono PCM, or NULL
	uint32_t byteSize;
	int32_t refCount;
};

// One play buffer; zero before its first SoundBuf_Create.
struct SoundBufferRecord
{
	int32_t valid;
	int32_t pan;              // -10000..10000, hundredths of dB off the far side
	int32_t channelVolume[8]; // hundredths of dB, 0 = unchanged
	int32_t frequency;        // Hz, -1 = the data's own rate
	int32_t frequencyChanged;
	int32_t sampleCount; // frames
	WAVEFORMATEX format;
	SoundWaveData *waveData; // software mixing and XAudio2
	int32_t playing;
	int32_t position; // frames, as last reported
	int32_t nextFrame;
	double fracPosition;
	int32_t resampling;
	int32_t loop;
	float panGain;    // -1..1
	float volumeGain; // linear
	int32_t reverbStopState;
	int32_t reverbStopTime;
	int32_t clockStarted;
	int64_t clockStartFrame; // output clock, in this buffer's frames, at its frame 0
	int32_t onMixingList;
	PtrListNode mixingNode;
	int32_t startDelay; // output frames before the buffer is heard
	int32_t is3D;
	FloatVector position3D;
	FloatVector front3D;
	FloatVector top3D;
	FloatVector velocity3D;
	float cone3D[4];
	float radius3D;
	float innerRadius3D;
	int32_t needs3DRefresh;
	float gain3D; // software 3D attenuation 0..1
	float pan3D;  // software 3D pan -0.8..0.8
	void *voice;  // the IDirectSoundBuffer or the IXAudio2SourceVoice
	IXAudio2SubmixVoice *submixVoice;
	IUnknown *reverbEffect;
	SOUNDBUFFER_CALLBACK *voiceCallback;
	SoundReverbParameters reverbParams;
	uint32_t voiceChannels;
	SoundX3DEmitter emitter;
	SoundX3DCone emitterCone;
	float channelAzimuths[9];
};

// One source of a stream sound.
struct StreamSoundSource
{
	int32_t loopCount; // low byte as signed: -1 forever, n plays n + 1 times
	int32_t kind;      // StreamSourceKind
	void *data;        // kinds 0 and 2: the image in memory
	int64_t dataSize;
	StreamSource stream; // kinds 0 and 2: a memory stream over data
	int64_t loopStartSample;
	int64_t loopEndSample; // -1 = the end of the data
	SoundConvertRecord convert;
};

const int32_t SOUND_MAX_BUFFERS = 10;

// The record of a Sound handle (type 3).
struct SoundRecord
{
	HandleHeader header;
	HandleListNode node3D;
	int32_t is3D;
	int32_t onCycleList;
	HandleListNode cycleNode;
	int32_t onPlayingList;
	HandleListNode playingNode;
	int32_t onFinishDeleteList;
	HandleListNode finishDeleteNode;
	int32_t libraryOwned;
	int32_t bufferCount;
	int32_t paused[SOUND_MAX_BUFFERS];
	int32_t pausedWhilePlaying[SOUND_MAX_BUFFERS];
	SoundBufferRecord buffers[SOUND_MAX_BUFFERS];
	WAVEFORMATEX format;
	int32_t isStream;
	int32_t streamPlayType;
	int32_t bufferOwner;
	int32_t sharerCount;
	int32_t bufferUser;
	int32_t deleteWhenUnshared;
	uint32_t streamBufferSize;
	int32_t writeCursor; // -800 until pre-filled
	int32_t refillCursor;
	StreamSoundSource sources[4];
	uint8_t sourceOwnsStream[4];
	int32_t sourceCount;
	int32_t currentSource;
	int32_t currentSourcePass;
	int64_t sourceReadBytes;
	int32_t largeLead;
	int64_t totalSamples;
	int64_t playedBytes;
	uint32_t lastPlayCursor;
	uint8_t streamPrepared;
	uint8_t dataEnded;
	uint8_t loopJumpPending;
	uint8_t allSourcesPlayed;
	int64_t loopJumpTarget;
	int32_t skipRepeats;
	uint32_t dataEndCursor;
	uint32_t endPlayCursor;
	uint32_t loopJumpCursor;
	HandleListNode streamNode;
	uint32_t pcmSize;
	void *pcm;
	int32_t *pcmRefCount;
	int32_t currentBuffer;
	int32_t channelVolume[8];
	int32_t pan;
	int32_t frequency; // 0 = the data's own rate
	FloatVector position3D;
	float radius3D;
	FloatVector velocity3D;
};

// The record of a SoftSound handle (type 4): PCM held in memory, or a
// player of PCM queued by the program.
struct SoftSoundRecord
{
	HandleHeader header;
	int32_t isPlayer;
	WAVEFORMATEX format;
	union
	{
		struct
		{
			int64_t sampleCount;
			void *samples;
		};
		HandleListNode playerNode;
	};
	int32_t queuedFrames;
	RingBufferRecord ring;
	int32_t paused;
	int32_t pausedWhilePlaying;
	SoundBufferRecord buffer;
	uint32_t playerBufferSize;
	uint32_t playerWriteCursor;
	uint32_t playerChunk;
	int32_t playerStarted;
};

// The record of a Music handle (type 5).
struct MusicRecord
{
	HandleHeader header;
	int32_t musicPlaying;
	int32_t musicPlayingState;
	int32_t musicVolume;
	void *musicData;
	uint32_t musicDataSize;
	IUnknown *musicSegment; // the back end's segment
};

// The sound-creation settings that travel with one load.
struct SoundLoadParams
{
	int32_t libraryOwned;
	int32_t create3D;
	int32_t createKind; // 0 normal, 2 or 3 a stream of that source kind
	int32_t pitchOn;
	float pitchRate;
	int32_t stretchOn;
	float stretchRate;
	int64_t loopStartMs;
	int64_t loopStartSample;
	int64_t loopEndMs;
	int64_t loopEndSample;
	int32_t ignoreLoopPoints;
	int32_t skipFlags;
	int32_t oggBytesPerSample;
	int32_t vorbisVariant;
};

// One BEEP tone buffer.
struct BeepRecord
{
	SoundBufferRecord buffer;
	int32_t toneWritePos;
	int32_t toneIndex;
	int32_t toneLength;
	int16_t *tonePattern;
	int32_t volumeResetPending;
	int32_t volumeResetTime;
	int32_t stopPending;
	int32_t stopTime;
};

// The output format of software mixing, as the output published it.
struct SoundMixFormat
{
	uint16_t formatTag;
	uint16_t nChannels; // 1 mono; otherwise channels 0 and 1 are written
	uint32_t nSamplesPerSec;
	uint32_t avgBytesPerSec;
	uint16_t nBlockAlign;
	uint16_t wBitsPerSample; // container: 16, 24 or 32
	uint16_t extraSize;
	int32_t validBits;
	int32_t isFloat;
};

// The mixer's state.
struct SoundMixState
{
	void *mixWork; // two 32-bit cells per frame, integers or floats
	int32_t mixWorkCapacity;
	int32_t mixFloat;
	uint64_t mixedFrameCount;
	int32_t limiterActive;
	float limiterGain;
	int32_t limiterCount;
	int32_t limiterRelease; // frames back to gain 1
};

// The 3D listener of the software 3D calculation.
struct SoundListener
{
	FloatVector position;
	FloatVector front;
	float coneInnerAngle;
	float coneOuterAngle;
	float coneInnerVolume;
	float coneOuterVolume;
	FloatVector side;
};

struct SoundModuleState
{
	int32_t Started;
	int32_t OutputRate;
	int32_t SoftwareMixing; // a software-mixing output is being opened or runs
	int32_t ReverbAvailable;
	int32_t OutputChannelCount;
	int32_t MidiMode;
	SoundMixFormat MixFormat;
	SoundMixState Mix;
	SoundListener Listener;
	SoundLoadParams CreateSettings;
	int16_t SineTable[65536];
	int16_t Table8To16[256];
	BeepRecord Beeps[3];
	int32_t BeepActive;
	int32_t ActiveBeep;
	int32_t CurrentMusic;
	int32_t CurrentMusicIsSound;
	int32_t CaptureActive;
	int64_t CapturedFrames;
	void *CaptureFile;
	HandleListNode List3DHead, List3DTail;
	PtrListNode MixingHead, MixingTail;
	HandleListNode PlayingHead, PlayingTail;
	HandleListNode StreamHead, StreamTail;
	HandleListNode PlayerHead, PlayerTail;
	HandleListNode FinishDeleteHead, FinishDeleteTail;
	HandleListNode CycleHead, CycleTail;
	LockRecord List3DLock;
	LockRecord CycleLock;
	LockRecord MixingLock;
	LockRecord PlayingLock;
	LockRecord StreamLock;
};

SoundModuleState *Sound_GetState(void);

// ---- Module state ----

// Record initialisers of the Sound and Music handle types.
int Sound_InitRecord(HandleHeader *record);
int Sound_InitMusicRecord(HandleHeader *record);
// The five locks and the seven lists, made empty.
int Sound_InitializeLists(void);
// Deletes the 3D-list, cycle-list, playing-list and stream-list locks. The
// mixing lock stays until the output is closed (Sound_ReleaseMixer).
int Sound_DeleteListLocks(void);
// The sine table and the 8-to-16-bit table.
int Sound_BuildTables(void);
// The listener's and the sound-creation settings' defaults.
int Sound_SetDefaultSettings(void);
// 1 for the stream source kinds a stream can be given (0, 2 and 3).
int Sound_IsValidSourceKind(int kind);

// ---- Module start, end and per-pass services ----
// 0, or -1 (already started, or a step failed and the module ended again).
int Sound_InitializeSystem(void);
// 0, or -1 when the output's end failed.
int Sound_TerminateSystem(void);
// The per-pass services: 0, or -1 while the output is not open. The first
// four run on the sound thread where there is one.
int Sound_ProcessStreams(void);
int Sound_RefillSoftPlayers(void);
int Sound_ProcessBufferCycles(void);
int Sound_PruneFinishedFromPlayList(void);
int Sound_DeleteFinishedSounds(void);
int Sound_ProcessDeviceChange(void);
// Handle type hooks.
int Sound_DeleteRecord(HandleHeader *record);
int Sound_DumpHandle(HandleHeader *record);
int Sound_SkipOwnedSound(HandleHeader *record);
int Sound_SkipSoftPlayer(HandleHeader *record);
int Sound_SkipPlainSoftSound(HandleHeader *record);
// The three BEEP tone buffers.
int Sound_InitializeBeep(void);
int Sound_TerminateBeep(void);
int Sound_RefillBeep(int index);

// ---- Music handles and capture ----
// Stops the current music and deletes its handle; 0.
int Sound_StopCurrentMusic(void);
// The per-tick step of every playing Music handle: 0, or -1 when the output
// is closed, the Music type is not registered or the back end fails.
int Sound_ProcessAllMusic(void);
// MM_MCINOTIFY for MIDI music: plays a looping MIDI again from its start,
// else closes the MCI device; 0.
int Sound_OnMidiNotify(void);
// 1 playing, 0 not, -1 for a bad handle or a closed output; while the
// current music is a sound, whether that sound plays.
int Sound_IsMusicPlaying(int32_t handle);
int Sound_StopMusic(int32_t handle);
// The delete hook of the Music type: 0, or -1 when the back end cannot
// release the music.
int Sound_DeleteMusicRecord(HandleHeader *record);
// Writes the capture file's WAVE header and closes it: 0, or -1 when no
// capture runs.
int Sound_EndCapture(void);

// ---- Loading ----
// Registers a load item for a handle, counting the load on the handle first:
// 0, or -1 with the item freed and nothing counted.
int Sound_QueueHandleLoad(int32_t handle, AsyncLoadItem *item);
// The current sound-creation settings as the parameters of one load.
int Sound_GetDefaultLoadParam(SoundLoadParams *params);
int32_t Sound_CreateHandle(int create3D, int libraryOwned, int onLoadingThread);
// A new sound loaded from a file (or queued with the async flag), or -1.
int32_t Sound_CreateFromFile(const SoundLoadParams *params, const wchar_t *path, int bufferCount, int32_t share,
                             int async, int onLoadingThread);
// Loads a file image into a new handle (returned) or the given one (0).
int32_t Sound_CreateFromMemImage(const SoundLoadParams *params, int newHandle, int32_t handle, const void *image,
                                 int64_t size, int bufferCount, int32_t share, int async, int onLoadingThread);
int LoadSoundMemByMemImageBase(const SoundLoadParams *params, int32_t handle, const void *image, int64_t size,
                               int bufferCount, int32_t share, int onLoadingThread);
int Sound_LoadFileBody(const SoundLoadParams *params, int32_t handle, const wchar_t *path, int bufferCount,
                       int32_t share, int onLoadingThread);
int Sound_CreateBuffers(const WAVEFORMATEX *format, uint32_t byteSize, int stream, int bufferCount, int32_t handle,
                        int onLoadingThread);
// Fills the handle from a soft sound with its pitch and length changed: 0,
// or the negative code of the step that failed.
int Sound_LoadWithPitch(int32_t handle, const SoundLoadParams *params, int32_t softSound, int bufferCount,
                        int onLoadingThread);
// A new block from Mem_Allocate with the whole file.
int Sound_ReadWholeFile(const wchar_t *path, void **block, int64_t *size, int logIfMissing);
// The loop text file's name: the path up to its last "." with "_loop.txt".
int Sound_BuildLoopFileName(const wchar_t *path, wchar_t *buffer, int bufferBytes);
int Sound_ParseLoopFile(const wchar_t *path, int64_t *start, int64_t *end);
// A WAVE file image of the format and PCM, in a new block.
int Sound_BuildWaveImage(void **block, int64_t *size, const WAVEFORMATEX *format, int formatSize, const void *pcm,
                         int64_t pcmSize);

// ---- Playing and settings ----
int Sound_Play(int32_t handle, int playType, int fromTop);
int Sound_PlayStream(int32_t handle, int playType, int fromTop);
int Sound_PrepareNormalPlay(SoundRecord *sound, int fromTop);
int Sound_Stop(int32_t handle, int playOut);
int Sound_IsPlaying(int32_t handle);
// 1 pauses, 0 resumes.
int Sound_SetAllSoundsPaused(int pause);
int Sound_SetVolume(int volume, int32_t handle);
int Sound_GetChannelVolume(int channel, int32_t handle);
int Sound_SetPan(int pan, int32_t handle);
int Sound_GetPan(int32_t handle);
int Sound_SetFrequency(int frequency, int32_t handle);
int Sound_GetFrequency(int32_t handle);
int64_t Sound_GetPlayPosition(int32_t handle);
int Sound_SetPlayPosition(int64_t bytes, int32_t handle);
int Sound_SetPlayPositionMs(int64_t ms, int32_t handle);
int64_t Sound_GetTotalSamples(int32_t handle, int onLoadingThread);
int64_t Sound_GetLengthMs(int32_t handle);
int64_t Sound_MsToSamples(int32_t samplesPerSec, int64_t ms);
int64_t Sound_SamplesToMs(int32_t samplesPerSec, int64_t samples);

// ---- Streams ----
// The destination of one refill: one or two locked regions, filled in turn.
struct StreamWriteTarget
{
	uint32_t offset; // of region 1 in the buffer
	uint8_t *region1;
	uint8_t *region2;
	uint32_t length1;
	uint32_t length2;
	uint32_t written1;
	uint32_t written2;
	uint32_t left1;
	uint32_t left2;
};

int Sound_AddStreamSource(SoundLoadParams *params, const StreamSource *stream, int loopCount, int32_t handle,
                          int kind, int *closeNow, int32_t share, int onLoadingThread);
int Sound_AddStreamFile(SoundLoadParams *params, const wchar_t *path, int loopCount, int32_t handle, int kind,
                        int32_t share, int onLoadingThread);
int Sound_AddStreamMemImage(SoundLoadParams *params, const void *image, int64_t size, int loopCount,
                            int32_t handle, int kind, int32_t share, int onLoadingThread);
int Sound_AcquireStreamBuffer(int32_t handle, SoundRecord *sound, SoundBufferRecord **buffer, int take);
int Sound_IsStreamPlaying(int32_t handle);
int Sound_PrepareStream(int32_t handle, int onLoadingThread);
int Sound_RefillStream(int32_t handle, int onLoadingThread);
int64_t Sound_CopyStreamData(StreamWriteTarget *target, SoundConvertRecord *converter, int64_t count);
int Sound_WriteSilence(const SoundRecord *sound, StreamWriteTarget *target, uint32_t count);
int Sound_StreamNextData(SoundRecord *sound, StreamWriteTarget *target, uint32_t playCursor);
int Sound_UpdateStreamPlayedPosition(int32_t handle, int64_t playCursor, int onLoadingThread);
int64_t Sound_GetStreamPlayPosition(int32_t handle);
int Sound_ReadWholeStream(const StreamSource *stream, void **block, int64_t *size);

// ---- Stream control and loop points ----
// Mode 0 stops now, 1 lets the stream play to its end.
int Sound_StopStream(int32_t handle, int mode);
int Sound_PreparePlayStream(int32_t handle, SoundRecord *sound, int playType, int fromTop,
                            SoundBufferRecord **buffer);
int Sound_SeekStream(int64_t bytes, int32_t handle, int onLoadingThread);
int Sound_SetStreamPosition(int64_t bytes, int32_t handle);
int Sound_SetStreamPositionMs(int64_t ms, int32_t handle);
// -1 removes the point.
int Sound_SetLoopStartSample(int64_t sample, int32_t handle, int onLoadingThread);
int Sound_SetLoopEndSample(int64_t sample, int32_t handle, int onLoadingThread);
int Sound_SetLoopStartTime(int64_t ms, int32_t handle, int onLoadingThread);
int Sound_SetLoopEndTime(int64_t ms, int32_t handle, int onLoadingThread);
int Sound_SetLoopSamples(int64_t start, int64_t end, int32_t handle, int onLoadingThread);
int Sound_SetLoopTimes(int64_t start, int64_t end, int32_t handle, int onLoadingThread);
// Turns a normal sound into a stream under the same handle.
int Sound_ConvertToStream(int32_t handle);

// ---- Play buffers ----
// A zeroed PCM block shared by reference count (1 at first), with a stereo
// copy of twice the size when asked; NULL when it cannot be allocated.
SoundWaveData *SoundWaveData_Alloc(uint32_t byteSize, int withStereoCopy);
SoundWaveData *SoundWaveData_AddRef(SoundWaveData *wave);
// 0 or -1. Create refuses a valid buffer; the 3D setters check only is3D;
// everything else fails on a buffer that is not valid.
int SoundBuf_Create(SoundBufferRecord *buffer, uint32_t byteSize, const WAVEFORMATEX *format,
                    SoundBufferRecord *source, int is3D);
int SoundBuf_Duplicate(SoundBufferRecord *buffer, SoundBufferRecord *source, int is3D);
int SoundBuf_Release(SoundBufferRecord *buffer);
int SoundBuf_Play(SoundBufferRecord *buffer, int loop);
int SoundBuf_Stop(SoundBufferRecord *buffer, int stopReverb);
// 1 playing, 0 stopped, -1 invalid.
int SoundBuf_IsPlaying(SoundBufferRecord *buffer);
// Bytes; either pointer may be NULL.
int SoundBuf_GetPosition(SoundBufferRecord *buffer, uint32_t *play, uint32_t *write);
int SoundBuf_SetPosition(SoundBufferRecord *buffer, uint32_t offset);
int SoundBuf_GetFrequency(SoundBufferRecord *buffer, int32_t *frequency);
// 0 = the data's own rate.
int SoundBuf_SetFrequency(SoundBufferRecord *buffer, int32_t frequency);
int SoundBuf_GetPan(SoundBufferRecord *buffer, int32_t *pan);
int SoundBuf_SetPan(SoundBufferRecord *buffer, int32_t pan);
int SoundBuf_GetChannelVolume(SoundBufferRecord *buffer, int channel, int32_t *volume);
int SoundBuf_SetChannelVolume(SoundBufferRecord *buffer, int channel, int32_t volume);
int SoundBuf_SetVolume(SoundBufferRecord *buffer, int32_t volume);
int SoundBuf_UpdateVolume(SoundBufferRecord *buffer);
// The levels of both sides of a 3D buffer (hundredths of a dB, -10000..0)
// after its 3D attenuation and pan.
void SoundBuf_Get3DLevels(const SoundBufferRecord *buffer, int32_t *left, int32_t *right);
// Two side levels and a pan combined into the one volume and pan of an
// output that has only those.
void SoundBuf_CombineLevels(int32_t left, int32_t right, int32_t pan, int32_t *outPan, int32_t *outVolume);
// One or two writable regions: the second is NULL with size 0 unless the
// range wraps past the end.
int SoundBuf_Lock(SoundBufferRecord *buffer, uint32_t offset, uint32_t size, void **first, uint32_t *firstSize,
                  void **second, uint32_t *secondSize);
int SoundBuf_Unlock(SoundBufferRecord *buffer, void *first, uint32_t firstSize, void *second, uint32_t secondSize);
int SoundBuf_Set3DPosition(SoundBufferRecord *buffer, const FloatVector *position);
int SoundBuf_Set3DVelocity(SoundBufferRecord *buffer, const FloatVector *velocity);
int SoundBuf_Set3DRadius(SoundBufferRecord *buffer, float radius);
int SoundBuf_Update3D(SoundBufferRecord *buffer, int force);
// The software 3D attenuation and pan from the listener, then applied.
int SoundBuf_UpdateSoftware3D(SoundBufferRecord *buffer);

// ---- Software mixer ----
// Mixes the buffers of the mixing list into frames output frames: channel 0
// of frame k at channel0 + k × stride, channel 1 at channel1 + k × stride.
// 0, or -1 when software mixing is off.
int SoundMix_MixBlock(void *channel0, void *channel1, int32_t stride, int32_t frames);
// 1 when the mixer can write samples of the format.
int SoundMix_IsFormatWritable(const SoundMixFormat *format);
// Replaces the work buffer with a zeroed one of the frame count for an
// output of that kind: 0, or -1 (logged; the old buffer stays).
int Sound_AllocMixWork(int isFloat, int32_t frames);
// Frees the work buffer and deletes the mixing lock; after the output is
// closed.
int Sound_ReleaseMixer(void);

#endif
