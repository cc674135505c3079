// Review analysis on a generated 300-page contract with three peers' history since a version:
// 1% of the paragraphs edited, 50 settled records, an agreed version and 20 locks. The attributed
// comparison with the forks cached, the locked document view, and its open points as PDF.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "ov_core/issues.hpp"
#include "ov_core/locks.hpp"
#include "ov_core/reopen.hpp"
#include "ov_core/session.hpp"
#include "ov_core/view.hpp"
#include "ov_core/who.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/locks.hpp"
#include "ov_store/store.hpp"

namespace {

namespace fs = std::filesystem;

// Walks the tree under the root map "doc" depth first with its own stack and returns a Text child
// of the block whose "id" attribute equals id. The children of a matching block are not pushed, so
// the search ends there, with nullopt if the block holds no Text.
std::optional<ov_crdt::Text> first_text(ov_crdt::Doc& doc, const ov_model::Id& id) {
  std::vector<ov_crdt::Map> stack{doc.root_map("doc")};
  while (!stack.empty()) {
    ov_crdt::Map m = stack.back();
    stack.pop_back();
    bool match = false;
    if (auto a = m.get("attributes"); const auto* attrs = std::get_if<ov_crdt::Map>(&a)) {
      auto v = attrs->get("id");
      const auto* s = std::get_if<ov_crdt::Value>(&v);
      match = s && s->type() == ov_crdt::Value::Type::String && s->as_string() == id.str();
    }
    auto kids = m.get("children");
    const auto* list = std::get_if<ov_crdt::List>(&kids);
    if (!list) continue;
    // Counts down so that the stack later pops the children in document order. In the matching
    // block the same direction picks the Text nearest the end of the list.
    for (std::size_t i = list->size(); i-- > 0;) {
      auto e = list->get(i);
      if (match) {
        if (const auto* t = std::get_if<ov_crdt::Text>(&e)) return *t;
      } else if (const auto* c = std::get_if<ov_crdt::Map>(&e)) {
        stack.push_back(*c);
      }
    }
    if (match) return std::nullopt;
  }
  return std::nullopt;
}

// The contract the three benchmarks share, built by the constructor in a fixed order: the agreed
// version, locks and settled records come before the version "Sent", the peers' edits after it,
// and the held changes and comments last, because they need the comparison since "Sent".
struct Review {
  fs::path dir;
  // Optional because the store is created in the constructor's body and must be closed in the
  // destructor before its folder is removed.
  std::optional<ov_store::Store> store;
  ov_store::Version sent;
  ov_model::Document current;
  // Edits really made. It can fall below the 1% aimed at, as a paragraph without a Text is
  // skipped.
  std::size_t edited = 0;
  std::size_t paragraphs = 0;

