// Loading full snapshots into an empty document from their state section: broken state sections
// are refused and leave the document as it was, events match an import of the same changes, and
// no single-byte change of a small snapshot gets past the checks into a broken document.
#include <functional>

#include "../helpers.hpp"
#include "base/base.hpp"
#include "doc_impl.hpp"
#include "state/bulk_build.hpp"

namespace ov_crdt {
namespace {

using State = std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>;

// Two texts (one edited concurrently by two peers, with tombstones and marks), a list with values,
// maps and a removed element, and an empty text.
Doc make_fixture() {
  Doc a(1), b(2);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  (void)t.insert(0, "hello world");
  (void)t.mark(0, 5, "strong", Value(true));
  a.commit();
  testing::sync(a, b);
  (void)testing::text_at(b).insert(5, ", there");
  (void)t.insert(11, "!!");
  (void)t.remove(1, 2);
  a.commit();
  b.commit();
  testing::sync(b, a);
  auto l = *a.root_map("doc").insert_list("items");
  (void)l.insert_value(0, Value("v"));
  (void)l.insert_map(1);
  (void)l.insert_value(2, Value(2.5));
  (void)l.remove(0, 1);
  auto second = *l.insert_text(2);
  (void)second.insert(0, "x\xF0\x9F\x98\x80y");
  (void)l.insert_text(3);
  a.commit();
  return a;
}

std::string doc_json(Doc& d) { return d.root_map("doc").deep_value().to_json(); }

Bytes reseal_snapshot(const detail::DecodedBody& body, const State& state) {
  return base::seal(base::kSnapshot, detail::encode_update_body(body.changes, &state), false);
}

std::size_t entry_with_runs(const State& s, std::size_t n) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i].second.size() >= n) return i;
  return s.size();
}

TEST(SnapshotState, BrokenStateSectionsAreRefusedAndLeaveTheDocumentUnchanged) {
  Doc a = make_fixture();
  auto snap = *a.export_snapshot();
  auto opened = *base::open(snap);
  auto body = *detail::decode_update_body(opened.body, true);
  ASSERT_GE(body.state.size(), 3u);
  const std::size_t multi = entry_with_runs(body.state, 2);
  ASSERT_LT(multi, body.state.size());
  const std::size_t other = multi == 0 ? 1 : 0;
  // a mark's atom of peer 1, which lies between two of that peer's text inserts
  Counter mark_ctr = -1;
  for (auto& ch : body.changes)
    for (auto& op : ch.ops)
      if (ch.peer == 1 && op.code == detail::kMark && mark_ctr < 0) mark_ctr = op.ctr;
  ASSERT_GE(mark_ctr, 1);
  struct Case {
    const char* name;
    std::function<void(State&)> mutate;
    bool refused;
  };
  const Case cases[] = {
      {"unchanged", [](State&) {}, false},
      {"a run missing an atom", [&](State& s) { s[multi].second.back().second -= 1; }, true},
      {"a run missing its only atom's container entry", [&](State& s) { s.erase(s.begin() + static_cast<std::ptrdiff_t>(other)); }, true},
      {"a duplicated atom", [&](State& s) { s[multi].second.push_back({s[multi].second[0].first, 1}); }, true},
      {"an atom of another container",
       [&](State& s) {
         auto& from = s[other].second[0];
         s[multi].second.push_back({from.first, 1});
         from.first.counter += 1;
         from.second -= 1;
         if (from.second == 0) s[other].second.erase(s[other].second.begin());
         if (s[other].second.empty()) s.erase(s.begin() + static_cast<std::ptrdiff_t>(other));
       },
       true},
      {"an atom of another container, that container still whole",
       [&](State& s) { s[multi].second.push_back({s[other].second[0].first, 1}); }, true},
      {"swapped runs violating origin order", [&](State& s) { std::swap(s[multi].second[0], s[multi].second[1]); }, true},
      {"a run reversed within the sequence",
       [&](State& s) { std::reverse(s[multi].second.begin(), s[multi].second.end()); }, true},
      {"an extra run of atoms never inserted", [&](State& s) { s[multi].second.push_back({Id{1, 5000}, 3}); }, true},
      {"an extra run of map writes", [&](State& s) { s[multi].second.push_back({Id{1, 0}, 1}); }, true},
      // right after the run holding the insert that ends just before the mark, so the lookup that
      // goes on from its last hit meets the gap between two inserts
      {"an extra run of a mark's atom, after the insert before it",
       [&](State& s) {
         for (auto& [cid, runs] : s)
           for (std::size_t i = 0; i < runs.size(); ++i)
             if (runs[i].first.peer == 1 && runs[i].first.counter <= mark_ctr - 1 &&
                 mark_ctr - 1 < runs[i].first.counter + runs[i].second) {
               runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, {Id{1, mark_ctr}, 1});
               return;
             }
         s[multi].second.push_back({Id{1, mark_ctr}, 1});
       },
       true},
  };
  Doc empty(9);
  const Bytes empty_snapshot = *empty.export_snapshot();
  for (auto& c : cases) {
    State state = body.state;
    c.mutate(state);
    Bytes blob = reseal_snapshot(body, state);
    Doc d(4);
    d.configure_text_style(testing::styles());
    int events = 0;
    auto sub = d.on_change([&](const ChangeEvent&) { ++events; });
    auto r = d.import(blob);
    if (!c.refused) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
      EXPECT_EQ(*d.export_snapshot(), snap) << c.name;
      EXPECT_EQ(events, 1) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, "snapshot element order is inconsistent") << c.name;
    EXPECT_EQ(*d.export_snapshot(), empty_snapshot) << c.name;
    EXPECT_TRUE(d.oplog_vv().empty()) << c.name;
    EXPECT_TRUE(d.oplog_frontiers().ids().empty()) << c.name;
    EXPECT_EQ(events, 0) << c.name;
    // the document still works and takes the good snapshot afterwards
    ASSERT_TRUE(d.import(snap).has_value()) << c.name;
    EXPECT_EQ(*d.export_snapshot(), snap) << c.name;
  }
}

