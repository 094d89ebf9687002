// The sound module's start and end, loading sounds from files and memory
// with their loop files, playing normal sounds and their settings.

#include "SoundPlayTestUtil.h"

#include "ZqSoundWin.h"
#include "ZqTestLog.h"

#include <string.h>

namespace
{

// Checks the module's start and end, the loading of wave images and loop files, and normal
// playback, mainly by comparing mixed samples with known input. Every case but the first runs on
// the SoundModule fixture, which starts the module and stops it again. Samples usually go from
// PlayTest_Ramp through PlayTest_Wave into Sound_CreateFromMemImage, and the cases then inspect
// the SoundRecord behind the handle as well as what Mix returns. Play positions move by mixing, so
// a case has to mix before it can expect a sound to advance or finish. Finished sounds leave the
// play list in a separate prune call.
int NoOutput(void)
{
	return -1;
}

// Returns 0 where NoOutput returns -1, so the failure in the first case comes from opening an
// output and not from closing one.
int NoClose(void)
{
	return 0;
}

// Fills the slots without a result, so that the table holds no null function pointer.
void NoFinish(void)
{
}

// Runs without the fixture, because SetUp asserts a successful start and this case needs a failed
// one. It therefore sets up COM on its own thread and undoes that at the end.
TEST(SoundModuleStart, FailsWithoutAnyOutputAndLeavesNothingStarted)
{
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	// The initializer is positional: six entries that fail, three without a result, six that
	// return 0. A change to the order of the fields in SoundOutputBackEnds has to be repeated
	// here.
	const SoundOutputBackEnds none = {NoOutput, NoOutput, NoOutput, NoOutput, NoOutput, NoOutput, NoFinish, NoFinish,
	                                  NoFinish, NoClose,  NoClose,  NoClose,  NoClose,  NoClose,  NoClose};
	SoundWin_SetOutputBackEnds(&none);
	// Clears the settings so that the start sees zeros, whatever an earlier case left in this
	// shared state.
	memset(&SoundWin_GetState()->Settings, 0, sizeof(SoundOutputSettings));
	EXPECT_EQ(Sound_InitializeSystem(), -1);
	EXPECT_EQ(Sound_GetState()->Started, 0);
	// A failed start must also leave the handle types uninitialized, not just the Started flag at
	// 0.
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Initialized, 0);
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTSOUND)->Initialized, 0);
	// The back ends and settings are module state that outlasts this case, so both are put back
	// before later cases start the module.
	SoundWin_SetOutputBackEnds(NULL);
	memset(&SoundWin_GetState()->Settings, 0, sizeof(SoundOutputSettings));
	CoUninitialize();
}

TEST_F(SoundModule, StartsOnceWithItsTypesAndBeepBuffers)
{
	SoundModuleState *s = Sound_GetState();
	EXPECT_EQ(s->Started, 1);
	EXPECT_EQ(s->OutputRate, 44100) << "a rate of 0 becomes 44100";
	// Half of the output rate: 44100 / 2 = 22050.
	EXPECT_EQ(s->Mix.limiterRelease, 22050);
	EXPECT_EQ(Sound_InitializeSystem(), -1) << "second start";
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->MaxCount, 32768);
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOFTSOUND)->MaxCount, 8192);
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_MUSIC)->MaxCount, 256);
	for (int k = 0; k < 3; k++)
	{
		EXPECT_EQ(s->Beeps[k].buffer.valid, 1);
		// Half a second at 44100 Hz.
		EXPECT_EQ(s->Beeps[k].buffer.sampleCount, 22050);
	}
	// The per-pass services run with nothing to do.
	EXPECT_EQ(Sound_ProcessStreams(), 0);
	EXPECT_EQ(Sound_ProcessBufferCycles(), 0);
	EXPECT_EQ(Sound_PruneFinishedFromPlayList(), 0);
	EXPECT_EQ(Sound_DeleteFinishedSounds(), 0);
	EXPECT_EQ(Sound_RefillSoftPlayers(), 0);
}

