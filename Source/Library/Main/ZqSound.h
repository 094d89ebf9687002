// ZqSound.h
// The sound system.
//
// So far only the calls the library's start and end, the message pump and
// the window's activation handling make; the sound system itself comes
// later.

#ifndef ZQ_SOUND_H
#define ZQ_SOUND_H

int Sound_InitializeSystem(void);
int Sound_TerminateSystem(void);
// Stops the current music and deletes its handle.
void Sound_StopCurrentMusic(void);

// Per-pass stream services, run by the pump only with one processor.
void Sound_ProcessStreams(void);
void Sound_RefillSoftPlayers(void);
void Sound_ProcessBufferCycles(void);
void Sound_PruneFinishedFromPlayList(void);
// Every pump pass.
void Sound_DeleteFinishedSounds(void);
void Sound_ProcessAllMusic(void);
void Sound_ProcessDeviceChange(void);

// 1 pauses, 0 resumes.
void Sound_SetAllSoundsPaused(int pause);
void Sound_SetSoftPlayersPaused(int pause);
// MM_MCINOTIFY for MIDI music.
void Sound_OnMidiNotify(void);

#endif
