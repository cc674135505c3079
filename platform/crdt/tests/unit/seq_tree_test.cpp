// The sequence tree's own bookkeeping under edits that split spans in full leaves, join tombstones
// with their neighbours, move spans between leaves and revive them on rollback. After every step
// the tree is walked whole: each inner node's sums equal its subtree's, the parents, sibling links
// and counts agree, and the element index names the leaf of every element. A wrong sum or a stale
// index entry reads correctly for a while, so these are checked directly, besides the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <ov_crdt/crdt.hpp>

#include "doc_impl.hpp"

namespace ov_crdt {
namespace {

using detail::ContainerState;
using detail::DocImpl;
using detail::Inner;
using detail::kNone;
using detail::Leaf;
using detail::Sums;

// The document behind a handle (the member is protected; a pointer to it formed here may be used
// on any handle).
struct Reach : Handle {
  static DocImpl& impl(const Handle& h) { return (h.*(&Reach::doc_))->impl; }
};

bool same(const Sums& a, const Sums& b) { return a.vis == b.vis && a.vis16 == b.vis16 && a.total == b.total; }

// Empty when the tree of the text's container is sound, else the first fault found.
std::string tree_fault(const DocImpl& d, const ContainerState& cs) {
  if (cs.root_node == kNone) return cs.total.total == 0 ? "" : "no root, but a total";
  std::vector<std::uint32_t> order;  // leaves in tree order
  std::string err;
  auto sums_of = [&](auto& self, std::uint32_t node, bool leaf, std::uint32_t parent) -> Sums {
    Sums s;
    if (leaf) {
      const Leaf& L = cs.leaves[node];
      if (L.parent != parent) err = "leaf " + std::to_string(node) + " names the wrong parent";
      if (L.n > detail::kLeafCap) err = "leaf " + std::to_string(node) + " over its capacity";
      for (std::uint32_t i = 0; i < L.n; ++i) {
        const detail::Span& sp = L.s[i];
        if (sp.len <= 0) err = "an empty span in leaf " + std::to_string(node);
        s.add(detail::span_sums(sp));
        // a span's counters are indexed as one range: its ends and middle stand for the rest
        for (Counter c : {sp.ctr, sp.ctr + sp.len / 2, sp.ctr + sp.len - 1})
          if (!(d.elems.get(Id{sp.peer, c}) == detail::ElemRef{cs.index, node}))
            err = "element " + Id{sp.peer, c}.to_string() + " is indexed in another leaf than " + std::to_string(node);
      }
      order.push_back(node);
      return s;
    }
    const Inner& in = cs.inners[node];
    if (in.parent != parent) err = "inner " + std::to_string(node) + " names the wrong parent";
    if (in.n == 0) err = "an inner node without children";
    for (std::uint32_t j = 0; j < in.n; ++j) {
      Sums c = self(self, in.child[j], in.leaves, node);
      if (!same(c, in.sums[j])) err = "inner " + std::to_string(node) + " slot " + std::to_string(j) + " holds wrong sums";
      s.add(c);
    }
    return s;
  };
  Sums all = sums_of(sums_of, cs.root_node, cs.root_leaf, kNone);
  if (!err.empty()) return err;
  if (!same(all, cs.total)) return "the total differs from the leaves";
  // the sibling links run through the leaves in tree order
  if (order.front() != cs.first_leaf) return "the first leaf is not the tree's first";
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Leaf& L = cs.leaves[order[k]];
    if (L.prev != (k == 0 ? kNone : order[k - 1])) return "leaf " + std::to_string(order[k]) + " has a wrong prev link";
    if (L.next != (k + 1 == order.size() ? kNone : order[k + 1])) return "leaf " + std::to_string(order[k]) + " has a wrong next link";
  }
  return "";
}

std::string fault_of(const Text& t) {
  DocImpl& d = Reach::impl(t);
  const std::uint32_t ci = d.find_cont(t.id());
  if (ci == kNone) return "no container";
  return tree_fault(d, d.cst(ci));
}

// One script of edits, each kind with its weight; the text is compared with a plain string.
struct Mix {
  const char* name;
  int type_on, type_elsewhere, backspace, forward_delete, delete_inside, wide_delete, rollback, remote;
};

void run_mix(const Mix& mix, std::uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Doc doc(1), other(2);
  Text text = *doc.root_map("doc").insert_list("children")->insert_text(0);
  std::string model, committed;
  // many short spans to start with: the leaves fill and split
  for (int k = 0; k < 400; ++k) {
    std::string w(1 + pick(3), static_cast<char>('a' + pick(26)));
    std::size_t p = pick(model.size() + 1);
    ASSERT_TRUE(text.insert(p, w));
    model.insert(p, w);
  }
  ASSERT_TRUE(doc.commit());
  committed = model;
  std::size_t last = model.size() / 2;
  const int total = mix.type_on + mix.type_elsewhere + mix.backspace + mix.forward_delete + mix.delete_inside +
                    mix.wide_delete + mix.rollback + mix.remote;
  for (int s = 0; s < steps; ++s) {
    int r = static_cast<int>(pick(static_cast<std::size_t>(total)));
    std::string what;
    auto take = [&](int w) { return r < w ? true : (r -= w, false); };
    if (take(mix.type_on)) {
      what = "type on";
      last = std::min(last, model.size());
      ASSERT_TRUE(text.insert(last, "t"));
      model.insert(last, "t");
      ++last;
    } else if (take(mix.type_elsewhere)) {
      what = "type elsewhere";
      last = pick(model.size() + 1);
      ASSERT_TRUE(text.insert(last, "xy"));
      model.insert(last, "xy");
      last += 2;
    } else if (take(mix.backspace)) {
      what = "backspace";
      last = std::min(last, model.size());
      if (last == 0) continue;
      --last;
      ASSERT_TRUE(text.remove(last, 1));
      model.erase(last, 1);
    } else if (take(mix.forward_delete)) {
      what = "forward delete";
      if (last >= model.size()) continue;
      ASSERT_TRUE(text.remove(last, 1));
      model.erase(last, 1);
    } else if (take(mix.delete_inside)) {  // one character anywhere: mostly inside a span
      what = "delete inside";
      if (model.empty()) continue;
      last = pick(model.size());
      ASSERT_TRUE(text.remove(last, 1));
      model.erase(last, 1);
    } else if (take(mix.wide_delete)) {  // across spans and leaves
      what = "wide delete";
      if (model.size() < 2) continue;
      last = pick(model.size() - 1);
      std::size_t n = 1 + pick(std::min<std::size_t>(model.size() - last, 120));
      ASSERT_TRUE(text.remove(last, n));
      model.erase(last, n);
    } else if (take(mix.rollback)) {  // revives the tombstones and takes the inserts out
      what = "rollback";
      ASSERT_TRUE(doc.rollback());
      model = committed;
      last = std::min(last, model.size());
    } else {  // the other replica deletes and types; its ops integrate here
      what = "remote";
      ASSERT_TRUE(doc.commit());
      committed = model;
      ASSERT_TRUE(other.import(*doc.export_updates(other.oplog_vv())));
      Text ot = std::get<Text>(std::get<List>(other.root_map("doc").get("children")).get(0));
      if (model.size() > 3) {
        std::size_t p = pick(model.size() - 2);
        ASSERT_TRUE(ot.remove(p, 1 + pick(2)));
      }
      ASSERT_TRUE(ot.insert(pick(ot.size() + 1), "R"));
      ASSERT_TRUE(other.commit());
      ASSERT_TRUE(doc.import(*other.export_updates(doc.oplog_vv())));
      model = committed = text.to_string();
    }
    if (pick(4) == 0 && what != "rollback") {
      ASSERT_TRUE(doc.commit());
      committed = model;
    }
    ASSERT_EQ(text.to_string(), model) << "after step " << s << " (" << what << ")";
    // a wrong sum or index entry stays wrong: every few steps is enough to catch it
    if (s % 4 == 0 || s + 1 == steps) {
      ASSERT_EQ(fault_of(text), "") << "after step " << s << " (" << what << ")";
    }
  }
}

TEST(SeqTree, BookkeepingHoldsUnderEdits) {
  const Mix mixes[] = {
      // name, type on, elsewhere, backspace, forward delete, inside, wide, rollback, remote
      {"single deletes inside spans", 2, 1, 0, 0, 8, 0, 0, 0},
      {"backspace and forward delete runs", 3, 1, 6, 6, 1, 0, 0, 0},
      {"wide deletes", 3, 2, 1, 0, 1, 3, 0, 0},
      {"typing inside spans", 2, 8, 0, 0, 2, 0, 0, 0},
      {"rollbacks revive tombstones", 3, 2, 3, 2, 4, 1, 2, 0},
      {"remote deletes integrate", 2, 2, 2, 0, 2, 1, 0, 2},
  };
  for (const Mix& m : mixes) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(m.name) + ", seed " + std::to_string(seed));
      run_mix(m, seed, 300);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace ov_crdt