  Review() {
    dir = fs::temp_directory_path() / ("ov-review-bench-" + std::to_string(::getpid()));
    // A process id can come round again, so a folder left under the same name is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto doc = ov_fixtures::generated(7, 300);
    auto s = ov_store::Store::create(dir / "Contract.ovdoc", doc);
    if (!s) std::abort();
    store.emplace(std::move(*s));
    auto agreed = store->create_version("Agreed");
    if (!agreed) std::abort();
    auto af = store->version_frontiers(agreed->id);
    if (!af || !ov_core::reopen::agree_version(store->doc(), agreed->id, agreed->name, agreed->created_ms, *af, "Ann",
                                               1, true))
      std::abort();
    // 20 locks on top-level clauses.
    int locked = 0;
    for (const auto& b : doc.blocks) {
      if (locked == 20) break;
      if (!b.is<ov_model::Clause>()) continue;
      if (!ov_core::locks::lock(store->doc(), doc, b.id().str(), "Ann", 2)) std::abort();
      ++locked;
    }
    const auto blocks = ov_model::comments::text_blocks(doc);
    std::vector<ov_model::Id> paras;
    // Headings and empty blocks are left out; the settled records and the peers' edits draw from
    // this list.
    for (const auto& t : blocks)
      if (!t.heading && !t.text.empty()) paras.push_back(t.block);
    paragraphs = paras.size();
    // 50 settled records of an earlier round, accepted.
    auto review = store->doc().root_map("review");
    // A fixed seed picks the same paragraphs on each run. A paragraph may be picked twice, but the
    // keys run from ch-1000 to ch-1049, so there are still 50 records.
    std::mt19937 rng(5);
    for (int i = 0; i < 50; ++i) {
      const auto& id = paras[rng() % paras.size()];
      const std::string key = agreed->id + "/ch-" + std::to_string(1000 + i);
      const std::string rec = R"({"kind":"text","object":")" + std::string(id.str()) +
                              R"(","context":"x","old":"thirty days","new":"forty five days","at":)" +
                              std::to_string(1000 + i) + "}";
      if (!review.set("settled:" + key, ov_crdt::Value(rec)) || !review.set("status:" + key, ov_crdt::Value("accepted")))
        std::abort();
    }
    // Committed before "Sent" is created, so that the locks and settled records belong to that
    // version and a comparison since it finds the edits made below.
    if (!store->doc().commit() || !store->save()) std::abort();
    auto v = store->create_version("Sent");
    if (!v) std::abort();
    sent = *v;
    // Three peers edit 1% of the paragraphs.
    const std::vector<std::pair<ov_crdt::PeerId, std::string>> people = {{101, "Ann"}, {102, "Ben"}, {103, "Cat"}};
    for (const auto& [peer, name] : people)
      if (!store->register_peer(peer, name)) std::abort();
    // Whole-number division: 1,250 paragraphs give 12 edits, and fewer than 100 still give one.
    const std::size_t count = std::max<std::size_t>(1, paras.size() / 100);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [peer, name] = people[i % 3];
      // The peers take turns (Ann, Ben, Cat, Ann and so on), with a new replica for each edit. Its
      // snapshot is taken after the previous update was applied, so a peer's later replica knows
      // its earlier operations and does not use their ids again.
      ov_crdt::Doc replica(peer);
      ov_model::crdt_io::configure(replica);
      auto snap = store->snapshot();
      if (!snap || !replica.import(*snap)) std::abort();
      // Noted after the import, so that the exported update carries the edit alone and not the
      // history.
      const auto before = replica.oplog_vv();
      // Steps of 97 spread the edits over the contract: with 1,000 paragraphs the ten edits fall
      // on 0, 97, 194 and so on to 873. As count is a hundredth of the list, no paragraph is
      // edited twice.
      auto text = first_text(replica, paras[(i * 97) % paras.size()]);
      if (!text) continue;
      if (!text->insert(text->size() / 2, " (as amended)")) std::abort();
      // The size tested includes the 13 characters just inserted, so a text needs at least 8 of
      // its own to lose some here.
      if (text->size() > 20 && !text->remove(3, 4)) std::abort();
      if (!replica.commit(ov_crdt::CommitOptions{1'800'000'000 + static_cast<std::int64_t>(i), ""})) std::abort();
      auto update = replica.export_updates(before);
      if (!update || !store->apply(*update)) std::abort();
      ++edited;
    }
    auto d = store->document();
    if (!d) std::abort();
    current = std::move(*d);
    // Ten of the changes held back, and two comments for the other side.
    ov_core::forks::Forks once;
    auto c = ov_core::session::who_in(*store, sent.id, std::nullopt, {}, &current, once);
    if (!c) std::abort();
    for (std::size_t i = 0; i < c->changes.size() && i < 10; ++i) {
      if (!review.set("status:" + sent.id + "/" + c->changes[i].change.id, ov_crdt::Value("held"))) std::abort();
    }
    for (int i = 0; i < 2; ++i) {
      // Takes text blocks 10 and 50, so the contract must have at least 51. The anchor runs from 0
      // to the length of the quote, which is cut at 12, so that quote and range agree.
      const auto& t = blocks[10 + i * 40];
      auto quote = t.text.substr(0, std::min<std::size_t>(t.text.size(), 12));
      ov_model::comments::Anchor anchor{{t.block, t.heading, 0}, {t.block, t.heading, quote.size()}, quote};
      // Seeds 40 and 41 give the two threads different ids, the same on each run.
      ov_model::IdGen ids = ov_model::IdGen::seeded(40 + i);
      if (!ov_model::comments::add_thread(store->doc(), ids.next_id(), ov_model::comments::ThreadKind::comment, anchor,
                                          {"m", std::nullopt, "Ann", 1, "Please check."}))
        std::abort();
    }
    if (!store->doc().commit() || !store->save()) std::abort();
  }
  ~Review() {
    // The store is closed before its folder is deleted under it; a failed removal is ignored.
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Review& review() {
  static Review r;
  return r;
}

// The cache outlives the loop, so the first pass fills it with forks and the later ones reuse
// them. The setup's comparison used a cache of its own and warms nothing here.
void BM_WhoInForksCached(benchmark::State& state) {
  auto& r = review();
  ov_core::forks::Forks cache;
  std::size_t changes = 0, named = 0;
  for (auto _ : state) {
    auto c = ov_core::session::who_in(*r.store, r.sent.id, std::nullopt, {}, &r.current, cache);
    if (!c) state.SkipWithError(c.error().text().c_str());
    changes = c->changes.size();
    named = 0;
    // Counts the changes with at least one name attached, to be read beside the number of changes.
    for (const auto& a : c->changes) named += !a.by.empty();
    benchmark::DoNotOptimize(c);
  }
  state.counters["paragraphs_edited"] = static_cast<double>(r.edited);
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["named"] = static_cast<double>(named);
}
BENCHMARK(BM_WhoInForksCached)->Unit(benchmark::kMillisecond);

void BM_ViewLocked(benchmark::State& state) {
  auto& r = review();
  // Read ahead of the loop, so that the time covers building the view and not reading the locks.
  const auto held = ov_model::locks::read_locks(r.store->doc());
  for (auto _ : state) {
    auto v = ov_core::view::view_locked(r.current, held);
    benchmark::DoNotOptimize(v);
  }
  state.counters["locks"] = static_cast<double>(held.size());
}
BENCHMARK(BM_ViewLocked)->Unit(benchmark::kMillisecond);

// The open points are gathered once, untimed. A pass covers building their document and turning it
// into a PDF.
void BM_OpenPointsPdf(benchmark::State& state) {
  auto& r = review();
  auto points = ov_core::session::open_points_in(*r.store, r.sent.id);
  if (!points) {
    state.SkipWithError(points.error().text().c_str());
    return;
  }
  ov_layout::Engine engine;
  std::size_t size = 0;
  for (auto _ : state) {
    // Seeded anew in each pass, so that the passes build a document with the same ids and do the
    // same work.
    ov_model::IdGen ids = ov_model::IdGen::seeded(9);
    const auto d = ov_core::issues::open_points_document(points->first, {"Contract", r.sent.name, "1 May 2027"},
                                                         r.current, ids);
    auto pdf = ov_core::issues::open_points_file(engine, d, false);
    if (!pdf) state.SkipWithError(pdf.error().c_str());
    size = pdf->size();
  }
  state.counters["points"] = static_cast<double>(points->first.size());
  state.counters["pdf_kb"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_OpenPointsPdf)->Unit(benchmark::kMillisecond);

}  // namespace
