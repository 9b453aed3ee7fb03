// What Google Benchmark itself adds to the figures that it times: the store's read and write
// beside Wine, the process scan and pgrep (the other benchmarks time each call with their own
// clock, and the library's code runs outside what they time). The distribution builds the library
// optimised but without NDEBUG, its own checks kept, and the library then warns at every run that
// timings may be affected; these two measure by how much.
//   BM_LibraryBatchCost: one batch of one empty iteration, what the library adds to every batch
//   (its timer started and stopped, the process's processor time read, its checks), which a batch
//   spreads over its iterations.
//   BM_LibraryIterationCost: the loop of empty iterations, what the library adds to each one.
#include <benchmark/benchmark.h>

namespace {

void BM_LibraryBatchCost(benchmark::State& state) {
    for (auto _ : state) benchmark::ClobberMemory();
}

// The body only keeps the compiler from folding the loop away, as any real body does.
void BM_LibraryIterationCost(benchmark::State& state) {
    for (auto _ : state) benchmark::ClobberMemory();
}

}  // namespace

BENCHMARK(BM_LibraryBatchCost)->Iterations(1);
BENCHMARK(BM_LibraryIterationCost);
