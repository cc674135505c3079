// The one entry point of bench_ov_model: every *.cpp of this folder is linked into it, so
// the benchmark sources here define no main of their own.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
