// The resampler against libsamplerate's linear converter, and the time
// stretch against SoundTouch, on the same 10 s of 44.1-kHz stereo float
// samples, one run of each in turn per iteration.
//
// "OursMs" and "PeerMs" are the best times of the run (the least disturbed
// by other work on the machine); "SpeedVsPeer" is the peer's best time over
// ours, so 1 or more meets the peer's speed.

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

// The sound module started once, for its soft sounds.
bool StartSound(void)
{
	static int started = -1;
	if (started < 0)
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		started = Sound_InitializeSystem() == 0 ? 1 : 0;
	}
	return started == 1;
}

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

// 10 s made 8 s long: the resampler against SRC_LINEAR.
void ResamplerVersusSrcLinear(benchmark::State &state)
{
	if (!StartSound())
	{
		state.SkipWithError("the sound module did not start");
		return;
	}
	const int64_t outFrames = Frames * 4 / 5;
	int32_t source = SoftOf(Source(), Frames), destination = SoftOf({}, outFrames);
	std::vector<float> peerOut((size_t)outFrames * 2 + 64);
	double bestOurs = 1e9, bestPeer = 1e9;
	for (auto _ : state)
	{
		bestOurs = std::min(bestOurs, Seconds([&] { SoftSound_Resample(source, destination); }));
		bestPeer = std::min(bestPeer, Seconds([&] {
			SRC_DATA data = {};
			data.data_in = Source().data();
			data.input_frames = (long)Frames;
			data.data_out = peerOut.data();
			data.output_frames = (long)outFrames + 32;
			data.src_ratio = (double)outFrames / (double)Frames;
			src_simple(&data, SRC_LINEAR, 2);
		}));
	}
	Report(state, bestOurs, bestPeer);
	Handle_Delete(source, 0, 0);
	Handle_Delete(destination, 0, 0);
}
BENCHMARK(ResamplerVersusSrcLinear)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10 s made 12.5 s long at the same pitch: the time stretch against
// SoundTouch's tempo change.
void TimeStretchVersusSoundTouch(benchmark::State &state)
{
	if (!StartSound())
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
