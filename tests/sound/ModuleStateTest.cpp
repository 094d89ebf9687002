// The sound module's records and tables.

#include "ZqLib.h"
#include "ZqSound.h"

#include <gtest/gtest.h>

// Checks the sound module's lookup tables, the values new sound and music records start with, the
// default settings and the accepted source kinds. Tables and settings are filled by their own
// calls and read through Sound_GetState; records come from the handle system, which needs their
// types registered before it can allocate.
TEST(SoundModuleState, Tables)
{
	Sound_BuildTables();
	const SoundModuleState *s = Sound_GetState();
	EXPECT_EQ(s->SineTable[0], 0);
	// A full turn is 65536 entries, so index 16384 is a quarter turn and holds the peak.
	EXPECT_EQ(s->SineTable[16384], 16384);
	EXPECT_EQ(s->SineTable[32768], 0);
	EXPECT_EQ(s->SineTable[49152], -16384);
	EXPECT_EQ(s->SineTable[8192], 11585) << "16384 × sin(π/4), truncated";
	EXPECT_EQ(s->Table8To16[0], -32768);
	// The entries follow i × 257 - 32768, so the middle of the range steps from -129 to 128
	// without a 0.
	EXPECT_EQ(s->Table8To16[127], -129);
	EXPECT_EQ(s->Table8To16[128], 128);
	EXPECT_EQ(s->Table8To16[255], 32767);
}

TEST(SoundModuleState, NewRecordsAndDefaults)
{
	// Size and initialiser are given here, as Handle_Allocate gets just the type.
	ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_SOUND, sizeof(SoundRecord), 8, Sound_InitRecord, NULL, NULL, L"Sound"),
	          0);
	ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_MUSIC, sizeof(MusicRecord), 8, Sound_InitMusicRecord, NULL, NULL,
	                              L"Music"),
	          0);
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SOUND, 0, -1);
	ASSERT_GE(handle, 0);
	const SoundRecord *sound = (const SoundRecord *)Handle_Lookup(handle);
	EXPECT_EQ(sound->frequency, 0);
	EXPECT_EQ(sound->pan, 0);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(sound->channelVolume[i], 0);
	EXPECT_EQ(sound->radius3D, 14.0f);
	EXPECT_EQ(sound->sourceCount, 0);
	int32_t music = Handle_Allocate(ZQ_HANDLETYPE_MUSIC, 0, -1);
	ASSERT_GE(music, 0);
	EXPECT_EQ(((const MusicRecord *)Handle_Lookup(music))->musicVolume, 255);
	// The types go after the last read through a looked-up record.
	Handle_UnregisterType(ZQ_HANDLETYPE_MUSIC);
	Handle_UnregisterType(ZQ_HANDLETYPE_SOUND);

	Sound_SetDefaultSettings();
	const SoundModuleState *s = Sound_GetState();
	EXPECT_EQ(s->Listener.front.z, 1.0f);
	EXPECT_EQ(s->Listener.side.x, 1.0f);
	EXPECT_EQ(s->Listener.coneOuterVolume, 0.75f);
	EXPECT_EQ(s->CreateSettings.oggBytesPerSample, 2);
	EXPECT_EQ(s->CreateSettings.pitchRate, 1.0f);

	// Kind 1 is no stream source kind.
	EXPECT_EQ(Sound_IsValidSourceKind(0), 1);
	EXPECT_EQ(Sound_IsValidSourceKind(1), 0);
	EXPECT_EQ(Sound_IsValidSourceKind(2), 1);
	EXPECT_EQ(Sound_IsValidSourceKind(3), 1);
	// Of the kinds tried, 0, 2 and 3 pass, so a plain range check would wrongly let 1 in.
	EXPECT_EQ(Sound_IsValidSourceKind(4), 0);
}
