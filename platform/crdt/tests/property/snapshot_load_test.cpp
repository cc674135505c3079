// A snapshot loaded into an empty document straight from its state section must be the document a
// replay of its changes builds: the same reads, version, history and bytes, and later edits and
// merges must go the same way on both. Replicas of seeded random scripts are checked mid-script
// (with changes still pending) and at the end.
#include <cstdlib>

#include "base/base.hpp"
#include "doc_impl.hpp"
#include "script.hpp"
#include "state/bulk_build.hpp"

namespace ov_crdt {
namespace {

using script::Rng;

// Every text's reads by position: ids and both units.
std::string positions(Doc& d) {
  std::string s;
  for (const char* root : {"doc", "styles"}) {
    std::vector<Entry> all;
    script::collect(d.root_map(root), all);
    for (auto& e : all) {
      auto* t = std::get_if<Text>(&e);
      if (!t) continue;
      s += t->id().to_string() + " " + std::to_string(t->size()) + "/" + std::to_string(t->size(Unit::Utf16)) + ":";
      for (std::size_t p = 0; p < t->size(); ++p) {
        auto id = t->id_at(p);
        s += id ? id->to_string() + "," : "-,";
      }
      s += "\n";
    }
  }
  return s;
}

void expect_same(Doc& a, Doc& b, const std::string& what) {
  ASSERT_EQ(a.oplog_vv(), b.oplog_vv()) << what;
  ASSERT_EQ(a.oplog_frontiers(), b.oplog_frontiers()) << what;
  ASSERT_EQ(script::dump(a), script::dump(b)) << what;
  ASSERT_EQ(positions(a), positions(b)) << what;
  ASSERT_EQ(script::history(a), script::history(b)) << what;
  ASSERT_EQ(*a.export_snapshot(), *b.export_snapshot()) << what;
  ASSERT_EQ(*a.export_state_only(), *b.export_state_only()) << what;
}

// Loads the replica's snapshot through the state section and compares it with a replay of the same
// changes, then edits and merges both alike.
void check_load(Doc& replica, Doc& other, std::uint64_t seed, const std::string& what) {
  auto snap = *replica.export_snapshot();
  {  // the state section is what loads this snapshot (no fallback to importing its changes)
    auto opened = base::open(snap);
    ASSERT_TRUE(opened.has_value());
    auto body = detail::decode_update_body(opened->body, true);
    ASSERT_TRUE(body.has_value());
    detail::DocImpl impl(5);
    auto r = detail::load_snapshot_state(impl, *body, opened->body.size(), nullptr);
    ASSERT_TRUE(r.has_value()) << what << ": the snapshot was not loaded from its state section";
    ASSERT_TRUE(r->has_value()) << what << ": " << r->error().message;
  }
  Doc fast(777), replay(777);
  ASSERT_TRUE(fast.import(snap).has_value()) << what;
  ASSERT_TRUE(replay.import(*replica.export_updates({})).has_value()) << what;
  ASSERT_EQ(*fast.export_snapshot(), snap) << what;
  ASSERT_EQ(script::dump(fast), script::dump(replica)) << what;
  ASSERT_EQ(positions(fast), positions(replica)) << what;
  expect_same(fast, replay, what);
  // the same edits on both, then the same merge
  std::vector<PeerId> peers{777, 778};
  for (Doc* d : {&fast, &replay}) {
    d->configure_text_style(testing::styles());
    Rng r(seed ^ 0x5eedull);
    for (int k = 0; k < 12; ++k) script::random_op(*d, r, peers);
    (void)d->commit();
  }
  expect_same(fast, replay, what + ", after edits");
  auto theirs = *other.export_updates({});
  ASSERT_TRUE(fast.import(theirs).has_value()) << what;
  ASSERT_TRUE(replay.import(theirs).has_value()) << what;
  expect_same(fast, replay, what + ", after a merge");
}

void snapshot_seed(std::uint64_t seed) {
  Rng r(seed);
  const std::size_t nrep = 2 + r.below(3);
  std::vector<Doc> docs;
  std::vector<std::vector<PeerId>> peers(nrep);
  for (std::size_t i = 0; i < nrep; ++i) {
    peers[i] = {i * 10 + 1, i * 10 + 2};
    docs.emplace_back(peers[i][0]);
    docs.back().configure_text_style(testing::styles());
  }
  (void)docs[0].root_map("doc").insert_list("children");
  (void)docs[0].commit();
  for (std::size_t i = 1; i < nrep; ++i) ASSERT_TRUE(docs[i].import(*docs[0].export_snapshot()));
  const std::size_t steps = 20 + r.below(40);
  for (std::size_t s = 0; s < steps; ++s) {
    const std::size_t i = r.below(nrep);
    script::random_op(docs[i], r, peers[i]);
    if (r.chance(30)) {
      const std::size_t j = (i + 1 + r.below(nrep - 1)) % nrep;
      (void)docs[i].commit();
      if (r.chance(70)) {
        ASSERT_TRUE(docs[j].import(*docs[i].export_updates(docs[j].oplog_vv())).has_value()) << "seed " << seed;
      } else {  // a later part alone, which waits for what it depends on
        VersionVector since = docs[j].oplog_vv();
        const VersionVector theirs = docs[i].oplog_vv();
        for (auto& [p, c] : theirs.entries())
          if (c > since.get(p) + 1) since.set(p, since.get(p) + 1 + static_cast<Counter>(r.below(static_cast<std::size_t>(c - since.get(p)))));
        auto u = docs[i].export_updates(since);
        ASSERT_TRUE(docs[j].import(*u).has_value()) << "seed " << seed;
      }
    }
    if (r.chance(10)) {
      const std::size_t j = r.below(nrep);
      check_load(docs[j], docs[(j + 1) % nrep], seed, "seed " + std::to_string(seed) + " step " + std::to_string(s));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  for (auto& d : docs) (void)d.commit();
  for (std::size_t i = 0; i < nrep; ++i)
    for (std::size_t j = 0; j < nrep; ++j)
      if (i != j) {
        ASSERT_TRUE(docs[j].import(*docs[i].export_updates(docs[j].oplog_vv())).has_value()) << "seed " << seed;
      }
  for (std::size_t j = 0; j < nrep; ++j) {
    check_load(docs[j], docs[(j + 1) % nrep], seed, "seed " + std::to_string(seed) + " end, replica " + std::to_string(j));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(SnapshotLoad, StateSectionLoadEqualsReplay) {
  const char* l = std::getenv("OV_LONG_TESTS");
  const std::uint64_t n = l && std::string(l) == "1" ? 3000 : 60;
  for (std::uint64_t seed = 0; seed < n; ++seed) {
    snapshot_seed(seed * 7919 + 11);
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "failing seed " << seed * 7919 + 11;
      return;
    }
  }
}

}  // namespace
}  // namespace ov_crdt