// Nothing is mixed here, so the play cursor stays at 0 and toneWritePos is itself the lead. An
// eighth of a second is 44100 / 8 = 5512 samples after truncation; the case at exactly 5512 shows
// that the limit itself still refills.
TEST_F(SoundModule, BeepRefillKeepsAnEighthOfASecondAhead)
{
	BeepRecord &beep = Sound_GetState()->Beeps[0];
	int16_t pattern[4] = {100, 200, 300, 400};
	// The beep record outlives the local array, since TearDown stops the module after this body
	// returns. The pattern is therefore copied into a block from the library's allocator.
	beep.tonePattern = (int16_t *)Mem_Allocate(sizeof(pattern), __FILE__, __LINE__);
	memcpy(beep.tonePattern, pattern, sizeof(pattern));
	beep.toneLength = 4;
	ASSERT_EQ(SoundBuf_Play(&beep.buffer, 1), 0);
	// Written 1000 samples ahead of the play cursor: refilled; 6000: not.
	struct
	{
		int32_t writePos, refilled;
	} cases[] = {{1000, 1}, {6000, 0}, {5512, 1}};
	for (auto &c : cases)
	{
		beep.toneWritePos = c.writePos;
		// Restarting the pattern with each case ties its first value to writePos, which the sample
		// check below relies on.
		beep.toneIndex = 0;
		Sound_ProcessStreams();
		// A moved write position is the sign of a refill; both sides are reduced to true or false
		// before they are compared.
		EXPECT_EQ(beep.toneWritePos != c.writePos, c.refilled == 1) << c.writePos;
		if (c.refilled)
		{
			EXPECT_EQ(beep.toneWritePos, c.writePos + 5512);
			// Offset 5 in a pattern of four values is index 5 % 4 = 1, so 200. This also shows
			// that the pattern wraps.
			EXPECT_EQ(((int16_t *)beep.buffer.waveData->data)[c.writePos + 5], 200);
		}
	}
	SoundBuf_Stop(&beep.buffer, 0);
}

// The ramp runs from 1 to 3000 and holds no 0, so a 0 in the output can only be silence. The left
// channel is compared frame by frame.
TEST_F(SoundModule, NormalSoundFromMemoryPlaysItsSamples)
{
	std::vector<int16_t> ramp = PlayTest_Ramp(3000, 30000);
	std::vector<uint8_t> wave = PlayTest_Wave(ramp, 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 3, -1, 0, 0);
	ASSERT_GE(handle, 0);
	SoundRecord *s = (SoundRecord *)Handle_Lookup(handle);
	EXPECT_EQ(s->isStream, 0);
	EXPECT_EQ(s->bufferCount, 3);
	EXPECT_EQ(s->frequency, 44100);
	EXPECT_EQ(Sound_GetTotalSamples(handle, 0), 3000);
	// Integer division: 3000000 / 44100 gives 68 ms.
	EXPECT_EQ(Sound_GetLengthMs(handle), 3000 * 1000 / 44100);

	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	EXPECT_EQ(Sound_IsPlaying(handle), 1);
	std::vector<int16_t> out = MixFrames(4000);
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(out[i * 2], ramp[i * 2]) << i;
	EXPECT_EQ(out[3500 * 2], 0) << "a one-shot sound ends";
	EXPECT_EQ(Sound_IsPlaying(handle), 0);
	// Finishing and leaving the play list are two steps: the sound no longer plays, but its record
	// stays listed until the prune call. MixFrames runs the stream service and not the prune.
	EXPECT_EQ(s->onPlayingList, 1);
	Sound_PruneFinishedFromPlayList();
	EXPECT_EQ(s->onPlayingList, 0) << "pruned once finished";
	EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

TEST_F(SoundModule, ThreeBuffersOverlapAndAFourthPlayWaits)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(44100, 100), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 3, -1, 0, 0);
	ASSERT_GE(handle, 0);
	SoundRecord *s = (SoundRecord *)Handle_Lookup(handle);
	// No frames are mixed between the plays, so the three buffers all stand at the first frame.
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	int playing = 0;
	for (int i = 0; i < 3; i++)
		playing += s->buffers[i].playing;
	EXPECT_EQ(playing, 3);
	int current = s->currentBuffer;
	// The fourth play is accepted and moves currentBuffer on, although that buffer is still
	// sounding.
	EXPECT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0) << "the next buffer still plays";
	EXPECT_NE(s->currentBuffer, current);
	std::vector<int16_t> out = Mix(10);
	// The first ramp value is 1, and three buffers at the same frame add up to 3. The fourth play
	// has added no further voice.
	EXPECT_EQ(out[0], 3 * 1) << "three buffers sound at once";
	EXPECT_EQ(Sound_Stop(handle, 0), 0);
	EXPECT_EQ(Sound_IsPlaying(handle), 0);
	Handle_Delete(handle, 0, 0);
}

