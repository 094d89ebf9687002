// The resampler against libsamplerate's SRC_SINC_FASTEST (a windowed sinc
// like ours) and SRC_LINEAR, and the time stretch against SoundTouch, on the
// same 10 s of 44.1-kHz stereo float samples, one run of each in turn per
// iteration.
//
// "OursMs" and "PeerMs" are the best times of the run (the least disturbed
// by other work on the machine); "SpeedVsPeer" is the peer's best time over
// ours, so 1 or more meets the peer's speed. The resampler's quality beside
// its speed: "...ErrorDb" is the error of a resampled sine sweep against
// the sweep's exact values at the output's positions, relative to the
// signal, in dB (lower is better).

#include "ZqLib.h"
#include "ZqSoftSound.h"
#include "ZqSound.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soundtouch/SoundTouch.h>

#include <math.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{

const int Rate = 44100;
const int64_t Frames = 10 * Rate;

// The sound module, started for one benchmark's soft sounds and ended with
// it: a module left running would make the next library start fail and
// its heap go away under the module at that start's end.
struct SoundModule
{
	bool Started;

	SoundModule()
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		Started = Sound_InitializeSystem() == 0;
	}
	~SoundModule()
	{
		if (Started)
			Sound_TerminateSystem();
		CoUninitialize();
	}
};

// 10 s of a rising sweep under a second tone, in both channels.
const std::vector<float> &Source(void)
{
	static std::vector<float> samples;
	if (samples.empty())
	{
		samples.resize((size_t)Frames * 2);
		double phase = 0;
		for (int64_t i = 0; i < Frames; i++)
		{
			double t = (double)i / Rate;
			phase += 2 * 3.14159265358979 * (200.0 + 180.0 * t) / Rate;
			samples[i * 2] = (float)(0.4 * sin(phase) + 0.2 * sin(2 * 3.14159265358979 * 660.0 * t));
			samples[i * 2 + 1] = (float)(0.4 * sin(phase * 1.01));
		}
	}
	return samples;
}

int32_t SoftOf(const std::vector<float> &samples, int64_t frames)
{
	int32_t handle = Sound_MakeSoftSoundWithFormat(2, 32, Rate, frames, 1);
	if (handle >= 0 && !samples.empty())
		memcpy(((SoftSoundRecord *)Handle_Lookup(handle))->samples, samples.data(), samples.size() * sizeof(float));
	return handle;
}

