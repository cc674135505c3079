#pragma once
// Random edits of a document's clause paragraphs, with the ids of every unit they touch:
// for the comparison's property test and its benchmark.

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_redline::edits {

using namespace ov_model;

// Children lists of every clause, in document order.
inline void containers(std::vector<Block>& blocks, std::vector<std::vector<Block>*>& out) {
  for (auto& b : blocks)
    if (auto* c = b.get_if<Clause>()) {
      out.push_back(&c->children);
      containers(c->children, out);
    }
}

inline std::vector<std::vector<Block>*> containers(Document& d) {
  std::vector<std::vector<Block>*> out;
  containers(d.blocks, out);
  return out;
}

enum class Op { Edit, Delete, Insert, Move };

struct Result {
  std::set<Id> touched;  // ids that must, and alone may, appear as changed objects
  std::size_t edits = 0;
};

// Applies `count` edits of the given kinds (chosen at random among them) to paragraphs that
// stand directly in clauses; no paragraph is touched twice.
inline Result apply(Document& d, std::uint64_t seed, std::size_t count, std::vector<Op> ops = {Op::Edit, Op::Delete, Op::Insert, Op::Move}) {
  std::mt19937_64 rng(seed);
  IdGen ids = IdGen::seeded(seed ^ 0x5eedULL);
  Result r;
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (std::size_t tries = 0; r.edits < count && tries < count * 20; ++tries) {
    auto lists = containers(d);
    if (lists.size() < 2) break;
    auto& list = *lists[pick(lists.size())];
    if (list.empty()) continue;
    const std::size_t at = pick(list.size());
    const Op op = ops[pick(ops.size())];
    if (op == Op::Insert) {
      Paragraph p{ids.next_id(), "body", std::nullopt, {}};
      p.inlines.push_back(Text{"Inserted paragraph zq" + std::to_string(r.edits) + " with new words.", {}});
      r.touched.insert(p.id);
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), Block(std::move(p)));
      ++r.edits;
      continue;
    }
    auto* p = list[at].get_if<Paragraph>();
    if (!p || r.touched.count(p->id)) continue;
    if (op == Op::Edit) {
      p->inlines.push_back(Text{" zq amended" + std::to_string(r.edits), {}});
      r.touched.insert(p->id);
    } else if (op == Op::Delete) {
      r.touched.insert(p->id);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      // Into another clause, at any place there.
      const std::size_t to = pick(lists.size());
      if (lists[to] == &list) continue;
      Block moved = std::move(list[at]);
      r.touched.insert(moved.id());
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      lists = containers(d);  // erasing a paragraph leaves the clauses where they are, but stay safe
      std::vector<Block>* target = lists[to];
      target->insert(target->begin() + static_cast<std::ptrdiff_t>(pick(target->size() + 1)), std::move(moved));
    }
    ++r.edits;
  }
  return r;
}

// Changes one word's worth of text in every paragraph directly in a clause.
inline std::size_t change_all(Document& d) {
  std::size_t n = 0;
  for (auto* list : containers(d))
    for (auto& b : *list)
      if (auto* p = b.get_if<Paragraph>()) {
        p->inlines.insert(p->inlines.begin(), Text{"Amended: ", {}});
        ++n;
      }
  return n;
}

}  // namespace ov_redline::edits