// The run columns are read entry by entry into each sequence's runs: an entry the format refuses
// is named wherever it sits (the first run of the first sequence, inside one, the last of all), and
// the runs of every sequence decode as they were written.
TEST(SnapshotState, RunEntriesOutsideTheFormatAreRefusedWherever) {
  Doc a = make_fixture();
  auto opened = *base::open(*a.export_snapshot());
  const auto body = *detail::decode_update_body(opened.body, true);
  const std::size_t multi = entry_with_runs(body.state, 2);
  ASSERT_LT(multi, body.state.size());
  ASSERT_GE(body.state.size(), 3u);
  struct Case {
    const char* name;
    std::function<void(State&)> mutate;
  };
  const Case cases[] = {
      {"an empty first run", [](State& s) { s.front().second.front().second = 0; }},
      {"an empty run inside a sequence", [&](State& s) { s[multi].second[1].second = 0; }},
      {"an empty last run", [](State& s) { s.back().second.back().second = 0; }},
      {"a run past the counter range", [&](State& s) { s[multi].second[1] = {Id{1, 0x7FFFFFF0}, 0x10}; }},
      {"a last run past the counter range", [](State& s) { s.back().second.back() = {Id{2, 0x7FFFFFFE}, 2}; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state = body.state;
    c.mutate(state);
    auto reopened = *base::open(reseal_snapshot(body, state));
    auto r = detail::decode_update_body(reopened.body, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "bad run in state section");
  }
  State longer = body.state;  // one run more, and one run whose counter steps back: both read back as written
  longer[multi].second.push_back({Id{2, 7}, 3});
  longer.back().second.insert(longer.back().second.begin(), {Id{1, 0}, 1});
  auto reopened = *base::open(reseal_snapshot(body, longer));
  auto r = detail::decode_update_body(reopened.body, true);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->state, longer);
}

TEST(SnapshotState, LoadReportsWhatAnImportOfTheSameChangesReports) {
  Doc a = make_fixture();
  auto snap = *a.export_snapshot();
  auto capture = [](Doc& d, const Bytes& blob, ChangeEvent& out, ImportStatus& st) {
    auto sub = d.on_change([&](const ChangeEvent& e) { out = e; });
    auto r = d.import(blob);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    st = *r;
  };
  Doc fast(5), replay(5);
  ChangeEvent ef, er;
  ImportStatus sf{}, sr{};
  capture(fast, snap, ef, sf);
  capture(replay, *a.export_updates({}), er, sr);
  EXPECT_EQ(sf.applied, sr.applied);
  EXPECT_FALSE(sf.pending);
  EXPECT_EQ(sf.waiting, 0u);
  EXPECT_EQ(sf.dropped, 0u);
  EXPECT_EQ(ef.by, ChangeEvent::By::Import);
  EXPECT_EQ(ef.containers, er.containers);
  EXPECT_EQ(ef.roots, er.roots);
  EXPECT_FALSE(ef.containers.empty());
}

TEST(SnapshotState, DocumentsThatAreNotEmptyImportTheChanges) {
  Doc a = make_fixture();
  auto snap = *a.export_snapshot();
  struct Case {
    const char* name;
    std::function<void(Doc&)> prepare;
  };
  const Case cases[] = {
      {"an open transaction", [](Doc& d) { (void)d.root_map("meta").set("k", Value(1)); }},
      {"a committed change", [](Doc& d) { (void)d.root_map("meta").set("k", Value(1)); d.commit(); }},
      {"a pending change",
       [&](Doc& d) {
         Doc f = *a.fork();
         (void)f.root_map("meta").set("late", Value(2));
         f.commit();
         ASSERT_TRUE(d.import(*f.export_updates(a.oplog_vv())).value().pending);
       }},
      {"an empty container only", [](Doc& d) { (void)d.root_map("meta").remove("absent"); }},
  };
  for (auto& c : cases) {
    Doc d(6);
    c.prepare(d);
    auto r = d.import(snap);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(doc_json(d), doc_json(a)) << c.name;
    EXPECT_TRUE(d.oplog_vv().includes_all(a.oplog_vv())) << c.name;
  }
}

// Every single-byte change of a small snapshot, re-sealed, into an empty document: refused with the
// document unchanged, or loaded into a document that saves and loads again to the same bytes.
TEST(SnapshotState, SingleByteChangesNeverLoadABrokenDocument) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  (void)t.insert(0, "abcd");
  (void)t.mark(1, 3, "em", Value(true));
  (void)t.remove(1, 1);
  a.commit();
  Doc b = *a.fork();
  (void)b.set_peer_id(2);
  (void)testing::text_at(b).insert(2, "Z");
  b.commit();
  testing::sync(b, a);
  auto snap = *a.export_snapshot();
  auto opened = *base::open(snap);
  ASSERT_EQ(snap[6], 0) << "the fixture must stay under the compression threshold";
  Doc empty(9);
  const Bytes empty_snapshot = *empty.export_snapshot();
  for (std::size_t i = 7; i + 4 < snap.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes m = snap;
      m[i] ^= static_cast<std::uint8_t>(1u << bit);
      auto c = base::crc32(std::span(m).first(m.size() - 4));
      for (int k = 0; k < 4; ++k) m[m.size() - 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(c >> (8 * k));
      Doc d(4);
      auto r = d.import(m);
      if (!r.has_value()) {
        EXPECT_EQ(*d.export_snapshot(), empty_snapshot) << "byte " << i << " bit " << bit;
        continue;
      }
      auto again = d.export_snapshot();
      ASSERT_TRUE(again.has_value()) << "byte " << i << " bit " << bit;
      Doc e(4);
      ASSERT_TRUE(e.import(*again).has_value()) << "byte " << i << " bit " << bit;
      EXPECT_EQ(*e.export_snapshot(), *again) << "byte " << i << " bit " << bit;
      (void)testing::text_at(d).to_string();
      (void)testing::text_at(d).delta();
    }
  }
}

