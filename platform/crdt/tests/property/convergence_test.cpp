// Convergence: seeded random edit scripts on 2-5 replicas, delivered in random orders with
// duplicates, batches, snapshots and out-of-order updates; at the end every replica agrees on
// values, deltas, version vector, frontiers, snapshot bytes, state-only bytes and history. Every
// local update of the script, taken into a fresh document in causal order, newest first, shuffled
// or in shuffled batches with duplicates, gives that same document.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "../tree_check.hpp"
#include "script.hpp"

namespace ov_crdt {
namespace {

using script::dump;
using script::history;
using script::random_op;
using script::Rng;

void converge_seed(std::uint64_t seed) {
  Rng r(seed);
  std::size_t nrep = 2 + r.below(4);
  std::vector<Doc> docs;
  std::vector<std::vector<PeerId>> peers(nrep);
  std::vector<std::vector<Bytes>> sent(nrep);
  std::vector<Bytes> all_sent;  // every replica's local updates in the order they were made: a causal order
  std::vector<Subscription> subs;
  for (std::size_t i = 0; i < nrep; ++i) {
    peers[i] = {i * 10 + 1, i * 10 + 2};
    if (i == 0) peers[i].push_back(0);  // peer 0 is an ordinary peer
    docs.emplace_back(peers[i][0]);
    docs.back().configure_text_style(testing::styles());
  }
  for (std::size_t i = 0; i < nrep; ++i)
    subs.push_back(docs[i].on_local_update([&, i](std::span<const std::uint8_t> u) {
      sent[i].emplace_back(u.begin(), u.end());
      all_sent.emplace_back(u.begin(), u.end());
    }));
  // a shared start so that replicas edit the same containers
  (void)docs[0].root_map("doc").insert_list("children");
  (void)docs[0].commit();
  for (std::size_t i = 1; i < nrep; ++i) ASSERT_TRUE(docs[i].import(*docs[0].export_snapshot()));
  std::size_t steps = 10 + r.below(40);
  for (std::size_t s = 0; s < steps; ++s) {
    std::size_t i = r.below(nrep);
    random_op(docs[i], r, peers[i]);
    // mid-script, with open transactions and pending changes: the whole-tree read agrees
    if (s % 8 == 7) {
      ASSERT_EQ(testing::tree_mismatch(docs[i].root_map("doc")), "") << "seed " << seed;
    }
    if (r.chance(25)) {
      std::size_t j = r.below(nrep);
      if (j == i) continue;
      (void)docs[i].commit();
      switch (r.below(5)) {
        case 0: {  // everything new since j's version
          auto u = docs[i].export_updates(docs[j].oplog_vv());
          ASSERT_TRUE(u.has_value());
          ASSERT_TRUE(docs[j].import(*u).has_value()) << "seed " << seed;
          break;
        }
        case 1: {  // a snapshot
          ASSERT_TRUE(docs[j].import(*docs[i].export_snapshot()).has_value()) << "seed " << seed;
          break;
        }
        case 2: {  // some local updates, out of order, with duplicates
          auto& list = sent[i];
          if (list.empty()) break;
          for (std::size_t k = 0; k < 1 + r.below(3); ++k)
            ASSERT_TRUE(docs[j].import(list[r.below(list.size())]).has_value()) << "seed " << seed;
          break;
        }
        case 3: {  // a batch of everything i ever sent, shuffled
          auto list = sent[i];
          std::shuffle(list.begin(), list.end(), r.g);
          std::vector<std::span<const std::uint8_t>> spans(list.begin(), list.end());
          ASSERT_TRUE(docs[j].import_batch(spans).has_value()) << "seed " << seed;
          break;
        }
        default: {  // an update from an older version (overlapping what j holds)
          auto u = docs[i].export_updates(VersionVector());
          ASSERT_TRUE(docs[j].import(*u).has_value()) << "seed " << seed;
        }
      }
    }
  }
  for (auto& d : docs) (void)d.commit();
  // everyone gets everything
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < nrep; ++i)
      for (std::size_t j = 0; j < nrep; ++j)
        if (i != j) {
          ASSERT_TRUE(docs[j].import(*docs[i].export_updates(docs[j].oplog_vv())).has_value()) << "seed " << seed;
        }
  auto want_dump = dump(docs[0]);
  auto want_snap = *docs[0].export_snapshot();
  auto want_so = *docs[0].export_state_only();
  auto want_hist = history(docs[0]);
  for (std::size_t i = 0; i < nrep; ++i) {
    ASSERT_EQ(docs[i].waiting_changes(), 0u) << "seed " << seed;
    ASSERT_EQ(docs[i].oplog_vv(), docs[0].oplog_vv()) << "seed " << seed;
    ASSERT_EQ(docs[i].oplog_frontiers(), docs[0].oplog_frontiers()) << "seed " << seed;
    ASSERT_EQ(dump(docs[i]), want_dump) << "seed " << seed << " replica " << i;
    ASSERT_EQ(*docs[i].export_snapshot(), want_snap) << "seed " << seed << " replica " << i;
    ASSERT_EQ(*docs[i].export_state_only(), want_so) << "seed " << seed << " replica " << i;
    ASSERT_EQ(history(docs[i]), want_hist) << "seed " << seed << " replica " << i;
    for (const char* root : {"doc", "styles"})
      ASSERT_EQ(testing::tree_mismatch(docs[i].root_map(root)), "") << "seed " << seed << " replica " << i;
  }
  // every local update on its own, into a fresh document, in four orders
  enum Order { Causal, NewestFirst, Shuffled, Batches };
  for (Order order : {Causal, NewestFirst, Shuffled, Batches}) {
    std::vector<Bytes> list = all_sent;
    if (order == NewestFirst) std::reverse(list.begin(), list.end());
    if (order == Shuffled || order == Batches) std::shuffle(list.begin(), list.end(), r.g);
    Doc fresh(997);
    if (order == Batches) {
      for (std::size_t k = 0, n = list.size() / 4; k < n; ++k) list.push_back(list[r.below(list.size())]);
      std::shuffle(list.begin(), list.end(), r.g);
      for (std::size_t k = 0; k < list.size();) {
        std::size_t n = std::min(list.size() - k, 1 + r.below(6));
        std::vector<std::span<const std::uint8_t>> spans(list.begin() + static_cast<std::ptrdiff_t>(k),
                                                         list.begin() + static_cast<std::ptrdiff_t>(k + n));
        ASSERT_TRUE(fresh.import_batch(spans).has_value()) << "seed " << seed << " order " << order;
        k += n;
      }
    } else {
      for (auto& u : list) {
        auto st = fresh.import(u);
        ASSERT_TRUE(st.has_value()) << "seed " << seed << " order " << order << ": " << st.error().message;
        if (order == Causal) {
          ASSERT_FALSE(st->pending) << "seed " << seed;
        }
      }
    }
    ASSERT_EQ(fresh.waiting_changes(), 0u) << "seed " << seed << " order " << order;
    ASSERT_EQ(fresh.oplog_vv(), docs[0].oplog_vv()) << "seed " << seed << " order " << order;
    ASSERT_EQ(fresh.oplog_frontiers(), docs[0].oplog_frontiers()) << "seed " << seed << " order " << order;
    ASSERT_EQ(dump(fresh), want_dump) << "seed " << seed << " order " << order;
    ASSERT_EQ(*fresh.export_snapshot(), want_snap) << "seed " << seed << " order " << order;
  }
  // a snapshot loads to the same bytes, and a replay gives the same state-only bytes
  Doc fresh(999);
  ASSERT_TRUE(fresh.import(want_snap).has_value()) << "seed " << seed;
  ASSERT_EQ(*fresh.export_snapshot(), want_snap) << "seed " << seed;
  auto replay = docs[0].fork_at(docs[0].oplog_frontiers());
  ASSERT_TRUE(replay.has_value());
  ASSERT_EQ(*replay->export_state_only(), want_so) << "seed " << seed;
  Doc so(998);
  ASSERT_TRUE(so.import(want_so).has_value()) << "seed " << seed;
  ASSERT_EQ(dump(so), want_dump) << "seed " << seed;
  // a state-only document and a loaded snapshot read their trees like the live replica
  for (const char* root : {"doc", "styles"}) {
    ASSERT_EQ(testing::tree_mismatch(so.root_map(root)), "") << "seed " << seed;
    ASSERT_EQ(testing::tree_mismatch(fresh.root_map(root)), "") << "seed " << seed;
    ASSERT_EQ(so.root_map(root).tree(), docs[0].root_map(root).tree()) << "seed " << seed;
  }
}

std::uint64_t seeds_per_shard() {
  const char* l = std::getenv("OV_LONG_TESTS");
  return l && std::string(l) == "1" ? 5000 : 250;
}

class Convergence : public ::testing::TestWithParam<int> {};

TEST_P(Convergence, RandomScriptsConverge) {
  std::uint64_t n = seeds_per_shard();
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint64_t seed = static_cast<std::uint64_t>(GetParam()) * 1000003ull + k;
    converge_seed(seed);
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "failing seed " << seed;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crdt, Convergence, ::testing::Range(0, 8));

}  // namespace
}  // namespace ov_crdt