TEST_F(SoundModule, SettingsAtTheHandleInterface)
{
	// PlayTest_Ramp returns 88200 interleaved values for 44100 frames; labelled as mono they
	// become 88200 frames.
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(44100, 100), 1, 22050);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
	ASSERT_GE(handle, 0);
	SoundRecord *s = (SoundRecord *)Handle_Lookup(handle);
	EXPECT_EQ(Sound_GetLengthMs(handle), 4000) << "88200 mono samples at 22050 Hz";
	struct
	{
		// The stored value is the volume minus 10000, held at -10000 from below: -500 would give
		// -10500 and is stored as -10000. Values above 10000 are kept, so 12000 is stored as 2000.
		int volume, stored;
	} volumes[] = {{10000, 0}, {0, -10000}, {-500, -10000}, {12000, 2000}, {7000, -3000}};
	for (auto &v : volumes)
	{
		ASSERT_EQ(Sound_SetVolume(v.volume, handle), 0);
		// The first and the eighth channel are both checked, since one call sets the volume across
		// the channels.
		EXPECT_EQ(s->channelVolume[0], v.stored) << v.volume;
		EXPECT_EQ(s->channelVolume[7], v.stored) << v.volume;
		EXPECT_EQ(Sound_GetChannelVolume(0, handle), v.stored + 10000);
	}
	EXPECT_EQ(Sound_SetPan(15000, handle), 0);
	EXPECT_EQ(s->pan, 10000);
	EXPECT_EQ(Sound_GetPan(handle), 10000);
	EXPECT_EQ(Sound_SetFrequency(30000, handle), 0);
	EXPECT_EQ(Sound_GetFrequency(handle), 30000);
	EXPECT_EQ(Sound_SetFrequency(-1, handle), 0);
	EXPECT_EQ(Sound_GetFrequency(handle), 22050) << "-1 is the data's own rate";
	EXPECT_EQ(Sound_SetPlayPositionMs(1000, handle), 0);
	// The position is in bytes: 1000 ms is 22050 frames of 2 bytes in mono, so 44100.
	EXPECT_EQ(Sound_GetPlayPosition(handle), 22050 * 2);
	// Both conversions take the rate first. 2000 ms at 44100 Hz is 88200 samples; 44100 samples at
	// 22050 Hz is 2000 ms, and a rate of 0 gives -1 instead of a division.
	EXPECT_EQ(Sound_MsToSamples(44100, 2000), 88200);
	EXPECT_EQ(Sound_SamplesToMs(22050, 44100), 2000);
	EXPECT_EQ(Sound_SamplesToMs(0, 44100), -1);
	Handle_Delete(handle, 0, 0);
	// A deleted handle is rejected by the calls, so they return -1 rather than reach a freed
	// record.
	EXPECT_EQ(Sound_SetVolume(5000, handle), -1) << "deleted handle";
	EXPECT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), -1);
}

