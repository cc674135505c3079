// Convergence: seeded random edit scripts on 2-5 replicas, delivered in random orders with
// duplicates, batches, snapshots and out-of-order updates; at the end every replica agrees on
// values, deltas, version vector, frontiers, snapshot bytes, state-only bytes and history.
#include <cstdlib>
#include <random>

#include "../helpers.hpp"
#include "../tree_check.hpp"

namespace ov_crdt {
namespace {

struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t s) : g(s) {}
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(g() % n); }
  bool chance(int pct) { return static_cast<int>(g() % 100) < pct; }
};

void collect(const Entry& e, std::vector<Entry>& out) {
  std::vector<Entry> stack{e};
  while (!stack.empty()) {
    Entry x = stack.back();
    stack.pop_back();
    if (auto* m = std::get_if<Map>(&x)) {
      out.push_back(x);
      for (auto& k : m->keys()) stack.push_back(m->get(k));
    } else if (auto* l = std::get_if<List>(&x)) {
      out.push_back(x);
      for (std::size_t i = 0; i < l->size(); ++i) stack.push_back(l->get(i));
    } else if (std::holds_alternative<Text>(x)) {
      out.push_back(x);
    }
  }
}

std::string dump(Doc& d) {
  std::string s;
  for (const char* root : {"doc", "meta", "styles"}) {
    std::vector<Entry> all;
    collect(d.root_map(root), all);
    for (auto& e : all) {
      if (auto* t = std::get_if<Text>(&e)) s += t->id().to_string() + testing::delta_str(t->delta()) + "\n";
      else if (auto* m = std::get_if<Map>(&e)) s += m->id().to_string() + m->deep_value().to_json() + "\n";
      else if (auto* l = std::get_if<List>(&e)) s += l->id().to_string() + l->deep_value().to_json() + "\n";
    }
  }
  return s;
}

std::string history(Doc& d) {
  std::string s;
  auto all = d.changes_between({}, d.oplog_vv());
  for (auto& c : *all) {
    s += std::to_string(c.meta.peer) + ":" + std::to_string(c.meta.start) + "+" + std::to_string(c.meta.atoms) + "@" +
         std::to_string(c.meta.lamport) + " ops=" + std::to_string(c.ops.size()) + " deps=";
    for (auto& dep : c.deps) s += dep.to_string() + ",";
    s += ";";
  }
  return s;
}

const char* kSnippets[] = {"a", "bc", "def", "\xF0\x9F\x98\x80", "x\xC3\xA9y", " ", "hello"};
const char* kKeys[] = {"a", "b", "c", "nodeName", "children"};

void random_op(Doc& d, Rng& r, std::vector<PeerId>& peers) {
  std::vector<Entry> all;
  collect(d.root_map("doc"), all);
  collect(d.root_map("styles"), all);
  Entry target = all[r.below(all.size())];
  if (r.chance(5)) {
    (void)d.commit();
    (void)d.set_peer_id(peers[r.below(peers.size())]);
    return;
  }
  if (auto* m = std::get_if<Map>(&target)) {
    const char* key = kKeys[r.below(5)];
    switch (r.below(7)) {
      case 0: (void)m->set(key, Value(static_cast<std::int64_t>(r.below(100)))); break;
      case 1: (void)m->set(key, Value::list({Value("v"), Value(r.chance(50))})); break;
      case 2: (void)m->remove(key); break;
      case 3: (void)m->insert_map(key); break;
      case 4: (void)m->insert_list(key); break;
      case 5: (void)m->mergeable_map(key); break;
      default: {
        auto l = m->insert_list(key);
        if (l) (void)l->insert_text(0);
      }
    }
  } else if (auto* l = std::get_if<List>(&target)) {
    std::size_t n = l->size();
    switch (r.below(5)) {
      case 0: (void)l->insert_map(r.below(n + 1)); break;
      case 1:
      case 2: (void)l->insert_text(r.below(n + 1)); break;
      case 3: (void)l->insert_value(r.below(n + 1), Value(static_cast<double>(r.below(9)))); break;
      default:
        if (n) (void)l->remove(r.below(n), 1 + r.below(std::min<std::size_t>(2, n) ));
    }
  } else if (auto* t = std::get_if<Text>(&target)) {
    std::size_t n = t->size();
    static const char* styles[] = {"strong", "em", "link", "term_ref"};
    switch (r.below(8)) {
      case 0:
      case 1:
      case 2: (void)t->insert(r.below(n + 1), kSnippets[r.below(7)]); break;
      case 3:
        if (n) {
          auto p = r.below(n);
          (void)t->remove(p, 1 + r.below(std::min<std::size_t>(4, n - p)));
        }
        break;
      case 4:
        if (n) {
          auto p = r.below(n);
          (void)t->splice(p, r.below(n - p + 1), kSnippets[r.below(7)]);
        }
        break;
      case 5:
      case 6:
        if (n) {
          auto a = r.below(n), b = a + 1 + r.below(n - a);
          (void)t->mark(a, b, styles[r.below(4)], r.chance(50) ? Value(true) : Value(static_cast<std::int64_t>(r.below(3))));
        }
        break;
      default:
        if (n) {
          auto a = r.below(n), b = a + 1 + r.below(n - a);
          (void)t->unmark(a, b, styles[r.below(4)]);
        }
    }
  }
  if (r.chance(40)) (void)d.commit();
}

void run_seed(std::uint64_t seed) {
  Rng r(seed);
  std::size_t nrep = 2 + r.below(4);
  std::vector<Doc> docs;
  std::vector<std::vector<PeerId>> peers(nrep);
  std::vector<std::vector<Bytes>> sent(nrep);
  std::vector<Subscription> subs;
  for (std::size_t i = 0; i < nrep; ++i) {
    peers[i] = {i * 10 + 1, i * 10 + 2};
    if (i == 0) peers[i].push_back(0);  // peer 0 is an ordinary peer
    docs.emplace_back(peers[i][0]);
    docs.back().configure_text_style(testing::styles());
  }
  for (std::size_t i = 0; i < nrep; ++i)
    subs.push_back(docs[i].on_local_update([&, i](std::span<const std::uint8_t> u) { sent[i].emplace_back(u.begin(), u.end()); }));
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
    run_seed(seed);
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "failing seed " << seed;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crdt, Convergence, ::testing::Range(0, 8));

}  // namespace
}  // namespace ov_crdt
