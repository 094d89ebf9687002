// Theora decoding of a 640 x 360 movie held in memory: the library's path
// (the decoder's thread decoding ahead into its frame slots, each frame
// fetched and converted to the XRGB pixels a movie graph takes) against
// libtheora's own decode loop over the same file, timed in one run, one
// decode of each in turn.
//
// "OverheadPct" is how much longer the library's path took than the bare
// loop, from the best times; "MeanOverheadPct" the same from the mean times.

#include "ZqLib.h"
#include "ZqTestFile.h"
#include "ZqUseCLibOgg.h"

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theora.h>

#include <string.h>

#include <chrono>
#include <vector>

namespace
{

// Every frame through the library, from the open to the close; the frames
// shown, or -1.
int LibraryFrames(const std::vector<uint8_t> &file)
{
	MemoryStream *stream = File_MemStreamOpen(file.data(), (uint32_t)file.size());
	TheoraDecoderRecord *decoder = Movie_TheoraOpen(File_GetMemStreamTable(), stream, 20, 1, 1, NULL);
	if (decoder == NULL)
	{
		File_MemStreamClose(stream);
		return -1;
	}
	TheoraMovieInfo info;
	Movie_TheoraGetInfo(decoder, &info);
	int shown = 1;
	for (int frame = 1; frame < info.FrameCount; frame++)
	{
		Movie_TheoraAdvance(decoder, 1);
		if (Movie_TheoraFetchFrame(decoder, 1, 0, 0, NULL) < 0)
			break;
		shown++;
	}
	Movie_TheoraClose(decoder);
	File_MemStreamClose(stream);
	return shown;
}

// libtheora's decode loop: pages in, packets of the Theora stream decoded,
// each picture taken out; the pictures decoded.
int BareFrames(const std::vector<uint8_t> &file)
{
	ogg_sync_state sync;
	ogg_sync_init(&sync);
	char *buffer = ogg_sync_buffer(&sync, (long)file.size());
	memcpy(buffer, file.data(), file.size());
	ogg_sync_wrote(&sync, (long)file.size());
	ogg_stream_state stream;
	theora_info info;
	theora_comment comment;
	theora_state decoder;
	theora_info_init(&info);
	theora_comment_init(&comment);
	int headers = 0, pictures = 0;
	bool streamReady = false, decoderReady = false;
	ogg_page page;
	while (ogg_sync_pageout(&sync, &page) == 1)
	{
		if (!streamReady)
		{
			if (!ogg_page_bos(&page))
				continue;
			ogg_stream_init(&stream, ogg_page_serialno(&page));
			streamReady = true;
		}
		if (ogg_stream_pagein(&stream, &page) != 0)
			continue;
		ogg_packet packet;
		while (ogg_stream_packetout(&stream, &packet) == 1)
		{
			if (headers < 3)
			{
				if (theora_decode_header(&info, &comment, &packet) != 0)
					goto done;
				if (++headers == 3)
					decoderReady = theora_decode_init(&decoder, &info) == 0;
				continue;
			}
			yuv_buffer yuv;
			if (decoderReady && theora_decode_packetin(&decoder, &packet) == 0 &&
			    theora_decode_YUVout(&decoder, &yuv) == 0)
				pictures++;
		}
	}
done:
	if (decoderReady)
		theora_clear(&decoder);
	if (streamReady)
		ogg_stream_clear(&stream);
	theora_comment_clear(&comment);
	theora_info_clear(&info);
	ogg_sync_clear(&sync);
	return pictures;
}

void TheoraLibraryVersusBareDecode(benchmark::State &state)
{
	// The conversion tables of the image module.
	static const int tables = Image_InitializeSystem();
	(void)tables;
	std::vector<uint8_t> file = TestFile_Read("bench.ogv");
	if (file.empty())
	{
		state.SkipWithError("the benchmark's movie is made at build time");
		return;
	}
	double librarySum = 0, bareSum = 0, libraryBest = 1e9, bareBest = 1e9;
	int frames = 0;
	for (auto _ : state)
	{
		auto t0 = std::chrono::steady_clock::now();
		frames = LibraryFrames(file);
		auto t1 = std::chrono::steady_clock::now();
		int bare = BareFrames(file);
		auto t2 = std::chrono::steady_clock::now();
		if (frames <= 0 || frames != bare)
		{
			state.SkipWithError("the library and the bare loop disagree on the frames");
			return;
		}
		double l = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
		librarySum += l;
		bareSum += b;
		libraryBest = l < libraryBest ? l : libraryBest;
		bareBest = b < bareBest ? b : bareBest;
	}
	double n = (double)state.iterations();
	state.counters["Frames"] = frames;
	state.counters["LibraryMs"] = librarySum / n * 1000;
	state.counters["BareMs"] = bareSum / n * 1000;
	state.counters["OverheadPct"] = (libraryBest / bareBest - 1) * 100;
	state.counters["MeanOverheadPct"] = (librarySum / bareSum - 1) * 100;
}

} // namespace

BENCHMARK(TheoraLibraryVersusBareDecode)->Unit(benchmark::kMillisecond);