// 2500 frames of a 1000-frame loop are two and a half passes. Frame 1200 is index 200 of the
// second pass, value 201; the stop then comes at index 500, which leaves the values 501 to 1000 to
// be heard before silence.
TEST_F(SoundModule, PlayOutOfALoopingNormalSoundEndsItsPass)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(1000, 30000), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
	ASSERT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_LOOP, 0), 0);
	std::vector<int16_t> out = Mix(2500);
	EXPECT_EQ(out[1200 * 2], 201) << "looped once";
	// The second argument 1 asks for the current pass to be played out; with 0, as in the other
	// cases, the sound stops at once.
	EXPECT_EQ(Sound_Stop(handle, 1), 0);
	out = Mix(1000);
	EXPECT_EQ(out[0], 501);
	EXPECT_EQ(out[499 * 2], 1000);
	EXPECT_EQ(out[600 * 2], 0) << "ends at the end of its pass";
	EXPECT_EQ(Sound_IsPlaying(handle), 0);
	Handle_Delete(handle, 0, 0);
}

// Sound b is played and stopped before the pause, so it is on neither side of it: lifting the
// pause must bring back a and leave b silent. With b stopped, the mixed values come from a alone.
TEST_F(SoundModule, PauseAllHoldsPlayingSoundsOnly)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(2000, 30000), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t a = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
	int32_t b = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
	ASSERT_EQ(Sound_Play(a, ZQ_SOUNDPLAY_BACK, 0), 0);
	ASSERT_EQ(Sound_Play(b, ZQ_SOUNDPLAY_BACK, 0), 0);
	ASSERT_EQ(Sound_Stop(b, 0), 0);
	Mix(100);
	EXPECT_EQ(Sound_SetAllSoundsPaused(1), 0);
	EXPECT_EQ(Sound_IsPlaying(a), 1) << "a paused sound counts as playing";
	std::vector<int16_t> held = Mix(100);
	EXPECT_EQ(held[0], 0) << "nothing sounds while paused";
	// A pruned sound would be treated as finished, so the prune pass must tell a paused sound from
	// one that has ended.
	Sound_PruneFinishedFromPlayList();
	EXPECT_EQ(((SoundRecord *)Handle_Lookup(a))->onPlayingList, 1) << "paused while playing: not finished";
	EXPECT_EQ(Sound_SetAllSoundsPaused(0), 0);
	std::vector<int16_t> resumed = Mix(10);
	// 100 frames were mixed before the pause, so the next value is 101; the 100 silent frames did
	// not move the position.
	EXPECT_EQ(resumed[0], 101) << "resumes where it stopped";
	EXPECT_EQ(Sound_IsPlaying(b), 0) << "a stopped sound stays silent";
	Handle_Delete(a, 0, 0);
	Handle_Delete(b, 0, 0);
}

TEST_F(SoundModule, FilesLoadWithTheirLoopFiles)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(200000, 30000), 2, 44100);
	PlayTest_WriteFile(L"looped.wav", wave);
	// The loop file is found by name: the extension of looped.wav is replaced by _loop.txt. The
	// end is start plus length, 44100 + 88200 = 132300.
	PlayTest_WriteFile(L"looped_loop.txt", std::string("LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n"));
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t handle = Sound_CreateFromFile(&params, L"looped.wav", 1, -1, 0, 0);
	ASSERT_GE(handle, 0);
	SoundRecord *s = (SoundRecord *)Handle_Lookup(handle);
	EXPECT_EQ(s->isStream, 1) << "a loop makes a stream";
	EXPECT_EQ(s->sources[0].kind, ZQ_STREAMSOURCE_FILEIMAGE);
	EXPECT_EQ(s->sources[0].loopStartSample, 44100);
	EXPECT_EQ(s->sources[0].loopEndSample, 132300);
	// The count is compared as a signed byte, so a field holding 255 would match -1 too.
	EXPECT_EQ((int8_t)s->sources[0].loopCount, -1);
	Handle_Delete(handle, 0, 0);

	// Without a loop file a short file is a normal sound.
	PlayTest_WriteFile(L"plain.wav", wave);
	handle = Sound_CreateFromFile(&params, L"plain.wav", 1, -1, 0, 0);
	ASSERT_GE(handle, 0);
	EXPECT_EQ(((SoundRecord *)Handle_Lookup(handle))->isStream, 0);
	Handle_Delete(handle, 0, 0);

	// The mark limits the search to messages written after it, so an earlier load error cannot
	// satisfy the check.
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Sound_CreateFromFile(&params, L"missing.wav", 1, -1, 0, 0), -1);
	EXPECT_NE(TestLog_Since(mark).find("Sound File Load Error : "), std::string::npos);
	// Covers the failed load as well as the two sounds deleted above.
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Count, 0) << "no handle is left";
}

