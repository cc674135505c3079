// The element index keeps runs of counters per chunk. Each case applies a list of writes and
// compares every counter with a plain array, then checks the runs are normal (first at 0, no two
// neighbours alike). Writes cross chunk boundaries, split runs and join them again.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "doc_impl.hpp"

namespace ov_crdt::detail {
namespace {

struct Write {
  Counter lo, hi;
  std::uint32_t cont, leaf;  // kNone, kNone clears
};

constexpr Counter kSpan = static_cast<Counter>(3 * kElemChunk);

// A small seeded generator for the random cases.
struct ElemIndexLcg {
  std::uint64_t s;
  std::uint32_t operator()() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

void expect_matches(const ElemIndex& ix, const std::vector<ElemRef>& ref, PeerId p) {
  for (Counter c = 0; c < kSpan; ++c) {
    ElemRef got = ix.get(Id{p, c});
    ASSERT_EQ(got, ref[static_cast<std::size_t>(c)]) << "counter " << c;
  }
  auto it = ix.peers.find(p);
  if (it == ix.peers.end()) return;
  for (auto& ch : it->second) {
    ASSERT_FALSE(ch->runs.empty());
    EXPECT_EQ(ch->runs.front().off, 0u);
    EXPECT_LT(ch->runs.back().off, kElemChunk) << "an empty last run";
    for (std::size_t k = 1; k < ch->runs.size(); ++k) {
      EXPECT_LT(ch->runs[k - 1].off, ch->runs[k].off);
      EXPECT_FALSE(ch->runs[k - 1].ref == ch->runs[k].ref) << "equal neighbours at run " << k;
    }
  }
}

TEST(ElemIndex, RunsMatchAPlainArray) {
  const Counter C = static_cast<Counter>(kElemChunk);
  struct Case {
    const char* name;
    std::vector<Write> writes;
  } cases[] = {
      {"one run", {{0, 10, 1, 1}}},
      {"typing one by one joins", {{0, 1, 1, 1}, {1, 2, 1, 1}, {2, 3, 1, 1}}},
      {"split in the middle by a later write", {{0, 100, 1, 1}, {40, 60, 1, 2}}},
      {"split at the head and the tail", {{0, 100, 1, 1}, {0, 10, 1, 2}, {90, 100, 1, 3}}},
      {"rewrite joins both neighbours", {{0, 100, 1, 1}, {40, 60, 1, 2}, {40, 60, 1, 1}}},
      {"cover several runs at once", {{0, 10, 1, 1}, {10, 20, 1, 2}, {20, 30, 1, 3}, {5, 25, 2, 7}}},
      {"last counter of a chunk", {{C - 1, C, 1, 1}}},
      {"first counter of a chunk", {{C, C + 1, 1, 1}}},
      {"across one chunk boundary", {{C - 5, C + 5, 1, 1}, {C - 1, C + 1, 1, 2}}},
      {"across two boundaries", {{10, 2 * C + 10, 3, 3}, {C, 2 * C, 4, 4}}},
      {"whole chunk then a hole", {{0, kSpan, 1, 1}, {C + 1, C + 2, kNone, kNone}}},
      {"cleared again", {{0, 50, 1, 1}, {0, 50, kNone, kNone}}},
      {"same place in two chunks stays apart", {{C - 3, C, 1, 1}, {C, C + 3, 1, 1}}},
      {"inside a run with its place already", {{0, 10, 1, 1}, {3, 7, 1, 1}}},
      {"the run before grows over the head of the next", {{0, 10, 1, 1}, {10, 20, 1, 2}, {10, 15, 1, 1}}},
      {"the run before takes a whole run and joins the one after", {{0, 10, 1, 1}, {10, 20, 1, 2}, {20, 30, 1, 1}, {10, 20, 1, 1}}},
      {"the run before takes the last run of a chunk", {{0, 10, 1, 1}, {10, C, 1, 2}, {10, C, 1, 1}}},
      {"the run before takes a run up to a different neighbour", {{0, 10, 1, 1}, {10, 20, 1, 2}, {20, 30, 1, 3}, {10, 20, 1, 1}}},
      {"typing on in another place starts a run", {{0, 10, 1, 1}, {10, 11, 1, 2}, {11, 12, 1, 2}}},
      {"typing on up to the last counter of a chunk", {{0, C - 2, 1, 1}, {C - 2, C - 1, 1, 1}, {C - 1, C, 1, 1}}},
      {"typing on into the next chunk", {{0, C - 1, 1, 1}, {C - 1, C, 1, 1}, {C, C + 1, 1, 1}}},
      {"the run before grows over the head of a last run with a place", {{0, 10, 1, 1}, {10, C, 1, 2}, {10, 15, 1, 1}}},
      {"the run before grows over all but the last counter of a chunk", {{0, 10, 1, 1}, {10, C - 1, 1, 1}}},
      {"a clear grows the unplaced tail", {{0, 10, 1, 1}, {10, 20, 1, 2}, {10, 20, kNone, kNone}}},
      {"new counters past a gap", {{0, 10, 1, 1}, {11, 12, 1, 1}}},
      {"new counters in another place", {{0, 10, 1, 1}, {10, 11, 1, 2}}},
      {"new counters past a gap in another place", {{0, 10, 1, 1}, {12, 15, 1, 2}}},
      {"new counters past a gap up to the last counter of a chunk", {{0, 10, 1, 1}, {12, C, 1, 2}}},
      {"new counters right after, up to the last counter of a chunk", {{0, 10, 1, 1}, {10, C, 1, 1}}},
      {"new counters in another place, up to the last counter of a chunk", {{0, 10, 1, 1}, {10, C, 1, 2}}},
      {"a clear of counters never placed", {{0, 10, 1, 1}, {12, 20, kNone, kNone}}},
      {"the first counters placed past a gap", {{5, 8, 1, 1}}},
      {"a write over the head of the unplaced tail and the run before", {{0, 10, 1, 1}, {5, 15, 1, 2}}},
      {"the run before grows over a run and the head of the next", {{0, 10, 1, 1}, {10, 20, 1, 2}, {20, 30, 1, 3}, {10, 25, 1, 1}}},
      {"a run takes the tail of the run before and joins the run after", {{0, 10, 1, 1}, {10, 20, 1, 2}, {20, 30, 1, 3}, {15, 20, 1, 3}}},
      {"a write inside the head run that matches the run after", {{0, 10, 1, 1}, {10, 20, 1, 2}, {5, 20, 1, 2}}},
      {"a write over several runs whose head and tail have its place", {{0, 10, 1, 1}, {10, 20, 1, 2}, {20, 30, 1, 1}, {5, 25, 1, 1}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ElemIndex ix;
    std::vector<ElemRef> ref(static_cast<std::size_t>(kSpan));
    for (auto& w : c.writes) {
      ix.set(7, w.lo, w.hi, ElemRef{w.cont, w.leaf});
      for (Counter k = w.lo; k < w.hi; ++k) ref[static_cast<std::size_t>(k)] = ElemRef{w.cont, w.leaf};
    }
    expect_matches(ix, ref, 7);
    EXPECT_EQ(ix.get(Id{8, 0}), ElemRef{});   // another peer
    EXPECT_EQ(ix.get(Id{7, -1}), ElemRef{});  // below the first counter
  }
}

TEST(ElemIndex, RandomWritesMatchAPlainArray) {
  ElemIndexLcg next{12345};
  ElemIndex ix;
  std::vector<ElemRef> ref(static_cast<std::size_t>(kSpan));
  for (int i = 0; i < 400; ++i) {
    Counter lo = static_cast<Counter>(next() % static_cast<std::uint32_t>(kSpan));
    Counter hi = std::min<Counter>(kSpan, lo + 1 + static_cast<Counter>(next() % 300));
    ElemRef r = next() % 5 == 0 ? ElemRef{} : ElemRef{next() % 3, next() % 3};
    ix.set(3, lo, hi, r);
    for (Counter k = lo; k < hi; ++k) ref[static_cast<std::size_t>(k)] = r;
  }
  expect_matches(ix, ref, 3);
}

// Typing with deletes between (counters that hold no element) and inserts elsewhere, with spans
// moving between leaves: new counters mostly land in the unplaced last run of a chunk.
TEST(ElemIndex, TypingWithGapsAndMovesMatchesAPlainArray) {
  ElemIndexLcg next{777};
  ElemIndex ix;
  std::vector<ElemRef> ref(static_cast<std::size_t>(kSpan));
  Counter tail = 0;
  for (int i = 0; i < 3000 && tail < kSpan; ++i) {
    Counter lo, hi;
    if (next() % 4 != 0) {  // new counters: typing on, past a gap, or a paste
      lo = std::min<Counter>(kSpan - 1, tail + static_cast<Counter>(next() % 3));
      hi = std::min<Counter>(kSpan, lo + 1 + static_cast<Counter>(next() % 8 == 0 ? next() % 40 : 0));
      tail = hi;
    } else {  // a span of earlier counters moves
      lo = static_cast<Counter>(next() % static_cast<std::uint32_t>(tail + 1));
      hi = std::min<Counter>(tail + 1, lo + 1 + static_cast<Counter>(next() % 20));
    }
    ElemRef r{1, next() % 4};
    ix.set(5, lo, hi, r);
    for (Counter k = lo; k < hi; ++k) ref[static_cast<std::size_t>(k)] = r;
  }
  expect_matches(ix, ref, 5);
}

// Writes of two peers in turn: each write after the other peer's looks its peer up again.
TEST(ElemIndex, TwoPeersInTurnMatchPlainArrays) {
  ElemIndex ix;
  std::vector<ElemRef> ref_a(static_cast<std::size_t>(kSpan)), ref_b(static_cast<std::size_t>(kSpan));
  for (Counter c = 0; c + 3 <= kSpan; c += 3) {
    ix.set(1, c, c + 3, ElemRef{1, static_cast<std::uint32_t>(c / 700)});
    ix.set(2, c, c + 1, ElemRef{2, static_cast<std::uint32_t>(c / 500)});
    for (Counter k = c; k < c + 3; ++k) ref_a[static_cast<std::size_t>(k)] = ElemRef{1, static_cast<std::uint32_t>(c / 700)};
    ref_b[static_cast<std::size_t>(c)] = ElemRef{2, static_cast<std::uint32_t>(c / 500)};
  }
  expect_matches(ix, ref_a, 1);
  expect_matches(ix, ref_b, 2);
}

// A copy (a fork) shares the chunks; a write on either side leaves the other as it was.
TEST(ElemIndex, CopiesShareChunksUntilWritten) {
  ElemIndex a;
  a.set(1, 0, 2000, ElemRef{1, 1});
  ElemIndex b = a;
  b.set(1, 500, 1500, ElemRef{2, 2});
  a.set(1, 100, 200, ElemRef{3, 3});
  EXPECT_EQ(a.get(Id{1, 600}), (ElemRef{1, 1}));
  EXPECT_EQ(a.get(Id{1, 150}), (ElemRef{3, 3}));
  EXPECT_EQ(b.get(Id{1, 600}), (ElemRef{2, 2}));
  EXPECT_EQ(b.get(Id{1, 150}), (ElemRef{1, 1}));
  EXPECT_EQ(b.get(Id{1, 1999}), (ElemRef{1, 1}));
  // typing on in the copy (the run before grows) leaves the source's unplaced tail alone
  ElemIndex c = a;
  c.set(1, 2000, 2001, ElemRef{1, 1});
  EXPECT_EQ(c.get(Id{1, 2000}), (ElemRef{1, 1}));
  EXPECT_EQ(a.get(Id{1, 2000}), ElemRef{});
}

}  // namespace
}  // namespace ov_crdt::detail
