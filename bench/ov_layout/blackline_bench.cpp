// The blackline PDF of two versions of the generated 300-page contract with 1% of its paragraphs
// edited, moved, inserted or deleted: comparison, generation, layout and PDF with a fresh engine
// (goal under 2 s); and a house-style 100-page contract beside the plain one (goal: within 10%).

#include <benchmark/benchmark.h>

#include <string>

#include "edits.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/engine.hpp"
#include "ov_redline/compare.hpp"

namespace {

const ov_model::Document& big() {
  static const ov_model::Document d = ov_fixtures::generated(2026, 300);
  return d;
}

void BM_Blackline300PagesOnePercent(benchmark::State& state) {
  const auto& before = big();
  auto after = before;
  auto counting = before;
  const std::size_t n = ov_redline::edits::change_all(counting);
  const auto edit = ov_redline::edits::apply(after, 42, n / 100);
  std::size_t pages = 0, bytes = 0, changes = 0;
  for (auto _ : state) {
    auto c = ov_redline::compare(before, after);
    changes = c.changes.size();
    ov_layout::Options o;
    o.blackline = ov_layout::BlacklineOptions{"Version 1", "Version 2", std::move(c.changes), {}};
    ov_layout::Engine engine;
    auto laid = engine.layout(after, o);
    if (!laid) {
      state.SkipWithError(laid.error().text().c_str());
      return;
    }
    auto pdf = laid->pdf({});
    pages = laid->page_count();
    bytes = pdf ? pdf->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::to_string(edit.edits) + " edits, " + std::to_string(changes) + " changes, " +
                 std::to_string(pages) + " pages, " + std::to_string(bytes) + " PDF bytes");
}
BENCHMARK(BM_Blackline300PagesOnePercent)->Unit(benchmark::kMillisecond)->Iterations(3);

// A house style of the shapes a Word template gives: one template style, three clause levels.
ov_model::house::House house() {
  ov_model::house::House h;
  h.source = "Benchmark house";
  h.setup = {11906, 16838, 1440, 1440, 1440, 1440, 708, 708, 0};
  h.styles.push_back(ov_model::house::WordStyle{"Normal", "Normal", "paragraph", {}, {}, {}, true, false, "", "", "", ""});
  for (unsigned i = 0; i < 3; ++i) {
    auto lv = ov_model::house::Level::plain(i + 1);
    lv.left_tw = std::int32_t(720 * (i + 1));
    lv.hang_tw = 720;
    h.clauses.push_back(lv);
  }
  h.default_rpr = "<w:kern w:val=\"28\"/>";
  return h;
}

void contract_to_pdf(benchmark::State& state, bool in_house) {
  ov_model::Document d = ov_fixtures::generated(7, 100);
  if (in_house) d.house = house();
  std::size_t pages = 0;
  for (auto _ : state) {
    ov_layout::Engine engine;
    auto laid = engine.layout(d, {});
    if (!laid) {
      state.SkipWithError(laid.error().text().c_str());
      return;
    }
    auto pdf = laid->pdf({});
    pages = laid->page_count();
    benchmark::DoNotOptimize(pdf->size());
  }
  state.SetLabel(std::to_string(pages) + " pages");
}
void BM_Plain100PagesToPdf(benchmark::State& state) { contract_to_pdf(state, false); }
void BM_House100PagesToPdf(benchmark::State& state) { contract_to_pdf(state, true); }
BENCHMARK(BM_Plain100PagesToPdf)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_House100PagesToPdf)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
