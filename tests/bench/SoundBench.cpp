// Sound decoding through the library's converters against plain ov_read and
// op_read loops over the same 20 s file held in memory, timed in one run,
// one decode of each in turn; and the software mixer mixing 32 looping
// voices.
//
// "OverheadPct" is how much longer the converter took than the plain loop,
// from the best times (the least disturbed by other work on the machine);
// "MeanOverheadPct" the same from the mean times. "AudioSecondsPerCpuSecond"
// is the seconds of output the mixer makes per second of CPU time.

#include "OggReference.h"
#include "ZqLib.h"
#include "ZqSound.h"
#include "ZqSoundConvert.h"
#include "ZqTestFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{

// Set up, convert everything in pieces of 64 KB, terminate: the seconds
// taken, or -1.
double ConverterSeconds(const std::vector<uint8_t> &file, int skipFlags, int64_t *bytes)
{
	static std::vector<uint8_t> piece(65536);
	StreamSource source = {*File_GetMemStreamTable(), File_MemStreamOpen(file.data(), (uint32_t)file.size())};
	SoundConvertRecord converter = {};
	auto t0 = std::chrono::steady_clock::now();
	if (SoundConv_Setup(&converter, &source, skipFlags, 2, 0) != 0)
		return -1;
	int64_t total = 0, got;
	while ((got = SoundConv_Convert(&converter, piece.data(), (int64_t)piece.size())) > 0)
		total += got;
	SoundConv_Terminate(&converter);
	auto t1 = std::chrono::steady_clock::now();
	File_MemStreamClose(source.Data);
	*bytes = total;
	return std::chrono::duration<double>(t1 - t0).count();
}

template <typename Reference>
void ConverterVersusPlainLoop(benchmark::State &state, const char *name, int skipFlags, Reference reference)
{
	std::vector<uint8_t> file = TestFile_Read(name);
	if (file.empty())
	{
		state.SkipWithError("the benchmark's sound files are made at build time");
		return;
	}
	double converterSum = 0, plainSum = 0, converterBest = 1e9, plainBest = 1e9;
	for (auto _ : state)
	{
		int64_t converted = 0;
		double c = ConverterSeconds(file, skipFlags, &converted);
		auto t0 = std::chrono::steady_clock::now();
		int64_t plain = reference(file);
		double p = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (c < 0 || plain != converted)
		{
			state.SkipWithError("the converter and the plain loop disagree");
			return;
		}
		converterSum += c;
		plainSum += p;
		converterBest = c < converterBest ? c : converterBest;
		plainBest = p < plainBest ? p : plainBest;
	}
	double n = (double)state.iterations();
	state.counters["ConverterMs"] = converterSum / n * 1000;
	state.counters["PlainMs"] = plainSum / n * 1000;
	state.counters["OverheadPct"] = (converterBest / plainBest - 1) * 100;
	state.counters["MeanOverheadPct"] = (converterSum / plainSum - 1) * 100;
}

void VorbisConverterVersusOvRead(benchmark::State &state)
{
	ConverterVersusPlainLoop(state, "bench.ogg", 0x7F & ~ZQ_SOUNDCONV_SKIP_VORBIS,
	                         [](const std::vector<uint8_t> &f) { return OggRef_DecodeVorbis(f, 2, NULL); });
}

void OpusConverterVersusOpRead(benchmark::State &state)
{
	ConverterVersusPlainLoop(state, "bench.opus", 0x7F & ~ZQ_SOUNDCONV_SKIP_OPUS,
	                         [](const std::vector<uint8_t> &f) { return OggRef_DecodeOpus(f, 0, NULL); });
}

// 32 looping voices of 16-bit PCM at voiceRate, each with its own volume
// and pan, mixed into a float stereo output at 48 kHz (the shared-mode
// format of the test machine's sound server) in blocks of 10 ms.
void MixerThirtyTwoVoices(benchmark::State &state, uint32_t voiceRate, int channels)
{
	const uint32_t outputRate = 48000;
	const int32_t blockFrames = 480;
	SoundModuleState *sound = Sound_GetState();
	// The mixer is timed on its own, with lists, tables and work buffer of
	// the benchmark's making: a running sound module (and its output
	// thread) must not have them replaced under it.
	if (sound->Started)
	{
		state.SkipWithError("the sound module runs: the mixer is timed only while it is stopped");
		return;
	}
	const SoundMixFormat savedFormat = sound->MixFormat;
	const SoundMixState savedMix = sound->Mix;
	Sound_InitializeLists();
	Sound_BuildTables();
	sound->SoftwareMixing = 1;
	SoundMixFormat &f = sound->MixFormat;
	f = SoundMixFormat{WAVE_FORMAT_IEEE_FLOAT, 2, outputRate, outputRate * 8, 8, 32, 0, 32, 1};
	sound->Mix.limiterRelease = outputRate / 2;
	Sound_AllocMixWork(1, blockFrames);

	std::vector<SoundBufferRecord> voices(32);
	uint32_t seed = 1;
	for (size_t v = 0; v < voices.size(); v++)
	{
		WAVEFORMATEX format = {WAVE_FORMAT_PCM, (WORD)channels, voiceRate, voiceRate * 2 * channels,
		                       (WORD)(2 * channels), 16, 0};
		uint32_t frames = voiceRate / 2 + (uint32_t)v * 997; // about half a second, all different
		SoundBufferRecord &b = voices[v];
		SoundBuf_Create(&b, frames * format.nBlockAlign, &format, NULL, 0);
		int16_t *samples = (int16_t *)b.waveData->data;
		for (uint32_t i = 0; i < frames * channels; i++)
		{
			seed = seed * 1664525u + 1013904223u;
			samples[i] = (int16_t)((int32_t)(seed >> 16) - 32768) / 8;
		}
		SoundBuf_SetVolume(&b, -(int32_t)(v * 50));
		SoundBuf_SetPan(&b, (int32_t)(v * 600) - 9000);
		SoundBuf_Play(&b, 1);
	}
	std::vector<float> block((size_t)blockFrames * 2);
	for (auto _ : state)
	{
		SoundMix_MixBlock(block.data(), block.data() + 1, 8, blockFrames);
		benchmark::ClobberMemory();
	}
	state.counters["AudioSecondsPerCpuSecond"] =
		benchmark::Counter((double)state.iterations() * blockFrames / outputRate, benchmark::Counter::kIsRate);
	for (SoundBufferRecord &b : voices)
		SoundBuf_Release(&b);
	Sound_DeleteListLocks();
	Sound_ReleaseMixer();
	sound->SoftwareMixing = 0;
	sound->MixFormat = savedFormat;
	sound->Mix = savedMix;
	sound->Mix.mixWork = NULL; // released above
	sound->Mix.mixWorkCapacity = 0;
}

} // namespace

BENCHMARK(VorbisConverterVersusOvRead)->Unit(benchmark::kMillisecond);
BENCHMARK(OpusConverterVersusOpRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MixerThirtyTwoVoices, Stereo48k, 48000, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MixerThirtyTwoVoices, Stereo44k, 44100, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MixerThirtyTwoVoices, Mono22k, 22050, 1)->Unit(benchmark::kMicrosecond);
