// Numbering and Markdown rendering of a generated contract of about 300 pages.
#include <benchmark/benchmark.h>

#include <string>

#include "ov_fixtures/fixtures.hpp"
#include "ov_model/markdown.hpp"
#include "ov_model/numbering.hpp"

namespace {

// Times numbering and Markdown rendering over one shared generated document. The document is built
// on the first call of `big()`, which each benchmark makes before its timed loop, so generating it
// is not measured. Once the loop ends, `describe` numbers and renders the document again, untimed,
// to put its size in the label.
const ov_model::Document& big() {
  static const ov_model::Document doc = ov_fixtures::generated(2026, 300);
  return doc;
}

std::size_t xrefs_in(const std::vector<ov_model::Inline>& in) {
  std::size_t n = 0;
  for (const auto& i : in) n += i.is<ov_model::Xref>();
  return n;
}

// Walks the block tree by recursion: a clause adds its heading and its children, while list items
// and table cells hold blocks that come back through this overload. Other block kinds add nothing.
std::size_t xrefs_in(const std::vector<ov_model::Block>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) n += xrefs_in(p->inlines);
    if (const auto* c = b.get_if<ov_model::Clause>()) n += xrefs_in(c->heading) + xrefs_in(c->children);
    if (const auto* l = b.get_if<ov_model::List>())
      for (const auto& item : l->items) n += xrefs_in(item.blocks);
    if (const auto* t = b.get_if<ov_model::Table>())
      for (const auto& r : t->rows)
        for (const auto& c : r.cells) n += xrefs_in(c.blocks);
  }
  return n;
}

// Call it after the timed loop, since it repeats the work being measured.
void describe(benchmark::State& state) {
  const auto n = big().numbers();
  std::size_t clauses = 0, footnotes = 0;
  for (const auto& [id, t] : n.targets) {
    clauses += t.is<ov_model::Target::Clause>();
    footnotes += t.is<ov_model::Target::Footnote>();
  }
  const std::string md = ov_model::markdown::markdown(big(), nullptr);
  state.SetLabel("300 pages: " + std::to_string(clauses) + " clauses, " + std::to_string(xrefs_in(big().blocks)) +
                 " cross-references, " + std::to_string(footnotes) + " footnotes, " +
                 std::to_string(md.size()) + " bytes of Markdown");
}

// The goal: well under 100 ms.
void BM_Numbers300Pages(benchmark::State& state) {
  const auto& doc = big();
  for (auto _ : state) {
    auto n = doc.numbers();
    benchmark::DoNotOptimize(n);
  }
  describe(state);
}
BENCHMARK(BM_Numbers300Pages)->Unit(benchmark::kMillisecond);

// The goal: well under 100 ms, numbering included.
void BM_Markdown300Pages(benchmark::State& state) {
  const auto& doc = big();
  // Answers page 1 for every id, so the timing covers rendering with page numbers but hardly any
  // lookup cost.
  const ov_model::markdown::PageLookup pages = [](const ov_model::Id&) { return std::optional<std::uint32_t>(1); };
  for (auto _ : state) {
    auto md = ov_model::markdown::markdown(doc, pages);
    benchmark::DoNotOptimize(md);
  }
  describe(state);
}
BENCHMARK(BM_Markdown300Pages)->Unit(benchmark::kMillisecond);

}  // namespace
