// A generated contract of about 300 pages in its CRDT document: bringing it up to date after
// a one-word edit, and reading it back. Goals: update < 20 ms, read < 20 ms.
// The phases beside them show where the time goes: the conversions between the document and
// its editor tree, the reading of the tree, and the CRDT library's own share of a read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>

#include "ov_fixtures/fixtures.hpp"
#include "ov_model/crdt_io.hpp"

namespace {

using namespace ov_model;

Document big() { return ov_fixtures::generated(2026, 300); }

// The document with the first word of its first paragraph text replaced.
Document one_word_edit(Document d) {
  for (auto& b : d.blocks) {
    auto* p = b.get_if<Paragraph>();
    if (!p) continue;
    for (auto& in : p->inlines) {
      auto* t = std::get_if<model::Text>(&in.value);
      if (!t) continue;
      auto space = t->text.find(' ');
      if (space == std::string::npos || space == 0) continue;
      t->text = "Zebra" + t->text.substr(space);
      return d;
    }
  }
  std::fprintf(stderr, "no paragraph text to edit\n");
  std::abort();
}

ov_crdt::Doc written(const Document& d) {
  ov_crdt::Doc doc(1);
  if (auto r = crdt_io::write_document(doc, d); !r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    std::abort();
  }
  return doc;
}

using UpdateFn = crdt_io::Result<void> (*)(ov_crdt::Doc&, const Document&);
using ReadFn = crdt_io::Result<Document> (*)(ov_crdt::Doc&);

void update_one_word(benchmark::State& state, UpdateFn update) {
  const Document original = big();
  const Document edited = one_word_edit(original);
  ov_crdt::Doc doc = written(original);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    auto r = update(doc, flip ? edited : original);
    if (!r) state.SkipWithError(r.error().text().c_str());
    state.PauseTiming();
    (void)doc.commit();
    state.ResumeTiming();
  }
  auto back = crdt_io::read_document(doc);
  if (!back || back->blocks != (flip ? edited : original).blocks) state.SkipWithError("update does not read back");
  state.SetLabel(std::to_string(original.blocks.size()) + " blocks");
}

void BM_UpdateOneWord300Pages(benchmark::State& state) { update_one_word(state, crdt_io::update_document); }
BENCHMARK(BM_UpdateOneWord300Pages)->Unit(benchmark::kMillisecond);
// The same through the editor tree, the reference road.
void BM_UpdateOneWordViaTree300Pages(benchmark::State& state) {
  update_one_word(state, crdt_io::update_document_via_tree);
}
BENCHMARK(BM_UpdateOneWordViaTree300Pages)->Unit(benchmark::kMillisecond);

// The read is timed; freeing what it read is not, and is shown beside it as the counter
// free_ms (its mean per iteration) and as BM_FreeDocument300Pages.
void read_all(benchmark::State& state, ReadFn read) {
  const Document original = big();
  ov_crdt::Doc doc = written(original);
  double free_ms = 0;
  for (auto _ : state) {
    auto d = read(doc);
    if (!d) state.SkipWithError(d.error().text().c_str());
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    d = std::unexpected(crdt_io::CrdtIoError::layout("freed"));
    free_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
  }
  state.counters["free_ms"] = benchmark::Counter(free_ms, benchmark::Counter::kAvgIterations);
  auto d = crdt_io::read_document(doc);
  if (!d || d->blocks != original.blocks) state.SkipWithError("read differs from what was written");
}

void BM_ReadDocument300Pages(benchmark::State& state) { read_all(state, crdt_io::read_document); }
BENCHMARK(BM_ReadDocument300Pages)->Unit(benchmark::kMillisecond);
void BM_ReadDocumentViaTree300Pages(benchmark::State& state) { read_all(state, crdt_io::read_document_via_tree); }
BENCHMARK(BM_ReadDocumentViaTree300Pages)->Unit(benchmark::kMillisecond);

// Freeing a document as read_document gives it (the read itself untimed).
void BM_FreeDocument300Pages(benchmark::State& state) {
  const Document original = big();
  ov_crdt::Doc doc = written(original);
  for (auto _ : state) {
    state.PauseTiming();
    auto d = crdt_io::read_document(doc);
    if (!d) state.SkipWithError(d.error().text().c_str());
    state.ResumeTiming();
    d = std::unexpected(crdt_io::CrdtIoError::layout("freed"));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FreeDocument300Pages)->Unit(benchmark::kMillisecond);

// The steps of reading and updating on their own: the model's conversions to and from the
// editor tree, and the walk of the CRDT document into an editor tree.
void BM_ToPm300Pages(benchmark::State& state) {
  const Document original = big();
  for (auto _ : state) {
    auto tree = original.to_pm();
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ToPm300Pages)->Unit(benchmark::kMillisecond);

void BM_FromPm300Pages(benchmark::State& state) {
  const Document original = big();
  const auto tree = original.to_pm();
  for (auto _ : state) {
    auto d = Document::from_pm(*tree, "en");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FromPm300Pages)->Unit(benchmark::kMillisecond);

void BM_ReadPm300Pages(benchmark::State& state) {
  const Document original = big();
  ov_crdt::Doc doc = written(original);
  for (auto _ : state) {
    auto tree = crdt_io::read_pm(doc);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ReadPm300Pages)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The CRDT library's share of reading: the calls a reader of the whole "doc" tree makes
// (node name, attributes, children, every rich text's delta) and nothing else.
std::size_t walk(const ov_crdt::Map& m) {
  std::size_t n = 1;
  auto name = m.get("nodeName");
  auto attrs = m.get("attributes");
  if (auto* am = std::get_if<ov_crdt::Map>(&attrs)) n += am->deep_value().as_map().size();
  auto ch = m.get("children");
  if (auto* l = std::get_if<ov_crdt::List>(&ch)) {
    const std::size_t k = l->size();
    for (std::size_t i = 0; i < k; ++i) {
      auto e = l->get(i);
      if (auto* cm = std::get_if<ov_crdt::Map>(&e)) n += walk(*cm);
      else if (auto* t = std::get_if<ov_crdt::Text>(&e)) n += t->delta().size();
    }
  }
  return n;
}

void BM_CrdtWalk300Pages(benchmark::State& state) {
  const Document original = big();
  ov_crdt::Doc doc = written(original);
  for (auto _ : state) benchmark::DoNotOptimize(walk(doc.root_map("doc")));
}
BENCHMARK(BM_CrdtWalk300Pages)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The same walk as one whole-tree read of "doc", the read that read_document and
// update_document start from.
void BM_CrdtTree300Pages(benchmark::State& state) {
  const Document original = big();
  ov_crdt::Doc doc = written(original);
  for (auto _ : state) {
    auto tree = doc.root_map("doc").tree();
    benchmark::DoNotOptimize(tree);
    state.counters["nodes"] = static_cast<double>(tree.nodes.size());
    state.counters["entries"] = static_cast<double>(tree.entries.size());
    state.counters["items"] = static_cast<double>(tree.items.size());
    state.counters["runs"] = static_cast<double>(tree.runs.size());
    state.counters["bytes"] = static_cast<double>(tree.bytes.size());
  }
}
BENCHMARK(BM_CrdtTree300Pages)->Unit(benchmark::kMillisecond);

}  // namespace
