// The one entry point of dibio_bench, whose benchmarks come from every bench/*.cpp.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
