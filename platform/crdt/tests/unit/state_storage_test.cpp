// The container state's storage: map slots kept in a sorted vector, leaves made in blocks, the
// arena a load carves its parts from, and the index of container ids.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "../splitmix.hpp"
#include "doc_impl.hpp"

namespace ov_crdt::detail {
namespace {

std::vector<std::string> keys_of(const SlotMap& m) {
  std::vector<std::string> out;
  for (auto& [k, s] : m) out.push_back(k);
  return out;
}

// Inserts, overwrites and erases in odd byte orders keep the keys ascending by bytes and unique,
// against std::map as the model.
TEST(SlotMap, KeepsKeysSortedByBytes) {
  struct Step {
    char op;  // 'i' try_emplace, 'e' erase, '[' operator[]
    std::string key;
  };
  const std::vector<std::vector<Step>> cases = {
      {{'i', "b"}, {'i', "a"}, {'i', "c"}, {'i', "a"}},
      {{'i', "\xc3\xa9"}, {'i', "z"}, {'i', ""}, {'i', "Z"}, {'e', "z"}, {'e', "missing"}},
      {{'[', "k5"}, {'[', "k1"}, {'[', "k3"}, {'[', "k2"}, {'[', "k4"}, {'[', "k6"}, {'e', "k1"}, {'[', "k0"}},
      {{'i', "x"}, {'e', "x"}, {'e', "x"}, {'i', "x"}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    SlotMap m;
    std::map<std::string, std::uint32_t> model;
    std::uint32_t stamp = 0;
    for (auto& s : cases[n]) {
      ++stamp;
      if (s.op == 'e') {
        EXPECT_EQ(m.erase(s.key), model.erase(s.key));
      } else if (s.op == 'i') {
        auto [it, fresh] = m.try_emplace(s.key);
        EXPECT_EQ(fresh, !model.count(s.key));
        if (fresh) it->second.lamport = stamp;
        model.try_emplace(s.key, stamp);
      } else {
        m[s.key].lamport = stamp;
        model[s.key] = stamp;
      }
    }
    std::vector<std::string> want;
    for (auto& [k, v] : model) {
      want.push_back(k);
      auto it = m.find(k);
      ASSERT_NE(it, m.end()) << k;
      EXPECT_EQ(it->second.lamport, v) << k;
    }
    EXPECT_EQ(keys_of(m), want);
    EXPECT_EQ(m.size(), model.size());
    EXPECT_EQ(m.find("never written"), m.end());
  }
}

// A tree built whole takes its leaves from one block, on the heap or in a load's arena; leaves
// added later, copies and moves keep every leaf where it was and hold their own. A store whose
// block lies in an arena keeps the arena alive (its creator's reference goes first here).
TEST(LeafStore, BlockAndSingleLeavesLiveTogether) {
  for (const bool in_arena : {false, true}) {
    SCOPED_TRACE(in_arena ? "block in an arena" : "block on the heap");
    Arena* arena = in_arena ? new Arena : nullptr;
    LeafStore a;
    a.reserve(3, arena);
    if (arena) arena->release();
    for (std::uint32_t i = 0; i < 3; ++i) a.emplace_back_for_overwrite().n = i;
    Leaf* first = &a[0];
    EXPECT_EQ(a[1].parent, kNone);
    for (std::uint32_t i = 3; i < 40; ++i) a.emplace_back().n = i;  // past the block: single leaves
    EXPECT_EQ(&a[0], first);
    EXPECT_EQ(a[3].parent, kNone);
    ASSERT_EQ(a.size(), 40u);

    LeafStore b = a;  // a copy holds its own leaves
    b[0].n = 100;
    EXPECT_EQ(a[0].n, 0u);
    LeafStore c = std::move(a);
    EXPECT_EQ(&c[0], first);
    EXPECT_TRUE(a.empty());
    a.emplace_back().n = 7;  // a moved-from store is usable again
    EXPECT_EQ(a[0].n, 7u);
    for (std::uint32_t i = 0; i < 40; ++i) {
      EXPECT_EQ(c[i].n, i);
      EXPECT_EQ(b[i].n, i == 0 ? 100u : i);
    }
    LeafStore d;
    d = std::move(c);  // the block (and the arena) pass on once more
    EXPECT_EQ(&d[0], first);
    EXPECT_EQ(d[39].n, 39u);
    d.assign(5, b[1]);  // gives the old block back: the arena goes with it
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[4].n, 1u);
    d.clear();
    EXPECT_TRUE(d.empty());
  }
}

// Parts of many sizes and alignments, past the point where the arena's chunks stop growing and
// past the size of any chunk: each is aligned, and none overlaps another (each keeps its own fill).
TEST(Arena, PartsAreAlignedAndApart) {
  Arena* a = new Arena;
  struct Part {
    unsigned char* p;
    std::size_t n;
    unsigned char fill;
  };
  std::vector<Part> parts;
  const std::size_t sizes[] = {1, 7, 16, 376, 912 * 19, 64 * 1024 - 8, 64 * 1024, 64 * 1024 + 1, 300 * 1024};
  const std::size_t aligns[] = {1, 4, 8, 16};
  std::size_t total = 0;
  for (std::size_t k = 0; total < (48u << 20); ++k) {
    const std::size_t n = k == 150 ? (20u << 20) : sizes[k % std::size(sizes)];  // one part larger than any chunk
    const std::size_t align = aligns[k % std::size(aligns)];
    auto* p = static_cast<unsigned char*>(a->take(n, align));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << k;
    const auto fill = static_cast<unsigned char>(k * 31 + 1);
    std::memset(p, fill, n);
    parts.push_back(Part{p, n, fill});
    total += n;
  }
  for (const Part& q : parts) {
    EXPECT_EQ(q.p[0], q.fill);
    EXPECT_EQ(q.p[q.n / 2], q.fill);
    EXPECT_EQ(q.p[q.n - 1], q.fill);
  }
  a->release();
}

// Adds, repeated adds and erases in seeded orders, over ids of every tag (runs of consecutive
// counters, roots, mergeable maps) and through many growths of the table: every id is found at its
// slot or not at all, as in std::map, after each step; a copy stays apart from its source.
TEST(ContIndex, FindsWhatItHoldsAcrossErasesAndGrowth) {
  std::vector<ContainerId> pool;
  for (Counter c = 0; c < 300; ++c) pool.push_back(ContainerId::normal(Id{7, c}, c % 3 == 0 ? Kind::Map : Kind::Text));
  for (Counter c = 0; c < 40; ++c) pool.push_back(ContainerId::normal(Id{9, 1000 + 64 * c}, Kind::List));
  for (int r = 0; r < 30; ++r) pool.push_back(ContainerId::root("root" + std::to_string(r), r % 2 ? Kind::Map : Kind::Text));
  for (int k = 0; k < 30; ++k) pool.push_back(ContainerId::mergeable(pool[300 + 40 + (k % 30)], "key" + std::to_string(k)));
  struct Case {
    std::uint64_t seed;
    int erase_in;         // one step in this many erases
    std::size_t from, n;  // the ids used: pool[from, from + n) (a few keep the table small, so runs wrap past its end)
  };
  std::vector<Case> cases{{1, 2, 0, 400}, {2, 4, 0, 400}, {3, 10, 0, 400}, {4, 1000000, 0, 400}};
  // small tables over every stretch of the pool, so some clusters run past the table's end
  for (std::size_t from = 0; from + 15 <= pool.size(); from += 15) cases.push_back(Case{100 + from, 3, from, 15});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    test_support::SplitMix rng{c.seed};
    ContIndex ix;
    std::map<ContainerId, std::uint32_t> model;
    std::uint32_t next = 0;
    for (int step = 0; step < 4000; ++step) {
      const ContainerId& id = pool[c.from + rng.below(c.n)];
      if (static_cast<int>(rng.below(static_cast<std::size_t>(c.erase_in))) == 0) {
        ix.erase(id);
        model.erase(id);
      } else {
        const auto [slot, fresh] = ix.try_emplace(id, next);
        const auto [it, added] = model.try_emplace(id, next);
        ASSERT_EQ(fresh, added) << step;
        ASSERT_EQ(slot, it->second) << step;
        ++next;
      }
      ASSERT_EQ(ix.size(), model.size()) << step;
      if (c.n > 100 && step % 97 != 0) continue;
      // the ids in use, and a few never added
      for (std::size_t qi = c.from; qi < std::min(pool.size(), c.from + c.n + 3); ++qi) {
        const ContainerId& q = pool[qi];
        auto it = model.find(q);
        ASSERT_EQ(ix.find(q), it == model.end() ? kNone : it->second) << step << " " << q.to_string();
      }
    }
    ContIndex copy = ix;
    for (const auto& [id, slot] : model) copy.erase(id);
    EXPECT_EQ(copy.size(), 0u);
    for (const auto& [id, slot] : model) {
      EXPECT_EQ(copy.find(id), kNone);
      EXPECT_EQ(ix.find(id), slot);
    }
  }
}

}  // namespace
}  // namespace ov_crdt::detail
