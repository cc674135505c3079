// Word export benchmarks: a generated 300-page contract exported clean, and for negotiation with
// block-id bookmarks and 50 comment threads (goal: each under 300 ms).

#include <benchmark/benchmark.h>

#include <algorithm>

#include "ov_docx/export.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/comments.hpp"

namespace {

using namespace ov_model;

// Times the Word export of one generated contract, first clean and then as a negotiation export
// with comment threads. Both benchmarks share the contract through a function-local static, built
// on first use before a timed loop starts and reused after that. The threads are anchored in that
// same document, so their block ids exist in what is exported. Each loop keeps one figure from its
// last successful export and reports it as a counter.
const Document& contract() {
  static const Document d = ov_fixtures::generated(2026, 300);
  return d;
}

// Fifty open comment threads of two messages each, spread evenly over the text blocks.
const std::vector<comments::Thread>& threads() {
  static const std::vector<comments::Thread> out = [] {
    std::vector<comments::Thread> ts;
    const auto blocks = comments::text_blocks(contract());
    IdGen ids = IdGen::seeded(99);
    std::vector<const comments::TextBlock*> usable;
    // The anchors below span UTF-16 offsets 2 to 12, so a block needs at least 12 units for
    // slice16 to have that range to cut.
    for (const auto& b : blocks)
      if (!b.in_footnote && comments::utf16_length(b.text) >= 12) usable.push_back(&b);
    for (std::size_t k = 0; k < 50 && !usable.empty(); ++k) {
      // Scales k to the list so the picks cover its whole length: with 200 usable blocks, k = 1
      // takes index 4 and k = 49 takes 196. With fewer than 50, blocks repeat, and the index still
      // stays below the size.
      const auto& b = *usable[k * usable.size() / 50];
      comments::Thread t{.id = ids.next_id()};
      t.kind = comments::ThreadKind::comment;
      t.anchor = comments::Anchor{{b.block, b.heading, 2}, {b.block, b.heading, 12}, *b.slice16(2, 12)};
      // The k milliseconds give each opening message its own time; the reply's fixed time, 100,000
      // ms after the first of them, is later than all fifty.
      t.messages.push_back({"a", std::nullopt, "Ann Example", 1'763'424'000'000 + static_cast<std::int64_t>(k), "Why?"});
      t.messages.push_back({"b", std::nullopt, "Ben Example", 1'763'424'100'000, "Because."});
      ts.push_back(std::move(t));
    }
    return ts;
  }();
  return out;
}

std::optional<std::uint32_t> no_page(const Id&) { return std::nullopt; }

void BM_ExportClean300Pages(benchmark::State& state) {
  const auto& d = contract();
  const ov_docx::PageLookup pages = no_page;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = ov_docx::clean(d, pages);
    // SkipWithError does not leave the loop body, so the size is read only in the else branch.
    if (!bytes) state.SkipWithError(bytes.error().text().c_str());
    else size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ExportClean300Pages)->Unit(benchmark::kMillisecond);

void BM_ExportNegotiation300Pages50Threads(benchmark::State& state) {
  const auto& d = contract();
  const ov_docx::PageLookup pages = no_page;
  ov_docx::NegotiationOptions o;
  // The base is the exported contract itself and no changes are set, so this run measures threads
  // and bookmarks, not tracked changes.
  o.base = &d;
  o.author = "Ann Example";
  o.document_id = "01JCDOC0000000000000000000";
  o.version_id = "01JCVER0000000000000000000";
  o.threads = threads();
  o.date = {2026, 11, 18};
  std::uint32_t sent = 0;
  for (auto _ : state) {
    auto out = ov_docx::negotiation(d, pages, o);
    if (!out) state.SkipWithError(out.error().text().c_str());
    else sent = out->report.sent;
    benchmark::DoNotOptimize(out);
  }
  state.counters["threads_sent"] = sent;
}
BENCHMARK(BM_ExportNegotiation300Pages50Threads)->Unit(benchmark::kMillisecond);

}  // namespace
