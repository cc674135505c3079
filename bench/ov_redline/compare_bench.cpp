// Comparing two versions of a generated contract of about 300 pages: with 1% of its
// paragraphs edited, moved, inserted or deleted (goal under 100 ms), and with every
// paragraph changed (bounded; goal under 2 s).
#include <benchmark/benchmark.h>

#include <string>

#include "edits.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_redline/compare.hpp"

namespace {

using namespace ov_redline;

// Times `compare` on a shared generated document against a lightly edited copy, a fully changed
// copy and itself. Edits are made on copies before the timed loop, so `big()` stays unchanged for
// the next benchmark and only the comparison is measured.
const ov_model::Document& big() {
  static const ov_model::Document d = ov_fixtures::generated(2026, 300);
  return d;
}

// Takes the document by value on purpose: `change_all` alters what it is given, and only its count
// is wanted here.
std::size_t paragraphs(ov_model::Document d) { return edits::change_all(d); }

void BM_Compare300PagesOnePercent(benchmark::State& state) {
  const auto& before = big();
  auto after = before;
  const std::size_t n = paragraphs(before);
  // Integer division rounds down: 1,250 paragraphs ask for 12 edits, and fewer than 100 ask for
  // none. The label reports `edit.edits`, the figure `apply` returns.
  const auto edit = edits::apply(after, 42, n / 100);
  std::size_t changes = 0;
  for (auto _ : state) {
    auto c = compare(before, after);
    changes = c.changes.size();
    benchmark::DoNotOptimize(c);
  }
  state.SetLabel("300 pages, " + std::to_string(n) + " clause paragraphs, " + std::to_string(edit.edits) +
                 " edits, " + std::to_string(changes) + " changes");
}
BENCHMARK(BM_Compare300PagesOnePercent)->Unit(benchmark::kMillisecond);

void BM_Compare300PagesEveryParagraph(benchmark::State& state) {
  const auto& before = big();
  auto after = before;
  const std::size_t n = edits::change_all(after);
  std::size_t changes = 0;
  for (auto _ : state) {
    auto c = compare(before, after);
    changes = c.changes.size();
    benchmark::DoNotOptimize(c);
  }
  state.SetLabel("300 pages, " + std::to_string(n) + " paragraphs changed, " + std::to_string(changes) +
                 " changes");
}
BENCHMARK(BM_Compare300PagesEveryParagraph)->Unit(benchmark::kMillisecond);

// Passes the same object as both sides, giving the cost of a comparison that has no differences to
// find.
void BM_Compare300PagesItself(benchmark::State& state) {
  const auto& d = big();
  for (auto _ : state) {
    auto c = compare(d, d);
    benchmark::DoNotOptimize(c);
  }
  state.SetLabel("300 pages, no change");
}
BENCHMARK(BM_Compare300PagesItself)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
