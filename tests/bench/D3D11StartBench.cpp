// The Direct3D 11 back end's start-up (libraries, device, swap chain,
// batch buffer, base shaders, constant buffers, input layouts, blit
// objects, depth buffer) against the software renderer's start (its
// screens made), measured in one run on a 640 x 480 32-bit window.
// unpack_share is the part of the Direct3D 11 start spent unpacking the
// shader packages (the LZ step; the Base64 step runs once per process).

#include "ZqLib.h"

#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Shaders.h"
#include "ZqGraphicsD3D11Start.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_D3D11StartVsSoftwareStart(benchmark::State &state)
{
	ChangeWindowMode(1);
	Window_SetCaption("ZqD3D11StartBench");
	SetScreenMode(640, 480, 32, 60);
	if (InitializeLibrary() < 0)
	{
		state.SkipWithError("the library did not start");
		return;
	}
	double d3d11 = 0, unpack = 0, software = 0;
	bool failed = false;
	for (auto _ : state)
	{
		Clock::time_point start = Clock::now();
		if (D3D11_LoadShaderPackageBase() != 1)
			failed = true;
		unpack += Seconds(start);
		D3D11StartEnabled = 1;
		if (D3D11_Hardware_Initialize() < 0)
			failed = true;
		D3D11StartEnabled = 0;
		d3d11 += Seconds(start);
		D3D11_Hardware_Terminate();

		Screen_ReleaseSoftwareScreens();
		start = Clock::now();
		if (Screen_CreateSoftwareScreens() < 0)
			failed = true;
		software += Seconds(start);
		if (failed)
			break;
	}
	TerminateLibrary();
	if (failed)
	{
		state.SkipWithError("a start failed");
		return;
	}
	double n = (double)state.iterations();
	state.counters["d3d11_start_ms"] = d3d11 / n * 1e3;
	state.counters["software_start_ms"] = software / n * 1e3;
	state.counters["unpack_ms"] = unpack / n * 1e3;
	state.counters["unpack_share"] = unpack / d3d11;
	state.counters["d3d11_per_software"] = d3d11 / software;
}
BENCHMARK(BM_D3D11StartVsSoftwareStart)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