TEST_F(SoundModule, LongSoundsAndFoundLoopsBecomeStreams)
{
	// 200 s of 8 kHz mono 16-bit: a stream keeping its file image; 100 s:
	// normal.
	for (int seconds : {200, 100})
	{
		std::vector<int16_t> samples((size_t)seconds * 8000, 5);
		std::vector<uint8_t> wave = PlayTest_Wave(samples, 1, 8000);
		SoundLoadParams params;
		Sound_GetDefaultLoadParam(&params);
		int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1, -1, 0, 0);
		ASSERT_GE(handle, 0);
		SoundRecord *s = (SoundRecord *)Handle_Lookup(handle);
		// The two lengths lie on either side of 180 s, with no loop and no createKind set, so the
		// length alone decides.
		EXPECT_EQ(s->isStream, seconds > 180 ? 1 : 0) << seconds;
		if (s->isStream)
		{
			EXPECT_EQ(s->sources[0].kind, ZQ_STREAMSOURCE_FILEIMAGE);
		}
		EXPECT_EQ(Sound_GetTotalSamples(handle, 0), seconds * 8000);
		Handle_Delete(handle, 0, 0);
	}
}

// Writes the byte order mark and then each character as two bytes in the chosen order: 'L'
// (0x004C) becomes 4C 00 in little endian and 00 4C in big endian. The terminating zero is not
// written.
std::vector<uint8_t> Utf16(const wchar_t *text, int bigEndian)
{
	std::vector<uint8_t> bytes = {bigEndian ? (uint8_t)0xFE : (uint8_t)0xFF, bigEndian ? (uint8_t)0xFF : (uint8_t)0xFE};
	for (; *text; text++)
	{
		uint8_t lo = (uint8_t)(*text & 0xFF), hi = (uint8_t)(*text >> 8);
		bytes.push_back(bigEndian ? hi : lo);
		bytes.push_back(bigEndian ? lo : hi);
	}
	return bytes;
}

std::vector<uint8_t> Bytes(const std::string &text)
{
	return std::vector<uint8_t>(text.begin(), text.end());
}