// An import takes an insert whose right origin lies at or before its left origin and places it after
// the left origin; the snapshot of such a document must still load, to the same bytes.
TEST(SnapshotState, SnapshotsOfAcceptedOddOriginsLoad) {
  Doc a(1);
  auto t = testing::text_at(a);
  (void)t.insert(0, "abcdef");
  a.commit();
  Doc b = *a.fork();
  (void)b.set_peer_id(2);
  (void)testing::text_at(b).insert(3, "XY");
  b.commit();
  auto opened = *base::open(*b.export_updates(a.oplog_vv()));
  auto body = *detail::decode_update_body(opened.body, false);
  ASSERT_EQ(body.changes.size(), 1u);
  ASSERT_EQ(body.changes[0].ops.size(), 1u);
  struct Case {
    const char* name;
    Id right;
  };
  const Case cases[] = {{"right origin equal to the left", Id{1, 4}}, {"right origin before the left", Id{1, 2}}};
  for (auto& c : cases) {
    auto changes = body.changes;
    changes[0].ops[0].r2 = c.right;
    Bytes update = base::seal(base::kUpdate, detail::encode_update_body(changes, nullptr), false);
    Doc d = *a.fork();
    ASSERT_TRUE(d.import(update).has_value()) << c.name;
    auto snap = *d.export_snapshot();
    Doc e(5);
    auto r = e.import(snap);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(*e.export_snapshot(), snap) << c.name;
    EXPECT_EQ(testing::text_at(e).to_string(), testing::text_at(d).to_string()) << c.name;
  }
}

