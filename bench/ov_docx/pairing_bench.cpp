// Pairing by text: a generated contract of about 300 pages written by the clean Word export (so
// without the program's bookmarks: the whole document is one gap) and read back with every
// twentieth paragraph reworded, paired with the contract itself. Goal: under 1 s.

#include <benchmark/benchmark.h>

#include <string>

#include "ov_docx/export.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_docx/returned/pairing.hpp"
#include "ov_fixtures/fixtures.hpp"

namespace {

using namespace ov_model;

void reword(std::vector<Block>& blocks, std::size_t& n) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<Paragraph>()) {
      if (++n % 20 == 0 && !p->inlines.empty())
        if (auto* t = p->inlines.front().get_if<Text>()) t->text = "Reworded: " + t->text;
    } else if (auto* c = b.get_if<Clause>()) {
      reword(c->children, n);
    } else if (auto* l = b.get_if<List>()) {
      for (auto& item : l->items) reword(item.blocks, n);
    }
  }
}

struct Pair {
  Document target;
  ov_docx::import::Imported read;
};

const Pair& pair() {
  static const Pair p = [] {
    Pair out;
    out.target = ov_fixtures::generated(2026, 300);
    Document edited = out.target;
    std::size_t n = 0;
    reword(edited.blocks, n);
    auto bytes = ov_docx::clean(edited, [](const Id&) { return std::optional<std::uint32_t>(); });
    if (!bytes) std::abort();
    auto gen = IdGen::seeded(3);
    auto read = ov_docx::import::import(*bytes, gen);
    if (!read) std::abort();
    out.read = std::move(*read);
    return out;
  }();
  return p;
}

void BM_RekeyByText300Pages(benchmark::State& state) {
  const Pair& p = pair();
  const auto target = ov_docx::returned::Ix::of(p.target.blocks);
  ov_docx::returned::Pairing result;
  for (auto _ : state) {
    result = ov_docx::returned::rekey(p.read.document.blocks, p.read.carried, target, {}, true);
    benchmark::DoNotOptimize(result);
  }
  state.counters["text_units"] = static_cast<double>(target.text_units.size());
  state.counters["carried"] = static_cast<double>(result.by_carrier);
  state.counters["by_text"] = static_cast<double>(result.by_text);
  state.counters["paired"] = static_cast<double>(result.to.size());
  state.SetLabel("generated 300-page contract read back without bookmarks, 1 in 20 paragraphs reworded (goal: under 1 s)");
}
BENCHMARK(BM_RekeyByText300Pages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
