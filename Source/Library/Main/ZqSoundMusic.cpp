// ZqSoundMusic.cpp
// Music handles and the current music, and the end of a sound capture
// with the WAVE header it writes.

#include "ZqSound_.h"

#include "ZqMath.h"
#include "ZqMemory.h"

using namespace SoundPrivate;

// ---- Music handles and capture ----
//
// The current music is a Music handle (MIDI, played by the output's
// DirectMusic or MCI half) or a sound handle.

namespace SoundPrivate
{

void WriteWaveHeader(uint8_t *header, const WAVEFORMATEX *format, int formatSize, uint32_t dataSize)
{
	uint32_t values[3] = {dataSize + (uint32_t)formatSize + 20, (uint32_t)formatSize, dataSize};
	Mem_Copy(header, "RIFF", 4);
	Mem_Copy(header + 4, &values[0], 4);
	Mem_Copy(header + 8, "WAVEfmt ", 8);
	Mem_Copy(header + 16, &values[1], 4);
	WAVEFORMATEX copy = *format;
	copy.cbSize = 0;
	Mem_Copy(header + 20, &copy, (uint32_t)formatSize);
	uint8_t *data = header + 20 + formatSize;
	Mem_Copy(data, "data", 4);
	Mem_Copy(data + 4, &values[2], 4);
}

} // namespace SoundPrivate

namespace
{

MusicRecord *FindMusic(int32_t handle)
{
	return (MusicRecord *)Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_MUSIC), handle);
}

void ClearCurrentMusic(void)
{
	Sound.CurrentMusic = 0;
	Sound.CurrentMusicIsSound = 0;
}

// Stops the current music when it is a sound, and deletes that sound.
void StopCurrentSound(void)
{
	int32_t sound = Sound.CurrentMusic;
	Sound_Stop(sound, 0);
	Handle_Delete(sound, 0, 0);
	ClearCurrentMusic();
}

inline int CurrentMusicIsSound(void)
{
	return Sound.CurrentMusic != 0 && Sound.CurrentMusicIsSound == 1;
}

} // namespace

int Sound_IsMusicPlaying(int32_t handle)
{
	if (!SoundWin_IsOutputReady())
		return -1;
	if (CurrentMusicIsSound())
		return Sound_IsPlaying(Sound.CurrentMusic);
	MusicRecord *music = FindMusic(handle);
	if (music == NULL)
		return -1;
	return SoundWin_IsMusicPlaying(music);
}

int Sound_ProcessAllMusic(void)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_MUSIC);
	if (!SoundWin_IsOutputReady() || type == NULL || !type->Initialized)
		return -1;
	if (type->Count == 0)
		return 0;
	// A step may delete handles: the highest index is read again each time.
	for (int32_t i = type->LowestIndex; i <= type->HighestIndex && i < type->MaxCount; i++)
	{
		MusicRecord *music = (MusicRecord *)type->Slots[i];
		if (music != NULL && music->musicPlaying && SoundWin_ProcessMusic(music) < 0)
			return -1;
	}
	return 0;
}

int Sound_StopMusic(int32_t handle)
{
	MusicRecord *music = FindMusic(handle);
	if (music == NULL)
		return -1;
	if (CurrentMusicIsSound())
	{
		StopCurrentSound();
		return 0;
	}
	SoundWin_GetState()->Midi.MciLoop = 0;
	if (SoundWin_StopMusic(music) < 0)
		return -1;
	music->musicPlaying = 0;
	music->musicPlayingState = 0;
	return 0;
}

int Sound_StopCurrentMusic(void)
{
	if (Sound.CurrentMusic == 0)
		return 0;
	if (CurrentMusicIsSound())
	{
		StopCurrentSound();
		return 0;
	}
	int32_t music = Sound.CurrentMusic;
	Sound_StopMusic(music);
	Handle_Delete(music, 0, 0);
	ClearCurrentMusic();
	return 0;
}

int Sound_DeleteMusicRecord(HandleHeader *record)
{
	MusicRecord *music = (MusicRecord *)record;
	if (Sound_IsMusicPlaying(record->Handle) == 1)
		Sound_StopMusic(record->Handle);
	if (SoundWin_ReleaseMusic(music) < 0)
		return -1;
	if (music->musicData != NULL)
	{
		Mem_Fill(music->musicData, 0, music->musicDataSize);
		Mem_Free(music->musicData);
		music->musicData = NULL;
		music->musicDataSize = 0;
	}
	return 0;
}

int Sound_EndCapture(void)
{
	if (!Sound.CaptureActive || Sound.CaptureFile == NULL)
		return -1;
	// The sizes are 32-bit: a capture past them keeps the largest whole
	// frame count that fits.
	uint64_t frames = Sound.CapturedFrames > 0 ? (uint64_t)Sound.CapturedFrames : 0;
	if (frames > (0xFFFFFFFFu - 38) / 4)
		frames = (0xFFFFFFFFu - 38) / 4;
	const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
	uint8_t header[46];
	WriteWaveHeader(header, &format, 18, (uint32_t)frames * 4);
	File_WriteOnlySeek(Sound.CaptureFile, 0, 0);
	File_WriteOnlyWrite(Sound.CaptureFile, header, sizeof(header), NULL);
	File_WriteOnlyClose(Sound.CaptureFile);
	Sound.CaptureFile = NULL;
	Sound.CaptureActive = 0;
	return 0;
}
