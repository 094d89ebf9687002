// Plays a Theora movie with its Vorbis sound track through the movie and
// sound modules, as the library would after a pause and resume, until the
// movie has ended; the harness finds the track's tone in the recording of
// the null sink. Exits 0, or 1 when a step fails.

#include "ZqLib.h"
#include "ZqMovie.h"
#include "ZqSound.h"
#include "ZqUseCLibOgg.h"
#include "ZqWindow.h"
#include "../../common/ZqTestExit.h"

#include <stdio.h>

namespace
{

int Fail(const char *step)
{
	fprintf(stderr, "MoviePlayTone: %s failed\n", step);
	return 1;
}

} // namespace

static int Play()
{
	CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
	Log_InitializeFile();
	// The processor count: with more than one, streams refill on the sound
	// thread.
	Window_LogSystemInfo();
	Image_InitializeSystem();
	if (Sound_InitializeSystem() != 0)
		return Fail("starting the sound module");
	if (Movie_InitializeSystem() != 0)
		return Fail("starting the movie module");
	int32_t movie = Movie_OpenHandle(1, NULL, L"tonemovie.ogv", NULL, 0, NULL, NULL, 0, 0, 0);
	if (movie < 0)
		return Fail("opening the movie");
	MovieRecord *record = Movie_GetHandleRecord(movie);
	if (record->SoundHandle < 0)
		return Fail("loading the sound track");
	printf("sound track %d ms, movie %d ms\n", (int)record->SoundLengthMs, (int)record->LengthMs);
	if (record->SoundLengthMs < 1150 || record->SoundLengthMs > 1250)
		return Fail("the sound track's length");

	// A movie that played when the window went inactive plays on when it
	// comes back.
	record->IsPlaying = 1;
	if (Movie_ResumeAll() != 0 || record->IsHalted)
		return Fail("resuming");
	int lastFrame = 0, frames = 0;
	// Frames are taken as the clock gives them, up to a minute of wall time.
	ULONGLONG end = GetTickCount64() + 60000;
	while (record->IsPlaying && GetTickCount64() < end)
	{
		Movie_UpdateFrame(movie, 0);
		int frame = Movie_TheoraGetCurrentFrame(record->Theora);
		if (frame < lastFrame)
			return Fail("frames in order");
		frames += frame != lastFrame;
		lastFrame = frame;
		Sleep(1);
	}
	if (record->IsPlaying || lastFrame != 35)
	{
		fprintf(stderr, "frame %d, playing %d, sound playing %d\n", lastFrame, (int)record->IsPlaying,
			Sound_IsPlaying(record->SoundHandle));
		return Fail("playing to the end");
	}
	if (Sound_IsPlaying(record->SoundHandle) == 1)
		return Fail("the sound track ending with the movie");
	printf("%d frame changes\n", frames);
	Movie_TerminateSystem();
	Sound_TerminateSystem();
	Image_TerminateSystem();
	return 0;
}

int main()
{
	return ZqTestExit(Play());
}
