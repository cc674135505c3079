// Differential check: the element order of the tree implementation equals the plain array
// implementation under random concurrent inserts and deletes on several replicas.
#include <random>

#include "../helpers.hpp"
#include "base/base.hpp"
#include "doc_impl.hpp"
#include "reference_seq.hpp"

namespace ov_crdt {
namespace {

// Lets two to four replicas edit one shared text, with only partial exchange between rounds so
// that concurrent edits pile up, then merges them fully. Replica 0's exported history is decoded
// and replayed into the array reference, whose visible ids must match every replica's text at each
// position. The test repeats this over a fixed series of seeds.
void run(std::uint64_t seed) {
  std::mt19937_64 g(seed);
  auto below = [&](std::size_t n) { return n ? static_cast<std::size_t>(g() % n) : 0; };
  std::size_t nrep = 2 + below(3);
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < nrep; ++i) docs.emplace_back(static_cast<PeerId>(i * 7 + 1));
  // text_at creates the list and text when they are absent, so this runs before the snapshot goes
  // out; otherwise each replica would create a text of its own.
  auto t0 = testing::text_at(docs[0]);
  docs[0].commit();
  for (std::size_t i = 1; i < nrep; ++i) ASSERT_TRUE(docs[i].import(*docs[0].export_snapshot()));
  for (int round = 0; round < 6; ++round) {
    for (std::size_t i = 0; i < nrep; ++i) {
      auto t = testing::text_at(docs[i]);
      for (int k = 0; k < 4; ++k) {
        std::size_t n = t.size();
        if (n > 3 && below(3) == 0) {
          // p is at most n - 2, so one or two elements from there stay inside the text.
          auto p = below(n - 1);
          (void)t.remove(p, 1 + below(2));
        } else {
          static const char* s[] = {"a", "bc", "def"};
          auto p = below(n + 1);
          (void)t.insert(p, s[below(3)]);
        }
        if (below(2)) docs[i].commit();
      }
      docs[i].commit();
    }
    // partial exchange: each replica hears from one other
    for (std::size_t i = 0; i < nrep; ++i) {
      std::size_t j = below(nrep);
      if (j != i) {
        ASSERT_TRUE(docs[i].import(*docs[j].export_updates(docs[i].oplog_vv())));
      }
    }
  }
  for (std::size_t i = 0; i < nrep; ++i)
    for (std::size_t j = 0; j < nrep; ++j)
      if (i != j) {
        ASSERT_TRUE(docs[i].import(*docs[j].export_updates(docs[i].oplog_vv())));
      }
  // replay the whole history (canonical order is causal) into the reference
  auto blob = *docs[0].export_updates({});
  auto body = *detail::decode_update_body(base::open(blob)->body, false);
  testing::ReferenceSeq ref;
  ContainerId text_id = testing::text_at(docs[0]).id();
  for (auto& c : body.changes)
    for (auto& op : c.ops) {
      if (!(op.cont == text_id)) continue;
      if (op.code == detail::kTextInsert) ref.insert_run(Id{c.peer, op.ctr}, op.len, op.r1, op.r2);
      if (op.code == detail::kDelete) {
        // A descending delete names its highest counter: with r1.counter 9 and len 3, lo is 7 and
        // elements 7, 8 and 9 go.
        Counter lo = op.desc ? op.r1.counter - op.len + 1 : op.r1.counter;
        for (Counter k = lo; k < lo + op.len; ++k) ref.remove(Id{op.r1.peer, k});
      }
    }
  auto want = ref.visible();
  for (auto& d : docs) {
    auto t = testing::text_at(d);
    ASSERT_EQ(t.size(), want.size()) << "seed " << seed;
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(t.id_at(i), want[i]) << "seed " << seed << " at " << i;
  }
}

TEST(ReferenceSeq, TreeOrderMatchesThePlainArray) {
  const char* l = std::getenv("OV_LONG_TESTS");
  int n = l && std::string(l) == "1" ? 3000 : 200;
  for (int s = 0; s < n; ++s) {
    run(static_cast<std::uint64_t>(s) * 7919 + 3);
    // A failed ASSERT only returns from run, so the loop has to look for it.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace ov_crdt