// Each row is written to the same file and parsed. A start of -1 means that the parse must fail,
// and the two numbers are then not compared. A length is turned into an end, so start 8 with
// length 80 gives 88.
TEST_F(SoundModule, LoopFilesInEveryEncoding)
{
	// In the row with the UTF-8 mark, the hex escape ends because 'L' is not a hex digit. Text
	// beginning with a digit or a letter from A to F would be swallowed by the escape and needs a
	// split literal.
	struct
	{
		const char *name;
		std::vector<uint8_t> bytes;
		int64_t start, end; // -1: no loop
	} cases[] = {
		{"start and length", Bytes("LOOPSTART=44100\nLOOPLENGTH=88200\n"), 44100, 132300},
		{"start and end", Bytes("LOOPSTART=100 LOOPEND=5000"), 100, 5000},
		{"end before start", Bytes("LOOPSTART=500\nLOOPEND=400\n"), -1, -1},
		{"first L another word", Bytes("LENGTH LOOPSTART=1\nLOOPEND=9\n"), -1, -1},
		{"minus sign skipped", Bytes("LOOPSTART=-5\nLOOPEND=10\n"), 5, 10},
		{"nothing after the digits", Bytes("LOOPSTART=5"), -1, -1},
		{"end without equals", Bytes("LOOPSTART=5\nLOOPEND 10\n"), -1, -1},
		{"other word after start", Bytes("LOOPSTART=5\nLATER=10\n"), -1, -1},
		{"lower case", Bytes("loopstart=5\nloopend=10\n"), -1, -1},
		{"two bytes", Bytes("LO"), -1, -1},
		{"UTF-8 mark", Bytes("\xEF\xBB\xBFLOOPSTART=7\nLOOPEND=70\n"), 7, 70},
		{"UTF-16LE", Utf16(L"LOOPSTART=8\nLOOPLENGTH=80\n", 0), 8, 88},
		{"UTF-16BE", Utf16(L"LOOPSTART=9\nLOOPEND=90\n", 1), 9, 90},
		{"Shift-JIS comment", Bytes("\x83\x8b\x81\x5b\x83\x76\nLOOPSTART=11\nLOOPEND=22\n"), 11, 22},
		{"too many digits", Bytes("LOOPSTART=1234567890123456789012\nLOOPEND=5\n"), -1, -1},
		{"past 480 bytes", Bytes(std::string(480, ' ') + "LOOPSTART=1\nLOOPEND=2\n"), -1, -1},
	};
	for (auto &c : cases)
	{
		PlayTest_WriteFile(L"case_loop.txt", c.bytes);
		// -2 is not an expected result in the table, so a successful parse that leaves a number
		// unwritten is noticed.
		int64_t start = -2, end = -2;
		int result = Sound_ParseLoopFile(L"case_loop.txt", &start, &end);
		EXPECT_EQ(result, c.start < 0 ? -1 : 0) << c.name;
		if (c.start >= 0)
		{
			EXPECT_EQ(start, c.start) << c.name;
			EXPECT_EQ(end, c.end) << c.name;
		}
	}
	// With a missing file the call fails before the null result pointers matter.
	EXPECT_EQ(Sound_ParseLoopFile(L"no_such_loop.txt", NULL, NULL), -1);

	wchar_t name[64];
	// The directory is kept and the extension replaced; a name without an extension simply gets
	// the suffix. The size passed is sizeof(name), a count of bytes.
	Sound_BuildLoopFileName(L"dir\\music.ogg", name, sizeof(name));
	EXPECT_STREQ(name, L"dir\\music_loop.txt");
	Sound_BuildLoopFileName(L"music", name, sizeof(name));
	EXPECT_STREQ(name, L"music_loop.txt");
	// a_very_long_name_loop.txt has 25 characters, too many for a size of 20, and the call fails
	// instead of cutting the name.
	EXPECT_EQ(Sound_BuildLoopFileName(L"a_very_long_name.ogg", name, 20), -1);
}

TEST_F(SoundModule, WaveImageLayout)
{
	int16_t pcm[4] = {1, 2, 3, 4};
	WAVEFORMATEX format = {};
	format.wFormatTag = WAVE_FORMAT_PCM;
	format.nChannels = 2;
	format.nSamplesPerSec = 44100;
	format.nBlockAlign = 4;
	format.nAvgBytesPerSec = 176400;
	format.wBitsPerSample = 16;
	void *block = NULL;
	int64_t size = 0;
	// The 18 bytes are the full WAVEFORMATEX, including its cbSize field, which is 0 here. On
	// success the block belongs to the caller, who releases it with Mem_Free.
	ASSERT_EQ(Sound_BuildWaveImage(&block, &size, &format, 18, pcm, 8), 0);
	// 8 bytes of samples, 18 of format and 28 of headers: 12 for RIFF, its size and WAVE, then 8
	// for each of the two chunk headers.
	EXPECT_EQ(size, 8 + 18 + 28);
	const uint8_t *b = (const uint8_t *)block;
	EXPECT_EQ(memcmp(b, "RIFF", 4), 0);
	// The RIFF size leaves out the first 8 bytes, so it is 54 - 8 = 46.
	EXPECT_EQ(*(const uint32_t *)(b + 4), (uint32_t)size - 8);
	EXPECT_EQ(memcmp(b + 8, "WAVEfmt ", 8), 0);
	EXPECT_EQ(*(const uint32_t *)(b + 16), 18u);
	// The format data starts at 20 and takes 18 bytes, which puts the data chunk at 38, its size
	// at 42 and the samples at 46.
	EXPECT_EQ(memcmp(b + 38, "data", 4), 0);
	EXPECT_EQ(*(const uint32_t *)(b + 42), 8u);
	EXPECT_EQ(memcmp(b + 46, pcm, 8), 0);
	Mem_Free(block);
}