template <typename Run> double Seconds(Run run)
{
	auto t0 = std::chrono::steady_clock::now();
	run();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(benchmark::State &state, double ours, double peer)
{
	state.counters["OursMs"] = ours * 1000;
	state.counters["PeerMs"] = peer * 1000;
	state.counters["SpeedVsPeer"] = peer / ours;
}

// Resamples samples (stereo, Frames long) to outFrames with libsamplerate.
void PeerResample(const float *samples, float *out, int64_t outFrames, int converter)
{
	SRC_DATA data = {};
	data.data_in = samples;
	data.input_frames = (long)Frames;
	data.data_out = out;
	data.output_frames = (long)outFrames + 32;
	data.src_ratio = (double)outFrames / (double)Frames;
	src_simple(&data, converter, 2);
}

// A sweep from 20 Hz to 10 kHz over the 10 s, below the cut-off of every
// converter at this ratio, at amplitude 0.5: its value at a source
// position in frames.
double SweepAt(double position)
{
	const double t = position / Rate, seconds = (double)Frames / Rate;
	const double phase = 2 * 3.14159265358979 * (20.0 * t + (10000.0 - 20.0) * t * t / (2 * seconds));
	return 0.5 * sin(phase);
}

const std::vector<float> &Sweep(void)
{
	static std::vector<float> samples;
	if (samples.empty())
	{
		samples.resize((size_t)Frames * 2);
		for (int64_t i = 0; i < Frames; i++)
			samples[i * 2] = samples[i * 2 + 1] = (float)SweepAt((double)i);
	}
	return samples;
}

// The error of a resampled sweep (left channel) against the exact sweep at
// each output frame's source position, away from the ends, in dB.
double SweepErrorDb(const float *out, int64_t outFrames)
{
	double error = 0, signal = 0;
	const double ratio = (double)Frames / (double)outFrames;
	for (int64_t k = 0; k < outFrames; k++)
	{
		double position = (double)k * ratio;
		if (position < 200 || position > (double)Frames - 200)
			continue;
		double exact = SweepAt(position), e = out[k * 2] - exact;
		error += e * e;
		signal += exact * exact;
	}
	return 10 * log10(error / signal);
}

// 10 s made 8 s long: the resampler against SRC_SINC_FASTEST and
// SRC_LINEAR, timed on the sweep and tone of Source(), the quality
// measured once on Sweep().
void ResamplerVersusSrcSincFastest(benchmark::State &state)
{
	SoundModule sound;
	if (!sound.Started)
	{
		state.SkipWithError("the sound module did not start");
		return;
	}
	const int64_t outFrames = Frames * 4 / 5;
	int32_t source = SoftOf(Source(), Frames), destination = SoftOf({}, outFrames);
	std::vector<float> peerOut((size_t)outFrames * 2 + 64);
	double bestOurs = 1e9, bestSinc = 1e9, bestLinear = 1e9;
	for (auto _ : state)
	{
		bestOurs = std::min(bestOurs, Seconds([&] { SoftSound_Resample(source, destination); }));
		bestSinc = std::min(bestSinc, Seconds([&] { PeerResample(Source().data(), peerOut.data(), outFrames,
		                                                         SRC_SINC_FASTEST); }));
		bestLinear = std::min(bestLinear, Seconds([&] { PeerResample(Source().data(), peerOut.data(), outFrames,
		                                                             SRC_LINEAR); }));
	}
	state.counters["OursMs"] = bestOurs * 1000;
	state.counters["SincFastestMs"] = bestSinc * 1000;
	state.counters["LinearMs"] = bestLinear * 1000;
	state.counters["SpeedVsSincFastest"] = bestSinc / bestOurs;
	state.counters["SpeedVsLinear"] = bestLinear / bestOurs;

	int32_t sweep = SoftOf(Sweep(), Frames);
	SoftSound_Resample(sweep, destination);
	state.counters["OursErrorDb"] =
		SweepErrorDb((const float *)((SoftSoundRecord *)Handle_Lookup(destination))->samples, outFrames);
	PeerResample(Sweep().data(), peerOut.data(), outFrames, SRC_SINC_FASTEST);
	state.counters["SincFastestErrorDb"] = SweepErrorDb(peerOut.data(), outFrames);
	PeerResample(Sweep().data(), peerOut.data(), outFrames, SRC_LINEAR);
	state.counters["LinearErrorDb"] = SweepErrorDb(peerOut.data(), outFrames);
	Handle_Delete(sweep, 0, 0);
	Handle_Delete(source, 0, 0);
	Handle_Delete(destination, 0, 0);
}
BENCHMARK(ResamplerVersusSrcSincFastest)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10 s made 12.5 s long at the same pitch: the time stretch against
// SoundTouch's tempo change.
void TimeStretchVersusSoundTouch(benchmark::State &state)
{
	SoundModule sound;
	if (!sound.Started)
	{
		state.SkipWithError("the sound module did not start");
		return;
	}
	const int64_t outFrames = Frames * 5 / 4;
	int32_t source = SoftOf(Source(), Frames), destination = SoftOf({}, outFrames);
	std::vector<float> peerOut((size_t)outFrames * 2 + 8192);
	double bestOurs = 1e9, bestPeer = 1e9;
	for (auto _ : state)
	{
		bestOurs = std::min(bestOurs, Seconds([&] { SoftSound_TimeStretch(source, destination); }));
		bestPeer = std::min(bestPeer, Seconds([&] {
			soundtouch::SoundTouch touch;
			touch.setSampleRate(Rate);
			touch.setChannels(2);
			touch.setTempo((double)Frames / (double)outFrames);
			// Fed and drained in blocks, as a player does.
			const int64_t block = 4096;
			int64_t got = 0;
			for (int64_t at = 0; at < Frames; at += block)
			{
				touch.putSamples(Source().data() + at * 2, (unsigned)std::min(block, Frames - at));
				got += touch.receiveSamples(peerOut.data() + got * 2, (unsigned)(outFrames + 4096 - got));
			}
			touch.flush();
			got += touch.receiveSamples(peerOut.data() + got * 2, (unsigned)(outFrames + 4096 - got));
		}));
	}
	Report(state, bestOurs, bestPeer);
	Handle_Delete(source, 0, 0);
	Handle_Delete(destination, 0, 0);
}
BENCHMARK(TimeStretchVersusSoundTouch)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
