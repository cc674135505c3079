// Document store benchmarks on a 300-page contract: opening it with a long history, one save
// of a small edit, and recording a named version.
// Goals: open < 150 ms, save < 5 ms, version < 50 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include <ov_crdt/crdt.hpp>

#include "large_contract.hpp"
#include "ov_store/store.hpp"

namespace {

using ov_store::Access;
using ov_store::Store;
using namespace ov_store::bench;

// The contract (about 900 KB of text), 3,000 saves of history, the last 299 after the newest
// snapshot: the most an open ever replays after a save.
void BM_OpenLargeDocument(benchmark::State& state) {
  Fixture f;
  {
    auto s = Store::create(f.file, large_document(kParagraphs));
    if (!s) std::abort();
    state.counters["saves"] = build_history(*s);
    state.counters["ops_since_snapshot"] = s->ops_since_snapshot();
  }
  state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(f.file)) / 1024;
  for (auto _ : state) {
    auto s = Store::open(f.file);
    if (!s) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_OpenLargeDocument)->Unit(benchmark::kMillisecond);

void BM_SaveSmallEdit(benchmark::State& state) {
  Fixture f;
  auto s = Store::create(f.file, large_document(kParagraphs));
  if (!s) std::abort();
  int i = 0;
  for (auto _ : state) {
    small_edit(s->doc(), i++);
    auto r = s->save();
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_SaveSmallEdit)->Unit(benchmark::kMillisecond);

void BM_CreateVersion(benchmark::State& state) {
  Fixture f;
  auto s = Store::create(f.file, large_document(kParagraphs));
  if (!s) std::abort();
  int i = 0;
  for (auto _ : state) {
    small_edit(s->doc(), i++);
    auto v = s->create_version(text_of("Draft ", i));
    if (!v) state.SkipWithError(v.error().text().c_str());
  }
}
BENCHMARK(BM_CreateVersion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
