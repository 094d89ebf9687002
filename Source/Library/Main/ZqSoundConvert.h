// ZqSoundConvert.h
// Sound conversion.
//
// So far only the platform decoders' start and end, which the library's
// start and end call; the decoders themselves come with the sound system.

#ifndef ZQ_SOUND_CONVERT_H
#define ZQ_SOUND_CONVERT_H

int SoundConv_InitializePlatform(void);
int SoundConv_TerminatePlatform(void);

#endif
