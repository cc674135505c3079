// Linting a generated contract of about 300 pages (goal: under 100 ms a run).
#include <benchmark/benchmark.h>

#include "ov_fixtures/fixtures.hpp"
#include "ov_lint/lint.hpp"

namespace {

// Times the linter on a generated contract in English and in German, on the English one with a
// list of missing fonts, and on the hand-written sample. Both contracts are built on the first
// call, whichever language it asks for, which happens before a timed loop, and later runs reuse
// them.
const ov_model::Document& big(bool german) {
  static const ov_model::Document en = ov_fixtures::generated(2026, 300);
  static const ov_model::Document de = ov_fixtures::generated(2026, 300, true);
  return german ? de : en;
}

void label(benchmark::State& state, const ov_lint::Lint& l) {
  state.SetLabel("300 pages: " + std::to_string(l.terms.size()) + " terms, " + std::to_string(l.issues.size()) +
                 " issues");
}

void BM_Lint300Pages(benchmark::State& state) {
  const auto& doc = big(state.range(0) != 0);
  // Kept outside the loop so the label can count the last run's terms and issues; replacing the
  // previous result is part of the timed work.
  ov_lint::Lint last;
  for (auto _ : state) {
    last = ov_lint::lint(doc);
    benchmark::DoNotOptimize(last);
  }
  label(state, last);
}
// Registers two runs, 0 for the English contract and 1 for the German one.
BENCHMARK(BM_Lint300Pages)->Arg(0)->Arg(1)->ArgName("german")->Unit(benchmark::kMillisecond);

// With two missing families, so the font check walks the editor tree.
void BM_LintWithFonts300Pages(benchmark::State& state) {
  const auto& doc = big(false);
  const std::vector<std::string> missing = {"Garamond", "Futura"};
  ov_lint::Lint last;
  for (auto _ : state) {
    last = ov_lint::lint_with_fonts(doc, missing);
    benchmark::DoNotOptimize(last);
  }
  label(state, last);
}
BENCHMARK(BM_LintWithFonts300Pages)->Unit(benchmark::kMillisecond);

void BM_LintEnglishSample(benchmark::State& state) {
  const auto doc = ov_fixtures::english_sample();
  for (auto _ : state) {
    auto l = ov_lint::lint(doc);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_LintEnglishSample)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
