// The library's own PNG decoder against WIC's PNG decoder on the same
// 1150 x 720 picture held in memory, timed in one run, one decode of each
// in turn. The counter "SpeedOfWic" is WIC's best time over the own
// decoder's best (the best times are the least disturbed by other work on
// the machine): 1 or more means the own decoder is at least as fast.

#include "ZqLib.h"

#include "PngWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <math.h>
#include <string.h>
#include <vector>

namespace
{

const int Width = 1150;
const int Height = 720;

// A picture with smooth shading, edges and some grain, as game artwork
// has, written the way common encoders write it (adaptive filters, level 6).
std::vector<uint8_t> MakePicture(int colorType)
{
	PngSpec spec;
	spec.Width = Width;
	spec.Height = Height;
	spec.ColorType = colorType;
	spec.Depth = 8;
	spec.Filter = PngFilterAdaptive;
	int channels = PngChannels(colorType);
	spec.Raw.resize((size_t)Width * Height * channels);
	uint32_t seed = 1;
	for (int y = 0; y < Height; y++)
		for (int x = 0; x < Width; x++)
		{
			seed = seed * 1664525u + 1013904223u;
			int grain = (int)(seed >> 29) - 4;
			double wave = sin(x * 0.013 + y * 0.021) * 60 + cos(x * 0.004 - y * 0.009) * 50;
			int band = ((x / 90 + y / 70) & 1) * 40;
			int v[4] = {128 + (int)wave + band + grain, x * 255 / Width + grain, y * 255 / Height - band / 2 + grain,
				(x / 4 + y / 3) & 255};
			for (int c = 0; c < channels; c++)
				spec.Raw[((size_t)y * Width + x) * channels + c] = (uint8_t)(v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c]);
		}
	return WritePng(spec);
}

double DecodeSeconds(ImageLoaderFunc loader, const std::vector<uint8_t> &file)
{
	StreamSource stream;
	stream.Functions = *File_GetMemStreamTable();
	stream.Data = File_MemStreamOpen(file.data(), (uint32_t)file.size());
	BaseImageRecord image;
	memset(&image, 0, sizeof(image));
	auto t0 = std::chrono::steady_clock::now();
	int result = loader(&stream, &image, 0);
	auto t1 = std::chrono::steady_clock::now();
	Image_Release(&image);
	stream.Functions.Close(stream.Data);
	return result == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

void OwnPngVersusWic(benchmark::State &state, int colorType)
{
	static bool started = false;
	if (!started)
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		Image_InitializeSystem();
		started = true;
	}
	static std::vector<uint8_t> files[7];
	std::vector<uint8_t> &file = files[colorType];
	if (file.empty())
		file = MakePicture(colorType);
	double ownSeconds = 0, wicSeconds = 0, ownBest = 1e9, wicBest = 1e9;
	for (auto _ : state)
	{
		double own = DecodeSeconds(Image_LoadPng, file);
		double wic = DecodeSeconds(Image_LoadWithWic, file);
		if (own < 0 || wic < 0)
		{
			state.SkipWithError("a decoder refused the picture");
			return;
		}
		ownSeconds += own;
		wicSeconds += wic;
		ownBest = own < ownBest ? own : ownBest;
		wicBest = wic < wicBest ? wic : wicBest;
	}
	double n = (double)state.iterations();
	state.counters["OwnMs"] = ownSeconds / n * 1000;
	state.counters["WicMs"] = wicSeconds / n * 1000;
	state.counters["SpeedOfWic"] = wicBest / ownBest;
	state.counters["FileKB"] = file.size() / 1024.0;
}

} // namespace

BENCHMARK_CAPTURE(OwnPngVersusWic, Rgba, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OwnPngVersusWic, Rgb, 2)->Unit(benchmark::kMillisecond);
