// Word export benchmarks of tracked changes and house styles on a generated 300-page contract:
// a negotiation export against a base in which 1% of the paragraphs were edited, moved,
// inserted or deleted (goal: under 300 ms), the same with every paragraph changed (goal: under
// 1 s), and a clean export in a shared template's house style (goal: under 300 ms). The
// comparisons are made once, outside the timed loops.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ov_docx/export.hpp"
#include "ov_docx/import/template/template.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_redline/compare.hpp"

namespace {

using namespace ov_model;

const Document& contract() {
  static const Document d = ov_fixtures::generated(2026, 300);
  return d;
}

// Every list of blocks of a document that holds paragraphs, in document order.
void containers(std::vector<Block>& bs, std::vector<std::vector<Block>*>& out) {
  out.push_back(&bs);
  for (auto& b : bs) {
    if (auto* c = b.get_if<Clause>()) containers(c->children, out);
    else if (auto* l = b.get_if<List>())
      for (auto& it : l->items) containers(it.blocks, out);
  }
}

// The base of the current contract: every `every`-th paragraph of it changed, by turns its text
// edited, taken out (so that the contract inserted it), a paragraph added after it (so that the
// contract deleted one), and moved to the end of its list of blocks.
Document base_with(std::size_t every) {
  Document base = contract();
  IdGen ids = IdGen::seeded(404);
  std::vector<std::vector<Block>*> lists;
  containers(base.blocks, lists);
  std::size_t n = 0;
  for (auto* bs : lists) {
    std::vector<Block> moved;
    for (std::size_t i = 0; i < bs->size(); ++i) {
      auto* p = (*bs)[i].get_if<Paragraph>();
      if (!p || n++ % every != 0) continue;
      switch (every == 1 ? 0 : (n / every) % 4) {
        case 0:
          p->inlines.insert(p->inlines.begin(), Text{"Subject to the other terms, ", {}});
          break;
        case 1:
          bs->erase(bs->begin() + static_cast<std::ptrdiff_t>(i--));
          break;
        case 2:
          bs->insert(bs->begin() + static_cast<std::ptrdiff_t>(++i),
                     Block(Paragraph{ids.next_id(), "body", std::nullopt, {Text{"A paragraph the contract dropped.", {}}}}));
          break;
        default:
          moved.push_back(std::move((*bs)[i]));
          bs->erase(bs->begin() + static_cast<std::ptrdiff_t>(i--));
      }
    }
    for (auto& m : moved) bs->push_back(std::move(m));
  }
  return base;
}

std::optional<std::uint32_t> no_page(const Id&) { return std::nullopt; }

void negotiation_against(benchmark::State& state, std::size_t every, const char* label) {
  const auto& d = contract();
  const Document base = base_with(every);
  const auto changes = ov_redline::compare(base, d).changes;
  const ov_docx::PageLookup pages = no_page;
  ov_docx::NegotiationOptions o;
  o.base = &base;
  o.changes = changes;
  o.author = "Ann Example";
  o.document_id = "01JCDOC0000000000000000000";
  o.version_id = "01JCVER0000000000000000000";
  o.date = {2026, 11, 18};
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = ov_docx::negotiation(d, pages, o);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    size = out->bytes.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["changes"] = static_cast<double>(changes.size());
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(label);
}

void BM_Negotiation300PagesOnePercentChanged(benchmark::State& state) {
  negotiation_against(state, 100, "1% of the paragraphs edited, moved, inserted or deleted (goal: under 300 ms)");
}
BENCHMARK(BM_Negotiation300PagesOnePercentChanged)->Unit(benchmark::kMillisecond);

void BM_Negotiation300PagesEveryParagraphChanged(benchmark::State& state) {
  negotiation_against(state, 1, "every paragraph changed (goal: under 1 s)");
}
BENCHMARK(BM_Negotiation300PagesEveryParagraphChanged)->Unit(benchmark::kMillisecond);

void BM_Clean300PagesInAHouseStyle(benchmark::State& state) {
  const auto path = std::filesystem::path(OV_SHARED_DATA) / "dotx" / "ProjectChangeManagementPlan_TP10187013.dotx";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto t = ov_docx::import::template_::import_template(bytes, path.filename().string());
  if (!t) {
    state.SkipWithError(t.error().text().c_str());
    return;
  }
  IdGen gen = IdGen::seeded(5);
  Document d = t->document(gen);
  d.blocks = contract().blocks;
  d.signature = contract().signature;
  const ov_docx::PageLookup pages = no_page;
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = ov_docx::clean(d, pages);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    size = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel("in the house style of ProjectChangeManagementPlan_TP10187013.dotx (goal: under 300 ms)");
}
BENCHMARK(BM_Clean300PagesInAHouseStyle)->Unit(benchmark::kMillisecond);

}  // namespace
