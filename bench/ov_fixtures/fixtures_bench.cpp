// Generating a contract of about 300 pages and turning it into a document.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "ov_fixtures/fixtures.hpp"

namespace {

using namespace ov_fixtures;

// Times the steps from a spec to a document, each alone and then together, along with normalizing
// a finished document and building the hand-written sample. The 300-page runs share this one spec,
// so their times can be compared. A benchmark of a later step does the earlier ones before its
// loop, and the label is worked out after it, so neither is timed.
const Spec kBig = Spec::pages(2026, 300);

void label(benchmark::State& state, const Fixture& fx) {
  std::size_t paragraphs = 0;
  // Adds one for each paragraph in the fixture's top-level list; blocks nested inside others are
  // not looked into.
  for (const auto& b : fx.blocks) paragraphs += std::holds_alternative<Paragraph>(b);
  state.SetLabel("300 pages: " + std::to_string(kBig.articles) + " articles, " +
                 std::to_string(kBig.articles * kBig.sections) + " sections, " +
                 std::to_string(paragraphs) + " paragraphs");
}

void BM_Generate300Pages(benchmark::State& state) {
  for (auto _ : state) {
    auto fx = generate(kBig);
    benchmark::DoNotOptimize(fx);
  }
  // The fixtures made in the loop are gone by now, so one more is generated, untimed, for the
  // label to count.
  label(state, *generate(kBig));
}
BENCHMARK(BM_Generate300Pages)->Unit(benchmark::kMillisecond);

void BM_ToDocument300Pages(benchmark::State& state) {
  const auto fx = *generate(kBig);
  for (auto _ : state) {
    auto doc = import::to_document(fx);
    benchmark::DoNotOptimize(doc);
  }
  label(state, fx);
}
BENCHMARK(BM_ToDocument300Pages)->Unit(benchmark::kMillisecond);

// The round trip through the editor tree that the conversion ends with.
void BM_Normalize300Pages(benchmark::State& state) {
  const auto fx = *generate(kBig);
  // Converted before the loop, so that only normalized() is measured.
  const auto doc = *import::to_document(fx);
  for (auto _ : state) {
    auto again = doc.normalized();
    benchmark::DoNotOptimize(again);
  }
  label(state, fx);
}
BENCHMARK(BM_Normalize300Pages)->Unit(benchmark::kMillisecond);

// The goal: generate and convert a 300-page contract in under 50 ms.
void BM_Generated300PageDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = generated(kBig);
    benchmark::DoNotOptimize(doc);
  }
  label(state, *generate(kBig));
}
BENCHMARK(BM_Generated300PageDocument)->Unit(benchmark::kMillisecond);

void BM_EnglishSample(benchmark::State& state) {
  for (auto _ : state) {
    auto fx = sample::fixture();
    benchmark::DoNotOptimize(fx);
  }
  state.SetLabel("hand-written sample, 46,106 bytes of notation");
}
BENCHMARK(BM_EnglishSample)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so only one source file linked into a benchmark program may contain this line.
BENCHMARK_MAIN();