// A document whose peers pass several index chunks of counters, with texts and lists side by side,
// tombstones and map writes between the inserts: after a load from the state section, every element
// is found in the leaf that holds it, and no other counter names a place.
TEST(SnapshotState, LoadedElementIndexFindsEveryElement) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  auto list = *a.root_map("doc").insert_list("children");
  std::vector<Text> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(*list.insert_text(static_cast<std::size_t>(i)));
  for (int round = 0; round < 60; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      Text& t = texts[i];
      (void)t.insert(t.size() / 2, std::string(17 + round % 5, static_cast<char>('a' + i)));
      if (round % 3 == 0 && t.size() > 8) (void)t.remove(t.size() / 3, 4);
      if (round % 7 == 0 && t.size() > 4) (void)t.mark(1, 3, "strong", Value(true));
    }
    (void)a.root_map("meta").set("round", Value(static_cast<std::int64_t>(round)));
    if (round % 10 == 0) (void)list.insert_value(list.size(), Value(static_cast<std::int64_t>(round)));
    a.commit();
  }
  Doc b = *a.fork();
  (void)b.set_peer_id(2);
  for (int k = 0; k < 40; ++k) (void)testing::text_at(b, "doc", "children").insert(static_cast<std::size_t>(k * 3), "xyz");
  b.commit();
  testing::sync(b, a);
  ASSERT_GT(a.oplog_vv().get(1), static_cast<Counter>(3 * detail::kElemChunk));

  auto snap = *a.export_snapshot();
  auto opened = *base::open(snap);
  auto body = *detail::decode_update_body(opened.body, true);
  detail::DocImpl impl(5);
  auto r = detail::load_snapshot_state(impl, body, opened.body.size(), nullptr);
  ASSERT_TRUE(r.has_value() && r->has_value());
  std::size_t elements = 0;
  for (std::uint32_t ci = 0; ci < impl.conts.size(); ++ci) {
    const detail::ContainerState& cs = impl.cst(ci);
    for (std::uint32_t li = 0; li < cs.leaves.size(); ++li)
      for (std::uint32_t k = 0; k < cs.leaves[li].n; ++k) {
        const detail::Span& s = cs.leaves[li].s[k];
        for (Counter c = s.ctr; c < s.ctr + s.len; ++c) {
          ASSERT_EQ(impl.elems.get(Id{s.peer, c}), (detail::ElemRef{ci, li})) << Id{s.peer, c}.to_string();
          ++elements;
        }
      }
  }
  std::size_t indexed = 0;
  for (auto& [p, n] : impl.vv.entries())
    for (Counter c = 0; c < n + static_cast<Counter>(detail::kElemChunk); ++c) indexed += !(impl.elems.get(Id{p, c}) == detail::ElemRef{});
  EXPECT_EQ(indexed, elements);

  // and the loaded document edits like the one that wrote it
  Doc d(5);
  ASSERT_TRUE(d.import(snap).has_value());
  for (Doc* x : {&a, &d}) {
    auto t = std::get<Text>(std::get<List>(x->root_map("doc").get("children")).get(2));
    (void)t.insert(5, "Q");
    (void)t.remove(20, 30);
    (void)t.insert(t.size(), "end");
  }
  EXPECT_EQ(doc_json(d), doc_json(a));
}

}  // namespace
}  // namespace ov_crdt
