// The converting blitter's XRGB8 to R5G6B5 conversion of a 1150 x 720
// picture against memcpy of the same source bytes, timed in one run. The
// counter "SpeedOfMemcpy" is memcpy's time over the conversion's: 0.5 means
// the conversion runs at half memcpy's speed.

#include "ZqLib.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>
#include <vector>

namespace
{

const int Width = 1150;
const int Height = 720;

void ConvertXrgb8To565VersusMemcpy(benchmark::State &state)
{
	ColorData xrgb, r5g6b5;
	Color_DefineXrgb8(&xrgb);
	Color_DefineR5G6B5(&r5g6b5);
	std::vector<uint32_t> source((size_t)Width * Height);
	for (size_t i = 0; i < source.size(); i++)
		source[i] = (uint32_t)(i * 2654435761u);
	std::vector<uint16_t> converted((size_t)Width * Height);
	std::vector<uint32_t> copied(source.size());
	RECT rect = {0, 0, Width, Height};
	double convertSeconds = 0, copySeconds = 0;
	for (auto _ : state)
	{
		auto t0 = std::chrono::steady_clock::now();
		Image_ConvertBlit(converted.data(), Width * 2, &r5g6b5, source.data(), Width * 4, &xrgb, NULL, 0, NULL, 0, 0,
			&rect, 0, 0, 0, 0, 0, 0, 0, 0);
		benchmark::ClobberMemory();
		auto t1 = std::chrono::steady_clock::now();
		memcpy(copied.data(), source.data(), source.size() * 4);
		benchmark::ClobberMemory();
		auto t2 = std::chrono::steady_clock::now();
		convertSeconds += std::chrono::duration<double>(t1 - t0).count();
		copySeconds += std::chrono::duration<double>(t2 - t1).count();
	}
	double n = (double)state.iterations();
	state.counters["ConvertMs"] = convertSeconds / n * 1000;
	state.counters["MemcpyMs"] = copySeconds / n * 1000;
	state.counters["SpeedOfMemcpy"] = copySeconds / convertSeconds;
}

} // namespace

BENCHMARK(ConvertXrgb8To565VersusMemcpy)->Unit(benchmark::kMillisecond);