TEST_F(SoundModule, DamagedImagesFailCleanly)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(100, 100), 2, 44100);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	// The samples of a full image start at byte 46, so the three cuts end before them: with
	// nothing, after the RIFF mark, and inside the format data.
	for (size_t cut : {(size_t)0, (size_t)4, (size_t)30})
	{
		std::vector<uint8_t> bytes(wave.begin(), wave.begin() + cut);
		// The extra byte keeps data() from being null when the cut is 0. It is not part of the
		// size passed, which stays at cut.
		bytes.push_back(0);
		EXPECT_EQ(Sound_CreateFromMemImage(&params, 1, -1, bytes.data(), (int64_t)cut, 1, -1, 0, 0), -1) << cut;
	}
	// The image is whole here, so the buffer count of 11 is what makes the load fail.
	EXPECT_EQ(Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 11, -1, 0, 0), -1)
		<< "more than ten buffers";
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Count, 0);
}

TEST_F(SoundModule, AWaveWithoutFramesLoadsAndPlaysNothing)
{
	std::vector<uint8_t> wave = PlayTest_Wave({}, 2, 44100);
	// 18 bytes of format and 28 of headers, with no samples after them.
	ASSERT_EQ(wave.size(), 46u);
	SoundLoadParams params;
	Sound_GetDefaultLoadParam(&params);
	int32_t handle = Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 2, -1, 0, 0);
	ASSERT_GE(handle, 0);
	EXPECT_EQ(Sound_GetTotalSamples(handle, 0), 0);
	EXPECT_EQ(Sound_Play(handle, ZQ_SOUNDPLAY_BACK, 0), 0);
	std::vector<int16_t> out = Mix(441);
	// 441 stereo frames are 882 values. Playing an empty sound is accepted and adds nothing to the
	// mix.
	EXPECT_EQ(out, std::vector<int16_t>(882, 0));
	EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

// The remainders of i vary kind, buffer count, play mode and way of stopping. Looped plays fall on
// odd i and so on streams, and i = 5, 15, 25 and so on are deleted without a stop.
TEST_F(SoundModule, SoakOfLoadPlayStopAndDelete)
{
	std::vector<uint8_t> wave = PlayTest_Wave(PlayTest_Ramp(4410, 30000), 2, 44100);
	int32_t before = Mem_GetAllocCount();
	for (int i = 0; i < 2000; i++)
	{
		SoundLoadParams params;
		Sound_GetDefaultLoadParam(&params);
		params.createKind = i % 2 == 0 ? 0 : ZQ_STREAMSOURCE_FILEIMAGE;
		int32_t handle =
			Sound_CreateFromMemImage(&params, 1, -1, wave.data(), (int64_t)wave.size(), 1 + i % 3, -1, 0, 0);
		ASSERT_GE(handle, 0) << i;
		ASSERT_EQ(Sound_Play(handle, i % 4 == 1 ? ZQ_SOUNDPLAY_LOOP : ZQ_SOUNDPLAY_BACK, 0), 0) << i;
		Mix(64);
		if (i % 5 != 0)
			Sound_Stop(handle, i % 3 == 0);
		Sound_PruneFinishedFromPlayList();
		// Every tenth sound is left for the module's end.
		if (i % 10 != 0)
		{
			ASSERT_EQ(Handle_Delete(handle, 0, 0), 0);
		}
	}
	// The multiples of ten below 2000 are 200 sounds, none of them stopped or deleted here.
	// TearDown has to end the module with them still present.
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_SOUND)->Count, 200);
	EXPECT_GT(Mem_GetAllocCount(), before);
}

} // namespace
