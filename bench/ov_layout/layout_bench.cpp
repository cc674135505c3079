// The generated 100-page contract from Document to PDF bytes, and a second layout after a
// one-word edit on a warm engine.

#include <benchmark/benchmark.h>

#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/engine.hpp"

namespace {

const ov_model::Document& contract() {
  static const ov_model::Document d = ov_fixtures::generated(7, 100);
  return d;
}

// Changes one word of the first text run found in the body.
bool edit_one_word(std::vector<ov_model::Block>& blocks, int n) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<ov_model::Paragraph>()) {
      for (auto& in : p->inlines) {
        if (auto* t = in.get_if<ov_model::Text>(); t && !t->text.empty()) {
          t->text += n % 2 ? " word" : " term";
          return true;
        }
      }
    } else if (auto* c = b.get_if<ov_model::Clause>()) {
      if (edit_one_word(c->children, n)) return true;
    }
  }
  return false;
}

void BM_ContractToPdf(benchmark::State& state) {
  for (auto _ : state) {
    ov_layout::Engine engine;
    auto pages = engine.layout(contract(), {});
    auto pdf = pages->pdf({});
    benchmark::DoNotOptimize(pdf->size());
  }
}
BENCHMARK(BM_ContractToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RelayoutAfterOneWordEdit(benchmark::State& state) {
  ov_layout::Engine engine;
  ov_model::Document d = contract();
  (void)engine.layout(d, {});
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    edit_one_word(d.blocks, ++n);
    state.ResumeTiming();
    auto pages = engine.layout(d, {});
    benchmark::DoNotOptimize(pages->page_count());
  }
}
BENCHMARK(BM_RelayoutAfterOneWordEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
