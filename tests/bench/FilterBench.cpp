// The software image filters on a 1150 x 720 ARGB graph against plain
// floating-point filters over the same pixels, timed in one run: the
// Gaussian blur with a 16-pixel kernel against a two-pass blur with the
// same taps, and HSB against a per-pixel hue, saturation and lightness
// conversion. speed_ratio is the plain filter's time over the library's.
//
// The same blur as passes on Direct3D 11 against the software filter, in
// one run: the library started on Direct3D 11 times its filter (the result
// read back, so the device has finished), then started on the software
// renderer times the same call. The counters give both times, their ratio,
// and the passes and draw calls one call takes on Direct3D 11. On Wine the
// device draws on the CPU (llvmpipe): no goal is set for the ratio.

#include "ZqLib.h"
#include "ZqTestWindow.h"

#include "ZqGraphicsD3D11Start.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace
{

const int Width = 1150, Height = 720;

double Seconds(void)
{
	LARGE_INTEGER now, rate;
	QueryPerformanceCounter(&now);
	QueryPerformanceFrequency(&rate);
	return (double)now.QuadPart / (double)rate.QuadPart;
}

// A picture with gradients, edges and some noise, 0xAARRGGBB.
std::vector<uint32_t> TestPicture(void)
{
	std::vector<uint32_t> pixels((size_t)Width * Height);
	uint32_t noise = 2026;
	for (int y = 0; y < Height; y++)
		for (int x = 0; x < Width; x++)
		{
			noise = noise * 1664525u + 1013904223u;
			uint32_t n = (noise >> 24) & 31;
			uint32_t r = (uint32_t)(x * 255 / Width), g = (uint32_t)(y * 255 / Height);
			uint32_t b = ((x / 64 + y / 48) & 1) ? 200 : 40;
			pixels[(size_t)y * Width + x] = 0xFF000000u | std::min(255u, r + n) << 16 | std::min(255u, g + n) << 8 | b;
		}
	return pixels;
}

int32_t MakeGraph(const std::vector<uint32_t> &pixels)
{
	GraphSetupParams setup;
	memset(&setup, 0, sizeof(setup));
	Graph_InitSetupParams(&setup, 32, 1, 0);
	int32_t graph = CreateBlankGraph_WithParams(&setup, Width, Height, 0, 0, 0, 0, 0);
	BaseImageRecord image;
	if (graph < 0 || Image_CreateArgb8(Width, Height, &image) < 0)
		return -1;
	for (int y = 0; y < Height; y++)
		memcpy((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch, &pixels[(size_t)y * Width], Width * 4);
	TransferBaseImageToGraph(&image, NULL, 0, 0, graph, 0, 0);
	Image_Release(&image);
	return graph;
}

// The plain blur: the same 29 taps, each channel in floats, rows then
// columns, edges repeated.
void PlainGauss(const std::vector<uint32_t> &in, std::vector<uint32_t> &out, const float *kernel, int reach)
{
	std::vector<float> pass(in.size() * 4);
	for (int y = 0; y < Height; y++)
		for (int x = 0; x < Width; x++)
			for (int c = 0; c < 4; c++)
			{
				float sum = 0.0f;
				for (int d = -reach; d <= reach; d++)
				{
					int at = std::min(Width - 1, std::max(0, x + d));
					sum += kernel[abs(d)] * (float)((in[(size_t)y * Width + at] >> (c * 8)) & 0xFF);
				}
				pass[((size_t)y * Width + x) * 4 + c] = sum;
			}
	for (int y = 0; y < Height; y++)
		for (int x = 0; x < Width; x++)
		{
			uint32_t p = 0;
			for (int c = 0; c < 4; c++)
			{
				float sum = 0.0f;
				for (int d = -reach; d <= reach; d++)
				{
					int at = std::min(Height - 1, std::max(0, y + d));
					sum += kernel[abs(d)] * pass[((size_t)at * Width + x) * 4 + c];
				}
				p |= (uint32_t)std::min(255.0f, sum + 0.5f) << (c * 8);
			}
			out[(size_t)y * Width + x] = p;
		}
}

float HueToChannel(float p, float q, float t)
{
	t = t < 0.0f ? t + 1.0f : t > 1.0f ? t - 1.0f : t;
	return t < 1.0f / 6.0f ? p + (q - p) * 6.0f * t : t < 0.5f ? q : t < 2.0f / 3.0f ? p + (q - p) * (4.0f - 6.0f * t) : p;
}

// The plain HSB in two passes: the brightened picture to hue, saturation
// and lightness planes, then turned, scaled and back.
void PlainHsb(const std::vector<uint32_t> &in, std::vector<uint32_t> &out, float turn, float saturation,
              float bright)
{
	std::vector<float> planes(in.size() * 3);
	for (size_t i = 0; i < in.size(); i++)
	{
		float rgb[3];
		for (int c = 0; c < 3; c++)
		{
			float v = (float)((in[i] >> (16 - c * 8)) & 0xFF) / 255.0f;
			rgb[c] = bright < 0.0f ? v * (1.0f + bright) : v + (1.0f - v) * bright;
		}
		float mx = std::max(rgb[0], std::max(rgb[1], rgb[2])), mn = std::min(rgb[0], std::min(rgb[1], rgb[2]));
		float l = (mx + mn) / 2.0f, h = 0.0f, s = 0.0f;
		if (mx > mn)
		{
			float d = mx - mn;
			s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
			h = mx == rgb[0] ? (rgb[1] - rgb[2]) / d : mx == rgb[1] ? 2.0f + (rgb[2] - rgb[0]) / d : 4.0f + (rgb[0] - rgb[1]) / d;
			h /= 6.0f;
		}
		planes[i * 3] = h;
		planes[i * 3 + 1] = s;
		planes[i * 3 + 2] = l;
	}
	for (size_t i = 0; i < in.size(); i++)
	{
		float h = planes[i * 3] + turn, s = std::min(1.0f, planes[i * 3 + 1] * saturation), l = planes[i * 3 + 2];
		h -= floorf(h);
		float q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s, p = 2.0f * l - q;
		uint32_t pixel = in[i] & 0xFF000000u;
		for (int c = 0; c < 3; c++)
			pixel |= (uint32_t)(HueToChannel(p, q, h + (1 - c) / 3.0f) * 255.0f + 0.5f) << (16 - c * 8);
		out[i] = pixel;
	}
}

// Times the library's filter on the graph (set back to the picture before
// every run) and the plain filter on the pixels.
template <typename Library, typename Plain> void Compare(benchmark::State &state, Library library, Plain plain)
{
	TestWindow_KeepActive();
	bool started = !System_IsLibraryStarted();
	ChangeWindowMode(1);
	SetScreenMode(Width, Height, 16, 60);
	// Timed on the software renderer, whichever back end the others left enabled.
	SetUseHardwareRendering(0);
	if (InitializeLibrary() != 0)
	{
		state.SkipWithError("the library did not start");
		return;
	}
	std::vector<uint32_t> picture = TestPicture(), out(picture.size());
	int32_t graph = MakeGraph(picture);
	if (graph < 0)
	{
		state.SkipWithError("no graph");
		return;
	}
	double ours = 0.0, peer = 0.0;
	for (auto _ : state)
	{
		state.PauseTiming();
		int32_t work = MakeGraph(picture);
		state.ResumeTiming();
		double start = Seconds();
		if (library(work) != 0)
			state.SkipWithError("the filter failed");
		double middle = Seconds();
		plain(picture, out);
		double end = Seconds();
		benchmark::DoNotOptimize(out.data());
		ours += middle - start;
		peer += end - middle;
		state.PauseTiming();
		Handle_Delete(work, 0, 0);
		state.ResumeTiming();
	}
	state.counters["ours_ms"] = ours * 1000.0 / (double)state.iterations();
	state.counters["plain_ms"] = peer * 1000.0 / (double)state.iterations();
	state.counters["speed_ratio"] = ours > 0.0 ? peer / ours : 0.0;
	Handle_Delete(graph, 0, 0);
	if (started)
		TerminateLibrary();
}

void GaussVersusPlain(benchmark::State &state)
{
	// The 16-pixel kernel of variance 4: eight weights, each tap two pixels
	// a side at half its weight.
	const float variance = 4.0f;
	float w[8], total = 0.0f, kernel[15];
	for (int j = 0; j < 8; j++)
	{
		w[j] = expf(-0.5f * (float)(j * j) / variance);
		total += j == 0 ? w[j] : 2.0f * w[j];
	}
	kernel[0] = w[0] / total;
	for (int d = 1; d < 15; d++)
		kernel[d] = w[(d + 1) / 2] / total / 2.0f;
	Compare(
	    state, [](int32_t graph) { return Filter_ApplyInPlace(graph, 1, 16, 400); },
	    [&](const std::vector<uint32_t> &in, std::vector<uint32_t> &out) { PlainGauss(in, out, kernel, 14); });
}
BENCHMARK(GaussVersusPlain)->Unit(benchmark::kMillisecond);

void HsbVersusPlain(benchmark::State &state)
{
	Compare(
	    state, [](int32_t graph) { return Filter_ApplyInPlace(graph, 5, 0, 60, 64, 32); },
	    [](const std::vector<uint32_t> &in, std::vector<uint32_t> &out) {
		    PlainHsb(in, out, 60.0f / 360.0f, 1.0f + 5.0f * 64.0f / 255.0f, 32.0f / 255.0f);
	    });
}
BENCHMARK(HsbVersusPlain)->Unit(benchmark::kMillisecond);

// ---- Direct3D 11 against software --------------------------------------------

bool Start(bool d3d11)
{
	ChangeWindowMode(1);
	Window_SetCaption("ZqFilterPassBench");
	SetScreenMode(Width, Height, 32, 60);
	SetWaitForVSync(0);
	SetUseHardwareRendering(d3d11 ? 1 : 0);
	D3D11StartEnabled = d3d11 ? 1 : 0;
	int started = InitializeLibrary();
	D3D11StartEnabled = 0;
	return started == 0 && (GraphicsApiKind == ZQ_GRAPHICSAPI_D3D11) == d3d11;
}

int32_t MakeTargetPicture(void)
{
	GraphSetupParams setup;
	Graph_InitRenderTargetSetupParams(&setup, 32, 1);
	int32_t graph = CreateBlankGraph_WithParams(&setup, Width, Height, 0, 0, 0, 0, 0);
	BaseImageRecord image;
	if (graph < 0 || Image_CreateArgb8(Width, Height, &image) < 0)
		return -1;
	uint32_t noise = 2026;
	for (int y = 0; y < Height; y++)
	{
		uint32_t *row = (uint32_t *)((uint8_t *)image.Pixels + (intptr_t)y * image.Pitch);
		for (int x = 0; x < Width; x++)
		{
			noise = noise * 1664525u + 1013904223u;
			row[x] = 0xFF000000u | (uint32_t)(x * 255 / Width) << 16 | (uint32_t)(y * 255 / Height) << 8 |
			         (noise >> 24);
		}
	}
	TransferBaseImageToGraph(&image, NULL, 0, 0, graph, 0, 0);
	Image_Release(&image);
	return graph;
}

// Seconds per blur over count calls, each finished by reading a pixel
// back; -1 when a call fails.
double TimeBlur(int32_t graph, int count)
{
	const RECT corner = {0, 0, 1, 1};
	double total = 0.0;
	for (int i = 0; i < count; i++)
	{
		double start = Seconds();
		BaseImageRecord pixel;
		if (Filter_ApplyInPlace(graph, 1, 16, 400) != 0 || Filter_ReadImageRect(graph, &pixel, &corner) != 0)
			return -1.0;
		total += Seconds() - start;
		Image_Release(&pixel);
	}
	return total / count;
}

void GaussD3D11VersusSoftware(benchmark::State &state)
{
	double d3d11 = 0.0, software = 0.0, drawCalls = 0.0;
	for (auto _ : state)
	{
		if (!Start(true))
		{
			state.SkipWithError("Direct3D 11 did not start");
			return;
		}
		int32_t graph = MakeTargetPicture();
		TimeBlur(graph, 1); // shaders and work textures made
		int32_t before = GraphicsSystem.DrawCallsThisFrame;
		double hardware = TimeBlur(graph, 8);
		drawCalls = (double)(GraphicsSystem.DrawCallsThisFrame - before) / 8.0;
		Handle_Delete(graph, 0, 0);
		TerminateLibrary();

		if (!Start(false))
		{
			state.SkipWithError("the software renderer did not start");
			return;
		}
		graph = MakeTargetPicture();
		double soft = TimeBlur(graph, 8);
		Handle_Delete(graph, 0, 0);
		TerminateLibrary();
		if (hardware < 0.0 || soft < 0.0)
		{
			state.SkipWithError("a blur failed");
			return;
		}
		d3d11 += hardware;
		software += soft;
	}
	double n = (double)state.iterations();
	state.counters["d3d11_ms"] = d3d11 / n * 1e3;
	state.counters["software_ms"] = software / n * 1e3;
	state.counters["software_per_d3d11"] = d3d11 > 0.0 ? software / d3d11 : 0.0;
	state.counters["passes"] = 2;
	state.counters["draw_calls"] = drawCalls;
}
BENCHMARK(GaussD3D11VersusSoftware)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace
