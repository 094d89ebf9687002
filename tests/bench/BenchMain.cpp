// The benchmark executable's main function.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
