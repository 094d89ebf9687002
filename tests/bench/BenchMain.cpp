// The benchmark executable's main function. The benchmarks that start
// Direct3D 11 with the game run last, after those that time the shader
// packages' first decoding in the process.

#include <benchmark/benchmark.h>

#include "ZqTestExit.h"

void TessoloBench_RegisterRendererBenchmarks(void);

static int RunBenchmarks(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	TessoloBench_RegisterRendererBenchmarks();
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}

int main(int argc, char **argv)
{
	return ZqTestExit(RunBenchmarks(argc, argv));
}
